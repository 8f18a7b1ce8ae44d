// Entries that are not regular files, in archives of other tools: links made by `zip -y` and
// `7z a -snl` (inside the restore folder, out of it, to "..", absolute, dangling), folders with
// their modes and times, empty folders, folder entries stored as Java tools store them (attribute
// 0, a name ending in "/") and a device entry. What lands on the disk is read with lstat; what is
// listed, counted and said at the end is checked beside it.
#include "jobs_restore_fixture.h"

#include "archivers/zevcompressor.h"
#include "tests/common/handmadezip.h"

#include <QRegularExpression>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace jobs_restore_entrykinds_test {

using namespace restoretest;

namespace {

class RestoreEntryKindsTest : public RestoreFixture {
protected:
    void RestoreInto(const QString& folder)
    {
        QDir().mkpath(P(folder));
        Profile->CustomRestoreFolder = W(folder) + "\\";
    }
};

QString LinkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QString::fromUtf8(buffer, int(n));
}

void SetTimeAndMode(const QString& path, time_t when, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

// The source tree: files and folders with modes and times, and links of every kind.
const time_t kFileTime = 1578000000;   // 2020-01-02
const time_t kSubTime = 1557000000;    // 2019-05-04
const time_t kEmptyTime = 1520000000;  // 2018-03-02
const QStringList kNames = {"file.txt", "tool.sh",   "sub",      "empty",        "link_in",
                            "link_out", "link_dotdot", "link_abs", "dangling_in", "dangling_out"};

void MakeSource(const QString& src)
{
    WriteFile(src + "/file.txt", "file");
    WriteFile(src + "/tool.sh", "#!/bin/sh\n");
    WriteFile(src + "/sub/inner.txt", "inner");
    QDir().mkpath(src + "/empty");
    const struct {
        const char* Link;
        const char* Text;
    } links[] = {{"link_in", "file.txt"},      {"sub/link_up", "../file.txt"}, {"link_out", "../outside.txt"},
                 {"link_dotdot", ".."},        {"link_abs", "/etc/passwd"},    {"dangling_in", "missing.txt"},
                 {"dangling_out", "../../nowhere"}};
    for (const auto& l : links)
        ASSERT_EQ(::symlink(l.Text, QFile::encodeName(src + "/" + l.Link).constData()), 0) << l.Link;
    SetTimeAndMode(src + "/file.txt", kFileTime, 0640);
    SetTimeAndMode(src + "/tool.sh", kFileTime, 0755);
    SetTimeAndMode(src + "/sub/inner.txt", kFileTime, 0600);
    SetTimeAndMode(src + "/sub", kSubTime, 0750);
    SetTimeAndMode(src + "/empty", kEmptyTime, 0705);
}

} // namespace

