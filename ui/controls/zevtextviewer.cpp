/*
 * Turns a position, kept as the byte offset of a line start (FTop) plus a wrapped row in that line
 * (FTopRow), into rows of text. LineStartOf finds line starts from at most about one segment of
 * bytes, Line decodes and lays out a line into the FLines cache, and painting, hit testing and
 * scrolling walk on from FTop by each line's Next. SetTop clamps a new position against MaxTop,
 * updates the bars and repaints. The cache key is the start offset alone, so a change of encoding,
 * font or wrapping has to call ClearLines. Worker threads hand their results back as queued calls,
 * checked by id.
 */
#include "zevtextviewer.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextLine>
#include <algorithm>
#include <cstring>

namespace {
constexpr qint64 kSyncCheckBytes = 1024 * 1024;
constexpr int kMaxCachedLines = 4096;
constexpr int kMargin = 3;

// The index of the last LF unit in the bytes (aligned units from the start), -1 when none.
qsizetype LastBreak(const QByteArray& bytes, TZEVTextEncoding encoding)
{
    // In UTF-8 and Windows-1252 the byte 0x0A is not part of any longer character, so a plain byte
    // search is enough.
    if (TextUnitSize(encoding) == 1) {
        const void* p = ::memrchr(bytes.constData(), '\n', size_t(bytes.size()));
        return p ? static_cast<const char*>(p) - bytes.constData() : -1;
    }
    const bool le = encoding == teUtf16LE;
    // An odd last byte is half a unit and is left out: 7 bytes are searched from index 4 down.
    // Both bytes of a unit are compared, because 0x0A also occurs inside other characters, such as
    // U+010A.
    for (qsizetype i = (bytes.size() & ~qsizetype(1)) - 2; i >= 0; i -= 2)
        if (bytes[i + (le ? 0 : 1)] == '\n' && bytes[i + (le ? 1 : 0)] == 0)
            return i;
    return -1;
}

// The index of the first LF unit, -1 when none. The bytes have to begin at a unit start, since
// UTF-16 is stepped two bytes at a time.
qsizetype FirstBreak(const QByteArray& bytes, TZEVTextEncoding encoding)
{
    if (TextUnitSize(encoding) == 1) {
        const void* p = std::memchr(bytes.constData(), '\n', size_t(bytes.size()));
        return p ? static_cast<const char*>(p) - bytes.constData() : -1;
    }
    const bool le = encoding == teUtf16LE;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i + (le ? 0 : 1)] == '\n' && bytes[i + (le ? 1 : 0)] == 0)
            return i;
    return -1;
}

// Takes the index of the unit before an LF. It is negative when the LF comes first in the bytes,
// which reads as no CR.
bool IsCR(const QByteArray& bytes, qsizetype at, TZEVTextEncoding encoding)
{
    if (TextUnitSize(encoding) == 1)
        return at >= 0 && bytes[at] == '\r';
    const bool le = encoding == teUtf16LE;
    return at >= 0 && at + 1 < bytes.size() && bytes[at + (le ? 0 : 1)] == '\r' && bytes[at + (le ? 1 : 0)] == 0;
}
} // namespace

TZEVTextViewer::TZEVTextViewer(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QScrollBar* bar = verticalScrollBar();
    // The bar counts in scaled bytes, so its step and page actions are turned into moves by rows
    // here. Dragging falls to the default case and is handled by sliderMoved.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: ScrollRows(1); break;
        case QAbstractSlider::SliderSingleStepSub: ScrollRows(-1); break;
        case QAbstractSlider::SliderPageStepAdd: ScrollRows(std::max(1, VisibleRowCount() - 1)); break;
        case QAbstractSlider::SliderPageStepSub: ScrollRows(-std::max(1, VisibleRowCount() - 1)); break;
        case QAbstractSlider::SliderToMinimum: SetTop(FDataStart, 0); break;
        case QAbstractSlider::SliderToMaximum: ScrollToEnd(); break;
        default: return;
        }
        // Qt has already moved the slider position for this action but not yet the value. Putting
        // the position back to the value set through SetTop keeps Qt's own step from being applied
        // on top.
        bar->setSliderPosition(bar->value());
    });
    connect(bar, &QScrollBar::sliderMoved, this, [this](int value) {
        if (FUpdatingBars)
            return;
        // The thumb may point into the middle of a line, so the start of the line holding that
        // byte is shown. With a scale of 4, value 1000 stands for the byte 4000 after the data
        // start.
        const qint64 offset = FDataStart + qint64(value) * ScrollScale();
        SetTop(LineStartOf(std::min(offset, FFile.Size())), 0);
    });
}

