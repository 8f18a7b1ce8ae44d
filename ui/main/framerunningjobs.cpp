/*
 * Shows the job manager's rows as a five-column table and offers commands on the focused job. The
 * model keeps no copy of the rows: it reads them from the manager on request and turns the
 * manager's row signals into the notifications a view needs. The delegate draws the progress
 * column from the percent the model hands out. The frame's menu commands look up the focused job
 * at click time and pass it to the manager, the profile list or the main window's hooks. The main
 * window gets one such frame, which is detached from the manager at the end.
 */
#include "framerunningjobs.h"
#include "zevreadablecolor.h"

#include "backupsetsmanager.h"
#include "mainhooks.h"
#include "mainwindowdesktop.h"
#include "zevbdatamodule.h"
#include "zevbjobmanager.h"
#include "zevmenutidy.h"

#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

namespace pf = zevb::platform;

namespace {

// A guarded pointer: it turns null when the frame is destroyed with its parent, so later calls see
// no view instead of a dangling one.
QPointer<TframeRunningJobs> gView;

// Converts the value as it stands; the start time column tests for zero or less before calling.
QString DateTimeText(int32_t dos)
{
    return QLocale().toString(pf::DosToDateTime(uint32_t(dos)), QLocale::ShortFormat);
}

} // namespace

// ---- model --------------------------------------------------------------------------------------

TZEVBRunningJobsModel::TZEVBRunningJobsModel(TZEVBJobManager* manager, QObject* parent) : QAbstractTableModel(parent)
{
    SetManager(manager);
}

// Swaps the source inside a model reset, so views drop their indexes before other rows answer. The
// same manager again returns at once, which also keeps the signals from being connected twice.
// Null leaves the model empty with nothing connected.
void TZEVBRunningJobsModel::SetManager(TZEVBJobManager* manager)
{
    if (FManager == manager)
        return;
    beginResetModel();
    // Cuts the old manager's signals to this model; otherwise its row changes would still be
    // reported against the new manager's rows.
    if (FManager)
        FManager->disconnect(this);
    FManager = manager;
    endResetModel();
    if (!manager)
        return;
    // The model can outlive the manager; the reset makes views ask for the row count again instead
    // of keeping their old rows.
    connect(manager, &QObject::destroyed, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(manager, &TZEVBJobManager::JobRowAdded, this, [this] {
        // The manager appends its rows.
        const int row = rowCount() - 1;
        beginInsertRows(QModelIndex(), row, row);
        endInsertRows();
    });
    connect(manager, &TZEVBJobManager::JobRowChanged, this, [this](TJobInfo* job) {
        const int row = RowOfJob(job);
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(manager, &TZEVBJobManager::JobRowRemoving, this, [this](TJobInfo* job) {
        // The row must still be listed here, as its number is looked up by job. A job without a
        // row starts no removal, and the flag carries that to the handler below, so that
        // endRemoveRows runs only after a matching begin.
        const int row = RowOfJob(job);
        if (row >= 0)
            beginRemoveRows(QModelIndex(), row, row);
        FRemoving = row >= 0;
    });
    connect(manager, &TZEVBJobManager::JobRowRemoved, this, [this] {
        if (FRemoving)
            endRemoveRows();
        FRemoving = false;
    });
}

int TZEVBRunningJobsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a question about a row's children; zero keeps the table flat in the tree
    // view.
    return parent.isValid() || !FManager ? 0 : int(FManager->Rows().size());
}

int TZEVBRunningJobsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

// The row stays the manager's, so callers fetch it afresh instead of storing it. Null without a
// manager or for a number out of range, such as the -1 of an invalid index.
TZEVBJobRow* TZEVBRunningJobsModel::Row(int row) const
{
    if (!FManager || row < 0 || row >= int(FManager->Rows().size()))
        return nullptr;
    return FManager->Rows()[size_t(row)].get();
}

// A linear search by the job's address, since row numbers shift when earlier rows go. The result
// is -1 without a manager or for an unlisted job, and the signal handlers then report nothing.
int TZEVBRunningJobsModel::RowOfJob(const TJobInfo* job) const
{
    if (!FManager)
        return -1;
    const auto& rows = FManager->Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->Job.get() == job)
            return int(i);
    return -1;
}

QString TZEVBRunningJobsModel::CellText(const TZEVBJobRow& row, int column)
{
    const TJobInfo* job = row.Job.get();
    switch (column) {
    case 0: return row.Data.Caption;
    // Without a job, or with a start time of zero or less, a dash stands in for the date.
    case 1: return !job || job->StartTime <= 0 ? QStringLiteral("-") : DateTimeText(job->StartTime);
    // Size holds the percent here: 40 is shown as "40%".
    case 2: return QString::number(row.Data.Size) + QLatin1Char('%');
    case 3: return row.ElapsedText;
    case 4:
        if (!job)
            return QString();
        switch (job->State) {
        case 0: return QStringLiteral("Initializing");
        case 1: return QStringLiteral("Running");
        case 2: return QStringLiteral("Paused");
        case 3: return QStringLiteral("Waiting");
        case 4:
            // State 4 covers two endings, told apart by the row's result: jrAborted gives "Aborted
            // - ", other results "Finished - ", both followed by the end time.
            return (row.Result == jrAborted ? QStringLiteral("Aborted - ") : QStringLiteral("Finished - ")) +
                   DateTimeText(job->EndTime);
        default: return QString();
        }
    default: return QString();
    }
}

QVariant TZEVBRunningJobsModel::data(const QModelIndex& index, int role) const
{
    const TZEVBJobRow* row = Row(index.row());
    if (!row)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return CellText(*row, index.column());
    case Qt::DecorationRole:
        if (index.column() == 0)
            if (TZEVBDataModule* data = TZEVBDataModule::Instance())
                return data->ImageListTreeViews()->Icon(row->Data.ImageIndex);
        return QVariant();
    case Qt::ForegroundRole: {
        // The later test wins.
        QVariant colour;
        // A row with both the grey and the red flag ends up red, and one that also has bit 2 or 4
        // ends up white. With none of them the empty variant leaves the view's own text colour.
        if (row->Data.Flags & nfGreyText)
            colour = ZEVReadableOnBase(Qt::gray);
        if (row->Data.Flags & nfRedText)
            colour = ZEVReadableOnBase(Qt::red);
        if (row->Data.Flags & (2 | 4))
            colour = QColor(Qt::white);
        return colour;
    }
    case Qt::TextAlignmentRole:
        return index.column() >= 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // The bare number for the delegate, which works out the bar from it without parsing the "%"
    // text.
    case PercentRole: return QVariant::fromValue<qlonglong>(row->Data.Size);
    default: return QVariant();
    }
}

