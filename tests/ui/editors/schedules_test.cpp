// Schedules in the profile editor: the Schedule page with system scheduler tasks (names, the
// command line a task gets, the unit files written), the task pages, the schedule dialogs and
// the preview of run times.
#include "programharness.h"

#include "backupsetsmanager.h"
#include "editorrunners.h"
#include "editortesthelpers.h"
#include "framescheduledtasks.h"
#include "frmproperties.h"
#include "frmschedule.h"
#include "frmntservices.h"
#include "frmschedulepreview.h"
#include "frmtaskpages.h"
#include "localzone.h"
#include "propschedulepage.h"
#include "standinsystemctl.h"
#include "testservers.h"
#include "waitprobe.h"
#include "zevbglobals.h"
#include "zevvirtualtrees.h"
#include "zevwizard.h"

#include "foundation/zevbnodedata.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "platform/dostime.h"
#include "platform/process.h"
#include "profile/backupset.h"
#include "profile/zevscheduleparams.h"
#include "engine/profiles/archivelist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>

namespace schedules_test {

namespace pf = zevb::platform;

namespace {

// Schedule fields hold date and time as one DOS value: the date sits in the high 16 bits, the time
// of day in the low 16. Expected values go through the same conversion, so they compare bit for
// bit. DOS time counts in steps of two seconds; the tests pass whole minutes, so nothing is
// rounded away.
int Packed(const QDate& date, const QTime& time)
{
    return int(pf::DateTimeToDos(QDateTime(date, time)));
}

// The list of shown boxes grows through a test, so this can return the text of an earlier action's
// box. Read it straight after the action under test, before a later click adds another. It gives
// an empty string when no box was shown yet.
QString LastBox()
{
    const auto& shown = TZEVDialogQueue::Instance().Shown;
    return shown.isEmpty() ? QString() : shown.last().Text;
}

// Fixture for the schedule tests: a started program harness, a systemctl that never reaches the
// real manager, and a scheduler writing its unit files below the harness's folder. Tests make a
// profile, register handlers for the dialogs to come, run the editor through Edit, then compare
// the working copy, the saved file, the tasks and the unit files. Handlers must be registered
// before the click that opens their dialog, because that click does not return until the dialog is
// closed.
class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.Start());
        InstallProfileEditor();
        // systemctl is a stand-in: the real manager is never touched.
        const QString bin = h.Root() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        ASSERT_TRUE(WriteStandInSystemctl(bin));
        env.Set("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
        // The scheduler program the tasks start.
        Program = bin + QStringLiteral("/zevbsched");
        // The file must exist and be executable, since one test lets systemd-analyze verify a unit
        // whose command line starts it. The script does nothing and exits with 0.
        QFile program(Program);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexit 0\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The accessor is static, so this path applies to every schedule page of the process until
        // TearDown clears it.
        TZEVSchedulePage::SchedulerProgram() = Program;
        Units = h.Root() + QStringLiteral("/units");
        Scheduler.SetUnitFolder(Units);
        // /bin/true answers 0 to whatever it is given, so the scheduler's own check of a unit
        // passes here. The real check of a written unit is run by hand in the test of the counted
        // names.
        Scheduler.SetCheckProgram(QStringLiteral("/bin/true"));
        // Replaces the task pages by scripted steps: each queued step takes the place of one
        // opening of the pages, and its result stands for OK (true) or Cancel (false). The fixture
        // keeps a share of the object so that tests can queue steps and read Captions afterwards.
        Pages = std::make_shared<TZEVScriptedTaskPages>();
        SetTaskPagesHandler(Pages);
    }

    // These three settings belong to the process and not to the fixture. Left in place, a fixed
    // clock or a scripted handler would carry over into the next test.
    void TearDown() override
    {
        TZEVSchedulePage::SchedulerProgram().clear();
        TfrmSchedulePreview::TestClock() = {};
        SetTaskPagesHandler(nullptr);
    }

    QString ProfilesDir() const { return zevbmain::WorkSettings->optProfilesPath; }

    // Makes a listed profile in the profiles folder. The type is set, and the sync item fetched
    // for a sync profile, before the caller's setup runs, so setup already works on a profile of
    // its final kind.
    TBackupSet* MakeProfile(const QString& name, TZEVBackupSetType type = bsBackup,
                            const std::function<void(TBackupSet&)>& setup = {})
    {
        return MakeListedProfile(ProfilesDir(), name, [&](TBackupSet& p) {
            p.BackupSetType = type;
            if (type == bsSync)
                p.GetSingleSyncItem();
            if (setup)
                setup(p);
        });
    }

    // A profile with one schedule "S1" run by the system scheduler's task
    // "Zevarc Professional Task - <name> (Full)", which is made.
    TBackupSet* MakeTaskProfile(const QString& name)
    {
        // The schedule and the task are tied by this text alone: MSScheduleTitle in the profile
        // equals the name the task is created under. If the two differ, the page finds no task for
        // the row.
        const QString task = TaskOf(name);
        TBackupSet* profile = MakeProfile(name, bsBackup, [&](TBackupSet& p) {
            TZEVScheduleParams* s = p.GetSchedules()->Add();
            s->SchedulerEngine = schedulerWin;
            s->ScheduleID = "S1";
            s->MSScheduleTitle = task;
        });
        // Uses the same form of arguments the page builds itself: a leading blank, the quoted
        // profile file, then the switches. For "keep" that gives the words keep.xml, -b, -f and
        // -msscheduler.
        EXPECT_TRUE(Scheduler.CreateTask(task, Program, " \"" + name + ".xml\" -b -f -msscheduler"));
        return profile;
    }
    // Spells the name the schedule page gives a first full-backup task: "keep" becomes "Zevarc
    // Professional Task - keep (Full)". Further tasks of the same kind get a counter, which this
    // does not add.
    static QString TaskOf(const QString& name) { return "Zevarc Professional Task - " + name + " (Full)"; }

    // The stand-in systemctl behind a shell step run first ($here is its folder): a manager that
    // waits before it answers.
    void WrapSystemctl(const QByteArray& first)
    {
        const QString bin = h.Root() + QStringLiteral("/bin");
        ASSERT_TRUE(QFile::rename(bin + "/systemctl", bin + "/systemctl.py"));
        QFile wrapper(bin + "/systemctl");
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\nhere=$(dirname \"$0\")\n" + first + "\nexec \"$here/systemctl.py\" \"$@\"\n");
        wrapper.close();
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Edits the profile (nullptr: the template) on its schedule page; the script drives the
    // editor, which is cancelled afterwards when the script left it open.
    int Edit(TBackupSet* profile, const std::function<void(TfrmProperties*, TZEVSchedulePage*)>& script)
    {
        // Registered before EditProfile, which blocks until the editor closes. The script
        // therefore runs inside the open dialog and can use the test's locals by reference.
        h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* dialog) {
            auto* editor = static_cast<TfrmProperties*>(dialog);
            auto* page = qobject_cast<TZEVSchedulePage*>(editor->Page(QStringLiteral("tsSchedule")));
            EXPECT_NE(page, nullptr);
            if (page)
                script(editor, page);
            // A script that clicked btnNext has closed the editor already, and Edit then returns
            // mrOk. Otherwise, also when an ASSERT left the script early, the editor is cancelled
            // here so that the test cannot hang, and Edit returns mrCancel.
            if (dialog->isVisible())
                dialog->reject();
        });
        TfrmProperties editor;
        // Gives the editor the fixture's scheduler, so the tests look at the same tasks and unit
        // folder as the page does.
        editor.Scheduler = &Scheduler;
        return editor.EditProfile(profile, 1);
    }

    // Answers the engine dialog: the system scheduler or the own one, and the task type entry.
    void AnswerEngine(bool system, int typeIndex, const QString& screen = QString())
    {
        // Call this before the click that opens the dialog. The values are captured by copy
        // because the handler runs after this function has returned. For a backup profile the
        // tests rely on these entries: 0 is the default type, 1 Full and 3 Differential.
        h.OnDialog(QStringLiteral("frmScheduleEngine"), [=](QDialog* d) {
            Child<QRadioButton>(d, system ? "rbSchedulerWin" : "rbSchedulerZEVV1")->setChecked(true);
            Child<QComboBox>(d, "cboBackupType")->setCurrentIndex(typeIndex);
            if (!screen.isEmpty())
                TZEVBProgramHarness::SaveScreen(d, screen);
            Click(d, "btnOk");
        });
    }

    // Returns the ID of every schedule row in tree order; neither focus nor selection plays a
    // part. An empty result therefore means that the list shows no schedule.
    static QStringList FocusedIDs(TZEVSchedulePage* page)
    {
        QStringList ids;
        TZEVNodeModel* model = page->List()->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            ids.append(n->Data.KeyPath);
        return ids;
    }

    // Makes the row with this schedule ID the current one, which the edit, delete and run actions
    // then work on. An unknown ID leaves the current row as it was; with duplicate IDs the last
    // one in tree order wins.
    static void Focus(TZEVSchedulePage* page, const QByteArray& id)
    {
        TZEVVirtualTree* tree = page->List()->Tree();
        TZEVNodeModel* model = tree->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            if (n->Data.KeyPath.toLatin1() == id)
                tree->setCurrentIndex(model->IndexOf(n));
    }

    // Declared first and so destroyed last: the environment guard, the scheduler and the pages are
    // gone before the harness goes.
    TZEVBProgramHarness h;
    testservers::EnvGuard env;
    QString Program;
    QString Units;
    TZEVMsScheduler Scheduler;
    std::shared_ptr<TZEVScriptedTaskPages> Pages;
};

