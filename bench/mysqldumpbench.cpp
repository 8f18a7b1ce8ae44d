// Dump speed of the MySQL dump library next to mariadb-dump on the same database of the private
// test server (tests/servers/mariadbserver.py).
//
//   mysqldumpbench [--tables N] [--rows N] [--runs N]
//       Starts the server, fills database "bench" (N tables of N rows: numbers, texts, a blob, a
//       date, NULLs), then dumps the whole database RUNS times each way, alternating: with the
//       library (every table into one file, as the plug-in does) and with mariadb-dump (the same
//       options: drop, lock, complete and extended inserts, blobs in hex). Checks that both
//       dumps hold every row and prints min/median seconds, MB/s of the dump file and the
//       median ratio.
//       Exits 1 when a dump fails.
//   mysqldumpbench --serve [--tables N] [--rows N]
//       Starts and fills the server, prints its port and waits until standard input closes: for
//       timing whole processes by hand against it.
//   mysqldumpbench --dump PORT FILE
//       One whole-database dump of "bench" with the library into FILE (a process to time).
#include "mysqlbackup.h"
#include "platform/paths.h"

#include "benchspawn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("zevbench");
const QString kPassword = QStringLiteral("zevbench-pw");
const QString kDatabase = QStringLiteral("bench");

struct Server {
    QProcess Process;
    QString Folder;
    int Port = 0;
    bool Start(const QString& folder)
    {
        Folder = folder;
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.start("/usr/bin/python3", {QStringLiteral(ZEVB_SOURCE_DIR "/tests/servers/mariadbserver.py"), "--dir",
                                           folder, "--user", kUser, "--password", kPassword});
        if (!Process.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (!Process.canReadLine() && t.elapsed() < 180000 && Process.state() == QProcess::Running)
            Process.waitForReadyRead(1000);
        Port = Process.readLine().trimmed().toInt();
        return Port > 0;
    }
    ~Server()
    {
        if (Process.state() != QProcess::Running)
            return;
        ::kill(pid_t(Process.processId()), SIGTERM);
        // The data folder goes only after the server has shut down.
        const QString pidFile = Folder + "/mysqld.pid";
        for (int i = 0; i < 300 && QFile::exists(pidFile); ++i)
            usleep(100000);
        Process.waitForFinished(30000);
    }
};

QStringList ClientArgs(int port)
{
    return {"--no-defaults", "-h127.0.0.1", "-P" + QString::number(port), "-u" + kUser, "-p" + kPassword};
}

bool Sql(int port, const QString& query, QString* output = nullptr)
{
    QProcess p;
    p.start("mariadb", ClientArgs(port) + QStringList{"-N", "-B", "-e", query});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "mariadb: %s\n", p.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
}

bool Fill(int port, int tables, int rows)
{
    if (!Sql(port, "DROP DATABASE IF EXISTS bench; CREATE DATABASE bench CHARACTER SET utf8mb4"))
        return false;
    for (int t = 0; t < tables; ++t) {
        const QString name = QStringLiteral("bench.t%1").arg(t);
        const QString sql =
            QString::fromUtf8("USE bench; CREATE TABLE %1 (id INT PRIMARY KEY, n BIGINT, d DECIMAL(12,3), f DOUBLE, s VARCHAR(100),"
                           " txt TEXT, b BLOB, dt DATETIME, maybe VARCHAR(20)) ENGINE=InnoDB;"
                           " INSERT INTO %1 SELECT seq, seq * 7919, seq / 7, seq * 1.5e10, CONCAT('name '' ', seq),"
                           " REPEAT(CONCAT('text\\n', seq, ' \\\\ '), 1 + seq % 20), UNHEX(SHA2(seq, 256)),"
                           " '2026-01-01' + INTERVAL seq SECOND, IF(seq % 3 = 0, NULL, 'caf\xC3\xA9')"
                           " FROM seq_1_to_%2")
                .arg(name)
                .arg(rows);
        if (!Sql(port, sql))
            return false;
    }
    return true;
}

// The whole database with the library, every table into one file; the rows dumped, -1 on failure.
qint64 LibraryDump(int port, const QString& file)
{
    QFile::remove(file);
    TMySQLBackUp dump;
    dump.Host = QStringLiteral("127.0.0.1");
    dump.Port = port;
    dump.User = kUser;
    dump.Password = kPassword;
    dump.Database = kDatabase;
    dump.BackFileName = zevb::platform::WindowsPath(file);
    dump.LogFileOpt = false;
    dump.MultiTbOpt = true;
    QString failure;
    dump.OnActionError = [&](TMySQLBackUp*, const QString& text) { failure = text; };
    dump.OnMyDataError = [&](TMySQLBackUp*, const TMyErrRec& e) { failure = e.Message; };
    dump.Connect();
    if (!dump.Connected() || dump.GetTables(kDatabase) <= 0) {
        std::fprintf(stderr, "library: %s\n", qPrintable(failure));
        return -1;
    }
    qint64 rows = 0;
    for (const QString& table : dump.Tables()) {
        if (!dump.BackUpTable(table)) {
            std::fprintf(stderr, "library: %s: %s\n", qPrintable(table), qPrintable(failure));
            return -1;
        }
        rows += dump.BackUpRecords();
    }
    dump.Disconnect();
    return rows;
}

QStringList PeerCommand(int port, const QString& file)
{
    return QStringList{"mariadb-dump"} + ClientArgs(port)
           + QStringList{"--add-drop-table", "--lock-tables", "--complete-insert", "--extended-insert",
                         "--hex-blob",
                         "--result-file=" + file, kDatabase};
}

// Rows in a dump file: the value groups of its INSERT statements, whether each row has a line
// of its own or the rows of a statement share one ("VALUES (1,...),(2,...)"). Row ids are plain
// numbers and texts hold no line breaks, so a group start is unambiguous.
qint64 RowsInDump(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression start(QStringLiteral("(?:VALUES \\(|\\),\\(|^\\()\\d+,"));
    qint64 rows = 0;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine());
        for (auto it = start.globalMatch(line); it.hasNext(); it.next())
            ++rows;
    }
    return rows;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

