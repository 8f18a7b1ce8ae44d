// Restore extraction by archive kind: flat folders file by file, ZIP, 7-Zip and SQX archives in
// one pass each with per-file targets, archives and flat folders on FTP servers, and the steps
// that put staged network and FTP files back. Also the archivers' restore and test handlers.
#include "jobs/backupthread.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "ftp/zevftp.h"
#include "ftp/zevftplist.h"
#include "platform/dostime.h"
#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/restoreentries.h"
#include "platform/winerror.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "profile/zevstoragepath.h"
#include "profiles/backupsetmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace pf = zevb::platform;

namespace {

// What a target was before an extraction: a file or link replaced by a complete extraction is
// a new one (made beside it and renamed over it), so an unchanged identity means not restored.
// A folder entry's target ends in "\\": restored when a folder is there afterwards.
struct TTargetStamp {
    bool Existed = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
};

bool IsFolderTarget(const QString& target)
{
    return target.endsWith(QLatin1Char('\\'));
}

TTargetStamp StampOf(const QString& target)
{
    TTargetStamp stamp;
    struct stat st {};
    const QString native = pf::NativePath(target);
    if (!native.isEmpty() && ::lstat(QFile::encodeName(native).constData(), &st) == 0
        && (IsFolderTarget(target) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        stamp.Existed = true;
        stamp.Dev = st.st_dev;
        stamp.Ino = st.st_ino;
    }
    return stamp;
}

bool WrittenSince(const QString& target, const TTargetStamp& before)
{
    const TTargetStamp now = StampOf(target);
    if (IsFolderTarget(target))
        return now.Existed;
    return now.Existed && (!before.Existed || now.Dev != before.Dev || now.Ino != before.Ino);
}

QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// Extracts what the open archive's masks select, then closes it; what failed shows in the targets.
void ExtractAndClose(TZipArchiver& a)
{
    try {
        a.ExtractFiles();
    } catch (...) {
    }
    try {
        a.CloseArchive();
    } catch (...) {
    }
}

// Gives a file the modification time of a packed DOS date.
void SetDosFileDate(const QString& windowsPath, int32_t dos)
{
    const QDateTime when = pf::DosToDateTime(uint32_t(dos));
    if (!when.isValid())
        return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
    (void)pf::SetTimesAt(AT_FDCWD, pf::NativePathBytes(windowsPath), times);
}

} // namespace

// ---- wiring of the archivers for restore and test jobs -------------------------------------------

void TBackupThread::WireZipRestoreHandlers()
{
    TZEVZIP* zip = ZipArchiver();
    if (!zip || JobKind != jkRestore)
        return;
    TZipArchiver& a = *zip->Archiver;
    a.OnExtractFile = [this](TZABaseArchiver* sender, QString& fileName, uint32_t&, const QByteArray&) {
        // The entry's date and size as the archive's directory records them, where the rule asks.
        TArchivedFacts archived;
        if (const int index = sender->ExtractingEntry(); index >= 0 && RuleDecidesOnEntries()) {
            const TDirItem entry = sender->Entry(index);
            archived.Date = int32_t(uint32_t(entry.ModDate) << 16 | entry.ModTime);
            archived.Size = int64_t(entry.RealUncompressedSize());
        }
        ZipRestoreFileName(fileName, archived);
    };
    a.OnConfirmProcessFile = [](TZABaseArchiver*, const QString&, TZAProcessOperation, bool&) {};
    a.OnTargetWalk = [this](const QString& entry, const QString& native, pf::TRestoreWalk& walk) {
        ArchiveTargetWalk(entry, native, walk);
    };
    a.OnEntrySkipped = [this](TZABaseArchiver*, const QString& entryName, const QString& reason) {
        EntrySkipped(entryName, reason, QStringLiteral("[ZIP] "));
    };
    a.OnEntryWritten = [this](TZABaseArchiver*, const QString& target) { NoteEntryWritten(target); };
    // Under "do not replace" a link never takes the place of what is at its name.
    a.Options().KeepExisting = Profile->RestoreReplaceMode == owmNever;
    zip->OnPasswordRequest = [this](TZEVCompressor* sender, const QString& fileName, bool header,
                                    QByteArray& password, bool& cancel) {
        AskArchivePassword(sender, fileName, header, password, cancel);
    };
}

void TBackupThread::Wire7ZipJobHandlers(TZEV7ZIP& z, bool testOnly)
{
    auto poll = [this](TZEVCustom7ZIP* sender) {
        if (!JobRunning())
            sender->Abort();
    };
    if (testOnly || JobKind == jkTest) {
        z.OnTotalSize = [this](TZEVCustom7ZIP*, int64_t size) { SevenZipTotalSize(size); };
        z.OnProgress = [this, poll](TZEVCustom7ZIP* sender, const QString&, int64_t fileDone, int64_t total) {
            SevenZipProgress(fileDone, total);
            poll(sender);
        };
        z.OnTestFileBegin = [this](TZEVCustom7ZIP*, const QString& name, int64_t size) {
            SevenZipTestFolder(name);
            SevenZipFileStart(size);
        };
        return;
    }
    if (JobKind != jkRestore)
        return;
    z.OnProgress = [this, poll](TZEVCustom7ZIP* sender, const QString&, int64_t fileDone, int64_t total) {
        SevenZipProgress(fileDone, total);
        poll(sender);
    };
    z.OnExtractFileBegin = [this](TZEVCustom7ZIP*, const QString&, int64_t size) { SevenZipFileStart(size); };
    z.OnExtractName = [this](TZEVCustom7ZIP* sender, QString& name) {
        // The entry's date and size as the archive's headers record them.
        TArchivedFacts archived;
        archived.Size = int64_t(sender->ExtractingEntry.Size);
        if (const int64_t ms = sender->ExtractingEntry.ModifiedMs; ms >= 0)
            if (const uint32_t dos = pf::DateTimeToDos(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), true); dos != 0)
                archived.Date = int32_t(dos);
        SevenZipRestoreFileName(name, archived);
    };
    z.OnTargetWalk = [this](const QString& entry, const QString& native, pf::TRestoreWalk& walk) {
        ArchiveTargetWalk(entry, native, walk);
    };
    z.OnFileCreateError = [this](TZEVCustom7ZIP*, const QString& name, int64_t) { SevenZipFileError(name); };
    z.OnEntrySkipped = [this](TZEVCustom7ZIP*, const QString& entryPath, const QString& reason) {
        EntrySkipped(entryPath, reason, QStringLiteral("[7z] "));
    };
    z.OnEntryWritten = [this](TZEVCustom7ZIP*, const QString& target) { NoteEntryWritten(target); };
    z.KeepExisting = Profile->RestoreReplaceMode == owmNever;
    z.OnListProgress = [this](TZEVCustom7ZIP*, int percent) { SevenZipFileProgress(percent); };
    z.OnPasswordRequest = [this](TZEVCompressor* sender, const QString& fileName, bool header, QByteArray& password,
                                 bool& cancel) { AskArchivePassword(sender, fileName, header, password, cancel); };
}

