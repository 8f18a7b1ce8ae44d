/*
 * Previews a synchronisation: two linked trees show each file with the sign of its action, a table
 * sums up the actions, and a panel names entries that would be left out. ShowItem sets the pair
 * and goes through ScanIfAuto to Scan, which has a worker build FSyncList; FillResults then
 * decides the actions, adds them up and fills the top level of the trees, and deeper levels follow
 * when a folder is expanded. The nodes hold plain pointers into FSyncList and FFolderRecords, so
 * the trees must be cleared before either of these. FRebuild asks for the list to be read anew,
 * FScanning bars a second scan, and FLinking stops the trees from answering each other.
 */
#include "framesyncitempreview.h"
#include "zevreadablecolor.h"
#include "ui_framesyncitempreview.h"

#include "dialogrunners.h"
#include "framebackupitems.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbusycursor.h"
#include "zevbworkerwait.h"
#include "zevvirtualtrees.h"

#include "engine/ftp/zevftp.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "engine/sync/zevsyncmanager.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "zevplaintext.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QTreeWidgetItem>
#include <algorithm>

using namespace zevb::platform;

namespace {

const QChar Backslash = QLatin1Char('\\');
// An extra value for the folder records made in FillLevel. ActionSign has no case for it and gives
// an empty sign.
enum : uint8_t { saFolder = 7 };
// Logical column numbers. Init moves the sign to the front on screen, so its number is 1 although
// it is seen first.
enum : int { ColSign = 1, ColName = 0, ColSize = 2, ColModified = 3 };

// The cast is unchecked, so Link of a node in these trees may hold nothing but a TSyncSortItem or
// null.
TSyncSortItem* RecordOf(const TZEVTreeNode* node)
{
    return node ? static_cast<TSyncSortItem*>(node->Data.Link) : nullptr;
}

// Works in whole tenths of a kilobyte; adding 512 before dividing by 1024 rounds to the nearest.
// For 2,000,000 bytes, 20,000,512 / 1024 gives 19,531 tenths, shown as "1,953.1 KB". 51 bytes
// still give "0.0 KB", 52 give "0.1 KB".
QString KiloBytes(int64_t bytes)
{
    // "%.1n KB": one decimal, thousands separated.
    const int64_t tenths = (bytes * 10 + 512) / 1024;
    return FormatThousands(QStringLiteral(","), tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10)
           + QStringLiteral(" KB");
}

// Both deletions share one sign; the red text set in Init tells which side loses the file.
QString ActionSign(uint8_t action)
{
    switch (action) {
    case saEqual: return QStringLiteral("=");
    case saNone: return QStringLiteral("?");
    case saCopyLR: return QStringLiteral(">");
    case saCopyRL: return QStringLiteral("<");
    case saDeleteLeft:
    case saDeleteRight: return QStringLiteral("X");
    default: return {};
    }
}

// A left-out line within width: the folders of the path it names (PathSize characters from
// PathAt) shortened in their middle first, so that lines of one folder still tell their entries
// apart; only then the rest, from its end.
QString ElidedLeftOutLine(const QFontMetrics& metrics, const QString& line, qsizetype pathAt, qsizetype pathSize,
                          int width)
{
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    // Without a valid path range there are no folders to pick out, so the line is shortened as a
    // whole.
    if (pathAt < 0 || pathSize <= 0 || pathAt + pathSize > line.size())
        return metrics.elidedText(line, Qt::ElideMiddle, width);
    const QString path = line.mid(pathAt, pathSize);
    // For the path "a/b/c.txt" in the line "a/b/c.txt: denied", folder becomes "a/b/" and rest
    // "c.txt: denied". Without a slash lastIndexOf gives -1, so folder is empty and the whole path
    // goes into rest.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString head = line.left(pathAt);
    const QString rest = path.mid(slash + 1) + line.mid(pathAt + pathSize);
    const QString ellipsis(QChar(0x2026));
    // What remains for the folders when head and rest stay whole: of 300 pixels, with 40 for the
    // head and 180 for the rest, 80. It can be negative; below the width of an ellipsis and a
    // slash the folders are given up.
    const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(rest);
    if (!folder.isEmpty() && room >= metrics.horizontalAdvance(ellipsis + QLatin1Char('/'))) {
        const QString shortened = metrics.elidedText(folder, Qt::ElideMiddle, room);
        if (!shortened.isEmpty())
            return head + shortened + rest;
    }
    // No room for the folders: the name after them, the rest cut from its end.
    return metrics.elidedText(head + (folder.isEmpty() ? QString() : ellipsis + QLatin1Char('/')) + rest, Qt::ElideRight,
                              width);
}

} // namespace

TframeSyncItemPreview::TframeSyncItemPreview(QWidget* parent) : QWidget(parent), ui(new Ui::TframeSyncItemPreview)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    Init();
}

// Runs in the body, while the trees that Done clears still exist.
TframeSyncItemPreview::~TframeSyncItemPreview()
{
    Done();
}

TZEVVirtualTree* TframeSyncItemPreview::LeftTree() const
{
    return ui->tvSyncLeft;
}

TZEVVirtualTree* TframeSyncItemPreview::RightTree() const
{
    return ui->tvSyncRight;
}

