// What the main window takes from its views, bars, layouts, dialogs and the managers of jobs,
// the service and the logs. Each entry is a plain function that does nothing (and answers
// "nothing there": no object, count 0, service state unknown) until the code that provides it fills
// it in. Tests replace entries to record or script them. GUI thread only.
#pragma once
#include "servicestatus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QMainWindow;
class QObject;
class QWidget;
class IZEVBMainWindow;
class TBackupSet;
class TZEVBProfileGroups;
struct TJobInfo;

struct TZEVBMainHooks {
    // ---- stage 1 ----
    // The data module with the shared image lists; owned by the window (object 1).
    std::function<QObject*(QMainWindow* window)> CreateDataModule;
    // The six view frames (object 11), owned by the window.
    std::function<void(QMainWindow* window)> CreateViews;
    // The message bars of the header (object 12); freed by FreeMessageBars.
    std::function<QObject*(QMainWindow* window)> CreateMessageBars;
    std::function<void(QObject* bars)> FreeMessageBars;
    // An information bar with a close button; clicking it runs onClick and removes it.
    std::function<void(const QString& text, std::function<void()> onClick)> AddMessageBar;
    // The workspace layout, theme defaults, home page and "Full Mode" entry.
    std::function<void(QMainWindow* window)> ApplyLayout;
    // The window layout into the current UI desktop of the program settings (shut-down).
    std::function<void(QMainWindow* window)> StoreLayout;
    // The main window as the open-profile controller sees it; nullptr: the window's headless
    // stand-in.
    std::function<IZEVBMainWindow*()> MainWindowInterface;

    // ---- stage 2 ----
    // The splash window (object 13), its status line and its release.
    std::function<QObject*()> CreateSplash;
    std::function<void(QObject* splash, const QString& status)> SetSplashStatus;
    std::function<void(QObject* splash)> ReleaseSplash;
    std::function<void()> ShowMainContent;
    std::function<void()> ShowHome;
    // The service client (object 14) and what stage 2 asks of it.
    std::function<QObject*()> CreateServiceClient;
    std::function<void(QObject* client)> FreeServiceClient;
    // Asks the service manager (unknown when it did not answer).
    std::function<TServiceStatus()> GetServiceState;
    // Whether the service runs in a state already asked (or a service of ours holds the port).
    std::function<bool(const TServiceStatus& status)> IsServiceRunningIn;
    std::function<void(bool quiet)> StartService;
    // For a service in that state that serves another account: whose it is and what that
    // means; else empty (also while the state is unknown).
    std::function<QString(const TServiceStatus& status)> ForeignServiceNotice;
    std::function<void()> ConnectService;
    std::function<void(TBackupSet* profile)> SendProfileChanged;
    std::function<void(TBackupSet* profile)> SendProfileDeleted;
    std::function<void(TBackupSet* profile)> SendProfileAdded;
    // A profile file moved or renamed: its key before, its new path (Windows form).
    std::function<void(const QByteArray& oldKey, const QString& newPath)> SendProfileMoved;
    std::function<void(const QByteArray& jobID)> SendAbortJob;
    // Asks the service to run one of the profile's own-engine schedules now.
    std::function<void(TBackupSet* profile, const QByteArray& scheduleID)> SendRunSchedule;
    // The job manager (object 17).
    std::function<QObject*()> CreateJobManager;
    std::function<void(QObject* manager)> FreeJobManager;
    // Runs a command line (profile, backup type, options) from the given origin ("-slink",
    // "-msscheduler" or empty).
    std::function<void(const QString& p1, const QString& p2, const QString& p3, const QString& origin)>
        RunFromCommandLine;
    // Runs a profile as a user's job (initiator jiNormal), with or without the job-start dialog.
    std::function<void(TBackupSet* profile, bool startDialog)> RunProfile;
    // The password manager (object 19).
    std::function<QObject*()> CreatePasswordManager;
    std::function<void(QObject* manager)> FreePasswordManager;
    // The "Disable All Profiles..." command run once at start when the marker is there.
    std::function<void()> DisableAllProfiles;
    // Opens the last profile below the group (empty: all profiles) by its path; true when found.
    std::function<bool(const QByteArray& groupID, const QString& path)> OpenLastProfile;
    // Opens the first profile-tree node with that path; true when found.
    std::function<bool(const QString& path)> OpenProfileNode;
    // The profile tree rebuilt from the loaded profiles, and the schedules view refreshed.
    std::function<void()> RebuildProfileTree;
    // Profile-tree nodes of a profile: repainted, or removed (before the profile is freed).
    std::function<void(TBackupSet* profile)> RepaintProfileNodes;
    // The percent done of the profile's running job on its profile-tree nodes.
    std::function<void(TBackupSet* profile, int percent)> ShowProfileProgress;
    std::function<void(TBackupSet* profile)> DeleteProfileNodes;
    // The automatic update check.
    std::function<void()> RunAutoUpdateCheck;
    // The Log Manager: new profile logs, purging old logs (the count deleted).
    std::function<int()> CountNewProfileLogs;
    std::function<int()> PurgeOldLogs;
    // A job's progress window brought forward, and a log file in the internal viewer.
    std::function<void(QObject* progressWindow)> ShowJobWindow;
    // A job's node in the running-jobs view deleted.
    std::function<void(TJobInfo* job)> DeleteJobNode;
    std::function<void(const QString& path)> ViewFile;

    // ---- shut-down ----
    // The group id of the focused profile node's parent group (empty when none).
    std::function<QByteArray()> FocusedProfileGroupID;
    // The running-jobs view ended.
    std::function<void()> EndRunningJobsView;
    // When the profiles view exists: stores each group's expanded state into the groups and
    // ends the view; false when there is no profiles view.
    std::function<bool(TZEVBProfileGroups* groups)> EndProfilesView;
    std::function<void()> EndProfileItemsView;

    // Every creation and release of a program-wide object, in order ("create AppLog").
    std::function<void(const QString& event)> Trace;
};

// The program's hooks; every entry set (to a do-nothing function when nobody filled it).
TZEVBMainHooks& MainHooks();
// Puts every entry back to its default.
void ResetMainHooks();
