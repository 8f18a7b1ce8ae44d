/*
 * Builds small zip archives at the record level, in memory or in a temporary folder, and checks
 * the central directory that TZADirManager writes and reads back. WriteArchive puts local headers
 * and data on a device, gathers the same TDirItem records in a manager and lets it write the
 * directory; Read then lists the device through a second manager. The results are compared with
 * the entries put in, the raw bytes, or the verdict of outside zip tools. Writer and reader often
 * share one settings object, so a changed option holds until the test sets it back. Further tests
 * take the list, hash, stream and record helpers alone.
 */
#include "zadirmanager.h"
#include "zaexception.h"
#include "zanullstream.h"
#include "zarecords.h"
#include "ziptestutil.h"

#include "platform/dostime.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <zlib.h>

namespace zadirmanager_test {

using namespace zevb::zip;
using ziptest::NativeErrorOf;
using ziptest::RunTool;
using ziptest::ToolRun;

namespace {

// Negative window bits make zlib leave out its own header and trailer, the bare form a zip entry
// holds. deflateBound is asked after deflateInit2 because it depends on the stream's parameters;
// with a buffer of that size one Z_FINISH call can take all the input.
QByteArray RawDeflate(const QByteArray& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// UpdateCrc32 works on the running register and inverts nothing itself, so the all-ones start and
// the final complement are both done here. For empty data the two cancel out and the result is 0.
uint32_t Crc32Of(const QByteArray& data) { return ~UpdateCrc32(0xFFFFFFFFu, data.constData(), data.size()); }

// One entry for WriteArchive. A folder is named without its trailing slash, which is added on
// writing, and its CRC is written as 0, so its data has to stay empty.
struct NewEntry {
    QString name;
    QByteArray data;
    bool folder = false;
    // 0 stores the data as it is; a higher value is passed to zlib. Folders and empty data are
    // stored at any level.
    int level = 6;
};

// Writes entries at the record level as the engine lays them out: local header, data, then the
// central directory through the manager.
void WriteArchive(QIODevice& out, TZAArchiveSettings& settings, const QList<NewEntry>& entries,
                  TZip64Mode mode = zmAuto, bool unicodeField = true, const QByteArray& comment = {})
{
    // The manager has to exist before the seek below: with SFXStub set, creating it puts the stub
    // on the device, and the entries must come after that.
    TZADirManager manager(&settings, &out, true, true);
    out.seek(out.size());
    const uint32_t dos = zevb::platform::DateTimeToDos(QDateTime::currentDateTime(), true);
    for (const NewEntry& e : entries) {
        TDirItem item;
        item.EntryName = e.folder ? e.name + QLatin1Char('/') : e.name;
        // Deflating nothing still yields a few bytes, so empty data is stored, which keeps both
        // sizes at 0.
        const bool deflate = !e.folder && e.level > 0 && !e.data.isEmpty();
        const QByteArray stored = deflate ? RawDeflate(e.data, e.level) : e.data;
        item.Method = item.ActualMethod = deflate ? 8 : 0;
        item.Flags = e.folder ? 2 : 0;
        // The DOS stamp packs the time into the low 16 bits and the date into the high 16.
        item.ModTime = uint16_t(dos & 0xFFFF);
        item.ModDate = uint16_t(dos >> 16);
        item.Crc32 = e.folder ? 0 : Crc32Of(e.data);
        item.ExternalAttributes = e.folder ? 0x10 : 0x20;
        // This must come before anything of the entry is written, while out.pos() is still where
        // its local header will start. It also sets NeedsZip64, which the version on the next line
        // depends on.
        ApplyZip64Rules(item, uint64_t(out.pos()), uint64_t(e.data.size()), uint64_t(stored.size()), mode, e.name);
        item.VersionMadeBy = item.VersionNeeded = NewEntryVersion(settings.OEMFileNames, item.NeedsZip64);
        if (unicodeField)
            item.SetExtra(ExtraUnicodeName, UnicodeNameFieldData(item.EntryName));
        out.write(LocalHeaderBytes(item, settings.OEMFileNames, mode == zmAlways));
        out.write(stored);
        manager.Dir.Add(item);
    }
    manager.CommentText = comment;
    // True is for a directory that follows freshly written data; a manager that has read an
    // existing archive passes false to write over the old directory.
    manager.WriteCentralDirectory(true);
}

// The manager keeps working on the settings and the device it was given, so both must outlive the
// returned pointer. If reading throws, the manager is freed on the way out and the caller gets the
// engine's exception.
std::unique_ptr<TZADirManager> Read(TZAArchiveSettings& settings, QIODevice& in)
{
    auto manager = std::make_unique<TZADirManager>(&settings, &in, false, true);
    manager->ReadCentralDirectory();
    return manager;
}

// Both tools are run even if the first refuses the archive, since EXPECT does not leave the
// function, so a failure shows what each of them had to say.
void ExpectUnzipAndPythonAccept(const QString& zip)
{
    const ToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
    const ToolRun python = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), zip});
    EXPECT_EQ(python.exitCode, 0) << python.output.constData();
    EXPECT_FALSE(python.output.contains("Traceback")) << python.output.constData();
}

