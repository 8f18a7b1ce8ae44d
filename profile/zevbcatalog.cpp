/*
 * Keeps rows about backed-up and synchronised files in SQLite tables. TZEVBFileCatalog turns rows
 * into SQL and back and finds them by a key made from the path; it borrows the database pointer
 * that TZEVBMainCatalog or TArchiveCatalog sets on opening and clears on closing. Both owners
 * count added rows in a batch counter that groups them into transactions, so a caller begins a
 * batch, adds rows and commits before closing. Methods that open or create a catalog return true
 * on failure, while the row methods return true on success.
 */
#include "zevbcatalog.h"

#include "paths.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "zevcrypt.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>

#include <utility>

namespace {

// As AddFile fills them: FPWT01 path key, FPWT02 key of the folder, FPWT03 path, FPWT04 archive,
// FPWT05 title, FPLN01 size, FPLN02 date, FPLN03 CRC, FPLN04 attributes. The names say nothing, so
// this order has to agree in AddFile, UpdateFile and ReadRow.
const QString kFileTableColumns = QStringLiteral(
    "FPWT01 TEXT, FPWT02 TEXT, FPWT03 TEXT, FPWT04 TEXT, FPWT05 TEXT, FPWT06 TEXT, FPWT07 TEXT,"
    "FPLN01 TEXT, FPLN02 TEXT, FPLN03 TEXT, FPLN04 TEXT, FPLN05 TEXT, FPLN06 TEXT");
// The same names carry other values here: FPWT04 is the item ID, FPLN01 to FPLN04 describe the
// left side, FPLN05 to FPLN07 the right side, FPLN08 is the last synchronisation and FPLN09 the
// right side's extra value.
const QString kSyncTableColumns = QStringLiteral(
    "FPWT01 TEXT, FPWT02 TEXT, FPWT03 TEXT, FPWT04 TEXT, FPWT05 TEXT, FPWT06 TEXT,"
    "FPLN01 TEXT, FPLN02 TEXT, FPLN03 TEXT, FPLN04 TEXT, FPLN05 TEXT, FPLN06 TEXT, FPLN07 TEXT, FPLN08 TEXT, FPLN09 TEXT,"
    "FPLN10 TEXT, FPLN11 TEXT, FPLN12 TEXT");
// SQLite flushes to disk on each commit, so rows share a transaction; the limit bounds how many
// are lost when the process stops in the middle of a batch.
constexpr int kBatchRows = 5000;

QString CatalogPassword()
{
    return QString::fromLatin1(BuiltInKeys().CatalogPassword);
}

// The folder part of a path: up to and with its last "\" (or the ":" of a leading drive).
QString FolderOf(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0 && zevb::platform::HasDrivePrefix(path))
        return path.left(2);
    // C:\a\b.txt gives C:\a\, and a bare file name has cut -1, so left(0) gives an empty folder.
    return path.left(cut + 1);
}

// Text form of the path key for binding to a statement. Rows are stored and looked up through the
// same function, so a change to PathNodeKey makes the rows of existing catalogs unreachable.
QString Key(const QString& path)
{
    return QString::fromLatin1(PathNodeKey(path));
}

// Numbers are stored as decimal text; text that is not a number reads as 0.
int64_t ToInt64(const QString& text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// Parsed with 64 bits and cut to the low 32, so 4294967297 reads as 1.
uint32_t ToUInt32(const QString& text)
{
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    return ok ? uint32_t(v) : 0;
}

// A query standing on a row has rows, so requireRows asks nothing more of it; without a
// current row there is nothing to read either way.
bool StandsOnRow(const TZEVSQLiteQuery* query, bool /*requireRows*/)
{
    return query && query->Active() && !query->Eof();
}

// Flags are stored as text. Whatever is neither empty nor "0" counts as set, so a column absent
// from the query, which reads as empty, means that the file does not exist.
bool Exists01(const QString& text)
{
    return !text.isEmpty() && text != QLatin1String("0");
}

} // namespace

