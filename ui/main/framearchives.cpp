/*
 * Shows the archives of one profile as a tree, optionally grouped by age, day, month, year or
 * size-limited sets, and runs the popup menu's commands on them. Init comes first, since it
 * installs the text and compare callbacks and the menu. ShowProfile then rebuilds the whole tree:
 * each archive goes through the grouper, gets a node under its group or at the top level, and the
 * tree is sorted at the end. Nodes point to the profile's archive objects, so whatever deletes
 * archives must also remove their nodes. Focusing an archive row hands it to the owner through
 * OnOpenArchive, which is why selecting from code blocks the selection signals.
 */
#include "framearchives.h"
#include "zevreadablecolor.h"
#include "frmarchivesearch.h"
#include "ui_framearchives.h"

#include "dialogrunners.h"
#include "viewpopupmenu.h"
#include "frmarchivedelete.h"
#include "frmarchivesviewsettings.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbjobmanager.h"
#include "zevbusycursor.h"
#include "zevbworkerwait.h"
#include "zevmenutidy.h"
#include "zevvirtualtrees.h"

#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevftpdefs.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

namespace pf = zevb::platform;
using namespace zvbdefs;

namespace {
const QColor kBlueText(0, 0, 255);
const QColor kGreenText(0, 128, 0);

// The frame's text colours over the shared cell look: archives that are not managed green,
// managed incremental or differential archives blue.
class TArchivesDelegate : public TZEVTreeDelegate {
public:
    using TZEVTreeDelegate::TZEVTreeDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call has to come first: it fills the option's palette and alignment, and the
        // changes below must be laid over them.
        TZEVTreeDelegate::initStyleOption(option, index);
        if (index.column() == 4)
            option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        const auto* node =
            reinterpret_cast<const TZEVTreeNode*>(index.data(TZEVNodeModel::NodePointerRole).value<quintptr>());
        // Groups and the "<empty>" row keep the shared look, and so does a row flagged red: a
        // missing or failed archive must not be repainted green or blue.
        if (!node || node->Data.Kind != TframeArchives::nkArchiveNode || (node->Data.Flags & nfRedText))
            return;
        const auto* archive = qobject_cast<const TArchiveItem*>(node->Data.Object);
        if (!archive)
            return;
        // Being unmanaged is tested first, so an unmanaged incremental archive is green, not blue.
        // A managed archive of another backup type leaves the colour invalid and the palette
        // untouched.
        QColor colour;
        if (!archive->Managed)
            colour = kGreenText;
        else if (archive->BackupType == bkIncremental || archive->BackupType == bkDifferential)
            colour = kBlueText;
        if (colour.isValid()) {
            // The text colour is fitted to what lies behind it: the row's own background if the
            // model gives one, otherwise the palette's base colour.
            const QVariant row = index.data(Qt::BackgroundRole);
            const QColor behind = row.isValid() ? row.value<QColor>() : option->palette.color(QPalette::Base);
            option->palette.setColor(QPalette::Text, ZEVReadableColor(colour, behind));
            // A selected row is drawn with HighlightedText over Highlight, so it needs its own
            // adjusted colour; without it the marking would vanish on selection.
            option->palette.setColor(QPalette::HighlightedText,
                                     ZEVReadableColor(colour, option->palette.color(QPalette::Highlight)));
        }
    }
};

// The date column is as wide as a date needs at the tree's font, and at least 100.
int DateColumnWidth(const QWidget* tree)
{
    // The current date and time serves as the sample text, with 16 pixels added for the cell's
    // margins.
    return std::max(100, tree->fontMetrics().horizontalAdvance(DefaultDateTimeText(QDateTime::currentDateTime())) + 16);
}

QString SizeText(int64_t size)
{
    return FormatThousands(QStringLiteral(","), size);
}
} // namespace

// ---- grouping ------------------------------------------------------------------------------------

QString TArchiveGrouper::AgeGroup(double days, int& groupOrder)
{
    // Halves go to the even neighbour.
    const double n = std::nearbyint(days);
    // From here n is a whole number, so the ranges below leave no gaps: 7.4 days become 7 and stay
    // in the 7-day group, 7.6 become 8 and go to the next one. The order value falls with age,
    // from 6 for today to 1 for the oldest group.
    if (n == 0) {
        groupOrder = 6;
        return ZEVTranslate("Today");
    }
    if (n == 1) {
        groupOrder = 5;
        return ZEVTranslate("Yesterday");
    }
    if (n >= 2 && n <= 7) {
        groupOrder = 4;
        return QStringLiteral("Last 7 days");
    }
    if (n >= 8 && n <= 31) {
        groupOrder = 3;
        return QStringLiteral("Last 30 days");
    }
    if (n >= 32 && n <= 60) {
        groupOrder = 2;
        return QStringLiteral("Last 60 days");
    }
    // Negative values match none of the ranges above and end up here too. Group passes -1 for an
    // archive whose date cannot be decoded, so such an archive is listed with the oldest.
    groupOrder = 1;
    return QStringLiteral("Older than 60 days");
}