TZEVTextViewer::~TZEVTextViewer()
{
    // Both threads are joined first: they use this object, and destroying a std::thread that is
    // still joinable ends the program.
    StopWorkers();
    ClearLines();
}

void TZEVTextViewer::StopWorkers()
{
    CancelSearch();
    if (FCheckCancel)
        FCheckCancel->store(true);
    if (FCheck.joinable())
        FCheck.join();
    FCheckRunning = false;
}

// The join has to come before FSearch is assigned again, as assigning to a joinable std::thread
// ends the program. The new id drops a result that was queued just before the cancel, so a
// cancelled search emits no FindFinished.
void TZEVTextViewer::CancelSearch()
{
    if (FSearchCancel)
        FSearchCancel->store(true);
    if (FSearch.joinable())
        FSearch.join();
    ++FSearchId;
    FSearchRunning = false;
}

bool TZEVTextViewer::Open(const QString& nativePath, TMode mode, QString* errorText)
{
    // Closing first means that a failed Open leaves the viewer empty, not on the old file.
    Close();
    if (!FFile.Open(nativePath, errorText))
        return false;
    FPath = nativePath;
    const QByteArray head = FFile.Read(0, 3);
    if (mode == vmUnicode) {
        FEncoding = head.startsWith("\xFE\xFF") ? teUtf16BE : teUtf16LE;
        FDataStart = head.startsWith("\xFE\xFF") || head.startsWith("\xFF\xFE") ? 2 : 0;
    } else {
        FEncoding = teUtf8;
        FDataStart = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        TZEVUtf8Check check;
        // A 300 KB file is checked to its end here; a 5 MB file without a mark is checked up to
        // byte 1048576 and then handed to the worker.
        const qint64 limit = std::min(FFile.Size(), FDataStart + kSyncCheckBytes);
        for (qint64 at = FDataStart; at < limit && check.Valid(); at += TZEVPagedFile::BlockSize) {
            const QByteArray bytes = FFile.Read(at, std::min(TZEVPagedFile::BlockSize, limit - at));
            check.Feed(bytes.constData(), bytes.size());
        }
        // A sequence cut by the limit is no error, so Finish is called just when the limit is the
        // real end of the file.
        if (limit == FFile.Size())
            check.Finish();
        if (!check.Valid())
            FEncoding = teAnsi;
        else if (limit < FFile.Size())
            StartEncodingCheck();
    }
    FTop = FDataStart;
    FTopRow = 0;
    FSelStart = FSelEnd = 0;
    FAnchor = -1;
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
    return true;
}

void TZEVTextViewer::Close()
{
    StopWorkers();
    // A check result queued before the workers were joined still arrives; the new id keeps it from
    // changing the encoding of the next file.
    ++FOpenId;
    FFile.Close();
    FPath.clear();
    ClearLines();
    FMaxWidth = 0;
    FTop = FDataStart = 0;
    FTopRow = 0;
    const bool hadSelection = HasSelection();
    FSelStart = FSelEnd = 0;
    FAnchor = -1;
    UpdateScrollBars();
    viewport()->update();
    if (hadSelection)
        emit SelectionChanged();
}

// Path, range, cancel flag and id are copied, so the thread reads no members. It starts again at
// FDataStart because the state of the check in Open is not kept. If its own open fails, valid
// stays true and the encoding stays as it is.
void TZEVTextViewer::StartEncodingCheck()
{
    const QString path = FPath;
    const qint64 from = FDataStart, size = FFile.Size();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    FCheckCancel = cancel;
    FCheckRunning = true;
    const int id = FOpenId;
    FCheck = std::thread([this, path, from, size, cancel, id] {
        TZEVPagedFile file;
        bool valid = true;
        if (file.Open(path)) {
            TZEVUtf8Check check;
            const qint64 step = 1024 * 1024;
            for (qint64 at = from; at < size && !cancel->load(); at += step) {
                const QByteArray bytes = file.Read(at, std::min(step, size - at));
                // Each byte is read once, so the 16 blocks of a step are dropped instead of
                // filling the cache.
                file.Flush();
                if (!check.Feed(bytes.constData(), bytes.size()))
                    break;
            }
            // Finish also catches a sequence cut off at the end of the file, and it returns false
            // after the break above.
            valid = cancel->load() || check.Finish();
        }
        if (cancel->load())
            return;
        // The view's state belongs to the GUI thread, so the result is queued to it. Qt drops the
        // call if the viewer is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, valid, id] {
                if (id != FOpenId)
                    return;
                if (FCheck.joinable())
                    FCheck.join();
                FCheckRunning = false;
                if (!valid)
                    SetEncoding(teAnsi);
            },
            Qt::QueuedConnection);
    });
}

