// The rules for entries that are not regular files: which link texts a restore makes as links,
// how deep a target lies below its restore folder, the kinds recorded modes give, and a run's
// link entries (made last, never walked through).
#include "platform/restoreentries.h"

#include "platform/fileops.h"
#include "platform/heldfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace restoreentries_test {

using namespace zevb::platform;

TEST(RestoreEntries, LinkTextsThatStayInsideTheRestoreFolder)
{
    const struct {
        const char* Text;
        int Steps; // folders between the restore folder and the link
        bool Made;
    } cases[] = {
        {"file.txt", 0, true},
        {"sub/file.txt", 0, true},
        {"./file.txt", 0, true},
        {"missing.txt", 0, true}, // dangling inside
        {"../file.txt", 1, true},
        {"../../x", 2, true},
        {"..", 1, true},
        {"..", 0, false},
        {"../file.txt", 0, false},
        {"../../nowhere", 1, false},
        {"/etc/passwd", 3, false},
        {"//x", 3, false},
        {"sub/../../x", 3, false}, // ".." after a name climbs from where a link there leads
        {"sub/..", 3, false},
        {"", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkEntryRefusal(QByteArray(c.Text), c.Steps).isEmpty(), c.Made) << c.Text << " " << c.Steps;
    EXPECT_FALSE(LinkEntryRefusal(QByteArray("a\0b", 3), 3).isEmpty());
    EXPECT_FALSE(LinkEntryRefusal(QByteArray(kMostLinkText + 1, 'a'), 3).isEmpty());
}

TEST(RestoreEntries, KindsOfModes)
{
    EXPECT_EQ(EntryKindOfMode(0), TEntryKind::File);
    EXPECT_EQ(EntryKindOfMode(0100644), TEntryKind::File);
    EXPECT_EQ(EntryKindOfMode(040755), TEntryKind::Folder);
    EXPECT_EQ(EntryKindOfMode(0120777), TEntryKind::Link);
    for (uint32_t special : {020666u, 060660u, 010644u, 0140755u})
        EXPECT_EQ(EntryKindOfMode(special), TEntryKind::Special) << special;
    EXPECT_EQ(EntryPermissionBits(0104755), 0755);
    EXPECT_EQ(EntryPermissionBits(041777), 0777);
    EXPECT_EQ(EntryPermissionBits(0120777), -1);
    EXPECT_EQ(EntryPermissionBits(020666), -1);
}

// A link is made on the folder's descriptor: replacing a file or link of its name (never a
// folder), or keeping whatever holds the name.
TEST(RestoreEntries, LinksAreMadeOnTheFolderDescriptor)
{
    const struct {
        const char* Name;
        TOverExisting Existing;
        const char* L; // the text of the link "l" after
        const char* F; // what "f" holds after (a link's text, else the file's bytes)
    } modes[] = {
        {"replace", TOverExisting::Replace, "new.txt", "to f"},
        {"keep", TOverExisting::Keep, "old", "the user's f"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.Name);
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        ASSERT_EQ(::mkdir((root + "/sub").constData(), 0700), 0);
        ASSERT_EQ(::symlink("old", (root + "/l").constData()), 0);
        {
            QFile f(dir.filePath("f"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the user's f");
        }
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        const bool keep = m.Existing == TOverExisting::Keep;
        EXPECT_EQ(MakeLinkEntry(fd, "l", "new.txt", m.Existing), !keep);
        EXPECT_EQ(MakeLinkEntry(fd, "f", "to f", m.Existing), !keep);
        if (keep) {
            EXPECT_EQ(errno, EEXIST);
        }
        EXPECT_TRUE(MakeLinkEntry(fd, "m", "sub", m.Existing));
        EXPECT_FALSE(MakeLinkEntry(fd, "sub", "x", m.Existing));
        ::close(fd);
        char text[64] = {};
        ASSERT_GT(::readlink((root + "/l").constData(), text, sizeof text - 1), 0);
        EXPECT_STREQ(text, m.L);
        if (keep) {
            QFile f(dir.filePath("f"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray(m.F));
        } else {
            char f[64] = {};
            ASSERT_GT(::readlink((root + "/f").constData(), f, sizeof f - 1), 0);
            EXPECT_STREQ(f, m.F);
        }
        struct stat st {};
        ASSERT_EQ(::lstat((root + "/sub").constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
                  QStringList({"f", "l", "m", "sub"}));
    }
}

// A run's links are made at its end, after the names were judged: where links keep what
// exists, whatever another program puts at a link's name meanwhile (a file, a link leading out
// of the restore folder, a folder) stays as it was put, the link is not made and is reported kept
// (no errno failure), and nothing is written where the planted link leads; a link of a free name
// is made all the same. Where links replace, a file or link at the name gives way to the link
// (a folder never does).
TEST(RestoreEntries, LinksThatKeepWhatExistsNeverReplaceANameTakenSinceItWasJudged)
{
    enum TPlanted { File, Link, Folder };
    const struct {
        const char* Name;
        bool Keep;
        TPlanted Planted;
    } cases[] = {
        {"keep, file", true, File},        {"keep, link", true, Link},        {"keep, folder", true, Folder},
        {"replace, file", false, File},    {"replace, link", false, Link},    {"replace, folder", false, Folder},
    };
    const QByteArray theirs = "written meanwhile\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString root = dir.path() + "/restore", outside = dir.path() + "/outside";
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        TLinkEntries links;
        links.KeepExisting(c.Keep);
        for (const char* name : {"taken", "free"})
            links.NoteLink(QString::fromLatin1(name));
        TRestoreFolders folders;
        const TRestoreWalk walk{root, &folders, root};
        links.Defer(QStringLiteral("taken"), walk, root, "taken", "free", QStringLiteral("target taken"));
        links.Defer(QStringLiteral("free"), walk, root, "free", "taken", QStringLiteral("target free"));
        QStringList hooked;
        SetLinkMakingHook([&](int folderFd, const QByteArray& leaf) {
            hooked << QString::fromLatin1(leaf);
            if (leaf != "taken")
                return;
            if (c.Planted == Folder) {
                ASSERT_EQ(::mkdirat(folderFd, leaf.constData(), 0700), 0);
            } else if (c.Planted == Link) {
                ASSERT_EQ(::symlinkat(QFile::encodeName(outside + "/x").constData(), folderFd, leaf.constData()), 0);
            } else {
                const int fd = ::openat(folderFd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, theirs.constData(), size_t(theirs.size())), theirs.size());
                ::close(fd);
            }
        });
        QStringList made, failed;
        links.MakeAll([](const TRestoreWalk& w, const QString& folder) { return w.Folders->Open(w, folder, true); },
                      [&](const QString& written) { made << written; },
                      [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; });
        SetLinkMakingHook({});
        EXPECT_EQ(hooked, QStringList({"taken", "free"}));
        EXPECT_EQ(QFile::symLinkTarget(root + "/free"), root + "/taken");
        EXPECT_TRUE(QDir(outside).isEmpty());
        const QFileInfo taken(root + "/taken");
        if (c.Keep || c.Planted == Folder) {
            EXPECT_EQ(made, QStringList({"target free"}));
            // A folder in its place fails where links replace (the errno says why).
            EXPECT_EQ(failed, QStringList({QStringLiteral("taken: ") + (c.Keep ? kExistsNotReplaced : "")}));
            EXPECT_EQ(taken.isDir(), c.Planted == Folder);
            EXPECT_EQ(taken.isSymLink(), c.Planted == Link);
            if (c.Planted == Link) {
                EXPECT_EQ(taken.symLinkTarget(), outside + "/x");
            }
            if (c.Planted == File) {
                QFile f(taken.filePath());
                EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), theirs);
            }
        } else {
            EXPECT_EQ(made, QStringList({"target taken", "target free"}));
            EXPECT_TRUE(failed.isEmpty()) << failed.join('\n').toStdString();
            EXPECT_EQ(taken.symLinkTarget(), root + "/free");
        }
    }
}

// A restored file that keeps what exists is put at its name only while the name is free, on a
// disk with no-replace renames, on one without them (a hard link, in a folder others may write)
// and on one that makes no hard links either, where it is refused naming the disk: a file, a
// link that leads out of the restore folder or a folder put at the name since it was judged
// stays as it was, nothing is written where the link leads, and the file stays a temporary.
// Replacing, a file or link of the name is replaced.
TEST(RestoreEntries, FilesThatKeepWhatExistsNeverReplaceANameTakenSinceItWasJudged)
{
    enum TPlanted { Nothing, File, Link, Folder };
    const struct {
        const char* Disk;
        bool NoReplaceRenames, HardLinks;
    } disks[] = {{"no-replace renames", true, true}, {"hard links", false, true}, {"neither", false, false}};
    const QByteArray theirs = "written meanwhile\n", mine = "restored\n";
    const auto unhook = [] {
        SetFilePlacingHook({});
        SetNoReplaceRenameOff(false);
        SetHardLinksOff(false);
    };
    for (const auto& d : disks) {
        for (const TOverExisting existing : {TOverExisting::Keep, TOverExisting::Replace}) {
            for (const TPlanted planted : {Nothing, File, Link, Folder}) {
                const bool keep = existing == TOverExisting::Keep;
                SCOPED_TRACE(std::string(d.Disk) + (keep ? ", keep, " : ", replace, ") + std::to_string(int(planted)));
                QTemporaryDir dir;
                const QString root = dir.path() + "/restore", outside = dir.path() + "/outside";
                ASSERT_TRUE(QDir().mkpath(root));
                ASSERT_TRUE(QDir().mkpath(outside));
                ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0777), 0); // others may make names
                const int folderFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE(folderFd, 0);
                {
                    QFile temp(root + "/.temp");
                    ASSERT_TRUE(temp.open(QIODevice::WriteOnly));
                    temp.write(mine);
                }
                SetNoReplaceRenameOff(!d.NoReplaceRenames);
                SetHardLinksOff(!d.HardLinks);
                QStringList hooked;
                SetFilePlacingHook([&](int fd, const QByteArray& leaf) {
                    hooked << QString::fromLatin1(leaf);
                    if (planted == Folder) {
                        ASSERT_EQ(::mkdirat(fd, leaf.constData(), 0700), 0);
                    } else if (planted == Link) {
                        ASSERT_EQ(::symlinkat(QFile::encodeName(outside + "/x").constData(), fd, leaf.constData()), 0);
                    } else if (planted == File) {
                        const int out = ::openat(fd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                        ASSERT_GE(out, 0);
                        ASSERT_EQ(::write(out, theirs.constData(), size_t(theirs.size())), theirs.size());
                        ::close(out);
                    }
                });
                const bool placed = PlaceRestoredFile(folderFd, ".temp", "name", existing);
                const int error = errno;
                const QString refusal = placed ? QString() : PlaceRefusal(error, folderFd);
                const QString disk = FileSystemNameOf(folderFd);
                unhook();
                ::close(folderFd);
                EXPECT_EQ(hooked, QStringList({"name"}));
                EXPECT_TRUE(QDir(outside).isEmpty());
                const QFileInfo name(root + "/name");
                const bool refused = keep && !d.HardLinks;
                if (placed) {
                    EXPECT_FALSE(refused);
                    EXPECT_TRUE(planted == Nothing || (!keep && planted != Folder));
                    EXPECT_FALSE(name.isSymLink());
                    QFile f(name.filePath());
                    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                    EXPECT_EQ(f.readAll(), mine);
                    EXPECT_FALSE(QFileInfo::exists(root + "/.temp"));
                    continue;
                }
                EXPECT_TRUE(refused || planted != Nothing);
                EXPECT_TRUE(QFileInfo::exists(root + "/.temp"));
                if (refused && planted == Nothing) {
                    EXPECT_EQ(error, EOPNOTSUPP);
                    EXPECT_FALSE(disk.isEmpty());
                    EXPECT_TRUE(refusal.endsWith(QStringLiteral(": ") + disk)) << refusal.toStdString();
                    EXPECT_FALSE(name.exists());
                    continue;
                }
                EXPECT_TRUE(keep || planted == Folder);
                if (keep && !refused) {
                    EXPECT_EQ(error, EEXIST);
                }
                EXPECT_EQ(name.isDir(), planted == Folder);
                EXPECT_EQ(name.isSymLink(), planted == Link);
                if (planted == Link) {
                    EXPECT_EQ(name.symLinkTarget(), outside + "/x");
                }
                if (planted == File) {
                    QFile f(name.filePath());
                    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                    EXPECT_EQ(f.readAll(), theirs);
                }
            }
        }
    }
}

