// The suite's tree view: a QTreeView over one node model of ours whose nodes own a
// TZEVBNodeData, their children, a check state and the column of an in-cell push button. The
// view owning a tree supplies column texts (OnGetText) and may take over comparisons
// (OnCompareNodes); colours, images and hints follow the shared rules of TZEVBEventHandler.
// GUI thread only.
#pragma once
#include "foundation/zevbnodedata.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

#include "zevimagelist.h"
class TZEVVirtualTree;
struct TZEVBTextLook;

class TZEVTreeNode {
public:
    TZEVBNodeData Data;
    int ButtonColumn = -1; // column that shows the node's push button, -1 none
    bool CheckBox = false;
    Qt::CheckState CheckState = Qt::Unchecked;
    bool Expanded = false; // kept by the view

    TZEVTreeNode* Parent() const { return FParent; } // nullptr for a top-level node
    int ChildCount() const { return int(FChildren.size()); }
    TZEVTreeNode* Child(int row) const { return FChildren[size_t(row)].get(); }
    TZEVTreeNode* FirstChild() const { return FChildren.empty() ? nullptr : FChildren.front().get(); }
    int Row() const { return FRow; }
    // Depth below the top level (0 for a top-level node).
    int Level() const;

private:
    friend class TZEVNodeModel;
    TZEVTreeNode* FParent = nullptr; // the model's hidden root for top-level nodes
    int FRow = 0;
    std::vector<std::unique_ptr<TZEVTreeNode>> FChildren;
};

struct TZEVTreeColumn {
    QString Text;
    QString ButtonText; // caption of the push buttons of this column
    // Horizontal alignment of the column's cells and header text; none: the view's default.
    Qt::Alignment Alignment = {};
};

class TZEVNodeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles {
        NodeKindRole = Qt::UserRole + 1,
        ImageIndexRole,   // the image index after the expanded-folder rule
        OverlayIndexRole, // overlay image, -1 none
        ButtonColumnRole,
        ButtonTextRole,
        StrikeOutRole,
        NodePointerRole, // the TZEVTreeNode* as quintptr
    };

    explicit TZEVNodeModel(QObject* parent = nullptr);
    ~TZEVNodeModel() override;

    // ---- columns ----
    void SetColumns(const QList<TZEVTreeColumn>& columns);
    int ColumnCount() const { return int(FColumns.size()); }
    const TZEVTreeColumn& Column(int index) const { return FColumns.at(index); }
    void SetButtonText(int column, const QString& text);
    void SetColumnAlignment(int column, Qt::Alignment alignment);

    // ---- nodes ----
    // Appends a node below parent (nullptr: top level) and returns it.
    TZEVTreeNode* AddChild(TZEVTreeNode* parent, const TZEVBNodeData& data = {});
    TZEVTreeNode* AddChild(TZEVTreeNode* parent, TZEVBNodeData&& data);
    // Frees a node with its children; their texts are cleared and OnFreeNode runs for each.
    void DeleteNode(TZEVTreeNode* node);
    void DeleteChildren(TZEVTreeNode* node);
    void Clear();
    int TopLevelCount() const { return FRoot.ChildCount(); }
    TZEVTreeNode* TopLevel(int row) const { return FRoot.Child(row); }
    TZEVTreeNode* FirstNode() const { return FRoot.FirstChild(); }
    // The node after this one in visiting order (depth first), nullptr at the end.
    TZEVTreeNode* NextNode(const TZEVTreeNode* node) const;
    int TotalCount() const { return FTotal; }
    // Bulk changes: nodes added between the two calls are announced as one reset.
    void BeginUpdate();
    void EndUpdate();
    // Bulk changes announced as one layout change instead: a view keeps the rows it had expanded
    // and selected (a reset forgets them, and each removed row would cost it a walk from every
    // index it keeps up to the root). Indexes of nodes deleted meanwhile become invalid.
    void BeginLayoutUpdate();
    void EndLayoutUpdate();
    // Repaints a node's row.
    void InvalidateNode(TZEVTreeNode* node);
    void SetExpandedState(TZEVTreeNode* node, bool expanded);

    TZEVTreeNode* NodeFromIndex(const QModelIndex& index) const;
    QModelIndex IndexOf(const TZEVTreeNode* node, int column = 0) const;

    // ---- texts, images, sorting ----
    // The text of a cell as the tree shows it: OnGetText when set, else the caption for column
    // 0 and Text1..Text4 for columns 1..4.
    QString CellText(const TZEVTreeNode* node, int column) const;
    // The caption for column 0, Text1..Text4 for columns 1..4, empty otherwise.
    static QString NodeText(const TZEVTreeNode* node, int column);
    std::function<QString(const TZEVTreeNode*, int column)> OnGetText;
    // Comparison of two nodes in a column: <0, 0, >0. Unset: TZEVBEventHandler::CompareNodes.
    std::function<int(const TZEVTreeNode*, const TZEVTreeNode*, int column)> OnCompareNodes;
    // Text colour and strike-out, and the cell background of a view with rules of its own.
    // Unset: TZEVBEventHandler::PaintText and BeforeCellPaint.
    std::function<TZEVBTextLook(const TZEVTreeNode*, int column)> OnPaintText;
    std::function<QColor(const TZEVTreeNode*, int column)> OnCellBackground;
    // The tooltip of a node. Unset: TZEVBEventHandler::GetHint.
    std::function<QString(const TZEVTreeNode*)> OnGetHint;
    TZEVBTextLook TextLook(const TZEVTreeNode* node, int column) const;
    // The cell's background suited to the palette, invalid for none.
    QColor CellBackground(const TZEVTreeNode* node, int column) const;
    // Runs before a node is freed (after it left the model), before its texts are cleared.
    std::function<void(TZEVTreeNode*)> OnFreeNode;
    // Children a view keeps back (a very large folder is shown in parts): OnCanFetchMore tells
    // whether a node has more, OnFetchMore adds the next part. A sort adds them all first.
    std::function<bool(const TZEVTreeNode*)> OnCanFetchMore;
    std::function<void(TZEVTreeNode*)> OnFetchMore;
    // Announces count children appended below parent as one insertion; exactly count AddChild
    // calls for that parent follow, then EndInsertChildren.
    void BeginInsertChildren(TZEVTreeNode* parent, int count);
    void EndInsertChildren();
    // The node images (default: the shared tree-view list) and the named icons.
    void SetImages(TZEVImageList* images, TZEVImageList* namedIcons = nullptr);
    TZEVImageList* Images() const { return FImages.data(); }

    int SortColumn() const { return FSortColumn; } // -1 not sorted
    Qt::SortOrder SortDirection() const { return FSortOrder; }
    void SetSortColumn(int column, Qt::SortOrder order);
    // Reorders every level by the sort column and direction (no-op without a sort column); the
    // nodes keep their identity.
    void SortTree();
    void sort(int column, Qt::SortOrder order) override;
    int Compare(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const;

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    void FreeSubtree(TZEVTreeNode* node);
    void SortLevel(TZEVTreeNode* parent, int column, bool descending);
    static void Renumber(TZEVTreeNode* parent, int from = 0);
    QPixmap Decoration(const TZEVTreeNode* node) const;

    TZEVTreeNode FRoot;
    QList<TZEVTreeColumn> FColumns;
    int FTotal = 0;
    int FUpdating = 0;
    bool FInserting = false;
    // An open layout update: the indexes views kept before it, their nodes, the nodes freed since.
    bool FLayoutUpdate = false;
    QModelIndexList FLayoutBefore;
    QList<TZEVTreeNode*> FLayoutNodes;
    QSet<const TZEVTreeNode*> FLayoutFreed;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    QPointer<TZEVImageList> FImages;
    QPointer<TZEVImageList> FNamedIcons;
    mutable QHash<qint64, QPixmap> FDecorationCache;
};

