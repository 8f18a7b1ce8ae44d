// The store reader over stores made by dbxwriter.h, whose layout a hand-typed store pins down.
#include "dbxreader.h"
#include "dbxwriter.h"
#include "localzone.h"

#include "platform/paths.h"

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbxreader_test {

using namespace dbxtest;

namespace {

// Fixture for the tests below. A test builds a Store, Write turns it into bytes, Save puts them in
// a temporary folder, and a new TZEVDBXReader reads them back from disk. Messages and Text wrap
// that round trip for the index and for one message's text, so a test can damage a single field
// and compare plain lists or byte arrays.
class DbxReaderTest : public ::testing::Test {
protected:
    // When an ASSERT fails in SetUp, gtest skips the test body, so no test goes on without its
    // folder.
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        // A folder whose name is not Latin: paths travel in the Windows form.
        FFolder = FTemp.path() + QStringLiteral("/Почта 郵便");
        ASSERT_TRUE(QDir().mkpath(FFolder));
    }

    // Saves the bytes as a store and gives its Windows-form path.
    QString Save(const QByteArray& bytes, const QString& name = QStringLiteral("Inbox.dbx"))
    {
        // The default name is the same for each call, so a second Save in one test replaces the
        // first store. A test that needs two files side by side must pass its own name.
        const QString path = FFolder + QLatin1Char('/') + name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(SaveFile(path, bytes));
        return zevb::platform::WindowsPath(path);
    }

    // Saves the bytes and walks their index with a fresh reader, so nothing carries over from an
    // earlier call. The list comes back in walk order, which the order tests rely on.
    QList<Toe5_MessageInfo> Messages(const QByteArray& bytes)
    {
        QList<Toe5_MessageInfo> list;
        TZEVDBXReader().ReadIndex(Save(bytes), &list);
        return list;
    }

    // Reads one text from its first block's file offset, as found in Layout::TextAddresses or
    // Toe5_MessageInfo::TextAddress. A text that breaks off returns what was written up to then,
    // so callers compare against a prefix or an empty array.
    QByteArray Text(const QByteArray& bytes, qint32 address)
    {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TZEVDBXReader().ReadMessageText(Save(bytes), address, &out);
        return out.data();
    }

    // Reduces a list to its message indexes, so one comparison checks which records were read and
    // in what order.
    static QList<quint32> Indexes(const QList<Toe5_MessageInfo>& list)
    {
        QList<quint32> out;
        for (const auto& m : list)
            out.append(m.MessageIndex);
        return out;
    }

    // Records 1..n, each with a subject and a text.
    static QList<Record> Numbered(int n)
    {
        // The record at position i of the result has message index i + 1. Entries in a Node name
        // records by position, so {2, -1, {}, {}} shows up as index 3 in the lists the tests
        // expect.
        QList<Record> records;
        for (int i = 1; i <= n; ++i) {
            Message m;
            m.Index = quint32(i);
            m.Subject = "Subject " + QByteArray::number(i);
            m.Text = "Text of message " + QByteArray::number(i);
            records.append(MessageRecord(m));
        }
        return records;
    }

    // Removes the folder and the stores in it when the fixture is destroyed, after each test.
    QTemporaryDir FTemp;
    QString FFolder;
};

// One row of the hand-typed store: What says which part of the format the bytes stand for, and
// only Bytes goes into the store.
struct ByteRow {
    const char* What;
    QByteArray Bytes;
};

// Numbers are typed as they lie in the file, lowest byte first: offset 0xC8 is "C8000000".
// Neighbouring literals are joined by the compiler, so one row can show several numbers apart.
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

QByteArray Zeros(int n)
{
    return QByteArray(n, '\0');
}

// Fills up with zeros as the writer does for a text block. The text must not be longer than size.
QByteArray Padded(const QByteArray& text, int size)
{
    return text + Zeros(size - int(text.size()));
}

} // namespace

