// What a restore writes is what the archive holds, and what it says at the end is what was
// written: deletion markers of 7-Zip update archives are never written, data piped into an
// archive (recorded with a pipe's mode) comes back as a file, folder modes that close the way in
// do not turn written files into failures, and files kept by the replace rule are counted.
#include "jobs_restore_fixture.h"
#include "jobs_testutil.h"

#include "platform/restoreentries.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace jobs_restore_written_test {

using namespace restoretest;

namespace {

const char* const kAllRestored = "All files were restored successfully.";

class RestoreWrittenTest : public RestoreFixture {
protected:
    void RestoreInto(const QString& folder)
    {
        QDir().mkpath(P(folder));
        Profile->CustomRestoreFolder = W(folder) + "\\";
    }
    std::string LogText() const { return Job->Log.join('\n').toStdString(); }
    // An encryption profile's flat archive of the files rels of "src" (key "key one"), and the
    // answers its restore needs to find it.
    TArchiveItem* SealedArchive(const char* name, const QStringList& rels, QList<TZEVBHeadlessJobOwner::TAnswer>& answers)
    {
        Profile->BackupSetType = bsEncrypt;
        Profile->GetEncryptionParams()->SetPassword("key one");
        TArchiveItem* archive = AddArchive(name, storeFlat, archEncrypted);
        archive->CatalogType = catalogNone;
        SealFiles(name, "src", rels, "key one");
        const auto locate = Answer(TZEVBHeadlessJobOwner::promptLocateArchive, W("store"));
        answers << locate << locate << locate;
        return archive;
    }

