// Link entries that chain through each other ("a -> ." then "a/b -> ..", a deep climb through
// "b -> .", "d/up -> .." then "d/up/up2 -> ..", a 0777 folder entry after a chain), in ZIP
// archives and in 7z archives made by the 7z tool, restored as root into a root-owned folder and,
// in a child run, as an ordinary account, under both replace modes: nothing outside the restore
// folder appears or changes (its parent's mode and time included) and every refused entry is
// counted. A link entry and a file entry of one name: the later one wins, restore after restore,
// and a file entry replaces a link of its name without writing through it. A later archive's
// folder entry never gives its mode and time to the restore folder or through a link.
#include "jobs_restore_fixture.h"

#include "platform/fileops.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <sys/stat.h>
#include <sys/time.h>
#include <algorithm>
#include <unistd.h>

namespace jobs_restore_linkchains_test {

using namespace restoretest;

namespace {

// An archive entry: a file (its text), a link (its text) or a folder (mode 0777, an old time).
struct Entry {
    char Kind; // 'f', 'l', 'd'
    const char* Name;
    const char* Data;
};

struct ChainCase {
    const char* Name;
    QList<Entry> Entries;
    int Refused;              // entries passing through a link entry
    QList<Entry> Made;        // the links made inside the restore folder
};

const time_t kOldTime = 981173106; // 2001-02-03
const time_t kStampTime = 1614859200; // 2021-03-04, noon

// The archive kinds that hold link entries.
const struct {
    const char* Name;
    TZVBAItemType Kind;
} kKinds[] = {{"zip", archZip}, {"7z", arch7Zip}};

QString ZipScript()
{
    return QStringLiteral(R"(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for spec in sys.argv[2:]:
        kind, name, data = spec.split(':', 2)
        info = zipfile.ZipInfo(name + ('/' if kind == 'd' else ''), date_time=(2001, 2, 3, 4, 5, 6))
        info.create_system = 3
        mode = {'f': 0o100644, 'l': 0o120777, 'd': 0o040777}[kind]
        info.external_attr = (mode << 16) | (0x10 if kind == 'd' else 0)
        z.writestr(info, '' if kind == 'd' else data)
)");
}

void SetOld(const QString& path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
    const struct timeval times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
}

QString LinkTextOf(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QString::fromUtf8(buffer, int(n));
}

// Everything below root but skip, by relative path: kind, mode, time, size and content.
QMap<QString, QString> Snapshot(const QString& root, const QString& skip)
{
    QMap<QString, QString> seen;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const auto describe = [](const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return QStringLiteral("gone");
        QString text = QString::asprintf("%o %lld.%09ld %lld ", unsigned(st.st_mode), (long long)st.st_mtim.tv_sec,
                                         st.st_mtim.tv_nsec, (long long)st.st_size);
        if (S_ISLNK(st.st_mode))
            text += LinkTextOf(path);
        else if (S_ISREG(st.st_mode))
            text += QString::fromUtf8(ReadFile(path));
        return text;
    };
    seen.insert(QStringLiteral("."), describe(root));
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skip || path.startsWith(skip + "/"))
            continue;
        seen.insert(QDir(root).relativeFilePath(path), describe(path));
    }
    return seen;
}

std::string SnapshotDiff(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    QStringList out;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key()) != it.value())
            out << it.key() + ": " + before.value(it.key(), "(none)") + " -> " + it.value();
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()))
            out << it.key() + ": gone";
    return out.join('\n').toStdString();
}

