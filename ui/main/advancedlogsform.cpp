#include "advancedlogsform.h"

#include "formdesktop.h"
#include "ui_advancedlogsform.h"
#include "viewerframe.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "zevbusycursor.h"
#include "zevtextviewer.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevlogfileproperties.h"
#include "foundation/zevxmlobject.h"
#include "platform/dostime.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <fcntl.h>
#include <sys/stat.h>

namespace pf = zevb::platform;

namespace {

constexpr uint8_t kLogNode = 48; // a log of the list; sorted by neither of the shared classes
const QString kTreeID = QStringLiteral("ZEVB_TVID_ADVANCEDLOGS");

TZEVLogFileTimeFunc& TimeProvider()
{
    static TZEVLogFileTimeFunc provider;
    return provider;
}

QDateTime FileSystemTime(const QString& nativePath)
{
    const QByteArray name = QFile::encodeName(nativePath);
    struct statx sx;
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        const struct statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        return QDateTime::fromSecsSinceEpoch(qint64(t.tv_sec)).toLocalTime();
    }
    return QDateTime();
}

// Seconds from a to b as the local clock reads them (a change of the clocks counts as none).
qint64 WallSeconds(const QDateTime& a, const QDateTime& b)
{
    return a.secsTo(b) + (b.offsetFromUtc() - a.offsetFromUtc());
}

// Every "*.log" entry of the folder that is not a folder: its path (Windows form).
QStringList LogPropertyFiles(const QString& logsFolder)
{
    QStringList files;
    if (logsFolder.isEmpty())
        return files;
    const QString folder = IncludeTrailingBackslash(logsFolder);
    TSearchRec rec;
    if (FindFirstLong(folder + QStringLiteral("*.") + QStringLiteral("log"), faAnyFile, rec) == 0) {
        do {
            if (!(rec.Attr & faDirectory))
                files << folder + rec.Name;
        } while (FindNext(rec) == 0);
    }
    FindClose(rec);
    return files;
}

QString BaseOf(const QString& propertiesFile)
{
    const qsizetype dot = propertiesFile.lastIndexOf(QLatin1Char('.'));
    return dot > propertiesFile.lastIndexOf(QLatin1Char('\\')) ? propertiesFile.left(dot) : propertiesFile;
}

void Warn(const QString& text)
{
    if (TZEVBWorkSettings* work = GlobalWorkSettings(); work && work->AppLog)
        work->AppLog->Add(text, 1);
    else if (zevbmain::AppLog)
        zevbmain::AppLog->Add(text, 1);
}

// The properties of a log; nullptr (with a warning line when asked) when the file is not a
// readable properties file.
std::unique_ptr<TZEVLogFileProperties> LoadProperties(const QString& file, bool warn)
{
    auto properties = std::make_unique<TZEVLogFileProperties>();
    QString error;
    try {
        const QByteArray text = LoadTextFromFile(file);
        if (!text.contains("<" + properties->GetXMLTag()))
            error = ZEVTranslate("not a log properties file");
        else
            properties->LoadFromFile(file);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty())
        return properties;
    if (warn)
        Warn(ZEVTranslate("Cannot read the log properties file ") + pf::NativePath(file) + QStringLiteral(": ") +
             error);
    return nullptr;
}

// Deletes a file of a log (no shredding); true when it is gone. The logs folder may be one the
// user chose anywhere: it is reached as a job reaches the folders it is told to use (another
// account's link on its way is refused) and the name removed there, a link at it as itself.
bool DeleteLogFile(const QString& path)
{
    if (path.isEmpty() || !FileExistsLong(path))
        return true;
    return pf::RemoveJobFile(pf::NativePath(path)) || !FileExistsLong(path);
}

