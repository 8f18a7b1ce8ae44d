/*
 * Shows the schedules of the profile being edited and creates, edits and deletes them. The page
 * works on the form's working copy: handlers change its schedule collection, then RefreshList
 * rebuilds the list from it. Two engines are told apart throughout, the program's own schedules,
 * which live in the working copy alone, and system scheduler tasks, which a schedule item refers
 * to by title. The handlers record what happened in flags and name lists on the form, which the
 * editor needs when it saves or cancels. Two status lines report on the system scheduler and on
 * the program's service.
 */
#include "propschedulepage.h"

#include "dialogrunners.h"
#include "framescheduledtasks.h"
#include "frmproperties.h"
#include "frmschedule.h"
#include "frmscheduleengine.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbuidesktopui.h"
#include "zevimagesquare.h"
#include "zevvirtualtrees.h"

#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevbnodedata.h"
#include "foundation/zevcommon.h"
#include "foundation/zevmstask.h"
#include "platform/process.h"
#include "profile/backupset.h"
#include "profile/zevscheduleparams.h"
#include "platform/programfolder.h"
#include "zevplaintext.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Init reads the tree's options under this key and the destructor stores them under it, so both
// must use the same one.
const QString kSchedulesTreeID = QStringLiteral("ZEVB_TVID_PROPERTIES_SCHEDULES");
// Positions in the data module's tree view image list, used for both status lines.
constexpr int kImageRunning = 15;
constexpr int kImageStopped = 16;

TZEVImageSquare* StatusImage(QWidget* parent, const char* name)
{
    auto* image = new TZEVImageSquare(parent);
    image->setObjectName(QLatin1String(name));
    // Without a data module the square gets no image list; the page is still built.
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        image->SetImages(dm->ImageListTreeViews());
    image->SetBorderStyle(TZEVImageSquare::bsNone);
    return image;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Each switch carries its own leading blank, because TaskParameters joins the pieces without
// separators.
const char* BackupTypeSwitch(TZEVBBackupType type)
{
    switch (type) {
    case bkFull: return " -f";
    case bkIncremental: return " -i";
    case bkDifferential: return " -d";
    default: return " -default";
    }
}

// Types other than sync and cleanup are started as a backup with -b.
const char* ProfileTypeSwitch(TZEVBackupSetType type)
{
    switch (type) {
    case bsSync: return " -s";
    case bsCleanup: return " -c";
    default: return " -b";
    }
}

} // namespace

TZEVSchedulePage::TZEVSchedulePage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Schedule"), QStringLiteral("tsSchedule"), 8, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* intro = ZEVNewLabel(ZEVTranslate("Schedule unattended backup jobs to run at specified times"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* status = new QGridLayout;
    FWinImage = StatusImage(this, "imgWinScheduler");
    FWinStatus = ZEVNewLabel(this);
    FWinStatus->setObjectName(QStringLiteral("lblWinScheduler"));
    FStartWin = Button(ZEVTranslate("Start"), "btnStartWinScheduler", this);
    FServiceImage = StatusImage(this, "imgService");
    FServiceStatus = ZEVNewLabel(this);
    FServiceStatus->setObjectName(QStringLiteral("lblService"));
    FServiceStatus->setWordWrap(true);
    FServiceManager = Button(ZEVTranslate("Service Manager"), "btnServiceManager", this);
    status->addWidget(FWinImage, 0, 0);
    status->addWidget(FWinStatus, 0, 1);
    status->addWidget(FStartWin, 0, 2);
    status->addWidget(FServiceImage, 1, 0);
    status->addWidget(FServiceStatus, 1, 1);
    status->addWidget(FServiceManager, 1, 2);
    status->setColumnStretch(1, 1);
    layout->addLayout(status);

    auto* buttons = new QHBoxLayout;
    FCreate = Button(ZEVTranslate("Create New Schedule"), "btnCreateSchedule", this);
    FEdit = Button(ZEVTranslate("Edit Schedule"), "btnEditSchedule", this);
    FDelete = Button(ZEVTranslate("Delete Schedule"), "btnDeleteSchedule", this);
    buttons->addWidget(FCreate);
    buttons->addWidget(FEdit);
    buttons->addWidget(FDelete);
    buttons->addStretch();
    layout->addLayout(buttons);

    FList = new TframeScheduledTasks(this);
    // An edit request from the list takes the same path as the Edit button.
    FList->OnEdit = [this] { btnEditScheduleClick(); };
    layout->addWidget(FList, 1);

    connect(FCreate, &QPushButton::clicked, this, &TZEVSchedulePage::btnCreateScheduleClick);
    connect(FEdit, &QPushButton::clicked, this, &TZEVSchedulePage::btnEditScheduleClick);
    connect(FDelete, &QPushButton::clicked, this, &TZEVSchedulePage::btnDeleteScheduleClick);
    connect(FStartWin, &QPushButton::clicked, this, &TZEVSchedulePage::btnStartWinSchedulerClick);
    connect(FServiceManager, &QPushButton::clicked, this, &TZEVSchedulePage::btnServiceManagerClick);
}

