/*
 * Drives TZipArchiver end to end on files in a temporary folder and compares the results with the
 * source tree and with what unzip, 7z, zip and Python's zipfile make of the same archives. Many
 * tests go through the fixture's Archive and ExtractAll; others use the archiver directly, collect
 * failures of single entries in a FailureLog and read thrown errors through NativeErrorOf. File
 * name, base folder and masks are set before an operation runs, and the masks stay in force for
 * the next one. The external programs have to be installed, and a few tests skip themselves where
 * the system lacks the rights they need.
 */
#include "ziparchiver.h"
#include "zacrypto.h"
#include "zapaths.h"
#include "zarecords.h"
#include "ziptestutil.h"

#include "platform/dostime.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QProcess>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ziparchiver_test {

using namespace zevb::zip;
using ziptest::FailureLog;
using ziptest::NativeErrorOf;
using ziptest::Noise;
using ziptest::Text;
using ziptest::Tree;
using ziptest::ReadFile;
using ziptest::RunTool;
using ziptest::WriteFile;
using ziptest::Win;

namespace {


// Shares the source tree and the two round-trip helpers among the tests. Both helpers use a new
// TZipArchiver for each call and close it before they return, so what a test checks afterwards has
// gone through the file and not through state an archiver still held in memory.
class ZipArchiverTest : public ziptest::FolderTest {
protected:
    // A folder of mixed files.
    void MakeSource()
    {
        // Text that shrinks, noise that does not, an empty file, two folder levels and a name
        // without an extension. Other tests count on exactly this set, for example on six files in
        // all and on four entries left once docs is deleted, so a file added here changes their
        // numbers.
        Put("src/readme.txt", Text(20000));
        Put("src/noise.bin", Noise(300000, 1));
        Put("src/empty.dat", QByteArray());
        Put("src/docs/a.txt", Text(5000));
        Put("src/docs/deep/b.log", Text(70000));
        Put("src/Makefile", "all:\n\ttrue\n");
    }
    // Archives src/ into the archive with the settings given.
    void Archive(const QString& zip, const std::function<void(TZipArchiver&)>& setup = {})
    {
        // AddFiles needs no OpenArchive before it. If the archive is already there its entries
        // stay and the new ones are merged in, so a test that wants a fresh archive has to remove
        // the file first.
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("src")));
        // This mask takes names without a dot as well, so Makefile is archived too. The setup runs
        // after it and can replace the list, not just add to it.
        a.FileMasks() << "*.*";
        if (setup)
            setup(a);
        a.AddFiles();
        a.CloseArchive();
    }
    // Extracts all entries below the folder and returns what the folder then holds, as relative
    // name to content, ready to be compared with the Tree of a source. The folder is not emptied
    // first, so each call needs a target of its own; files of an earlier call would appear in the
    // map.
    QMap<QString, QByteArray> ExtractAll(const QString& zip, const QString& to, const QByteArray& password = {})
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetPassword(password);
        a.SetBaseDir(Win(to));
        a.FileMasks() << "*";
        a.OpenArchive();
        a.ExtractFiles();
        a.CloseArchive();
        return Tree(to);
    }
};

// Data piped into 7z without a name: the entry is read under its archive's name less the
// extension and extracted as that file; files added to the archive leave it nameless in the
// directory and the local header, as the other tool reads it.
TEST_F(ZipArchiverTest, EntryStoredWithoutANameTakesItsArchivesName)
{
    MakeSource();
    const QString zip = P("dump.zip");
    Put("data.txt", "piped in");
    QProcess pack;
    pack.setStandardInputFile(P("data.txt"));
    pack.start("7z", {"a", "-bd", "-y", "-tzip", "-si", zip});
    ASSERT_TRUE(pack.waitForFinished(60000));
    ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().constData();
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.OpenArchive();
        ASSERT_EQ(a.EntryCount(), 1);
        EXPECT_EQ(a.Entry(0).EntryName, "dump");
        a.CloseArchive();
    }
    EXPECT_EQ(ExtractAll(zip, P("out")), (QMap<QString, QByteArray>{{"dump", "piped in"}}));
    // The mask list is replaced, so only readme.txt is added. The nameless entry is old data that
    // this update has to carry over.
    Archive(zip, [](TZipArchiver& a) { a.FileMasks() = QStringList{"readme.txt"}; });
    // Python prints the names as they are stored. The empty string shows that "dump" was supplied
    // on reading and not written back by the update, and None is testzip finding no bad entry.
    const ziptest::ToolRun names = RunTool("/usr/bin/python3", {"-c", "import sys, zipfile\n"
                                                             "z = zipfile.ZipFile(sys.argv[1])\n"
                                                             "print([i.filename for i in z.infolist()])\n"
                                                             "print(z.testzip())\n",
                                                       zip});
    EXPECT_EQ(names.exitCode, 0) << names.output.constData();
    EXPECT_EQ(names.output, "['', 'readme.txt']\nNone\n");
    EXPECT_EQ(RunTool("7z", {"t", zip}).exitCode, 0);
    EXPECT_EQ(ExtractAll(zip, P("again")),
              (QMap<QString, QByteArray>{{"dump", "piped in"}, {"readme.txt", ReadFile(P("src/readme.txt"))}}));
}

TEST_F(ZipArchiverTest, PropertiesAndDefaults)
{
    TZipArchiver a;
    EXPECT_EQ(a.Zip64Mode(), zmDisabled);
    EXPECT_EQ(a.CompressionMode(), 1);
    EXPECT_EQ(a.CurrentVersion(), "1.05 ");
    // The setter accepts the call but changes nothing.
    a.SetCurrentVersion("9");
    EXPECT_EQ(a.CurrentVersion(), "1.05 ");
    // A mode of 10 is refused with code 5, and the mode that was in force stays.
    EXPECT_EQ(NativeErrorOf([&] { a.SetCompressionMode(10); }), 5);
    EXPECT_EQ(a.CompressionMode(), 1);
    // Level and mode are two views of one setting: clNormal gives mode 6, and mode 8 reads back as
    // clMax.
    a.SetCompressionLevel(clNormal);
    EXPECT_EQ(a.CompressionMode(), 6);
    a.SetCompressionMode(8);
    EXPECT_EQ(a.CompressionLevel(), clMax);

    // The password first, then the method; a password set later resets an AES method.
    TZipArchiver b;
    // Setting a password where there was none puts the method back to caPkzipClassic, so b loses
    // its AES choice. c already had a password when the second one was set, and replacing it keeps
    // AES-256. Code that wants AES therefore sets the first password before the method.
    b.SetEncryptionMethod(caAES_256);
    b.SetPassword("pw");
    EXPECT_EQ(b.EncryptionMethod(), caPkzipClassic);
    TZipArchiver c;
    c.SetPassword("pw");
    c.SetEncryptionMethod(caAES_256);
    c.SetPassword("other");
    EXPECT_EQ(c.EncryptionMethod(), caAES_256);
}

TEST_F(ZipArchiverTest, OpenCreateCloseAndChecks)
{
    TZipArchiver a;
    // Three refusals with a code each: no file name (9), a file that does not exist opened for
    // reading only (12), and a question about the entries while nothing is open (13).
    EXPECT_EQ(NativeErrorOf([&] { a.OpenArchive(); }), 9);
    a.SetFileName(Win(P("missing.zip")));
    EXPECT_EQ(NativeErrorOf([&] { a.OpenArchiveWithMode(fmOpenRead | fmShareDenyNone); }), 12);
    EXPECT_EQ(NativeErrorOf([&] { a.GetFileCount(); }), 13);
    // A missing file is created; closed unwritten it holds the end record only.
    a.OpenArchive();
    EXPECT_TRUE(a.IsOpen());
    // Spanning has to be chosen before the archive is opened; while it is open the setter throws.
    EXPECT_THROW(a.SetSpanningMode(smSplitting), std::logic_error);
    a.BeginUpdate();
    TZAArchiveItem item;
    // Testing is refused inside an update, with code 26. The update is then cancelled, so the
    // close below has nothing to commit.
    EXPECT_EQ(NativeErrorOf([&] { a.TestFiles(); }), 26);
    a.CancelUpdate();
    a.CloseArchive();
    // The end record is 22 bytes long when the archive comment is empty.
    EXPECT_EQ(QFileInfo(P("missing.zip")).size(), 22);
    EXPECT_EQ(RunTool("unzip", {"-t", P("missing.zip")}).exitCode, 1); // empty archive warning only

    // In memory: only "create".
    TZipArchiver m;
    m.SetInMemory(true);
    EXPECT_EQ(NativeErrorOf([&] { m.OpenArchiveWithMode(fmOpenReadWrite); }), 28);
}

