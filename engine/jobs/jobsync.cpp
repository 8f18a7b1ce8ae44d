// The synchronisation job: each synchronisation item is compared, its actions carried out on a
// right folder, ZIP file or FTP folder, and the new state of its pairs recorded.
#include "jobs/backupthread.h"
#include "jobs/jobsummary.h"
#include "jobs/syncstatewriter.h"

#include "archivers/zevzip.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "ftp/zevftp.h"
#include "platform/dostime.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/fileinfo.h"
#include "platform/filemodes.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "sync/zevsyncmanager.h"
#include "zip/ziparchiver.h"

#include <QFile>
#include <QSet>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

// Tag put before the log lines of this job, so that they can be told from those of other parts of
// a run.
const QString kSync = QStringLiteral("[SYNC] ");

// A size as text for the log, in whatever unit FormatFileSize picks.
QString SizeText(int64_t size)
{
    return FormatFileSize(0, nullptr, size);
}

// Sets the modified time of the file leaf of the folder dirFd to a local TDateTime.
bool SetLocalModified(int dirFd, const QByteArray& leaf, double localDate)
{
    // A TDateTime counts days as a double, so it is turned into a real point in time first; a
    // value that gives none leaves the file's times untouched and returns false.
    const QDateTime when = pf::TDateTimeToDateTime(localDate);
    if (!when.isValid())
        return false;
    // The milliseconds are split into whole seconds and nanoseconds: 1700000000250 ms gives
    // 1700000000 s and 250 * 1000000 = 250000000 ns.
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT keeps the access time as it is; the modified time alone is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long(ms % 1000) * 1000000;
    return pf::SetTimesAt(dirFd, leaf, times);
}

// Size and local date (as a scan gives them) of a file now, following a link to its file; false
// when missing.
bool LocalFileState(const QString& windowsPath, int64_t& size, double& date)
{
    struct stat st;
    // stat follows a link, and a folder or device counts as missing. On false neither size nor
    // date is written, so the caller must not use them.
    if (::stat(pf::NativePathBytes(windowsPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = st.st_size;
    // The same conversion that TakeCopiedState uses, so dates taken here and there can be
    // compared.
    date = TZEVSyncManager::LocalDate(st.st_mtim);
    return true;
}

// The last name of a Windows path, as the system spells it.
QByteArray LeafOf(const QString& windowsPath)
{
    // In "C:\a\b.txt" the last backslash is at 4, so the name starts at 5: "b.txt". Without a
    // backslash the index is -1 and the whole text is the name.
    return QFile::encodeName(windowsPath.mid(windowsPath.lastIndexOf(QLatin1Char('\\')) + 1));
}

} // namespace

// Runs the synchronisation items of the profile one after the other through SyncItem, inside one
// catalog batch, and then settles the result: failures noted on the way become the job's result,
// which decides the actions to execute, whether the last run time is saved and whether a summary
// is logged.
void TBackupThread::RunSync()
{
    SetStatusText(Translate("Starting synchronization"));
    // Tested before the actions that precede the job: an empty profile fails without executing
    // them or touching the catalog.
    if (Profile->GetBackupItems()->Count() == 0) {
        LogLine(Translate("Profile is empty."), 2);
        MarkJobFailed();
        return;
    }
    ExecuteActions(Profile->GetActionsBefore(), false);
    // Totals of the whole run, over all items. FSyncCounts holds the same numbers for one item and
    // is reset in SyncItem.
    SyncFilesCopied = SyncBytesCopied = SyncFilesDeleted = SyncBytesDeleted = 0;
    // Set where one item could not be done although the next ones still may. The loop looks at the
    // job result alone, so this flag does not end it; it becomes a failure after the loop.
    FSyncItemFailed = false;
    FSyncManager = std::make_unique<TZEVSyncManager>();
    FSyncList = std::make_unique<TSyncList>();
    TZEVBMainCatalog& catalog = Profile->MainCatalog();
    // The catalog may still have no database after this; StartSyncState then gives no writer and
    // RecordSyncState deals with that.
    if (!catalog.Database)
        catalog.OpenMainCatalog();
    // The batch spans all items. RecordSyncState opens a new one after each writer it finishes, so
    // that CommitBatch below finds a batch open.
    if (!Simulated)
        catalog.BeginBatch();
    // A job result other than 0, from a failure marked at once or from a stop, keeps the remaining
    // items from starting.
    for (int i = 0; i < Profile->GetBackupItems()->Count() && GetJobResult() == 0; ++i) {
        TBackupItem* item = Profile->GetBackupItem(i);
        if (item->GetBIType() == biSync)
            SyncItem(item);
    }
    if (!Simulated)
        catalog.CommitBatch();
    // The list goes before the manager that filled it.
    FSyncList.reset();
    FSyncManager.reset();
    // An item left undone or a file that failed: the run did not synchronise what it should.
    const bool ranThrough = GetJobResult() == 0;
    // ranThrough had to be read before this: MarkJobFailed changes the result, and afterwards a
    // run that did all its items could not be told from one that broke off.
    if (FSyncItemFailed || Progress.FailedFiles > 0)
        MarkJobFailed();

    // Three ways from here: 1 is a failed job and executes the error actions, another value but 0
    // ends quietly, and 0 goes on to the actions after the job and the summary.
    const int result = GetJobResult();
    if (result == 1) {
        // It ran to its end all the same: its run is recorded.
        if (ranThrough) {
            UpdateLastRunTime();
            if (!Simulated && !Profile->SaveProfile(FProfileLock.get()))
                LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 2);
        }
        ExecuteActions(Profile->GetActionsOnError(), true);
        return;
    }
    // A run ended for another reason than failure records no run time and executes neither the
    // error actions nor those after the job.
    if (result != 0)
        return;
    // A simulated run updates the time in memory but does not write the profile.
    UpdateLastRunTime();
    if (!Simulated && !Profile->SaveProfile(FProfileLock.get())) {
        LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 2);
        MarkJobFailed();
    }
    ExecuteActions(Profile->GetActionsAfter(), false);
    LogLine(QString(89, QLatin1Char('-')), 5);
    LogLine(SummaryCaption("Summary", Simulated) + QStringLiteral(":"));
    LogLine(SummaryCaption("Files copied", Simulated) + QStringLiteral(": ") + QString::number(SyncFilesCopied));
    // The size line is left out when nothing was copied, or when only empty files were.
    if (SyncBytesCopied > 0)
        LogLine(Translate("Size") + QStringLiteral(": ") + SizeText(SyncBytesCopied));
    LogLine(SummaryCaption("Files deleted", Simulated) + QStringLiteral(": ") + QString::number(SyncFilesDeleted));
    if (SyncBytesDeleted > 0)
        LogLine(Translate("Size") + QStringLiteral(": ") + SizeText(SyncBytesDeleted));
    if (Progress.FailedFiles > 0) {
        LogLine(Translate("Failed to process") + QStringLiteral(": ") + QString::number(Progress.FailedFiles));
        if (Progress.FailedSize > 0)
            LogLine(Translate("Size") + QStringLiteral(": ") + SizeText(Progress.FailedSize));
    }
}

