// The item editor: adds a source item to a profile or edits one (folder, file, registry key,
// FTP folder and plug-in items), edits the located items of a plug-in group, and installs or
// removes plug-ins. It works on the profile's item list directly: a new item is added when a
// kind is chosen and removed again when the dialog is left without storing it. The caller saves
// the profile. GUI thread only.
#pragma once
#include "engine/plugins/zevbplugins.h"
#include "foundation/zvbdefs.h"

#include <QDialog>
#include <QPointer>
#include <memory>

namespace Ui {
class frmBackupItem;
}

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TBackupItem;
class TBackupItemPlugin;
class TBackupSet;
class TZEVButtonEdit;
class TZEVDirectoryEdit;
class TZEVFilenameEdit;
class TZEVFTPConnectionBox;
class TZEVTreeNode;
class TZEVVirtualTree;

class TfrmBackupItem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBackupItem(QWidget* parent = nullptr);
    ~TfrmBackupItem() override;

    // Modal: 1 when the item was stored, 2 otherwise. kind 0 opens the kind tree (wizard mode);
    // fileType (TZEVFileType) matters for biFiles.
    int ExecuteAdd(TBackupSet* profile, int kind, int fileType);
    int ExecuteEdit(TBackupSet* profile, TBackupItem* item);
    // 3 without showing the dialog when the group's plug-in is not installed.
    int ExecuteEditGroup(TBackupSet* profile, const QString& group, const QString& subGroup);

    // The same set-ups without the modal loop (tests show the dialog themselves).
    void PrepareAdd(TBackupSet* profile, int kind, int fileType);
    void PrepareEdit(TBackupSet* profile, TBackupItem* item);
    bool PrepareEditGroup(TBackupSet* profile, const QString& group, const QString& subGroup);

    TBackupItem* CurrentItem() const { return FCurrentItem; }
    bool IsNewItem() const { return FNewItem; }
    TZEVVirtualTree* KindTree() const;
    TZEVVirtualTree* GroupTree() const { return FGroupTree; }
    QWidget* PluginPanel() const { return FPluginPanel; }
    QWidget* ActivePage() const;
    TBackupSet* ScratchProfile() const { return FScratch.get(); }

    // The published handlers the buttons and menus run.
    void btnOkClick();
    void btnAddClick();
    void btnCancelClick();
    void tvItemWizardClick();
    void btnInstallPluginClick();
    void btnGetPluginsClick();
    void menuDeletePluginClick();
    void menuCustomGroupSelectAllClick();
    void menuCustomGroupSelectExistingClick();
    void menuCustomGroupDeselectAllClick();

    // The address of "Get plug-ins"; empty hides the link.
    static QString PluginsSiteURL;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildPages();
    void SetWizardMode(bool on);
    void FillItemWizard();
    void FitKindTreeColumns();
    TZEVTreeNode* AddPluginNode(TBackupItemPlugin* plugin, TZEVTreeNode* pluginsNode);
    void SetCaption(const QString& action);
    void LoadItemPage();
    bool ValidateAndStore();
    bool ValidatePath(const QString& path, const char* emptyMessage);
    bool ValidateFolderPage();
    bool ValidateFilePage();
    bool ValidateRegistryPage();
    bool ValidateFTPPage();
    void StoreItemPage();
    void ShowErrorPage(const QString& text);
    void ShowPage(QWidget* page);
    // The mode's width (750 wizard, 410 edit), wider when the layouts need more.
    void FitWidth();
    void FixTabOrder();
    void SetHeader(const QString& title, int icon);
    void DeleteNewItem();
    void FTPTypeChanged();
    void BrowseFTPPath(bool folders);
    void ShowItemProperties(const QString& windowsPath, const QString& emptyText);
    void ConnectionClick();
    void FiltersClick(bool ftp);

    // Plug-in items.
    void ShowPluginPage(TBackupItem* item);
    void ReleasePluginInstance();
    bool SavePluginPage(TBackupItem* item);
    // False when the plug-in refused its page: the dialog stays open, nothing stored.
    bool StorePluginItem();
    intptr_t HostAppHandle() const;
    // The group page.
    void ShowCustomGroupPage();
    void FillCustomGroupItems();
    void LoadCustomGroupTree();
    bool StoreCustomGroup();
    TBackupItem* AddPluginItem(TBackupSet* target, TBackupItemPlugin* plugin, TBackupItemPluginItem* pluginItem);
    void AddPluginItemIfMissing(TBackupItemPlugin* plugin, TBackupItemPluginItem* pluginItem);
    void StopPreview();
    void SetAllGroupTicks(int mode);
    void ItemWizardMenu(const QPoint& pos);

    std::unique_ptr<Ui::frmBackupItem> ui;
    bool FWizardMode = true;
    bool FFilling = false;
    TZEVTreeNode* FPluginsNode = nullptr;
    // The pages' scroll area: a page taller than the screen scrolls.
    class QScrollArea* FPagesArea = nullptr;
    TBackupItem* FCurrentItem = nullptr;
    TBackupSet* FProfile = nullptr;
    int FItemKind = 0;
    int FFileType = 2; // ftNone
    QString FGroup;
    QString FGroupTitle;
    QString FSubGroup;
    QString FPluginItemStr;
    bool FNewItem = false;
    std::unique_ptr<TBackupSet> FScratch;
    TZEVPluginEntryPoint FPluginEntry = nullptr;
    class TZEVBPreviewThread* FPreview = nullptr;
    bool FPreviewRunning = false;
    intptr_t FPluginInstance = 0;

    // Pages and controls.
    QWidget *FFolderPage = nullptr, *FFilePage = nullptr, *FRegistryPage = nullptr, *FFTPPage = nullptr,
            *FRemotePage = nullptr, *FErrorPage = nullptr, *FGroupPage = nullptr, *FPluginPage = nullptr,
            *FEmptyPage = nullptr;
    TZEVDirectoryEdit* FFolderPath = nullptr;
    QGroupBox* FFolderOptions = nullptr;
    QCheckBox *FSubFolders = nullptr, *FDeleteSubFolders = nullptr, *FDeleteMainFolder = nullptr;
    QPushButton *FFolderFilters = nullptr, *FFolderConnection = nullptr, *FFolderProperties = nullptr;
    QPlainTextEdit *FFolderComment = nullptr, *FFileComment = nullptr, *FRegistryComment = nullptr,
                   *FFTPComment = nullptr;
    TZEVFilenameEdit* FFilePath = nullptr;
    QPushButton *FFileSearch = nullptr, *FFileConnection = nullptr, *FFileProperties = nullptr;
    QLabel* FFileSearchNote = nullptr;
    TZEVButtonEdit* FRegistryKey = nullptr;
    QCheckBox* FSaveReg = nullptr;
    TZEVFTPConnectionBox* FFTPBox = nullptr;
    QRadioButton *FFTPFolders = nullptr, *FFTPFiles = nullptr;
    TZEVButtonEdit *FFTPFolderPath = nullptr, *FFTPFilePath = nullptr;
    QGroupBox* FFTPFolderSettings = nullptr;
    QCheckBox* FFTPSubFolders = nullptr;
    QPushButton* FFTPFilters = nullptr;
    QLabel* FErrorMessage = nullptr;
    TZEVVirtualTree* FGroupTree = nullptr;
    QWidget* FPluginPanel = nullptr;
};

// Puts the item editor behind the main program's dialog runners (add, edit, edit group).
void InstallItemEditor();
