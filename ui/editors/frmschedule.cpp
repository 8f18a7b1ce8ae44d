/*
 * Edits one schedule on two tabs, task and timing, with a text summary that follows the input.
 * LoadSchedule copies the schedule into the widgets; after that the connected change signals end
 * in ScheduleParamsChange, which stores the widgets into the working copy FWork and rebuilds the
 * summary from it. OK runs StoreSchedule again, this time on the edited schedule itself. The start
 * and end values differ: they live in FWork and reach the edited schedule on each store, so done()
 * has to put them back when the dialog is not accepted.
 */
#include "frmschedule.h"

#include "frmadvschedule.h"
#include "frmscheduleengine.h"
#include "frmschedulepreview.h"
#include "propertiespage.h"
#include "scheduletimes.h"

#include "foundation/zevcommon.h"
#include "profile/backupset.h"
#include "profile/zevscheduleparams.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Recurrence list entries in list order.
const TZEVScheduleRecurringKind kRecurring[] = {zsrkDaily, zsrkWeekly, zsrkMonthly, zsrkOneShot};

// Names the widget and hands back the same pointer in its concrete type, so a control can be
// created, named and assigned to its member in one expression.
template <class T>
T* NamedWidget(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Edit for whole numbers from 0 to 99999. The validator keeps out letters and longer numbers while
// typing, yet an emptied edit still sends textChanged, so StoreSchedule reads these edits through
// NumberOr rather than by a plain conversion.
QLineEdit* NumberEdit(QWidget* parent, const char* name)
{
    auto* edit = NamedWidget(new QLineEdit(parent), name);
    edit->setValidator(new QIntValidator(0, 99999, edit));
    edit->setMaximumWidth(edit->fontMetrics().averageCharWidth() * 8);
    return edit;
}

// The fixed 24-hour format replaces the locale's short one, which in many locales leaves out the
// seconds.
QTimeEdit* TimeEdit(QWidget* parent, const char* name)
{
    auto* edit = NamedWidget(new QTimeEdit(parent), name);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
}

} // namespace

// Builds both pages first and connects the signals afterwards. Filling the combo boxes already
// changes their current index, and a connected cboRecurringTypeChange would then use
// FRecurringPages before it exists. FWork is initialised from FWorkList, so the header must keep
// declaring FWorkList first.
TfrmSchedule::TfrmSchedule(QWidget* parent)
    : QDialog(parent), FWorkList(new TZEVScheduleParamsCollection(this)), FWork(FWorkList->Add())
{
    setObjectName(QStringLiteral("frmSchedule"));
    setWindowTitle(ZEVTranslate("Schedule"));
    auto* layout = new QVBoxLayout(this);
    FPages = NamedWidget(new QTabWidget(this), "pcSchedule");
    FPages->addTab(BuildTaskPage(), ZEVTranslate("Task"));
    FPages->addTab(BuildSchedulePage(), ZEVTranslate("Schedule"));
    layout->addWidget(FPages);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    // The edited schedule must have its values before done() ends exec(). FCreating is cleared
    // because a new schedule now stays in its collection.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        StoreSchedule(FSchedule);
        FCreating = false;
        done(mrOk);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    ConnectChanges();
    ZEVPlainTextLabels(this);
}

TfrmSchedule::~TfrmSchedule() = default;

// The task type list stays empty here; LoadSchedule fills it once the profile's type is known.
// FRun just displays the profile name and is not read back when storing.
QWidget* TfrmSchedule::BuildTaskPage()
{
    auto* page = NamedWidget(new QWidget(this), "tsTask");
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    FRun = NamedWidget(new QLineEdit(page), "edtRun");
    FRun->setReadOnly(true);
    form->addRow(ZEVTranslate("Run:"), FRun);
    FBackupType = NamedWidget(new QComboBox(page), "cboBackupType");
    form->addRow(ZEVTranslate("Task type"), FBackupType);
    layout->addLayout(form);
    FEnabled = NamedWidget(new QCheckBox(ZEVTranslate("Enabled (scheduled task runs at specified time)"), page), "cbEnabled");
    layout->addWidget(FEnabled);
    auto* commentLabel = ZEVNewLabel(ZEVTranslate("Comment:"), page);
    FComment = NamedWidget(new QPlainTextEdit(page), "mComment");
    // Tab moves on to the next control instead of putting a tab character into the comment.
    FComment->setTabChangesFocus(true);
    commentLabel->setBuddy(FComment);
    layout->addWidget(commentLabel);
    layout->addWidget(FComment, 1);
    return page;
}