// Sets up what stays the same for all pairs. The constructor calls it; another call would double
// the connections and add a second menu.
void TframeSyncItemPreview::Init()
{
    ui->lblLeft->setText(ZEVTranslate("Left:"));
    ui->lblRight->setText(ZEVTranslate("Right:"));
    ui->lblResults->setText(ZEVTranslate("Results:"));
    HideLeftOut();
    // The panel's width decides how its lines are shortened, so eventFilter has to hear of its
    // size changes.
    ui->pnlErrorMsg->installEventFilter(this);
    TZEVBDataModule* module = TZEVBDataModule::Instance();
    const struct {
        QToolButton* Button;
        int Image;
    } tools[] = {{ui->btnCopyLR, zevbimages::tvSyncCopyLR},   {ui->btnUpdateLR, zevbimages::tvSyncUpdate},
                 {ui->btnDeleteRL, zevbimages::tvSyncDelete},   {ui->btnUpdateRL, zevbimages::tvSyncUpdateRL},
                 {ui->btnCopyRL, zevbimages::tvSyncCopyRL},     {ui->btnDeleteLR, zevbimages::tvSyncDelete}};
    // The pictures of the mode page's boxes, from the tree-view list.
    const TZEVImageList* pictures = module ? module->ImageListTreeViews() : nullptr;
    // The six buttons show which actions are set for the pair; a click changes none directly but
    // opens the editor at page 2. Where no picture is to be had, the tool tip's text serves as
    // caption.
    for (const auto& t : tools) {
        if (pictures && t.Image < pictures->Count())
            t.Button->setIcon(pictures->Icon(t.Image));
        else
            t.Button->setText(t.Button->toolTip());
        connect(t.Button, &QToolButton::clicked, this, [this] { EditPair(2); });
    }
    // The two captions are tool buttons dressed as links and open the same editor at page 1.
    for (QToolButton* label : {ui->lblLeft, ui->lblRight}) {
        QFont font = label->font();
        font.setUnderline(true);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: palette(link);"));
        connect(label, &QToolButton::clicked, this, [this] { EditPair(1); });
    }

    FMenu = new QMenu(this);
    FMenu->setObjectName(QStringLiteral("pmSyncList"));
    QAction* include = FMenu->addAction(ZEVTranslate("Include"));
    include->setObjectName(QStringLiteral("menuInclude"));
    connect(include, &QAction::triggered, this, &TframeSyncItemPreview::IncludeClick);
    QAction* exclude = FMenu->addAction(ZEVTranslate("Exclude"));
    exclude->setObjectName(QStringLiteral("menuExclude"));
    connect(exclude, &QAction::triggered, this, &TframeSyncItemPreview::ExcludeClick);

    int tag = 1;
    for (TZEVVirtualTree* tree : {ui->tvSyncLeft, ui->tvSyncRight}) {
        // Taken before tag++ below. Tag 1 is the left tree and 2 the right one; the lambdas keep
        // left by value, while the menu passes the tag to PopupFor.
        const bool left = tag == 1;
        tree->setProperty("tag", tag++);
        // Size and Modified as wide as their longest texts in this font: a size of ten digits
        // and a late date with its time. Name takes the rest of the half, so the dates stay in
        // sight in a narrow window; long names are shortened in the middle, keeping the extension.
        const QFontMetrics metrics = tree->fontMetrics();
        const int pad = metrics.averageCharWidth() * 2;
        const QString latest = QLocale().toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
        tree->SetHeaderColumns({{ZEVTranslate("Name"), {}}, {QStringLiteral("#"), {}}, {ZEVTranslate("Size"), {}},
                                {ZEVTranslate("Modified"), {}}},
                               {200, std::max(20, metrics.horizontalAdvance(QStringLiteral("X")) + pad),
                                std::max(100, metrics.horizontalAdvance(QStringLiteral("9,999,999,999")) + pad),
                                std::max(130, metrics.horizontalAdvance(latest) + pad)});
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(ColName, QHeaderView::Stretch);
        header->setMinimumSectionSize(metrics.averageCharWidth() * 4);
        ElidePathColumnsInTheMiddle(tree, {ColName});
        // Puts the sign before the name on screen without changing the column numbers.
        // setTreePosition then holds the indentation and the expanders at the name, although it is
        // no longer in front.
        header->moveSection(ColSign, 0);
        tree->setTreePosition(ColName);
        tree->SetHeaderClickSorts(false);
        tree->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Only a half narrower than its fixed columns scrolls sideways; both halves do alike.
        tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        // Rows in sight whatever the panels above take.
        tree->setMinimumHeight(tree->header()->sizeHint().height() + 3 * (metrics.height() + 4) + 2 * tree->frameWidth());
        TZEVNodeModel* model = tree->Model();
        if (module)
            model->SetImages(module->ImageListTreeViews());
        model->OnGetText = [this, left](const TZEVTreeNode* node, int column) { return CellText(node, column, left); };
        // All nodes compare equal, so a sort has nothing to move. Both trees must keep the order
        // FillLevel gave them, or rows of one file would no longer face each other.
        model->OnCompareNodes = [](const TZEVTreeNode*, const TZEVTreeNode*, int) { return 0; };
        // A copy is blue on the side it comes from and grey on the other; a deletion is red only
        // on the side that loses the file. A file that is not included is struck out in grey
        // whatever its action, so that test has to stand before the switch.
        model->OnPaintText = [left](const TZEVTreeNode* node, int) {
            TZEVBTextLook look;
            const TSyncSortItem* r = RecordOf(node);
            if (!r || r->IsFolder)
                return look;
            if (!r->Included) {
                look.StrikeOut = true;
                look.Colour = QColor(Qt::gray);
                return look;
            }
            switch (r->Action) {
            case saEqual: look.Colour = QColor(Qt::darkGreen); break;
            case saCopyLR: look.Colour = left ? QColor(Qt::blue) : QColor(Qt::gray); break;
            case saCopyRL: look.Colour = left ? QColor(Qt::gray) : QColor(Qt::blue); break;
            case saDeleteLeft:
                if (left)
                    look.Colour = QColor(Qt::red);
                break;
            case saDeleteRight:
                if (!left)
                    look.Colour = QColor(Qt::red);
                break;
            default: break;
            }
            return look;
        };
        // Tints the source of a copy and the side of a deletion, so the opposite cells stay plain.
        // An invalid colour stands for no tint.
        model->OnCellBackground = [left](const TZEVTreeNode* node, int) {
            const TSyncSortItem* r = RecordOf(node);
            if (!r || r->IsFolder || !r->Included)
                return QColor();
            if ((left && r->Action == saCopyLR) || (!left && r->Action == saCopyRL))
                return QColor(236, 243, 249);
            if ((left && r->Action == saDeleteLeft) || (!left && r->Action == saDeleteRight))
                return QColor(250, 236, 236);
            return QColor();
        };
        // The row under the pointer gets the focus first, because PopupFor and both menu commands
        // work on the focused row. A click beside the rows leaves the focus where it was.
        connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint& pos) {
            if (TZEVTreeNode* node = tree->NodeAt(pos))
                tree->SetFocusedNode(node);
            PopupFor(tree->property("tag").toInt());
            FMenu->popup(tree->viewport()->mapToGlobal(pos));
        });
    }
    // Only after both trees have their columns and settings, as it connects to their headers,
    // scroll bars and selection models.
    LinkTrees();

    QTreeWidget* results = ui->lvResults;
    results->setHeaderLabels({QString(), ZEVTranslate("Files"), ZEVTranslate("Size"), ZEVTranslate("Action"),
                              ZEVTranslate("Size"), ZEVTranslate("Files")});
    // The Part's widths, widened where this font's captions need more ("NO ACTION").
    const QFontMetrics metrics = results->fontMetrics();
    const int pad = metrics.averageCharWidth() * 3;
    const int widths[] = {std::max(70, metrics.horizontalAdvance(ZEVTranslate("NO ACTION")) + pad),
                          std::max(70, metrics.horizontalAdvance(QStringLiteral("9,999,999")) + pad),
                          std::max(200, metrics.horizontalAdvance(QStringLiteral("9,999,999,999.9 KB")) + pad),
                          std::max(60, metrics.horizontalAdvance(ZEVTranslate("Action")) + pad),
                          std::max(200, metrics.horizontalAdvance(QStringLiteral("9,999,999,999.9 KB")) + pad),
                          std::max(70, metrics.horizontalAdvance(QStringLiteral("9,999,999")) + pad)};
    for (int i = 0; i < 6; ++i)
        results->header()->resizeSection(i, widths[i]);
    results->header()->setDefaultAlignment(Qt::AlignCenter);
    // Five rows and the header, whatever the font.
    const int row = results->fontMetrics().height() + 4;
    results->setFixedHeight(results->header()->sizeHint().height() + 5 * row + 2 * results->frameWidth() + 2);

    // The list starts empty, and FRebuild makes the first scan fill it.
    FSyncManager.reset(new TZEVSyncManager());
    FSyncList.reset(new TSyncList());
    FRebuild = true;
}

