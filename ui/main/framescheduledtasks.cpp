/*
 * Fills a tree with a row for each schedule, of all loaded profiles or of one bound profile, and
 * carries out the commands on the focused row. A refresh first asks the system scheduler about its
 * tasks and keeps the answers in FTaskFacts, then clears and rebuilds the rows within one model
 * update. A row holds the profile and the schedule's id rather than the schedule itself, so
 * commands that need the schedule look it up again. Init must run once before the view is filled,
 * as it sets the columns, the text callback and the menu.
 */
#include "framescheduledtasks.h"
#include "ui_framescheduledtasks.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framebackupsets.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevmenutidy.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "profile/backupset.h"
#include "profile/zevscheduleparams.h"
#include "zevplaintext.h"

#include <QAction>
#include <QMenu>

using namespace zvbdefs;

// Cut from the front of a title for display only: a title made of this prefix and "Docs" is listed
// as "Docs". Questions to the scheduler and starts use the full title.
const QString kTaskNamePrefix = QStringLiteral("Zevarc Professional Task - ");

namespace {
// Serves group rows and schedule rows alike, since both keep the profile in Data.Object. A null
// node, or an object of another class, gives nullptr.
TBackupSet* NodeObjectProfile(const TZEVTreeNode* node)
{
    return node ? qobject_cast<TBackupSet*>(node->Data.Object) : nullptr;
}

} // namespace

// Makes the widgets only. Init reads the settings and OnEdit when it first updates the menu, so
// sources set between the two are already respected there.
TframeScheduledTasks::TframeScheduledTasks(QWidget* parent) : QWidget(parent), ui(new Ui::TframeScheduledTasks)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frameScheduledTasks"));
}

// Defined here because the unique_ptr needs the complete Ui type to delete it, and only the ui
// header included above supplies that.
TframeScheduledTasks::~TframeScheduledTasks() = default;

TZEVVirtualTree* TframeScheduledTasks::Tree() const
{
    return ui->tvScheduledTasks;
}

// A source set on the view wins over the program's. The choice is made anew on each call, so a
// source set later counts from the next use on; callers test the result for null.
TBackupSetsManager* TframeScheduledTasks::ProfileList() const
{
    return Manager ? Manager : GlobalBackupSetsManager();
}

TZVBSettings* TframeScheduledTasks::ProgramSettings() const
{
    return Settings ? Settings : zevbmain::ProgramSettings;
}

TZEVMsScheduler* TframeScheduledTasks::TaskScheduler() const
{
    return Scheduler ? Scheduler : zevbmain::MsScheduler;
}

TBackupSetManager* TframeScheduledTasks::OpenController() const
{
    return Controller ? Controller : zevbmain::BackupSetManager;
}

// Call it once: a second call would connect the double click again and build another menu.
void TframeScheduledTasks::Init()
{
    TZEVVirtualTree* tree = Tree();
    // Captions and widths belong together by position. The sixth, column 5, is hidden right below;
    // its text is worked out in CellText.
    tree->SetHeaderColumns({{ZEVTranslate("Name"), {}}, {ZEVTranslate("Status"), {}}, {ZEVTranslate("Schedule"), {}},
                            {ZEVTranslate("Next Run Time"), {}}, {ZEVTranslate("Last Run Time"), {}},
                            {ZEVTranslate("Scheduler"), {}}},
                           {150, 100, 180, 100, 350, 10});
    tree->setColumnHidden(5, true);
    tree->Model()->OnGetText = [this](const TZEVTreeNode* node, int column) { return CellText(node, column); };
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        tree->Model()->SetImages(dm->ImageListTreeViews(), dm->ImageListTreeViewsEx());
    // The index only tells that a row was hit. EditSchedule works on the focused node, as it does
    // when called from the menu.
    connect(tree, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            EditSchedule();
    });
    CreatePopupMenu();
}