void TZEVTextViewer::SetEncoding(TZEVTextEncoding encoding)
{
    if (FEncoding == encoding)
        return;
    FEncoding = encoding;
    ClearLines();
    // Boundaries depend on the encoding: one that UTF-8 moved back from 16384 to 16382 is at 16384
    // in Windows-1252. The old top may therefore no longer start a line and is looked up again.
    FTop = LineStartOf(FTop);
    FTopRow = 0;
    ClampTop();
    UpdateScrollBars();
    viewport()->update();
    emit EncodingChanged();
}

void TZEVTextViewer::SetWordWrap(bool value)
{
    if (FWordWrap == value)
        return;
    FWordWrap = value;
    ClearLines();
    FMaxWidth = 0;
    FTopRow = 0;
    horizontalScrollBar()->setValue(0);
    ClampTop();
    UpdateScrollBars();
    viewport()->update();
}

// ---- lines ------------------------------------------------------------------------------------

qint64 TZEVTextViewer::Boundary(qint64 k)
{
    qint64 pos = FDataStart + k * SegmentBytes;
    if (k <= 0)
        return FDataStart;
    if (pos >= FFile.Size())
        return FFile.Size();
    if (FEncoding == teUtf8) {
        // Reads the byte at the boundary and the three before it, then steps back over
        // continuation bytes (10xxxxxx). If a three-byte character starts at 16383, the byte at
        // 16384 is a continuation and the one before is not, so the boundary becomes 16383.
        // Otherwise the halves of a cut character would read as Windows-1252 characters.
        const QByteArray around = FFile.Read(pos - 3, 4);
        int back = 0;
        while (back < 3 && around.size() == 4 && (static_cast<unsigned char>(around[3 - back]) & 0xC0) == 0x80)
            ++back;
        pos -= back;
    } else if (FEncoding == teUtf16LE || FEncoding == teUtf16BE) {
        // SegmentBytes is even, so pos falls on a unit. A low surrogate there is the second half
        // of a pair, and the boundary moves in front of the first half.
        const QByteArray unit = FFile.Read(pos, 2);
        if (unit.size() == 2) {
            const auto* u = reinterpret_cast<const unsigned char*>(unit.constData());
            const char16_t c = FEncoding == teUtf16LE ? char16_t(u[0] | (u[1] << 8)) : char16_t((u[0] << 8) | u[1]);
            if (QChar::isLowSurrogate(c))
                pos -= 2;
        }
    }
    return pos;
}

// Divides, then corrects for a boundary that was moved back: if boundary 1 lies at 16382, offset
// 16383 divides to 0 but belongs to segment 1. A next boundary at the end of the file is not
// stepped to, as no text follows it.
qint64 TZEVTextViewer::SegmentOf(qint64 offset)
{
    qint64 k = std::max<qint64>(0, (offset - FDataStart) / SegmentBytes);
    if (k > 0 && offset < Boundary(k))
        --k;
    else if (offset >= Boundary(k + 1) && Boundary(k + 1) < FFile.Size())
        ++k;
    return k;
}