// ---- system scheduler tasks ------------------------------------------------------------------------

TEST_F(ScheduleTest, TasksGetCountedNamesAndTheProfileAsOneArgument)
{
    // Blanks, a quote, "%" and "$" in the profile's relative path.
    const QString awkward = QStringLiteral("my \"odd\" 100% $HOME set");
    // Each of the awkward characters has a meaning at some level: the quote in a command line, "%"
    // and "$" in a unit file, the blank in both. The name must still arrive as one argument.
    TBackupSet* profile = MakeProfile(awkward);
    const QString base = QStringLiteral("Zevarc Professional Task - ") + awkward + QStringLiteral(" (Full)");
    for (int i = 0; i < 3; ++i)
        Pages->QueueStep([](TZEVTaskRecord&, int startPage, bool wizard) {
            // A newly created task opens its pages on the schedule page and not as a wizard. One
            // step is queued for each of the three tasks the script makes.
            EXPECT_EQ(startPage, taskPageSchedule);
            EXPECT_FALSE(wizard);
            return true;
        });
    EXPECT_EQ(Edit(profile,
                   [&](TfrmProperties* f, TZEVSchedulePage* page) {
                       EXPECT_EQ(f->CurrentPage(), page);
                       for (int i = 0; i < 3; ++i) {
                           // The handler is registered anew before each click. Entry 1 gives the
                           // task its "(Full)", so all three tasks want the same name and the
                           // second and third must take a counter.
                           AnswerEngine(true, 1, i == 0 ? QStringLiteral("frmScheduleEngine") : QString());
                           Click(page, "btnCreateSchedule");
                       }
                       EXPECT_TRUE(f->WindowsTasksChanged);
                       // The counter starts at 2: the first task keeps the plain name, and the
                       // next two find it taken and become "[2]" and "[3]".
                       EXPECT_EQ(f->TasksCreated, QStringList({base, base + " [2]", base + " [3]"}));
                       EXPECT_EQ(FocusedIDs(page).size(), 3);
                       TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_schedule"));
                       // Saving is what keeps the tasks. If the script ended without it, Edit
                       // would cancel the editor and the new tasks would be deleted again.
                       Click(f, "btnNext"); // saves
                   }),
              mrOk);
    EXPECT_EQ(Pages->Captions, QStringList({base, base + " [2]", base + " [3]"}));

    // What the task runs: the scheduler program with the profile as one argument.
    TZEVTaskRecord* record = Scheduler.Activate(base + " [3]");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ApplicationName, Program);
    const QString relative = awkward + QStringLiteral(".xml");
    // Parameters begin with a blank and hold no program, so a program word is put in front to make
    // a full command line and dropped again with mid(1). What is left must be four words, the
    // first being the whole file name with its blanks and quotes.
    EXPECT_EQ(pf::SplitCommandLine(QStringLiteral("zevbsched") + record->Parameters).mid(1),
              QStringList({relative, "-b", "-f", "-msscheduler"}));
    // The unit passes systemd's own check, and its command line holds the same words.
    const QString service = Scheduler.ServicePath(base + " [3]");
    {
        pf::ProcessOptions o;
        o.capture = true;
        o.timeoutMs = 60000;
        const pf::ProcessResult verify = pf::RunProgram(
            QStringLiteral("systemd-analyze"),
            {QStringLiteral("verify"), QStringLiteral("--man=no"), service, Scheduler.TimerPath(base + " [3]")}, o);
        EXPECT_EQ(verify.exitCode, 0) << verify.output.constData();
        // An exit code of 0 is not enough for this test: a message that names a service file
        // counts as a complaint too.
        EXPECT_FALSE(verify.output.contains(".service:")) << verify.output.constData();
    }
    QFile unit(service);
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    // The unit file's own escapes are checked as text: the quote becomes \", "%" becomes "%%" and
    // "$" becomes "$$". Without the doubling, systemd would read "%" as the start of a specifier
    // and $HOME as a variable to fill in.
    EXPECT_TRUE(text.contains(QStringLiteral("\"my \\\"odd\\\" 100%% $$HOME set.xml\" \"-b\" \"-f\" \"-msscheduler\"")))
        << text.toStdString();

    // The saved profile keeps the three schedule items.
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    saved.LoadProfileData();
    ASSERT_EQ(saved.GetSchedules()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TZEVScheduleParams* s = saved.GetSchedules()->GetItem(i);
        EXPECT_EQ(s->SchedulerEngine, schedulerWin);
        EXPECT_EQ(s->BackupType, bkFull);
        EXPECT_TRUE(s->ScheduleID.startsWith("S")) << s->ScheduleID.constData();
        // The title follows the counter of the task: item 0 has the plain name, item 1 ends in "
        // [2]" and item 2 in " [3]".
        EXPECT_EQ(s->MSScheduleTitle, i == 0 ? base : base + QStringLiteral(" [%1]").arg(i + 1));
    }
}

TEST_F(ScheduleTest, SyncTaskRunsDefaultAndACancelledEditLeavesNoUnits)
{
    TBackupSet* sync = MakeProfile(QStringLiteral("mirror"), bsSync);
    Pages->QueueStep([](TZEVTaskRecord&, int, bool) { return false; }); // the pages cancelled: task kept
    EXPECT_EQ(Edit(sync,
                   [&](TfrmProperties*, TZEVSchedulePage* page) {
                       h.OnDialog(QStringLiteral("frmScheduleEngine"), [](QDialog* d) {
                           auto* types = Child<QComboBox>(d, "cboBackupType");
                           EXPECT_EQ(types->count(), 1);
                           EXPECT_EQ(types->itemText(0), QStringLiteral("Synchronize"));
                           // The list has one entry here, so no type is chosen; the test picks
                           // just the engine.
                           Child<QRadioButton>(d, "rbSchedulerWin")->setChecked(true);
                           Click(d, "btnOk");
                       });
                       Click(page, "btnCreateSchedule");
                       const QString name = QStringLiteral("Zevarc Professional Task - mirror (Default)");
                       TZEVTaskRecord* record = Scheduler.Activate(name);
                       // A failing ASSERT in a script leaves the script alone and not the test.
                       // Edit then still closes the editor, and the checks after it run.
                       ASSERT_NE(record, nullptr);
                       // A sync profile gets "-s" where a backup gets "-b", and its single type is
                       // passed as "-default".
                       EXPECT_TRUE(record->Parameters.endsWith(QStringLiteral(" -s -default -msscheduler")))
                           << record->Parameters.toStdString();
                       // One task is two files, a service and its timer. The task exists although
                       // its pages were cancelled, because that Cancel concerns the pages and not
                       // the schedule.
                       EXPECT_EQ(QDir(Units).entryList(QDir::Files).size(), 2);
                   }),
              mrCancel);
    // The editor was cancelled: the task it made is gone with both units.
    EXPECT_TRUE(QDir(Units).entryList(QDir::Files).isEmpty()) << QDir(Units).entryList(QDir::Files).join(' ').toStdString();
    TBackupSet saved(sync->FileName, TBackupSet::cmLoad);
    saved.LoadProfileData();
    EXPECT_EQ(saved.GetSchedules()->Count(), 0);
}

TEST_F(ScheduleTest, TemplateTaskGivesTheNewTaskItsTriggers)
{
    ASSERT_TRUE(Scheduler.CreateTask(QStringLiteral("tmpl"), Program, QStringLiteral("-x")));
    TZEVTaskTrigger weekly;
    weekly.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
    weekly.BeginDate = QDate(2026, 12, 1);
    weekly.StartTime = QTime(22, 0);
    weekly.DaysOfTheWeek = TASK_SATURDAY;
    // Activate makes the task the scheduler's current one and returns its record; the change stays
    // in memory until Save writes the units, with 0 meaning success. The weekly trigger differs
    // from what a new task gets by itself, so finding it in the new task shows where it came from.
    Scheduler.Activate(QStringLiteral("tmpl"))->Triggers = {weekly};
    ASSERT_EQ(Scheduler.Save(), 0);
    zevbmain::ProgramSettings->optSchedulerTemplateEnabled = true;
    zevbmain::ProgramSettings->optSchedulerTemplateName = QStringLiteral("tmpl");
    TBackupSet* profile = MakeProfile(QStringLiteral("templated"));
    Pages->QueueStep([](TZEVTaskRecord&, int, bool) { return true; });
    Edit(profile, [&](TfrmProperties* f, TZEVSchedulePage* page) {
        AnswerEngine(true, 3); // Differential
        Click(page, "btnCreateSchedule");
        Click(f, "btnNext");
    });
    const QString name = QStringLiteral("Zevarc Professional Task - templated (Differential)");
    TZEVTaskRecord* record = Scheduler.Activate(name);
    ASSERT_NE(record, nullptr);
    // The new task takes over the triggers and nothing else: the program and the arguments are its
    // own, and the template still has its "-x" at the end.
    EXPECT_EQ(record->Triggers, QList<TZEVTaskTrigger>({weekly}));
    EXPECT_EQ(record->ApplicationName, Program);
    EXPECT_EQ(record->Parameters, QStringLiteral(" \"templated.xml\" -b -d -msscheduler"));
    EXPECT_EQ(Scheduler.Activate(QStringLiteral("tmpl"))->Parameters, QStringLiteral("-x"));
}

