#include "zadirmanager.h"

#include "zaexception.h"
#include "zapaths.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <zlib.h>

using namespace zevb::zip;

namespace {

constexpr qint64 EndSearchWindow = 65600;
constexpr int LocalSearchWindow = 65535;
constexpr int PrefixSearchWindow = 10000;
constexpr int MaxRebuildNameLength = 260;

} // namespace

TZADirManager::TZADirManager(TZAArchiveSettings* owner, QIODevice* stream, bool createNew, bool foreignStream)
    : ArchiveStream(stream), CreateNew(createNew), ForeignStream(foreignStream), Owner(owner),
      SavedDir(owner->Archiver), Dir(owner->Archiver)
{
    if (!createNew || Owner->SFXStub.isEmpty())
        return;
    QFile stub(zevb::platform::NativePath(LongPath(Owner->SFXStub)));
    if (!stub.open(QIODevice::ReadOnly))
        throw EZAException(33, Owner->Archiver, {Owner->SFXStub});
    if (MultiVolume()) {
        TZAVolumeNumberInfo first;
        first.SetFirst();
        const int64_t limit = Owner->SpanningOptions.VolumeSizeLimit(first);
        if (limit > 0 && stub.size() > limit)
            Fail(47);
    }
    Truncate(0);
    ArchiveStream->seek(0);
    while (!stub.atEnd()) {
        const QByteArray piece = stub.read(1 << 20);
        if (piece.isEmpty())
            throw EZAException(33, Owner->Archiver, {Owner->SFXStub});
        Write(piece, false);
    }
    PrefixSize = stub.size();
}

void TZADirManager::Fail(int code) const
{
    throw EZAException(code, Owner->Archiver);
}

QByteArray TZADirManager::ReadAt(qint64 position, qint64 count) const
{
    // Never beyond the end: a writable buffer would grow.
    const qint64 size = ArchiveStream->size();
    if (position < 0 || count < 0 || position > size || !ArchiveStream->seek(position))
        return {};
    // No buffer larger than what is there (signature searches ask for wide windows).
    return ArchiveStream->read(std::min(count, size - position));
}

// The next count bytes at the current position; a short read is a damaged archive.
QByteArray TZADirManager::ReadExact(qint64 count)
{
    if (count == 0)
        return {};
    const QByteArray data = ArchiveStream->read(count);
    if (data.size() != count)
        Fail(57);
    return data;
}

bool TZADirManager::FindEndRecord(uint32_t signature)
{
    CommentText.clear();
    FEndPosition = -1;
    const qint64 size = ArchiveStream->size();
    if (size < EndRecordSize)
        return false;
    const qint64 windowStart = size - std::min(size, EndSearchWindow);
    const QByteArray window = ReadAt(windowStart, size - windowStart);
    const uint8_t* p = Bytes(window);
    for (qint64 i = window.size() - EndRecordSize; i >= 0; --i) {
        if (Get32(p + i) != signature)
            continue;
        const TZAEndRecord record = TZAEndRecord::Parse(p + i);
        if (record.CommentLength != window.size() - i - EndRecordSize)
            continue;
        EndRecord = record;
        FEndPosition = windowStart + i;
        CommentText = window.mid(i + EndRecordSize);
        return true;
    }
    return false;
}

bool TZADirManager::HasEndRecord()
{
    if (Owner->RebuildDamaged)
        return true;
    const QByteArray comment = CommentText;
    const bool found = FindEndRecord(SigEndRecord) || (!Owner->StandardSignatures && FindEndRecord(AltSigEndRecord));
    if (!found)
        CommentText = comment;
    return found;
}

qint64 TZADirManager::FindSignature(uint32_t a, uint32_t b, qint64 from, int window, int need) const
{
    const qint64 size = ArchiveStream->size();
    for (qint64 start = std::max<qint64>(from, 0); start + 4 <= size; start += window - 4) {
        const QByteArray chunk = ReadAt(start, window);
        if (chunk.size() < 4)
            break;
        const uint8_t* p = Bytes(chunk);
        for (qsizetype i = 0; i + 4 <= chunk.size(); ++i) {
            const uint32_t sig = Get32(p + i);
            if ((sig == a || sig == b) && start + i + need <= size)
                return start + i;
        }
        if (chunk.size() < window)
            break;
    }
    return -1;
}

