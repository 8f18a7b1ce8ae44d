// Disk round trips of awkward trees, hostile entry names, modes and temporaries of extraction.
#include "zaextractrun.h"
#include "ziparchiver.h"
#include "ziptestutil.h"

#include "platform/paths.h"
#include "platform/restoreentries.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace zaextract_test {

using namespace zevb::zip;
using ziptest::FailureLog;
using ziptest::Noise;
using ziptest::ReadFile;
using ziptest::RunTool;
using ziptest::Text;
using ziptest::Tree;
using ziptest::Win;

namespace {

// Another program's file, written at leaf in the folder folderFd.
void Plant(int folderFd, const QByteArray& leaf, const QByteArray& data)
{
    // O_EXCL makes this fail if the name is already taken, so a successful plant also proves that
    // the name was still free when the hook ran. Opening relative to folderFd reaches the very
    // folder the extraction holds, whatever path leads to it.
    const int fd = ::openat(folderFd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

// Archive and Extract each run a new TZipArchiver that Prepare has set up, so no state passes from
// one run to the next except through the disk. Archive expects success itself; Extract hands the
// failed names back, because many tests want certain entries to be refused.
class ZipExtractTest : public ziptest::FolderTest {
protected:
    // Archives the folder's content (names relative to it).
    void Archive(const QString& zip, const QString& folder, const std::function<void(TZipArchiver&)>& setup = {})
    {
        TZipArchiver a;
        FailureLog failures;
        Prepare(a, zip, folder, setup, failures);
        a.AddFiles();
        a.CloseArchive();
        EXPECT_TRUE(failures.entries.isEmpty()) << failures.entries.value(0).first.toStdString();
        // Errors of closing are kept apart from those of single entries, so an empty failure list
        // alone would not show that the archive was finished.
        EXPECT_TRUE(a.LastCloseError().isEmpty()) << a.LastCloseError().toStdString();
    }
    // Extracts everything; the failures reported, by entry name.
    QStringList Extract(const QString& zip, const QString& to, const std::function<void(TZipArchiver&)>& setup = {})
    {
        TZipArchiver a;
        FailureLog failures;
        Prepare(a, zip, to, setup, failures);
        a.ExtractFiles();
        a.CloseArchive();
        QStringList names;
        for (const auto& f : failures.entries)
            names << f.first;
        return names;
    }
    // Opens the archive with the folder as base, all entries, the failures logged.
    static void Prepare(TZipArchiver& a, const QString& zip, const QString& folder,
                        const std::function<void(TZipArchiver&)>& setup, FailureLog& failures)
    {
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(folder));
        a.FileMasks() << "*";
        // The caller's setup comes after the defaults, so it can change them, and before
        // OpenArchive, so that its options already hold when the archive is opened.
        if (setup)
            setup(a);
        failures.Attach(a);
        a.OpenArchive();
    }
    // Every name below a folder, folders with a trailing "/".
    static QSet<QString> Listing(const QString& root)
    {
        QSet<QString> out;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // isDir follows links, so a link to a folder gets the "/" as well, but the iterator
            // does not descend into it.
            out << QDir(root).relativeFilePath(path) + (QFileInfo(path).isDir() ? "/" : "");
        }
        return out;
    }
};

// Changes the working folder for the scope.
struct WorkingFolder {
    // Initialised before the constructor's body runs, so it holds the folder from before the
    // change.
    QString saved = QDir::currentPath();
    explicit WorkingFolder(const QString& path)
    {
        QDir().mkpath(path);
        QDir::setCurrent(path);
    }
    ~WorkingFolder() { QDir::setCurrent(saved); }
};

// Runs from the space, 0x20, to "~", 0x7E. Without the two separators, 93 of these 95 characters
// remain, which still fits a single file name.
QString EveryPrintableCharacter()
{
    QString name;
    for (char c = 0x20; c < 0x7F; ++c)
        if (c != '/' && c != '\\')
            name += QLatin1Char(c);
    return name;
}

// Each case goes through the same path: write the tree, archive it, let three other programs read
// the archive, list it, extract it and compare the two trees. The cases hold names that a
// Windows-style path layer could take for something else, such as a colon after one letter, a
// trailing dot or space, or twins that differ only in case.
TEST_F(ZipExtractTest, AwkwardTreesRoundTrip)
{
    const QString all = EveryPrintableCharacter();
    struct Case {
        const char* name;
        QMap<QString, QByteArray> files;
    };
    const QList<Case> cases = {
        {"colons",
         {{"12:00 report.txt", Text(3000)},
          {"Maildir/cur/1700000000.M1P2.host:2,S", "mail"},
          {"Maildir/cur/1700000001.M3P4.host:2,", "other mail"},
          {"xy:/z:", "colon folder"},
          {"ab:cd", "two letters before the colon"},
          {"Q:notes.txt", "one letter before the colon"}}},
        {"printable ASCII",
         {{all, "every printable character"}, {all.mid(5) + "/" + all, "nested"}, {" lead", "space"},
          {"trail ", "space"}, {"-dash", "x"}, {"...dots", "x"}, {"dot.", "trailing dot"}, {"dot", "twin"}}},
        {"non-ASCII",
         {{QString::fromUtf8("Привет мир.txt"), "cyrillic"},
          {QString::fromUtf8("日本語/文書 ①.txt"), "cjk"},
          {QString::fromUtf8("e\xcc\x81te\xcc\x81.txt"), "combining marks"},
          {QString::fromUtf8("\xc3\xa9t\xc3\xa9.txt"), "precomposed"},
          {QString::fromUtf8("emoji 😀.txt"), "astral"}}},
        {"case twins",
         {{"Readme", "1"}, {"README", "2"}, {"readme", "3"}, {"Dir/a.txt", "4"}, {"dir/a.txt", "5"},
          {"dir/A.TXT", "6"}}},
        {"empty and binary",
         {{"empty", QByteArray()}, {"folder/empty too", QByteArray()}, {"noise.bin", Noise(300000, 3)},
          {"text.txt", Text(200000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, such as "printable_ASCII", which holds the source tree,
        // the archive and the output side by side.
        const QString dir = P(QString::fromLatin1(c.name).replace(' ', '_'));
        for (auto it = c.files.cbegin(); it != c.files.cend(); ++it) {
            QDir().mkpath(QFileInfo(dir + "/src/" + it.key()).path());
            ASSERT_TRUE(ziptest::WriteFile(dir + "/src/" + it.key(), it.value())) << it.key().toStdString();
        }
        const QString zip = dir + "/a.zip";
        // Names as the backup stores them: UTF-8.
        Archive(zip, dir + "/src", [](TZipArchiver& a) { a.Options().OEMFileNames = false; });

        const auto unzip = RunTool("unzip", {"-t", zip});
        EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
        // The password on the command line keeps 7z from stopping to ask for one.
        const auto sevenZip = RunTool("7z", {"t", "-pnone", zip});
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.constData();
        // testzip reads every entry and returns the first bad name, or None. Folder entries are
        // filtered out because the expected list holds files only.
        const auto python = RunTool("/usr/bin/python3",
                                    {"-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "assert z.testzip() is None\n"
                                     "print('\\n'.join(sorted(n for n in z.namelist() if not n.endswith('/'))))",
                                     zip});
        ASSERT_EQ(python.exitCode, 0) << python.output.constData();
        QStringList expected = c.files.keys();
        // Python sorts by code point, which is the same order as that of the UTF-8 bytes. QString
        // compares UTF-16 units, which can place characters beyond U+FFFF, such as the emoji,
        // differently.
        std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
            return a.toUtf8() < b.toUtf8();
        });
        // The name field holds ASCII as it is (other names are in the Unicode extra field).
        const bool ascii = std::all_of(expected.cbegin(), expected.cend(), [](const QString& n) {
            return std::all_of(n.cbegin(), n.cend(), [](QChar ch) { return ch.unicode() < 0x80; });
        });
        // For ASCII names chopped(1) drops the newline that print adds at the end. Otherwise only
        // the number of names is compared: five names have four newlines between them, and print's
        // own makes five.
        if (ascii)
            EXPECT_EQ(QString::fromUtf8(python.output).chopped(1), expected.join('\n'));
        else
            EXPECT_EQ(python.output.count('\n'), expected.size());

        // Listed under their own names.
        TZipArchiver list;
        list.SetFileName(Win(zip));
        list.OpenArchive();
        QStringList listed;
        TZAArchiveItem item;
        // The attribute mask comes to 0x28AF. The expected list holds no folders, so none may turn
        // up here, and the backslashes of the listed names are turned to match its keys.
        for (bool f = list.FindFirst("*", item, 0x28BF & ~0x10); f; f = list.FindNext(item))
            listed << QString(item.EntryFolder + item.EntryFile).replace('\\', '/');
        list.CloseArchive();
        std::sort(listed.begin(), listed.end(), [](const QString& a, const QString& b) {
            return a.toUtf8() < b.toUtf8();
        });
        EXPECT_EQ(listed, expected);

        EXPECT_EQ(Extract(zip, dir + "/out"), QStringList());
        // diff -r reports names found on one side only as well as different contents, so both
        // missing and surplus files fail the case.
        const auto diff = RunTool("diff", {"-r", dir + "/src", dir + "/out"});
        EXPECT_EQ(diff.exitCode, 0) << diff.output.constData();
    }
}

// A stream of zeros of the given size that is never held in memory.
class Zeros : public QIODevice {
public:
    // The device opens itself, so it can be handed over as a source right after construction.
    explicit Zeros(qint64 size) : FSize(size) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return FSize; }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // The count is limited to what is left and never drops below zero, which keeps the
        // conversion to size_t valid. With a size of 100, a position of 90 and a request for 64
        // bytes, it yields 10; at the end it yields 0.
        const qint64 n = std::max<qint64>(std::min<qint64>(max, FSize - pos()), 0);
        std::memset(data, 0, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 FSize;
};

// Counts what it is given and checks it is all zeros.
class ZeroSink : public QIODevice {
public:
    ZeroSink() { open(QIODevice::WriteOnly); }
    qint64 count = 0;
    bool zeros = true;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override
    {
        // Data is compared in slices of 64 KiB against one shared block: 100000 bytes take a slice
        // of 65536 and one of 34464. The loop ends at the first slice that differs.
        static const QByteArray block(1 << 16, '\0');
        for (qint64 at = 0; at < n && zeros; at += block.size())
            zeros = std::memcmp(data + at, block.constData(), size_t(std::min<qint64>(n - at, block.size()))) == 0;
        // Counting goes on after a mismatch, so a wrong length and wrong content show up as
        // separate failures.
        count += n;
        return n;
    }
};

// The size is 4294979641 bytes, which is 12346 more than a 32-bit field can hold. It can therefore
// only be recorded through the Zip64 fields, and a size cut to 32 bits would read as 12345.
TEST_F(ZipExtractTest, SparseFileOver4GiB)
{
    const qint64 size = (qint64(1) << 32) + 12345;
    Put("src/small.txt", "small");
    {
        QFile sparse(P("src/sparse.img"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // Growing an empty file leaves a hole that reads as zeros, so on file systems with sparse
        // files the source takes hardly any space.
        ASSERT_TRUE(sparse.resize(size));
    }
    const QString zip = P("big.zip");
    Archive(zip, P("src"), [](TZipArchiver& a) { a.SetZip64Mode(zmAuto); });
    const auto sevenZip = RunTool("7z", {"t", "-pnone", zip}); // a third of unzip's time here
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.constData();

    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    int index = -1;
    ASSERT_TRUE(a.FindEntryIndex("sparse.img", index));
    EXPECT_EQ(a.Entry(index).RealUncompressedSize(), uint64_t(size));
    // The content goes to a counting sink, so that more than 4 GiB need not be written to disk
    // again.
    ZeroSink sink;
    a.ExtractToStream("sparse.img", &sink);
    EXPECT_EQ(sink.count, size);
    EXPECT_TRUE(sink.zeros);
    a.CloseArchive();
}

// Builds one archive per name and extracts each into the same target. A name either lands at the
// expected place below the target or is reported as exactly one failure. At the end the whole
// temporary folder is compared with its state before, which also catches files written elsewhere.
TEST_F(ZipExtractTest, HostileNamesStayInsideTheTarget)
{
    struct Case {
        const char* name;
        const char* extractedAs; // below the target; nullptr: refused
    };
    // One letter and a colon count as a drive only if a separator or nothing follows: "C:/y" and
    // "E:" are refused, while "C:x" and "j:k/l:m" are ordinary names. A ".." is refused even where
    // the result would stay inside, as in "n/../o"; a single "." part is dropped as long as a name
    // remains.
    const Case cases[] = {
        {"a//b", "a/b"},
        {"c\\d", "c/d"},
        {"e\\\\f", "e/f"},
        {"./g", "g"},
        {"h/./i", "h/i"},
        {"jk:/l:m", "jk:/l:m"},
        {"j:k/l:m", "j:k/l:m"},
        {"/abs", nullptr},
        {"\\abs2", nullptr},
        {"C:x", "C:x"},
        {"C:/y", nullptr},
        {"D:\\y", nullptr},
        {"E:", nullptr},
        {"..\\x", nullptr},
        {"../x", nullptr},
        {"a/./../../b", nullptr},
        {"n/../o", nullptr},
        {"\\\\srv\\share\\p", nullptr},
        {"//srv/share/q", nullptr},
        {"..", nullptr},
        {".", nullptr},
    };
    // The target lies two levels deep, so a name that climbs one or two levels still lands inside
    // the temporary folder, where Listing sees it.
    const QString target = P("t/in");
    QDir().mkpath(target);
    QDir().mkpath(P("zips"));
    // Taken once the target and the archive folder exist, so neither counts as added.
    const QSet<QString> before = Listing(tmp.path());
    {
        // The working folder lies outside the target, where a joined relative path would land.
        WorkingFolder cwd(P("cwd/a/b"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ziptest::Entry e;
            e.name = c.name;
            e.payload = "payload";
            // The checksum and the size match the payload, so a refusal comes from the name and
            // not from damaged data.
            e.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>("payload"), 7));
            e.uncompressedSize = 7;
            // The distance from the start of the array is the index of the case, which gives each
            // archive its own file name.
            const QString zip = P(QString("zips/%1.zip").arg(&c - cases));
            ASSERT_TRUE(ziptest::WriteFile(zip, ziptest::BuildZip(e)));
            const QStringList failures = Extract(zip, target);
            EXPECT_EQ(failures.size(), c.extractedAs ? 0 : 1);
            if (c.extractedAs) {
                EXPECT_EQ(ReadFile(target + "/" + c.extractedAs), "payload");
            }
        }
        // A handler's relative target is held to the same folder; its full path is its own.
        const QString zip = P("zips/0.zip");
        // Archive 0 holds "a//b", which was accepted above, so any failure here is due to the name
        // the handler gives. A leading backslash is treated differently from one in an entry name:
        // "\fine\r.txt" is placed below the target, whereas the entry "\abs2" is refused. A full
        // path that contains ".." is refused too.
        for (const QString& given : {QString("..\\..\\up.txt"), QString("sub\\..\\..\\up2.txt"),
                                     Win(P("t/in/../up3.txt")), QString("\\fine\\r.txt")}) {
            SCOPED_TRACE(given.toStdString());
            const QStringList failures = Extract(zip, target, [&](TZipArchiver& a) {
                a.OnExtractFile = [&](TZABaseArchiver*, QString& name, uint32_t&, const QByteArray&) { name = given; };
            });
            EXPECT_EQ(failures.size(), given.startsWith("\\fine") ? 0 : 1);
        }
        EXPECT_EQ(ReadFile(target + "/fine/r.txt"), "payload");
        // Only the folders that WorkingFolder made itself may be there; a file resolved against
        // the working folder would appear as a third name.
        EXPECT_TRUE(Listing(P("cwd")) == QSet<QString>({"a/", "a/b/"}));
    }
    QSet<QString> added = Listing(tmp.path()) - before;
    // The loop runs over a copy, because removing from the set being walked would disturb the
    // iteration.
    for (const QString& name : QSet<QString>(added)) {
        if (name.startsWith("t/in/") || name.startsWith("zips/") || name.startsWith("cwd/"))
            added.remove(name);
    }
    EXPECT_TRUE(added.isEmpty()) << QStringList(added.values()).join(' ').toStdString();
}

// Entries without a recorded mode: a new file is owner-only, a replaced one keeps its bits; the
// read-only attribute clears the write bits. Recorded bits are restored as they are, over any
// file and under any umask.
TEST_F(ZipExtractTest, ModesAfterExtraction)
{
    const QString zip = P("m.zip");
    // The two entries differ only in the lowest attribute bit, which marks the second as
    // read-only. Neither has Unix permission bits.
    ziptest::WriteArchive(zip, {{"plain.txt", "new content", 0x20}, {"readonly.txt", "new content", 0x21}});
    const QString withModes = P("modes.zip");
    // Python writes these entries as a Unix system would: system number 3, with the file type and
    // permission bits in the upper 16 bits of the external attributes.
    ASSERT_EQ(RunTool("/usr/bin/python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, mode in [('tool.sh', 0o100755), ('private.txt', 0o100600)]:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = mode << 16
        z.writestr(info, 'new content')
)", withModes}).exitCode, 0);
    struct Case {
        const char* name;
        mode_t umask;
        int existing; // mode of a file there before; -1: none
        bool setAttributes;
        mode_t plain;    // expected modes
        mode_t readOnly;
    };
    // The read-only column is the plain one without its write bits: 0640 becomes 0440, and 0755
    // becomes 0555. A replaced 0444 file gets the owner's write bit back, so a plain entry ends at
    // 0644. With attributes off, the read-only entry is treated like the plain one.
    const Case cases[] = {
        {"new, umask 022", 022, -1, true, 0600, 0400},
        {"new, umask 077", 077, -1, true, 0600, 0400},
        {"new, umask 002", 002, -1, true, 0600, 0400},
        {"new, attributes off", 022, -1, false, 0600, 0600},
        {"replaces 0640", 022, 0640, true, 0640, 0440},
        {"replaces 0755", 077, 0755, true, 0755, 0555},
        {"replaces read-only 0444", 022, 0444, true, 0644, 0444},
        {"replaces 0600, attributes off", 022, 0600, false, 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = P(QString("m%1").arg(&c - cases));
        QDir().mkpath(dir);
        if (c.existing >= 0) {
            // The files with recorded modes are there beforehand too, so the old bits have to give
            // way to the recorded ones.
            for (const char* name : {"plain.txt", "readonly.txt", "tool.sh", "private.txt"}) {
                ASSERT_TRUE(ziptest::WriteFile(dir + "/" + name, "old"));
                // Set explicitly, because the mode of a newly created file also depends on the
                // umask.
                ASSERT_EQ(::chmod(QFile::encodeName(dir + "/" + name).constData(), mode_t(c.existing)), 0);
            }
        }
        // The umask belongs to the whole process, so it is put back right after the two
        // extractions and before any check that could leave the case.
        const mode_t saved = ::umask(c.umask);
        const QStringList failures = Extract(zip, dir, [&](TZipArchiver& a) { a.Options().SetAttributes = c.setAttributes; })
                                     + Extract(withModes, dir, [&](TZipArchiver& a) { a.Options().SetAttributes = c.setAttributes; });
        ::umask(saved);
        EXPECT_TRUE(failures.isEmpty());
        auto modeOf = [&](const char* name) {
            // Zeroed first, so a file that is missing reads as mode 0, which no case expects.
            struct stat st {};
            ::stat(QFile::encodeName(dir + "/" + name).constData(), &st);
            return st.st_mode & 07777;
        };
        EXPECT_EQ(ReadFile(dir + "/plain.txt"), "new content");
        EXPECT_EQ(modeOf("plain.txt"), c.plain);
        EXPECT_EQ(modeOf("readonly.txt"), c.readOnly);
        // These hold in every case, including those with attributes off: the option governs the
        // read-only attribute, not the recorded bits.
        EXPECT_EQ(modeOf("tool.sh"), 0755u);
        EXPECT_EQ(modeOf("private.txt"), 0600u);
    }
}

// Our archives record each file's permission bits where Info-ZIP looks for them: zipinfo shows
// them, unzip restores them, and so do we.
TEST_F(ZipExtractTest, PermissionBitsRoundTripWithInfoZip)
{
    const QMap<QString, mode_t> modes{{"private.txt", 0600}, {"group.txt", 0640}, {"tool.sh", 0755}, {"shown.txt", 0444}};
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        Put("src/" + it.key(), it.key().toUtf8());
        ASSERT_EQ(::chmod(QFile::encodeName(P("src/" + it.key())).constData(), it.value()), 0);
    }
    const QString zip = P("modes.zip");
    Archive(zip, P("src"));
    const ziptest::ToolRun info = RunTool("zipinfo", {zip});
    ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
    // The pattern ties the mode to the start of a line and wants a version number and "unx" after
    // it, so the bits must be listed as those of an entry made on Unix.
    for (const char* shown : {"-rw-------", "-rw-r-----", "-rwxr-xr-x", "-r--r--r--"})
        EXPECT_TRUE(QString::fromUtf8(info.output).contains(QRegularExpression(QString("(^|\\n)%1 +\\d\\.\\d unx ").arg(QRegularExpression::escape(shown)))))
            << shown << "\n" << info.output.toStdString();
    // A umask of 022 takes nothing away from these four modes, as none of them lets group or
    // others write. The unzip process inherits it, so both programs extract under the same
    // conditions.
    const mode_t saved = ::umask(022);
    const ziptest::ToolRun unzip = RunTool("unzip", {"-q", zip, "-d", P("cli")});
    const QStringList failures = Extract(zip, P("ours"));
    ::umask(saved);
    ASSERT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
    EXPECT_TRUE(failures.isEmpty());
    for (const char* folder : {"cli", "ours"}) {
        for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(P(QString(folder) + "/" + it.key())).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, it.value()) << folder << " " << it.key().toStdString();
        }
    }
}

// A child process is killed in the middle of an entry. The file it was about to replace must still
// hold its old content, and a later extraction into the same folder must clear away what the child
// left without touching similar names.
TEST_F(ZipExtractTest, InterruptedExtractionLeavesTemporariesTheNextOneRemoves)
{
    // An entry of 1 GiB of zeros takes long enough to extract that the run can be killed in it.
    const QString zip = P("slow.zip");
    {
        TZipArchiver w;
        w.SetFileName(Win(zip));
        w.SetZip64Mode(zmAuto);
        w.OpenArchive();
        // The content is generated while it is being compressed, so neither memory nor disk has to
        // hold the full gigabyte.
        Zeros zeros(qint64(1) << 30);
        w.AddFromStream("big.img", &zeros, 0, 0x20, 0, 0, false);
        w.CloseArchive();
        ASSERT_TRUE(w.LastCloseError().isEmpty());
    }
    const QString target = P("t");
    Put("t/old.img", "old"); // replaced by big.img's content under that name
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The handler sends the entry to a name that already exists, which makes visible whether
        // unfinished content ever reaches the final name.
        Extract(zip, target, [](TZipArchiver& a) {
            a.OnExtractFile = [](TZABaseArchiver*, QString& name, uint32_t&, const QByteArray&) { name = "old.img"; };
        });
        ::_exit(0);
    }
    QStringList temps;
    QElapsedTimer waited; // a loaded machine may take long to get the child going
    waited.start();
    // A temporary file appearing is the sign that the extraction is under way. The folder is
    // polled every half millisecond for up to a minute, so that the kill comes soon after the file
    // shows up.
    while (temps.isEmpty() && waited.elapsed() < 60000) {
        temps = QDir(target).entryList({QString(ExtractTempPrefix) + "*"}, QDir::Files | QDir::Hidden);
        if (temps.isEmpty())
            ::usleep(500);
    }
    ::kill(child, SIGKILL);
    // The child has to be waited for, since a killed process still exists until then and its
    // temporaries would not count as those of a process that is gone. The checks come afterwards,
    // so a failing one leaves no child running.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(temps.isEmpty());
    // If the child had finished by itself, the rest of the test would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction ended before it was killed";
    EXPECT_EQ(ReadFile(target + "/old.img"), "old");

    // Only the temporaries of processes that are gone go; other names stay.
    const QStringList others = {QString(ExtractTempPrefix) + "1-0.tmp", ".zevb-0.tmp", "x.tmp",
                                QString(ExtractTempPrefix) + "notapid.tmp"};
    // The first name carries process number 1, which runs as long as the system does. The others
    // do not have the full form of a temporary's name.
    for (const QString& name : others)
        ASSERT_TRUE(ziptest::WriteFile(target + "/" + name, "keep"));
    ziptest::WriteArchive(P("small.zip"), {{"small.txt", "small"}});
    EXPECT_EQ(Extract(P("small.zip"), target), QStringList());
    QStringList expected = others;
    expected << "small.txt" << "old.img";
    expected.sort();
    // Hidden files are included because names that begin with a dot are among those that must
    // stay. The comparison covers the complete folder, so a temporary of the killed child would
    // appear as a surplus name.
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// Two runs of one process into one folder: the second never takes the first one's
// temporaries for leftovers, nor does the first when it reaches the folder under another name
// (the user's link to it); once the first has ended, what it left goes.
TEST_F(ZipExtractTest, RunsOfOneProcessKeepEachOthersTemporaries)
{
    const QString folder = P("shared");
    QDir().mkpath(folder);
    // The link target is relative and is resolved from the folder the link lies in, so both names
    // lead to the same folder.
    ASSERT_TRUE(QFile::link("shared", P("alias")));
    QString kept;
    {
        TZAExtractRun first;
        ASSERT_GE(first.OpenFolder({folder}, folder), 0);
        QByteArray name;
        // The descriptor is closed at once. From here on the file has to be kept because its run
        // is still alive, not because something holds it open.
        const int fd = first.CreateTemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        kept = folder + "/" + QFile::decodeName(name);
        // Opening the folder again through the link must not make the run see its own file as a
        // leftover.
        ASSERT_GE(first.OpenFolder({P("alias")}, P("alias")), 0);
        EXPECT_TRUE(QFile::exists(kept));
        TZAExtractRun second;
        // The second run opens the folder under both names, starting with the one under which the
        // file was not created.
        ASSERT_GE(second.OpenFolder({P("alias")}, P("alias")), 0);
        ASSERT_GE(second.OpenFolder({folder}, folder), 0);
        EXPECT_TRUE(QFile::exists(kept));
    }
    // Both earlier runs ended with the block above, while the process itself goes on. The process
    // number alone therefore cannot decide what is a leftover; the end of the run has to count.
    TZAExtractRun third;
    ASSERT_GE(third.OpenFolder({folder}, folder), 0);
    EXPECT_FALSE(QFile::exists(kept));
}

// A folder on an entry's way that another account swapped for a link is never followed: the
// entry fails, the others are written, and nothing lands where the link leads. A link at the
// file itself is replaced by the file, not written through.
TEST_F(ZipExtractTest, LinksPlantedOnTheWayAreNeverFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's link needs root"; // the extracting account's own is followed
    const QString zip = P("links.zip");
    // The entries cover a file directly in the linked folder, one deeper below it, two at the top
    // and one that is itself a folder.
    ASSERT_EQ(RunTool("/usr/bin/python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ['docs/x.txt', 'docs/deeper/y.txt', 'top.txt', 'leaf.txt', 'dir/']:
        z.writestr(name, '' if name.endswith('/') else 'data of ' + name)
)", zip}).exitCode, 0);
    // The link stands either at "docs", which is only passed through on the way to files, or at
    // "dir", which is an entry of its own. These are two ways of reaching a folder, and both have
    // to refuse the link.
    for (const bool folderEntryLinked : {false, true}) {
        SCOPED_TRACE(folderEntryLinked ? "folder entry linked" : "file folders linked");
        const QString out = P(folderEntryLinked ? "out2" : "out1"), elsewhere = P(folderEntryLinked ? "else2" : "else1");
        QDir().mkpath(out);
        QDir().mkpath(elsewhere);
        ASSERT_TRUE(QFile::link(elsewhere, out + (folderEntryLinked ? "/dir" : "/docs")));
        // lchown changes the link itself rather than the folder it points to. The number only has
        // to differ from the account that runs the test, which is root here.
        ASSERT_EQ(::lchown(QFile::encodeName(out + (folderEntryLinked ? "/dir" : "/docs")).constData(), 65534, 65534), 0);
        // This link points to a file that does not exist. Writing through it would create that
        // file in the other folder, where the check for emptiness would find it.
        ASSERT_TRUE(QFile::link(elsewhere + "/leaf.txt", out + "/leaf.txt"));
        QStringList failures = Extract(zip, out);
        failures.sort();
        // Sorting puts "docs\deeper\y.txt" before "docs\x.txt", since "d" comes before "x".
        // Failures are reported with backslashes, and a folder entry keeps its trailing one.
        EXPECT_EQ(failures, folderEntryLinked ? QStringList({"dir\\"}) : QStringList({"docs\\deeper\\y.txt", "docs\\x.txt"}));
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        EXPECT_EQ(ReadFile(out + "/top.txt"), "data of top.txt");
        EXPECT_FALSE(QFileInfo(out + "/leaf.txt").isSymLink());
        EXPECT_EQ(ReadFile(out + "/leaf.txt"), "data of leaf.txt");
    }
}

// Links are made at the end of an extraction: under omNever one whose name a file took in the
// meantime (another program's) keeps that file byte for byte, said as kept where someone
// listens and no failure; under omAlways the link takes the name.
TEST_F(ZipExtractTest, ALinkEntryUnderNeverKeepsANameTakenBeforeItIsMade)
{
    const QString zip = P("link.zip");
    // Mode 0120777 marks the entry "l" as a symbolic link; its content, "data.txt", is where the
    // link leads.
    ASSERT_EQ(RunTool("/usr/bin/python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('data.txt', 'data')
    info = zipfile.ZipInfo('l')
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    z.writestr(info, 'data.txt')
)", zip}).exitCode, 0);
    const struct {
        const char* Name;
        TZAOverwriteMode Mode;
        bool Heard; // an OnEntrySkipped handler
        bool Kept;
    } cases[] = {{"never", omNever, false, true}, {"never-heard", omNever, true, true}, {"always", omAlways, true, false}};
    const QByteArray theirs = "another program's file";
    // The hook is set for the whole process and refers to a local variable. Being declared after
    // that variable, the guard clears the hook while it still exists, however the test is left.
    const auto unhook = qScopeGuard([] { zevb::platform::SetLinkMakingHook({}); });
    zevb::platform::SetLinkMakingHook([&](int folderFd, const QByteArray& leaf) { Plant(folderFd, leaf, theirs); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString out = P(QStringLiteral("out-%1").arg(c.Name));
        QDir().mkpath(out);
        QStringList skipped;
        const QStringList failures = Extract(zip, out, [&](TZipArchiver& a) {
            a.Options().OverwriteMode = c.Mode;
            // One case runs without a handler on purpose: keeping the file must work the same when
            // nobody is told about it.
            if (c.Heard)
                a.OnEntrySkipped = [&](TZABaseArchiver*, const QString& name, const QString& reason) {
                    skipped << name + ": " + reason;
                };
        });
        EXPECT_EQ(failures, QStringList());
        EXPECT_EQ(ReadFile(out + "/data.txt"), "data");
        EXPECT_EQ(QFileInfo(out + "/l").isSymLink(), !c.Kept);
        // Reading "l" follows the link where one was made, so "data" proves that it leads to the
        // extracted file.
        EXPECT_EQ(ReadFile(out + "/l"), c.Kept ? theirs : QByteArray("data"));
        EXPECT_EQ(skipped, c.Kept && c.Heard ? QStringList({QStringLiteral("l: ") + zevb::platform::kExistsNotReplaced})
                                             : QStringList());
    }
}

// A file is put at its name only once it is complete: where nothing is replaced (omNever, or
// KeepExisting, as a restore under "Do not replace" sets it) a file another program put there
// in the meantime stays byte for byte, said as kept only where KeepExisting asks and no failure;
// under omAlways the entry takes the name.
TEST_F(ZipExtractTest, AFileEntryThatKeepsWhatExistsKeepsANameTakenBeforeItIsPlaced)
{
    const QString zip = P("files.zip");
    ASSERT_EQ(RunTool("/usr/bin/python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('free.txt', 'free')
    z.writestr('taken.txt', 'archived')
)", zip}).exitCode, 0);
    // KeepExisting goes with omAlways here, which shows that it wins over the overwrite mode. The
    // case with the file there before covers the same rule without the race.
    const struct {
        const char* Name;
        TZAOverwriteMode Mode;
        bool KeepExisting;
        bool Before; // the file is there before the extraction starts
        bool Kept;
    } cases[] = {{"never", omNever, false, false, true},
                 {"keep", omAlways, true, false, true},
                 {"keep, there before", omAlways, true, true, true},
                 {"always", omAlways, false, false, false}};
    const QByteArray theirs = "another program's file";
    const auto unhook = qScopeGuard([] { zevb::platform::SetFilePlacingHook({}); });
    // Turned off where the file is there from the start, because Plant demands a free name and
    // would fail.
    bool planting = true;
    zevb::platform::SetFilePlacingHook([&](int folderFd, const QByteArray& leaf) {
        // Only one of the two names is taken, so "free.txt" shows that the other entry is still
        // placed normally.
        if (leaf == "taken.txt" && planting)
            Plant(folderFd, leaf, theirs);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString out = P(QStringLiteral("placed-%1").arg(c.Name));
        QDir().mkpath(out);
        planting = !c.Before;
        if (c.Before)
            Put(QStringLiteral("placed-%1/taken.txt").arg(c.Name), theirs);
        QStringList skipped;
        const QStringList failures = Extract(zip, out, [&](TZipArchiver& a) {
            a.Options().OverwriteMode = c.Mode;
            a.Options().KeepExisting = c.KeepExisting;
            a.OnEntrySkipped = [&](TZABaseArchiver*, const QString& name, const QString& reason) {
                skipped << name + ": " + reason;
            };
        });
        EXPECT_EQ(failures, QStringList());
        EXPECT_EQ(ReadFile(out + "/free.txt"), "free");
        EXPECT_EQ(ReadFile(out + "/taken.txt"), c.Kept ? theirs : QByteArray("archived"));
        // The handler is set in every case, yet omNever alone keeps the file without a word. This
        // differs from link entries, for which omNever does report the name as kept.
        EXPECT_EQ(skipped, c.KeepExisting ? QStringList({QStringLiteral("taken.txt: ") + zevb::platform::kExistsNotReplaced})
                                          : QStringList());
        // No temporary is left behind.
        const QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(files.size(), 2) << files.join(' ').toStdString();
    }
}

// The same tree is archived with different masks, and the names that end up in the archive are
// compared. Masks to add, to exclude and to store without compression are all covered.
TEST_F(ZipExtractTest, MasksWithWildcardsIgnoreCase)
{
    Put("src/IMG_1.JPG", Noise(5000, 1));
    Put("src/img_2.jpg", Noise(5000, 2));
    Put("src/notes.TXT", Text(5000));
    Put("src/Other.txt", Text(5000));
    Put("src/skip.TMP", "x");
    struct Case {
        const char* name;
        QStringList masks;
        QStringList exclusions;
        QStringList added; // sorted
    };
    // Without a wildcard a mask has to match exactly: "IMG_1.jpg" adds nothing, and the exclusion
    // "skip.tmp" leaves "skip.TMP" in. With one, case is ignored, so "*.tmp" does exclude it.
    const QList<Case> cases = {
        {"wildcard", {"*.jpg"}, {}, {"IMG_1.JPG", "img_2.jpg"}},
        {"wildcard upper", {"*.TXT"}, {}, {"Other.txt", "notes.TXT"}},
        {"question mark", {"img_?.JPG"}, {}, {"IMG_1.JPG", "img_2.jpg"}},
        {"exact name", {"IMG_1.jpg"}, {}, {}},
        {"exact name as is", {"IMG_1.JPG"}, {}, {"IMG_1.JPG"}},
        {"exclusion", {"*"}, {"*.tmp", "*.JPG"}, {"Other.txt", "notes.TXT"}},
        {"exact exclusion", {"*"}, {"skip.tmp"}, {"IMG_1.JPG", "Other.txt", "img_2.jpg", "notes.TXT", "skip.TMP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = P(QString("k%1.zip").arg(c.name).replace(' ', '_'));
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("src")));
        a.FileMasks() = c.masks;
        a.ExclusionMasks() = c.exclusions;
        // Written in lower case, so that "IMG_1.JPG" has to be matched regardless of case here as
        // well.
        a.NoCompressionMasks() << "*.jpg";
        a.SetCompressionMode(6);
        a.OpenArchive();
        a.AddFiles();
        QStringList added;
        for (int i = 0; i < a.EntryCount(); ++i) {
            added << a.Entry(i).EntryName;
            const bool jpeg = a.Entry(i).EntryName.endsWith(".jpg", Qt::CaseInsensitive);
            // In the ZIP format method 0 means stored and 8 means deflated, so the method shows
            // whether the mask took effect on each entry.
            EXPECT_EQ(a.Entry(i).Method, jpeg ? 0 : 8) << a.Entry(i).EntryName.toStdString();
        }
        a.CloseArchive();
        added.sort();
        QStringList expected = c.added;
        // Upper case sorts before lower case, so "Other.txt" comes before "img_2.jpg". Sorting
        // both lists the same way makes the order in which entries were added irrelevant.
        expected.sort();
        EXPECT_EQ(added, expected);
    }
}

} // namespace

} // namespace zaextract_test
