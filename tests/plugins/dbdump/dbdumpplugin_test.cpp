// The MySQL plug-in as the host meets it: loaded with dlopen from the build's plug-in folder and
// driven by its commands against the private server. Tables with names no file may carry, a
// database named with a backtick that the restore must create, a wrong password, the mapping of
// restore paths; and the table-name mapping on its own.
#include "mysqlfilenames.h"
#include "mysqltestserver.h"
#include "zevmysqlparams.h"
#include "platform/paths.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <dlfcn.h>

namespace dbdumpplugin_test {

using namespace mysqltest;
using namespace zevpluginbinding;
using zevb::platform::WindowsPath;

namespace {

// One line the plug-in logged, as Collect received it. Level is what Texts filters on.
struct LogLine {
    QString Text;
    int Level;
    int Flag;
};
// Collect is handed over as a bare function pointer with no object of its own, so its lines land
// in this global. The fixture's SetUp empties it, and a test empties it again where its next exact
// comparison must cover one step only.
QList<LogLine> gLog;

// The host's callback, given to the plug-in at pcCreate as a plain integer. The compiler therefore
// can't check the signature: the sixteen pointer-sized parameters must stay as the plug-in calls
// them. Kinds other than a log line are answered with 0 and otherwise ignored.
int32_t Collect(intptr_t kind, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t text, intptr_t level, intptr_t flag,
                intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    // The text arrives as NUL-terminated UTF-16; fromUtf16 copies it, so gLog doesn't depend on
    // the plug-in's buffer after the call returns.
    if (kind == pckLogLine)
        gLog.append({QString::fromUtf16(reinterpret_cast<const char16_t*>(text)), int(level), int(flag)});
    return 0;
}

// One plug-in instance for the length of a scope: pcCreate in the constructor, pcFree in the
// destructor. Every command in between goes through Call.
class Plugin {
public:
    Plugin()
    {
        // RTLD_NOW resolves all functions at load, so a missing one shows up here with dlerror's
        // text and not in the middle of a later command. The path is joined by literal
        // concatenation, so ZEVB_PLUGINS_DIR must be a string literal.
        void* handle = dlopen(ZEVB_PLUGINS_DIR "/plugin_dbdump.so", RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        if (handle)
            Entry = reinterpret_cast<TZEVPluginEntryPoint>(dlsym(handle, ExportLevel2));
        EXPECT_NE(Entry, nullptr);
        intptr_t scratch = 0;
        // The plug-in writes its handle to Instance through the third argument from the end; each
        // later Call passes that value second. The last two outputs aren't needed here and share
        // one scratch variable.
        EXPECT_EQ(Entry(pcCreate, 0, 0, 0, 0, 0, intptr_t(&Collect), 1, 0, 0, 0, 0, 0, 0, intptr_t(&Instance),
                        intptr_t(&scratch), intptr_t(&scratch)),
                  prSuccess);
    }
    ~Plugin() { Call(pcFree); }

    // Sends one command to this instance. A default (null) byte array becomes a null pointer,
    // while an empty but non-null one would still pass a valid pointer. The result is the
    // plug-in's own return code, which the tests compare with the pr constants.
    int32_t Call(int command, const QByteArray& options = {}, const QByteArray& input = {}, QByteArray* answer = nullptr)
    {
        // Filled with zeros, so a command that writes no answer reads back as an empty string.
        QByteArray out(64 * 1024, '\0');
        intptr_t scratch[3] = {};
        const int32_t r = Entry(command, Instance, options.isNull() ? 0 : intptr_t(options.constData()),
                                input.isNull() ? 0 : intptr_t(input.constData()), intptr_t(out.data()), out.size(),
                                0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&scratch[0]), intptr_t(&scratch[1]),
                                intptr_t(&scratch[2]));
        // Built from the bare pointer, the copy ends at the first NUL, without the padding of the
        // 64 KB buffer. It has to be a copy, since the buffer goes away with this call.
        if (answer)
            *answer = QByteArray(out.constData());
        return r;
    }

