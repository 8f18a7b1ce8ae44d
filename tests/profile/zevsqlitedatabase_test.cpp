#include "zevbdatabase.h"
#include "ziparchiver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zevsqlitedatabase_test {

namespace {

QString RunTool(const QString& tool, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(tool, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

TEST(SQLiteDatabase, CreateOpenAndPassword)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("cat.db");
    {
        TZEVBDatabase db(file, "secret");
        EXPECT_FALSE(db.Open(false)); // missing, not created
        ASSERT_TRUE(db.Open(true));
        EXPECT_TRUE(db.ExecSQL("CREATE TABLE tblFiles (FileKey TEXT, Name TEXT, Size INTEGER)"));
        EXPECT_TRUE(db.TableExists("TBLFILES"));
        EXPECT_FALSE(db.TableExists("tblOther"));
    }
    TZEVBDatabase wrong(file, "wrong");
    EXPECT_FALSE(wrong.Open(false));
    EXPECT_FALSE(wrong.Connected());
    TZEVBDatabase none(file, "");
    EXPECT_FALSE(none.Open(false));
    TZEVBDatabase right(file, "secret");
    ASSERT_TRUE(right.Open(false));
    EXPECT_EQ(right.CountRows("tblFiles"), 0);
    right.Close();

    // The file is enciphered: the cipher's own tool reads it with the key, and not without.
    EXPECT_TRUE(RunTool("sqlcipher", {file}, "PRAGMA key='secret';\nSELECT name FROM sqlite_master;\n").contains("tblFiles"));
    EXPECT_FALSE(RunTool("sqlcipher", {file}, "SELECT name FROM sqlite_master;\n").contains("tblFiles"));

    // A file that is not a database at all.
    QFile junk(dir.filePath("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    TZEVBDatabase j(dir.filePath("junk.db"), "secret");
    EXPECT_FALSE(j.Open(false));
}

// A file read once leaves its page key for the process: a new file of the same password takes
// that file's salt and key, and the cipher's own tool reads it with the password alone.
TEST(SQLiteDatabase, NewFileWithAKeptKeyOpensWithThePassword)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.db"), second = dir.filePath("second.db");
    {
        TZEVBDatabase db(first, "kept key");
        ASSERT_TRUE(db.Open(true));
        ASSERT_TRUE(db.ExecSQL("CREATE TABLE t (v TEXT)"));
    }
    {
        TZEVBDatabase db(first, "kept key");
        ASSERT_TRUE(db.Open(false));
        TZEVBDatabase made(second, "kept key");
        ASSERT_TRUE(made.Open(true));
        ASSERT_TRUE(made.ExecSQL("CREATE TABLE u (v TEXT)"));
        ASSERT_TRUE(made.ExecSQL("INSERT INTO u VALUES (?)", {QStringLiteral("row ä")}));
    }
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.read(16), b.read(16));
    EXPECT_TRUE(RunTool("sqlcipher", {second}, "PRAGMA key='kept key';\nSELECT v FROM u;\n").contains("row ä"));
    EXPECT_FALSE(RunTool("sqlcipher", {second}, "PRAGMA key='other';\nSELECT v FROM u;\n").contains("row ä"));
    // Other passwords are refused as before, and the right one still opens both.
    TZEVBDatabase wrong(second, "other");
    EXPECT_FALSE(wrong.Open(false));
    for (const QString& file : {first, second}) {
        TZEVBDatabase right(file, "kept key");
        EXPECT_TRUE(right.Open(false)) << file.toStdString();
    }
}

// The first new file of a password gets a random salt and a key derived here, which the cipher's
// own tool accepts for the password; the next new file takes that salt and key.
TEST(SQLiteDatabase, FirstNewFileKeepsItsKeyForTheNext)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.db"), second = dir.filePath("second.db");
    // Longer than the digest's block, which the key derivation hashes first.
    const QString password = QStringLiteral("new key %1 ").arg(QCoreApplication::applicationPid()) + QString(70, 'k');
    for (const QString& file : {first, second}) {
        TZEVBDatabase made(file, password);
        ASSERT_TRUE(made.Open(true));
        ASSERT_TRUE(made.ExecSQL("CREATE TABLE u (v TEXT)"));
        ASSERT_TRUE(made.ExecSQL("INSERT INTO u VALUES (?)", {file}));
    }
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray salt = a.read(16);
    EXPECT_EQ(salt, b.read(16));
    EXPECT_FALSE(salt.startsWith("SQLite format 3"));
    for (const QString& file : {first, second}) {
        const QString script = "PRAGMA key='" + password + "';\nSELECT v FROM u;\n";
        EXPECT_TRUE(RunTool("sqlcipher", {file}, script.toUtf8()).contains(file)) << file.toStdString();
        EXPECT_FALSE(RunTool("sqlcipher", {file}, "PRAGMA key='other';\nSELECT v FROM u;\n").contains(file));
        TZEVBDatabase wrong(file, "other");
        EXPECT_FALSE(wrong.Open(false));
    }
}

TEST(SQLiteDatabase, StatementsBindValues)
{
    QTemporaryDir dir;
    TZEVBDatabase db(dir.filePath("s.db"), "pw");
    ASSERT_TRUE(db.Open(true));
    ASSERT_TRUE(db.ExecSQL("CREATE TABLE t (k TEXT, name TEXT, size INTEGER)"));

    db.BeginFields();
    db.AddField("k", "1");
    db.AddField("name", "O'Brien");
    db.AddField("size", 42);
    db.BuildStatement("t", 0);
    EXPECT_EQ(db.Statement, "INSERT INTO t (k, name, size) VALUES (?, ?, ?)");
    ASSERT_TRUE(db.ExecStatement());
    db.EndFields();

    // A hostile value stays a value.
    db.BeginFields();
    db.AddField("name", "x'); DROP TABLE t; --");
    db.BuildStatement("t", 1, "k=?", {"1"});
    EXPECT_EQ(db.Statement, "UPDATE t SET name=? WHERE k=?");
    ASSERT_TRUE(db.ExecStatement());
    db.EndFields();
    EXPECT_TRUE(db.TableExists("t"));

    auto q = db.OpenQuery("SELECT * FROM t WHERE k=?", {"1"});
    ASSERT_TRUE(q->Active());
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldAsWideString("NAME"), "x'); DROP TABLE t; --");
    EXPECT_EQ(q->FieldAsInt64("size"), 42);
    EXPECT_EQ(q->FieldAsWideString("nosuch"), "");
    EXPECT_EQ(q->RowCount(), 1);
    q->Next();
    EXPECT_TRUE(q->Eof());

