// The job's FTP sessions against a real server: the connection prompt, timed retries and a
// cancel during the retry wait.
#include "jobs_testutil.h"

#include "ftp_fixture.h"
#include "ftp/zevftp.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace jobs_ftp_test {

using namespace jobtest;

namespace {

// Scripted jobs open FTP sessions here, and the tests judge them by the recorded log lines, the
// job result and the files on disk. Tests that need a working server call StartServer first; the
// others aim at a closed loopback port, so every attempt fails. Run fits tests that only look at
// the finished job, while Start followed by WaitForJob fits those that must pause, resume or abort
// it on the way. Results leave the job lambda through locals captured by reference, so these must
// outlive the job.
class JobsFtp : public JobFixture {
protected:
    // Only the served folder is made here; starting the server is left to StartServer, because
    // several tests need nothing but a closed port.
    void SetUp() override
    {
        JobFixture::SetUp();
        Root = Posix("root");
        QDir().mkpath(Root);
    }
    bool StartServer(const QStringList& extra = {})
    {
        return Server.Start("ftpserver.py",
                            testservers::FtpServerArgs(Root, "plain", QString(), Posix("record.log"), extra));
    }
    // A loopback port nobody listens on.
    static int ClosedPort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // sin_port is still zero from the value initialisation, so the system picks a free port,
        // which getsockname then reads back. As listen is never called and the socket is closed, a
        // connection to that port is refused.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }
    static void Aim(TZEVFTPConnectionParams& p, int port, int engine = 1) { ftptest::AimPlain(p, port, engine); }
    QStringList FtpLines(const RecordingOwner& owner, const QString& part) const
    {
        return owner.TextLog.filter(part);
    }

    QString Root;
    testservers::TestServer Server;
};

// The parameters point at the closed port, so the first attempt fails and raises the prompt; the
// queued answer carries the real server's port, and the session must come up there. Both engines
// go through the same steps.
TEST_F(JobsFtp, ConnectionPromptAnswerConnects)
{
    ASSERT_TRUE(StartServer());
    const int closed = ClosedPort();
    for (int engine : {1, 2}) {
        SCOPED_TRACE(engine);
        const QString profile = MakeProfile("Up");
        RecordingOwner owner;
        TZEVBHeadlessJobOwner::TAnswer answer;
        answer.Prompt = TZEVBHeadlessJobOwner::promptFTPConnection;
        answer.ModalResult = 0;
        answer.Host = "127.0.0.1";
        answer.Port = Server.Port;
        answer.UserName = "user";
        answer.Password = "Zq9-secret";
        owner.QueueAnswer(answer);
        bool connected = false;
        QString listedHost;
        Run(owner, profile, jkPublish, [&](ScriptedJob& j) {
            TZEVFTPConnectionParams p;
            Aim(p, closed, engine);
            TZEVFTP* session = j.GetFTPSession(&p, false, true);
            connected = session && session->IsConnected();
            // Host and port are copied into a string inside the job, so the checks after Run need
            // no session pointer.
            if (session)
                listedHost = QString::fromUtf8(session->Host()) + ":" + QString::number(session->Port());
        });
        // Log lines end with the engine's label, which shows that the requested engine did the
        // work.
        const QString tag = engine == 2 ? " (FTP Engine 2)" : " (Default FTP Engine)";
        EXPECT_TRUE(connected);
        EXPECT_EQ(listedHost, "127.0.0.1:" + QString::number(Server.Port));
        EXPECT_EQ(owner.Calls().filter("FTPConnection").size(), 1);
        // Keeps lines with the prefix "1|" that start with [FTP] and end in the label. The label
        // has to be escaped, since its parentheses would otherwise form a regex group. Exactly one
        // match means that only the closed port failed.
        const QStringList failed = owner.LogLines().filter(QRegularExpression("^1\\|\\[FTP\\] .*" + QRegularExpression::escape(tag) + "$"));
        EXPECT_EQ(failed.size(), 1) << owner.LogLines().join('\n').toStdString();
        EXPECT_TRUE(owner.TextLog.contains("[FTP] Connected to 127.0.0.1" + tag)) << owner.TextLog.join('\n').toStdString();
        EXPECT_TRUE(owner.TextLog.contains("[FTP] Transfer mode: Passive"));
        EXPECT_EQ(owner.Result, jrSuccess);
    }
}

TEST_F(JobsFtp, CancelledPromptGivesNothing)
{
    const QString profile = MakeProfile("Up");
    RecordingOwner owner; // no answer queued: the dialog is cancelled
    // Starts as the opposite of the expected value, so the test also fails if the job body never
    // gets to the call.
    bool none = false;
    Run(owner, profile, jkPublish, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p, ClosedPort());
        none = j.GetFTPSession(&p, true, true) == nullptr;
    });
    EXPECT_TRUE(none);
    EXPECT_EQ(owner.TextLog.filter("[FTP] Operation cancelled").size(), 1);
}

