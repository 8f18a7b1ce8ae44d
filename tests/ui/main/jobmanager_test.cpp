// The job manager with jobs whose runs wait until the test lets them go: the command-line
// grammar, refusals, the running-job limit, the CD/DVD writer's token, mirrors of the service's
// jobs, the row's progress throttle and the texts; and its dialogs driven through their widgets.
#include "backupsetsmanager.h"
#include "frmcompressorenterpassword.h"
#include "frmenterpassword.h"
#include "frmjobstart.h"
#include "mainhooks.h"
#include "zevbjobmanager.h"
#include "zevdialogqueue.h"

#include "../../engine/jobs_testutil.h"
#include "programharness.h"

#include "engine/media/zevcdrw.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "profile/archiveitem.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <atomic>

namespace jobmanager_test {

using namespace jobtest;
using namespace zvbdefs;

namespace {

// Each test starts jobs through Manager. Its thread factory hands out scripted jobs that record
// what they run and then wait until their profile's name is released, so a test can look at a job
// while it is held and choose the order in which jobs end. Job bodies and the test share KindRun
// and Released under Lock, and the two atomics without it. TearDown lets everything go and waits
// for the list to empty, because the bodies hold a pointer to the fixture.
class JobManagerTest : public JobFixture {
protected:
    TZEVApplog Log{nullptr};
    TBackupSetsManager List;
    std::unique_ptr<TZEVBJobManager> Manager;
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();

    // Jobs run until their profile's name is released (or all are).
    QMutex Lock;
    // Guarded by Lock: the test adds names while waiting job bodies look theirs up.
    QSet<QString> Released;
    std::atomic<bool> ReleaseAll{false};
    // Counts bodies that have begun. It goes up after KindRun is written, so a test that sees the
    // count can rely on the entry being there.
    std::atomic<int> Began{0};
    QMap<QString, QString> KindRun; // profile name -> the run that ran

    void SetUp() override
    {
        JobFixture::SetUp();
        ResetMainHooks();
        SetMessageBoxHandler(Boxes);
        List.AppLog = &Log;
        List.WorkSettings = &WorkSettings;
        // The folder is created through its POSIX path, while the settings get the Windows form of
        // the same folder.
        ASSERT_TRUE(QDir().mkpath(Posix(QStringLiteral("profiles"))));
        WorkSettings.optProfilesPath = Win(QStringLiteral("profiles"));
        WorkSettings.TempFolder = TempRoot();
        // Built last, when the list and the settings it works with are filled in. It keeps using
        // the address of List, so TearDown destroys it while List still exists.
        Manager = std::make_unique<TZEVBJobManager>(&List);
        // Replaces the real job thread with a scripted one. The body captures the fixture, so no
        // job may outlive it.
        Manager->ThreadFactory = [this] {
            auto* t = new ScriptedJob;
            t->Body = [this](ScriptedJob& job) {
                // The name is read once here, so the waiting loop below does not touch the profile
                // again.
                const QString name = job.Profile->GetName();
                {
                    QMutexLocker hold(&Lock);
                    KindRun[name] = job.Ran.last();
                }
                ++Began;
                for (;;) {
                    {
                        // Locked just for the check and not during the sleep, otherwise Release
                        // could hardly get in to add a name.
                        QMutexLocker hold(&Lock);
                        if (ReleaseAll || Released.contains(name))
                            return;
                    }
                    // A false answer ends the body without a release, so such a job does not
                    // depend on the test letting it go.
                    if (!job.JobRunning())
                        return;
                    QThread::msleep(2);
                }
            };
            return t;
        };
    }
    void TearDown() override
    {
        // Set before the jobs are resumed, so that a job left paused by a test finds itself
        // released at its first check. A test that stopped at a failed assertion is drained the
        // same way.
        ReleaseAll = true;
        for (TJobInfo* job : List.Jobs())
            List.ResumeJob(job);
        EXPECT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
        // Objects marked with deleteLater go when their DeferredDelete event is delivered. Sending
        // those events here destroys them while the manager still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Manager.reset();
        // The writer's token is program-wide state. A test that stops while it holds the token
        // would otherwise leave it taken for the next one.
        ProgramWriter().WriterFree = true;
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        ResetMainHooks();
        JobFixture::TearDown();
    }

    // Returns whether the condition came true in time, so callers assert on the result. The
    // default of 20 seconds is an upper bound and not a delay.
    static bool Until(const std::function<bool()>& condition, int ms = 20000)
    {
        return TZEVBProgramHarness::WaitFor(condition, ms);
    }
    void Release(const QString& name)
    {
        QMutexLocker hold(&Lock);
        Released << name;
    }
    // An empty answer means that the body for this name has not begun: value() gives a null string
    // for a missing key.
    QString Ran(const QString& name)
    {
        QMutexLocker hold(&Lock);
        return KindRun.value(name);
    }

