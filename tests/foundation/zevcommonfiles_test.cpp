/*
 * Runs the file and folder routines against real temporary folders. A test builds its files by
 * POSIX path, passes the Windows form from W() to the routine, and then inspects the disk by POSIX
 * path again, so path translation is exercised along with each operation. Drive mappings, the
 * unsupported-name handler, the message-box handler and ZEVB_NETWORK_ROOT are process-wide; a test
 * that sets one puts it back before it ends. Cases that need a folder or file nobody can write to
 * depend on chattr, and are left out where that tool does not work.
 */
#include "zevcommon.h"
#include "zevcommonfiles.h"

#include "platform/filelock.h"
#include "platform/paths.h"
#include "../platform/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevcommonfiles_test {

using namespace zvbdefs;
using zevbtest::ReadFile;
using zevbtest::WriteFile;
namespace pf = zevb::platform;

namespace {
// The Windows form of a POSIX path, as the suite's routines take it.
QString W(const QString& posix)
{
    return pf::WindowsPath(posix);
}

// Sets or clears a file attribute and tells whether the tool succeeded. The tests use +i, the
// immutable flag, because it stops root as well, which permission bits do not. Whoever sets it
// must clear it again, or the temporary folder cannot be removed.
bool Chattr(const QString& flag, const QString& posix)
{
    return zevbtest::RunTool("chattr", {flag, posix});
}

// Records every message box; answers from the queue or the headless policy.
struct BoxRecorder {
    std::shared_ptr<TZEVHeadlessMessageBox> box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList shown;
    BoxRecorder()
    {
        // The sink captures this, so the recorder has to stay at one address while its box is
        // installed. Each entry is the kind as a number, a colon and the text.
        box->SetSink([this](const QString&, const QString& text, int kind, int) { shown << QString::number(kind) + ":" + text; });
        SetMessageBoxHandler(box);
    }
    // Takes the box out while shown still exists, since its sink appends to that list.
    ~BoxRecorder() { SetMessageBoxHandler(nullptr); }
};
} // namespace

TEST(CommonFiles, LongPathForm)
{
    // Three characters of drive and 256 of name make 259, the longest path left as it is; one more
    // gets the prefix. A path that already has the prefix comes back unchanged.
    const QString local259 = "C:\\" + QString(256, 'a');
    const QString local260 = "C:\\" + QString(257, 'a');
    EXPECT_EQ(LongPathName(local259), local259);
    EXPECT_EQ(LongPathName(local260), "\\\\?\\" + local260);
    EXPECT_EQ(LongPathName("\\\\?\\" + local260), "\\\\?\\" + local260);
    // The share part is 15 characters long, and 285 more make 300. For a share the two leading
    // backslashes give way to the UNC prefix instead of being kept behind it.
    const QString unc300 = "\\\\server\\share\\" + QString(285, 'u');
    ASSERT_EQ(unc300.size(), 300);
    EXPECT_EQ(LongPathName(unc300), "\\\\?\\UNC\\server\\share\\" + QString(285, 'u'));
    EXPECT_EQ(LongPathName(LongPathName(unc300)), LongPathName(unc300));
}

