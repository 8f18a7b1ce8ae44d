// The profile list and job list without a window: loading profiles, deleting them, admitting
// waiting jobs through the split starter, pause, resume, abort and the exit mode.
#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "mainhooks.h"
#include "programharness.h"

#include "../../engine/jobs_testutil.h"

#include "engine/media/zevcdrw.h"
#include "foundation/zevapplog.h"
#include "foundation/zevcommon.h"
#include "profile/zevbprofilegroups.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

namespace backupsetsmanager_test {

using namespace jobtest;
using namespace zvbdefs;

namespace {

// A job list whose ended jobs leave it and let the waiting ones start, as the job end does.
class ListOwner : public RecordingOwner {
public:
    explicit ListOwner(TBackupSetsManager& list) : List(list) {}
    void JobStarted(TJobInfo& job) override
    {
        RecordingOwner::JobStarted(job);
        Started << job.Title;
    }
    // Runs the recording base first, then takes the job out of the list before the waiting jobs
    // are looked at, so an ended job no longer counts as running when the next one is admitted.
    // This call is what moves a queue along in the tests; nothing there calls ResumeQueuedJobs a
    // second time.
    void JobFinished(TJobInfo& job, int result) override
    {
        RecordingOwner::JobFinished(job, result);
        Ended << job.Title;
        List.RemoveJob(&job);
        List.UpdateJobsStatus();
        // After the last job has left there is nothing to admit, so the walk over the waiting jobs
        // is skipped.
        if (!List.Jobs().isEmpty())
            List.ResumeQueuedJobs();
    }
    // A reference, so the list has to outlive the owner. It does: the list is a fixture member,
    // while the owners are locals of the test bodies.
    TBackupSetsManager& List;
    QStringList Started, Ended;
};

// Gives a test a profile list wired to a log, to settings whose profile folder lies in the
// fixture's own tree, and to a message box that answers without a user. Box texts land in Shown
// and log lines are read through ErrorLines, so a test can check what a user would have been told.
class SetsManagerTest : public JobFixture {
protected:
    // Declared before List, which holds a pointer to it, so it is destroyed after the list.
    TZEVApplog Log{nullptr};
    TBackupSetsManager List;
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList Shown;

    void SetUp() override
    {
        JobFixture::SetUp();
        ResetMainHooks();
        List.AppLog = &Log;
        List.WorkSettings = &WorkSettings;
        ASSERT_TRUE(QDir().mkpath(Posix(QStringLiteral("profiles"))));
        WorkSettings.optProfilesPath = Win(QStringLiteral("profiles")) + QLatin1Char('\\');
        // The sink writes to a member through the captured this, which is why TearDown installs a
        // fresh handler before the fixture is destroyed.
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
    }
    void TearDown() override
    {
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        // The flag belongs to the program-wide writer, not to the fixture. A test that stops early
        // while a job holds the writer would otherwise leave it taken for the tests that follow.
        ProgramWriter().WriterFree = true;
        // Hooks set by the tests capture locals of the test body by reference. Those are gone by
        // now, so the hooks are dropped before the base class tears down the rest.
        ResetMainHooks();
        JobFixture::TearDown();
    }

    QStringList ErrorLines() const
    {
        // Field 2 counted from zero, up to the end of the line, is the message, so a " - " inside
        // the message itself is kept.
        QStringList errors;
        // "ERROR       - <date> - <text>"
        for (const QString& line : Log.Lines())
            if (line.startsWith(QLatin1String("ERROR")))
                errors << line.section(QStringLiteral(" - "), 2).trimmed();
        return errors;
    }

    QStringList ListedNames() const
    {
        QStringList names;
        // The stored file names are turned into native paths first, because QFileInfo would not
        // split a backslash path here. A profile file a_backup.xml is then listed as "a_backup".
        for (TBackupSet* p : List.Profiles())
            names << QFileInfo(zevb::platform::NativePath(p->FileName)).completeBaseName();
        return names;
    }