// The first attempt is not a retry: RetryCount 3 gives 4 attempts with 3 waits between them, and
// RetryCount 0 gives one attempt and no wait. No prompt is requested, so the call ends with a null
// session once the retries are used up.
TEST_F(JobsFtp, RetriesCountAttemptsAndWaitingLines)
{
    struct Case {
        int RetryCount, Attempts, Waits;
    } cases[] = {{3, 4, 3}, {0, 1, 0}, {1, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.RetryCount);
        const QString profile = MakeProfile("Up");
        RecordingOwner owner;
        bool none = false;
        Run(owner, profile, jkPublish, [&](ScriptedJob& j) {
            TZEVFTPConnectionParams p;
            Aim(p, ClosedPort());
            p.RetryCount = c.RetryCount;
            // A wait of zero seconds keeps the test quick and still logs its waiting line.
            p.RetryWait = 0;
            none = j.GetFTPSession(&p, false, false) == nullptr;
        });
        EXPECT_TRUE(none);
        EXPECT_EQ(owner.LogLines().filter(QRegularExpression("^1\\|\\[FTP\\] ")).size(), c.Attempts);
        const QStringList waits = owner.TextLog.filter("[FTP] Waiting: ");
        ASSERT_EQ(waits.size(), c.Waits);
        // Without waits the list is empty and last() must not be called. For RetryCount 3 the
        // final line reads "Retry: 3 of 3".
        if (c.Waits) {
            EXPECT_EQ(waits.last(),
                      QString("[FTP] Waiting: 0 seconds,  Retry: %1 of %2").arg(c.Waits).arg(c.RetryCount));
        }
    }
}

TEST_F(JobsFtp, CancelDuringRetryWaitReturnsAtOnce)
{
    const QString profile = MakeProfile("Up");
    RecordingOwner owner;
    // The abort is triggered by the waiting line itself, so it arrives when the wait is due and
    // not after a guessed delay.
    owner.OnJobEvent = [](TJobInfo& info, int kind, TZEVJobProgress& p) {
        if (kind == jeLogLine && p.LogText.startsWith("[FTP] Waiting: "))
            static_cast<TBackupThread*>(info.Thread)->AbortByUser();
    };
    bool none = false;
    qint64 ms = -1;
    Run(owner, profile, jkPublish, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p, ClosedPort());
        p.RetryCount = 3;
        p.RetryWait = 600;
        QElapsedTimer timer;
        // The clock covers the session call alone, leaving out the time the job takes to start and
        // finish.
        timer.start();
        none = j.GetFTPSession(&p, false, false) == nullptr;
        ms = timer.elapsed();
    });
    EXPECT_TRUE(none);
    EXPECT_LT(ms, 60000); // far below the 600 s wait
    // Three retries were allowed, so a single waiting line shows that the abort ended the whole
    // series and not just one wait.
    EXPECT_EQ(owner.TextLog.filter("[FTP] Waiting: ").size(), 1);
    EXPECT_EQ(owner.Result, jrAborted);
    EXPECT_EQ(owner.TextLog.last(), "Job aborted by user.");
}