TEST(CommonFiles, PathText)
{
    QString server, share, rest;
    EXPECT_TRUE(SplitUNCPath("\\\\srv\\data\\a\\b.txt", server, share, rest));
    EXPECT_EQ(QStringList({server, share, rest}), QStringList({"srv", "data", "a\\b.txt"}));
    EXPECT_TRUE(SplitUNCPath("\\\\?\\UNC\\srv\\data", server, share, rest));
    EXPECT_EQ(QStringList({server, share, rest}), QStringList({"srv", "data", ""}));
    // On failure the outputs are still written: server and share, which hold srv and data from the
    // call before, are emptied, and rest gets the whole path.
    EXPECT_FALSE(SplitUNCPath("C:\\x", server, share, rest));
    EXPECT_EQ(QStringList({server, share, rest}), QStringList({"", "", "C:\\x"}));

    // A bare drive such as C: is valid and counts as a root, but C:dir is refused, as it depends
    // on the drive's current folder. Share paths are valid only when the second argument of
    // IsValidPath allows them.
    const struct {
        const char* path;
        bool unc, validNoUNC, validUNC, driveRoot;
    } cases[] = {
        {"", false, false, false, false},
        {"C:", false, true, true, true},
        {"c:\\", false, true, true, true},
        {"C:\\dir", false, true, true, false},
        {"\\\\?\\C:\\dir", false, true, true, false},
        {"\\\\srv\\share", true, false, true, false},
        {"\\\\?\\UNC\\srv\\share", true, false, true, false},
        {"dir\\file", false, false, false, false},
        {"\\dir", false, false, false, false},
        {"C:dir", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUNCPath(c.path), c.unc) << c.path;
        EXPECT_EQ(IsValidPath(c.path, false), c.validNoUNC) << c.path;
        EXPECT_EQ(IsValidPath(c.path, true), c.validUNC) << c.path;
        EXPECT_EQ(IsDriveRoot(c.path), c.driveRoot) << c.path;
    }

    // Inside is strict: a path is not inside itself, and such pairs set same instead. The
    // comparison goes by whole names, so C:\ab is not in C:\a. Long-path prefixes, forward slashes
    // and trailing separators make no difference.
    const struct {
        const char* path;
        const char* base;
        bool inside, same;
    } rel[] = {
        {"C:\\a\\b", "C:\\a", true, false},
        {"C:\\a\\b\\", "C:\\a\\", true, false},
        {"c:\\a\\b", "C:\\a", true, false},    // drive letters have no case
        {"C:\\A\\b", "C:\\a", false, false},   // names have
        {"C:\\ab", "C:\\a", false, false},
        {"C:\\a", "C:\\a\\", false, true},
        {"\\\\?\\C:\\a\\b", "C:\\a", true, false},
        {"\\\\srv\\s\\x", "\\\\?\\UNC\\srv\\s", true, false},
        {"C:\\x", "C:\\", true, false},
        {"C:/a/b", "C:\\a", true, false},
        {"C:\\a\\\\", "c:/a", false, true},
        {"C:\\", "C:", false, true},
        {"\\\\srv\\s\\", "\\\\srv\\s", false, true},
    };
    for (const auto& c : rel) {
        EXPECT_EQ(IsPathInside(c.path, c.base), c.inside) << c.path << " in " << c.base;
        EXPECT_EQ(IsSamePath(c.path, c.base), c.same) << c.path << " = " << c.base;
    }

    EXPECT_EQ(ExtractFileNameNoExt("C:\\dir.x\\report.2024.txt"), QString("report.2024"));
    EXPECT_EQ(ExtractFileNameNoExt("C:\\dir.x\\noext"), QString("noext"));
    EXPECT_EQ(ExtractFileNameNoExt("name.zip"), QString("name"));
    // A colon ends a drive only after a single leading letter. In 1700:2,S.eml and 12:00
    // report.txt it belongs to the name and must survive, while C:x.zip loses its drive.
    EXPECT_EQ(ExtractFileNameNoExt("C:\\mail\\cur\\1700:2,S.eml"), QString("1700:2,S"));
    EXPECT_EQ(ExtractFileNameNoExt("12:00 report.txt"), QString("12:00 report"));
    EXPECT_EQ(ExtractFileNameNoExt("C:x.zip"), QString("x"));

    for (const char* bad : {"", "a\"b", "a*", "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b", ".", ".."})
        EXPECT_FALSE(IsValidFileName(bad)) << bad;
    EXPECT_TRUE(IsValidFileName("backup 2024-01-01.zip"));
}

// One name of a file's kind for every view: the type of its extension, else "<EXT> File", else
// "File".
TEST(CommonFiles, FileTypeNames)
{
    // The wording for txt depends on the system, so the test asks only that it is not empty and is
    // not the fallback ending in File. The upper-case extension must give the same text.
    const QString text = FileTypeName(QStringLiteral("C:\\notes\\a.txt"));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.endsWith(QStringLiteral(" File"))) << text.toStdString();
    EXPECT_EQ(FileTypeName(QStringLiteral("a.TXT")), text);
    // Extensions with no known type are shown in upper case. A dot in a folder's name does not
    // count as an extension, with either kind of separator.
    const struct {
        const char* name;
        const char* type;
    } rows[] = {
        {"report.qqzz", "QQZZ File"},
        {"C:\\data\\x.Zq9", "ZQ9 File"},
        {"notes-42", "File"},
        {"C:\\data\\folder.d\\notes-42", "File"},
        {"/home/u/folder.d/notes-42", "File"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FileTypeName(QString::fromLatin1(r.name)), QString::fromLatin1(r.type)) << r.name;
}

TEST(CommonFiles, ValidFileNameInFolder)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/new/sub";
    // Given a folder, the check goes beyond the text of the name: it makes the missing folder,
    // parents included, and tries the name there. A file that already has the name must keep its
    // contents, as keep.txt shows.
    EXPECT_TRUE(IsValidFileName("a.txt", W(folder)));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(QDir(folder).isEmpty()); // the probe is gone
    WriteFile(folder + "/keep.txt", "data");
    EXPECT_TRUE(IsValidFileName("keep.txt", W(folder)));
    EXPECT_EQ(ReadFile(folder + "/keep.txt"), QByteArray("data"));
    // A folder where nothing can be written: the name cannot be made there.
    if (Chattr("+i", folder)) {
        EXPECT_FALSE(IsValidFileName("b.txt", W(folder)));
        // Cleared here so that the temporary folder can be deleted when tmp goes out of scope.
        Chattr("-i", folder);
    }
}