// A two-message store typed from the format's tables: the writer must lay out the same bytes,
// and the reader must read back what was typed.
TEST_F(DbxReaderTest, HandTypedStoreMatchesWriterAndReader)
{
    // The offsets follow from the sizes: the header ends at 0xC8, and the node takes 24 + 2 * 12 =
    // 48 bytes, so record 1 is at 0xF8. It takes 12 + 20 + 15 = 47 bytes, which puts its block at
    // 0x127, and 528 bytes later comes record 2 at 0x337. That one takes 12 + 20 + 7 = 39 bytes,
    // so its block is at 0x35E. Changing the length of a row moves the offsets typed after it.
    const ByteRow rows[] = {
        {"header 0x00-0x2F", Zeros(0x30)},
        {"0x30: root node offset 0xC8", Hex("C8000000")},
        {"0x34-0xC3", Zeros(0xC4 - 0x34)},
        {"0xC4: item count 2", Hex("02000000")},
        {"node 0xC8: own offset", Hex("C8000000")},
        {"node: unused", Hex("00000000")},
        {"node +8: no link", Hex("00000000")},
        {"node +12: no link", Hex("00000000")},
        {"node +16: 2 entries in bytes 17-19", Hex("00020000")},
        {"node +20: unused", Hex("00000000")},
        {"entry 1: record 0xF8, no child, unused", Hex("F8000000" "00000000" "00000000")},
        {"entry 2: record 0x337, no child, unused", Hex("37030000" "00000000" "00000000")},
        {"record 0xF8: own offset", Hex("F8000000")},
        {"record: body 35 bytes (5 fields + 15 data)", Hex("23000000")},
        {"record: unused, 5 fields, unused", Hex("0000" "05" "00")},
        {"field 0x80 direct: index 1", Hex("80010000")},
        {"field 0x81 direct: flags 0x81", Hex("81810000")},
        {"field 0x08 at 0: subject", Hex("08000000")},
        {"field 0x12 at 3: received", Hex("12030000")},
        {"field 0x04 at 11: text address", Hex("040B0000")},
        {"data 0: \"Hi\"", Hex("486900")},
        {"data 3: 2000-01-01 00:00 UTC", Hex("00406D25EB53BF01")},
        {"data 11: first block 0x127", Hex("27010000")},
        {"block 0x127: own offset, unused, 5 bytes, last", Hex("27010000" "00000000" "05000000" "00000000")},
        {"block text", Padded("Hello", 512)},
        {"record 0x337: own offset", Hex("37030000")},
        {"record: body 27 bytes (5 fields + 7 data)", Hex("1B000000")},
        {"record: unused, 5 fields, unused", Hex("0000" "05" "00")},
        {"field 0x80 direct: index 2", Hex("80020000")},
        {"field 0x01 at 0: flags", Hex("01000000")},
        {"field 0x0D at 3: sender", Hex("0D030000")},
        {"field 0x91 direct: size 0x1234", Hex("91341200")},
        {"field 0x84 direct: first block 0x35E", Hex("845E0300")},
        {"data 0: flags 0x4081 in three bytes", Hex("814000")},
        {"data 3: \"Bob\"", Hex("426F6200")},
        {"block 0x35E: own offset, unused, 6 bytes, last", Hex("5E030000" "00000000" "06000000" "00000000")},
        {"block text", Padded("Hi Bob", 512)},
    };
    QByteArray typed;
    for (const ByteRow& row : rows)
        typed += row.Bytes;

    // The two messages differ in form on purpose: the first has direct flags and its text address
    // in the data area, the second has flags in the data area and a direct address. Both encodings
    // are thus pinned down in one store.
    Message first;
    first.Index = 1;
    first.Flags = 0x81;
    first.FlagsDirect = true;
    first.Subject = "Hi";
    first.Received = 125911584000000000ULL;
    first.Text = "Hello";
    Message second;
    second.Index = 2;
    second.Flags = 0x4081;
    second.Sender = "Bob";
    second.Size = 0x1234;
    second.Text = "Hi Bob";
    second.AddressAs = TextAddressAs::Direct;
    Store store;
    store.Records = {MessageRecord(first), MessageRecord(second)};
    const Layout layout = Write(store);
    // The sizes must agree before the loop, which indexes both arrays by the same position.
    ASSERT_EQ(layout.Bytes.size(), typed.size());
    // Compared byte by byte rather than as whole arrays, so a failure names the file offset, which
    // can be looked up in the rows above.
    for (qsizetype i = 0; i < typed.size(); ++i)
        ASSERT_EQ(layout.Bytes[i], typed[i]) << "byte 0x" << QByteArray::number(qlonglong(i), 16).constData();

    // Reads the typed bytes, not the writer's, so the reader is checked against the tables and not
    // against the writer's idea of them.
    const QList<Toe5_MessageInfo> list = Messages(typed);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].MessageIndex, 1u);
    EXPECT_EQ(list[0].Flags, 0x81u);
    EXPECT_EQ(list[0].Subject, QStringLiteral("Hi"));
    EXPECT_EQ(list[0].ReceivedTime, 125911584000000000ULL);
    EXPECT_EQ(list[0].TextAddress, 0x127);
    EXPECT_EQ(list[0].RecordOffset, 0xF8u);
    EXPECT_EQ(list[1].Flags, 0x4081u);
    EXPECT_EQ(list[1].Sender, QStringLiteral("Bob"));
    EXPECT_EQ(list[1].MessageSize, 0x1234u);
    EXPECT_EQ(list[1].TextAddress, 0x35E);
    EXPECT_EQ(list[1].RecordOffset, 0x337u);
    EXPECT_EQ(Text(typed, 0x127), QByteArray("Hello"));
    EXPECT_EQ(Text(typed, 0x35E), QByteArray("Hi Bob"));
}