void TZADirManager::ParseExtras(TDirItem& item, const QByteArray& extra) const
{
    qsizetype at = 0;
    while (extra.size() - at >= 4) {
        const uint8_t* p = Bytes(extra) + at;
        const uint16_t id = Get16(p);
        const qsizetype size = std::min<qsizetype>(Get16(p + 2), extra.size() - at - 4);
        const QByteArray data = extra.mid(at + 4, size);
        at += 4 + size;
        item.Extras.push_back({id, data});
        const uint8_t* d = Bytes(data);
        if (id == ExtraZip64) {
            qsizetype left = data.size();
            const uint8_t* q = d;
            auto take64 = [&](uint64_t& value) {
                if (left >= 8) {
                    value = Get64(q);
                    q += 8;
                    left -= 8;
                }
            };
            if (item.UncompressedSize == 0xFFFFFFFFu)
                take64(item.Zip64Values.UncompressedSize);
            if (item.CompressedSize == 0xFFFFFFFFu)
                take64(item.Zip64Values.CompressedSize);
            if (item.LocalHeaderOffset == 0xFFFFFFFFu)
                take64(item.Zip64Values.LocalHeaderOffset);
            if (item.DiskNumberStart == 0xFFFF && left >= 2)
                item.Zip64Values.DiskNumber = Get16(q);
            item.NeedsZip64 = true;
        } else if (id == ExtraAes && item.VersionNeeded < AltVersionNeeded && data.size() >= 7) {
            const uint8_t strength = d[4];
            if (strength >= 1 && strength <= 3)
                item.Cipher = strength;
            item.ActualMethod = Get16(d + 5);
        }
    }
    ResolveEntryName(item, Owner->OEMFileNames);
    // Piped in without a name: called after its archive, and written back nameless.
    if (item.EntryName.isEmpty() && item.RawName.isEmpty() && !Owner->NamelessName.isEmpty()) {
        item.EntryName = Owner->NamelessName;
        item.NamedAfterArchive = true;
    }
}

void TZADirManager::ReadEntries(qint64 start, uint64_t count)
{
    const qint64 size = ArchiveStream->size();
    if (start < 0 || start > size)
        Fail(57);
    // Every header takes 46 bytes at least: a count that cannot fit is damage, not an allocation.
    if (!MultiVolume() && count > uint64_t(size - start) / CentralHeaderSize)
        Fail(57);
    if (!ArchiveStream->seek(start))
        Fail(57);
    DirOffset = start;
    int volume = -1;
    for (uint64_t i = 0; i < count; ++i) {
        if (MultiVolume() && ArchiveStream->size() - ArchiveStream->pos() < CentralHeaderSize) {
            if (volume < 0)
                volume = EndRecord.DirDisk == 0xFFFF ? int(Zip64End.DirDisk) : EndRecord.DirDisk;
            QIODevice* next = Owner->OpenVolume ? Owner->OpenVolume(++volume) : nullptr;
            if (!next)
                Fail(45);
            ArchiveStream = next;
            ArchiveStream->seek(0);
        }
        const QByteArray header = ReadExact(CentralHeaderSize);
        const uint8_t* p = Bytes(header);
        TDirItem item;
        item.Signature = Get32(p);
        if (item.Signature != SigCentralHeader && item.Signature != AltSigCentralHeader)
            Fail(57);
        item.VersionMadeBy = Get16(p + 4);
        item.VersionNeeded = Get16(p + 6);
        item.Flags = Get16(p + 8);
        item.Method = Get16(p + 10);
        item.ModTime = Get16(p + 12);
        item.ModDate = Get16(p + 14);
        item.Crc32 = Get32(p + 16);
        item.CompressedSize = Get32(p + 20);
        item.UncompressedSize = Get32(p + 24);
        item.NameLength = Get16(p + 28);
        item.ExtraLength = Get16(p + 30);
        item.CommentLength = Get16(p + 32);
        item.DiskNumberStart = Get16(p + 34);
        item.InternalAttributes = Get16(p + 36);
        item.ExternalAttributes = Get32(p + 38);
        item.LocalHeaderOffset = Get32(p + 42);
        item.Cipher = 0;
        item.ActualMethod = item.Method;
        item.RawName = ReadExact(item.NameLength);
        ParseExtras(item, ReadExact(item.ExtraLength));
        item.EntryComment = ReadExact(item.CommentLength);
        Dir.Add(item);
    }
}

