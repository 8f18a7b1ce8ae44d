/*
 * Shows the items of one profile, either as a backup tree whose folders are listed on demand or as
 * a two-column tree of sync pairs, and runs the menu commands on them. ShowProfile rebuilds the
 * active tree from the profile's item list and records item nodes in FItemNodes, so that later
 * code gets from an item to its node. A folder node starts with StateFlag 0 and a placeholder
 * child; its first expansion lists and evaluates the content on a worker and replaces the
 * placeholder. Commands that change the profile check or lock it first, then save, and many
 * rebuild the tree, which ends the life of old node pointers.
 */
#include "framebackupitems.h"
#include "ui_framebackupitems.h"
#include "zevcommonfiles.h"

#include "dialogrunners.h"
#include "frmprofileitemsviewsettings.h"
#include "frmsyncpreview.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevbusycursor.h"
#include "zevbworkerwait.h"
#include "zevvirtualtrees.h"

#include "engine/ftp/zevftp.h"
#include "engine/ftp/zevftplist.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/desktopopen.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevregistry.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbfilters.h"
#include "profile/zevpluginitemdefs.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include "platform/process.h"
#include "zevplaintext.h"
#include <QTemporaryDir>
#include <QUrl>
#include <set>

using namespace zevb::platform;

// From profile/zevstoragepath.h, whose image-kind enumerators clash with the tree layer's.
int CustomPathImageIndex(const QString& path);

// Handles are filled when the profile is locked and must go back to the matching unlock, and to
// SaveProfile while they are held. Locked tells whether they are held at the moment.
struct TframeBackupItems::TZEVBProfileLockHolder {
    TZEVBProfileLock Handles;
    bool Locked = false;
};

namespace {

// Separator of the stored Windows-style paths and of the composed group keys. Such paths pass
// through NativePath before they are listed or opened.
const QChar BS = QLatin1Char('\\');

// Indexes of the "..." columns, which are the last ones in the headers set by SetUpTrees: eight
// backup columns give 7, four sync columns give 3. A new column must move these numbers along.
enum : int { ButtonColumnBackup = 7, ButtonColumnSync = 3 };
// StateFlag 0 means that the content is still to be listed; ExpandNode does nothing for any other
// value.
enum : uint8_t { StateLoaded = 1 };
// FlagExcluded marks an entry that is left out for whatever reason. FlagExcludedByPath comes on
// top when the entry's own full path is in the exclusion list, and only then can the Include
// command undo it.
enum : int { FlagExcluded = 0x01, FlagExcludedByPath = 0x20 };

// An item node is not among these kinds, even when the item is a single file, so callers test
// nkBackupItem separately.
bool IsFileNode(int kind)
{
    return kind == nkFile || kind == nkMacroFile || kind == nkFTPFile || kind == nkPluginFile;
}

// Accepts null, so callers can pass the result of a cast unchecked. The type is tested before
// FolderParams is read.
bool IsSingleFileItem(const TBackupItem* item)
{
    return item && item->GetBIType() == biFiles && item->FolderParams()->FileType == ftFile;
}

bool IsFolderItem(const TBackupItem* item)
{
    return item && item->GetBIType() == biFiles && item->FolderParams()->FileType == ftFolder;
}

// Leaves a path that already ends in a backslash alone, so it can be applied twice: "C:\Data" and
// "C:\Data\" both give "C:\Data\".
QString WithTrailingBackslash(const QString& path)
{
    return path.endsWith(BS) ? path : path + BS;
}

// Takes off one backslash at most and leaves other paths unchanged.
QString WithoutTrailingBackslash(const QString& path)
{
    return path.endsWith(BS) ? path.left(path.size() - 1) : path;
}

// Two leading backslashes decide whether a file item is shown under the network or the local
// category.
bool StartsAsUNC(const QString& path)
{
    return path.startsWith(QLatin1String("\\\\"));
}

// "\\server\share\rest": server, and share + "\" + rest.
void SplitUNC(const QString& path, QString& server, QString& rest)
{
    // Skips the two leading backslashes. "\\srv\data\docs" leaves "srv\data\docs", where the first
    // backslash is at 3, so server becomes "srv" and rest "data\docs". A path without a share
    // gives an empty rest.
    const QString body = path.mid(2);
    const int slash = body.indexOf(BS);
    server = slash < 0 ? body : body.left(slash);
    rest = slash < 0 ? QString() : body.mid(slash + 1);
}

// Packs a time stamp into the DOS form kept in Data.Date. It is turned into local time first,
// because the cell text later unpacks it without any zone.
int32_t DosOfSeconds(int64_t seconds)
{
    return int32_t(DateTimeToDos(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(), true));
}

// The same moment as a fractional day number in local time, which is the form the filter
// evaluation takes.
double TDateOfSeconds(int64_t seconds)
{
    return DateTimeToTDateTime(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime());
}

// Looks an icon up by name and registers it from the image data only when the name is not known
// yet, so the data is decoded once per name as long as that works. The result 0 means no named
// icon.
int NamedIcon(const QString& name, const QByteArray& iconData)
{
    TZEVBDataModule* module = TZEVBDataModule::Instance();
    if (!module)
        return 0;
    // The index is negative for an unknown name. It stays negative when there is no data or the
    // data is no readable image, and the last line turns that into 0.
    int index = module->FindNamedIcon(name);
    if (index < 0 && !iconData.isEmpty()) {
        QPixmap pixmap;
        if (pixmap.loadFromData(iconData))
            index = module->AddNamedIcon(QIcon(pixmap), name);
    }
    return index > 0 ? index : 0;
}

// The image of a path macro; fallback for a path that names none.
int MacroImage(const QString& customPath, int fallback = 10)
{
    // A negative index means that the path names no known macro; index 0 is a valid image and is
    // kept.
    const int image = CustomPathImageIndex(customPath);
    return image >= 0 ? image : fallback;
}

// One entry of a listed folder, evaluated off the GUI thread.
struct TListedEntry {
    QString Name;
    bool IsFolder = false;
    bool Empty = false; // a folder without entries
    int64_t Size = 0;
    int32_t Date = 0;
    uint32_t Attributes = 0;
    // Decided from Included and the view settings; AddListedNodes skips entries where it is false.
    bool Shown = false;
    // The answer of the filters. It stays false for subfolders of an item that does not take
    // subfolders.
    bool Included = false;
    // Why the entry is left out; it becomes the text of the Comment column.
    QString Reason;
    // Set by the filter evaluation together with Reason. The value 1 is what AddListedNodes turns
    // into FlagExcludedByPath.
    int Code = 0;
};

// The listed entries that are shown become children of node, which is loaded afterwards.
void AddListedNodes(TZEVNodeModel* model, TZEVTreeNode* node, TBackupItem* item, const QList<TListedEntry>& listed,
                    int folderKind, int fileKind, const QString& prefix, QChar separator)
{
    // Groups the insertions into one update of the view. The loop must not return early, or the
    // matching EndUpdate would be missed.
    model->BeginUpdate();
    for (const TListedEntry& l : listed) {
        if (!l.Shown)
            continue;
        TZEVBNodeData data;
        data.Caption = l.Name;
        // Listed children point at the item they were listed for. NodeItem therefore finds the
        // owner at any depth, and a subfolder is later listed with the filters of that item.
        data.Object = item;
        data.Date = l.Date;
        data.Attributes = int32_t(l.Attributes);
        if (l.IsFolder) {
            data.Kind = uint8_t(folderKind);
            // Folder keys end in the separator, so a deeper level is made by appending a name:
            // prefix "C:\Data\" and name "Docs" give "C:\Data\Docs\". The keys are also what the
            // exclusion lists store, so their form must not change.
            data.KeyPath = prefix + l.Name + separator;
            data.ImageIndex = 10;
        } else {
            data.Kind = uint8_t(fileKind);
            data.KeyPath = prefix + l.Name;
            data.Size = l.Size;
            data.ImageIndex = 12;
        }
        // Only a folder that is included and not empty stays open for a later listing. Files,
        // excluded folders and empty folders count as loaded and get no placeholder.
        data.StateFlag = (l.IsFolder && l.Included && !l.Empty) ? 0 : StateLoaded;
        if (!l.Included) {
            // Code 1 adds the second flag, which gives the node another colour and makes the
            // Include command available.
            data.Flags = FlagExcluded | (l.Code == 1 ? FlagExcludedByPath : 0);
            data.Text2 = l.Reason;
        }
        TZEVTreeNode* child = model->AddChild(node, std::move(data));
        // The data was moved into the new node, so the state is read from the child and no longer
        // from the local variable.
        if (child->Data.StateFlag == 0)
            AddScanningNode(model, child);
    }
    // Set even when no entry was shown, so a further expansion does not list the folder again.
    node->Data.StateFlag = StateLoaded;
    model->EndUpdate();
}

} // namespace

TframeBackupItems::TframeBackupItems(QWidget* parent)
    : QWidget(parent), ui(new Ui::TframeBackupItems), FLock(new TZEVBProfileLockHolder)
{
    // The trees exist only after this call, and Init works on them.
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    Init();
}

TframeBackupItems::~TframeBackupItems()
{
    // The nodes go while the look-ups their free handlers touch are still here.
    ui->tvBackupItems->Model()->Clear();
    ui->tvSyncItems->Model()->Clear();
    // Runs after both trees are empty, since it drops the view settings of this frame.
    Done();
}

// ---- set-up --------------------------------------------------------------------------------------

void TframeBackupItems::Init()
{
    // The trees come first; the menu's slots and its state function read the active tree.
    SetUpTrees();
    FMenu = new QMenu(this);
    FMenu->setObjectName(QStringLiteral("pmProfileItems"));
    // Makes one menu entry. The object name matters: pmProfileItemsPopup finds the entries by it,
    // so a rename here must be repeated there.
    auto add = [this](const char* name, const QString& text, void (TframeBackupItems::*slot)(),
                      const QKeySequence& key = {}) {
        QAction* action = FMenu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        // The shortcut works while the focus is in this frame or one of its children. Qt needs the
        // action to belong to the frame for that, hence the addAction call below.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // A null slot leaves the entry unconnected; the caller then connects the returned action
        // itself.
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        addAction(action);
        return action;
    };
    add("menuBINew", ZEVTranslate("Add Item..."), &TframeBackupItems::menuBINewClick);
    FMenu->addSeparator();
    add("menuBIMoveUp", ZEVTranslate("Move Up"), &TframeBackupItems::menuBIMoveUpClick);
    add("menuBIMoveDown", ZEVTranslate("Move Down"), &TframeBackupItems::menuBIMoveDownClick);
    FMenu->addSeparator();
    add("menuBIExploreFolderLeft", ZEVTranslate("Explore Left Folder"), &TframeBackupItems::menuBIExploreFolderLeftClick);
    add("menuBIExploreFolderRight", ZEVTranslate("Explore Right Folder"),
        &TframeBackupItems::menuBIExploreFolderRightClick);
    FMenu->addSeparator();
    add("menuBIInclude", ZEVTranslate("Include"), &TframeBackupItems::menuBIIncludeClick);
    add("menuBIExclude", ZEVTranslate("Exclude"), &TframeBackupItems::menuBIExcludeClick);
    add("menuBIFilters", ZEVTranslate("Filters..."), &TframeBackupItems::menuBIFiltersClick);
    FMenu->addSeparator();
    add("menuBIView", ZEVTranslate("View"), &TframeBackupItems::menuBIViewClick, QKeySequence(Qt::Key_F3));
    add("menuBICompare", ZEVTranslate("Compare"), &TframeBackupItems::menuBICompareClick,
        QKeySequence(Qt::CTRL | Qt::Key_F3));
    add("menuBIExecute", ZEVTranslate("Execute..."), &TframeBackupItems::menuBIExecuteClick);
    add("menuBIExploreFolder", ZEVTranslate("Explore Folder"), &TframeBackupItems::menuBIExploreFolderClick);
    add("menuBIViewRegistry", ZEVTranslate("View..."), &TframeBackupItems::menuBIViewRegistryClick);
    FMenu->addSeparator();
    add("menuBIDelete", ZEVTranslate("&Delete..."), &TframeBackupItems::menuBIDeleteClick,
        QKeySequence(Qt::Key_Delete));
    FMenu->addSeparator();
    add("menuViewSettings", ZEVTranslate("View Mode..."), &TframeBackupItems::menuViewSettingsClick);
    // Browse has no handler in this frame; its trigger is passed on as the signal BrowseRequested.
    QAction* browse = add("menuBIBrowse", ZEVTranslate("Browse..."), nullptr);
    connect(browse, &QAction::triggered, this, &TframeBackupItems::BrowseRequested);
    browse->setVisible(false);
    FMenu->addSeparator();
    add("menuBIProperties", ZEVTranslate("&Properties..."), &TframeBackupItems::menuBIPropertiesClick);
    // The entries are shown, hidden and enabled for the focused node each time the menu is about
    // to open.
    connect(FMenu, &QMenu::aboutToShow, this, &TframeBackupItems::pmProfileItemsPopup);
    // Defaults the owner can change after construction. With LockProfileOnChange off this frame
    // neither locks nor saves the profile.
    LockProfileOnChange = true;
    HideBrowseCommand = true;
    UseOwnViewSettings = false;
    FProfile = nullptr;
    ui->pcProfileItems->setCurrentWidget(ui->tsBackupItems);
}

