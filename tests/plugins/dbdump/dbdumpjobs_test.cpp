// The MySQL plug-in in real jobs of the host, found by its shipped definition in the build's
// plug-in folder: a backup stores one dump per table in the archive (read back by unzip), and a
// restore into a server that lost the database creates it and brings every table back.
#include "jobs_backuprun_util.h"
#include "jobs_testutil.h"
#include "mysqlfilenames.h"
#include "mysqltestserver.h"
#include "zevmysqlparams.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"

using namespace jobtest;
using namespace mysqltest;

namespace {

class MySQLJobs : public JobFixture {
protected:
    ControllerHolder Holder;

    void SetUp() override
    {
        JobFixture::SetUp();
        ASSERT_GT(MySQLServer::Port, 0) << "the MariaDB test server did not start";
        BackupItemPlugins().SetPluginFolder(zevb::platform::WindowsPath(ZEVB_PLUGINS_DIR));
        BackupItemPlugins().Load();
        ASSERT_NE(BackupItemPlugins().FindByGroupStr("$_MYSQL"), nullptr);
    }
    void TearDown() override
    {
        BackupItemPlugins().SetPluginFolder({});
        BackupItemPlugins().Load();
        JobFixture::TearDown();
    }
};

TEST_F(MySQLJobs, BackupAndRestoreOfADatabaseThroughTheHost)
{
    const QString database = QString::fromUtf8("job \xC3\xA4 db");
    const QString quotedDb = "`" + database + "`";
    const QStringList tables{"orders", "a/b", "..", "Orders"};
    Sql("DROP DATABASE IF EXISTS " + quotedDb + "; CREATE DATABASE " + quotedDb + " CHARACTER SET utf8mb4");
    QStringList sums;
    for (const QString& t : tables) {
        const QString q = "`" + t + "`";
        Sql("CREATE TABLE " + q + " (id INT PRIMARY KEY, v TEXT)", database);
        Sql("INSERT INTO " + q + " SELECT seq, CONCAT('row ', seq, ';\\n', '" + t + "') FROM seq_1_to_2000", database);
        sums << Checksum(database, t);
    }

    TZEVMySQLParams params;
    params.MySQLServer = "127.0.0.1";
    params.MySQLPort = MySQLServer::Port;
    params.MySQLAccountName = kUser;
    params.SetPassword(kPassword);
    params.MySQLDatabase = database;
    params.GetMySQLTables()->SetItems(tables);

    const QString profile = MakeProfile("p", [&](TBackupSet& set) {
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biPlugin);
        item->Group = "$_MYSQL";
        item->GroupTitle = "MySQL";
        item->LinkedWithPlugin = true;
        item->GetAdvancedPluginItemData()->CustomItemStr = "Shop";
        item->GetAdvancedPluginItemData()->CustomTitle = "MySQL - 127.0.0.1 - " + database;
        item->GetAdvancedPluginItemData()->PluginData = params.GetXML();
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        def->Title = "MySQL database";
        def->ItemStr = "MySQLDatabase";
        def->ItemType = biPlugin;
        def->PluginLevel = pluginLevel2Adv;
        def->MainDLLName = "plugin_dbdump.so";
        set.SetTargetDir(Win("target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        set.ManageVersions = true;
    });
    RealOwner owner;
    ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
    const QString backupLog = owner.TextLog.join('\n');
    ASSERT_EQ(owner.Result, 0) << backupLog.toStdString();
    EXPECT_TRUE(backupLog.contains("[MySQL] Table dump finished orders (2000)")) << backupLog.toStdString();
    EXPECT_FALSE(backupLog.contains(kPassword));

    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItem(0);
    QProcess unzip;
    unzip.start("unzip", {"-Z1", Posix("target/" + archive->FileName)});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList stored;
    for (const QString& name : names)
        if (name.startsWith("$_MYSQL/Shop/") && name.endsWith(".sql"))
            stored << QString(name).replace('/', '\\');
    QStringList expected;
    for (const QString& t : tables)
        expected << "$_MYSQL\\Shop\\" + mysqlfilenames::TableFileName(t);
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(stored, expected) << names.join(' ').toStdString();

    // The server loses the database; the restore creates it again.
    Sql("DROP DATABASE " + quotedDb);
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
    const QString restoreLog = restore.TextLog.join('\n');
    EXPECT_EQ(restore.Result, 0) << restoreLog.toStdString();
    EXPECT_TRUE(restoreLog.contains("[MySQL] Creating database " + database)) << restoreLog.toStdString();
    for (int i = 0; i < tables.size(); ++i)
        EXPECT_EQ(Checksum(database, tables[i]), sums[i]) << tables[i].toStdString();
    Sql("DROP DATABASE " + quotedDb);
}

} // namespace
