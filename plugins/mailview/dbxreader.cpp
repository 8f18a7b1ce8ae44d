#include "dbxreader.h"

#include "platform/codepage.h"
#include "platform/fileops.h"
#include "platform/paths.h"

#include <QFile>
#include <QIODevice>
#include <QSet>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

constexpr qint64 kItemCountOffset = 0xC4;
constexpr qint64 kRootNodeOffset = 0x30;
constexpr qint64 kNodeHeaderSize = 24;
constexpr qint64 kNodeEntrySize = 12;
constexpr qint64 kRecordHeaderSize = 12;
constexpr qint64 kBlockSize = 528;
constexpr qint64 kBlockHeaderSize = 16;
constexpr quint32 kBlockTextMax = 512;
// Bytes of one text field at most (real ones are names, subjects and addresses).
constexpr qsizetype kTextFieldMax = 4096;
// Record bytes read beyond the store's own size: records of a sound store do not overlap, so a
// store whose index makes the reader take more than that is damaged.
constexpr qint64 kRecordBytesSlack = 1 << 20;

// A read past the end of the store or a failed read: ends the operation.
struct TReadError {};

bool IsValidOffset(quint32 offset)
{
    return offset != 0 && (offset & 0x80000000u) == 0;
}

quint32 Get32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The data area of an object record: fields are read only inside it.
class TDataArea {
public:
    explicit TDataArea(QByteArray bytes)
        : FBytes(std::move(bytes))
    {
    }
    bool Has(quint32 pos, qint64 size) const { return qint64(pos) + size <= FBytes.size(); }
    const unsigned char* At(quint32 pos) const { return reinterpret_cast<const unsigned char*>(FBytes.constData()) + pos; }
    // A zero-terminated text; unterminated texts end with the area; at most kTextFieldMax bytes.
    bool Text(quint32 pos, QString& out) const
    {
        if (!Has(pos, 1))
            return false;
        const char* start = FBytes.constData() + pos;
        const qsizetype room = qMin(FBytes.size() - qsizetype(pos), kTextFieldMax);
        const void* zero = std::memchr(start, 0, size_t(room));
        const qsizetype len = zero ? static_cast<const char*>(zero) - start : room;
        out = zevb::platform::FromAnsi(QByteArray(start, len));
        return true;
    }
    bool Int32(quint32 pos, quint32& out) const
    {
        if (!Has(pos, 4))
            return false;
        out = Get32(At(pos));
        return true;
    }
    bool Flags24(quint32 pos, quint32& out) const
    {
        if (!Has(pos, 3))
            return false;
        const unsigned char* p = At(pos);
        out = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16;
        return true;
    }
    bool FileTime(quint32 pos, quint64& out) const
    {
        if (!Has(pos, 8))
            return false;
        out = quint64(Get32(At(pos))) | quint64(Get32(At(pos + 4))) << 32;
        return true;
    }

private:
    QByteArray FBytes;
};

// The field table of an object record: id in bits 0-7, value or data position in bits 8-31.
struct TField {
    quint8 Id;
    quint32 Value;
};

} // namespace

// The open store: read whole when small, else mapped when the system allows it, else read piece
// by piece. Every read is checked against the file size before anything is allocated.
class TZEVDBXReader::TSource {
public:
    TSource(const QString& fileName, const std::atomic<bool>* cancelled) : FCancelled(cancelled)
    {
        // Only a regular file, opened without waiting (a FIFO named like a store has no writer).
        if (!zevb::platform::OpenRegularFile(FFile, zevb::platform::NativePath(fileName)))
            throw TReadError();
        FSize = FFile.size();
        FRecordBudget = FSize + kRecordBytesSlack;
        if (FSize <= kReadWhole) {
            FWhole = FFile.readAll();
            if (FWhole.size() != FSize)
                throw TReadError();
            FData = reinterpret_cast<const uchar*>(FWhole.constData());
        } else {
            FMap = FFile.map(0, FSize);
            FData = FMap;
        }
    }
    ~TSource()
    {
        if (FMap)
            FFile.unmap(FMap);
    }
    // Ends the read, as damage would, once the reader's load is cancelled.
    void CheckCancel() const
    {
        if (FCancelled && FCancelled->load(std::memory_order_relaxed))
            throw TReadError();
    }
    TSource(const TSource&) = delete;
    TSource& operator=(const TSource&) = delete;

    qint64 Size() const { return FSize; }
    bool Fits(qint64 pos, qint64 count) const { return pos >= 0 && count >= 0 && count <= FSize && pos <= FSize - count; }

