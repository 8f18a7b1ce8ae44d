/*
 * Wraps a SQLite connection that may be enciphered, with queries, statement reuse, field lists for
 * INSERT and UPDATE, and BLOBs stored plain or as one-entry zip archives. Opening with a password
 * first tries a ready page key and falls back to the password itself. A query borrows its prepared
 * statement from the database and gives it back on closing, so a repeated SQL text need not be
 * compiled again. Queries register with their database, which lets them outlive its connection and
 * still finalize their own statements. Failures come back as return values, with a text in
 * FLastError where one was recorded. Kept page keys are shared by the whole process under one
 * mutex.
 */
#include "zevsqlitedatabase.h"

#include "dostime.h"
#include "paths.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "zevsafefile.h"
#include "zacrypto.h"
#include "ziparchiver.h"
#include "zevcommonproc.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMutex>
#include <QWaitCondition>
#include <openssl/rand.h>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace {

// Incremental read access to one BLOB.
class TZEVSQLiteBlobStream : public QIODevice {
public:
    // Takes over the open BLOB handle, which the destructor closes. The device opens itself here
    // because QIODevice refuses reads until it is open.
    explicit TZEVSQLiteBlobStream(sqlite3_blob* blob)
        : FBlob(blob)
    {
        open(QIODevice::ReadOnly);
    }
    ~TZEVSQLiteBlobStream() override
    {
        sqlite3_blob_close(FBlob);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return sqlite3_blob_bytes(FBlob); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Reads are cut at the end of the BLOB, since SQLite fails a range that passes it instead
        // of shortening it. For 100 bytes at position 90, a request for 64 reads 10 and the next
        // one gives 0.
        const qint64 n = std::min<qint64>(maxSize, size() - pos());
        if (n <= 0)
            return 0;
        if (sqlite3_blob_read(FBlob, data, int(n), int(pos())) != SQLITE_OK)
            return -1;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    sqlite3_blob* FBlob;
};

// SQLite's message belongs to the latest call on the connection, so fetch it before a close, reset
// or other call can replace it.
QString SqlError(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("database not open");
}

// Page keys as the cipher derives them from a password and the salt at the start of a file
// (PBKDF2 with HMAC-SHA1, 64,000 rounds, 32 bytes), kept for the process once a file opened
// with them: a second file of that password opens, and a new one is made with that salt, without
// the derivation again. A new file then takes the salt of a file read or made before, which its
// readers find in its first bytes as always; the first new file of a password gets a random salt
// and its key is kept from then on.
constexpr int kSaltSize = 16;
constexpr int kKeySize = 32;
// The rounds and the key size must equal what the cipher itself uses, or a derived key would not
// open a file made with the same password.
constexpr int kKeyRounds = 64000;
constexpr qsizetype kKeptKeys = 8;

// Password is the UTF-8 form and Salt the raw 16 bytes. Both together identify an entry, as one
// password gives another key for each salt.
struct TPageKey {
    QByteArray Password, Salt, Key;
};

// Guards gPageKeys, gKeysAhead and the Key and Done of the entries in it, since derivations finish
// on threads of their own.
QMutex gPageKeyMutex;
QList<TPageKey> gPageKeys; // the newest last

// Keys being derived ahead (see TZEVSQLitePageKeyAhead), under gPageKeyMutex; Done with an
// empty Key when the derivation failed.
struct TKeyAhead {
    QByteArray Password, Salt, Key;
    bool Done = false;
};
QList<std::shared_ptr<TKeyAhead>> gKeysAhead;
// One condition serves all entries, so a waiter must check the Done of its own entry again after
// each wake-up.
QWaitCondition gKeyAheadDone;

QByteArray DeriveKey(const QByteArray& password, const QByteArray& salt)
{
    QByteArray key(kKeySize, Qt::Uninitialized);
    zevb::zip::Pbkdf2HmacSha1(password, salt, kKeyRounds, reinterpret_cast<unsigned char*>(key.data()), kKeySize);
    return key;
}

// The key for the password and salt: a kept one, else one derived ahead (waiting for the rest
// of its derivation), else derived now (kept once it opened a file).
QByteArray PageKey(const QByteArray& password, const QByteArray& salt, bool& kept)
{
    // Stays false for a key derived ahead or now, which tells OpenWithPageKey to keep it once the
    // file has opened.
    kept = false;
    {
        QMutexLocker lock(&gPageKeyMutex);
        for (const TPageKey& k : std::as_const(gPageKeys))
            if (k.Password == password && k.Salt == salt) {
                kept = true;
                return k.Key;
            }
        for (qsizetype i = 0; i < gKeysAhead.size(); ++i) {
            // The copied pointer keeps the entry alive during the wait below, when the mutex is
            // released and the list may change.
            const std::shared_ptr<TKeyAhead> ahead = gKeysAhead.at(i);
            if (ahead->Password != password || ahead->Salt != salt)
                continue;
            // Waiting for the rest of a running derivation costs less than starting the same one
            // again. The index is not used after the wait, because each path from here leaves the
            // loop.
            while (!ahead->Done)
                gKeyAheadDone.wait(&gPageKeyMutex);
            // The entry has served its purpose. If another waiter or the destructor has removed it
            // already, this does nothing.
            gKeysAhead.removeOne(ahead);
            if (!ahead->Key.isEmpty())
                return ahead->Key;
            break;
        }
    }
    // Runs outside the lock, so that a slow derivation does not hold up other threads asking for
    // keys.
    return DeriveKey(password, salt);
}

// Keeps one entry for each password and salt. Order is that of keeping, not of use: with 8 entries
// kept, a ninth pair pushes out the first, even if that one was just used.
void KeepPageKey(const QByteArray& password, const QByteArray& salt, const QByteArray& key)
{
    QMutexLocker lock(&gPageKeyMutex);
    for (qsizetype i = 0; i < gPageKeys.size(); ++i)
        if (gPageKeys.at(i).Password == password && gPageKeys.at(i).Salt == salt) {
            gPageKeys.removeAt(i);
            break;
        }
    if (gPageKeys.size() >= kKeptKeys)
        gPageKeys.removeFirst();
    gPageKeys.append({password, salt, key});
}

// The newest kept salt and key of the password, for a new file; false when none is kept.
bool NewestPageKey(const QByteArray& password, QByteArray& salt, QByteArray& key)
{
    QMutexLocker lock(&gPageKeyMutex);
    // Searches from the end, where the newest entries are, so the first match is the password's
    // latest salt.
    for (qsizetype i = gPageKeys.size() - 1; i >= 0; --i)
        if (gPageKeys.at(i).Password == password) {
            salt = gPageKeys.at(i).Salt;
            key = gPageKeys.at(i).Key;
            return true;
        }
    return false;
}

// The cipher's form of a raw key with its salt: x'<key><salt>' in hexadecimal.
QByteArray RawKeyText(const QByteArray& key, const QByteArray& salt)
{
    // The 32-byte key gives 64 hexadecimal digits and the 16-byte salt 32, so with x and the two
    // quotes the text has 99 characters. In this form the cipher takes the key as it is and
    // derives nothing.
    return "x'" + key.toHex() + salt.toHex() + "'";
}

// The salt at the start of an existing enciphered file; empty for a short or plain file.
QByteArray FileSalt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(kSaltSize);
    // A plain database starts with this readable header where an enciphered one has its salt. An
    // empty result sends the caller to the password way instead.
    if (head.size() != kSaltSize || head.startsWith(QByteArrayLiteral("SQLite format 3")))
        return {};
    return head;
}

} // namespace