// Positions are data on this page: the recurrence list, kRecurring and the pages added to
// FRecurringPages share one order, daily, weekly, monthly, once. A new kind has to go into all
// three at the same position, or the wrong page is shown or the wrong kind stored.
QWidget* TfrmSchedule::BuildSchedulePage()
{
    auto* page = NamedWidget(new QWidget(this), "tsSchedule");
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    auto* recurringLabel = ZEVNewLabel(ZEVTranslate("Schedule Task:"), page);
    FRecurring = NamedWidget(new QComboBox(page), "cboRecurringType");
    FRecurring->addItems({ZEVTranslate("Daily"), ZEVTranslate("Weekly"), ZEVTranslate("Monthly"), ZEVTranslate("Once")});
    recurringLabel->setBuddy(FRecurring);
    FAdvanced = NamedWidget(new QPushButton(ZEVTranslate("Advanced..."), page), "btnAdvanced");
    top->addWidget(recurringLabel);
    top->addWidget(FRecurring);
    top->addStretch();
    top->addWidget(FAdvanced);
    layout->addLayout(top);

    FRecurringPages = NamedWidget(new QStackedWidget(page), "pcRecurringType");
    // Daily
    auto* daily = new QWidget(FRecurringPages);
    auto* dailyRow = new QHBoxLayout(daily);
    FDailyInterval = NumberEdit(daily, "edtDailyInterval");
    dailyRow->addWidget(ZEVNewLabel(ZEVTranslate("Every:"), daily));
    dailyRow->addWidget(FDailyInterval);
    dailyRow->addWidget(ZEVNewLabel(ZEVTranslate("day(s)"), daily));
    dailyRow->addStretch();
    FRecurringPages->addWidget(daily);
    // Weekly
    auto* weekly = new QWidget(FRecurringPages);
    auto* weeklyLayout = new QVBoxLayout(weekly);
    auto* weeklyRow = new QHBoxLayout;
    FWeeklyInterval = NumberEdit(weekly, "edtWeeklyInterval");
    weeklyRow->addWidget(ZEVNewLabel(ZEVTranslate("Every"), weekly));
    weeklyRow->addWidget(FWeeklyInterval);
    weeklyRow->addWidget(ZEVNewLabel(ZEVTranslate("week(s) on:"), weekly));
    weeklyRow->addStretch();
    weeklyLayout->addLayout(weeklyRow);
    auto* dayGrid = new QGridLayout;
    // Monday comes first, as in the day arrays of LoadSchedule and StoreSchedule, which address
    // FWeekDays by the same index.
    const char* dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    const char* dayObjects[] = {"cbWeeklyMon", "cbWeeklyTue", "cbWeeklyWed", "cbWeeklyThu",
                                "cbWeeklyFri", "cbWeeklySat", "cbWeeklySun"};
    for (int i = 0; i < 7; ++i) {
        auto* box = NamedWidget(new QCheckBox(ZEVTranslate(dayNames[i]), weekly), dayObjects[i]);
        FWeekDays.append(box);
        // Four boxes to a row: Thursday, i = 3, lands in row 0, column 3, and Friday, i = 4, in
        // row 1, column 0.
        dayGrid->addWidget(box, i / 4, i % 4);
    }
    weeklyLayout->addLayout(dayGrid);
    FRecurringPages->addWidget(weekly);
    // Monthly; the weekday-index mode is kept but not offered.
    auto* monthly = new QWidget(FRecurringPages);
    auto* monthlyLayout = new QVBoxLayout(monthly);
    auto* monthlyRow = new QHBoxLayout;
    FMonthlyDayMode = NamedWidget(new QRadioButton(monthly), "rbMonthlyDayMode");
    FMonthlyIndexMode = NamedWidget(new QRadioButton(ZEVTranslate("The"), monthly), "rbMonthlyIndexMode");
    FMonthlyIndexValue = NamedWidget(new QComboBox(monthly), "cboMonthlyIndexValue");
    // StoreSchedule saves the bare index of this list and of the next one, so reordering the
    // entries would change what existing schedules mean. "3rd" is stored as 2 and "Last" as 4.
    FMonthlyIndexValue->addItems({ZEVTranslate("1st"), ZEVTranslate("2nd"), ZEVTranslate("3rd"), ZEVTranslate("4th"),
                                  ZEVTranslate("Last")});
    FMonthlyIndexType = NamedWidget(new QComboBox(monthly), "cboMonthlyIndexType");
    FMonthlyIndexType->addItems({ZEVTranslate("day"), ZEVTranslate("weekday"), ZEVTranslate("weekendday"),
                                 ZEVTranslate("monday"), ZEVTranslate("tuesday"), ZEVTranslate("wednesday"),
                                 ZEVTranslate("thursday"), ZEVTranslate("friday"), ZEVTranslate("saturday"),
                                 ZEVTranslate("sunday")});
    // These four are children of the page but in no layout, so when visible they would lie over
    // its upper left corner. They still take part in loading and storing, which carries a
    // weekday-index setting through an edit.
    for (QWidget* hidden : {static_cast<QWidget*>(FMonthlyDayMode), static_cast<QWidget*>(FMonthlyIndexMode),
                            static_cast<QWidget*>(FMonthlyIndexValue), static_cast<QWidget*>(FMonthlyIndexType)})
        hidden->setVisible(false);
    FMonthlyDay = NumberEdit(monthly, "edtMonthlyDay");
    FMonthlyInterval = NumberEdit(monthly, "edtMonthlyInterval");
    monthlyRow->addWidget(ZEVNewLabel(ZEVTranslate("Day:"), monthly));
    monthlyRow->addWidget(FMonthlyDay);
    monthlyRow->addWidget(ZEVNewLabel(ZEVTranslate("of every"), monthly));
    monthlyRow->addWidget(FMonthlyInterval);
    monthlyRow->addWidget(ZEVNewLabel(ZEVTranslate("month(s)"), monthly));
    monthlyRow->addStretch();
    monthlyLayout->addLayout(monthlyRow);
    FRecurringPages->addWidget(monthly);
    // Once
    auto* once = new QWidget(FRecurringPages);
    auto* onceRow = new QHBoxLayout(once);
    FOnceDate = NamedWidget(new QDateEdit(once), "dtpOnceDate");
    FOnceDate->setCalendarPopup(true);
    FOnceTime = TimeEdit(once, "dtpOnceTime");
    onceRow->addWidget(ZEVNewLabel(ZEVTranslate("Run on:"), once));
    onceRow->addWidget(FOnceDate);
    onceRow->addWidget(FOnceTime);
    onceRow->addStretch();
    FRecurringPages->addWidget(once);
    layout->addWidget(FRecurringPages);

    FDayFreq = NamedWidget(new QGroupBox(ZEVTranslate("Daily Frequency"), page), "gbDayFreq");
    auto* freq = new QGridLayout(FDayFreq);
    FOneshotMode = NamedWidget(new QRadioButton(ZEVTranslate("Occurs once at"), FDayFreq), "rbDayFreqOneshotMode");
    FOneshotTime = TimeEdit(FDayFreq, "dtpDayFreqOneshotTime");
    FIntervalMode = NamedWidget(new QRadioButton(ZEVTranslate("Occurs every"), FDayFreq), "rbDayFreqIntervalMode");
    FDayFreqInterval = NumberEdit(FDayFreq, "edtDayFreqInterval");
    FDayFreqUnit = NamedWidget(new QComboBox(FDayFreq), "cboDayFreqUnit");
    // Index 0 stands for minutes and index 1 for hours; LoadSchedule and StoreSchedule both rely
    // on these positions.
    FDayFreqUnit->addItems({ZEVTranslate("Minutes"), ZEVTranslate("Hours")});
    FDayFreqStart = TimeEdit(FDayFreq, "dtpDayFreqStartTime");
    FDayFreqEnd = TimeEdit(FDayFreq, "dtpDayFreqEndTime");
    freq->addWidget(FOneshotMode, 0, 0);
    freq->addWidget(FOneshotTime, 0, 1, Qt::AlignLeft);
    freq->addWidget(FIntervalMode, 1, 0);
    auto* every = new QHBoxLayout;
    every->addWidget(FDayFreqInterval);
    every->addWidget(FDayFreqUnit);
    every->addStretch();
    freq->addLayout(every, 1, 1);
    auto* between = new QHBoxLayout;
    between->addWidget(ZEVNewLabel(ZEVTranslate("between"), FDayFreq));
    between->addWidget(FDayFreqStart);
    between->addWidget(ZEVNewLabel(ZEVTranslate("and"), FDayFreq));
    between->addWidget(FDayFreqEnd);
    between->addStretch();
    freq->addLayout(between, 2, 1);
    freq->setColumnStretch(1, 1);
    layout->addWidget(FDayFreq);

    FSummary = NamedWidget(ZEVNewLabel(page), "lblSchedule");
    FSummary->setWordWrap(true);
    FSummary->setFrameShape(QFrame::StyledPanel);
    // Room for about three lines, so a summary that grows from one line to two does not push the
    // controls below it down.
    FSummary->setMinimumHeight(fontMetrics().height() * 3);
    FSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(FSummary);
    auto* bottom = new QHBoxLayout;
    FPreview = NamedWidget(new QPushButton(ZEVTranslate("Preview"), page), "btnPreview");
    bottom->addStretch();
    bottom->addWidget(FPreview);
    layout->addLayout(bottom);
    layout->addStretch();
    return page;
}

