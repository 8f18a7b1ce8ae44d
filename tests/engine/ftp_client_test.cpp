/*
 * Drives TZEVFTP sessions against a test FTP server and checks each result from several sides: the
 * files on disk under Root and Local, the session's LastError and listing, and the command lines
 * the server recorded. A test fills a TZEVFTPConnectionParams with Configure, takes a session from
 * a pool with GetSession, which connects and logs in or hands back a live connection, and then
 * runs transfers or folder operations on it. Pool-wide settings such as the CA file and the global
 * parameters are set before GetSession, because the login already depends on them. Some remote
 * names, such as datacut6000.bin or nomkd, are chosen to make the server fail in a certain way.
 */
#include "ftp_fixture.h"

#include "foundation/zevcommon.h"
#include "platform/filelock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <csignal>
#include <thread>
#include <zlib.h>

namespace ftp_client_test {

using namespace ftptest;

namespace {

// The generator starts from a fixed seed, so a given size and seed give the same bytes in every
// run and a failure can be repeated. Tests that need two different contents pass different seeds.
QByteArray RandomBytes(int size, quint32 seed = 7)
{
    // The buffer can start uninitialized because the loop below writes every byte; a size of 0
    // gives an empty array.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& c : data)
        c = char(gen.generate() & 0xFF);
    return data;
}

// Collects log events as "kind:text" strings, for example "1:PASS *****", so that a test can
// search for one exact entry. The handler captures this object's address, so the object has to
// stay in place for as long as the handler can be called.
struct LogCapture {
    QStringList Lines;
    TZEVFTP::TLogEvent Handler()
    {
        return [this](TZEVFTP*, int kind, const QString& text) { Lines << QString::number(kind) + ":" + text; };
    }
};

// Returns the position of the first entry that starts with the prefix, or -1 when there is none.
// Tests use it both to prove that a command was sent (>= 0) and that it was not (-1), and compare
// two positions to check order. Being a prefix match, "REST 6000" would also find "REST 60001".
int IndexOf(const QList<QByteArray>& list, const QByteArray& prefix)
{
    for (int i = 0; i < list.size(); ++i)
        if (list[i].startsWith(prefix))
            return i;
    return -1;
}

// ---- logins and transfers in every mode, both engine kinds, passive and active ----------------
struct LoginCase {
    // One of "plain", "explicit" or "implicit". Explicit is the mode in which AUTH TLS is expected
    // on the wire; both TLS modes expect PROT P.
    const char* Mode;
    // The engine kind, 0 or 1. The kinds differ in their size limit, in the name they log, and in
    // whether they send CLNT and QUIT.
    int Kind;
    bool Passive;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing case in words instead of dumping the bytes of the struct. It has to stay in the
// namespace of LoginCase to be found.
void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.Mode << " kind " << c.Kind << (c.Passive ? " passive" : " active");
}

class FtpLogin : public FtpFixture, public ::testing::WithParamInterface<LoginCase> {};

// Uploads, downloads and lists over one connection, then compares the log and the recorded
// commands with what the mode, kind and direction call for. The number of data connections is
// checked too, so another transfer added here changes the expected count of 3.
TEST_P(FtpLogin, TransfersRoundTripWithTheKindsWireAndLog)
{
    const LoginCase c = GetParam();
    ASSERT_TRUE(StartServer(c.Mode));
    TZEVFTPConnectionParams p;
    Configure(p, c.Kind, c.Passive);
    LogCapture log;
    TZEVFTP* s = Pool.GetSession(&p, log.Handler());
    ASSERT_NE(s, nullptr) << Pool.LastError().toStdString();
    EXPECT_TRUE(Pool.LastError().isEmpty());
    // Kind 1 reports 2 GiB (2^31 bytes), while kind 0 reports the largest signed 64-bit value,
    // which amounts to no practical limit.
    EXPECT_EQ(s->MaxFileSize(), c.Kind == 1 ? 2147483648LL : 9223372036854775807LL);
    EXPECT_TRUE(s->Utf8Names());
    EXPECT_TRUE(s->XcrcSupported());
    EXPECT_EQ(s->HomeDir(), "/");

    // 716800 random bytes contain plenty of CR, LF and zero bytes, so a text-mode conversion or a
    // misplaced block would show in the comparison. The blank in the remote name also checks that
    // the whole argument reaches the server.
    const QByteArray content = RandomBytes(700 * 1024);
    ASSERT_TRUE(WriteFile(Local + "/up.bin", content));
    ASSERT_TRUE(s->Upload(W(Local + "/up.bin"), "stored file.bin", false)) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Root + "/stored file.bin"), content);
    // With neither overwriting nor resuming asked, the download works only because down.bin does
    // not exist yet. Its side file must be gone afterwards.
    ASSERT_TRUE(s->Download("stored file.bin", W(Local + "/down.bin"), false, false)) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Local + "/down.bin"), content);
    EXPECT_FALSE(QFile::exists(Local + "/down.bin.zevftp-part"));
    ASSERT_TRUE(s->List(true));
    ASSERT_EQ(s->Listing()->Count(), 1);
    EXPECT_EQ(s->Listing()->GetItem(0)->Name, "stored file.bin");
    EXPECT_EQ(s->Listing()->GetItem(0)->Size, content.size());
    EXPECT_EQ(s->Listing()->GetItem(0)->Kind, 1);

    // The same settings give the same live connection.
    EXPECT_EQ(Pool.GetSession(&p), s);

    const QString connected = QString("0:Connected to 127.0.0.1 ") + (c.Kind == 1 ? "(FTP Engine 2)" : "(Default FTP Engine)");
    EXPECT_TRUE(log.Lines.contains(connected)) << log.Lines.join('\n').toStdString();
    EXPECT_TRUE(log.Lines.contains("1:PASS *****"));
    // Neither the password nor a line break may reach the log: a break inside an entry would make
    // one event look like two.
    for (const QString& line : log.Lines) {
        EXPECT_FALSE(line.contains("Zq9-secret")) << line.toStdString();
        EXPECT_FALSE(line.contains('\r') || line.contains('\n'));
    }

    // This snapshot is taken while the session is still in the pool. The QUIT check at the end
    // reads the commands afresh, since that command comes with the release.
    const QList<QByteArray> cmds = Commands();
    // Comparing two booleans tests both directions at once: the command has to appear where it
    // belongs and has to be absent elsewhere.
    EXPECT_EQ(IndexOf(cmds, "CLNT ZEVFTP 4.1") >= 0, c.Kind == 0);
    EXPECT_EQ(IndexOf(cmds, "AUTH TLS") >= 0, QString(c.Mode) == "explicit");
    // Implicit TLS encrypts from the first byte and so has no AUTH TLS, but it still asks for
    // protected data connections.
    EXPECT_EQ(IndexOf(cmds, "PROT P") >= 0, QString(c.Mode) != "plain");
    // The active prefix stops before the port, which differs from run to run; the 1 is the EPRT
    // code for IPv4.
    EXPECT_GE(IndexOf(cmds, c.Passive ? "EPSV" : "EPRT |1|127.0.0.1|"), 0);
    EXPECT_LT(IndexOf(cmds, "USER"), IndexOf(cmds, "FEAT"));
    const QList<QByteArray> notes = DataNotes();
    // An exact count is asserted before the loop because a loop over an empty list would pass
    // without checking anything.
    ASSERT_EQ(notes.size(), 3); // upload, download, listing
    for (const QByteArray& note : notes)
        EXPECT_EQ(note, QString(c.Mode) == "plain" ? "#DATA tls=0 reused=0" : "#DATA tls=1 reused=1");

    Pool.ReleaseSession(s);
    EXPECT_EQ(Pool.Count(), 0);
    // Only kind 1 says goodbye on release; with kind 0 the last recorded command must be something
    // else.
    EXPECT_EQ(Commands().last() == "QUIT", c.Kind == 1);
}

