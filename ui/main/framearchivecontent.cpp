/*
 * Shows the content of one archive as a folder tree or a flat list, with optional check boxes from
 * which a restore list is built. OpenArchive clears the frame, checks that the archive can be
 * reached, adds the top node and loads from the catalog or from the archive's own directory.
 * Folders start with a placeholder child and are filled when first expanded; files wait in
 * FPending and become nodes in parts. FNodesByKey finds nodes by stored path, and file nodes point
 * into FRows, so both must live as long as the nodes. Slow reading goes through RunBehindProgress.
 */
#include "framearchivecontent.h"
#include "zevreadablecolor.h"
#include "frmarchivesearch.h"
#include "ui_framearchivecontent.h"

#include "archivecontentpaths.h"
#include "dialogrunners.h"
#include "viewpopupmenu.h"
#include "frmarchivesviewsettings.h"
#include "frmgeneralprogress.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevbusycursor.h"
#include "zevmenutidy.h"
#include "zevbworkerwait.h"
#include "zevvirtualtrees.h"

#include "engine/archivers/zev7zipunit.h"
#include "engine/archivers/zevcompressor.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevvisibletext.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevftpdefs.h"
#include "platform/dostime.h"
#include "platform/filemodes.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevstoredpathcheck.h"

#include <QAction>
#include <algorithm>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHash>
#include <QMenu>
#include "platform/process.h"
#include "zevplaintext.h"
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <numeric>
#include <vector>
#include <fcntl.h>

namespace pf = zevb::platform;
using namespace zvbdefs;

namespace {
// Only the wanted colour: the delegate passes it through ZEVReadableColor with the row's
// background, so the colour painted can differ.
const QColor kNotIncludedText(0, 0, 255);

// An entry that the restore refuses is greyed, the reason its hint: its name, or the damage its
// archive's listing tells. `driveLikeNames`: "D:" is a folder's name (an archive of this suite
// made from one source), as the restore reads it.
void MarkRefused(TZEVBNodeData& data, const QString& path, const QString& damage = QString(),
                 bool driveLikeNames = false)
{
    // Folder keys end in "\", file paths do not; the name check gets both without it, so "a\b\" is
    // judged as "a\b". A lone "\" is kept, since cutting it would leave an empty name.
    const QString stored = path.size() > 1 && path.endsWith(QLatin1Char('\\')) ? path.chopped(1) : path;
    const QString named = StoredPathRefusal(stored, driveLikeNames);
    // A refused name wins over damage, so an entry with both faults shows the name's reason only.
    const QString reason = named.isEmpty() ? damage : named;
    if (reason.isEmpty())
        return;
    // Rows that are not included carry the same flag, so the delegate paints both alike. Text4 is
    // what tells a refused entry apart; the hint callback set in Init shows it before any other
    // hint.
    data.Flags |= nfGreyText;
    data.Text4 = ZEVTranslate("Not restored: ") + reason;
}

const QString kSep = QStringLiteral("\\");
constexpr int kLoaded = 1; // StateFlag bit: the node's children are there

// The image and group order of a folder-like kind.
struct TKindLook {
    int Image;
    // Copied into the node's GroupOrder by AddFolderNode; kinds not listed in KindLook get 0.
    int Order;
};
TKindLook KindLook(int kind)
{
    switch (kind) {
    case 12: return {2, 0};
    case 13: return {35, 0};
    case 14: return {23, 0};
    case 15: return {22, 0};
    case 19: return {27, 1};
    case 20: return {23, 0};
    case 21: return {38, 0};
    case 24: return {31, 3};
    case 25: return {32, 0};
    case 28: return {27, 4};
    case 29: return {23, 0};
    case 30: return {22, 0};
    case 33: return {24, 2};
    default: return {10, 0};
    }
}

bool IsFolderKind(int kind)
{
    // ExpandNode reads children only for nodes of these kinds. A new folder-like kind has to be
    // added here, or expanding its node will leave the placeholder where it is.
    static const QSet<int> kinds{12, 13, 15, 16, 17, 19, 20, 21, 22, 24, 25, 26, 28, 29, 30, 31, 33, 36};
    return kinds.contains(kind);
}

bool IsRowKind(int kind)
{
    // The kinds whose Link may point to a row. The kind alone does not prove that there is one:
    // AddFolderNode can give 34 to a registry folder, which has no Link, so NodeRow tests the
    // pointer as well.
    static const QSet<int> kinds{18, 23, 27, 32, 34, 35, 37, 41, 42};
    return kinds.contains(kind);
}

// The parent folder key of a stored path or folder key ("" above the top level).
QString ParentKey(const QString& path)
{
    // Dropping the closing "\" first makes the step work from files and folders alike: "a\b\c.txt"
    // gives "a\b\", that gives "a\", and that gives "". Callers climb with it until the key is
    // empty, so each step must shorten the key.
    QString p = path;
    if (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    const int at = p.lastIndexOf(QLatin1Char('\\'));
    return at < 0 ? QString() : p.left(at + 1);
}

// The delegate: rows not included in this archive are blue.
// Gives the Name column what the other columns leave of the pane, and never less than the
// widest name shown with its indentation: a short name deep in the tree stays whole (the view
// scrolls sideways instead).
class TNameColumnFitter : public QObject {
public:
    // The tree is the parent and deletes the fitter. The tree must already have its model here,
    // because the model's signals are connected only once, in this constructor.
    explicit TNameColumnFitter(QTreeView* tree) : QObject(tree), FTree(tree)
    {
        FTimer.setSingleShot(true);
        FTimer.setInterval(0);
        connect(&FTimer, &QTimer::timeout, this, &TNameColumnFitter::Fit);
        // Each signal only restarts a single-shot timer of 0 ms, so a burst of inserted rows or
        // expanded nodes ends in one Fit when control is back in the event loop, after the view
        // has taken in the changes.
        const auto later = [this] { FTimer.start(); };
        connect(tree, &QTreeView::expanded, this, later);
        connect(tree, &QTreeView::collapsed, this, later);
        // Column 0 is left out because Fit itself sets it, and FFitting keeps out the resizes of
        // other columns that may happen during that call. Without the two tests a fit could order
        // the next one.
        connect(tree->header(), &QHeaderView::sectionResized, this, [this, later](int section) {
            if (section != 0 && !FFitting)
                later();
        });
        if (QAbstractItemModel* model = tree->model()) {
            connect(model, &QAbstractItemModel::rowsInserted, this, later);
            connect(model, &QAbstractItemModel::modelReset, this, later);
            connect(model, &QAbstractItemModel::layoutChanged, this, later);
        }
        tree->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter only listens: the event goes on to the base class, so the viewport still gets
        // its resize.
        if (event->type() == QEvent::Resize)
            FTimer.start();
        return QObject::eventFilter(watched, event);
    }

private:
    // Sums the visible columns after the first and gives the rest of the viewport to column 0. The
    // cast to QAbstractItemView is needed because QTreeView makes sizeHintForColumn protected,
    // while the base class offers it publicly.
    void Fit()
    {
        QHeaderView* header = FTree->header();
        int others = 0;
        for (int c = 1; c < header->count(); ++c)
            if (!header->isSectionHidden(c))
                others += header->sectionSize(c);
        // The rows in and near the view (the view's own bound), each with its indentation.
        const int names = static_cast<QAbstractItemView*>(FTree)->sizeHintForColumn(0);
        // With a viewport of 600, other columns of 250 and a widest name of 300 the column gets
        // 350. With a widest name of 420 it gets 420, and the total of 670 makes the view scroll
        // sideways.
        const int width = std::max({FTree->viewport()->width() - others, names, header->minimumSectionSize()});
        if (header->sectionSize(0) == width)
            return;
        FFitting = true;
        header->resizeSection(0, width);
        FFitting = false;
    }
    QTreeView* FTree;
    QTimer FTimer;
    bool FFitting = false;
};

// Aligns columns 1 and 2 to the right and recolours flagged rows; everything else is left to the
// base delegate, which must fill the option first or it would overwrite these changes.
class TContentDelegate : public TZEVTreeDelegate {
public:
    using TZEVTreeDelegate::TZEVTreeDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        TZEVTreeDelegate::initStyleOption(option, index);
        if (index.column() == 1 || index.column() == 2)
            option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        // The model hands out the node's address as a number through its own role, so the delegate
        // can read flags that have no item role. An index without a node gives null, which the
        // test below covers.
        const auto* node =
            reinterpret_cast<const TZEVTreeNode*>(index.data(TZEVNodeModel::NodePointerRole).value<quintptr>());
        if (node && (node->Data.Flags & nfGreyText) && node->Data.Kind != 0) {
            // Normal and selected text are set separately, each against its own background, so the
            // colour stays legible when the row is highlighted.
            option->palette.setColor(QPalette::Text,
                                     ZEVReadableColor(kNotIncludedText, option->palette.color(QPalette::Base)));
            option->palette.setColor(QPalette::HighlightedText,
                                     ZEVReadableColor(kNotIncludedText, option->palette.color(QPalette::Highlight)));
        }
    }
};
} // namespace

// ---- reading the catalog ---------------------------------------------------------------------------

