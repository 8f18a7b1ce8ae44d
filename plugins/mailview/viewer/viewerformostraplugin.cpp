#include "viewerformostraplugin.h"

#include "maillistmodel.h"
#include "mailhtml.h"
#include "ui_viewerformostraplugin.h"

#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevsafefile.h"
#include "platform/codepage.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstring>

namespace pf = zevb::platform;

namespace {

// The text of a body stream: UTF-16LE after a byte order mark, else from the system code page.
QString BodyText(QBuffer* body)
{
    if (!body)
        return {};
    const QByteArray& bytes = body->data();
    if (bytes.startsWith("\xFF\xFE")) {
        const QByteArray text = bytes.mid(2);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData()), text.size() / 2);
    }
    return pf::FromAnsi(bytes);
}

// The text as a plain-text page shows it (see TMailHtml::ShownText), with a note where it is cut.
QString ShownWithNote(const QString& text)
{
    TMailHtml::ETextCut cut = TMailHtml::tcNone;
    QString shown = TMailHtml::ShownText(text, &cut);
    if (cut == TMailHtml::tcChars)
        shown += QStringLiteral("\n\n") + ZEVTranslate("[The text is longer than 1 MB and is cut here.]");
    else if (cut == TMailHtml::tcLines)
        shown += QStringLiteral("\n\n") + ZEVTranslate("[The text is longer than 10,000 lines and is cut here.]");
    return shown;
}

// The name without the characters that reorder text (U+202E makes "exe.pdf" read "fdp.exe"): a
// shown or proposed name reads as it is.
QString WithoutBidiControls(QString name)
{
    name.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    });
    return name;
}

// Rows of the attachment list at most; a last row tells how many more there are.
constexpr size_t kMaxAttachmentRows = 1000;

// What is read of a message file at most; a bigger one is shown in part, with a note.
constexpr qint64 kMaxMessageBytes = 32 << 20;

// How often a running load's progress is shown; the first time only after this long, so a
// message read at once replaces the one before without a progress page between.
constexpr int kLoadProgressMs = 100;

} // namespace

// One message's load: what the worker is given, its progress and what it hands back. The
// results are read on the GUI thread only after the worker's end.
struct TMailLoad {
    QString FileName;
    bool FromStore = false; // the text of the store at TextAddress, else the message file
    bool ListOnly = false;  // the store's list into Rows, no message
    qint32 TextAddress = 0;
    std::atomic<bool> Cancelled{false};
    std::atomic<int> Percent{0};
    bool Opened = false; // the message's bytes were read
    bool Cut = false;    // only the first kMaxMessageBytes of the file were read
    bool Parsed = false; // the parse ended without an error (else what it filled stays)
    std::unique_ptr<TZEVEmail> Email;
    // The text pages' documents, made here: a large text costs its blocks when it is set.
    std::unique_ptr<QTextDocument> Text;     // the text body as shown
    std::unique_ptr<QTextDocument> HtmlText; // the HTML page when the HTML is not shown whole
    // The icon names (the type's own and its generic one) of the listed attachments' types.
    std::vector<std::pair<QString, QString>> AttachmentIcons;
    QString Html; // the HTML body as our writer wrote it, when shown whole
    TZEVWebBrowser::ERenderable Renderable = TZEVWebBrowser::rdTooLarge;
    TZEVWebBrowser::TPage Page; // of the HTML page when the load began
    std::unique_ptr<QTextDocument> HtmlDocument; // the HTML laid out for it, when shown whole
    std::vector<TMailRow> Rows; // the store's list
    // The list's order when the load began: the worker sorts the rows so.
    int SortColumn = -1;
    Qt::SortOrder SortOrder = Qt::AscendingOrder;
};