// Returns the caption of the group an archive belongs to, which AddGroupNode also uses as the
// group's key; an empty caption means no group. Mode 5 carries a running total from call to call,
// so its result depends on the order in which the archives are passed. The order value is set by
// mode 1 alone and stays 0 in the others.
QString TArchiveGrouper::Group(int dateAdded, qint64 storedSize, int& groupOrder, bool& overLimit)
{
    groupOrder = 0;
    overLimit = false;
    const QDateTime d = pf::DosToDateTime(uint32_t(dateAdded));
    const QString two = QStringLiteral("%1");
    switch (FMode) {
    case 1: {
        // Age is elapsed time in units of 24 hours, not a difference of calendar days. An archive
        // made 10 hours ago gives about 0.42 and counts as today even if midnight has passed
        // since; one made 36 hours ago gives 1.5, which rounds to 2 and falls into the 7-day
        // group.
        const double days = d.isValid() ? double(d.msecsTo(FNow)) / 86400000.0 : -1;
        return AgeGroup(days, groupOrder);
    }
    case 2:
        // Month and day are padded to two digits, as in 2024/03/05, so that captions compared as
        // text come out in date order.
        return QString::number(d.date().year()) + QLatin1Char('/') + two.arg(d.date().month(), 2, 10, QLatin1Char('0')) +
               QLatin1Char('/') + two.arg(d.date().day(), 2, 10, QLatin1Char('0'));
    case 3:
        return QString::number(d.date().year()) + QLatin1Char('/') + two.arg(d.date().month(), 2, 10, QLatin1Char('0'));
    case 4:
        return QString::number(d.date().year());
    // Fills numbered sets up to the size limit. With a limit of 100, counters at zero and sizes
    // 60, 50 and 30, the first archive opens set 001 with a total of 60; 50 more would make 110,
    // so it starts set 002 with 50; 30 more makes 80 and stays in set 002. A total exactly at the
    // limit still fits.
    case 5: {
        if (storedSize + FSetTotal > FCustomSize)
            ++FSetNumber;
        // A first archive that fits does not raise the number above, so numbering is started at 1
        // here. One that is larger than the limit has already raised it to 1 and skips this.
        if (FSetNumber == 0)
            FSetNumber = 1;
        const QString caption = ZEVTranslate("Set") + QLatin1Char(' ') + two.arg(FSetNumber, 3, 10, QLatin1Char('0')) +
                                QStringLiteral(" - ") + FormatFileSize(0, nullptr, FCustomSize);
        // A changed caption means a new set was begun, so the total restarts before this archive's
        // size is added. Resetting after the addition would lose the first archive of each set.
        if (caption != FLastSet)
            FSetTotal = 0;
        FLastSet = caption;
        FSetTotal += storedSize;
        // Can be true only for a set whose first archive alone exceeds the limit, since a later
        // archive that does not fit is moved to a new set. The caller flags that group red.
        overLimit = FSetTotal > FCustomSize;
        return caption;
    }
    default:
        return QString();
    }
}

// ---- frame -----------------------------------------------------------------------------------------

TframeArchives::TframeArchives(QWidget* parent) : QWidget(parent), ui(new Ui::TframeArchives)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frameArchives"));
}

TframeArchives::~TframeArchives()
{
    // The callbacks capture this frame and reach the tree through ui. The tree is a child widget
    // and is destroyed only after this body has run, so a late text or compare request would
    // otherwise use the deleted ui.
    ui->tvArchives->Model()->OnGetText = nullptr;
    ui->tvArchives->Model()->OnCompareNodes = nullptr;
    delete ui;
}

TZEVVirtualTree* TframeArchives::Tree() const
{
    return ui->tvArchives;
}

TBackupSetManager* TframeArchives::Manager() const
{
    // The owner may set its own manager; otherwise the program's is used. The result can be null,
    // so the commands test it before use.
    return Controller ? Controller : GlobalBackupSetManager();
}

TArchivesViewSettings* TframeArchives::ViewSettings()
{
    // Uses the program's shared settings unless the owner asked for separate ones. The frame's own
    // object also steps in when there are no program settings; it is created on first use, starts
    // without grouping and is freed with the frame as its child.
    if (!UseOwnViewSettings) {
        if (TZVBSettings* program = GlobalProgramSettings())
            return program->ArchivesViewSettings();
    }
    if (!FOwnSettings) {
        FOwnSettings = new TArchivesViewSettings(this);
        FOwnSettings->GroupByMode = 0;
    }
    return FOwnSettings;
}

