/*
 * Runs the life of the main window and of the objects the whole program shares through zevbmain.
 * The constructor runs stage 1, FormCreate: the frame, the log, the settings and the views. Start
 * then shows, minimises or hides the window, and stage 2 creates the scheduler, the profile list
 * and the controllers, and deals with the service. Command lines handed over by other instances
 * are queued until stage 2 has ended. Closing is refused or postponed until nothing depends on the
 * shared objects, and FormDestroy then takes them down in a fixed order.
 */
#include "frmmain.h"
#include "desktopnotify.h"
#include "zevbitemswindow.h"
#include "zevgroupboxwidget.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framelog.h"
#include "frmtimer.h"
#include "maincommands.h"
#include "mainhooks.h"
#include "zevbglobals.h"
#include "zevbusycursor.h"
#include "zevbworkerwait.h"
#include "ui_frmmain.h"

#include "engine/media/zevcdrw.h"
#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/archivelist.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcrypt.h"
#include "foundation/zevmstask.h"
#include "platform/dostime.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "profile/zevbprofilegroups.h"
#include "platform/programfolder.h"
#include "zevplaintext.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <optional>

namespace pf = zevb::platform;

namespace zevbmain {
// These pointers are null until their stage has created the object, so code that can run early or
// late tests them first. Crypt, CDRW and Plugins only point at global objects; FormDestroy clears
// these three pointers without deleting what they point at.
QObject* DataModule = nullptr;
TframeLog* FrameLog = nullptr;
TZEVApplicationInfo* AppInfo = nullptr;
TZEVApplog* AppLog = nullptr;
TZEVBWorkSettings* WorkSettings = nullptr;
TZVBSettings* ProgramSettings = nullptr;
TZEVBProfileGroups* ProfileGroups = nullptr;
TZEVCrypt* Crypt = nullptr;
TZEVCDRW* CDRW = nullptr;
TBackupItemPlugins* Plugins = nullptr;
QObject* MessageBars = nullptr;
QObject* Splash = nullptr;
QObject* BackupClient = nullptr;
TZEVMsScheduler* MsScheduler = nullptr;
TBackupSetsManager* BackupSetsManager = nullptr;
QObject* JobManager = nullptr;
TBackupSetManager* BackupSetManager = nullptr;
QObject* PasswordManager = nullptr;
} // namespace zevbmain

using namespace zevbmain;

namespace {

void Trace(const char* event)
{
    MainHooks().Trace(QLatin1String(event));
}

void AddLog(const QString& text, int level)
{
    if (AppLog)
        AppLog->Add(text, level);
}

int32_t NowDos()
{
    return int32_t(pf::DateTimeToDos(QDateTime::currentDateTime(), true));
}

} // namespace

// Derives the channel name from the program's path, so instances started from the same file meet
// on the same channel. The canonical path makes a start through a symbolic link count as the same
// program. It is empty for a file that does not exist, and the absolute path is used then. Of the
// 64 hex digits of the hash the first 32 are kept.
QString InstanceChannel(const QString& programPath)
{
    QString path = QFileInfo(programPath).canonicalFilePath();
    if (path.isEmpty())
        path = QFileInfo(programPath).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("JvAppInstances_WindowClass.") + QString::fromLatin1(hash);
}

