// Checks of an entry's local record against its directory record before its data is read: an
// entry whose local header names another entry, or whose data overlaps another entry's, is
// damaged and never extracted as that entry's bytes.
#include "ziparchiver.h"

#include "zaexception.h"

#include <QIODevice>
#include <algorithm>

using namespace zevb::zip;

namespace {

// The extra fields of a local header.
std::vector<TZAExtraField> ExtraFields(const QByteArray& extra)
{
    std::vector<TZAExtraField> fields;
    qsizetype at = 0;
    while (extra.size() - at >= 4) {
        const uint8_t* p = Bytes(extra) + at;
        const qsizetype size = std::min<qsizetype>(Get16(p + 2), extra.size() - at - 4);
        fields.push_back({Get16(p), extra.mid(at + 4, size)});
        at += 4 + size;
    }
    return fields;
}

bool NameAgrees(const TDirItem& central, uint16_t localFlags, const QByteArray& name,
                const std::vector<TZAExtraField>& extras, bool oemNames)
{
    if (StoredNameBytes(central, oemNames) == name)
        return true;
    // The name the local header gives, also when only one of the records flags it as UTF-8.
    TDirItem local;
    local.RawName = name;
    local.Flags = localFlags;
    local.Extras = extras;
    ResolveEntryName(local, oemNames);
    return local.EntryName == central.EntryName || DecodeEntryName(name, central.Flags, oemNames) == central.EntryName;
}

// Sizes of the local header agree with the directory's; with a data descriptor they may be 0.
bool SizesAgree(const TDirItem& central, const TZALocalHeader& h, const std::vector<TZAExtraField>& extras)
{
    const bool descriptor = h.Flags & 0x0008;
    const uint64_t compressed = central.RealCompressedSize();
    const uint64_t uncompressed = central.RealUncompressedSize();
    auto agrees = [&](uint64_t local, uint64_t wanted) { return local == wanted || (descriptor && local == 0); };
    const bool wideCompressed = h.CompressedSize == 0xFFFFFFFFu;
    const bool wideUncompressed = h.UncompressedSize == 0xFFFFFFFFu;
    if (!wideCompressed && !wideUncompressed)
        return agrees(h.CompressedSize, compressed) && agrees(h.UncompressedSize, uncompressed);
    const QByteArray* zip64 = nullptr;
    for (const TZAExtraField& field : extras)
        if (field.Id == ExtraZip64) {
            zip64 = &field.Data;
            break;
        }
    // 0xFFFFFFFF without its Zip64 value says nothing.
    const qsizetype left = zip64 ? zip64->size() : 0;
    const uint8_t* d = zip64 ? Bytes(*zip64) : nullptr;
    if (wideCompressed && wideUncompressed) {
        if (left < 16)
            return true;
        return agrees(Get64(d), uncompressed) && agrees(Get64(d + 8), compressed);
    }
    // One of the two is wide: its value comes first, or second when the field holds both.
    const uint64_t narrow = wideCompressed ? h.UncompressedSize : h.CompressedSize;
    const uint64_t narrowWanted = wideCompressed ? uncompressed : compressed;
    const uint64_t wideWanted = wideCompressed ? compressed : uncompressed;
    if (!agrees(narrow, narrowWanted))
        return false;
    if (left < 8)
        return true;
    if (agrees(Get64(d), wideWanted))
        return true;
    return left >= 16 && agrees(Get64(d + (wideCompressed ? 8 : 0)), wideWanted);
}

// The data descriptor after data of `compressed` bytes ending at `at` (signature optional, 32-bit
// or Zip64 sizes): the only record of the sizes of a streamed entry, so an entry without one
// is damaged.
bool DescriptorFollows(QIODevice& stream, uint64_t at, uint64_t compressed)
{
    if (at > uint64_t(stream.size()) || !stream.seek(qint64(at)))
        return false;
    uint32_t crc = 0;
    uint64_t uncompressed = 0;
    int length = 0;
    return ParseDataDescriptor(stream.read(24), compressed, false, crc, uncompressed, length);
}

} // namespace

void TZABaseArchiver::CheckLocalRecord(int index, const TZALocalHeader& h, QIODevice& stream, qint64 offset,
                                       bool multiVolume)
{
    FLastEntryOverlaps = false;
    const TDirItem& item = FManager->Dir.ItemRef(index);
    const QByteArray name = stream.read(h.NameLength);
    const QByteArray extra = stream.read(h.ExtraLength);
    if (name.size() != h.NameLength || extra.size() != h.ExtraLength)
        throw EZAException(8, this);
    const auto extras = ExtraFields(extra);
    if (h.Method != item.Method || !NameAgrees(item, h.Flags, name, extras, FOptions.OEMFileNames)
        || !SizesAgree(item, h, extras))
        throw EZAException(8, this);
    // Overlaps are told within one stream; volumes number their offsets each from 0.
    if (multiVolume)
        return;
    const uint64_t dataStart = uint64_t(offset) + LocalHeaderSize + uint64_t(h.NameLength) + uint64_t(h.ExtraLength);
    const uint64_t compressed = std::min<uint64_t>(item.RealCompressedSize(), UINT64_MAX / 4);
    // Data without the descriptor that tells its size may still be salvaged.
    if ((h.Flags & 0x0008) && !FExtractCorruptedFiles && !DescriptorFollows(stream, dataStart + compressed, compressed))
        throw EZAException(8, this);
    if (!FLayoutValid) {
        FLayout.clear();
        const TZADirArray& dir = FManager->Dir;
        for (int i = 0; i < dir.Count(); ++i) {
            const TDirItem& other = const_cast<TZADirArray&>(dir).ItemRef(i);
            // An entry whose data would end past the archive's end claims no real bytes.
            if (other.IsFolder() || other.EntryName.endsWith(QLatin1Char('/')) || other.DataBeyondEnd)
                continue;
            const uint64_t at = other.RealLocalHeaderOffset();
            const uint64_t size = std::min<uint64_t>(other.RealCompressedSize(), UINT64_MAX / 4);
            FLayout.push_back({at, std::min<uint64_t>(at, UINT64_MAX / 4) + LocalHeaderSize + size, 0});
        }
        std::sort(FLayout.begin(), FLayout.end(),
                  [](const TZAEntrySpan& a, const TZAEntrySpan& b) { return a.Offset < b.Offset; });
        uint64_t reach = 0;
        for (TZAEntrySpan& span : FLayout)
            span.ReachUpToHere = reach = std::max(reach, span.LeastEnd);
        FLayoutValid = true;
    }
    const uint64_t at = uint64_t(offset);
    const uint64_t dataEnd = dataStart + compressed;
    const auto first = std::lower_bound(FLayout.begin(), FLayout.end(), at,
                                        [](const TZAEntrySpan& s, uint64_t v) { return s.Offset < v; });
    auto after = first;
    while (after != FLayout.end() && after->Offset == at)
        ++after;
    // Records that share one header are told apart by the name check above.
    const bool intoNext = after != FLayout.end() && after->Offset < dataEnd;
    const bool insidePrevious = first != FLayout.begin() && std::prev(first)->ReachUpToHere > at;
    if (intoNext || insidePrevious) {
        FSettings.EntriesOverlap = true;
        FLastEntryOverlaps = true;
        throw EZAException(8, this);
    }
}
