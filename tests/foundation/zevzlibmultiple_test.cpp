/*
 * Packs and unpacks containers on real files, with a temporary folder for each test. Good
 * containers come from the packer itself; Entry builds others byte by byte, so that a test can cut
 * them, change their sizes or store a folder of its choice. After a refusal the tests look at what
 * is left on disk as well as at the result, mostly through Listing. The callbacks of
 * TZEVZlibMultiple show progress, let a test skip a file and let it measure a file while it is
 * still being written.
 */
#include "zevzlibmultiple.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace zevzlibmultiple_test {

namespace {

using testfiles::WriteFile;
using testfiles::ReadAll;

// Builds one entry: a length byte and the path, a length byte and the name, the plain size and the
// packed size, then the zlib stream. With an empty path and the name "catalog.acd" the plain size
// starts at offset 1 + 1 + 11 = 13, the packed size at 17 and the stream at 21; the tests below
// change bytes by these offsets. A length is one byte, so path and name can have at most 255
// bytes.
QByteArray Entry(const QByteArray& path, const QByteArray& name, const QByteArray& data)
{
    // compressBound is the largest size zlib can need for this input, so compress does not run out
    // of room.
    QByteArray packed(int(compressBound(uLong(data.size()))), Qt::Uninitialized);
    uLongf len = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(data.constData()),
             uLong(data.size()));
    // Cut to the real length before the header is written, as the packed size is taken from here.
    packed.resize(qsizetype(len));
    QByteArray e;
    e.append(char(path.size())).append(path).append(char(name.size())).append(name);
    // Lowest byte first: 1000 is stored as E8 03 00 00.
    for (uint32_t v : {uint32_t(data.size()), uint32_t(packed.size())})
        for (int i = 0; i < 4; ++i)
            e.append(char(v >> (8 * i)));
    return e + packed;
}

// Hidden files are listed too, so a work file with a leading dot would show up. Folders are not,
// and a test that cares about them asks for them itself.
QStringList Listing(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Reads the container with Python's zlib before unpacking it, since a mistake shared by packer and
// unpacker would not show in a round trip.
TEST(ZlibContainer, PackIsReadableByPlainZlib)
{
    QTemporaryDir dir;
    QByteArray data;
    for (int i = 0; i < 5000; ++i)
        data += "row " + QByteArray::number(i) + "\n";
    WriteFile(dir.filePath("catalog.acd"), data);
    ASSERT_TRUE(PackFileToContainer(dir.filePath("catalog.acd"), dir.filePath("cache.bin")));

    // An independent reader of the entry format.
    const char* script = R"(
import struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
pl = b[0]; p = b[1:1+pl]; i = 1 + pl
nl = b[i]; n = b[i+1:i+1+nl]; i += 1 + nl
size, packed = struct.unpack('<II', b[i:i+8]); i += 8
d = zlib.decompress(b[i:i+packed])
assert i + packed == len(b) and pl == 0 and size == len(d)
sys.stdout.write(n.decode('cp1252') + ':' + str(len(d)) + ':' + str(zlib.crc32(d)))
)";
    QProcess p;
    // A failed assert in the script leaves the standard output empty, so the comparison below
    // fails and prints the script's error text.
    p.start("/usr/bin/python3", {"-c", script, dir.filePath("cache.bin")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.readAllStandardOutput(), "catalog.acd:" + QByteArray::number(data.size()) + ":"
                                             + QByteArray::number(qulonglong(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())))))
        << p.readAllStandardError().toStdString();

    // Unpacked under the entry's name whatever the container is called, over an existing file.
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    WriteFile(out + "/catalog.acd", "old");
    ASSERT_TRUE(UnpackContainer(dir.filePath("cache.bin"), out));
    EXPECT_EQ(ReadAll(out + "/catalog.acd"), data);
    EXPECT_EQ(Listing(out), QStringList{"catalog.acd"});
}

TEST(ZlibContainer, EmptyFileAndArguments)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("empty"), {});
    ASSERT_TRUE(PackFileToContainer(dir.filePath("empty"), dir.filePath("c")));
    const QByteArray c = ReadAll(dir.filePath("c"));
    // The literal is in two parts because "\x05empty" would take the 'e' as a further hex digit.
    // The length is given because the first byte is a zero, which would otherwise end the string.
    EXPECT_EQ(c.left(7), QByteArray("\x00\x05" "empty", 7));
    // Only the plain size is 0; the packed size after it is not, as zlib writes a few bytes even
    // for empty input.
    EXPECT_EQ(c.mid(7, 4), QByteArray(4, '\0'));
    const QString out = dir.filePath("o");
    // The target folder does not exist yet, so unpacking has to make it.
    ASSERT_TRUE(UnpackContainer(dir.filePath("c"), out));
    EXPECT_EQ(ReadAll(out + "/empty"), QByteArray());

    EXPECT_FALSE(PackFileToContainer("", dir.filePath("c")));
    EXPECT_FALSE(PackFileToContainer(dir.filePath("empty"), ""));
    EXPECT_FALSE(PackFileToContainer(dir.filePath("missing"), dir.filePath("c2")));
    // A source that cannot be read must not leave an empty container behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("c2")));
    EXPECT_FALSE(UnpackContainer(dir.filePath("missing"), out));
    EXPECT_FALSE(UnpackContainer(dir.filePath("c"), ""));
}

