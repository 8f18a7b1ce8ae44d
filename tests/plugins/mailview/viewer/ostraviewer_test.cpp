// The mail viewer plug-in as the file viewer meets it: plugin_ostra.so loaded with dlopen, its
// window embedded in a panel of this process, stores from the store writer and messages built
// here; boxes answered through the active modal widget, the desktop opener caught.
#include "dbxwriter.h"
#include "emlfixtures.h"
#include "htmlsamples.h"
#include "loopwatch.h"
#include "ownfolderwatch.h"
#include "viewer/mailhtml.h"
#include "viewer/zevwebbrowser.h"

#include "platform/paths.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QTimeZone>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

namespace ostraviewer_test {

using namespace zevpluginbinding;
namespace pf = zevb::platform;

namespace {

TZEVPluginEntryPoint Entry()
{
    static TZEVPluginEntryPoint entry = [] {
        void* handle = dlopen(ZEVB_PLUGIN_OSTRA, RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<TZEVPluginEntryPoint>(dlsym(handle, ExportLevel1)) : nullptr;
    }();
    return entry;
}

int32_t Call(int command, intptr_t instance, const QByteArray& options = {}, const QByteArray& input = {},
             QWidget* parent = nullptr)
{
    intptr_t scratch[3] = {};
    return Entry()(command, instance, options.isNull() ? 0 : intptr_t(options.constData()),
                   input.isNull() ? 0 : intptr_t(input.constData()), 0, 0, 0, 0, 0, intptr_t(parent), 0, 0, 0, 0,
                   intptr_t(&scratch[0]), intptr_t(&scratch[1]), intptr_t(&scratch[2]));
}

quint64 FileTime(const QDateTime& utc)
{
    return quint64(utc.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL;
}

QByteArray Message(const QByteArray& subject, const QByteArray& body, const QByteArray& type = "text/plain")
{
    return emltest::Crlf("From: Ann Smith <ann@example.com>\nTo: bob@example.com\nSubject: " + subject +
                         "\nDate: Tue, 4 Mar 2008 10:00:00 +0000\nMIME-Version: 1.0\nContent-Type: " + type +
                         "; charset=us-ascii\n\n" + body + "\n");
}

// A mail of one body of the type, in UTF-8.
QByteArray TextMail(const QString& text, const QByteArray& type = "text/plain")
{
    return emltest::Crlf("From: a@b\nSubject: P\nMIME-Version: 1.0\nContent-Type: " + type + "; charset=utf-8\n\n") +
           text.toUtf8() + "\r\n";
}

// Lines of a job log, as a mail that sends one holds them.
QByteArray LogLines(int lines)
{
    QByteArray log;
    for (int i = 0; i < lines; ++i)
        log += "2024-05-01 12:" + QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ":" +
               QByteArray::number(i % 60).rightJustified(2, '0') + " [ZIP] Added: /home/ann/Documents/report-" +
               QByteArray::number(i) + ".odt (" + QByteArray::number(1000 + i * 7) + " bytes)\n";
    log.chop(1);
    return log;
}

// A message with an HTML and a plain-text body and attachments of the given names and sizes.
QByteArray MultipartMessage(const QByteArray& subject, const QByteArray& html,
                            const QList<QPair<QByteArray, QByteArray>>& attachments,
                            const QByteArray& charset = "us-ascii")
{
    QByteArray m = "From: Ann Smith <ann@example.com>\nTo: bob@example.com\nSubject: " + subject +
                   "\nDate: Tue, 4 Mar 2008 10:00:00 +0000\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
                   "Content-Type: multipart/alternative; boundary=\"inner\"\n\n--inner\n"
                   "Content-Type: text/plain; charset=us-ascii\n\nPlain words here.\n--inner\n"
                   "Content-Type: text/html; charset=" + charset + "\n\n" +
                   html + "\n--inner--\n";
    m = emltest::Crlf(m);
    for (const auto& [name, data] : attachments)
        m += emltest::Crlf("--outer\nContent-Type: application/octet-stream; name=\"" + name +
                           "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" +
                           name + "\"\n\n") +
             emltest::Base64Lines(data);
    m += "--outer--\r\n";
    return m;
}

struct TRow {
    QByteArray Subject;
    QByteArray From;
    QDateTime Received;
    quint32 Size = 0;
    quint32 Flags = 0x0081;
    QByteArray Text;
};

QByteArray StoreBytes(const QList<TRow>& rows)
{
    dbxtest::Store store;
    quint32 index = 1;
    for (const TRow& r : rows) {
        dbxtest::Message m;
        m.Index = index++;
        m.Flags = r.Flags;
        m.Subject = r.Subject;
        m.Sender = r.From.isEmpty() ? QByteArray("Ann Smith") : r.From;
        m.Recipient = "Bob";
        m.Received = FileTime(r.Received);
        m.Size = r.Size ? r.Size : quint32(r.Text.size());
        m.Text = r.Text;
        store.Records.append(dbxtest::MessageRecord(m));
    }
    return dbxtest::Write(store).Bytes;
}

QDateTime Utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// Answers the next modal box (or dialog of that class) with what the function does to it.
void AnswerModal(std::function<void(QWidget*)> answer, const char* className = "QMessageBox")
{
    QTimer::singleShot(0, [answer, className] {
        for (int i = 0; i < 300; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->inherits(className)) {
                answer(modal);
                return;
            }
            QTest::qWait(10);
        }
    });
}

void PressButton(QWidget* box, const char* name)
{
    if (auto* button = box->findChild<QAbstractButton*>(name))
        button->click();
}

class OstraViewerTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QTemporaryDir Temp;
    QWidget Panel;
    intptr_t App = 0;

    void SetUp() override
    {
        ASSERT_NE(Entry(), nullptr) << dlerror();
        Panel.resize(900, 640);
        Panel.show();
        intptr_t scratch = 0;
        ASSERT_EQ(Entry()(pcCreate, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&App), intptr_t(&scratch),
                          intptr_t(&scratch)),
                  prSuccess);
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Call(pcFree, App);
    }

    QByteArray Options(int w = 900, int h = 640)
    {
        TZEVPluginCmdOptions options;
        options.DialogWidth = w;
        options.DialogHeight = h;
        options.TempPath = pf::WindowsPath(Temp.path());
        return options.GetXML();
    }
    // Opens the file in the viewer and, unless told not to, waits until its message shows.
    int Open(const QString& nativePath, bool wait = true)
    {
        TZEVPluginPathQuery query;
        query.Path1 = nativePath.isEmpty() ? QString() : pf::WindowsPath(nativePath);
        const int r = Call(pcOpenViewer, App, Options(), query.GetXML(), &Panel);
        QApplication::processEvents();
        if (wait)
            WaitLoaded();
        return r;
    }
    bool Loading()
    {
        QWidget* viewer = Find<QWidget>("frmOstraPluginViewer");
        return viewer && viewer->property("loading").toBool();
    }
    // Waits until the viewer shows the message its worker reads (at once when there is none).
    void WaitLoaded()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !Loading(); }, 60000)) << "the message is still being read";
    }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(Dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    template <class T>
    T* Find(const char* name)
    {
        return Panel.findChild<T*>(QString::fromLatin1(name));
    }
    QTreeView* List() { return Find<QTreeView>("tvMails"); }
    QString Cell(int row, int column) { return List()->model()->index(row, column).data().toString(); }
    QStringList Tabs()
    {
        QStringList tabs;
        auto* bar = Find<QTabBar>("tsBottom");
        for (int i = 0; bar && i < bar->count(); ++i)
            tabs << bar->tabText(i);
        return tabs;
    }
    QString BodyPage() { return Find<QTabWidget>("pcBody")->currentWidget()->objectName(); }
    // The page shows 10,000 lines at most and then says so, after the note that begins it.
    void ExpectCutAtLines(const char* page, const QString& note = {})
    {
        auto* edit = Find<QPlainTextEdit>(page);
        ASSERT_TRUE(edit && !edit->isHidden()) << page;
        const QTextDocument* text = edit->document();
        EXPECT_TRUE(text->toPlainText().startsWith(note.isEmpty() ? QStringLiteral("a\n") : note + "\n\na\n"))
            << text->toPlainText().left(200).toStdString();
        EXPECT_GE(text->blockCount(), TMailHtml::MaxShownLines);
        EXPECT_LE(text->blockCount(), TMailHtml::MaxShownLines + 4);
        EXPECT_EQ(text->lastBlock().text(), "[The text is longer than 10,000 lines and is cut here.]");
    }
    // What the HTML page shows: the mail's HTML, or, when it is not shown whole, its note and text.
    QString HtmlPageText()
    {
        auto* text = Find<QPlainTextEdit>("editHtmlText");
        return text && !text->isHidden() ? text->toPlainText() : Find<QTextBrowser>("Browser")->toPlainText();
    }
    QString MailPage() { return Find<QTabWidget>("pcMail")->currentWidget()->objectName(); }
    // Scrolls the shown page from its top to its end in steps, each drawn at once, as a reader
    // drags its scroll bar.
    void ScrollThrough()
    {
        for (const char* name : {"editBody", "editHtmlText", "Browser"}) {
            auto* page = Find<QAbstractScrollArea>(name);
            if (!page || !page->isVisible())
                continue;
            QScrollBar* bar = page->verticalScrollBar();
            for (int step = 1; step <= 4; ++step) {
                bar->setValue(bar->maximum() * step / 4);
                page->viewport()->repaint();
                QApplication::processEvents();
            }
        }
    }
    void Screen(const QString& name)
    {
        QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
        Panel.grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/") + name + QStringLiteral(".png"));
    }
    void Focus(int row, bool wait = true)
    {
        List()->setCurrentIndex(List()->model()->index(row, 0));
        QApplication::processEvents();
        if (wait)
            WaitLoaded();
    }
};

} // namespace

// Opened attachments reach this slot instead of the desktop.
class TOpenRecorder : public QObject {
    Q_OBJECT
public:
    QStringList Urls;
public slots:
    void Open(const QUrl& url) { Urls << url.toLocalFile(); }
};

namespace {
TOpenRecorder* Recorder()
{
    static TOpenRecorder recorder;
    return &recorder;
}
} // namespace

