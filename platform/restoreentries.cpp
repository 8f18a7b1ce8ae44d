#include "platform/restoreentries.h"

#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/winerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::platform {

TEntryKind EntryKindOfMode(uint32_t unixMode)
{
    switch (unixMode & S_IFMT) {
    case 0:
    case S_IFREG: return TEntryKind::File;
    case S_IFDIR: return TEntryKind::Folder;
    case S_IFLNK: return TEntryKind::Link;
    default: return TEntryKind::Special;
    }
}

uint32_t RestoredMode(uint32_t unixMode, uint64_t size)
{
    if (size > 0 && EntryKindOfMode(unixMode) == TEntryKind::Special)
        return (unixMode & 07777) | S_IFREG;
    return unixMode;
}

QString NamelessEntryName(const QString& archivePath)
{
    QString name = archivePath.mid(
        std::max(archivePath.lastIndexOf(QLatin1Char('\\')), archivePath.lastIndexOf(QLatin1Char('/'))) + 1);
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0)
        name.truncate(dot);
    return name;
}

int EntryPermissionBits(uint32_t unixMode)
{
    const TEntryKind kind = EntryKindOfMode(unixMode);
    return kind == TEntryKind::File || kind == TEntryKind::Folder ? int(unixMode & 0777) : -1;
}

QString LinkTextRefusal(const QByteArray& linkText)
{
    if (linkText.isEmpty())
        return QStringLiteral("empty link");
    if (linkText.contains('\0') || linkText.size() > kMostLinkText)
        return QStringLiteral("link to a name the system cannot hold");
    return QString();
}

QString LinkEntryRefusal(const QByteArray& linkText, int stepsBelowRoot)
{
    if (QString refusal = LinkTextRefusal(linkText); !refusal.isEmpty())
        return refusal;
    if (linkText.startsWith('/'))
        return QStringLiteral("link to an absolute path");
    int up = 0;
    bool named = false;
    for (const QByteArray& step : linkText.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..") {
            // ".." after a name would climb from where a link there leads, not from the name.
            if (named)
                return QStringLiteral("link with \"..\" after a name");
            ++up;
        } else {
            named = true;
        }
    }
    if (up > stepsBelowRoot)
        return QStringLiteral("link outside the restore folder");
    return QString();
}

namespace {
// The tests' hooks called just before a link is made (false) or a file is placed (true).
std::function<void(int, const QByteArray&)>& PuttingHook(bool file)
{
    static std::function<void(int, const QByteArray&)> hooks[2];
    return hooks[file ? 1 : 0];
}
} // namespace

void SetLinkMakingHook(const std::function<void(int folderFd, const QByteArray& leaf)>& hook)
{
    PuttingHook(false) = hook;
}

void SetFilePlacingHook(const std::function<void(int folderFd, const QByteArray& leaf)>& hook)
{
    PuttingHook(true) = hook;
}

bool PlaceRestoredFile(int folderFd, const QByteArray& temp, const QByteArray& leaf, TOverExisting existing)
{
    if (PuttingHook(true))
        PuttingHook(true)(folderFd, leaf);
    return existing == TOverExisting::Keep ? MoveNoReplace(folderFd, temp, folderFd, leaf)
                                           : MoveOver(folderFd, temp, folderFd, leaf);
}

QString PlaceRefusal(int error, int folderFd)
{
    if (error != EOPNOTSUPP)
        return SystemErrorMessage(WinErrorFromErrno(error));
    return QStringLiteral("this disk can neither rename without replacing nor make hard links, and other accounts "
                          "may write the folder: ")
           + FileSystemNameOf(folderFd);
}

