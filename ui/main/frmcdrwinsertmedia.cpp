/*
 * Collects the drive, speed and burn choices for a job, working on FMedia, a copy of the caller's
 * request. Prepare loads the copy, lists the drives and starts a one-second timer; when tick
 * reaches zero it runs the same btnOkClick as the button. That check reads the drives afresh, and
 * only when it passes are the choices stored in FMedia, which Execute then hands back. FSpeeds
 * matches the speed box row for row, ending with factor 0 for "Max Speed". The enabled state of
 * Cancel doubles as the busy flag that blocks closing.
 */
#include "frmcdrwinsertmedia.h"
#include "zevreadablecolor.h"
#include "ui_frmcdrwinsertmedia.h"

#include "zevbdatamodule.h"
#include "zevbmediawriter.h"

#include "engine/media/zevcdrwmediacheck.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>



TfrmCDRWInsertMedia::TfrmCDRWInsertMedia(TZEVBMediaWriter& writer, QWidget* parent)
    : QDialog(parent), FUi(new Ui::TfrmCDRWInsertMedia), FWriter(writer)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    ZEVSetTextColor(FUi->lblCounter, Qt::red);
    setWindowTitle(ZEVTranslate("Insert CD/DVD media"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (TZEVBDataModule* data = TZEVBDataModule::Instance()) {
        FUi->imgTop->SetImages(data->ImageListExtra());
        FUi->imgTop->SetImageIndex(zevbimages::extraInsertMedia);
    }
    FUi->imgTop->setFixedSize(40, 40);
    QFont big = FUi->lblTop->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.2);
    FUi->lblTop->setFont(big);
    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("TimerCounter"));
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TfrmCDRWInsertMedia::tick);
    // The activated signal comes from the user's picks, not from code, so refilling the box in
    // RefreshDevices does not read the speeds a second time.
    connect(FUi->cboCDRWDevices, &QComboBox::activated, this, [this] { DeviceChanged(FMedia.WriteSpeed); });
    connect(FUi->cbCDRWEraseDisc, &QCheckBox::clicked, this, [this] { EraseClicked(); });
    connect(FUi->btnRefresh, &QPushButton::clicked, this, &TfrmCDRWInsertMedia::btnRefreshClick);
    connect(FUi->btnOk, &QPushButton::clicked, this, [this] { btnOkClick(false); });
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(mrOwnerCancel); });
}

TfrmCDRWInsertMedia::~TfrmCDRWInsertMedia() = default;

int TfrmCDRWInsertMedia::Execute(TZEVBInsertMedia& media)
{
    Prepare(media);
    // Every result other than mrOwnerOk counts as a cancel.
    const int result = exec() == mrOwnerOk ? mrOwnerOk : mrOwnerCancel;
    if (result == mrOwnerOk) {
        media = FMedia;
        // FMedia began as a copy of the request and may still carry an old error text.
        media.ErrorText.clear();
    } else {
        // A cancel changes nothing else in the caller's request. The text is empty unless a check
        // failed.
        media.ErrorText = FErrorText;
    }
    return result;
}

void TfrmCDRWInsertMedia::Prepare(const TZEVBInsertMedia& media)
{
    // Must come before RefreshDevices, which falls back on FMedia for the wanted drive and speed.
    FMedia = media;
    FErrorText.clear();
    RefreshDevices(false);
    FUi->cbCDRWEraseDisc->setChecked(media.Erase);
    FUi->cbCDRWImportSessions->setChecked(media.ImportSessions);
    FUi->cbCDRWFinalizeDisc->setChecked(media.FinalizeDisc);
    FUi->cbCDRWEjectAfter->setChecked(media.EjectAfter);
    // Setting the box from code does not emit clicked, so the import choice is brought into line
    // by hand.
    EraseClicked();
    FUi->btnRefresh->setText(ZEVTranslate("Stop"));
    // A countdown that ran out earlier left this button disabled.
    FUi->btnRefresh->setEnabled(true);
    FUi->lblCounter->show();
    // The direct tick below takes this to 60 at once, so the label starts at 60 and zero is
    // reached 60 seconds later.
    FCounter = 61;
    tick();
    FTimer->start();
}

