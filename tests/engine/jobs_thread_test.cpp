// The job thread through the starter: refusals, the kind dispatch, the header and end lines,
// results, the percentage rules and the job folders.
#include "jobs_testutil.h"

#include "platform/filelock.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace jobs_thread_test {

using namespace jobtest;

namespace {

// Runs jobs whose work is a lambda and checks what they leave behind. A typical test saves a
// profile with MakeProfile, hands Run a body to execute in place of the real work, and reads the
// copies RecordingOwner took when the job finished. Bodies run on the job thread and write into
// locals of the test, which are read after the wait for the job's end. Tests that pass an owner
// profile or need two jobs at once call Start and WaitForJob themselves. The progress tests use no
// starter: they fill the fields of an unstarted TBackupThread and call it directly.
class JobsThread : public JobFixture {};

// Another process holds the profile's lock until killed.
struct LockHolder {
    // Stays -1 when no pipe could be made, and the destructor then does nothing. That check
    // matters, since kill with -1 would signal every process the caller may reach.
    pid_t Pid = -1;
    explicit LockHolder(const QString& lockFile)
    {
        int pipeFd[2];
        if (pipe(pipeFd) != 0)
            return;
        const QString path = lockFile;
        Pid = fork();
        if (Pid == 0) {
            zevb::platform::FileLock lock;
            // The lock is taken inside the child, so it belongs to that process alone and lasts as
            // long as the child sits in pause. The answer goes back as one character, '1' for held
            // and '0' for refused.
            const char ok = lock.Lock(path, zevb::platform::FileLock::Shared, true) ? '1' : '0';
            (void)!write(pipeFd[1], &ok, 1);
            pause();
            _exit(0);
        }
        // Blocks until the child has answered, so a job started after the constructor finds the
        // lock already held instead of racing the child for it.
        char ok = 0;
        (void)!read(pipeFd[0], &ok, 1);
        close(pipeFd[0]);
        close(pipeFd[1]);
        EXPECT_EQ(ok, '1');
    }
    // Killing the child makes the system release its lock, and waitpid returns only once the child
    // has ended. Without the wait, a job started right afterwards could still meet the lock, and a
    // zombie process would remain.
    ~LockHolder()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
};

// A refused job has no folder of its own, so its clean-up must not fall on the root it shares with
// other jobs. The planted file stands for another job's data and has to survive both refusals, the
// locked profile and the missing one.
TEST_F(JobsThread, RefusedJobsLeaveTheSharedTemporaryRoot)
{
    const QString profile = MakeProfile(QStringLiteral("Daily"));
    QFile keep(Posix(QStringLiteral("tmp/other-job.dat")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("another job's file");
    keep.close();
    struct Case {
        QString Profile;
        QString Line;
        bool Locked;
    } cases[] = {
        {profile, QStringLiteral("Cannot open backup set: Daily [LOCKED]"), true},
        {Win(QStringLiteral("Missing.xml")), QStringLiteral("Cannot open backup set: Missing"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line.toStdString());
        std::unique_ptr<LockHolder> holder;
        // The TBackupSet is built only to ask for the name of the lock file. NativePath converts
        // that name because FileLock in the child works on the system's own path form.
        if (c.Locked)
            holder = std::make_unique<LockHolder>(zevb::platform::NativePath(
                TBackupSet(c.Profile, TBackupSet::cmLoad).LockFileName()));
        RecordingOwner owner;
        Run(owner, c.Profile, jkBackup);
        EXPECT_EQ(owner.Result, jrErrors);
        // The whole log is compared, not just its first line: a refused job writes its refusal and
        // neither header nor end lines.
        EXPECT_EQ(owner.TextLog.join("\n").toStdString(), c.Line.toStdString());
        EXPECT_TRUE(owner.Ran.isEmpty());
        EXPECT_FALSE(owner.FolderMade);
        EXPECT_TRUE(QFileInfo::exists(Posix(QStringLiteral("tmp/other-job.dat"))));
    }
    // Released: the same profile runs now.
    RecordingOwner owner;
    // The holder of the locked case died at the end of its loop pass, so this run shows that the
    // lock was the only thing in the way of the same, unchanged profile.
    Run(owner, profile, jkBackup);
    EXPECT_EQ(owner.Result, jrSuccess);
}

// The request says jkBackup, yet the profile's bsSync decides: RunSync is the run that gets
// called, and both the header line and the folder prefix follow it.
TEST_F(JobsThread, SynchronisationProfileRunsAsSynchronisation)
{
    const QString profile = MakeProfile(QStringLiteral("Mirror"), [](TBackupSet& s) { s.BackupSetType = bsSync; });
    RecordingOwner owner;
    Run(owner, profile, jkBackup);
    EXPECT_EQ(owner.Ran, QStringList{QStringLiteral("sync")});
    EXPECT_EQ(owner.TextLog.value(0), QStringLiteral("Running synchronization job: Mirror"));
    EXPECT_TRUE(owner.FolderSeen.endsWith(QStringLiteral("\\Sync_Mirror\\"))) << owner.FolderSeen.toStdString();
    EXPECT_EQ(owner.Detail, QStringLiteral("All folders were synchronized successfully."));
    // The job's folder is gone, the root stays.
    EXPECT_FALSE(QFileInfo::exists(Posix(QStringLiteral("tmp/Sync_Mirror"))));
    EXPECT_TRUE(QFileInfo::exists(Posix(QStringLiteral("tmp"))));
}

// The profile's priority reaches the job thread as its nice value; the program's own threads
// keep theirs.
TEST_F(JobsThread, ThreadPriorityBecomesTheThreadsNiceValue)
{
    ASSERT_EQ(::geteuid(), 0u) << "raising a priority needs root";
    // getpriority can return -1 as a genuine nice value, so errno is cleared first and is what
    // tells an error from a result.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, ::getpid());
    ASSERT_EQ(errno, 0);
    // Step is added to the nice value the program started with and the sum is held to -20..19.
    // With a base of 0, priority 4 gives -5; with a base of 5, priority 0 gives 24, which becomes
    // 19. Priority 9 has no step of its own and is expected to behave like 3, with no change.
    const struct {
        int Priority;
        int Step;
    } cases[] = {{0, 19}, {1, 10}, {2, 5}, {3, 0}, {4, -5}, {5, -10}, {6, -15}, {9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Priority);
        const QString profile = MakeProfile(QStringLiteral("Nice%1").arg(c.Priority),
                                            [&](TBackupSet& s) { s.ThreadPriority = c.Priority; });
        RecordingOwner owner;
        // 1000 lies outside the nice range, so a body that never ran cannot pass the comparison by
        // chance.
        std::atomic<int> seen{1000};
        Run(owner, profile, jkBackup, [&](ScriptedJob&) {
            errno = 0;
            seen = ::getpriority(PRIO_PROCESS, 0); // the calling thread's
        });
        EXPECT_EQ(seen.load(), std::clamp(base + c.Step, -20, 19));
        // On Linux a nice value belongs to a thread, and the process id names the main thread.
        // This catches a change applied to the program's thread instead of the job's.
        EXPECT_EQ(::getpriority(PRIO_PROCESS, ::getpid()), base);
    }

    // Without the right to raise priority, a higher one leaves the thread as it started; a
    // lower one still applies.
    const pid_t child = fork();
    // Giving up root cannot be undone, so it happens in a forked child and the remaining tests
    // keep their rights. The child leaves through _exit, which skips destructors and exit
    // handlers; otherwise it would delete the parent's temporary folder. Exit code 10 means the
    // user change failed, 11 that a nice check failed.
    if (child == 0) {
        if (::setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        int raised = -1, lowered = -1, after = 1000;
        std::thread([&] {
            // The refused raise comes first and the value is read before the lowering, so "after"
            // shows that the failed call left the thread at base. The lowering is checked by its
            // return value only.
            raised = ApplyJobThreadNice(-5) ? 1 : 0;
            after = ::getpriority(PRIO_PROCESS, 0);
            lowered = ApplyJobThreadNice(5) ? 1 : 0;
        }).join();
        _exit(raised == 0 && after == base && lowered == 1 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With BackupFirst set, a cleanup job runs its backup part before the cleanup. Deleting after a
// failed backup could remove files that were never saved, so "backup" must be the only run
// recorded. The header still names the job a cleanup.
TEST_F(JobsThread, FailedBackupPartSkipsTheCleanup)
{
    const QString profile = MakeProfile(QStringLiteral("Tidy"), [](TBackupSet& s) {
        s.BackupSetType = bsCleanup;
        s.BackupFirst = true;
    });
    RecordingOwner owner;
    Run(owner, profile, jkCleanup, [](ScriptedJob& job) {
        job.LogLine(QStringLiteral("disk on fire"), 2);
        job.MarkJobFailed();
    });
    EXPECT_EQ(owner.Ran, QStringList{QStringLiteral("backup")});
    EXPECT_EQ(owner.Result, jrErrors);
    EXPECT_EQ(owner.TextLog.value(0), QStringLiteral("Running cleanup job: Tidy"));
    // Only the label is compared, because the rest of the line depends on the profile's target.
    EXPECT_EQ(owner.TextLog.value(1).left(7), QStringLiteral("Target:"));
    EXPECT_EQ(owner.TextLog.last(), QStringLiteral("Job finished with errors."));
    EXPECT_EQ(owner.Status, QStringLiteral("Job finished with errors"));
    EXPECT_EQ(owner.Detail, QStringLiteral("Review the log for more details."));
}

TEST_F(JobsThread, FailureLinesOfFileJobsGoOnWithoutWaitingForTheOwner)
{
    // An owner that takes its time over the first failure line: a backup or restore logging a
    // run of failures is not held by it, and the owner still gets every line, in order.
    struct SlowOwner : RecordingOwner {
        // Points at the flag the job's body sets after its fifth line; the owner watches it while
        // holding up the first one.
        std::atomic<bool>* Passed = nullptr;
        bool PassedMeanwhile = false;
        bool Waited = false;
        void JobEvent(TJobInfo& job, int kind, TZEVJobProgress& progress) override
        {
            if (kind == jeLogLine && !Waited && progress.LogText == QLatin1String("cannot read f0")) {
                Waited = true;
                QElapsedTimer clock;
                clock.start();
                // If LogLine waited for the owner here, the body could not reach the line that
                // sets the flag. The loop would then run out after 10 seconds and leave
                // PassedMeanwhile false, so the test fails instead of hanging.
                while (!Passed->load() && clock.elapsed() < 10000)
                    QThread::msleep(1);
                PassedMeanwhile = Passed->load();
            }
            // The line is recorded only after the delay. Later lines must therefore queue behind
            // it, which is what the order check on LogLines relies on.
            RecordingOwner::JobEvent(job, kind, progress);
        }
    };
    const QString profile = MakeProfile(QStringLiteral("Failing"));
    for (const uint8_t kind : {uint8_t(jkBackup), uint8_t(jkRestore)}) {
        SCOPED_TRACE(int(kind));
        std::atomic<bool> passed{false};
        SlowOwner owner;
        owner.Passed = &passed;
        Run(owner, profile, kind, [&](ScriptedJob& job) {
            for (int i = 0; i < 5; ++i)
                job.LogLine(QStringLiteral("cannot read f%1").arg(i), 2);
            passed = true;
        });
        EXPECT_TRUE(owner.Waited);
        EXPECT_TRUE(owner.PassedMeanwhile);
        QStringList failures = owner.LogLines().filter(QStringLiteral("cannot read"));
        EXPECT_EQ(failures, QStringList({"2|cannot read f0", "2|cannot read f1", "2|cannot read f2",
                                         "2|cannot read f3", "2|cannot read f4"}));
    }
}

// ScriptedJob has no hook for an encryption run, so Ran stays empty and the log holds just the
// frame: three header lines and five closing ones. The two rules stand next to each other because
// nothing was logged between them.
TEST_F(JobsThread, EncryptionJobWritesOnlyItsHeaderAndEndLines)
{
    const QString profile = MakeProfile(QStringLiteral("Safe"), [](TBackupSet& s) { s.BackupSetType = bsEncrypt; });
    RecordingOwner owner;
    Run(owner, profile, jkEncrypt);
    EXPECT_EQ(owner.Result, jrSuccess);
    EXPECT_TRUE(owner.Ran.isEmpty());
    const QStringList& log = owner.TextLog;
    // An assertion rather than an expectation, since the indexing below would run past the end of
    // a shorter list.
    ASSERT_EQ(log.size(), 8) << log.join('\n').toStdString();
    EXPECT_EQ(log[0], QStringLiteral("Running encryption job: Safe"));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("Started on: ")));
    EXPECT_EQ(log[2], QString(89, QLatin1Char('-')));
    EXPECT_EQ(log[3], QString(89, QLatin1Char('-')));
    EXPECT_TRUE(log[4].startsWith(QStringLiteral("Started on: ")));
    EXPECT_TRUE(log[5].startsWith(QStringLiteral("Completed on: ")));
    EXPECT_TRUE(log[6].startsWith(QStringLiteral("Time elapsed: ")));
    EXPECT_EQ(log[7], QStringLiteral("Job finished."));
    EXPECT_EQ(owner.Status, QStringLiteral("Job finished."));
    EXPECT_TRUE(owner.Detail.isEmpty());
    EXPECT_EQ(owner.Percent, 100); // though no step ever reached its total
    // The owner saw the lines and the end, in that order.
    EXPECT_EQ(owner.LogLines().last(), QStringLiteral("0|Job finished."));
    EXPECT_EQ(owner.Calls().filter(QStringLiteral("JobEvent 13")).size(), 1);
}

// UseVSS is set for all the cases, so each run logs one shadow copy warning. That is why even the
// clean case has a detail text about warnings while its result stays jrSuccess.
TEST_F(JobsThread, WarningsAndAbortTexts)
{
    const QString profile = MakeProfile(QStringLiteral("Daily"), [](TBackupSet& s) { s.UseVSS = true; });
    struct Case {
        const char* Name;
        std::function<void(ScriptedJob&)> Body;
        int Result;
        QString Status, Detail, LastLine;
    } cases[] = {
        {"clean", {}, jrSuccess, "Job finished.", "There are warnings. Review the log for more details.",
         "Job finished."},
        {"user abort", [](ScriptedJob& j) { j.AbortByUser(); }, jrAborted, "Job aborted by user.",
         "Review the log for more details.", "Job aborted by user."},
        {"abort", [](ScriptedJob& j) { j.Cancel(); }, jrAborted, "Job aborted.",
         "Review the log for more details.", "Job aborted."},
        {"exception", [](ScriptedJob&) { throw std::runtime_error("boom"); }, jrErrors, "Job finished with errors",
         "Review the log for more details.", "Job finished with errors."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RecordingOwner owner;
        Run(owner, profile, jkBackup, c.Body);
        EXPECT_EQ(owner.Result, c.Result);
        EXPECT_EQ(owner.Status, c.Status);
        EXPECT_EQ(owner.Detail, c.Detail);
        EXPECT_EQ(owner.TextLog.last(), c.LastLine);
        // Shadow copies were asked for and are not available: one warning, files read live.
        EXPECT_EQ(owner.LogLines().filter(QStringLiteral("Volume Shadow Copy")).size(), 1);
        // The throwing body is the only case that ends with jrErrors, so the result also tells
        // whether the E1058 line is due. The exception must end as a failed job and not leave the
        // thread.
        EXPECT_EQ(owner.TextLog.contains(QStringLiteral("Unexpected error [E1058]")), c.Result == jrErrors);
    }
}

// A job stopped while paused: the time it stood at the gate is not running time.
TEST_F(JobsThread, TimeSpentPausedIsLeftOutOfTheRunningTime)
{
    const QString profile = MakeProfile(QStringLiteral("Paused"));
    RecordingOwner owner;
    qint64 pausedMs = 0;
    int elapsed = -1;
    QElapsedTimer total;
    total.start();
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        j.StepsTotal = 100;
        j.StepsDone = 10;
        j.Pause();
        QElapsedTimer paused;
        paused.start();
        // JobRunning blocks the job thread while the job is paused, so the stop has to come from
        // another thread.
        std::thread stopper([&j] {
            QThread::msleep(3000);
            j.AbortByUser();
        });
        EXPECT_FALSE(j.JobRunning()); // held at the gate until the stop
        pausedMs = paused.elapsed();
        stopper.join();
        // Forces a refresh so that ElapsedSeconds is computed after the pause; the line below
        // reads that fresh value.
        j.UpdateProgress(true);
        elapsed = j.Progress.ElapsedSeconds;
    });
    const qint64 totalMs = total.elapsed();
    EXPECT_EQ(owner.Status, QStringLiteral("Job aborted by user."));
    // Makes sure the pause was long enough to show up. With 3200 ms in total and 3000 ms paused,
    // the limit below is 1200 ms, so an elapsed time of 1 s passes, while 3 s, the pause counted
    // in, fails.
    ASSERT_GE(pausedMs, 3000);
    // Whatever the job did besides standing paused took at most totalMs - pausedMs (a second
    // of slack for the wake-ups around the gate).
    EXPECT_LE(qint64(elapsed) * 1000, totalMs - pausedMs + 1000) << elapsed << " s of " << totalMs << " ms";
}

TEST_F(JobsThread, PercentageRules)
{
    // Shown goes into ShownPercent, the value the owner displayed last. Plain cases round down: 1
    // of 3 steps gives 33. The limits apply on top, so 150 of 100 steps gives 99 while storing,
    // and 30 of 100 becomes 60 for a backup that already showed 60.
    struct Case {
        uint8_t Phase, Kind;
        int Total, Done, Shown, Expected;
    } cases[] = {
        {jpGathering, jkBackup, 100, 0, 0, 1},   // never 0 % while gathering once steps exist
        {jpRestoring, jkRestore, 100, 0, 0, 1},
        {3, jkBackup, 100, 0, 0, 1},
        {jpStoring, jkBackup, 100, 0, 0, 0},
        {jpStoring, jkBackup, 100, 100, 0, 99},  // never 100 % before the end
        {jpStoring, jkBackup, 100, 150, 0, 99},
        {jpFinished, jkBackup, 100, 100, 0, 100},
        {jpStoring, jkBackup, 100, 30, 60, 60},  // not below what the owner showed
        {jpStoring, jkSync, 100, 30, 60, 30},    // a synchronisation may go back
        {jpStoring, jkBackup, 0, 0, 60, 0},      // no steps: 0
        {jpStoring, jkBackup, 3, 1, 0, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.Phase) << "/" << int(c.Kind) << " " << c.Done << "/" << c.Total);
        for (uint8_t mode : {uint8_t(progressnotifMinimal), uint8_t(progressnotifFull)}) {
            TZEVBHeadlessJobOwner owner;
            TBackupThread t;
            t.Owner = &owner;
            t.ProgressMode = mode;
            t.JobKind = c.Kind;
            t.Progress.Phase = c.Phase;
            t.Progress.ShownPercent = c.Shown;
            t.StepsTotal = c.Total;
            t.StepsDone = c.Done;
            // The forced update raises an event even when the percentage did not move, so the
            // owner's copy can be checked as well as the thread's own in both modes.
            t.UpdateProgress(true);
            EXPECT_EQ(t.Progress.Percent, c.Expected) << "mode " << int(mode);
            EXPECT_EQ(owner.LastProgress().Percent, c.Expected);
        }
    }
}

// The percentage is the step count divided by 1000 here, so it changes at 1000, 2000 and so on up
// to 99000. It starts at 0, so the first thousand steps raise nothing, leaving 99 events for
// 100000 calls.
TEST_F(JobsThread, MinimalProgressRaisesOnlyOnChange)
{
    TZEVBHeadlessJobOwner owner;
    TBackupThread t;
    t.Owner = &owner;
    t.ProgressMode = progressnotifMinimal;
    t.Progress.Phase = jpStoring;
    t.StepsTotal = 100000;
    for (int i = 0; i < 100000; ++i) {
        t.StepsDone = i;
        t.UpdateProgress(false);
    }
    EXPECT_EQ(owner.Calls().filter(QStringLiteral("JobEvent 2")).size(), 99); // 1..99
}

// Each pass makes two calls that could raise an event, 40000 in all. At one event per 100 ms,
// fewer than 200 holds for a loop of up to about 20 seconds, which leaves room for slow machines.
TEST_F(JobsThread, FullProgressIsCoalesced)
{
    TZEVBHeadlessJobOwner owner;
    TBackupThread t;
    t.Owner = &owner;
    t.ProgressMode = progressnotifFull;
    t.Progress.Phase = jpStoring;
    t.StepsTotal = 100;
    t.StepsDone = 50;
    t.ItemStepsTotal = 100;
    for (int i = 0; i < 20000; ++i) {
        t.UpdateProgress(false); // nothing changes: at most one event per 100 ms
        t.CountFile(1, true, 10);
    }
    const int events = owner.Calls().filter(QStringLiteral("JobEvent 2")).size();
    EXPECT_GE(events, 1);
    EXPECT_LT(events, 200);
    // A phase end sends what was held back.
    t.RaisePhaseEvent();
    EXPECT_EQ(owner.LastProgress().IncludedFiles, 20000);
}

TEST_F(JobsThread, SameBackupFileNameGetsNumberedJobFolders)
{
    const QString a = MakeProfile(QStringLiteral("First"), [](TBackupSet& s) { s.BackupFileName = "X"; });
    const QString b = MakeProfile(QStringLiteral("Second"), [](TBackupSet& s) { s.BackupFileName = "X"; });
    std::atomic<int> inside{0};
    // Each run holds its folder until both jobs are inside their runs.
    auto body = [&](ScriptedJob& j) {
        ++inside;
        // Without this meeting point the first job could finish and give up "Backup_X" before the
        // second one asks for it, and both would get the plain name. The JobRunning check lets a
        // stopped job leave the loop.
        while (inside.load() < 2 && j.JobRunning())
            QThread::msleep(5);
    };
    RecordingOwner ownerA, ownerB;
    TJobInfo jobA, jobB;
    Start(ownerA, jobA, a, jkBackup, body);
    Start(ownerB, jobB, b, jkBackup, body);
    ASSERT_TRUE(WaitForJob(jobA, 60000));
    ASSERT_TRUE(WaitForJob(jobB, 60000));
    // The folder path ends in a backslash, so its last section is empty and section -2 is the
    // folder's name. The names are sorted because either job may have been first to take the plain
    // one.
    QStringList folders{ownerA.FolderSeen.section('\\', -2, -2), ownerB.FolderSeen.section('\\', -2, -2)};
    folders.sort();
    EXPECT_EQ(folders, (QStringList{"Backup_X", "Backup_X[2]"}));
    EXPECT_TRUE(QDir(Posix(QStringLiteral("tmp"))).isEmpty());
}

// A regular file stands where a parent folder is needed, which blocks creation even for root, whom
// permission bits would not stop. The shared root is removed too. The job must then end before its
// kind run, with one line giving the reason.
TEST_F(JobsThread, JobFolderThatCannotBeMadeFailsTheJob)
{
    const QString profile = MakeProfile(QStringLiteral("Daily"), [&](TBackupSet& s) {
        s.UseCustomTemp = true;
        s.CustomTempDir = Win(QStringLiteral("blocked/tmp"));
    });
    // A file where the custom folder's parent should be: neither it nor the job folder can exist.
    QFile blocker(Posix(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile::remove(Posix(QStringLiteral("tmp")));
    ASSERT_TRUE(QDir(Posix(QStringLiteral("tmp"))).removeRecursively());
    RecordingOwner owner;
    Run(owner, profile, jkBackup);
    EXPECT_EQ(owner.Result, jrErrors);
    EXPECT_TRUE(owner.Ran.isEmpty());
    EXPECT_EQ(owner.TextLog.filter(QStringLiteral("Cannot create the job folder")).size(), 1);
}

TEST_F(JobsThread, HtmlLogIsEscapedAndDeclaresUtf8)
{
    const QString profile = MakeProfile(QStringLiteral("Web"), [](TBackupSet& s) { s.LogFormat = logfHTML; });
    RecordingOwner owner;
    Run(owner, profile, jkBackup, [](ScriptedJob& j) { j.LogLine(QStringLiteral("<script>a&b</script> é"), 1); });
    EXPECT_TRUE(owner.HTMLLog.contains(
        QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />")));
    // One log line takes three entries of the HTML log: the opening cell, the escaped text and the
    // closing tags. The style in the opening cell follows the line's kind, 1 being a warning.
    const int row = owner.HTMLLog.indexOf(QStringLiteral("<tr><td class=\"StyleWarning\">"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(owner.HTMLLog.value(row + 1), QStringLiteral("&lt;script&gt;a&amp;b&lt;/script&gt; é"));
    EXPECT_EQ(owner.HTMLLog.value(row + 2), QStringLiteral("</td></tr>"));
    // The plain text log keeps the line as it was written; escaping belongs to the HTML form
    // alone.
    EXPECT_TRUE(owner.TextLog.contains(QStringLiteral("<script>a&b</script> é")));
}

// The archive item is saved with the profile, but the selection and restore settings are changed
// only in "mine", which is never written back. The job can therefore have them only through the
// request's OwnerProfile.
TEST_F(JobsThread, RestoreGetsTheOwnersSelectionAndSettings)
{
    const QString profile = MakeProfile(QStringLiteral("Daily"), [](TBackupSet& s) {
        s.GetArchiveItems()->Add()->FileName = QStringLiteral("Daily_1.zip");
    });
    TBackupSet mine(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(mine.LoadProfileData());
    mine.RestoreReplaceMode = owmNewer;
    mine.RestoreExistingOnly = true;
    mine.CustomRestoreFolder = QStringLiteral("C:\\restore");
    mine.FindArchiveItem(QStringLiteral("Daily_1.zip"))->RestoreList = QStringList{"a\\b.txt"};
    mine.FindArchiveItem(QStringLiteral("Daily_1.zip"))->RestoreListSize = 42;
    RecordingOwner owner;
    QStringList seen;
    TJobInfo job;
    Start(
        owner, job, profile, jkRestore,
        [&](ScriptedJob& j) {
            seen << j.RestoreArchiveItem->RestoreList.join('|') << QString::number(j.RestoreArchiveItem->RestoreListSize)
                 << QString::number(j.Profile->RestoreReplaceMode) << QString::number(j.Profile->RestoreExistingOnly)
                 << j.Profile->CustomRestoreFolder;
        },
        QStringLiteral("Daily_1.zip"), &mine);
    ASSERT_TRUE(WaitForJob(job, 60000));
    EXPECT_EQ(seen, (QStringList{"a\\b.txt", "42", QString::number(owmNewer), "1", "C:\\restore"}));
    EXPECT_EQ(owner.TextLog.value(0), QStringLiteral("Running restore job: Daily"));
}

TEST_F(JobsThread, QuickRestoreSettingsTravelWithTheSelection)
{
    const QString profile = MakeProfile(QStringLiteral("Daily"), [](TBackupSet& s) {
        s.GetArchiveItems()->Add()->FileName = QStringLiteral("Daily_1.zip");
    });
    TBackupSet mine(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(mine.LoadProfileData());
    mine.RestoreReplaceMode = owmNewer;
    mine.CustomRestoreFolder = QStringLiteral("C:\\saved");
    TArchiveItem* item = mine.FindArchiveItem(QStringLiteral("Daily_1.zip"));
    item->RestoreList = QStringList{"a\\b.txt"};
    TArchiveItem::TRestoreSettings travelling;
    travelling.ReplaceMode = owmAlways;
    travelling.ExistingOnly = true;
    travelling.CustomRestoreFolder = QStringLiteral("C:\\quick");
    // Settings attached to the item take precedence over those of the profile that holds it: the
    // job must see owmAlways and the quick folder, not owmNewer and the saved one. They apply to
    // the job's own profile, so "mine" is checked for changes afterwards.
    item->RestoreSettings = travelling;
    RecordingOwner owner;
    QStringList seen;
    TJobInfo job;
    Start(
        owner, job, profile, jkRestore,
        [&](ScriptedJob& j) {
            seen << QString::number(j.Profile->RestoreReplaceMode) << QString::number(j.Profile->RestoreExistingOnly)
                 << j.Profile->CustomRestoreFolder;
        },
        QStringLiteral("Daily_1.zip"), &mine);
    ASSERT_TRUE(WaitForJob(job, 60000));
    EXPECT_EQ(seen, (QStringList{QString::number(owmAlways), "1", "C:\\quick"}));
    // The owner's profile keeps its saved settings.
    EXPECT_EQ(mine.RestoreReplaceMode, owmNewer);
    EXPECT_EQ(mine.CustomRestoreFolder, QStringLiteral("C:\\saved"));
}

TEST_F(JobsThread, PromptsReachTheOwnerAndCancelAborts)
{
    const QString profile = MakeProfile(QStringLiteral("Daily"));
    // The second case answers only the password prompt and still succeeds with empty folder and
    // volume, so it is the unanswered password that aborts the third. The accented letter is
    // expected as the single byte E4, not as its two UTF-8 bytes.
    struct Case {
        QStringList Script;
        QString Folder, Volume;
        QByteArray Password;
        int Result;
    } cases[] = {
        {{"locate 1 /mnt/usb", "volume 1 /mnt/usb/Daily.z02", "password 1 pässword"}, "/mnt/usb",
         "/mnt/usb/Daily.z02", QByteArray("p\xe4ssword"), jrSuccess},
        {{"password 5"}, "", "", "", jrSuccess}, // skipped: empty, the job goes on
        {{}, "", "", "", jrAborted},             // cancelled: the job is aborted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script.join(';').toStdString());
        RecordingOwner owner;
        ASSERT_TRUE(owner.LoadScript(c.Script));
        QString folder, volume;
        QByteArray password;
        Run(owner, profile, jkRestore, [&](ScriptedJob& j) {
            folder = j.RaiseLocateArchive(QStringLiteral("Daily.zip"));
            volume = j.RaiseSelectVolume(QStringLiteral("Daily.z02"));
            j.RaiseArchivePassword();
            password = j.ArchivePasswordAnswer;
        });
        EXPECT_EQ(folder, c.Folder);
        EXPECT_EQ(volume, c.Volume);
        EXPECT_EQ(password, c.Password);
        EXPECT_EQ(owner.Result, c.Result);
    }
}

// Texts name a folder the run reaches through a descriptor as the system names it; a user's own
// path that holds those words as folder names stays as it is, in either form.
TEST_F(JobsThread, ShownPathMapsOnlyPathsThroughDescriptors)
{
    TBackupThread t;
    ASSERT_TRUE(QDir().mkpath(Posix("held")));
    // The descriptor resolves to the folder's real path. If the temporary folder is reached
    // through a symbolic link, the uncanonical name would not match the expected text.
    const QString real = QFileInfo(Posix("held")).canonicalFilePath();
    // Kept open until all cases are done, because the /proc/self/fd entry exists only as long as
    // the descriptor does.
    const int fd = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QString through = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const QString users = QStringLiteral("/home/u") + through + QStringLiteral("/a.txt");
    // A path is mapped only where it begins with /proc. For descriptor 7, "/proc/self/fd/7/a.txt"
    // is replaced, also twice within one text, while "/home/u/proc/self/fd/7/a.txt" is left alone.
    // The last case drops the leading slash, so a colon before "proc" must not count as the start
    // of a path.
    const struct {
        QString Text, Shown;
    } cases[] = {
        {"Cannot open file: " + through + "/a.txt", "Cannot open file: " + real + "/a.txt"},
        {"Cannot open file: " + zevb::platform::WindowsPath(through + "/a.txt"),
         "Cannot open file: " + zevb::platform::WindowsPath(real + "/a.txt")},
        {"\"" + through + "\" (" + through + "/b)", "\"" + real + "\" (" + real + "/b)"},
        {"Cannot open file: " + users, "Cannot open file: " + users},
        {"Cannot open file: " + zevb::platform::WindowsPath(users), "Cannot open file: " + zevb::platform::WindowsPath(users)},
        {"/home/u:" + through.mid(1), "/home/u:" + through.mid(1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.ShownPath(c.Text), c.Shown) << c.Text.toStdString();
    ::close(fd);
}

} // namespace

} // namespace jobs_thread_test