    // A listed profile for a job, and its queued job (state 3) prepared by the split starter.
    struct TQueued {
        std::unique_ptr<TBackupSet> Profile;
        // Holds a raw pointer to Profile. Members are destroyed in reverse order, so the job goes
        // before the profile it points to.
        TJobInfo Job;
        // Atomic, like Steps, because the test changes it while the job body is polling it. Until
        // it is set the body keeps looping, so a test has to release the job or abort it.
        std::atomic<bool> Release{false};
        std::atomic<int> Steps{0};
    };
    // Writes a profile, loads it back from its file and prepares a job for it without starting it.
    // The edit callback runs after the name is set, so it has the last word on the settings. The
    // prepared job keeps references to q, so q must stay alive until the job has ended.
    void Queue(TQueued& q, ListOwner& owner, const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        const QString file = MakeProfile(QStringLiteral("profiles/") + name, [&](TBackupSet& s) {
            s.BackupFileName = name; // the job folder is named after it
            if (edit)
                edit(s);
        });
        q.Profile = std::make_unique<TBackupSet>(file, TBackupSet::cmLoad);
        q.Job.Title = name;
        q.Job.Profile = q.Profile.get();
        TZEVBJobRequest request;
        request.ProfileFile = file;
        request.JobKind = jkBackup;
        request.TempRoot = TempRoot();
        PrepareBackupJob(request, q.Job, owner, [&q] {
            auto* t = new ScriptedJob;
            t->Body = [&q](ScriptedJob& job) {
                // JobRunning is asked on each round, so an abort ends the loop even when Release
                // was never set. It is also the check at which a paused job comes to a stop.
                while (!q.Release && job.JobRunning()) {
                    // Counts rounds of about 2 ms, which lets a test tell a job that is working
                    // from one that stands still.
                    ++q.Steps;
                    QThread::msleep(2);
                }
            };
            return t;
        });
        // The states used in these tests are 1 running, 2 paused, 3 waiting and 4 ended. The state
        // is set before AddJob, so the job enters the list as a waiting one.
        q.Job.State = 3;
        List.AddJob(&q.Job);
    }
    // Gives false when the condition has not come true within ms, so a stuck job fails the
    // surrounding ASSERT_TRUE instead of hanging the test.
    static bool Until(const std::function<bool()>& condition, int ms = 20000)
    {
        return TZEVBProgramHarness::WaitFor(condition, ms);
    }
};

// ---- loading ----------------------------------------------------------------------------------

TEST_F(SetsManagerTest, LoadProfilesKeepsSupportedUniqueReadableFilesInNameOrder)
{
    struct TCase {
        const char* Name;
        TZEVBackupSetType Type;
        const char* ID;
    };
    // b_sync is written before a_backup on purpose for the check: the expected order a, b, f can
    // then not come from the order of creation.
    const TCase cases[] = {
        {"b_sync", bsSync, "ID-B"},
        {"a_backup", bsBackup, "ID-A"},
        {"c_encrypt", bsEncrypt, "ID-C"},
        {"d_undefined", bsNotDefined, "ID-D"},
        {"e_duplicate", bsBackup, "id-a"}, // the same identifier without case
        {"f_cleanup", bsCleanup, "ID-F"},
    };
    for (const TCase& c : cases)
        MakeProfile(QStringLiteral("profiles/") + QLatin1String(c.Name), [&](TBackupSet& s) {
            s.BackupSetType = c.Type;
            s.ProfileID = c.ID;
        });
    // A profile cut short, a folder named like a profile, and a file of another extension.
    const QByteArray damaged = "<?xml version = \"1.0\"?>\r\n<BackupSet><ProfileID>ID-G</Prof";
    Write(QStringLiteral("profiles/g_damaged.xml"), damaged);
    ASSERT_TRUE(QDir().mkpath(Posix(QStringLiteral("profiles/x.xml"))));
    Write(QStringLiteral("profiles/h_other.txt"), "text");

    List.ReloadProfiles();

    // Of the six cases, c and d drop out by type and e by its identifier, since a_backup comes
    // first in name order and keeps "ID-A". The damaged file, the folder and the .txt file add
    // nothing, which leaves three.
    EXPECT_EQ(ListedNames(), QStringList({"a_backup", "b_sync", "f_cleanup"}));
    EXPECT_EQ(List.ProfileCount(), 3);
    const QStringList errors = ErrorLines();
    EXPECT_TRUE(errors.contains("Profile format not supported: c_encrypt [E4023]")) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.contains("Profile format not supported: d_undefined [E4023]"));
    EXPECT_TRUE(errors.contains("Duplicate ID: a_backup and e_duplicate [E4024]"));
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const QString& e) { return e.contains("g_damaged"); }))
        << Log.Lines().join('\n').toStdString();
    // The damaged file is left as it was.
    QFile file(Posix(QStringLiteral("profiles/g_damaged.xml")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);

    // Finders: identifiers without case, paths exactly.
    TBackupSet* a = List.FindProfileById("id-A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(List.FindProfileByPath(a->FileName), a);
    EXPECT_EQ(List.FindProfileByPath(a->FileName.toUpper()), nullptr);
    // An empty key finds nothing, even though the list has profiles in it.
    EXPECT_EQ(List.FindProfileById(QByteArray()), nullptr);
    EXPECT_EQ(List.FindProfileByPath(QString()), nullptr);
}

TEST_F(SetsManagerTest, LoadProfilesGivesAMissingIdentifierAndSavesIt)
{
    const QString file = MakeProfile(QStringLiteral("profiles/noid"), [](TBackupSet& s) { s.ProfileID.clear(); });
    List.ReloadProfiles();
    ASSERT_EQ(List.ProfileCount(), 1);
    const QByteArray id = List.Profiles().first()->ProfileID;
    EXPECT_FALSE(id.isEmpty());
    // A second object read from the file shows that the new identifier reached the disk and is not
    // just held in memory by the list.
    TBackupSet again(file, TBackupSet::cmLoad);
    EXPECT_EQ(again.ProfileID, id);
}

// ---- deleting ---------------------------------------------------------------------------------

TEST_F(SetsManagerTest, DeleteProfileRemovesItsFilesBeforeTellingTheService)
{
    MakeProfile(QStringLiteral("profiles/gone"), [](TBackupSet& s) { s.ProfileID = "ID-GONE"; });
    Write(QStringLiteral("profiles/gone.mcd"), "catalog");
    List.ReloadProfiles();
    TBackupSet* profile = List.FindProfileById("ID-GONE");
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->Lock());
    ASSERT_TRUE(profile->Unlock()); // the lock file now exists
    const QStringList files = {"profiles/gone.xml", "profiles/gone.prd", "profiles/gone.mcd", "profiles/gone.lck"};
    // Without this check the none_of below would also hold for files that never existed. The .mcd
    // file was written above, and the .lck file comes from the Lock and Unlock pair.
    for (const QString& f : files)
        ASSERT_TRUE(QFileInfo::exists(Posix(f))) << f.toStdString();
    bool filesGoneWhenTold = false;
    // The check runs inside the hook, at the moment the service is told. Looking after
    // DeleteProfile returns would show that the files are gone, but not that they went first.
    MainHooks().SendProfileDeleted = [&](TBackupSet*) {
        filesGoneWhenTold = std::none_of(files.begin(), files.end(),
                                         [&](const QString& f) { return QFileInfo::exists(Posix(f)); });
    };
    EXPECT_TRUE(List.DeleteProfile(profile));
    EXPECT_TRUE(filesGoneWhenTold);
    EXPECT_EQ(List.ProfileCount(), 0);
    EXPECT_TRUE(Shown.isEmpty());
}