// ---- rows -----------------------------------------------------------------------------------

void TZEVBFileInfo::Assign(const TZEVBFileInfo& source)
{
    Path = source.Path;
    Size = source.Size;
    FileDate = source.FileDate;
    Crc32 = source.Crc32;
    Title = source.Title;
    Archive = source.Archive;
}

// ---- file catalog ---------------------------------------------------------------------------

TZEVBFileCatalog::TZEVBFileCatalog(QObject* parent)
    : TZEVXMLCollection(TZEVXMLItemClass::Of<TZEVBFileInfo>(), parent)
{
}

// Copies only the rows held in memory, each into a new item of this catalog; rows in a database
// table, the table name and the database pointer are not carried over.
void TZEVBFileCatalog::AssignRows(const TZEVBFileCatalog& source)
{
    Clear();
    for (int i = 0; i < source.Count(); ++i)
        Add()->Assign(*source.GetItem(i));
}

bool TZEVBFileCatalog::CreateTable(const QString& columns)
{
    if (!Database || TableName.isEmpty())
        return false;
    // A table name cannot be bound as a parameter, so it is joined into the SQL text and has to be
    // a plain identifier.
    if (!Database->ExecSQL(QStringLiteral("CREATE TABLE ") + TableName + QStringLiteral(" (") + columns
                           + QStringLiteral(")")))
        return false;
    // Look-ups by path compare FPWT01, and without this index each of them would read the whole
    // table. For tblP01 the index is called id_tblP01_idx.
    return Database->ExecSQL(QStringLiteral("CREATE INDEX id_") + TableName + QStringLiteral("_idx ON ") + TableName
                             + QStringLiteral(" (FPWT01)"));
}

bool TZEVBFileCatalog::CreateFileTable()
{
    return CreateTable(kFileTableColumns);
}

bool TZEVBFileCatalog::CreateSyncTable()
{
    return CreateTable(kSyncTableColumns);
}

