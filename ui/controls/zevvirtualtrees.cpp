/*
 * Shows a tree of TZEVTreeNode objects in a QTreeView with icons, check boxes, button cells and
 * grid lines. The model owns the nodes through unique_ptr lists below a hidden FRoot; an index
 * carries the node pointer, and FRow has to match the node's place in its list. Changes are told
 * to the views at once or, while FUpdating or FInserting is set, by the enclosing Begin/End pair.
 * Where a hook such as OnGetText is set, it replaces the default source. The delegate paints what
 * data() returns and asks the tree for the hot and pressed button, which the mouse handlers
 * maintain.
 */
#include "zevvirtualtrees.h"

#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevimagelist.h"
#include "zevreadablecolor.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QHeaderView>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// ---- TZEVTreeNode -----------------------------------------------------------------------------
int TZEVTreeNode::Level() const
{
    int level = 0;
    // The hidden root has no parent and ends the loop uncounted: a top-level node is at level 0,
    // its child at 1.
    for (const TZEVTreeNode* p = FParent; p && p->FParent; p = p->FParent)
        ++level;
    return level;
}

// ---- TZEVNodeModel ----------------------------------------------------------------------------
TZEVNodeModel::TZEVNodeModel(QObject* parent) : QAbstractItemModel(parent)
{
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        SetImages(dm->ImageListTreeViews(), dm->ImageListTreeViewsEx());
}

TZEVNodeModel::~TZEVNodeModel()
{
    FUpdating = 1; // no signals while the model dies
    // Deleting from the back leaves Renumber() nothing to do. OnFreeNode still runs for each node
    // here, so whatever the hook uses has to outlive the model.
    while (FRoot.ChildCount() > 0)
        DeleteNode(FRoot.FChildren.back().get());
}

void TZEVNodeModel::SetColumns(const QList<TZEVTreeColumn>& columns)
{
    // Another set of columns changes the model's shape, so it is told as a reset; views lose
    // selection and expansion with it.
    beginResetModel();
    FColumns = columns;
    endResetModel();
}

void TZEVNodeModel::SetButtonText(int column, const QString& text)
{
    if (column < 0 || column >= FColumns.size())
        return;
    FColumns[column].ButtonText = text;
    if (FRoot.ChildCount() > 0)
        emit dataChanged(index(0, column), index(FRoot.ChildCount() - 1, column));
}

void TZEVNodeModel::SetImages(TZEVImageList* images, TZEVImageList* namedIcons)
{
    FImages = images;
    FNamedIcons = namedIcons;
    // The cache key holds image numbers, not the list they come from, so pixmaps of the old lists
    // would otherwise stay in use.
    FDecorationCache.clear();
}

TZEVTreeNode* TZEVNodeModel::AddChild(TZEVTreeNode* parent, const TZEVBNodeData& data)
{
    return AddChild(parent, TZEVBNodeData(data));
}

// Appends the node as last child; a null parent means the top level. FRow is taken before the node
// enters the list, when the child count equals its future position.
TZEVTreeNode* TZEVNodeModel::AddChild(TZEVTreeNode* parent, TZEVBNodeData&& data)
{
    TZEVTreeNode* p = parent ? parent : &FRoot;
    auto node = std::make_unique<TZEVTreeNode>();
    node->Data = std::move(data);
    node->FParent = p;
    node->FRow = p->ChildCount();
    TZEVTreeNode* raw = node.get();
    // Announces one row, unless an enclosing update or BeginInsertChildren() already covers it; a
    // second announcement would give the views a wrong row count.
    if (!FUpdating && !FInserting) {
        const QModelIndex pi = parent ? IndexOf(parent) : QModelIndex();
        beginInsertRows(pi, raw->FRow, raw->FRow);
        p->FChildren.push_back(std::move(node));
        ++FTotal;
        endInsertRows();
    } else {
        p->FChildren.push_back(std::move(node));
        ++FTotal;
    }
    return raw;
}

