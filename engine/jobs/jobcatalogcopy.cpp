// What a backup run checks before it starts and records around its new archive: the profile
// check, the archive it replaces, the profile copy and packed copy of its catalog, its totals,
// the summary lines and the last-run time.
#include "jobs/backupthread.h"
#include "jobs/jobsummary.h"

#include "ftp/zevftp.h"
#include "ftp/zevftplist.h"
#include "ftp/zevftpmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbservers.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbsmtpparams.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/dostime.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profile/zevparams.h"
#include "profile/zevscheduleparams.h"
#include "profiles/archivelist.h"
#include "profiles/backupsetmanager.h"

#include <QRegularExpression>
#include <cerrno>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

int64_t RestoreSizeOf(const TZEVJobProgress& p)
{
    // With 1000 bytes in total and 300 failed the result is 700. The comparison keeps the
    // difference from going negative.
    return p.TotalSize > p.FailedSize ? p.TotalSize - p.FailedSize : p.TotalSize;
}

// A plug-in's own settings with the value of every element whose name holds "password" emptied:
// they travel with the archive, and a restore takes them from the profile's item.
QByteArray WithoutPasswordElements(const QByteArray& xml)
{
    // The back reference ties the closing tag to the opening one, and the content may not hold
    // further markup. The expression is static, so it is built once and reused for each plug-in
    // item.
    static const QRegularExpression element(QStringLiteral("<([A-Za-z_][\\w.-]*)>[^<]*</\\1>"));
    QString text = QString::fromUtf8(xml);
    QString out;
    qsizetype done = 0;
    for (auto it = element.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The name is compared without regard to case, so an element called ProxyPassword counts.
        // Skipped elements leave "done" where it was, and their text is copied along with the next
        // gap.
        if (!m.captured(1).contains(QLatin1String("password"), Qt::CaseInsensitive))
            continue;
        out += QStringView(text).mid(done, m.capturedStart() - done);
        // Both tags are written back and just the value between them is dropped, so the plug-in
        // still finds the element.
        out += QLatin1Char('<') + m.captured(1) + QStringLiteral("></") + m.captured(1) + QLatin1Char('>');
        done = m.capturedEnd();
    }
    // A replaced element ends past position 0, so 0 means nothing was replaced. The original bytes
    // then go back without a round trip through UTF-16.
    if (done == 0)
        return xml;
    out += QStringView(text).mid(done);
    return out.toUtf8();
}

} // namespace

// ---- the profile check -----------------------------------------------------------------------------