    // Saves the profiles in the profiles folder and loads them into the list.
    void MakeListed(const QList<QPair<QString, std::function<void(TBackupSet&)>>>& profiles)
    {
        for (const auto& [name, edit] : profiles)
            MakeProfile(QStringLiteral("profiles/") + name, [&](TBackupSet& s) {
                // The ID is derived from the name, which is what lets Listed find the loaded
                // object again.
                s.ProfileID = "ID-" + name.toUtf8();
                s.BackupFileName = name; // names the job folder
                // Tests pass {} for a profile with default settings. Calling an empty
                // std::function would throw.
                if (edit)
                    edit(s);
            });
        List.ReloadProfiles();
    }
    // Looks the profile up afresh on every call, because a reload can remove the object. The
    // answer is null for a profile that was not loaded or whose file is gone.
    TBackupSet* Listed(const QString& name) { return List.FindProfileById("ID-" + name.toUtf8()); }
    // Cuts the profile's name out of the title: "Test - disc/ALL" gives "disc/ALL" after the first
    // separator and "disc" before the slash. Gives the first match, or null once the job has left
    // the list.
    TJobInfo* JobOf(const QString& name)
    {
        // By the title: a deleted profile's object is gone while its job runs.
        for (TJobInfo* job : List.Jobs())
            if (job->Title.section(QStringLiteral(" - "), 1).section(QLatin1Char('/'), 0, 0) == name)
                return job;
        return nullptr;
    }
    QStringList LogTexts() const
    {
        // Drops the first two fields of each log line, separated by " - ", and keeps the rest
        // whole even if the message contains that separator itself. Tests can then compare bare
        // messages.
        QStringList lines;
        for (const QString& line : Log.Lines())
            lines << line.section(QStringLiteral(" - "), 2).trimmed();
        return lines;
    }
};

// ---- command line -------------------------------------------------------------------------------

TEST_F(JobManagerTest, CommandLineRunsTheProfilesKindAndReadsTheBackupTypeOnlyWithB)
{
    MakeListed({{"bk", [](TBackupSet& s) { s.BackupSetType = bsBackup; }},
                {"sy", [](TBackupSet& s) { s.BackupSetType = bsSync; }},
                {"nd", [](TBackupSet& s) { s.BackupSetType = bsNotDefined; }}});
    // The list does not load undefined profiles.
    ASSERT_EQ(Listed("nd"), nullptr);
    // One command line and what must come of it. When Ran is null the last two fields are not
    // looked at.
    struct TCase {
        const char *File, *Action, *Type, *Origin;
        bool Result;
        const char* Ran; // nullptr: no job
        int RunBackupType;
        int Initiator;
    };
    // The letters work in either case, and the profile decides the kind of job: "-C" on bk still
    // runs a backup. The type counts only with -b, so "-s -f" leaves bkDefault while "-B -F" gives
    // bkFull. An unknown type such as "-x" falls back to bkDefault, and an unknown origin such as
    // "other" to jiNormal.
    const TCase cases[] = {
        {"bk.xml", "-s", "-f", "", true, "backup", bkDefault, jiNormal},
        {"bk.xml", "-C", "-i", "-SLINK", true, "backup", bkDefault, jiShortcut},
        {"sy.xml", "-B", "-F", "-msscheduler", true, "sync", bkFull, jiSchedule},
        {"bk.xml", "-b", "-x", "", true, "backup", bkDefault, jiNormal},
        {"bk.xml", "-b", "-default", "", true, "backup", bkDefault, jiNormal},
        {"bk.xml", "-b", "-d", "other", true, "backup", bkDifferential, jiNormal},
        {"bk.xml", "-z", "-f", "", false, nullptr, 0, 0},
        {"", "-b", "-f", "", false, nullptr, 0, 0},
        {"missing.xml", "-b", "-f", "", false, nullptr, 0, 0},
        {"BK.xml", "-b", "-f", "", false, nullptr, 0, 0}, // paths compare exactly
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " " + c.Action + " " + c.Type);
        const bool result = Manager->RunFromCommandLine(QString::fromLatin1(c.File), QString::fromLatin1(c.Action),
                                                        QString::fromLatin1(c.Type), QString::fromLatin1(c.Origin));
        EXPECT_EQ(result, c.Result);
        if (!c.Ran) {
            EXPECT_TRUE(List.Jobs().isEmpty());
            continue;
        }
        const QString name = QString::fromLatin1(c.File).section('.', 0, 0);
        // The job is in the list as soon as the call returns, and it cannot end before the checks
        // below because its body waits for the release.
        TJobInfo* job = JobOf(name);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->Initiator, c.Initiator);
        // The body starts in its own time, so the recorded kind has to be awaited.
        ASSERT_TRUE(Until([&] { return !Ran(name).isEmpty(); }));
        EXPECT_EQ(Ran(name), QLatin1String(c.Ran));
        // Must be read while the job is held, since its end sets the type back to bkDefault.
        EXPECT_EQ(int(Listed(name)->RunBackupType), c.RunBackupType);
        EXPECT_TRUE(Listed(name)->IsBusy());
        Release(name);
        ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
        // The end resets the backup type and the busy mark.
        EXPECT_EQ(Listed(name)->RunBackupType, bkDefault);
        EXPECT_FALSE(Listed(name)->IsBusy());
        EXPECT_EQ(Listed(name)->RunningJob, nullptr);
        // Both are emptied because five of the cases run bk again. A name still released would let
        // the next job end at once, and an old KindRun entry would satisfy the wait before the new
        // body has begun.
        QMutexLocker hold(&Lock);
        Released.clear();
        KindRun.clear();
    }
    // An unknown action starts nothing and says why: the command line names nothing to run.
    EXPECT_FALSE(Manager->RunFromCommandLine("bk.xml", "-z", "-f", ""));
    EXPECT_TRUE(List.Jobs().isEmpty());
    EXPECT_EQ(Manager->StartRefusal(), "Cannot run: unknown action -z (-b, -s or -c)");
    EXPECT_TRUE(LogTexts().contains("Cannot run: unknown action -z (-b, -s or -c)")) << LogTexts().join('\n').toStdString();
    // An absolute path (POSIX or Windows form) names a listed profile as the relative one does; a
    // path of no listed profile starts nothing and the log says why.
    Write("elsewhere/bk.xml", "<BackupSet/>");
    // The first three spell the same listed file in different ways, one with ".." and a doubled
    // slash. The last two differ in their reason: elsewhere/bk.xml exists but is not in the
    // profiles folder, while nowhere/bk.xml does not exist at all.
    const struct {
        QString File;
        bool Runs;
        QString Reason;
    } absolutes[] = {
        {Posix("profiles/bk.xml"), true, {}},
        {Posix("profiles/../profiles//bk.xml"), true, {}},
        {Win("profiles/bk.xml"), true, {}},
        {Posix("elsewhere/bk.xml"), false, "Cannot run: not a profile of the profiles folder: " + Posix("elsewhere/bk.xml")},
        {Posix("nowhere/bk.xml"), false, "Cannot run: profile not found: " + Posix("nowhere/bk.xml")},
    };
    for (const auto& c : absolutes) {
        SCOPED_TRACE(c.File.toStdString());
        EXPECT_EQ(Manager->RunFromCommandLine(c.File, "-b", "-f", ""), c.Runs);
        // For a run that started, the reason must be empty. The first case follows the refusal of
        // "-z", so it also shows that a successful start clears the earlier text.
        EXPECT_EQ(Manager->StartRefusal(), c.Reason);
        if (!c.Runs) {
            EXPECT_TRUE(List.Jobs().isEmpty());
            EXPECT_TRUE(LogTexts().contains(c.Reason)) << LogTexts().join('\n').toStdString();
            continue;
        }
        ASSERT_NE(JobOf("bk"), nullptr);
        ASSERT_TRUE(Until([&] { return !Ran("bk").isEmpty(); }));
        EXPECT_EQ(int(Listed("bk")->RunBackupType), int(bkFull));
        Release("bk");
        ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
        QMutexLocker hold(&Lock);
        Released.clear();
        KindRun.clear();
    }
    // An undefined profile starts nothing, and a command line naming it still counts as handled.
    TBackupSet undefined(Win("profiles/bk.xml"), TBackupSet::cmLoad);
    // The type is changed on an object loaded from bk.xml, because the list would not load a
    // profile saved as undefined.
    undefined.BackupSetType = bsNotDefined;
    EXPECT_FALSE(Manager->RunProfile(&undefined, jiNormal, true));
    EXPECT_TRUE(List.Jobs().isEmpty());
}

