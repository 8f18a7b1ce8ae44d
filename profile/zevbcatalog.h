// Catalogs: the main catalog of a profile (".mcd": the last known state of every source file
// and of every synchronised file) and the archive catalog ("catalog.acd": what an archive
// holds). Both are tables of TZEVBFileCatalog in a TZEVBDatabase opened with the catalog
// password. Row keys are PathNodeKey of the exact path. One catalog object is used by one thread.
#pragma once
#include "zevbdatabase.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// One row of a file table, as handed between the catalogs and their users.
struct TZEVBFileInfoV2 {
    QString Path;
    int64_t Size = 0;
    int32_t FileDate = 0; // DOS date-time
    QString Archive;      // file name of the archive that holds the file
    QString Title;        // custom title
    uint32_t Crc32 = 0;
    uint32_t Attributes = 0;
};

// One row of the sync table.
struct TZEVBSyncInfo {
    QString Path;
    int64_t LeftSize = 0;
    int64_t RightSize = 0;
    int32_t LeftDate = 0;
    int32_t RightDate = 0;
    uint32_t LeftExtra = 0;
    uint32_t RightExtra = 0;
    QString ItemID;
    bool LeftExists = false;
    bool RightExists = false;
    int32_t LastSync = 0;
};

// Where the sync table's columns stand in a query's rows (-1: not selected); found once for a
// query and used for each of its rows.
struct TZEVBSyncColumns {
    int ItemID = -1, Path = -1, LeftExists = -1, LeftSize = -1, LeftDate = -1, LeftExtra = -1;
    int RightExists = -1, RightSize = -1, RightDate = -1, LastSync = -1, RightExtra = -1;
};

// An in-memory row (older XML catalogs and the volume lists of archive items).
class TZEVBFileInfo : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(qint64 Size MEMBER Size)
    Q_PROPERTY(int FileDate MEMBER FileDate)
    Q_PROPERTY(uint Crc32 MEMBER Crc32)
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString Archive MEMBER Archive)
public:
    explicit TZEVBFileInfo(QObject* parent = nullptr)
        : TZEVXMLCollectionItem(parent)
    {
    }
    void Assign(const TZEVBFileInfo& source);

    QString Path;
    qint64 Size = 0;
    int FileDate = 0;
    uint Crc32 = 0;
    QString Title;
    QString Archive;
};

class TZEVBFileCatalog : public TZEVXMLCollection {
    Q_OBJECT
public:
    explicit TZEVBFileCatalog(QObject* parent = nullptr);

    bool RowsInMemory = false;
    TZEVBDatabase* Database = nullptr; // not owned
    QString TableName;
    bool OldColumns = false;

    TZEVBFileInfo* Add() { return static_cast<TZEVBFileInfo*>(TZEVXMLCollection::Add()); }
    TZEVBFileInfo* GetItem(int index) const { return ItemAs<TZEVBFileInfo>(index); }
    void AssignRows(const TZEVBFileCatalog& source);

    bool CreateFileTable();
    bool CreateSyncTable();
    bool AddFile(const TZEVBFileInfoV2& row);
    bool UpdateFile(const TZEVBFileInfoV2& row);
    int GetRowCount();
    std::unique_ptr<TZEVBFileInfoV2> FindFile(const QString& path);
    // FindFile of each path (null where none), the rows of a large share of the table read in
    // one pass over it rather than a query each.
    std::vector<std::unique_ptr<TZEVBFileInfoV2>> FindFiles(const QStringList& paths);
    std::unique_ptr<TZEVBFileInfoV2> ReadRow(TZEVSQLiteQuery* query, bool requireRows) const;
    std::unique_ptr<TZEVBFileInfoV2> GetFileInfo(int index) const;
    QString GetPathColumn() const;
    QString GetKeyColumn() const;
    bool AddSyncRow(const TZEVBSyncInfo& row);
    std::unique_ptr<TZEVBSyncInfo> FindSyncRow(const QString& itemID, const QString& path);
    std::unique_ptr<TZEVBSyncInfo> ReadSyncRow(TZEVSQLiteQuery* query, bool requireRows) const;
    static TZEVBSyncColumns SyncColumns(const TZEVSQLiteQuery* query);
    std::unique_ptr<TZEVBSyncInfo> ReadSyncRow(TZEVSQLiteQuery* query, bool requireRows,
                                               const TZEVBSyncColumns& columns) const;

private:
    bool CreateTable(const QString& columns);
};

// Both catalogs group row writes into transactions: a commit after every 5001 rows.
class TZEVBBatchCounter {
public:
    int RowCounter = 0;
    void BeginBatch(TZEVBDatabase* db);
    void CommitBatch(TZEVBDatabase* db);
    void Step(TZEVBDatabase* db);
};

class TZEVBMainCatalog {
public:
    TZEVBMainCatalog();
    ~TZEVBMainCatalog();
    TZEVBMainCatalog(const TZEVBMainCatalog&) = delete;
    TZEVBMainCatalog& operator=(const TZEVBMainCatalog&) = delete;

