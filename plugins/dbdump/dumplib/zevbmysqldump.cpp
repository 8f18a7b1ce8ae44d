// The MySQL dump library over the MariaDB client library. Everything it keeps belongs to the
// calling thread.
//
// Dump files: the first line is "#" and the dump version; "#" lines are comments; every
// statement ends at the first line whose last character is a ";" outside quotes (values are
// escaped, so no value ever breaks a line; names may); a table's section sets the character set
// and the SQL mode its values are written for, drops and creates the table, locks it and inserts
// its rows.
#include "zevbmysqldump.h"

#include <mysql.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Gives the functions unmangled C names and makes them visible outside the shared object, so a
// program that loads the library at run time finds them by their plain names.
#define ZEVB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Written after the "#" on a dump's first line. A restore compares that line with GetDumpVersion,
// so changing this text makes files dumped earlier unreadable to it.
const char kDumpVersion[] = "zevbmysqldump 1.0";
// The size at which an extended INSERT is closed, 1048576 bytes. It is tested before a row is
// added, so a larger single row is still written, in a statement of its own.
constexpr size_t kExtendedInsertBytes = 1 << 20;
constexpr size_t kWriteBuffer = 1 << 20;
// The SQL mode values are escaped for and read back under: backslash escapes on, a stored 0 in
// an auto-increment column kept; names quoted with backticks.
constexpr const char kDumpSqlMode[] = "NO_AUTO_VALUE_ON_ZERO";

// A list read whole and then handed out name by name. Take copies the next name into Answer and
// returns a pointer into it, which holds only until the next Take on the same list. Past the end
// it answers an empty text however often it is asked: with the names a and b, the third and fourth
// calls both give "".
struct TNameList {
    std::vector<std::string> Names;
    size_t Next = 0;
    std::string Answer;
    const char* Take()
    {
        Answer = Next < Names.size() ? Names[Next++] : std::string();
        return Answer.c_str();
    }
};

// One thread's connection, options and last results. Options stay in force from call to call until
// set again. The destructor closes a connection that is still open when the thread ends.
struct TThreadState {
    MYSQL* Conn = nullptr;
    int Port = 0;
    int Timeout = 0;
    bool Drop = true;
    bool Lock = true;
    bool ColumnLists = true;
    bool NoCreate = false;
    bool Extended = true;
    bool WhereOn = false;
    std::string Where;
    TZEVMySQLAbortCheck AbortCheck = nullptr;
    void* AbortContext = nullptr;
    TZEVMySQLProgressBar Bar{};
    bool HasBar = false;
    int Step = 100;
    int ErrorNo = 0;
    std::string Error;
    TNameList Databases;
    TNameList Tables;
    std::string Structure;
    // Rows of the last DoBackUp, -1 when it failed, 0 before the first one.
    int32_t Records = 0;

    ~TThreadState()
    {
        if (Conn)
            mysql_close(Conn);
    }
};

thread_local TThreadState gState;

// The client library is started once per process, whichever thread asks first; the others wait for
// that one attempt. Its outcome is kept, so a failed start is not tried again.
bool LibraryReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = mysql_library_init(0, nullptr, nullptr) == 0; });
    return ready;
}

void SetError(int number, const std::string& text)
{
    gState.ErrorNo = number;
    gState.Error = text;
}

// Copies the client's number and text for the last failed call. It needs an open connection and
// must run before the next client call on it, which may replace both.
void SetServerError()
{
    SetError(int(mysql_errno(gState.Conn)), mysql_error(gState.Conn));
}

bool Connected()
{
    if (gState.Conn)
        return true;
    SetError(2006, "Not connected to a MySQL server");
    return false;
}