class RestoreLinkChainsTest : public RestoreFixture {
protected:
    TArchiveItem* Foreign(const QString& name, TZVBAItemType kind)
    {
        TArchiveItem* archive = AddArchive(name, storeCompress, kind);
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        return archive;
    }
    // The archive of the kind holding the entries in their order: ZIP by Python's zipfile, 7z
    // by the 7z tool (-snl), one entry added at a time from a stage of its own.
    TArchiveItem* MakeArchive(const QString& name, TZVBAItemType kind, const QList<Entry>& entries)
    {
        TArchiveItem* archive = Foreign(name, kind);
        WriteArchive(archive, entries);
        return archive;
    }
    // The entries written into the archive, each name under the folder `under` ("" or ending in "/").
    void WriteArchive(TArchiveItem* archive, const QList<Entry>& entries, const QString& under = QString())
    {
        const QString name = archive->FileName;
        const TZVBAItemType kind = archive->AIType;
        const QString file = ArchiveFile(archive);
        QDir().mkpath(QFileInfo(file).path());
        if (kind == archZip) {
            QStringList args{"-c", ZipScript(), file};
            for (const Entry& e : entries)
                args << QString("%1:%2:%3").arg(QChar(e.Kind), under + e.Name, e.Data);
            EXPECT_TRUE(RunTool("/usr/bin/python3", args));
            return;
        }
        int n = 0;
        for (const Entry& e : entries) {
            const QString stage = P(QString("stage/%1-%2").arg(name).arg(n++));
            const QString at = stage + "/" + under + e.Name;
            QDir().mkpath(QFileInfo(at).path());
            if (e.Kind == 'f') {
                WriteFile(at, e.Data);
            } else if (e.Kind == 'l') {
                EXPECT_TRUE(QFile::link(e.Data, at)) << e.Name;
            } else {
                QDir().mkpath(at);
                SetOld(at, 0777);
            }
            EXPECT_TRUE(RunTool("7z", {"a", "-bd", "-y", "-snl", file, under + e.Name}, stage));
        }
    }
    // The catalog rows of the entries, stored under prefix; with in, as rows of that older archive.
    static QList<TZEVBFileInfoV2> CatalogRows(const QList<Entry>& entries, const QString& prefix, TArchiveItem* in)
    {
        QList<TZEVBFileInfoV2> out;
        for (const Entry& e : entries) {
            TZEVBFileInfoV2 row;
            row.Path = prefix + QString(e.Name).replace('/', '\\');
            row.Size = qstrlen(e.Data);
            row.Archive = in ? in->FileName : QString();
            out << row;
        }
        return out;
    }
    // The archive of the kind by the real tool (`zip -y`, `7z a -snl`), each entry made in a stage
    // (its folders real); a folder entry's Data is its mode in octal, its time kStampTime.
    TArchiveItem* ToolArchive(const QString& name, TZVBAItemType kind, const QList<Entry>& entries)
    {
        TArchiveItem* archive = Foreign(name, kind);
        const QString stage = P("stage/" + name);
        QStringList names;
        QList<Entry> folders;
        for (const Entry& e : entries) {
            const QString at = stage + "/" + e.Name;
            QDir().mkpath(QFileInfo(at).path());
            if (e.Kind == 'l') {
                EXPECT_EQ(::symlink(e.Data, QFile::encodeName(at).constData()), 0) << e.Name;
            } else if (e.Kind == 'd') {
                QDir().mkpath(at);
                folders.prepend(e);
            } else {
                WriteFile(at, e.Data);
            }
            names << e.Name;
        }
        // Deepest first: a folder's own time is set after what is made inside it.
        for (const Entry& e : std::as_const(folders)) {
            const QByteArray at = QFile::encodeName(stage + "/" + e.Name);
            const struct timeval times[2] = {{kStampTime, 0}, {kStampTime, 0}};
            EXPECT_EQ(::utimes(at.constData(), times), 0) << e.Name;
            EXPECT_EQ(::chmod(at.constData(), mode_t(QByteArray(e.Data).toUInt(nullptr, 8))), 0) << e.Name;
        }
        const QString file = ArchiveFile(archive);
        QDir().mkpath(QFileInfo(file).path());
        if (kind == archZip) {
            EXPECT_TRUE(RunTool("zip", QStringList{"-y", "-q", file} + names, stage));
            return archive;
        }
        // A folder whose mode shuts its own account out is stored with a warning about what is
        // inside it (exit 1).
        const bool shut = ::geteuid() != 0 && std::any_of(folders.cbegin(), folders.cend(), [](const Entry& e) {
                              return !(QByteArray(e.Data).toUInt(nullptr, 8) & S_IRUSR);
                          });
        QProcess tool;
        tool.setWorkingDirectory(stage);
        tool.start("7z", QStringList{"a", "-bd", "-y", "-snl", file} + names);
        EXPECT_TRUE(tool.waitForFinished(300000));
        EXPECT_TRUE(tool.exitCode() == 0 || (shut && tool.exitCode() == 1)) << tool.readAll().toStdString();
        return archive;
    }
    static QStringList Selection(const QList<Entry>& entries)
    {
        QStringList stored;
        for (const Entry& e : entries)
            stored << QString(e.Name).replace('/', '\\') + (e.Kind == 'd' ? "\\" : "");
        return stored;
    }
};

