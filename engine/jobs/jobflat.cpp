// Flat storage (a folder tree of copies, one-file archives or encrypted files), the store of one
// file that it shares with the FTP transfers, and the simulated backup.
#include "jobs/backupthread.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "archivers/zevzipsetup.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "platform/codepage.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "platform/winerror.h"
#include "profile/backupset.h"
#include "profile/zevstoredpathcheck.h"
#include "profile/zevparams.h"
#include "profile/zevstoragepath.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

// ---- the flat stage -----------------------------------------------------------------------------

void TBackupThread::CopyFilesFlat()
{
    // The archive folder as reached under the link rule, and held: every file and folder of the
    // archive is written through the descriptor held (its path), whatever is put at its name meanwhile.
    const QString shown = TargetFolder + ArchiveBaseName;
    if (!HoldArchiveFolder(shown))
        return;
    const QString held = FArchiveFolder.Path();
    const QString root = held.isEmpty() ? shown : pf::WindowsPath(held);
    const bool disc = Profile->TargetLocationType == locCDRW || Profile->TargetLocationType == locISOImage;
    QString extension;
    switch (Profile->JobType) {
    case jtZip:
    case jtSQX:
    case jt7Zip: extension = QLatin1Char('.') + Profile->ArchiveExtension; break;
    case jtEncrypt: extension = QStringLiteral(".encrypted"); break;
    default: break;
    }
    // In a marked folder each file is written in the run's private work folder and moved to its
    // place only once the mark records it there: a run stopped anywhere leaves no file in the
    // folder that its mark does not name.
    QString work;
    if (FMark && FMark->IsHeld() && FMark->Path() == shown + QLatin1Char('\\') + TUnfinishedMark::FolderMarkName()) {
        QString failure;
        bool cannotPublish = false;
        work = FMark->MakeWorkFolder(ArchiveBaseName, &failure, &cannotPublish);
        if (work.isEmpty()) {
            LogLine((cannotPublish ? Translate("Cannot move the new archive into place")
                                   : Translate("Cannot create directory."))
                        + QStringLiteral(": ") + failure,
                    2);
            MarkJobFailed();
            return;
        }
    }
    int included = 0;
    for (int i = 0; i < BackupFileList.Count(); ++i) {
        if (!JobRunning())
            break;
        TJobFileListItem& entry = *BackupFileList.GetItem(i);
        QString stored;
        // The catalog is written out when its own turn comes, after every other file.
        GetFileStoragePath(entry.Path, true, stored);
        if (stored.isEmpty())
            continue;
        const QString display = entry.GetDisplayPath();
        if ((disc && !pf::IsAnsiRepresentable(stored)) || IsUnsafeStoredPath(stored)) {
            LogLine(Translate("Failed to copy") + QStringLiteral(": ") + display + QStringLiteral(" [E5211]"), 1);
            ++Progress.ArchiveSkippedFiles;
            CountFile(3, false, entry.Size);
            continue;
        }
        const bool asIs = stored.compare(kCatalogName, Qt::CaseInsensitive) == 0
                          || stored.toUpper().startsWith(QLatin1String("$DATA"));
        if (!asIs && !IsJobFileChanged(entry, stored)) {
            RecordJobFileInCatalogs(entry, stored, false);
            continue;
        }
        const QString name = stored + (asIs ? QString() : extension);
        const QString target = root + QLatin1Char('\\') + name;
        // The tree stays inside the archive folder.
        if (!IsPathInside(target, root) || !IsPathInside(shown + target.mid(root.size()), shown)) {
            LogLine(Translate("Failed to copy") + QStringLiteral(": ") + display + QStringLiteral(" [E5211]"), 1);
            ++Progress.ArchiveSkippedFiles;
            CountFile(3, false, entry.Size);
            continue;
        }
        pf::MakeDirectories(pf::NativePath(FolderOfPath(target)));
        SetCurrentItem(entry.Path);
        if (Profile->LogAllFiles && !IsInJobFolder(entry.Path))
            LogLine(QStringLiteral("[COPY]") + QLatin1Char(' ') + Translate("Copying") + QStringLiteral(": ")
                        + entry.Path + FileSizeSuffix(entry.Size),
                    5, 2);
        const QString written = work.isEmpty() ? target : work + QString::number(i);
        bool placed = StoreFileSeparately(&entry, written, asIs, ShownPath(target));
        if (placed && !asIs && Profile->JobType == jtCopy) {
            // The catalog lists the copy as it was written: a file changed since it was looked at
            // is known by what was read, and the copy stays the archive's own.
            struct stat copy {};
            if (::lstat(QFile::encodeName(pf::NativePath(written)).constData(), &copy) == 0 && S_ISREG(copy.st_mode)) {
                entry.Size = int64_t(copy.st_size);
                entry.FileDate = int32_t(pf::DateTimeToDos(QDateTime::fromSecsSinceEpoch(copy.st_mtim.tv_sec), true));
            }
        }
        if (placed && !work.isEmpty()) {
            QString why;
            placed = FMark->PublishWorkFileBelow(QString::number(i), name, &why);
            if (!placed) {
                const int error = errno;
                if (pf::DiskRefusesName(error, pf::NativePath(target))) {
                    LogNameTheDiskCannotHold(display, ShownPath(target));
                } else {
                    LogLine(Translate("Cannot move the new archive into place") + QStringLiteral(": ") + ShownPath(target)
                                + QStringLiteral(" (") + why + QLatin1Char(')'),
                            2);
                    FailOnTargetWriteFailure(true, pf::WinErrorFromErrno(error));
                }
                pf::RemoveJobFile(pf::NativePath(written));
            }
        } else if (placed) {
            NoteWrittenFile(name);
        }
        if (placed && StepHook)
            StepHook(*this, QStringLiteral("stored"));
        if (placed) {
            entry.StoragePath = stored;
            if (RecordJobFileInCatalogs(entry, stored, true))
                ++included;
        } else {
            ++Progress.ArchiveSkippedFiles;
            CountFile(3, false, entry.Size);
        }
    }
    if (!work.isEmpty())
        FMark->RemoveWorkFolder();
    if (included == 0 && FileExistsLong(root + QLatin1Char('\\') + kCatalogName)) {
        // Through the archive folder held, no link followed: only this run's own "$DATA" goes.
        pf::RemoveFileBelow(FArchiveFolder.Fd(), QFile::encodeName(kCatalogName));
        const QByteArray data = QByteArrayLiteral("$DATA");
        if (pf::THeldFolder held; held.Open(FArchiveFolder.Fd(), data))
            pf::RemoveHeldTree(FArchiveFolder.Fd(), data, held);
        pf::RemoveFolderIfSame(FArchiveParent.Fd(), QFile::encodeName(ArchiveBaseName), FArchiveFolder.Identity());
    }
    SetCurrentItem(QString());
}

