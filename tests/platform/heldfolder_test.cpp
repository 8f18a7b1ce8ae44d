#include "heldfolder.h"
#include "fileops.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace heldfolder_test {

using namespace zevb::platform;
using namespace zevbtest;

namespace {

constexpr uid_t kOther = 65534;

QByteArray Raw(const QString& path)
{
    return QFile::encodeName(path);
}

void Link(const QString& target, const QString& at, uid_t owner)
{
    ASSERT_EQ(::symlink(Raw(target).constData(), Raw(at).constData()), 0) << at.toStdString();
    ASSERT_EQ(::lchown(Raw(at).constData(), owner, owner), 0);
}

} // namespace

// A folder held from its making: another folder or a link swapped in between the making and the
// opening is refused (the name was the run's a moment ago, the object is not); an existing folder
// is held only when it is no link, this user's and, when asked, the very one recorded. What is
// written through the held path lands in the folder held, whatever its name leads to meanwhile.
TEST(HeldFolder, HoldsOnlyTheFolderMadeOrRecorded)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/other"));
    WriteFile(root + "/other/kept.txt", "kept");
    THeldFolder parent;
    ASSERT_TRUE(parent.Reach(root));

    struct Row {
        const char* Name;
        int Swap; // 0 none, 1 a link to "other", 2 the folder "other" itself
        int Errno;
    };
    for (const Row& row : {Row{"plain", 0, 0}, Row{"link", 1, ESTALE}, Row{"folder", 2, ESTALE}}) {
        SCOPED_TRACE(row.Name);
        const QByteArray name = QByteArray("made-") + row.Name;
        SetFolderMadeHook([&](int parentFd, const QByteArray& made) {
            if (made != name || row.Swap == 0)
                return;
            if (row.Swap == 1) {
                ASSERT_EQ(::symlinkat(Raw(root + "/other").constData(), parentFd, "swap"), 0);
            }
            const char* with = row.Swap == 1 ? "swap" : "other";
            ASSERT_EQ(::renameat2(parentFd, made.constData(), parentFd, with, RENAME_EXCHANGE), 0);
        });
        THeldFolder held;
        const bool made = held.Make(parent.Fd(), name, 0700);
        SetFolderMadeHook({});
        EXPECT_EQ(made, row.Errno == 0);
        if (row.Errno != 0) {
            EXPECT_EQ(errno, row.Errno);
            // Nothing went into the folder swapped in; names back as they were.
            const QString with = root + (row.Swap == 1 ? "/swap" : "/other");
            if (row.Swap == 1) {
                ASSERT_TRUE(QFile::remove(root + "/" + name));
            } else {
                ASSERT_EQ(::renameat2(parent.Fd(), name.constData(), parent.Fd(), "other", RENAME_EXCHANGE), 0);
            }
            ASSERT_TRUE(QDir().rmdir(row.Swap == 1 ? with : root + "/" + name));
            EXPECT_EQ(QDir(root + "/other").entryList(QDir::Files), QStringList{"kept.txt"});
            continue;
        }
        // Renamed away and a link put at its name: the held path still reaches the folder made.
        ASSERT_EQ(::rename(Raw(root + "/" + name).constData(), Raw(root + "/moved").constData()), 0);
        Link(root + "/other", root + "/" + name, kOther);
        ASSERT_FALSE(held.Path().isEmpty());
        WriteFile(held.Path() + "/written.txt", "through the descriptor");
        EXPECT_EQ(ReadFile(root + "/moved/written.txt"), "through the descriptor");
        EXPECT_FALSE(QFile::exists(root + "/other/written.txt"));
        // Removed only as the folder it is: not through the link at its old name.
        EXPECT_TRUE(RemoveFilesIn(held));
        EXPECT_FALSE(RemoveFolderIfSame(parent.Fd(), name, held.Identity()));
        EXPECT_EQ(errno, ESTALE);
        EXPECT_TRUE(RemoveFolderIfSame(parent.Fd(), "moved", held.Identity()));
        EXPECT_EQ(ReadFile(root + "/other/kept.txt"), "kept");
    }

    // Opening an existing folder.
    ASSERT_TRUE(QDir().mkpath(root + "/mine"));
    ASSERT_TRUE(QDir().mkpath(root + "/theirs"));
    ASSERT_EQ(::chown(Raw(root + "/theirs").constData(), kOther, kOther), 0);
    Link(root + "/mine", root + "/link", ::geteuid());
    THeldFolder mine;
    ASSERT_TRUE(mine.Open(parent.Fd(), "mine"));
    THeldFolder again;
    EXPECT_TRUE(again.Open(parent.Fd(), "mine", mine.Identity()));
    EXPECT_FALSE(again.Open(parent.Fd(), "link"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(again.Open(parent.Fd(), "other", mine.Identity()));
    EXPECT_EQ(errno, ESTALE);
    if (::geteuid() != kOther) {
        EXPECT_FALSE(again.Open(parent.Fd(), "theirs"));
        EXPECT_EQ(errno, EPERM);
    }
}

// What a backup reads through a link: the file it leads to when root or this account owns every
// link on the way, or when their owner also owns that file; never a file of another owner through
// a link of an account. A source is opened only as it was listed: a link or another file put at
// its name since is refused.
TEST(BackupSources, LinksAreFollowedOnlyToWhatTheirOwnerOwns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    WriteFile(root + "/root.txt", "root's");
    ASSERT_EQ(::chmod(Raw(root + "/root.txt").constData(), 0600), 0);
    WriteFile(root + "/theirs.txt", "theirs");
    ASSERT_EQ(::chown(Raw(root + "/theirs.txt").constData(), kOther, kOther), 0);
    ASSERT_TRUE(QDir().mkpath(root + "/folder"));
    WriteFile(root + "/plain.txt", "plain");
    Link(root + "/root.txt", root + "/theirs-to-root", kOther);
    Link(root + "/theirs.txt", root + "/theirs-to-theirs", kOther);
    Link(root + "/theirs.txt", root + "/root-to-theirs", 0);
    Link("root.txt", root + "/root-to-root", 0);
    Link(root + "/theirs-to-root", root + "/root-to-theirs-to-root", 0);
    Link(root + "/root-to-root", root + "/theirs-to-root-to-root", kOther);
    Link(root + "/folder", root + "/to-folder", 0);
    Link(root + "/gone", root + "/dangling", 0);

    struct Row {
        const char* Name;
        TSourceKind Kind;
        const char* Opens; // the file read, or nothing
    };
    const Row rows[] = {
        {"plain.txt", TSourceKind::File, "plain.txt"},
        {"theirs-to-root", TSourceKind::ForeignLink, nullptr},
        {"theirs-to-theirs", TSourceKind::File, "theirs.txt"},
        {"root-to-theirs", TSourceKind::File, "theirs.txt"},
        {"root-to-root", TSourceKind::File, "root.txt"},
        {"root-to-theirs-to-root", TSourceKind::ForeignLink, nullptr},
        {"theirs-to-root-to-root", TSourceKind::ForeignLink, nullptr},
        {"to-folder", TSourceKind::Folder, nullptr},
        {"dangling", TSourceKind::Missing, nullptr},
        {"folder", TSourceKind::Folder, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TBackupSource source;
        struct stat st {};
        EXPECT_EQ(LookAtBackupSource(root + "/" + row.Name, source, st), row.Kind);
        const int fd = OpenBackupFile(QString(), root + "/" + row.Name, {});
        EXPECT_EQ(fd >= 0, row.Opens != nullptr);
        if (fd >= 0) {
            QFile read;
            ASSERT_TRUE(read.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            EXPECT_EQ(read.readAll(), ReadFile(root + "/" + row.Opens));
            EXPECT_EQ(source.OpenPath, QByteArray(row.Name) == row.Opens
                                           ? Raw(root + "/" + row.Name)
                                           : Raw(QFileInfo(root + "/" + row.Opens).canonicalFilePath()));
        }
    }

    // Listed, then replaced at its name: by a link (even one it could follow), by another file.
    TBackupSource listed;
    struct stat st {};
    ASSERT_EQ(LookAtBackupSource(root + "/plain.txt", listed, st), TSourceKind::File);
    const int fd = OpenBackupSource(listed);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QFile::rename(root + "/plain.txt", root + "/plain.old"));
    Link(root + "/plain.old", root + "/plain.txt", 0);
    EXPECT_LT(OpenBackupSource(listed), 0);
    EXPECT_EQ(errno, ELOOP);
    ASSERT_TRUE(QFile::remove(root + "/plain.txt"));
    WriteFile(root + "/plain.txt", "plain");
    EXPECT_LT(OpenBackupSource(listed), 0);
    EXPECT_EQ(errno, ESTALE);
    // A lookup's answer is what is opened, whatever the name leads to now.
    const TBackupSourceLookup lookup = [&](const QString& name, TBackupSource& source) {
        source = listed;
        source.OpenPath = Raw(root + "/plain.old");
        return name == "listed";
    };
    const int old = OpenBackupFile("listed", root + "/plain.txt", lookup);
    ASSERT_GE(old, 0);
    ::close(old);
}

// A folder a job is told to use is reached from "/" one step at a time: a link on the way (at the
// folder's own name too) is followed when root owns it, or when its owner owns the folder it leads
// to; another account's link to root's folder, straight or through a link of root's, is refused
// (ELOOP) and nothing is made beyond it; a loop of links ends the walk.
TEST(HeldFolder, ReachFollowsOnlyTheLinksTheRuleFollows)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/rootdir/www"));
    ASSERT_TRUE(QDir().mkpath(root + "/home/own/www"));
    ASSERT_EQ(::chown(Raw(root + "/home").constData(), kOther, kOther), 0);
    ASSERT_EQ(::chown(Raw(root + "/home/own").constData(), kOther, kOther), 0);
    ASSERT_EQ(::chown(Raw(root + "/home/own/www").constData(), kOther, kOther), 0);
    Link(root + "/home", root + "/homes", 0);
    Link(root + "/rootdir", root + "/alias", 0);
    Link(root + "/home/own", root + "/home/mine", kOther);
    Link(root + "/rootdir", root + "/home/up", kOther);
    Link(root + "/rootdir/www", root + "/home/at", kOther);
    Link(root + "/alias", root + "/home/chain", kOther);
    Link(root + "/loop-b", root + "/loop-a", 0);
    Link(root + "/loop-a", root + "/loop-b", 0);
    struct stat rootdir {};
    ASSERT_EQ(::stat(Raw(root + "/rootdir/www").constData(), &rootdir), 0);
    struct Row {
        const char* Path;
        bool Create;
        int Errno; // 0: held
    };
    for (const Row& row : {Row{"/alias/www", false, 0}, Row{"/homes/mine/www", false, 0}, Row{"/home/mine", false, 0},
                           Row{"/alias/made/below", true, 0}, Row{"/home/up/www", false, ELOOP},
                           Row{"/homes/up/www", false, ELOOP}, Row{"/home/at", false, ELOOP},
                           Row{"/home/chain/www", false, ELOOP}, Row{"/home/up/www/made", true, ELOOP},
                           Row{"/home/at/made", true, ELOOP}, Row{"/loop-a/www", false, ELOOP}}) {
        SCOPED_TRACE(row.Path);
        THeldFolder held;
        errno = 0;
        EXPECT_EQ(held.Reach(root + row.Path, row.Create), row.Errno == 0);
        if (row.Errno != 0) {
            EXPECT_EQ(errno, row.Errno);
            EXPECT_FALSE(held.IsHeld());
        }
    }
    EXPECT_TRUE(QFileInfo(root + "/rootdir/made/below").isDir());
    EXPECT_FALSE(QFileInfo::exists(root + "/rootdir/www/made"));
    struct stat after {};
    ASSERT_EQ(::stat(Raw(root + "/rootdir/www").constData(), &after), 0);
    EXPECT_EQ(after.st_nlink, rootdir.st_nlink);
    // With noFollow the folder's own name is no link, whoever owns it.
    THeldFolder held;
    EXPECT_FALSE(held.Reach(root + "/alias", false, true));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(held.Reach(root + "/alias/www", false, true));
}

// A file of a folder a job was told to use is removed only through the folder held: a path
// through the held descriptor reaches it with no link followed below the folder; any other path
// is refused by the held form, and the job form reaches its folder from "/" under the link rule.
// A folder, a ".." step and another file than the one recorded stay. Root's files behind another
// account's links stay whatever the path.
TEST(HeldFolder, FilesAreRemovedOnlyThroughTheFolderHeld)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/held/sub/folder"));
    ASSERT_TRUE(QDir().mkpath(root + "/rootdir"));
    ASSERT_TRUE(QDir().mkpath(root + "/home"));
    ASSERT_EQ(::chown(Raw(root + "/home").constData(), kOther, kOther), 0);
    for (const char* name : {"a", "b", "c", "d", "e", "f", "link-target"})
        WriteFile(root + "/held/sub/" + name, name);
    WriteFile(root + "/rootdir/a", "root's own");
    WriteFile(root + "/rootdir/d", "root's own");
    Link(root + "/rootdir", root + "/held/theirs", kOther);
    Link(root + "/rootdir", root + "/home/up", kOther);
    Link(root + "/held/sub/link-target", root + "/held/sub/link", 0);
    Link(root + "/held/sub/link-target", root + "/held/sub/recorded", 0);
    Link(root + "/held/sub/link-target", root + "/held/sub/other", 0);
    THeldFolder held;
    ASSERT_TRUE(held.Reach(root + "/held"));
    const QString through = held.Path();
    ASSERT_FALSE(through.isEmpty());
    struct stat b {};
    ASSERT_EQ(::lstat(Raw(root + "/held/sub/b").constData(), &b), 0);
    struct stat recorded {}, folder {};
    ASSERT_EQ(::lstat(Raw(root + "/held/sub/recorded").constData(), &recorded), 0);
    ASSERT_EQ(::lstat(Raw(root + "/held/sub/folder").constData(), &folder), 0);
    const TRecordedKind linkToo = TRecordedKind::FileOrLink;
    struct Row {
        const char* Name;
        QString Path;
        FileIdentity Identity;
        bool Job; // RemoveJobFile, else RemoveHeldFile
        int Errno; // 0: removed
        QString Gone, Kept;
        TRecordedKind Kind = TRecordedKind::File;
    };
    const QList<Row> rows = {
        {"through the held folder", through + "/sub/a", {}, false, 0, root + "/held/sub/a", root + "/rootdir/a"},
        {"as recorded", through + "/sub/b", FileIdentity::Of(b), false, 0, root + "/held/sub/b", {}},
        {"another file than recorded", through + "/sub/c", FileIdentity::Of(b), false, ESTALE, {}, root + "/held/sub/c"},
        {"a link of another account below", through + "/theirs/a", {}, false, ELOOP, {}, root + "/rootdir/a"},
        {"a step up", through + "/sub/../sub/d", {}, false, EINVAL, {}, root + "/held/sub/d"},
        {"a folder", through + "/sub/folder", {}, false, EISDIR, {}, root + "/held/sub/folder"},
        {"a path by name", root + "/held/sub/e", {}, false, EXDEV, {}, root + "/held/sub/e"},
        {"a link goes as itself", through + "/sub/link", {}, false, 0, root + "/held/sub/link", root + "/held/sub/link-target"},
        {"a job's path by name", root + "/held/sub/f", {}, true, 0, root + "/held/sub/f", {}},
        {"a job's path through another account's link", root + "/home/up/d", {}, true, ELOOP, {}, root + "/rootdir/d"},
        {"a job's path through the held folder", through + "/theirs/d", {}, true, ELOOP, {}, root + "/rootdir/d"},
        {"a link recorded, where only a file is taken", through + "/sub/recorded", FileIdentity::Of(recorded), false, ESTALE,
         {}, root + "/held/sub/recorded"},
        {"a link as recorded", through + "/sub/recorded", FileIdentity::Of(recorded), false, 0, root + "/held/sub/recorded",
         root + "/held/sub/link-target", linkToo},
        {"another link than recorded", through + "/sub/other", FileIdentity::Of(recorded), false, ESTALE, {},
         root + "/held/sub/other", linkToo},
        {"a folder as recorded", through + "/sub/folder", FileIdentity::Of(folder), false, EISDIR, {},
         root + "/held/sub/folder", linkToo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        errno = 0;
        const bool removed = row.Job ? RemoveJobFile(row.Path, row.Identity) : RemoveHeldFile(row.Path, row.Identity, row.Kind);
        EXPECT_EQ(removed, row.Errno == 0);
        if (row.Errno != 0) {
            EXPECT_EQ(errno, row.Errno);
        }
        struct stat st {};
        if (!row.Gone.isEmpty()) {
            EXPECT_NE(::lstat(Raw(row.Gone).constData(), &st), 0);
        }
        if (!row.Kept.isEmpty()) {
            EXPECT_EQ(::lstat(Raw(row.Kept).constData(), &st), 0);
        }
    }
    EXPECT_EQ(ReadFile(root + "/rootdir/a"), "root's own");
    EXPECT_EQ(ReadFile(root + "/rootdir/d"), "root's own");
    // Whether another account could put something else at a folder's name.
    THeldFolder mine, below;
    ASSERT_TRUE(QDir().mkpath(root + "/home/made"));
    ASSERT_TRUE(mine.Reach(root + "/rootdir"));
    ASSERT_TRUE(below.Reach(root + "/home/made"));
    EXPECT_FALSE(OthersMayWrite(below.Fd()));
    EXPECT_TRUE(OthersMayWriteOnTheWay(below.Fd()));
    ASSERT_EQ(::chmod(Raw(root).constData(), 0700), 0);
    EXPECT_FALSE(OthersMayWriteOnTheWay(mine.Fd()));
}

// A move that never replaces a name, on a disk with no-replace renames and on one without (as
// NFS): in a folder only this account writes, by a rename of a name found free; in one others may
// add names to (open to all, to a group, sticky as /tmp), by a hard link, so that a file another
// account puts at the name at the last moment is kept. A move stopped between its link and the
// old name's removal is finished by the next, whatever the folder.
TEST(HeldFolder, MovesNeverReplaceANameOnAnyDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_EQ(::chmod(Raw(root).constData(), 0755), 0);
    struct Row {
        const char* Name;
        bool Renameat2; // the disk has no-replace renames
        mode_t Mode;
        bool OthersMayAdd;
    };
    for (const Row& row : {Row{"renameat2", true, 0700, false}, Row{"own folder", false, 0700, false},
                           Row{"open to all", false, 0777, true}, Row{"group", false, 0770, true},
                           Row{"sticky", false, 01777, true}}) {
        SCOPED_TRACE(row.Name);
        const QString from = root + "/" + row.Name + "-from", to = root + "/" + row.Name + "-to";
        ASSERT_TRUE(QDir().mkpath(from));
        ASSERT_TRUE(QDir().mkpath(to));
        ASSERT_EQ(::chown(Raw(to).constData(), 0, kOther), 0);
        ASSERT_EQ(::chmod(Raw(to).constData(), row.Mode), 0);
        // The premise: another account can, or cannot, make a name there.
        const int made = QProcess::execute("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                       "touch", to + "/probe"});
        EXPECT_EQ(made == 0, row.OthersMayAdd);
        QFile::remove(to + "/probe");
        THeldFolder fromHeld, toHeld;
        ASSERT_TRUE(fromHeld.Reach(from));
        ASSERT_TRUE(toHeld.Reach(to));
        SetNoReplaceRenameOff(!row.Renameat2);
        const auto move = [&](const QByteArray& name) {
            return MoveNoReplace(fromHeld.Fd(), name, toHeld.Fd(), name);
        };
        // A free name.
        WriteFile(from + "/free", "mine");
        EXPECT_TRUE(move("free"));
        EXPECT_EQ(ReadFile(to + "/free"), "mine");
        EXPECT_FALSE(QFileInfo::exists(from + "/free"));
        // A name taken by a file, and by a link that leads nowhere.
        WriteFile(from + "/taken", "mine");
        WriteFile(to + "/taken", "theirs");
        WriteFile(from + "/link", "mine");
        ASSERT_EQ(::symlink("nowhere", Raw(to + "/link").constData()), 0);
        EXPECT_FALSE(move("taken"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(move("link"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(ReadFile(to + "/taken"), "theirs");
        EXPECT_EQ(ReadFile(from + "/taken"), "mine");
        EXPECT_TRUE(QFileInfo(to + "/link").isSymLink());
        // Stopped between the link and the removal: both names one file.
        WriteFile(from + "/halfway", "mine");
        ASSERT_EQ(::link(Raw(from + "/halfway").constData(), Raw(to + "/halfway").constData()), 0);
        EXPECT_TRUE(move("halfway"));
        EXPECT_EQ(ReadFile(to + "/halfway"), "mine");
        EXPECT_FALSE(QFileInfo::exists(from + "/halfway"));
        // A folder (a plain copy's archive): to a free name, never over one taken.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(from + "/folder/in.txt").path()));
        WriteFile(from + "/folder/in.txt", "mine");
        EXPECT_TRUE(move("folder"));
        EXPECT_EQ(ReadFile(to + "/folder/in.txt"), "mine");
        EXPECT_FALSE(QFileInfo::exists(from + "/folder"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(from + "/folders/in.txt").path()));
        WriteFile(from + "/folders/in.txt", "mine");
        ASSERT_TRUE(QDir().mkpath(to + "/folders"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(from + "/onfile/in.txt").path()));
        WriteFile(from + "/onfile/in.txt", "mine");
        WriteFile(to + "/onfile", "theirs");
        EXPECT_FALSE(move("folders"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(move("onfile"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(QDir(to + "/folders").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        EXPECT_EQ(ReadFile(to + "/onfile"), "theirs");
        EXPECT_EQ(ReadFile(from + "/folders/in.txt"), "mine");
        // Another account puts a file, or a folder holding one, at the name just before the move
        // takes it (in place of the folder the move made there).
        if (!row.Renameat2 && row.OthersMayAdd) {
            SetNoReplaceMoveHook([&](int toFd, const QByteArray& name) {
                ::unlinkat(toFd, name.constData(), AT_REMOVEDIR);
                const bool folder = name == "raced-folder";
                if (folder) {
                    ASSERT_EQ(::mkdirat(toFd, name.constData(), 0755), 0);
                    ASSERT_EQ(::fchownat(toFd, name.constData(), kOther, kOther, 0), 0);
                }
                const QByteArray file = folder ? name + "/theirs" : name;
                const int fd = ::openat(toFd, file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "theirs", 6), 6);
                ASSERT_EQ(::fchown(fd, kOther, kOther), 0);
                ::close(fd);
            });
            WriteFile(from + "/raced", "mine");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(from + "/raced-folder/in.txt").path()));
            WriteFile(from + "/raced-folder/in.txt", "mine");
            EXPECT_FALSE(move("raced"));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_FALSE(move("raced-folder"));
            EXPECT_EQ(errno, EEXIST);
            SetNoReplaceMoveHook({});
            EXPECT_EQ(ReadFile(to + "/raced"), "theirs");
            EXPECT_EQ(ReadFile(from + "/raced"), "mine");
            EXPECT_EQ(ReadFile(to + "/raced-folder/theirs"), "theirs");
            EXPECT_EQ(ReadFile(from + "/raced-folder/in.txt"), "mine");
        }
        SetNoReplaceRenameOff(false);
    }
}

// How a run will publish is tried before it writes: from a folder of its own into a folder only
// it writes, a rename of a name found free always works; into one other accounts may write, a
// hard link where the disk makes them; on a disk that keeps owners but has neither no-replace
// renames nor hard links, it cannot (EOPNOTSUPP). The small file tried leaves nothing behind. On
// a disk that keeps owners another account's file is never this account's own.
TEST(HeldFolder, PublishIsTriedBeforeAnythingIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/work"));
    ASSERT_TRUE(QDir().mkpath(root + "/own"));
    ASSERT_TRUE(QDir().mkpath(root + "/open"));
    ASSERT_EQ(::chmod(Raw(root + "/open").constData(), 0777), 0);
    THeldFolder work, own, open;
    ASSERT_TRUE(work.Reach(root + "/work"));
    ASSERT_TRUE(own.Reach(root + "/own"));
    ASSERT_TRUE(open.Reach(root + "/open"));
    struct Row {
        bool NoReplaceRenames, HardLinks;
        bool ToOwn, ToOpen;
    };
    for (const Row& row : {Row{true, true, true, true}, Row{false, true, true, true}, Row{false, false, true, false}}) {
        SCOPED_TRACE(std::to_string(row.NoReplaceRenames) + std::to_string(row.HardLinks));
        SetNoReplaceRenameOff(!row.NoReplaceRenames);
        SetHardLinksOff(!row.HardLinks);
        EXPECT_EQ(CanMoveNoReplace(work.Fd(), own.Fd()), row.ToOwn);
        errno = 0;
        EXPECT_EQ(CanMoveNoReplace(work.Fd(), open.Fd()), row.ToOpen);
        if (!row.ToOpen) {
            EXPECT_EQ(errno, EOPNOTSUPP);
        }
        EXPECT_EQ(QDir(root + "/work").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    SetNoReplaceRenameOff(false);
    SetHardLinksOff(false);

    WriteFile(root + "/own/mine.txt", "mine");
    WriteFile(root + "/own/theirs.txt", "theirs");
    ASSERT_EQ(::chown(Raw(root + "/own/theirs.txt").constData(), kOther, kOther), 0);
    struct stat mine {}, theirs {};
    ASSERT_EQ(::lstat(Raw(root + "/own/mine.txt").constData(), &mine), 0);
    ASSERT_EQ(::lstat(Raw(root + "/own/theirs.txt").constData(), &theirs), 0);
    ASSERT_FALSE(KeepsNoOwners(own.Fd()));
    EXPECT_TRUE(IsOwnObject(mine));
    EXPECT_FALSE(IsOwnObject(theirs));
    EXPECT_EQ(OwnerOf(own.Fd(), theirs), kOther);
}

// A disk that keeps no owners (NTFS by ntfs-3g) shows its mount's owner for a link any account
// made there. Mounted without options every account may write it: such a link leads the opener
// only to a folder on that disk, never into root's folder; mounted closed to others (umask=077)
// a link there is root's own and is followed as ever.
TEST(HeldFolder, ALinkOnADiskEveryAccountMayWriteLeadsNowhereElse)
{
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse";
    if (!RunTool("sh", {"-c", "command -v ntfs-3g && command -v mkntfs"}))
        GTEST_SKIP() << "needs ntfs-3g";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path(), image = root + "/disk.img", point = root + "/mnt", system = root + "/system";
    ASSERT_TRUE(QDir().mkpath(point));
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_EQ(::chmod(Raw(root).constData(), 0755), 0);
    WriteFile(system + "/root.txt", "root's");
    ASSERT_TRUE(RunTool("truncate", {"-s", "16M", image}));
    ASSERT_TRUE(RunTool("mkntfs", {"-F", "-Q", image}));
    struct Row {
        const char* Options;
        bool OpenToAll;
    };
    for (const Row& row : {Row{"", true}, Row{"umask=077", false}}) {
        SCOPED_TRACE(row.Options);
        QStringList args{image, point};
        if (*row.Options)
            args << "-o" << row.Options;
        ASSERT_TRUE(RunTool("ntfs-3g", args));
        struct Mounted {
            QString Point;
            ~Mounted() { RunTool("umount", {Point}); }
        } mounted{point};
        ASSERT_TRUE(QDir().mkpath(point + "/own"));
        QFile::remove(point + "/to-system");
        QFile::remove(point + "/to-own");
        // Made by another account where it may write, else by root.
        const QStringList as = row.OpenToAll ? QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
                                             : QStringList{"env"};
        ASSERT_EQ(QProcess::execute(as.first(), as.mid(1) + QStringList{"ln", "-s", system, point + "/to-system"}), 0);
        ASSERT_EQ(QProcess::execute(as.first(), as.mid(1) + QStringList{"ln", "-s", point + "/own", point + "/to-own"}), 0);
        struct stat shown {};
        ASSERT_EQ(::lstat(Raw(point + "/to-system").constData(), &shown), 0);
        ASSERT_EQ(shown.st_uid, 0u); // the premise: shown as root's, whoever made it
        THeldFolder disk;
        ASSERT_TRUE(disk.Reach(point));
        EXPECT_EQ(OwnerOf(disk.Fd(), shown), row.OpenToAll ? kAnyAccount : 0u);
        const int toSystem = OpenJobFolder(point + "/to-system");
        EXPECT_EQ(toSystem >= 0, !row.OpenToAll);
        if (toSystem >= 0)
            ::close(toSystem);
        const int toOwn = OpenJobFolder(point + "/to-own");
        EXPECT_GE(toOwn, 0);
        if (toOwn >= 0)
            ::close(toOwn);
    }
}

} // namespace heldfolder_test
