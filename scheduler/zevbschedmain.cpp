#include "zevbschedmain.h"

#include "backupsetsmanager.h"
#include "frmbackupprogress.h"
#include "frmcustomizetv.h"
#include "frmgeneralprogress.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevbprogramapp.h"
#include "zevmessagebox.h"

#include "engine/jobs/backupthread.h"
#include "engine/media/zevcdrw.h"
#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbmainwindow.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcrypt.h"
#include "foundation/zevregistry.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "platform/commandline.h"
#include "profile/backupset.h"
#include "profile/zevbprofilegroups.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

TZEVBSchedulerProgram::TZEVBSchedulerProgram()
{
    using namespace zevbmain;
    SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    InstallGeneralProgressDialog();
    InstallCustomizeViewDialog();
    InstallRegistryStore();
    // 1
    FBackgroundMode = true;
    FFirstActivation = true;
    (void)QRandomGenerator::global()->generate();
    // 2 images, identity, title
    FDataModule.reset(new TZEVBDataModule());
    DataModule = FDataModule.get();
    FAppInfo = std::make_unique<TZEVApplicationInfo>();
    InitApplicationInfo(*FAppInfo);
    FAppInfo->ExeName = QCoreApplication::applicationFilePath();
    SetGlobalAppInfo(FAppInfo.get());
    AppInfo = FAppInfo.get();
    QGuiApplication::setApplicationDisplayName(QString());
    // 3 the application log, shown in the window's log and written to the system log
    FLog = new TZEVLogTreeModel(this);
    FAppLog = std::make_unique<TZEVApplog>(FAppInfo.get());
    FAppLog->OpenEventLog();
    FAppLog->AttachTree(FLog);
    AppLog = FAppLog.get();
    // 4 settings, profile groups, cipher, writer, plug-ins, controller, job manager
    FProgramSettings = std::make_unique<TZVBSettings>(*FAppInfo, progScheduler);
    SetGlobalProgramSettings(FProgramSettings.get());
    ProgramSettings = FProgramSettings.get();
    FWorkSettings = std::make_unique<TZEVBWorkSettings>(FProgramSettings.get());
    SetGlobalWorkSettings(FWorkSettings.get());
    WorkSettings = FWorkSettings.get();
    FWorkSettings->AppLog = FAppLog.get();
    FWorkSettings->FileName = FProgramSettings->ConfigDir + QStringLiteral("worksettings.xml");
    FWorkSettings->LoadAndCheckPaths();
    FProfileGroups = std::make_unique<TZEVBProfileGroups>();
    FProfileGroups->FileName = FProgramSettings->ConfigDir + QStringLiteral("pgroups.xml");
    if (QFileInfo::exists(zevb::platform::NativePath(FProfileGroups->FileName)))
        FProfileGroups->Load();
    ProfileGroups = FProfileGroups.get();
    Crypt = &GlobalCrypt();
    Crypt->SetFileKey(BuiltInKeys().FilePassphrase);
    Crypt->SetStringKey(BuiltInKeys().StringPassphrase);
    CDRW = &ProgramWriter();
    BackupItemPlugins().SetShippedFolder(zevb::platform::WindowsPath(ShippedPluginFolder()));
    BackupItemPlugins().SetPluginFolder(
        FWorkSettings->optPluginsPath.isEmpty() ? QString() : IncludeTrailingBackslash(FWorkSettings->optPluginsPath));
    BackupItemPlugins().Load();
    // The job list holds only this program's job (no profiles are loaded).
    FJobList = std::make_unique<TBackupSetsManager>();
    FJobList->AppLog = FAppLog.get();
    FJobList->WorkSettings = FWorkSettings.get();
    FJobList->ProfileGroups = FProfileGroups.get();
    FJobList->DisplayName = FAppInfo->GetDisplayName();
    FJobManager = std::make_unique<TZEVBJobManager>(FJobList.get(), nullptr, policyScheduler);
    zevbmain::JobManager = FJobManager.get();
    FPlaceholder = std::make_unique<TZEVBHeadlessMainWindow>();
    FController = std::make_unique<TBackupSetManager>(FJobManager.get(), FPlaceholder.get());
    BackupSetManager = FController.get();
    FPasswordManager.reset(MainHooks().CreatePasswordManager());
    PasswordManager = FPasswordManager.get();
    // 5 the window
    FWindow = new TfrmBackupProgress();
    FWindow->setObjectName(QStringLiteral("frmBackupProgress"));
    FWindow->setWindowTitle(FAppInfo->GetDisplayName());
    FWindow->SetLogModel(FLog);
    FWindow->installEventFilter(this);
    // The user's own clicks and keys on the window: what opens it for good.
    qApp->installEventFilter(this);
    FJobManager->ProgramWindow = FWindow;
    FJobManager->ProgramLog = FLog;
    FJobManager->OnProgramJobEnd = [this](TJobInfo& job, int result) { JobEnd(job, result); };
    if (auto* hide = FWindow->findChild<QPushButton*>(QStringLiteral("btnHide"))) {
        disconnect(hide, &QPushButton::clicked, FWindow, nullptr);
        connect(hide, &QPushButton::clicked, this, &TZEVBSchedulerProgram::BackgroundClick);
    }
    if (auto* stop = FWindow->findChild<QPushButton*>(QStringLiteral("btnStop"))) {
        disconnect(stop, &QPushButton::clicked, FWindow, nullptr);
        connect(stop, &QPushButton::clicked, this, &TZEVBSchedulerProgram::StopClick);
    }
    // 6 the tray; without one the window is shown minimised
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        FTray = new QSystemTrayIcon(this);
        FTray->setObjectName(QStringLiteral("TrayIcon"));
        FTray->setIcon(QIcon(TfrmBackupProgress::AnimationImages()->Pixmap(0)));
        FTray->setToolTip(FAppInfo->GetDisplayName());
        connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                TrayClick();
        });
        FTray->show();
    } else {
        FWindow->showMinimized();
    }
    connect(FJobManager.get(), &TZEVBJobManager::BalloonShown, this,
            [this](const QString& title, const QString& text, int kind) {
                if (FTray)
                    FTray->showMessage(title, text,
                                       kind == 0   ? QSystemTrayIcon::Information
                                       : kind == 1 ? QSystemTrayIcon::Warning
                                                   : QSystemTrayIcon::Critical,
                                       5000);
            });
    // 7
    FFirstActivation = false;
    FCloseAtEnd = true;
}

