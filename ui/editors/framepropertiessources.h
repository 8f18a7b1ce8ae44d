// The "Sources" page of the profile editor: the profile's items with the commands that add, edit
// and delete them, and a file browser whose check boxes make items and exclusions. It changes
// the bound profile (the editor's working copy) at once; the editor saves.
#pragma once
#include "propertiespage.h"

class QMenu;
class QTabBar;
class QTreeView;
class TBackupItem;
class TframeBackupItems;
class TZEVShellBrowserModel;
struct TZEVShellNode;

namespace Ui {
class framePropertiesSources;
}

class TframePropertiesSources : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TframePropertiesSources(QWidget* parent = nullptr);
    ~TframePropertiesSources() override;

    void Init(TfrmProperties* form) override;
    void Done();
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet*) override {}
    bool ValidatePage() override;

    TBackupSet* Profile() const { return FProfile; }
    TZEVShellBrowserModel* Browser() const { return FModel; }
    // The items view of "All Items".
    TframeBackupItems* ItemsView() const;
    QTreeView* BrowserTree() const;
    // The browser's top level: (caption, POSIX folder).
    static QList<QPair<QString, QString>> TopLevelFolders();
    // Opens the browser at a POSIX folder: collapses the rest, lists and expands the folders on
    // the way and selects it.
    void BrowseTo(const QString& folder);
    // Tests every node below each item node of the item again (the busy cursor shows).
    void ReevaluateItem(TBackupItem* item);
    // "Single Item <<" (synchronisation profiles only).
    void SetSingleItemVisible(bool visible);
    // The toolbar, the item list and the browser (off for the template, whose items are not
    // saved).
    void SetItemsEditable(bool editable);

signals:
    void SingleItemRequested();

private:
    void TabChanged(int index);
    void ResetBrowser();
    void FillItems();
    TBackupItem* SelectedItem() const;
    void UpdateButtons();
    void AddItem(int kind, int subKind);
    void EditItem();
    void DeleteItem();
    void CalculateSize();
    void BrowseItem();
    void ProfileFilters();
    void Deletion();

    void InitNode(TZEVShellNode* node);
    void Evaluate(TZEVShellNode* node, TBackupItem* item);
    void Reevaluate(TZEVShellNode* node);
    void CheckNode(TZEVShellNode* node, bool checked);
    void RemoveItem(TBackupItem* item);
    void NewItem(TZEVShellNode* node);
    void ContinueBrowse();

    void ContextMenu(const QPoint& pos);
    void NodeProperties(TZEVShellNode* node);

    Ui::framePropertiesSources* ui;
    QTabBar* FTabs;
    TZEVShellBrowserModel* FModel;
    TBackupSet* FProfile = nullptr;
    QString FBrowseTarget; // the folder a pending BrowseTo goes to
    bool FTreeOptionsStored = false;
    bool FItemsEditable = true;
};
