/*
 * Lets the user browse an FTP server in a tree, pick a path and make or delete entries, or runs a
 * scripted connection test in the same dialog. The first show queues btnConnectClick, which takes
 * a session from the pool, adds the home folder as root and lists it; deeper folders are read when
 * they are expanded. Connecting, listing, changing and testing run on a worker through RunWork,
 * while tree and widgets are touched on the GUI thread only. Closing during such work is only
 * recorded, so code that has called RunWork must look at FCloseWhenIdle before it goes on. Log
 * lines arrive from both threads and are kept under a lock besides being shown.
 */
#include "frmftpbrowser.h"
#include "zevreadablecolor.h"
#include "ui_frmftpbrowser.h"

#include "formdesktop.h"
#include "zevbeventhandler.h"
#include "zevbuidesktopui.h"
#include "zevbusycursor.h"
#include "zevinputquery.h"
#include "zevfilesearch.h"
#include "zevworkerrun.h"

#include "engine/ftp/zevftp.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevftpdefs.h"
#include "platform/dostime.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

namespace pf = zevb::platform;

namespace {

// Key under which the constructor applies the tree's options and the destructor stores them; both
// must use the same one.
const QString kTreeID = QStringLiteral("ZEVB_TVID_FTPBROWSER");
enum : int { imgFtpRoot = 32, imgFtpFolder = 10, imgFtpFile = 12 };
enum : int { logPlain = 3 }; // test lines: no kind word

// Null while there is no global manager, so callers test the result before using it.
TZEVFTPManager* Pool()
{
    TBackupSetManager* controller = GlobalBackupSetManager();
    return controller ? controller->FTPManager() : nullptr;
}

// Returns 0 for an invalid time; CellText takes 0 as "no date" and leaves the cell blank.
int32_t PackedDate(const QDateTime& when)
{
    return when.isValid() ? DateTimeToFileDateSafe(pf::DateTimeToTDateTime(when)) : 0;
}

} // namespace

// One listed entry; a folder of a recursive listing carries its own contents.
struct TfrmFTPBrowser::TEntry {
    QString Name;
    bool Folder = false;
    qint64 Size = 0;
    QDateTime Modified;
    bool Listed = false;
    std::vector<TEntry> Children;
};

namespace {

// The two failures are kept apart because ListFolder retries ChangeFailed on a new connection but
// reports ListFailed at once.
enum class TListResult { Ok, ChangeFailed, ListFailed };

// Worker side of a listing: change into path and read it (and, recursive, every subfolder).
template <typename Entry>
TListResult ReadFolder(TZEVFTP* c, const QString& path, bool recursive, bool fileMode, std::vector<Entry>& out)
{
    // List takes no path and reads the current directory, so the change has to come first.
    if (!c->ChangeDir(path))
        return TListResult::ChangeFailed;
    if (!c->List(true))
        return TListResult::ListFailed;
    const TZEVFTPList* listing = c->Listing();
    for (int i = 0; i < listing->Count(); ++i) {
        const TZEVFTPListItem* item = listing->GetItem(i);
        // Without this skip a recursive read would enter "." again and again and would climb out
        // of the folder through "..".
        if (item->Name == QLatin1String(".") || item->Name == QLatin1String(".."))
            continue;
        // Kind 0 is a folder; other kinds are treated as files and are left out unless fileMode is
        // set.
        const bool folder = item->Kind == 0;
        if (!folder && !fileMode)
            continue;
        Entry entry;
        entry.Name = item->Name;
        entry.Folder = folder;
        // A negative size from the listing is stored as 0, which CellText shows as an empty cell.
        entry.Size = folder ? 0 : qMax<qint64>(item->Size, 0);
        entry.Modified = item->Modified;
        out.push_back(std::move(entry));
    }
    // Subfolders are read on the same connection, so this waits until the loop above has copied
    // what it needs out of the listing.
    if (recursive)
        for (Entry& entry : out)
            if (entry.Folder) {
                entry.Listed = true;
                // Builds the full path of the subfolder: path "/a" with entry "b" reads "/a/b".
                const TListResult sub = ReadFolder(c, TZEVFTP::IncludeTrailingSlash(path) + entry.Name, true,
                                                   fileMode, entry.Children);
                // One unreadable subfolder ends the whole recursive read; ListFolder then adds
                // none of the entries.
                if (sub != TListResult::Ok)
                    return sub;
            }
    return TListResult::Ok;
}

} // namespace