TEST_F(DbxReaderTest, EveryMessageFieldAndTextsInTheSystemCodePage)
{
    Message m;
    m.Index = 7;
    // Together the three flags make 0x4081. FlagsDirect is off, so the writer stores them under id
    // 0x01 as the three bytes 81 40 00.
    m.Flags = oe5FlagTextInStore | oe5FlagRead | oe5FlagAttachments;
    m.Subject = "R\xE9sum\xE9 \x80"; // Windows-1252: é and the euro sign
    m.Sender = "S";
    m.Recipient = "R";
    m.Received = 2;
    m.Size = 0xABCDEF;
    // The order in the table is mixed and differs from the order in which the results are compared
    // below, so each text must be placed by its id and not by its position.
    m.Extra = {Field::Text(0x1B, "t1b"), Field::Text(0x1A, "t1a"), Field::Text(0x07, "t07"), Field::FileTime(0x02, 1),
               Field::Text(0x09, "t09"), Field::Text(0x0E, "t0e"), Field::Text(0x0A, "t0a"), Field::Text(0x0B, "t0b"),
               Field::Text(0x55, "unknown ids are ignored")};
    Store store;
    store.Records = {MessageRecord(m)};
    const QList<Toe5_MessageInfo> list = Messages(Write(store).Bytes);
    ASSERT_EQ(list.size(), 1);
    const Toe5_MessageInfo& r = list[0];
    EXPECT_EQ(r.MessageIndex, 7u);
    EXPECT_EQ(r.Flags, 0x4081u);
    EXPECT_EQ(r.Subject, QStringLiteral("Résumé €"));
    EXPECT_EQ(r.Sender, QStringLiteral("S"));
    EXPECT_EQ(r.Recipient, QStringLiteral("R"));
    EXPECT_EQ(r.ReceivedTime, 2u);
    EXPECT_EQ(r.Time02, 1u);
    EXPECT_EQ(r.MessageSize, 0xABCDEFu);
    // Compared as one list, so a text that lands in the wrong member is shown next to its
    // neighbours.
    EXPECT_EQ(QStringList({r.Text1B, r.Text1A, r.Text07, r.Text09, r.Text0E, r.Text0A, r.Text0B}),
              QStringList({"t1b", "t1a", "t07", "t09", "t0e", "t0a", "t0b"}));
}

TEST_F(DbxReaderTest, FlagsDirectOrInThreeBytesAreTheSame)
{
    // The last value fills all 24 bits, the most that either form can carry: a direct field has
    // three value bytes, and Flags3 writes three bytes of data.
    for (const quint32 flags : {0x000001u, 0x4081u, 0xFFFFFFu}) {
        Message direct;
        direct.Flags = flags;
        direct.FlagsDirect = true;
        // Both copies have message index 0. The reader still lists both, since they are separate
        // records at separate offsets.
        Message inData = direct;
        inData.FlagsDirect = false;
        Store store;
        store.Records = {MessageRecord(direct), MessageRecord(inData)};
        const QList<Toe5_MessageInfo> list = Messages(Write(store).Bytes);
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list[0].Flags, flags);
        EXPECT_EQ(list[1].Flags, flags);
    }
}

TEST_F(DbxReaderTest, LaterFieldOfTheSameIdOverwrites)
{
    Message m;
    m.Subject = "first";
    // MessageRecord puts extras after its own fields, so these two come later in the table than
    // the index 0 and the subject "first" they replace.
    m.Extra = {Field::Text(0x08, "second"), Field::DirectValue(0x80, 9)};
    Store store;
    store.Records = {MessageRecord(m)};
    const QList<Toe5_MessageInfo> list = Messages(Write(store).Bytes);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Subject, QStringLiteral("second"));
    EXPECT_EQ(list[0].MessageIndex, 9u);
}

// Depth first: link +12, link +8, then each entry's record and its child.
TEST_F(DbxReaderTest, WalkOrder)
{
    Store store;
    store.Records = Numbered(7);
    // node 0 (root): +12 -> node 1, +8 -> node 2, entries: r3 with child node 3, r4.
    // node 1: entries r1; node 2: entries r2; node 3: +12 -> node 4, entries r6; node 4: r5, r7.
    store.Nodes.resize(5);
    // Node 0 takes both links before its own entries, which gives 1 and 2. Entry r3 then gives 3
    // and goes down into node 3, whose +12 link to node 4 gives 5 and 7 before its own 6. Only
    // then does the walk return to the root's second entry, 4.
    store.Nodes[0].Link12 = 1;
    store.Nodes[0].Link8 = 2;
    store.Nodes[0].Entries = {{2, 3, {}, {}}, {3, -1, {}, {}}};
    store.Nodes[1].Entries = {{0, -1, {}, {}}};
    store.Nodes[2].Entries = {{1, -1, {}, {}}};
    store.Nodes[3].Link12 = 4;
    store.Nodes[3].Entries = {{5, -1, {}, {}}};
    store.Nodes[4].Entries = {{4, -1, {}, {}}, {6, -1, {}, {}}};
    EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({1, 2, 3, 5, 7, 6, 4}));
}

// A reader whose load is cancelled ends its walk and its text at once.
TEST_F(DbxReaderTest, CancelledReadsEndAtOnce)
{
    Store store;
    store.Records = Numbered(7);
    // 1124 bytes fill three blocks (512 + 512 + 100), so an uncancelled read has to follow the
    // chain.
    store.Records[0].Text = QByteArray(1124, 'a');
    const Layout layout = Write(store);
    const QString path = Save(layout.Bytes);
    // The run with the flag down is the control: the same file gives 7 records and the full text,
    // so the empty results of the second run come from the flag alone.
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        // The reader gets the address of the flag, so the flag is declared before the readers and
        // outlives them.
        const std::atomic<bool> flag{cancelled};
        QList<Toe5_MessageInfo> list;
        TZEVDBXReader(&flag).ReadIndex(path, &list);
        EXPECT_EQ(list.size(), cancelled ? 0 : 7);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TZEVDBXReader(&flag).ReadMessageText(path, qint32(layout.TextAddresses[0]), &out);
        EXPECT_EQ(out.data().size(), cancelled ? 0 : 1124);
    }
}

