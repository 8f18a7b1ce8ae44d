// The options dialog driven through its controls: what it shows, what OK writes into the
// settings files, pending folders, Cancel, the page tree, filter templates, server entries and
// the sound defaults.
#include "optionstest.h"

#include "frmoptions.h"
#include "programharness.h"
#include "standinsystemctl.h"
#include "zevbglobals.h"
#include "zevlabel.h"
#include "zevpanel.h"

#include "foundation/zevcommonproc.h"

#include "foundation/zevbservers.h"
#include "foundation/zevfilemasks.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"
#include "platform/profilestring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <functional>

namespace frmoptions_test {

namespace pf = zevb::platform;

namespace {

class OptionsDialogTest : public OptionsSettingsTest {
protected:
    // A dialog on the page, loaded and shown as Execute would before its modal loop.
    std::unique_ptr<TfrmOptions> Open(int page = 0)
    {
        auto dialog = std::make_unique<TfrmOptions>();
        dialog->Prepare(page);
        dialog->show();
        QCoreApplication::processEvents();
        return dialog;
    }
    QCheckBox* Check(TfrmOptions* d, const char* name) { return Find<QCheckBox>(d, name); }
    QString Text(TfrmOptions* d, const char* name) { return Find<QLineEdit>(d, name)->text(); }
    // Opens the dialog, lets change() work on it, presses OK and reads both files again.
    void ChangeAndOk(const std::function<void(TfrmOptions*)>& change)
    {
        auto dialog = Open();
        change(dialog.get());
        Click(dialog.get(), "btnOk");
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        dialog.reset();
        Restart();
    }
};

// Every check box and radio of the table, turned from its default and stored: the next start
// reads the turned value.
TEST_F(OptionsDialogTest, EveryBoxIsStoredAndReadBack)
{
    struct Row {
        const char* control;
        std::function<bool()> stored;
        bool defaultValue;
    };
    const std::vector<Row> rows = {
        {"cbShowSplash", [&] { return Program->optShowSplash; }, true},
        {"cbStartMinimized", [&] { return Program->optStartMinimized; }, false},
        {"cbMinimizeToTray", [&] { return Program->optMinimizeToTray; }, false},
        {"cbOpenLastBackupSet", [&] { return Program->optOpenLastBackupSet; }, true},
        {"cbBIOpenLastArchive", [&] { return Program->optBIOpenLastArchive; }, false},
        {"cbUpdateAutoCheck", [&] { return Program->optUpdateAutoCheck; }, false},
        {"cbUpdateIncludeBeta", [&] { return Program->optUpdateIncludeBeta; }, false},
        {"cbUpdateUseIEProxy", [&] { return Program->optUpdateUseIEProxy; }, true},
        {"cbShowBackupProgress", [&] { return Program->optShowBackupProgress; }, true},
        {"cbMinimizeOnBackup", [&] { return Program->optMinimizeOnBackup; }, false},
        {"cbRestoreOnBackupEnd", [&] { return Program->optRestoreOnBackupEnd; }, true},
        {"cbBallonPopup", [&] { return Program->optBallonPopup; }, true},
        {"cbJobProgressStartInBackground", [&] { return Program->optJobProgressStartInBackground; }, false},
        {"cbJobProgressAutoRemove", [&] { return Program->optJobProgressAutoRemove; }, false},
        {"cbLogsPurgeEnabled", [&] { return Work->LogsPurgeEnabled; }, false},
        {"cbLogsStartupCheckNew", [&] { return Work->LogsStartupCheckNew; }, true},
        {"cbSoundEnabled", [&] { return Work->SoundEnabled; }, false},
        {"cbSoundJobBeforeEnabled", [&] { return Work->SoundJobBeforeEnabled; }, true},
        {"cbSoundJobAfterEnabled", [&] { return Work->SoundJobAfterEnabled; }, true},
        {"cbSoundJobOnErrorEnabled", [&] { return Work->SoundJobOnErrorEnabled; }, true},
        {"rbFTPActive", [&] { return Work->GlobalFTPConnectionParams()->TransferMode == zevFTPTransferModeActive; }, false},
        {"rbFTPExternalIPCustom", [&] { return Work->GlobalFTPConnectionParams()->ExternalIPMode == 1; }, false},
        {"cbFTPProxyEnabled", [&] { return Work->GlobalFTPConnectionParams()->ProxyEnabled; }, false},
        {"cbServiceCheckStatus", [&] { return Program->optServiceCheckStatus; }, false},
        {"cbShowAdvancedOptions", [&] { return Program->optShowAdvOptions; }, false},
        {"cbSchedulerTemplateEnabled", [&] { return Program->optSchedulerTemplateEnabled; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        EXPECT_EQ(row.stored(), row.defaultValue);
        ChangeAndOk([&](TfrmOptions* d) {
            auto* button = Find<QAbstractButton>(d, row.control);
            EXPECT_EQ(button->isChecked(), row.defaultValue);
            button->setEnabled(true); // some need another box first; this row is about storing
            button->click();
        });
        EXPECT_EQ(row.stored(), !row.defaultValue);
    }
    // The boxes that only matter with another one: each stores what it shows.
    ChangeAndOk([&](TfrmOptions* d) {
        // The rows above left the system proxy and the progress windows off.
        Click(d, "cbUpdateUseCustomProxy");
        Click(d, "cbShowBackupProgress");
        Click(d, "rbJobProgressUndocked");
        Click(d, "cbJobProgressOnTop");
        Click(d, "cbShowBackupProgressDetails");
    });
    EXPECT_TRUE(Program->optUpdateUseCustomProxy);
    EXPECT_TRUE(Program->optJobProgressOnTop);
    EXPECT_FALSE(Program->optShowBackupProgressDetails);
    EXPECT_TRUE(Program->optShowBackupProgress);
    EXPECT_EQ(Program->PendingJobProgressDocked, -1); // not kept across starts
}

// Numbers and texts: what the edits show for stored values, and what typed texts store.
TEST_F(OptionsDialogTest, NumbersAndTextsConvertBothWays)
{
    TZEVFTPConnectionParams* ftp = Work->GlobalFTPConnectionParams();
    ftp->DownloadSpeedLimit = 1500;
    ftp->UploadSpeedLimit = 2048;
    ftp->ProxyType = zfpcmNone; // 6: not offered
    Work->MaxRunningJobs = 3;
    {
        auto d = Open();
        EXPECT_EQ(Text(d.get(), "edtUpdateDayInterval"), "7");
        EXPECT_EQ(Text(d.get(), "edtUpdateProxyPort"), "8080");
        EXPECT_EQ(Text(d.get(), "edtLogsPurgeDays"), "30");
        EXPECT_EQ(Text(d.get(), "edtFTPProxyPort"), "8080");
        EXPECT_EQ(Text(d.get(), "edtFTPDownloadLimit"), "1"); // 1500 B/s
        EXPECT_EQ(Text(d.get(), "edtFTPUploadLimit"), "2");
        EXPECT_EQ(Find<QComboBox>(d.get(), "cboFTPProxyType")->currentIndex(), 0);
        EXPECT_TRUE(Check(d.get(), "cbMaxRunningJobs")->isChecked());
        EXPECT_EQ(Text(d.get(), "edtMaxRunningJobs"), "3");
    }
    ChangeAndOk([&](TfrmOptions* d) {
        for (const char* name : {"edtUpdateDayInterval", "edtUpdateProxyPort", "edtLogsPurgeDays", "edtFTPProxyPort",
                                 "edtFTPDataPortMin"})
            Find<QLineEdit>(d, name)->setText("abc");
        Type(d, "edtFTPDataPortMax", "50100");
        Type(d, "edtFTPDownloadLimit", "1");
        Type(d, "edtFTPUploadLimit", "0");
        Find<QLineEdit>(d, "edtUpdateProxyAddress")->setText("proxy.example.test");
        Find<QLineEdit>(d, "edtFTPExternalIPAddress")->setText("192.0.2.7");
        Find<QLineEdit>(d, "edtFTPProxyHost")->setText("ftpproxy.test");
        Find<QLineEdit>(d, "edtFTPProxyUser")->setText("puser");
        Find<QLineEdit>(d, "edtFTPProxyPassword")->setText("p-secret");
        Find<QComboBox>(d, "cboFTPProxyType")->setCurrentIndex(4);
        // The limit box only enables the edit: unchecked, the number still counts.
        Click(d, "cbMaxRunningJobs");
        EXPECT_FALSE(Find<QLineEdit>(d, "edtMaxRunningJobs")->isEnabled());
    });
    ftp = Work->GlobalFTPConnectionParams();
    EXPECT_EQ(Program->optUpdateDayInterval, 0);
    EXPECT_EQ(Program->optUpdateProxyPort, 0);
    EXPECT_EQ(Work->LogsPurgeDays, 0);
    EXPECT_EQ(ftp->ProxyPort, 8080);
    EXPECT_EQ(ftp->DataPortMin, 0);
    EXPECT_EQ(ftp->DataPortMax, 50100);
    EXPECT_EQ(ftp->DownloadSpeedLimit, 1024);
    EXPECT_EQ(ftp->UploadSpeedLimit, 0);
    EXPECT_EQ(ftp->ProxyType, zfpcmTransparent);
    EXPECT_EQ(Program->optUpdateProxyAddress, "proxy.example.test");
    EXPECT_EQ(ftp->ExternalIPAddress, "192.0.2.7");
    EXPECT_EQ(ftp->ProxyHost, "ftpproxy.test");
    EXPECT_EQ(ftp->ProxyUserName, "puser");
    EXPECT_EQ(ftp->GetProxyPassword(), "p-secret");
    EXPECT_FALSE(ConfigFile("worksettings.xml").contains("p-secret")); // enciphered in the file
    EXPECT_EQ(Work->MaxRunningJobs, 3);
    {
        auto d = Open();
        EXPECT_TRUE(Check(d.get(), "cbMaxRunningJobs")->isChecked()); // checked again: the limit is above 0
    }
    ChangeAndOk([&](TfrmOptions* d) { Type(d, "edtMaxRunningJobs", "0"); });
    EXPECT_EQ(Work->MaxRunningJobs, 0);
    auto d = Open();
    EXPECT_FALSE(Check(d.get(), "cbMaxRunningJobs")->isChecked());
    EXPECT_FALSE(Find<QLineEdit>(d.get(), "edtMaxRunningJobs")->isEnabled());
}

TEST_F(OptionsDialogTest, EnablingRules)
{
    auto d = Open();
    auto enabled = [&](const char* name) { return Find<QWidget>(d.get(), name)->isEnabled(); };
    // The system proxy box clears and disables the custom one, which enables address and port.
    EXPECT_FALSE(enabled("cbUpdateUseCustomProxy"));
    EXPECT_FALSE(enabled("edtUpdateProxyAddress"));
    Click(d.get(), "cbUpdateUseIEProxy");
    Click(d.get(), "cbUpdateUseCustomProxy");
    EXPECT_TRUE(enabled("edtUpdateProxyAddress") && enabled("edtUpdateProxyPort"));
    Click(d.get(), "cbUpdateUseIEProxy");
    EXPECT_FALSE(Check(d.get(), "cbUpdateUseCustomProxy")->isChecked());
    EXPECT_FALSE(enabled("edtUpdateProxyPort"));
    // Docked: "on top" and details follow the undocked radio; no progress window disables all.
    EXPECT_FALSE(enabled("cbJobProgressOnTop") || enabled("cbShowBackupProgressDetails"));
    Click(d.get(), "rbJobProgressUndocked");
    EXPECT_TRUE(enabled("cbJobProgressOnTop") && enabled("cbShowBackupProgressDetails"));
    Click(d.get(), "cbShowBackupProgress");
    for (const char* name : {"cbJobProgressStartInBackground", "rbJobProgressDocked", "rbJobProgressUndocked",
                             "cbJobProgressAutoRemove", "cbJobProgressOnTop", "cbShowBackupProgressDetails"})
        EXPECT_FALSE(enabled(name)) << name;
    // Sounds: the job boxes need "Enable Sounds", each file and Play also its box.
    EXPECT_FALSE(enabled("cbSoundJobBeforeEnabled") || enabled("edtSoundJobBeforePath") || enabled("btnPlaySoundJobBefore"));
    Click(d.get(), "cbSoundEnabled");
    Click(d.get(), "cbSoundJobAfterEnabled");
    EXPECT_TRUE(enabled("edtSoundJobBeforePath") && enabled("btnPlaySoundJobBefore"));
    EXPECT_FALSE(enabled("edtSoundJobAfterPath") || enabled("btnPlaySoundJobAfter"));
    EXPECT_TRUE(enabled("cbSoundJobAfterEnabled"));
    // One box, one edit each.
    for (auto [box, edit] : {std::pair{"cbUpdateAutoCheck", "edtUpdateDayInterval"}, {"cbLogsPurgeEnabled", "edtLogsPurgeDays"},
                             {"rbFTPExternalIPCustom", "edtFTPExternalIPAddress"}, {"cbFTPProxyEnabled", "cboFTPProxyType"},
                             {"cbSchedulerTemplateEnabled", "cboSchedulerTemplateName"}}) {
        EXPECT_FALSE(enabled(edit)) << edit;
        Click(d.get(), box);
        EXPECT_TRUE(enabled(edit)) << edit;
    }
}

// The tree, its titles and pages, and every page saved as a picture.
TEST_F(OptionsDialogTest, PageTreeAndScreens)
{
    DialogRunners().Workspace = [](zvbdefs::TZEVBLayout&) { return 2; };
    DialogRunners().LogManager = [] {};
    DialogRunners().ServiceManager = [] {};
    DialogRunners().ProfileProperties = [](TBackupSet*, int, bool&, bool&) { return 2; };
    Work->FTPServers()->Add()->Title = "Office server";
    Work->FTPServers()->GetItem(0)->GetFTPConnectionParams()->Host = "ftp.example.test";
    auto d = Open(3); // advanced options hidden: General
    EXPECT_EQ(d->ActivePage()->objectName(), "tsGeneral");
    EXPECT_EQ(d->PageTitles(), QStringList({"General Preferences", "Updates", "Jobs", "Logs", "Tools", "Filter Templates",
                                            "FTP Servers", "Connection", "Proxy", "Options", "SMTP Servers",
                                            "Backup Service"}));
    EXPECT_EQ(Find<TZEVPanel>(d.get(), "pnlTitle")->Caption(), " General Preferences");
    // "Logs Folder..." does nothing while the Advanced page is hidden.
    d->SelectPage(0);
    Find<QTreeWidget>(d.get(), "tvPages")->setCurrentItem(Find<QTreeWidget>(d.get(), "tvPages")->topLevelItem(0)->child(2));
    EXPECT_EQ(d->ActivePage()->objectName(), "tsLogs");
    emit Find<TZEVLabel>(d.get(), "lblLogsFolder")->OnClick();
    EXPECT_EQ(d->ActivePage()->objectName(), "tsLogs");
    EXPECT_FALSE(d->SelectPage(3));

    Click(d.get(), "cbShowAdvancedOptions");
    EXPECT_EQ(d->PageTitles().mid(12), QStringList({"Advanced", "Scheduler"}));
    EXPECT_EQ(d->ActivePage()->objectName(), "tsGeneral"); // the first node
    QTest::keyClick(Find<TZEVLabel>(d.get(), "lblLogsFolder"), Qt::Key_Space); // by keyboard too
    EXPECT_EQ(d->ActivePage()->objectName(), "tsAdvanced");
    EXPECT_TRUE(d->SelectPage(1));
    EXPECT_EQ(d->ActivePage()->objectName(), "tsTools");
    EXPECT_TRUE(d->SelectPage(2));
    EXPECT_EQ(d->ActivePage()->objectName(), "tsService");
    EXPECT_TRUE(Find<QLabel>(d.get(), "lblRestartNote")->text().startsWith("(*) Means restart of "));
    EXPECT_FALSE(Find<QLabel>(d.get(), "lblRestartNote")->text().contains("%s"));

    auto* tree = Find<QTreeWidget>(d.get(), "tvPages");
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        tree->setCurrentItem(*it);
        const QString page = d->ActivePage()->objectName();
        EXPECT_EQ(Find<TZEVPanel>(d.get(), "pnlTitle")->Caption(), " " + (*it)->text(0));
        EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(d.get(), "frmoptions_" + page.mid(2).toLower())) << page.toStdString();
    }
}

// Pending folders: shown while pending, kept when set back, the message at each OK; the plug-ins
// folder as typed into install.dat; the configuration folder through the bootstrap file.
TEST_F(OptionsDialogTest, PendingFoldersAndConfiguration)
{
    Program->optShowAdvOptions = true;
    const QString logs = Root() + "/newlogs";
    const QString currentLogs = pf::NativePath(Work->optLogsPath);
    ChangeAndOk([&](TfrmOptions* d) { Type(d, "edtLogsPath", logs); });
    EXPECT_EQ(Texts, QStringList{"Some changes require a restart of the application."});
    EXPECT_EQ(Program->PendingLogsPath, QString()); // applied by the shut-down, not kept in files
    // Within one run: set the pending value, then back.
    auto d = Open(3);
    Type(d.get(), "edtLogsPath", logs);
    Click(d.get(), "btnOk");
    EXPECT_EQ(Program->PendingLogsPath, pf::WindowsPath(logs) + "\\");
    d = Open(3);
    EXPECT_EQ(Text(d.get(), "edtLogsPath"), logs); // the pending folder, no trailing separator
    Type(d.get(), "edtLogsPath", currentLogs);
    Texts.clear();
    Click(d.get(), "btnOk");
    EXPECT_EQ(Program->PendingLogsPath, pf::WindowsPath(logs) + "\\"); // not withdrawn
    EXPECT_TRUE(Texts.isEmpty());
    d = Open(3);
    Click(d.get(), "btnOk"); // the edit shows the pending folder: compared with the current one again
    EXPECT_EQ(Texts, QStringList{"Some changes require a restart of the application."});

    // A pending docked flag is what the radios show.
    Program->PendingJobProgressDocked = 0;
    d = Open();
    EXPECT_TRUE(Find<QRadioButton>(d.get(), "rbJobProgressUndocked")->isChecked());
    Click(d.get(), "rbJobProgressDocked"); // set back to the current value: the pending flag stays, as folders do
    Click(d.get(), "btnOk");
    EXPECT_EQ(Program->PendingJobProgressDocked, 0);

    // Plug-ins as typed (no trailing separator) into the pending value and install.dat.
    const QString plugins = Root() + "/Plug-ins";
    d = Open(3);
    Type(d.get(), "edtPluginsPath", plugins);
    Click(d.get(), "btnOk");
    EXPECT_EQ(Program->PendingPluginsPath, pf::WindowsPath(plugins));
    QString written;
    ASSERT_TRUE(pf::ReadProfileString(QDir(pf::NativePath(Program->SettingsFolder)).filePath("install.dat"), "PLUGINS",
                                      "Path", written));
    EXPECT_EQ(written, pf::WindowsPath(plugins));

    // The configuration folder differs only in case: another folder here, written at once.
    const QString config = QDir(pf::NativePath(Program->ConfigDir)).absolutePath();
    const QString otherCase = QFileInfo(config).path() + "/" + QFileInfo(config).fileName().toUpper();
    ASSERT_NE(otherCase, config);
    QDir().mkpath(otherCase);
    d = Open(3);
    Type(d.get(), "edtConfigDir", otherCase);
    Click(d.get(), "btnOk");
    d.reset();
    Restart();
    EXPECT_EQ(Program->ConfigDir, pf::WindowsPath(otherCase) + "\\");
    // The settings written before stay where they were: nothing was copied.
    EXPECT_TRUE(QFile::exists(config + "/general.xml"));
}

TEST_F(OptionsDialogTest, FolderButtons)
{
    Program->optShowAdvOptions = true;
    auto d = Open(3);
    Click(d.get(), "btnUseWindowsTemp");
    EXPECT_EQ(Text(d.get(), "edtTempRootPath"), pf::NativePath(ExcludeTrailingBackslash(GetTempDirectory())));
    EXPECT_TRUE(Text(d.get(), "edtTempRootPath").startsWith(Root() + "/tmp/"));
    Click(d.get(), "btnUseApplicationDataFolder");
    EXPECT_TRUE(Text(d.get(), "edtConfigDir").startsWith(Root() + "/")) << Text(d.get(), "edtConfigDir").toStdString();
    EXPECT_TRUE(Text(d.get(), "edtConfigDir").endsWith("/ZEV Soft/Zevarc 2008 Professional"));
    Click(d.get(), "btnUseMyDocuments");
    EXPECT_TRUE(Text(d.get(), "edtConfigDir").endsWith("/ZEV Soft/Zevarc 2008 Professional"));
    EXPECT_TRUE(Find<QAbstractButton>(d.get(), "btnUseZevarc2005Folder")->text().endsWith(" Folder"));
    EXPECT_FALSE(Find<QAbstractButton>(d.get(), "btnUseZevarc2005Folder")->text().contains("%s"));
    // Buttons of dialogs the program does not have are not offered.
    EXPECT_TRUE(Find<QWidget>(d.get(), "btnServiceManager")->isHidden());
    EXPECT_FALSE(Find<QWidget>(d.get(), "btnAddFilter")->isEnabled());
}

// Sounds: empty paths show the theme's files the player can play; OK stores them even with
// sounds off. Without a player nothing is offered.
TEST_F(OptionsDialogTest, SoundDefaultsFromTheTheme)
{
    const QString theme = Root() + "/share/sounds/freedesktop/stereo/";
    QDir().mkpath(theme);
    for (const char* name : {"bell.oga", "complete.oga", "dialog-error.oga", "bell.wav"})
        QFile(theme + name).open(QIODevice::WriteOnly);
    const QString bin = Root() + "/bin";
    QDir().mkpath(bin);
    Env.Set("PATH", bin.toUtf8());
    {
        auto d = Open(1);
        EXPECT_TRUE(Text(d.get(), "edtSoundJobBeforePath").isEmpty()); // no player at all
    }
    QFile player(bin + "/aplay");
    ASSERT_TRUE(player.open(QIODevice::WriteOnly));
    player.write("#!/bin/sh\n");
    player.close();
    player.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    {
        auto d = Open(1);
        EXPECT_EQ(Text(d.get(), "edtSoundJobBeforePath"), theme + "bell.wav"); // wave files only
        EXPECT_TRUE(Text(d.get(), "edtSoundJobAfterPath").isEmpty());
    }
    ASSERT_TRUE(player.rename(bin + "/paplay"));
    ChangeAndOk([&](TfrmOptions* d) {
        EXPECT_EQ(Text(d, "edtSoundJobBeforePath"), theme + "bell.oga");
        EXPECT_EQ(Text(d, "edtSoundJobAfterPath"), theme + "complete.oga");
        EXPECT_EQ(Text(d, "edtSoundJobOnErrorPath"), theme + "dialog-error.oga");
        EXPECT_FALSE(Check(d, "cbSoundEnabled")->isChecked());
    });
    EXPECT_EQ(Work->SoundJobBeforePath, pf::WindowsPath(theme + "bell.oga"));
    EXPECT_EQ(Work->SoundJobOnErrorPath, pf::WindowsPath(theme + "dialog-error.oga"));
}

// The template task list holds the scheduler's tasks; the chosen one is stored by name.
TEST_F(OptionsDialogTest, SchedulerTemplateTask)
{
    const QString bin = Root() + "/bin", units = Root() + "/units";
    QDir().mkpath(bin);
    QFile systemctl(bin + "/systemctl");
    ASSERT_TRUE(systemctl.open(QIODevice::WriteOnly));
    systemctl.write(StandIn);
    systemctl.close();
    systemctl.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    Env.Set("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
    TZEVMsScheduler scheduler;
    scheduler.SetUnitFolder(units);
    scheduler.SetCheckProgram("/bin/true");
    ASSERT_TRUE(scheduler.CreateTask("Nightly", "/bin/true", ""));
    ASSERT_TRUE(scheduler.CreateTask("Weekly [2]", "/bin/true", ""));
    zevbmain::MsScheduler = &scheduler;
    Program->optShowAdvOptions = true;
    Program->optSchedulerTemplateName = "Weekly [2]";
    auto d = Open(3);
    auto* list = Find<QComboBox>(d.get(), "cboSchedulerTemplateName");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentText(), "Weekly [2]");
    EXPECT_FALSE(list->isEnabled());
    Click(d.get(), "cbSchedulerTemplateEnabled");
    list->setCurrentIndex(list->findText("Nightly"));
    Click(d.get(), "btnOk");
    zevbmain::MsScheduler = nullptr;
    d.reset();
    Restart();
    EXPECT_TRUE(Program->optSchedulerTemplateEnabled);
    EXPECT_EQ(Program->optSchedulerTemplateName, "Nightly");
    // A stored name the scheduler does not know selects nothing and stores empty.
    Program->optSchedulerTemplateName = "gone";
    d = Open(3);
    EXPECT_EQ(Find<QComboBox>(d.get(), "cboSchedulerTemplateName")->currentIndex(), -1);
    Click(d.get(), "btnOk");
    EXPECT_EQ(Program->optSchedulerTemplateName, "");
}

// Filter templates through the named filter dialog; the list follows the collection.
TEST_F(OptionsDialogTest, FilterTemplates)
{
    QList<std::function<int(QString&, QString&)>> answers;
    DialogRunners().EditTool = [&](QString& title, QString& masks) { return answers.takeFirst()(title, masks); };
    answers << [](QString& title, QString& masks) {
        title = "Sources";
        masks = "*.cpp,*.h";
        return 1;
    };
    auto d = Open();
    auto* list = Find<QTreeWidget>(d.get(), "lvFilters");
    ASSERT_EQ(list->topLevelItemCount(), 4);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "All Files");
    Click(d.get(), "btnEditFilter"); // nothing selected: nothing happens
    Click(d.get(), "btnAddFilter");
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(4)->text(1), "*.cpp,*.h");
    list->setCurrentItem(list->topLevelItem(1));
    answers << [](QString& title, QString& masks) {
        EXPECT_EQ(title, "Office Files");
        masks = "*.odt";
        return 1;
    };
    Click(d.get(), "btnEditFilter");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "*.odt");
    answers << [](QString& title, QString&) {
        title = "changed";
        return 2;
    };
    Click(d.get(), "btnEditFilter"); // cancelled
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Office Files");
    list->setCurrentItem(list->topLevelItem(0));
    Click(d.get(), "btnDeleteFilter"); // the headless box answers No
    EXPECT_EQ(Texts.last(), "Are you sure you want to delete this item ?");
    EXPECT_EQ(list->topLevelItemCount(), 5);
    Box->QueueAnswer(mrYes);
    Click(d.get(), "btnDeleteFilter");
    ASSERT_EQ(list->topLevelItemCount(), 4);
    Click(d.get(), "btnOk");
    d.reset();
    Restart();
    TZEVFileMaskCollection* masks = Program->TemplateFileMasks();
    ASSERT_EQ(masks->Count(), 4);
    EXPECT_EQ(masks->GetItem(0)->Title, "Office Files");
    EXPECT_EQ(masks->GetItem(0)->FileExts, "*.odt");
    EXPECT_EQ(masks->GetItem(3)->Title, "Sources");
}