// ---- one file -----------------------------------------------------------------------------------

bool TBackupThread::StoreFileSeparately(TJobFileListItem* item, const QString& target, bool asIs,
                                        const QString& shown)
{
    const QString display = item ? item->GetDisplayPath() : QString();
    if (display.isEmpty() || target.isEmpty())
        return false;
    const QString shownTarget = shown.isEmpty() ? ShownPath(target) : shown;
    const TBackupSet& p = *Profile;
    const QString password = p.CompEncrypt ? p.GetCompPassword() : QString();

    if (asIs || p.JobType == jtCopy) {
        LastCopyError = 0;
        if (CopyFileWithProgress(display, target, 0, nullptr, [this](int64_t total, int64_t done, bool start) {
                return CopyProgressOverall(total, done, start);
            }))
            return true;
        if (GetJobResult() != 0)
            return false;
        if (const QString refused = RefusedSourceReason(display); !refused.isEmpty()) {
            LogLine(QStringLiteral("[COPY] ") + refused + QStringLiteral(": ") + display, 2);
            return false;
        }
        if (LastCopyError == pf::ERROR_INVALID_NAME) {
            LogNameTheDiskCannotHold(display, shownTarget);
            return false;
        }
        const int cause = LastCopyOnSource ? int(LastCopyError)
                                           : SayDiskWriteCause(QStringLiteral("[COPY] "), int(LastCopyError));
        LogLine(QStringLiteral("[COPY]") + QLatin1Char(' ') + Translate("Failed to copy") + QStringLiteral(": ") + display
                    + QStringLiteral(" >> ") + shownTarget + QStringLiteral(" [E2300:") + QString::number(LastCopyError)
                    + QLatin1Char(']'),
                2);
        FailOnTargetWriteFailure(!LastCopyOnSource, cause);
        return false;
    }

    switch (p.JobType) {
    case jtSQX: {
        StorageStep = 1;
        SetupSQXArchiver(false);
        TZEVSQX& q = *FSQX;
        q.FileList = QStringList{display};
        q.CompressionRatio = p.CompRatio;
        q.VolumeSize = uint32_t(qMax<int64_t>(0, int64_t(p.VolumeSize)));
        q.StorePaths = false;
        q.Password = password;
        q.HeaderPassword = p.CompHEncrypt ? p.GetCompHPassword() : QString();
        q.SetArchiveName(target);
        const QString failed = QStringLiteral("[SQX] ") + Translate("Cannot create file") + QStringLiteral(": ") + shownTarget;
        // An older file of the name must not pass for the new archive.
        pf::RemoveJobFile(pf::NativePath(target));
        int32_t answer = -1;
        try {
            answer = FileExistsLong(target) ? -1 : q.AddFiles();
        } catch (...) {
            LogLine(failed + QStringLiteral(" E5401"), 2);
            return false;
        }
        if (answer == 0 && FileExistsLong(target)) {
            item->StoredSize = FileSizeOf(target);
            return true;
        }
        LogLine(failed + (answer != 0 ? QStringLiteral(" E5401") : QStringLiteral(" E5405")), 2);
        return false;
    }
    case jt7Zip: {
        StorageStep = 1;
        Setup7ZipArchiver(false);
        TZEV7ZIP& z = *F7Zip;
        z.FileList = QStringList{display};
        z.AddFlags = 2;
        z.SetVolumeSize(0);
        z.CompressionLevel = SevenZipLevelOfRatio(p.CompRatio);
        z.Solid = false;
        z.Password = password;
        z.HeaderEncryption = !password.isEmpty() && p.SevenZipCompHEncrypt;
        z.SetArchiveName(target);
        z.LastOSError = 0;
        const QString failed = QStringLiteral("[7z] ") + Translate("Cannot create file") + QStringLiteral(": ") + shownTarget;
        pf::RemoveJobFile(pf::NativePath(target));
        const int unreadBefore = SevenZipUnread;
        try {
            z.Compress();
            const int code = z.LastOSError.load();
            // Its one file left out (said by the open-error handler): no archive of it.
            if (SevenZipUnread != unreadBefore) {
                pf::RemoveJobFile(pf::NativePath(target));
                return false;
            }
            if (code != 0) {
                const int cause = SayDiskWriteCause(QStringLiteral("[7z] "), code);
                LogLine(failed + DiskWriteWords(cause) + QStringLiteral(" E5302:") + QString::number(cause), 2);
                FailOnTargetWriteFailure(true, cause);
                return false;
            }
            if (z.IsArchiveReadable()) {
                item->StoredSize = FileSizeOf(target);
                return true;
            }
            LogLine(failed + QStringLiteral(" E5302"), 2);
        } catch (...) {
            if (GetJobResult() == 0)
                LogLine(failed + QStringLiteral(" E5301"), 2);
        }
        return false;
    }
    case jtEncrypt: {
        StorageStep = 1;
        SetupEncryptor();
        FEncryptor->SetFileKey(ArchivePasswordBytes(p.GetEncryptionParams()->GetPassword()));
        if (FEncryptor->EncryptFile(display, target) != 0) {
            const QString refused = RefusedSourceReason(display);
            LogLine(QStringLiteral("[ENCRYPTION] ")
                        + (refused.isEmpty() ? Translate("Failed to encrypt") : refused) + QStringLiteral(": ") + display,
                    2);
            if (refused.isEmpty() && FEncryptor->TargetErrorNumber() != 0)
                FailOnTargetWriteFailure(true, SayDiskWriteCause(QStringLiteral("[ENCRYPTION] "),
                                                                 pf::WinErrorFromErrno(FEncryptor->TargetErrorNumber())));
            return false;
        }
        item->StoredSize = FileSizeOf(target);
        return true;
    }
    case jtZip: {
        StorageStep = 1;
        SetupZipArchiver(false);
        TZEVZIP& zip = *FZip;
        TZipArchiver& a = *zip.Archiver;
        TZEVZipSetup setup;
        setup.JobKind = TBackupJobKind(JobKind);
        setup.JobFolder = JobFolder;
        setup.JobThread = this;
        setup.CreateArchive = true;
        setup.ByteTotal = item->Size; // Zip64 from 4 GiB of this one file
        SetupZipBackEnd(zip, p, setup);
        a.SetSpanningMode(smNone);
        a.FileMasks() = QStringList{display};
        a.ExclusionMasks().clear();
        zip.SetArchiveName(target);
        TransferSize = item->Size;
        TransferDone = 0;
        pf::RemoveJobFile(pf::NativePath(target));
        try {
            a.OpenArchiveWithMode(zevb::zip::fmCreate);
            FZipPendingAdds = {{display, 1}};
            FZipFilterAdds = true;
            zip.AddFilesChecked();
            FZipFilterAdds = false;
            a.CloseArchive();
            if (!a.LastCloseError().isEmpty())
                throw EZEVCompressorException(a.LastCloseError());
            item->StoredSize = FileSizeOf(target);
            return true;
        } catch (...) {
            FZipFilterAdds = false;
            const QString reason = zip.FailureReason();
            const int code = zip.FailureCode();
            a.CloseArchive();
            pf::RemoveJobFile(pf::NativePath(target));
            if (GetJobResult() == 0) {
                const int error = code != 0 ? code : zip.FailureCode();
                // The writer keeps the system's error of each write of the archive; a source it
                // could not read carries none.
                const bool onTarget = RefusedSourceReason(display).isEmpty() && error != 0;
                LogLine(QStringLiteral("[ZIP] ") + Translate("Cannot create file") + QStringLiteral(": ") + shownTarget
                            + (onTarget ? ZipWriteCause(error) : reason.isEmpty() ? zip.FailureReason() : reason)
                            + QStringLiteral(" [E5301]"),
                        2);
                FailOnTargetWriteFailure(onTarget, pf::WinErrorFromErrno(error));
            }
        }
        return false;
    }
    default:
        return false;
    }
}