// Tests rely on these positions: 1 is the first file with data, 2 is the "Readme" that one test
// deletes, 5 and 6 are the names with special characters, and mid(1, 3) picks three files without
// the folder. Add new cases at the end. The list covers names that differ only in case, brackets
// in a name, stored and deflated data, and an empty file beside a real folder.
QList<NewEntry> SampleEntries()
{
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "line " + QByteArray::number(i) + " of some compressible text\n";
    return {
        {QStringLiteral("docs"), {}, true},
        {QStringLiteral("docs/readme.txt"), text, false, 6},
        {QStringLiteral("Readme"), "upper", false, 0},
        {QStringLiteral("README"), "all upper", false, 0},
        {QStringLiteral("backup[2].bin"), QByteArray(3000, '\x7f'), false, 9},
        {QStringLiteral("Gr\u00fc\u00dfe.txt"), "oem", false, 0},
        {QStringLiteral("\u65e5\u672c.txt"), "wide", false, 1},
        {QStringLiteral("empty.txt"), {}, false, 6},
    };
}

} // namespace

TEST(ZACrc32, KnownValueAndPieces)
{
    const QByteArray check("123456789");
    EXPECT_EQ(Crc32Of(check), 0xCBF43926u);
    uint32_t crc = 0xFFFFFFFFu;
    // Pieces of 4 and 5 bytes must give the same value as all nine at once. The register is
    // carried from call to call and complemented only after the last.
    crc = UpdateCrc32(crc, check.constData(), 4);
    crc = UpdateCrc32(crc, nullptr, 100); // nil buffer: unchanged
    crc = UpdateCrc32(crc, check.constData() + 4, 5);
    EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(ZADirArray, GrowthIndexAndErrors)
{
    TZADirArray dir;
    QList<int> capacities;
    for (int i = 0; i < 25001; ++i) {
        TDirItem item;
        item.EntryName = QStringLiteral("f%1").arg(i);
        dir.Add(item);
        if (capacities.isEmpty() || capacities.last() != dir.Capacity())
            capacities << dir.Capacity();
    }
    // Each growth doubles the capacity and adds 1000: 1000, 3000, 7000, 15000, 31000. It takes
    // more than 15000 entries to see the fifth step.
    EXPECT_EQ(capacities, (QList<int>{1000, 3000, 7000, 15000, 31000}));
    EXPECT_EQ(dir.IndexOf(QStringLiteral("f24999")), 24999);
    // Later entries move down by one and the name index must follow. 25000 entries stay, so 25000
    // becomes the first index out of range for the checks below.
    dir.Delete(0);
    EXPECT_EQ(dir.IndexOf(QStringLiteral("f24999")), 24998);
    EXPECT_EQ(dir.IndexOf(QStringLiteral("f0")), -1);
    // With f0 gone, position 5 holds f6. Renaming it must add the new name to the index and also
    // take the old one out.
    dir.SetName(5, QStringLiteral("renamed"));
    EXPECT_EQ(dir.IndexOf(QStringLiteral("renamed")), 5);
    EXPECT_EQ(dir.IndexOf(QStringLiteral("f6")), -1);

    const auto code = NativeErrorOf;
    // Each accessor refuses a bad index with a code of its own, so the number alone tells which
    // call failed.
    EXPECT_EQ(code([&] { dir.Item(25000); }), 1);
    EXPECT_EQ(code([&] { dir.ItemRef(-1); }), 2);
    EXPECT_EQ(code([&] { dir.SetItem(25002, TDirItem()); }), 3);
    EXPECT_EQ(code([&] { dir.Delete(25000); }), 4);
    // Changing a name behind the index's back puts it out of step.
    dir.ItemRef(3).EntryName = QStringLiteral("sneaky");
    // Position 3 was indexed as f4, and the index still has it under that name. Both calls must
    // refuse, each with its own code, rather than change the wrong index entry.
    EXPECT_EQ(code([&] { dir.SetName(3, QStringLiteral("x")); }), 58);
    EXPECT_EQ(code([&] { dir.Delete(3); }), 59);

    // Emptying the list gives up its storage too, and it must work even though the index was put
    // out of step above.
    dir.SetCount(0);
    EXPECT_EQ(dir.Count(), 0);
    EXPECT_EQ(dir.Capacity(), 0);
}

TEST(ZADirArray, NamesAreExact)
{
    TZADirArray dir;
    for (const char* name : {"Readme", "README", "readme"}) {
        TDirItem item;
        item.EntryName = QString::fromLatin1(name);
        dir.Add(item);
    }
    EXPECT_EQ(dir.IndexOf(QStringLiteral("Readme")), 0);
    EXPECT_EQ(dir.IndexOf(QStringLiteral("README")), 1);
    EXPECT_EQ(dir.IndexOf(QStringLiteral("readme")), 2);
    EXPECT_EQ(dir.IndexOf(QStringLiteral("ReadMe")), -1);
    TZADirArray copy;
    // The copy has to answer lookups by itself, so Assign must leave it with a working index and
    // not just the items.
    copy.Assign(dir);
    EXPECT_EQ(copy.IndexOf(QStringLiteral("README")), 1);
}

TEST(ZAHashedStringList, CaseFoldingDuplicatesAndNames)
{
    TZAHashedStringList list; // case-insensitive by default
    list.Add(QStringLiteral("Alpha=1"));
    list.Add(QStringLiteral("beta"));
    list.Add(QStringLiteral("BETA"));
    EXPECT_EQ(list.IndexOf(QStringLiteral("ALPHA=1")), 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("Beta")), 1); // the first of equal strings
    // IndexOfName compares only the part before the equals sign, where IndexOf above needed the
    // whole "ALPHA=1".
    EXPECT_EQ(list.IndexOfName(QStringLiteral("alpha")), 0);
    // Overwriting the first of two equal strings must uncover the second: "beta" is now found at
    // 2, where "BETA" stands.
    list.Put(1, QStringLiteral("gamma"));
    EXPECT_EQ(list.IndexOf(QStringLiteral("beta")), 2);
    EXPECT_EQ(list.IndexOf(QStringLiteral("Gamma")), 1);
    list.Delete(0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("gamma")), 0);
    for (int i = 0; i < 6000; ++i)
        list.Add(QStringLiteral("n%1").arg(i));
    // Two strings were left after the delete, so n0 went to index 2 and n5999 to 6001.
    EXPECT_EQ(list.IndexOf(QStringLiteral("N5999")), 6001);
    EXPECT_GE(list.BucketCount(), 6000); // rebuilt with at least one bucket per string
    // Fixes the mixing step: the value so far is shifted left by two and combined with the next
    // character by XOR, here 97 * 4 = 388, then 388 ^ 98 = 486.
    EXPECT_EQ(TZAStringHash::HashOf(QStringLiteral("ab")), ((uint32_t('a') << 2) ^ uint32_t('b')));
}