// The object names given here are the keys MenuAction searches by. UpdatePopupMenu uses the
// actions it finds directly, so a name must be changed in both methods together.
void TframeScheduledTasks::CreatePopupMenu()
{
    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("pmScheduledTasks"));
    auto add = [this](const char* name, const char* caption, void (TframeScheduledTasks::*slot)()) {
        QAction* action = FPopup->addAction(ZEVTranslate(caption));
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add("actSTEdit", "Edit", &TframeScheduledTasks::EditSchedule);
    add("actSTEditProfile", "Edit Profile", &TframeScheduledTasks::EditProfile);
    add("actSTOpenProfile", "Open Profile", &TframeScheduledTasks::OpenProfile);
    FPopup->addSeparator();
    add("actSTRun", "Run", &TframeScheduledTasks::RunSchedule);
    FPopup->addSeparator();
    // The tick only mirrors the setting: ToggleGroupByProfiles flips the setting, and
    // UpdatePopupMenu then sets the tick from it.
    add("actSTGroupByProfiles", "Group By Profiles", &TframeScheduledTasks::ToggleGroupByProfiles)->setCheckable(true);
    FPopup->addSeparator();
    add("actSTRefresh", "Refresh", &TframeScheduledTasks::Refresh);
    AttachTreePopupMenu(Tree(), FPopup, [this] { UpdatePopupMenu(); });
    UpdatePopupMenu();
}

// Finds the action among the menu's children, which works because addAction with a text makes the
// menu the action's parent. Gives nullptr before CreatePopupMenu or for an unknown name.
QAction* TframeScheduledTasks::MenuAction(const QString& objectName) const
{
    return FPopup ? FPopup->findChild<QAction*>(objectName) : nullptr;
}

// Visibility follows the focused row and the binding, enabling follows what can be edited. In a
// bound view only Refresh and, on a schedule row, Edit remain; in the full list with no schedule
// focused, only Group By Profiles and Refresh.
void TframeScheduledTasks::UpdatePopupMenu()
{
    if (!FPopup)
        return;
    const TZEVTreeNode* node = FocusedNode();
    const bool schedule = node && node->Data.Kind == nkSchedule;
    const bool all = !FBound;
    MenuAction(QStringLiteral("actSTEdit"))->setVisible(schedule);
    MenuAction(QStringLiteral("actSTEditProfile"))->setVisible(schedule && all);
    MenuAction(QStringLiteral("actSTOpenProfile"))->setVisible(schedule && all);
    MenuAction(QStringLiteral("actSTRun"))->setVisible(schedule && all);
    QAction* group = MenuAction(QStringLiteral("actSTGroupByProfiles"));
    group->setVisible(all);
    group->setChecked(ProgramSettings() && ProgramSettings()->optSchedulesGroupByProfiles);
    MenuAction(QStringLiteral("actSTRefresh"))->setVisible(true);
    // Own-engine schedules need the schedule dialog; system tasks their own pages.
    const TZEVScheduleParams* params = schedule ? NodeSchedule(node) : nullptr;
    // A system task needs no dialog hook, and OnEdit stands in for the editor, so a schedule of
    // another engine is greyed only when neither OnEdit nor ScheduleEditor is set. params is null
    // when the id is no longer in the profile, which greys the entry as well.
    MenuAction(QStringLiteral("actSTEdit"))
        ->setEnabled(params && (params->SchedulerEngine == schedulerWin || bool(OnEdit) ||
                             bool(DialogRunners().ScheduleEditor)));
    MenuAction(QStringLiteral("actSTEditProfile"))->setEnabled(bool(DialogRunners().ProfileProperties));
    // Last, because the separators can be tidied only once the visibility of the entries is
    // settled.
    TidyMenuSeparators(FPopup);
}

// ---- listing ----------------------------------------------------------------------------------

void TframeScheduledTasks::RefreshAll()
{
    // Unbound first, so that UpdatePopupMenu below and every later Refresh treat the view as the
    // full list.
    FBound = nullptr;
    TZEVNodeModel* model = Tree()->Model();
    const bool grouped = ProgramSettings() && ProgramSettings()->optSchedulesGroupByProfiles;
    TBackupSetsManager* list = ProfileList();
    const QList<TBackupSet*> profiles = list ? list->Profiles() : QList<TBackupSet*>();
    // Has to come before BeginUpdate: a question to the scheduler may turn the event loop, and the
    // tree must not be caught half built then.
    ReadTaskFacts(profiles);
    model->BeginUpdate();
    model->Clear();
    for (TBackupSet* profile : profiles)
        AddProfileSchedules(profile, grouped);
    model->SortTree();
    model->EndUpdate();
    if (grouped)
        Tree()->expandAll();
    if (model->FirstNode())
        Tree()->scrollTo(model->IndexOf(model->FirstNode()));
    UpdatePopupMenu();
}

void TframeScheduledTasks::ShowProfile(TBackupSet* profile)
{
    if (!profile) {
        RefreshAll();
        return;
    }
    // Refresh repeats this binding until RefreshAll or RemoveProfile drops it.
    FBound = profile;
    ReadTaskFacts({profile});
    TZEVNodeModel* model = Tree()->Model();
    model->BeginUpdate();
    model->Clear();
    AddProfileSchedules(profile, false);
    model->SortTree();
    model->EndUpdate();
    UpdatePopupMenu();
}

