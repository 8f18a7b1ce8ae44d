// Gathering of a job's files, their stored paths, the change test and the catalog rows.
#include "jobs/backupthread.h"

#include "foundation/vsslink.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevsafefile.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/archiveitem.h"
#include "profile/zevstoredpathcheck.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevbcatalog.h"
#include "profile/zevpluginitemdefs.h"
#include "profile/zevstoragepath.h"
#include "profiles/backupsetmanager.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace pf = zevb::platform;

namespace {

// Why an archive cannot hold a name as it is (a backslash splits it; a line break or bytes that
// are not UTF-8 could never be restored so), or null.
const char* UnfitNameText(const pf::FileEntry& entry)
{
    // The first match decides the text, so a name with both a backslash and a line break is
    // reported for the backslash.
    if (entry.name.contains(QLatin1Char('\\')))
        return "Skipping a name that holds \"\\\"";
    if (entry.name.contains(QLatin1Char('\n')) || entry.name.contains(QLatin1Char('\r')))
        return "Skipping a name that holds a line break";
    // The decoded name must encode back to the very bytes on disk, or a path built from it would
    // name another file. U+FFFD is refused as well, being the mark decoding leaves for bytes it
    // cannot read.
    if (QFile::encodeName(entry.name) != entry.rawName || entry.name.contains(QChar::ReplacementCharacter))
        return "Skipping a name that is not valid UTF-8";
    return nullptr;
}

// Tells whether a stored path clashes with the archive's catalog or its data files. The catalog
// name must match whole, but "$DATA" is tested as a prefix in either case, so "$data\0.zvb" and
// "$Database.txt" are both reserved.
bool IsReservedStoredPath(const QString& storagePath)
{
    // Only a path starting with "$" can start with "$DATA" once in capitals (no other character
    // has a capital form starting with "$"), and only its first five characters, within its first
    // ten code units, give the first five of the capitals (each gives one or more, on its own).
    return storagePath.compare(kCatalogName, Qt::CaseInsensitive) == 0
           || (storagePath.startsWith(QLatin1Char('$'))
               && storagePath.left(10).toUpper().startsWith(QLatin1String("$DATA")));
}

// False when DecodeStoragePath (without a profile) may find the stored path to be the catalog (7),
// the data folder (8) or a registry node (34, 35). Each of those needs the catalog's name or a part
// starting with "$" other than the next part after the "$BACKUP" group (which names a drive or a
// plain folder unless it starts with "$_").
bool IsPlainStoredPath(const QString& storagePath)
{
    // Searched anywhere in the path rather than compared whole: a false answer merely costs the
    // full decoding, while a wrong true would skip it.
    if (storagePath.contains(kCatalogName, Qt::CaseInsensitive))
        return false;
    if (!storagePath.contains(QLatin1Char('$')))
        return true;
    // Eight is the length of "$BACKUP\"; the qMin keeps the view valid for shorter paths, and the
    // size test below protects rest.at(0). "$BACKUP\C\docs\a.txt" leaves "C\docs\a.txt" and is
    // plain, while "$BACKUP\C\$x.txt" has a later "$" and is decoded.
    const QStringView rest = QStringView(storagePath).mid(qMin<qsizetype>(8, storagePath.size()));
    return storagePath.size() > 8 && storagePath.startsWith(QLatin1String("$BACKUP\\"), Qt::CaseInsensitive)
           && rest.at(0) != QLatin1Char('\\') && !rest.startsWith(QLatin1String("$_"))
           && !rest.mid(1).contains(QLatin1Char('$'));
}

// Local broken-down time of a file time; the last answer is kept, since neighbouring files often
// share their second.
struct TLocalStamp {
    // A start value no file time is expected to have, so the first call does not take the empty
    // fields for an answer.
    int64_t Seconds = INT64_MIN;
    int32_t Dos = 0;
    double Days = 0;
};

const TLocalStamp& LocalStamp(int64_t seconds)
{
    // Each thread has its own copy, so no lock is needed. The returned reference is overwritten by
    // the next call on the same thread, so callers take their field out at once.
    static thread_local TLocalStamp last;
    if (last.Seconds == seconds)
        return last;
    last.Seconds = seconds;
    const time_t t = time_t(seconds);
    struct tm tm {};
    // A time that cannot be broken down gives 0 in both forms, and that answer is kept for the
    // same second too.
    if (!::localtime_r(&t, &tm)) {
        last.Dos = 0;
        last.Days = 0;
        return last;
    }
    // The DOS form of the broken-down time, clamped to the years it holds, packed from the fields
    // (a local date and time built from them would ask the zone again for every file).
    const int year = tm.tm_year + 1900;
    if (tm.tm_sec > 59) {
        // A leap second is no valid time of day.
        last.Dos = 0;
        last.Days = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
        return last;
    }
    // Years outside the format are clamped to 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
    // Otherwise 2024-03-15 10:30:45 packs to the date word 44*512 + 3*32 + 15 = 22639 and the time
    // word 10*2048 + 30*32 + 22 = 21462. Seconds are halved, so 44 and 45 give the same stamp.
    // From 2044 on the top bit is set and the value is negative, so compare stamps for equality,
    // not for order.
    if (year < 1980)
        last.Dos = int32_t(uint32_t((1 << 5) | 1) << 16);
    else if (year > 2107)
        last.Dos = int32_t((uint32_t(((2107 - 1980) << 9) | (12 << 5) | 31) << 16) | uint32_t((23 << 11) | (59 << 5) | 29));
    else
        last.Dos = int32_t((uint32_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday) << 16)
                           | uint32_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)));
    // Days since 1899-12-30, local time.
    last.Days = double(QDate(1899, 12, 30).daysTo(QDate(year, tm.tm_mon + 1, tm.tm_mday)))
                + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
    return last;
}

int32_t DosFromEpoch(int64_t seconds)
{
    return LocalStamp(seconds).Dos;
}

// The day count the filters receive: whole days since 1899-12-30 plus the part of the day, so noon
// on 1899-12-31 is 1.5.
double DaysFromEpoch(int64_t seconds)
{
    return LocalStamp(seconds).Days;
}

// CRC-32 of a file read to its end from fd (closed here); false when it cannot be read.
bool ReadFileCRC(int fd, uint32_t& crc)
{
    // Lets callers pass the result of an open straight in; crc is left untouched in this case.
    if (fd < 0)
        return false;
    uLong value = crc32(0L, Z_NULL, 0);
    // One buffer of 1 MiB per thread, kept between files. Its size also keeps each read count
    // within zlib's uInt.
    static thread_local std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A read broken off by a signal has consumed nothing and is simply repeated.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        value = crc32(value, buffer.data(), uInt(n));
    }
    ::close(fd);
    // Set after a read error too, when it covers just the part read so far, so the result must be
    // tested before crc is used. An empty file gives 0.
    crc = uint32_t(value);
    return ok;
}

} // namespace

