#include "zevsafefile.h"

#include "platform/fileops.h"
#include "platform/filemodes.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
mode_t CurrentUmask()
{
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}
} // namespace

TZEVSafeFile::TZEVSafeFile(const QString& target, int mode)
    : FTarget(target)
    , FMode(mode)
{
}

TZEVSafeFile::~TZEVSafeFile()
{
    Discard();
}

void TZEVSafeFile::SetError(const char* what)
{
    FFailed = true;
    FErrno = errno;
    FError = QStringLiteral("%1: %2 (%3)").arg(QString::fromLatin1(what), FTarget, QString::fromLocal8Bit(strerror(errno)));
}

bool TZEVSafeFile::Open()
{
    Discard();
    FFailed = false;
    FErrno = 0;
    FError.clear();
    const QFileInfo fi(FTarget);
    if (FTarget.isEmpty() || fi.fileName().isEmpty()) {
        errno = EINVAL;
        SetError("Invalid file name");
        return false;
    }
    FTempPath = QFile::encodeName(fi.absolutePath() + QLatin1String("/.") + fi.fileName() + QLatin1String(".XXXXXX"));
    FFd = mkostemp(FTempPath.data(), O_CLOEXEC);
    if (FFd < 0) {
        FTempPath.clear();
        SetError("Cannot create file");
        return false;
    }
    mode_t mode = FMode != KeepMode ? mode_t(FMode) : 0666 & ~CurrentUmask();
    struct stat st {};
    if (::lstat(QFile::encodeName(FTarget).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The replacement belongs to whom the old file belonged, as far as this process may
        // give it away (root may; an owner may pass a file to a group it is in). Ownership
        // first: a change of owner clears the set-id bits.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            && !zevb::platform::SetOwnerOn(FFd, st.st_uid, st.st_gid))
            (void)zevb::platform::SetOwnerOn(FFd, uid_t(-1), st.st_gid);
        // A chosen mode (0600 for files that hold secrets) never opens the file wider than it was.
        mode = FMode != KeepMode ? mode_t(FMode) & st.st_mode & 07777 : st.st_mode & 07777;
    }
    // On a disk whose modes come from its mount (FAT, exFAT, NTFS, CIFS) a chosen 0600 is not
    // kept: the file is as private as the mount makes it.
    if (!zevb::platform::SetModeOn(FFd, mode)) {
        SetError("Cannot create file");
        Discard();
        return false;
    }
    return true;
}

bool TZEVSafeFile::Write(const char* data, int64_t size)
{
    if (FFd < 0 || FFailed)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(FFd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errno = zevb::platform::WriteFailureErrno(FFd, errno);
            SetError("Cannot write file");
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool TZEVSafeFile::Commit()
{
    if (FFd < 0 || FFailed)
        return false;
    if (::fsync(FFd) != 0) {
        errno = zevb::platform::WriteFailureErrno(FFd, errno);
        SetError("Cannot write file");
        Discard();
        return false;
    }
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) {
        errno = zevb::platform::WriteFailureErrnoAt(QString::fromLocal8Bit(FTempPath), errno);
        SetError("Cannot write file");
        Discard();
        return false;
    }
    if (::rename(FTempPath.constData(), QFile::encodeName(FTarget).constData()) != 0) {
        SetError("Cannot replace file");
        Discard();
        return false;
    }
    FTempPath.clear();
    zevb::platform::SyncFolder(QFileInfo(FTarget).absolutePath());
    return true;
}

void TZEVSafeFile::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTempPath.isEmpty()) {
        ::unlink(FTempPath.constData());
        FTempPath.clear();
    }
}

bool TZEVSafeFile::WriteFile(const QString& target, const QByteArray& data, int mode, QString* error)
{
    TZEVSafeFile f(target, mode);
    const bool ok = f.Open() && f.Write(data.constData(), data.size()) && f.Commit();
    if (!ok && error)
        *error = f.ErrorText();
    return ok;
}

int SaveFileAtomic(const QString& path, const QByteArray& data, bool privateFile)
{
    if (path.isEmpty())
        return ENOENT;
    TZEVSafeFile f(path, privateFile ? 0600 : TZEVSafeFile::KeepMode);
    if (f.Open() && f.Write(data.constData(), data.size()) && f.Commit())
        return 0;
    return f.ErrorNumber() ? f.ErrorNumber() : EIO;
}
