#include "fileops.h"
#include "heldfolder.h"
#include "restoreentries.h"

#include "fileinfo.h"
#include "filemodes.h"
#include "winerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace zevb::platform {

namespace {
bool Fail(int* winError, int err)
{
    if (winError)
        *winError = WinErrorFromErrno(err);
    return false;
}

QByteArray Encode(const QString& path)
{
    return QFile::encodeName(path);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool EmptyFolderAt(int fd, bool deleteFiles, int& firstErr)
{
    QList<FileEntry> entries;
    int listErr = 0;
    if (!ListDirectoryAt(fd, entries, &listErr)) {
        firstErr = firstErr ? firstErr : EACCES;
        return false;
    }
    QList<QByteArray> dirs, others;
    for (const FileEntry& e : entries)
        (e.type == EntryType::Directory ? dirs : others).append(e.rawName);

    bool ok = true;
    bool madeWritable = false;
    auto unlinkRetry = [&](const QByteArray& name, int flags) {
        if (::unlinkat(fd, name.constData(), flags) == 0)
            return true;
        if ((errno == EACCES || errno == EPERM) && !madeWritable) {
            // A folder without its owner's write bit: the read-only attribute, cleared to delete.
            struct stat self;
            madeWritable = true;
            if (::fstat(fd, &self) == 0 && !(self.st_mode & S_IWUSR) && SetModeOn(fd, (self.st_mode & 07777) | S_IWUSR)
                && ::unlinkat(fd, name.constData(), flags) == 0)
                return true;
        }
        return false;
    };
    for (const QByteArray& name : others) {
        if (!deleteFiles) {
            ok = false;
            continue;
        }
        if (!unlinkRetry(name, 0)) {
            firstErr = firstErr ? firstErr : errno;
            ok = false;
        }
    }
    for (const QByteArray& name : dirs) {
        const int sub = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            firstErr = firstErr ? firstErr : errno;
            ok = false;
            continue;
        }
        const bool inner = EmptyFolderAt(sub, deleteFiles, firstErr);
        ::close(sub);
        if (!inner) {
            ok = false;
            continue;
        }
        if (!unlinkRetry(name, AT_REMOVEDIR)) {
            firstErr = firstErr ? firstErr : errno;
            ok = false;
        }
    }
    return ok;
}

namespace {
std::atomic<int> gUserUmask{-1};
// Read where the kernel shows it: setting it to read it would open a window for other threads.
mode_t CurrentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
    return 022;
}
} // namespace

void UseOwnerOnlyFiles()
{
    const mode_t mask = ::umask(077);
    int none = -1;
    gUserUmask.compare_exchange_strong(none, int(mask));
}

mode_t UserUmask()
{
    const int mask = gUserUmask.load();
    return mask < 0 ? CurrentUmask() : mode_t(mask);
}

mode_t UserFileMode()
{
    return 0666 & ~UserUmask();
}

bool CreateFileExclusive(const QString& posixPath, mode_t mode, int* winError)
{
    const QByteArray raw = Encode(posixPath);
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return Fail(winError, raw.isEmpty() ? ENOENT : errno);
    ::close(fd);
    return true;
}

bool MakeDirectory(const QString& posixPath, mode_t mode, int* winError)
{
    const QByteArray raw = Encode(posixPath);
    if (raw.isEmpty() || ::mkdir(raw.constData(), mode) != 0)
        return Fail(winError, raw.isEmpty() ? ENOENT : errno);
    return true;
}

namespace {
// ENAMETOOLONG when the path or one of its names is longer than the system takes.
int LengthError(const QByteArray& raw)
{
    if (raw.size() >= PATH_MAX)
        return ENAMETOOLONG;
    for (qsizetype from = 0; from < raw.size();) {
        const qsizetype slash = raw.indexOf('/', from);
        const qsizetype end = slash < 0 ? raw.size() : slash;
        if (end - from > NAME_MAX)
            return ENAMETOOLONG;
        from = end + 1;
    }
    return 0;
}
} // namespace

bool PathTooLong(const QString& posixPath)
{
    return PathTooLong(posixPath, QLatin1Char('/'));
}

namespace {
// The bytes of s in UTF-8, a lone surrogate as the replacement character.
qsizetype Utf8Bytes(QStringView s)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            bytes += 4, ++i;
        else
            bytes += 3;
    }
    return bytes;
}
} // namespace

bool PathTooLong(QStringView path, QChar separator)
{
    // A UTF-16 unit is three bytes at most: only long names, and all of a long path, are counted.
    const bool countAll = path.size() * 3 >= PATH_MAX;
    const char16_t* units = path.utf16();
    const char16_t sep = separator.unicode();
    qsizetype total = 0, start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && units[i] != sep)
            continue;
        if (countAll || (i - start) * 3 > NAME_MAX) {
            const qsizetype bytes = Utf8Bytes(path.mid(start, i - start));
            if (bytes > NAME_MAX)
                return true;
            total += bytes + 1; // with the separator after it
        }
        start = i + 1;
    }
    return countAll && total - 1 >= PATH_MAX;
}