// ---- gathering --------------------------------------------------------------------------------

int TBackupThread::GatherFiles(bool backup)
{
    // Fills the backup or cleanup list from the profile's items and returns its count, or 0 when
    // there is nothing to do or the gathering was stopped. For each item it writes a numbered data
    // file where the job needs one, sets CurrentItem, and then hands over to the scan, registry,
    // FTP or plugin code. A backup's catalog file is added last.
    SetStatusText(Translate("Getting files..."));
    SetStatusDetail(QString());
    // The totals are this gathering's (a cleanup's backup part gathered before it).
    Progress.TotalFiles = 0;
    Progress.TotalSize = 0;
    StepBytesDone = 0;
    // One more than the 10000 parts RecordFileInCatalogs scales to, because it adds 1 to its
    // result: StepsDone runs from 1 to 10001.
    StepsTotal = 10001;
    TJobFileList& list = backup ? BackupFileList : CleanupFileList;
    list.Clear();
    // The index holds row numbers of the list cleared above, and the scanned folders belong to the
    // previous walk; kept, they would vouch for files this gathering has not seen.
    FSourceIndex.clear();
    FScannedFolders.clear();
    ForeignLinksSkipped = 0;
    JobFileCursor = -1;
    FMainRows.clear();
    // Makes the next FindMainRow read the main catalog again, so the change test does not work
    // from an earlier job's rows.
    FMainRowsLoaded = false;
    if (TBackupSetManager* controller = GlobalBackupSetManager())
        controller->ResolveItemPaths(Profile);

    const bool singleSource = (Profile->BackupSetType == bsBackup || Profile->BackupSetType == bsEncrypt)
                              && Profile->SingleSourceBackup;
    const bool writesDataFiles = !(Profile->BackupSetType == bsBackup && Profile->SingleSourceBackup)
                                 && (JobKind == jkBackup || JobKind == jkCleanup);
    TArchiveCatalog* catalog = backup && NewArchiveItem ? NewArchiveItem->Catalog() : nullptr;
    // Counts the files the job writes itself, so the end of the method can tell an otherwise empty
    // gathering from one that found something.
    int dataFiles = 0;
    TBackupItems* items = Profile->GetBackupItems();
    for (int n = 0; n < items->Count(); ++n) {
        TBackupItem* listed = items->GetItem(n);
        if (listed->OnlyFullBackup && VersionType != bkFull)
            continue;
        if (!JobRunning())
            return 0;
        // The default is written into the profile's item, because the data file below and the
        // stored paths both start from Group.
        if (listed->Group.isEmpty())
            listed->Group = QStringLiteral("$BACKUP");
        if (writesDataFiles) {
            // The file is named by the item's position in the profile, not by a running count: if
            // item 1 is skipped, the files are 0.zvb and 2.zvb. MapFileToStoragePath turns the
            // number back into the item. The file goes into the list ahead of the item's own
            // files.
            const QString folder = JobFolder + QStringLiteral("$DATA");
            const QString file = folder + QLatin1Char('\\') + QString::number(n) + QStringLiteral(".zvb");
            const QByteArray text = "[GROUP]\r\nTitle=" + listed->Group.toUtf8() + "\r\nIDX=" + QByteArray::number(n)
                                    + "\r\n";
            // Without its data file the item could not be found again from the list, so a failed
            // write fails the job and ends the gathering.
            if (!pf::MakeDirectories(pf::NativePath(folder)) || SaveFileAtomic(pf::NativePath(file), text) != 0) {
                LogLine(Translate("Unexpected error") + QStringLiteral(" [4729]"), 2);
                MarkJobFailed();
                return 0;
            }
            // Added directly and not through AddJobFile, so the job's own files do not enter the
            // totals shown as progress.
            list.Add().Path = file;
            if (catalog) {
                // Subgroups and plugin nodes are stored under internal names; these rows give the
                // catalog the title for such a folder path, which is why the paths end in a
                // backslash.
                if (!listed->SubGroup.isEmpty()) {
                    TZEVBFileInfoV2 row;
                    row.Path = listed->Group + QLatin1Char('\\') + listed->SubGroupFolderName + QLatin1Char('\\');
                    row.Title = listed->SubGroup;
                    catalog->AddRow(row, catalog->CustomTitles());
                }
                if (listed->LinkedWithPlugin) {
                    TZEVBFileInfoV2 row;
                    if (listed->GetBIType() == biPlugin) {
                        const TZEVAdvancedPluginItemData* data = listed->GetAdvancedPluginItemData();
                        row.Path = listed->Group + QLatin1Char('_') + data->CustomItemStr + QLatin1Char('\\');
                        row.Title = data->CustomTitle;
                    } else {
                        const TBackupItemPluginItemDefinition* definition = listed->GetPluginItemDefinition();
                        row.Path = listed->Group + QLatin1Char('_') + definition->ItemStr + QLatin1Char('\\');
                        row.Title = definition->Title;
                    }
                    catalog->AddRow(row, catalog->CustomTitles());
                }
            }
            ++dataFiles;
        }
        // For a single source, the profile's one item stands in for the listed one and the loop
        // ends after this pass. CurrentItem must be set before any scan: AddJobFile adds sizes to
        // it, and the stored paths are built from its group.
        CurrentItem = singleSource ? Profile->GetSingleSourceItem() : listed;
        TBackupItem* item = CurrentItem;
        // AddJobFile only ever adds to this sum, so it starts at 0 for each gathering.
        item->IncludedSize = 0;
        TZEVBFilterOptionsList filters;
        Profile->GetItemFilterOptions(item, filters);
        switch (item->GetBIType()) {
        case biFiles: {
            SetStatusDetail(Translate("Scanning local files..."));
            const TZEVFolderParams* params = item->FolderParams();
            // The network login comes before the look at the path, which may not be reachable
            // without it.
            if (params->NetLogin)
                CheckDirectory(params->RealPath, false, false, true, true, QString::fromUtf8(params->NetUserName),
                               params->GetNetPassword(), params->NetLoginTryCurrent);
            const QString path = params->RealPath;
            pf::FileEntry entry;
            const bool found = !path.isEmpty() && pf::StatEntry(pf::NativePath(path), entry);
            if (params->FileType == ftFile) {
                // A file item whose path now names a folder counts as missing; a link is let
                // through and judged by LookAtScannedFile.
                if (!found || entry.type == pf::EntryType::Directory) {
                    LogLine(Translate("File does not exist") + QLatin1Char(' ') + path, 1);
                    CountFile(3, true, 0);
                } else if (pf::TBackupSource source; LookAtScannedFile(path, entry, source, true)) {
                    AddScannedFile(list, path, entry, source, backup);
                }
            } else if (found && (entry.type == pf::EntryType::Directory || entry.type == pf::EntryType::Symlink)) {
                // A link at the item's name is judged by the walk to it, as a link above it.
                if (!backup && params->DeleteMainFolder && entry.type == pf::EntryType::Directory) {
                    // CleanupFolders and CleanupFolderIds run in parallel: entry i of one belongs
                    // to entry i of the other, so they must be extended together.
                    CleanupFolders << path;
                    CleanupFolderIds << pf::FileIdentity{entry.device, entry.inode};
                }
                // ScanFolder appends entry names directly, so the folder must end in a backslash.
                ScanFolder(IncludeTrailingBackslash(path), list, false, backup, item, filters);
            } else if (!path.isEmpty()) {
                LogLine(Translate("Folder does not exist") + QStringLiteral(": ") + path, 1);
            } else if (item->LinkedWithPlugin && item->GetBIType() != biPlugin) {
                LogLine(Translate("Folder does not exist") + QStringLiteral(": ") + item->GroupTitle
                            + QLatin1Char('\\') + item->GetPluginItemDefinition()->Title,
                        1);
            }
            break;
        }
        case biRegistry:
            // A backup exports the registry item into files, while a cleanup just notes what to
            // remove: a whole key, or one value when the item names a value.
            if (backup) {
                GatherRegistryItem(n, item, list);
            } else if (item->RegistryParams()->FileType != ftFile) {
                CleanupKeys << item->RegistryParams()->Key;
            } else {
                CleanupValues.append({item->RegistryParams()->Key, item->RegistryParams()->ValueName});
            }
            break;
        case biFTPFiles:
            if (backup)
                GatherFTPItem(item, list, filters, singleSource);
            break;
        case biPlugin:
            if (backup) {
                SetStatusDetail(Translate("Getting plugin files..."));
                QString target;
                QStringList listed;
                if (GatherPluginFiles(item, target, listed)) {
                    const TZEVBFilterOptionsList none;
                    // The plugin's files lie in a folder the job made, so they are taken
                    // unfiltered and are exempt from the rule about the temporary folder.
                    ScanFolder(target, list, true, true, item, none);
                    // A listed file of the item's own folder was taken by the scan already.
                    for (const QString& file : listed)
                        if (!file.startsWith(target))
                            AddFileToJobList(list, file, QString());
                }
            }
            break;
        default:
            break;
        }
        if (singleSource)
            break;
    }
    // Other kinds of job want just the list of files; they get neither the empty test nor a
    // catalog file.
    if (JobKind != jkBackup && JobKind != jkCleanup)
        return list.Count();
    // Nothing but the job's own data files was found, which callers see as 0, the same as an empty
    // list.
    if (list.Count() <= dataFiles)
        return 0;
    if (backup) {
        // An empty file holds the catalog's place at the end of the list; its contents are saved
        // when MapFileToStoragePath is called for it with finalizeCatalog. An old file is removed
        // first, since an exclusive create does not take over an existing one.
        const QString file = JobFolder + kCatalogName;
        pf::RemoveJobFile(pf::NativePath(file));
        pf::CreateFileExclusive(pf::NativePath(file));
        list.Add().Path = file;
        // Comes after the last row is added, because the index stores row numbers.
        IndexBackupSources();
    }
    return list.Count();
}