// Leads the change signals of both pages to ScheduleParamsChange; the recurrence list and the
// radio button get there through handlers that first adjust the other controls. Most of these
// signals also fire when code sets a value, which is why LoadSchedule needs FLoading.
void TfrmSchedule::ConnectChanges()
{
    connect(FRecurring, &QComboBox::currentIndexChanged, this, [this] { cboRecurringTypeChange(); });
    // One connection covers both radio buttons. They share a parent and so exclude each other:
    // checking FIntervalMode unchecks FOneshotMode, which then sends toggled.
    connect(FOneshotMode, &QRadioButton::toggled, this, [this] { rbDayFreqOneshotModeClick(); });
    connect(FAdvanced, &QPushButton::clicked, this, &TfrmSchedule::btnAdvancedClick);
    connect(FPreview, &QPushButton::clicked, this, &TfrmSchedule::btnPreviewClick);
    auto change = [this] { ScheduleParamsChange(); };
    for (QLineEdit* edit : {FDailyInterval, FWeeklyInterval, FMonthlyDay, FMonthlyInterval, FDayFreqInterval})
        connect(edit, &QLineEdit::textChanged, this, change);
    for (QCheckBox* box : std::as_const(FWeekDays))
        connect(box, &QCheckBox::toggled, this, change);
    connect(FEnabled, &QCheckBox::toggled, this, change);
    for (QComboBox* list : {FBackupType, FDayFreqUnit, FMonthlyIndexValue, FMonthlyIndexType})
        connect(list, &QComboBox::currentIndexChanged, this, change);
    for (QTimeEdit* edit : {FOnceTime, FOneshotTime, FDayFreqStart, FDayFreqEnd})
        connect(edit, &QTimeEdit::timeChanged, this, change);
    connect(FOnceDate, &QDateEdit::dateChanged, this, change);
    connect(FComment, &QPlainTextEdit::textChanged, this, change);
}