// Works from the leaves upward, so OnFreeNode sees a node whose own data is intact and whose
// children are already cleared. FTotal drops by the direct children at each level and the caller
// takes off the node itself: a node with two children, one of which has three, gives 3 + 2 here
// and 1 there.
void TZEVNodeModel::FreeSubtree(TZEVTreeNode* node)
{
    for (auto& child : node->FChildren)
        FreeSubtree(child.get());
    if (OnFreeNode)
        OnFreeNode(node);
    // Kept as bare addresses for EndLayoutUpdate(), which must not follow a pointer to a freed
    // node.
    if (FLayoutUpdate)
        FLayoutFreed.insert(node);
    ClearNodeData(node->Data);
    FTotal -= int(node->FChildren.size());
}

// The node leaves the list and its later siblings are renumbered before its data is freed, so a
// hook that walks the tree no longer meets it. The memory goes when the local owner leaves scope,
// after endRemoveRows().
void TZEVNodeModel::DeleteNode(TZEVTreeNode* node)
{
    if (!node || node == &FRoot)
        return;
    TZEVTreeNode* p = node->FParent;
    const int row = node->FRow;
    if (!FUpdating)
        beginRemoveRows(p == &FRoot ? QModelIndex() : IndexOf(p), row, row);
    std::unique_ptr<TZEVTreeNode> owned = std::move(p->FChildren[size_t(row)]);
    p->FChildren.erase(p->FChildren.begin() + row);
    Renumber(p, row);
    FreeSubtree(owned.get());
    --FTotal;
    if (!FUpdating)
        endRemoveRows();
}

// Null stands for the top level. The rows go in a single removal signal, and the swap empties the
// list before the hooks run.
void TZEVNodeModel::DeleteChildren(TZEVTreeNode* node)
{
    TZEVTreeNode* p = node ? node : &FRoot;
    if (p->FChildren.empty())
        return;
    if (!FUpdating)
        beginRemoveRows(p == &FRoot ? QModelIndex() : IndexOf(p), 0, p->ChildCount() - 1);
    std::vector<std::unique_ptr<TZEVTreeNode>> gone;
    gone.swap(p->FChildren);
    for (auto& child : gone) {
        FreeSubtree(child.get());
        --FTotal;
    }
    if (!FUpdating)
        endRemoveRows();
}

void TZEVNodeModel::Clear()
{
    if (FUpdating) {
        DeleteChildren(nullptr);
        return;
    }
    beginResetModel();
    // The raised counter keeps DeleteChildren() from announcing removed rows in the middle of a
    // reset.
    ++FUpdating;
    DeleteChildren(nullptr);
    --FUpdating;
    endResetModel();
}

// Goes through the tree in display order: first child, else next sibling, else the next sibling of
// the nearest ancestor that has one; null after the last node. It visits loaded nodes and fetches
// nothing.
TZEVTreeNode* TZEVNodeModel::NextNode(const TZEVTreeNode* node) const
{
    if (!node)
        return nullptr;
    if (!node->FChildren.empty())
        return node->FChildren.front().get();
    for (const TZEVTreeNode* n = node; n && n != &FRoot; n = n->FParent) {
        const TZEVTreeNode* p = n->FParent;
        if (n->FRow + 1 < p->ChildCount())
            return p->Child(n->FRow + 1);
    }
    return nullptr;
}

// Calls may be nested; the outermost pair makes the reset. Changes in between send no row signals,
// and the views lose selection and expansion. The layout pair uses the same counter, so each begin
// needs its own kind of end.
void TZEVNodeModel::BeginUpdate()
{
    if (FUpdating++ == 0)
        beginResetModel();
}

void TZEVNodeModel::EndUpdate()
{
    if (FUpdating > 0 && --FUpdating == 0)
        endResetModel();
}

// Keeps selection and expansion where BeginUpdate() would lose them. The persistent indexes are
// remembered together with their nodes, because rows may be different at the end.
void TZEVNodeModel::BeginLayoutUpdate()
{
    // Inside another update the change is told by that one.
    if (FUpdating++ > 0)
        return;
    FLayoutUpdate = true;
    // Comes before the list is read, since views may create persistent indexes in response to the
    // signal.
    emit layoutAboutToBeChanged();
    FLayoutBefore = persistentIndexList();
    FLayoutNodes.clear();
    FLayoutNodes.reserve(FLayoutBefore.size());
    for (const QModelIndex& i : std::as_const(FLayoutBefore))
        FLayoutNodes.append(NodeFromIndex(i));
}