    TZEVPluginEntryPoint Entry = nullptr;
    intptr_t Instance = 0;
};

// The settings are wrapped twice: the parameters' XML becomes the PluginData of an item, and the
// item's XML is what pcBackup and pcRestorePrepare receive.
QByteArray ItemXml(const TZEVMySQLParams& params)
{
    TZEVAdvancedPluginItemData data;
    data.PluginData = params.GetXML();
    return data.GetXML();
}

// TargetPath is the folder a backup writes to; the restore commands leave it empty. customRestore
// matters to pcMapRestorePath, where an empty one gives a different mapping.
QByteArray Options(const QString& targetPath, const QString& customRestore = {})
{
    TZEVPluginCmdOptions options;
    options.TargetPath = targetPath;
    options.CustomRestorePath = customRestore;
    return options.GetXML();
}

// Path1 carries the question: the dump folder for pcRestore, the archived name for
// pcMapRestorePath, whose reply comes back in Path2.
QByteArray PathQuery(const QString& path)
{
    TZEVPluginPathQuery query;
    query.Path1 = path;
    return query.GetXML();
}

// Quotes a MySQL identifier by doubling the backticks inside it: shop`x becomes `shop``x`.
// Undoubled, the inner backtick would end the name early.
QString Quoted(const QString& name) { return '`' + QString(name).replace('`', "``") + '`'; }

// The collected texts in order of arrival, of one level or, with the default -1, of all. The tests
// find the "Table dump finished" lines at level 5.
QStringList Texts(int level = -1)
{
    QStringList out;
    for (const LogLine& l : gLog)
        if (level < 0 || l.Level == level)
            out << l.Text;
    return out;
}

// googletest builds a new fixture for each test, so Dir and Params start fresh and changes to them
// don't carry over. gLog is global and does need clearing. A failed ASSERT in SetUp skips the test
// body, so no test runs without its server.
class MySQLPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_GT(MySQLServer::Port, 0) << "the MariaDB test server did not start";
        gLog.clear();
        PointAtServer(Params);
    }
    QTemporaryDir Dir;
    TZEVMySQLParams Params;
};

TEST(MySQLFileNames, EveryNameGivesItsOwnSafeFileInsideTheFolder)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Several names are chosen to collide under a careless mapping. "a/b" encodes to a@002fb,
    // which is also a name in the list, so "@" itself must be encoded. 64 emoji take 256 bytes in
    // UTF-8, more than a file name may hold, and the entry after it differs only in its last
    // character, so a shortened name must still tell the two apart.
    const QStringList names{"orders", "Orders", "a/b", "a@002fb", "..", ".", "../x", "..\\x", ".hidden", "a.b", "a.b.",
                            "trailing ", " lead", "x:y", QString("nul") + QChar(0) + "x", "cr\r\nlf", "",
                            QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"), QString::fromUtf8("caf\xC3\xA9"),
                            QString(64, 'z'), emoji.repeated(64), emoji.repeated(63) + "a", "@", "@h",
                            QString(QChar(0)), "database"};
    QSet<QString> files;
    for (const QString& name : names) {
        const QString file = mysqlfilenames::TableFileName(name);
        SCOPED_TRACE(name.toStdString() + " -> " + file.toStdString());
        EXPECT_TRUE(mysqlfilenames::IsSafeFileName(file));
        // Linux file systems commonly limit a file name to 255 bytes, counted in bytes and not in
        // characters.
        EXPECT_LE(file.toUtf8().size(), 255);
        EXPECT_FALSE(file.startsWith('.') || file.startsWith(' '));
        for (const QChar c : file)
            EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7f && c != '/' && c != '\\' && c != ':');
        files.insert(file);
    }
    // The set drops duplicates, so it is smaller than the list as soon as two names map to the
    // same file.
    EXPECT_EQ(files.size(), names.size()) << "two names share one file";
    EXPECT_EQ(mysqlfilenames::TableFileName("orders"), "orders.sql");
    // The code is "@" and the character's four hex digits: "/" is U+002F and gives @002f, "." is
    // U+002E and gives @002e.
    EXPECT_EQ(mysqlfilenames::TableFileName("a/b"), "a@002fb.sql");
    EXPECT_EQ(mysqlfilenames::TableFileName(".."), "@002e@002e.sql");
    for (const QString& bad : {QString(), QString("."), QString(".."), QString("a/b"), QString("a\\b"),
                               QString("c:x"), QString("a\nb"), QString("a") + QChar(0)})
        EXPECT_FALSE(mysqlfilenames::IsSafeFileName(bad)) << bad.toStdString();
}