TEST_F(ScheduleTest, DeletedTaskStaysOnCancelAndGoesOnSave)
{
    const QString name = TaskOf(QStringLiteral("keep"));
    TBackupSet* profile = MakeTaskProfile(QStringLiteral("keep"));
    // Deletes the only schedule in the editor and checks what holds in between. With save false,
    // Edit cancels; with save true, the profile is saved and the tasks noted for deletion are
    // removed. Pass warned when the save is expected to show a second box, so that it finds its
    // answer in the queue.
    const auto deleteIt = [&](bool save, bool warned = false) {
        return Edit(profile, [&](TfrmProperties* f, TZEVSchedulePage* page) {
            Focus(page, "S1");
            h.QueueAnswer(mrYes);
            if (warned)
                h.QueueAnswer(mrOk);
            Click(page, "btnDeleteSchedule");
            // Read before the save, because a warning shown by the save would then be the last
            // box.
            EXPECT_EQ(LastBox(), QStringLiteral("Are you sure you want to delete this schedule ?"));
            EXPECT_TRUE(FocusedIDs(page).isEmpty());
            EXPECT_EQ(f->TasksToDelete, QStringList({name}));
            EXPECT_TRUE(Scheduler.TaskExists(name)); // not before the save
            if (save)
                Click(f, "btnNext");
        });
    };
    EXPECT_EQ(deleteIt(false), mrCancel);
    EXPECT_TRUE(Scheduler.TaskExists(name));
    // A system scheduler that keeps the task: the profile is saved without the schedule and the
    // user is told which task may still start it.
    QFile table(h.Root() + QStringLiteral("/bin/table.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // The table maps the arguments of a systemctl call, joined by blanks, to a prepared result.
    // Here disabling this task's timer fails with exit code 1, and the key must match the call
    // word for word. Removing the file brings back the normal answers.
    table.write(QStringLiteral(R"({"--user disable --now -- %1.timer": {"rc": 1}})")
                    .arg(TZEVMsScheduler::TaskUnitName(name))
                    .toUtf8());
    table.close();
    EXPECT_EQ(deleteIt(true, true), mrOk);
    EXPECT_TRUE(Scheduler.TaskExists(name));
    EXPECT_TRUE(LastBox().startsWith(QStringLiteral("The system scheduler did not delete these scheduled tasks."))
                && LastBox().endsWith(name))
        << LastBox().toStdString();
    {
        TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
        saved.LoadProfileData();
        EXPECT_EQ(saved.GetSchedules()->Count(), 0);
    }
    // Kept by a second profile's edit, or gone already: no word.
    table.remove();
    // The last save dropped the schedule from the profile while its task stayed behind. The
    // schedule is put back under the same title so that there is something to delete once more,
    // this time with a manager that obeys.
    profile->GetSchedules()->Clear();
    TZEVScheduleParams* again = profile->GetSchedules()->Add();
    again->SchedulerEngine = schedulerWin;
    again->ScheduleID = "S1";
    again->MSScheduleTitle = name;
    ASSERT_TRUE(profile->SaveProfile());
    // The count before the edit is the base: one box more is the question, and a second would be
    // the warning that must not come. No answer is queued for it either.
    const qsizetype boxes = TZEVDialogQueue::Instance().Shown.size();
    EXPECT_EQ(deleteIt(true), mrOk);
    EXPECT_FALSE(Scheduler.TaskExists(name));
    EXPECT_EQ(TZEVDialogQueue::Instance().Shown.size(), boxes + 1) << "only the question";
    EXPECT_TRUE(QDir(Units).entryList(QDir::Files).isEmpty());
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    saved.LoadProfileData();
    EXPECT_EQ(saved.GetSchedules()->Count(), 0);
}

TEST_F(ScheduleTest, WizardOffersOnlyTheOwnEngineAndTheTemplateShowsNothing)
{
    // The new-profile wizard: the system scheduler needs a saved profile.
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* dialog) {
        // Edit is of no use here because it opens an existing profile; the handler drives the
        // editor that NewProfile opens below.
        auto* f = static_cast<TfrmProperties*>(dialog);
        auto* page = qobject_cast<TZEVSchedulePage*>(f->Page(QStringLiteral("tsSchedule")));
        ASSERT_NE(page, nullptr);
        h.OnDialog(QStringLiteral("frmScheduleEngine"), [](QDialog* d) {
            EXPECT_TRUE(Child<QRadioButton>(d, "rbSchedulerZEVV1")->isChecked());
            EXPECT_FALSE(Child<QRadioButton>(d, "rbSchedulerWin")->isEnabled());
            EXPECT_TRUE(Child<QLabel>(d, "lblNotSaved")->isVisible());
            // Four types for a backup profile, where a sync profile has one.
            EXPECT_EQ(Child<QComboBox>(d, "cboBackupType")->count(), 4);
            TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmScheduleEngine_new"));
            Click(d, "btnCancel");
        });
        Click(page, "btnCreateSchedule");
        // Cancelling the engine dialog must not leave a half-made schedule in the working copy.
        EXPECT_EQ(f->WorkingCopy()->GetSchedules()->Count(), 0);
        dialog->reject();
    });
    {
        TfrmProperties editor;
        editor.Scheduler = &Scheduler;
        EXPECT_EQ(editor.NewProfile(QString(), bsBackup, false), mrCancel);
    }

    // The template of a sync profile type lists no schedules and offers no buttons.
    TBackupSet templ(zevbmain::ProgramSettings->DefaultProfileFileName, TBackupSet::cmNew);
    templ.LoadProfileData();
    templ.BackupSetType = bsSync;
    // A schedule is really stored in the template, so the empty list further down shows that the
    // page hides it and not that there was none.
    TZEVScheduleParams* s = templ.GetSchedules()->Add();
    s->ScheduleID = "SK1";
    ASSERT_TRUE(templ.SaveProfile());
    EXPECT_EQ(Edit(nullptr,
                   [&](TfrmProperties* f, TZEVSchedulePage* page) {
                       f->Manager()->GoToPage(f->Manager()->FindPageBySheet(page));
                       EXPECT_TRUE(FocusedIDs(page).isEmpty());
                       for (const char* name : {"btnCreateSchedule", "btnEditSchedule", "btnDeleteSchedule"})
                           EXPECT_FALSE(Child<QPushButton>(page, name)->isEnabled()) << name;
                       EXPECT_FALSE(page->List()->isEnabled());
                       TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_schedule_template"));
                   }),
              mrCancel);
}

