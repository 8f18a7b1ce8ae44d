// The main window's commands: the Tasks menu for each kind of open profile, the exit modes and
// "Disable All Profiles..." through the menus of the started program, the update query and the
// small dialogs.
#include "programharness.h"
#include "testservers.h"

#include "archiveviews.h"
#include "backupsetsmanager.h"
#include "framearchives.h"
#include "frmabout.h"
#include "frmcreateprofile.h"
#include "frmcustomizetv.h"
#include "frmsplash.h"
#include "framelog.h"
#include "dialogrunners.h"
#include "frmsupport.h"
#include "frmupdateinstall.h"
#include "maincommands.h"
#include "mainhooks.h"
#include "zevbglobals.h"
#include "zevheadernotifications.h"

#include "../../engine/jobs_backuprun_util.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "engine/media/zevcdrw.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "foundation/zevftpdefs.h"
#include "foundation/zevbjobowner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QListView>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>

namespace maincommands_test {

using namespace zvbdefs;

namespace {

// One row of the table: an input, and the menu it must give. The rows are written as brace lists,
// so the order of the fields here is the order of the values there.
struct TTaskCase {
    const char* Name;
    TZEVBTasksInput In;
    // Visible entries (in entry order) and the enabled ones among them.
    std::vector<TZEVBTaskEntry> Visible;
    // A subset of Visible, because the test collects an enabled entry only when it is visible too.
    // An entry that is enabled but hidden would go unnoticed.
    std::vector<TZEVBTaskEntry> Enabled;
    // Expected caption of teRun, compared even where that entry is hidden: the synchronisation and
    // cleanup rows therefore carry the plain "Run".
    const char* RunCaption;
};

// Input for an open backup profile. Searching and restoring are allowed from the first archive on:
// archives = 1 sets both flags, archives = 0 clears both, and this is why the row without archives
// expects those entries visible but disabled.
TZEVBTasksInput Backup(TZEVBBackupType type, TZEVBBackupType last, bool versions, int archives)
{
    TZEVBTasksInput in;
    in.Open = true;
    in.Type = bsBackup;
    in.BackupType = type;
    in.LastArchiveType = last;
    in.ManageVersions = versions;
    in.ArchiveCount = archives;
    in.SearchEnabled = archives > 0;
    in.RestoreEnabled = archives > 0;
    return in;
}

// Input for a profile of another kind, or for no open profile with open = false. Everything but
// Open and Type keeps the defaults of TZEVBTasksInput, archive count and search and restore flags
// included.
TZEVBTasksInput OfType(TZEVBackupSetType type, bool open = true)
{
    TZEVBTasksInput in;
    in.Open = open;
    in.Type = type;
    return in;
}

} // namespace

// Table test of mmenuTasksClick, which turns an input structure into the state of each entry. No
// window or running program is needed, so a new rule for the Tasks menu can be checked by adding a
// row.
TEST(MainCommands, TasksMenuFollowsTheOpenProfile)
{
    // The same full backup profile with versions as elsewhere in the table, only busy. Compared
    // with an idle one, teImport disappears, and of the visible entries just searching and
    // restoring stay enabled.
    TZEVBTasksInput busy = Backup(bkFull, bkFull, true, 2);
    busy.Busy = true;
    // Without versions the incremental and differential entries drop out. The FTP target together
    // with the local folder is what brings teUpload into the expected lists.
    TZEVBTasksInput ftp = Backup(bkFull, bkFull, false, 1);
    ftp.Target = locFTP;
    ftp.FTPUseLocalDir = true;
    const TTaskCase cases[] = {
        {"incremental after a differential: first full, no full entry",
         Backup(bkIncremental, bkDifferential, true, 3),
         {teRunCustom, teRun, teRunDifferential, teSimRun, teSimDifferential, teCalculateSize, teSchedule,
          teSearchArchives, teRestoreArchive, teTestAll, teImport},
         {teRunCustom, teRun, teRunDifferential, teSimRun, teSimDifferential, teCalculateSize, teSchedule,
          teSearchArchives, teRestoreArchive, teTestAll, teImport},
         "Run (Incremental Backup) (First Full)"},
        {"differential after a full with versions",
         Backup(bkDifferential, bkFull, true, 1),
         {teRunCustom, teRun, teRunFull, teRunIncremental, teSimRun, teSimFull, teSimIncremental, teCalculateSize,
          teSchedule, teSearchArchives, teRestoreArchive, teTestAll, teImport},
         {teRunCustom, teRun, teRunFull, teRunIncremental, teSimRun, teSimFull, teSimIncremental, teCalculateSize,
          teSchedule, teSearchArchives, teRestoreArchive, teTestAll, teImport},
         "Run (Differential Backup)"},
        {"differential after a full without versions",
         Backup(bkDifferential, bkFull, false, 1),
         {teRunCustom, teRun, teRunFull, teSimRun, teSimFull, teCalculateSize, teSchedule, teSearchArchives,
          teRestoreArchive, teTestAll, teImport},
         {teRunCustom, teRun, teRunFull, teSimRun, teSimFull, teCalculateSize, teSchedule, teSearchArchives,
          teRestoreArchive, teTestAll, teImport},
         "Run (Differential Backup)"},
        {"full without archives: incremental, differential and tests disabled",
         Backup(bkFull, bkDefault, true, 0),
         {teRunCustom, teRun, teRunIncremental, teRunDifferential, teSimRun, teSimIncremental, teSimDifferential,
          teCalculateSize, teSchedule, teSearchArchives, teRestoreArchive, teTestAll, teImport},
         {teRunCustom, teRun, teSimRun, teCalculateSize, teSchedule, teImport},
         "Run (Full Backup)"},
        {"busy profile: nothing runs",
         busy,
         {teRunCustom, teRun, teRunIncremental, teRunDifferential, teSimRun, teSimIncremental, teSimDifferential,
          teCalculateSize, teSchedule, teSearchArchives, teRestoreArchive, teTestAll},
         {teSearchArchives, teRestoreArchive},
         "Run (Full Backup)"},
        {"FTP target with a local folder: upload",
         ftp,
         {teRunCustom, teRun, teSimRun, teCalculateSize, teSchedule, teUpload, teSearchArchives, teRestoreArchive,
          teTestAll, teImport},
         {teRunCustom, teRun, teSimRun, teCalculateSize, teSchedule, teUpload, teSearchArchives, teRestoreArchive,
          teTestAll, teImport},
         "Run (Full Backup)"},
        {"synchronisation",
         OfType(bsSync),
         {teRunCustom, teRunSync, teSimSync, teSchedule},
         {teRunCustom, teRunSync, teSimSync, teSchedule},
         "Run"},
        {"cleanup",
         OfType(bsCleanup),
         {teRunCustom, teRunCleanup, teSimCleanup, teCalculateSize, teSchedule, teSearchArchives, teRestoreArchive,
          teTestAll, teImport},
         {teRunCustom, teRunCleanup, teSimCleanup, teCalculateSize, teSchedule, teImport},
         "Run"},
        {"undefined type", OfType(bsNotDefined), {teRunCustom, teSchedule}, {teRunCustom, teSchedule}, "Run"},
        {"no profile open", OfType(bsBackup, false), {teRunCustom, teSchedule}, {}, "Run"},
    };
    for (const TTaskCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TZEVBTasksMenu menu = mmenuTasksClick(c.In);
        std::vector<TZEVBTaskEntry> visible, enabled;
        // The entries are collected in ascending enum order and the vectors are compared element
        // by element, so the lists in the table must follow the enum order as well. A correct set
        // in another order would fail.
        for (int i = 0; i < teTaskEntryCount; ++i) {
            if (menu[size_t(i)].Visible)
                visible.push_back(TZEVBTaskEntry(i));
            if (menu[size_t(i)].Visible && menu[size_t(i)].Enabled)
                enabled.push_back(TZEVBTaskEntry(i));
        }
        EXPECT_EQ(visible, c.Visible);
        EXPECT_EQ(enabled, c.Enabled);
        EXPECT_EQ(menu[teRun].Caption, c.RunCaption);
        // Exactly one of the F9 entries is visible for a runnable profile.
        const int f9 = int(menu[teRun].Visible) + int(menu[teRunSync].Visible) + int(menu[teRunCleanup].Visible);
        // The condition reads as (open and type defined) ? 1 : 0. The rows "undefined type" and
        // "no profile open" thus expect no F9 entry at all, and the other rows exactly one.
        EXPECT_EQ(f9, c.In.Open && c.In.Type != bsNotDefined ? 1 : 0);
    }
    // The simulated entry of a differential profile names its own type.
    EXPECT_EQ(mmenuTasksClick(Backup(bkDifferential, bkFull, true, 1))[teSimRun].Caption,
              "Simulated Run (Differential Backup)");
}

// Pins the exact text of the query, order of the parameters included. An empty third argument adds
// nothing to appid, while "X" appends "_X"; the flag puts beta=1 between p1 and p2.
TEST(MainCommands, UpdateQueryText)
{
    EXPECT_EQ(UpdateQueryText("ZEVBPRO", "4.7.0.1", "", false), "?appid=ZEVBPRO_4.7.0.1&eid=ZEVBPRO&ls=OK&p1=0&p2=1");
    EXPECT_EQ(UpdateQueryText("ZEVBPRO", "4.7.0.1", "X", true),
              "?appid=ZEVBPRO_4.7.0.1_X&eid=ZEVBPRO&ls=OK&p1=0&beta=1&p2=1");
}

// Opens the dialog three times, each in its own block so that choices do not carry over. It is
// shown without a modal loop, and the buttons are clicked from here, so result and getters can be
// read straight afterwards.
TEST(MainCommands, NewProfileDialogChoices)
{
    {
        TfrmCreateProfile dialog(nullptr, false);
        dialog.show();
        auto* multi = dialog.findChild<QCheckBox*>("chkMultiSource");
        auto* single = dialog.findChild<QCheckBox*>("chkSingleSource");
        ASSERT_TRUE(multi && single);
        // Clicking the checked "Multi source" keeps it checked.
        QTest::mouseClick(multi, Qt::LeftButton);
        // The two check boxes behave like radio buttons: one of them stays chosen, so a click on
        // the checked one must not clear it, and a click on the other one moves the check, as the
        // next block shows.
        EXPECT_TRUE(multi->isChecked());
        EXPECT_FALSE(single->isChecked());
        TZEVBProgramHarness::SaveScreen(&dialog, "frmCreateProfile");
        dialog.findChild<QAbstractButton*>("btnOK")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.ProfileType(), bsBackup);
        EXPECT_FALSE(dialog.SingleSource());
        EXPECT_FALSE(dialog.CreateEmpty());
    }
    {
        TfrmCreateProfile dialog(nullptr, false);
        dialog.show();
        auto* multi = dialog.findChild<QCheckBox*>("chkMultiSource");
        auto* single = dialog.findChild<QCheckBox*>("chkSingleSource");
        QTest::mouseClick(single, Qt::LeftButton);
        EXPECT_FALSE(multi->isChecked());
        // Choosing cleanup hides the source panel, because the choice between single and multi
        // source is not offered for that type.
        dialog.findChild<QRadioButton*>("rbCleanup")->click();
        EXPECT_FALSE(dialog.findChild<QWidget*>("pnlSource")->isVisible());
        dialog.findChild<QCheckBox*>("chkCreateEmpty")->click();
        dialog.findChild<QAbstractButton*>("btnOK")->click();
        EXPECT_EQ(dialog.ProfileType(), bsCleanup);
        EXPECT_TRUE(dialog.CreateEmpty());
    }
    {
        TfrmCreateProfile dialog(nullptr, true);
        // The dialog must be shown before the isVisible checks below: children of a hidden dialog
        // report false in any case, and the checks would then prove nothing.
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "New Backup Profile...");
        EXPECT_FALSE(dialog.findChild<QWidget*>("rbSync")->isVisible());
        EXPECT_FALSE(dialog.findChild<QWidget*>("chkCreateEmpty")->isVisible());
        TZEVBProgramHarness::SaveScreen(&dialog, "frmCreateProfile_backup");
        dialog.findChild<QCheckBox*>("chkSingleSource")->click();
        dialog.findChild<QAbstractButton*>("btnCancel")->click();
        // A changed choice does not matter once Cancel is clicked; the result is what tells the
        // caller to drop it.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

// Starts the program twice on the same harness, and so on the same settings. The first pass tries
// the exit modes and ends with all profiles disabled; the second finds that state again, cancels
// it and leaves the loop early.
TEST(MainCommands, ExitModeAndDisabledProfilesThroughTheMenus)
{
    TZEVBProgramHarness h;
    for (int run = 0; run < 2; ++run) {
        TfrmMain* window = h.Start();
        ASSERT_NE(window, nullptr);
        TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
        ASSERT_NE(commands, nullptr);
        auto* bars = qobject_cast<TZEVHeaderNotifications*>(zevbmain::MessageBars);
        ASSERT_NE(bars, nullptr);
        if (run == 1) {
            // The marker of the first run brings the bar back.
            EXPECT_NE(bars->FindById("HM_PRDISABLED"), nullptr);
            QMenu* tools = commands->Menu("menuTools");
            // The signal is emitted by hand, so that the refresh tied to opening the menu runs
            // without a popup on the screen. Check mark and caption are read only after it.
            emit tools->aboutToShow();
            EXPECT_TRUE(commands->Action("mmenuDisableAllProfiles")->isChecked());
            EXPECT_EQ(commands->Action("mmenuDisableAllProfiles")->text(), "Cancel Disable All Profiles");
            // From the bar: No keeps both, Yes removes both.
            h.QueueAnswer(mrNo);
            // The answer has to be queued before this call, because the question is asked and
            // answered inside it. The No round comes first, so that the Yes round still finds the
            // profiles disabled.
            commands->DisableAllProfilesClick(true);
            EXPECT_TRUE(zevbmain::WorkSettings->ProfilesDisabled());
            EXPECT_NE(bars->FindById("HM_PRDISABLED"), nullptr);
            h.QueueAnswer(mrYes);
            commands->DisableAllProfilesClick(true);
            EXPECT_FALSE(zevbmain::WorkSettings->ProfilesDisabled());
            EXPECT_EQ(bars->FindById("HM_PRDISABLED"), nullptr);
            ASSERT_TRUE(h.Exit());
            // The second pass ends here, after its own exit; everything below belongs to the first
            // pass only.
            break;
        }
        // Exit mode by the menu: one bar at a time.
        commands->Action("mmenuShutDownWhenDone")->trigger();
        EXPECT_NE(bars->FindById("HM_SD"), nullptr);
        // Choosing a second mode replaces the first: its bar and check mark go, and the new ones
        // appear. The manager's ExitMode below must agree with what the menu shows.
        commands->Action("mmenuExitProgramWhenDone")->trigger();
        EXPECT_NE(bars->FindById("HM_EX"), nullptr);
        EXPECT_EQ(bars->FindById("HM_SD"), nullptr);
        EXPECT_FALSE(commands->Action("mmenuShutDownWhenDone")->isChecked());
        EXPECT_TRUE(commands->Action("mmenuExitProgramWhenDone")->isChecked());
        EXPECT_EQ(zevbmain::BackupSetsManager->ExitMode, exitApplication);
        // No to "Disable exit mode?" keeps check and bar.
        h.QueueAnswer(mrNo);
        // Mode 0 asks to clear the exit mode, and true makes it ask first. With No the mode stays
        // as it was; the same call with Yes further down ends in exitNone.
        commands->ExitModeClick(0, true);
        EXPECT_TRUE(commands->Action("mmenuExitProgramWhenDone")->isChecked());
        EXPECT_NE(bars->FindById("HM_EX"), nullptr);
        // Checked first because last() on an empty list is not allowed; a missing question then
        // fails the test here and not in the next line.
        ASSERT_FALSE(h.Boxes().isEmpty());
        EXPECT_EQ(h.Boxes().last().Text, "Disable exit mode?");
        TZEVBProgramHarness::SaveScreen(window, "frmMain_exitmode");
        h.QueueAnswer(mrYes);
        commands->ExitModeClick(0, true);
        EXPECT_FALSE(commands->Action("mmenuExitProgramWhenDone")->isChecked());
        EXPECT_EQ(bars->FindById("HM_EX"), nullptr);
        EXPECT_EQ(zevbmain::BackupSetsManager->ExitMode, exitNone);

        // After the last job: hibernate and stand-by clear entry and bar before their countdown,
        // shut down keeps both.
        QList<int> performed;
        // Stands in for the real end of the session, so that the test can run shut down, hibernate
        // and stand-by and only notes the mode. It writes to performed by reference, and that list
        // lives until the end of this pass, past the program's exit.
        zevbmain::BackupSetsManager->PerformExit = [&](TZEVExitMode mode) {
            performed << int(mode);
            return true;
        };
        // Entry is the menu command, Bar the identifier of its message bar, and Kept tells whether
        // both are still there while the countdown runs and after it.
        struct Case {
            const char* Entry;
            const char* Bar;
            TZEVExitMode Mode;
            bool Kept;
        };
        for (const Case& c : {Case{"mmenuHibernateWhenDone", "HM_HD", exitHibernate, false},
                              Case{"mmenuStandbyWhenDone", "HM_SBD", exitStandby, false},
                              Case{"mmenuShutDownWhenDone", "HM_SD", exitShutDown, true}}) {
            SCOPED_TRACE(c.Entry);
            commands->Action(c.Entry)->trigger();
            ASSERT_NE(bars->FindById(c.Bar), nullptr);
            bool counted = false;
            // The handler is registered before RunExitMode because the countdown opens within that
            // call. "Now" ends the countdown at once, so the test need not sit it out.
            h.OnDialog("TfrmTimer", [&](QDialog* d) {
                counted = true;
                // Already cleared while the countdown runs.
                EXPECT_EQ(commands->Action(c.Entry)->isChecked(), c.Kept);
                d->findChild<QAbstractButton*>("btnNow")->click();
            });
            zevbmain::BackupSetsManager->RunExitMode();
            // counted proves that the countdown really appeared; without it the expectations
            // inside the handler could be skipped unseen.
            EXPECT_TRUE(counted);
            // value() gives 0 for an index outside the list, so if no mode was performed the
            // comparison fails in the ordinary way, where last() would not be allowed.
            EXPECT_EQ(performed.value(performed.size() - 1), int(c.Mode));
            EXPECT_EQ(commands->Action(c.Entry)->isChecked(), c.Kept);
            EXPECT_EQ(bars->FindById(c.Bar) != nullptr, c.Kept);
            EXPECT_EQ(zevbmain::BackupSetsManager->ExitMode, c.Kept ? c.Mode : exitNone);
            // Only shut down is still checked at this point. Triggering the entry again switches
            // it off, which the exitNone check after the loop relies on.
            if (c.Kept)
                commands->Action(c.Entry)->trigger(); // unchecked again: no mode
        }
        // One performed exit for each of the three cases, so none was carried out twice.
        EXPECT_EQ(performed.size(), 3);
        EXPECT_EQ(zevbmain::BackupSetsManager->ExitMode, exitNone);

        // "Disable All Profiles..." from the menu: marker and bar.
        commands->Action("mmenuDisableAllProfiles")->trigger();
        EXPECT_TRUE(zevbmain::WorkSettings->ProfilesDisabled());
        EXPECT_NE(bars->FindById("HM_PRDISABLED"), nullptr);
        // The menus as a user sees them.
        for (const char* name : {"menuFile", "menuTasks", "menuTools", "menuHelp"}) {
            QMenu* menu = commands->Menu(name);
            ASSERT_NE(menu, nullptr) << name;
            // As above, the signal brings the entries up to date; adjustSize then gives the menu,
            // which was not popped up, its full size for the picture.
            emit menu->aboutToShow();
            menu->adjustSize();
            TZEVBProgramHarness::SaveScreen(menu, QStringLiteral("frmMain_") + name);
        }
        ASSERT_TRUE(h.Exit());
    }
}

// Counts how often the three run commands are triggered by the key, first as the program leaves
// them with no profile open, then with one of them forced visible and enabled.
TEST(MainCommands, F9RunsTheOneVisibleRunEntry)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
    int fired = 0;
    for (const char* name : {"mmenuRun", "mmenuRunSync", "mmenuRunCleanup"})
        QObject::connect(commands->Action(name), &QAction::triggered, [&] { ++fired; });
    window->raise();
    window->activateWindow();
    // Shortcuts are matched against the active window, so the key presses mean nothing until the
    // window has become active. The zero count would pass for the wrong reason otherwise.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    commands->UpdateTasks();
    // Nothing is open: no run entry is visible, F9 does nothing.
    QTest::keyClick(window, Qt::Key_F9);
    EXPECT_EQ(fired, 0);
    // Only one of the three is ever visible, so F9 is never ambiguous.
    commands->Action("mmenuRunSync")->setVisible(true);
    // An action answers its shortcut only while it is visible and enabled, so both are set by
    // hand, as there is no open profile that would do it. The other two commands stay hidden and
    // the count rises from 0 to 1.
    commands->Action("mmenuRunSync")->setEnabled(true);
    QTest::keyClick(window, Qt::Key_F9);
    EXPECT_EQ(fired, 1);
    ASSERT_TRUE(h.Exit());
}

