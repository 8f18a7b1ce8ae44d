// Commits of the archiver: entries copied as they are (raw names, flags and extra fields of other
// tools' archives, entries of one name), names other tools can read, crash safety and one writer
// at a time.
#include "childsignal.h"
#include "zacommitjournal.h"
#include "zapaths.h"
#include "zarecords.h"
#include "ziparchiver.h"
#include "ziptestutil.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zacommit_test {

using namespace zevb::zip;
using ziptest::NativeErrorOf;
using ziptest::Noise;
using ziptest::ReadFile;
using ziptest::RunTool;
using ziptest::Win;
using ziptest::WriteArchive;
using ziptest::WriteFile;

namespace {

// One record of a central directory as stored.
struct Central {
    // The bytes as stored, not decoded, so a commit that re-encodes a name shows as a difference.
    QByteArray name;
    // Bit 11 says whether the name is UTF-8, so a lost flag changes how other tools read an
    // unchanged name.
    uint16_t flags = 0;
    QByteArray extra; // without Zip64 fields, which a rewrite computes anew
    bool operator==(const Central&) const = default;
};

// Walks the extra block field by field: two bytes of id, two of size, then the data. Fields of id
// 0x0001 are left out and the others are kept byte for byte in their order.
QByteArray WithoutZip64(const QByteArray& extra)
{
    QByteArray out;
    // Fewer than four bytes left cannot hold a field header, so such a rest ends the walk and is
    // not returned.
    for (int at = 0; at + 4 <= extra.size();) {
        const int size = int(ziptest::Get16(extra, at + 2));
        if (ziptest::Get16(extra, at) != 0x0001)
            out += extra.mid(at, 4 + size);
        // The size does not count the four header bytes; adding them moves the walk on even past
        // an empty field.
        at += 4 + size;
    }
    return out;
}

// Finds the end record, takes the directory's offset (at 16) and entry count (at 10) from it and
// walks the records. The list is empty when there is no end record. Only the 16-bit count and
// 32-bit offset are read, so it suits archives small enough to do without the Zip64 end record.
QList<Central> CentralRecords(const QString& path)
{
    const QByteArray zip = ReadFile(path);
    // Searched from the back, because the end record stands behind all entries and their data may
    // hold the same four bytes.
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    QList<Central> out;
    if (end < 0)
        return out;
    int at = int(ziptest::Get32(zip, end + 16));
    const int count = int(ziptest::Get16(zip, end + 10));
    // 46 bytes is the fixed part of a record, followed by name, extra field and comment. With a
    // name of 9 bytes, an extra field of 24 and no comment, the next record starts 79 bytes on.
    for (int i = 0; i < count && at + 46 <= zip.size(); ++i) {
        const int nameLength = int(ziptest::Get16(zip, at + 28));
        const int extraLength = int(ziptest::Get16(zip, at + 30));
        const int commentLength = int(ziptest::Get16(zip, at + 32));
        out.append({zip.mid(at + 46, nameLength), uint16_t(ziptest::Get16(zip, at + 8)),
                    WithoutZip64(zip.mid(at + 46 + nameLength, extraLength))});
        at += 46 + nameLength + extraLength + commentLength;
    }
    return out;
}

// Sorting lets listings be compared where the tools or the test collect the names in another
// order.
QStringList SortedLines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// The three outside checkers accept the archive.
void ExpectCheckersAccept(const QString& zip)
{
    const auto unzip = RunTool("unzip", {"-t", zip});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
    // A password given up front keeps 7z from asking for one, and so from waiting, should an entry
    // look encrypted.
    const auto sevenZip = RunTool("7z", {"t", "-pnone", zip});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.constData();
    const auto python = RunTool("/usr/bin/python3", {"-m", "zipfile", "-t", zip});
    EXPECT_EQ(python.exitCode, 0) << python.output.constData();
}

// name: data of every entry as Python reads it, in directory order.
QStringList PythonEntries(const QString& zip)
{
    // Decoding as latin-1 gives a character for any byte, so the print does not fail on binary
    // data. Only the first 40 characters of each entry are shown; the tests that use this keep
    // their data shorter.
    const auto r = RunTool("/usr/bin/python3",
                       {"-c",
                        "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                        "for i in z.infolist(): print(i.filename+': '+z.open(i).read().decode('latin-1')[:40])",
                        zip});
    return QString::fromUtf8(r.output).split('\n', Qt::SkipEmptyParts);
}

// Our own full test of an archive (every entry decompressed and checked).
bool EngineTestsGood(const QString& zip, QStringList* names = nullptr)
{
    TZipArchiver a;
    a.SetFileName(Win(zip));
    ziptest::FailureLog failures;
    // With this answer the run goes on after a bad entry. A failure then shows in the log and not
    // as an exception, so both are looked at before the archive counts as good.
    failures.answer = fxaIgnore;
    failures.Attach(a);
    try {
        a.OpenArchive();
        a.TestFiles("*.*", 0x28BF, {});
        if (names)
            for (int i = 0; i < a.EntryCount(); ++i)
                *names << a.Entry(i).EntryName;
        a.CloseArchive();
    } catch (const EZAException&) {
        return false;
    }
    return failures.entries.isEmpty();
}

// Adds one entry from memory. The buffer is gone when the call returns, so an entry added inside a
// batch must not need its stream again at EndUpdate.
void AddStream(TZABaseArchiver& a, const QString& name, const QByteArray& data)
{
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadOnly);
    a.AddFromStream(name, &b, 0, 0x20);
}