// A store shows its rows (texts as stored, size with separators, italic rows without text), the
// newest row focused and shown: two tabs "HTML" first on the HTML page, the attachment caption.
TEST_F(OstraViewerTest, StoreListsRowsAndShowsTheNewest)
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), Recorder(), "Open");
    const QByteArray html = "<html><body><h1>Quarterly report</h1><p>See the <b>attached</b> file.</p></body></html>";
    const QString store = Write("Inbox.dbx", StoreBytes({
        {"Text only", "Carl", Utc(2008, 3, 4), 0, 0x0081, Message("Text only", "Just words.")},
        {"Not downloaded", "Dora", Utc(2007, 1, 1), 5000, 0x0080, {}},
        {"Report", "Ann Smith", Utc(2009, 6, 1), 0, 0x4081,
         MultipartMessage("Report", html, {{"report.pdf", QByteArray(1000000, 'x')}})},
    }));
    ASSERT_EQ(Open(store), prSuccess);
    QTreeView* list = List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(Cell(0, 5), "Not downloaded");
    EXPECT_EQ(Cell(2, 5), "Report");
    EXPECT_EQ(Cell(1, 3), "Carl");
    EXPECT_EQ(Cell(0, 7), "5,000");
    EXPECT_TRUE(list->model()->index(0, 5).data(Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(list->model()->index(1, 5).data(Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(list->currentIndex().row(), 2);
    EXPECT_EQ(Tabs(), (QStringList{"HTML", "Text"}));
    EXPECT_EQ(BodyPage(), "tsBodyHtml");
    EXPECT_TRUE(Find<QTextBrowser>("Browser")->toPlainText().contains("Quarterly report"));
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Report");
    auto* attachments = Find<QListWidget>("lvAttachments");
    ASSERT_EQ(attachments->count(), 1);
    EXPECT_EQ(attachments->item(0)->text(), "report.pdf (1,000,000 bytes)");
    EXPECT_FALSE(attachments->item(0)->icon().isNull());
    Screen("mailviewer_store");
    Find<QTabBar>("tsBottom")->setCurrentIndex(1);
    EXPECT_EQ(BodyPage(), "tsBodyText");
    EXPECT_TRUE(Find<QPlainTextEdit>("editBody")->toPlainText().contains("Plain words here."));
    Screen("mailviewer_store_text");

    Focus(1);
    EXPECT_EQ(Tabs(), QStringList{"Text"});
    EXPECT_EQ(Find<QPlainTextEdit>("editBody")->toPlainText().trimmed(), "Just words.");
    EXPECT_FALSE(Find<QWidget>("pnlAttachments")->isVisible());
    Focus(0);
    EXPECT_EQ(MailPage(), "tsMailEmpty");
    EXPECT_EQ(Find<QLabel>("lblMessageStatus")->text(), "Message is not downloaded.");
}

// Status pages: the folder list is not read; an empty, missing or damaged store has no messages.
TEST_F(OstraViewerTest, StatusPages)
{
    const QByteArray good = StoreBytes({{"One", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("One", "x")}});
    struct Case {
        QString Name;
        QByteArray Bytes;
        QString Status;
    } cases[] = {
        {"FOLDERS.DBX", good, "Folders.dbx"},
        {"folders.dbx", good, "Folders.dbx"},
        {"Empty.dbx", StoreBytes({}), "There are no messages in this folder."},
        {"Short.dbx", good.left(0x30), "There are no messages in this folder."},
        {"Zero.dbx", QByteArray(), "There are no messages in this folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        ASSERT_EQ(Open(Write(c.Name, c.Bytes)), prSuccess);
        EXPECT_EQ(List()->model()->rowCount(), 0);
        EXPECT_EQ(MailPage(), "tsMailEmpty");
        EXPECT_EQ(Find<QLabel>("lblMessageStatus")->text(), c.Status);
        if (c.Name == "Empty.dbx")
            Screen("mailviewer_empty");
        EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    }
    // A store cut inside its records lists what it can and does not crash.
    const QByteArray three = StoreBytes({{"A", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("A", QByteArray(3000, 'a'))},
                                         {"B", "Ann", Utc(2008, 1, 2), 0, 0x81, Message("B", "b")}});
    for (qsizetype cut = 0x100; cut < three.size(); cut += 97) {
        ASSERT_EQ(Open(Write("Cut.dbx", three.left(cut))), prSuccess);
        EXPECT_LE(List()->model()->rowCount(), 2);
        EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    }
}

// Sorting: Subject ascending then descending, image columns never, sizes as numbers, dates by
// value (1999 before 2008, seconds within a minute).
TEST_F(OstraViewerTest, HeaderClicksSort)
{
    const QString store = Write("Sort.dbx", StoreBytes({
        {"beta", "x", Utc(2008, 3, 4, 10, 0, 30), 900, 0x81, {}},
        {"Alpha", "x", Utc(1999, 3, 4), 1000, 0x81, {}},
        {"gamma", "x", Utc(2008, 3, 4, 10, 0, 5), 50, 0x4081, {}},
    }));
    ASSERT_EQ(Open(store), prSuccess);
    const auto column = [this](int c) {
        QStringList texts;
        for (int r = 0; r < List()->model()->rowCount(); ++r)
            texts << Cell(r, c);
        return texts;
    };
    EXPECT_EQ(column(5), (QStringList{"Alpha", "gamma", "beta"})); // received ascending
    QHeaderView* header = List()->header();
    const auto click = [header](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, 5));
    };
    click(5);
    EXPECT_EQ(column(5), (QStringList{"Alpha", "beta", "gamma"}));
    click(5);
    EXPECT_EQ(column(5), (QStringList{"gamma", "beta", "Alpha"}));
    // Only the left button sorts: right and middle clicks on any column leave order and glyph.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        for (int section : {5, 6, 7}) {
            QTest::mouseClick(header->viewport(), button, {},
                              QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, 5));
            EXPECT_EQ(column(5), (QStringList{"gamma", "beta", "Alpha"})) << button << " " << section;
            EXPECT_EQ(header->sortIndicatorSection(), 5);
            EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
        }
    }
    for (int image : {0, 1, 2}) {
        click(image);
        EXPECT_EQ(column(5), (QStringList{"gamma", "beta", "Alpha"}));
    }
    click(7);
    EXPECT_EQ(column(7), (QStringList{"50", "900", "1,000"}));
    click(6);
    EXPECT_EQ(column(5), (QStringList{"Alpha", "gamma", "beta"}));
}

// The commands as the host sends them.
TEST_F(OstraViewerTest, Commands)
{
    EXPECT_EQ(Open(Write("notes.txt", "text")), prNotHandled);
    EXPECT_TRUE(Panel.findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(Open(QString()), prNothingDone);
    ASSERT_EQ(Open(Write("One.DBX", StoreBytes({{"One", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("One", "x")}}))),
              prSuccess);
    QPointer<QWidget> viewer = Find<QWidget>("frmOstraPluginViewer");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->geometry(), QRect(0, 0, 900, 640));
    TZEVPluginCmdOptions move;
    move.DialogLeft = 5;
    move.DialogTop = 6;
    move.DialogWidth = 400;
    move.DialogHeight = 300;
    EXPECT_EQ(Call(pcMovePage, App, move.GetXML()), prSuccess);
    EXPECT_EQ(viewer->geometry(), QRect(5, 6, 400, 300));
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(Call(pcFree, App), prSuccess);
    intptr_t scratch = 0;
    Entry()(pcCreate, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&App), intptr_t(&scratch), intptr_t(&scratch));
}

// In a widget program, but from another thread: the window commands answer 6 and no window is
// made; the GUI thread then opens the same file.
TEST_F(OstraViewerTest, WindowCommandsOffTheGuiThread)
{
    const QString store = Write("Inbox.dbx", StoreBytes({{"One", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("One", "x")}}));
    TZEVPluginPathQuery query;
    query.Path1 = pf::WindowsPath(store);
    const QByteArray options = Options(), input = query.GetXML();
    QList<int> results;
    QThread* worker = QThread::create([&] {
        results << Call(pcOpenViewer, App, options, input, &Panel) << Call(pcMovePage, App, options)
                << Call(pcCloseViewer, App);
    });
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_EQ(results, (QList<int>{prFailed, prFailed, prFailed}));
    QApplication::processEvents();
    EXPECT_TRUE(Panel.findChildren<QWidget*>().isEmpty());
    ASSERT_EQ(Open(store), prSuccess);
    EXPECT_EQ(List()->model()->rowCount(), 1);
}

#ifdef ZEVB_PROBE_COREHOST
// A process without widgets (only a QCoreApplication): the window commands answer 6 whatever the
// file, no window is made and the instance is freed.
TEST_F(OstraViewerTest, WindowCommandsWithoutQApplication)
{
    const QString store = Write("Inbox.dbx", StoreBytes({{"One", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("One", "x")}}));
    for (const QString& path : {store, Write("note.eml", Message("Note", "x")), Write("notes.txt", "text")}) {
        SCOPED_TRACE(path.toStdString());
        QProcess child;
        child.start(QStringLiteral(ZEVB_PROBE_COREHOST), {QStringLiteral(ZEVB_PLUGIN_OSTRA), "61", pf::WindowsPath(path)});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.readAllStandardOutput().trimmed(), "1=0 61=6 51=6 62=6 2=0");
    }
}
#endif

// A message file shows alone; a body without text has no tab.
TEST_F(OstraViewerTest, MessageFile)
{
    ASSERT_EQ(Open(Write("note.EML", Message("Hello", "Body of a note."))), prSuccess);
    EXPECT_FALSE(Find<QWidget>("pnlTop")->isVisible());
    EXPECT_EQ(Find<QLineEdit>("lblFrom")->text(), "Ann Smith");
    EXPECT_EQ(Tabs(), QStringList{"Text"});
    Screen("mailviewer_message");
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);

    const QByteArray noBody = emltest::Crlf("From: a@b\nSubject: Only a file\nMIME-Version: 1.0\n"
                                            "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                            "Content-Type: application/octet-stream; name=x.bin\n\nxyz\n--b--\n");
    ASSERT_EQ(Open(Write("nobody.msg", noBody)), prSuccess);
    EXPECT_TRUE(Tabs().isEmpty());
    EXPECT_EQ(BodyPage(), "tsBodyEmpty");
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    // Missing file: an empty window, no box.
    EXPECT_EQ(Open(Dir.filePath("gone.eml")), prSuccess);
    EXPECT_TRUE(Find<QLineEdit>("lblSubject")->text().isEmpty());
}

// HTML pictures on a server or in a local file are never fetched.
TEST_F(OstraViewerTest, HtmlFetchesNothing)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const QString picture = Write("secret.png", "not a picture");
    const QByteArray port = QByteArray::number(server.serverPort());
    const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"http://127.0.0.1:" + port +
                            "/s.css\"></head><body><img src=\"http://127.0.0.1:" + port + "/track.png\"><img src=\"" +
                            QUrl::fromLocalFile(picture).toEncoded() + "\"><p>Look</p></body></html>";
    ASSERT_EQ(Open(Write("img.eml", Message("Pictures", html, "text/html"))), prSuccess);
    QTest::qWait(300);
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(Tabs(), QStringList{"HTML"});
    auto* browser = Find<QTextBrowser>("Browser");
    EXPECT_TRUE(browser->toPlainText().contains("Look")) << browser->toHtml().toStdString();
    EXPECT_NE(browser->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).toByteArray(),
              "not a picture");
}

namespace {

// Opens of files in a folder by this process (a program listing the folder beside the test is no
// open of the viewer's), and a reader of a FIFO there: a writer that tries without blocking finds
// one at once (and ends it, so a hang does not last).
class TOpenWatch {
public:
    TOpenWatch(const QString& folder, const QString& fifo) : FFifo(QFile::encodeName(fifo)), FWatch({folder}, IN_OPEN | IN_ACCESS)
    {
        EXPECT_TRUE(FWatch.Failed().isEmpty()) << folder.toStdString();
        FThread = std::thread([this] {
            while (!FStop) {
                const int fd = ::open(FFifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    FFifoOpened = true;
                    ::close(fd);
                }
                usleep(20000);
            }
        });
    }
    ~TOpenWatch()
    {
        FStop = true;
        FThread.join();
    }
    // Opens seen so far (the FIFO's reader counts as one).
    int Opens()
    {
        FOpens += int(FWatch.Events().size());
        return FOpens + (FFifoOpened ? 1 : 0);
    }

private:
    QByteArray FFifo;
    TOwnFolderWatch FWatch;
    int FOpens = 0;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFifoOpened{false};
    std::thread FThread;
};

} // namespace