namespace {

// The message's bytes: the message file read in pieces (Cancel is seen between them), or the
// store's text; false when the file cannot be read or the load is cancelled.
bool ReadMessageBytes(TMailLoad& load, QByteArray& bytes)
{
    if (load.FromStore) {
        QBuffer text(&bytes);
        text.open(QIODevice::WriteOnly);
        TZEVDBXReader(&load.Cancelled).ReadMessageText(load.FileName, load.TextAddress, &text);
        return !load.Cancelled;
    }
    // Only a regular file, opened without waiting: a FIFO never holds the worker.
    QFile file;
    if (!pf::OpenRegularFile(file, pf::NativePath(load.FileName)))
        return false;
    const qint64 size = qMax<qint64>(file.size(), 1);
    const qint64 wanted = qMin(size, kMaxMessageBytes);
    load.Cut = file.size() > kMaxMessageBytes;
    constexpr qint64 piece = 1 << 20;
    while (!load.Cancelled) {
        if (bytes.size() >= wanted)
            return true;
        const QByteArray next = file.read(qMin(piece, wanted - bytes.size()));
        if (next.isEmpty())
            return file.error() == QFileDevice::NoError;
        bytes += next;
        load.Percent = int(qMin<qint64>(40, 40 * bytes.size() / wanted));
    }
    return false;
}

// A text page's document of the text; its layout is made where it is shown.
std::unique_ptr<QTextDocument> PageDocument(const QString& text)
{
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setPlainText(text);
    return document;
}

// The buffers of the mail and the pages' documents belong to the thread that shows them.
void HandOver(TMailLoad& load, QThread* thread)
{
    for (const auto& document : {load.Text.get(), load.HtmlText.get(), load.HtmlDocument.get()})
        if (document)
            document->moveToThread(thread);
    TZEVEmail* email = load.Email.get();
    if (!email)
        return;
    for (QBuffer* buffer : {email->PlainTextBody.get(), email->HtmlBody.get()})
        if (buffer)
            buffer->moveToThread(thread);
    for (const auto& attachment : email->Attachments)
        if (attachment && attachment->Data)
            attachment->Data->moveToThread(thread);
}

// The rows of the store's list, read and made on the worker.
void FillRows(TMailLoad& load)
{
    QList<Toe5_MessageInfo> records;
    TZEVDBXReader(&load.Cancelled).ReadIndex(load.FileName, &records);
    load.Rows.reserve(size_t(records.size()));
    for (const Toe5_MessageInfo& record : std::as_const(records)) {
        if (load.Cancelled)
            return;
        TMailRow row;
        row.Email = std::make_unique<TZEVEmail>();
        TZEVEmail& e = *row.Email;
        e.Subject = record.Subject;
        e.SenderName = record.Sender;
        e.SenderAddress = record.Sender;
        e.Recipients = record.Recipient;
        e.Size = record.MessageSize;
        e.HasAttachments = record.Flags & oe5FlagAttachments;
        e.Read = record.Flags & oe5FlagRead;
        e.TextPresent = record.Flags & oe5FlagTextInStore;
        e.ListDate = TZEVDBXReader::FileTimeToLocalDateTime(record.ReceivedTime);
        row.TextAddress = record.TextAddress;
        load.Rows.push_back(std::move(row));
    }
    TMailListModel::Sort(load.Rows, load.SortColumn, load.SortOrder);
    load.Opened = true;
}

// Reads, parses and prepares the pages' texts, checking Cancel between the steps.
void FillLoad(TMailLoad& load)
{
    if (load.ListOnly)
        return FillRows(load);
    QByteArray bytes;
    if (!ReadMessageBytes(load, bytes))
        return;
    load.Opened = true;
    TZEVMimeMessage message;
    message.LoadFromBytes(bytes, &load.Cancelled);
    bytes = QByteArray();
    load.Percent = 70;
    if (load.Cancelled)
        return;
    load.Email = std::make_unique<TZEVEmail>();
    ParseMessage(message, *load.Email, &load.Cancelled);
    load.Parsed = true;
    load.Percent = 90;
    if (load.Cancelled)
        return;
    const TZEVEmail& e = *load.Email;
    // The types of the listed attachments, by their names (a look-up in the type database costs
    // some 40 µs).
    QMimeDatabase mimes;
    for (size_t i = 0; i < qMin(e.Attachments.size(), kMaxAttachmentRows) && !load.Cancelled; ++i) {
        const QString& name = e.Attachments[i]->FileName;
        const QMimeType type = name.isEmpty() ? QMimeType()
                                              : mimes.mimeTypeForFile(TfrmOstraPluginViewer::SafeAttachmentName(name),
                                                                      QMimeDatabase::MatchExtension);
        load.AttachmentIcons.emplace_back(type.iconName(), type.genericIconName());
    }
    QString text = e.PlainTextBody ? ShownWithNote(BodyText(e.PlainTextBody.get())) : QString();
    // The HTML of a cut message is not rendered: the HTML page shows the text and its note.
    if (load.Cut)
        text += QStringLiteral("\n\n") + ZEVTranslate("[The message is larger than 32 MB; only its first 32 MB are shown.]");
    load.Text = PageDocument(text);
    if (e.HtmlKind == emlHtml && e.HtmlBody) {
        QString htmlText;
        if (!load.Cut)
            load.Renderable = TZEVWebBrowser::ReadRenderable(e.HtmlBody.get(), load.Html, htmlText);
        if (load.Renderable == TZEVWebBrowser::rdShown && !load.Cancelled) {
            load.HtmlDocument = TZEVWebBrowser::LaidOutDocument(load.Html, load.Page);
        } else if (load.Renderable != TZEVWebBrowser::rdShown) {
            // Not shown whole: a note, then the text body, or else the text read from the HTML.
            const QString body = text.isEmpty() ? ShownWithNote(htmlText) : text;
            QString page = load.Renderable == TZEVWebBrowser::rdTooCostly
                               ? ZEVTranslate("This HTML message is laid out in too complex a way to show; its text follows.")
                           : body.isEmpty() ? ZEVTranslate("This HTML message is too large to show.")
                                            : ZEVTranslate("This HTML message is too large to show; its text follows.");
            if (!body.isEmpty())
                page += QStringLiteral("\n\n") + body;
            load.HtmlText = PageDocument(page);
        }
    }
    load.Percent = 100;
}

// The worker's whole run: whatever ends it, the mail then belongs to the GUI thread.
void RunLoad(TMailLoad& load, QThread* shownBy)
{
    try {
        FillLoad(load);
    } catch (...) {
        // What was filled stays.
    }
    HandOver(load, shownBy);
}

} // namespace