TEST(CommonFiles, ExistenceAttributesAndTimes)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    WriteFile(d + "/f.txt", "123456789");
    QDir().mkdir(d + "/sub");
    EXPECT_TRUE(FileExistsLong(W(d + "/f.txt")));
    EXPECT_FALSE(FileExistsLong(W(d + "/sub")));
    EXPECT_TRUE(DirectoryExistsLong(W(d + "/sub")));
    EXPECT_FALSE(DirectoryExistsLong(W(d + "/f.txt")));
    EXPECT_EQ(FileSizeOf(W(d + "/f.txt")), 9);
    EXPECT_EQ(FileSizeOf(W(d + "/missing")), 0);
    EXPECT_EQ(FileCRC32Long(W(d + "/f.txt")), 0xCBF43926u);
    EXPECT_EQ(FileCRC32Long(W(d + "/missing")), 0u);

    // 2020-06-15 12:34:56 UTC, then its DOS form in local time.
    const double utc = 43997.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0;
    // The time is given in UTC as days since 1899-12-30, where 43997 is 2020-06-15. FileAgeLong
    // below reports local time instead, so the expected value is converted first and the test
    // holds in any time zone.
    ASSERT_TRUE(SetFileModifiedTime(W(d + "/f.txt"), utc));
    EXPECT_EQ(QFileInfo(d + "/f.txt").lastModified().toUTC(), QDateTime(QDate(2020, 6, 15), QTime(12, 34, 56), Qt::UTC));
    const QDateTime local = QDateTime(QDate(2020, 6, 15), QTime(12, 34, 56), Qt::UTC).toLocalTime();
    // The seconds are halved to fit the DOS format, so 56 is stored as 28.
    const int32_t dos = int32_t(((local.date().year() - 1980) << 25) | (local.date().month() << 21) | (local.date().day() << 16)
                                | (local.time().hour() << 11) | (local.time().minute() << 5) | (local.time().second() / 2));
    EXPECT_EQ(FileAgeLong(W(d + "/f.txt")), dos);
    // A folder gives the same -1 as a missing file, so the result cannot tell the two apart.
    EXPECT_EQ(FileAgeLong(W(d + "/sub")), -1);
    EXPECT_EQ(FileAgeLong(W(d + "/missing")), -1);
    EXPECT_FALSE(SetFileModifiedTime(W(d + "/missing"), utc));

    EXPECT_EQ(FileGetAttrLong(W(d + "/f.txt")), faArchive);
    EXPECT_EQ(FileGetAttrLong(W(d + "/sub")), faDirectory);
    EXPECT_EQ(FileGetAttrLong(W(d + "/missing")), -1);
    // The attributes are set as a whole: the second call, without faReadOnly, makes the file
    // writable again.
    EXPECT_TRUE(FileSetAttrLong(W(d + "/f.txt"), faReadOnly | faArchive));
    EXPECT_TRUE(FileIsReadOnlyLong(W(d + "/f.txt")));
    EXPECT_TRUE(FileSetAttrLong(W(d + "/f.txt"), faArchive));
    EXPECT_FALSE(FileIsReadOnlyLong(W(d + "/f.txt")));

    EXPECT_TRUE(ForceDirectoriesLong(W(d + "/x/y/z")));
    EXPECT_TRUE(QDir(d + "/x/y/z").exists());
    EXPECT_FALSE(ForceDirectoriesLong(W(d + "/f.txt/below")));
    // A drive letter without a mapping fails. With a mapping whose folder is absent it fails too
    // and must not create that folder; once the folder exists, the levels below it are made.
    EXPECT_FALSE(ForceDirectoriesLong("Q:\\unmapped"));
    pf::SetDriveMapping(QLatin1Char('Q'), d + "/drive-q");
    EXPECT_FALSE(ForceDirectoriesLong("Q:\\x")); // the drive's folder is not there
    EXPECT_FALSE(QFileInfo::exists(d + "/drive-q"));
    QDir().mkdir(d + "/drive-q");
    EXPECT_TRUE(ForceDirectoriesLong("Q:\\x\\y"));
    pf::SetDriveMapping(QLatin1Char('Q'), QString());

    EXPECT_TRUE(CreateEmptyFile(W(d + "/empty.txt"), false));
    // An empty file is not zero bytes long: it holds FF FE, the UTF-16 little-endian byte order
    // mark. The second argument decides whether existing contents may be replaced.
    EXPECT_EQ(ReadFile(d + "/empty.txt"), QByteArray("\xFF\xFE"));
    WriteFile(d + "/empty.txt", "content");
    EXPECT_FALSE(CreateEmptyFile(W(d + "/empty.txt"), false));
    EXPECT_EQ(ReadFile(d + "/empty.txt"), QByteArray("content"));
    EXPECT_TRUE(CreateEmptyFile(W(d + "/empty.txt"), true));
    EXPECT_EQ(ReadFile(d + "/empty.txt"), QByteArray("\xFF\xFE"));
    EXPECT_FALSE(CreateEmptyFile("", true));

    QDir().mkpath(d + "/onlysub/inner");
    // With false, subfolders are ignored and only files count; with true, a subfolder is enough to
    // make the folder non-empty. Dot files count as files.
    EXPECT_TRUE(IsDirectoryEmpty(W(d + "/onlysub"), false));
    EXPECT_FALSE(IsDirectoryEmpty(W(d + "/onlysub"), true));
    WriteFile(d + "/onlysub/.dot", "");
    EXPECT_FALSE(IsDirectoryEmpty(W(d + "/onlysub"), false));
    // A missing folder counts as empty, so a true result does not prove that the folder exists.
    EXPECT_TRUE(IsDirectoryEmpty(W(d + "/missing"), true));
}

