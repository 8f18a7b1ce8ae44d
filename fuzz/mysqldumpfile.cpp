// Reads a MySQL dump file from an archive as a restore does, after its version line: every
// statement comes out without its ";", none longer than the file and no more of them than the
// file has lines; each is read into parts or refused without a crash or a hang. For one that is
// read, the text the restore would send is judged twice: by a scanner of its own that follows the
// server's reading of comments, quotes and names (no comment, no second statement, no variable,
// no name of another database, no query or call that reaches outside, no quoted name called,
// quotes closed), and by a round trip (the text read again gives the same parts and the same
// text).
#include "fuzzcommon.h"
#include "mysqldumpfile.h"

#include <QBuffer>
#include <QSet>
#include <vector>

namespace {

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80;
}

// Whether the server, in a session with backslash escapes and without ANSI quotes, reads the
// text as one statement that cannot reach further than its own database's tables.
bool ServerReadsItSafe(const QString& text)
{
    // Words that start a query or name a place outside the database wherever they stand, and
    // functions that read the server, its files or its clock of work.
    static const QSet<QString> never{QStringLiteral("SELECT"), QStringLiteral("OUTFILE"), QStringLiteral("DUMPFILE"),
                                     QStringLiteral("CONNECTION"), QStringLiteral("DIRECTORY")};
    static const QSet<QString> calls{
        QStringLiteral("SLEEP"),        QStringLiteral("BENCHMARK"),    QStringLiteral("LOAD_FILE"),
        QStringLiteral("CURRENT_USER"), QStringLiteral("SESSION_USER"), QStringLiteral("SYSTEM_USER"),
        QStringLiteral("USER"),         QStringLiteral("DATABASE"),     QStringLiteral("SCHEMA"),
        QStringLiteral("VERSION"),      QStringLiteral("GET_LOCK"),     QStringLiteral("NEXTVAL")};
    // A quoted name before "(" is a call, but where it names the table, a key, a period or the
    // table a key refers to, or is a key's column with its prefix length. A key's columns are in
    // the first "(" after its word: its name and options may stand between.
    static const QSet<QString> namedLists{QStringLiteral("TABLE"), QStringLiteral("INTO"), QStringLiteral("KEY"),
                                          QStringLiteral("INDEX"), QStringLiteral("REFERENCES")};
    static const QSet<QString> keyLists{QStringLiteral("KEY"), QStringLiteral("INDEX"), QStringLiteral("BTREE"),
                                        QStringLiteral("HASH"), QStringLiteral("RTREE")};
    static const QSet<QString> keyWords{QStringLiteral("KEY"),      QStringLiteral("INDEX"),
                                        QStringLiteral("UNIQUE"),   QStringLiteral("FULLTEXT"),
                                        QStringLiteral("SPATIAL"),  QStringLiteral("REFERENCES")};
    QString last, beforeLast;   // the last two tokens: a word in upper case, "`" for a name, a sign
    std::vector<bool> keyParens; // for each open "(": whether it holds a key's columns
    bool keyPending = false;     // a key's word was read, its "(" not yet
    const auto took = [&](const QString& token) {
        beforeLast = last;
        last = token;
    };
    const qsizetype n = text.size();
    QChar lastClosed; // the quote that closed just before, when nothing came between
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        const ushort u = c.unicode();
        if (u == '#' || u == ';' || u == '@' || u == '?' || u == '"' || u == 0)
            return false;
        if ((u == '-' && next == QLatin1Char('-')) || (u == '/' && next == QLatin1Char('*')) ||
            (u == '*' && next == QLatin1Char('/')))
            return false;
        if (u == '.') {
            // Only inside a number; never between names.
            const bool digitBefore = i > 0 && text.at(i - 1).isDigit();
            const bool digitAfter = next.isDigit();
            if (!(digitBefore || digitAfter) || lastClosed == QLatin1Char('`') || next == QLatin1Char('`'))
                return false;
        }
        if (u == '`' || u == '\'') {
            qsizetype j = i + 1;
            for (;; ++j) {
                if (j >= n)
                    return false;
                const QChar d = text.at(j);
                if (u == '\'' && d == QLatin1Char('\\')) {
                    ++j;
                    continue;
                }
                if (d == c) {
                    if (j + 1 < n && text.at(j + 1) == c) {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            if (u == '`') {
                qsizetype k = j + 1;
                while (k < n && text.at(k).isSpace())
                    ++k;
                if (k < n && text.at(k) == QLatin1Char('(')) {
                    const bool listNamed = keyPending || namedLists.contains(last) ||
                                           (last == QLatin1String("FOR") && beforeLast == QLatin1String("PERIOD"));
                    qsizetype m = k + 1;
                    while (m < n && text.at(m).isSpace())
                        ++m;
                    const qsizetype digits = m;
                    while (m < n && text.at(m).isDigit())
                        ++m;
                    const bool prefixDigits = m > digits;
                    while (m < n && text.at(m).isSpace())
                        ++m;
                    const bool prefix = !keyParens.empty() && keyParens.back() && prefixDigits && m < n &&
                                        text.at(m) == QLatin1Char(')');
                    if (calls.contains(text.mid(i + 1, j - i - 1).toUpper()) || !(listNamed || prefix))
                        return false;
                }
            }
            took(QString(c));
            i = j + 1;
            lastClosed = c;
            continue;
        }
        lastClosed = QChar();
        if (IsWordChar(c)) {
            qsizetype j = i;
            while (j < n && IsWordChar(text.at(j)))
                ++j;
            const QString word = text.mid(i, j - i).toUpper();
            qsizetype k = j;
            while (k < n && text.at(k).isSpace())
                ++k;
            if (never.contains(word) || (calls.contains(word) && k < n && text.at(k) == QLatin1Char('(')))
                return false;
            if (keyWords.contains(word))
                keyPending = true;
            took(word);
            i = j;
            continue;
        }
        if (u == '(') {
            keyParens.push_back(keyPending || keyLists.contains(last) ||
                                (last == QLatin1String("`") && namedLists.contains(beforeLast)));
            keyPending = false;
        } else if (u == ',') {
            keyPending = false;
        } else if (u == ')') {
            keyPending = false;
            if (keyParens.empty())
                return false;
            keyParens.pop_back();
        }
        if (!c.isSpace())
            took(QString(c));
        ++i;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    mysqldumpfile::TDumpReader reader(file);
    reader.ReadLine();
    const qsizetype lines = bytes.count('\n') + 1;
    static const char* const heads[] = {"SET FOREIGN_KEY_CHECKS=", "DROP TABLE IF EXISTS `", "CREATE TABLE `",
                                        "LOCK TABLES `", "UNLOCK TABLES", "INSERT INTO `"};
    qsizetype count = 0;
    QString statement;
    mysqldumpfile::TDumpStatement parts;
    mysqldumpfile::TDumpStatement again;
    while (reader.Next(statement)) {
        if (++count > lines || statement.size() > bytes.size())
            std::abort();
        if (!mysqldumpfile::ReadStatement(statement, parts).isEmpty())
            continue;
        const QString built = mysqldumpfile::BuildStatement(parts);
        if (built.isEmpty()) {
            if (parts.Kind != mysqldumpfile::TDumpStatement::SetNames &&
                parts.Kind != mysqldumpfile::TDumpStatement::SetSqlMode)
                std::abort();
            continue;
        }
        bool known = false;
        for (const char* head : heads)
            known = known || built.startsWith(QLatin1String(head));
        if (!known || !ServerReadsItSafe(built))
            std::abort();
        if (!mysqldumpfile::ReadStatement(built, again).isEmpty() || !(again == parts) ||
            mysqldumpfile::BuildStatement(again) != built)
            std::abort();
    }
    return 0;
}