void TZADirManager::ReadCentralDirectory()
{
    Dir.SetCount(0);
    EndRecord = TZAEndRecord();
    Zip64End = TZAZip64EndRecord();
    Zip64Locator = TZAZip64Locator();
    PrefixSize = 0;
    IsZip64 = false;
    DirOffset = 0;
    FRejectedEnd = -1;

    const bool found = Owner->StandardSignatures ? FindEndRecord(SigEndRecord)
                                                 : (FindEndRecord(AltSigEndRecord) || FindEndRecord(SigEndRecord));
    if (!found) {
        RebuildFromLocalHeaders();
        return;
    }
    const qint64 endPos = FEndPosition;
    qint64 zip64EndPos = -1;
    if (endPos > Zip64LocatorSize) {
        const QByteArray locator = ReadAt(endPos - Zip64LocatorSize, Zip64LocatorSize);
        if (locator.size() == Zip64LocatorSize && Get32(Bytes(locator)) == SigZip64Locator) {
            IsZip64 = true;
            Zip64Locator = TZAZip64Locator::Parse(Bytes(locator));
            const qint64 locatorPos = endPos - Zip64LocatorSize;
            auto zip64EndAt = [&](uint64_t at) {
                if (locatorPos <= Zip64EndRecordSize || at > uint64_t(locatorPos - Zip64EndRecordSize))
                    return false;
                const QByteArray record = ReadAt(qint64(at), Zip64EndRecordSize);
                if (record.size() != Zip64EndRecordSize || Get32(Bytes(record)) != SigZip64EndRecord)
                    return false;
                Zip64End = TZAZip64EndRecord::Parse(Bytes(record));
                zip64EndPos = qint64(at);
                return true;
            };
            // The recorded offset, or right before the locator when bytes were put in front.
            if (!zip64EndAt(Zip64Locator.EndRecordOffset)
                && (MultiVolume() || !zip64EndAt(uint64_t(locatorPos - Zip64EndRecordSize))))
                Fail(40);
        }
    }
    if (!IsZip64 && EndRecord.TotalEntries == 0xFFFF) {
        RebuildFromLocalHeaders();
        return;
    }
    const int dirDisk = EndRecord.DirDisk != 0xFFFF ? EndRecord.DirDisk : IsZip64 ? int(Zip64End.DirDisk) : 0;
    const int lastDisk = EndRecord.ThisDisk != 0xFFFF ? EndRecord.ThisDisk : IsZip64 ? int(Zip64Locator.TotalDisks) - 1 : 0;
    if (MultiVolume()) {
        QIODevice* volume = Owner->OpenVolume ? Owner->OpenVolume(dirDisk) : nullptr;
        if (!volume)
            Fail(45);
        ArchiveStream = volume;
    }

    qint64 start;
    uint64_t count;
    if (IsZip64) {
        const uint64_t from = MultiVolume() ? Zip64End.DirOffset : uint64_t(zip64EndPos) - Zip64End.DirSize;
        start = MultiVolume() || Zip64End.DirSize <= uint64_t(zip64EndPos)
            ? qint64(std::min<uint64_t>(from, uint64_t(INT64_MAX))) : -1;
        count = Zip64End.TotalEntries;
    } else {
        start = MultiVolume() ? qint64(EndRecord.DirOffset) : endPos - qint64(int32_t(EndRecord.DirSize));
        count = EndRecord.TotalEntries;
    }
    // A directory that is not where its end record says, behind a local header at the start of
    // the stream: the end record may belong to an archive stored inside an entry.
    const uint64_t recorded = IsZip64 ? Zip64End.DirOffset : EndRecord.DirOffset;
    if (!MultiVolume() && uint64_t(start) != recorded && EndRecordInsideEntry(endPos)) {
        if (!Owner->RebuildDamaged)
            Fail(57);
        FRejectedEnd = endPos;
        EndRecord = TZAEndRecord();
        Zip64End = TZAZip64EndRecord();
        Zip64Locator = TZAZip64Locator();
        IsZip64 = false;
        CommentText.clear();
        RebuildFromLocalHeaders();
        return;
    }
    try {
        ReadEntries(start, count);
    } catch (const std::exception& e) {
        // A cancelled volume request is no damage to repair.
        const auto* za = dynamic_cast<const EZAException*>(&e);
        if (!Owner->RebuildDamaged || (za && za->NativeError() == 45))
            throw;
        Dir.SetCount(0);
        RebuildFromLocalHeaders();
        return;
    }

    if (!MultiVolume()) {
        // The entries' data, with their Zip64 sizes, fits in the file (counted without wrapping).
        // An entry whose own data would end past the file's end is damaged by itself: it is
        // marked and left out of the sum, and the others stay readable.
        const uint64_t size = uint64_t(ArchiveStream->size());
        uint64_t total = 0;
        for (int i = 0; i < Dir.Count(); ++i) {
            TDirItem& item = Dir.ItemRef(i);
            const uint64_t compressed = item.RealCompressedSize();
            if (compressed > size || item.RealLocalHeaderOffset() > size - compressed) {
                item.DataBeyondEnd = true;
                item.HeaderBeyondEnd = item.RealLocalHeaderOffset() > size - std::min<uint64_t>(size, 30);
                continue;
            }
            // Entries that each fit but together hold more than the file: some share bytes.
            if (compressed > size - total) {
                Owner->EntriesOverlap = true;
                if (!Owner->RebuildDamaged)
                    Fail(57);
            }
            total += compressed;
        }
    }
    // An entry whose size claims more than its data can hold is damaged by itself: stored data is
    // as long as the file (and its encryption header), deflated data at most 1,032 times shorter.
    for (int i = 0; i < Dir.Count(); ++i) {
        TDirItem& item = Dir.ItemRef(i);
        const uint64_t compressed = item.RealCompressedSize();
        const uint64_t size = item.RealUncompressedSize();
        if (item.IsFolder() || item.DataBeyondEnd ||
            !((item.ActualMethod == 0 && size > compressed) ||
              (item.ActualMethod == 8 && size > (std::min<uint64_t>(compressed, UINT64_MAX / 2048) + 2) * 1032)))
            continue;
        item.DataBeyondEnd = true;
        item.SizeBeyondData = true;
    }
    if (lastDisk == 0 && !MultiVolume())
        DetectPrefix();
}

