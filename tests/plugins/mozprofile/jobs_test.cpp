// The plug-in in real jobs: Firefox items of one profile backed up by the host from the plug-in's
// list, the profile folder deleted and restored byte for byte through the restore mapping.
#include "jobs_backuprun_util.h"
#include "jobs_testutil.h"
#include "mozfixture.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

using namespace jobtest;

namespace {

class MozJobs : public JobFixture {
protected:
    ControllerHolder Holder;

    void SetUp() override
    {
        JobFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(Posix("plugins")));
        ASSERT_TRUE(QFile::copy(ZEVB_MOZPROFILE, Posix("plugins/plugin_mozprofile.so")));
        ASSERT_EQ(moztest::CopyDefinitions(ZEVB_MOZPROFILE_ZBP_DIR, Posix("plugins")), 9);
        BackupItemPlugins().SetPluginFolder(Win("plugins"));
        BackupItemPlugins().Load();
        ASSERT_EQ(BackupItemPlugins().Count(), 9);
    }
    void TearDown() override
    {
        BackupItemPlugins().SetPluginFolder({});
        BackupItemPlugins().Load();
        JobFixture::TearDown();
    }

    static void AddItem(TBackupSet& set, const QString& customItem, const QByteArray& pluginData,
                        const QString& title = "Mozilla Firefox - default")
    {
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biPlugin);
        item->Group = "$_MOZFIREFOX";
        item->GroupTitle = "Mozilla Firefox";
        item->LinkedWithPlugin = true;
        TZEVAdvancedPluginItemData* data = item->GetAdvancedPluginItemData();
        data->CustomItemStr = customItem;
        data->CustomTitle = title;
        item->CustomTitle = title;
        data->PluginPartID = "PLUGINPART_FFOX";
        data->PluginData = pluginData;
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        def->Title = "Mozilla Firefox";
        def->ItemStr = "Firefox";
        def->ItemType = biPlugin;
        def->PluginLevel = pluginLevel1Adv;
        def->MainDLLName = "plugin_mozprofile.so";
        def->MainDLLPartID = "PLUGINPART_FFOX";
    }

    static QMap<QString, QByteArray> Tree(const QString& root)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).isSymLink() || path.contains("/link to outside/"))
                continue;
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            files.insert(QDir(root).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
        }
        return files;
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
        set.SetTargetDir(Win("target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        set.ManageVersions = true;
    });
    RealOwner owner;
    ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
    ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();

    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItem(0);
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
    QProcess unzip;
    unzip.start("unzip", {"-Z1", Posix("target/" + archive->FileName)});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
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
    ASSERT_TRUE(set->SaveProfile());
    RealOwner restore;
    TZEVBJobRequest request;
    request.ProfileFile = profile;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.TempRoot = TempRoot();
    request.OwnerProfile = set.get();
    TJobInfo info;
    StartBackupJob(request, info, restore, [] { return new TBackupThread; });
    ASSERT_TRUE(WaitForJob(info, 600000));
    EXPECT_EQ(restore.Result, 0) << restore.TextLog.join('\n').toStdString();
    const QMap<QString, QByteArray> restored = Tree(profileFolder);
    for (const QString& key : original.keys())
        EXPECT_TRUE(restored.contains(key)) << "missing " << key.toStdString();
    for (const QString& key : restored.keys())
        EXPECT_TRUE(original.contains(key)) << "extra " << key.toStdString();
    EXPECT_TRUE(restored == original);

    // Again into a custom folder: the profile folder below its "$C" folder there.
    set->CustomRestoreFolder = Win("custom") + "\\";
    ASSERT_TRUE(set->SaveProfile());
    RealOwner custom;
    TJobInfo customInfo;
    StartBackupJob(request, customInfo, custom, [] { return new TBackupThread; });
    ASSERT_TRUE(WaitForJob(customInfo, 600000));
    EXPECT_EQ(custom.Result, 0) << custom.TextLog.join('\n').toStdString();
    const QString below = Posix("custom/" + archive->FileName + "/$C" + profileFolder);
    EXPECT_TRUE(Tree(below) == original) << below.toStdString();
}

} // namespace