TfrmOstraPluginViewer::TfrmOstraPluginViewer(const QString& tempPath, QWidget* parent)
    : QWidget(parent), FUi(std::make_unique<Ui::TfrmOstraPluginViewer>()), FModel(new TMailListModel(this)),
      FAttachMenu(new QMenu(this)), FLoadTimer(new QTimer(this)), FTempPath(tempPath)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    // Built here, before any worker reads it.
    InitCodePageTable();

    // The list: full-row selection, vertical grid lines, header with sort glyphs.
    TZEVVirtualTree* tree = FUi->tvMails;
    tree->SetHeaderClickSorts(false);
    tree->setModel(FModel);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->SetGridLines(false, true);
    tree->setContextMenuPolicy(Qt::NoContextMenu);
    QHeaderView* header = tree->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(FModel->SortColumn(), FModel->SortOrder());
    // A column's width is measured on the shown rows and up to 200 more: a store of 100,000
    // messages measured on 1,000 held the window some 20 ms.
    header->setResizeContentsPrecision(200);
    const int widths[TMailListModel::colCount] = {20, 20, 20, 150, 150, 200, 140, 70};
    const QFontMetrics metrics(font());
    for (int i = 0; i < TMailListModel::colCount; ++i) {
        // The pixel widths grow with the font, so headers stay readable.
        const int scaled = widths[i] * qMax(metrics.averageCharWidth(), 6) / 6;
        header->resizeSection(i, i < TMailListModel::colFrom ? qMax(widths[i] + 6, scaled) : scaled);
    }
    connect(header, &QHeaderView::sectionClicked, this, &TfrmOstraPluginViewer::MailHeaderClick);
    connect(tree->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TfrmOstraPluginViewer::MailFocusChanged);
    FUi->SplitterTop->setStretchFactor(0, 1);
    FUi->SplitterTop->setStretchFactor(1, 2);

    FUi->pcMail->SetHideAllTabs(true);
    FUi->pcMail->SetClientBorderWidth(0);
    FUi->pcBody->SetHideAllTabs(true);
    // Pages without tabs: the controls on them take the focus, not the page controls.
    FUi->pcMail->setFocusPolicy(Qt::NoFocus);
    FUi->pcBody->setFocusPolicy(Qt::NoFocus);
    FUi->tsMailEmpty->setAutoFillBackground(true);
    FUi->tsMailEmpty->setBackgroundRole(QPalette::Base);
    FUi->tsBottom->setShape(QTabBar::RoundedSouth);
    FUi->tsBottom->setExpanding(false);
    connect(FUi->tsBottom, &QTabBar::currentChanged, this, &TfrmOstraPluginViewer::TabBarClick);

    // Attachments: "Open" (default, also double-click and Enter) and "Save As...".
    FAttachMenu->setObjectName(QStringLiteral("pmAttach"));
    QAction* open = FAttachMenu->addAction(ZEVTranslate("Open"), this, &TfrmOstraPluginViewer::OpenAttachment);
    open->setObjectName(QStringLiteral("menuOpenAttachment"));
    FAttachMenu->setDefaultAction(open);
    FAttachMenu->addAction(ZEVTranslate("Save As..."), this, qOverload<>(&TfrmOstraPluginViewer::SaveAttachmentAs))
        ->setObjectName(QStringLiteral("menuSaveAttachmentAs"));
    connect(FUi->lvAttachments, &QListWidget::itemActivated, this, &TfrmOstraPluginViewer::OpenAttachment);
    connect(FUi->lvAttachments, &QWidget::customContextMenuRequested, this,
            &TfrmOstraPluginViewer::ShowAttachmentMenu);
    const int rowHeight = qMax(QFontMetrics(FUi->lvAttachments->font()).height(), 16) + 6;
    FUi->lvAttachments->setMaximumHeight(rowHeight * 2 + 6);

    // A long load: its progress and Cancel.
    FUi->btnCancelLoading->setText(ZEVTranslate("Cancel"));
    FUi->pbLoading->setRange(0, 100);
    FLoadTimer->setInterval(kLoadProgressMs);
    connect(FLoadTimer, &QTimer::timeout, this, &TfrmOstraPluginViewer::ShowLoadProgress);
    connect(FUi->btnCancelLoading, &QPushButton::clicked, this, [this] {
        ClearDetails();
        ShowStatus(ZEVTranslate("Reading the message was cancelled."));
    });

    ClearDetails();
}

