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

bool IsDumpStatement(const QString& statement)
{
    static const QString name = QStringLiteral("`(?:[^`]|``)+`");
    static const QRegularExpression kinds(
        QStringLiteral("^(?:SET NAMES utf8mb4|SET FOREIGN_KEY_CHECKS=[01]|SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO'"
                       "|UNLOCK TABLES|DROP TABLE IF EXISTS %1|LOCK TABLES %1 WRITE|CREATE TABLE %1 \\(.*"
                       "|INSERT INTO %1(?: \\((?:%1,)*%1\\))?(?: |\r?\n)VALUES(?: |\r?\n)\\(.*)$")
            .arg(name),
        QRegularExpression::DotMatchesEverythingOption);
    return kinds.match(statement).hasMatch();
}

} // namespace mysqldumpfile