// Reads one folder and adds its accepted files, calling itself for subfolders. An unset listedAs
// marks the item's own folder; a subfolder comes with the device and inode its parent's listing
// showed. The work goes in three steps: open and check the folder, look at its links while it is
// held open, then close it and judge each entry.
void TBackupThread::ScanFolder(const QString& folder, TJobFileList& list, bool insideJobFolder, bool forBackup,
                               TBackupItem* item, const TZEVBFilterOptionsList& filters,
                               const pf::FileIdentity& listedAs)
{
    ShowScannedFolder(Translate("Scanning : ") + folder);
    const QString native = pf::NativePath(folder);
    QList<pf::FileEntry> entries;
    // The folder read is the one its parent's listing showed (a subfolder swapped for a link or
    // another folder since is not read); the item's own folder is reached from "/" under the link
    // rule.
    const QByteArray raw = QFile::encodeName(native);
    const int dirFd = raw.isEmpty()          ? -1
                      : listedAs.IsSet() ? ::open(raw.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                                             : pf::OpenJobFolder(native);
    // Just the item's own folder can fail the job here. A subfolder that cannot be opened gets a
    // warning below and the scan goes on.
    if (dirFd < 0 && !listedAs.IsSet() && errno == ELOOP) {
        LogLine(Translate("Cannot read directory") + QLatin1Char(' ') + folder + QStringLiteral(" (")
                    + Translate("a link on its way belongs to another account") + QLatin1Char(')'),
                2);
        MarkJobFailed();
        return;
    }
    struct stat st {};
    // The open went by path, so the descriptor itself is compared with the listed device and
    // inode. A folder swapped between the listing and the open is closed unread.
    if (dirFd >= 0 && listedAs.IsSet() && (::fstat(dirFd, &st) != 0 || !listedAs.Is(st))) {
        ::close(dirFd);
        LogLine(Translate("Skipping a folder that was replaced while it was read") + QStringLiteral(": ") + folder, 1);
        return;
    }
    if (dirFd < 0 || !pf::ListDirectoryAt(dirFd, entries)) {
        if (dirFd >= 0)
            ::close(dirFd);
        LogLine(Translate("Cannot read directory") + QLatin1Char(' ') + folder, 1);
        return;
    }
    // The folder its files were listed in: a file saved again under its name is read (and one
    // listed for removal removed) only in this folder.
    if (listedAs.IsSet() || ::fstat(dirFd, &st) == 0)
        FScannedFolders.insert(raw.size() > 1 && raw.endsWith('/') ? raw.chopped(1) : raw, pf::FileIdentity::Of(st));
    // Links are looked at while the folder is held; the folder is let go before the subfolders
    // are read, so a deep tree holds no descriptor per level.
    QHash<int, std::pair<pf::TSourceKind, pf::TBackupSource>> links;
    // Filled under the same index as links, so the second pass can take both for entry i. An index
    // without a link gets default values there, but only links are looked up.
    QHash<int, struct stat> linkTargets;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).type != pf::EntryType::Symlink)
            continue;
        const QString nativePath = native + (native.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                                   + entries.at(i).name;
        pf::TBackupSource source;
        struct stat target {};
        // The link is named by its raw bytes relative to the open folder, so the look does not
        // depend on the folder's path still leading to the same place.
        const pf::TSourceKind kind =
            pf::LookAtBackupSource(dirFd, entries.at(i).rawName, QFile::encodeName(nativePath), source, target);
        links.insert(i, {kind, source});
        linkTargets.insert(i, target);
    }
    ::close(dirFd);
    // The program's own temporary folder is no user data: nothing below it is taken.
    const QString tempFolder = Settings ? IncludeTrailingBackslash(Settings->TempFolder) : QString();
    const QByteArray rawFolder = raw.endsWith('/') ? raw : raw + '/';
    // Files of the job folder are exempt, since that folder may itself lie below the temporary
    // folder.
    const bool inTempFolder = !insideJobFolder && !tempFolder.isEmpty() && folder.startsWith(tempFolder);
    const bool subFolders = item->FolderParams()->SubFolders;
    for (int i = 0; i < entries.size(); ++i) {
        pf::FileEntry& entry = entries[i];
        if (!JobRunning())
            return;
        const QString nativePath = native + (native.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                                   + entry.name;
        const QString path = folder + entry.name;
        // A name the archive cannot hold as it is (a backslash splits it, a line break or bytes that
        // are not UTF-8 could never be restored so) is judged only where the entry would be taken:
        // what the item's settings leave out is neither read nor counted. Such a name never
        // becomes a path of its own (its text would name another file).
        const char* unfit = UnfitNameText(entry);
        // Lines name the entry as it is (a backslash, a line break and other bytes shown as such).
        const QString shown = unfit ? pf::ShownRawPath(rawFolder + entry.rawName) : path;
        // Reports and counts an entry whose name cannot be stored. It is called only after the
        // filters accepted the entry, and only a backup counts it, with size 0 for a folder.
        const auto skipUnfit = [&] {
            LogLine(Translate(unfit) + QStringLiteral(": ") + shown + QStringLiteral(" (")
                        + Translate("rename it, or exclude it in the profile's filters") + QLatin1Char(')'),
                    1);
            if (forBackup)
                CountFile(3, true, entry.type == pf::EntryType::Directory ? 0 : entry.size);
        };
        QString reason;
        int excluded = 0;
        if (entry.type == pf::EntryType::Directory) {
            const QString sub = path + QLatin1Char('\\');
            // An unfit folder is neither entered nor listed for cleanup. It is reported just where
            // the scan would have gone into it.
            if (unfit) {
                if (subFolders && !inTempFolder
                    && TBackupSetManager::IsFolderIncluded(&filters, sub, DaysFromEpoch(entry.mtimeSec),
                                                           entry.attributes, QString(), reason, excluded))
                    skipUnfit();
                continue;
            }
            if (JobKind == jkCleanup && item->FolderParams()->DeleteSubFolders) {
                // The folder is noted before the scan goes into it, so parents stand ahead of
                // their subfolders in the list.
                CleanupFolders << sub;
                CleanupFolderIds << pf::FileIdentity{entry.device, entry.inode};
            }
            if (subFolders
                && TBackupSetManager::IsFolderIncluded(&filters, sub, DaysFromEpoch(entry.mtimeSec),
                                                       entry.attributes, QString(), reason, excluded))
                ScanFolder(sub, list, insideJobFolder, forBackup, item, filters, {entry.device, entry.inode});
            continue;
        }
        // An ordinary file is opened by its own path and recognised by the identity in the
        // listing. For a link this is replaced below by what the look at its target found.
        pf::TBackupSource source{QFile::encodeName(nativePath), {entry.device, entry.inode}, {}, {}};
        if (entry.type == pf::EntryType::Symlink) {
            const auto& [kind, linked] = links.value(i);
            source = linked;
            // On success entry describes the target, so the filters below judge the target's size
            // and date under the link's own name.
            if (!TakeLinkedFile(kind, shown, linkTargets.value(i), entry))
                continue;
        } else if (entry.type != pf::EntryType::File) {
            LogLine(Translate("Skipping a special file") + QStringLiteral(": ") + shown, 1);
            continue;
        }
        TZEVBFileProperties properties;
        properties.Path = path;
        properties.Size = entry.size;
        properties.Date = DaysFromEpoch(entry.mtimeSec);
        properties.Attributes = entry.attributes;
        // Files of the temporary folder drop out here without a line, before the unfit name is
        // reported, so none of them asks the user to rename anything.
        if (!TBackupSetManager::IsFileIncluded(&filters, properties, reason, excluded) || inTempFolder)
            continue;
        if (unfit) {
            skipUnfit();
            continue;
        }
        AddScannedFile(list, path, entry, source, forBackup);
    }
}