// ---- entry points -------------------------------------------------------------------------------

TZEVScheduleParams* TfrmSchedule::ExecuteNew(TZEVScheduleParamsCollection* schedules, TBackupSet* profile,
                                             TZEVBBackupType backupType, QWidget* parent)
{
    TfrmSchedule dialog(parent);
    dialog.FCreating = true;
    dialog.FSchedules = schedules;
    dialog.FProfile = profile;
    // Gathered before Add, so the list holds the IDs of the existing schedules and not whatever
    // the new entry starts with.
    QList<QByteArray> taken;
    for (int i = 0; i < schedules->Count(); ++i)
        taken.append(schedules->GetItem(i)->ScheduleID);
    TZEVScheduleParams* schedule = schedules->Add();
    schedule->Enabled = true;
    schedule->SchedulerEngine = schedulerZEVV1;
    // The seed is the profile name followed by the count, which already includes the new entry:
    // with two schedules before and a profile named Docs it is "Docs3". Without a profile it is
    // the number alone.
    schedule->ScheduleID =
        GenerateID("SK", (profile ? profile->GetName() : QString()) + QString::number(schedules->Count()), &taken);
    schedule->BackupType = backupType;
    // Lets the daily window of a new schedule end at 23:59. LoadSchedule takes just the time of
    // day from this value, and OK writes it back with PackTimeOfDay.
    schedule->DayFreqEndTime = PackDateTime(QDate::currentDate(), QTime(23, 59, 0));
    const int now = PackDateTime(QDate::currentDate(), QTime::currentTime());
    schedule->StartDateTime = now;
    schedule->EndDateTime = now;
    dialog.FSchedule = schedule;
    // Loading has to follow the defaults, since it reads them into the widgets and also remembers
    // the start and end for a later restore.
    dialog.LoadSchedule();
    dialog.FPages->setCurrentIndex(0);
    // On any other result done() has already taken the new entry out of the collection, so the
    // local pointer must not be handed out.
    return dialog.exec() == mrOk ? schedule : nullptr;
}