TEST(CommonFiles, LongPathsWork)
{
    QTemporaryDir tmp;
    QString deep = tmp.path();
    // Each round adds 51 characters, and no single name comes near the usual limit of 255 bytes;
    // it is the whole path that grows past 260.
    while (deep.size() < 300)
        deep += "/" + QString(50, 'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    WriteFile(deep + "/f", "x");
    const QString windows = W(deep + "/f");
    ASSERT_GE(windows.size(), 260);
    EXPECT_TRUE(LongPathName(windows).startsWith("\\\\?\\"));
    EXPECT_TRUE(FileExistsLong(LongPathName(windows)));
    EXPECT_EQ(FileSizeOf(LongPathName(windows)), 1);
}

TEST(CommonFiles, FindFirstLong)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    WriteFile(d + "/a.TXT", "1");
    WriteFile(d + "/b.txt", "22");
    WriteFile(d + "/.hidden.txt", "");
    WriteFile(d + "/c.log", "");
    // A backslash is an ordinary character in a POSIX name but a separator in the Windows form, so
    // this file has no usable Windows path. The search must skip it and report its POSIX path to
    // the handler set below.
    WriteFile(d + "/bad\\name.txt", "");
    QDir().mkdir(d + "/folder.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(d + "/folder.txt").constData(), QFile::encodeName(d + "/link.txt").constData()), 0);

    QStringList unsupported;
    pf::SetUnsupportedNameHandler([&](const QString& p) { unsupported << p; });
    // Walks a whole search in the required order: FindFirstLong, FindNext until it returns
    // something other than 0, then FindClose. The map sorts by name, so the order in which the
    // file system lists entries does not matter. The first call's code goes out through result.
    auto collect = [&](const QString& mask, int attr, int* result) {
        QMap<QString, int> found;
        TSearchRec rec;
        *result = FindFirstLong(W(d) + "\\" + mask, attr, rec);
        for (int rc = *result; rc == 0; rc = FindNext(rec))
            found.insert(rec.Name, rec.Attr);
        FindClose(rec);
        return found;
    };
    int rc = 0;
    auto all = collect("*.*", faAnyFile, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(all.keys(), QStringList({".hidden.txt", "a.TXT", "b.txt", "c.log", "folder.txt", "link.txt"}));
    EXPECT_EQ(all["folder.txt"], faDirectory);
    // The link points to a folder but carries only the link bit, so a walk that descends on
    // faDirectory does not follow it.
    EXPECT_EQ(all["link.txt"] & (faDirectory | faSymLink), faSymLink); // never a folder
    EXPECT_EQ(unsupported, QStringList({d + "/bad\\name.txt"}));

    // Masks match without case; hidden entries and folders need their attribute bits.
    EXPECT_EQ(collect("*.txt", 0, &rc).keys(), QStringList({"a.TXT", "b.txt", "link.txt"}));
    // The mask's single ? rules out folder.txt here, although faDirectory would admit it.
    EXPECT_EQ(collect("?.txt", faDirectory, &rc).keys(), QStringList({"a.TXT", "b.txt"}));
    TSearchRec rec;
    ASSERT_EQ(FindFirstLong(W(d) + "\\b.txt", faAnyFile, rec), 0);
    EXPECT_EQ(rec.Size, 2);
    EXPECT_EQ(FindNext(rec), 18);
    FindClose(rec);
    // The codes are those of Windows: 2 when no name matches the mask, 3 when the folder itself is
    // missing, 18 when there are no more files. The hidden file gives 18 rather than 2 because its
    // name matches and only the attributes exclude it.
    EXPECT_EQ(FindFirstLong(W(d) + "\\*.zip", faAnyFile, rec), 2);
    EXPECT_EQ(FindFirstLong(W(d) + "\\.hidden.txt", 0, rec), 18);
    EXPECT_EQ(FindFirstLong(W(d) + "\\nothere\\*.*", faAnyFile, rec), 3);
    // The handler writes to the local list unsupported and must not outlive it.
    pf::SetUnsupportedNameHandler({});
}

TEST(CommonFiles, LockedFilesAndCopies)
{
    QTemporaryDir tmp;
    const QString f = tmp.path() + "/data.bin";
    WriteFile(f, "payload");
    EXPECT_FALSE(IsFileLocked(W(tmp.path() + "/missing")));
    EXPECT_FALSE(IsFileLocked(W(f)));
    {
        pf::FileLock lock;
        // An exclusive lock held by this same process has to be noticed too. A shared lock does
        // not make a file count as locked.
        ASSERT_TRUE(lock.Lock(f, pf::FileLock::Exclusive));
        EXPECT_TRUE(IsFileLocked(W(f)));
        pf::FileLock reader;
        ASSERT_TRUE(reader.Lock(tmp.path() + "/shared", pf::FileLock::Shared, true));
        EXPECT_FALSE(IsFileLocked(W(tmp.path() + "/shared")));
    }
    // Leaving the block released the lock, so the file is free again.
    EXPECT_FALSE(IsFileLocked(W(f)));

    // The last argument forbids replacing an existing target: with true the second copy fails and
    // the old payload stays, with false it is overwritten.
    EXPECT_TRUE(CopyFileLong(W(f), W(tmp.path() + "/copy.bin"), true));
    EXPECT_EQ(ReadFile(tmp.path() + "/copy.bin"), QByteArray("payload"));
    WriteFile(f, "changed");
    EXPECT_FALSE(CopyFileLong(W(f), W(tmp.path() + "/copy.bin"), true));
    EXPECT_EQ(ReadFile(tmp.path() + "/copy.bin"), QByteArray("payload"));
    EXPECT_TRUE(CopyFileLong(W(f), W(tmp.path() + "/copy.bin"), false));
    EXPECT_EQ(ReadFile(tmp.path() + "/copy.bin"), QByteArray("changed"));
    EXPECT_FALSE(CopyFileLong(W(tmp.path() + "/missing"), W(tmp.path() + "/x"), false));
}

TEST(CommonFiles, FreeNames)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    const QString wd = W(d);
    // A free name is returned as it is; otherwise numbering starts at [2], placed before the
    // extension. The extension may come with or without its dot, and the folder with or without a
    // trailing backslash.
    EXPECT_EQ(UniqueFileName(wd, "report", "txt"), wd + "\\report.txt");
    WriteFile(d + "/report.txt", "");
    EXPECT_EQ(UniqueFileName(wd, "report", "txt"), wd + "\\report[2].txt");
    EXPECT_EQ(UniqueFileName(wd, "report", ".txt"), wd + "\\report[2].txt");
    EXPECT_EQ(UniqueFileName(wd + "\\", "report", ".txt"), wd + "\\report[2].txt");
    QDir().mkdir(d + "/report[2].txt"); // a folder takes the name too
    EXPECT_EQ(UniqueFileNameFor(wd, "report.txt"), wd + "\\report[3].txt");
    EXPECT_EQ(UniqueFileNameFor(wd, "flst.dat"), wd + "\\flst.dat");
    EXPECT_EQ(UniqueFileName(wd, "noext", ""), wd + "\\noext");

    // With create the file is made at once: the next caller gets the next name.
    const QString made = UniqueFileName(wd, "tempp", "xml", true);
    EXPECT_EQ(made, wd + "\\tempp.xml");
    EXPECT_TRUE(QFile::exists(d + "/tempp.xml"));
    EXPECT_EQ(UniqueFileName(wd, "tempp", "xml", true), wd + "\\tempp[2].xml");

    // The third argument is the least number of digits in the counter: 3 gives [002], while 0 and
    // 1 give [2].
    EXPECT_EQ(UniqueDirectoryName(wd, "_comp", 0), wd + "\\_comp");
    QDir().mkdir(d + "/_comp");
    EXPECT_EQ(UniqueDirectoryName(wd, "_comp", 3), wd + "\\_comp[002]");
    EXPECT_EQ(UniqueDirectoryName(wd, "_comp", 1), wd + "\\_comp[2]");
    const QString job = UniqueDirectoryName(wd, "_comp", 0, true);
    EXPECT_EQ(job, wd + "\\_comp[2]");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(d + "/_comp[2]").constData(), &st), 0);
    // With create, the folder is open to its owner alone, whereas a common umask of 022 would
    // leave it readable by others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Every candidate taken: no name rather than one that exists.
    const QString full = d + "/full";
    QDir().mkdir(full);
    WriteFile(full + "/x", "");
    // Together with the plain x this takes the numbers 2 to 10000, where the search gives up.
    // Callers must therefore check for an empty result before using the name.
    for (int n = 2; n <= 10000; ++n)
        WriteFile(full + QString("/x[%1]").arg(n), "");
    EXPECT_EQ(UniqueFileName(W(full), "x", ""), QString());
    EXPECT_EQ(UniqueFileName(W(full), "x", "", true), QString());
    EXPECT_EQ(UniqueDirectoryName(W(full), "x", 0), QString());
}