    void Read(qint64 pos, void* dest, qint64 count)
    {
        if (!Fits(pos, count))
            throw TReadError();
        if (FData) {
            std::memcpy(dest, FData + pos, size_t(count));
            return;
        }
        if (!FFile.seek(pos) || FFile.read(static_cast<char*>(dest), count) != count)
            throw TReadError();
    }
    QByteArray Read(qint64 pos, qint64 count)
    {
        if (!Fits(pos, count))
            throw TReadError();
        QByteArray bytes(count, Qt::Uninitialized);
        Read(pos, bytes.data(), count);
        return bytes;
    }
    // The data area of a record, charged to the store's record budget; a store whose records
    // exceed it ends the walk.
    QByteArray ReadRecordData(qint64 pos, qint64 count)
    {
        if (count > FRecordBudget)
            throw TReadError();
        FRecordBudget -= count;
        return Read(pos, count);
    }
    quint32 Read32(qint64 pos)
    {
        unsigned char b[4];
        Read(pos, b, 4);
        return Get32(b);
    }

private:
    static constexpr qint64 kReadWhole = 1 << 20;
    const std::atomic<bool>* FCancelled;
    QFile FFile;
    qint64 FSize = 0;
    qint64 FRecordBudget = 0;
    QByteArray FWhole;
    uchar* FMap = nullptr;
    const uchar* FData = nullptr;
};

namespace {

// The header and field table of the record at offset; false when its own offset differs or its
// table does not fit in its body (a damaged record is skipped).
struct TRecordHead {
    quint32 BodyLength = 0;
    std::vector<TField> Fields;
    qint64 DataPos = 0;
    qint64 DataSize = 0;
};

bool ReadRecordHead(TZEVDBXReader::TSource& file, quint32 offset, TRecordHead& head)
{
    unsigned char h[kRecordHeaderSize];
    file.Read(offset, h, kRecordHeaderSize);
    if (Get32(h) != offset)
        return false;
    head.BodyLength = Get32(h + 4);
    const int count = h[10];
    const QByteArray table = file.Read(qint64(offset) + kRecordHeaderSize, 4 * count);
    if (qint64(head.BodyLength) < 4 * count)
        return false;
    head.Fields.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint32 entry = Get32(reinterpret_cast<const unsigned char*>(table.constData()) + 4 * i);
        head.Fields.push_back({quint8(entry & 0xFF), entry >> 8});
    }
    head.DataPos = qint64(offset) + kRecordHeaderSize + 4 * count;
    head.DataSize = qint64(head.BodyLength) - 4 * count;
    return true;
}

} // namespace

qint32 TZEVDBXReader::ReadItemCount(TSource& file)
{
    return qint32(file.Read32(kItemCountOffset));
}

bool TZEVDBXReader::ReadFolderRecord(TSource& file, quint32 offset, QList<Toe5_FolderInfo>& list)
{
    TRecordHead head;
    if (!ReadRecordHead(file, offset, head))
        return false;
    bool namesStore = false;
    for (const TField& f : head.Fields)
        namesStore = namesStore || f.Id == 0x03 || f.Id == 0x06;
    if (!namesStore)
        return false;
    const TDataArea data(file.ReadRecordData(head.DataPos, head.DataSize));
    Toe5_FolderInfo folder;
    for (const TField& f : head.Fields) {
        switch (f.Id) {
        case 0x80: folder.FolderIndex = f.Value; break;
        case 0x81: folder.ParentIndex = f.Value; break;
        case 0x02: data.Text(f.Value, folder.FolderName); break;
        case 0x03: data.Text(f.Value, folder.FileName); break;
        default: break;
        }
    }
    list.append(folder);
    return true;
}

bool TZEVDBXReader::ReadMessageRecord(TSource& file, quint32 offset, QList<Toe5_MessageInfo>& list)
{
    TRecordHead head;
    if (!ReadRecordHead(file, offset, head))
        return false;
    const TDataArea data(file.ReadRecordData(head.DataPos, head.DataSize));
    Toe5_MessageInfo m;
    for (const TField& f : head.Fields) {
        const quint32 v = f.Value;
        switch (f.Id) {
        case 0x80: m.MessageIndex = v; break;
        case 0x81: m.Flags = v; break;
        case 0x84: m.TextAddress = qint32(v); break;
        case 0x91: m.MessageSize = v; break;
        case 0x01: data.Flags24(v, m.Flags); break;
        case 0x02: data.FileTime(v, m.Time02); break;
        case 0x04: {
            quint32 address = 0;
            if (data.Int32(v, address))
                m.TextAddress = qint32(address);
            break;
        }
        case 0x07: data.Text(v, m.Text07); break;
        case 0x08: data.Text(v, m.Subject); break;
        case 0x09: data.Text(v, m.Text09); break;
        case 0x0A: data.Text(v, m.Text0A); break;
        case 0x0B: data.Text(v, m.Text0B); break;
        case 0x0D: data.Text(v, m.Sender); break;
        case 0x0E: data.Text(v, m.Text0E); break;
        case 0x12: data.FileTime(v, m.ReceivedTime); break;
        case 0x13: data.Text(v, m.Recipient); break;
        case 0x1A: data.Text(v, m.Text1A); break;
        case 0x1B: data.Text(v, m.Text1B); break;
        default: break;
        }
    }
    m.RecordOffset = offset;
    list.append(m);
    return true;
}

