#include "heldfolder.h"

#include "fileinfo.h"
#include "filemodes.h"
#include "fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zevb::platform {

namespace {

// Keeps errno across a close.
void CloseKeepingErrno(int fd)
{
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    errno = err;
}

// Closes fd and sets errno; -1.
int Failed(int fd, int err)
{
    if (fd >= 0)
        ::close(fd);
    errno = err;
    return -1;
}

bool Refused(int fd, int err)
{
    Failed(fd, err);
    return false;
}

// Whether the folder open as fd has no entry but "." and "..".
bool IsEmptyFolder(int fd)
{
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        CloseKeepingErrno(own);
        return false;
    }
    bool empty = true;
    while (const struct dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Opens the folder name of parentFd without following a link at the name (ELOOP for one).
int OpenFolderNoFollow(int parentFd, const QByteArray& name)
{
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOTDIR)
        return fd;
    struct stat st;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        errno = ENOTDIR;
    return -1;
}

std::function<void(int, const QByteArray&)>& FolderMadeHook()
{
    static std::function<void(int, const QByteArray&)> hook;
    return hook;
}

bool& FdPathsOff()
{
    static bool off = false;
    return off;
}

bool HasFdPaths()
{
    static const bool has = ::access("/proc/self/fd", X_OK) == 0;
    return has && !FdPathsOff();
}

} // namespace

// ---- held folders

THeldFolder::THeldFolder(THeldFolder&& other) noexcept : FFd(other.FFd), FIdentity(other.FIdentity)
{
    other.FFd = -1;
    other.FIdentity = {};
}

THeldFolder& THeldFolder::operator=(THeldFolder&& other) noexcept
{
    if (this != &other) {
        Close();
        FFd = other.FFd;
        FIdentity = other.FIdentity;
        other.FFd = -1;
        other.FIdentity = {};
    }
    return *this;
}

void THeldFolder::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    FIdentity = {};
}

bool THeldFolder::Take(int fd)
{
    struct stat st;
    if (fd < 0)
        return false;
    if (::fstat(fd, &st) != 0)
        return Refused(fd, errno);
    if (!S_ISDIR(st.st_mode))
        return Refused(fd, ENOTDIR);
    Close();
    FFd = fd;
    FIdentity = FileIdentity::Of(st);
    return true;
}

void SetDescriptorPathsOff(bool off)
{
    FdPathsOff() = off;
}

namespace {

// The mount of the device dev, from the system's list of mounts (empty when not found).
TMountOf MountOfDevice(dev_t dev)
{
    TMountOf found;
    FILE* info = ::fopen("/proc/self/mountinfo", "re");
    if (!info)
        return found;
    char* line = nullptr;
    size_t size = 0;
    // "id parent major:minor root point options [tags] - type source super-options"
    while (::getline(&line, &size, info) > 0) {
        // The device first, read in place: only its own lines are taken apart.
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%*s %*s %u:%u", &major, &minor) != 2 || makedev(major, minor) != dev)
            continue;
        const QList<QByteArray> fields = QByteArray(line).trimmed().split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 6 || dash + 1 >= fields.size())
            continue;
        // The last mount of the device in the list is the one on top.
        found.Type = QString::fromUtf8(fields.at(dash + 1));
        found.Point = QString::fromUtf8(QByteArray(fields.at(4)).replace("\\040", " "));
        found.Source = dash + 2 < fields.size() ? QByteArray(fields.at(dash + 2)).replace("\\040", " ") : QByteArray();
        found.Options = dash + 3 < fields.size() ? fields.at(dash + 3).split(',') : QList<QByteArray>();
    }
    ::free(line);
    ::fclose(info);
    return found;
}

// The account that mounted a FUSE disk (its user_id, set by fusermount from the mounting account,
// which cannot choose it), or -1 when not given.
int64_t FuseMounter(const TMountOf& mount)
{
    for (const QByteArray& option : mount.Options)
        if (option.startsWith("user_id=")) {
            bool ok = false;
            const uint64_t id = option.mid(8).toULongLong(&ok);
            return ok ? int64_t(id) : -1;
        }
    return -1;
}

bool IsFuseType(const QString& type)
{
    return type == QLatin1String("fuse") || type == QLatin1String("fuseblk") || type.startsWith(QLatin1String("fuse."));
}

// The account other than root and this one that mounted the FUSE disk mount, or -1.
int64_t ForeignMounter(const TMountOf& mount)
{
    const int64_t mounter = IsFuseType(mount.Type) ? FuseMounter(mount) : -1;
    return mounter > 0 && uid_t(mounter) != ::geteuid() ? mounter : -1;
}

// Whether the mount gives what is on it the owners it chooses (as OwnersFromMount).
bool OwnersFromMountType(const QString& type)
{
    static const char* const kinds[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "nfs", "nfs4", "cifs", "smb3", "smbfs"};
    for (const char* kind : kinds)
        if (type == QLatin1String(kind))
            return true;
    return IsFuseType(type);
}

// Whether every account may make and remove names on the disk mounted as mount (device dev),
// as its root shows and the kernel enforces it: a FUSE disk with allow_other checks the modes it
// shows only with default_permissions.
bool OpenToEveryAccount(const TMountOf& mount, dev_t dev)
{
    struct stat root;
    if (mount.Point.isEmpty() || ::stat(QFile::encodeName(mount.Point).constData(), &root) != 0 || root.st_dev != dev)
        return false;
    if (IsFuseType(mount.Type)) {
        if (!mount.Options.contains("allow_other"))
            return false;
        if (!mount.Options.contains("default_permissions"))
            return true;
    }
    return (root.st_mode & S_IWOTH) != 0 && (root.st_mode & S_ISVTX) == 0;
}

} // namespace

