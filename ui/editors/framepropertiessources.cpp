/*
 * Drives the editor page on which a profile's sources are chosen, either in the embedded items
 * list or by ticking folders and files in a browser tree that is listed as it is expanded. Both
 * views work on FProfile: a tick adds or removes a backup item or edits an item's exclusion
 * entries, and affected nodes are then judged again by the filters. LoadProfile has to run before
 * there is anything to show, and each change of tab rebuilds the view it brings up. Done lets go
 * of the profile and is also run by the destructor.
 */
#include "framepropertiessources.h"
#include "ui_framepropertiessources.h"

#include "dialogrunners.h"
#include "filterrunners.h"
#include "framebackupitems.h"
#include "shellbrowsermodel.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "zevbusycursor.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QTabBar>
#include <QUrl>
#include <sys/stat.h>

namespace pf = zevb::platform;

namespace {

QString WinPath(const TZEVShellNode* node) { return pf::WindowsPath(node->Path); }

// The modification time as a TDateTime number in local time. An MTime of 0 gives 0 and not the
// converted date of 1970.
double NodeDate(const TZEVShellNode* node)
{
    return node->MTime ? pf::DateTimeToTDateTime(QDateTime::fromSecsSinceEpoch(node->MTime).toLocalTime()) : 0;
}

// Deletes the entries for which drop holds.
void DeleteEntries(TZEVFileMaskCollection* entries, const std::function<bool(const QString&)>& drop)
{
    // Runs backwards because a deletion moves later entries down: after deleting entry 1 of three,
    // the old entry 2 sits at 1, and it has already been tested. Counting upwards would skip it.
    for (int i = entries->Count() - 1; i >= 0; --i)
        if (drop(entries->GetItem(i)->FileExts))
            entries->Delete(i);
}

// Adds the path unless an entry with exactly the same text exists, so excluding the same path
// twice leaves one entry.
void AddEntry(TZEVFileMaskCollection* entries, const QString& path)
{
    for (int i = 0; i < entries->Count(); ++i)
        if (entries->GetItem(i)->FileExts == path)
            return;
    entries->Add()->FileExts = path;
}

// Resets why a node is left out, and its comment. Checked, Item and Kind stay as they are, so
// callers set those themselves.
void ClearState(TZEVShellNode* node)
{
    node->Filtered = false;
    node->Excluded = false;
    node->Comment.clear();
}

// Accepts null. The item type is tested before FolderParams() is read, and single-file items are
// turned down because there is no folder to open or re-evaluate.
bool IsBrowsable(const TBackupItem* item)
{
    return item && item->GetBIType() == biFiles && item->FolderParams()->FileType == ftFolder;
}

// Column options of the embedded items view's two trees.
const QString ItemsTreeID = QStringLiteral("ZEVB_TVID_PROPERTIES_PROFILEITEMS");
const QString SyncTreeID = QStringLiteral("ZEVB_TVID_PROPERTIES_SYNCTEMS");

// Null when there are no program settings; callers then skip loading or storing the tree columns.
TZEVBUIDesktop* Desktop()
{
    TZVBSettings* settings = GlobalProgramSettings();
    return settings ? settings->CurrentDesktop() : nullptr;
}

} // namespace

