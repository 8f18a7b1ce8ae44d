/*
 * Reads file facts with lstat-style calls and translates them into FileEntry values and Windows
 * attribute bits. The path functions encode the name and report errno as a Windows error; the
 * functions ending in At work relative to an open folder, so renaming that folder meanwhile does
 * not mislead them. Both kinds of listing share ListAt, and Fill is the one place where a stat
 * result becomes an entry.
 */
#include "fileinfo.h"

#include "filemodes.h"
#include "winerror.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::platform {

namespace {
void SetError(int* winError, int err)
{
    if (winError)
        *winError = WinErrorFromErrno(err);
}

// The name must be set before this call, because the hidden bit is worked out from e.name. Neither
// name field is changed.
void Fill(FileEntry& e, const struct stat& st)
{
    e.mode = st.st_mode;
    if (S_ISDIR(st.st_mode))
        e.type = EntryType::Directory;
    else if (S_ISLNK(st.st_mode))
        e.type = EntryType::Symlink;
    else if (S_ISREG(st.st_mode))
        e.type = EntryType::File;
    else
        e.type = EntryType::Other;
    e.size = e.type == EntryType::File ? int64_t(st.st_size) : 0;
    e.mtimeSec = int64_t(st.st_mtim.tv_sec);
    e.attributes = AttributesFromMode(st.st_mode, e.name);
    e.device = uint64_t(st.st_dev);
    e.inode = uint64_t(st.st_ino);
}
} // namespace

qint64 ModifiedNs(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

uint32_t AttributesFromMode(mode_t mode, const QString& name)
{
    uint32_t a = 0;
    if (S_ISLNK(mode))
        a = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
    else if (S_ISDIR(mode))
        a = FILE_ATTRIBUTE_DIRECTORY;
    else
        a = FILE_ATTRIBUTE_ARCHIVE;
    // Permission bits of a link say nothing about write access, so links never get the read-only
    // bit. A plain file with mode 0444 gives 0x21, a folder ".x" with mode 0755 gives 0x12.
    if (!S_ISLNK(mode) && !(mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        a |= FILE_ATTRIBUTE_HIDDEN;
    return a;
}

bool StatEntry(const QString& posixPath, FileEntry& entry, int* winError)
{
    struct stat st;
    const QByteArray raw = QFile::encodeName(posixPath);
    if (raw.isEmpty() || ::lstat(raw.constData(), &st) != 0) {
        // An empty path never reaches lstat, so errno would be stale and ENOENT stands in for it.
        SetError(winError, raw.isEmpty() ? ENOENT : errno);
        return false;
    }
    QString name = posixPath;
    // Trailing slashes would leave an empty last part: "/a/b/" becomes "/a/b" and the name "b".
    // The root keeps its slash and gets an empty name.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    entry.name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    entry.rawName = QFile::encodeName(entry.name);
    Fill(entry, st);
    return true;
}

namespace {
// Every entry of the folder but "." and "..", with its name and the listing's type; lstat'ed
// (and dropped when gone) where statAll or where the type is not told.
bool ListAt(int dirFd, QList<FileEntry>& entries, int* winError, bool statAll)
{
    entries.clear();
    // A listing of its own: a duplicate would share the held descriptor's position, which a FUSE
    // disk (sshfs) does not take back to the start, so a second listing saw nothing.
    const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        // Saved first, since close may overwrite errno. When fdopendir succeeds the stream owns
        // the descriptor and closedir releases it; only on failure must it be closed here.
        const int err = errno;
        if (own >= 0)
            ::close(own);
        SetError(winError, err);
        return false;
    }
    ::rewinddir(dir);
    while (struct dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        // Skips exactly "." and ".."; names such as ".a" or "..." are kept.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        FileEntry e;
        e.rawName = QByteArray(n);
        e.name = QFile::decodeName(e.rawName);
        // With statAll the listing's type is ignored and the DT_UNKNOWN branch runs lstat for each
        // entry, which also fills size, time and attributes.
        switch (statAll ? int(DT_UNKNOWN) : int(d->d_type)) {
        case DT_REG: e.type = EntryType::File; break;
        case DT_DIR: e.type = EntryType::Directory; break;
        case DT_LNK: e.type = EntryType::Symlink; break;
        case DT_UNKNOWN:
            if (!StatEntryAt(dirFd, e))
                continue; // vanished meanwhile
            break;
        default: e.type = EntryType::Other; break;
        }
        entries.append(e);
    }
    ::closedir(dir);
    return true;
}
} // namespace

bool ListDirectoryAt(int dirFd, QList<FileEntry>& entries, int* winError)
{
    return ListAt(dirFd, entries, winError, true);
}

bool ListDirectoryTypesAt(int dirFd, QList<FileEntry>& entries, int* winError)
{
    return ListAt(dirFd, entries, winError, false);
}

bool StatEntryAt(int dirFd, FileEntry& entry)
{
    struct stat st;
    // Uses the raw bytes rather than the decoded name, so a name that does not decode cleanly is
    // still found.
    if (::fstatat(dirFd, entry.rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    Fill(entry, st);
    return true;
}

bool ListDirectory(const QString& posixDir, QList<FileEntry>& entries, int* winError)
{
    entries.clear();
    const QByteArray raw = QFile::encodeName(posixDir);
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetError(winError, raw.isEmpty() ? ENOENT : errno);
        return false;
    }
    // ListAt opens a descriptor of its own, so fd is still ours to close afterwards.
    const bool ok = ListDirectoryAt(fd, entries, winError);
    ::close(fd);
    return ok;
}

bool SetReadOnly(const QString& posixPath, bool readOnly, int* winError)
{
    const QByteArray raw = QFile::encodeName(posixPath);
    struct stat st;
    if (raw.isEmpty() || ::lstat(raw.constData(), &st) != 0) {
        SetError(winError, raw.isEmpty() ? ENOENT : errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return true;
    mode_t mode = st.st_mode & 07777;
    // Setting turns 0664 into 0444; clearing turns that into 0644, so group write access does not
    // come back.
    mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    // Already in the wanted state: no chmod, so this succeeds even where the user may not change
    // the mode.
    if (mode == (st.st_mode & 07777))
        return true;
    if (!SetModeAt(AT_FDCWD, raw, mode)) {
        SetError(winError, errno);
        return false;
    }
    return true;
}

} // namespace zevb::platform