// Goes through about, support and update dialogs over one running program. Most of them are shown
// without a modal loop, so that their widgets can be read and pictures taken directly.
TEST(MainCommands, SmallDialogs)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBProgramHarness::SaveScreen(window, "frmMain_commands");
    const QString license = TfrmAbout::LicenseFile();
    // The about dialog has two forms, depending on whether the licence file is there. It is
    // removed first so that the short form comes up whatever an earlier run left behind.
    QFile::remove(license);
    int shortHeight = 0;
    {
        TfrmAbout about(window);
        about.show();
        EXPECT_FALSE(about.findChild<QWidget*>("memLicense")->isVisible());
        // Kept as the measure for the second form: with the licence text shown the dialog must be
        // higher than this.
        shortHeight = about.height();
        EXPECT_TRUE(about.windowTitle().startsWith("About " + zevbmain::AppInfo->ProductName));
    }
    {
        // f closes with this block, so the text has been written out before the next dialog looks
        // for the file.
        QFile f(license);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Licence text\n");
    }
    {
        TfrmAbout about(window);
        about.show();
        EXPECT_TRUE(about.findChild<QWidget*>("memLicense")->isVisible());
        EXPECT_GT(about.height(), shortHeight);
        TZEVBProgramHarness::SaveScreen(&about, "frmAbout");
    }
    QFile::remove(license);
    {
        TfrmSupport support(window);
        support.show();
        const QStringList lines = support.Text().split('\n');
        // An assertion and not an expectation, because the lines below are read by index up to 9.
        ASSERT_EQ(lines.size(), 10);
        EXPECT_EQ(lines[0], zevbmain::AppInfo->GetDisplayName());
        // The service program beside the program: its size and CRC, not the stamp of a missing file.
        EXPECT_TRUE(lines[3].startsWith("Service: zevbservice (")) << lines[3].toStdString();
        EXPECT_FALSE(lines[3].endsWith("(0/00000000)")) << lines[3].toStdString();
        EXPECT_TRUE(lines[9].startsWith("Registered profiles: "));
        support.findChild<QAbstractButton*>("btnCopy")->click();
        // Copy must put the same text on the clipboard that Text() returns, so the lines checked
        // above hold for what a user pastes.
        EXPECT_EQ(QApplication::clipboard()->text(), support.Text());
        TZEVBProgramHarness::SaveScreen(&support, "frmSupport");
    }
    // Sizes with separators, CRC-32 as eight hex digits.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(QByteArray(1234567, 'a'));
    // The stamp is taken through the file name and not through this object, so the buffered bytes
    // have to reach the disk first; otherwise size and CRC would be those of a shorter file.
    file.flush();
    const QString stamp = TfrmSupport::FileStamp(file.fileName());
    EXPECT_TRUE(stamp.startsWith("1,234,567/")) << stamp.toStdString();
    // A stamp has the form size/CRC. Section 1 after the slash is the CRC, which must keep its
    // leading zeros to stay at eight digits.
    EXPECT_EQ(stamp.section('/', 1).size(), 8);
    {
        TfrmUpdateInstall update(window);
        // Only the offer is shown here with these addresses; the download itself is tried with a
        // real local server in the update test further down.
        update.Prepare("9.0.0.0", "http://127.0.0.1:1/info", "http://127.0.0.1:1/pkg.exe");
        update.show();
        EXPECT_TRUE(update.Title().contains("9.0.0.0"));
        TZEVBProgramHarness::SaveScreen(&update, "frmUpdateInstall");
    }
    // The server's info address opens only as a web page: a local program or file never does.
    QStringList opened;
    // Opener() returns a reference to the stored function, so it can be exchanged. The old one is
    // put back after the loop, because the replacement refers to the local list opened.
    auto oldOpener = TfrmUpdateInstall::Opener();
    TfrmUpdateInstall::Opener() = [&](const QString& target) {
        opened << target;
        return true;
    };
    for (const QString& info : {QStringLiteral("HTTPS://example.org/news"), QStringLiteral("http://127.0.0.1:1/info"),
                                QStringLiteral("/usr/bin/xterm"), QStringLiteral("file:///usr/bin/xterm"),
                                QStringLiteral("C:\\evil.exe"), QStringLiteral("javascript:x"), QString()}) {
        TfrmUpdateInstall update(window);
        update.Prepare("9.0.0.0", info, "http://127.0.0.1:1/pkg.exe");
        update.findChild<QPushButton*>("btnUpdateInfo")->click();
    }
    TfrmUpdateInstall::Opener() = oldOpener;
    EXPECT_EQ(opened, (QStringList{"HTTPS://example.org/news", "http://127.0.0.1:1/info"}));
    ASSERT_TRUE(h.Exit());
}