TframePropertiesSources::TframePropertiesSources(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Sources"), QStringLiteral("tsSources"), 1, parent),
      ui(new Ui::framePropertiesSources), FTabs(new QTabBar(this)), FModel(new TZEVShellBrowserModel(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    FTabs->setObjectName(QStringLiteral("tabSheets"));
    // The tab strip sits in the page's own layout, above the sheets.
    ui->layMain->replaceWidget(ui->pnlTabs, FTabs);
    // replaceWidget only takes the panel out of the layout. It would remain a child of the page,
    // so it is deleted here and its pointer cleared.
    delete ui->pnlTabs;
    ui->pnlTabs = nullptr;
    ui->tvBrowser->setModel(FModel);
    // The model knows nothing of profiles: InitNode tells it what a new node means for FProfile,
    // and CheckNode turns a click on a box into a change of the profile.
    FModel->OnInitNode = [this](TZEVShellNode* node) { InitNode(node); };
    FModel->OnCheck = [this](TZEVShellNode* node, bool checked) { CheckNode(node, checked); };
    connect(ui->tvBrowser, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        FModel->Expand(FModel->NodeFromIndex(index));
    });
    // Folders are listed on expansion, so the way to a deep folder cannot be walked in one go.
    // Each batch of new rows resumes it; an empty FBrowseTarget means that no browse is under way.
    connect(FModel, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!FBrowseTarget.isEmpty())
            ContinueBrowse();
    });
    connect(ui->tvBrowser, &QWidget::customContextMenuRequested, this, &TframePropertiesSources::ContextMenu);
    // F3 views the focused file without the menu.
    auto* viewKey = new QShortcut(QKeySequence(Qt::Key_F3), ui->tvBrowser, nullptr, nullptr, Qt::WidgetShortcut);
    // The key works only while the tree itself has the focus. Placeholders and folders are
    // ignored, since the viewer takes a file.
    connect(viewKey, &QShortcut::activated, this, [this] {
        TZEVShellNode* node = FModel->NodeFromIndex(ui->tvBrowser->currentIndex());
        if (node && !node->IsPlaceholder && !node->IsFolder && zevbmain::BackupSetManager)
            zevbmain::BackupSetManager->ShowFileInViewer(WinPath(node));
    });
    connect(FTabs, &QTabBar::currentChanged, this, &TframePropertiesSources::TabChanged);

    // The toolbar's kinds: (0, 0) the items view's own add command, then folder, file,
    // registry key and FTP item.
    connect(ui->btnAdd, &QToolButton::clicked, this, [this] { AddItem(0, 0); });
    connect(ui->btnFolder, &QToolButton::clicked, this, [this] { AddItem(biFiles, 1); });
    connect(ui->btnFile, &QToolButton::clicked, this, [this] { AddItem(biFiles, 0); });
    connect(ui->btnRegistry, &QToolButton::clicked, this, [this] { AddItem(biRegistry, 1); });
    connect(ui->btnFTP, &QToolButton::clicked, this, [this] { AddItem(biFTPFiles, 1); });
    // The search dialog is handed the profile itself, so after OK the list only has to be read
    // again.
    connect(ui->btnSearch, &QToolButton::clicked, this, [this] {
        if (DialogRunners().FileSearch && DialogRunners().FileSearch(FProfile) == mrOk)
            FillItems();
    });
    connect(ui->btnSize, &QToolButton::clicked, this, &TframePropertiesSources::CalculateSize);
    connect(ui->btnEdit, &QToolButton::clicked, this, &TframePropertiesSources::EditItem);
    connect(ui->btnDelete, &QToolButton::clicked, this, &TframePropertiesSources::DeleteItem);
    connect(ui->fraItems, &TframeBackupItems::BrowseRequested, this, &TframePropertiesSources::BrowseItem);
    // Both trees are watched because either can be the active one. Resets and removed rows are
    // included, as they can change what Edit and Delete apply to.
    for (TZEVVirtualTree* tree : {ui->fraItems->BackupTree(), ui->fraItems->SyncTree()}) {
        connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &TframePropertiesSources::UpdateButtons);
        connect(tree->Model(), &QAbstractItemModel::modelReset, this, &TframePropertiesSources::UpdateButtons);
        connect(tree->Model(), &QAbstractItemModel::rowsRemoved, this, &TframePropertiesSources::UpdateButtons);
    }
    connect(ui->btnProfileFilters, &QPushButton::clicked, this, &TframePropertiesSources::ProfileFilters);
    connect(ui->btnDeletion, &QPushButton::clicked, this, &TframePropertiesSources::Deletion);
    connect(ui->btnSingleItem, &QPushButton::clicked, this, &TframePropertiesSources::SingleItemRequested);
    // Hidden until SetSingleItemVisible asks for it.
    ui->btnSingleItem->hide();
    setTabOrder(FTabs, ui->btnAdd);
}

TframePropertiesSources::~TframePropertiesSources()
{
    Done();
    // Its trees report their clearing to this page: it goes while the page is whole.
    delete ui->fraItems;
    // Frees just the struct of pointers; the remaining widgets are children of the page and go
    // with it.
    delete ui;
}

void TframePropertiesSources::SetSingleItemVisible(bool visible) { ui->btnSingleItem->setVisible(visible); }

void TframePropertiesSources::SetItemsEditable(bool editable)
{
    // Set before UpdateButtons, which reads the flag to enable the toolbar.
    FItemsEditable = editable;
    ui->fraItems->setEnabled(editable);
    FTabs->setEnabled(editable);
    ui->tvBrowser->setEnabled(editable);
    UpdateButtons();
}

QTreeView* TframePropertiesSources::BrowserTree() const { return ui->tvBrowser; }

TframeBackupItems* TframePropertiesSources::ItemsView() const { return ui->fraItems; }