QList<TArchiveFolderEntry> TframeArchiveContent::ReadFolder(TArchiveItem* archive, const QString& prefixIn,
                                                            bool showIncluded, bool showExcluded)
{
    // Returns just the level directly below the prefix. With prefix "C\", the row "C\a\b.txt"
    // yields the folder "C\a\" and "C\n.txt" yields a file. The two flags filter files only: a
    // folder is listed even when all rows below it are filtered out. FillFolder runs this behind
    // the progress window, so it must not touch widgets.
    QList<TArchiveFolderEntry> entries;
    if (!archive)
        return entries;
    // The closing "\" marks the folder's boundary. Without it the prefix "ab" would also take in
    // the rows of "abc\".
    QString prefix = prefixIn;
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('\\')))
        prefix += kSep;
    // Shared by both tables, so a folder with rows in each of them is returned once.
    QSet<QString> folders;
    TArchiveCatalog* catalog = archive->Catalog();
    const QList<QPair<TZEVBFileCatalog*, bool>> tables{{catalog->CIncluded(), true}, {catalog->CExtern(), false}};
    for (const auto& [table, included] : tables) {
        if (!table->Database)
            continue;
        const QString column = table->GetPathColumn();
        // The rows that begin with the prefix form one range of the binary order: the prefix
        // ends in "\" and "]" follows it.
        std::unique_ptr<TZEVSQLiteQuery> query;
        // For the prefix "docs\" the query asks for paths from "docs\" up to, but not including,
        // "docs]". Both bounds are bound as parameters, so quotes or wildcards in a folder name
        // have no effect on the statement. An empty prefix has no last character to replace and
        // reads the whole table.
        if (prefix.isEmpty())
            query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
        else
            query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName +
                                                   QStringLiteral(" WHERE ") + column + QStringLiteral(" >= ?1 AND ") +
                                                   column + QStringLiteral(" < ?2"),
                                               {prefix, prefix.left(prefix.size() - 1) + QLatin1Char(']')});
        if (!query)
            continue;
        const bool wanted = included ? showIncluded : showExcluded;
        while (auto row = table->ReadRow(query.get(), true)) {
            // The query moves on before the row is judged, since several paths below leave the
            // turn with continue; advancing at the end would read the same row for ever.
            query->Next();
            // Cutting off the prefix below is right only for rows that begin with exactly this
            // text, so it is tested again whatever comparison the database used.
            if (!row->Path.startsWith(prefix))
                continue;
            const QString rest = row->Path.mid(prefix.size());
            const int slash = rest.indexOf(QLatin1Char('\\'));
            if (slash >= 0) {
                const QString key = prefix + rest.left(slash + 1);
                if (folders.contains(key))
                    continue;
                // A folder's first row creates its entry; the folder's later rows are skipped by
                // the test above, however many there are.
                folders.insert(key);
                TArchiveFolderEntry entry;
                entry.IsFolder = true;
                entry.Key = key;
                // The title may stay empty; AddFolderNode then falls back to the caption it works
                // out from the path.
                TBackupSetManager::GetCustomTitle(archive, key, entry.Title);
                entries << entry;
            } else if (!rest.isEmpty() && wanted) {
                TArchiveFolderEntry entry;
                entry.File.Row = *row;
                entry.File.Included = included;
                entries << entry;
            }
        }
    }
    return entries;
}

// ---- frame -----------------------------------------------------------------------------------------

TframeArchiveContent::TframeArchiveContent(QWidget* parent) : QWidget(parent), ui(new Ui::TframeArchiveContent)
{
    // Columns, callbacks and the menu come with Init. Until then FPopup is not filled, which
    // Action and UpdatePopupMenu allow for.
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frameArchiveContent"));
}

TframeArchiveContent::~TframeArchiveContent()
{
    // The tree is a child widget and can outlive the frame's own members, since QWidget deletes
    // its children last. The callbacks use FNodesByKey and FPending, so they are taken off before
    // anything is destroyed.
    ui->tvArchiveContent->Model()->OnFreeNode = nullptr;
    ui->tvArchiveContent->Model()->OnGetText = nullptr;
    ui->tvArchiveContent->Model()->OnGetHint = nullptr;
    ui->tvArchiveContent->Model()->OnCanFetchMore = nullptr;
    ui->tvArchiveContent->Model()->OnFetchMore = nullptr;
    delete ui;
}

TZEVVirtualTree* TframeArchiveContent::Tree() const
{
    return ui->tvArchiveContent;
}

TBackupSetManager* TframeArchiveContent::Manager() const
{
    // Can be null when neither a controller nor a global manager is set; callers test the result
    // before using it.
    return Controller ? Controller : GlobalBackupSetManager();
}

TArchiveContentViewSettings* TframeArchiveContent::GetViewSettings()
{
    // The program's settings are shared with other users of them, so a change made through this
    // frame reaches those too. A private set, created on first need and owned by the frame, serves
    // when the frame wants its own or no program settings exist. The result is never null.
    if (!UseOwnViewSettings)
        if (TZVBSettings* program = GlobalProgramSettings())
            return program->ArchiveContentViewSettings();
    if (!FOwnSettings)
        FOwnSettings = new TArchiveContentViewSettings(this);
    return FOwnSettings;
}

// Meant to be called once per frame: a second call would add another fitter, menu and set of
// connections. The columns are set before the fitter is made, because the fitter works on the
// header and the model it finds.
void TframeArchiveContent::Init()
{
    TZEVVirtualTree* tree = ui->tvArchiveContent;
    // The window's boxes decide the height; the tree asks for no minimum of its own.
    tree->setMinimumHeight(1);
    // Long names lose their middle, never the file name at their end.
    ElidePathColumnsInTheMiddle(tree, {0});
    // The date column is measured with today's date in the current font plus 16 pixels, and is at
    // least 100 wide, so longer regional formats fit.
    tree->SetHeaderColumns({{ZEVTranslate("Name"), {}},
                            {ZEVTranslate("Size"), {}},
                            {ZEVTranslate("Type"), {}},
                            {ZEVTranslate("Date"), {}},
                            {ZEVTranslate("Attributes"), {}},
                            {ZEVTranslate("CRC32"), {}}},
                           {250, 100, 100,
                            std::max(100, tree->fontMetrics().horizontalAdvance(
                                              DefaultDateTimeText(QDateTime::currentDateTime())) + 16),
                            60, 80});
    // Type, Attributes and CRC32 start hidden. CellText still answers for them, so showing a
    // section needs no other change.
    for (int hidden : {2, 4, 5})
        tree->header()->setSectionHidden(hidden, true);
    new TNameColumnFitter(tree);
    tree->setItemDelegate(new TContentDelegate(tree));
    TZEVNodeModel* model = tree->Model();
    model->OnGetText = [this](const TZEVTreeNode* node, int column) { return CellText(node, column); };
    // NewNode registers only the first node of a key. A second node with the same path must not
    // remove that entry when it goes, hence the comparison with the node itself. The waiting rows
    // are dropped too, as the freed address could later belong to another node.
    model->OnFreeNode = [this](TZEVTreeNode* node) {
        if (!node->Data.KeyPath.isEmpty() && FNodesByKey.value(node->Data.KeyPath) == node)
            FNodesByKey.remove(node->Data.KeyPath);
        FPending.remove(node);
    };
    model->OnGetHint = [](const TZEVTreeNode* node) {
        return node->Data.Text4.isEmpty() ? TZEVBEventHandler::GetHint(node) : VisibleText(node->Data.Text4);
    };
    // A node can fetch more exactly while it has an entry in FPending; FetchFiles removes the
    // entry with the last part, which ends the requests.
    model->OnCanFetchMore = [this](const TZEVTreeNode* node) { return FPending.contains(node); };
    model->OnFetchMore = [this](TZEVTreeNode* node) { FetchFiles(node); };
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        model->SetImages(dm->ImageListTreeViews(), dm->ImageListTreeViewsEx());
    connect(tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        ExpandNode(ui->tvArchiveContent->Model()->NodeFromIndex(index));
    });
    // Reacts to check boxes changed by the user or through SetNodeChecked. Only the first index is
    // used, so a change of state has to arrive as one signal per node. FChecking stops
    // CheckChanged from being entered again by its own work.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(Qt::CheckStateRole) && !FChecking)
                    CheckChanged(ui->tvArchiveContent->Model()->NodeFromIndex(from));
            });

    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("pmArchiveContent"));
    auto add = [this](const char* name, const char* caption, const QKeySequence& shortcut,
                      std::function<void()> handler) {
        return AddViewCommand(this, FPopup, name, caption, shortcut, std::move(handler));
    };
    add("menuContentView", "View", QKeySequence(Qt::Key_F3), [this] { ViewClick(); });
    add("menuContentCompare", "Compare...", QKeySequence(Qt::CTRL | Qt::Key_F3), [this] { CompareClick(); });
    add("menuContentExecute", "Execute...", {}, [this] { ExecuteClick(); });
    FPopup->addSeparator();
    add("menuContentSearchVersions", "Search file versions...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V),
        [this] { SearchVersionsClick(); });
    add("menuContentSearchArchive", "Search this archive...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F),
        [this] { SearchArchiveClick(); });
    FPopup->addSeparator();
    QAction* list = add("menuContentListView", "List View", {}, [this] { ListViewClick(); });
    list->setCheckable(true);
    add("menuContentViewMode", "View Mode...", {}, [this] { ViewModeClick(); });
    add("menuContentRefresh", "Refresh", {}, [this] { OpenArchive(); });
    FPopup->addSeparator();
    add("menuContentProperties", "Properties...", {}, [this] { PropertiesClick(); });

    HookViewPopupMenu(this, tree, FPopup, [this] { UpdatePopupMenu(); });
    // The shortcuts work without the menu having been opened, so the states of the actions have to
    // follow the current row as well as the opening of the menu.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePopupMenu(); });
    UpdatePopupMenu();
}

QAction* TframeArchiveContent::Action(const QString& name) const
{
    // Looks the action up by the object name given in Init; null for an unknown name or before the
    // menu exists, so callers test it.
    return FPopup ? FPopup->findChild<QAction*>(name) : nullptr;
}

TZEVTreeNode* TframeArchiveContent::TopNode() const
{
    const TZEVNodeModel* model = ui->tvArchiveContent->Model();
    return model->TopLevelCount() > 0 ? model->TopLevel(0) : nullptr;
}

