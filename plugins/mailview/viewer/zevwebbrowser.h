// The HTML view of mail bodies: a rich-text browser that fetches nothing (no pictures, sheets or
// other resources, from the network or from local files), follows no link and runs no script.
#pragma once

#include <QTextBrowser>

class QIODevice;

class TZEVWebBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TZEVWebBrowser(QWidget* parent = nullptr);

    // What is rendered at most: bigger or deeper documents would hold the GUI thread for seconds.
    // Elements count as a parser sees them (never in comments, attribute values or scripts): those
    // open at once, those ended by another's end or never, and all; a table cell weighs twice as
    // much per level of tables around it. What all text, elements, cells and pictures cost
    // together is bounded too, and so is a run of text without a space.
    static constexpr qint64 MaxHtmlBytes = 512 * 1024;
    static constexpr int MaxTableNesting = 8;
    static constexpr qsizetype MaxOpenElements = 100;
    static constexpr qsizetype MaxUnclosedElements = 500;
    static constexpr qsizetype MaxElements = 10000;
    static constexpr qint64 MaxRenderCost = 200000;
    static constexpr qsizetype MaxUnbrokenText = 16 * 1024;

    // The HTML of the stream, read from its start, ready for setHtml: text with a byte order mark
    // is decoded by it, else by the charset the document declares, else from the system code
    // page. False (and html empty) when the document is beyond the limits above or cannot be
    // read. Touches no widget: workers call it.
    static bool ReadRenderable(QIODevice* stream, QString& html);
    // Whether the document is within the limits above.
    static bool WithinRenderLimits(const QString& html);
    // The text of HTML bytes as ReadRenderable reads them.
    static QString DecodeHtml(const QByteArray& bytes);

    QVariant loadResource(int type, const QUrl& name) override;
};