// Edits the schedule in place and opens on the second tab, while ExecuteNew starts on the first.
// With FCreating false, a cancelled dialog restores the start and end instead of deleting the
// entry. A result other than mrOk, such as the 0 QDialog gives for Esc, comes back as mrCancel.
int TfrmSchedule::ExecuteEdit(TZEVScheduleParams* schedule, TBackupSet* profile, QWidget* parent)
{
    TfrmSchedule dialog(parent);
    dialog.FCreating = false;
    dialog.FSchedules = qobject_cast<TZEVScheduleParamsCollection*>(schedule->Collection());
    dialog.FProfile = profile;
    dialog.FSchedule = schedule;
    dialog.LoadSchedule();
    dialog.FPages->setCurrentIndex(1);
    return dialog.exec() == mrOk ? mrOk : mrCancel;
}

// Common exit for OK, Cancel, Esc and the window's close button, as QDialog::reject ends here too;
// an undo in the Cancel button's handler would miss the last two. The undo runs before
// QDialog::done, so it is complete when exec() returns.
void TfrmSchedule::done(int result)
{
    if (result != mrOk) {
        if (FCreating && FSchedules) {
            const int index = FSchedules->IndexOf(FSchedule);
            if (index >= 0)
                FSchedules->Delete(index);
            // The entry is gone. With a null FSchedule, ScheduleParamsChange returns early and
            // StoreSchedule skips it, so nothing writes through the old pointer.
            FSchedule = nullptr;
        } else {
            // The summary wrote the start and end into the schedule as they changed.
            RestoreStartAndEnd();
        }
    }
    QDialog::done(result);
}

// Undoes the five values that StoreSchedule writes to the edited schedule before OK. The other
// fields need no undo, since until then they go to FWork alone. The list has five entries only
// after LoadSchedule has run, hence the size test, and its order must match the one used there:
// start, end type, event count, day count, end.
void TfrmSchedule::RestoreStartAndEnd()
{
    if (!FSchedule || FOriginalStartEnd.size() != 5)
        return;
    FSchedule->StartDateTime = FOriginalStartEnd[0];
    FSchedule->EndType = TZEVScheduleEndType(FOriginalStartEnd[1]);
    FSchedule->EndEventCount = FOriginalStartEnd[2];
    FSchedule->EndDayCount = FOriginalStartEnd[3];
    FSchedule->EndDateTime = FOriginalStartEnd[4];
}

// ---- load and store -------------------------------------------------------------------------------

