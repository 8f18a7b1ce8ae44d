// The 7-Zip back end over the real library, checked against the 7z program both ways.
#include "archivers_7ziptestutil.h"

#include "archivers/zev7ziplibrary.h"
#include "archivers/zevcompressorgetpass.h"

#include <QSet>
#include <QtEndian>
#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <zlib.h>

namespace archivers_7zip_test {

using namespace sevenziptest;

namespace {

// Each test works in its own temporary folder with two kinds of path. Qt calls and the 7z program
// take native paths as P gives them, while the back end gets the same path passed through Win.
// Entry names on our side use backslashes, and the program prints the same names with forward
// slashes.
class SevenZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body. Without that, Root
        // would stay empty and P("src") would point at "/src" in the real file system.
        ASSERT_TRUE(FDir.isValid());
        Root = FDir.path();
    }
    // Expects a path without a leading slash: P("src/a.txt") is Root followed by "/src/a.txt".
    QString P(const QString& rel) const { return Root + QLatin1Char('/') + rel; }

    // A source tree with folders, awkward names and a few sizes; returns the full paths.
    QStringList MakeSources(const QString& rel)
    {
        const QString base = P(rel);
        // Other tests depend on these seven files: the listings expect 7 files, and 4 of them
        // match "*.txt". "a.txt" and "A.txt" need a file system that tells case apart. The 70000
        // random bytes hardly compress, so the archive is sure to need several volumes at 20k or
        // 30k. Adding or renaming an entry means adjusting those counts.
        const QList<QPair<QString, QByteArray>> files = {
            {"a.txt", "alpha\n"},
            {"A.txt", "case twin\n"},
            {"sub/b.txt", QByteArray(5000, 'b')},
            {"sub/deeper/c.bin", RandomBytes(70000, 3)},
            {QString::fromUtf8("sub/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.doc"), "non-ascii\n"},
            {"colon:name.txt", "colon\n"},
            {"empty.dat", QByteArray()},
        };
        QStringList paths;
        for (const auto& f : files) {
            WriteFile(base + QLatin1Char('/') + f.first, f.second);
            // The returned list holds files only, so an archive made from it gets no separate
            // entries for "sub" and "sub/deeper".
            paths << Win(base + QLatin1Char('/') + f.first);
        }
        return paths;
    }

    QTemporaryDir FDir;
    QString Root;
};

TEST_F(SevenZipTest, OurEncryptedArchiveIsReadByTheProgramAndBack)
{
    const QStringList sources = MakeSources("src");
    TZEV7ZIP z;
    ASSERT_TRUE(z.LibraryError().isEmpty()) << z.LibraryError().toStdString();
    z.ArchiveName = Win(P("out.7z"));
    z.FileList = sources;
    z.BaseFolder = Win(P("src"));
    // A non-ASCII password checks that both sides turn the same text into the same key; an ASCII
    // one would pass even if they encoded it differently.
    z.Password = QString::fromUtf8("p\xc3\xa4ss");
    z.HeaderEncryption = true;
    z.Solid = true;
    z.CompressionLevel = 5;
    QStringList stored;
    // Called for the name about to be stored, already relative to BaseFolder, hence "sub\b.txt"
    // below and not the full source path. The reference lets a handler change the name, which a
    // later test uses.
    z.OnStoreName = [&](TZEVCustom7ZIP*, QString& name) { stored << name; };
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_TRUE(stored.contains("sub\\b.txt"));

    const QString pw = QStringLiteral("-p") + z.Password;
    EXPECT_EQ(SevenZip({"t", pw, P("out.7z")}).exitCode, 0);
    // Header encryption: without the password even the names are hidden.
    EXPECT_NE(SevenZip({"l", "-pwrong", P("out.7z")}).exitCode, 0);
    // The technical listing prints one "Path = " line for each entry, so names can be checked
    // exactly, including the ones with a colon or non-ASCII letters.
    const ProgramRun list = SevenZip({"l", "-slt", pw, P("out.7z")});
    ASSERT_EQ(list.exitCode, 0) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains("Path = sub/deeper/c.bin"));
    EXPECT_TRUE(list.out.contains(QString::fromUtf8("Path = sub/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.doc")));
    EXPECT_TRUE(list.out.contains("Path = colon:name.txt"));
    EXPECT_TRUE(list.out.contains("Encrypted = +"));
    ASSERT_EQ(SevenZip({"x", pw, "-o" + P("cli"), P("out.7z")}).exitCode, 0);
    EXPECT_EQ(Tree(P("cli")), Tree(P("src")));

    // Our own listing and extraction.
    TZEV7ZIP r;
    // A fresh object has to find everything in the archive itself; only the path and the password
    // are carried over from the writer.
    r.ArchiveName = z.ArchiveName;
    r.Password = z.Password;
    TZEVArchiveFiles files;
    ASSERT_EQ(r.ListFiles(QString(), &files), 0);
    EXPECT_EQ(r.FileCount, sources.size());
    EXPECT_EQ(files.Count(), sources.size());
    // The listing above has left the stored names in r.FileList, so this extraction runs as a
    // selection that happens to name every entry.
    r.OutputFolder = Win(P("ours"));
    ASSERT_EQ(r.Extract(), 0);
    EXPECT_EQ(Tree(P("ours")), Tree(P("src")));
    ASSERT_EQ(r.Test(), 0);
}

// Permission bits go where readers on Unix find them: the program restores them from our archive,
// and so do we, from ours and from the program's, whatever the umask.
TEST_F(SevenZipTest, PermissionBitsRoundTripWithTheProgram)
{
    // The read-only 0444 file also shows that the bits must not get in the way of writing the
    // contents.
    const QMap<QString, mode_t> modes{{"private.txt", 0600}, {"group.txt", 0640}, {"tool.sh", 0755}, {"shown.txt", 0444}};
    QStringList sources;
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        WriteFile(P("src/" + it.key()), it.key().toUtf8());
        // Set after the file is written, because the mode a file gets at creation is cut down by
        // the umask of whoever runs the test.
        ASSERT_EQ(::chmod(QFile::encodeName(P("src/" + it.key())).constData(), it.value()), 0);
        sources << Win(P("src/" + it.key()));
    }
    TZEV7ZIP z;
    z.ArchiveName = Win(P("ours.7z"));
    z.FileList = sources;
    z.BaseFolder = Win(P("src"));
    ASSERT_EQ(z.Compress(), 0);
    ASSERT_EQ(SevenZip({"a", "-bd", P("theirs.7z"), "-r", "./src/*"}, Root).exitCode, 0);
    // With this umask a file created the usual way gets 0666 & ~022 = 0644, which is none of the
    // four modes. An extraction that dropped the stored bits can therefore not pass by luck.
    const mode_t saved = ::umask(022);
    ASSERT_EQ(SevenZip({"x", "-p", "-o" + P("cli"), P("ours.7z")}).exitCode, 0);
    for (const char* archive : {"ours.7z", "theirs.7z"}) {
        TZEV7ZIP r;
        r.ArchiveName = Win(P(archive));
        r.OutputFolder = Win(P(QString("x-") + archive));
        EXPECT_EQ(r.Extract(), 0);
    }
    ::umask(saved);
    for (const QString folder : {"cli", "x-ours.7z", "x-theirs.7z"}) {
        for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(P(folder + "/" + it.key())).constData(), &st), 0) << folder.toStdString();
            // The mask drops the file type from st_mode and keeps the permission bits together
            // with setuid, setgid and sticky, so an unexpected special bit fails the test too.
            EXPECT_EQ(st.st_mode & 07777, it.value()) << folder.toStdString() << " " << it.key().toStdString();
        }
    }
}