TEST_F(ZipArchiverTest, FolderArchivePassesCheckersAndExtracts)
{
    MakeSource();
    const QString zip = P("out.zip");
    Archive(zip, [](TZipArchiver& a) {
        a.SetCompressionMode(6);
        a.NoCompressionMasks() << "*.bin";
    });
    EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0) << RunTool("unzip", {"-t", zip}).output.constData();
    // The password on the command line keeps 7z from stopping to ask for one at the terminal,
    // which would hang the test if an entry were wrongly marked as encrypted.
    EXPECT_EQ(RunTool("7z", {"t", "-pnone", zip}).exitCode, 0);
    EXPECT_EQ(RunTool("/usr/bin/python3", {"-m", "zipfile", "-t", zip}).exitCode, 0);

    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    // GetFileCount leaves folder entries out, so it gives 6 although docs/ is an entry as well.
    // The loop below runs to EntryCount, which includes them.
    EXPECT_EQ(a.GetFileCount(), 6);
    // Looked up by name, so that the checks do not depend on the order in which the folder was
    // searched.
    QMap<QString, TDirItem> byName;
    for (int i = 0; i < a.EntryCount(); ++i)
        byName[a.Entry(i).EntryName] = a.Entry(i);
    ASSERT_TRUE(byName.contains("docs/"));
    EXPECT_TRUE(byName["docs/"].IsFolder());
    EXPECT_EQ(byName["noise.bin"].Method, 0);       // no-compression mask
    EXPECT_EQ(byName["readme.txt"].Method, 8);
    EXPECT_EQ(byName["empty.dat"].Method, 0);       // empty source is stored
    a.CloseArchive();

    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));
    // Info-ZIP sees the same content.
    RunTool("unzip", {"-q", zip, "-d", P("u")});
    // The exit code of the unzip call is not looked at; a failed run shows here as files that are
    // absent.
    EXPECT_EQ(Tree(P("u")), Tree(P("src")));
}

TEST_F(ZipArchiverTest, EncryptionBothWays)
{
    MakeSource();
    struct Case {
        const char* name;
        TZACryptoAlgorithm method;
    };
    for (const Case& c : {Case{"pk", caPkzipClassic}, Case{"aes128", caAES_128}, Case{"aes192", caAES_192},
                          Case{"aes256", caAES_256}}) {
        SCOPED_TRACE(c.name);
        const QString zip = P(QString("%1.zip").arg(c.name));
        Archive(zip, [&](TZipArchiver& a) {
            // Password before method: the first password set puts the method back to
            // caPkzipClassic, which would turn the three AES cases into the first case again.
            a.SetPassword("s3cret");
            a.SetEncryptionMethod(c.method);
            a.SetCompressionMode(6);
        });
        EXPECT_EQ(RunTool("7z", {"t", "-ps3cret", zip}).exitCode, 0);
        // Has to fail, or the entries would only be marked as encrypted.
        EXPECT_NE(RunTool("7z", {"t", "-pwrong", zip}).exitCode, 0);
        // Info-ZIP's unzip and Python's zipfile decrypt the classic PKWARE method but not AES, so
        // they can check just this case.
        if (c.method == caPkzipClassic) {
            EXPECT_EQ(RunTool("unzip", {"-t", "-P", "s3cret", zip}).exitCode, 0);
            const QString py = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nz.setpassword(b's3cret')\n"
                               "sys.exit(0 if z.testzip() is None else 1)";
            EXPECT_EQ(RunTool("/usr/bin/python3", {"-c", py, zip}).exitCode, 0);
        }
        EXPECT_EQ(ExtractAll(zip, P(QString("x-%1").arg(c.name)), "s3cret"), Tree(P("src")));

        // A wrong password with SkipFile from the event: nothing written, no failure.
        TZipArchiver r;
        r.SetFileName(Win(zip));
        r.SetPassword("wrong");
        r.SetBaseDir(Win(P(QString("w-%1").arg(c.name))));
        r.FileMasks() << "*";
        int asked = 0;
        r.OnPassword = [&](TZABaseArchiver*, const QString&, QByteArray&, bool& skip) {
            ++asked;
            skip = true;
        };
        FailureLog failures;
        failures.Attach(r);
        r.OpenArchive();
        r.ExtractFiles();
        // Every file, the empty one too. A wrong password that the one-byte PKWARE check lets
        // through is asked for once its data fails. The empty file has no data to fail: under
        // such a password (one in 256) it is written, empty as it was stored, without a question.
        QMap<QString, QByteArray> written = Tree(P(QString("w-%1").arg(c.name)));
        const bool emptyThrough = c.method == caPkzipClassic && written.contains("empty.dat");
        if (emptyThrough) {
            // take also removes the file from the map, so the check at the end still demands that
            // nothing else was written.
            EXPECT_EQ(written.take("empty.dat"), QByteArray());
        }
        EXPECT_EQ(asked, emptyThrough ? 5 : 6);
        EXPECT_TRUE(failures.entries.isEmpty());
        EXPECT_TRUE(written.isEmpty());
    }
}

// About one wrong password in 256 passes the PKWARE header's check byte. Its data then fails: the
// password is asked for again and the entry starts over, into a file or a stream; the same
// password given again is the damage it then is.
TEST_F(ZipArchiverTest, WrongPasswordThatPassesTheHeaderCheckIsAskedForAgain)
{
    const QByteArray content = Text(40000);
    Put("src/one.txt", content);
    const QString zip = P("one.zip");
    Archive(zip, [](TZipArchiver& a) {
        a.SetPassword("right");
        a.SetEncryptionMethod(caPkzipClassic);
        a.SetCompressionMode(6);
    });
    // A wrong password the entry's check byte accepts, found from the local header.
    const QByteArray raw = ReadFile(zip);
    ASSERT_GT(raw.size(), 42);
    // Little-endian reads from the raw archive. The cast to uint8_t matters: QByteArray holds
    // char, and where that is signed a byte of 0x80 or more would spread ones over the high half
    // of the result.
    const auto u16 = [&](int at) { return uint16_t(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8); };
    const auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    // The archive has one entry, so its local header starts at offset 0: flags at 6, time at 10,
    // date at 12, CRC at 14, name length at 26, length of the extra field at 28. The encryption
    // header follows the 30 fixed bytes, the name and the extra field; with "one.txt" and no extra
    // field that is 30 + 7 + 0 = 37.
    const uint16_t flags = u16(6);
    const uint32_t dosTime = uint32_t(u16(12)) << 16 | u16(10);
    const uint32_t crc = u32(14);
    const int headerAt = 30 + u16(26) + u16(28);
    QByteArray wrong;
    // About one candidate in 256 is accepted, so the loop normally ends after a few hundred tries.
    // The limit only turns an endless search into a failed assertion.
    for (int n = 0; n < 100000 && wrong.isEmpty(); ++n) {
        const QByteArray candidate = "wrong" + QByteArray::number(n);
        uint8_t header[PkHeaderSize];
        // The header is decrypted in place, so each candidate has to start from a fresh copy of
        // the stored bytes.
        std::memcpy(header, raw.constData() + headerAt, PkHeaderSize);
        TZAPkKeys keys;
        PkInitKeysAndDecryptHeader(keys, candidate, header);
        if (PkHeaderMatches(header, flags, crc, dosTime))
            wrong = candidate;
    }
    ASSERT_FALSE(wrong.isEmpty());

    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "file" : "stream");
        const QString out = P(toFile ? "x-file" : "x-stream");
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetPassword(wrong);
        a.SetBaseDir(Win(out));
        a.FileMasks() << "*";
        QList<QByteArray> offered;
        // The refused password arrives in the reference, and what the handler leaves there is
        // tried next. Recording it first shows which password the question was about.
        a.OnPassword = [&](TZABaseArchiver*, const QString&, QByteArray& password, bool&) {
            offered << password;
            password = "right";
        };
        FailureLog failures;
        failures.Attach(a);
        a.OpenArchive();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (toFile)
            a.ExtractFiles();
        else
            a.ExtractToStream("one.txt", &buffer);
        a.CloseArchive();
        // Exactly one question, and it carried the wrong password; the answer then served the
        // whole entry.
        EXPECT_EQ(offered, QList<QByteArray>{wrong});
        EXPECT_TRUE(failures.entries.isEmpty());
        // The content must be there once and from its start: whatever the wrong keys produced
        // before the data failed has to be gone from the file or the buffer.
        EXPECT_EQ(toFile ? ReadFile(out + "/one.txt") : buffer.data(), content);
        // Hidden files are listed too, so a temporary file left over from the first try would be
        // noticed. Extraction into a stream must leave nothing in the folder.
        EXPECT_EQ(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  toFile ? QStringList{"one.txt"} : QStringList{});
    }

    // The same wrong password again: the entry fails as damaged, asked once, nothing written.
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.SetPassword(wrong);
    a.SetBaseDir(Win(P("x-same")));
    a.FileMasks() << "*";
    int asked = 0;
    // Leaving the password untouched counts as giving the same one again. The entry then fails
    // with code 8 and there is no second question.
    a.OnPassword = [&](TZABaseArchiver*, const QString&, QByteArray&, bool&) { ++asked; };
    FailureLog failures;
    failures.Attach(a);
    a.OpenArchive();
    a.ExtractFiles();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(failures.entries.size(), 1);
    EXPECT_EQ(failures.entries[0].second, 8);
    EXPECT_TRUE(Tree(P("x-same")).isEmpty());
}