TEST_F(SetsManagerTest, DeleteProfileLockedByAnotherProcessChangesNothing)
{
    const QString file = MakeProfile(QStringLiteral("profiles/held"), [](TBackupSet& s) { s.ProfileID = "ID-HELD"; });
    List.ReloadProfiles();
    TBackupSet* profile = List.FindProfileById("ID-HELD");
    ASSERT_NE(profile, nullptr);

    // Two one-way channels: the child reports its lock through ready, and the parent tells it
    // through go that it may end.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // Empties the stdio buffers before the fork, so the child does not inherit pending output that
    // could then be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child makes its own object for the same file and locks that, then blocks in read.
        // The lock is thus held for the whole of the parent's DeleteProfile call.
        TBackupSet holder(file);
        const char ok = holder.Lock() ? 'L' : 'F';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(go[0], &c, 1);
        // Leaves at once, without running the exit handlers or the test framework's code in the
        // copied process.
        _exit(0);
    }
    // Starts at 0, so a read that brings nothing is not taken for the 'L' of a successful lock.
    char c = 0;
    (void)!read(ready[0], &c, 1);
    ASSERT_EQ(c, 'L');
    bool told = false;
    MainHooks().SendProfileDeleted = [&](TBackupSet*) { told = true; };

    EXPECT_FALSE(List.DeleteProfile(profile));

    (void)!write(go[1], "x", 1);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(told);
    EXPECT_EQ(Shown, QStringList({"Cannot delete backup set.\r\nThe profile is in use."}));
    EXPECT_TRUE(QFileInfo::exists(Posix(QStringLiteral("profiles/held.xml"))));
    EXPECT_TRUE(QFileInfo::exists(Posix(QStringLiteral("profiles/held.prd"))));
    EXPECT_EQ(List.ProfileCount(), 1);
}