TZEVBSchedulerProgram::~TZEVBSchedulerProgram()
{
    using namespace zevbmain;
    // Nothing is saved; the process's temporary folder goes at the end (see below).
    qApp->removeEventFilter(this);
    if (FWindow)
        FWindow->removeEventFilter(this);
    FController.reset();
    BackupSetManager = nullptr;
    FPasswordManager.reset();
    PasswordManager = nullptr;
    FJobManager.reset();
    zevbmain::JobManager = nullptr;
    delete FWindow.data();
    FJobList.reset();
    FProfileGroups.reset();
    ProfileGroups = nullptr;
    SetGlobalWorkSettings(nullptr);
    if (FWorkSettings)
        FWorkSettings->RemoveTempFolder();
    FWorkSettings.reset();
    WorkSettings = nullptr;
    SetGlobalProgramSettings(nullptr);
    FProgramSettings.reset();
    ProgramSettings = nullptr;
    BackupItemPlugins().Clear();
    CDRW = nullptr;
    Crypt = nullptr;
    AppLog = nullptr;
    FAppLog.reset();
    SetGlobalAppInfo(nullptr);
    AppInfo = nullptr;
    FAppInfo.reset();
    DataModule = nullptr;
    FDataModule.reset();
}

bool TZEVBSchedulerProgram::Run(const QStringList& arguments)
{
    // 8: profile, action, backup type; a fourth item is never read.
    if (arguments.size() < 3)
        return false;
    const bool named =
        FJobManager->RunFromCommandLine(arguments.at(0), arguments.at(1), arguments.at(2), QStringLiteral("-slink"));
    if (!Job()) {
        FExitCode = 2;
        QString reason = FJobManager->StartRefusal();
        if (reason.isEmpty()) {
            reason = ZEVTranslate("Cannot run: ") + arguments.at(0) + ZEVTranslate(": the profile has no job to run");
            FAppLog->Add(reason, 2);
        }
        Report(reason, 2);
        // Nothing to run: the program ends with its reason, as after a job nobody looked at;
        // a timer's unit must not wait for a click.
        if (!named && FCloseAtEnd) {
            End();
            return true;
        }
        FWindow->ShowRefused(reason);
    }
    return true;
}