TMountOf MountOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? MountOfDevice(st.st_dev) : TMountOf();
}

uid_t OwnerOf(int fd, const struct stat& st)
{
    if (!OwnersFromMount(fd))
        return st.st_uid;
    const TMountOf mount = MountOfDevice(st.st_dev);
    const int64_t mounter = ForeignMounter(mount);
    if (mounter >= 0)
        return uid_t(mounter);
    // A disk whose owners come from its mount and that lets every account write shows the
    // mount's owner (a share: its login's) for what any account made there.
    if (OpenToEveryAccount(mount, st.st_dev))
        return kAnyAccount;
    return st.st_uid;
}

bool IsOwnObject(const struct stat& st)
{
    const TMountOf mount = MountOfDevice(st.st_dev);
    // Everything on a FUSE disk another account mounted is that account's, whatever it shows.
    if (ForeignMounter(mount) >= 0)
        return false;
    if (st.st_uid == ::geteuid())
        return true;
    if (!OwnersFromMountType(mount.Type))
        return false;
    // Any file made there gets the owner the mount gives its root, whoever made it.
    struct stat root;
    return !mount.Point.isEmpty() && ::stat(QFile::encodeName(mount.Point).constData(), &root) == 0
           && root.st_dev == st.st_dev && root.st_uid == st.st_uid;
}

int64_t ForeignMounterOf(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC)
        return -1;
    return ForeignMounter(MountOf(fd));
}

namespace {
thread_local QString tForeignDisk;
} // namespace

bool MayWriteOnDiskOf(int fd)
{
    const int64_t mounter = ForeignMounterOf(fd);
    if (mounter < 0)
        return true;
    QString account = QString::number(mounter);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(int(std::clamp(size, 16384L, 1L << 20)), '\0');
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid_t(mounter), &pw, buffer.data(), size_t(buffer.size()), &found) == 0 && found)
        account = QString::fromLocal8Bit(found->pw_name) + QStringLiteral(" (") + account + QLatin1Char(')');
    tForeignDisk = FileSystemNameOf(fd) + QStringLiteral(", ") + account;
    errno = EREMOTE;
    return false;
}

bool MayWriteAt(const QString& posixFolder)
{
    QString folder = QDir::cleanPath(posixFolder);
    for (int steps = 0; steps < 4096 && folder.startsWith(QLatin1Char('/')); ++steps) {
        const int fd = OpenJobFolder(folder, false, true);
        if (fd >= 0) {
            const bool may = MayWriteOnDiskOf(fd);
            CloseKeepingErrno(fd);
            return may;
        }
        if (errno != ENOENT || folder == QLatin1String("/"))
            return true;
        folder = QFileInfo(folder).path();
    }
    return true;
}

QString ForeignDiskRefused()
{
    return tForeignDisk;
}

bool KeepsNoOwners(int fd)
{
    struct statfs fs;
    if (!OwnersFromMount(fd) || ::fstatfs(fd, &fs) != 0)
        return false;
    if (fs.f_type == FUSE_SUPER_MAGIC) {
        // A disk's program over a device or an image (ntfs-3g, exfat-fuse, fusefat); a network
        // share's server keeps owners.
        const TMountOf mount = MountOf(fd);
        return mount.Source.startsWith('/') && !mount.Type.startsWith(QLatin1String("fuse.sshfs"));
    }
    return fs.f_type != NFS_SUPER_MAGIC && fs.f_type != CIFS_SUPER_MAGIC && fs.f_type != SMB2_SUPER_MAGIC
           && fs.f_type != SMB_SUPER_MAGIC;
}

QString FileSystemNameOf(int fd)
{
    const TMountOf mount = MountOf(fd);
    return mount.Type.isEmpty() ? QStringLiteral("?") : mount.Type + QStringLiteral(" (") + mount.Point + QLatin1Char(')');
}

bool FolderRenameLosesContents(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC && MountOf(fd).Type == QLatin1String("fuse.fusefat");
}

namespace {

// OthersMayWrite; with newNames a sticky bit keeps no one out: it keeps others from the names
// there, not from making a name that is free.
bool OthersMayWriteIn(int dirFd, bool newNames)
{
    struct stat st;
    struct statfs fs;
    if (::fstat(dirFd, &st) != 0 || ::fstatfs(dirFd, &fs) != 0)
        return true;
    if (fs.f_type == FUSE_SUPER_MAGIC) {
        // The kernel lets only the mounting account in unless allow_other, and checks the modes
        // shown only with default_permissions; else the file system's own program decides. A
        // disk another account mounted is that account's, whatever it shows.
        const TMountOf mount = MountOf(dirFd);
        const QList<QByteArray>& options = mount.Options;
        if (ForeignMounter(mount) >= 0)
            return true;
        if (!options.contains("allow_other"))
            return !options.contains("user_id=" + QByteArray::number(::geteuid()));
        if (!options.contains("default_permissions"))
            return true;
    }
    const bool owned = st.st_uid == 0 || st.st_uid == ::geteuid();
    return !owned || ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (newNames || (st.st_mode & S_ISVTX) == 0));
}

} // namespace