TEST_F(SetsManagerTest, DeleteProfileThatCannotBeRemovedShowsTheSystemMessage)
{
    MakeProfile(QStringLiteral("profiles/stuck"), [](TBackupSet& s) { s.ProfileID = "ID-STUCK"; });
    List.ReloadProfiles();
    // The immutable flag goes on the folder, because removing a file changes its folder's entries.
    // Unlike permission bits it also stops root. Setting it needs privileges and a file system
    // that supports it, hence the skip.
    const QString folder = Posix(QStringLiteral("profiles"));
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    bool told = false;
    MainHooks().SendProfileDeleted = [&](TBackupSet*) { told = true; };
    const bool deleted = List.DeleteProfile(List.FindProfileById("ID-STUCK"));
    // Cleared before the first check, since an ASSERT that returned early would leave a folder
    // that the clean-up cannot remove.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(told);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown.first().startsWith("Cannot delete backup set.\r\n")) << Shown.first().toStdString();
    // The system's wording is not fixed, so the test only asks that some text follows the first
    // line.
    EXPECT_GT(Shown.first().size(), QString("Cannot delete backup set.\r\n").size());
    EXPECT_EQ(List.ProfileCount(), 1);
}

TEST_F(SetsManagerTest, EditProfileRunsTheEditorAndReportsASavedProfile)
{
    MakeProfile(QStringLiteral("profiles/edit"), [](TBackupSet& s) { s.ProfileID = "ID-EDIT"; });
    List.ReloadProfiles();
    TBackupSet* profile = List.FindProfileById("ID-EDIT");
    ASSERT_NE(profile, nullptr);
    // Without an editor nothing happens.
    List.EditProfile(profile, 0);

    QStringList calls;
    MainHooks().SendProfileChanged = [&](TBackupSet* p) { calls << "changed " + p->ProfileID; };
    MainHooks().RepaintProfileNodes = [&](TBackupSet*) { calls << "repaint"; };
    struct TCase {
        int Result;
        bool Saved;
        QStringList Calls;
        bool DataLoaded;
    };
    // OK with a saved profile repaints first and then reports the change. OK without saving calls
    // neither hook, and Cancel also leaves the profile with its data unloaded.
    const TCase cases[] = {
        {mrOk, true, {"editor 1", "repaint", "changed ID-EDIT"}, true},
        {mrOk, false, {"editor 0"}, true},
        {mrCancel, false, {"editor 1"}, false},
    };
    int page = 1;
    for (const TCase& c : cases) {
        calls.clear();
        DialogRunners().ProfileProperties = [&](TBackupSet* p, int pg, bool& saved, bool& schedules) {
            EXPECT_EQ(p, profile);
            calls << "editor " + QString::number(pg);
            saved = c.Saved;
            schedules = false;
            return c.Result;
        };
        List.EditProfile(profile, page);
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(profile->DataLoaded, c.DataLoaded);
        // Switches the page between 1 and 0, so the three rounds expect "editor 1", "editor 0" and
        // "editor 1". This shows that the page is handed on to the editor.
        page = 1 - page;
    }
    // The runner captures locals of this test by reference, so the defaults are put back before
    // those go out of scope.
    DialogRunners() = TZEVBDialogRunners();
}