// Starts deriving the key of an existing file on a thread, so that a later Open with the same
// password finds it finished or under way. Without a path, a password or a salt there is nothing
// to derive, and the object stays idle.
TZEVSQLitePageKeyAhead::TZEVSQLitePageKeyAhead(const QString& fileName, const QString& password)
{
    const QString path = fileName.isEmpty() ? QString() : zevb::platform::NativePath(fileName);
    const QByteArray pass = password.toUtf8();
    if (path.isEmpty() || pass.isEmpty())
        return;
    const QByteArray salt = FileSalt(path);
    if (salt.isEmpty())
        return;
    auto ahead = std::make_shared<TKeyAhead>();
    ahead->Password = pass;
    ahead->Salt = salt;
    {
        // Looking for the key and adding the entry happen under one lock, so two objects for the
        // same file cannot both start its derivation. On an early return FAhead stays empty, and
        // the destructor leaves the other object's entry alone.
        QMutexLocker lock(&gPageKeyMutex);
        for (const TPageKey& k : std::as_const(gPageKeys))
            if (k.Password == pass && k.Salt == salt)
                return;
        for (const std::shared_ptr<TKeyAhead>& a : std::as_const(gKeysAhead))
            if (a->Password == pass && a->Salt == salt)
                return;
        gKeysAhead.append(ahead);
    }
    FAhead = ahead;
    // The thread holds its own reference to the entry and takes the mutex only to publish the
    // result. Key is set before Done, and both under the lock, so a waiter that sees Done also
    // sees the key.
    FThread = std::thread([ahead] {
        const QByteArray key = DeriveKey(ahead->Password, ahead->Salt);
        QMutexLocker lock(&gPageKeyMutex);
        ahead->Key = key;
        ahead->Done = true;
        gKeyAheadDone.wakeAll();
    });
}

TZEVSQLitePageKeyAhead::~TZEVSQLitePageKeyAhead()
{
    // Joining comes first, so destruction can last as long as the rest of the derivation. A
    // PageKey call waiting for this entry holds its own reference and still gets the key.
    if (FThread.joinable())
        FThread.join();
    // A key no file asked for is not kept.
    if (FAhead) {
        QMutexLocker lock(&gPageKeyMutex);
        gKeysAhead.removeOne(std::static_pointer_cast<TKeyAhead>(FAhead));
    }
}