bool TZEVBFileCatalog::AddFile(const TZEVBFileInfoV2& row)
{
    // With RowsInMemory set the row becomes an item of this collection and no database is needed.
    // Attributes is not copied, so GetFileInfo later returns it at its default.
    if (RowsInMemory) {
        TZEVBFileInfo* item = Add();
        item->Path = row.Path;
        item->Size = row.Size;
        item->FileDate = row.FileDate;
        item->Crc32 = row.Crc32;
        item->Title = row.Title;
        item->Archive = row.Archive;
        return true;
    }
    if (!Database)
        return false;
    // The statement written out: one text for every row, without collecting the fields.
    static const QString columns = QStringLiteral(
        " (FPWT01, FPWT02, FPWT03, FPLN01, FPLN02, FPWT04, FPWT05, FPLN03, FPLN04) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The values follow the column list, not the column numbers: archive and title stand between
    // date and CRC. Moving a column means moving its value too, since SQLite would accept the
    // wrong text without complaint.
    return Database->ExecSQL(QStringLiteral("INSERT INTO ") + TableName + columns,
                             {Key(row.Path), Key(FolderOf(row.Path)), row.Path, QString::number(row.Size),
                              QString::number(row.FileDate), row.Archive, row.Title, QString::number(row.Crc32),
                              QString::number(row.Attributes)});
}

// Finds the row by its path key and replaces everything but the key, the folder key and the path,
// so a renamed file needs a new row.
bool TZEVBFileCatalog::UpdateFile(const TZEVBFileInfoV2& row)
{
    if (!Database)
        return false;
    Database->BeginFields();
    Database->AddField(QStringLiteral("FPLN01"), QString::number(row.Size));
    Database->AddField(QStringLiteral("FPLN02"), QString::number(row.FileDate));
    Database->AddField(QStringLiteral("FPWT04"), row.Archive);
    Database->AddField(QStringLiteral("FPWT05"), row.Title);
    Database->AddField(QStringLiteral("FPLN03"), QString::number(row.Crc32));
    Database->AddField(QStringLiteral("FPLN04"), QString::number(row.Attributes));
    Database->BuildStatement(TableName, 1, QStringLiteral("FPWT01=?"), {Key(row.Path)});
    // The result is kept so that EndFields also runs after a failure and closes the collection
    // that BeginFields opened.
    const bool ok = Database->ExecStatement();
    Database->EndFields();
    return ok;
}

// Counts the rows of the table only; rows held in memory are counted by Count.
int TZEVBFileCatalog::GetRowCount()
{
    return Database ? Database->CountRows(TableName) : 0;
}

QString TZEVBFileCatalog::GetPathColumn() const
{
    return OldColumns ? QStringLiteral("Path") : QStringLiteral("FPWT03");
}

// Both layouts are searched with the same value from Key, so only the column name differs between
// them.
QString TZEVBFileCatalog::GetKeyColumn() const
{
    return OldColumns ? QStringLiteral("ID") : QStringLiteral("FPWT01");
}

std::unique_ptr<TZEVBFileInfoV2> TZEVBFileCatalog::FindFile(const QString& path)
{
    if (!Database || path.isEmpty())
        return nullptr;
    auto q = Database->OpenQuery(QStringLiteral("SELECT * FROM ") + TableName + QStringLiteral(" WHERE ")
                                     + GetKeyColumn() + QStringLiteral("=?"),
                                 {Key(path)});
    // Without a match the query stands at its end, and ReadRow answers with null.
    return ReadRow(q.get(), true);
}

// Gives one slot per path in the order of the paths, null where the path is empty or has no row.
// Few paths are looked up one by one through the index; many are matched against a single pass
// over the table.
std::vector<std::unique_ptr<TZEVBFileInfoV2>> TZEVBFileCatalog::FindFiles(const QStringList& paths)
{
    std::vector<std::unique_ptr<TZEVBFileInfoV2>> rows(size_t(paths.size()));
    if (!Database || paths.isEmpty())
        return rows;
    // A pass reads every row's key: worth it once the paths are a large share of the rows.
    // Older tables keep their own columns and are looked up path by path.
    constexpr int kRowsPerPath = 16;
    const qsizetype wanted = paths.size();
    // With 100 paths a table of up to 1600 rows is read in one pass, and one of 1601 rows is
    // queried 100 times. The product is taken in 64 bits so that a long list cannot overflow it.
    if (OldColumns || int64_t(GetRowCount()) > int64_t(wanted) * kRowsPerPath) {
        for (qsizetype i = 0; i < wanted; ++i)
            rows[size_t(i)] = FindFile(paths[i]);
        return rows;
    }
    // The first index of each key; a path given twice takes the row of its first.
    QHash<QByteArray, qsizetype> indexOf;
    indexOf.reserve(wanted);
    std::vector<qsizetype> first(size_t(wanted), -1);
    // For the paths A, B, A this fills first with 0, 1, 0 and leaves two keys in indexOf. An empty
    // path keeps -1 and so ends as null, as FindFile would answer.
    for (qsizetype i = 0; i < wanted; ++i) {
        if (paths[i].isEmpty())
            continue;
        const QByteArray key = PathNodeKey(paths[i]);
        auto it = indexOf.constFind(key);
        if (it == indexOf.cend())
            it = indexOf.insert(key, i);
        first[size_t(i)] = it.value();
    }
    auto q = Database->OpenQuery(QStringLiteral("SELECT * FROM ") + TableName);
    const QString keyColumn = GetKeyColumn();
    // Counts the distinct keys still without a row, so the pass stops as soon as the last one is
    // found instead of reading to the end.
    qsizetype left = indexOf.size();
    // Rows in the order of their rowid, as a look-up by key returns the first of equal keys.
    for (; left > 0 && q && q->Active() && !q->Eof(); q->Next()) {
        const auto it = indexOf.constFind(q->FieldAsBlob(keyColumn));
        // A slot that is already filled is left alone, so the first of several rows with equal
        // keys wins and left drops once per key.
        if (it == indexOf.cend() || rows[size_t(it.value())])
            continue;
        rows[size_t(it.value())] = ReadRow(q.get(), true);
        --left;
    }
    // Each slot owns its row, so a repeated path gets a copy of its own. In the example A, B, A
    // slot 2 is copied from slot 0; where f equals i the pass has filled the slot itself.
    for (qsizetype i = 0; i < wanted; ++i) {
        const qsizetype f = first[size_t(i)];
        if (f >= 0 && f != i && rows[size_t(f)])
            rows[size_t(i)] = std::make_unique<TZEVBFileInfoV2>(*rows[size_t(f)]);
    }
    return rows;
}

std::unique_ptr<TZEVBFileInfoV2> TZEVBFileCatalog::ReadRow(TZEVSQLiteQuery* query, bool requireRows) const
{
    if (!StandsOnRow(query, requireRows))
        return nullptr;
    auto row = std::make_unique<TZEVBFileInfoV2>();
    // The older layout supplies no attributes, so that field keeps its default there.
    if (OldColumns) {
        row->Path = query->FieldAsWideString(QStringLiteral("Path"));
        row->Title = query->FieldAsWideString(QStringLiteral("Title"));
        row->Size = ToInt64(query->FieldAsWideString(QStringLiteral("Size")));
        row->FileDate = int32_t(ToInt64(query->FieldAsWideString(QStringLiteral("FileDate"))));
        row->Archive = query->FieldAsWideString(QStringLiteral("Archive"));
        row->Crc32 = ToUInt32(query->FieldAsWideString(QStringLiteral("Crc32")));
    } else {
        row->Path = query->FieldAsWideString(QStringLiteral("FPWT03"));
        row->Title = query->FieldAsWideString(QStringLiteral("FPWT05"));
        row->Size = ToInt64(query->FieldAsWideString(QStringLiteral("FPLN01")));
        row->FileDate = int32_t(ToInt64(query->FieldAsWideString(QStringLiteral("FPLN02"))));
        row->Archive = query->FieldAsWideString(QStringLiteral("FPWT04"));
        row->Crc32 = ToUInt32(query->FieldAsWideString(QStringLiteral("FPLN03")));
        row->Attributes = ToUInt32(query->FieldAsWideString(QStringLiteral("FPLN04")));
    }
    return row;
}

// Serves rows held in memory, not those of the table. The caller owns the returned copy, and an
// index out of range gives null.
std::unique_ptr<TZEVBFileInfoV2> TZEVBFileCatalog::GetFileInfo(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    const TZEVBFileInfo* item = GetItem(index);
    auto row = std::make_unique<TZEVBFileInfoV2>();
    row->Path = item->Path;
    row->Size = item->Size;
    row->FileDate = item->FileDate;
    row->Crc32 = item->Crc32;
    row->Title = item->Title;
    row->Archive = item->Archive;
    return row;
}

// FPWT04 is listed before FPWT03, and the right side's extra value comes last as FPLN09, after the
// last synchronisation. The 13 columns, placeholders and values have to stay in step.
bool TZEVBFileCatalog::AddSyncRow(const TZEVBSyncInfo& row)
{
    if (!Database)
        return false;
    // The statement of the collected fields, written out: one row per synchronised file.
    return Database->ExecSQL(
        QStringLiteral("INSERT INTO ") + TableName
            + QStringLiteral(" (FPWT01, FPWT02, FPWT04, FPWT03, FPLN01, FPLN02, FPLN03, FPLN04, FPLN05, FPLN06, FPLN07, "
                             "FPLN08, FPLN09) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {Key(row.Path), Key(FolderOf(row.Path)), row.ItemID, row.Path, BoolToText01(row.LeftExists),
         QString::number(row.LeftSize), QString::number(row.LeftDate), QString::number(row.LeftExtra),
         BoolToText01(row.RightExists), QString::number(row.RightSize), QString::number(row.RightDate),
         QString::number(row.LastSync), QString::number(row.RightExtra)});
}

std::unique_ptr<TZEVBSyncInfo> TZEVBFileCatalog::FindSyncRow(const QString& itemID, const QString& path)
{
    if (!Database || path.isEmpty())
        return nullptr;
    // The item ID is part of the search because two items may synchronise the same path, each with
    // a row of its own.
    auto q = Database->OpenQuery(QStringLiteral("SELECT * FROM ") + TableName
                                     + QStringLiteral(" WHERE FPWT04=? AND FPWT01=?"),
                                 {itemID, Key(path)});
    return ReadSyncRow(q.get(), true);
}

// Resolves the column names anew on each call. A loop over many rows does better to call
// SyncColumns once and pass the result to the other overload.
std::unique_ptr<TZEVBSyncInfo> TZEVBFileCatalog::ReadSyncRow(TZEVSQLiteQuery* query, bool requireRows) const
{
    return ReadSyncRow(query, requireRows, SyncColumns(query));
}

// Maps the column names to indexes for one query; the result holds only for queries that return
// the same columns in the same order. A name the query does not return leaves its member at the
// default.
TZEVBSyncColumns TZEVBFileCatalog::SyncColumns(const TZEVSQLiteQuery* query)
{
    TZEVBSyncColumns c;
    if (!query)
        return c;
    const std::pair<int*, QLatin1StringView> names[] = {
        {&c.ItemID, QLatin1StringView("FPWT04")},      {&c.Path, QLatin1StringView("FPWT03")},
        {&c.LeftExists, QLatin1StringView("FPLN01")},  {&c.LeftSize, QLatin1StringView("FPLN02")},
        {&c.LeftDate, QLatin1StringView("FPLN03")},    {&c.LeftExtra, QLatin1StringView("FPLN04")},
        {&c.RightExists, QLatin1StringView("FPLN05")}, {&c.RightSize, QLatin1StringView("FPLN06")},
        {&c.RightDate, QLatin1StringView("FPLN07")},   {&c.LastSync, QLatin1StringView("FPLN08")},
        {&c.RightExtra, QLatin1StringView("FPLN09")}};
    // The first column of the name, in any case, as a lookup by name finds it.
    for (int i = query->FieldCount() - 1; i >= 0; --i) {
        // Going from the last column down lets an earlier one overwrite a later one: if columns 2
        // and 5 share a name, 2 remains.
        const QString name = query->FieldName(i);
        for (const auto& [column, wanted] : names)
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                *column = i;
    }
    return c;
}

std::unique_ptr<TZEVBSyncInfo> TZEVBFileCatalog::ReadSyncRow(TZEVSQLiteQuery* query, bool requireRows,
                                                             const TZEVBSyncColumns& c) const
{
    if (!StandsOnRow(query, requireRows))
        return nullptr;
    // A negative index stands for a missing column and reads as empty text, which the conversions
    // below turn into 0 or false.
    auto text = [query](int column) { return column < 0 ? QString() : query->Field(column).toString(); };
    auto row = std::make_unique<TZEVBSyncInfo>();
    row->ItemID = text(c.ItemID);
    row->Path = text(c.Path);
    row->LeftExists = Exists01(text(c.LeftExists));
    row->LeftSize = ToInt64(text(c.LeftSize));
    row->LeftDate = int32_t(ToInt64(text(c.LeftDate)));
    row->LeftExtra = ToUInt32(text(c.LeftExtra));
    row->RightExists = Exists01(text(c.RightExists));
    row->RightSize = ToInt64(text(c.RightSize));
    row->RightDate = int32_t(ToInt64(text(c.RightDate)));
    row->LastSync = int32_t(ToInt64(text(c.LastSync)));
    row->RightExtra = ToUInt32(text(c.RightExtra));
    return row;
}

// ---- batching -------------------------------------------------------------------------------

void TZEVBBatchCounter::BeginBatch(TZEVBDatabase* db)
{
    // SQLite does not nest plain transactions, so one already running is left as it is, together
    // with its row count.
    if (db && db->Connected() && !db->InTransaction()) {
        db->BeginTransaction();
        RowCounter = 0;
    }
}

void TZEVBBatchCounter::CommitBatch(TZEVBDatabase* db)
{
    if (db && db->InTransaction()) {
        db->Commit();
        RowCounter = 0;
    }
}

// Called after each row. Steps 1 to 5000 only count; step 5001 commits all rows so far, its own
// included, and starts the next transaction with the counter at 0. If no transaction was running,
// that step just opens one.
void TZEVBBatchCounter::Step(TZEVBDatabase* db)
{
    if (RowCounter < kBatchRows) {
        ++RowCounter;
        return;
    }
    CommitBatch(db);
    BeginBatch(db);
}

// ---- main catalog ---------------------------------------------------------------------------

TZEVBMainCatalog::TZEVBMainCatalog()
{
    // ClearFiles, DeleteSyncRows and DeleteSyncRow spell these names out in their SQL, so a change
    // here has to be made there as well.
    FileTable.TableName = QStringLiteral("tblP01");
    SyncTable.TableName = QStringLiteral("tblP02");
}

TZEVBMainCatalog::~TZEVBMainCatalog()
{
    Close();
}

// Returns true on failure. A database that is already open is kept even if FileName has changed
// since, so Close has to come before opening another; the table checks run either way.
bool TZEVBMainCatalog::OpenMainCatalog()
{
    if (FileName.isEmpty())
        return true;
    if (!Database) {
        auto db = std::make_unique<TZEVBDatabase>(FileName, CatalogPassword());
        if (!db->Open(true)) {
            const QString native = zevb::platform::NativePath(FileName);
            // With no file at that path there is nothing to rebuild, so the failure stands.
            if (!QFileInfo(native).isFile())
                return true;
            // A catalog written without page encryption is discarded and rebuilt empty.
            TZEVBDatabase plain(FileName, QString());
            // The file is removed only if it opens without a password. One that opens neither way,
            // for instance because it is damaged, stays on disk and the call fails.
            if (!plain.Open(false))
                return true;
            // Windows normally refuses to delete a file that is still open, so the connection goes
            // first.
            plain.Close();
            if (!QFile::remove(native))
                return true;
            db = std::make_unique<TZEVBDatabase>(FileName, CatalogPassword());
            if (!db->Open(true))
                return true;
        }
        Database = std::move(db);
    }
    // The pointer has to be set before CreateFileTable, which fails without a database. Existing
    // tables are kept with their rows.
    FileTable.Database = Database.get();
    if (!Database->TableExists(FileTable.TableName) && !FileTable.CreateFileTable()) {
        Close();
        return true;
    }
    SyncTable.Database = Database.get();
    if (!Database->TableExists(SyncTable.TableName) && !SyncTable.CreateSyncTable()) {
        Close();
        return true;
    }
    // This method starts no transaction, so each row is committed on its own until a batch begins.
    FBatch.RowCounter = 0;
    return false;
}

std::unique_ptr<TZEVSQLitePageKeyAhead> TZEVBMainCatalog::DeriveKeyAhead(const QString& fileName)
{
    return std::make_unique<TZEVSQLitePageKeyAhead>(fileName, CatalogPassword());
}

// Issues no commit of its own, so an open batch has to be committed beforehand. Clearing the
// pointers makes later calls on the tables return false or null instead of reaching a destroyed
// database.
void TZEVBMainCatalog::Close()
{
    Database.reset();
    FileTable.Database = nullptr;
    SyncTable.Database = nullptr;
}

bool TZEVBMainCatalog::ClearFiles()
{
    return Database && Database->ExecSQL(QStringLiteral("DELETE FROM tblP01"));
}

bool TZEVBMainCatalog::AddFile(const TZEVBFileInfoV2& row)
{
    const bool ok = FileTable.AddFile(row);
    // Counting comes after the insert, so the row that fills a batch belongs to the transaction
    // committed for it. A row that failed is counted as well.
    FBatch.Step(Database.get());
    return ok;
}

bool TZEVBMainCatalog::UpdateFile(const TZEVBFileInfoV2& row)
{
    const bool ok = FileTable.UpdateFile(row);
    FBatch.Step(Database.get());
    return ok;
}

bool TZEVBMainCatalog::AddSyncRow(const TZEVBSyncInfo& row)
{
    const bool ok = SyncTable.AddSyncRow(row);
    FBatch.Step(Database.get());
    return ok;
}

bool TZEVBMainCatalog::DeleteSyncRows(const QString& itemID)
{
    if (!Database)
        return false;
    // An empty item ID removes the rows of all items, so a caller that means one item has to make
    // sure that it has an ID.
    if (itemID.isEmpty())
        return Database->ExecSQL(QStringLiteral("DELETE FROM tblP02"));
    return Database->ExecSQL(QStringLiteral("DELETE FROM tblP02 WHERE FPWT04=?"), {itemID});
}

bool TZEVBMainCatalog::DeleteSyncRow(const QString& itemID, const QString& path)
{
    if (!Database)
        return false;
    // The key lets the index narrow the search; the path text must then match exactly, including
    // case, which is stricter than FindSyncRow.
    return Database->ExecSQL(QStringLiteral("DELETE FROM tblP02 WHERE FPWT01=? AND FPWT04=? AND FPWT03=?"),
                             {Key(path), itemID, path});
}

// ---- archive catalog ------------------------------------------------------------------------

TArchiveCatalog::TArchiveCatalog(QObject* parent)
    : TZEVXMLObject(parent)
    , FCIncluded(new TZEVBFileCatalog(this))
    , FCExtern(new TZEVBFileCatalog(this))
    , FCustomTitles(new TZEVBFileCatalog(this))
    , FRegistryKeys(new TZEVBFileCatalog(this))
{
    FCIncluded->TableName = QStringLiteral("tblP01");
    FCExtern->TableName = QStringLiteral("tblP02");
    FCustomTitles->TableName = QStringLiteral("tblP03");
    FRegistryKeys->TableName = QStringLiteral("tblP04");
}

// Ending the object also deletes the temporary files and folders handed to OwnTemporary.
TArchiveCatalog::~TArchiveCatalog()
{
    CloseCatalogFile();
}

// The tables only borrow the pointer. Passing null detaches them, which has to happen whenever the
// database is destroyed.
void TArchiveCatalog::AttachTables(TZEVBDatabase* db)
{
    for (TZEVBFileCatalog* t : Tables())
        t->Database = db;
}

bool TArchiveCatalog::CreateCatalogFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return true;
    // This also deletes the temporaries owned so far, so a path that belongs to the new catalog
    // may be given to OwnTemporary only after this call.
    CloseCatalogFile();
    auto db = std::make_unique<TZEVBDatabase>(fileName, CatalogPassword());
    if (!db->Open(true))
        return true;
    Database = std::move(db);
    AttachTables(Database.get());
    // The tables in one transaction: one journal and one flush instead of one per statement.
    bool ok = Database->BeginTransaction();
    // The call stands before the && so that each table is attempted, while ok stays true only if
    // all of them succeed.
    for (TZEVBFileCatalog* t : Tables())
        ok = t->CreateFileTable() && ok;
    ok = Database->ExecSQL(QStringLiteral("CREATE TABLE tblData (ID TEXT, PID TEXT, BData BLOB)")) && ok;
    // Committed only when each statement succeeded; otherwise the connection is closed below with
    // the transaction unfinished.
    ok = ok && Database->Commit();
    FBatch.RowCounter = 0;
    if (!ok) {
        CloseCatalogFile();
        return true;
    }
    return false;
}