TEST(CommonFiles, CheckDirectory)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    BoxRecorder boxes;

    // Silent: created without a question; without AskToCreate: 136 and nothing shown.
    EXPECT_EQ(CheckDirectory(W(d + "/made") + "\\", true, true, true, false, "", "", false), 0);
    EXPECT_TRUE(QDir(d + "/made").exists());
    // The second argument allows creation and the fourth suppresses the boxes. A relative path is
    // refused even though creation is allowed.
    EXPECT_EQ(CheckDirectory(W(d + "/absent"), false, false, true, false, "", "", false), ZEV_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(CheckDirectory("relative\\dir", true, false, true, false, "", "", false), ZEV_ERR_INVALID_PATH);
    EXPECT_TRUE(boxes.shown.isEmpty());

    // Interactive: the question, then the error box when the answer is Cancel.
    EXPECT_EQ(CheckDirectory(W(d + "/asked"), true, false, false, false, "", "", false), ZEV_ERR_PATH_NOT_FOUND);
    EXPECT_FALSE(QDir(d + "/asked").exists());
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[0], QString("%1:Directory does not exist, create it?").arg(mtConfirmation));
    EXPECT_EQ(boxes.shown[1], QString("%1:").arg(mtError) + ErrorCodeToText(ZEV_ERR_PATH_NOT_FOUND));
    // With Yes queued the folder is made and just the question is added to the two earlier boxes,
    // so no error box follows.
    boxes.box->QueueAnswer(mrYes);
    EXPECT_EQ(CheckDirectory(W(d + "/asked"), true, false, false, false, "", "", false), 0);
    EXPECT_TRUE(QDir(d + "/asked").exists());
    EXPECT_EQ(boxes.shown.size(), 3);

    // A folder that cannot be created is a failure, also below a file.
    WriteFile(d + "/file", "");
    EXPECT_EQ(CheckDirectory(W(d + "/file/sub"), true, false, true, false, "", "", false), ZEV_ERR_CREATE_DIR);

    // Shares: present when their folder exists under the network root.
    const QByteArray oldRoot = qgetenv("ZEVB_NETWORK_ROOT");
    // Points the network root at the test's folder, so that \\srv\share stands for net/srv/share
    // below it.
    qputenv("ZEVB_NETWORK_ROOT", QFile::encodeName(d + "/net"));
    QDir().mkpath(d + "/net/srv/share/target");
    EXPECT_EQ(CheckDirectory("\\\\srv\\share\\target", false, true, true, true, "user", "secret", true), 0);
    // The server's folder exists but the share's does not, which gives system error 67, the bad
    // network name; a missing server gives 53, the bad network path. MakeSystemErrorCode turns
    // them into 99967 and 99953.
    EXPECT_EQ(CheckDirectory("\\\\srv\\other\\target", true, false, true, true, "user", "secret", true), MakeSystemErrorCode(67));
    EXPECT_EQ(CheckDirectory("\\\\nosrv\\share", true, false, true, true, "", "", true), MakeSystemErrorCode(53));
    // Connecting looks at server and share only: the folder deeper does not exist, and the call
    // still succeeds.
    EXPECT_EQ(ConnectNetworkShare("\\\\srv\\share\\target\\deeper"), 0);
    // An unmounted share is never made into local folders under the network root.
    EXPECT_FALSE(ForceDirectoriesLong("\\\\srv\\other\\new"));
    EXPECT_FALSE(QFileInfo::exists(d + "/net/srv/other"));
    EXPECT_TRUE(ForceDirectoriesLong("\\\\srv\\share\\new\\deeper"));
    EXPECT_TRUE(QDir(d + "/net/srv/share/new/deeper").exists());
    EXPECT_EQ(DisconnectNetworkShare("\\\\srv\\share"), 0);
    qputenv("ZEVB_NETWORK_ROOT", oldRoot);

    // An empty path gives 1, not one of the named error codes. The second argument lets the
    // routine make a missing folder first, and no trial file may stay behind in it.
    EXPECT_EQ(TestDirectoryWritable("", false), 1);
    EXPECT_EQ(TestDirectoryWritable(W(d + "/none"), false), ZEV_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(TestDirectoryWritable(W(d + "/none"), true), 0);
    EXPECT_TRUE(QDir(d + "/none").isEmpty());
    EXPECT_EQ(TestDirectoryWritable(W(d + "/file/sub"), true), ZEV_ERR_CREATE_DIR);

    // As root, a folder reached through another account's link to a folder of root's is not tried
    // by a file made in root's folder: the link is refused and root's folder stays untouched.
    if (::geteuid() == 0) {
        const QString roots = d + "/roots";
        QDir().mkpath(roots + "/inner");
        ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0700), 0);
        const QByteArray at = QFile::encodeName(d + "/accounts");
        ASSERT_EQ(::symlink(QFile::encodeName(roots + "/inner").constData(), at.constData()), 0);
        // Changes the owner of the link itself, not of the folder it leads to. 65534 is
        // customarily the unprivileged nobody account; giving a file away needs root, hence the
        // condition on this block.
        ASSERT_EQ(::lchown(at.constData(), 65534, 65534), 0);
        // Creating and deleting a trial file would leave no name behind but would change the
        // folder's modification time, so the times before and after are compared to the
        // nanosecond.
        struct stat before {}, after {};
        ASSERT_EQ(::stat(QFile::encodeName(roots + "/inner").constData(), &before), 0);
        EXPECT_NE(TestDirectoryWritable(W(d + "/accounts"), false), 0);
        EXPECT_EQ(CheckDirectory(W(d + "/accounts"), false, true, true, false, "", "", false), ZEV_ERR_DIR_READONLY);
        // Nor is a missing folder below the link made in root's folder, by the wizard's check or
        // a window's that makes a folder it was told to use.
        EXPECT_NE(TestDirectoryWritable(W(d + "/accounts/made"), true), 0);
        EXPECT_EQ(CheckDirectory(W(d + "/accounts/asked"), true, true, true, false, "", "", false), ZEV_ERR_CREATE_DIR);
        EXPECT_FALSE(QFileInfo::exists(roots + "/inner/made"));
        EXPECT_FALSE(QFileInfo::exists(roots + "/inner/asked"));
        ASSERT_EQ(::stat(QFile::encodeName(roots + "/inner").constData(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }

    const QString frozen = d + "/frozen";
    QDir().mkdir(frozen);
    if (!Chattr("+i", frozen))
        GTEST_SKIP() << "chattr +i is not available here";
    // Both results are taken while the flag is set and judged after it is cleared, so the folder
    // can be removed whatever the outcome. TestDirectoryWritable passes on system error 5, access
    // denied, while CheckDirectory reports its own read-only code.
    const int writable = TestDirectoryWritable(W(frozen), false);
    const int checked = CheckDirectory(W(frozen), false, true, true, false, "", "", false);
    Chattr("-i", frozen);
    EXPECT_EQ(writable, MakeSystemErrorCode(5));
    EXPECT_EQ(checked, ZEV_ERR_DIR_READONLY);
}

TEST(CommonFiles, DeletionAndShredding)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    WriteFile(d + "/plain", "x");
    ::chmod(QFile::encodeName(d + "/plain").constData(), 0444);
    EXPECT_FALSE(DeletePrivateFile(W(d + "/plain"), 3, shredNone)); // other modes do nothing
    EXPECT_TRUE(QFile::exists(d + "/plain"));
    // Mode 0 deletes the file although its permissions are read-only. The second attempt fails
    // because the file is already gone.
    EXPECT_TRUE(DeletePrivateFile(W(d + "/plain"), 0, shredSimple));
    EXPECT_FALSE(QFile::exists(d + "/plain"));
    EXPECT_FALSE(DeletePrivateFile(W(d + "/plain"), 0, shredNone));
    EXPECT_FALSE(DeletePrivateFile("", 0, shredNone));

    // The overwrite shows through a second name of the same file: every byte, same length.
    const struct {
        TZEVShredMode mode;
        char last;
    } modes[] = {{shredSimple, char(0xC1)}, {shredDOD3X, char(0xC1)}, {shredNSA7X, char(0xC1)}, {shredNone, 's'}};
    // A hard link shares the file's data, so witness still shows what was written after secret is
    // deleted. The three shredding modes must end with 0xC1 in each of the 5000 bytes; shredNone
    // deletes without touching them. The witness is removed in each round because link() fails on
    // an existing name.
    for (const auto& m : modes) {
        WriteFile(d + "/secret", QByteArray(5000, 's'));
        ASSERT_EQ(::link(QFile::encodeName(d + "/secret").constData(), QFile::encodeName(d + "/witness").constData()), 0);
        EXPECT_TRUE(DeletePrivateFile(W(d + "/secret"), 2, m.mode)) << m.mode;
        EXPECT_FALSE(QFile::exists(d + "/secret"));
        EXPECT_EQ(ReadFile(d + "/witness"), QByteArray(5000, m.last)) << m.mode;
        QFile::remove(d + "/witness");
    }
    WriteFile(d + "/empty", "");
    EXPECT_TRUE(ShredFile(W(d + "/empty"), shredNSA7X));
    EXPECT_FALSE(QFile::exists(d + "/empty"));
    // A link is deleted itself; the file it points to is neither overwritten nor deleted.
    WriteFile(d + "/target", "keep");
    ASSERT_EQ(::symlink("target", QFile::encodeName(d + "/link").constData()), 0);
    EXPECT_TRUE(DeletePrivateFile(W(d + "/link"), 2, shredDOD3X));
    // isSymLink looks at the link itself, whereas an existence check would follow it to its
    // target.
    EXPECT_FALSE(QFileInfo(d + "/link").isSymLink());
    EXPECT_EQ(ReadFile(d + "/target"), QByteArray("keep"));

    // A pass that cannot write leaves the file as it was and fails the deletion.
    WriteFile(d + "/pinned", "pinned");
    if (Chattr("+i", d + "/pinned")) {
        EXPECT_FALSE(DeletePrivateFile(W(d + "/pinned"), 2, shredSimple));
        Chattr("-i", d + "/pinned");
        EXPECT_EQ(ReadFile(d + "/pinned"), QByteArray("pinned"));
    }

    QDir().mkpath(d + "/dir/inner");
    // Only an empty folder is removed, so the inner one has to go first.
    EXPECT_FALSE(RemoveDirectoryLong(W(d + "/dir")));
    EXPECT_TRUE(RemoveDirectoryLong(W(d + "/dir/inner")));
    EXPECT_TRUE(RemoveDirectoryLong(W(d + "/dir")));
}

