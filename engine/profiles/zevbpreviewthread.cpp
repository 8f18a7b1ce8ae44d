/*
 * Walks the items of a profile on a worker thread and adds up the files and bytes that pass the
 * filters. Start resets the counters and launches run, which sets up the FTP pool and calls Run;
 * that sends each item to a local scan, an FTP scan or a plain copy of known values. The scans
 * recurse through folders and count through AddFile into the item's sums and the grand totals.
 * ReportItem hands the state to ShowProgress at each folder and after each item. Both stop flags
 * are polled between entries, so a stopped run still reports what it has counted.
 */
#include "profiles/zevbpreviewthread.h"

#include "dostime.h"
#include "fileinfo.h"
#include "ftp/zevftpmanager.h"
#include "paths.h"
#include "registry.h"
#include "zevbworksettings.h"
#include "zevcommonfiles.h"

#include <QDateTime>
#include <QMetaObject>

using namespace zevb::platform;

namespace {
// Turns UTC seconds into local time first, because a TDateTime carries no time zone of its own.
double LocalDate(int64_t mtimeSec)
{
    return DateTimeToTDateTime(QDateTime::fromSecsSinceEpoch(mtimeSec).toLocalTime());
}

// A server whose folders lead into themselves (links) ends here instead of exhausting the stack.
constexpr int KMaxFTPDepth = 256;
} // namespace

TZEVBPreviewThread::TZEVBPreviewThread(IZEVBMainWindow* window, QObject* parent) : QThread(parent), FWindow(window) {}

TZEVBPreviewThread::~TZEVBPreviewThread()
{
    FStop = true;
    wait();
}

// Call it only when no earlier run is active: the counters are reset without a lock, and QThread
// ignores start() on a running thread.
void TZEVBPreviewThread::Start(TBackupSet* profile)
{
    FCancel = false;
    FStop = false;
    FProfile = profile;
    FItemSums.clear();
    FTotalSize = 0;
    FTotalFiles = 0;
    start();
}

void TZEVBPreviewThread::Stop()
{
    // The flag goes up before the abort, so a worker released from a broken transfer finds it set
    // at its next check. The lock keeps the pool alive during AbortAll.
    FStop = true;
    std::lock_guard<std::mutex> guard(FPoolLock);
    if (FFTPPool)
        FFTPPool->AbortAll();
}

void TZEVBPreviewThread::run()
{
    {
        // The pool is configured before it is published under the lock, so Stop sees either no
        // pool or a finished one.
        auto pool = std::make_unique<TZEVFTPManager>();
        if (const TZEVBWorkSettings* work = GlobalWorkSettings())
            pool->SetGlobalParams(work->GlobalFTPConnectionParams());
        std::lock_guard<std::mutex> guard(FPoolLock);
        FFTPPool = std::move(pool);
    }
    // An exception leaving run() would end the whole program.
    try {
        Run();
    } catch (...) {
    }
    // The pool is moved out under the lock but destroyed after its release, so Stop finds null and
    // need not wait for the teardown.
    std::unique_ptr<TZEVFTPManager> pool;
    {
        std::lock_guard<std::mutex> guard(FPoolLock);
        pool = std::move(FFTPPool);
    }
    pool.reset();
    // The totals reached reach the profile whatever ended the run.
    try {
        ReportItem(FCurrentItem);
    } catch (...) {
    }
}

// For the worker only: a blocking queued call made from the owner's own thread would deadlock. The
// owner's thread must be processing events for the call to return.
void TZEVBPreviewThread::ReportItem(TBackupItem* item)
{
    FCurrentItem = item;
    QMetaObject::invokeMethod(this, [this] { ShowProgress(); }, Qt::BlockingQueuedConnection);
}

// Files of 100 and 50 bytes give the item 150 bytes and 2 files, and raise the totals equally.
// Sums assigned directly, as for registry items, do not enter the totals.
void TZEVBPreviewThread::AddFile(TSums& sums, int64_t size)
{
    sums.Size += size;
    ++sums.Files;
    FTotalSize += size;
    ++FTotalFiles;
}

