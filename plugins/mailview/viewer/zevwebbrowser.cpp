#include "zevwebbrowser.h"

#include "dbxemailparser.h"
#include "platform/codepage.h"

#include <QIODevice>
#include <QImage>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

TZEVWebBrowser::TZEVWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
}

QVariant TZEVWebBrowser::loadResource(int type, const QUrl&)
{
    // Never null and never an image that fails to load: with either the document opens the named
    // file itself. Pictures get one transparent pixel, everything else nothing.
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

namespace {

bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':');
}

// Elements that never hold content.
bool IsVoid(QStringView name)
{
    static const QStringList names = {
        QStringLiteral("area"),  QStringLiteral("base"),  QStringLiteral("br"),    QStringLiteral("col"),
        QStringLiteral("embed"), QStringLiteral("hr"),    QStringLiteral("img"),   QStringLiteral("input"),
        QStringLiteral("link"),  QStringLiteral("meta"),  QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr"),
    };
    return names.contains(name);
}

// Elements whose next start ends an open one (a new paragraph, list item, row or cell).
bool EndsItsSibling(QStringView name)
{
    static const QStringList names = {
        QStringLiteral("p"),  QStringLiteral("li"), QStringLiteral("dt"), QStringLiteral("dd"),
        QStringLiteral("tr"), QStringLiteral("td"), QStringLiteral("th"), QStringLiteral("option"),
    };
    return names.contains(name);
}

// Elements whose end tag may be left out.
bool HasOptionalEnd(QStringView name)
{
    return EndsItsSibling(name) || name == u"html" || name == u"head" || name == u"body" || name == u"tbody" ||
           name == u"thead" || name == u"tfoot" || name == u"colgroup";
}

// Where a sibling search stops: a paragraph or cell is not ended across a table or list.
bool IsScope(QStringView name)
{
    return name == u"table" || name == u"ul" || name == u"ol" || name == u"dl" || name == u"select";
}

// The elements of an HTML document as a parser sees them: comments, declarations, attribute
// values and the text of scripts and style sheets hold no tags.
class THtmlCount {
public:
    explicit THtmlCount(const QString& html) : FHtml(html) {}

    bool Within()
    {
        const qsizetype n = FHtml.size();
        qsizetype i = 0;
        while (i < n) {
            const qsizetype tag = FHtml.indexOf(QLatin1Char('<'), i);
            if (!CountText(i, tag < 0 ? n : tag))
                return false;
            i = tag;
            if (i < 0)
                break;
            const QChar next = At(i + 1);
            if (QStringView(FHtml).mid(i, 4) == u"<!--") {
                const qsizetype end = FHtml.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
            } else if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
                const qsizetype end = FHtml.indexOf(QLatin1Char('>'), i);
                i = end < 0 ? n : end + 1;
            } else if (next == QLatin1Char('/') && At(i + 2).isLetter()) {
                qsizetype end = i + 2;
                while (end < n && IsNameChar(FHtml.at(end)))
                    ++end;
                Close(QStringView(FHtml).mid(i + 2, end - i - 2).toString().toLower());
                const qsizetype close = FHtml.indexOf(QLatin1Char('>'), end);
                i = close < 0 ? n : close + 1;
            } else if (next.isLetter()) {
                qsizetype end = i + 1;
                while (end < n && IsNameChar(FHtml.at(end)))
                    ++end;
                const QString name = QStringView(FHtml).mid(i + 1, end - i - 1).toString().toLower();
                i = SkipAttributes(end);
                if (!Open(name))
                    return false;
                if (name == u"script" || name == u"style" || name == u"textarea" || name == u"title") {
                    // Raw text up to its own end tag.
                    const qsizetype close = FHtml.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
                    i = close < 0 ? n : close;
                }
            } else {
                ++i;
            }
            if (FOpen.size() > TZEVWebBrowser::MaxOpenElements || FUnclosed > TZEVWebBrowser::MaxUnclosedElements)
                return false;
        }
        EndFrom(-1);
        return FUnclosed <= TZEVWebBrowser::MaxUnclosedElements;
    }