bool TframeArchiveContent::IsForeign() const
{
    // Decides where rows come from: when true, FForeignRows is used instead of the catalog tables,
    // and paths are split as they stand rather than decoded by DecodeContentPath.
    return FArchive && FArchive->ReadByDirectory();
}

bool TframeArchiveContent::DriveLikeNames() const
{
    // As the restore reads the stored paths of an archive of this suite made from one source.
    if (!FArchive || FArchive->ReadByDirectory())
        return false;
    // The profile stored with the archive is asked first, since it goes with these paths; the open
    // profile serves when there is none.
    const TBackupSet* stored = FArchive->StoredProfile() ? FArchive->StoredProfile() : FProfile.data();
    return FArchive->CatalogType == catalogNone || (stored && stored->SingleSourceBackup);
}

bool TframeArchiveContent::IsEncryptionProfile() const
{
    return FProfile && FProfile->BackupSetType == bsEncrypt;
}

// ProfileToOpen and ArchiveToOpen are left alone, so OpenArchive() can clear the frame and still
// open the same pair again.
void TframeArchiveContent::Clear()
{
    // The model goes first: freeing nodes calls back into FNodesByKey and FPending, and the nodes'
    // Link pointers lead into FRows.
    ui->tvArchiveContent->Model()->Clear();
    FNodesByKey.clear();
    FPending.clear();
    FRows.clear();
    FForeignRows.clear();
    FForeignOrder.clear();
    FProfile = nullptr;
    FArchive = nullptr;
    UpdatePopupMenu();
}

// The callers' functions write to local variables by reference, so the work must have ended when
// this returns. Events may be handled in the meantime, which is why callers copy what they need
// before the call and look at FArchive or FProfile again after it.
void TframeArchiveContent::RunBehindProgress(const QString& text, const std::function<void()>& work,
                                             std::atomic<bool>* cancel, const std::function<void()>& abort)
{
    // Any step of an FTP target's archive may wait on the server (catalog, downloads).
    std::function<void()> wake = abort;
    // An abort function given by the caller is kept. Otherwise an FTP target gets one that breaks
    // off the connections of the manager's pool, since a worker blocked on the server would not
    // notice a cancel flag.
    if (!wake && FProfile && FProfile->TargetLocationType == locFTP && Manager())
        wake = AbortFTPPool(Manager()->FTPManager());
    RunNetworkStep(this, text, [&](std::atomic<bool>&) { work(); }, wake, cancel);
}

// Remembers the pair, so that refreshing, switching the list view or changing the view mode can
// open it again without arguments.
bool TframeArchiveContent::OpenArchive(TBackupSet* profile, TArchiveItem* archive)
{
    ProfileToOpen = profile;
    ArchiveToOpen = archive;
    return OpenArchive();
}

// Returns true when the content was loaded or there is nothing to open. On false the tree shows
// the top node with a message, or is empty if the archive was removed from the list. With Quiet
// set, no message box appears here.
bool TframeArchiveContent::OpenArchive()
{
    Clear();
    FProfile = ProfileToOpen;
    FArchive = ArchiveToOpen;
    if (QAction* list = Action(QStringLiteral("menuContentListView")))
        list->setChecked(ListView);
    // Opening nothing is a valid way to empty the frame, so it counts as success.
    if (!FProfile || !FArchive) {
        UpdatePopupMenu();
        return true;
    }
    TBackupSetManager* manager = Manager();
    TBackupSet* profile = FProfile;
    TArchiveItem* archive = FArchive;
    archive->CatalogsUnreadable = false; // its catalogs are tried again
    const QString cannotOpen = ZEVTranslate("Cannot open archive") + QLatin1Char(' ') + archive->FileName;
    bool reachable = true;
    FSession = nullptr;
    if (profile->TargetLocationType == locFTP) {
        TZEVFTPConnectionParams* params = profile->GetTargetFTPConnectionParams();
        // A profile that names a saved server has its parameters filled from that server before
        // connecting, so a change to the server takes effect at the next opening.
        if (params && !profile->FTPServerID.isEmpty())
            if (TZEVBWorkSettings* work = GlobalWorkSettings())
                work->AssignFTPServerParams(params, profile->FTPServerID);
        if (manager) {
            // Connecting may take long: the window stays responsive behind the progress window.
            TZEVFTP* session = nullptr;
            // The worker writes to a local variable, and FSession is set from it only after the
            // wait, so the member changes on this thread alone. The abort function is passed
            // explicitly to break off a connection attempt.
            RunBehindProgress(ZEVTranslate("Please wait..."), [&] { session = manager->GetFTPSession(params); }, nullptr,
                              AbortFTPPool(manager->FTPManager()));
            FSession = session;
        }
        if (!FSession) {
            reachable = false;
            if (!Quiet)
                ShowMessageBox(cannotOpen + QStringLiteral("\r\n\r\n") +
                                   (manager && manager->FTPManager() ? QString::fromUtf8(manager->FTPManager()->LastError())
                                                                     : QString()),
                               mtWarning);
        }
    } else if (!TBackupSetManager::ArchiveExists(profile, archive)) {
        if (Quiet) {
            if (zevbmain::AppLog)
                zevbmain::AppLog->Add(cannotOpen, 1);
            reachable = false;
        } else if (profile->TargetLocationType == locCDRW) {
            // OK starts the whole opening again, so the question returns until the archive is
            // found or the user cancels; cancelling leads to the unreachable display below.
            if (ShowMessageBox(ZEVTranslate("Please insert CD/DVD containing archive:") + QLatin1Char(' ') +
                                   archive->FileName,
                               mtInformation, mbOK | mbCancel) == mrOk)
                return OpenArchive(); // the retry's own result
            reachable = false;
        } else {
            profile->CheckInUse();
            // For a busy profile or an outside archive only the message is shown. The offer to
            // remove the archive from the list is made just for an idle, regular profile.
            if (profile->IsBusy() || profile->OutsideArchive) {
                ShowMessageBox(cannotOpen, mtWarning);
                reachable = false;
            } else {
                const QString text = cannotOpen + QStringLiteral(" \r\n") +
                                     ZEVTranslate("The archive was deleted or moved.\r\nRemove from the archive list?") +
                                     QStringLiteral("\r\n\r\n") + ZEVTranslate("Path") + QStringLiteral(": ") +
                                     profile->GetArchivePath(archive);
                if (ShowMessageBox(text, mtWarning, mbYes | mbNo) == mrYes && manager) {
                    // The nodes refer to the archive that is about to be deleted, so they go
                    // first. Clear also resets FProfile and FArchive, which is why the request
                    // below uses the local copies.
                    Clear();
                    TZEVBDeleteArchiveParams params;
                    TBackupSetManager::InitDeleteArchiveParams(params);
                    params.Profile = profile;
                    params.Archive = archive;
                    // The user has just answered the question above, so the request is marked as
                    // confirmed.
                    params.Confirmed = 1;
                    params.SaveProfile = 1;
                    manager->DeleteArchiveChain(params);
                    return false;
                }
                reachable = false;
            }
        }
    }
    // The top node is added for unreachable archives too, so that the message has a parent and the
    // user sees which archive is meant.
    TZEVTreeNode* top = AddTopNode(reachable);
    if (!reachable) {
        AddMessage(top, ZEVTranslate("Cannot load catalog."));
        ui->tvArchiveContent->expand(ui->tvArchiveContent->Model()->IndexOf(top));
        UpdatePopupMenu();
        return false;
    }
    bool ok = false;
    if (IsEncryptionProfile()) {
        // The top node is filled from the catalog's file list when it is expanded.
        top->Data.StateFlag = 0;
        // The placeholder gives the node something to expand. AddTopNode marks its node as loaded,
        // so that mark had to be taken away first, or ExpandNode would ignore it.
        AddScanningNode(ui->tvArchiveContent->Model(), top);
        if (ExpandEncryptedTop)
            ui->tvArchiveContent->expand(ui->tvArchiveContent->Model()->IndexOf(top));
        ok = true;
    } else if (IsForeign()) {
        // Without AcceptForeign such an archive fails at once and its directory is not read.
        ok = AcceptForeign && LoadForeignContent();
    } else {
        ok = LoadCatalogContent();
    }
    if (!ok && !Quiet)
        ShowMessageBox(FOpenFailure.isEmpty() ? cannotOpen : cannotOpen + QStringLiteral("\r\n\r\n") + FOpenFailure,
                       mtWarning);
    UpdatePopupMenu();
    return ok;
}

TZEVTreeNode* TframeArchiveContent::NewNode(TZEVTreeNode* parent, TZEVBNodeData&& data)
{
    // The data is moved into the model, so everything after this line reads node->Data and not the
    // parameter.
    TZEVTreeNode* node = ui->tvArchiveContent->Model()->AddChild(parent, std::move(data));
    // A new node takes over its parent's choice: checked below a checked parent, unchecked below
    // an unchecked or partly checked one, and checked when the parent has no box. Folders filled
    // late therefore match what was chosen before they were read.
    if (CheckBoxes) {
        node->CheckBox = true;
        node->CheckState = parent && parent->CheckBox ? (parent->CheckState == Qt::Checked ? Qt::Checked : Qt::Unchecked)
                                                      : Qt::Checked;
    }
    // The first node of a key stays registered. Another row with the same path still gets a node,
    // but a search by key finds the first.
    if (!node->Data.KeyPath.isEmpty() && node->Data.Kind != nkScanning && !FNodesByKey.contains(node->Data.KeyPath))
        FNodesByKey.insert(node->Data.KeyPath, node);
    return node;
}

