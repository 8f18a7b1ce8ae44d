/*
 * Keeps the message rows in a vector and serves them to a view as text, icons, fonts and
 * alignments, with icons painted here. A view's request enters at data, which goes through
 * CellText and CellImage to Row, where the range is checked; an image index then becomes an icon
 * in Image. A click on a sortable header sets the column and order and ends in SortRows, which
 * reorders the vector and carries the view's persistent indexes along. Sort and Compare use none
 * of the model's members, so the viewer's load worker can order new rows before SetRows takes
 * them.
 */
#include "maillistmodel.h"

#include "foundation/zevcommon.h"

#include <QCollator>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// Image indexes of the list.
constexpr int imgRead = 3, imgLow = 15, imgHigh = 16, imgAttachment = 17, imgUnread = 18;
constexpr int imgHeaderIcon = 60, imgHeaderAttachment = 61, imgHeaderImportance = 62;

QPixmap Canvas() 
{
    // A new pixmap's content is undefined until it is filled, so without the transparent fill the
    // unpainted pixels could show anything.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap Envelope(bool open)
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(open ? QColor(250, 250, 240) : QColor(255, 236, 150));
    if (open) {
        p.drawPolygon(QPolygonF({QPointF(1.5, 7), QPointF(8, 2.5), QPointF(14.5, 7), QPointF(14.5, 14.5),
                                 QPointF(1.5, 14.5)}));
        p.drawPolyline(QPolygonF({QPointF(1.5, 7), QPointF(8, 11), QPointF(14.5, 7)}));
    } else {
        p.drawRect(QRectF(1.5, 3.5, 13, 10));
        p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
    }
    return pixmap;
}

QPixmap PaperClip()
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(70, 70, 70), 1.3));
    QPainterPath path;
    path.moveTo(10, 5);
    path.lineTo(10, 12);
    // Qt counts angles counter-clockwise from three o'clock, so this starts at (10, 12), where the
    // line ended, and sweeps clockwise through the bottom to (5, 12).
    path.arcTo(QRectF(5, 9.5, 5, 5), 0, -180);
    path.lineTo(5, 3.5);
    // Starts at nine o'clock, (5, 3.5), and runs over the top to (11.5, 3.5), so the last line
    // goes straight down from there.
    path.arcTo(QRectF(5, 1, 6.5, 5), 180, -180);
    path.lineTo(11.5, 11);
    p.drawPath(path);
    return pixmap;
}

QPixmap Priority(bool high)
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (high) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 20, 20));
        p.drawRect(QRectF(6.5, 1.5, 3, 9));
        p.drawEllipse(QRectF(6.5, 12, 3, 3));
    } else {
        p.setPen(QPen(QColor(20, 60, 190), 2));
        p.drawLine(QPointF(8, 2), QPointF(8, 13));
        p.drawPolyline(QPolygonF({QPointF(4, 9.5), QPointF(8, 13.5), QPointF(12, 9.5)}));
    }
    return pixmap;
}

} // namespace

// The icons are painted at the first call and kept, since a pixmap needs the running GUI
// application. An index without a picture, -1 included, gives a null icon.
QIcon TMailListModel::Image(int index)
{
    static QHash<int, QIcon> images;
    if (images.isEmpty()) {
        images.insert(imgRead, QIcon(Envelope(true)));
        images.insert(imgUnread, QIcon(Envelope(false)));
        images.insert(imgHeaderIcon, QIcon(Envelope(false)));
        images.insert(imgLow, QIcon(Priority(false)));
        images.insert(imgHigh, QIcon(Priority(true)));
        images.insert(imgHeaderImportance, QIcon(Priority(true)));
        images.insert(imgAttachment, QIcon(PaperClip()));
        images.insert(imgHeaderAttachment, QIcon(PaperClip()));
    }
    return images.value(index);
}

// HeaderClick refuses a column with tag 0, and Compare picks its way of comparing by the tag, so a
// new column needs its case here to become sortable.
int TMailListModel::ColumnTag(int column)
{
    switch (column) {
    case colFrom:
    case colTo:
    case colSubject:
        return 1;
    case colSize:
        return 2;
    case colReceived:
        return 3;
    default:
        return 0;
    }
}

TMailListModel::TMailListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TMailListModel::Clear()
{
    beginResetModel();
    FRows.clear();
    endResetModel();
}

