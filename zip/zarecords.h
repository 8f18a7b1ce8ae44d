// The ZIP records as the engine writes and reads them (all fields little-endian), the extra
// fields, entry names in the system and OEM code pages, CRC-32 and the Zip64 rules of new entries.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

class TDirItem;
class QObject;

enum TZip64Mode { zmDisabled, zmAuto, zmAlways };

namespace zevb::zip {

// Standard signatures.
constexpr uint32_t SigLocalHeader = 0x04034B50;
constexpr uint32_t SigCentralHeader = 0x02014B50;
constexpr uint32_t SigEndRecord = 0x06054B50;
constexpr uint32_t SigZip64EndRecord = 0x06064B50;
constexpr uint32_t SigZip64Locator = 0x07064B50;
constexpr uint32_t SigDataDescriptor = 0x08074B50;
// The alternative set (read side).
constexpr uint32_t AltSigLocalHeader = 0x05045C61;
constexpr uint32_t AltSigCentralHeader = 0x03025C61;
constexpr uint32_t AltSigEndRecord = 0x06054141;
constexpr uint16_t AltVersionNeeded = 0x4114;

constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndRecordSize = 22;
constexpr int Zip64EndRecordSize = 56;
constexpr int Zip64LocatorSize = 20;

constexpr uint16_t ExtraZip64 = 0x0001;
constexpr uint16_t ExtraUnicodeName = 0x554E;
constexpr uint16_t ExtraAes = 0x9901;
constexpr uint16_t ExtraUnicodePath = 0x7075; // Info-ZIP Unicode Path
constexpr uint32_t UnicodeNameSignature = 0x5843554E;

// Little-endian fields.
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | uint32_t(Get16(p + 2)) << 16; }
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
// The bytes of a record read into a QByteArray.
inline const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }
inline void Put16(QByteArray& b, uint32_t v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
inline void Put32(QByteArray& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
inline void Put64(QByteArray& b, uint64_t v) { Put32(b, uint32_t(v)); Put32(b, uint32_t(v >> 32)); }

// CRC-32 (reflected 0xEDB88320): the caller starts with 0xFFFFFFFF and inverts the result.
// A null buffer gives crc unchanged.
uint32_t UpdateCrc32(uint32_t crc, const void* data, qsizetype count);

// End of central directory record (22 bytes, without the comment).
struct TZAEndRecord {
    uint32_t Signature = SigEndRecord;
    uint16_t ThisDisk = 0;
    uint16_t DirDisk = 0;
    uint16_t EntriesOnDisk = 0;
    uint16_t TotalEntries = 0;
    uint32_t DirSize = 0;
    uint32_t DirOffset = 0;
    uint16_t CommentLength = 0;
    static TZAEndRecord Parse(const uint8_t* p);
    QByteArray Bytes() const;
};

struct TZAZip64EndRecord {
    uint32_t Signature = SigZip64EndRecord;
    uint64_t RecordSize = 44;
    uint16_t VersionMadeBy = 45;
    uint16_t VersionNeeded = 45;
    uint32_t ThisDisk = 0;
    uint32_t DirDisk = 0;
    uint64_t EntriesOnDisk = 0;
    uint64_t TotalEntries = 0;
    uint64_t DirSize = 0;
    uint64_t DirOffset = 0;
    static TZAZip64EndRecord Parse(const uint8_t* p);
    QByteArray Bytes() const;
};

struct TZAZip64Locator {
    uint32_t Signature = SigZip64Locator;
    uint32_t EndRecordDisk = 0;
    uint64_t EndRecordOffset = 0;
    uint32_t TotalDisks = 1;
    static TZAZip64Locator Parse(const uint8_t* p);
    QByteArray Bytes() const;
};

// The 30 fixed bytes of a local header.
struct TZALocalHeader {
    uint32_t Signature = SigLocalHeader;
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
    static TZALocalHeader Parse(const uint8_t* p);
    QByteArray Bytes() const;
};

// Entry names: the stored bytes of a name (system code page, then OEM when oemNames), and the
// name of stored bytes (UTF-8 when flag bit 11 is set or when non-ASCII bytes form valid UTF-8,
// as other tools write non-ASCII names).
QByteArray EncodeEntryName(const QString& name, bool oemNames);
QString DecodeEntryName(const QByteArray& bytes, uint16_t flags, bool oemNames);

// The engine's Unicode name field (ID 0x554E): signature, character count, UTF-16LE name.
QByteArray UnicodeNameFieldData(const QString& name);
// The name of a field's data; false when the signature or the length is wrong.
bool ParseUnicodeNameField(const QByteArray& data, QString& name);

// The Info-ZIP Unicode Path field (ID 0x7075): version 1, the CRC-32 of the name bytes as stored
// in the header, then the UTF-8 name.
QByteArray UnicodePathFieldData(const QString& name, const QByteArray& storedName);
// The name of a field's data; false unless the version is 1 and the CRC matches storedName.
bool ParseUnicodePathField(const QByteArray& data, const QByteArray& storedName, QString& name);
// The name of an entry read from an archive, by preference: flag bit 11 (UTF-8), the engine's
// Unicode name field, a matching Unicode Path field, the code page (item.RawName decoded).
void ResolveEntryName(TDirItem& item, bool oemNames);
// The name bytes of an entry as they go into its headers: as read, or encoded from its name.
QByteArray StoredNameBytes(const TDirItem& item, bool oemNames);

// Version made by / needed for a new entry.
uint16_t NewEntryVersion(bool oemNames, bool zip64);
// The version made by of an entry of the given version: the Unix host (3) when the upper half of
// its external attributes holds a mode, where readers on Unix look for it.
uint16_t MadeByOf(const TDirItem& item, uint16_t version);
// The permission bits an entry recorded (a Unix host's mode of a file or folder, or of an entry
// restored as a file for the data it holds), or -1 when it recorded none or is of another kind
// (a link, a device without data).
int RecordedMode(const TDirItem& item);

// Decides the Zip64 form of a new entry (local header at `localOffset`, source of `sourceSize`
// bytes, `compressedSize` bytes of stored data so far) and fills the 32-bit fields and the
// Zip64 values of the item. Refuses with code 41 (sizes) or 43 (offset) under zmDisabled,
// naming `sourceName`. Returns whether the entry is Zip64.
bool ApplyZip64Rules(TDirItem& item, uint64_t localOffset, uint64_t sourceSize, uint64_t compressedSize,
                     TZip64Mode mode, const QString& sourceName, const QObject* archiver = nullptr);

// The local header of an item with its name and extra fields: the Zip64 field first (both
// sizes, when the item is Zip64 or `forceZip64Field`), then the item's other extra fields.
QByteArray LocalHeaderBytes(const TDirItem& item, bool oemNames, bool forceZip64Field = false);
// The central header of an item with name, extra fields (the Zip64 field computed from the
// 0xFFFFFFFF/0xFFFF fields, then the others) and comment.
QByteArray CentralHeaderBytes(const TDirItem& item, bool oemNames);

// A data descriptor at the start of `bytes` (its signature optional) for data of `compressed`
// bytes, in the 32-bit or the Zip64 form (preferred when `zip64`): its CRC, the uncompressed
// size and its length. False when neither form records that compressed size.
bool ParseDataDescriptor(const QByteArray& bytes, uint64_t compressed, bool zip64, uint32_t& crc,
                         uint64_t& uncompressed, int& length);

} // namespace zevb::zip
