// The main program started in the test process: its two stages, the hand-over from a second
// zevbackup process, the close query and the ordered shut-down with what it writes.
#include "childsignal.h"
#include "programharness.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framelog.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevcommon.h"
#include "platform/instance.h"
#include "profile/zevbprofilegroups.h"

#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <signal.h>

namespace mainprogram_test {

namespace {

QStringList AppLogLines()
{
    // AppLog is a null pointer once the program has shut down, so the list is then empty and a
    // count on it gives 0.
    return zevbmain::AppLog ? zevbmain::AppLog->Lines() : QStringList();
}

// Counts lines, not occurrences: a line holding the text twice adds 1. The match is a
// case-sensitive substring, so a time stamp before the text does not matter.
int CountLines(const QStringList& lines, const QString& text)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); }));
}

// The "_app" logs in the settings folder's logs folder.
QStringList AppLogs(const TZEVBProgramHarness& h)
{
    QDir logs(h.SettingsFolder() + QStringLiteral("/Logs"));
    // Sorted by name, so last() is the highest name. A Logs folder that does not exist gives an
    // empty list, which is how a run without a log is recognised.
    return logs.entryList({QStringLiteral("*app*.txt")}, QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as empty, so a check for a text in it fails instead of
// stopping the test process.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The value of an element in a settings file's text.
QString Element(const QByteArray& xml, const QString& name)
{
    const QString text = QString::fromUtf8(xml);
    // Only the first plain tag with this name is found; one written with attributes does not
    // match. A missing element gives a null string, whose toInt() is 0.
    const int start = text.indexOf(QLatin1Char('<') + name + QLatin1Char('>'));
    if (start < 0)
        return QString();
    // Skips the tag itself: for "Title" found at 10, the value starts at 10 + 5 + 2 = 17. It ends
    // at the next "<", so an element with children gives only the text before the first child.
    const int from = start + name.size() + 2;
    return text.mid(from, text.indexOf(QLatin1Char('<'), from) - from);
}

// Runs zevbackup as a second process with the harness's environment; its exit code.
int RunSecond(const QStringList& arguments, QByteArray* errors = nullptr, bool pump = true)
{
    // The results -100 (did not start), -101 (still running after 30 seconds, killed) and -102
    // (crashed) are negative, so they cannot be mistaken for the program's own exit codes 0 and 1.
    // Without pump this process blocks and its event loop answers nothing meanwhile.
    QProcess second;
    second.start(TZEVBProgramHarness::ProgramPath(), arguments);
    if (!second.waitForStarted(10000))
        return -100;
    // The first instance answers from its event loop.
    if (pump)
        TZEVBProgramHarness::WaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000);
    else
        second.waitForFinished(30000);
    if (second.state() != QProcess::NotRunning) {
        // The killed process is waited for, since a QProcess must not be destroyed while its
        // process still runs.
        second.kill();
        second.waitForFinished();
        return -101;
    }
    // Filled only when the process ended by itself; after a failed start or a kill the caller's
    // array is left as it was.
    if (errors)
        *errors = second.readAllStandardError();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -102;
}

// A received command line together with the window's state at the moment it ran, which could no
// longer be told afterwards.
struct TCommandLine {
    QStringList Items;
    bool Initialised = false;
};

TEST(MainProgram, StartsShowsReadyAndShutsDownInOrderAgainAndAgain)
{
    TZEVBProgramHarness h;
    // Both rounds use one harness and so one settings folder: the second start reads what the
    // first exit wrote, and needs every global object to have been released and made anew.
    for (int run = 0; run < 2; ++run) {
        TfrmMain* window = h.Start();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(window->StatusText(0), "Ready");
        EXPECT_EQ(window->StatusText(2), "Jobs: 0 Running, 0 Waiting");
        EXPECT_TRUE(window->ProfilesFolderUsable());
        EXPECT_TRUE(window->NewProfileCommandsEnabled());
        EXPECT_EQ(window->windowTitle(), zevbmain::AppInfo->GetDisplayName());
        EXPECT_EQ(window->HelpFile(), QFileInfo(TZEVBProgramHarness::ProgramPath()).absolutePath() +
                                          "/zevbackuphelp.html");
        const QStringList lines = AppLogLines();
        // One line in the second round too: Lines() is expected to hold the current run only,
        // while the file on disk collects both.
        EXPECT_EQ(CountLines(lines, zevbmain::AppInfo->GetDisplayName() + " started."), 1);
        // The log frame shows the application log.
        auto* log = window->findChild<QListView*>("tvLog");
        ASSERT_NE(log, nullptr);
        EXPECT_GE(log->model()->rowCount(), 1);
        auto* tabs = window->findChild<QTabWidget*>("pcBottom");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Log");
        if (run == 0)
            TZEVBProgramHarness::SaveScreen(window, "main_window");
        // Taken while WorkSettings exists; the exit frees it, and the path is needed afterwards to
        // see that the folder is gone.
        const QString temp = zevb::platform::NativePath(zevbmain::WorkSettings->TempFolder);
        EXPECT_TRUE(QFileInfo(temp).isDir());

        ASSERT_TRUE(h.Exit());
        EXPECT_EQ(zevbmain::AppLog, nullptr);
        EXPECT_EQ(zevbmain::BackupSetsManager, nullptr);
        EXPECT_FALSE(QFileInfo::exists(temp));
        // One application log a day: each start of the day adds its lines to it.
        const QStringList logs = AppLogs(h);
        ASSERT_EQ(logs.size(), 1);
        const QByteArray last = ReadFile(h.SettingsFolder() + "/Logs/" + logs.last());
        // One such line for each completed shut-down: 1 after the first round, 2 after the second.
        EXPECT_EQ(QString::fromUtf8(last).count(QStringLiteral(" exiting.")), run + 1) << last.toStdString();
        // Element gives an empty string for a missing entry and toInt() makes it 0, so this one
        // check covers both a missing and an unset time.
        EXPECT_NE(Element(h.ReadSettingsFile("general.xml"), "LastRunDateTime").toInt(), 0);
    }
}

TEST(MainProgram, CreatesAndFreesTheProgramObjectsInOrder)
{
    TZEVBProgramHarness h;
    QStringList trace;
    // Set before Start, because the first objects are made during it and their events would be
    // lost.
    MainHooks().Trace = [&](const QString& event) { trace << event; };
    ASSERT_NE(h.Start(), nullptr);
    ASSERT_TRUE(h.Exit());
    // The shut-down is not the creation in reverse: WorkSettings, for one, is made before
    // ProgramSettings and also freed before it. AppLog and AppInfo go last, so they outlive the
    // other objects freed here. DataModule, LogFrame and Views have a create event but no free
    // event.
    const QStringList expected = {
        "create DataModule", "create LogFrame", "create AppInfo", "create AppLog", "create WorkSettings",
        "create ProgramSettings", "create ProfileGroups", "create Crypt", "create CDRW", "create Plugins",
        "create Views", "create MessageBars",
        // stage 2
        "create Splash", "create BackupClient", "create MsScheduler", "create BackupSetsManager",
        "create JobManager", "create BackupSetManager", "create PasswordManager", "free Splash",
        // shut-down
        "free BackupClient", "free BackupSetManager", "free PasswordManager", "free BackupSetsManager",
        "free MsScheduler", "free JobManager", "free MessageBars", "free ProfileGroups", "free WorkSettings",
        "free ProgramSettings", "free Plugins", "free CDRW", "free Crypt", "free AppLog", "free AppInfo"};
    // The whole lists are compared, so an additional, missing or swapped event fails, and the
    // message prints the order that was seen.
    EXPECT_EQ(trace, expected) << trace.join(", ").toStdString();
}

TEST(MainProgram, MissingProfilesFolderIsReportedOnceAndDisablesNewProfiles)
{
    TZEVBProgramHarness h;
    // The settings file holds paths in Windows form, so the folder below the harness's root is
    // converted first. Nothing creates it.
    const QString missing = zevb::platform::WindowsPath(h.Root() + "/no/profiles");
    h.WriteSettingsFile("worksettings.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" +
                                                missing.toUtf8() + "</optProfilesPath></ZEVBWorkSettings>");
    int homeShown = 0;
    MainHooks().ShowHome = [&] { ++homeShown; };
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->ProfilesFolderUsable());
    EXPECT_FALSE(window->NewProfileCommandsEnabled());
    // The problem is reported in two places, the log and a message box, and each is counted
    // separately.
    EXPECT_EQ(CountLines(AppLogLines(), "Profile directory does not exist."), 1);
    int boxes = 0;
    // Other messages may appear during a start, so only boxes with this text are counted.
    for (const auto& box : h.Boxes())
        if (box.Text == "Profile directory does not exist.") {
            ++boxes;
            EXPECT_EQ(box.Kind, mtError);
        }
    EXPECT_EQ(boxes, 1);
    EXPECT_GE(homeShown, 1);
    EXPECT_EQ(zevbmain::BackupSetsManager->ProfileCount(), 0);
    ASSERT_TRUE(h.Exit());
}

