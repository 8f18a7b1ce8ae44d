#include "zevwebbrowser.h"

#include "dbxemailparser.h"
#include "mailhtml.h"

#include "foundation/zevcommon.h"
#include "platform/codepage.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QIODevice>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QThread>

namespace {

// What a document of the browser gets for a resource it names. Never null and never an image
// that fails to load: with either the document opens the named file itself. Pictures get one
// transparent pixel, everything else nothing.
QVariant EmptyResource(int type)
{
    if (type == QTextDocument::ImageResource) {
        static const QImage empty = [] {
            QImage pixel(1, 1, QImage::Format_ARGB32);
            pixel.fill(Qt::transparent);
            return pixel;
        }();
        return QVariant::fromValue(empty);
    }
    return QVariant::fromValue(QByteArray());
}

// A document of a mail's HTML, which loads no resource.
class TMailDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl&) override { return EmptyResource(type); }
};

// The layout of a shown document: a second document of the same HTML, laid out whole by a worker,
// answers for it (the two hold the same text at the same positions). The browser's changes of
// page size and font lay nothing out here: the browser has the HTML laid out again instead.
class TLaidOutLayout : public QAbstractTextDocumentLayout {
public:
    TLaidOutLayout(QTextDocument* shown, std::unique_ptr<QTextDocument> laidOut, const TZEVWebBrowser::TPage& page)
        : QAbstractTextDocumentLayout(shown), FLaidOut(laidOut.release()), FPage(page)
    {
        FLaidOut->setParent(this);
    }
    const TZEVWebBrowser::TPage& Page() const { return FPage; }

    void draw(QPainter* painter, const PaintContext& context) override { Inner()->draw(painter, context); }
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override
    {
        return Inner()->hitTest(point, accuracy);
    }
    int pageCount() const override { return Inner()->pageCount(); }
    QSizeF documentSize() const override { return Inner()->documentSize(); }
    QRectF frameBoundingRect(QTextFrame* frame) const override
    {
        // The frame at the same place among its parents' frames.
        QList<int> path;
        for (QTextFrame* f = frame; f && f->parentFrame(); f = f->parentFrame())
            path.prepend(int(f->parentFrame()->childFrames().indexOf(f)));
        QTextFrame* same = FLaidOut->rootFrame();
        for (int i = 0; same && i < path.size(); ++i)
            same = same->childFrames().value(path[i]);
        return same ? Inner()->frameBoundingRect(same) : QRectF();
    }
    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        return block.isValid() ? Inner()->blockBoundingRect(FLaidOut->findBlock(block.position())) : QRectF();
    }

protected:
    void documentChanged(int, int, int) override {}

private:
    QAbstractTextDocumentLayout* Inner() const { return FLaidOut->documentLayout(); }

    QTextDocument* FLaidOut; // a child
    TZEVWebBrowser::TPage FPage;
};

std::unique_ptr<QTextDocument> NewDocument(const TZEVWebBrowser::TPage& page)
{
    auto document = std::make_unique<TMailDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(page.Font);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(page.Wrap);
    document->setDefaultTextOption(option);
    return document;
}

} // namespace

// A layout of the shown HTML for another page, on a worker; read on the window's thread after
// the worker's end.
struct TZEVLayoutRun {
    QString Html;
    TZEVWebBrowser::TPage Page;
    quint64 Shown = 0; // the document it lays out again
    QThread* ShownBy = nullptr;
    std::unique_ptr<QTextDocument> Document;
};

TZEVWebBrowser::TZEVWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    // A scroll bar that comes and goes would change the page's width whenever the document is
    // longer than the page.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Where the selection reaches is asked of the shown document's blocks, which the layout
    // above answers for: the page is drawn again whole.
    connect(this, &QTextEdit::selectionChanged, viewport(), qOverload<>(&QWidget::update));
}

TZEVWebBrowser::~TZEVWebBrowser()
{
    if (FWorker) {
        FWorker->wait();
        delete FWorker;
    }
}

QVariant TZEVWebBrowser::loadResource(int type, const QUrl&)
{
    return EmptyResource(type);
}

TZEVWebBrowser::TPage TZEVWebBrowser::PageAt(int width) const
{
    TPage page;
    // As wide as the page the browser gives its document.
    page.Width = width == this->width() && viewport()->width() > 0
                     ? viewport()->width()
                     : width - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
    page.Width = qMax(page.Width, 1);
    page.Font = font();
    page.Wrap = lineWrapMode() == NoWrap ? QTextOption::NoWrap : wordWrapMode();
    return page;
}

