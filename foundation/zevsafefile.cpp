#include "zevsafefile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a new file beside the target with O_EXCL; -1 with errno on failure.
int CreateTemporary(const QByteArray& folder, const QByteArray& name, mode_t mode, QByteArray& tempPath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = folder + "/." + name + ".~" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int WriteAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

int SyncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    // Some file systems cannot flush a folder; that is no failure of the write.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        err = errno;
    ::close(fd);
    return err;
}

} // namespace

int SaveFileAtomic(const QString& path, const QByteArray& data, bool privateFile)
{
    if (path.isEmpty())
        return ENOENT;
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());

    QByteArray tempPath;
    const int fd = CreateTemporary(folder, name, privateFile ? 0600 : 0666, tempPath);
    if (fd < 0)
        return errno;

    int err = 0;
    struct stat st {};
    if (privateFile) {
        if (::fchmod(fd, 0600) != 0)
            err = errno;
    } else if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::fchmod(fd, st.st_mode & 07777) != 0)
            err = errno;
    }
    if (!err)
        err = WriteAll(fd, data);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(tempPath.constData(), target.constData()) != 0)
        err = errno;
    if (err) {
        ::unlink(tempPath.constData());
        return err;
    }
    return SyncFolder(folder);
}
