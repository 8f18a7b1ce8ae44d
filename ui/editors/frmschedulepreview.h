// "Schedule Preview": the coming run times of a schedule, from now, for a number of days. The
// rows are computed in small batches from the event loop; Stop works between batches and the
// window cannot be closed while the preview runs.
#pragma once
#include "profile/zevschedule.h"

#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class TZEVScheduleParams;

class TfrmSchedulePreview : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSchedulePreview(QWidget* parent = nullptr);
    ~TfrmSchedulePreview() override;

    // What "now" is for the preview (tests); empty: the calculator's own clock.
    static TZEVSchedule::Clock& TestClock();

    // Shows "Wrong schedule parameters." when the calculator refuses the schedule, else runs
    // the dialog, whose preview starts at its first activation.
    static void Execute(TZEVScheduleParams* schedule, QWidget* parent = nullptr);

    void RunPreview();
    bool Running() const { return FRunning; }
    QTreeWidget* List() const { return FList; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void NextBatch();
    void StopPreview();
    void btnStartStopClick();

    std::unique_ptr<TZEVSchedule> FSchedule;
    QTreeWidget* FList;
    QLineEdit* FShowDays;
    QPushButton* FStartStop;
    QPushButton* FClose;
    bool FRunning = false;
    bool FActivated = false;
    int FShowDayCount = 0;
    int FCount = 0;
    int FDays = 0;
    QDate FLastDay;
    QDateTime FNext;
};
