// Every storage kind restores through one writer: a link above the item's folder that is the
// user's own layout is followed, one planted below it by another account is refused and counted,
// a folder swapped for such a link at the moment the walk opens it is never written through, and
// root restoring another account's folder leaves its files and folders that account's, readable
// by it under umask 077. A user's link above the item's folder that leads into root's folder or a
// third account's (out of a folder of its own too) is refused and counted; one into the user's
// own folder is followed. A plug-in item's files take the same walk to where the plug-in maps
// them (its mapped folder as the item's folder).
#include "ftp_fixture.h"
#include "jobs_restore_fixture.h"

#include "archivers/encryptor.h"
#include "archivers/zevcompressor.h"
#include "foundation/zevftpdefs.h"
#include "platform/fileops.h"
#include "plugins/zevbplugins.h"
#include "profile/zevbcatalog.h"
#include "tests/common/testservers.h"

#include <QScopeGuard>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_restore_writer_test {

using namespace restoretest;

namespace {

enum class Kind { Zip, SevenZip, Copies, ZipPerFile, EncryptedPerFile, FtpCopies, PluginZip };

struct KindCase {
    const char* Name;
    Kind What;
};

// Every storage kind, each restored through the one writer.
const QList<KindCase> kAllKinds = {
    {"zip", Kind::Zip},
    {"7z", Kind::SevenZip},
    {"copies", Kind::Copies},
    {"zip per file", Kind::ZipPerFile},
    {"encrypted per file", Kind::EncryptedPerFile},
    {"ftp copies", Kind::FtpCopies},
    {"plug-in zip", Kind::PluginZip},
};

enum class Row {
    LayoutLink,
    PlantedLink,
    SwapAtOpen,
    PlantedAfterTheCheck,
    OtherAccount,
    LinkAboveToRootsFolder,
    LinkAboveToAThirdAccountsFolder,
    LinkAboveOutOfTheAccountsFolder
};

constexpr uid_t kOther = 65534;
constexpr uid_t kThird = 65533;

bool Own(const QString& path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

struct stat StatOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

class RestoreWriterTest : public RestoreFixture {
protected:
    testservers::TestServer Server;
    QString Item() const { return P("home/zhome/docs"); }
    // Where the item's files are stored: as a backup of several sources stores a folder's, or
    // below the group and item of a plug-in item.
    QString StoredRoot;
    // The stored path of a file below the item's folder.
    QString Stored(const QString& rel) const { return StoredRoot + "\\" + QString(rel).replace('/', '\\'); }

    // The source: a.txt, b.txt and sub/c.txt in real/docs, reached through home/zhome -> real.
    void MakeSource()
    {
        for (const char* d : {"home", "real", "elsewhere", "stage"})
            QDir(P(d)).removeRecursively();
        WriteFile(P("real/docs/a.txt"), "new a");
        WriteFile(P("real/docs/b.txt"), "new b");
        WriteFile(P("real/docs/sub/c.txt"), "new c");
        ::chmod(QFile::encodeName(P("real/docs/a.txt")).constData(), 0644);
        ::chmod(QFile::encodeName(P("real/docs/b.txt")).constData(), 0664);
        ::chmod(QFile::encodeName(P("real/docs/sub/c.txt")).constData(), 0644);
        QDir().mkpath(P("home"));
        QDir().mkpath(P("elsewhere"));
        ASSERT_TRUE(QFile::link(P("real"), P("home/zhome")));
    }

    // The archive of the kind holding the source under its stored paths, its catalog saved.
    TArchiveItem* MakeArchive(const KindCase& c)
    {
        const QStringList rels{"a.txt", "b.txt", "sub/c.txt"};
        if (c.What == Kind::EncryptedPerFile) {
            // An encryption profile has one source: paths below it.
            Profile->BackupSetType = bsEncrypt;
            Profile->GetEncryptionParams()->SetPassword("key one");
            Profile->SingleSourceBackup = true;
            TArchiveItem* sealed = AddArchive("Sealed", storeFlat, archEncrypted);
            sealed->CatalogType = catalogNone;
            for (const QString& rel : rels) {
                TZEVBEncryptor e;
                e.WorkFolder = W("tmp");
                e.SetFileKey(ArchivePasswordBytes("key one"));
                const QString copy = P("store/Sealed/" + rel + ".zev");
                QDir().mkpath(QFileInfo(copy).path());
                EXPECT_EQ(e.EncryptFile(W("real/docs/" + rel), WindowsPath(copy)), TZEVBEncryptor::erDone);
            }
            return sealed;
        }
        // The files under their stored paths, as the archive holds them.
        const QString stage = P("stage");
        const QString storedRoot = stage + "/" + QString(StoredRoot).replace('\\', '/');
        QDir().mkpath(storedRoot);
        EXPECT_TRUE(RunTool("cp", {"-a", P("real/docs") + "/.", storedRoot}));
        QList<TZEVBFileInfoV2> rows;
        for (const QString& rel : rels) {
            TZEVBFileInfoV2 row;
            row.Path = Stored(rel);
            row.Size = QFileInfo(P("real/docs/" + rel)).size();
            row.FileDate = FileAgeLong(W("real/docs/" + rel));
            rows << row;
        }
        TArchiveItem* archive = nullptr;
        switch (c.What) {
        case Kind::Zip:
        case Kind::PluginZip:
            archive = AddArchive(c.What == Kind::Zip ? "w.zip" : "plug-in.zip", storeCompress, archZip);
            EXPECT_TRUE(RunTool("zip", {"-r", "-q", ArchiveFile(archive), "."}, stage));
            break;
        case Kind::SevenZip:
            archive = AddArchive("w.7z", storeCompress, arch7Zip);
            EXPECT_TRUE(RunTool("7z", {"a", "-bd", "-y", ArchiveFile(archive), "."}, stage));
            break;
        case Kind::Copies:
            archive = AddArchive("Copies", storeFlat, archFolder);
            EXPECT_TRUE(RunTool("cp", {"-a", stage + "/.", ArchiveFile(archive)}));
            break;
        case Kind::ZipPerFile:
            archive = AddArchive("Zipped", storeFlat, archZip);
            Profile->ArchiveExtension = "zip";
            for (const QString& rel : rels) {
                const QString copy = ArchiveFile(archive) + "/$BACKUP/$C" + P("home/zhome/docs/" + rel) + ".zip";
                QDir().mkpath(QFileInfo(copy).path());
                EXPECT_TRUE(RunTool("zip", {"-q", "-j", copy, P("real/docs/" + rel)}));
            }
            break;
        case Kind::FtpCopies: {
            archive = AddArchive("f", storeFlat, archFolder);
            Profile->TargetLocationType = locFTP;
            Profile->FTPTargetDir = "/backups";
            ftptest::AimPlain(*Profile->GetTargetFTPConnectionParams(), Server.Port);
            QDir().mkpath(P("root/backups/f"));
            EXPECT_TRUE(RunTool("cp", {"-a", stage + "/.", P("root/backups/f")}));
            // The catalog in the flat archive on the server.
            QDir().mkpath(P("catalogs/f"));
            TArchiveCatalog catalog;
            EXPECT_FALSE(catalog.CreateCatalogFile(W("catalogs/f/catalog.acd")));
            for (const auto& r : rows)
                catalog.AddRow(r, catalog.CIncluded());
            EXPECT_TRUE(Profile->SaveProfile());
            catalog.StoreBlob(QStringLiteral("CONFIGDATA"), Profile->FileName);
            catalog.StoreBlob(QStringLiteral("PROFILEDATA"), Profile->DataFileName);
            catalog.CloseCatalogFile();
            EXPECT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), archive, nullptr,
                                                           W("root/backups/f/catalog.acd"), W("catalogs/f/catalog.acd")));
            return archive;
        }
        default: break;
        }
        SaveCatalog(archive, rows);
        return archive;
    }

    // A profile of its own for the kind, whose one item is the source folder (or a plug-in item).
    void NewProfile(const KindCase& c)
    {
        Profile = std::make_unique<TBackupSet>(W(QString("p-%1.xml").arg(int(c.What))), TBackupSet::cmNew);
        ASSERT_TRUE(Profile->LoadProfileData());
        Profile->BackupSetType = bsBackup;
        Profile->BackupFileName = "Daily";
        Profile->SetTargetDir(W("archives"));
        Profile->LogAllFiles = true;
        Profile->RestoreReplaceMode = owmAlways;
        TBackupItem* item = Profile->GetBackupItems()->Add();
        if (c.What == Kind::PluginZip) {
            item->SetBIType(biPlugin);
            item->LinkedWithPlugin = true;
            item->Group = "$_DOCS";
            item->GetAdvancedPluginItemData()->CustomItemStr = "Box";
            TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
            def->ItemType = biPlugin;
            def->PluginLevel = pluginLevel1Adv;
            def->MainDLLName = "plugintest.so";
            StoredRoot = "$_DOCS\\Box";
        } else {
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(WindowsPath(Item()));
            StoredRoot = "$BACKUP\\$C" + QString(Item()).replace('/', '\\');
        }
    }

    // A new profile for the kind, the source, and the kind's archive of it (null on a failure).
    TArchiveItem* ArchiveOfKind(const KindCase& c)
    {
        NewProfile(c);
        if (!HasFatalFailure())
            MakeSource();
        return HasFatalFailure() ? nullptr : MakeArchive(c);
    }

    QStringList Selection(const KindCase& c) const
    {
        if (c.What == Kind::EncryptedPerFile)
            return {"a.txt", "b.txt", "sub\\c.txt"};
        return {Stored("a.txt"), Stored("b.txt"), Stored("sub/c.txt")};
    }
};

