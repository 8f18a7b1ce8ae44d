// The directory manager of one open archive: finds, reads, repairs and writes the central
// directory, copies a self-extractor stub in front of a new archive and finds the bytes in front
// of an existing one.
#pragma once
#include "zadirarray.h"
#include "zaoptions.h"
#include "zarecords.h"

#include <QByteArray>
#include <functional>

class QIODevice;
class QObject;

// Writes into the volumes of a spanned or split archive (the archiver's volume writer).
class TZAVolumeWriter {
public:
    virtual ~TZAVolumeWriter() = default;
    // Writes the bytes; a keepWhole piece (a header with its name and extra fields) lands on one
    // volume. False when the write could not be completed.
    virtual bool Write(const QByteArray& bytes, bool keepWhole) = 0;
    virtual int CurrentVolume() const = 0;
    virtual qint64 VolumePosition() const = 0;
};

// What the directory manager needs of its archiver.
struct TZAArchiveSettings {
    const QObject* Archiver = nullptr; // names the component in exception messages
    bool StandardSignatures = true;
    bool RebuildDamaged = true;        // the repair flag
    bool EntriesOverlap = false;       // entries of the archive were found sharing bytes
    bool OEMFileNames = true;
    // What an entry stored without a name is called (NamelessEntryName of the archive).
    QString NamelessName;
    TZASpanningMode SpanningMode = smNone;
    QString SFXStub;                   // Windows-form path of the stub of new archives
    TZASpanningOptions SpanningOptions;
    // Multi-volume reading: the stream of volume n (nullptr: the request was cancelled).
    std::function<QIODevice*(int)> OpenVolume;
    // Multi-volume writing.
    TZAVolumeWriter* VolumeWriter = nullptr;
};

class TZADirManager {
public:
    // For a new archive (createNew) a stub named by the settings is copied to the emptied stream
    // (code 47 when it exceeds the first volume's limit in spanning or splitting mode).
    TZADirManager(TZAArchiveSettings* owner, QIODevice* stream, bool createNew, bool foreignStream);

    QIODevice* ArchiveStream;
    bool CreateNew;
    bool ForeignStream;
    TZAArchiveSettings* Owner;
    TZADirArray SavedDir;
    TZADirArray Dir;
    QByteArray CommentText;
    zevb::zip::TZAZip64Locator Zip64Locator;
    zevb::zip::TZAZip64EndRecord Zip64End;
    zevb::zip::TZAEndRecord EndRecord;
    qint64 PrefixSize = 0;
    bool IsZip64 = false;
    qint64 DirOffset = 0;

    // Fills Dir, the comment, the end records, IsZip64, DirOffset and PrefixSize. A damaged
    // directory is rebuilt from the local headers while the repair flag is set. Codes 40, 45,
    // 57 (and 35, 44 from the rebuild).
    void ReadCentralDirectory();
    // Writes the directory, the Zip64 records when needed and the end record, at the end of the
    // stream (append) or over the old directory. Code 46 on a short write.
    void WriteCentralDirectory(bool append, QIODevice* stream = nullptr);
    bool HasEndRecord();
    // Looks for an end record of the signature whose comment runs exactly to the end of the
    // stream; on success EndRecord, EndRecordPosition and CommentText are set.
    bool FindEndRecord(uint32_t signature);
    qint64 EndRecordPosition() const { return FEndPosition; }
    // Codes 35 (no local header) and 44 (multi-volume).
    void RebuildFromLocalHeaders();
    // Cuts the archive stream (code 46 when it cannot be cut).
    void Truncate(qint64 size);

private:
    bool MultiVolume() const { return Owner->SpanningMode != smNone; }
    QByteArray ReadAt(qint64 position, qint64 count) const;
    QByteArray ReadExact(qint64 count);
    qint64 FindSignature(uint32_t a, uint32_t b, qint64 from, int window, int need) const;
    void ParseExtras(TDirItem& item, const QByteArray& extra) const;
    void ReadEntries(qint64 start, uint64_t count);
    void DetectPrefix();
    // The entry a local header at `at` describes, as the rebuild lists it.
    TDirItem LocalItem(qint64 at, const zevb::zip::TZALocalHeader& h) const;
    // Where the data of an entry that starts at dataStart ends, after its data descriptor (whose
    // CRC and sizes go into the item); -1 when that cannot be told.
    qint64 EntryEnd(TDirItem& item, qint64 dataStart) const;
    qint64 DescriptorEnd(TDirItem& item, qint64 dataStart) const;
    bool TakeDescriptor(TDirItem& item, qint64 at, uint64_t compressed, qint64& end) const;
    bool InflatedLength(qint64 dataStart, TDirItem& item) const;
    // Whether a record starts at the position (or it is the end of the stream).
    bool RecordAt(qint64 position) const;
    // Whether the end record lies inside the data of an entry of the local header chain that
    // starts the stream (the record of a stored archive, not this one's).
    bool EndRecordInsideEntry(qint64 endPos) const;
    void Write(const QByteArray& bytes, bool keepWhole);
    qint64 OldDirectoryStart();
    [[noreturn]] void Fail(int code) const;

    qint64 FEndPosition = -1;
    qint64 FRejectedEnd = -1; // an end record found inside an entry's data
};
