// Mail viewer reading speed: the message list of a store of 100,000 messages (ReadIndex), and
// ParseMessage of a 25 MB message with a base64 attachment and of a message whose Subject holds
// 100,000 encoded words, beside Python's email package (bench/mailparse.py) on the same
// messages. Each run is a child process (start-up included for both); the figures are wall
// seconds and the child's peak resident memory. The message list of the viewer window with the
// same 100,000 rows (offscreen): the store opened (read, filled, sorted, last row shown), then
// header clicks sorting by each column, each step timed in the child.
// Usage:
//   mailbench                    generate the data in a temporary folder and run everything
//   mailbench gen <folder>       write store.dbx, big.eml and subject.eml there
//   mailbench index <store>      list the store's messages
//   mailbench parse <message>    parse a message as the viewer does
//   mailbench list <store>       the viewer's message list: fill and sort, each step timed
//   mailbench html               the HTML page: ordinary mails and shapes made to cost the layout
//                                much, written anew and laid out on the worker, then shown on
//                                the GUI thread (processor time of the thread for each; the
//                                layout's also per 100,000 units of the cost model), ordinary
//                                mails also laid out as they are
#include "dbxemailparser.h"
#include "dbxreader.h"
#include "dbxwriter.h"
#include "benchspawn.h"
#include "htmlsamples.h"
#ifdef ZEVB_MAILVIEWER
#include "mailhtml.h"
#include "maillistmodel.h"
#include "viewerformostraplugin.h"
#include "zevwebbrowser.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QTextDocument>
#include <QTreeView>
#endif

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int kMessages = 100000;
constexpr int kSubjectWords = 100000;
constexpr qint64 kBigMessage = 25 * 1000 * 1000;

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// 1,000 leaf nodes of 100 messages under one root, each message with a one-block text.
QByteArray MakeStore()
{
    using namespace dbxtest;
    Store store;
    store.Records.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        Message m;
        m.Index = quint32(i + 1);
        m.Flags = 0x81 | (i % 7 == 0 ? 0x4000 : 0);
        m.Subject = "Weekly report number " + QByteArray::number(i);
        m.Sender = "Sender " + QByteArray::number(i % 300) + " <sender" + QByteArray::number(i % 300) + "@example.com>";
        m.Recipient = "team@example.com";
        m.Received = 125911584000000000ULL + quint64(i) * 600000000ULL;
        m.Size = quint32(400 + i % 5000);
        m.Text = "Subject: Weekly report number " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(300, 'x');
        store.Records.append(MessageRecord(m));
    }
    const int leaves = kMessages / 100;
    store.Nodes.resize(leaves + 1);
    for (int l = 0; l < leaves; ++l) {
        store.Nodes[0].Entries.append({-1, l + 1, {}, {}});
        for (int j = 0; j < 100; ++j)
            store.Nodes[l + 1].Entries.append({l * 100 + j, -1, {}, {}});
    }
    return Write(store).Bytes;
}