// Depth first: the link at +12, then the link at +8, then each entry's record and linked node.
// The walk keeps its own stack, so a long chain of nodes cannot exhaust the thread's stack.
template <class Record>
void TZEVDBXReader::ReadIndexNode(TSource& file, quint32 root, QList<Record>& list)
{
    struct TFrame {
        quint32 Offset;
        int Stage = 0;
        quint32 Link8 = 0;
        quint32 Link12 = 0;
        quint32 Count = 0;
        quint32 Next = 0;
    };
    QSet<quint32> visited;
    QSet<quint32> records; // each record is read once, however often the index lists it
    std::vector<TFrame> stack;
    stack.push_back({root});
    auto follow = [&](quint32 link) {
        if (IsValidOffset(link) && !visited.contains(link))
            stack.push_back({link});
    };
    while (!stack.empty()) {
        file.CheckCancel();
        TFrame& node = stack.back();
        switch (node.Stage) {
        case 0: {
            unsigned char h[kNodeHeaderSize];
            file.Read(node.Offset, h, kNodeHeaderSize);
            if (Get32(h) != node.Offset) {
                stack.pop_back();
                break;
            }
            visited.insert(node.Offset);
            node.Link8 = Get32(h + 8);
            node.Link12 = Get32(h + 12);
            node.Count = Get32(h + 16) >> 8;
            node.Stage = 1;
            follow(node.Link12); // may move node
            break;
        }
        case 1:
            node.Stage = 2;
            follow(node.Link8);
            break;
        case 2:
            if (node.Count == 0) {
                stack.pop_back();
                break;
            }
            // The whole entry table must be in the file before any entry counts.
            if (!file.Fits(qint64(node.Offset) + kNodeHeaderSize, qint64(node.Count) * kNodeEntrySize))
                throw TReadError();
            node.Stage = 3;
            break;
        default: {
            if (node.Next == node.Count) {
                stack.pop_back();
                break;
            }
            unsigned char e[kNodeEntrySize];
            file.Read(qint64(node.Offset) + kNodeHeaderSize + qint64(node.Next) * kNodeEntrySize, e, kNodeEntrySize);
            ++node.Next;
            const quint32 record = Get32(e);
            const quint32 link = Get32(e + 4);
            if (IsValidOffset(record) && !records.contains(record)) {
                records.insert(record);
                if constexpr (std::is_same_v<Record, Toe5_FolderInfo>)
                    ReadFolderRecord(file, record, list);
                else
                    ReadMessageRecord(file, record, list);
            }
            follow(link);
            break;
        }
        }
    }
}

template <class Record>
void TZEVDBXReader::ReadIndexOf(const QString& fileName, QList<Record>* list)
{
    if (!list)
        return;
    try {
        TSource file(fileName, FCancelled);
        if (ReadItemCount(file) <= 0)
            return;
        const quint32 root = file.Read32(kRootNodeOffset);
        if (IsValidOffset(root))
            ReadIndexNode(file, root, *list);
    } catch (const TReadError&) {
    } catch (const std::bad_alloc&) {
    }
}

void TZEVDBXReader::ReadIndex(const QString& fileName, QList<Toe5_MessageInfo>* list)
{
    ReadIndexOf(fileName, list);
}

void TZEVDBXReader::ReadIndex(const QString& fileName, QList<Toe5_FolderInfo>* list)
{
    ReadIndexOf(fileName, list);
}

void TZEVDBXReader::ReadMessageText(const QString& fileName, qint32 textAddress, QIODevice* destination)
{
    if (textAddress <= 0 || !destination)
        return;
    try {
        TSource file(fileName, FCancelled);
        if (ReadItemCount(file) <= 0)
            return;
        QSet<quint32> seen;
        quint32 address = quint32(textAddress);
        unsigned char block[kBlockSize];
        while (IsValidOffset(address) && !seen.contains(address)) {
            file.CheckCancel();
            seen.insert(address);
            file.Read(address, block, kBlockSize);
            const quint32 count = Get32(block + 8);
            if (Get32(block) != address || count > kBlockTextMax)
                return;
            if (destination->write(reinterpret_cast<const char*>(block + kBlockHeaderSize), count) != qint64(count))
                return;
            address = Get32(block + 12);
        }
    } catch (const TReadError&) {
    }
}

QDateTime TZEVDBXReader::FileTimeToLocalDateTime(quint64 fileTime)
{
    // 100-ns ticks from 1601-01-01 to 1970-01-01.
    constexpr qint64 kEpochMs = 11644473600000LL;
    const qint64 ms = qint64(fileTime / 10000) - kEpochMs;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}