// The Profile cell's image and the Size cell's alignment.
class TLogsDelegate : public TZEVTreeDelegate {
public:
    explicit TLogsDelegate(TZEVVirtualTree* tree) : TZEVTreeDelegate(tree), FTree(tree) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        TZEVTreeDelegate::initStyleOption(option, index);
        if (index.column() == 3)
            option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        if (index.column() != 1)
            return;
        const auto* p = qobject_cast<const TZEVLogFileProperties*>(
            TfrmAdvancedLogs::NodeProperties(FTree->Model()->NodeFromIndex(index)));
        TZEVImageList* images = FTree->Model()->Images();
        if (!p || !images || p->LogCreator != logcProfile)
            return;
        int image = -1;
        switch (p->ProfileType) {
        case zvbdefs::bsBackup: image = 4; break;
        case zvbdefs::bsSync: image = 8; break;
        case zvbdefs::bsCleanup: image = 5; break;
        case zvbdefs::bsEncrypt: image = 19; break;
        default: break;
        }
        if (image < 0)
            return;
        option->icon = images->Icon(image);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = images->ImageSize();
    }

private:
    TZEVVirtualTree* FTree;
};

} // namespace

// ---- dates and the free functions -------------------------------------------------------------

void SetLogFileTimeProvider(TZEVLogFileTimeFunc provider)
{
    TimeProvider() = std::move(provider);
}

QDateTime LogFileTime(const QString& nativePath)
{
    return TimeProvider() ? TimeProvider()(nativePath) : FileSystemTime(nativePath);
}

bool IsNewLog(const QDateTime& date, int lastRunDateTime)
{
    if (!date.isValid())
        return false;
    const QDateTime lastRun = lastRunDateTime ? pf::DosToDateTime(uint32_t(lastRunDateTime)) : QDateTime();
    if (!lastRun.isValid())
        return true;
    const qint64 seconds = WallSeconds(lastRun, date);
    return seconds > 0 && seconds / 60 > 10;
}

int CountNewProfileLogs(const QString& logsFolder, int lastRunDateTime)
{
    int count = 0;
    for (const QString& file : LogPropertyFiles(logsFolder)) {
        if (!IsNewLog(LogFileTime(pf::NativePath(file)), lastRunDateTime))
            continue;
        const auto properties = LoadProperties(file, false);
        if (properties && properties->LogCreator == logcProfile)
            ++count;
    }
    return count;
}

int PurgeOldLogs(const QString& logsFolder, int purgeDays, const QDateTime& now)
{
    int count = 0;
    for (const QString& file : LogPropertyFiles(logsFolder)) {
        const QDateTime date = LogFileTime(pf::NativePath(file));
        if (!date.isValid() || WallSeconds(date, now) <= qint64(purgeDays) * 86400)
            continue;
        const QString base = BaseOf(file);
        // The properties file last: a log whose text could not go stays listed.
        if (DeleteLogFile(base + QStringLiteral(".txt")) && DeleteLogFile(base + QStringLiteral(".html")) &&
            DeleteLogFile(file))
            ++count;
        else
            Warn(ZEVTranslate("Cannot delete the log ") + pf::NativePath(file));
    }
    return count;
}

int CountNewProfileLogs()
{
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    const TZVBSettings* program = GlobalProgramSettings();
    return work && program ? CountNewProfileLogs(work->optLogsPath, program->LastRunDateTime) : 0;
}

int PurgeOldLogs()
{
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    return work ? PurgeOldLogs(work->optLogsPath, work->LogsPurgeDays, QDateTime::currentDateTime()) : 0;
}

// ---- the window -------------------------------------------------------------------------------