void TframeBackupItems::Done()
{
    FOwnViewSettings.reset();
}

void TframeBackupItems::SetUpTrees()
{
    // May be null; the trees then work without images.
    TZEVBDataModule* module = TZEVBDataModule::Instance();
    TZEVVirtualTree* backup = ui->tvBackupItems;
    // The position of a column is its number in BackupCellText, CompareBackupNodes and
    // ButtonColumnBackup, so a change of order here has to be made there as well.
    backup->SetHeaderColumns({{ZEVTranslate("Name"), {}},
                              {ZEVTranslate("Size"), {}, Qt::AlignRight},
                              {ZEVTranslate("Type"), {}, Qt::AlignRight},
                              {ZEVTranslate("Date"), {}},
                              {ZEVTranslate("Attributes"), {}},
                              {ZEVTranslate("Status"), {}, Qt::AlignRight},
                              {ZEVTranslate("Comment"), {}},
                              {QStringLiteral("..."), QStringLiteral("...")}},
                             {250, 100, 100, 100, 60, 100, 10, 23});
    // Attributes and Comment start hidden, but BackupCellText supplies their text, so they can be
    // switched on.
    backup->header()->setSectionHidden(4, true);
    backup->header()->setSectionHidden(6, true);
    // A long folder keeps its last part: two folders under one parent stay apart.
    ElidePathColumnsInTheMiddle(backup, {0});
    backup->setSelectionMode(QAbstractItemView::ExtendedSelection);
    backup->setSelectionBehavior(QAbstractItemView::SelectRows);
    backup->setAcceptDrops(true);
    backup->viewport()->setAcceptDrops(true);
    // In a Qt item view drag and drop events arrive at the viewport and not at the view itself, so
    // the filter is installed there.
    backup->viewport()->installEventFilter(this);
    backup->setContextMenuPolicy(Qt::CustomContextMenu);
    TZEVNodeModel* model = backup->Model();
    if (module)
        model->SetImages(module->ImageListTreeViews(), module->ImageListTreeViewsEx());
    model->OnGetText = [this](const TZEVTreeNode* node, int column) { return BackupCellText(node, column); };
    model->OnCompareNodes = [this](const TZEVTreeNode* a, const TZEVTreeNode* b, int column) {
        return CompareBackupNodes(a, b, column);
    };
    // Excluded entries are struck out. The ones excluded by their own path get a colour different
    // from those left out by other filters, which shows where Include applies.
    model->OnPaintText = [](const TZEVTreeNode* node, int) {
        TZEVBTextLook look;
        if (node->Data.Flags & FlagExcluded) {
            look.StrikeOut = true;
            look.Colour = (node->Data.Flags & FlagExcludedByPath) ? QColor(0, 128, 128) : QColor(Qt::gray);
        }
        return look;
    };
    // A group node owns the TZEVBackupGroupInfo that GetGroupNode may have attached, and it is
    // deleted here. For other kinds Data.Object is only borrowed and must not be deleted.
    model->OnFreeNode = [this](TZEVTreeNode* node) {
        if (node->Data.Kind == nkStorageGroup)
            delete qobject_cast<TZEVBackupGroupInfo*>(node->Data.Object);
        // Keeps FItemNodes free of pointers to nodes that no longer exist.
        if (node->Data.Kind == nkBackupItem)
            ForgetItemNode(node);
    };

    TZEVVirtualTree* sync = ui->tvSyncItems;
    // Column numbers here are the ones SyncCellText and ButtonColumnSync use.
    sync->SetHeaderColumns({{ZEVTranslate("Left Folder"), {}},
                            {ZEVTranslate("Right Folder"), {}},
                            {ZEVTranslate("Comment"), {}},
                            {QStringLiteral("..."), QStringLiteral("...")}},
                           {257, 250, 10, 23});
    sync->header()->setSectionHidden(2, true);
    ElidePathColumnsInTheMiddle(sync, {0, 1});
    sync->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sync->setSelectionBehavior(QAbstractItemView::SelectRows);
    sync->setContextMenuPolicy(Qt::CustomContextMenu);
    if (module)
        sync->Model()->SetImages(module->ImageListTreeViews(), module->ImageListTreeViewsEx());
    sync->Model()->OnGetText = [this](const TZEVTreeNode* node, int column) { return SyncCellText(node, column); };
    // Sync groups get no info object in GetGroupNode, so there is nothing to delete for them, only
    // the look-up entry to drop.
    sync->Model()->OnFreeNode = [this](TZEVTreeNode* node) {
        if (node->Data.Kind == nkBackupItem)
            ForgetItemNode(node);
    };

    for (TZEVVirtualTree* tree : {backup, sync}) {
        connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
            // The clicked node gets the focus before the menu opens, because MenuState and the
            // commands work on the focused node. A click on the empty area keeps the old focus.
            if (TZEVTreeNode* node = tree->NodeAt(pos))
                tree->SetFocusedNode(node);
            FMenu->popup(tree->viewport()->mapToGlobal(pos));
        });
        connect(tree, &TZEVVirtualTree::OnNodeButtonClick, this,
                [this](TZEVVirtualTree* sender, TZEVTreeNode* node, int, int) { ItemProperties(sender, node); });
        connect(tree, &QTreeView::doubleClicked, this, [this, tree](const QModelIndex& index) {
            TZEVTreeNode* node = tree->Model()->NodeFromIndex(index);
            // Groups and folders are left out, so a double click on them has only the tree's own
            // effect.
            if (node && (IsFileNode(node->Data.Kind) || node->Data.Kind == nkBackupItem))
                ItemProperties(tree, node);
        });
    }
    // Connected for the backup tree alone; sync pairs have no content to list. It also fires for
    // nodes already listed, where ExpandNode returns at once.
    connect(backup, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (TZEVTreeNode* node = ui->tvBackupItems->Model()->NodeFromIndex(index))
            ExpandNode(node);
    });
}

// The item of a node may be gone already: the node is looked up, never its object.
void TframeBackupItems::ForgetItemNode(TZEVTreeNode* node)
{
    for (auto it = FItemNodes.begin(); it != FItemNodes.end(); ++it)
        if (it.value() == node) {
            // Erasing makes the iterator invalid, so the search must end here.
            FItemNodes.erase(it);
            return;
        }
}

// Gives the settings this frame works with: its own when UseOwnViewSettings is set, else the
// program's, else its own again when there are no program settings. The frame's own object is made
// on first use. Callers get a borrowed pointer and must not delete it.
TProfileItemsViewSettings* TframeBackupItems::GetViewSettings()
{
    if (UseOwnViewSettings) {
        if (!FOwnViewSettings)
            FOwnViewSettings.reset(new TProfileItemsViewSettings());
        return FOwnViewSettings.get();
    }
    if (TZVBSettings* settings = GlobalProgramSettings())
        return settings->ProfileItemsViewSettings();
    if (!FOwnViewSettings)
        FOwnViewSettings.reset(new TProfileItemsViewSettings());
    return FOwnViewSettings.get();
}

// The visible page decides which tree is active. Helpers that look up or add nodes rely on this,
// so the page has to be set before they are called.
TZEVVirtualTree* TframeBackupItems::GetActiveTree() const
{
    return ui->pcProfileItems->currentWidget() == ui->tsSyncItems ? ui->tvSyncItems : ui->tvBackupItems;
}

TZEVVirtualTree* TframeBackupItems::BackupTree() const
{
    return ui->tvBackupItems;
}

TZEVVirtualTree* TframeBackupItems::SyncTree() const
{
    return ui->tvSyncItems;
}

// ---- filling -------------------------------------------------------------------------------------

void TframeBackupItems::ShowProfile(TBackupSet* profile, bool browse)
{
    FProfile = profile;
    // Remembered for Refresh, so a rebuilt tree has the same browse mode.
    FBrowse = browse;
    if (!profile) {
        ui->pcProfileItems->setCurrentWidget(ui->tsBackupItems);
        // Both trees are emptied, as either may hold nodes of the profile shown before.
        ui->tvBackupItems->Model()->Clear();
        ui->tvSyncItems->Model()->Clear();
        FItemNodes.clear();
        return;
    }
    const bool sync = profile->BackupSetType == bsSync;
    // Has to come before GetActiveTree, which picks the tree by the current page.
    ui->pcProfileItems->setCurrentWidget(sync ? ui->tsSyncItems : ui->tsBackupItems);
    TZEVVirtualTree* tree = GetActiveTree();
    TZEVNodeModel* model = tree->Model();
    FFilling = true;
    model->BeginUpdate();
    // Freeing the nodes also removes their entries from FItemNodes by way of OnFreeNode.
    model->Clear();
    TBackupItems* items = profile->GetBackupItems();
    QList<TZEVTreeNode*> toExpand;
    if (items->Count() == 0) {
        TZEVBNodeData data;
        // A placeholder row. Its object is the profile and not an item, so NodeItem returns null
        // for it and the item commands do nothing.
        data.Kind = nkPlain;
        data.Caption = ZEVTranslate("<empty>");
        data.Object = profile;
        data.ImageIndex = -1;
        data.StateFlag = StateLoaded;
        model->AddChild(nullptr, std::move(data));
    } else {
        if (TBackupSetManager* controller = GlobalBackupSetManager())
            controller->ResolveItemPaths(profile);
        TProfileItemsViewSettings* settings = GetViewSettings();
        for (int i = 0; i < items->Count(); ++i) {
            TBackupItem* item = items->GetItem(i);
            // Without grouping the parent is null and the items become top-level nodes.
            TZEVTreeNode* parent = settings->GroupByCat ? GetGroupNode(item) : nullptr;
            TZEVTreeNode* node = AddItemNode(parent, item, i);
            // The first comment line replaces a text such as "Folder does not exist" that
            // AddItemNode may have set; the overlay still marks the missing source.
            const QStringList comment = item->GetComment()->Items();
            if (node && !comment.isEmpty())
                node->Data.Text2 = comment.first();
            // The same group is added once per item in it. That costs a repeated expand call but
            // changes nothing.
            if (settings->AutoExpand && parent)
                toExpand.append(parent);
        }
    }
    model->EndUpdate();
    // Gives item nodes the "..." button in the last column of the tree in use. The walk covers the
    // nodes made so far; those added by a later expansion are not visited.
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Data.Kind == nkBackupItem || node->Data.Kind == 0)
            node->ButtonColumn = sync ? ButtonColumnSync : ButtonColumnBackup;
    // Sub-groups get the button too, as ItemProperties can open their group editor.
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Data.Kind == nkStorageSubGroup)
            node->ButtonColumn = ButtonColumnBackup;
    // Ancestors first, so each expansion shows.
    for (TZEVTreeNode* node : toExpand) {
        QList<TZEVTreeNode*> chain;
        // Walks up from the group and puts each parent in front, so the chain begins at the
        // top-level node.
        for (TZEVTreeNode* p = node; p; p = p->Parent())
            chain.prepend(p);
        for (TZEVTreeNode* p : chain)
            tree->expand(model->IndexOf(p));
    }
    // Sorted after the whole tree is built, when all groups have their children.
    tree->SortTree();
    FFilling = false;
    // MenuState and the commands need a focused node, so the first one gets the focus.
    if (model->FirstNode())
        tree->SetFocusedNode(model->FirstNode());
}

void TframeBackupItems::Refresh()
{
    // Every node is made anew, so callers must not use node pointers from before this call.
    // Without a profile it empties both trees.
    ShowProfile(FProfile, FBrowse);
}

void TframeBackupItems::Clear()
{
    GetActiveTree()->Model()->Clear();
    FItemNodes.clear();
    FProfile = nullptr;
}

// Group, sub-group, category and server nodes: looked up by key (without case) and kind.
TZEVTreeNode* TframeBackupItems::FindNode(const QString& key, int kind) const
{
    const TZEVNodeModel* model = GetActiveTree()->Model();
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Data.Kind == kind && node->Data.KeyPath.compare(key, Qt::CaseInsensitive) == 0)
            return node;
    return nullptr;
}