    EXPECT_FALSE(db.OpenQuery("SELECT * FROM nosuch")->Active());
    EXPECT_FALSE(db.ExecSQL("NOT SQL"));
    EXPECT_FALSE(db.LastError().isEmpty());
    EXPECT_EQ(db.CountRows("nosuch"), 0);
    EXPECT_EQ(db.CountRows("t", "size=?", {42}), 1);

    EXPECT_FALSE(db.InTransaction());
    ASSERT_TRUE(db.BeginTransaction());
    EXPECT_TRUE(db.InTransaction());
    db.ExecSQL("INSERT INTO t (k) VALUES ('2')");
    ASSERT_TRUE(db.Commit());
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(db.CountRows("t"), 2);
    EXPECT_TRUE(db.Vacuum());
    EXPECT_EQ(db.FreePageCount(), 0);
    // Rows deleted leave free pages, which a vacuum gives back.
    ASSERT_TRUE(db.BeginTransaction());
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(db.ExecSQL("INSERT INTO t (k, name) VALUES (?, ?)", {QString::number(i + 10), QString(200, 'x')}));
    ASSERT_TRUE(db.Commit());
    ASSERT_TRUE(db.ExecSQL("DELETE FROM t WHERE length(name)=200"));
    EXPECT_GT(db.FreePageCount(), 0);
    EXPECT_TRUE(db.Vacuum());
    EXPECT_EQ(db.FreePageCount(), 0);
}

namespace {

// The statements that live on the connection whose text is `sql`.
int LiveStatements(TZEVSQLiteDatabase& db, const char* sql)
{
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.Handle(), nullptr); s; s = sqlite3_next_stmt(db.Handle(), s))
        n += qstrcmp(sqlite3_sql(s), sql) == 0;
    return n;
}

} // namespace