TEST_F(ScheduleTest, StatusLinesFollowTheManagerAndTheService)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("status"));
    using S = TServiceState;
    const struct {
        S serviceState;
        const char* message;
        const char* text;
    } rows[] = {{S::Running, "", "Zevarc Scheduler Service is running."},
                {S::Stopped, "", "Zevarc Scheduler Service is stopped."},
                {S::NotInstalled, "", "Zevarc Scheduler Service is not installed."},
                // Not answered: never "not installed".
                {S::Unknown, "cancelled",
                 "Zevarc Scheduler Service: unknown. The service manager did not answer: cancelled."}};
    for (const auto& row : rows) {
        // The hook answers in place of the service manager each time the page asks. It stays set
        // after the loop, so the edit with the failing scheduler below still gets the last row's
        // "unknown".
        MainHooks().GetServiceState = [&] {
            return TServiceStatus{row.serviceState, TZEVServiceState::Unknown, QString::fromLatin1(row.message)};
        };
        Edit(profile, [&](TfrmProperties* f, TZEVSchedulePage* page) {
            EXPECT_EQ(Child<QLabel>(page, "lblService")->text(), QLatin1String(row.text));
            EXPECT_EQ(Child<QLabel>(page, "lblWinScheduler")->text(), QStringLiteral("The system scheduler is running."));
            EXPECT_FALSE(Child<QPushButton>(page, "btnStartWinScheduler")->isEnabled());
            if (row.serviceState == S::Unknown) {
                f->Manager()->GoToPage(f->Manager()->FindPageBySheet(page));
                TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_schedule_unknownservice"));
            }
        });
    }
    // A manager that does not answer: the button only asks again, and says so ("Check"); asked
    // once, the answer is shown and "Start" is off.
    QFile table(h.Root() + QStringLiteral("/bin/table.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // Exit code 1 for the question about the manager's version is what the page takes as "did not
    // answer".
    table.write(R"({"--user show -p Version": {"rc": 1}})");
    table.close();
    const QString calls = h.Root() + QStringLiteral("/bin/calls.jsonl");
    Edit(profile, [&](TfrmProperties* f, TZEVSchedulePage* page) {
        EXPECT_EQ(Child<QLabel>(page, "lblWinScheduler")->text(), QStringLiteral("The system scheduler did not answer."));
        auto* check = Child<QPushButton>(page, "btnStartWinScheduler");
        EXPECT_TRUE(check->isEnabled());
        EXPECT_EQ(check->text(), QStringLiteral("Check"));
        f->Manager()->GoToPage(f->Manager()->FindPageBySheet(page));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_schedule_noanswer"));
        // The table goes before the click, so the manager answers again, and the recorded calls go
        // too, so the list checked below holds just what the click itself asked.
        table.remove();
        QFile::remove(calls);
        Click(page, "btnStartWinScheduler");
        EXPECT_EQ(Child<QLabel>(page, "lblWinScheduler")->text(), QStringLiteral("The system scheduler is running."));
        // Compared as a whole list: exactly one question, with no start command behind it,
        // although the same button can also start the scheduler.
        EXPECT_EQ(RecordedCalls(calls), QStringList{QStringLiteral("--user show -p Version")});
        EXPECT_FALSE(check->isEnabled());
        EXPECT_EQ(check->text(), QStringLiteral("Start"));
    });
    // "Service Manager": the dialog, then the service line read again.
    TServiceStatus state{TServiceState::Stopped, TZEVServiceState::Stopped, QString()};
    MainHooks().GetServiceState = [&] { return state; };
    DialogRunners().ServiceManager = [&] { state = {TServiceState::Running, TZEVServiceState::Running, QString()}; };
    Edit(profile, [&](TfrmProperties*, TZEVSchedulePage* page) {
        EXPECT_EQ(Child<QLabel>(page, "lblService")->text(), QStringLiteral("Zevarc Scheduler Service is stopped."));
        Click(page, "btnServiceManager");
        EXPECT_EQ(Child<QLabel>(page, "lblService")->text(), QStringLiteral("Zevarc Scheduler Service is running."));
    });
}

// The system scheduler is asked with the window served: opening the schedule page (the
// scheduler's state, each task's state and times), its Start, a task's Run from the list and the
// services picker. While a slow service manager answers (2 s a question), the
// window's thread keeps turning, never waiting on it, and what is shown is the answer. A manager
// that does not answer at all is left at the waiting window's Cancel.
TEST_F(ScheduleTest, TheSystemSchedulerIsAskedWithTheWindowServed)
{
    const QString name = TaskOf(QStringLiteral("slow"));
    TBackupSet* profile = MakeTaskProfile(QStringLiteral("slow"));
    TZEVMSTaskInfo info;
    // Asked before systemctl is slowed down. The texts serve as the expected row contents when the
    // slow manager is asked.
    Scheduler.GetTaskInfo(name, info);
    ASSERT_FALSE(info.StatusText.isEmpty());
    // Every question and start takes 2 s; "hang" makes the state's question wait for good.
    const QString bin = h.Root() + QStringLiteral("/bin");
    // The arguments are padded with a blank on both sides so that "show", "start" and "list-units"
    // match as whole words, at the ends as well; other commands run at full speed. The "hang" file
    // is looked up at every call, so a test can switch the behaviour while it runs. The long sleep
    // replaces the shell, so ending that process ends the wait with it.
    WrapSystemctl("case \" $* \" in *\" show \"*|*\" start \"*|*\" list-units \"*) [ -e \"$here/hang\" ] && exec sleep 600; "
                  "sleep 2;; esac");

    const auto calls = [&] { return RecordedCalls(bin + "/calls.jsonl"); };
    // Each case is one action measured on its own. Call is a part of the systemctl command line
    // that must turn up among the recorded calls, and Act runs the action with the watch in hand.
    const struct {
        const char* Name;
        const char* Call; // a call made meanwhile, as the stand-in recorded it
        std::function<void(TZEVLoopWatch&)> Act;
    } cases[] = {
        // The scheduler runs: it answered for the tasks.
        {"schedule page opens", "--user show --timestamp=unix",
         [&](TZEVLoopWatch& loop) {
             Edit(profile, [&](TfrmProperties*, TZEVSchedulePage* page) {
                 // Exclude wraps the test's own checks and screenshots, so that their time is not
                 // counted against the window's thread.
                 loop.Exclude([&] {
                     EXPECT_EQ(Child<QLabel>(page, "lblWinScheduler")->text(),
                               QStringLiteral("The system scheduler is running."));
                     TZEVNodeModel* model = page->List()->Tree()->Model();
                     ASSERT_NE(model->FirstNode(), nullptr);
                     EXPECT_EQ(model->FirstNode()->Data.Text1, info.StatusText);
                     EXPECT_EQ(model->FirstNode()->Data.Text4, info.LastRunText);
                 });
             });
         }},
        {"Check", "--user show -p Version",
         [&](TZEVLoopWatch& loop) {
             QFile table(bin + QStringLiteral("/table.json"));
             loop.Exclude([&] {
                 // Neither the tasks nor the scheduler's state are answered at the open.
                 const QString unit = TZEVMsScheduler::TaskUnitName(name);
                 // Both questions have to fail at the open. If the tasks were answered, that alone
                 // would count as a running scheduler and the button would not offer "Check". The
                 // second key repeats the whole argument line in order, ending in the timer and
                 // the service of the task.
                 QJsonObject failing;
                 failing[QStringLiteral("--user show -p Version")] = QJsonObject{{QStringLiteral("rc"), 1}};
                 failing[QStringLiteral("--user show --timestamp=unix -p Id -p NextElapseUSecRealtime -p "
                                        "LastTriggerUSec -p ActiveState -p ExecMainStartTimestamp -- ") +
                         unit + QStringLiteral(".timer ") + unit + QStringLiteral(".service")] =
                     QJsonObject{{QStringLiteral("rc"), 1}};
                 ASSERT_TRUE(table.open(QIODevice::WriteOnly));
                 table.write(QJsonDocument(failing).toJson());
                 table.close();
             });
             Edit(profile, [&](TfrmProperties*, TZEVSchedulePage* page) {
                 // Taken away while the editor is open, so the click gets a proper answer, still
                 // after the 2 s of the wrapper.
                 loop.Exclude([&] { table.remove(); });
                 Click(page, "btnStartWinScheduler");
                 EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] {
                     return Child<QLabel>(page, "lblWinScheduler")->text()
                         == QStringLiteral("The system scheduler is running.");
                 }));
             });
         }},
        {"Run from the list", "--user start --",
         [&](TZEVLoopWatch&) {
             Edit(profile, [&](TfrmProperties*, TZEVSchedulePage* page) {
                 Focus(page, "S1");
                 page->List()->RunSchedule();
             });
         }},
        {"services picker", "list-units",
         [&](TZEVLoopWatch& loop) {
             h.OnDialog(QStringLiteral("frmNTServices"), [&](QDialog* d) {
                 auto* picker = static_cast<TfrmNTServices*>(d);
                 // The picker is on screen before the answer is there: at this point the list
                 // holds the one line saying that it asks, and Listing turns false when the answer
                 // has filled it.
                 EXPECT_TRUE(picker->Listing());
                 // While it waits the list says it asks.
                 auto* list = picker->findChild<QTreeWidget*>(QStringLiteral("lvServices"));
                 ASSERT_NE(list, nullptr);
                 ASSERT_EQ(list->topLevelItemCount(), 1);
                 EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Asking the service manager..."));
                 loop.Exclude([&] { TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmNTServices_asking")); });
                 EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !picker->Listing(); }));
                 loop.Exclude([&] { TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmNTServices_listed")); });
                 d->reject();
             });
             QString service, display;
             TfrmNTServices::Execute(nullptr, service, display);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopWatchCase() = c.Name;
        // Cleared for each case, so that a call recorded by the case before cannot satisfy this
        // one.
        QFile::remove(bin + "/calls.jsonl");
        TZEVLoopWatch loop(20);
        c.Act(loop);
        loop.Stop();
        // Without this check, a case that asks nothing at all would pass the time limits below
        // with ease.
        EXPECT_FALSE(calls().filter(QString::fromLatin1(c.Call)).isEmpty()) << calls().join('\n').toStdString();
        // Waiting on systemctl would hold the thread 2 s; served, it waits one timer turn.
        EXPECT_LE(loop.LongestOwnWaitMs(), 1000) << "the window's thread waited on systemctl";
        EXPECT_TRUE(CpuWithinReferences(loop.LongestCpuMs(), loop.ReferenceMs(), 40));
        // The watch must have ticked often enough for its longest wait to mean something.
        EXPECT_GT(loop.Ticks(), 20);
    }
    LoopWatchCase().clear();

    // Five more tasks, for a refresh with a manager that does not answer.
    QStringList titles;
    // Together with the profile "slow" from above, these make six schedules with a system task in
    // the list.
    for (int i = 1; i <= 5; ++i) {
        const QString title = QStringLiteral("Zevarc Professional Task - five%1 (Full)").arg(i);
        MakeProfile(QStringLiteral("five%1").arg(i), bsBackup, [&](TBackupSet& p) {
            TZEVScheduleParams* s = p.GetSchedules()->Add();
            s->SchedulerEngine = schedulerWin;
            s->ScheduleID = "S1";
            s->MSScheduleTitle = title;
        });
        ASSERT_TRUE(Scheduler.CreateTask(title, Program, QStringLiteral(" \"five.xml\" -b -f -msscheduler")));
        titles << title;
    }
    // A manager that does not answer: Cancel ends the question at once, and it counts as no answer.
    ASSERT_TRUE(QFile(bin + "/hang").open(QIODevice::WriteOnly));
    TWaitProbe probe;
    // Starts as true, so the false below can come only from the cancelled call.
    bool running = true;
    probe.Run([&] { running = Scheduler.IsServiceRunning(); });
    probe.ExpectAnsweringAndCancelled();
    EXPECT_FALSE(running);

    // A refresh of five tasks (the rows, then the next runs) with that manager: one question, one
    // Cancel, and every row says the scheduler did not answer.
    TframeScheduledTasks view;
    view.Scheduler = &Scheduler;
    view.Init();
    TCancelEachWait cancelling;
    QStringList nextRuns;
    {
        // The refresh object must live across both the rows and the look-up of next runs, since
        // together they count as one refresh. The braces end it before the results are checked.
        const TZEVMsScheduler::TRefresh refresh(&Scheduler);
        view.RefreshAll();
        TZEVBMsTaskLookup lookup(&Scheduler);
        for (const QString& title : titles)
            nextRuns << QString::number(lookup.TaskNextRunTime(title));
    }
    cancelling.Stop();
    EXPECT_EQ(cancelling.Cancels(), 1);
    // A next run that could not be asked is reported as 0, once for each of the five titles.
    EXPECT_EQ(nextRuns, QStringList(5, QStringLiteral("0")));
    QStringList rows;
    TZEVNodeModel* model = view.Tree()->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Kind == nkSchedule && n->Data.Attributes == int32_t(schedulerWin))
            rows << n->Data.Text1;
    EXPECT_EQ(rows, QStringList(6, QStringLiteral("The system scheduler did not answer.")));

    // A stop signal's close while a question waits (before its waiting window shows) is put off
    // until the answer came: what the waiting code still uses is not freed under it.
    ASSERT_TRUE(QFile::remove(bin + "/hang"));
    // The pointer turns null by itself when the window is deleted, so the test can look at it
    // after the close without touching a freed object.
    QPointer<TfrmMain> window = h.Window;
    ASSERT_FALSE(window.isNull());
    // The close falls at 100 ms, in the middle of the 2 s the question takes. "hang" was removed
    // first, so an answer does come.
    QTimer::singleShot(100, window.data(), [window] { window->close(); });
    EXPECT_TRUE(Scheduler.IsServiceRunning());
    EXPECT_FALSE(window.isNull());
    EXPECT_NE(zevbmain::MsScheduler, nullptr);
    // The close was put off and not dropped: once the event loop turns again, the window goes.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return window.isNull() || !window->isVisible(); }));
}