TEST_F(SevenZipTest, ArchivesOfTheProgramAreReadByOurs)
{
    MakeSources("src");
    // One run of the program and the way ours must open the result. For a set of volumes that is
    // the first one, ".001", as no file with the plain ".7z" name exists.
    struct Case {
        const char* name;
        QStringList extra;
        QString password;
        QString open; // the name ours opens
    } cases[] = {
        {"plain", {}, QString(), "plain.7z"},
        {"header", {"-mhe=on", "-psecret"}, "secret", "header.7z"},
        {"volumes", {"-v20k"}, QString(), "volumes.7z.001"},
        {"volumes+header", {"-v30k", "-mhe=on", "-psecret"}, "secret", "volumes+header.7z.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The archive name and the source pattern are relative because the program is started in
        // Root. Its entries are then stored from below src, as "sub/..." and not "src/sub/...".
        QStringList args = {"a", "-bd", QString::fromLatin1(c.name) + ".7z", "-r", "./src/*"};
        args << c.extra;
        if (c.password.isEmpty())
            args << "-p";
        // "-p" alone would ask; an empty password argument keeps it quiet.
        if (c.password.isEmpty())
            args.removeLast();
        const ProgramRun made = SevenZip(args, Root);
        ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
        TZEV7ZIP z;
        z.ArchiveName = Win(P(c.open));
        z.Password = c.password;
        // A password that does not fit then shows up as a failed call instead of a question to the
        // user.
        z.Interactive = false;
        TZEVArchiveFiles files;
        ASSERT_EQ(z.ListFiles(QString(), &files), 0);
        // Folders are not counted here: the tree has 7 files, while FileList also holds the folder
        // entries, written with a trailing backslash as in "sub\".
        EXPECT_EQ(z.FileCount, 7);
        EXPECT_TRUE(z.FileList.contains("sub\\"));
        EXPECT_TRUE(z.FileList.contains("sub\\deeper\\c.bin"));
        z.OutputFolder = Win(P(QStringLiteral("x-") + c.name));
        // FileList is still filled from the listing, folders included, so this also covers
        // selecting by the names the listing itself produced.
        ASSERT_EQ(z.Extract(), 0);
        EXPECT_EQ(Tree(P(QStringLiteral("x-") + c.name)), Tree(P("src")));
    }
}

TEST_F(SevenZipTest, VolumesAreNumberedAndStaleOnesRemoved)
{
    // Random data keeps its size when packed, so 2500000 bytes at 1000000 a volume give exactly
    // three volumes: two full ones and a rest of about half a million. That makes .004 and .005
    // the first numbers the new set does not use.
    WriteFile(P("src/big.bin"), RandomBytes(2500000, 7));
    WriteFile(P("old.7z.004"), "stale volume of an earlier archive");
    WriteFile(P("old.7z.005"), "stale too");
    TZEV7ZIP z;
    // The name is given without a number. Compress appends .001 and so on, and no file is left
    // under the bare name, as checked below.
    z.ArchiveName = Win(P("old.7z"));
    z.FileList = {Win(P("src/big.bin"))};
    z.BaseFolder = Win(P("src"));
    z.SetVolumeSize(1000000);
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_EQ(QFileInfo(P("old.7z.001")).size(), 1000000);
    EXPECT_EQ(QFileInfo(P("old.7z.002")).size(), 1000000);
    EXPECT_TRUE(QFileInfo::exists(P("old.7z.003")));
    EXPECT_FALSE(QFileInfo::exists(P("old.7z.004")));
    EXPECT_FALSE(QFileInfo::exists(P("old.7z.005")));
    EXPECT_FALSE(QFileInfo::exists(P("old.7z")));
    EXPECT_EQ(SevenZip({"t", "-p", P("old.7z.001")}).exitCode, 0);
    EXPECT_TRUE(z.IsArchiveReadable());

    // A missing middle volume is asked for; cancelling fails the read.
    ASSERT_TRUE(QFile::rename(P("old.7z.002"), P("moved.002")));
    TZEV7ZIP r;
    r.ArchiveName = Win(P("old.7z.001"));
    r.OutputFolder = Win(P("x"));
    QList<int> asked;
    // The first call points the reader at the renamed file through v.FileName. Should the reader
    // ask again, the second call cancels, so a wrong implementation ends with an error instead of
    // asking forever.
    r.OnVolumeNeeded = [&](TZEVCustom7ZIP*, zevb::sevenzip::T7zVolumeRecord& v, bool, bool& cancel) {
        asked << v.Number;
        if (asked.size() == 1)
            v.FileName = Win(P("moved.002"));
        else
            cancel = true;
    };
    ASSERT_EQ(r.Extract(), 0);
    // One question, for number 2: the third volume is still found under its regular name after the
    // second was read from elsewhere.
    EXPECT_EQ(asked, QList<int>{2});
    EXPECT_EQ(ReadFile(P("x/big.bin")), ReadFile(P("src/big.bin")));

    // With nobody to ask, the failed open names the missing volume.
    TZEV7ZIP gap;
    gap.ArchiveName = Win(P("old.7z.001"));
    gap.OutputFolder = Win(P("y"));
    QStringList errors;
    gap.OnError = [&](TZEVCustom7ZIP* sender, int code, const QString&, const QString&) {
        // ReadFailure is read inside the handler, so the text must be set before OnError is
        // called. The entry combines the code and the text, here "1 " and the volume message.
        errors << QString::number(code) + " " + sender->ReadFailure();
    };
    EXPECT_NE(gap.Extract(), 0);
    EXPECT_EQ(errors, QStringList{"1 volume old.7z.002 is missing"});
    // The readability check meets the same gap, answers false without a question and leaves the
    // same failure text behind.
    EXPECT_FALSE(gap.IsArchiveReadable());
    EXPECT_EQ(gap.ReadFailure(), "volume old.7z.002 is missing");
}

// One entry's data replaced: the other entries are copied as stored (the program tests the archive
// and extracts them byte-equal), in one file and in volumes with an enciphered header; a name the
// archive does not hold changes nothing.
TEST_F(SevenZipTest, ReplaceEntryKeepsEveryOtherEntry)
{
    WriteFile(P("src/a.txt"), "first");
    // Large and random so that the second case really spans volumes, and so that a wrong copy of
    // the packed data would show.
    WriteFile(P("src/sub/big.bin"), RandomBytes(2500000, 11));
    WriteFile(P("src/list.acd"), "the list before");
    // The new text has 34 characters against 15 before, so the replaced entry changes size and an
    // in-place overwrite of the old bytes would not do.
    WriteFile(P("new list"), "the list after, longer than before");
    // Volumes is the volume size in bytes, with 0 for a single file; the code below also uses it
    // to choose the archive name and whether the header is enciphered.
    struct TCase {
        const char* Name;
        uint32_t Volumes;
        const char* Password;
    };
    for (const TCase& c : {TCase{"one file", 0, ""}, TCase{"volumes, enciphered header", 1000000, "pw"}}) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Volumes ? "vol.7z" : "one.7z");
        // The file that is opened and compared: the archive itself, or volume .001 of a set.
        const QString first = c.Volumes ? P(name + ".001") : P(name);
        TZEV7ZIP z;
        z.ArchiveName = Win(P(name));
        z.FileList = {Win(P("src/a.txt")), Win(P("src/sub/big.bin")), Win(P("src/list.acd"))};
        z.BaseFolder = Win(P("src"));
        z.SetVolumeSize(c.Volumes);
        z.Password = QString::fromLatin1(c.Password);
        z.HeaderEncryption = c.Volumes != 0;
        ASSERT_EQ(z.Compress(), 0);
        const QByteArray before = ReadFile(first);
        // A name that is not found gives -1 and leaves the archive's bytes alone; comparing with
        // the earlier contents also catches a rewrite that would be equivalent but needless.
        EXPECT_EQ(z.ReplaceEntry(QStringLiteral("none.acd"), Win(P("new list"))), -1);
        EXPECT_EQ(ReadFile(first), before);

        ASSERT_EQ(z.ReplaceEntry(QStringLiteral("list.acd"), Win(P("new list"))), 0);
        // Without a password this is a bare "-p", an empty password, which keeps the program from
        // asking.
        const QString password = QStringLiteral("-p") + QString::fromLatin1(c.Password);
        EXPECT_EQ(SevenZip({"t", password, first}).exitCode, 0);
        const QString out = P(name + "-x");
        ASSERT_EQ(SevenZip({"x", password, "-o" + out, first}).exitCode, 0);
        EXPECT_EQ(ReadFile(out + "/a.txt"), "first");
        EXPECT_EQ(ReadFile(out + "/sub/big.bin"), ReadFile(P("src/sub/big.bin")));
        EXPECT_EQ(ReadFile(out + "/list.acd"), "the list after, longer than before");
        // No file with the ".zevnew" suffix may remain beside the archive, neither in the
        // single-file form nor as a first volume.
        EXPECT_FALSE(QFileInfo::exists(P(name + ".zevnew")));
        EXPECT_FALSE(QFileInfo::exists(P(name + ".zevnew.001")));
    }
}