bool TBackupThread::ValidateProfileForRun()
{
    // Most checks record a failure and go on, so that one run's log names several problems at
    // once. The early returns are for a bad file name and an empty image folder.
    bool result = true;
    auto fail = [&](const QString& text) {
        LogLine(text, 2);
        result = false;
    };
    if (Profile->GetBackupItems()->Count() == 0)
        fail(Translate("Profile is empty."));
    // A clean-up that makes a backup first is held to the rules of a backup. Other set types need
    // no more than a profile with items and leave before the target checks.
    const bool backup = Profile->BackupSetType == bsBackup
                        || (Profile->BackupSetType == bsCleanup && Profile->BackupFirst);
    if (backup) {
        if (Profile->BackupFileName.isEmpty()) {
            fail(Translate("Backup file name not set."));
        } else if (!IsValidFileName(Profile->BackupFileName)) {
            fail(Translate("Invalid file name."));
            return false;
        }
    }
    if (!backup)
        return result;

    // Counts read from a hand-edited or damaged profile: out of range is the default.
    auto bounded = [this](int& value, int low, int high, int fallback, const char* name) {
        // The value is a reference into the profile, so the correction is what the run works with.
        // It logs a warning and does not fail the check: a CompRatio of 7 becomes 2, while 4 is
        // accepted.
        if (value >= low && value <= high)
            return;
        LogLine(Translate("Value out of range, the default is used") + QStringLiteral(": ") + QLatin1String(name)
                    + QStringLiteral(" = ") + QString::number(value),
                1);
        value = fallback;
    };
    bounded(Profile->CompRatio, 0, 4, 2, "CompRatio");
    // There is no upper limit here. The range passed is 0 to 0, so without the test for a negative
    // value a setting of 5 would be reset to 0 as well.
    if (Profile->ArchivesKeepLast < 0)
        bounded(Profile->ArchivesKeepLast, 0, 0, 0, "ArchivesKeepLast");
    if (Profile->ArchivesKeepDays < 0)
        bounded(Profile->ArchivesKeepDays, 0, 0, 0, "ArchivesKeepDays");
    if (Profile->TargetLocationType == locFTP) {
        TZEVFTPConnectionParams* ftp = Profile->GetTargetFTPConnectionParams();
        bounded(ftp->RetryCount, 0, 1000, 3, "RetryCount");
        bounded(ftp->RetryWait, 0, 86400, 3, "RetryWait");
    }

    // Encryption asked for without a password would write a plain archive.
    const bool compressedType = Profile->JobType == jtZip || Profile->JobType == jt7Zip || Profile->JobType == jtSQX;
    if (compressedType && Profile->CompEncrypt && Profile->GetCompPassword().isEmpty())
        fail(Translate("Archive password is not set."));
    // An empty password counts as an error when the profile is meant to store it. With
    // SavePassword off the check lets it pass.
    if (Profile->JobType == jtEncrypt && Profile->GetEncryptionParams()->SavePassword
        && Profile->GetEncryptionParams()->GetPassword().isEmpty())
        fail(Translate("Archive password is not set."));

    // A folder the run writes into: valid, and writable (made when missing), reached from "/" under
    // the link rule and tried through its descriptor.
    auto checkFolder = [&](const QString& folder, const char* notAccessible, const char* invalid) {
        // A malformed path is reported before anything is opened, so no folder is made from it.
        if (!IsValidPath(folder, true)) {
            fail(Translate(invalid));
            return;
        }
        // errno is read straight after the open, before another call can change it. When the open
        // succeeds, the write test on the descriptor supplies the error instead, with 0 for a
        // writable folder.
        const int fd = pf::OpenJobFolder(pf::NativePath(folder), true);
        const int error = fd < 0 ? errno : pf::FolderWriteError(fd);
        // A copy's work file that no copy holds (a probe or a copy a kill cut short) goes.
        if (error == 0)
            pf::RemoveUnusedCopyWorkFiles(pf::NativePath(folder));
        // The descriptor serves this check alone and is closed whether or not the write test
        // passed.
        if (fd >= 0)
            ::close(fd);
        // ELOOP and EREMOTE get the text for a folder refused on the way. Otherwise a failed open
        // is reported as a folder that could not be made, and a failed write test by its system
        // error, translated to the Windows code.
        if (error != 0)
            fail(Translate(notAccessible) + QLatin1Char(' ')
                 + (error == ELOOP || error == EREMOTE ? FolderFailure(error)
                    : fd < 0       ? ErrorCodeToText(ZEV_ERR_CREATE_DIR)
                                   : ErrorCodeToText(MakeSystemErrorCode(uint32_t(pf::WinErrorFromErrno(error))))));
    };
    // Target types without a case here have no folder to try and pass.
    switch (Profile->TargetLocationType) {
    case locLocalLan: {
        const QString target = ExcludeTrailingBackslash(Profile->RealTargetDir);
        if (target.isEmpty()) {
            fail(Translate("Primary target directory is invalid."));
            break;
        }
        if (Profile->TargetDirNetLogin) {
            // Starting at -1 makes the named login run when the current user is not to be tried.
            // If the current user is tried and gets 0, the named login is skipped.
            int code = -1;
            if (Profile->TargetDirNetLoginTryCurrent)
                code = ConnectNetworkShare(target);
            if (code != 0)
                code = ConnectNetworkShare(target, QString::fromUtf8(Profile->TargetDirNetUserName),
                                           Profile->GetTargetDirNetPassword());
            // A failed login is just a warning, because the share may be reachable all the same.
            // The folder check that follows decides.
            if (code != 0)
                LogLine(pf::SystemErrorMessage(code), 1);
        }
        checkFolder(target, "Primary target directory not accessible.", "Primary target directory is invalid.");
        break;
    }
    case locFTP:
        // Without a local folder the FTP target has nothing to test here, and the server is not
        // contacted.
        if (Profile->FTPUseLocalDir) {
            const QString local = ExcludeTrailingBackslash(Profile->FTPLocalDir);
            if (local.isEmpty())
                fail(Translate("Local target directory is invalid."));
            else
                checkFolder(local, "Local target directory not accessible.", "Local target directory is invalid.");
        }
        break;
    case locISOImage: {
        const QString folder = ExcludeTrailingBackslash(Profile->TargetDirISOImage);
        if (folder.isEmpty()) {
            fail(Translate("ISO image directory is invalid."));
            return false;
        }
        checkFolder(folder, "ISO image directory not accessible.", "ISO image directory is invalid.");
        break;
    }
    default: break;
    }
    return result;
}