void TZADirManager::DetectPrefix()
{
    if (Dir.Count() == 0) {
        PrefixSize = IsZip64 ? FEndPosition - Zip64LocatorSize - Zip64EndRecordSize : FEndPosition;
        return;
    }
    const TDirItem first = Dir.Item(0);
    const uint32_t localSig = Owner->StandardSignatures ? SigLocalHeader : AltSigLocalHeader;
    const qint64 size = ArchiveStream->size();
    qint64 from = qint64(std::min<uint64_t>(first.RealLocalHeaderOffset(), uint64_t(size)));
    for (;;) {
        const qint64 hit = FindSignature(localSig, localSig, from, PrefixSearchWindow, 4);
        if (hit < 0)
            break;
        from = hit + 1;
        const QByteArray raw = ReadAt(hit, LocalHeaderSize);
        if (raw.size() != LocalHeaderSize)
            continue;
        const TZALocalHeader h = TZALocalHeader::Parse(Bytes(raw));
        if (hit + LocalHeaderSize + h.NameLength > size)
            continue;
        if (h.Signature != SigLocalHeader && h.Signature != AltSigLocalHeader)
            continue;
        // With a data descriptor the local CRC and sizes are zero.
        const bool descriptor = h.Flags & 0x0008;
        // A Zip64 placeholder in the local header says nothing about the size.
        auto sizeAgrees = [](uint32_t local, uint64_t real) { return local == 0xFFFFFFFFu || local == real; };
        const bool same = h.VersionNeeded == first.VersionNeeded && h.Method == first.Method && h.ModTime == first.ModTime
            && h.ModDate == first.ModDate
            && (descriptor
                || (h.Crc32 == first.Crc32 && sizeAgrees(h.CompressedSize, first.RealCompressedSize())
                    && sizeAgrees(h.UncompressedSize, first.RealUncompressedSize())));
        if (hit == 0 || same) {
            PrefixSize = hit;
            break;
        }
    }
    // Offsets that do not count the prefix (judged by the first entry with data): move every
    // entry but folders.
    if (PrefixSize == 0)
        return;
    bool below = false;
    for (int i = 0; i < Dir.Count(); ++i) {
        const TDirItem& item = Dir.ItemRef(i);
        if (item.RealCompressedSize() != 0) {
            below = item.RealLocalHeaderOffset() < uint64_t(PrefixSize);
            break;
        }
    }
    if (!below)
        return;
    for (int i = 0; i < Dir.Count(); ++i) {
        TDirItem& item = Dir.ItemRef(i);
        if (item.IsFolder())
            continue;
        const uint64_t moved = item.RealLocalHeaderOffset() + uint64_t(PrefixSize);
        if (item.LocalHeaderOffset == 0xFFFFFFFFu || moved >= 0xFFFFFFFFull) {
            item.LocalHeaderOffset = 0xFFFFFFFFu;
            item.Zip64Values.LocalHeaderOffset = moved;
            item.NeedsZip64 = true;
        } else {
            item.LocalHeaderOffset = uint32_t(moved);
        }
    }
}