// A run's link entries: any entry below one of them is refused, whatever the separators, unless
// a later entry of the link's name replaced it; a link put off is dropped when a later entry of
// its name is written; the links are made last, and neither a link nor a folder's mode and time
// goes through a link the run made, even one reached under another name than the archive's.
TEST(RestoreEntries, LinkEntriesOfARunAreMadeLastAndNeverWalkedThrough)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    TLinkEntries links;
    EXPECT_TRUE(links.PathRefusal(QStringLiteral("a/b/x.txt")).isEmpty());
    for (const char* name : {"a", "d\\up", "./gone", "was"})
        links.NoteLink(QString::fromLatin1(name));
    // The archive holds a folder of the name "was" after the link: the folder is what it says last.
    for (const char* name : {"plain.txt", "was/", "was/x.txt"})
        links.NoteEntry(QString::fromLatin1(name), QByteArray(name).endsWith('/'));
    for (const char* name : {"a/b/x.txt", "a\\b", "./a//b/", "d/up/up2", "gone/x"})
        EXPECT_EQ(links.PathRefusal(QString::fromLatin1(name)), QString::fromLatin1(kThroughArchiveLink)) << name;
    for (const char* name : {"a", "ab/x.txt", "d/upper/x", "d/up", "b/a", "was/x.txt", "was/y/z"})
        EXPECT_TRUE(links.PathRefusal(QString::fromLatin1(name)).isEmpty()) << name;

    TRestoreFolders folders;
    const TRestoreWalk walk{root, &folders, root};
    links.Defer(QStringLiteral("a"), walk, root, "a", ".", QStringLiteral("target a"));
    links.Defer(QStringLiteral("gone"), walk, root, "gone", "plain.txt", QStringLiteral("target gone"));
    // A later file of the name wins: the link is dropped and named for its count.
    EXPECT_EQ(links.EntryWritten(QStringLiteral("./gone")), QStringList({"gone"}));
    EXPECT_TRUE(links.EntryWritten(QStringLiteral("plain.txt")).isEmpty());
    // Reached under a name of the handler's, below the link "a" made before it.
    links.Defer(QStringLiteral("other"), walk, root + "/a", "up", "x", QStringLiteral("target other"));
    QStringList made, failed;
    int opened = 0;
    links.MakeAll(
        [&](const TRestoreWalk& w, const QString& folder) {
            ++opened;
            return w.Folders->Open(w, folder, true);
        },
        [&](const QString& written) { made << written; },
        [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; });
    // Only the link made is reported written, under the target it was put off with.
    EXPECT_EQ(made, QStringList({"target a"}));
    EXPECT_EQ(failed, QStringList({QStringLiteral("other: ") + kThroughArchiveLink}));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(QFileInfo(root + "/a").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(root + "/gone"));
    EXPECT_FALSE(QFileInfo(root + "/up").isSymLink());
    const struct {
        const char* Name;
        bool FolderEntry;
        bool Refused;
    } entries[] = {{"a/b", false, true}, {"q/b", true, false}, {"x.txt", false, false}, {"ab/x", false, false}};
    TLinkEntries later;
    for (const auto& e : entries)
        EXPECT_EQ(later.EntryRefusal(QString::fromLatin1(e.Name), walk, root + "/" + e.Name, e.FolderEntry).isEmpty(),
                  !e.Refused)
            << e.Name;

    // A folder entry of the made link's name keeps the mode and time of the folder it would reach.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &before), 0);
    TFolderStamps stamps;
    EXPECT_EQ(stamps.Note(walk, root + "/a", 0777, 1000), TFolderStamp::ThroughLink);
    EXPECT_EQ(stamps.Apply(), QStringList());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// The links one run of a restore made stay known to its later runs through the restore's folders,