bool MakeDirectories(const QString& posixPath, int* winError)
{
    if (posixPath.isEmpty())
        return Fail(winError, ENOENT);
    const QByteArray path = Encode(QDir::cleanPath(posixPath));
    if (const int err = LengthError(path))
        return Fail(winError, err);
    // Up to the nearest folder that exists, then down again making one folder a step.
    struct stat st;
    qsizetype end = path.size(); // the length of the part that exists
    for (;;) {
        if (::stat(path.left(end).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return Fail(winError, end == path.size() ? EEXIST : ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            return Fail(winError, errno);
        end = path.lastIndexOf('/', end - 1);
        if (end <= 0) {
            end = 0;
            break;
        }
    }
    while (end < path.size()) {
        const qsizetype next = path.indexOf('/', end + 1);
        end = next < 0 ? path.size() : next;
        const QByteArray step = path.left(end);
        if (::mkdir(step.constData(), 0777) != 0) {
            const int err = errno;
            // Made by someone else meanwhile.
            if (err != EEXIST || ::stat(step.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Fail(winError, err);
        }
    }
    return true;
}

void GiveOwner(int fd, uid_t owner, gid_t group)
{
    // Only root gives files away; where that fails the file keeps the owner it has.
    if (::geteuid() == 0)
        (void)SetOwnerOn(fd, owner, group);
}

void TakeFolderOwner(int fd, int folderFd)
{
    struct stat folder;
    if (::geteuid() == 0 && ::fstat(folderFd, &folder) == 0)
        GiveOwner(fd, folder.st_uid, folder.st_gid);
}

QString StoredStepsBase(const QString& storedPath, const QString& posixTarget)
{
    const QString target = IsCleanAbsolutePath(posixTarget) ? posixTarget : QDir::cleanPath(posixTarget);
    qsizetype end = target.size();
    // The stored path's names from its last one up, empty and "." ones left out.
    for (qsizetype stop = storedPath.size(); stop > 0 && end > 0;) {
        qsizetype start = stop;
        while (start > 0 && storedPath.at(start - 1) != QLatin1Char('\\') && storedPath.at(start - 1) != QLatin1Char('/'))
            --start;
        const QStringView step = QStringView(storedPath).mid(start, stop - start);
        stop = start - 1;
        if (step.isEmpty() || step == u".")
            continue;
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'), end - 1);
        if (slash < 0 || QStringView(target).mid(slash + 1, end - slash - 1) != step)
            break;
        end = slash;
    }
    // At most the target's folder: the target itself is never the base.
    if (end == target.size())
        end = target.lastIndexOf(QLatin1Char('/'));
    return end <= 0 ? QStringLiteral("/") : target.left(end);
}

bool IsCleanAbsolutePath(QStringView path)
{
    const qsizetype n = path.size();
    const char16_t* p = path.utf16();
    if (n < 2 || p[0] != u'/' || p[n - 1] == u'/')
        return false;
    // What follows each slash (there is something: the path does not end in one).
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != u'/')
            continue;
        if (p[i + 1] == u'/')
            return false;
        if (p[i + 1] == u'.') {
            const char16_t second = i + 2 < n ? p[i + 2] : u'/';
            if (second == u'/' || (second == u'.' && (i + 3 >= n || p[i + 3] == u'/')))
                return false;
        }
    }
    return true;
}

namespace {
std::function<void(const QByteArray&, bool)>& FolderOpenHook()
{
    static std::function<void(const QByteArray&, bool)> hook;
    return hook;
}

std::function<void()>& CopyMoveHook()
{
    static std::function<void()> hook;
    return hook;
}

// True when a link owned by owner is followed on the strength of its owner alone: root's and the
// account the job runs for. Any other account's is followed only into what that account owns.
bool TrustedLinkOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

thread_local TWalkRefusal tWalkRefusal;

// A walk under way: the links it may still follow and those it never follows; with a root, the
// root's descriptor and the real path (no link in it) of the folder it stands in below the root.
struct TWalkState {
    int RootFd = -1;
    QByteArray Real;
    const QSet<TFileId>* Made = nullptr;
    QSet<TFileId>* MadeFolders = nullptr; // told of each folder the walk makes
    bool Followed = false;                 // a link on the way was followed
    int LinksLeft = 40;
    // How each step is opened; what a missing folder is made with, and whether it takes the owner
    // of the folder it lands in; whether the tests' hook sees the steps.
    int OpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    mode_t MakeMode = 0700;
    bool TakeOwner = true;
    bool Hooked = true;
};

int RefuseLink(TLinkRefusal why, const TFileId& link)
{
    tWalkRefusal = {why, link};
    errno = ELOOP;
    return -1;
}

void Descend(TWalkState& walk, const QByteArray& name)
{
    if (walk.RootFd < 0)
        return;
    if (!walk.Real.isEmpty())
        walk.Real += '/';
    walk.Real += name;
}

int OpenStep(int dirFd, const QByteArray& name, const QByteArray& logical, bool create, TWalkState& walk);

// Closes the walk's folder fd and moves on to next; false (errno kept) when next failed.
bool StepTo(int& fd, int next)
{
    const int err = errno;
    ::close(fd);
    fd = next;
    errno = err;
    return next >= 0;
}

// Set where openat2 is missing (an old kernel, a filter), or by tests.
std::atomic<bool> gNoOpenat2{false};

// The folder of the walk's real path, opened anew from its root with no link followed. A name on
// the way that became a link meanwhile is refused (ELOOP).
int ReopenBelowRoot(const TWalkState& walk)
{
    const int fd = OpenFolderBeneath(walk.RootFd, walk.Real);
    return fd < 0 && errno == ELOOP ? RefuseLink(TLinkRefusal::OutsideRoot, {}) : fd;
}

// Follows the text of the link `link` from dirFd (the folder holding it), step by step under the
// same rule. With a root, an absolute text or a climb above the root is refused, and each climb
// is resolved from the root.
int FollowLinkText(int dirFd, const QByteArray& text, const TFileId& link, TWalkState& walk)
{
    const bool rooted = walk.RootFd >= 0;
    if (rooted && text.startsWith('/'))
        return RefuseLink(TLinkRefusal::OutsideRoot, link);
    const int flags = walk.OpenFlags & ~O_NOFOLLOW;
    int fd = text.startsWith('/') ? ::open("/", flags) : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    for (const QByteArray& step : text.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        int next = -1;
        if (step == ".." && rooted) {
            if (walk.Real.isEmpty()) {
                ::close(fd);
                return RefuseLink(TLinkRefusal::OutsideRoot, link);
            }
            walk.Real.truncate(std::max<qsizetype>(walk.Real.lastIndexOf('/'), 0));
            next = ReopenBelowRoot(walk);
        } else if (step == "..") {
            next = ::openat(fd, "..", flags);
        } else {
            next = OpenStep(fd, step, QByteArray(), false, walk);
        }
        if (!StepTo(fd, next))
            return -1;
    }
    return fd;
}

// Opens the folder name inside dirFd: a folder, made when missing with create (0700, as root
// owned like dirFd), or a link resolved by descriptors from the link itself (never by its name
// again) when root or the restoring account owns it, or when its owner owns the folder it leads
// to (the user's own layout). A link the restore made, and any other link, fails with ELOOP, a
// file with ENOTDIR.
int OpenStep(int dirFd, const QByteArray& name, const QByteArray& logical, bool create, TWalkState& walk)
{
    const int kFlags = walk.OpenFlags;
    if (!logical.isEmpty() && walk.Hooked && FolderOpenHook())
        FolderOpenHook()(logical, create);
    int next = ::openat(dirFd, name.constData(), kFlags);
    if (next >= 0) {
        Descend(walk, name);
        return next;
    }
    if (errno == ENOENT && create) {
        // Nothing is made on a disk another account mounted: it would be that account's.
        if (!MayWriteOnDiskOf(dirFd))
            return -1;
        if (::mkdirat(dirFd, name.constData(), walk.MakeMode) == 0) {
            if (!walk.TakeOwner && !walk.MadeFolders) {
                next = ::openat(dirFd, name.constData(), kFlags);
            } else {
                // Only the folder made, never one another account put in its place meanwhile,
                // takes the owner of the folder it lands in and is known as made.
                bool made = false;
                next = OpenFolderJustMade(dirFd, name, true, made);
                struct stat st {};
                if (made && walk.TakeOwner)
                    TakeFolderOwner(next, dirFd);
                if (made && walk.MadeFolders && ::fstat(next, &st) == 0)
                    walk.MadeFolders->insert({st.st_dev, st.st_ino});
            }
            if (next >= 0)
                Descend(walk, name);
            return next;
        }
        if (errno != EEXIST)
            return -1;
        next = ::openat(dirFd, name.constData(), kFlags);
        if (next >= 0) {
            Descend(walk, name);
            return next;
        }
    }
    if (errno != ELOOP && errno != ENOTDIR)
        return -1;
    const int link = ::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (link < 0 || ::fstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) {
        if (link >= 0)
            ::close(link);
        errno = ENOTDIR;
        return -1;
    }
    const TFileId id{st.st_dev, st.st_ino};
    const uid_t linkOwner = LinkOwnerOf(dirFd, st);
    if ((walk.Made && walk.Made->contains(id)) || --walk.LinksLeft < 0) {
        ::close(link);
        return RefuseLink(walk.LinksLeft < 0 ? TLinkRefusal::Owner : TLinkRefusal::MadeByRestore, id);
    }
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(link, "", text, sizeof text);
    ::close(link);
    if (n <= 0 || size_t(n) >= sizeof text)
        return RefuseLink(TLinkRefusal::Owner, id);
    const int to = FollowLinkText(dirFd, QByteArray(text, int(n)), id, walk);
    if (to < 0 && TrustedLinkOwner(linkOwner))
        return to;
    walk.Followed = true;
    // Another account's link leads only into a folder of its own: never into root's, the
    // account's the job runs for or a third one's. One that leads nowhere is refused too.
    struct stat folder;
    if (to >= 0 && ::fstat(to, &folder) == 0 && LinkFollowed(linkOwner, st.st_dev, OwnerOf(to, folder), folder.st_dev))
        return to;
    if (to >= 0)
        ::close(to);
    return RefuseLink(TLinkRefusal::Owner, id);
}

// The steps of rest walked from fd (named logical); fd is taken over. The walk's descriptor or -1;
// a step that does not exist is named in missing. A walk that makes what is missing (a writer's)
// never ends on a disk another account mounted (EREMOTE).
int WalkSteps(int fd, QByteArray logical, const QByteArray& rest, bool create, TWalkState& walk,
              QByteArray* missing = nullptr)
{
    for (const QByteArray& step : rest.split('/')) {
        if (step.isEmpty())
            continue;
        if (!logical.endsWith('/'))
            logical += '/';
        logical += step;
        if (!StepTo(fd, OpenStep(fd, step, logical, create, walk))) {
            if (missing && errno == ENOENT)
                *missing = logical;
            return -1;
        }
    }
    if (create && fd >= 0 && !MayWriteOnDiskOf(fd)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The part of folder below base ("" for base itself); false when folder is not inside base.
bool RestBelow(const QByteArray& base, const QByteArray& folder, QByteArray& rest)
{
    rest.clear();
    if (folder == base)
        return true;
    const QByteArray prefix = base.endsWith('/') ? base : base + '/';
    if (!folder.startsWith(prefix))
        return false;
    rest = folder.mid(prefix.size());
    return true;
}

// Where a walk starts: its root, or without one its base.
const QString& WalkStart(const TRestoreWalk& walk)
{
    return walk.Root.isEmpty() ? walk.Base : walk.Root;
}

} // namespace

namespace {
// A copy's work file made in dirFd under a free name (into name), locked: its descriptor, or -1
// with errno.
int MakeCopyWorkFile(int dirFd, QByteArray& name);
} // namespace

bool LinkFollowed(uid_t linkOwner, dev_t linkDevice, uid_t leadsToOwner, dev_t leadsToDevice)
{
    if (linkOwner == kAnyAccount)
        return linkDevice == leadsToDevice;
    return TrustedLinkOwner(linkOwner) || linkOwner == leadsToOwner;
}

int FolderWriteError(int dirFd)
{
    // A file without a name: nothing is left however the process ends.
    int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
        return errno;
    // A disk without such files: a copy's work file, which the sweeps of copies a kill cut
    // short know as the program's once its lock is gone.
    QByteArray name;
    fd = MakeCopyWorkFile(dirFd, name);
    if (fd < 0)
        return errno;
    const int err = ::unlinkat(dirFd, name.constData(), 0) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

bool DiskRefusesName(int error, QStringView posixPath)
{
    if (error != EINVAL && error != ENOENT)
        return false;
    for (const QChar c : posixPath)
        if (c.unicode() < 0x20 || QStringView(u"\"*:<>?\\|").contains(c))
            return true;
    return false;
}

namespace {
// The failure said as a full disk where the disk, as statvfs answered (ok), lacks the room.
int FailureOnDisk(bool ok, const struct statvfs& disk, int error)
{
    if ((error != EIO && error != 0) || !ok || disk.f_frsize == 0)
        return error;
    return int64_t(disk.f_bavail) * int64_t(disk.f_frsize) < kWriteInFlight ? ENOSPC : error;
}
} // namespace

int WriteFailureErrno(int fd, int error)
{
    struct statvfs disk {};
    return FailureOnDisk(::fstatvfs(fd, &disk) == 0, disk, error);
}

int WriteFailureErrnoAt(const QString& posixPath, int error)
{
    struct statvfs disk {};
    return FailureOnDisk(::statvfs(QFile::encodeName(posixPath).constData(), &disk) == 0, disk, error);
}

namespace {

// The exFAT, FAT or NTFS program serving the FUSE mount whose root is rootSt: its arguments, from
// the process of such a name whose command line names the mount point (empty when none is found).
QList<QByteArray> FuseProgramOf(const struct stat& rootSt)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    QList<QByteArray> found;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(QLatin1String(entry->d_name)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> args = file.read(64 * 1024).split('\0');
        if (!args.isEmpty() && args.last().isEmpty())
            args.removeLast();
        const QByteArray program = args.isEmpty() ? QByteArray() : args.first().mid(args.first().lastIndexOf('/') + 1);
        if (!program.contains("fat") && !program.contains("ntfs"))
            continue;
        for (qsizetype i = 1; i < args.size(); ++i) {
            struct stat st {};
            if (args.at(i).startsWith('/') && ::stat(args.at(i).constData(), &st) == 0 && S_ISDIR(st.st_mode)
                && st.st_dev == rootSt.st_dev && st.st_ino == rootSt.st_ino) {
                found = args;
                break;
            }
        }
        if (!found.isEmpty())
            break;
    }
    ::closedir(proc);
    return found;
}

// The options a program was given with -o ("-o a,b" or "-oa,b").
QList<QByteArray> DashOOptions(const QList<QByteArray>& args)
{
    QList<QByteArray> options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == "-o" && i + 1 < args.size())
            options += args.at(++i).split(',');
        else if (args.at(i).startsWith("-o"))
            options += args.at(i).mid(2).split(',');
    }
    return options;
}

} // namespace

bool DiskRefusesWindowsNames(int dirFd)
{
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0)
        return false;
    switch (fs.f_type) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC: return true;
    case 0x7366746e: // ntfs3
        return MountOf(dirFd).Options.contains("windows_names");
    case FUSE_SUPER_MAGIC: break;
    default: return false;
    }
    if (MountOf(dirFd).Type.contains(QLatin1String("fat"))) // fuse.fusefat, fuse.exfat
        return true;
    // fuseblk names neither exfat-fuse nor ntfs-3g: the program serving the mount does.
    // The mount's root: the folder whose parent lies on another device, walked up by descriptor.
    struct stat st {};
    int fd = ::fstat(dirFd, &st) == 0 ? ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat upSt {};
        if (up < 0 || ::fstat(up, &upSt) != 0 || upSt.st_dev != st.st_dev || upSt.st_ino == st.st_ino) {
            if (up >= 0)
                ::close(up);
            break;
        }
        ::close(fd);
        fd = up;
        st = upSt;
    }
    if (fd >= 0)
        ::close(fd);
    const QList<QByteArray> args = FuseProgramOf(st);
    if (args.isEmpty())
        return false;
    const QByteArray program = args.first().mid(args.first().lastIndexOf('/') + 1);
    return program.contains("fat") || DashOOptions(args).contains("windows_names");
}


