/*
 * Runs the modeless progress dialog and registers it with the factory for progress dialogs. The
 * owner pushes text, percent and log lines in, while a Cancel click travels back through Running
 * and the flag behind CancelFlag. Closing hangs on AllowClose alone, so Escape and the window
 * system can't remove the dialog while an operation still needs it. Showing and hiding also save
 * and restore the application's override cursor.
 */
#include "frmgeneralprogress.h"

#include "foundation/zevapplog.h"
#include "ui_frmgeneralprogress.h"
#include "zevlogtreedelegate.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTimer>

namespace {
// The log model with the tree's one column header, "Message".
class TLogColumnProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the display text of column 0 is replaced; other roles and sections come from the log
    // model.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
            return TfrmGeneralProgress::tr("Message");
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

// Adds lines to any log tree by the application log's rule (it keeps no state of its own here).
TZEVApplog& TreeWriter()
{
    static TZEVApplog writer(nullptr);
    return writer;
}
} // namespace

// The window flags ask for a title bar without a close button, which leaves the Cancel button as
// the visible way out.
TfrmGeneralProgress::TfrmGeneralProgress(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TfrmGeneralProgress>()), FLogModel(new TZEVLogTreeModel(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmGeneralProgress"));
    setModal(false);
    // The view reads through the proxy while AddLogLine writes to FLogModel, so the view's indexes
    // must come from the proxy.
    auto* proxy = new TLogColumnProxy(this);
    proxy->setSourceModel(FLogModel);
    ui->tvLog->setModel(proxy);
    ui->tvLog->setItemDelegate(new TZEVLogTreeDelegate(ui->tvLog));
    // Every line whole: the column is as wide as its longest line, scrolled sideways.
    ui->tvLog->header()->setStretchLastSection(false);
    // Needs the model set above, since the header has no section 0 before that.
    ui->tvLog->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    ui->tvLog->setHeaderHidden(false);
    QPalette top = ui->lblInfo->palette();
    ui->lblInfo->setAutoFillBackground(true);
    ui->lblInfo->setPalette(top);
    ui->pbMain->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid rgb(110,110,110); background: rgb(110,110,110); color: white;"
        " text-align: center; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 rgb(47,107,193), stop:1 rgb(52,101,154)); }"));
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmGeneralProgress::btnCancelClick);
    SetProgressVisible(false);
    SetPercent(0);
    SetCancelVisible(true);
    // The system's busy animation belongs to older systems: hidden, the text starts at the margin.
    ui->Animate->hide();
}

// Defined here because the header only declares the Ui class, and unique_ptr needs the complete
// type to delete it.
TfrmGeneralProgress::~TfrmGeneralProgress() = default;

void TfrmGeneralProgress::ShowSimple()
{
    LogShown = false;
    ui->pnlLog->hide();
    // Recomputes the layout without the log panel, so that minimumSizeHint gives the reduced
    // height. The width stays as it is.
    layout()->activate();
    resize(width(), minimumSizeHint().height());
    show();
    // Paints at once, as an operation that keeps the GUI thread busy may not return to the event
    // loop soon.
    repaint();
}

void TfrmGeneralProgress::ShowWithLog()
{
    LogShown = true;
    ui->pnlLog->show();
    show();
    repaint();
}

void TfrmGeneralProgress::SetInfoText(const QString& text)
{
    // The full text is kept because the label may hold only a shortened one; InfoText and each new
    // elision start from it.
    FInfo = text;
    ui->lblInfo->setToolTip(ZEVPlainToolTip(text));
    ElideInfo();
}

void TfrmGeneralProgress::ElideInfo()
{
    // Long texts (paths) are shortened in the middle to the label's width.
    const QFontMetrics fm(ui->lblInfo->font());
    // The minimum of 40 pixels keeps some text while the label has little or no width yet.
    ui->lblInfo->setText(fm.elidedText(FInfo, Qt::ElideMiddle, std::max(ui->lblInfo->width(), 40)));
}

void TfrmGeneralProgress::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ElideInfo();
}

QString TfrmGeneralProgress::InfoText() const
{
    return FInfo;
}

void TfrmGeneralProgress::SetPercent(int percent)
{
    // 130 becomes 100 and -5 becomes 0; QProgressBar would ignore a value outside its range and
    // keep the old one.
    ui->pbMain->setValue(std::clamp(percent, 0, 100));
}

int TfrmGeneralProgress::Percent() const
{
    return ui->pbMain->value();
}

void TfrmGeneralProgress::SetPosition(int32_t position)
{
    Position = position;
    SetPercent(ProgressPercent(position, Max));
}