bool TfrmCDRWInsertMedia::Counting() const
{
    return FTimer->isActive();
}

TZEVCDRWDeviceInfo* TfrmCDRWInsertMedia::SelectedDevice() const
{
    return FUi->cboCDRWDevices->currentIndex() < 0 ? nullptr
                                                   : FUi->cboCDRWDevices->currentData().value<TZEVCDRWDeviceInfo*>();
}

void TfrmCDRWInsertMedia::SetControlsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{FUi->cboCDRWDevices, FUi->cboSpeedList, FUi->cbCDRWEraseDisc,
                                                      FUi->cbCDRWImportSessions, FUi->cbCDRWFinalizeDisc,
                                                      FUi->cbCDRWEjectAfter, FUi->btnRefresh, FUi->btnOk,
                                                      FUi->btnCancel})
        w->setEnabled(enabled);
}

void TfrmCDRWInsertMedia::RefreshDevices(bool dropCache)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Enabling all the controls later would also switch Refresh on. When the countdown runs out,
    // tick has disabled it, and it has to stay that way.
    const bool refreshEnabled = FUi->btnRefresh->isEnabled();
    SetControlsEnabled(false);
    // The drive chosen before (the caller's on the first listing).
    TZEVCDRWDeviceInfo* current = SelectedDevice();
    // The address is copied as text because the list may be rebuilt below, after which the old
    // pointer cannot identify the drive.
    const QString remembered = current ? current->Address : FMedia.Device;
    // The speed the user chose stays chosen while the drive still offers it.
    const int speed = FUi->cboSpeedList->currentIndex();
    // Read before the box and FSpeeds are cleared. On the first listing the index is -1 and the
    // request's speed is used.
    const int preferred = speed >= 0 && speed < FSpeeds.size() ? FSpeeds.at(speed).Factor : FMedia.WriteSpeed;
    FUi->cboCDRWDevices->clear();
    FUi->cboSpeedList->clear();
    FSpeeds.clear();
    const TZEVCDRWDeviceList& devices = FWriter.Devices(dropCache);
    for (const auto& device : devices) {
        FUi->cboCDRWDevices->addItem(MediaDeviceText(*device), QVariant::fromValue(device.get()));
        if (!remembered.isEmpty() && device->Address.compare(remembered, Qt::CaseInsensitive) == 0)
            FUi->cboCDRWDevices->setCurrentIndex(FUi->cboCDRWDevices->count() - 1);
    }
    // With no matching address the first drive is taken. With no drives the index stays -1 and
    // SelectedDevice returns null.
    if (FUi->cboCDRWDevices->currentIndex() < 0 && FUi->cboCDRWDevices->count() > 0)
        FUi->cboCDRWDevices->setCurrentIndex(0);
    DeviceChanged(preferred);
    SetControlsEnabled(true);
    FUi->btnRefresh->setEnabled(refreshEnabled);
    // SetControlsEnabled has just enabled the import box too; this disables it again when erasing
    // is chosen.
    EraseClicked();
    QApplication::restoreOverrideCursor();
}

void TfrmCDRWInsertMedia::DeviceChanged(int preferredSpeed)
{
    FUi->cboSpeedList->clear();
    FSpeeds.clear();
    TZEVCDRWDeviceInfo* device = SelectedDevice();
    if (!device)
        return;
    FWriter.GetWriteSpeeds(device, FSpeeds);
    // Added after the drive's own speeds, so the list has an entry even if the drive reports none.
    FSpeeds.append(TZEVCDRWSpeed{0, 0});
    for (const TZEVCDRWSpeed& speed : std::as_const(FSpeeds))
        FUi->cboSpeedList->addItem(speed.Factor == 0 ? ZEVTranslate("Max Speed") : MediaSpeedText(speed));
    // Starts at the "Max Speed" row. With factors 16, 8, 0 a preferred 8 selects row 1, while a
    // preferred 4 finds no match and stays at row 2.
    int chosen = int(FSpeeds.size()) - 1;
    for (int i = 0; i < FSpeeds.size(); ++i)
        if (FSpeeds.at(i).Factor == preferredSpeed) {
            chosen = i;
            break;
        }
    FUi->cboSpeedList->setCurrentIndex(chosen);
}