void TZEVNodeModel::EndLayoutUpdate()
{
    if (FUpdating == 0 || --FUpdating > 0 || !FLayoutUpdate)
        return;
    FLayoutUpdate = false;
    QModelIndexList after;
    after.reserve(FLayoutBefore.size());
    // Each index moves to the present row of its node. Freed nodes are recognised by address
    // before IndexOf() could read them, and their indexes become invalid.
    for (qsizetype i = 0; i < FLayoutBefore.size(); ++i) {
        const TZEVTreeNode* node = FLayoutNodes.at(i);
        after.append(FLayoutFreed.contains(node) ? QModelIndex() : IndexOf(node, FLayoutBefore.at(i).column()));
    }
    changePersistentIndexList(FLayoutBefore, after);
    FLayoutBefore.clear();
    FLayoutNodes.clear();
    FLayoutFreed.clear();
    emit layoutChanged();
}

// Announces several rows in one signal: with three children present and a count of 2, rows 3 to 4.
// The caller then has to add exactly that many nodes to the same parent and call
// EndInsertChildren(). Inside BeginUpdate(), or for a count of 0, nothing is announced and the end
// call returns at once.
void TZEVNodeModel::BeginInsertChildren(TZEVTreeNode* parent, int count)
{
    if (FUpdating || FInserting || count <= 0)
        return;
    const TZEVTreeNode* p = parent ? parent : &FRoot;
    beginInsertRows(parent ? IndexOf(parent) : QModelIndex(), p->ChildCount(), p->ChildCount() + count - 1);
    FInserting = true;
}

void TZEVNodeModel::EndInsertChildren()
{
    if (!FInserting)
        return;
    FInserting = false;
    endInsertRows();
}

bool TZEVNodeModel::canFetchMore(const QModelIndex& parent) const
{
    // An invalid index has no node, so the top level is reported as complete.
    const TZEVTreeNode* node = NodeFromIndex(parent);
    return node && OnCanFetchMore && OnCanFetchMore(node);
}

void TZEVNodeModel::fetchMore(const QModelIndex& parent)
{
    TZEVTreeNode* node = NodeFromIndex(parent);
    if (node && OnFetchMore && OnCanFetchMore && OnCanFetchMore(node))
        OnFetchMore(node);
}

void TZEVNodeModel::InvalidateNode(TZEVTreeNode* node)
{
    if (!node || FUpdating || FColumns.isEmpty())
        return;
    emit dataChanged(IndexOf(node, 0), IndexOf(node, int(FColumns.size()) - 1));
}

// Records the state in the node and announces the image roles; it does not open or close the row
// in the view. The tree calls it from its expanded and collapsed signals.
void TZEVNodeModel::SetExpandedState(TZEVTreeNode* node, bool expanded)
{
    if (!node || node->Expanded == expanded)
        return;
    node->Expanded = expanded;
    if (!FUpdating)
        emit dataChanged(IndexOf(node, 0), IndexOf(node, 0), {Qt::DecorationRole, ImageIndexRole});
}

TZEVTreeNode* TZEVNodeModel::NodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TZEVTreeNode*>(index.internalPointer()) : nullptr;
}

// Reads the row from FRow without a search, which is why lists have to be renumbered after each
// change. The root gives an invalid index, Qt's form for the top level.
QModelIndex TZEVNodeModel::IndexOf(const TZEVTreeNode* node, int column) const
{
    if (!node || node == &FRoot)
        return QModelIndex();
    return createIndex(node->FRow, column, const_cast<TZEVTreeNode*>(node));
}

QString TZEVNodeModel::CellText(const TZEVTreeNode* node, int column) const
{
    return OnGetText ? OnGetText(node, column) : NodeText(node, column);
}

QString TZEVNodeModel::NodeText(const TZEVTreeNode* node, int column)
{
    switch (column) {
    case 0: return node->Data.Caption;
    case 1: return node->Data.Text1;
    case 2: return node->Data.Text2;
    case 3: return node->Data.Text3;
    case 4: return node->Data.Text4;
    default: return QString();
    }
}