// Returns the node an item belongs under, making the missing levels on the way: group, sub-group,
// category. An item of group "$BACKUP" with the path "C:\Data" ends under
// "$BACKUP\BIGROUPLOCALFILES". Server nodes are a further level, which AddItemNode adds.
TZEVTreeNode* TframeBackupItems::GetGroupNode(TBackupItem* item)
{
    TZEVNodeModel* model = GetActiveTree()->Model();
    // Caption, image and order count only when the node is made; one found by its key is returned
    // as it is.
    auto findOrMake = [&](TZEVTreeNode* parent, const QString& key, int kind, const QString& caption, int image,
                          int groupOrder) {
        if (TZEVTreeNode* node = FindNode(key, kind))
            return node;
        TZEVBNodeData data;
        data.Kind = uint8_t(kind);
        data.Caption = caption;
        data.KeyPath = key;
        data.ImageIndex = image;
        data.GroupOrder = groupOrder;
        data.StateFlag = StateLoaded;
        return model->AddChild(parent, std::move(data));
    };
    // Sync pairs have one level of groups, chosen by what is on the right side: an FTP folder, a
    // folder or a zip file.
    if (item->GetBIType() == biSync) {
        QString key, caption;
        if (item->SyncParams()->SyncType == syncLocalFTP) {
            key = QStringLiteral("$SYNC\\FOLDER_FTPFOLDER");
            caption = ZEVTranslate("Folder <-> FTP Folder");
        } else if (item->FolderParams2()->FileType == ftFolder) {
            key = QStringLiteral("$SYNC\\FOLDER_FOLDER");
            caption = ZEVTranslate("Folder <-> Folder");
        } else {
            key = QStringLiteral("$SYNC\\FOLDER_ZIP");
            caption = ZEVTranslate("Folder <-> Zip File");
        }
        return findOrMake(nullptr, key, nkStorageGroup, caption, 2, 0);
    }
    // The default is written into the item itself. DeleteGroup compares item->Group with the key
    // of the node, so both must hold the same text.
    if (item->Group.isEmpty())
        item->Group = QStringLiteral("$BACKUP");
    TZEVTreeNode* group = FindNode(item->Group, nkStorageGroup);
    if (!group) {
        // The caption is the item's group title, else a fixed title for the default group, else
        // the group name itself.
        QString caption = item->GroupTitle;
        if (caption.isEmpty())
            caption = item->Group == QLatin1String("$BACKUP") ? ZEVTranslate("Standard Items") : item->Group;
        group = findOrMake(nullptr, item->Group, nkStorageGroup, caption, 2, 0);
        // Only the item that causes the group node to be made gives it the icon and the info
        // object.
        if (item->LinkedWithPlugin) {
            group->Data.NamedIconIndex = NamedIcon(QStringLiteral("BI_") + item->Group, item->GroupIconData);
            // Owned by the node from here on and deleted in OnFreeNode.
            auto* info = new TZEVBackupGroupInfo();
            // ItemProperties reads this to choose between the group editor and the path
            // properties.
            info->IsPluginItem = item->GetPluginItemDefinition()->ItemType == biPlugin;
            group->Data.Object = info;
        }
    }
    TZEVTreeNode* parent = group;
    // The key is group, backslash, sub-group. ItemProperties and the delete command split it at
    // the first backslash.
    if (!item->SubGroup.isEmpty())
        parent = findOrMake(group, item->Group + BS + item->SubGroup, nkStorageSubGroup, item->SubGroup, 35, 0);
    // Plugin items have no category and stand directly below the group or sub-group.
    if (item->GetBIType() == biPlugin)
        return parent;
    int kind = 0, image = 23, order = 0;
    QString word;
    switch (item->GetBIType()) {
    case biFiles:
        // A path with two leading backslashes goes to the network category, any other to the local
        // one.
        if (StartsAsUNC(item->FolderParams()->GetPath())) {
            kind = nkCatNetwork; image = 27; order = 1; word = QStringLiteral("BIGROUPNETWORKFILES");
        } else {
            kind = nkCatLocal; image = 23; order = 0; word = QStringLiteral("BIGROUPLOCALFILES");
        }
        break;
    case biRegistry: kind = nkCatRegistry; image = 24; order = 2; word = QStringLiteral("BIGROUPREGISTRY"); break;
    case biFTPFiles: kind = nkCatFTP; image = 31; order = 3; word = QStringLiteral("BIGROUPFTPFILES"); break;
    // No word is set here, so the key is the parent's key with a bare backslash. The kind still
    // tells the node apart in FindNode.
    case biRemoteWS: kind = nkCatRemote; image = 27; order = 4; break;
    default: return parent;
    }
    QString title;
    TBackupSetManager::GetCategoryTitle(kind, title);
    return findOrMake(parent, parent->Data.KeyPath + BS + word, kind, title, image, order);
}

// Finds or makes the node of a server. The group is part of the key, so one server used in two
// groups gets a node in each of them.
TZEVTreeNode* TframeBackupItems::ServerNode(TZEVTreeNode* parent, const QString& group, const QString& server, int kind,
                                            int image)
{
    if (TZEVTreeNode* node = FindNode(group + BS + server, kind))
        return node;
    TZEVBNodeData data;
    data.Kind = uint8_t(kind);
    data.Caption = server;
    data.KeyPath = group + BS + server;
    data.ImageIndex = image;
    data.StateFlag = StateLoaded;
    return GetActiveTree()->Model()->AddChild(parent, std::move(data));
}

// Builds the node of one item. The type decides on caption, key, images and whether the content
// can be listed later. For network and FTP items the parent may be replaced by a server node. The
// caller gets the new node back and may still change its data.
TZEVTreeNode* TframeBackupItems::AddItemNode(TZEVTreeNode* parent, TBackupItem* item, int index)
{
    TZEVNodeModel* model = GetActiveTree()->Model();
    // False for sync profiles even when grouping is switched on, as the captions and servers below
    // concern backup items only.
    const bool grouped = GetViewSettings()->GroupByCat && FProfile && FProfile->BackupSetType != bsSync;
    TZEVBNodeData data;
    data.Kind = nkBackupItem;
    data.Object = item;
    data.Caption = item->GetDescription();
    // Nodes start as loaded; the cases below set 0 only where there is a folder to list.
    data.StateFlag = StateLoaded;
    // The icon name is made of the group and the plugin's item string, so items with the same two
    // share one registered icon.
    auto pluginIcon = [&] {
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        return NamedIcon(QStringLiteral("BI_") + item->Group + QLatin1Char('_') + def->ItemStr, def->IconData);
    };
    switch (item->GetBIType()) {
    case biFiles: {
        TZEVFolderParams* params = item->FolderParams();
        const QString path = params->GetPath();
        // Paths show in this system's form.
        if (item->CustomTitle.isEmpty())
            data.Caption = NativePath(path);
        if (grouped && (item->LinkedWithPlugin || !item->CustomTitle.isEmpty()))
            data.Caption = item->CustomTitle.isEmpty() ? data.Caption : item->CustomTitle;
        // Under the network category a server level is put in between and the server leaves the
        // caption: "\\srv\data\docs" becomes "data\docs" below "srv". A custom title is kept.
        if (grouped && parent && parent->Data.KeyPath.compare(item->Group + BS + QLatin1String("BIGROUPNETWORKFILES"),
                                                              Qt::CaseInsensitive) == 0) {
            QString server, rest;
            SplitUNC(path, server, rest);
            parent = ServerNode(parent, item->Group, server, nkNetworkServer, 23);
            if (item->CustomTitle.isEmpty())
                data.Caption = rest;
        }
        // One look at the disk gives both the check for existence and the size, date and
        // attributes.
        FileEntry entry;
        const bool exists = StatEntry(NativePath(path), entry);
        if (params->FileType == ftFile) {
            data.KeyPath = path;
            // A directory found where the item expects a file counts as missing.
            if (exists && entry.type != EntryType::Directory) {
                data.Size = entry.size;
                data.Date = DosOfSeconds(entry.mtimeSec);
                data.Attributes = int32_t(entry.attributes);
            } else {
                data.Overlay = 1;
                data.Text2 = ZEVTranslate("File does not exist");
            }
            data.ImageIndex = 12;
            data.GroupOrder = grouped ? 2 : 0;
        } else {
            // The closing backslash makes this key the prefix for the keys of listed children.
            data.KeyPath = WithTrailingBackslash(path);
            data.GroupOrder = grouped ? 1 : 0;
            data.ImageIndex = 10;
            // A plugin icon goes before a macro image, and both before the plain folder image.
            if (item->LinkedWithPlugin)
                data.NamedIconIndex = pluginIcon();
            else if (!params->CustomPath.isEmpty())
                data.ImageIndex = MacroImage(params->CustomPath);
            // Only an existing directory is opened for listing. A missing one, or a file in its
            // place, stays loaded and cannot be expanded.
            if (exists && entry.type == EntryType::Directory) {
                data.StateFlag = 0;
                data.Date = DosOfSeconds(entry.mtimeSec);
                data.Attributes = int32_t(entry.attributes);
            } else {
                data.Overlay = 1;
                data.Text2 = ZEVTranslate("Folder does not exist");
            }
        }
        break;
    }
    case biRegistry:
        data.KeyPath = item->RegistryParams()->Key;
        if (grouped)
            data.Caption = item->CustomTitle.isEmpty() ? item->RegistryParams()->Key : item->CustomTitle;
        data.ImageIndex = 30;
        if (item->LinkedWithPlugin)
            data.NamedIconIndex = pluginIcon();
        else if (!item->RegistryParams()->CustomKey.isEmpty())
            data.ImageIndex = MacroImage(item->RegistryParams()->CustomKey, 30);
        break;
    case biFTPFiles: {
        TZEVFTPParams* params = item->FTPParams();
        if (grouped) {
            data.Caption = params->FTPPath;
            // Grouped FTP items go below a node named user@host, so two accounts on one host get
            // separate nodes.
            if (parent) {
                TZEVFTPConnectionParams* c = params->GetFTPConnectionParams();
                const QString server = QString::fromUtf8(c->UserName) + QLatin1Char('@') + QString::fromUtf8(c->Host);
                parent = ServerNode(parent, item->Group, server, nkFTPServer, 32);
            }
        }
        // FTP keys begin with a slash and folder keys also end in one: "pub/data" becomes
        // "/pub/data" for a file and "/pub/data/" for a folder.
        data.KeyPath = TZEVFTP::IncludeLeadingSlash(params->FTPPath);
        if (params->FTPFileType == ftFile) {
            data.ImageIndex = 12;
            // The server is not asked while the tree is filled; only an empty path counts as
            // missing. Whether the target exists shows on expansion.
            if (params->FTPPath.isEmpty()) {
                data.Overlay = 1;
                data.Text2 = ZEVTranslate("File does not exist");
            }
        } else {
            data.ImageIndex = 10;
            if (!params->FTPPath.isEmpty()) {
                data.StateFlag = 0;
                data.KeyPath = TZEVFTP::IncludeTrailingSlash(data.KeyPath);
            } else {
                data.Overlay = 1;
                data.Text2 = ZEVTranslate("Folder does not exist");
            }
        }
        break;
    }
    case biSync:
        data.KeyPath = data.Caption;
        data.ImageIndex = item->SyncParams()->SyncType == syncLocalFTP ? 32
                          : item->FolderParams2()->FileType == ftFolder ? 45
                                                                         : 13;
        // The position in the profile, counted from 1.
        data.GroupOrder = index + 1;
        data.Text2.clear();
        break;
    case biPlugin:
        data.GroupOrder = grouped ? 1 : 0;
        data.ImageIndex = 10;
        data.NamedIconIndex = pluginIcon();
        if (grouped && !item->CustomTitle.isEmpty())
            data.Caption = item->CustomTitle;
        break;
    // An item of unknown type becomes a plain row without an object. It is not entered in
    // FItemNodes and no item command reaches it.
    default:
        data.Kind = nkPlain;
        data.Caption = ZEVTranslate("Invalid item");
        data.Object = nullptr;
        data.ImageIndex = 17;
        break;
    }
    // The data is moved into the node, so everything below reads node->Data.
    TZEVTreeNode* node = model->AddChild(parent, std::move(data));
    // Lets ShowItemSize, the delete functions and the move commands find the node by its item.
    if (node->Data.Kind == nkBackupItem)
        FItemNodes.insert(item, node);
    // Without browse mode a folder gets no placeholder and so nothing to expand.
    if (node->Data.StateFlag == 0 && FBrowse) {
        // Only local folders are checked for being empty. An FTP folder would need a connection
        // for that, so it gets the placeholder unseen.
        const bool empty = item->GetBIType() == biFiles && TBackupSetManager::IsFolderEmpty(node->Data.KeyPath);
        if (!empty)
            AddScanningNode(model, node);
        else
            node->Data.StateFlag = StateLoaded;
    }
    // The content of a plugin item is part of the item, so it is added at once and not on
    // expansion.
    if (item->GetBIType() == biPlugin)
        AddPluginSubNodes(node, item);
    return node;
}