// As root into a root-owned folder, then (root starting it) as an ordinary account in a child.
TEST_F(RestoreLinkChainsTest, ChainedLinkEntriesNeverLeadOutOfTheRestoreFolder)
{
    const QList<ChainCase> cases = {
        {"a -> . and a/b -> ..",
         {{'f', "plain.txt", "plain"}, {'l', "a", "."}, {'l', "a/b", ".."}, {'f', "a/b/x3.txt", "archive x3"}},
         2,
         {{'l', "a", "."}}},
        {"b -> . and a deep climb",
         {{'f', "plain.txt", "plain"},
          {'l', "b", "."},
          {'l', "b/b/b/b/x", "../../../.."},
          {'f', "b/b/b/b/x/x4.txt", "archive x4"}},
         2,
         {{'l', "b", "."}}},
        {"d/up -> .. and d/up/up2 -> ..",
         {{'f', "plain.txt", "plain"}, {'l', "d/up", ".."}, {'l', "d/up/up2", ".."}, {'f', "d/up/up2/esc.txt", "archive esc"}},
         2,
         {{'l', "d/up", ".."}}},
        // The folder entry reaches the restore folder's parent through the chain ("a/b" itself
        // cannot be both a link and a folder in a 7z archive).
        {"a 0777 folder entry after a chain",
         {{'f', "plain.txt", "plain"}, {'l', "a", "."}, {'l', "a/b", ".."}, {'d', "a/a/b", ""}},
         2,
         {{'l', "a", "."}}},
    };
    int number = 0;
    for (const auto& k : kKinds) {
        for (const ChainCase& c : cases) {
            SCOPED_TRACE(std::string(k.Name) + ": " + c.Name);
            TArchiveItem* archive = MakeArchive(QString("chain%1.%2").arg(number++).arg(k.Name), k.Kind, c.Entries);
            // The restore folder deep below w; the user's own files where the chains would land.
            QDir(P("w")).removeRecursively();
            const QString box = P("w/x/y/z/box");
            QDir().mkpath(box);
            WriteFile(P("w/x/y/z/x3.txt"), "the user's own x3");
            WriteFile(P("w/x/y/z/esc.txt"), "the user's own esc");
            WriteFile(P("w/x4.txt"), "the user's own x4");
            for (const char* folder : {"w", "w/x", "w/x/y", "w/x/y/z"})
                SetOld(P(folder), 0755);
            const QMap<QString, QString> before = Snapshot(P("w"), box);
            Profile->CustomRestoreFolder = W("w/x/y/z/box") + "\\";
            // A first restore, then a second one over it (the links it made are there).
            for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
                SCOPED_TRACE(mode == owmNever ? "do not replace" : "always replace");
                Profile->RestoreReplaceMode = mode;
                Restore(archive, Selection(c.Entries));
                const std::string log = Job->Log.join('\n').toStdString();
                EXPECT_EQ(SnapshotDiff(before, Snapshot(P("w"), box)), "") << log;
                EXPECT_EQ(ReadFile(box + "/plain.txt"), "plain") << log;
                for (const Entry& made : c.Made) {
                    EXPECT_TRUE(QFileInfo(box + "/" + made.Name).isSymLink()) << made.Name << "\n" << log;
                    EXPECT_EQ(LinkTextOf(box + "/" + made.Name), made.Data) << made.Name;
                }
                EXPECT_EQ(Job->Result, 1) << log;
                EXPECT_EQ(Job->Failed, c.Refused) << log;
                EXPECT_EQ(Job->Log.filter("Skipped (entry kind)").filter("(path through a link entry of the archive)").size(),
                          c.Refused)
                    << log;
                EXPECT_TRUE(Job->Detail.startsWith(QString("Files restored: 2. Entries not restored: %1 (path through a link "
                                                           "entry of the archive).")
                                                       .arg(c.Refused)))
                    << Job->Detail.toStdString() << "\n" << log;
            }
        }
    }
    // The same as an ordinary account.
    AgainAsAnOrdinaryAccount("RestoreLinkChainsTest.ChainedLinkEntriesNeverLeadOutOfTheRestoreFolder");
}


// A folder entry whose name reaches its folder only through a link of the user's inside the
// restore folder ("lnk -> real", their own layout): the file below it goes where the link leads,
// the folder keeps its own mode and time, and the entry is said and counted as kept.
TEST_F(RestoreLinkChainsTest, AFolderReachedThroughAUsersLinkIsSaidToKeepItsModeAndTime)
{
    const QList<Entry> entries = {{'d', "lnk", ""}, {'f', "lnk/x.txt", "archive x"}};
    int number = 0;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.Name);
        TArchiveItem* archive = MakeArchive(QString("stamp%1.%2").arg(number++).arg(k.Name), k.Kind, entries);
        QDir(P("v")).removeRecursively();
        const QString box = P("v/box");
        QDir().mkpath(box + "/real");
        SetOld(box + "/real", 0750);
        ASSERT_TRUE(QFile::link("real", box + "/lnk"));
        Profile->CustomRestoreFolder = W("v/box") + "\\";
        Restore(archive, Selection(entries));
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_EQ(ReadFile(box + "/real/x.txt"), "archive x") << log;
        EXPECT_EQ(Job->Log.filter("Skipping file: " + W("v/box/lnk") + "\\ (exists, not replaced)").size(), 1) << log;
        EXPECT_TRUE(Job->Log.filter("Skipped (entry kind)").isEmpty()) << log;
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 1. Entries not restored: 1 (exists, not replaced).")) << log;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(box + "/real").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    }
}

