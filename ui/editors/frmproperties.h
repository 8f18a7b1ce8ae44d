// The profile properties editor: one modal window that creates a profile step by step (wizard)
// or edits a listed profile or the template default.xml (page editor). It works on a profile
// object of its own (the working copy), holds the profile's lock while open, checks each page
// before it is left forward, and writes to disk only when the user finishes.
#pragma once
#include "foundation/zvbdefs.h"
#include "profile/backupset.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

namespace Ui {
class frmProperties;
}

class QCheckBox;
class TZEVCDRW;
class TZEVMsScheduler;
class TZEVBProfileGroups;
class TZEVBWorkSettings;
class TZVBSettings;
class TZEVWizardManager;
class TZEVWizardTemplates;
class TZEVPropertiesPage;
class TZEVSyncFoldersPage;
class TZEVSyncModePage;
class TZEVSchedulePage;
class TframePropertiesSources;
class TZEVStartPage;
class TZEVFinishPage;
class TZEVSourcePage;
class TZEVDestinationPage;
class TZEVLogPage;
class TZEVActionsPage;
class TZEVModePage;
class TZEVStoragePage;
class TZEVOptionsPage;
class TBackupSetsManager;
class TBackupSetManager;

class TfrmProperties : public QDialog {
    Q_OBJECT
public:
    // The program objects default to the main program's; tests may set others before use.
    explicit TfrmProperties(QWidget* parent = nullptr);
    ~TfrmProperties() override;

    TZEVBWorkSettings* WorkSettings = nullptr;
    TZVBSettings* ProgramSettings = nullptr;
    TZEVBProfileGroups* ProfileGroups = nullptr;
    TBackupSetsManager* ProfileList = nullptr;
    TBackupSetManager* OpenProfiles = nullptr;
    TZEVMsScheduler* Scheduler = nullptr;
    TZEVCDRW* Writer = nullptr;

    // A new profile of type in startFolder (Windows form; empty: the profiles folder). 1 when
    // created, 2 otherwise.
    int NewProfile(const QString& startFolder, TZEVBackupSetType type, bool singleSource);
    // A listed profile, or the template when profile is nullptr; page 1 opens the schedules.
    // 1 saved, 2 cancelled, 3 refused (in use).
    int EditProfile(TBackupSet* profile, int startPage);
    void LoadProfile(TBackupSet* profile);
    // False when saving was asked and failed.
    bool StoreProfile(TBackupSet* profile, bool save);
    bool ValidatePage();
    bool ValidatePage(TZEVPropertiesPage* page);
    bool ValidateAllPages();

    // ---- what the caller reads after a result of 1 ----
    TBackupSet* NewProfileObject = nullptr; // owned by the profile list
    bool SchedulesChanged = false;
    bool WindowsTasksChanged = false;
    bool RunProfile() const;
    bool SimulatedRun() const;
    bool RunWizardAgain() const;

    // ---- for the pages ----
    TBackupSet* WorkingCopy() const { return FWorkingCopy; }
    bool IsNewProfile() const { return FNewProfile; }
    bool IsTemplate() const { return FTemplate; }
    bool Initialising() const { return FInitialising; }
    QString StartFolder() const { return FStartFolder; }
    // The new profile's name from the Start page.
    QString NewProfileName() const;
    // "Backup files and registry keys before cleanup" (always true for other types).
    bool BackupFirst() const;
    void SetBackupFirst(bool value);
    // Names of scheduler tasks made and marked for deletion during this editing.
    QStringList TasksCreated;
    QStringList TasksToDelete;
    TZEVWizardManager* Manager() const { return FManager; }
    // The page shown, nullptr when none.
    TZEVPropertiesPage* CurrentPage() const;
    // The page of that object name in the current set, nullptr when absent.
    TZEVPropertiesPage* Page(const QString& objectName) const;
    // The object names of the current page set, in order.
    QStringList PageNames() const;
    void RefreshSummary();
    // The synchronisation pages: "Multiple Items >>" puts the Sources page where the Folders
    // and Mode pages were, "Single Item <<" the reverse (refused while the profile holds two or
    // more items), "Preview..." shows the single pair.
    void SwitchToMultipleItems();
    void SwitchToSingleItem();
    void PreviewSyncItem();

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildPageSet();
    void AddPage(TZEVPropertiesPage* page, bool enabled = true);
    // Puts the pages into the set at position, in order, and renumbers the set.
    void InsertPages(int position, const QList<TZEVPropertiesPage*>& pages);
    void RemovePage(TZEVPropertiesPage* page);
    void ApplyTypeHeader();
    void CentreOnScreen();
    void ApplyBackupFirstRule();
    void PageChanging(QObject* sender, int oldIndex, int newIndex, bool& allow);
    void PageChanged(QObject* sender, int oldIndex, int newIndex);
    void Finish();
    // The archives taken along when the target moved; false: the user keeps the window open.
    bool MoveArchives();
    bool SaveNewProfileExtras();
    void UpdateTemplate();
    int RunModal();
    // Deletes the tasks; those the system scheduler kept (a task already gone is deleted) are
    // named to the user, as they may still start the profile.
    void DeleteTasks(const QStringList& names);
    void Release();
    QString DefaultProfileFile() const;

    Ui::frmProperties* ui;
    TZEVWizardManager* FManager;
    TBackupSet* FWorkingCopy = nullptr;
    TZEVBProfileLock FLock;
    QPointer<TBackupSet> FListedProfile;
    bool FListedWasBusy = false;
    QString FStartFolder;
    bool FNewProfile = false;
    bool FTemplate = false;
    bool FInitialising = false;
    bool FRebuilding = false;

    TZEVStartPage* FStart;
    TZEVFinishPage* FFinish;
    TZEVSourcePage* FSource;
    TframePropertiesSources* FSources;
    QCheckBox* FBackupFirst;
    TZEVDestinationPage* FDestination;
    TZEVModePage* FBackupType;
    TZEVStoragePage* FStorage;
    TZEVLogPage* FLog;
    TZEVActionsPage* FActions;
    TZEVOptionsPage* FOptions;
    TZEVSchedulePage* FSchedule;
    TZEVSyncFoldersPage* FFolders;
    TZEVSyncModePage* FMode;
    QList<TZEVPropertiesPage*> FAllPages;
};