// A profile's editor opened on its schedule page and closed with OK, as the program does it, with a
// service manager that answers in 2 s and with one that never answers. The open asks the tasks'
// states and the service's state once each (the scheduler runs: it answered for the tasks); the OK
// asks the tasks' states once for the next run and the rows, and nothing of the service. A
// question not answered ends the questions of its open or OK at one Cancel, and what was not asked
// is said to be unknown; the scheduler's button then asks again ("Check"), once.
TEST_F(ScheduleTest, AnEditorsOpenAndItsOKAskTheServiceManagerOnce)
{
    h.UseServiceHooks();
    // This test opens the editor through the program's own manager and not through Edit, so the
    // program-wide scheduler is used. It gets the same unit folder as the fixture's scheduler,
    // which creates the task, so that both see the same units.
    zevbmain::MsScheduler->SetUnitFolder(Units);
    zevbmain::MsScheduler->SetCheckProgram(QStringLiteral("/bin/true"));
    TBackupSet* profile = MakeTaskProfile(QStringLiteral("asked"));
    // Every question is counted, then answered in 2 s, or never while "hang" is there.
    const QString bin = h.Root() + QStringLiteral("/bin");
    WrapSystemctl("case \" $* \" in *\" show \"*) echo \"$*\" >> \"$here/asked\"; [ -e \"$here/hang\" ] && exec sleep 600; "
                  "sleep 2;; esac");
    // The questions asked since the last look: the tasks', the scheduler's and the service's.
    qsizetype seen = 0;
    // Each call returns the counts since the call before and moves the mark on, so calling it also
    // resets it. The order is tasks, scheduler, service: {1, 0, 1} means one question for the
    // tasks' states, none for the version and one for the service. A missing file counts as no
    // questions.
    const auto asked = [&] {
        QFile file(bin + "/asked");
        const QStringList all =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
        const QStringList fresh = all.mid(seen);
        seen = all.size();
        return QList<qsizetype>{fresh.filter("--timestamp=unix").size(), fresh.filter("-p Version").size(),
                                fresh.filter("LoadState").size()};
    };
    using Counts = QList<qsizetype>;
    const struct {
        const char* Name;
        bool Hangs;
    } rows[] = {{"answering in 2 s", false}, {"never answering", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Hangs) {
            ASSERT_TRUE(QFile(bin + "/hang").open(QIODevice::WriteOnly));
        }
        // The result is dropped: the call moves the mark past whatever was asked before this row.
        asked();
        // An optional, so that the canceller can be ended while the "Check" button is tried and a
        // new one, counting from zero, put in place for the OK.
        std::optional<TCancelEachWait> cancelling;
        if (row.Hangs)
            cancelling.emplace();
        Counts open, check, ok;
        int openCancels = 0;
        QString winStatus, button, service;
        h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* dialog) {
            auto* page = qobject_cast<TZEVSchedulePage*>(static_cast<TfrmProperties*>(dialog)->Page("tsSchedule"));
            ASSERT_NE(page, nullptr);
            // Taken first in the handler, so the count covers the opening of the editor and
            // nothing the test does afterwards.
            open = asked();
            winStatus = Child<QLabel>(page, "lblWinScheduler")->text();
            button = Child<QPushButton>(page, "btnStartWinScheduler")->text();
            service = Child<QLabel>(page, "lblService")->text();
            if (cancelling) {
                // Stopped before its count is read and before the click; a canceller still running
                // could end the very question that "Check" is meant to have answered.
                cancelling->Stop();
                openCancels = cancelling->Cancels();
                cancelling.reset();
                // The manager answers again: "Check" asks it once.
                QFile::remove(bin + "/hang");
                Click(page, "btnStartWinScheduler");
                check = asked();
                EXPECT_EQ(Child<QLabel>(page, "lblWinScheduler")->text(), "The system scheduler is running.");
                EXPECT_EQ(Child<QPushButton>(page, "btnStartWinScheduler")->text(), "Start");
                // The manager hangs again before OK is clicked, with a fresh canceller to end that
                // wait.
                ASSERT_TRUE(QFile(bin + "/hang").open(QIODevice::WriteOnly));
                cancelling.emplace();
            }
            Click(dialog, "btnNext"); // OK
        });
        zevbmain::BackupSetsManager->EditProfile(profile, 1);
        ok = asked();
        if (!row.Hangs) {
            EXPECT_EQ(open, Counts({1, 0, 1}));
            EXPECT_EQ(winStatus, "The system scheduler is running.");
            EXPECT_EQ(service, "Zevarc Scheduler Service is stopped.");
            EXPECT_EQ(ok, Counts({1, 0, 0}));
            continue;
        }
        cancelling->Stop();
        // The open's first question waits: its Cancel ends the open's questions, and the OK's.
        EXPECT_EQ(open, Counts({1, 0, 0}));
        EXPECT_EQ(openCancels, 1);
        EXPECT_EQ(winStatus, "The system scheduler did not answer.");
        EXPECT_EQ(button, "Check");
        EXPECT_EQ(service, "Zevarc Scheduler Service: unknown. The service manager did not answer: cancelled.");
        EXPECT_EQ(check, Counts({0, 1, 0}));
        // The tasks are asked once more on OK, although the open was cancelled: a Cancel holds for
        // the one open or OK it was given in.
        EXPECT_EQ(ok, Counts({1, 0, 0}));
        EXPECT_EQ(cancelling->Cancels(), 1);
        QFile::remove(bin + "/hang");
    }
}

// ---- the task pages -----------------------------------------------------------------------------------