void TframeScheduledTasks::Refresh()
{
    if (FBound)
        ShowProfile(FBound);
    else
        RefreshAll();
}

// Adds rows without clearing or sorting; RefreshAll and ShowProfile do that around it. A profile
// without schedules adds nothing, so grouping shows no empty groups.
void TframeScheduledTasks::AddProfileSchedules(TBackupSet* profile, bool grouped)
{
    if (!profile || profile->GetSchedules()->Count() == 0)
        return;
    // Stays null when not grouped, which puts the schedules at the top level.
    TZEVTreeNode* parent = nullptr;
    if (grouped) {
        TZEVBNodeData data;
        data.Kind = nkProfile;
        data.Caption = profile->GetName();
        data.Object = profile;
        data.ImageIndex = TframeBackupSets::ProfileImage(profile->BackupSetType);
        parent = Tree()->Model()->AddChild(nullptr, std::move(data));
    }
    TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
    for (int i = 0; i < schedules->Count(); ++i)
        AddScheduleNode(parent, profile, schedules->GetItem(i));
}

// Throws away the old answers and asks once for each title, so that AddScheduleNode finds them
// ready while the model is being updated. What TaskFacts returns is ignored here, the call is made
// for what it stores. Other engines are skipped, as their schedules give their own texts.
void TframeScheduledTasks::ReadTaskFacts(const QList<TBackupSet*>& profiles)
{
    // One question for all tasks; a Cancel ends the refresh's questions.
    const TZEVMsScheduler::TRefresh refresh(TaskScheduler());
    FTaskFacts.clear();
    for (TBackupSet* profile : profiles) {
        if (!profile)
            continue;
        TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
        for (int i = 0; i < schedules->Count(); ++i)
            if (schedules->GetItem(i)->SchedulerEngine == schedulerWin)
                TaskFacts(schedules->GetItem(i)->MSScheduleTitle);
    }
}

// Asks only for a title not yet in FTaskFacts, so two schedules with one title cost one question.
// Without a scheduler the default facts are stored, with Enabled false, and the row reads
// "Disabled". Returned by value, because a later insert may move the entries of the hash.
TframeScheduledTasks::TTaskFacts TframeScheduledTasks::TaskFacts(const QString& title)
{
    const auto known = FTaskFacts.constFind(title);
    if (known != FTaskFacts.constEnd())
        return *known;
    TTaskFacts facts;
    if (TZEVMsScheduler* scheduler = TaskScheduler()) {
        scheduler->GetTaskInfo(title, facts.Info);
        facts.Enabled = scheduler->IsTaskEnabled(title);
    }
    return *FTaskFacts.insert(title, facts);
}

// Text1 to Text4 take the status, the schedule, the next run and the last run. They are fixed at
// this moment; only another refresh brings them up to date.
TZEVTreeNode* TframeScheduledTasks::AddScheduleNode(TZEVTreeNode* parent, TBackupSet* profile,
                                                     TZEVScheduleParams* schedule)
{
    TZEVBNodeData data;
    data.Kind = nkSchedule;
    data.Object = profile;
    // The id and not the pointer, since EditSchedule reloads the profile and its schedules must
    // then be looked up afresh.
    data.KeyPath = QString::fromLatin1(schedule->ScheduleID);
    data.Attributes = int32_t(schedule->SchedulerEngine);
    const QString typed =
        profile->GetName() + QStringLiteral(" (") + BackupTypeName(int(schedule->BackupType)) + QLatin1Char(')');
    if (schedule->SchedulerEngine == schedulerWin) {
        data.ImageIndex = zevbimages::tvSchedule + 1;
        QString name = schedule->MSScheduleTitle;
        if (name.startsWith(kTaskNamePrefix))
            name = name.mid(kTaskNamePrefix.size());
        data.Caption = name;
        const TTaskFacts facts = TaskFacts(schedule->MSScheduleTitle);
        const TZEVMSTaskInfo& info = facts.Info;
        if (facts.Enabled) {
            data.Text1 = info.StatusText;
            data.Text2 = info.ScheduleText;
            data.Text3 = info.NextRunText;
        } else {
            data.Text1 = data.Text2 = data.Text3 = ZEVTranslate("Disabled");
        }
        // Shown for a disabled task too: being disabled replaces the first three texts only.
        data.Text4 = info.LastRunText;
    } else {
        data.ImageIndex = zevbimages::tvSchedule;
        data.Caption = typed;
        // A schedule of any other engine keeps its caption and leaves these four texts empty.
        if (schedule->SchedulerEngine == schedulerZEVV1) {
            TBackupSetManager* controller = OpenController();
            data.Text1 = schedule->GetStatusText();
            data.Text2 = schedule->GetScheduleText();
            if (controller)
                data.Text3 = schedule->GetNextRunText([controller] { return controller->Now(); });
            else
                data.Text3 = schedule->GetNextRunText();
            data.Text4 = schedule->GetLastRunText();
        }
    }
    return Tree()->Model()->AddChild(parent, std::move(data));
}