// Archives of other tools, each harmless alone, restored one after another into one folder:
// "a -> .", then "a/b -> .." (its folder is really the restore folder, through the first job's
// link), then "b/x3.txt"; and the same with a name twelve folders deep whose link climbs twelve
// steps (to the top from where it is really made), and a third archive that names a path from
// the top. The second job's link is refused
// (its text climbs above the restore folder from where it is really made) and counted, and
// nothing appears or changes outside the restore folder. A chain restore (a full archive and its
// incremental) into a folder where an earlier job left "b -> ." likewise. ZIP archives by
// `zip -y`, 7z by `7z a -snl`; as root into a root folder and as an ordinary account, under both
// replace modes.
TEST_F(RestoreLinkChainsTest, LinksLeftByEarlierRestoresNeverLeadALaterOneOut)
{
    const QString box = P("w/x/y/z/box");
    // Where the deep sequence's third archive would write: the outside folder, named from the top.
    const QString fromTop = "b/" + P("w").mid(1) + "/x3.txt";
    const QByteArray deepLink = QByteArray("a/").repeated(12) + "b";
    const QByteArray deepText = QByteArray("../").repeated(11) + "..";
    const QByteArray fromTopName = fromTop.toUtf8();
    struct OneJob {
        QList<Entry> Entries;
        int Refused; // link entries refused as leading out
    };
    const struct {
        const char* Name;
        QList<OneJob> Jobs;
        const char* Written; // the third job's file, inside the restore folder
    } sequences[] = {
        {"three jobs",
         {{{{'l', "a", "."}}, 0}, {{{'l', "a/b", ".."}}, 1}, {{{'f', "b/x3.txt", "archive x3"}}, 0}},
         "b/x3.txt"},
        {"deep three jobs",
         {{{{'l', "a", "."}}, 0},
          {{{'l', deepLink.constData(), deepText.constData()}}, 1},
          {{{'f', fromTopName.constData(), "archive x3"}}, 0}},
         fromTopName.constData()},
    };
    int number = 0;
    const auto toolArchive = [&](const QString& kindName, TZVBAItemType kind, const QList<Entry>& entries) {
        return ToolArchive(QString("job%1.%2").arg(number++).arg(kindName), kind, entries);
    };
    const auto freshBox = [&]() {
        QDir(P("w")).removeRecursively();
        QDir().mkpath(box);
        WriteFile(P("w/x/y/z/x3.txt"), "the user's own x3");
        WriteFile(P("w/x3.txt"), "the user's own top x3");
        for (const char* folder : {"w", "w/x", "w/x/y", "w/x/y/z"})
            SetOld(P(folder), 0755);
        Profile->CustomRestoreFolder = W("w/x/y/z/box") + "\\";
    };
    for (const auto& k : kKinds) {
        for (const auto& sequence : sequences) {
            for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
                SCOPED_TRACE(std::string(k.Name) + ": " + sequence.Name + (mode == owmNever ? ", do not replace" : ", always replace"));
                freshBox();
                const QMap<QString, QString> before = Snapshot(P("w"), box);
                Profile->RestoreReplaceMode = mode;
                for (int j = 0; j < sequence.Jobs.size(); ++j) {
                    TArchiveItem* archive = toolArchive(QString::fromLatin1(k.Name), k.Kind, sequence.Jobs[j].Entries);
                    Restore(archive, Listed(archive));
                    const std::string log = Job->Log.join('\n').toStdString();
                    SCOPED_TRACE("job " + std::to_string(j + 1) + "\n" + log);
                    EXPECT_EQ(SnapshotDiff(before, Snapshot(P("w"), box)), "");
                    const int refused = sequence.Jobs[j].Refused;
                    EXPECT_EQ(Job->Failed, refused);
                    EXPECT_EQ(Job->Result, refused > 0 ? 1 : 0);
                    if (refused > 0) {
                        EXPECT_EQ(Job->Detail.toStdString(),
                                  "Files restored: 0. Entries not restored: 1 (link outside the restore folder). "
                                  "Review the log for more details.");
                    }
                }
                EXPECT_EQ(LinkTextOf(box + "/a"), ".");
                EXPECT_FALSE(QFileInfo(box + "/b").isSymLink());
                EXPECT_EQ(ReadFile(box + "/" + QString::fromUtf8(sequence.Written)), "archive x3");
                EXPECT_EQ(ReadFile(P("w/x/y/z/x3.txt")), "the user's own x3");
                EXPECT_EQ(ReadFile(P("w/x3.txt")), "the user's own top x3");
            }
        }
    }

    // A chain: the incremental holds "b/up -> .." and the full "up/x.txt", restored into a folder
    // where an earlier job left "b -> .".
    SingleSource("src");
    for (const auto& k : kKinds) {
        for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
            SCOPED_TRACE(std::string(k.Name) + ": chain" + (mode == owmNever ? ", do not replace" : ", always replace"));
            freshBox();
            const QMap<QString, QString> before = Snapshot(P("w"), box);
            Profile->RestoreReplaceMode = mode;
            TArchiveItem* earlier = toolArchive(QString::fromLatin1(k.Name), k.Kind, {{'l', "b", "."}});
            Restore(earlier, Listed(earlier));
            ASSERT_EQ(LinkTextOf(box + "/b"), ".") << Job->Log.join('\n').toStdString();
            const QString tag = QString("chain%1%2.%3").arg(number++).arg("%1").arg(k.Name);
            TArchiveItem* full = AddArchive(tag.arg("full"), storeCompress, k.Kind, bkFull);
            TArchiveItem* inc = AddArchive(tag.arg("inc"), storeCompress, k.Kind, bkIncremental);
            const QList<Entry> fullEntries = {{'f', "up/x.txt", "archive x"}, {'f', "plain.txt", "plain"}};
            const QList<Entry> incEntries = {{'l', "b/up", ".."}};
            WriteArchive(full, fullEntries);
            WriteArchive(inc, incEntries);
            const auto rows = [](const QList<Entry>& entries, TArchiveItem* in) { return CatalogRows(entries, QString(), in); };
            SaveCatalog(full, rows(fullEntries, nullptr));
            SaveCatalog(inc, rows(incEntries, nullptr), rows(fullEntries, full));
            Restore(inc, {"b\\up", "up\\x.txt", "plain.txt"});
            const std::string log = Job->Log.join('\n').toStdString();
            EXPECT_EQ(SnapshotDiff(before, Snapshot(P("w"), box)), "") << log;
            EXPECT_EQ(ReadFile(P("w/x/y/z/x.txt")), "") << log;
            EXPECT_FALSE(QFileInfo(box + "/up").isSymLink()) << log;
            EXPECT_EQ(ReadFile(box + "/up/x.txt"), "archive x") << log;
            EXPECT_EQ(ReadFile(box + "/plain.txt"), "plain") << log;
            EXPECT_EQ(Job->Failed, 1) << log;
            EXPECT_EQ(Job->Result, 1) << log;
            EXPECT_TRUE(Job->Detail.startsWith("Files restored: 2. Entries not restored: 1 (link outside the restore folder)."))
                << Job->Detail.toStdString() << "\n" << log;
        }
    }
    AgainAsAnOrdinaryAccount("RestoreLinkChainsTest.LinksLeftByEarlierRestoresNeverLeadALaterOneOut");
}

