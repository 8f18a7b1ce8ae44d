// The scheduled tasks view over real profiles and real system-scheduler units (a private unit
// folder and a stand-in systemctl): rows of both engines, grouping, the bound mode's menu,
// running and editing schedules.
#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framescheduledtasks.h"
#include "mainhooks.h"
#include "programharness.h"
#include "zevbdatamodule.h"
#include "zevvirtualtrees.h"

#include "../../engine/jobs_testutil.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "platform/dostime.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <sys/stat.h>

namespace framescheduledtasks_test {

using namespace jobtest;
using namespace zvbdefs;

namespace {

class SchedulesViewTest : public JobFixture {
protected:
    TZEVBDataModule Images;
    TBackupSetsManager List;
    TZEVBHeadlessMainWindow Window;
    std::unique_ptr<TBackupSetManager> Controller;
    TZEVMsScheduler Scheduler;
    std::unique_ptr<TframeScheduledTasks> Frame;
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    // Texts of the message boxes in the order shown. Nothing empties the list between steps, so a
    // test clears it before a step whose messages it compares.
    QStringList Shown;
    // Read when the fixture is constructed, before SetUp changes the variable, so TearDown can put
    // back the real value.
    QByteArray OldPath = qgetenv("PATH");

    void SetUp() override
    {
        JobFixture::SetUp();
        ResetMainHooks();
        DialogRunners() = TZEVBDialogRunners();
        // A systemctl that records its calls and succeeds.
        ASSERT_TRUE(QDir().mkpath(Posix("bin")));
        // The script logs its arguments, joined by spaces, to the file "calls" in its own folder,
        // which it finds through $0.
        Write("bin/systemctl", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\nexit 0\n");
        ::chmod(QFile::encodeName(Posix("bin/systemctl")).constData(), 0755);
        qputenv("PATH", QFile::encodeName(Posix("bin")) + ":" + OldPath);
        ASSERT_TRUE(QDir().mkpath(Posix("units")));
        Scheduler.SetUnitFolder(Posix("units"));
        // /bin/true exits with 0 whatever its arguments, so this check does not depend on a tool
        // installed on the machine.
        Scheduler.SetCheckProgram(QStringLiteral("/bin/true"));

        ASSERT_TRUE(QDir().mkpath(Posix("profiles")));
        WorkSettings.optProfilesPath = Win("profiles") + QLatin1Char('\\');
        List.WorkSettings = &WorkSettings;
        Controller = std::make_unique<TBackupSetManager>(nullptr, &Window);
        List.BackupSetManager = Controller.get();
        // Program settings in a folder of their own (only the grouping option is read).
        qputenv("ZEVB_COMMON_DATA", QFile::encodeName(Posix("common")));
        Options = std::make_unique<TZVBSettings>(Win("common/zevbpro.xml"), progScheduler, QStringLiteral("Maker"),
                                                 QStringLiteral("Product"));
        // The sink captures this fixture while the handler is global, so TearDown must install a
        // fresh box before the fixture is gone. The caption and the two numbers are dropped; tests
        // compare texts alone.
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
        Frame = std::make_unique<TframeScheduledTasks>();
        // The frame gets plain pointers to objects of the fixture and owns none of them. They are
        // set before Init.
        Frame->Manager = &List;
        Frame->Scheduler = &Scheduler;
        Frame->Controller = Controller.get();
        Frame->Settings = Options.get();
        Frame->Init();
        Frame->resize(1000, 260);
    }
    void TearDown() override
    {
        // The frame goes first because it still points at the controller and the settings, which
        // are freed next.
        Frame.reset();
        Controller.reset();
        Options.reset();
        qunsetenv("ZEVB_COMMON_DATA");
        qputenv("PATH", OldPath);
        SetTaskPagesHandler(nullptr);
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        // Runners and hooks are global and hold lambdas that capture a test's locals by reference.
        // Those locals are gone by now, so the lambdas must be dropped before another test could
        // call them.
        DialogRunners() = TZEVBDialogRunners();
        ResetMainHooks();
        JobFixture::TearDown();
    }

    // Declared after Frame, so plain member destruction would free the settings while the frame
    // still points at them. The explicit resets in TearDown give the right order.
    std::unique_ptr<TZVBSettings> Options;

    // Creates a system task and returns its full name, for use as a schedule's title. Without the
    // prefix the name reads like a row caption: profile "alpha" gives "alpha (Full)".
    QString Task(const QString& profileName, bool enabled)
    {
        const QString name = kTaskNamePrefix + profileName + QStringLiteral(" (Full)");
        EXPECT_TRUE(Scheduler.CreateTask(name, QStringLiteral("/bin/true"), QStringLiteral("-b")));
        if (!enabled) {
            // A task is created enabled. To disable it, Activate hands out its record, the flag is
            // set there, and Save, which takes no name, writes it back with 0 as success.
            TZEVTaskRecord* record = Scheduler.Activate(name);
            EXPECT_NE(record, nullptr);
            record->Flags |= TASK_FLAG_DISABLED;
            EXPECT_EQ(Scheduler.Save(), 0);
        }
        return name;
    }
    // Adds a schedule to the profile's own collection and returns it, so a caller can change more
    // fields, as the first test does with BackupType. Left alone, the type is bkFull, hence the
    // "(Full)" captions. The task name stays empty for the program's own engine.
    TZEVScheduleParams* AddSchedule(TBackupSet& s, const QByteArray& id, TZEVSchedulerEngine engine,
                                    const QString& task = QString())
    {
        TZEVScheduleParams* p = s.GetSchedules()->Add();
        p->ScheduleID = id;
        p->SchedulerEngine = engine;
        p->MSScheduleTitle = task;
        // A DOS date counts years from 1980 in its top bits: 2026 becomes 46, below the 64 that
        // would reach the sign bit of int32_t. DOS times step by two seconds, so 9:00:00 loses
        // nothing.
        p->StartDateTime = int32_t(zevb::platform::DateTimeToDos(QDateTime(QDate(2026, 1, 5), QTime(9, 0)), true));
        return p;
    }
    // The rows as "name|status|schedule|next|last|scheduler", indented by level.
    QStringList Rows() const
    {
        QStringList rows;
        const TZEVNodeModel* model = Frame->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n)) {
            QStringList cells;
            // Cells come from the model, not the view, so column 5 is included although the tree
            // hides it.
            for (int c = 0; c < 6; ++c)
                cells << model->CellText(n, c);
            rows << QString(n->Level() * 2, QLatin1Char(' ')) + cells.join(QLatin1Char('|'));
        }
        return rows;
    }
    // Returns the first row with this caption, or nullptr. A profile with a full backup on both
    // engines has two rows of the same caption; tests with such a profile search by KeyPath, which
    // holds the schedule's identifier.
    TZEVTreeNode* RowNode(const QString& caption) const
    {
        const TZEVNodeModel* model = Frame->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            if (n->Data.Caption == caption)
                return n;
        return nullptr;
    }
    // A visible separator is listed as "-", so a comparison also catches a separator left over
    // beside hidden entries. The action's own visible flag is read, so the menu need not be open.
    QStringList VisibleEntries() const
    {
        QStringList entries;
        for (QAction* a : Frame->PopupMenu()->actions())
            if (a->isVisible())
                entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return entries;
    }
};

TEST_F(SchedulesViewTest, RowsOfBothEnginesAndOfGoneOrDisabledTasks)
{
    const QString onTask = Task(QStringLiteral("alpha"), true);
    const QString offTask = Task(QStringLiteral("beta"), false);
    // This name is put into a schedule but no such task is created, which gives the same state as
    // a task deleted behind the program's back.
    const QString goneTask = kTaskNamePrefix + QStringLiteral("gamma (Full)");
    MakeProfile(QStringLiteral("profiles/alpha"), [&](TBackupSet& s) {
        s.ProfileID = "ID-A";
        AddSchedule(s, "S-OWN", schedulerZEVV1)->BackupType = bkIncremental;
        AddSchedule(s, "S-ON", schedulerWin, onTask);
    });
    MakeProfile(QStringLiteral("profiles/beta"), [&](TBackupSet& s) {
        s.ProfileID = "ID-B";
        AddSchedule(s, "S-OFF", schedulerWin, offTask);
        AddSchedule(s, "S-GONE", schedulerWin, goneTask);
    });
    // A profile without schedules must add neither a row nor, later, a group.
    MakeProfile(QStringLiteral("profiles/none"), [](TBackupSet& s) { s.ProfileID = "ID-N"; });
    List.LoadProfiles(WorkSettings.optProfilesPath);
    Frame->RefreshAll();

    TBackupSet* alpha = List.FindProfileById("ID-A");
    TZEVScheduleParams* own = alpha->GetSchedules()->FindByID("S-OWN");
    TZEVMSTaskInfo on;
    Scheduler.GetTaskInfo(onTask, on);
    ASSERT_FALSE(on.ScheduleText.isEmpty());
    const QStringList rows = Rows();
    // Expected cells are asked from the schedule and the scheduler, since a next run depends on
    // the current time. The list's contains() compares whole strings, so all six cells must match.
    EXPECT_TRUE(rows.contains("alpha (Incremental)|" + own->GetStatusText() + "|" + own->GetScheduleText() + "|" +
                              own->GetNextRunText([this] { return Controller->Now(); }) + "|" +
                              own->GetLastRunText() + "|Zevarc Scheduler"))
        << rows.join('\n').toStdString();
    EXPECT_TRUE(rows.contains("alpha (Full)|" + on.StatusText + "|" + on.ScheduleText + "|" + on.NextRunText + "|" +
                              on.LastRunText + "|System Scheduler"))
        << rows.join('\n').toStdString();
    // A disabled task still shows when it last ran; a deleted one has nothing to show.
    TZEVMSTaskInfo off;
    Scheduler.GetTaskInfo(offTask, off);
    EXPECT_TRUE(rows.contains("beta (Full)|Disabled|Disabled|Disabled|" + off.LastRunText + "|System Scheduler"))
        << rows.join('\n').toStdString();
    // The empty cell between the two last bars is the last run, for which no task is left to ask.
    EXPECT_TRUE(rows.contains("gamma (Full)|Disabled|Disabled|Disabled||System Scheduler")) << rows.join('\n').toStdString();
    // Two schedules in alpha and two in beta make four rows; the profile "none" adds nothing.
    EXPECT_EQ(rows.size(), 4);
    EXPECT_EQ(RowNode("alpha (Incremental)")->Data.ImageIndex, 104);
    EXPECT_EQ(RowNode("gamma (Full)")->Data.ImageIndex, 105);
    EXPECT_TRUE(Frame->Tree()->isColumnHidden(5));

    // Grouped: the profiles with schedules only, each over its rows.
    Frame->PopupMenu()->findChild<QAction*>("actSTGroupByProfiles")->trigger();
    // Triggering the action changes the settings object and regroups the tree at once; no
    // RefreshAll is needed before the nodes are read.
    EXPECT_TRUE(Options->optSchedulesGroupByProfiles);
    QStringList grouped;
    const TZEVNodeModel* model = Frame->Tree()->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        grouped << QString(n->Level() * 2, QLatin1Char(' ')) + n->Data.Caption;
    // "gamma (Full)" stands under beta: the group is the profile that holds the schedule, while a
    // system row's caption comes from the task name without its prefix.
    EXPECT_EQ(grouped, QStringList({"alpha", "  alpha (Incremental)", "  alpha (Full)", "beta", "  beta (Full)",
                                    "  gamma (Full)"}))
        << grouped.join('\n').toStdString();
    Frame->show();
    TZEVBProgramHarness::SaveScreen(Frame.get(), QStringLiteral("frameScheduledTasks_grouped"));
}

TEST_F(SchedulesViewTest, MenuFollowsTheNodeAndTheBinding)
{
    MakeProfile(QStringLiteral("profiles/alpha"), [&](TBackupSet& s) {
        s.ProfileID = "ID-A";
        AddSchedule(s, "S-OWN", schedulerZEVV1);
    });
    List.LoadProfiles(WorkSettings.optProfilesPath);
    // Set before RefreshAll, which builds the tree by this option.
    Options->optSchedulesGroupByProfiles = true;
    Frame->RefreshAll();
    Frame->Tree()->SetFocusedNode(RowNode("alpha"));
    // The entries are worked out from the focused node, so the update must follow each change of
    // focus.
    Frame->UpdatePopupMenu();
    EXPECT_EQ(VisibleEntries(), QStringList({"Group By Profiles", "-", "Refresh"}));
    EXPECT_TRUE(Frame->MenuAction("actSTGroupByProfiles")->isChecked());
    Frame->Tree()->SetFocusedNode(RowNode("alpha (Full)"));
    Frame->UpdatePopupMenu();
    EXPECT_EQ(VisibleEntries(),
              QStringList({"Edit", "Edit Profile", "Open Profile", "-", "Run", "-", "Group By Profiles", "-", "Refresh"}));

    // Bound to one profile: never grouped, and only "Edit" and "Refresh".
    Frame->ShowProfile(List.FindProfileById("ID-A"));
    // The grouping option is still on here. A group node over the one schedule would make the
    // count 2, so 1 shows that binding to a profile overrides the option.
    EXPECT_EQ(Frame->Tree()->Model()->TotalCount(), 1);
    Frame->Tree()->SetFocusedNode(Frame->Tree()->Model()->FirstNode());
    Frame->UpdatePopupMenu();
    EXPECT_EQ(VisibleEntries(), QStringList({"Edit", "-", "Refresh"}));
}

TEST_F(SchedulesViewTest, RunGoesToTheServiceOnlyWhileItRuns)
{
    const QString task = Task(QStringLiteral("alpha"), true);
    MakeProfile(QStringLiteral("profiles/alpha"), [&](TBackupSet& s) {
        s.ProfileID = "ID-A";
        AddSchedule(s, "S-OWN", schedulerZEVV1);
        AddSchedule(s, "S-WIN", schedulerWin, task);
    });
    List.LoadProfiles(WorkSettings.optProfilesPath);
    Frame->RefreshAll();
    QList<QByteArray> sent;
    MainHooks().SendRunSchedule = [&](TBackupSet*, const QByteArray& id) { sent << id; };
    TServiceStatus state;
    int asked = 0;
    // The comma expression counts the question and then returns a copy of state. As state is
    // captured by reference, later assignments change the answer without a new hook.
    MainHooks().GetServiceState = [&] { return ++asked, state; };
    MainHooks().IsServiceRunningIn = [](const TServiceStatus& s) { return s.State == TServiceState::Running; };
    // Both schedules show as "alpha (Full)", so the row is found by its identifier. The node is
    // used again for the runs below.
    TZEVTreeNode* own = nullptr;
    for (TZEVTreeNode* n = Frame->Tree()->Model()->FirstNode(); n; n = Frame->Tree()->Model()->NextNode(n))
        if (n->Data.KeyPath == "S-OWN")
            own = n;
    ASSERT_NE(own, nullptr);
    // A state the service manager did not answer is said as such, never as a stopped service;
    // a stopped or absent one is said so; each run asks once.
    const struct {
        TServiceStatus State;
        // The expected text; the fixture's Shown holds the actual ones.
        QString Shown;
    } refused[] = {
        {{TServiceState::Unknown, TZEVServiceState::Unknown, QStringLiteral("cancelled")},
         QStringLiteral("Cannot run the scheduled task. The service manager did not answer: cancelled.")},
        {{TServiceState::Unknown, TZEVServiceState::Unknown, QStringLiteral("Failed to connect to bus")},
         QStringLiteral("Cannot run the scheduled task. The service manager did not answer: Failed to connect to bus.")},
        {{TServiceState::Stopped, TZEVServiceState::Stopped, QString()},
         QStringLiteral("Cannot run the scheduled task. The Backup Service is not running.\r\n"
                        "Please start the Backup Service and try again.")},
        {{TServiceState::NotInstalled, TZEVServiceState::NotInstalled, QString()},
         QStringLiteral("Cannot run the scheduled task. The Backup Service is not running.\r\n"
                        "Please start the Backup Service and try again.")},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.Shown.toStdString());
        state = row.State;
        asked = 0;
        Shown.clear();
        Frame->Tree()->SetFocusedNode(own);
        Frame->RunSchedule();
        EXPECT_TRUE(sent.isEmpty());
        // Exactly one question per run: the message must describe the same answer that refused the
        // run, and a second question could bring a different one.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(Shown, QStringList({row.Shown}));
    }
    state = {TServiceState::Running, TZEVServiceState::Running, QString()};
    Frame->Tree()->SetFocusedNode(own);
    Frame->RunSchedule();
    // The list was not cleared since the refused runs, so a single entry also confirms that those
    // sent nothing.
    EXPECT_EQ(sent, QList<QByteArray>({"S-OWN"}));

