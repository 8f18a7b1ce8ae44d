/*
 * Edits a scheduled task on three pages, either as free tabs or as a wizard. Execute copies the
 * record into FRecord, FTriggers and the controls; Record builds the edited result from them,
 * which accept checks before the dialog may close. On the Schedule page one editor serves all
 * triggers: ShowTrigger loads the selected one, and each change is written back at once through
 * StoreTrigger, followed by new list texts. FCurrent tells which trigger the editor belongs to,
 * and FLoading keeps changes made by the code from being taken for input.
 */
#include "frmtaskpages.h"

#include "propertiespage.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Returns the widget with its own type, so that creating, naming and assigning it fit in one
// expression.
template <class T>
T* Named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

// Day boxes in the record's bit order: Sunday 0x1 ... Saturday 0x40; shown Monday first.
const int kDayOrder[] = {1, 2, 3, 4, 5, 6, 0};
// Indexed by bit number, so Sunday is first. The untranslated text also ends the object name, as
// in "cbWeeklyMon", which therefore stays the same in every language.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The returned list is indexed by bit number, not by position on screen, as the bit helpers below
// require. Four boxes fit in a row: i = 0 puts Monday (bit 1) at the top left, i = 6 puts Sunday
// (bit 0) in the second row, third column. The caller must leave two grid rows free.
QList<QCheckBox*> DayBoxes(QWidget* parent, QGridLayout* grid, int row, const QString& prefix)
{
    QList<QCheckBox*> boxes(7, nullptr);
    for (int i = 0; i < 7; ++i) {
        const int bit = kDayOrder[i];
        boxes[bit] = Named(new QCheckBox(ZEVTranslate(kDayNames[bit]), parent),
                           prefix + QLatin1String(kDayNames[bit]));
        grid->addWidget(boxes[bit], row + i / 4, i % 4);
    }
    return boxes;
}

// Position and bit agree here: January is bit 0, December bit 11. The boxes fill two rows of six.
QList<QCheckBox*> MonthBoxes(QWidget* parent, QGridLayout* grid, int row, const QString& prefix)
{
    QList<QCheckBox*> boxes;
    for (int i = 0; i < 12; ++i) {
        boxes.append(Named(new QCheckBox(ZEVTranslate(kMonthNames[i]), parent), prefix + QLatin1String(kMonthNames[i])));
        grid->addWidget(boxes.last(), row + i / 6, i % 6);
    }
    return boxes;
}

// Box i stands for bit i. Monday and Friday checked give 0x2 + 0x20 = 0x22; January and December
// in a month list give 0x1 + 0x800 = 0x801.
int BoxesToBits(const QList<QCheckBox*>& boxes)
{
    int bits = 0;
    for (int i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked())
            bits |= 1 << i;
    return bits;
}

// Sets each box, checked or not, so nothing remains from the trigger shown before. Bits beyond the
// last box are ignored.
void BitsToBoxes(const QList<QCheckBox*>& boxes, int bits)
{
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(bits & (1 << i));
}

// "1, 15, 31" and back; a text that is no list of days 1-31 gives 0.
uint32_t ParseMonthDays(const QString& text)
{
    // Day n is bit n - 1: "1, 15, 31" gives 0x1 + 0x4000 + 0x40000000 = 0x40004001. Repeated days
    // set the same bit again, and an empty text gives 0. One bad part discards the whole list, so
    // "15, 32" gives 0 and not just day 15.
    uint32_t days = 0;
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const int day = part.toInt(&ok);
        if (!ok || day < 1 || day > 31)
            return 0;
        days |= 1u << (day - 1);
    }
    return days;
}

// Days come out in ascending order without repeats: a mask parsed from "15;1;15" reads "1, 15".
QString MonthDaysText(uint32_t days)
{
    QStringList parts;
    for (int day = 1; day <= 31; ++day)
        if (days & (1u << (day - 1)))
            parts.append(QString::number(day));
    return parts.join(QStringLiteral(", "));
}

} // namespace

