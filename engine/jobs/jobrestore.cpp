// The restore run: the archive and the older archives of its chain, the restore list, the
// overwrite rule, the target of each stored path with the groups of staged files, the prompts,
// and the steps that put staged groups back.
#include "jobs/backupthread.h"

#include "archivers/zevcompressor.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/dostime.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/restoreentries.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"
#include "profile/zevstoragepath.h"
#include "profile/zevstoredpathcheck.h"
#include "profiles/backupsetmanager.h"

#include "profile/zevparams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

using namespace zevpluginbinding;
namespace pf = zevb::platform;

namespace {

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The archive's profile copy (the one its catalog holds), or the job's own profile for an
// archive without a catalog.
TBackupSet* ArchiveProfile(TBackupThread& job)
{
    TArchiveItem* archive = job.RestoreArchiveItem;
    if (archive && archive->StoredProfile())
        return archive->StoredProfile();
    if (archive && archive->CatalogType == catalogNone)
        return job.Profile;
    return nullptr;
}

// Why a file that is there stays where the rule asks of the archive what it does not record.
constexpr char kNoDateRecorded[] = "not replaced: the archive records no date";
constexpr char kNoSizeRecorded[] = "not replaced: the archive records no size";

// What a catalog row records of its file.
TArchivedFacts FactsOfRow(const TZEVBFileInfoV2& row)
{
    TArchivedFacts facts;
    if (row.FileDate != 0)
        facts.Date = row.FileDate;
    facts.Size = row.Size;
    return facts;
}

// A stored path given by an archive, catalog or listing as it may take part in a target (see
// StoredPathRefusal).
bool SafeStoredPath(const QString& stored, bool driveLikeNames = false)
{
    return StoredPathRefusal(stored, driveLikeNames).isEmpty();
}

} // namespace

// ---- the run ------------------------------------------------------------------------------------

bool TBackupThread::HasRestoreArchive()
{
    if (RestoreArchiveItem)
        return true;
    LogLine(Translate("Nothing to restore."), 2);
    return false;
}