// Collects first and deletes afterwards, since deleting during the walk would take away the node
// NextNode goes on from. A schedule under its own group node is passed over, because it goes with
// its parent. A profile with three schedules thus gives one node to delete when grouped and three
// when not.
void TframeScheduledTasks::RemoveProfile(TBackupSet* profile)
{
    if (!profile)
        return;
    // Otherwise the next Refresh would list a profile that is about to be freed.
    if (FBound == profile)
        FBound = nullptr;
    TZEVNodeModel* model = Tree()->Model();
    QList<TZEVTreeNode*> nodes;
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Object == profile && !(n->Parent() && n->Parent()->Data.Object == profile))
            nodes.append(n);
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        model->DeleteNode(*it);
}

TZEVTreeNode* TframeScheduledTasks::FocusedNode() const
{
    return Tree()->FocusedNode();
}

// A group row gives nullptr as well. Do not keep the result across a reload of the profile.
TZEVScheduleParams* TframeScheduledTasks::NodeSchedule(const TZEVTreeNode* node)
{
    TBackupSet* profile = NodeObjectProfile(node);
    if (!profile || node->Data.Kind != nkSchedule)
        return nullptr;
    return profile->GetSchedules()->FindByID(node->Data.KeyPath.toLatin1());
}

// Column 5 comes from the engine number that AddScheduleNode stored in Attributes, and is empty on
// a group row. The other columns are the node's own texts.
QString TframeScheduledTasks::CellText(const TZEVTreeNode* node, int column) const
{
    if (!node)
        return QString();
    if (column != 5)
        return TZEVNodeModel::NodeText(node, column);
    if (node->Data.Kind != nkSchedule)
        return QString();
    return node->Data.Attributes == int32_t(schedulerWin) ? ZEVTranslate("System Scheduler")
                                                          : ZEVTranslate("Zevarc Scheduler");
}

// ---- commands ---------------------------------------------------------------------------------

void TframeScheduledTasks::EditSchedule()
{
    // The hook replaces all that follows, the lock, the saving and the check for a focused row
    // included.
    if (OnEdit) {
        OnEdit();
        return;
    }
    TZEVTreeNode* node = FocusedNode();
    TBackupSet* profile = NodeObjectProfile(node);
    if (!profile || node->Data.Kind != nkSchedule)
        return;
    const QByteArray id = node->Data.KeyPath.toLatin1();
    TZEVScheduleParams* schedule = profile->GetSchedules()->FindByID(id);
    if (!schedule)
        return;
    TBackupSetManager* controller = OpenController();
    const bool systemTask = schedule->SchedulerEngine == schedulerWin;
    if (schedule->SchedulerEngine == schedulerZEVV1) {
        const auto& dialog = DialogRunners().ScheduleEditor;
        if (!dialog)
            return;
        // One lock covers reading the file, the dialog and the saving. It is taken through the
        // controller if there is one and from the profile otherwise; the release below must go the
        // same way.
        TZEVBProfileLock lock;
        if (controller) {
            if (!controller->LockProfile(profile, lock))
                return;
        } else if (!profile->Lock(&lock)) {
            ShowMessageBox(ZEVTranslate("Cannot open profile.") + QStringLiteral("\r\n") +
                               ZEVTranslate("The profile is in use."),
                           mtWarning);
            return;
        }
        // The profile file as it is now (a job may have written it since it was listed); the
        // schedule is looked up again in what was read.
        profile->LoadProfileData(0, nullptr, true);
        // Null if the file no longer holds this schedule. The dialog is then not opened and
        // nothing is saved.
        schedule = profile->GetSchedules()->FindByID(id);
        const bool accepted = schedule && dialog(schedule, profile) == mrOk;
        bool saved = false;
        QString reason;
        if (accepted) {
            saved = profile->SaveProfile(&lock);
            if (!saved)
                reason = profile->LastSaveResult() == TBackupSet::TSaveResult::InUse
                             ? ZEVTranslate("The profile is in use.")
                             : ZEVTranslate("The profile file cannot be written.");
        }
        // Released before the message and the refresh, so that the profile is not held while the
        // user reads.
        if (controller)
            controller->UnlockProfile(profile, lock);
        else
            profile->Unlock(&lock);
        if (accepted && !saved) {
            // The listed profile goes back to what the file holds.
            profile->LoadProfileData(0, nullptr, true);
            ShowMessageBox(ZEVTranslate("Cannot edit backup set.") + QStringLiteral("\r\n") + reason, mtWarning);
        }
        // Depends on accepted and not on saved: after a failed save the profile was read again,
        // and the rows must follow it. The change itself is announced only when the file was
        // written.
        if (accepted)
            Refresh();
        if (saved)
            MainHooks().SendProfileChanged(profile);
    } else if (systemTask) {
        if (TZEVMsScheduler* scheduler = TaskScheduler())
            scheduler->EditTask(schedule->MSScheduleTitle, this, false);
    }
    {
        // The rows and the next run take one answer.
        const TZEVMsScheduler::TRefresh refresh(TaskScheduler());
        if (systemTask)
            Refresh();
        if (controller)
            controller->UpdateNextRunTime(profile);
    }
    // Reached after a cancelled dialog too, as the profile was already reloaded before it opened.
    MainHooks().RepaintProfileNodes(profile);
}