void TframeBackupItems::AddPluginSubNodes(TZEVTreeNode* itemNode, TBackupItem* item)
{
    // The plugin's entries are a flat list linked by ParentNodeID. The code below turns them into
    // a tree under the item's node.
    TZEVNodeList* list = item->GetAdvancedPluginItemData()->GetNodeList();
    TZEVNodeModel* model = GetActiveTree()->Model();
    // List positions already placed. Positions and not IDs are kept, so entries that repeat an ID
    // are still placed once each, and links that form a circle cannot loop for ever.
    std::set<int> added;
    QHash<QByteArray, TZEVTreeNode*> byID;
    const QString prefix = QStringLiteral("BI_") + item->Group + QLatin1Char('_') + item->GetPluginItemDefinition()->ItemStr;
    auto addNode = [&](TZEVTreeNode* parent, TZEVNodeItem* n) {
        TZEVBNodeData data;
        data.Caption = n->Title;
        // The nodes carry the plugin item, so NodeItem works for them as for listed files.
        data.Object = item;
        data.Size = n->Size;
        data.Date = n->FileDate;
        data.StateFlag = StateLoaded;
        // Type 1 is a folder, anything else a file; attributes are taken over for files only.
        if (n->NodeType == 1) {
            data.Kind = nkPluginFolder;
            data.ImageIndex = 10;
        } else {
            data.Kind = nkPluginFile;
            data.ImageIndex = 12;
            data.Attributes = int32_t(n->Attr);
        }
        // The entry's icon ID is appended to the item's prefix, which keeps equal IDs of different
        // plugins apart.
        data.NamedIconIndex = NamedIcon(prefix + QLatin1Char('_') + QString::fromUtf8(n->IconID), n->IconData);
        return model->AddChild(parent, std::move(data));
    };
    // Breadth first from the roots; each node item once, whatever its links say.
    QList<QPair<QByteArray, TZEVTreeNode*>> queue;
    for (int i = 0; i < list->Count(); ++i) {
        TZEVNodeItem* n = list->GetItem(i);
        // Roots have an empty parent ID or "0". An entry that no chain of parents connects to a
        // root is never reached and gets no node.
        if (n->ParentNodeID.isEmpty() || n->ParentNodeID == "0") {
            added.insert(i);
            queue.append({n->NodeID, addNode(itemNode, n)});
        }
    }
    while (!queue.isEmpty()) {
        // With A as root, B below A and C below B, the first round takes A and adds B, the next
        // takes B and adds C, the last finds nothing. Each round goes through the whole list, so
        // the cost grows with the square of its length.
        const auto [id, parent] = queue.takeFirst();
        for (int i = 0; i < list->Count(); ++i) {
            TZEVNodeItem* n = list->GetItem(i);
            if (added.count(i) || n->ParentNodeID != id)
                continue;
            added.insert(i);
            // The new node is queued with its ID, so that its own children are attached to it.
            queue.append({n->NodeID, addNode(parent, n)});
        }
    }
}

// ---- lazy listing --------------------------------------------------------------------------------

TBackupItem* TframeBackupItems::NodeItem(const TZEVTreeNode* node) const
{
    // Null for a null node and for nodes whose object is something else, such as the profile or a
    // group info. For a listed file or folder it is the item it belongs to.
    return node ? qobject_cast<TBackupItem*>(node->Data.Object) : nullptr;
}

// Entry point of the lazy listing. It can be called for any node at any time, as nodes that are
// loaded, of another kind or without an item are left alone.
void TframeBackupItems::ExpandNode(TZEVTreeNode* node)
{
    if (!node || node->Data.StateFlag != 0)
        return;
    const int kind = node->Data.Kind;
    if (kind != nkBackupItem && kind != nkFolder && kind != nkFTPFolder && kind != nkMacroFolder)
        return;
    TBackupItem* item = NodeItem(node);
    if (!item)
        return;
    TZEVBusyCursor busy;
    // The item's type decides and not the node's kind, since a subfolder is listed the same way as
    // the item above it.
    if (item->GetBIType() == biFTPFiles)
        ExpandFTPFolder(node, item);
    else
        ExpandLocalFolder(node, item);
}

void TframeBackupItems::ExpandLocalFolder(TZEVTreeNode* node, TBackupItem* item)
{
    if (!FProfile)
        return;
    TZEVNodeModel* model = ui->tvBackupItems->Model();
    TProfileItemsViewSettings* settings = GetViewSettings();
    // The settings, flags and filters are read before the worker starts, so the worker uses these
    // values and does not touch the tree or the settings.
    const bool showIncluded = settings->ShowIncluded;
    const bool showExcluded = settings->ShowExcluded;
    // Set for an item given by a path macro. Its entries get the macro kinds, and excluded ones
    // are not shown.
    const bool macro = !item->FolderParams()->CustomPath.isEmpty();
    const bool subFolders = item->FolderParams()->SubFolders;
    const QString folderKey = WithTrailingBackslash(node->Data.KeyPath);
    TZEVBFilterOptionsList filters;
    FProfile->GetItemFilterOptions(item, filters);
    const QTranslator* translator = nullptr;

    // Filled by the worker and read after RunBehindProgress has returned. The lambda captures by
    // reference, so it must not outlive this call.
    QList<TListedEntry> listed;
    const bool complete = RunBehindProgress(this, folderKey, [&](std::atomic<bool>& cancel) {
        QList<FileEntry> entries;
        // A folder that cannot be read leaves the list empty.
        if (!ListDirectory(NativePath(folderKey), entries))
            return;
        // Included entries follow one view switch and excluded ones the other, with the macro rule
        // on top.
        auto shown = [&](bool included) { return included ? showIncluded : (showExcluded && !macro); };
        // Pass 1: folders.
        for (const FileEntry& e : entries) {
            // Tested once per entry, since evaluating a large folder can take long.
            if (cancel.load())
                return;
            // Folders are handled first, so they stand before the files in the list.
            if (e.type != EntryType::Directory)
                continue;
            TListedEntry l;
            l.Name = e.name;
            l.IsFolder = true;
            l.Date = DosOfSeconds(e.mtimeSec);
            l.Attributes = e.attributes;
            // With subfolders switched off each folder counts as excluded. Code stays 0 here, so
            // the Include command is not offered for it.
            if (subFolders) {
                // The filters get the path with its closing backslash, "C:\Data\Old\" for "Old" in
                // "C:\Data\". This is the same text as the node's key, which Exclude stores.
                l.Included = TBackupSetManager::IsFolderIncluded(&filters, folderKey + e.name + BS, TDateOfSeconds(e.mtimeSec),
                                                                 e.attributes, QString(), l.Reason, l.Code, translator) != 0;
            } else {
                l.Reason = ZEVTranslate("Subfolders excluded");
            }
            l.Shown = shown(l.Included);
            // This reads the disk again for each folder, so it is left out for those that will not
            // be shown or expanded.
            if (l.Shown && l.Included)
                l.Empty = TBackupSetManager::IsFolderEmpty(folderKey + e.name);
            // Added even when not shown. AddListedNodes skips it, but the file pass may need the
            // Included of the entry before.
            listed.append(l);
        }
        // With both switches off no file could be shown, so their evaluation is saved.
        if (!showIncluded && !showExcluded)
            return;
        // Pass 2: files (links and other entries are never entered).
        for (const FileEntry& e : entries) {
            if (cancel.load())
                return;
            if (e.type == EntryType::Directory)
                continue;
            TListedEntry l;
            l.Name = e.name;
            l.Size = e.size;
            l.Date = DosOfSeconds(e.mtimeSec);
            l.Attributes = e.attributes;
            // The filters judge a file by its full path, size, date and attributes.
            TZEVBFileProperties properties;
            properties.Path = folderKey + e.name;
            properties.Size = e.size;
            properties.Date = TDateOfSeconds(e.mtimeSec);
            properties.Attributes = e.attributes;
            // One failing evaluation must not end the listing. The file takes over the answer of
            // the entry before it, which may be a folder; the first entry counts as included.
            try {
                l.Included = TBackupSetManager::IsFileIncluded(&filters, properties, l.Reason, l.Code, translator) != 0;
            } catch (...) {
                // The previous answer stands.
                l.Included = listed.isEmpty() ? true : listed.last().Included;
            }
            l.Shown = shown(l.Included);
            listed.append(l);
        }
    });
    if (!complete)
        return; // stays lazy: the next expansion lists again
    // The placeholder goes only now, so a cancelled listing leaves the node as it was.
    RemoveScanningNode(model, node);
    // The macro kinds also keep the Exclude command away, which handles only the plain and FTP
    // kinds.
    AddListedNodes(model, node, item, listed, macro ? nkMacroFolder : nkFolder, macro ? nkMacroFile : nkFile, folderKey,
                   BS);
    FinishListing(node);
}

void TframeBackupItems::ExpandFTPFolder(TZEVTreeNode* node, TBackupItem* item)
{
    if (!FProfile)
        return;
    TZEVNodeModel* model = ui->tvBackupItems->Model();
    TZEVFTPParams* params = item->FTPParams();
    // For an item that refers to a stored server by its ID, the parameters of that server are
    // taken over first, so the connection is made with them.
    if (TZEVBWorkSettings* work = GlobalWorkSettings(); work && !params->FTPServerID.isEmpty())
        work->AssignFTPServerParams(params->GetFTPConnectionParams(), params->FTPServerID);
    TBackupSetManager* controller = GlobalBackupSetManager();
    TZEVFTPManager* pool = controller ? controller->FTPManager() : nullptr;
    const TZEVFTPConnectionParams* connection = params->GetFTPConnectionParams();
    // These results are written by the worker and read after RunNetworkStep has returned; the
    // connection error and the listing error are kept apart because they are shown differently.
    bool connected = true;
    QString connectError;
    TProfileItemsViewSettings* settings = GetViewSettings();
    const bool showIncluded = settings->ShowIncluded;
    const bool showExcluded = settings->ShowExcluded;
    const bool subFolders = params->SubFolders;
    const QString path = TZEVFTP::IncludeTrailingSlash(node->Data.KeyPath);
    TZEVBFilterOptionsList filters;
    FProfile->GetItemFilterOptions(item, filters);
    bool failed = false;
    QList<TListedEntry> listed;
    // The pool's connection is made and borrowed only while this thread waits.
    const bool complete = RunNetworkStep(this, path, [&](std::atomic<bool>& cancel) {
        // Null when there is no controller or the connection fails. The session is borrowed from
        // the pool and is not freed here.
        TZEVFTP* session = controller ? controller->GetFTPSession(connection) : nullptr;
        if (!session) {
            connected = false;
            connectError = pool ? QString::fromUtf8(pool->LastError()) : QString();
            return;
        }
        // The listing is asked for only after the change of directory has worked.
        if (!session->ChangeDir(path) || !session->List(true)) {
            failed = true;
            return;
        }
        TZEVFTPList* list = session->Listing();
        // A cancel ends the loop with part of the entries; that part is dropped further down
        // because complete is then false.
        for (int i = 0; i < list->Count() && !cancel.load(); ++i) {
            const TZEVFTPListItem* e = list->GetItem(i);
            // These two names stand for the folder itself and its parent. As nodes they would lead
            // round in circles.
            if (e->Name == QLatin1String(".") || e->Name == QLatin1String(".."))
                continue;
            TListedEntry l;
            l.Name = e->Name;
            // Kind 0 is a folder; everything else in the listing is treated as a file.
            l.IsFolder = e->Kind == 0;
            // A negative size is taken as 0, and BackupCellText shows no text for that.
            l.Size = e->Size < 0 ? 0 : e->Size;
            const QDateTime modified = e->Modified.isValid() ? e->Modified : QDateTime();
            // Without a valid time the date is 0, which leaves the Date column empty.
            l.Date = modified.isValid() ? int32_t(DateTimeToDos(modified, true)) : 0;
            const double date = modified.isValid() ? DateTimeToTDateTime(modified) : 0;
            if (l.IsFolder) {
                if (subFolders)
                    l.Included = TBackupSetManager::IsFolderIncluded(&filters, path + e->Name + QLatin1Char('/'), date, 0,
                                                                     QString(), l.Reason, l.Code) != 0;
                else
                    l.Reason = ZEVTranslate("Subfolders excluded");
                // Folders on a server are shown whatever the view switches say; the switches count
                // only for the files.
                l.Shown = true;
            } else {
                TZEVBFileProperties properties;
                properties.Path = path + e->Name;
                properties.Size = l.Size;
                properties.Date = date;
                // Marks the path as one on a server, which has slashes and no attributes.
                properties.IsFTP = 1;
                l.Included = TBackupSetManager::IsFileIncluded(&filters, properties, l.Reason, l.Code) != 0;
                l.Shown = l.Included ? showIncluded : showExcluded;
            }
            listed.append(l);
        }
    }, AbortFTPPool(pool));
    // Removed before the outcome is looked at, so each branch that stays lazy has to add a
    // placeholder again.
    RemoveScanningNode(model, node);
    if (!connected) {
        // Overlay 2 stands for a failed connection and 1 for a missing source. ShowItemSize clears
        // only the 1.
        node->Data.Overlay = 2;
        node->Data.Text2 = connectError;
        // A cancelled connect stays lazy: the next expansion tries again.
        if (complete)
            node->Data.StateFlag = StateLoaded;
        else
            AddScanningNode(model, node);
        model->InvalidateNode(node);
        return;
    }
    if (failed) {
        // A failed listing leaves no entries, so this line in the log is what tells it from an
        // empty folder.
        if (zevbmain::AppLog)
            zevbmain::AppLog->Add(QStringLiteral("[FTP] ") + ZEVTranslate("Cannot read directory") + QLatin1Char(' ') + path, 2);
    }
    if (!complete) {
        // StateFlag is still 0, so with the placeholder back the next expansion lists the folder
        // anew.
        AddScanningNode(model, node);
        return;
    }
    // Keys of FTP children are joined with a slash, as the server paths are.
    AddListedNodes(model, node, item, listed, nkFTPFolder, nkFTPFile, path, QLatin1Char('/'));
    FinishListing(node);
}

