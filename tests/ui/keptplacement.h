// Checks of windows opened from placements kept at another scale or font size: the placement a
// user left, and whether every pane of a window shows a whole row.
#pragma once
#include "foundation/zevbuidesktop.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

// A placement a user left: a window of `size` near the screen's corner, kept at a scale in
// percent and a font's line height.
inline void KeepPlacement(TZEVWndOptions* options, const QSize& size, int scale, int fontHeight)
{
    options->Left = options->Top = 10;
    options->Width = size.width();
    options->Height = size.height();
    options->Maximized = false;
    options->Scale = scale;
    options->FontHeight = fontHeight;
}

// The views of a window shorter than a row: "" when every shown one has a whole row in view.
inline QString PanesWithoutARow(QWidget* window)
{
    QStringList faults;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        if (!view->isVisibleTo(window) || qobject_cast<QHeaderView*>(view) || view->objectName().isEmpty())
            continue;
        const QAbstractItemModel* model = view->model();
        const int row = model && model->rowCount() > 0 ? view->sizeHintForRow(0) : view->fontMetrics().height() + 4;
        if (view->viewport()->height() < row)
            faults << QStringLiteral("%1 %2 high, a row %3").arg(view->objectName()).arg(view->viewport()->height()).arg(row);
    }
    return faults.join(QStringLiteral("; "));
}