TDirItem TZADirManager::LocalItem(qint64 at, const TZALocalHeader& h) const
{
    const qint64 size = ArchiveStream->size();
    TDirItem item;
    item.Signature = SigCentralHeader;
    item.VersionMadeBy = item.VersionNeeded = h.VersionNeeded;
    item.Flags = h.Flags;
    item.Method = item.ActualMethod = h.Method;
    item.ModTime = h.ModTime;
    item.ModDate = h.ModDate;
    item.Crc32 = h.Crc32;
    item.CompressedSize = h.CompressedSize;
    item.UncompressedSize = h.UncompressedSize;
    item.NameLength = h.NameLength;
    item.ExtraLength = h.ExtraLength;
    item.ExternalAttributes = (h.UncompressedSize != 0 || (h.Flags & 0x0008)) ? 0x20 : 0x10;
    if (at >= 0xFFFFFFFFll) {
        item.LocalHeaderOffset = 0xFFFFFFFFu;
        item.Zip64Values.LocalHeaderOffset = uint64_t(at);
        item.NeedsZip64 = true;
    } else {
        item.LocalHeaderOffset = uint32_t(at);
    }
    const qint64 namePos = at + LocalHeaderSize;
    if (size - namePos >= h.NameLength)
        item.RawName = ReadAt(namePos, h.NameLength);
    ParseExtras(item, ReadAt(namePos + h.NameLength, h.ExtraLength));
    return item;
}

namespace {

void SetSizes(TDirItem& item, uint32_t crc, uint64_t compressed, uint64_t uncompressed)
{
    item.Crc32 = crc;
    auto put = [&](uint32_t& field, uint64_t& wide, uint64_t value) {
        wide = value;
        field = value >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
    };
    put(item.CompressedSize, item.Zip64Values.CompressedSize, compressed);
    put(item.UncompressedSize, item.Zip64Values.UncompressedSize, uncompressed);
    if (compressed >= 0xFFFFFFFFull || uncompressed >= 0xFFFFFFFFull)
        item.NeedsZip64 = true;
}

} // namespace

qint64 TZADirManager::EntryEnd(TDirItem& item, qint64 dataStart) const
{
    if (item.Flags & 0x0008)
        return DescriptorEnd(item, dataStart);
    const uint64_t compressed = item.RealCompressedSize();
    const qint64 size = ArchiveStream->size();
    return compressed > uint64_t(size) ? size + 1 : dataStart + qint64(compressed);
}

// A data descriptor at `at` (its signature is optional) for data of `compressed` bytes, in the
// 32-bit or the Zip64 form; its values go into the item.
bool TZADirManager::TakeDescriptor(TDirItem& item, qint64 at, uint64_t compressed, qint64& end) const
{
    uint32_t crc = 0;
    uint64_t uncompressed = 0;
    int length = 0;
    if (!ParseDataDescriptor(ReadAt(at, 24), compressed, item.NeedsZip64, crc, uncompressed, length))
        return false;
    SetSizes(item, crc, compressed, uncompressed);
    end = at + length;
    return true;
}