bool MakeLinkEntry(int folderFd, const QByteArray& leaf, const QByteArray& text, TOverExisting existing,
                   const struct stat* folderStatus)
{
    // As root the link takes the folder's owner, where making it gave another.
    struct stat folder {};
    if (folderStatus)
        folder = *folderStatus;
    const bool giveOwner = ::geteuid() == 0 && (folderStatus || ::fstat(folderFd, &folder) == 0)
                           && (folder.st_uid != 0 || (folder.st_gid != ::getegid() && !(folder.st_mode & S_ISGID)));
    // Nothing in its place: made under its own name.
    if (::symlinkat(text.constData(), folderFd, leaf.constData()) == 0) {
        if (giveOwner)
            (void)SetOwnerAt(folderFd, leaf, folder.st_uid, folder.st_gid);
        return true;
    }
    // What holds the name stays: symlinkat never replaces.
    if (errno != EEXIST || existing == TOverExisting::Keep)
        return false;
    struct stat old {};
    if (::fstatat(folderFd, leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Made under a name of its own and renamed over the old one: never a moment without either.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = ".zevb-link-" + QByteArray::number(qint64(::getpid())) + '-'
                                + QByteArray::number(attempt);
        if (::symlinkat(text.constData(), folderFd, temp.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (giveOwner)
            (void)SetOwnerAt(folderFd, temp, folder.st_uid, folder.st_gid);
        if (::renameat(folderFd, temp.constData(), folderFd, leaf.constData()) != 0) {
            const int err = errno;
            ::unlinkat(folderFd, temp.constData(), 0);
            errno = err;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

namespace {
// Closes fd, errno kept.
void CloseKeepingErrno(int fd)
{
    const int err = errno;
    ::close(fd);
    errno = err;
}
// Whether only the owner of the folder (and root) can add a name to it: no write for others, and
// for its group only where that is the owner's own group with no other member.
bool OnlyItsOwnerWrites(int folderFd)
{
    struct stat st {};
    if (::fstat(folderFd, &st) != 0 || (st.st_mode & S_IWOTH))
        return false;
    if (!(st.st_mode & S_IWGRP))
        return true;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(int(std::clamp(size, 16384L, 1L << 20)), '\0');
    struct passwd pw {};
    struct passwd* owner = nullptr;
    if (::getpwuid_r(st.st_uid, &pw, buffer.data(), size_t(buffer.size()), &owner) != 0 || !owner
        || owner->pw_gid != st.st_gid)
        return false;
    size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    QByteArray groupBuffer(int(std::clamp(size, 16384L, 1L << 20)), '\0');
    struct group gr {};
    struct group* group = nullptr;
    return ::getgrgid_r(st.st_gid, &gr, groupBuffer.data(), size_t(groupBuffer.size()), &group) == 0 && group
           && (!group->gr_mem || !group->gr_mem[0]);
}

// A stored name as the link entries are known by: "/" separated, no empty or "." steps.
QString LinkKey(QStringView storedName)
{
    QString key;
    key.reserve(storedName.size());
    qsizetype start = 0;
    while (start <= storedName.size()) {
        qsizetype end = start;
        while (end < storedName.size() && storedName.at(end) != QLatin1Char('/') && storedName.at(end) != QLatin1Char('\\'))
            ++end;
        const QStringView step = storedName.mid(start, end - start);
        if (!step.isEmpty() && step != u".") {
            if (!key.isEmpty())
                key += QLatin1Char('/');
            key += step;
        }
        start = end + 1;
    }
    return key;
}
} // namespace

void TLinkEntries::NoteLink(QStringView storedName)
{
    const QString key = LinkKey(storedName);
    if (!key.isEmpty())
        FNames.insert(key);
}

void TLinkEntries::NoteEntry(QStringView storedName, bool folderEntry)
{
    // Where what exists is kept, the first entry of a name wins: a link stays a link, but for a
    // folder, the way to the entries below it.
    if (!FNames.isEmpty() && (folderEntry || FExisting == TOverExisting::Replace))
        FNames.remove(LinkKey(storedName));
}

QString TLinkEntries::PathRefusal(QStringView storedName) const
{
    if (FNames.isEmpty())
        return QString();
    const QString key = LinkKey(storedName);
    for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0; slash = key.indexOf(QLatin1Char('/'), slash + 1))
        if (FNames.contains(key.left(slash)))
            return QString::fromLatin1(kThroughArchiveLink);
    return QString();
}

QString TLinkEntries::MadeLinkRefusal(const TRestoreWalk& walk, const QString& posixFolder) const
{
    if (!walk.Folders || !walk.Folders->HasMadeLinks())
        return QString();
    // The folder as the writer will reach it: a link a restore made on the way refuses it.
    if (walk.Folders->Open(walk, posixFolder, false) >= 0 || errno != ELOOP
        || LastWalkRefusal().Why != TLinkRefusal::MadeByRestore)
        return QString();
    return QString::fromLatin1(FMade.contains(LastWalkRefusal().Link) ? kThroughArchiveLink : kThroughRestoredLink);
}

QString TLinkEntries::EntryRefusal(QStringView storedName, const TRestoreWalk& walk, const QString& posixTarget,
                                   bool folderEntry) const
{
    const QString refusal = PathRefusal(storedName);
    if (!refusal.isEmpty())
        return refusal;
    return MadeLinkRefusal(walk, folderEntry ? posixTarget : QFileInfo(posixTarget).path());
}

QStringList TLinkEntries::EntryWritten(QStringView storedName)
{
    QStringList dropped;
    if (FDeferred.isEmpty())
        return dropped;
    const QString key = LinkKey(storedName);
    if (!FDeferredKeys.remove(key))
        return dropped;
    FDeferred.removeIf([&](const TDeferred& d) {
        if (d.Key != key)
            return false;
        dropped << d.StoredName;
        return true;
    });
    return dropped;
}

bool TLinkEntries::IsDeferred(QStringView storedName) const
{
    return !FDeferredKeys.isEmpty() && FDeferredKeys.contains(LinkKey(storedName));
}

void TLinkEntries::Defer(const QString& storedName, const TRestoreWalk& walk, const QString& posixFolder,
                         const QByteArray& leaf, const QByteArray& text, const QString& written)
{
    QString folder = QDir::cleanPath(posixFolder);
    // Without a restore folder the link stays below where its target stops following its name.
    QString root = walk.Root.isEmpty()
                       ? StoredStepsBase(storedName, folder + QLatin1Char('/') + QFile::decodeName(leaf))
                       : QDir::cleanPath(walk.Root);
    TRestoreWalk kept = walk;
    // The links of a folder come one after another: they share its texts.
    if (FDeferred.isEmpty()) {
        FDeferred.reserve(FNames.size());
    } else {
        const TDeferred& last = FDeferred.constLast();
        const auto share = [](QString& text, const QString& known) {
            if (text == known)
                text = known;
        };
        share(folder, last.Folder);
        share(root, last.LinkRoot);
        share(kept.Base, last.Walk.Base);
        share(kept.Root, last.Walk.Root);
    }
    FDeferred.append({LinkKey(storedName), storedName, written, std::move(kept), std::move(folder), std::move(root),
                      leaf, text});
    FDeferredKeys.insert(FDeferred.constLast().Key);
}

void TLinkEntries::MakeAll(const std::function<int(const TRestoreWalk&, const QString&)>& openFolder,
                           const std::function<void(const QString&)>& made,
                           const std::function<void(const QString&, const QString&)>& failed)
{
    // How the texts of links are judged in a folder they are made in: once for each folder (by
    // identity) and restore folder while the walk's folders hold it (their Generation unchanged,
    // so that no other folder can have taken its identity).
    struct TJudged {
        QString LinkRoot;
        bool Original = false; // at the original place (no restore folder)
        const TRestoreFolders* Folders = nullptr;
        quint64 Generation = 0;
        struct stat Folder {};
        bool Own = false; // the user's own folder at the original place: texts made as held
        int Depth = -1;   // else how deep it lies below the restore folder (-1: not below it)
        TFileId Root;     // the restore folder it was measured from
    };
    // Whether the folder still lies as deep below the restore folder as judged: another account
    // that writes a folder on the way may have moved it since.
    const auto stillAsDeep = [](int fd, const TJudged& j) {
        if (j.Own || j.Depth <= 0)
            return true;
        if (j.Depth > (PATH_MAX - 1) / 3)
            return false;
        QByteArray up = QByteArray("../").repeated(j.Depth);
        up.chop(1);
        struct stat at {};
        return ::fstatat(fd, up.constData(), &at, 0) == 0 && TFileId{at.st_dev, at.st_ino} == j.Root;
    };
    QHash<TFileId, TJudged> judged;
    const QList<TDeferred> deferred = std::exchange(FDeferred, {});
    FDeferredKeys.clear();
    for (const TDeferred& d : deferred) {
        if (const QString refusal = MadeLinkRefusal(d.Walk, d.Folder); !refusal.isEmpty()) {
            failed(d.StoredName, refusal);
            continue;
        }
        // The folder's descriptor is the caller's until its next open.
        const int given = openFolder(d.Walk, d.Folder);
        struct stat folder {};
        if (given < 0 || ::fstat(given, &folder) != 0) {
            failed(d.StoredName, QString());
            continue;
        }
        int fd = given;
        auto judgement = judged.find(TFileId{folder.st_dev, folder.st_ino});
        if (judgement == judged.end() || !d.Walk.Folders || judgement->Folders != d.Walk.Folders
            || judgement->Generation != d.Walk.Folders->Generation() || judgement->LinkRoot != d.LinkRoot
            || judgement->Original != d.Walk.Root.isEmpty() || !stillAsDeep(given, *judgement)) {
            // A copy of our own: reaching the restore folder may let the caller's go.
            if ((fd = ::fcntl(given, F_DUPFD_CLOEXEC, 0)) < 0) {
                failed(d.StoredName, QString());
                continue;
            }
            // As given: should reaching the restore folder let kept folders go, the next link judges again.
            TJudged j{d.LinkRoot, d.Walk.Root.isEmpty(), d.Walk.Folders,
                      d.Walk.Folders ? d.Walk.Folders->Generation() : 0, folder, false, -1, {}};
            if (j.Original && OnlyItsOwnerWrites(fd)) {
                // At the original place, in a folder no other account could have laid it in: the
                // user's own link, made as the archive holds it (never followed by this restore).
                j.Own = true;
            } else {
                // How deep the folder the link is made in really lies below the restore folder,
                // reached as every folder a job is told to use (kept open by the restore's folders).
                const TRestoreWalk rootWalk{d.LinkRoot, d.Walk.Folders, j.Original ? QString() : d.LinkRoot};
                const int root = d.Walk.Folders ? OpenFolderBelow(rootWalk, d.LinkRoot, false)
                                                : OpenJobFolder(d.LinkRoot, false, true);
                j.Depth = root < 0 ? -1 : FolderDepthBelow(root, fd);
                struct stat at {};
                if (root >= 0 && ::fstat(root, &at) == 0)
                    j.Root = TFileId{at.st_dev, at.st_ino};
                else
                    j.Depth = -1;
                if (root >= 0)
                    ::close(root);
            }
            judgement = judged.insert(TFileId{folder.st_dev, folder.st_ino}, j);
        }
        const QString refusal = judgement->Own         ? LinkTextRefusal(d.Text)
                                : judgement->Depth < 0 ? QStringLiteral("link outside the restore folder")
                                                       : LinkEntryRefusal(d.Text, judgement->Depth);
        if (refusal.isEmpty() && PuttingHook(false))
            PuttingHook(false)(fd, d.Leaf);
        struct stat st {};
        const bool linked = refusal.isEmpty() && MakeLinkEntry(fd, d.Leaf, d.Text, FExisting, &judgement->Folder);
        const int error = errno;
        const bool kept = refusal.isEmpty() && !linked && error == EEXIST && FExisting == TOverExisting::Keep;
        // A name the disk cannot hold is said as for every other entry kind.
        const bool unholdable = refusal.isEmpty() && !linked && DiskRefusesName(error, QFile::decodeName(d.Leaf));
        const bool ok = linked && ::fstatat(fd, d.Leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (fd != given)
            CloseKeepingErrno(fd);
        if (!ok) {
            failed(d.StoredName, kept         ? QString::fromLatin1(kExistsNotReplaced)
                                 : unholdable ? QString::fromLatin1(kNameTheDiskCannotHold)
                                              : refusal);
            continue;
        }
        const TFileId link{st.st_dev, st.st_ino};
        FMade.insert(link);
        if (d.Walk.Folders)
            d.Walk.Folders->NoteMadeLink(link, d.Folder + QLatin1Char('/') + QFile::decodeName(d.Leaf));
        made(d.Written);
    }
}

namespace {

// The folder a folder entry's mode and time go to, and (in start) the folder its walk starts at.
// With a root: the folder beneath it with no link followed. Without one (the original place, over
// the user's own layout): the folder holding it as the walk reaches it, the folder itself no link.
// A descriptor, or -1 with errno (ELOOP: a link on the way).
int OpenStampTarget(const TRestoreWalk& walk, const QString& posixFolder, TFileId& start)
{
    const QString from = QDir::cleanPath(walk.Root.isEmpty() ? walk.Base : walk.Root);
    const QString folder = QDir::cleanPath(posixFolder);
    QString rest;
    if (folder != from) {
        const QString prefix = from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/');
        if (!folder.startsWith(prefix)) {
            errno = EINVAL;
            return -1;
        }
        rest = folder.mid(prefix.size());
    }
    const int startFd = OpenFolderBelow(walk, from, false);
    if (startFd < 0)
        return -1;
    struct stat st {};
    if (::fstat(startFd, &st) != 0) {
        CloseKeepingErrno(startFd);
        return -1;
    }
    start = {st.st_dev, st.st_ino};
    if (!walk.Root.isEmpty() || rest.isEmpty()) {
        const int fd = OpenFolderBeneath(startFd, QFile::encodeName(rest));
        CloseKeepingErrno(startFd);
        return fd;
    }
    const qsizetype slash = rest.lastIndexOf(QLatin1Char('/'));
    int holder = startFd;
    if (slash >= 0) {
        ::close(startFd);
        holder = OpenFolderBelow(walk, folder.left(folder.lastIndexOf(QLatin1Char('/'))), false);
        if (holder < 0)
            return -1;
    }
    const QByteArray leaf = QFile::encodeName(rest.mid(slash + 1));
    const int fd = ::openat(holder, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        struct stat link {};
        const int err = errno;
        errno = ::fstatat(holder, leaf.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) ? ELOOP : err;
    }
    CloseKeepingErrno(holder);
    return fd;
}

// The device and inode of the folder fd, which is closed; false with errno (fd -1: as it was).
bool IdOfFolder(int fd, TFileId& id)
{
    if (fd < 0)
        return false;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    CloseKeepingErrno(fd);
    id = {st.st_dev, st.st_ino};
    return known;
}
} // namespace

TFolderStamp TFolderStamps::Note(const TRestoreWalk& walk, const QString& posixFolder, int mode, int64_t modifiedMs)
{
    TFileId id, start;
    bool linked = false;
    if (!IdOfFolder(OpenStampTarget(walk, posixFolder, start), id)) {
        if (errno != ELOOP)
            return TFolderStamp::Failed;
        // Its name reaches it only through a link the walk follows (the user's own layout, the
        // way the restore's files went): a folder a walk of this run made there is the run's,
        // found by its identity; any other stays as it is.
        TFileId reached;
        if (!walk.Folders || !IdOfFolder(OpenFolderBelow(walk, posixFolder, false), reached) || reached == start
            || !walk.Folders->MadeFolder(reached))
            return TFolderStamp::ThroughLink;
        id = reached;
        linked = true;
    }
    if (id == start)
        return TFolderStamp::RestoreFolder;
    // A folder that was there is the user's: never a mode of the archive's.
    if (!linked && (!walk.Folders || !walk.Folders->MadeFolder(id))) {
        if (!FExistingTimes)
            return TFolderStamp::Kept;
        mode = -1;
    }
    if (mode < 0 && modifiedMs < 0)
        return TFolderStamp::Noted;
    TFolder folder{walk, QDir::cleanPath(posixFolder), mode, modifiedMs, id, linked};
    const auto noted = FIndex.constFind(id);
    if (noted != FIndex.constEnd()) {
        FFolders[*noted] = std::move(folder);
        return TFolderStamp::Noted;
    }
    FIndex.insert(id, FFolders.size());
    FFolders.append(std::move(folder));
    return TFolderStamp::Noted;
}

QStringList TFolderStamps::Apply()
{
    QStringList failed;
    // Deepest first: a folder whose mode takes away the way in is changed after those below it.
    std::stable_sort(FFolders.begin(), FFolders.end(), [](const TFolder& a, const TFolder& b) {
        return a.Folder.count(QLatin1Char('/')) > b.Folder.count(QLatin1Char('/'));
    });
    for (const TFolder& f : std::as_const(FFolders)) {
        // Reached again as when noted, and still the folder noted: never the walk's start (a
        // folder the run made, reached through a link, never was).
        TFileId start;
        const int fd = f.Linked ? OpenFolderBelow(f.Walk, f.Folder, false) : OpenStampTarget(f.Walk, f.Folder, start);
        struct stat st {};
        bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
        const TFileId id{st.st_dev, st.st_ino};
        ok = ok && id == f.Id && (f.Linked || !(id == start));
        if (ok && f.ModifiedMs >= 0) {
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {time_t(f.ModifiedMs / 1000), long(f.ModifiedMs % 1000) * 1000000}};
            ok = SetTimesOn(fd, times);
        }
        if (ok && f.Mode >= 0)
            ok = SetModeOn(fd, mode_t(f.Mode));
        if (fd >= 0)
            ::close(fd);
        if (!ok && !failed.contains(f.Folder))
            failed << f.Folder;
    }
    FFolders.clear();
    FIndex.clear();
    return failed;
}

} // namespace zevb::platform
