/*
 * Tests the SQLite catalogues in temporary folders, and the file list that keeps its rows in
 * memory. A typical test opens a catalogue, adds rows made by a small helper, commits the batch
 * and looks the rows up again, often after closing and reopening the file. Mind the return values:
 * the calls that open or create a catalogue return true on failure, so ASSERT_FALSE means success
 * there, while those that add, update, delete or store return true on success. Inner scopes close
 * one database before another object opens the same file.
 */
#include "zevbcatalog.h"
#include "zevcommon.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zevbcatalog_test {

namespace {

TZEVBFileInfoV2 Row(const QString& path, int64_t size, const QString& archive = "a1.zip")
{
    TZEVBFileInfoV2 r;
    r.Path = path;
    r.Size = size;
    // The date follows from the size, so rows of different size usually differ here too and a
    // mix-up shows: size 10 gives 0x5A21000A. The remainder keeps the sum within 32 bits.
    r.FileDate = 0x5A210000 + int32_t(size % 1000);
    r.Archive = archive;
    // The top bit is set, so a checksum passed through a signed 32-bit value would come back
    // wrong.
    r.Crc32 = 0xFFFFFFF0u;
    r.Attributes = 0x20;
    return r;
}

QStringList SchemaNames(TZEVBDatabase* db)
{
    QStringList names;
    // sqlite_master lists indexes as well as tables, and the sorting makes the result comparable
    // as a list. A query that is not active yields no names, so the comparison fails instead of
    // the loop running on.
    auto q = db->OpenQuery("SELECT name FROM sqlite_master ORDER BY name");
    for (; q->Active() && !q->Eof(); q->Next())
        names << q->FieldAsWideString("name");
    return names;
}

} // namespace

TEST(MainCatalog, CreatesTablesAndFindsExactPaths)
{
    QTemporaryDir dir;
    TZEVBMainCatalog cat;
    EXPECT_TRUE(cat.OpenMainCatalog()); // no file name: failure
    cat.FileName = dir.filePath("p.mcd");
    ASSERT_FALSE(cat.OpenMainCatalog());
    EXPECT_EQ(SchemaNames(cat.Database.get()), QStringList({"id_tblP01_idx", "id_tblP02_idx", "tblP01", "tblP02"}));

    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\a.txt", 10)));
    // Differs from the row above only in case, so both must exist side by side and be found
    // separately. The next path holds both kinds of quotation mark, which would break a statement
    // pasted together from text.
    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\A.txt", 20)));
    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\O'Brien \"x\".txt", 30)));
    cat.CommitBatch();

    auto a = cat.FileTable.FindFile("C:\\d\\a.txt");
    auto A = cat.FileTable.FindFile("C:\\d\\A.txt");
    ASSERT_TRUE(a && A);
    EXPECT_EQ(a->Size, 10);
    EXPECT_EQ(A->Size, 20);
    EXPECT_EQ(a->Crc32, 0xFFFFFFF0u);
    EXPECT_EQ(a->Attributes, 0x20u);
    EXPECT_EQ(a->Archive, "a1.zip");
    EXPECT_FALSE(cat.FileTable.FindFile("C:\\d\\missing.txt"));
    EXPECT_FALSE(cat.FileTable.FindFile(""));

    TZEVBFileInfoV2 changed = Row("C:\\d\\O'Brien \"x\".txt", 31, "a2.zip");
    // The row is found by its path and changed in place: the count below is still 3.
    ASSERT_TRUE(cat.UpdateFile(changed));
    cat.CommitBatch();
    auto ob = cat.FileTable.FindFile(changed.Path);
    ASSERT_TRUE(ob);
    EXPECT_EQ(ob->Size, 31);
    EXPECT_EQ(ob->Archive, "a2.zip");
    EXPECT_EQ(cat.FileTable.GetRowCount(), 3);

    // The folder key is the key of the path up to its last separator.
    // A ":" inside a name is part of it; only a leading drive's ":" ends a folder.
    auto q = cat.Database->OpenQuery("SELECT FPWT02 FROM tblP01 WHERE FPWT03=?", {"C:\\d\\a.txt"});
    // The folder passed to PathNodeKey() keeps its trailing backslash; without it the key would be
    // that of another string.
    EXPECT_EQ(q->FieldAsWideString("FPWT02"), QString(PathNodeKey("C:\\d\\")));
    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\cur\\1700:2,S", 3)));
    cat.CommitBatch();
    q = cat.Database->OpenQuery("SELECT FPWT02 FROM tblP01 WHERE FPWT03=?", {"C:\\d\\cur\\1700:2,S"});
    EXPECT_EQ(q->FieldAsWideString("FPWT02"), QString(PathNodeKey("C:\\d\\cur\\")));
    // Ends the open query before the table is cleared and the database closed, since SQLite does
    // not fully close a connection while a statement is still open.
    q.reset();
    EXPECT_EQ(cat.FileTable.GetRowCount(), 4);

    EXPECT_TRUE(cat.ClearFiles());
    EXPECT_EQ(cat.FileTable.GetRowCount(), 0);
    cat.Close();
    EXPECT_FALSE(cat.AddFile(Row("C:\\x", 1))); // closed: nothing
}

