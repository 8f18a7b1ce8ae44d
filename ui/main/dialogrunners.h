// The dialogs of the main window that other parts of the program provide. Unset, the command
// or button that opens a dialog is hidden or disabled and nothing opens. Tests set scripted
// runners.
#pragma once
#include <QString>
#include <functional>

class TBackupSet;
class TZEVBProfileGroup;
class TZEVScheduleParams;
struct TZEVBPropertiesRequest;

struct TZEVBDialogRunners {
    // The profile properties editor on the profile, opened on page (0 normal, 1 schedules).
    // Returns the modal result (1 OK); saved / schedulesChanged report what it changed.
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
};

TZEVBDialogRunners& DialogRunners();