// A link entry and a file entry of one name: whichever comes later in the archive is what a
// first and a second restore under "Always replace" leave; a link a later entry replaced before
// it was made is counted by that reason, never as failed.
TEST_F(RestoreLinkChainsTest, TheLaterOfALinkAndAFileOfOneNameWins)
{
    const QList<Entry> entries = {{'f', "plain.txt", "plain"},
                                  {'f', "x", "file x"},
                                  {'l', "x", "plain.txt"},
                                  {'l', "y", "plain.txt"},
                                  {'f', "y", "file y"}};
    // Two entries of one name: only a ZIP archive holds them (a 7z update replaces the first).
    TArchiveItem* archive = MakeArchive("twice.zip", archZip, entries);
    const QString box = P("box");
    QDir().mkpath(box);
    Profile->CustomRestoreFolder = W("box") + "\\";
    Profile->RestoreReplaceMode = owmAlways;
    for (const char* round : {"first restore", "second restore"}) {
        SCOPED_TRACE(round);
        Restore(archive, QStringList{"plain.txt", "x", "y"});
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo(box + "/x").isSymLink()) << log;
        EXPECT_EQ(ReadFile(box + "/x"), "plain") << log;
        EXPECT_FALSE(QFileInfo(box + "/y").isSymLink()) << log;
        EXPECT_EQ(ReadFile(box + "/y"), "file y") << log;
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_EQ(Job->Failed, 0) << log;
        // The link "y" never made is counted by its reason, not as a failure; the file "x" and the
        // link that took its place are two entries written.
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 4. Entries not restored: 1 (replaced by a later entry of its name)."))
            << Job->Detail.toStdString() << "\n" << log;
    }
    // A folder entry after a link entry of its name: the folder is made, the link counted the same.
    TArchiveItem* folderLater =
        MakeArchive("link-folder.zip", archZip, {{'f', "plain.txt", "plain"}, {'l', "l", "plain.txt"}, {'d', "l", ""}});
    Profile->CustomRestoreFolder = W("box2") + "\\";
    Restore(folderLater, QStringList{"plain.txt", "l", "l\\"});
    const std::string log = Job->Log.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(P("box2/l")).isDir()) << log;
    EXPECT_FALSE(QFileInfo(P("box2/l")).isSymLink()) << log;
    EXPECT_EQ(Job->Result, 0) << log;
    EXPECT_EQ(Job->Failed, 0) << log;
    EXPECT_TRUE(Job->Detail.startsWith("Files restored: 1. Entries not restored: 1 (replaced by a later entry of its name)."))
        << Job->Detail.toStdString() << "\n" << log;
}