TfrmOstraPluginViewer::~TfrmOstraPluginViewer()
{
    // Every worker is cancelled by now or here; each ends at its next step.
    CancelLoad();
    for (QThread* worker : FWorkers) {
        worker->wait();
        delete worker;
    }
}

void TfrmOstraPluginViewer::StartLoad(const QString& fileName, bool fromStore, qint32 textAddress, bool listOnly)
{
    CancelLoad();
    auto load = std::make_shared<TMailLoad>();
    load->FileName = fileName;
    load->FromStore = fromStore;
    load->ListOnly = listOnly;
    load->TextAddress = textAddress;
    load->SortColumn = FModel->SortColumn();
    load->SortOrder = FModel->SortOrder();
    // Every page of the body is as wide as the one shown.
    const QWidget* page = FUi->pcBody->currentWidget();
    load->Page = FUi->Browser->PageAt(page ? page->width() : FUi->Browser->width());
    FLoad = load;
    QThread* worker = QThread::create([load, shownBy = thread()] { RunLoad(*load, shownBy); });
    FWorkers.push_back(worker);
    connect(worker, &QThread::finished, this, [this, worker, load] {
        std::erase(FWorkers, worker);
        worker->wait();
        worker->deleteLater();
        LoadFinished(load);
    });
    worker->start();
    FLoadTimer->start();
}

