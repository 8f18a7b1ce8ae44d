// FTP items of a backup (downloaded into the job folder), the reconnecting change of remote folder
// and downloads with retries.
#include "jobs/backupthread.h"

#include "foundation/zevbsettings.h"
#include "ftp/zevftp.h"
#include "ftp/zevftplist.h"
#include "ftp/zevftpretry.h"
#include "platform/dostime.h"
#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profiles/backupsetmanager.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace pf = zevb::platform;

namespace {

// A listed name that may become part of a local or stored path.
bool IsSafeListedName(const QString& name)
{
    // Both separators are refused because remote paths split at a slash and job paths at a
    // backslash: "a\b" would otherwise land in a folder "a". A NUL would cut the native path
    // short, and CR or LF would break a line of the FTP dialogue or the log.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0 || c == QLatin1Char('\r')
            || c == QLatin1Char('\n'))
            return false;
    return true;
}

QString TrailingSlash(const QString& path)
{
    // Makes prefix tests and joins stop at a folder border: "/pub" becomes "/pub/", which
    // "/public/a" does not start with. An empty path becomes "/".
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

void SetLocalFileTime(const QString& windowsPath, const QDateTime& listed)
{
    if (!listed.isValid())
        return;
    // The listed time is taken as local time.
    const QDateTime local(listed.date(), listed.time());
    // Only the date and time fields are carried over, so a listing that says 10:00 gives 10:00 on
    // this machine whatever zone the value was marked with.
    const time_t when = time_t(local.toSecsSinceEpoch());
    // Access and modification time both get the listed second. The result of the call is dropped:
    // a time that cannot be set does not turn a finished download into a failure.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    (void)pf::SetTimesAt(AT_FDCWD, pf::NativePathBytes(windowsPath), times);
}

} // namespace

uint32_t TBackupThread::RemoteCRCIfNeeded(TZEVFTP* session, const QString& remotePath)
{
    // Returns 0 without asking the server when there is no session, the new archive keeps no CRCs
    // or the server lacks the command.
    if (!session || !NewArchiveItem || !NewArchiveItem->HasCRC32 || !session->XcrcSupported())
        return 0;
    // The 64-bit result has room for the full unsigned CRC range beside a negative failure value.
    // A failure becomes 0, the same value as a CRC that was not needed.
    const qint64 crc = session->GetRemoteCRC(remotePath);
    return crc < 0 ? 0 : uint32_t(crc);
}

void TBackupThread::GatherFTPItem(TBackupItem* item, TJobFileList& list, const TZEVBFilterOptionsList& filters,
                                  bool singleSource)
{
    SetStatusDetail(Translate("Downloading FTP files..."));
    TZEVFTPConnectionParams* params = item->FTPParams()->GetFTPConnectionParams();
    const QString user = QString::fromUtf8(params->UserName);
    const QString host = QString::fromUtf8(params->Host);
    // A single source is stored without its user and host, so its files go straight below
    // "$_FTP\". Those are the six characters MapFileToStoragePath cuts off again, so the two must
    // change together.
    const QString local = singleSource ? JobFolder + QStringLiteral("$_FTP\\")
                                       : JobFolder + QStringLiteral("$_FTP\\") + user + QLatin1Char('@') + host
                                             + QLatin1Char('\\');
    pf::MakeDirectories(pf::NativePath(local));
    LogLine(QStringLiteral("[FTP] ") + Translate("Downloading files from") + QLatin1Char(' ') + user
            + QLatin1Char('@') + host);
    // Not interactive, so a failed connection follows the retry settings of the parameters and
    // opens no dialog. The failure is logged there, and the item then simply adds no files.
    TZEVFTP* session = GetFTPSession(params, false, false);
    if (!session)
        return;
    // The remembered remote folder may belong to an earlier session, so it is forgotten before
    // this one is used.
    CurrentFTPDir.clear();
    GatherFTPFolder(session, item->FTPParams()->FTPPath, item, filters, list, local);
}

