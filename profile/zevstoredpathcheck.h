// Why a stored path from an archive, catalog or listing cannot become a restore target.
#pragma once
#include <QString>

// Empty when the "\"-path can be joined below a restore base; otherwise the reason: an empty
// name, "." or ".." steps, an absolute path, a drive, or control or direction characters (which
// would hide or reorder what is shown of the name). With driveLikeNames a first step such as
// "D:" is a folder or file of that name, as a colon is an ordinary name character here.
QString StoredPathRefusal(const QString& stored, bool driveLikeNames = false);