namespace {

// Finalizes the statement on every way out of a scope. SQLite ignores a null statement, so a
// failed prepare needs no special case.
struct StmtGuard {
    sqlite3_stmt* stmt = nullptr;
    ~StmtGuard() { sqlite3_finalize(stmt); }
};

} // namespace

// ---- query ----------------------------------------------------------------------------------

TZEVSQLiteQuery::TZEVSQLiteQuery(TZEVSQLiteDatabase* database)
    : FDatabase(database)
{
    // The registration lets the database reach this query when it closes or is destroyed before
    // it.
    if (FDatabase)
        FDatabase->FQueries.insert(this);
}

TZEVSQLiteQuery::~TZEVSQLiteQuery()
{
    // Must run while FDatabase is still set, because a shared statement goes back through it.
    Close();
    if (FDatabase)
        FDatabase->FQueries.remove(this);
}

// Prepares, binds and takes the first step, so after a successful Open the query already stands on
// its first row, or at Eof when there is none. Callers read the row first and call Next
// afterwards.
bool TZEVSQLiteQuery::Open()
{
    Close();
    sqlite3* db = FDatabase ? FDatabase->Handle() : nullptr;
    if (!db)
        return false;
    if (!FDatabase->Prepare(SQLText, FStmt))
        return false;
    // The text is remembered apart from SQLText, which a caller may change while the query is
    // open. The statement has to go back under the text it was compiled from.
    FStmtSQL = SQLText;
    FShared = true;
    if (!FStmt) {
        FDatabase->Fail(QStringLiteral("not an SQL statement"));
        return false;
    }
    if (!FDatabase->Bind(FStmt, Params)) {
        Close();
        return false;
    }
    Next();
    if (FLastStep == SQLITE_ROW || FLastStep == SQLITE_DONE)
        return true;
    // The text is fetched before Close, whose reset of the statement could replace the
    // connection's message.
    FDatabase->Fail(SqlError(db));
    Close();
    return false;
}

void TZEVSQLiteQuery::Close()
{
    // FShared is false once the database has closed its connection. The statement then belongs to
    // this query alone and is finalized here.
    if (FStmt && FShared && FDatabase)
        FDatabase->Release(FStmtSQL, FStmt);
    else
        sqlite3_finalize(FStmt);
    FStmt = nullptr;
    FShared = false;
    FEof = true;
    // Column numbers hold for one statement only, and the next Open may bring another.
    FColumns.clear();
}

bool TZEVSQLiteQuery::Finished() const
{
    // Eof is also set when a step fails, so this tells a complete read from one that broke off.
    // Close leaves FLastStep as it is, so the answer is still there afterwards.
    return FLastStep == SQLITE_DONE;
}

// Call it only while Eof is false, since SQLite starts a finished statement over when it is
// stepped again.
void TZEVSQLiteQuery::Next()
{
    if (!FStmt) {
        FEof = true;
        return;
    }
    FLastStep = sqlite3_step(FStmt);
    FEof = FLastStep != SQLITE_ROW;
}

// Gives -1 without a current row or for an unknown name, which the field readers turn into an
// empty value, 0 or null. The search in the statement ignores case.
int TZEVSQLiteQuery::Column(const QString& name) const
{
    if (!FStmt || FEof)
        return -1;
    // A statement's columns stay as they are while it lives: each name is searched once. A
    // caller's literal names the same characters each time: those are found without comparing.
    for (const auto& [known, column] : std::as_const(FColumns))
        if (known.constData() == name.constData() && known.size() == name.size())
            return column;
    for (const auto& [known, column] : std::as_const(FColumns))
        if (known == name)
            return column;
    int found = -1;
    const int n = sqlite3_column_count(FStmt);
    for (int i = 0; i < n && found < 0; ++i)
        if (QAnyStringView::compare(name, QUtf8StringView(sqlite3_column_name(FStmt, i)), Qt::CaseInsensitive) == 0)
            found = i;
    // A name that was not found is remembered too, as -1. Names differing in case get entries of
    // their own with the same column. The stored string shares the caller's data, which keeps its
    // address valid for the quick comparison.
    FColumns.append({name, found});
    return found;
}

QString TZEVSQLiteQuery::FieldAsWideString(const QString& fieldName) const
{
    const int c = Column(fieldName);
    if (c < 0)
        return {};
    // The text is asked for before its length, because this call may convert the value and the
    // byte count must be that of the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, c));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(FStmt, c)) : QString();
}

int64_t TZEVSQLiteQuery::FieldAsInt64(const QString& fieldName) const
{
    const int c = Column(fieldName);
    return c < 0 ? 0 : sqlite3_column_int64(FStmt, c);
}

double TZEVSQLiteQuery::FieldAsFloat(const QString& fieldName) const
{
    const int c = Column(fieldName);
    return c < 0 ? 0.0 : sqlite3_column_double(FStmt, c);
}