TEST(ZlibContainer, DamagedOrHostileContainersLeaveNothing)
{
    QTemporaryDir dir;
    const QByteArray good = Entry("", "catalog.acd", QByteArray(20000, 'q'));
    // For the size mismatch the low byte of the plain size is replaced: 20000 is 0x4E20 and
    // becomes 0x4E01, or 19969. The garbage case keeps the 21 header bytes of a valid entry and
    // puts nine bytes in place of its nine-byte stream, so the sizes fit and only inflating can
    // find the fault.
    const struct { const char* what; QByteArray bytes; } cases[] = {
        {"truncated data", good.left(good.size() - 10)},
        {"truncated header", good.left(5)},
        {"size mismatch", [&] { QByteArray b = good; b[1 + 1 + 11] = 1; return b; }()},
        {"garbage data", Entry("", "catalog.acd", "x").left(1 + 1 + 11 + 8) + QByteArray("\x78\x9c" "notzlib", 9)},
        {"parent name", Entry("", "..", "x")},
        {"stored path", Entry("sub", "catalog.acd", "x")},
        {"escaping path", Entry("..\\..", "evil", "x")},
        {"name with slash", Entry("", "a/b", "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that leftovers of one cannot be taken for those of another.
        const QString out = dir.filePath(c.what);
        QDir().mkpath(out);
        WriteFile(dir.filePath("bad"), c.bytes);
        EXPECT_FALSE(UnpackContainer(dir.filePath("bad"), out));
        EXPECT_EQ(Listing(out), QStringList());
        // A stored folder such as "sub" must not be made either when its entry is refused.
        EXPECT_EQ(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("evil")));
}

TEST(ZlibContainer, SeveralFilesWithPaths)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("src/sub/deeper"));
    WriteFile(dir.filePath("src/a.txt"), "alpha");
    WriteFile(dir.filePath("src/sub/deeper/b.txt"), "beta");
    TZEVZlibMultiple z;
    int64_t lastDone = 0, lastTotal = 0;
    z.OnProgress = [&](int64_t done, int64_t total) {
        lastDone = done;
        lastTotal = total;
    };
    // The last argument is the folder that stored paths are relative to: a.txt is stored without a
    // path, b.txt with sub\deeper.
    ASSERT_TRUE(z.CompressToFile({dir.filePath("src/a.txt"), dir.filePath("src/sub/deeper/b.txt")},
                                 dir.filePath("multi"), dir.filePath("src")));
    // Progress counts plain bytes over all files: 5 for "alpha" and 4 for "beta".
    EXPECT_EQ(lastDone, 9);
    EXPECT_EQ(lastTotal, 9);
    // The stored folder uses the suite's separator.
    EXPECT_TRUE(ReadAll(dir.filePath("multi")).contains("sub\\deeper"));

    TZEVZlibMultiple x;
    ASSERT_TRUE(x.DecompressFile(dir.filePath("multi"), dir.filePath("dst"), true, true));
    EXPECT_EQ(ReadAll(dir.filePath("dst/a.txt")), "alpha");
    EXPECT_EQ(ReadAll(dir.filePath("dst/sub/deeper/b.txt")), "beta");

    // Without overwrite an existing file stays; a handler may veto a file.
    WriteFile(dir.filePath("dst/a.txt"), "mine");
    // Removed so that b.txt is not passed over as an existing file and reaches the handler.
    QFile::remove(dir.filePath("dst/sub/deeper/b.txt"));
    TZEVZlibMultiple y;
    QStringList vetoed;
    y.OnDecompressingFile = [&](const QString& f, bool& skip) {
        vetoed << QFileInfo(f).fileName();
        skip = true;
    };
    // Files kept or vetoed are no error, so the call still succeeds.
    ASSERT_TRUE(y.DecompressFile(dir.filePath("multi"), dir.filePath("dst"), true, false));
    EXPECT_EQ(ReadAll(dir.filePath("dst/a.txt")), "mine");
    // The handler is not asked about a.txt, which was already kept because it exists.
    EXPECT_EQ(vetoed, QStringList{"b.txt"});
    EXPECT_FALSE(QFile::exists(dir.filePath("dst/sub/deeper/b.txt")));
}