// Decides by the kind of its target whether a link is gathered. Only a link to a file gives true,
// with entry rewritten to the target's size, time and mode; the other kinds are logged and leave
// entry as it was.
bool TBackupThread::TakeLinkedFile(pf::TSourceKind kind, const QString& path, const struct stat& target,
                                   pf::FileEntry& entry)
{
    switch (kind) {
    case pf::TSourceKind::File: break;
    case pf::TSourceKind::Folder:
        LogLine(Translate("Skipping a link to a folder") + QStringLiteral(": ") + path, 1);
        return false;
    case pf::TSourceKind::Special:
        LogLine(Translate("Skipping a special file") + QStringLiteral(": ") + path, 1);
        return false;
    case pf::TSourceKind::ForeignLink:
        // What the link's owner could not read is never read for it.
        LogLine(Translate("Skipped (link of another account)") + QStringLiteral(": ") + path, 1);
        // Kept apart from the log line so the job can tell afterwards how many such links were
        // left out; GatherFiles starts the count at 0.
        ++ForeignLinksSkipped;
        return false;
    case pf::TSourceKind::Unresolved:
        LogLine(Translate("Skipping a link that cannot be followed safely") + QStringLiteral(": ") + path, 1);
        return false;
    case pf::TSourceKind::Missing:
    default:
        LogLine(Translate("Skipping a link whose target is missing") + QStringLiteral(": ") + path, 1);
        return false;
    }
    // Gathered as its target: the archivers store the data of the file the link led to now.
    entry.type = pf::EntryType::File;
    entry.size = target.st_size;
    entry.mtimeSec = target.st_mtim.tv_sec;
    entry.mode = target.st_mode;
    // The mode is the target's but the name is the link's, since that is the name the file is
    // stored under.
    entry.attributes = pf::AttributesFromMode(target.st_mode, entry.name);
    return true;
}

bool TBackupThread::LookAtScannedFile(const QString& path, pf::FileEntry& entry, pf::TBackupSource& source,
                                      bool itemFile)
{
    const QString native = pf::NativePath(path);
    // An item's own file is looked at from "/" under the link rule, its folder's way too.
    if (entry.type != pf::EntryType::Symlink && !itemFile) {
        // The listing has already identified an ordinary file, so it needs no second look.
        source = {QFile::encodeName(native), {entry.device, entry.inode}, {}, {}};
        return true;
    }
    struct stat target {};
    const pf::TSourceKind kind = pf::LookAtBackupSource(native, source, target);
    return TakeLinkedFile(kind, path, target, entry);
}