// The shape of a document as Qt's own parser built it: tables (and how deep they nest), cells,
// lists, pictures, links and bold text.
struct TDocumentShape {
    int Tables = 0;
    int TableNesting = 0;
    int Cells = 0;
    int Lists = 0;
    int ListItems = 0;
    int Pictures = 0;
    int QuotedBlocks = 0; // blocks indented as a quotation
    int Blocks = 0;
    QStringList Links;
    QString BoldText;
    QSet<QString> Colors;
};

TDocumentShape ShapeOf(const QTextDocument* document)
{
    TDocumentShape shape;
    QSet<QTextTable*> tables;
    QSet<QTextList*> lists;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        ++shape.Blocks;
        int nesting = 0;
        for (QTextFrame* frame = QTextCursor(block).currentFrame(); frame; frame = frame->parentFrame())
            if (auto* table = qobject_cast<QTextTable*>(frame)) {
                ++nesting;
                tables.insert(table);
            }
        shape.TableNesting = qMax(shape.TableNesting, nesting);
        if (QTextList* list = block.textList()) {
            lists.insert(list);
            ++shape.ListItems;
        }
        if (block.blockFormat().leftMargin() > 0 && !block.textList())
            ++shape.QuotedBlocks;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                ++shape.Pictures;
            if (format.isAnchor() && !shape.Links.contains(format.anchorHref()))
                shape.Links << format.anchorHref();
            if (format.fontWeight() >= QFont::Bold)
                shape.BoldText += fragment.text();
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                shape.Colors.insert(format.foreground().color().name());
        }
    }
    shape.Tables = int(tables.size());
    for (QTextTable* table : std::as_const(tables))
        shape.Cells += table->rows() * table->columns();
    shape.Lists = int(lists.size());
    return shape;
}

// The text Qt's own parser reads from a mail's markup.
QString QtReadText(const QByteArray& html)
{
    QTextDocument document;
    document.setHtml(QString::fromUtf8(html));
    return document.toPlainText();
}

// What Qt reads from our writer's output.
TDocumentShape ShapeOf(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return ShapeOf(&document);
}

// The installed font families by the names the writer keeps (without a foundry's name).
QStringList InstalledFamilies()
{
    QStringList names;
    for (const QString& family : QFontDatabase::families()) {
        const QString name = family.section(" [", 0, 0);
        if (!QFontDatabase::isPrivateFamily(family) && !name.contains(QRegularExpression("[^A-Za-z0-9 _-]")) &&
            name.size() <= 40 && !names.contains(name))
            names << name;
    }
    return names;
}

