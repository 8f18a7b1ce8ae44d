// Path helpers of the ZIP engine: long path form, stored names of disk paths, file tests and
// the wildcard matcher. Paths are Windows-form ("C:\dir\file", "\\server\share\file").
#pragma once
#include "zaoptions.h"

#include <QString>

namespace zevb::zip {

// A path of 260 characters or more gets "\\?\" (a UNC path "\\?\UNC\" in place of its leading
// "\\"), unless it already has it.
QString LongPath(const QString& path);

// A leading drive "X:" (ASCII letter): only there is a ":" not part of a name.
bool HasDrive(const QString& path);
// Starts with two separators ("\\server\share").
bool IsUnc(const QString& path);

// Windows-form parts of a path: the folder with its trailing "\", the name, the extension with
// its ".". "\" and "/" end the folder, and so does the ":" of a leading drive ("C:x"); any other
// ":" is part of a name.
QString ExtractFilePath(const QString& path);
QString ExtractFileName(const QString& path);
QString ExtractFileExt(const QString& path);

// The full form of a path: "/" becomes "\", "." and ".." steps are resolved (never above the
// drive or the UNC share), a trailing separator is kept.
QString ExpandFileName(const QString& path);
// Resolves `path` against the base folder (`currentDir` when `baseDir` is empty): a path with a
// drive or a UNC path stays as it is, one starting with "\" takes the drive of `currentDir`,
// anything else follows the base folder. "." steps and one trailing "\" or "/" are dropped; a
// name's own trailing "." stays.
QString ExpandAgainst(const QString& baseDir, const QString& path, const QString& currentDir);
// The name under which a disk path is stored ("/" separators). An empty base folder means the
// current folder. A folder's trailing "/" is the caller's to add.
QString StoredNameOf(const QString& path, const QString& baseDir, TZAStorePathMode storePath);
// An entry name with "\" separators, and with "/" separators.
QString BackslashedName(QString name);
QString SlashedName(QString name);
// The process's current folder in Windows form.
QString CurrentDirectory();

// The file exists but cannot be opened for reading.
bool IsLocked(const QString& path);
// The path lies on drive A: or B:, or on a block device that the system calls removable.
bool IsRemovable(const QString& path);
bool FileExists(const QString& path);
bool DirectoryExists(const QString& path);

// Wildcard match over the whole name: "*" any run of characters, "?" one character, every other
// character itself ("[" included). "*" and "*.*" match everything; a mask ending in "." also
// matches names without an extension by the mask without that ".".
bool MatchesMask(const QString& name, const QString& mask, bool caseInsensitive = true);
// The rule of user masks: without case when the mask holds "*" or "?", exactly otherwise.
bool MatchesFileMask(const QString& name, const QString& mask);
bool HasWildcards(const QString& mask);

} // namespace zevb::zip