void TframeArchives::Init()
{
    TZEVVirtualTree* tree = ui->tvArchives;
    // The window's boxes decide the height; the tree asks for no minimum of its own.
    tree->setMinimumHeight(1);
    // The positions in this list are the column numbers used in CellText, CompareNodes and the
    // delegate, so inserting or moving a column means changing all of them.
    tree->SetHeaderColumns({{ZEVTranslate("Name"), {}},
                            {ZEVTranslate("Type"), {}},
                            {ZEVTranslate("Backup"), {}},
                            {ZEVTranslate("Date"), {}},
                            {ZEVTranslate("Size"), {}},
                            {ZEVTranslate("Password"), {}},
                            {ZEVTranslate("Volumes"), {}},
                            {ZEVTranslate("Job Started By"), {}}},
                           {250, 70, 100, DateColumnWidth(tree), 100, 80, 70, 120});
    // Only Name, Date and Size are shown at first; the other columns are filled by CellText all
    // the same and can be made visible without further work.
    for (int hidden : {1, 2, 5, 6, 7})
        tree->header()->setSectionHidden(hidden, true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setItemDelegate(new TArchivesDelegate(tree));
    TZEVNodeModel* model = tree->Model();
    model->OnGetText = [this](const TZEVTreeNode* node, int column) { return CellText(node, column); };
    model->OnCompareNodes = [this](const TZEVTreeNode* a, const TZEVTreeNode* b, int column) {
        return CompareNodes(a, b, column);
    };
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        model->SetImages(dm->ImageListTreeViews(), dm->ImageListTreeViewsEx());

    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("pmArchives"));
    auto add = [this](const char* name, const char* caption, const QKeySequence& shortcut,
                      std::function<void()> handler) {
        return AddViewCommand(this, FPopup, name, caption, shortcut, std::move(handler));
    };
    QAction* open = add("menuArchivesOpen", "&Open...", {}, [this] { OpenClick(); });
    FPopup->setDefaultAction(open);
    add("menuArchivesExplore", "Explore Folder", {}, [this] { ExploreClick(); });
    add("menuArchivesUpload", "Upload to FTP server...", {}, [this] { UploadClick(); });
    FPopup->addSeparator()->setObjectName(QStringLiteral("sepArchives1"));
    add("menuArchivesDelete", "&Delete...", QKeySequence(Qt::Key_Delete), [this] { DeleteClick(); });
    FPopup->addSeparator()->setObjectName(QStringLiteral("sepArchivesCheck"));
    add("menuArchivesCheckAll", "Check All", {}, [this] { CheckAll(0); });
    add("menuArchivesUncheckAll", "Uncheck All", {}, [this] { CheckAll(1); });
    add("menuArchivesInvertSelection", "Invert Selection", {}, [this] { CheckAll(2); });
    FPopup->addSeparator()->setObjectName(QStringLiteral("sepArchives2"));
    add("menuArchivesSearch", "Search Archive...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F),
        [this] { SearchClick(); });
    add("menuArchivesRestore", "Restore Archive...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R),
        [this] { RestoreClick(); });
    add("menuArchivesTest", "Test Archive...", {}, [this] { TestClick(); });
    FPopup->addSeparator()->setObjectName(QStringLiteral("sepArchives3"));
    add("menuArchivesViewMode", "View Mode...", {}, [this] { ViewModeClick(); });
    add("menuArchivesRefresh", "Refresh", {}, [this] { Refresh(); });
    FPopup->addSeparator()->setObjectName(QStringLiteral("sepArchives4"));
    add("menuArchivesViewLog", "View log...", {}, [this] { ViewLogClick(); });
    add("menuArchivesProperties", "Properties...", {}, [this] { PropertiesClick(); });

    HookViewPopupMenu(this, tree, FPopup, [this] { UpdatePopupMenu(); });
    connect(tree, &QAbstractItemView::activated, this, [this] { OpenClick(); });
    // Moving the focus to an archive opens it at once, by mouse or keyboard. Code that sets the
    // focus without wanting this has to block the selection model's signals, as SelectArchive
    // does.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        UpdatePopupMenu();
        if (NodeArchive(FocusedNode()))
            OpenClick();
    });
    UpdatePopupMenu();
}

QAction* TframeArchives::Action(const QString& name) const
{
    // Finds a command by its object name among the menu's children; gives nullptr for an unknown
    // name and before Init has created the menu, so callers test the result.
    return FPopup ? FPopup->findChild<QAction*>(name) : nullptr;
}

TZEVTreeNode* TframeArchives::FocusedNode() const
{
    return ui->tvArchives->FocusedNode();
}

TArchiveItem* TframeArchives::NodeArchive(const TZEVTreeNode* node) const
{
    // Gives nullptr for no node, for a group and for the "<empty>" row. The kind is tested first
    // because the "<empty>" row also carries an object, the profile.
    return node && node->Data.Kind == nkArchiveNode ? qobject_cast<TArchiveItem*>(node->Data.Object) : nullptr;
}