    // What another program writes at the link "taken" while a restore runs.
    static constexpr char kTheirs[] = "another program's file\n";
    // A test hook called with a folder and a name just before a restore puts something there.
    using THook = void (*)(const std::function<void(int folderFd, const QByteArray& leaf)>&);
    // Restores the selection under "Do not replace" into the empty folder while another program
    // writes a file (mode 0640, kTheirs) at "taken" just before the restore makes its link there
    // (or, with SetFilePlacingHook, puts its file there); the names the hook saw, sorted.
    QStringList RestoreWhileTheNameIsTaken(TArchiveItem* archive, const QStringList& selection, const QString& folder,
                                           THook setHook = zevb::platform::SetLinkMakingHook,
                                           const QList<TZEVBHeadlessJobOwner::TAnswer>& answers = {})
    {
        RestoreInto(folder);
        QStringList hooked;
        const auto unhook = qScopeGuard([setHook] { setHook({}); });
        setHook([&](int folderFd, const QByteArray& leaf) {
            hooked << QString::fromLatin1(leaf);
            if (leaf != "taken")
                return;
            const int fd = ::openat(folderFd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmod(fd, 0640), 0); // whatever the umask
            ASSERT_EQ(::write(fd, kTheirs, sizeof kTheirs - 1), ssize_t(sizeof kTheirs - 1));
            ::close(fd);
        });
        Profile->RestoreReplaceMode = owmNever;
        Restore(archive, selection, answers);
        hooked.sort();
        return hooked;
    }
    // What that restore leaves: the other program's file as it wrote it, counted and logged as
    // kept, no failure, and `written` files restored.
    void ExpectTheNameKept(const QString& folder, int written)
    {
        EXPECT_TRUE(S_ISREG(LStat(P(folder + "/taken")).St.st_mode)) << LogText();
        EXPECT_EQ(ReadFile(P(folder + "/taken")), kTheirs);
        EXPECT_EQ(LStat(P(folder + "/taken")).St.st_mode & 07777, 0640u);
        EXPECT_EQ(Job->Result, 0) << LogText();
        EXPECT_EQ(Job->Failed, 0) << LogText();
        EXPECT_EQ(Job->ShownWritten, written) << LogText();
        EXPECT_EQ(Job->Log.filter(QRegularExpression("Skipping file: .*taken \\(exists, not replaced\\)$")).size(), 1)
            << LogText();
        EXPECT_TRUE(Job->Detail.startsWith(
            QStringLiteral("Files restored: %1. Entries not restored: 1 (exists, not replaced).").arg(written)))
            << Job->Detail.toStdString() << "\n" << LogText();
    }
    // "Always replace" into the empty folder makes the link "taken" (to text), and so does a
    // second restore over an old link of that name.
    void ExpectTheOldLinkReplaced(TArchiveItem* archive, const QStringList& selection, const QString& folder,
                                  const QString& text)
    {
        RestoreInto(folder);
        Profile->RestoreReplaceMode = owmAlways;
        Restore(archive, selection);
        EXPECT_EQ(QFile::symLinkTarget(P(folder + "/taken")), P(folder + "/" + text)) << LogText();
        ASSERT_EQ(Job->Detail, kAllRestored) << LogText();
        ASSERT_TRUE(QFile::remove(P(folder + "/taken")));
        ASSERT_EQ(::symlink("old text", QFile::encodeName(P(folder + "/taken")).constData()), 0);
        Restore(archive, selection);
        EXPECT_EQ(QFile::symLinkTarget(P(folder + "/taken")), P(folder + "/" + text)) << LogText();
        EXPECT_EQ(Job->Detail, kAllRestored) << LogText();
    }
};

struct stat LStat(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

void SetTime(const QString& path, time_t when)
{
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

// Archives of links as other tools write them: ZIP by `zip -y`, 7z by `7z a -snl`, then each
// split into volumes (the archive's path follows the tool's arguments, then the names).
struct LinkArchiver {
    const char* Name;
    TZVBAItemType Kind;
    QStringList Tool;
};
const LinkArchiver kLinkArchivers[] = {
    {"links.zip", archZip, {"zip", "-y", "-q"}},
    {"links.7z", arch7Zip, {"7z", "a", "-bd", "-y", "-snl"}},
    {"split.zip", archZip, {"zip", "-y", "-q", "-s", "64k"}},
    {"split.7z.001", arch7Zip, {"7z", "a", "-bd", "-y", "-snl", "-v64k"}},
};

// Text like a database dump, of the given size.
QByteArray DumpText(int size)
{
    QByteArray dump = "-- dump of shop\nCREATE TABLE `orders` (`id` int NOT NULL, `note` text);\n";
    for (int i = 0; dump.size() < size; ++i)
        dump += "INSERT INTO `orders` VALUES (" + QByteArray::number(i) + ",'note " + QByteArray::number(i * 7919)
                + "');\n";
    dump.truncate(size);
    return dump;
}

} // namespace

// An update archive made by 7z ("u" with a "!" archive of the changes) marks the files deleted
// since the base with deletion markers: they are never written, neither over the user's files
// nor as empty files, and each is counted by its reason.
TEST_F(RestoreWrittenTest, DeletionMarkersOfAnUpdateArchiveAreNeverWritten)
{
    WriteFile(P("src/a.txt"), "a one");
    WriteFile(P("src/b.txt"), "b one");
    WriteFile(P("src/d/c.txt"), "c one");
    SetTime(P("src/a.txt"), 1500000000);
    ASSERT_TRUE(RunTool("7z", {"a", "-bd", "-y", "-pzevb", P("base.7z"), "."}, P("src")));
    WriteFile(P("src/a.txt"), "a two");
    SetTime(P("src/a.txt"), 1600000000);
    QFile::remove(P("src/b.txt"));
    QDir(P("src/d")).removeRecursively();
    TArchiveItem* diff = Foreign("diff.7z", arch7Zip);
    diff->SetCompPassword("zevb");
    ASSERT_TRUE(RunTool("7z", {"u", "-bd", "-y", "-pzevb", P("base.7z"), ".", "-up0q3r2x2y2z0w2!" + ArchiveFile(diff)},
                        P("src")));
    const QStringList listed = Listed(diff);
    ASSERT_TRUE(listed.contains("a.txt") && listed.contains("b.txt")) << listed.join('\n').toStdString();
    const int markers = int(listed.size()) - 1;
    ASSERT_GE(markers, 2);

    for (const bool over : {true, false}) {
        SCOPED_TRACE(over ? "over the user's files" : "into an empty folder");
        const QString out = over ? "over" : "empty";
        RestoreInto(out);
        if (over) {
            WriteFile(P(out + "/a.txt"), "a user");
            WriteFile(P(out + "/b.txt"), "b user");
            WriteFile(P(out + "/d/c.txt"), "c user");
        }
        Profile->RestoreReplaceMode = owmAlways;
        Restore(diff, listed);
        EXPECT_EQ(ReadFile(P(out + "/a.txt")), "a two") << LogText();
        if (over) {
            EXPECT_EQ(ReadFile(P(out + "/b.txt")), "b user") << LogText();
            EXPECT_EQ(ReadFile(P(out + "/d/c.txt")), "c user") << LogText();
        } else {
            EXPECT_EQ(QDir(P(out)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList{"a.txt"})
                << LogText();
        }
        EXPECT_EQ(Job->Result, 0) << LogText();
        EXPECT_EQ(Job->Failed, 0) << LogText();
        EXPECT_EQ(Job->Log.filter(QRegularExpression("^\\[7z\\] Skipped \\(entry kind\\): .*b\\.txt \\(deletion marker\\)$"))
                      .size(),
                  1)
            << LogText();
        EXPECT_TRUE(Job->Detail.startsWith(
            QStringLiteral("Files restored: 1. Entries not restored: %1 (deletion marker).").arg(markers)))
            << Job->Detail.toStdString() << "\n" << LogText();
    }
}

// A dump piped into 7z, into 7z writing ZIP and into Info-ZIP records the pipe's mode: the entry
// holds the dump's bytes and is restored as a regular file, byte for byte.
TEST_F(RestoreWrittenTest, DataPipedIntoAnArchiveIsRestoredAsAFile)
{
    WriteFile(P("dump.sql"), DumpText(56890));
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        const char* Command; // reads the dump from its input, %1 the archive
        const char* Entry;
    } kinds[] = {
        {"piped.7z", arch7Zip, "7z a -bd -y -pzevb -sidump.sql '%1'", "dump.sql"},
        {"piped7.zip", archZip, "7z a -bd -y -tzip -pzevb -sidump.sql '%1'", "dump.sql"},
        {"infozip.zip", archZip, "zip -q - - > '%1'", "-"},
        // Without a name: restored under the archive's own name without its extension.
        {"backup.7z", arch7Zip, "7z a -bd -y -pzevb -si '%1'", "backup"},
        {"nameless.zip", archZip, "7z a -bd -y -tzip -pzevb -si '%1'", "nameless"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        archive->SetCompPassword("zevb");
        ASSERT_TRUE(RunTool("/bin/sh", {"-c", "cat dump.sql | " + QString::fromLatin1(k.Command).arg(ArchiveFile(archive))},
                            P(".")));
        const QStringList listed = Listed(archive);
        ASSERT_EQ(listed, QStringList{k.Entry});
        const QString out = "box/" + QString::fromLatin1(k.Name);
        RestoreInto(out);
        Restore(archive, listed);
        const QString restored = P(out + "/" + k.Entry);
        EXPECT_TRUE(S_ISREG(LStat(restored).st_mode)) << LogText();
        EXPECT_TRUE(RunTool("cmp", {P("dump.sql"), restored})) << LogText();
        EXPECT_EQ(LStat(restored).st_mode & 07777, 0600u);
        EXPECT_EQ(Job->Result, 0) << LogText();
        EXPECT_EQ(Job->Detail, kAllRestored) << LogText();
        EXPECT_EQ(Job->ShownWritten, 1) << LogText();
    }
}

// Folder entries whose modes close the way in (0000, 0200, 0644), each followed by its file,
// restored by an account that cannot read past modes: every file is written and counted as
// written, and the folders get their modes after their files.
TEST_F(RestoreWrittenTest, FolderModesThatCloseTheWayInComeAfterTheirFiles)
{
    const struct {
        const char* Folder;
        mode_t Mode;
    } folders[] = {{"d0", 0000}, {"d2", 0200}, {"d6", 0644}};
    TArchiveItem* zip = Foreign("modes.zip", archZip);
    QStringList args{"-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for arg in sys.argv[2:]:
        name, mode = arg.split('=')
        info = zipfile.ZipInfo(name + '/')
        info.create_system = 3
        info.external_attr = ((0o040000 | int(mode, 8)) << 16) | 0x10
        z.writestr(info, '')
        info = zipfile.ZipInfo(name + '/f.txt')
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        z.writestr(info, 'in ' + name)
)",
                     ArchiveFile(zip)};
    for (const auto& f : folders) {
        WriteFile(P(QStringLiteral("src/%1/f.txt").arg(f.Folder)), "in " + QByteArray(f.Folder));
        args << QStringLiteral("%1=%2").arg(f.Folder).arg(f.Mode, 0, 8);
    }
    ASSERT_TRUE(RunTool("/usr/bin/python3", args));
    for (const auto& f : folders)
        ASSERT_EQ(::chmod(QFile::encodeName(P(QStringLiteral("src/") + f.Folder)).constData(), f.Mode), 0);
    TArchiveItem* sevenZip = Foreign("modes.7z", arch7Zip);
    sevenZip->SetCompPassword("zevb");
    ASSERT_TRUE(RunTool("7z", {"a", "-bd", "-y", "-pzevb", ArchiveFile(sevenZip), "d0", "d2", "d6"}, P("src")));
    for (const auto& f : folders)
        ::chmod(QFile::encodeName(P(QStringLiteral("src/") + f.Folder)).constData(), 0755);

    for (TArchiveItem* archive : {zip, sevenZip}) {
        SCOPED_TRACE(archive->FileName.toStdString());
        const QString out = "box/" + archive->FileName;
        RestoreInto(out);
        const QStringList listed = Listed(archive);
        ASSERT_EQ(listed.size(), 6) << listed.join('\n').toStdString();
        {
            jobtest::NoReadOverride ordinary;
            Restore(archive, listed);
        }
        EXPECT_EQ(Job->Result, 0) << LogText();
        EXPECT_EQ(Job->Failed, 0) << LogText();
        EXPECT_EQ(Job->Detail, kAllRestored) << LogText();
        for (const auto& f : folders) {
            const QString folder = P(out + "/" + f.Folder);
            EXPECT_EQ(LStat(folder).st_mode & 07777, f.Mode) << f.Folder;
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            EXPECT_TRUE(RunTool("cmp", {P(QStringLiteral("src/%1/f.txt").arg(f.Folder)), folder + "/f.txt"}));
        }
    }
}

// "Do not replace" onto files that exist: they are kept and counted, the missing one written,
// and the closing line never says every file was restored; the user's links where the archive
// holds files (one to a folder, a dangling one) are something that exists, kept as they are;
// for every storage kind. The files written are what the window's Processed Files shows.
TEST_F(RestoreWrittenTest, FilesKeptByTheReplaceRuleAreCountedForEveryKind)
{
    const QStringList rels{"a.txt", "b.txt", "sub/c.txt", "d.txt", "e.txt"};
    for (const QString& rel : rels)
        WriteFile(P("src/" + rel), "archived " + rel.toUtf8());
    SingleSource("src");
    const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
    const QStringList stored = PathsOf(rows);
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        TZEVBStorageType Storage;
    } kinds[] = {
        {"kept.zip", archZip, storeCompress},
        {"kept.7z", arch7Zip, storeCompress},
        {"Copies", archFolder, storeFlat},
        {"Zipped", archZip, storeFlat},
        {"Sealed", archEncrypted, storeFlat},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = nullptr;
        QList<TZEVBHeadlessJobOwner::TAnswer> answers;
        if (k.Storage == storeCompress) {
            archive = Foreign(k.Name, k.Kind);
            archive->SetCompPassword("zevb");
            ASSERT_TRUE(k.Kind == archZip ? RunTool("zip", QStringList{"-q", "-P", "zevb", ArchiveFile(archive)} + rels, P("src"))
                                          : RunTool("7z", QStringList{"a", "-bd", "-y", "-pzevb", ArchiveFile(archive)} + rels,
                                                    P("src")));
        } else if (k.Kind == archEncrypted) {
            archive = SealedArchive(k.Name, rels, answers);
        } else {
            archive = AddArchive(k.Name, storeFlat, k.Kind);
            if (k.Kind == archFolder) {
                ASSERT_TRUE(RunTool("cp", {"-a", P("src") + "/.", ArchiveFile(archive)}));
            } else {
                Profile->ArchiveExtension = "zip";
                for (const QString& rel : rels) {
                    const QString copy = ArchiveFile(archive) + "/" + rel + ".zip";
                    QDir().mkpath(QFileInfo(copy).path());
                    ASSERT_TRUE(RunTool("zip", {"-q", "-j", copy, P("src/" + rel)}));
                }
            }
            SaveCatalog(archive, rows);
        }
        const QString out = "kept/" + QString::fromLatin1(k.Name);
        RestoreInto(out);
        Profile->RestoreReplaceMode = owmAlways;
        Restore(archive, stored, answers);
        ASSERT_EQ(Job->Detail, kAllRestored) << LogText();
        EXPECT_EQ(Job->Written, 5) << LogText();
        EXPECT_EQ(Job->ShownWritten, 5) << LogText();

        // The user's edits since, one file gone, and two made the user's links.
        WriteFile(P(out + "/a.txt"), "edited a");
        WriteFile(P(out + "/sub/c.txt"), "edited c");
        QFile::remove(P(out + "/b.txt"));
        for (const char* link : {"d.txt", "e.txt"})
            QFile::remove(P(out + "/" + link));
        ASSERT_EQ(::symlink("sub", QFile::encodeName(P(out + "/d.txt")).constData()), 0);
        ASSERT_EQ(::symlink("nowhere", QFile::encodeName(P(out + "/e.txt")).constData()), 0);
        Profile->RestoreReplaceMode = owmNever;
        Restore(archive, stored, answers);
        EXPECT_EQ(ReadFile(P(out + "/a.txt")), "edited a");
        EXPECT_EQ(ReadFile(P(out + "/b.txt")), "archived b.txt") << LogText();
        EXPECT_EQ(ReadFile(P(out + "/sub/c.txt")), "edited c");
        EXPECT_TRUE(S_ISLNK(LStat(P(out + "/d.txt")).st_mode)) << LogText();
        EXPECT_TRUE(S_ISLNK(LStat(P(out + "/e.txt")).st_mode)) << LogText();
        EXPECT_EQ(QFile::symLinkTarget(P(out + "/d.txt")), P(out + "/sub"));
        EXPECT_EQ(QFile::symLinkTarget(P(out + "/e.txt")), P(out + "/nowhere"));
        EXPECT_EQ(Job->Result, 0) << LogText();
        EXPECT_EQ(Job->Failed, 0) << LogText();
        EXPECT_EQ(Job->ShownWritten, 1) << LogText();
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 1. Entries not restored: 4 (exists, not replaced).")) << Job->Detail.toStdString();

        // Every file there: nothing is written, and the end says so.
        Restore(archive, stored, answers);
        EXPECT_EQ(ReadFile(P(out + "/b.txt")), "archived b.txt");
        EXPECT_EQ(Job->ShownWritten, 0) << LogText();
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 0. Entries not restored: 5 (exists, not replaced).")) << Job->Detail.toStdString();
        EXPECT_FALSE(Job->Logged(kAllRestored)) << LogText();
    }
}

// An older archive's links restored under "Do not replace" over a tree whose links changed: the
// user's links stay as they are (one to a folder, a dangling one, one to a file's older version),
// each counted as kept; ZIP by `zip -y`, 7z by `7z a -snl`.
TEST_F(RestoreWrittenTest, TheUsersLinksAreKeptUnderDoNotReplace)
{
    WriteFile(P("src/sub/x.txt"), "x");
    WriteFile(P("src/v1/f.txt"), "v1");
    const struct {
        const char* Name;
        const char* Archived;
        const char* Users;
    } links[] = {{"d", "sub", "other"}, {"dang", "nowhere1", "nowhere2"}, {"current", "v1", "v2"}};
    QStringList names{"sub/x.txt", "v1/f.txt"};
    for (const auto& l : links) {
        ASSERT_EQ(::symlink(l.Archived, QFile::encodeName(P("src/") + l.Name).constData()), 0);
        names << l.Name;
    }
    for (const LinkArchiver& k : std::span(kLinkArchivers, 2)) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{ArchiveFile(archive)} + names, P("src")));
        const QStringList listed = Listed(archive);
        const QString out = "links/" + QString::fromLatin1(k.Name);
        RestoreInto(out);
        Profile->RestoreReplaceMode = owmAlways;
        Restore(archive, listed);
        ASSERT_EQ(Job->Detail, kAllRestored) << LogText();
        // The user's tree since: each link changed.
        WriteFile(P(out + "/other/y.txt"), "y");
        WriteFile(P(out + "/v2/f.txt"), "v2");
        for (const auto& l : links) {
            ASSERT_TRUE(QFile::remove(P(out + "/" + l.Name)));
            ASSERT_EQ(::symlink(l.Users, QFile::encodeName(P(out + "/") + l.Name).constData()), 0);
        }
        Profile->RestoreReplaceMode = owmNever;
        Restore(archive, listed);
        for (const auto& l : links) {
            EXPECT_TRUE(S_ISLNK(LStat(P(out + "/") + l.Name).st_mode)) << l.Name << "\n" << LogText();
            EXPECT_EQ(QFile::symLinkTarget(P(out + "/") + l.Name), P(out + "/") + l.Users) << l.Name;
        }
        EXPECT_EQ(ReadFile(P(out + "/current/f.txt")), "v2");
        EXPECT_EQ(Job->Result, 0) << LogText();
        EXPECT_EQ(Job->Failed, 0) << LogText();
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 0. Entries not restored: 5 (exists, not replaced).")) << Job->Detail.toStdString();
    }
}

