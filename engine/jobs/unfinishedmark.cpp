#include "jobs/unfinishedmark.h"

#include "archivers/encryptor.h"
#include "zacommitjournal.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/recordedidentity.h"
#include "platform/listedfiles.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profiles/archivelist.h"

#include <QFile>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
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

// The work files the plain-copy writers leave beside a file when stopped halfway: a copy's, a
// ZIP archive's new file and its commit journal, an encryption's temporary and the file that is
// written to become it ("." + its name + "." + six characters).
bool IsWriterWorkName(const QString& name)
{
    const QString fresh = zevb::zip::NewArchivePath(QString()), journal = zevb::zip::CommitJournalPath(QString());
    if (name.size() > 8 && name.startsWith(QLatin1Char('.')) && name.at(name.size() - 7) == QLatin1Char('.')
        && TZEVBEncryptor::IsTemporaryName(name.mid(1, name.size() - 8)))
        return true;
    return pf::IsCopyWorkFileName(name) || (name.size() > fresh.size() && name.endsWith(fresh))
           || (name.size() > journal.size() && name.endsWith(journal)) || TZEVBEncryptor::IsTemporaryName(name);
}

// A writer's work file that no writer holds, in the open folder dirFd: removed (a write the
// run's stop interrupted). The lock keeps a copy that starts now from losing its file.
void RemoveUnusedWorkAt(int dirFd, const QByteArray& name)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {}, named {};
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && pf::IsOwnObject(held)
        && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 && ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlinkat(dirFd, name.constData(), 0);
    ::close(fd);
}

// The writers' work files left in the open folder dirFd and the folders below it (to depth).
void RemoveWorkFilesBelow(int dirFd, int depth)
{
    const int listed = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    QList<QByteArray> works, folders;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (entry->d_type == DT_DIR)
            folders << name;
        else if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsWriterWorkName(QFile::decodeName(name)))
            works << name;
    }
    ::closedir(dir);
    for (const QByteArray& name : works)
        RemoveUnusedWorkAt(dirFd, name);
    if (depth <= 0)
        return;
    for (const QByteArray& name : folders) {
        const int sub = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            RemoveWorkFilesBelow(sub, depth - 1);
            ::close(sub);
        }
    }
}