// Turns a scanned entry into a job row in one of three ways: a simulated job lists it at once, a
// locked file is first copied from a shadow, and any other file is listed with the source to read
// it from.
void TBackupThread::AddScannedFile(TJobFileList& list, const QString& path, const pf::FileEntry& entry,
                                   const pf::TBackupSource& source, bool forBackup)
{
    const int32_t date = DosFromEpoch(entry.mtimeSec);
    if (Simulated) {
        AddJobFile(list, path, entry.attributes, FileCRCIfNeeded(path, &source), date, entry.size, QString(),
                   &source);
        return;
    }
    // The lock test comes last, so a file is probed only when the cheaper conditions already allow
    // a shadow copy.
    if (forBackup && Profile->JobType == jtSQX && Profile->UseVSS && UseVSS && !IsUNCPath(path)
        && IsFileLocked(path)) {
        InitVSS();
        const int slash = path.lastIndexOf(QLatin1Char('\\'));
        const QString copy = UniqueFileNameFor(JobFolder, path.mid(slash + 1), true);
        // The code in the log line is 14 without a shadow link, 3 when no free name was found for
        // the copy, and otherwise the result of the copy itself, where 0 is success.
        const int code = !VSSLink() ? 14 : copy.isEmpty() ? 3 : VSSLink()->CopyFromShadow(path, copy);
        if (code != 0) {
            // A failed copy may have left part of the file in the job folder, so it is removed
            // before the file is counted as failed.
            if (!copy.isEmpty())
                pf::RemoveJobFile(pf::NativePath(copy));
            LogLine(QStringLiteral("[COPY] ") + Translate("Failed to copy") + QStringLiteral(": ") + path
                        + QStringLiteral(" [E2305:") + QString::number(code) + QLatin1Char(']'),
                    1);
            CountFile(3, true, entry.size);
            return;
        }
        // The CRC is taken from the copy, because that is what will be read; attributes, date and
        // size stay those of the scanned file. No source is passed, as the identity found by the
        // scan belongs to the original.
        AddJobFile(list, path, entry.attributes, FileCRCIfNeeded(copy), date, entry.size, copy);
        return;
    }
    AddJobFile(list, path, entry.attributes, FileCRCIfNeeded(path, &source), date, entry.size, QString(), &source);
}

// Adds a file by path alone, without a scan entry. The result is false only for a link of another
// account. A missing or otherwise unusable file is still listed, with size 0 and no identity, so
// that the failure shows when it is read.
bool TBackupThread::AddFileToJobList(TJobFileList& list, const QString& path, const QString& copyPath)
{
    const QString read = copyPath.isEmpty() ? path : copyPath;
    // The file as the rule for links finds it: a link of another account is never read for it.
    pf::TBackupSource source;
    struct stat st {};
    const pf::TSourceKind kind = pf::LookAtBackupSource(pf::NativePath(read), source, st);
    if (kind == pf::TSourceKind::ForeignLink) {
        LogLine(Translate("Skipped (link of another account)") + QStringLiteral(": ") + read, 1);
        ++ForeignLinksSkipped;
        return false;
    }
    const bool listed = kind == pf::TSourceKind::File;
    const int64_t size = listed ? int64_t(st.st_size) : 0;
    int32_t date = 0;
    uint32_t attr = 0;
    // Size comes from the file that will be read, but date and attributes from the original path,
    // so a row for a copy still carries the original's date. If the path cannot be examined, both
    // stay 0.
    if (::stat(QFile::encodeName(pf::NativePath(path)).constData(), &st) == 0) {
        date = DosFromEpoch(st.st_mtim.tv_sec);
        const int slash = path.lastIndexOf(QLatin1Char('\\'));
        attr = pf::AttributesFromMode(st.st_mode, path.mid(slash + 1));
    }
    AddJobFile(list, path, attr, FileCRCIfNeeded(read, listed ? &source : nullptr), date, size, copyPath,
               listed ? &source : nullptr);
    return true;
}

// The common end of the gathering: refuses what the target or archive cannot take, raises the
// totals and appends the row. A false result means no row was added and the totals are unchanged.
bool TBackupThread::AddJobFile(TJobFileList& list, const QString& path, uint32_t attr, uint32_t crc32,
                               int32_t fileDate, int64_t size, const QString& copyPath, const pf::TBackupSource* source)
{
    // The limit is 2 to the power of 31: a file of 2147483647 bytes passes and one of 2147483648
    // is refused. It holds just for plain copies to an FTP target with engine 2.
    if (Profile->TargetLocationType == locFTP && Profile->GetTargetFTPConnectionParams()->EngineID == 2
        && Profile->JobType == jtCopy && size >= 2147483648LL) {
        LogLine(Translate("Failed to copy") + QStringLiteral(": ") + path + QStringLiteral(" (")
                    + Translate("File size limit exceeded.") + QLatin1Char(' ') + FormatThousands(QStringLiteral(","), size)
                    + QLatin1Char(')'),
                1);
        CountFile(3, true, size);
        return false;
    }
    // A single source mapped onto a name the archive keeps for itself would clash with it.
    if ((Profile->BackupSetType == bsBackup || Profile->BackupSetType == bsEncrypt) && Profile->SingleSourceBackup) {
        // Without a group in front, a file's path below the source is its stored path, so
        // "$data.txt" in the source folder would look like one of the archive's own files.
        // Downloaded files lose their "$_FTP\" prefix first, as they do in MapFileToStoragePath.
        QString stored;
        const QString ftpFolder = JobFolder + QStringLiteral("$_FTP\\");
        if (!IsInJobFolder(path))
            TBackupSetManager::GetStoragePath(Profile, CurrentItem, stored, path);
        else if (path.startsWith(ftpFolder))
            stored = path.mid(ftpFolder.size());
        if (IsReservedStoredPath(stored)) {
            LogLine(Translate("Skipping a file whose name the archive reserves") + QStringLiteral(": ") + path, 1);
            return false;
        }
    }
    Progress.TotalSize += size;
    ++Progress.TotalFiles;
    TJobFileListItem& added = list.Add();
    added.Path = path;
    added.CopyPath = copyPath;
    added.Attr = attr;
    added.Crc32 = crc32;
    added.FileDate = fileDate;
    added.Size = size;
    if (source) {
        added.Device = source->Identity.Device;
        added.Inode = source->Identity.Inode;
        // LinkTarget is kept only when the file is opened by another path than its own, as with a
        // link. Left empty, it tells ListedSource to open the row's own path.
        if (source->OpenPath != QFile::encodeName(pf::NativePath(added.GetDisplayPath())))
            added.LinkTarget = source->OpenPath;
    }
    if (CurrentItem)
        CurrentItem->IncludedSize += size;
    return true;
}

