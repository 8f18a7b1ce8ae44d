/*
 * Shows the preview of one synchronisation pair in a modal dialog. Run puts the profile, the pair
 * and the mode into a dialog on the stack and executes it; showing it starts a short timer, and
 * its handler opens the wizard for a new pair and then gives the pair to the preview frame. The
 * ways of closing meet in done(), which holds the result back while a scan runs. Window placement,
 * tree columns and the auto update choice are kept in the program settings between uses.
 */
#include "frmsyncpreview.h"
#include "ui_frmsyncpreview.h"

#include "dialogrunners.h"
#include "framesyncitempreview.h"
#include "zevbuidesktopui.h"
#include "zevvirtualtrees.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevcommon.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QCloseEvent>
#include <QTimer>

namespace {
// A QPointer clears itself when the dialog is destroyed, so Current() gives nullptr after Run
// returns without a reset.
QPointer<TfrmSyncPreview> GCurrent;
const QString TreeID = QStringLiteral("ZEVB_TVID_SYNCPREVIEW");

TZEVBUIDesktop* CurrentDesktop()
{
    TZVBSettings* settings = GlobalProgramSettings();
    return settings ? settings->CurrentDesktop() : nullptr;
}
} // namespace

TfrmSyncPreview::TfrmSyncPreview(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmSyncPreview), FTimer(new QTimer(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("Synchronize"));
    ui->cbAutoUpdate->setText(ZEVTranslate("Auto Update"));
    ui->btnRefresh->setText(ZEVTranslate("Refresh"));
    ui->btnClose->setText(ZEVTranslate("Close"));
    resize(900, 600);
    if (TZEVBUIDesktop* desktop = CurrentDesktop()) {
        // Follows resize(), so that a stored placement takes precedence over the default 900 by
        // 600.
        RestoreFormPlacement(this, desktop->GetWndSyncItemOpt());
        ApplyTreeOptions(desktop, ui->fraPreview->LeftTree(), TreeID);
    }
    // One shot, 100 ms after showing: the wizard and the first scan start from the event loop of
    // exec() and not inside showEvent.
    FTimer->setSingleShot(true);
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, &TfrmSyncPreview::tmrStartTimer);
    connect(ui->btnRefresh, &QPushButton::clicked, this, &TfrmSyncPreview::btnRefreshClick);
    connect(ui->cbAutoUpdate, &QCheckBox::clicked, this, &TfrmSyncPreview::cbAutoUpdateClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmSyncPreview::btnCloseClick);
    connect(ui->fraPreview, &TframeSyncItemPreview::ScanStateChanged, this, [this](bool running) {
        ui->btnRefresh->setEnabled(!running);
        // The second half of a close put off by done(). The zero timer lets the code that emitted
        // the signal return before the dialog closes, and the exchange sets the pending result
        // back to -1 so that a later scan end does not close again.
        if (!running && FPendingResult >= 0)
            QTimer::singleShot(0, this, [this] { done(std::exchange(FPendingResult, -1)); });
    });
}

TfrmSyncPreview::~TfrmSyncPreview()
{
    // Stored here, while the tree and the window still exist, and before the frame is told to
    // finish.
    if (TZEVBUIDesktop* desktop = CurrentDesktop()) {
        StoreFormPlacement(this, desktop->GetWndSyncItemOpt());
        StoreTreeOptions(desktop, ui->fraPreview->LeftTree(), TreeID);
    }
    ui->fraPreview->Done();
}

TframeSyncItemPreview* TfrmSyncPreview::Frame() const
{
    return ui->fraPreview;
}

TfrmSyncPreview* TfrmSyncPreview::Current()
{
    return GCurrent.data();
}

void TfrmSyncPreview::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // setChecked() does not emit clicked, so cbAutoUpdateClick does not run; tmrStartTimer hands
    // the value to the frame.
    if (TZVBSettings* settings = GlobalProgramSettings())
        ui->cbAutoUpdate->setChecked(settings->SyncAutoUpdate);
    FTimer->start();
}