void TframeBackupItems::FinishListing(TZEVTreeNode* node)
{
    // Sorting may disturb which nodes are open, so the expanded nodes are restored after it and
    // the new one is opened last.
    ui->tvBackupItems->SortTree();
    RestoreExpandedNodes(ui->tvBackupItems);
    // This fires the expanded signal again. ExpandNode then finds the node loaded and returns, so
    // there is no second listing.
    ui->tvBackupItems->expand(ui->tvBackupItems->Model()->IndexOf(node));
}

// ---- cells and sorting ---------------------------------------------------------------------------

QString TframeBackupItems::BackupCellText(const TZEVTreeNode* node, int column) const
{
    const TZEVBNodeData& d = node->Data;
    // Taken from item nodes only. Listed files point at the same item, and without this test they
    // would be judged by its type instead of their own.
    const TBackupItem* item = d.Kind == nkBackupItem ? qobject_cast<const TBackupItem*>(d.Object) : nullptr;
    const bool fileLike = d.Kind == nkFile || d.Kind == nkFTPFile || d.Kind == nkMacroFile || IsSingleFileItem(item);
    switch (column) {
    case 0:
        return d.Caption;
    case 1:
        // Size 0 gives an empty cell, so an empty file looks like an entry whose size is not
        // known.
        return d.Size > 0 ? FormatThousands(QStringLiteral(","), d.Size) : QString();
    case 2:
        // An item's caption may be a title chosen by the user, so its type comes from the path;
        // for listed files the caption is the file name.
        return fileLike ? FileTypeName(d.Kind == nkBackupItem ? NativePath(d.KeyPath) : d.Caption) : QString();
    case 3:
        if (d.Date == 0)
            return {};
        return QLocale().toString(DosToDateTime(uint32_t(d.Date)).date(), QLocale::ShortFormat) + QLatin1Char(' ')
               + QLocale().toString(DosToDateTime(uint32_t(d.Date)).time(), QLocale::LongFormat);
    case 4:
        // FTP files are left out, as no attributes are read for them.
        return (d.Kind == nkFile || d.Kind == nkMacroFile || d.Kind == nkPluginFile || IsSingleFileItem(item))
                   ? AttributesToText(uint32_t(d.Attributes))
                   : QString();
    case 5:
        return (d.Flags & FlagExcluded) ? ZEVTranslate("Excluded") : QString();
    case 6:
        // Holds the first comment line, the note on a missing source or the reason for an
        // exclusion, whichever was set last.
        return d.Text2;
    default:
        return {};
    }
}

QString TframeBackupItems::SyncCellText(const TZEVTreeNode* node, int column) const
{
    const TBackupItem* item =
        node->Data.Kind == nkBackupItem ? qobject_cast<const TBackupItem*>(node->Data.Object) : nullptr;
    // Group rows and the row of an empty profile have no item and show their caption in the first
    // column only.
    if (!item)
        return column == 0 ? node->Data.Caption : QString();
    switch (column) {
    case 0:
        return NativePath(item->FolderParams()->GetPath());
    case 1:
        // The address is put together from host and path; the user name is not shown.
        if (item->SyncParams()->SyncType == syncLocalFTP)
            return QStringLiteral("ftp://") + QString::fromUtf8(item->FTPParams()->GetFTPConnectionParams()->Host)
                   + TZEVFTP::IncludeLeadingSlash(item->FTPParams()->FTPPath);
        return NativePath(item->FolderParams2()->GetPath());
    case 2:
        return node->Data.Text2;
    default:
        return {};
    }
}