bool TArchiveCatalog::OpenCatalogFile(const QString& fileName)
{
    // Returns true on failure. The file has to exist already, because Open(true) creates a missing
    // one, as CreateCatalogFile relies on, and a wrong path would pass for an empty catalog.
    if (fileName.isEmpty() || !QFileInfo(zevb::platform::NativePath(fileName)).isFile())
        return true;
    // An open database is kept and the new name is not opened; call CloseCatalogFile first to
    // change files.
    if (!Database) {
        auto db = std::make_unique<TZEVBDatabase>(fileName, CatalogPassword());
        if (!db->Open(true)) {
            // Catalogs written without page encryption are read as they are.
            db = std::make_unique<TZEVBDatabase>(fileName, QString());
            if (!db->Open(false))
                return true;
        }
        Database = std::move(db);
    }
    // Older catalogs are recognised by their table names. A file with neither table keeps the
    // current names and still opens, so success here does not prove that the tables exist.
    if (!Database->TableExists(FCIncluded->TableName) && Database->TableExists(QStringLiteral("tblCIncluded"))) {
        FCIncluded->TableName = QStringLiteral("tblCIncluded");
        FCExtern->TableName = QStringLiteral("tblCExtern");
        FCustomTitles->TableName = QStringLiteral("tblCustomTitles");
        FRegistryKeys->TableName = QStringLiteral("tblRegistryKeys");
        // Switches the column names used for reading and makes FindFiles query path by path.
        // AddFile and UpdateFile write only the newer columns, so such a catalog can be read but
        // not extended.
        for (TZEVBFileCatalog* t : Tables())
            t->OldColumns = true;
    }
    AttachTables(Database.get());
    FBatch.RowCounter = 0;
    return false;
}