// ---- flat archives --------------------------------------------------------------------------------

void TBackupThread::ListFolderFiles(const QString& folder, QStringList& list)
{
    const QString base = IncludeTrailingBackslash(folder);
    TSearchRec rec;
    if (FindFirstLong(base + QStringLiteral("*.*"), faAnyFile, rec) != 0)
        return;
    do {
        if (rec.Name == QLatin1String(".") || rec.Name == QLatin1String(".."))
            continue;
        if (rec.Attr & faDirectory)
            ListFolderFiles(base + rec.Name, list);
        else if (!(rec.Attr & faSymLink))
            list << base + rec.Name;
    } while (FindNext(rec) == 0);
    FindClose(rec);
}

void TBackupThread::RestoreFromFolder(TArchiveItem* archive)
{
    RestoreList1.clear();
    ArchivePasswordAnswer.clear();
    const QString folder = IncludeTrailingBackslash(LocateArchivePath);
    QStringList files;
    ListFolderFiles(folder, files);
    if (StepHook)
        StepHook(*this, QStringLiteral("listed"));
    for (const QString& file : std::as_const(files)) {
        if (!JobRunning())
            break;
        // The folder may have been located elsewhere: the path inside it is what was stored.
        QString stored;
        TBackupSetManager::GetStoragePathInArchive(file.mid(folder.size()), archive, stored, Profile);
        if (ChainArchiveFiltered && !ChainArchivePaths.contains(stored))
            continue;
        QString target;
        RestoreTargetPath(stored, nullptr, target, true);
        if (target.isEmpty())
            continue;
        const bool staged = IsPathInside(target, JobFolder);
        if (!staged && !ShouldRestoreFlatFile(file, stored, target))
            continue;
        // The folders the stored path names are made from where the target stops following it,
        // by descriptors: a link another account could have planted on the way is never followed.
        const QString native = pf::NativePath(target);
        const pf::TRestoreWalk walk = staged ? pf::TRestoreWalk() : RestoreWalkOf(stored, native);
        pf::TRestoreFolders ownFolders;
        pf::TRestoreFolders& folders = FRestoreFolders ? *FRestoreFolders : ownFolders;
        if (staged ? !ForceDirectoriesLong(FolderOf(target))
                   : folders.Open(walk, QFileInfo(native).path()) < 0) {
            // A folder name the disk cannot hold is said as for every entry.
            if (!staged && pf::DiskRefusesName(errno, QString(stored).replace(QLatin1Char('\\'), QLatin1Char('/')))) {
                LogNameTheDiskCannotHold(file, target);
                CountRefusedEntry(Translate(pf::kNameTheDiskCannotHold));
            } else {
                LogLine(Translate("Cannot create directory") + QStringLiteral(": ") + FolderOf(target), 2);
            }
            CountFile(3, false, FileSizeOf(file));
            continue;
        }
        SetCurrentItem(target);
        const int64_t size = FileSizeOf(file);
        if (Profile->LogAllFiles && !staged)
            LogLine(QStringLiteral("[COPY] ") + Translate("Restoring") + QStringLiteral(": ") + target
                        + FileSizeSuffix(size),
                    5, 2);
        const TSingleFileEnd end = ExtractSingleFile(archive, file, target, staged ? nullptr : &walk);
        if (end == TSingleFileEnd::Failed)
            CountFile(3, false, size);
        else if (end == TSingleFileEnd::Written && !staged)
            ++Progress.ProcessedFiles;
    }
}