// Reads from the segment's boundary up to, but not including, offset and returns the place after
// the last LF, or the boundary when there is none. A line start thus maps to itself, and an LF
// belongs to the line it ends. In 8-bit text with the boundary at 0 and an LF at 99, offset 150
// gives 100.
qint64 TZEVTextViewer::LineStartOf(qint64 offset)
{
    if (offset <= FDataStart)
        return FDataStart;
    offset = std::min(offset, FFile.Size());
    const int unit = TextUnitSize(FEncoding);
    // An odd distance from the data start is the second byte of a UTF-16 unit, so it is rounded
    // down.
    if (unit == 2 && (offset - FDataStart) % 2)
        --offset;
    const qint64 b = Boundary(SegmentOf(offset));
    const QByteArray bytes = FFile.Read(b, offset - b);
    const qsizetype lf = LastBreak(bytes, FEncoding);
    return lf < 0 ? b : b + lf + unit;
}

// Returns the laid out line that begins at start, which has to be a line start from LineStartOf or
// another line's Next. The pointer belongs to FLines and dies with ClearLines. A later call of
// Line may clear the full cache itself, so callers take what they need from one line before asking
// for another.
TZEVTextViewer::TLine* TZEVTextViewer::Line(qint64 start)
{
    if (TLine* cached = FLines.value(start))
        return cached;
    if (FLines.size() >= kMaxCachedLines)
        ClearLines();
    auto* line = new TLine;
    line->Start = start;
    const int unit = TextUnitSize(FEncoding);
    const qint64 end = start >= FFile.Size() ? start : Boundary(SegmentOf(start) + 1);
    const QByteArray bytes = FFile.Read(start, end - start);
    const qsizetype lf = FirstBreak(bytes, FEncoding);
    if (lf >= 0) {
        line->Next = start + lf + unit;
        // Next skips the break and ContentEnd stops before it: in 8-bit text, a line at 0 with CR
        // LF at 10 and 11 gets ContentEnd 10 and Next 12.
        line->ContentEnd = start + (IsCR(bytes, lf - unit, FEncoding) ? lf - unit : lf);
    } else {
        line->Next = line->ContentEnd = start + bytes.size();
        // Next has to lie beyond start, or the loops that follow it would not end.
        if (line->Next <= start && start < FFile.Size())
            line->Next = FFile.Size(); // the file shrank: nothing more to show
    }
    DecodeText(bytes.constData(), line->ContentEnd - start, FEncoding, line->Text, &line->Offsets);
    // Control characters are replaced one for one, so positions in the layout still index Text and
    // Offsets, while Text keeps the real characters.
    QString shown = line->Text;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QLatin1Char(' ');
    line->Layout = std::make_unique<QTextLayout>(shown, font());
    QTextOption option;
    option.setWrapMode(FWordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 8);
    line->Layout->setTextOption(option);
    line->Layout->setCacheEnabled(true);
    const int rowHeight = RowHeight();
    FLayoutWidth = std::max(1, viewport()->width() - 2 * kMargin);
    line->Layout->beginLayout();
    int rows = 0;
    for (;;) {
        QTextLine row = line->Layout->createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(FWordWrap ? FLayoutWidth : 1.0e7);
        // Rows sit at a fixed height, so painting and hit testing can work with row counts.
        row.setPosition(QPointF(0, rows * rowHeight));
        ++rows;
        // Grows as wider lines are met, so the horizontal range reflects the lines laid out so
        // far, not the whole file.
        if (!FWordWrap)
            FMaxWidth = std::max(FMaxWidth, int(row.naturalTextWidth()) + 1);
    }
    line->Layout->endLayout();
    // At least one, so that a line without text still takes up a row.
    line->Rows = std::max(1, rows);
    FLines.insert(start, line);
    return line;
}

void TZEVTextViewer::ClearLines()
{
    qDeleteAll(FLines);
    FLines.clear();
}

int TZEVTextViewer::RowHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int TZEVTextViewer::VisibleRowCount() const
{
    return std::max(1, viewport()->height() / RowHeight());
}

int TZEVTextViewer::TextLeft() const
{
    return kMargin - (FWordWrap ? 0 : horizontalScrollBar()->value());
}

// Bytes per step of the vertical bar, which counts in int. Sizes up to 2^30 use 1; a file of 3 *
// 2^30 bytes gets 3 + 1 = 4.
qint64 TZEVTextViewer::ScrollScale() const
{
    const qint64 limit = qint64(1) << 30;
    return FFile.Size() <= limit ? 1 : FFile.Size() / limit + 1;
}

