/*
 * Brings signals, modal dialogs and stray exceptions under the control of the Qt event loop. A
 * signal handler writes one byte into a socket pair, and a notifier on the other end wakes the
 * loop, which runs the caller's function as ordinary code. The application object catches what
 * escapes from an event's delivery, and an application-wide event filter rejects modal dialogs
 * through queued calls.
 */
#include "zevbprogramapp.h"

#include "zevplaintext.h"

#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QSize>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed; the real
// work waits for the notifier.
void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// Cancels each dialog as it is shown (from the event loop, once its own loop runs).
class TDialogCanceller : public QObject {
public:
    using QObject::QObject;
    static void Cancel(QDialog* dialog)
    {
        // The dialog may close or be deleted before the zero timer fires, hence the guarded
        // pointer and the second look at its visibility.
        QTimer::singleShot(0, dialog, [open = QPointer<QDialog>(dialog)] {
            if (open && open->isVisible())
                open->reject();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal())
                Cancel(dialog);
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

TZEVBApplication::TZEVBApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    ZEVKeepLabelsPlain(this);
}

void CancelModalDialogs()
{
    // Goes null when qApp deletes its child, and keeps a repeated call from installing a second
    // filter.
    static QPointer<TDialogCanceller> canceller;
    if (!canceller && qApp) {
        canceller = new TDialogCanceller(qApp);
        qApp->installEventFilter(canceller);
    }
    // Dialogs already open have had their Show event, so the filter would miss them.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            TDialogCanceller::Cancel(dialog);
}

bool TZEVBApplication::notify(QObject* receiver, QEvent* event)
{
    // Exceptions that reach the event loop are swallowed without a message.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<QSocketNotifier> InstallStopSignals(std::function<void()> onStop)
{
    // A pair made by an earlier call is used again.
    if (gSignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onStop = std::move(onStop)] {
        // One byte is taken per activation; bytes still waiting activate the notifier again.
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
        onStop();
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return notifier;
}

static void InitIconResource()
{
    // The macro declares a global function, so it must be expanded outside any namespace.
    Q_INIT_RESOURCE(zevbackupicon);
}

QIcon ProgramIcon()
{
    InitIconResource();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/zevb/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}
