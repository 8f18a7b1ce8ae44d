// Long steps of the views (folder listings, synchronisation scans) and every network step started
// from a window run on a worker thread while the GUI thread waits in an event loop. After a short
// grace time the modal "Please wait..." dialog appears; its Cancel raises the step's flag, which
// the work polls. Nothing of the work may touch widgets. GUI thread only.
#pragma once
#include <QString>
#include <atomic>
#include <functional>

class QThread;
class QTimer;
class QWidget;
class TZEVFTPManager;

// Runs work(cancel) on a worker and returns when it has ended (also after a cancel: the work
// unwinds first). True when the step was not cancelled.
bool RunBehindProgress(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
                       std::atomic<bool>* cancel = nullptr, int graceMs = 250);
// A step that waits on someone else (the administrator, the service manager): on the GUI thread
// as RunBehindProgress, over the active window; on any other thread run there at once. False
// when cancelled.
bool RunWaitingStep(const QString& info, const std::function<void(std::atomic<bool>&)>& step);
// A step that waits on a peer: as above, and once Cancel is pressed abort runs on this thread
// (within 50 ms, and again every 50 ms until the work has ended) to wake the work's blocking call at once, e.g. by
// closing its connection.
bool RunNetworkStep(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
                    const std::function<void()>& abort, std::atomic<bool>* cancel = nullptr);
// The runner of the engine's network steps (test mails) for a window: RunNetworkStep.
std::function<void(const std::function<void()>&, const std::function<void()>&)> NetworkStepRunner(QWidget* owner);
// Starts timer so that abort runs every 50 ms on this thread while flag is raised and worker has
// not finished: one abort is not enough, since a blocking call started just after it forgets it.
void RepeatAbortOnCancel(QTimer& timer, const std::atomic<bool>& flag, const QThread* worker,
                         const std::function<void()>& abort);
// The abort of steps on the connections of an FTP pool (nothing for nullptr).
std::function<void()> AbortFTPPool(TZEVFTPManager* pool);
// The dialog of the step running now (nullptr when none, or before it appears): tests press its
// Cancel through it.
QWidget* RunningProgressDialog();
// Work run on the worker before each step's own, given the step's cancel flag (tests hold a step
// with it until Cancel is pressed). Empty: none.
void SetBeforeStepWork(std::function<void(std::atomic<bool>&)> work);
// That work, for a view that runs a step on a worker of its own (taken on the GUI thread, run first
// on the worker).
std::function<void(std::atomic<bool>&)> BeforeStepWork();

// Held while a view reads a profile's archive items on a worker (every step above holds one) or
// keeps them in a modal window: a profile's reload after a job's end, which frees those items,
// waits until none is held.
class TProfileReadGuard {
public:
    TProfileReadGuard();
    ~TProfileReadGuard();
    TProfileReadGuard(const TProfileReadGuard&) = delete;
    TProfileReadGuard& operator=(const TProfileReadGuard&) = delete;
    // Whether any guard is held now.
    static bool Held();
};
// Runs reload now when no view reads, else from the event loop once the last guard is gone (in
// the order asked).
void RunWhenProfilesIdle(std::function<void()> reload);
