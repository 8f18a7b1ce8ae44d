// Folder entries over the folders a user already has. Archives by `zip` and `7z a` hold `priv/`
// (0777 or 0000) with a new file in it, and `fresh/` (0750) with a file: restored into a folder
// holding the user's own `priv` (0700, dated 2025, owned by another account where root restores,
// with the user's own files), under "Do not replace", "Replace older" and "Always replace", as root
// and as an ordinary account. The user's `priv` keeps its mode and owner (and its time but under
// "Always replace"), the entry counted as kept, no failure; `fresh`, which the run makes, takes
// its recorded mode and time; restored into an empty folder every folder takes its recorded mode
// and time. At the original place a folder entry reached through the user's own link is kept,
// not a failure.
#include "jobs_restore_fixture.h"

#include "platform/fileops.h"
#include "platform/heldfolder.h"

#include <QScopeGuard>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace jobs_restore_folders_test {

using namespace restoretest;

namespace {

const time_t kArchivedTime = 1583064000; // 2020-03-01, noon
const time_t kUsersTime = 1740830400;    // 2025-03-01, noon

void SetModeAndTime(const QString& path, mode_t mode, time_t when)
{
    const QByteArray raw = QFile::encodeName(path);
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(raw.constData(), times), 0) << raw.constData();
    ASSERT_EQ(::chmod(raw.constData(), mode), 0) << raw.constData();
}

// Gives every folder below root its owner's access again, so that the test can look and clean up.
void OpenUp(const QString& root)
{
    ::chmod(QFile::encodeName(root).constData(), 0700);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).isSymLink())
            ::chmod(QFile::encodeName(path).constData(), 0700);
    }
}

class RestoreFoldersTest : public RestoreFixture {
protected:
    // A foreign archive by the real tool: `priv/new.txt`, `fresh/` (0750) with `fresh/made.txt`,
    // then `priv/` at privMode (the folder shut last, so an ordinary account can still store what
    // is inside it), every folder dated kArchivedTime.
    TArchiveItem* ToolArchive(const QString& name, TZVBAItemType kind, mode_t privMode)
    {
        TArchiveItem* archive = Foreign(name, kind);
        const QString stage = P("stage/" + name);
        QDir(stage).removeRecursively();
        WriteFile(stage + "/priv/new.txt", "archived new");
        WriteFile(stage + "/fresh/made.txt", "archived made");
        SetModeAndTime(stage + "/priv/new.txt", 0644, kArchivedTime);
        SetModeAndTime(stage + "/fresh", 0750, kArchivedTime);
        SetModeAndTime(stage + "/priv", 0755, kArchivedTime);
        const QString file = ArchiveFile(archive);
        QDir().mkpath(QFileInfo(file).path());
        const auto run = [&](const QStringList& names, bool warningAllowed) {
            const QStringList args = kind == archZip ? QStringList{"-r", "-q", file} + names
                                                     : QStringList{"a", "-bd", "-y", file} + names;
            QProcess tool;
            tool.setWorkingDirectory(stage);
            tool.start(kind == archZip ? "zip" : "7z", args);
            EXPECT_TRUE(tool.waitForFinished(300000));
            // 7z names what it could not read inside a folder its account is shut out of (exit 1).
            EXPECT_TRUE(tool.exitCode() == 0 || (warningAllowed && tool.exitCode() == 1)) << tool.readAll().toStdString();
        };
        run({"priv/new.txt", "fresh"}, false);
        SetModeAndTime(stage + "/priv", privMode, kArchivedTime);
        // `zip` given a folder it cannot list stores the folder alone; `-r` is for the first call.
        if (kind == archZip) {
            QProcess tool;
            tool.setWorkingDirectory(stage);
            tool.start("zip", {"-q", file, "priv"});
            EXPECT_TRUE(tool.waitForFinished(300000));
            EXPECT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
        } else {
            run({"priv"}, !(privMode & S_IRUSR) && ::geteuid() != 0);
        }
        OpenUp(stage);
        return archive;
    }
};

