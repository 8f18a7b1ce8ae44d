#include "fileinfo.h"
#include "filelock.h"
#include "fileops.h"
#include "testfiles.h"
#include "winerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fileops_test {

using namespace zevb::platform;

using namespace zevbtest;

// Counts the steps of the walks into steps while it lives.
struct StepsCounted {
    explicit StepsCounted(int& steps) { SetFolderOpenHook([&steps](const QByteArray&, bool) { ++steps; }); }
    ~StepsCounted() { SetFolderOpenHook({}); }
};
// The check that a folder takes writes gives no file a name there (nothing a kill at any moment
// could leave). A copy's work file that no copy holds goes with the sweep of such files; one a
// copy holds, and the user's files of other names, stay.
TEST(FolderWrites, CheckNamesNothingAndTheSweepTakesOnlyUnheldWorkFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const int probe = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "the test folder's disk makes no unnamed files";
    ::close(probe);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.constData(), IN_CREATE | IN_MOVED_TO), 0);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FolderWriteError(fd), 0);
    char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "a name was made in the folder";
    ::close(watch);
    ::close(fd);

    const QString base = dir.path() + "/";
    for (const char* name : {".zevbcopy-Left01", ".zevbcopy-Held01", "tmp1a2b3c4d.tmp", ".zevbcopy-longer1"})
        WriteFile(base + name, "x");
    const int held = ::open(QFile::encodeName(base + ".zevbcopy-Held01").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    RemoveUnusedCopyWorkFiles(dir.path());
    ::close(held);
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, QStringList({".zevbcopy-Held01", ".zevbcopy-longer1", "tmp1a2b3c4d.tmp"}));
}

// A sweep of work files (another run's, on the same target) at the moment a finished copy's work
// file is about to take its name takes nothing: the copy still holds it. A new file and a
// replacement both arrive, and no work file is left.
TEST(FolderWrites, TheSweepLeavesACopyThatIsAboutToTakeItsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path() + "/";
    WriteFile(base + "source.txt", "the new content");
    WriteFile(base + "old.txt", "the old content");
    int sweeps = 0;
    SetCopyMoveHook([&] {
        ++sweeps;
        RemoveUnusedCopyWorkFiles(dir.path());
    });
    struct Unhook {
        ~Unhook() { SetCopyMoveHook({}); }
    } unhook;
    for (const auto& [target, failIfExists] : {std::pair{"new.txt", true}, std::pair{"old.txt", false}}) {
        SCOPED_TRACE(target);
        int error = 0;
        EXPECT_TRUE(CopyFileAtomic(base + "source.txt", base + target, failIfExists, &error)) << error;
        EXPECT_EQ(ReadFile(base + target), QByteArray("the new content"));
    }
    EXPECT_EQ(sweeps, 2);
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, QStringList({"new.txt", "old.txt", "source.txt"}));
}

// A restore's look at folders that do not exist yet walks once for all the files below them; a
// folder made since, or a link planted after the look, is walked again before anything is written.
TEST(RestoreFolders, MissingFoldersAreLookedAtOnceAndWalkedAgainBeforeWriting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path() + "/base", elsewhere = dir.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    int steps = 0;
    const StepsCounted counted(steps);
    TRestoreFolders folders;
    const TRestoreWalk walk{base, &folders};
    EXPECT_FALSE(folders.RefusesLink(walk, base + "/a/b"));
    const int firstLook = steps;
    EXPECT_GT(firstLook, 0);
    for (const char* rel : {"/a/b", "/a/c/d", "/a"}) {
        errno = 0;
        EXPECT_EQ(folders.Open(walk, base + rel, false), -1) << rel;
        EXPECT_EQ(errno, ENOENT) << rel;
    }
    EXPECT_EQ(steps, firstLook); // known missing: no walk
    // A link put where the look found nothing: a writer's open walks again and, where the link is
    // not one this account may follow, refuses it.
    ASSERT_TRUE(QFile::link(elsewhere, base + "/a"));
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(QFile::encodeName(base + "/a").constData(), 65534, 65534), 0);
        errno = 0;
        EXPECT_EQ(folders.Open(walk, base + "/a/b", true), -1);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        EXPECT_TRUE(folders.RefusesLink(walk, base + "/a/b"));
    }
    // Made by the restore: looked at again, and found.
    ASSERT_TRUE(QFile::remove(base + "/a"));
    const int made = folders.Open(walk, base + "/a/b", true);
    EXPECT_GE(made, 0);
    EXPECT_TRUE(QFileInfo(base + "/a/b").isDir());
    EXPECT_EQ(folders.Open(walk, base + "/a/b", false), made);
    const int beforeLook = steps;
    EXPECT_EQ(folders.Open(walk, base + "/a/x", false), -1);
    EXPECT_GT(steps, beforeLook);
}