// The length of the deflate data that starts at dataStart, with the size and CRC of what it
// inflates to.
bool TZADirManager::InflatedLength(qint64 dataStart, TDirItem& item) const
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    QByteArray out(1 << 16, Qt::Uninitialized);
    uint32_t crc = 0xFFFFFFFFu;
    qint64 at = dataStart;
    int rc = Z_OK;
    while (rc == Z_OK) {
        QByteArray in = ReadAt(at, 1 << 16);
        if (in.isEmpty())
            break;
        at += in.size();
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            crc = UpdateCrc32(crc, out.constData(), out.size() - qint64(z.avail_out));
        } while (rc == Z_OK && z.avail_out == 0);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            rc = Z_OK;
    }
    const bool done = rc == Z_STREAM_END;
    if (done)
        SetSizes(item, ~crc, uint64_t(z.total_in), uint64_t(z.total_out));
    inflateEnd(&z);
    return done;
}

qint64 TZADirManager::DescriptorEnd(TDirItem& item, qint64 dataStart) const
{
    const qint64 size = ArchiveStream->size();
    if (dataStart > size)
        return -1;
    qint64 end = -1;
    // Sizes that some writers fill in although a descriptor follows.
    const uint64_t local = item.RealCompressedSize();
    if (local != 0 && local <= uint64_t(size - dataStart) && TakeDescriptor(item, dataStart + qint64(local), local, end))
        return end;
    // Deflate data ends by itself; the descriptor follows it.
    if (item.Method == 8 && !(item.Flags & 0x0001)) {
        TDirItem inflated = item;
        if (InflatedLength(dataStart, inflated)) {
            const uint64_t length = inflated.RealCompressedSize();
            if (TakeDescriptor(item, dataStart + qint64(length), length, end))
                return end;
            item = inflated;
            return dataStart + qint64(length);
        }
    }
    // Otherwise the first descriptor whose size is the distance from the data start.
    for (qint64 from = dataStart;;) {
        const qint64 at = FindSignature(SigDataDescriptor, SigDataDescriptor, from, LocalSearchWindow, 16);
        if (at < 0)
            break;
        if (TakeDescriptor(item, at, uint64_t(at - dataStart), end))
            return end;
        from = at + 1;
    }
    // Or a descriptor without signature right before the next header.
    const uint32_t localSig = Owner->StandardSignatures ? SigLocalHeader : AltSigLocalHeader;
    const uint32_t centralSig = Owner->StandardSignatures ? SigCentralHeader : AltSigCentralHeader;
    for (qint64 from = dataStart;;) {
        const qint64 at = FindSignature(localSig, centralSig, from, LocalSearchWindow, 4);
        if (at < 0)
            return -1;
        for (const int length : {12, 20}) {
            if (at - length >= dataStart && TakeDescriptor(item, at - length, uint64_t(at - length - dataStart), end)
                && end == at)
                return end;
        }
        from = at + 1;
    }
}

bool TZADirManager::RecordAt(qint64 position) const
{
    const qint64 size = ArchiveStream->size();
    if (position == size)
        return true;
    const QByteArray b = ReadAt(position, 4);
    if (b.size() != 4)
        return false;
    switch (Get32(Bytes(b))) {
    case SigLocalHeader:
    case SigCentralHeader:
    case SigEndRecord:
    case SigZip64EndRecord:
    case SigZip64Locator:
    case SigDataDescriptor:
    case AltSigLocalHeader:
    case AltSigCentralHeader:
    case AltSigEndRecord:
    case 0x05054B50: // digital signature
    case 0x08064B50: // archive extra data
        return true;
    default:
        return false;
    }
}

