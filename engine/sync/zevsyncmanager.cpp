/*
 * Builds the list of files and folders found on two sides (a local folder on the left; a folder, a
 * ZIP archive or an FTP folder on the right) and decides what is to happen to each entry.
 * BuildSyncList loads the recorded rows of earlier runs, then scans the left side, then the right.
 * The scans hand their finds to TakeEntry, which merges right entries into left ones through the
 * list's index, so the left scan has to come first. DecideSyncAction then looks at one entry at a
 * time and only returns an action code; nothing is copied or deleted here. A failed scan ends the
 * build, because an entry that was not seen would look like one that is gone.
 */
#include "sync/zevsyncmanager.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevgeneralprogress.h"
#include "ftp/zevftp.h"
#include "ftp/zevftplist.h"
#include "jobs/backupthread.h"
#include "jobs/unfinishedmark.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profile/zevbfilters.h"
#include "profile/zevstoragepath.h"
#include "zip/ziparchiver.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

constexpr double kMsPerDay = 86400000.0;

// Whole milliseconds between two TDateTime values (rounded: the doubles carry float noise).
int64_t MsBetween(double a, double b)
{
    // The absolute value makes the order of the arguments irrelevant; callers that need to know
    // which date is later compare the doubles themselves.
    return std::llround(std::fabs(a - b) * kMsPerDay);
}

// Packs a date into DOS form, which has two-second steps. SideChanged compares in this form
// because the records keep their dates in it, so finer differences must not count as a change.
uint32_t DosOf(double date)
{
    return pf::TDateTimeToDos(date);
}

// Records hold the packed value as a signed number. The cast keeps its bits: the year sits in the
// top seven bits counted from 1980, so dates from 2044 on are negative as int32_t.
double DateOfDos(int32_t dos)
{
    return pf::DosToTDateTime(uint32_t(dos));
}

// Gives a remote path exactly one form at its ends: "\a\b" becomes "/a/b/", and an empty path
// becomes "/". ScanFTPSide appends names to it directly and relies on the closing slash.
QString WithSlashes(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    return p;
}

// Turns a copy policy into a direction for a pair that PairEqual found different. The dates passed
// in are those after the tolerance, so a pair that differs only in size gets saNone from the two
// date policies.
uint8_t ApplyPolicy(TZEVBCopyPolicy policy, double left, double right, int64_t leftSize, int64_t rightSize)
{
    switch (policy) {
    case optCopyNewer:
    case optCopyOlder: {
        if (MsBetween(left, right) < 1)
            return saNone;
        const bool leftLater = left > right;
        // Comparing the two booleans covers both policies at once. With optCopyOlder and a later
        // left date this is true == false, so the result is saCopyRL and the older right file
        // wins.
        return (leftLater == (policy == optCopyNewer)) ? saCopyLR : saCopyRL;
    }
    case optCopyLarger:
    case optCopySmaller:
        if (leftSize == rightSize)
            return saNone;
        // Same pattern as for the dates: sizes 10 and 20 under optCopySmaller give false == false,
        // which is true, so the smaller left file is copied to the right. Equal sizes have already
        // returned.
        return ((leftSize > rightSize) == (policy == optCopyLarger)) ? saCopyLR : saCopyRL;
    // The fixed directions look at neither dates nor sizes.
    case optCopyLR:
        return saCopyLR;
    case optCopyRL:
        return saCopyRL;
    default:
        return saNone;
    }
}

// The equality test of a file pair; left and right come back as the dates after the tolerance.
bool PairEqual(const TBackupItem* item, const TSyncSortItem* e, double& left, double& right)
{
    const TZEVSyncParams* p = item->SyncParams();
    left = e->LeftDate;
    right = e->RightDate;
    // Depends on the kind of right side only: 1000 for FTP, 2000 for a ZIP archive, 0 for a
    // folder.
    const int64_t tolerance = TZEVSyncManager::RightSideToleranceMs(item);
    // Within the tolerance the right date is replaced by the left one, which also reaches the
    // caller. For a ZIP side, dates 1700 ms apart become the same date, so ApplyPolicy cannot take
    // that rounding for a newer file.
    if (tolerance > 0 && MsBetween(left, right) <= tolerance)
        right = left;
    const int64_t ms = MsBetween(left, right);
    // The division drops the fraction of a second: a setting of 2 accepts differences up to 2999
    // ms. A setting of 0 leaves only the test for less than one millisecond.
    const bool datesEqual = ms < 1 || (p->SyncIgnoreModifiedSecDiff > 0 && ms / 1000 <= p->SyncIgnoreModifiedSecDiff);
    const int64_t sizeDiff = e->LeftSize > e->RightSize ? e->LeftSize - e->RightSize : e->RightSize - e->LeftSize;
    // Both tests must hold. With SyncIgnoreSizeDiff at 0 the sizes have to be the same to the
    // byte.
    return datesEqual && sizeDiff <= p->SyncIgnoreSizeDiff;
}

// A side changed since the last run: no record of it, or its date (at the record's DOS
// resolution) or size differs from the record.
bool SideChanged(const TSyncSortItem* e, bool left)
{
    const bool recExists = left ? e->RecLeftExists : e->RecRightExists;
    const double recDate = left ? e->RecLeftDate : e->RecRightDate;
    // Without usable knowledge of the side the answer is "changed". That is the cautious answer
    // for the deletions in DecideWithCatalog, which need an unchanged file.
    if (!e->HasRecord || !recExists || recDate == 0)
        return true;
    // Both dates go through the same packing, so a file dated 10:00:01 still matches the record
    // that was made from it.
    if (DosOf(left ? e->LeftDate : e->RightDate) != DosOf(recDate))
        return true;
    return (left ? e->LeftSize : e->RightSize) != (left ? e->RecLeftSize : e->RecRightSize);
}