// Links are made where they stay inside the restore folder, the others skipped with their
// reasons and counted; files get their permission bits, folders their modes and times after
// their files, the empty folder too; no entry comes back as a file holding a link's text.
TEST_F(RestoreEntryKindsTest, LinksFoldersAndModesFromZipAndSevenZip)
{
    MakeSource(P("src"));
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {
        {"links.zip", archZip, {"zip", "-r", "-y", "-q"}},
        {"links.7z", arch7Zip, {"7z", "a", "-bd", "-y", "-snl"}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive)} + kNames, P("src")));
        const QStringList listed = Listed(archive);
        // Each folder once, as a folder; the empty one too.
        for (const char* folder : {"empty\\", "sub\\"})
            EXPECT_EQ(listed.count(folder), 1) << folder << "\n" << listed.join('\n').toStdString();
        EXPECT_FALSE(listed.contains("empty") || listed.contains("sub")) << listed.join('\n').toStdString();
        const QString out = "box/" + QString::fromLatin1(k.Name);
        QDir().mkpath(P(out));
        Profile->CustomRestoreFolder = W(out) + "\\";
        Profile->RestoreReplaceMode = owmAlways;
        Restore(archive, listed);
        const std::string log = Job->Log.join('\n').toStdString();
        const QString root = P(out);
        // Files: their bytes, permission bits and times.
        const struct {
            const char* Path;
            mode_t Mode;
        } files[] = {{"file.txt", 0640}, {"tool.sh", 0755}, {"sub/inner.txt", 0600}};
        for (const auto& f : files) {
            const Stat s = LStat(root + "/" + f.Path);
            ASSERT_TRUE(s.Exists) << f.Path << "\n" << log;
            EXPECT_TRUE(S_ISREG(s.St.st_mode)) << f.Path;
            EXPECT_EQ(s.St.st_mode & 07777, f.Mode) << f.Path;
            EXPECT_LE(std::abs(s.St.st_mtime - kFileTime), 2) << f.Path;
        }
        EXPECT_EQ(ReadFile(root + "/sub/inner.txt"), "inner");
        // Folders: recorded modes and times, given after their files.
        const struct {
            const char* Path;
            mode_t Mode;
            time_t Time;
        } folders[] = {{"sub", 0750, kSubTime}, {"empty", 0705, kEmptyTime}};
        for (const auto& f : folders) {
            const Stat s = LStat(root + "/" + f.Path);
            ASSERT_TRUE(s.Exists) << f.Path << "\n" << log;
            EXPECT_TRUE(S_ISDIR(s.St.st_mode)) << f.Path;
            EXPECT_EQ(s.St.st_mode & 07777, f.Mode) << f.Path;
            EXPECT_LE(std::abs(s.St.st_mtime - f.Time), 2) << f.Path << "\n" << log;
        }
        // Links that stay inside are links, a dangling one too.
        const struct {
            const char* Path;
            const char* Text;
        } made[] = {{"link_in", "file.txt"}, {"sub/link_up", "../file.txt"}, {"dangling_in", "missing.txt"}};
        for (const auto& l : made) {
            const Stat s = LStat(root + "/" + l.Path);
            ASSERT_TRUE(s.Exists) << l.Path << "\n" << log;
            EXPECT_TRUE(S_ISLNK(s.St.st_mode)) << l.Path;
            EXPECT_EQ(LinkText(root + "/" + l.Path), l.Text) << l.Path;
        }
        EXPECT_EQ(ReadFile(root + "/link_in"), "file");
        // The others are not there in any form.
        for (const char* skipped : {"link_out", "link_dotdot", "link_abs", "dangling_out"}) {
            EXPECT_FALSE(LStat(root + "/" + skipped).Exists) << skipped;
            EXPECT_EQ(Job->Log.filter(QRegularExpression(QStringLiteral("^\\[(ZIP|7z)\\] Skipped \\(entry kind\\): .*[\\\\/]")
                                                         + skipped + " \\(link")).size(),
                      1)
                << skipped << "\n" << log;
        }
        EXPECT_FALSE(QFile::exists(P("box/outside.txt")));
        EXPECT_EQ(Job->Failed, 4) << log;
        EXPECT_EQ(Job->Result, 1) << log;
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 6. Entries not restored: 4: 3 (link outside the restore folder), "
                                           "1 (link to an absolute path)."))
            << Job->Detail.toStdString() << "\n" << log;
        EXPECT_FALSE(Job->Logged("Failed to extract")) << log;
    }
}