TfrmAdvancedLogs::TfrmAdvancedLogs(QWidget* parent)
    : QDialog(parent), FUi(std::make_unique<Ui::TfrmAdvancedLogs>())
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmAdvancedLogs"));
    setWindowTitle(ZEVTranslate("Log Manager"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    FUi->chkShowAll->setText(ZEVTranslate("Show all"));
    FUi->btnClose->setText(ZEVTranslate("Close"));
    FUi->actDelete->setText(ZEVTranslate("Delete"));
    ZEVSetMarkup(FUi->lblViewHtml,
                 QStringLiteral("<a href=\"#\">") + ZEVTranslate("View HTML Log...").toHtmlEscaped() + QStringLiteral("</a>"));
    FUi->lblViewHtml->hide();
    resize(780, 560);

    // the list
    TZEVVirtualTree* tree = FUi->tvLogs;
    tree->setItemDelegate(new TLogsDelegate(tree));
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        tree->Model()->SetImages(dm->ImageListTreeViews());
    tree->SetHeaderColumns({{ZEVTranslate("Name"), {}}, {ZEVTranslate("Profile"), {}}, {ZEVTranslate("Date"), {}},
                            {ZEVTranslate("Size (KB)"), {}}},
                           {240, 200, 170, 90});
    tree->Model()->SetSortColumn(2, Qt::AscendingOrder);
    tree->Model()->OnGetText = [](const TZEVTreeNode* node, int column) -> QString {
        const auto* p = qobject_cast<const TZEVLogFileProperties*>(NodeProperties(node));
        if (!p)
            return QString();
        switch (column) {
        case 0: {
            const QString name = p->Path.mid(p->Path.lastIndexOf(QLatin1Char('\\')) + 1);
            if (name.contains(QLatin1String("_app")))
                return ZEVTranslate("Application");
            if (name.contains(QLatin1String("_srv")))
                return ZEVTranslate("Backup Service");
            if (name.contains(QLatin1String("_cmd")))
                return ZEVTranslate("Command line");
            if (name.contains(QLatin1String("_pr")))
                return ZEVTranslate("Profile run");
            return QString();
        }
        case 1: return p->LogCreator == logcProfile ? p->ProfileName : QString();
        case 2: return DefaultDateTimeText(pf::DosToDateTime(uint32_t(p->FileDate)));
        case 3: return FormatFileSize(5, nullptr, p->Size);
        default: return QString();
        }
    };
    tree->Model()->OnCompareNodes = [model = tree->Model()](const TZEVTreeNode* a, const TZEVTreeNode* b, int column) {
        int result = -2;
        TZEVBEventHandler::CompareNodes(model, a, b, column, result);
        if (result != -2)
            return result;
        const auto* pa = qobject_cast<const TZEVLogFileProperties*>(NodeProperties(a));
        const auto* pb = qobject_cast<const TZEVLogFileProperties*>(NodeProperties(b));
        if (!pa || !pb)
            return 0;
        const auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
        int r = 0;
        if (column == 2)
            r = order(uint32_t(pa->FileDate), uint32_t(pb->FileDate));
        else if (column == 3)
            r = order(pa->Size, pb->Size);
        else
            r = model->CellText(a, column).compare(model->CellText(b, column), Qt::CaseInsensitive);
        return r != 0 ? r : a->Data.KeyPath.compare(b->Data.KeyPath);
    };
    tree->Model()->OnFreeNode = [](TZEVTreeNode* node) {
        delete node->Data.Object;
        node->Data.Object = nullptr;
    };
    tree->addAction(FUi->actDelete);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pmLogs"));
    menu->addAction(FUi->actDelete);
    connect(tree, &QWidget::customContextMenuRequested, this,
            [menu, tree](const QPoint& pos) { menu->popup(tree->viewport()->mapToGlobal(pos)); });
    connect(FUi->actDelete, &QAction::triggered, this, &TfrmAdvancedLogs::DeleteFocusedLog);
    connect(tree->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!FListing)
            LogSelected();
    });

    // the viewer
    FViewer = new TframeViewer(FUi->pnlLogViewer);
    FUi->pnlLogViewer->layout()->addWidget(FViewer);
    QFont font = FViewer->TextViewer()->font();
    font.setPointSize(9);
    FViewer->TextViewer()->setFont(font);
    setTabOrder(tree, FViewer->TextViewer());
    setTabOrder(FViewer->TextViewer(), FUi->chkShowAll);

    connect(FUi->chkShowAll, &QCheckBox::toggled, this, [this](bool checked) {
        if (!FListing)
            LoadLogList(checked);
    });
    connect(FUi->lblViewHtml, &QLabel::linkActivated, this, [this] {
        if (!FHtmlPath.isEmpty())
            HtmlOpener()(FHtmlPath);
    });
    connect(FUi->btnClose, &QPushButton::clicked, this, &QDialog::accept);

    // the saved state
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        RestoreFormPlacement(this, desktop->GetWndAdvancedLogsOpt());
        ApplyTreeOptions(desktop, tree, kTreeID);
        if (desktop->CtrlAdvancedLogsListHeight > 60)
            FListHeight = desktop->CtrlAdvancedLogsListHeight;
    }
}