void TfrmSchedule::LoadSchedule()
{
    // While this is set, the signals raised by the setters below store nothing. Without it the
    // first of them would run StoreSchedule(FWork), which copies FWork's start and end, not loaded
    // yet, over those of the edited schedule.
    FLoading = true;
    TZEVScheduleParams* s = FSchedule;
    FOriginalStartEnd = {s->StartDateTime, int(s->EndType), s->EndEventCount, s->EndDayCount, s->EndDateTime};
    FRun->setText(FProfile ? FProfile->GetName() : QString());
    const TZEVBackupSetType type = FProfile ? FProfile->BackupSetType : bsBackup;
    FillTaskTypeList(FBackupType, type);
    const int typeIndex = FBackupType->findData(int(s->BackupType));
    // A type missing from the list falls back to the first entry: a sync profile offers just
    // bkDefault, so a schedule holding bkFull shows "Synchronize". A profile type without entries
    // leaves nothing selected.
    FBackupType->setCurrentIndex(typeIndex >= 0 ? typeIndex : (FBackupType->count() ? 0 : -1));
    FEnabled->setChecked(s->Enabled);
    for (int i = 0; i < 4; ++i)
        if (kRecurring[i] == s->RecurringType)
            FRecurring->setCurrentIndex(i);
    // Called directly because a daily schedule sends no signal: index 0 has been current since the
    // items were added, so setting it again changes nothing.
    cboRecurringTypeChange();
    const QDateTime start = PackedDateTimeOrNow(s->StartDateTime);
    FOnceDate->setDate(start.date());
    FOnceTime->setTime(start.time());
    FDailyInterval->setText(QString::number(s->DailyInterval));
    FWeeklyInterval->setText(QString::number(s->WeeklyInterval));
    const bool days[] = {s->WeeklyMon, s->WeeklyTue, s->WeeklyWed, s->WeeklyThu, s->WeeklyFri, s->WeeklySat, s->WeeklySun};
    for (int i = 0; i < 7; ++i)
        FWeekDays[i]->setChecked(days[i]);
    FMonthlyDay->setText(QString::number(s->MonthlyDay));
    FMonthlyInterval->setText(QString::number(s->MonthlyInterval));
    FMonthlyDayMode->setChecked(s->MonthlyDayMode);
    FMonthlyIndexMode->setChecked(!s->MonthlyDayMode);
    // The list has five entries, so a stored 4 selects "Last", while 5 or more clears the
    // selection.
    FMonthlyIndexValue->setCurrentIndex(s->MonthlyIndexValue < FMonthlyIndexValue->count() ? s->MonthlyIndexValue : -1);
    FMonthlyIndexType->setCurrentIndex(s->MonthlyIndexType < FMonthlyIndexType->count() ? s->MonthlyIndexType : -1);
    FOneshotMode->setChecked(s->DayFreqOneshotMode);
    FIntervalMode->setChecked(!s->DayFreqOneshotMode);
    // Called directly for the interval mode: a new radio button is already unchecked, so
    // setChecked(false) on FOneshotMode sends no toggled signal.
    rbDayFreqOneshotModeClick();
    FOneshotTime->setTime(PackedTimeOfDay(s->DayFreqOneshotTime));
    FDayFreqInterval->setText(QString::number(s->DayFreqInterval));
    FDayFreqUnit->setCurrentIndex(s->DayFreqUnit == schHour ? 1 : 0);
    FDayFreqStart->setTime(PackedTimeOfDay(s->DayFreqStartTime));
    FDayFreqEnd->setTime(PackedTimeOfDay(s->DayFreqEndTime));
    FComment->setPlainText(s->GetComment()->Items().join(QLatin1Char('\n')));
    // The start and end have to be copied by hand, as most of them have no widget here. FWork gets
    // the fields that do have one from the ScheduleParamsChange call below, once FLoading is off.
    FWork->StartDateTime = s->StartDateTime;
    FWork->EndType = s->EndType;
    FWork->EndEventCount = s->EndEventCount;
    FWork->EndDayCount = s->EndDayCount;
    FWork->EndDateTime = s->EndDateTime;
    FLoading = false;
    ScheduleParamsChange();
}