// The list is a child widget and is deleted only after this body has run, so its tree can still be
// read here. Without settings or a current desktop nothing is stored.
TZEVSchedulePage::~TZEVSchedulePage()
{
    // The editor is being destroyed around the page: only the settings kept at Init are used.
    if (FSettings)
        if (TZEVBUIDesktop* desktop = FSettings->CurrentDesktop())
            StoreTreeOptions(desktop, FList->Tree(), kSchedulesTreeID);
}

void TZEVSchedulePage::Init(TfrmProperties* form)
{
    TZEVPropertiesPage::Init(form);
    FList->Init();
    FSettings = form->ProgramSettings;
    FList->Settings = form->ProgramSettings;
    if (form->ProgramSettings)
        if (TZEVBUIDesktop* desktop = form->ProgramSettings->CurrentDesktop())
            ApplyTreeOptions(desktop, FList->Tree(), kSchedulesTreeID);
    // The dialog is an optional hook; while none is set the button stays disabled.
    FServiceManager->setEnabled(bool(DialogRunners().ServiceManager));
}

// Returns a reference to one string shared by all pages, so assigning to the result sets the
// program. While it is empty, CreateWindowsTask uses the default path.
QString& TZEVSchedulePage::SchedulerProgram()
{
    static QString program;
    return program;
}

// ---- list and status ----------------------------------------------------------------------------

void TZEVSchedulePage::LoadProfile(TBackupSet*)
{
    // The profile passed in is not used: the list is filled from the form's working copy. The
    // scheduler is handed over before the list is refreshed.
    FList->Scheduler = Form->Scheduler;
    RefreshList();
    RefreshWinSchedulerStatus();
    RefreshServiceStatus();
}

// Clearing comes before the early return, so a template or a missing working copy leaves an empty
// list instead of old rows. For a template the buttons and the list are disabled too.
void TZEVSchedulePage::RefreshList()
{
    FList->Tree()->Model()->Clear();
    const bool templ = Form->IsTemplate();
    // The casts give the braced list one common element type, which the loop needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(FCreate), static_cast<QWidget*>(FEdit), static_cast<QWidget*>(FDelete),
                       static_cast<QWidget*>(FList)})
        w->setEnabled(!templ);
    if (templ || !Form->WorkingCopy())
        return;
    FList->ShowProfile(Form->WorkingCopy());
}

void TZEVSchedulePage::RefreshWinSchedulerStatus()
{
    // A form without a scheduler is shown like one that does not answer.
    ShowWinSchedulerStatus(Form->Scheduler && Form->Scheduler->IsServiceRunning());
}

void TZEVSchedulePage::ShowWinSchedulerStatus(bool running)
{
    // The service manager is the scheduler: when it does not answer, nothing is known of it, and
    // the button can only ask again: it says so.
    FWinStatus->setText(running ? ZEVTranslate("The system scheduler is running.")
                                : ZEVTranslate("The system scheduler did not answer."));
    FWinImage->SetImageIndex(running ? kImageRunning : kImageStopped);
    FStartWin->setText(running ? ZEVTranslate("Start") : ZEVTranslate("Check"));
    // The button is of use only while there is no answer; with a running scheduler it reads
    // "Start" but is disabled.
    FStartWin->setEnabled(!running);
}

void TZEVSchedulePage::RefreshServiceStatus()
{
    const auto& ask = MainHooks().GetServiceState;
    // Without a hook, the state of a default-constructed status picks the case below.
    const TServiceStatus status = ask ? ask() : TServiceStatus();
    switch (status.State) {
    case TServiceState::Running:
        FServiceStatus->setText(QStringLiteral("Zevarc Scheduler Service is running."));
        FServiceImage->SetImageIndex(kImageRunning);
        break;
    case TServiceState::Stopped:
        FServiceStatus->setText(QStringLiteral("Zevarc Scheduler Service is stopped."));
        FServiceImage->SetImageIndex(kImageStopped);
        break;
    case TServiceState::NotInstalled:
        FServiceStatus->setText(QStringLiteral("Zevarc Scheduler Service is not installed."));
        FServiceImage->SetImageIndex(kImageStopped);
        break;
    case TServiceState::Unknown:
        // Not known: neither image.
        FServiceStatus->setText(ZEVTranslate("Zevarc Scheduler Service: unknown. ") + ServiceUnknownText(status));
        FServiceImage->SetImageIndex(-1);
        break;
    }
}

