// The dialogs of the main window that other parts of the program provide. Unset, the command
// or button that opens a dialog is hidden or disabled and nothing opens. Tests set scripted
// runners.
#pragma once
#include <functional>

class TBackupSet;

struct TZEVBDialogRunners {
    // The profile properties editor on the profile, opened on page (0 normal, 1 schedules).
    // Returns the modal result (1 OK); saved / schedulesChanged report what it changed.
    std::function<int(TBackupSet* profile, int page, bool& saved, bool& schedulesChanged)> ProfileProperties;
    // "Install Backup Service"; returns the modal result.
    std::function<int()> ServiceInstall;
    // The Log Manager on the new logs.
    std::function<void()> AdvancedLogsShowNew;
};

TZEVBDialogRunners& DialogRunners();