void TframeArchives::Clear()
{
    ui->tvArchives->Model()->Clear();
    FProfile = nullptr;
    FCurrentMarks.clear();
    UpdatePopupMenu();
}

// Rebuilds the tree from the profile's archive list. Nodes from before the call are gone
// afterwards, together with selection, check states and current marks; Refresh restores the
// selection by file name. A null profile or an encryption profile leaves the tree empty, while a
// profile without archives gets one grey "<empty>" row.
void TframeArchives::ShowProfile(TBackupSet* profile, bool checkBoxes)
{
    FProfile = profile;
    FCheckBoxes = checkBoxes;
    for (const char* name : {"menuArchivesCheckAll", "menuArchivesUncheckAll", "menuArchivesInvertSelection"})
        if (QAction* action = Action(QString::fromLatin1(name)))
            action->setVisible(checkBoxes);
    TZEVNodeModel* model = ui->tvArchives->Model();
    model->Clear();
    FCurrentMarks.clear();
    if (!profile || profile->BackupSetType == bsEncrypt) {
        UpdatePopupMenu();
        return;
    }
    TArchiveItems* items = profile->GetArchiveItems();
    // Changes are bundled until EndUpdate, so each way out from here on has to call it, including
    // the early return for an empty list.
    model->BeginUpdate();
    if (!items || items->Count() == 0) {
        TZEVBNodeData data;
        data.Kind = nkEmpty;
        data.Caption = ZEVTranslate("<empty>");
        data.Object = profile;
        data.Flags = nfGreyText;
        model->AddChild(nullptr, std::move(data));
        model->EndUpdate();
        UpdatePopupMenu();
        return;
    }
    // Archives of a CD/DVD target are looked for on the disc: the drive's root.
    FDiscMissing = false;
    if (profile->TargetLocationType == locCDRW) {
        // Without a drive letter, or with a letter that has no drive mapping, the disc counts as
        // missing and AddArchiveNode flags each archive red. A known letter also changes the
        // profile itself: "d" sets its RealTargetDir to "D:\".
        const QByteArray letter = profile->GetTargetCDRWParams() ? profile->GetTargetCDRWParams()->DriveLetter
                                                                 : QByteArray();
        const QChar drive = letter.isEmpty() ? QChar() : QChar::fromLatin1(letter.at(0));
        FDiscMissing = drive.isNull() || pf::DriveMapping(drive).isEmpty();
        if (!drive.isNull())
            profile->RealTargetDir = QString(drive).toUpper() + QStringLiteral(":\\");
    }
    TArchivesViewSettings* settings = ViewSettings();
    // A new grouper for each fill lets the size sets start again from the beginning, and one fixed
    // current time makes all archives be measured against the same moment. Clock, when set,
    // supplies that time.
    TArchiveGrouper grouper(settings->GroupByMode, settings->GroupByCustomSize,
                            Clock ? Clock() : QDateTime::currentDateTime());
    for (int i = 0; i < items->Count(); ++i) {
        TArchiveItem* archive = items->GetItem(i);
        AddArchiveNode(AddGroupNode(grouper, archive), archive);
    }
    model->EndUpdate();
    // Sorting comes before the search for the last group, because it decides which group is last.
    ui->tvArchives->SortTree();
    // The last group node is expanded.
    TZEVTreeNode* lastGroup = nullptr;
    for (int i = model->TopLevelCount() - 1; i >= 0 && !lastGroup; --i)
        if (model->TopLevel(i)->Data.Kind == nkGroup)
            lastGroup = model->TopLevel(i);
    if (lastGroup)
        ui->tvArchives->expand(model->IndexOf(lastGroup));
    UpdatePopupMenu();
}

// Finds or creates the group node for an archive and adds the archive's size to it. A null result
// means no grouping, and the archive then goes to the top level. It must be called exactly once
// per archive in list order, since each call advances the grouper's running total and the group's
// size.
TZEVTreeNode* TframeArchives::AddGroupNode(TArchiveGrouper& grouper, TArchiveItem* archive)
{
    int order = 0;
    bool over = false;
    const qint64 size = archive->GetStoredSize();
    const QString caption = grouper.Group(archive->DateAdded, size, order, over);
    if (caption.isEmpty())
        return nullptr;
    TZEVNodeModel* model = ui->tvArchives->Model();
    TZEVTreeNode* group = nullptr;
    // Groups are looked up by caption across the top level, so archives of one group need not
    // follow each other in the list.
    for (int i = 0; i < model->TopLevelCount() && !group; ++i)
        if (model->TopLevel(i)->Data.Kind == nkGroup && model->TopLevel(i)->Data.KeyPath == caption)
            group = model->TopLevel(i);
    if (!group) {
        TZEVBNodeData data;
        data.Kind = nkGroup;
        data.Caption = caption;
        data.KeyPath = caption;
        data.ImageIndex = 10;
        data.GroupOrder = order;
        group = model->AddChild(nullptr, std::move(data));
        if (FCheckBoxes) {
            group->CheckBox = true;
            group->CheckState = Qt::Checked;
        }
    }
    // A group's size is the sum of its own archives.
    group->Data.Size += size;
    // The flag is only ever added here, so later archives joining the same group cannot clear it.
    if (over)
        group->Data.Flags |= nfRedText;
    return group;
}

