// A page-enciphered SQLite database file with a password, and a forward-only query over it.
// Values always travel as bound parameters: conditions take "?" placeholders with their
// values, and the collected columns of BeginFields/AddField become placeholders too.
// Statements are prepared once per text while the database is open and reused with new
// bindings (ExecSQL, queries, CountRows); a text that an open query still uses gets a statement
// of its own. One object is used by one thread.
#pragma once
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;
class QIODevice;
class TZEVSQLiteDatabase;

class TZEVSQLiteQuery {
public:
    explicit TZEVSQLiteQuery(TZEVSQLiteDatabase* database);
    ~TZEVSQLiteQuery();
    TZEVSQLiteQuery(const TZEVSQLiteQuery&) = delete;
    TZEVSQLiteQuery& operator=(const TZEVSQLiteQuery&) = delete;

    QString SQLText;
    QVariantList Params;

    // Prepares SQLText with Params and steps to the first row; false on an error.
    bool Open();
    void Close();
    bool Active() const { return FStmt != nullptr; }
    bool Eof() const { return FEof; }
    // The rows were read to their end (not stopped by an error).
    bool Finished() const;
    void Next();

    QString FieldAsWideString(const QString& fieldName) const;
    int64_t FieldAsInt64(const QString& fieldName) const;
    double FieldAsFloat(const QString& fieldName) const;
    QByteArray FieldAsBlob(const QString& fieldName) const;
    bool FieldIsNull(const QString& fieldName) const;
    int FieldCount() const;
    QString FieldName(int index) const;
    QVariant Field(int index) const;
    // The number of rows the statement delivers, counted by a fresh run of it; 0 on error.
    int RowCount() const;

private:
    friend class TZEVSQLiteDatabase;
    int Column(const QString& name) const;
    TZEVSQLiteDatabase* FDatabase;
    sqlite3_stmt* FStmt = nullptr;
    QString FStmtSQL;     // the text FStmt was prepared from
    // Names already looked up on FStmt and their columns (-1: none of that name).
    mutable QList<std::pair<QString, int>> FColumns;
    bool FShared = false; // FStmt goes back to the database's statements when closed
    bool FEof = true;
    int FLastStep = 0;
};

// Derives the page key of an existing enciphered file from the password on a thread of its own,
// so that the file, opened later in this process, finds its key ready (or waits only for the rest
// of this derivation). The key still has to open the file, as a key derived then would. Nothing
// happens for a missing, empty or plain file or a key already kept or under way. The destructor
// waits for the thread.
class TZEVSQLitePageKeyAhead {
public:
    TZEVSQLitePageKeyAhead(const QString& fileName, const QString& password);
    ~TZEVSQLitePageKeyAhead();
    TZEVSQLitePageKeyAhead(const TZEVSQLitePageKeyAhead&) = delete;
    TZEVSQLitePageKeyAhead& operator=(const TZEVSQLitePageKeyAhead&) = delete;

private:
    std::shared_ptr<void> FAhead;
    std::thread FThread;
};

class TZEVSQLiteDatabase {
public:
    TZEVSQLiteDatabase(const QString& fileName, const QString& password);
    virtual ~TZEVSQLiteDatabase();
    TZEVSQLiteDatabase(const TZEVSQLiteDatabase&) = delete;
    TZEVSQLiteDatabase& operator=(const TZEVSQLiteDatabase&) = delete;

    QString FileName() const { return FFileName; }
    // Opens the file (creating it when asked) and checks that the password reads it.
    bool Open(bool createIfMissing);
    void Close();
    bool Connected() const { return FDb != nullptr; }
    QString LastError() const { return FLastError; }

    bool ExecSQL(const QString& sql, const QVariantList& params = {});
    bool Vacuum();
    // Pages of the file that hold nothing (what a vacuum would give back); -1 when unknown.
    int FreePageCount();
    int CountRows(const QString& table, const QString& condition = {}, const QVariantList& params = {});
    bool TableExists(const QString& name);
    // The caller owns the query; it is returned closed when it cannot be opened.
    std::unique_ptr<TZEVSQLiteQuery> OpenQuery(const QString& sql, const QVariantList& params = {});

    bool BeginTransaction();
    bool Commit();
    bool Rollback();
    bool InTransaction() const;

    void BeginFields();
    void AddField(const QString& name, const QVariant& value);
    void EndFields();
    // kind 0: INSERT, 1: UPDATE ... WHERE condition (with conditionParams); the statement text
    // goes to Statement and its values to StatementParams.
    void BuildStatement(const QString& table, int kind, const QString& condition = {},
                        const QVariantList& conditionParams = {});
    bool ExecStatement() { return ExecSQL(Statement, StatementParams); }
    QString Statement;
    QVariantList StatementParams;
    QStringList FieldNames;
    QVariantList FieldValues;

    // The rowid of the first row the condition selects; 0 when none.
    int64_t RowIdOf(const QString& table, const QString& condition, const QVariantList& params = {});
    // The bytes of the source from its current position, unchanged, into the column of the
    // selected row. False when no row is selected or a write fails.
    bool WriteBlob(const QString& table, const QString& column, QIODevice& source, const QString& condition,
                   const QVariantList& params = {});
    // A read-only stream over the BLOB of the selected row, positioned at 0; null when no row
    // is selected or the column holds no BLOB handle.
    std::unique_ptr<QIODevice> OpenBlobStream(const QString& table, const QString& column, const QString& condition,
                                              const QVariantList& params = {});

    // File contents as BLOB payloads: a ZIP archive in memory holding one entry "data.file"
    // (built in memory below 20 MiB, through a temporary file at and above). An empty content is
    // stored as the empty text. Write: the bytes stored, 0 for empty content, -1 on failure.
    virtual int64_t WriteBlobCompressed(const QString& table, const QString& column, QIODevice* source,
                                        const QString& condition, const QVariantList& params = {});
    virtual bool ReadBlobCompressed(const QString& table, const QString& column, QIODevice& target,
                                    const QString& condition, const QVariantList& params = {});
    // -1 when the file does not exist.
    int64_t WriteBlobFromFile(const QString& table, const QString& column, const QString& fileName,
                              const QString& condition, const QVariantList& params = {});
    // Replaces the file atomically (mode 0600: the payloads are profiles and settings); a failure
    // leaves the file that was there.
    bool ReadBlobToFile(const QString& table, const QString& column, const QString& fileName,
                        const QString& condition, const QVariantList& params = {});
    static constexpr qint64 kBlobMemoryLimit = 20971520;

    QString GetTempFolder();
    QString TempFolder;

    sqlite3* Handle() const { return FDb; }

protected:
    bool Fail(const QString& text);

private:
    // Opens an enciphered file with a page key kept for the password (or derived once from the
    // file's salt); false, with nothing open, when that does not read the file.
    bool OpenWithPageKey(const QString& path, bool exists, int flags);
    bool Bind(sqlite3_stmt* stmt, const QVariantList& params);
    // A prepared statement for the text: the kept one when it is free, else a new one (null for
    // a text without a statement). False on a preparation error.
    bool Prepare(const QString& sql, sqlite3_stmt*& stmt);
    // Resets the statement and keeps it for its text (or finalizes it when one is kept already).
    void Release(const QString& sql, sqlite3_stmt* stmt);
    friend class TZEVSQLiteQuery;
    QString FFileName;
    QByteArray FPassword;
    sqlite3* FDb = nullptr;
    QString FLastError;
    QHash<QString, sqlite3_stmt*> FStatements; // free prepared statements by text
    QSet<TZEVSQLiteQuery*> FQueries;           // queries on this database
};