// Returns the CRC of the file as it will be archived. If the direct read fails, OpenLockedFile may
// supply another path to read instead. A file that stays unreadable gives 0, which an empty file
// gives too, so a caller that must tell them apart passes ok.
uint32_t TBackupThread::CalcFileCRC(const QString& path, bool quiet, bool* ok, const pf::TBackupSource* source)
{
    uint32_t crc = 0;
    // Read as the archivers read it: the file listed, or under the rule for links.
    bool read = ReadFileCRC(source ? pf::OpenBackupSource(*source) : pf::OpenBackupFile(path, pf::NativePath(path), {}),
                            crc);
    if (!read) {
        QString other = path;
        bool failed = true;
        OpenLockedFile(other, failed);
        if (!failed)
            read = ReadFileCRC(pf::OpenBackupFile(other, pf::NativePath(other), {}), crc);
    }
    if (!read) {
        // A read that broke off has left the CRC of just a part of the file; it must not be
        // recorded.
        crc = 0;
        if (!quiet)
            LogLine(Translate("Failed to calculate CRC: ") + path, 2);
    }
    if (ok)
        *ok = read;
    return crc;
}

// A CRC means reading the whole file, so it is calculated only when the new archive keeps CRCs.
// Otherwise the row gets 0.
uint32_t TBackupThread::FileCRCIfNeeded(const QString& path, const pf::TBackupSource* source)
{
    return NewArchiveItem && NewArchiveItem->HasCRC32 ? CalcFileCRC(path, false, nullptr, source) : 0;
}

// Maps the path each row is read by to its row number, so ListedSource need not search the list.
// Rows without an identity, such as shadow copies, are left out, and for a repeated path the later
// row counts. It must run again whenever rows move.
void TBackupThread::IndexBackupSources()
{
    FSourceIndex.clear();
    for (int i = 0; i < BackupFileList.Count(); ++i) {
        const TJobFileListItem* entry = BackupFileList.GetItem(i);
        if (entry->Device != 0 || entry->Inode != 0)
            FSourceIndex.insert(entry->GetDisplayPath(), i);
    }
}

// Rebuilds from the list the source the scan found for a path. False means there is no identity to
// hold the file to.
bool TBackupThread::ListedSource(const QString& readPath, pf::TBackupSource& source) const
{
    const auto found = FSourceIndex.constFind(readPath);
    // The row number may be older than the list, so its range is checked here and the row's path
    // is compared below before the row is used.
    if (found == FSourceIndex.constEnd() || found.value() >= BackupFileList.Count())
        return false;
    const TJobFileListItem* entry = BackupFileList.GetItem(found.value());
    if (entry->GetDisplayPath() != readPath)
        return false;
    const QByteArray listed = QFile::encodeName(pf::NativePath(readPath));
    source.OpenPath = entry->LinkTarget.isEmpty() ? listed : entry->LinkTarget;
    source.Identity = {entry->Device, entry->Inode};
    source.Folder = ScannedFolderOf(listed);
    // The listed path is given only together with a known folder identity; without one there is no
    // folder to look for the file in again.
    source.ListedPath = source.Folder.IsSet() ? listed : QByteArray();
    return true;
}

pf::FileIdentity TBackupThread::ScannedFolderOf(const QByteArray& nativePath) const
{
    // Uses the same keys ScanFolder stores, without a closing slash except for the root:
    // "/home/a.txt" looks up "/home" and "/a.txt" looks up "/". A folder that was not scanned
    // gives an unset identity.
    const qsizetype slash = nativePath.lastIndexOf('/');
    return slash < 0 ? pf::FileIdentity{} : FScannedFolders.value(slash == 0 ? QByteArray("/") : nativePath.left(slash));
}

// Explains why a file was not read, by comparing what is at the path now with what the scan
// listed. An empty text means no such reason was found, also when the path is gone, and the
// caller's own error stands.
QString TBackupThread::RefusedSourceReason(const QString& readPath) const
{
    const QString foreign = Translate("Skipped (link of another account)");
    pf::TBackupSource listed, now;
    struct stat st {};
    const bool known = ListedSource(readPath, listed);
    const QByteArray opened = known ? listed.OpenPath : QFile::encodeName(pf::NativePath(readPath));
    if (opened.isEmpty() || ::lstat(opened.constData(), &st) != 0)
        return QString();
    if (S_ISLNK(st.st_mode)) {
        // For a listed file the opened path is that of the resolved target, so a link found there
        // now is itself a change. For an unlisted file, only a link of another account is a
        // reason.
        if (pf::LookAtBackupSource(QFile::decodeName(opened), now, st) == pf::TSourceKind::ForeignLink)
            return foreign;
        return known ? Translate("Skipped (not the file the scan listed)") : QString();
    }
    return known && !listed.Identity.Is(st) ? Translate("Skipped (not the file the scan listed)") : QString();
}

void TBackupThread::ShowScannedFolder(const QString& text)
{
    // The owner's event blocks this thread: folders go out at most every 100 ms.
    if (FLastFolderShown.isValid() && FLastFolderShown.elapsed() < 100) {
        // The text is stored without raising the event, so the next update that does go out shows
        // a recent folder.
        Progress.CurrentItem = text;
        return;
    }
    FLastFolderShown.start();
    SetCurrentItem(text);
}

bool TBackupThread::IsInJobFolder(const QString& path) const
{
    // An empty JobFolder is tested first, since each path starts with an empty string and would
    // count as a job file.
    return !JobFolder.isEmpty() && path.startsWith(JobFolder);
}

// ---- stored paths -------------------------------------------------------------------------------