QByteArray TZEVSQLiteQuery::FieldAsBlob(const QString& fieldName) const
{
    const int c = Column(fieldName);
    if (c < 0)
        return {};
    // SQLite gives a null pointer for NULL and also for a BLOB of length zero, so both read as an
    // empty array. FieldIsNull tells them apart.
    const void* p = sqlite3_column_blob(FStmt, c);
    return p ? QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(FStmt, c)) : QByteArray();
}

bool TZEVSQLiteQuery::FieldIsNull(const QString& fieldName) const
{
    const int c = Column(fieldName);
    return c < 0 || sqlite3_column_type(FStmt, c) == SQLITE_NULL;
}

int TZEVSQLiteQuery::FieldCount() const
{
    return FStmt ? sqlite3_column_count(FStmt) : 0;
}

QString TZEVSQLiteQuery::FieldName(int index) const
{
    return FStmt ? QString::fromUtf8(sqlite3_column_name(FStmt, index)) : QString();
}

// Keeps the type in which SQLite holds the value, where the named readers convert it. NULL, a bad
// index or no current row gives an invalid QVariant.
QVariant TZEVSQLiteQuery::Field(int index) const
{
    if (!FStmt || FEof || index < 0 || index >= FieldCount())
        return {};
    switch (sqlite3_column_type(FStmt, index)) {
    case SQLITE_INTEGER: return QVariant::fromValue<qlonglong>(sqlite3_column_int64(FStmt, index));
    case SQLITE_FLOAT: return sqlite3_column_double(FStmt, index);
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(FStmt, index)), sqlite3_column_bytes(FStmt, index));
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(FStmt, index)),
                                 sqlite3_column_bytes(FStmt, index));
    default: return {};
    }
}

// Runs the query a second time on a statement of its own and counts the rows by stepping through
// them, so the open position of this query does not move. The cost is that of a full read, and a
// failure counts as 0.
int TZEVSQLiteQuery::RowCount() const
{
    sqlite3* db = FDatabase ? FDatabase->Handle() : nullptr;
    if (SQLText.isEmpty() || !db)
        return 0;
    StmtGuard g;
    const QByteArray sql = SQLText.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &g.stmt, nullptr) != SQLITE_OK
        || !FDatabase->Bind(g.stmt, Params))
        return 0;
    int rows = 0;
    while (sqlite3_step(g.stmt) == SQLITE_ROW)
        ++rows;
    return rows;
}

// ---- database -------------------------------------------------------------------------------

TZEVSQLiteDatabase::TZEVSQLiteDatabase(const QString& fileName, const QString& password)
    : FFileName(fileName)
    , FPassword(password.toUtf8())
{
}

TZEVSQLiteDatabase::~TZEVSQLiteDatabase()
{
    // Closing first marks the statements of open queries as their own. Clearing the pointers then
    // keeps surviving queries from calling into a destroyed database.
    Close();
    for (TZEVSQLiteQuery* q : std::as_const(FQueries))
        q->FDatabase = nullptr;
}

bool TZEVSQLiteDatabase::Fail(const QString& text)
{
    FLastError = text;
    return false;
}

bool TZEVSQLiteDatabase::Open(bool createIfMissing)
{
    Close();
    const QString path = zevb::platform::NativePath(FFileName);
    if (path.isEmpty())
        return Fail(QStringLiteral("Invalid path."));
    const bool exists = QFileInfo(path).isFile();
    if (!exists && !createIfMissing)
        return Fail(QStringLiteral("File not found."));
    // Creation is allowed only for a missing file, so a file that vanishes after the check is not
    // silently replaced by a new one.
    const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
    // When this fails the connection is closed again, and the password is tried below from a fresh
    // start.
    if (!FPassword.isEmpty() && OpenWithPageKey(path, exists, flags))
        return true;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &FDb, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. It carries the message
        // and must still be closed.
        Fail(SqlError(FDb));
        Close();
        return false;
    }
    if (!FPassword.isEmpty() && sqlite3_key(FDb, FPassword.constData(), int(FPassword.size())) != SQLITE_OK) {
        Fail(SqlError(FDb));
        Close();
        return false;
    }
    // A wrong password shows only when the first page is read: a non-empty file must have a schema.
    if (QFileInfo(path).size() > 0 && CountRows(QStringLiteral("sqlite_master")) <= 0) {
        if (FLastError.isEmpty())
            FLastError = QStringLiteral("file is encrypted or is not a database");
        Close();
        return false;
    }
    return Connected();
}