TEST(ZANullStream, DiscardsAndReportsCounts)
{
    TNullStream s;
    EXPECT_EQ(s.write(QByteArray(100, 'x')), 100);
    char buffer[10];
    EXPECT_EQ(s.read(buffer, 10), 10);
    // A seek reports success but the position stays 0, so code that seeks can run against this
    // stream while pos() and size() tell it nothing.
    EXPECT_TRUE(s.seek(12345));
    EXPECT_EQ(s.pos(), 0);
    EXPECT_EQ(s.size(), 0);
}

TEST(ZADirManager, WrittenArchivePassesCheckersAndReadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    TZAArchiveSettings settings;
    {
        // The inner block closes the file, which flushes it, before the outside tools open it by
        // path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        WriteArchive(f, settings, SampleEntries(), zmAuto, true, "archive comment");
    }
    ExpectUnzipAndPythonAccept(path);
    const ToolRun sevenZip = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p"), path});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.constData();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::unique_ptr<TZADirManager> m(Read(settings, f));
    const QList<NewEntry> entries = SampleEntries();
    ASSERT_EQ(m->Dir.Count(), entries.size());
    EXPECT_EQ(m->CommentText, QByteArray("archive comment"));
    EXPECT_FALSE(m->IsZip64);
    EXPECT_EQ(m->PrefixSize, 0);
    for (int i = 0; i < entries.size(); ++i) {
        const TDirItem item = m->Dir.Item(i);
        const QString name = entries[i].folder ? entries[i].name + QLatin1Char('/') : entries[i].name;
        EXPECT_EQ(item.EntryName, name); // the Unicode field restores names the code pages cannot hold
        EXPECT_EQ(m->Dir.IndexOf(name), i);
        EXPECT_EQ(item.UncompressedSize, uint32_t(entries[i].data.size()));
        EXPECT_EQ(item.Crc32, entries[i].folder ? 0u : Crc32Of(entries[i].data));
        EXPECT_EQ(item.IsFolder(), entries[i].folder);
    }
    // Without the Unicode field the OEM name stands: "日本" has no OEM bytes.
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    WriteArchive(plain, settings, SampleEntries(), zmAuto, false);
    std::unique_ptr<TZADirManager> p(Read(settings, plain));
    // Without the field only the OEM bytes are left. Both special letters of this name exist in
    // that code page and survive, while in the next entry each of the two Japanese characters
    // turns into its own question mark.
    EXPECT_EQ(p->Dir.Item(5).EntryName, QStringLiteral("Gr\u00fc\u00dfe.txt"));
    EXPECT_EQ(p->Dir.Item(6).EntryName, QStringLiteral("??.txt"));
}

