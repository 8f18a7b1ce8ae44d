// Reading damaged and deceitful archives: the directory rebuilt from the local headers, entries
// whose local record disagrees with the directory, and archives of other tools that must still
// test good.
#include "ziparchiver.h"
#include "zapaths.h"
#include "zarecords.h"
#include "ziptestutil.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace zarepair_test {

using namespace zevb::zip;
using ziptest::FailureLog;
using ziptest::ReadFile;
using ziptest::RunTool;
using ziptest::Text;
using ziptest::Tree;
using ziptest::Win;
using ziptest::WriteFile;

namespace {

class ZipRepairTest : public ziptest::FolderTest {
protected:
    // Runs Python with the script; the archive path is argv[1], the source folder argv[2].
    void Python(const char* script, const QString& zip, const QString& source = {})
    {
        const ToolResult r = Run("/usr/bin/python3", {"-c", script, zip, source});
        ASSERT_EQ(r.first, 0) << r.second.constData();
    }
    using ToolResult = QPair<int, QByteArray>;
    ToolResult Run(const QString& program, const QStringList& args, const QString& cwd = {})
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (!cwd.isEmpty())
            p.setWorkingDirectory(cwd);
        p.start(program, args);
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
    }
    // The entry names the archiver lists, and the failures of testing every entry.
    QStringList Names(TZipArchiver& a)
    {
        QStringList names;
        for (int i = 0; i < a.EntryCount(); ++i)
            names << a.Entry(i).EntryName;
        return names;
    }
    QList<QPair<QString, int>> TestAll(const QString& zip, QStringList* names = nullptr, const QByteArray& password = {})
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetPassword(password);
        a.FileMasks() << "*";
        FailureLog failures;
        failures.Attach(a);
        a.OpenArchive();
        if (names)
            *names = Names(a);
        a.TestFiles();
        a.CloseArchive();
        return failures.entries;
    }
};

// Outer archives whose last entry is a stored archive: written seekable (sizes in the local
// headers) or streamed (data descriptors), the inner one streamed too.
const char* const NestedScript = R"(
import io, sys, zipfile
class Pipe(io.RawIOBase):
    def __init__(s): s.b = bytearray()
    def writable(s): return True
    def write(s, d): s.b += d; return len(d)
def archive(streamed, method, entries):
    if streamed:
        p = Pipe(); z = zipfile.ZipFile(p, 'w', method)
    else:
        p = io.BytesIO(); z = zipfile.ZipFile(p, 'w', method)
    for n, d in entries:
        z.writestr(zipfile.ZipInfo(n, (2024, 1, 1, 0, 0, 0)), d, compress_type=method)
    z.close()
    return bytes(p.b if streamed else p.getvalue())
inner = archive(True, zipfile.ZIP_DEFLATED, [('inner-a.txt', b'inner a' * 50), ('inner-b.txt', b'inner b')])
kind = sys.argv[2]
streamed = kind != 'seekable'
method = zipfile.ZIP_DEFLATED if kind == 'streamed-deflated' else zipfile.ZIP_STORED
outer = archive(streamed, method, [('first.txt', b'first ' * 100), ('second.txt', b'second'),
                                    ('nested.zip', inner)])
open(sys.argv[1], 'wb').write(outer)
open(sys.argv[1] + '.inner', 'wb').write(inner)
)";