void TZEVBSchedulerProgram::Report(const QString& text, int level) const
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    FAppLog->ReportEvent(text, level);
}

TJobInfo* TZEVBSchedulerProgram::Job() const
{
    return FJobManager && !FJobManager->Rows().empty() ? FJobManager->Rows().front()->Job.get() : nullptr;
}

void TZEVBSchedulerProgram::BackgroundClick()
{
    if (FTray)
        FWindow->hide();
    else
        FWindow->showMinimized();
}

void TZEVBSchedulerProgram::TrayClick()
{
    if (FWindow->isVisible() && !FWindow->isMinimized()) {
        FWindow->hide();
        return;
    }
    FWindow->showNormal();
    FWindow->raise();
    FWindow->activateWindow();
    Restored();
}

void TZEVBSchedulerProgram::Restored()
{
    // A window the user brought back keeps the program after the job.
    FCloseAtEnd = false;
}

void TZEVBSchedulerProgram::StopClick()
{
    TJobInfo* job = Job();
    auto* thread = job ? qobject_cast<TBackupThread*>(job->Thread) : nullptr;
    if (!thread || FJobEnded) {
        End();
        return;
    }
    const bool paused = thread->IsPaused();
    if (!paused)
        thread->Pause();
    const int answer =
        ShowMessageBoxOver(FWindow.data(), ZEVTranslate("Abort job ") + job->Title + QLatin1Char('?'), mtConfirmation,
                           mbYes | mbNo);
    // The job may have ended while the question was open.
    thread = qobject_cast<TBackupThread*>(job->Thread);
    if (answer != mrYes) {
        if (thread && !paused)
            thread->Resume();
        return;
    }
    RequestEnd();
}

void TZEVBSchedulerProgram::RequestEnd()
{
    TJobInfo* job = Job();
    auto* thread = job && !FJobEnded ? qobject_cast<TBackupThread*>(job->Thread) : nullptr;
    if (!thread) {
        End();
        return;
    }
    // The job ends first (its log and lines written), then the program.
    FCloseAtEnd = true;
    FWindow->hide();
    if (thread->IsPaused())
        thread->Resume();
    thread->Cancel();
}

void TZEVBSchedulerProgram::JobEnd(TJobInfo& job, int result)
{
    FJobEnded = true;
    const auto* thread = qobject_cast<TBackupThread*>(job.Thread);
    // Warnings count as success, as the job's own result does; a job refused before it began
    // (its profile locked or unreadable) is a start that could not happen.
    FExitCode = result == jrSuccess ? 0 : thread && thread->Refused() ? 2 : 1;
    if (FExitCode == 2) {
        // No job ran: its reasons, and no end line as if one had.
        for (const QString& line : thread->ErrorLines)
            Report(zevb::platform::ShownText(line), 2);
        if (thread->ErrorLines.isEmpty())
            Report(ZEVTranslate("Cannot run: ") + job.Title, 2);
    } else if (FExitCode != 0) {
        // The job's error lines (its reasons), then its end line.
        if (thread) {
            for (const QString& line : thread->ErrorLines)
                std::fprintf(stderr, "%s\n", zevb::platform::ShownText(line).toLocal8Bit().constData());
            if (thread->Errors > thread->ErrorLines.size())
                std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("(%1 more errors in the job's log)")
                                                             .arg(thread->Errors - thread->ErrorLines.size())));
        }
        const QString name = thread && thread->Profile ? thread->Profile->GetName() : job.Title;
        Report(JobFinishedText(job.JobKind, name, job.TemporaryProfile, result), 2);
    }
    if (auto* hide = FWindow->findChild<QPushButton*>(QStringLiteral("btnHide")))
        hide->setText(ZEVTranslate("Background"));
    if (FCloseAtEnd) {
        End();
        return;
    }
    FWindow->showNormal();
    FWindow->raise();
    FWindow->activateWindow();
}