// The font families named in the writer's output, each once.
QSet<QString> WrittenFamilies(const QString& written)
{
    QSet<QString> families;
    static const QRegularExpression named(R"re((?:face="|font-family:)([^";]*))re");
    for (auto it = named.globalMatch(written); it.hasNext();)
        for (QString name : it.next().captured(1).split(','))
            families.insert(name.remove('\'').trimmed());
    return families;
}

// The mail's markup is read into its parts and written anew: only known elements and attributes
// with checked values, references decoded and escaped again, every element closed; what a
// browser would read as text stays text, and tags inside attribute values, comments and scripts
// are no tags.
TEST(MailHtml, WritesOnlyKnownMarkupAnew)
{
    // Font families: installed ones only, however the mail spells them.
    ASSERT_FALSE(InstalledFamilies().isEmpty());
    const QString installed = InstalledFamilies().constFirst();
    const struct {
        const char* name;
        QString mail;
        QString written; // between <body> and </body>
    } cases[] = {
        {"a blank after <", "< table>< tr>< td>x", "&lt; table&gt;&lt; tr&gt;&lt; td&gt;x"},
        {"a slash among the attributes", "<b / x=\"<table><tr><td>\">y", "<b>y</b>"},
        {"a quoted value holding tags", "<p title='a\"<table>' align=\"center\">x", "<p align=\"center\">x</p>"},
        {"a value without quotes", "<p align=center title=<table>>x</p>", "<p align=\"center\">&gt;x</p>"},
        {"tags in a comment", "a<!-- <table> -->b<!-->c<!--->d", "abcd"},
        {"an unterminated comment", "a<!-- <table><tr><td>x", "a"},
        {"CDATA", "<![CDATA[<table>]]>x", "]]&gt;x"},
        {"a script and a style sheet", "<script>document.write('<table>')</script><style>p{}</style>t", "t"},
        {"an unterminated script", "a<script><b>x", "a"},
        {"unknown elements keep their text", "<blink>on</blink><o:p>off</o:p><svg><text>t</text></svg>",
         "onofft"},
        {"text areas keep their text as text", "<textarea><b>x</b></textarea>", "&lt;b&gt;x&lt;/b&gt;"},
        {"unclosed and misnested", "<b><i>x</b>y</i><p>z", "<b><i>x</i></b>y<p>z</p>"},
        {"paragraphs, items, rows and cells never closed", "<p>a<p>b<ul><li>c<li>d</ul><table><tr><td>e<td>f<tr><td>g</table>",
         "<p>a</p><p>b</p><ul><li>c</li><li>d</li></ul><table><tr><td>e</td><td>f</td></tr><tr><td>g</td></tr></table>"},
        {"text directly in a table or list", "<table>x<tr>y</table><ul>z</ul>",
         "<table><tr><td>x</td></tr><tr><td>y</td></tr></table><ul><li>z</li></ul>"},
        {"cells outside a table", "a<td>b<tr>c</td>", "a b c"},
        {"attributes checked and written anew",
         "<font color=red face=\"No Such Face, '" + installed.toUpper() + "'\" size=9 onclick=\"x()\">t</font>"
         "<table width=150% bgcolor=FFEEDD border=99 onload=x><tr><td colspan=1000000 rowspan=0 valign=top>u</table>",
         "<font color=\"#ff0000\" face=\"" + installed + "\" size=\"7\">t</font>"
         "<table width=\"100%\" bgcolor=\"#ffeedd\" border=\"10\"><tr><td valign=\"top\" colspan=\"20\" "
         "rowspan=\"1\">u</td></tr></table>"},
        {"styles", "<p style=\"color: Red; position: absolute; font-weight: 700; background: url(x); "
                   "font-size: 900px\">x</p>",
         "<p style=\"color:#ff0000; font-weight:bold; font-size:64px;\">x</p>"},
        {"links", "<a href=\"javascript:alert(1)\">a</a><a href=\"https://example.com/a b?q=1&amp;r=2\">b</a>"
                  "<a href='file:///etc/passwd'>c</a><a href=\"mailto:ann@example.com\">d</a>",
         "<a>a</a><a href=\"https://example.com/a%20b?q=1&amp;r=2\">b</a><a>c</a><a href=\"mailto:ann@example.com\">d</a>"},
        {"a link longer than 2,048 characters once encoded", "<a href=\"https://example.com/" + QString(1000, '<') + "\">x</a>",
         "<a>x</a>"},
        {"pictures: parts of the message only",
         "<img src=\"http://127.0.0.1/t.png\"><img src=\"/etc/x.png\"><img src=\"cid:part1@example\" width=5000 "
         "height=\"20\" onerror=\"x\">",
         "<img src=\"cid:part1@example\" width=\"1000\" height=\"20\">"},
        {"references decoded once and escaped again",
         "&lt;b&gt; &amp;lt; &#0; &#x110000; &#128; &eacute;&nbsp;&bogus; &#xD800; &amp &copy=1 &#x0000000041;",
         QString("&lt;b&gt; &amp;lt; \uFFFD \uFFFD \u20AC \u00E9\u00A0&amp;bogus; \uFFFD & \u00A9=1 A")
             .replace("& ", "&amp; ")},
        {"NULs and control characters", QString("a") + QChar(0) + "b\x01" + "c" + QChar(0xDC00) + "d",
         "a\uFFFDbc\uFFFDd"},
        {"a long word gets places to break",
         QString(TMailHtml::MaxUnbrokenText + 5, 'x'),
         QString(TMailHtml::MaxUnbrokenText, 'x') + QChar(0x200B) + QString(5, 'x')},
        {"a body's colours", "<body bgcolor=white>x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString written = TMailHtml::Rewrite(c.mail);
        QString body = written;
        body.remove(QRegularExpression("^<html><body[^>]*>")).remove(QRegularExpression("</body></html>$"));
        EXPECT_EQ(body, c.written) << written.toStdString();
        EXPECT_EQ(TMailHtml::Rewrite(written), written) << "written again differs";
    }
    EXPECT_EQ(TMailHtml::Rewrite(u"<body bgcolor=white>x"),
              "<html><body style=\"color:#000000; background-color:#ffffff;\">x</body></html>");
}

// The text of a mail's markup, for a mail not shown whole: blocks, rows and line breaks as lines,
// cells apart by a tab, blanks collapsed except in preformatted text, references decoded,
// nothing of titles and scripts.
TEST(MailHtml, TextOfTheMarkup)
{
    EXPECT_EQ(TMailHtml::Text(u"<title>T</title><p>a  b</p><p>c</p><table><tr><td>d<td>e<tr><td>f</table>g<br>h<br>"
                              u"<br>i<pre>p\n  q</pre><script>z</script>&amp;&lt;b&gt; <ul><li>one<li>two</ul>end"),
              "a b\nc\nd\te\nf\ng\nh\n\ni\np\n  q\n&<b>\none\ntwo\nend");
    // A long word gets places to break (its line's layout grows with the square of its length).
    const QString word(2500, 'x'), zwsp(QChar(0x200B));
    // No more than MaxMarks marks and format characters (which take no room of their own) in a
    // row, in the text read from the markup, in what the writer writes and on a text page; a
    // line separator ends a text page's line.
    EXPECT_EQ(TMailHtml::Text("a" + QString(40, QChar(0x301)) + "b"), "a" + QString(TMailHtml::MaxMarks, QChar(0x301)) + "b");
    for (const QChar invisible : {QChar(0x200B), QChar(0x2067), QChar(0x200D)}) {
        const QString many = "a" + QString(40, invisible) + "b", kept = "a" + QString(TMailHtml::MaxMarks, invisible) + "b";
        EXPECT_EQ(TMailHtml::Text(many), kept);
        EXPECT_TRUE(TMailHtml::Rewrite(many).contains(kept));
        EXPECT_EQ(TMailHtml::ShownText(many), kept);
    }
    EXPECT_EQ(TMailHtml::ShownText(QString::fromUtf8("a\u2028b\u2067\u202E\u200Dc")),
              QString::fromUtf8("a\nb\u2067\u202E\u200Dc"));
    EXPECT_EQ(TMailHtml::Text("<p>ab " + word + "</p><pre>" + word + "</pre>"),
              "ab " + word.left(1024) + zwsp + word.mid(1024, 1024) + zwsp + word.mid(2048) + "\n" + word.left(1024) +
                  zwsp + word.mid(1024, 1024) + zwsp + word.mid(2048));
}

namespace {

QString Nest(const QString& open, const QString& close, int depth, const QString& inner = "Deep")
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// The note that begins the HTML page of a mail whose layout costs more than the bound.
const QString kTooComplex = "This HTML message is laid out in too complex a way to show; its text follows.";

// Mails built to cost the renderer much: the two shapes a checker of the markup missed, deep,
// broken, huge and repeated markup, and mails made to cost the layout just under the bound.
struct THostileShape {
    QString Name;
    QString Html;
    QString Shown; // a text the viewer shows of it
};

using htmlsamples::Repeated;

// The most pieces (up to `most`) whose mail the writer shows whole: a mail made to cost the
// layout as much as the bound lets it.
QString JustUnderTheBound(const QString& open, const QString& piece, const QString& close, int most)
{
    int low = 1, high = most;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        TMailHtml::TFigures figures;
        TMailHtml::Rewrite(open + piece.repeated(middle) + close, &figures);
        if (figures.Cut)
            high = middle - 1;
        else
            low = middle;
    }
    return open + piece.repeated(low) + close;
}

QList<THostileShape> HostileShapes()
{
    QString cells = "<table>";
    for (int i = 0; i < 3000; ++i)
        cells += "<tr><td colspan=100000>a<td>b";
    return {
        {"blank after < at 20 levels", Nest("< table>< tr>< td>", "< /td>< /tr>< /table>", 20), "< table>"},
        {"blank after < at 24 levels", Nest("< table>< tr>< td>", "< /td>< /tr>< /table>", 24), "Deep"},
        {"tabs and line breaks after <", Nest("<\ttable><\ntr><\r\ntd>", "</td></tr></table>", 24), "Deep"},
        {"slash among the attributes at 20 levels",
         "<b / x=\"" + Nest("<table><tr><td>", "</td><td>x</td></tr></table>", 20) + "\">After", "After"},
        {"slash among the attributes at 24 levels",
         "<b / x=\"" + Nest("<table><tr><td>", "</td><td>x</td></tr></table>", 24) + "\">After", "After"},
        {"slash inside table tags", Nest("<table/ x=\"\"><tr/><td/ y>", "</td></tr></table>", 24), "Deep"},
        {"values without quotes", Nest("<table x=<table>><tr y=<b>><td z=</td>>", "</td></tr></table>", 24), "Deep"},
        {"quotes inside values", Nest("<table x='\"'><tr><td y=\"'\">", "</td></tr></table>", 24), "Deep"},
        {"tables 24 deep", Nest("<table><tr><td>", "</td><td>x</td></tr></table>", 24), "Deep"},
        {"tables 2,000 deep never closed", QString("<table><tr><td>x").repeated(2000), "x"},
        {"unterminated comment", "Deep<!--" + Nest("<table><tr><td>", "", 24), "Deep"},
        {"unterminated CDATA", "Deep<![CDATA[" + Nest("<table><tr><td>", "", 24), "Deep"},
        {"lists 5,000 deep", Nest("<ul><li>", "</li></ul>", 5000), "Deep"},
        {"divs and fonts 20,000 deep", Nest("<div><font color=red><b>", "", 20000), "Deep"},
        {"unclosed tags", QString("<b><i><u><table><tr><td>Deep").repeated(3000), "Deep"},
        {"huge spans in 3,000 rows", cells, "a"},
        {"entity bombs", QString("&amp;lt;").repeated(40000) + "&#x" + QString(100000, '0') + "41;", "&lt;&lt;"},
        {"35,000 elements", QString("<span>x</span>").repeated(35000), "xxx"},
        {"2,000 pictures", QString("<img src=\"cid:a\" width=1000 height=1000>").repeated(2000), ""},
        {"a word of 400 K", QString(400 * 1024, 'x'), "xxxx"},
        // Each font family Qt has not seen is looked up in the system's font configuration, and
        // each change of script starts a run the layout shapes apart.
        {"a new made-up face on each element, 139 KB", Repeated(139, [](int i) {
             return QString("<font face=\"Face%1\">w</font> ").arg(i);
         }), "w w"},
        {"a new family on each span, 232 KB", Repeated(232, [](int i) {
             return QString("<span style=\"font-family: 'Made Up %1 Sans', serif\">word</span> ").arg(i);
         }), "word word"},
        {"three new families on each block, 297 KB", Repeated(297, [](int i) {
             return QString("<div style=\"font-family: Fa%1, 'Fb%1', &quot;Fc%1&quot;; font-size: %2px\">x</div>")
                 .arg(i).arg(8 + i % 57);
         }), "x"},
        {"installed families in every size", Repeated(200, [](int i) {
             static const QStringList families = InstalledFamilies();
             return QString("<span style=\"font-family:'%1'; font-size:%2px\"><b><i>word</i></b></span> ")
                 .arg(families[i % families.size()]).arg(8 + i / 8 % 57);
         }), "word"},
        {"a text that changes script every character, 265 KB", Repeated(265, htmlsamples::ScriptChange),
         QString("a\u03B1")},
        // Each unit of the cost model driven to the bound by one who knows it.
        {"text six tables deep, just under the bound",
         JustUnderTheBound(Nest("<table><tr><td>", "", 6, ""), "word ", Nest("", "</td></tr></table>", 6, ""), 100000),
         "word word"},
        {"one-letter cells, just under the bound",
         JustUnderTheBound("<table>", "<tr><td>a<td>b<td>c<td>d<td>e<td>f<td>g<td>h", "</table>", 20000), "a"},
        {"paragraphs in a table, just under the bound",
         JustUnderTheBound("<table><tr><td>", "<p>x</p>", "</table>", 40000), "x"},
        {"bold runs in one block, just under the bound", JustUnderTheBound("<p>", "<b>w</b>v", "</p>", 60000), "wv"},
        {"line breaks, just under the bound", JustUnderTheBound("", "x<br>", "", 100000), "x"},
        {"preformatted lines, just under the bound", JustUnderTheBound("<pre>", "x\n", "</pre>", 200000), "x"},
        {"scripts changing in a table, just under the bound",
         JustUnderTheBound("<table><tr><td>", QString::fromUtf8("a\u03B1\u0431\u05D0\u0627\u0905"), "</table>", 50000),
         "a"},
        // Cells spanning rows push the cells below them aside: the grid grows wider than any
        // row's own cells.
        {"cells spanning 20 rows, one a row, just under the bound",
         JustUnderTheBound("<table>", "<tr><td rowspan=20>x<td>y", "</table>", 30000), "x"},
        {"cells spanning 20 rows and columns, just under the bound",
         JustUnderTheBound("<table>", "<tr>" + QString("<td colspan=20 rowspan=20>x").repeated(10), "</table>", 30000),
         "x"},
        // Text the layout splits into runs or clusters of its own that a count of characters
        // does not see: each digit in right-to-left text, controls of direction, a letter under a
        // thousand marks, tabs in one preformatted line, a script broken by a dictionary.
        {"Hebrew letters and digits alternating, just under the bound",
         JustUnderTheBound("<p>", QString::fromUtf8("\u05D01"), "</p>", 300000), "1"},
        {"directional isolates alternating, just under the bound",
         JustUnderTheBound("<p>", QString::fromUtf8("\u2067a\u2069b"), "</p>", 300000), "a"},
        {"letters under a thousand marks, just under the bound",
         JustUnderTheBound("<p>", "a" + QString(1000, QChar(0x301)) + " ", "</p>", 1000), "a"},
        {"tabs in one preformatted line, just under the bound",
         JustUnderTheBound("<pre>", "a\tb\tc\t", "</pre>", 200000), "a"},
        {"Thai without blanks, just under the bound",
         JustUnderTheBound("<p>", QString::fromUtf8("\u0E01\u0E32\u0E23\u0E1A\u0E49\u0E32\u0E19"), "</p>", 300000),
         QString::fromUtf8("\u0E01")},
    };
}

} // namespace

// However the markup is shaped, what is written stays within the bounds by construction, Qt's
// own read of it agrees (tables no deeper), and writing it again gives the same text (unless
// text was cut).
TEST(MailHtml, HostileShapesStayWithinTheBounds)
{
    for (const THostileShape& hostile : HostileShapes()) {
        SCOPED_TRACE(hostile.Name.toStdString());
        TMailHtml::TFigures figures;
        const QString written = TMailHtml::Rewrite(hostile.Html, &figures);
        EXPECT_LE(figures.Depth, TMailHtml::MaxDepth);
        EXPECT_LE(figures.Cost, TMailHtml::MaxCost);
        EXPECT_LE(figures.Elements * TMailHtml::ElementCost + figures.TextChars * (TMailHtml::CharCost / 2), figures.Cost);
        EXPECT_LE(figures.TableNesting, TMailHtml::MaxTableNesting);
        EXPECT_LE(figures.Pictures, TMailHtml::MaxPictures);
        const QSet<QString> families = WrittenFamilies(written);
        EXPECT_LE(families.size(), TMailHtml::MaxFontFamilies);
        for (const QString& family : families)
            EXPECT_TRUE(InstalledFamilies().contains(family)) << family.toStdString();
        const TDocumentShape shape = ShapeOf(written);
        EXPECT_LE(shape.TableNesting, TMailHtml::MaxTableNesting);
        EXPECT_LE(shape.Pictures, TMailHtml::MaxPictures);
        EXPECT_TRUE(shape.Blocks > 0);
        if (!figures.Cut) {
            EXPECT_EQ(TMailHtml::Rewrite(written), written);
        }
    }
}

// Mails made to hang or flood the viewer: each is read on the worker and shown while the GUI
// thread's event loop keeps turning (never a quarter second of its time without a turn), and
// nothing outside the message is opened.
TEST_F(OstraViewerTest, HostileMailsStayCheapAndOpenNothingOutside)
{
    QTemporaryDir outside;
    const QString picture = outside.filePath("picture.png");
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    const QString fifo = outside.filePath("fifo.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray pictureUrl = QUrl::fromLocalFile(picture).toEncoded();
    const QByteArray fifoUrl = QUrl::fromLocalFile(fifo).toEncoded();

    QByteArray nested = "<p>Deep</p>";
    for (int i = 0; i < 20; ++i)
        nested = "<table><tr><td>" + nested + "</td><td>x</td></tr></table>";
    // Tables 20 deep whose ends hide in comments or attribute values: only a count of the
    // elements a parser sees notices the depth.
    QByteArray commented = "<p>Deep</p>";
    QByteArray attributed = "<p>Deep</p>";
    for (int i = 0; i < 20; ++i) {
        commented = "<table><!--</table>--><tr><td>" + commented + "</td></tr></table>";
        attributed = "<table><tr><td title=\"</table>\">" + attributed + "</td></tr></table>";
    }
    QByteArray deepBlock = "x";
    for (int i = 0; i < 8; ++i)
        deepBlock = "<table><tr><td>" + deepBlock + "</td></tr></table>";
    const QByteArray repeated = deepBlock.repeated(500 * 1024 / deepBlock.size());
    QByteArray many = emltest::Crlf("From: a@b\nSubject: Many\nMIME-Version: 1.0\n"
                                    "Content-Type: multipart/mixed; boundary=b\n\n");
    for (int i = 0; i < 200000; ++i)
        many += "--b\r\nContent-Type: application/octet-stream; name=f" + QByteArray::number(i) + "\r\n\r\nx\r\n";
    many += "--b--\r\n";
    // Too large to read, the HTML page shows a note and the text body.
    const auto shownAsText = [&] {
        const QString shown = HtmlPageText();
        EXPECT_TRUE(shown.startsWith("This HTML message is too large to show; its text follows.\n\n"))
            << shown.left(200).toStdString();
        EXPECT_TRUE(shown.contains("Plain words here.")) << shown.left(200).toStdString();
    };
    // Otherwise it shows the mail's text in what our writer made of its markup: tables no deeper
    // than the bound (the rest flattened), pictures no more; or, when its layout costs more than
    // the bound, a note and the text part instead.
    const auto shownWithin = [&](const QString& text, bool cut = false) {
        return [this, text, cut] {
            auto* browser = Find<QTextBrowser>("Browser");
            const QString shown = HtmlPageText();
            if (cut) {
                EXPECT_TRUE(shown.startsWith(kTooComplex)) << shown.left(200).toStdString();
                EXPECT_TRUE(shown.contains("Plain words here.")) << shown.left(200).toStdString();
                return;
            }
            EXPECT_FALSE(shown.startsWith("This HTML message is too large")) << shown.left(200).toStdString();
            EXPECT_TRUE(shown.contains(text)) << shown.left(200).toStdString();
            const TDocumentShape shape = ShapeOf(browser->document());
            EXPECT_LE(shape.TableNesting, TMailHtml::MaxTableNesting);
            EXPECT_LE(shape.Pictures, TMailHtml::MaxPictures);
        };
    };
    struct Case {
        const char* name;
        QByteArray mail;
        std::function<void()> check;
        bool slow = false; // read long enough that the loop turns while the worker reads
    } cases[] = {
        {"local picture by path",
         MultipartMessage("Path", "<p>Look</p><img src=\"" + picture.toUtf8() + "\"><body background=\"" +
                                      picture.toUtf8() + "\">", {}),
         [&] { EXPECT_TRUE(Find<QTextBrowser>("Browser")->toPlainText().contains("Look")); }},
        {"local picture by address", MultipartMessage("Url", "<p>Look</p><img src=\"" + pictureUrl + "\">", {}), {}},
        {"FIFO", MultipartMessage("Fifo", "<p>Look</p><img src=\"" + fifoUrl + "\"><img src=\"" +
                                               fifo.toUtf8() + "\">", {}), {}},
        {"tables nested 20 deep", MultipartMessage("Nested", nested, {}), shownWithin("Deep")},
        {"90 KB of unclosed bold", MultipartMessage("Bold", QByteArray("<b>").repeated(30 * 1024) + "Bold", {}),
         shownWithin("Bold")},
        {"table ends in comments", MultipartMessage("Commented", commented, {}), shownWithin("Deep")},
        {"table ends in attribute values", MultipartMessage("Attributed", attributed, {}), shownWithin("Deep")},
        {"8-deep tables to 500 KB", MultipartMessage("Repeated", repeated, {}), shownWithin("x")},
        {"inline elements inside 99 open ones",
         MultipartMessage("Inline", QByteArray("<font color=red>").repeated(99) + QByteArray("<i>x</i> ").repeated(9800), {}),
         shownWithin("x x")},
        {"a word of 100 KB", MultipartMessage("Word", "<p>" + QByteArray(100 * 1024, 'x') + "</p>", {}),
         shownWithin("xxxx")},
        {"2,000 pictures", MultipartMessage("Pictures", QByteArray("<img src=\"cid:a\">").repeated(2000), {}),
         shownWithin("")},
        {"600 KB of HTML", MultipartMessage("Big", "<p>" + QByteArray(600 * 1024, 'x') + "</p>", {}), shownAsText},
        // Too costly and without a text part: the text read from the HTML is shown, here one word
        // of 64,000 letters whose direction changes with each.
        {"HTML only, its text a word of changing direction",
         Message("Word", "<p>" + QByteArray("&#1488;1").repeated(32000) + "</p>" + QByteArray("<br>").repeated(11000),
                 "text/html"),
         [&] {
             const QString shown = HtmlPageText();
             EXPECT_TRUE(shown.startsWith(kTooComplex)) << shown.left(200).toStdString();
             EXPECT_TRUE(shown.contains(QString::fromUtf8("\u05D01\u05D01"))) << shown.left(200).toStdString();
         }},
        // A plain text of a million letters without a blank, in runs the layout shapes apart.
        {"plain text of changing direction",
         emltest::Crlf("From: a@b\nSubject: P\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n") +
             QString::fromUtf8("\u05D01").repeated(500000).toUtf8() + "\r\n",
         [&] { EXPECT_TRUE(Find<QPlainTextEdit>("editBody")->toPlainText().contains(QString::fromUtf8("\u05D01"))); }},
        {"plain text of directional isolates",
         emltest::Crlf("From: a@b\nSubject: P\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n") +
             QString::fromUtf8("\u2067a\u2069b").repeated(250000).toUtf8() + "\r\n",
         [&] { EXPECT_TRUE(Find<QPlainTextEdit>("editBody")->toPlainText().contains(QString::fromUtf8("a"))); }},
        {"HTML only, its text letters under a thousand marks",
         Message("Marks", "<p>" + ("a" + QByteArray("&#769;").repeated(1000) + " ").repeated(80) + "</p>" +
                              QByteArray("<br>").repeated(11000), "text/html"),
         [&] {
             const QString shown = HtmlPageText();
             EXPECT_TRUE(shown.startsWith(kTooComplex)) << shown.left(200).toStdString();
             EXPECT_TRUE(shown.contains("a" + QString(TMailHtml::MaxMarks, QChar(0x301)) + " a"));
         }},
        {"a line of 10 MB", Message("Long", QByteArray(10 << 20, 'a')),
         [&] {
             const QTextDocument* text = Find<QPlainTextEdit>("editBody")->document();
             EXPECT_EQ(text->blockCount(), TMailHtml::MaxShownChars / TMailHtml::MaxLineCost + 2);
             EXPECT_EQ(text->firstBlock().text().remove(QChar(0x200B)).size(), TMailHtml::MaxLineCost);
             EXPECT_EQ(text->lastBlock().text(), "[The text is longer than 1 MB and is cut here.]");
         },
         true},
        // Many short lines: each is a block of the page's document, made whenever the text is
        // set; a page holds no more than 10,000 of them and says that the rest is cut.
        {"HTML only, a preformatted text of 262,000 one-letter lines",
         Message("Pre", "<pre>" + QByteArray("a\n").repeated(262000) + "</pre>", "text/html"),
         [&] { ExpectCutAtLines("editHtmlText", "This HTML message is too large to show; its text follows."); }},
        {"HTML only, 105,000 lines ending in a line break",
         Message("Breaks", QByteArray("a<br>").repeated(105000), "text/html"),
         [&] { ExpectCutAtLines("editHtmlText", "This HTML message is too large to show; its text follows."); }},
        {"plain text of 262,000 one-letter lines", Message("Lines", QByteArray("a\n").repeated(262000)),
         [&] { ExpectCutAtLines("editBody"); }},
        {"plain text of 1,000,000 lines", Message("Lines", QByteArray("a\n").repeated(1000000)),
         [&] { ExpectCutAtLines("editBody"); }},
        // An ordinary log of 6,000 lines is shown whole.
        {"a log of 6,000 lines", Message("Log", LogLines(6000)),
         [&] {
             const QTextDocument* text = Find<QPlainTextEdit>("editBody")->document();
             EXPECT_GE(text->blockCount(), 6000);
             EXPECT_LE(text->blockCount(), 6002);
             EXPECT_TRUE(text->toPlainText().contains(QString::fromLatin1(LogLines(6000).split('\n').at(5999))));
             EXPECT_FALSE(text->toPlainText().contains("is cut here"));
         }},
        // Text made to lay out slowly in little room: characters that take none of their own
        // (zero-width spaces, direction controls, marks), runs of direction changes, lines that
        // break inside one line of the text. Each page is scrolled through as well.
        {"plain text of a million zero-width spaces", TextMail(QString(1000000, QChar(0x200B)) + "end"),
         [&] {
             EXPECT_EQ(Find<QPlainTextEdit>("editBody")->toPlainText().trimmed(),
                       QString(TMailHtml::MaxMarks, QChar(0x200B)) + "end");
         }},
        {"plain text of a million unclosed isolates", TextMail(QString(1000000, QChar(0x2067)) + "end"),
         [&] { EXPECT_EQ(Find<QPlainTextEdit>("editBody")->toPlainText().trimmed().size(), TMailHtml::MaxMarks + 3); }},
        {"plain text of letters under thirty marks", TextMail(("a" + QString(30, QChar(0x301))).repeated(32000)),
         [&] { EXPECT_TRUE(Find<QPlainTextEdit>("editBody")->toPlainText().startsWith("a" + QString(30, QChar(0x301)) + "a")); }},
        {"plain text of Hebrew letters under thirty points",
         TextMail((QString(QChar(0x5D0)) + QString(30, QChar(0x5B4))).repeated(32000)), {}},
        {"plain text of overrides", TextMail(QString::fromUtf8("\u202Ea\u202Cb").repeated(250000)), {}},
        {"plain text of embeddings never closed", TextMail(QString::fromUtf8("\u202Ba").repeated(500000)), {}},
        {"plain text of line separators", TextMail(QString::fromUtf8("a\u2028").repeated(500000)),
         [&] { ExpectCutAtLines("editBody"); }},
        {"plain text of form feeds", TextMail(QString("a\f").repeated(500000)), {}},
        {"plain text of lines of a hundred direction changes",
         TextMail((QString::fromUtf8("\u05D01").repeated(50) + "\n").repeated(9900)), {}},
        {"HTML only, a paragraph of zero-width spaces",
         TextMail("<p>" + QString(250000, QChar(0x200B)) + "end</p>", "text/html"),
         [&] { EXPECT_EQ(HtmlPageText().trimmed(), QString(TMailHtml::MaxMarks, QChar(0x200B)) + "end"); }},
        {"HTML only, a table cell of zero-width spaces",
         TextMail("<table><tr><td>" + QString(200000, QChar(0x200B)) + "end</td></tr></table>", "text/html"),
         shownWithin("end")},
        {"HTML only, letters under thirty marks",
         TextMail("<p>" + ("a" + QString(30, QChar(0x301))).repeated(8000) + "</p>", "text/html"),
         {}},
        {"HTML only, isolates and letters",
         TextMail("<p>" + QString::fromUtf8("\u2067a\u2069b").repeated(20000) + "</p>", "text/html"),
         {}},
        {"200,000 attachments", many,
         [&] {
             auto* list = Find<QListWidget>("lvAttachments");
             ASSERT_EQ(list->count(), 1001);
             EXPECT_EQ(list->item(999)->text(), "f999 (1 bytes)");
             EXPECT_EQ(list->item(1000)->text(), "9,000 more attachments not listed");
             list->setCurrentRow(1000);
             QTest::keyClick(list, Qt::Key_Return); // no attachment behind it: nothing happens
         }},
    };
    // And the shapes of the writer's own test, each in a mail.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    const QList<THostileShape> shapes = HostileShapes();
    std::vector<QByteArray> names;
    for (const THostileShape& hostile : shapes)
        names.push_back(hostile.Name.toUtf8());
    for (qsizetype i = 0; i < shapes.size(); ++i) {
        TMailHtml::TFigures figures;
        TMailHtml::Rewrite(shapes[i].Html, &figures);
        all.push_back({names[size_t(i)].constData(), MultipartMessage("Hostile", shapes[i].Html.toUtf8(), {}, "utf-8"),
                       shownWithin(shapes[i].Shown, figures.Cut)});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        LoopWatchCase() = c.name;
        TOpenWatch watch(outside.path(), fifo);
        const QString file = Write("hostile.eml", c.mail);
        int ticksWhileLoading = 0;
        TZEVLoopWatch loop(50, [&] { ticksWhileLoading += Loading() ? 1 : 0; });
        ASSERT_EQ(Open(file), prSuccess);
        Panel.grab(); // lays out and paints what is shown
        ScrollThrough();
        EXPECT_TRUE(loop.ServedWithin(25));
        if (c.slow) {
            EXPECT_GT(ticksWhileLoading, 0);
        }
        QTest::qWait(100);
        EXPECT_EQ(watch.Opens(), 0);
        if (c.check)
            c.check();
        // Pictures are the built-in empty one.
        const QVariant shown =
            Find<QTextBrowser>("Browser")->document()->resource(QTextDocument::ImageResource, QUrl(pictureUrl));
        EXPECT_EQ(shown.value<QImage>().size(), QSize(1, 1));
        EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    }
    LoopWatchCase().clear();
}

// Ordinary mails keep their look through the writer: layout tables with their cells and colours,
// lists, links, pictures of the message, quotations, headings, fonts and preformatted text.
TEST_F(OstraViewerTest, OrdinaryHtmlMailsKeepTheirLook)
{
    const QByteArray newsletter =
        "<!DOCTYPE html><html><head><meta charset=\"us-ascii\"><title>Offers</title>"
        "<style>td { font-family: Arial }</style></head><body bgcolor=\"#f0f0f0\">"
        "<table width=\"600\" align=\"center\" cellpadding=\"4\" bgcolor=\"#ffffff\"><tr><td>"
        "<table width=\"100%\"><tr><td bgcolor=\"#003366\"><font color=\"#ffffff\" size=\"5\"><b>Spring offers</b></font>"
        "</td></tr></table>"
        "<table width=\"100%\"><tr><td width=\"50%\" valign=\"top\"><img src=\"cid:logo@shop\" width=\"120\" height=\"40\" "
        "alt=\"Logo\"><p>Garden chairs &amp; tables</p></td><td valign=\"top\"><p>Save 20&nbsp;%</p>"
        "<table border=\"1\"><tr><th>Item</th><th>Price</th></tr><tr><td>Chair</td><td align=\"right\">"
        "&euro;&#160;49</td></tr></table></td></tr></table>"
        "<p style=\"text-align:center\"><a href=\"https://shop.example.com/offers?id=7&amp;src=mail\">See all offers</a>"
        "</p></td></tr></table></body></html>";
    const QByteArray lists = "<p>Agenda:</p><ul><li>Budget<li>Hiring<ol type=\"a\"><li>Designers</li><li>Testers</li>"
                             "</ol><li>Other</ul><dl><dt>Place</dt><dd>Room 4</dd></dl>";
    const QByteArray reply = "<div>Thanks, see below.</div><div>On Monday Bob wrote:</div>"
                             "<blockquote type=\"cite\" style=\"border-left: 2px solid blue; margin-left: 5px\">"
                             "<p>Can we meet?</p><blockquote><p>Older words</p></blockquote></blockquote>";
    const QByteArray formatting =
        "<h1>Release notes</h1><p>This is <b>bold</b>, <i>italic</i>, <u>underlined</u> and "
        "<font color=red>red</font> text with <span style=\"color: #1F497D; font-weight: bold\">a styled span</span>."
        "</p><pre>  indented\n    code</pre><hr><p>Line one<br>Line two</p>";
    const QByteArray office =
        "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><!--[if gte mso 9]><xml><o:shapedefaults/>"
        "</xml><![endif]--><style><!-- p.MsoNormal {margin:0cm;} --></style></head><body lang=EN-US link=blue>"
        "<div class=WordSection1><p class=MsoNormal><span style='font-size:11.0pt;font-family:\"Calibri\",sans-serif;"
        "color:#1F497D'>Hello Ann,<o:p></o:p></span></p><p class=MsoNormal><span style='color:#1F497D'>Regards<o:p>"
        "</o:p></span></p></div></body></html>";
    const struct {
        const char* name;
        QByteArray html;
        std::function<void(const QString&, const TDocumentShape&)> check;
    } cases[] = {
        {"newsletter", newsletter,
         [](const QString& text, const TDocumentShape& shape) {
             EXPECT_TRUE(text.contains("Spring offers"));
             EXPECT_TRUE(text.contains("Garden chairs & tables"));
             EXPECT_TRUE(text.contains(QString("\u20AC 49")) || text.contains(QString("\u20AC\u00A049")));
             EXPECT_EQ(shape.Tables, 4);
             EXPECT_EQ(shape.TableNesting, 3);
             EXPECT_EQ(shape.Pictures, 1);
             EXPECT_EQ(shape.Links, QStringList{"https://shop.example.com/offers?id=7&src=mail"});
             EXPECT_EQ(shape.BoldText, "Spring offersItemPrice");
             EXPECT_TRUE(shape.Colors.contains("#ffffff"));
         }},
        {"lists", lists,
         [](const QString& text, const TDocumentShape& shape) {
             EXPECT_TRUE(text.contains("Designers"));
             EXPECT_TRUE(text.contains("Room 4"));
             EXPECT_EQ(shape.Lists, 2);
             EXPECT_EQ(shape.ListItems, 5);
         }},
        {"reply", reply,
         [](const QString& text, const TDocumentShape& shape) {
             EXPECT_TRUE(text.contains("Can we meet?"));
             EXPECT_TRUE(text.contains("Older words"));
             EXPECT_EQ(shape.QuotedBlocks, 2);
         }},
        {"formatting", formatting,
         [](const QString& text, const TDocumentShape& shape) {
             EXPECT_TRUE(text.contains("  indented\n    code"));
             EXPECT_TRUE(text.contains("Line one\u2028Line two") || text.contains("Line one\nLine two"));
             EXPECT_EQ(shape.BoldText, "Release notesbolda styled span");
             EXPECT_TRUE(shape.Colors.contains("#ff0000"));
             EXPECT_TRUE(shape.Colors.contains("#1f497d"));
         }},
        {"office", office,
         [](const QString& text, const TDocumentShape& shape) {
             EXPECT_EQ(text.trimmed(), "Hello Ann,\nRegards");
             EXPECT_TRUE(shape.Colors.contains("#1f497d"));
         }},
        // Whole mails of the common kinds, as long as senders write them: every word of the text
        // Qt reads from the mail's own markup is shown, in order.
        {"layout_newsletter", htmlsamples::LayoutNewsletter(),
         [](const QString&, const TDocumentShape& shape) {
             EXPECT_EQ(shape.TableNesting, 6);
             EXPECT_EQ(shape.Pictures, 1 + 6 + 3);
             EXPECT_EQ(shape.Links.size(), 2 + 6 + 2);
         }},
        {"statement", htmlsamples::Statement(150),
         [](const QString& text, const TDocumentShape& shape) {
             EXPECT_EQ(shape.TableNesting, 3);
             EXPECT_GE(shape.Cells, 151 * 5);
             EXPECT_TRUE(text.contains("Closing balance"));
         }},
        {"invoice", htmlsamples::Invoice(), [](const QString& text, const TDocumentShape&) {
             EXPECT_TRUE(text.contains("Total due"));
         }},
        {"digest", htmlsamples::Digest(60), [](const QString& text, const TDocumentShape&) {
             EXPECT_TRUE(text.contains("Message 60"));
         }},
        {"digest_at_the_size_bound", htmlsamples::Digest(230), [](const QString& text, const TDocumentShape&) {
             EXPECT_TRUE(text.contains("End of the garden list digest."));
         }},
        {"thread", htmlsamples::Thread(12), [](const QString&, const TDocumentShape& shape) {
             EXPECT_GE(shape.QuotedBlocks, 12);
         }},
        // And in other scripts: Chinese and Japanese without blanks, Arabic and Hebrew with
        // numbers and Latin names in their text.
        {"layout_newsletter_chinese", htmlsamples::LayoutNewsletter(12, htmlsamples::lgChinese),
         [](const QString&, const TDocumentShape& shape) { EXPECT_EQ(shape.TableNesting, 6); }},
        {"digest_japanese", htmlsamples::Digest(100, 4, htmlsamples::lgJapanese),
         [](const QString& text, const TDocumentShape&) { EXPECT_TRUE(text.contains("Message 100")); }},
        {"digest_arabic", htmlsamples::Digest(100, 4, htmlsamples::lgArabic),
         [](const QString& text, const TDocumentShape&) { EXPECT_TRUE(text.contains("Message 100")); }},
        {"newsletter_hebrew", htmlsamples::LayoutNewsletter(12, htmlsamples::lgHebrew),
         [](const QString&, const TDocumentShape& shape) { EXPECT_EQ(shape.TableNesting, 6); }},
        {"thread_hebrew", htmlsamples::Thread(20, htmlsamples::lgHebrew),
         [](const QString&, const TDocumentShape& shape) { EXPECT_GE(shape.QuotedBlocks, 20); }},
    };
    EXPECT_GT(htmlsamples::Digest(60).size(), 130 * 1024);
    EXPECT_LT(htmlsamples::Digest(230).size(), TZEVWebBrowser::MaxHtmlBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopWatchCase() = c.name;
        // Shown whole, however many tables it nests, while the window is served.
        TZEVLoopWatch loop(50);
        ASSERT_EQ(Open(Write("ordinary.eml", MultipartMessage(c.name, c.html, {}, "utf-8"))), prSuccess);
        Panel.grab();
        EXPECT_TRUE(loop.ServedWithin(25));
        EXPECT_EQ(BodyPage(), "tsBodyHtml");
        EXPECT_TRUE(Find<QPlainTextEdit>("editHtmlText")->isHidden());
        auto* browser = Find<QTextBrowser>("Browser");
        EXPECT_EQ(htmlsamples::TextWords(browser->toPlainText()), htmlsamples::TextWords(QtReadText(c.html)));
        c.check(browser->toPlainText(), ShapeOf(browser->document()));
        Screen(QStringLiteral("mailviewer_html_") + c.name);
        EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    }
    LoopWatchCase().clear();
}

// A narrower viewer or a larger font lays the HTML page out again on a worker: the window is
// served meanwhile and then shows the same mail at the new width.
TEST_F(OstraViewerTest, ANewWidthOrFontLaysTheHtmlOutAgainOnAWorker)
{
    const QByteArray statement = htmlsamples::Statement(150);
    ASSERT_EQ(Open(Write("statement.eml", Message("Statement", statement, "text/html"))), prSuccess);
    auto* viewer = Find<QWidget>("frmOstraPluginViewer");
    auto* browser = Find<QTextBrowser>("Browser");
    ASSERT_TRUE(browser->isVisible());
    const QString text = browser->toPlainText();
    const qreal wide = browser->document()->size().height();
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"narrower", [&] { viewer->resize(viewer->width() * 2 / 3, viewer->height()); }},
        {"a larger font", [&] {
             QFont font = viewer->font();
             font.setPointSize(font.pointSize() + 4);
             viewer->setFont(font);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        LoopWatchCase() = c.name;
        TZEVLoopWatch loop(50);
        const QTextDocument* before = browser->document();
        c.change();
        QApplication::processEvents();
        EXPECT_TRUE(Loading());
        WaitLoaded();
        Panel.grab();
        ScrollThrough();
        EXPECT_TRUE(loop.ServedWithin(25));
        EXPECT_NE(browser->document(), before);
        EXPECT_EQ(browser->toPlainText(), text);
        EXPECT_GT(browser->document()->size().height(), wide);
        Screen(QStringLiteral("mailviewer_html_statement_") + QString::fromLatin1(c.name).replace(' ', '_'));
    }
    LoopWatchCase().clear();
}

// A mail whose layout would cost more than the bound is not shown in part: the HTML page says so
// and shows the text part, or, in a mail without one, the text read from the HTML, every word of
// it; the window is served meanwhile.
TEST_F(OstraViewerTest, HtmlTooCostlyShowsItsTextInstead)
{
    const QByteArray statement = htmlsamples::Statement(1500);
    TMailHtml::TFigures figures;
    TMailHtml::Rewrite(QString::fromUtf8(statement), &figures);
    ASSERT_TRUE(figures.Cut);
    ASSERT_LT(statement.size(), TZEVWebBrowser::MaxHtmlBytes);
    const struct {
        const char* name;
        QByteArray mail;
        QString text;
    } cases[] = {
        {"with a text part", MultipartMessage("Long", statement, {}), "Plain words here."},
        {"HTML only", Message("Long", statement, "text/html"), QtReadText(statement)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TZEVLoopWatch loop(50);
        ASSERT_EQ(Open(Write("costly.eml", c.mail)), prSuccess);
        Panel.grab();
        EXPECT_TRUE(loop.ServedWithin(25));
        EXPECT_EQ(BodyPage(), "tsBodyHtml");
        const QString shown = HtmlPageText();
        EXPECT_TRUE(shown.startsWith(kTooComplex + "\n\n")) << shown.left(200).toStdString();
        EXPECT_EQ(htmlsamples::TextWords(shown.mid(kTooComplex.size())), htmlsamples::TextWords(c.text));
        EXPECT_EQ(ShapeOf(Find<QTextBrowser>("Browser")->document()).Tables, 0);
        Screen(QStringLiteral("mailviewer_html_costly_") + QString(c.name).replace(' ', '_'));
        EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    }
}

namespace {

// The document LaidOutDocument makes on a worker of its own, handed to this thread after the
// worker's end (with it go the worker's fonts).
std::unique_ptr<QTextDocument> LaidOutOnAWorker(const QString& html, const TZEVWebBrowser::TPage& page)
{
    std::unique_ptr<QTextDocument> document;
    QThread* worker = QThread::create([&, shownBy = QThread::currentThread()] {
        document = TZEVWebBrowser::LaidOutDocument(html, page);
        document->moveToThread(shownBy);
    });
    worker->start();
    worker->wait();
    delete worker;
    return document;
}

// What the browser shows at the top, the middle and the end of its document, and all of it
// selected.
QList<QImage> Views(QTextBrowser& browser)
{
    QList<QImage> views;
    QScrollBar* bar = browser.verticalScrollBar();
    for (int at : {0, 1, 2}) {
        bar->setValue(bar->maximum() * at / 2);
        views << browser.viewport()->grab().toImage();
    }
    browser.selectAll();
    views << browser.viewport()->grab().toImage();
    browser.moveCursor(QTextCursor::Start);
    bar->setValue(0);
    return views;
}

} // namespace

// The HTML page is laid out by a worker and drawn on the window's thread as Qt's own layout of it
// there would be, at any width and font (a larger one, a dark palette): the same pages, scroll
// ranges, selections and links. A new width or font lays it out again on a worker, the same part
// of the mail staying in view.
TEST(MailBrowser, ShowsTheWorkersLayoutAsItsOwn)
{
    using namespace htmlsamples;
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(220, 220, 220));
    const struct {
        const char* name;
        QByteArray html;
        QSize size;
        int points; // of the font, 0 the default
        bool dark;
    } cases[] = {
        {"statement", Statement(150), QSize(700, 500), 0, false},
        {"newsletter in Hebrew, a larger font", LayoutNewsletter(12, lgHebrew), QSize(900, 600), 14, false},
        {"newsletter in Chinese, dark", LayoutNewsletter(12, lgChinese), QSize(600, 700), 0, true},
        {"digest in Arabic", Digest(100, 4, lgArabic), QSize(500, 400), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMailHtml::TFigures figures;
        const QString html = TMailHtml::Rewrite(QString::fromUtf8(c.html), &figures);
        ASSERT_FALSE(figures.Cut);
        TZEVWebBrowser own, shown;
        for (TZEVWebBrowser* browser : {&own, &shown}) {
            if (c.points > 0) {
                QFont font = browser->font();
                font.setPointSize(c.points);
                browser->setFont(font);
            }
            if (c.dark)
                browser->setPalette(dark);
            browser->resize(c.size);
            browser->show();
        }
        QApplication::processEvents();
        own.setHtml(html);
        shown.ShowDocument(LaidOutOnAWorker(html, shown.PageAt(shown.width())), html);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.IsLayingOut(); }, 10000));
        EXPECT_EQ(shown.toPlainText(), own.toPlainText());
        const auto same = [&](const char* step) {
            SCOPED_TRACE(step);
            own.document()->size(); // Qt's own layout, whole (it goes on in steps)
            QTest::qWait(20);
            EXPECT_EQ(shown.verticalScrollBar()->maximum(), own.verticalScrollBar()->maximum());
            EXPECT_EQ(shown.horizontalScrollBar()->maximum(), own.horizontalScrollBar()->maximum());
            EXPECT_TRUE(Views(shown) == Views(own));
            for (const QPoint at : {QPoint(30, 20), QPoint(shown.width() / 2, shown.height() / 2)})
                EXPECT_EQ(shown.anchorAt(at), own.anchorAt(at));
        };
        same("as laid out");
        // Narrower: laid out again, the middle staying in view.
        shown.verticalScrollBar()->setValue(shown.verticalScrollBar()->maximum() / 2);
        for (TZEVWebBrowser* browser : {&own, &shown})
            browser->resize(c.size.width() * 3 / 4, c.size.height());
        EXPECT_TRUE(shown.IsLayingOut());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.IsLayingOut(); }, 10000));
        EXPECT_NEAR(double(shown.verticalScrollBar()->value()) / shown.verticalScrollBar()->maximum(), 0.5, 0.01);
        same("narrower");
        // A larger font.
        for (TZEVWebBrowser* browser : {&own, &shown}) {
            QFont font = browser->font();
            font.setPointSize(font.pointSize() + 3);
            browser->setFont(font);
        }
        EXPECT_TRUE(shown.IsLayingOut());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.IsLayingOut(); }, 10000));
        same("a larger font");
    }
}