// A container whose data goes on past the entry's declared size: inflating stops there, so the
// file under way never grows past it, and nothing stays. A declared size that no stream of the
// packed size can reach is refused before anything is inflated.
TEST(ZlibContainer, InflatingStopsAtTheDeclaredSize)
{
    QTemporaryDir dir;
    const QByteArray zeros(8 << 20, '\0');
    // Overwrites the four bytes of the plain size at offset 13. The entry is taken by value, so
    // the original stays whole for the last check.
    auto withDeclaredSize = [](QByteArray entry, uint32_t size) {
        for (int i = 0; i < 4; ++i)
            entry[1 + 1 + 11 + i] = char(size >> (8 * i));
        return entry;
    };
    const QByteArray bomb = Entry("", "catalog.acd", zeros);
    ASSERT_LT(bomb.size(), 20000); // 8 MiB of zeros pack to a few KiB
    const struct {
        const char* what;
        QByteArray bytes;
        // The largest size a file in the target folder may show while unpacking runs.
        qint64 bound;
        // Whether unpacking gets as far as announcing the file. The 100 MiB case must not: "tiny"
        // packs to about a dozen bytes, and deflate can expand them only about a thousandfold.
        bool inflated;
    } cases[] = {
        {"more data than declared", withDeclaredSize(bomb, 1000), 1000, true},
        {"one byte more than declared", withDeclaredSize(bomb, uint32_t(zeros.size() - 1)), zeros.size() - 1, true},
        {"declared beyond what the packed size can hold", withDeclaredSize(Entry("", "catalog.acd", "tiny"), 100u << 20), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.filePath(c.what);
        QDir().mkpath(out);
        WriteFile(dir.filePath("c"), c.bytes);
        TZEVZlibMultiple z;
        qint64 largest = 0;
        bool started = false;
        z.OnDecompressingFile = [&](const QString&, bool&) { started = true; };
        // Measured during the run, because the unfinished file is gone by the time DecompressFile
        // returns.
        z.OnProgress = [&](int64_t, int64_t) {
            for (const QFileInfo& f : QDir(out).entryInfoList(QDir::Files | QDir::Hidden))
                largest = std::max(largest, f.size());
        };
        EXPECT_FALSE(z.DecompressFile(dir.filePath("c"), out, true, true));
        EXPECT_EQ(z.LastError(), "Invalid file format");
        EXPECT_EQ(started, c.inflated);
        EXPECT_LE(largest, c.bound);
        EXPECT_EQ(Listing(out), QStringList());
    }
    // The true size unpacks.
    WriteFile(dir.filePath("c"), bomb);
    // The same stream with its true size is accepted, so the refusals above come from the declared
    // size alone.
    ASSERT_TRUE(UnpackContainer(dir.filePath("c"), dir.filePath("ok")));
    EXPECT_EQ(QFileInfo(dir.filePath("ok/catalog.acd")).size(), zeros.size());
}

// Stored folders are made below the target folder only: a link or a file where a folder should
// be is refused, never followed; empty and "." steps are nothing.
TEST(ZlibContainer, StoredFoldersNeverLeadThroughLinks)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside"), out = dir.filePath("out");
    QDir().mkpath(outside);
    QDir().mkpath(out + "/real");
    ASSERT_TRUE(QFile::link(outside, out + "/link"));
    WriteFile(out + "/file", "a file");
    // The second folder steps back out of "real" before it reaches the link, so a check of the
    // first step alone would miss it.
    for (const QByteArray& folder : {QByteArray("link"), QByteArray("real\\..\\link"), QByteArray("file"),
                                     QByteArray("real\\C:")}) {
        SCOPED_TRACE(folder.constData());
        // A good entry goes first, to show that a refusal stops at the bad entry and does not undo
        // earlier ones.
        WriteFile(dir.filePath("c"), Entry("real", "fine.txt", "fine") + Entry(folder, "evil.txt", "evil"));
        // The refusal must not depend on whether missing folders may be made.
        for (const bool create : {true, false}) {
            TZEVZlibMultiple z;
            z.ForceDirectoriesFlag = create;
            EXPECT_FALSE(z.DecompressFile(dir.filePath("c"), out, true, true));
        }
        EXPECT_TRUE(QDir(outside).isEmpty());
        EXPECT_EQ(ReadAll(out + "/file"), "a file");
        EXPECT_EQ(ReadAll(out + "/real/fine.txt"), "fine"); // entries before the bad one stay
    }
    // Both spellings come down to real/x, so the second pass writes over the file of the first.
    for (const QByteArray& folder : {QByteArray("real\\\\x"), QByteArray(".\\real\\.\\x\\")}) {
        SCOPED_TRACE(folder.constData());
        WriteFile(dir.filePath("c"), Entry(folder, "kept.txt", "kept"));
        TZEVZlibMultiple z;
        z.ForceDirectoriesFlag = true;
        EXPECT_TRUE(z.DecompressFile(dir.filePath("c"), out, true, true));
        EXPECT_EQ(ReadAll(out + "/real/x/kept.txt"), "kept");
    }
    // The iterator is not told to follow links, so "link" is listed but not entered.
    QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList all;
    while (it.hasNext())
        all << QDir(out).relativeFilePath(it.next());
    all.sort();
    EXPECT_EQ(all, (QStringList{"file", "link", "real", "real/fine.txt", "real/x", "real/x/kept.txt"}));
}

} // namespace zevzlibmultiple_test