void TZEVNodeModel::SetSortColumn(int column, Qt::SortOrder order)
{
    // Just stores the choice; the nodes move when SortTree() runs.
    FSortColumn = column;
    FSortOrder = order;
}

int TZEVNodeModel::Compare(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const
{
    if (OnCompareNodes)
        return OnCompareNodes(a, b, column);
    int result = 0;
    TZEVBEventHandler::CompareNodes(this, a, b, column, result);
    return result;
}

void TZEVNodeModel::Renumber(TZEVTreeNode* parent, int from)
{
    for (int i = from; i < parent->ChildCount(); ++i)
        parent->FChildren[size_t(i)]->FRow = i;
}

// Descending order swaps the comparison and does not reverse the list, so equal nodes keep their
// present order in both directions. Rows are renumbered before the next level is sorted, as
// IndexOf() relies on them.
void TZEVNodeModel::SortLevel(TZEVTreeNode* parent, int column, bool descending)
{
    auto& c = parent->FChildren;
    if (c.size() > 1) {
        std::stable_sort(c.begin(), c.end(), [&](const auto& a, const auto& b) {
            const int r = Compare(a.get(), b.get(), column);
            return descending ? r > 0 : r < 0;
        });
        Renumber(parent);
    }
    for (auto& child : c)
        if (!child->FChildren.empty())
            SortLevel(child.get(), column, descending);
}

// Fetches held-back children before sorting. OnFetchMore has to make progress, because the loop
// repeats until OnCanFetchMore says no; NextNode() then walks into the new children too. A sort
// column outside the header leaves the order as it is.
void TZEVNodeModel::SortTree()
{
    if (FSortColumn < 0 || FSortColumn >= FColumns.size())
        return;
    // Children kept back are sorted with the others.
    if (OnCanFetchMore && OnFetchMore)
        for (TZEVTreeNode* node = FirstNode(); node; node = NextNode(node))
            while (OnCanFetchMore(node))
                OnFetchMore(node);
    // The enclosing update tells the views, so the nodes are sorted without signals.
    if (FUpdating) {
        SortLevel(&FRoot, FSortColumn, FSortOrder == Qt::DescendingOrder);
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<TZEVTreeNode*> nodes;
    nodes.reserve(before.size());
    for (const QModelIndex& i : before)
        nodes.append(NodeFromIndex(i));
    // The nodes were noted before this step, because the old indexes name rows that the sort
    // changes. Mapping them afterwards lets selection and expansion follow their nodes.
    SortLevel(&FRoot, FSortColumn, FSortOrder == Qt::DescendingOrder);
    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i)
        after.append(IndexOf(nodes.at(i), before.at(i).column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TZEVNodeModel::sort(int column, Qt::SortOrder order)
{
    SetSortColumn(column, order);
    SortTree();
}

QModelIndex TZEVNodeModel::index(int row, int column, const QModelIndex& parent) const
{
    const TZEVTreeNode* p = parent.isValid() ? NodeFromIndex(parent) : &FRoot;
    if (row < 0 || row >= p->ChildCount() || column < 0 || column >= FColumns.size())
        return QModelIndex();
    return createIndex(row, column, p->Child(row));
}

QModelIndex TZEVNodeModel::parent(const QModelIndex& child) const
{
    const TZEVTreeNode* n = NodeFromIndex(child);
    if (!n || n->FParent == &FRoot)
        return QModelIndex();
    // By Qt convention a parent index lies in column 0; rowCount() matches this and reports no
    // children for other columns.
    return createIndex(n->FParent->FRow, 0, n->FParent);
}

int TZEVNodeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const TZEVTreeNode* p = parent.isValid() ? NodeFromIndex(parent) : &FRoot;
    return p->ChildCount();
}

int TZEVNodeModel::columnCount(const QModelIndex&) const
{
    return int(FColumns.size());
}

QPixmap TZEVNodeModel::Decoration(const TZEVTreeNode* node) const
{
    // A named icon needs an index above 0; at 0 or below the image comes from the event handler.
    const bool named = node->Data.NamedIconIndex > 0 && FNamedIcons;
    const int image = named ? node->Data.NamedIconIndex : TZEVBEventHandler::GetImageIndex(node, ikNormal);
    const int overlay = TZEVBEventHandler::GetImageIndex(node, ikOverlay);
    if (image < 0 || !FImages)
        return QPixmap();
    // Packs the choice into one number: plain image 5 with overlay 0 gives 5 * 2^20 + 1 = 5242881.
    // The overlay is stored plus one, so that -1 for none becomes 0. Image and overlay values have
    // to stay below 2^20, or keys would overlap.
    const qint64 key = (qint64(named) << 40) | (qint64(image) << 20) | qint64(overlay + 1);
    auto it = FDecorationCache.constFind(key);
    if (it != FDecorationCache.constEnd())
        return *it;
    QPixmap p = (named ? FNamedIcons : FImages)->Pixmap(image);
    if (!p.isNull() && overlay >= 0) {
        // Overlay images are registered from the tree-view list: 0 is image 18, 1 image 34.
        static const int overlayImages[] = {zevbimages::tvOverlayMissing, zevbimages::tvOverlayLink};
        // Keeps the index within the two-entry table. Painting detaches p from a pixmap it may
        // share with the image list, so the list's picture stays without overlay.
        if (overlay < 2) {
            QPainter painter(&p);
            FImages->Draw(painter, 0, 0, overlayImages[overlay]);
        }
    }
    FDecorationCache.insert(key, p);
    return p;
}

TZEVBTextLook TZEVNodeModel::TextLook(const TZEVTreeNode* node, int column) const
{
    return OnPaintText ? OnPaintText(node, column) : TZEVBEventHandler::PaintText(node, column);
}

QColor TZEVNodeModel::CellBackground(const TZEVTreeNode* node, int column) const
{
    return ZEVBackgroundForBase(OnCellBackground ? OnCellBackground(node, column)
                                                 : TZEVBEventHandler::BeforeCellPaint(node));
}

void TZEVNodeModel::SetColumnAlignment(int column, Qt::Alignment alignment)
{
    if (column < 0 || column >= FColumns.size())
        return;
    // Just the horizontal part is kept; data() and headerData() add the vertical centre. An
    // alignment of 0 leaves the choice to the view.
    FColumns[column].Alignment = alignment & Qt::AlignHorizontal_Mask;
    emit headerDataChanged(Qt::Horizontal, column, column);
    if (FRoot.ChildCount() > 0)
        emit dataChanged(index(0, column), index(FRoot.ChildCount() - 1, column), {Qt::TextAlignmentRole});
}

QVariant TZEVNodeModel::data(const QModelIndex& index, int role) const
{
    const TZEVTreeNode* node = NodeFromIndex(index);
    if (!node)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(node, column);
    case Qt::DecorationRole:
        if (column == 0) {
            const QPixmap p = Decoration(node);
            if (!p.isNull())
                return p;
        }
        return {};
    case Qt::ToolTipRole: {
        const QString hint = OnGetHint ? OnGetHint(node) : TZEVBEventHandler::GetHint(node);
        return hint.isEmpty() ? QVariant() : QVariant(ZEVPlainToolTip(QString(hint).replace(QLatin1String("\r\n"), "\n")));
    }
    case Qt::ForegroundRole: {
        // A fixed text colour, and the palette's text on a fixed background, readable on that
        // background.
        const QColor background = CellBackground(node, column);
        QColor text = TextLook(node, column).Colour;
        if (!text.isValid() && background.isValid())
            text = QApplication::palette().color(QPalette::Text);
        // With neither a fixed colour nor a fixed background, the view's own text colour applies.
        if (!text.isValid())
            return {};
        return ZEVReadableColor(text, background.isValid() ? background
                                                           : QApplication::palette().color(QPalette::Base));
    }
    case Qt::FontRole:
        if (TextLook(node, column).StrikeOut) {
            QFont f;
            f.setStrikeOut(true);
            return f;
        }
        return {};
    case Qt::BackgroundRole: {
        const QColor c = CellBackground(node, column);
        return c.isValid() ? QVariant(c) : QVariant();
    }
    case Qt::TextAlignmentRole:
        if (column < FColumns.size() && FColumns.at(column).Alignment)
            return int(FColumns.at(column).Alignment | Qt::AlignVCenter);
        return {};
    case Qt::CheckStateRole:
        return column == 0 && node->CheckBox ? QVariant(int(node->CheckState)) : QVariant();
    case NodeKindRole:
        return int(node->Data.Kind);
    case ImageIndexRole:
        return TZEVBEventHandler::GetImageIndex(node, ikNormal);
    case OverlayIndexRole:
        return TZEVBEventHandler::GetImageIndex(node, ikOverlay);
    case ButtonColumnRole:
        // The same value for each cell of the row; the delegate compares it with the column it is
        // painting.
        return node->ButtonColumn;
    case ButtonTextRole:
        return column < FColumns.size() ? FColumns.at(column).ButtonText : QString();
    case StrikeOutRole:
        return TextLook(node, column).StrikeOut;
    case NodePointerRole:
        // The delegate turns this number back into a node pointer, so it is valid just as long as
        // the node exists.
        return QVariant::fromValue(quintptr(node));
    default:
        return {};
    }
}

bool TZEVNodeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TZEVTreeNode* node = NodeFromIndex(index);
    // The check state of a node with a check box is the one thing a view can change; other edits
    // are refused.
    if (!node || role != Qt::CheckStateRole || !node->CheckBox)
        return false;
    node->CheckState = Qt::CheckState(value.toInt());
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TZEVNodeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= FColumns.size())
        return {};
    if (role == Qt::DisplayRole)
        return FColumns.at(section).Text;
    if (role == Qt::TextAlignmentRole && FColumns.at(section).Alignment)
        return int(FColumns.at(section).Alignment | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TZEVNodeModel::flags(const QModelIndex& index) const
{
    const TZEVTreeNode* node = NodeFromIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->CheckBox && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    // Qt takes this flag as a promise and offers no expanding, so a node whose children are
    // fetched later needs at least one of them loaded.
    if (node->ChildCount() == 0)
        f |= Qt::ItemNeverHasChildren;
    return f;
}

// ---- elision ----------------------------------------------------------------------------------
namespace {
// Dynamic property on the view that holds the list of path columns. Delegates look it up for each
// cell, so the rule works without a special view class.
const char* const kPathColumnsProperty = "zevbPathColumns";

// The elision rule on a view whose delegate is not a tree delegate.
class TZEVElideDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = CellElideMode(*option, index);
    }
};
} // namespace

