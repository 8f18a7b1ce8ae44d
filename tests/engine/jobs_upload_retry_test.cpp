// Single uploads of a job against the test server with injected faults: retries with waits,
// resumed transfers, dropped connections, the old remote file kept on failure.
#include "jobs_upload_util.h"

#include <QElapsedTimer>
#include <chrono>
#include <thread>

namespace jobs_upload_retry_test {

using namespace jobtest;

namespace {

class JobsUploadRetry : public UploadFixture {
protected:
    struct Outcome {
        bool Done = false;
        QStringList Log;
        qint64 Ms = -1;
        int Result = -1;
        int ItemSteps = -1;
    };
    // Uploads data as /up/a.bin with the retry settings given by edit.
    Outcome Upload(const QByteArray& data, const std::function<void(TZEVFTPConnectionParams&)>& edit,
                   const std::function<void(TBackupSet&)>& profileEdit = {}, int kind = 0)
    {
        Outcome out;
        QDir().mkpath(Root + "/up");
        const QString profile = MakeProfile("u", profileEdit);
        RecordingOwner owner;
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            TZEVFTPConnectionParams p;
            Aim(p, kind);
            edit(p);
            TZEVFTP* session = j.GetFTPSession(&p, true, false);
            ASSERT_TRUE(session);
            const QString local = j.JobFolder + "a.bin";
            ASSERT_TRUE(Write(zevb::platform::NativePath(local), data));
            QElapsedTimer timer;
            timer.start();
            out.Done = j.UploadWithRetry(session, local, "/up/", "a.bin");
            out.Ms = timer.elapsed();
            out.ItemSteps = j.ItemStepsDone;
        });
        out.Log = owner.TextLog;
        out.Result = owner.Result;
        return out;
    }
};

class JobsUploadResume : public JobsUploadRetry, public ::testing::WithParamInterface<int> {};

// Two broken transfers (the second also drops the control connection): two warning and waiting
// pairs, then the third attempt resumes where the server's copy ends and the file replaces the
// old one.
TEST_P(JobsUploadResume, BrokenTwiceThenResumed)
{
    const int kind = GetParam();
    Serve({"--upload-faults", "cut1200,drop1200"});
    ASSERT_TRUE(Write(Root + "/up/a.bin", "old copy"));
    const QByteArray data = Pattern(3000);
    const Outcome out = Upload(data, [](TZEVFTPConnectionParams& p) {
        p.RetryCount = 3;
        p.RetryWait = 1;
        p.ResumeTransfers = true;
    }, {}, kind);
    EXPECT_TRUE(out.Done) << Joined(out.Log);
    EXPECT_EQ(Fetch("/up/a.bin"), data);
    EXPECT_EQ(RemoteNames("up"), QStringList{"a.bin"});
    EXPECT_TRUE(out.Log.contains("[FTP] Waiting: 1 seconds,  Retry: 1 of 3")) << Joined(out.Log);
    EXPECT_TRUE(out.Log.contains("[FTP] Waiting: 1 seconds,  Retry: 2 of 3"));
    EXPECT_TRUE(out.Log.filter("Retry: 3 of 3").isEmpty());
    EXPECT_EQ(out.Log.filter(QRegularExpression("^\\[FTP\\] Cannot upload: .*a\\.bin$")).size(), 2);
    if (kind == 0) {
        EXPECT_EQ(CountCommands("APPE .~a.bin.zevup"), 2);
    } else {
        EXPECT_GE(CountCommands("REST 1200"), 1);
        EXPECT_GE(CountCommands("REST 2400"), 1);
    }
    // The dropped connection was logged in again.
    EXPECT_GE(CountCommands("USER user"), 3);
    EXPECT_EQ(out.ItemSteps, 10001);
}

INSTANTIATE_TEST_SUITE_P(Engines, JobsUploadResume, ::testing::Values(0, 1));

// No retries: one attempt; a failure leaves the old remote file and no side file.
TEST_F(JobsUploadRetry, NoRetryKeepsOldFile)
{
    Serve({"--upload-faults", "cut500"});
    ASSERT_TRUE(Write(Root + "/up/a.bin", "old copy"));
    const Outcome out = Upload(Pattern(3000), [](TZEVFTPConnectionParams& p) {
        p.RetryCount = 0;
        p.ResumeTransfers = true;
    });
    EXPECT_FALSE(out.Done);
    EXPECT_EQ(CountCommands("STOR"), 1);
    EXPECT_TRUE(out.Log.filter("Waiting").isEmpty()) << Joined(out.Log);
    EXPECT_EQ(Fetch("/up/a.bin"), "old copy");
    EXPECT_EQ(RemoteNames("up"), QStringList{"a.bin"});
}

