// File names for the names of a MySQL server: tables, databases and servers become one safe
// file-name part each. Letters, digits and a few plain signs stay; every other character ("/",
// "\", "@", ":", control characters, non-ASCII, a leading ".") is written as "@" + four hex
// digits of its UTF-16 unit, the way the server names its own files. "@" itself is always
// written so, so two names never give one file name. An encoded name too long for a file name
// keeps its start and ends with "@h" + a digest of the whole name.
#pragma once
#include <QString>

namespace mysqlfilenames {

// The file-name part of a name (without extension); never empty, never "." or "..".
QString EncodeName(const QString& name);

// The file name of a table's dump: EncodeName + ".sql".
QString TableFileName(const QString& table);

// True when name can be used as one file name inside a folder: not empty, not "." or "..", no
// "/", "\", ":", NUL or other control characters.
bool IsSafeFileName(const QString& name);

} // namespace mysqlfilenames
