// The common base of the archive back ends (ZIP, 7-Zip, SQX), the listing every back end fills,
// and the 8-bit form of archive passwords.
//
// A back end object is used by one thread at a time (its owner's); it holds no shared state.
#pragma once
#include "foundation/zevxmlobject.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>

class TZEVCompressor;

// A back end's own failure raised to its caller ("Cannot create archive.").
class EZEVCompressorException : public std::runtime_error {
public:
    explicit EZEVCompressorException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// One file entry of an archive. The property names are the XML element names of a listing.
class TZEVArchiveItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(qint64 CompressedSize MEMBER CompressedSize)
    Q_PROPERTY(qint64 UncompressedSize MEMBER UncompressedSize)
    Q_PROPERTY(int LastModifiedFileDate MEMBER LastModifiedFileDate)
    Q_PROPERTY(uint Crc32 MEMBER Crc32)
    Q_PROPERTY(uint ExternalFileAttributes MEMBER ExternalFileAttributes)
public:
    using TZEVXMLCollectionItem::TZEVXMLCollectionItem;

    QString Path;                    // stored folder + file name
    qint64 CompressedSize = 0;
    qint64 UncompressedSize = 0;
    int LastModifiedFileDate = 0;    // packed DOS date-time, date in the high word
    uint Crc32 = 0;
    uint ExternalFileAttributes = 0; // Windows attribute word
    QString Damage;                  // why the entry cannot be read, when the listing tells
};

// The listing of one archive, one item per file entry (folders are not listed).
class TZEVArchiveFiles : public TZEVXMLCollection {
    Q_OBJECT
public:
    explicit TZEVArchiveFiles(QObject* parent = nullptr);

    TZEVArchiveItem* Add();
    // encrypted, compressionRate and comment are accepted and not kept.
    TZEVArchiveItem* AddEntry(const QString& path, bool encrypted, int64_t compressedSize, int64_t uncompressedSize,
                              int compressionRate, int32_t dosDateTime, uint32_t crc32, uint32_t attributes,
                              const QString& comment);
    // 0-based; raises std::out_of_range ("List index out of bounds (n)") for an index outside.
    TZEVArchiveItem* GetItem(int index) const;
};

// A back end's request for a password. isHeaderPassword: the archive's header (names) is
// encrypted, as 7-Zip and SQX archives can be. Cancel (or an empty password, by the back end's
// rules) means the entry or archive is skipped.
using TZEVCompressorPasswordEvent = std::function<void(TZEVCompressor* sender, const QString& fileName,
                                                       bool isHeaderPassword, QByteArray& password, bool& cancel)>;

class TZEVCompressor {
public:
    TZEVCompressor() = default;
    virtual ~TZEVCompressor() = default;
    TZEVCompressor(const TZEVCompressor&) = delete;
    TZEVCompressor& operator=(const TZEVCompressor&) = delete;

    virtual QString GetArchiveName();
    virtual void SetArchiveName(const QString& value);
    // Lists the file entries matching mask into files (cleared first; nullptr only counts) and
    // sets FileCount. 0 = listed; the base lists nothing and answers 1.
    virtual int ListFiles(const QString& mask, TZEVArchiveFiles* files);

    QString ArchiveName;    // Windows-form path of the archive
    int32_t FileCount = -1; // file entries found by the last listing, -1 before any
    TZEVCompressorPasswordEvent OnPasswordRequest;
};

// The 8-bit password every back end hands its archive format: Windows-1252 when each character
// has a byte there (what the suite's archives have always used), else UTF-8.
QByteArray ArchivePasswordBytes(const QString& password);
