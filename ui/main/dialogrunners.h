// The dialogs of the main window that other parts of the program provide. Unset, the command
// or button that opens a dialog is hidden or disabled and nothing opens. Tests set scripted
// runners.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "foundation/zvbdefs.h"

class TBackupSet;
class TZEVBProfileGroup;
class TZEVScheduleParams;
struct TZEVBPropertiesRequest;
class TZEVFTPConnectionParams;
class TBackupFilterOptions;
class TBackupItem;
class TZEVAction;
class TZEVBSMTPConnectionParams;

// What the new-profile wizard reports after a result of 1.
struct TZEVBNewProfileResult {
    TBackupSet* Created = nullptr; // the new profile, owned by the profile list
    bool SchedulesChanged = false;
    bool WindowsTasksChanged = false;
    // The Finish page's choices.
    bool RunProfile = false;
    bool SimulatedRun = false;
    bool RunWizardAgain = false;
};

struct TZEVBDialogRunners {
    // The profile properties editor on the profile, opened on page (0 normal, 1 schedules).
    // Returns the modal result (1 OK); saved / schedulesChanged report what it changed.
    // nullptr: the template profile (default.xml).
    std::function<int(TBackupSet* profile, int page, bool& saved, bool& schedulesChanged)> ProfileProperties;
    // "Install Backup Service"; returns the modal result.
    std::function<int()> ServiceInstall;
    // The Log Manager on the new logs.
    std::function<void()> AdvancedLogsShowNew;
    // The schedule dialog on one schedule of the profile; the modal result (1 OK). It changes
    // the schedule only on OK; the caller saves the profile.
    std::function<int(TZEVScheduleParams* schedule, TBackupSet* profile)> ScheduleEditor;
    // The profile group dialog: on an existing group, or (group nullptr) on a new one that it
    // adds to the groups and returns through group on OK. The modal result (1 OK).
    std::function<int(TZEVBProfileGroup*& group)> ProfileGroup;
    // The location dialog that duplicates (move false) or renames (move true) the profile,
    // starting in the folder; it updates the profile list and tree itself. The modal result.
    std::function<int(TBackupSet* profile, bool move, const QString& folder)> ProfileLocation;
    // The archive search window and the restore wizard on the open profile.
    std::function<void(TBackupSet* profile)> SearchArchives;
    std::function<void(TBackupSet* profile)> RestoreArchive;
    // The "Properties" window.
    std::function<void(const TZEVBPropertiesRequest& request)> ShowProperties;
    // The options dialog on its page (0 general, 1 tools, 2 service, 3 advanced); the modal
    // result. Set by the program at start.
    std::function<int(int page)> Options;
    // The Log Manager on all logs.
    std::function<void()> LogManager;
    // The "Service Manager" dialog.
    std::function<void()> ServiceManager;
    // The workspace dialog preset with layout; on OK (1) layout holds the choice.
    std::function<int(zvbdefs::TZEVBLayout& layout)> Workspace;
    // The named filter dialog ("Filters", "Title:", "File Masks:"); on OK (1) both texts hold
    // what the user typed.
    std::function<int(QString& title, QString& fileExts)> EditTool;
    // The variables dialog with the groups of TZEVBVariableGroups; on OK (1) variable holds the
    // chosen name between two "%".
    std::function<int(int groups, QString& variable)> Variables;
    // The advanced FTP settings on the parameters (locked: every setting shown disabled);
    // the modal result, the parameters written on OK.
    std::function<int(TZEVFTPConnectionParams* params, bool locked)> FTPAdvanced;
    // The FTP test on the parameters, proposing the folder.
    std::function<void(TZEVFTPConnectionParams* params, const QString& folder)> FTPTest;
    // The connection dialog of a job that needs FTP credentials: 0 after OK (params written),
    // else 2.
    std::function<int(TZEVFTPConnectionParams& params)> FTPConnection;