TEST(MainCatalog, PlainCatalogIsRebuiltEncrypted)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("p.mcd");
    {
        // The inner scope ends this connection, so the catalogue below finds the file closed.
        TZEVBDatabase plain(file, "");
        ASSERT_TRUE(plain.Open(true));
        ASSERT_TRUE(plain.ExecSQL("CREATE TABLE tblP01 (FPWT01 TEXT)"));
        ASSERT_TRUE(plain.ExecSQL("INSERT INTO tblP01 VALUES ('old')"));
    }
    TZEVBMainCatalog cat;
    cat.FileName = file;
    ASSERT_FALSE(cat.OpenMainCatalog());
    // Nothing is carried over: the row "old" is gone after the rebuild.
    EXPECT_EQ(cat.FileTable.GetRowCount(), 0);
    cat.Close();
    TZEVBDatabase plainAgain(file, "");
    // The file must now refuse to open as it did before and accept the key instead, which shows
    // that the file itself was replaced, not just its tables.
    EXPECT_FALSE(plainAgain.Open(false));
    TZEVBDatabase keyed(file, "PRYQMOV");
    EXPECT_TRUE(keyed.Open(false));
}

TEST(MainCatalog, BatchesCommitEvery5001Rows)
{
    QTemporaryDir dir;
    TZEVBMainCatalog cat;
    cat.FileName = dir.filePath("p.mcd");
    ASSERT_FALSE(cat.OpenMainCatalog());
    QList<int> commitsAfter;
    int written = 0;
    // SQLite hands its hook a single untyped pointer, and a lambda can serve as a C callback only
    // if it captures nothing. This struct therefore carries both the result list and the row
    // counter.
    struct Hook {
        QList<int>* commits;
        int* written;
    } hook{&commitsAfter, &written};
    sqlite3_commit_hook(
        cat.Database->Handle(),
        [](void* p) {
            auto* h = static_cast<Hook*>(p);
            h->commits->append(*h->written);
            // Zero lets the commit go ahead; any other value would make SQLite turn it into a
            // rollback.
            return 0;
        },
        &hook);
    cat.BeginBatch();
    for (int i = 1; i <= 12000; ++i) {
        // Set before AddFile(), because a full batch is committed inside that call and the hook
        // must record the row being added.
        written = i;
        cat.AddFile(Row(QStringLiteral("C:\\f\\%1").arg(i), i));
    }
    cat.CommitBatch();
    // The first two commits come from AddFile() at rows 5001 and 10002. The remaining 1998 rows
    // are written by the closing CommitBatch(), which makes 12000.
    EXPECT_EQ(commitsAfter, QList<int>({5001, 10002, 12000}));
    EXPECT_EQ(cat.FileTable.GetRowCount(), 12000);
}

TEST(MainCatalog, SyncRows)
{
    QTemporaryDir dir;
    TZEVBMainCatalog cat;
    cat.FileName = dir.filePath("p.mcd");
    ASSERT_FALSE(cat.OpenMainCatalog());
    TZEVBSyncInfo s;
    s.Path = "sub\\f.txt";
    s.ItemID = "ZEVBI1'2";
    s.LeftExists = true;
    s.LeftSize = 5;
    s.RightSize = 7;
    s.LeftDate = 100;
    s.RightDate = 200;
    s.LastSync = 300;
    ASSERT_TRUE(cat.AddSyncRow(s));
    // Same path under another item: a sync row is identified by item and path together, so this
    // adds a second row instead of replacing the first.
    s.ItemID = "other";
    ASSERT_TRUE(cat.AddSyncRow(s));

    auto r = cat.SyncTable.FindSyncRow("ZEVBI1'2", "sub\\f.txt");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->LeftExists);
    EXPECT_FALSE(r->RightExists);
    EXPECT_EQ(r->RightSize, 7);
    EXPECT_EQ(r->LastSync, 300);
    EXPECT_EQ(r->ItemID, "ZEVBI1'2");
    EXPECT_FALSE(cat.SyncTable.FindSyncRow("ZEVBI1'2", "SUB\\F.TXT"));
    // The quotation marks are plain data. Taken as an item ID, this text matches no row, whereas
    // pasted into the statement it would change the condition.
    EXPECT_FALSE(cat.SyncTable.FindSyncRow("' OR '1'='1", "sub\\f.txt"));

    // Removes the rows of this one item and leaves the one of "other"; the empty ID further down
    // removes whatever remains.
    ASSERT_TRUE(cat.DeleteSyncRows("ZEVBI1'2"));
    EXPECT_EQ(cat.SyncTable.GetRowCount(), 1);
    ASSERT_TRUE(cat.DeleteSyncRows(""));
    EXPECT_EQ(cat.SyncTable.GetRowCount(), 0);
}

