// The SQX back end against the stand-in library built for these tests.
#include "archivers/zevsqxunit.h"
#include "platform/codepage.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace archivers_sqx_test {

using namespace zevb::sqx;

namespace {

// The stand-in's side door: the same loaded instance the back end binds.
struct StandIn {
    // The entry points are looked up by name on the handle. reset runs last, so a fixture starts
    // without scripts, forced answers or recorded calls left by the test before it.
    StandIn()
    {
        handle = ::dlopen(ZEVB_SQX_STANDIN, RTLD_NOW | RTLD_LOCAL);
        reset = reinterpret_cast<void (*)()>(::dlsym(handle, "SqxStandInReset"));
        script = reinterpret_cast<void (*)(int32_t, int32_t, int32_t, const char*)>(::dlsym(handle, "SqxStandInScript"));
        force = reinterpret_cast<void (*)(const char*, int32_t)>(::dlsym(handle, "SqxStandInForce"));
        answerCount = reinterpret_cast<int (*)()>(::dlsym(handle, "SqxStandInAnswerCount"));
        answer = reinterpret_cast<int32_t (*)(int)>(::dlsym(handle, "SqxStandInAnswer"));
        buffer = reinterpret_cast<const char* (*)(int)>(::dlsym(handle, "SqxStandInBuffer"));
        addOptions = reinterpret_cast<const TSqxAddOptions* (*)()>(::dlsym(handle, "SqxStandInAddOptions"));
        extractOptions = reinterpret_cast<const TSqxExtractOptions* (*)()>(::dlsym(handle, "SqxStandInExtractOptions"));
        calls = reinterpret_cast<const char* (*)()>(::dlsym(handle, "SqxStandInCalls"));
        reset();
    }
    // dlopen counts its users, so this gives back only this struct's own reference. The function
    // pointers above must not be called afterwards.
    ~StandIn() { ::dlclose(handle); }
    // Copies the return values the back end gave to the library's callbacks, in the order they
    // were given. Comparing the whole list also checks how many callbacks ran: a second,
    // unexpected one fails the test just as a wrong value does.
    QList<int32_t> Answers() const
    {
        QList<int32_t> a;
        for (int i = 0; i < answerCount(); ++i)
            a << answer(i);
        return a;
    }
    void* handle;
    void (*reset)();
    // The scripted callback is played during the following TestFiles call. What value means
    // depends on the reason: for reason 0 it is the progress the handler reads, for reason 3 it is
    // the kind of password wanted, 0 for the archive and 1 for the header.
    void (*script)(int32_t reason, int32_t subCode, int32_t value, const char* buffer);
    // The entry is a short name such as "add" or "list", not the exported symbol. A forced answer
    // stays in place over several calls: the probe test forces 12 once and then both probes and
    // lists.
    void (*force)(const char* entry, int32_t answer);
    int (*answerCount)();
    int32_t (*answer)(int);
    const char* (*buffer)(int);
    const TSqxAddOptions* (*addOptions)();
    const TSqxExtractOptions* (*extractOptions)();
    const char* (*calls)();
};

class SqxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test writes below an
        // empty Root.
        ASSERT_TRUE(FDir.isValid());
        ASSERT_TRUE(Lib.handle) << ::dlerror();
        Root = FDir.path();
    }
    QString P(const QString& rel) const { return Root + QLatin1Char('/') + rel; }
    // The back end takes names in Windows form, while the Qt calls of the tests need the native
    // form from P. A test uses both for one file: Win to hand it over, P to check the result on
    // disk.
    QString Win(const QString& rel) const { return zevb::platform::WindowsPath(P(rel)); }
    // Makes the parent folders first. The ASSERT ends this helper only, not the calling test,
    // which goes on with the file absent. The data reaches the disk when f is destroyed at the end
    // of the helper.
    void Write(const QString& rel, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(P(rel)).path());
        QFile f(P(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Declared before FDir, so it is built first and destroyed last. The TZEVSQX objects are
    // locals of the test bodies and are gone before either of them.
    StandIn Lib;
    QTemporaryDir FDir;
    QString Root;
};

// Compares the whole 3740-byte record with one built by hand from absolute offsets. A field that
// moves, a wrong size or a stray byte in a gap therefore fails here, even if the code still agrees
// with its own struct.
TEST_F(SqxTest, AddOptionBytes)
{
    Write("src/a.txt", "a");
    struct Case {
        const char* name;
        QString password;
        QString header;
        uint32_t volumeSize;
        bool storePaths;
        int ratio;
    } cases[] = {
        {"equal passwords once", "same", "same", 0, true, 3},
        {"both passwords", "one", "two", 0, true, 0},
        {"header only", "", "hdr", 0, false, 4},
        {"volumes", "", "", 5000, true, 2},
        {"8-bit password", QString::fromUtf8("caf\xc3\xa9"), "", 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record and the call log must come from this case alone.
        Lib.reset();
        TZEVSQX z(ZEVB_SQX_STANDIN);
        z.ArchiveName = Win("o.sqx");
        z.FileList = {Win("src/a.txt")};
        z.Password = c.password;
        z.HeaderPassword = c.header;
        z.VolumeSize = c.volumeSize;
        z.StorePaths = c.storePaths;
        z.CompressionRatio = c.ratio;
        ASSERT_EQ(z.AddFiles(), 0);
        // Every byte not named is 0.
        QByteArray want(3740, '\0');
        auto put32 = [&](int at, int32_t v) { memcpy(want.data() + at, &v, 4); };
        // The record begins with its own length, which equals the size of the buffer built here.
        put32(0, 3740);
        put32(4, 3);
        put32(16, c.ratio);
        put32(32, c.storePaths ? 1 : 0);
        // The passwords go over in the 8-bit code page. Because the expected bytes use the same
        // conversion as a helper, the check after the loop pins them down with literal values.
        const QByteArray pw = zevb::platform::ToAnsi(c.password);
        memcpy(want.data() + 40, pw.constData(), size_t(pw.size()));
        // A header password equal to the archive password is not passed a second time, so in the
        // first case offset 312 stays zero. The archive password's field runs from 40 to 312,
        // which is 272 bytes: 271 characters and the closing zero.
        if (c.header != c.password) {
            const QByteArray hdr = zevb::platform::ToAnsi(c.header);
            memcpy(want.data() + 312, hdr.constData(), size_t(hdr.size()));
        }
        // Without a volume size these five fields stay zero. With 5000 the size itself goes to
        // offset 1416 and the others take fixed values.
        if (c.volumeSize > 0) {
            put32(1400, 1);
            put32(1404, 1);
            put32(1412, 2);
            put32(1416, int32_t(c.volumeSize));
            put32(1420, 1);
        }
        const QByteArray got(reinterpret_cast<const char*>(Lib.addOptions()), 3740);
        // Hex text makes a mismatch readable in the test's output, where the raw bytes would not
        // be.
        EXPECT_EQ(got.toHex().toStdString(), want.toHex().toStdString());
        EXPECT_GT(z.ArchiveSize, 0);
    }
    // The record is still that of the last case. The letter é, two bytes in UTF-8, must have
    // become the single byte E9. The explicit length of 5 brings the closing zero into the
    // comparison.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(Lib.addOptions()) + 40, 5), QByteArray("caf\xe9\0", 5));
}

TEST_F(SqxTest, PasswordsLongerThanTheirFieldAreRefused)
{
    Write("src/a.txt", "a");
    TZEVSQX z(ZEVB_SQX_STANDIN);
    z.ArchiveName = Win("o.sqx");
    z.FileList = {Win("src/a.txt")};
    // 272 characters would fill the field and leave no room for the closing zero.
    z.Password = QString(272, 'p');
    EXPECT_EQ(z.AddFiles(), TZEVSQX::SqxRefused);
    // The refusal comes before the library's add entry is reached, so nothing is written with a
    // shortened password.
    EXPECT_FALSE(QString::fromLatin1(Lib.calls()).contains("SqxAddFiles"));
    z.Password = QString(271, 'p');
    // The archive password now just fits, so this refusal can only come from the header password.
    z.HeaderPassword = QString(300, 'h');
    EXPECT_EQ(z.AddFiles(), TZEVSQX::SqxRefused);
    z.HeaderPassword.clear();
    ASSERT_EQ(z.AddFiles(), 0);
    // strnlen stops at the field's size and would give 272 if the closing zero were lost.
    EXPECT_EQ(strnlen(Lib.addOptions()->Password, 272), 271u);

    // Answered in a callback: a stop, with the field left empty.
    Lib.reset();
    // The operation is not refused up front this time. It reaches the library, and the length
    // counts only when the callback asks for the password.
    z.Password = QString(400, 'q');
    Lib.script(3, 0, 0, "");
    EXPECT_NE(z.TestFiles(), 0);
    EXPECT_EQ(Lib.Answers(), QList<int32_t>{0});
    EXPECT_STREQ(Lib.buffer(0), "");
}

TEST_F(SqxTest, AddListTestAndExtractRoundTrip)
{
    Write("src/one.txt", "first");
    Write("src/sub/two.bin", QByteArray(3000, 'z'));
    Write(QString::fromUtf8("src/d\xc3\xa9j\xc3\xa0.txt"), "accent");
    TZEVSQX z(ZEVB_SQX_STANDIN);
    z.ArchiveName = Win("r.sqx");
    z.FileList = {Win("src/one.txt"), Win("src/sub/two.bin"), Win(QString::fromUtf8("src/d\xc3\xa9j\xc3\xa0.txt"))};
    QStringList added;
    // Buffer holds the source file's native path. What the handler leaves in EntryName becomes the
    // name in the archive.
    z.OnAddFile = [&](TZEVSQX*, TSqxCallbackRecord& r) {
        added << QString::fromLocal8Bit(r.Buffer);
        // The handler names the stored entry, as the job does.
        const QByteArray stored = QByteArray("stored/") + QFileInfo(QString::fromLocal8Bit(r.Buffer)).fileName().toUtf8();
        // The whole field is cleared because the memcpy below copies no closing zero, and a
        // shorter name would otherwise keep the tail of a longer one.
        memset(r.EntryName, 0, sizeof(r.EntryName));
        memcpy(r.EntryName, stored.constData(), size_t(stored.size()));
    };
    ASSERT_EQ(z.AddFiles(), 0);
    EXPECT_EQ(added.size(), 3);
    EXPECT_EQ(z.ArchiveSize, QFileInfo(P("r.sqx")).size());

    TZEVArchiveFiles files;
    ASSERT_EQ(z.ListFiles(QString(), &files), 0);
    // The folder entry "stored" and the comment node are not files.
    EXPECT_EQ(z.FileCount, 3);
    ASSERT_EQ(files.Count(), 3);
    EXPECT_EQ(files.GetItem(1)->Path, "stored/two.bin");
    EXPECT_EQ(files.GetItem(1)->UncompressedSize, 3000);
    EXPECT_EQ(files.GetItem(1)->CompressedSize, 3001);
    EXPECT_EQ(files.GetItem(1)->LastModifiedFileDate, 0x5A210000);
    EXPECT_EQ(Lib.extractOptions()->ListMode, 1);
    // The mask matches one.txt and the accented name although both lie below "stored/". Without a
    // list to fill, the call still counts.
    ASSERT_EQ(z.ListFiles("*.txt", nullptr), 0);
    EXPECT_EQ(z.FileCount, 2);

    QStringList tested;
    z.OnTestFile = [&](TZEVSQX*, TSqxCallbackRecord& r) { tested << QString::fromLatin1(r.EntryName); };
    ASSERT_EQ(z.TestFiles(), 0);
    EXPECT_EQ(tested.size(), 3);

    z.OutputFolder = Win("out");
    // FileList changes its meaning with the operation: source paths when adding, entry names or
    // masks when extracting.
    z.FileList = {"stored/one.txt"};
    int extracted = 0;
    z.OnExtractFile = [&](TZEVSQX*, TSqxCallbackRecord&) { ++extracted; };
    ASSERT_EQ(z.ExtractFiles(), 0);
    EXPECT_EQ(extracted, 1);
    // Listing and extracting share one option record. ListMode alone was 1 for the listing above
    // and must be back to 0 here.
    EXPECT_EQ(Lib.extractOptions()->ListMode, 0);
    // OutputFolder was set in Windows form and must reach the library as a native path.
    EXPECT_EQ(QString::fromLocal8Bit(Lib.extractOptions()->OutputFolder), P("out"));
    QFile out(P("out/stored/one.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), "first");
}

// An archive below a folder held through this process's descriptor is read with no link followed
// at its name: a link there to another archive gives nothing of that archive; the archive itself
// lists, tests and extracts.
TEST_F(SqxTest, AnArchiveBelowAHeldFolderIsNeverReadThroughALinkAtItsName)
{
    // An ASSERT inside the lambda leaves only the lambda. A failed archive is reported here, yet
    // the test goes on.
    const auto make = [&](const QString& archive, const QString& file, const QByteArray& text) {
        Write(file, text);
        TZEVSQX z(ZEVB_SQX_STANDIN);
        z.ArchiveName = Win(archive);
        z.FileList = {Win(file)};
        ASSERT_EQ(z.AddFiles(), 0);
    };
    // Write makes only the folders of the source files, so those for the archives are made here.
    ASSERT_TRUE(QDir().mkpath(P("held")));
    ASSERT_TRUE(QDir().mkpath(P("other")));
    make("held/own.sqx", "src/own/c.txt", "the archive's own");
    make("other/c.sqx", "src/other/c.txt", "the other archive");
    ASSERT_TRUE(QFile::link(P("other/c.sqx"), P("held/linked.sqx")));
    // The paths built from this descriptor are good only while it is open, so it is closed after
    // the loop and not before.
    const int held = ::open(QFile::encodeName(P("held")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const QString through = zevb::platform::DescriptorPath(held);
    if (through.isEmpty()) {
        ::close(held);
        GTEST_SKIP() << "no paths through descriptors";
    }
    // The link must come first. Both rounds scan all of "out", and once own.sqx has been extracted
    // its text would be found in the linked round too.
    for (const char* name : {"linked.sqx", "own.sqx"}) {
        SCOPED_TRACE(name);
        const bool linked = std::strcmp(name, "linked.sqx") == 0;
        TZEVSQX z(ZEVB_SQX_STANDIN);
        z.ArchiveName = zevb::platform::WindowsPath(through + "/" + name);
        z.OutputFolder = Win(QStringLiteral("out/") + name);
        z.FileList = {"*.*"};
        TZEVArchiveFiles files;
        // Comparing success with !linked covers both rounds in one line: the link must fail, the
        // real archive must work.
        EXPECT_EQ(z.ListFiles(QString(), &files) == 0, !linked);
        EXPECT_EQ(z.TestFiles() == 0, !linked);
        EXPECT_EQ(z.ExtractFiles() == 0, !linked);
        QStringList contents;
        // Reads the contents and not just the names, so text of the other archive is found
        // wherever below "out" it was written.
        for (QDirIterator it(P("out"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile f(it.next());
            contents << QString::fromUtf8(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }
        EXPECT_FALSE(contents.contains("the other archive")) << contents.join(' ').toStdString();
        EXPECT_EQ(contents.contains("the archive's own"), !linked) << contents.join(' ').toStdString();
    }
    ::close(held);
}

TEST_F(SqxTest, CallbackAnswers)
{
    struct Case {
        const char* name;
        int32_t reason, subCode, value;
        bool handlers;
        int32_t answer;
        const char* event;
    } cases[] = {
        {"progress", 0, 0, 50, true, 1, "progress"},
        {"overwrite confirmed", 1, 0, 0, true, 2, "overwrite"},
        {"overwrite unhandled", 1, 0, 0, false, 1, ""},
        {"next volume", 2, 0, 0, true, 1, "volume"},
        {"next volume unhandled stops", 2, 0, 0, false, 0, ""},
        {"reason 4", 4, 0, 0, true, 1, ""},
        {"add file", 5, 0, 0, true, 1, "add"},
        {"extract file", 6, 2, 0, true, 1, "extract"},
        {"test file", 6, 11, 0, true, 1, "test"},
        {"reason 7", 7, 0, 0, true, 1, ""},
        {"skip", 8, 0, 0, true, 1, "skip"},
        {"unhandled progress", 0, 0, 0, false, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lib.reset();
        TZEVSQX z(ZEVB_SQX_STANDIN);
        // This archive is never created. The callback comes from the script, so the result of
        // TestFiles says nothing here and is not checked.
        z.ArchiveName = Win("none.sqx");
        // Stays empty when no handler runs. Reasons 4 and 7 are answered with 1 and reach no
        // handler, even with all of them set.
        QString seen;
        if (c.handlers) {
            z.OnProgress = [&](TZEVSQX*, TSqxCallbackRecord& r) { seen = "progress"; EXPECT_EQ(r.Value, 50); };
            // The handler confirms through the reference, which turns the answer from 1 into 2.
            // For reason 6 it is the subcode that picks the handler: 2 goes to extract, 11 to
            // test.
            z.OnOverwrite = [&](TZEVSQX*, TSqxCallbackRecord&, bool& a) { seen = "overwrite"; a = true; };
            z.OnNextVolume = [&](TZEVSQX*, TSqxCallbackRecord&) { seen = "volume"; };
            z.OnAddFile = [&](TZEVSQX*, TSqxCallbackRecord&) { seen = "add"; };
            z.OnExtractFile = [&](TZEVSQX*, TSqxCallbackRecord&) { seen = "extract"; };
            z.OnTestFile = [&](TZEVSQX*, TSqxCallbackRecord&) { seen = "test"; };
            z.OnSkip = [&](TZEVSQX*, TSqxCallbackRecord&) { seen = "skip"; };
        }
        Lib.script(c.reason, c.subCode, c.value, "");
        z.TestFiles();
        EXPECT_EQ(Lib.Answers(), QList<int32_t>{c.answer});
        EXPECT_EQ(seen, QString::fromLatin1(c.event));
    }
    // A stop request answers 0 whatever the reason.
    Lib.reset();
    TZEVSQX z(ZEVB_SQX_STANDIN);
    // The same callback without a stop request is answered with 1 in the last case above, so the 0
    // below comes from this flag alone.
    z.StopRequested = true;
    Lib.script(0, 0, 0, "");
    EXPECT_NE(z.TestFiles(), 0);
    EXPECT_EQ(Lib.Answers(), QList<int32_t>{0});
}

TEST_F(SqxTest, PasswordRequests)
{
    struct Case {
        const char* name;
        int32_t kind;
        QString password, header;
        bool handler;
        int32_t answer;
        const char* buffer;
        bool headerAsked;
    } cases[] = {
        {"archive password set", 0, "arc", "", false, 1, "arc", false},
        {"header password set", 1, "arc", "hdr", false, 1, "hdr", true},
        {"from the handler", 0, "", "", true, 1, "given", false},
        {"header from the handler", 1, "", "", true, 1, "given", true},
        {"nobody answers", 0, "", "", false, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lib.reset();
        TZEVSQX z(ZEVB_SQX_STANDIN);
        z.ArchiveName = Win("x.sqx");
        // Keeps a prompt from opening. The owner's handler is still asked, as the two handler
        // cases show, and with neither a password nor a handler the answer is 0.
        z.Interactive = false;
        z.Password = c.password;
        z.HeaderPassword = c.header;
        QString askedFor;
        bool askedHeader = false;
        if (c.handler)
            z.OnPasswordRequest = [&](TZEVCompressor*, const QString& name, bool header, QByteArray& pw, bool&) {
                askedFor = name;
                askedHeader = header;
                pw = "given";
            };
        Lib.script(3, 0, c.kind, "");
        z.TestFiles();
        EXPECT_EQ(Lib.Answers(), QList<int32_t>{c.answer});
        EXPECT_STREQ(Lib.buffer(0), c.buffer);
        // Set by the request itself, even when the password was already known and nobody had to be
        // asked.
        EXPECT_TRUE(z.PasswordAsked);
        EXPECT_EQ(z.HeaderPasswordAsked, c.headerAsked);
        if (c.handler) {
            EXPECT_EQ(askedHeader, c.kind == 1);
            // A header request names the archive, since no entry is known yet. An archive password
            // request passes on the entry name that comes with the callback.
            EXPECT_EQ(askedFor, c.kind == 1 ? z.ArchiveName : QString("scripted"));
        }
    }

    // End to end: a header-protected archive lists only with its password.
    Write("src/a.txt", "a");
    TZEVSQX w(ZEVB_SQX_STANDIN);
    w.ArchiveName = Win("h.sqx");
    w.FileList = {Win("src/a.txt")};
    w.HeaderPassword = "hdr";
    ASSERT_EQ(w.AddFiles(), 0);
    // A second object is needed because w already holds the header password.
    TZEVSQX r(ZEVB_SQX_STANDIN);
    r.ArchiveName = w.ArchiveName;
    r.Interactive = false;
    EXPECT_EQ(r.ListFiles(QString(), nullptr), 1);
    EXPECT_TRUE(r.HeaderPasswordAsked);
    EXPECT_TRUE(r.ProbeArchive()); // refused for the password, not as an unknown archive
    // The same object lists after its refusal once it has the password, so a failed listing leaves
    // it usable.
    r.HeaderPassword = "hdr";
    EXPECT_EQ(r.ListFiles(QString(), nullptr), 0);
    EXPECT_EQ(r.FileCount, 1);
}

TEST_F(SqxTest, ProbeTellsRefusalFromOtherFailures)
{
    Write("src/a.txt", "a");
    TZEVSQX z(ZEVB_SQX_STANDIN);
    z.ArchiveName = Win("p.sqx");
    z.FileList = {Win("src/a.txt")};
    ASSERT_EQ(z.AddFiles(), 0);
    EXPECT_TRUE(z.ProbeArchive());
    // An answer that is not a password refusal makes the probe say no, although this same archive
    // was accepted a moment ago.
    Lib.force("list", 9977);
    EXPECT_FALSE(z.ProbeArchive());
    EXPECT_EQ(z.FileCount, -1);
    Lib.force("list", 12);
    // With 12 the probe says yes while the count stays -1. A true result means the archive was
    // recognised, not that its entries could be read.
    EXPECT_TRUE(z.ProbeArchive());
    EXPECT_EQ(z.FileCount, -1);
    TZEVArchiveFiles files;
    // The library's 12 comes out of ListFiles as 1, and the list stays empty.
    EXPECT_EQ(z.ListFiles(QString(), &files), 1);
    EXPECT_EQ(files.Count(), 0);
    // The lists are always given back.
    const QString calls = QString::fromLatin1(Lib.calls());
    // Every path above is counted, the failed listings included. Neither name contains the other,
    // so the two pairs do not disturb each other's counts.
    EXPECT_EQ(calls.count("SqxInitFileList"), calls.count("SqxDoneFileList"));
    EXPECT_EQ(calls.count("SqxInitArcFileList"), calls.count("SqxDoneArcFileList"));
}

TEST_F(SqxTest, AddFilesGivesTheLibrarysAnswer)
{
    Write("src/a.txt", "a");
    Lib.force("add", 7);
    TZEVSQX z(ZEVB_SQX_STANDIN);
    z.ArchiveName = Win("f.sqx");
    z.FileList = {Win("src/a.txt")};
    // Adding passes the library's number on unchanged.
    EXPECT_EQ(z.AddFiles(), 7);
    EXPECT_EQ(z.ArchiveSize, 0);
    // A stop in a callback ends the operation with the library's answer, not success.
    Lib.reset();
    // The reset before this matters: a forced 7 still in place would also be nonzero and would
    // hide whether the stop request works.
    z.StopRequested = true;
    EXPECT_NE(z.AddFiles(), 0);
    EXPECT_FALSE(QFileInfo::exists(P("f.sqx")));
}

TEST_F(SqxTest, MissingLibrary)
{
    // A failed load does not throw. The object exists, keeps the reason in LoadError, and answers
    // -1 from its operations.
    TZEVSQX z(QStringLiteral("/nonexistent/libsqx.so"));
    EXPECT_TRUE(z.LoadError().startsWith("SQX library not available: /nonexistent/libsqx.so ("))
        << z.LoadError().toStdString();
    EXPECT_TRUE(z.LoadError().endsWith(")"));
    z.ArchiveName = Win("a.sqx");
    EXPECT_EQ(z.AddFiles(), -1);
    EXPECT_EQ(z.ExtractFiles(), -1);
    EXPECT_EQ(z.TestFiles(), -1);
    EXPECT_EQ(z.ListFiles(QString(), nullptr), -1);
    EXPECT_FALSE(z.ProbeArchive());
    // A library without the entry points is unbound, with the loader's word on the first missing one.
    TZEVSQX wrong(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"));
    // The named library must exist on the machine, or the message would be about the file and not
    // about the symbol. SqxInitFileList is the first entry point looked up.
    EXPECT_TRUE(wrong.LoadError().contains("SqxInitFileList")) << wrong.LoadError().toStdString();
    EXPECT_EQ(wrong.TestFiles(), -1);
    // No path: the library beside the program.
    TZEVSQX beside;
    // The empty error below holds only if a libsqx.so with the entry points lies beside the test
    // program.
    EXPECT_EQ(beside.LibraryPath(), QCoreApplication::applicationDirPath() + "/libsqx.so");
    EXPECT_TRUE(beside.LoadError().isEmpty()) << beside.LoadError().toStdString();
}

} // namespace

} // namespace archivers_sqx_test
