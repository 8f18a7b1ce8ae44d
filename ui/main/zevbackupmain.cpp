#include "zevbackupmain.h"

#include "advancedlogsform.h"
#include "dialogrunners.h"
#include "frmcdrwerase.h"
#include "frmcustomizetv.h"
#include "frmgeneralprogress.h"
#include "frmoptions.h"
#include "frmrestore.h"
#include "frmserviceinstall.h"
#include "frmservicemanager.h"
#include "frmworkspace.h"
#include "zevbuidesktopui.h"
#include "zevbprogramapp.h"
#include "zevmessagebox.h"

#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevregistry.h"
#include "platform/commandline.h"
#include "platform/fileops.h"
#include "platform/instance.h"
#include "platform/programfolder.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace pf = zevb::platform;

TZEVBStartResult StartMainProgram(const TZEVBStartOptions& options)
{
    SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    SetTreeWarningHook([](const QString& text) { ShowMessageBox(text, mtWarning); });
    InstallScreenFitter();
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
    if (!DialogRunners().EraseMedia)
        DialogRunners().EraseMedia = [] { TfrmCDRWErase::Execute(QApplication::activeWindow()); };
    if (!DialogRunners().ServiceInstall)
        DialogRunners().ServiceInstall = [] { return TfrmServiceInstall::Execute(QApplication::activeWindow()); };
    if (!DialogRunners().ServiceManager)
        DialogRunners().ServiceManager = [] { TfrmServiceManager::Execute(QApplication::activeWindow()); };
    if (!DialogRunners().AdvancedLogsShowNew)
        DialogRunners().AdvancedLogsShowNew = [] { TfrmAdvancedLogs::RunShowNew(); };
    InstallRestoreRunners();

    QApplication::setWindowIcon(ProgramIcon());
    TZEVBStartOptions own = options;
    if (own.ProgramPath.isEmpty())
        own.ProgramPath = QCoreApplication::applicationFilePath();
    else
        pf::SetProgramFile(own.ProgramPath); // its siblings lie beside the file given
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
const char kUsage[] =
    "Usage: zevbackup [<profile> <action> <backup type>]\n"
    "Without arguments the main window opens, or the running one comes to the front.\n"
    "With them, that profile's job runs as from a shortcut (in the running window if there is one).\n"
    "  <profile>       the profile file: a name inside the profiles folder or an absolute path\n"
    "  <action>        -b back up, -s synchronise, -c clean up\n"
    "  <backup type>   with -b: -f full, -i incremental, -d differential, else the profile's own\n"
    "  -h, --help      print this help\n";
} // namespace

int ZevBackupMain(int argc, char** argv)
{
    // Options are "--" words: the profile and the single-dash switches are taken as they come.
    const int help = pf::AnswerHelp(pf::ProgramArguments(argc, argv), kUsage,
                                    [](const QString& a) { return !a.startsWith(QLatin1String("--")); });
    if (help >= 0)
        return help;
    // Archives, catalogs and logs hold the user's data: nobody else may read them.
    pf::UseOwnerOnlyFiles();
    TZEVBApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zevbackup"));
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    TZEVBStartOptions options;
    options.Arguments = arguments;
    // Stop signals close the window from the event loop. They are caught before the hand-over
    // channel listens: a stop that comes while the window starts closes it once it is there.
    auto window = std::make_shared<QPointer<TfrmMain>>();
    auto stopAsked = std::make_shared<bool>(false);
    const auto notifier = InstallStopSignals([window, stopAsked] {
        *stopAsked = true;
        // Open boxes and dialogs are answered as Cancel: the window then closes as Exit does.
        CancelModalDialogs();
        if (*window)
            (*window)->close();
    });
    const TZEVBStartResult start = StartMainProgram(options);
    if (!start.Window)
        return start.ExitCode;
    *window = start.Window;
    QObject::connect(start.Window, &QObject::destroyed, &app, &QCoreApplication::quit);
    if (*stopAsked)
        QTimer::singleShot(0, start.Window, [window] {
            if (*window)
                (*window)->close();
        });
    const int code = app.exec();
    delete window->data(); // a window still there (the application was told to quit) shuts down
    return code;
}