// Starts as loaded, because the loading methods fill this node themselves and expanding it must
// not start a second fill. Its key stays empty, which BuildRestoreSelection relies on: a checked
// top node stands for the whole archive.
TZEVTreeNode* TframeArchiveContent::AddTopNode(bool reachable)
{
    TZEVBNodeData data;
    data.Kind = nkTop;
    data.Caption = IsEncryptionProfile() ? FProfile->GetTargetDir() : FArchive->GetDisplayName();
    data.Object = FArchive;
    data.StateFlag = kLoaded;
    if (FArchive->IsCompressed())
        data.ImageIndex = FArchive->VolumeSize != 0 ? 9 : 13;
    else
        data.ImageIndex = FArchive->AIType == archEncrypted ? 26 : 14;
    TZEVTreeNode* top = ui->tvArchiveContent->Model()->AddChild(nullptr, std::move(data));
    if (CheckBoxes) {
        top->CheckBox = true;
        // An archive that cannot be reached starts unchecked, since there is nothing in it to
        // select.
        top->CheckState = reachable ? Qt::Checked : Qt::Unchecked;
    }
    return top;
}

TZEVTreeNode* TframeArchiveContent::AddMessage(TZEVTreeNode* parent, const QString& text)
{
    // Goes to the model directly and not through NewNode, so the message gets no check box and no
    // key. The loaded mark keeps it from being expanded.
    TZEVBNodeData data;
    data.Kind = nkMessage;
    data.Caption = text;
    data.ImageIndex = 17;
    data.StateFlag = kLoaded;
    return ui->tvArchiveContent->Model()->AddChild(parent, std::move(data));
}

// Reads the catalog and fills the first level, or falls back to the archive's directory where that
// is allowed. On failure a message node is added and false returned; the caller shows the message
// box.
bool TframeArchiveContent::LoadCatalogContent()
{
    TBackupSetManager* manager = Manager();
    TZEVTreeNode* top = TopNode();
    TBackupSet* profile = FProfile;
    TArchiveItem* archive = FArchive;
    int loaded = 0;
    using TCatalogFailure = TBackupSetManager::TCatalogFailure;
    // Stays at this value when there is no manager, so a missing manager alone does not count as
    // damage.
    TCatalogFailure failure = TCatalogFailure::NotFound;
    if (manager) {
        TZEVFTP* session = FSession;
        // The first try runs behind the progress window. The second, which may ask for a password,
        // runs on this thread; it is left out for Quiet frames and for FTP targets, where it would
        // wait on the server here.
        RunBehindProgress(ZEVTranslate("Loading catalog..."), [&] {
            loaded = manager->LoadArchiveCatalog(profile, archive, true, nullptr, session, &failure);
        });
        // A catalog that needs a password the archive does not remember: ask on this thread.
        if (!loaded && !Quiet && profile->TargetLocationType != locFTP)
            loaded = manager->LoadArchiveCatalog(profile, archive, false, nullptr, session, &failure);
    }
    // An archive whose catalogs (the copy beside it and its own) are damaged is shown as its
    // directory lists it, and restored as an outside archive is; the archive item stays as saved.
    // A password not given keeps the catalog closed, as it keeps the archive's files: for an
    // outside archive, opened as a file, any failure shows its directory.
    const bool byDirectory = failure == TCatalogFailure::Damaged || (AcceptForeign && profile->OutsideArchive);
    // FArchive is compared with the local copy because events were handled during the wait: the
    // frame may show another archive by now, or none.
    if (!loaded && byDirectory && FArchive == archive && archive->IsCompressed()
        && profile->TargetLocationType != locFTP) {
        const QString shown = ZEVTranslate("Cannot load catalog.") + QLatin1Char(' ')
                              + ZEVTranslate("The archive's own directory is shown.");
        if (zevbmain::AppLog)
            zevbmain::AppLog->Add(shown + QLatin1Char(' ') + archive->FileName, 1);
        // Set before the call below, which reads it to leave this suite's own catalog entries out
        // of the rows.
        archive->CatalogsUnreadable = true;
        const bool listed = LoadForeignContent();
        // Text4 is what the hint callback shows, so the top node explains why the directory is
        // seen instead of the catalog.
        if (listed && TopNode())
            TopNode()->Data.Text4 = shown;
        return listed;
    }
    if (!loaded || FArchive != archive) {
        if (TopNode())
            AddMessage(TopNode(), ZEVTranslate("Cannot load catalog."));
        if (TopNode())
            ui->tvArchiveContent->expand(ui->tvArchiveContent->Model()->IndexOf(TopNode()));
        return false;
    }
    TZEVVirtualTree* tree = ui->tvArchiveContent;
    // A list holds everything directly below the top node, while the tree begins with one level
    // and reads the others when they are opened.
    if (ListView) {
        ListRows();
        tree->expand(tree->Model()->IndexOf(top));
    } else {
        FillFolder(QString(), top);
        tree->expand(tree->Model()->IndexOf(top));
        // Opening a child makes the view report it as expanded, and ExpandNode then reads that
        // child's level. With several sources the level below the first is thus visible at once; a
        // profile with a single source stops after one level.
        if (!profile->SingleSourceBackup)
            for (int i = 0; i < top->ChildCount(); ++i)
                tree->expand(tree->Model()->IndexOf(top->Child(i)));
    }
    tree->SortTree();
    tree->SetFocusedNode(top);
    return true;
}

// Lists the archive's own directory into FForeignRows and shows it. It serves both outside
// archives and those whose catalog is damaged, and returns false with the reason in FOpenFailure
// if the directory cannot be read.
bool TframeArchiveContent::LoadForeignContent()
{
    TArchiveItem* archive = FArchive;
    TBackupSet* profile = FProfile;
    bool ok = false;
    // The worker fills local containers only. They are moved into the frame after it has ended and
    // succeeded, so a failed listing leaves no half-read rows behind.
    std::vector<TArchiveContentRow> rows;
    // The rows in path order, sorted on the worker too.
    std::vector<int> order;
    const QString display = archive->GetDisplayName();
    // This and the display name are read before the work starts, so the worker uses fixed values
    // for all rows.
    const bool ownCatalog = archive->CatalogsUnreadable;
    QString failure;
    FOpenFailure.clear();
    RunBehindProgress(ZEVTranslate("Please wait..."), [&] {
        std::unique_ptr<TZEVCompressor> compressor = TBackupSetManager::OpenArchiveCompressor(profile, archive);
        if (!compressor)
            return;
        // An exception must not skip closing the compressor or leave the worker's function. It
        // ends as ok = false; rows gathered so far are then dropped.
        try {
            TZEVArchiveFiles files;
            // An archive the back end could not read says why, where it knows.
            if (compressor->ListFiles(QStringLiteral("*"), &files) != 0) {
                if (auto* sevenZip = dynamic_cast<TZEV7ZIP*>(compressor.get()))
                    failure = sevenZip->ReadFailure();
                TBackupSetManager::CloseArchiveCompressor(std::move(compressor), archive->AIType);
                return;
            }
            for (int i = 0; i < files.Count(); ++i) {
                const TZEVArchiveItem* entry = files.GetItem(i);
                TArchiveContentRow row;
                // Names in the archive may use "/", whereas the keys, ParentKey and the search in
                // FillFolder split at "\", so one form is made here.
                row.Row.Path = QString(entry->Path).replace(QLatin1Char('/'), QLatin1Char('\\'));
                // The damaged catalog of this suite's archive is not shown, as a catalog never is.
                if (ownCatalog && IsArchiveCatalogEntry(row.Row.Path))
                    continue;
                row.Row.Title = QFileInfo(entry->Path).fileName();
                row.Row.Size = entry->UncompressedSize;
                row.Row.FileDate = entry->LastModifiedFileDate;
                row.Row.Archive = display;
                row.Row.Crc32 = entry->Crc32;
                row.Row.Attributes = entry->ExternalFileAttributes;
                row.Damage = entry->Damage;
                rows.push_back(row);
            }
            order.resize(rows.size());
            // The sort moves indices and not rows: paths "b", "a", "c" give the order 1, 0, 2. The
            // rows keep the directory's sequence for the flat list and the restore selection, and
            // being stable the sort leaves entries with equal paths in that sequence too.
            // FillFolder's binary searches need the very comparison used here.
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(),
                             [&rows](int a, int b) { return rows[size_t(a)].Row.Path < rows[size_t(b)].Row.Path; });
            ok = true;
        } catch (...) {
            ok = false;
        }
        TBackupSetManager::CloseArchiveCompressor(std::move(compressor), archive->AIType);
    });
    TZEVTreeNode* top = TopNode();
    // The top node is looked up after the wait, since the tree may have been cleared while events
    // were handled.
    if (!ok || !top) {
        if (top)
            AddMessage(top, ZEVTranslate("Cannot open archive.")
                                + (failure.isEmpty() ? QString() : QLatin1Char(' ') + failure));
        FOpenFailure = failure;
        return false;
    }
    // The order holds positions in these rows, so the two are always replaced together.
    FForeignRows = std::move(rows);
    FForeignOrder = std::move(order);
    if (ListView) {
        ListRows();
    } else {
        FillFolder(QString(), top);
    }
    ui->tvArchiveContent->expand(ui->tvArchiveContent->Model()->IndexOf(top));
    ui->tvArchiveContent->SortTree();
    ui->tvArchiveContent->SetFocusedNode(top);
    return true;
}