TfrmTaskPages::TfrmTaskPages(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTaskPages"));
    auto* layout = new QVBoxLayout(this);
    FPages = Named(new QTabWidget(this), QStringLiteral("pcTaskPages"));
    FPages->addTab(BuildTaskPage(), ZEVTranslate("Task"));
    FPages->addTab(BuildSchedulePage(), ZEVTranslate("Schedule"));
    FPages->addTab(BuildSettingsPage(), ZEVTranslate("Settings"));
    layout->addWidget(FPages);

    // Back, Next, then OK (Finish) and Cancel, in that order on every platform.
    auto* buttons = new QHBoxLayout;
    FBack = Named(new QPushButton(ZEVTranslate("< Back"), this), QStringLiteral("btnBack"));
    FNext = Named(new QPushButton(ZEVTranslate("Next >"), this), QStringLiteral("btnNext"));
    FOk = Named(new QPushButton(ZEVTranslate("OK"), this), QStringLiteral("btnOk"));
    auto* cancel = Named(new QPushButton(ZEVTranslate("Cancel"), this), QStringLiteral("btnCancel"));
    FOk->setDefault(true);
    buttons->addStretch();
    for (QPushButton* button : {FBack, FNext, FOk, cancel})
        buttons->addWidget(button);
    // Connected to this class's accept, which checks the record; connecting to the base version by
    // name would skip nothing less than that check.
    connect(FOk, &QPushButton::clicked, this, &TfrmTaskPages::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // At the first and last page the button that would leave the range is disabled by
    // UpdateWizardButtons.
    connect(FBack, &QPushButton::clicked, this, [this] { FPages->setCurrentIndex(FPages->currentIndex() - 1); });
    connect(FNext, &QPushButton::clicked, this, [this] { FPages->setCurrentIndex(FPages->currentIndex() + 1); });
    // Connected only now because adding the first tab already changes the current index, and the
    // slot uses the three buttons created above.
    connect(FPages, &QTabWidget::currentChanged, this, &TfrmTaskPages::UpdateWizardButtons);
    layout->addLayout(buttons);
    resize(fontMetrics().averageCharWidth() * 84, fontMetrics().height() * 30);
    ZEVPlainTextLabels(this);
}

QWidget* TfrmTaskPages::BuildTaskPage()
{
    auto* page = Named(new QWidget(this), QStringLiteral("tsTaskTask"));
    auto* form = new QFormLayout(page);
    FProgram = Named(new QLineEdit(page), QStringLiteral("edtProgram"));
    FParameters = Named(new QLineEdit(page), QStringLiteral("edtParameters"));
    FWorkingFolder = Named(new QLineEdit(page), QStringLiteral("edtWorkingFolder"));
    FEnabled = Named(new QCheckBox(ZEVTranslate("Enabled (scheduled task runs at specified time)"), page),
                     QStringLiteral("chkTaskEnabled"));
    form->addRow(ZEVTranslate("Run:"), FProgram);
    form->addRow(ZEVTranslate("Parameters:"), FParameters);
    form->addRow(ZEVTranslate("Start in:"), FWorkingFolder);
    form->addRow(FEnabled);
    return page;
}

QWidget* TfrmTaskPages::BuildSchedulePage()
{
    auto* page = Named(new QWidget(this), QStringLiteral("tsTaskSchedule"));
    auto* layout = new QVBoxLayout(page);
    auto* listRow = new QHBoxLayout;
    FTriggerList = Named(new QListWidget(page), QStringLiteral("lbTriggers"));
    FTriggerList->setMaximumHeight(fontMetrics().height() * 6);
    FTriggerList->setWordWrap(true);
    FTriggerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listRow->addWidget(FTriggerList, 1);
    auto* listButtons = new QVBoxLayout;
    FAdd = Named(new QPushButton(ZEVTranslate("New"), page), QStringLiteral("btnAddTrigger"));
    FRemove = Named(new QPushButton(ZEVTranslate("Delete"), page), QStringLiteral("btnRemoveTrigger"));
    listButtons->addWidget(FAdd);
    listButtons->addWidget(FRemove);
    listButtons->addStretch();
    listRow->addLayout(listButtons);
    layout->addLayout(listRow);
    connect(FAdd, &QPushButton::clicked, this, &TfrmTaskPages::AddTrigger);
    connect(FRemove, &QPushButton::clicked, this, &TfrmTaskPages::RemoveTrigger);
    // Rows also change while the list is being rebuilt or a trigger removed; FLoading keeps those
    // changes from loading the editor.
    connect(FTriggerList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!FLoading)
            ShowTrigger(row);
    });

    FTriggerEditor = Named(new QGroupBox(ZEVTranslate("Trigger"), page), QStringLiteral("gbTrigger"));
    auto* editor = new QVBoxLayout(FTriggerEditor);
    auto* form = new QFormLayout;
    FType = Named(new QComboBox(FTriggerEditor), QStringLiteral("cboTriggerType"));
    // The position of an entry is used directly as the TriggerType and as the page index in
    // FTypePages. All three orders must stay the same.
    FType->addItems({ZEVTranslate("Once"), ZEVTranslate("Daily"), ZEVTranslate("Weekly"),
                     ZEVTranslate("Monthly on dates"), ZEVTranslate("Monthly on weekdays")});
    FStartTime = Named(new QTimeEdit(FTriggerEditor), QStringLiteral("dtpTriggerTime"));
    FStartTime->setDisplayFormat(QStringLiteral("HH:mm"));
    FBeginDate = Named(new QDateEdit(FTriggerEditor), QStringLiteral("dtpTriggerBegin"));
    FBeginDate->setCalendarPopup(true);
    auto* endRow = new QHBoxLayout;
    FHasEnd = Named(new QCheckBox(ZEVTranslate("End date:"), FTriggerEditor), QStringLiteral("chkTriggerEnd"));
    FEndDate = Named(new QDateEdit(FTriggerEditor), QStringLiteral("dtpTriggerEnd"));
    FEndDate->setCalendarPopup(true);
    endRow->addWidget(FHasEnd);
    endRow->addWidget(FEndDate);
    endRow->addStretch();
    form->addRow(ZEVTranslate("Schedule Task:"), FType);
    form->addRow(ZEVTranslate("Start time:"), FStartTime);
    form->addRow(ZEVTranslate("Start date:"), FBeginDate);
    form->addRow(endRow);
    editor->addLayout(form);

    FTypePages = Named(new QStackedWidget(FTriggerEditor), QStringLiteral("pcTriggerType"));
    // The empty page keeps the later pages at the index of their trigger type.
    FTypePages->addWidget(new QWidget(FTypePages)); // once: the start date and time say it all
    auto* daily = new QWidget(FTypePages);
    auto* dailyRow = new QHBoxLayout(daily);
    FDailyInterval = Named(new QSpinBox(daily), QStringLiteral("seDailyInterval"));
    // The spin box pulls a value outside the range to its nearest end, so an interval of 0 in a
    // record shows as 1.
    FDailyInterval->setRange(1, 0xffff);
    dailyRow->addWidget(ZEVNewLabel(ZEVTranslate("Every"), daily));
    dailyRow->addWidget(FDailyInterval);
    dailyRow->addWidget(ZEVNewLabel(ZEVTranslate("day(s)"), daily));
    dailyRow->addStretch();
    FTypePages->addWidget(daily);
    auto* weekly = new QWidget(FTypePages);
    auto* weeklyGrid = new QGridLayout(weekly);
    auto* weeklyRow = new QHBoxLayout;
    FWeeklyInterval = Named(new QSpinBox(weekly), QStringLiteral("seWeeklyInterval"));
    FWeeklyInterval->setRange(1, 0xffff);
    weeklyRow->addWidget(ZEVNewLabel(ZEVTranslate("Every"), weekly));
    weeklyRow->addWidget(FWeeklyInterval);
    weeklyRow->addWidget(ZEVNewLabel(ZEVTranslate("week(s) on:"), weekly));
    weeklyRow->addStretch();
    // Spans the four columns used by the day boxes below; the monthly pages span six for their
    // month boxes.
    weeklyGrid->addLayout(weeklyRow, 0, 0, 1, 4);
    FWeeklyDays = DayBoxes(weekly, weeklyGrid, 1, QStringLiteral("cbWeekly"));
    FTypePages->addWidget(weekly);
    auto* byDate = new QWidget(FTypePages);
    auto* byDateGrid = new QGridLayout(byDate);
    auto* daysRow = new QHBoxLayout;
    FMonthDays = Named(new QLineEdit(byDate), QStringLiteral("edtMonthDays"));
    FMonthDays->setPlaceholderText(QStringLiteral("1, 15"));
    daysRow->addWidget(ZEVNewLabel(ZEVTranslate("Days:"), byDate));
    daysRow->addWidget(FMonthDays, 1);
    byDateGrid->addLayout(daysRow, 0, 0, 1, 6);
    FDateMonths = MonthBoxes(byDate, byDateGrid, 1, QStringLiteral("cbDateMonth"));
    FTypePages->addWidget(byDate);
    auto* byDow = new QWidget(FTypePages);
    auto* byDowGrid = new QGridLayout(byDow);
    auto* weekRow = new QHBoxLayout;
    FWhichWeek = Named(new QComboBox(byDow), QStringLiteral("cboWhichWeek"));
    FWhichWeek->addItems({ZEVTranslate("first"), ZEVTranslate("second"), ZEVTranslate("third"), ZEVTranslate("fourth"),
                          ZEVTranslate("last")});
    weekRow->addWidget(ZEVNewLabel(ZEVTranslate("The"), byDow));
    weekRow->addWidget(FWhichWeek);
    weekRow->addStretch();
    byDowGrid->addLayout(weekRow, 0, 0, 1, 6);
    FDowDays = DayBoxes(byDow, byDowGrid, 1, QStringLiteral("cbDow"));
    // Starts at row 3, since the day boxes take rows 1 and 2.
    FDowMonths = MonthBoxes(byDow, byDowGrid, 3, QStringLiteral("cbDowMonth"));
    FTypePages->addWidget(byDow);
    editor->addWidget(FTypePages);
    editor->addStretch();
    layout->addWidget(FTriggerEditor, 1);

    // Common handler of the trigger controls. The trigger is stored first because the list texts
    // are made from FTriggers, not from the controls.
    auto changed = [this] {
        if (FLoading)
            return;
        StoreTrigger();
        RefreshTriggerTexts();
    };
    // The page follows the type even while loading; only the storing in changed is held back. An
    // index of -1, no selection, shows the first page.
    connect(FType, &QComboBox::currentIndexChanged, this, [this, changed](int index) {
        ShowStackPage(FTypePages, std::max(index, 0));
        changed();
    });
    connect(FStartTime, &QTimeEdit::timeChanged, this, changed);
    connect(FBeginDate, &QDateEdit::dateChanged, this, changed);
    connect(FEndDate, &QDateEdit::dateChanged, this, changed);
    // The end date is switched with its box before storing, and like the page switch this also
    // happens while loading.
    connect(FHasEnd, &QCheckBox::toggled, this, [this, changed](bool on) {
        FEndDate->setEnabled(on);
        changed();
    });
    for (QSpinBox* spin : {FDailyInterval, FWeeklyInterval})
        connect(spin, &QSpinBox::valueChanged, this, changed);
    connect(FMonthDays, &QLineEdit::textChanged, this, changed);
    connect(FWhichWeek, &QComboBox::currentIndexChanged, this, changed);
    for (const QList<QCheckBox*>* boxes : {&FWeeklyDays, &FDateMonths, &FDowDays, &FDowMonths})
        for (QCheckBox* box : *boxes)
            connect(box, &QCheckBox::toggled, this, changed);
    return page;
}