void TBackupThread::RunRestore()
{
    // 1-3
    if (!HasRestoreArchive()) {
        MarkJobFailed();
        return;
    }
    TArchiveItem* archive = RestoreArchiveItem;
    Progress.Phase = jpRestoring;
    RaisePhaseEvent();
    Progress.TotalSize = archive->RestoreListSize;
    StepBytesDone = 0;
    StepsTotal = ItemStepsTotal = 10001;
    StepsDone = ItemStepsDone = 0;
    Progress.TotalFiles = int(archive->RestoreList.size());
    SetStatusText(Translate("Restoring files..."));
    SetStatusDetail(QString());
    LogLine(Translate("Files to restore: ") + FormatThousands(QStringLiteral(","), archive->RestoreList.size())
            + Translate(",  Size: ") + FormatFileSize(0, nullptr, archive->RestoreListSize));
    LogLine(Profile->CustomRestoreFolder.isEmpty()
                ? Translate("Target: Original location")
                : Translate("Target: ") + ExcludeTrailingBackslash(Profile->CustomRestoreFolder));
    if (!archive->ReadByDirectory() && !Profile->CustomRestoreRegistryKey.isEmpty())
        LogLine(Translate("Target (registry key): ") + Profile->CustomRestoreRegistryKey);
    // A chosen folder on a disk another account mounted takes nothing: what was written there
    // would be that account's.
    const QString custom = ExcludeTrailingBackslash(Profile->CustomRestoreFolder);
    if (!custom.isEmpty() && !zevb::platform::MayWriteAt(zevb::platform::NativePath(custom))) {
        LogLine(Translate("Cannot create directory") + QStringLiteral(": ") + custom + QStringLiteral(" (")
                    + FolderFailure(EREMOTE) + QLatin1Char(')'),
                2);
        MarkJobFailed();
        return;
    }
    RestoreList2.clear();
    RestoreGroups.clear();

    // 4
    TZEVFTP* session = nullptr;
    if (Profile->TargetLocationType == locFTP) {
        session = GetFTPSession(Profile->GetTargetFTPConnectionParams(), false, true);
        if (!session) {
            MarkJobFailed(); // a restore that cannot reach its archive has failed
            return;
        }
    }
    // The folders written to stay open for the run: each is walked once.
    zevb::platform::TRestoreFolders folders;
    // A link planted after the target was checked fails its file at the writer: said and
    // counted as the check would have.
    folders.OnLinkRefused = [this](const QString& folder) {
        const QString why = Translate("Skipped (link in the restore path)");
        LogLine(why + QStringLiteral(": ") + zevb::platform::WindowsPath(folder), 1);
        CountRefusedEntry(why);
    };
    FRestoreFolders = &folders;
    const auto dropFolders = qScopeGuard([this] { FRestoreFolders = nullptr; });
    // 5
    RefusedEntries.clear();
    RefusedSummary.clear();
    RestoreFailedAtStart = Progress.FailedFiles;
    RestoreWrittenAtStart = Progress.ProcessedFiles;
    RefusedFailures = 0;
    const auto summary = qScopeGuard([this] { WriteRefusedSummary(); });
    if (archive->ReadByDirectory()) {
        RestoreThirdPartyArchive();
        if (Progress.FailedFiles > 0)
            MarkJobFailed();
        SetStatusText(Translate("Finished."));
        return;
    }
    // 6
    if (archive->CatalogType == catalogNone) {
        SingleSourceRestore = true;
    } else {
        TBackupSetManager* controller = GlobalBackupSetManager();
        CatalogArchiveOpenError = 0;
        if (!controller || controller->LoadArchiveCatalog(Profile, archive, false, this, session) != 1) {
            // An archive's folder refused under the link rule (nothing of it was read) is said, and
            // an archive refused for a link at its name.
            QString why = ArchiveOpenNote(CatalogArchiveOpenError);
            if (Profile->TargetLocationType == locLocalLan) {
                const QString folder = archive->StorageType == storeCompress ? Profile->GetArchiveFolder(archive)
                                                                             : Profile->GetArchivePath(archive);
                pf::THeldFolder look;
                if (!look.Reach(pf::NativePath(ExcludeTrailingBackslash(folder))) && errno == ELOOP)
                    why = QStringLiteral(" (") + FolderFailure(ELOOP) + QLatin1Char(')');
            }
            LogLine(Translate("Cannot load archive catalog") + QStringLiteral(": ") + archive->GetDisplayName() + why, 2);
            MarkJobFailed();
            return;
        }
    }
    // 7
    TBackupSet* copy = ArchiveProfile(*this);
    if (copy && copy->SingleSourceBackup) {
        SingleSourceRestore = true;
        if (!Profile->CustomRestoreFolder.isEmpty()) {
            RestoreBase = IncludeTrailingBackslash(Profile->CustomRestoreFolder);
        } else if (copy->GetBackupItems()->Count() == 0) {
            LogLine(Translate("Unexpected error") + QStringLiteral("[E6723]"), 2);
            MarkJobFailed();
            return;
        } else {
            TBackupItem* item = copy->GetBackupItems()->GetItem(0);
            if (item->GetBIType() == biFiles)
                RestoreBase = IncludeTrailingBackslash(item->FolderParams()->RealPath);
            else if (item->GetBIType() == biFTPFiles)
                RestoreBase = WithSlash(item->FTPParams()->FTPPath);
        }
    } else if (archive->CatalogType != catalogNone) {
        SingleSourceRestore = false;
    }
    // 8
    RestoreArchive(archive);

    // 9: older archives of the chain, each once, in the order their first file is selected
    if (archive->CatalogType != catalogNone && archive->Catalog()->CExtern()->GetRowCount() > 0) {
        QStringList names;
        QList<TArchiveItem*> items;
        QList<QSet<QString>> paths;
        for (const QString& path : std::as_const(archive->RestoreList)) {
            if (!JobRunning())
                break;
            auto row = TBackupSetManager::FindInArchiveExternCatalog(Profile, archive, path);
            if (!row || row->Archive.isEmpty())
                continue;
            int at = int(names.indexOf(row->Archive));
            if (at < 0) {
                names << row->Archive;
                items << Profile->FindArchiveItem(row->Archive);
                paths << QSet<QString>();
                at = int(names.size()) - 1;
            }
            paths[at].insert(path);
            if (items[at])
                items[at]->LoadCatalogFirst = path.startsWith(QLatin1String("$_"));
        }
        for (int i = 0; i < names.size() && JobRunning(); ++i) {
            TArchiveItem* older = items[i];
            const QString name = names[i];
            if (!older && SafeStoredPath(name) && !name.contains(QLatin1Char('\\'))) {
                older = Profile->GetArchiveItems()->Add();
                older->FileName = name;
                const QString library = UniqueFileName(JobFolder, QStringLiteral("temp2_sqx"), QStringLiteral("dll"));
                const QString path = IncludeTrailingBackslash(Profile->GetArchiveFolder(older)) + name;
                if (TBackupSetManager::IdentifyArchive(path, older, false, library) == archUnknown) {
                    Profile->GetArchiveItems()->Delete(Profile->GetArchiveItems()->IndexOf(older));
                    older = nullptr;
                }
            }
            if (!older) {
                LogLine(Translate("Cannot find archive:") + QLatin1Char(' ') + name, 2);
                continue;
            }
            if (older->LoadCatalogFirst && GlobalBackupSetManager())
                GlobalBackupSetManager()->LoadArchiveCatalog(Profile, older, false, this, session);
            // An older copy supplies only the files no newer copy of the chain holds.
            ChainArchivePaths = paths[i];
            ChainArchiveFiltered = true;
            RestoreArchive(older);
            ChainArchiveFiltered = false;
            ChainArchivePaths.clear();
        }
    }

    // 10
    for (size_t i = 0; i < RestoreGroups.size() && JobRunning(); ++i) {
        TRestoreItemGroup* group = RestoreGroups[i].get();
        switch (group->Kind) {
        case 23: RestoreNetworkGroup(group); break;
        case 27: RestoreFTPGroup(group); break;
        case 34: RestoreRegistryGroup(group->BaseFolder, group->StoredPaths, group->Targets); break;
        case 41: RestorePluginGroup(group); break;
        default: break;
        }
    }
    // 11: a selected file left unrestored fails the job once the rest is done
    if (Progress.FailedFiles > 0)
        MarkJobFailed();
    archive->Catalog()->CloseCatalogFile();
    SetStatusText(Translate("Finished."));
    SetStatusDetail(QString());
}

void TBackupThread::RestoreThirdPartyArchive()
{
    SingleSourceRestore = true;
    RestoreBase = IncludeTrailingBackslash(Profile->CustomRestoreFolder);
    RestoreArchive(RestoreArchiveItem);
}