void TfrmOstraPluginViewer::CancelLoad()
{
    FLoadTimer->stop();
    if (FLoad) {
        FLoad->Cancelled = true;
        FLoad.reset();
    }
}

void TfrmOstraPluginViewer::ShowLoadProgress()
{
    if (!FLoad) {
        FLoadTimer->stop();
        return;
    }
    if (FUi->pcMail->currentWidget() != FUi->tsMailLoading) {
        FUi->lblLoading->setText(ZEVTranslate("Reading the message..."));
        FUi->pcMail->SetActivePage(FUi->tsMailLoading);
    }
    FUi->pbLoading->setValue(FLoad->Percent);
}

void TfrmOstraPluginViewer::LoadFinished(const std::shared_ptr<TMailLoad>& load)
{
    if (load != FLoad)
        return; // cancelled, or another message was chosen meanwhile
    CancelLoad();
    if (load->ListOnly) {
        ShowFolder(load->Rows, load->SortColumn == FModel->SortColumn() && load->SortOrder == FModel->SortOrder());
        return;
    }
    if (!load->Opened) {
        ClearDetails();
        return;
    }
    ShowMailMessage(*load);
}

void TfrmOstraPluginViewer::OpenStore(const QString& path)
{
    FFileName = path;
    FStoreView = true;
    LoadFolder();
}

void TfrmOstraPluginViewer::OpenMessageFile(const QString& path)
{
    FFileName = path;
    FStoreView = false;
    FUi->pnlTop->hide();
    StartLoad(path, false, 0);
}

void TfrmOstraPluginViewer::ShowStatus(const QString& text)
{
    FUi->lblMessageStatus->setText(text);
    FUi->lblMessageStatus->show();
    FUi->pcMail->SetActivePage(FUi->tsMailEmpty);
}

void TfrmOstraPluginViewer::LoadFolder()
{
    // 1
    FModel->Clear();
    ClearDetails();
    // 2
    const QString name = FFileName.mid(qMax(FFileName.lastIndexOf(QLatin1Char('\\')), FFileName.lastIndexOf(QLatin1Char('/'))) + 1);
    if (name.compare(QLatin1String("folders.dbx"), Qt::CaseInsensitive) == 0) {
        ShowStatus(QStringLiteral("Folders.dbx"));
        return;
    }
    // 3: the list is read on a worker; ShowFolder shows it.
    StartLoad(FFileName, true, 0, true);
}

void TfrmOstraPluginViewer::ShowFolder(std::vector<TMailRow>& rows, bool sorted)
{
    // 4
    if (rows.empty()) {
        ShowStatus(ZEVTranslate("There are no messages in this folder."));
        return;
    }
    // 5
    FModel->SetRows(std::move(rows));
    // 6: sorted on the worker, unless the order changed meanwhile
    if (!sorted)
        FModel->SortRows();
    FUi->tvMails->header()->setSortIndicator(FModel->SortColumn(), FModel->SortOrder());
    // Dates and sizes are never cut: their columns grow to the widest shown text.
    for (int column : {int(TMailListModel::colReceived), int(TMailListModel::colSize)}) {
        const int need = static_cast<QAbstractItemView*>(FUi->tvMails)->sizeHintForColumn(column);
        if (need > FUi->tvMails->header()->sectionSize(column))
            FUi->tvMails->header()->resizeSection(column, need);
    }
    const QModelIndex last = FModel->index(FModel->rowCount() - 1, 0);
    FUi->tvMails->setCurrentIndex(last);
    FUi->tvMails->scrollTo(last);
    if (FUi->tvMails->isVisible() && FUi->tvMails->isEnabled())
        FUi->tvMails->setFocus();
}

