// The scheduler program: a tray program whose only window is the job progress window. It runs
// the one profile a scheduled task or shortcut names (profile file, action, backup type; a fourth
// item is ignored, every job counts as started from a shortcut) and ends with the job unless the
// user opened its window (the tray icon, or a click or key on the window: a window manager
// showing it is no opening). Without a system tray the window is a normal window shown minimised.
#pragma once
#include "frmbackupprogress.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QSystemTrayIcon;
class TfrmBackupProgress;
class TZEVApplicationInfo;
class TZEVApplog;
class TZEVBWorkSettings;
class TZVBSettings;
class TZEVBProfileGroups;
class TZEVBJobManager;
class TBackupSetsManager;
class TBackupSetManager;
class TZEVBHeadlessMainWindow;
class TZEVLogTreeModel;
struct TJobInfo;

class TZEVBSchedulerProgram : public QObject {
    Q_OBJECT
public:
    // Creation steps 1-7 (globals, window, tray); Run does step 8.
    TZEVBSchedulerProgram();
    ~TZEVBSchedulerProgram() override;

    // The command line: fewer than three items end the program (false). Otherwise the job is
    // started, or refused; true. A command line that names nothing to run (a missing or
    // unreadable profile, an unknown action) ends the program with 2 as a job's end does, unless
    // the user opened the window; a profile that refuses to run (disabled) waits in the tray
    // for the user.
    bool Run(const QStringList& arguments);

    TfrmBackupProgress* Window() const { return FWindow; }
    QSystemTrayIcon* Tray() const { return FTray; }
    TZEVBJobManager* JobManager() const { return FJobManager.get(); }
    // The program's job, or nullptr (none started, or refused).
    TJobInfo* Job() const;
    // True until the user opens the window: the program ends with the job.
    bool CloseAtEnd() const { return FCloseAtEnd; }
    bool JobEnded() const { return FJobEnded; }
    // The program's exit status: 0 the job succeeded (also with warnings), 1 it failed or was
    // aborted, 2 it could not start (the reason went to standard error and the logs).
    int ExitCode() const { return FExitCode; }

    // The window's buttons and the tray icon's click.
    void BackgroundClick();
    void StopClick();
    void TrayClick();
    // Asks the program to end: at once without a running job, else after cancelling it.
    void RequestEnd();

signals:
    // The program is done: the event loop should end with this code.
    void Finished(int exitCode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Restored();
    void JobEnd(TJobInfo& job, int result);
    void End();
    // A line for whoever started the program: standard error and the system log.
    void Report(const QString& text, int level) const;

    bool FBackgroundMode = true;
    bool FFirstActivation = true;
    bool FCloseAtEnd = true;
    bool FJobEnded = false;
    bool FEnding = false;
    int FExitCode = 0;
    std::unique_ptr<QObject> FDataModule;
    std::unique_ptr<TZEVApplicationInfo> FAppInfo;
    std::unique_ptr<TZEVApplog> FAppLog;
    std::unique_ptr<TZEVBWorkSettings> FWorkSettings;
    std::unique_ptr<TZVBSettings> FProgramSettings;
    std::unique_ptr<TZEVBProfileGroups> FProfileGroups;
    std::unique_ptr<TBackupSetsManager> FJobList;
    std::unique_ptr<TZEVBJobManager> FJobManager;
    std::unique_ptr<TZEVBHeadlessMainWindow> FPlaceholder;
    std::unique_ptr<TBackupSetManager> FController;
    std::unique_ptr<QObject> FPasswordManager;
    QPointer<TZEVLogTreeModel> FLog;
    QPointer<TfrmBackupProgress> FWindow;
    QSystemTrayIcon* FTray = nullptr;
};

// The program: a QApplication, the program object, its command line and the event loop.
// SIGTERM and SIGINT end it as RequestEnd does.
int ZevbSchedMain(int argc, char** argv);