void TZEVBPreviewThread::Run()
{
    if (!FProfile || !FProfile->DataLoaded)
        return;
    const TBackupItems* items = FProfile->GetBackupItems();
    for (int i = 0; i < items->Count() && !Stopped(); ++i) {
        TBackupItem* item = items->GetItem(i);
        TSums& sums = FItemSums[item];
        switch (item->GetBIType()) {
        case biFiles: {
            const TZEVFolderParams* params = item->FolderParams();
            const QString path = params->RealPath;
            // The login comes before StatEntry, which needs access to the share. Its result is not
            // used; StatEntry decides whether the source exists.
            if (params->NetLogin)
                CheckDirectory(path, false, false, true, true, QString::fromUtf8(params->NetUserName),
                               params->GetNetPassword(), params->NetLoginTryCurrent);
            FileEntry entry;
            const bool found = StatEntry(NativePath(path), entry);
            if (params->FileType == ftFile) {
                if (found && entry.type != EntryType::Directory && entry.type != EntryType::Other) {
                    sums = TSums{};
                    AddFile(sums, entry.size);
                } else {
                    // Size -1 with Exists false marks a missing source. It bypasses AddFile, so
                    // the -1 never lowers the totals.
                    sums = TSums{-1, 0, false};
                }
            } else if (found && entry.type == EntryType::Directory) {
                sums = TSums{};
                // The filters are gathered once per item and passed by reference down the whole
                // recursion.
                TZEVBFilterOptionsList filters;
                FProfile->GetItemFilterOptions(item, filters);
                // ScanFolder joins folder and name directly, so the folder must end in a
                // backslash.
                ScanFolder(path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\'), item, filters);
            } else {
                sums = TSums{-1, 0, false};
            }
            break;
        }
        case biFTPFiles:
            MeasureFTPItem(item, sums);
            break;
        case biRegistry:
            // Only the key's existence is checked; size and file count are the item's present
            // values, written back unchanged.
            sums.Exists = RegistryKeyExists(item->RegistryParams()->Key);
            sums.Size = item->IncludedSize;
            sums.Files = item->IncludedFiles;
            break;
        default:
            sums.Size = -1;
            sums.Files = item->IncludedFiles;
            sums.Exists = item->SourceFound;
            break;
        }
        ReportItem(item);
    }
}

void TZEVBPreviewThread::ScanFolder(const QString& folder, TBackupItem* item, const TZEVBFilterOptionsList& filters)
{
    // Reporting on entry shows the sums of the folders scanned so far. The folder text changes
    // only once a file is met, so it may still name an earlier folder.
    ReportItem(item);
    const QString native = NativePath(folder);
    QList<FileEntry> entries;
    // An unreadable folder adds nothing, and the item still counts as existing.
    if (native.isEmpty() || !ListDirectory(native, entries))
        return;
    TSums& sums = FItemSums[item];
    const bool subFolders = item->FolderParams()->SubFolders;
    for (const FileEntry& entry : entries) {
        // Each level repeats this check after a child returns, so a stop unwinds the whole
        // recursion.
        if (Stopped())
            return;
        if (!IsExpressiblePath(entry.name)) {
            ReportUnsupportedName(native + QLatin1Char('/') + entry.name);
            continue;
        }
        const QString path = folder + entry.name;
        QString reason;
        int excluded = 0;
        if (entry.type == EntryType::File || entry.type == EntryType::Symlink) {
            // A link is measured as the link itself, never followed.
            FCurrentFolder = folder;
            TZEVBFileProperties properties;
            properties.Path = path;
            properties.Size = entry.size;
            properties.Date = LocalDate(entry.mtimeSec);
            properties.Attributes = entry.attributes;
            if (IsFileIncluded(&filters, properties, reason, excluded))
                AddFile(sums, entry.size);
        } else if (entry.type == EntryType::Directory && subFolders) {
            // An excluded folder is not entered, so nothing below it is tested or counted.
            const QString sub = path + QLatin1Char('\\');
            if (IsFolderIncluded(&filters, sub, LocalDate(entry.mtimeSec), entry.attributes, QString(), reason,
                                 excluded))
                ScanFolder(sub, item, filters);
        }
        // FIFOs, sockets and devices are skipped.
    }
}

void TZEVBPreviewThread::MeasureFTPItem(TBackupItem* item, TSums& sums)
{
    const TZEVFTPParams* ftp = item->FTPParams();
    // The saved server's settings, without touching the item.
    TZEVFTPConnectionParams params;
    params.Assign(ftp->GetFTPConnectionParams());
    if (const TZEVBWorkSettings* work = GlobalWorkSettings())
        work->AssignFTPServerParams(&params, ftp->FTPServerID);
    // Read without FPoolLock, since only the worker replaces this pointer.
    TZEVFTP* session = FFTPPool ? FFTPPool->GetSession(&params) : nullptr;
    if (!session) {
        // Without a session the item keeps its earlier values instead of being marked missing.
        sums = TSums{item->IncludedSize, item->IncludedFiles, item->SourceFound};
        return;
    }
    const QString path = TZEVFTP::IncludeLeadingSlash(TZEVFTP::ToFTPPath(ftp->FTPPath));
    if (ftp->FTPFileType == ftFile) {
        session->ChangeDir(TZEVFTP::ExtractParentPath(path));
        const qint64 size = session->GetFileSize(path);
        // A negative size means the file could not be measured and is treated like a missing local
        // file.
        if (size < 0) {
            sums = TSums{-1, 0, false};
        } else {
            sums = TSums{};
            AddFile(sums, size);
        }
        return;
    }
    sums = TSums{};
    TZEVBFilterOptionsList filters;
    FProfile->GetItemFilterOptions(item, filters);
    ScanFTPFolder(TZEVFTP::IncludeTrailingSlash(path), item, session, filters);
}

void TZEVBPreviewThread::ScanFTPFolder(const QString& remoteFolder, TBackupItem* item, TZEVFTP* session,
                                       const TZEVBFilterOptionsList& filters, int depth)
{
    ReportItem(item);
    // If the folder cannot be entered or listed, this branch adds nothing and the scan goes on
    // with its siblings.
    if (!session->ChangeDir(remoteFolder) || !session->List(true))
        return;
    // The listing belongs to the session: keep a copy before descending.
    QList<TZEVFTPListItem> entries;
    for (int i = 0; i < session->Listing()->Count(); ++i)
        entries.append(*session->Listing()->GetItem(i));
    TSums& sums = FItemSums[item];
    const bool subFolders = item->FTPParams()->SubFolders;
    for (const TZEVFTPListItem& entry : entries) {
        if (Stopped())
            return;
        // The dot entries lead back to this folder or its parent, and a name with a slash would
        // not denote a direct child.
        if (entry.Name == QLatin1String(".") || entry.Name == QLatin1String("..") || entry.Name.contains(QLatin1Char('/')))
            continue;
        // An entry without a valid time goes to the filters with date 0.
        const double date = entry.Modified.isValid() ? DateTimeToTDateTime(entry.Modified) : 0;
        QString reason;
        int excluded = 0;
        if (entry.Kind == 1) {
            FCurrentFolder = remoteFolder;
            TZEVBFileProperties properties;
            properties.Path = remoteFolder + entry.Name;
            properties.IsFTP = 1;
            // A negative listed size is raised to 0, so the file counts but adds no bytes.
            properties.Size = qMax<qint64>(entry.Size, 0);
            properties.Date = date;
            if (IsFileIncluded(&filters, properties, reason, excluded))
                AddFile(sums, properties.Size);
        } else if (entry.Kind == 0 && subFolders && depth < KMaxFTPDepth) {
            // The start folder has depth 0. A folder at depth 255 still opens its children at 256;
            // their files count, but their subfolders are not entered.
            const QString sub = remoteFolder + entry.Name + QLatin1Char('/');
            if (IsFolderIncluded(&filters, sub, date, 0, QString(), reason, excluded))
                ScanFTPFolder(sub, item, session, filters, depth + 1);
        }
    }
}

void TZEVBPreviewThread::ShowProgress()
{
    if (FProgress && !FCurrentFolder.isEmpty())
        FProgress->SetInfoText(FCurrentFolder);
    // The totals are written even when there is no current item.
    if (FProfile) {
        FProfile->IncludedSize = FTotalSize;
        FProfile->IncludedFiles = FTotalFiles;
    }
    TBackupItem* item = FCurrentItem;
    if (!item)
        return;
    // constFind never inserts; operator[] could rehash the table and invalidate the sums reference
    // the waiting worker holds.
    const auto sums = FItemSums.constFind(item);
    if (sums != FItemSums.constEnd()) {
        item->IncludedSize = sums->Size;
        item->IncludedFiles = sums->Files;
        item->SourceFound = sums->Exists;
    }
    // Called after the copy above, so the window gets the new size and the missing mark together.
    if (FWindow)
        FWindow->ShowItemSize(item, item->IncludedSize, !item->SourceFound);
}
