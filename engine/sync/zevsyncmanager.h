// The synchronisation comparison: checks a synchronisation item, scans its left folder and its
// right side (a folder, a ZIP file or an FTP folder) through the item's filters into one sorted
// list of pairs, loads the state recorded at the last run and decides an action per pair.
//
// Thread rules: a manager and its list are used by one thread (a job thread, or the GUI thread of
// a preview, which then passes a progress window). The cancel flag may be raised from any thread;
// scans read it between entries. Errors: BuildSyncList gives 0, or 1 when a side that exists
// could not be read (ScanError then says which); nothing throws.
#pragma once
#include "zevbcatalog.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

class QTranslator;
class TBackupItem;
class TBackupSet;
class TZEVFTP;
class IZEVGeneralProgress;
struct TZEVBFilterOptionsList;

// One relative path of the pair of sides (zero-filled when made).
struct TSyncSortItem {
    QString RelFolder; // "\"-separated, trailing "\", empty at the root
    QString Name;
    uint8_t LeftExists = 0, RightExists = 0;
    int64_t LeftSize = 0, RightSize = 0;
    double LeftDate = 0, RightDate = 0; // local TDateTime
    uint8_t RecLeftExists = 0, RecRightExists = 0;
    int64_t RecLeftSize = 0, RecRightSize = 0;
    double RecLeftDate = 0, RecRightDate = 0;
    double LastSyncTime = 0; // 0: none recorded
    uint8_t Included = 0;
    int32_t Excluded = 0;
    uint8_t IsFolder = 0;
    uint8_t Action = 0;
    QString Reason;
    uint8_t Synchronised = 0;
    bool HasRecord = false; // a recorded row was found
    const TZEVBSyncInfo* Record = nullptr; // that row, in the list's Records

    QString RelativePath() const { return RelFolder + Name; }
};

// Actions of a pair.
enum : uint8_t {
    saEqual = 0, saNone = 1, saCopyLR = 2, saCopyRL = 3, saDeleteLeft = 4, saDeleteRight = 5
};

// An index entry: points at a record, owns nothing.
struct TSyncHashObject {
    TSyncSortItem* Item = nullptr;
};

// The pairs (owned) with an exact-name index of the left entries.
class TSyncList {
public:
    TSyncList() = default;
    ~TSyncList() = default;
    TSyncList(const TSyncList&) = delete;
    TSyncList& operator=(const TSyncList&) = delete;

    int Count() const { return int(FItems.size()); }
    TSyncSortItem* Items(int index) const { return FItems.at(size_t(index)).get(); }
    // Takes the record; with index it is found by its relative path afterwards.
    void AddItem(TSyncSortItem* entry, bool index);
    void AddItem(TSyncSortItem* entry, bool index, const QString& relativePath);
    TSyncSortItem* Find(const QString& relativePath) const;
    void Clear();
    // Removes (and frees) the entries leave says to.
    void RemoveItems(const std::function<bool(const TSyncSortItem*)>& leave);
    void Sort();
    // Folders first, then RelFolder, then Name, compared exactly.
    static bool CompareItems(const TSyncSortItem* a, const TSyncSortItem* b);

    // Filled by the scan: names it skipped (warnings for the log) and, on failure, the reason.
    QStringList Warnings;
    // Entries the pair's settings take whose names no side can hold as they are (a backslash, bytes
    // that are not UTF-8): left out, and each a failure of the run. Line names the entry as it is.
    struct TLeftOut {
        QString Line;
        int64_t Size = 0;
        // Where Line names the entry (PathSize characters from PathAt; -1 when it names none): a
        // shortened line shortens its folders, not the entry's name.
        qsizetype PathAt = -1;
        qsizetype PathSize = 0;
    };
    QList<TLeftOut> LeftOut;
    QString ScanError;
    // The errno of a ZIP side that could not be opened (ELOOP: a link at its name); 0 when none.
    int ScanOpenError = 0;
    // The copies' work files the scan passed over in the local folders (full paths): a stopped
    // run leaves them.
    QStringList WorkFiles;
    // A side whose root did not exist when scanned (it reads as empty).
    bool LeftRootMissing = false;
    bool RightRootMissing = false;
    // The item's recorded rows by path, as read for the scan; RecordsComplete when all were read
    // and no path was recorded twice.
    QHash<QString, TZEVBSyncInfo> Records;
    bool RecordsComplete = false;

private:
    std::vector<std::unique_ptr<TSyncSortItem>> FItems;
    QHash<QString, TSyncHashObject> FIndex;
};

class TZEVSyncManager {
public:
    TZEVSyncManager() = default;

    // Empty when the item can be synchronised, else the translated reason.
    void ValidateSyncItem(TBackupSet* profile, TBackupItem* item, QString& message,
                          const QTranslator* translator = nullptr);
    // 0, or 1 when a side that exists could not be read (list->ScanError). A cancel ends the
    // scans early with what was found (the caller checks its flag).
    int BuildSyncList(TBackupSet* profile, TBackupItem* item, bool withExcluded, bool withIncluded,
                      TZEVFTP* ftpSession, IZEVGeneralProgress* progress, const std::atomic<bool>& cancelFlag,
                      TSyncList* list);
    void ClearSyncList(TSyncList* list);
    uint8_t DecideSyncAction(const TBackupSet* profile, const TBackupItem* item, const TSyncSortItem* entry) const;
    uint8_t DecideWithCatalog(const TBackupSet* profile, const TBackupItem* item, const TSyncSortItem* entry) const;
    uint8_t DecideWithoutCatalog(const TBackupSet* profile, const TBackupItem* item, const TSyncSortItem* entry) const;

    // Moves the entries of one side only whose names the other side's disk cannot hold (a local
    // pair's roots left and right) to the list's LeftOut.
    static void LeaveOutNamesADiskCannotHold(TSyncList* list, const QString& left, const QString& right);
    static TSyncSortItem* NewSyncSortItem();
    static TSyncSortItem* FindSortItem(const TSyncList* list, const QString& relativePath);

    // The local date a scan gives a file's modified time, to the nanosecond's nearest value.
    static double LocalDate(const struct timespec& modified);
    // The date tolerance of the item's right side in milliseconds (FTP 1000, ZIP 2000, folder 0).
    static int64_t RightSideToleranceMs(const TBackupItem* item);
    // Root paths: left/right folder (trailing "\"), the right ZIP file, the FTP folder ("/" both ends).
    static QString LeftRoot(const TBackupItem* item);
    static QString RightRoot(const TBackupItem* item);
    static QString FTPRoot(const TBackupItem* item);
    static bool RightIsZip(const TBackupItem* item);
    static bool RightIsFTP(const TBackupItem* item);
    // A relative path from an archive or a listing that may be joined to a root.
    static bool IsSafeRelativePath(const QString& relativePath);

private:
    struct TScan;
    void LoadSyncState(TScan& scan, TSyncSortItem* entry, const QString& relativePath) const;
    bool ScanLocalSide(TScan& scan, const QString& folder, const QString& relFolder, bool isLeft);
    bool ScanZipSide(TScan& scan, const QString& zipFile);
    bool ScanFTPSide(TScan& scan, TZEVFTP* session, const QString& remoteFolder, const QString& relFolder);
    void TakeEntry(TScan& scan, bool isLeft, const QString& relFolder, const QString& name, bool isFolder,
                   int64_t size, double date, uint8_t included, const QString& reason, int excluded);
};