// A link planted at a volume's name is replaced by the volume: the file it led to stays.
TEST_F(SevenZipTest, LinkAtAVolumeNameIsNeverFollowed)
{
    WriteFile(P("src/big.bin"), RandomBytes(2500000, 8));
    WriteFile(P("outside/victim.txt"), "not a volume");
    ASSERT_TRUE(QDir().mkpath(P("out")));
    // The link sits at .002, a number the new set will need: 2500000 random bytes at 1000000 a
    // volume reach .003. Writing through it would overwrite victim.txt.
    ASSERT_TRUE(QFile::link(P("outside/victim.txt"), P("out/v.7z.002")));
    TZEV7ZIP z;
    z.ArchiveName = Win(P("out/v.7z"));
    z.FileList = {Win(P("src/big.bin"))};
    z.BaseFolder = Win(P("src"));
    z.SetVolumeSize(1000000);
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_EQ(ReadFile(P("outside/victim.txt")), "not a volume");
    // Checked apart from the size, because QFileInfo follows links when it reports a size and
    // could not tell a volume from a link leading to one.
    EXPECT_FALSE(QFileInfo(P("out/v.7z.002")).isSymLink());
    EXPECT_EQ(QFileInfo(P("out/v.7z.002")).size(), 1000000);
    EXPECT_EQ(SevenZip({"t", "-p", P("out/v.7z.001")}).exitCode, 0);
}

TEST_F(SevenZipTest, SelfExtractorRules)
{
    TZEV7ZIP z;
    // The order matters in this test: SetVolumeSize applies the rule at the moment it is called,
    // with the SFXOffset and MakeSFX set by then. That is why the same 100000 is passed again
    // after MakeSFX is switched on.
    z.SFXOffset = 200000;
    z.SetVolumeSize(100000);
    EXPECT_EQ(z.VolumeSize, 100000u); // no MakeSFX: as given
    z.MakeSFX = true;
    z.SetVolumeSize(100000);
    // 100000 is smaller than the stub, so the size is raised to SFXOffset + 7 = 200007. The 300000
    // below is already larger and stays, and 0 stays 0, which keeps "no volumes" possible for a
    // self-extractor.
    EXPECT_EQ(z.VolumeSize, 200007u);
    z.SetVolumeSize(300000);
    EXPECT_EQ(z.VolumeSize, 300000u);
    z.SetVolumeSize(0);
    EXPECT_EQ(z.VolumeSize, 0u);
    EXPECT_TRUE(z.SFXModule.startsWith("C:\\")) << z.SFXModule.toStdString();
}