// Adds the level below a prefix to a node, from the directory rows or the catalog. The entries are
// gathered first and the model is changed afterwards in one piece, so reading may take long
// without the tree being half built.
void TframeArchiveContent::FillFolder(const QString& prefix, TZEVTreeNode* node)
{
    if (!node || !FArchive)
        return;
    TZEVNodeModel* model = ui->tvArchiveContent->Model();
    QList<TArchiveFolderEntry> entries;
    if (IsForeign()) {
        QString p = prefix;
        if (!p.isEmpty() && !p.endsWith(QLatin1Char('\\')))
            p += kSep;
        // The rows below the prefix lie together in path order, and so do those of each
        // subfolder: a subfolder is passed over with one search.
        const auto before = [this](int row, const QString& key) { return FForeignRows[size_t(row)].Row.Path < key; };
        // Finds the first row not smaller than the prefix. As the order is sorted, the loop can
        // stop at the first row that does not begin with it.
        auto it = std::lower_bound(FForeignOrder.cbegin(), FForeignOrder.cend(), p, before);
        while (it != FForeignOrder.cend()) {
            const TArchiveContentRow& row = FForeignRows[size_t(*it)];
            if (!row.Row.Path.startsWith(p))
                break;
            const qsizetype slash = row.Row.Path.indexOf(QLatin1Char('\\'), p.size());
            TArchiveFolderEntry entry;
            if (slash >= 0) {
                entry.IsFolder = true;
                entry.Key = row.Row.Path.left(slash + 1);
                // For the folder "a\b\" the search key becomes "a\b]". Every path inside the
                // folder sorts before it, so the next search lands on the first row after the
                // folder; 1000 files in there cost about ten comparisons.
                QString past = entry.Key;
                past.back() = QChar(u'\\' + 1);
                it = std::lower_bound(it, FForeignOrder.cend(), past, before);
                entries << entry;
                continue;
            }
            // A row equal to the prefix is the entry of the folder itself, which already is the
            // node being filled.
            if (row.Row.Path.size() > p.size()) {
                entry.File = row;
                entries << entry;
            }
            ++it;
        }
    } else {
        TArchiveItem* archive = FArchive;
        TArchiveContentViewSettings* settings = GetViewSettings();
        // Both switches are read on this thread, so the worker has no need to touch the settings
        // object.
        const bool included = settings->ShowIncluded, excluded = settings->ShowExcluded;
        RunBehindProgress(ZEVTranslate("Please wait..."),
                          [&] { entries = ReadFolder(archive, prefix, included, excluded); });
    }
    // While this is set, ExpandNode returns at once, so a node that opens during the update does
    // not start a fill inside this one.
    FFilling = true;
    // One layout change: the view keeps what is open and selected.
    model->BeginLayoutUpdate();
    // The placeholder goes inside the same update in which the real children arrive, so the view
    // does not see an empty folder in between.
    RemoveScanningNode(model, node);
    TPendingFiles files;
    for (TArchiveFolderEntry& entry : entries) {
        if (entry.IsFolder) {
            // A key that already has a node is not added again; the node may sit elsewhere in the
            // tree, since AddFolderNode can place folders below a category.
            if (FNodesByKey.contains(entry.Key))
                continue;
            // The returned node can be a group that existed before and has been filled, so the
            // placeholder is added only if it has no children and is not marked as loaded.
            TZEVTreeNode* folder = AddFolderNode(entry.Key, node, entry.Title);
            if (folder && folder->ChildCount() == 0 && !(folder->Data.StateFlag & kLoaded))
                AddScanningNode(model, folder);
        } else {
            files.Rows.push_back(std::move(entry.File));
        }
    }
    // The files follow the folders, the first part now, the rest when the tree asks for it.
    if (!files.Rows.empty()) {
        // The entry must be in FPending before the call, because FetchFiles takes its rows from
        // there.
        FPending.insert(node, std::move(files));
        FetchFiles(node);
    }
    // Set for an empty folder too, so that opening it again does not repeat the reading.
    node->Data.StateFlag |= kLoaded;
    model->EndLayoutUpdate();
    FFilling = false;
}

void TframeArchiveContent::RestoreExpanded()
{
    // A bulk fill resets the view, which forgets what was open.
    TZEVVirtualTree* tree = ui->tvArchiveContent;
    TZEVNodeModel* model = tree->Model();
    // Each node keeps its own Expanded flag, which is compared with what the view reports after
    // the reset; only the differences are opened again.
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Expanded && !tree->isExpanded(model->IndexOf(node)))
            tree->expand(model->IndexOf(node));
}