void TframeScheduledTasks::EditProfile()
{
    TBackupSet* profile = NodeObjectProfile(FocusedNode());
    if (!profile)
        return;
    if (TBackupSetsManager* list = ProfileList())
        list->EditProfile(profile, 1);
}

void TframeScheduledTasks::OpenProfile()
{
    if (TBackupSet* profile = NodeObjectProfile(FocusedNode()))
        MainHooks().OpenProfileNode(profile->FileName);
}

// A schedule of the program's own engine is handed to the running service, a system task is
// started through the scheduler. A group row has no schedule and does nothing.
void TframeScheduledTasks::RunSchedule()
{
    TZEVTreeNode* node = FocusedNode();
    TBackupSet* profile = NodeObjectProfile(node);
    TZEVScheduleParams* schedule = NodeSchedule(node);
    if (!profile || !schedule)
        return;
    // The run and the look after it are one action of its own.
    const TServiceManagerAction action(true);
    if (schedule->SchedulerEngine == schedulerZEVV1) {
        // Asked once; a state not answered is said as such, never as a stopped service.
        const TZEVBMainHooks& hooks = MainHooks();
        // Without the hook the status stays at its default. IsServiceRunningIn, when set, judges
        // the status in place of the plain comparison with Running.
        const TServiceStatus status = hooks.GetServiceState ? hooks.GetServiceState() : TServiceStatus();
        if (hooks.IsServiceRunningIn ? hooks.IsServiceRunningIn(status) : status.State == TServiceState::Running) {
            MainHooks().SendRunSchedule(profile, schedule->ScheduleID);
            Refresh();
        } else if (!status.Known()) {
            ShowMessageBox(ZEVTranslate("Cannot run the scheduled task. ") + ServiceUnknownText(status), mtWarning);
        } else {
            ShowMessageBox(ZEVTranslate("Cannot run the scheduled task. The Backup Service is not running.") +
                               QStringLiteral("\r\n") + ZEVTranslate("Please start the Backup Service and try again."),
                           mtWarning);
        }
    } else if (schedule->SchedulerEngine == schedulerWin) {
        // A start that failed says why, in the manager's words.
        if (TZEVMsScheduler* scheduler = TaskScheduler(); scheduler && scheduler->RunTask(schedule->MSScheduleTitle) != 0)
            ShowMessageBox(ZEVTranslate("Cannot run the scheduled task \"%1\".").arg(schedule->MSScheduleTitle) +
                               QStringLiteral("\r\n\r\n") + scheduler->LastError(),
                           mtError);
        Refresh();
    }
}

// Changes the setting in memory and does not save it here. Refresh then rebuilds the rows.
void TframeScheduledTasks::ToggleGroupByProfiles()
{
    if (TZVBSettings* settings = ProgramSettings())
        settings->optSchedulesGroupByProfiles = !settings->optSchedulesGroupByProfiles;
    Refresh();
}