// Opens with a raw key instead of the password, to save the derivation. The key comes from the
// salt of a file with content, else from the newest kept entry of the password, else from a new
// random salt. False means that this way did not work and Open should go on with the password.
bool TZEVSQLiteDatabase::OpenWithPageKey(const QString& path, bool exists, int flags)
{
    // A missing file and an empty one both count as size 0: neither has a salt to read or a schema
    // to check.
    const qint64 size = exists ? QFileInfo(path).size() : 0;
    QByteArray salt, key;
    bool kept = false;
    if (size > 0) {
        salt = FileSalt(path);
        if (salt.isEmpty())
            return false;
        key = PageKey(FPassword, salt, kept);
    } else if (!NewestPageKey(FPassword, salt, key)) {
        salt.resize(kSaltSize);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) != 1)
            return false;
        key = DeriveKey(FPassword, salt);
    } else {
        kept = true;
    }
    if (key.isEmpty())
        return false;
    const QByteArray raw = RawKeyText(key, salt);
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &FDb, flags, nullptr) == SQLITE_OK
              && sqlite3_key(FDb, raw.constData(), int(raw.size())) == SQLITE_OK;
    // As with the password: a non-empty file must show its schema.
    ok = ok && (size == 0 || CountRows(QStringLiteral("sqlite_master")) > 0);
    if (!ok) {
        // Not this key (another password or cipher setting): the password decides, as before.
        Close();
        // Open puts in its general text only when FLastError is empty, so a message left from this
        // attempt would be reported as the cause of the next.
        FLastError.clear();
        return false;
    }
    if (!kept)
        KeepPageKey(FPassword, salt, key);
    return true;
}

// May be called at any time, also when nothing is open. FLastError is left alone, so a failing
// Open can close and still report its reason.
void TZEVSQLiteDatabase::Close()
{
    // Open queries keep their statements (the connection lives until they are finalized).
    for (TZEVSQLiteQuery* q : std::as_const(FQueries))
        q->FShared = false;
    for (sqlite3_stmt* stmt : std::as_const(FStatements))
        sqlite3_finalize(stmt);
    FStatements.clear();
    if (FDb)
        sqlite3_close_v2(FDb);
    // Later calls see a closed database by this null, among them Prepare and InTransaction.
    FDb = nullptr;
}

// Hands out an idle statement of the same text or compiles a new one. True with a null statement
// means the text held only blanks or a comment. Of a text with several statements SQLite compiles
// the first, and the rest is not run.
bool TZEVSQLiteDatabase::Prepare(const QString& sql, sqlite3_stmt*& stmt)
{
    stmt = nullptr;
    if (!FDb)
        return Fail(SqlError(FDb));
    const auto kept = FStatements.constFind(sql);
    if (kept != FStatements.constEnd()) {
        stmt = kept.value();
        // Taking the statement out gives it a single user. If two queries with the same text are
        // open, the second compiles its own; the first one released is kept and the other
        // finalized.
        FStatements.erase(kept);
        return true;
    }
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(FDb, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        return Fail(SqlError(FDb));
    }
    return true;
}

void TZEVSQLiteDatabase::Release(const QString& sql, sqlite3_stmt* stmt)
{
    // Enough for every statement text of the catalogs; callers with many texts only prepare.
    constexpr qsizetype kKeptStatements = 64;
    if (!stmt)
        return;
    // The reset ends the statement's hold on the database, which could otherwise block a commit or
    // another writer. It does not drop bound values, so these are cleared separately and large
    // ones do not stay in memory.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!FDb || FStatements.size() >= kKeptStatements || FStatements.contains(sql))
        sqlite3_finalize(stmt);
    else
        FStatements.insert(sql, stmt);
}

bool TZEVSQLiteDatabase::Bind(sqlite3_stmt* stmt, const QVariantList& params)
{
    // The counts must match exactly, as SQLite would take a parameter without a value as NULL and
    // say nothing.
    if (sqlite3_bind_parameter_count(stmt) != params.size())
        return Fail(QStringLiteral("Wrong number of statement parameters"));
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params.at(i);
        int rc;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        // SQLite numbers parameters from 1, the list from 0. Invalid and null pointer variants
        // become NULL, while an empty string goes in as empty text.
        case QMetaType::Nullptr: rc = sqlite3_bind_null(stmt, i + 1); break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort: rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong()); break;
        case QMetaType::Double:
        case QMetaType::Float: rc = sqlite3_bind_double(stmt, i + 1, v.toDouble()); break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            // SQLite has to make its own copy, since this array is gone before the statement is
            // stepped. The same holds for the text below.
            rc = sqlite3_bind_blob64(stmt, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        // Types not listed above are stored as the text that QVariant makes of them.
        default: {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt, i + 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK)
            return Fail(SqlError(FDb));
    }
    return true;
}

bool TZEVSQLiteDatabase::ExecSQL(const QString& sql, const QVariantList& params)
{
    sqlite3_stmt* stmt = nullptr;
    if (!Prepare(sql, stmt))
        return false;
    if (!stmt)
        return true; // only blanks or a comment
    bool ok = Bind(stmt, params);
    if (ok) {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        // The message is taken before Release resets the statement.
        ok = rc == SQLITE_DONE ? true : Fail(SqlError(FDb));
    }
    Release(sql, stmt);
    return ok;
}