// A new document, or none, shown while the old one is laid out again for a new width replaces it
// for good: the old layout's end shows nothing. A browser closed while a layout runs waits for it.
TEST(MailBrowser, ANewDocumentWhileALayoutRunsReplacesItForGood)
{
    const QString statement = TMailHtml::Rewrite(QString::fromUtf8(htmlsamples::Statement(150)));
    const QString reply = TMailHtml::Rewrite(QString::fromUtf8(htmlsamples::Thread(20)));
    TZEVWebBrowser browser;
    browser.resize(700, 500);
    browser.show();
    QApplication::processEvents();
    const auto show = [&](const QString& html) {
        browser.ShowDocument(LaidOutOnAWorker(html, browser.PageAt(browser.width())), html);
    };
    show(statement);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.IsLayingOut(); }, 10000));
    const QString replyText = [&] {
        TZEVWebBrowser own;
        own.setHtml(reply);
        return own.toPlainText();
    }();
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "nothing" : "another mail");
        show(statement);
        QApplication::processEvents();
        browser.resize(browser.width() - 100, 500);
        ASSERT_TRUE(browser.IsLayingOut());
        if (empty)
            browser.ShowDocument(nullptr, {});
        else
            show(reply);
        EXPECT_FALSE(browser.IsLayingOut());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.isVisible() || !browser.IsLayingOut(); }, 10000));
        QTest::qWait(300); // the old layout's end, should it come late
        EXPECT_EQ(browser.toPlainText(), empty ? QString() : replyText);
        browser.resize(700, 500);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.IsLayingOut(); }, 10000));
    }
    auto* closed = new TZEVWebBrowser;
    closed->resize(700, 500);
    closed->show();
    QApplication::processEvents();
    closed->ShowDocument(LaidOutOnAWorker(statement, closed->PageAt(closed->width())), statement);
    closed->resize(500, 500);
    EXPECT_TRUE(closed->IsLayingOut());
    delete closed;
}