void TfrmOstraPluginViewer::MailFocusChanged()
{
    const TMailRow* row = FModel->Row(FUi->tvMails->currentIndex().row());
    // 1
    if (!row || !FUi->tvMails->currentIndex().isValid()) {
        ClearDetails();
        return;
    }
    // 2
    if (row->TextAddress == -1)
        return;
    // 3
    if (!row->Email->TextPresent) {
        ClearDetails();
        ShowStatus(ZEVTranslate("Message is not downloaded."));
        return;
    }
    // 4
    StartLoad(FFileName, true, row->TextAddress);
}

void TfrmOstraPluginViewer::MailHeaderClick(int column)
{
    if (QApplication::mouseButtons() & ~Qt::LeftButton)
        return;
    const bool sorted = FModel->HeaderClick(column);
    // The header shows the model's order again (a click on an image column moved the glyph).
    FUi->tvMails->header()->setSortIndicator(FModel->SortColumn(), FModel->SortOrder());
    if (sorted)
        FUi->tvMails->scrollTo(FUi->tvMails->currentIndex());
}

void TfrmOstraPluginViewer::ClearDetails()
{
    CancelLoad();
    FUi->lblFrom->clear();
    FUi->lblTo->clear();
    FUi->lblDateSubmit->clear();
    FUi->lblSubject->clear();
    FUi->pnlAttachments->hide();
    FUi->lvAttachments->clear();
    FUi->lblMessageStatus->hide();
    const QSignalBlocker block(FUi->tsBottom);
    while (FUi->tsBottom->count() > 0)
        FUi->tsBottom->removeTab(0);
    FUi->tsBottom->hide();
    FUi->pcMail->SetActivePage(FUi->tsMailEmpty);
    FUi->pcBody->SetActivePage(FUi->tsBodyEmpty);
    SetPageDocument(FUi->editBody, nullptr);
    SetPageDocument(FUi->editHtmlText, nullptr);
    FUi->Browser->ShowDocument(nullptr, {});
}

void TfrmOstraPluginViewer::ShowMailMessage(TMailLoad& load)
{
    // 1
    ClearDetails();
    // 2
    FUi->pcMail->SetActivePage(FUi->tsMailDetails);
    FShownMessage = load.Email ? std::move(load.Email) : std::make_unique<TZEVEmail>();
    FAttachmentIcons = std::move(load.AttachmentIcons);
    FHtmlRenderable = load.Renderable == TZEVWebBrowser::rdShown && load.HtmlDocument;
    FUi->Browser->ShowDocument(std::move(load.HtmlDocument), load.Html);
    SetPageDocument(FUi->editBody, std::move(load.Text));
    SetPageDocument(FUi->editHtmlText, std::move(load.HtmlText));
    const TZEVEmail& e = *FShownMessage;
    try {
        // 3: parsed by the worker; a parse that failed shows only what it filled.
        if (load.Parsed) {
            // 4
            FUi->lblFrom->setText(e.SenderName);
            FUi->lblTo->setText(e.Recipients);
            FUi->lblDateSubmit->setText(QLocale().toString(e.SentDate, QLocale::ShortFormat));
            FUi->lblSubject->setText(e.Subject);
            for (QLineEdit* edit : {FUi->lblFrom, FUi->lblTo, FUi->lblDateSubmit, FUi->lblSubject})
                edit->setCursorPosition(0);
            // 5
            {
                const QSignalBlocker block(FUi->tsBottom);
                if (e.HtmlKind == emlHtml)
                    FUi->tsBottom->addTab(ZEVTranslate("HTML"));
                if (e.PlainTextKind == 1 || e.PlainTextKind == 2)
                    FUi->tsBottom->addTab(ZEVTranslate("Text"));
            }
            if (FUi->tsBottom->count() == 0) {
                FUi->pcBody->SetActivePage(FUi->tsBodyEmpty);
            } else {
                FUi->tsBottom->show();
                {
                    const QSignalBlocker block(FUi->tsBottom);
                    FUi->tsBottom->setCurrentIndex(0);
                }
                TabBarClick(0);
            }
        }
    } catch (...) {
        // What was filled stays.
    }
    // 6
    try {
        ShowAttachments();
    } catch (...) {
    }
}