// by device and inode: an entry whose folder is such a link or lies below one is refused, under
// any name that reaches it, a folder entry of its name too, while a file of its name (renamed
// over it) and a neighbour are not; the way to a target through it counts as a link refused, and
// a later run's link is never made through it.
TEST(RestoreEntries, LaterRunsOfARestoreNeverWalkThroughALinkAnEarlierOneMade)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_EQ(::symlink(".", QFile::encodeName(root + "/b").constData()), 0); // an earlier job's
    TRestoreFolders folders;
    const TRestoreWalk walk{root, &folders, root};
    const auto open = [](const TRestoreWalk& w, const QString& folder) { return w.Folders->Open(w, folder, true); };
    QStringList made, failed;
    const auto note = [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; };
    TLinkEntries first;
    first.NoteLink(u"b/x");
    // Made in the restore folder itself (through "b -> ."), known as "x" there.
    first.Defer(QStringLiteral("b/x"), walk, root + "/b", "x", ".", QStringLiteral("b/x"));
    first.MakeAll(open, [&](const QString& written) { made << written; }, note);
    ASSERT_EQ(made, QStringList({"b/x"}));
    ASSERT_TRUE(QFileInfo(root + "/x").isSymLink());

    TLinkEntries later; // no link entries of its own
    const struct {
        const char* Name;
        bool FolderEntry;
        bool Refused;
    } cases[] = {
        {"x/y", false, true},   {"x/y/z.txt", false, true}, {"x", true, true},          {"b/x/y", false, true},
        {"b/b/x", true, true},  {"x", false, false},        {"xy/z.txt", false, false}, {"b/z.txt", false, false},
    };
    for (const auto& c : cases) {
        const QString refusal = later.EntryRefusal(QString::fromLatin1(c.Name), walk, root + "/" + c.Name, c.FolderEntry);
        EXPECT_EQ(refusal, c.Refused ? QString::fromLatin1(kThroughRestoredLink) : QString())
            << c.Name << (c.FolderEntry ? " (folder)" : "");
    }
    EXPECT_TRUE(folders.RefusesLink(walk, root + "/x"));
    EXPECT_TRUE(folders.RefusesLink(walk, root + "/b/./x//y"));
    EXPECT_FALSE(folders.RefusesLink(walk, root + "/b"));

    later.Defer(QStringLiteral("b/x/up"), walk, root + "/b/x", "up", "sub", QStringLiteral("b/x/up"));
    later.MakeAll(open, [&](const QString& written) { made << written; }, note);
    EXPECT_EQ(made, QStringList({"b/x"}));
    EXPECT_EQ(failed, QStringList({QStringLiteral("b/x/up: ") + kThroughRestoredLink}));
    EXPECT_FALSE(QFileInfo(root + "/up").isSymLink());
}