QWidget* TfrmTaskPages::BuildSettingsPage()
{
    auto* page = Named(new QWidget(this), QStringLiteral("tsTaskSettings"));
    auto* layout = new QVBoxLayout(page);
    FLoggedOn = Named(new QCheckBox(ZEVTranslate("Run only if logged on"), page), QStringLiteral("chkRunOnlyIfLoggedOn"));
    layout->addWidget(FLoggedOn);
    layout->addStretch();
    return page;
}

bool TfrmTaskPages::Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard)
{
    setWindowTitle(caption);
    // Keeps the complete record, so that fields without a control come back unchanged from Record.
    FRecord = record;
    FWizard = wizard;
    FProgram->setText(record.ApplicationName);
    FParameters->setText(record.Parameters);
    FWorkingFolder->setText(record.WorkingDirectory);
    // The flag means disabled while the box says enabled, hence the negation here and in Record.
    FEnabled->setChecked(!(record.Flags & TASK_FLAG_DISABLED));
    FLoggedOn->setChecked(record.Flags & TASK_FLAG_RUN_ONLY_IF_LOGGED_ON);
    FTriggers = record.Triggers;
    RefreshTriggerTexts();
    FTriggerList->setCurrentRow(FTriggers.isEmpty() ? -1 : 0);
    // Selecting a row signals only when the row changes. With no triggers it is -1 before and
    // after, so the editor has to be disabled by a direct call.
    ShowTrigger(FTriggers.isEmpty() ? -1 : 0);
    // In the wizard the pages can be reached only through Back and Next, beginning with the first.
    // Otherwise startPage is brought into range: with three pages, 7 opens the last and -1 the
    // first.
    FPages->tabBar()->setEnabled(!wizard);
    FPages->setCurrentIndex(wizard ? taskPageTask : std::clamp(startPage, 0, FPages->count() - 1));
    // Needed even if the page did not change, since the wizard mode itself decides which buttons
    // are visible.
    UpdateWizardButtons();
    if (exec() != Accepted)
        return false;
    // The caller's record is written only here, after accept has passed it; Cancel leaves it as it
    // was.
    record = Record();
    return true;
}

