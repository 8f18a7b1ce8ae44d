/*
 * Builds the main window's menus, toolbar commands, tray menu and home page buttons, and turns
 * their clicks into profile, job and dialog operations. The constructor creates the Tasks, Tools
 * and Help actions first, because the later building steps look them up by name. The state of the
 * Tasks entries is computed by a plain function from a snapshot of the open profile, and
 * UpdateTasks copies the result to the menu and to the Run button's popup. Dialogs are reached
 * through the DialogRunners callbacks, which may be unset, so commands are disabled or return
 * early without them.
 */
#include "maincommands.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framebackupsets.h"
#include "framelog.h"
#include "framescheduledtasks.h"
#include "frmabout.h"
#include "frmcreateprofile.h"
#include "frmmain.h"
#include "frmsupport.h"
#include "frmupdateinstall.h"
#include "mainhooks.h"
#include "profileviews.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevbusycursor.h"
#include "zevheadernotifications.h"
#include "zevmenutidy.h"

#include "engine/media/zevcdrw.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>

using namespace zvbdefs;

namespace {

// The pointer sits in a function-local static, so it is created on first use. As a QPointer it
// turns null by itself when the commands object is destroyed, so Instance() cannot hand out a
// dangling pointer.
QPointer<TZEVBMainCommands>& LastInstance()
{
    static QPointer<TZEVBMainCommands> instance;
    return instance;
}

// Indexed by TZEVBTaskEntry, so the order must match that enumeration and the captions below. The
// names serve as object names and as keys for Action(); renaming one here renames it for
// UpdateTasks and the popup mirrors too. The run entries and their simulated partners must stay in
// the same relative order, because mmenuTasksClick pairs them by offset.
const char* const TaskNames[teTaskEntryCount] = {
    "mmenuRunCustom",    "mmenuRun",         "mmenuRunSync",          "mmenuRunFull",      "mmenuRunIncremental",
    "mmenuRunDifferential", "mmenuRunCleanup", "mmenuSimRun",          "mmenuSimSync",      "mmenuSimFull",
    "mmenuSimIncremental", "mmenuSimDifferential", "mmenuSimCleanup", "mmenuCalculateSize", "mmenuSchedule",
    "mmenuUpload",       "mmenuSearchArchives", "mmenuRestoreArchive", "mmenuTestAll",      "mmenuImport"};

// Untranslated source texts, in the same order as TaskNames. TaskEntryCaption translates them at
// each call. The captions of teRun and teSimRun are only starting values for a backup profile,
// where the text of the matching backup type replaces them.
const char* const TaskCaptions[teTaskEntryCount] = {
    "Run...", "Run", "Run (Synchronize)", "Run (Full Backup)", "Run (Incremental Backup)",
    "Run (Differential Backup)", "Run (Cleanup)", "Simulated Run", "Simulated Run (Synchronize)",
    "Simulated Run (Full Backup)", "Simulated Run (Incremental Backup)", "Simulated Run (Differential Backup)",
    "Simulated Run (Cleanup)", "Calculate size...", "Schedule Job...", "Upload missing archives to FTP server...",
    "Search Archives...", "Restore Archive...", "Test All Archives...", "Import Archives..."};

// The run entries by the profile's backup type.
TZEVBTaskEntry RunEntryOf(TZEVBBackupType type)
{
    // A type other than incremental or differential, bkDefault included, falls through to the full
    // run entry.
    return type == bkIncremental ? teRunIncremental : type == bkDifferential ? teRunDifferential : teRunFull;
}

// The exit-mode entries' names and bars, by mode - 1.
struct TExitEntry {
    const char* Name;
    const char* Caption;
    // Used twice: as the log line when the mode is switched on and as the text of the message bar.
    const char* Text;
    // Id under which the message bar is added and later removed. It must be unique among the bars,
    // or removing one message would take another with it.
    const char* Bar;
};
// The index is the exit mode minus one: mode 2 reads entry 1, the shut-down entry with bar HM_SD.
// Mode 0 means no exit mode and has no entry, so callers check the range before indexing. The same
// number is cast to TZEVExitMode, which ties this order to that enumeration.
const TExitEntry ExitEntries[5] = {
    {"mmenuExitProgramWhenDone", "Exit Program When Done", "The program will exit when all jobs are finished.", "HM_EX"},
    {"mmenuShutDownWhenDone", "Shut Down When Done", "The computer will shut down when all jobs are finished.", "HM_SD"},
    {"mmenuHibernateWhenDone", "Hibernate When Done", "The computer will hibernate when all jobs are finished.", "HM_HD"},
    {"mmenuStandbyWhenDone", "Stand by When Done", "The computer will stand by when all jobs are finished.", "HM_SBD"},
    {"mmenuLogoffWhenDone", "Log Off When Done", "The computer will log off when all jobs are finished.", "HM_LOD"},
};

} // namespace

// ---- the Tasks menu -----------------------------------------------------------------------------

QString TaskEntryCaption(TZEVBTaskEntry entry)
{
    // An entry outside the table gives a null string instead of reading past the array.
    return entry >= 0 && entry < teTaskEntryCount ? ZEVTranslate(TaskCaptions[entry]) : QString();
}

// Works out caption, visibility and enabled state of the Tasks entries from the input alone and
// touches no widget. UpdateTasks gathers the input through TasksInputOf and applies the result, so
// a rule about when an entry shows belongs here.
TZEVBTasksMenu mmenuTasksClick(const TZEVBTasksInput& in)
{
    TZEVBTasksMenu m;
    for (int i = 0; i < teTaskEntryCount; ++i)
        m[size_t(i)].Caption = TaskEntryCaption(TZEVBTaskEntry(i));
    // Without an open profile the type becomes bsNotDefined, so none of the three type branches
    // below applies and the run entries stay hidden. A busy profile keeps its entries visible but
    // disabled.
    const bool enabled = in.Open && !in.Busy;
    const TZEVBackupSetType t = in.Open ? in.Type : bsNotDefined;
    const TZEVBBackupType last = in.LastArchiveType;
    auto at = [&](TZEVBTaskEntry e) -> TZEVBTaskEntryState& { return m[size_t(e)]; };
    auto show = [&](TZEVBTaskEntry e, bool visible, bool on) {
        at(e).Visible = visible;
        at(e).Enabled = on;
    };
    at(teRunCustom).Enabled = enabled;
    // The run entries start hidden; the branch for the profile's type then brings back those that
    // fit. An entry not mentioned in a branch therefore stays hidden.
    for (TZEVBTaskEntry e : {teRun, teRunSync, teRunFull, teRunIncremental, teRunDifferential, teRunCleanup})
        show(e, false, false);
    const bool archivesShown = t == bsBackup || t == bsCleanup;
    if (t == bsBackup) {
        show(teRun, true, enabled);
        const TZEVBTaskEntry own = RunEntryOf(in.BackupType);
        at(teRun).Caption = TaskEntryCaption(own);
        // The distance between the full entries is also the distance between the incremental and
        // differential pairs. In the order of the name table teRunFull is 3 and teSimFull is 9, so
        // teRunIncremental, 4, becomes 10, which is teSimIncremental.
        at(teSimRun).Caption = TaskEntryCaption(TZEVBTaskEntry(own + (teSimFull - teRunFull)));
        // True when the profile's type cannot continue from the last archive. An incremental
        // profile whose last archive is differential, or has type bkDefault, shows "Run
        // (Incremental Backup) (First Full)". If its last archive is full or incremental, the
        // plain caption stays and a separate full run is offered.
        const bool firstFull = (in.BackupType == bkIncremental && (last == bkDifferential || last == bkDefault)) ||
                               (in.BackupType == bkDifferential && (last == bkIncremental || last == bkDefault));
        if (firstFull)
            at(teRun).Caption += QStringLiteral(" (") + ZEVTranslate("First Full") + QLatin1Char(')');
        // A separate full entry would duplicate the main one when the profile is already a full
        // backup or when the next run is marked as the first full one.
        show(teRunFull, !firstFull && in.BackupType != bkFull, enabled);
        if (firstFull)
            at(teRunFull).Visible = false;
        // Offered beside the main entry only when that is not already incremental and the profile
        // manages versions. It is enabled only if the last archive is full or incremental; after a
        // differential archive it stays visible but grey.
        show(teRunIncremental, in.BackupType != bkIncremental && in.ManageVersions,
             enabled && (last == bkFull || last == bkIncremental));
        // The counterpart for differential runs: the last archive must be full or differential.
        // With a last archive of type bkDefault, neither this nor the incremental entry is
        // enabled.
        show(teRunDifferential, in.BackupType != bkDifferential && in.ManageVersions,
             enabled && (last == bkFull || last == bkDifferential));
    } else if (t == bsSync) {
        show(teRunSync, true, enabled);
    } else if (t == bsCleanup) {
        show(teRunCleanup, true, enabled);
    }
    for (TZEVBTaskEntry e : {teCalculateSize, teSearchArchives, teRestoreArchive, teTestAll})
        at(e).Visible = archivesShown;
    at(teSchedule).Visible = true;
    at(teSchedule).Enabled = enabled;
    // The upload entry appears only when it can be used: the profile is open and idle, its target
    // is FTP and it also keeps a local folder. Unlike most entries it disappears instead of
    // turning grey.
    const bool upload = enabled && in.Target == locFTP && in.FTPUseLocalDir;
    show(teUpload, upload, upload);
    at(teCalculateSize).Enabled = enabled && archivesShown;
    // Search and restore take their state from the caller, which reads it from the toolbar
    // commands. The busy flag is therefore not applied to them here.
    at(teSearchArchives).Enabled = in.SearchEnabled;
    at(teRestoreArchive).Enabled = in.RestoreEnabled;
    // Needs at least one known archive. ArchiveCount is filled in only for a profile whose data is
    // loaded.
    at(teTestAll).Enabled = enabled && archivesShown && in.ArchiveCount > 0;
    show(teImport, enabled && archivesShown, enabled && archivesShown);
    // Each simulated entry follows its run entry.
    for (int i = 0; i < 6; ++i) {
        // Pairs six run entries with six simulated ones by equal offset: for i = 3, teRun + 3 is
        // teRunIncremental and teSimRun + 3 is teSimIncremental. The loop has to come last, since
        // it copies the final state of the run entries; only captions are set separately.
        const auto run = TZEVBTaskEntry(teRun + i);
        const auto sim = TZEVBTaskEntry(teSimRun + i);
        at(sim).Visible = at(run).Visible;
        at(sim).Enabled = at(run).Enabled;
    }
    return m;
}