// A link entry is made only where its text, read from the folder it is really made in, stays in
// the restore folder: a link that an earlier restore left ("a -> .") makes "a/b -> .." climb out
// of the restore folder, and a deep name climbs as far as the folder really lies, not as far as
// the name reads. Without a restore folder (the original place) a link in a folder others may
// write stays below where its target stops following the stored name.
TEST(RestoreEntries, ALinkTextIsReadFromTheFolderItIsReallyMadeIn)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/box";
    ASSERT_TRUE(QDir().mkpath(root + "/real/deep"));
    ASSERT_EQ(::symlink(".", QFile::encodeName(root + "/a").constData()), 0);
    TRestoreFolders folders;
    const TRestoreWalk walk{root, &folders, root};
    const struct {
        const char* Name;
        const char* Text;
        bool Made;
    } cases[] = {
        {"a/b", "..", false},
        {"a/a/a/a/a/a/a/a/a/a/a/a/c", "../../../../../../../../../../../..", false},
        {"a/real/d", "..", true},
        {"real/deep/e", "../..", true},
        {"real/deep/f", "../../..", false},
        {"a/real/a", "../..", false},
    };
    TLinkEntries links;
    QStringList made, failed;
    for (const auto& c : cases) {
        const QString target = root + "/" + c.Name;
        links.Defer(QString::fromLatin1(c.Name), walk, QFileInfo(target).path(),
                    QFile::encodeName(QFileInfo(target).fileName()), c.Text, QString::fromLatin1(c.Name));
    }
    links.MakeAll([](const TRestoreWalk& w, const QString& folder) { return w.Folders->Open(w, folder, true); },
                  [&](const QString& written) { made << written; },
                  [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; });
    EXPECT_EQ(made, QStringList({"a/real/d", "real/deep/e"}));
    EXPECT_EQ(failed, QStringList({"a/b: link outside the restore folder",
                                   "a/a/a/a/a/a/a/a/a/a/a/a/c: link outside the restore folder",
                                   "real/deep/f: link outside the restore folder",
                                   "a/real/a: link outside the restore folder"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"box"}));
    EXPECT_FALSE(QFileInfo::exists(root + "/b"));

    // A folder moved up between two links made in it (by an account that writes the restore
    // folder): the second climbs from where the folder lies now.
    {
        ASSERT_TRUE(QDir().mkpath(root + "/m/n"));
        TRestoreFolders held;
        const TRestoreWalk heldWalk{root, &held, root};
        TLinkEntries moved;
        for (const char* leaf : {"first", "second"})
            moved.Defer(QStringLiteral("m/n/") + leaf, heldWalk, root + "/m/n", leaf, "../../x",
                        QStringLiteral("m/n/") + leaf);
        made.clear();
        failed.clear();
        moved.MakeAll([](const TRestoreWalk& w, const QString& folder) { return w.Folders->Open(w, folder, true); },
                      [&](const QString& written) {
                          made << written;
                          ASSERT_EQ(::rename(QFile::encodeName(root + "/m/n").constData(),
                                             QFile::encodeName(root + "/n").constData()),
                                    0);
                      },
                      [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; });
        EXPECT_EQ(made, QStringList({"m/n/first"}));
        EXPECT_EQ(failed, QStringList({"m/n/second: link outside the restore folder"}));
        EXPECT_FALSE(QFileInfo(root + "/n/second").isSymLink());
    }

    // To the original place: "a -> ." is the user's own. In a folder only its owner writes the
    // link is the user's own too and is made as it is; in one others may write, "a/x -> .." still
    // climbs from where "x" is really made.
    for (const mode_t mode : {0700, 01777}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), mode), 0);
        QFile::remove(root + "/x");
        TRestoreFolders own;
        TLinkEntries original;
        original.Defer(QStringLiteral("a\\x"), TRestoreWalk{"/", &own}, root + "/a", "x", "..", QStringLiteral("x"));
        made.clear();
        failed.clear();
        original.MakeAll([](const TRestoreWalk& w, const QString& folder) { return w.Folders->Open(w, folder, true); },
                         [&](const QString& written) { made << written; },
                         [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; });
        if (mode == 0700) {
            EXPECT_EQ(made, QStringList({"x"}));
            EXPECT_EQ(QFile::symLinkTarget(root + "/x"), dir.path());
        } else {
            EXPECT_EQ(failed, QStringList({"a\\x: link outside the restore folder"}));
            EXPECT_FALSE(QFileInfo(root + "/x").isSymLink());
        }
    }
}

