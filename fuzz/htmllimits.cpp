// The mail viewer's HTML writer over any input, judged outside its own model: what it wrote is
// read back by a plain scan of its strict form (every element closed in order, only known
// names, depth and counts within the bounds, no markup in its text) and by Qt's own parser
// (tables no deeper, no more pictures, the same letters as our text), and writing it again
// gives the same text. The text read from the markup for a mail not shown whole holds the same
// letters as the writer's output when nothing was cut.
#include "fuzzcommon.h"
#include "viewer/mailhtml.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <cstdio>
#include <vector>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}
#define Check(ok) ((ok) ? void() : Fail(#ok))

// The text of our output and the elements in it, read from its strict form: tags hold no '<' or
// '>' inside, text holds only the four escapes the writer uses.
QString ScanWritten(const QString& html)
{
    static const QStringList known = {"html", "body", "b",  "i",  "u",  "s",  "sub", "sup", "small", "big",
                                      "code", "span", "font", "a", "p", "div", "h1", "h2", "h3", "h4",
                                      "h5", "h6", "blockquote", "pre", "ul", "ol", "li", "dl", "dt", "dd",
                                      "table", "tr", "td", "th", "br", "hr", "img"};
    QString text;
    std::vector<QString> open;
    qsizetype elements = 0;
    qsizetype pictures = 0;
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html[i];
        Check(c != QLatin1Char('>'));
        if (c == QLatin1Char('&')) {
            const qsizetype end = html.indexOf(QLatin1Char(';'), i);
            Check(end > i);
            const QStringView name = QStringView(html).mid(i + 1, end - i - 1);
            text += name == u"amp" ? QChar('&') : name == u"lt" ? QChar('<') : name == u"gt" ? QChar('>') : QChar('"');
            Check(name == u"amp" || name == u"lt" || name == u"gt" || name == u"quot");
            i = end + 1;
            continue;
        }
        if (c != QLatin1Char('<')) {
            text += c;
            ++i;
            continue;
        }
        const qsizetype end = html.indexOf(QLatin1Char('>'), i);
        Check(end > i);
        const QString tag = html.mid(i + 1, end - i - 1);
        Check(!tag.contains(QLatin1Char('<')));
        i = end + 1;
        if (tag.startsWith(QLatin1Char('/'))) {
            Check(!open.empty() && open.back() == tag.mid(1));
            open.pop_back();
            continue;
        }
        const QString name = tag.section(QLatin1Char(' '), 0, 0);
        Check(known.contains(name));
        if (name == u"html" || name == u"body") {
            open.push_back(name);
            continue;
        }
        ++elements;
        if (name == u"img")
            ++pictures;
        else if (name != u"br" && name != u"hr")
            open.push_back(name);
        Check(open.size() <= size_t(TMailHtml::MaxDepth) + 2);
    }
    Check(open.empty());
    Check(elements <= TMailHtml::MaxCost / TMailHtml::ElementCost);
    Check(pictures <= TMailHtml::MaxPictures);
    return text;
}

QString Letters(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (c.isLetterOrNumber())
            out += c;
    return out;
}

void Init()
{
    if (QCoreApplication::instance())
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Init();
    const QString html = zevbFuzzText(data, size);
    TMailHtml::TFigures figures;
    const QString written = TMailHtml::Rewrite(html, &figures);
    Check(figures.Depth <= TMailHtml::MaxDepth && figures.Cost <= TMailHtml::MaxCost &&
          figures.Elements * TMailHtml::ElementCost + figures.TextChars * (TMailHtml::CharCost / 2) <= figures.Cost &&
          figures.TableNesting <= TMailHtml::MaxTableNesting);
    const QString text = ScanWritten(written);

    // Qt's own read of it.
    QTextDocument document;
    document.setHtml(written);
    int pictures = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        int nesting = 0;
        for (QTextFrame* frame = QTextCursor(block).currentFrame(); frame; frame = frame->parentFrame())
            nesting += qobject_cast<QTextTable*>(frame) ? 1 : 0;
        Check(nesting <= TMailHtml::MaxTableNesting);
        for (auto it = block.begin(); !it.atEnd(); ++it)
            pictures += it.fragment().charFormat().isImageFormat() ? it.fragment().length() : 0;
    }
    Check(pictures <= TMailHtml::MaxPictures);
    Check(Letters(document.toPlainText()) == Letters(text));

    const QString plain = TMailHtml::Text(html);
    for (QChar c : plain)
        Check(c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.unicode() >= 0x20);
    if (!figures.Cut)
        Check(Letters(plain) == Letters(text));

    if (!figures.Cut && written.size() <= TMailHtml::MaxInputChars)
        Check(TMailHtml::Rewrite(written) == written);
    return 0;
}