TEST_F(ZipArchiverTest, ForeignArchivesExtract)
{
    MakeSource();
    const QMap<QString, QByteArray> want = Tree(P("src"));
    struct Tool {
        const char* name;
        QString program;
        QStringList args;
        QByteArray password;
    };
    // Each tool runs inside src, so its names are relative to it like the keys of want; the Python
    // script cuts the leading "./" off with [2:] for the same reason. Python has no password here
    // because zipfile cannot write encrypted entries.
    const QList<Tool> tools = {
        {"zip-e", "zip", {"-q", "-r", "-P", "pw", P("zip-e.zip"), "."}, "pw"},
        {"7z-aes", "7z", {"a", "-tzip", "-mem=AES256", "-ppw", P("7z-aes.zip"), "."}, "pw"},
        {"7z-zipcrypto", "7z", {"a", "-tzip", "-mx=9", "-ppw", P("7z-zipcrypto.zip"), "."}, "pw"},
        {"python",
         "/usr/bin/python3",
         {"-c",
          "import zipfile,os,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
          "for d,_,fs in os.walk('.'):\n for f in fs:\n  p=os.path.join(d,f)[2:]\n"
          "  z.write(p,p,zipfile.ZIP_STORED if f.endswith('.bin') else zipfile.ZIP_DEFLATED)\nz.close()",
          P("python.zip")},
         {}},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        QProcess p;
        p.setWorkingDirectory(P("src"));
        p.start(t.program, t.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        const QString zip = P(QString(t.name) + ".zip");
        EXPECT_EQ(ExtractAll(zip, P(QString("x-") + t.name), t.password), want);

        // Rewritten by us: the first entry deleted, so every other one (data descriptors of the
        // other tools included) is copied to its new place.
        TZipArchiver u;
        u.SetFileName(Win(zip));
        u.OpenArchive();
        const QString first = u.Entry(0).EntryName;
        // Entry names hold forward slashes; the mask is given in the backslash form. Without a
        // wildcard it selects this one entry.
        u.FileMasks() << BackslashedName(first);
        u.DeleteFiles();
        u.CloseArchive();
        // A bare -p makes 7z ask for the password, so the archive without encryption gets a word
        // that is never used.
        const QString password = QString::fromLatin1(t.password.isEmpty() ? QByteArray("none") : t.password);
        EXPECT_EQ(RunTool("7z", {"t", "-p" + password, zip}).exitCode, 0);
        QMap<QString, QByteArray> rest = want;
        // The map holds files only. Should the first entry be a folder, this removes nothing, and
        // every file has to be there after the rewrite.
        rest.remove(first);
        EXPECT_EQ(ExtractAll(zip, P(QString("y-") + t.name), t.password), rest);
    }
}

// Zip64 archives of other writers: sizes held only in the Zip64 field behind 0xFFFFFFFF
// placeholders (in the directory as a writer puts them past 4 GiB, with the limit lowered so
// small entries take that form) open without the repair flag and extract byte for byte.
TEST_F(ZipArchiverTest, Zip64PlaceholdersOfOtherWritersOpenWithoutRepair)
{
    MakeSource();
    const QMap<QString, QByteArray> want = Tree(P("src"));
    // With the limit at 16, Python treats each size above 16 bytes as too large for the 32-bit
    // field of the directory. force_zip64 asks for the Zip64 form in the local header too, where
    // the size is not yet known when the header is written.
    const QString python = QStringLiteral(
        "import zipfile,os,sys\nzipfile.ZIP64_LIMIT=16\n"
        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
        " for d,_,fs in os.walk('.'):\n  for f in fs:\n   p=os.path.join(d,f)[2:]\n"
        "   i=zipfile.ZipInfo(p)\n"
        "   i.compress_type=zipfile.ZIP_STORED if f.endswith('.bin') else zipfile.ZIP_DEFLATED\n"
        "   with open(p,'rb') as s, z.open(i,'w',force_zip64=True) as o:\n    o.write(s.read())\n");
    struct Maker {
        const char* name;
        QString program;
        QStringList args;
    };
    // The -fz switch makes Info-ZIP write Zip64 fields whatever the size of the entry.
    const QList<Maker> makers = {
        {"python64", "/usr/bin/python3", {"-c", python, P("python64.zip")}},
        {"zip-fz", "zip", {"-q", "-r", "-fz", P("zip-fz.zip"), "."}},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.name);
        const QString zip = P(QString(m.name) + ".zip");
        ASSERT_EQ(RunTool(m.program, m.args, P("src")).exitCode, 0);
        // Another reader accepts the archive first, so that a failure further down points to the
        // reading here and not to the tool that made the file.
        ASSERT_EQ(RunTool("unzip", {"-tq", zip}).exitCode, 0);
        TZipArchiver a;
        a.SetFileName(Win(zip));
        // With rebuilding off, the success below means that the directory was accepted as it
        // stands and was not put together again from the local headers.
        a.SetRebuildDamaged(false);
        EXPECT_TRUE(a.IsValidArchiveFile());
        a.OpenArchive();
        // UncompressedSize keeps the raw 32-bit field of the directory, where a placeholder reads
        // as 0xFFFFFFFF. At least one entry must show it, or the archive would not contain the
        // case this test is about.
        bool placeholders = false;
        for (int i = 0; i < a.EntryCount(); ++i)
            placeholders = placeholders || a.Entry(i).UncompressedSize == 0xFFFFFFFFu;
        EXPECT_TRUE(placeholders);
        a.SetBaseDir(Win(P(QString("x-") + m.name)));
        a.FileMasks() << "*";
        a.ExtractFiles();
        a.CloseArchive();
        EXPECT_EQ(Tree(P(QString("x-") + m.name)), want);
    }
}

TEST_F(ZipArchiverTest, OverwriteModesWhenAdding)
{
    const QString zip = P("o.zip");
    // Gives f.txt new content and a new time, then adds it to the same archive, so each call meets
    // the entry that the calls before it left behind. Content alone would not do: the time is what
    // omIfNewer and omIfOlder go by.
    auto add = [&](const QByteArray& data, TZAOverwriteMode mode, const QDateTime& when) {
        Put("src/f.txt", data);
        QFile f(P("src/f.txt"));
        // setFileTime works on an open file only. It comes after the content is written, since
        // writing would move the time to now.
        f.open(QIODevice::ReadWrite);
        f.setFileTime(when, QFileDevice::FileModificationTime);
        f.close();
        Archive(zip, [&](TZipArchiver& a) { a.Options().OverwriteMode = mode; });
    };
    auto content = [&] {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.OpenArchive();
        // Replacing must not leave a second entry with the same name.
        EXPECT_EQ(a.EntryCount(), 1);
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        a.ExtractToStream("f.txt", &out);
        return out.data();
    };
    const QDateTime t0 = QDateTime::currentDateTime().addDays(-10);
    add("first", omAlways, t0);
    add("second", omAlways, t0);
    EXPECT_EQ(content(), "second");
    // The file is a day newer than the entry, so it can only be the mode that keeps it out.
    add("third", omNever, t0.addDays(1));
    EXPECT_EQ(content(), "second");
    // Both modes look at the file's time against the entry's. One day before t0 is not newer and
    // is refused. Two days after t0 is taken, and the entry now carries that time. Three days
    // before t0 is older than it, so omIfOlder takes the last one.
    add("older", omIfNewer, t0.addDays(-1));
    EXPECT_EQ(content(), "second");
    add("newer", omIfNewer, t0.addDays(2));
    EXPECT_EQ(content(), "newer");
    add("older2", omIfOlder, t0.addDays(-3));
    EXPECT_EQ(content(), "older2");
}

TEST_F(ZipArchiverTest, AddFromStreamPositionsAndDates)
{
    QBuffer source;
    source.setData("0123456789abcdef");
    source.open(QIODevice::ReadOnly);
    source.seek(8);
    TZipArchiver a;
    a.SetInMemory(true);
    a.OpenArchive();
    // A count of 0 takes the whole stream, wherever it stands. The position is put back
    // afterwards, which is why it is 8 again below.
    a.AddFromStream("dir\\whole.txt", &source, 0, 0x20, 0, 0, false); // from the middle: the whole stream
    EXPECT_EQ(source.pos(), 8);
    a.AddFromStream("part.txt", &source, 0, 0x20, 4, 10, true);       // 4 bytes from 10
    // DOS times count in steps of two seconds, so the time needs an even second to come back
    // unchanged.
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 10));
    a.AddFromStream("dated.txt", &source, zevb::platform::DateTimeToTDateTime(when), 0x21, 0, 0, true);
    auto get = [&](const QString& name) {
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        a.ExtractToStream(name, &out);
        return out.data();
    };
    EXPECT_EQ(get("dir/whole.txt"), "0123456789abcdef");
    EXPECT_EQ(get("part.txt"), "abcd");
    // A date of 0 is stored as zero date and time; the current time is not put in its place.
    EXPECT_EQ(a.Entry(0).ModDate, 0);
    EXPECT_EQ(a.Entry(0).ModTime, 0);
    // In the packed DOS form the date is the high 16 bits and the time the low 16.
    EXPECT_EQ(zevb::platform::DosToDateTime(uint32_t(a.Entry(2).ModDate) << 16 | a.Entry(2).ModTime), when);
    EXPECT_EQ(a.Entry(2).ExternalAttributes, 0x21u);
    EXPECT_EQ(NativeErrorOf([&] { get("nothere"); }), 15);

    // Sizes at the edges of the 1 MiB pieces of the read pipeline, deflated and stored.
    for (const int level : {6, 0}) {
        a.SetCompressionMode(level);
        // One byte less than a piece, exactly one, exactly two, and two pieces plus one byte. The
        // odd sizes get text, which shrinks, and the even ones noise, which does not. All share
        // one name, so each round also replaces the entry of the round before.
        for (const int size : {(1 << 20) - 1, 1 << 20, 2 << 20, (2 << 20) + 1}) {
            QBuffer piece;
            piece.setData(size % 2 ? Text(size) : Noise(size, uint32_t(size)));
            piece.open(QIODevice::ReadOnly);
            a.AddFromStream("edge.txt", &piece, 0, 0x20);
            EXPECT_EQ(get("edge.txt"), piece.data()) << level << " " << size;
        }
    }
}