// Carries out one item in numbered steps: reach the sides, validate, open the FTP session, scan
// and decide, act, record. The order matters: what was missing is noted before folders are made,
// and actions are decided for the whole list before the first file is touched. An early return
// leaves the recorded state of the pairs as it was.
void TBackupThread::SyncItem(TBackupItem* item)
{
    TZEVSyncManager& manager = *FSyncManager;
    TSyncList& list = *FSyncList;
    const bool toFTP = TZEVSyncManager::RightIsFTP(item);
    const bool toZip = TZEVSyncManager::RightIsZip(item);
    const QString leftRoot = TZEVSyncManager::LeftRoot(item);
    const QString rightRoot = TZEVSyncManager::RightRoot(item);
    const QString ftpRoot = TZEVSyncManager::FTPRoot(item);

    // 1
    Progress.TotalSize = 0;
    StepBytesDone = 0;
    // Progress is told in 10000 parts plus one. SyncFilePair computes the part done from the
    // bytes: 1000000 of 4000000 bytes give 2500 + 1 = 2501, and all of them give 10001.
    StepsTotal = 10001;
    StepsDone = 0;
    Progress.TotalFiles = 0;
    SetStatusText(Translate("Synchronizing folders"));
    SetStatusDetail(Translate("Checking files"));
    LogLine(Translate("Synchronizing") + QLatin1Char(' ') + item->GetDescription());
    // The counts and the "times not kept" warnings start anew for each item, so each item can give
    // its own warning per side.
    FSyncCounts = {};
    FSyncTimesNotKept[0] = FSyncTimesNotKept[1] = false;

    // 2: roots that are missing now are created, and read as new (empty, not emptied).
    const bool leftWasMissing = !DirectoryExistsLong(leftRoot);
    bool rightWasMissing = false;
    if (toZip)
        rightWasMissing = !FileExistsLong(rightRoot);
    else if (!toFTP)
        rightWasMissing = !DirectoryExistsLong(rightRoot);
    // Each local side (a ZIP side's folder) is reached from "/" under the link rule, and made
    // where missing, before anything looks into it or writes there by its name.
    const QString zipFolder = toZip ? FolderOfPath(rightRoot) : QString();
    for (const QString& side : {leftRoot, toZip ? zipFolder : toFTP ? QString() : rightRoot}) {
        // Empty stands for an FTP side, which has no local folder. A path that is not valid is
        // passed over here and left to the validation in step 3.
        if (side.isEmpty() || !IsValidPath(side, true))
            continue;
        // In a simulated run the folder is looked up but not made.
        const int fd = pf::OpenJobFolder(pf::NativePath(ExcludeTrailingBackslash(side)), !Simulated);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == ELOOP || errno == EREMOTE) {
            // Only these two errors end the item here. Another failure, such as a folder still
            // missing in a simulated run, goes on to the validation and the scan.
            LogLine(kSync + Translate("Cannot create directory: ") + side + QStringLiteral(" (") + FolderFailure(errno)
                        + QLatin1Char(')'),
                    2);
            FSyncItemFailed = true;
            return;
        }
    }
    // An optional callback between the making of the sides and their first use.
    if (StepHook)
        StepHook(*this, QStringLiteral("sides"));

    // 3
    QString message;
    // An empty message means that the item is valid; otherwise the text is the reason and nothing
    // has been copied or deleted yet.
    manager.ValidateSyncItem(Profile, item, message);
    if (!message.isEmpty()) {
        LogLine(QStringLiteral("[SYNC]") + QLatin1Char(' ') + message, 2);
        FSyncItemFailed = true;
        return;
    }

    // 4
    TZEVFTP* session = nullptr;
    if (toFTP) {
        session = GetFTPSession(item->FTPParams()->GetFTPConnectionParams(), false, false);
        // Without a session the job itself is marked as failed, which also keeps the next items
        // from starting, unlike FSyncItemFailed above and below.
        if (!session) {
            MarkJobFailed();
            return;
        }
        // A missing FTP folder is made; one that exists but cannot be read fails the scan below.
        if (!session->ChangeDir(ftpRoot)) {
            // Noted in a simulated run too, so that its decisions treat the folder as new just as
            // a real run would.
            rightWasMissing = true;
            if (!Simulated && !session->ForceDirectories(ftpRoot)) {
                LogLine(QStringLiteral("[SYNC]") + QLatin1Char(' ') + Translate("Cannot create directory: ") + ftpRoot, 2);
                FSyncItemFailed = true;
                return;
            }
        }
    }

    // 5
    FCompareStop = false;
    // Fills the list with the entries of both sides, and gives anything but 0 when a side could
    // not be read. FCompareStop is reset just before and tells below whether the comparison was
    // stopped.
    const int built = manager.BuildSyncList(Profile, item, false, true, session, nullptr, FCompareStop, &list);
    for (const QString& warning : std::as_const(list.Warnings))
        LogLine(kSync + warning, 1);
    // An entry the pair takes that no side can hold is not synchronised: the run fails it.
    for (const TSyncList::TLeftOut& left : std::as_const(list.LeftOut)) {
        LogLine(kSync + left.Line, 1);
        CountFile(3, false, left.Size);
    }
    if (built != 0) {
        // A side that cannot be read would look emptied: nothing is done.
        LogLine(QStringLiteral("[SYNC]") + QLatin1Char(' ') + list.ScanError + ArchiveOpenNote(list.ScanOpenError), 2);
        manager.ClearSyncList(&list);
        FSyncItemFailed = true;
        return;
    }
    // A stop during the scan may leave the list incomplete, and a missing entry would look
    // deleted; so nothing is decided from it.
    if (GetJobResult() != 0 || FCompareStop) {
        manager.ClearSyncList(&list);
        return;
    }
    // Half-written copies that a stopped run left in the folders go; a copy still in work (of
    // another program's run) keeps its file.
    if (!Simulated)
        for (const QString& work : std::as_const(list.WorkFiles))
            if (pf::RemoveUnusedCopyWorkFile(pf::NativePath(work)))
                LogLine(kSync + Translate("Removed an unfinished copy of an earlier run") + QStringLiteral(": ") + work);
    // Either sign is enough: the root was missing before it was made here, or the scan found it
    // missing.
    const bool leftNew = leftWasMissing || list.LeftRootMissing;
    const bool rightNew = rightWasMissing || list.RightRootMissing;

    // 6
    QStringList toAdd, toExtract, toDelete;
    QList<TSyncSortItem*> added, extracted, deletedInZip;
    // One pass decides every entry, sums up the work for the progress and, for a ZIP side, sorts
    // the files by what the archiver must do.
    for (int i = 0; i < list.Count(); ++i) {
        TSyncSortItem* e = list.Items(i);
        uint8_t action = manager.DecideSyncAction(Profile, item, e);
        // Files recorded earlier but absent from a new side look as if the user deleted them. With
        // an unplugged left disk, each recorded file could become a deletion on the right; on a
        // new side such deletions become no action.
        if (action == saDeleteRight && leftNew)
            action = saNone;
        if (action == saDeleteLeft && rightNew)
            action = saNone;
        e->Action = action;
        // Folders keep their action for steps 10 and 11 but add nothing to the file counts and go
        // into no ZIP list.
        if (e->IsFolder)
            continue;
        if (action == saCopyLR || action == saCopyRL) {
            Progress.TotalSize += action == saCopyLR ? e->LeftSize : e->RightSize;
            ++Progress.TotalFiles;
        }
        // Each path list runs beside its list of entries: toAdd[i] is the path of added[i], which
        // SyncZipFile relies on. saDeleteLeft is not collected, as it concerns local files and is
        // done after the archive work.
        if (toZip) {
            if (action == saCopyLR) {
                toAdd << e->RelativePath();
                added << e;
            } else if (action == saCopyRL) {
                toExtract << e->RelativePath();
                extracted << e;
            } else if (action == saDeleteRight) {
                toDelete << e->RelativePath();
                deletedInZip << e;
            }
        }
    }

    // 7: the local folders are reached from their side's root by descriptors, once each.
    zevb::platform::TRestoreFolders syncFolders;
    // The members point at locals of this method, so that SyncFolderFd can reach them; the guard
    // below clears them on each way out, before syncFolders itself is gone.
    FSyncFolders = &syncFolders;
    FSyncLeftRoot = leftRoot;
    // Left empty for an FTP or ZIP side, so that SyncFolderFd takes no path of such a side for a
    // local folder.
    FSyncRightRoot = toFTP || toZip ? QString() : rightRoot;
    const auto unsetFolders = qScopeGuard([this] {
        FSyncFolders = nullptr;
        FSyncLeftRoot.clear();
        FSyncRightRoot.clear();
    });
    SetStatusDetail(Translate("Copying files"));
    bool durable = true; // the copies reached the disk
    std::unique_ptr<TSyncStateWriter> state; // the new state of the pairs, written as they are done
    auto leftPath = [&](const TSyncSortItem* e) { return leftRoot + e->RelFolder + e->Name; };
    // The right name in the form of its side. For the folder "docs\" and the name "a.txt" an FTP
    // root "/pub/" gives "/pub/docs/a.txt", and the archive "C:\z.zip" gives
    // "C:\z.zip\docs\a.txt", a name for the log and not one that can be opened.
    auto rightPath = [&](const TSyncSortItem* e) {
        if (toFTP) {
            QString folder = e->RelFolder;
            folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
            return ftpRoot + folder + e->Name;
        }
        if (toZip)
            return rightRoot + QStringLiteral("\\") + e->RelFolder + e->Name;
        return rightRoot + e->RelFolder + e->Name;
    };

    // A simulated run counts and logs what would be done and marks the entries as done in memory;
    // step 13 is skipped, so none of it is recorded.
    if (Simulated) {
        // 8
        for (int i = 0; i < list.Count() && GetJobResult() == 0; ++i) {
            TSyncSortItem* e = list.Items(i);
            if (e->IsFolder)
                continue;
            if (e->Action == saCopyLR || e->Action == saCopyRL) {
                const bool lr = e->Action == saCopyLR;
                const int64_t size = lr ? e->LeftSize : e->RightSize;
                CountSyncCopy(size);
                if (Profile->LogAllFiles)
                    LogLine(kSync + Translate("Copying") + QStringLiteral(": ") + (lr ? leftPath(e) : rightPath(e))
                                + QStringLiteral(" >> ") + (lr ? rightPath(e) : leftPath(e)),
                            5, 2);
                e->Synchronised = 1;
            } else if (e->Action == saDeleteLeft || e->Action == saDeleteRight) {
                const bool left = e->Action == saDeleteLeft;
                CountSyncDelete(left ? e->LeftSize : e->RightSize);
                if (Profile->LogAllFiles)
                    LogLine(kSync + Translate("Delete") + QStringLiteral(": ") + (left ? leftPath(e) : rightPath(e)), 5, 2);
                e->Synchronised = 1;
            }
        }
    } else if (toZip) {
        // 9
        if (!SyncZipFile(item, leftRoot, rightRoot, toAdd, toExtract, toDelete, added, extracted, deletedInZip)) {
            manager.ClearSyncList(&list);
            FSyncItemFailed = true;
            return;
        }
        // Local files are deleted only after the archive work has ended, and through the same
        // method as in a folder synchronisation.
        for (int i = 0; i < list.Count() && GetJobResult() == 0; ++i) {
            TSyncSortItem* e = list.Items(i);
            if (!e->IsFolder && e->Action == saDeleteLeft)
                SyncDeleteFile(e, leftPath(e), true, nullptr);
        }
    } else {
        // 10: new local files are flushed in batches while the next ones are copied, and all before
        // the state is recorded.
        zevb::platform::TDeferredFlush flush;
        FSyncFlush = &flush;
        // Declared after flush, so the pointer is cleared before the object it points to is
        // destroyed.
        const auto unset = qScopeGuard([this] { FSyncFlush = nullptr; });
        FSyncFolderSeen.clear();
        // The rows of the pairs carried out go into the catalog meanwhile (committed in 13).
        state = StartSyncState(item, list);
        for (int i = 0; i < list.Count() && GetJobResult() == 0; ++i) {
            TSyncSortItem* e = list.Items(i);
            // A guard, so that the folder entries, which leave by continue, are reported too. The
            // argument is a count and not an index: after entry 0 the writer hears 1. By then
            // SyncFilePair has put the final sizes and dates into the entry.
            const auto done = qScopeGuard([&] {
                if (state)
                    state->Advance(i + 1);
            });
            if (e->IsFolder) {
                // The source is passed along so that the new folder can take over its mode; for a
                // folder made from an FTP side it is empty.
                if (e->Action == saCopyLR)
                    SyncCreateFolder(toFTP ? session : nullptr, rightPath(e), leftPath(e));
                else if (e->Action == saCopyRL)
                    SyncCreateFolder(nullptr, leftPath(e), toFTP ? QString() : rightPath(e));
                continue;
            }
            SyncFilePair(item, e, leftPath(e), rightPath(e), session);
            // A failed flush is remembered rather than acted on here: durable reaches
            // RecordSyncState, which then keeps the old state.
            if (flush.Due() && !FlushSyncCopies(true))
                durable = false;
        }
        // Runs after a stop as well, because the pairs finished before the stop are still recorded
        // in step 13.
        if (!FlushSyncCopies(false))
            durable = false;
        // 11
        for (int i = list.Count() - 1; i >= 0 && GetJobResult() == 0; --i) {
            TSyncSortItem* e = list.Items(i);
            if (!e->IsFolder || (e->Action != saDeleteLeft && e->Action != saDeleteRight))
                continue;
            const bool remote = toFTP && e->Action == saDeleteRight;
            const QString path = e->Action == saDeleteLeft ? leftPath(e) : rightPath(e);
            if (remote) {
                SetCurrentItem(path);
                // A folder that the server does not remove is passed over without a line in the
                // log.
                if (session->RemoveDirPath(path) && Profile->LogAllFiles)
                    LogLine(kSync + Translate("Deleting folder") + QStringLiteral(": ") + path, 5, 2);
                continue;
            }
            // Looked at and removed in its parent as reached from the root: never through a link.
            const QString folder = ExcludeTrailingBackslash(path);
            const int parent = SyncFolderFd(FolderOfPath(folder), false);
            const QByteArray leaf = QFile::encodeName(folder.mid(folder.lastIndexOf(QLatin1Char('\\')) + 1));
            // A folder that still holds something, such as a file that was excluded or could not
            // be deleted, stays without counting as a failure.
            if (parent < 0 || !pf::IsEmptyFolderIn(parent, leaf))
                continue;
            SetCurrentItem(path);
            if (Profile->LogAllFiles)
                LogLine(kSync + Translate("Deleting folder") + QStringLiteral(": ") + path, 5, 2);
            // AT_REMOVEDIR removes an empty folder only, so a file that arrives after the test
            // above makes this fail instead of being lost.
            if (::unlinkat(parent, leaf.constData(), AT_REMOVEDIR) != 0)
                LogLine(Translate("Cannot delete folder: ") + path, 1);
        }
    }

    // 12
    LogLine(SummaryCaption("Files copied", Simulated) + QStringLiteral(": ") + QString::number(FSyncCounts.Copied), 5);
    if (FSyncCounts.Copied > 0)
        LogLine(Translate("Size") + QStringLiteral(": ") + SizeText(FSyncCounts.BytesCopied), 5);
    LogLine(SummaryCaption("Files deleted", Simulated) + QStringLiteral(": ") + QString::number(FSyncCounts.Deleted), 5);
    if (FSyncCounts.Deleted > 0)
        LogLine(Translate("Size") + QStringLiteral(": ") + SizeText(FSyncCounts.BytesDeleted), 5);
    if (Progress.FailedFiles > 0) {
        LogLine(Translate("Failed to process") + QStringLiteral(": ") + QString::number(Progress.FailedFiles), 5);
        if (Progress.FailedSize > 0)
            LogLine(Translate("Size") + QStringLiteral(": ") + SizeText(Progress.FailedSize), 5);
    }

    // 13
    if (!Simulated)
        RecordSyncState(item, list, std::move(state), durable);
    // 14
    manager.ClearSyncList(&list);
}

