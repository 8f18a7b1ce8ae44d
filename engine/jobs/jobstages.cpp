// The archive stages of a backup (ZIP, 7-Zip, SQX), the filtering that precedes them, archive
// tests, the size and volumes of a new archive and its copy out of the temporary folder.
#include "jobs/backupthread.h"

#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "archivers/zevzipsetup.h"
#include "ftp/zevftp.h"
#include "foundation/vsslink.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/codepage.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/archiveitem.h"
#include "profile/zevstoredpathcheck.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profiles/archivelist.h"

#include <QFile>
#include <QMutexLocker>
#include <QScopeGuard>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

// Without a backslash lastIndexOf gives -1, so this returns the whole text and FolderPart an empty
// one. "D:\b\a.zip" is split into "a.zip" and "D:\b\"; the folder keeps its backslash so that a
// name can be appended directly.
QString FileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString FolderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// An empty path is answered here without asking the disk.
bool FileExists(const QString& path)
{
    return !path.isEmpty() && FileExistsLong(path);
}

} // namespace

// The archive path of a stage: in the target folder (in its work folder while the archive is
// unfinished there, else through the target folder held), or in a new "_comp" folder of the job
// folder when the profile compresses there first (local targets only). False after logging.
static bool MakeArchivePath(TBackupThread& job, QString& archivePath, QString& tempFolder)
{
    const TBackupSet& p = *job.Profile;
    const QString name = job.ArchiveBaseName + QLatin1Char('.') + p.ArchiveExtension;
    tempFolder.clear();
    // Asking for the stage folder can end the job, hence the test of the result right after it.
    const QString stage = job.ArchiveStageFolder();
    if (job.GetJobResult() != 0)
        return false;
    if (!p.CompUseTempDir || p.TargetLocationType != locLocalLan) {
        archivePath = stage + name;
        return true;
    }
    const QString folder = UniqueDirectoryName(job.JobFolder, QStringLiteral("_comp"), 0, true);
    if (folder.isEmpty()) {
        job.LogLine(job.Translate("Cannot create directory.") + QStringLiteral(" [E7234]"), 2);
        job.MarkJobFailed();
        return false;
    }
    // The backslash is needed because names are appended directly, here and in CopyArchiveFiles. A
    // tempFolder that is not empty also tells FinishArchiveStage that the archive still has to be
    // copied to the target.
    tempFolder = IncludeTrailingBackslash(folder);
    archivePath = tempFolder + name;
    return true;
}

// The start of the ZIP and 7-Zip stages: the files to store, then the archive path. False when
// the job stopped or the path could not be made.
static bool BeginArchiveStage(TBackupThread& job, QString& archivePath, QString& tempFolder)
{
    job.StorageStep = 2;
    job.SetStatusText(job.Translate("Checking files..."));
    job.SetStatusDetail(QString());
    job.ItemStepsTotal = job.ItemStepsDone = 10001;
    // Takes the files that need no storing out of BackupFileList, so the stages may read the list
    // only after this. If the job stops during the filtering the list stays unreduced, and the
    // test below keeps the stage from using it.
    job.FilterChangedFiles(job.BackupFileList);
    return job.JobRunning() && MakeArchivePath(job, archivePath, tempFolder);
}

// What the three stages share after the archive was written: the included count, the size, the
// test and the copy to the target.
static void FinishArchiveStage(TBackupThread& job, const QString& tag, const QString& createdSeparator,
                               const QString& missingCode, const QString& archivePath, const QString& tempFolder,
                               const std::function<void()>& freeArchiver)
{
    // The order counts: measure, free the archiver, test, copy, publish. Each step but the freeing
    // asks for the job's result again, so a failure in one keeps the later ones from running.
    TArchiveItem* item = job.NewArchiveItem;
    if (job.GetJobResult() == 0 && item) {
        // The number comes from the catalog's rows and not from the file list, so files that lost
        // their rows on the way are not counted.
        item->FilesIncluded = item->Catalog()->CIncluded()->GetRowCount();
        // With nothing included a missing archive is no error; the ZIP stage may have chosen to
        // write none.
        if (item->FilesIncluded > 0) {
            if (FileExists(archivePath)) {
                // Measured where the archive was written. With a temporary folder the target does
                // not hold the files yet.
                job.ArchiveSize = job.GetArchiveFilesSize(FolderPart(archivePath));
                job.CompressedSizeTotal += job.ArchiveSize; // every volume
                if (job.Profile->LogDetailed)
                    job.LogLine(tag + job.Translate("File created") + createdSeparator + FileNamePart(archivePath), 5);
            } else {
                job.LogLine(tag + job.Translate("Cannot create file") + QStringLiteral(": ") + job.ShownPath(archivePath)
                                + QLatin1Char(' ') + missingCode,
                            2);
                job.MarkJobFailed();
            }
        }
    }
    // Runs for failed and cancelled jobs too, and before the test, because TestArchive sets up an
    // archiver of its own.
    freeArchiver();
    if (job.GetJobResult() == 0 && item && job.Profile->TestArchiveEnabled && item->FilesIncluded > 0
        && job.TestArchive(item, archivePath, false) != 0)
        job.MarkJobFailed();
    // Complete and tested: to the target (through its work folder), then under the final names.
    if (job.GetJobResult() == 0 && !tempFolder.isEmpty())
        job.CopyArchiveFiles(tempFolder, job.ArchiveStageFolder());
    // The result is asked for again because the copy just above can fail the job, and an
    // incomplete set of files must not get the final names.
    if (job.GetJobResult() == 0)
        job.PublishArchiveFiles();
}