// An archive of stream entries, in this order.
void MakeArchive(const QString& zip, const QList<QPair<QString, QByteArray>>& entries)
{
    TZipArchiver a;
    a.SetFileName(Win(zip));
    // Starts a new archive whatever stood under the name; the crash test relies on this to build
    // the same archive again for each kill point.
    a.OpenArchiveWithMode(fmCreate);
    // One batch, so the entries go in with a single commit instead of one for each.
    a.BeginUpdate();
    for (const auto& [name, data] : entries)
        AddStream(a, name, data);
    a.EndUpdate();
    a.CloseArchive();
}

class ZipCommitTest : public ziptest::FolderTest {};

// Takes one archive from each of three tools and performs an add, a delete and a comment change on
// separate copies. The raw central records are compared before and after, so names, flags and
// extra fields of the entries carried over must come through unchanged, whatever our own encoding
// of them would be.
TEST_F(ZipCommitTest, ForeignArchivesKeepNamesThroughUpdates)
{
    Put(QString::fromUtf8("src/Привет/мир.txt"), ziptest::Text(40000));
    Put(QString::fromUtf8("src/日本語.txt"), "cjk");
    Put(QString::fromUtf8("src/grüße.txt"), ziptest::Text(3000));
    Put("src/plain.txt", Noise(20000, 3));
    // The wrapper class refuses to seek, so zipfile cannot go back to fill in sizes and CRC and
    // writes a data descriptor behind each entry. The slice [2:] takes the leading "./" off each
    // path.
    const char* writeWithDescriptors =
        "import zipfile,sys,io,os\n"
        "class U(io.RawIOBase):\n"
        " def __init__(s,f): s.f=f\n"
        " def writable(s): return True\n"
        " def write(s,b): return s.f.write(b)\n"
        " def tell(s): return s.f.tell()\n"
        " def seekable(s): return False\n"
        " def seek(s,*a): raise OSError('no')\n"
        "f=open(sys.argv[1],'wb'); z=zipfile.ZipFile(U(f),'w',zipfile.ZIP_DEFLATED)\n"
        "for d,_,fs in sorted(os.walk('.')):\n"
        " for n in sorted(fs): p=os.path.join(d,n)[2:]; z.writestr(p, open(p,'rb').read())\n"
        "z.close(); f.close()\n";
    struct Tool {
        const char* name;
        QString program;
        QStringList args;
    };
    // The commands run inside the src folder. Each must write to the file called like its own name
    // field plus ".zip", because the loop looks for its result there.
    const QList<Tool> tools = {
        {"infozip-descriptors", "zip", {"-q", "-r", "-fd", P("infozip-descriptors.zip"), "."}},
        {"python-utf8-descriptors", "/usr/bin/python3", {"-c", writeWithDescriptors, P("python-utf8-descriptors.zip")}},
        {"7z", "7z", {"a", "-tzip", P("7z.zip"), "."}},
    };
    enum Op { opAdd, opDelete, opComment };
    for (const Tool& t : tools) {
        const QString original = P(QString(t.name) + ".zip");
        const auto made = RunTool(t.program, t.args, P("src"));
        ASSERT_EQ(made.exitCode, 0) << t.name << made.output.constData();
        const QList<Central> before = CentralRecords(original);
        // The four source files at least; a tool may store entries for the folders too.
        ASSERT_GE(before.size(), 4);
        const QStringList listed = SortedLines(RunTool("unzip", {"-Z1", original}).output);
        for (const Op op : {opAdd, opDelete, opComment}) {
            SCOPED_TRACE(QString("%1 op %2").arg(t.name).arg(int(op)).toStdString());
            const QString zip = P(QString("%1-%2.zip").arg(t.name).arg(int(op)));
            // A fresh copy for every operation, so that "before" stays the right starting point
            // for each of them.
            ASSERT_TRUE(QFile::copy(original, zip));
            TZipArchiver a;
            a.SetFileName(Win(zip));
            a.OpenArchive();
            QList<Central> want = before;
            QStringList wantListed = listed;
            if (op == opAdd) {
                AddStream(a, "added.txt", "added");
                wantListed << "added.txt";
            } else if (op == opDelete) {
                // The first entry: every other one moves.
                a.FileMasks() << BackslashedName(a.Entry(0).EntryName);
                // Entry(0) is asked before DeleteFiles runs; afterwards another entry stands at
                // that index.
                wantListed.removeAll(a.Entry(0).EntryName);
                want.removeFirst();
                a.DeleteFiles();
            } else {
                // No entry is touched here, so the wanted records and listing stay those of the
                // source archive.
                a.SetArchiveComment("a new comment");
            }
            a.CloseArchive();
            ExpectCheckersAccept(zip);
            QList<Central> after = CentralRecords(zip);
            // The new entry comes last in the directory. Its record is taken off, since the
            // comparison is about the entries that were there before.
            if (op == opAdd)
                after.removeLast();
            EXPECT_TRUE(after == want);
            // "added.txt" was appended at the end, so the list needs sorting again to match the
            // sorted listing.
            wantListed.sort();
            EXPECT_EQ(SortedLines(RunTool("unzip", {"-Z1", zip}).output), wantListed);
            EXPECT_TRUE(EngineTestsGood(zip));
        }
    }
}