// Explicit TLS runs in all four combinations of kind and direction. Plain and implicit run in two
// each, picked so that both kinds and both directions still occur in each mode: 8 cases instead of
// 12.
INSTANTIATE_TEST_SUITE_P(Modes, FtpLogin,
                         ::testing::Values(LoginCase{"plain", 0, true}, LoginCase{"plain", 1, false},
                                           LoginCase{"explicit", 0, true}, LoginCase{"explicit", 0, false},
                                           LoginCase{"explicit", 1, true}, LoginCase{"explicit", 1, false},
                                           LoginCase{"implicit", 0, false}, LoginCase{"implicit", 1, true}),
                         [](const auto& info) {
                             // GoogleTest needs names that are unique and made of letters, digits
                             // and underscores. The first case becomes "plain_kind0_passive".
                             return std::string(info.param.Mode) + "_kind" + std::to_string(info.param.Kind)
                                    + (info.param.Passive ? "_passive" : "_active");
                         });

// ---- certificates -------------------------------------------------------------------------
struct CertCase {
    const char* Mode;
    const char* ServerCert;
    // File name inside CertDir(), given to the pool as the only CA file the test sets.
    const char* TrustedCA;
};

void PrintTo(const CertCase& c, std::ostream* os)
{
    *os << c.Mode << " " << c.ServerCert << " trusting " << c.TrustedCA;
}

class FtpCertificates : public FtpFixture, public ::testing::WithParamInterface<CertCase> {};

// Expects the TLS handshake to fail inside GetSession for every pairing of certificate and CA
// file, with the reason in the pool's error and no session left behind.
TEST_P(FtpCertificates, AreRefusedBeforeTheLogin)
{
    const CertCase c = GetParam();
    ASSERT_TRUE(StartServer(c.Mode, {}, c.ServerCert));
    // This has to precede GetSession, because the certificate is checked while that call connects.
    Pool.SetTLSCAFile(CertDir() + "/" + c.TrustedCA);
    TZEVFTPConnectionParams p;
    Configure(p);
    EXPECT_EQ(Pool.GetSession(&p), nullptr);
    EXPECT_TRUE(Pool.LastError().startsWith("Cannot connect to 127.0.0.1 - Certificate verification failed"))
        << Pool.LastError().toStdString();
    // Without a USER command, neither the user name nor the password was given to a server whose
    // certificate did not pass.
    EXPECT_EQ(IndexOf(Commands(), "USER"), -1);
    EXPECT_EQ(Pool.Count(), 0);
}

// Each TLS mode runs with two pairings: one changes the trusted CA, the other the server's
// certificate. That way a refusal is required for both reasons and in both modes.
INSTANTIATE_TEST_SUITE_P(Refused, FtpCertificates,
                         ::testing::Values(CertCase{"explicit", "server", "other-ca.pem"},
                                           CertCase{"explicit", "othername", "ca.pem"},
                                           CertCase{"implicit", "server", "other-ca.pem"},
                                           CertCase{"implicit", "othername", "ca.pem"}));

// ---- the pool -----------------------------------------------------------------------------
TEST_F(FtpFixture, PoolSharesByHostWithoutCaseAndSeparatesCharsetKindAndPassword)
{
    ASSERT_TRUE(StartServer());
    TZEVFTPConnectionParams a, b, charset, kind, password;
    for (auto* p : {&a, &b, &charset, &kind, &password})
        Configure(*p);
    // The two hosts differ only in letter case, so the pool must return the same session pointer
    // for both.
    a.Host = "localhost";
    b.Host = "LocalHost";
    charset.CharsetMethod = zevFTPCharsetForceUTF8;
    kind.EngineID = 2;
    password.SetPassword("wrong");
    TZEVFTP* first = Pool.GetSession(&a);
    ASSERT_NE(first, nullptr) << Pool.LastError().toStdString();
    EXPECT_EQ(Pool.GetSession(&b), first);
    TZEVFTP* other = Pool.GetSession(&charset);
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_NE(Pool.GetSession(&kind), first);
    // A changed password logs in anew, and a wrong one is refused.
    EXPECT_EQ(Pool.GetSession(&password), nullptr);
    EXPECT_TRUE(Pool.LastError().startsWith("Invalid login - 127.0.0.1 - 530")) << Pool.LastError().toStdString();
    // Three connections remain: the one shared by a and b, one for the charset and one for the
    // kind. The refused login must not take up a place.
    EXPECT_EQ(Pool.Count(), 3);
    // A password that would break the command line is refused without being repeated.
    password.SetPassword("Zq9-secret\r\nDELE x");
    EXPECT_EQ(Pool.GetSession(&password), nullptr);
    EXPECT_FALSE(Pool.LastError().contains("Zq9")) << Pool.LastError().toStdString();
    // Sent as it stands, the password would have ended the PASS line at its line break, and the
    // rest would have reached the server as a DELE command of its own.
    EXPECT_EQ(IndexOf(Commands(), "DELE"), -1);
}

TEST_F(FtpFixture, DeadPooledConnectionIsReplaced)
{
    // The server is told to drop connections after one idle second; the 2.5 second sleep below
    // leaves room for a slow machine.
    ASSERT_TRUE(StartServer("plain", {"--idle", "1"}));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    QThread::msleep(2500); // the server drops the idle connection
    // GetSession has to notice that the pooled connection is gone and log in again. The new
    // pointer is not compared with the old one; what counts is that the session answers and that
    // the pool still holds one entry.
    TZEVFTP* again = Pool.GetSession(&p);
    ASSERT_NE(again, nullptr) << Pool.LastError().toStdString();
    EXPECT_EQ(again->GetCurrentDir(), "/");
    EXPECT_EQ(Pool.Count(), 1);
}