TEST(MainProgram, StageTwoAsksTheServiceChecksUpdatesAndCountsNewLogs)
{
    TZEVBProgramHarness h;
    // A first start (no bootstrap file yet) with the automatic update check on, disabled
    // profiles and three new profile logs; the service is not installed.
    h.WriteSettingsFile("general.xml", "<?xml version = \"1.0\"?>\r\n<ZVBSettings><optUpdateAutoCheck>True"
                                       "</optUpdateAutoCheck></ZVBSettings>");
    QDir().mkpath(h.SettingsFolder() + "/Profiles");
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(h.SettingsFolder() + "/Profiles/_prlck.dat").open(QIODevice::WriteOnly);
    // All hooks write into this one list, so it shows the order between them and not just that
    // each was called.
    QStringList calls;
    std::function<void()> barClick;
    MainHooks().GetServiceState = [&] {
        calls << "state";
        // This state makes the program ask its install question; the queued mrYes then leads to
        // the install dialog.
        return TServiceStatus{TServiceState::NotInstalled, TZEVServiceState::NotInstalled, QString()};
    };
    MainHooks().DisableAllProfiles = [&] { calls << "disable all"; };
    MainHooks().RunAutoUpdateCheck = [&] { calls << "update check"; };
    MainHooks().CountNewProfileLogs = [&] { return 3; };
    MainHooks().AddMessageBar = [&](const QString& text, std::function<void()> click) {
        calls << "bar " + text;
        // Kept so that the test can do what a click on the bar would do, after the start has
        // finished.
        barClick = click;
    };
    // Asked to link whether or not a service runs yet: the client's watch links when one starts.
    MainHooks().ConnectService = [&] { calls << "link"; };
    // The comma operator notes the call first and then gives 1 as the dialog's result.
    DialogRunners().ServiceInstall = [&] { return calls << "install dialog", 1; };
    DialogRunners().AdvancedLogsShowNew = [&] { calls << "log manager"; };
    // Queued before Start, because the question comes up and needs its answer while Start is still
    // running.
    h.QueueAnswer(mrYes);
    ASSERT_NE(h.Start(), nullptr);
    EXPECT_EQ(calls, QStringList({"disable all", "state", "install dialog", "link", "update check",
                                  "bar 3 new event logs. Click here to view..."}));
    ASSERT_FALSE(h.Boxes().isEmpty());
    EXPECT_EQ(h.Boxes().first().Text, "The Backup Service is not installed. Do you want to install it now?");
    EXPECT_EQ(CountLines(AppLogLines(), "Checking for updates..."), 1);
    // Checked before the call, as calling an empty std::function throws.
    ASSERT_TRUE(barClick);
    barClick();
    EXPECT_EQ(calls.last(), "log manager");
    ASSERT_TRUE(h.Exit());
}

