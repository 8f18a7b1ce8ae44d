/*
 * Runs blocking work on a worker thread while the GUI thread waits in a nested event loop, and
 * holds back profile reloads meanwhile. RunStep is the core: it starts the worker, waits out a
 * grace time, then shows a progress dialog that shares an atomic cancel flag with the work. A
 * timer on the waiting thread turns a raised flag into repeated abort calls. Each step also holds
 * a read guard; reloads asked for while the count is above zero queue up and run in order later.
 */
#include "zevbworkerwait.h"

#include "frmgeneralprogress.h"
#include "ftp/zevftpmanager.h"
#include "zevcommon.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <vector>

namespace {
QPointer<TfrmGeneralProgress> GRunning;
std::function<void(std::atomic<bool>&)> GBeforeStep;
int GReaders = 0;
std::vector<std::function<void()>> GWaitingReloads;

void RunWaitingReloads()
{
    // A guard taken again meanwhile keeps them waiting; a reload may ask for more.
    while (GReaders == 0 && !GWaitingReloads.empty()) {
        // Taken out of the queue before the call, since the reload may append to the vector and
        // move its elements.
        std::function<void()> reload = std::move(GWaitingReloads.front());
        GWaitingReloads.erase(GWaitingReloads.begin());
        reload();
    }
}
} // namespace

TProfileReadGuard::TProfileReadGuard()
{
    ++GReaders;
}

TProfileReadGuard::~TProfileReadGuard()
{
    // Not at once: the reader still uses what it read until it returns to the event loop.
    if (--GReaders == 0 && !GWaitingReloads.empty())
        if (QCoreApplication* app = QCoreApplication::instance())
            QTimer::singleShot(0, app, &RunWaitingReloads);
}

bool TProfileReadGuard::Held()
{
    return GReaders > 0;
}

void RunWhenProfilesIdle(std::function<void()> reload)
{
    // A queue that is not empty also makes a new reload wait, though no guard is held: the timer
    // has yet to run the earlier ones, and they go first.
    if (GReaders == 0 && GWaitingReloads.empty()) {
        reload();
        return;
    }
    GWaitingReloads.push_back(std::move(reload));
}

void SetBeforeStepWork(std::function<void(std::atomic<bool>&)> work)
{
    GBeforeStep = std::move(work);
}

std::function<void(std::atomic<bool>&)> BeforeStepWork()
{
    return GBeforeStep;
}

QWidget* RunningProgressDialog()
{
    return GRunning.data();
}

std::function<void(const std::function<void()>&, const std::function<void()>&)> NetworkStepRunner(QWidget* owner)
{
    QPointer<QWidget> window(owner);
    // The guarded pointer turns null if the window is gone by the time the runner is called, and
    // the step then runs without an owner.
    return [window](const std::function<void()>& work, const std::function<void()>& abort) {
        RunNetworkStep(window, ZEVTranslate("Please wait..."), [&](std::atomic<bool>&) { work(); }, abort);
    };
}

void RepeatAbortOnCancel(QTimer& timer, const std::atomic<bool>& flag, const QThread* worker,
                         const std::function<void()>& abort)
{
    // The flag is captured by reference and the worker by pointer, so both must outlive the
    // timer's activity.
    QObject::connect(&timer, &QTimer::timeout, [&flag, worker, abort] {
        if (flag.load() && !worker->isFinished())
            abort();
    });
    timer.start(50);
}

std::function<void()> AbortFTPPool(TZEVFTPManager* pool)
{
    return [pool] {
        if (pool)
            pool->AbortAll();
    };
}

namespace {
bool RunStep(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
             const std::function<void()>& abort, std::atomic<bool>* cancel, int graceMs)
{
    const TProfileReadGuard reading;
    std::atomic<bool> ownFlag{false};
    std::atomic<bool>& flag = cancel ? *cancel : ownFlag;
    QEventLoop loop;
    // The worker uses this frame's locals by reference, so RunStep must not return before the
    // thread has ended. GBeforeStep is copied here, on the calling thread, so that a later
    // SetBeforeStepWork cannot race with the worker.
    QThread* thread = QThread::create([&, before = GBeforeStep] {
        if (before)
            before(flag);
        work(flag);
    });
    // Queued, because the signal comes from the worker; a quit posted before the loop starts is
    // still delivered once it runs.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();

    // A short step ends before anything shows; input waits meanwhile.
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
    grace.start(graceMs);
    // Ends at whichever comes first, the worker's end or the grace timeout. With 250 ms, a step of
    // 100 ms shows no dialog, while one of 400 ms shows it after about 250.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    QPointer<TfrmGeneralProgress> dialog;
    if (!thread->isFinished()) {
        dialog = new TfrmGeneralProgress(owner ? owner->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->SetCancelFlag(&flag);
        dialog->CloseOnCancel = false;
        dialog->SetProgressVisible(false);
        dialog->SetInfoText(info.isEmpty() ? ZEVTranslate("Please wait...") : info);
        dialog->ShowSimple();
        GRunning = dialog;
        // The step's blocking call is woken from here.
        QTimer aborter;
        if (abort)
            RepeatAbortOnCancel(aborter, flag, thread, abort);
        // The worker's state decides when the wait is over, not the return of exec.
        while (!thread->isFinished())
            loop.exec();
        aborter.stop();
        GRunning = nullptr;
        dialog->AllowClose = true;
        dialog->close();
        delete dialog.data();
    }
    // isFinished can be true while the thread is still winding down; it must be joined before its
    // object is deleted.
    thread->wait();
    delete thread;
    // The flag alone decides, so a Cancel that comes after the work's last check still gives
    // false.
    return !flag.load();
}
} // namespace

bool RunBehindProgress(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
                       std::atomic<bool>* cancel, int graceMs)
{
    return RunStep(owner, info, work, nullptr, cancel, graceMs);
}

bool RunNetworkStep(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
                    const std::function<void()>& abort, std::atomic<bool>* cancel)
{
    return RunStep(owner, info, work, abort, cancel, 250);
}

bool RunWaitingStep(const QString& info, const std::function<void(std::atomic<bool>&)>& step)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread())
        return RunBehindProgress(QApplication::activeWindow(), info, step);
    // Nothing here raises this flag: without a GUI thread to wait on there is no dialog, and the
    // step runs in place.
    std::atomic<bool> never{false};
    step(never);
    return true;
}