// SQLite refuses VACUUM inside a transaction, so commit or roll back first.
bool TZEVSQLiteDatabase::Vacuum()
{
    return ExecSQL(QStringLiteral("VACUUM"));
}

int TZEVSQLiteDatabase::FreePageCount()
{
    TZEVSQLiteQuery q(this);
    q.SQLText = QStringLiteral("PRAGMA freelist_count");
    // Here -1 stands for a failure, as 0 is a valid answer: no free pages.
    if (!q.Open() || q.Eof() || q.FieldCount() < 1)
        return -1;
    return int(q.Field(0).toLongLong());
}

// Table and condition become part of the SQL text as they stand, and values belong in params. A
// failure gives 0 like an empty table does; Open relies on this to notice a key that does not fit.
int TZEVSQLiteDatabase::CountRows(const QString& table, const QString& condition, const QVariantList& params)
{
    QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + table;
    if (!condition.isEmpty())
        sql += QStringLiteral(" WHERE ") + condition;
    TZEVSQLiteQuery q(this);
    q.SQLText = sql;
    q.Params = params;
    if (!q.Open() || q.Eof() || q.FieldCount() < 1)
        return 0;
    return int(q.Field(0).toLongLong());
}

bool TZEVSQLiteDatabase::TableExists(const QString& name)
{
    return CountRows(QStringLiteral("sqlite_master"), QStringLiteral("[type]='table' and lower(name)=?"),
                     {name.toLower()})
         > 0;
}

// The result is never null. If opening failed, the query is at Eof and FLastError has the reason,
// so a loop over its rows simply does not run.
std::unique_ptr<TZEVSQLiteQuery> TZEVSQLiteDatabase::OpenQuery(const QString& sql, const QVariantList& params)
{
    auto q = std::make_unique<TZEVSQLiteQuery>(this);
    q->SQLText = sql;
    q->Params = params;
    q->Open();
    return q;
}

bool TZEVSQLiteDatabase::BeginTransaction()
{
    return ExecSQL(QStringLiteral("BEGIN TRANSACTION"));
}

bool TZEVSQLiteDatabase::Commit()
{
    return ExecSQL(QStringLiteral("COMMIT"));
}

bool TZEVSQLiteDatabase::Rollback()
{
    return ExecSQL(QStringLiteral("ROLLBACK"));
}

bool TZEVSQLiteDatabase::InTransaction() const
{
    // SQLite switches autocommit off from BEGIN to COMMIT or ROLLBACK. It may roll back by itself
    // after some errors, and asking it here shows that too.
    return FDb && sqlite3_get_autocommit(FDb) == 0;
}

// Starts a new list of fields. The order is BeginFields, AddField for each column, BuildStatement,
// then EndFields; a name and its value share one index in the two lists.
void TZEVSQLiteDatabase::BeginFields()
{
    FieldNames.clear();
    FieldValues.clear();
}

void TZEVSQLiteDatabase::AddField(const QString& name, const QVariant& value)
{
    FieldNames.append(name);
    FieldValues.append(value);
}

// The finished Statement and StatementParams stay, so they can still be run after this.
void TZEVSQLiteDatabase::EndFields()
{
    FieldNames.clear();
    FieldValues.clear();
}

// Only builds the text and its values and runs nothing. Kind 0 makes an INSERT and ignores the
// condition, kind 1 makes an UPDATE, and another kind leaves the previous statement in place.
void TZEVSQLiteDatabase::BuildStatement(const QString& table, int kind, const QString& condition,
                                        const QVariantList& conditionParams)
{
    if (kind == 0) {
        QStringList marks;
        for (qsizetype i = 0; i < FieldNames.size(); ++i)
            marks << QStringLiteral("?");
        Statement = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + FieldNames.join(QStringLiteral(", "))
                  + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
        StatementParams = FieldValues;
    } else if (kind == 1) {
        QStringList sets;
        for (const QString& n : FieldNames)
            sets << n + QStringLiteral("=?");
        Statement = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                  + QStringLiteral(" WHERE ") + condition;
        // The values follow the order of the question marks, SET before WHERE. Fields a=1 and b=2
        // with the condition id=? and the parameter 7 give SET a=?, b=? WHERE id=? with 1, 2, 7.
        StatementParams = FieldValues + conditionParams;
    }
}

// Gives the first matching row, or 0 for no match or a failure, so a row whose rowid really is 0
// counts as missing. The condition must not be empty, as WHERE is always written.
int64_t TZEVSQLiteDatabase::RowIdOf(const QString& table, const QString& condition, const QVariantList& params)
{
    TZEVSQLiteQuery q(this);
    q.SQLText = QStringLiteral("SELECT rowid FROM ") + table + QStringLiteral(" WHERE ") + condition;
    q.Params = params;
    if (!q.Open() || q.Eof())
        return 0;
    return q.Field(0).toLongLong();
}