// A name that the job's uploads write before renaming it into place.
bool IsUploadPartName(const QString& name)
{
    // The character 1 stands in for the file name, so splitting at it yields what UploadPartName
    // puts before and after a name. This is worked out once, on the first call.
    static const QStringList parts = TBackupThread::UploadPartName(QStringLiteral("\x01")).split(QChar(1));
    // The strict size test asks for at least one character between the two parts; prefix and
    // suffix alone are no match.
    return parts.size() == 2 && name.size() > parts[0].size() + parts[1].size() && name.startsWith(parts[0])
           && name.endsWith(parts[1]);
}

// The temporary names a copy (".zevbcopy-" and six characters) and a download write beside their
// target: a stopped run can leave them, and they are no files of the folder.
bool IsWorkFileName(const QString& name)
{
    static const QString copyPrefix = QStringLiteral(".zevbcopy-");
    static const QString partSuffix = TZEVFTP::PartialFileName(QString());
    // The copy name must have exactly six characters after the prefix, while the download suffix
    // needs at least one character before it. Other names with the same beginning stay ordinary
    // files.
    return (name.size() == copyPrefix.size() + 6 && name.startsWith(copyPrefix))
           || (name.size() > partSuffix.size() && name.endsWith(partSuffix));
}

void ShowProgress(IZEVGeneralProgress* progress, const QString& text)
{
    // Without a progress object nothing happens, and events are not processed either.
    if (!progress)
        return;
    if (!text.isEmpty())
        progress->SetInfoText(text);
    // Events are processed only on the application's own thread, so a scan running there keeps the
    // interface alive. An empty text leaves the shown text alone but still gets here, which is why
    // the loops call this for each file.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents();
}

// An entry the filters take that no side can hold: left out and counted, named as it is (shown),
// with what the user can do.
void LeaveOutName(TSyncList* list, const QString& reason, const QString& shown, int64_t size)
{
    // The lengths stored below mark where the name lies within the text. If the reason has 10
    // characters, head has 12, and the name starts at offset 12 and runs for shown.size()
    // characters.
    const QString head = reason + QStringLiteral(": ");
    list->LeftOut.append({head + shown + QStringLiteral(" (") + ZEVTranslate("rename it, or exclude it in the filters")
                              + QLatin1Char(')'),
                          size, head.size(), shown.size()});
}

} // namespace

// ---- the list -----------------------------------------------------------------------------------

void TSyncList::AddItem(TSyncSortItem* entry, bool index)
{
    AddItem(entry, index, entry->RelativePath());
}

// The list takes ownership of the entry. Only indexed entries can be found again by Find; a second
// entry indexed under the same path would replace the first in the index while both stay in the
// list.
void TSyncList::AddItem(TSyncSortItem* entry, bool index, const QString& relativePath)
{
    FItems.emplace_back(entry);
    if (index)
        FIndex.insert(relativePath, TSyncHashObject{entry});
}

// Returns null for a path that is not indexed. TakeEntry indexes left entries only, so an entry
// known from the right side alone is not found here.
TSyncSortItem* TSyncList::Find(const QString& relativePath) const
{
    const auto it = FIndex.constFind(relativePath);
    return it == FIndex.constEnd() ? nullptr : it->Item;
}

// The index is cleaned first: its values are plain pointers to the entries, and the predicate
// reads through them, so they must still exist. The predicate is run once per indexed entry here
// and again for the owned ones, so it must answer the same both times.
void TSyncList::RemoveItems(const std::function<bool(const TSyncSortItem*)>& leave)
{
    for (auto it = FIndex.begin(); it != FIndex.end();)
        it = leave(it->Item) ? FIndex.erase(it) : std::next(it);
    std::erase_if(FItems, [&](const std::unique_ptr<TSyncSortItem>& e) { return leave(e.get()); });
}

void TSyncList::Clear()
{
    // The index points into FItems, and entries point into Records through their Record field, so
    // the three are emptied together. Pointers obtained from the list earlier are no longer valid
    // after this.
    FIndex.clear();
    FItems.clear();
    Warnings.clear();
    LeftOut.clear();
    WorkFiles.clear();
    ScanError.clear();
    ScanOpenError = 0;
    LeftRootMissing = RightRootMissing = false;
    Records.clear();
    RecordsComplete = false;
}

// Folders come before files, then entries are ordered by parent folder and name, with case
// counting. Files directly in the root have an empty RelFolder and so precede those of "a\".
bool TSyncList::CompareItems(const TSyncSortItem* a, const TSyncSortItem* b)
{
    if (a->IsFolder != b->IsFolder)
        return a->IsFolder > b->IsFolder;
    const int folder = a->RelFolder.compare(b->RelFolder, Qt::CaseSensitive);
    if (folder != 0)
        return folder < 0;
    return a->Name.compare(b->Name, Qt::CaseSensitive) < 0;
}

void TSyncList::Sort()
{
    // Entries that compare equal keep the order in which the scans added them.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const auto& a, const auto& b) { return CompareItems(a.get(), b.get()); });
}

// ---- paths of an item -----------------------------------------------------------------------------

QString TZEVSyncManager::LeftRoot(const TBackupItem* item)
{
    // The closing backslash lets callers append a relative path without a separator, and the scans
    // build their paths that way.
    return IncludeTrailingBackslash(item->FolderParams()->RealPath);
}

QString TZEVSyncManager::RightRoot(const TBackupItem* item)
{
    // An archive is a file, so its path must stay without a closing backslash.
    const QString path = item->FolderParams2()->RealPath;
    return RightIsZip(item) ? path : IncludeTrailingBackslash(path);
}

QString TZEVSyncManager::FTPRoot(const TBackupItem* item)
{
    return WithSlashes(item->FTPParams()->FTPPath);
}

bool TZEVSyncManager::RightIsZip(const TBackupItem* item)
{
    // Only a local pair can have an archive on the right, so FileType is ignored for FTP jobs.
    return item->SyncParams()->SyncType == syncLocalLocal && item->FolderParams2()->FileType == ftFile;
}

bool TZEVSyncManager::RightIsFTP(const TBackupItem* item)
{
    return item->SyncParams()->SyncType == syncLocalFTP;
}