TEST(CommonFiles, DeletePrivateFolderTree)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    QDir().mkpath(d + "/outside/keep");
    WriteFile(d + "/outside/keep/file", "k");
    QDir().mkpath(d + "/tree/a/b");
    WriteFile(d + "/tree/a/b/f1", "1");
    WriteFile(d + "/tree/a/ro", "2");
    ::chmod(QFile::encodeName(d + "/tree/a/ro").constData(), 0444);
    // FindFirstLong skips a name like this, yet the deletion must still find it, or the folder
    // around it could not be removed.
    WriteFile(d + "/tree/odd\\name", "3");
    // The link leads out of the tree. It must be deleted as a link, leaving the folder outside and
    // its file alone.
    ASSERT_EQ(::symlink(QFile::encodeName(d + "/outside").constData(), QFile::encodeName(d + "/tree/a/link").constData()), 0);
    const QString cwd = QDir::currentPath();
    EXPECT_TRUE(DeletePrivateFolderTree(W(d + "/tree") + "\\", 0));
    EXPECT_FALSE(QFileInfo::exists(d + "/tree"));
    EXPECT_EQ(ReadFile(d + "/outside/keep/file"), QByteArray("k"));
    EXPECT_EQ(QDir::currentPath(), cwd);

    // Mode 3 deletes no file, so the folders holding them stay.
    QDir().mkpath(d + "/tree2/x");
    WriteFile(d + "/tree2/x/f", "");
    QDir().mkpath(d + "/tree2/emptysub");
    // The result is false because something remained, but the walk still removes what it can, here
    // emptysub.
    EXPECT_FALSE(DeletePrivateFolderRecursive(W(d + "/tree2"), 3));
    EXPECT_TRUE(QFile::exists(d + "/tree2/x/f"));
    EXPECT_FALSE(QFileInfo::exists(d + "/tree2/emptysub"));

    // Invalid paths and drive roots are refused.
    EXPECT_FALSE(DeletePrivateFolderTree("tree2", 0));
    // R: stands for the test's own folder, so a root that slipped through would delete tree2. The
    // file checked at the end shows that nothing was touched.
    pf::SetDriveMapping(QLatin1Char('R'), d);
    EXPECT_FALSE(DeletePrivateFolderTree("R:\\", 0));
    EXPECT_FALSE(DeletePrivateFolderTree("R:", 0));
    pf::SetDriveMapping(QLatin1Char('R'), QString());
    EXPECT_TRUE(QFile::exists(d + "/tree2/x/f"));
}

} // namespace zevcommonfiles_test