private:
    QChar At(qsizetype i) const { return i < FHtml.size() ? FHtml.at(i) : QChar(); }

    // The text from..to: false when a run without a space grows too long (its layout costs the
    // square of its length) or the whole costs too much.
    bool CountText(qsizetype from, qsizetype to)
    {
        for (qsizetype at = from; at < to; ++at) {
            const char16_t c = FHtml.at(at).unicode();
            FRun = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' ? 0 : FRun + 1;
            if (FRun > TZEVWebBrowser::MaxUnbrokenText)
                return false;
            // Characters of a long word cost twice.
            FCost += FRun > 1024 ? 2 : 1;
        }
        return FCost <= TZEVWebBrowser::MaxRenderCost;
    }

    // Past the tag's ">" from the end of its name, quoted attribute values skipped whole.
    qsizetype SkipAttributes(qsizetype i)
    {
        const qsizetype n = FHtml.size();
        QChar last;
        while (i < n) {
            const QChar c = FHtml.at(i);
            if (c == QLatin1Char('>'))
                return i + 1;
            if ((c == QLatin1Char('"') || c == QLatin1Char('\'')) && last == QLatin1Char('=')) {
                const qsizetype end = FHtml.indexOf(c, i + 1);
                if (end < 0)
                    return n;
                i = end + 1;
                last = c;
                continue;
            }
            if (!c.isSpace())
                last = c;
            ++i;
        }
        return n;
    }

    static bool IsCell(QStringView name) { return name == u"td" || name == u"th"; }
    static bool IsTerm(QStringView name) { return name == u"dt" || name == u"dd"; }

    // The open element a start of this name ends (a paragraph a new one, a row with its cells a
    // new row): its place in FOpen, or -1.
    qsizetype EndedSibling(const QString& name) const
    {
        for (qsizetype at = FOpen.size() - 1; at >= 0; --at) {
            const QString& open = FOpen[at];
            if (open == name || (IsCell(name) && IsCell(open)) || (IsTerm(name) && IsTerm(open)))
                return at;
            if (IsScope(open) || (IsCell(name) && open == u"tr"))
                return -1;
        }
        return -1;
    }

    int TableDepth() const { return int(std::count(FOpen.begin(), FOpen.end(), QStringLiteral("table"))); }

    // A start tag ("<b/>" too: the slash ends no element but a void one).
    bool Open(const QString& name)
    {
        if (++FElements > TZEVWebBrowser::MaxElements)
            return false;
        // An element costs more the more are open around it (their formats merge into its own);
        // a picture costs as much as a hundred other elements, even an empty one.
        FCost += name == u"img" ? 800 : 8 + FOpen.size() / 2;
        static const QStringList breaking = {
            QStringLiteral("br"), QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("td"),
            QStringLiteral("th"), QStringLiteral("tr"), QStringLiteral("li"),  QStringLiteral("table"),
        };
        if (breaking.contains(name))
            FRun = 0;
        if (IsVoid(name))
            return FCost <= TZEVWebBrowser::MaxRenderCost;
        if (EndsItsSibling(name)) {
            if (const qsizetype at = EndedSibling(name); at >= 0)
                EndFrom(at);
        }
        FOpen.push_back(name);
        if (name == u"table" && TableDepth() > TZEVWebBrowser::MaxTableNesting)
            return false;
        // A cell costs twice as much per level of tables around it.
        if (IsCell(name))
            FCost += qint64(100) << qBound(0, TableDepth() - 1, 30);
        return FCost <= TZEVWebBrowser::MaxRenderCost;
    }

    // Ends the open elements from this place up (all of them from -1); those above it had no
    // end of their own.
    void EndFrom(qsizetype at)
    {
        FUnclosed += std::count_if(FOpen.begin() + (at + 1), FOpen.end(),
                                   [](const QString& open) { return !HasOptionalEnd(open); });
        FOpen.resize(qMax<qsizetype>(at, 0));
    }

    void Close(const QString& name)
    {
        for (qsizetype at = FOpen.size() - 1; at >= 0; --at) {
            if (FOpen[at] == name) {
                EndFrom(at);
                return;
            }
            if (name != u"table" && FOpen[at] == u"table")
                return; // an end tag does not reach out of a table
        }
    }

    const QString& FHtml;
    QStringList FOpen;
    qsizetype FElements = 0;
    qsizetype FUnclosed = 0; // elements ended by another's end, not their own
    qint64 FCost = 0; // what the render costs, about a microsecond a unit
    qsizetype FRun = 0; // characters of text since the last space or line break
};

} // namespace

bool TZEVWebBrowser::WithinRenderLimits(const QString& html)
{
    if (html.size() > MaxHtmlBytes)
        return false;
    return THtmlCount(html).Within();
}

bool TZEVWebBrowser::ReadRenderable(QIODevice* stream, QString& html)
{
    try {
        html.clear();
        if (!stream || !stream->seek(0) || stream->size() > MaxHtmlBytes * 4)
            return false;
        html = DecodeHtml(stream->readAll());
        if (WithinRenderLimits(html))
            return true;
    } catch (...) {
    }
    html.clear();
    return false;
}