// Two parts on one running program: the message that TestAllArchives picks for a growing list of
// archives, then the temporary profiles made for restoring an archive that belongs to no profile.
TEST(MainCommands, TestAllArchivesTextsAndOutsideArchiveProfiles)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);

    TBackupSet profile;
    profile.BackupSetType = bsBackup;
    // The profile exists only in memory. Marking it as loaded lets the command work on the archive
    // items added here.
    profile.DataLoaded = true;
    commands->TestAllArchives(&profile);
    ASSERT_EQ(h.Boxes().size(), 1);
    EXPECT_EQ(h.Boxes().last().Text, "This profile does not contain compressed archives.");
    // A flat archive does not count as compressed, so the command shows the same refusal as for an
    // empty profile and the number of boxes goes from 1 to 2.
    profile.GetArchiveItems()->Add()->StorageType = storeFlat;
    commands->TestAllArchives(&profile);
    EXPECT_EQ(h.Boxes().size(), 2);
    profile.GetArchiveItems()->Add()->StorageType = storeCompress;
    profile.GetArchiveItems()->Add()->StorageType = storeCompress;
    // No ends the command after its question, so no test job starts on archives that have no
    // files.
    h.QueueAnswer(mrNo);
    commands->TestAllArchives(&profile);
    // The list now holds three archives, one flat and two compressed; the number in the question
    // counts only the compressed ones.
    EXPECT_EQ(h.Boxes().last().Text, "Test 2 compressed archives?");
    // With an FTP target the question about downloading comes first, and after No it is the only
    // one. That makes four boxes in all: two refusals and two questions.
    profile.TargetLocationType = locFTP;
    h.QueueAnswer(mrNo);
    commands->TestAllArchives(&profile);
    EXPECT_EQ(h.Boxes().last().Text, "These archives are located on a ftp server and must be downloaded separately."
                                     "\r\n\r\nContinue?");
    EXPECT_EQ(h.Boxes().size(), 4);

    // Cancelled outside-archive restores remove their profile files from the temporary folder.
    int shown = 0;
    const QDir temp(zevb::platform::NativePath(zevbmain::WorkSettings->TempFolder));
    // Takes the place of the restore dialog and looks at the state while it would be open: one
    // temporary profile file exists. The second call must find the same single name, so the file
    // of the first call is gone by then.
    DialogRunners().OutsideArchiveRestore = [&](TBackupSet* outside, int, TArchiveItem*& archive) {
        ++shown;
        EXPECT_TRUE(outside->OutsideArchive);
        EXPECT_EQ(outside->BackupSetType, bsBackup);
        EXPECT_EQ(temp.entryList({"tmpbackup_*.xml"}, QDir::Files), QStringList({"tmpbackup_.xml"}));
        archive = nullptr;
        return int(mrCancel);
    };
    commands->OpenOutsideArchive(0);
    commands->OpenOutsideArchive(1);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(temp.entryList({"tmpbackup_*"}, QDir::Files).isEmpty());
    ASSERT_TRUE(h.Exit());
}