TBackupThread::TSingleFileEnd TBackupThread::ExtractSingleFile(TArchiveItem* archive, const QString& storedFile,
                                                               const QString& target, const pf::TRestoreWalk* walk)
{
    if (storedFile.isEmpty() || target.isEmpty())
        return TSingleFileEnd::Failed;
    if (pf::NativePath(target).isEmpty()) {
        LogLine(Translate("Cannot restore to a drive that is not mapped") + QStringLiteral(": ") + target, 2);
        return TSingleFileEnd::Failed;
    }
    const QByteArray password =
        !ArchivePasswordAnswer.isEmpty() ? ArchivePasswordAnswer : ArchivePasswordBytes(ArchiveKeyText(archive));
    const TTargetStamp before = StampOf(target);
    FSingleFileSkip.clear();
    // Each archiver's end: done only when it said so and the target was written since. A file
    // whose password nobody gave is said and counted as such (the caller counts it not restored);
    // what took a link entry's name under "do not replace" is kept, whatever is there now.
    const auto outcome = [&](bool ok, const char* tag, const char* failure, const QString& file,
                             const QString& note = QString()) {
        if (FSingleFileSkip == QLatin1String(pf::kExistsNotReplaced)) {
            LogKept(QLatin1String(tag), target);
            CountRefusedEntry(Translate(pf::kExistsNotReplaced), false);
            return TSingleFileEnd::Kept;
        }
        if (ok && WrittenSince(target, before))
            return TSingleFileEnd::Written;
        ArchivePasswordAnswer.clear();
        if (FSingleFileSkip == QLatin1String(pf::kNoPassword)) {
            LogLine(QLatin1String(tag) + Translate("Skipped (no password)") + QStringLiteral(": ") + target, 1);
            CountRefusedEntry(Translate(pf::kNoPassword));
            return TSingleFileEnd::Failed;
        }
        LogLine(QLatin1String(tag) + Translate(failure) + QStringLiteral(": ") + file + note, 2);
        return TSingleFileEnd::Failed;
    };
    switch (archive->AIType) {
    case archZip: {
        SetupZipArchiver(false);
        TZEVZIP* zip = ZipArchiver();
        TZipArchiver& a = *zip->Archiver;
        StorageStep = 3;
        // Masks lose their outer blanks: such a name is matched with "?" in their place.
        QString mask = NameOfPath(target);
        for (qsizetype i = 0; i < mask.size() && mask.at(i) == QLatin1Char(' '); ++i)
            mask[i] = QLatin1Char('?');
        for (qsizetype i = mask.size() - 1; i >= 0 && mask.at(i) == QLatin1Char(' '); --i)
            mask[i] = QLatin1Char('?');
        a.FileMasks() = QStringList{mask};
        a.SetZip64Mode(zmAuto);
        a.Options().CreateDirs = false;
        a.Options().OverwriteMode = omAlways;
        a.Options().ReplaceReadOnly = true;
        a.Options().SkipDamaged = false;
        a.SetFileName(storedFile);
        a.SetPassword(password);
        a.SetBaseDir(FolderOf(target));
        try {
            a.OpenArchive();
        } catch (...) {
            LogLine(QStringLiteral("[ZIP] Cannot open archive: ") + a.FileName() + ArchiveOpenNote(a.LastSystemError()),
                    2);
            return TSingleFileEnd::Failed;
        }
        ItemStepsTotal = 100;
        FlatZipTarget = target;
        FFlatWalk = walk;
        ExtractAndClose(a);
        FFlatWalk = nullptr;
        FlatZipTarget.clear();
        return outcome(true, "[ZIP] ", "Failed to extract", target);
    }
    case archSQX: {
        SetupSQXArchiver(false);
        TZEVSQX* q = SQXArchiver();
        StorageStep = 3;
        q->ArchiveName = storedFile;
        q->Password = QString::fromLatin1(password);
        q->HeaderPassword = archive->GetCompHPassword();
        q->FileList = QStringList{NameOfPath(target)};
        q->OutputFolder = FolderOf(target);
        int code = -1;
        try {
            code = q->ExtractFiles();
        } catch (...) {
            code = -1;
        }
        if (code != 0 && !q->LoadError().isEmpty())
            LogLine(QStringLiteral("[SQX] ") + q->LoadError(), 2);
        return outcome(code == 0, "[SQX] ", "Failed to extract", target);
    }
    case arch7Zip: {
        Setup7ZipArchiver(false);
        TZEV7ZIP* z = SevenZipArchiver();
        StorageStep = 3;
        z->FileList = QStringList{NameOfPath(target)};
        z->ArchiveName = storedFile;
        z->Password = QString::fromLatin1(password);
        z->OutputFolder = FolderOf(target);
        // Overwrite, stored folders kept. The one entry is the file's own name, which may read like
        // a drive ("Z:"): taken as a name, it goes to its target, already checked to lie below the
        // restore base.
        z->ExtractFlags = 2 | 4;
        int code = -1;
        FFlatWalk = walk;
        try {
            code = z->Extract();
        } catch (const std::exception& e) {
            LogLine(QStringLiteral("[7z] ") + QString::fromUtf8(e.what()), 2);
        }
        FFlatWalk = nullptr;
        return outcome(code == 0, "[7z] ", "Failed to extract", target);
    }
    case archEncrypted: {
        SetupEncryptor();
        TZEVBEncryptor* e = Encryptor();
        e->SetFileKey(ArchivePasswordBytes(Profile->GetEncryptionParams()->GetPassword()));
        // Deciphered into the job's own folder, then put in place as every restored file is.
        const QString staged = walk ? UniqueFileNameFor(JobFolder, NameOfPath(target), true) : target;
        int code = -1;
        // Why this file's source could not be opened; never an earlier file's.
        int sourceError = 0;
        try {
            if (!staged.isEmpty()) {
                code = e->DecryptFile(storedFile, staged);
                sourceError = e->SourceErrorNumber();
            }
        } catch (...) {
            code = -1;
        }
        TSingleFileEnd placed = TSingleFileEnd::Written;
        if (walk && code == TZEVBEncryptor::erDone) {
            placed = CopyRestoredFile(staged, target, {}, walk, 0600, QStringLiteral("[ENCRYPTION] "));
            if (placed == TSingleFileEnd::Failed)
                code = TZEVBEncryptor::erTargetNotReplaced;
        }
        if (walk && !staged.isEmpty())
            pf::RemoveJobFile(pf::NativePath(staged));
        if (placed == TSingleFileEnd::Kept)
            return placed;
        return outcome(code == TZEVBEncryptor::erDone, "[ENCRYPTION] ", "Failed to decrypt", storedFile,
                       StoredFileOpenNote(sourceError));
    }
    case archFolder: {
        const TSingleFileEnd end = CopyRestoredFile(
            storedFile, target,
            [this](int64_t total, int64_t done, bool start) { return CopyProgressOverall(total, done, start); }, walk,
            -1, QStringLiteral("[COPY] "));
        if (end == TSingleFileEnd::Failed)
            LogCopyFailure(storedFile, target);
        return end;
    }
    default:
        return TSingleFileEnd::Failed;
    }
}

TBackupThread::TSingleFileEnd TBackupThread::CopyRestoredFile(const QString& source, const QString& target,
                                                              const TCopyProgress& routine, const pf::TRestoreWalk* walk,
                                                              int newMode, const QString& tag)
{
    const bool keep = Profile->RestoreReplaceMode == owmNever;
    if (CopyFileWithProgress(source, target, keep ? uint32_t(COPY_FILE_FAIL_IF_EXISTS) : 0u, nullptr, routine, walk, newMode))
        return TSingleFileEnd::Written;
    if (!keep || LastCopyError != uint32_t(pf::ERROR_FILE_EXISTS))
        return TSingleFileEnd::Failed;
    LogKept(tag, target);
    CountRefusedEntry(Translate(pf::kExistsNotReplaced), false);
    return TSingleFileEnd::Kept;
}

void TBackupThread::LogCopyFailure(const QString& source, const QString& target)
{
    if (LastCopyError == pf::ERROR_INVALID_NAME) {
        LogNameTheDiskCannotHold(source, target);
        CountRefusedEntry(Translate(pf::kNameTheDiskCannotHold));
        return;
    }
    // A stored file refused for a link on its path says so.
    const QString note = LastCopyOnSource && LastCopyError == uint32_t(pf::ERROR_CANT_RESOLVE_FILENAME)
                             ? StoredFileOpenNote(ELOOP)
                             : QString();
    LogLine(QStringLiteral("[COPY] ") + Translate("Failed to copy") + QStringLiteral(": ") + source
                + QStringLiteral(" >> ") + target + QStringLiteral(" [E2300:") + QString::number(LastCopyError)
                + QLatin1Char(']') + note,
            1);
}