// Items are separated by CR LF, and one empty item at the end is dropped as the result of a
// closing separator. "a", CR LF, "b", CR LF gives a and b. An empty item in the middle is kept, so
// the positions of the arguments do not shift, and empty data gives an empty list.
QStringList DecodeHandOver(const QByteArray& data)
{
    QStringList items = QString::fromUtf8(data).split(QStringLiteral("\r\n"));
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

TfrmMain::TfrmMain(const TZEVBStartOptions& options, pf::TInstanceListener* listener)
    : FOptions(options), FListener(listener)
{
    setObjectName(QStringLiteral("frmMain"));
    // Qt deletes the window after an accepted close. closeEvent has run FormDestroy by then, and
    // the destructor sees FShutDownDone and does not run it again.
    setAttribute(Qt::WA_DeleteOnClose);
    if (FOptions.ProgramPath.isEmpty())
        FOptions.ProgramPath = QCoreApplication::applicationFilePath();
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // A window destroyed without closing (the application ended) still shuts down in order.
    if (!FShutDownDone)
        FormDestroy();
    delete ui;
}

// ---- stage 1 ----------------------------------------------------------------------------------

void TfrmMain::FormCreate()
{
    // The steps of this stage build on each other: the log and the program settings are
    // constructed from AppInfo, the file names of the work settings and the profile groups need
    // the ConfigDir of the program settings, and the tray, caption and start mode read options
    // that must be loaded by then.
    FInitialised = false;
    // Hand-overs are taken from the start and kept until stage 2 has ended.
    if (FListener)
        connect(FListener, &pf::TInstanceListener::MessageReceived, this, &TfrmMain::HandOverReceived);

    // The frame of the window (toolbar, message bars, main pages, bottom area), then the three
    // status panels.
    ui = new Ui::TfrmMain;
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    FSplitter = ui->splMain;
    FMainPages = ui->pcMain;
    FBottomTabs = ui->pcBottom;
    // When the window is resized, the first pane takes the extra space and the second keeps its
    // size.
    FSplitter->setStretchFactor(0, 1);
    FSplitter->setStretchFactor(1, 0);
    // Panel 0 the program's state, 1 the open profile's, 2 the job counts at the right.
    for (int i = 0; i < 3; ++i) {
        FStatusPanels[i] = ZEVNewLabel(this);
        FStatusPanels[i]->setObjectName(QStringLiteral("pnlStatus%1").arg(i));
        FStatusPanels[i]->setFrameShape(QFrame::StyledPanel);
    }
    // The panel is at least as wide as this text, so the shorter "Ready" does not make it shrink.
    FStatusPanels[0]->setMinimumWidth(FStatusPanels[0]->fontMetrics().horizontalAdvance(QStringLiteral("Loading objects...")));
    statusBar()->addWidget(FStatusPanels[0]);
    statusBar()->addWidget(FStatusPanels[1], 1);
    // The service link's notice, shown only while the window misses the service's job news;
    // it wraps rather than being cut.
    FServiceLinkPanel = ZEVNewLabel(this);
    FServiceLinkPanel->setObjectName(QStringLiteral("pnlServiceLink"));
    FServiceLinkPanel->setFrameShape(QFrame::StyledPanel);
    FServiceLinkPanel->setWordWrap(true);
    FServiceLinkPanel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With the horizontal size hint ignored, a long notice cannot force the window to become
    // wider.
    FServiceLinkPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FServiceLinkPanel->hide();
    statusBar()->addWidget(FServiceLinkPanel, 2);
    statusBar()->addPermanentWidget(FStatusPanels[2]);
    QAction* exitAction = ui->actExit;
    // Exit does nothing while a modal dialog is open, because the code that opened the dialog is
    // still waiting for its result.
    connect(exitAction, &QAction::triggered, this, [this] {
        if (!ModalDialogOpen())
            close();
    });
    if (QGuiApplication::primaryScreen()) {
        // The starting size is three quarters of the usable screen, so 1920 by 1040 gives 1440 by
        // 780. It is set before ApplyLayout runs.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        resize(screen.size() * 3 / 4);
    }

    // 2 data module
    DataModule = MainHooks().CreateDataModule(this);
    Trace("create DataModule");
    // 3 log frame on the "Log" page
    FLogFrame = new TframeLog(ui->tsBottomLog);
    FrameLog = FLogFrame;
    ui->tsBottomLog->layout()->addWidget(FLogFrame);
    Trace("create LogFrame");
    // 5 identity
    AppInfo = new TZEVApplicationInfo();
    InitApplicationInfo(*AppInfo);
    AppInfo->ExeName = FOptions.ProgramPath;
    SetGlobalAppInfo(AppInfo);
    // Qt can append the application's display name to window titles. An empty name keeps the
    // caption exactly as it is set here.
    QGuiApplication::setApplicationDisplayName(QString());
    setWindowTitle(AppInfo->GetDisplayName());
    Trace("create AppInfo");
    // 6 application log shown in the log frame
    AppLog = new TZEVApplog(AppInfo);
    AppLog->OpenEventLog();
    AppLog->AttachTree(FLogFrame->Model());
    FLogFrame->Log = AppLog;
    Trace("create AppLog");
    // 7 work settings, program settings
    WorkSettings = new TZEVBWorkSettings();
    SetGlobalWorkSettings(WorkSettings);
    Trace("create WorkSettings");
    ProgramSettings = new TZVBSettings(*AppInfo, progMain);
    SetGlobalProgramSettings(ProgramSettings);
    Trace("create ProgramSettings");
    // 8 the work settings' file and folders
    WorkSettings->AppLog = AppLog;
    // The folder is known only now that the program settings exist. The file name and the log must
    // be set before LoadAndCheckPaths uses them.
    WorkSettings->FileName = ProgramSettings->ConfigDir + QStringLiteral("worksettings.xml");
    WorkSettings->LoadAndCheckPaths();
    // 9 profile groups
    ProfileGroups = new TZEVBProfileGroups();
    ProfileGroups->FileName = ProgramSettings->ConfigDir + QStringLiteral("pgroups.xml");
    ProfileGroups->Load();
    // Groups that cannot be loaded are reported in the log, and the start goes on.
    if (!ProfileGroups->LoadError.isEmpty())
        AddLog(ProfileGroups->LoadError, 2);
    Trace("create ProfileGroups");
    // 10 cipher with the file key first, then the string key
    Crypt = &GlobalCrypt();
    Crypt->SetFileKey(BuiltInKeys().FilePassphrase);
    Crypt->SetStringKey(BuiltInKeys().StringPassphrase);
    Trace("create Crypt");
    // 11 CD/DVD writer
    CDRW = &ProgramWriter();
    Trace("create CDRW");
    // 12 plug-ins
    // The list the item editor, the viewer and the jobs use.
    Plugins = &BackupItemPlugins();
    Plugins->SetShippedFolder(zevb::platform::WindowsPath(ShippedPluginFolder()));
    // An empty option is passed on as an empty folder, and any other path gets its closing
    // backslash. Both folders are set before Load reads them.
    Plugins->SetPluginFolder(WorkSettings->optPluginsPath.isEmpty()
                                 ? QString()
                                 : IncludeTrailingBackslash(WorkSettings->optPluginsPath));
    Plugins->Load();
    Trace("create Plugins");
    // 13
    AddLog(AppInfo->GetDisplayName() + ZEVTranslate(" started."), 0);
    // 14 caption
    const TZEVBMiscSettings* misc = GlobalMiscSettings();
    if (misc && misc->optCaptionNoVersion)
        setWindowTitle(AppInfo->ProductName + QLatin1Char(' ') + AppInfo->Edition);
    else
        setWindowTitle(AppInfo->GetDisplayName());
    // 15
    FSecondStagePending = true;
    InstallHandCursor();
    // 17 help beside the program
    FHelpFile = zevb::platform::ProgramFolder() + QStringLiteral("/zevbackuphelp.html");
    // 18 tray
    SetTrayIconShown(ProgramSettings->optMinimizeToTray);
    // 19
    FCommandLineStart = FOptions.Arguments.size() >= 2;
    // 21 views
    MainHooks().CreateViews(this);
    Trace("create Views");
    // 22
    FBottomTabs->setCurrentIndex(0);
    // 23 message bars
    MessageBars = MainHooks().CreateMessageBars(this);
    Trace("create MessageBars");
    // 24 layout
    MainHooks().ApplyLayout(this);
    // The commands of the menus, toolbar, tray and home page.
    new TZEVBMainCommands(this);
    // 27 minimised or command-line start
    if (ProgramSettings->optStartMinimized || FCommandLineStart) {
        // Without a tray icon a hidden window could not be brought back, so it starts minimised
        // instead. The icon was set up further above, which makes TrayActive meaningful here. A
        // start with at least two arguments counts as a command-line start and stays out of sight
        // in the same way.
        if (TrayActive())
            FStartHidden = true;
        else
            FStartMinimized = true;
    }
}

void TfrmMain::Start()
{
    // Stage 2 must run exactly once. A normal start leaves it to the first showEvent. A hidden
    // window gets no such event, so stage 2 is called directly. For a minimised start the flag is
    // cleared before showMinimized, since the show event of that call would otherwise queue stage
    // 2 a second time.
    if (FStartHidden) {
        FSecondStagePending = false;
        StartupSecondStage();
    } else if (FStartMinimized) {
        FSecondStagePending = false;
        showMinimized();
        StartupSecondStage();
    } else {
        show();
    }
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FSecondStagePending) {
        FSecondStagePending = false;
        // The timer lets the show finish and returns to the event loop first, so the window is up
        // before the longer start-up work begins. Later shows find the flag cleared and do
        // nothing.
        QTimer::singleShot(0, this, &TfrmMain::StartupSecondStage);
    }
}