TEST_F(RestoreWriterTest, EveryKindThroughLinksSwapsAndAnotherAccountsFolder)
{
    const bool root = ::geteuid() == 0;
    QDir().mkpath(P("root"));
    ASSERT_TRUE(Server.Start("ftpserver.py", testservers::FtpServerArgs(P("root"), "plain", QString(), P("record.log"))));
    // The plug-in maps a file below its item to the same path below the item's folder.
    QDir().mkpath(P("plugins"));
    ASSERT_TRUE(QFile::copy(ZEVB_TEST_PLUGIN, P("plugins/plugintest.so")));
    BackupItemPlugins().SetPluginFolder(W("plugins"));
    BackupItemPlugins().Load();
    qputenv("ZEVB_TESTPLUGIN_MAP", (WindowsPath(Item()) + "\\").toUtf8());
    const mode_t oldUmask = ::umask(077);
    const auto restoreUmask = qScopeGuard([&] {
        ::umask(oldUmask);
        zevb::platform::SetFolderOpenHook({});
        qunsetenv("ZEVB_TESTPLUGIN_MAP");
        BackupItemPlugins().SetPluginFolder({});
        BackupItemPlugins().Load();
    });
    const QList<QPair<const char*, Row>> rows = {
        {"layout link", Row::LayoutLink},
        {"planted link", Row::PlantedLink},
        {"swap at open", Row::SwapAtOpen},
        {"link planted after the check", Row::PlantedAfterTheCheck},
        {"another account's folder", Row::OtherAccount},
        {"the account's link above the item to root's folder", Row::LinkAboveToRootsFolder},
        {"the account's link above the item to a third account's folder", Row::LinkAboveToAThirdAccountsFolder},
        {"the account's link above the item out of its own folder into root's", Row::LinkAboveOutOfTheAccountsFolder},
    };
    for (const KindCase& c : kAllKinds) {
        SCOPED_TRACE(c.Name);
        TArchiveItem* archive = ArchiveOfKind(c);
        ASSERT_NE(archive, nullptr);
        const auto locate = Answer(TZEVBHeadlessJobOwner::promptLocateArchive, W("store"));
        for (const auto& [rowName, row] : rows) {
            SCOPED_TRACE(rowName);
            if (row != Row::LayoutLink && !root)
                continue; // another account's links and folders need root
            // The item's folder as the row finds it.
            QDir(P("real/docs")).removeRecursively();
            QDir(P("real/docs.away")).removeRecursively();
            QDir(P("elsewhere")).removeRecursively();
            QDir().mkpath(P("elsewhere"));
            QDir().mkpath(P("real"));
            zevb::platform::SetFolderOpenHook({});
            bool swapped = false;
            if (row == Row::PlantedLink) {
                QDir().mkpath(P("real/docs"));
                ASSERT_TRUE(QFile::link(P("elsewhere"), P("real/docs/sub")));
                ASSERT_TRUE(Own(P("real/docs/sub"), kOther));
            } else if (row == Row::SwapAtOpen) {
                QDir().mkpath(P("real/docs/sub"));
                const QByteArray watched = QFile::encodeName(P("home/zhome/docs/sub"));
                // At the first open: the folder the restore reaches is the one its files go to.
                zevb::platform::SetFolderOpenHook([&, watched](const QByteArray& folder, bool) {
                    if (swapped || folder != watched)
                        return;
                    swapped = true;
                    QDir().rename(P("real/docs/sub"), P("real/docs.away"));
                    QFile::link(P("elsewhere"), P("real/docs/sub"));
                    Own(P("real/docs/sub"), kOther);
                });
            } else if (row == Row::PlantedAfterTheCheck) {
                // The folder is missing while the restore checks its targets; the link comes
                // when a writer first goes to make it.
                QDir().mkpath(P("real/docs"));
                const QByteArray watched = QFile::encodeName(P("home/zhome/docs/sub"));
                zevb::platform::SetFolderOpenHook([&, watched](const QByteArray& folder, bool create) {
                    if (swapped || !create || folder != watched)
                        return;
                    swapped = true;
                    QFile::link(P("elsewhere"), P("real/docs/sub"));
                    Own(P("real/docs/sub"), kOther);
                });
            } else if (row == Row::OtherAccount) {
                WriteFile(P("real/docs/b.txt"), "old b");
                ::chmod(QFile::encodeName(P("real/docs/b.txt")).constData(), 0640);
                for (const QString& path : {P("real"), P("real/docs"), P("real/docs/b.txt"), P("home/zhome")})
                    ASSERT_TRUE(Own(path, kOther));
            } else if (row == Row::LinkAboveToRootsFolder || row == Row::LinkAboveToAThirdAccountsFolder
                       || row == Row::LinkAboveOutOfTheAccountsFolder) {
                // The account replaced the folder above the item by its own link to a folder of
                // root's or of a third account's, holding files of the item's names.
                QDir(P("theirs")).removeRecursively();
                for (const char* rel : {"a.txt", "b.txt", "sub/c.txt"})
                    WriteFile(P("theirs/docs/") + rel, "theirs");
                if (row == Row::LinkAboveToAThirdAccountsFolder) {
                    for (const char* rel : {"", "/docs", "/docs/a.txt", "/docs/b.txt", "/docs/sub", "/docs/sub/c.txt"})
                        ASSERT_TRUE(Own(P("theirs") + rel, kThird));
                }
                ASSERT_TRUE(QFile::remove(P("home/zhome")));
                // One who knows the rule starts the link in a folder of its own and climbs out.
                const bool climbs = row == Row::LinkAboveOutOfTheAccountsFolder;
                ASSERT_TRUE(QFile::link(climbs ? P("real") + "/../theirs" : P("theirs"), P("home/zhome")));
                ASSERT_TRUE(Own(P("home/zhome"), kOther));
                if (climbs) {
                    ASSERT_TRUE(Own(P("real"), kOther));
                }
            }
            Restore(archive, Selection(c), {locate});
            zevb::platform::SetFolderOpenHook({});
            const std::string log = Job->Log.join('\n').toStdString();
            // Never anything behind a refused link.
            EXPECT_TRUE(ReadTree(P("elsewhere")).isEmpty()) << TreeDiff(ReadTree(P("elsewhere")), {});
            if (row == Row::LinkAboveToRootsFolder || row == Row::LinkAboveToAThirdAccountsFolder
                || row == Row::LinkAboveOutOfTheAccountsFolder) {
                const QMap<QString, QByteArray> theirs{{"docs/a.txt", "theirs"}, {"docs/b.txt", "theirs"},
                                                      {"docs/sub/c.txt", "theirs"}};
                EXPECT_EQ(ReadTree(P("theirs")), theirs) << TreeDiff(ReadTree(P("theirs")), theirs) << "\n" << log;
                EXPECT_EQ(StatOf(P("theirs/docs/a.txt")).st_uid, row == Row::LinkAboveToAThirdAccountsFolder ? kThird : 0u);
                EXPECT_EQ(Job->Result, 1) << log;
                EXPECT_EQ(Job->Failed, 3) << log;
                EXPECT_EQ(Job->Log.filter("Skipped (link in the restore path): ").size(), 3) << log;
                EXPECT_TRUE(Job->Detail.startsWith("Files restored: 0. Entries not restored: 3 (Skipped (link in the restore path))."))
                    << Job->Detail.toStdString() << "\n" << log;
                ASSERT_TRUE(QFile::remove(P("home/zhome")));
                ASSERT_TRUE(QFile::link(P("real"), P("home/zhome")));
                Own(P("real"), 0);
                continue;
            }
            EXPECT_EQ(ReadFile(P("real/docs/a.txt")), "new a") << log;
            EXPECT_EQ(ReadFile(P("real/docs/b.txt")), "new b") << log;
            if (row == Row::LayoutLink || row == Row::OtherAccount) {
                EXPECT_EQ(Job->Result, 0) << log;
                EXPECT_EQ(ReadFile(P("real/docs/sub/c.txt")), "new c") << log;
            } else {
                EXPECT_EQ(Job->Result, 1) << log;
                EXPECT_EQ(Job->Failed, 1) << log;
                EXPECT_TRUE(QFileInfo(P("real/docs/sub")).isSymLink());
                EXPECT_TRUE(Job->Logged("Entries not restored: 1")) << log;
            }
            if (row == Row::PlantedLink || row == Row::SwapAtOpen || row == Row::PlantedAfterTheCheck) {
                EXPECT_TRUE(Job->Logged("Skipped (link in the restore path)")) << log;
                EXPECT_TRUE(Job->Detail.startsWith("Files restored: 2. Entries not restored: 1 (Skipped (link in the restore path))."))
                    << Job->Detail.toStdString();
            }
            if (row == Row::SwapAtOpen || row == Row::PlantedAfterTheCheck) {
                EXPECT_TRUE(swapped);
            }
            if (row != Row::OtherAccount)
                continue;
            // Another account's folder: every file and folder is that account's, readable by it.
            const bool keepsSourceBits = c.What == Kind::Copies;
            const bool recordsNoMode = c.What == Kind::EncryptedPerFile || c.What == Kind::FtpCopies;
            const struct {
                const char* Rel;
                mode_t Mode;
            } expected[] = {
                {"real/docs/a.txt", mode_t(recordsNoMode ? 0600 : 0644)},
                {"real/docs/b.txt", mode_t(keepsSourceBits ? 0664 : recordsNoMode ? 0640 : 0664)},
                {"real/docs/sub", 0700},
                {"real/docs/sub/c.txt", mode_t(recordsNoMode ? 0600 : 0644)},
            };
            for (const auto& e : expected) {
                const struct stat st = StatOf(P(e.Rel));
                EXPECT_EQ(st.st_uid, kOther) << e.Rel;
                EXPECT_EQ(st.st_gid, kOther) << e.Rel;
                EXPECT_EQ(st.st_mode & 07777, e.Mode) << e.Rel;
            }
            for (const QString& path : {P("real"), P("real/docs"), P("home/zhome")})
                Own(path, 0);
        }
    }
}