// Sends the same key twice, once to the window and once to the log list, and compares the number
// of rows to see which of the two clears the log.
TEST(MainCommands, LogClearKeyOnlyInTheLogTree)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    QListView* log = window->LogFrame()->Tree();
    // The log must have lines from the start of the program; with an empty one the final check for
    // 0 rows would pass without the key doing anything.
    ASSERT_GT(log->model()->rowCount(), 0);
    window->raise();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_GT(log->model()->rowCount(), 0);
    // The shortcut belongs to the log list, so the list needs the focus before the key can reach
    // it.
    log->setFocus();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(log->model()->rowCount(), 0);
    ASSERT_TRUE(h.Exit());
}

TEST(MainCommands, SplashAndCustomizeView)
{
    TfrmSplash splash;
    EXPECT_EQ(splash.Status(), "Initializing...");
    splash.SetStatus("Loading objects...");
    splash.show();
    TZEVBProgramHarness::SaveScreen(&splash, "frmSplash");
    {
        TfrmCustomizeTV dialog;
        dialog.Load(true, false);
        dialog.show();
        TZEVBProgramHarness::SaveScreen(&dialog, "frmCustomizeTV");
    }
    // Runs the dialog once with OK and once with Cancel from the same start values, vertical on
    // and horizontal off, and clicks both boxes each time.
    for (bool ok : {true, false}) {
        bool vertical = true, horizontal = false;
        // Execute blocks in its own event loop, so the clicks are queued beforehand and run once
        // that loop turns. ok is captured by value for this pass.
        QTimer::singleShot(0, [ok] {
            auto* dialog = qobject_cast<TfrmCustomizeTV*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QCheckBox*>("chkHorzLines")->click();
            dialog->findChild<QCheckBox*>("chkVertLines")->click();
            dialog->findChild<QAbstractButton*>(ok ? "btnOK" : "btnCancel")->click();
        });
        EXPECT_EQ(TfrmCustomizeTV::Execute(nullptr, vertical, horizontal), ok ? mrOk : mrCancel);
        // OK writes both changed values back, giving vertical false and horizontal true; Cancel
        // must leave true and false as they were. Comparing with ok covers both passes.
        EXPECT_EQ(vertical, !ok);
        EXPECT_EQ(horizontal, ok);
    }
}