TfrmFTPBrowser::TfrmFTPBrowser(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmFTPBrowser>()), FParams(std::make_unique<TZEVFTPConnectionParams>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    TZEVVirtualTree* tree = ui->tvFTPBrowser;
    tree->SetHeaderColumns({{tr("Title"), {}, {}},
                            {tr("Size"), {}, Qt::AlignRight | Qt::AlignVCenter},
                            {tr("Type"), {}, Qt::AlignRight | Qt::AlignVCenter},
                            {tr("Date"), {}, {}}},
                           {220, 100, 69, 206});
    // Sorting on header clicks is switched off in the tree because sectionClicked is passed to
    // TZEVBEventHandler::HeaderClick below.
    tree->SetHeaderClickSorts(false);
    tree->Model()->OnGetText = [this](const TZEVTreeNode* node, int column) { return CellText(node, column); };
    tree->Model()->OnCompareNodes = [this](const TZEVTreeNode* a, const TZEVTreeNode* b, int column) {
        return CompareNodes(a, b, column);
    };
    tree->Model()->SetSortColumn(0, Qt::AscendingOrder);
    connect(tree->header(), &QHeaderView::sectionClicked, this,
            [tree](int column) { TZEVBEventHandler::HeaderClick(tree, column, Qt::LeftButton); });
    connect(tree, &QTreeView::expanded, this, &TfrmFTPBrowser::NodeExpanded);
    connect(tree, &QTreeView::clicked, this, &TfrmFTPBrowser::tvFTPBrowserClick);
    connect(tree, &QWidget::customContextMenuRequested, this, &TfrmFTPBrowser::ShowTreeMenu);
    connect(ui->mFTPLog, &QWidget::customContextMenuRequested, this, &TfrmFTPBrowser::ShowLogMenu);
    connect(ui->btnConnect, &QPushButton::clicked, this, &TfrmFTPBrowser::btnConnectClick);
    connect(ui->btnMakeDir, &QPushButton::clicked, this, &TfrmFTPBrowser::menuMakeNewDirectoryClick);
    connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ui->splFTPBrowser->setStretchFactor(0, 3);
    ui->splFTPBrowser->setStretchFactor(1, 1);
    // Without a desktop object the tree keeps the column widths set above and the form its default
    // placement.
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        ApplyTreeOptions(desktop, tree, kTreeID);
        RestoreFormPlacement(this, desktop->GetWndFTPBrowser());
    }
    resize(size().expandedTo(QSize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 32)));
    ui->mFTPLog->clear();
}

// FormClose is repeated here for a form destroyed without done(); after a normal close FConnection
// is null and the call does nothing.
TfrmFTPBrowser::~TfrmFTPBrowser()
{
    FormClose();
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        StoreTreeOptions(desktop, ui->tvFTPBrowser, kTreeID);
        StoreFormPlacement(this, desktop->GetWndFTPBrowser());
    }
}

TZEVVirtualTree* TfrmFTPBrowser::Tree() const
{
    return ui->tvFTPBrowser;
}

QString TfrmFTPBrowser::Path() const
{
    return ui->edtFTPTargetDir->text();
}

// Takes the lock because the test's worker reads the log while either thread may be appending to
// it.
QString TfrmFTPBrowser::LogText() const
{
    QMutexLocker lock(&FLogLock);
    return FLogLines.join(QLatin1Char('\n'));
}

// Returns 1 when accepted and 2 otherwise. The parameters, path and mode must be set before
// exec(), since showing the dialog starts the connection from them.
int TfrmFTPBrowser::Execute(const TZEVFTPConnectionParams* params, const QString& startPath, bool fileMode)
{
    FTestMode = false;
    FParams->Assign(params);
    ui->edtFTPTargetDir->setText(startPath);
    FFileMode = fileMode;
    return exec() == QDialog::Accepted ? 1 : 2;
}

// The return value tells how the dialog was closed, not how the test went; RunTest reports that in
// the log and a message box.
bool TfrmFTPBrowser::ExecuteTest(const TZEVFTPConnectionParams* params, const QString& folder)
{
    FTestMode = true;
    FParams->Assign(params);
    ui->edtFTPTargetDir->setText(folder);
    FFileMode = true;
    return exec() == QDialog::Accepted;
}

void TfrmFTPBrowser::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The flag limits the automatic connect to the first show, so hiding and showing the dialog
    // again does not reconnect.
    if (!FShown) {
        FShown = true;
        // Connect once the window is up, so the busy state shows.
        QMetaObject::invokeMethod(this, &TfrmFTPBrowser::btnConnectClick, Qt::QueuedConnection);
    }
}