namespace {
// OpenJobFolder; followed (when given) is told whether a link on the way was followed.
int OpenJobFolderNoting(const QString& posixFolder, bool create, bool lookOnly, bool* followed)
{
    const QByteArray raw = Encode(QDir::cleanPath(posixFolder));
    if (!raw.startsWith('/')) {
        errno = ENOENT;
        return -1;
    }
    if (const int err = LengthError(raw)) {
        errno = err;
        return -1;
    }
    // Each step a look (a folder the account may enter but not list is on many ways); the folder
    // reached is opened for use from itself.
    TWalkState state;
    state.OpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    state.MakeMode = 0777;
    state.TakeOwner = false;
    state.Hooked = false;
    const int fd = WalkSteps(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/", raw.mid(1), create, state);
    if (followed)
        *followed = state.Followed;
    if (fd < 0 || lookOnly)
        return fd;
    const int open = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    ::close(fd);
    errno = err;
    return open;
}
} // namespace

int OpenJobFolder(const QString& posixFolder, bool create, bool lookOnly)
{
    return OpenJobFolderNoting(posixFolder, create, lookOnly, nullptr);
}

void SetFolderOpenHook(const std::function<void(const QByteArray& posixFolder, bool create)>& hook)
{
    FolderOpenHook() = hook;
}

void SetCopyMoveHook(const std::function<void()>& hook)
{
    CopyMoveHook() = hook;
}

void SetBeneathByKernel(bool byKernel)
{
    gNoOpenat2.store(!byKernel);
}

TWalkRefusal LastWalkRefusal()
{
    return tWalkRefusal;
}

int OpenFolderBeneath(int rootFd, const QByteArray& relative)
{
    if (relative.isEmpty())
        return ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    std::atomic<bool>& noOpenat2 = gNoOpenat2;
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC; // a link at the end too is ELOOP
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = -1;
        // EAGAIN: a rename elsewhere on the system kept the kernel from vouching for the walk.
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
            if ((fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how)) < 0 && errno != EAGAIN)
                break;
        if (fd >= 0)
            return int(fd);
        if (errno == ELOOP || errno == EXDEV) {
            errno = ELOOP;
            return -1;
        }
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)
            return -1;
        noOpenat2.store(true, std::memory_order_relaxed); // a kernel or filter without it
    }
    // Each step a real folder inside the one before.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (const QByteArray& step : relative.split('/')) {
        if (fd < 0)
            return -1;
        if (step.isEmpty() || step == "." || step == "..") {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(fd, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOTDIR) {
            // A link met with O_DIRECTORY may say ENOTDIR: a link on the way is ELOOP whatever it leads to.
            struct stat st {};
            if (::fstatat(fd, step.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
        }
        StepTo(fd, next);
    }
    return fd;
}

namespace {
int OpenFolderWalk(const TRestoreWalk& walk, const QString& posixFolder, bool create, QByteArray* missing,
                   const QSet<TFileId>* made, QSet<TFileId>* madeFolders = nullptr, bool* followed = nullptr)
{
    const QString base = QDir::cleanPath(WalkStart(walk)), folder = QDir::cleanPath(posixFolder);
    const QByteArray rawBase = Encode(base), rawFolder = Encode(folder);
    if (!base.startsWith(QLatin1Char('/'))) {
        errno = ENOENT;
        return -1;
    }
    QByteArray rest;
    if (!RestBelow(rawBase, rawFolder, rest)) {
        errno = EINVAL;
        return -1;
    }
    if (LengthError(rawBase) || LengthError(rest)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    TWalkState state;
    const int fd = OpenJobFolderNoting(base, create, false, &state.Followed);
    if (fd < 0) {
        if (missing && errno == ENOENT)
            *missing = rawBase;
        return -1;
    }
    state.Made = made;
    state.MadeFolders = madeFolders;
    if (!walk.Root.isEmpty() && (state.RootFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
        ::close(fd);
        return -1;
    }
    const int result = WalkSteps(fd, rawBase, rest, create, state, missing);
    if (followed)
        *followed = state.Followed;
    if (state.RootFd >= 0) {
        const int err = errno;
        ::close(state.RootFd);
        errno = err;
    }
    return result;
}
} // namespace

int OpenFolderBelow(const QString& posixBase, const QString& posixFolder, bool create)
{
    return OpenFolderWalk(TRestoreWalk{posixBase}, posixFolder, create, nullptr, nullptr);
}

int OpenFolderBelow(const TRestoreWalk& walk, const QString& posixFolder, bool create)
{
    if (!walk.Folders)
        return OpenFolderWalk(walk, posixFolder, create, nullptr, nullptr);
    const int kept = walk.Folders->Open(walk, posixFolder, create);
    return kept < 0 ? -1 : ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
}

bool LinkOnStoredSteps(const QString& storedPath, const QString& posixTarget)
{
    const QString target = QDir::cleanPath(posixTarget);
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : target.left(slash);
    // Only the steps that exist: the restore makes the others itself.
    const int fd = OpenFolderBelow(StoredStepsBase(storedPath, target), folder, false);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ELOOP;
}

int FolderDepthBelow(int rootFd, int folderFd, int most)
{
    struct stat root {}, at {};
    if (::fstat(rootFd, &root) != 0)
        return -1;
    int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    for (int depth = 0; fd >= 0 && depth <= most; ++depth) {
        if (::fstat(fd, &at) != 0)
            break;
        if (at.st_dev == root.st_dev && at.st_ino == root.st_ino) {
            ::close(fd);
            return depth;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat parent {};
        if (up < 0 || ::fstat(up, &parent) != 0 || (parent.st_dev == at.st_dev && parent.st_ino == at.st_ino)) {
            if (up >= 0)
                ::close(up); // the top of the tree: the root is not above the folder
            break;
        }
        ::close(fd);
        fd = up;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

TRestoreFolders::~TRestoreFolders()
{
    Clear();
}

void TRestoreFolders::NoteMadeLink(const TFileId& link, const QString& posixLink)
{
    FMadeLinks.insert(link);
    // A folder kept under a name the link now takes would lead around it: those at or below its
    // name, and any reached through a link (another name may have led through the one replaced).
    // A folder reached through real folders alone cannot lie behind it (a link never replaces a
    // folder), and stays.
    // The descriptors given stay valid (Generation kept) where none was let go.
    const QByteArray path = Encode(QDir::cleanPath(posixLink));
    bool dropped = false;
    for (auto it = FOpen.begin(); it != FOpen.end();) {
        const QByteArrayView folder = QByteArrayView(it.key()).sliced(it->FolderAt);
        const bool below = folder.startsWith(path) && (folder.size() == path.size() || folder.at(path.size()) == '/');
        if (it->Linked || below) {
            ::close(it->Fd);
            it = FOpen.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    // A folder found missing may now be the link.
    FMissing.clear();
    ++FMissingSince;
    if (dropped)
        ++FGeneration;
}

void TRestoreFolders::Clear()
{
    for (const TKept& kept : std::as_const(FOpen))
        ::close(kept.Fd);
    FOpen.clear();
    FMissing.clear();
    ++FMissingSince;
    ++FGeneration;
}

bool TRestoreFolders::RefusesLink(const TRestoreWalk& walk, const QString& posixFolder)
{
    return Open(walk, posixFolder, false) < 0 && errno == ELOOP;
}

int TRestoreFolders::Open(const TRestoreWalk& walk, const QString& posixFolder, bool create)
{
    // The files of one folder come one after another: the folder they asked for last is theirs.
    // A look without making anything, at a folder found missing last time with nothing made
    // since, finds it missing again. A walk with a root starts there, whatever its base.
    const bool rooted = !walk.Root.isEmpty();
    const QString& context = WalkStart(walk);
    const bool same = FLast.Generation == FGeneration && FLast.Folder == posixFolder && FLast.Context == context
                      && FLast.Rooted == rooted;
    if (same && FLast.Fd >= 0)
        return create && !MayWriteOnDiskOf(FLast.Fd) ? -1 : FLast.Fd;
    if (same && !create && FLast.Missing == FMissingSince && !FMissing.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = OpenKept(walk, posixFolder, create);
    // A folder kept from a look is written to only off a disk another account mounted.
    if (fd >= 0 && create && !MayWriteOnDiskOf(fd))
        return -1;
    const int err = errno;
    if (fd >= 0 || (!create && err == ENOENT))
        FLast = {context, posixFolder, rooted, fd, FGeneration, FMissingSince};
    else
        FLast = {};
    if (fd < 0 && create && err == ELOOP && OnLinkRefused)
        OnLinkRefused(posixFolder);
    errno = err;
    return fd;
}

int TRestoreFolders::OpenKept(const TRestoreWalk& walk, const QString& posixFolder, bool create)
{
    const bool rooted = !walk.Root.isEmpty();
    const QString start = QDir::cleanPath(WalkStart(walk));
    const QByteArray base = Encode(start);
    const QByteArray folder = Encode(QDir::cleanPath(posixFolder));
    // Walks with a root and without one never share a folder kept.
    const QByteArray context = (rooted ? QByteArray("\x01") : QByteArray()) + base + '\n';
    if (const auto found = FOpen.constFind(context + folder); found != FOpen.constEnd())
        return found->Fd;
    QByteArray rest;
    if (!base.startsWith('/') || !RestBelow(base, folder, rest)) {
        errno = base.startsWith('/') ? EINVAL : ENOENT;
        return -1;
    }
    // A look that creates nothing does not walk again to a folder found missing since this run
    // last made one: checking each file of a restore into an empty place costs no walk a file.
    if (create) {
        if (!FMissing.isEmpty()) {
            FMissing.clear();
            ++FMissingSince;
        }
    } else if (!FMissing.isEmpty()) {
        for (QByteArray at = folder; at.size() >= base.size();) {
            if (FMissing.contains(context + at)) {
                errno = ENOENT;
                return -1;
            }
            const qsizetype slash = at.lastIndexOf('/');
            if (slash <= 0)
                break;
            at.truncate(slash);
        }
    }
    QByteArray missing;
    const auto noteMissing = [&] {
        const int err = errno;
        if (!create && err == ENOENT && !missing.isEmpty())
            FMissing.insert(context + missing);
        errno = err;
    };
    TWalkState state;
    state.Made = &FMadeLinks;
    state.MadeFolders = &FMadeFolders;
    if (rooted) {
        // The root is the user's choice, reached from "/" under the link rule and kept: every
        // walk starts there.
        auto root = FOpen.constFind(context + base);
        if (root == FOpen.constEnd()) {
            if (LengthError(base)) {
                errno = ENAMETOOLONG;
                return -1;
            }
            const int fd = OpenJobFolder(start, create);
            if (fd < 0) {
                if (!create && errno == ENOENT)
                    missing = base;
                noteMissing();
                return -1;
            }
            if (FOpen.size() >= 256)
                Clear();
            // Links on the way to it lie outside it, where no link the restore makes can be.
            root = FOpen.insert(context + base, {fd, QByteArray(), false, context.size()});
        }
        if (folder == base)
            return root->Fd;
        state.RootFd = root->Fd;
    }
    // Walked from the nearest folder on the way that is open already.
    int fd = -1;
    bool walked = false;
    QByteArray from = folder;
    while (from.size() > base.size()) {
        from.truncate(std::max<qsizetype>(from.lastIndexOf('/'), 1));
        if (const auto found = FOpen.constFind(context + from); found != FOpen.constEnd()) {
            QByteArray steps;
            RestBelow(from, folder, steps);
            if (LengthError(steps)) {
                errno = ENAMETOOLONG;
                return -1;
            }
            state.Real = found->Real;
            state.Followed = found->Linked;
            const int start = ::fcntl(found->Fd, F_DUPFD_CLOEXEC, 0);
            fd = start < 0 ? -1 : WalkSteps(start, from, steps, create, state, &missing);
            walked = true;
            break;
        }
        if (from.size() <= 1)
            break;
    }
    if (!walked)
        fd = OpenFolderWalk(walk, posixFolder, create, &missing, &FMadeLinks, &FMadeFolders, &state.Followed);
    if (fd < 0) {
        noteMissing();
        return -1;
    }
    // A bound on the descriptors a run keeps: past it they are let go and walked again.
    if (FOpen.size() >= 256)
        Clear();
    FOpen.insert(context + folder, {fd, state.Real, state.Followed, context.size()});
    return fd;
}

bool IsPrivateFolder(const QString& posixPath, QString* reason)
{
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    struct stat st;
    if (::lstat(Encode(posixPath).constData(), &st) != 0)
        return refuse(QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return refuse(QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("is not a folder"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to user %1").arg(st.st_uid));
    if (st.st_mode & 077)
        return refuse(QStringLiteral("is open to other users (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return true;
}

QString PrivateTempRoot(int* winError, const std::function<void(const QString&, const QString&)>& passedOver)
{
    QString base = qEnvironmentVariable("TMPDIR");
    struct stat st;
    if (!base.startsWith(QLatin1Char('/')) || ::stat(Encode(base).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        base = QStringLiteral("/tmp");
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString name = base + QStringLiteral("/zevb-%1").arg(::geteuid());
    int lastErr = EEXIST;
    for (int n = 1; n <= 100; ++n) {
        const QString candidate = n == 1 ? name : name + QStringLiteral("[%1]").arg(n);
        const QByteArray raw = Encode(candidate);
        if (::mkdir(raw.constData(), 0700) == 0) {
            (void)SetModeAt(AT_FDCWD, raw, 0700); // the umask may have taken bits away
            return candidate;
        }
        lastErr = errno;
        if (lastErr != EEXIST)
            break;
        QString reason;
        if (IsPrivateFolder(candidate, &reason))
            return candidate;
        if (passedOver)
            passedOver(candidate, reason);
    }
    Fail(winError, lastErr);
    return {};
}

struct TDeferredFlush::TBackground {
    std::thread Thread;
    std::atomic<bool> Done{false};
    bool Ok = true;
};

namespace {
bool SyncFileSystems(const QList<QPair<dev_t, int>>& fileSystems)
{
    bool ok = true;
    for (const auto& fs : fileSystems)
        if (::syncfs(fs.second) != 0)
            ok = false;
    return ok;
}
} // namespace

TDeferredFlush::TDeferredFlush() = default;

TDeferredFlush::~TDeferredFlush()
{
    JoinBackground();
    for (const auto& fs : std::as_const(FFileSystems))
        ::close(fs.second);
}

void TDeferredFlush::Note(int fd, const QByteArray& posixFolder, int64_t bytes)
{
    ++FFiles;
    FBytes += bytes;
    // A file made in a folder lies on that folder's file system: one look per folder.
    if (!FFileSystems.isEmpty() && posixFolder == FLastFolder)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    FLastFolder = posixFolder;
    FLastDevice = st.st_dev;
    for (const auto& fs : std::as_const(FFileSystems))
        if (fs.first == st.st_dev)
            return;
    const int folder = ::open(posixFolder.isEmpty() ? "." : posixFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        FFileSystems.append({st.st_dev, folder});
    else
        FLastFolder.clear();
}

bool TDeferredFlush::JoinBackground()
{
    if (!FBackground)
        return true;
    FBackground->Thread.join();
    const bool ok = FBackground->Ok;
    FBackground.reset();
    return ok;
}

bool TDeferredFlush::FlushInBackground()
{
    if (FBackground && !FBackground->Done.load(std::memory_order_acquire))
        return true;
    if (!JoinBackground())
        return false;
    if (FFiles == 0)
        return true;
    FFiles = 0;
    FBytes = 0;
    auto background = std::make_unique<TBackground>();
    TBackground* b = background.get();
    // The folders stay open until this object goes, which joins the thread first.
    b->Thread = std::thread([b, fileSystems = FFileSystems] {
        b->Ok = SyncFileSystems(fileSystems);
        b->Done.store(true, std::memory_order_release);
    });
    FBackground = std::move(background);
    return true;
}

bool TDeferredFlush::Flush()
{
    bool ok = JoinBackground();
    if (FFiles > 0 && !SyncFileSystems(FFileSystems))
        ok = false;
    FFiles = 0;
    FBytes = 0;
    return ok;
}

namespace {
const char kCopyWorkPrefix[] = ".zevbcopy-";

// An open file description's advisory lock on the whole file, taken without waiting.
bool LockWorkFile(int fd, short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int MakeCopyWorkFile(int dirFd, QByteArray& name)
{
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        // Six letters or digits, as mkostemp makes them: others know the names by that form.
        static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        name = kCopyWorkPrefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        out = ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
        // The work file is ours while we hold its lock; one that a sweep holds is going away.
        // (A file system without such locks has no sweeps to fear either.)
        struct stat mine {}, named {};
        const auto locked = [&] { return LockWorkFile(out, F_WRLCK) || (errno != EAGAIN && errno != EACCES); };
        if (out >= 0
            && (!locked() || ::fstat(out, &mine) != 0
                || ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_ino != named.st_ino)) {
            ::close(out);
            out = -1;
            errno = EEXIST;
        }
    }
    return out;
}

// CopyFileAtomic into the open folder dirFd (named folderPath), under the name leaf.
// restoreMode: kNotRestore for a copy of the process's own (the source's bits, the process's
// owner; where ModeOfCopy does not carry them, a replaced file's mode and owner); for a restore,
// as root a replaced file keeps its owner and group and a new one takes the folder's, and the
// mode is the source's bits (-1, as ModeOfCopy gives them) or, where the source recorded none,
// the replaced file's own, else restoreMode.
constexpr int kNotRestore = -2;
// sourceFd: the source open already (taken over), or -1 to open source.
bool CopyIntoFolder(const QString& source, int dirFd, const QByteArray& folderPath, const QByteArray& leaf,
                    bool failIfExists, int* winError, const TCopyProgressFunc& progress, bool* sourceFailed,
                    TDeferredFlush* deferred, int restoreMode = kNotRestore, int sourceFd = -1)
{
    auto failSource = [&](int err) {
        if (sourceFailed)
            *sourceFailed = true;
        return Fail(winError, err);
    };
    int in = sourceFd;
    if (in < 0) {
        if (Encode(source).isEmpty())
            return failSource(ENOENT);
        // A stored file below a held folder is read with no link followed on its way.
        in = OpenNamedInHeld(source, O_RDONLY | O_NONBLOCK);
        if (in < 0)
            return failSource(errno);
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(in);
        return failSource(err);
    }
    struct stat tst;
    const bool exists = ::fstatat(dirFd, leaf.constData(), &tst, AT_SYMLINK_NOFOLLOW) == 0;
    if (failIfExists && exists) {
        ::close(in);
        if (winError)
            *winError = ERROR_FILE_EXISTS;
        return false;
    }
    // The source's bits, unless its mount made them up and this disk keeps modes.
    const bool replaces = exists && S_ISREG(tst.st_mode);
    bool carried = true;
    const mode_t sourceMode = ModeOfCopy(in, st.st_mode, dirFd, replaces ? &tst : nullptr, false, &carried);
    QByteArray tmpl;
    const int out = MakeCopyWorkFile(dirFd, tmpl);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return Fail(winError, err);
    }
    // Held until the work file is renamed or removed, whichever close of `out` comes first.
    const int held = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
    const auto release = qScopeGuard([held] {
        if (held >= 0)
            ::close(held);
    });
    int err = 0;
    bool cancelled = progress && !progress(0, st.st_size);
    // Room for the whole of a small file and its end in one read; a file that grows meanwhile is
    // still read to its end.
    static constexpr size_t kMaxBuf = 256 * 1024;
    const size_t kBuf = size_t(std::clamp<int64_t>(int64_t(st.st_size) + 1, 4096, int64_t(kMaxBuf)));
    QByteArray buffer(qsizetype(kBuf), Qt::Uninitialized);
    int64_t done = 0;
    while (!cancelled) {
        const ssize_t n = ::read(in, buffer.data(), kBuf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            if (sourceFailed)
                *sourceFailed = true;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.constData(), size_t(n))) {
            err = WriteFailureErrno(out, errno);
            break;
        }
        done += n;
        cancelled = progress && !progress(done, st.st_size);
    }
    if (cancelled) {
        ::close(in);
        ::close(out);
        ::unlinkat(dirFd, tmpl.constData(), 0);
        if (winError)
            *winError = ERROR_REQUEST_ABORTED;
        return false;
    }
    ::close(in);
    if (!err) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        mode_t mode = sourceMode;
        if (restoreMode != kNotRestore) {
            if (restoreMode >= 0)
                mode = replaces ? tst.st_mode & 07777 : mode_t(restoreMode);
            if (replaces)
                GiveOwner(out, tst.st_uid, tst.st_gid);
            else
                TakeFolderOwner(out, dirFd);
        } else if (!carried && replaces) {
            GiveOwner(out, tst.st_uid, tst.st_gid);
        }
        if (!SetModeOn(out, mode))
            err = errno;
        (void)SetTimesOn(out, times);
    }
    if (!err && deferred && !failIfExists) {
        // A new file goes into place unflushed; the batch flushes it with the others.
        if (MoveNoReplace(dirFd, tmpl, dirFd, leaf)) {
            deferred->Note(out, folderPath, done);
            if (::close(out) != 0) {
                // Nothing was there before: no half-written file stays under the name.
                const int closeErr = WriteFailureErrno(dirFd, errno);
                ::unlinkat(dirFd, leaf.constData(), 0);
                return Fail(winError, closeErr);
            }
            return true;
        }
    }
    if (!err && ::fsync(out) != 0)
        err = WriteFailureErrno(out, errno);
    if (::close(out) != 0 && !err)
        err = WriteFailureErrno(dirFd, errno);
    if (!err && CopyMoveHook())
        CopyMoveHook()();
    if (!err) {
        // A restored file is put in place as every restored file is.
        if (restoreMode != kNotRestore) {
            if (!PlaceRestoredFile(dirFd, tmpl, leaf, failIfExists ? TOverExisting::Keep : TOverExisting::Replace)) {
                err = errno;
                ::unlinkat(dirFd, tmpl.constData(), 0);
            }
            if (err == EEXIST && failIfExists) {
                if (winError)
                    *winError = ERROR_FILE_EXISTS;
                return false;
            }
        } else if (failIfExists) {
            // Never over the target that appeared meanwhile: it stays.
            if (!MoveNoReplace(dirFd, tmpl, dirFd, leaf)) {
                err = errno;
                ::unlinkat(dirFd, tmpl.constData(), 0);
            }
            if (err == EEXIST) {
                if (winError)
                    *winError = ERROR_FILE_EXISTS;
                return false;
            }
        } else if (!MoveOver(dirFd, tmpl, dirFd, leaf)) {
            err = errno;
        }
    }
    if (err) {
        ::unlinkat(dirFd, tmpl.constData(), 0);
        return Fail(winError, err);
    }
    ::fsync(dirFd);
    return true;
}
} // namespace

namespace {
bool CopyToPath(const QString& source, int sourceFd, const QString& target, bool failIfExists, int* winError,
                const TCopyProgressFunc& progress, bool* sourceFailed, TDeferredFlush* deferred)
{
    if (sourceFailed)
        *sourceFailed = false;
    const QByteArray dst = Encode(target);
    const int slash = dst.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? dst.left(slash) : QByteArray(slash == 0 ? "/" : "");
    const int dirFd = dst.isEmpty() ? -1 : ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        const int err = dst.isEmpty() ? ENOENT : errno;
        if (sourceFd >= 0)
            ::close(sourceFd);
        return Fail(winError, err);
    }
    const bool ok = CopyIntoFolder(source, dirFd, folder, dst.mid(slash + 1), failIfExists, winError, progress,
                                   sourceFailed, deferred, kNotRestore, sourceFd);
    ::close(dirFd);
    return ok;
}
} // namespace

bool CopyFileAtomic(const QString& source, const QString& target, bool failIfExists, int* winError,
                    const TCopyProgressFunc& progress, bool* sourceFailed, TDeferredFlush* deferred)
{
    return CopyToPath(source, -1, target, failIfExists, winError, progress, sourceFailed, deferred);
}

bool CopyOpenFileIntoFolder(int sourceFd, int dirFd, const QString& posixFolder, const QString& leaf,
                            bool failIfExists, int* winError, const TCopyProgressFunc& progress,
                            TDeferredFlush* deferred, bool* sourceFailed)
{
    if (sourceFailed)
        *sourceFailed = sourceFd < 0;
    if (sourceFd < 0)
        return Fail(winError, EBADF);
    return CopyIntoFolder(QString(), dirFd, Encode(posixFolder), Encode(leaf), failIfExists, winError, progress,
                          sourceFailed, deferred, kNotRestore, sourceFd);
}

bool CopyOpenFileAtomic(int sourceFd, const QString& target, bool failIfExists, int* winError,
                        const TCopyProgressFunc& progress, TDeferredFlush* deferred, bool* sourceFailed)
{
    if (sourceFailed)
        *sourceFailed = sourceFd < 0;
    if (sourceFd < 0)
        return Fail(winError, EBADF);
    return CopyToPath(QString(), sourceFd, target, failIfExists, winError, progress, sourceFailed, deferred);
}

bool CopyFileAtomicBelow(const QString& source, const TRestoreWalk& walk, const QString& target, bool failIfExists,
                         int* winError, const TCopyProgressFunc& progress, bool* sourceFailed, TDeferredFlush* deferred,
                         TRestoreFolders* folders, int newMode)
{
    if (sourceFailed)
        *sourceFailed = false;
    const QString clean = QDir::cleanPath(target);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return Fail(winError, ENOENT);
    const QString folder = slash == 0 ? QStringLiteral("/") : clean.left(slash);
    if (!folders)
        folders = walk.Folders;
    const int dirFd = folders ? folders->Open(walk, folder, true) : OpenFolderBelow(walk, folder, true);
    if (dirFd < 0)
        return Fail(winError, errno);
    const bool ok = CopyIntoFolder(source, dirFd, Encode(folder), Encode(clean.mid(slash + 1)), failIfExists,
                                   winError, progress, sourceFailed, deferred, newMode < 0 ? -1 : newMode);
    if (!folders)
        ::close(dirFd);
    return ok;
}

bool OpenRegularFile(QFile& file, const QString& posixPath)
{
    const QByteArray raw = Encode(posixPath);
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool OverwriteFile(const QString& posixPath, const QByteArray& passBytes, int* winError)
{
    const QByteArray raw = Encode(posixPath);
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail(winError, raw.isEmpty() ? ENOENT : errno);
    const bool ok = OverwriteOpenFile(fd, passBytes, winError);
    if (::close(fd) != 0 && ok)
        return Fail(winError, errno);
    return ok;
}

bool OverwriteOpenFile(int fd, const QByteArray& passBytes, int* winError)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(winError, EINVAL);
    char block[4096];
    for (const char b : passBytes) {
        std::memset(block, b, sizeof block);
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return Fail(winError, errno);
        for (off_t left = st.st_size; left > 0;) {
            const size_t n = size_t(left < off_t(sizeof block) ? left : off_t(sizeof block));
            if (!WriteAll(fd, block, n))
                return Fail(winError, errno);
            left -= off_t(n);
        }
        if (::fsync(fd) != 0)
            return Fail(winError, errno);
    }
    return true;
}

bool RemovePrivateFile(const QString& posixPath, int* winError)
{
    const QByteArray raw = Encode(posixPath);
    struct stat st;
    if (raw.isEmpty() || ::lstat(raw.constData(), &st) != 0)
        return Fail(winError, raw.isEmpty() ? ENOENT : errno);
    if (S_ISDIR(st.st_mode))
        return Fail(winError, EISDIR);
    if (::unlink(raw.constData()) != 0)
        return Fail(winError, errno);
    return true;
}

bool RemoveEmptyDirectory(const QString& posixPath, int* winError)
{
    const QByteArray raw = Encode(posixPath);
    if (raw.isEmpty())
        return Fail(winError, ENOENT);
    if (::rmdir(raw.constData()) == 0)
        return true;
    const int err = errno;
    struct stat st;
    if ((err == EACCES || err == EPERM) && ::lstat(raw.constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && !(st.st_mode & S_IWUSR) && SetModeAt(AT_FDCWD, raw, (st.st_mode & 07777) | S_IWUSR)
        && ::rmdir(raw.constData()) == 0)
        return true;
    return Fail(winError, err);
}

bool RemovePrivateTree(const QString& posixPath, bool deleteFiles, int* winError)
{
    const QByteArray raw = Encode(posixPath);
    struct stat st;
    if (raw.isEmpty() || ::lstat(raw.constData(), &st) != 0)
        return Fail(winError, raw.isEmpty() ? ENOENT : errno);
    if (S_ISLNK(st.st_mode))
        return ::unlink(raw.constData()) == 0 ? true : Fail(winError, errno);
    if (!S_ISDIR(st.st_mode)) {
        if (winError)
            *winError = ERROR_DIRECTORY;
        return false;
    }
    char* real = ::realpath(raw.constData(), nullptr);
    const bool isRoot = real && std::strcmp(real, "/") == 0;
    std::free(real);
    if (isRoot)
        return Fail(winError, EACCES);
    const int fd = ::open(raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(winError, errno);
    int firstErr = 0;
    const bool emptied = EmptyFolderAt(fd, deleteFiles, firstErr);
    ::close(fd);
    if (!emptied) {
        if (winError)
            *winError = firstErr ? WinErrorFromErrno(firstErr) : ERROR_DIR_NOT_EMPTY;
        return false;
    }
    return RemoveEmptyDirectory(posixPath, winError);
}

void SyncFolder(const QString& posixFolder)
{
    const int fd = ::open(QFile::encodeName(posixFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool IsCopyWorkFileName(const QString& name)
{
    static const QString prefix = QString::fromLatin1(kCopyWorkPrefix);
    return name.size() == prefix.size() + 6 && name.startsWith(prefix);
}

bool RemoveUnusedCopyWorkFile(const QString& posixPath)
{
    const QFileInfo named(posixPath);
    if (!IsCopyWorkFileName(named.fileName()))
        return false;
    // Through its folder, reached as a job reaches its folders: a link put on the way leads the
    // removal nowhere.
    THeldFolder folder;
    if (!folder.Reach(named.path()))
        return false;
    const QByteArray leaf = Encode(named.fileName());
    const int fd = ::openat(folder.Fd(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {}, now {};
    // Our lock keeps a copy that starts now from taking the name's file for its own (and one a
    // live copy holds is not taken); the file is the one opened only while the name still leads
    // to it, and only this account's.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && IsOwnObject(held) && LockWorkFile(fd, F_RDLCK)
        && ::fstatat(folder.Fd(), leaf.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev
        && now.st_ino == held.st_ino)
        removed = ::unlinkat(folder.Fd(), leaf.constData(), 0) == 0;
    ::close(fd);
    return removed;
}

QStringList RemoveUnusedCopyWorkFiles(const QString& posixFolder)
{
    QList<FileEntry> entries;
    ListDirectory(posixFolder, entries);
    const QString folder = posixFolder.endsWith(QLatin1Char('/')) ? posixFolder : posixFolder + QLatin1Char('/');
    QStringList removed;
    for (const FileEntry& entry : std::as_const(entries))
        if (entry.type == EntryType::File && IsCopyWorkFileName(entry.name)
            && RemoveUnusedCopyWorkFile(folder + entry.name))
            removed << folder + entry.name;
    return removed;
}

} // namespace zevb::platform