// The order matters: the nodes point into the list, so the trees go first, and the manager has to
// clear the list before it is destroyed itself. A second call stops at the null manager, so the
// destructor may follow an earlier call.
void TframeSyncItemPreview::Done()
{
    if (!FSyncManager)
        return;
    ClearTrees();
    FSyncManager->ClearSyncList(FSyncList.get());
    FSyncManager.reset();
    FSyncList.reset();
}

void TframeSyncItemPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

// ---- linked trees --------------------------------------------------------------------------------

void TframeSyncItemPreview::LinkTrees()
{
    // Each pass connects one tree to the other, so two passes link both directions. FLinking is
    // set while a handler changes the other tree; that tree's own handler then sees it and does
    // not answer back.
    TZEVVirtualTree* trees[2] = {ui->tvSyncLeft, ui->tvSyncRight};
    for (int i = 0; i < 2; ++i) {
        TZEVVirtualTree* self = trees[i];
        TZEVVirtualTree* other = trees[1 - i];
        connect(self->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this, self, other](const QModelIndex& current) {
                    if (FLinking)
                        return;
                    TZEVTreeNode* node = self->Model()->NodeFromIndex(current);
                    if (!node)
                        return;
                    FLinking = true;
                    // Twins are separate nodes in separate models, matched by path and kind.
                    // Without a match the other tree keeps its focus.
                    if (TZEVTreeNode* twin = FindNodeByPath(other->Model(), node->Data.KeyPath, node->Data.Kind))
                        other->SetFocusedNode(twin);
                    FLinking = false;
                });
        connect(self, &QTreeView::expanded, this, [this, self, other](const QModelIndex& index) {
            TZEVTreeNode* node = self->Model()->NodeFromIndex(index);
            if (!node || node->Data.Kind != nkFolder)
                return;
            // Whichever side was expanded, the level is filled from the left node, and FillLevel
            // serves both trees at once. It sets StateFlag to 1, so a folder opened again gets no
            // second set of rows. This stands before the FLinking test, so that a folder expanded
            // by the other tree's handler is filled too.
            TZEVTreeNode* left = self == ui->tvSyncLeft ? node : FindNodeByPath(ui->tvSyncLeft->Model(), node->Data.KeyPath, nkFolder);
            if (left && left->Data.StateFlag == 0)
                FillLevel(left);
            if (FLinking)
                return;
            FLinking = true;
            if (TZEVTreeNode* twin = FindNodeByPath(other->Model(), node->Data.KeyPath, nkFolder))
                other->expand(other->Model()->IndexOf(twin));
            FLinking = false;
        });
        connect(self, &QTreeView::collapsed, this, [this, self, other](const QModelIndex& index) {
            TZEVTreeNode* node = self->Model()->NodeFromIndex(index);
            if (!node || FLinking)
                return;
            FLinking = true;
            if (TZEVTreeNode* twin = FindNodeByPath(other->Model(), node->Data.KeyPath, nkFolder))
                other->collapse(other->Model()->IndexOf(twin));
            FLinking = false;
        });
        for (QScrollBar* (QAbstractScrollArea::*bar)() const :
             {&QAbstractScrollArea::verticalScrollBar, &QAbstractScrollArea::horizontalScrollBar}) {
            // The first pass takes the vertical bars, the second the horizontal ones. The two bars
            // drive each other and come to rest when their values agree, so FLinking is not needed
            // here.
            QScrollBar* to = (other->*bar)();
            connect((self->*bar)(), &QScrollBar::valueChanged, to, [to](int value) {
                if (to->value() != value)
                    to->setValue(value);
            });
        }
        // Columns a user widens follow on the other side; Name fills each half by itself.
        connect(self->header(), &QHeaderView::sectionResized, other, [other](int section, int, int size) {
            if (other->header()->sectionResizeMode(section) != QHeaderView::Stretch &&
                other->header()->sectionSize(section) != size)
                other->header()->resizeSection(section, size);
        });
    }
}