// Server entries: "+" adds a new entry with an identifier, a cancelled editor removes it,
// "X" asks; Cancel of the options dialog discards them and keeps the temporary folder.
TEST_F(OptionsDialogTest, ServerEntriesAndCancel)
{
    auto d = Open();
    auto* ftpList = Find<QTreeWidget>(d.get(), "lvFTPServers");
    WhenModal("TfrmFTPServer", [](QDialog* editor) {
        Type(editor, "edtName", "Office");
        Type(editor, "cboHost", "ftp.example.test");
        Type(editor, "edtPort", "2121");
        Type(editor, "edtUser", "backup");
        Type(editor, "edtPassword", "pa55");
        Click(editor, "btnOk");
    });
    Click(d.get(), "btnAddFTPServer");
    ASSERT_EQ(ftpList->topLevelItemCount(), 1);
    EXPECT_EQ(ftpList->topLevelItem(0)->text(0), "Office");
    EXPECT_EQ(ftpList->topLevelItem(0)->text(1), "ftp.example.test");
    EXPECT_EQ(ftpList->topLevelItem(0)->text(2), "2121");
    ASSERT_EQ(Work->FTPServers()->Count(), 1);
    const QByteArray id = Work->FTPServers()->GetItem(0)->ServerID;
    EXPECT_FALSE(id.isEmpty());
    EXPECT_FALSE(id.contains(' '));

    WhenModal("TfrmSMTP", [](QDialog* editor) { Click(editor, "btnCancel"); });
    Click(d.get(), "btnAddEmailServer");
    EXPECT_EQ(Work->SMTPServers()->Count(), 0); // a new entry cancelled is gone
    WhenModal("TfrmFTPServer", [](QDialog* editor) { Click(editor, "btnCancel"); });
    Click(d.get(), "btnAddFTPServer");
    EXPECT_EQ(Work->FTPServers()->Count(), 1);

    ftpList->setCurrentItem(ftpList->topLevelItem(0));
    Click(d.get(), "btnDeleteFTPServer");
    EXPECT_EQ(Texts.last(), "Remove server Office?");
    EXPECT_EQ(Work->FTPServers()->Count(), 1); // No
    Work->SMTPServers()->Add()->Title = "kept?";

    // Cancel: everything changed in place is gone, the objects equal their files.
    const QString oldTemp = Work->TempFolder;
    const QString inUse = pf::NativePath(oldTemp) + "/in use.tmp";
    QFile(inUse).open(QIODevice::WriteOnly);
    Click(d.get(), "btnCancel");
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(Work->FTPServers()->Count(), 0);
    EXPECT_EQ(Work->SMTPServers()->Count(), 0);
    EXPECT_EQ(Program->TemplateFileMasks()->Count(), 4);
    // Two more Cancels: the process keeps its one temporary folder with what it holds.
    for (int i = 0; i < 2; ++i) {
        auto again = Open();
        Click(again.get(), "btnCancel");
    }
    EXPECT_EQ(Work->TempFolder, oldTemp);
    EXPECT_EQ(Program->TempFolder, Work->TempFolder);
    EXPECT_TRUE(QFileInfo::exists(inUse));
    EXPECT_EQ(QDir(pf::NativePath(Work->TempRootPath)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    // Gone from under the process: the reload makes another, and the next one keeps that.
    ASSERT_TRUE(QDir(pf::NativePath(oldTemp)).removeRecursively());
    for (int i = 0; i < 2; ++i) {
        auto again = Open();
        Click(again.get(), "btnCancel");
    }
    EXPECT_TRUE(QFileInfo(pf::NativePath(Work->TempFolder)).isDir());
    EXPECT_EQ(QDir(pf::NativePath(Work->TempRootPath)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    const QByteArray work = Work->GetXML(), program = Program->GetXML();
    Restart();
    EXPECT_EQ(Work->GetXML(), work);
    EXPECT_EQ(Program->GetXML(), program);

    // The same after an OK earlier: the file's entries come back.
    d = Open();
    WhenModal("TfrmSMTP", [](QDialog* editor) {
        Type(editor, "edtName", "Mail");
        Type(editor, "edtSMTPHost", "smtp.example.test");
        Type(editor, "edtFrom", "backup@example.test");
        Click(editor, "btnOk");
    });
    Click(d.get(), "btnAddEmailServer");
    Click(d.get(), "btnOk");
    d = Open();
    auto* smtpList = Find<QTreeWidget>(d.get(), "lvSMTPServers");
    ASSERT_EQ(smtpList->topLevelItemCount(), 1);
    EXPECT_EQ(smtpList->topLevelItem(0)->text(2), "25");
    WhenModal("TfrmSMTP", [](QDialog* editor) {
        Type(editor, "edtName", "Renamed");
        Click(editor, "btnOk");
    });
    smtpList->setCurrentItem(smtpList->topLevelItem(0));
    Click(d.get(), "btnEditEmailServer");
    EXPECT_EQ(smtpList->topLevelItem(0)->text(0), "Renamed");
    auto* tree = Find<QTreeWidget>(d.get(), "tvPages");
    tree->setCurrentItem(tree->findItems("SMTP Servers", Qt::MatchRecursive).value(0));
    EXPECT_EQ(d->ActivePage()->objectName(), "tsSMTPServers");
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(d.get(), "frmoptions_smtpservers_filled"));
    Click(d.get(), "btnCancel");
    ASSERT_EQ(Work->SMTPServers()->Count(), 1);
    EXPECT_EQ(Work->SMTPServers()->GetItem(0)->Title, "Mail");
}

// The main program: Options from the window's runner, the job limit changed, OK: the file
// has it; "Change Workspace" applies the layout at once.
TEST(OptionsInProgram, JobLimitReachesWorkSettingsFile)
{
    TZEVBProgramHarness h;
    int applied = 0;
    ASSERT_TRUE(h.Start());
    MainHooks().ApplyLayout = [&](QMainWindow*) { ++applied; };
    ASSERT_TRUE(bool(DialogRunners().Options));
    DialogRunners().Workspace = [](zvbdefs::TZEVBLayout& layout) {
        EXPECT_EQ(layout, zvbdefs::layoutFull);
        layout = zvbdefs::layoutTabbed;
        return 1;
    };
    // "Play" hands the file to the program's player.
    const QString bin = h.Root() + "/bin", marker = h.Root() + "/played", sound = h.Root() + "/ding.wav";
    QDir().mkpath(bin);
    QFile script(bin + "/paplay");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    QFile(sound).open(QIODevice::WriteOnly);
    testservers::EnvGuard env;
    env.Set("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
    h.OnDialog("TfrmOptions", [&](QDialog* dialog) {
        Click(dialog, "cbSoundEnabled");
        Type(dialog, "edtSoundJobBeforePath", sound);
        Click(dialog, "btnPlaySoundJobBefore");
        Click(dialog, "btnWorkspace");
        Click(dialog, "cbMaxRunningJobs");
        Type(dialog, "edtMaxRunningJobs", "2");
        TZEVBProgramHarness::SaveScreen(dialog, "frmoptions_inprogram");
        Click(dialog, "btnOk");
    });
    EXPECT_EQ(DialogRunners().Options(0), 1);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(GlobalProgramSettings()->GetLayoutMode(), zvbdefs::layoutTabbed);
    const QByteArray work = h.ReadSettingsFile("worksettings.xml");
    EXPECT_TRUE(work.contains("<MaxRunningJobs>2</MaxRunningJobs>")) << work.constData();
    // The player creates the marker before it writes the line: wait for the whole line.
    auto playedText = [&] {
        QFile played(marker);
        return played.open(QIODevice::ReadOnly) ? QString::fromUtf8(played.readAll()) : QString();
    };
    EXPECT_TRUE(h.WaitFor([&] { return playedText().endsWith('\n'); }));
    EXPECT_EQ(playedText().trimmed(), sound);
    EXPECT_TRUE(h.Exit());
}

} // namespace

} // namespace frmoptions_test