// Works out kind, caption and place of a folder from its stored path, creates the node and returns
// it. The node can end up below a category instead of the given parent, and for a known group the
// existing node is returned, so callers must use the result and not assume a new child.
TZEVTreeNode* TframeArchiveContent::AddFolderNode(const QString& path, TZEVTreeNode* parent, const QString& title)
{
    TBackupSet* stored = FArchive->StoredProfile() ? FArchive->StoredProfile() : FProfile.data();
    TContentPathInfo decoded;
    // Reduces the key to its last part: "a\b\" becomes "b". It is the caption whenever decoding
    // supplies no better one.
    QString name = path;
    if (name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    // The kind of a plain folder; it stays for archives read by their directory, where no path is
    // decoded.
    int kind = 16;
    QString caption = name;
    if (!IsForeign()) {
        decoded = DecodeContentPath(path, true, stored);
        kind = decoded.Kind;
        if (!decoded.DisplayName.isEmpty())
            caption = decoded.DisplayName;
    }
    TZEVTreeNode* below = parent;
    if (kind == 15) {
        // Drives are gathered below one category node per group. No stored folder matches it, so
        // it gets a made-up key by which the next drive of the group finds it again.
        const QString categoryKey = decoded.Group + QStringLiteral("\\BIGROUPLOCALFILES");
        TZEVTreeNode* category = FNodesByKey.value(categoryKey);
        // The kind is tested as well, so that another node which happens to hold this key is not
        // taken for the category. The new node is marked as loaded because its children come from
        // here and not from expanding it.
        if (!category || category->Data.Kind != 14) {
            QString categoryTitle;
            TBackupSetManager::GetCategoryTitle(14, categoryTitle);
            TZEVBNodeData data;
            data.Kind = 14;
            data.Caption = categoryTitle.isEmpty() ? ZEVTranslate("Local folders and files") : categoryTitle;
            data.KeyPath = categoryKey;
            data.ImageIndex = KindLook(14).Image;
            data.StateFlag = kLoaded;
            category = NewNode(parent, std::move(data));
        }
        below = category;
        caption = ContentDriveCaption(caption);
    } else if (kind == 0) {
        // Paths that could not be decoded are collected below one node, created with the first of
        // them. Their kind then becomes 16, so they open and fill like plain folders.
        TZEVTreeNode* unknown = FNodesByKey.value(QStringLiteral("UNKNOWNFILES"));
        if (!unknown) {
            TZEVBNodeData data;
            data.Kind = 16;
            data.Caption = QStringLiteral("[UNKNOWN]");
            data.KeyPath = QStringLiteral("UNKNOWNFILES");
            data.ImageIndex = 16;
            data.StateFlag = kLoaded;
            unknown = NewNode(parent, std::move(data));
        }
        below = unknown;
        kind = 16;
    } else if (kind == 12) {
        // Returning the existing group lets several callers add to it without a second node of the
        // same name.
        if (TZEVTreeNode* group = FNodesByKey.value(path); group && group->Data.Kind == 12)
            return group;
        caption = ContentGroupTitle(decoded.Group);
    } else if (kind == 13 && decoded.Item && decoded.Item->GetBIType() == biRegistry) {
        kind = 34;
    } else if (kind == 17 || kind == 36) {
        caption = ContentCustomPathTitle(decoded.SubGroup.isEmpty() ? name : decoded.SubGroup);
        if (caption.isEmpty())
            caption = name;
    }
    TZEVBNodeData data;
    data.Kind = uint8_t(kind);
    // A custom title found by ReadFolder wins over the decoded caption.
    data.Caption = title.isEmpty() ? caption : title;
    data.KeyPath = path;
    if (!IsEncryptionProfile())
        MarkRefused(data, path, QString(), DriveLikeNames());
    const TKindLook look = KindLook(kind);
    data.ImageIndex = kind == 13 && decoded.IsPluginGroup ? 10 : look.Image;
    data.GroupOrder = look.Order;
    return NewNode(below, std::move(data));
}

TZEVTreeNode* TframeArchiveContent::AddFileNode(const TArchiveContentRow& row, TZEVTreeNode* parent)
{
    // A null result is regular: it means that FileNodeData hides this row. A missing parent puts
    // the file below the top node.
    std::optional<TZEVBNodeData> data = FileNodeData(row);
    return data ? NewNode(parent ? parent : TopNode(), std::move(*data)) : nullptr;
}

int TframeArchiveContent::PendingFiles(const TZEVTreeNode* node) const
{
    // Counts the rows that have no node yet: 1000 rows with Next at 400 give 600. A node without
    // an entry gives 0.
    const auto it = FPending.constFind(node);
    return it == FPending.cend() ? 0 : int(it->Rows.size() - it->Next);
}

// Turns waiting rows into nodes, either the next part or, with all set, everything left. Without
// waiting rows it does nothing, so callers need not ask first.
void TframeArchiveContent::FetchFiles(TZEVTreeNode* node, bool all)
{
    auto it = FPending.find(node);
    if (it == FPending.end())
        return;
    TPendingFiles& pending = *it;
    // If a part were 100 rows, 250 waiting rows would be taken up to 100, 200 and then 250; the
    // minimum keeps the last part inside the list.
    const size_t end = all ? pending.Rows.size() : std::min(pending.Rows.size(), pending.Next + kFilesPerPart);
    std::vector<TZEVBNodeData> part;
    part.reserve(end - pending.Next);
    // The data is built before the model is told anything, because FileNodeData can leave rows out
    // and the announced number must equal the nodes that are really inserted.
    for (size_t i = pending.Next; i < end; ++i)
        if (std::optional<TZEVBNodeData> data = FileNodeData(pending.Rows[i]))
            part.push_back(std::move(*data));
    // Progress is recorded before the insertion, so a request that comes while nodes are added
    // cannot take the same rows twice. The erase below ends the life of the pending reference,
    // which must not be used after it.
    pending.Next = end;
    if (end >= pending.Rows.size())
        FPending.erase(it);
    TZEVNodeModel* model = ui->tvArchiveContent->Model();
    model->BeginInsertChildren(node, int(part.size()));
    for (TZEVBNodeData& data : part)
        NewNode(node, std::move(data));
    model->EndInsertChildren();
}

std::optional<TZEVBNodeData> TframeArchiveContent::FileNodeData(const TArchiveContentRow& row)
{
    // Kind 18 is the plain file; it stays for archives read by their directory, and it replaces 0
    // when a catalog path cannot be decoded.
    int kind = 18;
    TContentPathInfo decoded;
    TBackupSet* stored = FArchive->StoredProfile() ? FArchive->StoredProfile() : FProfile.data();
    if (IsEncryptionProfile()) {
        kind = nkEncryptedFile;
    } else if (!IsForeign()) {
        decoded = DecodeContentPath(row.Row.Path, false, stored);
        kind = decoded.Kind;
        // The registry editor export kept beside each key file is not shown.
        if ((kind == 34 || kind == 35) && row.Row.Path.endsWith(QStringLiteral(".reg"), Qt::CaseInsensitive))
            return std::nullopt;
        if (kind == 0)
            kind = 18;
    }
    // Nodes keep the address of this copy in Link. FRows therefore has to be a container whose
    // elements stay in place as it grows, and it may be emptied only after the nodes are gone.
    // Hidden rows have left the method before this and take no space.
    FRows.push_back(row);
    const TArchiveContentRow* kept = &FRows.back();
    TZEVBNodeData data;
    data.Kind = uint8_t(kind);
    data.Link = const_cast<TArchiveContentRow*>(kept);
    data.KeyPath = row.Row.Path;
    data.Size = row.Row.Size;
    data.Date = row.Row.FileDate;
    data.Attributes = int32_t(row.Row.Attributes);
    data.StateFlag = kLoaded;
    // Rows from the table of files that this archive does not contain itself get the flag that the
    // delegate turns into another colour.
    if (!row.Included)
        data.Flags |= nfGreyText;
    if (!IsEncryptionProfile())
        MarkRefused(data, row.Row.Path, row.Damage, DriveLikeNames());
    const QString name = row.Row.Path.mid(row.Row.Path.lastIndexOf(QLatin1Char('\\')) + 1);
    if (kind == 34 || kind == 35) {
        data.ImageIndex = 30;
        // A title that begins with "HKEY" is readable as it is. Other registry rows are looked up
        // as custom paths, which may also supply an image.
        if (row.Row.Title.startsWith(QStringLiteral("HKEY"))) {
            data.Caption = ListView ? ZEVTranslate("Registry") + kSep + row.Row.Title : row.Row.Title;
        } else {
            QString caption;
            int image = -1;
            ContentCustomPath(row.Row.Title, caption, image);
            // Falls back step by step, from the looked-up caption to the row's title and then to
            // the last part of its path, so the node does not lose its name when one of them is
            // empty.
            data.Caption = caption.isEmpty() ? (row.Row.Title.isEmpty() ? name : row.Row.Title) : caption;
            if (image >= 0)
                data.ImageIndex = image;
            // In the flat list no parent node tells the group, so it is put in front of the
            // caption.
            if (ListView)
                data.Caption = ContentGroupTitle(decoded.Group) + kSep + data.Caption;
        }
    } else {
        data.ImageIndex = kind == nkEncryptedFile ? 25 : 12;
        // The flat list needs the whole path to tell equal file names apart; in the tree the last
        // part is enough.
        if (ListView) {
            // A stored path that leads nowhere (a refused one) is shown as it is stored.
            data.Caption = IsEncryptionProfile() ? ShownDisplayPath(row.Row.Path)
                                                 : ArchiveEntryShownPath(stored, row.Row.Path, IsForeign());
        }
        else
            data.Caption = IsForeign() || decoded.DisplayName.isEmpty() ? name : decoded.DisplayName;
    }
    return data;
}

// Fills the top node with one row per file and without folders. All rows are read up front, but
// only the first part becomes nodes at once; the rest waits in FPending like a folder's files.
void TframeArchiveContent::ListRows()
{
    TZEVTreeNode* top = TopNode();
    if (!top)
        return;
    std::vector<TArchiveContentRow> rows;
    if (IsForeign()) {
        rows = FForeignRows;
    } else {
        TArchiveItem* archive = FArchive;
        TArchiveContentViewSettings* settings = GetViewSettings();
        const bool included = settings->ShowIncluded, excluded = settings->ShowExcluded;
        // Cancelling ends the reading early, and the rows read until then are still shown.
        std::atomic<bool> cancel{false};
        RunBehindProgress(
            ZEVTranslate("Please wait..."),
            [&] {
                TArchiveCatalog* catalog = archive->Catalog();
                const QList<QPair<TZEVBFileCatalog*, bool>> tables{{catalog->CIncluded(), included},
                                                                   {catalog->CExtern(), false}};
                for (const auto& [table, isIncluded] : tables) {
                    if (!table->Database || (isIncluded ? !included : !excluded))
                        continue;
                    auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
                    while (!cancel && query) {
                        auto row = table->ReadRow(query.get(), true);
                        if (!row)
                            break;
                        // The row was taken before the query moves on; an empty result from
                        // ReadRow ends the table.
                        query->Next();
                        rows.push_back({*row, table == catalog->CIncluded(), QString()});
                    }
                }
            },
            &cancel);
    }
    TZEVNodeModel* model = ui->tvArchiveContent->Model();
    // This is the bulk update that resets the view, unlike the layout update in FillFolder, and so
    // RestoreExpanded has to follow it.
    model->BeginUpdate();
    if (!rows.empty()) {
        FPending.insert(top, TPendingFiles{std::move(rows), 0});
        FetchFiles(top);
    }
    model->EndUpdate();
    RestoreExpanded();
}

// Called for each node the view opens, and by ExpandToKey before it opens one. The loaded mark
// makes repeated calls cheap and harmless.
void TframeArchiveContent::ExpandNode(TZEVTreeNode* node)
{
    if (!node || (node->Data.StateFlag & kLoaded) || FFilling)
        return;
    if (node->Data.Kind == nkTop && IsEncryptionProfile()) {
        RemoveScanningNode(ui->tvArchiveContent->Model(), node);
        AddMessage(node, ZEVTranslate("Cannot load files."));
        node->Data.StateFlag |= kLoaded;
        return;
    }
    if (!IsFolderKind(node->Data.Kind))
        return;
    TZEVBusyCursor busy;
    FillFolder(node->Data.KeyPath, node);
    TZEVNodeModel* model = ui->tvArchiveContent->Model();
    // FillFolder appends in reading order, so an active sort has to be applied again. With no sort
    // column chosen the nodes stay as they were read.
    if (model->SortColumn() >= 0)
        ui->tvArchiveContent->SortTree();
}

void TframeArchiveContent::ExpandToKey(const QString& key)
{
    // Built from the inside out: for "a\b\c.txt" the list ends up as "a\", "a\b\", "a\b\c.txt".
    // The outer folders must come first, since a folder's node exists only after its parent has
    // been filled.
    QStringList chain;
    for (QString k = key; !k.isEmpty(); k = ParentKey(k))
        chain.prepend(k);
    TZEVVirtualTree* tree = ui->tvArchiveContent;
    const TZEVTreeNode* reached = nullptr;
    // A key without a node is passed over and the walk goes on with the next one, so a gap in the
    // chain does not stop it.
    for (const QString& k : chain)
        if (TZEVTreeNode* node = NodeByKey(k)) {
            // Nodes without a key of their own (the local files category) open on the way: the
            // nodes between the one reached last and this one.
            QList<TZEVTreeNode*> up;
            for (TZEVTreeNode* n = node; n && n != reached; n = n->Parent())
                up.prepend(n);
            // Each is filled before it opens: a fill under an open row would lay out the whole
            // view again at once, one under a closed row waits for the next layout.
            for (TZEVTreeNode* n : up)
                if (!tree->isExpanded(tree->Model()->IndexOf(n))) {
                    ExpandNode(n);
                    tree->expand(tree->Model()->IndexOf(n));
                }
            // The next climb stops here, so nodes opened in an earlier turn are not visited again.
            reached = node;
        }
}

const TZEVBFileInfoV2* TframeArchiveContent::NodeRow(const TZEVTreeNode* node) const
{
    // Gives null for folders, messages and placeholders. The row belongs to FRows and is gone
    // after Clear, so callers that wait on a worker copy its path first.
    if (!node || !IsRowKind(node->Data.Kind) || !node->Data.Link)
        return nullptr;
    return &static_cast<const TArchiveContentRow*>(node->Data.Link)->Row;
}

bool TframeArchiveContent::IsFileNode(const TZEVTreeNode* node) const
{
    // Registry rows, kinds 34 and 35, are missing on purpose of the commands that need a real
    // file: view, compare and execute are offered only for nodes that pass this test.
    static const QSet<int> kinds{18, 23, 27, 32, 37, 41, 42};
    if (!node || !kinds.contains(node->Data.Kind))
        return false;
    // Files inside a compressed archive on an FTP target are ruled out, whatever their kind.
    return !(FProfile && FProfile->TargetLocationType == locFTP && FArchive && FArchive->IsCompressed());
}

QString TframeArchiveContent::CellText(const TZEVTreeNode* node, int column) const
{
    if (column == 0)
        return VisibleText(node->Data.Caption);
    // Row kinds missing here, such as 35, show their name only; the second set narrows this
    // further for the type column.
    static const QSet<int> withColumns{18, 23, 27, 34, 37, 41};
    static const QSet<int> typed{18, 23, 27, 37, 41};
    const TZEVBFileInfoV2* row = NodeRow(node);
    if (!row || !withColumns.contains(node->Data.Kind))
        return QString();
    switch (column) {
    // A size of 0 leaves the cell blank, so an empty file shows no number.
    case 1: return row->Size > 0 ? FormatThousands(QStringLiteral(","), row->Size) : QString();
    case 2: return typed.contains(node->Data.Kind) ? FileTypeName(row->Path.section(QLatin1Char('\\'), -1)) : QString();
    case 3: return DefaultDateTimeText(pf::DosToDateTime(uint32_t(row->FileDate)));
    case 4: return node->Data.Kind != 27 && node->Data.Kind != 34 ? AttributesToText(row->Attributes) : QString();
    // The value is padded to eight hexadecimal digits: 0x1A2B is shown as 00001A2B. Zero counts as
    // no checksum and leaves the cell blank.
    case 5: return row->Crc32 ? QStringLiteral("%1").arg(row->Crc32, 8, 16, QLatin1Char('0')).toUpper() : QString();
    default: return QString();
    }
}

// ---- check boxes -----------------------------------------------------------------------------------

void TframeArchiveContent::SetNodeChecked(TZEVTreeNode* node, Qt::CheckState state)
{
    // The state goes through the model and not straight into the node, so that the handler
    // connected in Init can pass it on to children and parents.
    if (!node || !node->CheckBox)
        return;
    ui->tvArchiveContent->Model()->setData(ui->tvArchiveContent->Model()->IndexOf(node), int(state),
                                           Qt::CheckStateRole);
}

// Brings the tree in line after one box has changed, in three steps whose order matters: waiting
// files of the parents are fetched, the state is passed down, and then the parents are worked out
// from their children.
void TframeArchiveContent::CheckChanged(TZEVTreeNode* node)
{
    if (!node)
        return;
    FChecking = true;
    TZEVNodeModel* model = ui->tvArchiveContent->Model();
    // A folder whose files are not all shown takes them now, with its state before this change:
    // a partly checked folder selects only the rows of its checked nodes.
    for (TZEVTreeNode* parent = node->Parent(); parent && parent->CheckBox; parent = parent->Parent())
        FetchFiles(parent, true);
    // Partly checked is only ever a result for parents. If a change brings the node itself into
    // that state, it is taken as checked. The node's own waiting files need no fetch, because
    // NewNode will give them this state.
    const Qt::CheckState state = node->CheckState == Qt::PartiallyChecked ? Qt::Checked : node->CheckState;
    node->CheckState = state;
    // Every loaded node below takes the state; nodes loaded later take it from their parent.
    std::function<void(TZEVTreeNode*)> down = [&](TZEVTreeNode* parent) {
        // Descends through children without a box too, since boxes may lie below them.
        for (int i = 0; i < parent->ChildCount(); ++i) {
            TZEVTreeNode* child = parent->Child(i);
            if (child->CheckBox)
                child->CheckState = state;
            down(child);
        }
    };
    down(node);
    // The parents show whether all, none or some of their children are checked.
    for (TZEVTreeNode* parent = node->Parent(); parent && parent->CheckBox; parent = parent->Parent()) {
        // A partly checked child counts on both sides, so one such child is enough to make its
        // parent partly checked. Climbing from the inside out means that each parent reads
        // children that are already up to date.
        int checked = 0, unchecked = 0;
        for (int i = 0; i < parent->ChildCount(); ++i) {
            const TZEVTreeNode* child = parent->Child(i);
            if (!child->CheckBox || child->Data.Kind == nkScanning || child->Data.Kind == nkMessage)
                continue;
            if (child->CheckState == Qt::Checked)
                ++checked;
            else if (child->CheckState == Qt::Unchecked)
                ++unchecked;
            else
                ++checked, ++unchecked;
        }
        // Three checked and no unchecked children give checked, none and three give unchecked, two
        // and one give partly checked.
        parent->CheckState = unchecked == 0 ? Qt::Checked : checked == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    // The states were written into the nodes directly, so one signal at the end makes the view
    // paint all of them.
    emit model->layoutChanged();
    FChecking = false;
}

// ---- restore selection ------------------------------------------------------------------------------

bool TframeArchiveContent::BuildRestoreSelection(bool all)
{
    // Turns the check marks into the list of stored paths to restore. First the keys of the chosen
    // nodes are collected, then each row of the archive is tested against them, including rows
    // that have no node yet or that the view settings hide. It returns false without an archive or
    // with nothing selected.
    TArchiveItem* archive = FArchive;
    if (!archive)
        return false;
    // Emptied before anything else, so that a failure does not leave the list of an earlier
    // selection in the archive.
    archive->RestoreList.clear();
    // The keys: a row node gives its row's path, any other node its key path; placeholders and
    // messages give nothing (their empty key is the top node's).
    QSet<QString> keys;
    const TZEVNodeModel* model = ui->tvArchiveContent->Model();
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node)) {
        if (node->Data.Kind == nkScanning || node->Data.Kind == nkMessage)
            continue;
        // Partly checked folders give no key; their checked descendants speak for themselves. A
        // fully checked folder needs only its own key, even if it has never been opened. The
        // checked top node gives the empty key, which lies above every path and thus selects all.
        if (!all && node->CheckState != Qt::Checked)
            continue;
        if (const TZEVBFileInfoV2* row = NodeRow(node))
            keys.insert(row->Path);
        else
            keys.insert(node->Data.KeyPath);
    }
    SelectedCount = SelectedSize = NotSelectedCount = NotSelectedSize = 0;
    RegistrySelected = false;
    QStringList selected;
    // Whether a folder lies below a key, judged once per folder: a row climbs only to the first
    // folder judged before, so the work grows with the rows, not with their depth.
    QHash<QString, bool> folderHit;
    std::vector<QString> passed;
    auto test = [&](const TZEVBFileInfoV2& row) {
        bool hit = keys.contains(row.Path);
        passed.clear();
        // Climbs from the row to the top: "a\b\c.txt" is looked up itself, then "a\b\", "a\" and
        // "". The step is taken before the test inside the loop, so the empty key is looked up too
        // before the loop ends.
        for (QString p = row.Path; !hit && !p.isEmpty();) {
            p = ParentKey(p);
            if (const auto judged = folderHit.constFind(p); judged != folderHit.cend()) {
                hit = judged.value();
                break;
            }
            hit = keys.contains(p);
            passed.push_back(p);
        }
        // Every folder passed on the way gets the final answer, and rightly so: if "a\" is chosen,
        // "a\b\" lies below it and is chosen as well, and if nothing was found up to the top, none
        // of them is. The next row of "a\b\" then needs a single lookup.
        for (QString& folder : passed)
            folderHit.insert(std::move(folder), hit);
        // A folder entry of an outside archive ("name\\") is restored with its files, not
        // counted as one.
        const bool folder = row.Path.endsWith(QLatin1Char('\\'));
        if (hit) {
            selected << row.Path;
            SelectedCount += folder ? 0 : 1;
            SelectedSize += row.Size;
            if (row.Path.endsWith(QStringLiteral(".zrh"), Qt::CaseInsensitive))
                RegistrySelected = true;
        } else {
            NotSelectedCount += folder ? 0 : 1;
            NotSelectedSize += row.Size;
        }
    };
    if (IsForeign()) {
        // The counters and the list are written by the worker while this method waits, so nothing
        // here may read them before the call returns.
        RunBehindProgress(ZEVTranslate("Building file list..."), [&] {
            for (const TArchiveContentRow& row : FForeignRows)
                test(row.Row);
        });
    } else {
        RunBehindProgress(ZEVTranslate("Building file list..."), [&] {
            TArchiveCatalog* catalog = archive->Catalog();
            for (TZEVBFileCatalog* table : {catalog->CIncluded(), catalog->CExtern()}) {
                if (!table->Database)
                    continue;
                auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
                while (query) {
                    auto row = table->ReadRow(query.get(), true);
                    if (!row)
                        break;
                    query->Next();
                    test(*row);
                }
            }
        });
    }
    // Stored only when all rows have been tested, together with the size, so that the two belong
    // to the same selection.
    archive->RestoreList = selected;
    archive->RestoreListSize = SelectedSize;
    // The counters are already set at this point, so they show zero selected and everything else
    // as not selected.
    if (selected.isEmpty()) {
        ShowMessageBox(ZEVTranslate("You did not selected any files to restore."), mtInformation);
        return false;
    }
    return true;
}