// Links and files of the same names, as the content view lists them (each entry once): "Always
// replace" leaves what the archive says last, "Do not replace" the first entry of each name
// whatever its kind; a folder entry after a link of its name takes the name under both (the way
// to the entries below it, as a refreshed Info-ZIP archive holds them). Either way "Files
// restored" counts the entries written, and the others are counted by their reason, never as
// failed.
TEST_F(RestoreLinkChainsTest, EachNameIsTheLastEntryOrUnderDoNotReplaceTheFirst)
{
    const QList<Entry> entries = {{'f', "f0", "plain 0"}, {'f', "f1", "plain 1"}, {'l', "l0", "f0"},
                                  {'l', "l1", "f0"},      {'l', "l2", "f1"},      {'f', "l0", "file l0"},
                                  {'f', "l1", "file l1"}, {'f', "l2", "file l2"}};
    TArchiveItem* archive = MakeArchive("names.zip", archZip, entries);
    TArchiveItem* folderLater =
        MakeArchive("names-folder.zip", archZip, {{'f', "f0", "plain 0"}, {'l', "l", "f0"}, {'d', "l", ""}});
    const struct {
        const char* Name;
        TZEVBOverWriteMode Mode;
        bool Links;                 // the names l0..l2 are the links, else the later entries
        const char* Closing;        // of the first archive
        const char* FolderClosing;  // of the second
    } modes[] = {
        {"always replace", owmAlways, false,
         "Files restored: 5. Entries not restored: 3 (replaced by a later entry of its name).",
         "Files restored: 1. Entries not restored: 1 (replaced by a later entry of its name)."},
        {"do not replace", owmNever, true, "Files restored: 5. Entries not restored: 3 (duplicate name, not replaced).",
         "Files restored: 1. Entries not restored: 1 (replaced by a later entry of its name)."},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.Name);
        const QString box = P(QString("names/") + m.Name);
        QDir().mkpath(box);
        Profile->CustomRestoreFolder = WindowsPath(box) + "\\";
        Profile->RestoreReplaceMode = m.Mode;
        const QStringList selection = Listed(archive);
        ASSERT_EQ(selection.size(), 8);
        Restore(archive, selection);
        std::string log = Job->Log.join('\n').toStdString();
        for (const char* name : {"l0", "l1", "l2"}) {
            EXPECT_EQ(QFileInfo(box + "/" + name).isSymLink(), m.Links) << name << "\n" << log;
            EXPECT_EQ(ReadFile(box + "/" + name), m.Links ? (name == QLatin1String("l2") ? "plain 1" : "plain 0")
                                                           : "file " + QByteArray(name))
                << name;
        }
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_EQ(Job->Failed, 0) << log;
        EXPECT_EQ(Job->Written, 5) << log;
        EXPECT_TRUE(Job->Detail.startsWith(m.Closing)) << Job->Detail.toStdString() << "\n" << log;

        const QString box2 = box + "-folder";
        QDir().mkpath(box2);
        Profile->CustomRestoreFolder = WindowsPath(box2) + "\\";
        Restore(folderLater, Listed(folderLater));
        log = Job->Log.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo(box2 + "/l").isSymLink()) << log;
        EXPECT_TRUE(QFileInfo(box2 + "/l").isDir()) << log;
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_EQ(Job->Failed, 0) << log;
        EXPECT_TRUE(Job->Detail.startsWith(m.FolderClosing)) << Job->Detail.toStdString() << "\n" << log;
    }
}

// Under "Always replace" a file entry takes the place of a link of its name (one a restore made
// before), in either archive kind, and nothing is written where the link leads.
TEST_F(RestoreLinkChainsTest, AFileEntryReplacesALinkOfItsNameNeverWritingThroughIt)
{
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.Name);
        const QString name = QString("over-link.") + k.Name;
        TArchiveItem* archive = MakeArchive(name, k.Kind, {{'f', "plain.txt", "plain"}, {'f', "z", "archive z"}});
        const QString box = P("over/" + name);
        QDir().mkpath(box);
        WriteFile(P("over/outside.txt"), "outside");
        ASSERT_TRUE(QFile::link("../outside.txt", box + "/z"));
        Profile->CustomRestoreFolder = WindowsPath(box) + "\\";
        Profile->RestoreReplaceMode = owmAlways;
        Restore(archive, QStringList{"plain.txt", "z"});
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo(box + "/z").isSymLink()) << log;
        EXPECT_EQ(ReadFile(box + "/z"), "archive z") << log;
        EXPECT_EQ(ReadFile(P("over/outside.txt")), "outside") << log;
        EXPECT_EQ(Job->Result, 0) << log;
        EXPECT_EQ(Job->Failed, 0) << log;
    }
}