// Brings the copies made so far to the disk, either in the background while copying goes on or
// waiting for the end. Returns true when there is nothing to flush, as outside step 10; false
// tells SyncItem that the new state must not be recorded.
bool TBackupThread::FlushSyncCopies(bool background)
{
    if (!FSyncFlush || (background ? FSyncFlush->FlushInBackground() : FSyncFlush->Flush()))
        return true;
    // The copies may not survive a crash: the run fails and records no new state.
    LogLine(kSync + Translate("Cannot flush the copied files to disk"), 2);
    MarkJobFailed();
    return false;
}

// Adds one copied file to the item's counts and to the run's, which must move together: the first
// feed the lines of step 12, the others the summary in RunSync.
void TBackupThread::CountSyncCopy(int64_t size)
{
    ++FSyncCounts.Copied;
    FSyncCounts.BytesCopied += size;
    ++SyncFilesCopied;
    SyncBytesCopied += size;
}

// Logs a failed copy, with the reason in brackets when there is one, and counts the file as
// failed. The size is the one of the source, so that the failed size matches what was planned.
void TBackupThread::SyncCopyFailed(const QString& source, const QString& target, int64_t size, const QString& reason)
{
    QString line = kSync + Translate("Failed to copy") + QStringLiteral(": ") + source + QStringLiteral(" >> ") + target;
    if (!reason.isEmpty())
        line += QStringLiteral(" (") + reason.trimmed() + QLatin1Char(')');
    LogLine(line, 2);
    CountFile(3, false, size);
}

