#include "zevbdatabase.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
