#include "mysqldumpfile.h"

#include <QIODevice>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

namespace mysqldumpfile {

QString TDumpReader::ReadLine(QString* ending)
{
    // Read in pieces: a line longer than a statement may be ends there (and so does the
    // statement, as too long).
    QByteArray line;
    char piece[64 * 1024];
    for (;;) {
        const qint64 n = FFile.readLine(piece, sizeof piece);
        if (n <= 0)
            break;
        line.append(piece, n);
        if (piece[n - 1] == '\n' || line.size() > kMaxStatement)
            break;
    }
    qsizetype cut = 0;
    if (line.endsWith('\n'))
        cut = line.endsWith("\r\n") ? 2 : 1;
    if (ending)
        *ending = QString::fromLatin1(line.right(cut));
    line.chop(cut);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(line);
    FLineNotText = decoder.hasError();
    return text;
}

QString TDumpReader::Refusal() const
{
    if (FTooLong)
        return QStringLiteral("longer than a dump writes");
    if (FNotText)
        return QStringLiteral("with bytes that are not UTF-8 text");
    return {};
}

bool TDumpReader::Next(QString& statement, const std::function<void()>& onLine)
{
    statement.clear();
    FTooLong = false;
    FNotText = false;
    QChar quote; // the open quote: ` ' " or none
    QString ending;
    while (!FFile.atEnd()) {
        const QString line = ReadLine(&ending);
        if (onLine)
            onLine();
        if (quote.isNull() && (line.startsWith(QLatin1Char('#')) || (statement.isEmpty() && line.isEmpty())))
            continue;
        FNotText = FNotText || FLineNotText;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (quote.isNull()) {
                if (c == QLatin1Char('`') || c == QLatin1Char('\'') || c == QLatin1Char('"'))
                    quote = c;
            } else if (c == QLatin1Char('\\') && quote != QLatin1Char('`')) {
                ++i; // an escaped character
            } else if (c == quote) {
                quote = QChar(); // a doubled quote opens again at once
            }
        }
        if (!quote.isNull() || !line.endsWith(QLatin1Char(';'))) {
            statement += line + ending;
            if (statement.size() > kMaxStatement) {
                FTooLong = true;
                return true;
            }
            continue;
        }
        statement += line.left(line.size() - 1);
        FTooLong = statement.size() > kMaxStatement;
        return true;
    }
    return false;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Tokens as the server reads them under the session the restore sets (backslash escapes on,
// names in backticks). Comments of every form come out as tokens of their own, so a statement
// holding one is refused rather than read past.

struct TTok {
    enum TKind : uint8_t {
        Name, Text, Number, Hex, Bits, Word, Sign,
        VersionOpen, VersionClose, // "/*!50100 " and its "*/"
        OptionsOpen, OptionsClose, // "/* `" and its "*/": table options the table's engine does not know
        Comment, Bad, End
    };
    TKind Kind = End;
    QString Value;   // a name's or text's characters, a word in upper case, a sign, digits
    QString Charset; // a text's introducer, lower case
    QString Raw;     // a word as written
    bool IsWord(const char* w) const { return Kind == Word && Value == QLatin1String(w); }
    bool IsSign(const char* s) const { return Kind == Sign && Value == QLatin1String(s); }
};

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return IsDigit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool IsWordChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || IsDigit(c) || u == '_' || u == '$' || u >= 0x80;
}

// A word of ASCII letters, digits and underscores.
bool IsPlainName(const QString& word)
{
    if (word.isEmpty() || word.size() > 64)
        return false;
    for (QChar c : word) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || IsDigit(c) || u == '_'))
            return false;
    }
    return true;
}

// The server's character sets; a collation is one of them, "_" and more.
bool IsCharsetOrCollation(const QString& word)
{
    static const char* const sets[] = {
        "ARMSCII8", "ASCII", "BIG5", "BINARY", "CP1250", "CP1251", "CP1256", "CP1257", "CP850", "CP852", "CP866",
        "CP932", "DEC8", "EUCJPMS", "EUCKR", "GB2312", "GBK", "GEOSTD8", "GREEK", "HEBREW", "HP8", "KEYBCS2", "KOI8R",
        "KOI8U", "LATIN1", "LATIN2", "LATIN5", "LATIN7", "MACCE", "MACROMAN", "SJIS", "SWE7", "TIS620", "UCS2", "UJIS",
        "UTF16", "UTF16LE", "UTF32", "UTF8", "UTF8MB3", "UTF8MB4"};
    if (!IsPlainName(word))
        return false;
    const QString upper = word.toUpper();
    for (const char* set : sets) {
        const QLatin1String name(set);
        if (upper == name || (upper.startsWith(name) && upper.size() > name.size() + 1 && upper.at(name.size()) == QLatin1Char('_')))
            return true;
    }
    return false;
}

