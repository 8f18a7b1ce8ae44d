// The scheduled tasks view: the schedules of every loaded profile (optionally grouped under
// their profiles), or, bound to one profile inside the profile editor, that profile's. Own-engine
// schedules show their own texts; system-scheduler tasks are read from the scheduler. Rows can
// be edited, run and opened. GUI thread only.
#pragma once
#include "foundation/zevmstask.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class TBackupSet;
class TBackupSetManager;
class TBackupSetsManager;
class TZEVScheduleParams;
class TZEVTreeNode;
class TZEVVirtualTree;
class TZVBSettings;

namespace Ui {
class TframeScheduledTasks;
}

// The fixed start of the system scheduler's task names.
extern const QString kTaskNamePrefix;

class TframeScheduledTasks : public QWidget {
    Q_OBJECT
public:
    explicit TframeScheduledTasks(QWidget* parent = nullptr);
    ~TframeScheduledTasks() override;

    // Sources; nullptr: the program's at the time of use.
    TBackupSetsManager* Manager = nullptr;
    TZVBSettings* Settings = nullptr;
    TZEVMsScheduler* Scheduler = nullptr;
    TBackupSetManager* Controller = nullptr;
    // When set, "Edit" and the double click call it instead (the profile editor edits its own
    // working copy).
    std::function<void()> OnEdit;

    void Init();
    TZEVVirtualTree* Tree() const;

    // Every loaded profile's schedules in list order (grouped as the setting says), sorted.
    void RefreshAll();
    // Binds the profile (nullptr: all profiles again) and lists only its schedules, never grouped.
    void ShowProfile(TBackupSet* profile);
    TBackupSet* BoundProfile() const { return FBound; }
    void Refresh();
    void AddProfileSchedules(TBackupSet* profile, bool grouped);
    // Drops every node of the profile (before it is freed).
    void RemoveProfile(TBackupSet* profile);

    TZEVTreeNode* FocusedNode() const;
    // The schedule of a schedule node (looked up by its id), nullptr when gone.
    static TZEVScheduleParams* NodeSchedule(const TZEVTreeNode* node);
    QString CellText(const TZEVTreeNode* node, int column) const;

    // The pop-up menu's entries for the focused node and the binding.
    QMenu* PopupMenu() const { return FPopup; }
    void UpdatePopupMenu();
    QAction* MenuAction(const QString& objectName) const;

    // "Edit" (also double click), "Edit Profile", "Open Profile", "Run", "Group By Profiles".
    void EditSchedule();
    void EditProfile();
    void OpenProfile();
    void RunSchedule();
    void ToggleGroupByProfiles();

private:
    TBackupSetsManager* ProfileList() const;
    TZVBSettings* ProgramSettings() const;
    TZEVMsScheduler* TaskScheduler() const;
    TBackupSetManager* OpenController() const;
    TZEVTreeNode* AddScheduleNode(TZEVTreeNode* parent, TBackupSet* profile, TZEVScheduleParams* schedule);
    void CreatePopupMenu();
    // The system scheduler's facts of a task, asked once per refresh before the rows are built
    // (each question waits on the service manager, which may turn the event loop).
    struct TTaskFacts {
        bool Enabled = false;
        TZEVMSTaskInfo Info;
    };
    void ReadTaskFacts(const QList<TBackupSet*>& profiles);
    TTaskFacts TaskFacts(const QString& title);

    std::unique_ptr<Ui::TframeScheduledTasks> ui;
    QMenu* FPopup = nullptr;
    TBackupSet* FBound = nullptr;
    QHash<QString, TTaskFacts> FTaskFacts;
};