TEST_F(ZipArchiverTest, CallerStreamAndMemoryImage)
{
    QBuffer image;
    image.open(QIODevice::ReadWrite);
    {
        TZipArchiver a;
        // With true the stream is made into a new archive at once: it holds the 22-byte end record
        // before an entry is added.
        a.OpenArchiveStream(&image, true);
        EXPECT_EQ(image.size(), 22);
        QBuffer src;
        src.setData(Text(100000));
        src.open(QIODevice::ReadOnly);
        a.AddFromStream("t.txt", &src, 0, 0x20);
        a.CloseArchive();
    }
    const QString zip = P("img.zip");
    WriteFile(zip, image.data());
    EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
    TZipArchiver b;
    // The stream is the same buffer, still open, although the first archiver has closed the
    // archive and gone out of scope: it stays the caller's. With false its content is opened as an
    // existing archive.
    b.OpenArchiveStream(&image, false);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    b.ExtractToStream("t.txt", &out);
    EXPECT_EQ(out.data(), Text(100000));

    // An in-memory archive written to its file when switched off.
    TZipArchiver m;
    m.SetInMemory(true);
    m.OpenArchive();
    m.AddFromStream("m.txt", &out, 0, 0x20);
    m.SetFileName(Win(P("mem.zip")));
    // Needs the file name set on the line before, since this is the call that writes the image
    // there. The archive stays open and keeps its entry.
    m.SetInMemory(false);
    EXPECT_TRUE(m.IsOpen());
    EXPECT_EQ(m.EntryCount(), 1);
    m.CloseArchive();
    EXPECT_EQ(RunTool("unzip", {"-t", P("mem.zip")}).exitCode, 0);
}

TEST_F(ZipArchiverTest, DeleteAndUpdateKeepOtherEntries)
{
    MakeSource();
    const QString zip = P("d.zip");
    Archive(zip);
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    // The wildcard reaches into docs/deep as well and takes the folder entries along with the
    // files.
    a.FileMasks() << "docs\\*";
    a.DeleteFiles();
    EXPECT_EQ(a.EntryCount(), 4); // docs/, docs/a.txt, docs/deep/, docs/deep/b.log gone
    QBuffer src;
    src.setData("replaced");
    src.open(QIODevice::ReadOnly);
    // Works on the directory the delete has just changed, in the same session. An offset left
    // wrong there would damage this entry or the ones copied around it, which the checkers below
    // would report.
    a.AddFromStream("readme.txt", &src, 0, 0x20);
    a.CloseArchive();
    EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
    EXPECT_EQ(RunTool("7z", {"t", "-pnone", zip}).exitCode, 0);
    QMap<QString, QByteArray> want = Tree(P("src"));
    want.remove("docs/a.txt");
    want.remove("docs/deep/b.log");
    want["readme.txt"] = "replaced";
    EXPECT_EQ(ExtractAll(zip, P("x")), want);
}

TEST_F(ZipArchiverTest, FailedCommitLeavesArchiveAsBefore)
{
    MakeSource();
    const QString zip = P("c.zip");
    Archive(zip, [](TZipArchiver& a) { a.FileMasks() = QStringList{"*.txt"}; });
    TZipArchiver pre;
    pre.SetFileName(Win(zip));
    pre.OpenArchive();
    // The comment sits in the end record, which a commit writes anew, so it is checked again after
    // the commit that goes through.
    pre.SetArchiveComment("the comment");
    pre.CloseArchive();
    const QByteArray before = ReadFile(zip);

    // Abort has to be the first round: it must leave the file equal to the bytes taken before the
    // loop, which no longer holds once the ignore round has committed.
    for (const TZAAction answer : {fxaAbort, fxaIgnore}) {
        Put("new/1.txt", "one");
        Put("new/2.txt", "two");
        Put("new/3.txt", "three");
        Put("new/4.txt", "four");
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P("new")));
        FailureLog failures;
        failures.answer = answer;
        failures.Attach(a);
        a.OpenArchive();
        // Inside an update AddFiles only collects the files; they are read at EndUpdate. That is
        // why 3.txt can be removed in between and makes its entry fail there with code 33.
        a.BeginUpdate();
        a.FileMasks() << "*.txt";
        a.AddFiles();
        // An old entry replaced too, so the rewrite starts inside the old entries.
        QBuffer src;
        src.setData("new readme");
        src.open(QIODevice::ReadOnly);
        a.AddFromStream("readme.txt", &src, 0, 0x20);
        QFile::remove(P("new/3.txt")); // the third new entry cannot be read
        a.EndUpdate();
        ASSERT_EQ(failures.entries.size(), 1);
        EXPECT_EQ(failures.entries[0].second, 33);
        a.CloseArchive();
        if (answer == fxaAbort) {
            // 1.txt and 2.txt come before the file that fails, and readme.txt was to be replaced,
            // yet the file must be the same byte for byte.
            EXPECT_EQ(ReadFile(zip), before);
        } else {
            TZipArchiver b;
            b.SetFileName(Win(zip));
            b.OpenArchive();
            int index = -1;
            // Ignore gives up the failed entry alone. 4.txt, which comes after it, is still
            // committed.
            EXPECT_TRUE(b.FindEntryIndex("4.txt", index));
            EXPECT_FALSE(b.FindEntryIndex("3.txt", index));
            EXPECT_EQ(b.ArchiveComment(), "the comment");
            EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
        }
    }
}