void TBackupThread::RestoreArchive(TArchiveItem* archive)
{
    if (!archive || !JobRunning())
        return;
    // 1-2
    CurrentRestoreArchive = archive;
    LocateArchive = archive;
    FPlannedTargets.clear(); // the plan is this archive's only
    RestoreList1.clear();
    ArchivePasswordAnswer.clear();
    // A Skip answer holds for this archive's files only.
    ArchivePasswordSkipped = false;
    const auto skipEnds = qScopeGuard([this] { ArchivePasswordSkipped = false; });
    LocateArchivePath = Profile->GetArchivePath(archive);
    if (StepHook)
        StepHook(*this, QStringLiteral("restoring"));
    if (Profile->BackupSetType == bsEncrypt)
        LogLine(Translate("Decrypting files"));
    else
        LogLine(Translate("Restoring archive:") + QLatin1Char(' ') + archive->FileName);
    const bool compressed = archive->StorageType == storeCompress;
    const bool flat = archive->StorageType == storeFlat;

    // 3
    switch (Profile->TargetLocationType) {
    case locFTP: {
        TZEVFTPConnectionParams* params = Profile->GetTargetFTPConnectionParams();
        LogLine(QStringLiteral("[FTP] ") + Translate("Downloading archive from") + QLatin1Char(' ')
                + QString::fromLatin1(params->Host));
        TZEVFTP* session = GetFTPSession(params, false, true);
        if (!session) {
            MarkJobFailed();
            return;
        }
        if (compressed) {
            TBackupSetManager::FindLandedFTPArchive(Profile, archive, session);
            const QString folder =
                UniqueDirectoryName(JobFolder, QStringLiteral("_arch") + ExtractFileName(archive->FileName), 0, true);
            if (folder.isEmpty()) {
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download archive"), 2);
                MarkJobFailed();
                return;
            }
            const QString local = IncludeTrailingBackslash(folder);
            DownloadArchive(session, archive, local, QString());
            const QString file = local + ExtractFileName(archive->FileName);
            if (FileExistsLong(file)) {
                switch (archive->AIType) {
                case archZip: RestoreFromZip(archive, file); break;
                case archSQX: RestoreFromSQX(archive, file); break;
                case arch7Zip: RestoreFrom7Zip(archive, file); break;
                default: break;
                }
            } else if (JobRunning()) {
                LogLine(QStringLiteral("[FTP] ") + Translate("Cannot download archive"), 2);
                MarkJobFailed();
            }
            DeletePrivateFolderRecursive(folder, 0);
        } else if (flat) {
            DownloadArchive(session, archive, QString(), Profile->GetArchivePath(archive));
        }
        return;
    }
    case locLocalLan:
    case locCDRW:
    case locISOImage: {
        const bool found = compressed ? FileExistsLong(LocateArchivePath)
                           : flat     ? DirectoryExistsLong(LocateArchivePath)
                                      : false;
        if (!found) {
            const QString drive = QString::fromLatin1(Profile->GetTargetCDRWParams()->DriveLetter.left(1));
            LocateArchivePath = drive + QStringLiteral(":\\") + archive->FileName;
            SetStatusDetail(Translate("Please select directory containing archive:") + QLatin1Char(' ')
                            + archive->FileName);
            PromptLocateArchive();
        }
        break;
    }
    default:
        SetStatusDetail(QString());
        return;
    }
    // 4
    if (!JobRunning())
        return;
    if (LocateArchivePath.isEmpty()) {
        LogLine(Translate("Cannot find archive:") + QLatin1Char(' ') + archive->FileName, 1);
        return;
    }
    // The archive (its volumes, a plain copy's files) is read through its folder held.
    pf::THeldFolder archiveFolder;
    LocateArchivePath = ThroughArchiveFolder(LocateArchivePath, archiveFolder, flat);
    if (LocateArchivePath.isEmpty()) {
        LogLine(Translate("Cannot find archive:") + QLatin1Char(' ') + archive->FileName + QStringLiteral(" (")
                    + FolderFailure(ELOOP) + QLatin1Char(')'),
                2);
        MarkJobFailed();
        return;
    }
    // 5
    if (flat) {
        RestoreFromFolder(archive);
    } else if (compressed) {
        switch (archive->AIType) {
        case archZip: RestoreFromZip(archive, LocateArchivePath); break;
        case archSQX: RestoreFromSQX(archive, LocateArchivePath); break;
        case arch7Zip: RestoreFrom7Zip(archive, LocateArchivePath); break;
        default: break;
        }
    }
    SetStatusDetail(QString());
}

QString TBackupThread::ThroughArchiveFolder(const QString& path, pf::THeldFolder& folder, bool isFolder)
{
    const QString named = ExcludeTrailingBackslash(path);
    if (isFolder) {
        if (!folder.Reach(pf::NativePath(named), false, true) && errno == ELOOP)
            return QString();
        const QString held = folder.Path();
        return held.isEmpty() ? path : pf::WindowsPath(held);
    }
    const qsizetype cut = named.lastIndexOf(QLatin1Char('\\'));
    const QString native = cut > 0 ? pf::NativePath(named.left(cut)) : QString();
    if (!native.isEmpty() && !folder.Reach(native) && errno == ELOOP)
        return QString();
    const QString held = folder.Path();
    return held.isEmpty() ? path : IncludeTrailingBackslash(pf::WindowsPath(held)) + named.mid(cut + 1);
}

// ---- prompts ------------------------------------------------------------------------------------

void TBackupThread::PromptLocateArchive()
{
    for (;;) {
        const QString answer = RaiseLocateArchive(LocateArchive ? LocateArchive->FileName : QString());
        if (!JobRunning())
            return;
        if (answer.isEmpty()) {
            LocateArchivePath.clear();
            return;
        }
        LocateArchivePath = IncludeTrailingBackslash(answer) + (LocateArchive ? LocateArchive->FileName : QString());
        if (!LocateArchive)
            return;
        bool exists = true;
        switch (LocateArchive->AIType) {
        case archFolder: exists = DirectoryExistsLong(LocateArchivePath); break;
        case archZip:
        case archSQX:
        case arch7Zip: exists = FileExistsLong(LocateArchivePath); break;
        default: break;
        }
        if (exists)
            return;
        LocatedArchiveAnswered = false; // the folder holds no such archive: asked again
    }
}

void TBackupThread::PromptNextVolume()
{
    for (;;) {
        SetStatusDetail(Translate("Please select insert volume:") + QLatin1Char(' ') + ExtractFileName(VolumeFileName));
        const QString asked = VolumeFileName;
        const QString answer = RaiseSelectVolume(asked);
        if (!JobRunning())
            return;
        if (answer.isEmpty()) {
            SetJobResult(jrAborted); // a cancelled volume cancels the job
            return;
        }
        if (FileExistsLong(answer))
            return;
        VolumeFileName = asked;
        VolumeFileAnswered = false;
    }
}

