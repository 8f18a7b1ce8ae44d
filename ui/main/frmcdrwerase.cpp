/*
 * Erases a rewritable disc from a dialog in which FState decides both which controls are enabled
 * and which handlers act. Showing the window lists the drives, selecting one starts a thread that
 * reads its write speeds, and Start launches another that erases. The threads touch no widgets:
 * they emit signals, and the lambdas connected in the constructor update the controls and move the
 * state on. Both jobs share FWorker, so a new one first waits for the thread before it. The drive
 * box holds raw pointers taken from the writer's device list and is emptied before that list is
 * read again.
 */
#include "frmcdrwerase.h"
#include "zevreadablecolor.h"
#include "ui_frmcdrwerase.h"

#include "zevbglobals.h"
#include "zevblogcolumn.h"
#include "zevbmediawriter.h"
#include "zevlogtreedelegate.h"

#include "foundation/zevapplog.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QThread>



TfrmCDRWErase::TfrmCDRWErase(TZEVBMediaWriter& writer, QWidget* parent)
    : QDialog(parent), FUi(new Ui::TfrmCDRWErase), FWriter(writer)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    ZEVSetTextColor(FUi->lblWarning, Qt::red);
    setWindowTitle(ZEVTranslate("Erase a rewritable media"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // SpeedsRead is emitted on the worker thread and delivered queued, so Qt must know the list
    // type to copy the argument across.
    qRegisterMetaType<QList<TZEVCDRWSpeed>>();
    FUi->pbTotal->SetCaptionFormat(QStringLiteral("%d%%"));
    FUi->pbTotal->setValue(0);
    FLog = new TZEVLogTreeModel(this);
    auto* column = new TZEVBLogColumn(this);
    column->setSourceModel(FLog);
    FUi->tvLog->setModel(column);
    FUi->tvLog->setItemDelegate(new TZEVLogTreeDelegate(FUi->tvLog));
    FUi->tvLog->header()->setStretchLastSection(true);
    connect(FUi->cboCDRWDevices, &QComboBox::activated, this, [this] { DeviceChanged(); });
    // A changed speed can switch Start on or off, which SetState works out. Outside state 1 the
    // box changes because code is filling or clearing it, and the state must stay as it is.
    connect(FUi->cboSpeedList, &QComboBox::currentIndexChanged, this, [this] {
        if (FState == 1)
            SetState(1);
    });
    connect(FUi->btnRefresh, &QPushButton::clicked, this, &TfrmCDRWErase::btnRefreshClick);
    connect(FUi->btnStart, &QPushButton::clicked, this, &TfrmCDRWErase::btnStartClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(this, &TfrmCDRWErase::SpeedsRead, this, [this](int generation, const QList<TZEVCDRWSpeed>& speeds) {
        // A queued answer can arrive late: the result of read 3 is dropped once DeviceChanged has
        // started read 4, so one drive's speeds are not shown for another.
        if (generation != FGeneration || FState != 2)
            return;
        FSpeeds = speeds;
        FUi->cboSpeedList->clear();
        for (const TZEVCDRWSpeed& speed : std::as_const(FSpeeds))
            FUi->cboSpeedList->addItem(MediaSpeedText(speed));
        // The last speed is preselected. An empty list gives index -1, which keeps Start disabled,
        // so this has to come before SetState.
        FUi->cboSpeedList->setCurrentIndex(FUi->cboSpeedList->count() - 1);
        SetState(1);
    });
    connect(this, &TfrmCDRWErase::EraseProgress, this, [this](int kind, const QString& text, int percent) {
        if (kind == 0)
            FUi->pbTotal->setValue(std::clamp(percent, 0, 100));
        else if (kind == 1)
            AddLogLine(text, 0);
    });
    connect(this, &TfrmCDRWErase::EraseEnded, this, [this](int result) {
        if (result != 0)
            AddLogLine(ZEVTranslate("Erase failed."), 2);
        // Undoes the wait cursor that btnStartClick set before it started the worker.
        QApplication::restoreOverrideCursor();
        FUi->cboSpeedList->clear();
        FSpeeds.clear();
        // The speeds are gone by now, so another erase needs the drive picked again or the list
        // refreshed.
        SetState(4);
    });
    SetState(1);
}

TfrmCDRWErase::~TfrmCDRWErase()
{
    // The worker's lambdas use this object and FWriter, so the thread must have finished before
    // either member goes. The thread has no parent and is deleted here.
    if (FWorker) {
        FWorker->wait();
        delete FWorker;
    }
}

int TfrmCDRWErase::Execute(QWidget* parent)
{
    TfrmCDRWErase dialog(ProgramMediaWriter(), parent);
    return dialog.exec();
}

void TfrmCDRWErase::SetState(int state)
{
    FState = state;
    const bool ready = state == 1;
    const bool idle = state == 1 || state == 4;
    FUi->cboCDRWDevices->setEnabled(idle);
    FUi->btnRefresh->setEnabled(idle);
    for (QWidget* w : std::initializer_list<QWidget*>{FUi->rgOptions, FUi->cboSpeedList, FUi->cbEjectAfter})
        w->setEnabled(ready);
    // Start is computed from the current selections, so callers fill or clear the boxes before
    // they call SetState.
    FUi->btnStart->setEnabled(ready && SelectedDevice() && FUi->cboSpeedList->currentIndex() >= 0);
    FUi->btnCancel->setEnabled(idle);
}

TZEVCDRWDeviceInfo* TfrmCDRWErase::SelectedDevice() const
{
    return FUi->cboCDRWDevices->currentIndex() < 0 ? nullptr
                                                   : FUi->cboCDRWDevices->currentData().value<TZEVCDRWDeviceInfo*>();
}

void TfrmCDRWErase::AddLogLine(const QString& text, int level)
{
    if (zevbmain::AppLog) {
        zevbmain::AppLog->AddToTree(FLog, text, nullptr, 0, level);
        return;
    }
    TZEVLogNode node;
    node.Text = text;
    node.Level = uint8_t(level);
    // Without the program's log the level also selects the icon, so a failure line of level 2 gets
    // image 2.
    node.ImageIndex = level;
    FLog->AppendNode(node);
}

void TfrmCDRWErase::RunWorker(std::function<void()> work)
{
    if (FWorker) {
        // Blocks the GUI thread until the previous job has returned. This is normally brief,
        // because states 2 and 3 end on the worker's last signal.
        FWorker->wait();
        delete FWorker;
    }
    FWorker = QThread::create(std::move(work));
    FWorker->start();
}

void TfrmCDRWErase::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimized
    // window, and must not list the drives again.
    if (!event->spontaneous())
        RefreshDevices(false);
}

void TfrmCDRWErase::RefreshDevices(bool dropCache)
{
    if (FState == 2 || FState == 3)
        return;
    SetState(2);
    FUi->pbTotal->setValue(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FUi->cboCDRWDevices->clear();
    for (const auto& device : FWriter.Devices(dropCache))
        FUi->cboCDRWDevices->addItem(MediaDeviceText(*device), QVariant::fromValue(device.get()));
    QApplication::restoreOverrideCursor();
    if (FUi->cboCDRWDevices->count() == 0) {
        FUi->cboSpeedList->clear();
        SetState(4);
        return;
    }
    FUi->cboCDRWDevices->setCurrentIndex(0);
    // Assigned directly, since DeviceChanged calls SetState for the selected drive right after.
    FState = 1;
    DeviceChanged();
}

void TfrmCDRWErase::DeviceChanged()
{
    TZEVCDRWDeviceInfo* device = SelectedDevice();
    if (!device || FState == 3)
        return;
    SetState(2);
    FUi->cboSpeedList->clear();
    FSpeeds.clear();
    // State 4 leaves the drive box and Refresh usable, so the user can change the disc and try
    // again.
    if (!TZEVCDRW::IsDiscErasable(device)) {
        SetState(4);
        return;
    }
    // The speeds are read off the GUI thread; the list says so meanwhile.
    FUi->cboSpeedList->addItem(ZEVTranslate("Please wait..."));
    const int generation = ++FGeneration;
    RunWorker([this, device, generation] {
        QList<TZEVCDRWSpeed> speeds;
        FWriter.GetWriteSpeeds(device, speeds);
        emit SpeedsRead(generation, speeds);
    });
}

void TfrmCDRWErase::btnRefreshClick()
{
    RefreshDevices(true);
}

void TfrmCDRWErase::btnStartClick()
{
    TZEVCDRWDeviceInfo* device = SelectedDevice();
    if (!device || FState != 1)
        return;
    // Asked again because the disc may have been swapped since its speeds were read.
    if (!TZEVCDRW::IsDiscErasable(device)) {
        ShowMessageBox(ZEVTranslate("This disc is not erasable."), mtWarning);
        return;
    }
    const int speed = FUi->cboSpeedList->currentIndex();
    // FSpeeds, not the box, is the authority here: the box can hold a placeholder row that has no
    // speed behind it.
    if (speed < 0 || speed >= FSpeeds.size())
        return;
    SetState(3);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FLog->Clear();
    TZEVCDRWEraseOptions options;
    options.EraseFull = FUi->rbFullErase->isChecked();
    options.EraseSpeed = FSpeeds.at(speed).Factor;
    options.EjectAfter = FUi->cbEjectAfter->isChecked();
    // The options are copied into the lambda, so the worker does not read the check boxes.
    RunWorker([this, device, options] {
        const int result = FWriter.EraseDisc(device, options, [this](TZEVCDRW*, int kind, const QString& text,
                                                                      int percent) {
            emit EraseProgress(kind, text, percent);
        });
        emit EraseEnded(result);
    });
}

void TfrmCDRWErase::reject()
{
    // Escape arrives here. In states 2 and 3 it is ignored, because a worker may still be using
    // the dialog.
    if (FState == 1 || FState == 4)
        done(2);
}

void TfrmCDRWErase::closeEvent(QCloseEvent* event)
{
    if (FState == 1 || FState == 4)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
