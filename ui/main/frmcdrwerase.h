// "Erase a rewritable media": the writer, the erase method, speed and eject choice, progress and
// log. Reading the speeds and erasing run on a worker thread while the dialog stays responsive
// (the program's jobs go on); closing is refused meanwhile. States: 1 ready, 2 loading,
// 3 erasing, 4 nothing to erase. GUI thread only.
#pragma once
#include "engine/media/zevcdrw.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <memory>

namespace Ui {
class TfrmCDRWErase;
}
class QThread;
class TZEVBMediaWriter;
class TZEVLogTreeModel;

class TfrmCDRWErase : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCDRWErase(TZEVBMediaWriter& writer, QWidget* parent = nullptr);
    ~TfrmCDRWErase() override;

    // The program's dialog, modal on parent; the modal result.
    static int Execute(QWidget* parent);

    int State() const { return FState; }
    TZEVLogTreeModel* LogModel() const { return FLog; }
    // The drives from the writer's cached list (dropCache: read afresh), the first selected.
    void RefreshDevices(bool dropCache = false);
    void DeviceChanged();
    void btnRefreshClick();
    void btnStartClick();

signals:
    // The worker's results, delivered on the GUI thread.
    void SpeedsRead(int generation, const QList<TZEVCDRWSpeed>& speeds);
    void EraseProgress(int kind, const QString& text, int percent);
    void EraseEnded(int result);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void SetState(int state);
    TZEVCDRWDeviceInfo* SelectedDevice() const;
    void AddLogLine(const QString& text, int level);
    // Runs work on a worker thread (one at a time).
    void RunWorker(std::function<void()> work);

    std::unique_ptr<Ui::TfrmCDRWErase> FUi;
    TZEVBMediaWriter& FWriter;
    TZEVLogTreeModel* FLog = nullptr; // a child
    int FState = 1;
    int FGeneration = 0;
    QList<TZEVCDRWSpeed> FSpeeds;
    QThread* FWorker = nullptr;
};