TEST_F(FtpFixture, FullPoolGivesNil)
{
    ASSERT_TRUE(StartServer("plain", {"--proxy"})); // any user logs in
    // The parameters live on the heap, so their addresses stay the same while the vector grows.
    std::vector<std::unique_ptr<TZEVFTPConnectionParams>> params;
    // One set more than the 30 connections the pool accepts. The differing user names keep the
    // pool from sharing a connection between them.
    for (int i = 0; i < 31; ++i) {
        params.push_back(std::make_unique<TZEVFTPConnectionParams>());
        Configure(*params.back());
        params.back()->UserName = "user" + QByteArray::number(i);
    }
    for (int i = 0; i < 30; ++i)
        ASSERT_NE(Pool.GetSession(params[size_t(i)].get()), nullptr) << i << Pool.LastError().toStdString();
    // The 31st request is refused, and the count below stays at 30, so no earlier session was
    // pushed out to make room.
    EXPECT_EQ(Pool.GetSession(params[30].get()), nullptr);
    EXPECT_FALSE(Pool.LastError().isEmpty());
    EXPECT_EQ(Pool.Count(), 30);
}

// ---- abort from another thread ------------------------------------------------------------
struct AbortCase {
    int Kind;
    // Makes the server send slowly as well. The client's global speed limit is set in both cases.
    bool ServerThrottle;
};

void PrintTo(const AbortCase& c, std::ostream* os)
{
    *os << "kind " << c.Kind << (c.ServerThrottle ? " server throttle" : " client throttle");
}

class FtpAbort : public FtpFixture, public ::testing::WithParamInterface<AbortCase> {};

// Runs a slow download on this thread while a second thread waits for the first reported progress
// and then calls AbortAll. The download must return false soon afterwards, leave no target file,
// and leave the pool able to serve the same settings.
TEST_P(FtpAbort, AbortAllEndsAThrottledTransfer)
{
    const AbortCase c = GetParam();
    ASSERT_TRUE(StartServer("explicit", c.ServerThrottle ? QStringList{"--throttle", "65536"} : QStringList{}));
    const QByteArray content = RandomBytes(2 * 1024 * 1024);
    ASSERT_TRUE(WriteFile(Root + "/big.bin", content));
    TZEVFTPConnectionParams global;
    global.DownloadSpeedLimit = 65536; // 32 s for the file
    Pool.SetGlobalParams(&global);
    TZEVFTPConnectionParams p;
    Configure(p, c.Kind);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr) << Pool.LastError().toStdString();
    // Written by the progress callback and read by the cancelling thread, hence atomic.
    std::atomic<qint64> progress{0};
    s->OnTransferProgress = [&](TZEVFTP*, qint64 done) { progress = done; };
    // The abort comes once data flows, however slowly the transfer got going.
    QElapsedTimer timer;
    // Releases the cancelling thread when the download ends before any data has flowed; otherwise
    // it would wait out its 60 seconds.
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        QElapsedTimer waited;
        waited.start();
        while (progress == 0 && !returned && waited.elapsed() < 60000)
            QThread::msleep(5);
        // Started just before the abort, so the measured time covers the reaction to AbortAll and
        // not the connecting or the slow start.
        timer.start();
        Pool.AbortAll();
    });
    // The result is kept and checked only after the join. Leaving the test here through a failed
    // ASSERT would destroy a running std::thread, which ends the whole program.
    const bool ok = s->Download("big.bin", W(Local + "/big.bin"), true, false);
    returned = true;
    // The join must come before timer is read, because the other thread starts it.
    canceller.join();
    const qint64 elapsed = timer.elapsed();
    EXPECT_FALSE(ok);
    EXPECT_EQ(s->LastError(), "Transfer aborted");
    // The whole file needs about 32 seconds (2097152 / 65536), so a download that simply ran to
    // its end cannot pass for a quick abort.
    EXPECT_LT(elapsed, 15000);
    EXPECT_GT(progress.load(), 0);
    EXPECT_LT(progress.load(), content.size());
    EXPECT_FALSE(QFile::exists(Local + "/big.bin"));
    EXPECT_GE(IndexOf(Commands(), "ABOR"), 0);
    // The pool still serves the settings afterwards.
    TZEVFTP* again = Pool.GetSession(&p);
    ASSERT_NE(again, nullptr) << Pool.LastError().toStdString();
    // A correct size shows that replies and commands are in step again; a reply left over from the
    // abort would be taken for the answer to this one.
    EXPECT_EQ(again->GetFileSize("big.bin"), content.size());
}

// The case name holds only the kind, so a second case with the same kind would need a longer name
// to stay unique.
INSTANTIATE_TEST_SUITE_P(Kinds, FtpAbort,
                         ::testing::Values(AbortCase{0, false}, AbortCase{1, true}),
                         [](const auto& info) { return "kind" + std::to_string(info.param.Kind); });

// ---- downloads ----------------------------------------------------------------------------
TEST_F(FtpFixture, DownloadRefusesAnExistingFileAndResumeExtendsIt)
{
    ASSERT_TRUE(StartServer());
    const QByteArray content = RandomBytes(100000);
    ASSERT_TRUE(WriteFile(Root + "/r.bin", content));
    // The local file is a true beginning of the remote one: 40000 of 100000 bytes.
    ASSERT_TRUE(WriteFile(Local + "/r.bin", content.left(40000)));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    // With neither flag set, an existing file is an error and its content stays as it was.
    EXPECT_FALSE(s->Download("r.bin", W(Local + "/r.bin"), false, false));
    EXPECT_EQ(s->LastError(), "File already exists \"" + W(Local + "/r.bin") + "\"");
    EXPECT_EQ(ReadAll(Local + "/r.bin"), content.left(40000));
    // Resume without overwrite continues the existing local file itself: REST 40000 skips what is
    // there and the other 60000 bytes follow.
    ASSERT_TRUE(s->Download("r.bin", W(Local + "/r.bin"), false, true)) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Local + "/r.bin"), content);
    EXPECT_GE(IndexOf(Commands(), "REST 40000"), 0);
    // A missing remote file leaves nothing behind.
    EXPECT_FALSE(s->Download("missing.bin", W(Local + "/missing.bin"), true, false));
    EXPECT_TRUE(s->LastError().startsWith("550")) << s->LastError().toStdString();
    // The listing of all files shows that neither an empty missing.bin nor a side file was left.
    EXPECT_EQ(QDir(Local).entryList(QDir::Files), QStringList{"r.bin"});
    // With Overwrite the file is replaced.
    ASSERT_TRUE(WriteFile(Root + "/r.bin", "new"));
    // The new content is 3 bytes long against 100000 before, so an old tail left in place would
    // show.
    ASSERT_TRUE(s->Download("r.bin", W(Local + "/r.bin"), true, false));
    EXPECT_EQ(ReadAll(Local + "/r.bin"), "new");
}

