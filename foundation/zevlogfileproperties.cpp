/*
 * Swaps a log name's extension for ".log"; a dot before the last backslash belongs to a folder.
 */
#include "zevlogfileproperties.h"

QString TZEVLogFileProperties::PropertiesFileName(const QString& logFileName)
{
    const qsizetype slash = logFileName.lastIndexOf(QLatin1Char('\\'));
    const qsizetype dot = logFileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > slash ? logFileName.left(dot) : logFileName;
    return base + QStringLiteral(".log");
}
