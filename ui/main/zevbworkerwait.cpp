#include "zevbworkerwait.h"

#include "frmgeneralprogress.h"
#include "zevcommon.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
QPointer<TfrmGeneralProgress> GRunning;
std::function<void(std::atomic<bool>&)> GBeforeStep;
}

void SetBeforeStepWork(std::function<void(std::atomic<bool>&)> work)
{
    GBeforeStep = std::move(work);
}

QWidget* RunningProgressDialog()
{
    return GRunning.data();
}

bool RunBehindProgress(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
                       std::atomic<bool>* cancel, int graceMs)
{
    std::atomic<bool> ownFlag{false};
    std::atomic<bool>& flag = cancel ? *cancel : ownFlag;
    QEventLoop loop;
    QThread* thread = QThread::create([&, before = GBeforeStep] {
        if (before)
            before(flag);
        work(flag);
    });
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();

    // A short step ends before anything shows; input waits meanwhile.
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
    grace.start(graceMs);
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
        while (!thread->isFinished())
            loop.exec();
        GRunning = nullptr;
        dialog->AllowClose = true;
        dialog->close();
        delete dialog.data();
    }
    thread->wait();
    delete thread;
    return !flag.load();
}