// Converts a file's time to a TDateTime in local time. 25569 is the day number of 1970-01-01 in
// that count. For tv_sec 86400 at an offset of 3600 seconds the result is 1 + 0.041667 + 25569 =
// 25570.041667.
double TZEVSyncManager::LocalDate(const struct timespec& ts)
{
    struct tm tm {};
    const time_t t = ts.tv_sec;
    long offset = 0;
    // The offset is the one in force at the file's own time, so summer time is taken into account
    // for each file. If the conversion fails, the offset stays 0 and the date is in UTC.
    if (::localtime_r(&t, &tm))
        offset = tm.tm_gmtoff;
    return double(int64_t(ts.tv_sec) + offset) / 86400.0 + 25569.0 + double(ts.tv_nsec) / 86400e9;
}

int64_t TZEVSyncManager::RightSideToleranceMs(const TBackupItem* item)
{
    if (RightIsFTP(item))
        return 1000;
    // DOS times of ZIP entries have 2-second steps.
    return RightIsZip(item) ? 2000 : 0;
}

bool TZEVSyncManager::IsSafeRelativePath(const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('\\')) || relativePath.startsWith(QLatin1Char('/'))
        || IsUnsafeStoredPath(relativePath))
        return false;
    // No empty or "." steps ("a\\\\b", ".\\a") and no "/" inside a step: each step is one name
    // here, a path the key of one file on both sides (another spelling of a name the other side
    // lists would be a second file, and one side's copy would replace the other's). A first step
    // "X:" is a drive; "x:y" is a name.
    const QStringList steps = relativePath.split(QLatin1Char('\\'));
    // Only the first step is tested, and only at a length of two: "C:" is refused, while "C:x"
    // passes this test as a name.
    if (steps.first().size() == 2 && pf::HasDrivePrefix(steps.first()))
        return false;
    // The loop lets an empty last step through and leaves it to the return below. "a\b" passes
    // both; "a\" splits into "a" and an empty step, passes the loop and is refused at the end.
    for (int i = 0; i < steps.size(); ++i)
        if ((steps[i].isEmpty() && i != steps.size() - 1) || steps[i] == QLatin1String(".")
            || steps[i].contains(QLatin1Char('/')))
            return false;
    return !steps.last().isEmpty();
}

// ---- validation -----------------------------------------------------------------------------------

void TZEVSyncManager::ValidateSyncItem(TBackupSet*, TBackupItem* item, QString& message,
                                       const QTranslator* translator)
{
    // An empty message on return means the item passed. Each failed check sets the text and
    // returns, so the first problem found is the one reported.
    message.clear();
    auto tr = [&](const char* text) { return ZEVTranslate(text, translator); };
    const TZEVFolderParams* left = item->FolderParams();
    const TZEVFolderParams* right = item->FolderParams2();
    const TZEVSyncParams* sync = item->SyncParams();
    const QString leftPath = left->RealPath;
    if (leftPath.isEmpty()) {
        message = tr("Left path is empty");
        return;
    }
    if (!IsValidPath(leftPath, true)) {
        message = tr("Left path is invalid.");
        return;
    }
    // The folder is checked with the login data of its own side; a non-zero code is turned into
    // text for the user.
    int code = CheckDirectory(leftPath, false, false, true, left->NetLogin, QString::fromUtf8(left->NetUserName),
                              left->GetNetPassword(), left->NetLoginTryCurrent, translator);
    if (code != 0) {
        message = tr("Left path: ") + ErrorCodeToText(code, translator);
        return;
    }
    const QString rightPath = right->RealPath;
    // For FTP only the presence of a path is checked; no connection is made at this point.
    if (sync->SyncType == syncLocalFTP) {
        if (item->FTPParams()->FTPPath.isEmpty()) {
            message = tr("Right path is empty.");
            return;
        }
    } else {
        if (rightPath.isEmpty()) {
            message = tr("Right path is empty.");
            return;
        }
        if (!IsValidPath(rightPath, true)) {
            message = tr("Right path is invalid.");
            return;
        }
        if (right->FileType == ftFolder) {
            code = CheckDirectory(rightPath, false, false, true, right->NetLogin, QString::fromUtf8(right->NetUserName),
                                  right->GetNetPassword(), right->NetLoginTryCurrent, translator);
            if (code != 0) {
                message = tr("Right path: ") + ErrorCodeToText(code, translator);
                return;
            }
        } else {
            // The archive itself need not exist yet, only its folder: "C:\b\x.zip" is tested as
            // "C:\b\". Without any backslash lastIndexOf gives -1, the folder becomes empty and
            // the path is rejected.
            const QString folder = rightPath.left(rightPath.lastIndexOf(QLatin1Char('\\')) + 1);
            if (folder.isEmpty() || !DirectoryExistsLong(folder)) {
                message = tr("Right path does not exist.");
                return;
            }
        }
        // Names compare exactly here: folders differing in case are two folders.
        if (IncludeTrailingBackslash(leftPath) == IncludeTrailingBackslash(rightPath)) {
            message = tr("Left and right path are the same.");
            return;
        }
    }
    if (!sync->SyncUpdateLR && !sync->SyncUpdateRL && !sync->SyncCopyLR && !sync->SyncCopyRL && !sync->SyncDeleteLR
        && !sync->SyncDeleteRL)
        message = tr("No action selected.");
}

// ---- scans ------------------------------------------------------------------------------------------

struct TZEVSyncManager::TScan {
    // One TScan serves both sides of a build and is passed down through the recursion of the
    // scans.
    TBackupSet* Profile = nullptr;
    TBackupItem* Item = nullptr;
    // These two decide in TakeEntry which files enter the list: those the filters take, those they
    // refuse, or both.
    bool WithExcluded = false, WithIncluded = true;
    IZEVGeneralProgress* Progress = nullptr;
    const std::atomic<bool>* Cancel = nullptr;
    TSyncList* List = nullptr;
    // The filters are loaded once, but their BasePath is set anew before each side is scanned,
    // since the sides have different roots.
    TZEVBFilterOptionsList Filters;
    bool UseCatalog = false;
    // What the comparison and the filters need of an entry's lstat.
    struct Found {
        QString Name;
        mode_t Mode;
        int64_t Size;
        struct timespec Modified;
        // Why no side can hold the name as it is (then Raw is its path's bytes), or null.
        const char* Unfit = nullptr;
        QByteArray Raw;
    };
    // The files of the folder being scanned (taken before its subfolders are entered).
    std::vector<Found> Files;