// A PE image of the given size whose last section ends where the appended data starts.
QByteArray PeStub(int size)
{
    // Everything not set below stays zero. The size must be above 0x400, or the raw size of the
    // section computed further down would go negative and wrap.
    QByteArray b(size, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    const int pe = 0x80;
    // Offset 0x3C of the DOS header holds the position of the PE header, stored little-endian like
    // every number in the image.
    qToLittleEndian<uint32_t>(pe, b.data() + 0x3C);
    memcpy(b.data() + pe, "PE\0\0", 4);
    qToLittleEndian<uint16_t>(1, b.data() + pe + 6);    // sections
    qToLittleEndian<uint16_t>(224, b.data() + pe + 20); // optional header size
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header: 128 + 24 + 224 = 376.
    const int section = pe + 24 + 224;
    memcpy(b.data() + section, ".text", 5);
    // Raw pointer plus raw size is where the section ends in the file. For a size of 70000 that is
    // 1024 + 68976 = 70000, exactly the first appended byte.
    qToLittleEndian<uint32_t>(size - 0x400, b.data() + section + 16); // raw size
    qToLittleEndian<uint32_t>(0x400, b.data() + section + 20);        // raw pointer
    return b;
}

TEST_F(SevenZipTest, SelfExtractingArchivesAreFoundByWindowAndByPeHeader)
{
    MakeSources("src");
    ASSERT_EQ(SevenZip({"a", "-bd", "plain.7z", "-r", "./src/*"}, Root).exitCode, 0);
    const QByteArray data = ReadFile(P("plain.7z"));
    struct Case {
        const char* name;
        // Size of the stub and so also the offset at which the 7z data starts; the sizes place it
        // at growing distances from the start of the file. The upper-case name checks that the
        // extension is recognised in any case.
        int stub;
    } cases[] = {{"window.exe", 70000}, {"pe.exe", 200000}, {"PE-UPPER.EXE", 400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P(c.name), PeStub(c.stub) + data);
        TZEV7ZIP z;
        EXPECT_TRUE(z.IsSFXArchive(Win(P(c.name))));
        EXPECT_EQ(z.SFXOffset, c.stub);
        z.ArchiveName = Win(P(c.name));
        // Passing no item list is allowed: the matches are still counted and their names still go
        // to FileList.
        ASSERT_EQ(z.ListFiles("*.txt", nullptr), 0);
        EXPECT_EQ(z.FileCount, 4); // a.txt, A.txt, sub/b.txt, colon:name.txt
        EXPECT_EQ(z.FileList.size(), 4);
        z.FileList.clear(); // the listing filled it with the matching names
        z.OutputFolder = Win(P(QStringLiteral("x-") + c.name));
        ASSERT_EQ(z.Extract(), 0);
        EXPECT_EQ(Tree(P(QStringLiteral("x-") + c.name)), Tree(P("src")));
    }
    // An ".EXE" that holds no 7z data is refused with code 7.
    WriteFile(P("tool.EXE"), PeStub(100000) + QByteArray(1000, 'x'));
    TZEV7ZIP z;
    z.ArchiveName = Win(P("tool.EXE"));
    QList<int> codes;
    QStringList texts;
    z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString& text) {
        codes << code;
        texts << text;
    };
    // The two calls answer differently, -1 for the extraction and 1 for the listing, but both
    // report code 7 through OnError, which is why the code appears twice below.
    EXPECT_EQ(z.Extract(), -1);
    EXPECT_EQ(z.ListFiles(QString(), nullptr), 1);
    EXPECT_EQ(codes, (QList<int>{7, 7}));
    EXPECT_EQ(texts.value(0), "File is not an 7z SFX archive");
    EXPECT_FALSE(z.IsSFX);
}

TEST_F(SevenZipTest, MadeSelfExtractorIsReadBack)
{
    MakeSources("src");
    WriteFile(P("stub.sfx"), PeStub(160000));
    TZEV7ZIP z;
    z.ArchiveName = Win(P("made.7z"));
    z.FileList = {Win(P("src/a.txt")), Win(P("src/sub/b.txt"))};
    z.BaseFolder = Win(P("src"));
    z.MakeSFX = true;
    z.SFXModule = Win(P("stub.sfx"));
    ASSERT_EQ(z.Compress(), 0);
    // Compress changes ArchiveName itself, from made.7z to made.exe. The reader below takes the
    // name from z for that reason, and other callers must do the same after making a
    // self-extractor.
    EXPECT_TRUE(z.ArchiveName.endsWith("made.exe"));
    // The stub is copied unchanged to the front, with the archive following at byte 160000, the
    // offset the reader finds again below.
    EXPECT_EQ(ReadFile(P("made.exe")).left(160000), ReadFile(P("stub.sfx")));
    TZEV7ZIP r;
    r.ArchiveName = z.ArchiveName;
    ASSERT_EQ(r.ListFiles(QString(), nullptr), 0);
    EXPECT_EQ(r.FileCount, 2);
    EXPECT_EQ(r.SFXOffset, 160000);
    // A relative stub name is never looked up in the current folder: a plain archive is made.
    TZEV7ZIP rel;
    rel.ArchiveName = Win(P("rel.7z"));
    rel.FileList = {Win(P("src/a.txt"))};
    rel.MakeSFX = true;
    rel.SFXModule = "stub.sfx";
    // The unusable stub is no error: the call succeeds and the archive keeps its .7z name.
    ASSERT_EQ(rel.Compress(), 0);
    EXPECT_TRUE(QFileInfo::exists(P("rel.7z")));
}

TEST_F(SevenZipTest, ListingMaskAndEntryLookUp)
{
    MakeSources("src");
    ASSERT_EQ(SevenZip({"a", "-bd", "m.7z", "-r", "./src/*"}, Root).exitCode, 0);
    TZEV7ZIP z;
    z.ArchiveName = Win(P("m.7z"));
    TZEVArchiveFiles files;
    ASSERT_EQ(z.ListFiles("*.TXT", &files), 0); // the mask ignores case
    EXPECT_EQ(z.FileCount, 4);
    QSet<QString> paths;
    for (int i = 0; i < files.Count(); ++i)
        paths << files.GetItem(i)->Path;
    EXPECT_EQ(paths, (QSet<QString>{"a.txt", "A.txt", "sub\\b.txt", "colon:name.txt"}));
    const TZEVArchiveItem* b = nullptr;
    for (int i = 0; i < files.Count(); ++i)
        if (files.GetItem(i)->Path == "sub\\b.txt")
            b = files.GetItem(i);
    // The pointer is null if the entry was not listed, so the test has to stop here before the
    // fields are read.
    ASSERT_TRUE(b);
    EXPECT_EQ(b->UncompressedSize, 5000);
    const QByteArray bs(5000, 'b');
    // The stored checksum is the plain CRC-32 that zlib computes over the uncompressed contents.
    EXPECT_EQ(b->Crc32, uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(bs.constData()), uInt(bs.size()))));
    EXPECT_NE(b->LastModifiedFileDate, 0);

    // Entry names compare exactly: "src\A.txt" is one file, not its case twin; names not in the
    // archive extract nothing.
    z.FileList = {"A.txt", "nothere.txt", "SUB\\B.TXT"};
    z.OutputFolder = Win(P("x"));
    ASSERT_EQ(z.Extract(), 0);
    EXPECT_EQ(Tree(P("x")).keys(), QStringList{"A.txt"});
    z.FileList = {"missing\\one"};
    z.OutputFolder = Win(P("y"));
    EXPECT_EQ(z.Extract(), 0);
    // When nothing matches, the call still answers 0, and the output folder is not even created.
    EXPECT_FALSE(QFileInfo::exists(P("y")));
}