// Release trees as other tools pack them come back whole, byte for byte and links as links:
// names that start with "./" (`bsdtar -a -cf x.zip .`, bsdtar's 7z, with the "./" entry of the
// folder itself), `zip -ry` and `7z a -snl`, split into volumes too, a hard link among the files,
// and an Info-ZIP archive refreshed by `zip -ry` after a link became a folder (the link entry
// stays in the archive before the folder's entries and is replaced by them).
TEST_F(RestoreEntryKindsTest, ReleaseTreesOfOtherToolsComeBackWhole)
{
    const auto makeTree = [&](const QString& root) {
        WriteFile(root + "/bin/tool", "#!/bin/sh\necho tool\n");
        ::chmod(QFile::encodeName(root + "/bin/tool").constData(), 0755);
        QByteArray library(200000, '\0');
        QRandomGenerator random(3);
        for (char& c : library)
            c = char(random.bounded(256));
        WriteFile(root + "/lib/libx.so.1.2", library);
        // A hard link: two names of one file, each restored as the file it is.
        ASSERT_EQ(::link(QFile::encodeName(root + "/lib/libx.so.1.2").constData(),
                         QFile::encodeName(root + "/lib/libx-hard.so").constData()),
                  0);
        WriteFile(root + "/share/doc/readme.txt", "read me");
        QDir().mkpath(root + "/share/empty");
        for (const auto& [link, text] : {std::pair{"lib/libx.so.1", "libx.so.1.2"}, std::pair{"lib/libx.so", "libx.so.1"},
                                         std::pair{"bin/doc", "../share/doc"}})
            ASSERT_EQ(::symlink(text, QFile::encodeName(root + "/" + link).constData()), 0) << link;
    };
    ASSERT_NO_FATAL_FAILURE(makeTree(P("release")));
    // The refreshed tree: "a" was a link when the archive was first written, a folder since.
    ASSERT_NO_FATAL_FAILURE(makeTree(P("refreshed")));
    ASSERT_EQ(::symlink("bin", QFile::encodeName(P("refreshed/a")).constData()), 0);
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        const char* Tree;
        QStringList Tool; // run in the tree, the archive's path after it (then "." unless refreshed)
    } kinds[] = {
        {"dot.zip", archZip, "release", {"bsdtar", "-a", "-cf"}},
        {"dot.7z", arch7Zip, "release", {"bsdtar", "--format", "7zip", "-cf"}},
        {"links.zip", archZip, "release", {"zip", "-ry", "-q"}},
        {"links.7z", arch7Zip, "release", {"7z", "a", "-bd", "-snl"}},
        {"split.zip", archZip, "release", {"zip", "-ry", "-q", "-s", "64k"}},
        {"split.7z.001", arch7Zip, "release", {"7z", "a", "-bd", "-snl", "-v64k"}},
        {"refreshed.zip", archZip, "refreshed", {"zip", "-ry", "-q"}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        const QString tree = P(k.Tree);
        // A 7z volume set is written under its name without the volume number.
        QString file = ArchiveFile(archive);
        if (file.endsWith(".001"))
            file.chop(4);
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{file, "."}, tree));
        if (QByteArray(k.Name).startsWith("split")) {
            const QString volumes = k.Kind == archZip ? QFileInfo(file).completeBaseName() + ".z*" : QFileInfo(file).fileName() + ".*";
            EXPECT_GE(QDir(QFileInfo(file).path()).entryList({volumes}, QDir::Files).size(), 3) << volumes.toStdString();
        }
        if (QByteArray(k.Name) == "refreshed.zip") {
            ASSERT_TRUE(QFile::remove(tree + "/a"));
            WriteFile(tree + "/a/x.txt", "below the former link");
            ASSERT_TRUE(RunTool("zip", {"-ry", "-q", ArchiveFile(archive), "."}, tree));
        }
        const QStringList listed = Listed(archive);
        const QString out = "whole/" + QString::fromLatin1(k.Name);
        RestoreInto(out);
        Restore(archive, listed);
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_TRUE(RunTool("diff", {"-r", "--no-dereference", tree, P(out)})) << log;
        for (const char* file : {"bin/tool", "lib/libx.so.1.2", "lib/libx-hard.so", "share/doc/readme.txt"})
            EXPECT_TRUE(RunTool("cmp", {tree + "/" + file, P(out + "/" + file)})) << file;
        EXPECT_EQ(LStat(P(out + "/bin/tool")).St.st_mode & 07777, 0755u);
        EXPECT_EQ(LinkText(P(out + "/lib/libx.so")), "libx.so.1");
        EXPECT_EQ(Job->Failed, 0) << log;
        EXPECT_EQ(Job->Result, 0) << log;
        if (QByteArray(k.Name) == "refreshed.zip") {
            EXPECT_EQ(ReadFile(P(out + "/a/x.txt")), "below the former link") << log;
            EXPECT_TRUE(Job->Detail.startsWith("Files restored: 8. Entries not restored: 1 (replaced by a later entry "
                                               "of its name)."))
                << Job->Detail.toStdString() << "\n" << log;
        } else {
            EXPECT_EQ(Job->Detail, "All files were restored successfully.") << log;
        }
    }
}

