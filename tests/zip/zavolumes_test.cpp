// Split and spanned archives, and archives with a self-extractor stub in front.
#include "ziparchiver.h"
#include "zapaths.h"
#include "ziptestutil.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace zavolumes_test {

using namespace zevb::zip;
using ziptest::NativeErrorOf;
using ziptest::Noise;
using ziptest::ReadFile;
using ziptest::RunTool;
using ziptest::Text;
using ziptest::Tree;
using ziptest::FailureLog;
using ziptest::Win;

namespace {

// Small enough that the 200,000 bytes of noise.bin alone need more than three volumes (3 * 65,536
// = 196,608).
constexpr int64_t VolumeSize = 65536;


// The tests make a round trip: MakeSource fills src, Archive packs it, ExtractAll unpacks into
// another folder, and the two trees are compared.
class ZipVolumesTest : public ziptest::FolderTest {
protected:
    // A few hundred KiB: random data spans volumes, text compresses, small files share them.
    void MakeSource()
    {
        Put("src/noise.bin", Noise(200000, 7));
        Put("src/readme.txt", Text(90000));
        Put("src/docs/a.txt", Text(3000));
        Put("src/docs/b.bin", Noise(40000, 8));
        Put("src/empty.dat", QByteArray());
    }
    // Static, so the setup lambdas can call it without capturing the fixture.
    static void SplitOptions(TZipArchiver& a, int64_t size = VolumeSize)
    {
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(size);
    }
    // setup runs before OpenArchive because opening already uses the options: a stub too large for
    // the first volume, for one, is refused there.
    void Archive(const QString& zip, const std::function<void(TZipArchiver&)>& setup)
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("src")));
        a.FileMasks() << "*.*";
        setup(a);
        a.OpenArchive();
        a.AddFiles();
        a.CloseArchive();
        // A failure while closing is kept in LastCloseError, so it has to be looked at after
        // CloseArchive.
        EXPECT_TRUE(a.LastCloseError().isEmpty()) << a.LastCloseError().toStdString();
    }
    // Sets no spanning mode of its own, so opening must find out from the files whether the
    // archive is split. The result is the whole tree below the target, so each call needs a fresh
    // folder, or files of an earlier run would be counted.
    QMap<QString, QByteArray> ExtractAll(const QString& zip, const QString& to,
                                         const std::function<void(TZipArchiver&)>& setup = {})
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(to));
        a.FileMasks() << "*";
        // Calling an empty std::function throws, and the default argument is an empty one.
        if (setup)
            setup(a);
        a.OpenArchive();
        a.ExtractFiles();
        a.CloseArchive();
        return Tree(to);
    }
    // Sorted by name, which puts x.z01 before x.zip, since digits sort before letters. The checks
    // of the first and last volume rely on it.
    QStringList Files(const QString& folder) const
    {
        return QDir(P(folder)).entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(ZipVolumesTest, SplitArchiveVolumesReadBack)
{
    MakeSource();
    QDir().mkpath(P("out"));
    const QString zip = P("out/x.zip");
    Archive(zip, [](TZipArchiver& a) {
        SplitOptions(a);
        // Stored without compression, the .bin files take exactly their own size in the archive,
        // which makes the number of volumes predictable and lets the compressed size of noise.bin
        // be checked below.
        a.NoCompressionMasks() << "*.bin";
    });
    const QStringList volumes = Files("out");
    // The two .bin files alone store 240,000 bytes, and three volumes hold just 196,608.
    ASSERT_GE(volumes.size(), 4) << volumes.join(' ').toStdString();
    EXPECT_EQ(volumes.first(), "x.z01");
    EXPECT_EQ(volumes.last(), "x.zip");
    for (int i = 0; i + 1 < volumes.size(); ++i) {
        // The number is padded to two digits and counts from 1: index 0 is x.z01. The last volume
        // is left out of the loop because it keeps the name x.zip.
        EXPECT_EQ(volumes[i], QString("x.z%1").arg(i + 1, 2, 10, QChar('0')));
        EXPECT_EQ(QFileInfo(P("out/" + volumes[i])).size(), VolumeSize); // every volume full but the last
    }
    EXPECT_LE(QFileInfo(zip).size(), VolumeSize);

    // Other tools take the set as it is: 7-Zip by the last or the first volume, and zip joins it.
    for (const QString& start : {zip, P("out/x.z01")}) {
        // -pnone hands 7z a password up front, so it can't stop and wait for one.
        const auto test = RunTool("7z", {"t", "-pnone", start});
        EXPECT_EQ(test.exitCode, 0) << test.output.constData();
    }
    const auto x7 = RunTool("7z", {"x", "-pnone", "-o" + P("by7z"), P("out/x.z01")});
    EXPECT_EQ(x7.exitCode, 0) << x7.output.constData();
    EXPECT_EQ(Tree(P("by7z")), Tree(P("src")));
    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));

    // Volumes named in upper case are found too.
    for (const QString& v : volumes) {
        // x.zip keeps its name because the archive is opened by it. The others change in full,
        // x.z01 to X.Z01, so the search has to ignore case in the base name as well as in the
        // extension.
        if (v != "x.zip") {
            ASSERT_TRUE(QFile::rename(P("out/" + v), P("out/" + v.toUpper())));
        }
    }
    EXPECT_EQ(ExtractAll(zip, P("upper")), Tree(P("src")));

    // zip joins a set (it mis-copies entries over three volumes or more, its own sets too).
    for (int i = 0; i < 6; ++i)
        Put(QString("small/r%1.bin").arg(i), Noise(30000, 20 + i));
    // Six files of 30,000 bytes make 180,000, enough for three volumes, while each file is smaller
    // than one volume and so touches two at most. That stays within what zip can join.
    TZipArchiver small;
    small.SetFileName(Win(P("j/s.zip")));
    small.SetBaseDir(Win(P("small")));
    small.FileMasks() << "*";
    SplitOptions(small);
    QDir().mkpath(P("j"));
    small.OpenArchive();
    small.AddFiles();
    small.CloseArchive();
    ASSERT_TRUE(QFile::exists(P("j/s.z02")));
    // A split size of 0 tells zip to write one unsplit archive to the --out file.
    const auto join = RunTool("zip", {"-s", "0", P("j/s.zip"), "--out", P("joined.zip")});
    EXPECT_EQ(join.exitCode, 0) << join.output.constData();
    const auto joined = RunTool("unzip", {"-t", P("joined.zip")});
    EXPECT_EQ(joined.exitCode, 0) << joined.output.constData();

    // The entry of 200,000 random bytes starts in one volume and ends three later.
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    EXPECT_EQ(a.SpanningMode(), smSplitting);
    // Stays 0 if the name is not found; the size check below then fails on whichever entry comes
    // first.
    int spanning = 0;
    for (int i = 0; i < a.EntryCount(); ++i)
        if (a.Entry(i).EntryName == "noise.bin")
            spanning = i;
    // Disk numbers in the entries count from 0, so 0 is x.z01, whereas the volume events number
    // the same volume 1.
    EXPECT_EQ(a.Entry(spanning).DiskNumberStart, 0);
    EXPECT_EQ(a.Entry(spanning).RealCompressedSize(), 200000u);
    a.CloseArchive();
    EXPECT_TRUE(a.IsValidArchiveFile());
}