TZEVTaskRecord TfrmTaskPages::Record() const
{
    TZEVTaskRecord record = FRecord;
    record.ApplicationName = FProgram->text().trimmed();
    record.Parameters = FParameters->text();
    record.WorkingDirectory = FWorkingFolder->text().trimmed();
    // Clears just the two flags that have a box and sets them again as needed; the other flags of
    // the record survive.
    record.Flags &= ~uint32_t(TASK_FLAG_DISABLED | TASK_FLAG_RUN_ONLY_IF_LOGGED_ON);
    if (!FEnabled->isChecked())
        record.Flags |= TASK_FLAG_DISABLED;
    if (FLoggedOn->isChecked())
        record.Flags |= TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
    // The list is already up to date, because each edit of a trigger is stored when it happens.
    record.Triggers = FTriggers;
    return record;
}

void TfrmTaskPages::accept()
{
    // Checks the same record that Execute will return. An empty text means no problem; otherwise
    // the message is shown and the dialog stays open with its input.
    const QString problem = CheckTaskRecord(Record());
    if (!problem.isEmpty()) {
        ShowMessageBox(ZEVTranslate("The task cannot be saved:") + QLatin1Char(' ') + problem, mtWarning);
        return;
    }
    QDialog::accept();
}

void TfrmTaskPages::UpdateWizardButtons()
{
    FBack->setVisible(FWizard);
    FNext->setVisible(FWizard);
    // OK and Finish are one button, and it stays enabled on every page, so a wizard can be
    // finished early.
    FOk->setText(FWizard ? ZEVTranslate("Finish") : ZEVTranslate("OK"));
    const int index = FPages->currentIndex();
    FBack->setEnabled(index > 0);
    FNext->setEnabled(index < FPages->count() - 1);
}

