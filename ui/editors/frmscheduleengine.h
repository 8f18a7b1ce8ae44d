// "Create Scheduled Task": for a new schedule, the scheduler that runs it (the program's own or
// the system scheduler, the latter only for a saved profile) and the task type.
#pragma once
#include "foundation/zvbdefs.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QRadioButton;

class TfrmScheduleEngine : public QDialog {
    Q_OBJECT
public:
    explicit TfrmScheduleEngine(QWidget* parent = nullptr);

    // Set before exec().
    TZEVBackupSetType ProfileType = bsBackup;
    bool ProfileSaved = true;

    // After a result of 1.
    bool WindowsEngine() const;
    TZEVBBackupType BackupType() const { return FBackupType; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Ok();

    QRadioButton* FOwn;
    QRadioButton* FWin;
    QLabel* FNotSaved;
    QComboBox* FTaskType;
    TZEVBBackupType FBackupType = bkDefault;
};

// The task-type list of a profile type: its texts and the backup type of each entry (a backup
// profile: Default, Full, Incremental, Differential; sync and cleanup: one entry of bkDefault;
// others: none).
QList<QPair<QString, TZEVBBackupType>> TaskTypeEntries(TZEVBackupSetType type);
void FillTaskTypeList(QComboBox* list, TZEVBackupSetType type);