TEST_F(MySQLPlugin, AwkwardTablesRoundTripIntoADatabaseTheRestoreCreates)
{
    const QString database = "shop`x";
    const QStringList tables{"orders", "a/b", "..", "../x", "@002fx", "/x", QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"),
                             "we`ird;name"};
    Sql("DROP DATABASE IF EXISTS " + Quoted(database) + "; CREATE DATABASE " + Quoted(database) +
        " CHARACTER SET utf8mb4");
    QStringList sums;
    for (const QString& t : tables) {
        Sql("CREATE TABLE " + Quoted(t) + " (id INT PRIMARY KEY, s VARCHAR(100), b BLOB)", database);
        // Values a dump can easily garble: a quote and a semicolon inside a string, a NUL byte in
        // a blob, NULL in both columns, and an empty blob that must not come back as NULL.
        Sql("INSERT INTO " + Quoted(t) + " VALUES (1, 'it''s;', 0x00FF), (2, NULL, NULL), (3, '" + t.toHtmlEscaped() +
                "', '')",
            database);
        sums << Checksum(database, t);
    }
    Params.MySQLDatabase = database;
    Params.GetMySQLTables()->SetItems(tables);
    // Not on the server. It must cost a warning only: pcBackup still succeeds and the other tables
    // are dumped.
    Params.GetMySQLTables()->Add("missing");

    // The dump folder sits inside a parent that must stay untouched.
    ASSERT_TRUE(QDir(Dir.path()).mkpath("parent/dump"));
    const QString dump = Dir.filePath("parent/dump");
    Plugin plugin;
    ASSERT_EQ(plugin.Call(pcBackup, Options(WindowsPath(dump)), ItemXml(Params)), prSuccess);
    // Used as it stands, the table name "../x" would put its file here beside the dump folder.
    // Hidden entries are listed too, so a name with a leading dot can't go unnoticed.
    EXPECT_EQ(QDir(Dir.filePath("parent")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"dump"});
    const QStringList files = QDir(dump).entryList(QDir::Files | QDir::Hidden);
    // One file for each real table, so "missing" has left not even an empty one.
    EXPECT_EQ(files.size(), tables.size()) << files.join(' ').toStdString();
    for (const QString& t : tables)
        EXPECT_TRUE(files.contains(mysqlfilenames::TableFileName(t))) << t.toStdString();
    const QStringList infos = Texts(5);
    EXPECT_EQ(infos.size(), tables.size());
    // The line ends with the file's size in bytes, grouped by commas. The pattern puts a comma
    // after each digit that is followed by whole groups of three up to the end: 1234567 becomes
    // 1,234,567.
    EXPECT_TRUE(infos.contains("[MySQL] Table dump finished orders (3) " +
                               QString::number(QFileInfo(dump + "/orders.sql").size()).replace(QRegularExpression("(\\d)(?=(\\d{3})+$)"), "\\1,")))
        << infos.join('\n').toStdString();
    EXPECT_TRUE(Texts(pllWarning).contains("[MySQL] Cannot dump MySQL table missing." + database))
        << Texts().join('\n').toStdString();

    // Restore into a server that lost the database.
    Sql("DROP DATABASE " + Quoted(database));
    gLog.clear();
    // pcRestorePrepare hands over the connection and the database; pcRestore is given only the
    // folder and relies on them, so the order matters.
    ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
    EXPECT_EQ(plugin.Call(pcRestore, Options({}), PathQuery(WindowsPath(dump))), prSuccess)
        << Texts().join('\n').toStdString();
    EXPECT_TRUE(Texts().contains("[MySQL] Creating database " + database)) << Texts().join('\n').toStdString();
    // The sums were taken before the backup, so they compare the restored rows with the original
    // tables and not with the dump.
    for (int i = 0; i < tables.size(); ++i)
        EXPECT_EQ(Checksum(database, tables[i]), sums[i]) << tables[i].toStdString();
    EXPECT_EQ(Texts(5).size(), tables.size());
    EXPECT_EQ(plugin.Call(pcJobEnd), prSuccess);
    Sql("DROP DATABASE " + Quoted(database));
}