// Cuts the given columns in the middle, so that the start of a path and its file name stay
// visible, and the others on the right. Another call replaces the list.
void ElidePathColumnsInTheMiddle(QAbstractItemView* view, const QList<int>& columns)
{
    if (!view)
        return;
    QVariantList list;
    for (int column : columns)
        list << column;
    view->setProperty(kPathColumnsProperty, list);
    view->setTextElideMode(Qt::ElideRight);
    // A tree delegate applies the rule already and is kept, and a repeated call installs no second
    // elide delegate. dynamic_cast is needed because TZEVElideDelegate has no Q_OBJECT. The view
    // becomes the parent, since setItemDelegate() does not take ownership.
    if (!qobject_cast<TZEVTreeDelegate*>(view->itemDelegate()) && !dynamic_cast<TZEVElideDelegate*>(view->itemDelegate()))
        view->setItemDelegate(new TZEVElideDelegate(view));
}

Qt::TextElideMode CellElideMode(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const QVariant columns = option.widget ? option.widget->property(kPathColumnsProperty) : QVariant();
    // A view without the property keeps its own mode, so both delegates can ask here
    // unconditionally.
    if (!columns.isValid())
        return option.textElideMode;
    return columns.toList().contains(QVariant(index.column())) ? Qt::ElideMiddle : Qt::ElideRight;
}