    // Without a flag a scan cannot be cancelled. The scans poll this between entries, so a stop
    // takes effect at the next one.
    bool Cancelled() const { return Cancel && Cancel->load(); }
};

// The caller owns the new entry until it is handed to TSyncList::AddItem.
TSyncSortItem* TZEVSyncManager::NewSyncSortItem()
{
    return new TSyncSortItem();
}

TSyncSortItem* TZEVSyncManager::FindSortItem(const TSyncList* list, const QString& relativePath)
{
    return list ? list->Find(relativePath) : nullptr;
}

void TZEVSyncManager::ClearSyncList(TSyncList* list)
{
    if (list)
        list->Clear();
}

// Copies the recorded state of the last run into a new entry. Without a catalog or a row the entry
// keeps its defaults, and SideChanged then counts both sides as changed.
void TZEVSyncManager::LoadSyncState(TScan& scan, TSyncSortItem* entry, const QString& relativePath) const
{
    if (!scan.UseCatalog)
        return;
    const auto it = scan.List->Records.constFind(relativePath);
    if (it == scan.List->Records.constEnd())
        return;
    entry->HasRecord = true;
    // This points into the list's own Records, so they must not be altered while entries exist.
    // BuildSyncList fills them completely before the first scan.
    entry->Record = &it.value();
    entry->RecLeftExists = it->LeftExists;
    entry->RecRightExists = it->RightExists;
    entry->RecLeftSize = it->LeftSize;
    entry->RecRightSize = it->RightSize;
    entry->RecLeftDate = DateOfDos(it->LeftDate);
    entry->RecRightDate = DateOfDos(it->RightDate);
    entry->LastSyncTime = DateOfDos(it->LastSync);
}

// Adds one find of a scan to the list, or completes the left entry of the same path. For a file on
// both sides the left scan creates the entry and the right scan only fills in the right fields.
void TZEVSyncManager::TakeEntry(TScan& scan, bool isLeft, const QString& relFolder, const QString& name, bool isFolder,
                                int64_t size, double date, uint8_t included, const QString& reason, int excluded)
{
    // For example, with only WithExcluded set, a file the filters take is dropped here.
    if (!((scan.WithIncluded && included) || (scan.WithExcluded && !included)))
        return;
    const QString relativePath = relFolder + name;
    TSyncSortItem* e = nullptr;
    bool fresh = false;
    // Only the right side looks for a partner. Files found on the left always start a new entry,
    // which is why the left side has to be scanned before the right.
    if (!isLeft) {
        e = scan.List->Find(relativePath);
        // A file on one side and a folder on the other stay two entries.
        if (e && (e->IsFolder != 0) != isFolder)
            e = nullptr;
    }
    if (!e) {
        e = NewSyncSortItem();
        e->RelFolder = relFolder;
        e->Name = name;
        e->IsFolder = isFolder ? 1 : 0;
        fresh = true;
    }
    // For a pair this is set a second time, so the filters' answer for the right file is the one
    // that stays.
    e->Included = included;
    // The explanation of the exclusion is kept only when there is a progress object.
    if (!included && scan.Progress) {
        e->Reason = reason;
        e->Excluded = excluded;
    }
    if (isLeft) {
        e->LeftExists = 1;
        // Folders carry neither size nor date, so they cannot differ in them; only their existence
        // on a side counts.
        e->LeftSize = isFolder ? 0 : size;
        e->LeftDate = isFolder ? 0 : date;
    } else {
        e->RightExists = 1;
        e->RightSize = isFolder ? 0 : size;
        e->RightDate = isFolder ? 0 : date;
    }
    if (fresh) {
        // A pair already got its record when the left file was added; the record covers both
        // sides.
        if (!isFolder)
            LoadSyncState(scan, e, relativePath);
        // Right-only entries are added without an index entry, so a later right entry can never be
        // merged into one of them.
        scan.List->AddItem(e, isLeft, relativePath);
    }
}