void TframeArchives::AddArchiveNode(TZEVTreeNode* parent, TArchiveItem* archive)
{
    TZEVBNodeData data;
    data.Kind = nkArchiveNode;
    data.Caption = archive->GetDisplayName();
    data.KeyPath = archive->FileName;
    data.Object = archive;
    data.Size = archive->GetStoredSize();
    if (archive->IsCompressed())
        data.ImageIndex = archive->VolumeSize != 0 ? 9 : 13;
    else
        data.ImageIndex = archive->AIType == archEncrypted ? 26 : 14;
    // For a disc target the files are not looked up one by one; the missing drive found by
    // ShowProfile decides for all archives. Other targets are asked about each archive. A failed
    // publish is flagged red in both cases.
    if (FProfile && FProfile->TargetLocationType == locCDRW) {
        // A disc drive the drive table does not know cannot hold them.
        if (FDiscMissing || archive->PublishFailed)
            data.Flags |= nfRedText;
    } else if (FProfile && (archive->PublishFailed || !TBackupSetManager::ArchiveExists(FProfile, archive))) {
        data.Flags |= nfRedText;
    }
    // This flag can stand beside the red one; the delegate then leaves the row to the red look.
    if (!archive->Managed)
        data.Flags |= nfGreenText;
    TZEVTreeNode* node = ui->tvArchives->Model()->AddChild(parent, std::move(data));
    if (FCheckBoxes) {
        node->CheckBox = true;
        node->CheckState = Qt::Checked;
    }
}

QString TframeArchives::CellText(const TZEVTreeNode* node, int column) const
{
    if (column == 0)
        return node->Data.Caption;
    // Answered before the archive test because groups show a size too. Zero gives an empty cell,
    // which also covers the "<empty>" row.
    if (column == 4)
        return node->Data.Size > 0 ? SizeText(node->Data.Size) : QString();
    const TArchiveItem* archive = NodeArchive(node);
    if (!archive)
        return QString();
    switch (column) {
    case 1: return ArchiveTypeName(archive->AIType);
    case 2: return BackupTypeName(archive->BackupType);
    case 3: return DefaultDateTimeText(pf::DosToDateTime(uint32_t(archive->DateAdded)));
    case 5: return archive->GetPasswordText();
    case 6: return archive->GetVolumeCountText();
    case 7: return JobStarterName(archive->JobInitiator);
    default: return QString();
    }
}

int TframeArchives::CompareNodes(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const
{
    // -2 lies outside the usual results -1, 0 and 1 and serves as a marker: if the shared
    // comparison leaves it unchanged, it has not decided and the rules below apply.
    int result = -2;
    TZEVBEventHandler::CompareNodes(ui->tvArchives->Model(), a, b, column, result);
    if (result != -2)
        return result;
    const TArchiveItem* x = NodeArchive(a);
    const TArchiveItem* y = NodeArchive(b);
    switch (column) {
    case 0:
    case 1:
    case 2:
        return CellText(a, column).compare(CellText(b, column), Qt::CaseInsensitive);
    // Dates and sizes are compared as stored numbers, not by their cell text: as text, "1,000"
    // would sort before "200". Nodes that are not both archives count as equal here.
    case 3:
        if (x && y)
            return x->DateAdded < y->DateAdded ? -1 : x->DateAdded > y->DateAdded ? 1 : 0;
        return 0;
    case 4:
        if (x && y)
            return x->GetStoredSize() < y->GetStoredSize() ? -1 : x->GetStoredSize() > y->GetStoredSize() ? 1 : 0;
        return 0;
    default:
        return 0;
    }
}

QList<TZEVTreeNode*> TframeArchives::ArchiveNodes() const
{
    QList<TZEVTreeNode*> nodes;
    const TZEVNodeModel* model = ui->tvArchives->Model();
    // Walks the whole tree, so archives inside collapsed groups are included; groups and the
    // "<empty>" row are left out.
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Data.Kind == nkArchiveNode)
            nodes << node;
    return nodes;
}

int64_t TframeArchives::ListedSize() const
{
    int64_t total = 0;
    // Adds the sizes stored in the archive nodes when the tree was filled. Group nodes are not in
    // the list, so nothing is counted twice.
    for (const TZEVTreeNode* node : ArchiveNodes())
        total += node->Data.Size;
    return total;
}

