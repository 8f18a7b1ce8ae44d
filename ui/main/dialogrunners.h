// The dialogs of the main window that other parts of the program provide. Unset, the command
// or button that opens a dialog is hidden or disabled and nothing opens. Tests set scripted
// runners.
#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

class TBackupSet;
class TBackupFilterOptions;
class TZEVAction;
class TZEVBSMTPConnectionParams;
class TZEVFTPConnectionParams;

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
    std::function<int(TBackupSet* profile, int page, bool& saved, bool& schedulesChanged)> ProfileProperties;
    // "Install Backup Service"; returns the modal result.
    std::function<int()> ServiceInstall;
    // The Log Manager on the new logs.
    std::function<void()> AdvancedLogsShowNew;

    // The new-profile wizard (start folder, type as TZEVBackupSetType, single source); returns
    // the modal result and, after 1, what it made and what the user chose.
    std::function<int(const QString& startFolder, int type, bool singleSource, TZEVBNewProfileResult& result)>
        NewProfile;
    // The filter dialog on options, captioned caption; returns the modal result.
    std::function<int(TBackupFilterOptions* options, const QString& caption)> FilterOptions;
    // The network connection dialog for path; the fields are changed only on OK.
    std::function<int(const QString& path, bool& login, QByteArray& userName, QByteArray& passwordEnc,
                      bool& tryCurrent)> NetworkConnection;
    // The path editor on path (Windows form); OK replaces it.
    std::function<int(QString& path)> PathEditor;
    // The advanced FTP settings on params, given the chosen saved server's settings (nullptr).
    std::function<int(TZEVFTPConnectionParams* params, const TZEVFTPConnectionParams* server)> FTPAdvanced;
    // The FTP browser on params at folder; OK puts the chosen folder into it.
    std::function<int(TZEVFTPConnectionParams* params, QString& folder)> FTPBrowse;
    // The FTP connection test on params with folder.
    std::function<void(TZEVFTPConnectionParams* params, const QString& folder)> FTPTest;
    // The SMTP settings on params, given the chosen saved server's settings (nullptr).
    std::function<int(TZEVBSMTPConnectionParams* params, const TZEVBSMTPConnectionParams* server)> SMTPAdvanced;
    // The variables dialog (profile, archive and job-result groups); OK gives the chosen name.
    std::function<int(QString& name)> Variables;
    // The action editor on action; returns the modal result.
    std::function<int(TZEVAction* action)> ActionEditor;
};

TZEVBDialogRunners& DialogRunners();