TEST_F(JobsFtp, PauseHoldsTheRetryWaitUntilResumed)
{
    const QString profile = MakeProfile("Up");
    RecordingOwner owner;
    // Atomic because the event handler sets it while the test polls it.
    std::atomic<TBackupThread*> job{nullptr};
    owner.OnJobEvent = [&](TJobInfo& info, int kind, TZEVJobProgress& p) {
        if (kind == jeLogLine && p.LogText.startsWith("[FTP] Waiting: ")) {
            job = static_cast<TBackupThread*>(info.Thread);
            job.load()->Pause();
        }
    };
    int attemptsWhilePaused = -1;
    TJobInfo info;
    Start(owner, info, profile, jkPublish, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p, ClosedPort());
        // One retry means one waiting line, so the handler pauses the job once and the later
        // Resume is not undone by another pause.
        p.RetryCount = 1;
        // With no wait time the second attempt would follow at once, so only the pause can be
        // holding it back.
        p.RetryWait = 0;
        j.GetFTPSession(&p, false, false);
    });
    QDeadlineTimer deadline(30000);
    while (!job.load() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(job.load());
    // Gives a wrongly released retry at least 300 ms to show up, with events still being processed
    // so that its log line could arrive.
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    attemptsWhilePaused = owner.LogLines().filter(QRegularExpression("^1\\|\\[FTP\\] ")).size();
    EXPECT_EQ(attemptsWhilePaused, 1); // the second attempt waits for the resume
    job.load()->Resume();
    ASSERT_TRUE(WaitForJob(info, 60000));
    EXPECT_EQ(owner.LogLines().filter(QRegularExpression("^1\\|\\[FTP\\] ")).size(), 2);
}

TEST_F(JobsFtp, PauseHoldsADownloadAndCancelEndsIt)
{
    // 6 MiB, with the first byte of each 4096-byte block set to the block number modulo 256.
    QByteArray data(6 << 20, 'z');
    for (int i = 0; i < data.size(); i += 4096)
        data[i] = char(i / 4096);
    ASSERT_TRUE(ftptest::WriteFile(Root + "/big.bin", data));
    // The throttle stretches the transfer so that pause, resume and abort all fall in the middle
    // of it.
    ASSERT_TRUE(StartServer({"--throttle", "500000"}));
    QDir().mkpath(Posix("in"));
    const QString target = Posix("in/big.bin");
    // The data grows in this partial file, so its size is the measure of progress.
    const QString side = zevb::platform::NativePath(TZEVFTP::PartialFileName(Win("in/big.bin")));
    const QString profile = MakeProfile("Down");
    RecordingOwner owner;
    std::atomic<TBackupThread*> job{nullptr};
    // -1 means the download has not returned yet, 0 that it failed and 1 that it succeeded.
    std::atomic<int> got{-1};
    TJobInfo info;
    Start(owner, info, profile, jkPublish, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p, Server.Port);
        TZEVFTP* session = j.GetFTPSession(&p, true, false);
        // Published before Download blocks, because the test needs the pointer to pause the job
        // during the transfer.
        job = &j;
        got = session && session->Download("big.bin", Win("in/big.bin"), true, false) ? 1 : 0;
    });
    auto pump = [](int ms) {
        QDeadlineTimer d(ms);
        while (!d.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    };
    QDeadlineTimer deadline(30000);
    // A partial file that does not exist yet has size 0, so the loop simply goes on waiting for
    // it.
    while ((!job.load() || QFileInfo(side).size() < 300000) && !deadline.hasExpired())
        pump(10);
    ASSERT_GE(QFileInfo(side).size(), 300000);
    job.load()->Pause();
    // Whatever was on its way lands: the file counts as held after a second without growth
    // (a loaded machine may take its time to get there).
    qint64 held = -1;
    for (QDeadlineTimer rest(60000); held < 0 && !rest.hasExpired();) {
        const qint64 size = QFileInfo(side).size();
        pump(1000);
        if (QFileInfo(side).size() == size)
            held = size;
    }
    ASSERT_GE(held, 0) << "the download does not stop while paused";
    pump(600);
    EXPECT_EQ(QFileInfo(side).size(), held);
    // Less than the full size proves that the pause stopped a running transfer and not a finished
    // one.
    EXPECT_LT(held, qint64(data.size()));
    job.load()->Resume();
    QDeadlineTimer moving(60000);
    // Growth has to be seen before the abort; otherwise the test could not tell a resumed download
    // from one that stayed paused.
    while (QFileInfo(side).size() == held && !moving.hasExpired())
        pump(20);
    EXPECT_GT(QFileInfo(side).size(), held);
    job.load()->AbortByUser();
    ASSERT_TRUE(WaitForJob(info, 60000));
    // Download must have returned false, and the target name must stay unused although the partial
    // file had already received data.
    EXPECT_EQ(got.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(owner.Result, jrAborted);
}

} // namespace

} // namespace jobs_ftp_test
