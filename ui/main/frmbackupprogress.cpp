/*
 * Turns a job's events and end states into labels, bars, icons and button captions, and passes
 * Stop and Pause on to the global job list. ApplyLayout comes first, since the docked flag it sets
 * switches off the sizing, details and foreground code. ShowJobEvent then feeds the window until
 * ShowFinished or ShowRefused sets FFinished, which makes the Stop button close instead of abort.
 * FStatusText keeps the latest headline, so that "Paused" can cover it and the text can come back.
 * FitTopPanel recomputes the least window size after changes to the content.
 */
#include "frmbackupprogress.h"
#include "ui_frmbackupprogress.h"

#include "backupsetsmanager.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevblogcolumn.h"
#include "zevdialogqueue.h"
#include "zevgradientprogressbar.h"
#include "zevlogtreedelegate.h"
#include "zevbuidesktopui.h"

#include "engine/jobs/backupthread.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "zevplaintext.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace pf = zevb::platform;
using namespace zvbdefs;

namespace {

QString Count(int64_t n)
{
    return FormatThousands(QStringLiteral(","), n);
}

QString Size(int64_t n)
{
    return FormatFileSize(0, nullptr, n);
}

} // namespace

// The frames are drawn on the first call and shared by all progress windows. The list belongs to
// qApp, so the application object must exist before that call.
TZEVImageList* TfrmBackupProgress::AnimationImages()
{
    // ImageListAnimBackup: a turning arc over a disk, eight frames.
    static TZEVImageList* list = [] {
        auto* images = new TZEVImageList(32, 32, qApp);
        images->setObjectName(QStringLiteral("ImageListAnimBackup"));
        for (int frame = 0; frame < 8; ++frame) {
            QPixmap pixmap(32, 32);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xD8, 0xE6, 0xF4));
            painter.drawEllipse(QRectF(3, 3, 26, 26));
            painter.setPen(QPen(QColor(0x53, 0x8C, 0xC6), 4, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock, so the minus sign turns the arc clockwise. Frame 2 starts at -90 * 16 =
            // -1440, six o'clock, and spans 120 degrees. Eight steps of 45 degrees make a full
            // turn, so the loop has no jump.
            painter.drawArc(QRectF(5, 5, 22, 22), -frame * 45 * 16, 120 * 16);
            // Painting has to end before the pixmap is handed on, while the painter still refers
            // to it.
            painter.end();
            images->Add(pixmap);
        }
        return images;
    }();
    return list;
}