std::unique_ptr<QTextDocument> TZEVWebBrowser::LaidOutDocument(const QString& html, const TPage& page)
{
    std::unique_ptr<QTextDocument> laidOut = NewDocument(page);
    laidOut->setPageSize(QSizeF(page.Width, -1));
    laidOut->setHtml(html);
    QAbstractTextDocumentLayout* layout = laidOut->documentLayout();
    // Each block keeps its shaped glyphs for its drawing (a page of lines of many short runs is
    // drawn in two thirds of the time).
    for (QTextBlock block = laidOut->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    layout->documentSize(); // the whole document laid out
    // A block's layout keeps the last font engine it used, which belongs to this thread's font
    // cache (gone with the thread): it asks for it again where it is drawn.
    for (QTextBlock block = laidOut->begin(); block.isValid(); block = block.next())
        if (QTextLayout* lines = block.layout())
            lines->setFont(lines->font());
    // The layout's end is reported by a timer of this thread's: it runs here, not after the move.
    if (QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance())
        for (int i = 0; i < 10 && !events->registeredTimers(layout).isEmpty(); ++i)
            events->processEvents(QEventLoop::ExcludeUserInputEvents);
    std::unique_ptr<QTextDocument> shown = NewDocument(page);
    shown->setDocumentLayout(new TLaidOutLayout(shown.get(), std::move(laidOut), page));
    shown->setHtml(html);
    return shown;
}

void TZEVWebBrowser::ShowDocument(std::unique_ptr<QTextDocument> document, const QString& html)
{
    ++FShown;
    FHtml = document ? html : QString();
    SetShown(std::move(document));
}

void TZEVWebBrowser::SetShown(std::unique_ptr<QTextDocument> document)
{
    if (!document)
        document = NewDocument(PageAt(width()));
    document->setParent(this);
    // The browser's first document belongs to its control, which deletes it now.
    QPointer<QTextDocument> before = this->document();
    const bool ours = before && before->parent() == this;
    setDocument(document.release());
    if (ours)
        delete before;
    CheckPage();
}

bool TZEVWebBrowser::IsLayingOut() const
{
    return FRun && FRun->Shown == FShown;
}

void TZEVWebBrowser::CheckPage()
{
    const auto* laid = dynamic_cast<const TLaidOutLayout*>(document()->documentLayout());
    // A hidden browser's size is not its page's.
    if (!laid || !isVisible() || FRun)
        return;
    const TPage page = PageAt(width());
    if (page == laid->Page())
        return;
    auto run = std::make_shared<TZEVLayoutRun>();
    run->Html = FHtml;
    run->Page = page;
    run->Shown = FShown;
    run->ShownBy = thread();
    FRun = run;
    FWorker = QThread::create([run] {
        try {
            run->Document = LaidOutDocument(run->Html, run->Page);
            run->Document->moveToThread(run->ShownBy);
        } catch (...) {
            run->Document.reset();
        }
    });
    connect(FWorker, &QThread::finished, this, [this, run] { LayoutEnded(run); });
    FWorker->start();
}

void TZEVWebBrowser::LayoutEnded(const std::shared_ptr<TZEVLayoutRun>& run)
{
    FWorker->wait();
    delete FWorker;
    FWorker = nullptr;
    FRun.reset();
    if (run->Shown == FShown && run->Document) {
        // The same part of the mail stays in view.
        QScrollBar* bar = verticalScrollBar();
        const double at = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0;
        SetShown(std::move(run->Document));
        bar->setValue(int(at * bar->maximum() + 0.5));
        return;
    }
    CheckPage();
}

void TZEVWebBrowser::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    CheckPage();
}

void TZEVWebBrowser::showEvent(QShowEvent* event)
{
    QTextBrowser::showEvent(event);
    CheckPage();
}

void TZEVWebBrowser::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        CheckPage();
}

QString TZEVWebBrowser::DecodeHtml(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        const QByteArray body = bytes.mid(2);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder(bytes.mid(2));
    }
    static const QRegularExpression declared(QStringLiteral(R"(<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9_.:-]+))"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString head = QString::fromLatin1(bytes.left(4096));
    if (const QRegularExpressionMatch m = declared.match(head); m.hasMatch()) {
        const QString charset = m.captured(1);
        QString text;
        if (DecodeCodePage(CharsetToCodePage(charset), bytes, text))
            return text;
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder(bytes);
    }
    return zevb::platform::FromAnsi(bytes);
}

TZEVWebBrowser::ERenderable TZEVWebBrowser::ReadRenderable(QIODevice* stream, QString& html, QString& text)
{
    html.clear();
    text.clear();
    try {
        if (!stream || !stream->seek(0) || stream->size() > MaxHtmlBytes * 4)
            return rdTooLarge;
        const QString source = DecodeHtml(stream->readAll());
        if (source.size() > MaxHtmlBytes) {
            text = TMailHtml::Text(source);
            return rdTooLarge;
        }
        TMailHtml::TFigures figures;
        html = TMailHtml::Rewrite(source, &figures);
        if (!figures.Cut)
            return rdShown;
        html.clear();
        text = TMailHtml::Text(source);
        return rdTooCostly;
    } catch (...) {
    }
    html.clear();
    text.clear();
    return rdTooLarge;
}