// Walks back from the last line, adding up rows until the view is full, and skips the surplus in
// the topmost line. With 30 rows needed, 28 found and a line of 5 rows before them, the sum is 33
// and row is 3. A text shorter than the view gives its start and row 0.
void TZEVTextViewer::MaxTop(qint64& top, int& row)
{
    top = FDataStart;
    row = 0;
    const qint64 size = FFile.Size();
    if (size <= FDataStart)
        return;
    const int unit = TextUnitSize(FEncoding);
    const int needed = VisibleRowCount();
    // Starting from the last unit instead of the end keeps a final LF with the line it ends, so no
    // empty line follows it.
    top = LineStartOf(size - unit);
    int rows = Line(top)->Rows;
    while (rows < needed && top > FDataStart) {
        // The unit before a line start belongs to the previous line, as its LF or as its last text
        // where a segment boundary cut it.
        top = LineStartOf(top - unit);
        rows += Line(top)->Rows;
    }
    row = std::max(0, rows - needed);
}

void TZEVTextViewer::ClampTop()
{
    if (FTop < FDataStart) {
        FTop = FDataStart;
        FTopRow = 0;
    }
    if (!IsOpen())
        return;
    qint64 top;
    int row;
    MaxTop(top, row);
    if (FTop > top || (FTop == top && FTopRow > row)) {
        FTop = top;
        FTopRow = row;
    }
    // A new width or font may have left the line with fewer rows than FTopRow counts on.
    if (FTop < FFile.Size())
        FTopRow = std::min(FTopRow, Line(FTop)->Rows - 1);
}

void TZEVTextViewer::SetTop(qint64 top, int row)
{
    FTop = top;
    FTopRow = std::max(0, row);
    ClampTop();
    UpdateScrollBars();
    viewport()->update();
}

void TZEVTextViewer::UpdateScrollBars()
{
    QScrollBar* v = verticalScrollBar();
    // The area hears of range changes (it shows and hides the bar); moves of ours are ignored.
    const bool wasUpdating = std::exchange(FUpdatingBars, true);
    // Restores the earlier value, not false: a bar that appears can resize the view and call this
    // again through resizeEvent, and the outer call must stay marked.
    const auto done = qScopeGuard([&] { FUpdatingBars = wasUpdating; });
    if (!IsOpen() || FFile.Size() <= FDataStart) {
        v->setRange(0, 0);
        horizontalScrollBar()->setRange(0, 0);
        return;
    }
    const qint64 scale = ScrollScale();
    qint64 maxTop;
    int maxRow;
    MaxTop(maxTop, maxRow);
    // When the last top lies inside a wrapped line, one extra step tells the end apart from that
    // line's first row. The value set below gets the same extra 1.
    v->setRange(0, int((maxTop - FDataStart) / scale) + (maxRow > 0 ? 1 : 0));
    // A page: the bytes from the top to the end of the view, roughly.
    qint64 end = FTop;
    int rows = 0;
    while (rows < VisibleRowCount() && end < FFile.Size()) {
        TLine* line = Line(end);
        rows += line->Rows;
        end = line->Next;
    }
    v->setPageStep(int(std::max<qint64>(1, (end - FTop) / scale)));
    v->setSingleStep(1);
    v->setValue(int((FTop - FDataStart) / scale) + (FTop == maxTop && FTopRow == maxRow && maxRow > 0 ? 1 : 0));
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, FWordWrap ? 0 : std::max(0, FMaxWidth + 2 * kMargin - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('x')));
}

void TZEVTextViewer::ScrollRows(int rows)
{
    if (!IsOpen())
        return;
    qint64 top = FTop;
    int row = FTopRow;
    const qint64 size = FFile.Size();
    const int unit = TextUnitSize(FEncoding);
    qint64 maxTop;
    int maxRow;
    MaxTop(maxTop, maxRow);
    // Goes through the wrapped rows of a line before moving to the next: in a line of 3 rows, one
    // step from row 2 leads to row 0 of Next.
    for (; rows > 0; --rows) {
        if (top > maxTop || (top == maxTop && row >= maxRow))
            break;
        TLine* line = Line(top);
        if (row + 1 < line->Rows)
            ++row;
        else if (line->Next < size) {
            top = line->Next;
            row = 0;
        } else
            break;
    }
    for (; rows < 0; ++rows) {
        if (row > 0)
            --row;
        else if (top > FDataStart) {
            top = LineStartOf(top - unit);
            row = Line(top)->Rows - 1;
        } else
            break;
    }
    SetTop(top, row);
}