// Data goes to the side file first and takes the target's name only once it is complete. Until
// then each failed attempt has to leave the old target readable.
TEST_F(FtpFixture, BrokenDownloadKeepsTheOldFileAndResumeFinishesIt)
{
    ASSERT_TRUE(StartServer());
    const QByteArray content = RandomBytes(20000, 3);
    ASSERT_TRUE(WriteFile(Root + "/datacut6000.bin", content));
    ASSERT_TRUE(WriteFile(Local + "/target.bin", "the old version"));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->Download("datacut6000.bin", W(Local + "/target.bin"), true, false));
    EXPECT_FALSE(s->LastError().isEmpty());
    EXPECT_EQ(ReadAll(Local + "/target.bin"), "the old version");
    // How many of the 6000 bytes reached the disk before the cut can vary, so the test checks only
    // an upper limit and that the bytes are a true beginning of the content.
    const QByteArray partial = ReadAll(Local + "/target.bin.zevftp-part");
    EXPECT_LE(partial.size(), 6000);
    EXPECT_EQ(partial, content.left(partial.size()));
    // Every resume gets up to 6000 bytes more; the fourth completes the file.
    bool done = false;
    // At best the side file grows to 12000, 18000 and then 20000 bytes, which takes three resumes
    // after the first attempt. Six tries leave room for shorter pieces.
    for (int i = 0; i < 6 && !done; ++i) {
        // The session is fetched again for each try, since a broken transfer may have cost the
        // connection.
        s = Pool.GetSession(&p);
        ASSERT_NE(s, nullptr);
        // Overwrite and resume together continue the side file, not the old target, whose text has
        // nothing to do with the remote content.
        done = s->Download("datacut6000.bin", W(Local + "/target.bin"), true, true);
        if (!done) {
            EXPECT_EQ(ReadAll(Local + "/target.bin"), "the old version");
        }
    }
    ASSERT_TRUE(done) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Local + "/target.bin"), content);
    EXPECT_FALSE(QFile::exists(Local + "/target.bin.zevftp-part"));
}

// A side file left by a download of an older version of the remote file is never continued:
// the next resume starts again, and the file is the new version whole.
TEST_F(FtpFixture, SideFileOfAnOlderRemoteVersionIsNotContinued)
{
    ASSERT_TRUE(StartServer());
    // The two versions differ in seed and in length, so a file mixed from both cannot equal v2.
    const QByteArray v1 = RandomBytes(20000, 5), v2 = RandomBytes(21000, 6);
    ASSERT_TRUE(WriteFile(Root + "/vcut6000.bin", v1));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->Download("vcut6000.bin", W(Local + "/v.bin"), true, false));
    const QByteArray partial = ReadAll(Local + "/v.bin.zevftp-part");
    // The test needs a side file with something in it; with an empty one there would be nothing to
    // continue wrongly.
    ASSERT_GT(partial.size(), 0);
    ASSERT_EQ(partial, v1.left(partial.size()));
    // The remote file changes; its time moves on.
    ASSERT_TRUE(WriteFile(Root + "/vcut6000.bin", v2));
    QFile changed(Root + "/vcut6000.bin");
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    // Moving the time an hour ahead makes the change visible even if both versions were written
    // within the same second. QFile can set a file time only while the file is open.
    ASSERT_TRUE(changed.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    changed.close();
    // Marks the end of the commands recorded so far, so that the check in the loop looks only at
    // what the resume sends.
    const qsizetype before = Commands().size();
    bool done = false;
    for (int i = 0; i < 8 && !done; ++i) {
        s = Pool.GetSession(&p);
        ASSERT_NE(s, nullptr);
        done = s->Download("vcut6000.bin", W(Local + "/v.bin"), true, true);
        // Only the first try must start from zero. If the old side file held 6000 bytes, "REST
        // 6000" must not be sent now, and whatever the side file holds afterwards has to be a
        // beginning of v2. Later tries may continue that new side file.
        if (i == 0) {
            EXPECT_LT(IndexOf(Commands().mid(before), "REST " + QByteArray::number(partial.size())), 0);
            EXPECT_EQ(ReadAll(Local + "/v.bin.zevftp-part"), v2.left(ReadAll(Local + "/v.bin.zevftp-part").size()));
        }
    }
    ASSERT_TRUE(done) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Local + "/v.bin"), v2);
}

// A link planted at the side file's name leads nowhere: the file it names stays as it was, with
// a fresh download and with a resumed one.
TEST_F(FtpFixture, LinkAtTheSideFileNameIsNeverFollowed)
{
    ASSERT_TRUE(StartServer());
    const QByteArray content = RandomBytes(30000, 9);
    ASSERT_TRUE(WriteFile(Root + "/l.bin", content));
    const QString victim = FTemp.path() + "/victim.txt";
    ASSERT_TRUE(WriteFile(victim, "outside the folder"));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        // The second round must not find the result of the first. Creating the link below would
        // also fail if the first round had left something at the side file's name.
        QFile::remove(Local + "/l.bin");
        ASSERT_TRUE(QFile::link(victim, Local + "/l.bin.zevftp-part"));
        EXPECT_TRUE(s->Download("l.bin", W(Local + "/l.bin"), true, resume)) << s->LastError().toStdString();
        EXPECT_EQ(ReadAll(victim), "outside the folder");
        EXPECT_EQ(ReadAll(Local + "/l.bin"), content);
        // If the link itself had been renamed into place, l.bin would now be a link to the other
        // file instead of a file of its own.
        EXPECT_FALSE(QFileInfo(Local + "/l.bin").isSymLink());
    }
}

// ---- uploads ------------------------------------------------------------------------------
TEST_F(FtpFixture, ResumedUploadAppendsOrRestartsByKind)
{
    ASSERT_TRUE(StartServer());
    const QByteArray content = RandomBytes(50000, 11);
    ASSERT_TRUE(WriteFile(Local + "/u.bin", content));
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        const QString name = QString("u%1.bin").arg(kind);
        // The server already holds the first 20000 of 50000 bytes, as after a broken upload.
        ASSERT_TRUE(WriteFile(Root + "/" + name, content.left(20000)));
        TZEVFTPConnectionParams p;
        Configure(p, kind);
        TZEVFTP* s = Pool.GetSession(&p);
        ASSERT_NE(s, nullptr);
        // No transfer size is negative, so a begin event that never came would show.
        qint64 begin = -2;
        int ends = 0;
        s->OnTransferBegin = [&](TZEVFTP*, qint64 size) { begin = size; };
        s->OnTransferEnd = [&](TZEVFTP*) { ++ends; };
        ASSERT_TRUE(s->Upload(W(Local + "/u.bin"), name, true)) << s->LastError().toStdString();
        EXPECT_EQ(ReadAll(Root + "/" + name), content);
        // The begin event reports what is still to be sent, 50000 - 20000 = 30000, not the size of
        // the whole file.
        EXPECT_EQ(begin, 30000);
        EXPECT_EQ(ends, 1);
        const QList<QByteArray> cmds = Commands();
        if (kind == 0) {
            EXPECT_EQ(cmds.count("APPE " + name.toUtf8()), 1);
        } else {
            // Kind 1 sets an offset and stores instead of appending. REST applies to the command
            // that follows it, so STOR has to be the very next entry.
            const int rest = int(cmds.lastIndexOf("REST 20000"));
            ASSERT_GE(rest, 0);
            EXPECT_EQ(cmds.value(rest + 1), "STOR " + name.toUtf8());
            // An upload that already happened whole is done at once.
            const int before = int(Commands().size());
            // The remote file is now as long as the local one, so there is nothing left to send:
            // the call succeeds and no STOR goes out.
            ASSERT_TRUE(s->Upload(W(Local + "/u.bin"), name, true));
            EXPECT_EQ(IndexOf(Commands().mid(before), "STOR"), -1);
        }
    }
}