TEST_F(ScheduleTest, TaskPagesEditTriggersAndSettings)
{
    // Puts the real task pages in place of the scripted handler from SetUp; TearDown removes them
    // again.
    InstallTaskPages();
    const QString name = QStringLiteral("pages task");
    ASSERT_TRUE(Scheduler.CreateTask(name, Program, QStringLiteral(" \"p.xml\" -b -f -msscheduler")));
    // Weekly on Monday and Friday every 2 weeks, in place of the daily trigger.
    h.OnDialog(QStringLiteral("frmTaskPages"), [](QDialog* d) {
        EXPECT_EQ(Child<QTabWidget>(d, "pcTaskPages")->currentIndex(), taskPageSchedule);
        EXPECT_FALSE(Child<QPushButton>(d, "btnBack")->isVisible());
        Click(d, "btnRemoveTrigger");
        EXPECT_EQ(Child<QListWidget>(d, "lbTriggers")->count(), 0);
        Click(d, "btnAddTrigger");
        // The trigger type constant doubles as the index in the list, so the entries must stay in
        // the order of the constants.
        Child<QComboBox>(d, "cboTriggerType")->setCurrentIndex(TASK_TIME_TRIGGER_WEEKLY);
        Child<QTimeEdit>(d, "dtpTriggerTime")->setTime(QTime(21, 15));
        Child<QDateEdit>(d, "dtpTriggerBegin")->setDate(QDate(2026, 12, 14));
        Child<QSpinBox>(d, "seWeeklyInterval")->setValue(2);
        Click(d, "cbWeeklyMon");
        Click(d, "cbWeeklyFri");
        // A click toggles the box, so this turns the option off. The flag must then be missing
        // from the record's Flags.
        Click(d, "chkRunOnlyIfLoggedOn"); // was on
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmTaskPages"));
        Click(d, "btnOk");
    });
    EXPECT_TRUE(Scheduler.EditTask(name, nullptr, false));
    TZEVTaskRecord* record = Scheduler.Activate(name);
    ASSERT_NE(record, nullptr);
    TZEVTaskTrigger expected;
    expected.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
    expected.BeginDate = QDate(2026, 12, 14);
    expected.StartTime = QTime(21, 15);
    expected.Interval = 2;
    expected.DaysOfTheWeek = TASK_MONDAY | 0x20; // Monday, Friday
    ASSERT_EQ(record->Triggers.size(), 1);
    EXPECT_EQ(record->Triggers.first(), expected);
    EXPECT_EQ(record->Flags & TASK_FLAG_RUN_ONLY_IF_LOGGED_ON, 0u);
    EXPECT_EQ(record->ApplicationName, Program);
    TZEVMSTaskInfo info;
    Scheduler.GetTaskInfo(name, info);
    // The text in the task's information must be the one TriggerText makes of the same trigger, so
    // the list and the pages describe it alike.
    EXPECT_EQ(info.ScheduleText, TriggerText(expected));

    // Task page: disabled, parameters changed; Cancel changes nothing.
    h.OnDialog(QStringLiteral("frmTaskPages"), [](QDialog* d) {
        Child<QTabWidget>(d, "pcTaskPages")->setCurrentIndex(taskPageTask);
        Child<QLineEdit>(d, "edtParameters")->setText(QStringLiteral("changed"));
        Click(d, "btnCancel");
    });
    // EditTask returns false on Cancel, and the record must still hold the old arguments: the
    // pages may not write into it before OK.
    EXPECT_FALSE(Scheduler.EditTask(name, nullptr, false));
    EXPECT_EQ(Scheduler.Activate(name)->Parameters, QStringLiteral(" \"p.xml\" -b -f -msscheduler"));
    h.OnDialog(QStringLiteral("frmTaskPages"), [](QDialog* d) {
        Child<QTabWidget>(d, "pcTaskPages")->setCurrentIndex(taskPageTask);
        Click(d, "chkTaskEnabled");
        Child<QLineEdit>(d, "edtParameters")->setText(QStringLiteral(" \"q.xml\" -b -i -msscheduler"));
        Click(d, "btnOk");
    });
    EXPECT_TRUE(Scheduler.EditTask(name, nullptr, false));
    EXPECT_FALSE(Scheduler.IsTaskEnabled(name));
    EXPECT_EQ(Scheduler.Activate(name)->Parameters, QStringLiteral(" \"q.xml\" -b -i -msscheduler"));

    // A trigger the units cannot hold keeps the pages open with a warning.
    h.OnDialog(QStringLiteral("frmTaskPages"), [](QDialog* d) {
        // Both days were set by the first edit, so these two clicks clear them and leave a weekly
        // trigger without a weekday. OK must refuse it, and the pages stay open for the next step.
        Click(d, "cbWeeklyMon");
        Click(d, "cbWeeklyFri"); // no day left
        TZEVDialogQueue::Instance().QueueAnswer(mrOk);
        Click(d, "btnOk");
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(LastBox().startsWith(QStringLiteral("The task cannot be saved:"))) << LastBox().toStdString();
        // OK without any trigger asks whether to delete the task; Yes deletes it.
        Click(d, "btnRemoveTrigger");
        TZEVDialogQueue::Instance().QueueAnswer(mrYes);
        Click(d, "btnOk");
    });
    // The result is true although the task is gone: the pages were left with OK, and deleting the
    // task was the user's answer on the way.
    EXPECT_TRUE(Scheduler.EditTask(name, nullptr, false));
    EXPECT_EQ(LastBox(), QStringLiteral("Task not scheduled. Do you want to delete this task?"));
    EXPECT_FALSE(Scheduler.TaskExists(name));

    // A new task: the pages open as a wizard on the first page; Cancel deletes the task.
    ASSERT_TRUE(Scheduler.CreateTask(QStringLiteral("fresh"), Program, QString()));
    h.OnDialog(QStringLiteral("frmTaskPages"), [](QDialog* d) {
        EXPECT_EQ(Child<QTabWidget>(d, "pcTaskPages")->currentIndex(), taskPageTask);
        EXPECT_TRUE(Child<QPushButton>(d, "btnBack")->isVisible());
        EXPECT_EQ(Child<QPushButton>(d, "btnOk")->text(), QStringLiteral("Finish"));
        Click(d, "btnNext");
        EXPECT_EQ(Child<QTabWidget>(d, "pcTaskPages")->currentIndex(), taskPageSchedule);
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmTaskPages_wizard"));
        Click(d, "btnCancel");
    });
    // The last argument opens the pages as a wizard for a new task. Cancelling there removes the
    // task, and as the other one was deleted above, the unit folder ends up empty.
    EXPECT_FALSE(Scheduler.EditTask(QStringLiteral("fresh"), nullptr, true));
    EXPECT_FALSE(Scheduler.TaskExists(QStringLiteral("fresh")));
    EXPECT_TRUE(QDir(Units).entryList(QDir::Files).isEmpty());
}

// ---- the schedule dialog ------------------------------------------------------------------------------

