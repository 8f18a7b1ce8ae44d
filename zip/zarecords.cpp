/*
 * Turns ZIP records into little-endian bytes and back, and settles the names, versions and Zip64
 * values of a TDirItem. When writing, ApplyZip64Rules comes first: it puts 0xFFFFFFFF markers into
 * the 32-bit fields and the true numbers into Zip64Values, and the header builders then go by
 * those markers to add a Zip64 field. When reading, ResolveEntryName picks a name from RawName,
 * the flags and the extra fields. RawName must stay exactly as stored, because the Unicode Path
 * check and rewritten headers depend on its bytes.
 */
#include "zarecords.h"

#include "zadirarray.h"
#include "zaexception.h"
#include "platform/codepage.h"
#include "platform/restoreentries.h"

#include <QStringDecoder>
#include <algorithm>
#include <zlib.h>

namespace zevb::zip {

// The result is the register without the final inversion, so it can go straight into the next call
// as crc: two halves fed in turn equal the whole buffer. A count of 0 returns crc unchanged, since
// the two inversions here cancel out.
uint32_t UpdateCrc32(uint32_t crc, const void* data, qsizetype count)
{
    if (!data)
        return crc;
    // zlib inverts before and after; the engine's convention leaves both to the caller.
    uLong c = ~crc & 0xFFFFFFFFu;
    const auto* p = static_cast<const Bytef*>(data);
    while (count > 0) {
        // zlib takes the length as a uInt, which is narrower than a 64-bit qsizetype, so long
        // buffers go in pieces of at most 1 GiB; 5 GiB takes five rounds.
        const uInt piece = uInt(std::min<qsizetype>(count, 1 << 30));
        c = crc32(c, p, piece);
        p += piece;
        count -= piece;
    }
    return ~uint32_t(c);
}

// Reads 22 bytes from p without checking length or signature: the caller must have that many in
// the buffer and compare Signature itself.
TZAEndRecord TZAEndRecord::Parse(const uint8_t* p)
{
    TZAEndRecord r;
    r.Signature = Get32(p);
    r.ThisDisk = Get16(p + 4);
    r.DirDisk = Get16(p + 6);
    r.EntriesOnDisk = Get16(p + 8);
    r.TotalEntries = Get16(p + 10);
    r.DirSize = Get32(p + 12);
    r.DirOffset = Get32(p + 16);
    r.CommentLength = Get16(p + 20);
    return r;
}

// The order of the Put calls is the record layout and must mirror the offsets in Parse.
// CommentLength has to be set beforehand, as the comment itself is not part of the result.
QByteArray TZAEndRecord::Bytes() const
{
    QByteArray b;
    Put32(b, Signature);
    Put16(b, ThisDisk);
    Put16(b, DirDisk);
    Put16(b, EntriesOnDisk);
    Put16(b, TotalEntries);
    Put32(b, DirSize);
    Put32(b, DirOffset);
    Put16(b, CommentLength);
    return b;
}

// Needs 56 readable bytes at p. RecordSize leaves out the signature and itself, hence its default
// of 44, which is 56 - 12.
TZAZip64EndRecord TZAZip64EndRecord::Parse(const uint8_t* p)
{
    TZAZip64EndRecord r;
    r.Signature = Get32(p);
    r.RecordSize = Get64(p + 4);
    r.VersionMadeBy = Get16(p + 12);
    r.VersionNeeded = Get16(p + 14);
    r.ThisDisk = Get32(p + 16);
    r.DirDisk = Get32(p + 20);
    r.EntriesOnDisk = Get64(p + 24);
    r.TotalEntries = Get64(p + 32);
    r.DirSize = Get64(p + 40);
    r.DirOffset = Get64(p + 48);
    return r;
}

QByteArray TZAZip64EndRecord::Bytes() const
{
    QByteArray b;
    Put32(b, Signature);
    Put64(b, RecordSize);
    Put16(b, VersionMadeBy);
    Put16(b, VersionNeeded);
    Put32(b, ThisDisk);
    Put32(b, DirDisk);
    Put64(b, EntriesOnDisk);
    Put64(b, TotalEntries);
    Put64(b, DirSize);
    Put64(b, DirOffset);
    return b;
}

TZAZip64Locator TZAZip64Locator::Parse(const uint8_t* p)
{
    TZAZip64Locator r;
    r.Signature = Get32(p);
    r.EndRecordDisk = Get32(p + 4);
    r.EndRecordOffset = Get64(p + 8);
    r.TotalDisks = Get32(p + 16);
    return r;
}

QByteArray TZAZip64Locator::Bytes() const
{
    QByteArray b;
    Put32(b, Signature);
    Put32(b, EndRecordDisk);
    Put64(b, EndRecordOffset);
    Put32(b, TotalDisks);
    return b;
}

// Needs 30 readable bytes at p. Name and extra fields follow them, so with lengths of 8 and 20 the
// entry's data begins at p + 58.
TZALocalHeader TZALocalHeader::Parse(const uint8_t* p)
{
    TZALocalHeader h;
    h.Signature = Get32(p);
    h.VersionNeeded = Get16(p + 4);
    h.Flags = Get16(p + 6);
    h.Method = Get16(p + 8);
    h.ModTime = Get16(p + 10);
    h.ModDate = Get16(p + 12);
    h.Crc32 = Get32(p + 14);
    h.CompressedSize = Get32(p + 18);
    h.UncompressedSize = Get32(p + 22);
    h.NameLength = Get16(p + 26);
    h.ExtraLength = Get16(p + 28);
    return h;
}

QByteArray TZALocalHeader::Bytes() const
{
    QByteArray b;
    Put32(b, Signature);
    Put16(b, VersionNeeded);
    Put16(b, Flags);
    Put16(b, Method);
    Put16(b, ModTime);
    Put16(b, ModDate);
    Put32(b, Crc32);
    Put32(b, CompressedSize);
    Put32(b, UncompressedSize);
    Put16(b, NameLength);
    Put16(b, ExtraLength);
    return b;
}

QByteArray EncodeEntryName(const QString& name, bool oemNames)
{
    // Both forms pass through the ANSI bytes, so an OEM name cannot keep a character that the ANSI
    // code page lacks.
    const QByteArray ansi = platform::ToAnsi(name);
    // ANSI to OEM, as the system converts an ANSI string.
    return oemNames ? platform::ToOem(platform::FromAnsi(ansi)) : ansi;
}

QString DecodeEntryName(const QByteArray& bytes, uint16_t flags, bool oemNames)
{
    // Info-ZIP on Linux stores the file system's UTF-8 bytes without the flag: non-ASCII
    // bytes that form valid UTF-8 are taken as UTF-8.
    if (std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return uint8_t(c) >= 0x80; })) {
        // Stateless makes a sequence cut off at the end count as an error too. The bytes C3 A9
        // decode to one letter with or without bit 11, while a lone E9 fails and goes on to the
        // code pages.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString name = utf8.decode(bytes);
        if (!utf8.hasError())
            return name;
    } else if (flags & 0x0800) {
        // Pure ASCII reads the same in Latin-1 and UTF-8, so no decoder is needed.
        return QString::fromLatin1(bytes);
    }
    // Anything else (also a flagged name that is no UTF-8) is read in the DOS code page, where
    // every byte is a letter of its own: two different names never read alike.
    if (!oemNames && !(flags & 0x0800))
        return platform::FromAnsi(bytes);
    return platform::FromOem(bytes);
}