TEST(MainProgram, ShutDownAppliesPendingFoldersAndWritesItsSettings)
{
    TZEVBProgramHarness h;
    const QString root = h.Root();
    // A group whose node the profiles view reports collapsed.
    h.WriteSettingsFile("pgroups.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBProfileGroups><ZEVBProfileGroup>"
                                       "<GroupID>G1</GroupID><Title>One</Title><NodeExpanded>1</NodeExpanded>"
                                       "</ZEVBProfileGroup></ZEVBProfileGroups>");
    // The shut-down asks this hook for the state of the nodes. It changes the group from the 1 in
    // the file to false, which must then be found in the written pgroups.xml.
    MainHooks().EndProfilesView = [](TZEVBProfileGroups* groups) {
        for (int i = 0; i < groups->Count(); ++i)
            groups->template ItemAs<TZEVBProfileGroup>(i)->NodeExpanded = false;
        return true;
    };
    ASSERT_NE(h.Start(), nullptr);
    ASSERT_EQ(zevbmain::ProfileGroups->Count(), 1);
    // Gives the Windows form of a folder below the root with a closing backslash, the form
    // expected back from worksettings.xml.
    const auto win = [&](const char* sub) { return zevb::platform::WindowsPath(root + "/" + sub) + "\\"; };
    // The pending values are set while the program runs and looked for only after the exit: the
    // shut-down has to carry them into the settings files.
    zevbmain::ProgramSettings->PendingProfilesPath = win("p2");
    zevbmain::ProgramSettings->PendingTempRootPath = win("t2");
    zevbmain::ProgramSettings->PendingPluginsPath = win("g2");
    zevbmain::ProgramSettings->PendingLogsPath = win("l2");
    // A number here, but written as a Boolean: 0 must appear as "False" in general.xml.
    zevbmain::ProgramSettings->PendingJobProgressDocked = 0;
    zevbmain::AppInfo->LastUpdateCheck = 45000.5; // 1923-03-14 12:00
    // The folder this run uses, not the pending t2; it is the one the exit has to remove.
    const QString temp = zevb::platform::NativePath(zevbmain::WorkSettings->TempFolder);
    ASSERT_TRUE(h.Exit());

    const QByteArray work = h.ReadSettingsFile("worksettings.xml");
    EXPECT_EQ(Element(work, "optProfilesPath"), win("p2")) << work.toStdString();
    EXPECT_EQ(Element(work, "optTempRootPath"), win("t2"));
    EXPECT_EQ(Element(work, "optPluginsPath"), win("g2"));
    EXPECT_EQ(Element(work, "optLogsPath"), win("l2"));
    const QByteArray general = h.ReadSettingsFile("general.xml");
    EXPECT_EQ(Element(general, "optJobProgressDocked"), "False") << general.toStdString();
    // The file holds the time as a whole number, so the same conversion is applied to the value
    // set above before comparing.
    EXPECT_EQ(Element(general, "LastUpdateCheck").toInt(), DateTimeToFileDateSafe(45000.5));
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(Element(h.ReadSettingsFile("pgroups.xml"), "NodeExpanded"), "False");
    EXPECT_TRUE(QFileInfo::exists(h.SettingsFolder() + "/zevbpro.xml"));
}