// Links are made at the end of a restore, after the names were judged: under "Do not replace" a
// file another program puts at a link's name in between stays byte for byte, the link is not
// made and the file is counted and logged as kept, no failure; the other link of the fresh
// restore is made. Under "Always replace" a restore over an earlier one replaces its old link.
TEST_F(RestoreWrittenTest, ANameTakenBeforeItsLinkIsMadeIsKeptUnderDoNotReplace)
{
    QByteArray data(200000, '\0');
    QRandomGenerator random(11);
    for (char& c : data)
        c = char(random.bounded(256));
    WriteFile(P("src/data.bin"), data);
    WriteFile(P("src/sub/x.txt"), "x");
    for (const auto& [link, text] : {std::pair{"taken", "data.bin"}, std::pair{"free", "sub"}})
        ASSERT_EQ(::symlink(text, QFile::encodeName(P("src/") + link).constData()), 0) << link;
    const QStringList names{"data.bin", "sub/x.txt", "taken", "free"};
    for (const LinkArchiver& k : kLinkArchivers) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = Foreign(k.Name, k.Kind);
        QString file = ArchiveFile(archive);
        if (file.endsWith(".001"))
            file.chop(4);
        ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{file} + names, P("src")));
        const QStringList listed = Listed(archive);
        ASSERT_EQ(listed.size(), 4) << listed.join('\n').toStdString();
        // "taken" is free when judged, a file when its link is made; "free" is made.
        const QString kept = "planted/" + QString::fromLatin1(k.Name);
        EXPECT_EQ(RestoreWhileTheNameIsTaken(archive, listed, kept), QStringList({"free", "taken"})) << LogText();
        ExpectTheNameKept(kept, 3);
        EXPECT_EQ(QFile::symLinkTarget(P(kept + "/free")), P(kept + "/sub")) << LogText();
        EXPECT_EQ(ReadFile(P(kept + "/data.bin")), data);
        ExpectTheOldLinkReplaced(archive, listed, "replaced/" + QString::fromLatin1(k.Name), "data.bin");
    }
}