TEST_F(ScheduleTest, ScheduleDialogEdgeCases)
{
    TBackupSet* weekly = MakeProfile(QStringLiteral("Weekly"), bsBackup, [](TBackupSet& p) {
        p.GetSchedules()->Add()->ScheduleID = "SKfirst";
    });
    weekly->LoadProfileData();
    TZEVScheduleParamsCollection* schedules = weekly->GetSchedules();
    ASSERT_EQ(schedules->Count(), 1);

    // Cancel on a new schedule keeps the count.
    h.OnDialog(QStringLiteral("frmSchedule"), [](QDialog* d) {
        EXPECT_EQ(Child<QTabWidget>(d, "pcSchedule")->currentIndex(), 0); // "Task" first
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSchedule_task"));
        Click(d, "btnCancel");
    });
    // A cancelled new schedule gives a null pointer, and the collection must be back at its old
    // count.
    EXPECT_EQ(TfrmSchedule::ExecuteNew(schedules, weekly, bkIncremental), nullptr);
    EXPECT_EQ(schedules->Count(), 1);

    // The second schedule of "Weekly": "SK" and the text Weekly2; weekly from the dialog.
    h.OnDialog(QStringLiteral("frmSchedule"), [](QDialog* d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edtRun")->text(), QStringLiteral("Weekly"));
        EXPECT_EQ(Child<QComboBox>(d, "cboBackupType")->currentText(), QStringLiteral("Incremental"));
        Child<QTabWidget>(d, "pcSchedule")->setCurrentIndex(1);
        Child<QComboBox>(d, "cboRecurringType")->setCurrentIndex(1);
        Child<QLineEdit>(d, "edtWeeklyInterval")->setText(QStringLiteral("x")); // no number: 1
        // A new schedule starts with all seven days set, so clicking these five clears them and
        // leaves Monday and Friday.
        for (const char* day : {"cbWeeklyTue", "cbWeeklyWed", "cbWeeklyThu", "cbWeeklySat", "cbWeeklySun"})
            Click(d, day);
        Click(d, "rbDayFreqIntervalMode");
        Child<QComboBox>(d, "cboDayFreqUnit")->setCurrentIndex(1);
        EXPECT_FALSE(Child<QLabel>(d, "lblSchedule")->text().isEmpty());
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSchedule"));
        Click(d, "btnOk");
    });
    TZEVScheduleParams* made = TfrmSchedule::ExecuteNew(schedules, weekly, bkIncremental);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(schedules->Count(), 2);
    // The ID is built from a hash of the profile name and the number of the new schedule. With one
    // schedule present, the text hashed is "Weekly2". Only the start is compared, as the test does
    // not fix what follows the "7".
    const QByteArray stem = "SK" + QByteArray::number(StringHashOfText(QStringLiteral("Weekly2"))) + "7";
    EXPECT_TRUE(made->ScheduleID.startsWith(stem)) << made->ScheduleID.constData();
    EXPECT_EQ(made->SchedulerEngine, schedulerZEVV1);
    EXPECT_EQ(made->BackupType, bkIncremental);
    EXPECT_EQ(made->RecurringType, zsrkWeekly);
    EXPECT_EQ(made->WeeklyInterval, 1);
    EXPECT_TRUE(made->WeeklyMon && made->WeeklyFri);
    EXPECT_FALSE(made->WeeklyTue || made->WeeklyWed || made->WeeklyThu || made->WeeklySat || made->WeeklySun);
    EXPECT_FALSE(made->DayFreqOneshotMode);
    EXPECT_EQ(made->DayFreqUnit, schHour);
    // Masked to the low 16 bits, so just the time of day is compared and today's date cannot upset
    // the test. For 23:59 that half is 23 * 2048 + 59 * 32 = 48992.
    EXPECT_EQ(made->DayFreqEndTime & 0xffff, Packed(QDate::currentDate(), QTime(23, 59)) & 0xffff);

    // A yearly schedule stores the list's current item on OK; hidden monthly values round-trip.
    made->RecurringType = zsrkYearly;
    made->MonthlyDayMode = false;
    made->MonthlyIndexValue = 3;
    made->MonthlyIndexType = 7;
    h.OnDialog(QStringLiteral("frmSchedule"), [](QDialog* d) {
        EXPECT_EQ(Child<QTabWidget>(d, "pcSchedule")->currentIndex(), 1); // "Schedule" first
        Click(d, "btnOk");
    });
    EXPECT_EQ(TfrmSchedule::ExecuteEdit(made, weekly), mrOk);
    EXPECT_EQ(made->RecurringType, zsrkDaily);
    EXPECT_FALSE(made->MonthlyDayMode);
    EXPECT_EQ(made->MonthlyIndexValue, 3);
    EXPECT_EQ(made->MonthlyIndexType, 7);
    EXPECT_FALSE(made->DailyEveryWeekDay);

    // "Advanced..." changes the start and end; Cancel puts back what the schedule had.
    made->StartDateTime = Packed(QDate(2026, 1, 5), QTime(7, 0));
    // A known starting point for the two edits below: the first must bring back exactly these
    // values, the second must replace them.
    made->EndType = schetNone;
    made->EndDateTime = Packed(QDate(2026, 1, 5), QTime(7, 0));
    made->EndEventCount = 4;
    // Serves both edits that click "Advanced...", the one that is cancelled and the one that is
    // kept.
    h.OnDialog(QStringLiteral("frmAdvSchedule"), [](QDialog* d) {
        Child<QDateEdit>(d, "dtpStartDate")->setDate(QDate(2027, 2, 3));
        Click(d, "rbetTriggerCount");
        EXPECT_TRUE(Child<QLineEdit>(d, "edtEventCount")->isEnabled());
        EXPECT_FALSE(Child<QDateEdit>(d, "dtpEndDate")->isEnabled());
        Child<QLineEdit>(d, "edtEventCount")->setText(QStringLiteral("9"));
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmAdvSchedule"));
        Click(d, "btnOk");
    });
    int startWhileOpen = 0;
    h.OnDialog(QStringLiteral("frmSchedule"), [&](QDialog* d) {
        Click(d, "btnAdvanced");
        // Read while the schedule dialog is still open, because after Cancel the old value is back
        // and the change in between could no longer be seen.
        startWhileOpen = made->StartDateTime;
        Click(d, "btnCancel");
    });
    EXPECT_EQ(TfrmSchedule::ExecuteEdit(made, weekly), mrCancel);
    EXPECT_EQ(startWhileOpen, Packed(QDate(2027, 2, 3), QTime(7, 0))); // the summary wrote it at once
    EXPECT_EQ(made->StartDateTime, Packed(QDate(2026, 1, 5), QTime(7, 0)));
    EXPECT_EQ(made->EndType, schetNone);
    EXPECT_EQ(made->EndEventCount, 4);
    // ... and OK keeps them.
    h.OnDialog(QStringLiteral("frmSchedule"), [&](QDialog* d) {
        Click(d, "btnAdvanced");
        Click(d, "btnOk");
    });
    EXPECT_EQ(TfrmSchedule::ExecuteEdit(made, weekly), mrOk);
    EXPECT_EQ(made->StartDateTime, Packed(QDate(2027, 2, 3), QTime(7, 0)));
    EXPECT_EQ(made->EndType, schetTriggerCount);
    EXPECT_EQ(made->EndEventCount, 9);

    // A sync profile: only "Synchronize", stored as bkDefault.
    TBackupSet* sync = MakeProfile(QStringLiteral("pair"), bsSync);
    sync->LoadProfileData();
    TZEVScheduleParams* own = sync->GetSchedules()->Add();
    // Set to a type that a sync profile does not offer, so the bkDefault found afterwards must
    // have been written by the dialog.
    own->BackupType = bkFull;
    h.OnDialog(QStringLiteral("frmSchedule"), [](QDialog* d) {
        auto* types = Child<QComboBox>(d, "cboBackupType");
        EXPECT_EQ(types->count(), 1);
        EXPECT_EQ(types->itemText(0), QStringLiteral("Synchronize"));
        Click(d, "btnOk");
    });
    EXPECT_EQ(TfrmSchedule::ExecuteEdit(own, sync), mrOk);
    EXPECT_EQ(own->BackupType, bkDefault);

    // The schedules view's "Edit" reaches the same dialog through the runner.
    ASSERT_TRUE(bool(DialogRunners().ScheduleEditor));
    bool opened = false;
    h.OnDialog(QStringLiteral("frmSchedule"), [&](QDialog* d) {
        opened = true;
        Click(d, "btnCancel");
    });
    EXPECT_EQ(DialogRunners().ScheduleEditor(own, sync), mrCancel);
    EXPECT_TRUE(opened);
}

// ---- the preview --------------------------------------------------------------------------------------

class PreviewTest : public ScheduleTest {
protected:
    // Runs the preview of the schedule at `now`; the rows as "count|day|run time".
    QStringList Preview(TZEVScheduleParams& schedule, const QDateTime& now, const QString& screen = QString())
    {
        // Fixes the time the preview starts from. The lambda holds its own copy of the time,
        // because it stays installed after this function returns, until TearDown.
        TfrmSchedulePreview::TestClock() = [now] { return now; };
        QStringList rows;
        QString button;
        h.OnDialog(QStringLiteral("frmSchedulePreview"), [&](QDialog* d) {
            auto* preview = static_cast<TfrmSchedulePreview*>(d);
            // The rows arrive while the dialog is open, so they are read once the calculation has
            // ended. Before that the list may be incomplete and the close button is off.
            EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !preview->Running(); }));
            QTreeWidget* list = preview->List();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = list->topLevelItem(i);
                rows << item->text(0) + '|' + item->text(1) + '|' + item->text(2);
            }
            button = Child<QPushButton>(d, "btnStartStop")->text();
            if (!screen.isEmpty())
                TZEVBProgramHarness::SaveScreen(d, screen);
            Click(d, "btnClose");
        });
        TfrmSchedulePreview::Execute(&schedule);
        // "Start" shows that the run was over. The check also fails if the dialog never opened,
        // because the text is then still empty.
        EXPECT_EQ(button, QStringLiteral("Start"));
        return rows;
    }

    // The common base: every day from the given date at midnight. The caller still has to set the
    // time of day, either a single time or a range with an interval.
    static void Daily(TZEVScheduleParams& s, const QDate& start)
    {
        s.RecurringType = zsrkDaily;
        s.DailyEveryWeekDay = false;
        s.DailyInterval = 1;
        s.StartDateTime = Packed(start, QTime(0, 0));
    }
};