    // The new-profile wizard (start folder, type as TZEVBackupSetType, single source); returns
    // the modal result and, after 1, what it made and what the user chose.
    std::function<int(const QString& startFolder, int type, bool singleSource, TZEVBNewProfileResult& result)>
        NewProfile;
    // The network connection dialog for path; the fields are changed only on OK.
    std::function<int(const QString& path, bool& login, QByteArray& userName, QByteArray& passwordEnc,
                      bool& tryCurrent)> NetworkConnection;
    // The path editor on path (Windows form); OK replaces it.
    std::function<int(QString& path)> PathEditor;
    // The FTP browser on params at path, listing files too in file mode; OK puts the chosen
    // folder (or file) into it.
    std::function<int(TZEVFTPConnectionParams* params, QString& path, bool fileMode)> FTPBrowse;
    // The SMTP settings on params, given the chosen saved server's settings (nullptr).
    std::function<int(TZEVBSMTPConnectionParams* params, const TZEVBSMTPConnectionParams* server)> SMTPAdvanced;
    // The action editor on action; returns the modal result.
    std::function<int(TZEVAction* action)> ActionEditor;

    // The item editor: a new item of kind (TZVBBSItemType; 0 the kind tree first) and file type
    // (TZEVFileType, for biFiles), an item, or the items of a storage group and sub-group. The editor adds and changes the profile's items in
    // memory; the caller saves. Modal result (1 OK).
    std::function<int(TBackupSet* profile, int kind, int subKind)> BackupItemAdd;
    std::function<int(TBackupSet* profile, TBackupItem* item)> BackupItemEdit;
    std::function<int(TBackupSet* profile, const QString& group, const QString& subGroup)> BackupItemEditGroup;
    // The filter options of an item: its set, the profile's set (nullptr: none) and the item's
    // include-profile flag, which OK writes back. Modal result.
    std::function<int(const QString& caption, TBackupFilterOptions* options, TBackupFilterOptions* parentOptions,
                      bool& includeProfileFilters)>
        FilterOptions;
    // The synchronisation item editor on page (0 first, 1 folders, 2 mode), as the new-pair
    // wizard or not. Modal result.
    std::function<int(TBackupSet* profile, TBackupItem* item, int page, bool wizard)> SyncItemEditor;
    // The password manager on the profile's archive passwords; the modal result.
    std::function<int(TBackupSet* profile)> PasswordManager;
    // The size dialog preset with size in bytes; on OK (1) size holds the chosen size.
    std::function<int(qint64& size)> FileSize;
    // The profile items view's add-item operation: item kind (TZVBBSItemType) and flag.
    std::function<void(int kind, int flag)> AddProfileItem;
    // The file search dialog on the profile (locked by the caller); the modal result.
    std::function<int(TBackupSet* profile)> FileSearch;
    // The restore wizard for an outside archive on the temporary profile (mode 0 open one
    // archive file, 1 browse archives); on OK archive is the one to restore.
    std::function<int(TBackupSet* profile, int mode, class TArchiveItem*& archive)> OutsideArchiveRestore;
    // The restore wizard in import mode on the profile; the modal result.
    std::function<int(TBackupSet* profile)> ImportArchives;
    // The location dialog for a new empty profile of the type in the folder.
    std::function<int(const QString& folder, int type)> NewProfileLocation;
    // The erase dialog for rewritable media (modal).
    std::function<void()> EraseMedia;
    // The registry key picker starting at key; on OK (1) key holds the chosen key.
    std::function<int(QString& key)> RegistryKeyPicker;
    // The plug-in information dialog on the plug-in.
    std::function<void(class TBackupItemPlugin* plugin)> PluginAbout;
    // The deletion options dialog preset with the entry (0 none, 1 simple, 2 and 3 the multi-pass
    // modes); on OK (1) entry holds the choice.
    std::function<int(int& entry)> DeletionOptions;
};

// The variable groups of the variables dialog.
enum TZEVBVariableGroups : int {
    vgDate = 1, vgApplication = 2, vgSystem = 4, vgProfile = 8, vgArchive = 16, vgFile = 32, vgJobResult = 64,
    vgStandard = vgDate | vgApplication | vgSystem
};

TZEVBDialogRunners& DialogRunners();