    QString FileName;
    TZEVBFileCatalog FileTable;
    TZEVBFileCatalog SyncTable;
    std::unique_ptr<TZEVBDatabase> Database;
    int RowCounter() const { return FBatch.RowCounter; }

    // True on FAILURE. A catalog that opens only without the password is rebuilt empty.
    bool OpenMainCatalog();
    // Starts deriving the page key of an existing main catalog file (the form of FileName) for
    // its open later in this process; the object waits for the derivation when destroyed.
    static std::unique_ptr<TZEVSQLitePageKeyAhead> DeriveKeyAhead(const QString& fileName);
    void Close();
    void BeginBatch() { FBatch.BeginBatch(Database.get()); }
    void CommitBatch() { FBatch.CommitBatch(Database.get()); }
    bool ClearFiles();
    bool AddFile(const TZEVBFileInfoV2& row);
    bool UpdateFile(const TZEVBFileInfoV2& row);
    bool AddSyncRow(const TZEVBSyncInfo& row);
    // All rows of the item, or every row for an empty id.
    bool DeleteSyncRows(const QString& itemID);
    // The item's row of exactly this path.
    bool DeleteSyncRow(const QString& itemID, const QString& path);

private:
    TZEVBBatchCounter FBatch;
};

class TArchiveCatalog : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(TZEVBFileCatalog* CIncluded READ CIncluded)
    Q_PROPERTY(TZEVBFileCatalog* CExtern READ CExtern)
    Q_PROPERTY(TZEVBFileCatalog* CustomTitles READ CustomTitles)
    Q_PROPERTY(TZEVBFileCatalog* RegistryKeys READ RegistryKeys)
    Q_PROPERTY(QStringList PluginList MEMBER PluginList)
    Q_PROPERTY(zvbdefs::TZEVBStorageType StorageType MEMBER StorageType)
    Q_PROPERTY(zvbdefs::TZVBAItemType AIType MEMBER AIType)
    Q_PROPERTY(zvbdefs::TZEVBBackupType BackupType MEMBER BackupType)
    Q_PROPERTY(bool Managed MEMBER Managed)
    Q_PROPERTY(QString FileName MEMBER FileName)
    Q_PROPERTY(int DateAdded MEMBER DateAdded)
    Q_PROPERTY(QStringList Comment MEMBER Comment)
public:
    explicit TArchiveCatalog(QObject* parent = nullptr);
    ~TArchiveCatalog() override;

    TZEVBFileCatalog* CIncluded() const { return FCIncluded; }
    TZEVBFileCatalog* CExtern() const { return FCExtern; }
    TZEVBFileCatalog* CustomTitles() const { return FCustomTitles; }
    TZEVBFileCatalog* RegistryKeys() const { return FRegistryKeys; }

    QStringList PluginList;
    zvbdefs::TZEVBStorageType StorageType = zvbdefs::storeUnknown;
    zvbdefs::TZVBAItemType AIType = zvbdefs::archFolder;
    zvbdefs::TZEVBBackupType BackupType = zvbdefs::bkFull;
    bool Managed = false;
    QString FileName;
    int DateAdded = 0;
    QStringList Comment;

    std::unique_ptr<TZEVBDatabase> Database;
    int RowCounter() const { return FBatch.RowCounter; }

    // True on FAILURE (a catalog that cannot be created is a failure).
    bool CreateCatalogFile(const QString& fileName);
    // True on FAILURE. Older catalogs (tables "tblCIncluded"...) switch the tables to the old
    // names and columns.
    bool OpenCatalogFile(const QString& fileName);
    // Closes the database, then removes the temporaries handed to OwnTemporary.
    void CloseCatalogFile();
    // A file or folder made for this catalog's load (the unpacked catalog's folder, a converted
    // database): removed once the database no longer points into it.
    void OwnTemporary(const QString& path);
    bool AddRow(const TZEVBFileInfoV2& row, TZEVBFileCatalog* table);
    // A file as the BLOB row `id` of tblData ("CONFIGDATA", "PROFILEDATA"), and back.
    bool StoreBlob(const QString& id, const QString& fileName);
    bool ExtractBlob(const QString& id, const QString& fileName);
    void BeginBatch() { FBatch.BeginBatch(Database.get()); }
    void CommitBatch() { FBatch.CommitBatch(Database.get()); }

private:
    QList<TZEVBFileCatalog*> Tables() const { return {FCIncluded, FCExtern, FCustomTitles, FRegistryKeys}; }
    void AttachTables(TZEVBDatabase* db);

    TZEVBFileCatalog* FCIncluded;
    TZEVBFileCatalog* FCExtern;
    TZEVBFileCatalog* FCustomTitles;
    TZEVBFileCatalog* FRegistryKeys;
    TZEVBBatchCounter FBatch;
    QStringList FTemporaries;
};
