// The in-memory central directory: one TDirItem per entry, the growable array with its hashed
// index of names, and the hashed string list itself.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;
class QObject;

enum TZAProcessOperation {
    poAdd, poMove, poDelete, poUpdate, poExtract, poTest, poRename, poChangeAttr, poChangeComment, poMakeSFX
};

struct TZAExtraField {
    uint16_t Id = 0;
    QByteArray Data; // its size is the field's data size
};

struct TZip64Values {
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t LocalHeaderOffset = 0;
    uint32_t DiskNumber = 0;
};

// One central directory entry: the 46 header fields as stored, then the engine's own state.
class TDirItem {
public:
    uint32_t Signature = 0x02014B50;
    uint16_t VersionMadeBy = 20;
    uint16_t VersionNeeded = 20;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t ModTime = 0;
    uint16_t ModDate = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;

    QString EntryName;      // "/" separators
    // The name bytes as read from the archive, written back unchanged; empty for new entries,
    // whose name is encoded from EntryName.
    QByteArray RawName;
    // Read without a name: EntryName is the archive's (NamelessEntryName), RawName stays empty.
    bool NamedAfterArchive = false;
    QByteArray EntryComment;
    std::vector<TZAExtraField> Extras;
    uint8_t Cipher = 0;     // 0 PKWARE traditional, 1/2/3 AES-128/192/256
    bool NeedsZip64 = false;
    TZip64Values Zip64Values;
    bool Pending = false;
    QByteArray EntryPassword;
    // Stream entries: shared so that copies of the record never free it twice; an owned stream
    // is deleted with the last copy, a caller's never.
    std::shared_ptr<QIODevice> SourceStream;
    bool OwnsStream = false;
    uint32_t SourceOffset = 0;
    bool Selected = false;
    QString SourcePath;
    uint16_t ActualMethod = 0;
    uint8_t Level = 0;
    TZAProcessOperation PendingOperation = poAdd;
    // Index in the directory as the current batch began (-1: added in the batch). A commit copies
    // unchanged entries by it, never by name, so entries of one name stay apart.
    int SavedIndex = -1;
    // Read from an archive whose file ends before this entry's data would: the entry is damaged,
    // the others stay readable.
    bool DataBeyondEnd = false;
    bool HeaderBeyondEnd = false; // and its local header does not fit in the file either
    // Its size claims more than its data can hold: damaged too (DataBeyondEnd is set with it).
    bool SizeBeyondData = false;

    bool IsFolder() const { return ExternalAttributes & 0x10; }
    // A folder as a reader takes it: the folder attribute, a name ending in "/" (as Java tools
    // store folders, attribute 0) or a Unix host's folder mode.
    bool IsFolderEntry() const
    {
        return (ExternalAttributes & 0x10) || EntryName.endsWith(QLatin1Char('/'))
               || ((VersionMadeBy >> 8) == 3 && ((ExternalAttributes >> 16) & 0170000) == 0040000);
    }
    // The Unix mode a Unix host recorded (type and permission bits), or 0 for none.
    uint32_t UnixMode() const { return (VersionMadeBy >> 8) == 3 ? ExternalAttributes >> 16 : 0; }
    // The real values behind 0xFFFFFFFF fields.
    uint64_t RealUncompressedSize() const { return UncompressedSize == 0xFFFFFFFFu ? Zip64Values.UncompressedSize : UncompressedSize; }
    uint64_t RealCompressedSize() const { return CompressedSize == 0xFFFFFFFFu ? Zip64Values.CompressedSize : CompressedSize; }
    uint64_t RealLocalHeaderOffset() const { return LocalHeaderOffset == 0xFFFFFFFFu ? Zip64Values.LocalHeaderOffset : LocalHeaderOffset; }
    uint32_t RealDiskNumber() const { return DiskNumberStart == 0xFFFF ? Zip64Values.DiskNumber : DiskNumberStart; }
    // The first extra field of the ID, or nullptr.
    const TZAExtraField* FindExtra(uint16_t id) const;
    // Replaces the first field of the ID or appends one.
    void SetExtra(uint16_t id, const QByteArray& data);
};

// A bucket table of (key, value) items; new items go to the head of their chain.
class TZAStringHash {
public:
    explicit TZAStringHash(int buckets);
    void Add(const QString& key, int value);
    void Clear();
    // The lowest value among the items with exactly this key, or -1.
    int ValueOf(const QString& key) const;
    // Removes the item of this key and value.
    void Remove(const QString& key, int value);
    int BucketCount() const { return int(FBuckets.size()); }
    // Over the ANSI bytes of the key: h := rotl(h, 2) xor byte.
    static uint32_t HashOf(const QString& key);

private:
    struct THashItem {
        std::unique_ptr<THashItem> Next;
        QString Key;
        int Value;
    };
    std::vector<std::unique_ptr<THashItem>> FBuckets;
};

// A string list with a hash index of its strings (lower-cased unless case-sensitive), rebuilt
// lazily after deletions and when the list outgrows it.
class TZAHashedStringList {
public:
    explicit TZAHashedStringList(bool caseSensitive = false) : FCaseSensitive(caseSensitive) {}
    int Count() const { return int(FStrings.size()); }
    const QString& At(int index) const { return FStrings.at(index); }
    int Add(const QString& s);
    void Insert(int index, const QString& s);
    void Delete(int index);
    void Put(int index, const QString& s);
    void Clear();
    int IndexOf(const QString& s) const;
    // Lookup by the part before "=" (a second index of 256 buckets).
    int IndexOfName(const QString& name) const;
    bool CaseSensitive() const { return FCaseSensitive; }
    int BucketCount() const { return FHash ? FHash->BucketCount() : 0; }

private:
    QString KeyOf(const QString& s) const { return FCaseSensitive ? s : s.toLower(); }
    static QString NamePart(const QString& s);
    void Invalidate();
    void EnsureIndex() const;

    bool FCaseSensitive;
    QStringList FStrings;
    mutable std::unique_ptr<TZAStringHash> FHash;
    mutable std::unique_ptr<TZAStringHash> FNameHash;
};

// The growable array of entries with its name index (index = entry number). Entry names are
// indexed exactly: names that differ only in case are two entries.
class TZADirArray {
public:
    explicit TZADirArray(const QObject* archiver = nullptr);
    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    // Grows by the doubling step (500 doubled each time) or to the count; 0 frees all.
    void SetCount(int count);
    TDirItem Item(int index) const;       // code 1 when out of range
    TDirItem& ItemRef(int index);         // code 2
    void SetItem(int index, const TDirItem& item); // code 3; index == Count appends
    void Delete(int index);               // code 4
    void SetName(int index, const QString& name);  // code 58 when the index disagrees
    int IndexOf(const QString& name) const;
    void ClearSelection();
    void Assign(const TZADirArray& other);
    int Add(const TDirItem& item) { SetItem(FCount, item); return FCount - 1; }
    // Room for count entries in one step, when the caller knows how many will come.
    void Reserve(int count) { Grow(count); }

private:
    void CheckIndex(int index, int code) const;
    void Grow(int count);
    const QObject* FArchiver;
    std::vector<TDirItem> FItems;
    TZAHashedStringList FNames{true};
    int FCount = 0;
    int FCapacity = 0;
    int FGrowStep = 500;
};
