// Why a stored path from an archive, catalog or listing cannot become a restore target.
#pragma once
#include <QString>

// The file name of a profile's catalog, inside its archives and beside them.
inline const QString kCatalogName = QStringLiteral("catalog.acd");

// Empty when the "\"-path can be joined below a restore base; otherwise the reason: an empty
// name, a ".." step (empty and "." steps are nothing), an absolute path, a drive, NUL or a line
// break (which no name of a backed-up file holds). With driveLikeNames a first step such as
// "D:" is a folder or file of that name, as a colon is an ordinary name character here.
QString StoredPathRefusal(const QString& stored, bool driveLikeNames = false);

// The entry at the top of an archive of this suite that holds the archive's own catalog: not a
// backed-up file, never restored.
bool IsArchiveCatalogEntry(const QString& storedPath);
