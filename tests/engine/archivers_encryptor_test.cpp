// The file encryptor: its format, round trips, the password loop and the atomic replacement of
// the target.
#include "archivers/encryptor.h"
#include "archivers/zevcompressor.h"

#include "../zip/ziptestutil.h"
#include "foundation/zevcipher.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace archivers_encryptor_test {

using namespace ziptest;

namespace {

class ArchiversEncryptor : public FolderTest {
protected:
    void SetUp() override
    {
        QDir().mkpath(P("work"));
        QDir().mkpath(P("out"));
    }
    // An encryptor keyed with the password, its check file going to "work".
    std::unique_ptr<TZEVBEncryptor> Make(const QString& password)
    {
        auto e = std::make_unique<TZEVBEncryptor>();
        e->SetFileKey(ArchivePasswordBytes(password));
        e->WorkFolder = Win(P("work")) + "\\";
        return e;
    }
    // Every name in the folder (hidden ones too).
    QStringList Names(const QString& rel) const
    {
        return QDir(P(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static QByteArray Header(const QByteArray& data) { return data.left(12); }
};

TEST_F(ArchiversEncryptor, EmptyFileGetsZeroCrcAndComesBack)
{
    Put("empty", "");
    auto e = Make("pw");
    ASSERT_EQ(e->EncryptFile(Win(P("empty")), Win(P("out/empty.encrypted"))), 0);
    const QByteArray enc = ReadFile(P("out/empty.encrypted"));
    EXPECT_EQ(Header(enc), "ZE0100000000");
    EXPECT_EQ(enc.size() % 16, 12);
    ASSERT_EQ(Make("pw")->DecryptFile(Win(P("out/empty.encrypted")), Win(P("out/empty"))), 0);
    EXPECT_TRUE(QFileInfo::exists(P("out/empty")));
    EXPECT_EQ(QFileInfo(P("out/empty")).size(), 0);
    EXPECT_EQ(Names("work"), QStringList());
    EXPECT_EQ(Names("out"), QStringList({"empty", "empty.encrypted"}));
}

TEST_F(ArchiversEncryptor, RoundTripsKeepTheBytes)
{
    const QList<QPair<QString, QByteArray>> files = {
        {"one", "x"},
        {"block", Noise(16, 1)},
        {"block and one", Noise(17, 2)},
        {"a:b ü€.txt", Text(100000)},
        {"Case", "upper"},
        {"case", "lower"},
        {"big.bin", Noise(3 * 65536 + 5, 3)},
    };
    const QString password = QString::fromUtf8("pässwörd");
    for (const auto& f : files) {
        SCOPED_TRACE(f.first.toStdString());
        Put("src/" + f.first, f.second);
        auto enc = Make(password);
        QList<bool> verifying;
        enc->OnProgress = [&](TZEVCrypt*, int, bool&, int64_t) { verifying << enc->Verifying; };
        ASSERT_EQ(enc->EncryptFile(Win(P("src/" + f.first)), Win(P("out/" + f.first + ".encrypted"))), 0);
        EXPECT_FALSE(enc->Verifying);
        EXPECT_TRUE(verifying.contains(true));
        EXPECT_EQ(verifying.first(), false);
        const QByteArray data = ReadFile(P("out/" + f.first + ".encrypted"));
        const uint32_t crc = FileCRC32(Win(P("src/" + f.first)));
        EXPECT_EQ(Header(data), "ZE01" + QByteArray::number(crc, 16).rightJustified(8, '0').toUpper());

        // openssl reads the body: AES-128-ECB under MD5 of the 8-bit password, the last block
        // holding the count of its real bytes.
        QFile body(P("body"));
        ASSERT_TRUE(body.open(QIODevice::WriteOnly));
        body.write(data.mid(12));
        body.close();
        const QByteArray key = QCryptographicHash::hash(ArchivePasswordBytes(password), QCryptographicHash::Md5);
        const ToolRun ssl = RunTool("openssl", {"enc", "-d", "-aes-128-ecb", "-nopad", "-K", QString::fromLatin1(key.toHex()),
                                                "-in", P("body")});
        ASSERT_EQ(ssl.exitCode, 0);
        QByteArray plain = ssl.output;
        ASSERT_FALSE(plain.isEmpty());
        plain.chop(16 - uint8_t(plain.back()));
        EXPECT_EQ(plain, f.second);

        // An existing target is replaced and keeps its mode.
        Put("out/" + f.first, "old content");
        ::chmod(QFile::encodeName(P("out/" + f.first)).constData(), 0640);
        ASSERT_EQ(Make(password)->DecryptFile(Win(P("out/" + f.first + ".encrypted")), Win(P("out/" + f.first))), 0);
        EXPECT_EQ(ReadFile(P("out/" + f.first)), f.second);
        EXPECT_EQ(QFileInfo(P("out/" + f.first)).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                        | QFileDevice::ReadUser | QFileDevice::WriteUser
                                                                        | QFileDevice::ReadGroup);
    }
    EXPECT_EQ(Names("work"), QStringList());
    EXPECT_EQ(Names("out").filter(".tmp"), QStringList());
    EXPECT_EQ(Names("out").size(), 2 * files.size());

    // A restored file stays its owner's (where the process may give it away).
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(P("out/one")).constData(), 65534, 65534), 0);
        ASSERT_EQ(Make(password)->DecryptFile(Win(P("out/one.encrypted")), Win(P("out/one"))), 0);
        EXPECT_EQ(QFileInfo(P("out/one")).ownerId(), 65534u);
        EXPECT_EQ(QFileInfo(P("out/one")).groupId(), 65534u);
    }
}

// Names up to the file system's limit, a source dated 1978 and a link planted at the temporary's
// name: the file goes and comes back whole with its date, and the link leads nowhere.
TEST_F(ArchiversEncryptor, LongNamesOldDatesAndALinkAtTheTemporaryName)
{
    const QString name = QString(240, QLatin1Char('n')) + ".txt"; // 244 bytes; encrypted 254
    Put("src/" + name, Text(5000));
    const QDateTime old(QDate(1978, 5, 6), QTime(7, 8, 9));
    {
        QFile f(P("src/" + name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    Put("victim.txt", "outside");
    ASSERT_TRUE(QFile::link(P("victim.txt"), P("out/~zevenc.tmp")));
    ASSERT_EQ(Make("pw")->EncryptFile(Win(P("src/" + name)), Win(P("out/" + name + ".encrypted"))), 0);
    EXPECT_EQ(QFileInfo(P("out/" + name + ".encrypted")).lastModified(), old);
    QDir().mkpath(P("back"));
    ASSERT_TRUE(QFile::link(P("victim.txt"), P("back/~zevenc.tmp")));
    ASSERT_EQ(Make("pw")->DecryptFile(Win(P("out/" + name + ".encrypted")), Win(P("back/" + name))), 0);
    EXPECT_EQ(ReadFile(P("back/" + name)), ReadFile(P("src/" + name)));
    EXPECT_EQ(QFileInfo(P("back/" + name)).lastModified(), old);
    EXPECT_EQ(ReadFile(P("victim.txt")), "outside");
    EXPECT_EQ(Names("out"), QStringList({name + ".encrypted", "~zevenc.tmp"}));
    EXPECT_EQ(Names("back"), QStringList({name, "~zevenc.tmp"}));
}

TEST_F(ArchiversEncryptor, WrongPasswordAsksAgainUntilCancelled)
{
    Put("plain.txt", Text(5000));
    ASSERT_EQ(Make("right")->EncryptFile(Win(P("plain.txt")), Win(P("out/plain.encrypted"))), 0);
    Put("out/plain.txt", "the user's file");

    struct Round {
        QStringList answers; // "" cancels
        int result;
    };
    const Round rounds[] = {
        {{"wrong", "also wrong", "right"}, 0},
        {{"wrong", ""}, 1},
        {{"wrong", "!cancel"}, 1},
    };
    for (const Round& r : rounds) {
        Put("out/plain.txt", "the user's file");
        auto d = Make("first wrong");
        QStringList asked;
        int next = 0;
        d->OnPassword = [&](TZEVBEncryptor* sender, const QString& fileName, QString& password, bool& cancel) {
            EXPECT_EQ(sender, d.get());
            asked << fileName;
            const QString a = r.answers.value(next++);
            cancel = a == "!cancel";
            password = cancel ? "ignored" : a;
        };
        EXPECT_EQ(d->DecryptFile(Win(P("out/plain.encrypted")), Win(P("out/plain.txt"))), r.result);
        EXPECT_EQ(asked.size(), r.answers.size());
        EXPECT_EQ(asked.value(0), Win(P("out/plain.encrypted")));
        EXPECT_EQ(ReadFile(P("out/plain.txt")), r.result == 0 ? Text(5000) : QByteArray("the user's file"));
        EXPECT_EQ(Names("out"), QStringList({"plain.encrypted", "plain.txt"}));
    }

    // Without a password event the first mismatch ends it.
    EXPECT_EQ(Make("wrong")->DecryptFile(Win(P("out/plain.encrypted")), Win(P("out/new.txt"))), 1);
    EXPECT_EQ(Names("out"), QStringList({"plain.encrypted", "plain.txt"}));
}

TEST_F(ArchiversEncryptor, HeaderDigitsMustBeUpperCase)
{
    Put("plain.txt", "data whose crc has letters in hex");
    ASSERT_EQ(Make("pw")->EncryptFile(Win(P("plain.txt")), Win(P("out/x.encrypted"))), 0);
    QByteArray data = ReadFile(P("out/x.encrypted"));
    ASSERT_NE(data.mid(4, 8), data.mid(4, 8).toLower()) << "the CRC needs a letter";
    data.replace(4, 8, data.mid(4, 8).toLower());
    ASSERT_TRUE(WriteFile(P("out/lower.encrypted"), data));
    auto d = Make("pw");
    int asked = 0;
    d->OnPassword = [&](TZEVBEncryptor*, const QString&, QString& password, bool&) {
        password = ++asked < 3 ? "pw" : "";
    };
    EXPECT_EQ(d->DecryptFile(Win(P("out/lower.encrypted")), Win(P("out/plain.txt"))), 1);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(QFileInfo::exists(P("out/plain.txt")));
}

TEST_F(ArchiversEncryptor, FailedRenameKeepsTheTargetAndLeavesNothing)
{
    Put("src.txt", Text(3000));
    // A folder with content at the target name.
    Put("out/target/keep.txt", "kept");
    EXPECT_EQ(Make("pw")->EncryptFile(Win(P("src.txt")), Win(P("out/target"))), 9);
    ASSERT_EQ(Make("pw")->EncryptFile(Win(P("src.txt")), Win(P("out/src.encrypted"))), 0);
    EXPECT_EQ(Make("pw")->DecryptFile(Win(P("out/src.encrypted")), Win(P("out/target"))), 7);
    EXPECT_EQ(ReadFile(P("out/target/keep.txt")), "kept");
    EXPECT_EQ(Names("out"), QStringList({"src.encrypted", "target"}));
    EXPECT_EQ(Names("work"), QStringList());

    // An immutable file at the target (where the file system has the flag).
    Put("out/locked", "old locked content");
    if (RunTool("chattr", {"+i", P("out/locked")}).exitCode != 0)
        GTEST_SKIP() << "no immutable flag here";
    const int enc = Make("pw")->EncryptFile(Win(P("src.txt")), Win(P("out/locked")));
    const int dec = Make("pw")->DecryptFile(Win(P("out/src.encrypted")), Win(P("out/locked")));
    RunTool("chattr", {"-i", P("out/locked")});
    EXPECT_EQ(enc, 9);
    EXPECT_EQ(dec, 7);
    EXPECT_EQ(ReadFile(P("out/locked")), "old locked content");
    EXPECT_EQ(Names("out"), QStringList({"locked", "src.encrypted", "target"}));
    EXPECT_EQ(Names("work"), QStringList());
}

TEST_F(ArchiversEncryptor, SourceFailures)
{
    // A non-empty file whose CRC-32 is 0 is read once, its CRC taken from that read: it is no
    // unreadable file, and comes back whole.
    const QByteArray zeroCrc("zero crc QV\x9a>", 13);
    Put("zero", zeroCrc);
    ASSERT_EQ(FileCRC32(Win(P("zero"))), 0u);
    Put("out/zero.encrypted", "old");
    EXPECT_EQ(Make("pw")->EncryptFile(Win(P("zero")), Win(P("out/zero.encrypted"))), 0);
    EXPECT_EQ(Make("pw")->DecryptFile(Win(P("out/zero.encrypted")), Win(P("work/zero"))), 0);
    EXPECT_EQ(ReadFile(P("work/zero")), zeroCrc);
    QFile::remove(P("work/zero"));
    // A missing source.
    EXPECT_EQ(Make("pw")->EncryptFile(Win(P("missing")), Win(P("out/m.encrypted"))), 5);
    // A file that is not an encrypted file: too short for the header.
    Put("short", "ZE01");
    EXPECT_EQ(Make("pw")->DecryptFile(Win(P("short")), Win(P("out/s"))), 5);
    EXPECT_EQ(Names("out"), QStringList({"zero.encrypted"}));
    EXPECT_EQ(Names("work"), QStringList());
}

// An unreadable source: the locked-file handler may hand over another copy to read. Run in a
// child without privileges, where a mode-000 file cannot be read.
TEST_F(ArchiversEncryptor, LockedSourceReadFromTheCopyTheHandlerGives)
{
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
    Put("locked.txt", "the live file");
    Put("snap.txt", Text(4000));
    ::chmod(QFile::encodeName(P("locked.txt")).constData(), 0);
    QDir().mkpath(P("pub"));
    ::chmod(QFile::encodeName(P("pub")).constData(), 0777);

    struct Case {
        const char* name;
        int handler; // 0 none, 1 the copy, 2 cancel, 3 an empty name
        int result;
    };
    const Case cases[] = {{"copy", 1, 0}, {"none", 0, 5}, {"cancel", 2, 5}, {"empty", 3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = P(QString("pub/%1.encrypted").arg(c.name));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(100);
            TZEVBEncryptor e;
            e.SetFileKey("pw");
            e.WorkFolder = Win(P("pub")) + "\\";
            QString asked;
            if (c.handler)
                e.OnLockedFile = [&](TZEVBEncryptor*, QString& fileName, bool& cancel) {
                    asked = fileName;
                    fileName = c.handler == 1 ? Win(P("snap.txt")) : c.handler == 3 ? QString() : fileName;
                    cancel = c.handler == 2;
                };
            const int result = e.EncryptFile(Win(P("locked.txt")), Win(target));
            ::_exit(c.handler && asked != Win(P("locked.txt")) ? 101 : result);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.result);
        if (c.result == 0) {
            ASSERT_EQ(Make("pw")->DecryptFile(Win(target), Win(P("back.txt"))), 0);
            EXPECT_EQ(ReadFile(P("back.txt")), Text(4000));
        }
    }
    EXPECT_EQ(Names("pub"), QStringList({"copy.encrypted"}));
}

// A process killed in the middle of either operation leaves the old target as it was.
TEST_F(ArchiversEncryptor, KilledMidwayKeepsTheOldTarget)
{
    Put("big.bin", Noise(8 << 20, 9));
    ASSERT_EQ(Make("pw")->EncryptFile(Win(P("big.bin")), Win(P("out/big.encrypted"))), 0);
    const QByteArray oldEncrypted = ReadFile(P("out/big.encrypted"));
    Put("out/big.bin", "the user's own file");
    for (bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto e = Make("pw");
            int events = 0;
            e->OnProgress = [&](TZEVCrypt*, int phase, bool&, int64_t) {
                if (phase == 1 && ++events == 3) {
                    (void)!::write(pipeFds[1], "x", 1);
                    for (;;)
                        ::pause();
                }
            };
            if (decrypt)
                e->DecryptFile(Win(P("out/big.encrypted")), Win(P("out/big.bin")));
            else
                e->EncryptFile(Win(P("big.bin")), Win(P("out/big.encrypted")));
            ::_exit(0);
        }
        char c = 0;
        EXPECT_EQ(::read(pipeFds[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(ReadFile(P("out/big.encrypted")), oldEncrypted);
        EXPECT_EQ(ReadFile(P("out/big.bin")), "the user's own file");
    }
}

TEST_F(ArchiversEncryptor, WorkFolderDefaultsToThePrivateTempRoot)
{
    TZEVBEncryptor e;
    const QString folder = e.GetWorkFolder();
    EXPECT_EQ(folder, GetTempDirectory());
    EXPECT_EQ(e.WorkFolder, folder);
    QFileInfo info(zevb::platform::NativePath(folder));
    EXPECT_TRUE(info.isDir());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

} // namespace

} // namespace archivers_encryptor_test
