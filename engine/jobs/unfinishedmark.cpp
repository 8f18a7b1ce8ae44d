#include "jobs/unfinishedmark.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profiles/archivelist.h"

#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

const QString kFolderMark = QStringLiteral(".zevbunfinished");
const QString kArchiveMarkPrefix = QStringLiteral(".zevbunfinished-");
const QString kWorkPrefix = QStringLiteral(".zevbwork-");
const QByteArray kVersionLine = QByteArrayLiteral("zevbmark 2");

QByteArray Raw(const QString& windowsPath)
{
    return QFile::encodeName(pf::NativePath(windowsPath));
}

bool LockWhole(int fd)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool SameFile(const struct stat& st, quint64 device, quint64 inode)
{
    return quint64(st.st_dev) == device && quint64(st.st_ino) == inode;
}

qint64 ModifiedNs(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

TUnfinishedMark::~TUnfinishedMark()
{
    Unlock();
}

QString TUnfinishedMark::ArchiveMarkName(const QString& base)
{
    return kArchiveMarkPrefix + base;
}

const QString& TUnfinishedMark::FolderMarkName()
{
    return kFolderMark;
}

QString TUnfinishedMark::NoHeldPathsReason()
{
    return ZEVTranslate("another account may write this folder, and this system reaches no folder through its "
                        "descriptor");
}

QString TUnfinishedMark::WorkFolderName(const QString& base)
{
    return kWorkPrefix + base;
}

void TUnfinishedMark::Unlock()
{
    if (FFd >= 0)
        ::close(FFd); // closing the description drops its lock
    FFd = -1;
}

QByteArray TUnfinishedMark::NameInFolder(const QString& name) const
{
    return QFile::encodeName(name);
}

TUnfinishedMark::TTake TUnfinishedMark::Take(const QString& path, const QByteArray& owner,
                                             const pf::THeldFolder* folder)
{
    Unlock();
    FWorkHeld.Close();
    FPath = path;
    FFolder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    FOwner = owner;
    FVersioned = true;
    FListed = false;
    FRecords.clear();
    FWork.clear();
    // Everything the mark does in its folder goes through one descriptor of it.
    if (!(folder ? FHeld.Hold(*folder) : FHeld.OpenNamed(pf::NativePath(ExcludeTrailingBackslash(FFolder)))))
        return Failed;
    const int dir = FHeld.Fd();
    const QByteArray name = NameInFolder(path.mid(FFolder.size()));
    const QByteArray head = owner + '\n' + kVersionLine + '\n';
    // Made whole and locked without a name, then linked to its name (never over a file there): a
    // run stopped at any point leaves no mark without its owner, which nothing could remove.
    const int unnamed = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed < 0 && errno != EOPNOTSUPP && errno != EISDIR)
        return Failed;
    if (unnamed >= 0) {
        LockWhole(unnamed); // nobody else can reach it; a file system without such locks: it still records
        if (::write(unnamed, head.constData(), size_t(head.size())) != head.size() || ::fsync(unnamed) != 0) {
            ::close(unnamed);
            return Failed;
        }
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", unnamed);
        if (::linkat(AT_FDCWD, proc, dir, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            FFd = unnamed;
            if (NamedHook)
                NamedHook(path);
            ::fsync(dir);
            return Taken;
        }
        const int error = errno;
        ::close(unnamed);
        if (error == EEXIST)
            return Held;
        // Without /proc: made under its name below.
    }
    const int fd = ::openat(dir, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Held : Failed;
    if (NamedHook)
        NamedHook(path);
    // A sweep that opened the new, still empty mark at this moment finds no owner in it and lets
    // go; the lock is ours a moment later.
    bool locked = false, busy = false;
    for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
        locked = LockWhole(fd);
        busy = !locked && (errno == EAGAIN || errno == EACCES);
        if (busy)
            QThread::msleep(10);
        else if (!locked)
            break; // a file system without such locks: the mark still records
    }
    if (busy) {
        // Never a mark that a sweep could take for a dead run's.
        ::unlinkat(dir, name.constData(), 0);
        ::close(fd);
        return Held;
    }
    FFd = fd;
    if (::write(fd, head.constData(), size_t(head.size())) != head.size() || ::fsync(fd) != 0) {
        ::unlinkat(dir, name.constData(), 0);
        Unlock();
        return Failed;
    }
    ::fsync(dir);
    return Taken;
}

TUnfinishedMark::TTake TUnfinishedMark::Adopt(const QString& path)
{
    Unlock();
    FWorkHeld.Close();
    FPath = path;
    FFolder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    // A plain-copy folder's mark is looked for in that folder itself, never through a link at its
    // name; an archive's beside it, in the folder as named.
    const QString markName = path.mid(FFolder.size());
    if (!FHeld.OpenNamed(pf::NativePath(ExcludeTrailingBackslash(FFolder)), markName == kFolderMark))
        return Failed;
    const QByteArray name = NameInFolder(markName);
    const int fd = ::openat(FHeld.Fd(), name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failed;
    struct stat held {}, named {};
    // Only a mark this user made is trusted: another user's file of that name is no record.
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
        ::close(fd);
        return Failed;
    }
    // Any failure to lock counts as a live run's lock: nothing is removed on a guess.
    if (!LockWhole(fd)) {
        ::close(fd);
        return Held;
    }
    // The name must still lead to the file locked (a sweep beside may have removed it).
    if (::fstatat(FHeld.Fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev
        || named.st_ino != held.st_ino) {
        ::close(fd);
        return Failed;
    }
    FFd = fd;
    return Taken;
}

bool TUnfinishedMark::Read()
{
    FRecords.clear();
    FOwner.clear();
    FVersioned = false;
    FListed = false;
    QByteArray data;
    char buffer[65536];
    qint64 at = 0;
    for (;;) {
        const ssize_t n = ::pread(FFd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
        at += n;
        if (data.size() > (64 << 20))
            return false;
    }
    const QList<QByteArray> lines = data.split('\n');
    // The last piece has no newline: whole when it is the only line (an earlier release's mark
    // holds its owner alone), else cut short.
    const qsizetype whole = lines.size() == 1 ? 1 : lines.size() - 1;
    for (qsizetype i = 0; i < whole; ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (i == 0) {
            FOwner = line;
            continue;
        }
        if (i == 1) {
            FVersioned = line == kVersionLine;
            if (!FVersioned)
                return true;
            continue;
        }
        if (line == "listed" || line == "unlisted") {
            FListed = line == "listed";
            continue;
        }
        const QList<QByteArray> parts = line.split(' ');
        TRecord record;
        record.Kind = parts.value(0);
        bool ok = true, okDevice = false, okInode = false;
        record.Device = parts.value(1).toULongLong(&okDevice);
        record.Inode = parts.value(2).toULongLong(&okInode);
        ok = okDevice && okInode;
        if (record.Kind == "file" && parts.size() == 6) {
            bool okTime = false;
            record.Size = parts.at(3).toLongLong(&ok);
            record.Modified = parts.at(4).toLongLong(&okTime);
            ok = ok && okTime;
            record.Name = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(5)));
        } else if (record.Kind == "work" && parts.size() == 4) {
            record.Name = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(3)));
        } else if (record.Kind != "folder" || parts.size() != 3) {
            ok = false;
        }
        // A record names only a file of the marked archive's name, or its work folder; anything
        // else (another name, a path) is never followed.
        const QString markName = FPath.mid(FFolder.size());
        const QString base = markName.startsWith(kArchiveMarkPrefix) ? markName.mid(kArchiveMarkPrefix.size()) : QString();
        if (record.Kind == "file" && (base.isEmpty() || !IsArchiveFileName(record.Name, base)))
            ok = false;
        if (record.Kind == "work" && (base.isEmpty() || record.Name != WorkFolderName(base)))
            ok = false;
        if (ok)
            FRecords << record;
    }
    return true;
}