QVariant TZEVBRunningJobsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return section >= 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    static const char* const names[] = {"Job", "Start Time", "Progress", "Elapsed Time", "Status"};
    return section >= 0 && section < 5 ? ZEVTranslate(names[section]) : QString();
}

// ---- delegate -----------------------------------------------------------------------------------

QRect TZEVBRunningJobsDelegate::BarRect(const QRect& cell, int64_t percent)
{
    // The bar starts three pixels in, and its length is scaled on the width less three, rounded
    // down. A cell at x 0 with width 103 gives 100 * 50 / 100 = 50 at 50 percent, so the bar runs
    // from x 3 to x 50.
    const int64_t width = int64_t(cell.width() - 3) * percent / 100;
    return QRect(QPoint(cell.left() + 3, cell.top() + 3), QPoint(cell.left() + int(width), cell.bottom() - 3));
}

void TZEVBRunningJobsDelegate::PaintProgress(QPainter* painter, const QRect& cell, int64_t percent)
{
    const QColor colour(0x53, 0x8C, 0xC6);
    painter->save();
    painter->setPen(colour);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(cell.adjusted(1, 1, -2, -2));
    const QRect bar = BarRect(cell, percent);
    // At low values the right edge falls left of the start: 2 percent in a cell of width 103 gives
    // 2 against 3. Nothing is filled then and the outline stands alone.
    if (bar.right() >= bar.left())
        painter->fillRect(bar, colour);
    painter->restore();
}

void TZEVBRunningJobsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    if (index.column() != 2) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background (selection included), the bar over it, then the text.
    QStyleOptionViewItem opt(option);
    // The option handed to paint lacks the index's own text, font and colours; this fills them in
    // for the drawing below.
    initStyleOption(&opt, index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    PaintProgress(painter, option.rect, index.data(TZEVBRunningJobsModel::PercentRole).toLongLong());
    // The panel has already painted the selection. With the state left on, the item control would
    // paint the highlight again, over the bar. So the state is cleared and the highlighted text
    // colour moves to the normal text role, to keep the text legible on the selection.
    if (opt.state & QStyle::State_Selected) {
        opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::HighlightedText));
        opt.state &= ~QStyle::State_Selected;
    }
    // The item's own background would cover the bar in the same way.
    opt.backgroundBrush = Qt::NoBrush;
    opt.state &= ~QStyle::State_HasFocus;
    painter->save();
    painter->setClipRect(option.rect);
    opt.showDecorationSelected = false;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    painter->restore();
}