void TBackupThread::MapFileToStoragePath(const QString& file, bool finalizeCatalog, QString& storagePath,
                                         QString& displayPath)
{
    // Gives the path a file is stored under and, in some cases, a text to show for it. Files
    // outside the job folder are mapped through CurrentItem; those inside are the catalog, FTP
    // downloads, item data files or other files the job wrote. An empty storagePath means no
    // stored path was found or, in flat storage, that a data file is left out.
    displayPath.clear();
    storagePath.clear();
    if (!IsInJobFolder(file)) {
        if (CurrentItem && CurrentItem->GetBIType() != biPlugin) {
            TBackupSetManager::MapSourceToStoragePath(Profile, CurrentItem, storagePath, displayPath, file);
        } else if (CurrentItem && CurrentItem->ExchangeList) {
            const TZEVExchPluginFileList& listed = *CurrentItem->ExchangeList;
            // A plugin's files keep the stored path the plugin gave them, found by exact
            // comparison with the source path.
            for (int i = 0; i < listed.Count(); ++i) {
                const TZEVExchPluginFileItem* entry = listed.GetItem(i);
                if (entry->Path != file)
                    continue;
                storagePath = CurrentItem->Group + QLatin1Char('\\')
                              + CurrentItem->GetAdvancedPluginItemData()->CustomItemStr + QLatin1Char('\\')
                              + entry->StoragePath;
                displayPath = file + QStringLiteral(" (") + CurrentItem->GroupTitle + QLatin1Char('\\')
                              + CurrentItem->CustomTitle + QLatin1Char(')');
                break;
            }
        }
        return;
    }
    storagePath = file.mid(JobFolder.size());
    if (storagePath.compare(kCatalogName, Qt::CaseInsensitive) == 0) {
        if (NewArchiveItem) {
            TArchiveCatalog* catalog = NewArchiveItem->Catalog();
            // The header fields are filled on each mapping of the catalog file, but it is saved
            // only when finalizeCatalog is set. The profile goes in before the copy is made, or
            // the saved file would lack it.
            catalog->Managed = Profile->ManageVersions;
            switch (Profile->JobType) {
            case jtZip: catalog->AIType = archZip; break;
            case jtCopy: catalog->AIType = archFolder; break;
            case jtSQX: catalog->AIType = archSQX; break;
            case jt7Zip: catalog->AIType = arch7Zip; break;
            case jtEncrypt: catalog->AIType = archEncrypted; break;
            default: break;
            }
            catalog->BackupType = TZEVBBackupType(VersionType);
            catalog->StorageType = Profile->ArchiveStorageType;
            catalog->DateAdded = int(pf::DateTimeToDos(StartTime.toLocalTime(), true));
            catalog->FileName = NewArchiveItem->FileName;
            if (finalizeCatalog) {
                StoreProfileInCatalog();
                SaveCatalogCopy(file);
            }
        }
        storagePath = kCatalogName;
        return;
    }
    const bool singleSource = (Profile->BackupSetType == bsBackup || Profile->BackupSetType == bsEncrypt)
                              && Profile->SingleSourceBackup;
    if (singleSource && Profile->GetSingleSourceItem()->GetBIType() == biFTPFiles) {
        // Cuts "$_FTP\", six characters, so "$_FTP\docs\a.txt" is stored as "docs\a.txt".
        storagePath = storagePath.mid(6);
        displayPath = storagePath;
        return;
    }
    // Meeting a data file switches CurrentItem: "$DATA\3.zvb" selects item 3. The files listed
    // after it are mapped with that item, so the list has to be worked through in the order
    // GatherFiles built it.
    if (storagePath.toUpper().startsWith(QLatin1String("$DATA")) && file.endsWith(QLatin1String(".zvb"))) {
        const int slash = file.lastIndexOf(QLatin1Char('\\'));
        const QString base = file.mid(slash + 1).chopped(4);
        bool number = false;
        const int index = base.toInt(&number);
        if (number && index >= 0 && index < Profile->GetBackupItems()->Count())
            CurrentItem = Profile->GetBackupItem(index);
        // Flat storage does not store the data files, but the switch of item above is still needed
        // for the files that follow.
        if (Profile->ArchiveStorageType == storeFlat)
            storagePath.clear();
        return;
    }
    if (CurrentItem && !CurrentItem->LinkedWithPlugin) {
        // Other files the job wrote go below the item's group and prefix. For an item linked with
        // a plugin, the path below the job folder is already the stored one.
        storagePath = CurrentItem->Group + QLatin1Char('\\')
                      + TBackupSetManager::NormalizedStoragePrefix(CurrentItem) + storagePath;
        if (CurrentItem->GetBIType() == biRegistry)
            displayPath = CurrentItem->RegistryParams()->Key;
    }
}

void TBackupThread::GetFileStoragePath(const QString& file, bool finalizeCatalog, QString& storagePath)
{
    QString display;
    MapFileToStoragePath(file, finalizeCatalog, storagePath, display);
}

void TBackupThread::StoragePathToSourcePath(const QString& file, QString& source)
{
    // Finds the original behind a copy in the job folder by searching the list for its CopyPath. A
    // path outside the job folder, or one no row was copied to, comes back unchanged.
    source = file;
    if (!IsInJobFolder(file))
        return;
    for (int i = 0; i < BackupFileList.Count(); ++i) {
        const TJobFileListItem* entry = BackupFileList.GetItem(i);
        if (entry->CopyPath == file) {
            source = entry->Path;
            return;
        }
    }
}

// ---- change test and catalog rows ------------------------------------------------------------------

const TBackupThread::TMainRow* TBackupThread::FindMainRow(const QString& storagePath)
{
    if (!FMainRowsLoaded) {
        // Set before the load, so a catalog that cannot be opened is tried once per gathering and
        // not for each file. No rows are found then, and each file counts as new.
        FMainRowsLoaded = true;
        FMainRows.clear();
        TZEVBMainCatalog& main = Profile->MainCatalog();
        if (!main.Database)
            main.OpenMainCatalog();
        if (main.Database) {
            auto query = main.Database->OpenQuery(QStringLiteral("SELECT * FROM ") + main.FileTable.TableName);
            while (auto row = main.FileTable.ReadRow(query.get(), true)) {
                // Keyed by stored path; if the table holds a path twice, the row read last stays.
                TMainRow& kept = FMainRows[row->Path];
                kept = {row->Archive, row->Title, row->Size, row->FileDate, row->Crc32, row->Attributes};
                query->Next();
            }
        }
    }
    // The result points into FMainRows and is good only until a row is stored or removed.
    const auto found = FMainRows.constFind(storagePath);
    return found == FMainRows.constEnd() ? nullptr : &found.value();
}

void TBackupThread::StoreMainRow(const TZEVBFileInfoV2& row)
{
    // Before the rows are loaded there is nothing to keep in step, as the later load reads the
    // table itself.
    if (FMainRowsLoaded)
        FMainRows[row.Path] = {row.Archive, row.Title, row.Size, row.FileDate, row.Crc32, row.Attributes};
}

bool TBackupThread::IsFileChanged(const QString& path, int32_t fileDate, const QString& storagePath, uint32_t crc32,
                                  int64_t size)
{
    // The archive's own files are rewritten by each job, so no earlier row may excuse them.
    if (IsReservedStoredPath(storagePath))
        return true;
    bool changed = true;
    if (VersionType == bkIncremental || VersionType == bkDifferential) {
        // A path without a row is new and stays changed. With a row, size is compared first and
        // the date and CRC only while nothing differs yet: with the same size and date, a
        // different CRC still counts if its option is on. With no option on, size alone decides.
        if (const TMainRow* row = FindMainRow(storagePath)) {
            changed = row->Size != size;
            // The archive bit has no counterpart here; the date is the trace every write leaves.
            if (!changed && (Profile->IncrCheckDate || Profile->IncrCheckABit))
                changed = row->FileDate != fileDate;
            if (!changed && Profile->IncrCheckCRC32)
                changed = row->Crc32 != crc32;
        }
    }
    (void)path; // clearing an archive bit does nothing here
    return changed;
}

bool TBackupThread::IsJobFileChanged(const TJobFileListItem& entry, const QString& storagePath)
{
    return IsFileChanged(entry.Path, entry.FileDate, storagePath, entry.Crc32, entry.Size);
}

