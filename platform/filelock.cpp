/*
 * Opens a file and puts a lock on the whole of it, keeping one descriptor that stands for both.
 * Lock opens and then hands over to Relock, which also serves later mode changes; Unlock closes
 * the descriptor. The two free functions only ask whether a reader would be refused and take no
 * lock.
 */
#include "filelock.h"

#include "filemodes.h"
#include "winerror.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::platform {

namespace {
struct flock WholeFile(short type)
{
    // Zeroed because open file description locks demand l_pid 0.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 reaches to the end of the file, however far it grows.
    fl.l_len = 0;
    return fl;
}
// A lock file made by root in another user's folder (the service saving a user's profile)
// belongs to the folder's owner, who must be able to open it later.
void GiveToFolderOwner(int fd, const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    struct stat dir;
    if (::stat(folder.constData(), &dir) == 0 && (dir.st_uid != ::geteuid() || dir.st_gid != ::getegid()))
        (void)SetOwnerOn(fd, dir.st_uid, dir.st_gid);
}
} // namespace

bool FileLock::Lock(const QString& posixPath, Mode mode, bool create, int* winError)
{
    Unlock();
    const QByteArray raw = QFile::encodeName(posixPath);
    int flags = (mode == Exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (create)
        flags = (flags & ~O_RDONLY) | O_RDWR;
    // O_EXCL tells a file made here from one already there, so only a new file changes owner.
    int fd = create && !raw.isEmpty() ? ::open(raw.constData(), flags | O_CREAT | O_EXCL, 0600) : -1;
    if (fd >= 0)
        GiveToFolderOwner(fd, raw);
    else if (!raw.isEmpty())
        fd = ::open(raw.constData(), flags | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        if (winError)
            *winError = WinErrorFromErrno(raw.isEmpty() ? ENOENT : errno);
        return false;
    }
    // Set before Relock, which works on FFd.
    FFd = fd;
    if (!Relock(mode, winError)) {
        Unlock();
        return false;
    }
    return true;
}

bool FileLock::Relock(Mode mode, int* winError)
{
    struct flock fl = WholeFile(mode == Exclusive ? F_WRLCK : F_RDLCK);
    if (FFd < 0 || ::fcntl(FFd, F_OFD_SETLK, &fl) != 0) {
        const int err = FFd < 0 ? EBADF : errno;
        if (winError)
            *winError = (err == EAGAIN || err == EACCES) ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err);
        return false;
    }
    return true;
}

void FileLock::Unlock()
{
    if (FFd >= 0)
        ::close(FFd); // closing the description drops its lock
    FFd = -1;
}

bool IsLockedAgainstReading(const QString& posixPath)
{
    const QByteArray raw = QFile::encodeName(posixPath);
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Closing this descriptor leaves locks held through other opens in place, unlike classic
    // per-process locks.
    const bool locked = IsLockedAgainstReading(fd);
    ::close(fd);
    return locked;
}

bool IsLockedAgainstReading(int fd)
{
    struct flock fl = WholeFile(F_RDLCK);
    // The kernel sets l_type to F_UNLCK when the lock could be placed; a failed query counts as
    // not locked.
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

} // namespace zevb::platform