// Lists one folder, takes its files, then calls itself for each subfolder. False means a read
// error, described in ScanError. Cancelling returns true with a partial list, so the caller has to
// check its own flag before using the result.
bool TZEVSyncManager::ScanLocalSide(TScan& scan, const QString& folder, const QString& relFolder, bool isLeft)
{
    ShowProgress(scan.Progress, ZEVTranslate("Scanning: ") + folder);
    // A side's root is reached from "/" under the link rule; a folder below it as the listing
    // showed it, never through a link at its name.
    const QByteArray native = pf::NativePathBytes(folder);
    const int fd = native.isEmpty()     ? -1
                   : relFolder.isEmpty() ? pf::OpenJobFolder(QFile::decodeName(native))
                                         : ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // A root refused under the link rule is said as such.
    const bool refused = fd < 0 && relFolder.isEmpty() && errno == ELOOP;
    // Once fdopendir succeeds, the stream owns the descriptor and closedir closes it too. Only on
    // failure does it have to be closed by hand.
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        scan.List->ScanError = ZEVTranslate("Cannot read directory") + QLatin1Char(' ') + folder
                               + (refused ? QStringLiteral(" (") + ZEVTranslate("a link on its way belongs to another account")
                                                + QLatin1Char(')')
                                          : QString());
        return false;
    }
    // This buffer is shared by all levels of the recursion, which works because the file loop is
    // finished before a subfolder clears it. The folders are still being walked during the
    // recursion and therefore need a vector of their own at each level.
    std::vector<TScan::Found>& files = scan.Files;
    files.clear();
    std::vector<TScan::Found> folders;
    const QByteArray folderBytes = native.endsWith('/') ? native : native + '/';
    // An entry the filters take whose name no side can hold: left out and counted, named as it is.
    const auto leaveOut = [&](const TScan::Found& f, bool isFolder) {
        LeaveOutName(scan.List, ZEVTranslate(f.Unfit), pf::ShownRawPath(f.Raw), isFolder ? 0 : f.Size);
    };
    bool ok = true;
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it
    // must be 0 before each call.
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        const char* raw = d->d_name;
        if (!std::strcmp(raw, ".") || !std::strcmp(raw, ".."))
            continue;
        const size_t length = std::strlen(raw);
        // An ASCII name reads back as it is; any other must survive the round trip.
        const bool ascii = std::all_of(raw, raw + length, [](char c) { return uchar(c) < 0x80; });
        const QString name = ascii ? QString::fromLatin1(raw, qsizetype(length)) : QFile::decodeName(QByteArray(raw));
        // A name no side can hold as it is is judged once the filters took its entry (below).
        const char* unfit = nullptr;
        // Decoding and encoding must give back the same bytes; otherwise the name in the list
        // would not lead to this file again. A backslash is refused because it separates the steps
        // of a relative path.
        if (!ascii && (QFile::encodeName(name) != QByteArray(raw) || name.contains(QChar::ReplacementCharacter)))
            unfit = "Skipping a name that is not valid UTF-8";
        else if (name.contains(QLatin1Char('\\')))
            unfit = "Skipping a name that holds \"\\\"";
        const QByteArray rawPath = unfit ? folderBytes + raw : QByteArray();
        const QString shown = unfit ? pf::ShownRawPath(rawPath) : folder + name;
        struct stat st;
        // The entry is examined relative to the open folder, without following a link. A failure
        // ends the whole scan: skipping the entry would make it look missing on this side, and the
        // other side's file could then be deleted or copied over.
        if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            scan.List->ScanError = ZEVTranslate("Cannot read") + QLatin1Char(' ') + shown;
            ok = false;
            break;
        }
        auto found = [&](const struct stat& of) {
            return TScan::Found{name, of.st_mode, int64_t(of.st_size), of.st_mtim, unfit, rawPath};
        };
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(found(st));
        } else if (S_ISLNK(st.st_mode)) {
            // A link is taken as the file it points at; links to folders are never entered.
            struct stat target;
            // This second call follows the link. A dangling link and one to a folder both end here
            // with a warning; otherwise size and date are those of the target.
            if (::fstatat(fd, raw, &target, 0) != 0 || !S_ISREG(target.st_mode)) {
                scan.List->Warnings << ZEVTranslate("Skipping a link that is not a file") + QStringLiteral(": ") + shown;
                continue;
            }
            files.push_back(found(target));
        } else if (S_ISREG(st.st_mode)) {
            // A name that cannot be held goes on to the filters. Of the others, copy work files
            // are collected in WorkFiles, and the remaining temporary names are dropped without a
            // message.
            if (unfit)
                files.push_back(found(st));
            else if (pf::IsCopyWorkFileName(name))
                scan.List->WorkFiles << folder + name;
            else if (!IsWorkFileName(name))
                files.push_back(found(st));
        } else {
            scan.List->Warnings << ZEVTranslate("Skipping a special file") + QStringLiteral(": ") + shown;
        }
        // The calls in the loop body may have left a value in errno, which the test after the loop
        // would take for a read error.
        errno = 0;
    }
    // A listing that broke off is an error, not a shorter folder, for the same reason as a failed
    // fstatat.
    if (ok && errno != 0) {
        scan.List->ScanError = ZEVTranslate("Cannot read directory") + QLatin1Char(' ') + folder;
        ok = false;
    }
    ::closedir(dir);
    if (!ok)
        return false;

    for (const TScan::Found& f : files) {
        if (scan.Cancelled())
            return true;
        ShowProgress(scan.Progress, QString());
        TZEVBFileProperties props;
        props.Path = folder + f.Name;
        props.Size = f.Size;
        props.Date = LocalDate(f.Modified);
        props.Attributes = pf::AttributesFromMode(f.Mode, f.Name);
        QString reason;
        int excluded = 0;
        const uint8_t included = IsFileIncluded(&scan.Filters, props, reason, excluded);
        // Judged after the filters so that a file the user excluded anyway is not reported.
        if (f.Unfit) {
            if (included)
                leaveOut(f, false);
            continue;
        }
        TakeEntry(scan, isLeft, relFolder, f.Name, false, f.Size, props.Date, included, reason, excluded);
    }
    // The left folder's setting governs subfolders for both sides; the ZIP and FTP scans read the
    // same field.
    if (!scan.Item->FolderParams()->SubFolders)
        return true;
    for (const TScan::Found& f : folders) {
        if (scan.Cancelled())
            return true;
        const QString path = folder + f.Name + QLatin1Char('\\');
        QString reason;
        int excluded = 0;
        // A folder the filters refuse is skipped with all it holds, so none of its files appear in
        // the list, not even as excluded ones.
        if (!IsFolderIncluded(&scan.Filters, path, LocalDate(f.Modified), pf::AttributesFromMode(f.Mode, f.Name),
                              scan.Filters.BasePath, reason, excluded))
            continue;
        if (f.Unfit) {
            leaveOut(f, true);
            continue;
        }
        // Folders reach this point only when taken, hence the 1. If only excluded files are
        // wanted, TakeEntry drops the folder but the scan still enters it to find them.
        TakeEntry(scan, isLeft, relFolder, f.Name, true, 0, 0, 1, QString(), 0);
        if (!ScanLocalSide(scan, path, relFolder + f.Name + QLatin1Char('\\'), isLeft))
            return false;
    }
    return true;
}

