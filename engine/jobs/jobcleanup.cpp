// The cleanup run: deletes (or shreds) the gathered files, removes the gathered folders when
// empty, empties registry keys and deletes registry values. Links are removed as links, never
// followed.
#include "jobs/backupthread.h"
#include "jobs/jobsummary.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevregistry.h"
#include "platform/fileinfo.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <QFile>
#include <QHash>

namespace pf = zevb::platform;

// Runs the cleanup as one pass: the guards can refuse it, then the counters and lists are reset,
// GatherFiles fills the lists, and CleanupFiles and CleanupRegistry work through them and count
// into the members that the closing summary prints. With BackupFirst the guards read what the
// backup part left in Progress and NewArchiveItem, so they must stay ahead of the reset, which
// sets FailedFiles to 0. A simulated run takes the same path but deletes nothing, and its file and
// registry counts tell what would go. The job result at the end decides between the after actions
// with the summary and the error actions.
void TBackupThread::RunCleanup()
{
    SetStatusText(Translate("Starting cleanup"));
    if (Profile->GetBackupItems()->Count() == 0) {
        LogLine(Translate("Profile is empty."), 2);
        MarkJobFailed();
        return;
    }
    // Files (or keys) the backup part could not store would be lost with their originals.
    if (Profile->BackupFirst && Progress.FailedFiles > 0) {
        LogLine(Translate("Nothing was deleted: files that could not be backed up") + QStringLiteral(": ")
                    + QString::number(Progress.FailedFiles),
                2);
        MarkJobFailed();
        return;
    }
    // An archive of the backup part that reached neither the server nor the local folder holds
    // nothing of the originals.
    if (Profile->BackupFirst && NewArchiveItem && Profile->TargetLocationType == locFTP
        && NewArchiveItem->PublishFailed && !HasLocalCopy(NewArchiveItem)) {
        LogLine(Translate("Nothing was deleted: the backup is not stored") + QStringLiteral(": ")
                    + NewArchiveItem->GetDisplayName(),
                2);
        MarkJobFailed();
        return;
    }
    ExecuteActions(Profile->GetActionsBefore(), false);

    StepsTotal = 0;
    StepsDone = 0;
    TransferDone = 0;
    StepBytesDone = 0;
    // The cleanup's own counts: a backup part before it counted its files already.
    Progress.ProcessedFiles = 0;
    Progress.ProcessedSize = 0;
    Progress.TotalFiles = 0;
    Progress.TotalSize = 0;
    Progress.FailedFiles = 0;
    Progress.FailedSize = 0;
    CleanupFilesDeleted = 0;
    CleanupBytesDeleted = 0;
    CleanupFoldersDeleted = 0;
    CleanupKeysDeleted = 0;
    CleanupValuesDeleted = 0;
    CleanupFolders.clear();
    CleanupFolderIds.clear();
    CleanupKeys.clear();
    CleanupValues.clear();

    const int gathered = GatherFiles(false);
    // A return value of 0 covers files only, so the other three lists are checked too: a scan may
    // yield just empty folders or registry entries. When all are empty the method returns before
    // the switch, so neither the after actions nor the summary run.
    if (gathered == 0 && CleanupFolders.isEmpty() && CleanupKeys.isEmpty() && CleanupValues.isEmpty()) {
        Progress.Phase = jpFinished;
        if (GetJobResult() == 0) {
            LogLine(Translate("Nothing to cleanup!"), 1);
            Cancel();
        }
        return;
    }
    if (gathered > 0 || !CleanupFolders.isEmpty())
        CleanupFiles();
    if (!CleanupKeys.isEmpty() || !CleanupValues.isEmpty())
        CleanupRegistry();
    Progress.Phase = jpFinished;

    switch (GetJobResult()) {
    case 0: {
        // A simulated run leaves the last run time and the saved profile untouched.
        if (!Simulated && !Profile->BackupFirst) { // the backup part has done it
            UpdateLastRunTime();
            if (!Profile->SaveProfile(FProfileLock.get()))
                LogLine(Translate("Cannot save the profile") + QLatin1Char(' ') + Profile->FileName, 1);
        }
        ExecuteActions(Profile->GetActionsAfter(), false);
        const auto line = [this](const char* caption, const QString& value) {
            LogLine(SummaryCaption(caption, Simulated) + QStringLiteral(": ") + value);
        };
        LogLine(QString(89, QLatin1Char('-')), 5);
        LogLine(SummaryCaption("Summary", Simulated) + QLatin1Char(':'));
        line("Files deleted", QString::number(CleanupFilesDeleted));
        line("Folders deleted", QString::number(CleanupFoldersDeleted));
        line("Registry keys deleted", QString::number(CleanupKeysDeleted));
        if (!CleanupValues.isEmpty())
            line("Registry key values deleted", QString::number(CleanupValuesDeleted));
        line("Size", FormatFileSize(0, nullptr, CleanupBytesDeleted));
        // Registry failures are counted with a size of 0, so the second size line can be missing
        // although failures are reported.
        if (Progress.FailedFiles > 0) {
            line("Failed to delete", QString::number(Progress.FailedFiles));
            if (Progress.FailedSize > 0)
                line("Size", FormatFileSize(0, nullptr, Progress.FailedSize));
        }
        break;
    }
    case 1:
        ExecuteActions(Profile->GetActionsOnError(), true);
        break;
    default:
        break;
    }
}