class TLexer {
public:
    explicit TLexer(const QString& text) : FText(text) {}
    const TTok& Peek(size_t ahead = 0)
    {
        while (FQueue.size() <= ahead)
            FQueue.push_back(Scan());
        return FQueue[ahead];
    }
    TTok Take()
    {
        Peek();
        TTok t = std::move(FQueue.front());
        FQueue.pop_front();
        return t;
    }

private:
    QChar At(qsizetype i) const { return i < FText.size() ? FText.at(i) : QChar(); }
    static TTok Make(TTok::TKind kind, QString value = {})
    {
        TTok t;
        t.Kind = kind;
        t.Value = std::move(value);
        return t;
    }
    // A quoted text from the quote at FPos: its characters with escapes read as the server reads
    // them ("\%" and "\_" keep their backslash).
    TTok ScanText(const QString& charset)
    {
        QString value;
        for (++FPos; FPos < FText.size(); ++FPos) {
            const QChar c = FText.at(FPos);
            if (c.unicode() == 0)
                return Make(TTok::Bad);
            if (c == QLatin1Char('\\')) {
                const QChar e = At(++FPos);
                switch (e.unicode()) {
                case 0:
                    return Make(TTok::Bad);
                case '0': value += QChar(0); break;
                case 'b': value += QChar(8); break;
                case 'n': value += QLatin1Char('\n'); break;
                case 'r': value += QLatin1Char('\r'); break;
                case 't': value += QLatin1Char('\t'); break;
                case 'Z': value += QChar(26); break;
                case '%':
                case '_': value += QLatin1Char('\\'); value += e; break;
                default: value += e; break;
                }
            } else if (c == QLatin1Char('\'')) {
                if (At(FPos + 1) != QLatin1Char('\'')) {
                    ++FPos;
                    TTok t = Make(TTok::Text, value);
                    t.Charset = charset;
                    return t;
                }
                value += c;
                ++FPos;
            } else {
                value += c;
            }
        }
        return Make(TTok::Bad);
    }
    // x'..' or b'..' from the quote at FPos.
    TTok ScanQuotedDigits(bool hex)
    {
        const qsizetype start = ++FPos;
        while (FPos < FText.size() && FText.at(FPos) != QLatin1Char('\'')) {
            if (!(hex ? IsHexDigit(FText.at(FPos)) : (FText.at(FPos) == QLatin1Char('0') || FText.at(FPos) == QLatin1Char('1'))))
                return Make(TTok::Bad);
            ++FPos;
        }
        if (FPos >= FText.size())
            return Make(TTok::Bad);
        const QString digits = FText.mid(start, FPos - start);
        ++FPos;
        if (hex && digits.size() % 2)
            return Make(TTok::Bad);
        return Make(hex ? TTok::Hex : TTok::Bits, hex ? digits.toUpper() : digits);
    }
    // A number from FPos (one pass, no backtracking over more than an exponent's sign).
    TTok ScanNumber()
    {
        const qsizetype start = FPos;
        if (At(FPos) == QLatin1Char('0') && (At(FPos + 1) == QLatin1Char('x') || At(FPos + 1) == QLatin1Char('b'))) {
            const bool hex = At(FPos + 1) == QLatin1Char('x');
            qsizetype p = FPos + 2;
            while (p < FText.size() && (hex ? IsHexDigit(FText.at(p)) : (FText.at(p) == QLatin1Char('0') || FText.at(p) == QLatin1Char('1'))))
                ++p;
            if (p > FPos + 2 && !IsWordChar(At(p))) {
                QString digits = FText.mid(FPos + 2, p - FPos - 2);
                FPos = p;
                if (!hex)
                    return Make(TTok::Bits, digits);
                if (digits.size() % 2)
                    digits.prepend(QLatin1Char('0'));
                return Make(TTok::Hex, digits.toUpper());
            }
        }
        while (FPos < FText.size() && IsDigit(FText.at(FPos)))
            ++FPos;
        if (At(FPos) == QLatin1Char('.')) {
            ++FPos;
            while (FPos < FText.size() && IsDigit(FText.at(FPos)))
                ++FPos;
        }
        if (At(FPos) == QLatin1Char('e') || At(FPos) == QLatin1Char('E')) {
            qsizetype e = FPos + 1;
            if (At(e) == QLatin1Char('+') || At(e) == QLatin1Char('-'))
                ++e;
            if (IsDigit(At(e))) {
                while (e < FText.size() && IsDigit(FText.at(e)))
                    ++e;
                FPos = e;
            }
        }
        if (IsWordChar(At(FPos))) {
            // A name that starts with digits ("1e5x", "12ab"): no dump writes one unquoted.
            while (FPos < FText.size() && IsWordChar(FText.at(FPos)))
                ++FPos;
            return Make(TTok::Bad);
        }
        return Make(TTok::Number, FText.mid(start, FPos - start));
    }
    TTok Scan()
    {
        while (FPos < FText.size()) {
            const ushort u = FText.at(FPos).unicode();
            if (u != ' ' && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v')
                break;
            ++FPos;
        }
        if (FPos >= FText.size())
            return Make(TTok::End);
        const QChar c = FText.at(FPos);
        const QChar next = At(FPos + 1);
        const ushort u = c.unicode();
        if (u == '#' || (u == '-' && next == QLatin1Char('-'))) {
            FPos = FText.size();
            return Make(TTok::Comment);
        }
        if (u == '/' && next == QLatin1Char('*')) {
            qsizetype p = FPos + 2;
            // The server comments out the options of a table that its engine does not know; the
            // parser takes only such options there (none of which holds "*/").
            if (!FVersioned && !FOptions && At(p) == QLatin1Char(' ') && At(p + 1) == QLatin1Char('`')) {
                FOptions = true;
                FPos = p;
                return Make(TTok::OptionsOpen);
            }
            if (At(p) == QLatin1Char('M') && At(p + 1) == QLatin1Char('!'))
                ++p;
            if (At(p) == QLatin1Char('!') && !FVersioned && !FOptions) {
                const qsizetype digits = ++p;
                while (IsDigit(At(p)))
                    ++p;
                FVersioned = true;
                const QString version = FText.mid(digits, p - digits);
                FPos = p;
                return Make(TTok::VersionOpen, version);
            }
            FPos = FText.size();
            return Make(TTok::Comment);
        }
        if (u == '*' && next == QLatin1Char('/') && (FVersioned || FOptions)) {
            FPos += 2;
            if (FOptions) {
                FOptions = false;
                return Make(TTok::OptionsClose);
            }
            FVersioned = false;
            return Make(TTok::VersionClose);
        }
        if (u == '`') {
            QString name;
            for (++FPos; FPos < FText.size(); ++FPos) {
                const QChar n = FText.at(FPos);
                if (n.unicode() == 0)
                    break;
                if (n == QLatin1Char('`')) {
                    if (At(FPos + 1) != QLatin1Char('`')) {
                        ++FPos;
                        return name.isEmpty() ? Make(TTok::Bad) : Make(TTok::Name, name);
                    }
                    ++FPos;
                }
                name += n;
            }
            FPos = FText.size();
            return Make(TTok::Bad);
        }
        if (u == '\'')
            return ScanText(QString());
        if ((u == 'x' || u == 'X' || u == 'b' || u == 'B') && next == QLatin1Char('\'')) {
            ++FPos;
            return ScanQuotedDigits(u == 'x' || u == 'X');
        }
        if (IsDigit(c) || (u == '.' && IsDigit(next)))
            return ScanNumber();
        if (IsWordChar(c)) {
            const qsizetype start = FPos;
            while (FPos < FText.size() && IsWordChar(FText.at(FPos)))
                ++FPos;
            const QString word = FText.mid(start, FPos - start);
            if (u == '_' && At(FPos) == QLatin1Char('\'') && IsCharsetOrCollation(word.mid(1)))
                return ScanText(word.mid(1).toLower());
            TTok t = Make(TTok::Word, word.toUpper());
            t.Raw = word;
            return t;
        }
        static const char* const signs[] = {"<=>", "<=", ">=", "<>", "!=", "<<", ">>", "&&", "||", ":="};
        for (const char* s : signs) {
            const QLatin1String sign(s);
            if (QStringView(FText).mid(FPos, sign.size()) == sign) {
                FPos += sign.size();
                return Make(TTok::Sign, sign);
            }
        }
        if (u < 0x80 && u > 32 && std::strchr("(),.=<>+-*/%&|^~!@?;:{}[]", char(u))) {
            ++FPos;
            return Make(TTok::Sign, QString(c));
        }
        // A double quote (no dump quotes with it), NUL, a control character or another sign.
        FPos = FText.size();
        return Make(TTok::Bad);
    }

    const QString& FText;
    qsizetype FPos = 0;
    bool FVersioned = false;
    bool FOptions = false;
    std::deque<TTok> FQueue;
};

// ---------------------------------------------------------------------------------------------
// The fixed sets of words.

using TWords = QSet<QString>;

TWords Words(std::initializer_list<const char*> list)
{
    TWords set;
    for (const char* w : list)
        set.insert(QString::fromLatin1(w));
    return set;
}

// Column types as the server shows them.
const TWords& ColumnTypes()
{
    static const TWords set = Words(
        {"TINYINT", "SMALLINT", "MEDIUMINT", "INT", "INTEGER", "BIGINT", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE",
         "REAL", "BIT", "BOOL", "BOOLEAN", "CHAR", "VARCHAR", "BINARY", "VARBINARY", "TINYTEXT", "TEXT",
         "MEDIUMTEXT", "LONGTEXT", "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB", "ENUM", "SET", "DATE", "TIME",
         "DATETIME", "TIMESTAMP", "YEAR", "GEOMETRY", "POINT", "LINESTRING", "POLYGON", "MULTIPOINT",
         "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION", "JSON", "UUID", "INET4", "INET6"});
    return set;
}

// Functions of a row's own values: no query, file, lock, pause, session or server state.
const TWords& PureFunctions()
{
    static const TWords set = Words(
        {"ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "CEIL", "CEILING", "CONV", "COS", "COT", "CRC32", "DEGREES", "EXP",
         "FLOOR", "LN", "LOG", "LOG10", "LOG2", "MOD", "OCT", "PI", "POW", "POWER", "RADIANS", "RAND", "ROUND",
         "SIGN", "SIN", "SQRT", "TAN", "TRUNCATE", "GREATEST", "LEAST", "COALESCE", "IFNULL", "NULLIF", "IF",
         "ISNULL", "ASCII", "BIN", "BIT_LENGTH", "CHAR", "CHAR_LENGTH", "CHARACTER_LENGTH", "CONCAT", "CONCAT_WS",
         "ELT", "FIELD", "FIND_IN_SET", "FORMAT", "FROM_BASE64", "HEX", "INSERT", "INSTR", "LCASE", "LEFT", "LENGTH",
         "LOCATE", "LOWER", "LPAD", "LTRIM", "MID", "OCTET_LENGTH", "ORD", "POSITION", "REPEAT", "REPLACE", "REVERSE",
         "RIGHT", "RPAD", "RTRIM", "SOUNDEX", "SPACE", "STRCMP", "SUBSTR", "SUBSTRING", "SUBSTRING_INDEX",
         "TO_BASE64", "TRIM", "UCASE", "UNHEX", "UPPER", "REGEXP_REPLACE", "REGEXP_INSTR", "REGEXP_SUBSTR", "MD5",
         "SHA", "SHA1", "SHA2", "ADDDATE", "ADDTIME", "CONVERT_TZ", "CURDATE", "CURRENT_DATE", "CURRENT_TIME",
         "CURRENT_TIMESTAMP", "CURTIME", "DATE", "DATE_ADD", "DATE_FORMAT", "DATE_SUB", "DATEDIFF", "DAY", "DAYNAME",
         "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "EXTRACT", "FROM_DAYS", "FROM_UNIXTIME", "HOUR", "LAST_DAY",
         "LOCALTIME", "LOCALTIMESTAMP", "MAKEDATE", "MAKETIME", "MICROSECOND", "MINUTE", "MONTH", "MONTHNAME", "NOW",
         "PERIOD_ADD", "PERIOD_DIFF", "QUARTER", "SEC_TO_TIME", "SECOND", "STR_TO_DATE", "SUBDATE", "SUBTIME",
         "SYSDATE", "TIME", "TIME_FORMAT", "TIME_TO_SEC", "TIMEDIFF", "TIMESTAMP", "TIMESTAMPADD", "TIMESTAMPDIFF",
         "TO_DAYS", "TO_SECONDS", "UNIX_TIMESTAMP", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "WEEK", "WEEKDAY",
         "WEEKOFYEAR", "YEAR", "YEARWEEK", "CAST", "CONVERT", "JSON_ARRAY", "JSON_ARRAY_APPEND", "JSON_CONTAINS",
         "JSON_CONTAINS_PATH", "JSON_DEPTH", "JSON_EXTRACT", "JSON_INSERT", "JSON_KEYS", "JSON_LENGTH", "JSON_MERGE",
         "JSON_OBJECT", "JSON_QUOTE", "JSON_REMOVE", "JSON_REPLACE", "JSON_SEARCH", "JSON_SET", "JSON_TYPE",
         "JSON_UNQUOTE", "JSON_VALID", "JSON_VALUE", "JSON_QUERY", "JSON_EXISTS", "JSON_COMPACT", "INET_ATON",
         "INET_NTOA", "INET6_ATON", "INET6_NTOA", "IS_IPV4", "IS_IPV6", "UUID", "BIT_COUNT"});
    return set;
}

// Words of an expression that are neither a call nor a name.
const TWords& ExpressionWords()
{
    static const TWords set = Words(
        {"AND", "OR", "XOR", "NOT", "IS", "NULL", "TRUE", "FALSE", "UNKNOWN", "IN", "BETWEEN", "LIKE", "ESCAPE",
         "REGEXP", "RLIKE", "CASE", "WHEN", "THEN", "ELSE", "END", "DIV", "MOD", "COLLATE", "INTERVAL", "BINARY",
         "AS", "USING", "CHARACTER", "CHARSET", "SET", "SIGNED", "UNSIGNED", "INTEGER", "INT", "DECIMAL", "DOUBLE",
         "FLOAT", "DATE", "DATETIME", "TIME", "TIMESTAMP", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND",
         "MICROSECOND", "WEEK", "QUARTER", "SECOND_MICROSECOND", "MINUTE_MICROSECOND", "MINUTE_SECOND",
         "HOUR_MICROSECOND", "HOUR_SECOND", "HOUR_MINUTE", "DAY_MICROSECOND", "DAY_SECOND", "DAY_MINUTE", "DAY_HOUR",
         "YEAR_MONTH", "LEADING", "TRAILING", "BOTH", "FROM", "FOR", "MAXVALUE", "CHAR"});
    return set;
}

// Words after which an expression names a character set or collation.
const TWords& NamingWords()
{
    static const TWords set = Words({"COLLATE", "CHARSET", "USING"});
    return set;
}

const TWords& ExpressionSigns()
{
    static const TWords set = Words({"(", ")", ",", "+", "-", "*", "/", "%", "=", "<", ">", "<=", ">=", "<>", "!=",
                                     "<=>", "&", "|", "^", "~", "!", "<<", ">>", "&&", "||"});
    return set;
}

// Engines whose tables live in the database's own files.
const TWords& Engines()
{
    static const TWords set = Words({"INNODB", "MYISAM", "ARIA", "MEMORY", "HEAP", "ARCHIVE", "CSV", "BLACKHOLE",
                                     "MRG_MYISAM", "MERGE"});
    return set;
}

// Engines whose tables are other servers' tables, remote storage, files or queries.
const TWords& OutsideEngines()
{
    static const TWords set = Words({"CONNECT", "FEDERATED", "FEDERATEDX", "SPIDER", "S3", "OQGRAPH"});
    return set;
}

// Table options with a number (or DEFAULT) as their value.
const TWords& NumberOptions()
{
    static const TWords set = Words({"AUTO_INCREMENT", "AVG_ROW_LENGTH", "MAX_ROWS", "MIN_ROWS", "KEY_BLOCK_SIZE",
                                     "PACK_KEYS", "CHECKSUM", "TABLE_CHECKSUM", "DELAY_KEY_WRITE", "TRANSACTIONAL",
                                     "PAGE_CHECKSUM", "STATS_PERSISTENT", "STATS_AUTO_RECALC", "STATS_SAMPLE_PAGES"});
    return set;
}

// Table options an engine defines (the server shows them as `NAME`='value', and comments them
// out when the table's engine does not know them): a number or a word as their value.
const TWords& EngineOptions()
{
    static const TWords set =
        Words({"PAGE_COMPRESSED", "PAGE_COMPRESSION_LEVEL", "ENCRYPTED", "ENCRYPTION_KEY_ID", "IETF_QUOTES"});
    return set;
}

const TWords& QueryWords()
{
    static const TWords set =
        Words({"SELECT", "TABLE", "VALUES", "WITH", "FROM", "INTO", "UNION", "EXCEPT", "INTERSECT", "AS", "IGNORE",
               "REPLACE", "RETURNING"});
    return set;
}

const TWords& OutsideOptions()
{
    static const TWords set = Words({"DATA", "INDEX", "CONNECTION", "TABLESPACE", "DIRECTORY"});
    return set;
}

// Words of a partitioning clause.
const TWords& PartitionWords()
{
    static const TWords set = Words(
        {"PARTITION", "BY", "LINEAR", "RANGE", "LIST", "HASH", "KEY", "COLUMNS", "ALGORITHM", "SYSTEM_TIME",
         "INTERVAL", "STARTS", "LIMIT", "AUTO", "PARTITIONS", "SUBPARTITION", "SUBPARTITIONS", "VALUES", "LESS",
         "THAN", "MAXVALUE", "IN", "DEFAULT", "HISTORY", "CURRENT", "COMMENT", "MAX_ROWS", "MIN_ROWS", "TIMESTAMP",
         "MICROSECOND", "SECOND", "MINUTE", "HOUR", "DAY", "WEEK", "MONTH", "QUARTER", "YEAR"});
    return set;
}

constexpr int kMaxDepth = 64;

// ---------------------------------------------------------------------------------------------
// The reader: the grammar of the statements a dump writes, walked without recursion; what it
// accepts goes into the parts, anything else ends the reading with a reason.

class TParser {
public:
    explicit TParser(const QString& text) : L(text) {}
    QString Read(TDumpStatement& out)
    {
        if (!Statement(out) && FError.isEmpty())
            FError = QStringLiteral("of a kind no dump writes");
        return FError;
    }

private:
    TLexer L;
    QString FError;
    bool FVersionedOptions = false; // inside a versioned comment around the partitioning