// Going busy records each widget's enabled state in a dynamic property, and going idle restores
// it. A widget disabled beforehand therefore stays disabled, while a setEnabled made in between is
// overwritten. Calls must not nest: a second SetBusy(true) would record the disabled states and
// leave the widgets disabled. Cancel is left out of the list so that the user can stop the work.
void TfrmFTPBrowser::SetBusy(bool busy)
{
    FBusy = busy;
    for (QWidget* w : std::initializer_list<QWidget*>{ui->tvFTPBrowser, ui->edtFTPTargetDir, ui->btnConnect,
                                                      ui->btnMakeDir, ui->btnOk})
        w->setProperty("zevbWasEnabled", busy ? QVariant(w->isEnabled()) : w->property("zevbWasEnabled"));
    for (QWidget* w : std::initializer_list<QWidget*>{ui->tvFTPBrowser, ui->edtFTPTargetDir, ui->btnConnect,
                                                      ui->btnMakeDir, ui->btnOk})
        w->setEnabled(busy ? false : w->property("zevbWasEnabled").toBool());
}

// Callers pass lambdas that fill their locals by reference and read them right afterwards, so this
// may return only when the work has ended. done() can be entered during the wait, which is why
// they check FCloseWhenIdle next.
void TfrmFTPBrowser::RunWork(const std::function<void()>& work)
{
    SetBusy(true);
    RunOffGuiThread(work);
    SetBusy(false);
}

void TfrmFTPBrowser::done(int result)
{
    if (FBusy) {
        // The running work is woken at once; the dialog closes when it has ended.
        FCloseWhenIdle = true;
        FCloseResult = result;
        // A held connection is aborted directly. During the connect there is none yet, so the pool
        // is told to abort instead; FConnecting marks that phase.
        if (FConnection)
            FConnection->Abort();
        else if (TZEVFTPManager* pool = FConnecting ? Pool() : nullptr)
            pool->AbortAll();
        return;
    }
    FormClose();
    QDialog::done(result);
}

// Detaches the session from the form. The log handler captures this form and the parameters belong
// to it, so neither may stay on a connection that outlives it. Only a test session is handed back
// with ReleaseSession here. Clearing FConnection makes a second call harmless.
void TfrmFTPBrowser::FormClose()
{
    if (!FConnection)
        return;
    FConnection->OnLog = nullptr;
    FConnection->ConnectionParams = nullptr; // our copy goes with the form
    if (FTestMode) {
        if (TZEVFTPManager* pool = Pool())
            pool->ReleaseSession(FConnection);
    }
    FConnection = nullptr;
}

// On success FConnection is set and logs into this form; on failure FLastError holds the reason.
// It can also close the dialog itself, if the user asked for that during a connect that then
// failed.
bool TfrmFTPBrowser::GetConnection()
{
    TZEVFTPManager* pool = Pool();
    if (!pool) {
        FLastError = tr("No connection pool");
        return false;
    }
    const TZEVFTP::TLogEvent onLog = [this](TZEVFTP* sender, int kind, const QString& text) {
        LogLine(sender, kind, text);
    };
    // Connecting and logging in wait on the server: a worker's step, which Cancel ends.
    TZEVFTP* connection = nullptr;
    const TZEVFTPConnectionParams* params = FParams.get();
    FConnecting = true;
    // The worker fills a local, so the member is assigned on this thread after the connect has
    // ended. Until then done() finds it null and aborts through the pool.
    RunWork([&connection, pool, params, onLog] { connection = pool->GetSession(params, onLog); });
    FConnecting = false;
    FConnection = connection;
    if (!FConnection) {
        FLastError = QString::fromUtf8(pool->LastError());
        // The earlier close request was only recorded. FBusy is clear again by now, so this call
        // really closes the dialog.
        if (FCloseWhenIdle)
            done(FCloseResult);
        return false;
    }
    FConnection->OnLog = onLog; // a pooled connection keeps another's handler otherwise
    FConnection->ConnectionParams = FParams.get();
    return true;
}

// Unlike FormClose, this releases the session in both modes. Handler and parameters are cleared
// first, because after the release the connection is no longer this form's to change.
void TfrmFTPBrowser::DropConnection()
{
    if (!FConnection)
        return;
    FConnection->OnLog = nullptr;
    FConnection->ConnectionParams = nullptr;
    if (TZEVFTPManager* pool = Pool())
        pool->ReleaseSession(FConnection);
    FConnection = nullptr;
}