QByteArray MakeBigMessage()
{
    QByteArray data(kBigMessage / 4 * 3 - 100000, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QByteArray eml = "From: \"Big Sender\" <big@example.com>\r\nTo: you@example.com\r\n"
                     "Subject: =?utf-8?Q?Quarterly_figures_=E2=80=94_all?=\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                     "The figures are attached. Caf=E9.\r\n"
                     "--b\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n";
    const QByteArray b64 = data.toBase64();
    eml.reserve(eml.size() + b64.size() + b64.size() / 38 + 100);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        eml += b64.mid(i, 76) + "\r\n";
    eml += "--b--\r\n";
    return eml;
}

QByteArray MakeSubjectMessage()
{
    QByteArray eml = "From: a@example.com\r\nTo: b@example.com\r\nSubject:";
    for (int i = 0; i < kSubjectWords; ++i)
        eml += (i % 2 ? " =?utf-8?Q?caf=C3=A9_" : " =?utf-8?B?") +
               (i % 2 ? QByteArray::number(i) + "?=" : ("w\xC3\xA9" + QByteArray::number(i)).toBase64() + "?=") + "\r\n";
    return eml + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n";
}

int Generate(const QString& folder)
{
    QDir().mkpath(folder);
    if (!WriteFile(folder + "/store.dbx", MakeStore()) || !WriteFile(folder + "/big.eml", MakeBigMessage()) ||
        !WriteFile(folder + "/subject.eml", MakeSubjectMessage())) {
        std::fprintf(stderr, "cannot write the data to %s\n", qPrintable(folder));
        return 1;
    }
    return 0;
}

int Index(const QString& store)
{
    QList<Toe5_MessageInfo> list;
    TZEVDBXReader().ReadIndex(zevb::platform::WindowsPath(QFileInfo(store).absoluteFilePath()), &list);
    qint64 sizes = 0;
    for (const auto& m : list)
        sizes += m.MessageSize;
    std::printf("%lld messages, %lld bytes\n", qlonglong(list.size()), qlonglong(sizes));
    return list.size() == kMessages ? 0 : 1;
}

int Parse(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    TZEVEmail email;
    {
        TZEVMimeMessage message;
        message.LoadFromStream(&f);
        InitCodePageTable();
        if (ParseMessage(message, email) != 0)
            return 1;
    }
    qint64 attachments = 0;
    for (const auto& a : email.Attachments)
        attachments += a->Size;
    const qint64 body = email.PlainTextBody ? email.PlainTextBody->size() : 0;
    std::printf("%lld %lld %lld %lld\n", qlonglong(email.Subject.size()), qlonglong(email.SenderName.size()),
                qlonglong(body), qlonglong(attachments));
    return 0;
}

#ifdef ZEVB_MAILVIEWER
// The viewer window over the store: opening it fills and sorts the list; then each header click
// sorts again through the window's own handler. Prints one line per step.
int List(int argc, char** argv, const QString& store)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp;
    TfrmOstraPluginViewer viewer(temp.path());
    viewer.resize(1000, 700);
    viewer.show();
    QApplication::processEvents();
    TMailListModel* model = viewer.MailModel();
    auto* list = viewer.findChild<QTreeView*>(QStringLiteral("tvMails"));
    QElapsedTimer timer;
    const auto step = [&](const char* what) {
        QApplication::processEvents();
        std::printf("  %-40s %8.3f s\n", what, double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
    };
    timer.start();
    viewer.OpenStore(zevb::platform::WindowsPath(QFileInfo(store).absoluteFilePath()));
    step("open: read, fill, sort by Received, show");
    if (model->rowCount() != kMessages || list->currentIndex().row() != kMessages - 1)
        return 1;
    const struct {
        int Column;
        const char* What;
    } clicks[] = {{TMailListModel::colSubject, "sort by Subject (ascending)"},
                  {TMailListModel::colSubject, "sort by Subject (descending)"},
                  {TMailListModel::colFrom, "sort by From"},
                  {TMailListModel::colSize, "sort by Size"},
                  {TMailListModel::colReceived, "sort by Received"},
                  {TMailListModel::colReceived, "sort by Received (descending)"}};
    for (const auto& click : clicks) {
        emit list->header()->sectionClicked(click.Column);
        step(click.What);
    }
    // The model alone: the rows taken over again and sorted, without the window's share.
    std::vector<TMailRow> rows;
    rows.reserve(kMessages);
    for (int i = 0; i < model->rowCount(); ++i) {
        TMailRow row;
        const TZEVEmail& shown = *model->Row(i)->Email;
        row.Email = std::make_unique<TZEVEmail>();
        row.Email->Subject = shown.Subject;
        row.Email->SenderName = shown.SenderName;
        row.Email->Recipients = shown.Recipients;
        row.Email->Size = shown.Size;
        row.Email->ListDate = shown.ListDate;
        row.TextAddress = model->Row(i)->TextAddress;
        rows.push_back(std::move(row));
    }
    TMailListModel alone;
    timer.restart();
    alone.SetRows(std::move(rows));
    alone.SetSort(TMailListModel::colReceived, Qt::AscendingOrder);
    alone.SortRows();
    step("model alone: fill and sort by Received");
    alone.HeaderClick(TMailListModel::colSubject);
    step("model alone: sort by Subject");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  %-40s %8.1f MB\n", "peak resident memory", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
#endif

#ifdef ZEVB_MAILVIEWER
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The HTML page of the viewer and the cost model behind its bound: for ordinary mails of the
// common kinds and for shapes made to cost the layout much (each kind of unit the model charges,
// driven to the bound), what the worker spends writing the markup anew, the cost the model gives
// it, the processor time the worker spends laying it out whole (parse and layout), with that time
// per 100,000 units of cost (the bound holds when that figure stays about the same for every
// shape), and the processor time the GUI thread then spends showing the laid-out document and
// drawing a page of it. Beside the ordinary mails, the layout of their own markup as it is.
int Html(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TZEVWebBrowser browser;
    browser.resize(900, 700);
    browser.show();
    QApplication::processEvents();
    const auto nest = [](int depth, const QString& inner) {
        return QStringLiteral("<table><tr><td>").repeated(depth) + inner + QStringLiteral("</td></tr></table>").repeated(depth);
    };
    using namespace htmlsamples;
    const struct {
        const char* What;
        QString Html;
        bool Ordinary;
    } bodies[] = {
        {"newsletter, six deep, 6 articles", QString::fromUtf8(LayoutNewsletter()), true},
        {"newsletter, six deep, 12 articles", QString::fromUtf8(LayoutNewsletter(12)), true},
        {"statement, 150 rows", QString::fromUtf8(Statement(150)), true},
        {"invoice, 24 items", QString::fromUtf8(Invoice()), true},
        {"digest, 60 messages", QString::fromUtf8(Digest(60)), true},
        {"digest, 230 messages (508 KB)", QString::fromUtf8(Digest(230)), true},
        {"reply thread, 30 replies", QString::fromUtf8(Thread(30)), true},
        {"text in tables 1 deep", nest(1, QStringLiteral("word ").repeated(100000)), false},
        {"text in tables 6 deep", nest(6, QStringLiteral("word ").repeated(100000)), false},
        {"one block of text", "<p>" + QStringLiteral("word ").repeated(100000) + "</p>", false},
        {"a word of 400 K", QString(400 * 1024, 'x'), false},
        {"1-char cells, 8 columns, 1 deep", "<table>" + QStringLiteral("<tr><td>a<td>b<td>c<td>d<td>e<td>f<td>g<td>h").repeated(20000) + "</table>", false},
        {"1-char cells, 8 columns, 3 deep", nest(2, "<table>" + QStringLiteral("<tr><td>a<td>b<td>c<td>d<td>e<td>f<td>g<td>h").repeated(20000) + "</table>"), false},
        {"paragraphs in a table", nest(1, QStringLiteral("<p>x</p>").repeated(40000)), false},
        {"headings", QStringLiteral("<h1>x</h1>").repeated(40000), false},
        {"line breaks", QStringLiteral("x<br>").repeated(100000), false},
        {"preformatted lines", "<pre>" + QStringLiteral("x\n").repeated(200000) + "</pre>", false},
        {"100 lists of 500 items", ("<ul>" + QStringLiteral("<li>x").repeated(500) + "</ul>").repeated(100), false},
        {"bold runs in one block", QStringLiteral("<b>w</b>w").repeated(60000), false},
        {"coloured spans, 2 deep", nest(2, QStringLiteral("<span style=color:red>w</span>w").repeated(20000)), false},
        {"tables 2,000 deep never closed", QStringLiteral("<table><tr><td>x").repeated(2000), false},
        {"a new made-up face each, 139 KB", Repeated(139, [](int i) { return QStringLiteral("<font face=\"Face%1\">w</font> ").arg(i); }), false},
        {"installed families in every size", Repeated(200, [](int i) {
             static const QStringList families = QFontDatabase::families();
             return QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px\"><b><i>w</i></b></span> ")
                 .arg(families[i % families.size()].section(QStringLiteral(" ["), 0, 0)).arg(8 + i / 8 % 57);
         }), false},
        {"script change every character", Repeated(265, ScriptChange), false},
        {"Latin and Greek alternating", Repeated(265, [](int i) { return QString(QChar(i % 2 ? u'a' + i % 26 : 0x3B1 + i % 20)); }), false},
    };
    // The worker's layout, in ms; `window` gets what showing the laid-out document and drawing a
    // page of it cost this thread.
    const auto layOut = [&](const QString& html, double& window) {
        browser.ShowDocument(nullptr, {});
        QApplication::processEvents();
        const double from = ThreadCpuMs();
        std::unique_ptr<QTextDocument> document = TZEVWebBrowser::LaidOutDocument(html, browser.PageAt(browser.width()));
        const double laidOut = ThreadCpuMs();
        browser.ShowDocument(std::move(document), html);
        browser.viewport()->grab();
        QApplication::processEvents();
        window = ThreadCpuMs() - laidOut;
        return laidOut - from;
    };
    std::printf("  %-36s %7s %8s %9s %4s %9s %12s %9s %10s\n", "body", "KB", "write ms", "cost", "cut", "layout ms",
                "ms/100K cost", "window ms", "as-is ms");
    for (const auto& body : bodies) {
        const double start = ThreadCpuMs();
        TMailHtml::TFigures figures;
        const QString written = TMailHtml::Rewrite(body.Html, &figures);
        const double write = ThreadCpuMs() - start;
        double window = 0, again = 0;
        const double laidOut = std::min(layOut(written, window), layOut(written, again));
        window = std::min(window, again);
        const QString asIs = body.Ordinary ? QString::number(layOut(body.Html, again), 'f', 1) : QStringLiteral("-");
        std::printf("  %-36s %7.0f %8.1f %9lld %4s %9.1f %12.2f %9.1f %10s\n", body.What,
                    double(body.Html.size()) / 1024.0, write, qlonglong(figures.Cost), figures.Cut ? "cut" : "", laidOut,
                    laidOut * 100000.0 / double(qMax<qint64>(figures.Cost, 1)), window, qPrintable(asIs));
    }
    return 0;
}
#endif

void Report(const char* what, const QStringList& ours, const QStringList& peer)
{
    double ourPeak = 0;
    double ourTime = 0;
    if (!zevbench::Spawn(ours, ourTime, ourPeak))
        ourTime = -1;
    std::printf("%-34s ours   %8.3f s %8.1f MB\n", what, ourTime, ourPeak);
    if (peer.isEmpty())
        return;
    double peerPeak = 0;
    double peerTime = 0;
    if (!zevbench::Spawn(peer, peerTime, peerPeak))
        peerTime = -1;
    std::printf("%-34s python %8.3f s %8.1f MB\n", "", peerTime, peerPeak);
}

} // namespace