// ---- refusals and mirrors -----------------------------------------------------------------------

TEST_F(JobManagerTest, RefusalsLogTheirLineAndCreateNothing)
{
    MakeListed({{"off", [](TBackupSet& s) { s.DisableProfile = true; }}, {"on", {}}});
    // All profiles disabled: that line first, even for a disabled profile.
    ASSERT_TRUE(WorkSettings.SetProfilesDisabled(true));
    EXPECT_FALSE(Manager->RunProfile(Listed("off"), jiNormal, true));
    ASSERT_TRUE(WorkSettings.SetProfilesDisabled(false));
    EXPECT_FALSE(Manager->RunProfile(Listed("off"), jiNormal, true));
    // Busy (open in an editor): silently refused, but the service's job is mirrored.
    Listed("on")->InUse = true;
    EXPECT_FALSE(Manager->RunProfile(Listed("on"), jiNormal, true));
    // The whole log is compared: two lines for three refusals show that the busy profile was
    // refused without one.
    EXPECT_EQ(LogTexts(), QStringList({"Cannot run: Backup off. Profiles are disabled.",
                                       "Cannot run: Backup off [DISABLED]"}));
    EXPECT_TRUE(List.Jobs().isEmpty());
    EXPECT_TRUE(Manager->Rows().empty());

    // The profile is still marked InUse here, so mirroring a service's job does not depend on the
    // profile being free.
    ASSERT_TRUE(Manager->StartJob(Listed("on"), nullptr, jkBackup, jiZEVSchedule, "SRV-7", false, true));
    ASSERT_EQ(List.Jobs().size(), 1);
    TJobInfo* mirror = List.Jobs().first();
    EXPECT_EQ(mirror->State, 1);
    EXPECT_EQ(mirror->JobID, QByteArray("SRV-7"));
    EXPECT_EQ(mirror->Thread, nullptr);
    EXPECT_NE(mirror->StartTime, 0);
    EXPECT_FALSE(mirror->HoldsWriter);
    // A mirror has no thread of its own and does not count as a local job, so Began stays at zero
    // too.
    EXPECT_EQ(List.LocalJobCount(), 0);
    EXPECT_EQ(Began.load(), 0);
    EXPECT_EQ(Manager->RowOf(mirror)->Data.Kind, nkRunningJob);
    EXPECT_EQ(Manager->RowOf(mirror)->Data.Caption, "Backup - on");
    // No thread will ever end a mirror. Left in the list, it would keep TearDown waiting for an
    // empty list until the time runs out.
    List.RemoveJob(mirror);
}

// ---- admission ------------------------------------------------------------------------------------