TEST_F(MySQLPlugin, OneFileForAllTablesAndAllTablesAsTheServerListsThem)
{
    Sql("DROP DATABASE IF EXISTS one; CREATE DATABASE one");
    Sql("CREATE TABLE t1 (a INT); INSERT INTO t1 VALUES (1),(2); CREATE TABLE t2 (b INT)", "one");
    Params.MySQLDatabase = "one";
    Params.AllTables = true;
    // With AllTables set this list must be ignored. If it were used, "gone" would bring a warning,
    // and the check below expects none.
    Params.GetMySQLTables()->SetItems({"gone"});
    Params.UseSameSQL = true;
    Plugin plugin;
    ASSERT_EQ(plugin.Call(pcBackup, Options(WindowsPath(Dir.path())), ItemXml(Params)), prSuccess);
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{"database.sql"});
    // Both tables are reported, the empty t2 with 0 rows. In the one-file layout the lines carry
    // no file size.
    EXPECT_EQ(Texts(5), (QStringList{"[MySQL] Table dump finished t1 (2)", "[MySQL] Table dump finished t2 (0)"}));
    EXPECT_TRUE(Texts(pllWarning).isEmpty()) << Texts().join('\n').toStdString();

    // Only the tables go and the database stays, so the restore must not log that it creates one.
    Sql("DROP TABLE t1, t2", "one");
    ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
    EXPECT_EQ(plugin.Call(pcRestore, Options({}), PathQuery(WindowsPath(Dir.path()))), prSuccess);
    EXPECT_EQ(Sql("SELECT SUM(a) FROM t1", "one"), "3");
    EXPECT_FALSE(Texts().contains("[MySQL] Creating database one"));
    Sql("DROP DATABASE one");
}

// A table whose dump the restore would refuse (a default the server computes from the session)
// is an error of the backup with the restore's reason; its dump is not stored, in either file
// layout, and the other tables still restore.
TEST_F(MySQLPlugin, ATableTheRestoreWouldRefuseIsAnErrorOfTheBackup)
{
    Sql("DROP DATABASE IF EXISTS refuse; CREATE DATABASE refuse");
    Sql("CREATE TABLE t1 (a INT); INSERT INTO t1 VALUES (1), (2);"
        " CREATE TABLE who (a VARCHAR(100) DEFAULT user()); INSERT INTO who VALUES ('x');"
        " CREATE TABLE t2 (b INT); INSERT INTO t2 VALUES (3);",
        "refuse");
    Params.MySQLDatabase = "refuse";
    Params.GetMySQLTables()->SetItems({"t1", "who", "t2"});
    // The second pass backs up the t1 and t2 that the first pass restored. The table who is never
    // dropped, so it is there to be refused again.
    for (const bool sameFile : {false, true}) {
        SCOPED_TRACE(sameFile ? "one file" : "a file per table");
        gLog.clear();
        Params.UseSameSQL = sameFile;
        // Only a path so far: the folder doesn't exist yet, and the plug-in has to create it.
        const QString dump = Dir.filePath(sameFile ? "same" : "each");
        Plugin plugin;
        ASSERT_EQ(plugin.Call(pcBackup, Options(WindowsPath(dump)), ItemXml(Params)), prSuccess);
        // The whole message is compared, including the quoted statement, which is put on one line
        // and cut off in mid-word. A change to that shortening in the plug-in must be made here
        // too.
        EXPECT_EQ(Texts(pllError), QStringList{"[MySQL] Cannot dump MySQL table who.refuse (Refused statement with a "
                                               "call to user: CREATE TABLE `who` ( `a` varchar(100) DEFAULT user() ) "
                                               "ENGINE=InnoDB DEFAULT C)"})
            << Texts().join('\n').toStdString();
        EXPECT_EQ(Texts(5).filter("Table dump finished").size(), 2) << Texts().join('\n').toStdString();
        EXPECT_EQ(QDir(dump).entryList(QDir::Files),
                  sameFile ? QStringList{"database.sql"} : QStringList({"t1.sql", "t2.sql"}));

        Sql("DROP TABLE t1, t2", "refuse");
        gLog.clear();
        ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
        EXPECT_EQ(plugin.Call(pcRestore, Options({}), PathQuery(WindowsPath(dump))), prSuccess)
            << Texts().join('\n').toStdString();
        // (1 + 2) + 3 = 6. If either table were missing the query itself would fail, so one number
        // checks both.
        EXPECT_EQ(Sql("SELECT (SELECT SUM(a) FROM t1) + (SELECT SUM(b) FROM t2)", "refuse"), "6");
    }
    Sql("DROP DATABASE refuse");
}

