// Reads a MySQL dump file from an archive as a restore does, after its version line: every
// statement comes out without its ";", none longer than the file and no more of them than the
// file has lines; whether each is replayed is decided without a crash or a hang, and one that is
// replayed starts (after blanks and comments, in any letter case) as one of the statement kinds the
// dump writes.
#include "fuzzcommon.h"
#include "mysqldumpfile.h"

#include <QBuffer>

// The statement from its first word on: blanks and comments the server skips are left out (the
// text of a "/*!" comment is run, so it stays).
static QString FromFirstWord(const QString& statement)
{
    qsizetype i = 0;
    const qsizetype n = statement.size();
    while (i < n) {
        if (statement.at(i).isSpace()) {
            ++i;
        } else if (statement.mid(i, 2) == QLatin1String("/*") && statement.mid(i, 3) != QLatin1String("/*!")) {
            const qsizetype end = statement.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (statement.at(i) == QLatin1Char('#') || statement.mid(i, 3) == QLatin1String("-- ")) {
            const qsizetype end = statement.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? n : end + 1;
        } else {
            break;
        }
    }
    return statement.mid(i);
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
    static const char* const kinds[] = {"SET ", "UNLOCK TABLES", "DROP TABLE IF EXISTS `", "LOCK TABLES `",
                                        "CREATE TABLE `", "INSERT INTO `"};
    qsizetype count = 0;
    QString statement;
    while (reader.Next(statement)) {
        if (++count > lines || statement.size() > bytes.size())
            std::abort();
        if (!mysqldumpfile::IsDumpStatement(statement))
            continue;
        // In any letter case: the server reads keywords so.
        const QString words = FromFirstWord(statement);
        bool known = false;
        for (const char* kind : kinds)
            known = known || words.startsWith(QLatin1String(kind), Qt::CaseInsensitive);
        if (!known)
            std::abort();
    }
    return 0;
}