// ---- frame --------------------------------------------------------------------------------------

TframeRunningJobs::TframeRunningJobs(TZEVBJobManager* manager, QWidget* parent) : QWidget(parent), FManager(manager)
{
    setObjectName(QStringLiteral("frameRunningJobs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FTree = new QTreeView(this);
    FTree->setObjectName(QStringLiteral("tvRunningJobs"));
    FTree->setRootIsDecorated(false);
    FTree->setUniformRowHeights(true);
    FTree->setAllColumnsShowFocus(true);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FModel = new TZEVBRunningJobsModel(manager, this);
    FTree->setModel(FModel);
    FTree->setItemDelegate(new TZEVBRunningJobsDelegate(FTree));
    // One width for each of the model's five columns. The model must be set before this, as the
    // header has no sections to resize until then.
    const int widths[] = {240, 200, 100, 130, 123};
    for (int i = 0; i < 5; ++i)
        FTree->header()->resizeSection(i, widths[i]);
    layout->addWidget(FTree);

    FMenu = new QMenu(this);
    FMenu->setObjectName(QStringLiteral("pmRunningJobs"));
    // Without a data module the entries are still created, only without icons; an image of -1 also
    // means no icon.
    TZEVImageList* images = TZEVBDataModule::Instance() ? TZEVBDataModule::Instance()->ImageListMenu() : nullptr;
    const auto add = [&](const char* name, const char* text, int image, void (TframeRunningJobs::*slot)()) {
        QAction* action = FMenu->addAction(ZEVTranslate(text), this, slot);
        action->setObjectName(QLatin1String(name));
        if (images && image >= 0)
            action->setIcon(images->Icon(image));
        return action;
    };
    FShow = add("mnuShow", "Show", 49, &TframeRunningJobs::ShowClick);
    FMenu->addSeparator();
    FRun = add("mnuRun", "Run", 34, &TframeRunningJobs::RunClick);
    FStop = add("mnuStop", "Stop", 11, &TframeRunningJobs::StopClick);
    FPause = add("mnuPause", "Pause", 51, &TframeRunningJobs::PauseClick);
    FResume = add("mnuResume", "Resume", 52, &TframeRunningJobs::ResumeClick);
    FMenu->addSeparator();
    FEdit = add("mnuEditProfile", "Edit Profile", -1, &TframeRunningJobs::EditProfileClick);
    FOpen = add("mnuOpenProfile", "Open Profile", -1, &TframeRunningJobs::OpenProfileClick);
    FMenu->addSeparator();
    FClear = add("mnuClearCompleted", "Clear Completed", -1, &TframeRunningJobs::ClearCompleted);
    FClear->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    FClear->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The frame needs the actions itself: a shortcut of this context works while the focus is in a
    // widget that holds the action or in one of its children, and here that has to include the
    // tree.
    addActions(FMenu->actions());
    connect(FMenu, &QMenu::aboutToShow, this, &TframeRunningJobs::UpdateMenu);
    connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A right click selects the row under it.
        const QModelIndex index = FTree->indexAt(pos);
        if (index.isValid())
            FTree->setCurrentIndex(index);
        FMenu->popup(FTree->viewport()->mapToGlobal(pos));
    });
    connect(FTree, &QAbstractItemView::doubleClicked, this, &TframeRunningJobs::ShowClick);
    // Repaints the visible cells, which reads their values from the rows again without a model
    // signal.
    if (TBackupSetsManager* list = GlobalBackupSetsManager())
        connect(list, &TBackupSetsManager::JobStateShown, FTree->viewport(), qOverload<>(&QWidget::update));
}

// The frame and the model each hold the manager, one for the commands and one for the rows. Change
// it here and not on the model alone, or the commands would go to a different manager than the one
// shown.
void TframeRunningJobs::SetManager(TZEVBJobManager* manager)
{
    FManager = manager;
    FModel->SetManager(manager);
}

TZEVBJobRow* TframeRunningJobs::FocusedRow() const
{
    const QModelIndex current = FTree->currentIndex();
    return current.isValid() ? FModel->Row(current.row()) : nullptr;
}

// Null when no row is current or the row has no job; the click handlers test for it before they
// act.
TJobInfo* TframeRunningJobs::FocusedJob() const
{
    TZEVBJobRow* row = FocusedRow();
    return row ? row->Job.get() : nullptr;
}