// ---- compressed archives --------------------------------------------------------------------------

// The targets a pass mapped, for the check after it that each was written.
const TBackupThread::TMappedTarget* TBackupThread::NoteMappedTarget(const QString& storedPath, const QString& target)
{
    if (target.isEmpty())
        return nullptr;
    // One look-up: a new entry comes with no target.
    TMappedTarget& mapped = FMappedTargets[storedPath];
    if (mapped.Target.isEmpty())
        mapped.Target = target;
    return &mapped;
}

void TBackupThread::NoteEntryWritten(const QString& target)
{
    FWrittenTargets.insert(target);
    // A pass's files and links restored: each entry the archiver put in place, once.
    if (StorageStep == 4 && !IsFolderTarget(target) && !IsPathInside(target, JobFolder))
        ++FPassWritten;
}

void TBackupThread::CheckPassResults(const QStringList& list, const QString& prefix)
{
    Progress.ProcessedFiles += FPassWritten;
    FPassWritten = 0;
    for (const QString& stored : list) {
        const auto found = FMappedTargets.constFind(stored);
        // A file the archiver never reached has no target here: it was not restored. Written is
        // what the archiver said it put in place, never a look at the target afterwards (folder
        // modes given at the end may close the way to it).
        if (found != FMappedTargets.constEnd() && FWrittenTargets.contains(found->Target))
            continue;
        if (found != FMappedTargets.constEnd() && found->Skipped)
            continue; // skipped ones are logged and counted with their reason
        const QString target = found != FMappedTargets.constEnd() ? found->Target : QString();
        // Never reached after a Skip at the password box: an archive whose names are enciphered
        // too does not open without it.
        if (target.isEmpty() && ArchivePasswordSkipped) {
            LogLine(prefix + Translate("Skipped (no password)") + QStringLiteral(": ") + stored, 1);
            CountFile(3, false, 0);
            CountRefusedEntry(Translate(pf::kNoPassword));
            continue;
        }
        LogLine(prefix + Translate("Failed to extract") + QStringLiteral(": ") + (target.isEmpty() ? stored : target), 2);
        CountFile(3, false, 0);
    }
    FMappedTargets.clear();
    FWrittenTargets.clear();
}

void TBackupThread::LogKept(const QString& tag, const QString& shown)
{
    LogLine(tag + Translate("Skipping file") + QStringLiteral(": ") + shown + QStringLiteral(" (")
                + Translate(pf::kExistsNotReplaced) + QLatin1Char(')'),
            5, 2);
}

void TBackupThread::EntrySkipped(const QString& stored, const QString& reason, const QString& tag)
{
    // A one-file archive's entry: the file's own outcome says and counts it.
    if (StorageStep == 3) {
        FSingleFileSkip = reason;
        return;
    }
    QString key = stored;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    auto found = FMappedTargets.find(key);
    if (found == FMappedTargets.end() && !key.endsWith(QLatin1Char('\\')))
        found = FMappedTargets.find(key + QLatin1Char('\\')); // a folder entry
    // An entry the archiver skipped before naming its target is noted too: the pass's check
    // must not count it again.
    if (found == FMappedTargets.end())
        found = FMappedTargets.insert(key, TMappedTarget());
    found->Skipped = true;
    const QString shown = found->Target.isEmpty() ? key : found->Target;
    const QString because = Translate(reason.toUtf8().constData());
    // A folder left as it was (the user's), or what took a link's name under "do not replace",
    // is kept as an existing file is, no failure.
    const bool kept = reason == QLatin1String(pf::kExistsNotReplaced);
    const bool duplicate = reason == QLatin1String(pf::kDuplicateNotReplaced);
    if (reason == QLatin1String(pf::kNoPassword))
        LogLine(tag + Translate("Skipped (no password)") + QStringLiteral(": ") + shown, 1);
    else if (duplicate)
        LogLine(tag + Translate("Skipped (duplicate name, not replaced)") + QStringLiteral(": ") + shown, 1);
    else if (kept)
        LogKept(tag, shown);
    else if (reason == QLatin1String(pf::kNameTheDiskCannotHold))
        LogLine(tag + Translate("Cannot restore") + QStringLiteral(": ") + shown + QStringLiteral(" (") + because
                    + QLatin1Char(')'),
                2);
    else
        LogLine(tag + Translate("Skipped (entry kind)") + QStringLiteral(": ") + shown + QStringLiteral(" (") + because
                    + QLatin1Char(')'),
                1);
    // A deletion marker is what the archive holds (the file is gone), a link a later entry of its
    // name replaced is what the archive says last, one an earlier link of its name kept stays:
    // none is a failure.
    const bool failed = reason != QLatin1String(pf::kDeletionMarker)
                        && reason != QLatin1String(pf::kReplacedByLaterEntry) && !kept && !duplicate;
    if (failed)
        CountFile(3, false, 0);
    CountRefusedEntry(because, failed);
}