// Writes names in several scripts and reads them back with unzip, 7z, Python and the engine
// itself. Each entry holds its own name as data.
TEST_F(ZipCommitTest, NonAsciiNamesReadByOtherTools)
{
    // The two German names differ by the euro sign, which older code pages such as 437 lack
    // although they have the other letters.
    const QStringList names = {QString::fromUtf8("Привет/мир.txt"), QString::fromUtf8("日本/ファイル.txt"),
                               QString::fromUtf8("grüße €.txt"), QString::fromUtf8("grüße.txt"), "plain.txt"};
    const QString zip = P("n.zip");
    QList<QPair<QString, QByteArray>> entries;
    for (const QString& name : names)
        entries.append({name, name.toUtf8()});
    MakeArchive(zip, entries);
    QStringList want = names;
    want.sort();
    EXPECT_EQ(SortedLines(RunTool("unzip", {"-Z1", zip}).output), want);
    QStringList sevenZip;
    // The technical listing also has a "Path = " line for the archive itself, which is skipped.
    // The prefix is seven characters long, hence mid(7).
    for (const QString& line : SortedLines(RunTool("7z", {"l", "-slt", "-pnone", zip}).output))
        if (line.startsWith("Path = ") && line != "Path = " + zip)
            sevenZip << line.mid(7);
    sevenZip.sort();
    EXPECT_EQ(sevenZip, want);
    // A reader that knows neither Unicode extra field reads the names through the UTF-8 flag.
    const auto python = RunTool("/usr/bin/python3",
                                {"-c",
                                 "import zipfile,sys\n"
                                 "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename)",
                                 zip});
    EXPECT_EQ(SortedLines(python.output), want);
    // Beside the UTF-8 name: the engine's own field on every entry, no other name field.
    for (const Central& c : CentralRecords(zip)) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(c.name))) << c.name.constData();
        // Id 0x7075, the Unicode path field, stored low byte first. The search covers all bytes of
        // the extra data and not just the field ids, so it is stricter than a walk over the
        // fields.
        EXPECT_FALSE(c.extra.contains(QByteArray("\x75\x70", 2))) << c.name.constData();
        // The field must also be the first one, not merely present.
        EXPECT_TRUE(c.extra.startsWith(QByteArray("\x4E\x55", 2))) << c.name.constData();
    }
    QStringList ours;
    EXPECT_TRUE(EngineTestsGood(zip, &ours));
    ours.sort();
    EXPECT_EQ(ours, want);
}