void TZEVTextViewer::ScrollToEnd()
{
    qint64 top;
    int row;
    MaxTop(top, row);
    SetTop(top, row);
}

void TZEVTextViewer::ScrollToOffset(qint64 offset)
{
    if (!IsOpen())
        return;
    const qint64 start = LineStartOf(offset);
    int row = 0;
    TLine* line = Line(start);
    if (line->Layout && offset > start) {
        // Offsets ascends, so this finds the first unit starting at or after the byte; for a
        // surrogate pair, the first of its two equal entries.
        const auto it = std::lower_bound(line->Offsets.begin(), line->Offsets.end(), int(offset - start));
        const int unitIndex = int(it - line->Offsets.begin());
        const QTextLine textLine = line->Layout->lineForTextPosition(std::min(unitIndex, int(line->Text.size())));
        if (textLine.isValid())
            row = textLine.lineNumber();
    }
    SetTop(start, row);
}

void TZEVTextViewer::EnsureVisible(qint64 offset)
{
    if (!IsOpen())
        return;
    // Visible when it lies on one of the rows from the top to the bottom of the view.
    qint64 start = FTop;
    // Rows are counted from the first row of the top line, including those scrolled out above.
    // With 30 rows in view and FTopRow 2 this is 32, and rows 2 to 31 count as visible.
    int rowsLeft = VisibleRowCount() + FTopRow;
    bool first = true;
    while (rowsLeft > 0 && start < FFile.Size()) {
        TLine* line = Line(start);
        // An offset equal to the file size is not below any Next, so the last line takes it.
        if (offset >= line->Start && (offset < line->Next || line->Next >= FFile.Size())) {
            int row = 0;
            const auto it = std::lower_bound(line->Offsets.begin(), line->Offsets.end(), int(offset - start));
            const QTextLine textLine =
                line->Layout->lineForTextPosition(std::min(int(it - line->Offsets.begin()), int(line->Text.size())));
            if (textLine.isValid())
                row = textLine.lineNumber();
            if ((!first || row >= FTopRow) && row < rowsLeft)
                return;
            break;
        }
        rowsLeft -= line->Rows;
        start = line->Next;
        first = false;
    }
    // Put it a few rows below the top.
    ScrollToOffset(offset);
    // A view of 30 rows gets 3 rows of context above the offset, one of 6 gets 2, and one of 2
    // gets none.
    ScrollRows(-std::min(3, VisibleRowCount() / 3));
}

QStringList TZEVTextViewer::VisibleRows()
{
    QStringList rows;
    if (!IsOpen())
        return rows;
    qint64 start = FTop;
    int row = FTopRow;
    while (rows.size() < VisibleRowCount() && start < FFile.Size()) {
        TLine* line = Line(start);
        for (; row < line->Layout->lineCount() && rows.size() < VisibleRowCount(); ++row) {
            const QTextLine textLine = line->Layout->lineAt(row);
            // Taken from Text, not from the laid out copy, so control characters come back as they
            // are in the file.
            rows << line->Text.mid(textLine.textStart(), textLine.textLength());
        }
        if (line->Layout->lineCount() == 0)
            rows << QString();
        row = 0;
        start = line->Next;
    }
    return rows;
}

// ---- selection --------------------------------------------------------------------------------

void TZEVTextViewer::SetSelection(qint64 start, qint64 end)
{
    start = std::clamp<qint64>(start, 0, FFile.Size());
    // An end before start is raised to start, so a reversed range becomes an empty selection;
    // callers put the two in order.
    end = std::clamp<qint64>(end, start, FFile.Size());
    if (start == FSelStart && end == FSelEnd)
        return;
    // An empty selection is stored as 0, 0 wherever it was asked for. The mouse handlers keep
    // their own place in FAnchor.
    if (end == start)
        start = end = 0;
    FSelStart = start;
    FSelEnd = end;
    viewport()->update();
    emit SelectionChanged();
}

void TZEVTextViewer::SelectAll()
{
    if (IsOpen())
        SetSelection(FDataStart, FFile.Size());
}