// Takes a snapshot of the profile for mmenuTasksClick. With a null profile only the two flags are
// set and the other fields keep their defaults, Open among them.
TZEVBTasksInput TasksInputOf(TBackupSet* profile, bool searchEnabled, bool restoreEnabled)
{
    TZEVBTasksInput in;
    in.SearchEnabled = searchEnabled;
    in.RestoreEnabled = restoreEnabled;
    if (!profile)
        return in;
    in.Open = true;
    in.Busy = profile->IsBusy();
    in.Type = profile->BackupSetType;
    in.BackupType = profile->BackupType;
    in.ManageVersions = profile->ManageVersions;
    in.Target = TZEVBLocation(profile->TargetLocationType);
    in.FTPUseLocalDir = profile->FTPUseLocalDir;
    // The archive list is read only when the profile's data is already loaded, so updating a menu
    // never asks for the list of an unloaded profile. The type of the last item in the list counts
    // as the last archive type.
    if (profile->DataLoaded) {
        TArchiveItems* archives = profile->GetArchiveItems();
        in.ArchiveCount = archives->Count();
        if (in.ArchiveCount > 0)
            in.LastArchiveType = archives->GetItem(in.ArchiveCount - 1)->BackupType;
    }
    return in;
}

// Builds the query part of the update request. Short ID "ZB", version "1.2", no extra tag and beta
// on give "?appid=ZB_1.2&eid=ZB&ls=OK&p1=0&beta=1&p2=1". An extra tag "X" would make the appid
// "ZB_1.2_X".
QString UpdateQueryText(const QString& productShortID, const QString& version, const QString& extraTag, bool beta)
{
    QString appID = productShortID + QLatin1Char('_') + version;
    if (!extraTag.isEmpty())
        appID += QLatin1Char('_') + extraTag;
    QString query = QStringLiteral("?appid=") + appID + QStringLiteral("&eid=") + productShortID +
                    QStringLiteral("&ls=OK&p1=0");
    if (beta)
        query += QStringLiteral("&beta=1");
    return query + QStringLiteral("&p2=1");
}

// ---- the commands object ------------------------------------------------------------------------

TZEVBMainCommands::TZEVBMainCommands(TfrmMain* window) : QObject(window), FWindow(window)
{
    setObjectName(QStringLiteral("MainCommands"));
    // Set before the building steps, so code they call can already reach this object through
    // Instance(). A later instance replaces an earlier one here.
    LastInstance() = this;
    WithGroupBox = false;
    WithArchivesView = false;
    WithContentView = false;
    // The order of these calls matters. The toolbar's Run popup connects to the Tasks actions, the
    // tray menu reuses Options and About, and the home page step dereferences the Contents action,
    // so the menus must exist first. UpdateTasks runs last because it reads the Search and Restore
    // commands that BuildToolbar registers.
    BuildMenus();
    BuildToolbar();
    BuildTray();
    ConnectHome();
    ConnectRunners();
    UpdateTasks();
}

TZEVBMainCommands* TZEVBMainCommands::Of(QWidget* window)
{
    // The constructor makes the window the parent, so a search of the direct children is enough
    // and does not descend into embedded views. The result is null for a null window or one
    // without a commands object.
    return window ? window->findChild<TZEVBMainCommands*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TZEVBMainCommands* TZEVBMainCommands::Instance()
{
    return LastInstance();
}

QAction* TZEVBMainCommands::Action(const QString& objectName) const
{
    // Actions made by Add are found in the map. Others, such as actExit or the toolbar's actTb
    // actions, belong to the window and are searched for by object name. The result is null if
    // neither knows the name; several callers use it unchecked and rely on the name being there.
    if (QAction* a = FActions.value(objectName))
        return a;
    return FWindow->findChild<QAction*>(objectName);
}

QMenu* TZEVBMainCommands::Menu(const QString& objectName) const
{
    return FMenus.value(objectName);
}

// Creates an action owned by the window and registers it under its name, which must be unique
// because a second insert would replace the first. The menu may be null for actions that only go
// on the toolbar, and the slot may be empty when the caller makes its own connection. The
// connection uses this object as context, so it ends with it.
QAction* TZEVBMainCommands::Add(QMenu* menu, const char* name, const char* text, std::function<void()> slot,
                                const QKeySequence& key)
{
    auto* action = new QAction(ZEVTranslate(text), FWindow);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) {
        action->setShortcut(key);
        // The shortcut works while the window is active, even with the menu closed.
        FWindow->addAction(action);
    }
    if (slot)
        connect(action, &QAction::triggered, this, [slot] { slot(); });
    if (menu)
        menu->addAction(action);
    FActions.insert(QLatin1String(name), action);
    return action;
}

TBackupSet* TZEVBMainCommands::OpenProfile() const
{
    // Null both when no profile is open and when the manager does not exist, so callers need only
    // one check.
    return zevbmain::BackupSetManager ? zevbmain::BackupSetManager->OpenProfileObject() : nullptr;
}

TZEVHeaderNotifications* TZEVBMainCommands::Bars() const
{
    // The cast yields null when no message bars are set or the object is of another class; callers
    // then skip the bars.
    return qobject_cast<TZEVHeaderNotifications*>(zevbmain::MessageBars);
}

