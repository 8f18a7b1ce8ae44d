// Writes mail folder stores for tests: a file header (root node offset at 0x30, item count at
// 0xC4), index nodes (24-byte header with links at +8 and +12 and the entry count in bytes
// 17-19, then 12-byte entries), object records (12-byte header, field table, data area) and the
// 528-byte text blocks of each message with their chain. Knobs damage own offsets, links,
// counts and lengths; Layout tells where everything went, for damage done by hand.
//
// Layout of the file: header (kHeaderSize bytes), the nodes in order, then each record followed
// by its text blocks.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <stdexcept>

namespace dbxtest {

constexpr quint32 kHeaderSize = 0xC8;
constexpr quint32 kBlockSize = 528;
constexpr quint32 kBlockText = 512;

inline void Put32(QByteArray& bytes, qint64 pos, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[pos + i] = char(v >> (8 * i));
}

inline QByteArray Le32(quint32 v)
{
    QByteArray b(4, '\0');
    Put32(b, 0, v);
    return b;
}

// One entry of a record's field table. A direct field carries its 24-bit value in the entry;
// any other carries Data in the data area, at the next free position unless Position says
// where the entry points.
struct Field {
    quint8 Id = 0;
    bool IsDirect = false;
    quint32 Direct = 0;
    QByteArray Data;
    std::optional<quint32> Position; // knob: a position of our choosing (past the area, say)