QByteArray UnicodeNameFieldData(const QString& name)
{
    QByteArray b;
    Put32(b, UnicodeNameSignature);
    // The count is in UTF-16 units, so a surrogate pair counts as two. A name of 2 units gives 4 +
    // 4 + 4 = 12 bytes.
    Put32(b, uint32_t(name.size()));
    for (const QChar c : name)
        Put16(b, c.unicode());
    return b;
}

bool ParseUnicodeNameField(const QByteArray& data, QString& name)
{
    if (data.size() < 8)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    if (Get32(p) != UnicodeNameSignature)
        return false;
    const uint32_t count = Get32(p + 4);
    // Halving the space instead of doubling count avoids a 32-bit wrap, where 0x80000001 * 2 would
    // come out as 2. Data of 12 bytes holds at most 2 units; spare bytes after the name are
    // ignored.
    if (count > uint32_t(data.size() - 8) / 2)
        return false;
    QString out(qsizetype(count), Qt::Uninitialized);
    for (uint32_t i = 0; i < count; ++i)
        out[qsizetype(i)] = QChar(Get16(p + 8 + 2 * i));
    name = out;
    return true;
}

QByteArray UnicodePathFieldData(const QString& name, const QByteArray& storedName)
{
    QByteArray b;
    b.append(char(1));
    // The XOR is the final inversion that UpdateCrc32 leaves out. As the checksum covers the
    // header's name bytes, the field no longer applies once that name is changed without it.
    Put32(b, UpdateCrc32(0xFFFFFFFFu, storedName.constData(), storedName.size()) ^ 0xFFFFFFFFu);
    return b + name.toUtf8();
}

bool ParseUnicodePathField(const QByteArray& data, const QByteArray& storedName, QString& name)
{
    // One version byte and four CRC bytes precede the name; exactly 5 bytes are accepted and give
    // an empty name if the CRC matches.
    if (data.size() < 5 || data[0] != char(1))
        return false;
    const uint32_t crc = Get32(reinterpret_cast<const uint8_t*>(data.constData()) + 1);
    if (crc != (UpdateCrc32(0xFFFFFFFFu, storedName.constData(), storedName.size()) ^ 0xFFFFFFFFu))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = utf8.decode(data.mid(5));
    if (utf8.hasError())
        return false;
    name = decoded;
    return true;
}