TEST_F(MySQLPlugin, AWrongPasswordFailsTheRestoreAndIsNeverLogged)
{
    // An empty dump gives the restore a file to work on. The database "any" is never created,
    // since the login is meant to fail first.
    QFile dumpFile(Dir.filePath("t.sql"));
    ASSERT_TRUE(dumpFile.open(QIODevice::WriteOnly));
    dumpFile.close();
    Params.MySQLDatabase = "any";
    Params.SetPassword("not-the-password");
    Plugin plugin;
    ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
    // The preparation succeeds even with a wrong password; the failure shows only here, as
    // prNothingDone. The backup further down differs: it returns prSuccess and merely warns.
    EXPECT_EQ(plugin.Call(pcRestore, Options({}), PathQuery(WindowsPath(Dir.path()))), prNothingDone);
    EXPECT_EQ(Texts(pllWarning), QStringList{"[MySQL] Cannot connect to MySQL server 127.0.0.1"});
    EXPECT_FALSE(Texts().join('\n').contains("not-the-password"));
    EXPECT_FALSE(Params.GetXML().contains("not-the-password"));

    // A backup with it warns and writes nothing.
    gLog.clear();
    EXPECT_EQ(plugin.Call(pcBackup, Options(WindowsPath(Dir.filePath("out"))), ItemXml(Params)), prSuccess);
    EXPECT_EQ(Texts(pllWarning), QStringList{"[MySQL] Cannot connect to MySQL server 127.0.0.1"});
    // The target folder isn't even created when the connection fails.
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath("out")));
}

