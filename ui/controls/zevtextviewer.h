// A read-only viewer of a text file of any size. The file is never read whole: the view keeps
// a few blocks of it (TZEVPagedFile) and finds lines on demand around the byte offset it shows,
// so opening, scrolling and jumping cost the same for 1 KB as for many GB. The vertical scroll
// bar stands for the byte offset. A line ends at LF (a CR before it is not shown) and, so that
// no line is unbounded, at every 16 KB boundary of the file. Text mode reads 8-bit text: UTF-8
// when valid (a UTF-8 mark is skipped), else Windows-1252; files above 1 MB are checked on a
// worker thread and switch to Windows-1252 when an invalid sequence turns up. Unicode mode
// reads UTF-16 in the order of the mark at the start (FF FE little-endian, FE FF big-endian;
// little-endian without one). Word wrap, mouse selection, copy and find (on a worker thread)
// over the whole file. GUI thread only.
#pragma once
#include "zevtextsource.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QString>
#include <QTextLayout>
#include <atomic>
#include <memory>
#include <thread>

class TZEVTextViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum TMode { vmText, vmUnicode };
    enum TFindOption { foBackward = 1, foMatchCase = 2, foWholeWords = 4 };
    // Lines are cut at multiples of this many bytes (after the mark).
    static constexpr qint64 SegmentBytes = 16 * 1024;

    explicit TZEVTextViewer(QWidget* parent = nullptr);
    ~TZEVTextViewer() override;

    // Opens a file (native path); false with the reason when it cannot be read.
    bool Open(const QString& nativePath, TMode mode, QString* errorText = nullptr);
    // Shows nothing.
    void Close();
    bool IsOpen() const { return FFile.IsOpen(); }
    QString FileName() const { return FPath; }
    qint64 FileSize() const { return FFile.Size(); }
    TZEVTextEncoding Encoding() const { return FEncoding; }
    // The offset of the first text byte (after a byte-order mark).
    qint64 DataStart() const { return FDataStart; }
    // True while the UTF-8 check of a large file runs.
    bool IsCheckingEncoding() const { return FCheckRunning; }

    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);

    // ---- selection (byte offsets into the file) ----
    bool HasSelection() const { return FSelEnd > FSelStart; }
    qint64 SelStart() const { return FSelStart; }
    qint64 SelEnd() const { return FSelEnd; }
    void SetSelection(qint64 start, qint64 end);
    void ClearSelection() { SetSelection(0, 0); }
    void SelectAll();
    // The text of a byte range, as shown (line breaks as in the file).
    QString TextOfRange(qint64 start, qint64 end);
    QString SelectedText() { return TextOfRange(FSelStart, FSelEnd); }
    // Copies the selection to the clipboard; false when nothing is selected or it is larger than
    // MaxCopyBytes.
    static constexpr qint64 MaxCopyBytes = 256LL * 1024 * 1024;
    bool CopySelection();

    // ---- find ----
    // A search of the whole file on a worker thread; FindFinished tells the result. FindFirst
    // starts at the beginning (backward: at the end), FindNext after the selection (backward:
    // before it). A search already running is cancelled. A match is selected and scrolled into
    // view; no match leaves the view where it is.
    void FindFirst(const QString& text, int options);
    // options -1: those of the last search.
    void FindNext(int options = -1);
    bool IsSearching() const { return FSearchRunning; }
    void CancelSearch();
    QString FindText() const { return FFindText; }

    // ---- position ----
    // The start of the line at the top of the view, and the wrapped row of it shown first.
    qint64 TopOffset() const { return FTop; }
    int TopRow() const { return FTopRow; }
    // Scrolls so that the line holding offset is at the top (as far as the end allows).
    void ScrollToOffset(qint64 offset);
    // Scrolls so that the offset is visible; nothing when it already is.
    void EnsureVisible(qint64 offset);
    void ScrollRows(int rows);
    void ScrollToEnd();
    // The texts of the rows now visible, top to bottom.
    QStringList VisibleRows();
    int RowHeight() const;

signals:
    void SelectionChanged();
    // A search ended: found (and then selected) or not.
    void FindFinished(bool found);
    // The UTF-8 check found an invalid sequence: the text now reads as Windows-1252.
    void EncodingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct TLine {
        qint64 Start = 0;
        qint64 ContentEnd = 0; // before CR LF / LF
        qint64 Next = 0;       // start of the next line
        QString Text;
        std::vector<int> Offsets; // byte offset (from Start) of each unit, and the end
        std::unique_ptr<QTextLayout> Layout;
        int Rows = 1;
    };

    // Segment boundary k (after the mark), moved back to a character start.
    qint64 Boundary(qint64 k);
    qint64 SegmentOf(qint64 offset);
    qint64 LineStartOf(qint64 offset);
    TLine* Line(qint64 start);
    void ClearLines();
    int VisibleRowCount() const;
    // The top that shows the file's last rows at the bottom of the view.
    void MaxTop(qint64& top, int& row);
    void ClampTop();
    void UpdateScrollBars();
    void SetTop(qint64 top, int row);
    bool PointToOffset(const QPoint& pos, qint64& offset);
    void SetEncoding(TZEVTextEncoding encoding);
    void StartEncodingCheck();
    void StopWorkers();
    void StartSearch(qint64 from);
    qint64 ScrollScale() const;
    int TextLeft() const;

    TZEVPagedFile FFile;
    QString FPath;
    TZEVTextEncoding FEncoding = teUtf8;
    qint64 FDataStart = 0;
    bool FWordWrap = true;
    qint64 FTop = 0;
    int FTopRow = 0;
    qint64 FSelStart = 0, FSelEnd = 0, FAnchor = -1;
    bool FSelecting = false;
    QHash<qint64, TLine*> FLines;
    int FLayoutWidth = -1;
    int FMaxWidth = 0;
    bool FUpdatingBars = false;

    QString FFindText;
    int FFindOptions = 0;
    std::thread FSearch;
    std::shared_ptr<std::atomic<bool>> FSearchCancel;
    bool FSearchRunning = false;
    int FSearchId = 0;
    std::thread FCheck;
    std::shared_ptr<std::atomic<bool>> FCheckCancel;
    bool FCheckRunning = false;
    int FOpenId = 0;
};