// Builds directory items by hand, without an archive, and checks which source of the name wins.
// The order is the UTF-8 flag, our own field, a Unicode path field that fits the stored name, and
// last the stored bytes read in the code page.
TEST(ZipEntryNames, ReadingPrefersFlagThenOwnFieldThenUnicodePath)
{
    const QByteArray stored = EncodeEntryName(QString::fromUtf8("Привет.txt"), true); // "??????.txt"
    const QByteArray utf8 = QString::fromUtf8("Ярлык.txt").toUtf8();
    const QString own = QString::fromUtf8("Своё.txt");
    const QString path = QString::fromUtf8("Путь.txt");
    struct Case {
        const char* what;
        QByteArray raw;
        uint16_t flags;
        bool ownField;
        // Empty means that the item gets no path field at all.
        QByteArray pathField;
        QString want;
    };
    // Each source has its own text, so the result names the one that was used. A path field
    // carries a checksum of the stored name: made for "other", it does not fit and must be
    // ignored. The version case replaces the field's first byte with 2 and leaves the rest as it
    // was.
    const QList<Case> cases = {
        {"bit 11 first", utf8, 0x800, true, UnicodePathFieldData(path, utf8), QString::fromUtf8("Ярлык.txt")},
        {"own field before the path field", stored, 0, true, UnicodePathFieldData(path, stored), own},
        {"path field", stored, 0, false, UnicodePathFieldData(path, stored), path},
        {"path field of another name", stored, 0, false, UnicodePathFieldData(path, "other"), "??????.txt"},
        {"path field of another version", stored, 0, false, QByteArray(1, 2) + UnicodePathFieldData(path, stored).mid(1),
         "??????.txt"},
        {"code page", stored, 0, false, {}, "??????.txt"},
    };
    for (const Case& c : cases) {
        TDirItem item;
        item.RawName = c.raw;
        item.Flags = c.flags;
        if (c.ownField)
            item.Extras.push_back({ExtraUnicodeName, UnicodeNameFieldData(own)});
        if (!c.pathField.isEmpty())
            item.Extras.push_back({ExtraUnicodePath, c.pathField});
        ResolveEntryName(item, true);
        EXPECT_EQ(item.EntryName, c.want) << c.what;
    }
}

// Two entries share a name but hold "one" and "two". Deleting the entry in front of them makes the
// rest move, so a commit that looked up old data by name would give both the same content.
TEST_F(ZipCommitTest, EntriesOfOneNameKeepTheirData)
{
    const QString zip = P("dup.zip");
    // The warning filter silences zipfile's message about the duplicate name, which is intended
    // here.
    const auto made = RunTool("/usr/bin/python3",
                          {"-W", "ignore", "-c",
                           "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                           "z.writestr('first.txt','gone')\nz.writestr('dup.txt','one')\n"
                           "z.writestr('middle.txt','kept')\nz.writestr('dup.txt','two')\nz.close()",
                           zip});
    ASSERT_EQ(made.exitCode, 0) << made.output.constData();
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    a.FileMasks() << "first.txt";
    a.DeleteFiles();
    AddStream(a, "added.txt", "new");
    a.CloseArchive();
    // Directory order matters as much as the data: the survivors keep their places and the new
    // entry goes to the end.
    EXPECT_EQ(PythonEntries(zip), QStringList({"dup.txt: one", "middle.txt: kept", "dup.txt: two", "added.txt: new"}));
    EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
}