// Drives a whole update check against a local web server: command, query, offer, download and
// hand-over to the opener, then a second check that finds nothing newer.
TEST(MainCommands, CheckForUpdatesQueriesTheServerAndNeverRunsTheDownload)
{
    QTemporaryDir root;
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(root.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    testservers::TestServer http;
    ASSERT_TRUE(http.Start("httpserver.py", {root.path()}));
    // The port is known only once the server runs, and newer.ini contains addresses with that
    // port, so the files can be written only after this line.
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(http.Port);
    write("newer.ini", ("[UPDATE]\nVersion=9.0.0.0\nInfoURL=" + base + "info.html\nPackageURL=" + base +
                        "setup.tar.gz\n").toUtf8());
    write("same.ini", "[UPDATE]\nVersion=4.7.0.1\n");
    // The content does not matter, only its length: the downloaded file is compared with these
    // 5000 bytes further down.
    write("setup.tar.gz", QByteArray(5000, 'p'));

    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
    TZEVApplicationInfo* info = zevbmain::AppInfo;
    // The program's setting is passed on to the update check, which is seen below in
    // info->UseIEProxy; without a proxy the request goes straight to the local server.
    zevbmain::ProgramSettings->optUpdateUseIEProxy = false;
    QStringList opened;
    auto oldOpener = TfrmUpdateInstall::Opener();
    TfrmUpdateInstall::Opener() = [&](const QString& target) {
        opened << target;
        return true;
    };
    QString downloaded;
    QString title;
    h.OnDialog("frmUpdateInstall", [&](QDialog* dialog) {
        auto* update = static_cast<TfrmUpdateInstall*>(dialog);
        title = update->Title();
        TZEVBProgramHarness::SaveScreen(update, "frmUpdateInstall_offer");
        // The call returns when the download is over, so the name of the file can be read in the
        // next line, while the dialog still exists.
        update->DownloadAndOpen();
        downloaded = update->DownloadedFile();
    });
    // -2 stands for "no result yet". The results expected here are 1 and 0, so waiting for any
    // other value than -2 is enough, and it must be set again before the second check.
    int finished = -2;
    QObject::connect(info, &TZEVApplicationInfo::UpdateCheckFinished, [&](int r) { finished = r; });

    // No address is built in: the command is disabled until one is there and the menu opens.
    EXPECT_FALSE(commands->Action("mmenuCheckUpdates")->isEnabled());
    EXPECT_FALSE(window->findChild<QAbstractButton*>("btnHomeCheckUpdates")->isEnabled());
    info->UpdateURL = base + "newer.ini";
    // Opening the Help menu is what makes the program look at the address again; setting UpdateURL
    // alone does not enable the command or the button on the home page.
    emit window->findChild<QMenu*>("menuHelp")->aboutToShow();
    ASSERT_TRUE(commands->Action("mmenuCheckUpdates")->isEnabled());
    EXPECT_TRUE(window->findChild<QAbstractButton*>("btnHomeCheckUpdates")->isEnabled());
    commands->Action("mmenuCheckUpdates")->trigger();
    // Builds the expected appid by the same rule as in UpdateQueryText: product and version joined
    // by an underscore, and the extra tag only when there is one, so that no underscore is left at
    // the end.
    const QString id = info->ProductShortID + "_" + info->Version + (info->ExtraTag.isEmpty() ? "" : "_" + info->ExtraTag);
    EXPECT_EQ(info->UpdateQuery, "?appid=" + id + "&eid=" + info->ProductShortID + "&ls=OK&p1=0&p2=1");
    EXPECT_FALSE(info->UseIEProxy);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished != -2; }, 20000));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(title.contains("9.0.0.0")) << title.toStdString();
    // Asserted before the size is read, since an empty name would mean that the offer or its
    // download did not take place.
    ASSERT_FALSE(downloaded.isEmpty());
    EXPECT_EQ(QFileInfo(downloaded).size(), 5000);
    // Handed to the desktop to open, never made executable or run.
    EXPECT_EQ(opened, QStringList{downloaded});
    EXPECT_FALSE(QFileInfo(downloaded).isExecutable());
    QFile::remove(downloaded);

    finished = -2;
    zevbmain::ProgramSettings->optUpdateIncludeBeta = true;
    info->UpdateURL = base + "same.ini";
    h.QueueAnswer(mrOk);
    commands->CheckForUpdates(true);
    // Read directly after the call, before the server has answered: the query is complete when the
    // check starts. The beta setting adds beta=1 between p1 and p2.
    EXPECT_TRUE(info->UpdateQuery.endsWith("&p1=0&beta=1&p2=1")) << info->UpdateQuery.toStdString();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return finished != -2; }, 20000));
    EXPECT_EQ(finished, 0);
    TfrmUpdateInstall::Opener() = oldOpener;
    ASSERT_TRUE(h.Exit());
}

