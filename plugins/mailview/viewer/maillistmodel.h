// The rows of a mail folder's message list: one per store record, with the columns of the list
// (importance, read state, attachment, From, To, Subject, Received, Size), their images, italic
// rows for messages whose text is not in the store, and sorting by a column.
#pragma once

#include "dbxemailparser.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <memory>
#include <vector>

struct TMailRow {
    std::unique_ptr<TZEVEmail> Email;
    qint32 TextAddress = -1;
};

class TMailListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columns { colImportance, colIcon, colAttachment, colFrom, colTo, colSubject, colReceived, colSize, colCount };
    // The sort kind of each column: 0 not sortable, 1 text, 2 number, 3 date.
    static int ColumnTag(int column);

    explicit TMailListModel(QObject* parent = nullptr);

    void Clear();
    // Takes the rows as they are (no sort).
    void SetRows(std::vector<TMailRow> rows);
    const TMailRow* Row(int row) const;

    // MailGetText, MailGetImageIndex: the text and image index (-1 none) of a cell.
    QString CellText(int row, int column) const;
    int CellImage(int row, int column) const;
    // MailCompareNodes: <0 when a comes first in ascending order.
    static int Compare(const TMailRow& a, const TMailRow& b, int column);
    // Rows in the order of that column (a stable sort); any thread.
    static void Sort(std::vector<TMailRow>& rows, int column, Qt::SortOrder order);

    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }
    // MailHeaderClick: a new column sorts ascending, the current one toggles; image columns do
    // not sort. True when the rows were sorted again.
    bool HeaderClick(int column);
    void SetSort(int column, Qt::SortOrder order);
    void SortRows();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The pictures of the list (ours), by the list's indexes.
    static QIcon Image(int index);

private:
    std::vector<TMailRow> FRows;
    int FSortColumn = colReceived;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};