TfrmBackupProgress::TfrmBackupProgress(QWidget* parent) : QWidget(parent, Qt::Window), FUi(new Ui::TfrmBackupProgress)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(ZEVTranslate("Job Progress"));
    // The form's own texts are removed, so the values stay empty until the first events arrive.
    for (QLabel* label : {FUi->lblTimeElapsed, FUi->lblTotalSize, FUi->lblTotalFiles, FUi->lblIncludedFiles,
                          FUi->lblIncludedSize, FUi->lblProcessedFiles, FUi->lblProcessedSize, FUi->lblExcludedFiles,
                          FUi->lblExcludedSize, FUi->lblErrorFiles, FUi->lblErrorSize, FUi->lblCurrentMainOperation,
                          FUi->lblCurrentSubOperation, FUi->lblCurrentFile, FUi->lblTransferSpeed})
        label->clear();
    QFont bold = FUi->lblCurrentMainOperation->font();
    bold.setBold(true);
    FUi->lblCurrentMainOperation->setFont(bold);
    // A long word in a status text (a path) is cut at the window's edge, never the window's least
    // width.
    for (QLabel* label : {FUi->lblCurrentMainOperation, FUi->lblCurrentSubOperation})
        label->setMinimumWidth(1);
    // Values next to their captions; the room is left at the right.
    FUi->layCounts->setColumnStretch(4, 1);
    FUi->pbTotal->SetCaptionFormat(ZEVTranslate("Total Progress %d%%"));
    FUi->pbCurrentFile->SetCaptionFormat(ZEVTranslate("Current File Progress %d%%"));
    FUi->pbTotal->setValue(0);
    FUi->pbCurrentFile->setValue(0);
    FUi->btnPause->hide();
    FUi->btnLog->hide();
    // The tag is the only record of whether the details are shown: 1 shown, 0 collapsed.
    // DetailsShown reads it and SetDetailsShown must keep it in step with the panel.
    FUi->btnDetails->setProperty("tag", 1);
    // The icon square: the shared big pictures, hidden until the end.
    if (TZEVBDataModule* data = TZEVBDataModule::Instance())
        FUi->imgIcon->SetImages(data->ImageListBig());
    FUi->imgIcon->SetBorderStyle(TZEVImageSquare::bsNone);
    FUi->imgIcon->setFixedSize(40, 40);
    FUi->imgIcon->hide();
    FUi->Animator->setFixedSize(40, 40);
    FUi->Animator->setPixmap(AnimationImages()->Pixmap(0));
    FAnimation = new QTimer(this);
    // Eight frames at 100 ms give one turn in 0.8 seconds.
    FAnimation->setInterval(100);
    connect(FAnimation, &QTimer::timeout, this, [this] {
        FFrame = (FFrame + 1) % AnimationImages()->Count();
        FUi->Animator->setPixmap(AnimationImages()->Pixmap(FFrame));
    });
    // The log.
    FScroll = new QTimer(this);
    FScroll->setSingleShot(true);
    FScroll->setInterval(50);
    // The check box is read again here because the user may have cleared it in the 50 ms since the
    // timer was started.
    connect(FScroll, &QTimer::timeout, this, [this] {
        if (FUi->cbAutoScroll->isChecked())
            FUi->tvLog->scrollToBottom();
    });
    FUi->tvLog->setItemDelegate(new TZEVLogTreeDelegate(FUi->tvLog));
    FUi->tvLog->header()->setStretchLastSection(true);
    FLogMenu = new QMenu(this);
    FLogMenu->setObjectName(QStringLiteral("pmLog"));
    QAction* copy = FLogMenu->addAction(ZEVTranslate("Copy"), this, &TfrmBackupProgress::CopyClick);
    copy->setObjectName(QStringLiteral("mnuCopy"));
    QAction* copyAll = FLogMenu->addAction(ZEVTranslate("Copy All"), this, &TfrmBackupProgress::CopyAllClick);
    copyAll->setObjectName(QStringLiteral("mnuCopyAll"));
    FLogMenu->addSeparator();
    FSaveAs = FLogMenu->addAction(ZEVTranslate("Save As..."), this, &TfrmBackupProgress::SaveAsClick);
    FSaveAs->setObjectName(QStringLiteral("mnuSaveAs"));
    // Stays off until ShowFinished, so a log is saved only after the job has ended.
    FSaveAs->setEnabled(false);
    connect(FUi->tvLog, &QWidget::customContextMenuRequested, this, &TfrmBackupProgress::ShowLogMenu);

    connect(FUi->btnHide, &QPushButton::clicked, this, &TfrmBackupProgress::btnHideClick);
    connect(FUi->btnDetails, &QPushButton::clicked, this, &TfrmBackupProgress::btnDetailsClick);
    connect(FUi->btnStop, &QPushButton::clicked, this, &TfrmBackupProgress::btnStopClick);
    connect(FUi->btnPause, &QPushButton::clicked, this, &TfrmBackupProgress::btnPauseClick);
    connect(FUi->btnLog, &QPushButton::clicked, this, &TfrmBackupProgress::btnLogClick);
    connect(FUi->cbAlwaysOnTop, &QCheckBox::clicked, this, &TfrmBackupProgress::ApplyOnTop);
    // The default for btnLogClick, which the owner may replace. The manager is looked up at each
    // call, not when the window is built.
    OpenFile = [](const QString& path) {
        if (zevbmain::BackupSetManager)
            zevbmain::BackupSetManager->OpenFileWithShell(path);
    };
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
TfrmBackupProgress::~TfrmBackupProgress() = default;

