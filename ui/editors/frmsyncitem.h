// The synchronisation item editor: the "Folders" and "Mode" pages of one pair, as a two-step
// wizard or as a page editor with "OK". Stores into the pair in memory; the caller saves.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSyncItem;
}
class TBackupItem;
class TBackupSet;
class TframeSyncOptionsFolders;
class TframeSyncOptionsMode;
class TZEVWizardManager;
class TZEVWizardPage;

class TfrmSyncItem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSyncItem(QWidget* parent = nullptr);
    ~TfrmSyncItem() override;

    // Loads the pair and shows startPage (1 Folders, 2 Mode, else Folders) without running.
    void Prepare(TBackupSet* profile, TBackupItem* item, bool wizard, int startPage);
    // Prepare, then modal; the modal result (1 OK).
    int Execute(TBackupSet* profile, TBackupItem* item, bool wizard, int startPage);

    TframeSyncOptionsFolders* FoldersFrame() const { return FFolders; }
    TframeSyncOptionsMode* ModeFrame() const { return FMode; }
    TZEVWizardManager* Manager() const { return FManager; }

private:
    void PageChanging(QObject* sender, int oldIndex, int newIndex, bool& allow);
    void PageChanged(QObject* sender, int oldIndex, int newIndex);
    void Finish();
    bool ValidatePage(int index);

    std::unique_ptr<Ui::TfrmSyncItem> ui;
    TZEVWizardManager* FManager;
    TframeSyncOptionsFolders* FFolders;
    TframeSyncOptionsMode* FMode;
    TZEVWizardPage* FFoldersPage = nullptr;
    TZEVWizardPage* FModePage = nullptr;
    bool FLoading = false;
};

// Puts the editor behind the synchronisation item runner.
void InstallSyncItemEditor();