// A link planted at a volume's name is replaced by the volume; the file it led to stays.
TEST_F(ZipVolumesTest, LinkAtAVolumeNameIsNeverFollowed)
{
    MakeSource();
    QDir().mkpath(P("out"));
    Put("victim.txt", "outside the folder");
    // The link is in place before archiving, so the archiver meets it when it comes to the second
    // volume. Writing through it would overwrite victim.txt.
    ASSERT_TRUE(QFile::link(P("victim.txt"), P("out/x.z02")));
    const QString zip = P("out/x.zip");
    Archive(zip, [](TZipArchiver& a) {
        SplitOptions(a);
        a.NoCompressionMasks() << "*.bin";
    });
    EXPECT_EQ(ReadFile(P("victim.txt")), "outside the folder");
    EXPECT_FALSE(QFileInfo(P("out/x.z02")).isSymLink());
    // A full-size plain file proves that the volume was really written here and the link not
    // merely removed.
    EXPECT_EQ(QFileInfo(P("out/x.z02")).size(), VolumeSize);
    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));
}

TEST_F(ZipVolumesTest, NamingFirstVolumeSizeAndEncryptedEntries)
{
    MakeSource();
    struct Case {
        const char* name;
        bool advanced;
        int64_t firstSize;
        // Set in each case, but the password chosen below is what tells the cases apart: two get
        // one, "advanced" does not.
        TZACryptoAlgorithm cipher;
        QString pattern; // of volume n (1, 2, ...) before the last
    };
    const QList<Case> cases = {
        {"advanced", true, 0, caPkzipClassic, "x_%1.zip"},
        {"first", false, 150000, caAES_256, "x.z%1"},
        {"pkware", false, 0, caPkzipClassic, "x.z%1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QString("v_") + c.name;
        QDir().mkpath(P(folder));
        const QString zip = P(folder + "/x.zip");
        // The || binds tighter than the ?:, so both "first", by its size, and "pkware", by its
        // name, get the password.
        const QByteArray password = c.firstSize || QByteArray(c.name) == "pkware" ? "s3cret" : "";
        Archive(zip, [&](TZipArchiver& a) {
            SplitOptions(a);
            a.SpanningOptions().SetAdvancedNaming(c.advanced);
            a.SpanningOptions().SetFirstVolumeSize(c.firstSize);
            a.SetPassword(password);
            a.SetEncryptionMethod(c.cipher);
            a.NoCompressionMasks() << "*.bin";
        });
        const QStringList volumes = Files(folder);
        // At least one volume before the last is needed, as the size of volume 1 is checked below.
        ASSERT_GE(volumes.size(), 2);
        QStringList expected;
        for (int n = 1; n < volumes.size(); ++n)
            expected << c.pattern.arg(n, c.advanced ? 3 : 2, 10, QChar('0'));
        expected << "x.zip";
        // Files returns its names sorted. With advanced naming x.zip comes before x_001.zip,
        // because a dot sorts before an underscore, so the list built in volume order has to be
        // sorted too.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(volumes, expected);
        // A first size of 0 leaves volume 1 at the common volume size.
        EXPECT_EQ(QFileInfo(P(folder + "/" + c.pattern.arg(1, c.advanced ? 3 : 2, 10, QChar('0')))).size(),
                  c.firstSize ? c.firstSize : VolumeSize);
        if (c.firstSize) {
            // The first two hold 215,536 bytes. The .bin files need 240,000, so a third is
            // certain, and the rest with the compressed text fits into it.
            EXPECT_EQ(volumes.size(), 3); // 150,000 + 65,536 + the rest
        }
        // Read back with and without the remembered naming: opening finds it from the files.
        EXPECT_EQ(ExtractAll(zip, P(folder + "_x"), [&](TZipArchiver& a) { a.SetPassword(password); }), Tree(P("src")));
    }
}

TEST_F(ZipVolumesTest, InfoZipSplitSetsReadAndExtract)
{
    MakeSource();
    QDir().mkpath(P("iz"));
    const QString zip = P("iz/set.zip");
    QProcess p;
    // zip runs inside src so that the stored names are relative to it and the extracted tree can
    // be compared directly.
    p.setWorkingDirectory(P("src"));
    p.start("zip", {"-q", "-r", "-s", "64k", zip, "."});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().constData();
    ASSERT_TRUE(QFile::exists(P("iz/set.z01")));
    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));

    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    EXPECT_EQ(a.SpanningMode(), smSplitting);
    FailureLog log;
    log.Attach(a);
    // The mask is passed in the call, so FileMasks stays unset. Damaged entries are reported
    // through the failure event, which makes an empty log the sign of success.
    a.TestFiles("*", 0x28BF, {});
    EXPECT_TRUE(log.entries.isEmpty());
    a.CloseArchive();
}

