// The main program's job manager: every job of the program starts here (command lines, the run
// commands, simulated runs, tests, restores, uploads and the mirrors of the service's jobs),
// waits behind the running-job limit or the CD/DVD writer, reports its events and ends here.
// It is the owner of every local job thread. Each job has a row (kind 43) that owns its
// TJobInfo and keeps what the job shows (status lines, percent, speed, its log lines); the
// running-jobs view and the progress window read the rows. GUI thread only; the main thread
// never waits for a job.
#pragma once
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbnodedata.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QMainWindow;
class TArchiveItem;
class TBackupSet;
class TBackupSetManager;
class TBackupSetsManager;
class TBackupThread;
class TfrmMain;
class TfrmBackupProgress;
#include "frmrunningjobs.h"

// The node kind of a job's row in the running-jobs view.
enum : uint8_t { nkRunningJob = 43 };

struct TZEVBJobRow {
    TZEVBNodeData Data;          // kind 43, caption the title, Size the percent, Text1 the status
    std::unique_ptr<TJobInfo> Job;
    QString ElapsedText;         // "hh:mm:ss" of the last refresh
    bool Finished = false;
    int Result = -1;             // the job's result once finished (TBackupJobResult)
    // What the progress window shows; kept here while the job has none.
    QString StatusText, StatusDetail, CurrentItem, SpeedText;
    int ItemPercent = 0;
    uint8_t Phase = 0;
    std::unique_ptr<TZEVLogTreeModel> Log;
};

// The program a job manager works for. The scheduler program runs its one job at once: no start
// dialog, no running-job limit, no CD/DVD token, no views, no sounds, the progress always in the
// program's own window, the profile loaded from its file, and its end handed to OnProgramJobEnd.
enum TZEVBJobPolicy { policyMainProgram, policyScheduler };

class TZEVBJobManager : public QObject, public IZEVBJobOwner {
    Q_OBJECT
public:
    // list: the program's job list (nullptr: the global one at the time of use). Installs the
    // archive password dialog of the back ends; the destructor puts the headless one back.
    explicit TZEVBJobManager(TBackupSetsManager* list = nullptr, QObject* parent = nullptr,
                             TZEVBJobPolicy policy = policyMainProgram);
    ~TZEVBJobManager() override;

    TZEVBJobPolicy Policy() const { return FPolicy; }
    // Scheduler: the program's one window, which becomes the job's window, and its log (the
    // application log's lines are there too).
    QPointer<TfrmBackupProgress> ProgramWindow;
    QPointer<TZEVLogTreeModel> ProgramLog;
    // Scheduler: after the end's lines and balloon.
    std::function<void(TJobInfo& job, int result)> OnProgramJobEnd;
    // Scheduler: the profile loaded for the command line's job (owned here).
    TBackupSet* ProgramProfile() const { return FProgramProfile.get(); }

    // The main window (ballons, tray, hiding, closing after a command-line job); may be null.
    QPointer<TfrmMain> Window;
    // Creates the job threads (tests give threads whose runs they script); default the real one.
    std::function<TBackupThread*()> ThreadFactory;

    // ---- entries ----
    // The command line: a profile file (absolute, or relative to the profiles folder),
    // "-b"/"-s"/"-c", the backup type ("-f", "-i", "-d", else the profile's own; read only with
    // "-b") and the origin ("-slink", "-msscheduler", else a user). False when it names nothing to run
    // (an empty, unknown or unreadable profile, or an unknown action; each but the empty one logs
    // its reason); true when the profile was asked to run, whether or not it started.
    bool RunFromCommandLine(const QString& profileFile, const QString& action, const QString& backupType,
                            const QString& origin);
    // The Windows-form path a command line's profile item names: an absolute path (POSIX, with a
    // drive or UNC) as it is, anything else inside the profiles folder.
    static QString CommandLineProfilePath(const QString& profileFile);
    // Why the last command line or job start made no job (the line logged); empty after a start.
    QString StartRefusal() const { return FStartRefusal; }
    // The profile's kind of job (backup, sync, cleanup, encrypt); nothing for other types.
    bool RunProfile(TBackupSet* profile, int initiator, bool skipDialog);
    bool SimulateRun(TBackupSet* profile, int initiator);
    // Backup and cleanup profiles only; a null archive tests all archives.
    bool TestArchives(TBackupSet* profile, TArchiveItem* archive);
    bool RunRestore(TBackupSet* profile, TArchiveItem* archive);
    // An upload of the archive, or of all archives without one.
    bool UploadArchives(TBackupSet* profile, TArchiveItem* archive);
    // True when a job was created (running or waiting). A temporary profile belongs to the job
    // from then on and is freed (with its files) at its end.
    bool StartJob(TBackupSet* profile, TArchiveItem* archive, int kind, int initiator, const QByteArray& serviceJobID,
                  bool simulated, bool skipDialog);
    // Runs the job now or lets it wait (state 3) behind the running-job limit or the writer.
    void AdmitJob(TJobInfo* job);

    // ---- mirrors of the service's jobs ----
    // The service's counters: the window's elapsed time, totals and bars, the row's percent and
    // elapsed time, and the profile's nodes.
    void MirrorCounters(TJobInfo* job, int64_t filesTotal, int64_t bytesTotal, int totalPercent, int filePercent,
                        int elapsedSeconds);
    // The end of a mirror (result 0 success, 1 errors, 2 aborted): its window ended (released
    // when windows go at the end), off the job list, the profile free again, the row finished
    // (red with errors); waiting jobs run when others remain. The mirror never held the writer.
    void EndMirroredJob(TJobInfo* job, int result);
    // The main window's "When Done" item of the exit mode checked, the others not.
    void ShowExitModeChecked(int mode) const;