void ResolveEntryName(TDirItem& item, bool oemNames)
{
    item.EntryName = DecodeEntryName(item.RawName, item.Flags, oemNames);
    if (item.Flags & 0x0800)
        return;
    QString name;
    // Two passes rather than one, so that the engine's field wins even when a Unicode Path field
    // stands before it. A field that fails to parse is passed over.
    for (const TZAExtraField& field : item.Extras) {
        if (field.Id == ExtraUnicodeName && ParseUnicodeNameField(field.Data, name)) {
            item.EntryName = name;
            return;
        }
    }
    for (const TZAExtraField& field : item.Extras) {
        if (field.Id == ExtraUnicodePath && ParseUnicodePathField(field.Data, item.RawName, name)) {
            item.EntryName = name;
            return;
        }
    }
}

QByteArray StoredNameBytes(const TDirItem& item, bool oemNames)
{
    // Bytes once read go back unchanged, without a lossy trip through a code page. With
    // NamedAfterArchive set, an empty RawName stays empty in the headers instead of being filled
    // from EntryName.
    return item.RawName.isEmpty() && !item.NamedAfterArchive ? EncodeEntryName(item.EntryName, oemNames)
                                                              : item.RawName;
}

uint16_t NewEntryVersion(bool oemNames, bool zip64)
{
    if (zip64)
        return 45;
    // The low byte is version 20 either way; only the host in the high byte differs.
    return oemNames ? 0x0014 : 0x0B14;
}

uint16_t MadeByOf(const TDirItem& item, uint16_t version)
{
    // Only the host byte is replaced: 0x0B14 becomes 0x0314, and 45 becomes 0x032D.
    return (item.ExternalAttributes >> 16) != 0 ? uint16_t(0x0300 | (version & 0xFF)) : version;
}

int RecordedMode(const TDirItem& item)
{
    const uint32_t mode = platform::RestoredMode(item.UnixMode(), item.RealUncompressedSize());
    // -1 keeps "no mode" apart from 0, which is a valid set of permission bits.
    return mode != 0 ? platform::EntryPermissionBits(mode) : -1;
}

bool ApplyZip64Rules(TDirItem& item, uint64_t localOffset, uint64_t sourceSize, uint64_t compressedSize,
                     TZip64Mode mode, const QString& sourceName, const QObject* archiver)
{
    // The limit includes 0xFFFFFFFF itself, because that value is the marker: 4294967294 still
    // fits its field, 4294967295 does not.
    const bool offsetNeeds = localOffset >= 0xFFFFFFFFull;
    const bool sizeNeeds = sourceSize >= 0xFFFFFFFFull;
    const bool compressedNeeds = compressedSize >= 0xFFFFFFFFull;
    // Both refusals come before the first change to item, so a throw leaves it as it was. When
    // size and offset are both too large, code 41 wins.
    if (mode == zmDisabled && (sizeNeeds || compressedNeeds))
        throw EZAException(41, archiver, {sourceName});
    if (mode == zmDisabled && offsetNeeds)
        throw EZAException(43, archiver, {sourceName});
    const bool always = mode == zmAlways;
    item.Zip64Values.UncompressedSize = sourceSize;
    item.Zip64Values.CompressedSize = compressedSize;
    item.Zip64Values.LocalHeaderOffset = localOffset;
    item.UncompressedSize = always || sizeNeeds ? 0xFFFFFFFFu : uint32_t(sourceSize);
    item.CompressedSize = always || compressedNeeds ? 0xFFFFFFFFu : uint32_t(compressedSize);
    item.LocalHeaderOffset = always || offsetNeeds ? 0xFFFFFFFFu : uint32_t(localOffset);
    // An offset alone makes the entry Zip64 while its sizes stay in 32 bits. The central header
    // then gets a Zip64 field, but the local one gets none unless it is forced.
    item.NeedsZip64 = always || offsetNeeds || sizeNeeds || compressedNeeds;
    return item.NeedsZip64;
}

namespace {

void AppendExtra(QByteArray& out, uint16_t id, const QByteArray& data)
{
    Put16(out, id);
    // The length field has 16 bits, so data must not exceed 0xFFFF bytes or the fields after it
    // would be misread.
    Put16(out, uint32_t(data.size()));
    out += data;
}

// Every extra field of the item but its Zip64 field, in the item's order.
QByteArray OtherExtras(const TDirItem& item)
{
    QByteArray out;
    // The old Zip64 field is dropped because the header builders compute a fresh one, and keeping
    // it would leave two. Cutting the data keeps it in step with its length.
    for (const TZAExtraField& field : item.Extras)
        if (field.Id != ExtraZip64)
            AppendExtra(out, field.Id, field.Data.left(0xFFFF));
    return out;
}

} // namespace

