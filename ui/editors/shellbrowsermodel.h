// The file browser of the sources page: a lazy tree of folders and files. A folder is listed on a
// worker thread the first time it is expanded and shows one "Scanning..." row until then; links
// are shown as links and never listed. The model keeps check states, node kinds, flags and
// comments; what a click on a check box means is decided by OnCheck. GUI thread only.
#pragma once
#include <QAbstractItemModel>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TBackupItem;

// Node kinds of the browser.
enum : int { bnkNone = 0, bnkItem = 9, bnkFolder = 16, bnkFile = 18 };

struct TZEVShellNode {
    enum TListState { lsNotListed, lsScanning, lsListed };

    QString Name;
    QString Path; // POSIX
    bool IsFolder = false;
    bool IsLink = false;
    bool IsPlaceholder = false; // the "Scanning..." row
    int64_t Size = 0;
    int64_t MTime = 0; // seconds since 1970
    uint32_t Attributes = 0;
    QString TypeText;

    bool CheckBox = false;
    bool Checked = false;
    int Kind = bnkNone;
    TBackupItem* Item = nullptr;
    bool Filtered = false;
    bool Excluded = false;
    QString Comment;

    TListState ListState = lsNotListed;
    TZEVShellNode* Parent = nullptr; // nullptr for a top-level node
    std::vector<std::unique_ptr<TZEVShellNode>> Children;

    int RowIndex = 0; // row below the parent (or the top level)
    int Row() const { return RowIndex; }
    int Level() const;
    // The folder may be listed: a folder that is no link.
    bool Expandable() const { return IsFolder && !IsLink && !IsPlaceholder; }
};

class TZEVShellBrowserModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Columns { colName, colSize, colType, colModified, colAttributes, colComment, colCount };

    explicit TZEVShellBrowserModel(QObject* parent = nullptr);
    ~TZEVShellBrowserModel() override;

    // Replaces the tree by top-level folders (caption, POSIX path); every node goes through
    // OnInitNode before it is shown.
    void SetTopLevel(const QList<QPair<QString, QString>>& folders);
    void Clear();
    int TopLevelCount() const { return int(FTop.size()); }
    TZEVShellNode* TopLevel(int row) const { return FTop[size_t(row)].get(); }

    // Starts listing a folder node that was never listed; nothing for other nodes.
    void Expand(TZEVShellNode* node);
    // Listings under way.
    int PendingListings() const { return FPending; }

    // Depth-first order over all nodes; nullptr at the end. Placeholders are skipped.
    TZEVShellNode* NextNode(const TZEVShellNode* node) const;
    TZEVShellNode* FirstNode() const { return FTop.empty() ? nullptr : FTop.front().get(); }
    // The node with this path among the listed nodes (exact), nullptr when none.
    TZEVShellNode* FindNode(const QString& path) const;
    // Repaints a node's row / the rows of a whole subtree.
    void NodeChanged(TZEVShellNode* node);
    void SubtreeChanged(TZEVShellNode* node);

    TZEVShellNode* NodeFromIndex(const QModelIndex& index) const;
    QModelIndex IndexOf(const TZEVShellNode* node, int column = 0) const;

    // Node set-up as the tree creates a node (the parent is already in place).
    std::function<void(TZEVShellNode* node)> OnInitNode;
    // A click on a check box: the node and the state asked for.
    std::function<void(TZEVShellNode* node, bool checked)> OnCheck;

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct TListing;
    std::unique_ptr<TZEVShellNode> MakeNode(TZEVShellNode* parent, const QString& name, const QString& path);
    void AddPlaceholder(TZEVShellNode* node);
    void Listed(TZEVShellNode* node, quint64 generation, std::shared_ptr<TListing> listing, size_t from);

    std::vector<std::unique_ptr<TZEVShellNode>> FTop;
    quint64 FGeneration = 0; // changes when the tree is replaced: older listings are dropped
    int FPending = 0;
};