TEST_F(JobManagerTest, RunningLimitCountsRunningAndPausedJobsAndAWaitingJobDoesNotRun)
{
    MakeListed({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}});
    // With a limit of 2, a and b fill both places. Pausing b does not free its place, so c has to
    // wait.
    WorkSettings.MaxRunningJobs = 2;
    ASSERT_TRUE(Manager->RunProfile(Listed("a"), jiNormal, true));
    ASSERT_TRUE(Manager->RunProfile(Listed("b"), jiNormal, true));
    List.PauseJob(JobOf("b"));
    EXPECT_EQ(JobOf("b")->State, 2);
    ASSERT_TRUE(Manager->RunProfile(Listed("c"), jiNormal, true));
    TJobInfo* c = JobOf("c");
    // State is 1 for a running job, 2 for a paused one, 3 for one that waits for admission and 4
    // for a finished one. The start time stays 0 until the job is really admitted.
    EXPECT_EQ(c->State, 3);
    EXPECT_EQ(c->StartTime, 0);
    ASSERT_TRUE(Until([&] { return Began == 1; })); // a only: b waits at its pause gate
    // That something does not happen cannot be awaited, so a wrongly started c gets a moment to
    // show itself before the checks.
    QThread::msleep(100);
    EXPECT_FALSE(c->Thread->isRunning());
    EXPECT_TRUE(Ran("c").isEmpty());
    // The row of a waiting job reads "Running" as well, so State is what tells the two apart.
    EXPECT_EQ(Manager->RowOf(c)->Data.Text1, "Running");

    // No limit: the next job runs at once.
    WorkSettings.MaxRunningJobs = 0;
    ASSERT_TRUE(Manager->RunProfile(Listed("d"), jiNormal, true));
    EXPECT_EQ(JobOf("d")->State, 1);
    // Restored before any job ends. With a, b and d running, the end of a leaves two jobs, which
    // still fills the limit, so c keeps waiting. The end of d leaves one and admits c.
    WorkSettings.MaxRunningJobs = 2;

    // a ends: c is resumed (b and d still count), then runs when d ends too.
    List.ResumeJob(JobOf("b"));
    Release("a");
    ASSERT_TRUE(Until([&] { return JobOf("a") == nullptr; }));
    EXPECT_EQ(c->State, 3);
    Release("d");
    ASSERT_TRUE(Until([&] { return c->State == 1; }));
    EXPECT_NE(c->StartTime, 0);
    ASSERT_TRUE(Until([&] { return Ran("c") == "backup"; }));
    ReleaseAll = true;
    ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
    EXPECT_TRUE(LogTexts().contains("Backup finished: c [SUCCESS]"));
}

TEST_F(JobManagerTest, WriterTokenBelongsToTheJobThatTookIt)
{
    // Both target types need the writer's token, the ISO image as much as the disc. The profile
    // "plain" has neither and needs none.
    const auto iso = [](TBackupSet& s) { s.TargetLocationType = locISOImage; };
    const auto disc = [](TBackupSet& s) { s.TargetLocationType = locCDRW; };
    MakeListed({{"iso1", iso}, {"iso2", iso}, {"disc", disc}, {"plain", {}}, {"gone", disc}});

    // A second image backup waits with its line and starts when the first ends.
    ASSERT_TRUE(Manager->RunProfile(Listed("iso1"), jiNormal, true));
    ASSERT_TRUE(Manager->RunProfile(Listed("iso2"), jiNormal, true));
    EXPECT_TRUE(JobOf("iso1")->HoldsWriter);
    EXPECT_EQ(JobOf("iso2")->State, 3);
    EXPECT_TRUE(LogTexts().contains("Cannot start iso2, CD/DVD task in progress. Please try again later."));
    // A test job of a disc profile needs the token as well.
    ASSERT_TRUE(Manager->TestArchives(Listed("disc"), nullptr));
    EXPECT_EQ(JobOf("disc")->State, 3);
    EXPECT_EQ(JobOf("disc")->Title, "Test - disc/ALL");
    Release("iso1");
    ASSERT_TRUE(Until([&] { return JobOf("iso1") == nullptr; }));
    // Checked without another wait: by the time iso1 has left the list, the token has passed to
    // iso2. There is a single token, so disc goes on waiting until iso2 ends as well.
    EXPECT_EQ(JobOf("iso2")->State, 1);
    EXPECT_TRUE(JobOf("iso2")->HoldsWriter);
    EXPECT_EQ(JobOf("disc")->State, 3);
    Release("iso2");
    // The pointer is tested first because JobOf gives null when no job matches.
    ASSERT_TRUE(Until([&] { return JobOf("disc") && JobOf("disc")->State == 1; }));
    Release("disc");
    ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
    EXPECT_TRUE(ProgramWriter().WriterFree);

    // A job that never took the token never gives it back (the erase command holds it here).
    ProgramWriter().WriterFree = false;
    // This job starts although the token is taken, because its target does not use the writer.
    ASSERT_TRUE(Manager->RunProfile(Listed("plain"), jiNormal, true));
    Release("plain");
    ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
    EXPECT_FALSE(ProgramWriter().WriterFree);
    // Given back by hand, since no job here holds it. Otherwise the next disc job would wait.
    ProgramWriter().WriterFree = true;

    // A job whose profile was deleted while it ran gives the token back.
    ASSERT_TRUE(Manager->RunProfile(Listed("gone"), jiNormal, true));
    EXPECT_FALSE(ProgramWriter().WriterFree);
    // Removing the file and reloading drops the profile object while its job is still held. From
    // here on the job has to finish, free the token and name itself in the log without it.
    ASSERT_TRUE(QFile::remove(Posix("profiles/gone.xml")));
    List.ReloadProfiles();
    ASSERT_EQ(Listed("gone"), nullptr);
    Release("gone");
    ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
    EXPECT_TRUE(ProgramWriter().WriterFree);
    EXPECT_TRUE(LogTexts().contains("Backup finished: gone [SUCCESS]"));
}

// ---- the row ---------------------------------------------------------------------------------------