    static Field DirectValue(quint8 id, quint32 v) { return {id, true, v, {}, {}}; }
    static Field Text(quint8 id, const QByteArray& text) { return {id, false, 0, text + '\0', {}}; }
    static Field Int32(quint8 id, quint32 v) { return {id, false, 0, Le32(v), {}}; }
    static Field Flags3(quint8 id, quint32 v) { return {id, false, 0, Le32(v).left(3), {}}; }
    static Field FileTime(quint8 id, quint64 t) { return {id, false, 0, Le32(quint32(t)) + Le32(quint32(t >> 32)), {}}; }
};

enum class TextAddressAs { InData, Direct };

// Damage to one text block of a record.
struct BlockKnob {
    qint64 Count = -1;     // the byte count field, when not negative
    int NextBlock = -1;    // next = that block of the same record (a cycle, say)
    qint64 NextRaw = -1;   // next = this offset
    qint64 OwnOffsetDelta = 0;
};

struct Record {
    QList<Field> Fields;
    // The message text, stored in blocks of BlockSizes bytes (512 each when empty); its
    // address is appended to the fields as id 0x04 or 0x84 when the text is not empty.
    QByteArray Text;
    QList<int> BlockSizes;
    TextAddressAs AddressAs = TextAddressAs::InData;
    // Knobs.
    qint64 OwnOffsetDelta = 0;
    std::optional<quint32> BodyLength;
    std::optional<quint8> FieldCount;
    std::map<int, BlockKnob> Blocks;
};

struct Entry {
    int Record = -1; // index into Store::Records, -1 for none
    int Child = -1;  // index into Store::Nodes, -1 for none
    std::optional<quint32> RecordRaw;
    std::optional<quint32> ChildRaw;
};

struct Node {
    QList<Entry> Entries;
    int Link8 = -1;
    int Link12 = -1;
    // Knobs.
    std::optional<quint32> Link8Raw;
    std::optional<quint32> Link12Raw;
    qint64 OwnOffsetDelta = 0;
    std::optional<quint32> Count; // the 24-bit entry count
    quint8 CountLowByte = 0;      // byte 16, which the count does not use
};

struct Store {
    QList<Record> Records;
    QList<Node> Nodes; // empty: one root node with an entry for every record
    int Root = 0;
    std::optional<quint32> RootRaw;
    std::optional<qint32> ItemCount; // default: the number of records
};

struct Layout {
    QByteArray Bytes;
    QList<quint32> NodeOffsets;
    QList<quint32> RecordOffsets;
    QList<QList<quint32>> BlockOffsets; // per record
    QList<quint32> TextAddresses;       // per record, 0 without text
};

// A message record with the fields the viewer reads. Fields are written in this order: index,
// flags, subject, sender, recipient, received time, size, extras, then the text address.
struct Message {
    quint32 Index = 0;
    quint32 Flags = 0;
    bool FlagsDirect = false;      // as id 0x81 rather than three bytes of id 0x01
    QByteArray Subject;            // 0x08
    QByteArray Sender;             // 0x0D
    QByteArray Recipient;          // 0x13
    quint64 Received = 0;          // 0x12
    quint32 Size = 0;              // 0x91
    QList<Field> Extra;
    QByteArray Text;
    TextAddressAs AddressAs = TextAddressAs::InData;
};

inline Record MessageRecord(const Message& m)
{
    Record r;
    r.Fields.append(Field::DirectValue(0x80, m.Index));
    r.Fields.append(m.FlagsDirect ? Field::DirectValue(0x81, m.Flags) : Field::Flags3(0x01, m.Flags));
    if (!m.Subject.isEmpty())
        r.Fields.append(Field::Text(0x08, m.Subject));
    if (!m.Sender.isEmpty())
        r.Fields.append(Field::Text(0x0D, m.Sender));
    if (!m.Recipient.isEmpty())
        r.Fields.append(Field::Text(0x13, m.Recipient));
    if (m.Received)
        r.Fields.append(Field::FileTime(0x12, m.Received));
    if (m.Size)
        r.Fields.append(Field::DirectValue(0x91, m.Size));
    r.Fields += m.Extra;
    r.Text = m.Text;
    r.AddressAs = m.AddressAs;
    return r;
}

// A folder record of "folders.dbx"; without a file name it has no field 0x03.
inline Record FolderRecord(quint32 index, quint32 parent, const QByteArray& name, const QByteArray& file)
{
    Record r;
    r.Fields.append(Field::DirectValue(0x80, index));
    r.Fields.append(Field::DirectValue(0x81, parent));
    r.Fields.append(Field::Text(0x02, name));
    if (!file.isEmpty())
        r.Fields.append(Field::Text(0x03, file));
    return r;
}

inline QList<int> BlockSizesOf(const Record& r)
{
    if (!r.BlockSizes.isEmpty())
        return r.BlockSizes;
    QList<int> sizes;
    for (qsizetype done = 0; done < r.Text.size(); done += kBlockText)
        sizes.append(int(qMin<qsizetype>(kBlockText, r.Text.size() - done)));
    return sizes;
}

inline Layout Write(const Store& storeIn)
{
    Store store = storeIn;
    if (store.Nodes.isEmpty()) {
        Node root;
        for (int i = 0; i < store.Records.size(); ++i)
            root.Entries.append({i, -1, {}, {}});
        store.Nodes.append(root);
    }
    Layout out;
    // Offsets first: nodes, then records each followed by its blocks.
    quint32 pos = kHeaderSize;
    for (const Node& n : store.Nodes) {
        out.NodeOffsets.append(pos);
        pos += 24 + 12 * quint32(n.Entries.size());
    }
    QList<QByteArray> bodies;
    for (const Record& r : store.Records) {
        const quint32 recordOffset = pos;
        QList<Field> fields = r.Fields;
        // The address field's value is only known once the record's size is: reserve it.
        const bool hasText = !r.Text.isEmpty();
        if (hasText)
            fields.append(r.AddressAs == TextAddressAs::Direct ? Field::DirectValue(0x84, 0) : Field::Int32(0x04, 0));
        quint32 dataSize = 0;
        for (const Field& f : fields)
            dataSize += f.IsDirect ? 0 : quint32(f.Data.size());
        const quint32 recordSize = 12 + 4 * quint32(fields.size()) + dataSize;
        const quint32 firstBlock = recordOffset + recordSize;
        if (hasText) {
            Field& a = fields.last();
            if (a.IsDirect) {
                if (firstBlock >= (1u << 24))
                    throw std::logic_error("a direct text address needs an offset below 16 MB");
                a.Direct = firstBlock;
            } else {
                a.Data = Le32(firstBlock);
            }
        }
        QByteArray table;
        QByteArray data;
        for (const Field& f : fields) {
            quint32 value = f.Direct;
            if (!f.IsDirect) {
                value = f.Position.value_or(quint32(data.size()));
                data += f.Data;
            }
            table += Le32(quint32(f.Id) | value << 8);
        }
        QByteArray record = Le32(quint32(qint64(recordOffset) + r.OwnOffsetDelta)) +
                            Le32(r.BodyLength.value_or(quint32(table.size() + data.size()))) + QByteArray(2, '\0') +
                            char(r.FieldCount.value_or(quint8(fields.size()))) + '\0' + table + data;
        QList<quint32> blocks;
        const QList<int> sizes = hasText ? BlockSizesOf(r) : QList<int>();
        for (int i = 0; i < sizes.size(); ++i)
            blocks.append(firstBlock + kBlockSize * quint32(i));
        qsizetype textPos = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            const BlockKnob knob = r.Blocks.count(i) ? r.Blocks.at(i) : BlockKnob();
            quint32 next = i + 1 < sizes.size() ? blocks[i + 1] : 0;
            if (knob.NextBlock >= 0)
                next = blocks.at(knob.NextBlock);
            if (knob.NextRaw >= 0)
                next = quint32(knob.NextRaw);
            QByteArray text = r.Text.mid(textPos, sizes[i]);
            textPos += sizes[i];
            text.append(QByteArray(kBlockText - text.size(), '\0'));
            record += Le32(quint32(qint64(blocks[i]) + knob.OwnOffsetDelta)) + Le32(0) +
                      Le32(knob.Count >= 0 ? quint32(knob.Count) : quint32(sizes[i])) + Le32(next) + text;
        }
        out.RecordOffsets.append(recordOffset);
        out.BlockOffsets.append(blocks);
        out.TextAddresses.append(hasText ? firstBlock : 0);
        bodies.append(record);
        pos = recordOffset + quint32(record.size());
    }