// A walk with a root: links inside it are followed (the restoring account's own, one made by an
// earlier restore), and none leads out of it, however it climbs: through "..", an absolute text,
// a chain of links, or a link that is inside but was made by this restore (refused by its device
// and inode under any name). Climbs are resolved by the kernel and, as on a kernel without
// openat2, step by step; how deep a folder really lies comes from its device and inode.
TEST(RestoreFolders, WalksWithARootNeverLeaveIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString outside = dir.path() + "/w", root = outside + "/x/y/box";
    ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
    ASSERT_TRUE(QDir().mkpath(root + "/other"));
    const struct {
        const char* Link;
        const char* Text;
    } links[] = {
        {"a", "."},                          // an earlier restore's "a -> ."
        {"sub/back", ".."},                  // back to the root
        {"sub/deeper/top", "../.."},         // the root again, two up
        {"side", "sub/../other"},            // a name, then a climb: inside
        {"chain", "a/a/a/sub"},              // through "a" three times
        {"up", ".."},                        // the root's parent
        {"sub/far", "../../../../../.."},    // far above
        {"abs", "/"},                        // absolute
        {"abs_in", ""},                      // absolute, yet inside the root (filled in below)
        {"via", "sub/back/up"},              // a chain whose last link leaves
    };
    for (const auto& l : links) {
        const QByteArray text = QByteArray(l.Text).isEmpty() ? QFile::encodeName(root + "/other") : QByteArray(l.Text);
        ASSERT_EQ(::symlink(text.constData(), QFile::encodeName(root + "/" + l.Link).constData()), 0) << l.Link;
    }
    struct Kernel {
        ~Kernel() { SetBeneathByKernel(true); }
    } kernel;
    for (const bool byKernel : {true, false}) {
        SCOPED_TRACE(byKernel ? "by the kernel" : "step by step");
        SetBeneathByKernel(byKernel);
        const struct {
            const char* Folder;
            const char* Real; // the folder reached, below the root; null: refused
        } cases[] = {
            {"a", ""},
            {"a/a/sub", "sub"},
            {"sub/back/sub/deeper/top/other", "other"},
            {"side", "other"},
            {"chain/deeper", "sub/deeper"},
            {"up", nullptr},
            {"a/up", nullptr},
            {"sub/far", nullptr},
            {"a/a/sub/far", nullptr},
            {"abs", nullptr},
            {"abs_in", nullptr},
            {"via", nullptr},
            {"chain/back/up", nullptr},
        };
        for (const auto& c : cases) {
            TRestoreFolders folders;
            const TRestoreWalk walk{root + "/" + c.Folder, &folders, root};
            const int fd = folders.Open(walk, root + "/" + c.Folder, c.Real != nullptr);
            if (!c.Real) {
                EXPECT_EQ(fd, -1) << c.Folder;
                EXPECT_EQ(errno, ELOOP) << c.Folder;
                EXPECT_EQ(int(LastWalkRefusal().Why), int(TLinkRefusal::OutsideRoot)) << c.Folder;
                EXPECT_TRUE(folders.RefusesLink(walk, root + "/" + c.Folder)) << c.Folder;
                continue;
            }
            ASSERT_GE(fd, 0) << c.Folder;
            struct stat got {}, want {};
            ASSERT_EQ(::fstat(fd, &got), 0);
            ASSERT_EQ(::stat(QFile::encodeName(root + "/" + c.Real).constData(), &want), 0);
            EXPECT_EQ(got.st_ino, want.st_ino) << c.Folder;
            const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
            EXPECT_EQ(FolderDepthBelow(rootFd, fd), QString(c.Real).isEmpty() ? 0 : int(QString(c.Real).count('/')) + 1)
                << c.Folder;
            const int top = ::open("/", O_RDONLY | O_DIRECTORY);
            EXPECT_EQ(FolderDepthBelow(fd, top), -1) << c.Folder;
            ::close(top);
            ::close(rootFd);
        }
        // Without a root the same walk from the same base follows the restoring account's links.
        const int plain = OpenFolderBelow(TRestoreWalk{root}, root + "/up/box/sub", false);
        EXPECT_GE(plain, 0);
        ::close(plain);
    }
    // A link this restore made is never followed, under whatever name it is reached.
    TRestoreFolders folders;
    const TRestoreWalk walk{root, &folders, root};
    ASSERT_GE(folders.Open(walk, root + "/a/sub", false), 0);
    struct stat made {};
    ASSERT_EQ(::lstat(QFile::encodeName(root + "/sub/back").constData(), &made), 0);
    folders.NoteMadeLink({made.st_dev, made.st_ino}, root + "/sub/back");
    for (const char* folder : {"sub/back", "a/sub/back/other", "sub/deeper/top/sub/back"}) {
        EXPECT_EQ(folders.Open(walk, root + "/" + folder, true), -1) << folder;
        EXPECT_EQ(errno, ELOOP) << folder;
        EXPECT_EQ(int(LastWalkRefusal().Why), int(TLinkRefusal::MadeByRestore)) << folder;
    }
    EXPECT_GE(folders.Open(walk, root + "/a/sub/deeper", false), 0);
    // Nothing was made outside the root.
    EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"x"}));
    EXPECT_EQ(QDir(outside + "/x/y").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"box"}));
}