// ---- ZIP ----------------------------------------------------------------------------------------

void TBackupThread::CreateZipArchive()
{
    SetupZipArchiver(false);
    TZEVZIP* zip = FZip.get();
    TZipArchiver& a = *zip->Archiver;
    QString archivePath, tempFolder;
    if (!BeginArchiveStage(*this, archivePath, tempFolder)) {
        FreeZipArchiver();
        return;
    }
    a.FileMasks().clear();
    for (int i = 0; i < BackupFileList.Count(); ++i)
        a.FileMasks().append(BackupFileList.GetItem(i)->GetDisplayPath());
    a.ExclusionMasks().clear();
    SetStatusText(Translate("Verifying files..."));

    // SetupZipArchiver has already set this back end up once. The second pass says that an archive
    // is to be created and how many bytes to expect, and its report supplies the lines logged
    // below.
    TZEVZipSetup setup;
    setup.JobKind = TBackupJobKind(JobKind);
    setup.JobFolder = JobFolder;
    setup.JobThread = this;
    setup.CreateArchive = true;
    setup.ByteTotal = Progress.TotalSize;
    const TZEVZipSetupReport report = SetupZipBackEnd(*zip, *Profile, setup);
    if (Profile->LogDetailed && Profile->CompRatio > 0 && !Profile->ZipNoCompressionFilters.isEmpty())
        LogLine(QStringLiteral("[ZIP] Files stored without compression: ") + Profile->ZipNoCompressionFilters, 5);
    for (const QString& line : report.Details)
        LogLine(line, 5);
    for (const QString& line : report.Warnings)
        LogLine(QStringLiteral("[ZIP] ") + line, 1);
    zip->SetArchiveName(archivePath);
    NewArchiveFileName = FileNamePart(archivePath);

    // A file left under this name would otherwise pass for the new archive when FinishArchiveStage
    // looks whether it exists.
    pf::RemoveJobFile(pf::NativePath(archivePath));
    if (FArchiveHoldsNothing) {
        // Only the catalog would be stored, and an archive without files is dropped: the stage
        // says what it would have said and writes nothing.
        SetStatusText(Translate("Compressing files..."));
        LogLine(QStringLiteral("[ZIP] ") + Translate("Compressing files..."));
        ReleaseSnapshot();
        FinishArchiveStage(*this, QStringLiteral("[ZIP] "), QStringLiteral(": "), QStringLiteral("E5305"), archivePath,
                           tempFolder, [this] { FreeZipArchiver(); });
        return;
    }
    try {
        a.OpenArchiveWithMode(zevb::zip::fmCreate);
        if (!ArchiveComment.isEmpty()) {
            // The comment has a try of its own so that a failure to set it does not reach the
            // outer handler, which would fail the whole backup.
            try {
                a.SetArchiveComment(pf::ToAnsi(ArchiveComment.join(QStringLiteral("\r\n"))));
            } catch (...) {
            }
        }
        // Each listed file is taken once, as itself: a name holding "*" or "?" is scanned as a
        // mask by the component, which must not add the other files it matches.
        FZipPendingAdds.clear();
        for (const QString& mask : std::as_const(a.FileMasks()))
            ++FZipPendingAdds[mask];
        // The flag is on only while AddFilesChecked runs, and the handler below clears it as well.
        // FZipPendingAdds holds counts, so a path listed twice stands at 2.
        FZipFilterAdds = true;
        zip->AddFilesChecked();
        FZipFilterAdds = false;
        FailUntakenZipAdds(&a);
    } catch (...) {
        FZipFilterAdds = false;
        // After a cancel an exception is no news. Only a job that has no result yet logs the error
        // and is marked as failed.
        if (GetJobResult() == 0) {
            LogLine(QStringLiteral("[ZIP] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                        + ZipWriteCause(zip->FailureCode()) + QStringLiteral(" [E5301]"),
                    2);
            MarkJobFailed();
        }
    }
    // Closes the archive whether or not the adding threw. A failed commit shows only here, in
    // LastCloseError; the test of the job's result keeps an error already logged above from being
    // logged twice.
    a.CloseArchive();
    // A batch whose commit failed at the close leaves no archive that can be trusted.
    if (!a.LastCloseError().isEmpty() && GetJobResult() == 0) {
        LogLine(QStringLiteral("[ZIP] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                    + ZipWriteCause(zip->FailureCode()) + QStringLiteral(" [E5301]"),
                2);
        MarkJobFailed();
    }
    // The sources have been read by now, so the snapshot need not last through the test and the
    // copy to the target.
    ReleaseSnapshot();
    FinishArchiveStage(*this, QStringLiteral("[ZIP] "), QStringLiteral(": "), QStringLiteral("E5305"), archivePath,
                       tempFolder, [this] { FreeZipArchiver(); });
}

// ---- 7-Zip --------------------------------------------------------------------------------------

void TBackupThread::Create7ZipArchive()
{
    Setup7ZipArchiver(false);
    TZEV7ZIP* z = F7Zip.get();
    QString archivePath, tempFolder;
    if (!BeginArchiveStage(*this, archivePath, tempFolder)) {
        Free7ZipArchiver();
        return;
    }
    ItemStepsTotal = BackupFileList.Count();
    z->FileList.clear();
    for (int i = 0; i < BackupFileList.Count(); ++i) {
        if (i > 0) {
            ItemStepsDone = i;
            UpdateItemProgress();
        }
        if (!JobRunning()) {
            Free7ZipArchiver();
            return;
        }
        TJobFileListItem& entry = *BackupFileList.GetItem(i);
        // The list takes display paths, and the loop further down removes unreadable files by the
        // same text.
        z->FileList.append(entry.GetDisplayPath());
        GetFileStoragePath(entry.Path, false, entry.StoragePath);
        // Files are entered as stored before the library runs, because the catalog goes into the
        // same archive and has to be complete by then.
        RecordJobFileInCatalogs(entry, entry.StoragePath, true);
    }
    // The library takes each file's size before it reads any, and an empty file is never read:
    // the catalog is written out now, after the files that cannot be read have lost their rows.
    const QString catalogFile = JobFolder + kCatalogName;
    bool catalogListed = false;
    for (int i = 0; i < BackupFileList.Count(); ++i) {
        const TJobFileListItem& entry = *BackupFileList.GetItem(i);
        // The catalog is not opened on trial. Its storage path is asked for after the loop, when
        // the rows of unreadable files are gone.
        if (entry.Path == catalogFile) {
            catalogListed = true;
            continue;
        }
        const QString display = entry.GetDisplayPath();
        // A trial only: the descriptor is closed again at once, and the library opens the file
        // itself later.
        const int readable = pf::OpenBackupFile(display, pf::NativePath(display), FSourceLookup);
        if (readable < 0) {
            SevenZipFileOpenError(z, display, entry.Size);
            // Takes out one occurrence, so a path listed twice loses one for each trial that
            // fails.
            z->FileList.removeOne(display);
        } else {
            ::close(readable);
        }
    }
    QString catalogStored;
    if (catalogListed)
        GetFileStoragePath(catalogFile, true, catalogStored);
    // Files left out from here on are still rows of the catalog just written.
    const int unreadBefore = SevenZipUnread;
    SetStatusText(Translate("Verifying files..."));
    // A negative size becomes 0, which stands for an archive without volumes.
    const uint32_t volumeSize = uint32_t(qMax<int64_t>(0, int64_t(Profile->VolumeSize)));
    z->SetVolumeSize(volumeSize);
    z->SetArchiveName(archivePath);
    NewArchiveFileName = FileNamePart(archivePath);
    z->CompressionLevel = SevenZipLevelOfRatio(Profile->CompRatio);
    z->Solid = false;
    const QString password = Profile->CompEncrypt ? Profile->GetCompPassword() : QString();
    z->Password = password;
    // Without a password the header stays unencrypted, whatever the profile asks for.
    z->HeaderEncryption = !password.isEmpty() && Profile->SevenZipCompHEncrypt;
    // Cleared so that the code read after Compress can only come from this stage's writing.
    z->LastOSError = 0;

    pf::RemoveJobFile(pf::NativePath(archivePath));
    // The library names no overall start: the headline says so before the first file.
    SevenZipFileBegin(z, QString(), 0);
    try {
        z->Compress();
        // A failure shows in two ways: as a code left in LastOSError, which gives a cause to log,
        // or as an exception, which gets the plain message.
        const int code = z->LastOSError.load();
        if (code != 0) {
            const int cause = SayDiskWriteCause(QStringLiteral("[7z] "), code);
            LogLine(QStringLiteral("[7z] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                        + DiskWriteWords(cause) + QStringLiteral(" E5302:") + QString::number(cause),
                    2);
            MarkJobFailed();
        }
    } catch (...) {
        if (GetJobResult() == 0) {
            LogLine(QStringLiteral("[7z] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                        + QStringLiteral(" E5301"),
                    2);
            MarkJobFailed();
        }
    }
    // A file left out after the catalog was written (gone before or while the library read it):
    // the archive's catalog is written again without its row, so it lists only what the archive holds.
    if (GetJobResult() == 0 && SevenZipUnread != unreadBefore && !catalogStored.isEmpty()) {
        // The path itself is not used. The call is made to have the catalog written out anew
        // before ReplaceEntry takes it into the archive.
        QString stored;
        GetFileStoragePath(catalogFile, true, stored);
        // Only 0 counts as success. An exception leaves the -1, and a job that got a result while
        // the catalog was written skips the replacement.
        int replaced = -1;
        try {
            replaced = GetJobResult() == 0 ? z->ReplaceEntry(catalogStored, catalogFile) : -1;
        } catch (...) {
        }
        if (replaced != 0 && GetJobResult() == 0) {
            LogLine(QStringLiteral("[7z] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                        + DiskWriteWords(z->LastOSError.load()) + QStringLiteral(" E5302:")
                        + QString::number(z->LastOSError.load()),
                    2);
            MarkJobFailed();
        }
    }
    if (GetJobResult() == 0) {
        // Starts as false, so an exception while reading counts as an unreadable archive.
        bool readable = false;
        try {
            readable = z->IsArchiveReadable();
        } catch (...) {
        }
        if (!readable) {
            LogLine(QStringLiteral("[7z] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                        + QStringLiteral(" E5302"),
                    2);
            MarkJobFailed();
        }
    }
    // With volumes the first file carries a number: "b.7z" becomes "b.7z.001". The archive item,
    // the main catalog, the back end and archivePath all have to follow, because
    // FinishArchiveStage looks for the file under archivePath and the test opens it there.
    if (volumeSize > 0) {
        const QString volume = QStringLiteral(".001");
        if (NewArchiveItem) {
            // The main catalog's rows follow the archive to its final name.
            const QString before = NewArchiveItem->FileName;
            // The name without the suffix is kept in "before", since the update finds the rows by
            // it.
            NewArchiveItem->FileName += volume;
            TZEVBMainCatalog& main = Profile->MainCatalog();
            if (main.Database && Profile->ManageVersions && !Simulated)
                main.Database->ExecSQL(QStringLiteral("UPDATE ") + main.FileTable.TableName
                                           + QStringLiteral(" SET FPWT04 = ? WHERE FPWT04 = ?"),
                                       {NewArchiveItem->FileName, before});
        }
        NewArchiveFileName += volume;
        z->SetArchiveName(z->GetArchiveName() + volume);
        archivePath += volume;
    }
    ReleaseSnapshot();
    FinishArchiveStage(*this, QStringLiteral("[7z] "), QStringLiteral(" "), QStringLiteral("[E5505]"), archivePath,
                       tempFolder, [this] { Free7ZipArchiver(); });
}

// ---- SQX ----------------------------------------------------------------------------------------

void TBackupThread::CreateSqxArchive()
{
    // Unlike the other two stages, this one makes the path before filtering and sets up the
    // archiver only afterwards, so the early return has nothing to free.
    QString archivePath, tempFolder;
    if (!MakeArchivePath(*this, archivePath, tempFolder))
        return;
    SetupSQXArchiver(false);
    TZEVSQX* q = FSQX.get();
    StorageStep = 2;
    SetStatusText(Translate("Checking files..."));
    SetStatusDetail(QString());
    ItemStepsTotal = ItemStepsDone = 100;
    FilterChangedFiles(BackupFileList);
    q->FileList.clear();
    for (int i = 0; i < BackupFileList.Count(); ++i)
        q->FileList.append(BackupFileList.GetItem(i)->GetDisplayPath());
    // A job that stopped while filtering skips the writing but still runs to the end of the
    // method, where the snapshot and the archiver are freed.
    if (JobRunning()) {
        q->CompressionRatio = Profile->CompRatio;
        q->VolumeSize = uint32_t(qMax<int64_t>(0, int64_t(Profile->VolumeSize)));
        q->StorePaths = true;
        const QString password = Profile->CompEncrypt ? Profile->GetCompPassword() : QString();
        // The header has a password of its own here, while the 7-Zip stage uses the one password
        // for both.
        const QString header = Profile->CompHEncrypt ? Profile->GetCompHPassword() : QString();
        q->Password = password;
        q->HeaderPassword = header;
        q->SetArchiveName(archivePath);
        NewArchiveFileName = FileNamePart(archivePath);
        StepsTotal = 10001;
        StepsDone = 1;
        SetStatusText(Translate("Compressing files..."));
        LogLine(QStringLiteral("[SQX] ") + Translate("Compressing files..."));
        // A stale archive of the same name must not pass for the new one.
        const bool gone = pf::RemoveJobFile(pf::NativePath(archivePath)) || !FileExists(archivePath);
        // Starts as a failure: if the stale file could not be removed, AddFiles is not called and
        // the -1 leads to the error below.
        int32_t answer = -1;
        bool raised = false;
        if (gone) {
            try {
                answer = q->AddFiles();
            } catch (...) {
                raised = true;
            }
        }
        if ((raised || answer != 0) && GetJobResult() == 0) {
            // A library that did not load is reported first, so the general message that follows
            // has its cause above it.
            if (!q->LoadError().isEmpty())
                LogLine(QStringLiteral("[SQX] ") + q->LoadError(), 2);
            LogLine(QStringLiteral("[SQX] ") + Translate("Cannot create file") + QStringLiteral(": ") + ShownPath(archivePath)
                        + QStringLiteral(" E5401"),
                    2);
            MarkJobFailed();
        }
    }
    ReleaseSnapshot();
    FinishArchiveStage(*this, QStringLiteral("[SQX] "), QStringLiteral(" "), QStringLiteral("E5405"), archivePath,
                       tempFolder, [this] { FreeSQXArchiver(); });
}

// ---- filtering ----------------------------------------------------------------------------------

void TBackupThread::FilterChangedFiles(TJobFileList& list)
{
    // Reduces the list to the files that must be stored. The loop only marks entries in "keep",
    // and Retain removes the others in one step at the end, so indexes stay valid meanwhile.
    // Unchanged files leave the list but are still recorded in the catalogs.
    ItemStepsTotal = list.Count();
    ItemStepsDone = 1;
    SetCurrentItem(QString());
    const TBackupSet& p = *Profile;
    bool keepsNames;
    // On a flat FTP target it depends on the server's session whether names outside the ANSI code
    // page survive. Without a session the answer is no, and such files are refused.
    if (p.TargetLocationType == locFTP && p.ArchiveStorageType == storeFlat) {
        TZEVFTP* session = GetFTPSession(Profile->GetTargetFTPConnectionParams(), true, false);
        keepsNames = session && session->Utf8Names();
    } else
        keepsNames = p.KeepsNonAnsiNames();
    const QString catalogFile = JobFolder + kCatalogName;
    // A local ZIP archive of a managed backup that would hold nothing but its catalog is dropped
    // after it was written (see RunBackup). Until a file to store turns up, the rows of unchanged
    // files are held back; when none does, they and the archive are not written at all.
    FArchiveHoldsNothing = false;
    FHeldExternRows.clear();
    FHoldExternRows = JobKind == jkBackup && p.BackupSetType == bsBackup && !Simulated && NewArchiveItem
                      && (VersionType == bkIncremental || VersionType == bkDifferential)
                      && p.ArchiveStorageType == storeCompress && p.JobType == jtZip
                      && p.TargetLocationType == locLocalLan && p.ManageVersions && !p.AllowEmptyArchive
                      && !p.CompUseTempDir;
    bool catalogKept = false;
    QString lastFolder;
    // The flags are false until an entry has passed all tests, so each "continue" in the loop
    // means that the entry is dropped.
    std::vector<bool> keep(size_t(list.Count()), false);
    for (int i = 0; i < list.Count(); ++i) {
        if (!JobRunning())
            break;
        TJobFileListItem& entry = *list.GetItem(i);
        const QString display = entry.GetDisplayPath();
        const QString folder = FolderPart(display);
        // The display follows folders and not files: ten files in a row from one folder cause one
        // update.
        if (folder != lastFolder) {
            lastFolder = folder;
            ItemStepsDone = i;
            SetCurrentItem(Translate("Checking : ") + folder);
            UpdateItemProgress();
        }
        entry.StoragePath.clear();
        // A refused file costs a warning and counts as skipped, but the job goes on with the next
        // one.
        auto refuse = [&] {
            LogLine(Translate("Failed to copy") + QStringLiteral(": ") + display + QStringLiteral(" [E5211]"), 1);
            ++Progress.ArchiveSkippedFiles;
            CountFile(3, false, entry.Size);
        };
        // The file's own name is tested here and the stored name again further down, because
        // GetFileStoragePath can return a different text. The catalog is exempt from this first
        // test.
        if (!keepsNames && entry.Path != catalogFile && !pf::IsAnsiRepresentable(display)) {
            refuse();
            continue;
        }
        QString stored;
        GetFileStoragePath(entry.Path, false, stored);
        // An entry without a storage path is left out with no message from here.
        if (stored.isEmpty())
            continue;
        // The catalog is not compared and always goes on to be stored. Another file found
        // unchanged is recorded with false, where the 7-Zip stage passes true for the files it
        // stores.
        if (stored != kCatalogName && !IsJobFileChanged(entry, stored)) {
            RecordJobFileInCatalogs(entry, stored, false);
            continue;
        }
        if (!keepsNames && !pf::IsAnsiRepresentable(stored)) {
            refuse();
            continue;
        }
        entry.StoragePath = stored;
        keep[size_t(i)] = true;
        // The first real file proves that the archive will hold something, so the rows held back
        // are written now. The catalog does not count, or every run would seem to have files.
        if (FHoldExternRows && entry.Path != catalogFile)
            WriteHeldExternRows();
        catalogKept = catalogKept || entry.Path == catalogFile;
    }
    // After a stop the entries not yet visited still have false flags, and Retain would drop them
    // unchecked.
    if (JobRunning())
        list.Retain(keep);
    // The index belongs to the job's own list, so filtering another list leaves it alone.
    if (&list == &BackupFileList)
        IndexBackupSources();
    if (FHoldExternRows) {
        // A single entry that is the catalog means there is nothing to store. With one changed
        // file the count is 2 and the archive is written.
        FArchiveHoldsNothing = JobRunning() && catalogKept && list.Count() == 1;
        FHoldExternRows = false;
        FHeldExternRows.clear();
        // Clearing alone may keep the memory of a long list.
        FHeldExternRows.shrink_to_fit();
    }
    SetCurrentItem(QString());
}

// ---- volumes, size and copy -----------------------------------------------------------------------

void TBackupThread::ListArchiveVolumes()
{
    if (!NewArchiveItem)
        return;
    TZEVBFileCatalog* volumes = NewArchiveItem->GetArchiveVolumeCollection();
    // Emptied before the volume size is looked at, so an archive without volumes ends with an
    // empty collection and not with older rows.
    volumes->Clear();
    if (Profile->VolumeSize <= 0)
        return;
    // The volumes the archive's own headers count: a user's file of a volume's name is none.
    const QString folder = HeldTargetFolder();
    if (folder.isEmpty())
        return;
    for (const QString& name : WrittenVolumeNames(folder, *NewArchiveItem, true)) {
        pf::FileEntry entry;
        // A volume that cannot be looked up gets no row; the others are still listed.
        if (!pf::StatEntry(pf::NativePath(folder + name), entry))
            continue;
        TZEVBFileInfo* row = volumes->Add();
        row->Path = name;
        row->Size = entry.size;
    }
}

// Adds up the archive's files in the folder, volumes included; an empty folder stands for the held
// target folder. Volumes of 700, 700 and 200 bytes give 1600. Files that cannot be looked up add
// nothing, so 0 may also mean that none was found.
int64_t TBackupThread::GetArchiveFilesSize(const QString& folder)
{
    const QString where = folder.isEmpty() ? HeldTargetFolder() : folder;
    int64_t total = 0;
    if (!NewArchiveItem || where.isEmpty())
        return total;
    for (const QString& name : WrittenVolumeNames(where, *NewArchiveItem, Profile->VolumeSize > 0)) {
        pf::FileEntry entry;
        if (pf::StatEntry(pf::NativePath(where + name), entry))
            total += entry.size;
    }
    return total;
}

void TBackupThread::CopyArchiveFiles(const QString& sourceFolder, const QString& targetFolder)
{
    if (!NewArchiveItem)
        return;
    if (Profile->LogDetailed) {
        QString shown = targetFolder;
        if (shown.endsWith(QLatin1Char('\\')))
            shown.chop(1);
        LogLine(Translate("Copying archive to: ") + shown, 5);
    }
    const QStringList names = WrittenVolumeNames(sourceFolder, *NewArchiveItem, Profile->VolumeSize > 0);
    // Never over a file this run did not write: one of a name to copy there stops the copy before
    // anything is written, and is kept.
    const auto refuse = [&](const QString& name) {
        // Serves the check before the copy and also a file that turns up during it. It marks the
        // job as failed, which makes the guard below remove the volumes already copied.
        LogLine(QStringLiteral("[COPY] ")
                    + Translate("A file of the archive's name is already there and is no file this run wrote; "
                                "nothing was copied over it and it is kept")
                    + QStringLiteral(": ") + ShownPath(targetFolder + name),
                2);
        MarkJobFailed();
    };
    for (const QString& name : names) {
        pf::FileEntry entry;
        if (pf::StatEntry(pf::NativePath(targetFolder + name), entry))
            return refuse(name);
    }
    // What this copy wrote goes again when it fails: through the folder it was written in, each
    // file only while its name still leads to the file written.
    const int folderFd = ::open(QFile::encodeName(pf::NativePath(targetFolder)).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The identity noted after each copy tells this run's file from another that has taken its
    // name since. If the folder could not be opened, nothing is noted and nothing is removed.
    QList<std::pair<QByteArray, pf::FileIdentity>> written;
    // Runs on every way out once the folder was opened. After a success it only closes the
    // descriptor.
    const auto dropCopies = qScopeGuard([&] {
        if (GetJobResult() != 0)
            for (const auto& [raw, identity] : std::as_const(written))
                pf::RemoveFileIfSame(folderFd, raw, identity);
        if (folderFd >= 0)
            ::close(folderFd);
    });
    for (const QString& name : names) {
        if (!JobRunning())
            return;
        SetCurrentItem(name);
        if (Profile->LogAllFiles)
            LogLine(QStringLiteral("[COPY]") + QLatin1Char(' ') + Translate("Copying") + QStringLiteral(": ") + name,
                    5, 2);
        // Reset so that the code read below belongs to this file and not to an earlier copy.
        LastCopyError = 0;
        // The flag covers the time between the check above and this copy: a file that appeared
        // meanwhile makes the copy fail instead of being overwritten.
        const bool copied = CopyFileWithProgress(sourceFolder + name, targetFolder + name, COPY_FILE_FAIL_IF_EXISTS,
                                                 nullptr, [this](int64_t total, int64_t done, bool start) {
                                                     return CopyProgressItem(total, done, start);
                                                 });
        if (copied) {
            const QByteArray raw = QFile::encodeName(name);
            struct stat st {};
            // Only a regular file is noted. If a symbolic link has taken the name, it is not
            // followed and not noted, so the guard leaves it alone.
            if (folderFd >= 0 && ::fstatat(folderFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                written << std::pair{raw, pf::FileIdentity::Of(st)};
            continue;
        }
        if (GetJobResult() != 0)
            return; // cancelled
        // The numbers are Windows error codes, the form in which CopyOnce leaves its errors: 112
        // is a full disk, 80 and 183 a name already taken.
        if (LastCopyError == 112)
            LogLine(QStringLiteral("[COPY] ") + Translate("There is not enough space on the disk."), 2);
        else if (LastCopyError == 80 || LastCopyError == 183)
            return refuse(name); // came meanwhile
        else
            LogLine(QStringLiteral("[COPY]") + QLatin1Char(' ') + Translate("Failed to copy") + QStringLiteral(": ")
                        + name + QStringLiteral(" [E2300:") + QString::number(LastCopyError) + QLatin1Char(']'),
                    2);
        // The first file that fails ends the copy, since a set with a volume missing is of no use.
        MarkJobFailed();
        return;
    }
}

// ---- testing ------------------------------------------------------------------------------------

int TBackupThread::TestArchive(TArchiveItem* archiveItem, const QString& archivePath, bool totalsFromItem)
{
    // Returns 0 when the archive passed or there is nothing to test, 2 when the job has a result
    // of its own, 133 when the archive does not open, 135 when the file is missing, 150 when it is
    // damaged, and 3 after another exception. FinishArchiveStage treats any code but 0 as a
    // failure.
    if ((archiveItem && archiveItem->AIType == archFolder) || archivePath.isEmpty())
        return 0;
    // The stages pass false: the backup's own totals stay in place and the test is announced. With
    // true the totals are those of the archive item, or 0 without one.
    if (totalsFromItem) {
        Progress.TotalFiles = archiveItem ? archiveItem->FilesIncluded : 0;
        Progress.TotalSize = archiveItem ? archiveItem->CompressedSize : 0;
    } else {
        SetStatusText(Translate("Testing archive"));
        SetStatusDetail(QString());
        LogLine(Translate("Testing archive") + QStringLiteral("..."));
    }
    if (!FileExists(archivePath)) {
        LogLine(Translate("File does not exists ") + QStringLiteral(": ") + ShownPath(archivePath));
        return 135;
    }
    // Without an item the format is unknown, so the file's existence is all that is checked.
    if (!archiveItem)
        return 0;
    QString tag;
    switch (archiveItem->AIType) {
    case archZip: tag = QStringLiteral("[ZIP] "); break;
    case archSQX: tag = QStringLiteral("[SQX] "); break;
    case arch7Zip: tag = QStringLiteral("[7z] "); break;
    default: return 0;
    }
    StepsTotal = ItemStepsTotal = 10001;
    StepsDone = ItemStepsDone = 1;
    SetCurrentItem(QString());
    Progress.Phase = jpArchiving;
    UpdateProgress(true);
    RaisePhaseEvent();
    // Counts for this test alone, because the verdict for ZIP and 7-Zip at the end rests on it.
    CorruptedFiles = 0;
    const QString password = Profile->CompEncrypt ? Profile->GetCompPassword() : QString();
    int code = 0;
    int32_t sqxAnswer = 0;
    // Cleared after the catch, so an exception cannot leave it switched on.
    FArchiveTesting = true;
    try {
        switch (archiveItem->AIType) {
        case archZip: {
            // The setup method keeps an archiver it finds, so any old one goes first; otherwise
            // one wired for writing could be used for the test. The 7-Zip and SQX cases do the
            // same.
            FreeZipArchiver();
            SetupZipArchiver(true);
            TZipArchiver& a = *FZip->Archiver;
            FZip->SetArchiveName(archivePath);
            a.SetPassword(password.isEmpty() ? QByteArray() : ArchivePasswordBytes(password));
            a.FileMasks().clear();
            a.FileMasks().append(QStringLiteral("*"));
            // A directory that opens only by a repair is damaged: what the repair lost counts too.
            bool repaired = false;
            // A trial open with repair switched off: an exception means that only a repair can
            // open the archive. Repair is then switched on again for the real open below. Archives
            // in volumes skip the trial.
            if (archiveItem->VolumeSize == 0 && a.RebuildDamaged()) {
                a.SetRebuildDamaged(false);
                try {
                    a.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
                } catch (...) {
                    repaired = true;
                }
                a.CloseArchive();
                a.SetRebuildDamaged(true);
            }
            try {
                a.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
            } catch (...) {
                LogLine(QStringLiteral("[ZIP] ") + Translate("Cannot open file") + QStringLiteral(": ") + ShownPath(archivePath)
                            + QStringLiteral(" [E5303]") + ArchiveOpenNote(a.LastSystemError()),
                        2);
                code = 133;
            }
            if (code == 0) {
                int left = 0;
                try {
                    left = a.GetFileCount();
                    a.TestFiles();
                } catch (...) {
                    code = 3;
                }
                if (repaired) {
                    // Files the repair lost cannot be tested, so they are worked out: 10 included
                    // and 7 left give 3. At least 1 is counted, so that a damaged directory is not
                    // passed as sound even when no file is missing.
                    const int lost = std::max(archiveItem->FilesIncluded - left, 0);
                    LogLine(QStringLiteral("[ZIP] ") + Translate("The archive directory is damaged") + QStringLiteral(": ")
                                + archivePath,
                            2);
                    CorruptedFiles += std::max(lost, 1);
                }
                a.CloseArchive();
            }
            FreeZipArchiver();
            break;
        }
        case arch7Zip: {
            Free7ZipArchiver();
            Setup7ZipArchiver(true);
            F7Zip->SetArchiveName(archivePath);
            F7Zip->Password = password;
            F7Zip->HeaderEncryption = !password.isEmpty() && Profile->SevenZipCompHEncrypt;
            int answer = 0;
            try {
                answer = F7Zip->Test();
            } catch (...) {
                answer = -1;
            }
            // An archive that does not open is no archive at all.
            if (answer == -1 && GetJobResult() == 0) {
                LogLine(QStringLiteral("[7z] ") + Translate("Cannot open file") + QStringLiteral(": ") + ShownPath(archivePath)
                            + ArchiveOpenNote(F7Zip->ArchiveOpenError.load()),
                        2);
                code = 133;
            } else if (answer != 0 && CorruptedFiles == 0) {
                // The test failed although no file was counted. Without this one the count would
                // stay 0 and the archive would pass.
                ++CorruptedFiles;
            }
            Free7ZipArchiver();
            break;
        }
        case archSQX: {
            FreeSQXArchiver();
            SetupSQXArchiver(true);
            FSQX->SetArchiveName(archivePath);
            FSQX->Password = password;
            FSQX->HeaderPassword = Profile->CompHEncrypt ? Profile->GetCompHPassword() : QString();
            try {
                // SQX gives one answer for the whole archive instead of a count, so it is kept
                // apart and judged after the switch.
                sqxAnswer = FSQX->TestFiles();
            } catch (...) {
                sqxAnswer = -1;
            }
            FreeSQXArchiver();
            break;
        }
        default: break;
        }
    } catch (...) {
        code = 3;
    }
    FArchiveTesting = false;
    // Asked before the codes, because a cancel can also look like a failed test. A job with a
    // result of its own gets no verdict on the archive.
    if (GetJobResult() != 0)
        return 2;
    if (code != 0)
        return code;
    if (archiveItem->AIType == archSQX) {
        if (sqxAnswer != 0) {
            LogLine(tag + Translate("Archive is corrupted") + QLatin1Char('.'), 2);
            return 150;
        }
        LogLine(tag + Translate("No errors found during test operation") + QLatin1Char('.'));
        return 0;
    }
    // Only ZIP and 7-Zip get here, and for them no counted file means that the archive passed.
    if (CorruptedFiles == 0) {
        LogLine(tag + Translate("No errors found during test operation") + QLatin1Char('.'));
        return 0;
    }
    LogLine(tag + Translate("Errors were detected") + QLatin1Char('.') + QStringLiteral(" (")
                + Translate("%d corrupted file(s)").replace(QStringLiteral("%d"), QString::number(CorruptedFiles))
                + QLatin1Char(')'),
            2);
    LogLine(tag + Translate("Archive is corrupted") + QLatin1Char('.'), 2);
    return 150;
}

// ---- archivers freed after a stage ----------------------------------------------------------------

void TBackupThread::FreeZipArchiver()
{
    // FZip is filled and emptied under the same lock. Freeing twice does no harm, and it happens
    // when TestArchive follows a stage that has already freed its archiver.
    QMutexLocker lock(&FCancelLock);
    FZip.reset();
}

// The lock keeps CancelArchivers, which runs with it held, from calling Abort on an archiver that
// is being destroyed.
void TBackupThread::Free7ZipArchiver()
{
    QMutexLocker lock(&FCancelLock);
    F7Zip.reset();
}

// After this the next SetupSQXArchiver starts afresh, with a new copy of the library in the job
// folder.
void TBackupThread::FreeSQXArchiver()
{
    QMutexLocker lock(&FCancelLock);
    FSQX.reset();
}

// Called by the stages once their sources have been read. A later locked file would make
// OpenLockedFile start a new link, so this belongs after the last read of a source.
void TBackupThread::ReleaseSnapshot()
{
    QMutexLocker lock(&FCancelLock);
    FVSS.reset();
}
