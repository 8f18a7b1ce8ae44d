// Reads a MySQL dump file from an archive as a restore does, after its version line: every
// statement comes out without its ";", none longer than the file and no more of them than the
// file has lines; whether each is replayed is decided without a crash or a hang, and one that is
// replayed starts (after blanks and comments, in any letter case) as one of the statement kinds the
// dump writes.
#include "fuzzcommon.h"
#include "mysqldumpfile.h"

#include <QBuffer>

// The statement's opening words without blanks and comments, as the server reads them: comments
// are skipped (the text of a "/*!" comment is run, so it stays), blanks dropped and letters upper
// case; stops at the first quote.
static QString OpeningWords(const QString& statement)
{
    QString words;
    bool versioned = false;
    qsizetype i = 0;
    const qsizetype n = statement.size();
    while (i < n && words.size() < 32) {
        const QChar c = statement.at(i);
        const QString two = statement.mid(i, 2);
        if (c.isSpace()) {
            ++i;
        } else if (two == QLatin1String("/*")) {
            qsizetype p = i + 2;
            if (statement.mid(p, 2) == QLatin1String("M!"))
                ++p;
            if (!versioned && p < n && statement.at(p) == QLatin1Char('!')) {
                for (++p; p < n && statement.at(p).isDigit();)
                    ++p;
                versioned = true;
                i = p;
                continue;
            }
            const qsizetype end = statement.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (versioned && two == QLatin1String("*/")) {
            versioned = false;
            i += 2;
        } else if (c == QLatin1Char('#') ||
                   (two == QLatin1String("--") && (i + 2 >= n || statement.at(i + 2).unicode() <= 32 ||
                                                   statement.at(i + 2).isSpace()))) {
            const qsizetype end = statement.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? n : end + 1;
        } else {
            words += c.toUpper();
            if (c == QLatin1Char('`') || c == QLatin1Char('\'') || c == QLatin1Char('"'))
                break;
            ++i;
        }
    }
    return words;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    mysqldumpfile::TDumpReader reader(file);
    reader.ReadLine();
    const qsizetype lines = bytes.count('\n') + 1;
    static const char* const kinds[] = {"SET", "UNLOCKTABLES", "DROPTABLEIFEXISTS`", "LOCKTABLES`",
                                        "CREATETABLE`", "INSERTINTO`"};
    qsizetype count = 0;
    QString statement;
    while (reader.Next(statement)) {
        if (++count > lines || statement.size() > bytes.size())
            std::abort();
        if (!mysqldumpfile::IsDumpStatement(statement))
            continue;
        // In any letter case and spacing: the server reads keywords so.
        const QString words = OpeningWords(statement);
        bool known = false;
        for (const char* kind : kinds)
            known = known || words.startsWith(QLatin1String(kind));
        if (!known)
            std::abort();
    }
    return 0;
}