    const TTok& Peek(size_t ahead = 0) { return L.Peek(ahead); }
    bool Fail(const QString& reason)
    {
        if (FError.isEmpty())
            FError = reason;
        return false;
    }
    static QString Show(const TTok& t)
    {
        switch (t.Kind) {
        case TTok::Name: return QLatin1Char('`') + t.Value.left(40) + QLatin1Char('`');
        case TTok::Text: return QStringLiteral("a text");
        case TTok::Number:
        case TTok::Word:
        case TTok::Sign: return t.Value.left(40);
        case TTok::Hex:
        case TTok::Bits: return QStringLiteral("a binary value");
        case TTok::End: return QStringLiteral("the end");
        default: return QString();
        }
    }
    // Why the next token cannot stand where the grammar is: the kinds of text that reach
    // further have reasons of their own; anything else is named after the place.
    bool Refuse(const QString& place)
    {
        const TTok& t = Peek();
        switch (t.Kind) {
        case TTok::Comment:
        case TTok::VersionOpen:
        case TTok::VersionClose:
        case TTok::OptionsOpen:
        case TTok::OptionsClose: return Fail(QStringLiteral("with a comment inside"));
        case TTok::Bad: return Fail(QStringLiteral("with an unclosed quote or a character no dump writes"));
        case TTok::End: return Fail(QStringLiteral("that ends early"));
        default: break;
        }
        if (t.IsSign(";"))
            return Fail(QStringLiteral("holding more than one statement"));
        if (t.IsSign("@"))
            return Fail(QStringLiteral("with a server or user variable"));
        if (t.IsSign("."))
            return Fail(QStringLiteral("with a name in another database"));
        if (t.IsSign("(") && Peek(1).Kind == TTok::Word && QueryWords().contains(Peek(1).Value))
            return Fail(QStringLiteral("with a query inside"));
        if (t.Kind == TTok::Name && Peek(1).IsSign("("))
            return RefuseQuotedCall();
        if (t.Kind == TTok::Word) {
            if (QueryWords().contains(t.Value))
                return Fail(QStringLiteral("with a query inside"));
            if (t.IsWord("LIKE"))
                return Fail(QStringLiteral("copying another table"));
            if (Peek(1).IsSign("("))
                return Fail(QStringLiteral("with a call to ") + t.Value.toLower().left(40));
            if (OutsideOptions().contains(t.Value))
                return Fail(QStringLiteral("with a table option that points outside the database"));
        }
        return Fail(place + QStringLiteral(" (") + Show(t) + QLatin1Char(')'));
    }