void TBackupThread::GatherFTPFolder(TZEVFTP* session, const QString& remotePath, TBackupItem* item,
                                    const TZEVBFilterOptionsList& filters, TJobFileList& list,
                                    const QString& localFolder)
{
    if (!JobRunning())
        return;
    const TZEVFTPParams* ftp = item->FTPParams();
    const bool singleSource = (Profile->BackupSetType == bsBackup || Profile->BackupSetType == bsEncrypt)
                              && Profile->SingleSourceBackup;
    // Brought to the same form as the paths built in the walk, since the prefix test below
    // compares them as text.
    const QString root = TZEVFTP::IncludeLeadingSlash(TZEVFTP::ToFTPPath(ftp->FTPPath));
    // The local form of a remote path: below the host folder, or below the item's folder.
    auto localPathOf = [&](const QString& remote) {
        if (singleSource) {
            // With the root "/pub", the remote "/pub/a/b.txt" leaves "a/b.txt" to be placed below
            // localFolder. A path outside the root is used whole.
            const QString below = remote.startsWith(TrailingSlash(root)) ? remote.mid(TrailingSlash(root).size())
                                                                          : remote;
            return localFolder + TZEVFTP::ToLocalPath(below);
        }
        QString base = localFolder;
        // The converted remote path brings its own leading separator, so the one at the end of
        // localFolder is taken off first.
        base.chop(1);
        return base + TZEVFTP::ToLocalPath(TZEVFTP::IncludeLeadingSlash(remote));
    };

    if (ftp->FTPFileType == ftFile) {
        const QString path = TZEVFTP::IncludeLeadingSlash(TZEVFTP::ToFTPPath(remotePath));
        SetCurrentItem(path);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        // The leading slash guarantees that slash is at least 0. A path that ends in a slash
        // leaves an empty name, which is refused here too.
        if (!IsSafeListedName(path.mid(slash + 1))) {
            LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download file") + QLatin1Char(' ') + path, 1);
            CountFile(3, true, 0);
            return;
        }
        const QString localPath = singleSource ? localFolder + path.mid(slash + 1) : localPathOf(path);
        const QString folder = localPath.left(localPath.lastIndexOf(QLatin1Char('\\')) + 1);
        if (!Simulated)
            pf::MakeDirectories(pf::NativePath(folder));
        // The size and time requests below pass the bare file name, so the session must stand in
        // the file's folder first.
        if (!ChangeFTPDir(session, TZEVFTP::ExtractParentPath(path))) {
            LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download file") + QLatin1Char(' ') + path, 1);
            CountFile(3, true, 0);
            return;
        }
        // The size may come back negative; it is raised to 0 wherever it is shown or listed.
        const qint64 size = session->GetFileSize(path.mid(slash + 1));
        if (Profile->LogAllFiles)
            LogLine(QStringLiteral("[FTP] ") + Translate("Downloading file") + QStringLiteral(": ") + path
                        + FileSizeSuffix(qMax<qint64>(size, 0)),
                    5, 2);
        if (Simulated) {
            const QDateTime time = session->GetFileTime(path.mid(slash + 1));
            AddJobFile(list, localPath, 0, 0, int32_t(pf::DateTimeToDos(time, true)), qMax<qint64>(size, 0),
                       QString());
        } else if (DownloadFTPFileWithRetry(session, path, true, localPath)) {
            // Size and date are read from the downloaded file here, while the folder walk below
            // takes them from the listing.
            AddFileToJobList(list, localPath, QString());
        } else {
            LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download file") + QLatin1Char(' ') + path, 1);
            CountFile(3, true, 0);
        }
        return;
    }

    // Folders are walked with a queue: one listing per folder, its files first, then its subfolders.
    QStringList pending{remotePath};
    while (!pending.isEmpty()) {
        if (!JobRunning())
            return;
        const QString folder = pending.takeFirst();
        SetCurrentItem(QString());
        const QString here = TZEVFTP::IncludeLeadingSlash(TZEVFTP::ToFTPPath(folder));
        session->SetTransferType(0);
        // The listing is asked for only after the change of folder succeeded, so it cannot show
        // the previous folder under this one's name. A folder that fails is logged and the walk
        // goes on with the rest of the queue.
        if (!ChangeFTPDir(session, here) || !session->List(true)) {
            LogLine(QStringLiteral("[FTP] ") + Translate("Cannot read directory") + QLatin1Char(' ') + folder, 1);
            continue;
        }
        if (Profile->LogAllFiles)
            LogLine(QStringLiteral("[FTP] ") + Translate("Current directory is") + QLatin1Char(' ') + folder, 5);
        // The listing is copied: downloads may list again on the same session.
        TZEVFTPList listing;
        listing.Assign(*session->Listing());
        QStringList subFolders;
        for (int i = 0; i < listing.Count(); ++i) {
            if (!JobRunning())
                return;
            const TZEVFTPListItem* entry = listing.GetItem(i);
            if (entry->Name == QLatin1String(".") || entry->Name == QLatin1String(".."))
                continue;
            const QString remote = TrailingSlash(here) + entry->Name;
            // The dot entries were dropped silently above; any other refused name is logged, and
            // only that entry is left out.
            if (!IsSafeListedName(entry->Name)) {
                LogLine(QStringLiteral("[FTP] ") + Translate("Skipping an unsafe remote name") + QStringLiteral(": ")
                            + remote,
                        1);
                continue;
            }
            if (entry->Kind == 0) {
                subFolders << remote;
                continue;
            }
            const int64_t size = qMax<qint64>(entry->Size, 0);
            TZEVBFileProperties properties;
            properties.Path = remote;
            properties.Size = size;
            properties.Date = entry->Modified.isValid() ? pf::DateTimeToTDateTime(entry->Modified) : 0;
            properties.IsFTP = 1;
            QString reason;
            int excluded = 0;
            // Filtering comes before the CRC request and the download, so an excluded file costs
            // no further traffic.
            if (!TBackupSetManager::IsFileIncluded(&filters, properties, reason, excluded))
                continue;
            const QString localPath = localPathOf(remote);
            // The bare name relies on the session still standing in the folder that was listed.
            const uint32_t crc = RemoteCRCIfNeeded(session, entry->Name);
            const int32_t date = int32_t(pf::DateTimeToDos(entry->Modified, true));
            bool changed = true;
            QString stored;
            // A full backup leaves changed at true. The stored path is worked out from the local
            // path the file would get, so it matches the row an earlier job recorded for it.
            if (VersionType == bkIncremental || VersionType == bkDifferential) {
                GetFileStoragePath(localPath, false, stored);
                changed = IsFileChanged(localPath, date, stored, crc, size);
            }
            if (!changed) {
                // An unchanged file never reaches AddJobFile, so its totals are raised here. This
                // precedes the catalog call, which divides by Progress.TotalSize to move the step
                // counter.
                Progress.TotalSize += size;
                ++Progress.TotalFiles;
                SetCurrentItem(remote);
                UpdateProgress(false);
                RecordFileInCatalogs(remote, date, false, stored, 0, crc, 0, size);
                continue;
            }
            if (Profile->LogAllFiles)
                LogLine(QStringLiteral("[FTP] ") + Translate("Downloading file") + QStringLiteral(": ") + remote
                            + FileSizeSuffix(size),
                        5, 2);
            if (Simulated) {
                AddJobFile(list, localPath, 0, 0, date, size, QString());
                continue;
            }
            pf::MakeDirectories(pf::NativePath(localPath.left(localPath.lastIndexOf(QLatin1Char('\\')) + 1)));
            // No change of folder is asked for, since the session is already in it. The listed
            // date is then set on the copy, so the file and its job entry agree.
            if (DownloadFTPFileWithRetry(session, remote, false, localPath)) {
                SetLocalFileTime(localPath, entry->Modified);
                AddJobFile(list, localPath, 0, crc, date, size, QString());
            } else {
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download") + QStringLiteral(": ") + remote, 1);
                CountFile(3, true, size);
            }
        }
        if (!ftp->SubFolders)
            continue;
        QStringList accepted;
        for (const QString& sub : subFolders) {
            QString reason;
            int excluded = 0;
            // A refused folder is never listed, so nothing below it is looked at. Date and
            // attributes are passed as 0 for remote folders.
            if (TBackupSetManager::IsFolderIncluded(&filters, TrailingSlash(sub), 0, 0, QString(), reason, excluded))
                accepted << sub;
        }
        // Subfolders go in front of the waiting folders, which makes the walk depth first: with B
        // waiting, a folder holding A1 and A2 leaves A1, A2, B.
        pending = accepted + pending;
    }
}