// ---- triggers ---------------------------------------------------------------------------------------

void TfrmTaskPages::RefreshTriggerTexts()
{
    // The former value is restored at the end, so a caller that is itself loading stays protected.
    const bool loading = FLoading;
    FLoading = true;
    // takeItem hands the item over to the caller, so it has to be deleted here. Only surplus items
    // at the end go and the others get new texts, which keeps the selected row while the user
    // edits. With three items and two triggers, the last item is removed and two texts are
    // rewritten.
    while (FTriggerList->count() > FTriggers.size())
        delete FTriggerList->takeItem(FTriggerList->count() - 1);
    for (int i = 0; i < FTriggers.size(); ++i) {
        const QString text = QString::number(i + 1) + QStringLiteral(". ") + TriggerText(FTriggers[i]);
        if (i < FTriggerList->count())
            FTriggerList->item(i)->setText(text);
        else
            FTriggerList->addItem(text);
    }
    FLoading = loading;
    FRemove->setEnabled(!FTriggers.isEmpty());
}

void TfrmTaskPages::ShowTrigger(int index)
{
    // An index outside the list becomes -1, which disables the editor and makes StoreTrigger and
    // RemoveTrigger do nothing.
    FCurrent = index >= 0 && index < FTriggers.size() ? index : -1;
    FTriggerEditor->setEnabled(FCurrent >= 0);
    if (FCurrent < 0)
        return;
    // Setting the controls below fires their change signals. Without the flag the first of them
    // would store a half-filled editor over the very trigger that t refers to.
    FLoading = true;
    const TZEVTaskTrigger& t = FTriggers[FCurrent];
    FType->setCurrentIndex(t.TriggerType);
    // The type box signals only when its index changes, so the page is also set directly.
    ShowStackPage(FTypePages, t.TriggerType);
    FStartTime->setTime(t.StartTime.isValid() ? t.StartTime : QTime(9, 0));
    FBeginDate->setDate(t.BeginDate.isValid() ? t.BeginDate : QDate::currentDate());
    FHasEnd->setChecked(t.EndDate.isValid());
    FEndDate->setEnabled(t.EndDate.isValid());
    FEndDate->setDate(t.EndDate.isValid() ? t.EndDate : FBeginDate->date());
    // Daily and weekly triggers share the Interval field but have separate boxes. A weekly trigger
    // with interval 2 sets the weekly box to 2 and the daily one to 1.
    FDailyInterval->setValue(t.TriggerType == TASK_TIME_TRIGGER_DAILY ? t.Interval : 1);
    FWeeklyInterval->setValue(t.TriggerType == TASK_TIME_TRIGGER_WEEKLY ? t.Interval : 1);
    BitsToBoxes(FWeeklyDays, t.TriggerType == TASK_TIME_TRIGGER_WEEKLY ? t.DaysOfTheWeek : 0);
    FMonthDays->setText(MonthDaysText(t.Days));
    // For other types all months are preset, so that switching to a monthly type starts with every
    // month checked.
    BitsToBoxes(FDateMonths, t.TriggerType == TASK_TIME_TRIGGER_MONTHLYDATE ? t.Months : TASK_ALL_MONTHS);
    // WhichWeek counts from 1, the box from 0: 3 selects index 2, and an unset 0 is raised to 1
    // and selects the first entry.
    FWhichWeek->setCurrentIndex(std::clamp(t.WhichWeek, 1, int(TASK_LAST_WEEK)) - 1);
    BitsToBoxes(FDowDays, t.TriggerType == TASK_TIME_TRIGGER_MONTHLYDOW ? t.DaysOfTheWeek : 0);
    BitsToBoxes(FDowMonths, t.TriggerType == TASK_TIME_TRIGGER_MONTHLYDOW ? t.Months : TASK_ALL_MONTHS);
    FLoading = false;
}

