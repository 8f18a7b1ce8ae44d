// The plug-in in real jobs: Firefox items of one profile backed up by the host from the plug-in's
// list, the profile folder deleted and restored byte for byte through the restore mapping.
#include "mozfixture.h"
#include "plugins_jobhelper.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"

#include <unistd.h>

namespace jobs_test {

using namespace jobtest;

namespace {

class MozJobs : public PluginJobFixture {
protected:
    void SetUp() override
    {
        PluginJobFixture::SetUp();
        InstallPlugins({{ZEVB_MOZPROFILE, "plugin_mozprofile.so"}});
        ASSERT_EQ(moztest::CopyDefinitions(ZEVB_MOZPROFILE_ZBP_DIR, Posix("plugins")), 9);
        LoadPlugins(Win("plugins"));
        ASSERT_EQ(BackupItemPlugins().Count(), 9);
    }

    static void AddItem(TBackupSet& set, const QString& customItem, const QByteArray& pluginData,
                        const QString& title = "Mozilla Firefox - default")
    {
        TBackupItem* item = AddPluginItem(set, {.Group = "$_MOZFIREFOX",
                                                .GroupTitle = "Mozilla Firefox",
                                                .CustomItem = customItem,
                                                .CustomTitle = title,
                                                .Data = pluginData,
                                                .Title = "Mozilla Firefox",
                                                .ItemStr = "Firefox",
                                                .Library = "plugin_mozprofile.so",
                                                .PartID = "PLUGINPART_FFOX"});
        item->CustomTitle = title;
    }

