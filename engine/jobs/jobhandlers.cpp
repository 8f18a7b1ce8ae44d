// The job's handlers of the archivers' events: stored names, progress, file failures, files that
// cannot be opened, and volume requests, for the ZIP component, the 7-Zip and the SQX back ends.
#include "jobs/backupthread.h"

#include "archivers/usqxrecords.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "profile/zevstoragepath.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <utility>

namespace pf = zevb::platform;
using zevb::sqx::kSqxTextField;
using zevb::sqx::TSqxCallbackRecord;

namespace {

// A progress percentage as hundredths, a value under 1 counting as 2.
int Hundredths(double progress)
{
    // Percentages from 1 to 100 give 100 to 10000, which stays inside the scale of 10001 set when
    // an operation starts; 37.256, for example, becomes 3726.
    return int(std::lround((progress < 1 ? 2 : progress) * 100));
}

// The length is bounded by the field's size, so a field filled to its last byte without a zero is
// not read past its end. The bytes are taken as ANSI text, the same form in which SqxAddFileStart
// writes the entry name.
QString FieldText(const char* field)
{
    return pf::FromAnsi(QByteArray(field, qsizetype(strnlen(field, size_t(kSqxTextField)))));
}

// Copies text with its terminating zero into a record field; false (field untouched) when it
// does not fit.
bool PutField(char* field, const QByteArray& text)
{
    // The comparison keeps one byte for the terminating zero: in a field of 272 bytes a text of
    // 271 fits and one of 272 is refused. A zero inside the text is refused too, since a reader
    // stopping at the first zero would see a shortened name.
    if (text.size() >= kSqxTextField || text.contains('\0'))
        return false;
    // Clearing the whole field supplies the terminating zero and wipes the tail of a longer
    // earlier text. An empty text therefore always succeeds and leaves an empty field, which the
    // handlers below use as their refusal.
    std::memset(field, 0, size_t(kSqxTextField));
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

} // namespace

// ---- ZIP ----------------------------------------------------------------------------------------

void TBackupThread::ZipStoreFile(TZABaseArchiver*, QString& fileName, uint32_t&, QByteArray&,
                                 const QString& originalFileName)
{
    // When no stored name is found, fileName comes back empty and the job is already marked
    // failed.
    fileName = StoredNameOfReadPath(originalFileName, QStringLiteral("[ZIP] Unknown error 1031"));
}

// Finds the list row whose display path is the path being read and derives the name under which
// the archive keeps it. The ZIP and 7-Zip handlers share it and differ in the line logged on
// failure.
QString TBackupThread::StoredNameOfReadPath(const QString& readPath, const QString& unknownLine)
{
    // The search is given the cursor of the last hit, and a hit moves the cursor. A miss leaves it
    // where it was, so one unknown path does not disturb the following lookups.
    const int i = BackupFileList.FindFrom(
        JobFileCursor, [&](const TJobFileListItem& e) { return e.GetDisplayPath() == readPath; });
    QString stored;
    if (i >= 0) {
        JobFileCursor = i;
        GetFileStoragePath(BackupFileList.GetItem(i)->Path, false, stored);
    }
    // A path without a row and a row without a storage path both end here: the job fails and the
    // caller gets an empty name.
    if (stored.isEmpty()) {
        LogLine(unknownLine, 2);
        MarkJobFailed();
        return stored;
    }
    const QString folder = FolderOfPath(readPath);
    // The folder is shown rather than the file, and only when it changes, so a run of files from
    // one folder causes a single update.
    if (folder != LastFolderShown) {
        LastFolderShown = folder;
        SetCurrentItem(folder);
        UpdateProgress(false);
    }
    return stored;
}

// Takes a file that could not be read back out of the catalogs, where its row may already have
// been written when its entry started. A path that is not in the list changes nothing.
void TBackupThread::RemoveRowsOfReadPath(const QString& readPath)
{
    const int i = BackupFileList.FindFrom(
        JobFileCursor, [&](const TJobFileListItem& e) { return e.GetDisplayPath() == readPath; });
    if (i < 0)
        return;
    JobFileCursor = i;
    const TJobFileListItem& entry = *BackupFileList.GetItem(i);
    QString stored = entry.StoragePath;
    // The row may not have its storage path filled in yet, so the path is worked out from the
    // source path as StoredNameOfReadPath does.
    if (stored.isEmpty())
        GetFileStoragePath(entry.Path, false, stored);
    if (!stored.isEmpty())
        RemoveFileFromCatalogs(stored);
}

// Lets through just the adds that are still expected. FZipPendingAdds holds a count for each name:
// a name with count 2 is confirmed twice, its record is erased at zero, and a third request is
// refused. Without the filter, or for other operations, confirm keeps the value it came with.
void TBackupThread::ZipConfirmAdd(const QString& fileName, TZAProcessOperation operation, bool& confirm)
{
    if (!FZipFilterAdds || (operation != poAdd && operation != poUpdate))
        return;
    const auto pending = FZipPendingAdds.find(fileName);
    confirm = pending != FZipPendingAdds.end();
    if (confirm && --pending.value() == 0)
        FZipPendingAdds.erase(pending);
}

void TBackupThread::FailUntakenZipAdds(TZABaseArchiver* sender)
{
    // The member is emptied before the loop, so what was left over from this run cannot be
    // confirmed or reported again later.
    const QHash<QString, int> untaken = std::exchange(FZipPendingAdds, {});
    // The loop ends as soon as the job has a result other than 0; the names still left are then
    // not reported.
    for (auto it = untaken.cbegin(); it != untaken.cend() && GetJobResult() == 0; ++it) {
        TZAAction action = fxaIgnore;
        // Error 12 with native error 0 leads ZipFileFailure into its branch for a file that cannot
        // be opened, so these names get the same log line and the same catalog cleanup as a real
        // open failure.
        ZipFileFailure(sender, it.key(), poAdd, 0, 12, QString(), action);
        // Never taken, it has no rows to take off: counted here as the file not stored.
        const int i = BackupFileList.FindFrom(
            -1, [&](const TJobFileListItem& e) { return e.GetDisplayPath() == it.key(); });
        // A name without a row is still counted, with size 0.
        CountFile(3, false, i < 0 ? 0 : BackupFileList.GetItem(i)->Size);
    }
}

void TBackupThread::ZipOverallProgress(TZABaseArchiver*, double progress, TZAProcessOperation operation,
                                       TZAProgressPhase phase, bool& cancel)
{
    if (phase == ppStart) {
        // The scale is 10000 steps plus one: by the byte formula below nothing done is step 1,
        // half is 5001 and all is 10001.
        StepsTotal = 10001;
        StepsDone = 1;
        TransferDone = 0;
        if ((operation == poAdd || operation == poUpdate) && (JobKind == jkBackup || JobKind == jkCleanup)
            && StorageStep == 2) {
            SetStatusText(Translate("Compressing files..."));
            LogLine(QStringLiteral("[ZIP] ") + Translate("Compressing files..."));
        } else if (operation == poExtract && JobKind == jkRestore && StorageStep == 4) {
            SetStatusText(Translate("Decompressing files..."));
            LogLine(QStringLiteral("[ZIP] ") + Translate("Decompressing files..."));
        }
        SetCurrentItem(QString());
        ItemStepsTotal = 10001;
    } else if (phase == ppProcess) {
        // In these steps several files share one overall bar, so each report is turned into bytes
        // and added to StepBytesDone. In the others the component's own percentage is shown
        // directly.
        if (StorageStep == 1 || StorageStep == 3) {
            // The component reports a share of the one file in work.
            const int64_t processed = std::llround(progress / 100 * double(TransferSize));
            // Only growth is added. With TransferSize 2000, a report of 25 gives 500 bytes and a
            // following 40 gives 800, adding 300; a repeated or lower value adds nothing.
            if (processed > TransferDone) {
                StepBytesDone += processed - TransferDone;
                TransferDone = processed;
            }
            // A total of 0 would divide by zero, so the bar then stays where it is.
            if (Progress.TotalSize != 0)
                StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
        } else {
            StepsDone = Hundredths(progress);
        }
        UpdateProgress(false);
    }
    // Set in every phase, this is how a stopped job reaches the component.
    cancel = !JobRunning();
}

void TBackupThread::ZipFileProgress(TZABaseArchiver* sender, const QString& fileName, double progress,
                                    TZAProcessOperation operation, TZAProgressPhase phase, bool& cancel)
{
    if (phase == ppStart) {
        ItemStepsDone = 1;
        const bool sync = Profile->BackupSetType == bsSync;
        switch (operation) {
        case poAdd:
        case poUpdate:
            // A synchronisation set shows and logs the name exactly as the component reports it,
            // without looking it up in BackupFileList.
            if (sync) {
                SetCurrentItem(fileName);
                if (Profile->LogAllFiles && !fileName.isEmpty())
                    LogLine(QStringLiteral("[ZIP] ") + Translate("Compressing") + QStringLiteral(": ") + fileName
                                + FileSizeSuffix(QFileInfo(pf::NativePath(fileName)).size()),
                            5, 2);
            } else if (StorageStep == 1) {
                SetCurrentItem(fileName);
            } else if (StorageStep == 2) {
                // The component names the entry it starts: the stored path given by ZipStoreFile.
                const int i = BackupFileList.FindFrom(
                    JobFileCursor, [&](const TJobFileListItem& e) { return e.StoragePath == fileName; });
                // An entry that is not in the list is neither recorded nor shown, and the
                // archiving goes on.
                if (i < 0)
                    break;
                JobFileCursor = i;
                const TJobFileListItem& entry = *BackupFileList.GetItem(i);
                QString stored, title;
                MapFileToStoragePath(entry.Path, true, stored, title);
                // The catalog row is written when the entry starts, before its content is known to
                // be readable. If the file then fails to open, ZipFileFailure removes it through
                // RemoveRowsOfReadPath.
                if (!stored.isEmpty())
                    RecordJobFileInCatalogs(entry, stored, true);
                SetCurrentItem(entry.Path);
                if (Profile->LogAllFiles && !title.isEmpty())
                    LogLine(QStringLiteral("[ZIP] ") + Translate("Compressing") + QStringLiteral(": ") + title
                                + FileSizeSuffix(entry.Size),
                            5, 2);
            }
            break;
        case poDelete:
        case poExtract:
            if (sync) {
                // Here the names are relative to the archiver's base folder. The item must be set
                // before the log line, which prints Progress.CurrentItem.
                SetCurrentItem(IncludeTrailingBackslash(sender->BaseDir()) + fileName);
                if (Profile->LogAllFiles)
                    LogLine(QStringLiteral("[ZIP] ")
                                + Translate(operation == poDelete ? "Deleting" : "Decompressing")
                                + QStringLiteral(": ") + Progress.CurrentItem,
                            5, 2);
            }
            break;
        case poTest: {
            // A test shows the folder of the entry, and sets it again only when it differs from
            // the one on display.
            const QString folder = FolderOfPath(StoragePathToDisplayPath(Profile, fileName));
            if (folder != Progress.CurrentItem)
                SetCurrentItem(folder);
            break;
        }
        default:
            break;
        }
    } else if (phase == ppProcess) {
        ItemStepsDone = Hundredths(progress);
        UpdateItemProgress();
    } else {
        // Any phase other than start and process counts as the end and fills the file's bar.
        ItemStepsDone = ItemStepsTotal;
        UpdateItemProgress();
    }
    cancel = !JobRunning();
}

// Sorts failures into those that cost one file and those that end the job. fxaIgnore lets the
// component go on with the next file; fxaAbort is paired here with MarkJobFailed.
void TBackupThread::ZipFileFailure(TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation,
                                   int nativeError, int errorCode, const QString&, TZAAction& action)
{
    const QString unknown = QStringLiteral("[ZIP] Unknown error E") + QString::number(errorCode) + QLatin1Char('N')
                            + QString::number(nativeError);
    auto abort = [&] {
        LogLine(unknown, 2);
        action = fxaAbort;
        MarkJobFailed();
    };
    // The archive's own write failed while it was made or changed: its cause is said, as the disk
    // gives it.
    if (nativeError == 46 && sender && (operation == poAdd || operation == poUpdate || operation == poDelete)) {
        // The cause is logged only while the job has no result yet, so a failure already reported
        // is not followed by a second line. The abort happens either way.
        if (GetJobResult() == 0)
            LogLine(QStringLiteral("[ZIP] ") + Translate("Cannot create file") + QStringLiteral(": ")
                        + ShownPath(sender->FileName()) + ZipWriteCause(sender->LastSystemError())
                        + QStringLiteral(" [E5301]"),
                    2);
        action = fxaAbort;
        MarkJobFailed();
        return;
    }
    switch (operation) {
    case poAdd:
    case poUpdate:
        // Error 12 is the one add failure that costs just the file; any other code ends the job.
        if (errorCode != 12) {
            abort();
            break;
        }
        if (const QString refused = RefusedSourceReason(fileName); !refused.isEmpty())
            LogLine(QStringLiteral("[ZIP] ") + refused + QStringLiteral(": ") + fileName, 2);
        else
            LogLine(QStringLiteral("[ZIP] Cannot open file: ") + fileName, 2);
        // The file's catalog row may exist since its entry started, and would otherwise name a
        // file the archive does not hold.
        RemoveRowsOfReadPath(fileName);
        action = fxaIgnore;
        break;
    case poDelete:
        abort();
        break;
    case poExtract:
        switch (errorCode) {
        case 4:
            // The mark makes ZipRequestVolume ask for the volume again even though a file of that
            // name exists.
            sender->setProperty("Tag", 1);
            LogLine(QStringLiteral("[ZIP] ") + fileName + QStringLiteral(" - ")
                        + (sender->LastEntryOverlaps() ? TZEVZIP::OverlapText() : Translate("CRC check failed")),
                    2);
            // A name here means that a volume was asked for earlier, so that volume may be the
            // cause. Only the part after the last backslash is logged; with no backslash,
            // lastIndexOf gives -1 and the whole name is used.
            if (!VolumeNameAsked.isEmpty())
                LogLine(QStringLiteral("[ZIP] Cannot read volume: ") + VolumeNameAsked.mid(
                            VolumeNameAsked.lastIndexOf(QLatin1Char('\\')) + 1),
                        2);
            action = fxaIgnore;
            break;
        case 9:
            LogLine(QStringLiteral("[ZIP] Cannot create file: ") + fileName
                        + TZEVZIP::SystemReason(sender ? sender->LastSystemError() : 0),
                    2);
            action = fxaIgnore;
            break;
        case 10:
            LogLine(QStringLiteral("[ZIP] Cannot create directory: ") + FolderOfPath(fileName), 2);
            action = fxaIgnore;
            break;
        default:
            abort();
            break;
        }
        break;
    case poTest:
        // Each failure in a test is counted and the test goes on, so one damaged entry does not
        // hide the ones after it.
        ++CorruptedFiles;
        if (errorCode == 4)
            LogLine(QStringLiteral("[ZIP] ") + fileName + QStringLiteral(" - ") + Translate("CRC check failed"), 2);
        else
            LogLine(QStringLiteral("[ZIP] ") + fileName + QStringLiteral(" - ") + Translate("The file is corrupt.")
                        + QStringLiteral(" E") + QString::number(errorCode) + QLatin1Char('N')
                        + QString::number(nativeError),
                    2);
        action = fxaIgnore;
        break;
    // For other operations the action stays as the component passed it in.
    default:
        break;
    }
}

void TBackupThread::ZipAddFileOpenError(TZABaseArchiver*, QString& fileName, bool& skipFile)
{
    // A file found unreadable is skipped, by the same check SevenZipLockedFile uses for the 7-Zip
    // back end.
    skipFile = LockedFileUnreadable(fileName);
}

void TBackupThread::ZipSyncConfirmFile(TZABaseArchiver*, const QString& fileName, TZAProcessOperation operation,
                                       bool&)
{
    // Only deletions are logged here, because ZipFileProgress reports the other operations. The
    // confirmation flag is not touched.
    if (operation == poDelete)
        LogLine(QStringLiteral("[ZIP] ") + Translate("Deleting") + QStringLiteral(": ") + fileName, 5, 2);
}

// Leaves the target name and the confirmation as the component set them.
void TBackupThread::ZipConfirmOverwrite(TZABaseArchiver*, const QString&, QString&, bool&) {}

void TBackupThread::ZipRequestVolume(TZABaseArchiver* sender, QString& volumeFileName, bool& cancel)
{
    // A volume that is already in place is taken without a question, unless a CRC failure has set
    // the mark.
    if (FileExistsLong(volumeFileName) && sender->property("Tag").toInt() == 0)
        return;
    // The mark serves for one question; left set, it would force a prompt for each later volume as
    // well.
    sender->setProperty("Tag", 0);
    VolumeNameAsked = volumeFileName;
    // The proposed name and the cleared answer flag have to be in place before PromptNextVolume,
    // and VolumeFileName is read back after it as the answer.
    VolumeFileName = volumeFileName;
    VolumeFileAnswered = false;
    PromptNextVolume();
    volumeFileName = VolumeFileName;
    cancel = !JobRunning();
}

// ---- 7-Zip --------------------------------------------------------------------------------------

void TBackupThread::SevenZipStoreName(TZEVCustom7ZIP*, QString& name)
{
    // The same string brings the read path in and takes the stored name out; it is empty after a
    // failed lookup.
    name = StoredNameOfReadPath(name, QStringLiteral("[7Z] Unknown error 1031"));
}

void TBackupThread::SevenZipFileStart(TZEVCustom7ZIP*, const QString& fileName, int64_t size)
{
    // Outside step 2 no file is being compressed into the archive from the job's list, so nothing
    // is shown or logged.
    if (StorageStep != 2 || fileName.isEmpty())
        return;
    QString source;
    StoragePathToSourcePath(fileName, source);
    SetCurrentItem(source);
    // Files in the job's own folder are shown as the current item but kept out of the log.
    if (Profile->LogAllFiles && !IsInJobFolder(source))
        LogLine(QStringLiteral("[7z] ") + Translate("Compressing") + QStringLiteral(": ") + source
                    + FileSizeSuffix(size),
                5, 2);
}

void TBackupThread::SevenZipFileBegin(TZEVCustom7ZIP*, const QString& fileName, int64_t size)
{
    if (StorageStep != 1 && StorageStep != 2)
        return;
    // A name announces one file, whose size becomes the divisor in SevenZipProgress. An empty name
    // announces the whole operation and sets up the bars.
    if (!fileName.isEmpty()) {
        TransferSize = size;
        TransferDone = 0;
        return;
    }
    // Step 1 resets the file's bar alone; the overall bar keeps running over the transfers made so
    // far.
    if (StorageStep == 1) {
        TransferDone = 0;
        ItemStepsTotal = 10001;
        return;
    }
    StepsTotal = 10001;
    StepsDone = 1;
    if (JobKind == jkBackup || JobKind == jkCleanup) {
        SetStatusText(Translate("Compressing files..."));
        LogLine(QStringLiteral("[7z] ") + Translate("Compressing files..."));
    }
    SetCurrentItem(QString());
    ItemStepsTotal = 10001;
}

void TBackupThread::SevenZipProgress(TZEVCustom7ZIP* sender, const QString&, int64_t fileDone, int64_t totalDone)
{
    // With 300 of 1200 bytes done this gives 2501. An empty file has size 0 and would divide by
    // zero, so the bar is left alone.
    if (TransferSize != 0)
        ItemStepsDone = int(std::llround(double(fileDone) * 10000 / double(TransferSize))) + 1;
    // In steps 1 and 3 only the difference since the last report is added, since the overall sum
    // spans several transfers. Elsewhere totalDone is already the full sum and replaces the old
    // value.
    if (StorageStep == 1 || StorageStep == 3) {
        StepBytesDone += fileDone - TransferDone;
        TransferDone = fileDone;
    } else {
        StepBytesDone = totalDone;
    }
    if (Progress.TotalSize != 0)
        StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
    UpdateProgress(false);
    // This event has no cancel parameter, so a stopped job calls Abort on the back end itself.
    if (!JobRunning())
        sender->Abort();
}

void TBackupThread::SevenZipTotalSize(TZEVCustom7ZIP*, int64_t) {}

void TBackupThread::SevenZipFileOpenError(TZEVCustom7ZIP*, const QString& fileName, int64_t)
{
    // Each file that could not be opened is counted, and the job is not failed here.
    ++SevenZipUnread;
    if (const QString refused = RefusedSourceReason(fileName); !refused.isEmpty())
        LogLine(QStringLiteral("[7z] ") + refused + QStringLiteral(": ") + fileName, 2);
    else
        LogLine(QStringLiteral("[7z] Cannot open file: ") + fileName, 2);
    RemoveRowsOfReadPath(fileName);
}

void TBackupThread::SevenZipLockedFile(TZEVCustom7ZIP*, QString& fileName, bool& cancel)
{
    cancel = LockedFileUnreadable(fileName);
}

void TBackupThread::SevenZipError(TZEVCustom7ZIP* sender, int code, const QString& fileName, const QString&)
{
    // Once the job has a result, later errors are neither counted nor logged, so they cannot bury
    // the first cause.
    if (GetJobResult() != 0)
        return;
    // During a test an error that names a file counts as one corrupted file; an error without a
    // name concerns no single entry and is logged without being counted.
    if (FArchiveTesting && !fileName.isEmpty())
        ++CorruptedFiles;
    QString text;
    switch (code) {
    case 2: text = Translate("Disk read error"); break;
    case 3: text = Translate("CRC check failed"); break;
    // An unlisted code is shown as a number, so code 5 reads E600:5.
    default: text = QStringLiteral("E600:") + QString::number(code); break;
    }
    // An archive that could not be opened says why, where the back end knows.
    if (code == 1 && sender && !sender->ReadFailure().isEmpty())
        text += QStringLiteral(" (") + sender->ReadFailure() + QLatin1Char(')');
    else if (code == 1 && sender)
        text += ArchiveOpenNote(sender->ArchiveOpenError.load());
    LogLine(fileName.isEmpty() ? QStringLiteral("[7z] ") + text
                               : QStringLiteral("[7z] ") + fileName + QStringLiteral(" - ") + text,
            2);
    // The stored answer is dropped after any error logged here, so it is not carried into a later
    // attempt.
    ArchivePasswordAnswer.clear();
}

// ---- SQX ----------------------------------------------------------------------------------------

void TBackupThread::SqxProgress(TZEVSQX* sender, TSqxCallbackRecord& record)
{
    TransferSize = record.FileSize;
    // Value is a whole percentage of the file: 30 of a 5000-byte file is 1500 bytes, and if 1000
    // were counted before, 500 are added. Multiplying before dividing keeps the integer result
    // from falling to 0.
    const int64_t done = record.FileSize * record.Value / 100;
    StepBytesDone += done - TransferDone;
    TransferDone = done;
    if (Progress.TotalSize != 0)
        StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
    // The percentage goes in unchanged because the file handlers set ItemStepsTotal to 100 for
    // this back end.
    ItemStepsDone = record.Value;
    UpdateProgress(false);
    // The back end is stopped through a flag it has to look at, not by a call or a return value.
    if (!JobRunning())
        sender->StopRequested = true;
}

void TBackupThread::SqxAddFileStart(TZEVSQX*, TSqxCallbackRecord& record)
{
    if (StorageStep != 2)
        return;
    // Buffer brings the source path in the file system's encoding, unlike EntryName, which holds
    // ANSI text. The stored name goes back through EntryName.
    const QString source = pf::WindowsPath(QFile::decodeName(QByteArray(
        record.Buffer, qsizetype(strnlen(record.Buffer, size_t(kSqxTextField))))));
    const int i = BackupFileList.FindFrom(
        JobFileCursor, [&](const TJobFileListItem& e) { return e.GetDisplayPath() == source; });
    QString stored, title;
    if (i >= 0) {
        JobFileCursor = i;
        MapFileToStoragePath(BackupFileList.GetItem(i)->Path, true, stored, title);
    }
    // A name the record cannot hold is no name at all.
    if (!stored.isEmpty() && !PutField(record.EntryName, pf::ToAnsi(stored)))
        stored.clear();
    if (stored.isEmpty()) {
        // The entry name is emptied so that a name left in the record is not taken for the answer.
        PutField(record.EntryName, QByteArray());
        LogLine(QStringLiteral("[SQX] Unknown error 1031"), 2);
        MarkJobFailed();
    } else {
        // The row index is valid here, since stored can be non-empty only after a hit in the list.
        RecordJobFileInCatalogs(*BackupFileList.GetItem(i), stored, true);
    }
    SetCurrentItem(source);
    if (Profile->LogAllFiles && !IsInJobFolder(source))
        LogLine(QStringLiteral("[SQX] ") + Translate("Compressing") + QStringLiteral(": ") + source
                    + FileSizeSuffix(record.ShownSize),
                5, 2);
    // Without this reset the first SqxProgress of the new file would subtract the bytes of the
    // previous one.
    TransferDone = 0;
    ItemStepsTotal = 100;
    ItemStepsDone = 0;
}

void TBackupThread::SqxTestFileStart(TZEVSQX*, TSqxCallbackRecord& record)
{
    TransferDone = 0;
    ItemStepsTotal = 100;
    ItemStepsDone = 0;
    const QString shown = StoragePathToDisplayPath(Profile, FieldText(record.EntryName));
    // An entry without a displayable name leaves the previous item on show.
    if (!shown.isEmpty())
        SetCurrentItem(shown);
}

void TBackupThread::SqxExtractFileStart(TZEVSQX*, TSqxCallbackRecord& record)
{
    if (StorageStep != 4)
        return;
    QString stored = FieldText(record.EntryName);
    QString target;
    // The replacement changes stored itself, so a/b.txt becomes a\b.txt for the target and also
    // for the rule check below.
    RestoreTargetPath(stored.replace(QLatin1Char('/'), QLatin1Char('\\')), nullptr, target, true);
    if (target.isEmpty())
        return;
    // The record names no date of the entry, and no size it is known to mean: an archive read
    // through its own directory replaces nothing on them.
    if (!RuleAllowsEntry(stored, target, TArchivedFacts(), QStringLiteral("[SQX] "))) {
        // An empty Buffer is the answer for an entry that is not to be written; the job itself
        // goes on.
        PutField(record.Buffer, QByteArray());
        return;
    }
    // The record's field holds 271 bytes and a zero: a longer target fails this entry.
    if (!PutField(record.Buffer, pf::NativePathBytes(target))) {
        LogLine(QStringLiteral("[SQX] ") + Translate("Cannot create file") + QStringLiteral(": ") + target, 2);
        PutField(record.Buffer, QByteArray());
        return;
    }
    // Reached only when the target has been accepted and fits the record, so a refused entry is
    // neither shown nor logged as restored.
    SetCurrentItem(target);
    TransferDone = 0;
    ItemStepsTotal = 100;
    ItemStepsDone = 0;
    if (Profile->LogAllFiles && !IsInJobFolder(target))
        LogLine(QStringLiteral("[SQX] ") + Translate("Restoring") + QStringLiteral(": ") + target, 5, 2);
}

void TBackupThread::SqxNextVolume(TZEVSQX*, TSqxCallbackRecord& record)
{
    VolumeNameAsked = pf::WindowsPath(QFile::decodeName(QByteArray(
        record.Buffer, qsizetype(strnlen(record.Buffer, size_t(kSqxTextField))))));
    VolumeFileName = VolumeNameAsked;
    VolumeFileAnswered = false;
    PromptNextVolume();
    // A job stopped during the prompt answers with an empty name, whatever was typed.
    const QString answer = JobRunning() ? VolumeFileName : QString();
    // If the answer does not fit, PutField leaves the field untouched and it would still hold the
    // name asked for; clearing it turns that into no answer.
    if (!PutField(record.Buffer, answer.isEmpty() ? QByteArray() : pf::NativePathBytes(answer)))
        PutField(record.Buffer, QByteArray());
}

void TBackupThread::SqxConfirmOverwrite(TZEVSQX*, TSqxCallbackRecord&, bool& answer)
{
    // Overwriting is agreed to here because SqxExtractFileStart has already put the entry to
    // RuleAllowsEntry during a restore.
    answer = true;
}

void TBackupThread::SqxSkipNotice(TZEVSQX*, TSqxCallbackRecord&) {}