void TBackupThread::RestoreFromZip(TArchiveItem* archive, const QString& archiveFile)
{
    if (!JobRunning())
        return;
    // 1
    SetupZipArchiver(false);
    TZEVZIP* zip = ZipArchiver();
    TZipArchiver& a = *zip->Archiver;
    StorageStep = 4;
    QStringList ordered;
    ZipRestoreSet.clear();
    BuildRestoreList(&ordered, &ZipRestoreSet, archive);
    if (!JobRunning()) {
        ZipRestoreSet.clear();
        return;
    }
    // 2
    if (ZipRestoreSet.isEmpty()) {
        LogLine(QStringLiteral("[ZIP] Nothing to restore."));
        return;
    }
    // 3
    a.FileMasks() = QStringList{QStringLiteral("*")};
    a.SetZip64Mode(zmAuto);
    a.Options().CreateDirs = true;
    a.Options().OverwriteMode = omAlways;
    a.Options().ReplaceReadOnly = true;
    // What exists is judged by the restore's own rule: folders that were there take the
    // archive's times only under "Always replace".
    a.Options().ExistingFolderTimes = Profile->RestoreReplaceMode == owmAlways;
    a.SetFileName(archiveFile);
    a.SetPassword(ArchivePasswordBytes(ArchiveKeyText(archive)));
    a.SpanningOptions().SetAdvancedNaming(false);
    a.SetBaseDir(JobFolder);
    try {
        a.OpenArchive();
    } catch (...) {
        LogLine(QStringLiteral("[ZIP] Cannot open archive: ") + a.FileName() + ArchiveOpenNote(a.LastSystemError()), 2);
        MarkJobFailed();
        ZipRestoreSet.clear();
        return;
    }
    // Entries whose data would end past the archive's end are named with their reason and left
    // out; the others are restored, an honest entry of the same name too.
    a.Options().SkipDamaged = true;
    QSet<QString> honest;
    for (int i = 0; i < a.EntryCount(); ++i)
        if (const TDirItem entry = a.Entry(i); !entry.DataBeyondEnd)
            honest.insert(QString(entry.EntryName).replace(QLatin1Char('/'), QLatin1Char('\\')));
    for (int i = 0; i < a.EntryCount(); ++i) {
        const TDirItem entry = a.Entry(i);
        const QString stored = QString(entry.EntryName).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!entry.DataBeyondEnd || !ZipRestoreSet.contains(stored))
            continue;
        if (!honest.contains(stored)) {
            ZipRestoreSet.remove(stored);
            ordered.removeAll(stored);
        }
        const QString reason = entry.SizeBeyondData
                                   ? TZEVZIP::DamageText(entry.RealUncompressedSize(), false, true, entry.RealCompressedSize())
                                   : TZEVZIP::DamageText(entry.RealCompressedSize(), entry.HeaderBeyondEnd);
        LogLine(QStringLiteral("[ZIP] ") + Translate("Skipped (damaged entry)") + QStringLiteral(": ") + stored
                    + QStringLiteral(" (") + reason + QLatin1Char(')'),
                2);
        CountFile(3, false, 0);
        CountRefusedEntry(Translate("damaged entry"));
    }
    ItemStepsTotal = 100;
    SetStatusText(Translate("Preparing to extract..."));
    SetStatusDetail(QString());
    FMappedTargets.clear();
    FWrittenTargets.clear();
    FPassWritten = 0;
    ExtractAndClose(a);
    ZipRestoreSet.clear();
    // A write the system refused (a full disk) names its reason before the files it cost.
    if (const QString reason = zip->FailureReason(); !reason.isEmpty())
        LogLine(QStringLiteral("[ZIP] ") + reason.mid(2), 2);
    if (JobRunning())
        CheckPassResults(ordered, QStringLiteral("[ZIP] "));
    FMappedTargets.clear();
    FWrittenTargets.clear();
}

void TBackupThread::ZipRestoreFileName(QString& fileName, const TArchivedFacts& archived)
{
    if (StorageStep == 3) {
        // A flat one-file archive holds the file under its own name, which may read like a drive
        // ("Z:"): it goes to its target, already checked to lie below the restore base.
        if (!FlatZipTarget.isEmpty() && fileName == NameOfPath(FlatZipTarget))
            fileName = FlatZipTarget;
        return;
    }
    if (StorageStep != 4)
        return;
    QString stored = fileName;
    stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!ZipRestoreSet.contains(stored)) {
        fileName.clear();
        return;
    }
    fileName = MapPassTarget(stored, false, QStringLiteral("[ZIP] "), archived);
}

QString TBackupThread::MapPassTarget(const QString& stored, bool checkSelection, const QString& tag,
                                     const TArchivedFacts& archived)
{
    // A later entry of the same name would replace the copy the pass just made: under "do not
    // replace" the first one stays. One the pass did not write (skipped, failed) leaves the name
    // to the later entry.
    if (Profile->RestoreReplaceMode == owmNever) {
        const auto first = FMappedTargets.find(stored);
        if (first != FMappedTargets.end() && !IsPathInside(first->Target, JobFolder)) {
            if (FWrittenTargets.contains(first->Target)) {
                LogLine(tag + Translate("Skipped (duplicate name, not replaced)") + QStringLiteral(": ") + first->Target,
                        1);
                CountRefusedEntry(Translate("duplicate name, not replaced"), false);
                return QString();
            }
            first->Skipped = false; // this entry is checked anew
        }
    }
    QString target;
    RestoreTargetPath(stored, nullptr, target, checkSelection);
    const QString native = target.isEmpty() ? QString() : pf::NativePath(target);
    if (!target.isEmpty() && native.isEmpty()) {
        LogLine(Translate("Cannot restore to a drive that is not mapped") + QStringLiteral(": ") + target, 2);
        target.clear();
    }
    const bool staged = !target.isEmpty() && IsPathInside(target, JobFolder);
    // Another name of a file the pass already made ("dir//a" after "dir/a") is the same
    // duplicate, kept out under "do not replace", and no file of the user's where the rule
    // decides on each entry. Targets are noted under NUL and their system path, which no stored
    // path holds.
    QString key;
    bool keyNoted = false;
    const bool never = Profile->RestoreReplaceMode == owmNever;
    if ((never || RuleDecidesOnEntries()) && !target.isEmpty() && !staged) {
        key = QChar(0) + QDir::cleanPath(native);
        const auto first = FMappedTargets.constFind(key);
        keyNoted = first != FMappedTargets.constEnd() && FWrittenTargets.contains(first->Target);
        if (keyNoted && never) {
            // Named as this entry's own target: the first may be a folder entry of the name.
            LogLine(tag + Translate("Skipped (duplicate name, not replaced)") + QStringLiteral(": ") + target, 1);
            CountRefusedEntry(Translate("duplicate name, not replaced"), false);
            // What the pass made of it is the first one's file (copied out first: the insert
            // may grow the table under the iterator).
            const TMappedTarget made = *first;
            FMappedTargets.insert(stored, made);
            return QString();
        }
    }
    if (!keyNoted && !RuleAllowsEntry(stored, target, archived, tag))
        return QString();
    const TMappedTarget* noted = NoteMappedTarget(stored, target);
    if (!key.isEmpty() && !keyNoted && noted) {
        const TMappedTarget made = *noted; // copied out first: the insert may grow the table
        FMappedTargets.insert(key, made);
    }
    SetCurrentItem(target);
    if (Profile->LogAllFiles && !target.isEmpty() && JobKind == jkRestore && !staged)
        LogLine(tag + Translate("Restoring") + QStringLiteral(": ") + target, 5, 2);
    return target;
}