// ---- stage 2 ----------------------------------------------------------------------------------

void TfrmMain::StartupSecondStage()
{
    // This stage lets events in at several points: while the content is painted, while a message
    // box is open and while the splash waits. Close requests and hand-overs can therefore arrive
    // before it has ended. FInitialised and FHandOverHooked hold them back until the objects
    // created here are complete.
    TZEVBMainHooks& hooks = MainHooks();
    // 1 splash
    if (ProgramSettings->optShowSplash && !FCommandLineStart) {
        Splash = hooks.CreateSplash();
        Trace("create Splash");
        if (Splash)
            hooks.SetSplashStatus(Splash, ZEVTranslate("Initializing..."));
    }
    // 2
    hooks.ShowMainContent();
    // Lets the window paint its content before the slower steps that follow.
    QCoreApplication::processEvents();
    // 3 service client, task scheduler
    BackupClient = hooks.CreateServiceClient();
    Trace("create BackupClient");
    // A window never waits on the service manager: its calls run behind a waiting window.
    SetSystemctlStepRunner([](const std::function<void(std::atomic<bool>&)>& step) {
        return RunWaitingStep(ZEVTranslate("Asking the service manager..."), step);
    });
    // The start is one action up to the service's check: each question is asked once, and one
    // not answered ends them all.
    std::optional<TServiceManagerAction> startAction;
    startAction.emplace();
    MsScheduler = new TZEVMsScheduler();
    MsScheduler->InitScheduler();
    Trace("create MsScheduler");
    // 4 profile and job list, job manager
    BackupSetsManager = new TBackupSetsManager();
    SetGlobalBackupSetsManager(BackupSetsManager);
    BackupSetsManager->AppLog = AppLog;
    BackupSetsManager->WorkSettings = WorkSettings;
    BackupSetsManager->ProfileGroups = ProfileGroups;
    BackupSetsManager->DisplayName = AppInfo->GetDisplayName();
    BackupSetsManager->Countdown = [this](const QString& caption, const QString& message, int seconds) {
        return TfrmTimer::Run(this, caption, message, seconds);
    };
    connect(BackupSetsManager, &TBackupSetsManager::StatusTextChanged, this, &TfrmMain::SetStatusText);
    connect(BackupSetsManager, &TBackupSetsManager::TrayHintChanged, this, [this](const QString& hint) {
        if (FTray)
            FTray->setToolTip(hint);
    });
    connect(BackupSetsManager, &TBackupSetsManager::NewProfileCommandsChanged, this,
            &TfrmMain::SetNewProfileCommandsEnabled);
    // Closing the window deletes BackupSetsManager, which is the sender of this signal. The queued
    // connection lets the sender's code return before that happens.
    connect(BackupSetsManager, &TBackupSetsManager::CloseMainWindowRequested, this, &QWidget::close,
            Qt::QueuedConnection);
    // The exit-mode entries and bar follow the mode the job list sets.
    connect(BackupSetsManager, &TBackupSetsManager::HideMessageBarPanel, this, [this] {
        if (TZEVBMainCommands* commands = TZEVBMainCommands::Of(this))
            commands->ShowExitMode(BackupSetsManager->ExitMode);
    });
    Trace("create BackupSetsManager");
    BackupSetsManager->UpdateJobsStatus();
    JobManager = hooks.CreateJobManager();
    Trace("create JobManager");
    // 5 profiles folder; the system scheduler's answers are asked once for the listing and the
    // next runs
    std::optional<TZEVMsScheduler::TRefresh> schedulerAnswers;
    schedulerAnswers.emplace(MsScheduler);
    const QString profiles = WorkSettings->optProfilesPath;
    // The result steers the rest of the stage. Without a usable folder no profiles are loaded, no
    // profile or job is opened, and step 11 shows an error instead of dealing with the service.
    FProfilesFolderUsable = !profiles.isEmpty() && DirectoryExistsLong(profiles);
    BackupSetsManager->ProfilesFolderUsable = FProfilesFolderUsable;
    if (FProfilesFolderUsable) {
        if (Splash)
            hooks.SetSplashStatus(Splash, ZEVTranslate("Loading objects..."));
        BackupSetsManager->ReloadProfiles();
        if (WorkSettings->ProfilesDisabled())
            hooks.DisableAllProfiles();
    }
    // 6 open-profile controller with the scheduler as its task lookup
    IZEVBMainWindow* window = MainWindowInterface();
    // JobManager is kept as a plain QObject, so the cast finds its job owner interface at run
    // time. It gives null when the object does not have that interface.
    BackupSetManager = new TBackupSetManager(dynamic_cast<IZEVBJobOwner*>(JobManager), window);
    FTaskLookup.reset(new TZEVBMsTaskLookup(MsScheduler));
    BackupSetManager->SetTaskLookup(FTaskLookup.get());
    BackupSetManager->StartUp();
    BackupSetsManager->BackupSetManager = BackupSetManager;
    // The next runs of the loaded profiles need the controller's task lookup.
    for (TBackupSet* profile : BackupSetsManager->Profiles())
        BackupSetManager->UpdateNextRunTime(profile);
    // Ends the shared answers here, after the listing and the next runs have both used them; they
    // are not kept for the rest of the session.
    schedulerAnswers.reset();
    Trace("create BackupSetManager");
    // 7 password manager
    PasswordManager = hooks.CreatePasswordManager();
    Trace("create PasswordManager");
    // 8 the last profile, or the command line's job
    if (FProfilesFolderUsable) {
        if (!FCommandLineStart) {
            bool opened = false;
            // The last profile is opened only when the option asks for it. If that is off or the
            // opening fails, the home page is shown.
            if (ProgramSettings->optOpenLastBackupSet)
                opened = hooks.OpenLastProfile(ProgramSettings->LastProfileGroupID, ProgramSettings->LastBackupSet);
            if (!opened)
                ShowHome();
        } else if (FOptions.Arguments.size() >= 3) {
            // Running a job takes three arguments. A start with exactly two is still a
            // command-line start, but it opens no profile and runs no job.
            hooks.RunFromCommandLine(FOptions.Arguments.at(0), FOptions.Arguments.at(1), FOptions.Arguments.at(2),
                                     QStringLiteral("-slink"));
        }
    }
    // 9 splash
    if (Splash) {
        hooks.SetSplashStatus(Splash, ZEVTranslate("Starting..."));
        // Keeps the splash up for one more second. A local event loop is used and not a sleep, so
        // the windows go on painting meanwhile.
        QEventLoop wait;
        QTimer::singleShot(1000, &wait, &QEventLoop::quit);
        wait.exec();
        hooks.ReleaseSplash(Splash);
        Splash = nullptr;
        Trace("free Splash");
    }
    // 10
    BackupSetsManager->EnableNewProfileCommands();
    BackupSetManager->UpdateToolbar();
    // 11 profiles folder and service
    if (!FProfilesFolderUsable) {
        ShowHome();
        // The window may have started hidden or minimised; it is brought to the front before the
        // error is shown.
        RestoreFromTray();
        const QString text = ZEVTranslate("Profile directory does not exist.");
        AddLog(text, 2);
        ShowMessageBox(text, mtError);
    } else {
        // Another account's service is never started from here: its notice says whose it is.
        const auto foreignService = [&hooks](const TServiceStatus& state) {
            // Returns true when a notice was shown, which tells the caller to offer no start. An
            // unset hook or an empty text means there is nothing to say.
            const QString notice = hooks.ForeignServiceNotice ? hooks.ForeignServiceNotice(state) : QString();
            if (!notice.isEmpty()) {
                AddLog(notice, 1);
                ShowMessageBox(notice, mtInformation);
            }
            return !notice.isEmpty();
        };
        const auto runningIn = [&hooks](const TServiceStatus& state) {
            // Without the hook, only the state the service manager reported decides.
            return hooks.IsServiceRunningIn ? hooks.IsServiceRunningIn(state) : state.State == TServiceState::Running;
        };
        // The state is asked once and passed to every caller; an install makes it a new question.
        // An unknown state offers nothing: the log says why.
        std::optional<TServiceStatus> asked;
        const auto serviceState = [&] {
            // The first call asks and keeps the answer, so the log gets at most one line for an
            // unknown state. Resetting asked forces a new question.
            if (!asked) {
                asked = hooks.GetServiceState ? hooks.GetServiceState() : TServiceStatus();
                if (!asked->Known())
                    AddLog(ServiceUnknownText(*asked), 1);
            }
            return *asked;
        };
        bool noticeShown = false;
        bool startTried = false;
        if (!ProgramSettings->optStartMinimized && !FCommandLineStart && ProgramSettings->FreshInstall) {
            const TServiceStatus state = serviceState();
            // The first start's offer is spent once it was made for a state the manager gave; a
            // question not answered leaves it for the next start.
            if (state.Known())
                ProgramSettings->EndFreshInstall();
            else
                ProgramSettings->KeepFreshInstall();
            if (state.State == TServiceState::NotInstalled) {
                if (ShowMessageBox(ZEVTranslate("The Backup Service is not installed. Do you want to install it now?"),
                                   mtConfirmation, mbYes | mbNo) == mrYes &&
                    DialogRunners().ServiceInstall) {
                    DialogRunners().ServiceInstall();
                    // After an install the earlier answers no longer hold. Both the action's
                    // memory and the local copy are dropped, so the check further below sees the
                    // new state.
                    TServiceManagerAction::Forget();
                    asked.reset();
                }
            } else if (state.State == TServiceState::Stopped && !(noticeShown = foreignService(state)) &&
                       !runningIn(state)) {
                // Not while a service of ours run by hand holds the port: the unit's would end. A
                // start that failed said so; it is not offered again.
                hooks.StartService(false);
                // Remembers the attempt, so the status check below does not ask about a start that
                // was just tried.
                startTried = true;
            }
        }
        if (!FCommandLineStart) {
            // Linked now when a service runs, and by the client's watch whenever one starts
            // later (by hand, from a terminal, or before the desktop's autostart ran).
            hooks.ConnectService();
            if (ProgramSettings->optServiceCheckStatus && !startTried) {
                // Usually this reuses the answer from above and asks again only after an install.
                // The tests run from left to right, so the question comes last: only for a stopped
                // service that does not run in another way and has brought up no notice, neither
                // above nor just now.
                const TServiceStatus state = serviceState();
                if (state.State == TServiceState::Stopped && !runningIn(state) && !noticeShown &&
                    !foreignService(state) &&
                    ShowMessageBox(ZEVTranslate("The Backup Service is not started. Do you want to start it now?"),
                                   mtConfirmation, mbYes | mbNo) == mrYes)
                    hooks.StartService(false);
            }
        }
    }
    // Closes the action that was opened before the scheduler, so later calls to the service
    // manager are not bound by an answer given or refused during the start.
    startAction.reset();
    // 12 initialised: hand-overs are run from now on
    FInitialised = true;
    // From here on CommandLineReceived runs its items and no longer queues them. This must come
    // before the pending ones are replayed below, or they would go straight back into the queue.
    FHandOverHooked = true;
    // 13
    SetStatusText(0, ZEVTranslate("Ready"));
    // 14 update check
    if (!FCommandLineStart && ProgramSettings->optUpdateAutoCheck) {
        // A value of 0 means no check has been recorded, and a date that cannot be read also makes
        // the check due. With an interval of 7, a check made 3 days ago is not due and one made 7
        // days ago is. Whole calendar days count, not hours.
        const int last = ProgramSettings->LastUpdateCheck;
        bool due = last == 0;
        if (!due) {
            const QDateTime lastTime = pf::DosToDateTime(uint32_t(last));
            due = !lastTime.isValid() ||
                  lastTime.daysTo(QDateTime::currentDateTime()) >= ProgramSettings->optUpdateDayInterval;
        }
        if (due) {
            AddLog(ZEVTranslate("Checking for updates..."), 0);
            hooks.RunAutoUpdateCheck();
        }
    }
    // 15 new profile logs
    if (!FCommandLineStart && WorkSettings->LogsStartupCheckNew) {
        const int count = hooks.CountNewProfileLogs();
        if (count > 0)
            hooks.AddMessageBar(QString::number(count) + ZEVTranslate(" new event logs.") +
                                    ZEVTranslate(" Click here to view..."),
                                [] {
                                    if (DialogRunners().AdvancedLogsShowNew)
                                        DialogRunners().AdvancedLogsShowNew();
                                });
    }
    // Hand-overs that arrived during the start-up, in order.
    const QList<QStringList> pending = std::exchange(FPendingHandOvers, {});
    // The queue was moved out of the member beforehand, so the loop runs over a list that nothing
    // else changes.
    for (const QStringList& items : pending)
        CommandLineReceived(items);
    // closeEvent refused a close during the start-up and only noted it. The close is repeated from
    // the event loop, after this method has returned.
    if (FCloseRequested)
        QTimer::singleShot(0, this, &QWidget::close);
}