// Parts are only hidden here, never shown again, so a second call with other arguments would not
// undo the first. A docked page gets no least size of its own.
void TfrmBackupProgress::ApplyLayout(int notificationMode, bool docked, int kind)
{
    FDocked = docked;
    if (docked) {
        FUi->btnHide->setText(ZEVTranslate("Hide"));
        FUi->btnDetails->hide();
        FUi->cbAlwaysOnTop->hide();
    }
    // The minimal mode is tested first and hides the current-file parts as well; otherwise a job
    // that is not a backup loses only the counters.
    if (notificationMode == progressnotifMinimal) {
        FUi->pnlCountDetails->hide();
        FUi->pbCurrentFile->hide();
        FUi->lblCurrentFile->hide();
        FUi->lblTransferSpeed->hide();
    } else if (kind != jkBackup) {
        FUi->pnlCountDetails->hide();
    }
    FUi->pnlTop->adjustSize();
    if (docked) {
        setMinimumSize(0, 0);
        return;
    }
    // Must run before the resize, which builds on the least size set here. The window opens at
    // least 70 average characters wide (490 pixels at 7 each) with room for about ten text lines
    // of log.
    FitTopPanel();
    resize(std::max(minimumWidth(), fontMetrics().averageCharWidth() * 70),
           minimumHeight() + layout()->spacing() + fontMetrics().height() * 10);
}

// Sets the least size from what the top panel holds now. The least width only grows here, so the
// window does not jitter as values change, while the least height follows the content both up and
// down.
void TfrmBackupProgress::FitTopPanel()
{
    if (FDocked)
        return;
    // Never smaller than the top panel (which grows with its values and buttons, and with the
    // lines a long headline, a refusal's reason, wraps into at the window's width) and the least
    // height of the log below it while that is shown.
    // All within the screen: a status text of more lines than it holds is cut, the buttons stay.
    const QMargins margins = layout()->contentsMargins();
    // Without a known screen the room stays unlimited. Otherwise the frame is taken off, because
    // widget sizes exclude it: an area of 1920 x 1040 with a frame of 8 left, 8 right, 31 top and
    // 8 bottom leaves 1904 x 1001.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (const QRect area = ScreenArea(this); area.isValid()) {
        const QMargins frame = FrameMargins(this);
        room = (area.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom())).expandedTo(QSize(1, 1));
    }
    const QSize top = FUi->pnlTop->sizeHint().boundedTo(room - QSize(margins.left() + margins.right(), 0));
    // The width the window will really have, since the height of wrapped lines depends on it. With
    // a panel hint of 400, margins of 9 on each side, a least width of 300 and a present width of
    // 500, this is 500 and the panel is measured at 482.
    const int shownWidth =
        std::min(std::max({top.width() + margins.left() + margins.right(), minimumWidth(), width()}), room.width());
    int leastHeight = top.height();
    if (FUi->pnlTop->hasHeightForWidth())
        leastHeight =
            std::max(leastHeight, FUi->pnlTop->heightForWidth(shownWidth - margins.left() - margins.right()));
    leastHeight += margins.top() + margins.bottom();
    // isVisibleTo tells whether the panel would show together with the window. Plain isVisible is
    // false before the first show and would leave the log's height out.
    if (FUi->pnlBottom->isVisibleTo(this))
        leastHeight += layout()->spacing() + FUi->pnlBottom->minimumSizeHint().height();
    const QSize least = QSize(top.width() + margins.left() + margins.right(), leastHeight).boundedTo(room);
    // Progress events call this often, so an unchanged result ends here without a new layout. A
    // smaller width counts as unchanged, a smaller height does not.
    if (least.width() <= minimumWidth() && least.height() == minimumHeight())
        return;
    setMinimumSize(std::max(least.width(), minimumWidth()), least.height());
    if (width() < minimumWidth())
        resize(minimumWidth(), height());
}

void TfrmBackupProgress::SetBackgroundMode(bool on)
{
    if (FDocked)
        return;
    // Set before ApplyOnTop, which reads it. The button names what a click does: "Background"
    // leaves the foreground mode, "Hide" only hides.
    FBackground = on;
    FUi->btnHide->setText(on ? ZEVTranslate("Hide") : ZEVTranslate("Background"));
    FUi->cbAlwaysOnTop->setEnabled(on);
    ApplyOnTop();
}

void TfrmBackupProgress::ApplyOnTop()
{
    if (FDocked)
        return;
    // The check box counts in background mode only; in foreground mode changeEvent brings the
    // window back instead.
    const bool onTop = FBackground && FUi->cbAlwaysOnTop->isChecked();
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Changing a window flag hides the window in Qt, so it is shown again, but only if it was
    // visible before. The test above avoids that flicker when nothing changes.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown)
        show();
}

