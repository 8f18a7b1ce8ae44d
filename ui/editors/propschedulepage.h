// The "Schedule" page of the profile editor: the working copy's schedules, the state of the
// system scheduler and of the backup service, and creating, editing and deleting schedules.
// Schedules of the program's own scheduler change the working copy; system scheduler tasks are
// written at once (the editor deletes the ones it made when it is cancelled, and the ones marked
// for deletion when it saves).
#pragma once
#include "propertiespage.h"

#include "foundation/zvbdefs.h"

class QLabel;
class QPushButton;
class TZEVImageSquare;
class TframeScheduledTasks;
class TZEVScheduleParams;
class TZVBSettings;

class TZEVSchedulePage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVSchedulePage(QWidget* parent = nullptr);
    ~TZEVSchedulePage() override;
    void Init(TfrmProperties* form) override;
    void LoadProfile(TBackupSet* profile) override;

    // The program that tasks start (the scheduler program beside this one); tests may set it.
    static QString& SchedulerProgram();

    void btnCreateScheduleClick();
    void btnEditScheduleClick();
    void btnDeleteScheduleClick();
    void btnStartWinSchedulerClick();
    void btnServiceManagerClick();
    // A system scheduler task running the profile with the backup type, and its schedule item.
    void CreateWindowsTask(TZEVBBackupType backupType);
    // The task name and the parameters such a task gets.
    static QString TaskName(TBackupSet* profile, TZEVBBackupType backupType, int counter);
    static QString TaskParameters(TBackupSet* profile, TZEVBBackupType backupType);

    void RefreshList();
    void RefreshWinSchedulerStatus();
    void RefreshServiceStatus();
    TframeScheduledTasks* List() const { return FList; }

private:
    TZEVScheduleParams* FocusedSchedule() const;
    // The system scheduler's line and its button ("Check" while it did not answer).
    void ShowWinSchedulerStatus(bool running);

    TZEVImageSquare* FWinImage;
    QLabel* FWinStatus;
    QPushButton* FStartWin;
    TZEVImageSquare* FServiceImage;
    QLabel* FServiceStatus;
    QPushButton* FServiceManager;
    QPushButton* FCreate;
    QPushButton* FEdit;
    QPushButton* FDelete;
    TframeScheduledTasks* FList;
    TZVBSettings* FSettings = nullptr;
};
