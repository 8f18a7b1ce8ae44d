#include "zevbackupmain.h"

#include "advancedlogsform.h"
#include "dialogrunners.h"
#include "frmcustomizetv.h"
#include "frmgeneralprogress.h"
#include "frmoptions.h"
#include "frmserviceinstall.h"
#include "frmservicemanager.h"
#include "frmworkspace.h"
#include "zevbuidesktopui.h"
#include "zevmessagebox.h"

#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevregistry.h"
#include "platform/instance.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace pf = zevb::platform;

TZEVBStartResult StartMainProgram(const TZEVBStartOptions& options)
{
    SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    SetTreeWarningHook([](const QString& text) { ShowMessageBox(text, mtWarning); });
    InstallGeneralProgressDialog();
    InstallCustomizeViewDialog();
    InstallRegistryStore();
    if (!DialogRunners().Options)
        DialogRunners().Options = ShowOptionsDialog;
    if (!DialogRunners().Workspace)
        DialogRunners().Workspace = [](zvbdefs::TZEVBLayout& layout) {
            return TfrmWorkspace::Execute(QApplication::activeWindow(), layout) ? 1 : 2;
        };
    if (!DialogRunners().LogManager)
        DialogRunners().LogManager = [] { TfrmAdvancedLogs::RunShowAll(); };
    if (!DialogRunners().ServiceInstall)
        DialogRunners().ServiceInstall = [] { return TfrmServiceInstall::Execute(QApplication::activeWindow()); };
    if (!DialogRunners().ServiceManager)
        DialogRunners().ServiceManager = [] { TfrmServiceManager::Execute(QApplication::activeWindow()); };
    if (!DialogRunners().AdvancedLogsShowNew)
        DialogRunners().AdvancedLogsShowNew = [] { TfrmAdvancedLogs::RunShowNew(); };

    TZEVBStartOptions own = options;
    if (own.ProgramPath.isEmpty())
        own.ProgramPath = QCoreApplication::applicationFilePath();
    const QString channel = InstanceChannel(own.ProgramPath);

    TZEVBStartResult result;
    auto* listener = new pf::TInstanceListener();
    if (!listener->Listen(channel)) {
        delete listener;
        // Another instance runs: it gets the parameters.
        if (SendToRunningInstance(channel, &own.Arguments))
            return result;
        std::fprintf(stderr, "zevbackup: the running instance did not take the command line\n");
        result.ExitCode = 1;
        return result;
    }
    result.Window = new TfrmMain(own, listener);
    listener->setParent(result.Window);
    result.Window->Start();
    return result;
}

namespace {
int gSignalPipe[2] = {-1, -1};

// Exceptions that reach the event loop are swallowed without a message.
class TZEVBApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            return false;
        }
    }
};

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}
} // namespace

int ZevBackupMain(int argc, char** argv)
{
    TZEVBApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zevbackup"));
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    TZEVBStartOptions options;
    options.Arguments = arguments;
    const TZEVBStartResult start = StartMainProgram(options);
    if (!start.Window)
        return start.ExitCode;
    QPointer<TfrmMain> window = start.Window;
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);

    // Stop signals close the window from the event loop.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [window] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
            if (window)
                window->close();
        });
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    const int code = app.exec();
    delete window.data(); // a window still there (the application was told to quit) shuts down
    return code;
}