bool TfrmBackupProgress::DetailsShown() const
{
    return FUi->btnDetails->property("tag").toInt() == 1;
}

void TfrmBackupProgress::SetDetailsShown(bool shown)
{
    if (FDocked || shown == DetailsShown())
        return;
    if (!shown) {
        // Taken before the panel is hidden, so that opening the details again can restore the
        // height the user had given the log.
        FLogHeight = FUi->pnlBottom->height();
        FUi->pnlBottom->hide();
        FUi->btnDetails->setProperty("tag", 0);
        FUi->btnDetails->setText(ZEVTranslate("Show Details"));
        // The least height must lose the log's share first; otherwise the resize could not go down
        // to the top panel alone.
        FitTopPanel();
        resize(width(), minimumHeight());
    } else {
        // Read while the log is still hidden, so it is the top part alone. With 220 here, a
        // remembered log height of 90 and a spacing of 6, the window becomes 220 + 150 + 6 = 376
        // high, or its least height if that is larger.
        const int topHeight = minimumHeight();
        FUi->pnlBottom->show();
        FUi->btnDetails->setProperty("tag", 1);
        FUi->btnDetails->setText(ZEVTranslate("Hide Details"));
        FitTopPanel();
        resize(width(), std::max(minimumHeight(), topHeight + std::max(FLogHeight, 150) + layout()->spacing()));
    }
}

// Puts a column proxy owned by this window between the model and the tree. A null model is allowed
// and leaves the log empty.
void TfrmBackupProgress::SetLogModel(TZEVLogTreeModel* model)
{
    FLog = model;
    auto* column = new TZEVBLogColumn(this);
    column->setSourceModel(model);
    // Fetched before setModel, which replaces the view's model without deleting it. Only a proxy
    // made by this window is deleted.
    QAbstractItemModel* old = FUi->tvLog->model();
    FUi->tvLog->setModel(column);
    if (old && old->parent() == this)
        old->deleteLater();
    if (!model)
        return;
    // Each scroll lays out every row: rows that come in a burst (a line per file) are followed
    // once, when the burst has been handled.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        // A running timer is not restarted, so a steady stream of rows cannot put the scroll off
        // for ever; it comes at most 50 ms after the first row.
        if (FUi->cbAutoScroll->isChecked() && !FScroll->isActive())
            FScroll->start();
    });
}

// Each kind of event updates its own part of the window and leaves the rest alone; an unknown kind
// changes nothing.
void TfrmBackupProgress::ShowJobEvent(int kind, const TZEVJobProgress& p, const QString& refreshedElapsed)
{
    switch (kind) {
    case jeStatusText:
        // Kept even while paused. If the text changes from one step to the next during the pause,
        // "Paused" stays on screen and the newer text appears on resuming.
        FStatusText = p.StatusText;
        if (!FPaused)
            FUi->lblCurrentMainOperation->setText(p.StatusText);
        break;
    case jeStatusDetail: FUi->lblCurrentSubOperation->setText(p.StatusDetail); break;
    case jeProgress:
        if (!refreshedElapsed.isEmpty())
            FUi->lblTimeElapsed->setText(refreshedElapsed);
        FUi->lblTotalSize->setText(Size(p.TotalSize));
        FUi->lblTotalFiles->setText(Count(p.TotalFiles));
        FUi->lblProcessedSize->setText(Size(p.ProcessedSize));
        FUi->lblProcessedFiles->setText(Count(p.ProcessedFiles));
        FUi->lblIncludedSize->setText(Size(p.IncludedSize));
        FUi->lblIncludedFiles->setText(Count(p.IncludedFiles));
        FUi->lblExcludedSize->setText(Size(p.ExcludedSize));
        FUi->lblExcludedFiles->setText(Count(p.ExcludedFiles));
        FUi->lblErrorSize->setText(Size(p.FailedSize));
        FUi->lblErrorFiles->setText(Count(p.FailedFiles));
        // A percentage outside the range is shown at the nearest end: 104 as 100, -1 as 0.
        FUi->pbTotal->setValue(std::clamp(p.Percent, 0, 100));
        FUi->pbCurrentFile->setValue(std::clamp(p.ItemPercent, 0, 100));
        // Longer numbers widen the top panel, so the least size is checked again.
        FitTopPanel();
        break;
    case jeCurrentItem:
        // A path, or a line with one ("Scanning : <folder>").
        FUi->lblCurrentFile->setText(pf::ShownText(p.CurrentItem));
        FUi->lblCurrentFile->setToolTip(ZEVPlainToolTip(pf::ShownText(p.CurrentItem)));
        break;
    case jePhase:
        // Phase 5 turns both bars green and phase 6 turns only the current-file bar red. Other
        // phases keep the colours last set.
        if (p.Phase == 5) {
            FUi->pbTotal->SetColours(QColor(0x93DBBC), QColor(0x3BB480));
            FUi->pbCurrentFile->SetColours(QColor(0x93DBBC), QColor(0x3BB480));
        } else if (p.Phase == 6) {
            FUi->pbCurrentFile->SetColours(QColor(0xFF8080), QColor(0xFF0000));
        }
        break;
    default: break;
    }
}