TEST(SQLiteDatabase, StatementsArePreparedOncePerText)
{
    QTemporaryDir dir;
    TZEVBDatabase db(dir.filePath("p.db"), "pw");
    ASSERT_TRUE(db.Open(true));
    ASSERT_TRUE(db.ExecSQL("CREATE TABLE t (k TEXT, v INTEGER)"));
    const char* insert = "INSERT INTO t (k, v) VALUES (?, ?)";
    const char* select = "SELECT v FROM t WHERE k=?";
    ASSERT_TRUE(db.BeginTransaction());
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(db.ExecSQL(insert, {QString::number(i), i}));
    ASSERT_TRUE(db.Commit());
    // One kept statement per text, rebound for every row.
    EXPECT_EQ(LiveStatements(db, insert), 1);
    for (int i = 0; i < 500; i += 7) {
        auto q = db.OpenQuery(select, {QString::number(i)});
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->FieldAsInt64("v"), i);
    }
    EXPECT_EQ(LiveStatements(db, select), 1);
    EXPECT_EQ(db.CountRows("t"), 500);

    // Two open queries of one text each read their own rows; afterwards one statement is kept.
    {
        auto a = db.OpenQuery(select, {"3"});
        auto b = db.OpenQuery(select, {"4"});
        EXPECT_EQ(LiveStatements(db, select), 2);
        EXPECT_EQ(a->FieldAsInt64("v"), 3);
        EXPECT_EQ(b->FieldAsInt64("v"), 4);
    }
    EXPECT_EQ(LiveStatements(db, select), 1);
    // A value missing from a kept statement is an error, not the last row's value.
    EXPECT_FALSE(db.ExecSQL(insert, {"x"}));
    EXPECT_EQ(db.CountRows("t", "k='x'"), 0);

    // A query may outlive the closing and the end of its database.
    auto open = db.OpenQuery(select, {"5"});
    db.Close();
    EXPECT_FALSE(db.Connected());
    ASSERT_TRUE(db.Open(false));
    EXPECT_EQ(LiveStatements(db, select), 0);
    EXPECT_EQ(db.OpenQuery(select, {"6"})->FieldAsInt64("v"), 6);
    auto outliving = std::make_unique<TZEVBDatabase>(dir.filePath("p.db"), "pw");
    ASSERT_TRUE(outliving->Open(false));
    auto orphan = outliving->OpenQuery(select, {"7"});
    EXPECT_EQ(orphan->FieldAsInt64("v"), 7);
    outliving.reset();
    orphan->Close();
    EXPECT_FALSE(orphan->Open());
}

TEST(SQLiteDatabase, Blobs)
{
    QTemporaryDir dir;
    TZEVBDatabase db(dir.filePath("b.db"), "pw");
    ASSERT_TRUE(db.Open(true));
    ASSERT_TRUE(db.ExecSQL("CREATE TABLE t (k TEXT, data BLOB)"));
    ASSERT_TRUE(db.ExecSQL("INSERT INTO t (k) VALUES ('a')"));

    QByteArray payload(300000, Qt::Uninitialized);
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 13);
    QBuffer src(&payload);
    src.open(QIODevice::ReadOnly);
    EXPECT_FALSE(db.WriteBlob("t", "data", src, "k=?", {"nosuch"}));
    EXPECT_EQ(db.CountRows("t", "data IS NOT NULL"), 0);
    ASSERT_TRUE(db.WriteBlob("t", "data", src, "k=?", {"a"}));

    auto stream = db.OpenBlobStream("t", "data", "k=?", {"a"});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->pos(), 0);
    EXPECT_EQ(stream->readAll(), payload);
    EXPECT_FALSE(db.OpenBlobStream("t", "data", "k=?", {"nosuch"}));
}