void TfrmOstraPluginViewer::TabBarClick(int index)
{
    if (index < 0 || index >= FUi->tsBottom->count())
        return;
    // The tab's text tells the body: a message without HTML has only "Text".
    const bool asText = FUi->tsBottom->tabText(index) == ZEVTranslate("Text");
    ShowBody(asText);
}

void TfrmOstraPluginViewer::ShowBody(bool asText)
{
    if (!FShownMessage)
        return;
    const TZEVEmail& e = *FShownMessage;
    if (e.HtmlKind != emlHtml || asText) {
        FUi->pcBody->SetActivePage(FUi->tsBodyText);
    } else {
        FUi->pcBody->SetActivePage(FUi->tsBodyHtml);
        ShowHtmlBody();
    }
}

void TfrmOstraPluginViewer::ShowHtmlBody()
{
    if (!FShownMessage || !FShownMessage->HtmlBody)
        return;
    // The browser shows the document the worker laid out. Not shown whole: the page of its note
    // and text (made by the worker), which lays out only the lines in view.
    FUi->Browser->setVisible(FHtmlRenderable);
    FUi->editHtmlText->setVisible(!FHtmlRenderable);
    FUi->tsBodyHtml->layout()->activate();
}

bool TfrmOstraPluginViewer::IsLoading() const
{
    return FLoad != nullptr || FUi->Browser->IsLayingOut();
}

void TfrmOstraPluginViewer::SetPageDocument(QPlainTextEdit* page, std::unique_ptr<QTextDocument> document)
{
    if (!document)
        document = std::make_unique<QTextDocument>();
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    document->setDefaultFont(page->font());
    // The page's first document belongs to the page's own control, which deletes it now.
    QTextDocument* before = page->document();
    const bool ours = before && before->parent() == page;
    document->setParent(page);
    page->setDocument(document.release());
    if (ours)
        delete before;
}

void TfrmOstraPluginViewer::ShowAttachments()
{
    const TZEVEmail* e = FShownMessage.get();
    FUi->lvAttachments->clear();
    FUi->pnlAttachments->setVisible(e && !e->Attachments.empty());
    if (!e)
        return;
    const QIcon generic = style()->standardIcon(QStyle::SP_FileIcon);
    QHash<QString, QIcon> icons; // by the names looked up
    const size_t shown = qMin(e->Attachments.size(), kMaxAttachmentRows);
    for (size_t i = 0; i < shown; ++i) {
        const TZEVAttachment& a = *e->Attachments[i];
        auto* item = new QListWidgetItem(WithoutBidiControls(a.FileName) + QStringLiteral(" (") +
                                             FormatThousands(QStringLiteral(","), a.Size) + QLatin1Char(' ') +
                                             ZEVTranslate("bytes") + QLatin1Char(')'),
                                         FUi->lvAttachments);
        item->setData(Qt::UserRole, qulonglong(i));
        if (a.FileName.isEmpty() || i >= FAttachmentIcons.size())
            continue;
        // The icon of the name's type, without making a file for it.
        const auto& [own, group] = FAttachmentIcons[i];
        const QString key = own + QLatin1Char('\n') + group;
        auto known = icons.constFind(key);
        if (known == icons.constEnd()) {
            QIcon icon = QIcon::fromTheme(own);
            if (icon.isNull())
                icon = QIcon::fromTheme(group);
            known = icons.insert(key, icon.isNull() ? generic : icon);
        }
        item->setIcon(*known);
    }
    if (shown < e->Attachments.size()) {
        auto* more = new QListWidgetItem(ZEVTranslate("%1 more attachments not listed")
                                             .arg(FormatThousands(QStringLiteral(","), e->Attachments.size() - shown)),
                                         FUi->lvAttachments);
        more->setFlags(Qt::ItemIsEnabled);
    }
}