TEST(ArchiveCatalog, CreateOpenAndOldLayout)
{
    QTemporaryDir dir;
    {
        TArchiveCatalog cat;
        // Missing folders are not created along the way, so this call reports failure.
        EXPECT_TRUE(cat.CreateCatalogFile(dir.filePath("no/such/folder/catalog.acd")));
        ASSERT_FALSE(cat.CreateCatalogFile(dir.filePath("catalog.acd")));
        EXPECT_TRUE(cat.Database->TableExists("tblData"));
        cat.BeginBatch();
        ASSERT_TRUE(cat.AddRow(Row("C:\\d\\a.txt", 1), cat.CIncluded()));
        // The target table is chosen per call. Rows of the two tables are counted separately
        // below, and this one names a different archive that holds the file.
        ASSERT_TRUE(cat.AddRow(Row("C:\\d\\b.txt", 2, "older.zip"), cat.CExtern()));
        cat.CommitBatch();
    }
    {
        TArchiveCatalog cat;
        EXPECT_TRUE(cat.OpenCatalogFile(dir.filePath("missing.acd")));
        ASSERT_FALSE(cat.OpenCatalogFile(dir.filePath("catalog.acd")));
        EXPECT_EQ(cat.CIncluded()->GetRowCount(), 1);
        auto b = cat.CExtern()->FindFile("C:\\d\\b.txt");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Archive, "older.zip");
        EXPECT_FALSE(cat.CIncluded()->OldColumns);
    }
    // An older catalog: other table names and columns, no attributes.
    const QString old = dir.filePath("old.acd");
    {
        // Builds the older layout by hand. Every column is text, so sizes, dates and checksums
        // have to be converted on reading.
        TZEVBDatabase db(old, "PRYQMOV");
        ASSERT_TRUE(db.Open(true));
        for (const char* t : {"tblCIncluded", "tblCExtern", "tblCustomTitles", "tblRegistryKeys"})
            ASSERT_TRUE(db.ExecSQL(QStringLiteral("CREATE TABLE %1 (ID TEXT, Path TEXT, Title TEXT, Size TEXT, "
                                                  "FileDate TEXT, Archive TEXT, Crc32 TEXT)").arg(t)));
        ASSERT_TRUE(db.ExecSQL("INSERT INTO tblCIncluded VALUES (?, ?, 'T', '1234', '99', 'x.zip', '4294967295')",
                               {QString(PathNodeKey("C:\\old.txt")), "C:\\old.txt"}));
    }
    TArchiveCatalog cat;
    ASSERT_FALSE(cat.OpenCatalogFile(old));
    // Opening detects the layout and switches the table and column names, so the same FindFile()
    // call works on both.
    EXPECT_TRUE(cat.CIncluded()->OldColumns);
    EXPECT_EQ(cat.CIncluded()->TableName, "tblCIncluded");
    EXPECT_EQ(cat.CIncluded()->GetPathColumn(), "Path");
    auto r = cat.CIncluded()->FindFile("C:\\old.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Size, 1234);
    EXPECT_EQ(r->FileDate, 99);
    // This is the largest unsigned 32-bit number; converting the text as a signed one would fail.
    EXPECT_EQ(r->Crc32, 4294967295u);
    EXPECT_EQ(r->Title, "T");
    EXPECT_EQ(r->Attributes, 0u);
}

TEST(FileCatalog, MemoryRowsAndXml)
{
    TZEVBFileCatalog cat;
    // Set before the first row is added; no database is opened in this test, so the rows can only
    // live in the object.
    cat.RowsInMemory = true;
    ASSERT_TRUE(cat.AddFile(Row("C:\\m\\a.txt", 5)));
    auto info = cat.GetFileInfo(0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, 5);
    EXPECT_EQ(info->Attributes, 0u); // dropped in memory
    // An index past the end or below zero gives an empty result, so callers can test what they get
    // back.
    EXPECT_FALSE(cat.GetFileInfo(1));
    EXPECT_FALSE(cat.GetFileInfo(-1));

    TZEVBFileCatalog copy;
    copy.LoadFromXML(cat.GetXML());
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetItem(0)->Path, "C:\\m\\a.txt");
    EXPECT_EQ(copy.GetItem(0)->Crc32, 0xFFFFFFF0u);
    TZEVBFileCatalog assigned;
    assigned.AssignRows(copy);
    EXPECT_EQ(assigned.GetItem(0)->Archive, "a1.zip");
}

