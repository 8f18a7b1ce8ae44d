// The ZIP back end: listing, the empty-archive guard, the password flow, and archives written
// the way a job sets the back end up, read back by outside tools.
#include "archivers/zevcompressorgetpass.h"
#include "archivers/zevzip.h"
#include "archivers/zevzipsetup.h"

#include "../zip/ziptestutil.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "profile/backupset.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace archivers_zip_test {

using namespace ziptest;

namespace {

// Each test gets its own prompt object. It is shared with the back end through
// SetCompressorPasswordPrompt, so a test can queue answers or watch requests after SetUp has
// installed it.
class ArchiversZip : public FolderTest {
protected:
    // Installs a scripted prompt for the test.
    std::shared_ptr<TZEVHeadlessPasswordPrompt> prompt = std::make_shared<TZEVHeadlessPasswordPrompt>();
    void SetUp() override { SetCompressorPasswordPrompt(prompt); }
    // The installed prompt is not tied to the fixture. Taking it out here keeps queued answers,
    // and sinks that refer to a test's locals, from reaching the next test.
    void TearDown() override { SetCompressorPasswordPrompt(nullptr); }

    // A plain "plain.txt" and "secret.txt" encrypted with "pw", written by Info-ZIP.
    QString MixedArchive()
    {
        Put("src/plain.txt", "open text");
        Put("src/secret.txt", Text(5000));
        const QString zip = P("mixed.zip");
        // Run inside "src", so the entries carry bare names without a folder.
        EXPECT_EQ(RunTool("zip", {"-q", zip, "plain.txt"}, P("src")).exitCode, 0);
        // A second run on the same archive adds to it. With one run the password would apply to
        // both files, and there would be no plain entry beside the encrypted one.
        EXPECT_EQ(RunTool("zip", {"-q", "-P", "pw", zip, "secret.txt"}, P("src")).exitCode, 0);
        return zip;
    }
    // Extracts everything into "out"; the failures reported, by entry name.
    QStringList ExtractAll(TZEVZIP& z, const QString& zip)
    {
        QStringList failures;
        z.SetArchiveName(Win(zip));
        z.Archiver->SetBaseDir(Win(P("out")));
        z.Archiver->FileMasks() << "*";
        // Ignoring a failure lets the extraction go on with the next entry, so the list holds
        // every reported failure and not only the first. An entry skipped for its password is not
        // reported here, which is why the skip tests expect an empty list.
        z.Archiver->OnProcessFileFailure = [&](TZABaseArchiver*, const QString& name, TZAProcessOperation, int, int,
                                               const QString&, TZAAction& action) {
            failures << name;
            action = fxaIgnore;
        };
        z.Archiver->OpenArchive();
        z.Archiver->ExtractFiles();
        z.Archiver->CloseArchive();
        return failures;
    }
};

// Files and folder entries are listed, a folder with a "\\" after its name; only files count.
TEST_F(ArchiversZip, ListsFilesAndFolderEntries)
{
    Put("src/a.txt", "alpha");
    Put("src/sub/b.bin", Noise(3000, 1));
    Put("src/noext", "");
    Put("src/sub/deeper/c.TXT", "c");
    TZEVZIP z;
    // The archive lies beside "src" and not in it, so the "*" mask cannot pick up the archive
    // itself.
    z.SetArchiveName(Win(P("list.zip")));
    EXPECT_EQ(z.ArchiveName, Win(P("list.zip")));
    z.Archiver->SetBaseDir(Win(P("src")));
    z.Archiver->FileMasks() << "*";
    z.Archiver->Options().SearchAttr |= 0x10; // folder entries too
    z.Archiver->OpenArchive();
    z.AddFilesChecked();

    TZEVArchiveFiles files;
    files.Add(); // a listing starts empty
    ASSERT_EQ(z.ListFiles("", &files), 0);
    EXPECT_EQ(z.FileCount, 4);
    // The map sorts by path, which makes the comparison independent of the order in which the
    // entries were stored.
    QMap<QString, const TZEVArchiveItem*> byPath;
    for (int i = 0; i < files.Count(); ++i)
        byPath[files.GetItem(i)->Path] = files.GetItem(i);
    EXPECT_EQ(byPath.keys(),
              QStringList({"a.txt", "noext", "sub\\", "sub\\b.bin", "sub\\deeper\\", "sub\\deeper\\c.TXT"}));
    // 0x10 is the Windows directory attribute. The file entry below must not have it.
    EXPECT_NE(byPath.value("sub\\deeper\\")->ExternalFileAttributes & 0x10, 0u);
    const TZEVArchiveItem* b = byPath.value("sub\\b.bin");
    // value() gives a null pointer for an unknown key, so the test has to stop here before b is
    // used.
    ASSERT_TRUE(b);
    EXPECT_EQ(b->UncompressedSize, 3000);
    EXPECT_GT(b->CompressedSize, 0);
    // The expected checksum and time are taken from the source file on disk, not from the archive.
    EXPECT_EQ(b->Crc32, FileCRC32(Win(P("src/sub/b.bin"))));
    EXPECT_EQ(b->LastModifiedFileDate, FileAgeLong(Win(P("src/sub/b.bin"))));
    EXPECT_EQ(b->ExternalFileAttributes & 0x10, 0u);
    // b.bin has 3000 bytes, a.txt 5 and c.TXT 1. The empty file and the folders add nothing.
    EXPECT_EQ(z.GetUncompressedSize(), 3000 + 5 + 1);

    // nullptr only counts; a mask narrows the listing (without case).
    EXPECT_EQ(z.ListFiles("*.txt", nullptr), 0);
    // a.txt and c.TXT match. The second lies two folders down, so the mask is held against the
    // name without its folder.
    EXPECT_EQ(z.FileCount, 2);
    EXPECT_EQ(z.ListFiles("nothing*", &files), 0);
    EXPECT_EQ(z.FileCount, 0);
    // A mask that matches nothing is a success with no entries, and the items of the earlier
    // listing are gone.
    EXPECT_EQ(files.Count(), 0);
    z.Archiver->CloseArchive();
}

// Folder entries as Python and Java tools store them: listed as folders, no files.
TEST_F(ArchiversZip, FolderOnlyArchiveListsFoldersAndNoFiles)
{
    const QString zip = P("folders.zip");
    // zipfile stores a name that ends in "/" as a folder entry with no data. The listing turns the
    // slashes into backslashes.
    const QString script = "import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                           "    z.writestr('one/','')\n    z.writestr('one/two/','')\n    z.writestr('x/','')\n";
    ASSERT_EQ(RunTool("/usr/bin/python3", {"-c", script, zip}).exitCode, 0);
    TZEVZIP z;
    z.SetArchiveName(Win(zip));
    z.Archiver->OpenArchive();
    TZEVArchiveFiles files;
    // An archive without a single file still lists successfully. The zero count is not an error.
    EXPECT_EQ(z.ListFiles("", &files), 0);
    EXPECT_EQ(z.FileCount, 0);
    QStringList paths;
    for (int i = 0; i < files.Count(); ++i)
        paths << files.GetItem(i)->Path;
    EXPECT_EQ(paths, QStringList({"one\\", "one\\two\\", "x\\"}));
    EXPECT_EQ(z.GetUncompressedSize(), 0);
    z.Archiver->CloseArchive();
}

TEST_F(ArchiversZip, ArchiveOfNoReadableFileIsRemoved)
{
    for (int i = 0; i < 5; ++i)
        Put(QString("src/f%1.txt").arg(i), Text(2000));
    TZEVZIP z;
    z.SetArchiveName(Win(P("gone.zip")));
    z.Archiver->SetBaseDir(Win(P("src")));
    z.Archiver->FileMasks() << "*";
    // Every file vanishes between the scan and its opening.
    int removed = 0;
    // The start phase is reported before the file is opened, so removing it there makes the
    // opening fail. The name comes relative to the base folder. Only a successful removal counts,
    // so a repeated report for the same file does not raise the number.
    z.Archiver->OnFileProgress = [&](TZABaseArchiver*, const QString& name, double, TZAProcessOperation,
                                     TZAProgressPhase phase, bool&) {
        if (phase == ppStart && QFile::remove(P("src/" + name)))
            ++removed;
    };
    z.Archiver->OpenArchive();
    try {
        z.AddFilesChecked();
        // Reached only if nothing was thrown. FAIL leaves the test at once.
        FAIL() << "no exception";
    } catch (const EZEVCompressorException& e) {
        EXPECT_EQ(e.Message(), "Cannot create archive.");
    }
    EXPECT_EQ(removed, 5);
    EXPECT_FALSE(QFileInfo::exists(P("gone.zip")));
    // Looks at the top folder with hidden files included, so a temporary file left beside the
    // archive would fail the test as well.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(ArchiversZip, NonInteractiveSkipsEncryptedEntryWithoutFailing)
{
    const QString zip = MixedArchive();
    TZEVZIP z;
    z.Interactive = false;
    bool asked = false;
    prompt->SetSink([&](const TZEVPasswordPromptRequest&) { asked = true; });
    // The right password lies ready. If the prompt were asked in spite of Interactive, secret.txt
    // would be extracted and the tree check would fail.
    prompt->QueueAnswer(mrOk, "pw");
    EXPECT_EQ(ExtractAll(z, zip), QStringList());
    EXPECT_FALSE(asked);
    EXPECT_EQ(Tree(P("out")).keys(), QStringList({"plain.txt"}));
    // The name of the entry that wanted a password is kept even when nobody was asked, so a caller
    // can still tell what was skipped.
    EXPECT_TRUE(z.LastPasswordFileName().endsWith("secret.txt"));
}

TEST_F(ArchiversZip, HeadlessPromptSkipsEncryptedEntry)
{
    const QString zip = MixedArchive();
    TZEVZIP z;
    // Interactive keeps its default here and no answer is queued. The prompt is therefore allowed
    // but has nothing to give, and that counts as a skip, not as a failure.
    EXPECT_EQ(ExtractAll(z, zip), QStringList());
    EXPECT_EQ(Tree(P("out")).keys(), QStringList({"plain.txt"}));
    EXPECT_TRUE(z.LastSkip());
}

// The prompt runs on the main thread while the extracting job thread waits.
TEST_F(ArchiversZip, ScriptedPromptAnswerExtractsFromAJobThread)
{
    const QString zip = MixedArchive();
    QList<TZEVPasswordPromptRequest> asked;
    QThread* promptThread = nullptr;
    prompt->SetSink([&](const TZEVPasswordPromptRequest& r) {
        asked << r;
        promptThread = QThread::currentThread();
    });
    // Answers are used in the order they were queued. The wrong one makes the back end ask again
    // for the same entry, which gives the two requests counted below.
    prompt->QueueAnswer(mrOk, "wrong");
    prompt->QueueAnswer(mrOk, "pw");
    TZEVZIP z;
    QStringList failures;
    // Written by the job thread and read by the main thread, hence atomic.
    std::atomic<bool> done{false};
    QThread* job = QThread::create([&] {
        // Set from inside the new thread, so it names the thread that does the extracting and not
        // the one that built z.
        z.DialogThread = QThread::currentThread();
        failures = ExtractAll(z, zip);
        done = true;
    });
    job->start();
    // The main thread has to keep handling events. If it simply waited for the job, the prompt
    // could never run there, and both threads would wait for each other.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // done is set shortly before the thread ends, so it has to be joined before it is deleted and
    // before failures is read.
    job->wait();
    delete job;
    EXPECT_EQ(failures, QStringList());
    // Comparing contents as well as names shows that the wrong first password left no damaged
    // secret.txt behind.
    EXPECT_EQ(Tree(P("out")), Tree(P("src")));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].TopText, "Zip Archive is password protected");
    EXPECT_EQ(asked[0].Description, "Please enter password for archive: mixed.zip");
    // The extraction ran on the job thread, so the prompt must have been carried over to the
    // application's thread.
    EXPECT_EQ(promptThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(z.LastPassword(), "pw");
}

TEST_F(ArchiversZip, OwnerHandlerAnswersInsteadOfThePrompt)
{
    const QString zip = MixedArchive();
    TZEVZIP z;
    QStringList requests;
    // The handler gets the request before any prompt does. Its password goes back through the
    // reference, as bytes and not as text.
    z.OnPasswordRequest = [&](TZEVCompressor* sender, const QString& fileName, bool header, QByteArray& password,
                              bool& cancel) {
        EXPECT_EQ(sender, &z);
        EXPECT_FALSE(header);
        requests << fileName;
        password = "pw";
        cancel = false;
    };
    bool asked = false;
    prompt->SetSink([&](const TZEVPasswordPromptRequest&) { asked = true; });
    EXPECT_EQ(ExtractAll(z, zip), QStringList());
    EXPECT_FALSE(asked);
    // One encrypted entry and a right answer give exactly one request. The plain entry asks for
    // nothing.
    EXPECT_EQ(requests.size(), 1);
    EXPECT_EQ(Tree(P("out")), Tree(P("src")));
}

// ---- the job's set-up -------------------------------------------------------------------------

TEST(ArchiversZipSetup, ComponentSettingsByJobKind)
{
    TBackupSet profile;
    // The spaces and the empty item between the two commas must vanish: three masks are expected
    // from this string.
    profile.ZipNoCompressionFilters = "*.jpg, *.zip,,*.7z";
    struct Case {
        TBackupJobKind kind;
        bool interactive;
        QStringList masks;
    };
    // Only the backup and cleanup jobs take their masks from the profile. The others leave the
    // component's "old" alone. The test job must also turn Interactive off.
    const Case cases[] = {
        {jkBackup, true, {"*.jpg", "*.zip", "*.7z"}},
        {jkCleanup, true, {"*.jpg", "*.zip", "*.7z"}},
        {jkRestore, true, {"old"}},
        {jkSync, true, {"old"}},
        {jkTest, false, {"old"}},
    };
    for (const Case& c : cases) {
        TZEVZIP z;
        // Put there before the set-up runs, to tell masks that were replaced from masks that were
        // left as they were or added to.
        z.Archiver->NoCompressionMasks() << "old";
        // Never started. Only its address is compared.
        QThread thread;
        TZEVZipSetup setup;
        setup.JobKind = c.kind;
        // The brackets must arrive unchanged: the folder is a plain path and not a pattern.
        setup.JobFolder = "C:\\tmp\\job[2]\\";
        setup.JobThread = &thread;
        const TZEVZipSetupReport report = SetupZipBackEnd(z, profile, setup);
        const TZipArchiver& a = *z.Archiver;
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(a.TempDir(), "C:\\tmp\\job[2]\\");
        EXPECT_FALSE(a.InMemory());
        EXPECT_EQ(a.Zip64Mode(), zmAlways);
        EXPECT_TRUE(a.UnicodeFilenames());
        // Jobs that read archives read unflagged names in the DOS code page, as the listing does.
        EXPECT_EQ(z.Archiver->Options().OEMFileNames, c.kind != jkBackup && c.kind != jkCleanup);
        EXPECT_EQ(z.Archiver->Options().ShareMode, smShareDenyWrite);
        EXPECT_EQ(z.DialogThread, &thread);
        EXPECT_EQ(z.Interactive, c.interactive);
        EXPECT_EQ(z.Archiver->NoCompressionMasks(), c.masks);
        EXPECT_TRUE(report.Details.isEmpty());
        EXPECT_TRUE(report.Warnings.isEmpty());
    }
}

TEST(ArchiversZipSetup, ArchiveSettingsFromTheProfile)
{
    // The range goes past the known ratios on both sides. Ratio 0 gives 0, 1 gives 3, 2 gives 5, 3
    // gives 7 and 4 gives 9. Whatever lies outside, here -1 and 5 to 7, gets 7, the same as ratio
    // 3. The table is read at ratio + 1, so its first number belongs to -1.
    for (int ratio = -1; ratio <= 7; ++ratio) {
        TBackupSet profile;
        profile.CompRatio = ratio;
        TZEVZIP z;
        // The set-up is filled by position. A new or moved field in TZEVZipSetup changes what
        // these values mean, so such a change has to be carried through each of these calls.
        SetupZipBackEnd(z, profile, {jkBackup, "C:\\j\\", nullptr, true, true, 0});
        const int expected[] = {7, 0, 3, 5, 7, 9, 7, 7, 7};
        EXPECT_EQ(z.Archiver->CompressionMode(), expected[ratio + 1]) << ratio;
        EXPECT_EQ(z.Archiver->Options().StorePath, spNoPath);
        EXPECT_EQ(z.Archiver->SpanningMode(), smNone);
    }

    struct Cipher {
        bool encrypt;
        QString password = {};
        zvbdefs::TZEVBZipEncryptionMethod method;
        QByteArray bytes;
        TZACryptoAlgorithm algorithm;
        bool warned;
    };
    // Encryption needs both the switch and a password. With the switch but no password, the method
    // falls back to the classic one and a warning is given. With the switch off, the password is
    // dropped without a warning. Asking for encryption with method zeNone gives the classic
    // cipher, not a plain archive. The umlaut must become the single byte E4.
    const Cipher ciphers[] = {
        {true, "pw", zvbdefs::zePkzipClassic, "pw", caPkzipClassic, false},
        {true, "pw", zvbdefs::zeAES128, "pw", caAES_128, false},
        {true, "pw", zvbdefs::zeAES192, "pw", caAES_192, false},
        {true, QString::fromUtf8("pä"), zvbdefs::zeAES256, "p\xE4", caAES_256, false},
        {true, "pw", zvbdefs::zeNone, "pw", caPkzipClassic, false},
        {true, "", zvbdefs::zeAES256, "", caPkzipClassic, true},
        {false, "pw", zvbdefs::zeAES256, "", caPkzipClassic, false},
    };
    for (const Cipher& c : ciphers) {
        TBackupSet profile;
        profile.CompEncrypt = c.encrypt;
        profile.SetCompPassword(c.password);
        profile.CompZipEncryptionMethod = c.method;
        TZEVZIP z;
        z.Archiver->SetPassword("earlier"); // a reused component: the method must still follow
        z.Archiver->SetEncryptionMethod(caAES_192);
        const auto report = SetupZipBackEnd(z, profile, {jkBackup, "C:\\j\\", nullptr, true, true, 0});
        SCOPED_TRACE(int(c.method));
        // In the last two cases the expected password is empty, so "earlier" must have been
        // cleared and not merely left alone.
        EXPECT_EQ(z.Archiver->Password(), c.bytes);
        EXPECT_EQ(z.Archiver->EncryptionMethod(), c.algorithm);
        EXPECT_EQ(report.EncryptionWithoutPassword, c.warned);
        EXPECT_EQ(report.Warnings.size(), c.warned ? 1 : 0);
    }

    // Split volumes with the first one of the same size; Zip64 when forced or by the total.
    TBackupSet profile;
    profile.VolumeSize = 200000;
    TZEVZIP z;
    // 0xFFFFFFFF is the largest total that still leaves the choice of Zip64 to the component. One
    // byte more, in the call below, switches it on for good.
    auto report = SetupZipBackEnd(z, profile, {jkBackup, "C:\\j\\", nullptr, true, true, 0xFFFFFFFFLL});
    EXPECT_EQ(z.Archiver->SpanningMode(), smSplitting);
    EXPECT_FALSE(z.Archiver->SpanningOptions().AdvancedNaming());
    EXPECT_EQ(z.Archiver->SpanningOptions().VolumeSize(), vsCustom);
    EXPECT_EQ(z.Archiver->SpanningOptions().CustomVolumeSize(), 200000);
    EXPECT_EQ(z.Archiver->SpanningOptions().FirstVolumeSize(), 200000);
    EXPECT_EQ(z.Archiver->Zip64Mode(), zmAuto);
    EXPECT_FALSE(report.Zip64);
    report = SetupZipBackEnd(z, profile, {jkBackup, "C:\\j\\", nullptr, true, true, 0x100000000LL});
    EXPECT_EQ(z.Archiver->Zip64Mode(), zmAlways);
    EXPECT_EQ(report.Details, QStringList({"[ZIP] Using Zip64 format"}));
    profile.ZipForceZip64 = true;
    // A total of only 10 bytes shows that the profile's switch is enough by itself.
    report = SetupZipBackEnd(z, profile, {jkBackup, "C:\\j\\", nullptr, true, true, 10});
    EXPECT_TRUE(report.Zip64);
    EXPECT_EQ(z.Archiver->Zip64Mode(), zmAlways);
}

} // namespace