void TfrmFTPBrowser::btnConnectClick()
{
    if (FBusy)
        return;
    TZEVVirtualTree* tree = ui->tvFTPBrowser;
    tree->Model()->Clear();
    // Disabled before GetConnection so that SetBusy records it that way; the tree then stays
    // disabled after a failed connect and is enabled below after a successful one.
    tree->setEnabled(false);
    ui->btnConnect->setVisible(false);
    ui->edtFTPTargetDir->setEnabled(false);
    if (FTestMode) {
        ui->btnMakeDir->setVisible(false);
        ui->btnOk->setVisible(false);
        ui->btnOk->setDefault(false);
        ui->btnCancel->setText(tr("Close"));
        ui->btnCancel->setDefault(true);
    } else {
        ui->btnMakeDir->setEnabled(false);
    }
    if (!GetConnection()) {
        LogLine(nullptr, logPlain, FLastError);
        // Run without a connection too, so that a failed connect still ends with the test's
        // verdict in the log and a message.
        if (FTestMode)
            RunTest();
        ui->btnConnect->setVisible(true);
        ui->btnConnect->setEnabled(true);
        return;
    }
    tree->setEnabled(true);
    if (FTestMode)
        RunTest();
    // RunTest may have carried out a pending close, which clears FConnection; there is nothing
    // left to list then.
    if (!FConnection || !isVisible())
        return;
    TZEVBNodeData data;
    data.Kind = nkFTPRoot;
    data.ImageIndex = imgFtpRoot;
    data.KeyPath = TZEVFTP::IncludeLeadingSlash(FConnection->HomeDir());
    // Host and path are simply joined: host "h" with home folder "/pub" reads "h/pub".
    data.Caption = QString::fromUtf8(FParams->Host) + data.KeyPath;
    TZEVTreeNode* root = tree->Model()->AddChild(nullptr, data);
    {
        TZEVBusyCursor busy;
        ListFolder(root->Data.KeyPath, root, false);
    }
    // ListFolder drops FConnection when the dialog was closed or the reconnect failed, and the
    // steps below need a live session.
    if (!FConnection || tree->Model()->TopLevelCount() == 0)
        return;
    tree->SortTree();
    tree->setFocus();
    tree->SetFocusedNode(root);
    // This triggers NodeExpanded, but a successful listing has already set the root's StateFlag,
    // so the folder is not read a second time.
    tree->expand(tree->Model()->IndexOf(root));
    tree->setEnabled(true);
    if (!FTestMode) {
        ui->btnMakeDir->setEnabled(true);
        ui->edtFTPTargetDir->setEnabled(true);
    }
}

void TfrmFTPBrowser::ListFolder(const QString& path, TZEVTreeNode* parent, bool recursive)
{
    TZEVNodeModel* model = ui->tvFTPBrowser->Model();
    // The "Scanning..." child goes before the read, so a folder that turns out empty is left with
    // no children at all.
    if (TZEVTreeNode* first = parent ? parent->FirstChild() : nullptr; first && first->Data.Kind == nkFTPPlaceholder)
        model->DeleteNode(first);
    if (!FConnection)
        return;
    std::vector<TEntry> entries;
    TListResult result = TListResult::Ok;
    // Run once or twice. It clears the entries so that a retry does not add to a half-read result,
    // and it picks up FConnection anew so that the retry uses the new session. The worker gets
    // copies of the connection and mode instead of reading form members.
    auto read = [&] {
        entries.clear();
        TZEVFTP* c = FConnection;
        const bool fileMode = FFileMode;
        RunWork([&result, &entries, c, path, recursive, fileMode] {
            result = ReadFolder(c, path, recursive, fileMode, entries);
        });
    };
    read();
    // done() closes the form and clears FConnection, so nothing below may run after it.
    if (FCloseWhenIdle) {
        done(FCloseResult);
        return;
    }
    if (result == TListResult::ChangeFailed) {
        // Once more on a fresh connection: the held one may have been dropped by the server.
        DropConnection();
        if (!GetConnection()) {
            LogLine(nullptr, logPlain, FLastError);
            // With no session left, the form goes back to offering the Connect button.
            ui->tvFTPBrowser->setEnabled(false);
            ui->btnMakeDir->setEnabled(false);
            ui->btnConnect->setVisible(true);
            ui->btnConnect->setEnabled(true);
            return;
        }
        read();
        if (FCloseWhenIdle) {
            done(FCloseResult);
            return;
        }
    }
    if (result != TListResult::Ok) {
        ShowMessageBox(tr("Cannot read directory") + QLatin1Char(' ') + path, mtError);
        return;
    }
    AddEntries(parent, entries, recursive);
}