TEST(SQLiteDatabase, CompressedBlobs)
{
    QTemporaryDir dir;
    TZEVBDatabase db(dir.filePath("c.db"), "pw");
    ASSERT_TRUE(db.Open(true));
    db.TempFolder = dir.path();
    ASSERT_TRUE(db.ExecSQL("CREATE TABLE t (k TEXT, data BLOB)"));
    for (const char* k : {"empty", "small", "large", "missing"})
        ASSERT_TRUE(db.ExecSQL("INSERT INTO t (k) VALUES (?)", {k}));

    // Empty content: the empty text, and it reads back empty.
    QBuffer none;
    none.open(QIODevice::ReadOnly);
    EXPECT_EQ(db.WriteBlobCompressed("t", "data", &none, "k=?", {"empty"}), 0);
    EXPECT_EQ(db.CountRows("t", "k='empty' AND data=''"), 1);
    QByteArray back;
    QBuffer target(&back);
    target.open(QIODevice::ReadWrite);
    EXPECT_TRUE(db.ReadBlobCompressed("t", "data", target, "k=?", {"empty"}));
    EXPECT_TRUE(back.isEmpty());

    // Small content: a one-entry ZIP payload that other tools read.
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    QBuffer src(&text);
    src.open(QIODevice::ReadOnly);
    const int64_t stored = db.WriteBlobCompressed("t", "data", &src, "k=?", {"small"});
    ASSERT_GT(stored, 0);
    EXPECT_LT(stored, text.size());
    auto q = db.OpenQuery("SELECT data FROM t WHERE k='small'");
    const QByteArray payload = q->FieldAsBlob("data");
    EXPECT_EQ(payload.size(), stored);
    QFile zipFile(dir.filePath("payload.zip"));
    ASSERT_TRUE(zipFile.open(QIODevice::WriteOnly));
    zipFile.write(payload);
    zipFile.close();
    QProcess unzip;
    unzip.start("unzip", {"-p", dir.filePath("payload.zip"), "data.file"});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.readAllStandardOutput(), text);

    back.clear();
    target.seek(0);
    ASSERT_TRUE(db.ReadBlobCompressed("t", "data", target, "k=?", {"small"}));
    EXPECT_EQ(back, text);
    EXPECT_EQ(target.pos(), 0);
    EXPECT_FALSE(db.ReadBlobCompressed("t", "data", target, "k=?", {"nosuch"}));

    // A payload that is no archive, or a damaged one, reads as a failure.
    for (const QByteArray& bad : {QByteArray("not a zip at all"), payload.left(payload.size() / 2),
                                  [&] { QByteArray b = payload; b[b.size() / 3] = char(b[b.size() / 3] ^ 0x55); return b; }()}) {
        QByteArray raw = bad;
        QBuffer rawSrc(&raw);
        rawSrc.open(QIODevice::ReadOnly);
        ASSERT_TRUE(db.WriteBlob("t", "data", rawSrc, "k=?", {"missing"}));
        QByteArray sink;
        QBuffer sinkDev(&sink);
        sinkDev.open(QIODevice::ReadWrite);
        EXPECT_FALSE(db.ReadBlobCompressed("t", "data", sinkDev, "k=?", {"missing"})) << bad.size();
    }

    // Exactly 20 MiB goes through the temporary file "cbu.dat" (the next free name when taken).
    QFile taken(dir.filePath("cbu.dat"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    const qint64 limit = TZEVSQLiteDatabase::kBlobMemoryLimit;
    ASSERT_EQ(limit, 20971520);
    QByteArray large(int(limit), Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 7) ^ (i >> 12));
    const auto writeLarge = [&](const QByteArray& content) {
        QByteArray copy = content;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        return db.WriteBlobCompressed("t", "data", &source, "k=?", {"large"});
    };
    const auto readLarge = [&](const char* key, QByteArray& content) {
        content.clear();
        QBuffer sink(&content);
        sink.open(QIODevice::ReadWrite);
        return db.ReadBlobCompressed("t", "data", sink, "k=?", {key});
    };
    ASSERT_GT(writeLarge(large), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("cbu[2].dat"))); // removed after use
    EXPECT_TRUE(QFile::exists(dir.filePath("cbu.dat")));     // the other file stays
    QByteArray largeBack;
    ASSERT_TRUE(readLarge("large", largeBack));
    EXPECT_TRUE(largeBack == large);

    // Payloads (ZIP archives) of exactly the limit and one byte less, built with stored entries.
    const auto storedArchive = [](qint64 size) {
        const auto build = [](const QByteArray& content) {
            QByteArray archive;
            QBuffer buffer(&archive);
            buffer.open(QIODevice::ReadWrite);
            TZipArchiver zip;
            zip.SetCompressionMode(0);
            zip.OpenArchiveStream(&buffer, true);
            QByteArray copy = content;
            QBuffer source(&copy);
            source.open(QIODevice::ReadOnly);
            zip.BeginUpdate();
            zip.AddFromStream("data.file", &source, 46000.0, 0x20, copy.size(), 0);
            zip.EndUpdate();
            zip.CloseArchive();
            return archive;
        };
        const qint64 overhead = build(QByteArray(1000, 'x')).size() - 1000;
        return build(QByteArray(int(size - overhead), 'p'));
    };
    ASSERT_TRUE(db.ExecSQL("INSERT INTO t (k) VALUES ('edge'), ('below')"));
    for (const auto& [key, size] : {std::pair{"edge", limit}, std::pair{"below", limit - 1}}) {
        QByteArray archive = storedArchive(size);
        ASSERT_EQ(archive.size(), size);
        QBuffer raw(&archive);
        raw.open(QIODevice::ReadOnly);
        ASSERT_TRUE(db.WriteBlob("t", "data", raw, "k=?", {key}));
    }
    ASSERT_TRUE(readLarge("edge", largeBack));

    // A temporary folder that cannot hold files: at the limit the temporary file is needed and
    // the operation fails; one byte less stays in memory and works.
    QFile notAFolder(dir.filePath("notafolder"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    db.TempFolder = dir.filePath("notafolder");
    EXPECT_EQ(writeLarge(large), -1);
    EXPECT_FALSE(readLarge("edge", largeBack));
    const QByteArray smaller = large.left(limit - 1);
    ASSERT_GT(writeLarge(smaller), 0);
    ASSERT_TRUE(readLarge("large", largeBack));
    EXPECT_TRUE(largeBack == smaller);
    ASSERT_TRUE(readLarge("below", largeBack));
    EXPECT_GT(largeBack.size(), limit - 1000);
    EXPECT_EQ(largeBack.count('p'), largeBack.size());
    db.TempFolder = dir.path();

    // Files: a missing source gives -1; a read-only target is replaced; a failed read keeps it.
    EXPECT_EQ(db.WriteBlobFromFile("t", "data", dir.filePath("nosuch"), "k=?", {"missing"}), -1);
    const QString out = dir.filePath("out.txt");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    old.setPermissions(QFile::ReadOwner);
    ASSERT_TRUE(db.ReadBlobToFile("t", "data", out, "k=?", {"small"}));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), text);
    EXPECT_FALSE(db.ReadBlobToFile("t", "data", out, "k=?", {"nosuch"}));
    result.seek(0);
    EXPECT_EQ(result.readAll(), text);
}