// The same for a plain-copy archive of one-file archives (ZIP by `zip -y`, 7z by `7z a -snl`):
// a file put at a link's name before its link is made stays under "Do not replace", counted and
// logged as kept, never as written or failed; "Always replace" makes the link over an old one.
TEST_F(RestoreWrittenTest, ANameTakenBeforeItsLinkIsMadeIsKeptForOneFileArchives)
{
    WriteFile(P("src/data.txt"), "data");
    ASSERT_EQ(::symlink("data.txt", QFile::encodeName(P("src/taken")).constData()), 0);
    SingleSource("src");
    const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
    const QStringList stored = PathsOf(rows);
    ASSERT_EQ(stored.size(), 2);
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        const char* Extension;
        QStringList Tool; // then the copy's path and the file's
    } kinds[] = {
        {"Zipped", archZip, "zip", {"zip", "-q", "-j", "-y"}},
        {"Sevened", arch7Zip, "7z", {"7z", "a", "-bd", "-y", "-snl"}},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = AddArchive(k.Name, storeFlat, k.Kind);
        Profile->ArchiveExtension = k.Extension;
        QDir().mkpath(ArchiveFile(archive));
        for (const char* rel : {"data.txt", "taken"})
            ASSERT_TRUE(RunTool(k.Tool.first(),
                                k.Tool.mid(1) + QStringList{ArchiveFile(archive) + "/" + rel + "." + k.Extension, rel},
                                P("src")));
        SaveCatalog(archive, rows);
        const QString kept = "planted/" + QString::fromLatin1(k.Name);
        EXPECT_EQ(RestoreWhileTheNameIsTaken(archive, stored, kept), QStringList({"taken"})) << LogText();
        ExpectTheNameKept(kept, 1);
        EXPECT_EQ(ReadFile(P(kept + "/data.txt")), "data");
        ExpectTheOldLinkReplaced(archive, stored, "replaced/" + QString::fromLatin1(k.Name), "data.txt");
    }
}