TEST_F(SetsManagerTest, DeleteGroupRemovesItAndSaves)
{
    TZEVBProfileGroups groups;
    groups.FileName = Win(QStringLiteral("pgroups.xml"));
    auto* group = static_cast<TZEVBProfileGroup*>(groups.Add());
    group->GroupID = "G1";
    List.ProfileGroups = &groups;
    EXPECT_FALSE(List.DeleteGroup(nullptr));
    EXPECT_TRUE(List.DeleteGroup(group));
    EXPECT_EQ(groups.Count(), 0);
    EXPECT_TRUE(QFileInfo::exists(Posix(QStringLiteral("pgroups.xml"))));
}

// ---- jobs -------------------------------------------------------------------------------------

TEST_F(SetsManagerTest, RunningLimitStartsWaitingJobsInOrder)
{
    WorkSettings.MaxRunningJobs = 1;
    ListOwner owner(List);
    QSignalSpy status(&List, &TBackupSetsManager::StatusTextChanged);
    TQueued q[3];
    for (int i = 0; i < 3; ++i)
        Queue(q[i], owner, QStringLiteral("job%1").arg(i + 1));

    List.ResumeQueuedJobs();
    EXPECT_EQ(q[0].Job.State, 1);
    EXPECT_EQ(q[1].Job.State, 3);
    EXPECT_EQ(q[2].Job.State, 3);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last().at(1).toString(), "Jobs: 1 Running, 2 Waiting");
    EXPECT_EQ(List.RunningJobCount(), 1);
    EXPECT_EQ(List.WaitingJobCount(), 2);
    EXPECT_NE(q[0].Job.StartTime, 0);

    // Just one job may run, so releasing job1 ends it, and its JobFinished admits job2, and so on.
    // Releasing them in list order therefore makes Started come out as job1, job2, job3.
    for (int i = 0; i < 3; ++i) {
        q[i].Release = true;
        ASSERT_TRUE(Until([&] { return q[i].Job.State == 4; }));
    }
    ASSERT_TRUE(Until([&] { return owner.Ended.size() == 3; }));
    EXPECT_EQ(owner.Started, QStringList({"job1", "job2", "job3"}));
    EXPECT_EQ(status.last().at(1).toString(), "Jobs: 0 Running, 0 Waiting");
}