int main(int argc, char** argv)
{
#ifdef ZEVB_MAILVIEWER
    if (argc == 3 && QByteArray(argv[1]) == "list")
        return List(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && QByteArray(argv[1]) == "html")
        return Html(argc, argv);
#endif
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "gen")
        return Generate(args[1]);
    if (args.size() == 2 && args[0] == "index")
        return Index(args[1]);
    if (args.size() == 2 && args[0] == "parse")
        return Parse(args[1]);
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: mailbench [gen <folder> | index <store> | parse <message> | list <store> | html]\n");
        return 2;
    }
    // The data is made by a child: a child's peak memory starts from what its parent held when
    // it was started, so this process stays small.
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    double genSeconds = 0, genPeak = 0;
    if (!dir.isValid() || !zevbench::Spawn({self, "gen", dir.path()}, genSeconds, genPeak))
        return 1;
    const QString peer = QStringLiteral(ZEVB_SOURCE_DIR "/bench/mailparse.py");
    std::printf("store of %d messages: %.1f MB; big message: %.1f MB; subject message: %.1f MB\n", kMessages,
                QFileInfo(dir.filePath("store.dbx")).size() / 1e6, QFileInfo(dir.filePath("big.eml")).size() / 1e6,
                QFileInfo(dir.filePath("subject.eml")).size() / 1e6);
    Report("ReadIndex, 100,000 messages", {self, "index", dir.filePath("store.dbx")}, {});
    Report("ParseMessage, 25 MB base64", {self, "parse", dir.filePath("big.eml")},
           {"/usr/bin/python3", peer, dir.filePath("big.eml")});
    Report("ParseMessage, 100,000-word Subject", {self, "parse", dir.filePath("subject.eml")},
           {"/usr/bin/python3", peer, dir.filePath("subject.eml")});
#ifdef ZEVB_MAILVIEWER
    std::printf("message list of the viewer window, 100,000 rows:\n");
    QProcess list;
    list.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    list.start(self, {"list", dir.filePath("store.dbx")});
    if (!list.waitForFinished(600000) || list.exitCode() != 0)
        std::printf("  failed\n");
    std::fputs(list.readAllStandardOutput().constData(), stdout);
    std::printf("HTML page of the viewer window:\n");
    QProcess html;
    html.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    html.start(self, {"html"});
    if (!html.waitForFinished(600000) || html.exitCode() != 0)
        std::printf("  failed\n");
    std::fputs(html.readAllStandardOutput().constData(), stdout);
#endif
    return 0;
}
