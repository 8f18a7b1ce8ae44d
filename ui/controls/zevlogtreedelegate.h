// Paints the lines of a log tree (TZEVLogTreeModel): the level image from the shared messages
// list, the text colour and bold face of the log's paint rule.
#pragma once
#include <QStyledItemDelegate>

class TZEVLogTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