TEST_F(ZipVolumesTest, MissingVolumeIsRequestedThenFails)
{
    MakeSource();
    QDir().mkpath(P("m"));
    const QString zip = P("m/x.zip");
    Archive(zip, [](TZipArchiver& a) {
        SplitOptions(a);
        a.NoCompressionMasks() << "*.bin";
    });
    // With a third volume present, x.z02 is surely a middle one and not the last.
    ASSERT_TRUE(QFile::exists(P("m/x.z03")));
    // Moved to another folder under an unrelated name, so a search beside x.zip can't find it.
    ASSERT_TRUE(QFile::rename(P("m/x.z02"), P("moved.bin")));

    // The handler is asked for disk 2 (numbers count from 1) and cancels: the entry that runs
    // through it fails with 45, the others extract.
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("cancel")));
        a.FileMasks() << "*";
        QList<int> asked;
        QStringList names;
        // name comes in as the path where the volume is expected, and the handler may replace it;
        // cancel set to true gives the volume up.
        a.OnRequestMiddleVolume = [&](TZABaseArchiver*, int number, QString& name, bool& cancel) {
            asked << number;
            names << name;
            cancel = true;
        };
        FailureLog log;
        // Ignoring a failure lets the run go on to the next entry, so the entries outside the
        // missing volume can still be checked.
        log.answer = fxaIgnore;
        log.Attach(a);
        a.OpenArchive();
        a.ExtractFiles();
        a.CloseArchive();
        ASSERT_FALSE(asked.isEmpty());
        // Only the first request is compared, as the volume may be asked for more than once.
        EXPECT_EQ(asked.first(), 2);
        EXPECT_EQ(names.first(), Win(P("m/x.z02")));
        ASSERT_EQ(log.entries.size(), 1);
        EXPECT_EQ(log.entries.first(), qMakePair(QString("noise.bin"), 45));
        // The cancelled entry must not leave a partly written file behind.
        EXPECT_FALSE(QFile::exists(P("cancel/noise.bin")));
        EXPECT_EQ(ReadFile(P("cancel/readme.txt")), ReadFile(P("src/readme.txt")));
    }
    // Without a handler a split archive cancels at once: the same failure.
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("default")));
        FailureLog log;
        log.Attach(a);
        a.OpenArchive();
        a.TestFiles("*", 0x28BF, {});
        a.CloseArchive();
        ASSERT_EQ(log.entries.size(), 1);
        EXPECT_EQ(log.entries.first().second, 45);
    }
    // A handler that names where the volume is now: everything extracts.
    {
        // This archiver is never opened; it just carries the handler that the setup lambda copies
        // into the one ExtractAll creates.
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.OnRequestMiddleVolume = [&](TZABaseArchiver*, int number, QString& name, bool& cancel) {
            // For any other volume the offered name is left as it is.
            if (number == 2)
                name = Win(P("moved.bin"));
            cancel = false;
        };
        EXPECT_EQ(ExtractAll(zip, P("found"), [&](TZipArchiver& b) { b.OnRequestMiddleVolume = a.OnRequestMiddleVolume; }),
                  Tree(P("src")));
    }
}

