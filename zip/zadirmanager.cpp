#include "zadirmanager.h"

#include "zaexception.h"
#include "zapaths.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>

using namespace zevb::zip;

namespace {

constexpr qint64 EndSearchWindow = 65600;
constexpr int LocalSearchWindow = 65535;
constexpr int PrefixSearchWindow = 10000;
constexpr int MaxRebuildNameLength = 260;

const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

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
    if (position < 0 || count < 0 || !ArchiveStream->seek(position))
        return {};
    return ArchiveStream->read(count);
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
        start = MultiVolume() ? qint64(Zip64End.DirOffset) : zip64EndPos - qint64(Zip64End.DirSize);
        count = Zip64End.TotalEntries;
    } else {
        start = MultiVolume() ? qint64(EndRecord.DirOffset) : endPos - qint64(int32_t(EndRecord.DirSize));
        count = EndRecord.TotalEntries;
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

    if (!Owner->RebuildDamaged && !MultiVolume()) {
        uint64_t total = 0;
        for (int i = 0; i < Dir.Count(); ++i)
            total += Dir.ItemRef(i).CompressedSize;
        if (total > uint64_t(ArchiveStream->size()))
            Fail(57);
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
        const bool same = h.VersionNeeded == first.VersionNeeded && h.Method == first.Method && h.ModTime == first.ModTime
            && h.ModDate == first.ModDate
            && (descriptor
                || (h.Crc32 == first.Crc32 && h.CompressedSize == first.CompressedSize
                    && h.UncompressedSize == first.UncompressedSize));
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
    while (hit >= 0) {
        const QByteArray raw = ReadAt(hit, LocalHeaderSize);
        const TZALocalHeader h = TZALocalHeader::Parse(Bytes(raw));
        if (raw.size() == LocalHeaderSize && qint64(h.CompressedSize) < size && h.NameLength <= MaxRebuildNameLength) {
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
            if (hit >= 0xFFFFFFFFll) {
                item.LocalHeaderOffset = 0xFFFFFFFFu;
                item.Zip64Values.LocalHeaderOffset = uint64_t(hit);
                item.NeedsZip64 = true;
            } else {
                item.LocalHeaderOffset = uint32_t(hit);
            }
            const qint64 namePos = hit + LocalHeaderSize;
            if (size - namePos >= h.NameLength)
                item.RawName = ReadAt(namePos, h.NameLength);
            ParseExtras(item, ReadAt(namePos + h.NameLength, h.ExtraLength));
            if (h.Flags & 0x0008) {
                const qint64 desc = FindSignature(SigDataDescriptor, SigDataDescriptor, hit, LocalSearchWindow, 16);
                if (desc >= 0) {
                    const QByteArray d = ReadAt(desc, 16);
                    if (d.size() == 16) {
                        item.Crc32 = Get32(Bytes(d) + 4);
                        item.CompressedSize = Get32(Bytes(d) + 8);
                        item.UncompressedSize = Get32(Bytes(d) + 12);
                    }
                }
            }
            Dir.Add(item);
        }
        hit = FindSignature(localSig, localSig, hit + 4, LocalSearchWindow, LocalHeaderSize);
    }
    DirOffset = size;
}

void TZADirManager::Truncate(qint64 size)
{
    if (auto* file = qobject_cast<QFileDevice*>(ArchiveStream)) {
        if (!file->resize(size))
            Fail(46);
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
            Fail(46);
        return;
    }
    if (ArchiveStream->write(bytes) != bytes.size())
        Fail(46);
}

// Where the old directory starts: the end record's position less the directory size (the Zip64
// values when a Zip64 end record stands before it); the end of the stream without one.
qint64 TZADirManager::OldDirectoryStart()
{
    const qint64 size = ArchiveStream->size();
    const bool found = FindEndRecord(SigEndRecord) || (!Owner->StandardSignatures && FindEndRecord(AltSigEndRecord));
    if (!found)
        return size;
    const qint64 endPos = FEndPosition;
    if (endPos >= Zip64LocatorSize + Zip64EndRecordSize) {
        const QByteArray tail = ReadAt(endPos - Zip64LocatorSize - Zip64EndRecordSize, Zip64LocatorSize + Zip64EndRecordSize);
        if (tail.size() == Zip64LocatorSize + Zip64EndRecordSize && Get32(Bytes(tail)) == SigZip64EndRecord
            && Get32(Bytes(tail) + Zip64EndRecordSize) == SigZip64Locator) {
            const TZAZip64EndRecord z = TZAZip64EndRecord::Parse(Bytes(tail));
            const qint64 start = endPos - Zip64LocatorSize - Zip64EndRecordSize - qint64(z.DirSize);
            return start >= 0 ? start : size;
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