void TBackupThread::RequestArchivePassword(bool wrong)
{
    RaiseArchivePassword(wrong);
}

void TBackupThread::SetLocatedArchivePath(const QString& folder)
{
    LocatedArchivePath = folder;
    LocatedArchiveAnswered = true;
}

void TBackupThread::SetVolumeFileName(const QString& fileName)
{
    VolumeFileName = fileName;
    SetStatusDetail(QString());
    VolumeFileAnswered = true;
}

void TBackupThread::AskArchivePassword(TZEVCompressor*, const QString&, bool, QByteArray& password, bool& cancel)
{
    // One Skip answer covers the rest of the archive: its other entries are not asked about.
    if (!ArchivePasswordSkipped) {
        RequestArchivePassword(!password.isEmpty());
        ArchivePasswordSkipped = ArchivePasswordAnswer.isEmpty() && JobRunning();
    }
    password = ArchivePasswordAnswer;
    cancel = ArchivePasswordAnswer.isEmpty() || !JobRunning();
}

QString TBackupThread::ArchiveKeyText(const TArchiveItem* archive)
{
    if (!archive)
        return QString();
    const QString own = archive->GetCompPassword();
    return own.isEmpty() ? archive->RememberedPassword : own;
}

// ---- restore list and overwrite rule -----------------------------------------------------------

void TBackupThread::BuildRestoreList(QStringList* list, QSet<QString>* set, TArchiveItem* archive)
{
    SetStatusDetail(Translate("Scanning files..."));
    if (list)
        list->clear();
    if (set)
        set->clear();
    FPlannedTargets.clear();
    const QStringList& selected = RestoreArchiveItem->RestoreList;
    FPlannedTargets.reserve(selected.size());
    ItemStepsTotal = int(selected.size());
    ItemStepsDone = 0;
    // The look-ups of every file in one read transaction: outside one the catalog is locked,
    // checked for a hot journal and its change counter read anew for each of them.
    TZEVBDatabase* catalog = archive->ReadByDirectory() ? nullptr : RestoreArchiveItem->Catalog()->Database.get();
    const bool reading = catalog && catalog->Connected() && !catalog->InTransaction() && catalog->BeginTransaction();
    const auto endReading = qScopeGuard([&] {
        if (reading && catalog->InTransaction())
            catalog->Commit();
    });
    // The selection's rows, read together.
    std::vector<std::unique_ptr<TZEVBFileInfoV2>> rows;
    if (!archive->ReadByDirectory() && JobRunning())
        rows = archive == RestoreArchiveItem ? archive->Catalog()->CIncluded()->FindFiles(selected)
                                             : RestoreArchiveItem->Catalog()->CExtern()->FindFiles(selected);
    for (int i = 0; i < selected.size(); ++i) {
        if (!JobRunning())
            break;
        ItemStepsDone = i;
        UpdateItemProgress();
        const QString& path = selected[i];
        std::unique_ptr<TZEVBFileInfoV2> row;
        TArchivedFacts archived;
        if (archive->ReadByDirectory()) {
            // A row of the path alone (the target is worked out without extracting); the
            // archive's own directory gives the entry's date and size as it is extracted.
            row = std::make_unique<TZEVBFileInfoV2>();
            row->Path = path;
            archived.Later = true;
        } else {
            row = std::move(rows[size_t(i)]);
            if (row && archive != RestoreArchiveItem && row->Archive.compare(archive->FileName, Qt::CaseInsensitive) != 0)
                row.reset();
            if (row)
                archived = FactsOfRow(*row);
        }
        if (!row)
            continue;
        QString target;
        RestoreTargetPath(path, row.get(), target, true);
        if (ShouldRestoreFile(path, archived, target)) {
            if (list)
                list->append(path);
            if (set)
                set->insert(path);
            if (FTargetPlain)
                FPlannedTargets.insert(path, target);
        } else if (Profile->LogAllFiles && !Profile->LogSkipExcluded && !target.isEmpty()) {
            LogLine(Translate("Skipping file") + QStringLiteral(": ") + target, 5, 2);
        }
    }
    ItemStepsDone = ItemStepsTotal;
    UpdateItemProgress();
    SetStatusDetail(QString());
}

bool TBackupThread::ShouldRestoreFile(const QString&, const TArchivedFacts& archived, const QString& target)
{
    if (target.isEmpty())
        return false;
    if (Profile->RestoreReplaceMode == owmAlways || IsPathInside(target, JobFolder))
        return true;
    // A file the rule keeps is not written: counted by its reason for the closing line.
    const auto kept = [this](const char* reason) {
        CountRefusedEntry(Translate(reason), false);
        return false;
    };
    // Whatever is at a file's target, a link (dangling or to a folder) included, is there: the
    // writer would replace it. A folder that is there is the user's: it keeps its mode, owner and
    // time (only "Always replace" gives it the recorded time, never a mode).
    struct stat st {};
    if (target.endsWith(QLatin1Char('\\'))) {
        // A link in its place is the writer's to judge.
        if (TargetStat(target, st) && S_ISDIR(st.st_mode))
            return kept(zevb::platform::kExistsNotReplaced);
    } else if (TargetStat(target, st)) {
        // The user's link to a file is that file as a rule on dates and sizes asks (the link's
        // own are not the file's); one that leads to no file, or a folder in the file's place,
        // tells neither: it stays.
        const TZEVBOverWriteMode mode = Profile->RestoreReplaceMode;
        if (mode != owmNever && !archived.Later
            && (S_ISLNK(st.st_mode) ? !TargetStat(target, st, true) || !S_ISREG(st.st_mode) : !S_ISREG(st.st_mode)))
            return kept(zevb::platform::kExistsNotReplaced);
        bool replace = true;
        switch (mode) {
        case owmNever: replace = false; break;
        case owmOlder:
        case owmNewer: {
            // Decided on each entry's date as it is extracted; a date the archive does not
            // record (or that names no moment) decides nothing.
            if (archived.Later)
                return true;
            if (!archived.Date || !zevb::platform::DosToDateTime(uint32_t(*archived.Date)).isValid())
                return kept(kNoDateRecorded);
            // Packed DOS date-times compare unsigned: their year field fills the top bits.
            const int64_t date = int64_t(uint32_t(*archived.Date));
            const int64_t existing = int64_t(zevb::platform::DateTimeToDos(
                QDateTime::fromSecsSinceEpoch(int64_t(st.st_mtim.tv_sec)).toLocalTime(), true));
            replace = Profile->RestoreReplaceMode == owmOlder ? date > existing + 10 : date < existing - 10;
            break;
        }
        case owmSmaller:
        case owmLarger:
            if (archived.Later)
                return true;
            if (!archived.Size || *archived.Size < 0)
                return kept(kNoSizeRecorded);
            replace = Profile->RestoreReplaceMode == owmSmaller ? int64_t(st.st_size) < *archived.Size
                                                                : int64_t(st.st_size) > *archived.Size;
            break;
        default: break;
        }
        return replace || kept(zevb::platform::kExistsNotReplaced);
    }
    return !Profile->RestoreExistingOnly || kept("no existing file to replace");
}