TEST_F(FtpFixture, LockedUploadSendsTheCopyTheHandlerGives)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(WriteFile(Local + "/live.txt", "live data"));
    ASSERT_TRUE(WriteFile(Local + "/shadow.txt", "shadow copy"));
    // Holds the file so that the session cannot open it. It stays locked through the first two
    // uploads and is released before the third.
    zevb::platform::FileLock lock;
    ASSERT_TRUE(lock.Lock(Local + "/live.txt", zevb::platform::FileLock::Exclusive));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    // No handler is set yet, so the lock makes the upload fail.
    EXPECT_FALSE(s->Upload(W(Local + "/live.txt"), "r.txt", false));
    EXPECT_EQ(s->LastError(), "Cannot open file \"" + W(Local + "/live.txt") + "\"");
    int asked = 0;
    // The handler changes path through the reference, and the session sends that file instead,
    // still under the remote name the caller asked for.
    s->OnLockedFile = [&](TZEVFTP*, QString& path, bool&) {
        ++asked;
        path = W(Local + "/shadow.txt");
    };
    ASSERT_TRUE(s->Upload(W(Local + "/live.txt"), "r.txt", false)) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Root + "/r.txt"), "shadow copy");
    lock.Unlock();
    ASSERT_TRUE(s->Upload(W(Local + "/live.txt"), "r.txt", false));
    EXPECT_EQ(ReadAll(Root + "/r.txt"), "live data");
    EXPECT_EQ(asked, 1); // only while the file was locked
}