// ---- TZEVTreeDelegate -------------------------------------------------------------------------
TZEVTreeDelegate::TZEVTreeDelegate(TZEVVirtualTree* tree) : QStyledItemDelegate(tree), FTree(tree) {}

void TZEVTreeDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = CellElideMode(*option, index);
}

QSize TZEVTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The minimum height is applied to rows without a button as well: the tree uses uniform row
    // heights, where the height measured for one row serves for the others.
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Room for a push button's bold caption.
    const int button = QFontMetrics(option.font).height() + 6;
    return QSize(s.width(), std::max(s.height(), button));
}

// Paints from back to front: fixed background, Qt's own item, button, grid lines. The button has
// to come after the item to cover it, and the lines last so that nothing hides them. A selected
// cell gets no fixed background, which leaves the highlight visible.
void TZEVTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.isValid() && !(option.state & QStyle::State_Selected))
        painter->fillRect(option.rect, background.value<QColor>());
    QStyleOptionViewItem opt = option;
    if (index.data(TZEVNodeModel::StrikeOutRole).toBool())
        opt.font.setStrikeOut(true);
    const bool button = index.data(TZEVNodeModel::ButtonColumnRole).toInt() == index.column();
    if (button)
        opt.text.clear();
    QStyledItemDelegate::paint(painter, opt, index);
    if (button)
        PaintButton(painter, option.rect, index);
    // Each cell draws just its bottom and right edge, so neighbouring cells do not double a line.
    if (FTree->GridLinesH() || FTree->GridLinesV()) {
        painter->save();
        painter->setPen(QColor(214, 214, 214));
        const QRect r = option.rect;
        if (FTree->GridLinesH())
            painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        if (FTree->GridLinesV())
            painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
        painter->restore();
    }
}