    // A quoted name before "(": the server calls the function of that name (its own, a loaded
    // one or a stored one); a dump writes calls only unquoted, from the fixed set.
    bool RefuseQuotedCall()
    {
        return Fail(QStringLiteral("with a call to ") + Show(Peek()));
    }

    bool AcceptWord(const char* w)
    {
        if (!Peek().IsWord(w))
            return false;
        L.Take();
        return true;
    }
    bool AcceptSign(const char* s)
    {
        if (!Peek().IsSign(s))
            return false;
        L.Take();
        return true;
    }
    bool ExpectWord(const char* w, const QString& place) { return AcceptWord(w) || Refuse(place); }
    bool ExpectSign(const char* s, const QString& place) { return AcceptSign(s) || Refuse(place); }
    bool ExpectEnd()
    {
        return Peek().Kind == TTok::End || Refuse(QStringLiteral("with more after its end"));
    }
    bool TakeName(QString& name, const QString& place)
    {
        if (Peek().Kind != TTok::Name)
            return Refuse(place);
        name = L.Take().Value;
        if (Peek().IsSign("."))
            return Refuse(place);
        return true;
    }

    static void Put(TPieces& out, TPiece::TKind kind, const QString& value, const QString& charset = {})
    {
        out.push_back(TPiece{kind, value, charset});
    }
    // The next token, taken as the piece of its kind.
    void PutTaken(TPieces& out)
    {
        const TTok t = L.Take();
        static const TPiece::TKind kinds[] = {TPiece::Name, TPiece::Text, TPiece::Number, TPiece::Hex,
                                              TPiece::Bits, TPiece::Word, TPiece::Sign};
        Put(out, kinds[t.Kind], t.Value, t.Charset);
    }
    bool PutWord(TPieces& out, const char* w, const QString& place)
    {
        if (!AcceptWord(w))
            return Refuse(place);
        Put(out, TPiece::Word, QString::fromLatin1(w));
        return true;
    }
    bool PutSign(TPieces& out, const char* s, const QString& place)
    {
        if (!AcceptSign(s))
            return Refuse(place);
        Put(out, TPiece::Sign, QString::fromLatin1(s));
        return true;
    }
    bool PutName(TPieces& out, const QString& place)
    {
        QString name;
        if (!TakeName(name, place))
            return false;
        Put(out, TPiece::Name, name);
        return true;
    }
    // A character set or collation.
    bool PutCharset(TPieces& out, const QString& place)
    {
        if (Peek().Kind != TTok::Word || !IsCharsetOrCollation(Peek().Value))
            return Refuse(place);
        PutTaken(out);
        return true;
    }
    bool PutNumber(TPieces& out, const QString& place)
    {
        if (Peek().Kind != TTok::Number)
            return Refuse(place);
        PutTaken(out);
        return true;
    }
    // A length: digits only.
    bool PutLength(TPieces& out, const QString& place)
    {
        const TTok& t = Peek();
        if (t.Kind != TTok::Number || !std::all_of(t.Value.begin(), t.Value.end(), IsDigit))
            return Refuse(place);
        PutTaken(out);
        return true;
    }
    bool PutText(TPieces& out, const QString& place)
    {
        if (Peek().Kind != TTok::Text)
            return Refuse(place);
        PutTaken(out);
        return true;
    }
    void PutOptionalEquals(TPieces& out)
    {
        if (AcceptSign("="))
            Put(out, TPiece::Sign, QStringLiteral("="));
    }

    // An expression up to and with the ")" that closes the "(" already put: names of this
    // table's columns, literals, the pure functions, operators and the words of expressions.
    bool Expression(TPieces& out)
    {
        const QString place = QStringLiteral("with an expression no dump writes");
        int depth = 0;
        for (;;) {
            const TTok& t = Peek();
            switch (t.Kind) {
            case TTok::Name:
                if (Peek(1).IsSign("."))
                    return Fail(QStringLiteral("with a name in another database"));
                if (Peek(1).IsSign("("))
                    return RefuseQuotedCall();
                PutTaken(out);
                break;
            case TTok::Text:
            case TTok::Number:
            case TTok::Hex:
            case TTok::Bits:
                PutTaken(out);
                break;
            case TTok::Word: {
                const TPiece* prev = out.empty() ? nullptr : &out.back();
                const bool naming = prev && prev->Kind == TPiece::Word &&
                                    (NamingWords().contains(prev->Value) ||
                                     (prev->Value == QLatin1String("SET") && out.size() > 1 &&
                                      out[out.size() - 2].Kind == TPiece::Word &&
                                      out[out.size() - 2].Value == QLatin1String("CHARACTER")));
                if (naming) {
                    if (!PutCharset(out, place))
                        return false;
                } else if (Peek(1).IsSign("(") && PureFunctions().contains(t.Value)) {
                    Put(out, TPiece::Call, L.Take().Value.toLower());
                } else if (ExpressionWords().contains(t.Value)) {
                    PutTaken(out);
                } else {
                    return Refuse(place);
                }
                break;
            }
            case TTok::Sign:
                if (!ExpressionSigns().contains(t.Value))
                    return Refuse(place);
                if (t.IsSign("(")) {
                    if (++depth > kMaxDepth)
                        return Fail(QStringLiteral("nested too deep"));
                } else if (t.IsSign(")")) {
                    if (depth-- == 0) {
                        PutTaken(out);
                        return true;
                    }
                }
                PutTaken(out);
                break;
            default:
                return Refuse(place);
            }
        }
    }
    bool ParenExpression(TPieces& out, const QString& place)
    {
        return PutSign(out, "(", place) && Expression(out);
    }
    // A column default or ON UPDATE value: a literal, a call or an expression in parentheses.
    bool DefaultValue(TPieces& out)
    {
        const QString place = QStringLiteral("with a default no dump writes");
        const TTok& t = Peek();
        if (t.IsWord("NULL") || t.Kind == TTok::Text || t.Kind == TTok::Number || t.Kind == TTok::Hex ||
            t.Kind == TTok::Bits) {
            PutTaken(out);
            return true;
        }
        if (t.IsSign("-") && Peek(1).Kind == TTok::Number) {
            L.Take();
            Put(out, TPiece::Number, QLatin1Char('-') + L.Take().Value);
            return true;
        }
        if ((t.IsWord("DATE") || t.IsWord("TIME") || t.IsWord("TIMESTAMP")) && Peek(1).Kind == TTok::Text) {
            PutTaken(out);
            PutTaken(out);
            return true;
        }
        if (t.Kind == TTok::Word && Peek(1).IsSign("(") && PureFunctions().contains(t.Value)) {
            Put(out, TPiece::Call, L.Take().Value.toLower());
            return ParenExpression(out, place);
        }
        if (t.IsSign("("))
            return ParenExpression(out, place);
        return Refuse(place);
    }