// Runs before each showing of the menu. State 3 shows "Run", 1 shows "Stop" and "Pause", 2 shows
// "Stop" and "Resume"; without a job the state is -1 and none of the four appears. The profile
// entries need a profile that is not temporary. The separators come last, once it is settled which
// entries are visible.
void TframeRunningJobs::UpdateMenu()
{
    const TJobInfo* job = FocusedJob();
    const int state = job ? job->State : -1;
    const bool listedProfile = job && job->Profile && !job->TemporaryProfile;
    FShow->setEnabled(job);
    FRun->setVisible(state == 3);
    FStop->setVisible(state == 1 || state == 2);
    FPause->setVisible(state == 1);
    FResume->setVisible(state == 2);
    FEdit->setVisible(listedProfile);
    FOpen->setVisible(listedProfile);
    FClear->setEnabled(true);
    TidyMenuSeparators(FMenu);
}

void TframeRunningJobs::ShowClick()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    if (TJobInfo* job = FocusedJob(); job && list)
        list->ShowJob(job);
}

void TframeRunningJobs::RunClick()
{
    if (TJobInfo* job = FocusedJob(); job && FManager)
        FManager->RunWaitingJob(job);
}

void TframeRunningJobs::StopClick()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    // The state is tested again because the menu was set up when it opened, and the job may have
    // moved on since.
    if (TJobInfo* job = FocusedJob(); job && list && (job->State == 1 || job->State == 2))
        list->AbortJob(job, false, this);
}

void TframeRunningJobs::PauseClick()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    TZEVBJobRow* row = FocusedRow();
    // Besides the state, the row must be unfinished and the job must have a thread; otherwise the
    // click does nothing. ResumeClick asks the same for state 2.
    if (list && row && !row->Finished && row->Job->Thread && row->Job->State == 1)
        list->PauseJob(row->Job.get());
}

void TframeRunningJobs::ResumeClick()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    TZEVBJobRow* row = FocusedRow();
    if (list && row && !row->Finished && row->Job->Thread && row->Job->State == 2)
        list->ResumeJob(row->Job.get());
}

void TframeRunningJobs::EditProfileClick()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    TJobInfo* job = FocusedJob();
    if (list && job && !job->TemporaryProfile)
        if (auto* profile = qobject_cast<TBackupSet*>(job->Profile))
            list->EditProfile(profile, 0);
}

void TframeRunningJobs::OpenProfileClick()
{
    TJobInfo* job = FocusedJob();
    if (job && !job->TemporaryProfile)
        if (auto* profile = qobject_cast<TBackupSet*>(job->Profile))
            MainHooks().OpenProfileNode(profile->FileName);
}

// Each pass removes one row and starts over, because a removal changes the list being walked and
// its iterators cannot be used afterwards. With rows finished, running, finished, the first pass
// takes the first row, the second takes the last, and the third finds nothing and ends.
void TframeRunningJobs::ClearCompleted()
{
    if (!FManager)
        return;
    // The first finished row, again and again, until none is left.
    for (bool again = true; again;) {
        again = false;
        for (const auto& row : FManager->Rows())
            if (row->Finished) {
                // Taken before the deletion, as the row itself may be gone when the job is looked
                // up below.
                TJobInfo* job = row->Job.get();
                MainHooks().DeleteJobNode(job);
                again = !FManager->RowOf(job); // a refused row ends the loop
                break;
            }
    }
}

// ---- the main window's view ---------------------------------------------------------------------

void CreateRunningJobsView(QMainWindow* window)
{
    // A second call while the view exists does nothing; once the frame has been destroyed, a new
    // one can be made.
    if (!window || gView)
        return;
    QWidget* page = window->findChild<QWidget*>(QStringLiteral("tsBottomRunningJobs"));
    // Without the bottom page the window itself becomes the parent, and the frame is then put into
    // no layout.
    gView = new TframeRunningJobs(GlobalJobManager(), page ? page : window);
    SetMainTreeID(gView->Tree(), QStringLiteral("ZEVB_TVID_MAINRUNNINGJOBS"));
    if (page && page->layout())
        page->layout()->addWidget(gView);
}

TframeRunningJobs* MainRunningJobsView()
{
    return gView;
}

// Leaves the frame in place but empties it and cuts its link to the manager, so it no longer reads
// rows or sends commands there. Does nothing when there is no view.
void EndRunningJobsView()
{
    if (gView)
        gView->SetManager(nullptr);
}