// A backtick inside a name is doubled, so the name cannot end its own quoting: a`b becomes `a``b`.
std::string QuoteName(const std::string& name)
{
    std::string out = "`";
    for (char c : name) {
        if (c == '`')
            out += '`';
        out += c;
    }
    return out + "`";
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// Drives one call of the client's non-blocking interface (status: what its start asked for,
// cont: its continuation) to its end, asking the abort check between waits of at most 100 ms; the
// client's own time-outs hold as in its blocking call. False when the check asked to abort: the
// socket is then shut down, so the close that must follow never waits.
bool DriveAbortable(MYSQL* conn, int status, const std::function<int(int ready)>& cont, TThreadState& s)
{
    using Clock = std::chrono::steady_clock;
    bool aborted = false;
    // A status of 0 means the call is finished; a call that completes at once never asks the
    // check. The check is called without a null test, so callers come here only when one is set.
    while (status != 0 && !aborted) {
        const bool timed = (status & MYSQL_WAIT_TIMEOUT) != 0;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(timed ? mysql_get_timeout_value_ms(conn) : 0);
        int ready = 0;
        // The check is asked before each wait. A slice that runs out, or a signal that interrupts
        // it, leaves ready at 0, so the loop asks again and goes on waiting.
        while (ready == 0 && !(aborted = s.AbortCheck(s.AbortContext) != 0)) {
            pollfd p{int(mysql_get_socket(conn)), 0, 0};
            if (status & MYSQL_WAIT_READ)
                p.events |= POLLIN;
            if (status & MYSQL_WAIT_WRITE)
                p.events |= POLLOUT;
            if (status & MYSQL_WAIT_EXCEPT)
                p.events |= POLLPRI;
            // The client's deadline shortens the last slice: with 250 ms left the waits are 100,
            // 100 and 50 ms, and the next round reports the time-out to the client.
            int slice = 100;
            if (timed) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    ready = MYSQL_WAIT_TIMEOUT;
                    break;
                }
                slice = int(std::min<long long>(left, slice));
            }
            const int rc = poll(&p, 1, slice);
            if (rc < 0 && errno != EINTR)
                ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT); // the client sees the error
            else if (rc > 0)
                ready = ((p.revents & (POLLIN | POLLHUP | POLLERR)) ? MYSQL_WAIT_READ : 0) |
                        ((p.revents & (POLLOUT | POLLHUP | POLLERR)) ? MYSQL_WAIT_WRITE : 0) |
                        ((p.revents & POLLPRI) ? MYSQL_WAIT_EXCEPT : 0);
        }
        // A hang-up or error on the socket raises both the read and the write bit. The mask passes
        // on only what the client asked for, plus the time-out.
        if (!aborted)
            status = cont(ready & (status | MYSQL_WAIT_TIMEOUT));
    }
    if (aborted) {
        const int fd = int(mysql_get_socket(conn));
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
    }
    return !aborted;
}

// An aborted call leaves the connection unfit for more: it is closed.
void DropAbortedConnection()
{
    // Conn is cleared so that neither the next ConnectServer nor the end of the thread closes it a
    // second time; until a new connection is made, Connected answers false.
    mysql_close(gState.Conn);
    gState.Conn = nullptr;
    SetError(2013, "Connection aborted");
}

// Runs a query whose rows are kept; nullptr on error (recorded). With an abort check the wait on
// the server ends when it asks.
MYSQL_RES* Query(const std::string& sql)
{
    TThreadState& s = gState;
    if (s.AbortCheck) {
        int error = 0;
        MYSQL_RES* res = nullptr;
        MYSQL* conn = s.Conn;
        // The rows are fetched only when the query itself went through without an error, since the
        // second half is skipped otherwise. An abort in either half leaves by the same path, and
        // no result is left to free.
        if (!DriveAbortable(conn, mysql_real_query_start(&error, conn, sql.data(), sql.size()),
                            [&](int ready) { return mysql_real_query_cont(&error, conn, ready); }, s) ||
            (error == 0 && !DriveAbortable(conn, mysql_store_result_start(&res, conn),
                                           [&](int ready) { return mysql_store_result_cont(&res, conn, ready); }, s))) {
            DropAbortedConnection();
            return nullptr;
        }
        if (error != 0 || !res) {
            SetServerError();
            return nullptr;
        }
        return res;
    }
    if (mysql_real_query(gState.Conn, sql.data(), sql.size()) != 0) {
        SetServerError();
        return nullptr;
    }
    // Null also comes back for a statement that returns no rows at all, so Query fits only
    // statements that answer with a result set. The caller frees the result.
    MYSQL_RES* res = mysql_store_result(gState.Conn);
    if (!res)
        SetServerError();
    return res;
}