    // ---- rows ----
    const std::vector<std::unique_ptr<TZEVBJobRow>>& Rows() const { return FRows; }
    TZEVBJobRow* RowOf(const TJobInfo* job) const;
    // The row of a profile's current job, or nullptr.
    TZEVBJobRow* RowOfProfile(const TBackupSet* profile) const;
    // Frees a row and its record; refused (false) while the job still has its thread or is listed.
    // The job's progress window goes first (out of the running-jobs window when docked).
    bool DeleteJobRow(TJobInfo* job);

    // ---- progress windows ----
    // The job's progress window, or nullptr.
    static TfrmBackupProgress* JobWindow(const TJobInfo* job);
    // The running-jobs window of the docked progress windows (made on first use), or nullptr.
    TfrmRunningJobs* RunningJobsWindow() const { return FRunningJobs; }
    // A job's window brought forward: its page in the main window when docked, else shown.
    void ShowJobWindow(QObject* window);
    // Runs a waiting job now (the running-jobs view's Run): past the running-job limit, without
    // a start time or sound; a job that needs the CD/DVD writer waits on while another holds it.
    void RunWaitingJob(TJobInfo* job);

    // The speed as the job shows it: "n.n MB/s" from 1,048,576 bytes per second, else "n.n KB/s";
    // empty when no speed is shown.
    static QString SpeedText(bool shown, int64_t bytesPerSecond);
    // The title of a job (kind name, profile and archive as the kind wants).
    static QString JobTitle(int kind, const TBackupSet& profile, const TArchiveItem* archive);

    // ---- IZEVBJobOwner ----
    void JobStarted(TJobInfo& job) override;
    void JobFinished(TJobInfo& job, int result) override;
    void JobEvent(TJobInfo& job, int eventKind, TZEVJobProgress& progress) override;
    QString LocateArchive(TJobInfo& job, const QString& archiveFileName) override;
    QString SelectVolume(TJobInfo& job, const QString& volumeFileName) override;
    TZEVBPasswordAnswer EnterPassword(const QString& topText, const QString& descriptionText, bool showSkip,
                                      bool askTwice) override;
    int FTPConnection(TZEVFTPConnectionParams& params) override;
    int InsertMedia(TZEVBInsertMedia& media) override;
    int RestoreFromProfile(QObject* profile, QObject* archive, QObject** prepared) override;
    void ShowProperties(const TZEVBPropertiesRequest& request) override;
    int CustomizeView(bool& verticalGridLines, bool& horizontalGridLines) override;
    bool ConfirmRestoreTarget(TJobInfo& job, const QString& question) override;
    void ViewFile(const QString& path) override;
    void ViewItem(const QString& path, QObject* profile, const QString& storedPath, QObject* archive) override;
    bool StartJob(QObject* profile, QObject* archive, int jobKind) override;
    bool RunRestore(QObject* profile, QObject* archive) override;
    void ShowJob(QObject* profile) override;
    void RepaintProfileNodes(QObject* profile) override;

signals:
    // A row was added, changed (repaint) or is about to be freed.
    void JobRowAdded(TJobInfo* job);
    void JobRowChanged(TJobInfo* job);
    void JobRowRemoving(TJobInfo* job);
    // The row is gone (the pointer only names it).
    void JobRowRemoved(TJobInfo* job);
    // The tray icon's image: 10 busy, 9 idle.
    void TrayImageChanged(int imageIndex);
    // A tray balloon (kind 0 information, 1 warning, 2 error), also while no tray icon shows.
    void BalloonShown(const QString& title, const QString& text, int kind);

private:
    // A row at its job's end: finished with the result; 100 % unless aborted.
    static void EndRow(TZEVBJobRow& row, int result);
    TBackupSetsManager* List() const;
    // The open-profile controller (the list's, else the program's).
    TBackupSetManager* Controller() const;
    // The application log (the list's, else the program's).
    TZEVApplog* AppLog() const;
    QWidget* DialogParent() const;
    bool StartedWithParameters() const;
    // The job's profile while it exists (a listed one may be deleted while its job runs).
    TBackupSet* LiveProfile(const TJobInfo& job) const;
    void Log(const QString& text, int level) const;
    // Logs why no job starts and keeps it for StartRefusal; false.
    bool Refuse(const QString& text, int level);
    void SystemLog(const QString& text, int level) const;
    void PlaySound(const QString& path, bool enabled) const;
    void Balloon(const QString& text, int kind);
    void HideIntoTray() const;
    void DeleteTemporaryProfile(TBackupSet* profile) const;
    // The job kind a profile type runs, or -1.
    static int ProfileJobKind(const TBackupSet& profile);
    // Takes the writer's token when the job needs it; false (with the warning line) when taken.
    bool TakeWriter(TJobInfo& job, TBackupSet* profile);
    void CreateJobWindow(TJobInfo& job, TBackupSet& profile, int kind, int initiator, TZEVBJobRow& row);
    TfrmRunningJobs* DockWindow();
    void ReleaseJobWindow(TJobInfo& job);
    // The log that shows a row's lines.
    TZEVLogTreeModel* RowLog(TZEVBJobRow& row) const;
    bool Scheduler() const { return FPolicy == policyScheduler; }

    std::vector<std::unique_ptr<TZEVBJobRow>> FRows;
    QPointer<TfrmRunningJobs> FRunningJobs;
    TBackupSetsManager* FList = nullptr;
    TZEVBJobPolicy FPolicy = policyMainProgram;
    std::unique_ptr<TBackupSet> FProgramProfile;
    QString FStartRefusal;
    // Members whose dialogs other windows provide answer as the headless owner does.
    TZEVBHeadlessJobOwner FHeadless;
};

// The program's job manager (object 17) while it exists.
TZEVBJobManager* GlobalJobManager();