void TfrmAdvancedLogs::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FListHeight <= 0)
        return;
    // The splitter has its size only now.
    layout()->activate();
    const int total = FUi->splLogs->height() - FUi->splLogs->handleWidth();
    FUi->splLogs->setSizes({FListHeight, std::max(1, total - FListHeight)});
    FListHeight = 0;
}

TfrmAdvancedLogs::~TfrmAdvancedLogs()
{
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        StoreFormPlacement(this, desktop->GetWndAdvancedLogsOpt());
        desktop->CtrlAdvancedLogsListHeight = FUi->pnlLogs->height();
        StoreTreeOptions(desktop, FUi->tvLogs, kTreeID);
    }
    FUi->tvLogs->Model()->Clear();
    FViewer->ClosePluginView();
}

TZEVVirtualTree* TfrmAdvancedLogs::Tree() const
{
    return FUi->tvLogs;
}

QObject* TfrmAdvancedLogs::NodeProperties(const TZEVTreeNode* node)
{
    return node && node->Data.Kind == kLogNode ? node->Data.Object : nullptr;
}

std::function<void(const QString&)>& TfrmAdvancedLogs::HtmlOpener()
{
    static std::function<void(const QString&)> opener = [](const QString& path) {
        if (zevbmain::BackupSetManager) {
            zevbmain::BackupSetManager->OpenFileWithShell(path);
        } else {
            TBackupSetManager controller;
            controller.OpenFileWithShell(path);
        }
    };
    return opener;
}

int TfrmAdvancedLogs::ShowAll()
{
    LoadLogList(true);
    return exec();
}

int TfrmAdvancedLogs::ShowNew()
{
    LoadLogList(false);
    if (FCount == 0)
        return mrCancel;
    return exec();
}

int TfrmAdvancedLogs::RunShowAll(QWidget* parent)
{
    TfrmAdvancedLogs form(parent ? parent : QApplication::activeWindow());
    return form.ShowAll();
}

int TfrmAdvancedLogs::RunShowNew(QWidget* parent)
{
    TfrmAdvancedLogs form(parent ? parent : QApplication::activeWindow());
    return form.ShowNew();
}

void TfrmAdvancedLogs::UpdateLabels()
{
    FUi->lblLogsCount->setText(FormatThousands(QStringLiteral(","), FCount) + QLatin1Char(' ') + ZEVTranslate("log(s)"));
    FUi->lblLogsTotalSize->setText(FormatFileSize(0, nullptr, std::max<qint64>(0, FTotal)));
}

