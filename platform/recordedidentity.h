// What tells a file a run wrote from another in a later run. A device and inode number name a
// file only while its disk stays mounted as it was and keeps the numbers: FUSE disks (sshfs hands
// node ids out again on every mount, exfat-fuse renumbers a file the kernel dropped) and the
// kernel's FAT, exFAT and SMB give numbers out as files are met, and a re-plugged or re-attached
// disk gets another device. A recorded device and inode are therefore only an extra check, made
// while the file lies on that very device of a disk that keeps its numbers; the rest of what
// names the file (its name and place, size, modified time, a checksum) survives a remount.
#pragma once
#include "platform/heldfolder.h"

#include <QByteArray>

struct stat;

namespace zevb::platform {

// Whether the disk of fd keeps a file's inode number for as long as the file lives.
bool InodeNumbersLast(int fd);
// The same for the disk path lies on (its links followed).
bool InodeNumbersLastAt(const QByteArray& path);
// Whether st may be the object recorded as identity on a disk that keeps its inode numbers
// (numbersLast) or not: the numbers are compared only on the recorded device of such a disk.
bool MayBeRecorded(const struct stat& st, const FileIdentity& recorded, bool numbersLast);
// The identity to hold an entry of the folder dirFd to: as recorded while it can be compared
// there, else unset (none compared).
FileIdentity CheckableIdentity(int dirFd, const FileIdentity& recorded);
// A checksum of the regular file fd (its size, its first and its last 64 KiB), read through fd
// (its offset moves); empty when it cannot be read.
QByteArray EndsChecksum(int fd);

} // namespace zevb::platform