QByteArray LocalHeaderBytes(const TDirItem& item, bool oemNames, bool forceZip64Field)
{
    QByteArray extra;
    // Both sizes are written even when only one is marked. As this field comes first, a name of 8
    // bytes puts them at offsets 42 and 50 of the header (30 + 8 + 4).
    if (forceZip64Field || item.UncompressedSize == 0xFFFFFFFFu || item.CompressedSize == 0xFFFFFFFFu) {
        QByteArray zip64;
        Put64(zip64, item.RealUncompressedSize());
        Put64(zip64, item.RealCompressedSize());
        AppendExtra(extra, ExtraZip64, zip64);
    }
    extra += OtherExtras(item);
    const QByteArray name = StoredNameBytes(item, oemNames);
    TZALocalHeader h;
    h.VersionNeeded = item.VersionNeeded;
    h.Flags = item.Flags;
    h.Method = item.Method;
    h.ModTime = item.ModTime;
    h.ModDate = item.ModDate;
    h.Crc32 = item.Crc32;
    h.CompressedSize = item.CompressedSize;
    h.UncompressedSize = item.UncompressedSize;
    h.NameLength = uint16_t(name.size());
    h.ExtraLength = uint16_t(extra.size());
    return h.Bytes() + name + extra;
}

QByteArray CentralHeaderBytes(const TDirItem& item, bool oemNames)
{
    QByteArray zip64;
    // Only marked fields get a value, and a reader assigns the values by this fixed order. With
    // the offset alone marked, the data is 8 bytes; with all four it is 28.
    if (item.UncompressedSize == 0xFFFFFFFFu)
        Put64(zip64, item.Zip64Values.UncompressedSize);
    if (item.CompressedSize == 0xFFFFFFFFu)
        Put64(zip64, item.Zip64Values.CompressedSize);
    if (item.LocalHeaderOffset == 0xFFFFFFFFu)
        Put64(zip64, item.Zip64Values.LocalHeaderOffset);
    if (item.DiskNumberStart == 0xFFFF)
        Put32(zip64, item.Zip64Values.DiskNumber);
    QByteArray extra;
    if (!zip64.isEmpty())
        AppendExtra(extra, ExtraZip64, zip64);
    extra += OtherExtras(item);
    const QByteArray name = StoredNameBytes(item, oemNames);
    const QByteArray comment = item.EntryComment.left(0xFFFF);
    QByteArray b;
    Put32(b, SigCentralHeader);
    Put16(b, item.VersionMadeBy);
    Put16(b, item.VersionNeeded);
    Put16(b, item.Flags);
    Put16(b, item.Method);
    Put16(b, item.ModTime);
    Put16(b, item.ModDate);
    Put32(b, item.Crc32);
    Put32(b, item.CompressedSize);
    Put32(b, item.UncompressedSize);
    Put16(b, uint32_t(name.size()));
    Put16(b, uint32_t(extra.size()));
    Put16(b, uint32_t(comment.size()));
    Put16(b, item.DiskNumberStart);
    Put16(b, item.InternalAttributes);
    Put32(b, item.ExternalAttributes);
    Put32(b, item.LocalHeaderOffset);
    return b + name + extra + comment;
}

bool ParseDataDescriptor(const QByteArray& bytes, uint64_t compressed, bool zip64, uint32_t& crc,
                         uint64_t& uncompressed, int& length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    // The signature is optional, so the CRC starts at byte 4 or byte 0.
    const int skip = bytes.size() >= 4 && Get32(p) == SigDataDescriptor ? 4 : 0;
    // The known compressed size is the test: it must stand right after the CRC. The wide form
    // takes 4 + 8 + 8 = 20 bytes, the narrow one 4 + 4 + 4 = 12.
    const bool wide = bytes.size() >= skip + 20 && Get64(p + skip + 4) == compressed;
    const bool narrow = bytes.size() >= skip + 12 && Get32(p + skip + 4) == compressed;
    if (!wide && !narrow)
        return false;
    crc = Get32(p + skip);
    // Below 4 GiB a wide match is also a narrow one, since the low half is read first, so zip64
    // has to decide. Above that only the wide form can match.
    if (wide && (zip64 || !narrow)) {
        uncompressed = Get64(p + skip + 12);
        length = skip + 20;
    } else {
        uncompressed = Get32(p + skip + 8);
        length = skip + 12;
    }
    return true;
}

} // namespace zevb::zip