TEST_F(ZipRepairTest, RebuildSkipsEntryDataAndStoredArchives)
{
    for (const QString kind : {"seekable", "streamed-stored", "streamed-deflated"}) {
        SCOPED_TRACE(kind.toStdString());
        const QString zip = P(kind + ".zip");
        Python(NestedScript, zip, kind);
        const QByteArray inner = ReadFile(zip + ".inner");
        QByteArray bytes = ReadFile(zip);
        // Cut before the outer directory, which starts after the stored archive.
        const int innerAt = bytes.indexOf(inner); // deflated: not to be found
        const int outerDir = bytes.indexOf(QByteArray("PK\x01\x02", 4), innerAt < 0 ? 0 : innerAt + inner.size());
        ASSERT_GT(outerDir, 0);
        bytes.truncate(outerDir);
        WriteFile(zip, bytes);

        QStringList names;
        EXPECT_TRUE(TestAll(zip, &names).isEmpty());
        EXPECT_EQ(names, QStringList({"first.txt", "second.txt", "nested.zip"}));

        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("x-" + kind)));
        a.FileMasks() << "*";
        a.OpenArchive();
        EXPECT_TRUE(a.ArchiveComment().isEmpty());
        a.ExtractFiles();
        EXPECT_EQ(ReadFile(P("x-" + kind + "/nested.zip")), inner);
        EXPECT_EQ(ReadFile(P("x-" + kind + "/second.txt")), QByteArray("second"));
        // A new directory goes after the stored archive, not over it.
        a.SetArchiveComment("repaired");
        a.CloseArchive();
        EXPECT_EQ(Run("/usr/bin/python3", {"-m", "zipfile", "-t", zip}).first, 0);
        names.clear();
        EXPECT_TRUE(TestAll(zip, &names).isEmpty());
        EXPECT_EQ(names, QStringList({"first.txt", "second.txt", "nested.zip"}));
    }
}

TEST_F(ZipRepairTest, RebuildOfTruncatedAndLooseEntries)
{
    const QString zip = P("t.zip");
    Python(NestedScript, zip, "streamed-stored");
    const QByteArray inner = ReadFile(zip + ".inner");
    const QByteArray whole = ReadFile(zip);
    // Cut inside the stored archive: its entries are still not the outer archive's.
    const int innerAt = whole.indexOf(inner);
    WriteFile(zip, whole.left(innerAt + inner.size() / 2));
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    EXPECT_EQ(Names(a), QStringList({"first.txt", "second.txt", "nested.zip"}));
    a.CloseArchive();
    // A descriptor without its signature is still found before the next header.
    QByteArray loose = whole.left(innerAt + inner.size() / 2);
    const int descriptor = loose.lastIndexOf(QByteArray("PK\x07\x08", 4), innerAt - 30);
    ASSERT_GT(descriptor, 0);
    loose.remove(descriptor, 4);
    WriteFile(zip, loose);
    QStringList names;
    // nested.zip lost half its data to the cut.
    EXPECT_EQ(TestAll(zip, &names), (QList<QPair<QString, int>>{{"nested.zip", 8}}));
    EXPECT_EQ(names, QStringList({"first.txt", "second.txt", "nested.zip"}));
    // Without any descriptor the entry runs to the end: testing it fails instead of passing as
    // empty, and nothing after it is taken for an entry of its own.
    QByteArray lost = whole.left(innerAt + inner.size() / 2);
    lost.remove(descriptor, 16);
    WriteFile(zip, lost);
    EXPECT_EQ(TestAll(zip, &names), (QList<QPair<QString, int>>{{"second.txt", 8}}));
    EXPECT_EQ(names, QStringList({"first.txt", "second.txt"}));
    // What is there can still be salvaged.
    TZipArchiver s;
    s.SetFileName(Win(zip));
    s.SetExtractCorruptedFiles(true);
    s.OpenArchive();
    QBuffer salvaged;
    salvaged.open(QIODevice::WriteOnly);
    s.ExtractToStream("second.txt", &salvaged);
    EXPECT_TRUE(salvaged.data().startsWith("second")) << salvaged.data().left(20).toHex().constData();
}