// Folder entries stored as Java tools store them (attribute 0, a name ending in "/") are listed
// once, as folders, and restored as folders; a device entry is skipped and counted.
TEST_F(RestoreEntryKindsTest, JarFolderEntriesAndADeviceEntry)
{
    TArchiveItem* jar = Foreign("app.jar.zip", archZip);
    ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", HandmadeZipScript(), ArchiveFile(jar), "META-INF/=",
                                              "META-INF/MANIFEST.MF=Manifest-Version: 1.0", "res/=", "res/empty/=",
                                              "res/a.txt=alpha"}));
    const QStringList listed = Listed(jar);
    EXPECT_EQ(listed, QStringList({"META-INF\\", "META-INF\\MANIFEST.MF", "res\\", "res\\a.txt", "res\\empty\\"}));
    RestoreInto("box/jar");
    Restore(jar, listed);
    std::string log = Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Result, 0) << log;
    EXPECT_EQ(Job->Failed, 0) << log;
    EXPECT_EQ(Job->Detail, "All files were restored successfully.") << log;
    EXPECT_EQ(ReadFile(P("box/jar/res/a.txt")), "alpha");
    EXPECT_EQ(ReadFile(P("box/jar/META-INF/MANIFEST.MF")), "Manifest-Version: 1.0");
    EXPECT_TRUE(S_ISDIR(LStat(P("box/jar/res/empty")).St.st_mode)) << log;

    TArchiveItem* device = Foreign("device.zip", archZip);
    ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, mode, data in [('ok.txt', 0o100644, 'fine'), ('null', 0o020666, ''), ('pipe', 0o010644, '')]:
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = mode << 16
        z.writestr(info, data)
)",
                                              ArchiveFile(device)}));
    RestoreInto("box/device");
    Restore(device, Listed(device));
    log = Job->Log.join('\n').toStdString();
    EXPECT_EQ(ReadFile(P("box/device/ok.txt")), "fine");
    EXPECT_EQ(LStat(P("box/device/ok.txt")).St.st_mode & 07777, 0644u);
    EXPECT_FALSE(LStat(P("box/device/null")).Exists);
    EXPECT_FALSE(LStat(P("box/device/pipe")).Exists);
    EXPECT_EQ(Job->Failed, 2) << log;
    EXPECT_TRUE(Job->Detail.startsWith("Files restored: 1. Entries not restored: 2 (device, pipe or socket).")) << Job->Detail.toStdString();
}