// The counterpart of CountSyncCopy for deletions: the item's counts and the run's are raised
// together.
void TBackupThread::CountSyncDelete(int64_t size)
{
    ++FSyncCounts.Deleted;
    FSyncCounts.BytesDeleted += size;
    ++SyncFilesDeleted;
    SyncBytesDeleted += size;
}

// Makes one folder of the target side. With a session it is an FTP path; without one it is a local
// folder, which takes over its mode from source where source is given and can be reached. A
// failure is logged and no more, since the files meant for the folder report their own failures.
void TBackupThread::SyncCreateFolder(TZEVFTP* session, const QString& path, const QString& source)
{
    if (session) {
        SetCurrentItem(path);
        if (!session->ForceDirectories(path))
            LogLine(Translate("Cannot create directory: ") + path, 1);
        return;
    }
    // Already there: its mode is left alone and nothing is logged.
    if (SyncFolderFd(path, false) >= 0)
        return;
    SetCurrentItem(path);
    if (Profile->LogAllFiles)
        LogLine(kSync + Translate("Creating folder") + QStringLiteral(": ") + path, 5, 2);
    // The local source folder, held apart from the folders kept (opening another may close it).
    const int listed = source.isEmpty() ? -1 : SyncFolderFd(source, false);
    // The duplicate belongs to this method and is closed by the guard, while the descriptors that
    // SyncFolderFd gives stay with FSyncFolders and must not be closed here.
    const int from = listed >= 0 ? ::fcntl(listed, F_DUPFD_CLOEXEC, 0) : -1;
    const auto closeFrom = qScopeGuard([from] {
        if (from >= 0)
            ::close(from);
    });
    const int made = SyncFolderFd(path, true);
    if (made < 0) {
        LogLine(Translate("Cannot create directory: ") + path + QStringLiteral(" (") + FolderFailure(errno)
                    + QLatin1Char(')'),
                1);
        return;
    }
    // Made from a folder whose mode its mount made up: the user's mode for a new folder instead.
    struct stat st;
    bool carried = true;
    if (from >= 0 && ::fstat(from, &st) == 0) {
        const mode_t mode = pf::ModeOfCopy(from, st.st_mode, made, nullptr, true, &carried);
        if (!carried)
            (void)pf::SetModeOn(made, mode);
    }
}

// Gives a descriptor of a local folder, reached step by step from the root of its side, or -1 with
// errno set. FSyncFolders owns it: a caller must not close it and must not rely on it after asking
// for another folder.
int TBackupThread::SyncFolderFd(const QString& folder, bool create)
{
    // The side whose root the folder lies in (the longer root, where one holds the other).
    const QString path = IncludeTrailingBackslash(folder);
    QString root;
    for (const QString& candidate : {FSyncLeftRoot, FSyncRightRoot})
        if (!candidate.isEmpty() && path.startsWith(candidate) && candidate.size() > root.size())
            root = candidate;
    if (!FSyncFolders || root.isEmpty()) {
        // errno is set by hand, because callers turn it into the reason they log and would
        // otherwise show an older error.
        errno = ENOENT;
        return -1;
    }
    return FSyncFolders->Open(pf::TRestoreWalk{pf::NativePath(ExcludeTrailingBackslash(root))},
                              pf::NativePath(ExcludeTrailingBackslash(path)), create);
}