// Opens one profile of each runnable kind in turn and presses F9, to see that the visible run
// command follows the open profile and that no other one fires with it.
TEST(MainCommands, OpenProfilesDriveTheTasksMenuAndF9)
{
    TZEVBProgramHarness h;
    const QString folder = h.Root() + QStringLiteral("/profiles");
    QDir().mkpath(folder);
    // The trailing backslash is needed because the paths are made by plain joining: the folder,
    // then "alpha", then ".xml".
    const QString winFolder = zevb::platform::WindowsPath(folder) + QLatin1Char('\\');
    // Written before the program starts, since the profile folder is read from the settings at
    // start.
    h.WriteSettingsFile("worksettings.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" +
                                                winFolder.toUtf8() + "</optProfilesPath></ZEVBWorkSettings>");
    // Ties each profile name and type to the one command that F9 must trigger while that profile
    // is open.
    struct TProfile {
        const char* Name;
        TZEVBackupSetType Type;
        const char* F9Entry;
        const char* Kind;
    };
    const TProfile profiles[] = {{"alpha", bsBackup, "mmenuRun", "Backup"},
                                 {"beta", bsSync, "mmenuRunSync", "Synchronization"},
                                 {"gamma", bsCleanup, "mmenuRunCleanup", "Cleanup"}};
    for (const TProfile& p : profiles) {
        TBackupSet set(winFolder + p.Name + QStringLiteral(".xml"), TBackupSet::cmNew);
        set.BackupFileName = p.Name;
        set.BackupSetType = p.Type;
        set.BackupType = bkIncremental;
        // Versions and the incremental type are set for the three of them, but only the backup
        // profile shows their effect in a caption below.
        set.ManageVersions = true;
        ASSERT_TRUE(set.SaveProfile());
    }
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
    // Counts by command name over the whole loop and is not cleared between profiles. An entry
    // that has not fired yet starts from 0 on its first increment.
    QHash<QString, int> fired;
    for (const char* name : {"mmenuRun", "mmenuRunSync", "mmenuRunCleanup"})
        QObject::connect(commands->Action(name), &QAction::triggered, [&fired, name] { ++fired[name]; });
    // With every profile disabled the job start only logs its refusal.
    ASSERT_TRUE(zevbmain::WorkSettings->SetProfilesDisabled(true));
    for (const TProfile& p : profiles) {
        SCOPED_TRACE(p.Name);
        ASSERT_TRUE(MainHooks().OpenProfileNode(winFolder + p.Name + QStringLiteral(".xml")));
        ASSERT_NE(zevbmain::BackupSetManager->OpenProfileObject(), nullptr);
        if (p.Type == bsBackup) {
            // No archive yet: the incremental run starts with a full backup.
            EXPECT_EQ(commands->Action("mmenuRun")->text(), "Run (Incremental Backup) (First Full)");
            // The run entry itself already stands for a full backup here, so a separate full entry
            // would offer the same thing twice and is hidden.
            EXPECT_FALSE(commands->Action("mmenuRunFull")->isVisible());
            TZEVBProgramHarness::SaveScreen(window, "frmMain_backup_profile");
            QMenu* tasks = commands->Menu("menuTasks");
            emit tasks->aboutToShow();
            tasks->adjustSize();
            TZEVBProgramHarness::SaveScreen(tasks, "frmMain_menuTasks_backup");
        }
        window->activateWindow();
        // As in the test above, F9 is matched only in the active window, so the window is
        // activated again after the menu picture.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_F9);
        EXPECT_EQ(fired.value(p.F9Entry), 1);
        int total = 0;
        for (int n : fired)
            total += n;
        // The index comes from the address of p, so the loop has to bind by reference. For "gamma"
        // it is 2 and the total must be 3: one trigger for each profile so far and none besides.
        EXPECT_EQ(total, int(&p - profiles) + 1);
        // The refusal is the last line of the log, which shows that the key got as far as starting
        // a job and not just as far as the command.
        EXPECT_TRUE(zevbmain::AppLog->Lines().last().contains(QStringLiteral("Cannot run: ")))
            << zevbmain::AppLog->Lines().last().toStdString();
    }
    ASSERT_TRUE(zevbmain::WorkSettings->SetProfilesDisabled(false));
    ASSERT_TRUE(h.Exit());
}

// Replaces the wizard by a function that records its arguments, and answers the type dialog by
// clicks. The recorded calls then show which commands ask for the type first and what they pass
// on.
TEST(MainCommands, NewProfileCommandsByTag)
{
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
    struct TCall {
        int Type;
        bool Single;
    };
    QList<TCall> calls;
    // again is read and lowered at each call: 1 > 0 asks for another round the first time, 0 > 0
    // does not the second time, and later values are negative. The first command thus gives two
    // calls and the later ones a single call.
    int again = 1;
    DialogRunners().NewProfile = [&](const QString& folder, int type, bool single, TZEVBNewProfileResult& result) {
        EXPECT_EQ(folder, zevbmain::WorkSettings->optProfilesPath);
        calls.append({type, single});
        result.RunWizardAgain = again-- > 0;
        return int(mrOk);
    };
    // Backup: the dialog in its backup form; "Single source" chosen; the finish page asks for
    // the wizard once again.
    QStringList titles;
    // The handler stays in place for both rounds, so the title is noted twice: the type dialog
    // comes up again when the wizard is repeated.
    h.OnDialog("frmCreateProfile", [&](QDialog* dialog) {
        titles << dialog->windowTitle();
        dialog->findChild<QCheckBox*>("chkSingleSource")->click();
        dialog->findChild<QAbstractButton*>("btnOK")->click();
    });
    commands->Action("mmenuNewBackupSet")->trigger();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(titles, QStringList({"New Backup Profile...", "New Backup Profile..."}));
    EXPECT_EQ(calls[0].Type, bsBackup);
    EXPECT_TRUE(calls[0].Single);
    // Synchronisation and cleanup start without the dialog.
    calls.clear();
    // These two commands know their type already. The list of titles must stay at two entries,
    // which proves that no type dialog was opened for them.
    commands->Action("mmenuNewSync")->trigger();
    commands->Action("mmenuNewCleanup")->trigger();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].Type, bsSync);
    EXPECT_EQ(calls[1].Type, bsCleanup);
    EXPECT_EQ(titles.size(), 2);
    // The toolbar's "Cleanup" asks for the type; the user picks cleanup.
    calls.clear();
    // Replaces the earlier handler for this dialog; the title differs now because the toolbar
    // command shows the general form with all types.
    h.OnDialog("frmCreateProfile", [&](QDialog* dialog) {
        titles << dialog->windowTitle();
        dialog->findChild<QRadioButton*>("rbCleanup")->click();
        dialog->findChild<QAbstractButton*>("btnOK")->click();
    });
    commands->Action("actTbCleanup")->trigger();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].Type, bsCleanup);
    EXPECT_EQ(titles.last(), "New Profile...");
    // Erasing waits for the CD/DVD writer.
    int erased = 0;
    // Runs where the erase dialog would be open. The command must have taken the writer by then,
    // so the flag reads false inside and is true again after the command has returned.
    DialogRunners().EraseMedia = [&] {
        ++erased;
        EXPECT_FALSE(ProgramWriter().WriterFree);
    };
    // Set by hand to look like a writing job in progress; the command must answer with the message
    // and not reach the dialog.
    ProgramWriter().WriterFree = false;
    commands->EraseMedia();
    EXPECT_EQ(erased, 0);
    EXPECT_EQ(h.Boxes().last().Text, "CD/DVD task in progress. Please try again later.");
    ProgramWriter().WriterFree = true;
    commands->EraseMedia();
    EXPECT_EQ(erased, 1);
    EXPECT_TRUE(ProgramWriter().WriterFree);
    // Cancel stops.
    calls.clear();
    h.OnDialog("frmCreateProfile", [&](QDialog* dialog) { dialog->findChild<QAbstractButton*>("btnCancel")->click(); });
    commands->Action("mmenuNewProfile")->trigger();
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_TRUE(h.Exit());
}