bool TZADirManager::EndRecordInsideEntry(qint64 endPos) const
{
    const qint64 size = ArchiveStream->size();
    qint64 at = 0;
    while (at + LocalHeaderSize <= size && at < endPos) {
        const QByteArray raw = ReadAt(at, LocalHeaderSize);
        if (raw.size() != LocalHeaderSize)
            return false;
        const TZALocalHeader h = TZALocalHeader::Parse(Bytes(raw));
        if (h.Signature != SigLocalHeader && h.Signature != AltSigLocalHeader)
            return false;
        TDirItem item = LocalItem(at, h);
        const qint64 dataStart = at + LocalHeaderSize + h.NameLength + h.ExtraLength;
        const qint64 end = EntryEnd(item, dataStart);
        if (end < 0)
            return false;
        if (endPos >= dataStart && endPos < end)
            return true;
        at = end;
    }
    return false;
}

void TZADirManager::RebuildFromLocalHeaders()
{
    if (MultiVolume())
        Fail(44);
    Dir.SetCount(0);
    const uint32_t localSig = Owner->StandardSignatures ? SigLocalHeader : AltSigLocalHeader;
    const qint64 size = ArchiveStream->size();
    qint64 hit = FindSignature(localSig, localSig, 0, LocalSearchWindow, LocalHeaderSize);
    if (hit < 0)
        Fail(35);
    // An entry whose data end could not be told runs to the end of the stream.
    int open = -1;
    qint64 openData = 0;
    auto closeOpen = [&](qint64 at) {
        if (open < 0)
            return;
        TDirItem& item = Dir.ItemRef(open);
        const uint64_t length = uint64_t(std::max<qint64>(at - openData, 0));
        const bool plain = item.Method == 0 && !(item.Flags & 0x0001);
        SetSizes(item, item.Crc32, length, plain ? length : item.RealUncompressedSize());
        open = -1;
    };
    while (hit >= 0) {
        qint64 next = hit + 4;
        const QByteArray raw = ReadAt(hit, LocalHeaderSize);
        const TZALocalHeader h = TZALocalHeader::Parse(Bytes(raw));
        bool stop = false;
        // 0xFFFFFFFF: the size is in the Zip64 field.
        if (raw.size() == LocalHeaderSize && (h.CompressedSize == 0xFFFFFFFFu || qint64(h.CompressedSize) < size)
            && h.NameLength <= MaxRebuildNameLength) {
            closeOpen(hit);
            TDirItem item = LocalItem(hit, h);
            const qint64 dataStart = hit + LocalHeaderSize + h.NameLength + h.ExtraLength;
            const qint64 end = EntryEnd(item, dataStart);
            Dir.Add(item);
            // Past the entry's data: headers inside it (a stored archive) are not this one's.
            if (end < 0) {
                // Nothing tells where the data ends: it runs to the end of the stream.
                open = Dir.Count() - 1;
                openData = std::min(dataStart, size);
                stop = true;
            } else if (end > size) {
                stop = true; // runs past the end of the stream
            } else if (RecordAt(end)) {
                next = end;
            } else {
                next = dataStart; // sizes that lead nowhere: look inside
            }
        }
        hit = stop ? -1 : FindSignature(localSig, localSig, next, LocalSearchWindow, LocalHeaderSize);
    }
    closeOpen(size);
    DirOffset = size;
}

void TZADirManager::Truncate(qint64 size)
{
    if (auto* file = qobject_cast<QFileDevice*>(ArchiveStream)) {
        if (!file->resize(size))
            throw EZAException::System(46, Owner->Archiver);
    } else if (auto* buffer = qobject_cast<QBuffer*>(ArchiveStream)) {
        buffer->buffer().resize(size);
    } else if (ArchiveStream->size() != size) {
        Fail(46);
    }
}

void TZADirManager::Write(const QByteArray& bytes, bool keepWhole)
{
    if (MultiVolume() && Owner->VolumeWriter) {
        if (!Owner->VolumeWriter->Write(bytes, keepWhole))
            throw EZAException::System(46, Owner->Archiver);
        return;
    }
    if (ArchiveStream->write(bytes) != bytes.size())
        throw EZAException::System(46, Owner->Archiver);
}