// Works in two phases, files first and folders after, since a folder can only become empty once
// its files are gone. A file that cannot be deleted is logged and counted, and the loop goes on
// with the next one.
void TBackupThread::CleanupFiles()
{
    CurrentItem = nullptr;
    SetStatusText(Translate("Deleting files..."));
    SetStatusDetail(QString());
    LogLine(Translate("Deleting files..."));
    ItemStepsTotal = 100;
    ItemStepsDone = 1;
    UpdateProgress(false);

    const QString tempFolder = Settings ? Settings->TempFolder : QString();
    // After a backup part only what it gathered, unchanged since, is deleted.
    QHash<QString, const TJobFileListItem*> backedUp;
    // The hash holds pointers into BackupFileList, so that list must not change while the loop
    // below runs.
    if (Profile->BackupFirst)
        for (int i = 0; i < BackupFileList.Count(); ++i)
            backedUp.insert(BackupFileList.GetItem(i)->Path, BackupFileList.GetItem(i));
    for (int i = 0; i < CleanupFileList.Count() && JobRunning(); ++i) {
        const QString path = CleanupFileList.GetItem(i)->Path;
        QString stored;
        GetFileStoragePath(path, false, stored); // keeps the current item right, through "$DATA"
        // The job's own staging and the program's temporary files are never cleaned.
        if (stored.isEmpty() || IsInJobFolder(path) || IsPathInside(path, tempFolder)
            || IsSamePath(path, tempFolder))
            continue;
        SetCurrentItem(path);
        pf::FileEntry entry;
        // The size serves the counts and the progress only. If the file cannot be read here it is
        // taken as 0 and the deletion is still tried.
        const int64_t size = pf::StatEntry(pf::NativePath(path), entry) ? entry.size : 0;
        if (Profile->BackupFirst) {
            const TJobFileListItem* now = CleanupFileList.GetItem(i);
            const TJobFileListItem* then = backedUp.value(path);
            // Both lists must agree on size and date. A file backed up with 1000 bytes and
            // gathered again with 1200 stays on disk, because the archive lacks its present
            // content; so does a file that appeared after the backup. Both count as failed.
            if (!then || then->Size != now->Size || then->FileDate != now->FileDate) {
                LogLine(QStringLiteral("[FILE] ") + Translate("Not deleted, not in the backup") + QStringLiteral(": ")
                            + path,
                        1);
                CountFile(3, false, size);
                continue;
            }
        }
        if (Profile->LogAllFiles)
            LogLine(QStringLiteral("[FILE]") + QLatin1Char(' ') + Translate("Deleting") + QStringLiteral(": ") + path,
                    5, 2);
        // Only the file the scan listed goes (shredded through a descriptor of that file), in the
        // folder the scan listed it in: never another put at its name or in its folder's place.
        const TJobFileListItem* listed = CleanupFileList.GetItem(i);
        // The simulation test comes first, so DeleteListedFile is not called in a simulated run,
        // yet the file is still counted as deleted.
        if (Simulated
            || DeleteListedFile(path, {listed->Device, listed->Inode}, Profile->SchredMode,
                                ScannedFolderOf(QFile::encodeName(pf::NativePath(path))))) {
            ++CleanupFilesDeleted;
            CleanupBytesDeleted += size;
        } else {
            LogLine(QStringLiteral("[FILE] ") + Translate("Failed to delete") + QStringLiteral(": ") + path, 1);
            CountFile(3, false, size);
        }
        // Progress moves by bytes, for failed files as well as deleted ones. With 500,000 of
        // 2,000,000 bytes done, StepsDone becomes 2500 + 1 = 2501. The test for zero avoids a
        // division by zero when the gathered files hold no bytes.
        if (!Profile->BackupFirst) {
            TransferDone += size;
            if (Progress.TotalSize != 0)
                StepsDone = int(qRound64(double(TransferDone) * 10000 / double(Progress.TotalSize))) + 1;
            UpdateProgress(false);
        }
    }

    // Runs backwards so that subfolders listed after their parent go first: with "C:\A\" at 0 and
    // "C:\A\B\" at 1, B is removed before A is tried.
    for (int i = CleanupFolders.size() - 1; i >= 0; --i) {
        // The files are still in place in a simulated run, so no folder has been emptied; the
        // folder count stays 0.
        if (Simulated)
            break;
        const QString& folder = CleanupFolders.at(i);
        if (Profile->LogAllFiles)
            LogLine(QStringLiteral("[FOLDER]") + QLatin1Char(' ') + Translate("Deleting") + QStringLiteral(": ")
                        + folder,
                    5, 2);
        // The identity is looked up by the folder's index, so CleanupFolders and CleanupFolderIds
        // must stay in step. A refusal is logged but not passed to CountFile, so the failure count
        // does not include it.
        if (pf::RemoveListedFolder(pf::NativePath(ExcludeTrailingBackslash(folder)), CleanupFolderIds.value(i)))
            ++CleanupFoldersDeleted;
        else
            LogLine(QStringLiteral("[FOLDER]") + QLatin1Char(' ') + Translate("Failed to delete") + QStringLiteral(": ")
                        + folder,
                    1);
    }
    SetCurrentItem(QString());
}