TEST_F(ZipVolumesTest, OneBatchPerSplitArchive)
{
    MakeSource();
    QDir().mkpath(P("b"));
    const QString zip = P("b/x.zip");
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.SetBaseDir(Win(P("src")));
    a.FileMasks() << "*.*";
    SplitOptions(a);
    a.OpenArchive();
    // An empty new archive may still take its comment.
    a.SetArchiveComment("set of volumes");
    // Without BeginUpdate, AddFiles is a whole batch of its own. After it the set is finished, and
    // each further change is refused: 62 for a new batch, 52 for a comment or a deletion.
    a.AddFiles();
    EXPECT_EQ(NativeErrorOf([&] { a.BeginUpdate(); }), 62);
    EXPECT_EQ(NativeErrorOf([&] { a.SetArchiveComment("again"); }), 52);
    EXPECT_EQ(NativeErrorOf([&] { a.DeleteFiles(); }), 52);
    a.CloseArchive();
    // The refused calls must not spoil the set, so closing has to succeed all the same.
    EXPECT_TRUE(a.LastCloseError().isEmpty());

    // Opened again: read, test, but no further batch.
    a.OpenArchive();
    EXPECT_EQ(a.ArchiveComment(), QByteArray("set of volumes"));
    EXPECT_EQ(NativeErrorOf([&] { a.BeginUpdate(); }), 62);
    // On a reopened set AddFiles fails with the same code as BeginUpdate, since it would have to
    // start a batch.
    EXPECT_EQ(NativeErrorOf([&] { a.AddFiles(); }), 62);
    a.CloseArchive();
    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));
}