void TframePropertiesSources::Init(TfrmProperties* form)
{
    TZEVPropertiesPage::Init(form);
    ui->btnRemote->hide(); // no remote items here
    // The items view as the main window has it, but the editor saves, its view settings are its
    // own and its "Browse..." opens this page's browser.
    TframeBackupItems* items = ui->fraItems;
    items->LockProfileOnChange = false;
    items->UseOwnViewSettings = true;
    items->HideBrowseCommand = false;
    // Without a desktop the trees keep the columns they were built with. Done writes them back
    // under the same two IDs.
    if (TZEVBUIDesktop* desktop = Desktop()) {
        ApplyTreeOptions(desktop, items->BackupTree(), ItemsTreeID);
        ApplyTreeOptions(desktop, items->SyncTree(), SyncTreeID);
    }
    // The name keeps a readable share for deep folders and can be widened (the view then scrolls
    // sideways); the others are as wide as their usual contents, the comment takes what is left.
    QHeaderView* header = ui->tvBrowser->header();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics metrics = ui->tvBrowser->fontMetrics();
    const int em = metrics.averageCharWidth();
    // The wider of sample and caption, plus room for three average characters: a sample of 60
    // pixels, a caption of 80 and an em of 7 give 80 + 21 = 101.
    const auto fit = [&](int column, const QString& sample) {
        const QString caption = FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        return std::max(metrics.horizontalAdvance(sample), metrics.horizontalAdvance(caption)) + em * 3;
    };
    const QLocale locale;
    header->resizeSection(TZEVShellBrowserModel::colName, em * 40);
    // The sample lies just below 1 GiB, so it is still written in MiB with four digits before the
    // decimal point, which makes it a long size text.
    header->resizeSection(TZEVShellBrowserModel::colSize,
                          fit(TZEVShellBrowserModel::colSize, locale.formattedDataSize(1023LL * 1024 * 1024 + 1000)));
    header->resizeSection(TZEVShellBrowserModel::colType, fit(TZEVShellBrowserModel::colType, QStringLiteral("plain text document")));
    // Day, month, hour and minute all have two digits here, so shorter dates fit as well.
    header->resizeSection(TZEVShellBrowserModel::colModified,
                          fit(TZEVShellBrowserModel::colModified,
                              locale.toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat)));
    header->resizeSection(TZEVShellBrowserModel::colAttributes, fit(TZEVShellBrowserModel::colAttributes, QStringLiteral("RHSA")));
    header->setMinimumSectionSize(em * 6);
}

void TframePropertiesSources::Done()
{
    // The destructor calls Done again, so the flag limits storing to the first call. It must come
    // before ShowProfile(nullptr) below, while the trees are still as the user left them. The
    // remaining steps only clear and can be repeated.
    if (!FTreeOptionsStored) {
        FTreeOptionsStored = true;
        if (TZEVBUIDesktop* desktop = Desktop()) {
            StoreTreeOptions(desktop, ui->fraItems->BackupTree(), ItemsTreeID);
            StoreTreeOptions(desktop, ui->fraItems->SyncTree(), SyncTreeID);
        }
    }
    FBrowseTarget.clear();
    FModel->Clear();
    ui->fraItems->ShowProfile(nullptr, false);
    FProfile = nullptr;
}

// ---- profile ------------------------------------------------------------------------------------

void TframePropertiesSources::LoadProfile(TBackupSet* profile)
{
    FProfile = profile;
    // Removing and adding tabs would emit currentChanged and run TabChanged on a half-built strip.
    // The signals are held back and TabChanged(0) is called once at the end instead.
    const QSignalBlocker block(FTabs);
    while (FTabs->count())
        FTabs->removeTab(0);
    // One blank each side of a caption.
    FTabs->addTab(QLatin1Char(' ') + ZEVTranslate("All Items") + QLatin1Char(' '));
    // The tab data holds the sheet number, and TabChanged and BrowseTo go by it and not by the
    // tab's position.
    FTabs->setTabData(0, 0);
    // Synchronisation profiles get no browser tab, so BrowseTo finds none to switch to for them.
    if (profile->BackupSetType != bsSync) {
        FTabs->addTab(QLatin1Char(' ') + ZEVTranslate("Browser") + QLatin1Char(' '));
        FTabs->setTabData(1, 1);
    }
    FTabs->setCurrentIndex(0);
    ui->btnDeletion->setVisible(profile->BackupSetType == bsCleanup);
    FModel->Clear();
    TabChanged(0);
}

bool TframePropertiesSources::ValidatePage()
{
    // A page without a profile passes; a profile without items is held back with a warning.
    if (FProfile && FProfile->GetBackupItems()->Count() == 0) {
        ShowMessageBox(ZEVTranslate("Please add items to profile."), mtWarning);
        return false;
    }
    return true;
}

void TframePropertiesSources::TabChanged(int index)
{
    // The index is -1 when the strip has no tabs, which falls back to the items sheet.
    const int sheet = index >= 0 ? FTabs->tabData(index).toInt() : 0;
    ShowStackPage(ui->pcSheets, sheet);
    // The browser is built from the profile's present items each time, so changes made in the
    // items list show up as ticks.
    if (sheet == 1) {
        ResetBrowser();
    } else {
        // The items view's commands may delete items the browser's nodes point to; it is listed
        // afresh when shown again anyway.
        FBrowseTarget.clear();
        FModel->Clear();
        FillItems();
    }
}

// ---- items --------------------------------------------------------------------------------------

void TframePropertiesSources::FillItems()
{
    ui->fraItems->ShowProfile(FProfile, true);
    UpdateButtons();
}

TBackupItem* TframePropertiesSources::SelectedItem() const
{
    // Looks at the active tree only. The result is null when nothing is focused or when the
    // focused row stands for something other than a backup item.
    const TZEVTreeNode* node = ui->fraItems->GetActiveTree()->FocusedNode();
    return node && node->Data.Kind == nkBackupItem ? qobject_cast<TBackupItem*>(node->Data.Object) : nullptr;
}