// Copies the widgets into target, which is FWork for the summary and the preview and the edited
// schedule on OK. Other objects change as well: a one-time run first updates the start in FWork,
// and the loop at the end hands FWork's start and end to FSchedule whatever the target is.
// LoadSchedule must have run before, since it puts those values into FWork.
void TfrmSchedule::StoreSchedule(TZEVScheduleParams* target)
{
    const TZEVBackupSetType type = FProfile ? FProfile->BackupSetType : bsBackup;
    // Sync and cleanup offer a single entry, which always means bkDefault. For the remaining
    // profile types the list is empty and the field keeps its value.
    if (type == bsBackup) {
        if (FBackupType->currentIndex() >= 0)
            target->BackupType = TZEVBBackupType(FBackupType->currentData().toInt());
    } else if (type == bsSync || type == bsCleanup) {
        target->BackupType = bkDefault;
    }
    target->Enabled = FEnabled->isChecked();
    if (FRecurring->currentIndex() >= 0)
        target->RecurringType = kRecurring[FRecurring->currentIndex()];
    // The date and time of a one-time run go through FWork, where the loop below picks them up.
    // For the recurring kinds the start already in FWork is left alone.
    if (target->RecurringType == zsrkOneShot)
        FWork->StartDateTime = PackDateTime(FOnceDate->date(), FOnceTime->time());
    target->DailyInterval = NumberOr(FDailyInterval->text(), 1);
    target->WeeklyInterval = NumberOr(FWeeklyInterval->text(), 1);
    target->MonthlyDay = NumberOr(FMonthlyDay->text(), 1);
    target->MonthlyInterval = NumberOr(FMonthlyInterval->text(), 1);
    target->DayFreqInterval = NumberOr(FDayFreqInterval->text(), 1);
    // No control on the pages offers this flag, so storing clears it.
    target->DailyEveryWeekDay = false;
    bool* days[] = {&target->WeeklyMon, &target->WeeklyTue, &target->WeeklyWed, &target->WeeklyThu,
                    &target->WeeklyFri, &target->WeeklySat, &target->WeeklySun};
    for (int i = 0; i < 7; ++i)
        *days[i] = FWeekDays[i]->isChecked();
    target->MonthlyDayMode = FMonthlyDayMode->isChecked();
    target->MonthlyIndexValue = FMonthlyIndexValue->currentIndex();
    target->MonthlyIndexType = FMonthlyIndexType->currentIndex();
    target->DayFreqOneshotMode = FOneshotMode->isChecked();
    target->DayFreqOneshotTime = PackTimeOfDay(FOneshotTime->time());
    target->DayFreqUnit = FDayFreqUnit->currentIndex() == 1 ? schHour : schMinute;
    target->DayFreqStartTime = PackTimeOfDay(FDayFreqStart->time());
    target->DayFreqEndTime = PackTimeOfDay(FDayFreqEnd->time());
    QStringList lines = FComment->toPlainText().split(QLatin1Char('\n'));
    // Splitting an empty text gives a list with one empty line. Clearing it stores a blank comment
    // as no lines at all.
    if (FComment->toPlainText().isEmpty())
        lines.clear();
    target->GetComment()->SetItems(lines);
    // The start and end live in the working copy; the edited schedule takes them at once.
    for (TZEVScheduleParams* s : {target, FSchedule}) {
        // With FWork as target the first pass would copy it onto itself and is skipped, and the
        // second writes to FSchedule. With FSchedule as target both passes write the same values.
        // FSchedule may also be null.
        if (!s || s == FWork)
            continue;
        s->StartDateTime = FWork->StartDateTime;
        s->EndType = FWork->EndType;
        s->EndEventCount = FWork->EndEventCount;
        s->EndDayCount = FWork->EndDayCount;
        s->EndDateTime = FWork->EndDateTime;
    }
}

// ---- handlers -------------------------------------------------------------------------------------

void TfrmSchedule::cboRecurringTypeChange()
{
    const int index = FRecurring->currentIndex();
    if (index >= 0)
        ShowStackPage(FRecurringPages, index);
    // A one-time run has its date and time on its own page, so index 3 switches off "Advanced..."
    // and the daily frequency. With nothing selected, index -1, the current page stays and
    // kRecurring is not read.
    const bool once = index >= 0 && kRecurring[index] == zsrkOneShot;
    FAdvanced->setEnabled(!once);
    FDayFreq->setEnabled(!once);
    ScheduleParamsChange();
}

// Enables the controls of the chosen mode and disables those of the other. Disabled controls keep
// their values and StoreSchedule still saves them, so switching back and forth loses nothing.
void TfrmSchedule::rbDayFreqOneshotModeClick()
{
    const bool oneshot = FOneshotMode->isChecked();
    FOneshotTime->setEnabled(oneshot);
    for (QWidget* w : {static_cast<QWidget*>(FDayFreqInterval), static_cast<QWidget*>(FDayFreqUnit),
                       static_cast<QWidget*>(FDayFreqStart), static_cast<QWidget*>(FDayFreqEnd)})
        w->setEnabled(!oneshot);
    ScheduleParamsChange();
}

// Last step of the change handlers. The text has to come from FWork, because FSchedule receives
// the fields other than start and end only on OK.
void TfrmSchedule::ScheduleParamsChange()
{
    if (FLoading || !FSchedule)
        return;
    StoreSchedule(FWork);
    FSummary->setText(FWork->GetScheduleText());
}

// The advanced dialog is given FWork, not the edited schedule. After its OK the refresh updates
// the summary and, through StoreSchedule, carries the start and end on to the edited schedule;
// cancelling the outer dialog still undoes that.
void TfrmSchedule::btnAdvancedClick()
{
    TfrmAdvSchedule advanced(this);
    if (advanced.Execute(FWork) == mrOk)
        ScheduleParamsChange();
}

// The preview reads FWork, so the widgets are stored into it first.
void TfrmSchedule::btnPreviewClick()
{
    StoreSchedule(FWork);
    TfrmSchedulePreview::Execute(FWork, this);
}