IZEVBMainWindow* TfrmMain::MainWindowInterface()
{
    // Picks the most complete window interface there is: the hook's own first, then one that joins
    // the items view with the headless window, and the headless window alone when there is no
    // items view. The joined one is created once and reused, so callers that ask again get the
    // same object.
    if (IZEVBMainWindow* window = MainHooks().MainWindowInterface())
        return window;
    // The items view answers the items half once it exists.
    if (TframeBackupItems* items = MainItemsView()) {
        if (!FItemsWindow)
            FItemsWindow = std::make_unique<TZEVBItemsMainWindow>(
                &FHeadlessWindow, items, findChild<TZEVGroupBoxWidget*>(QStringLiteral("gbBackupItems")));
        return FItemsWindow.get();
    }
    return &FHeadlessWindow;
}

// ---- hand-over and restore ----------------------------------------------------------------------

void TfrmMain::HandOverReceived(uint32_t kind, const QByteArray& data)
{
    // Handles messages of kind 1 only and drops everything that arrives after the shutdown has
    // begun, when the shared objects are going away.
    if (kind != 1 || FShutDownDone)
        return;
    const QStringList items = DecodeHandOver(data);
    if (!FHandOverHooked)
        FPendingHandOvers.append(items);
    else
        CommandLineReceived(items);
}