// Visibility follows the profile type and the runners installed, enabling follows the selection.
// For example, a synchronisation profile shows Add and Edit even without item editor runners, but
// neither Folder nor File. With no profile the page looks as it does for a backup profile.
void TframePropertiesSources::UpdateButtons()
{
    const TZEVBDialogRunners& runners = DialogRunners();
    const int type = FProfile ? FProfile->BackupSetType : bsBackup;
    // The item editor opens through its runners; synchronisation pairs through the preview.
    const bool editor = bool(runners.BackupItemAdd);
    const bool sync = type == bsSync;
    ui->btnAdd->setVisible(editor || sync);
    ui->btnFolder->setVisible(editor && !sync);
    ui->btnFile->setVisible(editor && !sync);
    ui->btnRegistry->setVisible(editor && !sync);
    ui->btnFTP->setVisible(editor && type == bsBackup);
    ui->btnSearch->setVisible(bool(runners.FileSearch) && !sync);
    ui->btnSize->setVisible(type == bsBackup || type == bsCleanup);
    ui->btnEdit->setVisible(bool(runners.BackupItemEdit) || sync);
    ui->btnProfileFilters->setVisible(bool(runners.FilterOptions));
    // Sets the whole toolbar first; Edit and Delete are narrowed afterwards. In the other order
    // this loop would undo their state. Layout entries without a widget, such as spacers, give
    // null and are skipped.
    for (int i = 0; i < ui->layToolbar->count(); ++i)
        if (QWidget* button = ui->layToolbar->itemAt(i)->widget())
            button->setEnabled(FItemsEditable);
    const TItemsMenuState state = ui->fraItems->MenuState();
    ui->btnEdit->setEnabled(FItemsEditable && state.Properties && SelectedItem() != nullptr);
    ui->btnDelete->setEnabled(FItemsEditable && state.DeleteEnabled);
}

void TframePropertiesSources::AddItem(int kind, int subKind)
{
    // The adding itself is left to the items view, and the buttons are brought up to date once it
    // returns.
    if (!FProfile)
        return;
    if (kind == 0)
        ui->fraItems->menuBINewClick(); // a pair for synchronisation profiles
    else
        ui->fraItems->AddItem(kind, subKind);
    UpdateButtons();
}

void TframePropertiesSources::EditItem()
{
    if (!FProfile)
        return;
    ui->fraItems->menuBIPropertiesClick();
    UpdateButtons();
}

void TframePropertiesSources::DeleteItem()
{
    if (!FProfile)
        return;
    ui->fraItems->menuBIDeleteClick();
    UpdateButtons();
}

// The size preview over the items tree: the controller reports to the main window, so the
// figures it leaves on the items are shown here when it ends.
void TframePropertiesSources::CalculateSize()
{
    TBackupSetManager* controller = zevbmain::BackupSetManager;
    if (!controller || !FProfile)
        return;
    // The preview ends later, when the profile may have been destroyed or another one loaded. The
    // QPointer becomes null in the first case, and the comparison with FProfile catches the
    // second.
    QPointer<TBackupSet> profile = FProfile;
    // Connected before the start, so that even an immediate finish is seen. The connection drops
    // after one signal, so handlers of earlier runs do not pile up, and it also ends with the
    // page.
    connect(
        controller, &TBackupSetManager::PreviewFinished, this,
        [this, profile] {
            if (!profile || profile != FProfile)
                return;
            const TBackupItems* items = profile->GetBackupItems();
            for (int i = 0; i < items->Count(); ++i) {
                TBackupItem* item = items->GetItem(i);
                ui->fraItems->ShowItemSize(item, item->IncludedSize, !item->SourceFound);
            }
        },
        Qt::SingleShotConnection);
    controller->StartSizePreview(FProfile);
}

// "Browse..." of the items view: the browser at the focused folder item's folder.
void TframePropertiesSources::BrowseItem()
{
    // Does nothing for files, registry keys and other items without a folder. The item keeps its
    // path in Windows form, while the browser compares native paths.
    if (TBackupItem* item = SelectedItem(); IsBrowsable(item))
        BrowseTo(pf::NativePath(item->FolderParams()->GetPath()));
}

void TframePropertiesSources::ProfileFilters()
{
    if (!FProfile || !DialogRunners().FilterOptions)
        return;
    bool includeProfileFilters = false;
    const QString caption = ZEVTranslate("Profile Filter Options");
    // The program's own dialog can be opened with the profile, which the runner's signature has no
    // room for. A runner put in its place is still respected and gets the plain call.
    const int result = OwnFilterOptionsRunner()
                           ? RunProfileFilterOptions(this, FProfile)
                           : DialogRunners().FilterOptions(caption, FProfile->GetFilterOptions(), nullptr,
                                                           includeProfileFilters);
    if (result != mrOk)
        return;
    // The profile's filters can affect every folder item, so the nodes of each one are judged
    // again. While the items tab is shown the browser is empty and this finds nothing to do.
    const TBackupItems* items = FProfile->GetBackupItems();
    for (int i = 0; i < items->Count(); ++i)
        if (IsBrowsable(items->GetItem(i)))
            ReevaluateItem(items->GetItem(i));
}

