#include "mysqldumpfile.h"

#include <QIODevice>
#include <QRegularExpression>

namespace mysqldumpfile {

QString TDumpReader::ReadLine(QString* ending)
{
    QByteArray line = FFile.readLine();
    qsizetype cut = 0;
    if (line.endsWith('\n'))
        cut = line.endsWith("\r\n") ? 2 : 1;
    if (ending)
        *ending = QString::fromLatin1(line.right(cut));
    line.chop(cut);
    return QString::fromUtf8(line);
}

bool TDumpReader::Next(QString& statement, const std::function<void()>& onLine)
{
    statement.clear();
    QChar quote; // the open quote: ` ' " or none
    QString ending;
    while (!FFile.atEnd()) {
        const QString line = ReadLine(&ending);
        if (onLine)
            onLine();
        if (quote.isNull() && (line.startsWith(QLatin1Char('#')) || (statement.isEmpty() && line.isEmpty())))
            continue;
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
            continue;
        }
        statement += line.left(line.size() - 1);
        return true;
    }
    return false;
}

namespace {

// The words, quoted names, literals and signs of a statement as a server reads it under the
// dump's own SQL mode (backslash escapes, double quotes around strings). Comments are skipped;
// the text of a versioned comment ("/*!50100 ... */") is read as statement text, as the server
// runs it.
class TTokens {
public:
    enum TKind { Word, Name, String, Number, Hex, Sign, End, Bad };
    struct TToken {
        TKind Kind = End;
        QString Text; // a word in upper case, a sign as written
        bool Is(const char* word) const { return Kind == Word && Text == QLatin1String(word); }
        bool IsSign(char c) const { return Kind == Sign && Text == QLatin1Char(c); }
    };

    explicit TTokens(const QString& text) : FText(text) { Advance(); }
    const TToken& Peek() const { return FNext; }
    TToken Take()
    {
        TToken token = FNext;
        Advance();
        return token;
    }

private:
    static bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80; }
    QChar At(qsizetype i) const { return i < FText.size() ? FText.at(i) : QChar(); }
    // Past the closing quote of a quoted run starting at FPos; false when it never closes.
    bool SkipQuoted(QChar quote, bool escapes)
    {
        for (++FPos; FPos < FText.size(); ++FPos) {
            const QChar c = FText.at(FPos);
            if (escapes && c == QLatin1Char('\\')) {
                ++FPos;
            } else if (c == quote) {
                if (At(FPos + 1) != quote) {
                    ++FPos;
                    return true;
                }
                ++FPos;
            }
        }
        return false;
    }
    // Where a number starting at p ends (p when none does): 0x hex, 0b bits, or decimal digits with
    // an optional fraction and exponent. Scanned by hand: a pattern match checks the whole text
    // on every call, which made long statements of numbers quadratic.
    qsizetype NumberEnd(qsizetype p) const
    {
        auto run = [this](qsizetype i, auto accept) {
            while (i < FText.size() && accept(FText.at(i)))
                ++i;
            return i;
        };
        const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        const auto isHex = [&](QChar c) {
            const QChar l = c.toLower();
            return isDigit(c) || (l >= QLatin1Char('a') && l <= QLatin1Char('f'));
        };
        const auto isBit = [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('1'); };
        if (At(p) == QLatin1Char('0')) {
            const QChar kind = At(p + 1);
            if (kind == QLatin1Char('x') && isHex(At(p + 2)))
                return run(p + 2, isHex);
            if (kind == QLatin1Char('b') && isBit(At(p + 2)))
                return run(p + 2, isBit);
        }
        qsizetype i = run(p, isDigit);
        if (i > p) {
            if (At(i) == QLatin1Char('.'))
                i = run(i + 1, isDigit);
        } else if (At(p) == QLatin1Char('.') && isDigit(At(p + 1))) {
            i = run(p + 1, isDigit);
        } else {
            return p;
        }
        if (At(i) == QLatin1Char('e') || At(i) == QLatin1Char('E')) {
            qsizetype e = i + 1;
            if (At(e) == QLatin1Char('+') || At(e) == QLatin1Char('-'))
                ++e;
            if (isDigit(At(e)))
                i = run(e, isDigit);
        }
        return i;
    }
    bool SkipSpaceAndComments()
    {
        while (FPos < FText.size()) {
            const QChar c = FText.at(FPos);
            if (c.isSpace()) {
                ++FPos;
            } else if (c == QLatin1Char('#') ||
                       (c == QLatin1Char('-') && At(FPos + 1) == QLatin1Char('-') &&
                        (FPos + 2 >= FText.size() || At(FPos + 2).isSpace() || At(FPos + 2).unicode() < 32))) {
                while (FPos < FText.size() && FText.at(FPos) != QLatin1Char('\n'))
                    ++FPos;
            } else if (c == QLatin1Char('/') && At(FPos + 1) == QLatin1Char('*')) {
                qsizetype p = FPos + 2;
                if (At(p) == QLatin1Char('M') && At(p + 1) == QLatin1Char('!'))
                    ++p;
                if (At(p) == QLatin1Char('!')) {
                    if (FVersioned)
                        return false;
                    for (++p; At(p).isDigit();)
                        ++p;
                    FVersioned = true;
                    FPos = p;
                    continue;
                }
                const qsizetype close = FText.indexOf(QLatin1String("*/"), p);
                if (close < 0)
                    return false;
                FPos = close + 2;
            } else if (FVersioned && c == QLatin1Char('*') && At(FPos + 1) == QLatin1Char('/')) {
                FVersioned = false;
                FPos += 2;
            } else {
                return true;
            }
        }
        return !FVersioned;
    }
    void Advance()
    {
        FNext = {};
        if (!SkipSpaceAndComments()) {
            FNext.Kind = Bad;
            return;
        }
        if (FPos >= FText.size())
            return;
        const qsizetype start = FPos;
        const QChar c = FText.at(FPos);
        const QChar next = At(FPos + 1);
        auto finish = [&](TKind kind) {
            FNext.Kind = kind;
            FNext.Text = FText.mid(start, FPos - start);
        };
        if (c == QLatin1Char('`')) {
            finish(SkipQuoted(c, false) ? Name : Bad);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            finish(SkipQuoted(c, true) ? String : Bad);
        } else if ((c == QLatin1Char('x') || c == QLatin1Char('X') || c == QLatin1Char('b') || c == QLatin1Char('B')) &&
                   next == QLatin1Char('\'')) {
            ++FPos;
            const bool hex = c.toLower() == QLatin1Char('x');
            const bool closed = SkipQuoted(next, false);
            finish(Hex);
            const QString digits = FNext.Text.mid(2, FNext.Text.size() - 3);
            static const QRegularExpression hexDigits(QStringLiteral("^(?:[0-9A-Fa-f]{2})*$"));
            static const QRegularExpression bitDigits(QStringLiteral("^[01]*$"));
            if (!closed || !(hex ? hexDigits : bitDigits).match(digits).hasMatch())
                FNext.Kind = Bad;
        } else if (IsWordChar(c) || c == QLatin1Char('.')) {
            // A number, or a word (which may start with digits); a dot not starting a number is a sign.
            const qsizetype end = NumberEnd(FPos);
            if (end > FPos && !IsWordChar(At(end))) {
                FPos = end;
                const QChar second = At(start + 1).toLower();
                finish(c == QLatin1Char('0') && (second == QLatin1Char('x') || second == QLatin1Char('b')) ? Hex : Number);
            } else if (IsWordChar(c)) {
                while (FPos < FText.size() && IsWordChar(FText.at(FPos)))
                    ++FPos;
                finish(Word);
                FNext.Text = FNext.Text.toUpper();
            } else {
                ++FPos;
                finish(Sign);
            }
        } else if (c.unicode() == 0) {
            FNext.Kind = Bad;
        } else {
            ++FPos;
            finish(Sign);
        }
    }