// A link the restore makes lets go only of the folders that may lie behind its name: one reached
// through real folders alone is kept (no walk again), one reached through a link, or at or below
// the link's own name, is walked again and meets the link; the folders the walks made are known.
TEST(RestoreFolders, AMadeLinkLetsGoOnlyOfTheFoldersBehindItsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/box";
    ASSERT_TRUE(QDir().mkpath(root + "/plain/sub"));
    ASSERT_TRUE(QDir().mkpath(root + "/real/sub"));
    ASSERT_TRUE(QFile::link("real", root + "/via"));
    int steps = 0;
    const StepsCounted counted(steps);
    TRestoreFolders folders;
    const TRestoreWalk walk{root, &folders, root};
    for (const char* folder : {"plain/sub", "via/sub", "made/deep"})
        ASSERT_GE(folders.Open(walk, root + "/" + folder, true), 0) << folder;
    const auto idOf = [&](const char* folder) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(root + "/" + folder).constData(), &st), 0) << folder;
        return TFileId{st.st_dev, st.st_ino};
    };
    EXPECT_TRUE(folders.MadeFolder(idOf("made")));
    EXPECT_TRUE(folders.MadeFolder(idOf("made/deep")));
    EXPECT_FALSE(folders.MadeFolder(idOf("plain/sub")));
    // The archive's link "real/sub/in" (no folder was there): made by this restore.
    ASSERT_TRUE(QFile::link("..", root + "/real/sub/in"));
    struct stat link {};
    ASSERT_EQ(::lstat(QFile::encodeName(root + "/real/sub/in").constData(), &link), 0);
    folders.NoteMadeLink({link.st_dev, link.st_ino}, root + "/real/sub/in");
    steps = 0;
    ASSERT_GE(folders.Open(walk, root + "/plain/sub", false), 0);
    EXPECT_EQ(steps, 0); // kept
    ASSERT_GE(folders.Open(walk, root + "/via/sub", false), 0);
    EXPECT_GT(steps, 0); // reached through a link: walked again
    EXPECT_EQ(folders.Open(walk, root + "/via/sub/in", true), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(int(LastWalkRefusal().Why), int(TLinkRefusal::MadeByRestore));
}