TEST(MainProgram, SecondInstanceHandsOverAndEnds)
{
    TZEVBProgramHarness h;
    QList<QStringList> runs;
    // The first three strings are the command line's items, the fourth is the switch that tells
    // where it came from.
    MainHooks().RunFromCommandLine = [&](const QString& a, const QString& b, const QString& c, const QString& origin) {
        runs << QStringList({a, b, c, origin});
    };
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);

    // The exit code 0 says that the running instance acknowledged the items. RunSecond keeps the
    // event loop turning meanwhile, without which no answer would come.
    EXPECT_EQ(RunSecond({"C:\\p\\one.xml", "1", "0", "-slink"}), 0);
    EXPECT_EQ(RunSecond({"C:\\p\\two.xml", "2", "1", "-MSScheduler"}), 0);
    EXPECT_EQ(RunSecond({"C:\\p\\three.xml", "3", "2"}), 0);
    // The acknowledgement may reach the second process before its command line has run here, so
    // the three runs are waited for.
    ASSERT_TRUE(h.WaitFor([&] { return runs.size() == 3; }));
    EXPECT_EQ(runs.at(0), QStringList({"C:\\p\\one.xml", "1", "0", "-slink"}));
    // The switch is passed on in lower case, whatever its spelling on the command line; without a
    // switch the origin is empty.
    EXPECT_EQ(runs.at(1), QStringList({"C:\\p\\two.xml", "2", "1", "-msscheduler"}));
    EXPECT_EQ(runs.at(2), QStringList({"C:\\p\\three.xml", "3", "2", ""}));
    const QStringList lines = AppLogLines();
    // The origin decides the log line: "-slink" and "-msscheduler" each have their own text, and a
    // command line without a switch leaves none.
    EXPECT_EQ(CountLines(lines, "Command line received: C:\\p\\one.xml"), 1);
    EXPECT_EQ(CountLines(lines, "A Task has been scheduled: C:\\p\\two.xml"), 1);
    EXPECT_EQ(CountLines(lines, "C:\\p\\three.xml"), 0);

    // Fewer than three items bring the window up and run nothing.
    window->showMinimized();
    // The window system may apply the state later, and the following check means something only if
    // the window was really minimized before.
    ASSERT_TRUE(h.WaitFor([&] { return window->isMinimized(); }));
    EXPECT_EQ(RunSecond({"C:\\p\\four.xml"}), 0);
    ASSERT_TRUE(h.WaitFor([&] { return !window->isMinimized(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(runs.size(), 3);
    ASSERT_TRUE(h.Exit());
}

TEST(MainProgram, HandOverDuringTheStartRunsAfterIt)
{
    TZEVBProgramHarness h;
    QList<TCommandLine> runs;
    int sent = -1;
    MainHooks().RunFromCommandLine = [&](const QString& a, const QString& b, const QString& c, const QString& o) {
        // Initialised is read at the moment of the call. Asked after Start it would no longer show
        // whether the command line had run too early.
        runs << TCommandLine{{a, b, c, o}, h.Window && h.Window->Initialised()};
    };
    // Stage 1 makes the views: a second instance is started from there.
    MainHooks().CreateViews = [&](QMainWindow*) { sent = RunSecond({"C:\\p\\early.xml", "1", "0", "-slink"}); };
    ASSERT_NE(h.Start(), nullptr);
    // Accepted while the first instance was still starting; the -1 set above would remain if the
    // hook had not been called.
    EXPECT_EQ(sent, 0);
    ASSERT_TRUE(h.WaitFor([&] { return runs.size() == 1; }));
    EXPECT_TRUE(runs.first().Initialised);
    EXPECT_EQ(runs.first().Items, QStringList({"C:\\p\\early.xml", "1", "0", "-slink"}));
    ASSERT_TRUE(h.Exit());
}

// The program is not started in this process. The listener alone holds the channel, so the second
// process takes it for a running instance and waits for an answer.
TEST(MainProgram, UnacknowledgedHandOverEndsTheSecondInstanceWithAnError)
{
    TZEVBProgramHarness h;
    // Something listens on the channel but never answers.
    zevb::platform::TInstanceListener silent;
    ASSERT_TRUE(silent.Listen(InstanceChannel(TZEVBProgramHarness::ProgramPath())));
    QByteArray errors;
    // Run without pumping, so nothing in this process can answer; the second process has to give
    // up by itself within the 30 seconds.
    EXPECT_EQ(RunSecond({"C:\\p\\x.xml", "1", "0"}, &errors, false), 1);
    EXPECT_TRUE(errors.contains("did not take the command line")) << errors.toStdString();
}

// Two parameters count as a command-line start but are too few to run anything. Such a start, if
// its window is never restored, must leave the log folder and the last-run values untouched.
TEST(MainProgram, TwoParametersNeverRestoredLeaveNoRunLog)
{
    TZEVBProgramHarness h;
    h.WriteSettingsFile("general.xml", "<?xml version = \"1.0\"?>\r\n<ZVBSettings><LastRunDateTime>1234567"
                                       "</LastRunDateTime><LastBackupSet>C:\\keep.xml</LastBackupSet></ZVBSettings>");
    int runs = 0;
    QObject* splash = nullptr;
    MainHooks().RunFromCommandLine = [&](const QString&, const QString&, const QString&, const QString&) { ++runs; };
    // Stays null unless the program asks for a splash, so the pointer doubles as the record of the
    // call.
    MainHooks().CreateSplash = [&]() -> QObject* { return splash = new QObject; };
    TfrmMain* window = h.Start({"C:\\p\\a.xml", "1"});
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->CommandLineStart());
    EXPECT_TRUE(window->isMinimized() || !window->isVisible());
    EXPECT_EQ(splash, nullptr);
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(h.Exit());
    EXPECT_TRUE(AppLogs(h).isEmpty());
    const QByteArray general = h.ReadSettingsFile("general.xml");
    EXPECT_EQ(Element(general, "LastRunDateTime"), "1234567") << general.toStdString();
    EXPECT_EQ(Element(general, "LastBackupSet"), "C:\\keep.xml");
}

TEST(MainProgram, ThreeParametersRunTheCommandLineFromStageTwo)
{
    TZEVBProgramHarness h;
    QList<QStringList> runs;
    MainHooks().RunFromCommandLine = [&](const QString& a, const QString& b, const QString& c, const QString& o) {
        runs << QStringList({a, b, c, o});
    };
    ASSERT_NE(h.Start({"C:\\p\\a.xml", "1", "0"}), nullptr);
    // No waiting: the run happens within Start. Unlike a command line handed over without a
    // switch, whose origin is empty, the program's own one gets "-slink".
    EXPECT_EQ(runs, QList<QStringList>({{"C:\\p\\a.xml", "1", "0", "-slink"}}));
    // Restoring the window ends the command-line start.
    h.Window->showNormal();
    h.Window->ApplicationRestored();
    EXPECT_FALSE(h.Window->CommandLineStart());
    ASSERT_TRUE(h.Exit());
    // Once restored, the run counts as an ordinary one and keeps its log, where the start that was
    // never restored leaves none.
    EXPECT_EQ(AppLogs(h).size(), 1);
}

TEST(MainProgram, CloseQueryRefusesWhileLocalJobsRun)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TJobInfo local;
    // State 1 makes the job count as running; its initiator is left at the default, which the
    // close query treats as a local job.
    local.State = 1;
    zevbmain::BackupSetsManager->AddJob(&local);
    window->close();
    // Lets anything the close request posted take effect, so that a window closing late would be
    // noticed here.
    QCoreApplication::processEvents();
    ASSERT_FALSE(h.Window.isNull());
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(h.Boxes().isEmpty());
    EXPECT_EQ(h.Boxes().last().Text, "1  Job(s) running!\r\nCannot close the program.");
    EXPECT_EQ(h.Boxes().last().Kind, mtWarning);
    // The manager was given a pointer to a local variable, and while the job is listed the window
    // refuses to close, so it is taken out before going on.
    zevbmain::BackupSetsManager->RemoveJob(&local);

    // A mirrored service job does not keep the window open.
    TJobInfo mirrored;
    mirrored.State = 1;
    mirrored.Initiator = zvbdefs::jiZEVSchedule;
    zevbmain::BackupSetsManager->AddJob(&mirrored);
    // The count before the exit: if it is the same afterwards, the mirrored job caused no warning.
    const int boxes = int(h.Boxes().size());
    ASSERT_TRUE(h.Exit());
    EXPECT_EQ(h.Boxes().size(), boxes);
}

TEST(MainProgram, LogFrameSavesItsLinesAs)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    const QString file = h.Root() + "/saved log.txt";
    // The queued name is the answer to the file dialog, so it has to be there before the action is
    // triggered.
    h.QueueFileName(file);
    QAction* save = window->LogFrame()->PopupMenu()->findChild<QAction*>("actLogSaveAs");
    ASSERT_NE(save, nullptr);
    save->trigger();
    EXPECT_TRUE(ReadFile(file).contains("started.")) << ReadFile(file).toStdString();
    ASSERT_FALSE(h.Boxes().isEmpty());
    EXPECT_EQ(h.Boxes().last().Text, "Log file saved to " + file + ".");
    EXPECT_EQ(h.Boxes().last().Kind, mtInformation);
    // A folder in the file's place cannot be written.
    const QString folder = h.Root() + "/a folder";
    QDir().mkpath(folder);
    h.QueueFileName(folder);
    // Called directly rather than through the menu, because the result is wanted: false for a
    // failed write and also for a cancelled dialog.
    EXPECT_FALSE(window->LogFrame()->SaveAs());
    EXPECT_EQ(h.Boxes().last().Text, "Cannot save to " + folder + ".");
    EXPECT_EQ(h.Boxes().last().Kind, mtError);
    h.QueueFileName(QString()); // cancelled: nothing written
    EXPECT_FALSE(window->LogFrame()->SaveAs());
    window->LogFrame()->PopupMenu()->findChild<QAction*>("actLogClear")->trigger();
    EXPECT_EQ(window->LogFrame()->Model()->Count(), 0);
    ASSERT_TRUE(h.Exit());
}