    bool ColumnType(TPieces& out)
    {
        const QString place = QStringLiteral("with a column type no dump writes");
        if (Peek().Kind != TTok::Word || !ColumnTypes().contains(Peek().Value))
            return Refuse(place);
        const bool list = Peek().IsWord("ENUM") || Peek().IsWord("SET");
        PutTaken(out);
        if (Peek().IsSign("(")) {
            PutTaken(out);
            int count = 0;
            do {
                if (count++)
                    Put(out, TPiece::Sign, QStringLiteral(","));
                if (!(list ? PutText(out, place) : PutLength(out, place)))
                    return false;
            } while (AcceptSign(","));
            if ((!list && count > 2) || !PutSign(out, ")", place))
                return Refuse(place);
        }
        while (Peek().IsWord("UNSIGNED") || Peek().IsWord("SIGNED") || Peek().IsWord("ZEROFILL"))
            PutTaken(out);
        return true;
    }

    // A column attribute of the plain kind: its first word, then the parts that follow it.
    struct TStep {
        enum { None, Word, Sign, Text, Number, Charset, Default, Paren } Kind = None;
        const char* Fixed = nullptr; // the word or sign expected
    };
    struct TAttribute {
        const char* First;
        std::array<TStep, 2> Then;
    };
    static const TAttribute* FindAttribute(const TTok& t)
    {
        static const TAttribute kAttributes[] = {
            {"NOT", {{{TStep::Word, "NULL"}}}},
            {"NULL", {}},
            {"AUTO_INCREMENT", {}},
            {"INVISIBLE", {}},
            {"DEFAULT", {{{TStep::Default}}}},
            {"ON", {{{TStep::Word, "UPDATE"}, {TStep::Default}}}},
            {"COMMENT", {{{TStep::Text}}}},
            {"CHARACTER", {{{TStep::Word, "SET"}, {TStep::Charset}}}},
            {"CHARSET", {{{TStep::Charset}}}},
            {"COLLATE", {{{TStep::Charset}}}},
            {"WITHOUT", {{{TStep::Word, "SYSTEM"}, {TStep::Word, "VERSIONING"}}}},
            {"WITH", {{{TStep::Word, "SYSTEM"}, {TStep::Word, "VERSIONING"}}}},
            {"CHECK", {{{TStep::Paren}}}},
            {"REF_SYSTEM_ID", {{{TStep::Sign, "="}, {TStep::Number}}}},
        };
        for (const TAttribute& attribute : kAttributes)
            if (t.IsWord(attribute.First))
                return &attribute;
        return nullptr;
    }
    bool PutStep(TPieces& out, const TStep& step, const QString& place)
    {
        switch (step.Kind) {
        case TStep::None: return true;
        case TStep::Word: return PutWord(out, step.Fixed, place);
        case TStep::Sign: return PutSign(out, step.Fixed, place);
        case TStep::Text: return PutText(out, place);
        case TStep::Number: return PutNumber(out, place);
        case TStep::Charset: return PutCharset(out, place);
        case TStep::Default: return DefaultValue(out);
        case TStep::Paren: return ParenExpression(out, place);
        }
        return false;
    }

    bool Column(TDefinition& def)
    {
        const QString place = QStringLiteral("with a column attribute no dump writes");
        def.Kind = TDefinition::Column;
        if (!TakeName(def.Name, QStringLiteral("with a definition no dump writes")))
            return false;
        TPieces& out = def.Body;
        if (!ColumnType(out))
            return false;
        while (!Peek().IsSign(",") && !Peek().IsSign(")")) {
            const TTok& t = Peek();
            if (const TAttribute* attribute = FindAttribute(t)) {
                PutTaken(out);
                for (const TStep& step : attribute->Then)
                    if (!PutStep(out, step, place))
                        return false;
            } else if (t.IsWord("GENERATED") || t.IsWord("AS")) {
                if (t.IsWord("GENERATED")) {
                    PutTaken(out);
                    if (!PutWord(out, "ALWAYS", place))
                        return false;
                }
                if (!PutWord(out, "AS", place))
                    return false;
                if (Peek().IsWord("ROW")) {
                    PutTaken(out);
                    if (!(Peek().IsWord("START") || Peek().IsWord("END")))
                        return Refuse(place);
                    PutTaken(out);
                } else {
                    if (!ParenExpression(out, place))
                        return false;
                    if (Peek().IsWord("VIRTUAL") || Peek().IsWord("STORED") || Peek().IsWord("PERSISTENT"))
                        PutTaken(out);
                }
            } else if (t.IsWord("COMPRESSED") || (t.Kind == TTok::VersionOpen && Peek(1).IsWord("COMPRESSED"))) {
                // The server's own mark of a compressed column: the word is sent, the comment not.
                const bool marked = t.Kind == TTok::VersionOpen;
                if (marked)
                    L.Take();
                PutTaken(out);
                if (Peek().IsSign("=")) {
                    PutTaken(out);
                    if (!PutWord(out, "ZLIB", place))
                        return false;
                }
                if (marked) {
                    if (Peek().Kind != TTok::VersionClose)
                        return Refuse(place);
                    L.Take();
                }
            } else {
                return Refuse(place);
            }
        }
        return true;
    }