TEST_F(DbxReaderTest, NodeLinkedTwiceIsReadOnce)
{
    Store store;
    store.Records = Numbered(3);
    // The root's entry leads to node 1, whose +8 link leads back to the root and whose entry
    // leads to node 2; the root's +12 link leads to node 2 as well.
    store.Nodes.resize(3);
    // The links form loops through nodes whose walk is still unfinished: node 1 points back to the
    // root while the root is being read. A node therefore has to count as seen when it is entered;
    // marking it on leaving would never end.
    store.Nodes[0].Link12 = 2;
    store.Nodes[0].Entries = {{0, 1, {}, {}}};
    store.Nodes[1].Link8 = 0;
    store.Nodes[1].Entries = {{1, 2, {}, {}}};
    store.Nodes[2].Link8 = 1;
    store.Nodes[2].Entries = {{2, -1, {}, {}}};
    // node 2 first (+12 of the root), which follows +8 into node 1, whose entry's child (node 2)
    // is done; then the root's own entry.
    EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({2, 3, 1}));
}

TEST_F(DbxReaderTest, EntryCountIsTheUpperThreeBytes)
{
    Store store;
    store.Records = Numbered(2);
    store.Nodes.resize(1);
    store.Nodes[0].Entries = {{0, -1, {}, {}}, {1, -1, {}, {}}};
    // The number at +16 becomes 0x2FF. Taken whole it would mean 767 entries; without its low byte
    // it is 2.
    store.Nodes[0].CountLowByte = 0xFF;
    EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({1, 2}));
    // Both entries are still written, since the writer sizes the node by Entries and not by Count.
    // Only the count tells the reader to leave them alone.
    store.Nodes[0].Count = 0;
    EXPECT_TRUE(Messages(Write(store).Bytes).isEmpty());
}

TEST_F(DbxReaderTest, ItemCountOfZeroOrLessReadsNothing)
{
    // -1 is stored as 0xFFFFFFFF, so the count has to be read as signed. As unsigned it would pass
    // for a huge store.
    for (const qint32 count : {0, -1}) {
        Store store;
        store.Records = Numbered(3);
        store.ItemCount = count;
        const Layout layout = Write(store);
        EXPECT_TRUE(Messages(layout.Bytes).isEmpty()) << count;
        // The text address is valid and its blocks are intact, so the empty result shows that
        // reading a text depends on the item count as well.
        EXPECT_TRUE(Text(layout.Bytes, qint32(layout.TextAddresses[0])).isEmpty()) << count;
    }
}

TEST_F(DbxReaderTest, WrongOwnOffsets)
{
    // A node: its branch ends, its siblings stay.
    {
        Store store;
        store.Records = Numbered(3);
        store.Nodes.resize(3);
        store.Nodes[0].Link12 = 1;
        // Undamaged, this tree reads 1, 3, 2: node 1 through the link, then record 3 and its child
        // node 2. Losing node 1 takes away just the 1.
        store.Nodes[0].Entries = {{2, 2, {}, {}}};
        store.Nodes[1].Entries = {{0, -1, {}, {}}};
        store.Nodes[2].Entries = {{1, -1, {}, {}}};
        store.Nodes[1].OwnOffsetDelta = 4;
        EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({3, 2}));
        store.Nodes[1].OwnOffsetDelta = 0;
        // With the root itself rejected there is no other way into the tree, so nothing is read
        // although nodes 1 and 2 are sound again.
        store.Nodes[0].OwnOffsetDelta = -1;
        EXPECT_TRUE(Messages(Write(store).Bytes).isEmpty());
    }
    // A record: skipped.
    {
        Store store;
        store.Records = Numbered(3);
        // Only the record is dropped. The walk goes on with the next entry, whose offset comes
        // from the node and not from the damaged record.
        store.Records[1].OwnOffsetDelta = 1;
        EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({1, 3}));
    }
    // A block: the text ends before it.
    {
        Store store;
        store.Records = Numbered(1);
        store.Records[0].Text = QByteArray(1000, 'a') + QByteArray(500, 'b');
        // The 1500 bytes make blocks of 512, 512 and 476. The third is intact, but its offset is
        // known only from the second, so the text stops after the first 512 bytes.
        store.Records[0].Blocks[1].OwnOffsetDelta = 16;
        const Layout layout = Write(store);
        EXPECT_EQ(Text(layout.Bytes, qint32(layout.TextAddresses[0])), QByteArray(512, 'a'));
    }
}