// Every retry refused: the old file stays after the last one.
TEST_F(JobsUploadRetry, RetriesUsedUpKeepOldFile)
{
    Serve({"--upload-faults", "refuse,refuse,refuse"});
    ASSERT_TRUE(Write(Root + "/up/a.bin", "old copy"));
    const Outcome out = Upload(Pattern(2000), [](TZEVFTPConnectionParams& p) {
        p.RetryCount = 2;
        p.RetryWait = 0;
    });
    EXPECT_FALSE(out.Done);
    EXPECT_EQ(CountCommands("STOR"), 3);
    EXPECT_TRUE(out.Log.contains("[FTP] Waiting: 0 seconds,  Retry: 2 of 2")) << Joined(out.Log);
    EXPECT_EQ(Fetch("/up/a.bin"), "old copy");
    EXPECT_EQ(RemoteNames("up"), QStringList{"a.bin"});
    EXPECT_EQ(out.Result, 0); // single uploads leave the verdict to their caller
}

// A wait of 0 does not wait; a retry that finds all the data on the server sends nothing.
TEST_F(JobsUploadRetry, NoWaitAndCompleteCopyFound)
{
    Serve({"--upload-faults", "refuse,cut3000"});
    const QByteArray data = Pattern(3000);
    const Outcome out = Upload(data, [](TZEVFTPConnectionParams& p) {
        p.RetryCount = 5;
        p.RetryWait = 0;
        p.ResumeTransfers = true;
    });
    EXPECT_TRUE(out.Done) << Joined(out.Log);
    EXPECT_LT(out.Ms, 2500); // a wait is whole seconds (3 by default)
    EXPECT_EQ(CountCommands("STOR") + CountCommands("APPE"), 2);
    EXPECT_TRUE(out.Log.contains("[FTP] Waiting: 0 seconds,  Retry: 2 of 5")) << Joined(out.Log);
    EXPECT_TRUE(out.Log.filter("Retry: 3 of 5").isEmpty());
    EXPECT_EQ(Fetch("/up/a.bin"), data);
}

// A server that will not rename onto an existing name: the old file goes right before the rename.
TEST_F(JobsUploadRetry, RenameRefusedOntoExistingName)
{
    Serve({"--rename-no-replace"});
    ASSERT_TRUE(Write(Root + "/up/a.bin", "old copy"));
    const QByteArray data = Pattern(5000, 'k');
    const Outcome out = Upload(data, [](TZEVFTPConnectionParams&) {});
    EXPECT_TRUE(out.Done) << Joined(out.Log);
    EXPECT_EQ(Fetch("/up/a.bin"), data);
    const QList<QByteArray> commands = Commands();
    const qsizetype dele = commands.lastIndexOf("DELE a.bin");
    ASSERT_GE(dele, 0);
    EXPECT_TRUE(commands.mid(0, dele).contains("STOR .~a.bin.zevup")); // deleted only once the data is there
}

// An abort during the wait ends the retries at once.
TEST_F(JobsUploadRetry, AbortDuringWait)
{
    Serve({"--upload-faults", "refuse"});
    const QString profile = MakeProfile("u");
    RecordingOwner owner;
    bool done = true;
    qint64 ms = -1;
    // The abort comes once the wait has begun, however slowly the refused attempt got there.
    QElapsedTimer sinceAbort;
    owner.OnJobEvent = [&](TJobInfo& job, int kind, TZEVJobProgress& progress) {
        if (kind == jeLogLine && progress.LogText.startsWith("[FTP] Waiting: 30 seconds") && !sinceAbort.isValid()) {
            sinceAbort.start();
            static_cast<ScriptedJob*>(job.Thread)->AbortByUser();
        }
    };
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        TZEVFTPConnectionParams p;
        Aim(p);
        p.RetryCount = 3;
        p.RetryWait = 30;
        TZEVFTP* session = j.GetFTPSession(&p, true, false);
        ASSERT_TRUE(session);
        const QString local = j.JobFolder + "a.bin";
        ASSERT_TRUE(Write(zevb::platform::NativePath(local), Pattern(100)));
        done = j.UploadWithRetry(session, local, "/", "a.bin");
        ms = sinceAbort.isValid() ? sinceAbort.elapsed() : -1;
    });
    EXPECT_FALSE(done);
    EXPECT_GE(ms, 0) << "no wait was logged";
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(owner.TextLog.contains("[FTP] Waiting: 30 seconds,  Retry: 1 of 3")) << Joined(owner.TextLog);
    EXPECT_FALSE(QFile::exists(Root + "/a.bin"));
}

// FTP messages are logged only with detailed logs and FTP messages both on.
TEST_F(JobsUploadRetry, MessagesOnlyWhenAsked)
{
    Serve();
    const Outcome quiet = Upload(Pattern(10), [](TZEVFTPConnectionParams&) {}, [](TBackupSet& s) {
        s.LogDetailed = true;
        s.LogFTPMessages = false;
    });
    EXPECT_TRUE(quiet.Done);
    EXPECT_TRUE(quiet.Log.filter("[FTP] Command: ").isEmpty());
    const Outcome chatty = Upload(Pattern(10), [](TZEVFTPConnectionParams&) {}, [](TBackupSet& s) {
        s.LogDetailed = true;
        s.LogFTPMessages = true;
    });
    EXPECT_TRUE(chatty.Done);
    EXPECT_TRUE(chatty.Log.contains("[FTP] Command: STOR .~a.bin.zevup")) << Joined(chatty.Log);
    EXPECT_FALSE(chatty.Log.filter("[FTP] Response: 250").isEmpty());
}

} // namespace

} // namespace jobs_upload_retry_test
