// The property pages of a scheduled task: "Task" (program, parameters, working folder,
// enabled), "Schedule" (its triggers, added and removed) and "Settings". As a wizard it walks
// the pages with Back and Next and ends with Finish. The program installs it as the task pages
// handler at start.
#pragma once
#include "foundation/zevmstask.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;

class TfrmTaskPages : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTaskPages(QWidget* parent = nullptr);

    // Fills the pages from record; on OK (true) writes them back.
    bool Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard);

    void AddTrigger();
    void RemoveTrigger();
    // The record the pages show now.
    TZEVTaskRecord Record() const;

protected:
    void accept() override;

private:
    QWidget* BuildTaskPage();
    QWidget* BuildSchedulePage();
    QWidget* BuildSettingsPage();
    void ShowTrigger(int index);
    void StoreTrigger();
    void RefreshTriggerTexts();
    void UpdateWizardButtons();

    TZEVTaskRecord FRecord;
    QList<TZEVTaskTrigger> FTriggers;
    int FCurrent = -1;
    bool FLoading = false;
    bool FWizard = false;

    QTabWidget* FPages;
    QLineEdit* FProgram;
    QLineEdit* FParameters;
    QLineEdit* FWorkingFolder;
    QCheckBox* FEnabled;
    QListWidget* FTriggerList;
    QPushButton* FAdd;
    QPushButton* FRemove;
    QWidget* FTriggerEditor;
    QComboBox* FType;
    QTimeEdit* FStartTime;
    QDateEdit* FBeginDate;
    QCheckBox* FHasEnd;
    QDateEdit* FEndDate;
    QStackedWidget* FTypePages;
    QSpinBox* FDailyInterval;
    QSpinBox* FWeeklyInterval;
    QList<QCheckBox*> FWeeklyDays;
    QLineEdit* FMonthDays;
    QList<QCheckBox*> FDateMonths;
    QComboBox* FWhichWeek;
    QList<QCheckBox*> FDowDays;
    QList<QCheckBox*> FDowMonths;
    QCheckBox* FLoggedOn;
    QPushButton* FBack;
    QPushButton* FNext;
    QPushButton* FOk;
};

// The dialog behind IZEVTaskPages.
class TZEVTaskPagesDialog : public IZEVTaskPages {
public:
    bool Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard, QObject* owner) override;
};

// Installs the dialog as the program's task pages.
void InstallTaskPages();
