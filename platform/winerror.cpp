/*
 * Translates between errno values and Windows error numbers with one table, kMap, read from its
 * top in both directions. WinErrorFromErrno searches it by errno, LastWinError does so for the
 * current errno, and SystemErrorMessage searches it by Windows number to borrow the text of the
 * matching errno. Several errno values share a number, so a round trip can change the error: EPERM
 * becomes 5, whose text is that of EACCES.
 */
#include "winerror.h"

#include <cerrno>
#include <cstring>

namespace zevb::platform {

namespace {
// One row of kMap. Either field may recur in other rows: EEXIST gives 183, yet 80 also has a row
// with EEXIST, so both numbers read as the same text.
struct Pair {
    int err;
    int win;
};
// First match wins in both directions, so the usual errno of each Windows number comes first.
constexpr Pair kMap[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EREMOTE, ERROR_ACCESS_DENIED}, // a disk another account mounted (MayWriteOnDiskOf)
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ENODEV, ERROR_INVALID_DRIVE},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENOMEDIUM, ERROR_NOT_READY},
    {EIO, ERROR_IO_DEVICE},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EDEADLK, ERROR_LOCK_VIOLATION},
    {EFBIG, ERROR_HANDLE_DISK_FULL},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EHOSTUNREACH, ERROR_BAD_NETPATH},
    {ENETUNREACH, ERROR_BAD_NETPATH},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EILSEQ, ERROR_INVALID_NAME},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {EEXIST, ERROR_FILE_EXISTS},
    {EROFS, ERROR_WRITE_FAULT},
    {EIO, ERROR_READ_FAULT},
    {ENXIO, ERROR_BAD_NET_NAME},
    {ENOTDIR, ERROR_DIRECTORY},
    {ENOEXEC, 193}, // ERROR_BAD_EXE_FORMAT: not a program this system can start
    // A network disk's connection lost (sshfs, NFS, SMB): each errno keeps its own text.
    {ENOTCONN, ERROR_NETNAME_DELETED},
    {ESTALE, ERROR_UNEXP_NET_ERR},
    {ECONNABORTED, ERROR_CONNECTION_ABORTED},
};
} // namespace

int WinErrorFromErrno(int err)
{
    for (const Pair& p : kMap)
        if (p.err == err)
            return p.win;
    // No row holds this number, so SystemErrorMessage answers it with "Unknown error 1."; 0 comes
    // back only for errno 0.
    return ERROR_INVALID_FUNCTION;
}

int LastWinError()
{
    // Must be called right after the failing call, before another library call can change errno.
    return WinErrorFromErrno(errno);
}

QString SystemErrorMessage(int winError)
{
    for (const Pair& p : kMap) {
        if (p.win != winError)
            continue;
        // Success has a fixed text here instead of the one strerror gives for 0.
        if (p.err == 0)
            return QStringLiteral("The operation completed successfully.");
        QString text = QString::fromLocal8Bit(std::strerror(p.err));
        // Indexing the first character needs a text that is not empty.
        if (!text.isEmpty())
            text[0] = text[0].toUpper();
        if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
        return text;
    }
    // Reached by numbers that have a name in the header but no row in kMap, such as 18, as well as
    // by unknown ones.
    return QStringLiteral("Unknown error %1.").arg(winError);
}

} // namespace zevb::platform