int TBackupThread::SayDiskWriteCause(const QString& tag, int winError)
{
    if (winError == pf::ERROR_DISK_FULL)
        LogLine(tag + Translate("There is not enough space on the disk."), 2);
    return winError;
}

QString TBackupThread::DiskWriteWords(int winError) const
{
    if (winError == 0)
        return {};
    return QStringLiteral(": ") + (winError == pf::ERROR_DISK_FULL ? Translate("There is not enough space on the disk.")
                                                                    : pf::SystemErrorMessage(winError));
}

QString TBackupThread::ZipWriteCause(int systemError)
{
    SayDiskWriteCause(QStringLiteral("[ZIP] "), pf::WinErrorFromErrno(systemError));
    return TZEVZIP::SystemReason(systemError);
}

void TBackupThread::FailOnTargetWriteFailure(bool onTarget, int winError)
{
    // The target did not take a file of the archive, whatever its error (a full disk as a lost
    // connection): the archive fails before anything it would replace goes, as a compressed
    // archive's failed write does.
    if (!onTarget || GetJobResult() != 0)
        return;
    LogLine(Translate("The target did not take a file of the new archive; the archive is not kept")
                + (winError != 0 ? QStringLiteral(": ") + pf::SystemErrorMessage(winError) : QString()),
            2);
    MarkJobFailed();
}