QString TBackupThread::FolderFailure(int error) const
{
    return ToldFolderRefusal(error);
}

// An addition to a "cannot open" line, with its own leading space. It is empty for any error but
// ELOOP, so callers append it without a test.
QString TBackupThread::ArchiveOpenNote(int systemError) const
{
    return systemError == ELOOP ? QStringLiteral(" (") + Translate("a link at the archive's name") + QLatin1Char(')')
                                : QString();
}

QString TBackupThread::StoredFileOpenNote(int systemError) const
{
    return systemError == ELOOP
               ? QStringLiteral(" (") + Translate("a link on the stored file's path") + QLatin1Char(')')
               : QString();
}

// Deletes one file of a pair, on the left or the right, locally or over FTP. On success the entry
// is changed to what is there now, since the recorded state is taken from it; on failure the entry
// stays as the scan found it and the file counts as failed.
bool TBackupThread::SyncDeleteFile(TSyncSortItem* e, const QString& path, bool left, TZEVFTP* session)
{
    const int64_t size = left ? e->LeftSize : e->RightSize;
    // A local file goes from its folder as reached from the root; a link at its name as a link.
    const int folder = session ? -1 : SyncFolderFd(FolderOfPath(path), false);
    const bool done = session ? session->DeletePath(path)
                              : folder >= 0
                                    && ::unlinkat(folder, QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1)).constData(), 0) == 0;
    if (!done) {
        LogLine(kSync + Translate("Failed to delete") + QStringLiteral(": ") + path, 1);
        CountFile(3, false, size);
        return false;
    }
    CountSyncDelete(size);
    if (left)
        e->LeftExists = 0;
    else
        e->RightExists = 0;
    e->Synchronised = 1;
    if (Profile->LogAllFiles)
        LogLine(kSync + Translate("Deleting") + QStringLiteral(": ") + path, 5, 2);
    return true;
}

// Carries out the decided action of one file. Deletions go to SyncDeleteFile; a copy goes through
// the local copier, SyncUpload or SyncDownload. After a copy the entry describes both sides as
// they are now, which is what the state writer records.
void TBackupThread::SyncFilePair(TBackupItem* item, TSyncSortItem* e, const QString& left, const QString& right,
                                 TZEVFTP* session)
{
    // Files without work are logged only when all files are logged and LogSkipExcluded is off;
    // with both settings on they stay out of the log.
    const bool quietSkip = !Profile->LogAllFiles || Profile->LogSkipExcluded;
    switch (e->Action) {
    case saEqual:
        if (!quietSkip)
            LogLine(kSync + Translate("Skipping") + QStringLiteral(": ") + left + QStringLiteral(" = ") + right, 5, 2);
        return;
    case saNone:
        if (quietSkip)
            return;
        if (e->LeftExists && e->RightExists) {
            LogLine(kSync + Translate("No Action") + QStringLiteral(": ") + left + QStringLiteral(" ? ") + right, 5, 2);
        } else {
            if (e->LeftExists)
                LogLine(kSync + Translate("No Action") + QStringLiteral(": ") + left, 5, 2);
            if (e->RightExists)
                LogLine(kSync + Translate("No Action") + QStringLiteral(": ") + right, 5, 2);
        }
        return;
    case saDeleteLeft:
        SyncDeleteFile(e, left, true, nullptr);
        return;
    case saDeleteRight:
        SyncDeleteFile(e, right, false, session);
        return;
    case saCopyLR:
    case saCopyRL:
        break;
    // An action not known here changes nothing and is not counted.
    default:
        return;
    }
    const bool lr = e->Action == saCopyLR;
    const QString source = lr ? left : right;
    const QString target = lr ? right : left;
    const int64_t size = lr ? e->LeftSize : e->RightSize;
    SetCurrentItem(source);
    if (Profile->LogAllFiles)
        LogLine(kSync + Translate("Copying") + QStringLiteral(": ") + source + QStringLiteral(" >> ") + target
                    + FileSizeSuffix(size),
                5, 2);
    bool done = false;
    QString reason;
    // Without a session both sides are local; with one, the right side is the server.
    if (!session) {
        // The target's folder as reached from its side's root (made when missing), and the copy
        // written into that folder: never through a link another account put on the way.
        const int folder = SyncFolderFd(FolderOfPath(target), true);
        const QByteArray leaf = QFile::encodeName(target.mid(target.lastIndexOf(QLatin1Char('\\')) + 1));
        auto progress = [this](int64_t total, int64_t doneBytes, bool start) {
            return CopyProgressOverall(total, doneBytes, start);
        };
        // The copy renames over the target, which a read-only mode would not stop: a read-only
        // target is replaced only when the item allows it. Only a target the scan found can be.
        const bool targetListed = lr ? e->RightExists : e->LeftExists;
        // Cleared first, or the error of an earlier file could be given as the reason for this
        // one.
        LastCopyError = 0;
        if (folder < 0) {
            // The first reason found is kept: the folder, then the read-only target, then a
            // refused source, and only at last the system error in LastCopyError.
            reason = FolderFailure(errno);
        } else if (targetListed && pf::IsReadOnlyIn(folder, leaf)) {
            if (!item->SyncParams()->OverWriteReadOnlyFiles)
                reason = Translate("The target file is read-only.");
            else if (pf::ClearReadOnlyIn(folder, leaf))
                done = CopyFileWithProgress(source, target, 0, nullptr, progress, nullptr, -1, folder);
            else
                LastCopyError = uint32_t(pf::LastWinError());
        } else {
            done = CopyFileWithProgress(source, target, 0, nullptr, progress, nullptr, -1, folder);
        }
        // A source the rule for links refused says so, not as a system error.
        if (!done && reason.isEmpty())
            reason = RefusedSourceReason(source);
        if (!done && reason.isEmpty() && LastCopyError != 0)
            reason = CopyFailureReason();
    } else {
        // An FTP file counts as one step, and its bytes are added before the transfer begins. The
        // test for 0 avoids a division by zero when all files to copy are empty.
        ItemStepsTotal = 1;
        ItemStepsDone = 1;
        StepBytesDone += size;
        if (Progress.TotalSize != 0)
            StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
        UpdateProgress(false);
        done = lr ? SyncUpload(session, e, left, right, reason) : SyncDownload(session, e, right, left, reason);
    }
    if (!done) {
        // A stop ends the copy: that is no failure of the file.
        if (GetJobResult() == 0)
            SyncCopyFailed(source, target, size, reason);
        return;
    }
    // Reached only by a finished copy, so the counts and the Synchronised mark never cover one
    // that failed or was stopped.
    CountSyncCopy(size);
    e->Synchronised = 1;
    // The target first takes the size and date of the source as listed. For a local target
    // TakeCopiedState then replaces them with what the disk really holds; an upload keeps them and
    // has the server's time in LastSyncTime.
    if (lr) {
        e->RightExists = 1;
        e->RightSize = e->LeftSize;
        e->RightDate = e->LeftDate;
    } else {
        e->LeftExists = 1;
        e->LeftSize = e->RightSize;
        e->LeftDate = e->RightDate;
    }
    // Everything but an upload has a local target. For a download the source name is passed empty,
    // as a remote file cannot be looked at with a local call.
    if (!lr || !session)
        TakeCopiedState(e, lr, session ? QString() : source, target);
}

