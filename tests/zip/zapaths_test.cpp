/*
 * Pins down how the path helpers treat Windows-style names while the tests themselves run on a
 * Unix system. Stored names and wildcard masks are checked by tables, one row per case, and a
 * failing row prints its own input. Long paths and file name parts are checked on fixed strings
 * alone. Two tests use a real temporary folder: one makes it the current folder of the whole
 * process and has to switch back, the other creates a file and asks about it by its Windows-style
 * path.
 */
#include "zapaths.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zapaths_test {

using namespace zevb::zip;

TEST(ZAStoredNames, Table)
{
    const QString base = QStringLiteral("C:\\data");
    // A relative path is joined to the base before the mode applies: sub/deep/c.txt with
    // spFullPath becomes data/sub/deep/c.txt.
    struct Case { const char* path; const char* base; TZAStorePathMode mode; const char* expected; };
    const Case cases[] = {
        {"C:\\data\\a.txt", "C:\\data", spRelativePath, "a.txt"},
        {"C:\\data\\a.txt", "C:\\data", spFullPath, "data/a.txt"},
        {"C:\\data\\a.txt", "C:\\data", spFullPathWithDrive, "C:/data/a.txt"},
        {"C:\\data\\a.txt", "C:\\data", spNoPath, "a.txt"},
        {"C:\\data\\a.txt", "C:\\data\\", spRelativePath, "a.txt"},
        {"C:\\other\\b.txt", "C:\\data", spRelativePath, "other/b.txt"},
        {"\\\\srv\\share\\x.txt", "C:\\data", spFullPath, "share/x.txt"},
        {"\\\\srv\\share\\x.txt", "C:\\data", spRelativePath, "share/x.txt"},
        {"sub\\deep\\c.txt", "C:\\data", spRelativePath, "sub/deep/c.txt"},
        {"sub/deep/c.txt", "C:\\data", spFullPath, "data/sub/deep/c.txt"},
        {"..\\up.txt", "C:\\data", spRelativePath, "up.txt"},
        {"C:\\data\\sub\\", "C:\\data", spRelativePath, "sub"},
        {"C:\\data\\sub\\.", "C:\\data", spRelativePath, "sub"},
        {"C:\\data\\x.", "C:\\data", spRelativePath, "x."}, // a name of its own here
        // ":" belongs to names but for a leading drive.
        {"C:\\data\\12:00 report.txt", "C:\\data", spRelativePath, "12:00 report.txt"},
        {"C:\\data\\a:b", "C:\\data", spRelativePath, "a:b"},
        {"C:\\data\\m\\cur\\1.host:2,S", "C:\\data", spNoPath, "1.host:2,S"},
        {"C:\\d:x\\e:y", "C:\\data", spRelativePath, "d:x/e:y"},
        {"C:\\d:x\\e:y", "C:\\data", spFullPath, "d:x/e:y"},
        {"C:\\d:x\\e:y", "C:\\data", spFullPathWithDrive, "C:/d:x/e:y"},
        {"\\\\srv\\share\\a:b", "C:\\data", spFullPath, "share/a:b"},
        {"C:\\data\\.\\s\\..\\a.txt", "C:\\data", spRelativePath, "a.txt"},
        // Names differing in case are different folders here.
        {"C:\\DATA\\a.txt", "C:\\data", spRelativePath, "DATA/a.txt"},
        {"D:\\dir\\[2].txt", "C:\\data", spRelativePath, "dir/[2].txt"},
    };
    // EXPECT instead of ASSERT lets the loop go on, so one run shows every failing row.
    for (const Case& c : cases)
        EXPECT_EQ(StoredNameOf(QString::fromLatin1(c.path), QString::fromLatin1(c.base), c.mode), QString::fromLatin1(c.expected))
            << c.path << " mode " << c.mode;
    (void)base;
}

TEST(ZAStoredNames, EmptyBaseIsCurrentFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The current folder belongs to the process, so it is kept here and restored at the end for
    // the tests that follow.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString current = CurrentDirectory();
    EXPECT_EQ(StoredNameOf(QStringLiteral("f.txt"), QString(), spRelativePath), QStringLiteral("f.txt"));
    // mid(2) cuts off the drive and mid(1) below cuts the leading slash: with C:\tmp\t as current
    // folder the expected name is tmp/t/f.txt.
    QString expected = current.mid(2) + QStringLiteral("\\f.txt");
    expected.replace(QLatin1Char('\\'), QLatin1Char('/'));
    EXPECT_EQ(StoredNameOf(QStringLiteral("f.txt"), QString(), spFullPath), expected.mid(1));
    // A path with a root but no drive takes just the drive of the current folder, not its folders.
    EXPECT_EQ(ExpandAgainst(QString(), QStringLiteral("\\root\\f.txt"), current), current.left(2) + QStringLiteral("\\root\\f.txt"));
    // Has to come before dir goes out of scope, which deletes the folder.
    QDir::setCurrent(saved);
}