bool ReadNames(const std::string& sql, TNameList& list)
{
    // The old names go before anything can fail, so a failed listing leaves an empty list and not
    // the names of an earlier one.
    list.Names.clear();
    list.Next = 0;
    if (!Connected())
        return false;
    MYSQL_RES* res = Query(sql);
    if (!res)
        return false;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        if (row[0])
            list.Names.emplace_back(row[0], lengths[0]);
    }
    mysql_free_result(res);
    return true;
}

// The dump file: buffered, every write checked; a failure leaves the file at the length it had
// before the table.
class TDumpFile {
public:
    bool Open(const char* fileName, bool append)
    {
        // An existing file is kept in append mode and emptied otherwise; a new one can be read and
        // written by its owner only. The seek to the end puts the writes after the old content and
        // gives the length Finish cuts back to: 500 for a file of 500 bytes, 0 for a fresh one.
        FFd = ::open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC), 0600);
        if (FFd < 0)
            return Fail("Cannot open the dump file");
        const off_t end = ::lseek(FFd, 0, SEEK_END);
        if (end < 0)
            return Fail("Cannot open the dump file");
        FStart = end;
        return true;
    }
    off_t Start() const { return FStart; }
    // Returns nothing on purpose of its callers: a failed write is remembered in FOk and comes out
    // in Finish, so a chain of Add calls needs no test after each.
    void Add(const std::string& text)
    {
        FBuffer += text;
        if (FBuffer.size() >= kWriteBuffer)
            Flush();
    }
    bool Flush()
    {
        size_t done = 0;
        // write may take only part of the data, so the loop goes on from done; a call interrupted
        // by a signal is repeated. After a failure the buffer is still cleared, which keeps later
        // Add calls from piling up text that cannot be written.
        while (FOk && done < FBuffer.size()) {
            const ssize_t n = ::write(FFd, FBuffer.data() + done, FBuffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("Cannot write the dump file");
            else
                done += size_t(n);
        }
        FBuffer.clear();
        return FOk;
    }
    // Writes the rest and syncs; false (and the file cut back) on any failure.
    bool Finish(bool ok)
    {
        if (ok && Flush() && ::fsync(FFd) != 0)
            Fail("Cannot write the dump file");
        // A failed dump comes here with ok false and its buffer unwritten; parts flushed earlier
        // are removed by the cut. Every dump that opened its file must end in this call, as the
        // destructor only closes.
        if (!ok || !FOk) {
            if (::ftruncate(FFd, FStart) == 0)
                ::fsync(FFd);
        }
        ::close(FFd);
        FFd = -1;
        return ok && FOk;
    }
    ~TDumpFile()
    {
        if (FFd >= 0)
            ::close(FFd);
    }

private:
    bool Fail(const char* what)
    {
        // Only the first file error is recorded, as later ones tend to follow from it. errno is
        // read here, so Fail has to come straight after the call that failed.
        if (FOk)
            SetError(errno, std::string(what) + ": " + std::strerror(errno));
        FOk = false;
        return false;
    }
    int FFd = -1;
    off_t FStart = 0;
    std::string FBuffer;
    bool FOk = true;
};

std::string Hex(const char* data, unsigned long length)
{
    static const char digits[] = "0123456789ABCDEF";
    // A bare 0x is no value in SQL, so empty data becomes an empty quoted text. Otherwise each
    // byte gives two digits: the bytes of "Ab" become 0x4162.
    if (length == 0)
        return "''";
    std::string out = "0x";
    out.reserve(2 + length * 2);
    for (unsigned long i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool IsNumeric(enum_field_types type)
{
    // Values of these types are written unquoted, as the server sent them. Types left out, such as
    // dates and times, are escaped and quoted like text.
    switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_YEAR:
        return true;
    default:
        return false;
    }
}

bool IsBinary(const MYSQL_FIELD& field)
{
    // Decides which values are written in hexadecimal. Bit and geometry values are raw bytes
    // whatever their character set says.
    if (field.type == MYSQL_TYPE_BIT || field.type == MYSQL_TYPE_GEOMETRY)
        return true;
    // 63 is the number of the binary character set. Numbers and dates carry it too, so the type
    // must also be a string or blob; an INT column passes this line and is turned away by the
    // switch.
    if (field.charsetnr != 63)
        return false;
    switch (field.type) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return true;
    default:
        return false;
    }
}