void TfrmAdvancedLogs::LoadLogList(bool all)
{
    TZEVNodeModel* model = FUi->tvLogs->Model();
    // 1
    model->Clear();
    FViewer->Clear();
    FUi->lblViewHtml->hide();
    FHtmlPath.clear();
    FCount = 0;
    FTotal = 0;
    FUi->lblLogsCount->setText(QStringLiteral("..."));
    FUi->lblLogsTotalSize->setText(QStringLiteral("..."));
    FListing = true;
    // 2
    FUi->chkShowAll->setChecked(all);
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    const TZVBSettings* program = GlobalProgramSettings();
    const int lastRun = program ? program->LastRunDateTime : 0;
    // 3
    model->BeginUpdate();
    for (const QString& file : work ? LogPropertyFiles(work->optLogsPath) : QStringList()) {
        const QDateTime date = LogFileTime(pf::NativePath(file));
        if (!all && !IsNewLog(date, lastRun))
            continue;
        std::unique_ptr<TZEVLogFileProperties> p = LoadProperties(file, true);
        if (!p || (!all && p->LogCreator != logcProfile))
            continue;
        const QString base = BaseOf(file);
        p->Path = base + QStringLiteral(".txt");
        const QString html = base + QStringLiteral(".html");
        p->HtmlPath = FileExistsLong(html) ? html : QString();
        p->FileDate = int(pf::DateTimeToDos(date, true));
        p->Size = FileSizeOf(p->Path);
        TZEVBNodeData data;
        data.Kind = kLogNode;
        data.KeyPath = file;
        data.Size = FileSizeOf(file) + p->Size + (p->HtmlPath.isEmpty() ? 0 : FileSizeOf(p->HtmlPath));
        data.Date = p->FileDate;
        data.ImageIndex = p->LogType == logWarning ? 16 : p->LogType == logError ? 17 : 15;
        ++FCount;
        FTotal += data.Size;
        data.Object = p.release();
        model->AddChild(nullptr, std::move(data));
    }
    model->EndUpdate();
    // 4
    UpdateLabels();
    // 5
    FUi->tvLogs->SortTree();
    if (TZEVTreeNode* first = model->FirstNode()) {
        FUi->tvLogs->SetFocusedNode(first);
        FUi->tvLogs->scrollTo(model->IndexOf(first));
    }
    FListing = false;
    if (model->FirstNode())
        LogSelected();
}

void TfrmAdvancedLogs::LogSelected()
{
    TZEVTreeNode* node = FUi->tvLogs->FocusedNode();
    const auto* p = qobject_cast<const TZEVLogFileProperties*>(NodeProperties(node));
    FHtmlPath = p ? p->HtmlPath : QString();
    FUi->lblViewHtml->setVisible(!FHtmlPath.isEmpty());
    if (!p) {
        FViewer->Clear();
        return;
    }
    const bool busy = p->Size > 1024;
    if (busy)
        BeginBusyCursor();
    try {
        FViewer->ViewFile(p->Path);
    } catch (...) {
    }
    if (busy)
        EndBusyCursor();
}

void TfrmAdvancedLogs::DeleteFocusedLog()
{
    TZEVVirtualTree* tree = FUi->tvLogs;
    TZEVNodeModel* model = tree->Model();
    TZEVTreeNode* node = tree->FocusedNode();
    const auto* p = qobject_cast<const TZEVLogFileProperties*>(NodeProperties(node));
    if (!p)
        return;
    const int row = node->Row();
    TZEVTreeNode* next = row + 1 < model->TopLevelCount() ? model->TopLevel(row + 1)
                         : row > 0                        ? model->TopLevel(row - 1)
                                                          : nullptr;
    // The text log goes first; a log whose files cannot all be deleted stays listed.
    FViewer->Clear();
    if (!DeleteLogFile(p->Path) || !DeleteLogFile(p->HtmlPath) || !DeleteLogFile(node->Data.KeyPath)) {
        Warn(ZEVTranslate("Cannot delete the log ") + pf::NativePath(node->Data.KeyPath));
        LogSelected();
        return;
    }
    --FCount;
    FTotal -= node->Data.Size;
    UpdateLabels();
    FListing = true;
    model->DeleteNode(node);
    if (next)
        tree->SetFocusedNode(next);
    FListing = false;
    if (next) {
        LogSelected();
    } else {
        FViewer->Clear();
        FUi->lblViewHtml->hide();
        FHtmlPath.clear();
    }
}