TEST_F(DbxReaderTest, TextOfThreeBlocks)
{
    Store store;
    store.Records = Numbered(1);
    QByteArray text;
    // The alphabet's 26 letters do not divide 512, so the blocks start with different letters: A,
    // S (512 % 26 = 18) and K (1024 % 26 = 10). A block swapped or read twice would change the
    // text, not just its length.
    for (int i = 0; i < 1124; ++i)
        text.append(char('A' + i % 26));
    store.Records[0].Text = text;
    const Layout layout = Write(store);
    // Makes sure the text really spans a chain; with a single block the test would say nothing
    // about following next offsets.
    ASSERT_EQ(layout.BlockOffsets[0].size(), 3);
    const QByteArray read = Text(layout.Bytes, qint32(layout.TextAddresses[0]));
    EXPECT_EQ(read.size(), 1124);
    EXPECT_EQ(read, text);
    // Appended to what the stream holds; addresses of 0 or less add nothing.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Written first so that the reads below have something to overwrite if they rewound or cleared
    // the stream.
    out.write("before:");
    const QString path = Save(layout.Bytes);
    TZEVDBXReader().ReadMessageText(path, qint32(layout.TextAddresses[0]), &out);
    TZEVDBXReader().ReadMessageText(path, 0, &out);
    TZEVDBXReader().ReadMessageText(path, -5, &out);
    EXPECT_EQ(out.data(), "before:" + text);
}

TEST_F(DbxReaderTest, BlockChainDamageEndsTheText)
{
    Store store;
    store.Records = Numbered(1);
    store.Records[0].Text = QByteArray(512, 'a') + QByteArray(512, 'b') + QByteArray(100, 'c');
    // A cycle back to the first block: each block once.
    store.Records[0].Blocks[2].NextBlock = 0;
    Layout layout = Write(store);
    EXPECT_EQ(Text(layout.Bytes, qint32(layout.TextAddresses[0])).size(), 1124);
    // A block that claims 600 bytes ends the text before it.
    store.Records[0].Blocks.clear();
    // A block holds 512 bytes of text. Accepting 600 would take the 88 bytes after them, which
    // belong to the next block, for text.
    store.Records[0].Blocks[1].Count = 600;
    layout = Write(store);
    EXPECT_EQ(Text(layout.Bytes, qint32(layout.TextAddresses[0])), QByteArray(512, 'a'));
    // A next block past the end of the file, and one with the top bit set.
    for (const quint32 next : {0x7FFFFFF0u, 0x80000010u}) {
        store.Records[0].Blocks.clear();
        // The first value is positive as a signed 32-bit number but far past the end; the second
        // turns negative when read as signed. Block 0 itself is sound, so its 512 bytes are kept
        // in both cases.
        store.Records[0].Blocks[0].NextRaw = next;
        layout = Write(store);
        EXPECT_EQ(Text(layout.Bytes, qint32(layout.TextAddresses[0])), QByteArray(512, 'a'));
    }
}

TEST_F(DbxReaderTest, FolderRecords)
{
    Store store;
    // Folder records use ids of their own: 0x81 holds the parent here, where a message has its
    // flags. The first record has parent 0 and no file field, and it is not among the three
    // folders expected below.
    store.Records = {FolderRecord(1, 0, "Local Folders", ""), FolderRecord(2, 1, "Inbox", "Inbox.dbx"),
                     FolderRecord(3, 1, "Sent Items", "Sent Items.dbx")};
    Record only06 = FolderRecord(4, 1, "Other", "");
    // Field 0x06 without 0x03: the folder is listed, but with an empty file name, so code that
    // uses the list must expect one.
    only06.Fields.append(Field::Text(0x06, "x"));
    store.Records.append(only06);
    QList<Toe5_FolderInfo> folders;
    TZEVDBXReader().ReadIndex(Save(Write(store).Bytes, "Folders.dbx"), &folders);
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders[0].FolderIndex, 2u);
    EXPECT_EQ(folders[0].ParentIndex, 1u);
    EXPECT_EQ(folders[0].FolderName, QStringLiteral("Inbox"));
    EXPECT_EQ(folders[0].FileName, QStringLiteral("Inbox.dbx"));
    EXPECT_EQ(folders[1].FileName, QStringLiteral("Sent Items.dbx"));
    EXPECT_EQ(folders[2].FolderName, QStringLiteral("Other"));
    EXPECT_TRUE(folders[2].FileName.isEmpty());
}

TEST_F(DbxReaderTest, MissingFileOrListDoesNothing)
{
    QList<Toe5_MessageInfo> list;
    TZEVDBXReader().ReadIndex(zevb::platform::WindowsPath(FFolder + "/none.dbx"), &list);
    EXPECT_TRUE(list.isEmpty());
    // The store is sound, so the missing list is the only reason to do nothing. The cast gives the
    // null pointer a list type, since ReadIndex takes message lists and folder lists.
    TZEVDBXReader().ReadIndex(Save(Write(Store{Numbered(1), {}, 0, {}, {}}).Bytes),
                              static_cast<QList<Toe5_MessageInfo>*>(nullptr));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The address is positive, so the read cannot end early on the rule for addresses of 0 or less
    // and has to cope with the missing file.
    TZEVDBXReader().ReadMessageText(zevb::platform::WindowsPath(FFolder + "/none.dbx"), 0x200, &out);
    EXPECT_TRUE(out.data().isEmpty());
}