TArchivedFacts TBackupThread::CatalogFactsOf(TArchiveItem* archive, const QString& stored)
{
    // The catalog of the job's archive, else of the archive at hand.
    for (TArchiveItem* item : {RestoreArchiveItem, archive}) {
        if (!item || item->ReadByDirectory())
            continue;
        if (auto row = TBackupSetManager::FindInArchiveCatalog(Profile, item, stored))
            return FactsOfRow(*row);
        if (auto row = TBackupSetManager::FindInArchiveExternCatalog(Profile, item, stored))
            return FactsOfRow(*row);
    }
    return {};
}

bool TBackupThread::RuleDecidesOnEntries() const
{
    // Every other rule was decided when the list was made, on what the catalog records.
    const TZEVBOverWriteMode mode = Profile->RestoreReplaceMode;
    return CurrentRestoreArchive && CurrentRestoreArchive->ReadByDirectory() && mode != owmNever && mode != owmAlways;
}

bool TBackupThread::RuleAllowsEntry(const QString& stored, const QString& target, const TArchivedFacts& archived,
                                    const QString& tag)
{
    if (!RuleDecidesOnEntries() || target.isEmpty() || target.endsWith(QLatin1Char('\\'))
        || IsPathInside(target, JobFolder))
        return true;
    // What this pass wrote under the name is the archive's, not the user's: a later entry of the
    // name takes its place, as the archive says last.
    if (FWrittenTargets.contains(target))
        return true;
    if (ShouldRestoreFile(stored, archived, target))
        return true;
    // Kept, and counted by the rule: the check after the pass passes over it.
    TMappedTarget& mapped = FMappedTargets[stored];
    if (mapped.Target.isEmpty())
        mapped.Target = target;
    mapped.Skipped = true;
    if (Profile->LogAllFiles && !Profile->LogSkipExcluded)
        LogLine(tag + Translate("Skipping file") + QStringLiteral(": ") + target, 5, 2);
    return false;
}