// The user's own links come back to their original place as the user had them, an absolute one
// and one above the backed-up folder too (a dotfile link, a link to a sibling folder), as root
// into root's folder and as root into an ordinary account's (its own group writing too), ZIP by
// `zip -ry` and 7z by `7z a -snl`, under both replace modes. In a folder other accounts may write
// (a shared group, everyone), where such a link may have been another account's, they stay
// refused and counted, as in a folder the user chose.
TEST_F(RestoreEntryKindsTest, TheUsersOwnLinksComeBackToTheirOriginalPlace)
{
    SingleSource("src");
    const QString sibling = P("sibling"), elsewhere = P("elsewhere");
    const struct {
        const char* Link;
        QByteArray Text;
    } links[] = {{"abs", QFile::encodeName(elsewhere)}, {"up", "../sibling"}, {"in", "f.txt"}, {"sub/top", "../../sibling"}};
    QStringList names{"f.txt", "sub/g.txt"};
    const auto makeSource = [&] {
        QDir(P("src")).removeRecursively();
        QDir().mkpath(sibling);
        QDir().mkpath(elsewhere);
        WriteFile(P("src/f.txt"), "f");
        WriteFile(P("src/sub/g.txt"), "g");
        for (const auto& l : links)
            ASSERT_EQ(::symlink(l.Text.constData(), QFile::encodeName(P("src/") + l.Link).constData()), 0) << l.Link;
    };
    for (const auto& l : links)
        names << l.Link;
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        QStringList Tool;
    } kinds[] = {
        {"own.zip", archZip, {"zip", "-ry", "-q"}},
        {"own.7z", arch7Zip, {"7z", "a", "-bd", "-y", "-snl"}},
    };
    const struct {
        const char* Name;
        uid_t Owner;
        gid_t Group;
        mode_t Mode;
        bool Made; // the absolute link and those above the folder
    } places[] = {
        {"root's folder", 0, 0, 0755, true},
        {"an ordinary account's folder", 65534, 65534, 0755, true},
        // The account's own group (its primary one, no other member), as a umask of 002 leaves it.
        {"an ordinary account's folder its own group may write", 65534, 65534, 0775, true},
        {"a folder a shared group may write", 65534, 100, 0775, false},
        {"a folder others may write", 0, 0, 01777, false},
    };
    for (const auto& k : kinds) {
        ASSERT_NO_FATAL_FAILURE(makeSource());
        TArchiveItem* archive = AddArchive(k.Name, storeCompress, k.Kind);
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive)} + names, P("src")));
        QList<TZEVBFileInfoV2> rows;
        for (const QString& name : names) {
            TZEVBFileInfoV2 row;
            row.Path = QString(name).replace('/', '\\');
            row.Size = 1;
            rows << row;
        }
        SaveCatalog(archive, rows);
        for (const auto& place : places) {
            for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
                SCOPED_TRACE(std::string(k.Name) + ", " + place.Name + (mode == owmNever ? ", do not replace" : ", always replace"));
                QDir(P("src")).removeRecursively();
                QDir().mkpath(P("src/sub"));
                for (const char* folder : {"src", "src/sub"}) {
                    ASSERT_EQ(::chown(QFile::encodeName(P(folder)).constData(), place.Owner, place.Group), 0);
                    ASSERT_EQ(::chmod(QFile::encodeName(P(folder)).constData(), place.Mode), 0);
                }
                Profile->CustomRestoreFolder.clear();
                Profile->RestoreReplaceMode = mode;
                Restore(archive, PathsOf(rows));
                const std::string log = Job->Log.join('\n').toStdString();
                EXPECT_EQ(ReadFile(P("src/f.txt")), "f") << log;
                EXPECT_EQ(ReadFile(P("src/sub/g.txt")), "g") << log;
                EXPECT_EQ(LinkText(P("src/in")), "f.txt") << log;
                for (const auto& l : links) {
                    if (QByteArray(l.Link) == "in")
                        continue;
                    const Stat s = LStat(P("src/") + l.Link);
                    if (!place.Made) {
                        EXPECT_FALSE(s.Exists) << l.Link;
                        continue;
                    }
                    ASSERT_TRUE(S_ISLNK(s.St.st_mode)) << l.Link << "\n" << log;
                    EXPECT_EQ(QFile::encodeName(LinkText(P("src/") + l.Link)), l.Text) << l.Link;
                    // As root a link takes its folder's owner.
                    EXPECT_EQ(s.St.st_uid, place.Owner) << l.Link;
                }
                EXPECT_TRUE(QDir(sibling).isEmpty()) << log;
                EXPECT_TRUE(QDir(elsewhere).isEmpty()) << log;
                if (place.Made) {
                    EXPECT_EQ(Job->Failed, 0) << log;
                    EXPECT_EQ(Job->Result, 0) << log;
                    EXPECT_EQ(Job->Detail, "All files were restored successfully.") << log;
                } else {
                    EXPECT_EQ(Job->Failed, 3) << log;
                    EXPECT_TRUE(Job->Detail.startsWith("Files restored: 3. Entries not restored: 3: 2 (link outside the "
                                                       "restore folder), 1 (link to an absolute path)."))
                        << Job->Detail.toStdString() << "\n" << log;
                }
            }
        }
    }
}

} // namespace jobs_restore_entrykinds_test
