/*
 * Lists the coming run times of one schedule in a modal window. Execute turns the parameters into
 * a calculator and hands it to the dialog, whose first showing calls RunPreview. That resets the
 * counters and finds the first event; NextBatch then adds rows, queueing itself again through a
 * zero timer until the day limit, the last event or Stop ends the run. FRunning is the shared
 * switch: it guards a restart, ends the batch loop and blocks closing.
 */
#include "frmschedulepreview.h"

#include "scheduletimes.h"

#include "foundation/zevcommon.h"
#include "profile/zevscheduleparams.h"
#include "zevplaintext.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Rows added per turn of the event loop.
constexpr int kBatch = 50;
} // namespace

// Returns a reference to a function-local static, so a caller replaces the clock by assigning to
// the result. The setting stays for later previews until it is assigned again.
TZEVSchedule::Clock& TfrmSchedulePreview::TestClock()
{
    static TZEVSchedule::Clock clock;
    return clock;
}

TfrmSchedulePreview::TfrmSchedulePreview(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSchedulePreview"));
    setWindowTitle(ZEVTranslate("Schedule Preview"));
    auto* layout = new QVBoxLayout(this);
    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("lvPreview"));
    FList->setRootIsDecorated(false);
    FList->setHeaderLabels({ZEVTranslate("Count"), ZEVTranslate("Day"), ZEVTranslate("Run Time")});
    FList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    FList->header()->setStretchLastSection(true);
    layout->addWidget(FList);

    auto* row = new QHBoxLayout;
    auto* show = ZEVNewLabel(ZEVTranslate("Show"), this);
    FShowDays = new QLineEdit(QStringLiteral("30"), this);
    FShowDays->setObjectName(QStringLiteral("edtShowDays"));
    FShowDays->setValidator(new QIntValidator(0, 99999, FShowDays));
    FShowDays->setMaximumWidth(fontMetrics().averageCharWidth() * 8);
    show->setBuddy(FShowDays);
    auto* days = ZEVNewLabel(ZEVTranslate("days."), this);
    FStartStop = new QPushButton(ZEVTranslate("Start"), this);
    FStartStop->setObjectName(QStringLiteral("btnStartStop"));
    FClose = new QPushButton(ZEVTranslate("Close"), this);
    FClose->setObjectName(QStringLiteral("btnClose"));
    row->addWidget(show);
    row->addWidget(FShowDays);
    row->addWidget(days);
    row->addStretch();
    row->addWidget(FStartStop);
    row->addWidget(FClose);
    layout->addLayout(row);
    connect(FStartStop, &QPushButton::clicked, this, &TfrmSchedulePreview::btnStartStopClick);
    connect(FClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 28);
}

TfrmSchedulePreview::~TfrmSchedulePreview() = default;

void TfrmSchedulePreview::Execute(TZEVScheduleParams* schedule, QWidget* parent)
{
    auto calculator = std::make_unique<TZEVSchedule>();
    if (TestClock())
        calculator->SetClock(TestClock());
    if (!ScheduleParamsToJclSchedule(*calculator, *schedule)) {
        ShowMessageBox(ZEVTranslate("Wrong schedule parameters."), mtError);
        return;
    }
    // The dialog is built only after the conversion has succeeded. FSchedule must be set before
    // exec(), because the show event starts the preview at once and RunPreview returns without a
    // calculator.
    TfrmSchedulePreview preview(parent);
    preview.FSchedule = std::move(calculator);
    preview.exec();
}

void TfrmSchedulePreview::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The first showing starts the preview; its rows come from the event loop.
    if (!FActivated) {
        FActivated = true;
        RunPreview();
    }
}

void TfrmSchedulePreview::RunPreview()
{
    if (!FSchedule || FRunning)
        return;
    FRunning = true;
    FStartStop->setText(ZEVTranslate("Stop"));
    FClose->setEnabled(false);
    FList->clear();
    FShowDayCount = NumberOr(FShowDays->text(), 0);
    FCount = 0;
    FDays = 0;
    // A null date equals no valid one, so the first event counts as day 1.
    FLastDay = QDate();
    FNext = FSchedule->NextEventFromNow();
    // The zero timer lets the window paint and the Stop button react before the first batch.
    QTimer::singleShot(0, this, &TfrmSchedulePreview::NextBatch);
}

void TfrmSchedulePreview::NextBatch()
{
    for (int i = 0; i < kBatch && FRunning; ++i) {
        if (!FNext.isValid()) {
            StopPreview();
            return;
        }
        const QDateTime local = FNext.toLocalTime();
        // Counts local dates that have a run, not the calendar days between them. With a limit of
        // 1 and runs at 08:00 and 20:00, both rows of the first date get day 1; the next date
        // would be day 2 and ends the list before its row is added. A limit of 0 ends it before
        // the first row.
        const int days = local.date() == FLastDay ? FDays : FDays + 1;
        if (FShowDayCount < days) {
            StopPreview();
            return;
        }
        FDays = days;
        FLastDay = local.date();
        ++FCount;
        const QDate d = local.date();
        const QTime t = local.time();
        auto* item = new QTreeWidgetItem(FList);
        item->setText(0, QString::number(FCount));
        item->setText(1, QString::number(FDays));
        item->setText(2, QString::asprintf("%.4d-%.2d-%.2d - %.2d:%.2d:%.2d", d.year(), d.month(), d.day(), t.hour(),
                                           t.minute(), t.second()));
        // Shades the rows of even days, so runs of the same date read as one block.
        if (FDays % 2 == 0)
            for (int c = 0; c < 3; ++c)
                item->setBackground(c, palette().color(QPalette::Button));
        // FNext already holds the following event when a batch ends, so the next batch continues
        // from there.
        FNext = FSchedule->NextEventAfter(FNext);
    }
    if (FRunning)
        QTimer::singleShot(0, this, &TfrmSchedulePreview::NextBatch);
}

void TfrmSchedulePreview::StopPreview()
{
    // A batch still queued after this finds FRunning false and adds nothing.
    FRunning = false;
    FStartStop->setText(ZEVTranslate("Start"));
    FClose->setEnabled(true);
}

void TfrmSchedulePreview::btnStartStopClick()
{
    if (FRunning)
        StopPreview();
    else
        RunPreview();
}

void TfrmSchedulePreview::closeEvent(QCloseEvent* event)
{
    if (FRunning)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TfrmSchedulePreview::reject()
{
    // Escape arrives here rather than at closeEvent, so the running check is needed in both.
    if (!FRunning)
        QDialog::reject();
}