TArchiveItem* TframeArchives::NewestArchive() const
{
    const QList<TZEVTreeNode*> nodes = ArchiveNodes();
    // Takes the last archive in the order of the nodes without comparing dates, so the result
    // follows the way the tree is sorted.
    return nodes.isEmpty() ? nullptr : NodeArchive(nodes.last());
}

TArchiveItem* TframeArchives::SelectedArchive() const
{
    return NodeArchive(FocusedNode());
}

void TframeArchives::SelectArchive(TArchiveItem* archive)
{
    TZEVTreeNode* node = FindNodeByObject(ui->tvArchives->Model(), archive);
    if (!node)
        return;
    // Without the blocker, setting the focus would raise currentChanged and open the archive. The
    // menu update that signal would bring is therefore made by hand at the end.
    const QSignalBlocker block(ui->tvArchives->selectionModel());
    ui->tvArchives->SetFocusedNode(node);
    ui->tvArchives->selectionModel()->select(ui->tvArchives->Model()->IndexOf(node),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ui->tvArchives->scrollTo(ui->tvArchives->Model()->IndexOf(node));
    UpdatePopupMenu();
}

bool TframeArchives::SetCurrentMark(TArchiveItem* archive, bool current)
{
    TZEVTreeNode* node = FindNodeByObject(ui->tvArchives->Model(), archive);
    if (!node)
        return false;
    QFont font;
    // The mark lives in the node as well as in FCurrentMarks, which holds an archive at most once.
    // An archive that is not listed changes neither and returns false.
    node->Data.StateFlag = current ? 1 : 0;
    if (current && !FCurrentMarks.contains(archive))
        FCurrentMarks << archive;
    else if (!current)
        FCurrentMarks.removeAll(archive);
    ui->tvArchives->Model()->InvalidateNode(node);
    return true;
}

void TframeArchives::MarkLoadFailed(TArchiveItem* archive)
{
    TZEVTreeNode* node = FindNodeByObject(ui->tvArchives->Model(), archive);
    if (!node)
        return;
    node->Data.Overlay = 1;
    // The red flag also stops the delegate from using green or blue. It belongs to the node, so it
    // lasts until the tree is filled again.
    node->Data.Flags |= nfRedText;
    ui->tvArchives->Model()->InvalidateNode(node);
}

bool TframeArchives::RemoveArchiveNode(const QString& fileName)
{
    TZEVNodeModel* model = ui->tvArchives->Model();
    TZEVTreeNode* node = FindNodeByPath(model, fileName, nkArchiveNode);
    if (!node)
        return false;
    FCurrentMarks.removeAll(node->Data.Object);
    // The parent has to be read before the node is deleted. A group that loses its last archive is
    // removed as well, so no empty group stays behind.
    TZEVTreeNode* parent = node->Parent();
    model->DeleteNode(node);
    if (parent && parent->Data.Kind == nkGroup && parent->ChildCount() == 0)
        model->DeleteNode(parent);
    return true;
}

// ---- commands --------------------------------------------------------------------------------------

void TframeArchives::UpdatePopupMenu()
{
    if (!FPopup)
        return;
    const TZEVTreeNode* node = FocusedNode();
    const TArchiveItem* archive = NodeArchive(node);
    const bool group = node && node->Data.Kind == nkGroup;
    const TBackupSet* profile = FProfile;
    const TZEVBLocation location = profile ? profile->TargetLocationType : locLocalLan;
    // An action that is hidden is also disabled. The third argument matters only for visible ones:
    // the upload command, for example, is shown for each archive on an FTP target but greyed when
    // the profile keeps no local folder.
    auto set = [this](const char* name, bool visible, bool enabled = true) {
        if (QAction* action = Action(QString::fromLatin1(name))) {
            action->setVisible(visible);
            action->setEnabled(visible && enabled);
        }
    };
    set("menuArchivesOpen", archive && !HideOpen);
    set("menuArchivesExplore", (archive || group) && profile &&
                                   (location == locLocalLan || location == locLocal || location == locLan ||
                                    location == locCDRW));
    set("menuArchivesUpload", archive && !HideUpload && location == locFTP, profile && profile->FTPUseLocalDir);
    set("menuArchivesDelete", archive && !HideDelete);
    set("menuArchivesSearch", archive && !HideSearch && DialogRunners().SearchArchives);
    set("menuArchivesRestore", archive && !HideRestore);
    set("menuArchivesTest", archive && archive->IsCompressed() && !HideTest);
    set("menuArchivesViewLog", archive != nullptr, archive && archive->LogFormat != logfNone);
    set("menuArchivesProperties", archive || group);
    for (const char* name : {"menuArchivesCheckAll", "menuArchivesUncheckAll", "menuArchivesInvertSelection"})
        set(name, FCheckBoxes);
    TidyMenuSeparators(FPopup);
}

void TframeArchives::OpenClick()
{
    TArchiveItem* archive = SelectedArchive();
    if (archive && FProfile && OnOpenArchive)
        OnOpenArchive(FProfile, archive);
}

void TframeArchives::Refresh()
{
    // The file name is kept instead of the node, because ShowProfile replaces all nodes. An
    // archive that is no longer listed is simply not selected again.
    const QString selected = SelectedArchive() ? SelectedArchive()->FileName : QString();
    ShowProfile(FProfile, FCheckBoxes);
    if (selected.isEmpty())
        return;
    if (TZEVTreeNode* node = FindNodeByPath(ui->tvArchives->Model(), selected, nkArchiveNode)) {
        SelectArchive(NodeArchive(node));
        // SelectArchive works silently, so the owner has to be told here to load the archive's
        // content anew.
        OpenClick();
    }
}

void TframeArchives::ExploreClick()
{
    if (!FProfile || !Manager())
        return;
    Manager()->OpenFileWithShell(FProfile->GetTargetPath());
}

void TframeArchives::UploadClick()
{
    TArchiveItem* archive = SelectedArchive();
    if (!archive || !FProfile || !Manager())
        return;
    if (ShowMessageBox(ZEVTranslate("Upload missing files?"), mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    Manager()->PublishArchive(FProfile, archive);
}

void TframeArchives::DeleteClick()
{
    TBackupSet* profile = FProfile;
    TBackupSetManager* manager = Manager();
    if (!FocusedNode() || !profile || !manager)
        return;
    // The state is brought up to date before IsBusy is asked; a profile in use is reported and
    // nothing is deleted.
    profile->CheckInUse();
    if (profile->IsBusy()) {
        manager->ShowProfileInUse(profile, ZEVTranslate("Cannot edit backup set."));
        return;
    }
    // Names are collected instead of pointers, since deleting one archive can free others of the
    // same chain that are also selected. Selected groups are skipped, and their archives are not
    // taken in their place.
    QStringList names;
    for (const QModelIndex& index : ui->tvArchives->selectionModel()->selectedRows())
        if (const TArchiveItem* archive = NodeArchive(ui->tvArchives->Model()->NodeFromIndex(index)))
            names << archive->FileName;
    if (names.isEmpty())
        return;
    TZEVBProfileLock handles;
    // From here on each path has to reach UnlockProfile below, also when the confirmation is
    // cancelled.
    if (!manager->LockProfile(profile, handles))
        return;
    TfrmArchiveDelete confirm(this);
    confirm.SetMessage(TfrmArchiveDelete::MessageFor(names));
    if (confirm.exec() == QDialog::Accepted) {
        TZEVBusyCursor busy;
        const bool keep = confirm.KeepFiles();
        for (const QString& name : names) {
            // Each name is looked up afresh in the profile's current list. If A and B are selected
            // and deleting A's chain removes B too, B is not found on its turn and is passed over.
            TArchiveItem* archive = nullptr;
            TArchiveItems* items = profile->GetArchiveItems();
            for (int i = 0; items && i < items->Count() && !archive; ++i)
                if (items->GetItem(i)->FileName == name)
                    archive = items->GetItem(i);
            if (!archive)
                continue; // gone with an earlier chain
            QStringList deleted;
            TZEVBDeleteArchiveParams params;
            TBackupSetManager::InitDeleteArchiveParams(params);
            params.Profile = profile;
            params.Archive = archive;
            params.Confirmed = 1;
            params.KeepFiles = keep ? 1 : 0;
            // Saving is switched off for the single deletions; the profile is saved once after the
            // loop.
            params.SaveProfile = 0;
            params.DeletedList = &deleted;
            {
                // The chain's archives are freed: their nodes go before anything looks at them.
                const QSignalBlocker block(ui->tvArchives->selectionModel());
                manager->DeleteArchiveChain(params);
                for (const QString& gone : deleted)
                    RemoveArchiveNode(gone);
            }
        }
    }
    manager->UnlockProfile(profile, handles);
    if (!profile->SaveProfile())
        ShowMessageBox(ZEVTranslate("Cannot save profile.") + QStringLiteral("\r\n") + profile->FileName, mtError);
    // After the last archive has gone the tree is filled again, which brings back the "<empty>"
    // row.
    if (ui->tvArchives->Model()->TopLevelCount() == 0)
        ShowProfile(profile, FCheckBoxes);
    UpdatePopupMenu();
}

// Mode 0 checks, 1 unchecks and any other value inverts. Groups and archives are each changed by
// their own state, and nodes without a box or only partly checked are left alone.
void TframeArchives::CheckAll(int mode)
{
    TZEVNodeModel* model = ui->tvArchives->Model();
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node)) {
        if (!node->CheckBox || node->CheckState == Qt::PartiallyChecked)
            continue;
        node->CheckState = mode == 0   ? Qt::Checked
                           : mode == 1 ? Qt::Unchecked
                                       : (node->CheckState == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        model->InvalidateNode(node);
    }
}

void TframeArchives::SearchClick()
{
    if (SelectedArchive() && FProfile && DialogRunners().SearchArchives)
        TfrmArchiveSearch::RunSearch(FProfile, SelectedArchive(), QString());
}

void TframeArchives::RestoreClick()
{
    TArchiveItem* archive = SelectedArchive();
    if (archive && FProfile && Manager())
        Manager()->RunRestoreWizard(FProfile, archive);
}

void TframeArchives::TestClick()
{
    TArchiveItem* archive = SelectedArchive();
    if (archive && FProfile && GlobalJobManager())
        GlobalJobManager()->TestArchives(FProfile, archive);
}

void TframeArchives::ViewModeClick()
{
    TfrmArchivesViewSettings dialog(this);
    // The dialog works on the settings the tree itself uses, so accepting it only needs a refill
    // to show the new grouping.
    if (dialog.Execute(ViewSettings()) == QDialog::Accepted)
        Refresh();
}

// Looks for the archive's log first in the profile's custom log folder, then where the archive is
// kept: in its folder for local and network targets, or by download for FTP. Other targets have
// only the custom folder. One message covers all failures, with the server's reason if there is
// one.
void TframeArchives::ViewLogClick()
{
    TArchiveItem* archive = SelectedArchive();
    TBackupSet* profile = FProfile;
    TBackupSetManager* manager = Manager();
    if (!archive || !profile || !manager || archive->LogFormat == logfNone)
        return;
    const QString name = archive->GetLogFileName();
    if (name.isEmpty())
        return;
    QString candidate;
    QString reason; // why the server gave nothing
    if (profile->LogToFileCustomEnabled && !profile->LogToFileCustomPath.isEmpty())
        candidate = IncludeTrailingBackslash(profile->LogToFileCustomPath) + name;
    if (candidate.isEmpty() || !FileExistsLong(candidate)) {
        // A custom path without the file is dropped, so that the test after the search cannot take
        // it for a result.
        candidate.clear();
        if (profile->TargetLocationType == locLocalLan || profile->TargetLocationType == locLocal ||
            profile->TargetLocationType == locLan) {
            const QString local = IncludeTrailingBackslash(profile->GetArchiveFolder(archive)) + name;
            if (FileExistsLong(local))
                candidate = local;
        } else if (profile->TargetLocationType == locFTP) {
            if (TZEVFTPConnectionParams* params = profile->GetTargetFTPConnectionParams()) {
                // A profile that refers to a server by its ID gets the connection values from the
                // work settings before the session is opened.
                if (!profile->FTPServerID.isEmpty())
                    if (TZEVBWorkSettings* work = GlobalWorkSettings())
                        work->AssignFTPServerParams(params, profile->FTPServerID);
                QString folder = profile->GetArchiveFolder(archive);
                // FTP paths are joined with a forward slash, unlike the backslash of the local
                // folders above.
                if (!folder.endsWith(QLatin1Char('/')))
                    folder += QLatin1Char('/');
                TZEVFTPManager* pool = manager->FTPManager();
                // The step captures candidate and reason by reference and fills one or the other,
                // so neither may be touched until RunNetworkStep has returned. A missing session
                // gives the pool's last error as the reason.
                RunNetworkStep(this, ZEVTranslate("Please wait..."), [&](std::atomic<bool>&) {
                    if (TZEVFTP* session = manager->GetFTPSession(params))
                        manager->DownloadFTPFile(session, folder + name, nullptr, candidate);
                    else if (pool)
                        reason = QString::fromUtf8(pool->LastError());
                }, AbortFTPPool(pool));
            }
        }
    }
    // Tested again for all sources, so a download that left no file ends in the same message.
    if (candidate.isEmpty() || !FileExistsLong(candidate)) {
        ShowMessageBox(ZEVTranslate("Cannot find the log-file.") +
                           (reason.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + reason),
                       mtWarning);
        return;
    }
    // HTML and RTF logs go to the program registered for them; other formats open in the viewer.
    if (archive->LogFormat == logfHTML || archive->LogFormat == logfRTF)
        manager->OpenFileWithShell(candidate);
    else
        manager->ShowFileInViewer(candidate);
}

void TframeArchives::PropertiesClick()
{
    const TZEVTreeNode* node = FocusedNode();
    if (!node)
        return;
    // A group has no object of its own, so its properties are a plain request with the caption as
    // title. The "<empty>" row is neither group nor archive and opens nothing.
    if (node->Data.Kind == nkGroup) {
        TZEVBPropertiesRequest request;
        request.IconIndex = 8;
        request.Title = node->Data.Caption;
        if (DialogRunners().ShowProperties)
            DialogRunners().ShowProperties(request);
        return;
    }
    if (TArchiveItem* archive = NodeArchive(node))
        if (Manager())
            Manager()->ShowArchiveProperties(FProfile, archive);
}
