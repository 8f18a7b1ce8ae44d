// "Schedule": edits one schedule of the program's own scheduler. A new schedule is added to the
// profile's collection when the dialog opens and removed again unless the dialog ends with OK.
// The summary, "Advanced..." and "Preview" work on a private copy of the schedule.
#pragma once
#include "foundation/zvbdefs.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;
class TBackupSet;
class TZEVScheduleParams;
class TZEVScheduleParamsCollection;

class TfrmSchedule : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSchedule(QWidget* parent = nullptr);
    ~TfrmSchedule() override;

    // A new schedule of the program's own scheduler in schedules; nullptr when cancelled (the
    // collection is then as it was).
    static TZEVScheduleParams* ExecuteNew(TZEVScheduleParamsCollection* schedules, TBackupSet* profile,
                                          TZEVBBackupType backupType, QWidget* parent = nullptr);
    // The modal result (1 OK). Cancel leaves the schedule as it was.
    static int ExecuteEdit(TZEVScheduleParams* schedule, TBackupSet* profile, QWidget* parent = nullptr);

    void LoadSchedule();
    void StoreSchedule(TZEVScheduleParams* target);
    TZEVScheduleParams* WorkingCopy() const { return FWork; }

    void cboRecurringTypeChange();
    void ScheduleParamsChange();
    void rbDayFreqOneshotModeClick();
    void btnAdvancedClick();
    void btnPreviewClick();

protected:
    void done(int result) override;

private:
    QWidget* BuildTaskPage();
    QWidget* BuildSchedulePage();
    void ConnectChanges();
    void RestoreStartAndEnd();

    TZEVScheduleParams* FSchedule = nullptr;
    TZEVScheduleParamsCollection* FSchedules = nullptr;
    TBackupSet* FProfile = nullptr;
    bool FCreating = false;
    bool FLoading = false;
    TZEVScheduleParamsCollection* FWorkList;
    TZEVScheduleParams* FWork;
    // The start and end values the edited schedule had when the dialog opened.
    QList<int> FOriginalStartEnd;

    QTabWidget* FPages;
    QLineEdit* FRun;
    QComboBox* FBackupType;
    QCheckBox* FEnabled;
    QPlainTextEdit* FComment;
    QComboBox* FRecurring;
    QStackedWidget* FRecurringPages;
    QLineEdit* FDailyInterval;
    QLineEdit* FWeeklyInterval;
    QList<QCheckBox*> FWeekDays;
    QLineEdit* FMonthlyDay;
    QLineEdit* FMonthlyInterval;
    QRadioButton* FMonthlyDayMode;
    QRadioButton* FMonthlyIndexMode;
    QComboBox* FMonthlyIndexValue;
    QComboBox* FMonthlyIndexType;
    QDateEdit* FOnceDate;
    QTimeEdit* FOnceTime;
    QGroupBox* FDayFreq;
    QRadioButton* FOneshotMode;
    QRadioButton* FIntervalMode;
    QTimeEdit* FOneshotTime;
    QLineEdit* FDayFreqInterval;
    QComboBox* FDayFreqUnit;
    QTimeEdit* FDayFreqStart;
    QTimeEdit* FDayFreqEnd;
    QLabel* FSummary;
    QPushButton* FAdvanced;
    QPushButton* FPreview;
};