// Files are judged before the restore extracts them: under "Do not replace" a file another
// program puts at a file's name in between stays byte for byte, counted and logged as kept, no
// failure, for every kind (ZIP and 7z by the tools, each split into volumes, and plain copies:
// files, one-file ZIP and 7z archives, encrypted files). Restores over an old file of the name
// still go by their mode: "Do not replace" keeps it, "Always replace" and "Replace if older"
// replace it.
TEST_F(RestoreWrittenTest, ANameTakenBeforeItsFileIsPlacedIsKeptUnderDoNotReplace)
{
    QByteArray data(200000, '\0');
    QRandomGenerator random(17);
    for (char& c : data)
        c = char(random.bounded(256));
    const QByteArray archived = "archived taken\n";
    WriteFile(P("src/data.bin"), data);
    WriteFile(P("src/taken"), archived);
    const QStringList rels{"data.bin", "taken"};
    SingleSource("src");
    const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
    const QStringList stored = PathsOf(rows);
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        TZEVBStorageType Storage;
        QStringList Tool; // a compressed archive's: then its path and the names; a copy's: then the copy's and the file's
        const char* Extension;
    } kinds[] = {
        {"files.zip", archZip, storeCompress, {"zip", "-q"}, nullptr},
        {"files.7z", arch7Zip, storeCompress, {"7z", "a", "-bd", "-y"}, nullptr},
        {"split.zip", archZip, storeCompress, {"zip", "-q", "-s", "64k"}, nullptr},
        {"split.7z.001", arch7Zip, storeCompress, {"7z", "a", "-bd", "-y", "-v64k"}, nullptr},
        {"Copies", archFolder, storeFlat, {}, nullptr},
        {"Zipped", archZip, storeFlat, {"zip", "-q", "-j"}, "zip"},
        {"Sevened", arch7Zip, storeFlat, {"7z", "a", "-bd", "-y"}, "7z"},
        {"Sealed", archEncrypted, storeFlat, {}, nullptr},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = nullptr;
        QStringList selection = stored;
        QList<TZEVBHeadlessJobOwner::TAnswer> answers;
        if (k.Storage == storeCompress) {
            archive = Foreign(k.Name, k.Kind);
            QString file = ArchiveFile(archive);
            if (file.endsWith(".001"))
                file.chop(4);
            ASSERT_TRUE(RunTool(k.Tool.first(), k.Tool.mid(1) + QStringList{file} + rels, P("src")));
            selection = Listed(archive);
            ASSERT_EQ(selection.size(), 2) << selection.join('\n').toStdString();
        } else if (k.Kind == archEncrypted) {
            archive = SealedArchive(k.Name, rels, answers);
        } else {
            archive = AddArchive(k.Name, storeFlat, k.Kind);
            QDir().mkpath(ArchiveFile(archive));
            if (k.Kind == archFolder) {
                ASSERT_TRUE(RunTool("cp", {"-a", P("src") + "/.", ArchiveFile(archive)}));
            } else {
                Profile->ArchiveExtension = k.Extension;
                for (const QString& rel : rels)
                    ASSERT_TRUE(RunTool(k.Tool.first(),
                                        k.Tool.mid(1) + QStringList{ArchiveFile(archive) + "/" + rel + "." + k.Extension, rel},
                                        P("src")));
            }
            SaveCatalog(archive, rows);
        }
        const QString kept = "planted/" + QString::fromLatin1(k.Name);
        EXPECT_TRUE(RestoreWhileTheNameIsTaken(archive, selection, kept, zevb::platform::SetFilePlacingHook, answers)
                        .contains("taken"))
            << LogText();
        ExpectTheNameKept(kept, 1);
        EXPECT_EQ(ReadFile(P(kept + "/data.bin")), data);

        const struct {
            TZEVBOverWriteMode Mode;
            bool Replaced;
        } modes[] = {{owmNever, false}, {owmAlways, true}, {owmOlder, true}};
        for (const auto& m : modes) {
            SCOPED_TRACE(int(m.Mode));
            const QString out = "modes/" + QString::fromLatin1(k.Name) + "/" + QString::number(int(m.Mode));
            RestoreInto(out);
            WriteFile(P(out + "/taken"), "old\n");
            SetTime(P(out + "/taken"), 978307200); // 2001
            Profile->RestoreReplaceMode = m.Mode;
            Restore(archive, selection, answers);
            EXPECT_EQ(ReadFile(P(out + "/taken")), m.Replaced ? archived : QByteArray("old\n")) << LogText();
            EXPECT_EQ(ReadFile(P(out + "/data.bin")), data) << LogText();
            EXPECT_EQ(Job->Failed, 0) << LogText();
            EXPECT_EQ(Job->ShownWritten, m.Replaced ? 2 : 1) << LogText();
        }
    }
}