// Each entry gets one name in its record and another in its Unicode field, so the name read back
// shows which of the two the reader took. No local headers are written; listing the directory does
// without them.
TEST(ZADirManager, UnicodeFieldWithWrongSignatureKeepsAnsiName)
{
    TZAArchiveSettings settings;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        TZADirManager m(&settings, &buffer, true, true);
        TDirItem item;
        item.EntryName = QStringLiteral("ansi.txt");
        QByteArray field = UnicodeNameFieldData(QStringLiteral("other.txt"));
        field[0] = 'X';
        item.SetExtra(ExtraUnicodeName, field);
        m.Dir.Add(item);
        item.EntryName = QStringLiteral("good.txt");
        item.SetExtra(ExtraUnicodeName, UnicodeNameFieldData(QStringLiteral("wide.txt")));
        m.Dir.Add(item);
        m.WriteCentralDirectory(true);
    }
    std::unique_ptr<TZADirManager> m(Read(settings, buffer));
    ASSERT_EQ(m->Dir.Count(), 2);
    EXPECT_EQ(m->Dir.Item(0).EntryName, QStringLiteral("ansi.txt"));
    EXPECT_EQ(m->Dir.Item(1).EntryName, QStringLiteral("wide.txt"));
}

TEST(ZADirManager, Zip64AlwaysPutsFieldsInEveryHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("z64.zip"));
    TZAArchiveSettings settings;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        // zmAlways forces the Zip64 form on entries far too small to need it.
        WriteArchive(f, settings, SampleEntries().mid(1, 3), zmAlways);
    }
    ExpectUnzipAndPythonAccept(path);
    const QByteArray bytes = ziptest::ReadFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::unique_ptr<TZADirManager> m(Read(settings, f));
    ASSERT_EQ(m->Dir.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TDirItem item = m->Dir.Item(i);
        EXPECT_TRUE(item.NeedsZip64);
        EXPECT_EQ(item.VersionNeeded, 45);
        EXPECT_EQ(item.CompressedSize, 0xFFFFFFFFu);
        EXPECT_EQ(item.UncompressedSize, 0xFFFFFFFFu);
        EXPECT_EQ(item.LocalHeaderOffset, 0xFFFFFFFFu);
        // Three values of 8 bytes each. The local header's field below has only 16 bytes, as a
        // local header does not record its own offset.
        EXPECT_EQ(item.FindExtra(ExtraZip64)->Data.size(), 24); // both sizes and the offset
        // The local header carries both sizes in its Zip64 field.
        const auto* local = reinterpret_cast<const uint8_t*>(bytes.constData()) + item.RealLocalHeaderOffset();
        ASSERT_EQ(Get32(local), SigLocalHeader);
        EXPECT_EQ(Get32(local + 18), 0xFFFFFFFFu);
        const uint16_t nameLength = Get16(local + 26);
        // The extra fields start behind the 30 fixed bytes and the name. A field opens with a
        // 2-byte id and a 2-byte length, so its values start at 4: the uncompressed size first,
        // then the compressed one at 12, the reverse of their order in the fixed part.
        const uint8_t* extra = local + 30 + nameLength;
        EXPECT_EQ(Get16(extra), ExtraZip64);
        EXPECT_EQ(Get16(extra + 2), 16);
        EXPECT_EQ(Get64(extra + 4), item.RealUncompressedSize());
        EXPECT_EQ(Get64(extra + 12), item.RealCompressedSize());
    }
}

