// Main-catalog throughput: writes N rows in batches, then looks every row up by its path; the
// same rows are then written and looked up by a plain SQLCipher program (same schema, key and
// batching, one prepared statement each, reused with new bindings) on the same machine.
// Usage: catalogbench [rows] [folder]
#include "zevbcatalog.h"
#include "zevcommon.h"
#include "zevcrypt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

namespace {

// The file number is i itself, so no two rows share a path, while consecutive rows fall in
// different folders. For i = 1000 the result is C:\data\folder3\file1000.txt.
QString PathOf(int i)
{
    return QStringLiteral("C:\\data\\folder%1\\file%2.txt").arg(i % 997).arg(i);
}

// Keeps the trailing backslash: C:\data\folder3\file1000.txt gives C:\data\folder3\. A path
// without a backslash gives an empty string, as lastIndexOf returns -1 and left(0) is taken.
QString FolderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// Builds the same row for the same i on each call, so both programs store equal data. Size holds
// i, which the lookups compare to prove that the right row came back.
TZEVBFileInfoV2 RowOf(int i)
{
    TZEVBFileInfoV2 r;
    r.Path = PathOf(i);
    r.Size = i;
    r.FileDate = 0x5A210000;
    // The unsigned product wraps modulo 2^32, which spreads the values: i = 2 gives 1013904226.
    r.Crc32 = uint32_t(i) * 2654435761u;
    r.Archive = "archive.zip";
    return r;
}

struct Figures {
    double WriteSec = 0;
    double ReadSec = 0;
    double WriteCpu = 0;
    double ReadCpu = 0;
    int Found = 0;
};

// Processor seconds of this process (user and system): steadier than wall time on a busy machine.
double CpuSeconds()
{
    timespec ts{};
    // This clock sums the time of all threads of the process, so work handed to another thread
    // would be counted too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

bool Catalog(const QString& fileName, int rows, Figures& f)
{
    TZEVBMainCatalog cat;
    cat.FileName = fileName;
    // OpenMainCatalog returns true on failure, the reverse of AddFile below and of Plain::Open.
    if (cat.OpenMainCatalog()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(fileName));
        return false;
    }
    QElapsedTimer t;
    t.start();
    double cpu = CpuSeconds();
    cat.BeginBatch();
    for (int i = 0; i < rows; ++i)
        if (!cat.AddFile(RowOf(i))) {
            std::fprintf(stderr, "write failed at row %d\n", i);
            return false;
        }
    // The commit belongs to the measured write, as it does in Baseline. Stopping the clock earlier
    // would leave out the cost of the last batch.
    cat.CommitBatch();
    f.WriteSec = t.nsecsElapsed() / 1e9;
    f.WriteCpu = CpuSeconds() - cpu;

    t.restart();
    cpu = CpuSeconds();
    for (int i = 0; i < rows; ++i) {
        auto r = cat.FileTable.FindFile(PathOf(i));
        if (r && r->Size == i)
            ++f.Found;
    }
    f.ReadSec = t.nsecsElapsed() / 1e9;
    f.ReadCpu = CpuSeconds() - cpu;
    return true;
}

// The plain program: the C interface only.
class Plain {
public:
    // The statements are finalized before the connection they belong to is closed. SQLite accepts
    // null pointers in these calls, so an object whose Open stopped halfway can be destroyed as
    // well.
    ~Plain()
    {
        sqlite3_finalize(FInsert);
        sqlite3_finalize(FSelect);
        sqlite3_close_v2(FDb);
    }
    // The && chain stops at the first failing step, and its order matters: the key must be set
    // before the database is first read or written, and the table must exist before the statements
    // on it are prepared. CREATE TABLE fails if the table is already there, so the file has to be
    // new.
    bool Open(const QString& fileName)
    {
        const QByteArray key = BuiltInKeys().CatalogPassword;
        return sqlite3_open_v2(QFile::encodeName(fileName).constData(), &FDb,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK
            && sqlite3_key(FDb, key.constData(), int(key.size())) == SQLITE_OK
            && Exec("CREATE TABLE tblP01 (FPWT01 TEXT, FPWT02 TEXT, FPWT03 TEXT, FPWT04 TEXT, FPWT05 TEXT, FPWT06 "
                    "TEXT, FPWT07 TEXT,FPLN01 TEXT, FPLN02 TEXT, FPLN03 TEXT, FPLN04 TEXT, FPLN05 TEXT, FPLN06 TEXT)")
            && Exec("CREATE INDEX id_tblP01_idx ON tblP01 (FPWT01)")
            && Prepare("INSERT INTO tblP01 (FPWT01, FPWT02, FPWT03, FPLN01, FPLN02, FPWT04, FPWT05, FPLN03, FPLN04) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       FInsert)
            && Prepare("SELECT * FROM tblP01 WHERE FPWT01=?", FSelect);
    }
    bool Exec(const char* sql) { return sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool Add(const TZEVBFileInfoV2& r)
    {
        // The order follows the column list of the INSERT, not the table: the two FPLN values for
        // size and date come before FPWT04. Changing one list means changing the other. Numbers
        // are stored as decimal text, and the four columns not listed stay NULL.
        const QByteArray values[] = {PathNodeKey(r.Path),
                                     PathNodeKey(FolderOf(r.Path)),
                                     r.Path.toUtf8(),
                                     QByteArray::number(qlonglong(r.Size)),
                                     QByteArray::number(r.FileDate),
                                     r.Archive.toUtf8(),
                                     r.Title.toUtf8(),
                                     QByteArray::number(r.Crc32),
                                     QByteArray::number(r.Attributes)};
        for (int i = 0; i < 9; ++i)
            sqlite3_bind_text(FInsert, i + 1, values[i].constData(), int(values[i].size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(FInsert) == SQLITE_DONE;
        // A statement that has been stepped must be reset before new values can be bound to it.
        // The result is saved first, and the old bindings stay until the next Add overwrites all
        // nine.
        sqlite3_reset(FInsert);
        return ok;
    }
    // Looks up by the same PathNodeKey form that Add stores in the indexed FPWT01, and takes the
    // first match. Without a match r is left untouched.
    bool Find(const QString& path, TZEVBFileInfoV2& r)
    {
        const QByteArray key = PathNodeKey(path);
        sqlite3_bind_text(FSelect, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        const bool found = sqlite3_step(FSelect) == SQLITE_ROW;
        if (found) {
            const auto text = [this](int c) {
                // fromUtf8 copies the text, which is needed because SQLite's buffer becomes
                // invalid at the reset below.
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(FSelect, c)),
                                         sqlite3_column_bytes(FSelect, c));
            };
            // Columns in table order: FPWT01..07, FPLN01..06.
            r.Path = text(2);
            r.Archive = text(3);
            r.Title = text(4);
            // Seven FPWT columns come first, so index 7 is FPLN01, the size. Indexes 8 to 10 are
            // FPLN02 to FPLN04, in the order date, checksum, attributes, matching what Add wrote.
            r.Size = text(7).toLongLong();
            r.FileDate = text(8).toInt();
            r.Crc32 = text(9).toUInt();
            r.Attributes = text(10).toUInt();
        }
        // Only one row is fetched, so the SELECT is usually unfinished here. Resetting it ends its
        // read and lets the next call bind a new key.
        sqlite3_reset(FSelect);
        return found;
    }

private:
    bool Prepare(const char* sql, sqlite3_stmt*& stmt)
    {
        // -1 lets SQLite read the SQL up to its terminating zero. The statement lands in the
        // member passed by reference, and the destructor releases it.
        return sqlite3_prepare_v2(FDb, sql, -1, &stmt, nullptr) == SQLITE_OK;
    }
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FInsert = nullptr;
    sqlite3_stmt* FSelect = nullptr;
};

// Mirrors Catalog step by step. Opening the file and creating the table stay outside the clock, as
// the opening does there.
bool Baseline(const QString& fileName, int rows, Figures& f)
{
    Plain db;
    if (!db.Open(fileName)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(fileName));
        return false;
    }
    QElapsedTimer t;
    t.start();
    double cpu = CpuSeconds();
    // The catalogs' batching: a commit after every 5001 rows.
    db.Exec("BEGIN TRANSACTION");
    int counter = 0;
    for (int i = 0; i < rows; ++i) {
        if (!db.Add(RowOf(i))) {
            std::fprintf(stderr, "plain write failed at row %d\n", i);
            return false;
        }
        // The counter reaches 5000 after 5000 rows, and the next row takes the else branch and is
        // committed with them. For 100,000 rows that makes 19 commits of 5001 rows in the loop,
        // and the final COMMIT writes the remaining 4981.
        if (counter < 5000) {
            ++counter;
        } else {
            db.Exec("COMMIT");
            db.Exec("BEGIN TRANSACTION");
            counter = 0;
        }
    }
    db.Exec("COMMIT");
    f.WriteSec = t.nsecsElapsed() / 1e9;
    f.WriteCpu = CpuSeconds() - cpu;

    t.restart();
    cpu = CpuSeconds();
    for (int i = 0; i < rows; ++i) {
        // A fresh row for each lookup keeps values of an earlier hit out of the comparison.
        TZEVBFileInfoV2 r;
        if (db.Find(PathOf(i), r) && r.Size == i)
            ++f.Found;
    }
    f.ReadSec = t.nsecsElapsed() / 1e9;
    f.ReadCpu = CpuSeconds() - cpu;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    // A folder argument chooses the disk being measured. Qt replaces the XXXXXX with random
    // characters, so repeated runs get new directories and new database files.
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/catbench-XXXXXX" : QString());
    Figures ours, plain;
    // The catalog runs first, and if it fails the plain program is not started. Each has a file of
    // its own, so neither reads the other's data.
    if (!Catalog(tmp.filePath("bench.mcd"), rows, ours) || !Baseline(tmp.filePath("plain.db"), rows, plain))
        return 1;
    std::printf("%d rows        catalog   plain SQLCipher   ratio   (cpu: catalog  plain  ratio)\n", rows);
    const auto line = [](const char* what, double a, double b, double ca, double cb) {
        // Ratios are catalog over plain, so a value above 1 means the catalog took longer: 2.00 s
        // against 1.60 s prints 1.25.
        std::printf("%-8s %10.2f s %12.2f s %8.2f   %13.2f s %6.2f s %6.2f\n", what, a, b, a / b, ca, cb, ca / cb);
    };
    line("write", ours.WriteSec, plain.WriteSec, ours.WriteCpu, plain.WriteCpu);
    line("lookup", ours.ReadSec, plain.ReadSec, ours.ReadCpu, plain.ReadCpu);
    std::printf("found %13d %14d\n", ours.Found, plain.Found);
    // The exit status doubles as a correctness check: it is 0 only if both programs found each row
    // with its expected size.
    return ours.Found == rows && plain.Found == rows ? 0 : 1;
}