bool TUnfinishedMark::Append(const TRecord& record)
{
    if (FFd < 0 && FPath.isEmpty())
        return false;
    QByteArray line = record.Kind + ' ' + QByteArray::number(record.Device) + ' ' + QByteArray::number(record.Inode);
    if (record.Kind == "file")
        line += ' ' + QByteArray::number(record.Size) + ' ' + QByteArray::number(record.Modified);
    if (record.Kind != "folder")
        line += ' ' + record.Name.toUtf8().toPercentEncoding();
    line += '\n';
    if (FFd < 0)
        return false;
    const off_t end = ::lseek(FFd, 0, SEEK_END);
    if (end < 0 || ::pwrite(FFd, line.constData(), size_t(line.size()), end) != line.size() || ::fdatasync(FFd) != 0)
        return false;
    FRecords << record;
    return true;
}

QString TUnfinishedMark::MakeWorkFolder(const QString& base, QString* failure)
{
    const QString name = WorkFolderName(base);
    if (failure)
        *failure = FFolder + name;
    if (FFd < 0 || !FHeld.IsHeld())
        return QString();
    // Held from its making on: whatever is swapped in at its name later, the archive is written,
    // published and removed through this descriptor.
    const QByteArray raw = NameInFolder(name);
    if (!FWorkHeld.Make(FHeld.Fd(), raw, 0700)) {
        if (failure && errno == ESTALE)
            *failure += QStringLiteral(" (") + ZEVTranslate("another folder was put in its place") + QLatin1Char(')');
        return QString();
    }
    // A system without paths through descriptors writes the archive by the folder's name: only
    // where no other account may put anything at that name.
    const QString held = FWorkHeld.Path();
    const bool refused = held.isEmpty() && pf::OthersMayWrite(FHeld.Fd());
    if (refused && failure)
        *failure += QStringLiteral(" (") + NoHeldPathsReason() + QLatin1Char(')');
    TRecord record;
    record.Kind = "work";
    record.Device = FWorkHeld.Identity().Device;
    record.Inode = FWorkHeld.Identity().Inode;
    record.Name = name;
    if (refused || !Append(record)) {
        FWorkHeld.Close();
        pf::RemoveFolderIfSame(FHeld.Fd(), raw, {record.Device, record.Inode});
        return QString();
    }
    FWork = IncludeTrailingBackslash(held.isEmpty() ? FFolder + name : pf::WindowsPath(held));
    return FWork;
}