// Turns the worker's entries into nodes, first one whole level and then what lies below each
// folder. The parent must be a node whose KeyPath is its full server path.
void TfrmFTPBrowser::AddEntries(TZEVTreeNode* parent, const std::vector<TEntry>& entries, bool recursive)
{
    TZEVNodeModel* model = ui->tvFTPBrowser->Model();
    const QString base = TZEVFTP::IncludeTrailingSlash(parent->Data.KeyPath);
    // The count announced here has to match the AddChild calls up to EndInsertChildren; this is
    // why subfolders and placeholders are added in a second loop.
    model->BeginInsertChildren(parent, int(entries.size()));
    // Holds the new nodes in the order of entries, so that index i in the second loop pairs a
    // folder with its node.
    std::vector<TZEVTreeNode*> added;
    for (const TEntry& entry : entries) {
        TZEVBNodeData data;
        data.Kind = entry.Folder ? nkFTPFolder : nkFTPFile;
        data.ImageIndex = entry.Folder ? imgFtpFolder : imgFtpFile;
        data.Caption = entry.Name;
        data.KeyPath = base + entry.Name;
        data.Size = entry.Size;
        data.Date = PackedDate(entry.Modified);
        // 1 means the contents are already in the tree, which stops ExpandNode from reading them
        // again. Files and folders not yet read get 0.
        data.StateFlag = entry.Folder && recursive ? 1 : 0;
        added.push_back(model->AddChild(parent, std::move(data)));
    }
    model->EndInsertChildren();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].Folder)
            continue;
        if (recursive) {
            AddEntries(added[i], entries[i].Children, true);
        } else {
            // The placeholder gives an unread folder a child and so something to expand;
            // ListFolder removes it when the real contents are read.
            TZEVBNodeData placeholder;
            placeholder.Kind = nkFTPPlaceholder;
            placeholder.ImageIndex = imgFtpFile;
            placeholder.Caption = tr("Scanning...");
            model->AddChild(added[i], placeholder);
        }
    }
    // Set only here, after a successful read, so that a folder whose listing failed can be tried
    // again by expanding it.
    parent->Data.StateFlag = 1;
}

void TfrmFTPBrowser::NodeExpanded(const QModelIndex& index)
{
    if (TZEVTreeNode* node = ui->tvFTPBrowser->Model()->NodeFromIndex(index))
        ExpandNode(node);
}

// Reads a root or folder node that has not been listed yet and ignores the rest, so it can be
// called on any expansion.
void TfrmFTPBrowser::ExpandNode(TZEVTreeNode* node)
{
    if ((node->Data.Kind != nkFTPRoot && node->Data.Kind != nkFTPFolder) || node->Data.StateFlag)
        return;
    TZEVBusyCursor busy;
    ListFolder(node->Data.KeyPath, node, false);
    // The listing may have ended with the session lost or the dialog closed; sorting is skipped
    // then.
    if (FConnection)
        ui->tvFTPBrowser->SortTree();
}

// Copies the focused entry's path into the edit field. On the root, folder mode sets "/", while
// file mode leaves the text as it was.
void TfrmFTPBrowser::tvFTPBrowserClick()
{
    const TZEVTreeNode* node = ui->tvFTPBrowser->FocusedNode();
    if (node && (node->Data.Kind == nkFTPFolder || node->Data.Kind == nkFTPFile))
        ui->edtFTPTargetDir->setText(node->Data.KeyPath);
    else if (!FFileMode)
        ui->edtFTPTargetDir->setText(QStringLiteral("/"));
}

// Reads a folder again after a change. StateFlag must be cleared first or ExpandNode would return
// at once, and the focus moves to the folder because the focused node may be among the deleted
// children. Pointers to nodes below it are invalid afterwards.
void TfrmFTPBrowser::RelistNode(TZEVTreeNode* node)
{
    TZEVVirtualTree* tree = ui->tvFTPBrowser;
    node->Data.StateFlag = 0;
    tree->Model()->DeleteChildren(node);
    tree->SetFocusedNode(node);
    ExpandNode(node);
    tree->expand(tree->Model()->IndexOf(node));
}

void TfrmFTPBrowser::menuMakeNewDirectoryClick()
{
    if (!FConnection) {
        ShowMessageBox(tr("Not connected."), mtWarning);
        return;
    }
    TZEVTreeNode* focused = ui->tvFTPBrowser->FocusedNode();
    if (!focused)
        return;
    QString name;
    if (!ZEVInputQuery(this, tr("New Directory"), tr("Name:"), name) || name.isEmpty())
        return;
    // With a file focused, the new directory goes into the folder that holds the file.
    TZEVTreeNode* parent = focused;
    if (parent->Data.Kind != nkFTPRoot && parent->Data.Kind != nkFTPFolder)
        parent = parent->Parent();
    if (!parent)
        return;
    const QString path = TZEVFTP::IncludeTrailingSlash(parent->Data.KeyPath) + name;
    bool made = false;
    QString error;
    TZEVFTP* c = FConnection;
    RunWork([&made, &error, c, path] {
        made = c->ForceDirectories(path);
        // Read on the worker right after the call, before another command on this connection can
        // replace the text.
        error = c->LastError();
    });
    if (FCloseWhenIdle) {
        done(FCloseResult);
        return;
    }
    if (!made)
        ShowMessageBox(error, mtError);
    // Done after a failure as well, so that the tree shows what is on the server.
    RelistNode(parent);
}

