/*
 * Removes, moves and lists entries below folders the caller holds open as descriptors. Paths
 * passed in for removal or moving go through IsRelativePathBelow first, and those it refuses are
 * skipped. OpenStepsAt then walks to the parent folder one step at a time, and the last step is
 * acted on by name in that folder. A path that fails does not end the run, so the outcome shows
 * only in the count or list returned.
 */
#include "listedfiles.h"

#include "fileinfo.h"
#include "heldfolder.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::platform {

bool IsRelativePathBelow(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)) || path.contains(QLatin1Char('\\')))
        return false;
    // split keeps empty parts, so "/a", "a/" and "a//b" are all refused here.
    for (const QString& step : path.split(QLatin1Char('/')))
        if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String(".."))
            return false;
    return true;
}

int OpenStepsAt(int dirFd, const QStringList& steps, qsizetype count)
{
    // Works on a duplicate, because each round closes the descriptor it came from and dirFd must
    // stay open for the caller. A count of 0 returns just the duplicate, which the caller closes
    // like any other result.
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (qsizetype i = 0; fd >= 0 && i < count; ++i) {
        const int next = ::openat(fd, QFile::encodeName(steps.at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

int RemoveListedBelow(int dirFd, const QStringList& paths,
                      const std::function<bool(const QString& path, const struct stat& st)>& own)
{
    int removed = 0;
    QSet<QString> folders;
    // Paths of one folder come together once sorted: each folder is opened once for them.
    QStringList sorted = paths;
    sorted.sort();
    QString openFolder;
    int at = -1;
    for (const QString& path : std::as_const(sorted)) {
        if (!IsRelativePathBelow(path))
            continue;
        const QStringList steps = path.split(QLatin1Char('/'));
        const QString folder = steps.mid(0, steps.size() - 1).join(QLatin1Char('/'));
        // For a path without "/" the folder is empty, just like openFolder at the start; the test
        // for at < 0 is what makes the first open happen.
        if (at < 0 || folder != openFolder) {
            if (at >= 0)
                ::close(at);
            at = OpenStepsAt(dirFd, steps, steps.size() - 1);
            openFolder = folder;
        }
        if (at < 0)
            continue;
        // "a/b/c.txt" notes "a" and "a/b", even when the file itself is gone or own refuses it.
        for (qsizetype n = 1; n < steps.size(); ++n)
            folders.insert(steps.mid(0, n).join(QLatin1Char('/')));
        const QByteArray leaf = QFile::encodeName(steps.last());
        struct stat st {};
        // Without AT_REMOVEDIR unlinkat refuses a directory, so a folder stays even if own accepts
        // it.
        if (::fstatat(at, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && own(path, st)
            && ::unlinkat(at, leaf.constData(), 0) == 0)
            ++removed;
    }
    if (at >= 0)
        ::close(at);
    // The folders on the way, deepest first, each only when empty.
    QStringList order = folders.values();
    // "a/b" has one slash and "a" none, so "a/b" goes first; the other way round "a" would still
    // hold it and could not be removed.
    std::sort(order.begin(), order.end(), [](const QString& a, const QString& b) {
        const qsizetype da = a.count(QLatin1Char('/')), db = b.count(QLatin1Char('/'));
        return da != db ? da > db : a < b;
    });
    for (const QString& path : std::as_const(order)) {
        const QStringList steps = path.split(QLatin1Char('/'));
        const int parent = OpenStepsAt(dirFd, steps, steps.size() - 1);
        if (parent >= 0) {
            ::unlinkat(parent, QFile::encodeName(steps.last()).constData(), AT_REMOVEDIR);
            ::close(parent);
        }
    }
    return removed;
}

QStringList MoveEntriesBelow(int fromFd, int toFd, const QStringList& paths)
{
    QStringList moved;
    for (const QString& path : paths) {
        if (!IsRelativePathBelow(path))
            continue;
        const QStringList steps = path.split(QLatin1Char('/'));
        int to = ::fcntl(toFd, F_DUPFD_CLOEXEC, 0);
        for (qsizetype i = 0; to >= 0 && i + 1 < steps.size(); ++i) {
            const QByteArray step = QFile::encodeName(steps.at(i));
            int next = ::openat(to, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Only a missing step is created; a file or link at that name leaves next at -1 and
            // the path is skipped.
            if (next < 0 && errno == ENOENT) {
                struct stat source {};
                // The first i + 1 steps lead to the matching source folder: for "a/b/f" with i = 1
                // that is "a/b". Its mode is used, or 0700 when it cannot be read.
                const int from = OpenStepsAt(fromFd, steps, i + 1);
                const mode_t mode = from >= 0 && ::fstat(from, &source) == 0 ? source.st_mode & 07777 : 0700;
                if (from >= 0)
                    ::close(from);
                // EEXIST means the folder was made meanwhile; opening it still checks that it is a
                // real folder and no link.
                if (::mkdirat(to, step.constData(), mode) == 0 || errno == EEXIST)
                    next = ::openat(to, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            ::close(to);
            to = next;
        }
        const int from = to < 0 ? -1 : OpenStepsAt(fromFd, steps, steps.size() - 1);
        const QByteArray leaf = QFile::encodeName(steps.last());
        if (from >= 0 && MoveNoReplace(from, leaf, to, leaf))
            moved << path;
        if (from >= 0)
            ::close(from);
        if (to >= 0)
            ::close(to);
    }
    return moved;
}

QStringList EntriesBelow(int dirFd, int depth)
{
    QStringList out;
    // Folders still to look into, each opened again from dirFd when its turn comes (no more
    // descriptors open at once than the walk is deep).
    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString path = pending.takeLast();
        const QStringList steps = path.isEmpty() ? QStringList() : path.split(QLatin1Char('/'));
        const int fd = OpenStepsAt(dirFd, steps, steps.size());
        if (fd < 0)
            continue;
        QList<FileEntry> entries;
        ListDirectoryTypesAt(fd, entries);
        for (const FileEntry& entry : std::as_const(entries)) {
            const QString below = path.isEmpty() ? entry.name : path + QLatin1Char('/') + entry.name;
            // With depth 1, "a" is opened from the top (0 < 1), but a folder "a/b" is not (1 < 1
            // fails) and is listed as one entry.
            const int sub = entry.type == EntryType::Directory && steps.size() < depth
                                ? ::openat(fd, entry.rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : -1;
            QList<FileEntry> inside;
            // Non-folders, folders too deep or not openable, and empty ones are listed themselves;
            // a folder with content appears only through what it holds.
            if (sub < 0 || (ListDirectoryTypesAt(sub, inside) && inside.isEmpty()))
                out << below;
            else
                pending << below;
            if (sub >= 0)
                ::close(sub);
        }
        ::close(fd);
    }
    out.sort();
    return out;
}

} // namespace zevb::platform
