// The plug-in in real jobs: Firefox items of one profile backed up by the host from the plug-in's
// list, the profile folder deleted and restored byte for byte through the restore mapping.
#include "mozfixture.h"
#include "plugins_jobhelper.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"

using namespace jobtest;

namespace {

class MozJobs : public PluginJobFixture {
protected:
    void SetUp() override
    {
        PluginJobFixture::SetUp();
        InstallPlugins({{ZEVB_MOZPROFILE, "plugin_mozprofile.so"}, {ZEVB_MOZPROFILE_ZBP, "plugin_mozprofile.zbp"}});
        ASSERT_EQ(BackupItemPlugins().Count(), 1);
    }

    static void AddItem(TBackupSet& set, const QString& customItem, const QByteArray& pluginData)
    {
        AddPluginItem(set, {.Group = "$_MOZPROFILE",
                            .GroupTitle = "Mozilla Profiles",
                            .CustomItem = customItem,
                            .CustomTitle = "Mozilla Firefox - default",
                            .Data = pluginData,
                            .Title = "Mozilla Firefox",
                            .ItemStr = "Firefox",
                            .Library = "plugin_mozprofile.so",
                            .PartID = "PLUGINPART_FFOX"});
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
        AddItem(set, "FfoxBm", only + "</ZEVMozProfileParams>");
        StoreAsZip(set, Win("target"));
    });
    OneArchiveBackup backup;
    ASSERT_NO_FATAL_FAILURE(BackupToOneArchive(backup, profile));
    auto& [owner, set, archive] = backup;
    const QStringList names = UnzipNames(Posix("target/" + archive->FileName));
    // Both items hold the bookmarks database; the link to a folder outside is not followed.
    EXPECT_TRUE(names.contains("$_MOZPROFILE/FfoxAll/MOZBM_Bookmarks/places.sqlite")) << names.join('\n').toStdString();
    EXPECT_TRUE(names.contains("$_MOZPROFILE/FfoxBm/MOZBM_Bookmarks/places.sqlite"));
    EXPECT_TRUE(names.contains("$_MOZPROFILE/FfoxAll/MOZOTHER_Other Files/logins.json"));
    for (const QString& name : names)
        EXPECT_FALSE(name.contains("secret.txt") || name.startsWith("$_MOZPROFILE/FfoxBm/MOZCK")) << name.toStdString();
    QStringList stored;
    for (const QString& name : names)
        if (name.startsWith("$_MOZPROFILE/") && !name.endsWith('/'))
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

    // Again into a custom folder: the profile folder below its "$C" folder there.
    set->CustomRestoreFolder = Win("custom") + "\\";
    RealOwner custom;
    ASSERT_TRUE(RunRestoreJob(custom, profile, *set, archive, TempRoot()));
    EXPECT_EQ(custom.Result, 0) << custom.TextLog.join('\n').toStdString();
    const QString below = Posix("custom/" + archive->FileName + "/$C" + profileFolder);
    EXPECT_TRUE(Tree(below) == original) << below.toStdString();
}

} // namespace