TEST(MainProgram, StopSignalClosesAsExitDoes)
{
    // A process of its own, because the signal would otherwise hit the test itself. The harness
    // only provides the folders, and the results are read from the files left there.
    TZEVBProgramHarness h;
    QProcess program;
    program.start(TZEVBProgramHarness::ProgramPath(), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    // Stopped as soon as its hand-over channel is there, while its window may still be starting:
    // the signal is caught from then on.
    const QString socket = zevb::platform::InstanceSocketPath(InstanceChannel(TZEVBProgramHarness::ProgramPath()));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return QFileInfo::exists(socket); }, 60000));
    SignalChild(program, SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    // A process ended by an uncaught signal would not report a normal exit code of 0 or write its
    // "exiting" line, so both show that the ordered shut-down ran.
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QStringList logs = AppLogs(h);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(ReadFile(h.SettingsFolder() + "/Logs/" + logs.first()).contains(" exiting."));
}

TEST(MainProgram, StopSignalWithTheFirstQuestionOpenEndsTheProgram)
{
    TZEVBProgramHarness h;
    // A fresh start with the service not installed: the program asks whether to install it.
    QFile table(h.BinFolder() + "/table.json");
    ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The key is the argument list of the service query, the value the output it gets: a unit that
    // is not found, which the program takes as not installed.
    table.write(R"({"show -p LoadState -p ActiveState -- Zevarc2008Pro.service":
                   {"out": "LoadState=not-found\nActiveState=inactive\n"}})");
    // Closed before the program starts, so that the buffered text is on disk when it is read.
    table.close();
    QProcess program;
    program.start(TZEVBProgramHarness::ProgramPath(), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    // The question follows the service's state; the program is given time to show it.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return ReadFile(h.BinFolder() + "/calls.jsonl").contains("LoadState"); },
                                             60000));
    // The recorded query only shows that the state was asked for; the question opens a little
    // later, and the signal must arrive while it is open.
    QThread::msleep(1500);
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    SignalChild(program, SIGTERM);
    const bool ended = program.waitForFinished(5000);
    // Killed before the assertion, which leaves the test at once, so that a hanging program does
    // not stay behind.
    if (!ended)
        program.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QStringList logs = AppLogs(h);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(ReadFile(h.SettingsFolder() + "/Logs/" + logs.first()).contains(" exiting."));
    // Answered as Cancel: nothing was installed.
    EXPECT_FALSE(ReadFile(h.BinFolder() + "/calls.jsonl").contains("enable"));
}

} // namespace