// Finds the schedule behind the focused row by the ID kept in the row's KeyPath. The result points
// into the working copy's collection, so it must not be used after that item is deleted. It is
// null when no row, or a row of another kind, has the focus, and callers check for that.
TZEVScheduleParams* TZEVSchedulePage::FocusedSchedule() const
{
    const TZEVTreeNode* node = FList->FocusedNode();
    if (!node || node->Data.Kind != nkSchedule || !Form->WorkingCopy())
        return nullptr;
    return Form->WorkingCopy()->GetSchedules()->FindByID(node->Data.KeyPath.toLatin1());
}

// ---- handlers -------------------------------------------------------------------------------------

void TZEVSchedulePage::btnStartWinSchedulerClick()
{
    // The system's manager runs or does not answer: a start asks it once more, and what it
    // answers is shown.
    const TServiceManagerAction action(true);
    ShowWinSchedulerStatus(Form->Scheduler && Form->Scheduler->StartService());
}

void TZEVSchedulePage::btnServiceManagerClick()
{
    // Checked again although Init disables the button, because this handler is public and can be
    // called directly.
    if (DialogRunners().ServiceManager)
        DialogRunners().ServiceManager();
    // Asked again once the dialog returns, since the service may have been started or stopped
    // there.
    RefreshServiceStatus();
}

void TZEVSchedulePage::btnCreateScheduleClick()
{
    TBackupSet* profile = Form->WorkingCopy();
    // RefreshList disables the button for templates, but this method can also be called from code.
    if (!profile || Form->IsTemplate())
        return;
    // The first dialog settles the engine and the backup type. Its inputs must be set before exec.
    TfrmScheduleEngine engine(Form);
    engine.ProfileType = profile->BackupSetType;
    engine.ProfileSaved = !Form->IsNewProfile();
    if (engine.exec() != mrOk)
        return;
    if (!engine.WindowsEngine()) {
        if (TfrmSchedule::ExecuteNew(profile->GetSchedules(), profile, engine.BackupType(), Form)) {
            // The list and the flag change only when the dialog reports a new schedule. The other
            // branch leaves both to CreateWindowsTask.
            RefreshList();
            Form->SchedulesChanged = true;
        }
    } else {
        CreateWindowsTask(engine.BackupType());
    }
}

// Gives the prefix, the profile name and the backup type in parentheses. Counters below 2 add
// nothing, while 3 appends " [3]", so the first task has a plain name.
QString TZEVSchedulePage::TaskName(TBackupSet* profile, TZEVBBackupType backupType, int counter)
{
    QString name = kTaskNamePrefix + profile->GetName() + QStringLiteral(" (") + BackupTypeName(int(backupType)) +
                   QLatin1Char(')');
    if (counter >= 2)
        name += QStringLiteral(" [") + QString::number(counter) + QLatin1Char(']');
    return name;
}

// The order is path, profile type, backup type, then the mark for a run by the system scheduler. A
// cleanup profile with a full run gets " -c -f -msscheduler" after its path.
QString TZEVSchedulePage::TaskParameters(TBackupSet* profile, TZEVBBackupType backupType)
{
    // The path is quoted so that blanks, quotes and backslashes in it keep it one argument.
    return QLatin1Char(' ') + zevb::platform::QuoteCommandLineArgument(profile->GetRelativeFileName()) +
           QLatin1String(ProfileTypeSwitch(profile->BackupSetType)) + QLatin1String(BackupTypeSwitch(backupType)) +
           QStringLiteral(" -msscheduler");
}