// How deep a link's folder lies is measured from the restore folder as the link rule reaches it:
// an account's link on the way to the restore folder that it turns to "/" once the folder of the
// link was opened never makes the restore folder "/", so no link climbs out of it.
TEST(RestoreEntries, TheRestoreFolderOfALinkIsReachedByTheLinkRule)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another account";
    constexpr uid_t kOther = 65534;
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/real/sub"));
    for (const QString& folder : {home, home + "/real", home + "/real/sub"})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOther, kOther), 0);
    const QByteArray link = QFile::encodeName(home + "/r");
    const auto point = [&](const QString& to) {
        ::unlink(link.constData());
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), kOther, kOther), 0);
    };
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned to /" : "as it was");
        point(home + "/real");
        ::unlink(QFile::encodeName(home + "/real/sub/in").constData());
        ::unlink(QFile::encodeName(home + "/real/sub/out").constData());
        TRestoreFolders folders;
        const TRestoreWalk walk{home + "/r", &folders, home + "/r"};
        TLinkEntries links;
        links.Defer(QStringLiteral("sub/out"), walk, home + "/r/sub", "out", "../../x", QStringLiteral("sub/out"));
        links.Defer(QStringLiteral("sub/in"), walk, home + "/r/sub", "in", "../x", QStringLiteral("sub/in"));
        QStringList made, failed;
        links.MakeAll(
            [&](const TRestoreWalk& w, const QString& folder) {
                const int fd = w.Folders->Open(w, folder, true);
                if (turned)
                    point("/");
                return fd;
            },
            [&](const QString& written) { made << written; },
            [&](const QString& name, const QString& refusal) { failed << name + ": " + refusal; });
        // The restore folder is held from its walk: a link turned meanwhile leads nothing elsewhere.
        EXPECT_EQ(made, QStringList({"sub/in"}));
        EXPECT_EQ(failed, QStringList({"sub/out: link outside the restore folder"}));
        EXPECT_FALSE(QFileInfo(home + "/real/sub/out").isSymLink());
        EXPECT_FALSE(QFileInfo::exists("/sub/in"));
    }
}

