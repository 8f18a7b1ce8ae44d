// The MySQL plug-in in real jobs of the host, found by its shipped definition in the build's
// plug-in folder: a backup stores one dump per table in the archive (read back by unzip), and a
// restore into a server that lost the database creates it and brings every table back.
#include "mysqlfilenames.h"
#include "mysqltestserver.h"
#include "plugins_jobhelper.h"
#include "zevmysqlparams.h"

#include "jobs/backupthread.h"
#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dbdumpjobs_test {

using namespace jobtest;
using namespace mysqltest;

namespace {

class MySQLJobs : public PluginJobFixture {
protected:
    void SetUp() override
    {
        PluginJobFixture::SetUp();
        ASSERT_GT(MySQLServer::Port, 0) << "the MariaDB test server did not start";
        LoadPlugins(zevb::platform::WindowsPath(ZEVB_PLUGINS_DIR));
        ASSERT_NE(BackupItemPlugins().FindByGroupStr("$_MYSQL"), nullptr);
    }
    // A profile with one MySQL item of these settings, stored as a ZIP in "target".
    QString MySQLProfile(const QString& name, const QString& customItem, const QString& customTitle,
                         const TZEVMySQLParams& params)
    {
        return MakeProfile(name, [&](TBackupSet& set) {
            AddPluginItem(set, {.Group = "$_MYSQL",
                                .GroupTitle = "MySQL",
                                .CustomItem = customItem,
                                .CustomTitle = customTitle,
                                .Data = params.GetXML(),
                                .Title = "MySQL database",
                                .ItemStr = "MySQLDatabase",
                                .Level = pluginLevel2Adv,
                                .Library = "plugin_dbdump.so"});
            StoreAsZip(set, Win("target"));
        });
    }
    void StartFullBackup(const QString& profile, TJobInfo& job, RealOwner& owner)
    {
        TZEVBJobRequest request;
        request.ProfileFile = profile;
        request.JobKind = jkBackup;
        request.TempRoot = TempRoot();
        request.RunBackupType = bkFull;
        StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    }
    // Once the plug-in waits on the server (300 ms more, the job's calls served meanwhile), the
    // job's Stop; how long the job then took to end (a failure when it never did).
    qint64 StopAfterAMoment(TJobInfo& job)
    {
        for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 300;) {
            if (!settle.isValid())
                settle.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (!job.Thread) {
            ADD_FAILURE() << "the job ended before its Stop";
            return -1;
        }
        QElapsedTimer clock;
        clock.start();
        static_cast<TBackupThread*>(job.Thread)->Cancel();
        EXPECT_TRUE(WaitForJob(job, 60000));
        return clock.elapsed();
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
    PointAtServer(params);
    params.MySQLDatabase = database;
    params.GetMySQLTables()->SetItems(tables);

    const QString profile = MySQLProfile("p", "Shop", "MySQL - 127.0.0.1 - " + database, params);
    OneArchiveBackup backup;
    ASSERT_NO_FATAL_FAILURE(BackupToOneArchive(backup, profile));
    auto& [owner, set, archive] = backup;
    const QString backupLog = owner.TextLog.join('\n');
    EXPECT_TRUE(backupLog.contains("[MySQL] Table dump finished orders (2000)")) << backupLog.toStdString();
    EXPECT_FALSE(backupLog.contains(kPassword));

    const QStringList names = UnzipNames(Posix("target/" + archive->FileName));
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
    RealOwner restore;
    ASSERT_TRUE(RunRestoreJob(restore, profile, *set, archive, TempRoot()));
    const QString restoreLog = restore.TextLog.join('\n');
    EXPECT_EQ(restore.Result, 0) << restoreLog.toStdString();
    EXPECT_TRUE(restoreLog.contains("[MySQL] Creating database " + database)) << restoreLog.toStdString();
    for (int i = 0; i < tables.size(); ++i)
        EXPECT_EQ(Checksum(database, tables[i]), sums[i]) << tables[i].toStdString();
    Sql("DROP DATABASE " + quotedDb);
}

// A backup whose server takes the connection and never greets: the job's Stop ends the plug-in's
// connect within a second or two, not at the connect's time-out (30 s).
TEST_F(MySQLJobs, StopDuringTheConnectToASilentServerEndsTheJobAtOnce)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TZEVMySQLParams params;
    PointAtServer(params, ntohs(address.sin_port), false);
    params.MySQLDatabase = "never";
    params.GetMySQLTables()->SetItems({"t"});
    const QString profile = MySQLProfile("silent", "Silent", "MySQL - silent", params);
    RealOwner owner;
    TJobInfo job;
    StartFullBackup(profile, job, owner);
    // The plug-in's connection waits in the listener's backlog (the job's calls to its owner are
    // served meanwhile).
    QElapsedTimer waited;
    waited.start();
    pollfd pending{listener, POLLIN, 0};
    while (::poll(&pending, 1, 20) == 0 && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(pending.revents & POLLIN) << "the plug-in never connected";
    EXPECT_LT(StopAfterAMoment(job), 10000) << "the job waited for the connect's 30 s time-out";
    EXPECT_TRUE(owner.TextLog.join('\n').contains("[MySQL] Cannot connect to MySQL server 127.0.0.1"))
        << owner.TextLog.join('\n').toStdString();
    ::close(listener);
}

// A backup of all tables whose server takes the login and then hangs on the table listing (a proxy
// in front of the private server): the job's Stop ends the listing at once, not at the read
// time-out, and the log says it was aborted.
TEST_F(MySQLJobs, StopDuringTheTableListingEndsTheJobAtOnce)
{
    Sql("DROP DATABASE IF EXISTS stalljob; CREATE DATABASE stalljob");
    Sql("CREATE TABLE t (a INT)", "stalljob");
    testservers::TestServer proxy;
    const QString mark = Posix("stalled");
    ASSERT_TRUE(StartStallProxy(proxy, "SHOW FULL TABLES", mark));
    TZEVMySQLParams params;
    PointAtServer(params, proxy.Port);
    params.MySQLDatabase = "stalljob";
    params.AllTables = true;
    const QString profile = MySQLProfile("stall", "Stall", "MySQL - stall", params);
    RealOwner owner;
    TJobInfo job;
    StartFullBackup(profile, job, owner);
    // The plug-in's listing waits on the proxy (the job's calls to its owner are served meanwhile).
    const auto stalled = [&] {
        QFile f(mark);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "stalled\n";
    };
    QElapsedTimer waited;
    waited.start();
    while (!stalled() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(stalled()) << "the plug-in never listed the tables";
    const qint64 stopped = StopAfterAMoment(job);
    const QString log = owner.TextLog.join('\n');
    EXPECT_GE(stopped, 0) << log.toStdString();
    EXPECT_LT(stopped, 10000) << "the job waited for the listing's 30 s time-out";
    EXPECT_TRUE(log.contains("[MySQL] Operation aborted")) << log.toStdString();
    EXPECT_FALSE(log.contains("Table list updated")) << log.toStdString();
    Sql("DROP DATABASE stalljob");
}

TEST_F(MySQLJobs, ARestoreConnectsWithTheProfilesOwnItemAndAsksBeforeTheArchivesServer)
{
    Sql("DROP DATABASE IF EXISTS sjob; DROP DATABASE IF EXISTS sjob2; CREATE DATABASE sjob");
    Sql("CREATE TABLE orders (id INT PRIMARY KEY, v TEXT); INSERT INTO orders SELECT seq, 'o' FROM seq_1_to_50", "sjob");
    const QString sum = Checksum("sjob", "orders");
    TZEVMySQLParams params;
    PointAtServer(params);
    params.MySQLDatabase = "sjob";
    params.GetMySQLTables()->SetItems({"orders"});
    const QString profile = MySQLProfile("p", "Shop", "MySQL - 127.0.0.1 - sjob", params);
    OneArchiveBackup backup;
    ASSERT_NO_FATAL_FAILURE(BackupToOneArchive(backup, profile));
    auto& [owner, set, archive] = backup;
    archive->RestoreList = {"$_MYSQL\\Shop\\" + mysqlfilenames::TableFileName("orders")};
    Sql("DROP DATABASE sjob");
    TBackupItem* item = set->GetBackupItems()->GetItem(0);

    // The profile's item now names another database: the restore goes there, with its password.
    params.MySQLDatabase = "sjob2";
    item->GetAdvancedPluginItemData()->PluginData = params.GetXML();
    {
        RealOwner restore;
        ASSERT_TRUE(RunRestoreJob(restore, profile, *set, archive, TempRoot()));
        const QString log = restore.TextLog.join('\n');
        EXPECT_EQ(restore.Result, 0) << log.toStdString();
        EXPECT_TRUE(log.contains("[MySQL] Restoring MySQL database sjob2@127.0.0.1")) << log.toStdString();
        EXPECT_EQ(Checksum("sjob2", "orders"), sum);
        EXPECT_EQ(Sql("SHOW DATABASES LIKE 'sjob'"), "");
        // The archive's copy of the profile keeps no plug-in password.
        ASSERT_EQ(Holder.Controller->LoadArchiveCatalog(set.get(), archive, true), 1);
        ASSERT_TRUE(archive->Catalog()->ExtractBlob("PROFILEDATA", Win("cbs.prd")));
        TBackupSet copy(Win("cbs.xml"), -1);
        ASSERT_TRUE(copy.LoadProfileData());
        ASSERT_GT(copy.GetBackupItems()->Count(), 0);
        const QByteArray stored = copy.GetBackupItems()->GetItem(0)->GetAdvancedPluginItemData()->PluginData;
        EXPECT_TRUE(stored.contains("<MySQLServer>127.0.0.1</MySQLServer>")) << stored.toStdString();
        EXPECT_TRUE(stored.contains("<MySQLPasswordEnc></MySQLPasswordEnc>")) << stored.toStdString();
        EXPECT_FALSE(stored.contains(params.MySQLPasswordEnc)) << stored.toStdString();
    }

    // The profile has no such item: the archive's server only after a yes, showing the server.
    item->GetAdvancedPluginItemData()->CustomItemStr = "Other";
    struct Case {
        const char* name;
        bool yes;
    } cases[] = {{"no answer", false}, {"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealOwner restore;
        if (c.yes) {
            TZEVBHeadlessJobOwner::TAnswer yes;
            yes.Prompt = TZEVBHeadlessJobOwner::promptConfirm;
            restore.QueueAnswer(yes);
        }
        ASSERT_TRUE(RunRestoreJob(restore, profile, *set, archive, TempRoot()));
        const QString log = restore.TextLog.join('\n');
        const QStringList asked = restore.Calls().filter("ConfirmRestoreTarget");
        ASSERT_EQ(asked.size(), 1) << restore.Calls().join('\n').toStdString();
        EXPECT_TRUE(asked[0].contains("127.0.0.1:" + QString::number(MySQLServer::Port))) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains("\"sjob\"")) << asked[0].toStdString();
        EXPECT_NE(restore.Result, 0) << log.toStdString();
        if (c.yes) {
            // Asked and agreed: it tries, without the password the archive no longer holds.
            EXPECT_TRUE(log.contains("[MySQL] Restoring MySQL database sjob@127.0.0.1")) << log.toStdString();
            EXPECT_TRUE(log.contains("[MySQL] Cannot connect to MySQL server 127.0.0.1")) << log.toStdString();
        } else {
            EXPECT_TRUE(log.contains("the server named by the archive was not confirmed")) << log.toStdString();
            EXPECT_FALSE(log.contains("Restoring MySQL database")) << log.toStdString();
        }
        EXPECT_EQ(Sql("SHOW DATABASES LIKE 'sjob'"), "");
    }
    Sql("DROP DATABASE sjob2");
}

} // namespace

} // namespace dbdumpjobs_test