// Reads the archive's directory as the right side. An archive that does not exist yet is no error:
// the right side is empty and RightRootMissing says why.
bool TZEVSyncManager::ScanZipSide(TScan& scan, const QString& zipFile)
{
    if (!FileExistsLong(zipFile)) {
        scan.List->RightRootMissing = true;
        return true;
    }
    ShowProgress(scan.Progress, ZEVTranslate("Scanning: ") + zipFile);
    // Read through its folder reached from "/" under the link rule and held, never through a link
    // at its name; by its name only where no other account may write on the folder's way.
    const QString cannotOpen = ZEVTranslate("[ZIP] Cannot open archive: ") + zipFile;
    pf::THeldFolder held;
    if (!held.Reach(pf::NativePath(ExcludeTrailingBackslash(FolderOfPath(zipFile))))) {
        scan.List->ScanError = cannotOpen + QStringLiteral(" (") + ToldFolderRefusal(errno) + QLatin1Char(')');
        return false;
    }
    if (held.Path().isEmpty() && pf::OthersMayWriteOnTheWay(held.Fd())) {
        scan.List->ScanError = cannotOpen + QStringLiteral(" (") + TUnfinishedMark::NoHeldPathsReason() + QLatin1Char(')');
        return false;
    }
    TZipArchiver zip;
    // With a held path the archive is opened by that folder plus its own file name, so "x.zip" of
    // "C:\b\x.zip" is appended to it. Without one the full name is used.
    zip.SetFileName(held.Path().isEmpty() ? zipFile
                                          : IncludeTrailingBackslash(pf::WindowsPath(held.Path()))
                                                + zipFile.mid(zipFile.lastIndexOf(QLatin1Char('\\')) + 1));
    zip.SetZip64Mode(zmAuto);
    // A damaged archive is never repaired here: the entries a rebuild lost would read as deleted.
    zip.SetRebuildDamaged(false);
    try {
        zip.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
    } catch (...) {
        scan.List->ScanError = cannotOpen;
        // Kept beside the message so that the caller can also see the system's reason for the
        // failed opening.
        scan.List->ScanOpenError = zip.LastSystemError();
        return false;
    }
    const bool subFolders = scan.Item->FolderParams()->SubFolders;
    bool ok = true;
    try {
        TZAArchiveItem entry;
        for (bool found = zip.FindFirst(QStringLiteral("*.*"), entry, 0xFF); found && !scan.Cancelled();
             found = zip.FindNext(entry)) {
            // Folder entries of the archive are passed over, so no folder in the list ever gets a
            // right side from a ZIP.
            if (entry.EntryFile.isEmpty() || (entry.Attributes & faDirectory))
                continue;
            const QString folder = entry.EntryFolder;
            if (!folder.isEmpty() && !subFolders)
                continue;
            const QString rel = folder + entry.EntryFile;
            if (!IsSafeRelativePath(rel)) {
                scan.List->Warnings << ZEVTranslate("Skipping an unsafe name in the archive") + QStringLiteral(": ")
                                           + rel;
                continue;
            }
            ShowProgress(scan.Progress, QString());
            TZEVBFileProperties props;
            props.Path = rel;
            props.Size = int64_t(entry.UnpackedSize);
            // The packed form has the date in the upper 16 bits and the time in the lower, the
            // same layout the records use.
            props.Date = DateOfDos(int32_t(uint32_t(entry.DosDate) << 16 | entry.DosTime));
            props.Attributes = entry.Attributes;
            QString reason;
            int excluded = 0;
            const uint8_t included = IsFileIncluded(&scan.Filters, props, reason, excluded);
            TakeEntry(scan, false, folder, entry.EntryFile, false, props.Size, props.Date, included, reason, excluded);
        }
    } catch (...) {
        scan.List->ScanError = cannotOpen;
        // An archive that fails halfway is a failed scan; the entries read so far must not pass
        // for the full content. The archive is still closed below.
        ok = false;
    }
    zip.CloseArchive();
    return ok;
}

// Lists one remote folder, takes its files, then calls itself for the subfolders. Each call
// changes to the full path, which starts at "/", so there is no need to go back up after a
// subfolder.
bool TZEVSyncManager::ScanFTPSide(TScan& scan, TZEVFTP* session, const QString& remoteFolder, const QString& relFolder)
{
    const QString backslashName = QStringLiteral("[FTP] ") + ZEVTranslate("Skipping a name that holds \"\\\"");
    ShowProgress(scan.Progress, ZEVTranslate("Scanning: ") + remoteFolder);
    session->SetTransferType(0);
    if (!session->ChangeDir(remoteFolder) || !session->List(true)) {
        scan.List->ScanError = QStringLiteral("[FTP] ") + ZEVTranslate("Cannot read directory") + QLatin1Char(' ')
                               + remoteFolder;
        if (!session->LastError().isEmpty())
            scan.List->ScanError += QStringLiteral(" (") + session->LastError() + QLatin1Char(')');
        return false;
    }
    TZEVFTPList listing;
    listing.Assign(*session->Listing());
    QStringList folders;
    QList<QDateTime> folderTimes;
    for (int i = 0; i < listing.Count(); ++i) {
        if (scan.Cancelled())
            return true;
        const TZEVFTPListItem* entry = listing.GetItem(i);
        if (entry->Name == QLatin1String(".") || entry->Name == QLatin1String(".."))
            continue;
        // The side file of an upload that did not finish is no file of the folder.
        if (entry->Kind != 0 && IsUploadPartName(entry->Name))
            continue;
        // A name holding a backslash would be another path here: judged once the filters took it.
        const bool unfit = entry->Name.contains(QLatin1Char('\\'));
        // Any other name that cannot become a step of a relative path, such as one with a slash,
        // is left out before the filters are asked.
        if (!unfit && (entry->Name.contains(QLatin1Char('/')) || !IsSafeRelativePath(relFolder + entry->Name))) {
            // Not synchronised, and the run says so by its result too.
            const QString head = QStringLiteral("[FTP] ") + ZEVTranslate("Skipping an unsafe remote name") + QStringLiteral(": ");
            scan.List->LeftOut.append({head + remoteFolder + entry->Name, entry->Kind == 0 ? 0 : qMax<qint64>(entry->Size, 0),
                                       head.size(), remoteFolder.size() + entry->Name.size()});
            continue;
        }
        // Folders are set aside with their times and entered only after the loop, since each of
        // them makes the session list another directory.
        if (entry->Kind == 0) {
            folders << entry->Name;
            folderTimes << entry->Modified;
            continue;
        }
        ShowProgress(scan.Progress, QString());
        TZEVBFileProperties props;
        props.Path = remoteFolder + entry->Name;
        // A negative size from the listing counts as 0, so it cannot upset size comparisons.
        props.Size = qMax<qint64>(entry->Size, 0);
        // An entry without a valid time gets the date 0.
        props.Date = entry->Modified.isValid() ? pf::DateTimeToTDateTime(entry->Modified) : 0;
        props.IsFTP = 1;
        QString reason;
        int excluded = 0;
        const uint8_t included = IsFileIncluded(&scan.Filters, props, reason, excluded);
        if (unfit) {
            if (included)
                LeaveOutName(scan.List, backslashName, remoteFolder + entry->Name, props.Size);
            continue;
        }
        TakeEntry(scan, false, relFolder, entry->Name, false, props.Size, props.Date, included, reason, excluded);
    }
    if (!scan.Item->FolderParams()->SubFolders)
        return true;
    for (int i = 0; i < folders.size(); ++i) {
        if (scan.Cancelled())
            return true;
        const QString remote = remoteFolder + folders[i] + QLatin1Char('/');
        // The folder filter gets the path with backslashes, matching the BasePath that
        // BuildSyncList converted the same way: "/a/b/" is judged as "\a\b\".
        QString local = remote;
        local.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QString reason;
        int excluded = 0;
        const double date = folderTimes[i].isValid() ? pf::DateTimeToTDateTime(folderTimes[i]) : 0;
        if (!IsFolderIncluded(&scan.Filters, local, date, 0, scan.Filters.BasePath, reason, excluded))
            continue;
        if (folders[i].contains(QLatin1Char('\\'))) {
            LeaveOutName(scan.List, backslashName, remoteFolder + folders[i], 0);
            continue;
        }
        TakeEntry(scan, false, relFolder, folders[i], true, 0, 0, 1, QString(), 0);
        if (!ScanFTPSide(scan, session, remote, relFolder + folders[i] + QLatin1Char('\\')))
            return false;
    }
    return true;
}