void TfrmSyncPreview::tmrStartTimer()
{
    FTimer->stop();
    TframeSyncItemPreview* frame = ui->fraPreview;
    frame->SetAutoUpdate(ui->cbAutoUpdate->isChecked());
    if (FNew) {
        // Without an installed editor, or with the profile or pair gone, the result is 0 and
        // counts as a cancelled wizard.
        const int result = DialogRunners().SyncItemEditor && FProfile && FItem
                               ? DialogRunners().SyncItemEditor(FProfile, FItem, 0, true)
                               : 0;
        if (result != 1) {
            // Checked again because the wizard ran in between and either object may have been
            // destroyed; the QPointers are then null. The index is looked up afresh for the same
            // reason, and -1 means that the pair has already left the list.
            if (FProfile && FItem) {
                TBackupItems* items = FProfile->GetBackupItems();
                const int index = items->IndexOf(FItem);
                if (index >= 0)
                    items->Delete(index);
            }
            done(mrCancel);
            return;
        }
        frame->ShowItem(FProfile, FItem, true);
        return;
    }
    frame->ShowItem(FProfile, FItem, FEditable);
}

void TfrmSyncPreview::btnRefreshClick()
{
    ui->fraPreview->Rescan();
}

void TfrmSyncPreview::cbAutoUpdateClick()
{
    ui->fraPreview->SetAutoUpdate(ui->cbAutoUpdate->isChecked());
}

void TfrmSyncPreview::btnCloseClick()
{
    done(mrOk);
}

void TfrmSyncPreview::reject()
{
    // Escape closes as Close does.
    done(mrOk);
}

void TfrmSyncPreview::done(int result)
{
    // A running scan unwinds first; the dialog closes when it has.
    if (ui->fraPreview->Scanning()) {
        // A further close request during the same scan replaces the result, so the last one
        // counts.
        FPendingResult = result;
        ui->fraPreview->CancelScan();
        return;
    }
    // Reached when the dialog really closes, so a postponed close stores the check box as it
    // stands then.
    if (TZVBSettings* settings = GlobalProgramSettings())
        settings->SyncAutoUpdate = ui->cbAutoUpdate->isChecked();
    QDialog::done(result);
}

void TfrmSyncPreview::closeEvent(QCloseEvent* event)
{
    // The event is ignored because done() may have to wait for a scan; accepting it would close
    // the window at once.
    event->ignore();
    done(mrOk);
}

int TfrmSyncPreview::ExecuteNew(QWidget* parent, TBackupSet* profile)
{
    if (!profile)
        return mrCancel;
    // The pair joins the profile before the dialog opens, so a cancelled wizard has to take it out
    // again, as tmrStartTimer does.
    TBackupItem* item = profile->GetBackupItems()->Add();
    item->SetBIType(biSync);
    item->ItemID = profile->NewItemID(item);
    return Run(parent, profile, item, true, true, ZEVTranslate("New Synchronization"));
}

int TfrmSyncPreview::ExecuteEdit(QWidget* parent, TBackupSet* profile, TBackupItem* item, bool editable)
{
    if (!profile || !item)
        return mrCancel;
    return Run(parent, profile, item, false, editable, ZEVTranslate("Edit Synchronization Item"));
}

int TfrmSyncPreview::Run(QWidget* parent, TBackupSet* profile, TBackupItem* item, bool isNew, bool editable,
                         const QString& title)
{
    TfrmSyncPreview dialog(parent);
    dialog.FProfile = profile;
    dialog.FItem = item;
    dialog.FNew = isNew;
    dialog.FEditable = editable;
    // A profile not saved yet has no name to put before the title.
    const QString name = profile->GetName();
    dialog.setWindowTitle(name.isEmpty() ? title : name + QStringLiteral(" - ") + title);
    GCurrent = &dialog;
    // Every result other than mrOk is reported as mrCancel, so callers have two cases to handle.
    return dialog.exec() == mrOk ? mrOk : mrCancel;
}
