// The synchronisation preview of one pair: the left folder and the right folder, ZIP file or FTP
// folder scanned through the pair's filters, each file's action as the synchronisation would
// decide it, shown in two linked trees (one row per file and side) with a results table of files
// and bytes per action. Single files and folders are excluded or re-included through the pair's
// full-path exclusion lists (relative to the pair's root), in memory: the caller saves. The scan
// runs on a worker behind the progress dialog; it is never re-entered. GUI thread only.
#pragma once
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <vector>

class QMenu;
class TSyncList;
class TZEVSyncManager;
class TZEVTreeNode;
class TZEVVirtualTree;
struct TSyncSortItem;
namespace Ui {
class TframeSyncItemPreview;
}

class TframeSyncItemPreview : public QWidget {
    Q_OBJECT
public:
    explicit TframeSyncItemPreview(QWidget* parent = nullptr);
    ~TframeSyncItemPreview() override;

    void Init();
    void Done();
    void ShowItem(TBackupSet* profile, TBackupItem* item, bool editable);
    void LoadItem();
    void Rescan();
    void Clear();
    void Scan();
    void ScanIfAuto();
    void SetAutoUpdate(bool value) { FAutoUpdate = value; }
    bool AutoUpdate() const { return FAutoUpdate; }
    bool Scanning() const { return FScanning; }
    // Raises the cancel flag of a running scan.
    void CancelScan() { FCancel.store(true); }

    TZEVVirtualTree* LeftTree() const;
    TZEVVirtualTree* RightTree() const;
    TSyncList* SyncList() const { return FSyncList.get(); }
    QMenu* PopupMenu() const { return FMenu; }
    // The five rows of the results list as shown (caption, files, size, action, size, files).
    QList<QStringList> ResultRows() const;
    int ScanCount() const { return FScanCount; }

    // Context menu of a tree (1 left, 2 right): the entry's text and enabled state are set.
    void PopupFor(int treeTag);
    void ExcludeClick();
    void IncludeClick();
    // The folders page (labels) or the mode page (tool buttons) of the pair's editor.
    void EditPair(int page);

signals:
    void ScanStateChanged(bool running);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillResults();
    // The entries the scan left out for their names: the count and the first ones in the message
    // panel, the rest in the box below it.
    void ShowLeftOut();
    // The panel's lines shortened in the middle to its width.
    void ElideLeftOut();
    void HideLeftOut();
    void FillLevel(TZEVTreeNode* leftParent);
    QString CellText(const TZEVTreeNode* node, int column, bool left) const;
    void LinkTrees();
    TSyncSortItem* FocusedRecord(TZEVTreeNode** node = nullptr) const;
    void SetEditingEnabled(bool enabled);
    void ClearTrees();

    std::unique_ptr<Ui::TframeSyncItemPreview> ui;
    QMenu* FMenu = nullptr;
    int FMenuTree = 1;
    QPointer<TBackupSet> FProfile;
    QPointer<TBackupItem> FItem;
    bool FEditable = false;
    std::unique_ptr<TZEVSyncManager> FSyncManager;
    std::unique_ptr<TSyncList> FSyncList;
    std::vector<std::unique_ptr<TSyncSortItem>> FFolderRecords;
    bool FRebuild = true;
    bool FAutoUpdate = false;
    bool FScanning = false;
    bool FLinking = false;
    int FScanCount = 0;
    // The panel's lines in full, each with where it names its entry (PathAt -1: nowhere).
    struct TLeftOutLine {
        QString Line;
        qsizetype PathAt = -1;
        qsizetype PathSize = 0;
    };
    QList<TLeftOutLine> FLeftOutShown;
    std::atomic<bool> FCancel{false};
};