TEST_F(JobManagerTest, ProgressRefreshesTheRowOnAChangedPercentOrEveryTenSeconds)
{
    MakeListed({{"p", {}}});
    int repaints = 0;
    MainHooks().RepaintProfileNodes = [&](TBackupSet*) { ++repaints; };
    ASSERT_TRUE(Manager->RunProfile(Listed("p"), jiNormal, true));
    TJobInfo* job = JobOf("p");
    // The row stays with the manager after the job has left the list, so this pointer is still
    // used below, until the job's node is deleted.
    TZEVBJobRow* row = Manager->RowOf(job);
    ASSERT_NE(row, nullptr);
    struct TCase {
        int Percent, Elapsed, ShownPercent, ShownElapsed;
        bool Refreshed;
    };
    // A row is refreshed if the percent differs from the shown one or if elapsed - 10 exceeds the
    // shown seconds. For 15 after 5 that is 5 > 5, so nothing happens; for 16 it is 6 > 5.
    // Likewise 3600 after 3595 gives 3590 and is held back, while 3661 after 3600 gives 3651 and
    // is let through.
    const TCase cases[] = {
        {0, 5, 0, 0, true},        // the first ten seconds: elapsed - 10 wraps around
        {0, 15, 0, 5, false},      // 10 seconds later, not more
        {0, 16, 0, 5, true},       // more than 10 seconds later
        {7, 16, 0, 16, true},      // a new percent
        {7, 3600, 7, 3595, false},
        {7, 3661, 7, 3600, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Elapsed);
        TZEVJobProgress progress;
        progress.Percent = c.Percent;
        progress.ElapsedSeconds = c.Elapsed;
        progress.ShownPercent = c.ShownPercent;
        progress.ShownElapsed = c.ShownElapsed;
        progress.SpeedShown = true;
        progress.Speed = 2048;
        // -1 is no possible percent, so Size equals the case's percent afterwards only if this
        // event wrote it. Without this, the cases with 0 percent could pass on an old value.
        row->Data.Size = -1;
        row->ElapsedText.clear();
        const int before = repaints;
        Manager->JobEvent(*job, jeProgress, progress);
        EXPECT_EQ(row->Data.Size == c.Percent, c.Refreshed);
        EXPECT_EQ(repaints > before, c.Refreshed);
        // The event writes the shown values back into the progress it was given, and only when it
        // refreshed the row. They are what the next event is measured against.
        EXPECT_EQ(progress.ShownElapsed, c.Refreshed ? c.Elapsed : c.ShownElapsed);
        EXPECT_EQ(progress.ShownPercent, c.Refreshed ? c.Percent : c.ShownPercent);
        EXPECT_EQ(row->SpeedText, "2.0 KB/s"); // the counters on every event
    }
    // Left by the last case: 3661 seconds are one hour, one minute and one second. The text was
    // cleared before each event, so it cannot come from an earlier one.
    EXPECT_EQ(row->ElapsedText, "01:01:01");

    // Log lines go to the row's log tree (debug levels not), a result 1 marks the row red.
    TZEVJobProgress line;
    // Levels 0 and 2 reach the log tree and level 7 does not, hence a count of two.
    for (int level : {0, 2, 7}) {
        line.LogText = QStringLiteral("line %1").arg(level);
        line.LogLevel = uint8_t(level);
        Manager->JobEvent(*job, jeLogLine, line);
    }
    ASSERT_TRUE(Until([&] { return row->Log->Count() == 2; }));
    EXPECT_EQ(row->Log->Node(1).Text, "line 2");
    TZEVJobProgress done;
    done.Result = jrErrors;
    // The event is sent by hand while the real job is still held. It colours the row and clears
    // the speed, but it does not end the job, so deleting the row is still refused below.
    Manager->JobEvent(*job, jeFinished, done);
    EXPECT_TRUE(row->Data.Flags & nfRedText);
    EXPECT_TRUE(row->SpeedText.isEmpty());

    EXPECT_FALSE(Manager->DeleteJobRow(job)); // still running
    Release("p");
    ASSERT_TRUE(Until([&] { return List.Jobs().isEmpty(); }));
    EXPECT_TRUE(row->Finished);
    // The end fills the bar to 100 although the last percent reported was 7.
    EXPECT_EQ(row->Data.Size, 100);
    EXPECT_EQ(row->Data.Text1, "Finished");
    // The job's data can still be read after it has left the list, which is what the finished row
    // relies on.
    EXPECT_EQ(job->State, 4);
    EXPECT_NE(job->EndTime, 0);
    // A finished row goes when its node is deleted.
    MainHooks().DeleteJobNode(job);
    EXPECT_TRUE(Manager->Rows().empty());
    EXPECT_FALSE(Manager->DeleteJobRow(job));
}

TEST_F(JobManagerTest, LocateAndVolumePromptsAnswerInWindowsFormOrEmpty)
{
    MakeListed({{"v", {}}});
    ASSERT_TRUE(Manager->RunProfile(Listed("v"), jiNormal, true));
    TJobInfo* job = JobOf("v");
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    // The queue is one instance for the whole program, so leftovers of another test would be taken
    // as answers here.
    queue.Clear();
    // Answers are used up in order, one for each prompt: the two paths serve the first pair of
    // calls and the two null strings the second. The paths go in as POSIX and must come back in
    // Windows form.
    queue.QueueFileName(Posix("found here"));
    queue.QueueFileName(Posix("vol.z02"));
    queue.QueueFileName(QString()); // cancelled
    queue.QueueFileName(QString());
    EXPECT_EQ(Manager->LocateArchive(*job, "v_001.zip"), Win("found here"));
    EXPECT_EQ(Manager->SelectVolume(*job, Win("vol.z01")), Win("vol.z02"));
    EXPECT_EQ(Manager->LocateArchive(*job, "v_001.zip"), QString());
    EXPECT_EQ(Manager->SelectVolume(*job, Win("vol.z01")), QString());
    EXPECT_EQ(queue.FileDialogs, QStringList({"Locate Archive", "Open", "Locate Archive", "Open"}));
    queue.Clear();
}