void TfrmFTPBrowser::menuDeleteDirectoryClick()
{
    if (!FConnection) {
        ShowMessageBox(tr("Not connected."), mtWarning);
        return;
    }
    TZEVTreeNode* node = ui->tvFTPBrowser->FocusedNode();
    if (!node)
        return;
    if (node->Data.Kind == nkFTPRoot) {
        ShowMessageBox(tr("Cannot delete root directory!"), mtWarning);
        return;
    }
    const QString key = node->Data.KeyPath;
    TZEVFTP* c = FConnection;
    if (node->Data.Kind == nkFTPFolder) {
        if (ShowMessageBox(tr("Are you sure you want to delete the directory ") + key + tr(" and all its contents?"),
                           mtWarning, mbYes | mbNo) != mrYes)
            return;
        // The connection asks before it empties a folder; that question belongs on this thread.
        bool hasEntries = false;
        // Looks for an entry other than "." and ".." to decide on the second question. If the
        // folder cannot be entered or listed, hasEntries stays false and that question is not
        // asked.
        RunWork([&hasEntries, c, key] {
            if (c->ChangeDir(key) && c->List(false))
                for (int i = 0; i < c->Listing()->Count(); ++i) {
                    const QString name = c->Listing()->GetItem(i)->Name;
                    hasEntries = hasEntries || (name != QLatin1String(".") && name != QLatin1String(".."));
                }
        });
        if (FCloseWhenIdle) {
            done(FCloseResult);
            return;
        }
        if (hasEntries
            && ShowMessageBox(tr("The directory is ") + key + tr(" not empty!\r\n")
                                  + tr("Are you sure you want to delete the directory ") + key
                                  + tr(" and all its contents?"),
                              mtConfirmation, mbYes | mbNo) != mrYes)
            return;
        TZEVBusyCursor busy;
        RunWork([c, key] { c->RemoveDirTree(key, false); });
    } else if (node->Data.Kind == nkFTPFile) {
        if (ShowMessageBox(tr("Are you sure you want to delete the file ") + key + QLatin1Char('?'), mtWarning,
                           mbYes | mbNo) != mrYes)
            return;
        RunWork([c, key] { c->DeletePath(key); });
    } else {
        // Placeholder nodes are nothing on the server and are ignored.
        return;
    }
    if (FCloseWhenIdle) {
        done(FCloseResult);
        return;
    }
    // Relisting shows whether the entry is really gone. It also deletes the node itself, so node
    // must not be used after this.
    if (TZEVTreeNode* parent = node->Parent())
        RelistNode(parent);
}

void TfrmFTPBrowser::menuFTPLogClearClick()
{
    // Empties the widget only; FLogLines keeps its lines for LogText.
    ui->mFTPLog->clear();
}

void TfrmFTPBrowser::menuFTPLogCopyClick()
{
    ui->mFTPLog->copy();
}

void TfrmFTPBrowser::ShowTreeMenu(const QPoint& pos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmFTPBrowser"));
    QAction* make = menu.addAction(tr("Make New Directory"), this, &TfrmFTPBrowser::menuMakeNewDirectoryClick);
    QAction* remove = menu.addAction(tr("Delete"), this, &TfrmFTPBrowser::menuDeleteDirectoryClick);
    make->setEnabled(FConnection != nullptr);
    remove->setEnabled(FConnection != nullptr);
    menu.exec(ui->tvFTPBrowser->viewport()->mapToGlobal(pos));
}

void TfrmFTPBrowser::ShowLogMenu(const QPoint& pos)
{
    QMenu menu(this);
    menu.addAction(tr("Clear"), this, &TfrmFTPBrowser::menuFTPLogClearClick);
    menu.addAction(tr("Copy"), this, &TfrmFTPBrowser::menuFTPLogCopyClick);
    menu.exec(ui->mFTPLog->mapToGlobal(pos));
}