// Long texts lose their end; in the given columns (folder and file paths) their middle, so that a
// path keeps its last step. A view whose delegate is not ours gets one that does it.
void ElidePathColumnsInTheMiddle(QAbstractItemView* view, const QList<int>& columns);
// The elision of a cell under that rule.
Qt::TextElideMode CellElideMode(const QStyleOptionViewItem& option, const QModelIndex& index);

// Paints backgrounds, grid lines and the in-cell push buttons of a TZEVVirtualTree.
class TZEVTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TZEVTreeDelegate(TZEVVirtualTree* tree);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    void PaintButton(QPainter* painter, const QRect& cell, const QModelIndex& index) const;
    TZEVVirtualTree* FTree;
};

class TZEVVirtualTree : public QTreeView {
    Q_OBJECT
public:
    explicit TZEVVirtualTree(QWidget* parent = nullptr);

    TZEVNodeModel* Model() const { return FModel; }
    // Sets the header: one column per entry (text, width, button caption).
    void SetHeaderColumns(const QList<TZEVTreeColumn>& columns, const QList<int>& widths = {});

    bool GridLinesH() const { return FGridLinesH; }
    bool GridLinesV() const { return FGridLinesV; }
    void SetGridLines(bool horizontal, bool vertical);

    // Header clicks sort the tree (TZEVBEventHandler::HeaderClick); on by default.
    void SetHeaderClickSorts(bool value) { FHeaderClickSorts = value; }
    void SortTree();

    TZEVTreeNode* FocusedNode() const;
    void SetFocusedNode(TZEVTreeNode* node);
    TZEVTreeNode* NodeAt(const QPoint& viewportPos, int* column = nullptr) const;
    QRect CellRect(const TZEVTreeNode* node, int column) const;

    // State of the push buttons, read by the delegate.
    TZEVTreeNode* HotNode() const { return FHotNode; }
    int HotColumn() const { return FHotColumn; }
    TZEVTreeNode* PressedNode() const { return FPressedNode; }

signals:
    // A push button was pressed and the mouse released over the same node (column: where it was
    // released; buttonIndex always 0).
    void OnNodeButtonClick(TZEVVirtualTree* sender, TZEVTreeNode* node, int column, int buttonIndex);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void UpdateHot(const QPoint& pos);
    void InvalidateNode(TZEVTreeNode* node);

    TZEVNodeModel* FModel;
    bool FGridLinesH = false;
    bool FGridLinesV = false;
    bool FHeaderClickSorts = true;
    TZEVTreeNode* FHotNode = nullptr;
    int FHotColumn = -1;
    TZEVTreeNode* FPressedNode = nullptr;
};
