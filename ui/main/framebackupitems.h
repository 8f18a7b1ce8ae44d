// The profile items view: the sources of one profile as a tree (backup items grouped by storage
// group and category, or flat in execution order; synchronisation pairs on a page of their own).
// Folder items are browsed on demand through their filters, showing what the profile includes,
// what it excludes and why. Commands add, edit, order, filter, exclude and delete items; in lock
// mode (the main window) each change locks, saves and unlocks the profile, embedded in the
// profile editor nothing is locked or saved. GUI thread only.
#pragma once
#include "foundation/zevbsettings.h"

#include <QHash>
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class QMimeData;
class QStackedWidget;
class TZEVTreeNode;
class TZEVVirtualTree;

namespace Ui {
class TframeBackupItems;
}

// Node object of a storage-group node: the group belongs to a plug-in item whose definition is
// itself a plug-in item. Owned by its node.
class TZEVBackupGroupInfo : public QObject {
    Q_OBJECT
public:
    bool IsPluginItem = false;
};

// Full-path exclusions of a filter set: on, or switched on after the user's yes; false when the
// user said no.
bool EnableFullPathExclusion(TBackupFilterOptions* options);

// Visibility and enabled state of the context menu entries (one row per entry).
struct TItemsMenuState {
    bool AddVisible = false, AddEnabled = false;
    bool MoveVisible = false, MoveUpEnabled = false, MoveDownEnabled = false;
    bool ExploreLeft = false, ExploreRight = false;
    bool Include = false, Exclude = false, Filters = false;
    bool View = false, ViewEnabled = false, Execute = false;
    bool Compare = false, CompareEnabled = false;
    bool ExploreFolder = false, ViewRegistry = false;
    bool DeleteVisible = false, DeleteEnabled = false;
    bool Browse = false, Properties = false;
};

class TframeBackupItems : public QWidget {
    Q_OBJECT
public:
    explicit TframeBackupItems(QWidget* parent = nullptr);
    ~TframeBackupItems() override;

    // The "Properties" window of a file or folder (Windows form), from its lstat data.
    static void ShowFileProperties(const QString& windowsPath, const QString& caption);

    void Init();
    void Done();
    // Binds the profile (nullptr: the empty backup-items page, both trees cleared) and fills the
    // tree of its page.
    void ShowProfile(TBackupSet* profile, bool browse);
    void Refresh();
    void Clear();
    TBackupSet* Profile() const { return FProfile; }
    TProfileItemsViewSettings* GetViewSettings();
    TZEVVirtualTree* GetActiveTree() const;
    TZEVVirtualTree* BackupTree() const;
    TZEVVirtualTree* SyncTree() const;
    QMenu* PopupMenu() const { return FMenu; }
    // The node of an item, nullptr when it has none.
    TZEVTreeNode* ItemNode(TBackupItem* item) const { return FItemNodes.value(item); }

    // 1 when the view changed, else 0.
    int AddItem(int kind, int subKind);
    int EditItem(TBackupItem* item);
    int EditItemGroup(const QString& group, const QString& subGroup);
    void ItemProperties(TZEVVirtualTree* tree = nullptr, TZEVTreeNode* node = nullptr);
    int DeleteItem(TBackupItem* item, const QString& caption, bool noQuestion, bool lockAndSave);
    int DeleteGroup(const QString& group, const QString& subGroup, bool noQuestion, bool lockAndSave);
    // The size preview's figures: size column and the missing-source overlay of an item's node.
    void ShowItemSize(TBackupItem* item, int64_t size, bool sourceMissing);
    // Adds the dropped local names as folder or file items (after the question); the count of
    // names refused.
    int DropNames(const QStringList& posixNames);

    // The menu state for the focused node of the active tree (the whole table in one place).
    TItemsMenuState MenuState() const;

    bool LockProfileOnChange = true;
    bool HideBrowseCommand = true;
    bool UseOwnViewSettings = false;

public slots:
    void menuBINewClick();
    void menuBIMoveUpClick();
    void menuBIMoveDownClick();
    void menuBIExploreFolderLeftClick();
    void menuBIExploreFolderRightClick();
    void menuBIIncludeClick();
    void menuBIExcludeClick();
    void menuBIFiltersClick();
    void menuBIViewClick();
    void menuBICompareClick();
    void menuBIExecuteClick();
    void menuBIExploreFolderClick();
    void menuBIViewRegistryClick();
    void menuBIDeleteClick();
    void menuViewSettingsClick();
    void menuBIPropertiesClick();
    void pmProfileItemsPopup();

signals:
    // The browse entry of the embedding editor.
    void BrowseRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetUpTrees();
    void ForgetItemNode(TZEVTreeNode* node);
    TZEVTreeNode* FindNode(const QString& key, int kind) const;
    TZEVTreeNode* GetGroupNode(TBackupItem* item);
    TZEVTreeNode* ServerNode(TZEVTreeNode* parent, const QString& group, const QString& server, int kind, int image);
    TZEVTreeNode* AddItemNode(TZEVTreeNode* parent, TBackupItem* item, int index);
    void AddPluginSubNodes(TZEVTreeNode* itemNode, TBackupItem* item);
    void ExpandNode(TZEVTreeNode* node);
    void ExpandLocalFolder(TZEVTreeNode* node, TBackupItem* item);
    void ExpandFTPFolder(TZEVTreeNode* node, TBackupItem* item);
    void FinishListing(TZEVTreeNode* node);
    QString BackupCellText(const TZEVTreeNode* node, int column) const;
    QString SyncCellText(const TZEVTreeNode* node, int column) const;
    int CompareBackupNodes(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const;
    TBackupItem* NodeItem(const TZEVTreeNode* node) const;
    TZEVTreeNode* FocusedNode() const;
    // Lock mode: locks (false: refused, the message shown). Embedded: true.
    bool LockForChange();
    void UnlockAfterChange();
    // Lock mode: saves; a failure is an error box. True when saved or embedded.
    bool SaveChange();
    // Lock mode: false (after the warning) when the profile is in use or busy.
    bool CheckInUse();
    void ReopenProfile();
    void RemoveNodeAndEmptyAncestors(TZEVTreeNode* node);
    // The path of a file command: a single-file item's path or a file node's key (Windows form).
    QString FilePathOf(const TZEVTreeNode* node) const;
    void ViewFile(const QString& windowsPath);
    void ExploreFolder(const QString& windowsPath);
    void OpenDropped(const QMimeData* data);

    std::unique_ptr<Ui::TframeBackupItems> ui;
    QMenu* FMenu = nullptr;
    QPointer<TBackupSet> FProfile;
    bool FBrowse = false;
    std::unique_ptr<TProfileItemsViewSettings> FOwnViewSettings;
    QHash<TBackupItem*, TZEVTreeNode*> FItemNodes;
    struct TZEVBProfileLockHolder;
    std::unique_ptr<TZEVBProfileLockHolder> FLock;
    bool FFilling = false;
};