    // Columns of a key: `a`, `b`(10) DESC, `p` WITHOUT OVERLAPS.
    bool KeyParts(TPieces& out, const QString& place)
    {
        if (!PutSign(out, "(", place))
            return false;
        int count = 0;
        do {
            if (count++)
                Put(out, TPiece::Sign, QStringLiteral(","));
            if (!PutName(out, place))
                return false;
            if (Peek().IsSign("(")) {
                PutTaken(out);
                if (!PutLength(out, place) || !PutSign(out, ")", place))
                    return false;
            }
            if (Peek().IsWord("ASC") || Peek().IsWord("DESC"))
                PutTaken(out);
            if (Peek().IsWord("WITHOUT")) {
                PutTaken(out);
                if (!PutWord(out, "OVERLAPS", place))
                    return false;
            }
        } while (AcceptSign(","));
        return PutSign(out, ")", place);
    }
    bool KeyOptions(TPieces& out, const QString& place)
    {
        for (;;) {
            const TTok& t = Peek();
            if (t.IsWord("USING")) {
                PutTaken(out);
                if (!(Peek().IsWord("BTREE") || Peek().IsWord("HASH") || Peek().IsWord("RTREE")))
                    return Refuse(place);
                PutTaken(out);
            } else if (t.IsWord("COMMENT")) {
                PutTaken(out);
                if (!PutText(out, place))
                    return false;
            } else if (t.IsWord("KEY_BLOCK_SIZE")) {
                PutTaken(out);
                PutOptionalEquals(out);
                if (!PutNumber(out, place))
                    return false;
            } else if (t.IsWord("IGNORED")) {
                PutTaken(out);
            } else if (t.IsWord("NOT") && Peek(1).IsWord("IGNORED")) {
                PutTaken(out);
                PutTaken(out);
            } else {
                return true;
            }
        }
    }
    bool IndexKey(TPieces& out, const QString& place)
    {
        if (Peek().Kind == TTok::Name && !PutName(out, place))
            return false;
        return KeyOptions(out, place) && KeyParts(out, place) && KeyOptions(out, place);
    }
    bool Key(TDefinition& def)
    {
        const QString place = QStringLiteral("with a key no dump writes");
        def.Kind = TDefinition::Key;
        TPieces& out = def.Body;
        if (Peek().IsWord("CONSTRAINT")) {
            PutTaken(out);
            if (Peek().Kind == TTok::Name && !PutName(out, place))
                return false;
        }
        const TTok& t = Peek();
        if (t.IsWord("PRIMARY")) {
            PutTaken(out);
            return PutWord(out, "KEY", place) && KeyOptions(out, place) && KeyParts(out, place) && KeyOptions(out, place);
        }
        if (t.IsWord("UNIQUE") || t.IsWord("FULLTEXT") || t.IsWord("SPATIAL")) {
            PutTaken(out);
            if (AcceptWord("KEY") || AcceptWord("INDEX"))
                Put(out, TPiece::Word, QStringLiteral("KEY"));
            return IndexKey(out, place);
        }
        if (t.IsWord("KEY") || t.IsWord("INDEX")) {
            L.Take();
            Put(out, TPiece::Word, QStringLiteral("KEY"));
            return IndexKey(out, place);
        }
        if (t.IsWord("FOREIGN")) {
            PutTaken(out);
            if (!PutWord(out, "KEY", place))
                return false;
            if (Peek().Kind == TTok::Name && !PutName(out, place))
                return false;
            if (!KeyParts(out, place) || !PutWord(out, "REFERENCES", place) || !PutName(out, place) ||
                !KeyParts(out, place))
                return false;
            if (Peek().IsWord("MATCH")) {
                PutTaken(out);
                if (!(Peek().IsWord("FULL") || Peek().IsWord("PARTIAL") || Peek().IsWord("SIMPLE")))
                    return Refuse(place);
                PutTaken(out);
            }
            while (Peek().IsWord("ON")) {
                PutTaken(out);
                if (!(Peek().IsWord("DELETE") || Peek().IsWord("UPDATE")))
                    return Refuse(place);
                PutTaken(out);
                if (Peek().IsWord("RESTRICT") || Peek().IsWord("CASCADE")) {
                    PutTaken(out);
                } else if (Peek().IsWord("SET")) {
                    PutTaken(out);
                    if (!(Peek().IsWord("NULL") || Peek().IsWord("DEFAULT")))
                        return Refuse(place);
                    PutTaken(out);
                } else if (Peek().IsWord("NO")) {
                    PutTaken(out);
                    if (!PutWord(out, "ACTION", place))
                        return false;
                } else {
                    return Refuse(place);
                }
            }
            return true;
        }
        if (t.IsWord("CHECK")) {
            PutTaken(out);
            return ParenExpression(out, place);
        }
        if (t.IsWord("PERIOD") && out.empty()) {
            PutTaken(out);
            if (!PutWord(out, "FOR", place))
                return false;
            if (Peek().IsWord("SYSTEM_TIME"))
                PutTaken(out);
            else if (!PutName(out, place))
                return false;
            return PutSign(out, "(", place) && PutName(out, place) && PutSign(out, ",", place) &&
                   PutName(out, place) && PutSign(out, ")", place);
        }
        return Refuse(place);
    }

    // Partitioning: the clause's words, names, literals and signs, and an expression in every
    // parenthesis that does not open a list of partitions.
    bool Partitioning(TPieces& out)
    {
        const QString place = QStringLiteral("with partitioning no dump writes");
        int depth = 0;
        for (;;) {
            const TTok& t = Peek();
            switch (t.Kind) {
            case TTok::End:
                return (depth == 0 && !FVersionedOptions) || Refuse(place);
            case TTok::VersionClose:
                // The end of a versioned comment around the partitioning (its text is read as the
                // statement's, and sent without the comment).
                if (!FVersionedOptions || depth != 0)
                    return Refuse(place);
                L.Take();
                FVersionedOptions = false;
                return ExpectEnd();
            case TTok::Name:
                if (Peek(1).IsSign("("))
                    return RefuseQuotedCall();
                if (!PutName(out, place))
                    return false;
                break;
            case TTok::Text:
            case TTok::Number:
                PutTaken(out);
                break;
            case TTok::Word:
                if (t.IsWord("ENGINE") || t.IsWord("STORAGE")) {
                    if (t.IsWord("STORAGE"))
                        PutTaken(out);
                    if (!PutWord(out, "ENGINE", place))
                        return false;
                    PutOptionalEquals(out);
                    if (!Engine(out))
                        return false;
                } else if (!out.empty() && out.back().Kind == TPiece::Word &&
                           (out.back().Value == QLatin1String("PARTITION") ||
                            out.back().Value == QLatin1String("SUBPARTITION")) &&
                           !t.IsWord("BY") && IsPlainName(t.Raw)) {
                    // A partition's name written without quotes (sent quoted).
                    if (Peek(1).IsSign("("))
                        return Refuse(place);
                    Put(out, TPiece::Name, L.Take().Raw);
                } else if (t.IsWord("VALUES") && !Peek(1).IsWord("LESS") && !Peek(1).IsWord("IN")) {
                    return Refuse(place);
                } else if (PartitionWords().contains(t.Value)) {
                    PutTaken(out);
                } else {
                    return Refuse(place);
                }
                break;
            case TTok::Sign:
                if (t.IsSign("(")) {
                    if (Peek(1).IsWord("PARTITION") || Peek(1).IsWord("SUBPARTITION")) {
                        if (++depth > 2)
                            return Refuse(place);
                        PutTaken(out);
                    } else if (!ParenExpression(out, place)) {
                        return false;
                    }
                } else if (t.IsSign(")")) {
                    if (depth-- == 0)
                        return Refuse(place);
                    PutTaken(out);
                } else if (t.IsSign(",") || t.IsSign("=")) {
                    PutTaken(out);
                } else {
                    return Refuse(place);
                }
                break;
            default:
                return Refuse(place);
            }
        }
    }

    bool Engine(TPieces& out)
    {
        const TTok& t = Peek();
        const QString name = t.Value.toUpper();
        if ((t.Kind == TTok::Word || t.Kind == TTok::Text || t.Kind == TTok::Name) && OutsideEngines().contains(name))
            return Fail(QStringLiteral("with a table engine that reaches outside the database"));
        if (t.Kind != TTok::Word || !Engines().contains(name))
            return Refuse(QStringLiteral("with a table engine no dump writes"));
        PutTaken(out);
        return true;
    }