void TZEVBSchedulerProgram::End()
{
    if (FEnding)
        return;
    FEnding = true;
    FWindow->hide();
    if (FTray)
        FTray->hide();
    // After the handler that asked: the job's end is finished first.
    QTimer::singleShot(0, this, [this] { emit Finished(FExitCode); });
}

bool TZEVBSchedulerProgram::eventFilter(QObject* watched, QEvent* event)
{
    // A window shown or un-minimised by the window manager (without a tray it starts minimised,
    // and some managers map it normal) is not opened by the user: a click or key on it is. The
    // "Background" button sends it away instead.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) && FWindow) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == FWindow && widget->objectName() != QLatin1String("btnHide"))
            Restored();
    }
    if (watched == FWindow && event->type() == QEvent::Close) {
        // The title bar's close is the Stop button.
        event->ignore();
        if (!FEnding)
            QTimer::singleShot(0, this, &TZEVBSchedulerProgram::StopClick);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

namespace {
const char kUsage[] =
    "Usage: zevbsched <profile> <action> <backup type>\n"
    "Runs one profile's job in a progress window (or from the tray) and ends with it; scheduled\n"
    "tasks start it so. Without a screen the job runs without windows.\n"
    "  <profile>       the profile file: a name inside the profiles folder or an absolute path\n"
    "  <action>        -b back up, -s synchronise, -c clean up\n"
    "  <backup type>   with -b: -f full, -i incremental, -d differential, else the profile's own\n"
    "  -h, --help      print this help\n";

// Qt's own notes that say nothing about the job (the offscreen platform of a run without a
// screen cannot pass size hints) stay off standard error, which holds the job's lines.
QtMessageHandler gQtMessages = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (gQtMessages)
        gQtMessages(type, context, message);
}
} // namespace

int ZevbSchedMain(int argc, char** argv)
{
    // Options are "--" words: the profile and the single-dash switches are taken as they come.
    const int help = zevb::platform::AnswerHelp(zevb::platform::ProgramArguments(argc, argv), kUsage,
                                                [](const QString& a) { return !a.startsWith(QLatin1String("--")); });
    if (help >= 0)
        return help;
    // A timer may start the program outside any desktop session: then the job runs without a
    // screen, and a refused start ends the program instead of leaving it where nobody sees it.
    const bool noScreen = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                          qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (noScreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gQtMessages = qInstallMessageHandler(FilterQtMessages);
    // Archives, catalogs and logs hold the user's data: nobody else may read them.
    zevb::platform::UseOwnerOnlyFiles();
    TZEVBApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zevbsched"));
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    // The items stay wide text: a profile name outside the 8-bit code page names its own file.
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // A task whose command lost a word must not pass for a job that ran.
    if (arguments.size() < 3) {
        std::fprintf(stderr, "Cannot run: too few arguments\n%s", kUsage);
        return 2;
    }
    auto program = std::make_unique<TZEVBSchedulerProgram>();
    int exitCode = 0;
    QObject::connect(program.get(), &TZEVBSchedulerProgram::Finished, &app, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    });
    const auto notifier = InstallStopSignals([&program] { program->RequestEnd(); });
    program->Run(arguments);
    if (noScreen && !program->Job())
        return program->ExitCode();
    app.exec();
    program.reset();
    return exitCode;
}