bool TBackupThread::ShouldRestoreFlatFile(const QString& storedFile, const QString& stored, const QString& target)
{
    if (storedFile.isEmpty() || target.isEmpty())
        return false;
    bool restore = false;
    int64_t size = 0;
    try {
        size = FileSizeOf(storedFile);
        TArchivedFacts archived;
        const TZEVBOverWriteMode mode = Profile->RestoreReplaceMode;
        const TZVBAItemType kind = CurrentRestoreArchive ? CurrentRestoreArchive->AIType : archFolder;
        if (kind == archFolder) {
            // A plain copy is the file as it was backed up.
            archived.Date = FileAgeLong(storedFile);
            archived.Size = size;
        } else if (mode != owmNever && mode != owmAlways) {
            // A compressed or enciphered copy's own size is not the file's: its catalog records
            // it. An enciphered copy keeps the time of the file it was made from.
            archived = CatalogFactsOf(CurrentRestoreArchive, stored);
            if (kind == archEncrypted && !archived.Date)
                archived.Date = FileAgeLong(storedFile);
        }
        restore = ShouldRestoreFile(storedFile, archived, target);
    } catch (...) {
        restore = false;
    }
    if (!restore) {
        StepBytesDone += size;
        if (Progress.TotalSize != 0)
            StepsDone = int(std::llround(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
        ItemStepsTotal = ItemStepsDone = 1;
        if (Profile->LogAllFiles && !Profile->LogSkipExcluded)
            LogLine(QStringLiteral("[COPY] ") + Translate("Skipping file") + QStringLiteral(": ") + target, 5, 2);
    }
    return restore;
}

// ---- targets and groups -------------------------------------------------------------------------

TRestoreItemGroup* TBackupThread::GetRestoreItemGroup(const QString& group, uint8_t kind, TBackupItem* pluginItem,
                                                      const QString& target, const QString& storedPath,
                                                      const QString& baseFolder, const QString& key)
{
    TRestoreItemGroup* found = nullptr;
    for (auto it = RestoreGroups.rbegin(); it != RestoreGroups.rend(); ++it)
        if ((*it)->Group == group && (*it)->Kind == kind && (*it)->Key == key) {
            found = it->get();
            break;
        }
    if (!found) {
        RestoreGroups.push_back(std::make_unique<TRestoreItemGroup>());
        found = RestoreGroups.back().get();
        found->Group = group;
        found->Kind = kind;
        found->Key = key;
        found->BaseFolder = baseFolder;
        found->PluginItem = pluginItem;
    }
    found->StoredPaths << storedPath;
    found->Targets << target;
    return found;
}

void TBackupThread::RestoreTargetPath(const QString& storedPath, const TZEVBFileInfoV2* row, QString& target,
                                      bool checkSelection)
{
    target.clear();
    FTargetPlain = false;
    const bool extraction = row == nullptr;
    TArchiveItem* archive = CurrentRestoreArchive ? CurrentRestoreArchive : RestoreArchiveItem;
    if (!archive)
        return;
    if (extraction && !FPlannedTargets.isEmpty()) {
        target = FPlannedTargets.take(storedPath);
        if (!target.isEmpty())
            return;
    }
    // Names from archives, catalogs and listings never lead outside their base.
    auto refuse = [&](const QString& why, const QString& reason = QString()) {
        target.clear();
        const QString because = reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')');
        LogLine(why + QStringLiteral(": ") + storedPath + because, 1);
        CountFile(3, false, row ? row->Size : 0);
        CountRefusedEntry(reason.isEmpty() ? why : reason);
    };
    // An archive of this suite made from one source stores paths below that source, and they
    // are restored below a base: "D:\x" there is a folder named "D:" of the source.
    const bool ownSingleSource = SingleSourceRestore && !archive->ReadByDirectory();
    if (const QString refusal = StoredPathRefusal(storedPath, ownSingleSource); !refusal.isEmpty()) {
        if (!extraction || !checkSelection || RestoreSelects(storedPath))
            refuse(Translate("Skipped (invalid stored path)"), refusal);
        return;
    }
    // A target the system cannot name, or one whose folders named by the stored path hold a
    // link, is refused once it is known; the restore would write through the link.
    const auto checkTarget = qScopeGuard([&] {
        if (target.isEmpty() || IsPathInside(target, JobFolder))
            return;
        const QString native = zevb::platform::NativePath(target);
        if (zevb::platform::PathTooLong(native))
            refuse(Translate("Skipped (invalid restore path)"), Translate("path too long"));
        else if (!native.isEmpty() && LinkOnRestoreSteps(storedPath, native))
            refuse(Translate("Skipped (link in the restore path)"));
    });
    // Joins base and stored path; empty when the result is not inside base.
    auto under = [&](const QString& base, const QString& rest) -> QString {
        const QString joined = base + rest;
        return base.isEmpty() || !IsPathInside(joined, base) ? QString() : joined;
    };
    // 1
    if (archive->ReadByDirectory()) {
        // The damaged catalog of this suite's archive is no file of the user's, as in 6.
        if (archive->CatalogsUnreadable && IsArchiveCatalogEntry(storedPath))
            return;
        target = under(RestoreBase, storedPath);
        FTargetPlain = true;
        return;
    }
    // 2
    if (extraction && checkSelection && !RestoreSelects(storedPath))
        return;
    TBackupSet* copy = ArchiveProfile(*this);
    // 3
    if (SingleSourceRestore) {
        TBackupItem* item = copy && copy->GetBackupItems()->Count() > 0 ? copy->GetBackupItems()->GetItem(0) : nullptr;
        const TZVBBSItemType kind = item ? item->GetBIType() : biFiles;
        if (kind == biFiles) {
            target = under(RestoreBase, storedPath);
            FTargetPlain = true;
        } else if (kind == biFTPFiles) {
            if (!Profile->CustomRestoreFolder.isEmpty()) {
                target = under(RestoreBase, storedPath);
                FTargetPlain = true;
            } else {
                target = under(JobFolder + QStringLiteral("$_FTP\\"), storedPath);
                if (extraction && !target.isEmpty())
                    GetRestoreItemGroup(QStringLiteral("$_FTP"), 27, nullptr, QString(), storedPath,
                                        JobFolder + QStringLiteral("$_FTP\\"), QString());
            }
        }
        return;
    }
    // 4
    if (storedPath.startsWith(QLatin1String("$_")) && !archive->StoredProfile()) {
        const QString data = UniqueFileName(JobFolder, QStringLiteral("cbs"), QStringLiteral("prd"), true);
        if (!data.isEmpty() && archive->Catalog()->ExtractBlob(QStringLiteral("PROFILEDATA"), data)) {
            QString xml = data;
            xml.chop(4);
            auto loaded = std::make_unique<TBackupSet>(xml + QStringLiteral(".xml"), -1);
            if (loaded->LoadProfileData())
                archive->SetStoredProfile(std::move(loaded));
        }
    }
    TBackupSet* decodeProfile = archive->StoredProfile() ? archive->StoredProfile() : copy;
    TZEVBStoragePathData data;
    data.StoredPath = storedPath;
    data.Profile = decodeProfile;
    DecodeStoragePath(data);
    target = data.SourcePath;
    // 5
    if (data.Item && data.Item->GetBIType() == biPlugin) {
        TBackupItem* item = data.Item;
        target.clear();
        if (!item->PluginEntryPoint && !InitPluginForRestore(item, false))
            return;
        const QString custom = item->GetAdvancedPluginItemData()->CustomItemStr;
        // The plug-in gets the path below its item's folder (group and item name taken off).
        const qsizetype first = storedPath.indexOf(QLatin1Char('\\'));
        const qsizetype second = first < 0 ? -1 : storedPath.indexOf(QLatin1Char('\\'), first + 1);
        TZEVPluginPathQuery query;
        query.Path1 = second < 0 ? QString() : storedPath.mid(second + 1);
        TZEVPluginCallArgs map;
        map.Instance = item->PluginInstance;
        map.InputXml = query.GetXML();
        QByteArray answer;
        map.Answer = &answer;
        if (CallPluginCommand(item->PluginEntryPoint, pcMapRestorePath, map) != prSuccess)
            return;
        TZEVPluginPathQuery reply;
        try {
            reply.LoadFromXML(answer);
        } catch (...) {
            return;
        }
        if (reply.Path2.startsWith(QLatin1String("%TEMP%"))) {
            target = under(JobFolder, storedPath);
            if (extraction && !target.isEmpty())
                GetRestoreItemGroup(data.Group, data.NodeKind, item, QString(), storedPath, JobFolder, custom);
        } else if (IsValidPath(reply.Path2, true) && !IsUnsafeStoredPath(reply.Path2)) {
            target = reply.Path2;
            // A folder on the way that the archived path names (below the place the plug-in
            // maps the item to) must not be a link; the restore makes the missing ones.
            if (zevb::platform::LinkOnStoredSteps(query.Path1, zevb::platform::NativePath(target)))
                refuse(Translate("Skipped (link in the restore path)"));
        } else if (!reply.Path2.isEmpty()) {
            refuse(Translate("Skipped (invalid restore path)"));
        }
        return;
    }
    // 6
    if (target.isEmpty() && data.NodeKind != 34)
        return;
    const QString custom = Profile->CustomRestoreFolder;
    const QString customBase = custom + archive->FileName + QLatin1Char('\\');
    if (data.NodeKind == 18 || data.NodeKind == 23) {
        if (custom.isEmpty()) {
            if (!IsValidPath(target, true) || IsUnsafeStoredPath(target))
                refuse(Translate("Skipped (invalid stored path)"));
            FTargetPlain = true;
            return;
        }
        QString server, share, rest;
        if (SplitUNCPath(target, server, share, rest))
            target = under(customBase, QStringLiteral("$Network\\$$") + server + QLatin1Char('\\') + share
                                           + QLatin1Char('\\') + rest);
        else if (target.size() >= 3 && target.at(1) == QLatin1Char(':'))
            target = under(customBase, QStringLiteral("$") + target.at(0) + QLatin1Char('\\') + target.mid(3));
        else
            target.clear();
        FTargetPlain = true;
        return;
    }
    if (data.NodeKind == 27 && !custom.isEmpty()) {
        QString remote = target;
        while (remote.startsWith(QLatin1Char('/')))
            remote.remove(0, 1);
        remote.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QString rest = QStringLiteral("$FTP\\") + QString::fromLatin1(data.Host) + QLatin1Char('\\') + remote;
        target = SafeStoredPath(rest) ? under(customBase, rest) : QString();
        FTargetPlain = true;
        return;
    }
    target = under(JobFolder, storedPath);
    if (!extraction || target.isEmpty())
        return;
    if (data.SubGroup.isEmpty() || data.Group.startsWith(QLatin1String("$_"))) {
        QString groupTarget;
        if (data.NodeKind == 34 && data.Group.startsWith(QLatin1String("$_"))) {
            TBackupItem* linked = decodeProfile ? decodeProfile->FindPluginItem(data.Group, data.SubGroup) : nullptr;
            TBackupItemPluginItemDefinition* def = linked ? linked->GetPluginItemDefinition() : nullptr;
            groupTarget = def ? def->FindPath() : QString();
            if (groupTarget.isEmpty())
                return;
            GetRestoreItemGroup(data.Group, 34, nullptr, groupTarget, storedPath, JobFolder, QString());
            return;
        }
        GetRestoreItemGroup(data.Group, data.NodeKind, nullptr, QString(), storedPath, JobFolder,
                            data.NodeKind == 27 ? QString::fromLatin1(data.Host) : QString());
    } else {
        GetRestoreItemGroup(data.Group, 37, nullptr, QString(), storedPath, JobFolder, data.SubGroup);
    }
}

bool TBackupThread::WalkedFromTheTop(const QString& native)
{
    if (!Profile->CustomRestoreFolder.isEmpty())
        return false;
    if (FJobFolderNativeOf != JobFolder) {
        FJobFolderNativeOf = JobFolder;
        FJobFolderNative = zevb::platform::NativePath(ExcludeTrailingBackslash(JobFolder));
    }
    const QString& job = FJobFolderNative;
    return job.isEmpty() || !native.startsWith(job) || (native.size() > job.size() && native.at(job.size()) != QLatin1Char('/'));
}

QString TBackupThread::RestoreRootOf(const QString& native)
{
    const auto inside = [&](const QString& folder) {
        return !folder.isEmpty() && native.startsWith(folder)
               && (native.size() == folder.size() || folder.endsWith(QLatin1Char('/'))
                   || native.at(folder.size()) == QLatin1Char('/'));
    };
    if (FJobFolderNativeOf != JobFolder) {
        FJobFolderNativeOf = JobFolder;
        FJobFolderNative = zevb::platform::NativePath(ExcludeTrailingBackslash(JobFolder));
    }
    if (inside(FJobFolderNative))
        return FJobFolderNative;
    const QString& custom = Profile->CustomRestoreFolder;
    if (custom.isEmpty())
        return QString();
    if (FCustomFolderNativeOf != custom) {
        FCustomFolderNativeOf = custom;
        const QString folder = zevb::platform::NativePath(ExcludeTrailingBackslash(custom));
        FCustomFolderNative = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    }
    return inside(FCustomFolderNative) ? FCustomFolderNative : QString();
}

zevb::platform::TRestoreWalk TBackupThread::RestoreWalkOf(const QString& stored, const QString& native)
{
    zevb::platform::TRestoreWalk walk;
    walk.Folders = FRestoreFolders;
    if (WalkedFromTheTop(native)) {
        walk.Base = QStringLiteral("/");
        return walk;
    }
    walk.Base = zevb::platform::StoredStepsBase(stored, native);
    walk.Root = RestoreRootOf(native);
    return walk;
}

void TBackupThread::ArchiveTargetWalk(const QString&, const QString& native, zevb::platform::TRestoreWalk& walk)
{
    if (FFlatWalk) {
        walk = *FFlatWalk;
    } else if (WalkedFromTheTop(native)) {
        walk.Base = QStringLiteral("/");
        walk.Root.clear();
    } else {
        walk.Root = RestoreRootOf(native);
    }
    walk.Folders = FRestoreFolders;
}

bool TBackupThread::LinkOnRestoreSteps(const QString& stored, const QString& native)
{
    if (!FRestoreFolders)
        return zevb::platform::LinkOnStoredSteps(stored, native);
    // A plain name in a clean target: the walk follows from the two folders and whether the names
    // match (StoredStepsBase compares from the name up), so the files of one folder share it.
    const qsizetype storedCut = std::max(stored.lastIndexOf(QLatin1Char('\\')), stored.lastIndexOf(QLatin1Char('/')));
    const qsizetype nativeCut = native.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(stored).mid(storedCut + 1);
    const bool plain = storedCut > 0 && nativeCut > 0 && !name.isEmpty() && name != QLatin1String(".")
                       && name != QLatin1String("..") && zevb::platform::IsCleanAbsolutePath(native);
    if (!plain) {
        const zevb::platform::TRestoreWalk walk = RestoreWalkOf(stored, native);
        const QString target = QDir::cleanPath(native);
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        return FRestoreFolders->RefusesLink(walk, slash <= 0 ? QStringLiteral("/") : target.left(slash));
    }
    const QStringView storedFolder = QStringView(stored).left(storedCut);
    const QStringView nativeFolder = QStringView(native).left(nativeCut);
    const bool namesMatch = name == QStringView(native).mid(nativeCut + 1);
    TLinkCheckMemo& memo = FLinkCheckMemo;
    if (memo.Folders != FRestoreFolders || memo.NamesMatch != namesMatch || memo.StoredFolder != storedFolder
        || memo.NativeFolder != nativeFolder) {
        const zevb::platform::TRestoreWalk walk = RestoreWalkOf(stored, native);
        memo.Base = walk.Base;
        memo.Root = walk.Root;
        memo.Folders = FRestoreFolders;
        memo.StoredFolder = storedFolder.toString();
        memo.NativeFolder = nativeFolder.toString();
        memo.NamesMatch = namesMatch;
    }
    // The folders reached stay open for the writer: one walk per folder.
    return FRestoreFolders->RefusesLink({memo.Base, FRestoreFolders, memo.Root}, memo.NativeFolder);
}

bool TBackupThread::TargetStat(const QString& target, struct stat& st, bool followLink)
{
    const QString native = zevb::platform::NativePath(target);
    if (native.isEmpty())
        return false;
    if (!FRestoreFolders)
        return (followLink ? ::stat : ::lstat)(QFile::encodeName(native).constData(), &st) == 0;
    const QString clean = zevb::platform::IsCleanAbsolutePath(native) ? native : QDir::cleanPath(native);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == clean.size() - 1)
        return false;
    const QStringView folder = slash == 0 ? QStringView(u"/") : QStringView(clean).left(slash);
    // The folder the target check looked at last is this file's, mostly: its walk as it was.
    const TLinkCheckMemo& memo = FLinkCheckMemo;
    const int fd = memo.Folders == FRestoreFolders && memo.NativeFolder == folder
                       ? FRestoreFolders->Open({memo.Base, FRestoreFolders, memo.Root}, memo.NativeFolder, false)
                       : FRestoreFolders->Open(RestoreWalkOf(QString(), clean), folder.toString(), false);
    return fd >= 0
           && ::fstatat(fd, QStringView(clean).mid(slash + 1).toUtf8().constData(), &st,
                        followLink ? 0 : AT_SYMLINK_NOFOLLOW)
                  == 0;
}

