// File facts from lstat: the Windows attribute word, entry types and directory listings.
// Nothing here follows a symbolic link into a directory. Paths are POSIX paths.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <sys/types.h>

struct stat;

namespace zevb::platform {

enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x01,
    FILE_ATTRIBUTE_HIDDEN = 0x02,
    FILE_ATTRIBUTE_SYSTEM = 0x04,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
};

enum class EntryType { File, Directory, Symlink, Other };

struct FileEntry {
    QByteArray rawName;   // the name as the file system holds it
    QString name;         // decoded
    EntryType type = EntryType::Other;
    uint32_t attributes = 0;
    int64_t size = 0;     // 0 for directories and links
    int64_t mtimeSec = 0; // seconds since 1970 (UTC)
    mode_t mode = 0;
    uint64_t device = 0; // the entry itself (a link's own), when lstat'ed
    uint64_t inode = 0;
};

// The attribute word of a name with the given lstat mode: directory 0x10; read-only 0x01 when
// the owner has no write bit; hidden 0x02 for a name that starts with "."; archive 0x20 for all
// but directories; a symbolic link is a reparse point 0x400 (never a directory).
uint32_t AttributesFromMode(mode_t mode, const QString& name);

// The modification time of a stat result in nanoseconds since 1970.
qint64 ModifiedNs(const struct stat& st);

// lstat of one path. False with the Windows error when it fails.
bool StatEntry(const QString& posixPath, FileEntry& entry, int* winError = nullptr);

// The entries of a folder without "." and "..", each typed from lstat (a link to a folder is a
// Symlink). False with the Windows error when the folder cannot be opened.
bool ListDirectory(const QString& posixDir, QList<FileEntry>& entries, int* winError = nullptr);
// The same for a folder open as dirFd, which stays open.
bool ListDirectoryAt(int dirFd, QList<FileEntry>& entries, int* winError = nullptr);

// The entries of a folder open as dirFd, typed from the listing where the file system tells the
// type (lstat only for the others); size, time, mode and attributes are left for StatEntryAt.
bool ListDirectoryTypesAt(int dirFd, QList<FileEntry>& entries, int* winError = nullptr);
// lstat of the entry's rawName in the folder open as dirFd: fills every field but the names.
// False when it is gone.
bool StatEntryAt(int dirFd, FileEntry& entry);

// Sets or clears the read-only state: clearing adds the owner's write bit, setting removes every
// write bit. The other attribute bits have no counterpart here and are ignored. A link is left
// alone (true). False with the Windows error when chmod fails.
bool SetReadOnly(const QString& posixPath, bool readOnly, int* winError = nullptr);

} // namespace zevb::platform