// Unlike ShowFinished, this offers neither View Log nor Save As and does not change the background
// mode.
void TfrmBackupProgress::ShowRefused(const QString& reason)
{
    // From here on the Stop button calls OnClose, and showEvent no longer starts the animation.
    FFinished = true;
    FStatusText = reason;
    FUi->lblCurrentMainOperation->setText(reason);
    FUi->btnStop->setText(ZEVTranslate("Close"));
    FUi->btnPause->hide();
    FUi->imgIcon->SetImageIndex(21);
    FAnimation->stop();
    FUi->Animator->hide();
    FUi->imgIcon->show();
    FitTopPanel();
}

void TfrmBackupProgress::ShowFinished(int result)
{
    FFinished = true;
    // A job stopped while paused ends: the headline says how, not "Paused".
    if (FPaused) {
        FPaused = false;
        FUi->lblCurrentMainOperation->setText(FStatusText);
    }
    FUi->btnStop->setText(ZEVTranslate("Close"));
    FUi->btnPause->hide();
    // A job that ran to its end is done whatever it met (the icon and the log say the errors);
    // one stopped keeps how far it came.
    if (result != jrAborted)
        FUi->pbTotal->setValue(100);
    // A result other than these three keeps the icon set before.
    if (result == jrSuccess)
        FUi->imgIcon->SetImageIndex(20);
    else if (result == jrErrors)
        FUi->imgIcon->SetImageIndex(21);
    else if (result == jrAborted)
        FUi->imgIcon->SetImageIndex(15);
    FAnimation->stop();
    FUi->Animator->hide();
    FUi->imgIcon->show();
    FUi->btnLog->show();
    FUi->lblTransferSpeed->clear();
    FSaveAs->setEnabled(true);
    // A finished job's window must not keep pulling itself to the front. A docked page ignores the
    // call.
    SetBackgroundMode(true);
    FitTopPanel();
}

// Calls that repeat the present state, or come after the end, are ignored, so a late pause notice
// cannot cover the final headline.
void TfrmBackupProgress::ShowPaused(bool paused)
{
    if (FFinished || paused == FPaused)
        return;
    FPaused = paused;
    FUi->lblCurrentMainOperation->setText(paused ? ZEVTranslate("Paused") : FStatusText);
    // A hidden window does not start its animation here; showEvent does that when it is shown
    // again.
    if (paused)
        FAnimation->stop();
    else if (isVisible())
        FAnimation->start();
}

void TfrmBackupProgress::ShowEnded()
{
    FUi->btnPause->setEnabled(false);
    FUi->pnlLogOptions->hide();
}

void TfrmBackupProgress::btnHideClick()
{
    if (FDocked) {
        if (OnHide)
            OnHide();
        return;
    }
    // In foreground mode one click does both: it switches to background mode and hides, so the
    // window does not force itself to the front when it is shown again.
    if (!FBackground)
        SetBackgroundMode(true);
    hide();
}

void TfrmBackupProgress::btnDetailsClick()
{
    SetDetailsShown(!DetailsShown());
}