TEST_F(ZipArchiverTest, ReadOnlyArchiveReadsButRefusesBatch)
{
    MakeSource();
    const QString zip = P("ro.zip");
    Archive(zip);
    // Root may write to a file whatever its mode bits say, so the immutable flag is used to make
    // the archive unwritable for root too.
    if (RunTool("chattr", {"+i", zip}).exitCode != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.OpenArchive();
    EXPECT_TRUE(a.IsReadOnly());
    a.FileMasks() << "*";
    a.SetBaseDir(Win(P("x")));
    a.ExtractFiles();
    EXPECT_EQ(Tree(P("x")), Tree(P("src")));
    // Reading works on such an archive, but an update is refused as soon as it begins and not only
    // when it is committed.
    EXPECT_EQ(NativeErrorOf([&] { a.BeginUpdate(); }), 32);
    a.CloseArchive();
    // The flag has to come off again, or the temporary folder could not be removed. The checks
    // above are EXPECT and not ASSERT for this reason: a failed ASSERT would return before this
    // line.
    RunTool("chattr", {"-i", zip});
}

TEST_F(ZipArchiverTest, SearchMasks)
{
    TZipArchiver a;
    a.SetInMemory(true);
    a.OpenArchive();
    QBuffer src;
    src.setData("x");
    src.open(QIODevice::ReadOnly);
    a.BeginUpdate();
    for (const char* name : {"README", "notes.txt", "docs/a.txt", "docs/sub/b.txt", "docs/Makefile", "Docs/c.txt"})
        a.AddFromStream(name, &src, 0, 0x20);
    a.EndUpdate();
    // Returns the matches in the order the entries were added. EntryFolder already ends in a
    // backslash where it is not empty, so joining it to the file name gives the whole name.
    auto find = [&](const QString& mask, bool recurse) {
        a.Options().Recurse = recurse;
        QStringList out;
        TZAArchiveItem item;
        for (bool f = a.FindFirst(mask, item, 0x28BF); f; f = a.FindNext(item))
            out << item.EntryFolder + item.EntryFile;
        return out;
    };
    // The mask ending in a dot selects names without an extension, in subfolders too when
    // recursing.
    EXPECT_EQ(find("*.", true), QStringList({"README", "docs\\Makefile"}));
    // Masks with wildcards match without case, names without wildcards exactly.
    EXPECT_EQ(find("docs/*.txt", false), QStringList({"docs\\a.txt", "Docs\\c.txt"}));
    // Recursion adds docs/sub/b.txt to the result before.
    EXPECT_EQ(find("docs/*.txt", true), QStringList({"docs\\a.txt", "docs\\sub\\b.txt", "Docs\\c.txt"}));
    EXPECT_EQ(find("*.TXT", true), QStringList({"notes.txt", "docs\\a.txt", "docs\\sub\\b.txt", "Docs\\c.txt"}));
    EXPECT_EQ(find("docs/a.TXT", true), QStringList());
    int index = -1;
    // The backslash matches the forward slash of the stored name, and the index is the place in
    // the directory: the sixth name added is 5. The next request differs in case and finds
    // nothing.
    EXPECT_TRUE(a.FindEntryIndex("Docs\\c.txt", index));
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(a.FindEntryIndex("docs/C.txt", index));
}

// An archive of one entry made by hand, with its method, flags and CRC as given.
QByteArray OneEntry(const QByteArray& name, uint16_t method, const QByteArray& payload, uint32_t crc, uint32_t size)
{
    ziptest::Entry e;
    e.name = name;
    e.method = method;
    e.payload = payload;
    e.crc = crc;
    e.uncompressedSize = size;
    return ziptest::BuildZip(e);
}

TEST_F(ZipArchiverTest, DamagedAndUnsupportedEntries)
{
    const QByteArray data = "hello world";
    // CRC-32 starts from all ones and is inverted at the end. UpdateCrc32 does only the part
    // between, so both are written out here.
    const uint32_t crc = ~UpdateCrc32(0xFFFFFFFFu, data.constData(), data.size());
    // What one hand-made archive should give: the code expected when corrupted files are not
    // wanted, whether asking for them changes that, and the content that a successful extraction
    // leaves.
    struct Case {
        const char* name;
        QByteArray zip;
        bool corrupted; // with ExtractCorruptedFiles
        int code;       // without it
        QByteArray result;
    };
    // ExtractCorruptedFiles helps only where bytes can be produced at all. The stored entry with
    // one CRC bit flipped fails with code 8 or, with the option, is delivered as it is. Methods 9
    // and 7 fail with 55 and 8 either way. The empty entry is no failure and must replace the old
    // file with an empty one.
    const QList<Case> cases = {
        {"deflate64", OneEntry("a.txt", 9, data, crc, uint32_t(data.size())), false, 55, {}},
        {"badcrc", OneEntry("a.txt", 0, data, crc ^ 1, uint32_t(data.size())), true, 8, data},
        {"empty", OneEntry("a.txt", 0, {}, 0, 0), false, 0, QByteArray("")},
        {"method7", OneEntry("a.txt", 7, data, crc, uint32_t(data.size())), false, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = P(QString(c.name) + ".zip");
        WriteFile(zip, c.zip);
        Put("x/a.txt", "old content");
        // The run without the option comes first, because in the badcrc case the second run
        // replaces the old file that the first one has to leave alone.
        for (bool corrupted : {false, true}) {
            TZipArchiver a;
            a.SetFileName(Win(zip));
            a.SetBaseDir(Win(P("x")));
            a.SetExtractCorruptedFiles(corrupted);
            a.FileMasks() << "*";
            FailureLog failures;
            failures.Attach(a);
            a.OpenArchive();
            a.ExtractFiles();
            const int code = failures.entries.isEmpty() ? 0 : failures.entries[0].second;
            if (corrupted && c.corrupted) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(ReadFile(P("x/a.txt")), c.result);
            } else {
                EXPECT_EQ(code, c.code);
                // A failed extraction keeps the file that was there.
                EXPECT_EQ(ReadFile(P("x/a.txt")), c.code ? QByteArray("old content") : c.result);
            }
        }
    }
}

TEST_F(ZipArchiverTest, EntryNamesNeverLeaveTheTarget)
{
    const QString zip = P("evil.zip");
    TZipArchiver w;
    w.SetFileName(Win(zip));
    w.OpenArchive();
    QBuffer src;
    src.setData("payload");
    src.open(QIODevice::ReadOnly);
    w.BeginUpdate();
    // Adding takes all five names. It is extraction that refuses the two that climb out with "..",
    // the absolute one and the one with a drive, which makes the four failures below.
    for (const char* name : {"../escape.txt", "ok/../../escape2.txt", "/abs.txt", "C:/drive.txt", "fine.txt"})
        w.AddFromStream(name, &src, 0, 0x20);
    w.EndUpdate();
    w.CloseArchive();

    // The target lies one level below t, so a file that climbed out by one step would land in t
    // and show up in its tree.
    QDir().mkpath(P("t/in"));
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.SetBaseDir(Win(P("t/in")));
    a.FileMasks() << "*";
    FailureLog failures;
    failures.Attach(a);
    a.OpenArchive();
    a.ExtractFiles();
    EXPECT_EQ(failures.entries.size(), 4);
    EXPECT_EQ(Tree(P("t")), (QMap<QString, QByteArray>{{"in/fine.txt", "payload"}}));

    // A handler's own target is taken as it is.
    a.OnExtractFile = [&](TZABaseArchiver*, QString& name, uint32_t&, const QByteArray&) {
        if (name == "..\\escape.txt")
            name = Win(P("t/chosen.txt"));
    };
    a.ExtractFiles();
    EXPECT_EQ(ReadFile(P("t/chosen.txt")), "payload");
}

// A read-only stream of the given size whose bytes come from a function of the number of
// rewinds so far (nothing behind it in memory).
class GeneratedStream : public QIODevice {
public:
    GeneratedStream(qint64 size, std::function<char(int rewinds)> byte) : FSize(size), FByte(std::move(byte))
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return FSize; }
    // Counts a seek to the start as a rewind, and other seeks not. With a byte function such as
    // 'a' + rewinds, a source that is read again from 0 gives different content. The base class
    // has to be called as well, since it moves the position that readData works from.
    bool seek(qint64 pos) override
    {
        if (pos == 0)
            ++FRewinds;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // Limited to what is left behind the position, and to zero if the position lies past the
        // end, so the fill never gets a negative length.
        const qint64 n = std::max<qint64>(std::min<qint64>(max, FSize - pos()), 0);
        std::fill(data, data + n, FByte(FRewinds));
        return n;
    }
    // The base class demands this function; -1 refuses every write.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 FSize;
    std::function<char(int)> FByte;
    int FRewinds = 0;
};

// The one failure that adding the stream (not copied) to a new in-memory archive reports; the
// entry is then dropped.
int FailureOfAddingStream(QIODevice& source, const QByteArray& password)
{
    TZipArchiver a;
    a.SetInMemory(true);
    a.SetPassword(password);
    FailureLog failures;
    failures.Attach(a);
    a.OpenArchive();
    // The archive is not inside an update, so the entry is committed within this call and the
    // failure is known right after it. With false as the last argument the data stays in the
    // source and is read from there.
    a.AddFromStream("s.bin", &source, 0, 0x20, 0, 0, false);
    EXPECT_EQ(a.EntryCount(), 0);
    // -1 stands for no failure or more than one, so a caller that expects a code also checks that
    // there was exactly one.
    return failures.entries.size() == 1 ? failures.entries[0].second : -1;
}

TEST_F(ZipArchiverTest, EncryptedSourceChangingBetweenReadingsFails)
{
    // An encrypted entry needs its source read more than once, with a rewind between. Here each
    // rewind changes all the bytes, and the difference must be reported with code 8, not stored.
    GeneratedStream source(1000, [](int rewinds) { return char('a' + rewinds); });
    EXPECT_EQ(FailureOfAddingStream(source, "pw"), 8);
}

TEST_F(ZipArchiverTest, Zip64Entries)
{
    // Disabled: a source of 4 GiB is refused before it is read.
    {
        // 0x100000000 is one more than a 32-bit size field can hold. The stream makes its bytes
        // up, so no memory of that size is needed.
        GeneratedStream big(0x100000000ll, [](int) { return char(0); });
        EXPECT_EQ(FailureOfAddingStream(big, {}), 41);
        EXPECT_EQ(big.pos(), 0);
    }
    // Always: every header has its Zip64 fields, and the checkers read it.
    MakeSource();
    const QString zip = P("z64.zip");
    Archive(zip, [](TZipArchiver& a) { a.SetZip64Mode(zmAlways); });
    EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0);
    EXPECT_EQ(RunTool("7z", {"t", "-pnone", zip}).exitCode, 0);
    EXPECT_EQ(RunTool("/usr/bin/python3", {"-m", "zipfile", "-t", zip}).exitCode, 0);
    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));
}

TEST_F(ZipArchiverTest, IsValidArchiveFileOnTruncatedArchives)
{
    MakeSource();
    const QString zip = P("v.zip");
    Archive(zip, [](TZipArchiver& a) { a.FileMasks() = QStringList{"*.txt", "*.bin"}; });
    TZipArchiver a;
    a.SetFileName(Win(zip));
    EXPECT_TRUE(a.IsValidArchiveFile());
    // Without its directory: valid as long as the entries test correctly.
    QByteArray bytes = ReadFile(zip);
    // The first central header marks the end of the last entry's data. Cutting there takes away
    // the directory and the end record and leaves the entries whole.
    const int firstDir = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(firstDir, 0);
    WriteFile(zip, bytes.left(firstDir));
    EXPECT_TRUE(a.IsValidArchiveFile());
    // XOR with a value other than zero changes the byte whatever it was. The damage sits 40 bytes
    // before the cut, so the entry's header is still found and only its data fails.
    bytes[firstDir - 40] = char(bytes[firstDir - 40] ^ 0x55); // inside the last entry's data
    WriteFile(zip, bytes.left(firstDir));
    EXPECT_FALSE(a.IsValidArchiveFile());
    // The check opens the archive itself and has to leave it closed when the answer is no.
    EXPECT_FALSE(a.IsOpen());
    WriteFile(zip, "not an archive at all");
    EXPECT_FALSE(a.IsValidArchiveFile());
}