// Removes the folders below the open folder dirFd (to depth) that hold nothing once the empty
// ones below them went, deepest first, each opened without following a link: the folders a run
// made on the way to its files.
void RemoveEmptyFoldersBelow(int dirFd, int depth)
{
    QList<pf::FileEntry> entries;
    if (depth < 0 || !pf::ListDirectoryTypesAt(dirFd, entries))
        return;
    for (const pf::FileEntry& entry : std::as_const(entries)) {
        if (entry.type != pf::EntryType::Directory)
            continue;
        const int sub = ::openat(dirFd, entry.rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        RemoveEmptyFoldersBelow(sub, depth - 1);
        ::close(sub);
        ::unlinkat(dirFd, entry.rawName.constData(), AT_REMOVEDIR); // only while empty
    }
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
    return NoDescriptorPathsRefusal();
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

TUnfinishedMark::TTake TUnfinishedMark::Take(const QString& path, const QByteArray& owner, const QByteArray& writer,
                                             const pf::THeldFolder* folder)
{
    Unlock();
    FWorkHeld.Close();
    FPath = path;
    FFolder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    FOwner = owner;
    FWriter = writer;
    FVersioned = true;
    FListed = false;
    FPurged = false;
    FRecords.clear();
    FWork.clear();
    // Everything the mark does in its folder goes through one descriptor of it.
    if (!(folder ? FHeld.Hold(*folder) : FHeld.Reach(pf::NativePath(ExcludeTrailingBackslash(FFolder)))))
        return Failed;
    const int dir = FHeld.Fd();
    const QByteArray name = NameInFolder(path.mid(FFolder.size()));
    QByteArray head = owner + '\n' + kVersionLine + '\n';
    if (!writer.isEmpty())
        head += "writer " + writer.toPercentEncoding() + '\n';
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
    // name; an archive's beside it, in the folder reached under the link rule.
    const QString markName = path.mid(FFolder.size());
    if (!FHeld.Reach(pf::NativePath(ExcludeTrailingBackslash(FFolder)), false, markName == kFolderMark))
        return Failed;
    const QByteArray name = NameInFolder(markName);
    const int fd = ::openat(FHeld.Fd(), name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failed;
    struct stat held {}, named {};
    // Only a mark this user made is trusted: another user's file of that name is no record.
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !pf::IsOwnObject(held)) {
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
    FWriter.clear();
    FVersioned = false;
    FListed = false;
    FPurged = false;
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
        if (line == "purged") {
            FPurged = true;
            continue;
        }
        if (line == "listed" || line == "unlisted") {
            FListed = line == "listed";
            continue;
        }
        if (line.startsWith("writer ")) {
            FWriter = QByteArray::fromPercentEncoding(line.mid(7));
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
        } else if ((record.Kind == "work" || record.Kind == "folder") && parts.size() == 4) {
            record.Name = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(3)));
        } else if (record.Kind != "folder" || parts.size() != 3) {
            ok = false; // a folder's record of an earlier release names no folder
        }
        // A record names only a file of the marked archive's name, or its work folder, or a path
        // below the marked folder; anything else (another name, a path out) is never followed.
        const QString markName = FPath.mid(FFolder.size());
        const QString base = markName.startsWith(kArchiveMarkPrefix) ? markName.mid(kArchiveMarkPrefix.size()) : QString();
        if (record.Kind == "file"
            && (markName == kFolderMark ? !pf::IsRelativePathBelow(record.Name)
                                        : base.isEmpty() || !ArchiveBaseTaken(QStringList{record.Name}, base)))
            ok = false;
        // A plain-copy folder's work folder lies in it, an archive's beside it under its name.
        if (record.Kind == "work"
            && (markName == kFolderMark ? !record.Name.startsWith(kWorkPrefix) || !pf::IsRelativePathBelow(record.Name)
                                              || record.Name.contains(QLatin1Char('/'))
                                        : base.isEmpty() || record.Name != WorkFolderName(base)))
            ok = false;
        if (ok)
            Keep(record);
    }
    return true;
}

void TUnfinishedMark::Keep(const TRecord& record)
{
    // A later record of a name tells what is there now (a moved file read again at its place).
    for (TRecord& kept : FRecords)
        if (kept.Kind == record.Kind && kept.Name == record.Name && record.Kind != "folder") {
            kept = record;
            return;
        }
    FRecords << record;
}