// ---- names and folders --------------------------------------------------------------------
TEST_F(FtpFixture, NamesTravelInTheCodePageOrUtf8AndBadNamesNeverLeave)
{
    ASSERT_TRUE(StartServer());
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    struct Case {
        QString Name;
        // The bytes expected after "MKD ". An e with an acute accent fits the code page and
        // travels as the single byte E9. The Japanese name does not fit, so the whole of it goes
        // as UTF-8, where the same accented letter takes the two bytes C3 A9.
        QByteArray Wire;
    } cases[] = {{"plain", "plain"},
                 {QString::fromUtf8("caf\xc3\xa9"), "caf\xe9"},
                 {QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9"), "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(s->MakeDir(c.Name)) << s->LastError().toStdString();
        EXPECT_EQ(Commands().last(), "MKD " + c.Wire);
    }
    ASSERT_TRUE(s->ChangeDir("/"));
    ASSERT_TRUE(s->List(true));
    // The upper-case form of each name must be found as well, so the lookup ignores case, for
    // accented letters too.
    for (const Case& c : cases)
        EXPECT_TRUE(s->Listing()->Contains(c.Name.toUpper())) << c.Name.toStdString();
    const qsizetype before = Commands().size();
    // A line break would end the command early and start another one, and a zero character has no
    // place in a command line.
    for (const QString& bad : {QString("x\r\nDELE y"), QString("a\nb"), QString("nul") + QChar(0)}) {
        EXPECT_FALSE(s->MakeDir(bad));
        EXPECT_TRUE(s->LastError().startsWith("Invalid name"));
        EXPECT_FALSE(s->Upload(W(Local + "/none"), bad, false));
        EXPECT_FALSE(s->Download(bad, W(Local + "/x"), true, false));
        EXPECT_FALSE(s->ForceDirectories("/a/" + bad));
    }
    // Not a single command was sent for the bad names. ForceDirectories has to check the whole
    // path first, or it would already have gone into /a.
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(FtpFixture, ForceDirectoriesUniqueNamesAndTreeRemoval)
{
    ASSERT_TRUE(StartServer());
    QDir(Root).mkpath("a");
    for (const char* d : {"f/x", "f/x[2]", "f/x[3]"})
        QDir(Root).mkpath(d);
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    // Backslashes and a trailing separator are accepted. The folder a exists, b and c are created,
    // and the session ends up in the deepest one.
    ASSERT_TRUE(s->ForceDirectories("\\a\\b\\c\\"));
    EXPECT_EQ(s->GetCurrentDir(), "/a/b/c");
    EXPECT_TRUE(QFileInfo(Root + "/a/b/c").isDir());
    // The server refuses to create a folder of this name, so the call has to fail instead of going
    // on to c.
    EXPECT_FALSE(s->ForceDirectories("/a/nomkd/c"));
    EXPECT_FALSE(QFileInfo(Root + "/a/nomkd").exists());

    // The names x, x[2] and x[3] are taken, so 4 is the first free number. A free name such as y
    // comes back without a number.
    EXPECT_EQ(s->UniqueDirName("f", "x"), "x[4]");
    EXPECT_EQ(s->UniqueDirName("f", "y"), "y");
    ASSERT_TRUE(WriteFile(Root + "/f/n.zip", "1"));
    ASSERT_TRUE(WriteFile(Root + "/f/n[2].zip", "2"));
    // For files the number goes before the extension, and a trailing slash on the folder makes no
    // difference.
    EXPECT_EQ(s->UniqueFileName("/f/", "n", "zip"), "n[3].zip");

    // A tree: True only when every entry went.
    QDir(Root).mkpath("t/sub/deeper");
    ASSERT_TRUE(WriteFile(Root + "/t/one", "1"));
    ASSERT_TRUE(WriteFile(Root + "/t/sub/two words", "2"));
    ASSERT_TRUE(WriteFile(Root + "/t/sub/deeper/nodele.txt", "3"));
    // The server keeps nodele.txt, so the result is false, but the removal carries on with the
    // other files instead of stopping at the first refusal.
    EXPECT_FALSE(s->RemoveDirTree("/t", false));
    EXPECT_FALSE(QFile::exists(Root + "/t/one"));
    EXPECT_FALSE(QFile::exists(Root + "/t/sub/two words"));
    EXPECT_TRUE(QFile::exists(Root + "/t/sub/deeper/nodele.txt"));
    ASSERT_TRUE(QFile::rename(Root + "/t/sub/deeper/nodele.txt", Root + "/t/sub/deeper/three"));
    // Asked first when confirm is set: No keeps everything.
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList asked;
    box->SetSink([&](const QString&, const QString& text, int, int) { asked << text; });
    // The queued answers serve the two calls in order: No for the first, Yes for the second.
    box->QueueAnswer(mrNo);
    box->QueueAnswer(mrYes);
    SetMessageBoxHandler(box);
    EXPECT_FALSE(s->RemoveDirTree("/t", true));
    EXPECT_TRUE(QFile::exists(Root + "/t/sub/deeper/three"));
    EXPECT_TRUE(s->RemoveDirTree("/t", true)) << s->LastError().toStdString();
    // The sink refers to the local list asked, so the handler has to be taken off before the test
    // ends.
    SetMessageBoxHandler(nullptr);
    EXPECT_FALSE(QFileInfo(Root + "/t").exists());
    // One question for each call: the subfolders are not asked about separately.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0], "The directory is /t not empty!\r\nAre you sure you want to delete the directory /t and all "
                        "its contents?");
}

TEST_F(FtpFixture, SizeTimeCrcRenameAndPaths)
{
    ASSERT_TRUE(StartServer());
    const QByteArray content = RandomBytes(12345, 5);
    ASSERT_TRUE(WriteFile(Root + "/c.bin", content));
    // A time of whole seconds, so nothing is lost if the server reports the time without
    // fractions.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);
    QFile f(Root + "/c.bin");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    f.close();
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetFileSize("c.bin"), content.size());
    EXPECT_EQ(s->GetFileSize("missing"), -1);
    EXPECT_TRUE(s->FileExists("c.bin"));
    EXPECT_FALSE(s->FileExists("missing"));
    EXPECT_EQ(s->GetFileTime("c.bin"), stamp.toLocalTime());
    // QDateTime compares points in time, so the equality above would hold for a UTC value too. The
    // local time form needs a check of its own.
    EXPECT_EQ(s->GetFileTime("c.bin").timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(s->GetFileTime("missing").isValid());
    // zlib returns an unsigned value; widened to 64 bits, a checksum above 2147483647 stays
    // positive.
    const qint64 crc = qint64(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    EXPECT_EQ(s->GetRemoteCRC("c.bin"), crc);
    EXPECT_EQ(Commands().last(), "XCRC \"c.bin\"");
    // A failed request gives 0, unlike GetFileSize, which gives -1.
    EXPECT_EQ(s->GetRemoteCRC("missing"), 0);
    ASSERT_TRUE(s->RenameFile("c.bin", "d.bin"));
    EXPECT_TRUE(QFile::exists(Root + "/d.bin"));
    // The path variants take a whole path, here with a local-style backslash, and resolve it on
    // the server.
    ASSERT_TRUE(s->DownloadPath("\\d.bin", W(Local + "/d.bin"), true, false));
    EXPECT_EQ(ReadAll(Local + "/d.bin"), content);
    EXPECT_TRUE(s->DeletePath("/d.bin"));
    EXPECT_FALSE(QFile::exists(Root + "/d.bin"));

    EXPECT_EQ(TZEVFTP::ToFTPPath("a\\b\\c"), "a/b/c");
    EXPECT_EQ(TZEVFTP::ToLocalPath("a/b/c"), "a\\b\\c");
    EXPECT_EQ(TZEVFTP::IncludeLeadingSlash("a"), "/a");
    EXPECT_EQ(TZEVFTP::IncludeLeadingSlash("/a"), "/a");
    EXPECT_EQ(TZEVFTP::IncludeTrailingSlash("a"), "a/");
    // The parent keeps its trailing slash, so a name can be appended directly; a bare name gives
    // an empty parent.
    EXPECT_EQ(TZEVFTP::ExtractParentPath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(TZEVFTP::ExtractParentPath("c.txt"), "");
}

// ---- proxies ------------------------------------------------------------------------------
struct ProxyCase {
    TZEVFTPProxyType Type;
    // The complete list of commands expected before FEAT, in order.
    QList<QByteArray> Login;
};

void PrintTo(const ProxyCase& c, std::ostream* os)
{
    *os << "proxy type " << int(c.Type);
}

class FtpProxy : public FtpFixture, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(FtpProxy, SendsTheFirewallLogin)
{
    ASSERT_TRUE(StartServer("plain", {"--proxy"}));
    TZEVFTPConnectionParams p;
    Configure(p);
    // This host must show up only inside the login commands. The connection itself goes to
    // ProxyHost, where the test server plays the firewall.
    p.Host = "files.example";
    p.Port = 2121;
    // The proxy settings below are the session's own; this flag keeps it from using the pool's
    // global ones.
    p.ProxyUseGlobal = false;
    p.ProxyEnabled = true;
    p.ProxyHost = "127.0.0.1";
    p.ProxyPort = Server.Port;
    p.ProxyUserName = "fw";
    p.SetProxyPassword("fwpass");
    p.ProxyType = GetParam().Type;
    LogCapture log;
    TZEVFTP* s = Pool.GetSession(&p, log.Handler());
    ASSERT_NE(s, nullptr) << Pool.LastError().toStdString();
    const QList<QByteArray> cmds = Commands();
    // Everything before FEAT is compared as a whole, so an extra, missing or reordered command
    // fails the test.
    EXPECT_EQ(cmds.mid(0, IndexOf(cmds, "FEAT")), GetParam().Login);
    EXPECT_FALSE(log.Lines.join(' ').contains("pass@")) << log.Lines.join('\n').toStdString();
    // Transfers pass through too.
    ASSERT_TRUE(WriteFile(Root + "/x.txt", "through the firewall"));
    ASSERT_TRUE(s->Download("x.txt", W(Local + "/x.txt"), true, false));
    EXPECT_EQ(ReadAll(Local + "/x.txt"), "through the firewall");
}

// zfpcmUserPass packs both accounts into one USER and one PASS. The other types log in to the
// firewall first and differ in how they then name the target: in USER, or through SITE or OPEN.
INSTANTIATE_TEST_SUITE_P(
    Types, FtpProxy,
    ::testing::Values(
        ProxyCase{zfpcmUserSite, {"USER fw", "PASS fwpass", "USER user@files.example:2121", "PASS Zq9-secret"}},
        ProxyCase{zfpcmSite, {"USER fw", "PASS fwpass", "SITE files.example:2121", "USER user", "PASS Zq9-secret"}},
        ProxyCase{zfpcmOpen, {"USER fw", "PASS fwpass", "OPEN files.example:2121", "USER user", "PASS Zq9-secret"}},
        ProxyCase{zfpcmUserPass, {"USER user@fw@files.example:2121", "PASS Zq9-secret@fwpass"}},
        ProxyCase{zfpcmTransparent, {"USER fw", "PASS fwpass", "USER user@files.example:2121", "PASS Zq9-secret"}}),
    [](const auto& info) { return std::to_string(int(info.param.Type)); });

namespace {

// A size line of /proc/self/status, in KiB.
qint64 StatusKb(const char* key)
{
    // For a line such as "VmRSS:   1234 kB", skipping the key and its colon and trimming leaves
    // "1234 kB", whose first word is the number. A key that is not found gives -1.
    for (const QByteArray& line : ReadAll("/proc/self/status").split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

TEST_F(FtpFixture, EndlessMultiLineReplyFailsTheCommandInBoundedMemory)
{
    ASSERT_TRUE(StartServer());
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    // The peak resident size counts from here.
    ASSERT_TRUE(WriteFile("/proc/self/clear_refs", "5"));
    // Taken after the peak was reset, so the later difference covers only the growth caused by the
    // endless reply.
    const qint64 before = StatusKb("VmRSS");
    EXPECT_EQ(s->GetRemoteCRC("hugereply20000000"), 0);
    EXPECT_EQ(s->LastError(), "The server's reply is longer than 1048576 bytes");
    // Both values are in KiB, so the limit is 64 MiB, well above the 1 MiB allowed for a reply.
    EXPECT_LT(StatusKb("VmHWM") - before, 64 * 1024);
    // The unread rest of the reply would be taken for the answer to the next command, so the
    // connection has to be given up.
    EXPECT_FALSE(s->IsConnected());
}

TEST_F(FtpFixture, HttpProxyTunnelsControlAndData)
{
    ASSERT_TRUE(StartServer("explicit"));
    testservers::TestServer proxy;
    const QString proxyLog = FTemp.path() + "/proxy.log";
    ASSERT_TRUE(proxy.Start("httpproxy.py", {proxyLog}));
    ASSERT_TRUE(WriteFile(Root + "/x.txt", "tunnelled"));
    TZEVFTPConnectionParams global;
    // Here the proxy comes from the pool's global parameters, while the firewall test sets it on
    // the session itself.
    global.ProxyEnabled = true;
    global.ProxyHost = "127.0.0.1";
    global.ProxyPort = proxy.Port;
    global.ProxyType = zfpcmHttpProxyWithFtp;
    Pool.SetGlobalParams(&global);
    TZEVFTPConnectionParams p;
    Configure(p, 0, false); // active asked: an HTTP proxy needs passive
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr) << Pool.LastError().toStdString();
    ASSERT_TRUE(s->Download("x.txt", W(Local + "/x.txt"), true, false)) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Local + "/x.txt"), "tunnelled");
    const QList<QByteArray> tunnels = testservers::ReadLines(proxyLog);
    // One tunnel carries the control connection and one the data of the single download. The
    // server picks the data port, so only the first tunnel can be compared in full.
    ASSERT_EQ(tunnels.size(), 2);
    EXPECT_EQ(tunnels[0], "CONNECT 127.0.0.1:" + QByteArray::number(Server.Port) + " HTTP/1.1");
    EXPECT_TRUE(tunnels[1].startsWith("CONNECT 127.0.0.1:"));
    EXPECT_EQ(DataNotes(), QList<QByteArray>{"#DATA tls=1 reused=1"});
}

} // namespace

namespace {

// ---- real data: thousands of awkward names, and a server killed mid-transfer ------------------
TEST_F(FtpFixture, ThousandsOfAwkwardNamesListAndTransferWhole)
{
    ASSERT_TRUE(StartServer("explicit"));
    const QStringList stems{"plain", "with:colon", "Case", "case", QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
                            QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), "two  blanks", "semi;colon",
                            "trailing dot.", "#hash%percent"};
    QMap<QString, QByteArray> expected;
    // Ten stems are used in turn, and the number keeps the names unique: plain0.dat,
    // with:colon1.dat, Case2.dat and so on.
    for (int i = 0; i < 2000; ++i) {
        const QString name = stems[i % stems.size()] + QString::number(i) + ".dat";
        // Every seventh file is empty; the others are 100 + i bytes long. The index as seed gives
        // each its own content, so two files swapped by name would be noticed.
        const QByteArray data = RandomBytes(i % 7 == 0 ? 0 : 100 + i, quint32(i));
        ASSERT_TRUE(WriteFile(Root + "/" + name, data));
        expected.insert(name, data);
    }
    // The target is relative, so it resolves inside Root, where the first round of the loop made
    // plain0.dat. The link adds one entry to the listing.
    ASSERT_TRUE(QFile::link("plain0.dat", Root + "/a link"));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr) << Pool.LastError().toStdString();
    ASSERT_TRUE(s->List(true)) << s->LastError().toStdString();
    QMap<QString, qint64> listed;
    for (int i = 0; i < s->Listing()->Count(); ++i)
        listed.insert(s->Listing()->GetItem(i)->Name, s->Listing()->GetItem(i)->Size);
    EXPECT_EQ(listed.size(), expected.size() + 1);
    // A missing name gives -1 and not 0, or it would pass for one of the empty files.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(listed.value(it.key(), -1), it.value().size()) << it.key().toStdString();
    EXPECT_TRUE(listed.contains("a link"));
    // Every hundredth file down and back up under its own name.
    int checked = 0;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Lets through 100, 200 and so on up to 2000, which makes 20 files.
        if (++checked % 100)
            continue;
        const QString localName = Local + "/" + QString::number(checked);
        ASSERT_TRUE(s->Download(it.key(), W(localName), false, false)) << it.key().toStdString();
        EXPECT_EQ(ReadAll(localName), it.value());
        ASSERT_TRUE(s->Upload(W(localName), "back " + it.key(), false));
        EXPECT_EQ(ReadAll(Root + "/back " + it.key()), it.value());
    }
}