void TZEVTreeDelegate::PaintButton(QPainter* painter, const QRect& cell, const QModelIndex& index) const
{
    const auto* node = reinterpret_cast<const TZEVTreeNode*>(index.data(TZEVNodeModel::NodePointerRole).value<quintptr>());
    const bool hot = node == FTree->HotNode() && index.column() == FTree->HotColumn();
    // Pressed requires hot as well: if the cursor leaves the cell with the mouse button held, the
    // button goes back to its normal look.
    const bool pressed = hot && node == FTree->PressedNode();
    QRect frame = cell.adjusted(1, 1, -1, -1);
    QRect button = frame;
    // The face moves by one pixel while the frame stays, which gives the pushed-in look.
    if (pressed)
        button.translate(1, 1);
    QColor from(240, 240, 240), to(255, 255, 255);
    if (pressed) {
        from = QColor(161, 193, 223);
        to = QColor(237, 243, 249);
    } else if (hot) {
        from = QColor(251, 202, 155);
        to = QColor(252, 215, 180);
    }
    painter->save();
    QLinearGradient gradient(button.topLeft(), button.bottomLeft());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter->fillRect(button, gradient);
    painter->setPen(QColor(214, 214, 214));
    // With a one-pixel pen drawRect() covers one pixel more than the rectangle's size: a frame 78
    // pixels wide has to be drawn with a width of 77.
    painter->drawRect(frame.adjusted(0, 0, -1, -1));
    QFont bold = FTree->font();
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(QColor(45, 89, 135));
    painter->drawText(button, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                      index.data(TZEVNodeModel::ButtonTextRole).toString());
    painter->restore();
}

// ---- TZEVVirtualTree --------------------------------------------------------------------------
TZEVVirtualTree::TZEVVirtualTree(QWidget* parent) : QTreeView(parent), FModel(new TZEVNodeModel(this))
{
    setModel(FModel);
    setItemDelegate(new TZEVTreeDelegate(this));
    // The hot cell has to be found without a pressed mouse button, and Qt sends such move events
    // only with tracking on.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);
    // Copies the view's state into the nodes; a change of the flag in a node does not act on the
    // view.
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& i) { FModel->SetExpandedState(FModel->NodeFromIndex(i), true); });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& i) { FModel->SetExpandedState(FModel->NodeFromIndex(i), false); });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (FHeaderClickSorts)
            TZEVBEventHandler::HeaderClick(this, column, Qt::LeftButton);
    });
    // Nodes that leave the model must not stay hot or pressed.
    auto forget = [this] {
        FHotNode = nullptr;
        FHotColumn = -1;
        FPressedNode = nullptr;
    };
    // Both signals are sent before the change, while the nodes still exist.
    connect(FModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
    connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, forget);
}

void TZEVVirtualTree::SetHeaderColumns(const QList<TZEVTreeColumn>& columns, const QList<int>& widths)
{
    // Has to come first, as the header has no sections to resize until the model has its columns.
    // Surplus widths are ignored, and columns without a width keep theirs.
    FModel->SetColumns(columns);
    for (int i = 0; i < widths.size() && i < columns.size(); ++i)
        header()->resizeSection(i, widths.at(i));
}