bool OthersMayWrite(int dirFd)
{
    return OthersMayWriteIn(dirFd, false);
}

uid_t LinkOwnerOf(int dirFd, const struct stat& st)
{
    const uid_t owner = OwnerOf(dirFd, st);
    if (owner == kAnyAccount || !OwnersFromMount(dirFd) || ForeignMounterOf(dirFd) >= 0)
        return owner;
    return OthersMayWriteIn(dirFd, true) ? kAnyAccount : owner;
}

bool OthersMayWriteOnTheWay(int dirFd)
{
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (int steps = 0; fd >= 0 && steps < 4096; ++steps) {
        struct stat here, up;
        const int parent = OthersMayWrite(fd) || ::fstat(fd, &here) != 0
                               ? -1
                               : ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool top = parent >= 0 && ::fstat(parent, &up) == 0 && up.st_dev == here.st_dev && up.st_ino == here.st_ino;
        ::close(fd);
        if (top) {
            ::close(parent);
            return false;
        }
        fd = parent;
    }
    if (fd >= 0)
        ::close(fd);
    return true;
}

void SetFolderMadeHook(const std::function<void(int parentFd, const QByteArray& name)>& hook)
{
    FolderMadeHook() = hook;
}

int OpenFolderJustMade(int parentFd, const QByteArray& name, bool empty, bool& made)
{
    made = false;
    if (FolderMadeHook())
        FolderMadeHook()(parentFd, name);
    const int fd = OpenFolderNoFollow(parentFd, name);
    if (fd < 0)
        return -1;
    struct stat st, parent;
    made = ::fstat(fd, &st) == 0 && ::fstat(parentFd, &parent) == 0 && S_ISDIR(st.st_mode) && st.st_dev == parent.st_dev
           && IsOwnObject(st) && (!empty || IsEmptyFolder(fd));
    return fd;
}

bool THeldFolder::Make(int parentFd, const QByteArray& name, mode_t mode)
{
    if (::mkdirat(parentFd, name.constData(), mode) != 0)
        return false;
    bool made = false;
    const int fd = OpenFolderJustMade(parentFd, name, false, made);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            errno = ESTALE;
        return false;
    }
    // Only the folder made a moment ago fits all of these: a folder on the parent's disk, of this
    // account as IsOwnObject counts it, closed to others as far as the disk keeps modes, and empty.
    struct stat st;
    if (!made || ::fstat(fd, &st) != 0)
        return Refused(fd, ESTALE);
    // Bits beyond those asked (a default ACL, a mount's modes) are taken away first; a disk whose
    // modes come from its mount keeps none, and then the folder is as private as the mount makes
    // it: whoever may write the parent may write any folder made in it.
    if ((st.st_mode & 07777 & ~mode) != 0 && !SetModeOn(fd, st.st_mode & 07777 & mode)) {
        // Never left behind more open than asked.
        const int err = errno;
        RemoveFolderIfSame(parentFd, name, FileIdentity::Of(st));
        return Refused(fd, err);
    }
    if (!IsEmptyFolder(fd))
        return Refused(fd, ESTALE);
    return Take(fd);
}

bool THeldFolder::Open(int parentFd, const QByteArray& name, const FileIdentity& expected)
{
    const int fd = OpenFolderNoFollow(parentFd, name);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return Refused(fd, errno);
    if (!IsOwnObject(st))
        return Refused(fd, EPERM);
    if (expected.IsSet() && !expected.Is(st))
        return Refused(fd, ESTALE);
    return Take(fd);
}

bool THeldFolder::Reach(const QString& posixPath, bool create, bool noFollow)
{
    QByteArray raw = QFile::encodeName(posixPath);
    while (raw.size() > 1 && raw.endsWith('/'))
        raw.chop(1);
    const qsizetype slash = raw.lastIndexOf('/');
    if (!raw.startsWith('/')) {
        errno = ENOENT;
        return false;
    }
    if (!noFollow || raw.size() == 1)
        return Take(OpenJobFolder(posixPath, create));
    const int parent = OpenJobFolder(QFile::decodeName(slash == 0 ? QByteArray("/") : raw.left(slash)), create, true);
    if (parent < 0)
        return false;
    const int fd = OpenFolderNoFollow(parent, raw.mid(slash + 1));
    CloseKeepingErrno(parent);
    if (fd >= 0 && create && !MayWriteOnDiskOf(fd))
        return Refused(fd, EREMOTE);
    return Take(fd);
}

bool THeldFolder::Hold(const THeldFolder& other)
{
    if (!other.IsHeld()) {
        errno = EBADF;
        return false;
    }
    return Take(::fcntl(other.FFd, F_DUPFD_CLOEXEC, 0));
}

QString THeldFolder::Path() const
{
    return DescriptorPath(FFd);
}