// Returns 0 with a sorted list or 1 with ScanError set. A missing root is not a failure: it sets a
// flag and leaves that side empty, so callers must look at the flags before acting on entries that
// seem gone. A cancelled build can return 0 with a partial list.
int TZEVSyncManager::BuildSyncList(TBackupSet* profile, TBackupItem* item, bool withExcluded, bool withIncluded,
                                   TZEVFTP* ftpSession, IZEVGeneralProgress* progress,
                                   const std::atomic<bool>& cancelFlag, TSyncList* list)
{
    ClearSyncList(list);
    TScan scan;
    scan.Profile = profile;
    scan.Item = item;
    scan.WithExcluded = withExcluded;
    scan.WithIncluded = withIncluded;
    scan.Progress = progress;
    scan.Cancel = &cancelFlag;
    scan.List = list;
    scan.UseCatalog = item->SyncParams()->UseSyncCatalog;
    // The records must be in place before the first scan, because TakeEntry looks them up as it
    // creates file entries.
    if (scan.UseCatalog && profile) {
        // The item's recorded rows, read once.
        TZEVBMainCatalog& catalog = profile->MainCatalog();
        if (!catalog.Database)
            catalog.OpenMainCatalog();
        if (catalog.Database) {
            auto query = catalog.Database->OpenQuery(QStringLiteral("SELECT * FROM ") + catalog.SyncTable.TableName
                                                         + QStringLiteral(" WHERE FPWT04=?"),
                                                     {QString::fromUtf8(item->ItemID)});
            bool unique = true;
            const TZEVBSyncColumns columns = TZEVBFileCatalog::SyncColumns(query.get());
            while (auto row = catalog.SyncTable.ReadSyncRow(query.get(), true, columns)) {
                const qsizetype before = list->Records.size();
                const QString path = row->Path;
                list->Records.insert(path, std::move(*row));
                // If inserting did not make the map larger, the path was already there and the
                // later row replaced the earlier one.
                unique = unique && list->Records.size() != before;
                query->Next();
            }
            // Set only when every path was read once and the query ran to its end. If the database
            // cannot be opened it stays false, as Clear left it.
            list->RecordsComplete = unique && query->Finished();
        }
    }
    if (profile)
        profile->GetItemFilterOptions(item, scan.Filters);

    const QString left = LeftRoot(item);
    scan.Filters.BasePath = left;
    if (!DirectoryExistsLong(left))
        list->LeftRootMissing = true;
    else if (!ScanLocalSide(scan, left, QString(), true))
        return 1;

    bool ok = true;
    if (RightIsFTP(item)) {
        // Without a session the right side is not scanned, and the list holds the left side only.
        if (ftpSession) {
            const QString root = FTPRoot(item);
            QString base = root;
            base.replace(QLatin1Char('/'), QLatin1Char('\\'));
            scan.Filters.BasePath = base;
            ok = ScanFTPSide(scan, ftpSession, root, QString());
        }
    } else if (RightIsZip(item)) {
        // Paths inside an archive are relative already, so there is no base to remove.
        scan.Filters.BasePath.clear();
        ok = ScanZipSide(scan, RightRoot(item));
    } else {
        const QString right = RightRoot(item);
        scan.Filters.BasePath = right;
        if (!DirectoryExistsLong(right))
            list->RightRootMissing = true;
        else
            ok = ScanLocalSide(scan, right, QString(), false);
    }
    if (!ok)
        return 1;
    // Needs both sides complete, since it looks for entries that exist on one side only. It runs
    // before the sort, which then has only the remaining entries to order.
    if (!RightIsFTP(item) && !RightIsZip(item))
        LeaveOutNamesADiskCannotHold(list, left, RightRoot(item));
    list->Sort();
    return 0;
}

