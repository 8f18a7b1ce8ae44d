// The main window's commands: one QAction per command, shared by the menus File, Tasks, Tools
// and Help, the toolbar, the tray menu and the home page, and what each command does. The
// window's face towards the open-profile controller (IZEVBMainWindow) lives here too.
#pragma once
#include "foundation/zevbmainwindow.h"
#include "foundation/zvbdefs.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <array>
#include <memory>

class QAction;
class QMenu;
class QToolButton;
class TfrmMain;
class TBackupSet;
class TZEVHeaderNotifications;

// The entries of the Tasks menu that depend on the open profile.
enum TZEVBTaskEntry : int {
    teRunCustom, teRun, teRunSync, teRunFull, teRunIncremental, teRunDifferential, teRunCleanup,
    teSimRun, teSimSync, teSimFull, teSimIncremental, teSimDifferential, teSimCleanup,
    teCalculateSize, teSchedule, teUpload, teSearchArchives, teRestoreArchive, teTestAll, teImport,
    teTaskEntryCount
};

// What the Tasks menu is computed from.
struct TZEVBTasksInput {
    bool Open = false;
    bool Busy = false;
    zvbdefs::TZEVBackupSetType Type = zvbdefs::bsNotDefined;
    zvbdefs::TZEVBBackupType BackupType = zvbdefs::bkFull;
    bool ManageVersions = false;
    // The backup type of the last archive; bkDefault when there is none.
    zvbdefs::TZEVBBackupType LastArchiveType = zvbdefs::bkDefault;
    int ArchiveCount = 0;
    zvbdefs::TZEVBLocation Target = zvbdefs::locLocalLan;
    bool FTPUseLocalDir = false;
    // The toolbar's "Search" (archives) and "Restore" states.
    bool SearchEnabled = false;
    bool RestoreEnabled = false;
};

struct TZEVBTaskEntryState {
    bool Visible = true;
    bool Enabled = false;
    QString Caption;
};
using TZEVBTasksMenu = std::array<TZEVBTaskEntryState, teTaskEntryCount>;

// The entry's own caption ("Run (Full Backup)", ...).
QString TaskEntryCaption(TZEVBTaskEntry entry);
// Each Tasks entry's visibility, enabled state and caption for the open profile.
TZEVBTasksMenu mmenuTasksClick(const TZEVBTasksInput& input);
// The input for a profile (nullptr: none open) and the toolbar's Search and Restore states.
TZEVBTasksInput TasksInputOf(TBackupSet* profile, bool searchEnabled, bool restoreEnabled);

// The query text of an update check.
QString UpdateQueryText(const QString& productShortID, const QString& version, const QString& extraTag, bool beta);

class TZEVBMainCommands : public QObject, public TZEVBHeadlessMainWindow {
    Q_OBJECT
public:
    // Builds the actions and menus on the window; one per window, its child.
    explicit TZEVBMainCommands(TfrmMain* window);
    static TZEVBMainCommands* Of(QWidget* window);
    static TZEVBMainCommands* Instance();
    // A new outside-archive profile ("tmpbackup_" in the temporary folder), saved and with its
    // data loaded; nullptr when no name is free.
    static std::unique_ptr<TBackupSet> NewOutsideArchiveProfile();
    // Removes the files a temporary profile left on disk: the profile, its data, main catalog
    // and lock files.
    static void RemoveProfileFiles(TBackupSet* profile);
    // Unloads and frees an outside-archive profile and removes its files (no job took it).
    static void DiscardOutsideArchiveProfile(std::unique_ptr<TBackupSet>& profile);

    QAction* Action(const QString& objectName) const;
    QMenu* Menu(const QString& objectName) const;

    // IZEVBMainWindow: the commands the window has, the status bar.
    bool HasCommand(TZEVBMainCommand command) const override;
    void SetCommandEnabled(TZEVBMainCommand command, bool enabled) override;
    void SetStatusText(int panel, const QString& text) override;

    // The Tasks menu, the simulated entries and the Run drop-down from the open profile.
    void UpdateTasks();
    // The File and Tools menus' states when opened.
    void FileMenuPopup();
    void ToolsMenuPopup();
    // New-profile commands by tag (1 backup, 2 synchronisation, 4 cleanup, else ask).
    void BS_NewWizard(int tag);
    void BS_NewGroup();
    void BS_EditProperties();
    void BS_Delete();
    void TestAllArchives();
    void TestAllArchives(TBackupSet* profile);
    void SearchForFiles();
    // Exit mode from the menu (mode 1-5) or from its message bar (mode 0).
    void ExitModeClick(int mode, bool fromBar);
    // The exit-mode entries and message bar set to mode (0: none), as the job list changed it.
    void ShowExitMode(int mode);
    void DisableAllProfilesClick(bool fromBar);
    // The marker was found at start: the entry checked and the bar shown.
    void ShowProfilesDisabled();
    void SetNewProfileCommandsEnabled(bool enabled);
    void CheckForUpdates(bool manual);
    void OpenOutsideArchive(int mode);
    void ShowAbout();
    void ShowSupport();
    void ShowHelp();
    void VisitHomepage();
    // Home-page and update commands: enabled only with an address.
    void UpdateAddressCommands();
    void ShowOptions();
    void CreateShortcut();
    void EraseMedia();


protected:
    // The log tree takes Ctrl+Shift+C for "Clear" before the window's shortcut.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* Add(QMenu* menu, const char* name, const char* text, std::function<void()> slot,
                 const QKeySequence& key = QKeySequence());
    void BuildMenus();
    void BuildToolbar();
    void BuildTray();
    void ConnectHome();
    void ConnectRunners();
    void RunOpen(zvbdefs::TZEVBBackupType type, bool simulated, bool dialog);
    TBackupSet* OpenProfile() const;
    TZEVHeaderNotifications* Bars() const;

    TfrmMain* FWindow;
    QHash<QString, QAction*> FActions;
    QHash<QString, QMenu*> FMenus;
    QHash<int, QAction*> FCommands;
    QPointer<QToolButton> FRunButton;
};