QString DescriptorPath(int fd)
{
    if (fd < 0 || !HasFdPaths())
        return QString();
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

bool IsEmptyFolderIn(int dirFd, const QByteArray& name)
{
    const int fd = OpenFolderNoFollow(dirFd, name);
    const bool empty = fd >= 0 && IsEmptyFolder(fd);
    CloseKeepingErrno(fd);
    return empty;
}

bool RemoveFilesIn(const THeldFolder& folder)
{
    QList<FileEntry> entries;
    if (!folder.IsHeld() || !ListDirectoryTypesAt(folder.Fd(), entries))
        return false;
    bool ok = true;
    for (const FileEntry& entry : entries)
        if (entry.type == EntryType::File && ::unlinkat(folder.Fd(), entry.rawName.constData(), 0) != 0)
            ok = false;
    return ok;
}

namespace {
bool& NoReplaceRenameOff()
{
    static bool off = false;
    return off;
}

bool& HardLinksOff()
{
    static bool off = false;
    return off;
}

std::function<void(int, const QByteArray&)>& NoReplaceMoveHook()
{
    static std::function<void(int, const QByteArray&)> hook;
    return hook;
}

std::function<void(int, const QByteArray&)>& LinkMadeHook()
{
    static std::function<void(int, const QByteArray&)> hook;
    return hook;
}

// Whether fromName of fromFd and toName of toFd are one regular file: a move by a hard link that
// was cut short before the old name went.
bool SameFileAt(int fromFd, const QByteArray& fromName, int toFd, const QByteArray& toName)
{
    struct stat from, to;
    return ::fstatat(fromFd, fromName.constData(), &from, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstatat(toFd, toName.constData(), &to, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(from.st_mode)
           && S_ISREG(to.st_mode) && from.st_dev == to.st_dev && from.st_ino == to.st_ino;
}

// MoveNoReplace before a move cut short is finished.
bool MoveNoReplaceOnce(int fromFd, const QByteArray& fromName, int toFd, const QByteArray& toName)
{
    struct stat source;
    if (::fstatat(fromFd, fromName.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(source.st_mode) && (FolderRenameLosesContents(fromFd) || FolderRenameLosesContents(toFd))) {
        errno = EOPNOTSUPP;
        return false;
    }
    if (!NoReplaceRenameOff()) {
        if (::renameat2(fromFd, fromName.constData(), toFd, toName.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return false;
    }
    // A disk without it (FUSE, NFS): in a folder no other account may write, as the disk enforces
    // it, a name found free stays free for the rename (which keeps the file's identity, as a
    // disk that numbers files by their names does not across a hard link).
    const auto renameWhenFree = [&] {
        struct stat st;
        if (::fstatat(toFd, toName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        if (errno != ENOENT)
            return false;
        if (NoReplaceMoveHook())
            NoReplaceMoveHook()(toFd, toName);
        return ::renameat(fromFd, fromName.constData(), toFd, toName.constData()) == 0;
    };
    if (!OthersMayWriteIn(toFd, true))
        return renameWhenFree();
    // Elsewhere a folder is renamed onto an empty folder made at the name for it: a rename puts a
    // folder over nothing but an empty folder (never a file, a link or a folder holding anything).
    if (S_ISDIR(source.st_mode)) {
        struct stat made;
        if (::mkdirat(toFd, toName.constData(), 0700) != 0
            || ::fstatat(toFd, toName.constData(), &made, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (NoReplaceMoveHook())
            NoReplaceMoveHook()(toFd, toName);
        if (::renameat(fromFd, fromName.constData(), toFd, toName.constData()) == 0)
            return true;
        const int error = errno;
        RemoveFolderIfSame(toFd, toName, FileIdentity::Of(made));
        errno = error == ENOTEMPTY || error == ENOTDIR || error == EISDIR ? EEXIST : error;
        return false;
    }
    // A file by a second name, which never replaces one either. Without hard links (FAT, exFAT):
    // on a disk that keeps nothing from any account (every account may write and remove anything
    // on it) a rename once the name was found free protects all the disk allows; elsewhere there
    // is no safe way.
    if (HardLinksOff() && KeepsNoOwners(toFd))
        return renameWhenFree();
    if (!HardLinksOff()) {
        if (NoReplaceMoveHook())
            NoReplaceMoveHook()(toFd, toName);
        if (::linkat(fromFd, fromName.constData(), toFd, toName.constData(), 0) == 0) {
            if (LinkMadeHook())
                LinkMadeHook()(toFd, toName);
            ::unlinkat(fromFd, fromName.constData(), 0);
            return true;
        }
        if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
            return false;
        if (KeepsNoOwners(toFd))
            return renameWhenFree();
    }
    errno = EOPNOTSUPP;
    return false;
}

// Whether a file of fromFd can be moved into toFd (on its disk) without replacing a name there,
// tried on a small file made in fromFd and moved and linked within it.
bool CanMoveNoReplaceOnce(int fromFd, int toFd, const QByteArray& probe, const QByteArray& second)
{
    const int fd = ::openat(fromFd, probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    if (!NoReplaceRenameOff()) {
        if (::renameat2(fromFd, probe.constData(), fromFd, second.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return false;
    }
    if (!OthersMayWriteIn(toFd, true) || KeepsNoOwners(toFd))
        return true;
    if (!HardLinksOff() && ::linkat(fromFd, probe.constData(), fromFd, second.constData(), 0) == 0)
        return true;
    if (HardLinksOff() || errno == EPERM || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK)
        errno = EOPNOTSUPP;
    return false;
}
} // namespace

void SetNoReplaceRenameOff(bool off)
{
    NoReplaceRenameOff() = off;
}

void SetHardLinksOff(bool off)
{
    HardLinksOff() = off;
}

bool CanMoveNoReplace(int fromFd, int toFd)
{
    const QByteArray probe = ".zevbprobe-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const bool can = CanMoveNoReplaceOnce(fromFd, toFd, probe, probe + "-moved");
    const int error = errno;
    ::unlinkat(fromFd, probe.constData(), 0);
    ::unlinkat(fromFd, (probe + "-moved").constData(), 0);
    errno = can ? 0 : error;
    return can;
}

void SetNoReplaceMoveHook(const std::function<void(int toFd, const QByteArray& toName)>& hook)
{
    NoReplaceMoveHook() = hook;
}

void SetLinkMadeHook(const std::function<void(int toFd, const QByteArray& toName)>& hook)
{
    LinkMadeHook() = hook;
}

namespace {
// Calls move with the file fromName held: some disks' programs (fusefat) stamp a renamed file
// with the time of the rename, and the moved file is given back the modified time it had. Only
// on a FUSE disk: elsewhere the kernel keeps it, and a write to the file meanwhile keeps its own.
template <typename Move>
bool KeepingModifiedTime(int fromFd, const QByteArray& fromName, Move move)
{
    struct statfs disk {};
    if (::fstatfs(fromFd, &disk) != 0 || disk.f_type != FUSE_SUPER_MAGIC)
        return move();
    const int held = ::openat(fromFd, fromName.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat before {};
    const bool file = held >= 0 && ::fstat(held, &before) == 0 && S_ISREG(before.st_mode);
    const bool moved = move();
    const int error = errno;
    struct stat after {};
    if (moved && file && ::fstat(held, &after) == 0
        && (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        (void)SetTimesOn(held, times);
    }
    if (held >= 0)
        ::close(held);
    errno = moved ? 0 : error;
    return moved;
}

// Opens the folders of two paths as named, and calls move with them and the leaves.
template <typename Move>
bool MovePaths(const QByteArray& fromPath, const QByteArray& toPath, Move move)
{
    const auto split = [](const QByteArray& path, QByteArray& leaf) {
        const qsizetype cut = path.lastIndexOf('/');
        leaf = path.mid(cut + 1);
        const QByteArray folder = cut < 0 ? QByteArray(".") : cut == 0 ? QByteArray("/") : path.left(cut);
        // A folder one may write in but not list is still one to move in.
        return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    };
    QByteArray fromLeaf, toLeaf;
    const int fromFd = split(fromPath, fromLeaf);
    const int toFd = fromFd < 0 ? -1 : split(toPath, toLeaf);
    const bool moved = toFd >= 0 && !fromLeaf.isEmpty() && !toLeaf.isEmpty() && move(fromFd, fromLeaf, toFd, toLeaf);
    const int error = errno;
    if (toFd >= 0)
        ::close(toFd);
    if (fromFd >= 0)
        ::close(fromFd);
    errno = moved ? 0 : error;
    return moved;
}
} // namespace

bool MoveNoReplace(int fromFd, const QByteArray& fromName, int toFd, const QByteArray& toName)
{
    return KeepingModifiedTime(fromFd, fromName, [&] {
        if (MoveNoReplaceOnce(fromFd, fromName, toFd, toName))
            return true;
        // Both names one file: a run stopped between the link and the old name's removal. The
        // move is finished; nothing else is at the new name.
        const int error = errno;
        if (error == EEXIST && SameFileAt(fromFd, fromName, toFd, toName))
            return ::unlinkat(fromFd, fromName.constData(), 0) == 0;
        errno = error;
        return false;
    });
}

bool MoveNoReplace(const QByteArray& fromPath, const QByteArray& toPath)
{
    return MovePaths(fromPath, toPath, [](int fromFd, const QByteArray& from, int toFd, const QByteArray& to) {
        return MoveNoReplace(fromFd, from, toFd, to);
    });
}

bool MoveOver(int fromFd, const QByteArray& fromName, int toFd, const QByteArray& toName)
{
    return KeepingModifiedTime(fromFd, fromName, [&] {
        return ::renameat(fromFd, fromName.constData(), toFd, toName.constData()) == 0;
    });
}

bool MoveOver(const QByteArray& fromPath, const QByteArray& toPath)
{
    return MovePaths(fromPath, toPath, [](int fromFd, const QByteArray& from, int toFd, const QByteArray& to) {
        return MoveOver(fromFd, from, toFd, to);
    });
}

bool RemoveFolderIfSame(int parentFd, const QByteArray& name, const FileIdentity& identity)
{
    struct stat st;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || (identity.IsSet() && !identity.Is(st))) {
        errno = ESTALE;
        return false;
    }
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0;
}

namespace {
bool RemoveHeld(int parentFd, const QByteArray& name, THeldFolder& folder, bool tree)
{
    struct stat held;
    if (!folder.IsHeld() || ::fstat(folder.Fd(), &held) != 0) {
        folder.Close();
        errno = EBADF;
        return false;
    }
    int firstErr = 0;
    if (tree)
        EmptyFolderAt(folder.Fd(), true, firstErr);
    else
        RemoveFilesIn(folder);
    // Compared while still held: a disk may number a folder anew once it is let go of.
    const bool removed = RemoveFolderIfSame(parentFd, name, FileIdentity::Of(held));
    const int error = errno;
    folder.Close();
    errno = removed ? 0 : error;
    return removed;
}
} // namespace

bool RemoveHeldFolder(int parentFd, const QByteArray& name, THeldFolder& folder)
{
    return RemoveHeld(parentFd, name, folder, false);
}

bool RemoveHeldTree(int parentFd, const QByteArray& name, THeldFolder& folder)
{
    return RemoveHeld(parentFd, name, folder, true);
}

bool RemoveFileIfSame(int parentFd, const QByteArray& name, const FileIdentity& identity)
{
    struct stat st;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || !identity.Is(st)) {
        errno = ESTALE;
        return false;
    }
    return ::unlinkat(parentFd, name.constData(), 0) == 0;
}

bool RemoveFileBelow(int dirFd, const QByteArray& relative, const FileIdentity& identity, TRecordedKind kind)
{
    QList<QByteArray> steps;
    for (const QByteArray& step : relative.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..") {
            errno = EINVAL;
            return false;
        }
        steps << step;
    }
    if (dirFd < 0 || steps.isEmpty()) {
        errno = dirFd < 0 ? EBADF : EINVAL;
        return false;
    }
    const QByteArray name = steps.takeLast();
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (const QByteArray& step : std::as_const(steps)) {
        if (fd < 0)
            return false;
        const int next = OpenFolderNoFollow(fd, step);
        CloseKeepingErrno(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Refused(fd, errno);
    if (S_ISDIR(st.st_mode))
        return Refused(fd, EISDIR);
    const bool kindTaken = S_ISREG(st.st_mode) || (kind == TRecordedKind::FileOrLink && S_ISLNK(st.st_mode));
    if (identity.IsSet() && (!kindTaken || !identity.Is(st)))
        return Refused(fd, ESTALE);
    const bool removed = ::unlinkat(fd, name.constData(), 0) == 0;
    CloseKeepingErrno(fd);
    return removed;
}

bool IsBelowHeldFolder(const QString& posixPath)
{
    static const QString prefix = QStringLiteral("/proc/self/fd/");
    if (!posixPath.startsWith(prefix))
        return false;
    const qsizetype slash = posixPath.indexOf(QLatin1Char('/'), prefix.size());
    return slash > prefix.size() && slash + 1 < posixPath.size();
}

int OpenNamedInHeld(const QString& posixPath, int flags, mode_t mode)
{
    if (!IsBelowHeldFolder(posixPath))
        return ::open(QFile::encodeName(posixPath).constData(), flags | O_CLOEXEC, mode);
    // The held descriptor itself, then each name below it with no link followed.
    static const QByteArray prefix("/proc/self/fd/");
    const QByteArray raw = QFile::encodeName(posixPath);
    const qsizetype slash = raw.indexOf('/', prefix.size());
    bool number = false;
    const int held = raw.mid(prefix.size(), slash - prefix.size()).toInt(&number);
    const QByteArray below = raw.mid(slash + 1);
    const qsizetype last = below.lastIndexOf('/');
    const QByteArray name = below.mid(last + 1);
    if (!number || held < 0 || name.isEmpty() || name == "." || name == "..") {
        errno = ENOENT;
        return -1;
    }
    const int folder = last < 0 ? held : OpenFolderBeneath(held, below.left(last));
    if (folder < 0)
        return -1;
    const int fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (folder != held)
        CloseKeepingErrno(folder);
    return fd;
}

bool RemoveHeldFile(const QString& posixPath, const FileIdentity& identity, TRecordedKind kind)
{
    static const QByteArray prefix("/proc/self/fd/");
    const QByteArray raw = QFile::encodeName(posixPath);
    const qsizetype slash = raw.indexOf('/', prefix.size());
    bool number = false;
    const int fd = raw.startsWith(prefix) && slash > prefix.size() ? raw.mid(prefix.size(), slash - prefix.size()).toInt(&number)
                                                                   : -1;
    struct stat st;
    if (!number || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    return RemoveFileBelow(fd, raw.mid(slash + 1), identity, kind);
}

namespace {
// The folder of posixPath (reached from "/" under the link rule) and the last name; -1 when it
// cannot be reached.
int OpenFolderOf(const QString& posixPath, QByteArray& name)
{
    QByteArray raw = QFile::encodeName(posixPath);
    while (raw.size() > 1 && raw.endsWith('/'))
        raw.chop(1);
    const qsizetype slash = raw.lastIndexOf('/');
    if (raw.isEmpty() || slash < 0 || slash + 1 == raw.size()) {
        errno = ENOENT;
        return -1;
    }
    name = raw.mid(slash + 1);
    return OpenJobFolder(QFile::decodeName(slash == 0 ? QByteArray("/") : raw.left(slash)), false, true);
}

// Opens name of dirFd for writing when it is the regular file identity names (adding the owner's
// write bit where it is missing); -1 with errno.
int OpenListedForWriting(int dirFd, const QByteArray& name, const FileIdentity& identity)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(dirFd, name.constData(), O_WRONLY | flags);
    if (fd < 0 && errno == EACCES) {
        const int readable = ::openat(dirFd, name.constData(), O_RDONLY | flags);
        struct stat st;
        if (readable < 0 || ::fstat(readable, &st) != 0 || !identity.Is(st) || !S_ISREG(st.st_mode))
            return Failed(readable, readable < 0 ? errno : ESTALE);
        const bool changed = SetModeOn(readable, (st.st_mode & 07777) | S_IWUSR);
        CloseKeepingErrno(readable);
        if (!changed)
            return -1;
        fd = ::openat(dirFd, name.constData(), O_WRONLY | flags);
    }
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return Failed(fd, errno);
    if (!S_ISREG(st.st_mode) || (identity.IsSet() && !identity.Is(st)))
        return Failed(fd, ESTALE);
    return fd;
}
} // namespace

bool RemoveJobFile(const QString& posixPath, const FileIdentity& identity)
{
    if (RemoveHeldFile(posixPath, identity))
        return true;
    if (errno != EXDEV)
        return false;
    QByteArray name;
    const int dirFd = OpenFolderOf(posixPath, name);
    if (dirFd < 0)
        return false;
    const bool removed = RemoveFileBelow(dirFd, name, identity);
    CloseKeepingErrno(dirFd);
    return removed;
}

bool RemoveListedFile(const QString& posixPath, const FileIdentity& identity, const QByteArray& passBytes,
                      const FileIdentity& folder)
{
    QByteArray name;
    const int dirFd = OpenFolderOf(posixPath, name);
    if (dirFd < 0)
        return false;
    struct stat st;
    // A folder exchanged for another (or for a link to one) since the scan: nothing of it goes.
    if (folder.IsSet() && (::fstat(dirFd, &st) != 0 || !folder.Is(st))) {
        ::close(dirFd);
        errno = ESTALE;
        return false;
    }
    bool ok = ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    if (ok && S_ISREG(st.st_mode)) {
        if (identity.IsSet() && !identity.Is(st)) {
            errno = ESTALE;
            ok = false;
        } else if (!passBytes.isEmpty() && st.st_size > 0) {
            const int fd = OpenListedForWriting(dirFd, name, identity.IsSet() ? identity : FileIdentity::Of(st));
            ok = fd >= 0 && OverwriteOpenFile(fd, passBytes);
            CloseKeepingErrno(fd);
        }
        ok = ok && RemoveFileIfSame(dirFd, name, FileIdentity::Of(st));
    } else if (ok) {
        // A link (or another entry that is no folder) goes as itself.
        ok = ::unlinkat(dirFd, name.constData(), 0) == 0;
    }
    CloseKeepingErrno(dirFd);
    return ok;
}

bool RemoveListedFolder(const QString& posixPath, const FileIdentity& identity)
{
    QByteArray name;
    const int dirFd = OpenFolderOf(posixPath, name);
    if (dirFd < 0)
        return false;
    const bool ok = RemoveFolderIfSame(dirFd, name, identity);
    CloseKeepingErrno(dirFd);
    return ok;
}

bool IsReadOnlyIn(int dirFd, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
           && !(st.st_mode & S_IWUSR);
}

bool ClearReadOnlyIn(int dirFd, const QByteArray& name)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return Refused(fd, errno);
    if (!S_ISREG(st.st_mode))
        return Refused(fd, EINVAL);
    const bool ok = SetModeOn(fd, (st.st_mode & 07777) | S_IWUSR);
    CloseKeepingErrno(fd);
    return ok;
}

// ---- files a backup reads

namespace {

// The links on a way: each one's owner, as OwnerOf gives it, and its disk.
struct TLinkOwner {
    uid_t Owner;
    dev_t Device;
};
using TOwners = QVarLengthArray<TLinkOwner, 4>;

int WalkLinkText(int dirFd, const QByteArray& text, int& linksLeft, TOwners& owners);

// The object name of dirFd leads to (O_PATH): itself, or for a link what its text leads to, the
// link read from itself and its owner noted.
int StepInto(int dirFd, const QByteArray& name, int& linksLeft, TOwners& owners)
{
    const int fd = ::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return Failed(fd, errno);
    if (!S_ISLNK(st.st_mode))
        return fd;
    if (--linksLeft < 0)
        return Failed(fd, ELOOP);
    owners.append({LinkOwnerOf(dirFd, st), st.st_dev});
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", text, sizeof text);
    ::close(fd);
    if (n <= 0 || size_t(n) >= sizeof text) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    return WalkLinkText(dirFd, QByteArray(text, int(n)), linksLeft, owners);
}

// Follows a link's text from the folder dirFd that holds the link, one step at a time.
int WalkLinkText(int dirFd, const QByteArray& text, int& linksLeft, TOwners& owners)
{
    int fd = text.startsWith('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    QList<QByteArray> steps;
    for (const QByteArray& step : text.split('/'))
        if (!step.isEmpty() && step != ".")
            steps << step;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QByteArray& step = steps.at(i);
        const int next = step == ".." ? ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                      : StepInto(fd, step, linksLeft, owners);
        CloseKeepingErrno(fd);
        fd = next;
        if (fd < 0)
            return -1;
        struct stat st;
        if (i + 1 < steps.size() && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)))
            return Failed(fd, ENOTDIR);
    }
    return fd;
}

TSourceKind KindOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return TSourceKind::File;
    if (S_ISDIR(st.st_mode))
        return TSourceKind::Folder;
    return TSourceKind::Special;
}

} // namespace

TSourceKind LookAtBackupSource(int dirFd, const QByteArray& name, const QByteArray& posixPath, TBackupSource& source,
                               struct stat& st)
{
    source = {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TSourceKind::Missing;
    if (!S_ISLNK(st.st_mode)) {
        source.OpenPath = posixPath;
        source.Identity = FileIdentity::Of(st);
        return KindOf(st);
    }
    if (!HasFdPaths())
        return TSourceKind::Unresolved;
    TOwners owners;
    int linksLeft = 40;
    const int fd = StepInto(dirFd, name, linksLeft, owners);
    struct stat target;
    if (fd < 0 || ::fstat(fd, &target) != 0) {
        CloseKeepingErrno(fd);
        return TSourceKind::Missing;
    }
    const TSourceKind kind = KindOf(target);
    if (kind != TSourceKind::File) {
        ::close(fd);
        st = target;
        return kind;
    }
    const uid_t targetOwner = OwnerOf(fd, target);
    for (const TLinkOwner& link : owners)
        if (!LinkFollowed(link.Owner, link.Device, targetOwner, target.st_dev)) {
            ::close(fd);
            return TSourceKind::ForeignLink;
        }
    // The file's path as the kernel reached it: the name it is opened by, and checked, at read.
    char proc[64], resolved[PATH_MAX];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(proc, resolved, sizeof resolved);
    ::close(fd);
    if (n <= 0 || size_t(n) >= sizeof resolved || resolved[0] != '/')
        return TSourceKind::Unresolved;
    st = target;
    source.OpenPath = QByteArray(resolved, int(n));
    source.Identity = FileIdentity::Of(target);
    return TSourceKind::File;
}

TSourceKind LookAtBackupSource(const QString& posixPath, TBackupSource& source, struct stat& st)
{
    source = {};
    QByteArray raw = QFile::encodeName(posixPath);
    while (raw.size() > 1 && raw.endsWith('/'))
        raw.chop(1);
    const qsizetype slash = raw.lastIndexOf('/');
    if (raw.isEmpty() || slash < 0)
        return TSourceKind::Missing;
    const QByteArray folder = slash == 0 ? QByteArray("/") : raw.left(slash);
    const int dirFd = OpenJobFolder(QFile::decodeName(folder), false, true);
    if (dirFd < 0)
        return errno == ELOOP ? TSourceKind::ForeignLink : TSourceKind::Missing;
    const TSourceKind kind = LookAtBackupSource(dirFd, raw.mid(slash + 1), raw, source, st);
    ::close(dirFd);
    return kind;
}

namespace {

// OpenBackupSource of the file at the source's open path, without reading it again.
int OpenListed(const TBackupSource& source)
{
    if (source.OpenPath.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    struct stat st;
    if (HasFdPaths()) {
        // What the path leads to is looked at first, and only a regular file of the identity
        // listed is opened for reading (through the descriptor looked at).
        const int at = ::open(source.OpenPath.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (at < 0)
            return -1;
        if (::fstat(at, &st) != 0)
            return Failed(at, errno);
        if (!S_ISREG(st.st_mode))
            return Failed(at, S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
        if (source.Identity.IsSet() && !source.Identity.Is(st))
            return Failed(at, ESTALE);
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", at);
        const int fd = ::open(proc, O_RDONLY | O_NOCTTY | O_CLOEXEC);
        CloseKeepingErrno(at);
        return fd;
    }
    const int fd = ::open(source.OpenPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0)
        return Failed(fd, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(fd, EINVAL);
    if (source.Identity.IsSet() && !source.Identity.Is(st))
        return Failed(fd, ESTALE);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The file the listed name leads to now, judged as the scan judges a name, in the folder the scan
// listed it in (else ESTALE); -1 with errno.
int OpenSavedAgain(const TBackupSource& listed)
{
    const qsizetype slash = listed.ListedPath.lastIndexOf('/');
    if (slash < 0 || slash + 1 == listed.ListedPath.size()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray folder = slash == 0 ? QByteArray("/") : listed.ListedPath.left(slash);
    const int dirFd = OpenJobFolder(QFile::decodeName(folder), false, true);
    struct stat st;
    if (dirFd < 0 || ::fstat(dirFd, &st) != 0)
        return Failed(dirFd, errno);
    if (!listed.Folder.Is(st))
        return Failed(dirFd, ESTALE);
    TBackupSource now;
    const TSourceKind kind = LookAtBackupSource(dirFd, listed.ListedPath.mid(slash + 1), listed.ListedPath, now, st);
    ::close(dirFd);
    switch (kind) {
    case TSourceKind::File: return OpenListed(now);
    case TSourceKind::Missing: errno = ENOENT; break;
    case TSourceKind::ForeignLink: errno = EPERM; break;
    case TSourceKind::Unresolved: errno = ELOOP; break;
    default: errno = EINVAL; break;
    }
    return -1;
}

} // namespace

int OpenBackupSource(const TBackupSource& source)
{
    const int fd = OpenListed(source);
    if (fd >= 0 || !source.Folder.IsSet() || source.ListedPath.isEmpty()
        || (errno != ESTALE && errno != ELOOP && errno != ENOENT))
        return fd;
    return OpenSavedAgain(source);
}

bool IsNoBackupSource(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EISDIR || error == EINVAL || error == ELOOP || error == EPERM || error == ESTALE;
}

int OpenBackupFile(const QString& name, const QString& posixPath, const TBackupSourceLookup& lookup)
{
    TBackupSource source;
    if (lookup && lookup(name, source))
        return OpenBackupSource(source);
    struct stat st;
    switch (LookAtBackupSource(posixPath, source, st)) {
    case TSourceKind::File: return OpenBackupSource(source);
    case TSourceKind::Missing: errno = ENOENT; break;
    case TSourceKind::Folder: errno = EISDIR; break;
    case TSourceKind::Special: errno = EINVAL; break;
    case TSourceKind::ForeignLink: errno = EPERM; break;
    case TSourceKind::Unresolved: errno = ELOOP; break;
    }
    return -1;
}

} // namespace zevb::platform