TEST(JobManagerTexts, SpeedAndTitles)
{
    // Megabytes begin at exactly 1048576. One byte less is 1023.999 KB and rounds to "1,024.0
    // KB/s". The last value is just over 1500.05 MB, so it rounds up to 1,500.1 and also shows the
    // thousands separator.
    const QPair<int64_t, QString> speeds[] = {
        {1048576, "1.0 MB/s"}, {1048575, "1,024.0 KB/s"}, {0, "0.0 KB/s"}, {1536, "1.5 KB/s"},
        {int64_t(1048576) * 1500 + 52429, "1,500.1 MB/s"}};
    for (const auto& [speed, text] : speeds)
        EXPECT_EQ(TZEVBJobManager::SpeedText(true, speed), text) << speed;
    EXPECT_EQ(TZEVBJobManager::SpeedText(false, 1048576), QString());

    TBackupSet profile;
    profile.SetFileName("C:\\p\\Daily.xml");
    profile.TemporaryProfile = false;
    TArchiveItem archive;
    archive.FileName = "Daily_001.zip";
    struct TCase {
        int Kind;
        bool Archive, Temporary;
        TZEVBackupSetType Type;
        const char* Title;
    };
    // A temporary profile gives up its place to the archive's name. A restore of an encryption
    // profile becomes "Decrypt" and leaves the archive out. Without an archive, an upload says
    // "[ALL]" and a test says "ALL".
    const TCase cases[] = {
        {jkBackup, false, false, bsBackup, "Backup - Daily"},
        {jkRestore, true, false, bsBackup, "Restore - Daily/Daily_001.zip"},
        {jkRestore, true, true, bsBackup, "Restore - Daily_001.zip"},
        {jkRestore, true, false, bsEncrypt, "Decrypt - Daily"},
        {jkSync, false, false, bsSync, "Synchronize - Daily"},
        {jkCleanup, false, false, bsCleanup, "Cleanup - Daily"},
        {jkPublish, true, false, bsBackup, "Upload - Daily/Daily_001.zip"},
        {jkPublish, false, false, bsBackup, "Upload - Daily/[ALL]"},
        {jkTest, true, true, bsBackup, "Test - Daily_001.zip"},
        {jkTest, true, false, bsBackup, "Test - Daily/Daily_001.zip"},
        {jkTest, false, false, bsBackup, "Test - Daily/ALL"},
        {jkEncrypt, false, false, bsEncrypt, "Encrypt - Daily"},
    };
    for (const TCase& c : cases) {
        profile.TemporaryProfile = c.Temporary;
        profile.BackupSetType = c.Type;
        EXPECT_EQ(TZEVBJobManager::JobTitle(c.Kind, profile, c.Archive ? &archive : nullptr), c.Title);
    }
}

// ---- dialogs ---------------------------------------------------------------------------------------

// Runs body on the dialog once it is shown modally.
void WhenShown(QDialog& dialog, const std::function<void()>& body)
{
    // The zero timer fires once an event loop runs, which is inside the modal call, so this has to
    // be set up before Execute or Prompt. With the dialog as context, the timer is dropped if the
    // dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, body] {
        if (!TZEVBProgramHarness::WaitFor([&] { return dialog.isVisible(); }, 60000))
            return;
        body();
    });
}

// Drives the real dialogs through their widgets. The texts of message boxes collect in Shown, and
// Program holds the settings that the job start dialog reads and changes.
class JobDialogsTest : public JobFixture {
protected:
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList Shown;
    // Taken when the fixture is constructed, before SetUp points the variable at the test's own
    // folder.
    QByteArray OldCommonData = qgetenv("ZEVB_COMMON_DATA");
    std::unique_ptr<TZVBSettings> Program;
    void SetUp() override
    {
        JobFixture::SetUp();
        // Set before Program is created, so that the settings object never sees the common folder
        // of the real environment. TearDown destroys it before putting the variable back.
        qputenv("ZEVB_COMMON_DATA", Posix("common").toUtf8());
        Program = std::make_unique<TZVBSettings>(Win("boot.xml"), progScheduler, "Maker", "Product");
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
    }
    void TearDown() override
    {
        Program.reset();
        qputenv("ZEVB_COMMON_DATA", OldCommonData);
        // The sink installed in SetUp captures the fixture, so the handler is replaced before the
        // fixture goes.
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        JobFixture::TearDown();
    }
    // A listed profile (data not loaded) whose archives have these backup types.
    std::unique_ptr<TBackupSet> Profile(TZEVBackupSetType type, TZEVBBackupType own, QList<int> archives)
    {
        // The counter gives each call its own file, so a test can make several profiles side by
        // side.
        const QString file = MakeProfile(QStringLiteral("p%1").arg(++FCount), [&](TBackupSet& s) {
            s.BackupSetType = type;
            s.BackupType = own;
            for (int t : archives) {
                TArchiveItem* a = s.GetArchiveItems()->Add();
                a->BackupType = TZEVBBackupType(t);
                a->FileName = QStringLiteral("a%1.zip").arg(s.GetArchiveItems()->Count());
            }
        });
        return std::make_unique<TBackupSet>(file, TBackupSet::cmLoad);
    }
    int FCount = 0;
};

