// The dump component and library against a private MariaDB server: round trips of every column
// kind under each dump option, the dump file's reader, logs, failures and two threads at once.
#include "mysqlbackup.h"
#include "platform/paths.h"
#include "mysqltestserver.h"

#include <QRegularExpression>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mysqlbackup_test {

using zevb::platform::WindowsPath;

using namespace mysqltest;

namespace {

struct Component : TZEVMySQL {
    Component(const QString& database = QStringLiteral("zt"))
    {
        Host = QStringLiteral("127.0.0.1");
        Port = MySQLServer::Port;
        User = kUser;
        Password = kPassword;
        Database = database;
        OnActionError = [this](TMySQLBackUp*, const QString& text) { ActionErrors << text; };
        OnMyDataError = [this](TMySQLBackUp*, const TMyErrRec& e) { DataErrors << e.Message; };
    }
    QStringList ActionErrors;
    QStringList DataErrors;
};

class MySQLDump : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TMySQLBackUp::LibraryFolder = QStringLiteral(ZEVB_PLUGINS_DIR); }
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_GT(MySQLServer::Port, 0) << "the MariaDB test server did not start";
        Sql("DROP DATABASE IF EXISTS zt; CREATE DATABASE zt CHARACTER SET utf8mb4");
    }
    QString File(const QString& name) const { return WindowsPath(Dir.filePath(name)); }
    QTemporaryDir Dir;
};

const char kKinds[] =
    "CREATE TABLE `%1` (id INT PRIMARY KEY, s VARCHAR(200), t TEXT, b BLOB, vb VARBINARY(16), bits BIT(10),"
    " d DECIMAL(12,3), f DOUBLE, dt DATETIME, j VARCHAR(10) DEFAULT 'a;', l1 VARCHAR(10) CHARACTER SET latin1,"
    " g INT AS (id * 2) VIRTUAL)";
const char kRows[] =
    "INSERT INTO `%1` (id, s, t, b, vb, bits, d, f, dt, l1) VALUES"
    " (1, 'it''s \"quoted\"', 'back\\\\slash\\nnew line\\r\\ncr lf', 0x00FF00FF, X'', b'1010101010', 12.5, 1e300,"
    "  '2026-12-14 06:00:00', 'caf\xC3\xA9'),"
    " (2, 'ends with;', 'line;\\nnext;', '', 0xFF, b'0', -0.001, -2.5, NULL, NULL),"
    " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (4, '\xF0\x9F\x98\x80 emoji', '\xE6\x97\xA5\xE6\x9C\xAC', 0x3B0A, NULL, b'1111111111', 0, 0, '1999-01-01', 'x')";

void MakeKinds(const QString& table)
{
    Sql(QString::fromLatin1(kKinds).arg(QString(table).replace('`', "``")), "zt");
    Sql(QString::fromUtf8(kRows).arg(QString(table).replace('`', "``")), "zt");
}