// Into a folder the user chose, every storage kind stays beneath it: a link that an earlier
// restore left there (the restoring account's own, which the owner test would follow) and that
// climbs out of the folder is never followed; the file below it is refused and counted, the
// others are restored, and nothing appears where the link leads.
TEST_F(RestoreWriterTest, EveryKindStaysBeneathTheChosenFolder)
{
    QDir().mkpath(P("root"));
    ASSERT_TRUE(Server.Start("ftpserver.py", testservers::FtpServerArgs(P("root"), "plain", QString(), P("record.log"))));
    for (const KindCase& c : kAllKinds) {
        if (c.What == Kind::PluginZip)
            continue; // the plug-in puts its files where it maps them, never in a chosen folder
        SCOPED_TRACE(c.Name);
        TArchiveItem* archive = ArchiveOfKind(c);
        ASSERT_NE(archive, nullptr);
        const auto locate = Answer(TZEVBHeadlessJobOwner::promptLocateArchive, W("store"));
        const QString box = P("chosen/box");
        QDir(P("chosen")).removeRecursively();
        QDir().mkpath(box);
        Profile->CustomRestoreFolder = W("chosen/box") + "\\";
        Restore(archive, Selection(c), {locate});
        ASSERT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
        // Where the kind put sub/c.txt: that folder becomes a link out of the restore folder.
        QString sub;
        for (QDirIterator it(box, {"c.txt"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            sub = QFileInfo(it.next()).path();
        ASSERT_FALSE(sub.isEmpty());
        ASSERT_TRUE(QDir(sub).removeRecursively());
        QDir(P("elsewhere")).removeRecursively();
        QDir().mkpath(P("elsewhere"));
        const QString out = QDir(QFileInfo(sub).path()).relativeFilePath(P("elsewhere"));
        ASSERT_TRUE(out.startsWith("../")) << out.toStdString();
        ASSERT_EQ(::symlink(QFile::encodeName(out).constData(), QFile::encodeName(sub).constData()), 0);
        Restore(archive, Selection(c), {locate});
        const std::string log = Job->Log.join('\n').toStdString();
        EXPECT_TRUE(ReadTree(P("elsewhere")).isEmpty()) << TreeDiff(ReadTree(P("elsewhere")), {}) << "\n" << log;
        EXPECT_TRUE(QFileInfo(sub).isSymLink());
        EXPECT_EQ(Job->Result, 1) << log;
        EXPECT_EQ(Job->Failed, 1) << log;
        EXPECT_EQ(Job->Log.filter("Skipped (link in the restore path): ").size(), 1) << log;
        EXPECT_TRUE(Job->Detail.startsWith("Files restored: 2. Entries not restored: 1 (Skipped (link in the restore path))."))
            << Job->Detail.toStdString() << "\n" << log;
    }
}

} // namespace

} // namespace jobs_restore_writer_test