// ---- the replaced archive --------------------------------------------------------------------------

TArchiveItem* TBackupThread::ReplacedArchive()
{
    if (!NewArchiveItem)
        return nullptr;
    // The same kind under the same name; 7-Zip volumes ("x.7z.001") replace "x.7z" and back. A
    // one-archive run replaces an archive of its name made while versions were kept too.
    const bool compressed = NewArchiveItem->StorageType == storeCompress;
    // Volume names are reduced to their common base, so split and unsplit archives compare equal.
    // Flat archives are compared by their plain name.
    const QString base = compressed ? ArchiveFileBase(NewArchiveItem) : NewArchiveItem->FileName;
    TArchiveItems* archives = Profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* old = archives->GetItem(i);
        // The new archive may already be in the list and must not match itself. Two managed
        // archives are versions meant to exist side by side, so at least one of the pair has to be
        // unmanaged for a replacement.
        if (old == NewArchiveItem || (old->Managed && NewArchiveItem->Managed)
            || old->StorageType != NewArchiveItem->StorageType || old->AIType != NewArchiveItem->AIType)
            continue;
        // Compressed archives must also agree on having a subfolder of their own, since otherwise
        // their files lie in different places. The first match in list order is taken.
        if (compressed ? old->CompArchSubDir == NewArchiveItem->CompArchSubDir && ArchiveFileBase(old) == base
                       : old->FileName == base)
            return old;
    }
    return nullptr;
}

bool TBackupThread::ReplacedArchiveHasDependants()
{
    // Replacing an archive takes the listed incremental and differential archives built on it
    // with it: refused before anything is written.
    TArchiveItem* old = ReplacedArchive();
    // A chain of one is the archive alone. From two on, something later is built on it and the
    // replacement is refused.
    if (!old || TBackupSetManager::ArchiveChain(Profile, old).size() <= 1)
        return false;
    LogLine(Translate("The archive of this name is the base of later incremental or differential archives and is not "
                      "replaced")
                + QStringLiteral(": ") + old->GetDisplayName() + QStringLiteral(". ")
                + Translate("Delete the backup set's older archives in the Archives list, or choose another archive name."),
            2);
    return true;
}

void TBackupThread::DeleteReplacedArchive()
{
    // This belongs before the new archive's files are written, as both use the same names. For an
    // FTP target the work is split: the local copy goes here, the server's files and the list
    // entry in FinishFTPReplacement.
    TArchiveItem* old = ReplacedArchive();
    if (!old)
        return;
    if (Profile->TargetLocationType == locFTP) {
        // The server's copy stays until the new archive is complete there; only the local copy,
        // which the new archive is written over, goes now.
        DeleteFTPLocalCopy(old, true);
        return;
    }
    LogLine(Translate("Deleting archive:") + QLatin1Char(' ') + old->GetDisplayName());
    // The folder is kept because the new archive is about to be written into it.
    DeleteArchiveWithDependants(old, nullptr, true);
}