void TfrmMain::CommandLineReceived(const QStringList& items)
{
    if (!FHandOverHooked) {
        FPendingHandOvers.append(items);
        return;
    }
    // Fewer than three items name no job, so another instance was simply started again and this
    // window comes to the front. Clearing FCommandLineStart turns the session into an ordinary
    // one, which also makes FormDestroy store the last profile and save the log.
    if (items.size() < 3) {
        FCommandLineStart = false;
        showNormal();
        raise();
        activateWindow();
        ApplicationRestored();
        return;
    }
    // The origin stays empty when the fourth item is absent or is neither of the two known words.
    // The job is still run, but without a log line from here.
    QString origin;
    if (items.size() >= 4) {
        const QString fourth = items.at(3);
        if (fourth.compare(QLatin1String("-msscheduler"), Qt::CaseInsensitive) == 0) {
            AddLog(ZEVTranslate("A Task has been scheduled") + QStringLiteral(": ") + items.at(0), 0);
            origin = QStringLiteral("-msscheduler");
        } else if (fourth.compare(QLatin1String("-slink"), Qt::CaseInsensitive) == 0) {
            AddLog(ZEVTranslate("Command line received") + QStringLiteral(": ") + items.at(0), 0);
            origin = QStringLiteral("-slink");
        }
    }
    MainHooks().RunFromCommandLine(items.at(0), items.at(1), items.at(2), origin);
}