// Books one file as stored in this archive or as left out because it is unchanged. A stored file
// goes into the archive's catalog and, where versions are managed, the main catalog. A skipped one
// gets a row naming the archive that holds it. False means the path is one of the archive's own
// files and nothing was counted.
bool TBackupThread::RecordFileInCatalogs(const QString& path, int32_t fileDate, bool included,
                                         const QString& storagePath, uint32_t attr, uint32_t crc32,
                                         int64_t storedSize, int64_t size)
{
    // The decoding (a split of the whole path) only for a path that may be of those kinds.
    uint8_t nodeKind = 0;
    if (!IsPlainStoredPath(storagePath)) {
        TZEVBStoragePathData decoded;
        decoded.StoredPath = storagePath;
        DecodeStoragePath(decoded);
        nodeKind = decoded.NodeKind;
    }
    if (nodeKind == 7 || nodeKind == 8 || IsReservedStoredPath(storagePath))
        return false;
    TArchiveCatalog* catalog = NewArchiveItem ? NewArchiveItem->Catalog() : nullptr;
    QString title;
    if ((nodeKind == 34 || nodeKind == 35) && catalog) {
        if (auto key = catalog->RegistryKeys()->FindFile(path))
            title = key->Title;
    }
    const TMainRow* row = FindMainRow(storagePath);
    TZEVBFileInfoV2 values;
    values.Path = storagePath;
    values.Title = title;
    values.Size = size;
    values.FileDate = fileDate;
    values.Crc32 = crc32;
    values.Attributes = attr;
    if (included) {
        ++Progress.IncludedFiles;
        Progress.IncludedSize += size;
        ++Progress.ProcessedFiles;
        Progress.ProcessedSize += size;
        if (Profile->ArchiveStorageType == storeFlat && Profile->JobType != jtCopy)
            CompressedSizeTotal += storedSize;
        // A differential backup leaves the main catalog alone, so the next one is compared with
        // the same base again and takes in the files changed since then. A simulated job must not
        // alter the catalog either.
        if (VersionType != bkDifferential && Profile->ManageVersions && !Simulated) {
            TZEVBMainCatalog& main = Profile->MainCatalog();
            TZEVBFileInfoV2 mainRow = values;
            mainRow.Archive = NewArchiveItem ? NewArchiveItem->FileName : QString();
            // The row found earlier decides between changing and adding. It must not be used after
            // StoreMainRow below, which alters the table it points into.
            const bool written = row ? main.UpdateFile(mainRow) : main.AddFile(mainRow);
            if (!written) {
                LogLine(Translate("Cannot write the catalog row of") + QLatin1Char(' ') + path, 2);
                MarkJobFailed();
            }
            // Keeps the loaded rows equal to the table, so the same path recorded again in this
            // job becomes an update.
            StoreMainRow(mainRow);
        }
        if (catalog)
            catalog->AddRow(values, catalog->CIncluded());
    } else {
        ++Progress.ExcludedFiles;
        Progress.ExcludedSize += size;
        ++Progress.ProcessedFiles;
        Progress.ProcessedSize += size;
        UpdateProgress(false);
        if (Profile->LogAllFiles && !Profile->LogSkipExcluded)
            LogLine(Translate("Skipping file") + QStringLiteral(": ") + path, 5, 2);
        StepBytesDone += size;
        // With 50 of 200 bytes done this gives 2500 + 1 = 2501 of the 10001 steps. The test guards
        // the division when the gathered files are all empty.
        if (Progress.TotalSize != 0)
            StepsDone = int(qRound64(double(StepBytesDone) * 10000 / double(Progress.TotalSize))) + 1;
        if (row && catalog) {
            // The row points to the archive that last stored the file. Without a main row no
            // archive is known, and nothing is written.
            values.Archive = row->Archive;
            // While rows are held they wait in memory for WriteHeldExternRows; values is moved
            // from and must not be used after this.
            if (FHoldExternRows)
                FHeldExternRows.push_back(std::move(values));
            else
                catalog->AddRow(values, catalog->CExtern());
        }
    }
    return true;
}

void TBackupThread::WriteHeldExternRows()
{
    // Ends the holding first, so later rows go straight to the catalog, then writes the waiting
    // ones in the order they came. Without a new archive they are dropped.
    FHoldExternRows = false;
    TArchiveCatalog* catalog = NewArchiveItem ? NewArchiveItem->Catalog() : nullptr;
    if (catalog)
        for (const TZEVBFileInfoV2& row : FHeldExternRows)
            catalog->AddRow(row, catalog->CExtern());
    FHeldExternRows.clear();
    // A large incremental job can hold a row for nearly each file, so the memory is given back and
    // not just marked unused.
    FHeldExternRows.shrink_to_fit();
}

bool TBackupThread::RecordJobFileInCatalogs(const TJobFileListItem& entry, const QString& storagePath, bool included)
{
    return RecordFileInCatalogs(entry.Path, entry.FileDate, included, storagePath, entry.Attr, entry.Crc32,
                                entry.StoredSize, entry.Size);
}

// For callers that know a file by the path it was read from. The search is given the last hit as
// its starting point, which suits files reported in list order. False means either that no row has
// this path or that the path is one of the archive's own.
bool TBackupThread::RecordJobFileByReadPath(TJobFileList& list, const QString& readPath, const QString& storagePath,
                                            bool included)
{
    const int i = list.FindFrom(JobFileCursor,
                                [&](const TJobFileListItem& entry) { return entry.GetDisplayPath() == readPath; });
    if (i < 0)
        return false;
    JobFileCursor = i;
    return RecordJobFileInCatalogs(*list.GetItem(i), storagePath, included);
}

// Takes back the record of a file that did not end up in the archive after all: its main catalog
// row, its row in the new archive and its share of the included totals.
void TBackupThread::RemoveFileFromCatalogs(const QString& storagePath)
{
    try {
        if (FindMainRow(storagePath) && !Simulated) {
            TZEVBMainCatalog& main = Profile->MainCatalog();
            if (main.Database)
                main.Database->ExecSQL(QStringLiteral("DELETE FROM ") + main.FileTable.TableName
                                           + QStringLiteral(" WHERE FPWT03 = ?"),
                                       {storagePath});
            // Removed from the loaded rows as well, so a later look in this job finds the file as
            // new.
            FMainRows.remove(storagePath);
        }
        TArchiveCatalog* catalog = NewArchiveItem ? NewArchiveItem->Catalog() : nullptr;
        if (!catalog)
            return;
        // The totals are lowered only if the archive's row exists, so a second call for the same
        // path does not subtract the file twice. The size comes from that row, which is read
        // before it is deleted.
        if (auto row = catalog->CIncluded()->FindFile(storagePath)) {
            catalog->Database->ExecSQL(QStringLiteral("DELETE FROM ") + catalog->CIncluded()->TableName
                                           + QStringLiteral(" WHERE FPWT03 = ?"),
                                       {storagePath});
            --Progress.IncludedFiles;
            Progress.IncludedSize -= row->Size;
            CountFile(3, false, row->Size);
        }
    } catch (...) {
    }
}