void TfrmBackupProgress::btnStopClick()
{
    if (FFinished) {
        // OnClose may release this window, so nothing here may touch a member after the call.
        if (OnClose)
            OnClose();
        return;
    }
    // Only asks the list to abort. The window keeps its running look until the owner calls
    // ShowFinished.
    if (TBackupSetsManager* list = GlobalBackupSetsManager())
        list->AbortJob(Job, false, this);
}

void TfrmBackupProgress::btnPauseClick()
{
    TBackupSetsManager* list = GlobalBackupSetsManager();
    if (!list || !Job)
        return;
    // State 2 is taken as paused and every other state as running. The headline is not changed
    // here; that is left to ShowPaused.
    if (Job->State == 2)
        list->ResumeJob(Job);
    else
        list->PauseJob(Job);
}

void TfrmBackupProgress::btnLogClick()
{
    // Without a job the path is empty and gives the same warning as a missing file. The native
    // form serves only the test; OpenFile gets the path as the job holds it.
    const QString path = Job ? Job->LogFileName : QString();
    if (path.isEmpty() || !QFileInfo(pf::NativePath(path)).isFile()) {
        ShowMessageBox(ZEVTranslate("Cannot find the log file."), mtWarning);
        return;
    }
    if (OpenFile)
        OpenFile(path);
}

// Returns the lines from top to bottom in their shown form; without a model the list is empty.
QStringList TfrmBackupProgress::LogLines(bool selectedOnly) const
{
    QStringList lines;
    if (!FLog)
        return lines;
    if (!selectedOnly) {
        for (int row = 0; row < FLog->Count(); ++row)
            lines << pf::ShownText(FLog->Node(row).Text);
        return lines;
    }
    QModelIndexList rows = FUi->tvLog->selectionModel() ? FUi->tvLog->selectionModel()->selectedRows() : QModelIndexList();
    // The selection model promises no row order. Selecting row 5 and then row 2 must still copy
    // row 2 first, as in the log.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        lines << pf::ShownText(FLog->Node(index.row()).Text); // proxy rows are the model's rows
    return lines;
}

void TfrmBackupProgress::CopyClick()
{
    const QStringList lines = LogLines(true);
    // With nothing selected the clipboard keeps its content.
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}

void TfrmBackupProgress::CopyAllClick()
{
    const QStringList lines = LogLines(false);
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}

void TfrmBackupProgress::SaveAsClick()
{
    const QString file = ZEVGetSaveFileName(this, ZEVTranslate("Save As..."), QString(),
                                            QStringLiteral("*.txt (*.txt);;*.* (*)"));
    // The model is tested after the dialog because it is not owned here and may have gone while
    // the dialog was open; the QPointer is null then.
    if (file.isEmpty() || !FLog)
        return;
    if (TZEVApplog* log = zevbmain::AppLog)
        log->SaveTreeLog(FLog, pf::WindowsPath(file));
}

void TfrmBackupProgress::ShowLogMenu(const QPoint& pos)
{
    FLogMenu->popup(FUi->tvLog->viewport()->mapToGlobal(pos));
}

void TfrmBackupProgress::closeEvent(QCloseEvent* event)
{
    // The title-bar button never frees the window: it hides, in background mode.
    if (!FDocked && !FBackground)
        SetBackgroundMode(true);
    // Ignoring the event keeps Qt from closing the window, and so from hiding it, hence the
    // explicit hide.
    event->ignore();
    hide();
}

void TfrmBackupProgress::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Goes on only when a visible, floating window in foreground mode has lost its activation;
    // gaining it sends the same event type.
    if (event->type() != QEvent::ActivationChange || FDocked || FBackground || isActiveWindow() || !isVisible())
        return;
    // Foreground mode: back to the front; a window system that refuses leaves it where it is.
    QTimer::singleShot(0, this, [this] {
        // This runs once control is back in the event loop, after the activation change. The
        // window may have been hidden or sent to the background by then, so both are tested again.
        if (FBackground || !isVisible())
            return;
        raise();
        activateWindow();
    });
}

void TfrmBackupProgress::showEvent(QShowEvent* event)
{
    // The headline's lines at the width the window is shown with.
    FitTopPanel();
    QWidget::showEvent(event);
    // A window shown again after the end or during a pause keeps its still picture.
    if (!FFinished && !FPaused)
        FAnimation->start();
}