std::string Today()
{
    char text[32] = {0};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Whether the table is a merge table, whose rows are those of the tables it joins; false with a
// failure recorded when the server does not answer.
bool IsMergeTable(const std::string& database, const std::string& table, bool& merge)
{
    // Sent as hexadecimal, a name needs no escaping and does not depend on the session's SQL mode:
    // t1 becomes CONVERT(0x7431 USING utf8mb4).
    const auto text = [](const std::string& value) {
        return "CONVERT(" + Hex(value.data(), value.size()) + " USING utf8mb4)";
    };
    MYSQL_RES* res = Query("SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                           text(database) + " AND TABLE_NAME = " + text(table));
    if (!res)
        return false;
    merge = false;
    // The server may compare names without regard to case, so each returned name is compared again
    // byte for byte; a merge table T1 then does not decide for t1.
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        if (row[0] && std::string(row[0], lengths[0]) == table && row[1] &&
            (std::strcmp(row[1], "MRG_MyISAM") == 0 || std::strcmp(row[1], "MRG_MYISAM") == 0))
            merge = true;
    }
    mysql_free_result(res);
    return true;
}

// The table's section; the row count, or -1 on a failure (recorded).
int64_t DumpTable(TDumpFile& file, const std::string& database, const std::string& table)
{
    TThreadState& s = gState;
    const std::string qualified = QuoteName(database) + "." + QuoteName(table);
    bool merge = false;
    if (!IsMergeTable(database, table, merge))
        return -1;
    // The stored columns (generated ones are computed again on insert, so their table always
    // gets column lists).
    std::vector<std::string> columns;
    bool generated = false;
    {
        MYSQL_RES* res = Query("SHOW COLUMNS FROM " + qualified);
        if (!res)
            return -1;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const std::string extra = row[5] ? row[5] : "";
            if (extra.find("GENERATED") != std::string::npos)
                generated = true;
            else if (row[0])
                columns.emplace_back(row[0]);
        }
        mysql_free_result(res);
    }
    // Emptied first, so GetTableStruct gives no older table's text when the definition is left out
    // or cannot be read.
    s.Structure.clear();
    if (!s.NoCreate) {
        MYSQL_RES* res = Query("SHOW CREATE TABLE " + qualified);
        if (!res)
            return -1;
        MYSQL_ROW row = mysql_fetch_row(res);
        if (row && row[1])
            s.Structure.assign(row[1], mysql_fetch_lengths(res)[1]);
        mysql_free_result(res);
        if (s.Structure.empty()) {
            SetError(1146, "No table structure for " + table);
            return -1;
        }
    }
    const std::string name = QuoteName(table);
    std::string columnList;
    for (size_t i = 0; i < columns.size(); ++i)
        columnList += (i ? "," : "") + QuoteName(columns[i]);

    file.Add("#\n# Table " + name + " of database " + QuoteName(database) + ", " + Today() + "\n#\n");
    file.Add("SET NAMES utf8mb4;\nSET SQL_MODE='" + std::string(kDumpSqlMode) + "';\nSET FOREIGN_KEY_CHECKS=0;\n");
    // The table is dropped only when the dump also creates it again; a dump of rows alone must
    // leave the existing table in place.
    if (s.Drop && !s.NoCreate)
        file.Add("DROP TABLE IF EXISTS " + name + ";\n");
    if (!s.NoCreate)
        file.Add(s.Structure + ";\n");
    if (merge) {
        // Its rows are dumped with the tables it joins; inserted here too they would be stored twice
        // (or refused, the table being read only).
        file.Add("SET FOREIGN_KEY_CHECKS=1;\n\n");
        return 0;
    }
    if (s.Lock)
        file.Add("LOCK TABLES " + name + " WRITE;\n");

    std::string select = "SELECT " + columnList + " FROM " + qualified;
    // The condition is added as SQL text, just as it was given: "id > 5" makes the query end in
    // WHERE id > 5.
    if (s.WhereOn && !s.Where.empty())
        select += " WHERE " + s.Where;
    if (mysql_real_query(s.Conn, select.data(), select.size()) != 0) {
        SetServerError();
        return -1;
    }
    // Rows are streamed from the server one by one, so a large table is never held in memory.
    // Until the result is freed the connection can run no other query, which is why the columns
    // and the definition are read before. These calls block and do not ask the abort check.
    MYSQL_RES* res = mysql_use_result(s.Conn);
    if (!res) {
        SetServerError();
        return -1;
    }
    const unsigned fieldCount = mysql_num_fields(res);
    const MYSQL_FIELD* fields = mysql_fetch_fields(res);
    const std::string insertHead =
        "INSERT INTO " + name + (s.ColumnLists || generated ? " (" + columnList + ")" : std::string()) + " VALUES";
    int64_t rows = 0;
    size_t statementBytes = 0;
    bool open = false;
    std::string line;
    std::string escaped;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        line = "(";
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (i)
                line += ',';
            if (!row[i]) {
                line += "NULL";
            } else if (IsBinary(fields[i])) {
                line += Hex(row[i], lengths[i]);
            } else if (IsNumeric(fields[i].type)) {
                line.append(row[i], lengths[i]);
            } else {
                // Escaping at most doubles each byte and adds a closing zero: the three bytes a'b
                // get a buffer of 7, and 4 are used for a\'b.
                escaped.resize(lengths[i] * 2 + 1);
                const unsigned long n = mysql_real_escape_string(s.Conn, escaped.data(), row[i], lengths[i]);
                if (std::memchr(escaped.data(), '\n', n) || std::memchr(escaped.data(), '\r', n)) {
                    // A server without backslash escapes leaves line breaks as they are.
                    line += "CONVERT(" + Hex(row[i], lengths[i]) + " USING utf8mb4)";
                } else {
                    line += '\'';
                    line.append(escaped.data(), n);
                    line += '\'';
                }
            }
        }
        line += ')';
        // A statement's closing ";" waits until the next row is known not to fit, or until the
        // rows end. Without extended inserts each row closes the one before it.
        if (open && (!s.Extended || statementBytes + line.size() > kExtendedInsertBytes)) {
            file.Add(";\n");
            open = false;
        }
        if (!open) {
            file.Add(insertHead + (s.Extended ? "\n" : " "));
            open = true;
            statementBytes = insertHead.size();
        } else {
            file.Add(",\n");
        }
        file.Add(line);
        // The 2 covers the separator between rows: a head of 30 bytes and two rows of 10 count as
        // 30 + 12 + 12 = 54.
        statementBytes += line.size() + 2;
        ++rows;
        // Called at whole multiples of Step only: 250 rows with a step of 100 report 100 and 200,
        // and the last 50 go unreported.
        if (s.HasBar && s.Step > 0 && rows % s.Step == 0 && s.Bar.Step)
            s.Bar.Step(s.Bar.Context, int32_t(std::min<int64_t>(rows, INT32_MAX)));
    }
    // A null row means either the end of the rows or a lost read; only the error number tells them
    // apart. Without this test a dump cut short would pass as complete.
    const bool readFailed = mysql_errno(s.Conn) != 0;
    if (readFailed)
        SetServerError();
    mysql_free_result(res);
    if (readFailed)
        return -1;
    if (open)
        file.Add(";\n");
    if (s.Lock)
        file.Add("UNLOCK TABLES;\n");
    file.Add("SET FOREIGN_KEY_CHECKS=1;\n\n");
    return rows;
}

} // namespace