void TBackupThread::DeleteFTPLocalCopy(TArchiveItem* archive, bool keepFolder)
{
    // Without a local folder in the profile the archive exists on the server alone, and nothing is
    // to be removed here.
    if (!Profile->FTPUseLocalDir)
        return;
    // The wrapper passes the controller's messages and state to this thread. It lives on the
    // stack, so it serves for the length of the call.
    TZEVBThreadArchiveJob job(this);
    if (archive->StorageType == storeCompress)
        ArchiveController()->DeleteLocalArchiveFiles(Profile, archive, keepFolder, &job);
    else if (archive->StorageType == storeFlat)
        ArchiveController()->DeleteLocalFlatArchive(Profile, archive, keepFolder, &job);
}

void TBackupThread::FinishFTPReplacement()
{
    // The old entry is looked up again. It is still listed, because DeleteReplacedArchive leaves
    // it alone for FTP targets.
    TArchiveItem* old = ReplacedArchive();
    if (!old)
        return;
    // Without a pool or a connection the session is null. The stale files then stay on the server,
    // but the old entry is still taken off the list.
    TZEVFTP* session = FTPPool() ? FTPPool()->GetSession(Profile->GetTargetFTPConnectionParams(), {}) : nullptr;
    // An upload that did not complete may have left files of the old archive in use.
    if (session && !NewArchiveItem->PublishFailed)
        RemoveStaleRemoteFiles(session, old);
    // The old entry leaves the list; its files are the new archive's now. Archives that depend
    // on it go with their files.
    LogLine(Translate("Deleting archive:") + QLatin1Char(' ') + old->GetDisplayName());
    // The two flags keep the folder and the old archive's own files, since the new upload now
    // occupies them. Stale leftovers have to be removed before this call, while the old item can
    // still be read.
    DeleteArchiveWithDependants(old, session, true, true);
    // The calls above may have changed the session's current folder, so the remembered one no
    // longer holds.
    CurrentFTPDir.clear();
    if (session)
        FTPPool()->ReleaseSession(session);
}