void TZEVBMainCommands::BuildMenus()
{
    QMenuBar* bar = FWindow->menuBar();
    // The menu belongs to the menu bar but is not shown there yet. It is inserted further down,
    // once its position before the "Full Mode" entry is known.
    auto newMenu = [&](const char* name, const char* title) {
        auto* menu = new QMenu(ZEVTranslate(title), bar);
        menu->setObjectName(QLatin1String(name));
        FMenus.insert(QLatin1String(name), menu);
        return menu;
    };
    // File: the new-profile entries before the existing "Exit".
    QMenu* file = FWindow->findChild<QMenu*>(QStringLiteral("menuFile"));
    FMenus.insert(QStringLiteral("menuFile"), file);
    QAction* exitAction = Action(QStringLiteral("actExit"));
    // Serves only to collect the entries in order before they are moved into the File menu. The
    // actions made by Add have the window as their parent, so they do not depend on the lifetime
    // of this menu.
    auto* fileEntries = new QMenu(FWindow);
    Add(fileEntries, "mmenuNewProfile", "New Profile Wizard...", [this] { BS_NewWizard(0); }, QKeySequence(Qt::CTRL | Qt::Key_N));
    Add(fileEntries, "mmenuNewBackupSet", "New Backup Set &Wizard...", [this] { BS_NewWizard(1); },
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    Add(fileEntries, "mmenuNewSync", "New Synchronization Wizard...", [this] { BS_NewWizard(2); },
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // The log tree uses the same key to clear the log. While the tree has the focus, eventFilter
    // claims the key there, and elsewhere in the window it opens the wizard.
    Add(fileEntries, "mmenuNewCleanup", "New Cleanup Set Wizard...", [this] { BS_NewWizard(4); },
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    Add(fileEntries, "mmenuNewGroup", "New Profile Group...", [this] { BS_NewGroup(); }, QKeySequence(Qt::CTRL | Qt::Key_G));
    fileEntries->addSeparator();
    Add(fileEntries, "mmenuCloseProfile", "Close Profile", [this] { FWindow->ShowHome(); });
    fileEntries->addSeparator();
    Add(fileEntries, "mmenuOpenArchive", "Open Compressed Archive...", [this] { OpenOutsideArchive(0); });
    Add(fileEntries, "mmenuBrowseArchives", "Browse External Archives...", [this] { OpenOutsideArchive(1); });
    fileEntries->addSeparator();
    Add(fileEntries, "mmenuDuplicate", "Duplicate...", [] {
        if (TframeBackupSets* view = MainProfilesView())
            view->Duplicate(false);
    });
    Add(fileEntries, "mmenuRename", "Rename...", [] {
        if (TframeBackupSets* view = MainProfilesView())
            view->Duplicate(true);
    });
    Add(fileEntries, "mmenuCreateShortcut", "Create Shortcut...", [this] { CreateShortcut(); });
    fileEntries->addSeparator();
    // Each entry goes directly before Exit, so inserting them one after another keeps their order
    // and leaves Exit at the end.
    for (QAction* a : fileEntries->actions())
        file->insertAction(exitAction, a);
    delete fileEntries;
    connect(file, &QMenu::aboutToShow, this, &TZEVBMainCommands::FileMenuPopup);

    // Tasks.
    QMenu* tasks = newMenu("menuTasks", "&Tasks");
    // Returns a slot with its arguments stored by value, because the lambda outlives this
    // function. The profile is not captured: RunOpen asks for the open one at the time of the
    // click.
    auto run = [this](TZEVBBackupType type, bool simulated, bool dialog) {
        return [this, type, simulated, dialog] { RunOpen(type, simulated, dialog); };
    };
    Add(tasks, TaskNames[teRunCustom], TaskCaptions[teRunCustom], run(bkDefault, false, true), Qt::Key_F8);
    // F9 sits on all three; only the one that is visible fires.
    Add(tasks, TaskNames[teRun], TaskCaptions[teRun], run(bkDefault, false, false), Qt::Key_F9);
    Add(tasks, TaskNames[teRunSync], TaskCaptions[teRunSync], run(bkDefault, false, false), Qt::Key_F9);
    Add(tasks, TaskNames[teRunFull], TaskCaptions[teRunFull], run(bkFull, false, false));
    Add(tasks, TaskNames[teRunIncremental], TaskCaptions[teRunIncremental], run(bkIncremental, false, false));
    Add(tasks, TaskNames[teRunDifferential], TaskCaptions[teRunDifferential], run(bkDifferential, false, false));
    Add(tasks, TaskNames[teRunCleanup], TaskCaptions[teRunCleanup], run(bkDefault, false, false), Qt::Key_F9);
    tasks->addSeparator();
    QMenu* simulated = tasks->addMenu(ZEVTranslate("Simulation"));
    simulated->setObjectName(QStringLiteral("menuSimulation"));
    FMenus.insert(QStringLiteral("menuSimulation"), simulated);
    Add(simulated, TaskNames[teSimRun], TaskCaptions[teSimRun], run(bkDefault, true, false));
    Add(simulated, TaskNames[teSimSync], TaskCaptions[teSimSync], run(bkDefault, true, false));
    Add(simulated, TaskNames[teSimFull], TaskCaptions[teSimFull], run(bkFull, true, false));
    Add(simulated, TaskNames[teSimIncremental], TaskCaptions[teSimIncremental], run(bkIncremental, true, false));
    Add(simulated, TaskNames[teSimDifferential], TaskCaptions[teSimDifferential], run(bkDifferential, true, false));
    Add(simulated, TaskNames[teSimCleanup], TaskCaptions[teSimCleanup], run(bkDefault, true, false));
    tasks->addSeparator();
    // The profile is looked up at the click, not when the menu is built, so the entry follows
    // whichever profile is open by then.
    Add(tasks, TaskNames[teCalculateSize], TaskCaptions[teCalculateSize], [this] {
        if (TBackupSet* p = OpenProfile(); p && zevbmain::BackupSetManager)
            zevbmain::BackupSetManager->StartSizePreview(p);
    });
    Add(tasks, TaskNames[teSchedule], TaskCaptions[teSchedule], [this] {
        if (TBackupSet* p = OpenProfile(); p && zevbmain::BackupSetsManager)
            zevbmain::BackupSetsManager->EditProfile(p, 1);
    });
    Add(tasks, TaskNames[teUpload], TaskCaptions[teUpload], [this] {
        // One upload job for every archive of the profile the server misses, as a full run.
        TBackupSet* p = OpenProfile();
        // Looked up before asking, so the question does not appear when there is no profile or no
        // job manager to carry out the upload.
        TZEVBJobManager* jobs = GlobalJobManager();
        if (p && jobs &&
            ShowMessageBox(ZEVTranslate("Upload missing files?"), mtConfirmation, mbYes | mbNo) == mrYes) {
            p->RunBackupType = bkFull;
            jobs->UploadArchives(p, nullptr);
        }
    });
    tasks->addSeparator();
    // The conditions are checked again in the slot because the shortcut works without opening the
    // menu, and the enabled state is only as fresh as the last UpdateTasks. Restore below does the
    // same.
    Add(tasks, TaskNames[teSearchArchives], TaskCaptions[teSearchArchives], [this] {
        TBackupSet* p = OpenProfile();
        if (p && p->DataLoaded && p->GetArchiveItems()->Count() > 0 && DialogRunners().SearchArchives)
            DialogRunners().SearchArchives(p);
    }, QKeySequence(Qt::CTRL | Qt::Key_F));
    Add(tasks, TaskNames[teRestoreArchive], TaskCaptions[teRestoreArchive], [this] {
        TBackupSet* p = OpenProfile();
        if (p && p->DataLoaded && p->GetArchiveItems()->Count() > 0 && DialogRunners().RestoreArchive)
            DialogRunners().RestoreArchive(p);
    }, QKeySequence(Qt::CTRL | Qt::Key_R));
    Add(tasks, TaskNames[teTestAll], TaskCaptions[teTestAll], [this] { TestAllArchives(); });
    // After a successful import the profile is opened again so that the views show the imported
    // archives. A cancelled dialog leaves them as they are.
    Add(tasks, TaskNames[teImport], TaskCaptions[teImport], [this] {
        TBackupSet* p = OpenProfile();
        if (p && DialogRunners().ImportArchives && DialogRunners().ImportArchives(p) == mrOk &&
            zevbmain::BackupSetManager)
            zevbmain::BackupSetManager->OpenProfile(p);
    });
    tasks->addSeparator();
    Add(tasks, "mmenuPauseJobs", "Pause Running Jobs", [] {
        if (TBackupSetsManager* list = zevbmain::BackupSetsManager)
            for (TJobInfo* job : list->Jobs())
                if (job->State != 4)
                    list->PauseJob(job);
    });
    Add(tasks, "mmenuResumeJobs", "Resume All", [] {
        if (TBackupSetsManager* list = zevbmain::BackupSetsManager)
            for (TJobInfo* job : list->Jobs())
                if (job->State != 4)
                    list->ResumeJob(job);
    });
    // Recomputes the entries each time the menu opens, since the profile may have become busy or
    // gained archives without a command state changing.
    connect(tasks, &QMenu::aboutToShow, this, &TZEVBMainCommands::UpdateTasks);

    // Tools.
    QMenu* tools = newMenu("menuTools", "T&ools");
    for (int i = 0; i < 5; ++i) {
        QAction* a = Add(tools, ExitEntries[i].Name, ExitEntries[i].Caption, [this, i] { ExitModeClick(i + 1, false); });
        // Qt toggles a checkable action before it emits triggered. ExitModeClick therefore sees
        // the new state, and unchecking the active mode switches it off.
        a->setCheckable(true);
    }
    tools->addSeparator();
    QAction* disable = Add(tools, "mmenuDisableAllProfiles", "Disable All Profiles...", [this] {
        DisableAllProfilesClick(false);
    });
    disable->setCheckable(true);
    tools->addSeparator();
    Add(tools, "mmenuLogManager", "Log Manager...", [] {
        if (DialogRunners().LogManager)
            DialogRunners().LogManager();
    });
    Add(tools, "mmenuEraseMedia", "Erase a Rewritable Media...", [this] { EraseMedia(); });
    // Opens the properties dialog without a profile. The call needs the two flags as outputs, but
    // their values are not used here.
    Add(tools, "mmenuDefaultProperties", "Default Backup Set Properties...", [] {
        bool saved = false, schedules = false;
        if (DialogRunners().ProfileProperties)
            DialogRunners().ProfileProperties(nullptr, 0, saved, schedules);
    });
    Add(tools, "mmenuServiceManager", "Service Manager...", [] {
        if (DialogRunners().ServiceManager)
            DialogRunners().ServiceManager();
    });
    tools->addSeparator();
    Add(tools, "mmenuOptions", "&Options...", [this] { ShowOptions(); }, QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(tools, &QMenu::aboutToShow, this, &TZEVBMainCommands::ToolsMenuPopup);

    // Help.
    QMenu* help = newMenu("menuHelp", "&Help");
    Add(help, "mmenuContents", "&Contents", [this] { ShowHelp(); }, Qt::Key_F1);
    Add(help, "mmenuHomepage", "Visit Homepage", [this] { VisitHomepage(); });
    Add(help, "mmenuCheckUpdates", "Check for updates", [this] { CheckForUpdates(true); });
    help->addSeparator();
    Add(help, "mmenuSupport", "Support Information...", [this] { ShowSupport(); });
    Add(help, "mmenuAbout", "&About...", [this] { ShowAbout(); });
    connect(help, &QMenu::aboutToShow, this, &TZEVBMainCommands::UpdateAddressCommands);

    // In the bar after View, before the "Full Mode" entry.
    QAction* before = Action(QStringLiteral("actFullModeBar"));
    // Inserting each menu before the same action puts them in the order Tasks, Tools, Help. If
    // that action is missing, Qt appends them at the end of the bar.
    for (QMenu* menu : {tasks, tools, help})
        bar->insertMenu(before, menu);

    // The View menu's keys.
    if (QAction* a = Action(QStringLiteral("actViewShowArchives")))
        a->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    if (QAction* a = Action(QStringLiteral("actViewShowArchiveContent")))
        a->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F4));

    // The log's pop-up: "Clear" only with the focus in the log tree.
    if (TframeLog* log = FWindow->LogFrame()) {
        // The Clear action is looked for in the log's own pop-up first and then anywhere below the
        // window. If neither has it, the tree gets no event filter and the key keeps its
        // window-wide meaning.
        if (QAction* clear = log->PopupMenu()->findChild<QAction*>(QStringLiteral("actLogClear"));
            clear || (clear = FWindow->findChild<QAction*>(QStringLiteral("actLogClear")))) {
            clear->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
            // With widget scope the key acts only while a widget holding the action has the focus,
            // so it does not compete with the wizard's shortcut across the whole window.
            clear->setShortcutContext(Qt::WidgetShortcut);
            log->Tree()->installEventFilter(this);
        }
    }
}

void TZEVBMainCommands::BuildToolbar()
{
    auto* toolbar = FWindow->findChild<QToolBar*>(QStringLiteral("ToolBarMain"));
    // Connects a toolbar action that already exists in the window. A name that is not found is
    // skipped, so a toolbar without that action still works.
    auto connectTb = [this](const char* name, std::function<void()> slot) {
        if (QAction* a = Action(QLatin1String(name)))
            connect(a, &QAction::triggered, this, [slot] { slot(); });
    };
    connectTb("actTbNew", [this] { BS_NewWizard(0); });
    connectTb("actTbEmpty", [this] { BS_NewWizard(0); });
    connectTb("actTbBackup", [this] { BS_NewWizard(1); });
    connectTb("actTbSync", [this] { BS_NewWizard(2); });
    connectTb("actTbCleanup", [this] { BS_NewWizard(3); });
    connectTb("actTbGroup", [this] { BS_NewGroup(); });
    // The add-item commands go to the profile items view.
    auto addItem = [this](int kind, int flag) {
        return [this, kind, flag] {
            TBackupSet* p = OpenProfile();
            if (!p || !DialogRunners().AddProfileItem)
                return;
            // A kind of -1 means the profile decides: a synchronization profile gets biSync and
            // others get biUndefined. The choice is made at the click, because another profile may
            // be open by then. For biFiles the flag separates the two commands: 1 for a folder, 0
            // for a file.
            int k = kind;
            if (k < 0)
                k = p->BackupSetType == bsSync ? biSync : biUndefined;
            DialogRunners().AddProfileItem(k, flag);
        };
    };
    connectTb("actTbAddMenu", addItem(-1, 1));
    connectTb("actTbAdd", addItem(-1, 1));
    connectTb("actTbFolder", addItem(biFiles, 1));
    connectTb("actTbFile", addItem(biFiles, 0));
    connectTb("actTbSearch", [this] { SearchForFiles(); });
    connectTb("actTbRegistry", addItem(biRegistry, 1));
    connectTb("actTbFTPFiles", addItem(biFTPFiles, 1));
    // The Add drop-down.
    auto* addMenu = new QMenu(FWindow);
    addMenu->setObjectName(QStringLiteral("popupAdd"));
    FMenus.insert(QStringLiteral("popupAdd"), addMenu);
    FCommands.insert(cmdAddBSItem, Add(addMenu, "menuAddBSItem", "Add Item...", addItem(-1, 1)));
    FCommands.insert(cmdMenuAddBSItemFolder, Add(addMenu, "menuAddBSItemFolder", "Add Folder...", addItem(biFiles, 1)));
    FCommands.insert(cmdMenuAddBSItemFile, Add(addMenu, "menuAddBSItemFile", "Add File...", addItem(biFiles, 0)));
    FCommands.insert(cmdMenuAddBSItemFileSearch,
                     Add(addMenu, "menuAddBSItemFileSearch", "Search for Files...", [this] { SearchForFiles(); }));
    FCommands.insert(cmdMenuAddBSItemRegistry,
                     Add(addMenu, "menuAddBSItemRegistry", "Add Registry Key...", addItem(biRegistry, 1)));
    FCommands.insert(cmdMenuAddBSItemFTPFiles,
                     Add(addMenu, "menuAddBSItemFTPFiles", "Add FTP Folder/File...", addItem(biFTPFiles, 1)));
    // The second "Add Item..." is the drop-down's own; the toolbar "Add" stands for cmdAddBSItem.
    FCommands.insert(cmdAddBSItem, Action(QStringLiteral("actTbAdd")));
    if (QAction* a = Action(QStringLiteral("actTbAddMenu"))) {
        // Gives the toolbar action the drop-down, and the action is registered as a command of its
        // own, so the menu and the plain Add can be enabled separately.
        a->setMenu(addMenu);
        FCommands.insert(cmdAddBSItemMenu, a);
    }
    FCommands.insert(cmdAddBSItemFolder, Action(QStringLiteral("actTbFolder")));
    FCommands.insert(cmdAddBSItemFile, Action(QStringLiteral("actTbFile")));
    FCommands.insert(cmdAddBSItemFileSearch, Action(QStringLiteral("actTbSearch")));
    FCommands.insert(cmdAddBSItemRegistry, Action(QStringLiteral("actTbRegistry")));
    FCommands.insert(cmdAddBSItemFTPFiles, Action(QStringLiteral("actTbFTPFiles")));

    // The profile commands and the program's buttons after the add buttons, before "Tray".
    QAction* before = Action(QStringLiteral("actTbTray"));
    auto* runPopup = new QMenu(FWindow);
    runPopup->setObjectName(QStringLiteral("popupRun"));
    FMenus.insert(QStringLiteral("popupRun"), runPopup);
    // The popup gets its own actions instead of the menu's. Their names are "popupRun_" plus the
    // task name, for example popupRun_mmenuRunFull, and UpdateTasks uses that name to copy caption
    // and state. The mirrors carry no shortcuts.
    for (TZEVBTaskEntry e : {teRunCustom, teRunSync, teRun, teRunFull, teRunIncremental, teRunDifferential, teRunCleanup}) {
        auto* mirror = new QAction(TaskEntryCaption(e), runPopup);
        mirror->setObjectName(QStringLiteral("popupRun_") + QLatin1String(TaskNames[e]));
        QAction* source = Action(QLatin1String(TaskNames[e]));
        // A click is passed on to the Tasks action, so the run logic stays in one place. The Tasks
        // action must already exist at this point.
        connect(mirror, &QAction::triggered, source, &QAction::trigger);
        runPopup->addAction(mirror);
    }
    connect(runPopup, &QMenu::aboutToShow, this, &TZEVBMainCommands::UpdateTasks);
    // Clicking the button itself opens the run dialog, like "Run..." in the menu; the direct runs
    // are in its popup.
    QAction* runAction = Add(nullptr, "actTbRun", "Run", [this] { RunOpen(bkDefault, false, true); });
    FCommands.insert(cmdBSRun, runAction);
    FCommands.insert(cmdBSPreviewSize, Add(nullptr, "actTbSize", "Size", [this] {
        if (TBackupSet* p = OpenProfile(); p && zevbmain::BackupSetManager)
            zevbmain::BackupSetManager->StartSizePreview(p);
    }));
    // Triggers the menu entry instead of repeating its checks. In return UpdateTasks takes the
    // enabled state of that entry from this action.
    FCommands.insert(cmdSearchArchives, Add(nullptr, "actTbSearchArchives", "Search", [this] {
        Action(QLatin1String(TaskNames[teSearchArchives]))->trigger();
    }));
    FCommands.insert(cmdBSRestore, Add(nullptr, "actTbRestore", "Restore", [this] {
        Action(QLatin1String(TaskNames[teRestoreArchive]))->trigger();
    }));
    Add(nullptr, "actTbBrowse", "Browse", [this] { OpenOutsideArchive(1); });
    Add(nullptr, "actTbOptions", "Options", [this] { ShowOptions(); });
    Add(nullptr, "actTbHelp", "Help", [this] { ShowHelp(); });
    // Without a toolbar the actions are still created and registered as commands; they are just
    // not placed anywhere, and FRunButton is not set here.
    if (toolbar) {
        toolbar->insertSeparator(before);
        FRunButton = new QToolButton(toolbar);
        FRunButton->setObjectName(QStringLiteral("btnBSRun"));
        FRunButton->setDefaultAction(runAction);
        FRunButton->setMenu(runPopup);
        // Splits the button: the main part triggers the default action and the arrow opens the run
        // popup. The button takes its text and enabled state from runAction, so enabling cmdBSRun
        // is enough.
        FRunButton->setPopupMode(QToolButton::MenuButtonPopup);
        FRunButton->setToolButtonStyle(toolbar->toolButtonStyle());
        // A button inserted as a custom widget does not follow the toolbar's style by itself, so
        // changes are passed on after the initial value is copied.
        connect(toolbar, &QToolBar::toolButtonStyleChanged, FRunButton, &QToolButton::setToolButtonStyle);
        toolbar->insertWidget(before, FRunButton);
        for (const char* name : {"actTbSize", "actTbSearchArchives", "actTbRestore"})
            toolbar->insertAction(before, Action(QLatin1String(name)));
        toolbar->insertSeparator(before);
        for (const char* name : {"actTbBrowse", "actTbOptions", "actTbHelp"})
            toolbar->insertAction(before, Action(QLatin1String(name)));
        toolbar->insertSeparator(before);
    }
    // Commands start disabled until SetCommandEnabled turns them on. An entry can be null when its
    // toolbar action was not found, hence the check.
    for (QAction* a : FCommands)
        if (a)
            a->setEnabled(false);
}

// Options and About are the same action objects as in the main menus, so their state is shared and
// needs no separate update. This is why the menus have to be built before the tray.
void TZEVBMainCommands::BuildTray()
{
    auto* menu = new QMenu(FWindow);
    menu->setObjectName(QStringLiteral("popupTray"));
    FMenus.insert(QStringLiteral("popupTray"), menu);
    Add(menu, "trayShowHide", "Show/Hide", [this] {
        // A minimized window still counts as visible in Qt, so it is tested separately; otherwise
        // the entry would hide a minimized window instead of bringing it back.
        if (FWindow->isVisible() && !FWindow->isMinimized())
            FWindow->HideToTray();
        else
            FWindow->RestoreFromTray();
    });
    menu->addSeparator();
    menu->addAction(Action(QStringLiteral("mmenuOptions")));
    menu->addAction(Action(QStringLiteral("mmenuAbout")));
    menu->addSeparator();
    QAction* exitAction = Add(menu, "trayExit", "Exit", nullptr);
    // Passes the click to the window's own Exit action, so leaving from the tray takes the same
    // path as leaving from the File menu.
    connect(exitAction, &QAction::triggered, Action(QStringLiteral("actExit")), &QAction::trigger);
    if (QSystemTrayIcon* tray = FWindow->TrayIcon())
        tray->setContextMenu(menu);
}

void TZEVBMainCommands::ConnectHome()
{
    // Connects a home page button by name and sets its first state. Buttons that are not found are
    // skipped.
    auto click = [this](const char* name, std::function<void()> slot, bool enabled = true) {
        if (auto* button = FWindow->findChild<QAbstractButton*>(QLatin1String(name))) {
            connect(button, &QAbstractButton::clicked, this, [slot] { slot(); });
            button->setEnabled(enabled);
        }
    };
    // The four new-profile buttons start disabled and wait for SetNewProfileCommandsEnabled.
    click("btnHomeNewBackupSet", [this] { BS_NewWizard(1); }, false);
    click("btnHomeNewSync", [this] { BS_NewWizard(2); }, false);
    click("btnHomeNewCleanup", [this] { BS_NewWizard(4); }, false);
    click("btnHomeNewGroup", [this] { BS_NewGroup(); }, false);
    click("btnHomeOptions", [this] { ShowOptions(); });
    click("btnHomeCheckUpdates", [this] { CheckForUpdates(true); });
    click("btnHomeHomepage", [this] { VisitHomepage(); });
    // The help commands depend on the help file being present now. ShowHelp tests again when used,
    // because the file may be gone by then.
    click("btnHomeHelp", [this] { ShowHelp(); }, QFileInfo::exists(FWindow->HelpFile()));
    Action(QStringLiteral("mmenuContents"))->setEnabled(QFileInfo::exists(FWindow->HelpFile()));
    if (QAction* a = Action(QStringLiteral("actTbHelp")))
        a->setEnabled(QFileInfo::exists(FWindow->HelpFile()));
    // Comes after the click calls, which enable the homepage and update buttons by default, and
    // corrects them to what the configured addresses allow.
    UpdateAddressCommands();
}

// Runs at start and again whenever the Help menu opens, so addresses set later are picked up. Menu
// actions and home page buttons are different Qt classes and therefore need two loops. An empty
// tooltip removes the explanation once the command works.
void TZEVBMainCommands::UpdateAddressCommands()
{
    // Without an address (none is configured in this build) the command is disabled and says why.
    const TZEVApplicationInfo* info = zevbmain::AppInfo;
    const bool home = info && !info->HomePageURL.isEmpty();
    const bool updates = info && !info->UpdateURL.isEmpty();
    const QString noAddress = QStringLiteral("No address is configured for this command.");
    for (const auto& [name, enabled] : {std::pair{"mmenuHomepage", home}, std::pair{"mmenuCheckUpdates", updates}})
        if (QAction* a = Action(QLatin1String(name))) {
            a->setEnabled(enabled);
            a->setToolTip(enabled ? QString() : noAddress);
        }
    for (const auto& [name, enabled] : {std::pair{"btnHomeHomepage", home}, std::pair{"btnHomeCheckUpdates", updates}})
        if (auto* button = FWindow->findChild<QAbstractButton*>(QLatin1String(name))) {
            button->setEnabled(enabled);
            button->setToolTip(enabled ? QString() : noAddress);
        }
}

void TZEVBMainCommands::ConnectRunners()
{
    // Commands whose windows other parts provide stay disabled while those are missing.
    const TZEVBDialogRunners& r = DialogRunners();
    const struct {
        const char* Name;
        bool Set;
    } entries[] = {
        {"mmenuDuplicate", bool(r.ProfileLocation)},
        {"mmenuRename", bool(r.ProfileLocation)},
        {"mmenuOpenArchive", bool(r.OutsideArchiveRestore)},
        {"mmenuBrowseArchives", bool(r.OutsideArchiveRestore)},
        {"actTbBrowse", bool(r.OutsideArchiveRestore)},
        {"mmenuLogManager", bool(r.LogManager)},
        {"mmenuEraseMedia", bool(r.EraseMedia)},
        {"mmenuDefaultProperties", bool(r.ProfileProperties)},
        {"mmenuServiceManager", bool(r.ServiceManager)},
        {"mmenuOptions", bool(r.Options)},
        {"actTbOptions", bool(r.Options)},
    };
    for (const auto& entry : entries)
        if (QAction* a = Action(QLatin1String(entry.Name)))
            a->setEnabled(entry.Set);
}

// Gives Ctrl+Shift+C to the log tree while it has the focus, although the same key opens the
// cleanup wizard in the window. Other keys and other objects go on to the base class.
bool TZEVBMainCommands::eventFilter(QObject* watched, QEvent* event)
{
    TframeLog* log = FWindow->LogFrame();
    if (log && watched == log->Tree() &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_C && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            // Accepting the ShortcutOverride tells Qt that the widget wants the key, so Qt sends
            // it as an ordinary key press instead of firing a shortcut. The log is cleared only on
            // that second event, so one key stroke clears it once.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                log->Clear();
            // True stops the key press from reaching the tree. The override event is let through,
            // as accepting it is enough.
            return event->type() == QEvent::KeyPress;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- IZEVBMainWindow ------------------------------------------------------------------------------

bool TZEVBMainCommands::HasCommand(TZEVBMainCommand command) const
{
    // False also for a command that was registered with a null action because its toolbar entry
    // was not found.
    return FCommands.value(command) != nullptr;
}

// The base class is told the requested state as it is, while the action may stay disabled for lack
// of a dialog. For example, enabling cmdAddBSItemFolder without an AddProfileItem runner leaves
// the button grey.
void TZEVBMainCommands::SetCommandEnabled(TZEVBMainCommand command, bool enabled)
{
    TZEVBHeadlessMainWindow::SetCommandEnabled(command, enabled);
    QAction* a = FCommands.value(command);
    // The add commands need the items view's operation.
    const bool needsItems = command != cmdBSRun && command != cmdSearchArchives && command != cmdBSRestore &&
                            command != cmdBSPreviewSize && command != cmdAddBSItemFileSearch &&
                            command != cmdMenuAddBSItemFileSearch;
    const bool search = command == cmdAddBSItemFileSearch || command == cmdMenuAddBSItemFileSearch;
    if (a)
        a->setEnabled(enabled && (!needsItems || bool(DialogRunners().AddProfileItem)) &&
                      (!search || bool(DialogRunners().FileSearch)));
    // The Tasks menu reads Search and Restore from these actions, so it must be refreshed after
    // setEnabled above, not before.
    if (command == cmdBSRun || command == cmdSearchArchives || command == cmdBSRestore)
        UpdateTasks();
}

void TZEVBMainCommands::SetStatusText(int panel, const QString& text)
{
    TZEVBHeadlessMainWindow::SetStatusText(panel, text);
    // Only the window shows "Ready" for an empty first panel. The base class receives the text
    // unchanged, and other panels may be empty.
    FWindow->SetStatusText(panel, panel == 0 && text.isEmpty() ? ZEVTranslate("Ready") : text);
}

// ---- menus --------------------------------------------------------------------------------------

void TZEVBMainCommands::UpdateTasks()
{
    // The toolbar commands hold the search and restore state; the menu derives its own from them.
    // A missing action counts as disabled.
    const auto* search = FCommands.value(cmdSearchArchives);
    const auto* restore = FCommands.value(cmdBSRestore);
    const TZEVBTasksMenu menu = mmenuTasksClick(
        TasksInputOf(OpenProfile(), search && search->isEnabled(), restore && restore->isEnabled()));
    for (int i = 0; i < teTaskEntryCount; ++i) {
        // The action is used without a null check, so BuildMenus must have created an entry for
        // each name in the table.
        QAction* a = Action(QLatin1String(TaskNames[i]));
        const TZEVBTaskEntryState& s = menu[size_t(i)];
        a->setVisible(s.Visible);
        a->setEnabled(s.Enabled);
        a->setText(s.Caption);
        if (QMenu* popup = FMenus.value(QStringLiteral("popupRun")))
            if (auto* mirror = popup->findChild<QAction*>(QStringLiteral("popupRun_") + QLatin1String(TaskNames[i]))) {
                mirror->setVisible(s.Visible);
                mirror->setEnabled(s.Enabled);
                mirror->setText(s.Caption);
            }
    }
    // Entries whose windows are missing stay disabled.
    const TZEVBDialogRunners& r = DialogRunners();
    const std::pair<TZEVBTaskEntry, bool> runners[] = {{teSearchArchives, bool(r.SearchArchives)},
                                                       {teRestoreArchive, bool(r.RestoreArchive)},
                                                       {teImport, bool(r.ImportArchives)}};
    // Must follow the loop above, which would otherwise enable these entries again from the
    // profile's state alone.
    for (const auto& [entry, set] : runners)
        if (!set)
            Action(QLatin1String(TaskNames[entry]))->setEnabled(false);
    if (QMenu* tasks = FMenus.value(QStringLiteral("menuTasks")))
        TidyMenuSeparators(tasks);
}

// Brings the File entries up to date just before the menu opens. Duplicate, Rename and Create
// Shortcut act on the profile focused in the list, while Close Profile depends on the open one;
// the two can differ.
void TZEVBMainCommands::FileMenuPopup()
{
    const bool usable = FWindow->ProfilesFolderUsable();
    for (const char* name : {"mmenuNewProfile", "mmenuNewBackupSet", "mmenuNewSync", "mmenuNewCleanup", "mmenuNewGroup"})
        Action(QLatin1String(name))->setEnabled(usable);
    TframeBackupSets* view = MainProfilesView();
    TBackupSet* focused = view ? view->FocusedProfile() : nullptr;
    const bool location = focused && DialogRunners().ProfileLocation;
    Action(QStringLiteral("mmenuDuplicate"))->setEnabled(location);
    Action(QStringLiteral("mmenuRename"))->setEnabled(location);
    Action(QStringLiteral("mmenuCreateShortcut"))->setEnabled(focused != nullptr);
    Action(QStringLiteral("mmenuCloseProfile"))->setEnabled(OpenProfile() != nullptr);
}

void TZEVBMainCommands::ToolsMenuPopup()
{
    QAction* disable = Action(QStringLiteral("mmenuDisableAllProfiles"));
    // The state is read from the work settings on each opening instead of being remembered, so the
    // check mark and caption match what is stored. Without settings the profiles count as enabled.
    const bool disabled = zevbmain::WorkSettings && zevbmain::WorkSettings->ProfilesDisabled();
    disable->setChecked(disabled);
    disable->setText(ZEVTranslate(disabled ? "Cancel Disable All Profiles" : "Disable All Profiles"));
}

void TZEVBMainCommands::RunOpen(TZEVBBackupType type, bool simulated, bool dialog)
{
    TBackupSet* p = OpenProfile();
    TZEVBJobManager* jobs = GlobalJobManager();
    if (!p || !jobs)
        return;
    // The backup type travels on the profile, because the run and simulate calls take no type. It
    // must be set before them, and it is set every time, so an earlier full run does not carry
    // over to a default one.
    p->RunBackupType = type;
    if (simulated)
        jobs->SimulateRun(p, jiNormal);
    else
        jobs->RunProfile(p, jiNormal, !dialog);
}

// ---- profile commands ---------------------------------------------------------------------------

void TZEVBMainCommands::BS_NewWizard(int tag)
{
    // The check is repeated here because shortcuts and toolbar buttons reach this method without
    // the File menu refreshing its entries first.
    if (!FWindow->ProfilesFolderUsable() || !zevbmain::WorkSettings)
        return;
    const QString folder = zevbmain::WorkSettings->optProfilesPath;
    // Maps the caller's tag to a profile type: 1 is backup, 2 synchronization and 4 cleanup.
    // Another value gives -1, which means the user chooses the type in the first dialog.
    int type = tag == 1 ? bsBackup : tag == 2 ? bsSync : tag == 4 ? bsCleanup : -1;
    bool single = false;
    // The first dialog is shown when the type is still open or is a backup, where the user also
    // chooses between one or more sources. Synchronization and cleanup go straight to the wizard.
    if (type == -1 || type == bsBackup) {
        TfrmCreateProfile dialog(FWindow, type == bsBackup, bool(DialogRunners().NewProfileLocation));
        if (dialog.exec() != QDialog::Accepted)
            return;
        single = dialog.SingleSource();
        if (type == -1) {
            type = dialog.ProfileType();
            if (type == bsNotDefined)
                return;
            // An empty profile needs no wizard: only its location is asked for and the method
            // ends. This choice is considered only when the type was not fixed by the caller.
            if (dialog.CreateEmpty()) {
                if (DialogRunners().NewProfileLocation)
                    DialogRunners().NewProfileLocation(folder, type);
                return;
            }
        }
    }
    if (!DialogRunners().NewProfile)
        return;
    TZEVBNewProfileResult result;
    int modal = 0;
    {
        // The inner block limits the busy cursor to the NewProfile call; the updates and the run
        // below happen with the normal cursor.
        TZEVBusyCursor busy;
        modal = DialogRunners().NewProfile(folder, type, single, result);
    }
    if (modal != mrOk)
        return;
    {
        // The next run and the rows take one answer of the system scheduler.
        const TZEVMsScheduler::TRefresh refresh(zevbmain::MsScheduler);
        if (result.Created && zevbmain::BackupSetManager)
            zevbmain::BackupSetManager->UpdateNextRunTime(result.Created);
        // The schedules view is refreshed even without a new profile, because the dialog may have
        // changed schedules on its own.
        if (result.Created || result.SchedulesChanged)
            if (TframeScheduledTasks* schedules = MainSchedulesView())
                schedules->Refresh();
    }
    if (result.RunProfile && result.Created) {
        if (TZEVBJobManager* jobs = GlobalJobManager()) {
            if (result.SimulatedRun)
                jobs->SimulateRun(result.Created, jiNormal);
            else
                jobs->RunProfile(result.Created, jiNormal, true);
        }
    } else if (result.RunWizardAgain) {
        // Starts over with the same tag, so a wizard called for backups stays one. This is reached
        // only if the new profile is not to be run at once.
        BS_NewWizard(tag);
    }
}

void TZEVBMainCommands::BS_NewGroup()
{
    if (TframeBackupSets* view = MainProfilesView())
        view->NewGroup();
}

void TZEVBMainCommands::BS_EditProperties()
{
    if (TframeBackupSets* view = MainProfilesView())
        view->EditFocusedProperties();
}

void TZEVBMainCommands::BS_Delete()
{
    if (TframeBackupSets* view = MainProfilesView())
        view->DeleteFocused();
}

void TZEVBMainCommands::TestAllArchives()
{
    TestAllArchives(OpenProfile());
}

// Counts the compressed archives first, because the others are not tested. With 12 archives of
// which 5 are compressed the question reads "Test 5 compressed archives?"; with none the user is
// told so and nothing starts.
void TZEVBMainCommands::TestAllArchives(TBackupSet* p)
{
    if (!p || !p->DataLoaded)
        return;
    int count = 0;
    TArchiveItems* archives = p->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i)
        if (archives->GetItem(i)->IsCompressed())
            ++count;
    if (count == 0) {
        ShowMessageBox(ZEVTranslate("This profile does not contain compressed archives."), mtInformation);
        return;
    }
    // Archives on an FTP server must be downloaded first, so the user is warned about that instead
    // of being told the count. The number is put in after translation, so a translated text has to
    // keep the %d.
    const QString question =
        p->TargetLocationType == locFTP
            ? ZEVTranslate("These archives are located on a ftp server and must be downloaded separately.") +
                  QStringLiteral("\r\n\r\n") + ZEVTranslate("Continue?")
            : ZEVTranslate("Test %d compressed archives?").replace(QStringLiteral("%d"), QString::number(count));
    if (ShowMessageBox(question, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // No single archive is named, so the request is for the profile as a whole.
    if (TZEVBJobManager* jobs = GlobalJobManager())
        jobs->TestArchives(p, nullptr);
}

void TZEVBMainCommands::SearchForFiles()
{
    TBackupSet* p = OpenProfile();
    TBackupSetManager* controller = zevbmain::BackupSetManager;
    if (!p || !controller || !DialogRunners().FileSearch)
        return;
    TZEVBProfileLock lock;
    // Without the lock the search is not opened, as its result could not be saved. From here on
    // each path must reach UnlockProfile below.
    if (!controller->LockProfile(p, lock))
        return;
    const int result = DialogRunners().FileSearch(p);
    bool saved = true;
    // The profile is saved while it is still ours.
    if (result == mrOk)
        saved = p->SaveProfile(&lock);
    // Released whether the dialog was confirmed or cancelled, and before the warning is shown, so
    // the profile is not kept locked while a message box waits for the user.
    controller->UnlockProfile(p, lock);
    if (result != mrOk)
        return;
    if (!saved)
        ShowMessageBox(ZEVTranslate("Cannot save profile."), mtWarning);
    // Reopens the profile after a confirmed search even if saving failed, so that the views are
    // rebuilt from the changed profile.
    controller->OpenProfile(p);
}

void TZEVBMainCommands::CreateShortcut()
{
    // Works on the profile focused in the list, which need not be the open one.
    TframeBackupSets* view = MainProfilesView();
    TBackupSet* p = view ? view->FocusedProfile() : nullptr;
    if (!p)
        return;
    if (ShowMessageBox(ZEVTranslate("This will create a shortcut on the desktop. Continue?"), mtConfirmation,
                       mbYes | mbNo) == mrYes)
        p->CreateProfileShortcut();
}

void TZEVBMainCommands::EraseMedia()
{
    if (!DialogRunners().EraseMedia)
        return;
    TZEVCDRW& writer = ProgramWriter();
    bool expected = true;
    // Tests and takes the writer in one atomic step. If WriterFree is true it becomes false and
    // this call owns the drive; if a job already holds it, nothing changes and the user is told to
    // wait. A separate test and set would let two tasks take it at once.
    if (!writer.WriterFree.compare_exchange_strong(expected, false)) {
        ShowMessageBox(ZEVTranslate("CD/DVD task in progress. Please try again later."), mtWarning);
        return;
    }
    DialogRunners().EraseMedia();
    // Must follow the dialog on each path that took the writer, or later disc tasks would find it
    // busy.
    writer.WriterFree = true;
}

// ---- exit mode and disabled profiles ------------------------------------------------------------

void TZEVBMainCommands::ExitModeClick(int mode, bool fromBar)
{
    // From the message bar the only action is to switch the mode off, so the mode argument is
    // ignored after the question. From the menu, mode must be 1 to 5, because it indexes
    // ExitEntries.
    if (fromBar) {
        if (ShowMessageBox(ZEVTranslate("Disable exit mode?"), mtInformation, mbYes | mbNo) != mrYes)
            return;
        mode = 0;
    } else if (!Action(QLatin1String(ExitEntries[mode - 1].Name))->isChecked()) {
        // The click has just unchecked the active entry, which means no exit mode.
        mode = 0;
    }
    if (zevbmain::BackupSetsManager)
        zevbmain::BackupSetsManager->ExitMode = TZEVExitMode(mode);
    ShowExitMode(mode);
    if (mode >= 1 && mode <= 5 && zevbmain::AppLog)
        zevbmain::AppLog->Add(ZEVTranslate(ExitEntries[mode - 1].Text), 0);
}

void TZEVBMainCommands::ShowExitMode(int mode)
{
    TZEVHeaderNotifications* bars = Bars();
    for (int i = 0; i < 5; ++i) {
        // Makes the five entries exclusive: mode 3 checks index 2 and unchecks the others, and
        // mode 0 unchecks them all. setChecked does not emit triggered, so this does not lead back
        // into ExitModeClick.
        Action(QLatin1String(ExitEntries[i].Name))->setChecked(i == mode - 1);
        // The bars of all modes are removed first, so at most one is visible, also when switching
        // directly from one mode to another.
        if (bars)
            bars->RemoveMessageById(QLatin1String(ExitEntries[i].Bar));
    }
    if (mode < 1 || mode > 5 || !bars)
        return;
    bars->AddMessage(ZEVTranslate(ExitEntries[mode - 1].Text), 1, QLatin1String(ExitEntries[mode - 1].Bar),
                     [this](TZEVHeaderMessageOptions*) {
                         // Deferred to the event loop because the handler may remove the very bar
                         // whose callback is running. Using this object as the timer's context
                         // drops the call if the object is destroyed first.
                         QTimer::singleShot(0, this, [this] { ExitModeClick(0, true); });
                     },
                     false, false);
}

// Called from the menu entry, from the message bar and from ShowProfilesDisabled. The menu path
// takes the wanted state from the check mark, while the bar path asks first and can only enable
// the profiles again.
void TZEVBMainCommands::DisableAllProfilesClick(bool fromBar)
{
    TZEVBWorkSettings* work = zevbmain::WorkSettings;
    TZEVHeaderNotifications* bars = Bars();
    if (!work)
        return;
    QAction* entry = Action(QStringLiteral("mmenuDisableAllProfiles"));
    bool disable;
    if (fromBar) {
        if (ShowMessageBox(ZEVTranslate("Cancel Disable All Profiles?"), mtInformation, mbYes | mbNo) != mrYes)
            return;
        disable = false;
    } else {
        disable = entry->isChecked();
    }
    if (!work->SetProfilesDisabled(disable)) {
        // The marker could not be written or removed: the entry shows what is true.
        disable = work->ProfilesDisabled();
    }
    entry->setChecked(disable);
    if (bars) {
        // Removed in both cases, so disabling twice does not stack two messages.
        bars->RemoveMessageById(QStringLiteral("HM_PRDISABLED"));
        if (disable)
            bars->AddMessage(ZEVTranslate("Profiles are disabled."), 1, QStringLiteral("HM_PRDISABLED"),
                             [this](TZEVHeaderMessageOptions*) {
                                 QTimer::singleShot(0, this, [this] { DisableAllProfilesClick(true); });
                             },
                             false, false);
    }
}

void TZEVBMainCommands::ShowProfilesDisabled()
{
    // The check mark must be set first, since the click method takes it as the wanted state.
    // Profiles are thus stored as disabled again and the message bar appears.
    Action(QStringLiteral("mmenuDisableAllProfiles"))->setChecked(true);
    DisableAllProfilesClick(false);
}

// Switches the toolbar and home page entries only. The File menu entries are set from
// ProfilesFolderUsable when that menu opens.
void TZEVBMainCommands::SetNewProfileCommandsEnabled(bool enabled)
{
    for (const char* name : {"actTbNew", "actTbEmpty", "actTbBackup", "actTbSync", "actTbCleanup", "actTbGroup"})
        if (QAction* a = Action(QLatin1String(name)))
            a->setEnabled(enabled);
    for (const char* name : {"btnHomeNewBackupSet", "btnHomeNewSync", "btnHomeNewCleanup", "btnHomeNewGroup"})
        if (auto* button = FWindow->findChild<QAbstractButton*>(QLatin1String(name)))
            button->setEnabled(enabled);
}

// ---- help and options ---------------------------------------------------------------------------

void TZEVBMainCommands::CheckForUpdates(bool manual)
{
    TZEVApplicationInfo* info = zevbmain::AppInfo;
    TZVBSettings* settings = zevbmain::ProgramSettings;
    if (!info || info->UpdateURL.isEmpty())
        return;
    // Built again for each check, so a changed beta option or proxy setting takes effect without a
    // restart.
    info->UpdateQuery = UpdateQueryText(info->ProductShortID, info->Version, info->ExtraTag,
                                        settings && settings->optUpdateIncludeBeta);
    if (settings) {
        info->UseIEProxy = settings->optUpdateUseIEProxy;
        info->UseProxy = settings->optUpdateUseCustomProxy;
        info->ProxyHost = QString::fromUtf8(settings->optUpdateProxyAddress);
        info->ProxyPort = settings->optUpdateProxyPort;
    }
    // Installed only if no handler is set, so one supplied from elsewhere is kept. The dialog's
    // parent is determined when the update is found, as another window may be active by then.
    if (!info->OnUpdateAvailable)
        info->OnUpdateAvailable = [](const QString& version, const QString& infoURL, const QString& packageURL) {
            return TfrmUpdateInstall::Run(QApplication::activeWindow(), version, infoURL, packageURL);
        };
    const QString temp = zevbmain::WorkSettings ? zevbmain::WorkSettings->TempFolder : QString();
    info->CheckForUpdates(manual, temp);
}

void TZEVBMainCommands::ShowAbout()
{
    // Avoids opening a second dialog on top of a modal one; the About action is also in the tray
    // menu.
    if (FWindow->ModalDialogOpen())
        return;
    TfrmAbout about(FWindow);
    connect(&about, &TfrmAbout::HomepageClicked, this, &TZEVBMainCommands::VisitHomepage);
    about.exec();
}

void TZEVBMainCommands::ShowSupport()
{
    if (FWindow->ModalDialogOpen())
        return;
    TfrmSupport support(FWindow);
    support.exec();
}

void TZEVBMainCommands::ShowHelp()
{
    if (QFileInfo::exists(FWindow->HelpFile()))
        OpenURL(FWindow->HelpFile());
}

void TZEVBMainCommands::VisitHomepage()
{
    if (zevbmain::AppInfo && !zevbmain::AppInfo->HomePageURL.isEmpty())
        OpenURL(zevbmain::AppInfo->HomePageURL);
}

void TZEVBMainCommands::ShowOptions()
{
    if (FWindow->ModalDialogOpen() || !DialogRunners().Options)
        return;
    // The layout is applied again only when the options were confirmed, since a cancelled dialog
    // leaves nothing to show.
    if (DialogRunners().Options(0) == mrOk)
        MainHooks().ApplyLayout(FWindow);
}

// ---- outside archives ---------------------------------------------------------------------------

std::unique_ptr<TBackupSet> TZEVBMainCommands::NewOutsideArchiveProfile()
{
    // Creates a throwaway profile that stands for archives not belonging to a stored one, so the
    // normal restore code can work with them. The result is null without work settings or when no
    // file name could be made. The caller owns the profile and must also see to its files.
    TZEVBWorkSettings* work = zevbmain::WorkSettings;
    if (!work)
        return nullptr;
    TZEVBusyCursor busy;
    // Windows form: the name is joined with "\".
    const QString folder = zevb::platform::WindowsPath(zevb::platform::NativePath(work->TempFolder));
    const QString file = UniqueFileName(folder, QStringLiteral("tmpbackup_"), QStringLiteral("xml"), true);
    if (file.isEmpty())
        return nullptr;
    // Made as a new profile of that file, so that its data file (the archive list) is written too.
    auto profile = std::make_unique<TBackupSet>(file, TBackupSet::cmNew);
    profile->BackupSetType = bsBackup;
    // These two flags mark the profile as temporary and not one of the user's own; the log
    // settings below are fixed here instead of coming from the user's defaults.
    profile->OutsideArchive = true;
    profile->TemporaryProfile = true;
    profile->LogDetailed = true;
    profile->LogAllFiles = true;
    profile->LogShowFilesize = true;
    profile->LogFTPMessages = true;
    profile->LogNTLogEnabled = false;
    profile->JobProgressNotificationMode = progressnotifFull;
    // Saved once the settings are complete, and only then is the data loaded, since that works on
    // the profile's files.
    profile->SaveProfile();
    profile->LoadProfileData();
    return profile;
}

void TZEVBMainCommands::RemoveProfileFiles(TBackupSet* profile)
{
    if (!profile)
        return;
    // The names are taken from the profile, so it must still exist here. An empty name is skipped,
    // and a file that is not there makes remove fail without further effect. The profile object
    // itself is left alone.
    for (const QString& file : {profile->FileName, profile->DataFileName, profile->MainCatalog().FileName,
                                profile->LockFileName()})
        if (!file.isEmpty())
            QFile::remove(zevb::platform::NativePath(file));
}

void TZEVBMainCommands::DiscardOutsideArchiveProfile(std::unique_ptr<TBackupSet>& profile)
{
    if (!profile)
        return;
    // The order matters: the data is unloaded, then the files are removed using the names held by
    // the object, and the object goes last. The caller's pointer is null afterwards, so a second
    // call does nothing.
    profile->UnloadProfileData();
    RemoveProfileFiles(profile.get());
    profile.reset();
}

void TZEVBMainCommands::OpenOutsideArchive(int mode)
{
    if (!zevbmain::WorkSettings || !DialogRunners().OutsideArchiveRestore)
        return;
    std::unique_ptr<TBackupSet> profile = NewOutsideArchiveProfile();
    if (!profile)
        return;
    // Every way out but a started restore job removes the profile's files; the job's end does
    // it for a started one.
    const auto discard = qScopeGuard([&profile] { DiscardOutsideArchiveProfile(profile); });
    TArchiveItem* archive = nullptr;
    // Confirming is not enough: the dialog must also have returned an archive. Otherwise the guard
    // above cleans up on return.
    if (DialogRunners().OutsideArchiveRestore(profile.get(), mode, archive) == mrOk && archive) {
        TZEVBJobManager* jobs = GlobalJobManager();
        // Only a started job takes over the profile. release() empties the pointer without
        // deleting the object, so the guard finds null and leaves the files for the job. If the
        // start fails, the pointer stays set and the guard removes both.
        if (jobs && jobs->RunRestore(profile.get(), archive))
            profile.release();
    }
}