// May be called from any thread. Kinds 0 to 2 get a prefix, so kind 1 with "PWD" becomes "Command:
// PWD", while logPlain passes the text unchanged. The line is stored at once under the lock but
// shown later when it comes from a worker, so LogText can be ahead of the widget.
void TfrmFTPBrowser::LogLine(TZEVFTP*, int kind, const QString& text)
{
    static const char* const kWords[] = {"Status", "Command", "Response"};
    const QString line =
        kind >= 0 && kind <= 2 ? tr(kWords[kind]) + QStringLiteral(": ") + text : text;
    {
        QMutexLocker lock(&FLogLock);
        FLogLines.append(line);
    }
    if (QThread::currentThread() == thread())
        AppendLog(kind, line);
    else
        QMetaObject::invokeMethod(this, [this, kind, line] { AppendLog(kind, line); }, Qt::QueuedConnection);
}

// Touches the widget and so must run on the GUI thread; LogLine sees to that.
void TfrmFTPBrowser::AppendLog(int kind, const QString& line)
{
    QTextCharFormat format;
    // The dark blue and green are adjusted against the actual background, so that they stay
    // legible in a dark theme too.
    const QColor base = ui->mFTPLog->palette().color(QPalette::Base);
    format.setForeground(kind == 1   ? ZEVReadableColor(QColor(0, 0, 128), base)
                         : kind == 2 ? ZEVReadableColor(QColor(0, 128, 0), base)
                                     : ui->mFTPLog->palette().color(QPalette::Text));
    QTextCursor cursor(ui->mFTPLog->document());
    cursor.movePosition(QTextCursor::End);
    // The break goes before the text rather than after it, which leaves no blank line at the start
    // or end.
    if (!ui->mFTPLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line, format);
    ui->mFTPLog->verticalScrollBar()->setValue(ui->mFTPLog->verticalScrollBar()->maximum());
}

QString TfrmFTPBrowser::CellText(const TZEVTreeNode* node, int column) const
{
    const TZEVBNodeData& d = node->Data;
    switch (column) {
    case 0:
        return d.Caption;
    case 1:
        // Size 0 stands for folders and is left blank, so an empty file shows no size either.
        return d.Size != 0 ? FormatThousands(QStringLiteral(","), d.Size) : QString();
    case 2:
        return d.Kind == nkFTPFile ? FileTypeName(d.Caption) : QString();
    case 3:
        return d.Date != 0 ? QLocale().toString(pf::TDateTimeToDateTime(FileDateToDateTimeSafe(d.Date)),
                                                QLocale::ShortFormat)
                           : QString();
    default:
        return QString();
    }
}