// Dumps on the backup target that hold more than a dump writes: each shape is refused with its
// reason in the job log before anything of its file reaches the server. The two canary
// databases stay as they were, the restored database gets no table, and the server's own log of
// what it received holds no statement of the file.
TEST_F(MySQLPlugin, AHostileDumpIsRefusedBeforeAnyOfItReachesTheServer)
{
    Sql("DROP DATABASE IF EXISTS private; CREATE DATABASE private; DROP DATABASE IF EXISTS victimdb;"
        " CREATE DATABASE victimdb; DROP DATABASE IF EXISTS restored; CREATE DATABASE restored");
    Sql("CREATE TABLE secret (s TEXT); INSERT INTO secret VALUES ('secret 4711')", "private");
    Sql("CREATE TABLE orders (id INT PRIMARY KEY, v TEXT); INSERT INTO orders VALUES (1, 'order 1'), (2, 'order 2')",
        "victimdb");
    // The two checksums joined into one string, compared again after the last case, so a change to
    // either table shows.
    const QString canaries = Checksum("private", "secret") + Checksum("victimdb", "orders");
    Params.MySQLDatabase = "restored";
    const char* const comment = "with a comment inside";
    // The statement has no closing semicolon, as the loop adds it; reason is the text expected
    // after "Refused statement ". In the first case the two ways of reading differ: taken as code,
    // the comments hold quotes that turn the SELECT between them into a string, while a server
    // older than the version number skips the comments and would run it.
    const struct Case {
        const char* name;
        QByteArray statement;
        const char* reason;
    } cases[] = {
        {"another database's rows behind versioned comments",
         "INSERT INTO `loot` VALUES (/*!999999 '*/ (SELECT s FROM private.secret) /*!999999 '*/)", comment},
        {"behind the server's own versioned comments",
         "INSERT INTO `loot` VALUES (/*M!999999 '*/ (SELECT s FROM private.secret) /*M!999999 '*/)", comment},
        {"behind comments of an older version",
         "INSERT INTO `loot` VALUES (/*!50700 '*/ (SELECT s FROM private.secret) /*!50700 '*/)", comment},
        {"with a hash inside the comment",
         "INSERT INTO `loot` VALUES (/*!999999 # '*/ (SELECT s FROM private.secret) /*!999999 # '*/)", comment},
        {"a table made from a query behind comments",
         "CREATE TABLE `loot2` (`s` text) /*!999999 '*/ SELECT s FROM private.secret /*!999999 '*/", comment},
        {"a table made from a query behind a DEL comment",
         "CREATE TABLE `loot2` (`s` text) --\x7f\nSELECT s FROM private.secret", comment},
        {"another database's table replaced",
         "CREATE /*!999999 # */ OR REPLACE /*!999999\n*/ TABLE `victimdb` /*!999999 # */ .`orders` (`s` text)"
         " SELECT s FROM private.secret",
         comment},
        {"another database's table named", "INSERT INTO `victimdb`.`orders` VALUES (3, 'x')",
         "with a name in another database"},
        {"a pause", "INSERT INTO `loot` VALUES (SLEEP(3))", "with a call to sleep"},
        {"a server file", "INSERT INTO `loot` VALUES (LOAD_FILE(\"/etc/hostname\"))", "with a call to load_file"},
        {"a copy of another database's table", "CREATE TABLE `x` (LIKE private.secret)", "copying another table"},
        {"the account as a default", "CREATE TABLE `x` (`s` varchar(200) DEFAULT (CURRENT_USER()))",
         "with a call to current_user"},
        {"a server variable as a default", "CREATE TABLE `x` (`s` varchar(200) DEFAULT (@@datadir))",
         "with a server or user variable"},
    };
    // One instance and one preparation serve all cases, so a refusal must also leave the plug-in
    // ready for the next restore.
    Plugin plugin;
    ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case (1, 2 and so on), so every restore finds exactly one
        // file.
        const QString folder = Dir.filePath(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile dump(folder + "/loot.sql");
        ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
        // A statement a dump writes comes first: nothing of a refused file is sent.
        dump.write("#zevbmysqldump 1.0\nCREATE TABLE `loot` (`s` text);\n" + c.statement +
                   ";\nINSERT INTO `loot` VALUES ('after');\n");
        // Closing writes out the buffered data; the plug-in opens the file by itself and must find
        // it complete.
        dump.close();
        // The log is emptied while it is off and then sent to a table, so that it can be read by
        // SQL and holds this case's statements only.
        Sql("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log; SET GLOBAL log_output = 'TABLE';"
            " SET GLOBAL general_log = 1");
        gLog.clear();
        EXPECT_EQ(plugin.Call(pcRestore, Options({}), PathQuery(WindowsPath(folder))), prNothingDone);
        // Switched off before the log is read, so the test's own checks stay out of it.
        Sql("SET GLOBAL general_log = 0");
        const QStringList warnings = Texts(pllWarning);
        ASSERT_EQ(warnings.size(), 1) << Texts().join('\n').toStdString();
        // The quoted statement follows the colon and isn't compared. For the pause the text begins
        // "(Refused statement with a call to sleep: ".
        EXPECT_TRUE(warnings[0].startsWith("[MySQL] Cannot restore MySQL table: loot.sql (Refused statement " +
                                           QString::fromLatin1(c.reason) + ": "))
            << warnings[0].toStdString();
        const QString received = Sql("SELECT argument FROM mysql.general_log WHERE command_type = 'Query'");
        // "loot" also covers the harmless CREATE TABLE at the head of each file. The name
        // "restored" is left out of the list, as the plug-in may name its own database when it
        // connects.
        for (const char* word : {"loot", "secret", "sleep", "load_file", "victimdb", "current_user", "@@"})
            EXPECT_FALSE(received.contains(QLatin1String(word), Qt::CaseInsensitive)) << word << ": " << received.toStdString();
    }
    // Even the harmless first statement of a file would have left a table here.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'restored'"), "0");
    // The sorted list shows both that no table was added to the canary databases and that none was
    // lost.
    EXPECT_EQ(Sql("SELECT GROUP_CONCAT(table_name ORDER BY table_name) FROM information_schema.tables"
                  " WHERE table_schema IN ('private', 'victimdb')"),
              "orders,secret");
    EXPECT_EQ(Checksum("private", "secret") + Checksum("victimdb", "orders"), canaries);
    EXPECT_EQ(plugin.Call(pcJobEnd), prSuccess);
    Sql("DROP DATABASE private; DROP DATABASE victimdb; DROP DATABASE restored");
}