// Stores the source from its current position to its end in the first matching row. The column
// gets its final size first and the content is copied after, so a caller who needs both or neither
// has to put a transaction around the call.
bool TZEVSQLiteDatabase::WriteBlob(const QString& table, const QString& column, QIODevice& source,
                                   const QString& condition, const QVariantList& params)
{
    const int64_t rowid = RowIdOf(table, condition, params);
    if (rowid == 0)
        return false;
    const qint64 size = source.size() - source.pos();
    // SQLite takes BLOB sizes and offsets as int here, so the check keeps the casts below from
    // overflowing.
    if (size > std::numeric_limits<int>::max())
        return Fail(QStringLiteral("BLOB too large"));
    const QString sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + column
                      + QStringLiteral("=? WHERE rowid=?");
    sqlite3_stmt* stmt = nullptr;
    if (!Prepare(sql, stmt) || !stmt)
        return false;
    // Incremental writing cannot change the length of a BLOB. The column is therefore filled with
    // zeros of the full size first.
    const bool sized = sqlite3_bind_zeroblob(stmt, 1, int(size)) == SQLITE_OK
                    && sqlite3_bind_int64(stmt, 2, rowid) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_DONE;
    if (!sized)
        Fail(SqlError(FDb));
    Release(sql, stmt);
    if (!sized)
        return false;
    if (size == 0)
        return true;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(FDb, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid, 1, &blob)
        != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return Fail(SqlError(FDb));
    }
    QByteArray buf(1 << 16, Qt::Uninitialized);
    qint64 offset = 0;
    bool ok = true;
    while (ok && offset < size) {
        // Copies at most 64 KiB at a time, so memory use does not grow with the content. With full
        // reads, 150,000 bytes go in pieces of 65,536, 65,536 and 18,928. A source that ends early
        // counts as a failure.
        const qint64 n = source.read(buf.data(), std::min<qint64>(buf.size(), size - offset));
        if (n <= 0 || sqlite3_blob_write(blob, buf.constData(), int(n), int(offset)) != SQLITE_OK)
            ok = false;
        offset += n;
    }
    if (!ok)
        Fail(SqlError(FDb));
    sqlite3_blob_close(blob);
    return ok;
}

// The stream reads straight from the database, so it should be used up before the row changes:
// SQLite then expires the handle and further reads fail. Null means no matching row or a failed
// open.
std::unique_ptr<QIODevice> TZEVSQLiteDatabase::OpenBlobStream(const QString& table, const QString& column,
                                                              const QString& condition, const QVariantList& params)
{
    const int64_t rowid = RowIdOf(table, condition, params);
    if (rowid == 0)
        return nullptr;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(FDb, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid, 0, &blob)
        != SQLITE_OK) {
        sqlite3_blob_close(blob);
        Fail(SqlError(FDb));
        return nullptr;
    }
    return std::make_unique<TZEVSQLiteBlobStream>(blob);
}

QString TZEVSQLiteDatabase::GetTempFolder()
{
    // Asked for once and then remembered; a folder set beforehand is used instead.
    if (TempFolder.isEmpty())
        TempFolder = GetTempDirectory();
    return TempFolder;
}

// ---- compressed BLOBs -----------------------------------------------------------------------

namespace {

const QString kBlobEntry = QStringLiteral("data.file");

// A one-entry archive of the source into `archive` (a stream or a file).
void PackBlob(TZipArchiver& zip, QIODevice& source)
{
    zip.BeginUpdate();
    zip.AddFromStream(kBlobEntry, &source, zevb::platform::NowTDateTime(), 0x20, source.size(), 0);
    zip.EndUpdate();
}

// The reader finds the content at position 0 (a sequential target just ends).
bool Rewind(QIODevice& target)
{
    return target.isSequential() || target.seek(0);
}

} // namespace