// Fields whose data would lie outside the data area are not read; the record stays.
TEST_F(DbxReaderTest, FieldsPastTheDataArea)
{
    Message m;
    m.Index = 1;
    m.Subject = "kept";
    Record r = MessageRecord(m);
    Field sender = Field::Text(0x0D, "never read");
    // The largest position the entry's 24 bits can hold. The writer still puts the text into the
    // data area, so the sizes below count its 11 bytes.
    sender.Position = 0xFFFFFF;
    // Data area: flags (3) + "kept\0" (5) + "never read\0" (11) + FILETIME (8) = 27 bytes; the
    // FILETIME is said to start 4 bytes before its end.
    Field received = Field::FileTime(0x12, 5);
    // Position 23 lies inside the area, but the 8 bytes of the FILETIME would end at 31, past 27.
    // Checking the start alone would let it through.
    received.Position = 27 - 4;
    r.Fields.append(sender);
    r.Fields.append(received);
    Store store;
    store.Records = {r};
    const Layout layout = Write(store);
    // Confirms the 27 bytes worked out by hand: 12 for the header, 4 for each of 5 fields, then
    // the data. If the record's fields change, this fails first and tells that the position above
    // needs a new value.
    ASSERT_EQ(layout.Bytes.size() - layout.RecordOffsets[0], 12 + 4 * 5 + 27);
    const QList<Toe5_MessageInfo> list = Messages(layout.Bytes);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Subject, QStringLiteral("kept"));
    EXPECT_TRUE(list[0].Sender.isEmpty());
    EXPECT_EQ(list[0].ReceivedTime, 0u);
    // A text without its zero ends with the area.
    Record open = MessageRecord(m);
    // The last field added has its data at the very end of the area, and here that data lacks the
    // closing zero. The reader must stop at the area's end instead of searching on in the file.
    open.Fields.append(Field{0x13, false, 0, QByteArray("to the end"), {}});
    store.Records = {open};
    const QList<Toe5_MessageInfo> openList = Messages(Write(store).Bytes);
    ASSERT_EQ(openList.size(), 1);
    EXPECT_EQ(openList[0].Recipient, QStringLiteral("to the end"));
}

TEST_F(DbxReaderTest, FieldTableLongerThanBodySkipsTheRecord)
{
    Store store;
    store.Records = Numbered(3);
    // Each record has four fields (index, flags, subject, text address), so the table takes 16
    // bytes against a body of 4. The damage stays within this record, and the walk goes on to
    // record 3.
    store.Records[1].BodyLength = 4; // the table alone is longer
    EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({1, 3}));
}

// A body length far past the end of the file is not allocated: the walk ends there.
TEST_F(DbxReaderTest, HugeLengthsEndTheWalk)
{
    Store store;
    store.Records = Numbered(3);
    store.Records[1].BodyLength = 0x7FFFFFF0u;
    // Unlike the short body above, which costs one record, this length ends the whole walk: record
    // 3 is intact but no longer reached. What was read before stays in the list.
    EXPECT_EQ(Indexes(Messages(Write(store).Bytes)), QList<quint32>({1}));
    store.Records[1].BodyLength.reset();
    store.Nodes.resize(1);
    store.Nodes[0].Entries = {{0, -1, {}, {}}, {1, -1, {}, {}}};
    // 16,777,215 entries of 12 bytes would take about 201 MB. The two real entries at the front
    // give no records either.
    store.Nodes[0].Count = 0xFFFFFF; // entries past the end
    EXPECT_TRUE(Messages(Write(store).Bytes).isEmpty());
}

// Every truncation ends the walk; the records read are the first ones of the whole store.
TEST_F(DbxReaderTest, EveryTruncation)
{
    Store store;
    store.Records = Numbered(4);
    // 700 bytes need two blocks, and they are the last thing in the file, so many of the cuts fall
    // inside a chain.
    store.Records[3].Text = QByteArray(700, 'x');
    store.Nodes.resize(2);
    // The link makes the walk read node 1 first, which gives 1, and then the root's entries 2, 3
    // and 4. Records are thus read in file order, and a shorter file can only shorten the list
    // from its end.
    store.Nodes[0].Link12 = 1;
    store.Nodes[0].Entries = {{1, -1, {}, {}}, {2, -1, {}, {}}, {3, -1, {}, {}}};
    store.Nodes[1].Entries = {{0, -1, {}, {}}};
    const Layout layout = Write(store);
    const QList<quint32> whole = Indexes(Messages(layout.Bytes));
    ASSERT_EQ(whole, QList<quint32>({1, 2, 3, 4}));
    const QString path = FFolder + "/cut.dbx";
    const QString windowsPath = zevb::platform::WindowsPath(path);
    // Starts at 0, the empty file, and stops one byte short of the whole: 3116 cuts for this
    // store.
    for (qsizetype size = 0; size < layout.Bytes.size(); ++size) {
        ASSERT_TRUE(SaveFile(path, layout.Bytes.left(size)));
        QList<Toe5_MessageInfo> list;
        TZEVDBXReader().ReadIndex(windowsPath, &list);
        const QList<quint32> got = Indexes(list);
        // An empty list passes too. What may not happen is a gap, a wrong order or a record that
        // the whole store does not have.
        ASSERT_EQ(got, whole.mid(0, got.size())) << size;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TZEVDBXReader().ReadMessageText(windowsPath, qint32(layout.TextAddresses[3]), &out);
        ASSERT_TRUE(store.Records[3].Text.startsWith(out.data())) << size;
    }
}