TEST_F(ZipVolumesTest, AbortedSplitCommitLeavesAnEmptyArchive)
{
    MakeSource();
    QDir().mkpath(P("f"));
    const QString zip = P("f/x.zip");
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.SetBaseDir(Win(P("src")));
    a.FileMasks() << "*.*";
    SplitOptions(a);
    FailureLog log;
    log.answer = fxaAbort;
    log.Attach(a);
    a.OpenArchive();
    a.BeginUpdate();
    // Between BeginUpdate and EndUpdate the files are only noted; their data is read at EndUpdate.
    // That gap is what lets the test remove one of them and make the commit fail.
    a.AddFiles();
    ASSERT_TRUE(QFile::remove(P("src/readme.txt"))); // gone before the commit reads it
    a.EndUpdate();
    ASSERT_EQ(log.entries.size(), 1);
    EXPECT_EQ(log.entries.first().second, 33);
    // An abort takes back the whole batch, including files that were packed before the failing
    // one.
    EXPECT_EQ(a.EntryCount(), 0);
    a.CloseArchive();
    // Volumes already started must be gone too; just the archive's own name remains.
    EXPECT_EQ(Files("f"), QStringList{"x.zip"});
    // 22 bytes is the end of central directory record without a comment, which is all an empty zip
    // archive consists of.
    EXPECT_EQ(QFileInfo(zip).size(), 22);
    EXPECT_EQ(RunTool("7z", {"t", "-pnone", zip}).exitCode, 0);
}

TEST_F(ZipVolumesTest, SelfExtractorStubInFront)
{
    MakeSource();
    // 6,002 bytes in all: the two letters that open a DOS or Windows executable, then noise.
    const QByteArray stub = "MZ" + Noise(6000, 11);
    Put("stub.bin", stub);
    const QString exe = P("one/x.exe");
    QDir().mkpath(P("one"));
    Archive(exe, [&](TZipArchiver& a) { a.SetSFXStub(Win(P("stub.bin"))); });
    EXPECT_EQ(ReadFile(exe).left(stub.size()), stub);
    const auto unzip = RunTool("unzip", {"-t", exe});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
    EXPECT_EQ(RunTool("7z", {"t", "-pnone", exe}).exitCode, 0);
    {
        TZipArchiver a;
        a.SetFileName(Win(exe));
        a.OpenArchive();
        EXPECT_EQ(a.SpanningMode(), smNone);
        // Starts at the largest value so that the first entry replaces it; without entries the
        // comparison below fails.
        uint64_t first = UINT64_MAX;
        for (int i = 0; i < a.EntryCount(); ++i)
            first = std::min<uint64_t>(first, a.Entry(i).RealLocalHeaderOffset());
        EXPECT_EQ(first, uint64_t(stub.size())); // the offsets count the stub
        a.CloseArchive();
    }
    EXPECT_EQ(ExtractAll(exe, P("x1")), Tree(P("src")));

    // Split with a stub: the first volume is the ".exe", the last ".ZIP"; opened by the ".exe".
    QDir().mkpath(P("split"));
    const QString splitExe = P("split/x.exe");
    Archive(splitExe, [&](TZipArchiver& a) {
        SplitOptions(a);
        a.SetSFXStub(Win(P("stub.bin")));
    });
    const QStringList volumes = Files("split");
    ASSERT_GE(volumes.size(), 3) << volumes.join(' ').toStdString();
    EXPECT_TRUE(volumes.contains("x.exe"));
    EXPECT_TRUE(volumes.contains("x.ZIP"));
    // The .exe takes the place of x.z01, so the numbering goes on with 02.
    EXPECT_TRUE(volumes.contains("x.z02"));
    EXPECT_EQ(ReadFile(splitExe).left(stub.size()), stub);
    // The stub counts towards the first volume, which is not made larger for it.
    EXPECT_EQ(QFileInfo(splitExe).size(), VolumeSize);
    EXPECT_EQ(ExtractAll(splitExe, P("x2")), Tree(P("src")));

    // A stub that does not fit the first volume: code 47, nothing left behind.
    QDir().mkpath(P("big"));
    // 70,000 bytes against a volume of 65,536.
    Put("bigstub.bin", Noise(70000, 12));
    TZipArchiver a;
    a.SetFileName(Win(P("big/x.exe")));
    SplitOptions(a);
    a.SetSFXStub(Win(P("bigstub.bin")));
    EXPECT_EQ(NativeErrorOf([&] { a.OpenArchive(); }), 47);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(Files("big").isEmpty());
    // The same archiver can be opened again after the failure: 80,000 bytes hold the stub and the
    // end record of an empty archive.
    a.SpanningOptions().SetFirstVolumeSize(80000); // a larger first volume takes it
    a.OpenArchive();
    a.CloseArchive();
    EXPECT_TRUE(a.LastCloseError().isEmpty());
    // With a single volume the first is also the last, so it gets the last volume's name and no
    // x.exe appears.
    EXPECT_EQ(Files("big"), QStringList{"x.ZIP"});
}