// ---- commands --------------------------------------------------------------------------------------

void TframeArchiveContent::UpdatePopupMenu()
{
    if (!FPopup)
        return;
    const TZEVTreeNode* node = ui->tvArchiveContent->FocusedNode();
    const bool file = IsFileNode(node);
    const int kind = node ? node->Data.Kind : -1;
    // A hidden action is disabled as well, as its shortcut could otherwise still start the
    // command.
    auto set = [this](const char* name, bool visible, bool enabled = true) {
        if (QAction* action = Action(QString::fromLatin1(name))) {
            action->setVisible(visible);
            action->setEnabled(visible && enabled);
        }
    };
    set("menuContentView", file && kind != nkEncryptedFile);
    set("menuContentCompare", file && (kind == 18 || kind == 23) && !HideCompare);
    set("menuContentExecute", file);
    // Without a search dialog set by the program both search commands disappear, as they would
    // open nothing.
    const bool searchable = DialogRunners().SearchArchives != nullptr;
    set("menuContentSearchVersions",
        !HideSearch && searchable && (file || kind == 18 || kind == 23 || kind == 27 || kind == 32 || kind == 37));
    set("menuContentSearchArchive", !HideSearch && searchable && FArchive);
    set("menuContentListView", true);
    set("menuContentViewMode", true);
    set("menuContentRefresh", true);
    set("menuContentProperties", true, !FArchive.isNull());
    // Comes last, since which separators are needed depends on the actions left visible above.
    TidyMenuSeparators(FPopup);
}

