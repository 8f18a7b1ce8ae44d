// The HTML view of mail bodies: a rich-text browser that fetches nothing (no pictures, sheets or
// other resources, from the network or from local files), follows no link and runs no script. It
// is only given HTML that TMailHtml wrote.
#pragma once

#include <QTextBrowser>

class QIODevice;

class TZEVWebBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TZEVWebBrowser(QWidget* parent = nullptr);

    // HTML bodies larger than this are not shown (the viewer shows the text body instead).
    static constexpr qint64 MaxHtmlBytes = 512 * 1024;

    // How an HTML body can be shown.
    enum ERenderable {
        rdShown,     // as our writer wrote it, whole
        rdTooLarge,  // larger than MaxHtmlBytes, or not readable
        rdTooCostly, // its layout would cost the window more than the bound: only its text
    };
    // The HTML to show for the stream, read from its start: its text (decoded by a byte order
    // mark, else by the charset the document declares, else from the system code page) read
    // into its parts and written anew by TMailHtml, so setHtml only ever parses our own
    // markup, bounded in depth and cost. When it cannot be shown whole html is empty and text
    // holds the text read from the markup (empty when it cannot be read). Touches no widget:
    // workers call it.
    static ERenderable ReadRenderable(QIODevice* stream, QString& html, QString& text);
    // The text of HTML bytes as ReadRenderable reads them.
    static QString DecodeHtml(const QByteArray& bytes);

    QVariant loadResource(int type, const QUrl& name) override;
};