void TArchiveCatalog::CloseCatalogFile()
{
    if (Database) {
        // The database goes before the temporaries, since its own file may be one of them and
        // could not be deleted while open.
        Database.reset();
        AttachTables(nullptr);
    }
    // Runs even when no database was open. The list is emptied before the deletions, so each path
    // is tried once and a second close finds nothing to do.
    const QStringList temporaries = std::exchange(FTemporaries, {});
    for (const QString& path : temporaries) {
        if (DirectoryExistsLong(path)) {
            DeletePrivateFolderTree(path, 0);
            continue;
        }
        // A database file leaves its journal beside it.
        for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(zevb::platform::NativePath(path + suffix));
    }
}

// Hands a file or folder over for deletion at the next close, create or destruction, so it must
// never be a path the user wants to keep. A path with the same text is listed once.
void TArchiveCatalog::OwnTemporary(const QString& path)
{
    if (!path.isEmpty() && !FTemporaries.contains(path))
        FTemporaries << path;
}

bool TArchiveCatalog::AddRow(const TZEVBFileInfoV2& row, TZEVBFileCatalog* table)
{
    const bool ok = table && table->AddFile(row);
    // The counter commits this object's database, so table has to be one of its own tables. A null
    // table returns false but still counts as a step.
    FBatch.Step(Database.get());
    return ok;
}