TEST_F(ZipArchiverTest, DamagedInputNeverCrashes)
{
    MakeSource();
    const QString zip = P("base.zip");
    Archive(zip, [](TZipArchiver& a) {
        a.SetPassword("pw");
        a.SetEncryptionMethod(caAES_128);
        a.FileMasks() = QStringList{"*.txt", "*.log"};
    });
    const QByteArray good = ReadFile(zip);
    // The fixed seed repeats the same choices of place and value in every run, as long as the base
    // archive keeps its length.
    QRandomGenerator gen(7);
    for (int round = 0; round < 120; ++round) {
        QByteArray bad = good;
        // Every third round cuts the file short, possibly to nothing. The others overwrite 1 +
        // round % 5 bytes: five in round 4, one in round 5. A byte may by chance get the value it
        // had.
        if (round % 3 == 0) {
            bad.truncate(gen.bounded(bad.size()));
        } else {
            for (int k = 0; k < 1 + round % 5; ++k)
                bad[gen.bounded(bad.size())] = char(gen.bounded(256));
        }
        const QString path = P("bad.zip");
        WriteFile(path, bad);
        TZipArchiver a;
        a.SetFileName(Win(path));
        a.SetPassword("pw");
        a.SetBaseDir(Win(P("bad")));
        a.FileMasks() << "*";
        FailureLog failures;
        failures.Attach(a);
        // An EZAException is a proper answer to such input, and so is a normal return. What fails
        // the test is another kind of exception or the end of the process.
        try {
            a.OpenArchive();
            a.TestFiles();
            a.ExtractFiles();
        } catch (const EZAException&) {
        }
    }
    SUCCEED();
}

TEST_F(ZipArchiverTest, AddFilesMasksAndExclusions)
{
    MakeSource();
    Put("src/.hidden", "h");
    // Archives src with the given selection and returns the sorted entry names. The old archive is
    // removed first, since Archive would otherwise add to it and the names of the previous call
    // would still be there.
    auto names = [&](const QStringList& masks, const QStringList& exclusions, bool recurse, int searchAttr) {
        const QString zip = P("m.zip");
        QFile::remove(zip);
        Archive(zip, [&](TZipArchiver& a) {
            a.FileMasks() = masks;
            a.ExclusionMasks() = exclusions;
            a.Options().Recurse = recurse;
            a.Options().SearchAttr = searchAttr;
        });
        TZipArchiver r;
        r.SetFileName(Win(zip));
        r.OpenArchive();
        QStringList out;
        for (int i = 0; i < r.EntryCount(); ++i)
            out << r.Entry(i).EntryName;
        out.sort();
        return out;
    };
    // Without the folder bit 0x10 folders do not become entries, so the lists that follow hold
    // files only.
    const int files = 0x28BF & ~0x10;
    EXPECT_EQ(names({"*."}, {}, true, files), QStringList({"Makefile"}));
    EXPECT_EQ(names({"*.txt"}, {}, false, files), QStringList({"readme.txt"}));
    // An exclusion can name a folder and then covers what lies below it: docs/deep/b.log matches
    // *.log and is still left out.
    EXPECT_EQ(names({"*.txt", "*.log"}, {"deep"}, true, files), QStringList({"docs/a.txt", "readme.txt"}));
    EXPECT_EQ(names({"docs\\*.*"}, {"*.log"}, true, files), QStringList({"docs/a.txt"}));
    // A full path serves as a mask too, and the entry's name is still relative to the base folder.
    EXPECT_EQ(names({Win(P("src/docs/a.txt"))}, {}, true, files), QStringList({"docs/a.txt"}));
    // The archive itself is never added.
    Archive(P("src/self.zip"), [](TZipArchiver& a) { a.FileMasks() = QStringList{"*.zip", "Makefile"}; });
    // Run a second time because the archive now certainly lies in the folder when *.zip is
    // searched. Makefile replaces its own entry, so the count stays at one.
    Archive(P("src/self.zip"), [](TZipArchiver& a) { a.FileMasks() = QStringList{"*.zip", "Makefile"}; });
    {
        TZipArchiver r;
        r.SetFileName(Win(P("src/self.zip")));
        r.OpenArchive();
        ASSERT_EQ(r.EntryCount(), 1);
        EXPECT_EQ(r.Entry(0).EntryName, "Makefile");
    }
    QFile::remove(P("src/self.zip"));
    // A file is taken when its attributes share a bit with the filter (".hidden" is 0x22).
    EXPECT_EQ(names({".*"}, {}, false, 0x01), QStringList());
    // 0x22 & 0x01 is 0 and 0x22 & 0x02 is 2, so of the two filters just this one takes the file.
    EXPECT_EQ(names({".*"}, {}, false, 0x02), QStringList({".hidden"}));
    // With the folder bit matching folders become entries and are searched whatever Recurse says.
    EXPECT_EQ(names({"*"}, {"*.bin", "*.txt", "*.dat", "Makefile", ".*"}, false, 0x28BF),
              QStringList({"docs/", "docs/deep/", "docs/deep/b.log"}));
}

TEST_F(ZipArchiverTest, ProgressAndCancelledCommit)
{
    MakeSource();
    const QString zip = P("p.zip");
    Archive(zip);
    const QByteArray before = ReadFile(zip);
    // Nearly three pieces of 1 MiB, so the work is spread over more than one step of the read
    // pipeline.
    Put("new/big.txt", Text(3000000));
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.SetBaseDir(Win(P("new")));
    a.FileMasks() << "*";
    QList<TZAProgressPhase> phases;
    QList<double> values;
    bool cancelAt = false;
    a.OnOverallProgress = [&](TZABaseArchiver*, double progress, TZAProcessOperation op, TZAProgressPhase phase,
                              bool& cancel) {
        EXPECT_EQ(op, poAdd);
        phases << phase;
        values << progress;
        // Cancels in the processing phase, when the start has been reported and the commit is
        // under way. The flag is captured by reference, so the same handler serves the cancelled
        // run and the full one.
        cancel = cancelAt && phase == ppProcess;
    };
    QStringList fileEvents;
    a.OnFileProgress = [&](TZABaseArchiver*, const QString& name, double, TZAProcessOperation, TZAProgressPhase phase,
                           bool&) { fileEvents << QString("%1:%2").arg(name).arg(int(phase)); };
    a.OpenArchive();
    cancelAt = true;
    a.AddFiles();
    EXPECT_TRUE(a.Cancelled());
    a.CloseArchive();
    // Neither the cancelled commit nor the close after it may change the file.
    EXPECT_EQ(ReadFile(zip), before);

    phases.clear();
    values.clear();
    fileEvents.clear();
    cancelAt = false;
    a.OpenArchive();
    a.AddFiles();
    a.CloseArchive();
    ASSERT_GE(phases.size(), 3);
    EXPECT_EQ(phases.first(), ppStart);
    EXPECT_EQ(values.first(), 0);
    EXPECT_EQ(phases.last(), ppEnd);
    EXPECT_EQ(values.last(), 100);
    // Progress may stand still but never go back on its way from 0 to 100.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // The number behind the name is the phase as an integer, so the file's own events run from
    // start to end like the overall ones.
    EXPECT_EQ(fileEvents.first(), "big.txt:0");
    EXPECT_EQ(fileEvents.last(), "big.txt:2");
}

