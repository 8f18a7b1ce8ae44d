/*
 * Shows log lines in a list and lets the user clear them or write them to a text file. The tree
 * model holds the lines with their colour and weight; the delegate turns those roles into palette
 * and font settings while painting, and inserted rows scroll the list to its end. Clearing and
 * saving both work on the model, so a saved file gets the lines the list holds at that moment.
 */
#include "framelog.h"
#include "zevreadablecolor.h"

#include "zevdialogqueue.h"

#include "foundation/zevapplog.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Paints the lines in the log trees' colours.
class TLogDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class goes first: it fills the option from the index, and the colour and bold
        // set below must land on top of that.
        QStyledItemDelegate::initStyleOption(option, index);
        const auto colour = TZEVLogTextColour(index.data(TZEVLogTreeModel::TextColourRole).toInt());
        QColor text;
        switch (colour) {
        case lcRed: text = QColor(255, 0, 0); break;
        case lcBlue: text = QColor(0, 0, 255); break;
        case lcGrey: text = QColor(128, 128, 128); break;
        case lcTeal: text = QColor(0, 128, 128); break;
        // The custom colour travels in a role of its own; the alpha part of the value is ignored,
        // so the text is opaque.
        case lcCustom: text = QColor::fromRgb(QRgb(index.data(TZEVLogTreeModel::ColourRole).toUInt())); break;
        // Other values leave the colour invalid, and the test below then keeps the palette's
        // normal text colour.
        default: break;
        }
        if (text.isValid())
            option->palette.setColor(QPalette::Text, ZEVReadableColor(text, option->palette.color(QPalette::Base)));
        if (index.data(TZEVLogTreeModel::BoldRole).toBool())
            option->font.setBold(true);
    }
};

} // namespace

TframeLog::TframeLog(QWidget* parent)
    : QWidget(parent), FModel(new TZEVLogTreeModel(this)), FTree(new QListView(this)), FMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("frameLog"));
    FTree->setObjectName(QStringLiteral("tvLog"));
    FTree->setModel(FModel);
    // The view does not take ownership of a delegate; the tree is made its parent so that it is
    // freed with it.
    FTree->setItemDelegate(new TLogDelegate(FTree));
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FTree->setUniformItemSizes(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FTree);

    QAction* clear = FMenu->addAction(ZEVTranslate("Clear"));
    clear->setObjectName(QStringLiteral("actLogClear"));
    connect(clear, &QAction::triggered, this, &TframeLog::Clear);
    QAction* save = FMenu->addAction(ZEVTranslate("Save As..."));
    save->setObjectName(QStringLiteral("actLogSaveAs"));
    connect(save, &QAction::triggered, this, &TframeLog::SaveAs);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FMenu->popup(FTree->viewport()->mapToGlobal(at)); });
    connect(FModel, &TZEVLogTreeModel::ScrollToLastRequested, FTree, &QListView::scrollToBottom);
    connect(FModel, &QAbstractItemModel::rowsInserted, FTree, &QListView::scrollToBottom);
}

void TframeLog::Clear()
{
    FModel->Clear();
}

bool TframeLog::SaveAs()
{
    const QString name = ZEVGetSaveFileName(this, ZEVTranslate("Save As"), QString(),
                                            ZEVTranslate("Text Files") + QStringLiteral(" (*.txt)"));
    // An empty name means the dialog was cancelled: false, with no message.
    if (name.isEmpty())
        return false;
    QStringList lines;
    for (int i = 0; i < FModel->Count(); ++i)
        lines.append(FModel->Node(i).Text);
    const bool saved = SaveLogLines(lines, zevb::platform::WindowsPath(name));
    if (saved)
        ShowMessageBox(ZEVTranslate("Log file saved to ") + name + QLatin1Char('.'), mtInformation);
    else
        ShowMessageBox(ZEVTranslate("Cannot save to ") + name + QLatin1Char('.'), mtError);
    return saved;
}