TEST(ArchiveCatalog, DataBlobs)
{
    QTemporaryDir dir;
    const QString profileFile = dir.filePath("profile.xml");
    QFile f(profileFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<BackupSet><Name>x</Name></BackupSet>");
    f.close();
    {
        TArchiveCatalog cat;
        EXPECT_FALSE(cat.StoreBlob("PROFILEDATA", profileFile)); // no database
        ASSERT_FALSE(cat.CreateCatalogFile(dir.filePath("catalog.acd")));
        // TempFolder belongs to the database object, which has to exist first. The second
        // catalogue below opens its own database, so the folder is set again there.
        cat.Database->TempFolder = dir.path();
        EXPECT_FALSE(cat.StoreBlob("", profileFile));
        EXPECT_FALSE(cat.StoreBlob("CONFIGDATA", dir.filePath("missing.xml")));
        ASSERT_TRUE(cat.StoreBlob("PROFILEDATA", profileFile));
    }
    TArchiveCatalog cat;
    ASSERT_FALSE(cat.OpenCatalogFile(dir.filePath("catalog.acd")));
    cat.Database->TempFolder = dir.path();
    const QString out = dir.filePath("restored.xml");
    ASSERT_TRUE(cat.ExtractBlob("PROFILEDATA", out));
    QFile r(out);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    EXPECT_EQ(r.readAll(), "<BackupSet><Name>x</Name></BackupSet>");
    // The mask picks out the read permission of group and others; the restored file must grant
    // neither.
    EXPECT_EQ(int(r.permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0); // profiles hold passwords
    EXPECT_FALSE(cat.ExtractBlob("CONFIGDATA", dir.filePath("none.xml")));
    // A blob that is not there must not leave an empty file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.xml")));
}

// The rows of many paths at once are those FindFile gives each path, whether read in one pass
// (the paths a large share of the table) or path by path (a few paths of a large table).
TEST(MainCatalog, FindFilesGivesWhatFindFileGives)
{
    QTemporaryDir dir;
    TZEVBMainCatalog cat;
    cat.FileName = dir.filePath("p.mcd");
    ASSERT_FALSE(cat.OpenMainCatalog());
    cat.BeginBatch();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(cat.AddFile(Row(QStringLiteral("C:\\d\\f%1.txt").arg(i), i)));
    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\A.txt", 1001)));
    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\ä:b.txt", 1002, "b.zip")));
    // A second row of an existing key: a look-up finds the first.
    ASSERT_TRUE(cat.AddFile(Row("C:\\d\\f7.txt", 7777)));
    cat.CommitBatch();

    // Mixes the awkward inputs: a repeated path, a spelling in the wrong case, an empty string and
    // a bare folder. The result has one entry per input, in the same order, and a path that is not
    // found leaves its entry empty.
    const QStringList many = {"C:\\d\\f7.txt", "C:\\d\\a.txt",   "C:\\d\\A.txt", "",           "C:\\d\\ä:b.txt",
                              "C:\\d\\f7.txt", "C:\\d\\f199.txt", "C:\\d\\",     "C:\\d\\f0.txt"};
    QStringList selections[2] = {many, {"C:\\d\\f3.txt", "C:\\d\\missing", "C:\\d\\f3.txt"}};
    // Adds 67 paths to the nine above. These 76 are a large share of the 203 rows, while the
    // second selection asks for just three, so both ways of reading are exercised.
    for (int i = 0; i < 200; i += 3)
        selections[0] << QStringLiteral("C:\\d\\f%1.txt").arg(i);
    for (const QStringList& paths : selections) {
        SCOPED_TRACE(paths.size());
        const auto rows = cat.FileTable.FindFiles(paths);
        // Has to stop the test on a mismatch, because the loop below indexes the result by the
        // position of the path.
        ASSERT_EQ(rows.size(), size_t(paths.size()));
        for (qsizetype i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i].toStdString());
            const auto one = cat.FileTable.FindFile(paths[i]);
            ASSERT_EQ(bool(rows[size_t(i)]), bool(one));
            if (!one)
                continue;
            EXPECT_EQ(rows[size_t(i)]->Path, one->Path);
            EXPECT_EQ(rows[size_t(i)]->Size, one->Size);
            EXPECT_EQ(rows[size_t(i)]->FileDate, one->FileDate);
            EXPECT_EQ(rows[size_t(i)]->Archive, one->Archive);
            EXPECT_EQ(rows[size_t(i)]->Crc32, one->Crc32);
            EXPECT_EQ(rows[size_t(i)]->Attributes, one->Attributes);
        }
    }
    // Row 7 exists twice, with sizes 7 and 7777, and the one added first must win here as well.
    EXPECT_EQ(cat.FileTable.FindFiles(many)[0]->Size, 7);
    EXPECT_TRUE(cat.FileTable.FindFiles({}).empty());
}

} // namespace zevbcatalog_test