TEST(ZAPaths, LongPath)
{
    const QString local = QStringLiteral("C:\\") + QString(296, QLatin1Char('a'));
    ASSERT_EQ(local.size(), 299);
    EXPECT_EQ(LongPath(local), QStringLiteral("\\\\?\\") + local);
    const QString unc = QStringLiteral("\\\\srv\\share\\") + QString(288, QLatin1Char('b'));
    ASSERT_EQ(unc.size(), 300);
    // The UNC form replaces the two leading backslashes, hence mid(2): \\srv\share\b becomes
    // \\?\UNC\srv\share\b.
    EXPECT_EQ(LongPath(unc), QStringLiteral("\\\\?\\UNC\\") + unc.mid(2));
    // A path that already has the prefix must come back unchanged, or a second call would spoil
    // it.
    EXPECT_EQ(LongPath(LongPath(local)), LongPath(local));
    EXPECT_EQ(LongPath(LongPath(unc)), LongPath(unc));
    // The limit lies between these two lengths. Windows' MAX_PATH of 260 counts the terminating
    // null, so 259 characters still fit and 260 need the prefix.
    EXPECT_EQ(LongPath(local.left(259)), local.left(259));
    EXPECT_EQ(LongPath(local.left(260)), QStringLiteral("\\\\?\\") + local.left(260));
}

TEST(ZAPaths, FileParts)
{
    EXPECT_EQ(ExtractFilePath(QStringLiteral("C:\\a.b\\c")), QStringLiteral("C:\\a.b\\"));
    EXPECT_EQ(ExtractFileName(QStringLiteral("C:\\a.b\\c")), QStringLiteral("c"));
    // The dot belongs to the folder a.b, so the file c has no extension.
    EXPECT_EQ(ExtractFileExt(QStringLiteral("C:\\a.b\\c")), QString());
    EXPECT_EQ(ExtractFileExt(QStringLiteral("C:\\a\\c.tar.gz")), QStringLiteral(".gz"));
    // A colon ends a drive just after a single leading letter: C:x.zip splits, while b:c.d behind
    // a backslash and 12:00.txt stay whole.
    EXPECT_EQ(ExtractFileName(QStringLiteral("C:x.zip")), QStringLiteral("x.zip"));
    EXPECT_EQ(ExtractFileName(QStringLiteral("C:\\a\\b:c.d")), QStringLiteral("b:c.d"));
    EXPECT_EQ(ExtractFilePath(QStringLiteral("C:\\a\\b:c.d")), QStringLiteral("C:\\a\\"));
    EXPECT_EQ(ExtractFileExt(QStringLiteral("C:\\a\\b.c:d")), QStringLiteral(".c:d"));
    EXPECT_EQ(ExtractFileName(QStringLiteral("12:00.txt")), QStringLiteral("12:00.txt"));
}

// Brackets are plain characters, "?" takes exactly one character, "*.*" also matches names without
// a dot, and a mask ending in a dot wants a name without extension. For "a*bc" on abcbc the first
// bc is not the end, so the star has to stretch over it.
TEST(ZAMasks, WindowsWildcards)
{
    struct Case { const char* name; const char* mask; bool caseInsensitive; bool expected; };
    const Case cases[] = {
        {"a.txt", "*.txt", true, true},
        {"A.TXT", "*.txt", true, true},
        {"A.TXT", "*.txt", false, false},
        {"a.txt.bak", "*.txt", true, false},
        {"anything", "*.*", true, true},
        {"noext", "*.*", true, true},
        {"", "*", true, true},
        {"x", "x.", true, true},
        {"x.txt", "x.", true, false},
        {"README", "*.", true, true},
        {"a.b", "*.", true, false},
        {"backup[2].zip", "backup[2].zip", true, true},
        {"backup2.zip", "backup[2].zip", true, false},
        {"backup[2].zip", "backup[?].zip", true, true},
        {"abc", "a?c", true, true},
        {"ac", "a?c", true, false},
        {"aXbYc", "a*b*c", true, true},
        {"abcbc", "a*bc", true, true},
        {"abcbd", "a*bc", true, false},
        {"a", "", true, false},
        {"\xc4rger.doc", "\xe4*.DOC", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromLatin1(c.name), QString::fromLatin1(c.mask), c.caseInsensitive), c.expected)
            << c.name << " ~ " << c.mask;
}

TEST(ZAPaths, LockedAndRemovable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString native = dir.filePath(QStringLiteral("f.bin"));
    {
        QFile f(native);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // QFile works on the native path and the helpers on the Windows form; both name the same file.
    const QString file = zevb::platform::WindowsPath(native);
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(file + QStringLiteral("-missing")));
    EXPECT_TRUE(DirectoryExists(zevb::platform::WindowsPath(dir.path())));
    EXPECT_FALSE(IsLocked(file));
    EXPECT_FALSE(IsLocked(file + QStringLiteral("-missing")));
    if (geteuid() != 0) { // root reads a mode-000 file
        // An empty permission set is mode 000, so an ordinary user can't open the file, and that
        // counts as locked.
        QFile::setPermissions(native, QFileDevice::Permissions());
        EXPECT_TRUE(IsLocked(file));
    }

    EXPECT_TRUE(IsRemovable(QStringLiteral("A:\\x.zip")));
    EXPECT_TRUE(IsRemovable(QStringLiteral("b:\\")));
    EXPECT_FALSE(IsRemovable(file));
    EXPECT_FALSE(IsRemovable(QStringLiteral("Q:\\unmapped\\x.zip")));
}

} // namespace zapaths_test
