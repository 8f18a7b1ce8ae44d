// "Advanced Schedule Options": the start and the end of a schedule.
#pragma once
#include <QDialog>

class QDateEdit;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
class TZEVScheduleParams;

class TfrmAdvSchedule : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAdvSchedule(QWidget* parent = nullptr);
    // The modal result (1 OK); the schedule is written only on OK.
    int Execute(TZEVScheduleParams* schedule);

    void LoadParams();
    void StoreParams();
    void rbetNoneClick();

private:
    TZEVScheduleParams* FSchedule = nullptr;
    QDateEdit* FStartDate;
    QTimeEdit* FStartTime;
    QRadioButton *FNever, *FDate, *FEvents, *FDays;
    QLineEdit *FEventCount, *FDayCount;
    QDateEdit* FEndDate;
    QTimeEdit* FEndTime;
};
