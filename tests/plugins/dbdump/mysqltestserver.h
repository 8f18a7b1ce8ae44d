// The private MariaDB server of this test binary (one per process, started before the tests)
// and queries through the command-line client.
#pragma once
#include "testservers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <unistd.h>

namespace mysqltest {

inline const QString kUser = QStringLiteral("zevtest");
inline const QString kPassword = QStringLiteral("zevtest-pw");

class MySQLServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ZEVB_NO_LIBRARY_CHILD"))
            return;
        Dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zevmdb-XXXXXX"));
        Server = std::make_unique<testservers::TestServer>();
        // A failure here is not fatal: each test then fails on the missing port rather than
        // being skipped.
        EXPECT_TRUE(Server->Start(QStringLiteral("mariadbserver.py"),
                                 {"--dir", Dir->path() + "/srv", "--user", kUser, "--password", kPassword}, 120000));
        Port = Server->Port;
    }
    void TearDown() override
    {
        // The server shuts down (its pid file goes) before its folder is removed.
        if (Server && Server->Pid() > 0) {
            ::kill(pid_t(Server->Pid()), SIGTERM);
            const QString pidFile = Dir->path() + "/srv/mysqld.pid";
            for (int i = 0; i < 300 && QFile::exists(pidFile); ++i)
                usleep(100000);
        }
        Server.reset();
        Dir.reset();
    }
    static inline int Port = 0;
    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<testservers::TestServer> Server;
};

// Connection settings of a plug-in item for the private server (or a stand-in on port), as its
// test account.
template <class Params>
void PointAtServer(Params& p, int port = MySQLServer::Port, bool password = true)
{
    p.MySQLServer = "127.0.0.1";
    p.MySQLPort = port;
    p.MySQLAccountName = kUser;
    if (password)
        p.SetPassword(kPassword);
}

// A proxy in front of the private server (tests/servers/stallproxy.py): a connection through it
// hangs once its client sends text, and then a line "stalled" is added to mark (when given).
inline bool StartStallProxy(testservers::TestServer& proxy, const QString& text, const QString& mark = QString())
{
    QStringList args{"--to", QString::number(MySQLServer::Port), "--stall-on", text};
    if (!mark.isEmpty())
        args << "--mark" << mark;
    return proxy.Start(QStringLiteral("stallproxy.py"), args);
}

// Statements through the command-line client, read from its input (a batch of any length); their
// output without column names.
inline QString Sql(const QString& query, const QString& database = QString())
{
    QProcess p;
    QStringList args{"--no-defaults", "-h127.0.0.1", "-P" + QString::number(MySQLServer::Port), "-u" + kUser,
                     "-p" + kPassword, "-N", "-B", "--default-character-set=utf8mb4"};
    if (!database.isEmpty())
        args << database;
    p.start(QStringLiteral("mariadb"), args);
    const bool started = p.waitForStarted(60000);
    EXPECT_TRUE(started) << p.errorString().toStdString();
    if (!started)
        return {};
    p.write(query.toUtf8());
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(300000);
    EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << query.left(200).toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QString Checksum(const QString& database, const QString& table)
{
    QString quoted = table;
    quoted.replace('`', "``");
    return Sql("CHECKSUM TABLE `" + QString(database).replace('`', "``") + "`.`" + quoted + "` EXTENDED").section('\t', 1);
}

} // namespace mysqltest