QString TBackupThread::ShownPath(const QString& text) const
{
    // Paths through the descriptors the run holds (given to writers that take a path), as the
    // folders are named; the inner folders first, as their names may start with an outer one's
    // path. Any other such path as the system names its folder now.
    static const QString windowsMark = QStringLiteral("\\proc\\self\\fd\\");
    static const QString nativeMark = QStringLiteral("/proc/self/fd/");
    if (!text.contains(windowsMark) && !text.contains(nativeMark))
        return text;
    QString out = text;
    // held: the path through the descriptor.
    const auto map = [&](const QString& held, const QString& named) { out = pf::ShownAs(out, held, named); };
    const auto windows = [](const pf::THeldFolder& folder) {
        return folder.IsHeld() && !folder.Path().isEmpty() ? pf::WindowsPath(folder.Path()) : QString();
    };
    map(windows(FArchiveFolder), TargetFolder + ArchiveBaseName);
    if (FMark) {
        // What the work folder holds goes into the mark's folder under the same names: a file
        // written there is named where the user will find it, not by the hidden work folder.
        map(FMark->WorkFolder(), FolderOfPath(FMark->Path()));
        map(FMark->HeldFolderPath(), FolderOfPath(FMark->Path()));
    }
    map(windows(FTargetHeld), FTargetHeldFor);
    map(windows(FStagingHeld), FStagingFolder);
    for (const bool native : {false, true}) {
        const QString& mark = native ? nativeMark : windowsMark;
        for (qsizetype at = out.indexOf(mark); at >= 0; at = out.indexOf(mark, at + 1)) {
            qsizetype end = at + mark.size();
            while (end < out.size() && out.at(end).isDigit())
                ++end;
            const qsizetype start = native ? at : at - 2; // the drive before it
            if (!native && (start < 0 || out.at(start + 1) != QLatin1Char(':')))
                continue;
            // Only where a path starts: inside a longer path (a user's folder named so) it is a name.
            if (start > 0 && !QStringView(u" \t\n\"'([=:,").contains(out.at(start - 1)))
                continue;
            char link[64], folder[PATH_MAX];
            std::snprintf(link, sizeof link, "/proc/self/fd/%s", qPrintable(out.mid(at + mark.size(), end - at - mark.size())));
            const ssize_t n = end > at + mark.size() ? ::readlink(link, folder, sizeof folder - 1) : -1;
            if (n <= 0 || folder[0] != '/')
                continue;
            const QString now = QFile::decodeName(QByteArray(folder, int(n)));
            const QString to = native ? now : pf::WindowsPath(now);
            out.replace(start, end - start, to);
            at = start + to.size() - 1;
        }
    }
    return out;
}