const TZEVAttachment* TfrmOstraPluginViewer::SelectedAttachment() const
{
    const QListWidgetItem* item = FUi->lvAttachments->currentItem();
    if (!item || !FShownMessage || !item->data(Qt::UserRole).isValid())
        return nullptr;
    const size_t i = item->data(Qt::UserRole).toULongLong();
    return i < FShownMessage->Attachments.size() ? FShownMessage->Attachments[i].get() : nullptr;
}

void TfrmOstraPluginViewer::ShowAttachmentMenu(const QPoint& pos)
{
    if (QListWidgetItem* item = FUi->lvAttachments->itemAt(pos)) {
        FUi->lvAttachments->setCurrentItem(item);
        FAttachMenu->popup(FUi->lvAttachments->viewport()->mapToGlobal(pos));
    }
}

QString TfrmOstraPluginViewer::SafeAttachmentName(const QString& name)
{
    QString base = WithoutBidiControls(
        name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1));
    base.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control; });
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return QStringLiteral("attachment");
    return base;
}

void TfrmOstraPluginViewer::OpenAttachment()
{
    const TZEVAttachment* a = SelectedAttachment();
    if (!a)
        return;
    const QListWidgetItem* item = FUi->lvAttachments->currentItem();
    // 1
    const int answer = ShowMessageBox(ZEVTranslate("You should only open attachments from a trustworthy source.") +
                                          QStringLiteral("\r\n\r\n") + ZEVTranslate("Attachment") +
                                          QStringLiteral(": ") + item->text() + QStringLiteral("\r\n\r\n") +
                                          ZEVTranslate("Do you want to save the file to disk instead of opening it?"),
                                      mtConfirmation, mbYes | mbNo | mbCancel);
    // 2
    if (answer == mrYes) {
        SaveAttachmentAs(*a);
        return;
    }
    if (answer != mrNo)
        return;
    // 3: a file of our own in the temporary folder, then the desktop's opener.
    if (FTempPath.isEmpty())
        return;
    const QString path = UniqueFileNameFor(FTempPath, SafeAttachmentName(a->FileName), true);
    if (path.isEmpty())
        return;
    const QString native = pf::NativePath(path);
    QFile file(native);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const bool written = a->Data && file.write(a->Data->data()) == a->Data->data().size();
    file.close();
    if (!written && a->Data && !a->Data->data().isEmpty())
        return;
    if (IsRunnableFile(native)) {
        QFile::remove(native);
        if (ShowMessageBox(ZEVTranslate("This attachment is a program or script and is not opened.") +
                               QStringLiteral("\r\n\r\n") + ZEVTranslate("Attachment") + QStringLiteral(": ") +
                               item->text() + QStringLiteral("\r\n\r\n") +
                               ZEVTranslate("Do you want to save the file to disk instead?"),
                           mtWarning, mbYes | mbNo) == mrYes)
            SaveAttachmentAs(*a);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(native));
}

void TfrmOstraPluginViewer::SaveAttachmentAs()
{
    if (const TZEVAttachment* a = SelectedAttachment())
        SaveAttachmentAs(*a);
}

void TfrmOstraPluginViewer::SaveAttachmentAs(const TZEVAttachment& attachment)
{
    QFileDialog dialog(this, ZEVTranslate("Save As..."));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(SafeAttachmentName(attachment.FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString target = dialog.selectedFiles().constFirst();
    const int error = SaveFileAtomic(target, attachment.Data ? attachment.Data->data() : QByteArray());
    if (error != 0)
        ShowMessageBox(ZEVTranslate("Cannot save to ") + target + QStringLiteral(".\r\n") +
                           QString::fromLocal8Bit(std::strerror(error)),
                       mtError);
}