TEST_F(MySQLDump, EveryColumnKindRoundTripsUnderEachOption)
{
    struct Case {
        const char* name;
        bool drop, lock, c, t, extended;
    } cases[] = {
        {"defaults", true, true, true, false, true},
        {"one insert per row", true, true, true, false, false},
        {"no column lists", true, true, false, false, true},
        {"no locks, no drop", false, false, true, false, true},
        {"rows only", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DROP TABLE IF EXISTS kinds", "zt");
        MakeKinds("kinds");
        const QString before = Checksum("zt", "kinds");
        Component db;
        db.Connect();
        ASSERT_TRUE(db.Connected()) << db.DataErrors.join(' ').toStdString();
        EXPECT_TRUE(db.Databases().contains("zt"));
        db.DropOpt = c.drop;
        db.LockOpt = c.lock;
        db.cOption = c.c;
        db.tOption = c.t;
        db.ExtInsOpt = c.extended;
        db.MultiTbOpt = false;
        db.BackFileName = File("kinds.sql");
        ASSERT_TRUE(db.BackUpTable("kinds")) << db.ActionErrors.join(' ').toStdString();
        EXPECT_EQ(db.BackUpRecords(), 4);
        if (c.t)
            Sql("TRUNCATE TABLE kinds", "zt");
        else
            Sql("DROP TABLE kinds", "zt");
        db.RestoreFileName = db.BackFileName;
        EXPECT_GT(db.Restore(), 0) << db.DataErrors.join(' ').toStdString();
        EXPECT_EQ(Checksum("zt", "kinds"), before);
        EXPECT_EQ(Sql("SELECT HEX(b), HEX(vb), bits + 0, l1 FROM kinds WHERE id = 1", "zt"),
                  QString::fromUtf8("00FF00FF\t\t682\tcaf\xC3\xA9"));
        EXPECT_EQ(Sql("SELECT g FROM kinds WHERE id = 4", "zt"), "8");
    }
}

TEST_F(MySQLDump, ADatabaseInOneFileRestoresThroughTheCommandLineClientToo)
{
    const QStringList tables{"kinds", "a/b", "..", "we`ird;name"};
    for (const QString& t : tables)
        MakeKinds(t);
    Sql("CREATE VIEW v AS SELECT id FROM kinds", "zt");
    QStringList sums;
    for (const QString& t : tables)
        sums << Checksum("zt", t);

    Component db;
    db.Connect();
    ASSERT_TRUE(db.Connected());
    ASSERT_EQ(db.GetTables("zt"), 4) << "base tables only";
    EXPECT_EQ(QSet<QString>(db.Tables().begin(), db.Tables().end()), QSet<QString>(tables.begin(), tables.end()));
    db.BackFileName = File("database.sql");
    for (const QString& t : db.Tables())
        ASSERT_TRUE(db.BackUpTable(t)) << t.toStdString();

    // The command-line client reads what was written.
    Sql("DROP DATABASE zt; CREATE DATABASE zt2");
    QProcess client;
    client.setStandardInputFile(Dir.filePath("database.sql"));
    client.start("mariadb", {"--no-defaults", "-h127.0.0.1", "-P" + QString::number(MySQLServer::Port), "-u" + kUser,
                             "-p" + kPassword, "zt2"});
    ASSERT_TRUE(client.waitForFinished(60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    for (int i = 0; i < tables.size(); ++i)
        EXPECT_EQ(Checksum("zt2", tables[i]), sums[i]) << tables[i].toStdString();

    // And the component restores it into yet another database.
    Sql("CREATE DATABASE zt3");
    Component other(QStringLiteral("zt3"));
    other.Connect();
    other.RestoreFileName = File("database.sql");
    EXPECT_GT(other.Restore(), 0);
    for (int i = 0; i < tables.size(); ++i)
        EXPECT_EQ(Checksum("zt3", tables[i]), sums[i]) << tables[i].toStdString();
    Sql("DROP DATABASE zt2; DROP DATABASE zt3");
}

// Names with line breaks, ";" and "#" (columns and indexes) and values with quotes and
// backslashes come back, in one file, from a server whose default mode has no backslash escapes
// or that shows table definitions without quoted names too; the command-line client reads the
// same file.
TEST_F(MySQLDump, AnyNameRoundTripsUnderEitherQuotingMode)
{
    const QString odd = "CREATE TABLE odd (id INT PRIMARY KEY, `c;\n#x` VARCHAR(20), v TEXT,"
                        " KEY `i\nj;` (v(10)), UNIQUE KEY `k;\n# x` (`c;\n#x`))";
    const QString oddRows = "INSERT INTO odd VALUES (1, 'a;\\\\b', 'it''s;\\n#next\\\\'), (2, '\\\\', ';')";
    const QString oldMode = Sql("SELECT @@GLOBAL.sql_mode");
    const struct {
        QString mode;
        bool quoteNames; // the server's default of sql_quote_show_create
    } settings[] = {{oldMode, true}, {oldMode + ",NO_BACKSLASH_ESCAPES", true}, {oldMode, false}};
    for (const auto& [mode, quoteNames] : settings) {
        SCOPED_TRACE(mode.toStdString() + (quoteNames ? "" : ", names unquoted"));
        Sql("SET GLOBAL sql_mode = ''");
        Sql("DROP TABLE IF EXISTS odd, kinds", "zt");
        Sql(odd, "zt");
        Sql(oddRows, "zt");
        MakeKinds("kinds");
        const QString sums = Checksum("zt", "odd") + Checksum("zt", "kinds");
        const QString structure = Sql("SHOW CREATE TABLE odd", "zt");
        Sql("SET GLOBAL sql_mode = '" + mode + "'; SET GLOBAL sql_quote_show_create = " + (quoteNames ? "1" : "0"));
        Component db;
        db.Connect();
        ASSERT_TRUE(db.Connected());
        db.BackFileName = File("odd.sql");
        QFile::remove(Dir.filePath("odd.sql"));
        const bool dumped = db.BackUpTable("odd") && db.BackUpTable("kinds");
        Sql("SET GLOBAL sql_quote_show_create = 1");
        ASSERT_TRUE(dumped) << db.ActionErrors.join(' ').toStdString() << db.DataErrors.join(' ').toStdString();
        Sql("DROP TABLE odd, kinds", "zt");
        db.RestoreFileName = db.BackFileName;
        EXPECT_GT(db.Restore(), 0) << db.ActionErrors.join(' ').toStdString() << db.DataErrors.join(' ').toStdString();
        EXPECT_EQ(Checksum("zt", "odd") + Checksum("zt", "kinds"), sums);
        EXPECT_EQ(Sql("SHOW CREATE TABLE odd", "zt"), structure);

        Sql("DROP DATABASE IF EXISTS zt2; CREATE DATABASE zt2");
        QProcess client;
        client.setStandardInputFile(Dir.filePath("odd.sql"));
        client.start("mariadb", {"--no-defaults", "-h127.0.0.1", "-P" + QString::number(MySQLServer::Port),
                                 "-u" + kUser, "-p" + kPassword, "zt2"});
        ASSERT_TRUE(client.waitForFinished(60000));
        EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        EXPECT_EQ(Checksum("zt2", "odd") + Checksum("zt2", "kinds"), sums);
        Sql("SET GLOBAL sql_mode = '" + oldMode + "'");
    }
    Sql("DROP DATABASE zt2");
}

// A dump the library wrote of tables with awkward names, every column kind it handles, binary,
// NULL and Unicode values, large rows, generated columns, defaults of expressions, checks,
// foreign keys, partitions, system-versioned and application-time tables, other engines: the
// restore reads each statement into its parts and writes it anew, and every table comes back
// with the same definition and rows.
TEST_F(MySQLDump, EveryShapeTheLibraryWritesRestoresEqual)
{
    const QString awkward = QString::fromUtf8("we`ird 'q\" ;#x \xE6\x97\xA5\xE6\x9C\xAC");
    const auto q = [](const QString& name) { return '`' + QString(name).replace('`', "``") + '`'; };
    Sql("CREATE TABLE " + q(awkward) + " (`id` INT AUTO_INCREMENT PRIMARY KEY, " + q(awkward + "\n#col") +
            " VARCHAR(200) DEFAULT 'x''y\\\\z;', `ti` TINYINT UNSIGNED ZEROFILL, `si` SMALLINT DEFAULT -5,"
            " `mi` MEDIUMINT, `bi` BIGINT UNSIGNED, `de` DECIMAL(30,10), `fl` FLOAT(7,3), `db` DOUBLE DEFAULT -1e10,"
            " `bo` BOOL DEFAULT TRUE, `bt` BIT(10) DEFAULT b'101', `ch` CHAR(5) CHARACTER SET latin1 COLLATE latin1_bin,"
            " `bn` BINARY(4), `vb` VARBINARY(300), `tt` TINYTEXT, `tx` TEXT COMPRESSED, `mt` MEDIUMTEXT, `lt` LONGTEXT,"
            " `tb` TINYBLOB, `bl` BLOB, `mb` MEDIUMBLOB, `lb` LONGBLOB, `en` ENUM('a','b''c','') DEFAULT 'a',"
            " `st` SET('x','y;z'), `da` DATE DEFAULT '2020-01-01', `tm` TIME(3), `dt` DATETIME(6) DEFAULT"
            " CURRENT_TIMESTAMP(6) ON UPDATE CURRENT_TIMESTAMP(6), `ts` TIMESTAMP NULL, `yr` YEAR, `js` JSON,"
            " `uu` UUID, `i6` INET6, `pt` POINT, `ge` GEOMETRY,"
            " `gv` VARCHAR(300) AS (CONCAT(`si`, _utf8mb4'-', COALESCE(" + q(awkward + "\n#col") + ", ''))) VIRTUAL,"
            " `gs` BIGINT AS (`mi` * 2 + `si` DIV 3) STORED, `gx` INT AS (CASE WHEN `si` > 1 THEN -`si` ELSE 0 END) VIRTUAL,"
            " `dx` VARCHAR(40) DEFAULT (CONCAT('n', 1 + 2)), `hidden` INT INVISIBLE DEFAULT 7,"
            " `ck` INT CHECK (`ck` IS NULL OR `ck` BETWEEN 0 AND 100),"
            " UNIQUE KEY " + q(awkward + " key") + " (" + q(awkward + "\n#col") + "(20)), KEY `k2` (`si` DESC, `mi`),"
            " FULLTEXT KEY `ft` (`tt`), KEY `kg` (`gs`) USING HASH COMMENT 'a\\nkey',"
            " CONSTRAINT `c1` CHECK (`si` < 1000 OR `tt` LIKE 'a%'))"
            " ENGINE=InnoDB AUTO_INCREMENT=10 COMMENT='table ''comment'';\\n#'",
        "zt");
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    const QString big = QString("line;\\n''quote'' \\\\ ").repeated(100000);
    Sql("INSERT INTO " + q(awkward) + " (`id`, " + q(awkward + "\n#col") + ", `ti`, `si`, `mi`, `bi`, `de`, `fl`, `db`,"
            " `bo`, `bt`, `ch`, `bn`, `vb`, `tt`, `tx`, `mt`, `lt`, `tb`, `bl`, `mb`, `lb`, `en`, `st`, `da`, `tm`, `dt`,"
            " `ts`, `yr`, `js`, `uu`, `i6`, `pt`, `ge`, `ck`) VALUES"
            " (1, 'it''s \"quoted\" \\\\ ; -- x /*! y */ # z', 7, -32768, 8388607, 18446744073709551615,"
            " -12345678901234567890.0123456789, 1.5, -2.5e-300, FALSE, b'1111111111', 'caf\xC3\xA9', 0x00FF00FF,"
            " 0x" + allBytes.toHex() + ", '\xF0\x9F\x98\x80', 'line\\nbreak\\r\\n\\0nul\\Zctrl', '\xE6\x97\xA5\xE6\x9C\xAC', '',"
            " 0x00, 0x" + allBytes.toHex() + ", '', '', 'b''c', 'x,y;z', '1000-01-01', '-838:59:59.000', '9999-12-31"
            " 23:59:59.999999', '2038-01-19 03:14:07', 2155, '{\"k\": [1, \"v;\"]}', '123e4567-e89b-12d3-a456-426614174000',"
            " '::1', ST_PointFromText('POINT(1 2)'), ST_GeomFromText('LINESTRING(0 0,1 1)'), 5),"
            " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
            " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
            " (3, 'big', 0, 0, 0, 0, 0, 0, 0, TRUE, b'0', '', '', '', '', '', '" + big + "', REPEAT('m', 70000), '', '',"
            " REPEAT(0xABCD, 500000), '', '', '', '2000-02-29', '00:00:00', '2000-01-01', NULL, 1901, '[]', NULL, NULL,"
            " NULL, NULL, 0)",
        "zt");
    Sql("CREATE TABLE parent (id INT PRIMARY KEY) ENGINE=InnoDB;"
        " CREATE TABLE child (id INT PRIMARY KEY, pid INT, CONSTRAINT `fk` FOREIGN KEY (pid) REFERENCES parent (id)"
        "  ON DELETE SET NULL ON UPDATE CASCADE);"
        " INSERT INTO parent VALUES (1), (2); INSERT INTO child VALUES (10, 1), (11, NULL);"
        " CREATE TABLE ranged (a INT, b DATETIME NOT NULL, c VARCHAR(5)) PARTITION BY RANGE (a) SUBPARTITION BY"
        "  HASH (a) SUBPARTITIONS 2 (PARTITION p0 VALUES LESS THAN (10) COMMENT 'pc', PARTITION p1 VALUES LESS THAN"
        "  MAXVALUE);"
        " INSERT INTO ranged VALUES (1, '2020-01-01', 'a'), (50, '2021-01-01', NULL);"
        " CREATE TABLE listed (a INT, c VARCHAR(5)) PARTITION BY LIST COLUMNS (a, c) (PARTITION p0 VALUES IN"
        "  ((1, 'a'), (2, 'b')), PARTITION p1 DEFAULT);"
        " INSERT INTO listed VALUES (1, 'a'), (3, 'z');"
        " CREATE TABLE hashed (a INT, b INT) PARTITION BY KEY (a, b) PARTITIONS 3; INSERT INTO hashed VALUES (1, 2);"
        " CREATE TABLE versioned (a INT, b INT WITHOUT SYSTEM VERSIONING) WITH SYSTEM VERSIONING;"
        " INSERT INTO versioned VALUES (1, 2), (3, NULL);"
        " CREATE TABLE versioned2 (a INT, rs TIMESTAMP(6) AS ROW START INVISIBLE, re TIMESTAMP(6) AS ROW END INVISIBLE,"
        "  PERIOD FOR SYSTEM_TIME(rs, re)) WITH SYSTEM VERSIONING PARTITION BY SYSTEM_TIME INTERVAL 1 MONTH STARTS"
        "  TIMESTAMP'2026-01-01 00:00:00' PARTITIONS 3;"
        " INSERT INTO versioned2 (a) VALUES (5);"
        " CREATE TABLE periods (id INT, s DATE, e DATE, PERIOD FOR app(s, e), UNIQUE KEY (id, app WITHOUT OVERLAPS));"
        " INSERT INTO periods VALUES (1, '2020-01-01', '2020-02-01');"
        " CREATE TABLE my (a INT, b VARCHAR(3)) ENGINE=MyISAM CHECKSUM=1 PACK_KEYS=1 DELAY_KEY_WRITE=1 MAX_ROWS=100"
        "  CHARSET=latin1; INSERT INTO my VALUES (1, 'x');"
        " CREATE TABLE ar (a INT, b TEXT) ENGINE=Aria TRANSACTIONAL=1 PAGE_CHECKSUM=1; INSERT INTO ar VALUES (1, 'y');"
        " CREATE TABLE mem (a INT, KEY USING BTREE (a)) ENGINE=MEMORY; INSERT INTO mem VALUES (1);"
        // Options the engines define, which the server shows quoted (and commented out once the
        // table's engine does not know them).
        " CREATE TABLE pcomp (a INT PRIMARY KEY, b TEXT) ENGINE=InnoDB PAGE_COMPRESSED=1 PAGE_COMPRESSION_LEVEL=9;"
        "  INSERT INTO pcomp SELECT seq, REPEAT('p', seq) FROM seq_1_to_300;"
        " CREATE TABLE encno (a INT) ENGINE=InnoDB ENCRYPTED=NO ENCRYPTION_KEY_ID=1; INSERT INTO encno VALUES (1);"
        " CREATE TABLE stats (a INT PRIMARY KEY, b TEXT) ENGINE=InnoDB STATS_PERSISTENT=0 STATS_AUTO_RECALC=1"
        "  STATS_SAMPLE_PAGES=5 KEY_BLOCK_SIZE=8 ROW_FORMAT=COMPRESSED AVG_ROW_LENGTH=100 MIN_ROWS=2 MAX_ROWS=1000"
        "  PACK_KEYS=0 CHECKSUM=1; INSERT INTO stats VALUES (1, 's');"
        " CREATE TABLE pcase (a INT) ENGINE=InnoDB page_compressed=1; INSERT INTO pcase VALUES (2);"
        " CREATE TABLE csvq (a INT NOT NULL, b VARCHAR(20) NOT NULL) ENGINE=CSV IETF_QUOTES=YES;"
        "  INSERT INTO csvq VALUES (1, 'say \"hi\", x'), (2, '');"
        " CREATE TABLE moved (a INT) ENGINE=InnoDB PAGE_COMPRESSED=1 PAGE_COMPRESSION_LEVEL=3;"
        "  ALTER TABLE moved ENGINE=MyISAM; INSERT INTO moved VALUES (3);"
        // Merge tables, read only and adding to their last table: their rows are their tables'.
        " CREATE TABLE m1 (a INT) ENGINE=MyISAM; CREATE TABLE m2 (a INT) ENGINE=MyISAM;"
        "  INSERT INTO m1 VALUES (1); INSERT INTO m2 VALUES (2);"
        " CREATE TABLE mrgno (a INT) ENGINE=MRG_MyISAM UNION=(m1,m2);"
        " CREATE TABLE mrglast (a INT) ENGINE=MRG_MyISAM UNION=(m1,m2) INSERT_METHOD=LAST;",
        "zt");
    const QStringList tables{awkward, "parent", "child",  "ranged", "listed", "hashed", "versioned",
                             "versioned2", "periods", "my", "ar", "mem", "pcomp", "encno", "stats",
                             "pcase", "csvq", "moved", "m1", "m2", "mrgno", "mrglast"};
    // Servers differ in whether they show the values quoted.
    EXPECT_TRUE(Sql("SHOW CREATE TABLE moved", "zt")
                    .contains(QRegularExpression("/\\* `PAGE_COMPRESSED`='?1'? `PAGE_COMPRESSION_LEVEL`='?3'? \\*/")));
    // Each table's definition and a digest of its rows as the server shows them (hidden columns
    // and history are the server's own).
    const auto literal = [](QString text) { return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"; };
    const auto state = [&](const QString& database) {
        QStringList out;
        for (const QString& t : tables) {
            out << Sql("SHOW CREATE TABLE " + q(t), database).section('\t', 1);
            out << Sql("SET SESSION group_concat_max_len = 1000000;"
                       " SELECT GROUP_CONCAT(CONCAT('COALESCE(HEX(`', REPLACE(column_name, '`', '``'), '`), ''-'')')"
                       " ORDER BY ordinal_position) INTO @cols FROM information_schema.columns WHERE table_schema = " +
                           literal(database) + " AND table_name = " + literal(t) + " AND extra NOT LIKE '%INVISIBLE%';"
                       " SET @q = CONCAT('SELECT COUNT(*), MD5(GROUP_CONCAT(h ORDER BY h)) FROM (SELECT MD5(CONCAT_WS(''|'', ',"
                       " @cols, ')) h FROM ', " + literal(q(t)) + ", ') x');"
                       " PREPARE s FROM @q; EXECUTE s;",
                       database);
        }
        return out;
    };
    const QStringList before = state("zt");

    Component db;
    db.Connect();
    ASSERT_TRUE(db.Connected());
    db.BackFileName = File("database.sql");
    for (const QString& t : tables) {
        // A merge table is written without rows.
        const bool merge = t.startsWith("mrg");
        ASSERT_EQ(db.BackUpTable(t), !merge) << t.toStdString() << db.DataErrors.join(' ').toStdString();
        ASSERT_EQ(db.BackUpRecords() == 0, merge) << t.toStdString();
    }

    Sql("DROP DATABASE IF EXISTS zt2; CREATE DATABASE zt2 CHARACTER SET utf8mb4");
    Component other(QStringLiteral("zt2"));
    other.Connect();
    other.RestoreFileName = File("database.sql");
    EXPECT_GT(other.Restore(), 0) << other.ActionErrors.join(' ').toStdString() << other.DataErrors.join(' ').toStdString();
    const QStringList after = state("zt2");
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << tables[i / 2].toStdString();
    Sql("DROP DATABASE zt2");
}

// Tables the server holds whose definition the restore refuses: their backup fails with the
// restore's reason, and leaves the file as it was before them, so the tables dumped into the same
// file before and after still restore.
TEST_F(MySQLDump, ATableTheRestoreWouldRefuseFailsItsBackupWithTheReason)
{
    Sql("CREATE TABLE before_t (a INT); INSERT INTO before_t VALUES (1), (2);"
        " CREATE TABLE account (a VARCHAR(100) DEFAULT user()); INSERT INTO account VALUES ('x');"
        " SET SESSION sql_mode = 'IGNORE_BAD_TABLE_OPTIONS';"
        " CREATE TABLE odd (a INT) ENGINE=InnoDB FOO='x'; INSERT INTO odd VALUES (3);"
        // The server shows a binary default as its bytes, which need not be UTF-8.
        " CREATE TABLE rawdef (a VARBINARY(4) DEFAULT 0xFF00, b BINARY(2) DEFAULT 0xE9); INSERT INTO rawdef VALUES ();"
        " CREATE TABLE after_t (b TEXT); INSERT INTO after_t VALUES ('y');",
        "zt");
    const struct {
        const char* table;
        const char* reason;
    } refused[] = {
        {"account", "Refused statement with a call to user: CREATE TABLE `account` ("},
        {"odd", "Refused statement with a table option no dump writes (`FOO`): CREATE TABLE `odd` ("},
        {"rawdef", "Refused statement with bytes that are not UTF-8 text: CREATE TABLE `rawdef` ("},
    };
    const QString sums = Checksum("zt", "before_t") + Checksum("zt", "after_t");
    for (const bool oneFile : {true, false}) {
        SCOPED_TRACE(oneFile ? "one file" : "a file per table");
        Component db;
        db.Connect();
        ASSERT_TRUE(db.Connected());
        db.MultiTbOpt = oneFile;
        QFile::remove(Dir.filePath("all.sql"));
        db.BackFileName = File("all.sql");
        ASSERT_TRUE(db.BackUpTable("before_t"));
        const QByteArray good = [&] {
            QFile f(Dir.filePath("all.sql"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        for (const auto& r : refused) {
            SCOPED_TRACE(r.table);
            db.ActionErrors.clear();
            EXPECT_FALSE(db.BackUpTable(r.table));
            EXPECT_EQ(db.BackUpRecords(), -1);
            EXPECT_TRUE(db.LastDumpRefusal().startsWith(r.reason)) << db.LastDumpRefusal().toStdString();
            EXPECT_EQ(db.ActionErrors.filter("Refused statement").size(), 1) << db.ActionErrors.join('\n').toStdString();
            QFile f(Dir.filePath("all.sql"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), oneFile ? good : QByteArray()) << "the refused table's part is cut off";
        }
        if (!oneFile) {
            // A table that fails otherwise afterwards is not given the refused table's reason.
            db.Disconnect();
            EXPECT_FALSE(db.BackUpTable("after_t"));
            EXPECT_TRUE(db.LastDumpRefusal().isEmpty()) << db.LastDumpRefusal().toStdString();
            continue;
        }
        ASSERT_TRUE(db.BackUpTable("after_t"));
        EXPECT_TRUE(db.LastDumpRefusal().isEmpty());
        EXPECT_EQ(db.BackUpRecords(), 1);
        Sql("DROP TABLE before_t, after_t", "zt");
        db.RestoreFileName = db.BackFileName;
        EXPECT_GT(db.Restore(), 0) << db.ActionErrors.join(' ').toStdString() << db.DataErrors.join(' ').toStdString();
        EXPECT_EQ(Checksum("zt", "before_t") + Checksum("zt", "after_t"), sums);
    }
}

TEST_F(MySQLDump, TheReaderTakesStatementsAsWrittenAndStopsAtAFailure)
{
    Component db;
    db.Connect();
    ASSERT_TRUE(db.Connected());
    auto write = [&](const QByteArray& text) {
        QFile f(Dir.filePath("r.sql"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        db.RestoreFileName = File("r.sql");
    };
    const QByteArray head = "#" + db.DumpVersion().toUtf8() + "\r\n";
    // Three lines with a comment between, CR LF endings: one statement.
    write(head + "CREATE TABLE `t` (`a` int,\r\n# a comment\r\n `b` varchar(5)\r\n);\r\n"
                 "INSERT INTO `t` VALUES (1,'x'),(2,'y');\r\n");
    EXPECT_EQ(db.Restore(), 2);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM t", "zt"), "2");
    // The second statement fails: -1, the third is not sent.
    write(head + "INSERT INTO `t` VALUES (3,'z');\nINSERT INTO `nosuch` VALUES (1);\nINSERT INTO `t` VALUES (4,'w');\n");
    EXPECT_EQ(db.Restore(), -1);
    EXPECT_EQ(Sql("SELECT GROUP_CONCAT(a ORDER BY a) FROM t", "zt"), "1,2,3");
    EXPECT_EQ(db.DataErrors.size(), 1);
    // A first line that is the version alone, a missing file.
    write(db.DumpVersion().toUtf8() + "\nINSERT INTO `t` VALUES (5,'v');\n");
    EXPECT_EQ(db.Restore(), -1);
    EXPECT_TRUE(db.ActionErrors.contains("Excuse, but I cannot read this Dump-File"));
    db.RestoreFileName = File("missing.sql");
    EXPECT_EQ(db.Restore(), 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM t", "zt"), "3");
}

TEST_F(MySQLDump, OnlyTheStatementKindsOfADumpAreReplayedAndNoLocalFileIsEverSent)
{
    QTemporaryDir home;
    const QString secret = home.filePath("id_rsa");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PRIVATE KEY 4711\n");
    }
    Component db;
    db.Connect();
    ASSERT_TRUE(db.Connected());
    // The connection itself never sends a file, whatever the server asks.
    Sql("SET GLOBAL local_infile = 1");
    Sql("CREATE TABLE loot (line TEXT)", "zt");
    db.SetSQL({"LOAD DATA LOCAL INFILE '" + secret + "' INTO TABLE loot"});
    EXPECT_EQ(db.ExecSQL(), -1);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM loot", "zt"), "0");

    // Another database's rows, which no restore of this one may read.
    Sql("DROP DATABASE IF EXISTS ztprivate; CREATE DATABASE ztprivate");
    Sql("CREATE TABLE secret (s TEXT); INSERT INTO secret VALUES ('secret 4711')", "ztprivate");

    const QByteArray head = "#" + db.DumpVersion().toUtf8() + "\n";
    const QByteArray create = "CREATE TABLE `made` (`a` text, `b` text);\n";
    const char* const kind = "of a kind no dump writes";
    const char* const query = "with a query inside";
    struct Case {
        const char* name;
        QByteArray statement;
        const char* reason;
    } refused[] = {
        {"local file", "LOAD DATA LOCAL INFILE '" + secret.toUtf8() + "' INTO TABLE `loot`;\n", kind},
        {"server file", "SELECT LOAD_FILE('" + secret.toUtf8() + "') INTO OUTFILE '/tmp/x';\n", kind},
        {"server setting", "SET GLOBAL local_infile = 1;\n", "of a kind no dump writes (GLOBAL)"},
        {"another database", "DROP DATABASE `zt`;\n", "of a kind no dump writes (DATABASE)"},
        {"unquoted name", "INSERT INTO loot VALUES ('x');\n", "of a kind no dump writes (LOOT)"},
        {"insert from a query", "INSERT INTO `loot` SELECT 'x';\n", query},
        {"statement after the name", "DROP TABLE IF EXISTS `made`, `loot`;\n", "with more after its end (,)"},
        {"routine", "CREATE PROCEDURE `p`() SELECT 1;\n", "of a kind no dump writes (PROCEDURE)"},
        {"table made from a query", "CREATE TABLE `loot2` (`s` text) SELECT s FROM ztprivate.secret;\n", query},
        {"row from a query", "INSERT INTO `loot` VALUES ((SELECT s FROM ztprivate.secret));\n", query},
        {"sleep", "INSERT INTO `loot` VALUES (SLEEP(3));\n", "with a call to sleep"},
        {"quoted server file", "CREATE TABLE `loot2` (`s` text DEFAULT (`load_file`('" + secret.toUtf8() + "')));\n",
         "with a call to `load_file`"},
        {"quoted server state", "CREATE TABLE `loot2` (`s` text AS (concat(`version`(), `database`())) VIRTUAL);\n",
         "with a call to `version`"},
        {"data directory", "CREATE TABLE `loot2` (`s` text) DATA DIRECTORY = '/tmp';\n",
         "with a table option that points outside the database"},
        {"a drop without its table", "DROP TABLE IF EXISTS `made`;\n", "dropping a table it does not create"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        db.ActionErrors.clear();
        QFile f(Dir.filePath("hostile.sql"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A harmless statement first: nothing of a refused file is sent.
        f.write(head + create + c.statement + "INSERT INTO `made` VALUES ('1', '2');\n");
        f.close();
        db.RestoreFileName = File("hostile.sql");
        EXPECT_EQ(db.Restore(), -1);
        ASSERT_EQ(db.ActionErrors.size(), 1);
        EXPECT_TRUE(db.ActionErrors[0].startsWith(QStringLiteral("Refused statement %1: ").arg(c.reason)))
            << db.ActionErrors[0].toStdString();
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name IN ('made', 'loot2')"), "0");
    }
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM loot", "zt"), "0");

    // A dump without its mode line, on a server whose default mode has no backslash escapes: the
    // restore reads '\' as the dump's mode does, and sends the text it read as a text.
    const QString oldMode = Sql("SELECT @@GLOBAL.sql_mode");
    Sql("SET GLOBAL sql_mode = 'NO_BACKSLASH_ESCAPES'");
    {
        Component fresh;
        fresh.Connect();
        ASSERT_TRUE(fresh.Connected());
        QFile f(Dir.filePath("modeless.sql"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(head + create + "INSERT INTO `made` VALUES ('\\', (SELECT s FROM ztprivate.secret)) -- ');\n");
        f.close();
        fresh.RestoreFileName = File("modeless.sql");
        fresh.Restore();
    }
    Sql("SET GLOBAL sql_mode = '" + oldMode + "'");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM made WHERE CONCAT_WS('', a, b) LIKE '%4711%'", "zt"), "0");
    Sql("DROP DATABASE ztprivate");
}

TEST_F(MySQLDump, EmptyTablesLogsAndFailedConnections)
{
    Sql("CREATE TABLE e (a INT); CREATE TABLE f (a INT); INSERT INTO f VALUES (1),(2)", "zt");
    Component db;
    QList<TMyDumpRec> dumps;
    db.OnAfterDump = [&](TMySQLBackUp*, const TMyDumpRec& r) { dumps << r; };
    db.Connect();
    ASSERT_TRUE(db.Connected());
    db.LogFileName = File("dump.log");
    db.WriteLogHeading = true;
    db.BackFileName = File("all.sql");
    EXPECT_FALSE(db.BackUpTable("e")) << "an empty table";
    EXPECT_TRUE(db.BackUpTable("f"));
    ASSERT_EQ(dumps.size(), 2);
    EXPECT_EQ(dumps[0].Records, 0);
    EXPECT_EQ(dumps[0].Table, "e");
    QFile log(Dir.filePath("dump.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
    EXPECT_TRUE(lines.value(0).startsWith("MySQL-Table Backup  Date: "));
    EXPECT_EQ(lines.value(1), "MySQL - Server / User : 127.0.0.1 / zevtest");
    EXPECT_EQ(lines.value(2), QString(43, '-'));
    EXPECT_EQ(lines.value(4), "Database: \"zt\" Table: \"e\" -> Records: 0");
    EXPECT_EQ(lines.value(5), "Database: \"zt\" Table: \"f\" -> Records: 2");
    log.close();
    // One table per file: the log holds only the last table's line.
    db.MultiTbOpt = false;
    EXPECT_TRUE(db.BackUpTable("f"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "Database: \"zt\" Table: \"f\" -> Records: 2\n");
    EXPECT_FALSE(db.ActionErrors.contains("Logfile-Error"));
    db.LogFileName.clear();
    db.BackUpTable("f");
    EXPECT_TRUE(db.ActionErrors.contains("Logfile-Error"));
    // A table that does not exist: nothing written, -1 records.
    EXPECT_FALSE(db.BackUpTable("nosuch"));
    EXPECT_EQ(db.BackUpRecords(), -1);
    db.Disconnect();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(db.BackUpTable("f"));

    Component wrong;
    wrong.Password = "not the password";
    wrong.Connect();
    EXPECT_FALSE(wrong.Connected());
    EXPECT_EQ(wrong.LastError().ErrorNo, 1045);
    EXPECT_EQ(wrong.DataErrors.size(), 1);
}

TEST_F(MySQLDump, AServerThatNeverGreetsTimesOut)
{
    // A listener that accepts connections (the kernel does) and never says a word.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Component db;
    db.Port = ntohs(address.sin_port);
    db.Timeout = 2;
    QElapsedTimer clock;
    clock.start();
    db.Connect();
    EXPECT_FALSE(db.Connected());
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(db.DataErrors.size(), 1);
    close(silent);
}

TEST_F(MySQLDump, TwoThreadsDumpApart)
{
    Sql("CREATE TABLE big1 (id INT PRIMARY KEY, v VARCHAR(100)); CREATE TABLE big2 LIKE big1;"
        "INSERT INTO big1 SELECT seq, REPEAT('x', 50) FROM seq_1_to_20000;"
        "INSERT INTO big2 SELECT seq, REPEAT('y', 60) FROM seq_1_to_30000", "zt");
    int records[2] = {0, 0};
    auto dump = [&](int i) {
        Component db;
        db.Connect();
        db.MultiTbOpt = false;
        db.BackFileName = File(QString("t%1.sql").arg(i));
        db.BackUpTable(QString("big%1").arg(i + 1));
        records[i] = db.BackUpRecords();
    };
    std::thread a(dump, 0), b(dump, 1);
    a.join();
    b.join();
    EXPECT_EQ(records[0], 20000);
    EXPECT_EQ(records[1], 30000);
    for (int i = 0; i < 2; ++i) {
        QFile f(Dir.filePath(QString("t%1.sql").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_EQ(text.count(QByteArray(i ? 60 : 50, i ? 'y' : 'x')), i ? 30000 : 20000);
        EXPECT_EQ(text.count(QByteArray(i ? 50 : 60, i ? 'x' : 'y')), 0);
    }
}

TEST_F(MySQLDump, ADumpCutByTheFileSizeLimitKeepsTheEarlierTables)
{
    Sql("CREATE TABLE small (a INT); INSERT INTO small VALUES (1);"
        "CREATE TABLE big (id INT, v VARCHAR(100)); INSERT INTO big SELECT seq, REPEAT('z', 90) FROM seq_1_to_20000",
        "zt");
    Component db;
    db.Connect();
    ASSERT_TRUE(db.Connected());
    db.BackFileName = File("cut.sql");
    ASSERT_TRUE(db.BackUpTable("small"));
    const qint64 before = QFileInfo(Dir.filePath("cut.sql")).size();
    db.Disconnect();
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(before + 100000), rlim_t(before + 100000)};
        setrlimit(RLIMIT_FSIZE, &limit);
        db.Connect();
        const bool ok = db.BackUpTable("big");
        _exit(!ok && db.BackUpRecords() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(QFileInfo(Dir.filePath("cut.sql")).size(), before);
}

TEST(MySQLDumpLibrary, WithoutTheLibraryNothingIsCalled)
{
    // The library is bound once per process: the check runs in a fresh one.
    if (!qEnvironmentVariableIsSet("ZEVB_NO_LIBRARY_CHILD")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEVB_NO_LIBRARY_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=MySQLDumpLibrary.WithoutTheLibraryNothingIsCalled"});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        return;
    }
    QTemporaryDir empty;
    TMySQLBackUp::LibraryFolder = empty.path();
    TZEVMySQL db;
    db.Host = "127.0.0.1";
    db.Connect();
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(db.DumpVersion().isEmpty());
    EXPECT_FALSE(db.BackUpTable("x"));
    EXPECT_EQ(db.Restore(), 0);
    EXPECT_EQ(db.ExecSQL(), -1);
    EXPECT_EQ(db.GetDatabases(), 0);
}

} // namespace

int RegisterMySQLServer = (::testing::AddGlobalTestEnvironment(new MySQLServer), 0);

} // namespace mysqlbackup_test