TEST(ZADirManager, Zip64EndRecordsFrom65535Entries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TZAArchiveSettings settings;
    // The end record counts entries in 16 bits, and 0xFFFF there means "see the Zip64 record". So
    // 65534 is the last count that fits, and 65535 needs the Zip64 records even with zmDisabled,
    // which governs the entries only.
    for (int count : {65534, 65535}) {
        QList<NewEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.append({QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')), {}, false, 0});
        const QString path = dir.filePath(QStringLiteral("n%1.zip").arg(count));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
            WriteArchive(f, settings, entries, zmDisabled, false);
        }
        const QByteArray bytes = ziptest::ReadFile(path);
        // No archive comment is written here, so the end record is exactly the last EndRecordSize
        // bytes, with the Zip64 locator directly in front of it if there is one.
        const auto* end = reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size() - EndRecordSize;
        ASSERT_EQ(Get32(end), SigEndRecord);
        const bool zip64 = Get32(end - Zip64LocatorSize) == SigZip64Locator;
        EXPECT_EQ(zip64, count == 65535) << count;
        EXPECT_EQ(Get16(end + 10), count == 65535 ? 0xFFFF : 65534);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        std::unique_ptr<TZADirManager> m(Read(settings, f));
        EXPECT_EQ(m->Dir.Count(), count);
        EXPECT_EQ(m->IsZip64, count == 65535);
        EXPECT_EQ(m->Dir.IndexOf(QStringLiteral("f65533")), 65533);
        if (count == 65535) {
            const ToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
            EXPECT_EQ(unzip.exitCode, 0) << unzip.output.left(2000).constData();
        }
    }
}

TEST(ZADirManager, Zip64RulesForSizes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte less than 4 GiB, the very value that marks a 32-bit size field as moved to the
        // Zip64 field. The rules get sizes as plain numbers, so nothing has to be read or
        // compressed.
        ASSERT_TRUE(f.resize(0xFFFFFFFFll)); // sparse
    }
    const uint64_t size = uint64_t(QFileInfo(path).size());
    ASSERT_EQ(size, 0xFFFFFFFFull);
    const QString name = zevb::platform::WindowsPath(path);
    TDirItem item;
    // Only the value that does not fit is replaced by the marker; the compressed size of 1000 and
    // the offset 0 stay in their 32-bit fields.
    EXPECT_TRUE(ApplyZip64Rules(item, 0, size, 1000, zmAuto, name));
    EXPECT_EQ(item.UncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(item.CompressedSize, 1000u);
    EXPECT_EQ(item.LocalHeaderOffset, 0u);
    EXPECT_EQ(item.RealUncompressedSize(), size);
    // Caught by hand rather than through NativeErrorOf because the message is checked too: it
    // names the file and pads the code to five digits.
    try {
        ApplyZip64Rules(item, 0, size, 1000, zmDisabled, name);
        ADD_FAILURE() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 41);
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot compress file '%1'. Zip64 mode is not enabled - Native error: 00041").arg(name));
    }
    // 0xFFFFFFFE is the largest size that still fits, and both sizes may have it without Zip64.
    // The item is used again from call to call, so each call must also reset what the one before
    // left in it.
    EXPECT_FALSE(ApplyZip64Rules(item, 0, size - 1, size - 1, zmDisabled, name));
    EXPECT_TRUE(ApplyZip64Rules(item, 0x100000000ull, 10, 10, zmAuto, name));
    EXPECT_EQ(item.LocalHeaderOffset, 0xFFFFFFFFu);
    EXPECT_EQ(item.UncompressedSize, 10u);
    // A far offset is refused with 43, a large size with 41, so the two causes can be told apart.
    EXPECT_EQ(NativeErrorOf([&] { ApplyZip64Rules(item, 0x100000000ull, 10, 10, zmDisabled, name); }), 43);
    // The local header of a Zip64 entry carries both sizes.
    ApplyZip64Rules(item, 0, size, 1000, zmAuto, name);
    const QByteArray local = LocalHeaderBytes(item, true);
    const auto* p = reinterpret_cast<const uint8_t*>(local.constData());
    // 4 bytes of id and length plus two 8-byte sizes make 20.
    EXPECT_EQ(Get16(p + 28), 20);
    EXPECT_EQ(Get64(p + 30 + Get16(p + 26) + 4), size);
}