void TZEVVirtualTree::SetGridLines(bool horizontal, bool vertical)
{
    FGridLinesH = horizontal;
    FGridLinesV = vertical;
    viewport()->update();
}

void TZEVVirtualTree::SortTree()
{
    FModel->SortTree();
    // The arrow is set by hand, since the constructor does not switch on Qt's own sorting; without
    // a sort column it is hidden.
    if (FModel->SortColumn() >= 0) {
        header()->setSortIndicatorShown(true);
        header()->setSortIndicator(FModel->SortColumn(), FModel->SortDirection());
    } else {
        header()->setSortIndicatorShown(false);
    }
}

TZEVTreeNode* TZEVVirtualTree::FocusedNode() const
{
    return FModel->NodeFromIndex(currentIndex());
}

void TZEVVirtualTree::SetFocusedNode(TZEVTreeNode* node)
{
    // A null node gives an invalid index, which leaves no row current.
    setCurrentIndex(FModel->IndexOf(node));
}

// Outside the cells the result is null and the column is -1.
TZEVTreeNode* TZEVVirtualTree::NodeAt(const QPoint& viewportPos, int* column) const
{
    const QModelIndex i = indexAt(viewportPos);
    if (column)
        *column = i.isValid() ? i.column() : -1;
    return FModel->NodeFromIndex(i);
}

QRect TZEVVirtualTree::CellRect(const TZEVTreeNode* node, int column) const
{
    return visualRect(FModel->IndexOf(node, column));
}

// Repaints the row across the whole viewport without a model signal, because hot and pressed are
// states of the view and not data.
void TZEVVirtualTree::InvalidateNode(TZEVTreeNode* node)
{
    if (!node)
        return;
    const QModelIndex i = FModel->IndexOf(node);
    viewport()->update(QRect(0, visualRect(i).top(), viewport()->width(), visualRect(i).height()));
}

void TZEVVirtualTree::UpdateHot(const QPoint& pos)
{
    // The old row is repainted first, because FHotNode is overwritten below. A node is hot only
    // while the cursor is over its button cell.
    InvalidateNode(FHotNode);
    int column = -1;
    TZEVTreeNode* node = NodeAt(pos, &column);
    if (node && column >= 0 && column == node->ButtonColumn) {
        FHotNode = node;
        FHotColumn = column;
        InvalidateNode(node);
    } else {
        FHotNode = nullptr;
        FHotColumn = -1;
    }
}

void TZEVVirtualTree::mouseMoveEvent(QMouseEvent* event)
{
    UpdateHot(event->position().toPoint());
    QTreeView::mouseMoveEvent(event);
}

void TZEVVirtualTree::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Determined again here, since a press can arrive without a move before it, for instance
        // after scrolling. Off a button FHotNode is null, and so is the pressed node.
        UpdateHot(event->position().toPoint());
        FPressedNode = FHotNode;
    } else {
        FPressedNode = nullptr;
    }
    QTreeView::mousePressEvent(event);
}

// A click counts if the mouse button goes up over the node where it went down. The signal carries
// the column under the cursor at release.
void TZEVVirtualTree::mouseReleaseEvent(QMouseEvent* event)
{
    InvalidateNode(FHotNode);
    if (TZEVTreeNode* pressed = FPressedNode) {
        int column = -1;
        TZEVTreeNode* node = NodeAt(event->position().toPoint(), &column);
        // Cleared before the repaint and the signal, so that the row is drawn unpressed and a slot
        // that deletes the node leaves no pointer to it here.
        FPressedNode = nullptr;
        InvalidateNode(pressed);
        if (node == pressed)
            emit OnNodeButtonClick(this, node, column, 0);
    }
    // Runs after the slots of the click signal, so a slot must not delete the tree directly.
    QTreeView::mouseReleaseEvent(event);
}

// No move event follows once the cursor is outside, so the button would stay highlighted without
// this.
void TZEVVirtualTree::leaveEvent(QEvent* event)
{
    InvalidateNode(FHotNode);
    FHotNode = nullptr;
    FHotColumn = -1;
    QTreeView::leaveEvent(event);
}