void TfrmMain::ApplicationRestored()
{
    try {
        // A command-line start opened neither the last profile nor the home page, so the first
        // restore makes up for that. The flag is cleared before the work, so it happens only once.
        if (FCommandLineStart) {
            FCommandLineStart = false;
            bool opened = false;
            if (ProgramSettings && ProgramSettings->optOpenLastBackupSet)
                opened = MainHooks().OpenProfileNode(ProgramSettings->LastBackupSet);
            if (!opened)
                ShowHome();
        }
        // With a tray icon the window's visibility is left as it is; the callers that want it
        // visible show it themselves.
        if (!TrayActive()) {
            show();
            if (isMinimized())
                showNormal();
        }
    } catch (...) {
    }
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Only leaving the minimised state counts as a restore. Going from normal to maximised, for
    // example, is also a state change and is ignored here.
    if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
        ApplicationRestored();
}

void TfrmMain::ShowHome()
{
    // Any open profile is closed before the home page takes its place. During early start-up the
    // controller may not exist yet.
    if (BackupSetManager)
        BackupSetManager->CloseProfile();
    MainHooks().ShowHome();
}

void TfrmMain::RestoreFromTray()
{
    show();
    showNormal();
    raise();
    activateWindow();
    ApplicationRestored();
}

void TfrmMain::HideToTray()
{
    if (TrayActive())
        hide();
    else
        showMinimized();
}

void TfrmMain::SetTrayIconShown(bool shown)
{
    if (!shown) {
        if (FTray && FTray->isVisible()) {
            FTray->hide();
            // A window hidden in the tray would be out of reach without its icon.
            if (!isVisible())
                RestoreFromTray();
        }
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!FTray) {
        // The icon is created the first time it is wanted and is only hidden and shown after that,
        // so its connection and menu are set up once.
        FTray = new QSystemTrayIcon(windowIcon(), this);
        FTray->setToolTip(AppInfo ? AppInfo->GetDisplayName() : QString());
        connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                RestoreFromTray();
        });
        if (auto* menu = findChild<QMenu*>(QStringLiteral("popupTray")))
            FTray->setContextMenu(menu);
    }
    FTray->show();
}

bool TfrmMain::TrayActive() const
{
    return FTray && FTray->isVisible();
}

void TfrmMain::ShowBalloon(const QString& title, const QString& text, int timeoutMs, int kind)
{
    // Without a tray the desktop's notification service shows it, never both.
    if (!TrayActive()) {
        SendDesktopNotification(AppInfo ? AppInfo->GetDisplayName() : QString(), title, text, timeoutMs, kind);
        return;
    }
    const QSystemTrayIcon::MessageIcon icon = kind == 2   ? QSystemTrayIcon::Critical
                                              : kind == 1 ? QSystemTrayIcon::Warning
                                                          : QSystemTrayIcon::Information;
    FTray->showMessage(title, text, icon, timeoutMs);
}

