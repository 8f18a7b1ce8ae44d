#include "zaextractrun.h"

#include "zapaths.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::zip {

const char ExtractTempPrefix[] = ".zevbx-";

namespace {

// Appends each step of a "\"-separated name (from `from` on) to out, each after a "\",
// without empty steps and "."; with lastOnly only the last step. count: the steps. False for
// "..", NUL, CR, LF.
bool AppendSteps(const QString& name, qsizetype from, bool lastOnly, QString& out, qsizetype& count)
{
    count = 0;
    QStringView last;
    const bool below = platform::ForEachStepBelow(QStringView(name).mid(from), [&](QStringView step) {
        ++count;
        last = step;
        if (!lastOnly)
            out.append(QLatin1Char('\\')).append(step);
    });
    if (below && lastOnly && count > 0)
        out.append(QLatin1Char('\\')).append(last);
    return below;
}

// QDir::cleanPath of a native base; a run asks with the same base for each of its entries.
QString CleanBase(const QString& nativeBase)
{
    thread_local QString lastBase, lastClean;
    if (nativeBase.isEmpty() || nativeBase != lastBase) {
        lastClean = QDir::cleanPath(nativeBase);
        lastBase = nativeBase;
    }
    return lastClean;
}

bool NativeInside(const QString& path, const QString& base)
{
    const QString p = QDir::cleanPath(platform::NativePath(path));
    QString b = CleanBase(platform::NativePath(base));
    if (p.isEmpty() || b.isEmpty() || !b.startsWith(QLatin1Char('/')))
        return false;
    if (p == b)
        return true;
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return p.startsWith(b);
}

// The temporaries of the runs alive in this process, by their folder's identity and their name:
// a folder reached under another name (through a link) is the same folder, and neither another
// run into it nor this run's own sweep there takes them for leftovers.
QMutex gLiveLock;
QSet<TZAExtractRun::TTempId>& LiveTemps()
{
    static QSet<TZAExtractRun::TTempId> live;
    return live;
}

// The process that made a temporary of ours is gone, or is this one (whose live temporaries
// LiveTemps knows).
bool StaleTemp(const char* name)
{
    const size_t prefix = std::strlen(ExtractTempPrefix);
    const size_t length = std::strlen(name);
    if (length < prefix + 4 || std::strncmp(name, ExtractTempPrefix, prefix) != 0
        || std::strcmp(name + length - 4, ".tmp") != 0)
        return false;
    char* end = nullptr;
    const long pid = std::strtol(name + prefix, &end, 10);
    if (end == name + prefix || *end != '-' || pid <= 0)
        return false;
    if (pid == long(::getpid()))
        return true;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

bool EntryTargetPath(const QString& name, bool ownName, const QString& base, bool keepFolders, QString& path)
{
    qsizetype steps = 0;
    if (!ownName && (HasDrive(name) || IsUnc(name))) {
        // A handler's full path: normalised, never outside its own root.
        const bool drive = HasDrive(name);
        QString full;
        full.reserve(name.size() + 1);
        if (drive)
            full.append(QStringView(name).left(2));
        if (!AppendSteps(name, 2, false, full, steps) || steps == 0 || (!drive && steps < 2))
            return false;
        if (!drive)
            full.prepend(QLatin1Char('\\'));
        path = full;
        return !platform::NativePath(path).isEmpty();
    }
    // An entry's own name is refused with a drive ("C:", "C:\x"); "C:x" is a file of that name,
    // the way a file so named at the root of a backup is stored.
    if (ownName
        && (name.startsWith(QLatin1Char('\\'))
            || (HasDrive(name) && (name.size() == 2 || name.at(2) == QLatin1Char('\\') || name.at(2) == QLatin1Char('/')))))
        return false;
    QString joined;
    joined.reserve(base.size() + name.size() + 1);
    joined.append(base);
    while (joined.endsWith(QLatin1Char('\\')))
        joined.chop(1);
    if (!AppendSteps(name, 0, !keepFolders, joined, steps))
        return false;
    if (!NativeInside(joined, base))
        return false;
    path = joined;
    return true;
}

TZAExtractRun::~TZAExtractRun()
{
    // Replacements not committed leave the old files as they were.
    for (const Replacement& r : std::as_const(FReplacements))
        ::unlinkat(r.folderFd, r.temp.constData(), 0);
    for (const int fd : std::as_const(FReplacementFolders))
        ::close(fd);
    CloseFolder();
    QMutexLocker lock(&gLiveLock);
    for (const TTempId& temp : std::as_const(FTemps))
        LiveTemps().remove(temp);
    for (const int fd : std::as_const(FFileSystems))
        ::close(fd);
}

void TZAExtractRun::CloseFolder()
{
    FFolderFd = -1; // the folders' own

    FFolder.clear();
    FFolderBase.clear();
    FFolderRoot.clear();
}

void TZAExtractRun::DeferReplacement(const QByteArray& tempName, const QByteArray& name, const QString& entryName,
                                     qint64 bytes, const QString& written)
{
    auto folder = FReplacementFolders.constFind(FFolder);
    if (folder == FReplacementFolders.constEnd())
        folder = FReplacementFolders.insert(FFolder, ::fcntl(FFolderFd, F_DUPFD_CLOEXEC, 0));
    FReplacements.append({folder.value(), tempName, name, entryName, written});
    FReplacementBytes += bytes;
}

bool TZAExtractRun::ReplacementsDue() const
{
    return FReplacements.size() >= 1000 || FReplacementFolders.size() >= 64 || FReplacementBytes >= (qint64(256) << 20);
}

QStringList TZAExtractRun::CommitReplacements(QStringList* placed)
{
    QStringList failed;
    if (FReplacements.isEmpty())
        return failed;
    bool durable = true;
    for (const int fd : std::as_const(FFileSystems))
        if (::syncfs(fd) != 0)
            durable = false;
    for (const Replacement& r : std::as_const(FReplacements)) {
        if (r.folderFd < 0 || !durable
            || !platform::MoveOver(r.folderFd, r.temp, r.folderFd, r.name)) {
            if (r.folderFd >= 0)
                ::unlinkat(r.folderFd, r.temp.constData(), 0);
            failed << r.entryName;
        } else if (placed) {
            *placed << r.written;
        }
    }
    for (const int fd : std::as_const(FReplacementFolders))
        if (fd >= 0)
            ::close(fd);
    FReplacementFolders.clear();
    FReplacements.clear();
    FReplacementBytes = 0;
    return failed;
}

int TZAExtractRun::OpenFolder(const platform::TRestoreWalk& walk, const QString& nativeFolder)
{
    const QString& nativeBase = walk.Base;
    platform::TRestoreFolders& folders = walk.Folders ? *walk.Folders : FFolders;
    // The root is mostly the very string of the last file's walk: no need to compare its text.
    const bool sameRoot = (walk.Root.constData() == FFolderRoot.constData() && walk.Root.size() == FFolderRoot.size())
                          || walk.Root == FFolderRoot;
    if (FFolderFd >= 0 && nativeFolder == FFolder && nativeBase == FFolderBase && sameRoot
        && &folders == FFoldersUsed && folders.Generation() == FFoldersGeneration)
        return FFolderFd;
    CloseFolder();
    const int fd = folders.Open(walk, nativeFolder, true);
    if (fd < 0)
        return -1;
    // The folder is known by what it is, whatever name reached it.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    const platform::TFileId id{st.st_dev, st.st_ino};
    if (!FPrepared.contains(id)) {
        RemoveStaleTemps(fd, id);
        if (!FFileSystems.contains(st.st_dev)) {
            const int keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (keep >= 0)
                FFileSystems.insert(st.st_dev, keep);
        }
        FPrepared.insert(id);
    }
    FFolderFd = fd;
    FFolderId = id;
    FFolder = nativeFolder;
    FFolderBase = nativeBase;
    FFolderRoot = walk.Root;
    FFoldersUsed = &folders;
    FFoldersGeneration = folders.Generation();
    // As root a new file takes its folder's owner: only where creating it gave another.
    FGiveFolderOwner = ::geteuid() == 0 && (st.st_uid != 0 || (st.st_gid != ::getegid() && !(st.st_mode & S_ISGID)));
    return fd;
}

void TZAExtractRun::RemoveStaleTemps(int folderFd, const platform::TFileId& folder)
{
    const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.' || !StaleTemp(e->d_name))
            continue;
        {
            QMutexLocker lock(&gLiveLock);
            if (LiveTemps().contains({folder, QByteArray(e->d_name)}))
                continue;
        }
        struct stat st {};
        if (::fstatat(folderFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(folderFd, e->d_name, 0);
    }
    ::closedir(dir);
}

int TZAExtractRun::CreateTemp(QByteArray& tempName)
{
    static thread_local quint64 counter = QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFull;
    if (FFolderFd < 0) {
        errno = EBADF;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = QByteArray(ExtractTempPrefix) + QByteArray::number(::getpid()) + '-'
                                     + QByteArray::number(++counter, 16) + ".tmp";
        const int fd = ::openat(FFolderFd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) {
            // Made 0600 or less; its mode is set when it is complete.
            if (FGiveFolderOwner)
                platform::TakeFolderOwner(fd, FFolderFd);
            tempName = candidate;
            const TTempId live{FFolderId, candidate};
            QMutexLocker lock(&gLiveLock);
            LiveTemps().insert(live);
            FTemps.append(live);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool TZAExtractRun::PlaceTemp(const QByteArray& tempName, const QByteArray& name, platform::TOverExisting existing)
{
    if (FFolderFd < 0) {
        errno = EBADF;
        return false;
    }
    return platform::PlaceRestoredFile(FFolderFd, tempName, name, existing);
}

void TZAExtractRun::RemoveTemp(const QByteArray& tempName)
{
    if (FFolderFd >= 0 && !tempName.isEmpty())
        ::unlinkat(FFolderFd, tempName.constData(), 0);
}

bool TZAExtractRun::SyncFileSystems()
{
    bool ok = true;
    for (const int fd : std::as_const(FFileSystems)) {
        if (::syncfs(fd) != 0)
            ok = false;
        ::close(fd);
    }
    FFileSystems.clear();
    return ok;
}

} // namespace zevb::zip