TEST_F(JobDialogsTest, JobStartOffersTheTypesTheLastArchiveAllows)
{
    struct TCase {
        QList<int> Archives;
        TZEVBBackupType Own;
        bool Incremental, Differential;
        const char* Checked;
    };
    // The last archive decides what may follow it: none allows only a full backup, a full one
    // allows both other types, and an incremental or differential one only its own kind. The
    // profile's type is preselected if it is allowed. In the fourth case differential is not, so
    // Full is checked.
    const TCase cases[] = {
        {{}, bkIncremental, false, false, "rbBackupTypeFull"},
        {{bkFull}, bkDifferential, true, true, "rbBackupTypeDifferential"},
        {{bkFull, bkIncremental}, bkIncremental, true, false, "rbBackupTypeIncremental"},
        {{bkFull, bkIncremental}, bkDifferential, true, false, "rbBackupTypeFull"},
        {{bkFull, bkDifferential}, bkDifferential, false, true, "rbBackupTypeDifferential"},
    };
    for (const TCase& c : cases) {
        auto profile = Profile(bsBackup, c.Own, c.Archives);
        TfrmJobStart dialog;
        dialog.Settings = Program.get();
        dialog.Prepare(profile.get(), nullptr, jkBackup, false);
        auto* inc = dialog.findChild<QRadioButton*>("rbBackupTypeIncremental");
        auto* dif = dialog.findChild<QRadioButton*>("rbBackupTypeDifferential");
        EXPECT_EQ(inc->isEnabled(), c.Incremental);
        EXPECT_EQ(dif->isEnabled(), c.Differential);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.Checked)->isChecked()) << c.Checked;
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("rbBackupTypeFull")->isEnabled());
    }
    // A cleanup job chooses a backup type only when its profile backs up first.
    for (bool first : {false, true}) {
        auto profile = Profile(bsCleanup, bkFull, {bkFull});
        profile->BackupFirst = first;
        TfrmJobStart dialog;
        dialog.Settings = Program.get();
        dialog.Prepare(profile.get(), nullptr, jkCleanup, false);
        // The dialog is only prepared and never shown, so isVisible would be false for every
        // widget. isHidden tells whether the widget itself was hidden.
        EXPECT_EQ(dialog.findChild<QGroupBox*>("gbBackupType")->isHidden(), !first);
        EXPECT_EQ(dialog.findChild<QPushButton*>("btnDetails")->isHidden(), !first);
    }
}

TEST_F(JobDialogsTest, JobStartRunStoresTypeCommentAndDetailsChoice)
{
    auto profile = Profile(bsBackup, bkFull, {bkFull});
    Program->optJobStartShowDetails = false;
    TfrmJobStart dialog;
    dialog.Settings = Program.get();
    WhenShown(dialog, [&] {
        auto* details = dialog.findChild<QPushButton*>("btnDetails");
        EXPECT_EQ(details->text(), "show details");
        EXPECT_FALSE(dialog.findChild<QWidget*>("pnlDetails")->isVisible());
        const int collapsed = dialog.height();
        details->click();
        EXPECT_EQ(details->text(), "hide details");
        EXPECT_TRUE(dialog.findChild<QWidget*>("pnlDetails")->isVisible());
        EXPECT_GT(dialog.height(), collapsed);
        // Simulated disables the comment, unchecking enables it again.
        auto* simulated = dialog.findChild<QCheckBox*>("cbSimulatedRun");
        auto* memo = dialog.findChild<QPlainTextEdit*>("mArchiveComment");
        simulated->click();
        EXPECT_FALSE(memo->isEnabled());
        simulated->click();
        EXPECT_TRUE(memo->isEnabled());
        memo->setPlainText("first line\nsecond: ü");
        dialog.findChild<QRadioButton*>("rbBackupTypeIncremental")->click();
        TZEVBProgramHarness::SaveScreen(&dialog, "frmJobStart");
        dialog.findChild<QPushButton*>("btnOk")->click();
    });
    // Blocks until the scripted click on OK closes the dialog, so the expectations above run
    // inside this call. It answers 1 for OK and 2 for Cancel.
    EXPECT_EQ(dialog.Execute(profile.get(), nullptr, jkBackup, false), 1);
    EXPECT_FALSE(dialog.Simulated());
    EXPECT_EQ(profile->RunBackupType, bkIncremental);
    EXPECT_EQ(dialog.CommentLines(), QStringList({"first line", QString::fromUtf8("second: ü")}));
    EXPECT_TRUE(Program->optJobStartShowDetails);
    EXPECT_EQ(dialog.findChild<QLabel*>("lblHeader")->text(), "Run Backup " + profile->GetName() + "?");

    // Cancel changes nothing.
    profile->RunBackupType = bkDefault;
    TfrmJobStart again;
    again.Settings = Program.get();
    WhenShown(again, [&] { again.findChild<QPushButton*>("btnCancel")->click(); });
    EXPECT_EQ(again.Execute(profile.get(), nullptr, jkBackup, true), 2);
    EXPECT_EQ(profile->RunBackupType, bkDefault);
}