void TfrmGeneralProgress::SetProgress(int64_t position, int64_t maximum)
{
    Max = int32_t(std::clamp<int64_t>(maximum, INT32_MIN, INT32_MAX));
    Position = int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
    // Uses the 64-bit values, not the clamped fields. At 3 GiB of 6 GiB both fields hold
    // 2147483647, which would read as 100 percent instead of 50.
    SetPercent(ProgressPercent(position, maximum));
}

void TfrmGeneralProgress::SetProgressVisible(bool visible)
{
    ui->pbMain->setVisible(visible);
}

void TfrmGeneralProgress::SetCancelEnabled(bool enabled)
{
    ui->btnCancel->setEnabled(enabled);
}

void TfrmGeneralProgress::SetCancelVisible(bool visible)
{
    // Kept apart from the button's isVisible(), which is also false while the dialog itself is
    // hidden.
    CancelVisible = visible;
    ui->btnCancel->setVisible(visible);
}

void TfrmGeneralProgress::SetFinished()
{
    setWindowTitle(tr("Finished"));
    // Only the caption changes: a click on Close still runs btnCancelClick, with its effect on
    // Running and the cancel flag.
    ui->btnCancel->setText(tr("Close"));
    ui->btnCancel->setEnabled(true);
}

void TfrmGeneralProgress::AddLogLine(const QString& text, int level)
{
    // Lines that arrive before ShowWithLog, or after ShowSimple, are dropped and not kept for
    // later.
    if (!LogShown)
        return;
    TreeWriter().AddToTree(FLogModel, text, nullptr, 0, level);
    if (FLogModel->Count() > 0)
        ui->tvLog->scrollTo(ui->tvLog->model()->index(FLogModel->Count() - 1, 0), QAbstractItemView::EnsureVisible);
}

void TfrmGeneralProgress::btnCancelClick()
{
    Running = false;
    if (CancelFlag)
        CancelFlag->store(true);
    if (CloseOnCancel) {
        // Must precede close(), because closeEvent refuses while AllowClose is false. Without
        // CloseOnCancel the dialog stays open and the owner has to close it.
        AllowClose = true;
        close();
    }
}

void TfrmGeneralProgress::reject()
{
    // The base reject() isn't called, as it would end the dialog past AllowClose. With the button
    // hidden or disabled, Escape does nothing.
    if (ui->btnCancel->isVisible() && ui->btnCancel->isEnabled())
        ui->btnCancel->click();
}

void TfrmGeneralProgress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // With a parent, QDialog does the placing itself. FOwner is a QPointer and turns null if that
    // window has been destroyed.
    if (FOwner && !parentWidget()) {
        const QRect o = FOwner->frameGeometry();
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
    ElideInfo();
    // Stores a copy, since the pointer is valid only while that override lasts. An empty
    // SavedCursor records that there was none.
    if (const QCursor* c = QGuiApplication::overrideCursor())
        SavedCursor = *c;
    else
        SavedCursor.reset();
}

void TfrmGeneralProgress::hideEvent(QHideEvent* event)
{
    // The cursor of the moment the dialog was shown comes back, whatever the owner set meanwhile.
    if (SavedCursor) {
        // Replaces the top of the override stack without adding a level, so restore calls still to
        // come stay in balance. A new level is pushed only when the stack is empty.
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(*SavedCursor);
        else
            QGuiApplication::setOverrideCursor(*SavedCursor);
    } else {
        // No override was active at show time, so every level set since then is removed.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
    QDialog::hideEvent(event);
}

void TfrmGeneralProgress::closeEvent(QCloseEvent* event)
{
    if (AllowClose)
        event->accept();
    else
        event->ignore();
}

void TfrmGeneralProgress::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !Running || !isVisible())
        return;
    // Back to the front while the work runs, unless another modal window (an owner's message box)
    // took the focus: it must stay visible.
    QTimer::singleShot(0, this, [this] {
        // Delayed by one pass of the event loop, when the window that took the focus is known. The
        // state is tested again because the work may have ended or the dialog been hidden by then.
        QWidget* modal = QApplication::activeModalWidget();
        if (Running && isVisible() && (!modal || modal == this)) {
            raise();
            activateWindow();
        }
    });
}

void InstallGeneralProgressDialog()
{
    SetGeneralProgressFactory([] {
        // No Qt parent: the caller's pointer owns the dialog. It is centred on the active window.
        auto dialog = std::make_unique<TfrmGeneralProgress>();
        // Looked up each time a dialog is made. With no active window the owner is null and
        // showEvent leaves the position alone.
        dialog->SetOwnerForm(QApplication::activeWindow());
        return std::unique_ptr<IZEVGeneralProgress>(std::move(dialog));
    });
}