TEST_F(FtpFixture, ServerKilledMidDownloadLosesNothingAndThePoolRecovers)
{
    // At this rate the 3145728 bytes take about 16 seconds, long enough to kill the server in the
    // middle.
    ASSERT_TRUE(StartServer("explicit", {"--throttle", "200000"}));
    const QByteArray content = RandomBytes(3 * 1024 * 1024);
    ASSERT_TRUE(WriteFile(Root + "/big.bin", content));
    ASSERT_TRUE(WriteFile(Local + "/big.bin", "previous backup"));
    TZEVFTPConnectionParams p;
    Configure(p);
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    const pid_t pid = pid_t(Server.Pid());
    // Killed once part of the file is down, however slowly the transfer got going.
    const QString part = Local + "/big.bin.zevftp-part";
    // Waits until the side file has content; a file that does not exist yet counts as size 0.
    // After 60 seconds the server is killed anyway, so the thread always ends.
    std::thread killer([pid, part] {
        QElapsedTimer waited;
        waited.start();
        while (QFileInfo(part).size() == 0 && waited.elapsed() < 60000)
            QThread::msleep(5);
        ::kill(pid, SIGKILL);
    });
    // An EXPECT, not an ASSERT, because the thread has to be joined whatever the result is.
    EXPECT_FALSE(s->Download("big.bin", W(Local + "/big.bin"), true, false));
    killer.join();
    EXPECT_FALSE(s->LastError().isEmpty());
    EXPECT_EQ(ReadAll(Local + "/big.bin"), "previous backup");
    const QByteArray partial = ReadAll(Local + "/big.bin.zevftp-part");
    EXPECT_EQ(partial, content.left(partial.size()));
    EXPECT_LT(partial.size(), content.size());
    // A new server on the same folder: the resume finishes the file.
    testservers::TestServer second;
    // The second server writes to the same record, so Commands() covers its part as well.
    ASSERT_TRUE(second.Start("ftpserver.py", testservers::FtpServerArgs(Root, "explicit", CertDir(), Record)));
    // The port is part of what the pool goes by, so the new one leads to a fresh login.
    p.Port = second.Port;
    s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr) << Pool.LastError().toStdString();
    ASSERT_TRUE(s->Download("big.bin", W(Local + "/big.bin"), true, true)) << s->LastError().toStdString();
    EXPECT_EQ(ReadAll(Local + "/big.bin"), content);
    // The offset proves that the download continued the side file instead of fetching everything
    // again.
    EXPECT_GE(IndexOf(Commands(), "REST " + QByteArray::number(partial.size())), 0);
}

} // namespace

