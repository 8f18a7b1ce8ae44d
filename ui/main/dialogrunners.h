// The dialogs of the main window that other parts of the program provide. Unset, the command
// or button that opens a dialog is hidden or disabled and nothing opens. Tests set scripted
// runners.
#pragma once
#include <functional>

#include <QString>

class TBackupSet;
class TBackupItem;
class TBackupFilterOptions;

struct TZEVBDialogRunners {
    // The profile properties editor on the profile, opened on page (0 normal, 1 schedules).
    // Returns the modal result (1 OK); saved / schedulesChanged report what it changed.
    std::function<int(TBackupSet* profile, int page, bool& saved, bool& schedulesChanged)> ProfileProperties;
    // "Install Backup Service"; returns the modal result.
    std::function<int()> ServiceInstall;
    // The Log Manager on the new logs.
    std::function<void()> AdvancedLogsShowNew;

    // The item editor: a new item of kind (0 its empty page) and sub-kind, an item, or the items
    // of a storage group and sub-group. The editor adds and changes the profile's items in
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
    // The options dialog on page (1 tools). Modal result.
    std::function<int(int page)> Options;
};

TZEVBDialogRunners& DialogRunners();