TEST_F(JobDialogsTest, JobStartOfASyncJobHidesTypesAndChangesNoSetting)
{
    // The profile's own type is incremental, so a dialog that stored a type for a sync job would
    // be caught by the check on RunBackupType.
    auto profile = Profile(bsSync, bkIncremental, {});
    profile->RunBackupType = bkDefault;
    for (bool details : {false, true}) {
        Program->optJobStartShowDetails = details;
        TfrmJobStart dialog;
        dialog.Settings = Program.get();
        WhenShown(dialog, [&] {
            for (const char* name : {"btnDetails", "pnlDetails", "gbBackupType", "gbArchiveComment"})
                EXPECT_FALSE(dialog.findChild<QWidget*>(name)->isVisible()) << name;
            dialog.findChild<QCheckBox*>("cbSimulatedRun")->click();
            if (!details)
                TZEVBProgramHarness::SaveScreen(&dialog, "frmJobStart_sync");
            dialog.findChild<QPushButton*>("btnOk")->click();
        });
        EXPECT_EQ(dialog.Execute(profile.get(), nullptr, jkSync, false), 1);
        EXPECT_TRUE(dialog.Simulated());
        EXPECT_EQ(profile->RunBackupType, bkDefault);
        EXPECT_EQ(Program->optJobStartShowDetails, details);
    }
}

TEST_F(JobDialogsTest, PasswordDialogChecksAndConfirms)
{
    struct TCase {
        bool Verify, Skip;
        QString First, Second;
        const char* Button;
        QList<int> Answers; // queued for the confirmation boxes
        int Result;
        QStringList Boxes;
    };
    // A result of -1 means that the dialog has to stay open. Boxes lists the texts that must
    // appear, in order; an empty list means that no box may come up.
    const TCase cases[] = {
        {false, true, "", "", "btnOk", {}, -1, {"Please type the password."}},
        {true, false, "pw", "px", "btnOk", {}, -1, {"Password verification error."}},
        {true, false, "pw ü", "pw ü", "btnOk", {}, 1, {}},
        {false, false, "pw", "", "btnOk", {}, 1, {}}, // no second entry without verification
        {false, true, "", "", "btnCancel", {mrNo}, -1, {"Are you sure you want cancel?"}},
        {false, true, "", "", "btnCancel", {mrYes}, 2, {"Are you sure you want cancel?"}},
        {false, true, "", "", "btnSkip", {mrNo}, -1, {"Are you sure you want to skip this item?"}},
        {false, true, "", "", "btnSkip", {mrYes}, 5, {"Are you sure you want to skip this item?"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Button) + " " + c.First.toStdString());
        Shown.clear();
        for (int a : c.Answers)
            Boxes->QueueAnswer(a);
        TfrmEnterPassword dialog;
        int result = -1;
        WhenShown(dialog, [&] {
            EXPECT_EQ(dialog.findChild<QLineEdit*>("edtPassword2")->isVisible(), c.Verify);
            EXPECT_EQ(dialog.findChild<QPushButton*>("btnSkip")->isVisible(), c.Skip);
            EXPECT_EQ(dialog.findChild<QLineEdit*>("edtPassword")->echoMode(), QLineEdit::Password);
            dialog.findChild<QLineEdit*>("edtPassword")->setText(c.First);
            dialog.findChild<QLineEdit*>("edtPassword2")->setText(c.Second);
            if (c.Verify && c.Skip == false && c.First == "pw ü")
                TZEVBProgramHarness::SaveScreen(&dialog, "frmEnterPassword");
            dialog.findChild<QPushButton*>(c.Button)->click();
            // Without this a dialog that rightly stayed open would never return from Execute. 99
            // is none of its own results, so it cannot be mistaken for one.
            if (dialog.isVisible())
                dialog.done(99); // stayed open
        });
        result = dialog.Execute("Archive is password protected", QString(), c.Verify, c.Skip);
        EXPECT_EQ(result, c.Result == -1 ? 99 : c.Result);
        EXPECT_EQ(Shown, c.Boxes);
        if (result == 1) {
            EXPECT_EQ(dialog.Password(), c.First);
        }
    }
}

TEST_F(JobDialogsTest, CompressorPromptNamesTheArchiveAndAnswersOkOrCancel)
{
    const TZEVPasswordPromptRequest request =
        TZEVPasswordPromptRequest::Make("C:\\backups\\daily:001.zip", "Zip", false);
    TfrmCompressorEnterPassword dialog;
    WhenShown(dialog, [&] {
        EXPECT_EQ(dialog.findChild<QLabel*>("lblTop")->text(), "Zip Archive is password protected");
        // The name shown is what follows the last separator, and a colon counts as one:
        // "C:\backups\daily:001.zip" becomes "001.zip".
        EXPECT_EQ(dialog.findChild<QLabel*>("lblDescription")->text(), "Please enter password for archive: 001.zip");
        EXPECT_FALSE(dialog.findChild<QPushButton*>("btnSkip")->isVisible());
        EXPECT_FALSE(dialog.findChild<QLineEdit*>("edtPassword2")->isVisible());
        EXPECT_EQ(dialog.windowTitle(), "Enter password");
        dialog.findChild<QPushButton*>("btnOk")->click(); // empty: stays open
        EXPECT_TRUE(dialog.isVisible());
        dialog.findChild<QLineEdit*>("edtPassword")->setText("secret");
        TZEVBProgramHarness::SaveScreen(&dialog, "frmCompressorEnterPassword");
        dialog.findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_EQ(dialog.Prompt(request), mrOk);
    // Just the empty attempt brought up a box; OK with a password closed the dialog without one.
    EXPECT_EQ(Shown, QStringList({"Please type the password."}));

    // Cancel asks; Yes answers mrCancel. The installed prompt gives the password only on OK.
    Boxes->QueueAnswer(mrYes);
    TfrmCompressorEnterPassword cancelled;
    WhenShown(cancelled, [&] {
        cancelled.findChild<QLineEdit*>("edtPassword")->setText("typed");
        cancelled.findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(cancelled.Prompt(request), mrCancel);
}

} // namespace

} // namespace jobmanager_test