// A table over archive kinds, priv's recorded mode and the replace modes; run again as an
// ordinary account.
TEST_F(RestoreFoldersTest, TheUsersOwnFoldersKeepTheirModeOwnerAndTime)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* Name;
        TZVBAItemType Kind;
    } kinds[] = {{"zip", archZip}, {"7z", arch7Zip}};
    const struct {
        const char* Name;
        TZEVBOverWriteMode Mode;
        bool TimeGiven; // the existing folder takes the archived time
    } modes[] = {{"do not replace", owmNever, false}, {"replace older", owmOlder, false}, {"always replace", owmAlways, true}};
    int number = 0;
    for (const auto& k : kinds) {
        for (const mode_t privMode : {mode_t(0777), mode_t(0000)}) {
            TArchiveItem* archive = ToolArchive(QString("folders%1.%2").arg(number++).arg(k.Name), k.Kind, privMode);
            const QStringList selection = Listed(archive);
            ASSERT_TRUE(selection.contains("priv\\")) << selection.join(' ').toStdString();
            ASSERT_TRUE(selection.contains("fresh\\")) << selection.join(' ').toStdString();
            for (const auto& m : modes) {
                SCOPED_TRACE(std::string(k.Name) + ", priv " + (privMode ? "0777" : "0000") + ", " + m.Name
                             + (root ? ", root" : ", an ordinary account"));
                const QString box = P("box");
                OpenUp(box);
                QDir(box).removeRecursively();
                // The user's own files, new.txt a newer one of the archive's: nothing is written
                // into priv but under "Always replace".
                WriteFile(box + "/priv/mine.txt", "the user's own");
                WriteFile(box + "/priv/new.txt", "the user's new");
                SetModeAndTime(box + "/priv/new.txt", 0644, kUsersTime);
                SetModeAndTime(box + "/priv", 0700, kUsersTime);
                // As root the folder is another account's: it keeps that owner.
                const uid_t owner = root ? 65534 : ::geteuid();
                if (root) {
                    ASSERT_EQ(::chown(QFile::encodeName(box + "/priv").constData(), 65534, 65534), 0);
                }
                Profile->CustomRestoreFolder = W("box") + "\\";
                Profile->RestoreReplaceMode = m.Mode;
                Restore(archive, selection);
                const std::string log = Job->Log.join('\n').toStdString();
                const Stat priv = LStat(box + "/priv");
                ASSERT_TRUE(priv.Exists) << log;
                EXPECT_EQ(priv.St.st_mode & 07777, 0700u) << log;
                EXPECT_EQ(priv.St.st_uid, owner) << log;
                EXPECT_EQ(priv.St.st_mtim.tv_sec, m.TimeGiven ? kArchivedTime : kUsersTime) << log;
                EXPECT_EQ(ReadFile(box + "/priv/mine.txt"), "the user's own") << log;
                EXPECT_EQ(ReadFile(box + "/priv/new.txt"), m.TimeGiven ? "archived new" : "the user's new") << log;
                // The folder the run made takes what the archive recorded.
                const Stat fresh = LStat(box + "/fresh");
                EXPECT_EQ(fresh.St.st_mode & 07777, 0750u) << log;
                EXPECT_EQ(fresh.St.st_mtim.tv_sec, kArchivedTime) << log;
                EXPECT_EQ(ReadFile(box + "/fresh/made.txt"), "archived made") << log;
                EXPECT_EQ(Job->Failed, 0) << log;
                EXPECT_EQ(Job->Result, 0) << log;
                // Kept: the folder entry and the user's newer new.txt.
                const std::string detail = m.TimeGiven ? "All files were restored successfully."
                                                       : "Files restored: 1. Entries not restored: 2 (exists, not "
                                                         "replaced). Review the log for more details.";
                EXPECT_EQ(Job->Detail.toStdString(), detail) << log;
            }
            // The ordinary use: into an empty folder every folder takes its recorded mode and time.
            SCOPED_TRACE(std::string(k.Name) + ", priv " + (privMode ? "0777" : "0000") + ", into an empty folder");
            const QString empty = P("empty");
            OpenUp(empty);
            QDir(empty).removeRecursively();
            QDir().mkpath(empty);
            Profile->CustomRestoreFolder = W("empty") + "\\";
            Profile->RestoreReplaceMode = owmNever;
            Restore(archive, selection);
            const std::string log = Job->Log.join('\n').toStdString();
            const Stat priv = LStat(empty + "/priv"), fresh = LStat(empty + "/fresh");
            EXPECT_EQ(priv.St.st_mode & 07777, privMode) << log;
            EXPECT_EQ(priv.St.st_mtim.tv_sec, kArchivedTime) << log;
            EXPECT_EQ(fresh.St.st_mode & 07777, 0750u) << log;
            EXPECT_EQ(fresh.St.st_mtim.tv_sec, kArchivedTime) << log;
            EXPECT_EQ(Job->Failed, 0) << log;
            EXPECT_EQ(Job->Detail, "All files were restored successfully.") << log;
            OpenUp(empty);
            EXPECT_EQ(ReadFile(empty + "/priv/new.txt"), "archived new") << log;
        }
    }
    OpenUp(P("box"));
    OpenUp(P("empty"));
    AgainAsAnOrdinaryAccount("RestoreFoldersTest.TheUsersOwnFoldersKeepTheirModeOwnerAndTime");
}