namespace {

TEST_F(FtpFixture, ActiveModeUsesThePortRangeAndNamesOnlyListing)
{
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(WriteFile(Root + "/one.txt", "1"));
    QDir(Root).mkpath("folder");
    TZEVFTPConnectionParams global;
    global.DataPortMin = 47310;
    global.DataPortMax = 47390;
    global.TransferMode = zevFTPTransferModeActive;
    Pool.SetGlobalParams(&global);
    TZEVFTPConnectionParams p;
    Configure(p);
    // Makes the session take active mode from the global parameters set above.
    p.TransferModeUseGlobal = true;
    TZEVFTP* s = Pool.GetSession(&p);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->List(false)) << s->LastError().toStdString();
    ASSERT_EQ(s->Listing()->Count(), 2);
    EXPECT_TRUE(s->Listing()->Contains("one.txt"));
    EXPECT_TRUE(s->Listing()->Contains("folder"));
    // A listing of names alone carries no sizes, and -1 marks the size as unknown.
    EXPECT_EQ(s->Listing()->GetItem(0)->Size, -1);
    const QList<QByteArray> cmds = Commands();
    const int eprt = IndexOf(cmds, "EPRT |1|127.0.0.1|");
    ASSERT_GE(eprt, 0);
    const int port = cmds[eprt].split('|').value(3).toInt();
    EXPECT_GE(port, 47310);
    EXPECT_LE(port, 47390);
    EXPECT_EQ(cmds.value(eprt + 1), "NLST");
}

} // namespace

namespace {

// Listings in ISO-dated and machine form read every entry with its size, kind and time; a line
// of an unknown form fails the listing with the line named, and leaves no partial listing.
TEST_F(FtpFixture, ListingFormsReadWholeOrFail)
{
    // A leap day with odd seconds: a form that gives only minutes has to read it back as 13:07:00.
    const QDateTime old(QDate(2020, 2, 29), QTime(13, 7, 41));
    const QDateTime recent = QDateTime::currentDateTime().addDays(-2);
    struct TFile {
        QString Name;
        QByteArray Data;
        QDateTime Time;
    };
    const QList<TFile> files{{"plain.txt", "plain", old},
                             {"with:colon and  blanks", "x", old},
                             {QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.bin"), QByteArray(5000, 'e'), old},
                             {"full-dated.txt", "full", old},
                             {"short-dated.txt", "short", recent},
                             {"1978.txt", "seventies", QDateTime(QDate(1978, 5, 6), QTime(7, 8))},
                             {"empty", QByteArray(), recent}};
    for (const TFile& f : files) {
        ASSERT_TRUE(WriteFile(Root + "/" + f.Name, f.Data));
        QFile file(Root + "/" + f.Name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(f.Time, QFileDevice::FileModificationTime));
    }
    QDir(Root).mkpath("sub folder");
    for (const char* form : {"iso", "mlsd", "unknown"}) {
        SCOPED_TRACE(form);
        testservers::TestServer server;
        ASSERT_TRUE(server.Start("ftpserver.py", testservers::FtpServerArgs(Root, "plain", CertDir(), Record,
                                                                             {"--listing", form})));
        // StartServer is not used here, so the fixture's mode is set by hand before Configure
        // runs.
        Mode = "plain";
        TZEVFTPConnectionParams p;
        Configure(p);
        p.Port = server.Port;
        // Each form gets its own pool, so no connection is carried over. Declared after the
        // server, it is destroyed first, while the server still runs.
        TZEVFTPManager pool;
        TZEVFTP* s = pool.GetSession(&p);
        ASSERT_NE(s, nullptr) << pool.LastError().toStdString();
        if (QByteArray(form) == "unknown") {
            EXPECT_FALSE(s->List(true));
            EXPECT_TRUE(s->LastError().startsWith("Cannot read the listing line: ")) << s->LastError().toStdString();
            EXPECT_TRUE(s->LastError().contains("some-other-form")) << s->LastError().toStdString();
            EXPECT_EQ(s->Listing()->Count(), 0);
            continue;
        }
        ASSERT_TRUE(s->List(true)) << s->LastError().toStdString();
        // The map points at the listing's own items, so no further List may run while it is in
        // use.
        QMap<QString, const TZEVFTPListItem*> listed;
        for (int i = 0; i < s->Listing()->Count(); ++i)
            listed.insert(s->Listing()->GetItem(i)->Name, s->Listing()->GetItem(i));
        // The seven files and the folder.
        ASSERT_EQ(listed.size(), files.size() + 1) << QStringList(listed.keys()).join('|').toStdString();
        ASSERT_TRUE(listed.contains("sub folder"));
        EXPECT_EQ(listed["sub folder"]->Kind, 0);
        for (const TFile& f : files) {
            SCOPED_TRACE(f.Name.toStdString());
            const TZEVFTPListItem* item = listed.value(f.Name);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->Kind, 1);
            EXPECT_EQ(item->Size, f.Data.size());
            // Minutes in the ISO form (seconds where the full form gives them), seconds in the machine form.
            const bool seconds = QByteArray(form) == "mlsd" || f.Name.startsWith("full");
            const QDateTime want = seconds ? f.Time : f.Time.addSecs(-f.Time.time().second());
            // Compared in whole seconds, because the recent time also has milliseconds that the
            // listing does not give.
            EXPECT_EQ(item->Modified.toSecsSinceEpoch(), want.toSecsSinceEpoch())
                << item->Modified.toString(Qt::ISODate).toStdString();
        }
        const QList<QByteArray> cmds = Commands();
        // The machine listing is requested only from the server set to that form.
        EXPECT_EQ(IndexOf(cmds, "MLSD") >= 0, QByteArray(form) == "mlsd");
    }
}

} // namespace

} // namespace ftp_client_test