TEST_F(SevenZipTest, WrongPasswordIsAskedAgainOnlyWhenSomeoneCanAnswer)
{
    WriteFile(P("src/one.txt"), QByteArray(3000, '1'));
    WriteFile(P("src/two.txt"), QByteArray(3000, '2'));
    WriteFile(P("src/three.txt"), QByteArray(3000, '3'));
    // With solid mode off each file is packed on its own, so a wrong password can spoil one entry
    // and leave the next ones readable. In a solid archive the three would share one stream and
    // the counts below would not hold.
    ASSERT_EQ(SevenZip({"a", "-bd", "-ms=off", "-pright", "e.7z", "./src/*"}, Root).exitCode, 0);

    // With a handler: the bad password fails one entry, is forgotten, and the handler's answer
    // opens the next ones.
    {
        TZEV7ZIP z;
        z.ArchiveName = Win(P("e.7z"));
        z.Password = "bad";
        z.OutputFolder = Win(P("with"));
        int asked = 0;
        // The handler must be asked once: the first of the three entries fails with "bad", the
        // answer "right" is kept in Password, and the other two come out. Hence one error and two
        // files.
        z.OnPasswordRequest = [&](TZEVCompressor*, const QString&, bool header, QByteArray& pw, bool&) {
            EXPECT_FALSE(header);
            ++asked;
            pw = "right";
        };
        QList<int> codes;
        z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString&) { codes << code; };
        ASSERT_EQ(z.Extract(), 0);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(codes.size(), 1);
        // A wrong key decrypts to garbage. Depending on the bytes, the unpacking itself breaks or
        // the result fails its checksum, so either code is accepted.
        EXPECT_TRUE(codes.value(0) == 2 || codes.value(0) == 3);
        EXPECT_EQ(Tree(P("with")).size(), 2);
        EXPECT_EQ(z.Password, "right");
    }
    // Unattended: nobody can be asked, so the right password set for the run is kept for every
    // entry even after one entry failed.
    {
        WriteFile(P("src/four.txt"), "4");
        TZEV7ZIP z;
        z.ArchiveName = Win(P("e.7z"));
        z.Password = "right";
        z.Interactive = false;
        z.OutputFolder = Win(P("without"));
        ASSERT_EQ(z.Extract(), 0);
        EXPECT_EQ(Tree(P("without")).size(), 3);
        // The same unattended run with a bad password: every one of the three entries is tried and
        // reported, the password is left as it was set, and no partial file remains.
        z.Password = "bad";
        z.OutputFolder = Win(P("bad"));
        QList<int> codes;
        z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString&) { codes << code; };
        z.Extract();
        EXPECT_EQ(codes.size(), 3);
        EXPECT_EQ(z.Password, "bad");
        EXPECT_TRUE(Tree(P("bad")).isEmpty());
    }
}

TEST_F(SevenZipTest, HeaderPasswordAndReadability)
{
    WriteFile(P("src/s.txt"), "secret names");
    ASSERT_EQ(SevenZip({"a", "-bd", "-mhe=on", "-pright", "h.7z", "./src/*"}, Root).exitCode, 0);
    TZEV7ZIP z;
    z.ArchiveName = Win(P("h.7z"));
    z.Interactive = false;
    // Nobody answers: not opened, yet readable as an encrypted header.
    EXPECT_TRUE(z.IsArchiveReadable());
    EXPECT_TRUE(z.HeaderPasswordRequested);
    // A wrong password set: the archive cannot be opened, so it is not readable.
    z.Password = "wrong";
    EXPECT_FALSE(z.IsArchiveReadable());
    QList<int> codes;
    z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString&) { codes << code; };
    // A header that cannot be deciphered fails the whole open, so there is a single code 1 and not
    // one error for each entry as with data encryption.
    EXPECT_EQ(z.ListFiles(QString(), nullptr), 1);
    EXPECT_EQ(codes, QList<int>{1});
    z.Password = "right";
    EXPECT_TRUE(z.IsArchiveReadable());
    // The header password comes from the handler when none is set.
    TZEV7ZIP h;
    h.ArchiveName = z.ArchiveName;
    QStringList asked;
    h.OnPasswordRequest = [&](TZEVCompressor*, const QString& name, bool header, QByteArray& pw, bool&) {
        EXPECT_TRUE(header);
        // The handler is told the archive's name exactly as ArchiveName holds it, as no entry name
        // is known before the header is read.
        asked << name;
        pw = "right";
    };
    ASSERT_EQ(h.ListFiles(QString(), nullptr), 0);
    EXPECT_EQ(h.FileCount, 1);
    EXPECT_EQ(asked, QStringList{z.ArchiveName});
    // A damaged archive written with a password is not readable.
    QByteArray bytes = ReadFile(P("h.7z"));
    // A 7z file keeps its header information at the end, so a byte 10 from the end hits that and
    // not the packed data. XOR with a value other than zero always changes the byte. The password
    // is right again below, so the damage alone must make the archive unreadable.
    bytes[bytes.size() - 10] = char(bytes[bytes.size() - 10] ^ 0x55);
    WriteFile(P("h.7z"), bytes);
    z.Password = "right";
    EXPECT_FALSE(z.IsArchiveReadable());
}

TEST_F(SevenZipTest, StoredNamesLeavingTheOutputFolderAreRefused)
{
    WriteFile(P("src/x.txt"), "escape");
    WriteFile(P("src/ok.txt"), "fine");
    TZEV7ZIP z;
    z.ArchiveName = Win(P("evil.7z"));
    z.FileList = {Win(P("src/x.txt")), Win(P("src/ok.txt"))};
    z.BaseFolder = Win(P("src"));
    // Uses the rename hook to build the hostile archive: x.txt is stored as "..\x", which the
    // program lists as "../x".
    z.OnStoreName = [](TZEVCustom7ZIP*, QString& name) {
        if (name == "x.txt")
            name = "..\\x";
    };
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_TRUE(SevenZip({"l", "-slt", "-p", P("evil.7z")}).out.contains("Path = ../x"));
    TZEV7ZIP r;
    r.ArchiveName = z.ArchiveName;
    // Two levels deep on purpose: "..\x" would land in out/x, still inside the temporary folder,
    // where the test can look for it.
    r.OutputFolder = Win(P("out/in"));
    QStringList refused;
    r.OnFileCreateError = [&](TZEVCustom7ZIP*, const QString& name, int64_t) { refused << name; };
    // A refused entry does not fail the run. It is reported through OnFileCreateError and leaves
    // 11, "Could not create file", in LastErrorCode, while ok.txt is still extracted.
    ASSERT_EQ(r.Extract(), 0);
    EXPECT_EQ(refused, QStringList{"..\\x"});
    EXPECT_FALSE(QFileInfo::exists(P("out/x")));
    EXPECT_EQ(ReadFile(P("out/in/ok.txt")), "fine");
    EXPECT_EQ(r.LastErrorCode, 11);
}