    const QString& FText;
    qsizetype FPos = 0;
    bool FVersioned = false; // inside the text of a versioned comment
    TToken FNext;
};

using TToken = TTokens::TToken;

// A value as the dump writes it: a number, a string, NULL, hex or bits, or a hex string
// converted to a character set.
bool TakeLiteral(TTokens& tokens)
{
    TToken t = tokens.Take();
    if (t.IsSign('-') || t.IsSign('+'))
        return tokens.Take().Kind == TTokens::Number;
    if (t.Kind == TTokens::Number || t.Kind == TTokens::String || t.Kind == TTokens::Hex || t.Is("NULL"))
        return true;
    if (!t.Is("CONVERT") || !tokens.Take().IsSign('('))
        return false;
    t = tokens.Take();
    return (t.Kind == TTokens::Hex || t.Kind == TTokens::String) && tokens.Take().Is("USING") &&
           tokens.Take().Kind == TTokens::Word && tokens.Take().IsSign(')');
}

// INSERT INTO `t` [(`a`,`b`)] VALUES (literal, ...), ...
QString InsertFault(TTokens& tokens)
{
    if (tokens.Peek().IsSign('(')) {
        tokens.Take();
        do {
            if (tokens.Take().Kind != TTokens::Name)
                return QStringLiteral("with a column list of more than names");
        } while (tokens.Peek().IsSign(',') && tokens.Take().IsSign(','));
        if (!tokens.Take().IsSign(')'))
            return QStringLiteral("with a column list of more than names");
    }
    if (!tokens.Take().Is("VALUES"))
        return QStringLiteral("of a kind no dump writes");
    do {
        if (!tokens.Take().IsSign('('))
            return QStringLiteral("with rows that are not lists of values");
        do {
            if (!TakeLiteral(tokens))
                return QStringLiteral("with a value that is not a literal");
        } while (tokens.Peek().IsSign(',') && tokens.Take().IsSign(','));
        if (!tokens.Take().IsSign(')'))
            return QStringLiteral("with a value that is not a literal");
    } while (tokens.Peek().IsSign(',') && tokens.Take().IsSign(','));
    return tokens.Peek().Kind == TTokens::End ? QString() : QStringLiteral("with more after its rows");
}