void TframePropertiesSources::Deletion()
{
    if (!FProfile || !DialogRunners().DeletionOptions)
        return;
    // The dialog works with a position from 0 to 3. The switch turns the mode into it and modes[]
    // turns it back, so both must keep the same order: shredDOD3X opens at 2, and choosing 3
    // stores shredNSA7X. A mode or position outside the list counts as no shredding.
    int entry = 0;
    switch (FProfile->SchredMode) {
    case shredSimple: entry = 1; break;
    case shredDOD3X: entry = 2; break;
    case shredNSA7X: entry = 3; break;
    default: entry = 0;
    }
    if (DialogRunners().DeletionOptions(entry) != mrOk)
        return;
    static const TZEVShredMode modes[] = {shredNone, shredSimple, shredDOD3X, shredNSA7X};
    FProfile->SchredMode = entry >= 0 && entry < 4 ? modes[entry] : shredNone;
}

// ---- browser ------------------------------------------------------------------------------------

QList<QPair<QString, QString>> TframePropertiesSources::TopLevelFolders()
{
    // Pairs of caption and native path. Their order matters to ContinueBrowse, which meets the
    // home folder before "/".
    QList<QPair<QString, QString>> folders;
    folders.append({QDir::homePath(), QDir::homePath()});
    folders.append({QStringLiteral("/"), QStringLiteral("/")});
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (letter == 'C')
            continue; // "/" itself
        // Letters without a mapping are left out. D mapped to /mnt/data is listed as "D:
        // (/mnt/data)".
        const QString folder = pf::DriveMapping(QLatin1Char(letter));
        if (!folder.isEmpty())
            folders.append({QLatin1Char(letter) + QStringLiteral(": (") + folder + QLatin1Char(')'), folder});
    }
    folders.append({pf::NetworkRoot(), pf::NetworkRoot()});
    return folders;
}

void TframePropertiesSources::ResetBrowser()
{
    // Dropped before the tree is refilled, or the new rows would resume a browse that was meant
    // for the old tree.
    FBrowseTarget.clear();
    if (!FProfile) {
        FModel->Clear(); // nothing shows without a profile
        return;
    }
    FModel->SetTopLevel(TopLevelFolders());
}

void TframePropertiesSources::BrowseTo(const QString& folder)
{
    // Must come before FBrowseTarget is set: changing the tab runs TabChanged and ResetBrowser,
    // which clear the target.
    for (int i = 0; i < FTabs->count(); ++i)
        if (FTabs->tabData(i).toInt() == 1 && FTabs->currentIndex() != i)
            FTabs->setCurrentIndex(i); // resets the tree
    ui->tvBrowser->collapseAll();
    // Later comparisons are plain text, so a trailing slash or a ".." has to go first.
    FBrowseTarget = QDir::cleanPath(folder);
    ContinueBrowse();
}