// Entries added in a cancelled batch stay in the list without having been written. The next commit
// must write their data: "later.txt" has nothing in the file to copy, and for "base.txt" a copy
// would bring back the old "base".
TEST_F(ZipCommitTest, EntriesLeftByCancelledBatchAreWrittenNotCopied)
{
    const QString zip = P("cancel.zip");
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    AddStream(a, "base.txt", "base");
    a.BeginUpdate();
    AddStream(a, "later.txt", "written later");
    AddStream(a, "base.txt", "replaced");
    a.CancelUpdate();
    // An empty batch adds nothing of its own; its EndUpdate has to write the two entries left
    // over.
    a.BeginUpdate();
    a.EndUpdate();
    a.CloseArchive();
    EXPECT_EQ(PythonEntries(zip), QStringList({"base.txt: replaced", "later.txt: written later"}));
    EXPECT_TRUE(EngineTestsGood(zip));
}

// An immutable folder lets no file be created, renamed or removed in it, while the archive already
// there can still be written. The commit must therefore manage without a second file in that
// folder.
TEST_F(ZipCommitTest, ArchiveInFolderClosedToNewFilesStillUpdates)
{
    QDir().mkpath(P("closed"));
    const QString zip = P("closed/a.zip");
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    AddStream(a, "one.txt", "one");
    // Set only after the first add, which had to create the archive. The flag needs privileges and
    // a file system that supports it, hence the skip.
    if (RunTool("chattr", {"+i", P("closed")}).exitCode != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    AddStream(a, "two.txt", "two");
    a.SetArchiveComment("comment");
    a.CloseArchive();
    // Taken off before the checks, as a folder still flagged could not be removed with the test's
    // other files. For the same reason no fatal check stands between setting the flag and this
    // line.
    RunTool("chattr", {"-i", P("closed")});
    QStringList names;
    EXPECT_TRUE(EngineTestsGood(zip, &names));
    EXPECT_EQ(names, QStringList({"one.txt", "two.txt"}));
    EXPECT_EQ(QDir(P("closed")).entryList(QDir::Files), QStringList{"a.zip"});
}

// Covers both ways of writing: an update of the existing archive and a creation that replaces it.
// Moving a finished file onto the link's own path would turn the link into a plain file and leave
// real.zip with its old content.
TEST_F(ZipCommitTest, ArchiveBehindLinkStaysBehindIt)
{
    const QString real = P("real.zip");
    const QString link = P("link.zip");
    MakeArchive(real, {{"one.txt", "one"}});
    ASSERT_TRUE(QFile::link(real, link));
    TZipArchiver a;
    a.SetFileName(Win(link));
    a.OpenArchive();
    AddStream(a, "two.txt", "two");
    a.CloseArchive();
    a.OpenArchiveWithMode(fmCreate);
    AddStream(a, "new.txt", "new");
    a.CloseArchive();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QStringList names;
    EXPECT_TRUE(EngineTestsGood(real, &names));
    EXPECT_EQ(names, QStringList{"new.txt"});
    // QDir::System also lists special files and links whose target is gone, so a broken link would
    // still appear by name and a left-over file would make the list differ.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::System), QStringList({"link.zip", "real.zip"}));
}

// ---------------------------------------------------------------------------------------------
// Crash safety: a child commits and is killed with SIGKILL at one point of the commit.

struct KillPoint {
    const char* name;
    TZACommitStage stage; // csCommitted + 1: the n-th progress event of the new entry's data
    // Counted from 1: with 3 the child dies at the third matching event, after two have passed.
    int occurrence;
    bool committed; // the archive is the new one afterwards
};
// A value outside the real stages, so one field can select either the commit hook or the progress
// event.
constexpr TZACommitStage NewEntryData = TZACommitStage(csCommitted + 1);

// Runs `work` in a child that kills itself at the point; true when it was killed there.
bool KilledAt(const KillPoint& point, const std::function<void(TZipArchiver&)>& work)
{
    // The work runs in a forked child because SIGKILL cannot be caught: no destructor or handler
    // tidies up, and the files stay as they were at that moment. What the child wrote remains in
    // the system's cache, so this shows a killed program and not a power cut.
    const pid_t pid = fork();
    if (pid == 0) {
        // Shared by the hook and the progress handler; for a given point just one of them counts.
        int seen = 0;
        SetCommitStageHook([&](TZACommitStage stage) {
            if (stage == point.stage && ++seen == point.occurrence)
                raise(SIGKILL);
        });
        TZipArchiver a;
        a.OnFileProgress = [&](TZABaseArchiver*, const QString&, double, TZAProcessOperation, TZAProgressPhase phase,
                               bool&) {
            if (point.stage == NewEntryData && phase == ppProcess && ++seen == point.occurrence)
                raise(SIGKILL);
        };
        try {
            work(a);
        } catch (...) {
            // _exit leaves without running the exit handlers and destructors copied from the test
            // program. Both 2 (an exception) and 0 (the point was not reached) make the function
            // return false.
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Kills the same commit at seven points and opens the archive afterwards. It must then be the old
// one byte for byte or the complete new one, with nothing in between.
TEST_F(ZipCommitTest, KilledCommitLeavesOldOrNewArchive)
{
    // The occurrences need enough data: a commit with fewer than five copied pieces, for example,
    // would run to its end, and the assertion on KilledAt would fail.
    const QList<KillPoint> points = {
        {"copying the tail into the journal", csJournalPiece, 3, false},
        {"journal on disk", csJournalWritten, 1, false},
        {"archive cut", csArchiveCut, 1, false},
        {"copying old entries", csEntryPiece, 5, false},
        {"writing the new entry", NewEntryData, 3, false},
        {"directory written", csDirectoryWritten, 1, false},
        {"committed", csCommitted, 1, true},
    };
    const QString zip = P("crash.zip");
    const QString journal = CommitJournalPath(zip);
    QStringList oldNames;
    QList<QPair<QString, QByteArray>> entries;
    // Eight entries of 1.5 million bytes; with the first one deleted, 10.5 million bytes have to
    // move.
    for (int i = 0; i < 8; ++i) {
        oldNames << QString("f%1.bin").arg(i);
        entries.append({oldNames.last(), Noise(1500000, 10 + i)});
    }
    const QByteArray added = Noise(4000000, 99);
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        // Built anew for each point, as the point before may have left the changed archive.
        MakeArchive(zip, entries);
        const QByteArray before = ReadFile(zip);
        // The first entry deleted (every other one is copied), a large one added, a comment.
        ASSERT_TRUE(KilledAt(point, [&](TZipArchiver& a) {
            a.SetFileName(Win(zip));
            a.OpenArchive();
            // The delete, the add and the comment share one batch and so one commit. With separate
            // commits a kill could rightly leave a state between the two accepted here.
            a.BeginUpdate();
            a.FileMasks() << "f0.bin";
            a.DeleteFiles();
            AddStream(a, "added.bin", added);
            a.SetArchiveComment("new");
            a.EndUpdate();
        }));
        // Left for the next open: the journal (complete once the archive is cut).
        EXPECT_EQ(QFile::exists(journal), !point.committed);
        // Until the journal is complete the archive has not been touched, so it must be intact
        // even before anything opens it. At later points it may be cut, and the bytes are compared
        // only after the open below.
        if (point.stage == csJournalPiece || point.stage == csJournalWritten) {
            EXPECT_EQ(ReadFile(zip), before);
        }

        QStringList names;
        EXPECT_TRUE(EngineTestsGood(zip, &names)); // the open puts back what the commit cut
        EXPECT_FALSE(QFile::exists(journal));
        // Has to follow the engine's open: unzip knows nothing of the journal and would see the
        // cut archive.
        EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
        QStringList want = oldNames;
        // The new archive lists f1.bin to f7.bin and then added.bin; the old one f0.bin to f7.bin.
        if (point.committed) {
            want.removeFirst();
            want << "added.bin";
        } else {
            EXPECT_EQ(ReadFile(zip), before);
        }
        EXPECT_EQ(names, want);
    }
}

// A creation writes to a file of its own and takes over the name at the end. Until then the old
// archive must be unchanged, and the next open of it removes the unfinished file.
TEST_F(ZipCommitTest, KilledCreationLeavesOldArchive)
{
    const QString zip = P("old.zip");
    MakeArchive(zip, {{"old.txt", "old"}});
    const QByteArray before = ReadFile(zip);
    for (const KillPoint& point : {KillPoint{"writing", NewEntryData, 2, false},
                                   KillPoint{"directory written", csDirectoryWritten, 1, false}}) {
        SCOPED_TRACE(point.name);
        // The work does not call CloseArchive, and the child ends with _exit, so both kill points
        // have to be reached inside AddStream.
        ASSERT_TRUE(KilledAt(point, [&](TZipArchiver& a) {
            a.SetFileName(Win(zip));
            a.OpenArchiveWithMode(fmCreate);
            AddStream(a, "new.bin", Noise(3000000, 5));
        }));
        EXPECT_EQ(ReadFile(zip), before);
        EXPECT_TRUE(QFile::exists(NewArchivePath(zip)));
        QStringList names;
        EXPECT_TRUE(EngineTestsGood(zip, &names));
        EXPECT_EQ(names, QStringList{"old.txt"});
        EXPECT_FALSE(QFile::exists(NewArchivePath(zip)));
    }
    // Completed, the new archive takes the name.
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchiveWithMode(fmCreate);
    // Opening for creation alone must not disturb the old archive; it is replaced once something
    // has been added and the archive closed.
    EXPECT_EQ(ReadFile(zip), before);
    AddStream(a, "new.txt", "new");
    a.CloseArchive();
    QStringList names;
    EXPECT_TRUE(EngineTestsGood(zip, &names));
    EXPECT_EQ(names, QStringList{"new.txt"});
}

// No archive stands under the final name here, so no later open of that name would clear the
// unfinished file away. Opening a different archive in the same folder has to do it.
TEST_F(ZipCommitTest, KilledFreshCreateLeavesNothingOnceAnArchiveOfTheFolderIsOpened)
{
    // Eighty million bytes at level 9 keep the program busy long enough to be killed in the
    // middle.
    for (int i = 0; i < 40; ++i)
        Put(QString("src/f%1.bin").arg(i), Noise(2000000, 40 + i));
    const QString zip = P("out/fresh.zip");
    ASSERT_TRUE(QDir().mkpath(P("out")));
    WriteArchive(P("out/other.zip"), {{"a.txt", "a"}});
    // The program is killed once its new archive holds data.
    QProcess bench;
    bench.start(ZEVB_ZIPBENCH, {"create", P("src"), zip, "--level", "9"});
    ASSERT_TRUE(bench.waitForStarted(10000));
    const QString fresh = NewArchivePath(zip);
    QDeadlineTimer deadline(60000);
    // Waits for 100000 bytes in the new file, the end of the program or one minute. A file not
    // there yet has size 0, and a new QFileInfo in each round avoids a remembered size.
    while (QFileInfo(fresh).size() < 100000 && bench.state() == QProcess::Running && !deadline.hasExpired())
        QThread::msleep(5);
    SignalChild(bench, SIGKILL);
    ASSERT_TRUE(bench.waitForFinished(10000));
    // If the program finished first there is no unfinished file, and the checks below would mean
    // nothing.
    ASSERT_EQ(bench.exitStatus(), QProcess::CrashExit) << "the create ended before it was killed";
    EXPECT_FALSE(QFile::exists(zip));
    ASSERT_TRUE(QFile::exists(fresh));

    // A writer still at work keeps its new archive: only the killed one's goes.
    TZipArchiver live;
    live.SetFileName(Win(P("out/live.zip")));
    // Opened before the reader, so that its new file already exists when the reader's open tidies
    // the folder.
    live.OpenArchiveWithMode(fmCreate);
    TZipArchiver reader;
    reader.SetFileName(Win(P("out/other.zip")));
    // An open for reading only is enough to trigger the removal.
    reader.OpenArchiveWithMode(fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(reader.EntryCount(), 1);
    reader.CloseArchive();
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(NewArchivePath(P("out/live.zip"))));
    AddStream(live, "n.txt", "n");
    live.CloseArchive();
    EXPECT_EQ(QDir(P("out")).entryList(QDir::Files | QDir::Hidden), QStringList({"live.zip", "other.zip"}));
}

// ---------------------------------------------------------------------------------------------
// One writer at a time.

TEST_F(ZipCommitTest, SecondWriterInThisProcessIsRefusedAndLosesNothing)
{
    const QString zip = P("w.zip");
    // Both archivers hold the file open throughout, so each time one commits, the directory the
    // other has read goes out of date.
    TZipArchiver a, b;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    AddStream(a, "base.txt", "base");
    b.SetFileName(Win(zip));
    b.OpenArchive(); // reads the directory now; a commits after this
    a.BeginUpdate();
    // While a's batch is open both a batch and a single change by b are refused with error 32. The
    // refusals must leave b usable, since it adds an entry later on.
    EXPECT_EQ(NativeErrorOf([&] { b.BeginUpdate(); }), 32);
    EXPECT_EQ(NativeErrorOf([&] { b.SetArchiveComment("b"); }), 32);
    AddStream(a, "a.txt", "from a");
    a.EndUpdate();
    // b's batch starts from what a committed.
    AddStream(b, "b.txt", "from b");
    // The same in the other direction: a must pick up b's commit first, or rewriting its older
    // directory would lose b.txt.
    a.SetArchiveComment("from a again");
    b.CloseArchive();
    a.CloseArchive();
    QStringList names;
    EXPECT_TRUE(EngineTestsGood(zip, &names));
    EXPECT_EQ(names, QStringList({"base.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
}

// The child stops in the middle of its commit while the parent tries to write. Two pipes set the
// order, so no sleep is needed: "locked" tells the parent that the commit is under way, and "go"
// lets the child finish.
TEST_F(ZipCommitTest, SecondWriterInAnotherProcessIsRefusedAndLosesNothing)
{
    const QString zip = P("p.zip");
    MakeArchive(zip, {{"base.txt", "base"}});
    int locked[2], go[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        // The parent sends a single byte, so this relies on ppStart coming once, for the one entry
        // added.
        a.OnFileProgress = [&](TZABaseArchiver*, const QString&, double, TZAProcessOperation, TZAProgressPhase phase,
                               bool&) {
            if (phase != ppStart)
                return;
            char c = 1;
            (void)!write(locked[1], &c, 1); // inside the commit, the lock held
            (void)!read(go[0], &c, 1);
        };
        try {
            a.OpenArchive();
            AddStream(a, "child.txt", "from the child");
            a.CloseArchive();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(locked[0], &c, 1), 1);
    TZipArchiver b;
    b.SetFileName(Win(zip));
    // Opening for reading works while the child holds the lock; only writing is refused.
    b.OpenArchive();
    EXPECT_EQ(NativeErrorOf([&] { b.BeginUpdate(); }), 32);
    TZipArchiver creator;
    creator.SetFileName(Win(zip));
    // Opening for creation succeeds as well, and the refusal comes with the first entry. Closing
    // afterwards must neither replace the archive nor leave a new file behind.
    creator.OpenArchiveWithMode(fmCreate);
    EXPECT_EQ(NativeErrorOf([&] { AddStream(creator, "x.txt", "would replace"); }), 32);
    creator.CloseArchive();
    EXPECT_EQ(write(go[1], &c, 1), 1);
    int status = 0;
    // Once the child has ended, its commit is complete and its lock released, so b's add below can
    // succeed.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    AddStream(b, "parent.txt", "from the parent");
    b.CloseArchive();
    QStringList names;
    EXPECT_TRUE(EngineTestsGood(zip, &names));
    // child.txt was committed after b had opened the archive; finding it here shows that b read
    // the directory again before writing.
    EXPECT_EQ(names, QStringList({"base.txt", "child.txt", "parent.txt"}));
    EXPECT_FALSE(QFile::exists(NewArchivePath(zip)));
}

} // namespace

} // namespace zacommit_test