// A large message is read on a worker: the window serves events meanwhile and shows the
// progress with Cancel, which ends the read for good; closing the window while it reads is safe;
// a message chosen while another is read replaces it, and the first never shows after it.
TEST_F(OstraViewerTest, LargeMailReadsOnAWorker)
{
    // Large enough that even an idle machine reads it for longer than the progress waits to show
    // (and below the 32 MB that are read at most).
    const QString large = Write("large.eml", Message("Large", QByteArray(30 << 20, 'a')));
    const QString small = Write("small.eml", Message("Small", "Small body."));
    // A whole read, for how long one takes here.
    QElapsedTimer whole;
    whole.start();
    ASSERT_EQ(Open(large), prSuccess);
    const qint64 readMs = whole.elapsed();
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Large");
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);

    // Progress, then Cancel from the keyboard.
    {
        int ticksWhileLoading = 0;
        TZEVLoopWatch loop(50, [&] { ticksWhileLoading += Loading() ? 1 : 0; });
        ASSERT_EQ(Open(large, false), prSuccess);
        EXPECT_TRUE(Loading());
        auto* cancel = Find<QPushButton>("btnCancelLoading");
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isVisible() || !Loading(); }, 30000));
        ASSERT_TRUE(Loading()) << "read before its progress showed";
        EXPECT_EQ(MailPage(), "tsMailLoading");
        EXPECT_EQ(Find<QLabel>("lblLoading")->text(), "Reading the message...");
        const int percent = Find<QProgressBar>("pbLoading")->value();
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
        EXPECT_GT(ticksWhileLoading, 0);
        Screen("mailviewer_loading");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Space);
        EXPECT_FALSE(Loading());
        EXPECT_EQ(MailPage(), "tsMailEmpty");
        EXPECT_EQ(Find<QLabel>("lblMessageStatus")->text(), "Reading the message was cancelled.");
        // The cancelled read never shows, however long it would have taken.
        QTest::qWait(int(qMin<qint64>(readMs, 20000)));
        EXPECT_EQ(MailPage(), "tsMailEmpty");
        EXPECT_TRUE(Find<QLineEdit>("lblSubject")->text().isEmpty());
        EXPECT_TRUE(loop.ServedWithin(25));
    }
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);

    // Closing while it reads: the window goes at once, the next one works.
    ASSERT_EQ(Open(large, false), prSuccess);
    QPointer<QWidget> viewer = Find<QWidget>("frmOstraPluginViewer");
    ASSERT_TRUE(viewer && Loading());
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
    EXPECT_TRUE(viewer.isNull());
    QTest::qWait(50);
    ASSERT_EQ(Open(small), prSuccess);
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Small");
    EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);

    // In a store: the large row chosen, then the small one before the large one is read.
    const QString store = Write("Two.dbx", StoreBytes({
        {"Large", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("Large", QByteArray(6 << 20, 'a'))},
        {"Small", "Ann", Utc(2008, 1, 2), 0, 0x81, Message("Small", "Small body.")},
    }));
    ASSERT_EQ(Open(store), prSuccess);
    ASSERT_EQ(List()->model()->rowCount(), 2);
    Focus(0, false);
    EXPECT_TRUE(Loading());
    Focus(1);
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Small");
    QTest::qWait(int(qMin<qint64>(readMs, 20000)));
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Small");
    EXPECT_EQ(Find<QPlainTextEdit>("editBody")->toPlainText().trimmed(), "Small body.");
    Focus(0);
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Large");
}