    // An option an engine defines, in any form the server takes: its name (quoted or not, as
    // written), "=", and DEFAULT or its value (a number or a word, quoted or not), which is sent
    // as a text as the server shows it.
    bool EngineOption(TPieces& out, const QString& place)
    {
        const TTok& t = Peek();
        if (!((t.Kind == TTok::Word || t.Kind == TTok::Name) && EngineOptions().contains(t.Value.toUpper())))
            return Refuse(place);
        Put(out, TPiece::Name, t.Kind == TTok::Word ? t.Raw : t.Value);
        L.Take();
        if (!PutSign(out, "=", place))
            return false;
        const TTok& v = Peek();
        if (v.IsWord("DEFAULT")) {
            PutTaken(out);
            return true;
        }
        QString value;
        if ((v.Kind == TTok::Text && v.Charset.isEmpty()) || v.Kind == TTok::Number)
            value = v.Value;
        else if (v.Kind == TTok::Word)
            value = v.Raw;
        if (!IsPlainName(value))
            return Refuse(place);
        // Sent in the form it was shown: a server that keeps the form given shows it back alike.
        TPiece::TKind kind = TPiece::Text;
        if (v.Kind == TTok::Word)
            kind = TPiece::Word;
        else if (v.Kind == TTok::Number
                 && std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            kind = TPiece::Number;
        L.Take();
        Put(out, kind, value);
        return true;
    }

    bool TableOptions(TPieces& out)
    {
        const QString place = QStringLiteral("with a table option no dump writes");
        for (;;) {
            const TTok& t = Peek();
            if (t.Kind == TTok::End)
                return !FVersionedOptions || Refuse(place);
            if (t.IsSign(",")) {
                L.Take();
                continue;
            }
            // A server that marks partitioning as versioned text ("/*!50100 PARTITION BY ... */").
            if (t.Kind == TTok::VersionOpen && !FVersionedOptions && Peek(1).IsWord("PARTITION")) {
                L.Take();
                FVersionedOptions = true;
                continue;
            }
            if (t.IsWord("PARTITION"))
                return Partitioning(out);
            if (t.IsWord("ENGINE")) {
                PutTaken(out);
                PutOptionalEquals(out);
                if (!Engine(out))
                    return false;
            } else if (t.IsWord("DEFAULT") || t.IsWord("CHARSET") || t.IsWord("CHARACTER") || t.IsWord("COLLATE")) {
                if (t.IsWord("DEFAULT"))
                    PutTaken(out);
                if (Peek().IsWord("CHARACTER")) {
                    PutTaken(out);
                    if (!PutWord(out, "SET", place))
                        return false;
                } else if (Peek().IsWord("CHARSET") || Peek().IsWord("COLLATE")) {
                    PutTaken(out);
                } else {
                    return Refuse(place);
                }
                PutOptionalEquals(out);
                if (!PutCharset(out, place))
                    return false;
            } else if (t.IsWord("COMMENT")) {
                PutTaken(out);
                PutOptionalEquals(out);
                if (!PutText(out, place))
                    return false;
            } else if ((t.Kind == TTok::Word || t.Kind == TTok::Name) && EngineOptions().contains(t.Value.toUpper())) {
                if (!EngineOption(out, place))
                    return false;
            } else if (t.Kind == TTok::OptionsOpen) {
                // Sent as options: the restore's session keeps those its engine does not know.
                L.Take();
                do {
                    if (!EngineOption(out, place))
                        return false;
                } while (Peek().Kind != TTok::OptionsClose);
                L.Take();
            } else if (t.Kind == TTok::Word && NumberOptions().contains(t.Value)) {
                PutTaken(out);
                PutOptionalEquals(out);
                if (Peek().IsWord("DEFAULT"))
                    PutTaken(out);
                else if (!PutNumber(out, place))
                    return false;
            } else if (t.IsWord("ROW_FORMAT")) {
                PutTaken(out);
                PutOptionalEquals(out);
                static const TWords formats =
                    Words({"DEFAULT", "DYNAMIC", "FIXED", "COMPRESSED", "REDUNDANT", "COMPACT", "PAGE"});
                if (Peek().Kind != TTok::Word || !formats.contains(Peek().Value))
                    return Refuse(place);
                PutTaken(out);
            } else if (t.IsWord("INSERT_METHOD")) {
                PutTaken(out);
                PutOptionalEquals(out);
                if (!(Peek().IsWord("NO") || Peek().IsWord("FIRST") || Peek().IsWord("LAST")))
                    return Refuse(place);
                PutTaken(out);
            } else if (t.IsWord("WITH") && Peek(1).IsWord("SYSTEM")) {
                PutTaken(out);
                PutTaken(out);
                if (!PutWord(out, "VERSIONING", place))
                    return false;
            } else if (t.IsWord("UNION")) {
                // A merge table joins tables of this database only.
                PutTaken(out);
                PutOptionalEquals(out);
                if (!PutSign(out, "(", place))
                    return false;
                int count = 0;
                do {
                    if (count++)
                        Put(out, TPiece::Sign, QStringLiteral(","));
                    if (Peek().Kind == TTok::Name && Peek(1).IsSign("."))
                        return Fail(QStringLiteral("with a table option that points outside the database"));
                    if (!PutName(out, place))
                        return false;
                } while (AcceptSign(","));
                if (!PutSign(out, ")", place))
                    return false;
            } else if (t.Kind == TTok::Word && OutsideOptions().contains(t.Value)) {
                return Fail(QStringLiteral("with a table option that points outside the database"));
            } else if (t.IsSign("(")) {
                return Fail(QStringLiteral("with a query inside"));
            } else {
                return Refuse(place);
            }
        }
    }

    bool CreateTable(TDumpStatement& s)
    {
        s.Kind = TDumpStatement::CreateTable;
        if (!TakeName(s.Table, QStringLiteral("of a kind no dump writes")))
            return false;
        if (!ExpectSign("(", QStringLiteral("of a kind no dump writes")))
            return false;
        static const TWords keyWords =
            Words({"PRIMARY", "UNIQUE", "KEY", "INDEX", "FULLTEXT", "SPATIAL", "CONSTRAINT", "FOREIGN", "CHECK", "PERIOD"});
        do {
            TDefinition def;
            if (Peek().Kind == TTok::Word && !keyWords.contains(Peek().Value))
                return Refuse(QStringLiteral("with a definition no dump writes"));
            if (Peek().Kind == TTok::Name ? !Column(def) : !Key(def))
                return false;
            s.Definitions.push_back(std::move(def));
        } while (AcceptSign(","));
        return ExpectSign(")", QStringLiteral("with a definition no dump writes")) && TableOptions(s.Options);
    }

    // A row value as the dump writes it.
    bool Value(TDumpStatement& s)
    {
        const QString place = QStringLiteral("with a value that is not a literal");
        TValue v;
        QString text;
        const TTok& t = Peek();
        if (t.IsWord("NULL")) {
            L.Take();
        } else if (t.Kind == TTok::Number) {
            v.Kind = TValue::Number;
            text = L.Take().Value;
        } else if (t.IsSign("-") && Peek(1).Kind == TTok::Number) {
            L.Take();
            v.Kind = TValue::Number;
            text = QLatin1Char('-') + L.Take().Value;
        } else if (t.Kind == TTok::Text && t.Charset.isEmpty()) {
            v.Kind = TValue::Text;
            text = L.Take().Value;
        } else if (t.Kind == TTok::Hex || t.Kind == TTok::Bits) {
            v.Kind = t.Kind == TTok::Hex ? TValue::Hex : TValue::Bits;
            text = L.Take().Value;
        } else if (t.IsWord("CONVERT") && Peek(1).IsSign("(") && Peek(2).Kind == TTok::Hex &&
                   Peek(3).IsWord("USING") && Peek(4).IsWord("UTF8MB4") && Peek(5).IsSign(")")) {
            L.Take();
            L.Take();
            v.Kind = TValue::Utf8Hex;
            text = L.Take().Value;
            L.Take();
            L.Take();
            L.Take();
        } else {
            return Refuse(place);
        }
        v.Start = uint32_t(s.Pool.size());
        v.Length = uint32_t(text.size());
        s.Pool += text;
        s.Values.push_back(v);
        return true;
    }

    bool Insert(TDumpStatement& s)
    {
        s.Kind = TDumpStatement::Insert;
        if (!TakeName(s.Table, QStringLiteral("of a kind no dump writes")))
            return false;
        if (AcceptSign("(")) {
            s.HasColumns = true;
            do {
                QString name;
                if (!TakeName(name, QStringLiteral("with a column list of more than names")))
                    return false;
                s.Columns.push_back(name);
            } while (AcceptSign(","));
            if (!ExpectSign(")", QStringLiteral("with a column list of more than names")))
                return false;
        }
        if (!ExpectWord("VALUES", QStringLiteral("of a kind no dump writes")))
            return false;
        const QString place = QStringLiteral("with rows that are not lists of values");
        do {
            if (!ExpectSign("(", place))
                return false;
            uint32_t width = 0;
            do {
                if (!Value(s))
                    return false;
                ++width;
            } while (AcceptSign(","));
            if (!ExpectSign(")", QStringLiteral("with a value that is not a literal")))
                return false;
            if (s.Width == 0)
                s.Width = width;
            else if (width != s.Width)
                return Fail(QStringLiteral("with rows of different lengths"));
        } while (AcceptSign(","));
        if (s.HasColumns && s.Columns.size() != s.Width)
            return Fail(QStringLiteral("with rows of different lengths"));
        return ExpectEnd();
    }

    bool Statement(TDumpStatement& s)
    {
        const QString kind = QStringLiteral("of a kind no dump writes");
        if (AcceptWord("SET")) {
            if (AcceptWord("NAMES")) {
                s.Kind = TDumpStatement::SetNames;
                return ExpectWord("UTF8MB4", kind) && ExpectEnd();
            }
            if (AcceptWord("SQL_MODE")) {
                s.Kind = TDumpStatement::SetSqlMode;
                if (!ExpectSign("=", kind))
                    return false;
                if (Peek().Kind != TTok::Text || !Peek().Charset.isEmpty() ||
                    Peek().Value != QLatin1String("NO_AUTO_VALUE_ON_ZERO"))
                    return Refuse(kind);
                L.Take();
                return ExpectEnd();
            }
            if (AcceptWord("FOREIGN_KEY_CHECKS")) {
                s.Kind = TDumpStatement::SetForeignKeyChecks;
                if (!ExpectSign("=", kind))
                    return false;
                const TTok& t = Peek();
                if (t.Kind != TTok::Number || (t.Value != QLatin1String("0") && t.Value != QLatin1String("1")))
                    return Refuse(kind);
                s.Flag = L.Take().Value == QLatin1String("1");
                return ExpectEnd();
            }
            return Refuse(kind);
        }
        if (AcceptWord("DROP")) {
            s.Kind = TDumpStatement::DropTable;
            return ExpectWord("TABLE", kind) && ExpectWord("IF", kind) && ExpectWord("EXISTS", kind) &&
                   TakeName(s.Table, kind) && ExpectEnd();
        }
        if (AcceptWord("CREATE"))
            return ExpectWord("TABLE", kind) && CreateTable(s) && ExpectEnd();
        if (AcceptWord("LOCK")) {
            s.Kind = TDumpStatement::LockTable;
            return ExpectWord("TABLES", kind) && TakeName(s.Table, kind) && ExpectWord("WRITE", kind) && ExpectEnd();
        }
        if (AcceptWord("UNLOCK")) {
            s.Kind = TDumpStatement::UnlockTables;
            return ExpectWord("TABLES", kind) && ExpectEnd();
        }
        if (AcceptWord("INSERT"))
            return ExpectWord("INTO", kind) && Insert(s);
        const TTok& t = Peek();
        if (t.Kind == TTok::Comment || t.Kind == TTok::VersionOpen || t.Kind == TTok::Bad)
            return Refuse(kind);
        return Fail(kind);
    }
};

// ---------------------------------------------------------------------------------------------
// The builder.

QString QuoteName(const QString& name)
{
    QString out = QStringLiteral("`");
    for (QChar c : name) {
        if (c == QLatin1Char('`'))
            out += c;
        out += c;
    }
    return out + QLatin1Char('`');
}

// A text for a session with backslash escapes on.
void AppendText(QString& out, QStringView text)
{
    out += QLatin1Char('\'');
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0: out += QLatin1String("\\0"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case 26: out += QLatin1String("\\Z"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\'': out += QLatin1String("\\'"); break;
        default: out += c; break;
        }
    }
    out += QLatin1Char('\'');
}

void AppendHex(QString& out, QStringView digits)
{
    if (digits.isEmpty())
        out += QLatin1String("X''");
    else
        out += QLatin1String("0x") + digits.toString();
}

QString WritePieces(const TPieces& pieces)
{
    QString out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const TPiece& p = pieces[i];
        if (i && pieces[i - 1].Kind != TPiece::Call)
            out += QLatin1Char(' ');
        switch (p.Kind) {
        case TPiece::Name: out += QuoteName(p.Value); break;
        case TPiece::Text:
            if (!p.Charset.isEmpty())
                out += QLatin1Char('_') + p.Charset;
            AppendText(out, p.Value);
            break;
        case TPiece::Hex: AppendHex(out, p.Value); break;
        case TPiece::Bits: out += QLatin1String("b'") + p.Value + QLatin1Char('\''); break;
        case TPiece::Number:
        case TPiece::Word:
        case TPiece::Call:
        case TPiece::Sign: out += p.Value; break;
        }
    }
    return out;
}

} // namespace