bool TBackupThread::ChangeFTPDir(TZEVFTP* session, const QString& remotePath)
{
    if (!session)
        return false;
    bool done = session->ChangeDir(remotePath);
    // One reconnect is tried, and only when the connection is gone. A change refused on a live
    // connection fails at once, because logging in again would not alter the answer.
    if (!done && !session->IsConnected() && session->Connect() && session->Login())
        done = session->ChangeDir(remotePath);
    // CurrentFTPDir names the remote folder only while it is known; after a failure it is empty.
    CurrentFTPDir = done ? remotePath : QString();
    return done;
}

// Binds the retry rule to this job's log, stop test, wait and speed meter. The callbacks capture
// this thread object, so a rule must not outlive it. The counter is a plain copy, which is why
// both callers below write it back afterwards.
TZEVFTPRetry TBackupThread::FTPRetryRule()
{
    TZEVFTPRetry rule;
    rule.Log = [this](const QString& text, int level, int style) { LogLine(text, uint8_t(level), uint8_t(style)); };
    rule.Running = [this] { return JobRunning(); };
    rule.Wait = [this](int ms) { return JobWait(ms); };
    rule.Meter = [this](bool start) { start ? StartSpeedMeter() : StopSpeedMeter(); };
    // After a lost connection the server's current folder is no longer the remembered one.
    rule.Disconnected = [this] { CurrentFTPDir.clear(); };
    rule.Counter = FTPRetryCounter;
    return rule;
}

bool TBackupThread::DownloadFTPFileWithRetry(TZEVFTP* session, const QString& remotePath, bool changeDirFirst,
                                             const QString& localPath)
{
    TZEVFTPRetry rule = FTPRetryRule();
    const bool done = rule.Download(session, remotePath, changeDirFirst, localPath);
    // Written back so the count goes on into the next transfer; GetFTPSession sets it to 0 again.
    FTPRetryCounter = rule.Counter;
    return done;
}

// Runs a transfer given as a callable under the same rule as the downloads, so both share the stop
// test, the waits and the retry counter.
bool TBackupThread::RetryFTPTransfer(TZEVFTP* session, const QString& failedLine, bool uploadLines,
                                     const std::function<int()>& attempt)
{
    TZEVFTPRetry rule = FTPRetryRule();
    const bool done = rule.Retry(session, failedLine, uploadLines, attempt);
    FTPRetryCounter = rule.Counter;
    return done;
}

void TBackupThread::RaiseFTPConnectionEvent()
{
    // The parameters travel in the PromptFTPParams member, which must be set before this is
    // called. The dialog's answer is not passed on from here.
    RaiseFTPConnection(PromptFTPParams);
}