    static QMap<QString, QByteArray> Tree(const QString& root)
    {
        return FileHashes(root, [](const QString& path) {
            return QFileInfo(path).isSymLink() || path.contains("/link to outside/");
        });
    }
};

TEST_F(MozJobs, BackupDeleteRestore)
{
    moztest::FakeHome home;
    const QString profileFolder = home.MakeFirefox();
    for (int i = 0; i < 300; ++i)
        moztest::WriteFile(profileFolder + QString::fromUtf8("/bookmarkbackups/b%1 \xc3\xa9:x.json").arg(i),
                           QByteArray::number(i * 7919));
    QMap<QString, QByteArray> original = Tree(profileFolder);
    original.remove("Mail/Local Folders/Inbox"); // Firefox offers no mail folders

    const QString profile = MakeProfile("p", [&](TBackupSet& set) {
        AddItem(set, "FfoxAll", "<ZEVMozProfileParams><ProfileName>default</ProfileName></ZEVMozProfileParams>");
        // A second item of the same profile, Bookmarks only.
        QByteArray only = "<ZEVMozProfileParams><ProfileName>default</ProfileName>";
        for (const char* flag : {"MOZSETTINGS", "MOZADDRESSBOOKS", "MOZEXTENSIONS", "MOZCERTIFICATES", "MOZSAVEDPWD",
                                 "MOZSAVEDFORMS", "MOZCOOKIES", "MOZHISTORY", "MOZUNKNOWNFILES"})
            only += QByteArray("<") + flag + ">False</" + flag + ">";
        AddItem(set, "FfoxBm", only + "</ZEVMozProfileParams>", QString::fromUtf8("Bookmarks \xe2\x80\x93 défaut"));
        StoreAsZip(set, Win("target"));
    });
    OneArchiveBackup backup;
    ASSERT_NO_FATAL_FAILURE(BackupToOneArchive(backup, profile));
    auto& [owner, set, archive] = backup;
    // Each item's title in the catalog, keyed group_key, found too by the folder its files lie in.
    ASSERT_TRUE(Holder.Controller->LoadArchiveCatalog(set.get(), archive, true));
    for (const auto& [path, want] : {std::pair<QString, QString>{"$_MOZFIREFOX_FfoxAll\\", "Mozilla Firefox - default"},
                                     {"$_MOZFIREFOX\\FfoxAll\\", "Mozilla Firefox - default"},
                                     {"$_MOZFIREFOX_FfoxBm\\", QString::fromUtf8("Bookmarks \xe2\x80\x93 défaut")},
                                     {"$_MOZFIREFOX\\FfoxBm\\", QString::fromUtf8("Bookmarks \xe2\x80\x93 défaut")},
                                     {"$_MOZFIREFOX\\", ""},
                                     {"$_MOZFIREFOX\\FfoxAll\\MOZBM_Bookmarks\\", ""}}) {
        QString title;
        TBackupSetManager::GetCustomTitle(archive, path, title);
        EXPECT_EQ(title, want) << path.toStdString();
    }
    archive->Catalog()->CloseCatalogFile();
    const QStringList names = UnzipNames(Posix("target/" + archive->FileName));
    // Both items hold the bookmarks database; the link to a folder outside is not followed.
    EXPECT_TRUE(names.contains("$_MOZFIREFOX/FfoxAll/MOZBM_Bookmarks/places.sqlite")) << names.join('\n').toStdString();
    EXPECT_TRUE(names.contains("$_MOZFIREFOX/FfoxBm/MOZBM_Bookmarks/places.sqlite"));
    EXPECT_TRUE(names.contains("$_MOZFIREFOX/FfoxAll/MOZOTHER_Other Files/logins.json"));
    for (const QString& name : names)
        EXPECT_FALSE(name.contains("secret.txt") || name.startsWith("$_MOZFIREFOX/FfoxBm/MOZCK")) << name.toStdString();
    QStringList stored;
    for (const QString& name : names)
        if (name.startsWith("$_MOZFIREFOX/") && !name.endsWith('/'))
            stored << QString(name).replace('/', '\\');

    // Delete the profile folder and restore every stored file.
    ASSERT_TRUE(QDir(profileFolder).removeRecursively());
    archive->RestoreList = stored;
    RealOwner restore;
    ASSERT_TRUE(RunRestoreJob(restore, profile, *set, archive, TempRoot()));
    EXPECT_EQ(restore.Result, 0) << restore.TextLog.join('\n').toStdString();
    const QMap<QString, QByteArray> restored = Tree(profileFolder);
    for (const QString& key : original.keys())
        EXPECT_TRUE(restored.contains(key)) << "missing " << key.toStdString();
    for (const QString& key : restored.keys())
        EXPECT_TRUE(original.contains(key)) << "extra " << key.toStdString();
    EXPECT_TRUE(restored == original);

    // A folder link another account planted in the profile folder: nothing is written where it
    // leads, the rest is restored. (A link of the restoring account's own is its layout, followed;
    // giving the link to another account needs root.)
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir(profileFolder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(profileFolder));
        const QString elsewhere = Posix("elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_TRUE(QFile::link(elsewhere, profileFolder + "/bookmarkbackups"));
        ASSERT_EQ(::lchown(QFile::encodeName(profileFolder + "/bookmarkbackups").constData(), 65534, 65534), 0);
        RealOwner planted;
        ASSERT_TRUE(RunRestoreJob(planted, profile, *set, archive, TempRoot()));
        const QString plantedLog = planted.TextLog.join('\n');
        EXPECT_TRUE(QDir(elsewhere).isEmpty())
            << QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
        EXPECT_TRUE(plantedLog.contains("Skipped (link in the restore path)")) << plantedLog.toStdString();
        EXPECT_TRUE(QFileInfo::exists(profileFolder + "/places.sqlite"));
        ASSERT_TRUE(QFile::remove(profileFolder + "/bookmarkbackups"));
    }

    // Again into a custom folder: the profile folder below its "$C" folder there.
    set->CustomRestoreFolder = Win("custom") + "\\";
    RealOwner custom;
    ASSERT_TRUE(RunRestoreJob(custom, profile, *set, archive, TempRoot()));
    EXPECT_EQ(custom.Result, 0) << custom.TextLog.join('\n').toStdString();
    const QString below = Posix("custom/" + archive->FileName + "/$C" + profileFolder);
    EXPECT_TRUE(Tree(below) == original) << below.toStdString();
}

} // namespace

} // namespace jobs_test
