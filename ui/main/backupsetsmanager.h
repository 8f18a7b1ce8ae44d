// The main program's profile list and job list: the profiles loaded from the profiles folder
// and the jobs of this program (waiting, running, paused, and the service's jobs the window
// mirrors). It loads and deletes profiles, keeps the job counts, pauses, resumes, aborts and
// admits waiting jobs, plays the job sounds and runs the exit mode after the last job.
//
// It has no widgets: what the window shows goes out as signals, the countdown dialog and the
// exit action are functions the window sets. GUI thread only; job threads never touch it.
#pragma once
#include "foundation/zevbjobowner.h"
#include "foundation/zvbdefs.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class TBackupSet;
class TZEVBProfileGroup;
class TZEVBProfileGroups;
class TZEVApplog;
class TZEVBWorkSettings;
class TZVBSettings;
class TBackupSetManager;
class QWidget;

class TBackupSetsManager : public QObject {
    Q_OBJECT
public:
    explicit TBackupSetsManager(QObject* parent = nullptr);
    // Frees every loaded profile; the job records belong to their owners.
    ~TBackupSetsManager() override;

    // The program objects it works with; nullptr: the program's globals at the time of use.
    TZEVApplog* AppLog = nullptr;
    TZEVBWorkSettings* WorkSettings = nullptr;
    TZEVBProfileGroups* ProfileGroups = nullptr;
    TBackupSetManager* BackupSetManager = nullptr;
    QString DisplayName; // the tray hint's start

    // ---- profiles ----
    // Frees all profiles, loads the profiles folder and rebuilds the profile tree.
    void ReloadProfiles();
    // Every regular "*.xml" file of the folder (Windows form) in name order, read without its
    // data file. Unsupported types ([E4023]), duplicate identifiers ([E4024]) and files that
    // cannot be read are logged and left out; nothing is written to a damaged file.
    void LoadProfiles(const QString& folder);
    // Identifiers compare without case, paths exactly; nullptr for an empty key.
    TBackupSet* FindProfileById(const QByteArray& id) const;
    TBackupSet* FindProfileByPath(const QString& path) const;
    const QList<TBackupSet*>& Profiles() const { return FProfiles; }
    int ProfileCount() const { return FProfileCount; }
    void RepaintProfileNodes(TBackupSet* profile);
    // Takes a profile into the list (owned from now on), counted like a loaded one.
    void AddProfile(TBackupSet* profile);
    // Follows ProfilesFolderUsable.
    void EnableNewProfileCommands();
    bool ProfilesFolderUsable = false;

    // The profile editor (page 0 normal, 1 schedules); nothing when no editor is provided.
    void EditProfile(TBackupSet* profile, int page);
    // Deletes the profile's files (profile, data, main catalog, lock) and then tells the
    // service. False, with a box, when the profile is in use or its file cannot be deleted.
    bool DeleteProfile(TBackupSet* profile);
    bool DeleteGroup(TZEVBProfileGroup* group);

    // Plays a wave file without waiting ("paplay", else "aplay"); nothing when the file is
    // missing or neither player is there. False when nothing was started.
    bool PlaySoundFile(const QString& path);

    // ---- jobs ----
    // The job list in start order; the records are not owned.
    const QList<TJobInfo*>& Jobs() const { return FJobs; }
    void AddJob(TJobInfo* job);
    // Takes an ended job off the list and frees the CD/DVD writer when it held it.
    void RemoveJob(TJobInfo* job);
    int RunningJobCount() const; // states 1 and 2
    int WaitingJobCount() const; // state 3
    // Jobs of this program, not the service's mirrored ones (they block closing).
    int LocalJobCount() const;
    // Starts waiting jobs in list order while the running-job limit allows; a job that needs
    // the CD/DVD writer starts only when it is free, and takes it.
    void ResumeQueuedJobs();
    // "Jobs: n Running, m Waiting" to status panel 2 and the tray hint.
    void UpdateJobsStatus();
    static QString JobsStatusText(int running, int waiting);
    // The question opens over `over` (the window the stop came from).
    void AbortJob(TJobInfo* job, bool silent, QWidget* over = nullptr);
    void PauseJob(TJobInfo* job);
    void ResumeJob(TJobInfo* job);
    void ShowJob(TJobInfo* job);
    // For a job window being released: the job forgets it, the window goes and the job's
    // running-jobs node is deleted; errors are ignored.
    void ReleaseJobWindow(QObject* window);
    void ShowMainContent();

    // ---- exit mode ----
    // The action after the last job (the Tools menu's choice).
    zvbdefs::TZEVExitMode ExitMode = zvbdefs::exitNone;
    void RunExitMode();
    // The countdown dialog: (caption, message, seconds) -> 1 go ahead, 2 cancelled.
    std::function<int(const QString& caption, const QString& message, int seconds)> Countdown;
    // Shut down, hibernate, stand by, log off (default: the system's).
    std::function<bool(zvbdefs::TZEVExitMode mode)> PerformExit;
    // Starts a program without waiting (default: a detached process); false when it did not.
    std::function<bool(const QString& program, const QStringList& arguments)> StartDetached;

signals:
    void StatusTextChanged(int panel, const QString& text);
    void TrayHintChanged(const QString& hint);
    void NewProfileCommandsChanged(bool enabled);
    // A job's node status and its progress window's pause button ("Pause"/"Resume").
    void JobStateShown(TJobInfo* job, const QString& nodeStatus, const QString& pauseCaption);
    void CloseMainWindowRequested();
    void HideMessageBarPanel();

private:
    TZEVApplog* Log() const;
    TZEVBWorkSettings* Work() const;
    void FreeProfiles();
    void PlayJobSound(const QString& path, bool enabled);

    QList<TBackupSet*> FProfiles;
    QList<TJobInfo*> FJobs;
    int FProfileCount = 0;
};

// The program's profile and job list (stage 2 to shut-down); nullptr outside that time.
TBackupSetsManager* GlobalBackupSetsManager();
void SetGlobalBackupSetsManager(TBackupSetsManager* manager);