TEST_F(DbxReaderTest, SeededByteFlips)
{
    Store store;
    store.Records = Numbered(6);
    store.Records[2].Text = QByteArray(1500, 'y');
    store.Nodes.resize(3);
    store.Nodes[0].Link12 = 1;
    store.Nodes[0].Link8 = 2;
    store.Nodes[0].Entries = {{0, -1, {}, {}}, {1, -1, {}, {}}};
    store.Nodes[1].Entries = {{2, -1, {}, {}}, {3, -1, {}, {}}};
    store.Nodes[2].Entries = {{4, -1, {}, {}}, {5, -1, {}, {}}};
    const Layout layout = Write(store);
    // The fixed seed gives the same flips in each run, so a failing round can be repeated from its
    // number.
    QRandomGenerator random(74);
    const QString path = FFolder + "/flipped.dbx";
    const QString windowsPath = zevb::platform::WindowsPath(path);
    // Flips land on the structure (not on the long text blocks) most of the time.
    const qsizetype structure = layout.BlockOffsets[2].first();
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = layout.Bytes;
        // One to four flips a round, so damage in several places at once is covered as well.
        const int flips = 1 + int(random.bounded(4));
        for (int i = 0; i < flips; ++i) {
            const qsizetype at = random.bounded(10) < 8 ? random.bounded(qint64(structure)) : random.bounded(qint64(bytes.size()));
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
        }
        ASSERT_TRUE(SaveFile(path, bytes));
        QList<Toe5_MessageInfo> list;
        TZEVDBXReader().ReadIndex(windowsPath, &list);
        // Whatever was read is a record that names its own offset.
        for (const Toe5_MessageInfo& m : list)
            ASSERT_EQ(bytes.mid(m.RecordOffset, 4), Le32(m.RecordOffset)) << round;
        // The addresses come from the damaged records and may point anywhere, be 0 or be negative.
        // The bound catches a chain that runs in circles: a block takes 528 bytes of file for at
        // most 512 of text, so a text should not outgrow its file.
        for (const Toe5_MessageInfo& m : list) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            TZEVDBXReader().ReadMessageText(windowsPath, m.TextAddress, &out);
            ASSERT_LE(out.size(), bytes.size()) << round;
        }
    }
}

// A chain of a million nodes, each leading to the next through its entry: no recursion.
TEST_F(DbxReaderTest, MillionNodeChain)
{
    // One stack frame for each node would need a million nested calls, more than a usual stack
    // holds, so a recursive walk would crash here.
    constexpr quint32 kNodes = 1000000;
    constexpr quint32 kNodeSize = 24 + 12;
    QByteArray bytes(kHeaderSize, '\0');
    Put32(bytes, 0x30, kHeaderSize);
    Put32(bytes, 0xC4, 1);
    // 200 + 1,000,000 * 36 = 36,000,200: the single record follows the last node.
    const quint32 recordAt = kHeaderSize + kNodes * kNodeSize;
    bytes.reserve(recordAt + 64);
    for (quint32 i = 0; i < kNodes; ++i) {
        const quint32 at = kHeaderSize + i * kNodeSize;
        const bool last = i + 1 == kNodes;
        // No links, and an entry count of 1 placed in bytes 17-19 by the shift.
        bytes += Le32(at) + Le32(0) + Le32(0) + Le32(0) + Le32(1u << 8) + Le32(0);
        // Record offset 0 means no record, so all nodes but the last only lead on to the next.
        // Finding the record proves that the walk reached the end of the chain.
        bytes += Le32(last ? recordAt : 0) + Le32(last ? 0 : at + kNodeSize) + Le32(0);
    }
    Message m;
    m.Index = 42;
    Record r = MessageRecord(m);
    QByteArray table;
    // Index 42 becomes 0x2A80. A field with data gets position 0, which is right only while the
    // record has a single such field.
    for (const Field& f : r.Fields)
        table += Le32(quint32(f.Id) | (f.IsDirect ? f.Direct : 0) << 8);
    // Field 1 holds the flags, three bytes and the record's only data. Giving the message a
    // subject or another field with data would need real positions in the table above.
    const QByteArray data = r.Fields[1].Data;
    bytes += Le32(recordAt) + Le32(quint32(table.size() + data.size())) + QByteArray(2, '\0') +
             char(r.Fields.size()) + '\0' + table + data;
    const QList<Toe5_MessageInfo> list = Messages(bytes);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].MessageIndex, 42u);
}