// Handles keys first and values second through one shared lambda, which takes the delete function
// and the counter to raise. Each loop stops before its next entry once the job is no longer
// running.
void TBackupThread::CleanupRegistry()
{
    const QString tag = QStringLiteral("[REGISTRY]") + QLatin1Char(' ');
    const auto clean = [&](const QString& path, bool (*remove)(const QString&), int& deleted) {
        SetCurrentItem(path);
        // In a simulated run the delete function is not called and the entry counts as deleted.
        // The "Deleting" line is written only after success, unlike for files, where it precedes
        // the attempt.
        if (!Simulated && !remove(path)) {
            LogLine(tag + Translate("Failed to delete") + QStringLiteral(": ") + path, 1);
            CountFile(3, false, 0);
            return;
        }
        ++deleted;
        if (Profile->LogAllFiles)
            LogLine(tag + Translate("Deleting") + QStringLiteral(": ") + path, 5, 2);
    };
    for (int i = 0; i < CleanupKeys.size() && JobRunning(); ++i)
        clean(CleanupKeys.at(i), &ClearKeyPath, CleanupKeysDeleted);
    // A value is stored as a pair of key path and value name, joined here into the single path the
    // delete function takes: "HKCU\Software\App" and "Version" give "HKCU\Software\App\Version".
    for (int i = 0; i < CleanupValues.size() && JobRunning(); ++i)
        clean(IncludeTrailingBackslash(CleanupValues.at(i).first) + CleanupValues.at(i).second, &DeleteValuePath,
              CleanupValuesDeleted);
    SetCurrentItem(QString());
}
