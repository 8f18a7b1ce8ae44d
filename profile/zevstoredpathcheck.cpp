#include "zevstoredpathcheck.h"

#include "zevcommon.h"
#include "zevstoragepath.h"

#include "platform/fileops.h"

QString StoredPathRefusal(const QString& stored, bool driveLikeNames)
{
    if (stored.isEmpty())
        return ZEVTranslate("empty name");
    // Other control and direction characters are real name characters, restored as they are and
    // spelled out wherever the name is shown.
    if (stored.contains(QChar(0)) || stored.contains(QLatin1Char('\r')) || stored.contains(QLatin1Char('\n')))
        return ZEVTranslate("a line break or NUL in the name");
    // Longer than any file's path or name on this system: the restore could never write it.
    if (zevb::platform::PathTooLong(stored, QLatin1Char('\\')))
        return ZEVTranslate("path too long");
    if (IsUnsafeStoredPath(stored))
        return ZEVTranslate("a \"..\" step would leave the target folder");
    if (stored.startsWith(QLatin1Char('\\')) || stored.startsWith(QLatin1Char('/')))
        return ZEVTranslate("absolute path");
    // "C:" and "C:\x" name a drive; "C:x" is a file of that name.
    const bool drive = stored.size() >= 2 && stored.at(1) == QLatin1Char(':')
                       && (stored.size() == 2 || stored.at(2) == QLatin1Char('\\') || stored.at(2) == QLatin1Char('/'));
    if (drive && !driveLikeNames)
        return ZEVTranslate("names a drive");
    return QString();
}

bool IsArchiveCatalogEntry(const QString& storedPath)
{
    return storedPath == kCatalogName;
}