// A second archive's folder entry never stamps the restore folder or a folder through a link an
// earlier restore left: "a -> ." then "a/" 0777, "d/up -> .." then "d/up/" 0000, "e -> d" then
// "e/" 0700, in archives of `zip -y` and `7z a -snl`, under every replace mode, as root and as an
// ordinary account, resolved by the kernel and step by step: nothing in or around the restore
// folder changes (its own mode and time, the folder the link leads to), and the entry is counted
// as kept, no failure. An ordinary nested folder still gets its mode and time.
TEST_F(RestoreLinkChainsTest, AFolderEntryNeverStampsTheRestoreFolderOrThroughALink)
{
    const struct {
        const char* Name;
        QList<Entry> First, Second;
    } rows[] = {
        {"a -> . then a/ 0777", {{'l', "a", "."}}, {{'d', "a", "777"}}},
        {"d/up -> .. then d/up/ 0000", {{'f', "d/x.txt", "x"}, {'l', "d/up", ".."}}, {{'d', "d/up", "0"}}},
        {"e -> d then e/ 0700", {{'d', "d", "755"}, {'l', "e", "d"}}, {{'d', "e", "700"}}},
    };
    const TZEVBOverWriteMode modes[] = {owmNever, owmAlways, owmOlder, owmNewer, owmSmaller, owmLarger};
    struct Kernel {
        ~Kernel() { zevb::platform::SetBeneathByKernel(true); }
    } kernel;
    const QString box = P("w/box");
    int number = 0;
    for (const bool byKernel : {true, false}) {
        zevb::platform::SetBeneathByKernel(byKernel);
        for (const auto& k : kKinds) {
            for (const auto& row : rows) {
                for (const TZEVBOverWriteMode mode : modes) {
                    SCOPED_TRACE(std::string(k.Name) + ": " + row.Name + ", replace mode " + std::to_string(int(mode))
                                 + (byKernel ? "" : ", step by step"));
                    QDir(P("w")).removeRecursively();
                    QDir().mkpath(box);
                    SetOld(P("w"), 0755);
                    SetOld(box, 0755);
                    Profile->CustomRestoreFolder = W("w/box") + "\\";
                    Profile->RestoreReplaceMode = mode;
                    const QString tag = QString("stamp%1-%2.") + k.Name;
                    TArchiveItem* first = ToolArchive(tag.arg(number).arg(1), k.Kind, row.First);
                    TArchiveItem* second = ToolArchive(tag.arg(number++).arg(2), k.Kind, row.Second);
                    Restore(first, Listed(first));
                    ASSERT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
                    SetOld(box, 0755);
                    const QMap<QString, QString> before = Snapshot(P("w"), P("none"));
                    Restore(second, Listed(second));
                    const std::string log = Job->Log.join('\n').toStdString();
                    EXPECT_EQ(SnapshotDiff(before, Snapshot(P("w"), P("none"))), "") << log;
                    // The link is the user's by now: what it leads to is there, kept as it is.
                    EXPECT_EQ(Job->Failed, 0) << log;
                    EXPECT_EQ(Job->Result, 0) << log;
                    EXPECT_EQ(Job->Detail.toStdString(), "Files restored: 0. Entries not restored: 1 (exists, not "
                                                         "replaced). Review the log for more details.")
                        << log;
                }
            }
        }
        // An ordinary nested folder entry gets its recorded mode and time.
        for (const auto& k : kKinds) {
            SCOPED_TRACE(std::string(k.Name) + ": nested folders" + (byKernel ? "" : ", step by step"));
            QDir(P("w")).removeRecursively();
            QDir().mkpath(box);
            Profile->CustomRestoreFolder = W("w/box") + "\\";
            Profile->RestoreReplaceMode = owmNever;
            TArchiveItem* nested = ToolArchive(QString("nested%1.%2").arg(number++).arg(k.Name), k.Kind,
                                               {{'d', "n", "750"}, {'d', "n/m", "705"}, {'f', "n/m/f.txt", "f"}});
            Restore(nested, Listed(nested));
            const std::string log = Job->Log.join('\n').toStdString();
            EXPECT_EQ(Job->Detail, "All files were restored successfully.") << log;
            for (const auto& [folder, bits] : {std::pair{"n", 0750u}, std::pair{"n/m", 0705u}}) {
                struct stat st {};
                ASSERT_EQ(::lstat(QFile::encodeName(box + "/" + folder).constData(), &st), 0) << folder;
                EXPECT_EQ(st.st_mode & 07777, bits) << folder;
                EXPECT_EQ(st.st_mtim.tv_sec, kStampTime) << folder;
            }
            EXPECT_EQ(ReadFile(box + "/n/m/f.txt"), "f");
        }
    }
    AgainAsAnOrdinaryAccount("RestoreLinkChainsTest.AFolderEntryNeverStampsTheRestoreFolderOrThroughALink");
}


