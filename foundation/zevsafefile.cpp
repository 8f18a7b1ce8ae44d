#include "zevsafefile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TZEVSafeFile::TZEVSafeFile(const QString& target, unsigned mode) : FTarget(target), FMode(mode) {}

TZEVSafeFile::~TZEVSafeFile()
{
    Discard();
}

void TZEVSafeFile::SetError(const char* what)
{
    FFailed = true;
    FError = QStringLiteral("%1: %2 (%3)").arg(QString::fromLatin1(what), FTarget, QString::fromLocal8Bit(strerror(errno)));
}

bool TZEVSafeFile::Open()
{
    Discard();
    FFailed = false;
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
    if (fchmod(FFd, FMode) != 0) {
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
        SetError("Cannot write file");
        Discard();
        return false;
    }
    if (::close(FFd) != 0) {
        FFd = -1;
        SetError("Cannot write file");
        Discard();
        return false;
    }
    FFd = -1;
    const QByteArray target = QFile::encodeName(FTarget);
    if (::rename(FTempPath.constData(), target.constData()) != 0) {
        SetError("Cannot replace file");
        Discard();
        return false;
    }
    FTempPath.clear();
    const QByteArray folder = QFile::encodeName(QFileInfo(FTarget).absolutePath());
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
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

bool TZEVSafeFile::WriteFile(const QString& target, const QByteArray& data, unsigned mode, QString* error)
{
    TZEVSafeFile f(target, mode);
    const bool ok = f.Open() && f.Write(data.constData(), data.size()) && f.Commit();
    if (!ok && error)
        *error = f.ErrorText();
    return ok;
}
