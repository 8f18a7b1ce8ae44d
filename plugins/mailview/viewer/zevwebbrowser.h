// The HTML view of mail bodies: a rich-text browser that fetches nothing (no pictures, sheets or
// other resources, from the network or from local files), follows no link and runs no script. It
// is only given HTML that TMailHtml wrote, laid out on a worker: the window's thread draws what
// is in view and lays nothing out.
#pragma once

#include <QFont>
#include <QTextBrowser>
#include <QTextOption>
#include <memory>

class QIODevice;
class QTextDocument;
class QThread;
struct TZEVLayoutRun;

class TZEVWebBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TZEVWebBrowser(QWidget* parent = nullptr);
    ~TZEVWebBrowser() override;

    // HTML bodies larger than this are not shown (the viewer shows the text body instead).
    static constexpr qint64 MaxHtmlBytes = 512 * 1024;

    // How an HTML body can be shown.
    enum ERenderable {
        rdShown,     // as our writer wrote it, whole
        rdTooLarge,  // larger than MaxHtmlBytes, or not readable
        rdTooCostly, // its layout would cost more than the bound: only its text
    };
    // The HTML to show for the stream, read from its start: its text (decoded by a byte order
    // mark, else by the charset the document declares, else from the system code page) read
    // into its parts and written anew by TMailHtml, so Qt's parser only ever reads our own
    // markup, bounded in depth and cost. When it cannot be shown whole html is empty and text
    // holds the text read from the markup (empty when it cannot be read). Touches no widget:
    // workers call it.
    static ERenderable ReadRenderable(QIODevice* stream, QString& html, QString& text);
    // The text of HTML bytes as ReadRenderable reads them.
    static QString DecodeHtml(const QByteArray& bytes);

    // What a document is laid out for: the width of the page the browser shows, its font and
    // how its lines wrap.
    struct TPage {
        int Width = 0;
        QFont Font;
        QTextOption::WrapMode Wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
        bool operator==(const TPage& other) const
        {
            return Width == other.Width && Font == other.Font && Wrap == other.Wrap;
        }
    };
    // The page of the browser when it is `width` wide (its frame and scroll bar taken off).
    TPage PageAt(int width) const;
    // A document of HTML that ReadRenderable wrote, laid out whole for the page on the calling
    // thread (a worker's), with nothing of that thread's fonts kept in it: moved to the window's
    // thread, it is drawn there as it is. Touches no widget.
    static std::unique_ptr<QTextDocument> LaidOutDocument(const QString& html, const TPage& page);
    // Shows a document that LaidOutDocument made of html on the window's thread (nothing: an
    // empty page); the document shown before goes. While the browser's page is not the one the
    // shown document was laid out for (the window was resized, the font changed), a worker lays
    // the HTML out again and the document it makes replaces the shown one. The browser's own
    // setHtml, setPlainText and clear are never used.
    void ShowDocument(std::unique_ptr<QTextDocument> document, const QString& html);
    // True while a worker lays the shown HTML out again for the page.
    bool IsLayingOut() const;

    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Starts a layout for the page when the shown document was laid out for another.
    void CheckPage();
    void LayoutEnded(const std::shared_ptr<TZEVLayoutRun>& run);
    void SetShown(std::unique_ptr<QTextDocument> document);

    QString FHtml;                         // of the shown document
    quint64 FShown = 0;                    // counts the documents ShowDocument was given
    std::shared_ptr<TZEVLayoutRun> FRun;   // the running layout, if any
    QThread* FWorker = nullptr;            // its thread
};