// A drive that takes one disc at a time: the disc's files live in discs/<n>/ while it is out.
struct DiscDrive {
    QString drive;  // the folder the archiver sees
    QString shelf;  // discs/<n> folders
    // The disc now in the drive, counted from 0, or -1 for an empty drive. The volume events count
    // from 1, so handlers pass number - 1.
    int inserted = -1;
    QString Name() const { return drive + "/x.zip"; }
    QString DiscFile(int disc) const { return shelf + "/" + QString::number(disc) + "/x.zip"; }
    // Puts the file in the drive back into its disc's folder. A blank disc that was never written
    // has no file, and then just the drive is marked empty.
    void Eject()
    {
        if (inserted < 0)
            return;
        QDir().mkpath(QFileInfo(DiscFile(inserted)).path());
        if (QFile::exists(Name())) {
            ASSERT_TRUE(QFile::rename(Name(), DiscFile(inserted)));
        }
        inserted = -1;
    }
    // Ejects first, so two discs never share the drive. A disc without a file on the shelf is
    // blank, and the drive then shows no x.zip.
    void Insert(int disc)
    {
        Eject();
        if (QFile::exists(DiscFile(disc))) {
            ASSERT_TRUE(QFile::rename(DiscFile(disc), Name()));
        }
        inserted = disc;
    }
};