// Works in two steps: a row with only the ID is inserted, then the file's content is written into
// that row's BData. The table does not enforce unique IDs, so each id should be stored once.
bool TArchiveCatalog::StoreBlob(const QString& id, const QString& fileName)
{
    if (!Database || id.isEmpty() || !QFileInfo(zevb::platform::NativePath(fileName)).isFile())
        return false;
    Database->BeginFields();
    Database->AddField(QStringLiteral("ID"), id);
    Database->BuildStatement(QStringLiteral("tblData"), 0);
    const bool inserted = Database->ExecStatement();
    Database->EndFields();
    // The write is skipped when the insert failed, as there would be no row to receive it; a
    // negative result from it counts as failure.
    return inserted
        && Database->WriteBlobFromFile(QStringLiteral("tblData"), QStringLiteral("BData"), fileName, QStringLiteral("ID=?"), {id})
               >= 0;
}

bool TArchiveCatalog::ExtractBlob(const QString& id, const QString& fileName)
{
    // A catalog may have no tblData, since OpenCatalogFile does not require it; that case returns
    // false before any blob is read.
    if (!Database || !Database->TableExists(QStringLiteral("tblData")))
        return false;
    return Database->ReadBlobToFile(QStringLiteral("tblData"), QStringLiteral("BData"), fileName, QStringLiteral("ID=?"), {id});
}