// Characters that reorder text are dropped from shown and proposed attachment names, so a name
// cannot fake its extension.
TEST_F(OstraViewerTest, AttachmentNamesLoseBidirectionalControls)
{
    const QByteArray message = MultipartMessage("Bidi", "<p>x</p>", {{"=?UTF-8?Q?invoice=E2=80=AEfdp.exe?=", "MZ"}});
    ASSERT_EQ(Open(Write("bidi.eml", message)), prSuccess);
    auto* list = Find<QListWidget>("lvAttachments");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "invoicefdp.exe (2 bytes)");
}

// Open (No) writes into the temporary folder under a safe name, name[2] the second time, and
// hands the file to the opener; runnable types never reach it.
TEST_F(OstraViewerTest, OpenAttachments)
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), Recorder(), "Open");
    Recorder()->Urls.clear();
    const QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\n";
    const QByteArray message =
        MultipartMessage("Files", "<p>x</p>",
                         {{"report.pdf", pdf}, {"report.pdf", pdf}, {"../../x.sh", "#!/bin/sh\necho hi\n"},
                          {"/etc/x", "plain"}, {"a\\b", "plain"}, {"run.desktop", "[Desktop Entry]\nExec=xterm\n"},
                          {"invoice.vbs", "CreateObject(\"WScript.Shell\").Run \"cmd\"\r\n"}});
    ASSERT_EQ(Open(Write("files.eml", message)), prSuccess);
    auto* list = Find<QListWidget>("lvAttachments");
    ASSERT_EQ(list->count(), 7);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("../../x.sh (%1 bytes)").arg(18));
    const auto openItem = [&](int row, const char* answer, const char* second = nullptr) {
        list->setCurrentRow(row);
        AnswerModal([answer, second](QWidget* box) {
            if (second)
                AnswerModal([second](QWidget* next) { PressButton(next, second); });
            PressButton(box, answer);
        });
        QTest::keyClick(list, Qt::Key_Return);
        QTest::qWait(50);
    };
    openItem(0, "btnNo");
    openItem(1, "btnNo");
    openItem(1, "btnCancel");
    EXPECT_EQ(Recorder()->Urls, (QStringList{Temp.filePath("report.pdf"), Temp.filePath("report[2].pdf")}));
    QFile written(Temp.filePath("report[2].pdf"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), pdf);
    EXPECT_EQ(written.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    Recorder()->Urls.clear();
    for (int row : {2, 5, 6})
        openItem(row, "btnNo", "btnNo"); // the warning's Save As is declined
    openItem(3, "btnNo");
    openItem(4, "btnNo");
    EXPECT_EQ(Recorder()->Urls, (QStringList{Temp.filePath("x"), Temp.filePath("b")}));
    // Nothing outside the temporary folder, no runnable file left in it.
    EXPECT_FALSE(QFile::exists(QDir(Temp.path()).absoluteFilePath("../../x.sh")));
    EXPECT_FALSE(QFile::exists(Temp.filePath("x.sh")));
    EXPECT_FALSE(QFile::exists(Temp.filePath("run.desktop")));
    EXPECT_FALSE(QFile::exists(Temp.filePath("invoice.vbs")));
}