void TBackupThread::CountRefusedEntry(const QString& reason, bool counted)
{
    ++RefusedEntries[reason];
    if (counted)
        ++RefusedFailures;
}

void TBackupThread::WriteRefusedSummary()
{
    const int64_t failed = Progress.FailedFiles - RestoreFailedAtStart;
    if (failed > RefusedFailures)
        RefusedEntries[Translate("failed to extract")] += int(failed - RefusedFailures);
    if (RefusedEntries.isEmpty())
        return;
    int total = 0;
    QStringList reasons;
    for (auto it = RefusedEntries.cbegin(); it != RefusedEntries.cend(); ++it) {
        total += it.value();
        reasons << FormatThousands(QStringLiteral(","), it.value()) + QStringLiteral(" (") + it.key() + QLatin1Char(')');
    }
    // How many were written, then what was not and why: one reason is its own total.
    const QString written = Translate("Files restored") + QStringLiteral(": ")
                            + FormatThousands(QStringLiteral(","), Progress.ProcessedFiles - RestoreWrittenAtStart);
    const QString notRestored = Translate("Entries not restored") + QStringLiteral(": ");
    // Skipped duplicates alone are a warning.
    const uint8_t level = failed > 0 ? 2 : 1;
    LogLine(written);
    LogLine(notRestored + FormatThousands(QStringLiteral(","), total), level);
    for (const QString& reason : std::as_const(reasons))
        LogLine(QStringLiteral("  ") + reason, level);
    RefusedSummary = written + QStringLiteral(". ") + notRestored
                     + (reasons.size() == 1 ? reasons.first()
                                            : FormatThousands(QStringLiteral(","), total) + QStringLiteral(": ")
                                                  + reasons.join(QStringLiteral(", ")))
                     + QLatin1Char('.');
}

bool TBackupThread::RestoreSelects(const QString& storedPath)
{
    const QStringList& list = RestoreArchiveItem->RestoreList;
    if (!FSelectionOf.isSharedWith(list) || FSelectionOf.size() != list.size()) {
        FSelectionOf = list;
        FSelection = QSet<QString>(list.cbegin(), list.cend());
    }
    return FSelection.contains(storedPath);
}

bool TBackupThread::RestorePluginGroup(TRestoreItemGroup* group)
{
    if (!group || !group->PluginItem)
        return false;
    const QString staged = IncludeTrailingBackslash(group->BaseFolder) + group->Group + QLatin1Char('\\') + group->Key
                           + QLatin1Char('\\');
    const bool done = RestorePluginItem(group->PluginItem, staged);
    if (!done) {
        // The plug-in reports its own reasons; the job does not count it as restored.
        LogLine(Translate("Cannot restore") + QStringLiteral(": ") + group->PluginItem->GetAdvancedPluginItemData()->CustomTitle, 2);
        MarkJobFailed();
    }
    return done;
}