TEST_F(ZipArchiverTest, ExtractOverExistingFiles)
{
    const QString zip = P("e.zip");
    const QDateTime entryTime = QDateTime::currentDateTime().addDays(-5);
    {
        TZipArchiver w;
        w.SetFileName(Win(zip));
        w.SetPassword("pw");
        w.OpenArchive();
        QBuffer src;
        src.setData("from archive");
        src.open(QIODevice::ReadOnly);
        w.AddFromStream("f.txt", &src, zevb::platform::DateTimeToTDateTime(entryTime), 0x20);
        w.CloseArchive();
    }
    struct Case {
        const char* name;
        TZAOverwriteMode mode;
        // Added to the entry's time: 1 makes the target a day newer than the entry, -1 a day
        // older.
        int targetAgeDays; // relative to the entry
        bool readOnly;
        bool replaceReadOnly;
        QByteArray password;
        bool replaced;
    };
    // The modes look at the entry against the target, so omIfNewer replaces a target that is older
    // than the entry. A prompt that nobody answers keeps the file. The read-only and password
    // cases use omAlways, so it can only be the attribute or the password that protects the target
    // there.
    const QList<Case> cases = {
        {"always", omAlways, 1, false, true, "pw", true},
        {"never", omNever, -1, false, true, "pw", false},
        {"ifnewer-older-target", omIfNewer, -1, false, true, "pw", true},
        {"ifnewer-newer-target", omIfNewer, 1, false, true, "pw", false},
        {"ifolder", omIfOlder, -1, false, true, "pw", false},
        {"prompt-no-handler", omPrompt, 1, false, true, "pw", false},
        {"readonly-kept", omAlways, 1, true, false, "pw", false},
        {"readonly-replaced", omAlways, 1, true, true, "pw", true},
        {"wrong-password", omAlways, 1, false, true, "bad", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = P(QString("x-%1/f.txt").arg(c.name));
        Put(QString("x-%1/f.txt").arg(c.name), "old");
        QFile f(target);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(entryTime.addDays(c.targetAgeDays), QFileDevice::FileModificationTime);
        f.close();
        // Comes after the time is set, because that needs the file opened for writing.
        if (c.readOnly)
            QFile::setPermissions(target, QFile::ReadOwner);
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetPassword(c.password);
        a.SetBaseDir(Win(QFileInfo(target).path()));
        a.Options().OverwriteMode = c.mode;
        a.Options().ReplaceReadOnly = c.replaceReadOnly;
        a.FileMasks() << "*";
        // Ends the wrong-password case with a skip; the target must then be left as it was.
        a.OnPassword = [](TZABaseArchiver*, const QString&, QByteArray&, bool& skip) { skip = true; };
        a.OpenArchive();
        a.ExtractFiles();
        EXPECT_EQ(ReadFile(target), c.replaced ? QByteArray("from archive") : QByteArray("old"));
        if (c.replaced) {
            // Halved because DOS times count in steps of two seconds: second 11 is stored as 10,
            // and both give 5.
            EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch() / 2, entryTime.toSecsSinceEpoch() / 2);
        }
        EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no leftovers
    }
}

TEST_F(ZipArchiverTest, NamesKeepCaseAndNonAsciiCharacters)
{
    // The two names differ in case only. If they were compared without case when adding, the
    // second would replace the first and the extracted tree would be one file short. The test
    // needs a file system that tells them apart.
    Put("src/Readme", "upper");
    Put("src/README", "all upper");
    Put(QString::fromUtf8("src/grüße €.txt"), "non-ascii");
    Put(QString::fromUtf8("src/日本/ファイル.txt"), "cjk");
    const QString zip = P("n.zip");
    Archive(zip);
    EXPECT_EQ(RunTool("/usr/bin/python3", {"-m", "zipfile", "-t", zip}).exitCode, 0);
    EXPECT_EQ(RunTool("7z", {"t", "-pnone", zip}).exitCode, 0);
    EXPECT_EQ(ExtractAll(zip, P("x")), Tree(P("src")));
}

TEST_F(ZipArchiverTest, HostDialogsOnlyOnTheMainThread)
{
    const QString zip = P("h.zip");
    {
        TZipArchiver w;
        w.SetFileName(Win(zip));
        w.OpenArchive();
        QBuffer src;
        src.setData("new");
        src.open(QIODevice::ReadOnly);
        w.AddFromStream("f.txt", &src, 0, 0x20);
        w.CloseArchive();
    }
    int asked = 0;
    TZADialogHost host;
    // Stands in for the message box. Its answer covers all further files, which the archiver
    // remembers by changing its own overwrite mode.
    host.MessageBox = [&](const QString& text, TZADialogButtons buttons) {
        ++asked;
        EXPECT_EQ(buttons, dbYesNoAll);
        EXPECT_TRUE(text.startsWith("Overwrite file"));
        return drYesToAll;
    };
    SetDialogHost(host);
    // Extracts over an existing file in prompt mode and returns the mode as the run left it, so
    // that the effect of a "to all" answer can be seen.
    auto extract = [&](const QString& folder) {
        Put(folder + "/f.txt", "old");
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P(folder)));
        a.Options().OverwriteMode = omPrompt;
        a.FileMasks() << "*";
        a.OpenArchive();
        a.ExtractFiles();
        return a.Options().OverwriteMode;
    };
    TZAOverwriteMode after = omPrompt;
    std::unique_ptr<QThread> worker(QThread::create([&] { after = extract("worker"); }));
    worker->start();
    // The thread has ended when this returns, so asked and after can be read without a lock.
    worker->wait();
    // On the worker thread the host is not called. The prompt then counts as a no: the old file
    // stays and so does the mode.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(after, omPrompt);
    EXPECT_EQ(ReadFile(P("worker/f.txt")), "old");
    EXPECT_EQ(extract("main"), omAlways); // "Yes to all"
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(P("main/f.txt")), "new");
    // The host is shared by the whole process and its handler refers to a local variable, so it
    // has to be removed before the test returns.
    SetDialogHost({});
}

TEST_F(ZipArchiverTest, CommitFailingAtCloseIsRecorded)
{
    const QString zip = P("cl.zip");
    TZipArchiver a;
    a.SetFileName(Win(zip));
    a.SetPassword("pw");
    FailureLog failures;
    failures.answer = fxaAbort;
    failures.Attach(a);
    a.OpenArchive();
    a.BeginUpdate();
    // Not copied, so it must live until the close below reads it. The password makes the source be
    // read more than once, and the changed bytes then fail the entry.
    GeneratedStream changing(1000, [](int rewinds) { return char('a' + rewinds); });
    a.AddFromStream("c.txt", &changing, 0, 0x20, 0, 0, false);
    // Closing during an update commits it. The failure is not thrown but kept in LastCloseError,
    // whose text holds the code with five digits.
    a.CloseArchive();
    EXPECT_TRUE(a.LastCloseError().contains("00008")) << a.LastCloseError().toStdString();
    // The aborted commit leaves the empty archive that OpenArchive had created.
    EXPECT_EQ(QFileInfo(zip).size(), 22);
    a.OpenArchive();
    EXPECT_EQ(a.EntryCount(), 0);
    a.CloseArchive();
    // A close that succeeds clears the error of the earlier one.
    EXPECT_TRUE(a.LastCloseError().isEmpty());
}

// Root reads every file, so the locked file is read by a child that runs this test again as
// nobody; the parent's run only prepares the folder and checks the child's verdict.
TEST_F(ZipArchiverTest, LockedSourceReplacedByTheOpenErrorHandler)
{
    // Set only for the child, so it decides which half of the test runs.
    const QByteArray childDir = qgetenv("ZEVB_LOCKED_SOURCE_DIR");
    if (childDir.isEmpty()) {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to start the child as another user";
        const QStringList asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
        const QString program = QCoreApplication::applicationFilePath();
        // Tries beforehand whether nobody can reach and run the program, which may lie in a folder
        // closed to other users.
        if (RunTool("setpriv", asNobody + QStringList{"test", "-x", program}).exitCode != 0)
            GTEST_SKIP() << "the test program cannot be run as nobody from here";
        // Qt keeps one hex digit each for owner, user, group and other, so 0x7777 opens the folder
        // to everyone. The child needs that to create l.zip in it.
        QFile::setPermissions(tmp.path(), QFile::Permissions(0x7777));
        Put("src/other.txt", "the other file");
        Put("src/locked.txt", "secret");
        QFile::setPermissions(P("src"), QFile::Permissions(0x7777));
        QFile::setPermissions(P("src/other.txt"), QFile::ReadOwner | QFile::ReadOther);
        // An empty set of permissions: the child cannot open the file, while other.txt is readable
        // for it.
        QFile::setPermissions(P("src/locked.txt"), QFile::Permissions());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEVB_LOCKED_SOURCE_DIR", tmp.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString filter = "--gtest_filter=ZipArchiverTest.LockedSourceReplacedByTheOpenErrorHandler";
        child.start("setpriv", asNobody + QStringList{program, filter});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().constData();
        // A child that skipped the test or matched none would also exit with 0. The archive shows
        // that it got as far as adding files.
        EXPECT_TRUE(QFileInfo::exists(P("l.zip")));
        return;
    }
    const QString dir = QString::fromLocal8Bit(childDir);
    // From here on the child works in the parent's folder, given by the variable, and not in its
    // own temporary one.
    const QString locked = Win(dir + "/src/locked.txt");
    const QString zip = Win(dir + "/l.zip");
    // First without a handler, where the entry fails with code 33 and is dropped, then with one
    // that names another file to read.
    for (const bool handled : {false, true}) {
        TZipArchiver a;
        a.SetFileName(zip);
        a.SetBaseDir(Win(dir + "/src"));
        a.FileMasks() << locked;
        FailureLog failures;
        failures.Attach(a);
        if (handled)
            a.OnAddFileOpenErrorEvent = [&](TZABaseArchiver*, QString& name, bool& skip) {
                EXPECT_EQ(name, locked);
                name = Win(dir + "/src/other.txt");
                skip = false;
            };
        a.AddFiles();
        if (!handled) {
            ASSERT_EQ(failures.entries.size(), 1);
            EXPECT_EQ(failures.entries[0].second, 33);
            EXPECT_EQ(a.EntryCount(), 0);
        } else {
            EXPECT_TRUE(failures.entries.isEmpty());
            QBuffer out;
            out.open(QIODevice::ReadWrite);
            // The handler changed only the file that is read. The entry keeps the name of the
            // locked one.
            a.ExtractToStream("locked.txt", &out);
            EXPECT_EQ(out.data(), "the other file");
        }
        a.CloseArchive();
    }
}