void TfrmCDRWInsertMedia::EraseClicked()
{
    // An erased disc has no session to import.
    const bool erase = FUi->cbCDRWEraseDisc->isChecked();
    FUi->cbCDRWImportSessions->setEnabled(!erase && FUi->cbCDRWEraseDisc->isEnabled());
    if (erase)
        FUi->cbCDRWImportSessions->setChecked(false);
}

void TfrmCDRWInsertMedia::tick()
{
    --FCounter;
    FUi->lblCounter->setText(QString::number(FCounter));
    if (FCounter > 0)
        return;
    // Stopped first, so no further tick arrives during the check and btnOkClick does not treat
    // this as a click that interrupts the countdown.
    FTimer->stop();
    FUi->btnRefresh->setEnabled(false);
    btnOkClick(true);
}

void TfrmCDRWInsertMedia::StopCountdown()
{
    FTimer->stop();
    FUi->lblCounter->hide();
    FUi->btnRefresh->setText(ZEVTranslate("Refresh"));
}

void TfrmCDRWInsertMedia::btnRefreshClick()
{
    if (FTimer->isActive()) {
        StopCountdown();
        return;
    }
    RefreshDevices(true);
}

void TfrmCDRWInsertMedia::btnOkClick(bool fromTimer)
{
    // A click on OK ends the countdown for good: if the check then fails, the dialog waits for the
    // user.
    if (FTimer->isActive())
        StopCountdown();
    // Reads the drives afresh so that a disc inserted a moment ago counts. The selected device is
    // fetched only afterwards, as the relisting refills the box.
    RefreshDevices(true);
    TZEVCDRWDeviceInfo* device = SelectedDevice();
    const bool erase = FUi->cbCDRWEraseDisc->isChecked();
    if (const char* refusal = MediaRefusal(device, erase)) {
        FErrorText = ZEVTranslate(refusal);
        // With nobody there to answer, a message box would hold up the job, so the text goes back
        // through ErrorText instead.
        if (fromTimer)
            done(mrOwnerCancel);
        else
            ShowMessageBox(FErrorText, mtWarning);
        return;
    }
    FErrorText.clear();
    const int speed = FUi->cboSpeedList->currentIndex();
    if (speed >= 0 && speed < FSpeeds.size())
        FMedia.WriteSpeed = FSpeeds.at(speed).Factor;
    FMedia.Device = device->Address;
    FMedia.ImportSessions = FUi->cbCDRWImportSessions->isChecked();
    FMedia.FinalizeDisc = FUi->cbCDRWFinalizeDisc->isChecked();
    FMedia.EjectAfter = FUi->cbCDRWEjectAfter->isChecked();
    FMedia.Erase = erase;
    done(mrOwnerOk);
}

void TfrmCDRWInsertMedia::reject()
{
    if (FUi->btnCancel->isEnabled())
        done(mrOwnerCancel);
}

void TfrmCDRWInsertMedia::done(int result)
{
    // Accepting, cancelling and running out all pass here, so no later tick can answer a closed
    // dialog.
    FTimer->stop();
    QDialog::done(result);
}

void TfrmCDRWInsertMedia::closeEvent(QCloseEvent* event)
{
    // Not while the drives are read.
    if (!FUi->btnCancel->isEnabled()) {
        event->ignore();
        return;
    }
    FTimer->stop();
    QDialog::closeEvent(event);
}

void TfrmCDRWInsertMedia::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible())
        return;
    // A job's prompt stays in front of the other windows.
    QTimer::singleShot(0, this, [this] {
        // The call is deferred, so the dialog may have been closed or activated again meanwhile.
        // Raising changes the stacking order without taking the focus.
        if (isVisible() && !isActiveWindow())
            raise();
    });
}