// Returns the size of the stored archive, not of the source: 0 for an empty source and -1 for a
// failure. The archive is built in memory for a small source and in a temporary file for a large
// one, with the same content in the column either way.
int64_t TZEVSQLiteDatabase::WriteBlobCompressed(const QString& table, const QString& column, QIODevice* source,
                                                const QString& condition, const QVariantList& params)
{
    try {
        if (!source || source->size() == 0) {
            const bool ok = ExecSQL(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + column
                                        + QStringLiteral("='' WHERE ") + condition,
                                    params);
            return ok ? 0 : -1;
        }
        if (source->size() < kBlobMemoryLimit) {
            QByteArray payload;
            QBuffer buffer(&payload);
            buffer.open(QIODevice::ReadWrite);
            {
                TZipArchiver zip;
                zip.OpenArchiveStream(&buffer, true);
                PackBlob(zip, *source);
                zip.CloseArchive();
                // An error while finishing the archive is reported here rather than by the return
                // of CloseArchive, so it is checked before anything reaches the database. The
                // comma records the text and then returns -1.
                if (!zip.LastCloseError().isEmpty())
                    return Fail(zip.LastCloseError()), -1;
            }
            // WriteBlob starts at the current position. Left at the end after packing, the buffer
            // would count as having no content and an empty BLOB would be stored.
            buffer.seek(0);
            return WriteBlob(table, column, buffer, condition, params) ? payload.size() : -1;
        }
        const QString temp = UniqueFileName(EnsureTrailing(QStringLiteral("\\"), GetTempFolder()), QStringLiteral("cbu"),
                                            QStringLiteral("dat"), true);
        if (temp.isEmpty())
            return -1;
        // Removes the temporary file on every way out. It is declared before the archive and the
        // file opened below, so it runs after they are closed; Windows does not delete a file that
        // is still open in the usual way.
        struct Remove {
            QString path;
            ~Remove() { QFile::remove(zevb::platform::NativePath(path)); }
        } cleanup{temp};
        {
            TZipArchiver zip;
            zip.SetFileName(temp);
            zip.OpenArchiveWithMode(zevb::zip::fmCreate);
            PackBlob(zip, *source);
            zip.CloseArchive();
            if (!zip.LastCloseError().isEmpty())
                return Fail(zip.LastCloseError()), -1;
        }
        QFile packed(zevb::platform::NativePath(temp));
        if (!packed.open(QIODevice::ReadOnly))
            return -1;
        return WriteBlob(table, column, packed, condition, params) ? packed.size() : -1;
    } catch (const std::exception& e) {
        Fail(QString::fromUtf8(e.what()));
        return -1;
    }
}

bool TZEVSQLiteDatabase::ReadBlobCompressed(const QString& table, const QString& column, QIODevice& target,
                                            const QString& condition, const QVariantList& params)
{
    try {
        std::unique_ptr<QIODevice> blob = OpenBlobStream(table, column, condition, params);
        if (!blob)
            return false;
        // An empty content was stored as the empty text: it reads back empty.
        if (blob->size() == 0)
            return Rewind(target);
        // The limit is compared with the packed size here but with the unpacked size when writing.
        // A BLOB packed through a file may thus be read in memory, which works because both ways
        // store the same kind of archive.
        if (blob->size() < kBlobMemoryLimit) {
            QByteArray payload = blob->readAll();
            // A failed read would otherwise pass for a shorter archive.
            if (payload.size() != blob->size())
                return false;
            QBuffer buffer(&payload);
            buffer.open(QIODevice::ReadOnly);
            TZipArchiver zip;
            zip.OpenArchiveStream(&buffer, false);
            zip.ExtractToStream(kBlobEntry, &target);
            zip.CloseArchive();
            return Rewind(target);
        }
        const QString temp = UniqueFileName(EnsureTrailing(QStringLiteral("\\"), GetTempFolder()), QStringLiteral("cbe"),
                                            QStringLiteral("dat"), true);
        if (temp.isEmpty())
            return false;
        // As in WriteBlobCompressed, this is declared before the archive that opens the file, so
        // the removal comes after the closing.
        struct Remove {
            QString path;
            ~Remove() { QFile::remove(zevb::platform::NativePath(path)); }
        } cleanup{temp};
        {
            QFile copy(zevb::platform::NativePath(temp));
            if (!copy.open(QIODevice::WriteOnly))
                return false;
            QByteArray chunk;
            while (!(chunk = blob->read(1 << 20)).isEmpty())
                if (copy.write(chunk) != chunk.size())
                    return false;
            // The loop ends with an empty chunk both at the end and on a read error. Comparing the
            // sizes tells the two apart.
            if (copy.size() != blob->size())
                return false;
        }
        TZipArchiver zip;
        zip.SetFileName(temp);
        zip.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
        zip.ExtractToStream(kBlobEntry, &target);
        zip.CloseArchive();
        // Reached only after the whole entry was extracted. On a failure before this the target
        // may already hold part of the content, so a caller must not use it after false.
        return Rewind(target);
    } catch (const std::exception& e) {
        Fail(QString::fromUtf8(e.what()));
        return false;
    }
}

int64_t TZEVSQLiteDatabase::WriteBlobFromFile(const QString& table, const QString& column, const QString& fileName,
                                              const QString& condition, const QVariantList& params)
{
    QFile file(zevb::platform::NativePath(fileName));
    // A file that is missing or cannot be opened gives -1 without a new text in FLastError.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return -1;
    return WriteBlobCompressed(table, column, &file, condition, params);
}

bool TZEVSQLiteDatabase::ReadBlobToFile(const QString& table, const QString& column, const QString& fileName,
                                        const QString& condition, const QVariantList& params)
{
    const QString native = zevb::platform::NativePath(fileName);
    if (native.isEmpty())
        return false;
    // The mode 0600 gives the file to its owner alone for reading and writing.
    TZEVSafeFileDevice out(native, 0600);
    if (!out.Open())
        return Fail(out.ErrorText());
    // A failed read returns before Commit, so incomplete content is never committed as the result.
    if (!ReadBlobCompressed(table, column, out, condition, params))
        return false;
    return out.Commit() ? true : Fail(out.ErrorText());
}