namespace {

// Archives written the way a job sets the back end up, checked by outside readers.
class ArchiversZipInterop : public FolderTest {
protected:
    // The defaults let a case name only its leading fields. The order matters, because the cases
    // are filled by position.
    struct Case {
        const char* name = "";
        int ratio = 2;
        bool encrypt = false;
        QString password = {};
        // Cast straight to the profile's method type. 1 to 3 are the AES strengths, while 0 and 4
        // both end up as the classic cipher.
        int method = 0;
        uint volumeSize = 0;
        int64_t byteTotal = 0;
    };

    void SetUp() override
    {
        // The names are chosen for what can go wrong on the way: a colon, two names that differ
        // only in case, and characters outside ASCII. With the folder "sub", the six files make
        // the seven entries expected later.
        Put("src/a:b.txt", Text(20000));
        Put("src/Case.txt", "upper");
        Put("src/case.txt", "lower");
        Put("src/" + QString::fromUtf8("ü €.txt"), Text(300));
        // Unless the noise shrinks, 150000 bytes need at least three volumes of 70000, which the
        // test for split archives counts on.
        Put("src/sub/noise.bin", Noise(150000, 7));
        Put("src/sub/empty", "");
    }

    // Writes the archive and answers its file name.
    QString Write(const Case& c)
    {
        TBackupSet profile;
        profile.CompRatio = c.ratio;
        profile.CompEncrypt = c.encrypt;
        profile.SetCompPassword(c.password);
        profile.CompZipEncryptionMethod = zvbdefs::TZEVBZipEncryptionMethod(c.method);
        profile.VolumeSize = c.volumeSize;
        const QString zip = P(QString("out/%1.zip").arg(c.name));
        // Both folders lie outside "src", so neither the archives nor the working files are
        // packed.
        QDir().mkpath(P("out"));
        QDir().mkpath(P("job"));
        TZEVZIP z;
        TZEVZipSetup setup;
        setup.JobFolder = Win(P("job")) + "\\";
        setup.CreateArchive = true;
        setup.ByteTotal = c.byteTotal;
        SetupZipBackEnd(z, profile, setup);
        const QString base = Win(P("src")) + "\\";
        // The set-up stores no paths, so the entry name is built here from the full source name.
        // With a base ending in "src\", the file "src\sub\empty" becomes "sub\empty". The base
        // must keep its closing backslash, or each name would begin with one.
        z.Archiver->OnStoreFile = [&](TZABaseArchiver*, QString& fileName, uint32_t& attr, QByteArray&,
                                      const QString& original) {
            EXPECT_TRUE(original.startsWith(base)) << original.toStdString();
            fileName = original.mid(base.size());
            // A folder has to end in a separator to be read back as a folder and not as an empty
            // file.
            if ((attr & 0x10) && !fileName.endsWith('\\'))
                fileName += '\\';
        };
        z.SetArchiveName(Win(zip));
        z.Archiver->SetBaseDir(base);
        z.Archiver->FileMasks() << "*";
        z.Archiver->OpenArchive();
        z.AddFilesChecked();
        z.Archiver->CloseArchive();
        // An error found while closing is kept here, so it has to be asked for.
        EXPECT_TRUE(z.Archiver->LastCloseError().isEmpty());
        return zip;
    }