QString ReadStatement(const QString& statement, TDumpStatement& parts)
{
    parts = TDumpStatement{};
    if (statement.size() > kMaxStatement)
        return QStringLiteral("longer than a dump writes");
    TParser parser(statement);
    return parser.Read(parts);
}

QString BuildStatement(const TDumpStatement& s)
{
    switch (s.Kind) {
    case TDumpStatement::SetNames:
    case TDumpStatement::SetSqlMode: return {};
    case TDumpStatement::SetForeignKeyChecks:
        return QStringLiteral("SET FOREIGN_KEY_CHECKS=") + (s.Flag ? QLatin1Char('1') : QLatin1Char('0'));
    case TDumpStatement::DropTable: return QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(s.Table);
    case TDumpStatement::LockTable: return QStringLiteral("LOCK TABLES ") + QuoteName(s.Table) + QStringLiteral(" WRITE");
    case TDumpStatement::UnlockTables: return QStringLiteral("UNLOCK TABLES");
    case TDumpStatement::CreateTable: {
        QString out = QStringLiteral("CREATE TABLE ") + QuoteName(s.Table) + QStringLiteral(" (\n  ");
        for (size_t i = 0; i < s.Definitions.size(); ++i) {
            const TDefinition& d = s.Definitions[i];
            if (i)
                out += QLatin1String(",\n  ");
            if (d.Kind == TDefinition::Column)
                out += QuoteName(d.Name) + QLatin1Char(' ');
            out += WritePieces(d.Body);
        }
        out += QLatin1String("\n)");
        if (!s.Options.empty())
            out += QLatin1Char(' ') + WritePieces(s.Options);
        return out;
    }
    case TDumpStatement::Insert: {
        QString out = QStringLiteral("INSERT INTO ") + QuoteName(s.Table);
        if (s.HasColumns) {
            out += QLatin1String(" (");
            for (size_t i = 0; i < s.Columns.size(); ++i)
                out += (i ? QLatin1String(",") : QLatin1String("")) + QuoteName(s.Columns[i]);
            out += QLatin1Char(')');
        }
        out += QLatin1String(" VALUES\n(");
        const QStringView pool(s.Pool);
        for (size_t i = 0; i < s.Values.size(); ++i) {
            if (i && s.Width && i % s.Width == 0)
                out += QLatin1String("),\n(");
            else if (i)
                out += QLatin1Char(',');
            const TValue& v = s.Values[i];
            const QStringView text = pool.mid(v.Start, v.Length);
            switch (v.Kind) {
            case TValue::Null: out += QLatin1String("NULL"); break;
            case TValue::Number: out += text; break;
            case TValue::Text: AppendText(out, text); break;
            case TValue::Hex: AppendHex(out, text); break;
            case TValue::Bits:
                out += QLatin1String("b'");
                out += text;
                out += QLatin1Char('\'');
                break;
            case TValue::Utf8Hex:
                out += QLatin1String("CONVERT(");
                AppendHex(out, text);
                out += QLatin1String(" USING utf8mb4)");
                break;
            }
        }
        out += QLatin1Char(')');
        return out;
    }
    }
    return {};
}

QString RefusalOf(const QString& statement)
{
    TDumpStatement parts;
    return ReadStatement(statement, parts);
}

bool IsDumpStatement(const QString& statement)
{
    return RefusalOf(statement).isEmpty();
}

QString RefusalMessage(const QString& refusal, const QString& statement)
{
    return QStringLiteral("Refused statement ") + refusal + QStringLiteral(": ") + statement.left(80).simplified();
}

QString FirstRefusal(TDumpReader& reader)
{
    QString statement;
    TDumpStatement parts;
    QString dropped; // the table the previous statement dropped: the next one creates it
    for (;;) {
        const bool more = reader.Next(statement);
        QString refusal;
        if (more) {
            refusal = reader.Refusal();
            if (refusal.isEmpty())
                refusal = ReadStatement(statement, parts);
        }
        if (refusal.isEmpty() && !dropped.isNull() &&
            !(more && parts.Kind == TDumpStatement::CreateTable && parts.Table == dropped))
            refusal = QStringLiteral("dropping a table it does not create");
        if (!refusal.isEmpty())
            return RefusalMessage(refusal, statement);
        if (!more)
            return {};
        dropped = parts.Kind == TDumpStatement::DropTable ? parts.Table : QString();
    }
}

} // namespace mysqldumpfile
