// The HTML view of mail bodies: a rich-text browser that fetches nothing (no pictures, sheets or
// other resources, from the network or from local files), follows no link and runs no script.
#pragma once

#include <QTextBrowser>

class QIODevice;

class TZEVWebBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TZEVWebBrowser(QWidget* parent = nullptr);

    // Shows the HTML of the stream, read from its start: text with a byte order mark is decoded
    // by it, else by the charset the document declares, else from the system code page.
    void LoadHtmlStream(QIODevice* stream);
    // The text of HTML bytes as LoadHtmlStream reads them.
    static QString DecodeHtml(const QByteArray& bytes);

    QVariant loadResource(int type, const QUrl& name) override;
};