// ---- showing and scanning ------------------------------------------------------------------------

void TframeSyncItemPreview::ShowItem(TBackupSet* profile, TBackupItem* item, bool editable)
{
    FProfile = profile;
    FItem = item;
    FEditable = editable;
    // The captions look like links only while the pair may be edited.
    for (QToolButton* label : {ui->lblLeft, ui->lblRight}) {
        QFont font = label->font();
        font.setUnderline(editable);
        label->setFont(font);
        label->setCursor(editable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // During a scan the buttons stay off even for an editable pair; Scan turns them on again when
    // it ends.
    SetEditingEnabled(!FScanning);
    LoadItem();
    FRebuild = true;
    ScanIfAuto();
}

// Enabling takes effect only for a pair that may be edited, so Scan can pass true at its end
// without asking which kind is shown.
void TframeSyncItemPreview::SetEditingEnabled(bool enabled)
{
    const bool on = enabled && FEditable;
    for (QWidget* w : std::initializer_list<QWidget*>{ui->lblLeft, ui->lblRight, ui->btnCopyLR, ui->btnUpdateLR,
                                                      ui->btnDeleteRL, ui->btnUpdateRL, ui->btnCopyRL, ui->btnDeleteLR})
        w->setEnabled(on);
}

void TframeSyncItemPreview::LoadItem()
{
    TBackupItem* item = FItem;
    if (!item)
        return;
    ui->edtFolderPath1->setText(NativePath(item->FolderParams()->GetPath()));
    // The second side is either an FTP path, shown as it is stored, or a local folder, shown in
    // the platform's form.
    if (item->SyncParams()->SyncType == syncLocalFTP)
        ui->edtFolderPath2->setText(item->FTPParams()->FTPPath);
    else
        ui->edtFolderPath2->setText(NativePath(item->FolderParams2()->GetPath()));
    const TZEVSyncParams* p = item->SyncParams();
    // The pair keeps two sets of options, one for work with the catalog and one without, and only
    // the set in force is shown. Without the catalog a single option, SyncUpdateNoCat, governs
    // both update buttons.
    if (p->UseSyncCatalog) {
        ui->btnCopyLR->setVisible(p->SyncCopyLR);
        ui->btnUpdateLR->setVisible(p->SyncUpdateLR);
        ui->btnDeleteRL->setVisible(p->SyncDeleteRL);
        ui->btnCopyRL->setVisible(p->SyncCopyRL);
        ui->btnUpdateRL->setVisible(p->SyncUpdateRL);
        ui->btnDeleteLR->setVisible(p->SyncDeleteLR);
    } else {
        ui->btnCopyLR->setVisible(p->SyncCopyLRNoCat);
        ui->btnUpdateLR->setVisible(p->SyncUpdateNoCat);
        ui->btnUpdateRL->setVisible(p->SyncUpdateNoCat);
        ui->btnDeleteRL->setVisible(p->SyncDeleteRLNoCat);
        ui->btnCopyRL->setVisible(p->SyncCopyRLNoCat);
        ui->btnDeleteLR->setVisible(p->SyncDeleteLRNoCat);
    }
}

// While a scan runs it only asks that scan to stop and starts none itself. With FAutoUpdate off
// nothing happens, and FRebuild, if set, waits for the next scan.
void TframeSyncItemPreview::ScanIfAuto()
{
    if (FScanning)
        FCancel.store(true);
    else if (FAutoUpdate)
        Scan();
}

// The scan on request: it does not look at FAutoUpdate and, unlike ScanIfAuto, leaves a running
// scan undisturbed.
void TframeSyncItemPreview::Rescan()
{
    if (FScanning)
        return;
    FRebuild = true;
    Scan();
}

// The folder records go after the nodes that point to them. File records belong to FSyncList and
// are not touched here.
void TframeSyncItemPreview::ClearTrees()
{
    ui->tvSyncLeft->Model()->Clear();
    ui->tvSyncRight->Model()->Clear();
    FFolderRecords.clear();
}

// Can be called after Done as well, since the manager is tested first. Clearing the results
// removes the rows and keeps the header.
void TframeSyncItemPreview::Clear()
{
    ClearTrees();
    if (FSyncManager)
        FSyncManager->ClearSyncList(FSyncList.get());
    ui->lvResults->clear();
}

// Checks the pair, builds the list if FRebuild asks for it, then shows it. Once FScanning is set,
// each way out must reset it, enable editing again and emit ScanStateChanged(false), or the view
// would stay locked.
void TframeSyncItemPreview::Scan()
{
    TBackupItem* item = FItem;
    if (FScanning || !item || !FSyncManager)
        return;
    QString message;
    // A pair that cannot be synchronised ends here with its message, before any scanning state is
    // set. HideLeftOut comes in between because the message uses the same panel as the left-out
    // entries of the scan before.
    FSyncManager->ValidateSyncItem(FProfile, item, message);
    HideLeftOut();
    if (!message.isEmpty()) {
        ui->pnlErrorMsg->setText(QLatin1Char(' ') + message);
        ui->pnlErrorMsg->show();
        return;
    }
    // Set before any waiting starts, so that a call arriving in the meantime is turned away or
    // only cancels.
    FScanning = true;
    ++FScanCount;
    SetEditingEnabled(false);
    emit ScanStateChanged(true);
    TZEVBusyCursor busy;
    // Without FRebuild the list is kept, and its records are only decided and shown again, without
    // reading the folders.
    if (FRebuild) {
        ClearTrees();
        FSyncManager->ClearSyncList(FSyncList.get());
    } else {
        ClearTrees();
    }
    ui->lvResults->clear();
    // A cancel left over from an earlier scan would otherwise end this one at once.
    FCancel.store(false);
    bool cancelled = false;
    if (FRebuild) {
        // Stays null for two local folders; the worker then makes no connection and passes a null
        // session on.
        const TZEVFTPConnectionParams* connection = nullptr;
        if (item->SyncParams()->SyncType == syncLocalFTP) {
            TZEVFTPParams* params = item->FTPParams();
            // An item that names a server by its id takes the parameters from the work settings
            // first, so the connection does not rest on what the item held before.
            if (TZEVBWorkSettings* work = GlobalWorkSettings(); work && !params->FTPServerID.isEmpty())
                work->AssignFTPServerParams(params->GetFTPConnectionParams(), params->FTPServerID);
            connection = params->GetFTPConnectionParams();
        }
        TBackupSetManager* controller = GlobalBackupSetManager();
        TZEVFTPManager* pool = controller ? controller->FTPManager() : nullptr;
        TBackupSet* profile = FProfile;
        const bool catalog = profile && item->SyncParams()->UseSyncCatalog;
        // Opened before the worker starts and closed after it has returned, so that it is open for
        // the whole of BuildSyncList.
        if (catalog && !profile->MainCatalog().Database)
            profile->MainCatalog().OpenMainCatalog();
        // The worker's lambda captures these locals by reference, which works only because this
        // method waits until the worker is done.
        TSyncList* list = FSyncList.get();
        TZEVSyncManager* manager = FSyncManager.get();
        QString connectError;
        bool connectCancelled = false;
        // The pool's FTP connection is made and used by the worker only while this thread waits.
        RunNetworkStep(
            this, ZEVTranslate("Please wait..."),
            [&](std::atomic<bool>& cancel) {
                TZEVFTP* session = nullptr;
                if (connection) {
                    // Without a controller there is no session, so an FTP pair ends with the
                    // general connection error below.
                    session = controller ? controller->GetFTPSession(connection) : nullptr;
                    // A connection that Cancel broke off is no connection error.
                    if (!session && cancel.load()) {
                        connectCancelled = true;
                        return;
                    }
                    if (!session) {
                        connectError = pool ? QString::fromUtf8(pool->LastError()) : QString();
                        if (connectError.isEmpty())
                            connectError = ZEVTranslate("Cannot connect to the FTP server.");
                        return;
                    }
                }
                manager->BuildSyncList(profile, item, true, true, session, nullptr, cancel, list);
            },
            AbortFTPPool(pool), &FCancel);
        if (catalog && profile)
            profile->MainCatalog().Close();
        if (!connectError.isEmpty() || connectCancelled) {
            // The list is still to be built: the next scan connects again.
            FScanning = false;
            SetEditingEnabled(true);
            emit ScanStateChanged(false);
            if (connectCancelled)
                ShowMessageBox(ZEVTranslate("Scan cancelled by user."), mtWarning);
            else
                ShowMessageBox(connectError, mtError);
            return;
        }
        // Yes takes the cancel back, and what was read so far goes on to FillResults. No leaves it
        // set, and the scan ends as cancelled.
        if (FCancel.load()) {
            if (ShowMessageBox(ZEVTranslate("Scan interrupted. Show partial results?"), mtConfirmation, mbYes | mbNo)
                == mrYes)
                FCancel.store(false);
        }
    }
    if (!FCancel.load())
        FillResults();
    // Read again because FillResults works with the same flag and can be cancelled too. What it
    // has drawn by then is removed.
    cancelled = FCancel.load();
    if (cancelled) {
        ClearTrees();
        ui->lvResults->clear();
    }
    FRebuild = false;
    FScanning = false;
    SetEditingEnabled(true);
    emit ScanStateChanged(false);
    if (cancelled)
        ShowMessageBox(ZEVTranslate("Scan cancelled by user."), mtWarning);
}

// Decides the action of each file first and draws afterwards. A file that is not included still
// gets its action, for the sign in the trees, but counts in no total, not even ALL.
void TframeSyncItemPreview::FillResults()
{
    TSyncList* list = FSyncList.get();
    TZEVSyncManager* manager = FSyncManager.get();
    TBackupSet* profile = FProfile;
    TBackupItem* item = FItem;
    if (!item)
        return;
    struct TSide {
        int64_t Files = 0, Bytes = 0;
        void Add(int64_t size) { ++Files; Bytes += size; }
    };
    TSide allL, allR, copyLR, copyRL, delL, delR, equal, noneL, noneR;
    RunBehindProgress(
        this, ZEVTranslate("Initializing file list..."),
        [&](std::atomic<bool>& cancel) {
            for (int i = 0; i < list->Count() && !cancel.load(); ++i) {
                TSyncSortItem* r = list->Items(i);
                if (r->IsFolder)
                    continue;
                r->Action = manager->DecideSyncAction(profile, item, r);
                if (!r->Included)
                    continue;
                if (r->LeftExists)
                    allL.Add(r->LeftSize);
                if (r->RightExists)
                    allR.Add(r->RightSize);
                // A copy counts the size of its source, a deletion the size of the file that goes.
                // A left file of 3,000 bytes that replaces a right one of 1,000 adds 3,000 to the
                // left of COPY, and 3,000 and 1,000 to the two sides of ALL.
                switch (r->Action) {
                case saEqual: equal.Add(r->LeftSize); break;
                case saNone:
                    if (r->LeftExists)
                        noneL.Add(r->LeftSize);
                    if (r->RightExists)
                        noneR.Add(r->RightSize);
                    break;
                case saCopyLR: copyLR.Add(r->LeftSize); break;
                case saCopyRL: copyRL.Add(r->RightSize); break;
                case saDeleteLeft: delL.Add(r->LeftSize); break;
                case saDeleteRight: delR.Add(r->RightSize); break;
                default: break;
                }
            }
        },
        &FCancel);
    ClearTrees();
    QTreeWidget* results = ui->lvResults;
    results->clear();
    auto row = [&](const QString& caption, const TSide& l, const QString& action, const TSide& r, const QColor& colour) {
        auto* line = new QTreeWidgetItem(results, {caption, QString::number(l.Files), KiloBytes(l.Bytes), action,
                                                   KiloBytes(r.Bytes), QString::number(r.Files)});
        for (int c = 0; c < 6; ++c) {
            // ALL passes an invalid colour and keeps the palette's text colour. The others are
            // adapted to the list's background, so that they stay readable on a dark one.
            if (colour.isValid())
                line->setForeground(c, ZEVReadableColor(colour, results->palette().color(QPalette::Base)));
            line->setTextAlignment(c, c == 3 ? Qt::AlignCenter : (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        }
        return line;
    };
    row(ZEVTranslate("COPY"), copyLR, QStringLiteral("><"), copyRL, QColor(Qt::blue));
    row(ZEVTranslate("DELETE"), delL, QStringLiteral("X"), delR, QColor(Qt::red));
    // One sum serves both sides, since an equal file is there on each with the same content to
    // count.
    row(ZEVTranslate("EQUAL"), equal, QStringLiteral("="), equal, QColor(Qt::darkGreen));
    row(ZEVTranslate("NO ACTION"), noneL, QStringLiteral("?"), noneR, QColor(Qt::gray));
    QTreeWidgetItem* all = row(ZEVTranslate("ALL"), allL, QString(), allR, QColor());
    for (int c = 0; c < 6; ++c)
        all->setBackground(c, palette().button());
    ShowLeftOut();
    // No parent means the top level. The levels below wait for the expanded signal handled in
    // LinkTrees.
    FillLevel(nullptr);
}

void TframeSyncItemPreview::ShowLeftOut()
{
    // What the synchronisation would leave out and count as failed, each entry as it is named on
    // the disk (the log names every one). The panel holds the count and the first entries, a line
    // each (whole in its tooltip); the box below it the rest, whole and wrapped, a few lines high
    // and scrolled. Neither grows with the count or the names' length: the window keeps to a
    // small screen.
    constexpr int kShown = 3;
    constexpr int kLines = 3;
    const QList<TSyncList::TLeftOut>& leftOut = FSyncList->LeftOut;
    if (leftOut.isEmpty())
        return;
    // With five entries the panel gets this heading and the first three, its tool tip the same
    // lines unshortened, and the box the last two. With three or fewer the box stays hidden.
    FLeftOutShown = {{ZEVTranslate("Not synchronized") + QStringLiteral(": ") + QString::number(leftOut.size())}};
    QStringList whole{FLeftOutShown.first().Line};
    for (int i = 0; i < leftOut.size() && i < kShown; ++i) {
        FLeftOutShown.append({leftOut.at(i).Line, leftOut.at(i).PathAt, leftOut.at(i).PathSize});
        whole << leftOut.at(i).Line;
    }
    // A name on the disk may contain characters that look like markup; plain text shows them as
    // they are.
    ui->pnlErrorMsg->setTextFormat(Qt::PlainText);
    ui->pnlErrorMsg->setToolTip(ZEVPlainToolTip(whole.join(QLatin1Char('\n'))));
    ElideLeftOut();
    ui->pnlErrorMsg->show();
    QStringList rest;
    for (int i = kShown; i < leftOut.size(); ++i)
        rest << leftOut.at(i).Line;
    QPlainTextEdit* box = ui->txtLeftOut;
    box->setPlainText(rest.join(QLatin1Char('\n')));
    if (rest.isEmpty()) {
        box->hide();
        return;
    }
    // Applies the style first, so that the font and margins used for the height are the final
    // ones.
    box->ensurePolished();
    const QMargins margins = box->contentsMargins();
    box->setFixedHeight(box->fontMetrics().lineSpacing() * kLines + 2 * int(box->document()->documentMargin())
                        + margins.top() + margins.bottom() + 2 * box->frameWidth());
    box->show();
}

// Only listens for the new size; the event itself is passed on as usual.
bool TframeSyncItemPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->pnlErrorMsg && event->type() == QEvent::Resize)
        ElideLeftOut();
    return QWidget::eventFilter(watched, event);
}

// Starts from the whole lines in FLeftOutShown and not from the panel's text, so names come back
// in full when the panel grows. An empty list means that the panel is hidden or carries the
// message of a failed check, which must not be overwritten.
void TframeSyncItemPreview::ElideLeftOut()
{
    QLabel* panel = ui->pnlErrorMsg;
    if (FLeftOutShown.isEmpty())
        return;
    panel->ensurePolished();
    const QFontMetrics metrics = panel->fontMetrics();
    // Inside the panel's padding, with a character to spare.
    const int width = std::max(panel->width() - 8 - 2 * panel->frameWidth() - metrics.averageCharWidth(), 40);
    QStringList lines;
    for (const TLeftOutLine& shown : std::as_const(FLeftOutShown))
        lines << ElidedLeftOutLine(metrics, shown.Line, shown.PathAt, shown.PathSize, width);
    const QString text = lines.join(QLatin1Char('\n'));
    // Set only when it differs: a new text can change the panel's size, which would lead back here
    // through eventFilter.
    if (panel->text() != text)
        panel->setText(text);
}

void TframeSyncItemPreview::HideLeftOut()
{
    FLeftOutShown.clear();
    ui->pnlErrorMsg->setToolTip(QString());
    ui->pnlErrorMsg->hide();
    ui->txtLeftOut->clear();
    ui->txtLeftOut->hide();
}

// The table as plain texts, six cells a row. After a finished scan the rows are COPY, DELETE,
// EQUAL, NO ACTION and ALL; without results the list is empty.
QList<QStringList> TframeSyncItemPreview::ResultRows() const
{
    QList<QStringList> rows;
    for (int i = 0; i < ui->lvResults->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells.append(ui->lvResults->topLevelItem(i)->text(c));
        rows.append(cells);
    }
    return rows;
}

// Makes one level of both trees out of the flat list. Every entry gets a row on both sides, a
// blank one where a side lacks it, so that the halves stay level. A null parent has an empty path,
// which every record's path starts with.
void TframeSyncItemPreview::FillLevel(TZEVTreeNode* leftParent)
{
    TZEVNodeModel* left = ui->tvSyncLeft->Model();
    TZEVNodeModel* right = ui->tvSyncRight->Model();
    const QString folder = leftParent ? leftParent->Data.KeyPath : QString();
    TZEVTreeNode* rightParent = leftParent ? FindNodeByPath(right, folder, nkFolder) : nullptr;
    if (leftParent) {
        // The placeholder under the folder goes before its real children are added.
        RemoveScanningNode(left, leftParent);
        leftParent->Data.StateFlag = 1;
        if (rightParent) {
            RemoveScanningNode(right, rightParent);
            rightParent->Data.StateFlag = 1;
        }
    }
    left->BeginUpdate();
    right->BeginUpdate();
    QHash<QString, TZEVTreeNode*> folders;
    QList<TSyncSortItem*> files;
    for (int i = 0; i < FSyncList->Count(); ++i) {
        TSyncSortItem* r = FSyncList->Items(i);
        // Folders are derived from the paths of the files below them, so the list's own folder
        // records are passed over.
        if (r->IsFolder)
            continue;
        const QString path = r->RelativePath();
        if (!path.startsWith(folder))
            continue;
        // For the folder "A\" and the path "A\B\c.txt", rest is "B\c.txt"; its slash at 1 gives
        // the name "B" and the key "A\B\". The path "A\c.txt" has no further slash and is a file
        // of this level. The closing backslash in a key keeps "A\" from matching "AB\c.txt".
        const QString rest = path.mid(folder.size());
        const int slash = rest.indexOf(Backslash);
        if (slash < 0) {
            files.append(r);
            continue;
        }
        const QString name = rest.left(slash);
        const QString key = folder + name + Backslash;
        // The folder was met before, so only its sides are added: it exists on a side as soon as
        // one file below it does. A file found only on the left and another only on the right make
        // it exist on both.
        if (TZEVTreeNode* existing = folders.value(key)) {
            TSyncSortItem* f = RecordOf(existing);
            f->LeftExists |= r->LeftExists;
            f->RightExists |= r->RightExists;
            continue;
        }
        // One record serves the nodes of both trees, so a change made through one side shows on
        // the other. FFolderRecords owns it; the unique_ptr keeps its address when the container
        // grows, and the nodes' Link relies on that.
        auto record = std::make_unique<TSyncSortItem>();
        record->IsFolder = 1;
        record->Included = 1;
        record->Action = saFolder;
        record->LeftExists = r->LeftExists;
        record->RightExists = r->RightExists;
        record->Name = name;
        record->RelFolder = folder;
        TZEVBNodeData data;
        data.Kind = nkFolder;
        data.Caption = name;
        data.KeyPath = key;
        data.ImageIndex = 10;
        data.Link = record.get();
        TZEVTreeNode* node = left->AddChild(leftParent, data);
        AddScanningNode(left, node);
        folders.insert(key, node);
        if (!FindNodeByPath(right, key, nkFolder, rightParent)) {
            TZEVTreeNode* twin = right->AddChild(rightParent, data);
            AddScanningNode(right, twin);
        }
        FFolderRecords.push_back(std::move(record));
    }
    // Files come after all folders of the level and in the same order in both trees. The side that
    // lacks the file gets neither caption nor picture, but the same path, by which the twin is
    // found.
    for (TSyncSortItem* r : files) {
        for (int side = 0; side < 2; ++side) {
            const bool exists = side == 0 ? r->LeftExists : r->RightExists;
            TZEVBNodeData data;
            data.Kind = nkSyncPreview;
            data.Caption = exists ? r->Name : QString();
            data.KeyPath = r->RelativePath();
            data.ImageIndex = exists ? 12 : -1;
            data.Link = r;
            data.StateFlag = 1;
            (side == 0 ? left : right)->AddChild(side == 0 ? leftParent : rightParent, std::move(data));
        }
    }
    right->EndUpdate();
    left->EndUpdate();
    {
        // Both trees are restored in turn, so they must not drive each other meanwhile. The old
        // value is put back instead of false, because an expanded folder can call this method
        // again from within, and the outer call still needs the flag.
        const bool linking = std::exchange(FLinking, true);
        RestoreExpandedNodes(ui->tvSyncLeft);
        RestoreExpandedNodes(ui->tvSyncRight);
        FLinking = linking;
    }
    // The folder images follow each side's existence.
    for (TZEVNodeModel* model : {left, right}) {
        // Only now, when the whole list has been walked, are the sides of each folder final. The
        // missing side loses its picture and caption but keeps its path, so that expanding and
        // collapsing still find it.
        const bool isLeft = model == left;
        TZEVTreeNode* parent = isLeft ? leftParent : rightParent;
        const int count = parent ? parent->ChildCount() : model->TopLevelCount();
        for (int i = 0; i < count; ++i) {
            TZEVTreeNode* node = parent ? parent->Child(i) : model->TopLevel(i);
            if (node->Data.Kind != nkFolder)
                continue;
            const TSyncSortItem* f = RecordOf(node);
            const bool exists = f && (isLeft ? f->LeftExists : f->RightExists);
            node->Data.ImageIndex = exists ? 10 : -1;
            if (!exists)
                node->Data.Caption.clear();
        }
    }
}

// Reads the record rather than the node and takes the values of the asked side. Where the file is
// missing all cells are empty, the sign included: a file to be copied from left to right that is
// new shows ">" on the left only.
QString TframeSyncItemPreview::CellText(const TZEVTreeNode* node, int column, bool left) const
{
    const TSyncSortItem* r = RecordOf(node);
    if (!r)
        return column == ColName ? node->Data.Caption : QString();
    const bool exists = left ? r->LeftExists : r->RightExists;
    if (!exists)
        return {};
    switch (column) {
    case ColSign:
        return r->IsFolder ? QString() : ActionSign(r->Action);
    case ColName:
        return r->Name;
    case ColSize:
        return r->IsFolder ? QString() : FormatThousands(QStringLiteral(","), left ? r->LeftSize : r->RightSize);
    case ColModified: {
        if (r->IsFolder)
            return {};
        // A date that cannot be converted leaves the cell empty.
        const QDateTime time = TDateTimeToDateTime(left ? r->LeftDate : r->RightDate);
        return time.isValid() ? QLocale().toString(time, QLocale::ShortFormat) : QString();
    }
    default:
        return {};
    }
}

// ---- excluding and including ---------------------------------------------------------------------

TSyncSortItem* TframeSyncItemPreview::FocusedRecord(TZEVTreeNode** nodeOut) const
{
    // PopupFor sets FMenuTree before the menu opens, and the commands rely on it to pick the tree.
    // Any value but 2 means the left one.
    TZEVVirtualTree* tree = FMenuTree == 2 ? ui->tvSyncRight : ui->tvSyncLeft;
    TZEVTreeNode* node = tree->FocusedNode();
    if (nodeOut)
        *nodeOut = node;
    return RecordOf(node);
}

// Include appears on every entry that is not included, but is enabled only if Excluded is 1, the
// mark ExcludeClick sets and IncludeClick asks for. During a scan both entries are greyed; without
// a record both are hidden.
void TframeSyncItemPreview::PopupFor(int treeTag)
{
    FMenuTree = treeTag;
    QAction* include = FMenu->findChild<QAction*>(QStringLiteral("menuInclude"));
    QAction* exclude = FMenu->findChild<QAction*>(QStringLiteral("menuExclude"));
    const TSyncSortItem* r = FocusedRecord();
    const bool scanning = FScanning;
    if (!r) {
        include->setVisible(false);
        exclude->setVisible(false);
        return;
    }
    include->setText(r->IsFolder ? ZEVTranslate("Include Folder") : ZEVTranslate("Include File"));
    exclude->setText(r->IsFolder ? ZEVTranslate("Exclude Folder") : ZEVTranslate("Exclude File"));
    include->setVisible(!r->Included);
    include->setEnabled(!r->Included && r->Excluded == 1 && !scanning);
    exclude->setVisible(r->Included);
    exclude->setEnabled(!scanning);
}

// Adds the entry's path to the filter of the pair's first folder, so that later scans are given it
// too. A file is then only struck out in place, and the totals stay as they are until the next
// scan. A folder concerns many rows, so the list is marked for rebuilding.
void TframeSyncItemPreview::ExcludeClick()
{
    TSyncSortItem* r = FocusedRecord();
    TBackupItem* item = FItem;
    if (!r || !item || !r->Included)
        return;
    TBackupFilterOptions* options = item->FolderParams()->GetFilterOptions();
    // The filter entry is a whole relative path, which the options must be set to accept. If this
    // fails, neither the filter list nor the record is changed here.
    if (!EnableFullPathExclusion(options))
        return;
    const QString path = r->RelativePath();
    TZEVFileMaskCollection* list = r->IsFolder ? options->GetExcludeFolders() : options->GetExcludeFiles();
    bool present = false;
    // Stops at the first match, so that a path already in the list is not added again.
    for (int i = 0; i < list->Count() && !present; ++i)
        present = list->GetItem(i)->FileExts == path;
    if (!present) {
        TZEVFileMaskItem* entry = list->Add();
        entry->Title = r->IsFolder ? path : r->Name;
        entry->FileExts = path;
    }
    r->Included = 0;
    r->Excluded = 1;
    // Both halves show the same record, so both are painted again.
    ui->tvSyncLeft->viewport()->update();
    ui->tvSyncRight->viewport()->update();
    if (r->IsFolder) {
        FRebuild = true;
        ScanIfAuto();
    }
}

// Takes back what ExcludeClick did, removing the path from the same list and resetting both marks.
// An entry with any other value in Excluded is left alone.
void TframeSyncItemPreview::IncludeClick()
{
    TSyncSortItem* r = FocusedRecord();
    TBackupItem* item = FItem;
    if (!r || !item || r->Included || r->Excluded != 1)
        return;
    TBackupFilterOptions* options = item->FolderParams()->GetFilterOptions();
    const QString path = r->RelativePath();
    TZEVFileMaskCollection* list = r->IsFolder ? options->GetExcludeFolders() : options->GetExcludeFiles();
    for (int i = 0; i < list->Count(); ++i)
        if (list->GetItem(i)->FileExts == path) {
            // Left at once after the deletion, as the later items have moved up. One removal is
            // enough for ExcludeClick's entries, since it adds no path twice.
            list->Delete(i);
            break;
        }
    r->Included = 1;
    r->Excluded = 0;
    ui->tvSyncLeft->viewport()->update();
    ui->tvSyncRight->viewport()->update();
    if (r->IsFolder) {
        FRebuild = true;
        ScanIfAuto();
    }
}

// Page 1 comes from the captions and page 2 from the action buttons. Any result but 1 leaves the
// view as it is; otherwise the paths and buttons are read again, and the list is marked stale
// before a new scan may start.
void TframeSyncItemPreview::EditPair(int page)
{
    if (!FEditable || FScanning || !FItem || !DialogRunners().SyncItemEditor)
        return;
    if (DialogRunners().SyncItemEditor(FProfile, FItem, page, false) != 1)
        return;
    LoadItem();
    FRebuild = true;
    ScanIfAuto();
}