    QByteArray& b = out.Bytes;
    b = QByteArray(kHeaderSize, '\0');
    const quint32 root = store.RootRaw.value_or(out.NodeOffsets.value(store.Root));
    Put32(b, 0x30, root);
    Put32(b, 0xC4, quint32(store.ItemCount.value_or(qint32(store.Records.size()))));
    const auto nodeAt = [&](int index) { return index < 0 ? 0u : out.NodeOffsets.at(index); };
    for (int i = 0; i < store.Nodes.size(); ++i) {
        const Node& n = store.Nodes[i];
        const quint32 count = n.Count.value_or(quint32(n.Entries.size()));
        b += Le32(quint32(qint64(out.NodeOffsets[i]) + n.OwnOffsetDelta)) + Le32(0) +
             Le32(n.Link8Raw.value_or(nodeAt(n.Link8))) + Le32(n.Link12Raw.value_or(nodeAt(n.Link12))) +
             Le32(quint32(n.CountLowByte) | count << 8) + Le32(0);
        for (const Entry& e : n.Entries) {
            const quint32 record = e.RecordRaw.value_or(e.Record < 0 ? 0u : out.RecordOffsets.at(e.Record));
            b += Le32(record) + Le32(e.ChildRaw.value_or(nodeAt(e.Child))) + Le32(0);
        }
    }
    for (const QByteArray& body : bodies)
        b += body;
    return out;
}

// A new file each time (a file truncated and written again is flushed at closing).
inline bool SaveFile(const QString& posixPath, const QByteArray& bytes)
{
    QFile::remove(posixPath);
    QFile f(posixPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace dbxtest