// Puts the size and time that the new local copy really has into the entry. Recording the planned
// time instead would make the next run see a change wherever the disk rounded it or set its own.
// If the copy cannot be looked at, the values set by SyncFilePair stay.
void TBackupThread::TakeCopiedState(TSyncSortItem* e, bool lr, const QString& source, const QString& target)
{
    // Looks at the name itself and not through a link, in the folder as reached from its root; an
    // empty path or anything but a regular file gives false.
    const auto stateOf = [this](const QString& path, struct stat& st) {
        const int folder = path.isEmpty() ? -1 : SyncFolderFd(FolderOfPath(path), false);
        return folder >= 0 && ::fstatat(folder, LeafOf(path).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
               && S_ISREG(st.st_mode);
    };
    struct stat st, from;
    if (!stateOf(target, st))
        return;
    const double date = TZEVSyncManager::LocalDate(st.st_mtim);
    // The time the copy was given (the source's as listed, or as it is now when it changed
    // meanwhile), to a FAT disk's two seconds, or one the disk chose.
    const auto apart = [date](double given) { return std::fabs(date - given) * 86400.0 >= 2.0; };
    // The disk chose the time only if the copy's is far from the listed one and also from the
    // source's present one. If the source was saved again during the copy, the second test lets it
    // pass. For a download there is no local source, and the first test decides.
    const bool chosen = apart(lr ? e->LeftDate : e->RightDate)
                        && (!stateOf(source, from) || apart(TZEVSyncManager::LocalDate(from.st_mtim)));
    // One warning per side and item, index 1 for the right and 0 for the left: a disk that keeps
    // no times would otherwise give a line for every file.
    if (chosen && !FSyncTimesNotKept[lr ? 1 : 0]) {
        FSyncTimesNotKept[lr ? 1 : 0] = true;
        LogLine(kSync + Translate("The disk keeps no file times for this account; the copies there have the time "
                                  "they were written")
                    + QStringLiteral(": ") + (lr ? FSyncRightRoot : FSyncLeftRoot),
                1);
    }
    (lr ? e->RightSize : e->LeftSize) = int64_t(st.st_size);
    (lr ? e->RightDate : e->LeftDate) = date;
}

// Sends one file to the server: size limit, folder, transfer, then the time the server gave it. On
// false, reason holds the text that SyncFilePair logs.
bool TBackupThread::SyncUpload(TZEVFTP* session, TSyncSortItem* e, const QString& local, const QString& remote,
                               QString& reason)
{
    // Tested before anything is created on the server, so a file over the limit leaves no empty
    // folder and starts no retries.
    if (e->LeftSize > session->MaxFileSize()) {
        LogLine(QStringLiteral("[FTP]") + QLatin1Char(' ') + Translate("File size limit exceeded.") + QLatin1Char(' ')
                    + SizeText(e->LeftSize),
                2);
        reason = Translate("File size limit exceeded.");
        return false;
    }
    const QString folder = TZEVFTP::ExtractParentPath(remote);
    if (!session->ForceDirectories(folder)) {
        QString rel = e->RelFolder;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        LogLine(Translate("Cannot create directory: ") + rel, 1);
        reason = session->LastError();
        return false;
    }
    // What follows the parent path is the name, which relies on the path keeping its closing
    // slash: "/pub/docs/" has 10 characters, and "/pub/docs/a.txt" without them is "a.txt".
    const QString name = remote.mid(folder.size());
    if (!UploadWithRetry(session, local, folder, name)) {
        reason = LastUploadError;
        return false;
    }
    // The server's time of the file it now holds: its next listing is ours, not a change.
    const QDateTime stamped = session->GetFileTime(remote);
    // When the server tells no valid time, the earlier LastSyncTime stays and the upload still
    // counts as done.
    if (stamped.isValid())
        e->LastSyncTime = pf::DateTimeToTDateTime(stamped);
    return true;
}

// Fetches one file into its local folder. The target name is built on the folder's open descriptor
// where the system offers such a path, so that a folder swapped in the meantime does not divert
// the file.
bool TBackupThread::SyncDownload(TZEVFTP* session, TSyncSortItem* e, const QString& remote, const QString& local,
                                 QString& reason)
{
    // Into the local folder as reached from its root, through its descriptor.
    const int folder = SyncFolderFd(FolderOfPath(local), true);
    if (folder < 0) {
        reason = FolderFailure(errno);
        return false;
    }
    // By the folder's name only where no other account may put anything at that name.
    const QString held = pf::DescriptorPath(folder);
    if (held.isEmpty() && pf::OthersMayWriteOnTheWay(folder)) {
        reason = TUnfinishedMark::NoHeldPathsReason();
        return false;
    }
    // Either the plain local name or the descriptor's path with the file's own name added; both
    // mean the same file in the same folder.
    const QString target = held.isEmpty() ? local
                                          : IncludeTrailingBackslash(pf::WindowsPath(held))
                                                + local.mid(local.lastIndexOf(QLatin1Char('\\')) + 1);
    if (!DownloadFTPFileWithRetry(session, remote, true, target)) {
        reason = session->LastError();
        return false;
    }
    (void)SetLocalModified(folder, LeafOf(local), e->RightDate);
    return true;
}

// Does all work on a ZIP side in up to three openings of the archive: extract, add, delete.
// Failures inside a step do not end the method. At the end the archive is listed anew and each
// pair is judged by what is there. False means that the archive could not be opened or listed.
bool TBackupThread::SyncZipFile(TBackupItem* item, const QString& leftRoot, const QString& zipFile,
                                const QStringList& toAdd, const QStringList& toExtract, const QStringList& toDelete,
                                const QList<TSyncSortItem*>& added, const QList<TSyncSortItem*>& extracted,
                                const QList<TSyncSortItem*>& deleted)
{
    Q_UNUSED(item);
    SetupZipArchiver(false);
    TZipArchiver& zip = *ZipArchiver()->Archiver;
    // The archive's folder held as reached under the link rule: the archive and its commit's
    // files go through it.
    pf::THeldFolder zipFolder;
    const QString held = zipFolder.Reach(pf::NativePath(ExcludeTrailingBackslash(FolderOfPath(zipFile))))
                             ? zipFolder.Path()
                             : QString();
    // Used for the opening and the listing, while the log lines keep zipFile, the name the user
    // knows.
    const QString archive = held.isEmpty() ? zipFile
                                           : IncludeTrailingBackslash(pf::WindowsPath(held))
                                                 + zipFile.mid(zipFile.lastIndexOf(QLatin1Char('\\')) + 1);
    // The folder is held but the system offers no path through its descriptor. Its plain name will
    // do only if nobody else may write on the way there.
    if (held.isEmpty() && zipFolder.IsHeld() && pf::OthersMayWriteOnTheWay(zipFolder.Fd())) {
        LogLine(QStringLiteral("[ZIP] Cannot open archive: ") + zipFile + QStringLiteral(" (")
                    + TUnfinishedMark::NoHeldPathsReason() + QLatin1Char(')'),
                2);
        MarkJobFailed();
        return false;
    }
    zip.SetFileName(archive);
    // Opened as it is: a repair would drop what it cannot read, and those entries read as deleted.
    const bool repair = zip.RebuildDamaged();
    zip.SetRebuildDamaged(false);
    const auto restoreRepair = qScopeGuard([&] { zip.SetRebuildDamaged(repair); });
    QString baseDir = leftRoot;
    // A drive root such as "C:\" has 3 characters and keeps its backslash, since "C:" would mean
    // the current folder of that drive.
    if (baseDir.endsWith(QLatin1Char('\\')) && baseDir.size() > 3)
        baseDir.chop(1);
    // Why a file failed, as the archiver told it (by the name it used), and why a whole step failed.
    QHash<QString, QString> fileReasons;
    QString stepReason;
    // The handler already set is called first with the same arguments and may choose the action;
    // the one set here only notes the reason. It refers to locals of this method, so it must be
    // taken out again before they end, which restoreHandler does.
    const auto chained = zip.OnProcessFileFailure;
    zip.OnProcessFileFailure = [&](TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation,
                                   int nativeError, int errorCode, const QString& errorMessage, TZAAction& action) {
        if (chained)
            chained(sender, fileName, operation, nativeError, errorCode, errorMessage, action);
        const int system = sender ? sender->LastSystemError() : 0;
        // Slashes become backslashes so that reasonFor can compare the names. A system error, when
        // there is one, is preferred to the archiver's own text.
        fileReasons.insert(QString(fileName).replace(QLatin1Char('/'), QLatin1Char('\\')),
                           system != 0 ? pf::SystemErrorMessage(pf::WinErrorFromErrno(system)) : errorMessage);
    };
    const auto restoreHandler = qScopeGuard([&] { zip.OnProcessFileFailure = chained; });
    auto reasonFor = [&](const QString& relativePath, const QString& ofStep) {
        // The leading backslash keeps "ba.txt" from passing for "a.txt". For "sub\a.txt" both
        // "C:\left\sub\a.txt" and the bare "sub\a.txt" are found; without a match the reason of
        // the whole step is given.
        const QString tail = QLatin1Char('\\') + QString(relativePath).replace(QLatin1Char('/'), QLatin1Char('\\'));
        for (auto it = fileReasons.constBegin(); it != fileReasons.constEnd(); ++it)
            if (it.key().endsWith(tail) || QLatin1Char('\\') + it.key() == tail)
                return it.value();
        return ofStep;
    };
    auto cannotOpen = [&] {
        LogLine(QStringLiteral("[ZIP] Cannot open archive: ") + zipFile + ArchiveOpenNote(zip.LastSystemError()), 2);
        MarkJobFailed();
        return false;
    };
    // Masks with wildcards would reach other entries too: such names are left alone.
    QSet<const TSyncSortItem*> refused;
    // Gives the paths that can serve as masks and reports the others as failed. paths and entries
    // must run in parallel, as entries[i] supplies the sizes and the action for paths[i].
    auto exactMasks = [&](const QStringList& paths, const QList<TSyncSortItem*>& entries, bool forCopy) {
        QStringList masks;
        for (int i = 0; i < paths.size(); ++i) {
            const QString& p = paths[i];
            if (p.contains(QLatin1Char('*')) || p.contains(QLatin1Char('?'))) {
                refused.insert(entries[i]);
                if (forCopy) {
                    const bool add = entries[i]->Action == saCopyLR;
                    SyncCopyFailed(add ? leftRoot + p : zipFile + QStringLiteral("\\") + p,
                                   add ? zipFile : leftRoot + p, add ? entries[i]->LeftSize : entries[i]->RightSize,
                                   Translate("A name with wildcards cannot be told apart from other entries."));
                    continue;
                }
                LogLine(kSync + Translate("Failed to delete") + QStringLiteral(": ") + leftRoot + p, 1);
                CountFile(3, false, entries[i]->RightSize);
                continue;
            }
            masks << p;
        }
        return masks;
    };

    // One opening of the archive for one step: the masks, the opening, the work, the closing.
    auto step = [&](const QStringList& masks, bool modify, const std::function<void()>& work) {
        // No masks, no opening: an archive without work in this step is left untouched.
        if (masks.isEmpty())
            return true;
        zip.SetZip64Mode(zmAuto);
        zip.ExclusionMasks().clear();
        zip.SetFileMasks(masks);
        zip.SetBaseDir(baseDir);
        // Each mask names one file, so subfolders are not searched for others of the same name.
        zip.Options().Recurse = false;
        try {
            if (modify)
                zip.OpenArchiveWithMode(zevb::zip::fmOpenReadWrite | zevb::zip::fmShareDenyWrite);
            else
                zip.OpenArchive();
        } catch (...) {
            return cannotOpen();
        }
        try {
            work();
        } catch (...) {
            stepReason = ZipArchiver()->FailureReason().mid(2);
        }
        // A write that failed (a full disk) stops the component without an exception.
        if (stepReason.isEmpty() && zip.LastSystemError() != 0)
            stepReason = pf::SystemErrorMessage(pf::WinErrorFromErrno(zip.LastSystemError()));
        try {
            zip.CloseArchive();
        } catch (...) {
            // The first reason is kept: an error on closing is often just the result of one in the
            // work.
            if (stepReason.isEmpty())
                stepReason = ZipArchiver()->FailureReason().mid(2);
        }
        return true;
    };
    // Existing files are overwritten without asking, since DecideSyncAction has already settled
    // that the archive's copy wins.
    const bool opened = step(exactMasks(toExtract, extracted, true), false, [&] {
        zip.Options().CreateDirs = true;
        zip.Options().ReplaceReadOnly = true;
        zip.Options().OverwriteMode = omAlways;
        zip.ExtractFiles();
    });
    if (!opened)
        return false;
    // Called for its refusals alone; the masks it returns are dropped, because they are built
    // again below with a prefix.
    exactMasks(toAdd, added, true);
    QStringList addMasks;
    for (int i = 0; i < added.size(); ++i) {
        TSyncSortItem* e = added[i];
        if (refused.contains(e))
            continue;
        const QString path = leftRoot + toAdd[i];
        // A file that cannot be read says why; one that is held by another program says so.
        QString reason;
        // Opened and closed at once, only to learn whether the file can be read and, if not, to
        // have an errno for the log.
        const int fd = pf::OpenBackupFile(path, pf::NativePath(path), {});
        if (fd < 0) {
            reason = errno == EPERM ? Translate("Skipped (link of another account)")
                                    : pf::SystemErrorMessage(pf::WinErrorFromErrno(errno));
        } else {
            ::close(fd);
            if (IsFileLocked(path))
                reason = Translate("The file is held by another program.") + QStringLiteral(" [E5212]");
        }
        if (!reason.isEmpty()) {
            SyncCopyFailed(path, zipFile, e->LeftSize, reason);
            // Keeps the file out of the masks and out of the judgement below, as it has been
            // counted as failed just now.
            refused.insert(e);
            continue;
        }
        // ".\\" first: a name like "a:b" is no drive.
        addMasks << QStringLiteral(".\\") + toAdd[i];
    }
    // All steps share stepReason and keep the first text in it, so it is saved and cleared here;
    // otherwise a failed extraction would explain a file that could not be added.
    const QString extractReason = stepReason;
    stepReason.clear();
    if (!step(addMasks, false, [&] {
            zip.SetCompressionMode(8);
            zip.Options().StorePath = spRelativePath;
            ZipArchiver()->AddFilesChecked();
        }))
        return false;
    const QString addReason = stepReason;
    // Asked after the adding, which may have created the archive. Without an archive there is
    // nothing to delete and the step does nothing.
    const QStringList deleteMasks = FileExistsLong(zipFile) ? exactMasks(toDelete, deleted, false) : QStringList();
    if (!step(deleteMasks, true, [&] { zip.DeleteFiles(); }))
        return false;

    // What the archive and the left folder hold now decides which pairs were carried out.
    QHash<QString, QPair<int64_t, double>> entries;
    // An archive that does not exist counts as listed and empty: files to add are then reported as
    // failed and files to delete as gone.
    bool listed = !FileExistsLong(zipFile);
    int listError = 0;
    if (!listed) {
        TZipArchiver reader;
        reader.SetFileName(archive);
        reader.SetRebuildDamaged(false);
        try {
            reader.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
            TZAArchiveItem entry;
            for (bool found = reader.FindFirst(QStringLiteral("*.*"), entry, 0xFF); found; found = reader.FindNext(entry)) {
                // The DOS date goes into the upper 16 bits and the time into the lower ones. An
                // entry without a valid date gets 0.
                const QDateTime when = pf::DosToDateTime(uint32_t(entry.DosDate) << 16 | entry.DosTime);
                entries.insert(entry.EntryFolder + entry.EntryFile,
                               {int64_t(entry.UnpackedSize), when.isValid() ? pf::DateTimeToTDateTime(when) : 0});
            }
            listed = true;
        } catch (...) {
            listError = reader.LastSystemError();
        }
        reader.CloseArchive();
    }
    if (!listed) {
        LogLine(QStringLiteral("[ZIP] Cannot open archive: ") + zipFile + ArchiveOpenNote(listError), 2);
        MarkJobFailed();
        return false;
    }
    for (TSyncSortItem* e : added) {
        if (refused.contains(e))
            continue;
        const auto it = entries.constFind(e->RelativePath());
        // Present with the listed size means carried out. A file that grew during the work, from
        // 100 to 120 bytes say, differs from its listed size and is reported as failed.
        if (it == entries.constEnd() || it->first != e->LeftSize) {
            SyncCopyFailed(leftRoot + e->RelativePath(), zipFile, e->LeftSize, reasonFor(e->RelativePath(), addReason));
            continue;
        }
        CountSyncCopy(e->LeftSize);
        e->RightExists = 1;
        e->RightSize = it->first;
        // The date is taken from the archive and not from the source, as DOS times have steps of
        // two seconds and the next scan will read the archive's value.
        e->RightDate = it->second;
        e->Synchronised = 1;
    }
    for (TSyncSortItem* e : extracted) {
        if (refused.contains(e))
            continue;
        int64_t size = 0;
        double date = 0;
        const QString path = leftRoot + e->RelativePath();
        // The extracted file must exist with the size the archive told; its date is then taken
        // from the disk, for the same reason as above.
        if (!LocalFileState(path, size, date) || size != e->RightSize) {
            SyncCopyFailed(zipFile + QStringLiteral("\\") + e->RelativePath(), path, e->RightSize,
                           reasonFor(e->RelativePath(), extractReason));
            continue;
        }
        CountSyncCopy(size);
        e->LeftExists = 1;
        e->LeftSize = size;
        e->LeftDate = date;
        e->Synchronised = 1;
    }
    for (TSyncSortItem* e : deleted) {
        if (refused.contains(e))
            continue;
        // Still listed means that the deletion failed, whatever the archiver reported.
        if (entries.contains(e->RelativePath())) {
            LogLine(kSync + Translate("Failed to delete") + QStringLiteral(": ") + zipFile + QStringLiteral("\\")
                        + e->RelativePath(),
                    1);
            CountFile(3, false, e->RightSize);
            continue;
        }
        CountSyncDelete(e->RightSize);
        e->RightExists = 0;
        e->Synchronised = 1;
    }
    return true;
}

// Creates the writer for the new state of the item's pairs, or gives null when the catalog has no
// database. The writer is built on the list, so the list must not be cleared before the writer has
// finished.
std::unique_ptr<TSyncStateWriter> TBackupThread::StartSyncState(TBackupItem* item, TSyncList& list)
{
    TZEVBMainCatalog& catalog = Profile->MainCatalog();
    if (!catalog.Database)
        return nullptr;
    return std::make_unique<TSyncStateWriter>(catalog, QString::fromUtf8(item->ItemID),
                                              item->SyncParams()->UseSyncCatalog, list);
}

// Ends the item's state writing. It is called after a stop too, so that the pairs done until then
// are recorded. Each way that finishes a writer opens a new batch for the next item and for the
// commit in RunSync.
void TBackupThread::RecordSyncState(TBackupItem* item, TSyncList& list, std::unique_ptr<TSyncStateWriter> writer,
                                    bool durable)
{
    if (!durable) {
        // The copies may not survive a crash: the recorded state stays as it was.
        if (writer) {
            // Finish(false) gives up the rows written so far. The next run then compares with the
            // old state and looks at these pairs again.
            writer->Finish(false);
            Profile->MainCatalog().BeginBatch();
        }
        return;
    }
    // The case of a ZIP side, whose results are known only after all its steps, so that no writer
    // ran alongside.
    if (!writer)
        writer = StartSyncState(item, list);
    if (!writer) {
        // A missing database is an error only for an item that uses the synchronisation catalog;
        // the others go on without a message.
        if (item->SyncParams()->UseSyncCatalog)
            LogLine(Translate("Cannot update the synchronization database.") + QStringLiteral(" [E1912]"), 2);
        return;
    }
    if (!writer->Finish(true) && item->SyncParams()->UseSyncCatalog)
        LogLine(Translate("Cannot update the synchronization database.") + QStringLiteral(" [E1912]"), 2);
    Profile->MainCatalog().BeginBatch();
}