void TBackupThread::RestoreFrom7Zip(TArchiveItem* archive, const QString& archiveFile)
{
    if (!JobRunning())
        return;
    Setup7ZipArchiver(false);
    TZEV7ZIP* z = SevenZipArchiver();
    StorageStep = 4;
    BuildRestoreList(&z->FileList, nullptr, archive);
    if (!JobRunning())
        return;
    if (z->FileList.isEmpty()) {
        LogLine(QStringLiteral("[7z] Nothing to restore."));
        return;
    }
    SetStatusDetail(QString());
    z->ArchiveName = archiveFile;
    z->Password = ArchiveKeyText(archive);
    // Entries are named under the job folder first, which keeps the back end's own check of
    // each name; the handler then maps the stored path to its target.
    z->OutputFolder = JobFolder;
    // A single-source archive of this suite may hold a top folder named like a drive ("D:").
    z->ExtractFlags = 2 | (SingleSourceRestore && !archive->ReadByDirectory() ? 4 : 0)
                      | (Profile->RestoreReplaceMode == owmAlways ? 0 : 16);
    ItemStepsTotal = 100;
    SetStatusDetail(Translate("Preparing to extract..."));
    FMappedTargets.clear();
    FWrittenTargets.clear();
    FPassWritten = 0;
    SevenZipRestoreStart();
    const QStringList list = z->FileList;
    z->LastOSError = 0;
    try {
        z->Extract();
    } catch (const std::exception& e) {
        LogLine(QStringLiteral("[7z] ") + QString::fromUtf8(e.what()), 2);
    }
    // A write the system refused (a full disk) names its reason before the files it cost.
    if (const int code = z->LastOSError.load(); code != 0)
        LogLine(QStringLiteral("[7z] ") + pf::SystemErrorMessage(code), 2);
    if (JobRunning())
        CheckPassResults(list, QStringLiteral("[7z] "));
    FMappedTargets.clear();
    FWrittenTargets.clear();
}

void TBackupThread::SevenZipRestoreStart()
{
    if (StorageStep == 4) {
        SetStatusText(Translate("Decompressing files..."));
        SetStatusDetail(QString());
        LogLine(QStringLiteral("[7z] ") + Translate("Decompressing files..."));
    }
    SetCurrentItem(QString());
    StepsTotal = 10001;
}

void TBackupThread::SevenZipRestoreFileName(QString& name, const TArchivedFacts& archived)
{
    if (StorageStep != 4)
        return;
    // The back end named the entry under the job folder: what follows is the stored path.
    QString stored = name;
    if (stored.startsWith(JobFolder))
        stored.remove(0, JobFolder.size());
    else if (!stored.isEmpty()) {
        name.clear();
        return;
    }
    name = MapPassTarget(stored, true, QStringLiteral("[7z] "), archived);
}

void TBackupThread::SevenZipFileStart(int64_t size)
{
    TransferSize = size;
    TransferDone = 0;
}

void TBackupThread::SevenZipProgress(int64_t fileDone, int64_t processedTotal)
{
    if (TransferSize != 0)
        ItemStepsDone = int(std::llround(double(fileDone) * 10000 / double(TransferSize))) + 1;
    StepBytesDone = processedTotal;
    if (Progress.TotalSize != 0)
        StepsDone = int(std::llround(double(processedTotal) * 10000 / double(Progress.TotalSize))) + 1;
    UpdateItemProgress();
}

void TBackupThread::SevenZipFileProgress(int value)
{
    ItemStepsDone = value;
    UpdateProgress(false);
}

void TBackupThread::SevenZipFileError(const QString& name)
{
    if (!name.isEmpty())
        LogLine(QStringLiteral("[7z] ") + Translate("Cannot extract file") + QStringLiteral(": ") + name, 2);
}

void TBackupThread::SevenZipTotalSize(int64_t size)
{
    Progress.TotalSize = size;
}

void TBackupThread::SevenZipTestFolder(const QString& name)
{
    QString stored = name;
    stored.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString display = StoragePathToDisplayPath(Profile, stored);
    if (display.isEmpty())
        return;
    const QString folder = FolderOf(display);
    if (folder.compare(GetCurrentItem(), Qt::CaseInsensitive) != 0)
        SetCurrentItem(folder);
}

void TBackupThread::RestoreFromSQX(TArchiveItem* archive, const QString& archiveFile)
{
    if (!JobRunning())
        return;
    SetupSQXArchiver(false);
    TZEVSQX* q = SQXArchiver();
    StorageStep = 4;
    q->ArchiveName = archiveFile;
    q->Password = ArchiveKeyText(archive);
    q->HeaderPassword = archive->GetCompHPassword();
    BuildRestoreList(&q->FileList, nullptr, archive);
    if (!JobRunning())
        return;
    if (q->FileList.isEmpty()) {
        LogLine(QStringLiteral("[SQX] Nothing to restore."));
        return;
    }
    const QStringList list = q->FileList;
    // The archiver's per-file handler names each target; without it nothing would reach one.
    if (!q->LoadError().isEmpty() || !q->OnExtractFile) {
        LogLine(QStringLiteral("[SQX] ")
                    + (q->LoadError().isEmpty() ? Translate("Restoring SQX archives is not available in this build.")
                                                : q->LoadError()),
                2);
        for (int i = 0; i < list.size(); ++i)
            CountFile(3, false, 0);
        MarkJobFailed();
        return;
    }
    SetStatusText(Translate("Decompressing files..."));
    LogLine(QStringLiteral("[SQX] ") + Translate("Decompressing files..."));
    SetStatusDetail(QString());
    q->OutputFolder = JobFolder;
    try {
        q->ExtractFiles();
    } catch (...) {
    }
}

// ---- FTP ------------------------------------------------------------------------------------------

void TBackupThread::DownloadArchive(TZEVFTP* session, TArchiveItem* archive, const QString& localFolder,
                                   const QString& remoteFolder)
{
    if (!session || !archive || !JobRunning())
        return;
    if (archive->StorageType == storeCompress)
        DownloadCompressedArchive(session, archive, localFolder);
    else if (archive->StorageType == storeFlat)
        RestoreFromFTPFolder(session, archive, remoteFolder);
}