// No backup or restore runs here, so "srv" needs no server behind it: the two names only become
// parts of a path.
TEST_F(MySQLPlugin, RestorePathsFollowTheServerAndDatabaseSafely)
{
    Params.MySQLServer = "srv";
    Params.MySQLDatabase = "shop";
    Plugin plugin;
    // Asks for one mapping and returns Path2 of the answer; an empty result means the file gets no
    // target.
    auto map = [&](const QString& custom, const QString& path) {
        QByteArray answer;
        EXPECT_EQ(plugin.Call(pcMapRestorePath, Options({}, custom), PathQuery(path), &answer), prSuccess);
        TZEVPluginPathQuery query;
        query.LoadFromXML(answer);
        return query.Path2;
    };
    ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
    // Without a custom folder a dump goes to %TEMP%. A file that is not .sql gets no target, with
    // a custom folder or without.
    EXPECT_EQ(map("", "x\\orders.sql"), "%TEMP%");
    EXPECT_EQ(map("", "x\\notes.txt"), "");
    // The extension is matched regardless of case and keeps its spelling. The archive folder "x"
    // is replaced by server and database.
    EXPECT_EQ(map("D:\\R", "x\\orders.SQL"), "D:\\R\\$MySQL\\srv\\shop\\orders.SQL");
    EXPECT_EQ(map("D:\\R", "x\\notes.txt"), "");
    EXPECT_TRUE(Texts(pllWarning).isEmpty());
    // An unsafe archived name: empty, one warning however often the host asks.
    const QString unsafe = QString("x\\a") + QChar('\n') + "b.sql";
    EXPECT_EQ(map("D:\\R", unsafe), "");
    EXPECT_EQ(map("D:\\R", unsafe), "");
    EXPECT_EQ(Texts(pllWarning).size(), 1);

    // Server and database names that are no file names are encoded too.
    Params.MySQLServer = "../../etc";
    Params.MySQLDatabase = "a\\b";
    // The mapping uses the item prepared last, so the new names count only after this second call.
    ASSERT_EQ(plugin.Call(pcRestorePrepare, Options({}), ItemXml(Params)), prSuccess);
    // In the server name the first dot and both slashes are encoded and the other dots stay: with
    // no separator left, the name is a single folder and can't climb out of D:\R. The backslash in
    // "a\b" becomes @005c in the same way.
    EXPECT_EQ(map("D:\\R", "x\\t.sql"), "D:\\R\\$MySQL\\@002e.@002f..@002fetc\\a@005cb\\t.sql");
}

} // namespace

} // namespace dbdumpplugin_test