// The commands that hand work to others, in the running program on a real profile: "Calculate
// size...", the upload of every missing archive to a real FTP server with "Pause Running Jobs"
// and "Resume All" while it runs, "Import Archives...", "Create Shortcut...", "Visit Homepage"
// and "&Contents" (through the desktop's opener, here a script that records what it is given).
TEST(MainCommands, CommandsThatHandWorkOnDoWhatTheySay)
{
    // The profile, its first archive, the FTP server and the opener script are all prepared before
    // the program starts. The steps after that share this one profile and build on each other, so
    // their order matters.
    TZEVBProgramHarness h;
    const QString root = h.Root();
    const QString folder = root + QStringLiteral("/profiles");
    QDir().mkpath(folder);
    QDir().mkpath(root + "/tmp");
    QDir().mkpath(root + "/ftp");
    QDir().mkpath(root + "/Desktop");
    const QString winFolder = zevb::platform::WindowsPath(folder) + QLatin1Char('\\');
    h.WriteSettingsFile("worksettings.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" +
                                                winFolder.toUtf8() + "</optProfilesPath></ZEVBWorkSettings>");
    auto write = [&](const QString& rel, const QByteArray& data) {
        QDir().mkpath(QFileInfo(root + "/" + rel).path());
        QFile f(root + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // Random bytes hardly compress, so the archive stays large and its upload lasts long enough to
    // be paused. The fixed seed gives the same content in each run.
    QByteArray noise(300000, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char(random.generate() & 0xff);
    write("src/a.txt", noise);
    write("src/sub/b.txt", QByteArray(2345, 'b'));
    // The three sources hold 300000 + 2345 + 1 = 302346 bytes, the figure expected from "Calculate
    // size..." below; changing one of them means changing that number.
    write("src/sub/c.txt", "c");
    // The desktop folder and an opener that records its arguments.
    write("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + root.toUtf8() + "/Desktop\"\n");
    // The script appends each argument on a line of its own, so an address that was split into
    // several arguments would show up as several lines.
    write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + root.toUtf8() + "/opened.txt\"\n");
    QFile::setPermissions(root + "/bin/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    testservers::EnvGuard env;
    // The script's folder goes in front of the old path, so that it is found before a real opener
    // while the other programs stay reachable.
    env.Set("PATH", root.toUtf8() + "/bin:" + qgetenv("PATH"));
    // A slow server, so that the upload is still running when it is paused.
    testservers::TestServer server;
    ASSERT_TRUE(server.Start("ftpserver.py", testservers::FtpServerArgs(root + "/ftp", "plain", QString(),
                                                                         root + "/record.log", {"--throttle", "50000"})));

    const QString file = winFolder + "alpha.xml";
    {
        TBackupSet set(file, TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-A";
        set.BackupFileName = "alpha";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(root + "/src"));
        set.SetTargetDir(zevb::platform::WindowsPath(root + "/target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        ASSERT_TRUE(set.SaveProfile());
    }
    {
        TZEVBWorkSettings work;
        // The backup is run outside the program and needs global settings of its own. They point
        // to a local object, so the global pointer is cleared before this block ends and the
        // object with it.
        work.optLogsPath = zevb::platform::WindowsPath(root + "/tmp");
        SetGlobalWorkSettings(&work);
        jobtest::ControllerHolder holder;
        jobtest::RealOwner owner;
        ASSERT_TRUE(jobtest::RunRealJob(owner, file, jkBackup, zevb::platform::WindowsPath(root + "/tmp"), bkFull));
        ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
        SetGlobalWorkSettings(nullptr);
    }
    QString archiveName;
    qint64 archiveSize = 0;
    {
        // The archive stays in the local folder; the target becomes the server.
        TBackupSet set(file, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
        const QString local = zevb::platform::NativePath(set.GetArchivePath(set.GetArchiveItems()->GetItem(0)));
        // Name and size are read while the target is still the local folder; both serve later to
        // follow the upload on the server's side.
        archiveName = QFileInfo(local).fileName();
        archiveSize = QFileInfo(local).size();
        // The old target is kept as the local folder before the profile is turned to FTP. This is
        // where the upload finds the archive that the server lacks.
        set.FTPLocalDir = set.GetTargetDir();
        set.TargetLocationType = locFTP;
        set.FTPUseLocalDir = true;
        set.FTPTargetDir = "/";
        TZEVFTPConnectionParams* p = set.GetTargetFTPConnectionParams();
        p->Host = "127.0.0.1";
        p->Port = server.Port;
        p->UserName = "user";
        p->SetPassword("Zq9-secret");
        p->SSLMethod = zevFTPSSLNone;
        p->TransferModeUseGlobal = false;
        p->TransferMode = zevFTPTransferModePassive;
        // Without retries a failed connection shows at once and does not use up the waiting time
        // of the test.
        p->RetryCount = 0;
        p->ConnectTimeout = 5;
        ASSERT_TRUE(set.SaveProfile());
    }
    // A small archive would be uploaded before the pause could take hold, so the size is checked
    // here first.
    ASSERT_GT(archiveSize, 200000);
    const QString help = QFileInfo(TZEVBProgramHarness::ProgramPath()).absolutePath() + "/zevbackuphelp.html";
    // The help file lies beside the program and not in the harness folder, so it may belong to the
    // build. Only a file created here is deleted afterwards, and the scope guard does that also
    // when an assertion ends the test early.
    const bool helpExisted = QFileInfo::exists(help);
    if (!helpExisted) {
        QFile f(help);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    }
    auto removeHelp = qScopeGuard([&] {
        if (!helpExisted)
            QFile::remove(help);
    });

    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
    ASSERT_TRUE(MainHooks().OpenProfileNode(file));
    TBackupSet* profile = zevbmain::BackupSetManager->OpenProfileObject();
    ASSERT_NE(profile, nullptr);
    {
        // The Add drop-down's entries add through the items view and the item editor.
        QList<std::pair<int, int>> adds;
        const auto editor = DialogRunners().BackupItemAdd;
        // Cancel is returned for each call, so nothing is added to the profile that the later
        // steps work on. The previous editor is put back before the list adds goes out of scope.
        DialogRunners().BackupItemAdd = [&](TBackupSet* p, int kind, int subKind) {
            EXPECT_EQ(p, profile);
            adds.append({kind, subKind});
            return int(mrCancel);
        };
        for (const char* name : {"menuAddBSItemFolder", "menuAddBSItemFile", "menuAddBSItemRegistry", "menuAddBSItem"}) {
            ASSERT_TRUE(commands->Action(name)->isEnabled()) << name;
            commands->Action(name)->trigger();
        }
        DialogRunners().BackupItemAdd = editor;
        // Folder and file are both biFiles and differ only in the second number, 1 for the folder
        // and 0 for the file.
        EXPECT_EQ(adds, (QList<std::pair<int, int>>{{biFiles, 1}, {biFiles, 0}, {biRegistry, 1}, {biUndefined, 1}}));
    }
    auto opened = [&] {
        // Until the script has run for the first time there is no such file; an empty list is
        // returned then, so that the waiting loops can simply ask again.
        QFile f(root + "/opened.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };

    // Calculate size: the files and bytes of the sources.
    emit commands->Menu("menuTasks")->aboutToShow();
    ASSERT_TRUE(commands->Action("mmenuCalculateSize")->isEnabled());
    commands->Action("mmenuCalculateSize")->trigger();
    // The command returns before the counting is done, so the test waits for the box with the
    // result. The emptiness check comes first because last() needs an entry.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] {
        return !h.Boxes().isEmpty() && h.Boxes().last().Text.startsWith("Included files: ");
    }, 30000));
    EXPECT_EQ(h.Boxes().last().Text, "Included files: 3\r\nIncluded size: " + FormatFileSize(0, nullptr, 302346));

    // Upload: one job for every archive the server misses, paused and resumed while it runs.
    emit commands->Menu("menuTasks")->aboutToShow();
    ASSERT_TRUE(commands->Action("mmenuUpload")->isVisible());
    h.QueueAnswer(mrYes);
    commands->Action("mmenuUpload")->trigger();
    EXPECT_EQ(h.Boxes().last().Text, "Upload missing files?");
    TJobInfo* job = nullptr;
    // The job is taken only in state 1, while it is running. As the steps below show, pausing
    // gives state 2, resuming 1 again, and a finished upload 4.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] {
        for (TJobInfo* j : zevbmain::BackupSetsManager->Jobs())
            if (j->Title == "Upload - alpha/[ALL]" && j->State == 1)
                job = j;
        return job != nullptr;
    }, 20000));
    commands->Action("mmenuPauseJobs")->trigger();
    EXPECT_EQ(job->State, 2);
    // The transfer stops at its next check, however long it takes to get there.
    ASSERT_TRUE(TZEVBProgramHarness::WaitSettled([&] { return QFileInfo(root + "/ftp/" + archiveName).size(); }, 1000));
    const qint64 pausedAt = QFileInfo(root + "/ftp/" + archiveName).size();
    // Compares the size on the server over 600 ms; at the throttled rate a transfer that went on
    // would add bytes in that time.
    QTest::qWait(600);
    EXPECT_EQ(QFileInfo(root + "/ftp/" + archiveName).size(), pausedAt) << "the paused upload went on";
    commands->Action("mmenuResumeJobs")->trigger();
    EXPECT_EQ(job->State, 1);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] {
        // Both conditions are needed: the full size shows that the resumed transfer missed
        // nothing, and state 4 that the job has ended too.
        return QFileInfo(root + "/ftp/" + archiveName).size() == archiveSize && job->State == 4;
    }, 60000)) << QFileInfo(root + "/ftp/" + archiveName).size();

    // Import: the wizard's OK opens the profile again, with what it added.
    int imports = 0;
    DialogRunners().ImportArchives = [&](TBackupSet* p) {
        ++imports;
        TArchiveItem* added = p->GetArchiveItems()->Add();
        added->Assign(*p->GetArchiveItems()->GetItem(0));
        added->FileName = "imported.zip";
        return int(p->SaveProfile() ? mrOk : mrCancel);
    };
    emit commands->Menu("menuTasks")->aboutToShow();
    commands->Action("mmenuImport")->trigger();
    EXPECT_EQ(imports, 1);
    // Two nodes are the uploaded archive and the imported one. -1 is used when there is no
    // archives window, so that this case fails the comparison without being dereferenced.
    EXPECT_EQ(ArchiveViewsWindow() ? MainArchivesView()->ArchiveNodes().size() : -1, 2);
    DialogRunners().ImportArchives = nullptr;

    // Create Shortcut: a desktop entry that starts this profile's backup.
    h.QueueAnswer(mrYes);
    commands->Action("mmenuCreateShortcut")->trigger();
    // The folder comes from user-dirs.dirs written above, so the shortcut lands in the harness
    // folder and not on the real desktop.
    QFile entry(root + "/Desktop/Backup alpha.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << h.Boxes().last().Text.toStdString();
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains("\nExec=")) << text.toStdString();
    EXPECT_TRUE(text.contains(" -b -default -slink")) << text.toStdString();
    // Desktops commonly refuse to start a launcher that is not executable, so the permission is
    // part of the result.
    EXPECT_TRUE(entry.permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(h.Boxes().last().Text.startsWith("A shortcut on the desktop has been created."));

    // The home page and the help file go to the desktop's opener.
    // (The product's address is a build setting; none is built in.)
    EXPECT_FALSE(commands->Action("mmenuHomepage")->isEnabled());
    EXPECT_FALSE(commands->Action("mmenuHomepage")->toolTip().isEmpty());
    // The address contains ? and & on purpose: it must reach the opener as one argument and
    // unchanged.
    zevbmain::AppInfo->HomePageURL = "https://home.example/product?a=1&b=2";
    emit window->findChild<QMenu*>("menuHelp")->aboutToShow();
    commands->Action("mmenuHomepage")->trigger();
    // The opener is a separate process that writes its file in its own time, so the test polls.
    // The file only grows, hence 1 line here and 2 after the help command.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return opened().size() == 1; }));
    EXPECT_EQ(opened().first(), zevbmain::AppInfo->HomePageURL);
    ASSERT_TRUE(commands->Action("mmenuContents")->isEnabled());
    commands->Action("mmenuContents")->trigger();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return opened().size() == 2; }));
    // Canonical paths are compared, so another spelling of the same file, for instance through a
    // link, still counts as equal.
    EXPECT_EQ(QFileInfo(opened().last()).canonicalFilePath(), QFileInfo(help).canonicalFilePath());
    ASSERT_TRUE(h.Exit());
}

} // namespace maincommands_test