// The descriptors a restore's folders gave stay valid (Generation unchanged, no walk again) while
// links are made beside them; a folder kept under the name a link then takes (one removed from
// under the restore) is let go, Generation changes, and the link is met instead.
TEST(RestoreFolders, LinksMadeBesideKeptFoldersLeaveTheirDescriptorsGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/box";
    ASSERT_TRUE(QDir().mkpath(root + "/plain"));
    ASSERT_TRUE(QDir().mkpath(root + "/gone/sub"));
    TRestoreFolders folders;
    const TRestoreWalk walk{root, &folders, root};
    const int plain = folders.Open(walk, root + "/plain", false);
    ASSERT_GE(plain, 0);
    ASSERT_GE(folders.Open(walk, root + "/gone/sub", false), 0);
    const auto noteLink = [&](const QString& name, const char* text) {
        ASSERT_TRUE(QFile::link(text, root + "/" + name));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(root + "/" + name).constData(), &st), 0);
        folders.NoteMadeLink({st.st_dev, st.st_ino}, root + "/" + name);
    };
    int steps = 0;
    const StepsCounted counted(steps);
    const quint64 before = folders.Generation();
    for (const char* name : {"plain/l1", "plain/l2", "l3"})
        noteLink(QString::fromLatin1(name), "..");
    EXPECT_EQ(folders.Generation(), before);
    EXPECT_EQ(folders.Open(walk, root + "/plain", false), plain);
    EXPECT_EQ(steps, 0);
    // "gone" removed while its folder "gone/sub" was kept, and a link made in its place.
    ASSERT_TRUE(QDir(root + "/gone").removeRecursively());
    noteLink("gone", "plain");
    EXPECT_NE(folders.Generation(), before);
    EXPECT_EQ(folders.Open(walk, root + "/gone/sub", true), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(int(LastWalkRefusal().Why), int(TLinkRefusal::MadeByRestore));
    EXPECT_FALSE(QFileInfo::exists(root + "/plain/sub"));
}