// The user moved `data/` elsewhere and left their own link in its place: a restore to the
// original place writes `data/d.txt` through it and keeps the folder entry, with no failure.
TEST_F(RestoreFoldersTest, AFolderEntryThroughTheUsersOwnLinkIsKept)
{
    SingleSource("src");
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {{"own.zip", archZip, {"zip", "-r", "-q"}}, {"own.7z", arch7Zip, {"7z", "a", "-bd", "-y"}}};
    for (const auto& k : kinds) {
        QDir(P("src")).removeRecursively();
        WriteFile(P("src/data/d.txt"), "archived d");
        WriteFile(P("src/top.txt"), "top");
        SetModeAndTime(P("src/data"), 0755, kArchivedTime);
        TArchiveItem* archive = AddArchive(k.Name, storeCompress, k.Kind);
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive), "data", "top.txt"}, P("src")));
        QList<TZEVBFileInfoV2> rows;
        for (const char* path : {"data\\", "data\\d.txt", "top.txt"}) {
            TZEVBFileInfoV2 row;
            row.Path = path;
            row.Size = 1;
            rows << row;
        }
        SaveCatalog(archive, rows);
        for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
            SCOPED_TRACE(std::string(k.Name) + (mode == owmNever ? ", do not replace" : ", always replace"));
            QDir(P("src")).removeRecursively();
            QDir(P("elsewhere")).removeRecursively();
            QDir().mkpath(P("src"));
            QDir().mkpath(P("elsewhere/data"));
            SetModeAndTime(P("elsewhere/data"), 0700, kUsersTime);
            ASSERT_EQ(::symlink("../elsewhere/data", QFile::encodeName(P("src/data")).constData()), 0);
            Profile->CustomRestoreFolder.clear();
            Profile->RestoreReplaceMode = mode;
            Restore(archive, PathsOf(rows));
            const std::string log = Job->Log.join('\n').toStdString();
            EXPECT_TRUE(QFileInfo(P("src/data")).isSymLink()) << log;
            EXPECT_EQ(ReadFile(P("elsewhere/data/d.txt")), "archived d") << log;
            EXPECT_EQ(ReadFile(P("src/top.txt")), "top") << log;
            const Stat moved = LStat(P("elsewhere/data"));
            EXPECT_EQ(moved.St.st_mode & 07777, 0700u) << log;
            EXPECT_EQ(Job->Failed, 0) << log;
            EXPECT_EQ(Job->Result, 0) << log;
            EXPECT_EQ(Job->Detail.toStdString(),
                      "Files restored: 2. Entries not restored: 1 (exists, not replaced). Review the log for more details.")
                << log;
        }
    }
}