// Twenty encrypted files whose password nobody gave: a Skip at the first password box covers
// the archive, for ZIP, 7-Zip (its names enciphered too, or not) and a flat archive of ZIP
// copies; each file counts as not restored, for want of the password.
TEST_F(RestoreWrittenTest, OneSkipAnswerCoversTheArchive)
{
    QStringList rels;
    for (int i = 0; i < 20; ++i) {
        rels << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        WriteFile(P("src/" + rels.last()), "secret " + rels.last().toUtf8());
    }
    SingleSource("src");
    const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
    const struct {
        const char* Name;
        TZVBAItemType Kind;
        TZEVBStorageType Storage;
    } kinds[] = {
        {"skip.zip", archZip, storeCompress},
        {"skip.7z", arch7Zip, storeCompress},
        {"heads.7z", arch7Zip, storeCompress}, // its names enciphered too: nothing opens without the password
        {"ZipCopies", archZip, storeFlat},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = nullptr;
        if (k.Storage == storeCompress) {
            archive = Foreign(k.Name, k.Kind);
            ASSERT_TRUE(k.Kind == archZip ? RunTool("zip", QStringList{"-q", "-P", "right", ArchiveFile(archive)} + rels, P("src"))
                                          : RunTool("7z", QStringList{"a", "-bd", "-y", "-pright"}
                                                              + (QByteArray(k.Name) == "heads.7z" ? QStringList{"-mhe=on"} : QStringList())
                                                              + QStringList{ArchiveFile(archive)} + rels,
                                                    P("src")));
        } else {
            archive = AddArchive(k.Name, storeFlat, k.Kind);
            Profile->ArchiveExtension = "zip";
            QDir().mkpath(ArchiveFile(archive));
            for (const QString& rel : rels)
                ASSERT_TRUE(RunTool("zip", {"-q", "-j", "-P", "right", ArchiveFile(archive) + "/" + rel + ".zip", P("src/" + rel)}));
            SaveCatalog(archive, rows);
        }
        RestoreInto("skipped/" + QString::fromLatin1(k.Name));
        QList<TZEVBHeadlessJobOwner::TAnswer> skips;
        for (int i = 0; i < 60; ++i)
            skips << Answer(TZEVBHeadlessJobOwner::promptPassword, QString(), mrOwnerIgnore);
        Restore(archive, PathsOf(rows), skips);
        EXPECT_EQ(Job->Calls().filter("EnterPassword").size(), 1) << LogText();
        EXPECT_EQ(Job->Failed, 20) << LogText();
        EXPECT_EQ(Job->Result, 1) << LogText();
        // Said as what they are: files nobody gave the password of.
        EXPECT_EQ(Job->Log.filter("Skipped (no password): ").size(), 20) << LogText();
        EXPECT_FALSE(Job->Logged("Failed to extract")) << LogText();
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 0. Entries not restored: 20 (skipped: no password)."))
            << Job->Detail.toStdString() << "\n" << LogText();
        EXPECT_TRUE(QDir(P("skipped/" + QString::fromLatin1(k.Name))).isEmpty()) << LogText();
    }
}