// Where the old directory starts: the end record's position less the directory size (the Zip64
// values when a Zip64 end record stands before it); the end of the stream without one.
qint64 TZADirManager::OldDirectoryStart()
{
    const qint64 size = ArchiveStream->size();
    const bool found = FindEndRecord(SigEndRecord) || (!Owner->StandardSignatures && FindEndRecord(AltSigEndRecord));
    if (!found || FEndPosition == FRejectedEnd)
        return size;
    const qint64 endPos = FEndPosition;
    if (endPos >= Zip64LocatorSize + Zip64EndRecordSize) {
        const QByteArray tail = ReadAt(endPos - Zip64LocatorSize - Zip64EndRecordSize, Zip64LocatorSize + Zip64EndRecordSize);
        if (tail.size() == Zip64LocatorSize + Zip64EndRecordSize && Get32(Bytes(tail)) == SigZip64EndRecord
            && Get32(Bytes(tail) + Zip64EndRecordSize) == SigZip64Locator) {
            const TZAZip64EndRecord z = TZAZip64EndRecord::Parse(Bytes(tail));
            const qint64 zip64Pos = endPos - Zip64LocatorSize - Zip64EndRecordSize;
            return z.DirSize <= uint64_t(zip64Pos) ? zip64Pos - qint64(z.DirSize) : size;
        }
    }
    const qint64 start = endPos - qint64(EndRecord.DirSize);
    return start >= 0 ? start : size;
}

void TZADirManager::WriteCentralDirectory(bool append, QIODevice* stream)
{
    if (stream)
        ArchiveStream = stream;
    const bool multi = MultiVolume() && Owner->VolumeWriter;
    const QByteArray comment = CommentText;
    const TZAEndRecord savedEnd = EndRecord;
    qint64 start = append ? ArchiveStream->size() : OldDirectoryStart();
    CommentText = comment;
    EndRecord = savedEnd;
    if (!multi) {
        Truncate(start);
        if (!ArchiveStream->seek(start))
            Fail(46);
    }

    uint64_t dirSize = 0;
    int dirVolume = multi ? Owner->VolumeWriter->CurrentVolume() : 0;
    for (int i = 0; i < Dir.Count(); ++i) {
        const QByteArray header = CentralHeaderBytes(Dir.ItemRef(i), Owner->OEMFileNames);
        Write(header, true);
        if (i == 0 && multi) {
            dirVolume = Owner->VolumeWriter->CurrentVolume();
            start = Owner->VolumeWriter->VolumePosition() - header.size();
        }
        dirSize += uint64_t(header.size());
    }
    DirOffset = start;

    const int volume = multi ? Owner->VolumeWriter->CurrentVolume() : 0;
    const qint64 afterDir = multi ? Owner->VolumeWriter->VolumePosition() : ArchiveStream->pos();
    const uint64_t entries = uint64_t(Dir.Count());
    const bool zip64 = uint64_t(afterDir) >= 0xFFFFFFFFull || entries >= 0xFFFF;

    if (zip64) {
        TZAZip64EndRecord z;
        z.ThisDisk = uint32_t(volume);
        z.DirDisk = uint32_t(dirVolume);
        z.EntriesOnDisk = z.TotalEntries = entries;
        z.DirSize = dirSize;
        z.DirOffset = uint64_t(start);
        TZAZip64Locator l;
        l.EndRecordDisk = uint32_t(volume);
        l.EndRecordOffset = uint64_t(afterDir);
        l.TotalDisks = uint32_t(volume) + 1;
        Write(z.Bytes(), true);
        Write(l.Bytes(), true);
        Zip64End = z;
        Zip64Locator = l;
    }
    IsZip64 = zip64;

    TZAEndRecord e;
    e.ThisDisk = volume > 0xFFFE ? 0xFFFF : uint16_t(volume);
    e.DirDisk = dirVolume > 0xFFFE ? 0xFFFF : uint16_t(dirVolume);
    e.EntriesOnDisk = e.TotalEntries = entries > 0xFFFE ? 0xFFFF : uint16_t(entries);
    e.DirSize = dirSize >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(dirSize);
    e.DirOffset = uint64_t(start) >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(start);
    const QByteArray text = CommentText.left(0xFFFF);
    e.CommentLength = uint16_t(text.size());
    const qint64 endPos = multi ? Owner->VolumeWriter->VolumePosition() : ArchiveStream->pos();
    Write(e.Bytes() + text, true);
    EndRecord = e;
    FEndPosition = endPos;
}