TEST_F(PreviewTest, RowsMatchHandComputedRunTimes)
{
    // 09:00 is past the daily run at 08:00, so the first row is the next day. The preview covers
    // 30 days with a run: one row each from 11 March gives 9 April as the last.
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0));
    TZEVScheduleParams daily;
    Daily(daily, QDate(2026, 3, 1));
    daily.DayFreqOneshotMode = true;
    daily.DayFreqOneshotTime = Packed(QDate(2026, 3, 1), QTime(8, 0));
    QStringList rows = Preview(daily, now, QStringLiteral("frmSchedulePreview"));
    ASSERT_EQ(rows.size(), 30);
    EXPECT_EQ(rows.first(), QStringLiteral("1|1|2026-03-11 - 08:00:00"));
    EXPECT_EQ(rows.last(), QStringLiteral("30|30|2026-04-09 - 08:00:00"));

    // Every 30 minutes from 08:00 to 10:00: five rows a day.
    daily.DayFreqOneshotMode = false;
    daily.DayFreqInterval = 30;
    daily.DayFreqUnit = schMinute;
    daily.DayFreqStartTime = Packed(QDate(2026, 3, 1), QTime(8, 0));
    daily.DayFreqEndTime = Packed(QDate(2026, 3, 1), QTime(10, 0));
    rows = Preview(daily, now);
    // Day 1 keeps 09:30 and 10:00; days 2 to 30 have five rows each.
    ASSERT_EQ(rows.size(), 2 + 29 * 5);
    // The run at 09:00 itself is not listed, because a run must lie after the start time. Row
    // numbers go on across days, while the second column counts the days: row 3 is the first of
    // day 2.
    EXPECT_EQ(rows.mid(0, 6), QStringList({"1|1|2026-03-10 - 09:30:00", "2|1|2026-03-10 - 10:00:00",
                                           "3|2|2026-03-11 - 08:00:00", "4|2|2026-03-11 - 08:30:00",
                                           "5|2|2026-03-11 - 09:00:00", "6|2|2026-03-11 - 09:30:00"}));
    // Counting 10 March as day 1, day 30 is 8 April, and 2 + 29 * 5 = 147 is the number of the
    // last row.
    EXPECT_EQ(rows.last(), QStringLiteral("147|30|2026-04-08 - 10:00:00"));
    EXPECT_EQ(rows.filter(QStringLiteral("|30|2026-04-08 - ")).size(), 5);

    // From tomorrow, ending after three triggers.
    TZEVScheduleParams three;
    Daily(three, QDate(2026, 3, 11));
    three.DayFreqOneshotMode = true;
    // Only the time of day counts in this field; its date lies ten days before the start of the
    // schedule and does not show in the rows.
    three.DayFreqOneshotTime = Packed(QDate(2026, 3, 1), QTime(6, 45));
    three.EndType = schetTriggerCount;
    // The end after three runs comes before the 30 days are used up, so the list stops at three
    // rows.
    three.EndEventCount = 3;
    EXPECT_EQ(Preview(three, now), QStringList({"1|1|2026-03-11 - 06:45:00", "2|2|2026-03-12 - 06:45:00",
                                                "3|3|2026-03-13 - 06:45:00"}));

    // A schedule the calculator refuses.
    TZEVScheduleParams broken;
    // With all bits set, the DOS value has month 15 and hour 31, which is no date. The message is
    // the whole result.
    broken.StartDateTime = int(0xffffffff);
    TfrmSchedulePreview::Execute(&broken);
    EXPECT_EQ(LastBox(), QStringLiteral("Wrong schedule parameters."));
}

TEST_F(PreviewTest, SpringClockChangeFollowsTheCalculator)
{
    // Must be in place before the date values below are made, because they are in local time.
    // Without a fixed zone, the result would depend on the machine that runs the test.
    TScopedLocalZone berlin("Europe/Berlin");
    TZEVScheduleParams s;
    Daily(s, QDate(2026, 3, 1));
    s.DayFreqOneshotMode = true;
    s.DayFreqOneshotTime = Packed(QDate(2026, 3, 1), QTime(2, 30));
    const QDateTime now(QDate(2026, 3, 27), QTime(12, 0));
    const QStringList rows = Preview(s, now);
    ASSERT_GE(rows.size(), 3);
    // 29 March 2026: 02:30 does not exist and fires at 03:30.
    EXPECT_EQ(rows.mid(0, 3), QStringList({"1|1|2026-03-28 - 02:30:00", "2|2|2026-03-29 - 03:30:00",
                                           "3|3|2026-03-30 - 02:30:00"}));
    TZEVSchedule calculator;
    ASSERT_TRUE(ScheduleParamsToJclSchedule(calculator, s));
    // The second half checks every row against the calculator itself, each run found from the one
    // before. The three rows above are worked out by hand, so an error shared by preview and
    // calculator would still show there.
    QDateTime at = calculator.NextEventAfter(now);
    for (int i = 0; i < rows.size(); ++i, at = calculator.NextEventAfter(at))
        EXPECT_EQ(rows[i].section('|', 2), at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd - HH:mm:ss")));
}

TEST_F(PreviewTest, StopWorksBetweenBatchesAndClosingWaits)
{
    TZEVScheduleParams s;
    Daily(s, QDate(2026, 3, 1));
    s.DayFreqOneshotMode = false;
    s.DayFreqInterval = 1;
    s.DayFreqUnit = schMinute;
    // A run every minute of the day gives 1440 rows for a full day, enough for the calculation to
    // be still under way when the handler looks at it.
    s.DayFreqStartTime = Packed(QDate(2026, 3, 1), QTime(0, 0));
    s.DayFreqEndTime = Packed(QDate(2026, 3, 1), QTime(23, 59));
    // Set directly and not through Preview, which waits for the end of the calculation, while this
    // test has to step in before it.
    TfrmSchedulePreview::TestClock() = [] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)); };
    int rowsAtStop = -1;
    h.OnDialog(QStringLiteral("frmSchedulePreview"), [&](QDialog* d) {
        auto* preview = static_cast<TfrmSchedulePreview*>(d);
        // Some rows must be there first: the stop is meant to fall between two batches and not
        // before the first.
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return preview->List()->topLevelItemCount() > 0; }));
        EXPECT_TRUE(preview->Running());
        EXPECT_FALSE(Child<QPushButton>(d, "btnClose")->isEnabled());
        // Neither way of closing may work during the run; the dialog has to be stopped first.
        d->reject(); // refused while running
        d->close();
        EXPECT_TRUE(d->isVisible());
        Click(d, "btnStartStop");
        EXPECT_FALSE(preview->Running());
        rowsAtStop = preview->List()->topLevelItemCount();
        // Gives a batch that was still queued the chance to run. After the stop it must not add
        // rows, so the count stays the same.
        QCoreApplication::processEvents();
        EXPECT_EQ(preview->List()->topLevelItemCount(), rowsAtStop);
        EXPECT_EQ(Child<QPushButton>(d, "btnStartStop")->text(), QStringLiteral("Start"));
        Click(d, "btnClose");
    });
    TfrmSchedulePreview::Execute(&s);
    EXPECT_GT(rowsAtStop, 0);
    EXPECT_LT(rowsAtStop, 30 * 1440);
}

// ---- end to end in the program --------------------------------------------------------------------------

TEST_F(ScheduleTest, OwnWeeklyScheduleReachesTheProfileFile)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("endtoend"));
    EXPECT_EQ(Edit(profile,
                   [&](TfrmProperties* f, TZEVSchedulePage* page) {
                       // Picks the program's own engine with entry 0, which is stored as
                       // bkDefault. OK there leads on to the schedule dialog, so the handler for
                       // that one is registered before the click as well.
                       AnswerEngine(false, 0);
                       h.OnDialog(QStringLiteral("frmSchedule"), [](QDialog* d) {
                           Child<QTabWidget>(d, "pcSchedule")->setCurrentIndex(1);
                           Child<QComboBox>(d, "cboRecurringType")->setCurrentIndex(1);
                           Click(d, "btnOk");
                       });
                       Click(page, "btnCreateSchedule");
                       EXPECT_TRUE(f->SchedulesChanged);
                       EXPECT_EQ(FocusedIDs(page).size(), 1);
                       Click(f, "btnNext");
                   }),
              mrOk);
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    saved.LoadProfileData();
    ASSERT_EQ(saved.GetSchedules()->Count(), 1);
    const TZEVScheduleParams* s = saved.GetSchedules()->GetItem(0);
    EXPECT_EQ(s->SchedulerEngine, schedulerZEVV1);
    EXPECT_EQ(s->RecurringType, zsrkWeekly);
    EXPECT_EQ(s->BackupType, bkDefault);
    EXPECT_TRUE(s->ScheduleID.startsWith("SK"));
    // The own engine works from the profile file alone, so no unit may have been written.
    EXPECT_TRUE(QDir(Units).entryList(QDir::Files).isEmpty());

    // Editing it from the list: the own dialog on the working copy, no lock of its own.
    EXPECT_EQ(Edit(profile,
                   [&](TfrmProperties* f, TZEVSchedulePage* page) {
                       // The ID comes from the copy loaded above, which lives to the end of the
                       // test; the editor reads the same file, so its row carries the same ID.
                       Focus(page, s->ScheduleID);
                       h.OnDialog(QStringLiteral("frmSchedule"), [](QDialog* d) {
                           Child<QLineEdit>(d, "edtWeeklyInterval")->setText(QStringLiteral("3"));
                           Click(d, "btnOk");
                       });
                       // Called on the list directly, the way its own edit action goes. The change
                       // lands in the editor's working copy and reaches the file with the click on
                       // btnNext.
                       page->List()->EditSchedule();
                       EXPECT_TRUE(f->SchedulesChanged);
                       Click(f, "btnNext");
                   }),
              mrOk);
    TBackupSet again(profile->FileName, TBackupSet::cmLoad);
    again.LoadProfileData();
    ASSERT_EQ(again.GetSchedules()->Count(), 1);
    EXPECT_EQ(again.GetSchedules()->GetItem(0)->WeeklyInterval, 3);
}

} // namespace

} // namespace schedules_test
