// The runs that write or move archives: the backup run, the test of a profile's archives, the
// upload of archives kept in the local FTP folder, and the purge of old versions.
#include "jobs/backupthread.h"

#include "ftp/zevftp.h"
#include "ftp/zevftplist.h"
#include "ftp/zevftpmanager.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/listedfiles.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profile/zevparams.h"
#include "profiles/archivelist.h"
#include "profiles/backupsetmanager.h"
#include "jobs/replacementrecord.h"
#include "jobs/unfinishedmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <vector>

namespace pf = zevb::platform;

namespace {

const QString kCatalogFile = QStringLiteral("catalog.acd");

QString LastFolderName(const QString& folder)
{
    const QString path = ExcludeTrailingBackslash(folder);
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// The first of base, base[2], base[3] ... that names none of the profile's archives and that
// free accepts (base itself after 100000 tries): the number is counted on, never added twice.
QString FreeArchiveBase(TBackupSet* profile, const QString& base, const std::function<bool(const QString&)>& free)
{
    const QSet<QString> listed = TBackupSetManager::ListedArchiveNames(profile);
    for (int n = 1; n <= 100000; ++n) {
        const QString candidate = n == 1 ? base : base + QStringLiteral("[%1]").arg(n);
        if (!listed.contains(candidate) && free(candidate))
            return candidate;
    }
    return base;
}

} // namespace

// A base name no file of the server's target folder (nor of the local FTP folder) has: volumes
// and catalog copies count, so "x.7z.001" takes "x".
QString TBackupThread::FreeRemoteArchiveBase(TZEVFTP* session, const QString& base)
{
    QStringList names;
    session->SetTransferType(1);
    if (!session->ChangeDir(Profile->FTPTargetDir) || !session->List(true))
        return ChangeFileExt(
            session->UniqueFileName(Profile->FTPTargetDir, base, QString::fromLatin1(Profile->ArchiveExtension)), QString());
    for (int i = 0; i < session->Listing()->Count(); ++i)
        if (session->Listing()->GetItem(i)->Kind == 1)
            names << session->Listing()->GetItem(i)->Name;
    const QString local = Profile->FTPUseLocalDir ? IncludeTrailingBackslash(Profile->FTPLocalDir) : QString();
    return FreeArchiveBase(Profile, base, [&](const QString& candidate) {
        if (ArchiveBaseTaken(names, candidate))
            return false;
        return local.isEmpty()
               || (!ArchiveBaseTaken(local, candidate)
                   && !TUnfinishedMark::Exists(local + TUnfinishedMark::ArchiveMarkName(candidate))
                   && !TUnfinishedMark::Exists(local + TUnfinishedMark::WorkFolderName(candidate)));
    });
}

TBackupSetManager* TBackupThread::ArchiveController()
{
    if (TBackupSetManager* controller = GlobalBackupSetManager())
        return controller;
    TBackupSetManager* own = StandInBackupSetManager();
    TBackupSetManager* controller = GlobalBackupSetManager();
    return controller ? controller : own;
}

// ---- the replaced archive, kept until the new one is complete --------------------------------------

namespace {

// The folder a replaced archive lives in: the target, or the local folder of an FTP target.
QString& StagingRoot(TBackupSet* profile)
{
    return profile->TargetLocationType == locFTP ? profile->FTPLocalDir : profile->RealTargetDir;
}

// The folders of the held folder rootFd of this profile's archive name (a prefix, then the name
// and an optional "[n]"), by name; a link is no folder here.
QStringList NamedFoldersAt(int rootFd, const QString& prefix)
{
    QStringList out;
    QList<pf::FileEntry> entries;
    if (!pf::ListDirectoryTypesAt(rootFd, entries))
        return out;
    const QRegularExpression named(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(prefix) + QStringLiteral("(\\[\\d+\\])?")));
    for (const pf::FileEntry& entry : entries)
        if (entry.type == pf::EntryType::Directory && named.match(entry.name).hasMatch())
            out << entry.name;
    return out;
}

// The profile's ID, or the key of its file for a profile without one: the owner of its marks.
QByteArray MarkOwner(const TBackupSet* profile)
{
    return profile->ProfileID.isEmpty() ? profile->ProfileKey : profile->ProfileID;
}

// Whether anything but folders is below the folder fd (a staging folder's own record aside),
// looked at through descriptors, no link followed.
bool HoldsFilesAt(int fd, bool staging = false)
{
    QList<pf::FileEntry> entries;
    if (fd < 0 || !pf::ListDirectoryTypesAt(fd, entries))
        return false;
    for (const pf::FileEntry& entry : entries) {
        if (staging && entry.name == TReplacementRecord::FileName())
            continue;
        if (entry.type != pf::EntryType::Directory)
            return true;
        // A folder that cannot be looked into counts as holding files.
        const int below = ::openat(fd, entry.rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool holds = below < 0 || HoldsFilesAt(below);
        if (below >= 0)
            ::close(below);
        if (holds)
            return true;
    }
    return false;
}

// Whether the folder fd, named name, is a staging folder the program made: it holds its own
// record, which names it.
bool IsOwnStaging(int fd, const QString& name)
{
    TReplacementRecord own;
    return own.Read(fd) && own.Staging == name && own.Old.isEmpty() && own.New.isEmpty();
}

// Removes the staging folder name of rootFd, held as folder (let go of after): what it holds but
// its own record first, through the folder held, then the record, then the folder. A stop anywhere
// leaves a folder that still holds its record, or an empty one: both known for the program's.
bool RemoveStagingFolder(TBackupThread& job, int rootFd, const QByteArray& name, pf::THeldFolder& folder)
{
    QList<pf::FileEntry> entries;
    if (folder.IsHeld() && pf::ListDirectoryTypesAt(folder.Fd(), entries)) {
        for (const pf::FileEntry& entry : std::as_const(entries)) {
            if (entry.name == TReplacementRecord::FileName())
                continue;
            pf::THeldFolder below;
            if (entry.type != pf::EntryType::Directory)
                ::unlinkat(folder.Fd(), entry.rawName.constData(), 0);
            else if (below.Open(folder.Fd(), entry.rawName))
                pf::RemoveHeldTree(folder.Fd(), entry.rawName, below);
        }
    }
    if (folder.IsHeld() && TBackupThread::StepHook)
        TBackupThread::StepHook(job, QStringLiteral("unstaging"));
    if (folder.IsHeld())
        TReplacementRecord::Remove(folder.Fd());
    if (folder.IsHeld() && TBackupThread::StepHook)
        TBackupThread::StepHook(job, QStringLiteral("unstaged"));
    return pf::RemoveHeldTree(rootFd, name, folder);
}

// Whether the folder fd holds nothing at all.
bool IsEmptyAt(int fd)
{
    QList<pf::FileEntry> entries;
    return fd >= 0 && pf::ListDirectoryAt(fd, entries) && entries.isEmpty();
}

// A folder reached from dirFd along steps without following a link, held while in scope (-1 when
// it cannot be reached).
struct TStepsFolder {
    int Fd = -1;
    TStepsFolder(int dirFd, const QStringList& steps) : Fd(dirFd < 0 ? -1 : pf::OpenStepsAt(dirFd, steps, steps.size())) {}
    ~TStepsFolder()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TStepsFolder(const TStepsFolder&) = delete;
    TStepsFolder& operator=(const TStepsFolder&) = delete;
};

// The list entry of an archive as a replacement's record keeps it: as the profile stores it,
// without the passwords (they stay in the profile alone) and without what its run settles after
// the commit (its log copy, recorded empty so that a copy beside it counts as one of its run's).
QByteArray RecordedEntryText(const TArchiveItem& archive)
{
    TArchiveItem copy;
    copy.Assign(archive);
    copy.CompPasswordEnc.clear();
    copy.CompHPasswordEnc.clear();
    copy.EncPasswordEnc.clear();
    copy.LogCopy.clear();
    return copy.GetXMLBody();
}

// Whether listed is the archive entry recorded (what a run sets before its commit).
bool SameArchiveEntry(const TArchiveItem& listed, const TArchiveItem& recorded)
{
    return listed.FileName == recorded.FileName && listed.StorageType == recorded.StorageType
           && listed.AIType == recorded.AIType && listed.BackupType == recorded.BackupType
           && listed.DateAdded == recorded.DateAdded && listed.Size == recorded.Size
           && listed.CompressedSize == recorded.CompressedSize && listed.FilesTotal == recorded.FilesTotal
           && listed.FilesIncluded == recorded.FilesIncluded && listed.VolumeSize == recorded.VolumeSize
           && listed.GetVolumeCount() == recorded.GetVolumeCount();
}

// The entries of folder that the program wrote for an archive: its folder for a plain archive,
// and the files it writes beside it; kept, the other files of its name.
TArchiveFileNames ArchiveEntries(int dirFd, const TArchiveItem& archive)
{
    TArchiveFileNames names = ArchiveFilesIn(dirFd, archive, false);
    struct stat st {};
    if (archive.StorageType == storeFlat && dirFd >= 0
        && ::fstatat(dirFd, QFile::encodeName(archive.FileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(st.st_mode))
        names.Written.prepend(archive.FileName);
    return names;
}

} // namespace

QStringList TBackupThread::RecoverSetAside(const pf::THeldFolder& rootHeld, const QString& root)
{
    QStringList named;
    if (!NewArchiveItem)
        return named;
    bool pending = false;
    for (const QString& staging : NamedFoldersAt(rootHeld.Fd(), QStringLiteral("_zevbnew_") + ArchiveName)) {
        const TStepsFolder folder(rootHeld.Fd(), {staging});
        pending = pending || HoldsFilesAt(folder.Fd, true);
    }
    for (const QString& asideName : NamedFoldersAt(rootHeld.Fd(), QStringLiteral("_zevbold_") + ArchiveName)) {
        const QString aside = root + asideName + QLatin1Char('\\');
        pf::THeldFolder held;
        TReplacementRecord record;
        struct stat st {};
        const bool opened = held.Open(rootHeld.Fd(), QFile::encodeName(asideName));
        const bool hasRecord = opened
                               && ::fstatat(held.Fd(), QFile::encodeName(TReplacementRecord::FileName()).constData(),
                                            &st, AT_SYMLINK_NOFOLLOW)
                                      == 0;
        // Without a record nothing in it is known to be the program's (any folder of this
        // account's may be put at the name): neither moved back nor removed, only an
        // empty one goes.
        QList<pf::FileEntry> inside;
        if (!hasRecord && (!pf::ListDirectoryAt(held.Fd(), inside) || !inside.isEmpty())) {
            TZEVBThreadArchiveJob job(this);
            LogKeptFiles(&job, root, {asideName});
            continue;
        }
        bool done = !pending; // an earlier release's: by what is left in staging
        if (hasRecord && record.Read(held.Fd())) {
            named << record.Staging;
            // Done when every entry of the new archive is in place as it was staged.
            const TStepsFolder target(rootHeld.Fd(), TargetFolder.mid(root.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts));
            done = target.Fd >= 0;
            for (const TReplacementRecord::TEntry& entry : std::as_const(record.New))
                done = done && record.NewInPlace(target.Fd, held.Fd(), entry);
        } else if (hasRecord) {
            // Cut short before its first rename: the record is all the folder holds of the run.
            done = false;
        }
        // The new archive whole in place: the profile lists it (by the record's entry where a run
        // stopped or failed after its commit, before its save), else the old one goes back.
        if (done && hasRecord && !record.Entry.isEmpty() && !ListRecordedArchive(record)) {
            if (GetJobResult() != 0)
                return named;
            done = false;
        }
        if (!done) {
            UndoReplacement(rootHeld, aside);
            continue;
        }
        // The replaced archive, of the kind its run wrote when the list still has it.
        TArchiveItem* old = ReplacedArchive();
        TArchiveItem written;
        if (!old || old->StorageType != Profile->ArchiveStorageType) {
            FillArchiveItem(&written);
            written.FileName = ArchiveName;
            old = &written;
        }
        RemoveSetAside(rootHeld, aside, old, hasRecord ? &record : nullptr);
    }
    return named;
}

bool TBackupThread::UndoReplacement(const pf::THeldFolder& rootHeld, const QString& aside)
{
    const QString root = FolderOfPath(ExcludeTrailingBackslash(aside));
    const QString asideName = LastFolderName(aside);
    const QStringList relative = TargetFolder.mid(IncludeTrailingBackslash(root).size())
                                     .split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    pf::THeldFolder asideHeld;
    TReplacementRecord record;
    bool recorded = false, ok = rootHeld.IsHeld() && asideHeld.Open(rootHeld.Fd(), QFile::encodeName(asideName));
    if (ok)
        recorded = record.Read(asideHeld.Fd());
    const TStepsFolder target(rootHeld.IsHeld() ? rootHeld.Fd() : -1, relative);
    ok = ok && target.Fd >= 0;
    int moved = 0;
    if (ok && recorded) {
        // What reached the target of the new archive, as recorded, goes back to staging; a name
        // that is still staged was never moved in, and the file of that name is the old one.
        const TStepsFolder staged(rootHeld.Fd(), QStringList{record.Staging} + relative);
        for (const TReplacementRecord::TEntry& entry : std::as_const(record.New)) {
            if (!record.NewInPlace(target.Fd, asideHeld.Fd(), entry))
                continue;
            const QByteArray name = QFile::encodeName(entry.Name);
            if (staged.Fd >= 0 && pf::MoveNoReplace(target.Fd, name, staged.Fd, name))
                continue;
            // A move by link stopped before the old name went (on a disk that gives the second
            // name another number, sshfs): the file staged is the one recorded, the name in place
            // is dropped.
            if (staged.Fd >= 0 && errno == EEXIST && !entry.Folder && TReplacementRecord::Matches(staged.Fd, entry)
                && ::unlinkat(target.Fd, name.constData(), 0) == 0)
                continue;
            // Without its staging folder a file of its own goes; a folder stays (and says why).
            if (staged.Fd < 0 && !entry.Folder && ::unlinkat(target.Fd, name.constData(), 0) == 0)
                continue;
            ok = false;
        }
    }
    QList<pf::FileEntry> entries, twice;
    if (ok) {
        // The old archive's entries go back all together or not at all: with a name of them taken
        // in the target (a file the record does not know), none goes, so no set of one archive's
        // volumes and another's last file is ever left in place.
        QList<pf::FileEntry> listed;
        ok = pf::ListDirectoryAt(asideHeld.Fd(), listed);
        const auto recordedOld = [&](const QString& name) -> const TReplacementRecord::TEntry* {
            for (const TReplacementRecord::TEntry& old : std::as_const(record.Old))
                if (recorded && old.Name == name && !old.Folder)
                    return &old;
            return nullptr;
        };
        for (const pf::FileEntry& entry : std::as_const(listed)) {
            struct stat there {}, here {};
            if (entry.name == TReplacementRecord::FileName())
                continue;
            if (::fstatat(target.Fd, entry.rawName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
                // Both names one file (a move by link stopped before the old name went) count as
                // free; on a disk that gives a second name another number (sshfs), both names
                // hold the file the record describes (its name, size, time and checksum).
                const TReplacementRecord::TEntry* old = recordedOld(entry.name);
                if (old && TReplacementRecord::Matches(target.Fd, *old) && TReplacementRecord::Matches(asideHeld.Fd(), *old)) {
                    twice << entry;
                    continue;
                }
                if (::fstatat(asideHeld.Fd(), entry.rawName.constData(), &here, AT_SYMLINK_NOFOLLOW) != 0
                    || there.st_dev != here.st_dev || there.st_ino != here.st_ino)
                    ok = false;
            }
            entries << entry;
        }
    }
    for (qsizetype i = 0; ok && i < entries.size(); ++i) {
        if (pf::MoveNoReplace(asideHeld.Fd(), entries.at(i).rawName, target.Fd, entries.at(i).rawName)) {
            ++moved;
            continue;
        }
        // A name taken meanwhile: those already back go aside again.
        ok = false;
        for (qsizetype j = 0; j < i; ++j)
            if (pf::MoveNoReplace(target.Fd, entries.at(j).rawName, asideHeld.Fd(), entries.at(j).rawName))
                --moved;
    }
    if (!ok) {
        // Kept where it is: the next run tries again.
        LogLine(Translate("Cannot move the archive back into place from") + QLatin1Char(' ') + aside, 2);
        return false;
    }
    // The second names of files back in place go.
    for (const pf::FileEntry& entry : std::as_const(twice))
        if (::unlinkat(asideHeld.Fd(), entry.rawName.constData(), 0) == 0)
            ++moved;
    // Everything aside is back; the record has nothing left to undo, whether or not every entry it
    // names is in place as it was.
    bool whole = true;
    for (const TReplacementRecord::TEntry& entry : std::as_const(record.Old))
        whole = whole && TReplacementRecord::Matches(target.Fd, entry);
    if (moved > 0 && whole)
        LogLine(Translate("The previous archive was put back from") + QLatin1Char(' ') + aside, 1);
    else if (moved > 0)
        LogLine(Translate("The previous archive's files were put back, not all as the replacement recorded them, from")
                    + QLatin1Char(' ') + aside,
                1);
    else if (!whole)
        LogLine(Translate("Removed the record of a replacement that matches the files in place no more:")
                    + QLatin1Char(' ') + aside,
                1);
    TReplacementRecord::Remove(asideHeld.Fd());
    if (StepHook)
        StepHook(*this, QStringLiteral("unrecorded"));
    pf::RemoveFolderIfSame(rootHeld.Fd(), QFile::encodeName(asideName), asideHeld.Identity());
    return true;
}

void TBackupThread::RemoveSetAside(const pf::THeldFolder& rootHeld, const QString& aside, TArchiveItem* archive,
                                   const TReplacementRecord* record)
{
    const QByteArray asideName = QFile::encodeName(LastFolderName(aside));
    pf::THeldFolder held;
    if (!rootHeld.IsHeld() || !held.Open(rootHeld.Fd(), asideName))
        return;
    TZEVBThreadArchiveJob job(this);
    // An entry the replacement moved here, as it was (without a record, an earlier release's:
    // everything set aside).
    const auto recorded = [&](const QString& name) {
        if (!record)
            return true;
        for (const TReplacementRecord::TEntry& entry : record->Old)
            if (entry.Name == name)
                return TReplacementRecord::Matches(held.Fd(), entry);
        return false;
    };
    const QString folder = aside + archive->FileName;
    const QByteArray folderName = QFile::encodeName(archive->FileName);
    // A plain-copy folder that still holds files nobody knows to be the archive's stays, said so.
    bool folderKept = false;
    pf::THeldFolder flat;
    if (archive->StorageType == storeFlat && recorded(archive->FileName) && flat.Open(held.Fd(), folderName)) {
        QList<TListedFlatFile> files;
        QString why;
        const bool listed = ArchiveController()->ListFlatArchiveFiles(Profile, archive, &job, nullptr, flat.Fd(), files, why);
        // A folder whose removal was stopped after its catalog holds nothing of anyone's.
        if (!listed && HoldsFilesAt(flat.Fd()))
            TBackupSetManager::LogFlatFolderKept(&job, folder, why);
        // The folder let go of by the removal is held again, should it stay.
        pf::THeldFolder removing;
        const QStringList left =
            files.isEmpty() || !removing.Hold(flat)
                ? QStringList()
                : TBackupSetManager::RemoveFlatArchiveFiles(held.Fd(), folder, removing, files, false, nullptr);
        if (!left.isEmpty()) {
            // The user's own files stay where the user put them: in the archive's folder.
            const QString into = TargetFolder + archive->FileName;
            const QString root = FolderOfPath(ExcludeTrailingBackslash(aside));
            const TStepsFolder to(rootHeld.Fd(), into.mid(IncludeTrailingBackslash(root).size())
                                                    .split(QLatin1Char('\\'), Qt::SkipEmptyParts));
            QStringList moved;
            if (to.Fd >= 0)
                moved = pf::MoveEntriesBelow(flat.Fd(), to.Fd, left);
            for (const QString& path : left)
                LogKeptFiles(&job, IncludeTrailingBackslash(moved.contains(path) ? into : folder),
                             {QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'))});
        }
        folderKept = HoldsFilesAt(flat.Fd());
        if (!folderKept)
            pf::RemoveHeldTree(held.Fd(), folderName, flat);
    }
    // The rest of what is aside (a compressed archive's files, a plain copy's log copy).
    bool kept = false;
    QList<pf::FileEntry> entries;
    pf::ListDirectoryAt(held.Fd(), entries);
    for (const pf::FileEntry& entry : std::as_const(entries)) {
        if (entry.name == TReplacementRecord::FileName() || (folderKept && entry.name == archive->FileName))
            continue;
        if (!recorded(entry.name)) {
            LogKeptFiles(&job, aside, {entry.name});
            kept = true;
        } else if (entry.type == pf::EntryType::Directory) {
            pf::THeldFolder below;
            if (below.Open(held.Fd(), entry.rawName))
                pf::RemoveHeldTree(held.Fd(), entry.rawName, below);
        } else {
            ::unlinkat(held.Fd(), entry.rawName.constData(), 0);
        }
    }
    TReplacementRecord::Remove(held.Fd());
    if (!kept && StepHook)
        StepHook(*this, QStringLiteral("unrecorded"));
    if (kept) {
        // What stays is no longer the replacement's: a later run keeps it too. The record names
        // this folder, never a staging one, so no folder is taken for staging by it.
        TReplacementRecord none;
        none.Staging = LastFolderName(aside);
        none.Write(held.Fd());
        return;
    }
    pf::RemoveFolderIfSame(rootHeld.Fd(), asideName, held.Identity());
}

bool TBackupThread::ListRecordedArchive(const TReplacementRecord& record)
{
    TArchiveItem* listed = ReplacedArchive();
    TArchiveItem recorded;
    try {
        recorded.LoadFromXMLBody(record.Entry);
    } catch (...) {
        return false;
    }
    if (!listed || recorded.FileName != listed->FileName || recorded.StorageType != listed->StorageType
        || recorded.AIType != listed->AIType || recorded.CompArchSubDir != listed->CompArchSubDir)
        return false;
    if (SameArchiveEntry(*listed, recorded))
        return true;
    // The entry the record keeps takes the place of the one listed, and the profile is saved
    // without this run's own archive, which is not written yet.
    TArchiveItem before;
    before.Assign(*listed);
    listed->Assign(recorded);
    // The record keeps no password: those the profile keeps for its archives are the ones it
    // wrote this one with.
    SetArchivePasswords(listed);
    TArchiveItems* archives = Profile->GetArchiveItems();
    const int own = NewArchiveItem ? archives->IndexOf(NewArchiveItem) : -1;
    TZEVXMLCollectionItem* taken = own >= 0 ? archives->Take(own) : nullptr;
    const bool saved = Profile->SaveProfile(FProfileLock.get());
    if (taken)
        archives->Put(own, taken);
    if (!saved) {
        listed->Assign(before);
        LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 2);
        MarkJobFailed();
        return false;
    }
    LogLine(Translate("Listed the archive an earlier run put in place and could not list:") + QLatin1Char(' ')
                + listed->GetDisplayName(),
            1);
    return true;
}

bool TBackupThread::StageReplacement()
{
    // Only a local archive (or local FTP copy) of the same name, not managed, is replaced; the
    // new one is written into a private folder beside it and moved over the old one at the end.
    TArchiveItem* old = ReplacedArchive();
    const bool local = Profile->TargetLocationType == locLocalLan
                       || (Profile->TargetLocationType == locFTP && Profile->FTPUseLocalDir);
    if (!local || !old)
        return false;
    QString& rootSetting = StagingRoot(Profile);
    const QString root = IncludeTrailingBackslash(rootSetting);
    // Everything below happens in the folder held: the target the run holds, or (an FTP archive's
    // own local folder) the folder above it, reached once.
    pf::THeldFolder rootHeld;
    const bool held = root == TargetFolder && HeldTarget() ? rootHeld.Hold(*HeldTarget())
                                                           : rootHeld.Reach(pf::NativePath(ExcludeTrailingBackslash(root)));
    if (!held) {
        LogLine(Translate("Cannot create destination directory.") + QLatin1Char(' ') + root + QStringLiteral(" (")
                    + FolderFailure(errno) + QLatin1Char(')'),
                2);
        MarkJobFailed();
        return false;
    }
    // What a killed run of this profile left goes first (the profile's lock keeps others out):
    // the staging folders a replacement record names, and those holding their own record; a
    // folder of that name the program did not make is kept.
    const QString prefix = QStringLiteral("_zevbnew_") + ArchiveName;
    const QStringList recorded = RecoverSetAside(rootHeld, root);
    for (const QString& left : NamedFoldersAt(rootHeld.Fd(), prefix)) {
        const QByteArray name = QFile::encodeName(left);
        pf::THeldFolder folder;
        const bool opened = folder.Open(rootHeld.Fd(), name);
        if (opened && (recorded.contains(left) || IsOwnStaging(folder.Fd(), left))) {
            RemoveStagingFolder(*this, rootHeld.Fd(), name, folder);
        } else if (opened && IsEmptyAt(folder.Fd())) {
            // Made by a run stopped before its record, or after its record went: nothing in it.
            pf::RemoveFolderIfSame(rootHeld.Fd(), name, folder.Identity());
        } else {
            TZEVBThreadArchiveJob job(this);
            LogKeptFiles(&job, root, {left});
        }
    }
    // Made here and held from its making: the new archive is written into it, and moved out of it,
    // through its descriptor (the paths of the run lead there through it), whatever is put at
    // its name meanwhile. Its own record says it is the program's, should the run be killed.
    QString staging;
    for (int attempt = 0; attempt < 1000 && staging.isEmpty(); ++attempt) {
        const QString candidate = UniqueDirectoryName(root, prefix, 0, false);
        if (candidate.isEmpty())
            break;
        if (FStagingHeld.Make(rootHeld.Fd(), QFile::encodeName(LastFolderName(candidate)), 0700))
            staging = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (!staging.isEmpty() && StepHook)
        StepHook(*this, QStringLiteral("staging"));
    const QString stagingPath = FStagingHeld.Path();
    if (!staging.isEmpty() && stagingPath.isEmpty() && pf::OthersMayWriteOnTheWay(rootHeld.Fd())) {
        // Written by its name only where no other account may put anything at that name.
        LogLine(Translate("Cannot create destination directory.") + QLatin1Char(' ') + staging + QStringLiteral(" (")
                    + TUnfinishedMark::NoHeldPathsReason() + QLatin1Char(')'),
                2);
        MarkJobFailed();
        pf::RemoveFolderIfSame(rootHeld.Fd(), QFile::encodeName(LastFolderName(staging)), FStagingHeld.Identity());
        FStagingHeld.Close();
        return false;
    }
    if (staging.isEmpty()) {
        FStagingHeld.Close();
        return false;
    }
    TReplacementRecord own;
    own.Staging = LastFolderName(staging);
    if (!own.Write(FStagingHeld.Fd())) {
        LogLine(Translate("Cannot create destination directory.") + QLatin1Char(' ') + staging + QStringLiteral(" (")
                    + pf::SystemErrorMessage(pf::WinErrorFromErrno(errno)) + QLatin1Char(')'),
                2);
        MarkJobFailed();
        pf::RemoveHeldTree(rootHeld.Fd(), QFile::encodeName(own.Staging), FStagingHeld);
        return false;
    }
    FStagingRootHeld = std::move(rootHeld);
    FStagingFolder = IncludeTrailingBackslash(staging);
    FFinalTargetFolder = TargetFolder;
    FOriginalTargetDir = rootSetting;
    const QString relative = TargetFolder.mid(root.size()); // the archive's own folder, if any
    const QString through = stagingPath.isEmpty() ? FStagingFolder : IncludeTrailingBackslash(pf::WindowsPath(stagingPath));
    TargetFolder = IncludeTrailingBackslash(through + relative);
    rootSetting = through;
    if (!ForceDirectoriesLong(TargetFolder)) {
        RemoveStaging();
        rootSetting = FOriginalTargetDir;
        TargetFolder = FFinalTargetFolder;
        return false;
    }
    return true;
}

void TBackupThread::RemoveStaging()
{
    if (FStagingHeld.IsHeld() && FStagingRootHeld.IsHeld())
        RemoveStagingFolder(*this, FStagingRootHeld.Fd(), QFile::encodeName(LastFolderName(FStagingFolder)), FStagingHeld);
    FStagingHeld.Close();
    FStagingRootHeld.Close();
    FStagingFolder.clear();
}

bool TBackupThread::CommitReplacement()
{
    const QString staged = TargetFolder;
    StagingRoot(Profile) = FOriginalTargetDir;
    TargetFolder = FFinalTargetFolder;
    const QString root = IncludeTrailingBackslash(FOriginalTargetDir);
    TArchiveItem* old = ReplacedArchive();
    // A local FTP copy deleted after its upload leaves nothing staged.
    QList<pf::FileEntry> entries;
    bool ok = !DirectoryExistsLong(staged) || pf::ListDirectory(pf::NativePath(staged), entries);
    if (staged == FStagingFolder || staged == IncludeTrailingBackslash(pf::WindowsPath(FStagingHeld.Path())))
        entries.removeIf([](const pf::FileEntry& entry) { return entry.name == TReplacementRecord::FileName(); });
    QStringList names;
    const QStringList relative = TargetFolder.mid(root.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (ok && old) {
        // Only what the program wrote for it; the user's files of its name stay where they are.
        const TStepsFolder inPlace(FStagingRootHeld.Fd(), relative);
        const TArchiveFileNames oldNames = ArchiveEntries(inPlace.Fd, *old);
        names = oldNames.Written;
        TZEVBThreadArchiveJob job(this);
        LogKeptFiles(&job, TargetFolder, oldNames.Kept);
    }
    // The old archive goes aside, the new one in, then the old one away. Every step is recorded
    // before the first rename, so that a later run undoes or finishes it (see RecoverSetAside).
    QString aside;
    pf::THeldFolder rootHeld, asideHeld;
    if (ok && (!names.isEmpty() || !entries.isEmpty())) {
        ok = rootHeld.Hold(FStagingRootHeld);
        for (int attempt = 0; ok && attempt < 1000 && aside.isEmpty(); ++attempt) {
            const QString candidate = UniqueDirectoryName(root, QStringLiteral("_zevbold_") + ArchiveName, 0, false);
            if (candidate.isEmpty())
                break;
            if (asideHeld.Make(rootHeld.Fd(), QFile::encodeName(LastFolderName(candidate)), 0700))
                aside = IncludeTrailingBackslash(candidate);
            else if (errno != EEXIST)
                break;
        }
        ok = ok && !aside.isEmpty();
        if (ok && StepHook)
            StepHook(*this, QStringLiteral("setting aside"));
    }
    const TStepsFolder target(ok && !aside.isEmpty() ? rootHeld.Fd() : -1, relative);
    const TStepsFolder stagedFolder(ok && !aside.isEmpty() ? FStagingHeld.Fd() : -1, relative);
    TReplacementRecord record;
    if (ok && !aside.isEmpty()) {
        record.Staging = LastFolderName(FStagingFolder);
        // The new archive's list entry as the profile is to list it: a later run lists it by
        // that, should this one be stopped or fail before its save.
        if (NewArchiveItem) {
            UpdateArchiveItemTotals();
            record.Entry = RecordedEntryText(*NewArchiveItem);
        }
        ok = target.Fd >= 0 && stagedFolder.Fd >= 0;
        for (const QString& name : std::as_const(names)) {
            record.Old.append(TReplacementRecord::TEntry{});
            ok = ok && TReplacementRecord::Describe(target.Fd, name, record.Old.last());
        }
        for (const pf::FileEntry& entry : std::as_const(entries)) {
            record.New.append(TReplacementRecord::TEntry{});
            ok = ok && TReplacementRecord::Describe(stagedFolder.Fd, entry.name, record.New.last());
        }
        ok = ok && record.Write(asideHeld.Fd());
        if (ok && StepHook)
            StepHook(*this, QStringLiteral("replacing"));
    }
    int moveError = 0;
    for (int i = 0; ok && i < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        ok = pf::MoveNoReplace(target.Fd, name, asideHeld.Fd(), name);
        moveError = ok ? 0 : errno;
        if (ok && StepHook)
            StepHook(*this, QStringLiteral("aside"));
    }
    // Never over a file there: a name of the new archive that the old one did not have may be
    // the user's.
    for (int i = 0; ok && i < entries.size(); ++i) {
        const QByteArray& name = entries.at(i).rawName;
        ok = pf::MoveNoReplace(stagedFolder.Fd, name, target.Fd, name);
        moveError = ok ? 0 : errno;
        if (ok && StepHook)
            StepHook(*this, QStringLiteral("placed"));
    }
    // The names in place are on the disk before anything is said done (a disk that syncs no
    // folder has nothing to fail).
    if (ok && !aside.isEmpty() && ::fsync(target.Fd) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP
        && errno != EOPNOTSUPP) {
        moveError = errno;
        ok = false;
    }
    if (!ok) {
        LogLine(Translate("Cannot move the new archive into place from") + QLatin1Char(' ') + FStagingFolder
                    + (moveError ? QStringLiteral(" (") + TUnfinishedMark::MoveRefusal(moveError, target.Fd) + QLatin1Char(')')
                                 : QString()),
                2);
        // The old archive back in place; what is staged goes with the discarded archive.
        if (!aside.isEmpty())
            UndoReplacement(rootHeld, aside);
        return false;
    }
    // The point of no return: from here nothing removes either archive. What is set aside is of
    // the old archive's kind, whatever becomes of its entry, and stays with its record until the
    // profile lists the new one.
    FCommitted = true;
    if (!aside.isEmpty()) {
        if (old) {
            FAsideArchive = std::make_unique<TArchiveItem>();
            FAsideArchive->Assign(*old);
        }
        FAsideRootHeld = std::move(rootHeld);
        FAside = aside;
        FAsideRecord = record;
    }
    if (old && Profile->TargetLocationType != locFTP) {
        // Its files are aside; the entry and the archives that depend on it go.
        LogLine(Translate("Deleting archive:") + QLatin1Char(' ') + old->GetDisplayName());
        DeleteArchiveWithDependants(old, nullptr, true, true);
    }
    RemoveStaging();
    return true;
}

void TBackupThread::RemoveCommittedAside()
{
    if (FAside.isEmpty())
        return;
    if (FAsideArchive) {
        RemoveSetAside(FAsideRootHeld, FAside, FAsideArchive.get(), &FAsideRecord);
    } else if (pf::THeldFolder held; FAsideRootHeld.IsHeld()
                                     && held.Open(FAsideRootHeld.Fd(), QFile::encodeName(LastFolderName(FAside)))) {
        TReplacementRecord::Remove(held.Fd());
        pf::RemoveFolderIfSame(FAsideRootHeld.Fd(), QFile::encodeName(LastFolderName(FAside)), held.Identity());
    }
    FAside.clear();
    FAsideArchive.reset();
    FAsideRootHeld.Close();
}

void TBackupThread::ListNewArchive(bool backupProfile, bool partial)
{
    const int result = GetJobResult();
    // An archive that is no longer the one written is not listed, and the job failed: before the
    // commit it is discarded; past it the next run puts the old one back by the record.
    bool listing = !NewArchiveItem || OwnArchiveUnchanged();
    if (!listing) {
        MarkJobFailed();
        DiscardNewArchive();
    }
    if (listing) {
        if (result == jrSuccess && !partial)
            UpdateLastRunTime();
        TZEVBMainCatalog& main = Profile->MainCatalog();
        if (NewArchiveItem)
            UpdateArchiveItemTotals();
        if (NewArchiveItem && VersionType == bkFull && Profile->ManageVersions && !Simulated && main.Database)
            main.Database->ExecSQL(QStringLiteral("DELETE FROM ") + main.FileTable.TableName
                                       + QStringLiteral(" WHERE FPWT04 <> ?"),
                                   {NewArchiveItem->FileName});
        // From here a stop may leave the archive listed: its mark must no longer let it go. One
        // that cannot say so discards the archive before the commit; past it the archive in
        // place is listed all the same.
        if (FMark && FMark->IsHeld() && !FMark->SetListed(true)) {
            LogLine(Translate("Cannot write the mark of the new archive") + QStringLiteral(": ") + FMark->Path(), 2);
            MarkJobFailed();
            DiscardNewArchive();
            listing = FCommitted;
        }
    }
    if (listing) {
        if (StepHook)
            StepHook(*this, QStringLiteral("saving"));
        if (!Profile->SaveProfile(FProfileLock.get())) {
            LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 2);
            MarkJobFailed();
            // The saved profile is the one before: the archive is not listed (past the commit the
            // next run lists it by the replacement's record).
            if (FMark && FMark->IsHeld())
                FMark->SetListed(false);
        } else {
            if (StepHook)
                StepHook(*this, QStringLiteral("listed"));
            // Listed now: the archive is no longer unfinished, the one it replaced goes, and older
            // ones may go.
            ReleaseMark(false);
            RemoveCommittedAside();
            try {
                if (NewArchiveItem && !partial && GetJobResult() == 0)
                    PurgeOldArchives();
            } catch (...) {
            }
        }
    }
    if (partial)
        MarkJobFailed();
    if (!backupProfile)
        return;
    if (result == jrAborted) {
        if (!FAbortedByUser.load())
            ExecuteActions(Profile->GetActionsAfter(), true);
    } else {
        const bool failed = GetJobResult() != 0;
        ExecuteActions(failed ? Profile->GetActionsOnError() : Profile->GetActionsAfter(), failed);
    }
}

// ---- marks of unfinished archives ------------------------------------------------------------------

void TBackupThread::SweepUnfinished(const QString& folder)
{
    TArchiveItems* archives = Profile->GetArchiveItems();
    const auto listed = [&](const QString& name) {
        for (int i = 0; i < archives->Count(); ++i) {
            const TArchiveItem* archive = archives->GetItem(i);
            if (archive != NewArchiveItem && (archive->FileName == name || ArchiveFileBase(archive) == name))
                return true;
        }
        return false;
    };
    TUnfinishedMark::Sweep(folder, MarkOwner(Profile), Profile->ProfileKey, listed,
                           [this](const QString& text, int level) { LogLine(text, level); });
}

bool TBackupThread::OpenTargetFolder(pf::THeldFolder& target)
{
    return HeldTarget() ? target.Hold(*HeldTarget())
                        : target.Reach(pf::NativePath(ExcludeTrailingBackslash(TargetFolder)));
}

int TBackupThread::MakeMarkedFolder(const QString& name, pf::THeldFolder& target)
{
    const QString folder = IncludeTrailingBackslash(TargetFolder + name);
    pf::THeldFolder made;
    if (!made.Make(target.Fd(), QFile::encodeName(name), 0700)) {
        const int error = errno;
        if (error == ESTALE) {
            LogLine(Translate("Cannot create destination directory.") + QLatin1Char(' ') + folder + QStringLiteral(" (")
                        + Translate("another folder was put in its place") + QLatin1Char(')'),
                    2);
            MarkJobFailed();
        }
        return error;
    }
    FArchiveFolder = std::move(made);
    FArchiveParent = std::move(target);
    const QByteArray owner = MarkOwner(Profile);
    auto mark = std::make_unique<TUnfinishedMark>();
    if (!owner.isEmpty()
        && mark->Take(folder + TUnfinishedMark::FolderMarkName(), owner, Profile->ProfileKey, &FArchiveFolder)
               == TUnfinishedMark::Taken
        && mark->RecordFolder())
        FMark = std::move(mark);
    return 0;
}

QString TBackupThread::StartUnfinishedFolder(const QString& baseName,
                                            const std::function<bool(const QString&)>& alsoFree)
{
    // What killed runs of this profile left and recorded goes; a folder a live run writes stays.
    SweepUnfinished(TargetFolder);
    // The folder is made here, exclusively, and held from its making on: a run beside that took
    // the same name a moment earlier keeps it, and this one takes the next; what another account
    // puts at its name later is never written to.
    const auto freeName = [&] {
        return FreeArchiveBase(Profile, baseName, [&](const QString& name) {
            return !TUnfinishedMark::Exists(TargetFolder + name) && (!alsoFree || alsoFree(name));
        });
    };
    pf::THeldFolder target;
    if (!OpenTargetFolder(target))
        return freeName();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = freeName();
        if (MakeMarkedFolder(name, target) == EEXIST)
            continue;
        return name; // made, or the run's own attempt to make it says why it cannot
    }
    return freeName();
}

bool TBackupThread::HoldArchiveFolder(const QString& root)
{
    // Made (or, for a one-archive profile, found) and held by descriptor: the copies, their
    // folders and the catalog go into this folder, whatever is put at its name meanwhile.
    const QString parent = FolderOfPath(root);
    const QByteArray name = QFile::encodeName(root.mid(parent.size()));
    pf::THeldFolder target;
    bool held = FArchiveFolder.IsHeld() && target.Hold(FArchiveParent);
    if (!held) {
        held = parent == TargetFolder && HeldTarget()
                   ? target.Hold(*HeldTarget())
                   : target.Reach(pf::NativePath(ExcludeTrailingBackslash(parent)), true);
        held = held
               && (FArchiveFolder.Make(target.Fd(), name, 0700) || (errno == EEXIST && FArchiveFolder.Open(target.Fd(), name)));
    }
    int error = errno;
    // Without paths through descriptors the copies go by the folder's name: only where no other
    // account may put anything at that name.
    if (held && FArchiveFolder.Path().isEmpty() && pf::OthersMayWriteOnTheWay(target.Fd())) {
        FArchiveFolder.Close();
        held = false;
        error = EXDEV;
    }
    if (held) {
        FArchiveParent = std::move(target);
        return true;
    }
    QString why;
    switch (error) {
    case ELOOP: why = Translate("it is a symbolic link"); break;
    case EPERM: why = Translate("another account owns it"); break;
    case ESTALE: why = Translate("another folder was put in its place"); break;
    case EXDEV: why = TUnfinishedMark::NoHeldPathsReason(); break;
    case EREMOTE: why = FolderFailure(error); break;
    default: why = pf::SystemErrorMessage(pf::WinErrorFromErrno(error)); break;
    }
    LogLine(Translate("Cannot create destination directory.") + QLatin1Char(' ') + root + QStringLiteral(" (") + why
                + QLatin1Char(')'),
            2);
    MarkJobFailed();
    return false;
}

QString TBackupThread::StartUnfinishedArchive(const QString& baseName)
{
    // An archive whose run was killed before the profile listed it: that run recorded nothing
    // else of it (versions, totals, upload), so what it recorded in its mark goes; kept, it
    // would only hold a name that no list or purge ever reaches.
    pf::RemoveUnusedCopyWorkFiles(pf::NativePath(TargetFolder)); // copies a kill interrupted
    SweepUnfinished(TargetFolder);
    // The first base name with no file, work folder or mark, taken by making its mark.
    const QByteArray owner = MarkOwner(Profile);
    auto mark = std::make_unique<TUnfinishedMark>();
    const QString name = FreeArchiveBase(Profile, baseName, [&](const QString& base) {
        if (ArchiveBaseTaken(TargetFolder, base)
            || TUnfinishedMark::Exists(TargetFolder + TUnfinishedMark::WorkFolderName(base)))
            return false;
        if (owner.isEmpty())
            return !TUnfinishedMark::Exists(TargetFolder + TUnfinishedMark::ArchiveMarkName(base));
        switch (mark->Take(TargetFolder + TUnfinishedMark::ArchiveMarkName(base), owner, Profile->ProfileKey,
                           HeldTarget())) {
        case TUnfinishedMark::Held: return false;
        case TUnfinishedMark::Failed: return true; // the archive's own write says why
        case TUnfinishedMark::Taken: break;
        }
        // Files that came between the look and the mark: another's, the name is not free.
        if (!ArchiveBaseTaken(TargetFolder, base))
            return true;
        mark->Release();
        return false;
    });
    if (mark->IsHeld())
        FMark = std::move(mark);
    return name;
}

bool TBackupThread::HoldArchiveName()
{
    // Another run's mark on this name holds an archive this run must neither replace nor let that
    // run's sweep take for its own (a plain-copy archive: a mark inside its folder). The name's
    // own mark, beside it, keeps a second run of this name out of this run's staging folder.
    SweepUnfinished(TargetFolder);
    const QString folderMark = IncludeTrailingBackslash(TargetFolder + ArchiveName) + TUnfinishedMark::FolderMarkName();
    QString markPath = TargetFolder + TUnfinishedMark::ArchiveMarkName(ArchiveName);
    const bool flat = Profile->ArchiveStorageType == storeFlat;
    bool held = flat && TUnfinishedMark::Exists(folderMark);
    if (held)
        markPath = folderMark;
    if (!held && flat && !ReplacedArchive()) {
        // No plain-copy archive of this backup set has the name: its folder is made here, never
        // taken over from the user or another program, and marked as a new one is.
        pf::THeldFolder target;
        if (!OpenTargetFolder(target) || MakeMarkedFolder(ArchiveName, target) != EEXIST)
            return true; // made, or the run's own attempt to make it says why it cannot
        LogExistingArchiveFolder(TargetFolder + ArchiveName);
        return false;
    }
    const QByteArray owner = MarkOwner(Profile);
    if (!held && !owner.isEmpty()) {
        auto mark = std::make_unique<TUnfinishedMark>();
        held = mark->Take(markPath, owner, Profile->ProfileKey, HeldTarget()) == TUnfinishedMark::Held;
        if (mark->IsHeld())
            FMark = std::move(mark);
    } else if (!held) {
        held = TUnfinishedMark::Exists(markPath);
    }
    if (!held)
        return true;
    LogLine(Translate("The archive name is held by an unfinished archive of another backup run; nothing was "
                      "written and that archive is kept. Give this backup set another archive name or target "
                      "folder, or let the run that wrote it finish")
                + QStringLiteral(": ") + markPath,
            2);
    return false;
}

void TBackupThread::LogExistingArchiveFolder(const QString& path)
{
    LogLine(Translate("A file or folder of the archive's name is already there and is no archive this run "
                      "replaces; nothing was written and it is kept. Move or rename it, or give this backup set "
                      "another archive name or target folder")
                + QStringLiteral(": ") + path,
            2);
}

bool TBackupThread::HoldServerFolderName()
{
    // What killed runs of this profile left in the local folder goes first, whatever the server
    // holds.
    if (Profile->FTPUseLocalDir)
        SweepUnfinished(TargetFolder);
    TZEVFTP* session = GetFTPSession(Profile->GetTargetFTPConnectionParams(), true, false);
    if (session) {
        const bool taken = session->UniqueDirName(Profile->FTPTargetDir, ArchiveName) != ArchiveName;
        FTPPool()->ReleaseSession(session);
        if (taken) {
            LogExistingArchiveFolder(Profile->FTPTargetDir + ArchiveName);
            return false;
        }
    }
    // Kept in the local folder too: made there as in a target folder.
    return !Profile->FTPUseLocalDir || HoldArchiveName();
}

QString TBackupThread::ArchiveWorkFolder()
{
    if (!FMark || !FMark->IsHeld() || TargetFolder != FMark->Path().left(FMark->Path().lastIndexOf(QLatin1Char('\\')) + 1)
        || FMark->Path().endsWith(QLatin1Char('\\') + TUnfinishedMark::FolderMarkName()))
        return QString();
    if (!FMark->WorkFolder().isEmpty())
        return FMark->WorkFolder();
    QString failure;
    bool cannotPublish = false;
    const QString work = FMark->MakeWorkFolder(ArchiveBaseName, &failure, &cannotPublish);
    if (work.isEmpty()) {
        LogLine((cannotPublish ? Translate("Cannot move the new archive into place") : Translate("Cannot create directory."))
                    + QStringLiteral(": ") + failure,
                2);
        MarkJobFailed();
    }
    return work;
}

QString TBackupThread::ArchiveStageFolder()
{
    const QString work = ArchiveWorkFolder();
    if (!work.isEmpty())
        return work;
    errno = ENOENT;
    const QString held = HeldTargetFolder();
    if (held.isEmpty() && GetJobResult() == 0) {
        LogLine(TargetFailure(errno), 2);
        MarkJobFailed();
    }
    return held;
}

bool TBackupThread::PublishArchiveFiles()
{
    const QString work = FMark ? FMark->WorkFolder() : QString();
    if (work.isEmpty())
        return true;
    if (StepHook)
        StepHook(*this, QStringLiteral("publishing"));
    // Every file the stage wrote in its private folder is the archive's (whatever its name): read
    // from the folder as held, whatever its name leads to now, and moved from it into the target
    // folder as held. The file the archive is opened by (the first volume) comes last: the set is
    // whole under its final names before that name appears.
    QStringList names = FMark->WorkFiles();
    const QString opener = NewArchiveFileName.mid(NewArchiveFileName.lastIndexOf(QLatin1Char('\\')) + 1);
    auto fail = [this](const QString& text) {
        LogLine(text, 2);
        MarkJobFailed();
        // What the run gave up goes through the folder it holds; what it moved is recorded.
        FMark->RemoveWorkFolder();
        return false;
    };
    if (names.removeAll(opener) > 0)
        names.append(opener);
    for (const QString& name : std::as_const(names))
        if (!FMark->RecordWorkFile(name))
            return fail(Translate("Cannot write the mark of the new archive") + QStringLiteral(": ") + FMark->Path());
    for (const QString& name : std::as_const(names)) {
        QString why;
        if (!FMark->PublishWorkFile(name, &why))
            return fail(Translate("Cannot move the new archive into place") + QStringLiteral(": ") + TargetFolder + name
                        + QStringLiteral(" (") + why + QLatin1Char(')'));
    }
    pf::SyncFolder(pf::NativePath(FMark->HeldFolderPath()));
    FMark->RemoveWorkFolder();
    return true;
}

bool TBackupThread::HoldTargetFolder(bool create)
{
    FTargetHeld.Close();
    FTargetHeldFor.clear();
    if (TargetFolder.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    if (!FTargetHeld.Reach(pf::NativePath(ExcludeTrailingBackslash(TargetFolder)), create))
        return false;
    // Nothing goes onto a disk another account mounted (EREMOTE): it would be that account's.
    if (!pf::MayWriteOnDiskOf(FTargetHeld.Fd())) {
        FTargetHeld.Close();
        errno = EREMOTE;
        return false;
    }
    // What the run writes and removes there goes through the folder held; by its name only where
    // the system reaches no folder through its descriptor and no other account may write in it
    // or in a folder on its way.
    if (FTargetHeld.Path().isEmpty() && pf::OthersMayWriteOnTheWay(FTargetHeld.Fd())) {
        FTargetHeld.Close();
        errno = ENOTSUP;
        return false;
    }
    FTargetHeldFor = TargetFolder;
    return true;
}

const pf::THeldFolder* TBackupThread::HeldTarget() const
{
    return FTargetHeld.IsHeld() && TargetFolder == FTargetHeldFor ? &FTargetHeld : nullptr;
}

QString TBackupThread::HeldTargetFolder()
{
    // A target not reached yet (a stage run on its own, a local copy uploaded again) is reached
    // now, as the run reaches its target, but not made.
    if (!HeldTarget() && !FStagingHeld.IsHeld() && !TargetFolder.isEmpty())
        HoldTargetFolder(false);
    if (HeldTarget()) {
        const QString held = FTargetHeld.Path();
        return held.isEmpty() ? TargetFolder : IncludeTrailingBackslash(pf::WindowsPath(held));
    }
    // While a replacement is staged the target is a place below the staging folder held.
    if (FStagingHeld.IsHeld() && !FStagingFolder.isEmpty()) {
        const QString staging = FStagingHeld.Path();
        if (staging.isEmpty() ? TargetFolder.startsWith(FStagingFolder)
                              : pf::NativePath(TargetFolder).startsWith(staging + QLatin1Char('/')))
            return TargetFolder;
    }
    return QString();
}

QString TBackupThread::TargetFailure(int error) const
{
    return Translate("Cannot create destination directory.") + QLatin1Char(' ') + TargetFolder + QStringLiteral(" (")
           + (error == ENOTSUP ? TUnfinishedMark::NoHeldPathsReason() : FolderFailure(error)) + QLatin1Char(')');
}

void TBackupThread::NoteWrittenFile(const QString& name)
{
    if (!FMark || !FMark->IsHeld())
        return;
    // A file of the plain-copy folder the mark is in, by its path below it.
    if (FMark->Path() == TargetFolder + ArchiveBaseName + QLatin1Char('\\') + TUnfinishedMark::FolderMarkName())
        FMark->RecordFileBelow(name);
    else if (FMark->Path().startsWith(TargetFolder)
             && FMark->Path().indexOf(QLatin1Char('\\'), TargetFolder.size()) < 0)
        FMark->RecordFile(name);
}

bool TBackupThread::OwnArchiveUnchanged()
{
    if (StepHook)
        StepHook(*this, QStringLiteral("listing"));
    const QString changed = FMark && FMark->IsHeld() ? FMark->ChangedFile() : QString();
    if (changed.isEmpty())
        return true;
    LogLine(Translate("The new archive was changed or removed by another program before it was listed; it is not "
                      "listed")
                + QStringLiteral(": ") + changed,
            2);
    return false;
}

void TBackupThread::ReleaseMark(bool discarded)
{
    if (!FMark)
        return;
    const QString path = FMark->Path();
    FMark->Release();
    FMark.reset();
    // A discarded plain-copy folder goes once empty: the folder this run made, as held.
    if (discarded && path.endsWith(QLatin1Char('\\') + TUnfinishedMark::FolderMarkName())) {
        const QString folder = path.left(path.size() - TUnfinishedMark::FolderMarkName().size());
        if (FArchiveFolder.IsHeld() && FArchiveParent.IsHeld())
            pf::RemoveFolderIfSame(FArchiveParent.Fd(), QFile::encodeName(LastFolderName(folder)),
                                   FArchiveFolder.Identity());
    }
}

void TBackupThread::DiscardNewArchive()
{
    // Past the commit the new archive is the only one left: it is never discarded.
    if (!NewArchiveItem || FCommitted)
        return;
    // The discarded folder's mark goes with it.
    const auto unmark = qScopeGuard([this] { ReleaseMark(true); });
    TArchiveItem* item = NewArchiveItem;
    TArchiveItem* const replaced = ReplacedArchive();
    NewArchiveItem = nullptr;
    item->Catalog()->CloseCatalogFile();
    TZEVBMainCatalog& main = Profile->MainCatalog();
    // An archive whose stage wrote nothing has no main catalog row naming it.
    if (main.Database && !Simulated && !item->FileName.isEmpty() && Profile->ManageVersions && !FArchiveHoldsNothing)
        main.Database->ExecSQL(QStringLiteral("DELETE FROM ") + main.FileTable.TableName
                                   + QStringLiteral(" WHERE FPWT04 = ?"),
                               {item->FileName});
    if (!FStagingFolder.isEmpty()) {
        // The replaced archive is untouched; only the staged files go.
        StagingRoot(Profile) = FOriginalTargetDir;
        RemoveStaging();
        TargetFolder = FFinalTargetFolder;
    } else if (Profile->TargetLocationType == locFTP && replaced) {
        // The server's files under this name are the replaced archive's (uploads that failed left
        // it as it was); only the local copy of the new one goes.
        DeleteFTPLocalCopy(item, false);
    } else if (FMark && FMark->IsHeld()
               && (item->StorageType == storeCompress
                   || (Profile->TargetLocationType == locLocalLan && item->StorageType == storeFlat))
               && (item->StorageType == storeFlat)
                      == FMark->Path().endsWith(QLatin1Char('\\') + TUnfinishedMark::FolderMarkName())) {
        // Only what this run wrote and recorded goes: a file of its name that is not the one
        // written stays, and so does a folder of its name that is not the one it made. On a
        // server, the files it uploaded under the name it holds go too.
        FMark->RemoveRecorded([this](const QString& text, int level) { LogLine(text, level); }, true);
        if (Profile->TargetLocationType == locFTP) {
            TZEVFTP* session = FTPPool() ? FTPPool()->GetSession(Profile->GetTargetFTPConnectionParams(), {}) : nullptr;
            TZEVBThreadArchiveJob job(this);
            ArchiveController()->DeleteFTPArchiveFiles(Profile, item, false, session, &job);
        }
    } else if (!item->FileName.isEmpty()) {
        TZEVFTP* session = Profile->TargetLocationType == locFTP && FTPPool()
                               ? FTPPool()->GetSession(Profile->GetTargetFTPConnectionParams(), {})
                               : nullptr;
        TZEVBThreadArchiveJob job(this);
        ArchiveController()->DeleteArchive(Profile, item, &job, session, false, false);
        return; // DeleteArchive took the item off the list
    }
    TArchiveItems* archives = Profile->GetArchiveItems();
    const int index = archives->IndexOf(item);
    if (index >= 0)
        archives->Delete(index);
}

// ---- the backup run --------------------------------------------------------------------------------

void TBackupThread::RunBackup()
{
    const bool compressed = Profile->ArchiveStorageType == storeCompress;
    const bool flat = Profile->ArchiveStorageType == storeFlat;
    const bool backupProfile = Profile->BackupSetType == bsBackup;
    const QString host = QString::fromUtf8(Profile->GetTargetFTPConnectionParams()->Host);
    const QString ftpTag = QStringLiteral("[FTP] ");
    TBackupSetManager* controller = ArchiveController();
    FStagingFolder.clear();
    UploadedRemoteFiles.clear();
    FArchiveHoldsNothing = false;
    FCommitted = false;
    FAside.clear();
    FAsideArchive.reset();
    FAsideRootHeld.Close();

    auto fail = [this](const QString& text) {
        LogLine(text, 2);
        MarkJobFailed();
    };
    // The new item off the list again, its working catalog closed.
    auto dropNewItem = [this] {
        if (!NewArchiveItem)
            return;
        NewArchiveItem->Catalog()->CloseCatalogFile();
        TArchiveItems* archives = Profile->GetArchiveItems();
        const int index = archives->IndexOf(NewArchiveItem);
        if (index >= 0)
            archives->Delete(index);
        NewArchiveItem = nullptr;
    };

    // 1
    SetStatusText(Translate("Starting backup"));
    if (!ValidateProfileForRun()) {
        MarkJobFailed();
        return;
    }
    // 2
    CompressedSizeTotal = 0;
    if (backupProfile)
        ExecuteActions(Profile->GetActionsBefore(), false);
    SetStatusText(QString());
    SetStatusDetail(QString());

    // 3: rows naming an archive the profile does not list (a run killed before it saved) would
    // make later runs take their files as stored.
    TZEVBMainCatalog& main = Profile->MainCatalog();
    if (!main.Database)
        main.OpenMainCatalog();
    // An incremental or differential run reads the whole main catalog for its change test, after
    // this step has gone through it and before dropping an empty archive goes through it again:
    // room for its pages keeps them deciphered once (set back at the end of the run).
    int64_t mainCache = 0;
    if (main.Database && (VersionType == bkIncremental || VersionType == bkDifferential)) {
        const qint64 kib = QFileInfo(pf::NativePath(main.FileName)).size() / 1024;
        if (const auto query = main.Database->OpenQuery(QStringLiteral("PRAGMA cache_size"));
            query->Active() && !query->Eof())
            mainCache = query->Field(0).toLongLong();
        const qint64 wanted = qMin<qint64>(kib + kib / 4 + 64, 65536);
        if (mainCache == 0 || -mainCache >= wanted
            || !main.Database->ExecSQL(QStringLiteral("PRAGMA cache_size=-") + QString::number(wanted)))
            mainCache = 0;
    }
    const auto restoreMainCache = qScopeGuard([&main, mainCache] {
        if (mainCache != 0 && main.Database)
            main.Database->ExecSQL(QStringLiteral("PRAGMA cache_size=") + QString::number(mainCache));
    });
    if (!Simulated) {
        main.BeginBatch();
        if (main.Database && Profile->ManageVersions) {
            QStringList names;
            QVariantList values;
            TArchiveItems* archives = Profile->GetArchiveItems();
            for (int i = 0; i < archives->Count(); ++i) {
                names << QStringLiteral("?");
                values << archives->GetItem(i)->FileName;
            }
            QString sql = QStringLiteral("DELETE FROM ") + main.FileTable.TableName;
            if (!names.isEmpty())
                sql += QStringLiteral(" WHERE FPWT04 NOT IN (") + names.join(QLatin1Char(',')) + QLatin1Char(')');
            main.Database->ExecSQL(sql, values);
        }
    }

    // 4
    NewArchiveItem = Profile->GetArchiveItems()->Add();
    TArchiveItem* item = NewArchiveItem;
    FillArchiveItem(item);

    // 5
    const QString uncac = UniqueDirectoryName(JobFolder, QStringLiteral("_uncac"), 0, true);
    if (uncac.isEmpty() || item->Catalog()->CreateCatalogFile(IncludeTrailingBackslash(uncac) + kCatalogFile)) {
        fail(Translate("Cannot create the archive catalog in") + QLatin1Char(' ') + JobFolder);
        dropNewItem();
        return;
    }
    item->Catalog()->BeginBatch();

    // 6
    Progress.Phase = jpGathering;
    RaisePhaseEvent();
    const int gathered = GatherFiles(true);

    // 7
    if (Simulated) {
        SimulateBackup();
        WriteBackupSummary();
        dropNewItem();
        return;
    }

    // 8
    if (gathered < 1) {
        Progress.Phase = jpFinished;
        dropNewItem();
        if (GetJobResult() == 0) {
            LogLine(Translate("Nothing to backup!"), 1);
            Cancel();
        }
        return;
    }

    // 9
    FilesLeft = gathered;
    // Where the name must also be free in the target, the number goes on from the plain name.
    QString plainName;
    ArchiveName = controller->MakeArchiveName(Profile, &plainName);
    const bool ownFolder = compressed && Profile->CompArchSubDir
                           && (Profile->JobType == jtZip || Profile->JobType == jtSQX || Profile->JobType == jt7Zip);

    // 10
    if (GetJobResult() == 0) {
        switch (Profile->TargetLocationType) {
        case locFTP: {
            TZEVFTPConnectionParams* params = Profile->GetTargetFTPConnectionParams();
            TZEVFTP* session = GetFTPSession(params, true, false);
            // Without versions a compressed archive keeps a folder of its name: its record says so,
            // whether or not the server answers now.
            if (compressed && !Profile->ManageVersions)
                item->CompArchSubDir = true;
            if (!session) {
                LogLine(ftpTag + QString::fromUtf8(FTPPool() ? FTPPool()->LastError() : QByteArray()), 2);
                if (!Profile->FTPUseLocalDir) {
                    dropNewItem();
                    MarkJobFailed();
                    SetStatusText(Translate("Finished."));
                    SetStatusDetail(QString());
                    return;
                }
                item->PublishFailed = true;
            } else {
                if (!Profile->FTPTargetDir.startsWith(QLatin1Char('/')))
                    Profile->FTPTargetDir.prepend(QLatin1Char('/'));
                if (!Profile->FTPTargetDir.endsWith(QLatin1Char('/')))
                    Profile->FTPTargetDir += QLatin1Char('/');
                if (GetJobResult() == 0 && Profile->ManageVersions) {
                    if (compressed && !Profile->CompArchSubDir)
                        ArchiveName = FreeRemoteArchiveBase(session, plainName);
                    else if (compressed || !Profile->FTPUseLocalDir)
                        ArchiveName = FreeArchiveBase(Profile, plainName, [&](const QString& name) {
                            return session->UniqueDirName(Profile->FTPTargetDir, name) == name;
                        });
                    // A plain archive kept in the local folder too is named below, where its
                    // folder there is made.
                }
                // Where the profile looks for the archive: a compressed archive has a folder of its
                // own when asked, and always without versions; a plain archive makes its folder as
                // it uploads.
                RemoteFolder = compressed && (Profile->CompArchSubDir || !Profile->ManageVersions)
                                   ? Profile->FTPTargetDir + ArchiveName + QLatin1Char('/')
                                   : Profile->FTPTargetDir;
            }
            if (Profile->FTPUseLocalDir) {
                Profile->FTPLocalDir = IncludeTrailingBackslash(Profile->FTPLocalDir);
                TargetFolder = ownFolder || item->CompArchSubDir ? Profile->FTPLocalDir + ArchiveName + QLatin1Char('\\')
                                                                 : Profile->FTPLocalDir;
                if (Profile->LogDetailed)
                    LogLine(Translate("[FTP] Local directory is: ") + TargetFolder);
            } else {
                const QString folder = UniqueDirectoryName(JobFolder, ArchiveName, 0, true);
                TargetFolder = folder.isEmpty() ? QString() : IncludeTrailingBackslash(folder);
            }
            if (!HoldTargetFolder())
                fail(TargetFailure(errno));
            // A new archive kept in the local folder is marked there as in a target folder.
            else if (compressed && Profile->ManageVersions && Profile->FTPUseLocalDir && !ownFolder
                     && !item->CompArchSubDir && !HoldArchiveName())
                MarkJobFailed();
            // A plain archive's folder is made there, under a name free there and on the server.
            else if (!compressed && Profile->ManageVersions && Profile->FTPUseLocalDir && GetJobResult() == 0)
                ArchiveName = StartUnfinishedFolder(plainName, [&](const QString& name) {
                    return !session || session->UniqueDirName(Profile->FTPTargetDir, name) == name;
                });
            if (session) {
                if (!session->ForceDirectories(RemoteFolder))
                    fail(ftpTag + Translate("Cannot create destination directory.") + QLatin1Char(' ') + RemoteFolder);
                FTPPool()->ReleaseSession(session);
            }
            break;
        }
        case locLocalLan:
        case locCDRW:
        case locISOImage: {
            if (Profile->TargetLocationType == locLocalLan) {
                TargetFolder = IncludeTrailingBackslash(Profile->RealTargetDir);
            } else {
                const QString folder = UniqueDirectoryName(JobFolder, QStringLiteral("_CDBURN"), 0, true);
                TargetFolder = folder.isEmpty() ? QString() : IncludeTrailingBackslash(folder);
                CDFolder = TargetFolder;
            }
            const auto freeFolder = [&](const QString& name) { return !TUnfinishedMark::Exists(TargetFolder + name); };
            if (ownFolder && !TargetFolder.isEmpty())
                TargetFolder += Profile->ManageVersions ? FreeArchiveBase(Profile, plainName, freeFolder) : ArchiveName;
            if (!TargetFolder.isEmpty())
                TargetFolder = IncludeTrailingBackslash(TargetFolder);
            // Reached once (made where missing) under the link rule: what the run writes there
            // goes through this descriptor.
            if (!HoldTargetFolder()) {
                fail(TargetFailure(errno));
                break;
            }
            if (Profile->TargetLocationType == locISOImage && !HoldImageFolder()) {
                fail(Translate("ISO image directory not accessible.") + QLatin1Char(' ') + FolderFailure(errno));
                break;
            }
            if (GetJobResult() == 0 && Profile->ManageVersions) {
                if (ownFolder)
                    ArchiveName = LastFolderName(TargetFolder);
                else if (compressed && Profile->TargetLocationType == locLocalLan)
                    ArchiveName = StartUnfinishedArchive(plainName);
                else if (compressed)
                    ArchiveName = FreeArchiveBase(Profile, plainName, [&](const QString& base) {
                        return !ArchiveBaseTaken(TargetFolder, base);
                    });
                else if (Profile->TargetLocationType == locLocalLan)
                    ArchiveName = StartUnfinishedFolder(plainName);
                else
                    ArchiveName = FreeArchiveBase(Profile, plainName, freeFolder);
            }
            break;
        }
        default: break;
        }
    }

    // 11
    if (GetJobResult() == 0) {
        Progress.Phase = jpStoring;
        RaisePhaseEvent();
        item->FileName = ArchiveName + (compressed ? QLatin1Char('.') + QString::fromLatin1(Profile->ArchiveExtension) : QString());
        NewArchiveFileName = item->FileName;
        ArchiveBaseName = ArchiveName;
        if (!Profile->ManageVersions && ReplacedArchiveHasDependants()) {
            MarkJobFailed();
            dropNewItem();
        } else if (!Profile->ManageVersions && Profile->TargetLocationType == locLocalLan && !HoldArchiveName()) {
            MarkJobFailed();
            dropNewItem();
        } else if (!Profile->ManageVersions && flat && Profile->TargetLocationType == locFTP && !ReplacedArchive()
                   && !HoldServerFolderName()) {
            MarkJobFailed();
            dropNewItem();
        } else if (!Profile->ManageVersions && !StageReplacement() && GetJobResult() == 0) {
            DeleteReplacedArchive();
        }
        if (!Profile->ManageVersions && GetJobResult() == 0)
            ListReplacedFlatArchive();

        if (GetJobResult() == 0 && StepHook)
            StepHook(*this, QStringLiteral("storing"));
        if (GetJobResult() == 0 && compressed) {
            switch (Profile->JobType) {
            case jtZip: CreateZipArchive(); break;
            case jtSQX: CreateSqxArchive(); break;
            case jt7Zip: Create7ZipArchive(); break;
            default: break;
            }
        } else if (GetJobResult() == 0 && flat
                   && (Profile->TargetLocationType == locLocalLan || Profile->TargetLocationType == locCDRW
                       || Profile->TargetLocationType == locISOImage
                       || (Profile->TargetLocationType == locFTP && Profile->FTPUseLocalDir))) {
            SetStatusText(Translate("Copying files..."));
            SetStatusDetail(QString());
            CopyFilesFlat();
        }
    }
    const bool flatToFTP = flat && Profile->TargetLocationType == locFTP;
    // An archive whose catalog holds no stored file: kept only when asked for; the job succeeds.
    auto emptyArchiveTest = [&] {
        if (GetJobResult() != 0 || !NewArchiveItem || NewArchiveItem->Catalog()->CIncluded()->GetRowCount() > 0)
            return;
        LogLine(Translate("Nothing to backup! All files were skipped."));
        if (Profile->AllowEmptyArchive && Profile->ManageVersions) {
            LogLine(Translate("Creating empty archive."));
        } else {
            LogLine(Translate("Archive is not created."));
            DiscardNewArchive();
        }
    };
    if (!(flatToFTP && !Profile->FTPUseLocalDir))
        emptyArchiveTest();
    if (GetJobResult() == 0 && compressed && NewArchiveItem) {
        ListArchiveVolumes();
        if (GetJobResult() == 0 && Profile->CacheArchiveCatalog
            && (Profile->TargetLocationType == locLocalLan || Profile->TargetLocationType == locCDRW
                || Profile->TargetLocationType == locISOImage)
            && (HeldTargetFolder().isEmpty()
                || !CopyFileLong(JobFolder + kCatalogFile, HeldTargetFolder() + NewArchiveItem->GetCatalogFileName(), false)))
            LogLine(Translate("Cannot copy the catalog to") + QLatin1Char(' ') + TargetFolder, 1);
        else if (GetJobResult() == 0 && Profile->CacheArchiveCatalog)
            NoteWrittenFile(NewArchiveItem->GetCatalogFileName());
    }
    if (GetJobResult() != 0 && NewArchiveItem)
        DiscardNewArchive();

    // Files left out of the archive; an archive kept in the local folder is stored, whatever its
    // upload does.
    const int failedWhenStored = Progress.FailedFiles;
    const bool keptLocally = Profile->TargetLocationType == locFTP && Profile->FTPUseLocalDir;

    // 12
    if (GetJobResult() == 0 && NewArchiveItem) {
        if (!flatToFTP)
            WriteBackupSummary();
        if (Profile->TargetLocationType == locFTP && compressed) {
            Progress.Phase = jpUploading;
            RaisePhaseEvent();
            SetStatusText(Translate("Uploading archive..."));
            SetStatusDetail(QString());
            LogLine(ftpTag + Translate("Uploading archive to") + QLatin1Char(' ') + host);
            if (GetJobResult() == 0) {
                if (!HeldTargetFolder().isEmpty()
                    && CopyFileLong(JobFolder + kCatalogFile, HeldTargetFolder() + NewArchiveItem->GetCatalogFileName(), false))
                    NoteWrittenFile(NewArchiveItem->GetCatalogFileName());
                UploadArchive();
            }
        } else if (flatToFTP) {
            SetStatusText(Translate("Uploading files..."));
            SetStatusDetail(QString());
            if (Profile->FTPUseLocalDir) {
                // Not all on the server: the local copy stays as the archive, to be uploaded later.
                if (!GetFTPSession(Profile->GetTargetFTPConnectionParams(), true, false)
                    || !PublishArchive(NewArchiveItem)) {
                    NewArchiveItem->PublishFailed = true;
                    if (GetJobResult() == 0)
                        LogLine(ftpTag + Translate("Local copy of the archive") + QStringLiteral(": ")
                                + LocalCopyFolder());
                }
            } else {
                LogLine(ftpTag + Translate("Uploading files to") + QLatin1Char(' ') + host);
                UploadFileList(BackupFileList);
                // A file the server did not take leaves the archive incomplete.
                if (GetJobResult() != 0 || (NewArchiveItem && NewArchiveItem->PublishFailed))
                    fail(ftpTag + Translate("Cannot upload archive to") + QLatin1Char(' ') + host);
            }
            emptyArchiveTest();
            if (NewArchiveItem && GetJobResult() == 0)
                WriteBackupSummary();
        }
        // The local copy goes only once the whole archive is on the server.
        if (Profile->TargetLocationType == locFTP && Profile->FTPUseLocalDir && Profile->FTPUseLocalDirOnlyIfFail
            && GetJobResult() == 0 && NewArchiveItem && !NewArchiveItem->PublishFailed) {
            LogLine(ftpTag + Translate("Deleting local archive from: ") + Profile->FTPLocalDir);
            ReleaseMark(false); // what it marked goes now, by this run
            TZEVBThreadArchiveJob job(this);
            if (compressed)
                controller->DeleteLocalArchiveFiles(Profile, NewArchiveItem, false, &job);
            else
                controller->DeleteLocalFlatArchive(Profile, NewArchiveItem, false, &job);
        }
        if (Profile->TargetLocationType == locCDRW) {
            SetStatusText(Translate("Waiting for CD/DVD burner"));
            CallOnOwner([this] { BurnArchive(); });
        } else if (Profile->TargetLocationType == locISOImage) {
            CallOnOwner([this] { CreateISOImage(); });
        }
    }
    if (GetJobResult() == 0 && NewArchiveItem && !FStagingFolder.isEmpty() && !CommitReplacement())
        MarkJobFailed();
    if (GetJobResult() == 0 && NewArchiveItem && Profile->TargetLocationType == locFTP && !Profile->ManageVersions) {
        FinishFTPReplacement();
        FCommitted = true; // the server's files of the name are the new archive's now
    }

    // 13: a file meant to be stored and left out makes the archive keep what it holds, the older
    // ones stay, and the job no success.
    Progress.Phase = jpFinished;
    const bool partial = (keptLocally ? failedWhenStored : Progress.FailedFiles) > 0;
    switch (FCommitted && NewArchiveItem ? int(jrSuccess) : GetJobResult()) {
    case jrErrors:
        if (backupProfile)
            ExecuteActions(Profile->GetActionsOnError(), true);
        DiscardNewArchive();
        break;
    case jrAborted:
        DiscardNewArchive();
        if (backupProfile && !FAbortedByUser.load())
            ExecuteActions(Profile->GetActionsAfter(), true);
        break;
    case jrSuccess: ListNewArchive(backupProfile, partial); break;
    default: DiscardNewArchive(); break;
    }
    // 14
    if (NewArchiveItem)
        NewArchiveItem->Catalog()->CloseCatalogFile();
}

// ---- archive tests ---------------------------------------------------------------------------------

void TBackupThread::RunTest()
{
    if (RestoreArchiveItem) {
        TestArchiveItem(RestoreArchiveItem);
        return;
    }
    TArchiveItems* archives = Profile->GetArchiveItems();
    for (int i = 0; i < archives->Count() && GetJobResult() == 0; ++i)
        if (archives->GetItem(i)->IsCompressed())
            TestArchiveItem(archives->GetItem(i));
}

// A damaged, missing or unreadable archive fails the test job.
static void FailOnTestCode(TBackupThread& job, int code)
{
    if (code != 0 && job.GetJobResult() == 0)
        job.MarkJobFailed();
}

void TBackupThread::TestArchiveItem(TArchiveItem* item)
{
    auto RunArchiveTest = [this](TArchiveItem* archive, const QString& path) {
        FailOnTestCode(*this, TestArchive(archive, path, true));
    };
    if (!item)
        return;
    // 1
    QString path = Profile->GetArchivePath(item);
    const QString testing = Translate("Testing archive");
    SetStatusText(testing);
    SetStatusDetail(testing + QStringLiteral(": ") + item->GetDisplayName());
    LogLine(testing + QStringLiteral(": ") + item->GetDisplayName());
    switch (Profile->TargetLocationType) {
    case locLocalLan: { // 2: read through its folder held
        pf::THeldFolder folder;
        const QString through = ThroughArchiveFolder(path, folder, item->StorageType == storeFlat);
        if (through.isEmpty()) {
            LogLine(Translate("Cannot find archive:") + QLatin1Char(' ') + item->FileName + QStringLiteral(" (")
                        + FolderFailure(ELOOP) + QLatin1Char(')'),
                    2);
            MarkJobFailed();
        } else {
            RunArchiveTest(item, through);
        }
        SetStatusDetail(QString());
        break;
    }
    case locFTP: { // 3
        LogLine(QStringLiteral("[FTP] ") + Translate("Downloading archive from") + QLatin1Char(' ')
                + QString::fromUtf8(Profile->GetTargetFTPConnectionParams()->Host));
        TZEVFTP* session = GetFTPSession(Profile->GetTargetFTPConnectionParams(), false, false);
        TBackupSetManager::FindLandedFTPArchive(Profile, item, session);
        if (session && item->IsCompressed()) {
            const QString folder = UniqueDirectoryName(JobFolder, QStringLiteral("_arch") + item->FileName, 0, true);
            if (!folder.isEmpty())
                DownloadArchive(session, item, folder, Profile->GetArchiveFolder(item));
            const QString local = IncludeTrailingBackslash(folder) + item->FileName;
            if (!folder.isEmpty() && FileExistsLong(local)) {
                RunArchiveTest(item, local);
            } else {
                // An archive that could not be tested is no passed test.
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download archive"), 2);
                MarkJobFailed();
            }
            if (!folder.isEmpty())
                DeletePrivateFolderTree(folder, 0);
        }
        SetStatusDetail(QString());
        break;
    }
    case locCDRW:
    case locISOImage: { // 4
        bool found = false;
        switch (item->AIType) {
        case archZip:
        case archSQX:
        case arch7Zip: found = FileExistsLong(path); break;
        case archFolder: found = DirectoryExistsLong(path); break;
        default: break;
        }
        if (!found) {
            const QString drive = QString::fromLatin1(Profile->GetTargetCDRWParams()->DriveLetter.left(1));
            path = drive + QStringLiteral(":\\") + item->FileName;
            SetStatusDetail(Translate("Please select directory containing archive:") + QLatin1Char(' ')
                            + item->FileName);
            const QString located = RaiseLocateArchive(item->FileName);
            path = located.isEmpty() ? QString() : IncludeTrailingBackslash(located) + item->FileName;
        }
        if (GetJobResult() == 0) {
            if (!path.isEmpty()) {
                SetStatusDetail(testing + QStringLiteral(": ") + item->GetDisplayName());
                RunArchiveTest(item, path);
            } else {
                LogLine(Translate("Cannot find archive:") + QLatin1Char(' ') + item->FileName, 1);
            }
        }
        SetStatusDetail(QString());
        break;
    }
    default: break;
    }
}

// ---- uploads of kept archives ----------------------------------------------------------------------

void TBackupThread::RunUpload()
{
    auto end = [this](const QString& text) {
        LogLine(text, 2);
        MarkJobFailed();
        SetStatusText(Translate("Finished."));
        SetStatusDetail(QString());
    };
    if (Profile->FTPLocalDir.isEmpty() || !DirectoryExistsLong(Profile->FTPLocalDir)) {
        end(Translate("Local directory does not exists."));
        return;
    }
    if (!FTPPool() || !FTPPool()->GetSession(Profile->GetTargetFTPConnectionParams(), {})) {
        end(QStringLiteral("[FTP] ") + QString::fromUtf8(FTPPool() ? FTPPool()->LastError() : QByteArray()));
        return;
    }
    if (RestoreArchiveItem) {
        UploadArchiveItem(RestoreArchiveItem);
    } else {
        TArchiveItems* archives = Profile->GetArchiveItems();
        for (int i = archives->Count() - 1; i >= 0 && GetJobResult() == 0; --i)
            UploadArchiveItem(archives->GetItem(i));
    }
    if (!Profile->SaveProfile(FProfileLock.get())) {
        LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 2);
        MarkJobFailed();
    }
}

void TBackupThread::UploadArchiveItem(TArchiveItem* item)
{
    if (!item || (!item->IsCompressed() && item->StorageType != storeFlat))
        return;
    LogLine(Translate("Uploading archive:") + QLatin1Char(' ') + item->GetDisplayName());
    Profile->FTPLocalDir = IncludeTrailingBackslash(Profile->FTPLocalDir);
    // An archive on the server whose local copy is gone has nothing left to send.
    if (!item->PublishFailed && !HasLocalCopy(item)) {
        LogLine(QStringLiteral("[FTP] ") + Translate("Skipping archive, uploaded and not kept locally") + QStringLiteral(": ")
                + item->GetDisplayName());
        return;
    }
    StepsTotal = 10001;
    StepsDone = 0;
    Progress.ProcessedFiles = 0;
    Progress.ProcessedSize = 0;
    FilesLeft = 0;
    StepBytesDone = 0;
    Progress.TotalSize = item->GetStoredSize();
    Progress.FailedFiles = 0;
    Progress.FailedSize = 0;
    Progress.Phase = jpStoring;
    SetStatusText(Translate("Uploading archive..."));
    SetStatusDetail(QString());
    LogLine(QStringLiteral("[FTP] ") + Translate("Uploading archive to") + QLatin1Char(' ')
            + QString::fromUtf8(Profile->GetTargetFTPConnectionParams()->Host));
    TargetFolder = IncludeTrailingBackslash(Profile->FTPLocalDir
                                            + Profile->GetArchiveSubDir(item).replace(QLatin1Char('/'), QLatin1Char('\\')));
    RemoteFolder = Profile->GetArchiveFolder(item);
    if (GetJobResult() == 0) {
        const bool published = PublishArchive(item);
        item->PublishFailed = !published; // not everything reached the server
        if (!published)
            MarkJobFailed();
        else if (Profile->FTPUseLocalDirOnlyIfFail)
            DeleteFTPLocalCopy(item, false); // kept only while the server lacked it
    }
}

// ---- purge of old versions -------------------------------------------------------------------------

// Marks of the purged archives in a local target folder or the local folder of an FTP target,
// each recording the files the purge is about to delete, as a run's mark records what it wrote:
// beside a compressed archive, and inside a plain-copy archive's folder (with the folder). folders
// receives the folder a compressed archive's mark holds, which its deletion goes through.
static std::vector<std::unique_ptr<TUnfinishedMark>> MarkPurgedFiles(TBackupSet* profile,
                                                                     const std::vector<std::unique_ptr<TArchiveItem>>& gone,
                                                                     TBackupThread* thread, TBackupSetManager* controller,
                                                                     QHash<const TArchiveItem*, int>* folders)
{
    std::vector<std::unique_ptr<TUnfinishedMark>> marks;
    const QByteArray owner = MarkOwner(profile);
    const bool ftp = profile->TargetLocationType == locFTP;
    if ((!ftp && profile->TargetLocationType != locLocalLan) || (ftp && !profile->FTPUseLocalDir) || owner.isEmpty())
        return marks;
    const QString target = IncludeTrailingBackslash(ftp ? profile->FTPLocalDir : profile->RealTargetDir);
    for (const auto& item : gone) {
        // Only where the profile's runs look for marks: the folder itself.
        if (!profile->GetArchiveSubDir(item.get()).isEmpty() || !pf::IsRelativePathBelow(item->FileName)
            || item->FileName.contains(QLatin1Char('/')))
            continue;
        const bool flat = item->StorageType == storeFlat;
        if (!flat && item->StorageType != storeCompress)
            continue;
        const QString folder = flat ? IncludeTrailingBackslash(target + item->FileName) : target;
        QList<TListedFlatFile> listed;
        QString why;
        TZEVBThreadArchiveJob job(thread);
        // A plain-copy folder is held from here on, never reached through a link at its name, and
        // its catalog read through it.
        pf::THeldFolder held;
        if (flat && (!held.Reach(pf::NativePath(ExcludeTrailingBackslash(folder)), false, true)
                     || !controller->ListFlatArchiveFiles(profile, item.get(), &job, nullptr, held.Fd(), listed, why)))
            continue;
        auto mark = std::make_unique<TUnfinishedMark>();
        // Listed until the profile that drops it is saved.
        const QString path = flat ? folder + TUnfinishedMark::FolderMarkName()
                                  : target + TUnfinishedMark::ArchiveMarkName(ArchiveFileBase(item.get()));
        if (mark->Take(path, owner, profile->ProfileKey, flat ? &held : nullptr) != TUnfinishedMark::Taken)
            continue;
        if (!mark->SetPurged() || !mark->SetListed(true) || (flat && !mark->RecordFolder())) {
            mark->Release();
            continue;
        }
        if (flat) {
            for (const QString& file : TBackupSetManager::OwnFlatArchiveFiles(held.Fd(), listed))
                mark->RecordFileBelow(file);
            mark->Sync();
        } else {
            for (const QString& name : ArchiveFilesIn(mark->HeldFolderFd(), *item, false).Written)
                mark->RecordFile(name);
        }
        if (!flat && folders)
            folders->insert(item.get(), mark->HeldFolderFd());
        marks.push_back(std::move(mark));
    }
    return marks;
}

void TBackupThread::PurgeOldArchives()
{
    // 1-2
    if (!Profile->ManageVersions || !Profile->ArchivesPurgeEnabled)
        return;
    LogLine(Translate("Deleting old archives"));
    // A count below 1 (unset, hand-edited or damaged) is the default.
    auto bounded = [this](int& value, const char* name) {
        if (value >= 1)
            return;
        if (value != 0)
            LogLine(Translate("Value out of range, the default is used") + QStringLiteral(": ") + QLatin1String(name)
                        + QStringLiteral(" = ") + QString::number(value),
                    1);
        value = 5;
    };
    bounded(Profile->ArchivesKeepLast, "ArchivesKeepLast");
    bounded(Profile->ArchivesKeepDays, "ArchivesKeepDays");
    const TBackupSetManager* controller = ArchiveController();
    // 3: full archives, oldest first; the newest is never a candidate
    QList<TArchiveItem*> candidates;
    TArchiveItems* archives = Profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i)
        if (archives->GetItem(i)->BackupType == bkFull)
            candidates << archives->GetItem(i);
    const qsizetype newest = candidates.size();
    if (!candidates.isEmpty())
        candidates.removeLast();
    // 6
    QList<TArchiveItem*> doomed;
    TZEVFTP* session = nullptr;
    auto takeSession = [&] {
        if (Profile->TargetLocationType == locFTP && FTPPool())
            session = FTPPool()->GetSession(Profile->GetTargetFTPConnectionParams(), {});
    };
    auto remove = [&](TArchiveItem* candidate) {
        // Without the server its files would stay there, no longer listed: the entry stays too.
        if (Profile->TargetLocationType == locFTP && !session) {
            LogLine(Translate("No FTP connection: the archive is kept") + QStringLiteral(": ") + candidate->FileName, 1);
            return;
        }
        doomed << candidate;
    };
    if (Profile->ArchivesPurgeOptions == purgeKeepLast) { // 4
        const qsizetype n = qMin(newest - Profile->ArchivesKeepLast, candidates.size());
        if (n > 0) {
            takeSession();
            for (qsizetype i = 0; i < n; ++i)
                remove(candidates.at(i));
        }
    } else { // 5: from the oldest, never the newest
        takeSession();
        const QDateTime limit = controller->Now().addDays(-Profile->ArchivesKeepDays);
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const QDateTime added = pf::DosToDateTime(uint32_t(candidates.at(i)->DateAdded));
            if (!added.isValid() || added >= limit)
                break;
            remove(candidates.at(i));
        }
    }
    const int deleted = PurgeArchives(doomed, session);
    // 7
    LogLine(Translate("%d archive(s) deleted").replace(QStringLiteral("%d"), QString::number(deleted)));
}

int TBackupThread::PurgeArchives(const QList<TArchiveItem*>& heads, TZEVFTP* session)
{
    if (heads.isEmpty())
        return 0;
    TArchiveItems* archives = Profile->GetArchiveItems();
    std::vector<std::unique_ptr<TArchiveItem>> gone;
    std::vector<int> headOf; // for each of gone, the index of its chain's head in heads
    // Each chain's local folders, reached once at their check and held to the deletion.
    std::vector<std::unique_ptr<pf::THeldFolder>> folders;
    QHash<QString, int> folderOf; // archive name: its folder held
    for (int h = 0; h < heads.size(); ++h) {
        TArchiveItem* head = heads.at(h);
        if (archives->IndexOf(head) < 0)
            continue; // went with an earlier one's chain
        // A folder of its chain not reached as the job reaches its folders: the chain stays listed.
        QString why;
        std::vector<std::unique_ptr<pf::THeldFolder>> chainFolders;
        QHash<QString, int> chainFolderOf;
        const QList<TArchiveItem*> chain = TBackupSetManager::ArchiveChain(Profile, head);
        for (TArchiveItem* item : chain) {
            if (!why.isEmpty())
                break;
            auto folder = std::make_unique<pf::THeldFolder>();
            why = TBackupSetManager::LocalFolderRefusal(Profile, item, folder.get());
            if (why.isEmpty() && folder->IsHeld()) {
                chainFolderOf.insert(item->FileName, folder->Fd());
                chainFolders.push_back(std::move(folder));
            }
        }
        if (!why.isEmpty()) {
            TZEVBThreadArchiveJob job(this);
            TBackupSetManager::LogFolderRefused(&job, head, why);
            MarkJobFailed();
            continue;
        }
        for (auto& folder : chainFolders)
            folders.push_back(std::move(folder));
        folderOf.insert(chainFolderOf);
        for (TArchiveItem* item : chain) {
            gone.push_back(std::make_unique<TArchiveItem>());
            gone.back()->Assign(*item);
            headOf.push_back(h);
        }
        LogLine(Translate("Deleting archive:") + QLatin1Char(' ') + head->FileName, 5);
        DeleteArchiveWithDependants(head, session, false, false, true);
    }
    if (gone.empty())
        return 0;
    // Marked before the save: files a stopped run leaves are its sweep's to remove.
    QHash<const TArchiveItem*, int> held;
    std::vector<std::unique_ptr<TUnfinishedMark>> marks = MarkPurgedFiles(Profile, gone, this, ArchiveController(), &held);
    if (StepHook)
        StepHook(*this, QStringLiteral("purging"));
    if (!Profile->SaveProfile(FProfileLock.get())) {
        // Still listed in the saved profile: the files stay with it.
        LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 2);
        MarkJobFailed();
        for (const auto& mark : marks)
            mark->Release();
        return 0;
    }
    for (const auto& mark : marks)
        mark->SetListed(false);
    if (StepHook)
        StepHook(*this, QStringLiteral("purge"));
    TZEVBThreadArchiveJob job(this);
    // A chain is deleted when each of its archives' folders was reached: one refused meanwhile
    // keeps its files (said so) and fails the run.
    QSet<int> kept;
    for (size_t i = 0; i < gone.size(); ++i) {
        TArchiveItem* item = gone.at(i).get();
        const int folder = held.value(item, folderOf.value(item->FileName, -1));
        if (!ArchiveController()->DeleteArchive(Profile, item, &job, session, false, false, nullptr, folder))
            kept.insert(headOf.at(i));
    }
    if (!kept.isEmpty())
        MarkJobFailed();
    // A plain-copy folder goes with its mark once nothing else is in it.
    for (const auto& mark : marks)
        mark->Release(true);
    return int(QSet<int>(headOf.begin(), headOf.end()).size() - kept.size());
}
