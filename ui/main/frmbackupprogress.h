// A job's progress window: status lines, counters, the total and current-file bars, the speed,
// the job's log, and Background/Hide, Show/Hide Details, Stop/Close and View Log. It is either a
// free-standing window or a page of the running-jobs window. In foreground mode it comes back to
// the front whenever it loses activation; in background mode it is a normal window that may stay
// on top. GUI thread only.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfrmBackupProgress;
}
class QMenu;
class QAction;
class QTimer;
class TZEVImageList;
class TZEVLogTreeModel;
class TZEVGradientProgressBar;
struct TJobInfo;
struct TZEVJobProgress;

class TfrmBackupProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBackupProgress(QWidget* parent = nullptr);
    ~TfrmBackupProgress() override;

    // Set once after creation: notification mode (0 minimal), docked, job kind.
    void ApplyLayout(int notificationMode, bool docked, int kind);
    void SetBackgroundMode(bool on);
    bool BackgroundMode() const { return FBackground; }
    bool Docked() const { return FDocked; }
    bool Finished() const { return FFinished; }
    // The details part (floating only): shown or collapsed.
    void SetDetailsShown(bool shown);
    bool DetailsShown() const;

    // The log lines the window shows (the job's; not owned).
    void SetLogModel(TZEVLogTreeModel* model);
    // One job event as the window shows it; refreshedElapsed: the running-jobs row was refreshed
    // and this is its elapsed text (empty otherwise).
    void ShowJobEvent(int kind, const TZEVJobProgress& progress, const QString& refreshedElapsed);
    // The finished look: "Close", the result icon, View Log, Save As..., background mode.
    void ShowFinished(int result);
    // A job that could not start: its reason where the status goes, the error icon, "Close".
    void ShowRefused(const QString& reason);
    // At the job's end: Pause off and the log options hidden.
    void ShowEnded();
    // While the job is paused its status line says so (the job's own text comes back after).
    void ShowPaused(bool paused);
    bool Paused() const { return FPaused; }

    TJobInfo* Job = nullptr;
    // Docked: the first button gives the main window's content back.
    std::function<void()> OnHide;
    // After the end: the Stop button ("Close") releases the window.
    std::function<void()> OnClose;
    // Opens a log file with the desktop's program (default: the open-profile controller's).
    std::function<void(const QString& path)> OpenFile;

    // The buttons and menu entries.
    void btnHideClick();
    void btnDetailsClick();
    void btnStopClick();
    void btnPauseClick();
    void btnLogClick();
    void CopyClick();
    void CopyAllClick();
    void SaveAsClick();

    static TZEVImageList* AnimationImages();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ApplyOnTop();
    void FitTopPanel();
    void ShowLogMenu(const QPoint& pos);
    QStringList LogLines(bool selectedOnly) const;

    std::unique_ptr<Ui::TfrmBackupProgress> FUi;
    bool FBackground = true;
    bool FDocked = false;
    bool FFinished = false;
    bool FPaused = false;
    QString FStatusText;
    int FLogHeight = 0;
    int FFrame = 0;
    QTimer* FAnimation = nullptr;
    QTimer* FScroll = nullptr; // one scroll to the last row for the rows of a burst
    QMenu* FLogMenu = nullptr;
    QAction* FSaveAs = nullptr;
    QPointer<TZEVLogTreeModel> FLog;
};