// A key derived ahead serves the open of its file; a key derived ahead from another password
// opens nothing, and a file replaced after the derivation began still opens with its password.
TEST(SQLiteDatabase, KeyDerivedAheadOpensOnlyItsFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ahead.db"), other = dir.filePath("other.db");
    for (const QString& f : {file, other}) {
        TZEVBDatabase db(f, f == file ? "ahead" : "other");
        ASSERT_TRUE(db.Open(true));
        ASSERT_TRUE(db.ExecSQL("CREATE TABLE t (v TEXT)"));
        ASSERT_TRUE(db.ExecSQL("INSERT INTO t VALUES (?)", {f}));
    }
    {
        TZEVSQLitePageKeyAhead right(file, "ahead");
        TZEVSQLitePageKeyAhead wrong(other, "ahead");
        TZEVBDatabase db(file, "ahead");
        ASSERT_TRUE(db.Open(false));
        EXPECT_EQ(db.CountRows("t"), 1);
        TZEVBDatabase refused(other, "ahead");
        EXPECT_FALSE(refused.Open(false));
        TZEVBDatabase opened(other, "other");
        EXPECT_TRUE(opened.Open(false));
    }
    {
        // The derivation began for the file as it was; the file that is there at the open has
        // another salt.
        TZEVSQLitePageKeyAhead early(file, "ahead");
        ASSERT_TRUE(QFile::remove(file));
        TZEVBDatabase made(file, "ahead");
        ASSERT_TRUE(made.Open(true));
        ASSERT_TRUE(made.ExecSQL("CREATE TABLE n (v TEXT)"));
    }
    TZEVBDatabase reopened(file, "ahead");
    ASSERT_TRUE(reopened.Open(false));
    EXPECT_TRUE(reopened.TableExists("n"));
    EXPECT_TRUE(RunTool("sqlcipher", {file}, "PRAGMA key='ahead';\nSELECT 'rows ' || count(*) FROM n;\n").contains("rows 0"));
}

} // namespace zevsqlitedatabase_test