// CREATE TABLE `t` (column and key definitions) table options: no query anywhere (SELECT, a row
// constructor, TABLE) and no option that places or fetches data outside the database.
QString CreateFault(TTokens& tokens)
{
    int depth = 0;
    bool defined = false; // past the definitions' closing parenthesis
    bool start = true;    // at the start of a definition or parenthesis
    for (;;) {
        const TToken t = tokens.Take();
        if (t.Kind == TTokens::End)
            return defined ? QString() : QStringLiteral("that ends inside its definitions");
        if (t.Kind == TTokens::Bad)
            return QStringLiteral("with an unclosed quote or comment");
        const bool wasStart = start;
        start = false;
        if (t.IsSign('(')) {
            ++depth;
            start = true;
            continue;
        }
        if (t.IsSign(')')) {
            if (--depth < 0)
                return QStringLiteral("with an unbalanced parenthesis");
            if (depth == 0)
                defined = true;
            continue;
        }
        if (t.IsSign(',')) {
            start = depth == 1 && !defined;
            continue;
        }
        if (t.IsSign(';'))
            return QStringLiteral("holding more than one statement");
        if (t.Kind != TTokens::Word)
            continue;
        if (t.Is("SELECT") || t.Is("TABLE") || (t.Is("WITH") && wasStart))
            return QStringLiteral("with a query inside");
        if (t.Is("VALUES") && !tokens.Peek().Is("LESS") && !tokens.Peek().Is("IN"))
            return QStringLiteral("with a query inside");
        if (t.Is("DIRECTORY") || t.Is("CONNECTION"))
            return QStringLiteral("with a table option that points outside the database");
        // Engines whose tables are other servers' tables, files or queries.
        if (t.Is("ENGINE")) {
            if (tokens.Peek().IsSign('='))
                tokens.Take();
            QString engine = tokens.Peek().Text.toUpper();
            engine.remove(QLatin1Char('`')).remove(QLatin1Char('\'')).remove(QLatin1Char('"'));
            static const QStringList outside{QStringLiteral("CONNECT"), QStringLiteral("FEDERATED"),
                                             QStringLiteral("FEDERATEDX"), QStringLiteral("SPIDER")};
            if (outside.contains(engine))
                return QStringLiteral("with a table engine that reaches outside the database");
            continue;
        }
        // The tables a merge table joins lie in this database.
        if (defined && depth == 0 && t.Is("UNION")) {
            if (tokens.Peek().IsSign('='))
                tokens.Take();
            if (!tokens.Peek().IsSign('('))
                continue;
            tokens.Take();
            for (TToken u = tokens.Take(); !u.IsSign(')'); u = tokens.Take()) {
                if (u.Kind == TTokens::End || u.Kind == TTokens::Bad)
                    return QStringLiteral("that ends inside its definitions");
                if (u.IsSign('.'))
                    return QStringLiteral("with a table option that points outside the database");
            }
            continue;
        }
        if (defined && depth == 0 && (t.Is("AS") || t.Is("IGNORE") || t.Is("REPLACE") || t.Is("LIKE")))
            return QStringLiteral("with a query inside");
    }
}

} // namespace

QString RefusalOf(const QString& statement)
{
    static const QString name = QStringLiteral("`(?:[^`]|``)+`");
    static const QRegularExpression kinds(
        QStringLiteral("^(?:SET NAMES utf8mb4|SET FOREIGN_KEY_CHECKS=[01]|SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO'"
                       "|UNLOCK TABLES|DROP TABLE IF EXISTS %1|LOCK TABLES %1 WRITE)$")
            .arg(name));
    if (kinds.match(statement).hasMatch())
        return {};
    if (statement.contains(QChar(0)))
        return QStringLiteral("with a NUL character");
    TTokens tokens(statement);
    const TToken kind = tokens.Take();
    const bool insert = kind.Is("INSERT") && tokens.Take().Is("INTO");
    const bool create = !insert && kind.Is("CREATE") && tokens.Take().Is("TABLE");
    if (!(insert || create) || tokens.Take().Kind != TTokens::Name)
        return QStringLiteral("of a kind no dump writes");
    if (insert)
        return InsertFault(tokens);
    if (!tokens.Peek().IsSign('('))
        return QStringLiteral("of a kind no dump writes");
    return CreateFault(tokens);
}

bool IsDumpStatement(const QString& statement)
{
    return RefusalOf(statement).isEmpty();
}

} // namespace mysqldumpfile