// Save As writes the chosen file; a folder that refuses it shows the system's message and keeps
// the old file.
TEST_F(OstraViewerTest, SaveAs)
{
    ASSERT_EQ(Open(Write("files.eml", MultipartMessage("Files", "<p>x</p>", {{"data.bin", "new bytes"}}))),
              prSuccess);
    auto* list = Find<QListWidget>("lvAttachments");
    list->setCurrentRow(0);
    const auto saveTo = [&](const QString& target) {
        AnswerModal([target](QWidget* dialog) {
            auto* file = qobject_cast<QFileDialog*>(dialog);
            ASSERT_TRUE(file);
            EXPECT_TRUE(file->selectedFiles().value(0).endsWith("data.bin"));
            file->selectFile(target);
            static_cast<QDialog*>(file)->accept();
        }, "QFileDialog");
        QAction* save = Panel.findChild<QAction*>("menuSaveAttachmentAs");
        ASSERT_TRUE(save);
        save->trigger();
        QTest::qWait(50);
    };
    const QString target = Dir.filePath("saved.bin");
    saveTo(target);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "new bytes");

    const QString locked = Dir.filePath("locked");
    QDir().mkpath(locked);
    Write("locked/old.bin", "old");
    if (QProcess::execute("chattr", {"+i", locked}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    QString error;
    AnswerModal([&](QWidget* dialog) {
        auto* file = qobject_cast<QFileDialog*>(dialog);
        file->selectFile(locked + "/new.bin");
        AnswerModal([&](QWidget* box) {
            error = box->findChild<QLabel*>("qt_msgbox_label") ? box->findChild<QLabel*>("qt_msgbox_label")->text()
                                                              : box->windowTitle();
            if (auto* b = qobject_cast<QMessageBox*>(box))
                b->accept();
            PressButton(box, "btnOK");
        });
        static_cast<QDialog*>(file)->accept();
    }, "QFileDialog");
    Panel.findChild<QAction*>("menuSaveAttachmentAs")->trigger();
    QTest::qWait(100);
    QProcess::execute("chattr", {"-i", locked});
    EXPECT_TRUE(error.contains("Cannot save to")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(locked + "/new.bin"));
    QFile old(locked + "/old.bin");
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
}

// Tab and Shift+Tab go round the viewer's controls and stay inside it.
TEST_F(OstraViewerTest, TabWrapsInsideTheViewer)
{
    QApplication::setActiveWindow(&Panel);
    ASSERT_EQ(Open(Write("Tab.dbx", StoreBytes({{"One", "Ann", Utc(2008, 1, 1), 0, 0x81, Message("One", "x")}}))),
              prSuccess);
    QWidget* viewer = Find<QWidget>("frmOstraPluginViewer");
    List()->setFocus();
    QSet<QWidget*> seen;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && viewer->isAncestorOf(focus));
        seen.insert(focus);
    }
    EXPECT_TRUE(seen.contains(List()));
    EXPECT_TRUE(seen.contains(Find<QWidget>("lblSubject")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(viewer->isAncestorOf(QApplication::focusWidget()));
}

// 100,000 rows fill and sort in the model.
// A message file or store that is a FIFO is refused at once: neither the window nor its close
// waits for a writer. A watchdog writes to the FIFOs after 30 s, far beyond what an open that
// does not wait needs, so a hang ends as a failure.
TEST_F(OstraViewerTest, FifosAreRefusedAndNeverHoldTheWindow)
{
    QStringList fifos;
    for (const char* name : {"fifo.eml", "fifo.dbx"}) {
        fifos << Dir.filePath(name);
        ASSERT_EQ(mkfifo(QFile::encodeName(fifos.last()).constData(), 0600), 0);
    }
    std::atomic<bool> done{false}, rescued{false};
    std::thread watchdog([&] {
        for (int waited = 0; waited < 3000 && !done; ++waited)
            usleep(10000);
        while (!done) {
            for (const QString& fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    rescued = true;
                    ::close(fd);
                }
            }
            usleep(10000);
        }
    });
    for (const QString& fifo : fifos) {
        SCOPED_TRACE(fifo.toStdString());
        ASSERT_EQ(Open(fifo), prSuccess);
        EXPECT_TRUE(Find<QLineEdit>("lblSubject")->text().isEmpty());
        EXPECT_EQ(Call(pcCloseViewer, App), prSuccess);
        EXPECT_FALSE(rescued);
    }
    done = true;
    watchdog.join();
}

// A message file beyond 32 MB is read in part: its start shows with a note that it is cut.
TEST_F(OstraViewerTest, AHugeMessageFileShowsItsStartWithANote)
{
    const QString huge = Write("huge.eml", Message("Huge", QByteArray("a line of the body\r\n").repeated(2 << 20)));
    ASSERT_GT(QFileInfo(huge).size(), 32 << 20);
    ASSERT_EQ(Open(huge), prSuccess);
    EXPECT_EQ(Find<QLineEdit>("lblSubject")->text(), "Huge");
    const QTextDocument* text = Find<QPlainTextEdit>("editBody")->document();
    EXPECT_EQ(text->firstBlock().text(), "a line of the body");
    EXPECT_EQ(text->lastBlock().text(), "[The message is larger than 32 MB; only its first 32 MB are shown.]");
}

TEST_F(OstraViewerTest, LargeStore)
{
    QList<TRow> rows;
    // Stored out of date order, which the list is sorted by.
    for (int i = 0; i < 100000; ++i) {
        const int rank = (i * 7919) % 100000;
        rows.append({"Subject " + QByteArray::number(rank), "x", Utc(2000, 1, 1).addSecs(rank * 61), 100, 0x80, {}});
    }
    const QString store = Write("Big.dbx", StoreBytes(rows));
    TZEVLoopWatch loop(50);
    ASSERT_EQ(Open(store), prSuccess);
    // The list is read and sorted on the worker: the window keeps serving events. Showing the
    // rows is the view's own layout of 100,000 rows (half of it in measuring the date and size
    // columns, which lays the rows out first): 5-6 reference runs on an idle machine, up to 11
    // beside a build. Read on the GUI thread, the store would hold it for the whole read.
    EXPECT_TRUE(loop.ServedWithin(20));
    ASSERT_EQ(List()->model()->rowCount(), 100000);
    EXPECT_EQ(List()->currentIndex().row(), 99999);
    EXPECT_EQ(Cell(99999, 5), "Subject 99999");
}

} // namespace ostraviewer_test

#include "ostraviewer_test.moc"

