/*
 * Sets up a plug-in's item tree and paints its gradients in two layers. An event filter on the
 * viewport draws the background first; the delegate then draws a gradient in each cell and has its
 * base class draw the content over it. Attach connects both, and the text callback, to the tree,
 * so it has to run before AddNode can add anything. Nodes carry raw data, which CellText turns
 * into text when the model asks for it.
 */
#include "pluginstvcommon.h"
#include "zevreadablecolor.h"

#include "foundation/zevcommon.h"
#include "ui/controls/zevvirtualtrees.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <cmath>

namespace {

const QColor kSelectedTop(122, 165, 211);
const QColor kGrey(240, 240, 240);

void PaintGradient(QPainter* painter, const QRect& rect, const QColor& start, const QColor& end, bool vertical)
{
    const int n = vertical ? rect.height() : rect.width();
    // The list has n + 1 colours, so the index i <= n stays inside it. For a negative n the list
    // is empty and the loop does not run.
    const QList<QColor> colors = GradientLineColors(start, end, n);
    painter->save();
    for (int i = 0; i <= n; ++i) {
        painter->setPen(colors.at(i));
        if (vertical)
            painter->drawLine(rect.left(), rect.top() + i, rect.right(), rect.top() + i);
        else
            painter->drawLine(rect.left() + i, rect.top(), rect.left() + i, rect.bottom());
    }
    painter->restore();
}

// Cells on gradients: a selected row from blue at the top to white, any other cell from grey at
// the left to white; the selection's own fill is left out so the gradient shows.
class TPluginTreeDelegate : public TZEVTreeDelegate {
public:
    using TZEVTreeDelegate::TZEVTreeDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            PaintGradient(painter, option.rect, kSelectedTop, Qt::white, true);
        else
            PaintGradient(painter, option.rect, kGrey, Qt::white, false);
        // The option arrives const, so the selected state is cleared in a copy; with it set, the
        // base class would fill the cell over the gradient.
        QStyleOptionViewItem opt = option;
        opt.state &= ~QStyle::State_Selected;
        TZEVTreeDelegate::paint(painter, opt, index);
    }

protected:
    // The text readable on the light gradient, whatever the palette.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class goes first because it fills the option whose text colour is then
        // adjusted.
        TZEVTreeDelegate::initStyleOption(option, index);
        const QColor behind = (option->state & QStyle::State_Selected) ? kSelectedTop : kGrey;
        option->palette.setColor(QPalette::Text, ZEVReadableColor(option->palette.color(QPalette::Text), behind));
    }
};

// The empty area of the tree: the grey-to-white gradient across the tree's width.
class TBackgroundPainter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* viewport = static_cast<QWidget*>(watched);
            // The painter ends with this block, before the viewport starts its own painting: Qt
            // allows one active painter on a widget at a time.
            QPainter painter(viewport);
            PaintGradient(&painter, viewport->rect(), kGrey, Qt::white, false);
        }
        // False lets the paint event go on to the tree, which draws its rows over the gradient.
        return false;
    }
};

} // namespace

QList<QColor> GradientLineColors(const QColor& start, const QColor& end, int n)
{
    QList<QColor> colors;
    if (n < 0)
        return colors;
    // With n = 0 a divisor of 1 avoids dividing by zero, and the single line gets the start
    // colour.
    const double steps = n > 0 ? n : 1;
    const double dr = (end.red() - start.red()) / steps;
    const double dg = (end.green() - start.green()) / steps;
    const double db = (end.blue() - start.blue()) / steps;
    colors.reserve(n + 1);
    // Each line is computed from start, not from the line before, so rounding errors do not add
    // up. A channel from 240 to 255 with n = 4 moves by 3.75 a line and gives 240, 244, 248, 251,
    // 255.
    for (int i = 0; i <= n; ++i)
        colors << QColor(int(std::lround(start.red() + dr * i)), int(std::lround(start.green() + dg * i)),
                         int(std::lround(start.blue() + db * i)));
    return colors;
}

void TZEVPluginTVManager::Attach(TZEVVirtualTree* tree)
{
    // Kept in a QPointer, which becomes null when the tree is deleted; AddNode and Clear then do
    // nothing. Attaching nullptr has the same effect.
    FTree = tree;
    if (!tree)
        return;
    tree->SetHeaderColumns({{QStringLiteral("Title"), {}, {}},
                            {QStringLiteral("Type"), {}, {}},
                            {QStringLiteral("Size"), {}, Qt::AlignRight}},
                           {210, 80, 94});
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    tree->setItemDelegate(new TPluginTreeDelegate(tree));
    // The tree is the parent of the filter and of the delegate, so both go with it. Each call
    // installs a further filter, so attach a tree once.
    tree->viewport()->installEventFilter(new TBackgroundPainter(tree));
    // CellText is static and the lambda captures nothing, so the tree can go on asking for texts
    // after the manager is gone.
    tree->Model()->OnGetText = [](const TZEVTreeNode* node, int column) { return CellText(node, column); };
}

TZEVTreeNode* TZEVPluginTVManager::AddNode(TZEVTreeNode* parent, uint8_t kind, bool ticked, int flags,
                                           int imageIndex, int64_t size, const QString& keyPath,
                                           const QString& title, const QByteArray& identifier)
{
    if (!FTree)
        return nullptr;
    TZEVBNodeData data;
    data.Kind = kind;
    data.Caption = title;
    data.KeyPath = keyPath;
    data.Size = size;
    data.ID = identifier;
    data.ImageIndex = imageIndex;
    data.Flags = flags;
    TZEVTreeNode* node = FTree->Model()->AddChild(parent, std::move(data));
    node->CheckBox = true;
    node->CheckState = ticked ? Qt::Checked : Qt::Unchecked;
    // The check box is set after AddChild has put the node into the model, so the node has to be
    // announced as changed.
    FTree->Model()->InvalidateNode(node);
    return node;
}

void TZEVPluginTVManager::Clear()
{
    if (FTree)
        FTree->Model()->Clear();
}

QString TZEVPluginTVManager::CellText(const TZEVTreeNode* node, int column)
{
    if (!node)
        return {};
    const TZEVBNodeData& data = node->Data;
    switch (column) {
    case 0:
        return data.Caption;
    case 1:
        switch (data.Kind) {
        case pnkFolder:
            return QStringLiteral("Folder");
        case pnkFile:
            return QStringLiteral("File");
        case pnkRegistry:
            return QStringLiteral("Registry");
        default:
            return {};
        }
    case 2:
        // A size of -1 shows "Not found" for a folder or file and "-" for a registry node. A size
        // of 0 is formatted for a file, as empty files are real, but shows "-" for the other
        // kinds.
        if (data.Size < 0)
            return data.Kind == pnkFolder || data.Kind == pnkFile ? QStringLiteral("Not found") : QStringLiteral("-");
        if (data.Size > 0 || data.Kind == pnkFile)
            return FormatFileSize(4, nullptr, data.Size);
        return QStringLiteral("-");
    default:
        return {};
    }
}