void TfrmTaskPages::StoreTrigger()
{
    if (FCurrent < 0)
        return;
    // Built anew instead of changing the old trigger, so the values of a former type do not remain
    // in it. The controls keep theirs, so switching from weekly to daily and back restores the
    // checked weekdays.
    TZEVTaskTrigger t;
    t.TriggerType = FType->currentIndex();
    // The editor shows hours and minutes only, so hidden seconds are dropped.
    t.StartTime = QTime(FStartTime->time().hour(), FStartTime->time().minute());
    t.BeginDate = FBeginDate->date();
    // An invalid date stands for no end, which is how ShowTrigger recognizes it.
    t.EndDate = FHasEnd->isChecked() ? FEndDate->date() : QDate();
    switch (t.TriggerType) {
    case TASK_TIME_TRIGGER_DAILY: t.Interval = FDailyInterval->value(); break;
    case TASK_TIME_TRIGGER_WEEKLY:
        t.Interval = FWeeklyInterval->value();
        t.DaysOfTheWeek = BoxesToBits(FWeeklyDays);
        break;
    case TASK_TIME_TRIGGER_MONTHLYDATE:
        // Runs on each keystroke: after "3" the mask holds day 3, after "32" it is 0. The text box
        // is not rewritten, so typing can go on.
        t.Days = ParseMonthDays(FMonthDays->text());
        t.Months = BoxesToBits(FDateMonths);
        break;
    case TASK_TIME_TRIGGER_MONTHLYDOW:
        t.WhichWeek = FWhichWeek->currentIndex() + 1;
        t.DaysOfTheWeek = BoxesToBits(FDowDays);
        t.Months = BoxesToBits(FDowMonths);
        break;
    default: break;
    }
    FTriggers[FCurrent] = t;
}