bool TfrmMain::ModalDialogOpen() const
{
    return QApplication::activeModalWidget() != nullptr;
}

void TfrmMain::SetStatusText(int panel, const QString& text)
{
    if (panel >= 0 && panel < 3)
        FStatusPanels[panel]->setText(text);
}

void TfrmMain::SetServiceLinkNotice(const QString& text)
{
    FServiceLinkPanel->setText(text);
    FServiceLinkPanel->setToolTip(ZEVPlainToolTip(text));
    FServiceLinkPanel->setVisible(!text.isEmpty());
}

QString TfrmMain::StatusText(int panel) const
{
    return panel >= 0 && panel < 3 ? FStatusPanels[panel]->text() : QString();
}

void TfrmMain::SetNewProfileCommandsEnabled(bool enabled)
{
    // The new-profile buttons of the views and menus follow this state.
    FNewProfileCommandsEnabled = enabled;
    // The state is also kept in the member, because the commands object may not exist when this is
    // called.
    if (TZEVBMainCommands* commands = TZEVBMainCommands::Of(this))
        commands->SetNewProfileCommandsEnabled(enabled);
}

// ---- closing ----------------------------------------------------------------------------------

bool TfrmMain::FormCloseQuery()
{
    // Only jobs that run in this program block the close. Before the profile list exists the count
    // is 0 and the close may go on.
    const int count = BackupSetsManager ? BackupSetsManager->LocalJobCount() : 0;
    if (count == 0)
        return true;
    ShowMessageBox(QString::number(count) + QLatin1Char(' ') + ZEVTranslate(" Job(s) running!") +
                       QStringLiteral("\r\n") + ZEVTranslate("Cannot close the program."),
                   mtWarning);
    return false;
}

void TfrmMain::StopHandOvers()
{
    // Disconnects every signal of the listener from this window. With the flag cleared as well, a
    // direct call of CommandLineReceived only queues its items and starts no job.
    if (FListener)
        disconnect(FListener, nullptr, this, nullptr);
    FHandOverHooked = false;
}

