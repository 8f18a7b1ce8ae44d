#include "zevwebbrowser.h"

#include "dbxemailparser.h"
#include "mailhtml.h"

#include "foundation/zevcommon.h"
#include "platform/codepage.h"

#include <QIODevice>
#include <QImage>
#include <QRegularExpression>
#include <QStringDecoder>

TZEVWebBrowser::TZEVWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    // A scroll bar that comes and goes would lay the document out a second time at the other
    // width whenever it is longer than the page.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