void TfrmTaskPages::AddTrigger()
{
    TZEVTaskTrigger t;
    t.TriggerType = TASK_TIME_TRIGGER_DAILY;
    t.BeginDate = QDate::currentDate();
    t.StartTime = QTime(9, 0);
    FTriggers.append(t);
    // The list needs its new row before that row can be selected.
    RefreshTriggerTexts();
    FTriggerList->setCurrentRow(int(FTriggers.size()) - 1);
    ShowTrigger(int(FTriggers.size()) - 1);
}

void TfrmTaskPages::RemoveTrigger()
{
    if (FCurrent < 0)
        return;
    FTriggers.removeAt(FCurrent);
    RefreshTriggerTexts();
    // The trigger after the removed one moves up and is selected; after the last one, its
    // predecessor. Removing index 0 of three gives min(0, 1) = 0, index 2 gives 1, and the only
    // trigger gives -1.
    const int next = std::min(FCurrent, int(FTriggers.size()) - 1);
    FLoading = true;
    FTriggerList->setCurrentRow(next);
    FLoading = false;
    // The row number can stay the same although another trigger now stands there, so the editor is
    // loaded directly instead of through the row signal.
    ShowTrigger(next);
}

// ---- installation -------------------------------------------------------------------------------------

bool TZEVTaskPagesDialog::Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard,
                                  QObject* owner)
{
    // An owner that is null or no widget gives a null pointer here, and the dialog opens without a
    // parent.
    TfrmTaskPages pages(qobject_cast<QWidget*>(owner));
    return pages.Execute(caption, record, startPage, wizard);
}

void InstallTaskPages()
{
    // Registers the dialog as the task page handler; each of its calls creates a fresh
    // TfrmTaskPages.
    SetTaskPagesHandler(std::make_shared<TZEVTaskPagesDialog>());
}
