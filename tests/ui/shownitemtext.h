// The text a view's cell shows: its delegate's text elided into the room its style leaves for the
// text, as the style paints it.
#pragma once
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTreeView>

struct TViewAccess : QTreeView {
    using QTreeView::initViewItemOption;
};
struct TDelegateAccess : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};
inline QString ShownText(QTreeView* view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    (view->*(&TViewAccess::initViewItemOption))(&option);
    option.rect = view->visualRect(index);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegateForIndex(index));
    if (!delegate)
        return QString();
    (delegate->*(&TDelegateAccess::initStyleOption))(&option, index);
    QStyle* style = view->style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return QFontMetrics(option.font).elidedText(option.text, option.textElideMode, text.width() - 2 * margin);
}