// A folder entry's mode and time go only to the folder its own name reaches with no link followed
// below the restore folder, never to the restore folder itself, whichever way the kernel resolves
// the name: what links made by an earlier restore ("a -> .", "d/up -> ..", "e -> d") and a name
// below one lead to is kept as it is, unless a walk of this run made it (found by its identity);
// a real folder and the restore folder's "./" are not; a folder swapped for a link between the
// note and the stamp keeps its own. At the original place the user's links above the folder are
// followed, a link in the folder's own place is not.
TEST(RestoreEntries, FolderStampsGoOnlyWhereTheNameItselfLeads)
{
    struct Kernel {
        ~Kernel() { SetBeneathByKernel(true); }
    } kernel;
    const auto stampOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) != 0
                   ? QString("gone")
                   : QString::asprintf("%o %lld", unsigned(st.st_mode & 07777), (long long)st.st_mtim.tv_sec);
    };
    for (const bool byKernel : {true, false}) {
        SCOPED_TRACE(byKernel ? "by the kernel" : "step by step");
        SetBeneathByKernel(byKernel);
        QTemporaryDir dir;
        const QString root = dir.path() + "/box";
        for (const char* folder : {"box/d", "box/other", "box/real/spare"})
            ASSERT_TRUE(QDir().mkpath(dir.path() + "/" + folder));
        for (const auto& [link, text] : {std::pair{"a", "."}, std::pair{"d/up", ".."}, std::pair{"e", "d"}})
            ASSERT_EQ(::symlink(text, QFile::encodeName(root + "/" + link).constData()), 0) << link;
        TRestoreFolders folders;
        const TRestoreWalk walk{root, &folders, root};
        // The folders stamped are made by the restore's walks ("real" was there); "new" by a walk
        // through the user's link "a", under whose name its entry reaches it.
        for (const char* folder : {"real/deep", "real/swap", "real/moved", "a/new"})
            ASSERT_GE(folders.Open(walk, root + "/" + folder, true), 0) << folder;
        for (const char* folder : {"", "/d", "/other", "/real", "/real/deep"})
            ASSERT_EQ(::chmod(QFile::encodeName(root + folder).constData(), 0755), 0);
        const struct {
            const char* Folder;
            TFolderStamp Stamp;
        } cases[] = {
            {"", TFolderStamp::RestoreFolder},    {"a", TFolderStamp::ThroughLink},
            {"d/up", TFolderStamp::ThroughLink},  {"e", TFolderStamp::ThroughLink},
            {"a/real", TFolderStamp::ThroughLink}, {"real/deep", TFolderStamp::Noted},
            {"real", TFolderStamp::Kept},         {"real/swap", TFolderStamp::Noted},
            {"real/moved", TFolderStamp::Noted},  {"a/new", TFolderStamp::Noted},
        };
        const QMap<QString, QString> before = {{"", stampOf(root)}, {"d", stampOf(root + "/d")}, {"real", stampOf(root + "/real")},
                                               {"other", stampOf(root + "/other")}, {"real/spare", stampOf(root + "/real/spare")},
                                               {"up", stampOf(dir.path())}};
        TFolderStamps stamps;
        for (const auto& c : cases)
            EXPECT_EQ(stamps.Note(walk, root + "/" + c.Folder, 0700, 1000000), c.Stamp) << c.Folder;
        // Between the note and the stamp a link, and another folder, take the places of folders noted.
        ASSERT_TRUE(QDir(root).rename("real/swap", "real/swapped"));
        ASSERT_EQ(::symlink("../other", QFile::encodeName(root + "/real/swap").constData()), 0);
        ASSERT_TRUE(QDir(root).rename("real/moved", "real/moved-away"));
        ASSERT_TRUE(QDir(root).rename("real/spare", "real/moved"));
        EXPECT_EQ(stamps.Apply(), QStringList({root + "/real/swap", root + "/real/moved"}));
        EXPECT_EQ(stampOf(root + "/real"), before["real"]);
        EXPECT_EQ(stampOf(root + "/real/deep"), "700 1000");
        EXPECT_EQ(stampOf(root + "/new"), "700 1000");
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_EQ(stampOf(it.key() == "up" ? dir.path() : root + "/" + (it.key() == "real/spare" ? "real/moved" : it.key())),
                      it.value())
                << it.key().toStdString();

        // The original place: the user's own link above the folder is followed, one in its place
        // is not, and the walk's start is never stamped.
        ASSERT_EQ(::symlink("box", QFile::encodeName(dir.path() + "/layout").constData()), 0);
        TRestoreFolders own;
        const TRestoreWalk original{dir.path(), &own};
        ASSERT_GE(own.Open(original, dir.path() + "/layout/fresh", true), 0);
        TFolderStamps originals;
        EXPECT_EQ(originals.Note(original, dir.path() + "/layout/fresh", 0750, 2000000), TFolderStamp::Noted);
        EXPECT_EQ(originals.Note(original, dir.path() + "/layout/other", 0750, 2000000), TFolderStamp::Kept);
        EXPECT_EQ(originals.Note(original, dir.path() + "/layout/e", 0750, 2000000), TFolderStamp::ThroughLink);
        EXPECT_EQ(originals.Note(original, dir.path() + "/layout", 0750, 2000000), TFolderStamp::ThroughLink);
        EXPECT_EQ(originals.Note(original, dir.path(), 0750, 2000000), TFolderStamp::RestoreFolder);
        EXPECT_EQ(originals.Apply(), QStringList());
        EXPECT_EQ(stampOf(root + "/fresh"), "750 2000");
        EXPECT_EQ(stampOf(root + "/other"), before["other"]);
        // Where the restore replaces what exists, a folder that was there takes the time alone.
        TFolderStamps replacing;
        replacing.GiveExistingTimes(true);
        EXPECT_EQ(replacing.Note(original, dir.path() + "/layout/other", 0777, 3000000), TFolderStamp::Noted);
        EXPECT_EQ(replacing.Apply(), QStringList());
        EXPECT_EQ(stampOf(root + "/other"), "755 3000");
        EXPECT_EQ(stampOf(root + "/d"), before["d"]);
        EXPECT_EQ(stampOf(root), before[""]);
    }
}

