#pragma once

#include <QByteArray>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace zevb::platform {

// Whether the disk of fd (any descriptor, O_PATH too) gives what is on it the owners and modes
// its mount or server chooses (NTFS, exFAT, FAT, CIFS, a FUSE or NFS share), not those of the
// account that made it or those the program sets.
bool OwnersFromMount(int fd);

// Whether the modes the disk of fd shows are its mount's, not its files' own: FAT, exFAT and
// NTFS (in the kernel, or a FUSE program over a device or an image, a mapping of modes not told
// apart), CIFS, and any other FUSE disk without default_permissions (an sshfs share). NFS and
// the disks of the system keep modes.
bool ModesFromMount(int fd);

// The mode bits a copy gives the file or folder it writes into the folder dirFd from a source
// with the mode bits sourceMode on the disk of sourceFd: the source's, unless modes its mount
// made would be carried onto a disk that keeps modes; then those of the file the copy replaces
// (replaced, or nullptr for a new one), else 0666 for a file and 0777 for a folder, less the
// user's umask, and from sshfs (whose server keeps modes) less what the source is closed to for
// its group or others. carried (optional) tells whether the source's were taken.
mode_t ModeOfCopy(int sourceFd, mode_t sourceMode, int dirFd, const struct stat* replaced, bool folder,
                  bool* carried = nullptr);

// The one way the programs set a mode, an owner or times on what they write. Where the disk
// cannot hold them (ENOSYS, ENOTSUP, or EPERM on a disk whose owners and modes come from its
// mount) nothing is set and the call succeeds: the file is then as open, and owned as, the
// mount makes it, and dated as the disk dates it (exfat-fuse keeps times, but takes them only
// from the owner it shows): what records a time reads it back. Any other failure (EPERM on a
// disk that keeps modes and owners, for one) is false with errno, as the system call gives it.
// fd may be an O_PATH descriptor; a link's mode is never set (ELOOP). A time given as
// UTIME_OMIT keeps the one the file has.
bool SetModeOn(int fd, mode_t mode);
bool SetOwnerOn(int fd, uid_t owner, gid_t group);
bool SetTimesOn(int fd, const struct timespec times[2]);

// The same on name in dirFd (AT_FDCWD and a path: the path), never through a link at name: a
// link's owner and times are the link's own.
bool SetModeAt(int dirFd, const QByteArray& name, mode_t mode);
bool SetOwnerAt(int dirFd, const QByteArray& name, uid_t owner, gid_t group);
bool SetTimesAt(int dirFd, const QByteArray& name, const struct timespec times[2]);

} // namespace zevb::platform
