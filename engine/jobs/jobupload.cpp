// FTP uploads of a job: single files with retries and a safe replace, the archive after a backup,
// plain archives file by file, archives of the local staging folder, and the handlers the job
// installs on its sessions.
#include "jobs/backupthread.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "ftp/zevftp.h"
#include "platform/codepage.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profiles/archivelist.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>

namespace pf = zevb::platform;

namespace {

// A remote folder as the directory change takes it: one leading "/", no trailing "/" but the
// root's; empty stays empty.
QString NormalRemoteFolder(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString p = TZEVFTP::IncludeLeadingSlash(TZEVFTP::ToFTPPath(path));
    while (p.contains(QStringLiteral("//")))
        p.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// A stored path whose parts can all become remote names below the archive folder.
bool IsSafeRemotePath(const QString& storagePath)
{
    const QStringList parts = QString(storagePath).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// The files of an archive in a local folder (with "\\") that go to its server: the archive, its
// volumes and the copy of its catalog, each by the name the program writes it under (the copy of
// its log goes on its own); none when the archive's own file is not there. The user's files of
// its name are never sent.
QStringList ArchiveUploadNames(const QString& folder, const TArchiveItem& archive)
{
    const QString log = archive.GetLogFileName();
    QStringList names;
    for (const QString& name : ArchiveFilesIn(folder, archive).Written)
        if (name != log)
            names << name;
    return names.contains(archive.FileName) ? names : QStringList();
}

// ArchiveUploadNames with each file's size, in name order but for the catalog: it comes last, so
// that on the server it replaces the old one only once every volume of its archive is in place.
void ListArchiveFiles(const QString& folder, const TArchiveItem* archive, TJobFileList& list)
{
    if (!archive)
        return;
    const QString where = IncludeTrailingBackslash(folder);
    const QString catalog = archive->GetCatalogFileName();
    QStringList names = ArchiveUploadNames(where, *archive);
    std::sort(names.begin(), names.end());
    std::stable_partition(names.begin(), names.end(), [&](const QString& name) {
        return catalog.isEmpty() || name.compare(catalog, Qt::CaseInsensitive) != 0;
    });
    for (const QString& name : names) {
        pf::FileEntry entry;
        if (!pf::StatEntry(pf::NativePath(where + name), entry) || entry.type != pf::EntryType::File)
            continue;
        TJobFileListItem& item = list.Add();
        item.Path = where + name;
        item.Size = entry.size;
    }
}

} // namespace

namespace {

QString FtpPrefix(const TBackupThread& job)
{
    return job.Translate("[FTP]") + QLatin1Char(' ');
}

// The target session for a list of uploads; an empty list logs "Nothing to upload." and gets none.
TZEVFTP* UploadSession(TBackupThread& job, const TJobFileList& list)
{
    if (list.Count() == 0) {
        job.LogLine(FtpPrefix(job) + job.Translate("Nothing to upload."));
        return nullptr;
    }
    job.CurrentFTPDir.clear();
    return job.GetFTPSession(job.Profile->GetTargetFTPConnectionParams(), true, false);
}

// A file over the session's size limit is logged and fails the job.
bool OverSizeLimit(TBackupThread& job, TZEVFTP* session, int64_t size)
{
    if (size <= session->MaxFileSize())
        return false;
    job.LogLine(FtpPrefix(job) + job.Translate("File size limit exceeded.") + QLatin1Char(' ')
                    + FormatFileSize(0, nullptr, size),
                2);
    job.MarkJobFailed();
    return true;
}

// Enters a remote folder (compared exactly with the current one), made when missing.
bool EnterFolder(TBackupThread& job, TZEVFTP* session, const QString& folder)
{
    return folder == job.CurrentFTPDir || job.ChangeFTPDir(session, folder)
           || (session->ForceDirectories(folder) && job.ChangeFTPDir(session, folder));
}

} // namespace

QString TBackupThread::UploadPartName(const QString& remoteName)
{
    // Outside every archive's name pattern, so a left-over is never taken for a volume.
    return QStringLiteral(".~") + remoteName + QStringLiteral(".zevup");
}

// ---- one file ------------------------------------------------------------------------------------

bool TBackupThread::UploadWithRetry(TZEVFTP* session, const QString& localFile, const QString& remoteFolder,
                                    const QString& remoteName)
{
    FTPRetryCounter = 0;
    LastUploadError.clear();
    if (!session)
        return false;
    session->SourceLookup = FSourceLookup;
    // The folder is fixed now: a retry logs in again and must come back to it.
    QString folder = NormalRemoteFolder(remoteFolder);
    if (folder.isEmpty())
        folder = CurrentFTPDir.isEmpty() ? NormalRemoteFolder(session->GetCurrentDir()) : CurrentFTPDir;
    const QString part = UploadPartName(remoteName);
    bool done = folder.isEmpty() || folder == CurrentFTPDir || ChangeFTPDir(session, folder);
    if (done) {
        // A side file of an earlier run is not part of this file.
        session->DeleteFile(part);
        StartSpeedMeter();
        done = session->Upload(localFile, part, false);
        StopSpeedMeter();
    }
    if (!done)
        done = RetryUpload(session, localFile, folder, part);
    if (!done) {
        // Why it failed, before the clean-up's own replies.
        LastUploadError = session->LastError();
        if (session->IsConnected())
            session->DeleteFile(part);
        return false;
    }
    // An empty entry stands for a file whose folder is not known.
    const QString written = folder.isEmpty() ? QString()
                            : (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + remoteName;
    if (session->RenameFile(part, remoteName)) {
        UploadedRemoteFiles.insert(written);
        return true;
    }
    // Servers that refuse to rename onto an existing name: the old file goes right before.
    if (session->FileExists(remoteName) && session->DeleteFile(remoteName) && session->RenameFile(part, remoteName)) {
        UploadedRemoteFiles.insert(written);
        return true;
    }
    LastUploadError = session->LastError();
    if (!session->LastError().isEmpty())
        LogLine(FtpPrefix(*this) + session->LastError(), 1);
    LogLine(FtpPrefix(*this) + Translate("Cannot rename") + QStringLiteral(": ") + part
                + QStringLiteral(" >> ") + remoteName,
            1);
    return false;
}

bool TBackupThread::RetryUpload(TZEVFTP* session, const QString& localFile, const QString& remoteFolder,
                                const QString& remoteName)
{
    const QString ftp = FtpPrefix(*this);
    const QString folder = NormalRemoteFolder(remoteFolder);
    return RetryFTPTransfer(session, ftp + Translate("Cannot upload") + QStringLiteral(": ") + localFile, true, [&] {
        if (!folder.isEmpty() && !ChangeFTPDir(session, folder))
            return -1;
        const int64_t localSize = FileSizeOf(localFile);
        if (localSize > 0 && session->GetFileSize(remoteName) == localSize)
            return 1;
        LogLine(ftp + Translate("Uploading") + QStringLiteral(": ") + localFile, 5, 2);
        StartSpeedMeter();
        const bool done = session->Upload(localFile, remoteName, session->ResumeTransfers);
        StopSpeedMeter();
        return done ? 1 : 0;
    });
}

// ---- the archive after a backup, and plain archives file by file -----------------------------------

QString TBackupThread::LocalCopyFolder() const
{
    return FStagingFolder.isEmpty() ? Profile->FTPLocalDir : FOriginalTargetDir;
}

void TBackupThread::UploadArchive()
{
    TJobFileList list;
    ListArchiveFiles(TargetFolder, NewArchiveItem, list);
    const int uploaded = UploadFileList(list);
    const QString ftp = FtpPrefix(*this);
    const QString host = QString::fromUtf8(Profile->GetTargetFTPConnectionParams()->Host);
    if (list.Count() == 0 || uploaded < list.Count()) {
        if (NewArchiveItem)
            NewArchiveItem->PublishFailed = true;
        LogLine(ftp + Translate("Cannot upload archive to") + QLatin1Char(' ') + host, 2);
        if (Profile->FTPUseLocalDir)
            LogLine(ftp + Translate("Local copy of the archive") + QStringLiteral(": ") + LocalCopyFolder());
        else
            MarkJobFailed();
    } else if (GetJobResult() != 0) {
        LogLine(ftp + Translate("Cannot upload archive to") + QLatin1Char(' ') + host, 2);
        MarkJobFailed();
    }
}

int TBackupThread::UploadFileList(TJobFileList& list)
{
    const QString ftp = FtpPrefix(*this);
    TZEVFTP* session = UploadSession(*this, list);
    if (!session)
        return 0;
    const bool flat = Profile->ArchiveStorageType == storeFlat;
    if (!RemoteFolder.isEmpty()) {
        const QString folder = NormalRemoteFolder(RemoteFolder);
        // Plain archives make their folders file by file.
        if (!ChangeFTPDir(session, folder) && !flat && !EnterFolder(*this, session, folder)) {
            LogLine(ftp + Translate("Cannot read directory") + QLatin1Char(' ') + RemoteFolder, 2);
            return 0;
        }
    }
    const QString archiveFolder = NormalRemoteFolder(RemoteFolder + QLatin1Char('/') + ArchiveBaseName);
    const QString catalogName = NewArchiveItem ? NewArchiveItem->GetCatalogFileName() : QString();
    int uploaded = 0;
    int included = 0;
    bool incomplete = false; // a file of the archive did not reach the server
    try {
        for (int i = 0; i < list.Count() && JobRunning(); ++i) {
            TJobFileListItem& file = *list.GetItem(i);
            if (OverSizeLimit(*this, session, file.Size))
                break;
            SetCurrentItem(file.Path);
            QString remoteName = NameOfPath(file.Path);
            QString storage;
            if (flat) {
                // The catalog, the list's last entry, is written out when its turn comes.
                GetFileStoragePath(file.Path, true, storage);
                if (storage.isEmpty())
                    continue;
                if ((!FTPUtf8Names && !pf::IsAnsiRepresentable(storage)) || !IsSafeRemotePath(storage)) {
                    LogLine(ftp + Translate("Cannot upload") + QStringLiteral(": ") + file.Path
                                + QStringLiteral(" [E5211]"),
                            1);
                    CountFile(3, false, file.Size);
                    incomplete = true;
                    continue;
                }
                if (!IsJobFileChanged(file, storage)) {
                    RecordJobFileInCatalogs(file, storage, false);
                    continue;
                }
                const QString remotePath = archiveFolder + QLatin1Char('/') + TZEVFTP::ToFTPPath(storage);
                const QString folder = NormalRemoteFolder(TZEVFTP::ExtractParentPath(remotePath));
                remoteName = remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1);
                if (!EnterFolder(*this, session, folder)) {
                    LogLine(ftp + Translate("Cannot read directory") + QLatin1Char(' ') + folder, 1);
                    CountFile(3, false, file.Size);
                    incomplete = true;
                    continue;
                }
            }
            // A plain archive's catalog lists only the files that reached the server.
            const bool catalog = !flat && !catalogName.isEmpty()
                                 && remoteName.compare(catalogName, Qt::CaseInsensitive) == 0;
            if (catalog && incomplete) {
                SkipCatalogOfIncompleteUpload(file.Path);
                continue;
            }
            if (Profile->LogAllFiles)
                LogLine(ftp + Translate("Uploading") + QStringLiteral(": ") + file.Path + FileSizeSuffix(file.Size), 5,
                        2);
            QString source = file.Path;
            QString stored;
            if (flat && Profile->JobType != jtCopy && storage.compare(QLatin1String("catalog.acd"), Qt::CaseInsensitive) != 0
                && !storage.toUpper().startsWith(QLatin1String("$DATA"))) {
                const QString extension = Profile->JobType == jtEncrypt ? QStringLiteral("encrypted")
                                                                         : QString::fromUtf8(Profile->ArchiveExtension);
                stored = UniqueFileNameFor(JobFolder, NameOfPath(file.Path) + QLatin1Char('.') + extension);
                remoteName += QLatin1Char('.') + extension;
                if (stored.isEmpty() || !StoreFileSeparately(&file, stored, false)) {
                    if (!stored.isEmpty())
                        pf::RemoveJobFile(pf::NativePath(stored));
                    CountFile(3, false, file.Size);
                    incomplete = true;
                    continue;
                }
                source = stored;
            }
            const bool done = UploadWithRetry(session, source, QString(), remoteName);
            if (!stored.isEmpty()) {
                pf::SetReadOnly(pf::NativePath(stored), false);
                pf::RemoveJobFile(pf::NativePath(stored));
            }
            if (done) {
                ++uploaded;
                if (flat) {
                    file.StoragePath = storage;
                    RecordJobFileInCatalogs(file, storage, true);
                    ++included;
                }
            } else {
                LogLine(ftp + Translate("Cannot upload") + QStringLiteral(": ") + file.Path, 1);
                CountFile(3, false, file.Size);
                incomplete = true;
                if (NewArchiveItem)
                    NewArchiveItem->PublishFailed = true;
            }
        }
    } catch (const std::exception&) {
        LogLine(ftp + Translate("FTP Error"), 2);
        if (NewArchiveItem)
            NewArchiveItem->PublishFailed = true;
    }
    // A plain archive that holds nothing leaves no folder on the server (unless the folder is
    // still the replaced archive's).
    if (flat && GetJobResult() == 0 && !ReplacedArchive()) {
        TArchiveCatalog* catalog = NewArchiveItem ? NewArchiveItem->Catalog() : nullptr;
        const bool empty = catalog && catalog->Database ? catalog->CIncluded()->GetRowCount() == 0 : included == 0;
        if (empty && ChangeFTPDir(session, archiveFolder)) {
            session->DeleteFile(QStringLiteral("catalog.acd"));
            if (ChangeFTPDir(session, TZEVFTP::ExtractParentPath(archiveFolder)))
                session->RemoveDir(archiveFolder);
        }
    }
    return uploaded;
}

void TBackupThread::SkipCatalogOfIncompleteUpload(const QString& catalogFile)
{
    // A catalog on the server names an archive there; without the whole archive it would name a
    // backup that cannot be restored.
    LogLine(FtpPrefix(*this) + Translate("Not uploaded, the archive did not reach the server whole")
                + QStringLiteral(": ") + catalogFile,
            1);
}

// ---- archives of the local staging folder ------------------------------------------------------------

bool TBackupThread::PublishArchive(TArchiveItem* item)
{
    const QString ftp = FtpPrefix(*this);
    const QString host = QString::fromUtf8(Profile->GetTargetFTPConnectionParams()->Host);
    LogLine(ftp + Translate("Uploading files to") + QLatin1Char(' ') + host);
    Profile->FTPLocalDir = IncludeTrailingBackslash(Profile->FTPLocalDir);
    TJobFileList list;
    QString localRoot, remoteRoot;
    // A plain archive is a folder whatever its files are (copies, one-file archives, encrypted).
    if (item->StorageType == storeFlat) {
        localRoot = Profile->FTPLocalDir + item->FileName + QLatin1Char('\\');
        remoteRoot = Profile->FTPTargetDir + QLatin1Char('/') + item->FileName + QLatin1Char('/');
        CollectFolderFiles(localRoot, list);
    } else if (item->StorageType == storeCompress) {
        localRoot = LocalCopyFolder(item);
        remoteRoot = Profile->GetArchiveFolder(item);
        ListArchiveFiles(localRoot, item, list);
    }
    const int uploaded = UploadFolderFiles(list, item, localRoot, remoteRoot);
    // Nothing or not everything on the server is no published archive.
    if (GetJobResult() != 0 || list.Count() == 0 || uploaded < list.Count()) {
        LogLine(ftp + Translate("Cannot upload archive to") + QLatin1Char(' ') + host, 2);
        return false;
    }
    return true;
}

QString TBackupThread::LocalCopyFolder(TArchiveItem* item)
{
    return IncludeTrailingBackslash(IncludeTrailingBackslash(Profile->FTPLocalDir) + TZEVFTP::ToLocalPath(Profile->GetArchiveSubDir(item)));
}

bool TBackupThread::HasLocalCopy(TArchiveItem* item)
{
    if (!Profile->FTPUseLocalDir || Profile->FTPLocalDir.isEmpty() || !item)
        return false;
    if (item->StorageType == storeFlat)
        return DirectoryExistsLong(IncludeTrailingBackslash(Profile->FTPLocalDir) + item->FileName);
    return item->StorageType == storeCompress && !ArchiveUploadNames(LocalCopyFolder(item), *item).isEmpty();
}

void TBackupThread::CollectFolderFiles(const QString& folder, TJobFileList& list)
{
    const QString root = IncludeTrailingBackslash(folder);
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString here = pending.takeFirst();
        QList<pf::FileEntry> entries;
        if (!pf::ListDirectory(pf::NativePath(here), entries))
            continue;
        std::sort(entries.begin(), entries.end(),
                  [](const pf::FileEntry& a, const pf::FileEntry& b) { return a.name < b.name; });
        QStringList subFolders;
        for (const pf::FileEntry& entry : entries) {
            if (entry.type == pf::EntryType::Directory) {
                subFolders << here + entry.name + QLatin1Char('\\');
            } else if (entry.type == pf::EntryType::File
                       && !(here == root && entry.name == TUnfinishedMark::FolderMarkName())) {
                // The mark of a folder still being written is no file of its archive.
                TJobFileListItem& item = list.Add();
                item.Path = here + entry.name;
                item.Size = entry.size;
            }
        }
        pending = subFolders + pending;
    }
}

int TBackupThread::UploadFolderFiles(TJobFileList& list, TArchiveItem* item, const QString& localRoot,
                                     const QString& remoteRoot)
{
    const QString ftp = FtpPrefix(*this);
    TZEVFTP* session = UploadSession(*this, list);
    if (!session)
        return 0;
    const QString root = NormalRemoteFolder(remoteRoot);
    if (!root.isEmpty() && !EnterFolder(*this, session, root)) {
        LogLine(ftp + Translate("Cannot read directory") + QLatin1Char(' ') + root, 2);
        return 0;
    }
    int uploaded = 0;
    bool incomplete = false; // a file of the archive did not reach the server
    const QString catalogName = item && item->StorageType == storeCompress ? item->GetCatalogFileName() : QString();
    try {
        for (int i = 0; i < list.Count() && JobRunning(); ++i) {
            const TJobFileListItem& file = *list.GetItem(i);
            if (OverSizeLimit(*this, session, file.Size))
                break;
            if (IsFileLocked(file.Path)) {
                LogLine(ftp + Translate("Cannot upload") + QStringLiteral(": ") + file.Path, 1);
                CountFile(3, false, file.Size);
                incomplete = true;
                continue;
            }
            SetCurrentItem(file.Path);
            const QString below = file.Path.startsWith(localRoot, Qt::CaseInsensitive) ? file.Path.mid(localRoot.size())
                                                                                      : NameOfPath(file.Path);
            const int slash = below.lastIndexOf(QLatin1Char('\\'));
            const QString name = below.mid(slash + 1);
            const QString folder = NormalRemoteFolder(root + QLatin1Char('/')
                                                      + TZEVFTP::ToFTPPath(slash < 0 ? QString() : below.left(slash)));
            if (!EnterFolder(*this, session, folder)) {
                LogLine(ftp + Translate("Cannot read directory") + QLatin1Char(' ') + folder, 1);
                incomplete = true;
                continue;
            }
            if (incomplete && !catalogName.isEmpty() && below.compare(catalogName, Qt::CaseInsensitive) == 0) {
                SkipCatalogOfIncompleteUpload(file.Path);
                continue;
            }
            // A file of a managed archive (its own name) already there whole is an earlier,
            // interrupted upload; under an unmanaged name it may be the replaced archive's.
            if (JobKind == jkPublish && item && item->Managed && session->GetFileSize(name) == file.Size) {
                LogLine(ftp + Translate("Skipping") + QStringLiteral(": ") + file.Path + FileSizeSuffix(file.Size), 5,
                        2);
                ++uploaded;
                continue;
            }
            if (Profile->LogAllFiles)
                LogLine(ftp + Translate("Uploading") + QStringLiteral(": ") + file.Path + FileSizeSuffix(file.Size), 5,
                        2);
            if (UploadWithRetry(session, file.Path, QString(), name)) {
                ++uploaded;
            } else {
                LogLine(ftp + Translate("Cannot upload") + QStringLiteral(": ") + file.Path, 1);
                incomplete = true;
            }
        }
    } catch (const std::exception&) {
        LogLine(ftp + Translate("FTP Error"), 2);
    }
    return uploaded;
}

// ---- handlers on the job's sessions -------------------------------------------------------------------

void TBackupThread::OnFTPLog(TZEVFTP*, int kind, const QString& text)
{
    static const char* const kinds[] = {"Status", "Command", "Response"};
    LogLine(QStringLiteral("[FTP] ") + QLatin1String(kinds[qBound(0, kind, 2)]) + QStringLiteral(": ") + text, 5, 2);
}

void TBackupThread::OnFTPTransferBegin(TZEVFTP*, qint64 size)
{
    ItemStepsTotal = 10001;
    ItemStepsDone = 1;
    TransferSize = size;
    TransferDone = 0;
}

void TBackupThread::OnFTPTransferProgress(TZEVFTP* session, qint64 done)
{
    if (done != 0) {
        if (TransferSize != 0)
            ItemStepsDone = int(std::llround(double(done) * 10000 / double(TransferSize))) + 1;
        if (JobKind == jkPublish) {
            StepBytesDone += done - TransferDone;
            if (Progress.TotalSize != 0)
                StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
        }
        TransferDone = done;
        UpdateProgress(false);
    }
    // Transfers poll the job: a pause holds them, a cancel ends them.
    if (!JobRunning())
        session->Abort();
}

void TBackupThread::OnFTPTransferEnd(TZEVFTP*)
{
    ItemStepsDone = ItemStepsTotal;
}

void TBackupThread::OnFTPLockedFile(TZEVFTP*, QString& path, bool& cancel)
{
    bool failed = true;
    OpenLockedFile(path, failed);
    cancel = failed;
}
