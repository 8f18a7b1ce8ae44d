// The size preview: how many files and bytes each item of a profile would include, through the
// same filters as a backup, measured in a worker thread.
//
// Thread rules: the worker keeps its own sums and never writes the profile; ShowProgress, run on
// the thread that made this object (a blocking queued call, the worker waiting), copies the sums
// into the profile and the current item and refreshes the view. The profile must stay loaded
// until the thread has finished. Stop and cancel flags may be set from any thread. FTP items are
// measured through a connection pool of the thread's own (the work settings' global FTP
// settings apply); Stop also aborts its transfers.
#pragma once
#include "backupset.h"
#include "zevbfilters.h"
#include "zevbmainwindow.h"
#include "zevgeneralprogress.h"

#include <QHash>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

class TZEVFTP;
class TZEVFTPManager;

class TZEVBPreviewThread : public QThread {
    Q_OBJECT
public:
    // window: where item sizes are shown (may be nullptr).
    explicit TZEVBPreviewThread(IZEVBMainWindow* window = nullptr, QObject* parent = nullptr);
    ~TZEVBPreviewThread() override;

    // The dialog whose info text shows the folder being scanned (may be nullptr).
    void SetProgress(IZEVGeneralProgress* progress) { FProgress = progress; }
    // Clears both flags and starts measuring the profile.
    void Start(TBackupSet* profile);
    std::atomic<bool>& CancelFlag() { return FCancel; }
    void Stop();

    // Worker side.
    void Run();
    void ScanFolder(const QString& folder, TBackupItem* item, const TZEVBFilterOptionsList& filters);
    // remoteFolder ends in "/".
    void ScanFTPFolder(const QString& remoteFolder, TBackupItem* item, TZEVFTP* session,
                       const TZEVBFilterOptionsList& filters, int depth = 0);
    // Owner side: writes the sums of the current item and the totals, shows the folder.
    void ShowProgress();

protected:
    void run() override;

private:
    struct TSums {
        int64_t Size = 0;
        int Files = 0;
        bool Exists = true;
    };
    bool Stopped() const { return FStop.load() || FCancel.load(); }
    // Runs ShowProgress on the owner's thread for the item and waits.
    void ReportItem(TBackupItem* item);
    void AddFile(TSums& sums, int64_t size);
    void MeasureFTPItem(TBackupItem* item, TSums& sums);

    TBackupSet* FProfile = nullptr;
    IZEVBMainWindow* FWindow;
    IZEVGeneralProgress* FProgress = nullptr;
    TBackupItem* FCurrentItem = nullptr;
    QString FCurrentFolder;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FCancel{false};
    // Worker sums, read by ShowProgress while the worker waits.
    QHash<TBackupItem*, TSums> FItemSums;
    int64_t FTotalSize = 0;
    int FTotalFiles = 0;
    std::mutex FPoolLock;
    std::unique_ptr<TZEVFTPManager> FFTPPool; // lives while Run runs
};