// A PKWARE archive whose first entry's header the missing (empty) password happens to pass, as
// one entry in 256 does: its data then fails. Both entries, their password skipped, are counted
// for want of it, never as failed to extract; as an archive and as a flat copy.
const char* const kLuckyHeaderZip = R"(
import struct, sys, zlib

def crc(k, c):
    return zlib.crc32(bytes([c]), k ^ 0xffffffff) ^ 0xffffffff

class Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)
    def update(self, c):
        k0 = crc(self.k[0], c)
        k1 = ((self.k[1] + (k0 & 0xff)) * 134775813 + 1) & 0xffffffff
        self.k = [k0, k1, crc(self.k[2], k1 >> 24)]
    def byte(self):
        t = (self.k[2] | 2) & 0xffff
        return ((t * (t ^ 1)) >> 8) & 0xff
    def encrypt(self, data):
        out = bytearray()
        for p in data:
            out.append(p ^ self.byte())
            self.update(p)
        return bytes(out)
    def decrypt(self, data):
        out = bytearray()
        for c in data:
            p = c ^ self.byte()
            self.update(p)
            out.append(p)
        return bytes(out)

def entry(name, data, lucky):
    check = zlib.crc32(data) >> 24
    for trial in range(1 << 16):
        head = bytes((trial * 7 + i * 31) & 0xff for i in range(10)) + bytes([trial >> 8, check])
        keys = Keys(b'right')
        sealed = keys.encrypt(head)
        if not lucky or Keys(b'').decrypt(sealed)[11] == check:
            return sealed + keys.encrypt(data), zlib.crc32(data)
    raise SystemExit('no header found')

out, files = sys.argv[1], []
for i, arg in enumerate(sys.argv[2:]):
    name, text = arg.split('=', 1)
    files.append((name.encode(), text.encode(), i == 0))
blob, central = bytearray(), bytearray()
for name, data, lucky in files:
    sealed, crc32 = entry(name, data, lucky)
    at = len(blob)
    blob += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 1, 0, 0, 0x21, crc32, len(sealed), len(data), len(name), 0) + name + sealed
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 1, 0, 0, 0x21, crc32, len(sealed), len(data),
                           len(name), 0, 0, 0, 0, 0, at) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(files), len(files), len(central), len(blob), 0)
open(out, 'wb').write(bytes(blob + central + end))
)";

TEST_F(RestoreWrittenTest, AnEntryTheMissingPasswordSeemsToOpenIsSkippedForWantOfIt)
{
    const struct {
        const char* Name;
        TZEVBStorageType Storage;
    } kinds[] = {{"lucky.zip", storeCompress}, {"LuckyCopies", storeFlat}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = nullptr;
        QStringList selection;
        if (k.Storage == storeCompress) {
            archive = Foreign(k.Name, archZip);
            ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", kLuckyHeaderZip, ArchiveFile(archive), "lucky.txt=secret lucky",
                                                      "other.txt=secret other"}));
            selection = Listed(archive);
        } else {
            // One copy a file, each sealed so that the missing password passes its header.
            SingleSource("src");
            archive = AddArchive(k.Name, storeFlat, archZip);
            Profile->ArchiveExtension = "zip";
            QDir().mkpath(ArchiveFile(archive));
            QList<TZEVBFileInfoV2> rows;
            for (const char* rel : {"lucky.txt", "other.txt"}) {
                ASSERT_TRUE(RunTool("/usr/bin/python3", {"-c", kLuckyHeaderZip, ArchiveFile(archive) + "/" + rel + ".zip",
                                                          QString(rel) + "=secret " + rel}));
                TZEVBFileInfoV2 row;
                row.Path = rel;
                row.Size = 20;
                rows << row;
            }
            SaveCatalog(archive, rows);
            selection = PathsOf(rows);
        }
        RestoreInto("lucky/" + QString::fromLatin1(k.Name));
        QList<TZEVBHeadlessJobOwner::TAnswer> skips;
        for (int i = 0; i < 10; ++i)
            skips << Answer(TZEVBHeadlessJobOwner::promptPassword, QString(), mrOwnerIgnore);
        Restore(archive, selection, skips);
        EXPECT_EQ(Job->Failed, 2) << LogText();
        EXPECT_EQ(Job->Result, 1) << LogText();
        EXPECT_EQ(Job->Log.filter("Skipped (no password): ").size(), 2) << LogText();
        EXPECT_FALSE(Job->Logged("Failed to extract")) << LogText();
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 0. Entries not restored: 2 (skipped: no password)."))
            << Job->Detail.toStdString() << "\n" << LogText();
        EXPECT_TRUE(QDir(P("lucky/" + QString::fromLatin1(k.Name))).isEmpty()) << LogText();
    }
}