int Usage()
{
    std::fprintf(stderr, "usage: mysqldumpbench [--tables N] [--rows N] [--runs N]\n"
                         "       mysqldumpbench --serve [--tables N] [--rows N]\n"
                         "       mysqldumpbench --dump PORT FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TMySQLBackUp::LibraryFolder = QStringLiteral(ZEVB_PLUGINS_DIR);
    const QStringList args = app.arguments();
    int tables = 8, rows = 50000, runs = 5;
    bool serve = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--dump" && i + 2 < args.size())
            return LibraryDump(args[i + 1].toInt(), args[i + 2]) >= 0 ? 0 : 1;
        if (args[i] == "--serve")
            serve = true;
        else if (args[i] == "--tables" && i + 1 < args.size())
            tables = args[++i].toInt();
        else if (args[i] == "--rows" && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else
            return Usage();
    }
    if (tables < 1 || rows < 1 || runs < 1)
        return Usage();

    QTemporaryDir dir(QDir::tempPath() + "/zevmdbbench-XXXXXX");
    // The port the script picked may be taken by another process before the server binds it.
    std::unique_ptr<Server> server;
    for (int attempt = 0; attempt < 3 && !(server && server->Port > 0); ++attempt) {
        server = std::make_unique<Server>();
        server->Start(dir.path() + QStringLiteral("/srv%1").arg(attempt));
    }
    if (server->Port <= 0) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    const int port = server->Port;
    if (!Fill(port, tables, rows))
        return 1;
    if (serve) {
        std::printf("%d\n", port);
        std::fflush(stdout);
        char buffer[256];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }

    const qint64 expected = qint64(tables) * rows;
    const QString ours = dir.path() + "/ours.sql", peer = dir.path() + "/peer.sql";
    std::vector<double> ourTimes, peerTimes, ratios;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const qint64 dumped = LibraryDump(port, ours);
        const double ourSeconds = double(t.nsecsElapsed()) / 1e9;
        if (dumped != expected || RowsInDump(ours) != expected) {
            std::fprintf(stderr, "library dump: %lld rows reported, %lld in the file, %lld expected\n",
                         static_cast<long long>(dumped), static_cast<long long>(RowsInDump(ours)),
                         static_cast<long long>(expected));
            ++failures;
        }
        double peerSeconds = 0, peak = 0;
        QFile::remove(peer);
        if (!zevbench::Spawn(PeerCommand(port, peer), peerSeconds, peak) || RowsInDump(peer) != expected) {
            std::fprintf(stderr, "mariadb-dump failed or lost rows\n");
            ++failures;
        }
        ourTimes.push_back(ourSeconds);
        peerTimes.push_back(peerSeconds);
        ratios.push_back(peerSeconds > 0 ? ourSeconds / peerSeconds : 0);
    }
    const double ourMb = double(QFileInfo(ours).size()) / (1024.0 * 1024.0);
    const double peerMb = double(QFileInfo(peer).size()) / (1024.0 * 1024.0);
    std::printf("%d tables x %d rows, %d runs\n", tables, rows, runs);
    std::printf("%-14s %9s %9s %9s %9s\n", "dumper", "min s", "median s", "file MB", "MB/s");
    std::printf("%-14s %9.3f %9.3f %9.1f %9.1f\n", "library", *std::min_element(ourTimes.begin(), ourTimes.end()),
                Median(ourTimes), ourMb, ourMb / Median(ourTimes));
    std::printf("%-14s %9.3f %9.3f %9.1f %9.1f\n", "mariadb-dump", *std::min_element(peerTimes.begin(), peerTimes.end()),
                Median(peerTimes), peerMb, peerMb / Median(peerTimes));
    std::printf("median ratio library/mariadb-dump: %.2f\n", Median(ratios));
    return failures ? 1 : 0;
}
