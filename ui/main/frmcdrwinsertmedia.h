// "Insert CD/DVD media": asked by a burning job before it writes. The user picks the writer, the
// speed and the burn choices; a countdown from 60 seconds then tries OK on its own, so an
// unattended job takes a usable disc or gives up (result 2 with ErrorText, which the job logs).
// GUI thread only (the job thread waits meanwhile).
#pragma once
#include "foundation/zevbjobowner.h"

#include <QDialog>
#include <QList>
#include <memory>

namespace Ui {
class TfrmCDRWInsertMedia;
}
class QTimer;
class TZEVBMediaWriter;
class TZEVCDRWDeviceInfo;
struct TZEVCDRWSpeed;

class TfrmCDRWInsertMedia : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCDRWInsertMedia(TZEVBMediaWriter& writer, QWidget* parent = nullptr);
    ~TfrmCDRWInsertMedia() override;

    // Prepare, then modal: 1 with media's device (its address), speed, burn choices and erase
    // flag written back; 2 when cancelled or when the countdown's check failed (ErrorText set).
    int Execute(TZEVBInsertMedia& media);
    // What showing does: the drives (cached list), the boxes from media, the countdown at 60.
    void Prepare(const TZEVBInsertMedia& media);
    // Lists the drives again (dropCache: read afresh), keeping the selected one when it is
    // still there, and the selected one's speeds.
    void RefreshDevices(bool dropCache);

    // The buttons; fromTimer: the countdown ran out (a failed check closes with 2).
    void btnRefreshClick();
    void btnOkClick(bool fromTimer = false);
    // The failure text of the last check (translated), empty when none failed.
    QString ErrorText() const { return FErrorText; }
    int SecondsLeft() const { return FCounter; }
    bool Counting() const;
    // The chosen values after 1.
    const TZEVBInsertMedia& Media() const { return FMedia; }

public slots:
    // One second of the countdown.
    void tick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;
    void done(int result) override;

private:
    // Lists the selected drive's speeds, preferredSpeed chosen when offered, else "Max Speed".
    void DeviceChanged(int preferredSpeed);
    void EraseClicked();
    void SetControlsEnabled(bool enabled);
    void StopCountdown();
    TZEVCDRWDeviceInfo* SelectedDevice() const;

    std::unique_ptr<Ui::TfrmCDRWInsertMedia> FUi;
    TZEVBMediaWriter& FWriter;
    QTimer* FTimer = nullptr;
    int FCounter = 0;
    TZEVBInsertMedia FMedia;
    QList<TZEVCDRWSpeed> FSpeeds;
    QString FErrorText;
};