// In a folder the user chose, the user's own link `proj -> real/proj`; the archive holds `proj/`,
// `proj/sub/` (0750) and a file in each. Under every replace mode both files are written through
// the link, the folder entry that reaches the user's folder is kept (no failure), and `sub`, which
// the run made behind the link, takes its recorded mode. As root and as an ordinary account.
TEST_F(RestoreFoldersTest, AFolderEntryThroughTheUsersOwnLinkInAChosenFolderIsKept)
{
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {{"proj.zip", archZip, {"zip", "-r", "-q"}}, {"proj.7z", arch7Zip, {"7z", "a", "-bd", "-y"}}};
    for (const auto& k : kinds) {
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        const QString stage = P(QString("stage/") + k.Name);
        WriteFile(stage + "/proj/a.txt", "archived a");
        WriteFile(stage + "/proj/sub/b.txt", "archived b");
        SetModeAndTime(stage + "/proj/sub", 0750, kArchivedTime);
        QDir().mkpath(QFileInfo(ArchiveFile(archive)).path());
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive), "proj"}, stage));
        const QStringList selection = Listed(archive);
        ASSERT_TRUE(selection.contains("proj\\sub\\")) << selection.join(' ').toStdString();
        for (const TZEVBOverWriteMode mode : {owmNever, owmAlways, owmOlder, owmNewer, owmSmaller, owmLarger}) {
            SCOPED_TRACE(std::string(k.Name) + ", mode " + std::to_string(int(mode)));
            const QString box = P("box");
            QDir(box).removeRecursively();
            QDir().mkpath(box + "/real/proj");
            SetModeAndTime(box + "/real/proj", 0700, kUsersTime);
            ASSERT_EQ(::symlink("real/proj", QFile::encodeName(box + "/proj").constData()), 0);
            Profile->CustomRestoreFolder = W("box") + "\\";
            Profile->RestoreReplaceMode = mode;
            Restore(archive, selection);
            const std::string log = Job->Log.join('\n').toStdString();
            EXPECT_TRUE(QFileInfo(box + "/proj").isSymLink()) << log;
            EXPECT_EQ(ReadFile(box + "/real/proj/a.txt"), "archived a") << log;
            EXPECT_EQ(ReadFile(box + "/real/proj/sub/b.txt"), "archived b") << log;
            EXPECT_EQ(LStat(box + "/real/proj").St.st_mode & 07777, 0700u) << log;
            const Stat sub = LStat(box + "/real/proj/sub");
            EXPECT_EQ(sub.St.st_mode & 07777, 0750u) << log;
            EXPECT_EQ(sub.St.st_mtim.tv_sec, kArchivedTime) << log;
            EXPECT_EQ(Job->Failed, 0) << log;
            EXPECT_EQ(Job->Result, 0) << log;
            EXPECT_EQ(Job->Detail.toStdString(),
                      "Files restored: 2. Entries not restored: 1 (exists, not replaced). Review the log for more details.")
                << log;
        }
    }
    AgainAsAnOrdinaryAccount("RestoreFoldersTest.AFolderEntryThroughTheUsersOwnLinkInAChosenFolderIsKept");
}