TEST_F(SetsManagerTest, SecondWriterJobWaitsForTheFirstWithoutLimit)
{
    // Zero means no limit on running jobs, so the writer is the one thing that can hold a job back
    // here.
    WorkSettings.MaxRunningJobs = 0;
    ListOwner owner(List);
    const auto toDisc = [](TBackupSet& s) { s.TargetLocationType = locCDRW; };
    const auto toImage = [](TBackupSet& s) { s.TargetLocationType = locISOImage; };
    TQueued q[3];
    Queue(q[0], owner, QStringLiteral("disc1"), toDisc);
    Queue(q[1], owner, QStringLiteral("image2"), toImage);
    Queue(q[2], owner, QStringLiteral("plain3"));

    List.ResumeQueuedJobs();
    EXPECT_EQ(q[0].Job.State, 1);
    EXPECT_TRUE(q[0].Job.HoldsWriter);
    EXPECT_EQ(q[1].Job.State, 3); // the writer is taken
    EXPECT_EQ(q[2].Job.State, 1); // the walk goes on past it
    EXPECT_FALSE(ProgramWriter().WriterFree);

    // The end of plain3 makes the list look at its waiting jobs again, yet image2 stays in state 3
    // because disc1 still holds the writer.
    q[2].Release = true;
    ASSERT_TRUE(Until([&] { return q[2].Job.State == 4; }));
    EXPECT_EQ(q[1].Job.State, 3);

    q[0].Release = true;
    ASSERT_TRUE(Until([&] { return q[1].Job.State == 1; }));
    EXPECT_TRUE(q[1].Job.HoldsWriter);
    EXPECT_FALSE(ProgramWriter().WriterFree);
    q[1].Release = true;
    ASSERT_TRUE(Until([&] { return owner.Ended.size() == 3; }));
    EXPECT_TRUE(ProgramWriter().WriterFree);
}

TEST_F(SetsManagerTest, WriterRuleCoversBackupAndCleanupFirstOnly)
{
    struct TCase {
        TZEVBackupSetType Type;
        bool BackupFirst;
        TZEVBLocation Target;
        bool Needs;
    };
    // A cleanup needs the writer only when it makes a backup first, and a sync to the same disc
    // target does not need it. A plain backup needs it for a disc or an image, but not for a local
    // folder.
    const TCase cases[] = {
        {bsBackup, false, locCDRW, true},      {bsBackup, false, locISOImage, true},
        {bsBackup, false, locLocalLan, false}, {bsCleanup, true, locCDRW, true},
        {bsCleanup, false, locCDRW, false},    {bsSync, false, locCDRW, false},
    };
    for (const TCase& c : cases) {
        TBackupSet s;
        s.BackupSetType = c.Type;
        s.BackupFirst = c.BackupFirst;
        s.TargetLocationType = c.Target;
        EXPECT_EQ(ProfileNeedsWriter(s), c.Needs) << int(c.Type) << ' ' << int(c.Target);
    }
}

TEST_F(SetsManagerTest, PausedJobMakesNoProgressAndStaysPaused)
{
    ListOwner owner(List);
    TQueued q[2];
    Queue(q[0], owner, QStringLiteral("paused"));
    Queue(q[1], owner, QStringLiteral("other"));
    List.ResumeQueuedJobs();
    ASSERT_TRUE(Until([&] { return q[0].Steps > 5; }));

    QSignalSpy shown(&List, &TBackupSetsManager::JobStateShown);
    List.PauseJob(&q[0].Job);
    EXPECT_EQ(q[0].Job.State, 2);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.last().at(1).toString(), "Paused");
    EXPECT_EQ(shown.last().at(2).toString(), "Resume");
    // The job stops at its next check, however long it takes to get there; then it stays.
    ASSERT_TRUE(TZEVBProgramHarness::WaitSettled([&] { return qint64(q[0].Steps); }));
    const int frozen = q[0].Steps;
    // A running job would manage up to about 100 rounds of 2 ms in this time, so an unchanged
    // count means that it really stands still.
    QThread::msleep(200);
    EXPECT_EQ(q[0].Steps, frozen);

    // Another job ends: the paused one is not started again.
    q[1].Release = true;
    ASSERT_TRUE(Until([&] { return q[1].Job.State == 4; }));
    EXPECT_EQ(q[0].Job.State, 2);
    QThread::msleep(100);
    EXPECT_EQ(q[0].Steps, frozen);

    // No to the abort question keeps it paused.
    Boxes->QueueAnswer(mrNo);
    List.AbortJob(&q[0].Job, false);
    EXPECT_EQ(Shown.last(), "Abort job paused?");
    QThread::msleep(100);
    EXPECT_EQ(q[0].Steps, frozen);
    EXPECT_EQ(q[0].Job.State, 2);

    // Resumed, it goes on; Yes aborts it.
    List.ResumeJob(&q[0].Job);
    EXPECT_EQ(q[0].Job.State, 1);
    EXPECT_EQ(shown.last().at(2).toString(), "Pause");
    ASSERT_TRUE(Until([&] { return q[0].Steps > frozen + 5; }));
    // The answer has to be queued before AbortJob is called, because the box takes it while that
    // call is asking.
    Boxes->QueueAnswer(mrYes);
    List.AbortJob(&q[0].Job, false);
    ASSERT_TRUE(Until([&] { return q[0].Job.State == 4; }));
    EXPECT_EQ(owner.Result, jrAborted);
}