TEST_F(ZipArchiverTest, UpdatesKeepBytesInFront)
{
    MakeSource();
    const QString plain = P("plain.zip");
    Archive(plain, [](TZipArchiver& a) { a.FileMasks() = QStringList{"*.txt", "*.log"}; });
    const QByteArray stub = Noise(1000, 5);
    for (const bool adjusted : {false, true}) {
        SCOPED_TRACE(adjusted);
        const QString zip = P("prefixed.zip");
        // The offsets in the directory still count from the start of the zip, so they are 1000 too
        // small for this file and the reader has to find the shift. In the second round zip -A
        // rewrites them to count from the start of the file, and no shift may be applied.
        WriteFile(zip, stub + ReadFile(plain));
        if (adjusted) {
            ASSERT_EQ(RunTool("zip", {"-q", "-A", zip}).exitCode, 0); // offsets counted from the file start
        }
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.OpenArchive();
        QBuffer src;
        src.setData("added");
        src.open(QIODevice::ReadOnly);
        a.BeginUpdate();
        a.AddFromStream("readme.txt", &src, 0, 0x20); // replaces an old entry: a rewrite
        a.AddFromStream("new.txt", &src, 0, 0x20);
        a.EndUpdate();
        a.CloseArchive();
        EXPECT_EQ(ReadFile(zip).left(1000), stub);
        EXPECT_EQ(RunTool("unzip", {"-t", zip}).exitCode, 0) << RunTool("unzip", {"-t", zip}).output.constData();
        QMap<QString, QByteArray> want = Tree(P("src"));
        // These three match neither *.txt nor *.log and were never in the archive.
        want.remove("noise.bin");
        want.remove("empty.dat");
        want.remove("Makefile");
        want["readme.txt"] = "added";
        want["new.txt"] = "added";
        EXPECT_EQ(ExtractAll(zip, P(QString("x%1").arg(adjusted))), want);
    }
}

TEST_F(ZipArchiverTest, ComponentsInParallelThreads)
{
    MakeSource();
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied, since the loop has moved on by the time the thread reads it. Each thread
        // has its own archive and target folder; the source tree is shared but only read, and it
        // is complete before the first thread starts.
        threads << QThread::create([this, t] {
            const QString zip = P(QString("par%1.zip").arg(t));
            Archive(zip, [t](TZipArchiver& a) {
                // Odd numbers use AES, even ones no encryption. The password given for extracting
                // makes no difference to an archive without encryption.
                if (t % 2) {
                    a.SetPassword("pw");
                    a.SetEncryptionMethod(caAES_128);
                }
            });
            ExtractAll(zip, P(QString("par%1").arg(t)), "pw");
        });
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // A QThread must not be deleted while it runs. Waiting for all of them also means that the
        // trees compared below are complete.
        thread->wait();
        delete thread;
    }
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(Tree(P(QString("par%1").arg(t))), Tree(P("src"))) << t;
}


// Entries of a PKWARE archive whose data is damaged: the right password opens each header but no
// data passes its check. A password refused before and given again is the damage it is (for the
// later entries too, no question), answers that alternate end (also with a password the header
// refuses between), and one skip covers every entry that password fails, leaving no bytes.
TEST_F(ZipArchiverTest, DamagedEncryptedEntriesAskAtMostOnceForEachRefusedPassword)
{
    for (const char* name : {"src/d1.txt", "src/d2.txt", "src/d3.txt"})
        Put(name, Text(30000));
    const QString zip = P("damaged.zip");
    Archive(zip, [](TZipArchiver& a) {
        a.SetPassword("right");
        a.SetEncryptionMethod(caPkzipClassic);
        a.SetCompressionMode(6);
    });
    QByteArray raw = ReadFile(zip);
    const auto u16 = [&](qsizetype at) { return uint16_t(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8); };
    const auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    // Every entry's data damaged past its encryption header; a wrong password the first entry's
    // check byte accepts, and one it refuses.
    QByteArray wrong, headerRefused;
    QString first;
    // Goes from one local header to the next by its signature and damages each entry in turn.
    for (qsizetype at = raw.indexOf("PK\x03\x04"); at >= 0; at = raw.indexOf("PK\x03\x04", at + 4)) {
        const qsizetype header = at + 30 + u16(at + 26) + u16(at + 28);
        if (wrong.isEmpty()) {
            // Kept for the stream half of the cases, which extracts this entry alone.
            first = QString::fromLatin1(raw.mid(at + 30, u16(at + 26)));
            // Looks for both passwords in one pass: the first candidate the check byte accepts
            // ends the loop, and the first one it refuses is noted on the way.
            for (int n = 0; n < 100000 && wrong.isEmpty(); ++n) {
                const QByteArray candidate = "wrong" + QByteArray::number(n);
                uint8_t bytes[PkHeaderSize];
                std::memcpy(bytes, raw.constData() + header, PkHeaderSize);
                TZAPkKeys keys;
                PkInitKeysAndDecryptHeader(keys, candidate, bytes);
                if (PkHeaderMatches(bytes, u16(at + 6), u32(at + 14), uint32_t(u16(at + 12)) << 16 | u16(at + 10)))
                    wrong = candidate;
                else if (headerRefused.isEmpty())
                    headerRefused = candidate;
            }
        }
        // Changes eight bytes that begin 40 bytes behind the encryption header. The header itself
        // stays as it was, so the right password still passes the check byte and only the data
        // fails.
        for (int i = 0; i < 8; ++i)
            raw[header + PkHeaderSize + 40 + i] = char(raw[header + PkHeaderSize + 40 + i] ^ 0x5A);
    }
    ASSERT_FALSE(wrong.isEmpty());
    ASSERT_FALSE(headerRefused.isEmpty());
    ASSERT_TRUE(WriteFile(zip, raw));
    // Answers that alternate between the password the data refused and one the header refuses.
    QList<QByteArray> alternating;
    // Forty answers are far more than the two questions expected, so an archiver that kept asking
    // would be seen in the count and would still come to an end.
    for (int i = 0; i < 20; ++i)
        alternating << headerRefused << "right";

    // Each run starts with "right", which the data of the first entry refuses. Given again, that
    // is damage after one question. With "wrong" in between, or a password the header refuses, the
    // second question brings "right" back, and that ends it at two. The later entries fail with
    // the known password unasked, which makes three failures. A skip gives one question and no
    // failure.
    const struct {
        const char* Name;
        QList<QByteArray> Answers; // given in turn; past the end: skip
        int Asked;
        int Failures; // entries that failed as damaged
    } cases[] = {
        {"the same password again", {"right"}, 1, 3},
        {"two passwords in turn", {wrong, "right", wrong, "right", wrong, "right", wrong, "right"}, 2, 3},
        {"refused by the data, then by the header, in turn", alternating, 2, 3},
        // One Skip answer for the password: the later entries it fails are skipped unasked.
        {"skip", {}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const bool toFile : {true, false}) {
            SCOPED_TRACE(toFile ? "file" : "stream");
            // A folder for each case and kind of target, so that one run's files cannot upset the
            // emptiness check of another.
            const QString out = P(QStringLiteral("out-%1-%2").arg(QLatin1String(c.Name)).arg(toFile));
            TZipArchiver a;
            a.SetFileName(Win(zip));
            a.SetPassword("right");
            a.SetBaseDir(Win(out));
            a.FileMasks() << "*";
            int asked = 0;
            a.OnPassword = [&](TZABaseArchiver*, const QString&, QByteArray& password, bool& skip) {
                if (asked < c.Answers.size())
                    password = c.Answers.at(asked);
                else
                    skip = true;
                ++asked;
            };
            FailureLog failures;
            failures.Attach(a);
            a.OpenArchive();
            if (toFile) {
                a.ExtractFiles();
                EXPECT_EQ(asked, c.Asked);
                EXPECT_EQ(failures.entries.size(), c.Failures);
                EXPECT_TRUE(Tree(out).isEmpty());
            } else {
                // One entry into a stream: nothing of what the refused keys wrote stays.
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                bool done = true;
                // A damaged entry throws code 8, and done keeps the true it started with. A
                // skipped one throws nothing and returns false. Only true together with 0 would
                // claim that the entry was extracted.
                const int native = NativeErrorOf([&] { done = a.ExtractToStream(first, &buffer); });
                EXPECT_FALSE(done && native == 0);
                EXPECT_EQ(native, c.Failures > 0 ? 8 : 0);
                EXPECT_EQ(buffer.data().size(), 0);
                // Comes to c.Asked in all four cases: the questions arise at the first entry, so
                // one entry asks as often as the whole archive does.
                EXPECT_EQ(asked, std::min(c.Asked, c.Failures > 0 ? c.Asked : 1));
            }
            a.CloseArchive();
        }
    }
}

} // namespace

} // namespace ziparchiver_test