// Where a target's walk starts: the target less the names it shares with the stored path, at
// most its folder; "." and empty names of the stored path are left out, the target taken clean.
TEST(RestoreFolders, WalkBaseOfAStoredPath)
{
    const struct {
        const char* Stored;
        const char* Target;
        const char* Base;
    } cases[] = {
        {"docs\\a.txt", "/home/u/docs/a.txt", "/home/u"},
        {"docs/sub/a.txt", "/r/docs/sub/a.txt", "/r"},
        {"x\\a.txt", "/r/y/a.txt", "/r/y"},
        {"a.txt", "/r/b.txt", "/r"},
        {".\\docs\\.\\a.txt", "/r/docs/a.txt", "/r"},
        {"docs\\\\a.txt", "/r/docs/a.txt", "/r"},
        {"docs\\a.txt", "/r//docs/./a.txt", "/r"},
        {"docs\\a.txt", "/r/docs/a.txt/", "/r"},
        {"r\\docs\\a.txt", "/r/docs/a.txt", "/"},
        {"extra\\r\\docs\\a.txt", "/r/docs/a.txt", "/"},
        {"a.txt", "/a.txt", "/"},
        {"..\\a.txt", "/r/a.txt", "/r"},
        {"Docs\\a.txt", "/r/docs/a.txt", "/r/docs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredStepsBase(c.Stored, c.Target).toStdString(), c.Base) << c.Stored << " to " << c.Target;
    for (const char* clean : {"/", "/a", "/a/b.txt", "/a/.b/..c"})
        EXPECT_EQ(IsCleanAbsolutePath(QString(clean)), QDir::cleanPath(clean) == clean && QString(clean).size() > 1)
            << clean;
    for (const char* unclean : {"", "a/b", "/a/", "//a", "/a//b", "/./a", "/a/.", "/a/../b", "/a/.."})
        EXPECT_FALSE(IsCleanAbsolutePath(QString(unclean))) << unclean;
}

TEST(FileInfo, AttributesFromLstat)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    WriteFile(d + "/plain", "x");
    WriteFile(d + "/.hidden", "x");
    WriteFile(d + "/ro", "x");
    ::chmod(QFile::encodeName(d + "/ro").constData(), 0444);
    QDir().mkdir(d + "/sub");
    ASSERT_EQ(::symlink("sub", QFile::encodeName(d + "/linkdir").constData()), 0);

    QList<FileEntry> entries;
    ASSERT_TRUE(ListDirectory(d, entries));
    QMap<QString, FileEntry> byName;
    for (const FileEntry& e : entries)
        byName.insert(e.name, e);
    EXPECT_EQ(byName.size(), 5); // no "." or ".."
    EXPECT_EQ(byName["plain"].attributes, uint32_t(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(byName["plain"].size, 1);
    EXPECT_EQ(byName[".hidden"].attributes, uint32_t(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(byName["ro"].attributes, uint32_t(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(byName["sub"].attributes, uint32_t(FILE_ATTRIBUTE_DIRECTORY));
    // A link to a folder is a reparse point and never a folder.
    EXPECT_EQ(byName["linkdir"].type, EntryType::Symlink);
    EXPECT_EQ(byName["linkdir"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(byName["linkdir"].attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

    EXPECT_TRUE(SetReadOnly(d + "/ro", false));
    FileEntry e;
    ASSERT_TRUE(StatEntry(d + "/ro", e));
    EXPECT_EQ(e.attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(SetReadOnly(d + "/plain", true));
    ASSERT_TRUE(StatEntry(d + "/plain", e));
    EXPECT_EQ(e.mode & 0222, 0u);

    int err = 0;
    EXPECT_FALSE(ListDirectory(d + "/missing", entries, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

TEST(FileLock, LocksConflictBetweenOpens)
{
    QTemporaryDir tmp;
    const QString f = tmp.path() + "/profile.lock";
    FileLock a, b, c;
    ASSERT_TRUE(a.Lock(f, FileLock::Shared, true));
    EXPECT_TRUE(b.Lock(f, FileLock::Shared));
    int err = 0;
    EXPECT_FALSE(c.Lock(f, FileLock::Exclusive, false, &err));
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(IsLockedAgainstReading(f));
    a.Unlock();
    b.Unlock();
    ASSERT_TRUE(c.Lock(f, FileLock::Exclusive));
    EXPECT_TRUE(IsLockedAgainstReading(f));
    EXPECT_FALSE(a.Lock(f, FileLock::Shared));
    c.Unlock();
    EXPECT_FALSE(IsLockedAgainstReading(f));
}

TEST(FileOps, ExclusiveCreationAndPrivateTempRoot)
{
    QTemporaryDir tmp;
    const QString f = tmp.path() + "/a";
    int err = 0;
    EXPECT_TRUE(CreateFileExclusive(f, 0600, &err));
    EXPECT_FALSE(CreateFileExclusive(f, 0600, &err));
    EXPECT_EQ(err, ERROR_ALREADY_EXISTS);
    // A dangling link is a taken name, and is not followed.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(tmp.path() + "/dangling").constData()), 0);
    EXPECT_FALSE(CreateFileExclusive(tmp.path() + "/dangling"));
    EXPECT_FALSE(QFile::exists(tmp.path() + "/nowhere"));

    EXPECT_TRUE(MakeDirectories(tmp.path() + "/x/y/z"));
    EXPECT_TRUE(MakeDirectories(tmp.path() + "/x/y/z"));
    EXPECT_FALSE(MakeDirectories(f + "/below-a-file"));
    // Deep folders are made one step at a time; a path or a name longer than the system takes
    // fails at once and makes nothing.
    EXPECT_TRUE(MakeDirectories(tmp.path() + "/deep" + QString("/d").repeated(1000)));
    EXPECT_TRUE(QFileInfo(tmp.path() + "/deep" + QString("/d").repeated(1000)).isDir());
    for (const QString& tooLong : {tmp.path() + "/long" + QString("/d").repeated(32700), tmp.path() + "/long/" + QString(256, 'n')}) {
        err = 0;
        EXPECT_FALSE(MakeDirectories(tooLong, &err));
        EXPECT_EQ(err, ERROR_FILENAME_EXCED_RANGE);
    }
    EXPECT_FALSE(QFile::exists(tmp.path() + "/long"));

    // A foreign or open name in the way is passed over for the next "[n]".
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString first = tmp.path() + QString("/zevb-%1").arg(::getuid());
    QDir().mkdir(first);
    ::chmod(QFile::encodeName(first).constData(), 0755);
    const QString root = PrivateTempRoot();
    qputenv("TMPDIR", oldTmp);
    EXPECT_EQ(root, first + "[2]");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileOps, AtomicCopy)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src", dst = tmp.path() + "/dst";
    WriteFile(src, QByteArray(300000, 'q'));
    ::chmod(QFile::encodeName(src).constData(), 0640);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), old, 0);
    WriteFile(dst, "old");
    int err = 0;
    EXPECT_FALSE(CopyFileAtomic(src, dst, true, &err));
    EXPECT_EQ(err, ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadFile(dst), QByteArray("old"));
    EXPECT_TRUE(CopyFileAtomic(src, dst, false, &err));
    EXPECT_EQ(ReadFile(dst), QByteArray(300000, 'q'));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dst).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_FALSE(CopyFileAtomic(tmp.path() + "/none", dst, false, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    // Nothing but the two files is left behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

// New targets wait for the batch's flush; a replacement is flushed before it goes into place.
TEST(FileOps, DeferredFlushOfNewCopies)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    WriteFile(src, QByteArray(70000, 'n'));
    ::chmod(QFile::encodeName(src).constData(), 0604);
    const struct timespec old[2] = {{1200000000, 0}, {1200000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), old, 0);
    TDeferredFlush flush;
    int err = 0;
    for (const char* name : {"/a", "/b"})
        ASSERT_TRUE(CopyFileAtomic(src, tmp.path() + name, false, &err, {}, nullptr, &flush));
    EXPECT_EQ(flush.Pending(), 2);
    EXPECT_FALSE(flush.Due());
    WriteFile(tmp.path() + "/c", "old");
    ASSERT_TRUE(CopyFileAtomic(src, tmp.path() + "/c", false, &err, {}, nullptr, &flush));
    EXPECT_EQ(flush.Pending(), 2);
    EXPECT_FALSE(CopyFileAtomic(src, tmp.path() + "/a", true, &err, {}, nullptr, &flush));
    EXPECT_EQ(err, ERROR_FILE_EXISTS);
    for (const char* name : {"/a", "/b", "/c"}) {
        EXPECT_EQ(ReadFile(tmp.path() + name), QByteArray(70000, 'n')) << name;
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(tmp.path() + name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0604u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    }
    EXPECT_TRUE(flush.Flush());
    EXPECT_EQ(flush.Pending(), 0);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);

    // A batch flushed on its own thread while more copies go in (into another folder too); the
    // last flush waits for it and takes the rest.
    QDir().mkdir(tmp.path() + "/sub");
    ASSERT_TRUE(CopyFileAtomic(src, tmp.path() + "/d", false, &err, {}, nullptr, &flush));
    EXPECT_TRUE(flush.FlushInBackground());
    EXPECT_EQ(flush.Pending(), 0);
    for (const char* name : {"/e", "/sub/f"})
        ASSERT_TRUE(CopyFileAtomic(src, tmp.path() + name, false, &err, {}, nullptr, &flush));
    EXPECT_TRUE(flush.FlushInBackground());
    EXPECT_TRUE(flush.Flush());
    EXPECT_EQ(flush.Pending(), 0);
    EXPECT_TRUE(flush.Flush());
    for (const char* name : {"/d", "/e", "/sub/f"})
        EXPECT_EQ(ReadFile(tmp.path() + name), QByteArray(70000, 'n')) << name;
}

TEST(FileOps, FailedCopyKeepsTheOldTarget)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/locked";
    QDir().mkdir(dir);
    WriteFile(tmp.path() + "/src", "new");
    WriteFile(dir + "/dst", "old");
    if (!RunTool("chattr", {"+i", dir}))
        GTEST_SKIP() << "chattr +i is not available here";
    int err = 0;
    const bool copied = CopyFileAtomic(tmp.path() + "/src", dir + "/dst", false, &err);
    RunTool("chattr", {"-i", dir});
    EXPECT_FALSE(copied);
    EXPECT_EQ(err, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(dir + "/dst"), QByteArray("old"));
}

// Only regular files open for reading, without waiting: a FIFO with no writer, a folder and a
// missing name are refused at once; a link to a regular file is followed.
TEST(FileOps, OpenRegularFileNeverWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("plain.txt");
    WriteFile(file, "words");
    ASSERT_TRUE(QFile::link(file, dir.filePath("link")));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    const struct {
        const char* name;
        bool opens;
    } cases[] = {{"plain.txt", true}, {"link", true}, {"fifo", false}, {".", false}, {"missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f;
        EXPECT_EQ(OpenRegularFile(f, dir.filePath(c.name)), c.opens);
        EXPECT_EQ(f.isOpen(), c.opens);
        if (c.opens) {
            EXPECT_EQ(f.readAll(), "words");
        }
    }
}

TEST(FileOps, OverwritePasses)
{
    QTemporaryDir tmp;
    const QString f = tmp.path() + "/secret";
    WriteFile(f, QByteArray(10000, 's'));
    ASSERT_TRUE(OverwriteFile(f, QByteArray("\x55\xAA\xC1", 3)));
    EXPECT_EQ(ReadFile(f), QByteArray(10000, char(0xC1))); // the last pass shows, same length
    // A link is refused: the file behind it stays as it was.
    WriteFile(tmp.path() + "/target", "keep");
    ASSERT_EQ(::symlink("target", QFile::encodeName(tmp.path() + "/link").constData()), 0);
    EXPECT_FALSE(OverwriteFile(tmp.path() + "/link", QByteArray("\xC1", 1)));
    EXPECT_EQ(ReadFile(tmp.path() + "/target"), QByteArray("keep"));
}

TEST(FileOps, RemovePrivateTreeNeverFollowsLinks)
{
    QTemporaryDir tmp;
    const QString outside = tmp.path() + "/outside";
    QDir().mkpath(outside + "/deep");
    WriteFile(outside + "/deep/precious", "p");
    const QString tree = tmp.path() + "/tree";
    QDir().mkpath(tree + "/a/b");
    WriteFile(tree + "/a/b/f", "x");
    WriteFile(tree + "/a\\b", "backslash name");
    WriteFile(tree + "/a/.hidden", "h");
    ::chmod(QFile::encodeName(tree + "/a/b").constData(), 0555); // a read-only folder
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + "/a/linkdir").constData()), 0);

    // Without deleting files nothing that holds a file goes.
    EXPECT_FALSE(RemovePrivateTree(tree, false));
    EXPECT_TRUE(QFile::exists(tree + "/a/b/f"));

    EXPECT_TRUE(RemovePrivateTree(tree, true));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(ReadFile(outside + "/deep/precious"), QByteArray("p"));

    // A link given as the folder is removed itself.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tmp.path() + "/top").constData()), 0);
    EXPECT_TRUE(RemovePrivateTree(tmp.path() + "/top", true));
    EXPECT_TRUE(QFile::exists(outside + "/deep/precious"));

    int err = 0;
    EXPECT_FALSE(RemovePrivateTree(outside + "/deep/precious", true, &err));
    EXPECT_EQ(err, ERROR_DIRECTORY);
}

// A name a disk refuses is told from a missing file only by the characters FAT, exFAT and NTFS
// (windows_names) cannot hold; whether a disk holds them is told by its file system with nothing
// written (ordinary folders do); the room left is the disk's own count.
TEST(FileOps, NamesADiskCannotHoldAndRoomLeft)
{
    struct TRow {
        int Error;
        const char* Path;
        bool Refused;
    };
    const TRow rows[] = {
        {ENOENT, "/mnt/usb/what?.txt", true},
        {EINVAL, "/mnt/usb/it's \"quoted\".txt", true},
        {ENOENT, "/mnt/usb/a:b/c.txt", true},
        {EINVAL, "/mnt/usb/tab\there", true},
        {ENOENT, "/mnt/usb/plain name.txt", false},
        {EACCES, "/mnt/usb/what?.txt", false},
        {ENOSPC, "/mnt/usb/a*b", false},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(DiskRefusesName(row.Error, QString::fromUtf8(row.Path)), row.Refused) << row.Path;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(DiskRefusesWindowsNames(fd));
    ::close(fd);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A write that failed with an I/O error (or none said) is the full disk when the disk, asked at
// the failure, has less room than a writer can have in flight; with room to spare, or any other
// error, the error stays as it was.
TEST(FileOps, AFailedWriteIsSaidAsAFullDiskOnlyWhereTheDiskHasNoRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a disk needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString point = dir.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(point));
    ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", point}), 0);
    struct Unmount {
        QString point;
        ~Unmount() { QProcess::execute("umount", {point}); }
    } unmount{point};
    const int fd = ::open(QFile::encodeName(point + "/fill").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(64 * 1024, 'x');
    // Filled up to `left` bytes of room (none: until the disk refuses).
    const auto leave = [&](int64_t left) {
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        for (;;) {
            struct statvfs disk {};
            EXPECT_EQ(::fstatvfs(fd, &disk), 0);
            const int64_t room = int64_t(disk.f_bavail) * int64_t(disk.f_frsize);
            if (room <= left)
                return;
            if (::write(fd, block.constData(), size_t(std::min<int64_t>(block.size(), room - left))) <= 0)
                return;
        }
    };
    struct TRow {
        int64_t Left;
        int Error;
        int Said;
    };
    const TRow rows[] = {
        {0, EIO, ENOSPC},
        {0, 0, ENOSPC},
        {0, EACCES, EACCES},
        {0, ENOSPC, ENOSPC},
        // A few blocks stay free while a larger write failed.
        {kWriteInFlight - 64 * 1024, EIO, ENOSPC},
        // Room to spare: an I/O error is an I/O error.
        {kWriteInFlight + 1024 * 1024, EIO, EIO},
        {kWriteInFlight + 1024 * 1024, 0, 0},
    };
    for (const TRow& row : rows) {
        leave(row.Left);
        EXPECT_EQ(WriteFailureErrno(fd, row.Error), row.Said) << row.Left << " " << row.Error;
        EXPECT_EQ(WriteFailureErrnoAt(point + "/fill", row.Error), row.Said) << row.Left << " " << row.Error;
    }
    // A write asked of after its file was cut back finds the room again: the cause is asked at
    // the failure.
    leave(0);
    EXPECT_EQ(WriteFailureErrno(fd, EIO), ENOSPC);
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(WriteFailureErrno(fd, EIO), EIO);
    ::close(fd);
    EXPECT_EQ(WriteFailureErrno(-1, EIO), EIO);
    EXPECT_EQ(WriteFailureErrnoAt(dir.path() + "/missing/x", EIO), EIO);
}

} // namespace fileops_test