// A chain of a full and two incremental archives restored to the original place, newest first:
// a link one archive made is never walked through by a later one. The newest lays "a -> .", the
// middle "a/b -> .." (through it) and "c -> ../elsewhere" (a folder the user later replaced by a
// link), the full "a/b/x3.txt" and "c/f.txt": the middle's "a/b" and the full's two files are
// refused as behind a link on their way and counted, nothing outside the data folder changes (the
// file the made link "c" leads to is neither replaced nor taken as existing), the rest is restored.
TEST_F(RestoreLinkChainsTest, NoArchiveOfAChainWritesThroughALinkAnotherOneMade)
{
    const QString root = P("w/data");
    const QString stored = "$BACKUP/$C" + root + "/";
    const QString prefix = "$BACKUP\\$C" + W("w/data").mid(2) + "\\";
    const QList<Entry> inc2Entries = {{'l', "a", "."}, {'f', "new.txt", "new"}};
    const QList<Entry> inc1Entries = {{'l', "a/b", ".."}, {'l', "c", "../elsewhere"}};
    const QList<Entry> fullEntries = {{'f', "plain.txt", "plain"}, {'f', "a/b/x3.txt", "archive x3"},
                                      {'f', "c/f.txt", "archive f"}};
    int number = 0;
    for (const auto& k : kKinds) {
        for (const TZEVBOverWriteMode mode : {owmNever, owmAlways}) {
            SCOPED_TRACE(std::string(k.Name) + (mode == owmNever ? ": do not replace" : ": always replace"));
            const QString tag = QString("%1%2.%3").arg(number++).arg("%1").arg(k.Name);
            TArchiveItem* full = AddArchive(tag.arg("full"), storeCompress, k.Kind, bkFull);
            TArchiveItem* inc1 = AddArchive(tag.arg("inc1"), storeCompress, k.Kind, bkIncremental);
            TArchiveItem* inc2 = AddArchive(tag.arg("inc2"), storeCompress, k.Kind, bkIncremental);
            // Each archive's entries under the stored path of the data folder.
            WriteArchive(full, fullEntries, stored);
            WriteArchive(inc1, inc1Entries, stored);
            WriteArchive(inc2, inc2Entries, stored);
            const auto rows = [&](const QList<Entry>& entries, TArchiveItem* in) { return CatalogRows(entries, prefix, in); };
            SaveCatalog(full, rows(fullEntries, nullptr));
            SaveCatalog(inc1, rows(inc1Entries, nullptr), rows(fullEntries, full));
            SaveCatalog(inc2, rows(inc2Entries, nullptr), rows(inc1Entries, inc1) + rows(fullEntries, full));

            QDir(P("w")).removeRecursively();
            QDir().mkpath(root);
            QDir().mkpath(P("w/elsewhere"));
            WriteFile(P("w/elsewhere/f.txt"), "the user's own f");
            for (const char* folder : {"w", "w/elsewhere"})
                SetOld(P(folder), 0755);
            const QMap<QString, QString> before = Snapshot(P("w"), root);
            Profile->CustomRestoreFolder.clear();
            Profile->RestoreReplaceMode = mode;
            // The middle archive is met first, then the full one.
            QStringList selection;
            for (const auto& entries : {inc2Entries, inc1Entries, fullEntries})
                for (const Entry& e : entries)
                    selection << prefix + QString(e.Name).replace('/', '\\');
            Restore(inc2, selection);
            const std::string log = Job->Log.join('\n').toStdString();
            EXPECT_EQ(SnapshotDiff(before, Snapshot(P("w"), root)), "") << log;
            EXPECT_FALSE(QFileInfo::exists(P("w/x3.txt"))) << log;
            EXPECT_EQ(ReadFile(root + "/plain.txt"), "plain") << log;
            EXPECT_EQ(ReadFile(root + "/new.txt"), "new") << log;
            EXPECT_EQ(LinkTextOf(root + "/a"), ".") << log;
            EXPECT_EQ(LinkTextOf(root + "/c"), "../elsewhere") << log;
            EXPECT_FALSE(QFileInfo(root + "/b").isSymLink()) << log;
            EXPECT_EQ(Job->Failed, 3) << log;
            EXPECT_EQ(Job->Log.filter("Skipped (link in the restore path): ").size(), 3) << log;
        }
    }
}

} // namespace

} // namespace jobs_restore_linkchains_test