void TBackupThread::RemoveStaleRemoteFiles(TZEVFTP* session, TArchiveItem* old)
{
    if (UploadedRemoteFiles.contains(QString()))
        return;
    auto join = [](const QString& folder, const QString& name) {
        // One slash is put between folder and name whether or not the folder ends with one: "/a"
        // and "/a/" both give "/a/x". The result has to match the form of the entries in
        // UploadedRemoteFiles.
        return (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + name;
    };
    auto stale = [&](const QString& folder, const QString& name) {
        // A file this run uploaded is left alone, otherwise part of the new archive would be lost.
        // The bare name is sent, so the session must already be in the folder. A deletion that
        // fails is not logged.
        if (UploadedRemoteFiles.contains(join(folder, name)) || !session->DeleteFile(name))
            return;
        LogLine(Translate("Deleting file") + QStringLiteral(": ") + join(folder, name), 5, 2);
    };
    CurrentFTPDir.clear();
    if (old->StorageType == storeCompress) {
        // Volumes and other files the program wrote for the old archive that the new one did not
        // overwrite; the user's files of its name stay.
        QString folder = Profile->GetArchiveFolder(old);
        // The closing slash is cut before changing the folder, except for the root, where "/" is
        // the whole path.
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        session->SetTransferType(1);
        // If the folder cannot be entered or listed, nothing is deleted.
        if (folder.isEmpty() || !session->ChangeDir(folder) || !session->List(true))
            return;
        QStringList files;
        qint64 logSize = -2; // the listed size of the file of its log copy's name (-2: none)
        for (int i = 0; i < session->Listing()->Count(); ++i) {
            const TZEVFTPListItem* item = session->Listing()->GetItem(i);
            // Names containing a slash are left out, because a deletion by such a name could reach
            // outside the listed folder.
            if (item->Kind == 1 && !item->Name.contains(QLatin1Char('/')))
                files << item->Name;
            if (item->Kind == 1 && item->Name == old->GetLogFileName())
                logSize = item->Size;
        }
        // The log copy counts as the archive's own when it is in the listing and its listed size
        // passes the ownership check. -2 marks a log that was not found and skips that check.
        const TArchiveFileNames names =
            SortArchiveFiles(*old, files, {}, false, logSize != -2 && IsOwnRemoteLogCopy(session, *old, logSize));
        for (const QString& name : names.Written)
            stale(folder, name);
        TZEVBThreadArchiveJob job(this);
        // Files that merely resemble the archive's names stay, and the log tells the user which
        // ones.
        LogKeptFiles(&job, join(folder, QString()), names.Kept);
        return;
    }
    if (old->StorageType != storeFlat)
        return;
    TZEVBThreadArchiveJob job(this);
    // Beside its folder, the copy of its log when it is the one written.
    const QString beside = Profile->GetArchiveFolder(old);
    const QString log = old->GetLogFileName();
    // The log lies next to the archive's folder, so the session moves there first. Both the check
    // and the deletion go by the bare name.
    if (!log.isEmpty() && session->ChangeDir(beside) && session->FileExists(log)) {
        if (IsOwnRemoteLogCopy(session, *old))
            stale(beside, log);
        else if (!UploadedRemoteFiles.contains(join(beside, log)))
            LogKeptFiles(&job, beside, {log});
    }
    // A plain archive: the files its catalog listed that this run did not write again; the rest
    // of its folder is the user's.
    const QString root = EnsureTrailing(QStringLiteral("/"), Profile->GetArchivePath(old));
    // This needs ListReplacedFlatArchive to have run earlier. Without its list the old files
    // cannot be told from the user's, so the folder is left as it is and the reason is logged.
    if (!FReplacedFlatListed) {
        TBackupSetManager::LogFlatFolderKept(&job, root, FReplacedFlatWhy);
        return;
    }
    // The uploaded names are passed along so that files written again under the same path survive.
    TBackupSetManager::RemoveFTPFlatArchiveFiles(session, root, FReplacedFlatFiles, true, &job, UploadedRemoteFiles);
}

void TBackupThread::ListReplacedFlatArchive()
{
    // The result of an earlier call is cleared first, because RemoveStaleRemoteFiles would delete
    // by it.
    FReplacedFlatListed = false;
    FReplacedFlatFiles.clear();
    TArchiveItem* old = ReplacedArchive();
    if (!old || old->StorageType != storeFlat || Profile->TargetLocationType != locFTP)
        return;
    TZEVFTP* session = FTPPool() ? FTPPool()->GetSession(Profile->GetTargetFTPConnectionParams(), {}) : nullptr;
    TZEVBThreadArchiveJob job(this);
    // This is the reason given when there is no session. When there is one, the listing call gets
    // the same variable and can put its own reason there.
    FReplacedFlatWhy = Translate("No FTP connection");
    FReplacedFlatListed = session
                          && ArchiveController()->ListFlatArchiveFiles(Profile, old, &job, session, -1,
                                                                       FReplacedFlatFiles, FReplacedFlatWhy);
    // The session goes back to the pool whether or not the listing worked.
    if (session)
        FTPPool()->ReleaseSession(session);
}

// All deletions of whole archives in this file come through here. The controller removes the
// archive with those built on it, and the three keep flags say what stays on disk or server.
void TBackupThread::DeleteArchiveWithDependants(TArchiveItem* archive, TZEVFTP* session, bool keepFolder,
                                                bool keepOwnFiles, bool keepAllFiles)
{
    TZEVBThreadArchiveJob job(this);
    TZEVBDeleteArchiveParams params;
    TBackupSetManager::InitDeleteArchiveParams(params);
    params.Profile = Profile;
    params.Archive = archive;
    params.Confirmed = 1;
    params.Thread = &job;
    params.FTPSession = session;
    // KeepFiles and KeepArchiveFiles are separate settings: FinishFTPReplacement sets the second,
    // so that the files now belonging to the new archive are spared while dependent archives lose
    // theirs.
    params.KeepFiles = keepAllFiles ? 1 : 0;
    params.KeepFolder = keepFolder ? 1 : 0;
    params.KeepArchiveFiles = keepOwnFiles ? 1 : 0;
    params.SaveProfile = 0;
    ArchiveController()->DeleteArchiveChain(params);
}

// ---- the catalog's profile copy and packed copy ----------------------------------------------------

void TBackupThread::StoreProfileInCatalog()
{
    // The work is done on a second copy loaded from the profile's file, so emptying passwords and
    // archive lists leaves the running profile untouched. If the copy cannot be loaded or saved,
    // the catalog goes without it and the job is not failed.
    if (!NewArchiveItem)
        return;
    try {
        // 1
        TBackupSet copy(Profile->FileName, TBackupSet::cmLoad);
        copy.WorkingCopy = true;
        if (!copy.LoadProfileData())
            return;
        // 2: no password of the job travels with the archive (restore takes them from the profile)
        copy.SetTargetDirNetPassword(QString());
        copy.SetCompPassword(QString());
        copy.SetCompHPassword(QString());
        copy.GetTargetFTPConnectionParams()->SetPassword(QString());
        copy.GetTargetFTPConnectionParams()->SetProxyPassword(QString());
        copy.GetEncryptionParams()->SetPassword(QString());
        copy.GetLogSMTPParams()->GetSMTPConnectionParams()->PasswordEnc.clear();
        TBackupItems* items = copy.GetBackupItems();
        for (int i = 0; i < items->Count(); ++i) {
            TBackupItem* item = items->GetItem(i);
            item->FolderParams()->SetNetPassword(QString());
            item->FTPParams()->GetFTPConnectionParams()->SetPassword(QString());
            item->FTPParams()->GetFTPConnectionParams()->SetProxyPassword(QString());
            if (item->GetBIType() == biPlugin) {
                // This is a reference into the copy, so the assignment below changes the item that
                // gets saved.
                QByteArray& data = item->GetAdvancedPluginItemData()->PluginData;
                data = WithoutPasswordElements(data);
            }
        }
        // 3
        TArchiveItems* archives = copy.GetArchiveItems();
        // A full backup stands alone, so the earlier entries are dropped. Incremental and
        // differential archives build on earlier ones and keep the list. Deleting from the end
        // leaves the remaining indexes valid.
        if (NewArchiveItem->BackupType == bkFull)
            while (archives->Count() > 0)
                archives->Delete(archives->Count() - 1);
        // 4
        if (Profile->VolumeSize >= 1 && Profile->VolumeSize <= 65535)
            Profile->VolumeSize = 65536;
        // The entry is added after the list was emptied, otherwise it would be removed with the
        // rest.
        TArchiveItem* entry = archives->Add();
        FillArchiveItem(entry);
        // FillArchiveItem sets neither the name nor the totals. The date is taken from the new
        // archive's item so that both entries carry the same one.
        entry->FileName = NewArchiveItem->FileName;
        entry->DateAdded = NewArchiveItem->DateAdded;
        entry->Size = Progress.IncludedSize;
        entry->RestoreSize = RestoreSizeOf(Progress);
        // The counts come from the progress counters here, whereas UpdateArchiveItemTotals later
        // counts the rows of the catalog.
        entry->FilesIncluded = Progress.IncludedFiles;
        entry->FilesExcluded = Progress.ExcludedFiles;
        entry->FilesTotal = entry->FilesIncluded + entry->FilesExcluded;
        // Just the flags are stored. They tell a reader of the catalog that a password is needed
        // without giving it.
        switch (entry->AIType) {
        case archZip: entry->HasPassword = Profile->CompEncrypt; break;
        case archSQX:
            entry->HasPassword = Profile->CompEncrypt;
            entry->HasHPassword = Profile->CompHEncrypt;
            break;
        case arch7Zip:
            entry->HasPassword = Profile->CompEncrypt;
            entry->HasHPassword = Profile->SevenZipCompHEncrypt;
            break;
        case archEncrypted: entry->HasPassword = true; break;
        default: break;
        }
        // 5
        copy.ClearArchivePasswords();
        // 6
        const QString file = UniqueFileName(JobFolder, QStringLiteral("tempp"), QStringLiteral("xml"), true);
        if (file.isEmpty())
            return;
        // The copy gets a name in the job folder before it is saved, since saving under the loaded
        // name would overwrite the user's profile.
        copy.SetFileName(file);
        if (!copy.SaveProfile())
            return;
        TArchiveCatalog* catalog = NewArchiveItem->Catalog();
        // Both files are stored after the save, which writes them. The settings and the profile's
        // data are two separate entries in the catalog.
        catalog->StoreBlob(QStringLiteral("CONFIGDATA"), copy.FileName);
        catalog->StoreBlob(QStringLiteral("PROFILEDATA"), copy.DataFileName);
    } catch (...) {
    }
}

bool TBackupThread::SaveCatalogCopy(const QString& catalogFile)
{
    // The working catalog is packed into the file the archive stores as its catalog entry.
    const QString working = NewArchiveItem && NewArchiveItem->Catalog()->Database
                                ? NewArchiveItem->Catalog()->Database->FileName()
                                : QString();
    // The working path is empty when there is no new archive or its catalog is not open. The order
    // of the test keeps the packing from being called with a null item.
    if (working.isEmpty()
        || !TBackupSetManager::SaveCatalogCopy(Profile, NewArchiveItem, this, catalogFile, working)) {
        LogLine(Translate("Cannot save the catalog copy") + QStringLiteral(": ") + catalogFile, 2);
        MarkJobFailed();
        return false;
    }
    return true;
}

void TBackupThread::FillArchiveItem(TArchiveItem* item)
{
    // Sizes from 1 to 65535 are raised to 65536, so 1000 becomes 65536, while 0 stays 0. The
    // profile itself is changed, so later readers see the same size as the item.
    if (Profile->VolumeSize >= 1 && Profile->VolumeSize <= 65535)
        Profile->VolumeSize = 65536;
    if (const TZEVApplicationInfo* info = GlobalAppInfo())
        item->CreatorVersion = info->GetProductID().toUtf8();
    item->ArchiveVersion = "4.5";
    item->StorageType = Profile->ArchiveStorageType;
    switch (Profile->JobType) {
    case jtZip: item->AIType = archZip; break;
    case jtSQX: item->AIType = archSQX; break;
    case jt7Zip: item->AIType = arch7Zip; break;
    case jtEncrypt: item->AIType = archEncrypted; break;
    // Job types that do not pack or encrypt produce a folder.
    default: item->AIType = archFolder; break;
    }
    // This is the kind of this run's archive, which can differ from the type set in the profile.
    item->BackupType = TZEVBBackupType(VersionType);
    item->Managed = Profile->ManageVersions;
    item->CompArchSubDir = Profile->CompArchSubDir;
    item->VolumeSize = uint(Profile->VolumeSize);
    // The run's start is stored as a packed DOS date in local time, which is exact to two seconds.
    // UpdateLastRunTime converts the same start the same way, so the two values agree.
    item->DateAdded = int(pf::DateTimeToDos(StartTime.toLocalTime(), true));
    // The profile's type decides and not VersionType, so a full archive made under an incremental
    // profile is marked too when CRC checking is on.
    item->HasCRC32 = (Profile->BackupType == bkIncremental || Profile->BackupType == bkDifferential)
                     && Profile->IncrCheckCRC32;
    item->JobInitiator = TZEVBJobInitiator(JobInfo ? JobInfo->Initiator : 0);
    item->LogFormat = (Profile->LogToFileTargetEnabled || Profile->LogToFileCustomEnabled) ? Profile->LogFormat
                                                                                           : logfNone;
    // The dash is a placeholder that differs from an empty value.
    item->LogCopy = QStringLiteral("-"); // none written yet
    for (const QString& line : ArchiveComment)
        item->GetComment()->Add(line);
}

// ---- totals, summary and last run ------------------------------------------------------------------

void TBackupThread::UpdateArchiveItemTotals()
{
    if (!NewArchiveItem)
        return;
    TArchiveItem* item = NewArchiveItem;
    TArchiveCatalog* catalog = item->Catalog();
    item->Size = Progress.IncludedSize;
    item->RestoreSize = RestoreSizeOf(Progress);
    // The rows are counted in the catalog while it is open. With a closed catalog both counts are
    // 0.
    item->FilesIncluded = catalog->Database ? catalog->CIncluded()->GetRowCount() : 0;
    item->FilesExcluded = catalog->Database ? catalog->CExtern()->GetRowCount() : 0;
    item->FilesTotal = item->FilesIncluded + item->FilesExcluded;
    item->CompressedSize = CompressedSizeTotal;
    // The passwords are set last, as SetArchivePasswords chooses by the archive type already in
    // the item.
    SetArchivePasswords(item);
}

void TBackupThread::SetArchivePasswords(TArchiveItem* item) const
{
    // The flags are set whatever this says, so it stays known that an archive is protected. The
    // password itself is stored only with this setting on, and an earlier value is overwritten
    // with an empty one otherwise.
    const bool keep = Profile->SaveArchivePasswords;
    switch (item->AIType) {
    case archZip:
    case archSQX:
    case arch7Zip:
        item->HasPassword = Profile->CompEncrypt;
        item->SetCompPassword(keep && Profile->CompEncrypt ? Profile->GetCompPassword() : QString());
        break;
    case archEncrypted:
        // An archive of this type is encrypted by definition, so no profile option is asked.
        item->HasPassword = true;
        item->SetEncPassword(keep ? Profile->GetEncryptionParams()->GetPassword() : QString());
        break;
    default: item->HasPassword = false; break;
    }
    // The second password is handled apart from the first because fewer types have it. SQX stores
    // a password of its own for it, while 7-Zip records just the flag.
    switch (item->AIType) {
    case archSQX:
        item->HasHPassword = Profile->CompHEncrypt;
        item->SetCompHPassword(keep && Profile->CompHEncrypt ? Profile->GetCompHPassword() : QString());
        break;
    case arch7Zip: item->HasHPassword = Profile->SevenZipCompHEncrypt; break;
    default: item->HasHPassword = false; break;
    }
}

void TBackupThread::WriteBackupSummary()
{
    const QTranslator* translator = nullptr;
    auto size = [&](int64_t value) { return FormatFileSize(0, translator, value); };
    auto line = [&](const char* caption, const QString& value) {
        LogLine(Translate(caption) + QStringLiteral(": ") + value);
    };
    // A run that stopped early may have no item or no open catalog. The summary is still written,
    // with 0 for the counted files.
    TArchiveCatalog* catalog = NewArchiveItem ? NewArchiveItem->Catalog() : nullptr;
    const bool open = catalog && catalog->Database;
    LogLine(QString(89, QLatin1Char('-')), 5);
    LogLine(SummaryCaption("Summary", Simulated) + QLatin1Char(':'));
    line("Archive name", ArchiveName);
    LogLine(SummaryCaption("Files backed up", Simulated) + QStringLiteral(": ") +
            QString::number(open ? catalog->CIncluded()->GetRowCount() : 0));
    line("Files skipped", QString::number(open ? catalog->CExtern()->GetRowCount() : 0));
    // Skipped links and failed files are mentioned when there are some, so an ordinary run's
    // summary stays short.
    if (ForeignLinksSkipped > 0)
        line("Links of another account skipped", QString::number(ForeignLinksSkipped));
    if (Progress.FailedFiles > 0)
        line("Failed to copy", QString::number(Progress.FailedFiles) + QStringLiteral(", Size: ")
                                   + size(Progress.FailedSize));
    line("Archive Size", size(Progress.IncludedSize));
    line("Restore Size", size(RestoreSizeOf(Progress)));
    // A flat archive made by plain copying has no compressed size to report. Other flat jobs and
    // all compressed archives do.
    if (Profile->ArchiveStorageType == storeCompress
        || (Profile->ArchiveStorageType == storeFlat && Profile->JobType != jtCopy))
        line("Compressed size", size(CompressedSizeTotal));
}

void TBackupThread::UpdateLastRunTime()
{
    // A simulated run wrote no archive, so it must not count as the last run.
    if (Simulated || !Profile)
        return;
    const int when = int(pf::DateTimeToDos(StartTime.toLocalTime(), true));
    Profile->LastRunDateTime = when;
    if (JobInfo && !JobInfo->ScheduleID.isEmpty())
        if (TZEVScheduleParams* schedule = Profile->GetSchedules()->FindByID(JobInfo->ScheduleID))
            schedule->LastRunTime = when;
}