ZEVB_EXPORT int32_t InitUpdDLL(void)
{
    return LibraryReady() ? 1 : 0;
}

ZEVB_EXPORT const char* GetDumpVersion(void)
{
    return kDumpVersion;
}

ZEVB_EXPORT void SetConnectOption(int32_t port, int32_t timeoutSeconds)
{
    // A port outside 1 to 65535 becomes 0, the client's default, so 70000 counts as not set.
    gState.Port = port > 0 && port < 65536 ? port : 0;
    gState.Timeout = timeoutSeconds > 0 ? timeoutSeconds : 0;
}

ZEVB_EXPORT void SetAbortCheck(TZEVMySQLAbortCheck check, void* context)
{
    gState.AbortCheck = check;
    gState.AbortContext = context;
}

ZEVB_EXPORT int32_t ConnectServer(const char* host, const char* database, const char* user, const char* password)
{
    TThreadState& s = gState;
    if (s.Conn) {
        mysql_close(s.Conn);
        s.Conn = nullptr;
    }
    if (!LibraryReady()) {
        SetError(2000, "The MySQL client library cannot start");
        return 0;
    }
    // The options below act only between mysql_init and the connect call. The new connection stays
    // in a local variable until it succeeds, so every failure closes it here and leaves the thread
    // without one.
    MYSQL* conn = mysql_init(nullptr);
    if (!conn) {
        SetError(2008, "Out of memory");
        return 0;
    }
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server (or a dump) may never make this process send one of the user's files.
    const unsigned localInfile = 0;
    mysql_options(conn, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    if (s.Timeout > 0) {
        const unsigned timeout = unsigned(s.Timeout);
        mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    }
    const bool noDatabase = !database || !*database;
    // Every connection can run a call abortably (the blocking calls work as before).
    mysql_options(conn, MYSQL_OPT_NONBLOCK, nullptr);
    MYSQL* connected = nullptr;
    if (s.AbortCheck) {
        const int status = mysql_real_connect_start(&connected, conn, host && *host ? host : nullptr, user, password,
                                                    noDatabase ? nullptr : database, unsigned(s.Port), nullptr, 0);
        if (!DriveAbortable(conn, status, [&](int ready) { return mysql_real_connect_cont(&connected, conn, ready); },
                            s)) {
            SetError(2013, "Connection aborted");
            mysql_close(conn);
            return 0;
        }
    } else {
        connected = mysql_real_connect(conn, host && *host ? host : nullptr, user, password,
                                       noDatabase ? nullptr : database, unsigned(s.Port), nullptr, 0);
    }
    if (!connected) {
        // The number and text live in the connection, so they are copied before it is closed.
        SetError(int(mysql_errno(conn)), mysql_error(conn));
        mysql_close(conn);
        return 0;
    }
    s.Conn = conn;
    SetError(0, std::string());
    return 1;
}

ZEVB_EXPORT void DisConnect(void)
{
    if (gState.Conn) {
        mysql_close(gState.Conn);
        gState.Conn = nullptr;
    }
}

ZEVB_EXPORT int32_t SendPing(void)
{
    if (!Connected())
        return 0;
    if (mysql_ping(gState.Conn) != 0) {
        SetServerError();
        return 0;
    }
    return 1;
}

// Answers 0 for success and -1 for failure, unlike ConnectServer and SendPing, where 1 is success
// and 0 failure.
ZEVB_EXPORT int32_t SelectMyDB(const char* database)
{
    if (!Connected())
        return -1;
    // No name: the connection stays without a database (statements then name theirs).
    if (!database || !*database)
        return 0;
    if (mysql_select_db(gState.Conn, database) != 0) {
        SetServerError();
        return -1;
    }
    return 0;
}

ZEVB_EXPORT int32_t ExecQuery(const char* sql)
{
    if (!Connected())
        return -1;
    const size_t length = sql ? std::strlen(sql) : 0;
    if (mysql_real_query(gState.Conn, sql ? sql : "", length) != 0) {
        SetServerError();
        return -1;
    }
    int64_t count = 0;
    // The result is fetched even though only its size is wanted, since the connection cannot take
    // the next statement before that. Without a result, a non-zero field count means that rows
    // were due and got lost; zero means a statement without rows, counted by the rows it changed.
    if (MYSQL_RES* res = mysql_store_result(gState.Conn)) {
        count = int64_t(mysql_num_rows(res));
        mysql_free_result(res);
    } else if (mysql_field_count(gState.Conn) != 0) {
        SetServerError();
        return -1;
    } else {
        const my_ulonglong affected = mysql_affected_rows(gState.Conn);
        count = affected == my_ulonglong(-1) ? 0 : int64_t(affected);
    }
    return int32_t(std::min<int64_t>(count, INT32_MAX));
}

ZEVB_EXPORT void DoBackUp(const char* database, const char* table, const char* fileName, int32_t multiTable)
{
    TThreadState& s = gState;
    // Set to failure first, so each early return below leaves GetRecord at -1 and not at the count
    // of an earlier table.
    s.Records = -1;
    if (!Connected())
        return;
    const std::string db = database ? database : "";
    const std::string tb = table ? table : "";
    if (tb.empty() || !fileName || !*fileName) {
        SetError(1103, "No table or no dump file given");
        return;
    }
    // Both names are written into "#" lines of the dump, where a line break would end the comment
    // and turn the rest of the name into statement text.
    if (HasLineBreak(db) || HasLineBreak(tb)) {
        SetError(1103, "A name holds a line break: " + tb);
        return;
    }
    // The dump's own SQL mode on this connection too, and names always quoted: the escaping and
    // SHOW CREATE TABLE then follow them, whatever the server's defaults.
    const std::string mode = std::string("SET SESSION sql_mode='") + kDumpSqlMode + "', sql_quote_show_create=1";
    if (mysql_real_query(s.Conn, mode.data(), mode.size()) != 0) {
        SetServerError();
        return;
    }
    TDumpFile file;
    if (!file.Open(fileName, multiTable != 0))
        return;
    // Also true when appending to an empty or new file, so the version line is written once, at
    // the very start, and not before each further table.
    if (file.Start() == 0)
        file.Add(std::string("#") + kDumpVersion + "\n# Dump of database " + QuoteName(db) + ", " + Today() + "\n");
    const int64_t rows = DumpTable(file, db, tb);
    // Finish has to run for a failed dump as well, because it cuts the file back. Counts above
    // 2147483647 are reported as that number.
    if (file.Finish(rows >= 0) && rows >= 0)
        s.Records = int32_t(std::min<int64_t>(rows, INT32_MAX));
}

ZEVB_EXPORT const char* GetTableStruct(void)
{
    return gState.Structure.c_str();
}

ZEVB_EXPORT int32_t GetRecord(void)
{
    return gState.Records;
}

ZEVB_EXPORT const char* FindFirstDb(void)
{
    // A failure answers an empty text just as an empty list does; only the recorded error tells
    // them apart.
    ReadNames("SHOW DATABASES", gState.Databases);
    return gState.Databases.Take();
}

ZEVB_EXPORT const char* FindNextDb(void)
{
    return gState.Databases.Take();
}

ZEVB_EXPORT const char* FindFirstTb(const char* database)
{
    // The filter leaves out views, which have no rows of their own to dump.
    ReadNames("SHOW FULL TABLES FROM " + QuoteName(database ? database : "") + " WHERE Table_type = 'BASE TABLE'",
              gState.Tables);
    return gState.Tables.Take();
}

ZEVB_EXPORT const char* FindNextTb(void)
{
    return gState.Tables.Take();
}

ZEVB_EXPORT void SetDropOption(int32_t flag)
{
    gState.Drop = flag != 0;
}

ZEVB_EXPORT void SetLockOption(int32_t flag)
{
    gState.Lock = flag != 0;
}

// A later success does not reset the number, except that of ConnectServer, so a call's own answer
// must be looked at first.
ZEVB_EXPORT int32_t LastMyErrorNo(void)
{
    return gState.ErrorNo;
}

ZEVB_EXPORT const char* LastMyError(void)
{
    return gState.Error.c_str();
}

ZEVB_EXPORT void Set_C_FlagOption(int32_t flag)
{
    gState.ColumnLists = flag != 0;
}

// A set flag leaves out both the CREATE and the DROP, whatever SetDropOption says.
ZEVB_EXPORT void Set_T_FlagOption(int32_t flag)
{
    gState.NoCreate = flag != 0;
}

ZEVB_EXPORT void SetExInsOption(int32_t flag)
{
    gState.Extended = flag != 0;
}

ZEVB_EXPORT void SetProgressBar(const TZEVMySQLProgressBar* bar)
{
    gState.HasBar = bar != nullptr;
    // The struct is copied, but its Context is not, so that object must live until the bar is
    // replaced or taken off with null.
    gState.Bar = bar ? *bar : TZEVMySQLProgressBar{};
}

ZEVB_EXPORT void SetProgressStep(int32_t step)
{
    gState.Step = step > 0 ? step : 100;
}

ZEVB_EXPORT void SetWhereOption(const char* where, int32_t flag)
{
    gState.Where = where ? where : "";
    gState.WhereOn = flag != 0;
}