int TfrmFTPBrowser::CompareNodes(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const
{
    // -2 lies outside the usual -1, 0 and 1 and means that the shared handler has not decided;
    // only then do the rules below apply.
    int result = -2;
    TZEVBEventHandler::CompareNodes(ui->tvFTPBrowser->Model(), a, b, column, result);
    if (result != -2)
        return result;
    switch (column) {
    case 1:
        // Compared rather than subtracted, because a difference of two 64-bit sizes may not fit
        // the int result.
        return a->Data.Size < b->Data.Size ? -1 : a->Data.Size > b->Data.Size ? 1 : 0;
    case 3:
        return CompareDateTimes(FileDateToDateTimeSafe(a->Data.Date), FileDateToDateTimeSafe(b->Data.Date));
    default:
        // Names and types sort by their shown text without regard to case, so "a.txt" comes before
        // "B.txt".
        return CellText(a, column).compare(CellText(b, column), Qt::CaseInsensitive);
    }
}

namespace {

// The worker side of the test: every step logs its line; true when the test file came back and
// nothing failed.
bool TestSteps(TZEVFTP* c, const QString& host, const QString& folder, const std::function<void(const QString&)>& log,
               const std::function<QString()> logText)
{
    const auto error = [c] { return c->LastError(); };
    log(QStringLiteral("[OK] Connected to ") + host);
    if (!c->ChangeDir(folder)) {
        log(QStringLiteral("[FAILED] Cannot change directory to ") + folder + QStringLiteral(" - ") + error());
        return false;
    }
    // The time in the name tells test runs apart. The unsigned conversion keeps out a minus sign:
    // a packed value of -2 would give 4294967294.
    const QString name =
        QStringLiteral("ftptestdir") + QString::number(quint32(PackedDate(QDateTime::currentDateTime())));
    if (!c->MakeDir(name)) {
        log(QStringLiteral("[FAILED] Cannot create directory ") + name + QStringLiteral(" - ") + error());
        return false;
    }
    log(QStringLiteral("[OK] Directory created ") + name);
    // Plain joining works because RunTest passes the folder with a trailing slash: "/pub/" and
    // "ftptestdir5" give "/pub/ftptestdir5".
    if (!c->ChangeDir(folder + name)) {
        log(QStringLiteral("[FAILED] Cannot change directory to ") + name + QStringLiteral(" - ") + error());
        return false;
    }
    log(QStringLiteral("[OK] Current directory is ") + folder + name);
    bool failed = false;
    bool downloaded = false;
    // The local file: made exclusively in the private temporary root.
    const QString local = UniqueFileName(GetTempDirectory(), QStringLiteral("ftptestfile"), QStringLiteral("txt"), true);
    const QString native = pf::NativePath(local);
    const QString fileName = QFileInfo(native).fileName();
    QFile file(native);
    // The uploaded content is the log so far. An empty name stops the chain before the open, and
    // flush brings out write errors before the upload starts.
    const bool written = !local.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                         && file.write(logText().toUtf8()) >= 0 && file.flush();
    file.close();
    if (!written || !c->Upload(local, fileName, false)) {
        log(QStringLiteral("[FAILED] Failed to upload ") + fileName + QStringLiteral(" - ")
            + (written ? error() : file.errorString()));
        failed = true;
    } else {
        log(QStringLiteral("[OK] File uploaded ") + fileName);
        downloaded = c->Download(fileName, local, true, false);
        if (downloaded)
            log(QStringLiteral("[OK] File downloaded ") + fileName);
        else
            log(QStringLiteral("[FAILED] Failed to download ") + fileName + QStringLiteral(" - ") + error());
        failed = !downloaded;
        // Tried even after a failed download, since the test directory has to be empty before it
        // can be removed.
        if (c->DeleteFile(fileName)) {
            log(QStringLiteral("[OK] File deleted ") + fileName);
        } else {
            log(QStringLiteral("[FAILED] Failed to delete ") + fileName + QStringLiteral(" - ") + error());
            failed = true;
        }
        // The session is still inside the test directory; it steps up first, and name is then
        // relative to the tested folder.
        if (c->ChangeDirUp() && c->RemoveDir(name)) {
            log(QStringLiteral("[OK] Directory deleted ") + name);
        } else {
            log(QStringLiteral("[FAILED] Failed to delete direcotory ") + name + QStringLiteral(" - ") + error());
            failed = true;
        }
    }
    // Reached whether the transfer worked or not, and removes both the local file and the partial
    // file that goes with it. The earlier returns happen before a local file exists.
    if (!native.isEmpty()) {
        pf::RemoveJobFile(native);
        pf::RemoveJobFile(pf::NativePath(TZEVFTP::PartialFileName(local)));
    }
    return downloaded && !failed;
}

} // namespace

// Logs the verdict and then shows it, unless a close is pending. Without a connection it fails
// straight away with FLastError.
bool TfrmFTPBrowser::RunTest()
{
    bool passed = false;
    if (!FConnection) {
        LogLine(nullptr, logPlain, QStringLiteral("[FAILED] ") + FLastError);
    } else {
        TZEVFTP* c = FConnection;
        const QString host = QString::fromUtf8(FParams->Host);
        // The edit field is read here, on the GUI thread, and the worker gets only the copy.
        const QString folder = TZEVFTP::IncludeTrailingSlash(ui->edtFTPTargetDir->text());
        const auto log = [this](const QString& line) { LogLine(nullptr, logPlain, line); };
        const auto logText = [this] { return LogText(); };
        RunWork([&passed, c, host, folder, log, logText] { passed = TestSteps(c, host, folder, log, logText); });
    }
    if (passed) {
        LogLine(nullptr, logPlain, QStringLiteral("[OK] FTP test passed"));
    } else {
        LogLine(nullptr, logPlain, QStringLiteral("[FAILED] FTP test failed"));
    }
    // A user who has cancelled gets no message box; the verdict is in the log by then.
    if (FCloseWhenIdle) {
        done(FCloseResult);
        return passed;
    }
    ShowMessageBox(passed ? tr("FTP test passed.") : tr("FTP test failed."), passed ? mtInformation : mtWarning);
    return passed;
}

void RunFTPTest(const TZEVFTPConnectionParams* params, const QString& folder, QWidget* parent)
{
    // Starts as the suggested folder and is replaced by what the user enters; cancelling the
    // question opens no dialog.
    QString answer = folder;
    if (!ZEVInputQuery(parent, QObject::tr("FTP directory to test"), QObject::tr("Directory"), answer))
        return;
    TfrmFTPBrowser browser(parent);
    browser.ExecuteTest(params, answer);
}
