#include "frmadvschedule.h"

#include "scheduletimes.h"

#include "foundation/zevcommon.h"
#include "profile/zevscheduleparams.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

TfrmAdvSchedule::TfrmAdvSchedule(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAdvSchedule"));
    setWindowTitle(ZEVTranslate("Advanced Schedule Options"));
    auto* layout = new QVBoxLayout(this);

    auto* start = new QGroupBox(ZEVTranslate("Start"), this);
    auto* startRow = new QHBoxLayout(start);
    FStartDate = Named(new QDateEdit(start), "dtpStartDate");
    FStartDate->setCalendarPopup(true);
    FStartTime = Named(new QTimeEdit(start), "dtpStartTime");
    FStartTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    startRow->addWidget(FStartDate);
    startRow->addWidget(FStartTime);
    startRow->addStretch();
    layout->addWidget(start);

    auto* end = new QGroupBox(ZEVTranslate("End"), this);
    auto* grid = new QGridLayout(end);
    FNever = Named(new QRadioButton(ZEVTranslate("Never"), end), "rbetNone");
    FDate = Named(new QRadioButton(ZEVTranslate("Date:"), end), "rbetDate");
    FEvents = Named(new QRadioButton(ZEVTranslate("Event count"), end), "rbetTriggerCount");
    FDays = Named(new QRadioButton(ZEVTranslate("Day count"), end), "rbetDayCount");
    FEndDate = Named(new QDateEdit(end), "dtpEndDate");
    FEndDate->setCalendarPopup(true);
    FEndTime = Named(new QTimeEdit(end), "dtpEndTime");
    FEndTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    FEventCount = Named(new QLineEdit(end), "edtEventCount");
    FDayCount = Named(new QLineEdit(end), "edtDayCount");
    for (QLineEdit* edit : {FEventCount, FDayCount}) {
        edit->setValidator(new QIntValidator(0, 999999, edit));
        edit->setMaximumWidth(fontMetrics().averageCharWidth() * 12);
    }
    grid->addWidget(FNever, 0, 0);
    grid->addWidget(FDate, 1, 0);
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(FEndDate);
    dateRow->addWidget(FEndTime);
    dateRow->addStretch();
    grid->addLayout(dateRow, 1, 1);
    grid->addWidget(FEvents, 2, 0);
    grid->addWidget(FEventCount, 2, 1, Qt::AlignLeft);
    grid->addWidget(FDays, 3, 0);
    grid->addWidget(FDayCount, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    layout->addWidget(end);
    for (QRadioButton* radio : {FNever, FDate, FEvents, FDays})
        connect(radio, &QRadioButton::toggled, this, [this] { rbetNoneClick(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        StoreParams();
        done(mrOk);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int TfrmAdvSchedule::Execute(TZEVScheduleParams* schedule)
{
    FSchedule = schedule;
    LoadParams();
    return exec() == mrOk ? mrOk : mrCancel;
}

void TfrmAdvSchedule::LoadParams()
{
    const QDateTime start = PackedDateTimeOrNow(FSchedule->StartDateTime);
    FStartDate->setDate(start.date());
    FStartTime->setTime(start.time());
    switch (FSchedule->EndType) {
    case schetDate: FDate->setChecked(true); break;
    case schetTriggerCount: FEvents->setChecked(true); break;
    case schetDayCount: FDays->setChecked(true); break;
    default: FNever->setChecked(true); break;
    }
    rbetNoneClick();
    FEventCount->setText(QString::number(FSchedule->EndEventCount));
    FDayCount->setText(QString::number(FSchedule->EndDayCount));
    const QDateTime endAt = PackedDateTimeOrNow(FSchedule->EndDateTime);
    FEndDate->setDate(endAt.date());
    FEndTime->setTime(endAt.time());
}

void TfrmAdvSchedule::rbetNoneClick()
{
    FEventCount->setEnabled(FEvents->isChecked());
    FDayCount->setEnabled(FDays->isChecked());
    FEndDate->setEnabled(FDate->isChecked());
    FEndTime->setEnabled(FDate->isChecked());
}

void TfrmAdvSchedule::StoreParams()
{
    FSchedule->StartDateTime = PackDateTime(FStartDate->date(), FStartTime->time());
    FSchedule->EndType = FDate->isChecked()     ? schetDate
                         : FEvents->isChecked() ? schetTriggerCount
                         : FDays->isChecked()   ? schetDayCount
                                                : schetNone;
    FSchedule->EndEventCount = NumberOr(FEventCount->text(), 1);
    FSchedule->EndDayCount = NumberOr(FDayCount->text(), 1);
    FSchedule->EndDateTime = PackDateTime(FEndDate->date(), FEndTime->time());
}