// One folder reached under two names in one restore: the user's `rel/a.txt` and their own link
// `cur -> rel`; the archive holds `rel/a.txt`, then `cur/b.txt`. Under "Always replace" the
// replacement of `rel/a.txt` waiting for its commit survives the folder's opening under its other
// name (ZIP and 7-Zip). The everyday form: a tree with `current -> releases/3` restored from
// `zip -ry` and then, over it, from `zip -r` (which stores both names). No failure; as root and as
// an ordinary account.
TEST_F(RestoreFoldersTest, AFolderReachedUnderTwoNamesKeepsItsWaitingReplacements)
{
    const QString stage = P("stage/two");
    WriteFile(stage + "/rel/a.txt", "archived a");
    WriteFile(stage + "/cur/b.txt", "archived b");
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QList<QStringList> Calls; // in order: the tool, its arguments before the archive, the names after
    } kinds[] = {
        {"two.zip", archZip, {{"zip", "-q", "", "rel/a.txt", "cur/b.txt"}}},
        // 7z sorts the names of one call: the second name is added by a second call.
        {"two.7z", arch7Zip, {{"7z", "a", "-bd", "", "rel/a.txt"}, {"7z", "a", "-bd", "", "cur/b.txt"}}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        QDir().mkpath(QFileInfo(ArchiveFile(archive)).path());
        for (QStringList call : k.Calls) {
            call[call.indexOf("")] = ArchiveFile(archive);
            ASSERT_TRUE(RunTool(call.first(), call.mid(1), stage));
        }
        const QString box = P("box");
        QDir(box).removeRecursively();
        WriteFile(box + "/rel/a.txt", "the user's a");
        ASSERT_EQ(::symlink("rel", QFile::encodeName(box + "/cur").constData()), 0);
        Profile->CustomRestoreFolder = W("box") + "\\";
        Profile->RestoreReplaceMode = owmAlways;
        Restore(archive, {"rel\\a.txt", "cur\\b.txt"});
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_EQ(ReadFile(box + "/rel/a.txt"), "archived a") << log;
        EXPECT_EQ(ReadFile(box + "/rel/b.txt"), "archived b") << log;
        EXPECT_TRUE(QFileInfo(box + "/cur").isSymLink()) << log;
        EXPECT_EQ(Job->Failed, 0) << log;
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_EQ(Job->Detail, "All files were restored successfully.") << log;
    }

    // A release tree: `zip -ry` stores the link, `zip -r` both names with their files.
    const QString tree = P("stage/tree");
    for (const char* release : {"releases/2", "releases/3"})
        for (const char* file : {"bin/tool", "lib/core.so", "README"})
            WriteFile(tree + "/" + release + "/" + file, QByteArray(release) + " " + file);
    ASSERT_EQ(::symlink("releases/3", QFile::encodeName(tree + "/current").constData()), 0);
    TArchiveItem* withLinks = Foreign("tree-y.zip", archZip);
    TArchiveItem* plain = Foreign("tree.zip", archZip);
    ASSERT_TRUE(RunTool("zip", {"-r", "-y", "-q", ArchiveFile(withLinks), "releases", "current"}, tree));
    ASSERT_TRUE(RunTool("zip", {"-r", "-q", ArchiveFile(plain), "releases", "current"}, tree));
    const QString box = P("box");
    QDir(box).removeRecursively();
    QDir().mkpath(box);
    Profile->CustomRestoreFolder = W("box") + "\\";
    Profile->RestoreReplaceMode = owmAlways;
    for (TArchiveItem* archive : {withLinks, plain}) {
        SCOPED_TRACE(archive->FileName.toStdString());
        Restore(archive, Listed(archive));
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Failed, 0) << log;
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_FALSE(Job->Logged("failed to extract")) << log;
        EXPECT_EQ(QFile::symLinkTarget(box + "/current"), box + "/releases/3") << log;
        EXPECT_EQ(ReadTree(box), ReadTree(tree)) << TreeDiff(ReadTree(box), ReadTree(tree));
    }
    AgainAsAnOrdinaryAccount("RestoreFoldersTest.AFolderReachedUnderTwoNamesKeepsItsWaitingReplacements");
}

