/*
 * Judges whether a recorded device and inode may be compared with a file found later, and makes a
 * checksum that does not depend on them. The file system type decides whether inode numbers last;
 * a failed query counts as "do not last", so the numbers are then left out of the comparison.
 */
#include "platform/recordedidentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zevb::platform {

namespace {

bool NumbersLast(const struct statfs& fs)
{
    switch (fs.f_type) {
    case FUSE_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC: return false;
    default: return true;
    }
}

} // namespace

bool InodeNumbersLast(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && NumbersLast(fs);
}

bool InodeNumbersLastAt(const QByteArray& path)
{
    struct statfs fs;
    return ::statfs(path.constData(), &fs) == 0 && NumbersLast(fs);
}

// True means only "not ruled out". With recorded inode 7 on the same lasting device, a file with
// inode 9 gives false; on another device it gives true.
bool MayBeRecorded(const struct stat& st, const FileIdentity& recorded, bool numbersLast)
{
    return !numbersLast || uint64_t(st.st_dev) != recorded.Device || uint64_t(st.st_ino) == recorded.Inode;
}

FileIdentity CheckableIdentity(int dirFd, const FileIdentity& recorded)
{
    struct stat st;
    if (::fstat(dirFd, &st) != 0 || uint64_t(st.st_dev) != recorded.Device || !InodeNumbersLast(dirFd))
        return {};
    return recorded;
}

QByteArray EndsChecksum(int fd)
{
    constexpr qint64 kEnd = 65536;
    struct stat st;
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return {};
    const qint64 size = qint64(st.st_size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(size));
    // The first bytes, then the last ones not read yet.
    for (const qint64 from : {qint64(0), qMax(kEnd, size - kEnd)}) {
        const qint64 count = qMin(size, from + kEnd) - from;
        if (count <= 0)
            continue;
        const QByteArray data = file.seek(from) ? file.read(count) : QByteArray();
        if (data.size() != count)
            return {};
        hash.addData(data);
    }
    return hash.result().toHex();
}

} // namespace zevb::platform