int TframeBackupItems::CompareBackupNodes(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const
{
    // Without grouping all nodes compare as equal, so sorting gives no reason to leave the
    // profile's order, which is the one Move Up and Move Down change.
    if (FProfile && !const_cast<TframeBackupItems*>(this)->GetViewSettings()->GroupByCat)
        return 0;
    // A value no comparison returns. If it is still there after the call, the common comparison
    // made no decision and the column rules below apply.
    int result = -2;
    TZEVBEventHandler::CompareNodes(ui->tvBackupItems->Model(), a, b, column, result);
    if (result != -2)
        return result;
    switch (column) {
    // Compared as numbers, because as text "1,000" would come before "900".
    case 1: return a->Data.Size < b->Data.Size ? -1 : a->Data.Size > b->Data.Size ? 1 : 0;
    case 3: return a->Data.Date < b->Data.Date ? -1 : a->Data.Date > b->Data.Date ? 1 : 0;
    default:
        return BackupCellText(a, column).compare(BackupCellText(b, column), Qt::CaseInsensitive);
    }
}

// Shows a size that became known after the tree was filled. An item without a node in the tree is
// ignored.
void TframeBackupItems::ShowItemSize(TBackupItem* item, int64_t size, bool sourceMissing)
{
    TZEVTreeNode* node = FItemNodes.value(item);
    if (!node)
        return;
    node->Data.Size = size;
    // A missing source sets overlay 1. A found one clears only that: 1 becomes 0, while 2 for a
    // failed connection stays 2.
    node->Data.Overlay = sourceMissing ? 1 : (node->Data.Overlay == 1 ? 0 : node->Data.Overlay);
    node->Data.Text4 = QStringLiteral("size");
    GetActiveTree()->Model()->InvalidateNode(node);
}

// ---- locking -------------------------------------------------------------------------------------

bool TframeBackupItems::LockForChange()
{
    // True also when there is nothing to lock, so callers need only one test.
    if (!LockProfileOnChange || !FProfile)
        return true;
    // The lock is not counted. A second call changes nothing, and the first UnlockAfterChange
    // releases it, so a nested function must not unlock what its caller still needs.
    if (FLock->Locked)
        return true;
    if (TBackupSetManager* controller = GlobalBackupSetManager()) {
        // Any answer but 1 is a refusal, and Locked stays false.
        if (controller->LockProfile(FProfile, FLock->Handles) != 1)
            return false;
    } else if (FProfile->CheckInUse() || FProfile->IsBusy() || !FProfile->Lock(&FLock->Handles)) {
        ShowMessageBox(ZEVTranslate("Cannot open profile.") + QStringLiteral("\r\n") + ZEVTranslate("The profile is in use."),
                       mtWarning);
        return false;
    }
    FLock->Locked = true;
    return true;
}

void TframeBackupItems::UnlockAfterChange()
{
    // Does nothing without a held lock, so it may be called on each way out.
    if (!LockProfileOnChange || !FProfile || !FLock->Locked)
        return;
    // Released by the same route it was taken: by the controller if there is one, else by the
    // profile itself.
    if (TBackupSetManager* controller = GlobalBackupSetManager())
        controller->UnlockProfile(FProfile, FLock->Handles);
    else
        FProfile->Unlock(&FLock->Handles);
    FLock->Locked = false;
}

bool TframeBackupItems::SaveChange()
{
    // With LockProfileOnChange off nothing is written and true is returned; the change stays in
    // memory for the owner to save.
    if (!LockProfileOnChange || !FProfile)
        return true;
    // While this frame holds the lock its handles must be passed along; otherwise SaveProfile
    // works without them.
    const bool saved = FLock->Locked ? FProfile->SaveProfile(&FLock->Handles) : FProfile->SaveProfile();
    if (saved) {
        // Sent only after a successful save, so that other views do not take over a state that is
        // not on disk.
        MainHooks().SendProfileChanged(FProfile);
        return true;
    }
    // The message tells a profile in use from a file that could not be written.
    const QString why = FProfile->LastSaveResult() == TBackupSet::TSaveResult::InUse ? ZEVTranslate("The profile is in use.")
                                                                                        : ZEVTranslate("The profile file could not be written.");
    ShowMessageBox(ZEVTranslate("Cannot save profile.") + QStringLiteral("\r\n") + why, mtError);
    return false;
}

// True means that the change may go ahead, the opposite sense of CheckInUse in the profile. It
// takes no lock, so it suits short changes that are saved at once.
bool TframeBackupItems::CheckInUse()
{
    if (!LockProfileOnChange || !FProfile)
        return true;
    // Called for its effect only; IsBusy gives the answer right after it.
    FProfile->CheckInUse();
    if (!FProfile->IsBusy())
        return true;
    if (TBackupSetManager* controller = GlobalBackupSetManager())
        controller->ShowProfileInUse(FProfile, ZEVTranslate("Cannot edit backup set."));
    else
        ShowMessageBox(ZEVTranslate("Cannot edit backup set.") + QStringLiteral("\r\n") + ZEVTranslate("The profile is in use."),
                       mtWarning);
    return false;
}

void TframeBackupItems::ReopenProfile()
{
    // Opens the profile again through the controller when it is the open one, so that the rest of
    // the program follows; otherwise only this tree is rebuilt.
    TBackupSetManager* controller = GlobalBackupSetManager();
    if (controller && controller->OpenProfileObject() == FProfile)
        controller->OpenProfile(FProfile);
    else
        Refresh();
}

// ---- adding, editing, properties -----------------------------------------------------------------

int TframeBackupItems::AddItem(int kind, int subKind)
{
    if (!FProfile || !LockForChange())
        return 0;
    // A guarded pointer, because the profile may be deleted while the dialog is open; it is tested
    // after the dialog.
    QPointer<TBackupSet> profile = FProfile;
    int result = 0;
    if (kind == biSync)
        result = TfrmSyncPreview::ExecuteNew(this, profile);
    else if (DialogRunners().BackupItemAdd)
        result = DialogRunners().BackupItemAdd(profile, kind, subKind);
    // Released before SaveChange, which therefore saves without handles.
    UnlockAfterChange();
    // Kind 0 goes on whatever the dialog returned, so the profile is saved and shown again and the
    // result is 1. Other kinds need the result 1.
    if (!profile || (result != 1 && kind != 0))
        return 0;
    SaveChange();
    Refresh();
    return 1;
}

// Returns 1 when the item was changed or removed. The tree is not rebuilt here, so the caller has
// to call Refresh on 1.
int TframeBackupItems::EditItem(TBackupItem* item)
{
    if (!FProfile || !item || !LockForChange())
        return 0;
    int result = 0;
    if (item->GetBIType() == biSync)
        result = TfrmSyncPreview::ExecuteEdit(this, FProfile, item, true);
    else if (DialogRunners().BackupItemEdit)
        result = DialogRunners().BackupItemEdit(FProfile, item);
    // A plugin item with nothing selected would back up nothing, so its removal is offered, even
    // after a cancelled dialog.
    if (item->GetBIType() == biPlugin && item->GetAdvancedPluginItemData()->SelectionIsEmpty
        && ShowMessageBox(ZEVTranslate("Selection is empty. Remove this item?") + QStringLiteral("\r\n\r\n")
                              + item->GetDescription(),
                          mtConfirmation, mbYes | mbNo) == mrYes) {
        // Called without question, lock and save: the question was just asked, the lock is already
        // held and the save follows below. The item is gone after this line.
        DeleteItem(item, QString(), true, false);
        result = 1;
    }
    UnlockAfterChange();
    if (result != 1)
        return 0;
    SaveChange();
    return 1;
}

int TframeBackupItems::EditItemGroup(const QString& group, const QString& subGroup)
{
    if (!FProfile || !LockForChange())
        return 0;
    // Without a registered dialog the result is 0, the same as a cancel.
    const int result = DialogRunners().BackupItemEditGroup ? DialogRunners().BackupItemEditGroup(FProfile, group, subGroup)
                                                           : 0;
    UnlockAfterChange();
    if (result != 1)
        return 0;
    SaveChange();
    return 1;
}

void TframeBackupItems::ShowFileProperties(const QString& windowsPath, const QString& caption)
{
    FileEntry entry;
    TZEVBPropertiesRequest request;
    request.Title = caption;
    request.SaveCommentAllowed = false;
    const QString native = NativePath(windowsPath);
    // The file may have gone since the folder was listed, so this is checked before any line is
    // built.
    if (!StatEntry(native, entry)) {
        ShowMessageBox(ZEVTranslate("Cannot open") + QLatin1Char(' ') + native, mtError);
        return;
    }
    const QString type = entry.type == EntryType::Directory ? ZEVTranslate("Folder")
                         : entry.type == EntryType::Symlink ? ZEVTranslate("Link")
                                                            : FileTypeName(native);
    request.IconIndex = entry.type == EntryType::Directory ? 12 : 13;
    request.Lines.append({ZEVTranslate("Type") + QLatin1Char(':'), type});
    request.Lines.append({ZEVTranslate("Location") + QLatin1Char(':'), QFileInfo(native).absolutePath()});
    // A directory gets no Size line.
    if (entry.type != EntryType::Directory)
        request.Lines.append({ZEVTranslate("Size") + QLatin1Char(':'),
                              FormatThousands(QStringLiteral(","), entry.size) + QLatin1Char(' ') + ZEVTranslate("bytes")});
    const QFileInfo info(native);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(entry.mtimeSec).toLocalTime();
    request.Lines.append({ZEVTranslate("Modified") + QLatin1Char(':'), QLocale().toString(modified, QLocale::ShortFormat)});
    const QDateTime accessed = info.fileTime(QFileDevice::FileAccessTime);
    // Not every file system gives an access time; without one the line is left out.
    if (accessed.isValid())
        request.Lines.append({ZEVTranslate("Accessed") + QLatin1Char(':'), QLocale().toString(accessed, QLocale::ShortFormat)});
    request.Lines.append({ZEVTranslate("Attributes") + QLatin1Char(':'), AttributesToText(entry.attributes)});
    // The mask drops the file type bits and the rest is written in octal with four digits: 0100644
    // becomes 0644 and is shown as "0644".
    request.Lines.append({ZEVTranslate("Permissions") + QLatin1Char(':'),
                          QString::number(entry.mode & 07777, 8).rightJustified(4, QLatin1Char('0'))});
    TBackupSetManager* controller = GlobalBackupSetManager();
    // With an owner window its properties dialog takes the request; otherwise the same lines go
    // into a message box.
    if (controller && controller->Owner()) {
        controller->Owner()->ShowProperties(request);
        return;
    }
    QString text = caption;
    for (const auto& line : request.Lines)
        text += QStringLiteral("\r\n") + line.first + QLatin1Char(' ') + line.second;
    ShowMessageBox(text, mtInformation);
}

void TframeBackupItems::ItemProperties(TZEVVirtualTree* tree, TZEVTreeNode* node)
{
    // Both arguments may be null. The menu command passes none and so gets the focused node of the
    // active tree.
    if (!tree)
        tree = GetActiveTree();
    if (!node)
        node = tree->FocusedNode();
    if (!node)
        return;
    TBackupSetManager* controller = GlobalBackupSetManager();
    // Copies, because a Refresh in the cases below frees the node.
    const QString key = node->Data.KeyPath;
    const QString caption = node->Data.Caption;
    // A short dialog with the type only, for entries on a server or inside a plugin item, which
    // have no local file to look at.
    auto general = [&](int image, const QString& type) {
        TZEVBPropertiesRequest request;
        request.IconIndex = image;
        request.Title = caption;
        request.SaveCommentAllowed = false;
        request.Lines.append({ZEVTranslate("Type") + QLatin1Char(':'), type});
        if (controller && controller->Owner())
            controller->Owner()->ShowProperties(request);
        else
            ShowMessageBox(caption + QStringLiteral("\r\n") + request.Lines.first().first + QLatin1Char(' ') + type,
                           mtInformation);
    };
    switch (node->Data.Kind) {
    case nkBackupItem:
        // The node is dead after Refresh and must not be used again in this case.
        if (EditItem(NodeItem(node)) == 1)
            Refresh();
        break;
    case nkStorageGroup: {
        auto* info = qobject_cast<TZEVBackupGroupInfo*>(node->Data.Object);
        // Groups whose key starts with "$_" and that hold no pure plugin item open the group
        // editor; the others show path properties.
        if (key.startsWith(QLatin1String("$_")) && !(info && info->IsPluginItem)) {
            if (EditItemGroup(WithoutTrailingBackslash(key), QString()) == 1)
                Refresh();
        } else if (controller) {
            controller->ShowPathProperties(WithoutTrailingBackslash(key), caption);
        }
        break;
    }
    case nkStorageSubGroup: {
        // The first backslash separates group and sub-group: "$_Mail\Inbox" gives "$_Mail" and
        // "Inbox".
        const int slash = key.indexOf(BS);
        if (EditItemGroup(key.left(slash), key.mid(slash + 1)) == 1)
            Refresh();
        break;
    }
    case nkCatLocal:
    case nkCatNetwork:
    case nkCatFTP:
    case nkCatRegistry:
        if (controller)
            controller->ShowCategoryProperties(node->Data.Kind);
        break;
    case nkFolder:
    case nkFile:
    case nkMacroFolder:
    case nkMacroFile:
        ShowFileProperties(key, caption);
        break;
    case nkNetworkServer:
    case nkFTPServer:
        if (controller)
            controller->ShowServerProperties(caption, node->Data.Kind);
        break;
    case nkFTPFolder:
    case nkPluginFolder:
        general(12, ZEVTranslate("Folder"));
        break;
    case nkFTPFile:
    case nkPluginFile:
        general(13, ZEVTranslate("File"));
        break;
    default:
        break;
    }
}

// ---- deleting ------------------------------------------------------------------------------------

int TframeBackupItems::DeleteItem(TBackupItem* item, const QString& caption, bool noQuestion, bool lockAndSave)
{
    if (!FProfile || !item)
        return 0;
    // Locks and saves only when the caller asks for it and this frame is in charge of the profile
    // at all.
    const bool lock = lockAndSave && LockProfileOnChange;
    if (lock && !LockForChange())
        return 0;
    // Asked while the lock is held, so a refusal has to release it.
    if (!noQuestion && ShowMessageBox(ZEVTranslate("Are you sure you want to delete this item ?") + QStringLiteral("\r\n\r\n")
                                          + caption,
                                      mtConfirmation, mbYes | mbNo) != mrYes) {
        if (lock)
            UnlockAfterChange();
        return 0;
    }
    TBackupItems* items = FProfile->GetBackupItems();
    const int index = items->IndexOf(item);
    // The node outlives the item, so its pointer is cleared before the item goes.
    if (TZEVTreeNode* node = FItemNodes.value(item))
        node->Data.Object = nullptr;
    FItemNodes.remove(item);
    if (index >= 0)
        items->Delete(index);
    if (lock) {
        // The lock is released first, and SaveChange then saves without handles.
        UnlockAfterChange();
        SaveChange();
    }
    return 1;
}

// Deletes the items of a group, or of one of its sub-groups. An empty subGroup means the whole
// group with all sub-groups.
int TframeBackupItems::DeleteGroup(const QString& group, const QString& subGroup, bool noQuestion, bool lockAndSave)
{
    if (!FProfile)
        return 0;
    const bool lock = lockAndSave && LockProfileOnChange;
    if (lock && !LockForChange())
        return 0;
    if (!noQuestion && ShowMessageBox(ZEVTranslate("Are you sure you want to delete this group ?"), mtConfirmation,
                                      mbYes | mbNo) != mrYes) {
        if (lock)
            UnlockAfterChange();
        return 0;
    }
    TBackupItems* items = FProfile->GetBackupItems();
    // Runs backwards, because a deletion shifts the items behind it and a forward loop would skip
    // the next one.
    for (int i = items->Count() - 1; i >= 0; --i) {
        TBackupItem* item = items->GetItem(i);
        if (item->Group != group || (!subGroup.isEmpty() && item->SubGroup != subGroup))
            continue;
        if (TZEVTreeNode* node = FItemNodes.value(item))
            node->Data.Object = nullptr;
        FItemNodes.remove(item);
        items->Delete(i);
    }
    if (lock) {
        UnlockAfterChange();
        SaveChange();
    }
    return 1;
}

void TframeBackupItems::RemoveNodeAndEmptyAncestors(TZEVTreeNode* node)
{
    TZEVNodeModel* model = GetActiveTree()->Model();
    // Read before the node is deleted, after which it can no longer be asked.
    TZEVTreeNode* parent = node->Parent();
    model->DeleteNode(node);
    // Climbs until an ancestor still has children. When the last item of a category goes, the
    // category goes too, and then its group if that was the only one.
    while (parent && parent->ChildCount() == 0) {
        TZEVTreeNode* up = parent->Parent();
        model->DeleteNode(parent);
        parent = up;
    }
}

void TframeBackupItems::menuBIDeleteClick()
{
    // The source of such a profile is fixed, so nothing can be deleted.
    if (!FProfile || FProfile->SingleSourceBackup)
        return;
    TZEVVirtualTree* tree = GetActiveTree();
    TZEVNodeModel* model = tree->Model();
    const QModelIndexList rows = tree->selectionModel() ? tree->selectionModel()->selectedRows() : QModelIndexList();
    // Deletes what a node stands for and returns 1 on success; files, folders and categories give
    // 0. The node itself is left in the tree.
    auto deleteNode = [&](TZEVTreeNode* node, bool noQuestion, bool lockAndSave) {
        const QString key = node->Data.KeyPath;
        switch (node->Data.Kind) {
        case nkBackupItem:
            return DeleteItem(NodeItem(node), node->Data.Caption, noQuestion, lockAndSave);
        case nkStorageGroup:
            return DeleteGroup(WithoutTrailingBackslash(key), QString(), noQuestion, lockAndSave);
        case nkStorageSubGroup:
            return DeleteGroup(key.left(key.indexOf(BS)), node->Data.Caption, noQuestion, lockAndSave);
        default:
            return 0;
        }
    };
    // A single deletion works on the focused node, asks its own question and takes out just that
    // node, so the rest of the tree stays expanded.
    if (rows.size() <= 1) {
        TZEVTreeNode* node = tree->FocusedNode();
        // The node still exists here, since DeleteItem and DeleteGroup only clear its object.
        if (node && deleteNode(node, false, LockProfileOnChange) == 1)
            RemoveNodeAndEmptyAncestors(node);
        return;
    }
    // A snapshot of the selection: nodes of items and groups whose ancestors are not selected.
    QList<TZEVTreeNode*> selected;
    for (const QModelIndex& index : rows)
        if (TZEVTreeNode* node = model->NodeFromIndex(index))
            selected.append(node);
    auto isSelected = [&](const TZEVTreeNode* n) { return selected.contains(const_cast<TZEVTreeNode*>(n)); };
    QList<TZEVTreeNode*> targets;
    for (TZEVTreeNode* node : selected) {
        const int kind = node->Data.Kind;
        if (kind != nkBackupItem && kind != nkStorageGroup && kind != nkStorageSubGroup)
            continue;
        bool ancestorSelected = false;
        // If a group and one of its items are both selected, only the group becomes a target. Its
        // deletion takes the item along, and the item's node would have nothing left to delete.
        for (TZEVTreeNode* p = node->Parent(); p && !ancestorSelected; p = p->Parent())
            ancestorSelected = isSelected(p);
        if (!ancestorSelected)
            targets.append(node);
    }
    // One lock and one question serve the whole selection.
    if (!LockForChange())
        return;
    if (ShowMessageBox(ZEVTranslate("Are you sure you want to delete the selected ") + QString::number(rows.size())
                           + ZEVTranslate(" items?"),
                       mtConfirmation, mbYes | mbNo) != mrYes) {
        UnlockAfterChange();
        return;
    }
    // The nodes stay in the tree during this loop, so the pointers in targets hold until the
    // rebuild below.
    for (TZEVTreeNode* node : targets)
        deleteNode(node, true, false);
    if (LockProfileOnChange) {
        // Saved with the handles still held. The lock is released before ReopenProfile, which
        // opens the profile anew.
        SaveChange();
        UnlockAfterChange();
        ReopenProfile();
    } else {
        Refresh();
    }
}

// ---- moving --------------------------------------------------------------------------------------

void TframeBackupItems::menuBIMoveUpClick()
{
    TZEVTreeNode* node = FocusedNode();
    TBackupItem* item = node && node->Data.Kind == nkBackupItem ? NodeItem(node) : nullptr;
    if (!item || !FProfile || !CheckInUse())
        return;
    TBackupItems* items = FProfile->GetBackupItems();
    const int index = items->IndexOf(item);
    // Covers the first item and also -1 for an item that is not in the list.
    if (index <= 0)
        return;
    items->Move(index, index - 1);
    SaveChange();
    Refresh();
    // Refresh has freed the old node, but the item is the same object, so its new node is found by
    // it and gets the focus back.
    if (TZEVTreeNode* moved = FItemNodes.value(item))
        GetActiveTree()->SetFocusedNode(moved);
}

void TframeBackupItems::menuBIMoveDownClick()
{
    TZEVTreeNode* node = FocusedNode();
    TBackupItem* item = node && node->Data.Kind == nkBackupItem ? NodeItem(node) : nullptr;
    if (!item || !FProfile || !CheckInUse())
        return;
    TBackupItems* items = FProfile->GetBackupItems();
    const int index = items->IndexOf(item);
    // The last place cannot move down: with three items, index 2 is not below 3 - 1.
    if (index < 0 || index >= items->Count() - 1)
        return;
    items->Move(index, index + 1);
    SaveChange();
    Refresh();
    // The focus follows the item to its new node, so the command can be repeated.
    if (TZEVTreeNode* moved = FItemNodes.value(item))
        GetActiveTree()->SetFocusedNode(moved);
}

// ---- excluding and including ---------------------------------------------------------------------

namespace {
// The filters an exclusion entry is stored in. Null for other item types and for no item, which
// makes Exclude and Include return early.
TBackupFilterOptions* EntryFilterSet(TBackupItem* item)
{
    if (!item)
        return nullptr;
    if (item->GetBIType() == biFiles)
        return item->FolderParams()->GetFilterOptions();
    if (item->GetBIType() == biFTPFiles)
        return item->FTPParams()->GetFilterOptions();
    return nullptr;
}

// Full-path entries compare exactly: two names that differ in case are two entries.
int FindMaskEntry(TZEVFileMaskCollection* list, const QString& path)
{
    // Returns the position of the first entry with this path, or -1. The path is kept in FileExts,
    // the same field Exclude writes.
    for (int i = 0; i < list->Count(); ++i)
        if (list->GetItem(i)->FileExts == path)
            return i;
    return -1;
}
} // namespace

// True when full-path exclusions are in force, after asking if need be. A new entry would have no
// effect while they are switched off. The switch is changed in memory only; the caller saves.
bool EnableFullPathExclusion(TBackupFilterOptions* options)
{
    if (options->FullPathExcludeFiltersEnabled)
        return true;
    if (ShowMessageBox(ZEVTranslate("Full Path Exclusion Filters are disabled for this item.") + QStringLiteral("\r\n\r\n")
                           + ZEVTranslate("Do you want to enable now?"),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    options->FullPathExcludeFiltersEnabled = true;
    return true;
}

void TframeBackupItems::menuBIExcludeClick()
{
    TZEVTreeNode* node = ui->tvBackupItems->FocusedNode();
    TBackupItem* item = NodeItem(node);
    TBackupFilterOptions* options = EntryFilterSet(item);
    // The test also covers a missing node, as that gives no item and so no filters; below here the
    // node can be read.
    if (!options || !CheckInUse())
        return;
    const int kind = node->Data.Kind;
    // Macro entries and the item itself are not accepted; only listed files and folders of the
    // plain and FTP kinds are.
    const bool folder = kind == nkFolder || kind == nkFTPFolder;
    if (!folder && kind != nkFile && kind != nkFTPFile)
        return;
    if (!EnableFullPathExclusion(options))
        return;
    if (node->Data.Flags & FlagExcludedByPath)
        return;
    TZEVFileMaskCollection* list = folder ? options->GetExcludeFolders() : options->GetExcludeFiles();
    // Avoids a second entry for the same path.
    if (FindMaskEntry(list, node->Data.KeyPath) < 0) {
        TZEVFileMaskItem* entry = list->Add();
        entry->Title = node->Data.Caption;
        // The key of a folder keeps its closing separator, which is the form the filters get
        // during a listing.
        entry->FileExts = node->Data.KeyPath;
    }
    SaveChange();
    TZEVNodeModel* model = ui->tvBackupItems->Model();
    if (folder) {
        // An excluded folder has no children and cannot be expanded, the same state AddListedNodes
        // gives it.
        model->DeleteChildren(node);
        node->Data.StateFlag = StateLoaded;
    }
    // The node is changed in place instead of listing again, so the rest of the tree keeps its
    // state.
    node->Data.Flags |= FlagExcluded | FlagExcludedByPath;
    node->Data.Text2 = ZEVTranslate("Excluded");
    model->InvalidateNode(node);
}

void TframeBackupItems::menuBIIncludeClick()
{
    TZEVTreeNode* node = ui->tvBackupItems->FocusedNode();
    TBackupItem* item = NodeItem(node);
    TBackupFilterOptions* options = EntryFilterSet(item);
    // Only an exclusion by the entry's own path can be taken back here; one made by a mask has no
    // single entry to delete.
    if (!options || !(node->Data.Flags & FlagExcludedByPath) || !CheckInUse())
        return;
    const int kind = node->Data.Kind;
    const bool folder = kind == nkFolder || kind == nkFTPFolder || kind == nkMacroFolder;
    TZEVFileMaskCollection* list = folder ? options->GetExcludeFolders() : options->GetExcludeFiles();
    const int index = FindMaskEntry(list, node->Data.KeyPath);
    if (index >= 0)
        list->Delete(index);
    SaveChange();
    TZEVNodeModel* model = ui->tvBackupItems->Model();
    if (folder) {
        // The folder goes back to its unlisted state with a placeholder, so the next expansion
        // evaluates its content.
        model->DeleteChildren(node);
        AddScanningNode(model, node);
        node->Data.StateFlag = 0;
    }
    node->Data.Flags &= ~(FlagExcluded | FlagExcludedByPath);
    node->Data.Text2.clear();
    model->InvalidateNode(node);
}

// ---- filters -------------------------------------------------------------------------------------

void TframeBackupItems::menuBIFiltersClick()
{
    TZEVTreeNode* node = FocusedNode();
    TBackupItem* item = NodeItem(node);
    // The lock is held while the dialog is open, so each way out below has to release it.
    if (!item || !FProfile || !LockForChange())
        return;
    TBackupFilterOptions* options = nullptr;
    // Points at the flag inside the item, so the result can be written back without a second look
    // at the type.
    bool* includeProfile = nullptr;
    QString what;
    switch (item->GetBIType()) {
    case biFiles:
        options = item->FolderParams()->GetFilterOptions();
        includeProfile = &item->FolderParams()->IncludeProfileFilters;
        what = NativePath(item->FolderParams()->GetPath());
        break;
    case biFTPFiles:
        options = item->FTPParams()->GetFilterOptions();
        includeProfile = &item->FTPParams()->IncludeProfileFilters;
        what = item->FTPParams()->FTPPath;
        break;
    // A sync pair uses the filters of its left folder for both sides.
    case biSync:
        options = item->FolderParams()->GetFilterOptions();
        includeProfile = &item->FolderParams()->IncludeProfileFilters;
        what = zevb::platform::ShownText(item->GetDescription());
        break;
    default:
        UnlockAfterChange();
        return;
    }
    // The dialog works on a copy of the flag, so a cancel leaves the item's flag as it was.
    bool include = FProfile->SingleSourceBackup ? false : *includeProfile;
    // A profile with a single source offers no profile filters to take over, so the parent is null
    // and the flag false.
    TBackupFilterOptions* parent = FProfile->SingleSourceBackup ? nullptr : FProfile->GetFilterOptions();
    const int result = DialogRunners().FilterOptions
                           ? DialogRunners().FilterOptions(ZEVTranslate("Filter Options") + QStringLiteral(" - ") + what,
                                                           options, parent, include)
                           : 0;
    if (result != 1) {
        UnlockAfterChange();
        return;
    }
    *includeProfile = include;
    if (LockProfileOnChange) {
        // Unlocked before the save and the reopening, which open the profile on their own.
        UnlockAfterChange();
        SaveChange();
        ReopenProfile();
    } else {
        Refresh();
    }
}

// ---- files ---------------------------------------------------------------------------------------

TZEVTreeNode* TframeBackupItems::FocusedNode() const
{
    return GetActiveTree()->FocusedNode();
}

// The Windows-style path of a file on the local system, from a listed file or a single-file item.
// Folders, FTP files and plugin files give an empty text, which callers take as not applicable.
QString TframeBackupItems::FilePathOf(const TZEVTreeNode* node) const
{
    if (!node)
        return {};
    if (node->Data.Kind == nkFile || node->Data.Kind == nkMacroFile)
        return node->Data.KeyPath;
    const TBackupItem* item = node->Data.Kind == nkBackupItem ? qobject_cast<const TBackupItem*>(node->Data.Object) : nullptr;
    return IsSingleFileItem(item) ? item->FolderParams()->GetPath() : QString();
}

void TframeBackupItems::ViewFile(const QString& windowsPath)
{
    // The controller can show the file only with an owner window; without one the program's hook
    // does it.
    TBackupSetManager* controller = GlobalBackupSetManager();
    if (controller && controller->Owner())
        controller->ShowFileInViewer(windowsPath);
    else
        MainHooks().ViewFile(windowsPath);
}

void TframeBackupItems::ExploreFolder(const QString& windowsPath)
{
    const QString native = NativePath(windowsPath);
    // Also refuses a path that is a file, since handing that to the desktop would open the file
    // itself.
    if (!QFileInfo(native).isDir()) {
        ShowMessageBox(ZEVTranslate("Cannot open") + QLatin1Char(' ') + native, mtError);
        return;
    }
    OpenWithDesktop(native);
}

void TframeBackupItems::menuBIViewClick()
{
    const QString path = FilePathOf(ui->tvBackupItems->FocusedNode());
    if (!path.isEmpty())
        ViewFile(path);
}

void TframeBackupItems::menuBIExecuteClick()
{
    const QString path = FilePathOf(ui->tvBackupItems->FocusedNode());
    if (path.isEmpty())
        return;
    // Without a controller nothing is started.
    if (TBackupSetManager* controller = GlobalBackupSetManager())
        controller->OpenFileWithShell(path);
}

void TframeBackupItems::menuBIExploreFolderClick()
{
    TZEVTreeNode* node = ui->tvBackupItems->FocusedNode();
    if (!node)
        return;
    const QString file = FilePathOf(node);
    if (!file.isEmpty()) {
        // Cuts after the last backslash: in "C:\Data\a.txt" it is at 7, so the first 8 characters
        // "C:\Data\" are opened.
        ExploreFolder(file.left(file.lastIndexOf(BS) + 1));
        return;
    }
    // The kinds are tested because NodeItem also gives the folder item for listed entries below
    // it, whose own key counts here.
    if (node->Data.Kind == nkFolder || node->Data.Kind == nkMacroFolder || IsFolderItem(NodeItem(node)))
        ExploreFolder(node->Data.KeyPath);
}

void TframeBackupItems::menuBIExploreFolderLeftClick()
{
    TBackupItem* item = NodeItem(FocusedNode());
    if (item && item->GetBIType() == biSync)
        ExploreFolder(item->FolderParams()->GetPath());
}

void TframeBackupItems::menuBIExploreFolderRightClick()
{
    TBackupItem* item = NodeItem(FocusedNode());
    if (!item || item->GetBIType() != biSync)
        return;
    const QString path = item->FolderParams2()->GetPath();
    // A zip file on the right side is not opened; the folder that contains it is.
    ExploreFolder(item->FolderParams2()->FileType == ftFolder ? path : path.left(path.lastIndexOf(BS) + 1));
}

void TframeBackupItems::menuBIViewRegistryClick()
{
    TBackupItem* item = NodeItem(ui->tvBackupItems->FocusedNode());
    if (!item || item->GetBIType() != biRegistry)
        return;
    // Removes itself when the export fails; only after a successful export is it kept.
    QTemporaryDir dir;
    if (!dir.isValid())
        return;
    // The viewer takes Windows-style paths, so the name is converted before the export.
    const QString file = WindowsPath(dir.filePath(QStringLiteral("registry.reg")));
    TZEVRegistry registry;
    if (!registry.ExportKeyWithRegedit(item->RegistryParams()->Key, file)) {
        ShowMessageBox(ZEVTranslate("Cannot open") + QLatin1Char(' ') + item->RegistryParams()->Key, mtError);
        return;
    }
    // The viewer reads it before the folder goes.
    dir.setAutoRemove(false);
    ViewFile(file);
}

void TframeBackupItems::menuBICompareClick()
{
    TZVBSettings* settings = GlobalProgramSettings();
    if (!settings)
        return;
    if (settings->optCompareToolPath.isEmpty()) {
        if (ShowMessageBox(ZEVTranslate("You have not specified an application for file comparison.") + QStringLiteral("\r\n")
                               + ZEVTranslate("Do you want to choose an application now?"),
                           mtConfirmation, mbYes | mbNo) != mrYes)
            return;
        // Gives up when there is no options dialog, when it was cancelled, or when it was closed
        // without a tool being chosen.
        if (!DialogRunners().Options || DialogRunners().Options(1) != 1 || settings->optCompareToolPath.isEmpty())
            return;
    }
    TZEVTreeNode* node = ui->tvBackupItems->FocusedNode();
    TBackupSetManager* controller = GlobalBackupSetManager();
    // The comparison needs a current archive, as the second file comes out of it.
    if (!node || !controller || !controller->CurrentArchive() || !FProfile)
        return;
    const QString path = FilePathOf(node);
    TBackupItem* item = NodeItem(node);
    if (path.isEmpty() || !item)
        return;
    QString stored;
    // Translates the local path into the name the file has inside the archive. An empty result
    // means that it has none there.
    TBackupSetManager::GetStoragePath(FProfile, item, stored, path);
    if (stored.isEmpty())
        return;
    // The look-up needs the archive's catalog, which no content view may have read yet.
    TArchiveItem* archive = controller->CurrentArchive();
    TBackupSet* profile = FProfile;
    // Receives the path of the extracted copy. It stays empty when the file is not found or the
    // step fails, and that is what is tested afterwards.
    QString extracted;
    // Reading and extracting may download from an FTP target.
    RunNetworkStep(this, ZEVTranslate("Please wait..."), [&](std::atomic<bool>&) {
        if (!archive->ThirdPartyArchive)
            controller->LoadArchiveCatalog(profile, archive, false, nullptr, controller->FTPSession());
        controller->ExtractArchivedFile(profile, archive, extracted, nullptr, controller->FTPSession(), true, stored);
    }, AbortFTPPool(controller->FTPManager()));
    if (extracted.isEmpty()) {
        ShowMessageBox(ZEVTranslate("Cannot find this file in this archive.") + QStringLiteral("\r\n") + NativePath(path),
                       mtWarning);
        return;
    }
    // An argument list: names with blanks or quotes reach the tool as they are.
    zevb::platform::StartDetachedProgram(NativePath(settings->optCompareToolPath), {NativePath(path), NativePath(extracted)});
}

// ---- view settings -------------------------------------------------------------------------------

void TframeBackupItems::menuViewSettingsClick()
{
    // The dialog edits the object GetViewSettings returns, so the change goes to the program's
    // settings or to this frame's own, whichever is in use.
    if (TfrmProfileItemsViewSettings::Execute(this, GetViewSettings()))
        Refresh();
}

void TframeBackupItems::menuBINewClick()
{
    if (!FProfile)
        return;
    // A sync profile goes straight to a new pair; for others kind 0 is passed and AddItem calls
    // the add dialog.
    AddItem(FProfile->BackupSetType == bsSync ? int(biSync) : 0, 0);
}

void TframeBackupItems::menuBIPropertiesClick()
{
    ItemProperties();
}

// ---- menu state ----------------------------------------------------------------------------------

TItemsMenuState TframeBackupItems::MenuState() const
{
    TItemsMenuState s;
    TBackupSet* profile = FProfile;
    TZEVVirtualTree* tree = GetActiveTree();
    const TZEVTreeNode* node = tree->FocusedNode();
    // -1 matches no kind, so without a focused node the tests below fail.
    const int kind = node ? node->Data.Kind : -1;
    const TBackupItem* item = node ? qobject_cast<const TBackupItem*>(node->Data.Object) : nullptr;
    // Needed besides item, because listed files and folders carry the same item without being its
    // node.
    const bool itemNode = kind == nkBackupItem && item;
    const bool editable = profile && !profile->SingleSourceBackup;
    const bool grouped = const_cast<TframeBackupItems*>(this)->GetViewSettings()->GroupByCat;

    s.AddVisible = s.AddEnabled = editable;
    // Moving is offered only without grouping, when the tree shows the profile's own order.
    s.MoveVisible = itemNode && !grouped;
    if (s.MoveVisible && profile) {
        // With three items, index 0 can only go down, index 2 only up and index 1 both ways.
        const int index = profile->GetBackupItems()->IndexOf(item);
        s.MoveUpEnabled = index > 0;
        s.MoveDownEnabled = index >= 0 && index < profile->GetBackupItems()->Count() - 1;
    }
    const bool pair = item && item->GetBIType() == biSync;
    s.ExploreLeft = pair;
    // An FTP folder on the right side cannot be opened on the desktop.
    s.ExploreRight = pair && item->SyncParams()->SyncType == syncLocalLocal;
    // Include and Exclude never appear together, as one needs the flag and the other its absence.
    s.Include = node && (node->Data.Flags & FlagExcludedByPath);
    s.Exclude = (kind == nkFolder || kind == nkFile || kind == nkFTPFolder || kind == nkFTPFile) && item
                && !(node->Data.Flags & FlagExcludedByPath);
    // On a listed entry the command opens the filters of the item it belongs to. On the item
    // itself they are offered for folders not given by a macro, FTP folders and sync pairs.
    if (s.Include || s.Exclude)
        s.Filters = true;
    else if (itemNode)
        s.Filters = (item->GetBIType() == biFiles && item->FolderParams()->FileType == ftFolder
                     && item->FolderParams()->CustomPath.isEmpty())
                    || (item->GetBIType() == biFTPFiles && item->FTPParams()->FTPFileType == ftFolder) || pair;
    s.View = s.ViewEnabled = kind == nkFile || kind == nkMacroFile || (itemNode && IsSingleFileItem(item));
    s.Execute = s.View;
    s.Compare = kind == nkFile && profile && profile->BackupSetType != bsEncrypt;
    if (s.Compare) {
        TBackupSetManager* controller = GlobalBackupSetManager();
        TArchiveItem* archive = controller ? controller->CurrentArchive() : nullptr;
        // Disabled without a current archive, and also for an FTP target unless the archive is of
        // the folder type.
        s.CompareEnabled = archive && !(profile->TargetLocationType == locFTP && archive->AIType != archFolder);
    }
    s.ExploreFolder = s.View || kind == nkFolder || kind == nkMacroFolder || (itemNode && IsFolderItem(item));
    s.ViewRegistry = itemNode && item->GetBIType() == biRegistry;
    s.DeleteVisible = s.DeleteEnabled =
        (kind == nkBackupItem || kind == nkStorageGroup || kind == nkStorageSubGroup) && editable;
    // Needs the owner to have switched off HideBrowseCommand, which is on by default.
    s.Browse = !HideBrowseCommand && itemNode && item->GetBIType() == biFiles;
    s.Properties = node != nullptr;
    return s;
}

void TframeBackupItems::pmProfileItemsPopup()
{
    const TItemsMenuState s = MenuState();
    auto set = [this](const char* name, bool visible, bool enabled) {
        // Looks the entry up by the object name given in Init; a name that is not found is passed
        // over.
        if (QAction* a = findChild<QAction*>(QLatin1String(name))) {
            a->setVisible(visible);
            a->setEnabled(enabled);
        }
    };
    set("menuBINew", s.AddVisible, s.AddEnabled);
    set("menuBIMoveUp", s.MoveVisible, s.MoveUpEnabled);
    set("menuBIMoveDown", s.MoveVisible, s.MoveDownEnabled);
    set("menuBIExploreFolderLeft", s.ExploreLeft, true);
    set("menuBIExploreFolderRight", s.ExploreRight, true);
    set("menuBIInclude", s.Include, true);
    set("menuBIExclude", s.Exclude, true);
    set("menuBIFilters", s.Filters, true);
    set("menuBIView", s.View, s.ViewEnabled);
    set("menuBICompare", s.Compare, s.CompareEnabled);
    set("menuBIExecute", s.Execute, true);
    set("menuBIExploreFolder", s.ExploreFolder, true);
    set("menuBIViewRegistry", s.ViewRegistry, true);
    set("menuBIDelete", s.DeleteVisible, s.DeleteEnabled);
    set("menuBIBrowse", s.Browse, true);
    set("menuBIProperties", s.Properties, true);
    set("menuViewSettings", true, true);
    // Separators: none at the ends, never two in a row.
    QAction* previous = nullptr;
    bool anyVisible = false;
    for (QAction* a : FMenu->actions()) {
        if (a->isSeparator()) {
            // A separator shows only after a visible entry and not right after another shown
            // separator. For entry, separator, hidden entry, separator, entry, the first separator
            // stays and the second is hidden.
            a->setVisible(anyVisible && !(previous && previous->isSeparator()));
            // A hidden separator is not remembered, so the next one is compared with what is
            // really shown last.
            if (a->isVisible())
                previous = a;
            continue;
        }
        if (a->isVisible()) {
            anyVisible = true;
            previous = a;
        }
    }
    // With nothing visible after it, the last separator would stand at the end of the menu.
    if (previous && previous->isSeparator())
        previous->setVisible(false);
}

// ---- dropping ------------------------------------------------------------------------------------

bool TframeBackupItems::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tvBackupItems->viewport()) {
        // The same condition as in DropNames, so the pointer already shows whether a drop would be
        // taken.
        const bool accept = FProfile && !FProfile->SingleSourceBackup;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Both drag events derive from QDropEvent in Qt, so this cast fits either. The move
            // events must be answered as well as the enter event.
            auto* drag = static_cast<QDropEvent*>(event);
            if (accept && drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            else
                drag->ignore();
            // True keeps the event from the tree, whose own handling could refuse the drop again.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (accept) {
                drop->acceptProposedAction();
                OpenDropped(drop->mimeData());
            }
            // Consumed even when it is not accepted, so the tree does not act on it.
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TframeBackupItems::OpenDropped(const QMimeData* data)
{
    QStringList names;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            names.append(QDir::cleanPath(url.toLocalFile()));
    // Entries that are no local files were left out above; if none remains, no question is asked.
    if (!names.isEmpty())
        DropNames(names);
}

// Adds local files and folders as items and returns how many were rejected. The result is also 0
// when nothing was tried: no profile, a refused question or no lock.
int TframeBackupItems::DropNames(const QStringList& posixNames)
{
    if (!FProfile || FProfile->SingleSourceBackup || posixNames.isEmpty())
        return 0;
    QStringList shown;
    for (const QString& name : posixNames)
        shown.append(name);
    // Asked before the lock is taken, so a refusal has nothing to release.
    if (ShowMessageBox(ZEVTranslate("Add ") + QString::number(posixNames.size()) + ZEVTranslate(" items?")
                           + QStringLiteral("\r\n\r\n") + shown.join(QStringLiteral("\r\n")),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return 0;
    if (!LockForChange())
        return 0;
    TBackupItems* items = FProfile->GetBackupItems();
    // For several names the validation is told to be quiet; the number of rejected ones is
    // reported once at the end.
    const bool quiet = posixNames.size() > 1;
    int rejected = 0;
    for (const QString& name : posixNames) {
        // Items store Windows-style paths, so a name that cannot be written as one is rejected
        // before an item is made.
        if (!IsExpressiblePath(name)) {
            ++rejected;
            continue;
        }
        // The item joins the list before it is validated, so a failed validation has to take it
        // out again.
        TBackupItem* item = items->Add();
        item->ItemID = FProfile->NewItemID(item);
        item->SetBIType(biFiles);
        FileEntry entry;
        // A name that cannot be looked up is treated as a folder and left for the validation to
        // judge.
        const bool isFile = StatEntry(name, entry) && entry.type != EntryType::Directory;
        TZEVFolderParams* params = item->FolderParams();
        params->FileType = isFile ? ftFile : ftFolder;
        // The dropped name is in this system's form and is converted for storage, the reverse of
        // the NativePath calls elsewhere.
        params->SetPath(WindowsPath(name));
        params->CustomPath.clear();
        params->SubFolders = true;
        params->DeleteSubFolders = true;
        params->DeleteMainFolder = false;
        if (FProfile->ValidateFolderItem(item, params->GetPath(), quiet) != 1) {
            // Looked up again instead of assuming the last place, so the deletion hits the right
            // item.
            items->Delete(items->IndexOf(item));
            ++rejected;
        }
    }
    // Unlock, save and rebuild follow even when all names were rejected.
    UnlockAfterChange();
    SaveChange();
    Refresh();
    if (rejected > 0)
        ShowMessageBox(QString::number(rejected) + ZEVTranslate(" items were not added."), mtConfirmation, mbOK);
    return rejected;
}