// One step towards FBrowseTarget: the deepest listed node on its way is expanded (which lists
// it); when the target itself is there, it is selected.
void TframePropertiesSources::ContinueBrowse()
{
    const QString target = FBrowseTarget;
    TZEVShellNode* best = nullptr;
    // Passes itself along as self, since a lambda cannot name itself. Only nodes on the way to the
    // target are entered, so other branches cost nothing.
    auto walk = [&](TZEVShellNode* node, auto&& self) -> void {
        if (node->IsPlaceholder)
            return;
        const QString path = node->Path;
        if (path == target) {
            best = node;
            return;
        }
        // The slash is part of the prefix, so that for the target /data/ab/c the folder /data/ab
        // matches but /data/a does not. "/" already ends in one.
        if (!node->Expandable() || !(target.startsWith(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'))))
            return;
        // Ancestors of one target differ in length, so the longest path is the deepest folder
        // listed so far.
        if (!best || best->Path.size() < path.size())
            best = node;
        for (auto& child : node->Children)
            self(child.get(), self);
    };
    for (int i = 0; i < FModel->TopLevelCount(); ++i) {
        TZEVShellNode* top = FModel->TopLevel(i);
        // "/" contains nearly everything, so it is searched only if no earlier top folder leads to
        // the target; a folder below home is thus opened under home. Mapped drives after it are
        // still walked and win when they reach deeper.
        if (top->Path != QLatin1String("/") || !best)
            walk(top, walk);
    }
    // No top folder leads there, so the browse is given up.
    if (!best) {
        FBrowseTarget.clear();
        return;
    }
    const QModelIndex index = FModel->IndexOf(best);
    ui->tvBrowser->expand(index);
    if (best->Path == target) {
        FBrowseTarget.clear();
        ui->tvBrowser->setCurrentIndex(index);
        ui->tvBrowser->scrollTo(index);
        return;
    }
    // Until the folder is listed the target is kept, and the rowsInserted handler calls this
    // method again.
    if (best->ListState == TZEVShellNode::lsListed) {
        FBrowseTarget.clear(); // the next folder on the way is not there
        ui->tvBrowser->setCurrentIndex(index);
    }
}

void TframePropertiesSources::InitNode(TZEVShellNode* node)
{
    if (node->IsPlaceholder || !FProfile)
        return;
    // Gives the node a box and decides its tick. NewItem later uses CheckBox to pass over nodes
    // that were not set up here.
    node->CheckBox = true;
    const TZEVShellNode* parent = node->Parent;
    // Below an item's node the item is handed down and no lookup is made. With an item on C:\Data,
    // the node Data is a bnkItem, while Data\x is a bnkFolder or bnkFile with the same Item. Below
    // an unticked folder the filters are not asked, as nothing in there can be included.
    if (parent && parent->Item) {
        node->Item = parent->Item;
        node->Kind = node->IsFolder ? bnkFolder : bnkFile;
        if (parent->Checked)
            Evaluate(node, node->Item);
        else
            node->Checked = false;
        return;
    }
    const QString path = WinPath(node);
    // Outside any item, a node is ticked only if the profile has an item for exactly this path.
    TBackupItem* item = node->IsFolder ? FProfile->FindFolderItem(path) : FProfile->FindFileItem(path);
    if (item) {
        node->Kind = bnkItem;
        node->Item = item;
        node->Checked = true;
        node->Comment = node->IsFolder ? ZEVTranslate("Backup Folder") : ZEVTranslate("Backup File");
    } else {
        node->Kind = node->IsFolder ? bnkFolder : bnkFile;
        node->Checked = false;
    }
}

// Ticks or clears one node by the filters that apply to the item, and records why it is left out.
// FProfile and item must not be null.
void TframePropertiesSources::Evaluate(TZEVShellNode* node, TBackupItem* item)
{
    ClearState(node);
    TZEVBFilterOptionsList list;
    FProfile->GetItemFilterOptions(item, list);
    QString reason;
    int excluded = 0;
    bool included;
    if (node->IsFolder) {
        // With subfolders switched off the filter test is not run, so excluded stays 0 and the
        // folder ends up as Filtered, with an empty comment.
        included = item->FolderParams()->SubFolders
            && TBackupSetManager::IsFolderIncluded(&list, WinPath(node) + QLatin1Char('\\'), NodeDate(node),
                                                   node->Attributes, QString(), reason, excluded);
    } else {
        TZEVBFileProperties properties;
        properties.Path = WinPath(node);
        properties.Size = node->Size;
        properties.Date = NodeDate(node);
        properties.Attributes = node->Attributes;
        included = TBackupSetManager::IsFileIncluded(&list, properties, reason, excluded);
    }
    node->Checked = included;
    if (!included) {
        // Exactly one of the two flags is set, and CheckNode relies on the difference: an Excluded
        // node can be ticked again by removing its entry, a Filtered one is refused.
        node->Excluded = excluded == 1;
        node->Filtered = !node->Excluded;
        node->Comment = reason;
    }
}

// Judges the nodes below node again but leaves node itself alone, so its Item and Checked must be
// right beforehand. Each child is settled before its own children, which read its tick: once a
// folder is cleared, everything below it is cleared too, without a reason of its own. Folders not
// yet listed get the same treatment from InitNode later.
void TframePropertiesSources::Reevaluate(TZEVShellNode* node)
{
    for (auto& child : node->Children) {
        TZEVShellNode* c = child.get();
        if (c->IsPlaceholder)
            continue;
        c->Item = node->Item;
        c->Kind = c->IsFolder ? bnkFolder : bnkFile;
        if (node->Checked && node->Item) {
            Evaluate(c, node->Item);
        } else {
            ClearState(c);
            c->Checked = false;
        }
        Reevaluate(c);
    }
    FModel->SubtreeChanged(node);
}

void TframePropertiesSources::ReevaluateItem(TBackupItem* item)
{
    TZEVBusyCursor busy;
    // Goes on after a match, because one folder can be in the tree more than once, for example
    // below home and below "/".
    for (TZEVShellNode* n = FModel->FirstNode(); n; n = FModel->NextNode(n))
        if (n->Kind == bnkItem && n->Item == item)
            Reevaluate(n);
}

// Handles a click on a box; checked is the state asked for, node->Checked the present one.
// Clearing an item's own node removes the item, clearing a node below it adds an exclusion entry.
// Ticking a node without an item creates one, ticking a node below an item takes the exclusion
// back. The early returns leave node->Checked alone, so a refused click changes nothing.
void TframePropertiesSources::CheckNode(TZEVShellNode* node, bool checked)
{
    if (!FProfile)
        return;
    TBackupItem* item = node->Item;
    if (!checked) {
        if (!node->Checked)
            return;
        if (node->Kind == bnkItem) {
            RemoveItem(item);
            return;
        }
        if (!item)
            return;
        TBackupFilterOptions* options = item->GetFilterOptions();
        // The exclusion is stored as a full path, which needs these filters switched on. Saying no
        // ends here, before anything has been changed.
        if (!options->FullPathExcludeFiltersEnabled) {
            if (ShowMessageBox(ZEVTranslate("Full Path Exclusion Filters are disabled for this item.\r\n\r\n"
                                            "Do you want to enable now?"),
                               mtConfirmation, mbYes | mbNo)
                != mrYes)
                return; // stays ticked
            options->FullPathExcludeFiltersEnabled = true;
        }
        const QString path = WinPath(node);
        node->Checked = false;
        ClearState(node);
        node->Excluded = true;
        if (node->IsFolder) {
            // Only the entries inside this folder go, not those of a folder whose name merely
            // begins with its name.
            const auto inside = [&path](const QString& entry) {
                return IsSamePath(entry, path) || IsPathInside(entry, path);
            };
            // The one entry for the folder covers what lies in it. Excluding C:\Data\a drops the
            // entries for C:\Data\a and C:\Data\a\x and keeps the one for C:\Data\ab.
            DeleteEntries(options->GetExcludeFiles(), inside);
            DeleteEntries(options->GetExcludeFolders(), inside);
            AddEntry(options->GetExcludeFolders(), path);
            // NextNode walks the tree from top to bottom, so the first node that is not deeper
            // than this folder marks the end of its contents.
            for (TZEVShellNode* n = FModel->NextNode(node); n && n->Level() > node->Level(); n = FModel->NextNode(n)) {
                ClearState(n);
                n->Checked = false;
            }
            FModel->SubtreeChanged(node);
        } else {
            AddEntry(options->GetExcludeFiles(), path);
            // Keeps the item's size figure in step without a new preview: excluding a 500-byte
            // file takes 10000 to 9500, and ticking it again restores 10000. Folders leave the
            // figure as it is.
            item->IncludedSize -= node->Size;
        }
        return;
    }
    if (node->Checked)
        return;
    if (!item) {
        NewItem(node);
        return;
    }
    // A filter and not an entry for this path keeps the node out, so there is no entry to remove.
    if (node->Filtered) {
        ShowMessageBox(ZEVTranslate("This file type is not included."), mtWarning);
        return;
    }
    // The parent's exclusion would still cover this node, so the parent has to be ticked first.
    if (!node->Parent || !node->Parent->Checked) {
        ShowMessageBox(ZEVTranslate("Cannot include this item. Parent folder is not selected."), mtWarning);
        return;
    }
    TBackupFilterOptions* options = item->GetFilterOptions();
    const QString path = WinPath(node);
    ClearState(node);
    // Set before Reevaluate, which clears everything below a folder that is not ticked.
    node->Checked = true;
    if (node->IsFolder) {
        DeleteEntries(options->GetExcludeFolders(), [&path](const QString& entry) { return IsSamePath(entry, path); });
        // The contents are not simply ticked: files and folders that other filters leave out get
        // their reason back.
        Reevaluate(node);
    } else {
        item->IncludedSize += node->Size;
        DeleteEntries(options->GetExcludeFiles(), [&path](const QString& entry) { return entry == path; });
    }
}

void TframePropertiesSources::RemoveItem(TBackupItem* item)
{
    // The nodes let go of the item before it is deleted, both its own and those below that
    // inherited it. They keep their place in the tree as plain folders and files.
    for (TZEVShellNode* n = FModel->FirstNode(); n; n = FModel->NextNode(n)) {
        if (n->Item != item)
            continue;
        n->Item = nullptr;
        n->Kind = n->IsFolder ? bnkFolder : bnkFile;
        n->Checked = false;
        ClearState(n);
        FModel->NodeChanged(n);
    }
    // Through the items view, whose node of the item must not outlive it; without a question.
    if (ui->fraItems->Profile() == FProfile) {
        ui->fraItems->DeleteItem(item, QString(), true, false);
        return;
    }
    TBackupItems* items = FProfile->GetBackupItems();
    // Reached when the items view shows another profile or none. An item the profile does not hold
    // gives -1 and is left alone.
    const int index = items->IndexOf(item);
    if (index >= 0)
        items->Delete(index);
}

void TframePropertiesSources::NewItem(TZEVShellNode* node)
{
    const QString path = WinPath(node);
    // A node without a Windows path, or a path the profile turns down, gets no item.
    if (path.isEmpty() || !FProfile->ValidateFolderItem(nullptr, path, false))
        return; // stays cleared
    TBackupItem* item = FProfile->GetBackupItems()->Add();
    // Comes after Add, because NewItemID is given the item that is to receive the ID.
    item->ItemID = FProfile->NewItemID(item);
    item->FolderParams()->FileType = node->IsFolder ? ftFolder : ftFile;
    item->FolderParams()->SetPath(path);
    item->FolderParams()->SubFolders = true;
    // The whole tree is searched, as the path may be shown in several places and each of them has
    // to become the item's node.
    for (TZEVShellNode* n = FModel->FirstNode(); n; n = FModel->NextNode(n)) {
        // Nodes that already have an item are skipped. This includes the children that Reevaluate
        // below has just given the new item, since the walk reaches them next.
        if (!n->CheckBox || n->Item || WinPath(n) != path)
            continue;
        n->Kind = bnkItem;
        n->Item = item;
        n->Checked = true;
        ClearState(n);
        n->Comment = n->IsFolder ? ZEVTranslate("Backup Folder") : ZEVTranslate("Backup File");
        // The entries below follow the item's filters (the profile's filters may leave some out).
        Reevaluate(n);
    }
}

// ---- context menu -------------------------------------------------------------------------------

void TframePropertiesSources::ContextMenu(const QPoint& pos)
{
    TZEVShellNode* node = FModel->NodeFromIndex(ui->tvBrowser->indexAt(pos));
    // A click beside the rows falls back to the current node. A placeholder counts as no node,
    // which hides the file commands and disables Properties.
    if (!node)
        node = FModel->NodeFromIndex(ui->tvBrowser->currentIndex());
    if (node && node->IsPlaceholder)
        node = nullptr;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmBrowser"));
    const bool file = node && !node->IsFolder;
    QAction* view = menu.addAction(ZEVTranslate("View"));
    view->setObjectName(QStringLiteral("actBrowserView"));
    // Displays the key in the menu. The menu exists only while it is open, so otherwise F3 is
    // handled by the shortcut made in the constructor.
    view->setShortcut(Qt::Key_F3);
    view->setVisible(file);
    QAction* execute = menu.addAction(ZEVTranslate("Execute..."));
    execute->setObjectName(QStringLiteral("actBrowserExecute"));
    execute->setVisible(file);
    QAction* explore = menu.addAction(ZEVTranslate("Explore Folder"));
    explore->setObjectName(QStringLiteral("actBrowserExplore"));
    explore->setVisible(node != nullptr);
    menu.addSeparator();
    QAction* properties = menu.addAction(ZEVTranslate("&Properties..."));
    properties->setObjectName(QStringLiteral("actBrowserProperties"));
    properties->setEnabled(node != nullptr);
    QAction* chosen = menu.exec(ui->tvBrowser->viewport()->mapToGlobal(pos));
    // chosen is null when the menu was closed without a choice.
    if (!chosen || !node || node->Path.isEmpty())
        return;
    if (chosen == view && zevbmain::BackupSetManager)
        zevbmain::BackupSetManager->ShowFileInViewer(WinPath(node));
    else if (chosen == execute && zevbmain::BackupSetManager)
        zevbmain::BackupSetManager->OpenFileWithShell(WinPath(node));
    else if (chosen == explore)
        OpenURL(QUrl::fromLocalFile(node->IsFolder ? node->Path : QFileInfo(node->Path).path()).toString());
    else if (chosen == properties)
        NodeProperties(node);
}

void TframePropertiesSources::NodeProperties(TZEVShellNode* node)
{
    // An item's own node opens the item editor. After a result of 1 its filters may differ, so the
    // nodes below a folder item are judged again.
    if (node->Kind == bnkItem) {
        TBackupItem* item = node->Item;
        if (ui->fraItems->EditItem(item) == 1 && IsBrowsable(item))
            ReevaluateItem(item);
        return;
    }
    if (!DialogRunners().ShowProperties)
        return;
    struct stat st {};
    // lstat looks at a link itself and not at its target, so a link is reported as one, with its
    // own size and times. If the entry has gone since it was listed, no dialog opens.
    if (::lstat(QFile::encodeName(node->Path).constData(), &st) != 0)
        return;
    TZEVBPropertiesRequest request;
    request.Title = node->Name;
    request.SaveCommentAllowed = false;
    const QString type = S_ISLNK(st.st_mode) ? ZEVTranslate("Link")
        : S_ISDIR(st.st_mode)                 ? ZEVTranslate("Folder")
                                              : ZEVTranslate("File");
    const QLocale locale;
    request.Lines.append({ZEVTranslate("Location:"), QFileInfo(node->Path).path()});
    request.Lines.append({ZEVTranslate("Type:"), node->TypeText.isEmpty() ? type : type + QStringLiteral(" (") + node->TypeText + QLatin1Char(')')});
    request.Lines.append({ZEVTranslate("Size:"), locale.toString(qlonglong(st.st_size))});
    request.Lines.append(
        {ZEVTranslate("Modified:"), locale.toString(QDateTime::fromSecsSinceEpoch(st.st_mtime), QLocale::LongFormat)});
    request.Lines.append(
        {ZEVTranslate("Accessed:"), locale.toString(QDateTime::fromSecsSinceEpoch(st.st_atime), QLocale::LongFormat)});
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // In octal, mode 100644 becomes 644 and is padded to "0644".
    request.Lines.append({ZEVTranslate("Permissions:"),
                          QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))});
    request.Lines.append({ZEVTranslate("Attributes:"), AttributesToText(node->Attributes)});
    DialogRunners().ShowProperties(request);
}