    // Per entry, sorted by name: size (or "dir"), method, the encryption bit, and 1 when its
    // central record has a Zip64 field.
    static QString Describe(const QString& zip)
    {
        // An extra field is a chain of blocks, each with a two-byte id, a two-byte length and its
        // data. The ids function steps over 4 + n bytes at a time and collects the ids; id 1 is
        // the Zip64 block. Sorting makes the output independent of the stored order.
        const QString script =
            "import zipfile,sys,struct\n"
            "def ids(x):\n"
            "    out=[]\n"
            "    while len(x)>=4:\n"
            "        i,n=struct.unpack('<HH',x[:4]); out.append(i); x=x[4+n:]\n"
            "    return out\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
            "        print('dir' if i.is_dir() else i.file_size, i.compress_type, i.flag_bits & 1,\n"
            "              int(1 in ids(i.extra)))\n";
        // Trimming removes the last line break, which would otherwise give an empty extra line
        // when the caller splits the text.
        return QString::fromUtf8(RunTool("/usr/bin/python3", {"-c", script, zip}).output).trimmed();
    }
};

TEST_F(ArchiversZipInterop, OutsideReadersAcceptWhatTheSetupWrites)
{
    const QList<Case> cases = {
        {"ratio0", 0}, {"ratio1", 1}, {"ratio2", 2}, {"ratio3", 3}, {"ratio4", 4}, {"ratio5", 5},
        {"pkzip", 2, true, "pw", 0}, {"aes128", 2, true, "pw", 1}, {"aes192", 3, true, "pw", 2},
        {"aes256", 0, true, "pw256", 3}, {"nomethod", 2, true, "pw", 4},
        {"nopassword", 2, true, "", 3}, {"notencrypted", 2, false, "pw", 3},
        {"volumes", 1, false, "", 0, 70000}, {"volumesaes", 2, true, "pw", 1, 70000},
        {"zip64bytotal", 2, true, "pw", 0, 0, 5LL << 30}, {"zip64aes", 2, true, "pw", 3, 0, 1LL << 32},
    };
    const QMap<QString, QByteArray> source = Tree(P("src"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = Write(c);
        // The same rule as in the set-up: without a password the archive is written plain, so
        // "nopassword" is expected to look like "notencrypted".
        const bool encrypted = c.encrypt && !c.password.isEmpty();
        const bool aes = encrypted && c.method >= 1 && c.method <= 3;
        // unzip is given some password in each case, and for a plain archive it has no effect.
        const QByteArray pw = encrypted ? ArchivePasswordBytes(c.password) : QByteArray("unused");

        const ToolRun seven = RunTool("7z", {"t", "-p" + QString::fromUtf8(c.password.toUtf8()), zip});
        EXPECT_EQ(seven.exitCode, 0) << seven.output.constData();
        // Each case has its own folder, since files left by another one would hide a missing
        // entry.
        const QString out = P(QString("x/%1").arg(c.name));
        const ToolRun x = RunTool("7z", {"x", "-y", "-p" + c.password, "-o" + out, zip});
        EXPECT_EQ(x.exitCode, 0) << x.output.constData();
        EXPECT_EQ(Tree(out), source);

        // These archives go no further than 7z, because Python's zipfile does not read archives
        // split over several volumes.
        if (c.volumeSize) {
            // Split volumes: numbered pieces of the given size, the last one under the archive's name.
            const QStringList pieces = QDir(P("out")).entryList({QString("%1.z*").arg(c.name)}, QDir::Files);
            EXPECT_GE(pieces.size(), 3) << pieces.join(' ').toStdString();
            EXPECT_EQ(QFileInfo(P(QString("out/%1.z01").arg(c.name))).size(), qint64(c.volumeSize));
            continue;
        }
        // Info-ZIP's unzip cannot decrypt AES entries, so they are left to 7z alone.
        if (!aes) {
            const ToolRun unzip = RunTool("unzip", {"-t", "-P", QString::fromLatin1(pw), zip});
            EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
        }
        const QStringList lines = Describe(zip).split('\n');
        ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
        // AES entries carry method 99 in the header, with the real method kept in their extra
        // field. Otherwise 8 is Deflate and 0 is stored.
        const int method = aes ? 99 : c.ratio == 0 ? 0 : 8;
        for (const QString& line : lines) {
            // Folders are stored plain; empty files are stored, and encrypted like the others.
            const QStringList f = line.split(' ');
            ASSERT_EQ(f.size(), 4) << line.toStdString();
            const bool folder = f[0] == "dir";
            // The whole condition before the question mark decides: 0 for a folder, and for an
            // empty file unless AES is used. With AES the empty file shows 99 like the rest.
            EXPECT_EQ(f[1].toInt(), folder || (f[0] == "0" && !aes) ? 0 : method) << line.toStdString();
            EXPECT_EQ(f[2].toInt(), encrypted && !folder ? 1 : 0) << line.toStdString();
            // The shift is nonzero from 4 GiB on: 5 << 30 is 5368709120 and gives 1, as does 1 <<
            // 32 exactly. The field is then expected on every entry, the folder included, although
            // the files themselves are small.
            EXPECT_EQ(f[3].toInt(), c.byteTotal >> 32 ? 1 : 0) << line.toStdString();
        }
    }
}

} // namespace

} // namespace archivers_zip_test