TEST(MainProgram, OldGeneralXmlGainsTheFiveDesktopsAndKeepsItsValues)
{
    TZEVBProgramHarness h;
    // general.xml as an older version wrote it: no desktops.
    h.WriteSettingsFile("general.xml", "<?xml version = \"1.0\"?>\r\n<ZVBSettings><optShowSplash>False"
                                       "</optShowSplash><optUpdateDayInterval>9</optUpdateDayInterval>"
                                       "<optUpdateAutoCheck>False</optUpdateAutoCheck></ZVBSettings>");
    // The start reads the short file and the exit writes it anew, so the checks below look at the
    // program's own output.
    ASSERT_NE(h.Start(), nullptr);
    // The shared image lists are the program's data module while it runs.
    ASSERT_NE(TZEVBDataModule::Instance(), nullptr);
    EXPECT_EQ(TZEVBDataModule::Instance()->FindNamedIcon("_EMPTY"), 0);
    ASSERT_TRUE(h.Exit());
    // The image lists go with the program, so a later start in the same process makes its own.
    EXPECT_EQ(TZEVBDataModule::Instance(), nullptr);

    const QByteArray general = h.ReadSettingsFile("general.xml");
    for (const char* tag : {"UIDesktopFull", "UIDesktopSideBySide", "UIDesktopColumn", "UIDesktopTabbed", "UIDesktopMini"})
        EXPECT_TRUE(general.contains(QByteArray("<") + tag + ">")) << tag;
    // The three values must pass through loading and saving unchanged while the desktops are added
    // around them.
    EXPECT_EQ(Element(general, "optShowSplash"), "False") << general.toStdString();
    EXPECT_EQ(Element(general, "optUpdateDayInterval"), "9");
    EXPECT_EQ(Element(general, "optUpdateAutoCheck"), "False");
}

} // namespace mainprogram_test