TEST(ZADirManager, StubInFrontAndStubCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TZAArchiveSettings settings;
    QBuffer plain;
    plain.open(QIODevice::ReadWrite);
    WriteArchive(plain, settings, SampleEntries());
    const QByteArray stub(1000, 'S');

    // Bytes put in front later: the offsets do not count them.
    QBuffer prefixed;
    prefixed.setData(stub + plain.data());
    prefixed.open(QIODevice::ReadOnly);
    std::unique_ptr<TZADirManager> m(Read(settings, prefixed));
    std::unique_ptr<TZADirManager> original(Read(settings, plain));
    ASSERT_EQ(m->Dir.Count(), original->Dir.Count());
    // Nothing in the archive records the added bytes; the reader has to work out the shift of 1000
    // itself.
    EXPECT_EQ(m->PrefixSize, 1000);
    for (int i = 0; i < m->Dir.Count(); ++i) {
        const TDirItem item = m->Dir.Item(i);
        const uint32_t before = original->Dir.Item(i).LocalHeaderOffset;
        // The shift is added to the offsets of files only; a folder keeps the offset as it was
        // stored.
        EXPECT_EQ(item.LocalHeaderOffset, item.IsFolder() ? before : before + 1000) << i;
        if (!item.IsFolder()) {
            EXPECT_EQ(Get32(reinterpret_cast<const uint8_t*>(prefixed.data().constData()) + item.LocalHeaderOffset), SigLocalHeader);
        }
    }

    // A stub copied in front of a new archive: offsets count it.
    const QString stubPath = dir.filePath(QStringLiteral("stub.bin"));
    ASSERT_TRUE(ziptest::WriteFile(stubPath, stub));
    settings.SFXStub = zevb::platform::WindowsPath(stubPath);
    const QString path = dir.filePath(QStringLiteral("sfx.zip"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        // The file starts out with other content to show that the stub takes its place instead of
        // being put before or after it.
        f.write("old content that the stub replaces");
        WriteArchive(f, settings, SampleEntries());
    }
    EXPECT_TRUE(ziptest::ReadFile(path).startsWith(stub + "PK\x03\x04"));
    settings.SFXStub.clear();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::unique_ptr<TZADirManager> s(Read(settings, f));
    EXPECT_EQ(s->PrefixSize, 1000);
    // PrefixSize is 1000 here as well, though these offsets already count the stub. They must not
    // be shifted a second time, so the difference from the plain archive is 1000 and not 2000.
    EXPECT_EQ(s->Dir.Item(1).LocalHeaderOffset, original->Dir.Item(1).LocalHeaderOffset + 1000);
    const ToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    EXPECT_LE(unzip.exitCode, 1) << unzip.output.constData(); // 1: a warning about the bytes in front

    // A stub larger than the first volume.
    settings.SFXStub = zevb::platform::WindowsPath(stubPath);
    settings.SpanningMode = smSplitting;
    settings.SpanningOptions.SetFirstVolumeSize(500);
    QBuffer volume;
    volume.open(QIODevice::ReadWrite);
    // The stub of 1000 bytes cannot fit a first volume of 500, and the constructor itself refuses
    // it, before any entry is added.
    EXPECT_EQ(NativeErrorOf([&] { TZADirManager refused(&settings, &volume, true, true); }), 47);
}

TEST(ZADirManager, EndRecordMustReachTheEnd)
{
    TZAArchiveSettings settings;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteArchive(buffer, settings, SampleEntries(), zmAuto, true, "note");
    QBuffer damaged;
    damaged.setData(buffer.data() + "x"); // the comment no longer runs to the end
    damaged.open(QIODevice::ReadOnly);
    TZADirManager probe(&settings, &damaged, false, true);
    // The end record announces a comment of 4 bytes, but 5 bytes follow it, so it is not accepted
    // as the end of the archive.
    EXPECT_FALSE(probe.FindEndRecord(SigEndRecord));
    settings.RebuildDamaged = false;
    EXPECT_FALSE(probe.HasEndRecord());
    settings.RebuildDamaged = true;
    // With repair on, HasEndRecord answers true although no end record was found. The probe sees
    // the changed option because it holds a pointer to the settings.
    EXPECT_TRUE(probe.HasEndRecord());

    std::unique_ptr<TZADirManager> m(Read(settings, damaged));
    const QList<NewEntry> entries = SampleEntries();
    ASSERT_EQ(m->Dir.Count(), entries.size());
    // The list now comes from the local headers. The archive comment is stored only with the end
    // record, so it is lost.
    EXPECT_TRUE(m->CommentText.isEmpty());
    for (int i = 0; i < entries.size(); ++i) {
        const TDirItem item = m->Dir.Item(i);
        EXPECT_EQ(item.Crc32, entries[i].folder ? 0u : Crc32Of(entries[i].data)) << i;
        // Folders are recognised by their zero size only.
        EXPECT_EQ(item.IsFolder(), entries[i].data.isEmpty()) << i;
    }
    // The full name survives the rebuild, as the Unicode field is in the local header too.
    EXPECT_EQ(m->Dir.Item(6).EntryName, QStringLiteral("\u65e5\u672c.txt"));

    // Nothing that looks like a local header: code 35.
    QBuffer garbage;
    garbage.setData(QByteArray(5000, 'g'));
    garbage.open(QIODevice::ReadOnly);
    EXPECT_EQ(NativeErrorOf([&] { Read(settings, garbage); }), 35);
}

TEST(ZADirManager, WriteOverOldDirectoryKeepsComment)
{
    TZAArchiveSettings settings;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteArchive(buffer, settings, SampleEntries(), zmAuto, true, "first");
    std::unique_ptr<TZADirManager> m(Read(settings, buffer));
    m->Dir.Delete(2);
    m->CommentText = "second";
    // The new directory is one record shorter than the old one, yet its end record must again lie
    // at the very end of the device, or the next read would not accept it.
    m->WriteCentralDirectory(false);
    std::unique_ptr<TZADirManager> again(Read(settings, buffer));
    EXPECT_EQ(again->Dir.Count(), SampleEntries().size() - 1);
    EXPECT_EQ(again->CommentText, QByteArray("second"));
    EXPECT_EQ(again->Dir.IndexOf(QStringLiteral("Readme")), -1);
}

TEST(ZADirManager, ReadsArchivesOfOtherTools)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/sub")));
    QByteArray big;
    for (int i = 0; i < 5000; ++i)
        big += QByteArray::number(i * 7919);
    ASSERT_TRUE(ziptest::WriteFile(src + QStringLiteral("/a.txt"), "alpha"));
    ASSERT_TRUE(ziptest::WriteFile(src + QStringLiteral("/sub/big.bin"), big));
    ASSERT_TRUE(ziptest::WriteFile(src + QStringLiteral("/sub/Caf\u00e9 \u65e5.txt"), "unicode"));
    const QMap<QString, QByteArray> expected = {
        {QStringLiteral("a.txt"), "alpha"},
        {QStringLiteral("sub/big.bin"), big},
        {QStringLiteral("sub/Caf\u00e9 \u65e5.txt"), "unicode"},
    };

    struct Maker { const char* name; QString program; QStringList args; };
    // os.walk gives paths such as ./sub/big.bin; cutting the first two characters leaves
    // sub/big.bin, the key looked up below.
    const QString script = QStringLiteral(
        "import sys, zipfile, os\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for root, dirs, files in os.walk('.'):\n"
        "        for f in files:\n"
        "            p = os.path.join(root, f)[2:]\n"
        "            z.write(p, p)\n");
    const Maker makers[] = {
        {"infozip", QStringLiteral("zip"), {QStringLiteral("-rq"), dir.filePath(QStringLiteral("infozip.zip")), QStringLiteral(".")}},
        {"infozip64", QStringLiteral("zip"), {QStringLiteral("-rqfz"), dir.filePath(QStringLiteral("infozip64.zip")), QStringLiteral(".")}},
        {"python", QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, dir.filePath(QStringLiteral("python.zip"))}},
        {"7z", QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"), dir.filePath(QStringLiteral("7z.zip")), QStringLiteral(".")}},
    };
    TZAArchiveSettings settings;
    const QString saved = QDir::currentPath();
    for (const Maker& maker : makers) {
        QDir::setCurrent(src);
        const ToolRun made = RunTool(maker.program, maker.args);
        // The current folder belongs to the whole process, so it is put back right after the tool
        // has run, before a failing ASSERT can leave the test.
        QDir::setCurrent(saved);
        ASSERT_EQ(made.exitCode, 0) << maker.name << made.output.constData();
        QFile f(dir.filePath(QString::fromLatin1(maker.name) + QStringLiteral(".zip")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        std::unique_ptr<TZADirManager> m(Read(settings, f));
        if (QByteArray(maker.name) == "infozip64") {
            EXPECT_TRUE(m->Dir.Item(m->Dir.IndexOf(QStringLiteral("a.txt"))).NeedsZip64);
        }
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const int index = m->Dir.IndexOf(it.key());
            ASSERT_GE(index, 0) << maker.name << " " << it.key().toStdString();
            const TDirItem item = m->Dir.Item(index);
            EXPECT_EQ(item.RealUncompressedSize(), uint64_t(it.value().size())) << maker.name;
            EXPECT_EQ(item.Crc32, Crc32Of(it.value())) << maker.name;
            f.seek(qint64(item.RealLocalHeaderOffset()));
            EXPECT_EQ(f.read(4), QByteArray("PK\x03\x04")) << maker.name;
        }
    }
}

// Truncated and corrupted directories end in the engine's exception or a listing, never a crash.
TEST(ZADirManager, DamagedInputsCorpus)
{
    TZAArchiveSettings settings;
    QBuffer normal, zip64;
    normal.open(QIODevice::ReadWrite);
    zip64.open(QIODevice::ReadWrite);
    WriteArchive(normal, settings, SampleEntries(), zmAuto, true, "comment");
    WriteArchive(zip64, settings, SampleEntries().mid(0, 3), zmAlways);
    QList<QByteArray> corpus;
    for (const QByteArray& good : {normal.data(), zip64.data()}) {
        // Each cut gives a head and a tail. The first one, at 0, adds the empty input and the
        // undamaged archive to the corpus.
        for (qsizetype cut = 0; cut < good.size(); cut += 7)
            corpus << good.left(cut) << good.mid(cut);
        // A fixed seed gives the same corpus on every run, so a failure can be repeated.
        QRandomGenerator random(42);
        for (int i = 0; i < 600; ++i) {
            QByteArray bad = good;
            const int flips = 1 + int(random.bounded(4));
            // Most damage aimed at the directory and end records at the tail.
            for (int k = 0; k < flips; ++k) {
                // About half of the hits fall in the last 400 bytes, and qMin keeps the position
                // valid for an archive shorter than that.
                const qsizetype at = random.bounded(2) ? bad.size() - 1 - random.bounded(qMin<qsizetype>(bad.size(), 400))
                                                       : random.bounded(bad.size());
                bad[at] = char(random.bounded(256));
            }
            corpus << bad;
        }
    }
    int listed = 0, refused = 0;
    for (bool repair : {true, false}) {
        settings.RebuildDamaged = repair;
        for (const QByteArray& input : corpus) {
            QBuffer buffer;
            buffer.setData(input);
            buffer.open(QIODevice::ReadOnly);
            try {
                std::unique_ptr<TZADirManager> m(Read(settings, buffer));
                ++listed;
                // A local header takes at least 30 bytes and a directory record more, so damaged
                // counts must not make the list longer than the input could hold.
                EXPECT_LE(m->Dir.Count(), input.size() / 30 + 1);
            } catch (const EZAException& e) {
                ++refused;
                EXPECT_TRUE(QList<int>({35, 40, 57}).contains(e.NativeError())) << e.NativeError();
            }
        }
    }
    // Both outcomes must occur, or the corpus would be exercising only one of the two paths.
    EXPECT_GT(listed, 0);
    EXPECT_GT(refused, 0);
}

TEST(ZARecords, EntryNames)
{
    const QString german = QStringLiteral("Gr\u00fc\u00dfe.txt");
    // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
    // of "e.txt" would become part of \xe1.
    EXPECT_EQ(EncodeEntryName(german, true), QByteArray("Gr\x81\xe1" "e.txt"));
    EXPECT_EQ(EncodeEntryName(german, false), QByteArray("Gr\xfc\xdf" "e.txt"));
    EXPECT_EQ(DecodeEntryName("Gr\x81\xe1" "e.txt", 0, true), german);
    EXPECT_EQ(DecodeEntryName("Gr\xfc\xdf" "e.txt", 0, false), german);
    // Flag 0x0800 marks the name as UTF-8, which then wins over the OEM argument.
    EXPECT_EQ(DecodeEntryName(german.toUtf8(), 0x0800, true), german);
    EXPECT_EQ(DecodeEntryName(german.toUtf8(), 0, true), german); // unflagged UTF-8 of other tools
    // A character the system code page lacks becomes "?" on the way to OEM.
    EXPECT_EQ(EncodeEntryName(QStringLiteral("\u2500x"), true), QByteArray("?x"));
}

TEST(ZADirManager, AlternativeSignaturesReadWhenFlagClear)
{
    TZAArchiveSettings settings;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteArchive(buffer, settings, SampleEntries().mid(1, 3));
    QByteArray alt = buffer.data();
    // Old and new signatures are both 4 bytes long, so no byte moves and the stored offsets stay
    // right.
    auto swap = [&](const char* from, const char* to) { alt.replace(QByteArray(from, 4), QByteArray(to, 4)); };
    swap("PK\x03\x04", "a\\\x04\x05");
    swap("PK\x01\x02", "a\\\x02\x03");
    swap("PK\x05\x06", "AA\x05\x06");
    QBuffer in;
    in.setData(alt);
    in.open(QIODevice::ReadOnly);
    settings.StandardSignatures = false;
    auto m = Read(settings, in);
    ASSERT_EQ(m->Dir.Count(), 3);
    EXPECT_EQ(m->Dir.Item(2).EntryName, QStringLiteral("README"));
    EXPECT_EQ(m->PrefixSize, 0);
    // With the standard set only, the end record is not found and the rebuild finds no header.
    settings.StandardSignatures = true;
    // The same device is read a second time, so the manager must not depend on where the first
    // read left its position.
    EXPECT_EQ(NativeErrorOf([&] { Read(settings, in); }), 35);
}

} // namespace zadirmanager_test