TEST_F(SetsManagerTest, AbortOfAPausedJobAnsweredYesEndsIt)
{
    ListOwner owner(List);
    TQueued q;
    Queue(q, owner, QStringLiteral("stop"));
    List.ResumeQueuedJobs();
    ASSERT_TRUE(Until([&] { return q.Steps > 2; }));
    List.PauseJob(&q.Job);
    // Release is never set here, so the abort alone can end the body, and it has to reach a job
    // that is standing still.
    List.AbortJob(&q.Job, true); // silent: no question
    ASSERT_TRUE(Until([&] { return q.Job.State == 4; }));
    EXPECT_TRUE(Shown.isEmpty());
    EXPECT_EQ(owner.Result, jrAborted);
}

TEST_F(SetsManagerTest, ServiceJobsAreAbortedThroughTheServiceAndNeverBlockClosing)
{
    TJobInfo mirrored;
    mirrored.Initiator = jiZEVSchedule;
    mirrored.JobID = "SRV-7";
    mirrored.State = 1;
    TJobInfo local;
    local.State = 3;
    List.AddJob(&mirrored);
    QByteArray aborted;
    MainHooks().SendAbortJob = [&](const QByteArray& id) { aborted = id; };
    // False would bring up the question for a local job. For this one the identifier goes straight
    // to the service hook and no box appears.
    List.AbortJob(&mirrored, false);
    EXPECT_EQ(aborted, "SRV-7");
    EXPECT_TRUE(Shown.isEmpty());
    EXPECT_EQ(List.LocalJobCount(), 0);
    List.AddJob(&local);
    EXPECT_EQ(List.LocalJobCount(), 1);
    // The mirrored job in state 1 is still counted as running, though LocalJobCount leaves it out.
    // The local job in state 3 is the waiting one.
    EXPECT_EQ(List.RunningJobCount(), 1);
    EXPECT_EQ(List.WaitingJobCount(), 1);
}

TEST_F(SetsManagerTest, ShowJobOfAFinishedJobWithoutLogWarns)
{
    TJobInfo job;
    job.State = 4;
    job.LogFileName = Win(QStringLiteral("logs/none.txt"));
    List.ShowJob(&job);
    EXPECT_EQ(Shown, QStringList({"Cannot find the log-file."}));
    Write(QStringLiteral("logs/there.txt"), "log");
    job.LogFileName = Win(QStringLiteral("logs/there.txt"));
    job.LogFormat = logfText;
    QString viewed;
    MainHooks().ViewFile = [&](const QString& path) { viewed = path; };
    List.ShowJob(&job);
    EXPECT_EQ(viewed, job.LogFileName);
}