// Adds the schedule item first and then makes the task; if the task fails, the item is taken out
// again. The two are tied together by the task name stored as the item's title.
void TZEVSchedulePage::CreateWindowsTask(TZEVBBackupType backupType)
{
    TBackupSet* profile = Form->WorkingCopy();
    TZEVMsScheduler* scheduler = Form->Scheduler;
    if (!profile || !scheduler)
        return;
    // The plain name is tried first, then numbers from 2 up. If the plain name and the one with
    // [2] exist, the task gets [3].
    QString name = TaskName(profile, backupType, 0);
    for (int n = 2; scheduler->TaskExists(name); ++n)
        name = TaskName(profile, backupType, n);
    const QString parameters = TaskParameters(profile, backupType);

    TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
    // Collected before Add, so the new item is not among them. FocusedSchedule looks schedules up
    // by ID, and a duplicate could make an edit or a deletion hit the wrong one.
    QList<QByteArray> taken;
    for (int i = 0; i < schedules->Count(); ++i)
        taken.append(schedules->GetItem(i)->ScheduleID);
    TZEVScheduleParams* schedule = schedules->Add();
    schedule->SchedulerEngine = schedulerWin;
    // Count already includes the new item: with two schedules before, the text passed on is the
    // profile name followed by 3.
    schedule->ScheduleID = GenerateID("S", profile->GetName() + QString::number(schedules->Count()), &taken);
    schedule->Enabled = true;
    // Editing and deleting find the system task by this title, so it must equal the name given to
    // CreateTask.
    schedule->MSScheduleTitle = name;
    schedule->BackupType = backupType;

    QString program = SchedulerProgram();
    if (program.isEmpty())
        program = zevb::platform::ProgramFolder() + QStringLiteral("/zevbsched");
    QString templateName;
    // The template name is passed on only when the setting is switched on; otherwise it stays
    // empty.
    if (Form->ProgramSettings && Form->ProgramSettings->optSchedulerTemplateEnabled)
        templateName = Form->ProgramSettings->optSchedulerTemplateName;
    if (!scheduler->CreateTask(name, program, parameters, templateName)) {
        // The box gave the reason; no schedule and no task pages for a task that was not made.
        schedules->Delete(schedules->IndexOf(schedule));
        RefreshList();
        return;
    }
    // Recorded before the task's own dialog opens, because the task exists from here on. Whatever
    // happens in that dialog, a cancelled editor must know the name to remove it.
    Form->WindowsTasksChanged = true;
    Form->TasksCreated.append(name);
    if (scheduler->TaskExists(name))
        scheduler->EditTask(name, Form, false);
    RefreshList();
}

// Own schedules are edited in the working copy, and only an OK marks them as changed. A system
// task is opened by its title, and its flag is set without reading a result, so a change is
// assumed.
void TZEVSchedulePage::btnEditScheduleClick()
{
    TZEVScheduleParams* schedule = FocusedSchedule();
    if (!schedule)
        return;
    if (schedule->SchedulerEngine == schedulerZEVV1) {
        if (TfrmSchedule::ExecuteEdit(schedule, Form->WorkingCopy(), Form) == mrOk) {
            RefreshList();
            Form->SchedulesChanged = true;
        }
    } else if (schedule->SchedulerEngine == schedulerWin) {
        if (Form->Scheduler)
            Form->Scheduler->EditTask(schedule->MSScheduleTitle, Form, false);
        RefreshList();
        Form->WindowsTasksChanged = true;
    }
}

void TZEVSchedulePage::btnDeleteScheduleClick()
{
    TZEVScheduleParams* schedule = FocusedSchedule();
    if (!schedule)
        return;
    // Any answer but Yes leaves the schedule alone.
    if (ShowMessageBox(ZEVTranslate("Are you sure you want to delete this schedule ?"), mtConfirmation, mbYes | mbNo) !=
        mrYes)
        return;
    if (schedule->SchedulerEngine == schedulerWin) {
        // The title is noted while the item still exists. The task itself stays in the system for
        // now, so cancelling the editor leaves it in place.
        Form->TasksToDelete.append(schedule->MSScheduleTitle);
        Form->WindowsTasksChanged = true;
    } else {
        Form->SchedulesChanged = true;
    }
    TZEVScheduleParamsCollection* schedules = Form->WorkingCopy()->GetSchedules();
    // The schedule pointer is not used after this; RefreshList builds new rows from what is left.
    schedules->Delete(schedules->IndexOf(schedule));
    RefreshList();
    TZEVVirtualTree* tree = FList->Tree();
    // Rebuilding the list drops the old rows, so the first row becomes current. After the last
    // schedule is gone there may be no row, and then nothing is selected.
    if (TZEVTreeNode* first = tree->Model()->FirstNode())
        tree->setCurrentIndex(tree->Model()->IndexOf(first));
}