// Stores of about 1 MB whose index or records make the reader take far more than they hold: each
// ends within a second of processor time under a 256 MB heap, with what was read.
TEST_F(DbxReaderTest, StoreBombsEndCheaply)
{
    const QList<quint8> textIds = {0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x13, 0x1A, 0x1B};
    // A record at the offset with a data area of length bytes and the fields (all at position 0).
    auto record = [&](quint32 at, quint32 length, const QList<quint8>& ids) {
        // The ids are below 0x80 and written with zeros above them, so they are fields with data
        // at position 0 and share the same bytes.
        QByteArray r = Le32(at) + Le32(quint32(4 * ids.size()) + length) + QByteArray(2, '\0') + char(ids.size()) + '\0';
        for (quint8 id : ids)
            r += Le32(id);
        return r;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        int records;
    } cases[2];
    {
        // One record listed 5,000 times, its unterminated texts running through 900 KB.
        constexpr quint32 kEntries = 5000;
        QByteArray bytes(kHeaderSize, '\0');
        Put32(bytes, 0x30, kHeaderSize);
        Put32(bytes, 0xC4, 1);
        const quint32 recordAt = kHeaderSize + 24 + kEntries * 12;
        bytes += Le32(kHeaderSize) + Le32(0) + Le32(0) + Le32(0) + Le32(kEntries << 8) + Le32(0);
        for (quint32 i = 0; i < kEntries; ++i)
            bytes += Le32(recordAt) + Le32(0) + Le32(0);
        // The ten texts cover 900,000 bytes each, 9 MB for one reading of the record. Repeated for
        // 5,000 entries that would be 45 GB out of a file of less than 1 MB.
        bytes += record(recordAt, 900000, textIds) + QByteArray(900000, 'A');
        // Exactly one message is expected, so a record reached through several entries counts
        // once.
        cases[0] = {"one record listed again and again", bytes, 1};
    }
    {
        // 20,000 records 16 bytes apart, each claiming the rest of the store as its data.
        constexpr quint32 kRecords = 20000;
        QByteArray bytes(kHeaderSize, '\0');
        Put32(bytes, 0x30, kHeaderSize);
        Put32(bytes, 0xC4, 1);
        const quint32 first = kHeaderSize + 24 + kRecords * 12;
        const quint32 size = first + kRecords * 16 + 600000;
        bytes += Le32(kHeaderSize) + Le32(0) + Le32(0) + Le32(0) + Le32(kRecords << 8) + Le32(0);
        for (quint32 i = 0; i < kRecords; ++i)
            bytes += Le32(first + i * 16) + Le32(0) + Le32(0);
        for (quint32 i = 0; i < kRecords; ++i) {
            const quint32 at = first + i * 16;
            // The length is chosen so that each body ends at the end of the file, hence no record
            // can be refused for running past it. Read in full, the data areas add up to about 15
            // GB.
            bytes += record(at, size - at - 16, {0x08});
        }
        bytes += QByteArray(600000, 'B');
        // -1 leaves the number of messages open: the reader may stop before the last record, but
        // it has to return some.
        cases[1] = {"overlapping records", bytes, -1};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Save(c.bytes);
        // The child keeps the heap limit away from the other tests, lets its processor time be
        // measured alone, and turns a crash into a status the parent can report.
        const pid_t child = fork();
        if (child == 0) {
            rlimit heap{256u << 20, 256u << 20};
            setrlimit(RLIMIT_DATA, &heap);
            QList<Toe5_MessageInfo> list;
            TZEVDBXReader().ReadIndex(path, &list);
            bool ok = !list.isEmpty() && (c.records < 0 || list.size() == c.records);
            // A text may have at most 4096 characters, although the unterminated ones run on for
            // hundreds of thousands of bytes.
            for (const Toe5_MessageInfo& m : list)
                ok = ok && m.Subject.size() <= 4096;
            // _exit ends the child at once. Returning into gtest would run the remaining tests a
            // second time and remove the temporary folder the parent still uses.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // User and system time of the child, not time on the clock, so waiting on a busy machine
        // does not count.
        EXPECT_LT(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                  1.0);
    }
}

TEST_F(DbxReaderTest, FileTimeToLocalDateTime)
{
    // The times expected below hold for this zone: one hour ahead of UTC in January, two in July.
    TScopedLocalZone zone("Europe/Berlin");
    const QDateTime t = TZEVDBXReader::FileTimeToLocalDateTime(125911584000000000ULL);
    EXPECT_EQ(t.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(t.date(), QDate(2000, 1, 1));
    EXPECT_EQ(t.time(), QTime(1, 0));
    EXPECT_EQ(t.toUTC(), QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
    // Summer time, 100-ns ticks below a millisecond dropped.
    const QDateTime summer = TZEVDBXReader::FileTimeToLocalDateTime(125911584000000000ULL + 182ULL * 864000000000ULL + 9999);
    // 182 days after 1 January of the leap year 2000 is 1 July. The extra 9999 ticks are 0.9999
    // ms, which must not round up to a full millisecond, or the time would not equal 02:00
    // exactly.
    EXPECT_EQ(summer.date(), QDate(2000, 7, 1));
    EXPECT_EQ(summer.time(), QTime(2, 0));
}

} // namespace dbxreader_test