// Under "do not replace" a later entry of a name is refused only when the pass wrote the earlier
// one: after an empty pipe's entry or a damaged copy, the later entry's data is restored.
TEST_F(RestoreWrittenTest, ALaterEntryTakesANameTheEarlierOneDidNotWrite)
{
    TArchiveItem* zip = Foreign("twice.zip", archZip);
    ASSERT_TRUE(RunTool("/usr/bin/python3", {"-W", "ignore", "-c", R"(
import sys, zipfile
def add(z, name, mode, data):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    z.writestr(info, data)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    add(z, 'pipe', 0o010644, '')
    add(z, 'pipe', 0o100644, 'pipe data')
    add(z, 'damaged', 0o100644, 'damaged copy')
    add(z, 'damaged', 0o100644, 'good copy')
    add(z, 'kept', 0o100644, 'kept first')
    add(z, 'kept', 0o100644, 'kept second')
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'damaged copy')
data[at] ^= 0x20
open(sys.argv[1], 'wb').write(data)
)",
                                                       ArchiveFile(zip)}));
    const QStringList listed = Listed(zip);
    RestoreInto("twice");
    Profile->RestoreReplaceMode = owmNever;
    Restore(zip, listed);
    EXPECT_EQ(ReadFile(P("twice/pipe")), "pipe data") << LogText();
    EXPECT_EQ(ReadFile(P("twice/damaged")), "good copy") << LogText();
    EXPECT_EQ(ReadFile(P("twice/kept")), "kept first") << LogText();
    // The damaged copy says why; the name is restored.
    EXPECT_TRUE(Job->Logged("damaged - CRC check failed")) << LogText();
    EXPECT_EQ(Job->Result, 1) << LogText();
    EXPECT_TRUE(Job->Detail.contains("1 (duplicate name, not replaced)")) << Job->Detail.toStdString();
    EXPECT_TRUE(Job->Detail.contains("1 (device, pipe or socket)")) << Job->Detail.toStdString();
}

// A folder entry given twice, once before its files and once after them: under "always
// replace" the later entry's mode is the folder's, for an account that cannot read past modes too, and no error is said.
TEST_F(RestoreWrittenTest, AFolderEntryGivenTwiceEndsWithTheLaterMode)
{
    TArchiveItem* zip = Foreign("twice.zip", archZip);
    ASSERT_TRUE(RunTool("/usr/bin/python3", {"-W", "ignore", "-c", R"(
import sys, zipfile
def add(z, name, mode, data=''):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (mode << 16) | (0x10 if name.endswith('/') else 0)
    z.writestr(info, data)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    add(z, 'opened/', 0o040000)
    add(z, 'opened/in/', 0o040000)
    add(z, 'opened/in/f.txt', 0o100644, 'opened f')
    add(z, 'opened/g.txt', 0o100644, 'opened g')
    add(z, 'opened/', 0o040750)
    add(z, 'closed/', 0o040750)
    add(z, 'closed/h.txt', 0o100644, 'closed h')
    add(z, 'closed/', 0o040000)
)",
                                                       ArchiveFile(zip)}));
    const QStringList listed = Listed(zip);
    RestoreInto("twice");
    Profile->RestoreReplaceMode = owmAlways;
    {
        jobtest::NoReadOverride ordinary;
        Restore(zip, listed);
    }
    EXPECT_EQ(Job->Result, 0) << LogText();
    EXPECT_EQ(Job->Failed, 0) << LogText();
    EXPECT_EQ(Job->Detail, kAllRestored) << LogText();
    EXPECT_EQ(LStat(P("twice/opened")).st_mode & 07777, 0750u);
    EXPECT_EQ(LStat(P("twice/opened/in")).st_mode & 07777, 0u);
    EXPECT_EQ(LStat(P("twice/closed")).st_mode & 07777, 0u);
    ::chmod(QFile::encodeName(P("twice/opened/in")).constData(), 0755);
    ::chmod(QFile::encodeName(P("twice/closed")).constData(), 0755);
    EXPECT_EQ(ReadFile(P("twice/opened/in/f.txt")), "opened f");
    EXPECT_EQ(ReadFile(P("twice/opened/g.txt")), "opened g");
    EXPECT_EQ(ReadFile(P("twice/closed/h.txt")), "closed h");
}

} // namespace jobs_restore_written_test