// ---- sounds and exit mode ----------------------------------------------------------------------

TEST_F(SetsManagerTest, SoundsPlayOnlyExistingFilesThroughAPlayer)
{
    QStringList started;
    // Takes the place of the real process start, so no sound is played. It records the player's
    // name and its arguments and reports success.
    List.StartDetached = [&](const QString& program, const QStringList& args) {
        started << QFileInfo(program).fileName() + QLatin1Char(' ') + args.join(' ');
        return true;
    };
    EXPECT_FALSE(List.PlaySoundFile(Win(QStringLiteral("missing.wav"))));
    Write(QStringLiteral("ding.wav"), "RIFF");
    // The expected result depends on the machine: without either player, an existing file also
    // gives false.
    const bool player = !QStandardPaths::findExecutable("paplay").isEmpty() ||
                        !QStandardPaths::findExecutable("aplay").isEmpty();
    EXPECT_EQ(List.PlaySoundFile(Win(QStringLiteral("ding.wav"))), player);
    if (player) {
        ASSERT_EQ(started.size(), 1);
        EXPECT_TRUE(started.first().endsWith(Posix(QStringLiteral("ding.wav"))));
    }
}

TEST_F(SetsManagerTest, ExitModesReachTheStandIn)
{
    struct TCase {
        TZEVExitMode Mode;
        int Answer;
        const char* Caption;
        const char* Message;
        bool Performed;
        TZEVExitMode After;
    };
    // Answer 1 lets the action go ahead and 2 stops it. Hibernate and standby end with exitNone,
    // as the standby row shows even when stopped, while shut down and log off keep their mode
    // either way.
    const TCase cases[] = {
        {exitShutDown, 1, "Shut Down the Computer", "The system will shut down.", true, exitShutDown},
        {exitHibernate, 1, "Hibernate the Computer", "The system will hibernate.", true, exitNone},
        {exitStandby, 2, "Stand by", "Stand by.", false, exitNone},
        {exitLogoff, 1, "Log off", "Log off.", true, exitLogoff},
        {exitLogoff, 2, "Log off", "Log off.", false, exitLogoff},
    };
    for (const TCase& c : cases) {
        QStringList countdowns;
        QList<TZEVExitMode> performed;
        List.Countdown = [&](const QString& caption, const QString& message, int seconds) {
            countdowns << caption + '|' + message + '|' + QString::number(seconds);
            return c.Answer;
        };
        List.PerformExit = [&](TZEVExitMode mode) {
            performed << mode;
            return true;
        };
        QSignalSpy hidden(&List, &TBackupSetsManager::HideMessageBarPanel);
        List.ExitMode = c.Mode;
        List.RunExitMode();
        EXPECT_EQ(countdowns, QStringList({QString("%1|%2|10").arg(c.Caption, c.Message)}));
        EXPECT_EQ(performed.size(), c.Performed ? 1 : 0) << c.Caption;
        if (c.Performed) {
            EXPECT_EQ(performed.first(), c.Mode);
        }
        EXPECT_EQ(List.ExitMode, c.After);
        EXPECT_EQ(hidden.size(), (c.Mode == exitHibernate || c.Mode == exitStandby) ? 1 : 0);
    }
    // Exit closes the main window; no mode does nothing.
    QSignalSpy close(&List, &TBackupSetsManager::CloseMainWindowRequested);
    int asked = 0;
    // Counts the question and then answers 1. The final count of 1 shows that leaving the program
    // asks once and that exitNone does not ask.
    List.Countdown = [&](const QString&, const QString&, int) { return ++asked, 1; };
    List.ExitMode = exitApplication;
    List.RunExitMode();
    EXPECT_EQ(close.size(), 1);
    List.ExitMode = exitNone;
    List.RunExitMode();
    EXPECT_EQ(asked, 1);
}

} // namespace

} // namespace backupsetsmanager_test