TEST_F(ZipVolumesTest, SpannedArchiveAcrossDiscs)
{
    MakeSource();
    DiscDrive d{P("drive"), P("discs")};
    QDir().mkpath(d.drive);
    QList<int> blanks;
    {
        TZipArchiver a;
        a.SetFileName(Win(d.Name()));
        a.SetBaseDir(Win(P("src")));
        a.FileMasks() << "*.*";
        a.SetSpanningMode(smSpanning);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(VolumeSize);
        a.NoCompressionMasks() << "*.bin";
        a.OnRequestBlankVolume = [&](TZABaseArchiver*, int number, QString& name, bool& cancel) {
            blanks << number;
            EXPECT_EQ(name, Win(d.Name())); // every disc holds a file of the archive's name
            // Volume 1 puts in disc 0. For volume 2, Insert first shelves the finished disc 0,
            // which frees the shared file name for disc 1.
            d.Insert(number - 1);           // the full disc comes out, a blank one goes in
            cancel = false;
        };
        a.OpenArchive();
        a.AddFiles();
        a.CloseArchive();
        EXPECT_TRUE(a.LastCloseError().isEmpty()) << a.LastCloseError().toStdString();
    }
    // Asked once for each volume, the first included, so the count is the number of discs.
    ASSERT_GE(blanks.size(), 4);
    for (int i = 0; i < blanks.size(); ++i)
        EXPECT_EQ(blanks[i], i + 1);
    const int last = blanks.size() - 1;
    // The last disc stays in the drive, where reading begins.
    ASSERT_EQ(d.inserted, last);
    for (int disc = 0; disc < last; ++disc)
        EXPECT_EQ(QFileInfo(d.DiscFile(disc)).size(), VolumeSize);

    // Read back with the last disc in the drive: the other discs are asked for by number.
    QStringList requests;
    // The handlers hold references to requests, d and last, locals of the test, so they stay valid
    // after attach returns.
    auto attach = [&](TZipArchiver& a) {
        a.OnRequestFirstVolume = [&](TZABaseArchiver*, QString&, bool& cancel) {
            requests << "first";
            d.Insert(0);
            cancel = false;
        };
        a.OnRequestMiddleVolume = [&](TZABaseArchiver*, int number, QString&, bool& cancel) {
            requests << QString::number(number);
            d.Insert(number - 1);
            cancel = false;
        };
        a.OnRequestLastVolume = [&](TZABaseArchiver*, QString&, bool& cancel) {
            requests << "last";
            d.Insert(last);
            cancel = false;
        };
    };
    EXPECT_EQ(ExtractAll(d.Name(), P("x"), [&](TZipArchiver& a) {
        attach(a);
    }), Tree(P("src")));
    EXPECT_TRUE(requests.contains("first")) << requests.join(' ').toStdString();

    // No disc in the drive: a reading open in spanning mode asks for the last disc.
    d.Eject();
    // Extraction filled the list; cleared, it shows what this opening alone asks for.
    requests.clear();
    TZipArchiver a;
    a.SetFileName(Win(d.Name()));
    attach(a);
    // With no file in the drive there is nothing to detect the mode from, so it has to be set
    // before opening.
    a.SetSpanningMode(smSpanning);
    a.OpenArchiveWithMode(fmOpenRead | fmShareDenyNone);
    // The directory sits at the end of the archive, so the last disc is enough to open it and
    // count the files.
    EXPECT_EQ(requests, QStringList{"last"});
    EXPECT_EQ(a.SpanningMode(), smSpanning);
    EXPECT_GT(a.GetFileCount(), 3);
    a.CloseArchive();

    // The same volumes side by side as a split set read the same.
    QDir().mkpath(P("set"));
    // Also shelves the disc still in the drive, so that each one can be copied from its own
    // folder.
    d.Eject();
    for (int disc = 0; disc < last; ++disc)
        ASSERT_TRUE(QFile::copy(d.DiscFile(disc), P("set/x.z%1").arg(disc + 1, 2, 10, QChar('0'))));
    ASSERT_TRUE(QFile::copy(d.DiscFile(last), P("set/x.zip")));
    const auto test = RunTool("7z", {"t", "-pnone", P("set/x.zip")});
    EXPECT_EQ(test.exitCode, 0) << test.output.constData();

    // A disc smaller than the volume size: the disk-full event is asked about the disc and
    // cancels.
    TZipArchiver full;
    full.SetFileName(Win(P("drive2/x.zip")));
    QDir().mkpath(P("drive2"));
    full.SetSpanningMode(smSpanning);
    full.SpanningOptions().SetVolumeSize(vsCustom);
    // 2 to the power of 60 bytes is more than the disc has free. The cast comes before the shift
    // because a plain int is too narrow for it.
    full.SpanningOptions().SetCustomVolumeSize(int64_t(1) << 60);
    // Granting the blank volume lets the opening get as far as the check for free space.
    full.OnRequestBlankVolume = [](TZABaseArchiver*, int, QString&, bool& cancel) { cancel = false; };
    QList<int> fullAsked;
    full.OnDiskFull = [&](TZABaseArchiver*, int number, const QString& name, bool& cancel) {
        fullAsked << number;
        EXPECT_EQ(name, Win(P("drive2/x.zip")));
        cancel = true;
    };
    // Cancelling at the disk-full event ends with the same code as cancelling a request for a
    // volume.
    EXPECT_EQ(NativeErrorOf([&] { full.OpenArchive(); }), 45);
    EXPECT_EQ(fullAsked, QList<int>{1});
    EXPECT_FALSE(QFile::exists(P("drive2/x.zip")));
}

} // namespace

} // namespace zavolumes_test