// Another account puts its own folder in place of one the restore has just made (between making
// and opening it, where the parent lets it): the folder stays that account's, never given the
// owner of the folder it lies in nor the archive's mode. Root restores; the adversary is 65534.
TEST_F(RestoreFoldersTest, AFolderPutInPlaceOfOneTheRunMadeStaysItsOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's folder is made as root";
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {{"swap.zip", archZip, {"zip", "-r", "-q"}}, {"swap.7z", arch7Zip, {"7z", "a", "-bd", "-y"}}};
    const auto unhook = qScopeGuard([] { zevb::platform::SetFolderMadeHook({}); });
    for (const auto& k : kinds) {
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        const QString stage = P(QString("stage/") + k.Name);
        WriteFile(stage + "/sub/f.txt", "archived f");
        SetModeAndTime(stage + "/sub", 0777, kArchivedTime);
        QDir().mkpath(QFileInfo(ArchiveFile(archive)).path());
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive), "sub"}, stage));
        const QStringList selection = Listed(archive);
        ASSERT_TRUE(selection.contains("sub\\")) << selection.join(' ').toStdString();
        for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
            SCOPED_TRACE(std::string(k.Name) + (mode == owmNever ? ", do not replace" : ", always replace"));
            const QString box = P("box");
            QDir(box).removeRecursively();
            QDir().mkpath(box);
            bool swapped = false;
            zevb::platform::SetFolderMadeHook([&](int parentFd, const QByteArray& name) {
                if (swapped || name != "sub")
                    return;
                swapped = true;
                ASSERT_EQ(::unlinkat(parentFd, "sub", AT_REMOVEDIR), 0);
                ASSERT_EQ(::mkdirat(parentFd, "sub", 0700), 0);
                ASSERT_EQ(::fchownat(parentFd, "sub", 65534, 65534, AT_SYMLINK_NOFOLLOW), 0);
            });
            Profile->CustomRestoreFolder = W("box") + "\\";
            Profile->RestoreReplaceMode = mode;
            Restore(archive, selection);
            zevb::platform::SetFolderMadeHook({});
            const std::string log = Job->Log.join('\n').toStdString();
            ASSERT_TRUE(swapped) << log;
            const Stat sub = LStat(box + "/sub");
            ASSERT_TRUE(sub.Exists) << log;
            EXPECT_EQ(sub.St.st_uid, 65534u) << log;
            EXPECT_EQ(sub.St.st_mode & 07777, 0700u) << log;
        }
    }
}

// The user makes `priv` (0700, dated 2025) after the restore listed what it writes and before it
// reaches the folder entry: a folder that was there by then keeps its mode, and its time but under
// "Always replace", as one there from the start does.
TEST_F(RestoreFoldersTest, AFolderThatAppearsDuringTheRestoreIsTheUsers)
{
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {{"late.zip", archZip, {"zip", "-r", "-q"}}, {"late.7z", arch7Zip, {"7z", "a", "-bd", "-y"}}};
    const struct {
        const char* Name;
        TZEVBOverWriteMode Mode;
        bool TimeGiven;
    } modes[] = {{"do not replace", owmNever, false}, {"replace older", owmOlder, false}, {"always replace", owmAlways, true}};
    const auto unhook = qScopeGuard([] { zevb::platform::SetFolderOpenHook({}); });
    for (const auto& k : kinds) {
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        const QString stage = P(QString("stage/") + k.Name);
        QDir().mkpath(stage + "/priv");
        SetModeAndTime(stage + "/priv", 0777, kArchivedTime);
        QDir().mkpath(QFileInfo(ArchiveFile(archive)).path());
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive), "priv"}, stage));
        const QStringList selection = Listed(archive);
        ASSERT_EQ(selection, QStringList{"priv\\"});
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(k.Name) + ", " + m.Name);
            const QString box = P("box");
            QDir(box).removeRecursively();
            QDir().mkpath(box);
            bool appeared = false;
            const QByteArray late = QFile::encodeName(box + "/priv");
            zevb::platform::SetFolderOpenHook([&](const QByteArray& folder, bool create) {
                if (appeared || !create || folder != late)
                    return;
                appeared = true;
                ASSERT_EQ(::mkdir(late.constData(), 0700), 0);
                SetModeAndTime(box + "/priv", 0700, kUsersTime);
            });
            Profile->CustomRestoreFolder = W("box") + "\\";
            Profile->RestoreReplaceMode = m.Mode;
            Restore(archive, selection);
            zevb::platform::SetFolderOpenHook({});
            const std::string log = Job->Log.join('\n').toStdString();
            ASSERT_TRUE(appeared) << log;
            const Stat priv = LStat(box + "/priv");
            EXPECT_EQ(priv.St.st_mode & 07777, 0700u) << log;
            EXPECT_EQ(priv.St.st_mtim.tv_sec, m.TimeGiven ? kArchivedTime : kUsersTime) << log;
            EXPECT_EQ(Job->Failed, 0) << log;
            EXPECT_EQ(Job->Result, 0) << log;
        }
    }
    AgainAsAnOrdinaryAccount("RestoreFoldersTest.AFolderThatAppearsDuringTheRestoreIsTheUsers");
}

} // namespace

} // namespace jobs_restore_folders_test