void TframeArchiveContent::ViewClick()
{
    const TZEVTreeNode* node = ui->tvArchiveContent->FocusedNode();
    const TZEVBFileInfoV2* row = NodeRow(node);
    TBackupSetManager* manager = Manager();
    if (!IsFileNode(node) || !row || node->Data.Kind == nkEncryptedFile || !manager)
        return;
    TBackupSet* profile = FProfile;
    TArchiveItem* archive = FArchive;
    // Copied before the extraction: events are handled during the wait, and if the frame is
    // cleared the row goes with it.
    const QString path = row->Path;
    const QString local = ExtractBehindProgress(*row, true, nullptr);
    if (!local.isEmpty() && manager->Owner())
        manager->Owner()->ViewItem(local, profile, path, archive);
}

QString TframeArchiveContent::ExtractBehindProgress(const TZEVBFileInfoV2& row, bool lookup, TZEVFTP* session)
{
    // Extracts one file and returns its local path, or an empty string when there is no manager or
    // the extraction did not succeed. It shows the error itself, so callers just stop on an empty
    // result.
    TBackupSetManager* manager = Manager();
    QString local;
    if (!manager)
        return local;
    TBackupSet* profile = FProfile;
    TArchiveItem* archive = FArchive;
    // Taken from the row before the wait begins; nothing after it uses the reference again, so the
    // row may vanish meanwhile.
    const QString path = row.Path;
    // A row of an archive's own directory is no catalog's: it is extracted by its name.
    const bool byCatalog = lookup && !IsForeign();
    // Downloads and extraction run on a worker; password prompts come back to this thread. Cancel
    // stops the extraction; a file that could not be extracted says why.
    std::atomic<bool> cancel{false};
    QString failure;
    RunBehindProgress(
        ZEVTranslate("Please wait..."),
        [&] { local = manager->ExtractForViewing(profile, archive, session, byCatalog, path, cancel, failure); },
        &cancel);
    // Both tests are needed: an empty path without a reason ends silently.
    if (local.isEmpty() && !failure.isEmpty())
        ShowMessageBox(VisibleText(ArchiveEntryShownPath(profile, path, IsForeign())) + QStringLiteral("\r\n\r\n") +
                           failure,
                       mtWarning);
    return local;
}

void TframeArchiveContent::ExecuteClick()
{
    const TZEVTreeNode* node = ui->tvArchiveContent->FocusedNode();
    const TZEVBFileInfoV2* row = NodeRow(node);
    TBackupSetManager* manager = Manager();
    if (!IsFileNode(node) || !row || !manager)
        return;
    const QString local = ExtractBehindProgress(*row, true, nullptr);
    if (local.isEmpty())
        return;
    // An extracted copy is never made executable.
    (void)pf::SetModeAt(AT_FDCWD, QFile::encodeName(pf::NativePath(local)), 0600);
    manager->OpenFileWithShell(local);
}

void TframeArchiveContent::CompareClick()
{
    const TZEVTreeNode* node = ui->tvArchiveContent->FocusedNode();
    const TZEVBFileInfoV2* row = NodeRow(node);
    TBackupSetManager* manager = Manager();
    if (!IsFileNode(node) || !row || HideCompare || !manager)
        return;
    TZVBSettings* work = GlobalProgramSettings();
    if (!work)
        return;
    // Asks for a comparison tool when none is set, and goes on with the comparison in the same
    // call if the user chooses one.
    if (work->optCompareToolPath.isEmpty()) {
        if (ShowMessageBox(ZEVTranslate("You have not specified an application for file comparison.\r\nDo you want to "
                                        "choose an application now?"),
                           mtConfirmation, mbYes | mbNo) != mrYes)
            return;
        // Page 1 is the tools page. The path is tested again after OK, because the dialog can be
        // confirmed with the field left empty.
        if (!DialogRunners().Options || DialogRunners().Options(1) != 1 || work->optCompareToolPath.isEmpty())
            return;
    }
    const QString path = row->Path;
    const QString extracted = ExtractBehindProgress(*row, false, FSession);
    // The archive or profile may have gone while the file was extracted, and both are needed for
    // the path on disk.
    if (extracted.isEmpty() || !FArchive || !FProfile)
        return;
    // Translates the stored path back to the file's present place on disk, using the profile
    // stored with the archive if there is one. The result can name a file that no longer exists,
    // hence the test before the tool is started.
    const QString onDisk =
        ContentDisplayPath(FArchive->StoredProfile() ? FArchive->StoredProfile() : FProfile.data(), path);
    if (!FileExistsLong(onDisk)) {
        ShowMessageBox(ZEVTranslate("Cannot find this file ") + VisibleText(ShownDisplayPath(onDisk)), mtWarning);
        return;
    }
    // The tool gets both files as two arguments; nothing goes through a shell.
    pf::StartDetachedProgram(pf::NativePath(work->optCompareToolPath),
                             {pf::NativePath(extracted), pf::NativePath(onDisk)});
}

void TframeArchiveContent::SearchVersionsClick()
{
    const TZEVBFileInfoV2* row = NodeRow(Tree()->FocusedNode());
    // Passes the file's stored path and no archive, whereas SearchArchiveClick passes the archive
    // and an empty path.
    if (!HideSearch && FProfile && row && DialogRunners().SearchArchives)
        TfrmArchiveSearch::RunSearch(FProfile, nullptr, row->Path);
}

void TframeArchiveContent::SearchArchiveClick()
{
    if (!HideSearch && FProfile && DialogRunners().SearchArchives)
        TfrmArchiveSearch::RunSearch(FProfile, FArchive, QString());
}

void TframeArchiveContent::ListViewClick()
{
    ListView = !ListView;
    if (QAction* list = Action(QStringLiteral("menuContentListView")))
        list->setChecked(ListView);
    // Tree and list are built differently from the start, so the archive is opened anew; check
    // marks set before are lost with the old nodes.
    OpenArchive();
}

void TframeArchiveContent::ViewModeClick()
{
    TfrmArchiveContentViewSettings dialog(this);
    // Only an accepted dialog reloads the content, since the settings decide which rows are read
    // and not merely how they look.
    if (dialog.Execute(GetViewSettings()) == QDialog::Accepted)
        OpenArchive();
}

void TframeArchiveContent::PropertiesClick()
{
    const TZEVTreeNode* node = ui->tvArchiveContent->FocusedNode();
    TBackupSetManager* manager = Manager();
    if (!node || !FArchive || !manager)
        return;
    const int kind = node->Data.Kind;
    TZEVBPropertiesRequest request;
    request.Title = node->Data.Caption;
    auto line = [&request](const char* caption, const QString& value) {
        request.Lines.append({ZEVTranslate(caption), value});
    };
    // Each kind goes one of three ways: the manager shows its own window and the method returns,
    // the case fills the request and breaks to the common end, or it returns without showing
    // anything.
    switch (kind) {
    case 11:
        manager->ShowArchiveProperties(FProfile, FArchive);
        return;
    case 12: {
        // The manager gets the key without its closing "\", while the node keeps it, as the
        // lookups depend on it.
        QString key = node->Data.KeyPath;
        if (key.endsWith(QLatin1Char('\\')))
            key.chop(1);
        manager->ShowPathProperties(key, VisibleText(node->Data.Caption));
        return;
    }
    case 13:
        request.IconIndex = node->Data.KeyPath.startsWith(QStringLiteral("$_")) ? 8 : 9;
        break;
    case 14:
    case 19:
    case 24:
    case 33:
        manager->ShowCategoryProperties(kind);
        return;
    case 15:
        request.IconIndex = 14;
        line("Type:", ZEVTranslate("Local Drive"));
        break;
    case 18:
    case 23:
    case 27:
    case 32:
    case 37:
    case 41: {
        const TZEVBFileInfoV2* row = NodeRow(node);
        if (!row)
            return;
        request.IconIndex = 13;
        const QString name = row->Path.section(QLatin1Char('\\'), -1);
        // Files are titled with the last part of the stored path; kind 41 keeps the caption of its
        // node.
        if (kind != 41)
            request.Title = name;
        line("Type:", FileTypeName(name));
        if (!row->Archive.isEmpty())
            line("Archive:", row->Archive);
        line("Last modified:", DefaultDateTimeText(pf::DosToDateTime(uint32_t(row->FileDate))));
        line("Size:", FormatFileSize(0, nullptr, row->Size));
        break;
    }
    case 20:
    case 25:
        manager->ShowServerProperties(node->Data.Caption, kind);
        return;
    case 30:
        request.IconIndex = 14;
        line("Type:", ZEVTranslate("Workstation Drive"));
        break;
    case 34:
    case 35:
        request.IconIndex = 2;
        line("Type:", ZEVTranslate("Registry Key"));
        break;
    case 28:
    case 29:
        return;
    // Other kinds from 16 to 40 are described as folders; anything outside that range, such as a
    // message, shows nothing.
    default:
        if (kind < 16 || kind > 40)
            return;
        request.IconIndex = 12;
        line("Type:", ZEVTranslate("Folder"));
        break;
    }
    // Applied once at the end to the title and all values, so the cases above can put in names as
    // they are stored.
    request.Title = VisibleText(request.Title);
    for (auto& entry : request.Lines)
        entry.second = VisibleText(entry.second);
    if (DialogRunners().ShowProperties)
        DialogRunners().ShowProperties(request);
}