// Reads the whole range into memory at once. CopySelection checks the size first; other callers
// have to mind it themselves.
QString TZEVTextViewer::TextOfRange(qint64 start, qint64 end)
{
    start = std::max(start, FDataStart);
    end = std::min(end, FFile.Size());
    if (!IsOpen() || end <= start)
        return QString();
    const QByteArray bytes = FFile.Read(start, end - start);
    QString text;
    DecodeText(bytes.constData(), bytes.size(), FEncoding, text);
    return text;
}

bool TZEVTextViewer::CopySelection()
{
    if (!HasSelection() || FSelEnd - FSelStart > MaxCopyBytes)
        return false;
    QApplication::clipboard()->setText(SelectedText());
    return true;
}

// Counts rows from the first row of the top line and takes off each line's rows on the way.
// FTopRow 2 and y 45 at a row height of 15 give 5, which after a line of 4 rows is row 1 of the
// next. A point below the text gives the end of the file; false means that no file is open.
bool TZEVTextViewer::PointToOffset(const QPoint& pos, qint64& offset)
{
    if (!IsOpen())
        return false;
    int rowIndex = FTopRow + std::max(0, pos.y()) / RowHeight();
    qint64 start = FTop;
    while (start < FFile.Size()) {
        TLine* line = Line(start);
        if (rowIndex < line->Rows) {
            const QTextLine textLine = line->Layout->lineAt(rowIndex);
            const int unit = textLine.isValid() ? textLine.xToCursor(pos.x() - TextLeft()) : 0;
            // The last entry of Offsets is the end of the content, so a click to the right of a
            // line's last row lands before the line break.
            offset = line->Start + line->Offsets[size_t(std::clamp(unit, 0, int(line->Offsets.size()) - 1))];
            return true;
        }
        rowIndex -= line->Rows;
        start = line->Next;
    }
    offset = FFile.Size();
    return true;
}

// ---- find -------------------------------------------------------------------------------------

void TZEVTextViewer::FindFirst(const QString& text, int options)
{
    // Text and options are kept for FindNext. Close leaves them alone, so they carry over to the
    // next file.
    FFindText = text;
    FFindOptions = options;
    StartSearch(-1);
}

void TZEVTextViewer::FindNext(int options)
{
    if (FFindText.isEmpty())
        return;
    if (options >= 0)
        FFindOptions = options;
    const bool backward = FFindOptions & foBackward;
    // Going on from the selection's end skips matches that overlap it: after aa at 0 to 2 in aaa,
    // the next search starts at 2 and finds none. Without a selection it starts at the top of the
    // view.
    StartSearch(HasSelection() ? (backward ? FSelStart : FSelEnd) : FTop);
}

void TZEVTextViewer::StartSearch(qint64 from)
{
    CancelSearch();
    if (!IsOpen() || FFindText.isEmpty()) {
        emit FindFinished(false);
        return;
    }
    // A negative from marks a search by FindFirst: it starts at an end of the text and clears the
    // selection when nothing is found, while a failed FindNext keeps it.
    const bool fresh = from < 0;
    TZEVTextSearch search;
    search.Path = FPath;
    search.Encoding = FEncoding;
    search.DataStart = FDataStart;
    search.Size = FFile.Size();
    search.Text = FFindText;
    search.Backward = FFindOptions & foBackward;
    search.MatchCase = FFindOptions & foMatchCase;
    search.WholeWords = FFindOptions & foWholeWords;
    search.From = fresh ? (search.Backward ? search.Size : FDataStart) : from;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    FSearchCancel = cancel;
    const int id = ++FSearchId;
    FSearchRunning = true;
    FSearch = std::thread([this, search, cancel, id, fresh] {
        qint64 start = 0, end = 0;
        const bool found = search.Run(*cancel, start, end);
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id, found, start, end, fresh] {
                if (id != FSearchId)
                    return;
                // Joined and marked as ended before any signal goes out, so that a handler can
                // start the next search.
                if (FSearch.joinable())
                    FSearch.join();
                FSearchRunning = false;
                if (found) {
                    SetSelection(start, end);
                    EnsureVisible(start);
                } else if (fresh) {
                    ClearSelection();
                }
                emit FindFinished(found);
            },
            Qt::QueuedConnection);
    });
}

// ---- events -----------------------------------------------------------------------------------

void TZEVTextViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (!IsOpen())
        return;
    const int rowHeight = RowHeight();
    // Starts above the view by the rows scrolled out, which the painter clips.
    int y = -FTopRow * rowHeight;
    qint64 start = FTop;
    const int left = TextLeft();
    while (y < viewport()->height() && start < FFile.Size()) {
        TLine* line = Line(start);
        QList<QTextLayout::FormatRange> selections;
        if (HasSelection() && FSelStart < line->Next && FSelEnd > line->Start) {
            const auto unitAt = [&](qint64 offset) {
                // Clamping to the content leaves the line break unhighlighted and bounds a
                // selection that spans several lines. For an ASCII line of 10 bytes at 100, the
                // selection 105 to 200 becomes units 5 to 10.
                const int rel = int(std::clamp<qint64>(offset - line->Start, 0, line->ContentEnd - line->Start));
                return int(std::lower_bound(line->Offsets.begin(), line->Offsets.end(), rel) - line->Offsets.begin());
            };
            QTextLayout::FormatRange range;
            range.start = unitAt(FSelStart);
            range.length = unitAt(FSelEnd) - range.start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            if (range.length > 0)
                selections << range;
        }
        painter.setPen(palette().color(QPalette::Text));
        line->Layout->draw(&painter, QPointF(left, y), selections);
        y += line->Rows * rowHeight;
        start = line->Next;
    }
}

void TZEVTextViewer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Without wrapping the layout does not depend on the width, and a change of height alone keeps
    // the cached lines.
    if (FWordWrap && FLayoutWidth != std::max(1, viewport()->width() - 2 * kMargin))
        ClearLines();
    ClampTop();
    UpdateScrollBars();
}

void TZEVTextViewer::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The layouts hold the old font, and widths and row counts measured with it no longer fit.
        ClearLines();
        FMaxWidth = 0;
        ClampTop();
        UpdateScrollBars();
        viewport()->update();
    }
}

// Nothing is shifted by the distances, because paintEvent takes its place from FTop and the
// horizontal bar.
void TZEVTextViewer::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TZEVTextViewer::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down: ScrollRows(1); return;
    case Qt::Key_Up: ScrollRows(-1); return;
    case Qt::Key_PageDown: ScrollRows(std::max(1, VisibleRowCount() - 1)); return;
    case Qt::Key_PageUp: ScrollRows(-std::max(1, VisibleRowCount() - 1)); return;
    case Qt::Key_Home:
        // With word wrap there is nothing to scroll sideways, so Home and End act on the whole
        // file even without Ctrl.
        if (ctrl || FWordWrap)
            SetTop(FDataStart, 0);
        else
            horizontalScrollBar()->setValue(0);
        return;
    case Qt::Key_End:
        if (ctrl || FWordWrap)
            ScrollToEnd();
        else
            horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
        return;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    default: break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TZEVTextViewer::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 40; // three rows a notch
    // A positive angle means the wheel was turned away from the user, which goes up the file,
    // hence the minus.
    if (steps != 0)
        ScrollRows(-steps);
    else if (event->angleDelta().x() != 0 && !FWordWrap)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->angleDelta().x() / 2);
    event->accept();
}

void TZEVTextViewer::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    qint64 offset;
    if (!PointToOffset(event->position().toPoint(), offset))
        return;
    // A plain press sets a new anchor; Shift keeps the old one and extends from it. Find and
    // SelectAll do not move the anchor.
    if (!(event->modifiers() & Qt::ShiftModifier) || FAnchor < 0)
        FAnchor = offset;
    FSelecting = true;
    SetSelection(std::min(FAnchor, offset), std::max(FAnchor, offset));
}

void TZEVTextViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!FSelecting)
        return;
    QPoint pos = event->position().toPoint();
    // Beyond an edge, each move event scrolls one row. The point is then brought back to the edge,
    // so the selection reaches the row just uncovered.
    if (pos.y() < 0)
        ScrollRows(-1);
    else if (pos.y() >= viewport()->height())
        ScrollRows(1);
    pos.setY(std::clamp(pos.y(), 0, viewport()->height() - 1));
    qint64 offset;
    if (PointToOffset(pos, offset))
        SetSelection(std::min(FAnchor, offset), std::max(FAnchor, offset));
}

void TZEVTextViewer::mouseReleaseEvent(QMouseEvent*)
{
    FSelecting = false;
}