// The reset makes views drop their indexes and selection. Pointers got from Row before this call
// are no longer valid, as the old rows are destroyed with their mails.
void TMailListModel::SetRows(std::vector<TMailRow> rows)
{
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

// The pointer leads into FRows: after a sort the same address holds whichever row moved there, so
// it should not be kept across calls that change the rows.
const TMailRow* TMailListModel::Row(int row) const
{
    return row >= 0 && size_t(row) < FRows.size() ? &FRows[size_t(row)] : nullptr;
}

QString TMailListModel::CellText(int row, int column) const
{
    const TMailRow* r = Row(row);
    if (!r || !r->Email)
        return {};
    const TZEVEmail& e = *r->Email;
    switch (column) {
    case colFrom:
        return e.SenderName;
    case colTo:
        return e.Recipients;
    case colSubject:
        return e.Subject;
    case colReceived:
        return QLocale().toString(e.ListDate, QLocale::ShortFormat);
    case colSize:
        return FormatThousands(QStringLiteral(","), e.Size);
    default:
        return {};
    }
}

int TMailListModel::CellImage(int row, int column) const
{
    const TMailRow* r = Row(row);
    if (!r || !r->Email)
        return -1;
    const TZEVEmail& e = *r->Email;
    switch (column) {
    case colImportance:
        return e.Priority == epLow ? imgLow : e.Priority == epHigh ? imgHigh : -1;
    case colIcon:
        return e.Read ? imgRead : imgUnread;
    case colAttachment:
        return e.HasAttachments ? imgAttachment : -1;
    default:
        return -1;
    }
}

// A column out of range or a row without a mail compares as equal, so the stable sort has no
// reason to move it.
int TMailListModel::Compare(const TMailRow& a, const TMailRow& b, int column)
{
    if (column < 0 || column >= colCount || !a.Email || !b.Email)
        return 0;
    switch (ColumnTag(column)) {
    case 2: {
        // The digits of the shown size are the size itself.
        const qint64 x = a.Email->Size;
        const qint64 y = b.Email->Size;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case 3: {
        // The date values themselves: the shown texts lose the seconds and the century.
        const QDateTime& x = a.Email->ListDate;
        const QDateTime& y = b.Email->ListDate;
        return x < y ? -1 : y < x ? 1 : 0;
    }
    default: {
        // One collator for each thread, set up at its first comparison: the load's worker and the
        // GUI thread may sort at the same time and must not share one.
        static thread_local QCollator collator = [] {
            QCollator c;
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        const auto text = [column](const TZEVEmail& e) {
            return column == colFrom ? e.SenderName : column == colTo ? e.Recipients : e.Subject;
        };
        return collator.compare(text(*a.Email), text(*b.Email));
    }
    }
}

void TMailListModel::Sort(std::vector<TMailRow>& rows, int column, Qt::SortOrder order)
{
    if (column < 0)
        return;
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(rows.begin(), rows.end(), [&](const TMailRow& a, const TMailRow& b) {
        const int c = Compare(a, b, column);
        // Descending turns the test round instead of reversing the sorted rows, so equal rows keep
        // their earlier order both ways. Sizes A 5, B 7, C 5 become A, C, B ascending and B, A, C
        // descending.
        return descending ? c > 0 : c < 0;
    });
}

// The model starts on Received ascending, so a first click on that header already turns it to
// descending.
bool TMailListModel::HeaderClick(int column)
{
    if (ColumnTag(column) == 0)
        return false;
    if (column != FSortColumn) {
        FSortColumn = column;
        FSortOrder = Qt::AscendingOrder;
    } else {
        FSortOrder = FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    SortRows();
    return true;
}

// Only records the order; the rows stay as they are until SortRows is called.
void TMailListModel::SetSort(int column, Qt::SortOrder order)
{
    FSortColumn = column;
    FSortOrder = order;
}

// Rows move within the vector, but each mail stays at its heap address, so that address identifies
// a row before and after the sort.
void TMailListModel::SortRows()
{
    if (FSortColumn < 0)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal above, because views may make persistent indexes in answer to it, and
    // those must be moved too.
    const QModelIndexList before = persistentIndexList();
    QList<const TZEVEmail*> keys;
    keys.reserve(before.size());
    for (const QModelIndex& i : before)
        keys.append(Row(i.row()) ? Row(i.row())->Email.get() : nullptr);
    Sort(FRows, FSortColumn, FSortOrder);
    QHash<const TZEVEmail*, int> where;
    for (size_t i = 0; i < FRows.size(); ++i)
        where.insert(FRows[i].Email.get(), int(i));
    QModelIndexList after;
    after.reserve(before.size());
    // A selected mail that goes from row 0 to row 4 gets an index at row 4 in its old column. An
    // index whose row had no mail becomes invalid.
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(keys[i] ? index(where.value(keys[i]), before[i].column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TMailListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children; otherwise a tree view would show the
    // whole list again beneath each row.
    return parent.isValid() ? 0 : int(FRows.size());
}

int TMailListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TMailListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    case Qt::DecorationRole:
        if (const int image = CellImage(index.row(), index.column()); image >= 0)
            return Image(image);
        return {};
    case Qt::FontRole:
        if (const TMailRow* r = Row(index.row()); r && r->Email && !r->Email->TextPresent) {
            // Only the italic flag is set on this font, so the delegate takes family and size from
            // the view's own.
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == colReceived || index.column() == colSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TMailListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount)
        return {};
    // The names must stand in the order of the Columns enum, as the section indexes them directly.
    // They are only marked for translation here and translated at each call.
    static const char* const headers[colCount] = {
        QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "Importance"), QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "Icon"),
        QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "Attachment"), QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "From"),
        QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "To"),         QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "Subject"),
        QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "Received"),   QT_TRANSLATE_NOOP("TfrmOstraPluginViewer", "Size")};
    const QString text = ZEVTranslate(headers[section]);
    const int image = section == colImportance ? imgHeaderImportance
                      : section == colIcon     ? imgHeaderIcon
                      : section == colAttachment ? imgHeaderAttachment
                                                 : -1;
    switch (role) {
    case Qt::DisplayRole:
        // An image column shows its picture without text; its name is still given as the tooltip
        // and to screen readers.
        return image >= 0 ? QVariant() : QVariant(text);
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return text;
    case Qt::DecorationRole:
        return image >= 0 ? QVariant(Image(image)) : QVariant();
    case Qt::TextAlignmentRole:
        if (section == colReceived || section == colSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}