// Stored entries made by hand: each local record, then the directory. `patch` gets the
// archive, the local header positions and the central header positions.
using Patch = std::function<void(QByteArray&, const QList<int>& locals, const QList<int>& centrals)>;
QByteArray Stored(const QList<QPair<QByteArray, QByteArray>>& items, const Patch& patch = {})
{
    QByteArray zip, dir;
    QList<int> locals, centrals;
    for (const auto& [name, data] : items) {
        ziptest::Entry e;
        e.name = name;
        e.payload = data;
        e.crc = ~UpdateCrc32(0xFFFFFFFFu, data.constData(), data.size());
        e.uncompressedSize = uint32_t(data.size());
        const QByteArray one = ziptest::BuildZip(e);
        const int localSize = 30 + name.size() + data.size();
        const int offset = zip.size();
        locals << offset;
        zip += one.left(localSize);
        QByteArray central = one.mid(localSize, 46 + name.size());
        central[42] = char(offset & 0xFF);
        central[43] = char(offset >> 8);
        centrals << dir.size();
        dir += central;
    }
    const int dirStart = zip.size();
    for (int& c : centrals)
        c += dirStart;
    zip += dir;
    ziptest::Put32(zip, 0x06054B50);
    ziptest::Put16(zip, 0);
    ziptest::Put16(zip, 0);
    ziptest::Put16(zip, uint32_t(items.size()));
    ziptest::Put16(zip, uint32_t(items.size()));
    ziptest::Put32(zip, uint32_t(dir.size()));
    ziptest::Put32(zip, uint32_t(dirStart));
    ziptest::Put16(zip, 0);
    if (patch)
        patch(zip, locals, centrals);
    return zip;
}

void Put32At(QByteArray& b, int at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char((v >> (8 * k)) & 0xFF);
}

QByteArray TwoEntries(const Patch& patch = {})
{
    return Stored({{"a.txt", "content of a"}, {"b.txt", "content of b"}}, patch);
}