void TBackupThread::DownloadCompressedArchive(TZEVFTP* session, TArchiveItem* archive, const QString& localFolder)
{
    if (!JobRunning())
        return;
    const QString local = IncludeTrailingBackslash(localFolder);
    if (archive->VolumeSize != 0) {
        TZEVBFileCatalog* volumes = archive->GetArchiveVolumeCollection();
        const QString remoteFolder = TZEVFTP::IncludeTrailingSlash(Profile->GetArchiveFolder(archive));
        for (int i = 0; i < volumes->Count() && JobRunning(); ++i) {
            const TZEVBFileInfo* volume = volumes->GetItem(i);
            const QString name = volume->Path;
            // A volume name from the profile's records is one plain file name.
            if (!IsValidFileName(name)) {
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download volume") + QStringLiteral(": ") + name, 2);
                continue;
            }
            ForceDirectoriesLong(local);
            if (Profile->LogAllFiles)
                LogLine(QStringLiteral("[FTP] ") + Translate("Downloading volume") + QStringLiteral(": ") + name
                            + FileSizeSuffix(volume->Size),
                        5, 2);
            if (!DownloadFTPFileWithRetry(session, remoteFolder + name, true, local + name))
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download volume") + QStringLiteral(": ") + name, 2);
        }
        return;
    }
    const QString name = ExtractFileName(archive->FileName);
    ForceDirectoriesLong(local);
    if (Profile->LogAllFiles)
        LogLine(QStringLiteral("[FTP] ") + Translate("Downloading archive") + QStringLiteral(": ") + archive->FileName
                    + FileSizeSuffix(archive->CompressedSize),
                5, 2);
    if (!DownloadFTPFileWithRetry(session, Profile->GetArchivePath(archive), true, local + name))
        LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download archive") + QStringLiteral(": ") + archive->FileName,
                2);
}

void TBackupThread::RestoreFromFTPFolder(TZEVFTP* session, TArchiveItem* archive, const QString& remoteFolder)
{
    if (!JobRunning())
        return;
    // 1
    if (!ChangeFTPDir(session, remoteFolder) || (session->SetTransferType(1), !session->List(true))) {
        LogLine(QStringLiteral("[FTP] ") + Translate("Cannot read directory") + QLatin1Char(' ') + remoteFolder, 1);
        return;
    }
    // The listing is the session's: it changes with the next command.
    struct TEntry {
        QString Name;
        int Kind;
        qint64 Size;
        QDateTime Modified;
    };
    QList<TEntry> entries;
    for (int i = 0; i < session->Listing()->Count(); ++i) {
        const TZEVFTPListItem* item = session->Listing()->GetItem(i);
        entries.append({item->Name, item->Kind, item->Size, item->Modified});
    }
    const QString folder = TZEVFTP::IncludeTrailingSlash(remoteFolder);
    const QString archivePath = TZEVFTP::IncludeTrailingSlash(Profile->GetArchivePath(archive));
    // 2
    for (const TEntry& entry : std::as_const(entries)) {
        if (!JobRunning())
            break;
        if (entry.Name == QLatin1String(".") || entry.Name == QLatin1String(".."))
            continue;
        const QString remote = folder + entry.Name;
        // A listed name is one plain name: anything else would lead a target out of its folder.
        if (entry.Name.isEmpty() || entry.Name.contains(QLatin1Char('/')) || entry.Name.contains(QLatin1Char('\\'))
            || IsUnsafeStoredPath(entry.Name)) {
            LogLine(Translate("Skipped (invalid stored path)") + QStringLiteral(": ") + remote, 1);
            CountFile(3, false, std::max<qint64>(entry.Size, 0));
            CountRefusedEntry(Translate("invalid stored path"));
            continue;
        }
        if (entry.Kind == 0) {
            DownloadArchive(session, archive, QString(), remote);
            continue;
        }
        QString stored;
        if (remote.startsWith(archivePath))
            TBackupSetManager::GetStoragePathInArchive(remote, archive, stored, Profile);
        if (ChainArchiveFiltered && !ChainArchivePaths.contains(stored))
            continue;
        QString target;
        RestoreTargetPath(stored, nullptr, target, true);
        if (target.isEmpty())
            continue;
        // A server dates a file by its upload: the catalog keeps the source's date, and the size
        // of a file that a copy compressed or enciphered.
        TArchivedFacts archived = CatalogFactsOf(archive, stored);
        const int32_t sourceDate = archived.Date.value_or(0);
        const int64_t size = std::max<qint64>(entry.Size, 0);
        if (!archived.Size && archive->AIType == archFolder && entry.Size >= 0)
            archived.Size = size;
        const bool staged = IsPathInside(target, JobFolder);
        if (!ShouldRestoreFile(remote, archived, target)) {
            if (Profile->LogAllFiles && !Profile->LogSkipExcluded)
                LogLine(QStringLiteral("[FTP] ") + Translate("Skipping file") + QStringLiteral(": ") + target, 5, 2);
            continue;
        }
        SetCurrentItem(remote);
        if (Profile->LogAllFiles && !staged)
            LogLine(QStringLiteral("[FTP] ") + Translate("Restoring") + QStringLiteral(": ") + target
                        + FileSizeSuffix(size),
                    5, 2);
        const QString native = pf::NativePath(target);
        if (native.isEmpty() || (staged && !ForceDirectoriesLong(FolderOf(target)))) {
            LogLine(Translate("Cannot create directory") + QStringLiteral(": ") + FolderOf(target), 2);
            CountFile(3, false, size);
            continue;
        }
        // Downloaded into the job's own folder, then put in place as every restored file is.
        const pf::TRestoreWalk walk = staged ? pf::TRestoreWalk() : RestoreWalkOf(stored, native);
        const bool copy = archive->AIType != archFolder;
        const bool place = copy || !staged;
        const QString local = place ? UniqueFileNameFor(JobFolder, entry.Name, true) : target;
        if (local.isEmpty() || !DownloadFTPFileWithRetry(session, remote, true, local)) {
            if (place && !local.isEmpty())
                pf::RemoveJobFile(pf::NativePath(local));
            LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download file") + QStringLiteral(": ") + remote, 1);
            CountFile(3, false, size);
            continue;
        }
        // The restored file keeps the source's date, as from a local copy (a decrypted copy
        // takes the date of the file it came from).
        if (sourceDate != 0)
            SetDosFileDate(local, sourceDate);
        // The server keeps no mode: a new plain copy is owner-only, a replaced file keeps its own.
        if (copy) {
            const TSingleFileEnd end = ExtractSingleFile(archive, local, target, staged ? nullptr : &walk);
            if (end == TSingleFileEnd::Failed)
                CountFile(3, false, size);
            else if (end == TSingleFileEnd::Written && !staged)
                ++Progress.ProcessedFiles;
        } else if (!staged) {
            const TSingleFileEnd end = CopyRestoredFile(local, target, {}, &walk, 0600, QStringLiteral("[FTP] "));
            if (end == TSingleFileEnd::Failed) {
                LogCopyFailure(remote, target);
                CountFile(3, false, size);
            } else if (end == TSingleFileEnd::Written) {
                ++Progress.ProcessedFiles;
            }
        }
        if (place)
            pf::RemoveJobFile(pf::NativePath(local));
    }
}