    // A system task starts its service unit.
    QFile::remove(Posix("bin/calls"));
    const auto focusTask = [&] {
        for (TZEVTreeNode* n = Frame->Tree()->Model()->FirstNode(); n; n = Frame->Tree()->Model()->NextNode(n))
            if (n->Data.KeyPath == "S-WIN")
                Frame->Tree()->SetFocusedNode(n);
    };
    focusTask();
    Shown.clear();
    Frame->RunSchedule();
    // The log was removed before this run, so calls made while the task was created cannot satisfy
    // the check.
    QFile calls(Posix("bin/calls"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // The "--" ends the options, so a unit name that begins with a dash is still taken as a name.
    EXPECT_TRUE(calls.readAll().contains("start -- " + TZEVMsScheduler::TaskUnitName(task).toUtf8() + ".service"));
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
    // A start the manager refuses says so, with the manager's own words.
    Write("bin/systemctl", "#!/bin/sh\ncase \" $* \" in *\" start \"*)\n"
                           "  echo \"Job for $4 failed because the control process exited with error code.\" >&2; exit 1;;\n"
                           "esac\nexit 0\n");
    focusTask();
    Frame->RunSchedule();
    // The script names its fourth argument, so this text matches only if one argument comes before
    // "start", "--" and the unit. The line break that echo adds must be trimmed. Shown was empty
    // after the good start, so this is the one message.
    EXPECT_EQ(Shown, QStringList{"Cannot run the scheduled task \"" + task + "\".\r\n\r\nJob for " +
                                 TZEVMsScheduler::TaskUnitName(task) +
                                 ".service failed because the control process exited with error code."});
}

TEST_F(SchedulesViewTest, EditSavesTheScheduleUnderTheLockAndThenTellsTheService)
{
    const QString task = Task(QStringLiteral("alpha"), true);
    const QString file = MakeProfile(QStringLiteral("profiles/alpha"), [&](TBackupSet& s) {
        s.ProfileID = "ID-A";
        AddSchedule(s, "S-OWN", schedulerZEVV1);
        AddSchedule(s, "S-WIN", schedulerWin, task);
    });
    List.LoadProfiles(WorkSettings.optProfilesPath);
    Frame->RefreshAll();
    auto focus = [&](const QByteArray& id) {
        for (TZEVTreeNode* n = Frame->Tree()->Model()->FirstNode(); n; n = Frame->Tree()->Model()->NextNode(n))
            if (n->Data.KeyPath == QString::fromLatin1(id))
                Frame->Tree()->SetFocusedNode(n);
    };
    QStringList events;
    bool lockedDuringDialog = false;
    DialogRunners().ScheduleEditor = [&](TZEVScheduleParams* schedule, TBackupSet* profile) {
        // A second object on the same file tries the lock. Its failure shows that the edit holds
        // the file itself while the dialog is open.
        TBackupSet other(profile->FileName);
        lockedDuringDialog = !other.Lock();
        schedule->BackupType = bkDifferential;
        events << "dialog";
        return int(mrOk);
    };
    MainHooks().SendProfileChanged = [&](TBackupSet* p) {
        // The file holds the change when the service hears of it.
        events << QStringLiteral("told %1").arg(int(TBackupSet(p->FileName, TBackupSet::cmLoad)
                                                        .GetSchedules()
                                                        ->FindByID("S-OWN")
                                                        ->BackupType));
    };
    focus("S-OWN");
    Frame->EditSchedule();
    EXPECT_TRUE(lockedDuringDialog);
    // "told 2" carries the number of bkDifferential as read afresh from disk. Had the service been
    // told before the save, the hook would have read the old type and the text would differ.
    EXPECT_EQ(events, QStringList({"dialog", "told 2"}));
    EXPECT_FALSE(List.FindProfileById("ID-A")->IsLocked());
    // The caption follows the new type without a RefreshAll from the test, so the edit refreshes
    // the rows itself.
    EXPECT_TRUE(RowNode("alpha (Differential)") != nullptr) << Rows().join('\n').toStdString();

    // Cancelled: nothing saved, nobody told.
    events.clear();
    DialogRunners().ScheduleEditor = [&](TZEVScheduleParams*, TBackupSet*) {
        events << "dialog";
        return int(mrCancel);
    };
    // The row is looked up again by identifier, because its caption changed and the refresh may
    // have replaced its node.
    focus("S-OWN");
    Frame->EditSchedule();
    // The hook that adds "told" is still installed, so its absence here means that it was not
    // called.
    EXPECT_EQ(events, QStringList({"dialog"}));

    // A system task without its pages: the scheduler's own error.
    Shown.clear();
    focus("S-WIN");
    Frame->EditSchedule();
    EXPECT_EQ(Shown, QStringList({"Error E5291"}));
    // With scripted pages the task is saved with the change.
    auto pages = std::make_shared<TZEVScriptedTaskPages>();
    // The queued step plays the user's part: it changes the task record and returns true to
    // accept.
    pages->QueueStep([](TZEVTaskRecord& record, int, bool) {
        record.Flags |= TASK_FLAG_DISABLED;
        return true;
    });
    SetTaskPagesHandler(pages);
    focus("S-WIN");
    Frame->EditSchedule();
    EXPECT_FALSE(Scheduler.IsTaskEnabled(task));
    // The text ends at the bar before the last run, which is left open.
    EXPECT_TRUE(Rows().join('\n').contains("alpha (Full)|Disabled|Disabled|Disabled|")) << Rows().join('\n').toStdString();
    Frame->show();
    TZEVBProgramHarness::SaveScreen(Frame.get(), QStringLiteral("frameScheduledTasks"));
}

TEST_F(SchedulesViewTest, EditThatCannotSaveKeepsTheFileAndTellsNobody)
{
    const QString file = MakeProfile(QStringLiteral("profiles/alpha"), [&](TBackupSet& s) {
        s.ProfileID = "ID-A";
        AddSchedule(s, "S-OWN", schedulerZEVV1);
    });
    List.LoadProfiles(WorkSettings.optProfilesPath);
    Frame->RefreshAll();
    Frame->Tree()->SetFocusedNode(Frame->Tree()->Model()->FirstNode());
    int dialogs = 0;
    DialogRunners().ScheduleEditor = [&](TZEVScheduleParams* schedule, TBackupSet*) {
        ++dialogs;
        schedule->BackupType = bkDifferential;
        return int(mrOk);
    };
    bool told = false;
    MainHooks().SendProfileChanged = [&](TBackupSet*) { told = true; };
    const QString native = Posix("profiles/alpha.xml");
    // The immutable flag stops writing, renaming and deleting even for root, which file
    // permissions would not. Setting it needs privileges and a file system that supports it, so
    // the test is skipped elsewhere.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), native}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    Frame->EditSchedule();
    // Cleared right after the edit, before a failed assertion could leave the test, since the
    // fixture's folder could not be removed with an immutable file in it.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), native});
    // The dialog did open, so the failure came while saving and not before the edit began.
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(told);
    ASSERT_EQ(Shown.size(), 1);
    // Only the fixed start is compared; the reason after it depends on the system.
    EXPECT_TRUE(Shown.first().startsWith("Cannot edit backup set.\r\n")) << Shown.first().toStdString();
    EXPECT_EQ(TBackupSet(file, TBackupSet::cmLoad).GetSchedules()->FindByID("S-OWN")->BackupType, bkFull);
    // The dialog had already set bkDifferential, so the loaded profile must be back at bkFull too,
    // or the view would show a change that the file lacks.
    EXPECT_EQ(List.FindProfileById("ID-A")->GetSchedules()->FindByID("S-OWN")->BackupType, bkFull);
    // The lock must be released on the failing path as well, or the profile would stay closed to
    // later edits.
    EXPECT_FALSE(List.FindProfileById("ID-A")->IsLocked());
}

} // namespace

} // namespace framescheduledtasks_test