// A folder that was there keeps its mode whoever owns it and whatever the archive recorded (root's
// 0777 folder, the restoring account's own), also where existing folders take the recorded times;
// a folder the restore makes takes its recorded mode. As an ordinary account.
TEST(RestoreEntries, AFolderThatWasThereKeepsItsMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/box";
    ASSERT_TRUE(QDir().mkpath(root + "/theirs"));
    ASSERT_TRUE(QDir().mkpath(root + "/own"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/theirs").constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/own").constData(), 0700), 0);
    for (const char* mine : {"", "/own"})
        ASSERT_EQ(::chown(QFile::encodeName(root + mine).constData(), 65534, 65534), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        TRestoreFolders folders;
        const TRestoreWalk walk{root, &folders, root};
        if (folders.Open(walk, root + "/made", true) < 0)
            ::_exit(3);
        TFolderStamps stamps;
        stamps.GiveExistingTimes(true);
        const bool noted = stamps.Note(walk, root + "/theirs", 0700, -1) == TFolderStamp::Noted
                           && stamps.Note(walk, root + "/own", 0777, -1) == TFolderStamp::Noted
                           && stamps.Note(walk, root + "/made", 0750, -1) == TFolderStamp::Noted;
        ::_exit(noted && stamps.Apply().isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& [folder, mode] : {std::pair{"theirs", 0777u}, std::pair{"own", 0700u}, std::pair{"made", 0750u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(root + "/" + folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << folder;
    }
}

} // namespace restoreentries_test