// ---- staged groups --------------------------------------------------------------------------------

bool TBackupThread::RestoreNetworkGroup(TRestoreItemGroup* group)
{
    if (!group || group->StoredPaths.isEmpty())
        return false;
    TZEVBStoragePathData data;
    data.StoredPath = group->StoredPaths.first();
    data.Profile = Profile;
    DecodeStoragePath(data);
    const QString where = QString::fromLatin1(data.Server) + QLatin1Char('\\') + QString::fromLatin1(data.Share);
    if (data.Server.isEmpty() || data.Share.isEmpty()) {
        LogLine(Translate("Cannot restore NETWORK files to ") + where, 2);
        return false;
    }
    LogLine(Translate("Restoring NETWORK files to ") + where);
    SetStatusDetail(Translate("Restoring files..."));
    for (const QString& stored : std::as_const(group->StoredPaths)) {
        if (!JobRunning())
            return false;
        const QString source = IncludeTrailingBackslash(group->BaseFolder) + stored;
        TZEVBStoragePathData item;
        item.StoredPath = stored;
        item.Profile = Profile;
        DecodeStoragePath(item);
        const QString target = item.SourcePath;
        if (target.isEmpty() || !IsUNCPath(target) || pf::NativePath(target).isEmpty())
            continue;
        SetCurrentItem(target);
        if (Profile->LogAllFiles)
            LogLine(QStringLiteral("[COPY] ") + Translate("Restoring") + QStringLiteral(": ") + target, 5, 2);
        const pf::TRestoreWalk walk = RestoreWalkOf(stored, pf::NativePath(target));
        if (CopyRestoredFile(
                source, target,
                [this](int64_t total, int64_t done, bool start) { return CopyProgressOverall(total, done, start); },
                &walk, -1, QStringLiteral("[COPY] "))
            == TSingleFileEnd::Failed) {
            LogCopyFailure(source, target);
            CountFile(3, false, 0);
        }
    }
    return true;
}

bool TBackupThread::RestoreFTPGroup(TRestoreItemGroup* group)
{
    if (!group || group->StoredPaths.isEmpty())
        return false;
    SetStatusDetail(Translate("Restoring FTP files..."));
    TZEVFTPConnectionParams params;
    params.Port = -1;
    QString basePath;
    const bool single = Profile->SingleSourceBackup;
    if (single) {
        // The job profile's own item: its server settings were refreshed for this run, and the
        // archive's copy keeps no passwords.
        TBackupItems* items = Profile->GetBackupItems();
        TBackupItem* item = items->Count() > 0 ? items->GetItem(0) : nullptr;
        if (!item || item->GetBIType() != biFTPFiles) {
            LogLine(Translate("Cannot restore FTP files to") + QStringLiteral(" @"), 2);
            return false;
        }
        params.Assign(item->FTPParams()->GetFTPConnectionParams());
        basePath = TZEVFTP::IncludeTrailingSlash(item->FTPParams()->FTPPath);
    } else {
        TZEVBStoragePathData data;
        data.StoredPath = group->StoredPaths.first();
        data.Profile = Profile;
        DecodeStoragePath(data);
        const QString who = QString::fromLatin1(data.User) + QLatin1Char('@') + QString::fromLatin1(data.Host);
        if (data.User.isEmpty() || data.Host.isEmpty()) {
            LogLine(Translate("Cannot restore FTP files to") + QLatin1Char(' ') + who, 2);
            return false;
        }
        LogLine(Translate("Restoring FTP files to") + QLatin1Char(' ') + who);
        TBackupItems* items = Profile->GetBackupItems();
        for (int i = 0; i < items->Count(); ++i) {
            TBackupItem* item = items->GetItem(i);
            if (item->GetBIType() != biFTPFiles)
                continue;
            const TZEVFTPConnectionParams* p = item->FTPParams()->GetFTPConnectionParams();
            if (QString::fromLatin1(p->Host).compare(QString::fromLatin1(data.Host), Qt::CaseInsensitive) == 0
                && QString::fromLatin1(p->UserName).compare(QString::fromLatin1(data.User), Qt::CaseInsensitive) == 0) {
                params.Assign(p);
                break;
            }
        }
    }
    TZEVFTP* session = GetFTPSession(&params, false, true);
    if (!session) {
        for (int i = 0; i < group->StoredPaths.size(); ++i)
            CountFile(3, false, 0);
        return false;
    }
    try {
        for (const QString& stored : std::as_const(group->StoredPaths)) {
            if (!JobRunning())
                break;
            const QString local = IncludeTrailingBackslash(group->BaseFolder) + stored;
            QString remote;
            if (single) {
                QString rest = stored;
                rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
                remote = basePath + rest;
            } else {
                TZEVBStoragePathData item;
                item.StoredPath = stored;
                item.Profile = Profile;
                DecodeStoragePath(item);
                remote = item.SourcePath;
            }
            if (remote.isEmpty())
                continue;
            SetCurrentItem(remote);
            QString folder = remote.left(remote.lastIndexOf(QLatin1Char('/')));
            if (folder.isEmpty())
                folder = QStringLiteral("/");
            if (!ChangeFTPDir(session, folder)) {
                session->ForceDirectories(folder);
                if (!ChangeFTPDir(session, folder)) {
                    LogLine(QStringLiteral("[FTP] ") + Translate("Cannot read directory") + QLatin1Char(' ') + folder, 1);
                    CountFile(3, false, FileSizeOf(local));
                    continue;
                }
            }
            const int64_t size = FileSizeOf(local);
            if (Profile->LogAllFiles)
                LogLine(QStringLiteral("[FTP] ") + Translate("Uploading") + QStringLiteral(": ") + local
                            + FileSizeSuffix(size),
                        5, 2);
            session->SetTransferType(0);
            if (!session->Upload(local, remote, false)) {
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot upload") + QLatin1Char(' ') + local, 1);
                CountFile(3, false, size);
            }
        }
    } catch (...) {
        LogLine(Translate("FTP Error"), 2);
        MarkJobFailed();
    }
    return true;
}