TEST_F(ZipRepairTest, EntriesThatLieAreDamaged)
{
    // Entry a stores a whole local record of b with other content; b's directory record points
    // at it, inside a's data.
    const QByteArray fake = Stored({{"b.txt", "EVIL content"}}).left(30 + 5 + 12);
    struct Case {
        const char* name;
        QByteArray zip;
        QStringList damaged;
    };
    const QList<Case> cases = {
        {"points-at-other-header",
         TwoEntries([](QByteArray& z, const QList<int>& l, const QList<int>& c) { Put32At(z, c[1] + 42, l[0]); }),
         {"b.txt"}},
        {"other-local-name", TwoEntries([](QByteArray& z, const QList<int>& l, const QList<int>&) { z[l[1] + 30] = 'c'; }),
         {"b.txt"}},
        {"other-local-method",
         TwoEntries([](QByteArray& z, const QList<int>& l, const QList<int>&) { z[l[1] + 8] = 8; }), {"b.txt"}},
        {"other-local-size",
         TwoEntries([](QByteArray& z, const QList<int>& l, const QList<int>&) { Put32At(z, l[1] + 18, 5); }),
         {"b.txt"}},
        {"overlapping-data",
         Stored({{"a.txt", fake}, {"b.txt", "content of b"}},
                [](QByteArray& z, const QList<int>&, const QList<int>& c) { Put32At(z, c[1] + 42, 30 + 5); }),
         {"a.txt", "b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = P(QString(c.name) + ".zip");
        WriteFile(zip, c.zip);
        for (const bool corrupted : {false, true}) {
            TZipArchiver a;
            a.SetFileName(Win(zip));
            a.SetBaseDir(Win(P(QString("x-") + c.name)));
            a.SetExtractCorruptedFiles(corrupted);
            a.FileMasks() << "*";
            FailureLog failures;
            failures.Attach(a);
            a.OpenArchive();
            a.TestFiles();
            a.ExtractFiles();
            QStringList damaged;
            for (const auto& [name, code] : failures.entries) {
                EXPECT_EQ(code, 8) << name.toStdString();
                if (!damaged.contains(name))
                    damaged << name;
            }
            EXPECT_EQ(damaged, c.damaged);
            // Never another entry's bytes under b's name, whatever ExtractCorruptedFiles says.
            const QMap<QString, QByteArray> out = Tree(P(QString("x-") + c.name));
            EXPECT_EQ(out.value("b.txt", "content of b"), QByteArray("content of b"));
            if (!c.damaged.contains("a.txt")) {
                EXPECT_EQ(out.value("a.txt"), QByteArray("content of a"));
            }
            EXPECT_FALSE(out.value("a.txt").contains("EVIL"));
            EXPECT_EQ(out.size(), 2 - c.damaged.size());
        }
    }
}

TEST_F(ZipRepairTest, NameFlaggedUtf8InOneRecordOnly)
{
    // The same name bytes (UTF-8, or code page bytes that are no UTF-8), flagged as UTF-8 in the
    // directory only or in the local header only: one name, not a lie.
    for (const QByteArray& name : {QByteArray("d\xC3\xA9j\xC3\xA0.txt"), QByteArray("caf\x82.txt")}) {
        for (const bool centralFlag : {true, false}) {
            SCOPED_TRACE(name.toHex().toStdString() + (centralFlag ? " central" : " local"));
            const QByteArray zip = Stored({{name, "content"}}, [&](QByteArray& z, const QList<int>& l, const QList<int>& c) {
                z[(centralFlag ? c[0] + 9 : l[0] + 7)] = char(0x08); // bit 11
            });
            WriteFile(P("utf8.zip"), zip);
            QStringList names;
            EXPECT_TRUE(TestAll(P("utf8.zip"), &names).isEmpty());
            EXPECT_EQ(names.size(), 1);
        }
    }
}

TEST_F(ZipRepairTest, NameWithDoubleSeparatorStaysInTheTarget)
{
    WriteFile(P("double.zip"), Stored({{"dir//x.txt", "x"}, {"ok.txt", "ok"}}));
    QDir().mkpath(P("cwd"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(P("cwd"));
    TZipArchiver a;
    a.SetFileName(Win(P("double.zip")));
    a.SetBaseDir(Win(P("t")));
    a.FileMasks() << "*";
    FailureLog failures;
    failures.Attach(a);
    a.OpenArchive();
    a.ExtractFiles();
    a.CloseArchive();
    QDir::setCurrent(cwd);
    // The empty step is dropped: the file lands in the target, never beside the working folder.
    EXPECT_TRUE(failures.entries.isEmpty());
    EXPECT_TRUE(Tree(P("cwd")).isEmpty());
    EXPECT_EQ(Tree(P("t")).keys(), QStringList({"dir/x.txt", "ok.txt"}));
}

TEST_F(ZipRepairTest, OffsetsBeyondTheEndNeverGrowTheBuffer)
{
    QByteArray bytes = TwoEntries(
        [](QByteArray& z, const QList<int>&, const QList<int>& c) { Put32At(z, c[1] + 42, 0x40000000u); }); // 1 GiB
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    const qint64 size = bytes.size();
    TZipArchiver a;
    FailureLog failures;
    failures.Attach(a);
    a.OpenArchiveStream(&buffer, false);
    a.FileMasks() << "*";
    a.TestFiles();
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_EQ(ziptest::NativeErrorOf([&] { a.ExtractToStream("b.txt", &sink); }), 8);
    a.CloseArchive();
    EXPECT_EQ(failures.entries, (QList<QPair<QString, int>>{{"b.txt", 8}}));
    EXPECT_EQ(bytes.size(), size);

    // A commit that must copy the lying entry refuses it instead of seeking after it.
    const QByteArray before = bytes;
    TZipArchiver u;
    u.OpenArchiveStream(&buffer, false);
    u.FileMasks() << "a.txt";
    EXPECT_NE(ziptest::NativeErrorOf([&] { u.DeleteFiles(); }), 0);
    u.CloseArchive();
    EXPECT_EQ(bytes, before);
}

TEST_F(ZipRepairTest, ArchivesOfOtherToolsTestGood)
{
    Put("src/plain.txt", Text(30000));
    Put("src/small.txt", "tiny");
    Put("src/empty.dat", QByteArray());
    Put("src/sub/d\xC3\xA9j\xC3\xA0 vu.txt", Text(3000));
    Put("src/sub/deeper/x.log", Text(70000));
    const QString src = P("src");
    struct Tool {
        QString name;
        QString program;
        QStringList args;
        QByteArray password;
    };
    const QString py = "import io,os,sys,zipfile\n"
                       "class Pipe(io.RawIOBase):\n"
                       " def __init__(s,f): s.f=f\n"
                       " def writable(s): return True\n"
                       " def write(s,d): return s.f.write(d)\n"
                       "out=open(sys.argv[1],'wb')\n"
                       "z=zipfile.ZipFile(Pipe(out) if sys.argv[2]=='stream' else out,'w',zipfile.ZIP_DEFLATED)\n"
                       "for d,_,fs in sorted(os.walk('.')):\n"
                       " for f in sorted(fs):\n"
                       "  p=os.path.join(d,f)[2:]\n"
                       "  z.write(p,p,zipfile.ZIP_STORED if f.endswith('.dat') or f.startswith('small') else None)\n"
                       "z.close()\n";
    const QList<Tool> tools = {
        {"zip", "zip", QStringList{"-q", "-r", P("zip.zip"), "."}, {}},
        {"zip-encrypted", "zip", QStringList{"-q", "-r", "-P", "pw", P("zip-encrypted.zip"), "."}, "pw"},
        {"zip-stream", "/bin/sh", {"-c", "zip -q -r - . | cat > " + P("zip-stream.zip")}, {}},
        {"zip-stdin", "/bin/sh", {"-c", "zip -q - - < plain.txt | cat > " + P("zip-stdin.zip")}, {}},
        {"python", "/usr/bin/python3", {"-c", py, P("python.zip"), "seek"}, {}},
        {"python-stream", "/usr/bin/python3", {"-c", py, P("python-stream.zip"), "stream"}, {}},
        {"7z", "7z", {"a", "-tzip", "-bd", P("7z.zip"), "."}, {}},
        {"7z-aes", "7z", {"a", "-tzip", "-bd", "-mem=AES256", "-ppw", P("7z-aes.zip"), "."}, "pw"},
        {"7z-stored", "7z", {"a", "-tzip", "-bd", "-mx=0", P("7z-stored.zip"), "."}, {}},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name.toStdString());
        const ToolResult made = Run(t.program, t.args, src);
        ASSERT_EQ(made.first, 0) << made.second.constData();
        const QString zip = P(t.name + ".zip");
        QStringList names;
        EXPECT_TRUE(TestAll(zip, &names, t.password).isEmpty());
        EXPECT_FALSE(names.isEmpty());
        // Rebuilt from the local headers (the directory cut off): the same entries, still good.
        const QByteArray bytes = ReadFile(zip);
        const int dir = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        ASSERT_GT(dir, 0);
        WriteFile(P(t.name + "-cut.zip"), bytes.left(dir));
        QStringList rebuilt;
        EXPECT_TRUE(TestAll(P(t.name + "-cut.zip"), &rebuilt, t.password).isEmpty());
        QStringList files = names;
        files.erase(std::remove_if(files.begin(), files.end(), [](const QString& n) { return n.endsWith('/'); }),
                    files.end());
        for (const QString& n : files)
            EXPECT_TRUE(rebuilt.contains(n)) << n.toStdString();
    }
    // The names with non-ASCII characters came through.
    QStringList names;
    TestAll(P("zip.zip"), &names);
    EXPECT_TRUE(names.contains(QString::fromUtf8("sub/d\xC3\xA9j\xC3\xA0 vu.txt")));
}

} // namespace

} // namespace zarepair_test