void TZEVSyncManager::LeaveOutNamesADiskCannotHold(TSyncList* list, const QString& left, const QString& right)
{
    // Each side's file system tells whether it holds names with " * : < > ? \ | (FAT, exFAT, SMB
    // and NTFS with windows_names do not); nothing is written there to find out.
    const auto refuses = [](const QString& root, bool missing) {
        // A root that does not exist or cannot be opened counts as holding all names, so nothing
        // is left out on its account.
        const int fd = missing ? -1 : pf::OpenJobFolder(pf::NativePath(root));
        const bool refused = fd >= 0 && pf::DiskRefusesWindowsNames(fd);
        if (fd >= 0)
            ::close(fd);
        return refused;
    };
    const bool leftRefuses = refuses(left, list->LeftRootMissing);
    const bool rightRefuses = refuses(right, list->RightRootMissing);
    if (!leftRefuses && !rightRefuses)
        return;
    // An entry on one side only that the other side's disk cannot hold: left out and counted as a
    // name no side can hold, shown as the preview and the log name it.
    const auto cannotGo = [&](const TSyncSortItem* e) {
        // Files and folders present on both sides stay in the list, as both disks evidently hold
        // the name.
        const bool toRight = e->LeftExists && !e->RightExists && rightRefuses;
        const bool toLeft = e->RightExists && !e->LeftExists && leftRefuses;
        return (toRight || toLeft) && pf::DiskRefusesName(EINVAL, QString(e->RelativePath()).replace(QLatin1Char('\\'), QLatin1Char('/')));
    };
    // All reports are written before anything is removed, because RemoveItems destroys the entries
    // whose names and sizes are read here.
    for (int i = 0; i < list->Count(); ++i) {
        const TSyncSortItem* e = list->Items(i);
        if (cannotGo(e))
            LeaveOutName(list, ZEVTranslate("The other side's disk cannot hold its name"),
                         pf::NativePath((e->LeftExists ? left : right) + e->RelativePath()),
                         e->IsFolder ? 0 : (e->LeftExists ? e->LeftSize : e->RightSize));
    }
    list->RemoveItems(cannotGo);
}

// ---- decisions ----------------------------------------------------------------------------------

uint8_t TZEVSyncManager::DecideSyncAction(const TBackupSet* profile, const TBackupItem* item,
                                          const TSyncSortItem* entry) const
{
    // The two ways read different switches: the NoCat settings apply only when no catalog is used.
    return item->SyncParams()->UseSyncCatalog ? DecideWithCatalog(profile, item, entry)
                                              : DecideWithoutCatalog(profile, item, entry);
}

// Decides by comparing each side with its record of the last run, which shows which side changed.
// For entries on one side only, copying is tried before deleting, so a deletion needs the copy
// switch to be off. Folders have no record and may be deleted without that proof.
uint8_t TZEVSyncManager::DecideWithCatalog(const TBackupSet*, const TBackupItem* item, const TSyncSortItem* e) const
{
    const TZEVSyncParams* p = item->SyncParams();
    if (e->LeftExists && !e->RightExists) {
        if (p->SyncCopyLR)
            return saCopyLR;
        // A file goes only when it was on the right at the last run and is unchanged on the left.
        if (p->SyncDeleteRL && (e->IsFolder || (e->RecRightExists && !SideChanged(e, true))))
            return saDeleteLeft;
        return saNone;
    }
    if (e->RightExists && !e->LeftExists) {
        if (p->SyncCopyRL)
            return saCopyRL;
        if (p->SyncDeleteLR && (e->IsFolder || (e->RecLeftExists && !SideChanged(e, false))))
            return saDeleteRight;
        return saNone;
    }
    // A folder on both sides needs nothing, and an entry that exists on neither side cannot be
    // acted on.
    if (e->IsFolder || !e->LeftExists)
        return saNone;
    double left = 0, right = 0;
    // An equal pair ends here whatever the records say. From here on left and right are the dates
    // after the tolerance.
    if (PairEqual(item, e, left, right))
        return saEqual;
    const bool leftChanged = SideChanged(e, true);
    bool rightChanged = SideChanged(e, false);
    // Example: the last run ended at 10:00:00 and the server shows 10:00:30 with the recorded
    // size. The 30000 ms are below 60000, so the new date is put down to the upload. A different
    // size still counts as a change.
    if (rightChanged && RightIsFTP(item) && e->HasRecord && e->LastSyncTime != 0 && e->RecRightExists
        && e->RightSize == e->RecRightSize && MsBetween(e->RightDate, e->LastSyncTime) < 60000) {
        // Our own upload: the server stamped it when it arrived.
        rightChanged = false;
        // If the left file did not change either, only the server's stamp differs, and the pair
        // counts as equal.
        if (!leftChanged)
            return saEqual;
    }
    TZEVBCopyPolicy policy;
    // Each case has its own switch and policy. The policy still picks the direction: a change on
    // the left alone with optCopyRL copies the right file back over it.
    if (leftChanged && rightChanged) {
        if (!p->SyncUpdateBothChanged)
            return saNone;
        policy = p->CopyPolicyBothChanged;
    } else if (leftChanged) {
        if (!p->SyncUpdateLR)
            return saNone;
        policy = p->CopyPolicyLeftChanged;
    } else if (rightChanged) {
        if (!p->SyncUpdateRL)
            return saNone;
        policy = p->CopyPolicyRightChanged;
    } else {
        return saNone;
    }
    return ApplyPolicy(policy, left, right, e->LeftSize, e->RightSize);
}

// Without records nobody can tell a new file from one deleted on the other side, so the switches
// alone decide about entries on one side. Copying again goes before deleting when both are set.
uint8_t TZEVSyncManager::DecideWithoutCatalog(const TBackupSet*, const TBackupItem* item,
                                              const TSyncSortItem* e) const
{
    const TZEVSyncParams* p = item->SyncParams();
    if (e->LeftExists && !e->RightExists)
        return p->SyncCopyLRNoCat ? saCopyLR : p->SyncDeleteRLNoCat ? saDeleteLeft : saNone;
    if (e->RightExists && !e->LeftExists)
        return p->SyncCopyRLNoCat ? saCopyRL : p->SyncDeleteLRNoCat ? saDeleteRight : saNone;
    if (e->IsFolder || !e->LeftExists)
        return saNone;
    double left = 0, right = 0;
    if (PairEqual(item, e, left, right))
        return saEqual;
    // One policy covers all differing pairs, since it is unknown which side changed. It gets the
    // dates after the tolerance, so optCopyNewer gives saNone for a pair that differs only in
    // size.
    return ApplyPolicy(p->CopyPolicyNoCat, left, right, e->LeftSize, e->RightSize);
}
