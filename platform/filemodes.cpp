#include "filemodes.h"

#include "fileops.h"
#include "heldfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zevb::platform {

namespace {

// Whether a disk of the kind type gives its files the owners and modes of its mount by its kind
// alone.
bool KindGivesOwners(__fsword_t type)
{
    switch (type) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0x5346544e: // ntfs
    case 0x7366746e: // ntfs3
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC: return true;
    default: return false;
    }
}

} // namespace

bool OwnersFromMount(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0
           && (KindGivesOwners(fs.f_type) || fs.f_type == FUSE_SUPER_MAGIC || fs.f_type == NFS_SUPER_MAGIC);
}

bool ModesFromMount(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return false;
    if (fs.f_type == FUSE_SUPER_MAGIC)
        return KeepsNoOwners(fd) || !MountOf(fd).Options.contains("default_permissions");
    return KindGivesOwners(fs.f_type);
}

mode_t ModeOfCopy(int sourceFd, mode_t sourceMode, int dirFd, const struct stat* replaced, bool folder, bool* carried)
{
    const bool carry = !ModesFromMount(sourceFd) || ModesFromMount(dirFd);
    if (carried)
        *carried = carry;
    if (carry)
        return sourceMode & 07777;
    if (replaced && (folder ? S_ISDIR(replaced->st_mode) : S_ISREG(replaced->st_mode)))
        return replaced->st_mode & 07777;
    const mode_t mode = (folder ? 0777 : 0666) & ~UserUmask();
    // sshfs shows its server's modes: a copy is never more open to others than the server keeps
    // the source (its owner may still read and write it).
    struct statfs fs;
    if (::fstatfs(sourceFd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC
        && MountOf(sourceFd).Type.startsWith(QLatin1String("fuse.sshfs")))
        return mode & ((sourceMode & 0777) | (folder ? 0700 : 0600));
    return mode;
}

namespace {

// Whether a call on the object fd that failed with err failed only because its disk cannot hold
// what was set; errno kept.
bool CannotHold(int fd, int err)
{
    if (err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP)
        return true;
    return err == EPERM && OwnersFromMount(fd);
}

bool Done(int fd, int result)
{
    if (result == 0)
        return true;
    const int err = errno;
    const bool ignored = CannotHold(fd, err);
    errno = err;
    return ignored;
}

// Closes fd, errno kept; ok.
bool Closed(int fd, bool ok)
{
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Calls set on the object name of dirFd is, not followed when a link.
template <typename Set>
bool AtObject(int dirFd, const QByteArray& name, Set set)
{
    const int fd = ::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && Closed(fd, set(fd));
}

} // namespace

bool SetModeOn(int fd, mode_t mode)
{
    if (::fchmod(fd, mode) == 0)
        return true;
    if (errno != EBADF)
        return Done(fd, -1);
    // An O_PATH descriptor takes no fchmod; its name in /proc does, and names this object (a
    // link's mode is never set: that would be its target's).
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return Done(fd, ::fchmodat(AT_FDCWD, self.constData(), mode, 0));
}

bool SetOwnerOn(int fd, uid_t owner, gid_t group)
{
    return Done(fd, ::fchownat(fd, "", owner, group, AT_EMPTY_PATH));
}

bool SetTimesOn(int fd, const struct timespec given[2])
{
    // An omitted time is given as it is: some disks' programs (fusefat, exfat-fuse) ignore a
    // change that leaves one out.
    if (given[0].tv_nsec == UTIME_OMIT && given[1].tv_nsec == UTIME_OMIT)
        return true;
    // Beside UTIME_NOW it stays omitted: an explicit time would need the file's owner.
    struct timespec times[2] = {given[0], given[1]};
    struct stat st;
    const bool explicitBeside = given[0].tv_nsec != UTIME_NOW && given[1].tv_nsec != UTIME_NOW;
    if (explicitBeside && (times[0].tv_nsec == UTIME_OMIT || times[1].tv_nsec == UTIME_OMIT) && ::fstat(fd, &st) == 0) {
        if (times[0].tv_nsec == UTIME_OMIT)
            times[0] = st.st_atim;
        if (times[1].tv_nsec == UTIME_OMIT)
            times[1] = st.st_mtim;
    }
    if (::futimens(fd, times) == 0)
        return true;
    if (errno != EBADF)
        return Done(fd, -1);
    return Done(fd, ::utimensat(fd, "", times, AT_EMPTY_PATH));
}

bool SetModeAt(int dirFd, const QByteArray& name, mode_t mode)
{
    return AtObject(dirFd, name, [mode](int fd) { return SetModeOn(fd, mode); });
}

bool SetOwnerAt(int dirFd, const QByteArray& name, uid_t owner, gid_t group)
{
    return AtObject(dirFd, name, [owner, group](int fd) { return SetOwnerOn(fd, owner, group); });
}

bool SetTimesAt(int dirFd, const QByteArray& name, const struct timespec times[2])
{
    return AtObject(dirFd, name, [times](int fd) { return SetTimesOn(fd, times); });
}

} // namespace zevb::platform