TEST_F(SevenZipTest, CrcErrorKeepsTheOldFile)
{
    WriteFile(P("src/data.txt"), QByteArray(4000, 'n'));
    // Stored without compression, so the contents stand in the archive as they are and can be
    // found and changed there; the header is left uncompressed as well.
    ASSERT_EQ(SevenZip({"a", "-bd", "-mx=0", "-mhc=off", "c.7z", "./src/data.txt"}, Root).exitCode, 0);
    QByteArray bytes = ReadFile(P("c.7z"));
    // A run of 100 equal letters occurs in the stored data and not in the header. Changing the
    // byte 50 further on stays within the 4000 bytes of data, so the structure remains valid and
    // just the checksum is wrong.
    const qsizetype at = bytes.indexOf(QByteArray(100, 'n'));
    ASSERT_GT(at, 0);
    bytes[at + 50] = 'X';
    WriteFile(P("c.7z"), bytes);
    WriteFile(P("out/data.txt"), "the old file");
    TZEV7ZIP z;
    z.ArchiveName = Win(P("c.7z"));
    z.OutputFolder = Win(P("out"));
    z.ExtractFlags = 2; // overwrite without asking
    QList<int> codes;
    z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString&) { codes << code; };
    z.Extract();
    EXPECT_EQ(codes, QList<int>{3});
    EXPECT_EQ(ReadFile(P("out/data.txt")), "the old file");
    // Hidden files are listed too, so a temporary left behind by the failed extraction would show
    // up here.
    EXPECT_EQ(QDir(P("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"data.txt"});
}

TEST_F(SevenZipTest, CancelFromAnotherThreadLeavesNoHalfFile)
{
    // 40 << 20 is 41943040 bytes, large enough for progress to be reported while most of the data
    // is still to come.
    WriteFile(P("src/big.bin"), RandomBytes(40 << 20, 9));
    ASSERT_EQ(SevenZip({"a", "-bd", "-mx=1", "big.7z", "./src/big.bin"}, Root).exitCode, 0);
    TZEV7ZIP z;
    z.ArchiveName = Win(P("big.7z"));
    z.OutputFolder = Win(P("out"));
    QList<int> codes;
    z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString&) { codes << code; };
    z.OnProgress = [&](TZEVCustom7ZIP* s, const QString&, int64_t done, int64_t) {
        // The callback waits for the thread to finish, so Abort must return without waiting for
        // the extraction; otherwise both would block. It may also be called several times, as
        // every further progress call starts another thread, yet code 6 is reported once.
        if (done > 0)
            std::thread([s] { s->Abort(); }).join();
    };
    EXPECT_NE(z.Extract(), 0);
    EXPECT_EQ(codes, QList<int>{6});
    EXPECT_TRUE(QDir(P("out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The request is cleared at the end of the run, so the same object can be used again.
    EXPECT_FALSE(z.StopRequested);

    // The same for a compression: the cancel is reported once and the answer is not 0.
    TZEV7ZIP c;
    c.ArchiveName = Win(P("again.7z"));
    c.FileList = {Win(P("src/big.bin"))};
    QList<int> ccodes;
    c.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString&) { ccodes << code; };
    c.OnFileBegin = [&](TZEVCustom7ZIP* s, const QString&, int64_t) { std::thread([s] { s->Abort(); }).join(); };
    EXPECT_NE(c.Compress(), 0);
    EXPECT_EQ(ccodes, QList<int>{6});
}

TEST_F(SevenZipTest, MissingSourcesAndNothingToAdd)
{
    WriteFile(P("src/here.txt"), "here");
    TZEV7ZIP z;
    z.ArchiveName = Win(P("m.7z"));
    z.FileList = {Win(P("src/here.txt")), Win(P("src/gone.txt"))};
    QStringList failed;
    // Stays connected for the second compression too, which is why the list is cleared before it.
    z.OnFileOpenError = [&](TZEVCustom7ZIP*, const QString& name, int64_t) { failed << name; };
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_EQ(failed, QStringList{Win(P("src/gone.txt"))});
    // Left out and said; the archive is sound.
    EXPECT_EQ(z.LastOSError, 0);

    // A file that disappears before the library reads it is reported and left out.
    WriteFile(P("src/vanishing.txt"), "soon gone");
    z.ArchiveName = Win(P("v.7z"));
    z.FileList = {Win(P("src/here.txt")), Win(P("src/vanishing.txt"))};
    failed.clear();
    // At this point the file has passed the first check of the sources but has not been read yet.
    // Deleting it here reproduces a file vanishing in between, which is a different path from the
    // one that was missing from the start.
    z.OnFileStart = [&](TZEVCustom7ZIP*, const QString& name, int64_t) {
        if (name.endsWith("vanishing.txt"))
            QFile::remove(P("src/vanishing.txt"));
    };
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_EQ(failed, QStringList{Win(P("src/vanishing.txt"))});
    const ProgramRun listed = SevenZip({"l", "-slt", "-p", P("v.7z")});
    EXPECT_EQ(SevenZip({"t", "-p", P("v.7z")}).exitCode, 0);
    EXPECT_TRUE(listed.out.contains("here.txt"));
    EXPECT_FALSE(listed.out.contains("vanishing.txt")) << listed.out.toStdString();
    z.OnFileStart = nullptr;

    z.FileList = {Win(P("src/gone.txt"))};
    z.ArchiveName = Win(P("none.7z"));
    QStringList errors;
    z.OnError = [&](TZEVCustom7ZIP*, int code, const QString&, const QString& text) {
        errors << QString::number(code) + ":" + text;
    };
    // Unlike one missing source among others, a list with nothing left to add is a failure: -1,
    // code 1, and no empty archive on disk.
    EXPECT_EQ(z.Compress(), -1);
    EXPECT_EQ(errors, QStringList{"1:No files to add."});
    EXPECT_FALSE(QFileInfo::exists(P("none.7z")));
}

TEST_F(SevenZipTest, MissingLibraryFailsEveryOperation)
{
    // The constructor does not throw when the library cannot be loaded; it keeps the reason in
    // LibraryError. The exception comes from each operation, so a caller can ask for the reason
    // first.
    TZEV7ZIP z(QStringLiteral("/nonexistent/7z.so"));
    EXPECT_TRUE(z.LibraryError().contains("/nonexistent/7z.so"));
    z.ArchiveName = Win(P("a.7z"));
    EXPECT_THROW(z.Compress(), E7zLibraryError);
    EXPECT_THROW(z.Extract(), E7zLibraryError);
    EXPECT_THROW(z.Test(), E7zLibraryError);
    EXPECT_THROW(z.ListFiles(QString(), nullptr), E7zLibraryError);
    EXPECT_THROW(z.IsArchiveReadable(), E7zLibraryError);
    // A bare file name would leave it to the system's search path which library gets loaded, so it
    // is refused.
    TZEV7ZIP relative(QStringLiteral("7z.so"));
    EXPECT_TRUE(relative.LibraryError().contains("not absolute"));
    // Libraries we cannot drive are refused with the reason.
    TZEV7ZIP wrong(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"));
    EXPECT_TRUE(wrong.LibraryError().contains("entry point")) << wrong.LibraryError().toStdString();
    // The fake library answers the interface-type query with its build-time number, here 1, and
    // the loader must name that number. The second fake leaves the answer empty, which must give
    // its own message and not count as type 0.
    TZEV7ZIP virtualDestructor(QStringLiteral(ZEVB_FAKE7Z_VIRTUAL));
    EXPECT_TRUE(virtualDestructor.LibraryError().contains("unsupported interface type 1"))
        << virtualDestructor.LibraryError().toStdString();
    EXPECT_THROW(virtualDestructor.ListFiles(QString(), nullptr), E7zLibraryError);
    TZEV7ZIP noType(QStringLiteral(ZEVB_FAKE7Z_NOTYPE));
    EXPECT_TRUE(noType.LibraryError().contains("does not report its interface type"))
        << noType.LibraryError().toStdString();
    // The real one passes every check.
    zevb::sevenzip::T7zLibrary real;
    EXPECT_TRUE(real.Loaded()) << real.LoadError().toStdString();
    // The upper 16 bits hold the major version, so 9 << 16 = 589824 is the smallest value that
    // passes.
    EXPECT_GE(real.Version() >> 16, 9u);
}

TEST_F(SevenZipTest, ErrorTexts)
{
    EXPECT_EQ(TZEVCustom7ZIP::ErrorText(0), "Success");
    EXPECT_EQ(TZEVCustom7ZIP::ErrorText(6), "User canceled operation");
    EXPECT_EQ(TZEVCustom7ZIP::ErrorText(8), "SFXModule error ( Not found )");
    EXPECT_EQ(TZEVCustom7ZIP::ErrorText(11), "Could not create file");
    // A code past the end of the table gives an empty text instead of failing.
    EXPECT_EQ(TZEVCustom7ZIP::ErrorText(12), "");
}

} // namespace

namespace {

TEST_F(SevenZipTest, DiskFullIsReportedAsError112)
{
    WriteFile(P("src/a.bin"), RandomBytes(200000, 5));
    TZEV7ZIP z;
    z.ArchiveName = "C:\\dev\\full"; // every write fails with "no space left"
    z.FileList = {Win(P("src/a.bin"))};
    EXPECT_NE(z.Compress(), 0);
    // 112 is the Windows number for a full disk. Linux reports the same condition as ENOSPC, which
    // is 28, so the back end has to translate it.
    EXPECT_EQ(z.LastOSError, 112);
}

TEST_F(SevenZipTest, PasswordOutsideWindows1252FromTheHandler)
{
    WriteFile(P("src/s.txt"), "cyrillic password");
    const QString password = QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
    ASSERT_EQ(SevenZip({"a", "-bd", "-mhe=on", "-p" + password, "c.7z", "./src/*"}, Root).exitCode, 0);
    TZEV7ZIP z;
    z.ArchiveName = Win(P("c.7z"));
    z.OnPasswordRequest = [&](TZEVCompressor*, const QString&, bool, QByteArray& pw, bool&) {
        // The handler answers in bytes while Password is text. Cyrillic letters do not exist in
        // Windows-1252, so the bytes are made by the helper, and Password must hold the original
        // text again afterwards.
        pw = ArchivePasswordBytes(password);
    };
    ASSERT_EQ(z.ListFiles(QString(), nullptr), 0);
    EXPECT_EQ(z.FileCount, 1);
    EXPECT_EQ(z.Password, password);
}

// Thousands of files with awkward names and links, written by ours, read by the program and by
// ours again.
TEST_F(SevenZipTest, ManyAwkwardNamesRoundTrip)
{
    QStringList sources;
    const QStringList stems = {"plain", "Case", "case", "colon:x", QString::fromUtf8("\xc3\xbcml\xc3\xa4ut"),
                               QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), "sp ace", ".hidden", "semi;colon",
                               QString::fromUtf8("\xf0\x9f\x98\x80 outside the basic plane")};
    for (int i = 0; i < 2000; ++i) {
        // For i = 13 this gives src/d13/colon:x-13.dat, as 13 % 10 picks the fourth stem, with
        // "13" written 14 times. The running number keeps every name unique. The selection further
        // down rebuilds the names with the same formula, so the two must change together.
        const QString rel = QStringLiteral("src/d%1/%2-%3.dat").arg(i % 40).arg(stems[i % stems.size()]).arg(i);
        WriteFile(P(rel), QByteArray::number(i).repeated(1 + i % 50));
        sources << Win(P(rel));
    }
    ASSERT_TRUE(QFile::link(P("src/d0/plain-0.dat"), P("src/link-to-file")));
    sources << Win(P("src/link-to-file"));
    TZEV7ZIP z;
    z.ArchiveName = Win(P("many.7z"));
    z.FileList = sources;
    z.BaseFolder = Win(P("src"));
    z.Solid = true;
    ASSERT_EQ(z.Compress(), 0);
    EXPECT_EQ(SevenZip({"t", "-p", P("many.7z")}).exitCode, 0);
    ASSERT_EQ(SevenZip({"x", "-p", "-o" + P("cli"), P("many.7z")}).exitCode, 0);
    // The link is stored as the file it leads to.
    QMap<QString, QByteArray> want = Tree(P("src"));
    EXPECT_EQ(Tree(P("cli")), want);
    TZEV7ZIP r;
    r.ArchiveName = z.ArchiveName;
    ASSERT_EQ(r.ListFiles(QString(), nullptr), 0);
    // 2000 files and the link, which counts as a file of its own.
    EXPECT_EQ(r.FileCount, 2001);
    // The listing has filled FileList; an empty list makes the extraction take the whole archive.
    r.FileList.clear();
    r.OutputFolder = Win(P("ours"));
    ASSERT_EQ(r.Extract(), 0);
    EXPECT_EQ(Tree(P("ours")), want);

    // A selection by stored name finds each selected entry, whatever its letters, and only those.
    TZEV7ZIP s;
    s.ArchiveName = z.ArchiveName;
    QMap<QString, QByteArray> selected;
    for (int i = 0; i < 2000; i += 7) {
        const QString rel = QStringLiteral("d%1/%2-%3.dat").arg(i % 40).arg(stems[i % stems.size()]).arg(i);
        // Works on a copy because replace changes the string in place, and rel is needed with
        // forward slashes as the key into the extracted tree.
        s.FileList << QString(rel).replace(QLatin1Char('/'), QLatin1Char('\\'));
        selected.insert(rel, want.value(rel));
    }
    s.OutputFolder = Win(P("selected"));
    ASSERT_EQ(s.Extract(), 0);
    // Both maps hold 286 files, for i = 0, 7, ... 1995, so a missed name and an extra one are both
    // noticed.
    EXPECT_EQ(Tree(P("selected")), selected);

    // The same names written by the program are read back as they were.
    ASSERT_EQ(SevenZip({"a", "-bd", "-l", "theirs.7z", "./src/*"}, Root).exitCode, 0);
    TZEV7ZIP t;
    t.ArchiveName = Win(P("theirs.7z"));
    t.OutputFolder = Win(P("from-theirs"));
    ASSERT_EQ(t.Extract(), 0);
    EXPECT_EQ(Tree(P("from-theirs")), want);
}

} // namespace

namespace {

// An extraction killed in the middle leaves the old file whole; the next extraction into the
// folder clears the dead run's temporary and puts the new file in place.
TEST_F(SevenZipTest, KilledExtractionKeepsTheOldFile)
{
    const QByteArray big = RandomBytes(12 << 20, 11);
    WriteFile(P("src/data.bin"), big);
    ASSERT_EQ(SevenZip({"a", "-bd", "-mx=1", "k.7z", "./src/data.bin"}, Root).exitCode, 0);
    WriteFile(P("out/data.bin"), "old contents");
    // The child writes one byte when it is in the middle of the extraction, so the parent kills it
    // at a known point and not after a guessed delay.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit and never returns from the test. Returning would run the
    // fixture's clean-up in the child and delete the temporary folder the parent still needs.
    if (pid == 0) {
        TZEV7ZIP z;
        z.ArchiveName = Win(P("k.7z"));
        z.OutputFolder = Win(P("out"));
        z.ExtractFlags = 2;
        z.OnProgress = [&](TZEVCustom7ZIP*, const QString&, int64_t done, int64_t) {
            // Progress counts what was read; the library may write from another thread, so
            // wait until the temporary is there too.
            if (done > (2 << 20) && QDir(P("out")).entryList(QDir::Files | QDir::Hidden).size() == 2) {
                (void)!::write(fds[1], "x", 1);
                ::pause();
            }
        };
        z.Extract();
        ::_exit(0);
    }
    ::close(fds[1]); // a child that ends without signalling ends the read
    char c = 0;
    // Blocks until the child signals, giving 1, or until it ends without doing so, giving 0. The
    // result is checked after the child has been killed and collected, so a failure leaves no
    // process behind.
    const ssize_t got = ::read(fds[0], &c, 1);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(ReadFile(P("out/data.bin")), "old contents");
    EXPECT_EQ(QDir(P("out")).entryList(QDir::Files | QDir::Hidden).size(), 2); // the file and a temporary

    TZEV7ZIP z;
    z.ArchiveName = Win(P("k.7z"));
    z.OutputFolder = Win(P("out"));
    z.ExtractFlags = 2;
    ASSERT_EQ(z.Extract(), 0);
    EXPECT_EQ(QDir(P("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"data.bin"});
    // Compared inside EXPECT_TRUE so that a mismatch does not print 12 MB of binary data.
    EXPECT_TRUE(ReadFile(P("out/data.bin")) == big);
}

} // namespace

namespace {

// A source that cannot be read: the locked-file handler may give a readable copy, stored under
// the source's name; without one the file is reported and left out. Run in a child without
// privileges, where a mode-000 file cannot be read.
TEST_F(SevenZipTest, LockedSourceReadFromTheCopyTheHandlerGives)
{
    ::chmod(QFile::encodeName(Root).constData(), 0755);
    WriteFile(P("src/locked.txt"), "the live file");
    WriteFile(P("src/open.txt"), "readable");
    WriteFile(P("snap.txt"), "the copy");
    ::chmod(QFile::encodeName(P("src")).constData(), 0755);
    ::chmod(QFile::encodeName(P("src/locked.txt")).constData(), 0);
    // The child creates the archives under another user, so it needs a folder anyone may write to.
    QDir().mkpath(P("pub"));
    ::chmod(QFile::encodeName(P("pub")).constData(), 0777);
    for (bool handler : {true, false}) {
        SCOPED_TRACE(handler ? "handler" : "none");
        const QString archive = P(handler ? "pub/with.7z" : "pub/without.7z");
        // A child for each case, as privileges given up by a process cannot be taken back, and the
        // parent still has to run the program and clean up.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The order is fixed: groups first and the user last, since after setuid the process
            // may no longer change its groups. When the test is not started as root, nothing has
            // to be dropped.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(100);
            TZEV7ZIP z;
            z.ArchiveName = Win(archive);
            z.FileList = {Win(P("src/locked.txt")), Win(P("src/open.txt"))};
            z.BaseFolder = Win(P("src"));
            QStringList failed;
            z.OnFileOpenError = [&](TZEVCustom7ZIP*, const QString& name, int64_t) { failed << name; };
            if (handler)
                z.OnLockedFile = [&](TZEVCustom7ZIP*, QString& name, bool&) { name = Win(P("snap.txt")); };
            // Test assertions in the child would not reach the parent, so the exit code carries
            // the result: 100 for privileges that could not be dropped, 101 for a failed
            // compression, 102 for an unexpected list of failed files.
            if (z.Compress() != 0)
                ::_exit(101);
            ::_exit(failed == (handler ? QStringList() : QStringList{Win(P("src/locked.txt"))}) ? 0 : 102);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit code has a meaning only if the child ended by itself; after a crash this check
        // reports it instead of a misleading number.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_EQ(SevenZip({"x", "-p", "-o" + P(handler ? "x-with" : "x-without"), archive}).exitCode, 0);
    }
    // The copy was read from snap.txt, yet the entry is called locked.txt: the handler's change of
    // name decides where the data comes from, not what it is stored as.
    EXPECT_EQ(ReadFile(P("x-with/locked.txt")), "the copy");
    EXPECT_EQ(ReadFile(P("x-with/open.txt")), "readable");
    EXPECT_EQ(Tree(P("x-without")).keys(), QStringList{"open.txt"});
}

} // namespace

} // namespace archivers_7zip_test