// ---- simulation ---------------------------------------------------------------------------------

void TBackupThread::SimulateBackup()
{
    StepsTotal = 10001;
    StepsDone = 1;
    const QString text = Translate(Profile->ArchiveStorageType == storeFlat ? "Copying files..." : "Compressing files...");
    SetStatusText(text);
    LogLine(text);
    for (int i = 0; i < BackupFileList.Count(); ++i) {
        if (!JobRunning())
            break;
        TJobFileListItem& entry = *BackupFileList.GetItem(i);
        QString stored;
        GetFileStoragePath(entry.Path, false, stored);
        if (stored.isEmpty())
            continue;
        if (!IsJobFileChanged(entry, stored)) {
            RecordJobFileInCatalogs(entry, stored, false);
            continue;
        }
        const QString folder = FolderOfPath(entry.Path);
        if (folder != LastFolderShown) {
            LastFolderShown = folder;
            SetCurrentItem(folder);
        }
        if (Profile->LogAllFiles && !IsInJobFolder(entry.Path))
            LogLine(QStringLiteral("[BACKUP]") + QLatin1Char(' ') + entry.Path + FileSizeSuffix(entry.Size), 5, 2);
        entry.StoragePath = stored;
        RecordJobFileInCatalogs(entry, stored, true);
    }
}