void TfrmMain::FormClose()
{
    StopHandOvers();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // The shutdown has already run, so a repeated close must neither ask again nor free anything
    // twice.
    if (FShutDownDone) {
        event->accept();
        return;
    }
    // A close asked for during the start-up follows its end; one asked for (by a stop signal)
    // while a modal dialog runs, or while a step waits on a worker (the code waiting on it still
    // uses the profiles and the scheduler), waits until it has ended.
    if (!FInitialised) {
        // The close is only noted here. The last lines of stage 2 carry it out once the start-up
        // is complete.
        FCloseRequested = true;
        event->ignore();
        return;
    }
    if (ModalDialogOpen() || TProfileReadGuard::Held()) {
        // Tries again after half a second, and again after that for as long as a dialog or a
        // worker holds things up. No question is asked while waiting.
        QTimer::singleShot(500, this, &QWidget::close);
        event->ignore();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // Hand-overs are cut off first, so no new job can start while FormDestroy deletes the objects
    // it would use.
    FormClose();
    FormDestroy();
    event->accept();
}

void TfrmMain::FormDestroy()
{
    // Set before anything else, so neither the destructor nor another close event runs the
    // shutdown a second time, and HandOverReceived drops what still comes in.
    FShutDownDone = true;
    TZEVBMainHooks& hooks = MainHooks();
    // 1 the last profile
    if (!FCommandLineStart && ProgramSettings) {
        // Must be read before CloseProfile below, while the profile is still open. With none open
        // both entries are cleared, so the next start shows the home page. A command-line session
        // leaves the stored values as they were.
        TBackupSet* open = BackupSetManager ? BackupSetManager->OpenProfileObject() : nullptr;
        if (open) {
            ProgramSettings->LastProfileGroupID = hooks.FocusedProfileGroupID();
            ProgramSettings->LastBackupSet = open->FileName;
        } else {
            ProgramSettings->LastProfileGroupID.clear();
            ProgramSettings->LastBackupSet.clear();
        }
    }
    // 2 service client first
    if (BackupClient || FInitialised) {
        // After a completed start the hook is called even when there is no client, so it has to
        // cope with null.
        hooks.FreeServiceClient(BackupClient);
        BackupClient = nullptr;
        Trace("free BackupClient");
    }
    // 3
    if (BackupSetManager)
        BackupSetManager->CloseProfile();
    hooks.EndRunningJobsView();
    // 4 controller, password manager, profile list, scheduler, job manager
    if (BackupSetManager) {
        // The controller goes first, because it was given the job manager and the task lookup. The
        // lookup is freed right after it, and the scheduler that the lookup was built on only
        // further below.
        delete BackupSetManager;
        BackupSetManager = nullptr;
        FTaskLookup.reset();
        Trace("free BackupSetManager");
    }
    if (FInitialised) {
        hooks.FreePasswordManager(PasswordManager);
        PasswordManager = nullptr;
        Trace("free PasswordManager");
    }
    if (BackupSetsManager) {
        delete BackupSetsManager;
        BackupSetsManager = nullptr;
        Trace("free BackupSetsManager");
    }
    if (MsScheduler) {
        delete MsScheduler;
        MsScheduler = nullptr;
        // The runner shows a waiting window for calls to the service manager. It was installed
        // before the scheduler was created and is removed together with it.
        SetSystemctlStepRunner({});
        Trace("free MsScheduler");
    }
    if (FInitialised) {
        hooks.FreeJobManager(JobManager);
        JobManager = nullptr;
        Trace("free JobManager");
    }
    // 5 layout
    hooks.StoreLayout(this);
    // Everything from here on reads or writes these two settings objects, so there is nothing more
    // to do when either is missing.
    if (!WorkSettings || !ProgramSettings)
        return;
    // 6 pending folders, in order
    if (!ProgramSettings->PendingProfilesPath.isEmpty())
        WorkSettings->optProfilesPath = ProgramSettings->PendingProfilesPath;
    // Folders changed during the session wait in the Pending fields and reach the work settings
    // only here, so the running program kept using the old ones. An empty field means no change.
    // The values are written by the Save further below.
    if (!ProgramSettings->PendingTempRootPath.isEmpty())
        WorkSettings->optTempRootPath = ProgramSettings->PendingTempRootPath;
    if (!ProgramSettings->PendingPluginsPath.isEmpty())
        WorkSettings->optPluginsPath = ProgramSettings->PendingPluginsPath;
    if (!ProgramSettings->PendingLogsPath.isEmpty())
        WorkSettings->optLogsPath = ProgramSettings->PendingLogsPath;
    // Here -1 means no change, 0 turns docking off and 1 turns it on; false would not do as the
    // mark, since it is a real choice.
    if (ProgramSettings->PendingJobProgressDocked != -1)
        ProgramSettings->optJobProgressDocked = ProgramSettings->PendingJobProgressDocked > 0;
    // 7 the update check of this run
    if (AppInfo && AppInfo->LastUpdateCheck != 0)
        ProgramSettings->LastUpdateCheck = DateTimeToFileDateSafe(AppInfo->LastUpdateCheck);
    // 8 the temporary folder
    const QString tempFolder = WorkSettings->TempFolder;
    if (!tempFolder.isEmpty())
        DeletePrivateFolderTree(tempFolder, 0);
    // 9 message bars
    hooks.FreeMessageBars(MessageBars);
    MessageBars = nullptr;
    Trace("free MessageBars");
    // 10 profile groups with their expanded states
    if (hooks.EndProfilesView(ProfileGroups))
        ProfileGroups->Save();
    // The groups are saved before this, and only when the view reports that it handed its states
    // over. They are deleted in either case.
    delete ProfileGroups;
    ProfileGroups = nullptr;
    Trace("free ProfileGroups");
    // 11
    WorkSettings->Save();
    hooks.EndProfileItemsView();
    // 12 old logs
    if (!FCommandLineStart && WorkSettings->LogsPurgeEnabled) {
        // Purging comes before the application log is saved, so the line with the number of
        // deleted logs is still part of it.
        const int deleted = hooks.PurgeOldLogs();
        if (deleted > 0)
            AddLog(QString::number(deleted) + ZEVTranslate(" logs were deleted."), 0);
    }
    // 13 the log of this run
    if (!FCommandLineStart) {
        // A folder that still exists was not fully removed by step 8. The warning has to be added
        // before SaveApplicationLog to be kept.
        if (!tempFolder.isEmpty() && DirectoryExistsLong(tempFolder))
            AddLog(ZEVTranslate("Failed to remove temporary files from ") + tempFolder, 1);
        AddLog(AppInfo->GetDisplayName() + ZEVTranslate(" exiting."), 0);
        WorkSettings->SaveApplicationLog();
        ProgramSettings->LastRunDateTime = NowDos();
    }
    // 14 bootstrap, then the objects of stage 1
    ProgramSettings->SaveBootstrap();
    // The global pointer is cleared before the object is deleted, so code that asks for the
    // settings during the teardown gets null and not a freed object.
    SetGlobalWorkSettings(nullptr);
    delete WorkSettings;
    WorkSettings = nullptr;
    Trace("free WorkSettings");
    SetGlobalProgramSettings(nullptr);
    // By now the last profile, the docking choice, the update check and the run time have been
    // entered, so the file written here includes them.
    delete ProgramSettings; // saves general.xml
    ProgramSettings = nullptr;
    Trace("free ProgramSettings");
    // The plug-in list is a global object that outlives the window. It is emptied and its folders
    // are reset, but it is not deleted.
    Plugins->Clear();
    Plugins->SetPluginFolder({});
    Plugins->SetShippedFolder({});
    Plugins = nullptr;
    Trace("free Plugins");
    CDRW = nullptr;
    Trace("free CDRW");
    Crypt = nullptr;
    Trace("free Crypt");
    // The log frame belongs to the window and lives longer than the log, so its pointer is cleared
    // before the log is deleted.
    if (FLogFrame)
        FLogFrame->Log = nullptr;
    delete AppLog;
    AppLog = nullptr;
    Trace("free AppLog");
    SetGlobalAppInfo(nullptr);
    // Deleted after the log and the program settings, because both were constructed from it.
    delete AppInfo;
    AppInfo = nullptr;
    Trace("free AppInfo");
    FrameLog = nullptr;
    DataModule = nullptr;
}
