// Reading of dump files as a restore replays them: the statements, split where the dump ends
// them, each read into the parts of the statement kinds the dump writes, and the text the restore
// sends, written anew from those parts. Nothing of the file is sent as it stands.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QIODevice;

namespace mysqldumpfile {

// The longest statement a restore reads (a row of the dump is one line of one statement).
constexpr qsizetype kMaxStatement = qsizetype(64) << 20;

// The statements of a dump file after its version line, each without its final ";". A
// statement ends with the first line whose last character is a ";" outside quotes, so names and
// values may hold line breaks (kept as written) and ";"; "#" lines outside a statement's quotes
// and blank lines between statements are skipped.
class TDumpReader {
public:
    explicit TDumpReader(QIODevice& file) : FFile(file) {}
    // The next line without its end, which goes into ending.
    QString ReadLine(QString* ending = nullptr);
    // The next statement; false at the end of the file (a last statement without its ";" is
    // cut and never sent). onLine is called for each line read. A statement longer than
    // kMaxStatement ends there, cut; a line that is not UTF-8 is read with replacement
    // characters. Refusal() tells either.
    bool Next(QString& statement, const std::function<void()>& onLine = {});
    // Why the last statement cannot be read as written (too long, not UTF-8); empty when it can.
    QString Refusal() const;

private:
    QIODevice& FFile;
    bool FTooLong = false;
    bool FNotText = false;
    bool FLineNotText = false; // the last line read was not UTF-8
};

// One piece of a statement as read: a name (without its quotes), a text (its characters, and
// its character set where one is given), a number, hex digits, bits, a word (upper case), a
// function called (its name in lower case; its "(" follows) or a sign.
struct TPiece {
    enum TKind : uint8_t { Name, Text, Number, Hex, Bits, Word, Call, Sign };
    TKind Kind = Word;
    QString Value;
    QString Charset; // a text's character set ("_utf8mb4'x'"), lower case; empty: none
    bool operator==(const TPiece&) const = default;
};
using TPieces = std::vector<TPiece>;

// A column, key or constraint of a table definition: what it is, its name, and the pieces that
// follow the name (the column's type and attributes, the key's columns and options), each
// read where the grammar of a dump's table definition allows it.
struct TDefinition {
    enum TKind : uint8_t { Column, Key };
    TKind Kind = Column;
    QString Name; // a column's name; empty for a key (its name is among its pieces)
    TPieces Body;
    bool operator==(const TDefinition&) const = default;
};

// A row value of an INSERT: NULL, a number, a text, bytes in hex, bits, or hex bytes read as
// utf8mb4 text.
struct TValue {
    enum TKind : uint8_t { Null, Number, Text, Hex, Bits, Utf8Hex };
    TKind Kind = Null;
    uint32_t Start = 0; // in the statement's value pool
    uint32_t Length = 0;
    bool operator==(const TValue&) const = default;
};

// A statement of a dump, as read.
struct TDumpStatement {
    enum TKind : uint8_t {
        SetNames,          // SET NAMES utf8mb4: the restore sets it itself, nothing is sent
        SetSqlMode,        // SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO': likewise
        SetForeignKeyChecks, // SET FOREIGN_KEY_CHECKS=0|1
        DropTable,         // DROP TABLE IF EXISTS `t`
        CreateTable,       // CREATE TABLE `t` (definitions) options [partitioning]
        LockTable,         // LOCK TABLES `t` WRITE
        UnlockTables,      // UNLOCK TABLES
        Insert,            // INSERT INTO `t` [(`a`,...)] VALUES (...),...
    };
    TKind Kind = SetNames;
    QString Table;
    bool Flag = false; // SET FOREIGN_KEY_CHECKS=1
    // CREATE TABLE
    std::vector<TDefinition> Definitions;
    TPieces Options; // table options and partitioning
    // INSERT
    std::vector<QString> Columns;
    bool HasColumns = false;
    uint32_t Width = 0; // values per row
    std::vector<TValue> Values; // the rows, one after the other
    QString Pool;               // the values' characters
    bool operator==(const TDumpStatement&) const = default;
};

// Reads a statement into the parts of a statement kind the dump writes; the reason it is not
// one ("with a comment inside", "with a query inside", ...), empty when it is. No query, call of a
// function outside a fixed set of pure ones (written unquoted: a quoted name before "(" is a call
// too), variable, comment, other database's name, engine or option that reaches outside the
// database reads into parts.
QString ReadStatement(const QString& statement, TDumpStatement& parts);
// The text sent for a statement, written from its parts only: names quoted with backticks, texts
// quoted and escaped by this code (for a session with backslash escapes on), numbers, words and
// signs of the fixed sets. Empty: nothing is sent (session settings the restore makes itself).
QString BuildStatement(const TDumpStatement& parts);

// Why a statement is not replayed; empty when it is.
QString RefusalOf(const QString& statement);
// Reads the reader's statements to the end as a restore does before it sends any: each read
// into parts, and a table dropped only by the statement before its creation. The first refusal
// as the restore reports it ("Refused statement <why>: <its start>"); empty when all read.
QString FirstRefusal(TDumpReader& reader);
// The text of a refused statement's report.
QString RefusalMessage(const QString& refusal, const QString& statement);
bool IsDumpStatement(const QString& statement);

} // namespace mysqldumpfile