void TUnfinishedMark::RecordPlaced(int dirFd, const QByteArray& raw, const QString& name)
{
    // Read again at its place: the name, size and time recorded name the file there; its device and
    // inode (the extra check) are taken anew, as a disk may give a moved file another number (sshfs
    // does for a hard link).
    struct stat st {};
    if (::fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    for (const TRecord& record : std::as_const(FRecords))
        if (record.Kind == "file" && record.Name == name) {
            if ((quint64(st.st_dev) == record.Device && quint64(st.st_ino) == record.Inode)
                || qint64(st.st_size) != record.Size || pf::ModifiedNs(st) != record.Modified)
                return;
            TRecord placed = record;
            placed.Device = quint64(st.st_dev);
            placed.Inode = quint64(st.st_ino);
            Append(placed, false);
            return;
        }
}

bool TUnfinishedMark::Append(const TRecord& record, bool sync)
{
    if (FFd < 0 && FPath.isEmpty())
        return false;
    QByteArray line = record.Kind + ' ' + QByteArray::number(record.Device) + ' ' + QByteArray::number(record.Inode);
    if (record.Kind == "file")
        line += ' ' + QByteArray::number(record.Size) + ' ' + QByteArray::number(record.Modified);
    line += ' ' + record.Name.toUtf8().toPercentEncoding();
    line += '\n';
    if (FFd < 0)
        return false;
    const off_t end = ::lseek(FFd, 0, SEEK_END);
    if (end < 0 || ::pwrite(FFd, line.constData(), size_t(line.size()), end) != line.size()
        || (sync && ::fdatasync(FFd) != 0))
        return false;
    Keep(record);
    return true;
}

QString TUnfinishedMark::MakeWorkFolder(const QString& base, QString* failure, bool* cannotPublish)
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
    bool refused = held.isEmpty() && pf::OthersMayWriteOnTheWay(FHeld.Fd());
    if (refused && failure)
        *failure += QStringLiteral(" (") + NoHeldPathsReason() + QLatin1Char(')');
    // How the archive will be moved into place is tried before anything is written: a run that
    // cannot publish safely is refused now, not after writing it whole.
    if (!refused && !pf::CanMoveNoReplace(FWorkHeld.Fd(), FHeld.Fd())) {
        refused = true;
        if (cannotPublish)
            *cannotPublish = true;
        if (failure)
            *failure = FFolder + QStringLiteral(" (") + MoveRefusal(errno, FHeld.Fd()) + QLatin1Char(')');
    }
    TRecord record;
    record.Kind = "work";
    record.Device = FWorkHeld.Identity().Device;
    record.Inode = FWorkHeld.Identity().Inode;
    record.Name = name;
    if (refused || !Append(record)) {
        pf::RemoveHeldFolder(FHeld.Fd(), raw, FWorkHeld);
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
    return RecordFileIn(FWorkHeld, name, name, true);
}

bool TUnfinishedMark::PublishWorkFile(const QString& name, QString* why)
{
    const QByteArray raw = NameInFolder(name);
    if (FWorkHeld.IsHeld() && FHeld.IsHeld() && pf::MoveNoReplace(FWorkHeld.Fd(), raw, FHeld.Fd(), raw)) {
        RecordPlaced(FHeld.Fd(), raw, name);
        return true;
    }
    if (why)
        *why = MoveRefusal(FWorkHeld.IsHeld() && FHeld.IsHeld() ? errno : EBADF, FHeld.Fd());
    return false;
}

QString TUnfinishedMark::MoveRefusal(int error, int folderFd)
{
    if (error != EOPNOTSUPP)
        return pf::SystemErrorMessage(pf::WinErrorFromErrno(error));
    if (folderFd >= 0 && pf::FolderRenameLosesContents(folderFd))
        return ZEVTranslate("the file system %1 empties a folder it renames, so a backup kept as a folder (a plain "
                            "copy, an archive in a folder of its own) cannot replace the one before it there, which "
                            "is kept: turn on Manage Versions (Backup Type and Versions) so that each run writes a new "
                            "folder, or back up to a disk with another file system")
            .arg(pf::FileSystemNameOf(folderFd));
    return ZEVTranslate("this disk is mounted so that every account may write it and cannot rename safely; mount "
                        "it with uid= or umask=077")
           + QStringLiteral(": ") + pf::FileSystemNameOf(folderFd);
}

QString TUnfinishedMark::HeldFolderPath() const
{
    const QString held = FHeld.Path();
    return held.isEmpty() ? QString() : IncludeTrailingBackslash(pf::WindowsPath(held));
}

bool TUnfinishedMark::RecordFolder()
{
    // The folder the mark was made in, as held, by the name the run gave it.
    const QString folder = ExcludeTrailingBackslash(FFolder);
    if (FFd < 0 || !FHeld.IsHeld())
        return false;
    TRecord record;
    record.Kind = "folder";
    record.Device = FHeld.Identity().Device;
    record.Inode = FHeld.Identity().Inode;
    record.Name = folder.mid(folder.lastIndexOf(QLatin1Char('\\')) + 1);
    return Append(record);
}

bool TUnfinishedMark::RecordFileBelow(const QString& relative)
{
    const QString name = QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return FPath == FFolder + kFolderMark && pf::IsRelativePathBelow(name) && RecordFileIn(FHeld, name, name, false);
}

bool TUnfinishedMark::PublishWorkFileBelow(const QString& name, const QString& relative, QString* why)
{
    const QString path = QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
    int error = EBADF;
    if (FPath == FFolder + kFolderMark && pf::IsRelativePathBelow(path) && FWorkHeld.IsHeld() && FHeld.IsHeld()) {
        const QStringList steps = path.split(QLatin1Char('/'));
        const int at = pf::OpenStepsAt(FHeld.Fd(), steps, steps.size() - 1);
        error = errno;
        if (at >= 0) {
            const QByteArray raw = NameInFolder(name);
            const bool recorded = RecordFileIn(FWorkHeld, name, path, false);
            if (recorded && RecordedHook)
                RecordedHook(path);
            const bool moved =
                recorded && pf::MoveNoReplace(FWorkHeld.Fd(), raw, at, QFile::encodeName(steps.last()));
            error = errno;
            if (moved) {
                RecordPlaced(at, QFile::encodeName(steps.last()), path);
                ::close(at);
                return true;
            }
            if (why)
                *why = MoveRefusal(error, at);
            ::close(at);
            errno = error;
            return false;
        }
    }
    if (why)
        *why = MoveRefusal(error, -1);
    errno = error;
    return false;
}

bool TUnfinishedMark::IsRecordedFile(const struct stat& st, const TRecord& record) const
{
    // The same size and time (and inode, where it lasts), and this user's: a file written over in
    // place or made later on a freed inode number is another's.
    return S_ISREG(st.st_mode) && FHeld.IsHeld()
           && pf::MayBeRecorded(st, {record.Device, record.Inode}, pf::InodeNumbersLast(FHeld.Fd()))
           && qint64(st.st_size) == record.Size && pf::ModifiedNs(st) == record.Modified && pf::IsOwnObject(st);
}

bool TUnfinishedMark::RecordFile(const QString& name)
{
    return RecordFileIn(FHeld, name, name, true);
}

bool TUnfinishedMark::RecordFileIn(const pf::THeldFolder& folder, const QString& relative, const QString& name,
                                   bool sync)
{
    // Looked at in the folder as held: what the run wrote there, whatever its name leads to now.
    struct stat st {};
    if (FFd < 0 || !folder.IsHeld()
        || ::fstatat(folder.Fd(), QFile::encodeName(relative).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return false;
    TRecord record;
    record.Kind = "file";
    record.Device = quint64(st.st_dev);
    record.Inode = quint64(st.st_ino);
    record.Size = qint64(st.st_size);
    record.Modified = pf::ModifiedNs(st);
    record.Name = name;
    return Append(record, sync);
}

bool TUnfinishedMark::RemoveWorkFolderAt(int parentFd, const TRecord& record)
{
    // The run's private folder, reached from its folder's descriptor and held: its regular files
    // go through that descriptor, anything else stays; a link or another folder at its name
    // is never entered.
    const QByteArray name = QFile::encodeName(record.Name);
    const pf::FileIdentity identity = pf::CheckableIdentity(parentFd, {record.Device, record.Inode});
    pf::THeldFolder work;
    if (!work.Open(parentFd, name, identity))
        return false;
    pf::RemoveFilesIn(work);
    work.Close();
    return pf::RemoveFolderIfSame(parentFd, name, identity);
}

bool TUnfinishedMark::IsHeldWork(const TRecord& record) const
{
    return FHeld.IsHeld() && FWorkHeld.IsHeld() && FWorkHeld.Identity() == pf::FileIdentity{record.Device, record.Inode};
}

void TUnfinishedMark::RemoveWorkFolder()
{
    for (const TRecord& record : std::as_const(FRecords)) {
        if (record.Kind != "work")
            continue;
        if (IsHeldWork(record)) {
            // The folder made is emptied as held, whatever its name leads to now.
            pf::RemoveHeldFolder(FHeld.Fd(), NameInFolder(record.Name), FWorkHeld);
        } else if (FHeld.IsHeld()) {
            RemoveWorkFolderAt(FHeld.Fd(), record);
        }
    }
    FWorkHeld.Close();
    FWork.clear();
}

void TUnfinishedMark::RemoveUnheldFolderMark(int dirFd)
{
    const QByteArray name = QFile::encodeName(kFolderMark);
    const int fd = ::openat(dirFd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && pf::IsOwnObject(held) && LockWhole(fd))
        pf::RemoveFileIfSame(dirFd, name, pf::FileIdentity::Of(held));
    ::close(fd);
}

bool TUnfinishedMark::Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(Raw(path).constData(), &st) == 0;
}

bool TUnfinishedMark::SetPurged()
{
    const QByteArray line = QByteArrayLiteral("purged\n");
    const off_t end = FFd < 0 ? -1 : ::lseek(FFd, 0, SEEK_END);
    if (end < 0 || ::pwrite(FFd, line.constData(), size_t(line.size()), end) != line.size())
        return false;
    FPurged = true;
    return true;
}

bool TUnfinishedMark::Sync()
{
    return FFd >= 0 && ::fdatasync(FFd) == 0;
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
                || !pf::MayBeRecorded(st, {record.Device, record.Inode},
                                      pf::InodeNumbersLastAt(Raw(ExcludeTrailingBackslash(FFolder))))))
            return ExcludeTrailingBackslash(FFolder);
        // Looked at in the folder held, whatever its name leads to now.
        if (record.Kind == "file" && FPath != FFolder + kFolderMark
            && (!FHeld.IsHeld()
                || ::fstatat(FHeld.Fd(), NameInFolder(record.Name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
                || !IsRecordedFile(st, record)))
            return FFolder + record.Name;
    }
    return QString();
}

void TUnfinishedMark::Release(bool folder)
{
    if (FFd >= 0 && FHeld.IsHeld()) {
        // Only the mark this run holds: the name must still lead to it.
        struct stat held {};
        if (::fstat(FFd, &held) == 0)
            pf::RemoveFileIfSame(FHeld.Fd(), NameInFolder(FPath.mid(FFolder.size())), pf::FileIdentity::Of(held));
    }
    Unlock();
    FWorkHeld.Close();
    const pf::FileIdentity identity = FHeld.Identity();
    if (folder && FPath == FFolder + kFolderMark) {
        // The folder the mark recorded, by the name it had: empty, it goes. Compared while still
        // held: a disk may number a folder anew once let go of (exfat-fuse does).
        const QString named = ExcludeTrailingBackslash(FFolder);
        const qsizetype cut = named.lastIndexOf(QLatin1Char('\\'));
        for (const TRecord& record : std::as_const(FRecords)) {
            pf::THeldFolder parent;
            if (record.Kind == "folder" && cut >= 0 && record.Name == named.mid(cut + 1)
                && identity == pf::FileIdentity{record.Device, record.Inode}
                && parent.Reach(pf::NativePath(named.left(cut))))
                pf::RemoveFolderIfSame(parent.Fd(), NameInFolder(record.Name), identity);
        }
    }
    FHeld.Close();
}

void TUnfinishedMark::RemoveRecorded(const TLog& log, bool ownRun)
{
    if (FFd < 0)
        return;
    if (FListed) {
        // A run stopped around a profile's save: whether that profile lists these is unknown here.
        log(ZEVTranslate("Kept, a backup set may list the archive of this mark") + QStringLiteral(": ") + FPath, 1);
        Release();
        return;
    }
    if (FPath == FFolder + kFolderMark) {
        RemoveRecordedFolder(log, ownRun);
        return;
    }
    for (const TRecord& record : std::as_const(FRecords)) {
        struct stat st {};
        if (record.Kind == "file") {
            // Through the folder held since the mark was taken: a name there, never a path that
            // a link put in place of the folder leads elsewhere.
            const QString path = FFolder + record.Name;
            const QByteArray raw = NameInFolder(record.Name);
            if (!FHeld.IsHeld() || ::fstatat(FHeld.Fd(), raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (IsRecordedFile(st, record) && pf::RemoveFileIfSame(FHeld.Fd(), raw, pf::FileIdentity::Of(st))) {
                log((FPurged ? ZEVTranslate("Removing a file of a deleted archive")
                             : ZEVTranslate("Removing a file of an unfinished archive"))
                        + QStringLiteral(": ") + path,
                    0);
            } else {
                log(ZEVTranslate("Kept, not the file the unfinished run wrote") + QStringLiteral(": ") + path, 1);
            }
        } else if (record.Kind == "work") {
            const QString path = FFolder + record.Name;
            if (!FHeld.IsHeld()
                || ::fstatat(FHeld.Fd(), NameInFolder(record.Name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // The run's own, through the descriptor held since it was made.
            const bool gone = IsHeldWork(record) ? pf::RemoveHeldFolder(FHeld.Fd(), NameInFolder(record.Name), FWorkHeld)
                                                 : RemoveWorkFolderAt(FHeld.Fd(), record);
            log((gone ? ZEVTranslate("Removing the work folder of an unfinished archive")
                      : ZEVTranslate("Kept, not the work folder the run made"))
                    + QStringLiteral(": ") + path,
                gone ? 0 : 1);
        }
    }
    // The copies of the catalog and the log a run writes beside its archive after it is in place
    // and records once written: one there that the mark does not record stays, and is said so.
    const QString markName = FPath.mid(FFolder.size());
    if (markName.startsWith(kArchiveMarkPrefix))
        for (const char* extension : {".acd", ".txt", ".html", ".rtf", ".7z.acd", ".7z.txt", ".7z.html", ".7z.rtf"}) {
            const QString name = markName.mid(kArchiveMarkPrefix.size()) + QLatin1String(extension);
            struct stat st {};
            const bool recorded = std::any_of(FRecords.cbegin(), FRecords.cend(), [&](const TRecord& record) {
                return record.Kind == "file" && record.Name == name;
            });
            if (!recorded && FHeld.IsHeld()
                && ::fstatat(FHeld.Fd(), NameInFolder(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                log((FPurged ? ZEVTranslate("Kept (not written by this program)")
                             : ZEVTranslate("Kept, not the file the unfinished run wrote"))
                        + QStringLiteral(": ") + FFolder + name,
                    FPurged ? 0 : 1);
        }
    Release();
}

void TUnfinishedMark::RemoveRecordedFolder(const TLog& log, bool ownRun)
{
    const QString folder = ExcludeTrailingBackslash(FFolder);
    const qsizetype cut = folder.lastIndexOf(QLatin1Char('\\'));
    const QString name = folder.mid(cut + 1);
    const TRecord* made = nullptr;
    for (const TRecord& record : std::as_const(FRecords))
        if (record.Kind == "folder")
            made = &record;
    const auto keepFolder = [&] {
        log(ZEVTranslate("Kept, not the folder the unfinished run wrote") + QStringLiteral(": ") + folder, 1);
        Release();
    };
    // Only the folder the run made, under the name it gave it: one renamed is the user's now.
    if (!made || made->Name != name || cut < 0) {
        keepFolder();
        return;
    }
    // Decided on the folder itself: held open from the check to its last use, links never followed.
    const int parentFd = pf::OpenJobFolder(pf::NativePath(folder.left(cut + 1)));
    const QByteArray rawName = QFile::encodeName(name);
    const int dirFd = parentFd < 0 ? -1
                                   : ::openat(parentFd, rawName.constData(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {}, held {}, inside {};
    const bool numbersLast = dirFd >= 0 && pf::InodeNumbersLast(dirFd);
    const bool same = dirFd >= 0 && ::fstat(dirFd, &st) == 0
                      && pf::MayBeRecorded(st, {made->Device, made->Inode}, numbersLast)
                      && pf::IsOwnObject(st) && ::fstat(FFd, &held) == 0
                      && ::fstatat(dirFd, QFile::encodeName(kFolderMark).constData(), &inside, AT_SYMLINK_NOFOLLOW) == 0
                      && inside.st_dev == held.st_dev && inside.st_ino == held.st_ino;
    if (!same) {
        if (dirFd >= 0)
            ::close(dirFd);
        if (parentFd >= 0)
            ::close(parentFd);
        keepFolder();
        return;
    }
    log((FPurged  ? ZEVTranslate("Removing the rest of a deleted archive:")
         : ownRun ? ZEVTranslate("Removing the unfinished archive of this run:")
                  : ZEVTranslate("Removing an unfinished archive of an earlier run:"))
            + QLatin1Char(' ') + folder,
        0);
    // Its work folder (what a stop left unmoved in it) and the work files its writers left, then
    // the files the run wrote, each still the one it wrote, and the folders on their way.
    for (const TRecord& record : std::as_const(FRecords))
        if (record.Kind == "work")
            RemoveWorkFolderAt(dirFd, record);
    RemoveWorkFilesBelow(dirFd, 64);
    QHash<QString, const TRecord*> files;
    for (const TRecord& record : std::as_const(FRecords))
        if (record.Kind == "file")
            files.insert(record.Name, &record);
    pf::RemoveListedBelow(dirFd, files.keys(), [&](const QString& path, const struct stat& file) {
        const TRecord& record = *files.value(path);
        if (S_ISREG(file.st_mode) && pf::MayBeRecorded(file, {record.Device, record.Inode}, numbersLast)
            && qint64(file.st_size) == record.Size && pf::ModifiedNs(file) == record.Modified && pf::IsOwnObject(file))
            return true;
        log(ZEVTranslate("Kept, not the file the unfinished run wrote") + QStringLiteral(": ") + folder
                + QLatin1Char('\\') + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')),
            1);
        return false;
    });
    // The folders it made on their way (those its files had left) and those it made for files it
    // never wrote (a copy the disk did not take): the folder is the run's, and an empty folder in
    // it holds nothing of anyone's.
    RemoveEmptyFoldersBelow(dirFd, 64);
    // The mark, then the folder when nothing else is in it.
    struct stat now {};
    if (::fstatat(dirFd, QFile::encodeName(kFolderMark).constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        ::unlinkat(dirFd, QFile::encodeName(kFolderMark).constData(), 0);
    Unlock();
    struct stat named {};
    const bool removed = ::fstatat(parentFd, rawName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
                         && named.st_dev == st.st_dev && named.st_ino == st.st_ino
                         && ::unlinkat(parentFd, rawName.constData(), AT_REMOVEDIR) == 0;
    // Kept: said with what is in it.
    const QStringList left = removed ? QStringList() : pf::EntriesBelow(dirFd);
    ::close(dirFd);
    ::close(parentFd);
    if (!removed) {
        QString which = left.value(0);
        which.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (left.size() > 1)
            which += QStringLiteral(", ") + ZEVTranslate("and %1 more").arg(left.size() - 1);
        log(ZEVTranslate("Kept, the folder holds files the unfinished run did not write") + QStringLiteral(": ")
                + folder + (which.isEmpty() ? QString() : QStringLiteral(" (") + which + QLatin1Char(')')),
            1);
    }
}

int TUnfinishedMark::Sweep(const QString& folder, const QByteArray& owner, const QByteArray& writer,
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
        if (mark.FListed && !mark.FWriter.isEmpty()) {
            // Stopped around its profile's save: the profile file that made the mark knows the
            // outcome, and it does not list the archive (the save did not happen, or dropped it).
            // Any other keeps the mark for that one.
            if (mark.FWriter != writer) {
                log(ZEVTranslate("Kept, a backup set may list the archive of this mark") + QStringLiteral(": ") + path,
                    1);
                continue;
            }
            mark.FListed = false;
        }
        mark.RemoveRecorded(log);
        ++count;
    }
    return count;
}