QStringList TUnfinishedMark::WorkFiles() const
{
    QStringList names;
    QList<pf::FileEntry> entries;
    if (FWorkHeld.IsHeld() && pf::ListDirectoryAt(FWorkHeld.Fd(), entries))
        for (const pf::FileEntry& entry : entries)
            if (entry.type == pf::EntryType::File)
                names << entry.name;
    names.sort();
    return names;
}

bool TUnfinishedMark::RecordWorkFile(const QString& name)
{
    struct stat st {};
    if (FFd < 0 || !FWorkHeld.IsHeld()
        || ::fstatat(FWorkHeld.Fd(), NameInFolder(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return false;
    TRecord record;
    record.Kind = "file";
    record.Device = quint64(st.st_dev);
    record.Inode = quint64(st.st_ino);
    record.Size = qint64(st.st_size);
    record.Modified = ModifiedNs(st);
    record.Name = name;
    return Append(record);
}

bool TUnfinishedMark::PublishWorkFile(const QString& name, QString* why)
{
    const QByteArray raw = NameInFolder(name);
    if (FWorkHeld.IsHeld() && FHeld.IsHeld()
        && ::renameat2(FWorkHeld.Fd(), raw.constData(), FHeld.Fd(), raw.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (why)
        *why = pf::SystemErrorMessage(pf::WinErrorFromErrno(FWorkHeld.IsHeld() && FHeld.IsHeld() ? errno : EBADF));
    return false;
}

QString TUnfinishedMark::HeldFolderPath() const
{
    const QString held = FHeld.Path();
    return held.isEmpty() ? QString() : IncludeTrailingBackslash(pf::WindowsPath(held));
}

bool TUnfinishedMark::RecordFolder()
{
    // The folder the mark was made in, as held.
    if (FFd < 0 || !FHeld.IsHeld())
        return false;
    TRecord record;
    record.Kind = "folder";
    record.Device = FHeld.Identity().Device;
    record.Inode = FHeld.Identity().Inode;
    return Append(record);
}

bool TUnfinishedMark::FileRecord(const QString& path, const QString& name, TRecord& record)
{
    struct stat st {};
    if (::lstat(Raw(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    record.Kind = "file";
    record.Device = quint64(st.st_dev);
    record.Inode = quint64(st.st_ino);
    record.Size = qint64(st.st_size);
    record.Modified = ModifiedNs(st);
    record.Name = name;
    return true;
}

bool TUnfinishedMark::IsRecordedFile(const QString& path, const TRecord& record)
{
    // The same inode, size and time, and this user's: a file written over in place or made
    // later on a freed inode number is another's.
    struct stat st {};
    return ::lstat(Raw(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && SameFile(st, record.Device, record.Inode)
           && qint64(st.st_size) == record.Size && ModifiedNs(st) == record.Modified && st.st_uid == ::geteuid();
}

bool TUnfinishedMark::RecordFile(const QString& name)
{
    return RecordFileAs(FFolder + name, name);
}

bool TUnfinishedMark::RecordFileAs(const QString& path, const QString& name)
{
    TRecord record;
    return FFd >= 0 && FileRecord(path, name, record) && Append(record);
}

bool TUnfinishedMark::RemoveWorkFolderAt(int parentFd, const TRecord& record)
{
    // The run's private folder, reached from its folder's descriptor and held: its regular files
    // go through that descriptor, anything else stays; a link or another folder at its name
    // is never entered.
    const QByteArray name = QFile::encodeName(record.Name);
    pf::THeldFolder work;
    if (!work.Open(parentFd, name, {record.Device, record.Inode}))
        return false;
    pf::RemoveFilesIn(work);
    work.Close();
    return pf::RemoveFolderIfSame(parentFd, name, {record.Device, record.Inode});
}

void TUnfinishedMark::RemoveWorkFolder()
{
    for (const TRecord& record : std::as_const(FRecords)) {
        if (record.Kind != "work")
            continue;
        if (FWorkHeld.IsHeld() && FWorkHeld.Identity() == pf::FileIdentity{record.Device, record.Inode}) {
            // The folder made is emptied as held, whatever its name leads to now.
            pf::RemoveFilesIn(FWorkHeld);
            FWorkHeld.Close();
            if (FHeld.IsHeld())
                pf::RemoveFolderIfSame(FHeld.Fd(), NameInFolder(record.Name), {record.Device, record.Inode});
        } else if (FHeld.IsHeld()) {
            RemoveWorkFolderAt(FHeld.Fd(), record);
        }
    }
    FWorkHeld.Close();
    FWork.clear();
}

bool TUnfinishedMark::Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(Raw(path).constData(), &st) == 0;
}

bool TUnfinishedMark::MoveNoReplace(const QString& from, const QString& to, QString* why)
{
    if (::renameat2(AT_FDCWD, Raw(from).constData(), AT_FDCWD, Raw(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (why)
        *why = pf::SystemErrorMessage(pf::WinErrorFromErrno(errno));
    return false;
}

bool TUnfinishedMark::SetListed(bool listed)
{
    const QByteArray line = listed ? QByteArrayLiteral("listed\n") : QByteArrayLiteral("unlisted\n");
    const off_t end = FFd < 0 ? -1 : ::lseek(FFd, 0, SEEK_END);
    if (end < 0 || ::pwrite(FFd, line.constData(), size_t(line.size()), end) != line.size() || ::fdatasync(FFd) != 0)
        return false;
    FListed = listed;
    return true;
}

QString TUnfinishedMark::ChangedFile() const
{
    for (const TRecord& record : FRecords) {
        struct stat st {};
        if (record.Kind == "folder"
            && (::lstat(Raw(ExcludeTrailingBackslash(FFolder)).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
                || !SameFile(st, record.Device, record.Inode)))
            return ExcludeTrailingBackslash(FFolder);
        if (record.Kind == "file" && !IsRecordedFile(FFolder + record.Name, record))
            return FFolder + record.Name;
    }
    return QString();
}

void TUnfinishedMark::Release()
{
    if (FFd >= 0 && FHeld.IsHeld()) {
        // Only the mark this run holds: the name must still lead to it.
        struct stat held {};
        if (::fstat(FFd, &held) == 0)
            pf::RemoveFileIfSame(FHeld.Fd(), NameInFolder(FPath.mid(FFolder.size())), pf::FileIdentity::Of(held));
    }
    Unlock();
    FWorkHeld.Close();
    FHeld.Close();
}

void TUnfinishedMark::RemoveRecorded(const TLog& log)
{
    if (FFd < 0)
        return;
    if (FListed) {
        // A run stopped around a profile's save: whether that profile lists these is unknown here.
        log(ZEVTranslate("Kept, a backup set may list the archive of this mark") + QStringLiteral(": ") + FPath, 1);
        Release();
        return;
    }
    QStringList removed;
    for (const TRecord& record : std::as_const(FRecords)) {
        struct stat st {};
        if (record.Kind == "file") {
            const QString path = FFolder + record.Name;
            const QByteArray raw = Raw(path);
            if (::lstat(raw.constData(), &st) != 0)
                continue;
            if (IsRecordedFile(path, record) && ::unlink(raw.constData()) == 0) {
                removed << record.Name;
                log(ZEVTranslate("Removing a file of an unfinished archive") + QStringLiteral(": ") + path, 0);
            } else {
                log(ZEVTranslate("Kept, not the file the unfinished run wrote") + QStringLiteral(": ") + path, 1);
            }
        } else if (record.Kind == "work") {
            const QString path = FFolder + record.Name;
            if (!FHeld.IsHeld()
                || ::fstatat(FHeld.Fd(), NameInFolder(record.Name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const bool gone = RemoveWorkFolderAt(FHeld.Fd(), record);
            log((gone ? ZEVTranslate("Removing the work folder of an unfinished archive")
                      : ZEVTranslate("Kept, not the work folder the run made"))
                    + QStringLiteral(": ") + path,
                gone ? 0 : 1);
        } else if (record.Kind == "folder") {
            const QString folder = ExcludeTrailingBackslash(FFolder);
            if (::lstat(Raw(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)
                && SameFile(st, record.Device, record.Inode)) {
                log(ZEVTranslate("Removing an unfinished archive of an earlier run:") + QLatin1Char(' ') + folder, 0);
                DeleteDirectoryTree(folder, 0);
                Unlock();
                return;
            }
            log(ZEVTranslate("Kept, not the folder the unfinished run wrote") + QStringLiteral(": ") + folder, 1);
        }
    }
    // Files of the mark's name that it does not record: kept, and said so.
    const QString markName = FPath.mid(FFolder.size());
    if (markName.startsWith(kArchiveMarkPrefix))
        for (const QString& name : FindArchiveFiles(FFolder, markName.mid(kArchiveMarkPrefix.size())))
            if (!removed.contains(name))
                log(ZEVTranslate("Kept, not the file the unfinished run wrote") + QStringLiteral(": ") + FFolder + name, 1);
    Release();
}

int TUnfinishedMark::Sweep(const QString& folder, const QByteArray& owner,
                           const std::function<bool(const QString&)>& listed, const TLog& log)
{
    int count = 0;
    if (owner.isEmpty())
        return count;
    QList<pf::FileEntry> entries;
    if (!pf::ListDirectory(pf::NativePath(folder), entries))
        return count;
    for (const pf::FileEntry& entry : entries) {
        QString path, name;
        if (entry.type == pf::EntryType::File && entry.name.startsWith(kArchiveMarkPrefix)
            && entry.name.size() > kArchiveMarkPrefix.size()) {
            path = folder + entry.name;
            name = entry.name.mid(kArchiveMarkPrefix.size());
        } else if (entry.type == pf::EntryType::Directory) {
            path = IncludeTrailingBackslash(folder + entry.name) + kFolderMark;
            name = entry.name;
            struct stat st {};
            if (::lstat(Raw(path).constData(), &st) != 0)
                continue;
        } else {
            continue;
        }
        TUnfinishedMark mark;
        const TTake adopted = mark.Adopt(path);
        if (adopted == Held) {
            // Its owner is read without the lock only to say whose it is.
            QFile file(pf::NativePath(path));
            if (file.open(QIODevice::ReadOnly) && file.readLine(4096).trimmed() == owner)
                log(ZEVTranslate("Kept, another run of this backup set is writing it") + QStringLiteral(": ") + path, 0);
            continue;
        }
        if (adopted != Taken || !mark.Read() || mark.FOwner != owner)
            continue;
        if (!mark.FVersioned) {
            log(ZEVTranslate("Kept, the mark of an unfinished archive made by an earlier version records no files "
                             "to check")
                    + QStringLiteral(": ") + path,
                1);
            continue;
        }
        if (listed(name)) {
            mark.Release();
            ++count;
            continue;
        }
        mark.RemoveRecorded(log);
        ++count;
    }
    return count;
}
