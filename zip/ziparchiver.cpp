/*
 * Opens, updates and closes ZIP archives kept in a file, in memory, on a caller's stream or across
 * several volumes. Opening sets FStream and FManager, whose directory the other methods read and
 * change. BeginUpdate saves that directory, and the outermost EndUpdate commits the entries marked
 * pending. A single-stream commit keeps the archive's tail in a journal, cuts the archive there,
 * appends old and new entries and the directory, and puts the tail back on failure. A multi-volume
 * commit builds each record in a temporary file and spreads it over the volumes through a
 * TZASpanWriter. Questions go to an event handler if one is set, otherwise to a default or the
 * dialog host.
 */
#include "ziparchiver.h"

#include "zadeflateahead.h"
#include "zaexception.h"
#include "zapaths.h"
#include "zavolumewriter.h"
#include "platform/fileops.h"
#include "platform/filemodes.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/restoreentries.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zevb::zip;

namespace {

// Upper bound in bytes of one read while copying, so memory stays small and progress or a cancel
// gets its turn between pieces. A copy of 2,500,000 bytes goes as 1,000,000, 1,000,000 and 500,000
// when the reads come back full.
constexpr qint64 CopyPiece = 1000000;

// One host serves all archivers of the process. Being a local static, it is built at the first
// call and does not depend on the order of static initialisation.
TZADialogHost& DialogHost()
{
    static TZADialogHost host;
    return host;
}

// The host's dialogs run only on the application's main thread.
bool CanAsk()
{
    auto* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the answer is no
    // and AskBox falls back to its default.
    return app && QThread::currentThread() == app->thread();
}

std::function<void(TZACommitStage)>& CommitStageHook()
{
    static std::function<void(TZACommitStage)> hook;
    return hook;
}

// Marks a point of the commit for a hook; with no hook set the call does nothing.
void Stage(TZACommitStage stage)
{
    if (CommitStageHook())
        CommitStageHook()(stage);
}

// The archive file behind a name, links resolved, as a POSIX path.
QString ArchivePathOf(const QString& fileName)
{
    const QString native = zevb::platform::NativePath(LongPath(fileName));
    const QFileInfo info(native);
    // The temporary and the journal are named after this path, so resolving links puts them beside
    // the real file, and the final rename replaces that file and not the link. A name that does
    // not exist yet cannot be resolved and is used as it stands.
    return info.exists() ? info.canonicalFilePath() : native;
}

// `otherwise` is the answer when nobody can be asked: off the main thread, without an application
// or without a host. The callers pass the cautious one: no for an overwrite, abort for a failure,
// cancel for a volume.
TZADialogResult AskBox(const QString& text, TZADialogButtons buttons, TZADialogResult otherwise)
{
    if (!CanAsk() || !DialogHost().MessageBox)
        return otherwise;
    return DialogHost().MessageBox(text, buttons);
}

} // namespace

namespace zevb::zip {

// Recursive, so a thread that already holds the lock can take it again in a nested call without
// blocking itself.
std::recursive_mutex& EngineLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void SetDialogHost(const TZADialogHost& host)
{
    DialogHost() = host;
}

void SetCommitStageHook(std::function<void(TZACommitStage)> hook)
{
    CommitStageHook() = std::move(hook);
}

} // namespace zevb::zip

// ---------------------------------------------------------------------------------------------
// Component

TZABaseArchiver::TZABaseArchiver(QObject* owner) : QObject(owner)
{
    FStandardSignatures = false;
    // During construction this reaches the base class's own version, so a derived class with
    // another one has to call it again in its constructor, as TZipArchiver does.
    UpdateCompressionMethod();
}

TZABaseArchiver::~TZABaseArchiver()
{
    // A batch still open is committed here; CancelUpdate has to come first if it is to be dropped.
    // Overrides of a derived class no longer run at this point, and standard exceptions end as
    // text in FLastCloseError.
    CloseArchive();
}

void TZABaseArchiver::SetPassword(const QByteArray& value)
{
    FPassword = value;
}

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel value)
{
    FCompressionLevel = value;
    // Level and mode are two views of one setting: each setter derives the other value and then
    // the method, so the three stay in step.
    FCompressionMode = CompressionModeOfLevel(value);
    UpdateCompressionMethod();
}

void TZABaseArchiver::SetCompressionMode(int value)
{
    // Checked before a field changes, so a refused value leaves the old setting whole.
    if (value < 0 || value > 9)
        throw EZAException(5, this);
    FCompressionMode = value;
    FCompressionLevel = CompressionLevelOfMode(value);
    UpdateCompressionMethod();
}

void TZABaseArchiver::SetSpanningMode(TZASpanningMode value)
{
    // The mode decides how volumes are opened and which commit path runs, so it is fixed while an
    // archive is open. For an existing archive opened by name, DetectSpanning works the mode out
    // again.
    if (FIsOpen)
        throw std::logic_error("Cannot set spanning mode on open archive");
    FSpanningMode = value;
}

// Guards the public calls by what they are about to do. Reading is refused inside a batch, where
// pending entries have no data in the archive yet. Modifying outside a batch is refused for a
// multi-volume archive that already has entries.
void TZABaseArchiver::CheckOpen(TCheck check) const
{
    if (!FIsOpen || !FManager)
        throw EZAException(13, this);
    if (check == ckRead && FUpdateDepth > 0)
        throw EZAException(26, this);
    if (check == ckModify && FUpdateDepth == 0 && FSpanningMode != smNone && FManager->Dir.Count() > 0)
        throw EZAException(52, this);
}

// Copies the options into the settings object that the directory manager points to. It has to run
// before a manager is built, and again when a setting such as the spanning mode changes
// afterwards, or the manager works with old values.
void TZABaseArchiver::SyncSettings()
{
    FSettings.Archiver = this;
    FSettings.StandardSignatures = FStandardSignatures;
    FSettings.RebuildDamaged = FRebuildDamaged;
    FSettings.OEMFileNames = FOptions.OEMFileNames;
    FSettings.NamelessName = zevb::platform::NamelessEntryName(FFileName);
    FSettings.SpanningMode = FSpanningMode;
    FSettings.SFXStub = FSFXStub;
    FSettings.SpanningOptions = FSpanningOptions;
    // Lets the manager reach another volume while reading. The callback holds `this`, and a volume
    // opened through it is opened for reading only.
    FSettings.OpenVolume = [this](int number) { return OpenVolume(number, fmOpenRead | fmShareDenyNone); };
    FSettings.VolumeWriter = nullptr;
}

QString TZABaseArchiver::WorkingDir()
{
    // The current directory is remembered at the first need, so a later change of the process's
    // directory does not move relative names of this archiver.
    if (FWorkingDir.isEmpty())
        FWorkingDir = CurrentDirectory();
    return FWorkingDir;
}

QString TZABaseArchiver::ResolvedBaseDir()
{
    const QString cwd = WorkingDir();
    TResolvedBase& last = FResolvedBase;
    // The last result is reused while both of its inputs, the base directory and the working
    // directory, are unchanged. An empty base directory stands for the working directory itself.
    if (last.Valid && last.BaseDir == FBaseDir && last.WorkingDir == cwd)
        return last.Resolved;
    last.Resolved = FBaseDir.isEmpty() ? ExpandFileName(cwd) : ExpandAgainst(QString(), FBaseDir, cwd);
    last.BaseDir = FBaseDir;
    last.WorkingDir = cwd;
    last.Valid = true;
    return last.Resolved;
}

void TZABaseArchiver::ReleaseStream()
{
    // The manager goes first, since it holds a pointer to the stream that is closed next. A
    // caller's stream is only let go, not deleted.
    FManager.reset();
    if (!FCallerStream)
        FOwnedStream.reset(); // closing the file drops its lock
    FStream = nullptr;
    FCallerStream = false;
    FBatchLocked = false;
    // FCreating is still set only if the new archive was not renamed into place, so its temporary
    // is removed and an older archive of that name stays as it was.
    if (FCreating)
        QFile::remove(NewArchivePath(FArchivePath));
    FCreating = false;
}

// Opens a volume file; false when it cannot be opened with the mode.
bool TZABaseArchiver::OpenVolumeFile(const QString& name, int mode)
{
    auto file = std::make_unique<QFile>(zevb::platform::NativePath(LongPath(name)));
    bool opened;
    if (mode == fmCreate) {
        // A link at the name is removed as a link: the volume never goes where it leads.
        const QByteArray raw = QFile::encodeName(file->fileName());
        struct stat st;
        if (::lstat(raw.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(raw.constData());
        // O_NOFOLLOW makes the open fail if a link has appeared at the name again since the check
        // above.
        const int fd = ::open(raw.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        opened = fd >= 0 && file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
        // The QFile closes the descriptor only once it has taken it over; until then it must be
        // closed by hand.
        if (fd >= 0 && !opened)
            ::close(fd);
    } else {
        // An archive that went meanwhile is not made anew as an empty file; in a folder held for
        // a job a link at its name is not followed.
        const bool write = (mode & 0x3) == fmOpenReadWrite;
        const int fd = zevb::platform::OpenNamedInHeld(file->fileName(), write ? O_RDWR : O_RDONLY);
        opened = fd >= 0
                 && file->open(fd, write ? QIODevice::ReadWrite : QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        if (fd >= 0 && !opened)
            ::close(fd);
    }
    if (!opened) {
        // Kept for callers that report why an open failed, since the return value says only that
        // it did.
        FLastSystemError = errno;
        return false;
    }
    // Replacing the owned stream closes the volume that was open before. The manager's pointer has
    // to follow at once, or it would refer to a deleted file.
    FOwnedStream = std::move(file);
    FStream = FOwnedStream.get();
    FCurrentVolumeName = name;
    if (FManager)
        FManager->ArchiveStream = FStream;
    return true;
}

// Closes the open volume (a volume being written is flushed to disk first).
void TZABaseArchiver::CloseVolume()
{
    if (auto* file = qobject_cast<QFile*>(FOwnedStream.get()); file && !FCallerStream) {
        if (file->openMode() & QIODevice::WriteOnly) {
            // A failed flush raises before the volume is closed, so FStream is still valid for
            // whoever handles the error. Streams that are not files, such as the in-memory buffer,
            // skip this step.
            if (!file->flush() || ::fsync(file->handle()) != 0)
                throw EZAException::System(46, this);
        }
    }
    if (!FCallerStream)
        FOwnedStream.reset();
    FStream = nullptr;
    if (FManager)
        FManager->ArchiveStream = nullptr;
}

// Opens volume `number` of the archive (-1: the last one; single-file archives: the archive file
// itself). Raises code 45 when the request is cancelled; nullptr when a split archive's request
// gave no name.
QIODevice* TZABaseArchiver::OpenVolume(int number, int mode)
{
    if (FSpanningMode == smNone) {
        // A single-file archive has one stream for all volume numbers; if it is open, it is
        // returned whatever mode was asked for.
        if (FStream)
            return FStream;
        if (!OpenVolumeFile(FFileName, mode))
            throw EZAException(mode == fmCreate ? 19 : 12, this, {FFileName});
        FFileMode = mode;
        FVolumeInfo.SetFirst();
        FVolumeInfo.LastNumber = 0;
        return FStream;
    }
    if (mode == fmCreate)
        return OpenBlankVolume(number);
    // The last volume has its own request and its own name, so it must be recognised by number
    // too. With LastNumber 3, a call for 3 asks for the last volume and a call for 2 for a middle
    // one.
    const bool last = number < 0 || (FVolumeInfo.LastNumber >= 0 && number == FVolumeInfo.LastNumber);
    if (FStream && (number == FVolumeInfo.Number || (last && FVolumeInfo.Kind == vkLast)))
        return FStream;
    // Another disk may have to go in: the open volume is let go first.
    CloseVolume();
    // The request is repeated until a file exists and opens. Only a cancel, an empty name in split
    // mode or an exception ends it otherwise, so a handler that keeps returning a missing file is
    // asked again.
    for (;;) {
        QString name;
        bool cancel = false;
        if (last)
            DoRequestLastVolume(name, cancel);
        else if (number == 0)
            DoRequestFirstVolume(name, cancel);
        else
            DoRequestMiddleVolume(number, name, cancel);
        if (cancel)
            throw EZAException(45, this);
        if (FSpanningMode == smSplitting && name.isEmpty())
            return nullptr;
        if (FileExists(name) && OpenVolumeFile(name, mode)) {
            if (last) {
                FVolumeInfo.Kind = vkLast;
                // At the first open of a spanned archive the real number is not known yet;
                // DetectSpanning fills it in from the end record.
                FVolumeInfo.Number = FVolumeInfo.LastNumber;
            } else {
                FVolumeInfo.SetNumber(number);
            }
            return FStream;
        }
    }
}

// Closes the open volume and creates volume `number` for writing, as the blank volume requests
// and the free space allow.
QIODevice* TZABaseArchiver::OpenBlankVolume(int number)
{
    // The finished volume is flushed and closed first, so that its disk can be exchanged before
    // the next one is asked for.
    CloseVolume();
    TZAVolumeNumberInfo info;
    if (number == 0)
        info.SetFirst();
    else
        info.SetNumber(number);
    const int64_t limit = FSpanningOptions.VolumeSizeLimit(info);
    for (;;) {
        QString name;
        bool cancel = false;
        DoRequestBlankVolume(number, name, cancel);
        if (cancel)
            throw EZAException(45, this);
        const int64_t free = FreeDiskSpace(name);
        // Unknown free space counts as room. Otherwise more than 65,536 bytes must be free, and a
        // spanned volume with a limit needs the whole limit. With a limit of 100,000 and 80,000
        // bytes free, split mode goes on and spanning mode reports a full disk.
        const bool room = free < 0
            || (free > 65536 && (limit <= 0 || FSpanningMode != smSpanning || free >= limit));
        if (!room) {
            DoDiskFull(number, name, cancel);
            if (cancel)
                throw EZAException::System(45, ENOSPC, this);
            // Not cancelled means that another disk or more space may be there now, so the request
            // starts over with a new name and a new check.
            continue;
        }
        if (!OpenVolumeFile(name, fmCreate))
            throw EZAException(19, this, {name});
        // DiscardVolumes deletes from this list, so a volume is entered as soon as its file
        // exists.
        FCreatedVolumes.append(name);
        FFileMode = fmCreate;
        FVolumeInfo.SetNumber(number);
        if (number == 0)
            FVolumeInfo.SetFirst();
        // How many volumes there will be depends on the data, so the last number stays unknown
        // until FinishVolumes sets it.
        FVolumeInfo.LastNumber = -1;
        return FStream;
    }
}

namespace {

// Removes the new archives of a folder whose writers are gone: a writer holds its new archive
// locked until it renames it into place. Besides `own` (the new archive of the archive being
// opened), only files that are empty or start as an archive does.
void RemoveStaleNewArchives(const QString& folder, const QString& own)
{
    // With an empty name NewArchivePath gives just the ending that new archives carry, which
    // serves as the search pattern.
    const QString suffix = NewArchivePath(QString());
    const QStringList names =
        QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        // O_NONBLOCK keeps a pipe of that name from holding up the open, and O_NOFOLLOW leaves
        // links alone.
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        char head[4] = {};
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                          && (name == own || st.st_size == 0 || (::pread(fd, head, 4, 0) == 4 && head[0] == 'P' && head[1] == 'K'));
        // Getting the lock shows that no writer holds the file any more. It is removed while the
        // lock is still held, so a writer cannot claim it in between.
        if (ours && LockArchiveFile(fd, true))
            ::unlink(path.constData());
        ::close(fd);
    }
}

} // namespace

// A new single-file archive is written under a temporary name beside the archive's (locked
// while it is written), so that an archive of that name stays whole until the new one is.
void TZABaseArchiver::CreateArchiveFile()
{
    FVolumeInfo.Reset();
    // Sets FArchivePath, from which the temporary's name is built below, and clears a temporary
    // left under that very name, which would make the exclusive create fail.
    RecoverLeftovers();
    const QString temp = NewArchivePath(FArchivePath);
    const QByteArray raw = QFile::encodeName(temp);
    struct stat old;
    const bool replacing = ::stat(QFile::encodeName(FArchivePath).constData(), &old) == 0;
    // Another writer in the folder may take the new, still unlocked file for a stale one and
    // remove it: the file is locked, then checked to be still the one at its name.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // O_EXCL refuses a name that is taken: another writer is then creating the same archive,
        // and the caller gets code 32 instead of a shared temporary.
        fd = ::open(raw.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw EZAException(errno == EEXIST ? 32 : 19, this, {FFileName});
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int locked;
        // Waits for the lock and starts again when a signal interrupts the wait.
        while ((locked = ::fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
        }
        // File systems without such locks answer with one of these errors; the archive is then
        // written unlocked rather than refused.
        if (locked != 0 && errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
            ::close(fd);
            ::unlink(raw.constData());
            throw EZAException(32, this, {FFileName});
        }
        // Equal device and inode numbers prove that the name still leads to the locked file and
        // not to nothing or to another writer's file.
        struct stat own {}, named {};
        const bool kept = ::fstat(fd, &own) == 0 && ::stat(raw.constData(), &named) == 0
                          && own.st_dev == named.st_dev && own.st_ino == named.st_ino;
        if (!kept) {
            ::close(fd);
            fd = -1;
            // Attempts count from 0 to 9, so the tenth lost file raises code 19. Nothing is
            // unlinked here, because the name no longer belongs to this descriptor.
            if (attempt >= 9)
                throw EZAException(19, this, {FFileName});
        }
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(raw.constData());
        throw EZAException(32, this, {FFileName});
    }
    // The replacement takes over the permission bits of the old archive. A failure is not
    // reported; the file then keeps the 0600 it was created with.
    if (replacing)
        (void)zevb::platform::SetModeOn(fd, old.st_mode & 07777);
    FOwnedStream = std::move(file);
    FStream = FOwnedStream.get();
    FCurrentVolumeName = FFileName;
    FFileMode = fmCreate;
    FVolumeInfo.SetFirst();
    FVolumeInfo.LastNumber = 0;
    // Until PublishNewArchive clears it, this flag says that FStream is a temporary: closing
    // without publishing removes it, and UnlockAfterBatch leaves its lock in place.
    FCreating = true;
    FBatchLocked = true;
}

void TZABaseArchiver::PublishNewArchive()
{
    auto* file = qobject_cast<QFile*>(FStream);
    // The data must be on disk before the rename. In the other order a crash could leave the
    // archive's name on a file whose contents were not written.
    if (!file || !file->flush() || ::fsync(file->handle()) != 0)
        throw EZAException::System(46, this);
    // An archive of that name is not replaced while another writer commits to it.
    const QByteArray target = QFile::encodeName(FArchivePath);
    // A negative descriptor means there is no old archive that can be opened, and the lock check
    // is passed over. Otherwise the old file stays locked until after the rename, and the guard
    // below closes it on each way out.
    const int old = zevb::platform::OpenNamedInHeld(FArchivePath, O_RDWR);
    struct Close {
        int fd;
        ~Close()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } close{old};
    if (old >= 0 && !LockArchiveFile(old, true))
        throw EZAException(32, this, {FFileName});
    if (::rename(QFile::encodeName(NewArchivePath(FArchivePath)).constData(), target.constData()) != 0)
        throw EZAException(19, this, {FFileName});
    // The rename itself lives in the folder, so the folder is synced as well to make it last
    // through a crash.
    zevb::platform::SyncFolder(QFileInfo(FArchivePath).absolutePath());
    FCreating = false;
    // FStream now is the archive under its real name. With its stamp noted, the next LockForBatch
    // does not take it for a foreign change and reload it.
    FStamp = TZAFileStamp::OfHandle(file->handle());
}

// Temporaries of commits that were interrupted: new archives in the folder that no one writes
// any more (their creator was killed) are removed, and a journal is written back into the
// archive (when no writer holds it).
void TZABaseArchiver::RecoverLeftovers()
{
    if (FInMemory || FFileName.isEmpty())
        return;
    FArchivePath = ArchivePathOf(FFileName);
    const QFileInfo fresh(NewArchivePath(FArchivePath));
    RemoveStaleNewArchives(fresh.absolutePath(), fresh.fileName());
    const QByteArray journal = QFile::encodeName(CommitJournalPath(FArchivePath));
    if (::access(journal.constData(), F_OK) != 0)
        return;
    const int fd = zevb::platform::OpenNamedInHeld(FArchivePath, O_RDWR);
    // An archive that cannot be opened for writing cannot be repaired now; the journal stays for a
    // later open.
    if (fd < 0)
        return;
    // The lock is what tells a leftover journal from one in use: a live writer holds it during its
    // commit, and its journal must not be played back under it.
    if (LockArchiveFile(fd, true))
        TZACommitJournal::Recover(CommitJournalPath(FArchivePath), fd);
    ::close(fd);
}

bool TZABaseArchiver::DurableFile() const
{
    // True for an archive in a file of its own under its final name. Only such a file gets a batch
    // lock, a stamp and a journal beside it; one still being created needs none, since its
    // temporary can simply be deleted.
    return FStream && !FCallerStream && !FInMemory && !FCreating && FSpanningMode == smNone
           && qobject_cast<QFile*>(FStream);
}

int TZABaseArchiver::WriteFailureErrno(int error) const
{
    // An open file is judged by its descriptor, otherwise the path of the current volume is used.
    // In memory, or before a volume has a name, the error is returned unchanged.
    if (const int fd = ArchiveHandle(); fd >= 0)
        return zevb::platform::WriteFailureErrno(fd, error);
    if (FInMemory || FCurrentVolumeName.isEmpty())
        return error;
    return zevb::platform::WriteFailureErrnoAt(zevb::platform::NativePath(LongPath(FCurrentVolumeName)), error);
}

int TZABaseArchiver::ArchiveHandle() const
{
    auto* file = qobject_cast<QFile*>(FStream);
    return file ? file->handle() : -1;
}

void TZABaseArchiver::ReloadDirectory()
{
    SyncSettings();
    auto manager = std::make_unique<TZADirManager>(&FSettings, FStream, false, false);
    manager->ReadCentralDirectory();
    // The new manager replaces the old one only after its directory has been read, so an exception
    // leaves the previous directory in use.
    FManager = std::move(manager);
    FStamp = TZAFileStamp::OfHandle(ArchiveHandle());
}

// Makes the open archive match the disk before a batch changes it. It takes the lock, follows a
// replaced file, plays back a leftover journal and reloads the directory if any of this, or a
// foreign write, changed the contents. It expects DurableFile to hold.
void TZABaseArchiver::LockForBatch()
{
    int fd = ArchiveHandle();
    if (!LockArchiveFile(fd, true))
        throw EZAException(32, this);
    FBatchLocked = true;
    try {
        const TZAFileStamp onDisk = TZAFileStamp::OfPath(FArchivePath);
        if (!onDisk.Exists())
            throw EZAException(12, this, {FFileName});
        bool reload = false;
        // Writers publish new archives by rename, so the descriptor held here may belong to a file
        // that has lost its name; changes to it would be lost.
        if (!onDisk.SameFile(TZAFileStamp::OfHandle(fd))) {
            // Another writer put a new archive in its place: that one is updated.
            auto file = std::make_unique<QFile>(FArchivePath);
            const int opened = zevb::platform::OpenNamedInHeld(FArchivePath, O_RDWR);
            if (opened < 0)
                throw EZAException(32, this);
            if (!file->open(opened, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
                ::close(opened);
                throw EZAException(32, this);
            }
            // The new file is locked before it replaces the old stream, whose closing drops the
            // old lock.
            if (!LockArchiveFile(file->handle(), true))
                throw EZAException(32, this);
            FOwnedStream = std::move(file);
            FStream = FOwnedStream.get();
            FManager->ArchiveStream = FStream;
            fd = ArchiveHandle();
            reload = true;
        }
        switch (TZACommitJournal::Recover(CommitJournalPath(FArchivePath), fd)) {
        case TZACommitJournal::rcRestored:
            reload = true;
            break;
        case TZACommitJournal::rcFailed:
            throw EZAException(46, this);
        default:
            break;
        }
        // A different stamp on the same file means that it was written since the directory was
        // read. Offsets in memory may then be wrong and must not be used for the cut.
        if (reload || TZAFileStamp::OfHandle(fd) != FStamp)
            ReloadDirectory();
    } catch (...) {
        UnlockAfterBatch();
        throw;
    }
}

void TZABaseArchiver::UnlockAfterBatch()
{
    // An archive being created keeps its lock, since RemoveStaleNewArchives in another process
    // would take an unlocked temporary for a leftover and delete it.
    if (!FBatchLocked || FCreating)
        return;
    LockArchiveFile(ArchiveHandle(), false);
    FBatchLocked = false;
}

void TZABaseArchiver::CreateArchive()
{
    SyncSettings();
    if (FInMemory) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->open(QIODevice::ReadWrite);
        FOwnedStream = std::move(buffer);
        FStream = FOwnedStream.get();
        FFileMode = fmCreate;
    } else if (FSpanningMode == smNone) {
        CreateArchiveFile();
    } else {
        FCreatedVolumes.clear();
        FVolumeInfo.Reset();
        OpenVolume(0, fmCreate);
    }
    try {
        FManager = std::make_unique<TZADirManager>(&FSettings, FStream, true, false);
    } catch (...) {
        // A stub that could not be placed: no volume or temporary is left behind.
        ReleaseStream();
        for (const QString& name : std::as_const(FCreatedVolumes))
            QFile::remove(zevb::platform::NativePath(LongPath(name)));
        FCreatedVolumes.clear();
        throw;
    }
    FIsOpen = true;
    // Allows the one batch that BeginUpdate grants a multi-volume archive per opening.
    FCommitted = false;
}

bool TZABaseArchiver::FindEndRecord()
{
    // The alternative signature is tried only if the standard one is not found and the archiver is
    // not limited to standard signatures.
    return FManager->FindEndRecord(SigEndRecord) || (!FStandardSignatures && FManager->FindEndRecord(AltSigEndRecord));
}

// Decides from the end record of the last volume whether the archive is split or spanned.
void TZABaseArchiver::DetectSpanning(bool found)
{
    if (!found) {
        // Without an end record this may be an earlier disk of a set. A file on a removable drive
        // is therefore treated as spanned, which makes OpenExisting ask for another disk.
        if (FSpanningMode != smSpanning)
            FSpanningMode = IsRemovable(FFileName) ? smSpanning : smNone;
        return;
    }
    const TZAEndRecord& end = FManager->EndRecord;
    int disk = end.ThisDisk;
    // 0xFFFF is the ZIP marker for a disk number that does not fit into 16 bits.
    if (disk == 0xFFFF) {
        // The number is in the Zip64 locator in front of the end record.
        const qint64 at = FManager->EndRecordPosition() - Zip64LocatorSize;
        QByteArray raw;
        if (at >= 0 && FStream->seek(at))
            raw = FStream->read(Zip64LocatorSize);
        const auto* p = reinterpret_cast<const uint8_t*>(raw.constData());
        // The locator holds a count while disks are numbered from 0, so 3 disks make the last one
        // number 2. A missing, short or foreign locator gives 0, and the archive is read as a
        // single file.
        disk = raw.size() == Zip64LocatorSize && Get32(p) == SigZip64Locator
            ? int(TZAZip64Locator::Parse(p).TotalDisks) - 1 : 0;
    }
    FSpanningMode = smNone;
    if (disk == 0)
        return;
    const bool advanced = FSpanningOptions.AdvancedNaming();
    auto previousExists = [&](bool advancedNaming) {
        return FileExists(GetVolumeFileName(FFileName, disk - 1, true, smSplitting, advancedNaming, SelfExtracting()));
    };
    // Looks for the volume before the last one: with disk 2 that is volume 1 under its split name.
    // If it exists only under the other naming scheme, the option is switched so that later volume
    // names fit. If neither exists, the set is taken as spanned, unless the name is that of a
    // self-extractor.
    if (previousExists(advanced)) {
        FSpanningMode = smSplitting;
    } else if (previousExists(!advanced)) {
        FSpanningMode = smSplitting;
        FSpanningOptions.SetAdvancedNaming(!advanced);
    } else {
        FSpanningMode = IsSelfExtractingName(FFileName) ? smNone : smSpanning;
    }
    if (FSpanningMode != smNone) {
        FVolumeInfo.Kind = vkLast;
        FVolumeInfo.Number = FVolumeInfo.LastNumber = disk;
    }
}

// Reads the archive whose last volume (or only file) is open.
void TZABaseArchiver::OpenExisting()
{
    SyncSettings();
    FManager = std::make_unique<TZADirManager>(&FSettings, FStream, false, FCallerStream);
    bool found = false;
    try {
        found = FindEndRecord();
        if (!found && IsSelfExtractingName(FFileName) && !FCallerStream) {
            // A self-extractor beside the last volume of its split archive.
            const QString zip = GetVolumeFileName(FFileName, -1, true, smSplitting, FSpanningOptions.AdvancedNaming(), true);
            if (FileExists(zip)) {
                CloseVolume();
                if (!OpenVolumeFile(zip, FFileMode) && !OpenVolumeFile(zip, fmOpenRead | fmShareDenyNone))
                    throw EZAException(12, this, {zip});
                found = FindEndRecord();
            }
        }
        if (!FCallerStream)
            DetectSpanning(found);
        // A spanned archive without an end record: another disk is wanted.
        for (int tries = 0; !found && FSpanningMode == smSpanning; ++tries) {
            // Each turn asks for the last disk again and looks for an end record on it.
            // DetectSpanning keeps the mode at spanning while none is found; a cancel leaves the
            // loop as code 45 raised by OpenVolume.
            CloseVolume();
            OpenVolume(-1, FFileMode);
            found = FindEndRecord();
            DetectSpanning(found);
            if (!found && FSpanningMode == smSpanning)
                continue;
        }
        // Repeated because DetectSpanning may have changed the mode and the naming since the first
        // call, and reading the directory relies on both.
        SyncSettings();
        // An archive without an end record is opened only if rebuilding is allowed;
        // ReadCentralDirectory then has to do without it.
        if (!found && !FRebuildDamaged)
            throw EZAException(48, this);
        FManager->ReadCentralDirectory();
        if (FSpanningMode != smNone && FManager->ArchiveStream != FStream)
            FManager->ArchiveStream = FStream;
    } catch (...) {
        FSpanningMode = smNone;
        ReleaseStream();
        throw;
    }
    FIsOpen = true;
    FCommitted = false;
    // BeginUpdate takes an empty list as the sign of an existing set, so a multi-volume archive
    // opened here cannot be updated.
    FCreatedVolumes.clear();
    if (DurableFile()) {
        FArchivePath = ArchivePathOf(FCurrentVolumeName);
        FStamp = TZAFileStamp::OfHandle(ArchiveHandle());
    }
    if (AfterOpen)
        AfterOpen(this);
}

void TZABaseArchiver::OpenArchive()
{
    if (!FInMemory && ExtractFileName(FFileName).isEmpty())
        throw EZAException(9, this);
    // A missing file is not an error here: the archive is created, as it is in memory mode.
    if (FInMemory || !FileExists(FFileName)) {
        OpenArchiveWithMode(fmCreate);
        return;
    }
    CloseArchive();
    FLastSystemError = 0;
    // The file is first opened as a single one; OpenExisting then finds out whether it belongs to
    // a set.
    FSpanningMode = smNone;
    FVolumeInfo.Reset();
    RecoverLeftovers();
    try {
        // Write access is tried first. If it is refused, the archive still opens for reading, and
        // BeginUpdate is the call that then rejects changes.
        OpenVolume(0, fmOpenReadWrite | fmShareDenyWrite);
    } catch (const EZAException&) {
        OpenVolume(0, fmOpenRead | fmShareDenyNone);
    }
    OpenExisting();
}

void TZABaseArchiver::OpenArchiveWithMode(int mode)
{
    FLastSystemError = 0;
    const bool create = mode == fmCreate || mode == -1;
    if (!FInMemory && ExtractFileName(FFileName).isEmpty())
        throw EZAException(10, this);
    if (FInMemory && !create)
        throw EZAException(28, this);
    const bool missing = !create && !FInMemory && !FileExists(FFileName);
    // For a spanned set or a removable drive a missing file may only mean that the wrong disk is
    // in, so the last volume is requested instead of raising at once.
    const bool spanning = missing && (FSpanningMode == smSpanning || IsRemovable(FFileName));
    if (missing && !spanning)
        throw EZAException(12, this, {FFileName});
    CloseArchive();
    if (create) {
        CreateArchive();
        return;
    }
    // The last volume (or the only file) first.
    FSpanningMode = spanning ? smSpanning : smNone;
    FVolumeInfo.Reset();
    FVolumeInfo.Kind = vkLast;
    // Set here because OpenVolume records the mode only for single files, while OpenExisting uses
    // it to open further disks.
    FFileMode = mode;
    if (!spanning)
        RecoverLeftovers();
    OpenVolume(spanning ? -1 : 0, mode);
    OpenExisting();
}

void TZABaseArchiver::OpenArchiveStream(QIODevice* stream, bool create)
{
    if (FSpanningMode != smNone)
        throw EZAException(51, this);
    if (!stream)
        throw EZAException(6, this);
    CloseArchive();
    // The stream is borrowed: it must stay alive until the archive is closed and is not deleted
    // here.
    FStream = stream;
    FCallerStream = true;
    FFileMode = create ? fmCreate : (fmOpenReadWrite | fmShareDenyWrite);
    SyncSettings();
    if (create) {
        // Old contents are cleared for buffers and files. Other kinds of device are used as they
        // are handed in.
        if (auto* buffer = qobject_cast<QBuffer*>(stream))
            buffer->buffer().clear();
        else if (auto* file = qobject_cast<QFileDevice*>(stream))
            file->resize(0);
        FManager = std::make_unique<TZADirManager>(&FSettings, FStream, true, true);
        // The empty directory is written right away, so the stream holds an archive even if no
        // entry follows.
        FManager->WriteCentralDirectory(true);
        FIsOpen = true;
        FCommitted = false;
        return;
    }
    OpenExisting();
}

// Commits what is open, completes a new archive and releases the stream. Standard exceptions do
// not leave the method: the first message stays in FLastCloseError, and closing goes on to the
// end.
void TZABaseArchiver::CloseArchive()
{
    if (!FIsOpen) {
        ReleaseStream();
        return;
    }
    FLastCloseError.clear();
    try {
        if (FUpdateDepth > 0) {
            // Nested batches are folded into one, so this single EndUpdate commits whatever the
            // depth was.
            FUpdateDepth = 1;
            EndUpdate();
            // An aborted or cancelled commit does not raise; its text is found only in
            // FCommitError.
            FLastCloseError = FCommitError;
        }
    } catch (const std::exception& e) {
        FLastCloseError = QString::fromUtf8(e.what());
        NoteSystemError(e);
    }
    FUpdateDepth = 0;
    try {
        // FinishVolumes marks the last volume, so any other kind shows that the volumes created in
        // this opening still lack their directory.
        if (FSpanningMode != smNone && !FCreatedVolumes.isEmpty() && FVolumeInfo.Kind != vkLast) {
            // A new multi-volume archive without a committed batch: its empty directory.
            std::unique_ptr<TZASpanWriter> writer = MakeSpanWriter();
            FinishVolumes(*writer);
            // The writer ends with this block, and the settings must not keep a pointer to it.
            FSettings.VolumeWriter = nullptr;
        } else if (FStream && FStream->size() == 0 && FFileMode != (fmOpenRead | fmShareDenyNone)) {
            FManager->WriteCentralDirectory(true);
        }
        if (auto* file = qobject_cast<QFile*>(FOwnedStream.get()); file && !FCallerStream && FOptions.FlushBuffers) {
            file->flush();
            ::fsync(file->handle());
        }
        // Comes after the directory is written, because the rename makes the file visible under
        // the archive's name.
        if (FCreating)
            PublishNewArchive();
    } catch (const std::exception& e) {
        if (FLastCloseError.isEmpty())
            FLastCloseError = QString::fromUtf8(e.what());
        NoteSystemError(e);
    }
    FIsOpen = false;
    ReleaseStream();
}

void TZABaseArchiver::SetInMemory(bool value)
{
    if (value == FInMemory)
        return;
    if (!FIsOpen) {
        FInMemory = value;
        return;
    }
    if (!value) {
        if (FFileName.isEmpty())
            throw EZAException(29, this);
        if (FUpdateDepth > 0) {
            // The batch is committed first, so that the image taken below contains its entries.
            FUpdateDepth = 1;
            EndUpdate();
        }
        if (FStream->size() == 0)
            FManager->WriteCentralDirectory(true);
        // The byte array keeps its own hold on the data, so the image outlives the buffer that
        // CloseArchive releases.
        const QByteArray image = qobject_cast<QBuffer*>(FStream)->data();
        CloseArchive();
        FInMemory = false;
        OpenArchiveWithMode(fmCreate);
        if (FStream->write(image) != image.size())
            throw EZAException::System(46, this);
        // Closing moves the written image into place; opening again reads its directory, since the
        // manager made for the new file knows of no entries.
        CloseArchive();
        OpenArchive();
        return;
    }
    // Switching to memory does not take the contents along: the file archive is closed and an
    // empty one started.
    CloseArchive();
    FInMemory = true;
    OpenArchiveWithMode(fmCreate);
}

qint64 TZABaseArchiver::GetArchiveSize() const
{
    CheckOpen(ckOpen);
    return FStream ? FStream->size() : 0;
}

int TZABaseArchiver::EntryCount() const
{
    CheckOpen(ckOpen);
    return FManager->Dir.Count();
}

TDirItem TZABaseArchiver::Entry(int index) const
{
    CheckOpen(ckOpen);
    return FManager->Dir.Item(index);
}

int TZABaseArchiver::GetFileCount() const
{
    CheckOpen(ckOpen);
    int count = 0;
    for (int i = 0; i < FManager->Dir.Count(); ++i)
        if (!FManager->Dir.ItemRef(i).IsFolder())
            ++count;
    return count;
}

QByteArray TZABaseArchiver::ArchiveComment() const
{
    CheckOpen(ckOpen);
    return FManager->CommentText;
}

void TZABaseArchiver::SetArchiveComment(const QByteArray& text)
{
    CheckOpen(ckModify);
    if (FUpdateDepth == 0 && FSpanningMode == smNone && !FCallerStream && !FInMemory) {
        // Written at once, through a commit of its own.
        BeginUpdate();
        // Has to follow BeginUpdate, which may load a fresh directory with the comment on disk and
        // saves the old comment for a rollback. Set earlier, the new text would be overwritten or
        // saved as the old one.
        FManager->CommentText = text;
        // Silences the overall progress events, so that setting a comment does not look like a run
        // over entries, and no handler can cancel it there.
        FQuietCommit = true;
        try {
            EndUpdate();
        } catch (...) {
            FQuietCommit = false;
            throw;
        }
        FQuietCommit = false;
        return;
    }
    // Inside a batch this only changes the text in memory, and the commit writes it. Outside one,
    // a caller's stream or a buffer gets its directory rewritten on the spot.
    FManager->CommentText = text;
    if (FUpdateDepth == 0 && FSpanningMode == smNone) {
        if (IsReadOnly() && !FCallerStream)
            throw EZAException(32, this);
        FManager->WriteCentralDirectory(FStream->size() == FManager->PrefixSize && FManager->Dir.Count() == 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Batches and the commit

void TZABaseArchiver::BeginUpdate()
{
    if (FSpanningMode != smNone && FCommitted)
        throw EZAException(62, this);
    // Only the outermost call prepares the batch; nested ones just add to the depth.
    if (FUpdateDepth == 0) {
        if (!FIsOpen)
            OpenArchive();
        // A multi-volume archive takes one batch, in the opening that created it.
        if (FSpanningMode != smNone && FCreatedVolumes.isEmpty())
            throw EZAException(62, this);
        if (IsReadOnly() && !FCallerStream)
            throw EZAException(32, this);
        if (DurableFile())
            LockForBatch();
        // Entries that a cancelled batch left unwritten stay pending: they are not in the file
        // to be copied.
        for (int i = 0; i < FManager->Dir.Count(); ++i) {
            TDirItem& item = FManager->Dir.ItemRef(i);
            // Links each entry to its place in the saved directory, from which Commit finds the
            // old data even if names occur twice. It must be set before SavedDir is copied.
            item.SavedIndex = item.Pending ? -1 : i;
        }
        FManager->SavedDir.Assign(FManager->Dir);
        FSavedComment = FManager->CommentText;
        // Where the old directory starts (the end of the entries).
        FSavedDirOffset = std::clamp<qint64>(FManager->DirOffset, FManager->PrefixSize,
                                             std::max(FManager->PrefixSize, FStream->size()));
    }
    // Counted last, so an exception during the preparation leaves no batch open.
    ++FUpdateDepth;
}

void TZABaseArchiver::EndUpdate()
{
    if (FUpdateDepth <= 0)
        return;
    if (FUpdateDepth > 1) {
        --FUpdateDepth;
        return;
    }
    // Set before the commit runs, so a multi-volume archive whose commit failed does not accept
    // another batch in this opening.
    FCommitted = true;
    try {
        Commit();
    } catch (...) {
        UnlockAfterBatch();
        throw;
    }
    UnlockAfterBatch();
    // The volumes exist from here on. Outside create mode, DoRequestFirstVolume treats a missing
    // split volume as a cancel.
    if (FSpanningMode != smNone && FFileMode == fmCreate)
        FFileMode = fmOpenReadWrite | fmShareDenyWrite;
}

void TZABaseArchiver::CancelUpdate()
{
    // Only the depth and the lock are given up. The directory in memory is not put back, so
    // entries already added stay pending and go out with the next batch.
    FUpdateDepth = 0;
    UnlockAfterBatch();
}

QString TZABaseArchiver::MakeTempFile(const QString& prefix, std::unique_ptr<QIODevice>& file)
{
    QString folder = FTempDir.isEmpty() ? QString() : zevb::platform::NativePath(FTempDir);
    if (folder.isEmpty())
        folder = zevb::platform::PrivateTempRoot();
    if (folder.isEmpty())
        throw EZAException(19, this, {FTempDir});
    // Six random bytes give twelve hex digits in the name. A name that cannot be created
    // exclusively is passed over for another one; after 100 tries, or if the created file does not
    // open, code 19 is raised. The caller owns the file and has to remove it by the returned path.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = folder + QLatin1Char('/') + prefix + QString::fromLatin1(RandomBytes(6).toHex()) + ".tmp";
        if (!zevb::platform::CreateFileExclusive(path))
            continue;
        auto f = std::make_unique<QFile>(path);
        if (!f->open(QIODevice::ReadWrite))
            break;
        file = std::move(f);
        return path;
    }
    throw EZAException(19, this, {folder + QLatin1Char('/') + prefix});
}

void TZABaseArchiver::CopyStream(QIODevice& from, qint64 fromPos, QIODevice& to, qint64 count, bool entryPieces)
{
    if (!from.seek(fromPos))
        throw EZAException::System(46, this);
    while (count > 0) {
        const QByteArray piece = from.read(std::min(count, CopyPiece));
        // A source that ends early is an error: a short copy would otherwise pass for a whole
        // entry. The target is written at its present position, which the caller has to set.
        if (piece.isEmpty())
            throw EZAException::System(46, this);
        WriteOut(to, piece.constData(), piece.size());
        count -= piece.size();
        if (entryPieces)
            Stage(csEntryPiece);
    }
}

// Copies an unchanged entry from the journal to the end of the archive; returns its new offset.
qint64 TZABaseArchiver::CopyOldEntry(const TDirItem& old, TZACommitJournal& journal)
{
    QIODevice& temp = journal.File();
    // The journal holds the old archive from the cut on, behind its own header. With a cut at
    // 10,000, an entry that lay at 12,500 is found 2,500 bytes after that header.
    const qint64 at = qint64(old.RealLocalHeaderOffset()) - journal.Cut() + TZACommitJournal::HeaderSize;
    // Positions past the end are damage, never a seek that grows a writable buffer.
    if (at < TZACommitJournal::HeaderSize || at > temp.size() - LocalHeaderSize || !temp.seek(at))
        throw EZAException(7, this);
    const QByteArray raw = temp.read(LocalHeaderSize);
    if (raw.size() != LocalHeaderSize)
        throw EZAException(7, this);
    const TZALocalHeader h = TZALocalHeader::Parse(reinterpret_cast<const uint8_t*>(raw.constData()));
    if (h.Signature != SigLocalHeader && h.Signature != AltSigLocalHeader)
        throw EZAException(7, this);
    // Checked before the sum below, so that a huge size from a damaged directory cannot overflow
    // it.
    if (old.RealCompressedSize() > uint64_t(temp.size()))
        throw EZAException(7, this);
    // Name and extra field lengths come from the local header, whose extra field may differ from
    // the directory's. The data size comes from the directory, because a local header with a data
    // descriptor may hold zero there.
    qint64 length = LocalHeaderSize + h.NameLength + h.ExtraLength + qint64(old.RealCompressedSize());
    if (at + length > temp.size())
        throw EZAException(7, this);
    if (h.Flags & 0x0008) {
        // A data descriptor follows (with or without its signature).
        const qint64 zip64 = old.NeedsZip64 ? 8 : 0;
        temp.seek(at + length);
        const QByteArray sig = temp.read(4);
        // The descriptor is a checksum and two sizes: 12 bytes, 16 with a signature, and 8 more
        // with Zip64 sizes. A 30-byte header with a 5-byte name and 100 bytes of data makes 135,
        // or 151 with a signed plain descriptor.
        length += (sig.size() == 4 && Get32(reinterpret_cast<const uint8_t*>(sig.constData())) == SigDataDescriptor)
                      ? 16 + zip64
                      : 12 + zip64;
    }
    if (at + length > temp.size())
        throw EZAException(7, this);
    const qint64 newOffset = FStream->size();
    FStream->seek(newOffset);
    CopyStream(temp, at, *FStream, length, true);
    return newOffset;
}

// Resets the counters of a commit to its pending entries; the operation of the first one
// (poDelete when none is pending).
TZAProcessOperation TZABaseArchiver::StartCommitCounters()
{
    FEntriesToDo = 0;
    FBytesToDo = 0;
    FEntriesDone = 0;
    FBytesDone = 0;
    FEntryPosition = 0;
    FEntrySize = 0;
    // A cancel left over from an earlier operation must not stop this commit at its first entry.
    FCancelled = false;
    TZAProcessOperation firstOp = poDelete;
    TZADirArray& dir = FManager->Dir;
    for (int i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir.ItemRef(i);
        if (!item.Pending)
            continue;
        if (FEntriesToDo == 0)
            firstOp = item.PendingOperation;
        ++FEntriesToDo;
        FBytesToDo += item.RealUncompressedSize();
    }
    return firstOp;
}

// Raises the start of a commit; a cancel there ends it with nothing changed (false).
bool TZABaseArchiver::CommitStarts(TZAProcessOperation firstOp)
{
    bool cancel = false;
    if (!FQuietCommit)
        DoOverallProgress(0, firstOp, ppStart, cancel);
    if (!cancel)
        return true;
    FCancelled = true;
    FCommitError = QStringLiteral("Operation cancelled");
    // Unlike CancelUpdate, a cancel at this point takes the additions of the batch out of the
    // directory again.
    FManager->Dir.Assign(FManager->SavedDir);
    FManager->CommentText = FSavedComment;
    return false;
}

std::unique_ptr<TZADeflateAhead> TZABaseArchiver::DeflateAheadFrom(int first)
{
    const int workers = AheadWorkersForMachine();
    // On a single processor nothing is gained by working ahead; each entry is then compressed when
    // its turn comes.
    if (workers == 0)
        return nullptr;
    TZADirArray& dir = FManager->Dir;
    // The lambda keeps its own place in the directory between calls, starting at `first`. It reads
    // the directory without a lock, which holds because the run's own thread is the one that calls
    // it.
    auto next = [&dir, scan = first, lookup = SourceLookup](TZADeflateAhead::Source& source) mutable {
        // An index that a dropped entry moved only costs a file taken ahead or not: the commit
        // takes a result by the entry's name, source and level.
        while (scan < dir.Count()) {
            const TDirItem& item = dir.ItemRef(scan++);
            // Only plain files to be deflated are worth handing out: folders, streams, entries
            // with a password, level 0 and files above the size limit are left to the commit
            // itself.
            if (!item.Pending || item.IsFolder() || item.EntryName.endsWith(QLatin1Char('/')) || item.SourceStream
                || !item.EntryPassword.isEmpty() || item.Level == 0 || item.SourcePath.isEmpty()
                || item.RealUncompressedSize() > uint64_t(TZADeflateAhead::MaxFileSize))
                continue;
            // The file the commit would open: as listed, or as the rule for links finds it now.
            struct stat st;
            if (!(lookup && lookup(item.SourcePath, source.Listed))
                && zevb::platform::LookAtBackupSource(zevb::platform::NativePath(LongPath(item.SourcePath)), source.Listed,
                                                      st)
                       != zevb::platform::TSourceKind::File)
                continue;
            source.EntryName = item.EntryName;
            source.SourcePath = item.SourcePath;
            source.Level = item.Level;
            return true;
        }
        return false;
    };
    // The window is wider than the number of workers, so a finished worker finds the next file
    // waiting: 4 workers get a window of 10 entries.
    return std::make_unique<TZADeflateAhead>(std::move(next), workers, 2 * workers + 2);
}

void TZABaseArchiver::Commit()
{
    if (FUpdateDepth <= 0)
        return;
    // The batch is over whatever the outcome; a failed commit is not repeated by a second
    // EndUpdate.
    FUpdateDepth = 0;
    FCommitError.clear();
    TZADirArray& dir = FManager->Dir;
    TZADirArray& saved = FManager->SavedDir;

    const TZAProcessOperation firstOp = StartCommitCounters();
    if (FSpanningMode != smNone) {
        CommitVolumes(firstOp);
        return;
    }

    // Leading entries that stay as they are; any of them lying behind the cut moves too.
    const int oldCount = saved.Count();
    // An entry can stay in place only if it and all entries before it are unchanged and still at
    // their old index; the first difference ends the count.
    int k = 0;
    while (k < dir.Count() && k < oldCount && !dir.ItemRef(k).Pending && dir.ItemRef(k).SavedIndex == k)
        ++k;
    qint64 cut = FSavedDirOffset;
    // The cut must lie before the data of each entry that has to move and behind the data of each
    // that stays. Directory order may differ from file order, so this can take several turns. With
    // old offsets 300, 0 and 100 and the second entry deleted, k starts at 1 and the cut is 0; the
    // entry at 300 lies behind it, so k drops to 0. If entries are only appended, the loop is
    // skipped and just the old directory is cut off.
    for (bool moved = true; moved && k < oldCount;) {
        moved = false;
        cut = FSavedDirOffset;
        for (int i = k; i < oldCount; ++i)
            cut = std::min<qint64>(cut, qint64(saved.ItemRef(i).RealLocalHeaderOffset()));
        for (int i = 0; i < k; ++i) {
            if (qint64(saved.ItemRef(i).RealLocalHeaderOffset()) >= cut) {
                k = i;
                moved = true;
                break;
            }
        }
    }
    cut = std::clamp<qint64>(cut, 0, FStream->size());

    bool cancel = false;
    if (!CommitStarts(firstOp))
        return;
    const std::unique_ptr<TZADeflateAhead> ahead = DeflateAheadFrom(k);
    FDeflateAhead = ahead.get();
    // WriteEntry may use the worker results through the member pointer. The guard is declared
    // after `ahead` and so runs first, clearing the pointer before the object goes.
    struct AheadEnds {
        TZADeflateAhead*& Ahead;
        ~AheadEnds() { Ahead = nullptr; }
    } aheadEnds{FDeflateAhead};

    // Everything from the cut on is kept in the journal until the new archive is complete: beside
    // a file archive and flushed to disk before the cut, so that an interrupted commit is undone
    // at the next open.
    bool durable = DurableFile();
    TZACommitJournal journal;
    bool cutDone = false;
    QString failure;
    try {
        const auto journalPiece = [] { Stage(csJournalPiece); };
        bool written = durable && journal.Write(CommitJournalPath(FArchivePath), *FStream, cut, ArchiveHandle(), journalPiece);
        if (!written) {
            // No journal beside the archive (a folder without write access): a temporary file
            // still lets a failed commit be undone.
            journal.Remove();
            durable = false;
            std::unique_ptr<QIODevice> file;
            const QString path = MakeTempFile(QStringLiteral("FC"), file);
            // The temporary is closed first, because the journal is given its path and not the
            // open file.
            file.reset();
            written = journal.Write(path, *FStream, cut, -1, journalPiece);
        }
        if (!written)
            throw EZAException::System(46, this);
        Stage(csJournalWritten);
        FManager->Truncate(cut);
        cutDone = true;
        Stage(csArchiveCut);
        bool aborted = false;
        // The index moves on only when an entry is in place. A retry and an entry put back from
        // the saved directory go round again with the same index, and after a deletion it already
        // points to the next entry.
        for (int i = k; i < dir.Count() && !aborted;) {
            TDirItem& item = dir.ItemRef(i);
            if (!item.Pending) {
                // Copied by its place in the old directory: entries of one name stay apart.
                if (item.SavedIndex < 0 || item.SavedIndex >= oldCount)
                    throw EZAException(7, this);
                const uint64_t offset = uint64_t(CopyOldEntry(saved.ItemRef(item.SavedIndex), journal));
                // An offset of 0xFFFFFFFF or more does not fit the 32-bit field, where that value
                // is the marker for Zip64. An entry that already carried the marker keeps its
                // Zip64 form even if its new offset would fit.
                if (offset >= 0xFFFFFFFFull || item.LocalHeaderOffset == 0xFFFFFFFFu) {
                    if (FZip64Mode == zmDisabled && offset >= 0xFFFFFFFFull)
                        throw EZAException(43, this, {item.EntryName});
                    item.LocalHeaderOffset = 0xFFFFFFFFu;
                    item.Zip64Values.LocalHeaderOffset = offset;
                    item.NeedsZip64 = true;
                } else {
                    item.LocalHeaderOffset = uint32_t(offset);
                }
                ++i;
                continue;
            }
            const qint64 start = FStream->size();
            try {
                WriteEntry(item, *FStream);
                if (FCancelled) {
                    aborted = true;
                    break;
                }
                ++FEntriesDone;
                FBytesDone += item.RealUncompressedSize();
                ++i;
            } catch (const EZAException& e) {
                // Removes the half-written record, so a retry or the next entry starts at the old
                // end of the file.
                FManager->Truncate(start);
                const TZAAction action = WriteFailure(item, e, failure);
                if (action == fxaRetry)
                    continue;
                if (action == fxaAbort) {
                    aborted = true;
                    break;
                }
                // Ignored: a new entry is dropped, a replaced one keeps its old data.
                if (item.PendingOperation == poUpdate && item.SavedIndex >= 0 && item.SavedIndex < oldCount) {
                    dir.SetItem(i, saved.ItemRef(item.SavedIndex));
                    continue; // copied unchanged on the next turn
                }
                dir.Delete(i);
            }
        }
        if (aborted) {
            FCommitError = failure.isEmpty() ? QStringLiteral("Operation cancelled") : failure;
            const int written = FLastSystemError;
            try {
                Rollback(journal);
            } catch (const EZAException& e) {
                // Put back on a disk that failed the write: that failure stays the cause (the
                // room the cut gave back says nothing of it).
                if (written == 0 || e.NativeError() != 46)
                    throw;
                throw EZAException::System(46, written, this);
            }
            journal.Remove();
            return;
        }
        FManager->WriteCentralDirectory(true);
        Stage(csDirectoryWritten);
        if (auto* file = qobject_cast<QFile*>(FStream); file && (DurableFile() || FCreating || FOptions.FlushBuffers)) {
            if (!file->flush() || ::fsync(file->handle()) != 0)
                throw EZAException::System(46, this);
        }
        if (FCreating)
            PublishNewArchive();
        // Only now, with the new archive flushed, may the way back go. Removed earlier, an
        // interruption would leave neither the old nor the new contents whole.
        journal.Remove();
        if (DurableFile())
            FStamp = TZAFileStamp::OfHandle(ArchiveHandle());
        Stage(csCommitted);
    } catch (...) {
        // An archive that cannot be put back keeps its journal for the next open.
        bool restored = true;
        try {
            // Before the cut the file still holds its old bytes, so putting back the directory in
            // memory is enough.
            if (cutDone)
                Rollback(journal);
            else
                RestoreDirectory();
        } catch (...) {
            restored = false;
        }
        if (restored || !durable)
            journal.Remove();
        throw;
    }
    FSavedDirOffset = FManager->DirOffset;
    if (!FQuietCommit)
        DoOverallProgress(100, firstOp, ppEnd, cancel);
}

std::unique_ptr<TZASpanWriter> TZABaseArchiver::MakeSpanWriter()
{
    auto limit = [this](int number) {
        TZAVolumeNumberInfo info;
        if (number == 0)
            info.SetFirst();
        else
            info.SetNumber(number);
        return FSpanningOptions.VolumeSizeLimit(info);
    };
    // Reads the current name at the time of each call, so the answer follows the writer from
    // volume to volume.
    auto free = [this] { return FreeDiskSpace(FCurrentVolumeName); };
    auto next = [this](int number) { return OpenBlankVolume(number); };
    // Writing starts at the end of the open volume, behind a stub if there is one.
    if (FStream)
        FStream->seek(FStream->size());
    return std::make_unique<TZASpanWriter>(FStream, std::max(FVolumeInfo.Number, 0), limit, free, next);
}

void TZABaseArchiver::CommitVolumes(TZAProcessOperation firstOp)
{
    TZADirArray& dir = FManager->Dir;
    bool cancel = false;
    if (!CommitStarts(firstOp))
        return;
    std::unique_ptr<TZASpanWriter> writer = MakeSpanWriter();
    FSettings.VolumeWriter = writer.get();
    // The writer is local to this method; the guard takes its pointer out of the settings on each
    // way out, exceptions included.
    struct Detach {
        TZAArchiveSettings& settings;
        ~Detach() { settings.VolumeWriter = nullptr; }
    } detach{FSettings};
    try {
        QString failure;
        bool aborted = false;
        for (int i = 0; i < dir.Count() && !aborted;) {
            TDirItem& item = dir.ItemRef(i);
            if (!item.Pending) {
                ++i;
                continue;
            }
            // The record goes into a temporary file first, then into the volumes.
            std::unique_ptr<QIODevice> temp;
            const QString tempPath = MakeTempFile(QStringLiteral("FC"), temp);
            // Runs at the end of each turn, also on retry, break or exception, so each attempt
            // starts with a fresh file and none is left behind. The stream is closed before its
            // file is removed.
            struct RemoveTemp {
                std::unique_ptr<QIODevice>& file;
                QString path;
                ~RemoveTemp()
                {
                    file.reset();
                    QFile::remove(path);
                }
            } removeTemp{temp, tempPath};
            try {
                WriteEntry(item, *temp);
            } catch (const EZAException& e) {
                const TZAAction action = WriteFailure(item, e, failure);
                if (action == fxaRetry)
                    continue;
                if (action == fxaAbort) {
                    aborted = true;
                    break;
                }
                // Nothing of the entry has reached the volumes yet, so dropping it from the
                // directory is all that an ignored failure needs.
                dir.Delete(i);
                continue;
            }
            // From here bytes go into the volumes, and a single entry can no longer be taken back.
            // A cancel or a failed write therefore discards the whole set instead of offering a
            // retry.
            if (FCancelled || !CopyToVolumes(item, *temp, *writer)) {
                aborted = true;
                break;
            }
            ++FEntriesDone;
            FBytesDone += item.RealUncompressedSize();
            ++i;
        }
        if (aborted) {
            FCommitError = failure.isEmpty() ? QStringLiteral("Operation cancelled") : failure;
            DiscardVolumes();
            return;
        }
        FinishVolumes(*writer);
    } catch (...) {
        DiscardVolumes();
        throw;
    }
    DoOverallProgress(100, firstOp, ppEnd, cancel);
}

// Copies an entry's record from the temporary file into the volumes: its local header with name
// and extra fields on one volume, its data on as many as it takes. False when cancelled.
bool TZABaseArchiver::CopyToVolumes(TDirItem& item, QIODevice& temp, TZASpanWriter& writer)
{
    const qint64 total = temp.size();
    if (!temp.seek(0))
        throw EZAException(46, this);
    const QByteArray raw = temp.read(LocalHeaderSize);
    if (raw.size() != LocalHeaderSize)
        throw EZAException(46, this);
    const TZALocalHeader h = TZALocalHeader::Parse(reinterpret_cast<const uint8_t*>(raw.constData()));
    const qint64 headerSize = LocalHeaderSize + h.NameLength + h.ExtraLength;
    bool cancel = false;
    DoCopyTempFileProgress(0, ppStart, cancel);
    if (cancel)
        return false;
    if (!temp.seek(0))
        throw EZAException(46, this);
    // Read in a second pass, because the fixed part has to be parsed first to learn how long name
    // and extra field are.
    const QByteArray header = temp.read(headerSize);
    if (header.size() != headerSize)
        throw EZAException(46, this);
    if (!writer.Write(header, true))
        throw EZAException::System(46, this);
    // Taken right after the header, which may have moved to a new volume, and before the data,
    // which may run on to later ones. A 50-byte header that opens volume 2 leaves the position at
    // 50, so the entry starts on disk 2 at offset 0.
    const int disk = writer.CurrentVolume();
    const qint64 offset = writer.VolumePosition() - headerSize;
    qint64 done = headerSize;
    while (done < total) {
        const QByteArray piece = temp.read(std::min(total - done, CopyPiece));
        if (piece.isEmpty())
            throw EZAException(46, this);
        if (!writer.Write(piece, false))
            throw EZAException::System(46, this);
        done += piece.size();
        DoCopyTempFileProgress(double(done) / double(total) * 100, ppProcess, cancel);
        if (cancel)
            return false;
    }
    DoCopyTempFileProgress(100, ppEnd, cancel);
    // 0xFFFF is the marker for Zip64, so the largest number stored directly is 65,534. Disk 70,000
    // is written as the marker, with the real number in the Zip64 values.
    if (disk > 0xFFFE) {
        item.DiskNumberStart = 0xFFFF;
        item.Zip64Values.DiskNumber = uint32_t(disk);
        item.NeedsZip64 = true;
    } else {
        item.DiskNumberStart = uint16_t(disk);
    }
    if (uint64_t(offset) >= 0xFFFFFFFFull) {
        if (FZip64Mode == zmDisabled)
            throw EZAException(43, this, {item.EntryName});
        item.LocalHeaderOffset = 0xFFFFFFFFu;
        item.Zip64Values.LocalHeaderOffset = uint64_t(offset);
        item.NeedsZip64 = true;
    } else {
        item.LocalHeaderOffset = uint32_t(offset);
    }
    return !cancel;
}

// Writes the directory through the volume writer and gives the last volume the archive's name.
void TZABaseArchiver::FinishVolumes(TZASpanWriter& writer)
{
    FSettings.VolumeWriter = &writer;
    FManager->WriteCentralDirectory(true);
    // Asked for after the directory is written, since the directory itself may have opened further
    // volumes.
    const int last = writer.CurrentVolume();
    const QString lastName = VolumeName(-1, false);
    const QString current = FCurrentVolumeName;
    CloseVolume();
    if (current != lastName) {
        const QString target = zevb::platform::NativePath(LongPath(lastName));
        // QFile::rename does not replace an existing file, so one already at the final name is
        // removed first.
        QFile::remove(target);
        if (!QFile::rename(zevb::platform::NativePath(LongPath(current)), target))
            throw EZAException::System(46, this);
        // Keeps the list true to the disk, so that DiscardVolumes would find the volume under its
        // new name.
        if (!FCreatedVolumes.isEmpty())
            FCreatedVolumes.last() = lastName;
    }
    if (!OpenVolumeFile(lastName, fmOpenReadWrite | fmShareDenyNone))
        throw EZAException(12, this, {lastName});
    FVolumeInfo.Kind = vkLast;
    FVolumeInfo.Number = FVolumeInfo.LastNumber = last;
}

// Undoes a failed first commit of a new multi-volume archive: the volumes after the first are
// deleted and the first is cut back to its stub.
void TZABaseArchiver::DiscardVolumes()
{
    FManager->Dir.Assign(FManager->SavedDir);
    FManager->CommentText = FSavedComment;
    try {
        // An error on closing is dropped here: the later volumes are about to be deleted and the
        // first one is cut back.
        CloseVolume();
    } catch (const EZAException&) {
    }
    if (FCreatedVolumes.isEmpty())
        return;
    const QString first = FCreatedVolumes.first();
    for (qsizetype i = 1; i < FCreatedVolumes.size(); ++i)
        if (FCreatedVolumes.at(i) != first)
            QFile::remove(zevb::platform::NativePath(LongPath(FCreatedVolumes.at(i))));
    FCreatedVolumes = QStringList{first};
    if (OpenVolumeFile(first, fmOpenReadWrite | fmShareDenyWrite)) {
        // The smaller of the two sizes is taken, so that cutting back cannot lengthen a first
        // volume that is shorter than its stub.
        FManager->Truncate(std::min(FManager->PrefixSize, FStream->size()));
        FStream->seek(FStream->size());
    }
    FVolumeInfo.SetFirst();
    FVolumeInfo.LastNumber = -1;
}

void TZABaseArchiver::RestoreDirectory()
{
    FManager->Dir.Assign(FManager->SavedDir);
    FManager->CommentText = FSavedComment;
}

// Puts the archive back as it was before the batch, from the journal.
void TZABaseArchiver::Rollback(TZACommitJournal& journal)
{
    RestoreDirectory();
    // Drops whatever the commit wrote, then appends the journal's bytes behind its header. With a
    // cut at 10,000 and 4,000 bytes kept, the file has its 14,000 bytes again.
    FManager->Truncate(journal.Cut());
    FStream->seek(journal.Cut());
    CopyStream(journal.File(), TZACommitJournal::HeaderSize, *FStream, journal.Length());
    if (auto* file = qobject_cast<QFile*>(FStream)) {
        // The old contents must be on disk before the caller removes the journal; a failure
        // raises, and for a durable archive Commit then keeps the journal.
        if (!file->flush() || ::fsync(file->handle()) != 0)
            throw EZAException::System(46, this);
    }
    // The end record is read again from the restored bytes, while comment and directory offset
    // come from the values saved by BeginUpdate.
    FManager->FindEndRecord(SigEndRecord);
    FManager->CommentText = FSavedComment;
    FManager->DirOffset = FSavedDirOffset;
    if (DurableFile())
        FStamp = TZAFileStamp::OfHandle(ArchiveHandle());
}

// ---------------------------------------------------------------------------------------------
// Event raisers

// The archive has a stub in front (or will have), or an ".exe" name.
bool TZABaseArchiver::SelfExtracting() const
{
    return (FManager && FManager->PrefixSize > 0) || !FSFXStub.isEmpty() || IsSelfExtractingName(FFileName);
}

QString TZABaseArchiver::VolumeName(int number, bool probe) const
{
    return GetVolumeFileName(FFileName, number, probe, FSpanningMode, FSpanningOptions.AdvancedNaming(),
                             SelfExtracting());
}

void TZABaseArchiver::DoOverallProgress(double progress, TZAProcessOperation operation, TZAProgressPhase phase,
                                        bool& cancel)
{
    // Each event starts with no cancel, but a cancel is also kept in FCancelled, so later steps
    // see it even if the caller ignores the argument.
    cancel = false;
    if (OnOverallProgress)
        OnOverallProgress(this, progress, operation, phase, cancel);
    if (cancel)
        FCancelled = true;
}

void TZABaseArchiver::DoFileProgress(const QString& fileName, double progress, TZAProcessOperation operation,
                                     TZAProgressPhase phase, bool& cancel)
{
    cancel = false;
    // Handlers get names with backslashes, while the directory works with slashes.
    if (OnFileProgress)
        OnFileProgress(this, BackslashedName(fileName), progress, operation, phase, cancel);
    if (cancel)
        FCancelled = true;
}

void TZABaseArchiver::DoCopyTempFileProgress(double progress, TZAProgressPhase phase, bool& cancel)
{
    cancel = false;
    if (OnCopyTempFileProgress)
        OnCopyTempFileProgress(this, progress, phase, cancel);
    if (cancel)
        FCancelled = true;
}

void TZABaseArchiver::DoConfirmOverwrite(const QString& sourceFileName, QString& destFileName, bool& confirm)
{
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
        return;
    }
    const TZADialogResult answer =
        AskBox(ZADialogText(dtOverwriteConfirm, {destFileName, sourceFileName}), dbYesNoAll, drNo);
    confirm = answer == drYes || answer == drYesToAll;
    // An answer for all files changes the overwrite mode, so it outlasts this file. The single
    // answers leave the mode alone.
    if (answer == drNoToAll)
        FOptions.OverwriteMode = omNever;
    else if (answer == drYesToAll)
        FOptions.OverwriteMode = omAlways;
}

void TZABaseArchiver::DoConfirmProcessFile(const QString& fileName, TZAProcessOperation operation, bool& confirm)
{
    confirm = true;
    if (OnConfirmProcessFile)
        OnConfirmProcessFile(this, fileName, operation, confirm);
}

void TZABaseArchiver::DoPassword(const QString& fileName, QByteArray& newPassword, bool& skipFile)
{
    if (OnPassword) {
        OnPassword(this, fileName, newPassword, skipFile);
        return;
    }
    // Without a handler and without a confirmed input box the file is skipped. The password given
    // in is replaced only after the box was confirmed.
    skipFile = true;
    if (CanAsk() && DialogHost().InputBox) {
        QByteArray value = newPassword;
        if (DialogHost().InputBox(ZADialogText(dtPasswordCaption, {fileName}), ZADialogText(dtPasswordPrompt), value)) {
            newPassword = value;
            skipFile = false;
        }
    }
}

void TZABaseArchiver::DoProcessFileFailure(const QString& fileName, TZAProcessOperation operation, int nativeError,
                                           int errorCode, const QString& errorMessage, TZAAction& action)
{
    if (OnProcessFileFailure) {
        // The starting answers differ: a handler that leaves the action alone ignores the failure,
        // while without a handler the run aborts unless the user decides otherwise.
        action = fxaIgnore;
        OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage, action);
        return;
    }
    action = fxaAbort;
    // Code 45 is a cancel the user has already given, so no question follows.
    if (nativeError == 45)
        return;
    const TZADialogResult answer =
        nativeError == 61 ? AskBox(errorMessage, dbAbortIgnore, drAbort)
                          : AskBox(ZADialogText(dtProcessFailure, {fileName}), dbAbortRetryIgnore, drAbort);
    if (answer == drRetry)
        action = fxaRetry;
    else if (answer == drIgnore)
        action = fxaIgnore;
}

void TZABaseArchiver::DoRequestBlankVolume(int volumeNumber, QString& volumeFileName, bool& cancel)
{
    volumeFileName = VolumeName(std::max(volumeNumber, 0), false);
    cancel = false;
    if (OnRequestBlankVolume) {
        // Volumes count from 0 inside and from 1 in events and dialogs, so volume 0 is announced
        // as 1.
        OnRequestBlankVolume(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning)
        cancel = AskBox(ZADialogText(dtBlankDisk, {volumeNumber + 1}), dbOkCancel, drCancel) != drOk;
}

void TZABaseArchiver::DoRequestFirstVolume(QString& volumeFileName, bool& cancel)
{
    volumeFileName = VolumeName(0, !OnRequestFirstVolume);
    cancel = false;
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(this, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        cancel = AskBox(ZADialogText(dtFirstDisk), dbOkCancel, drCancel) != drOk;
        // The name is worked out again after the answer, because another disk may be in the drive
        // by then.
        if (!cancel)
            volumeFileName =
                VolumeName(0, true);
    } else if (FSpanningMode == smSplitting) {
        cancel = !FileExists(volumeFileName) && FFileMode != fmCreate;
    }
}

void TZABaseArchiver::DoRequestLastVolume(QString& volumeFileName, bool& cancel)
{
    volumeFileName = VolumeName(-1, true);
    cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(this, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        bool first = true;
        // Asks at least once, even if the file is already there, and then until it exists. Where
        // no one can be asked, AskBox returns a cancel, so the loop cannot run on forever.
        while (!cancel && (first || !FileExists(volumeFileName))) {
            const QString text =
                first ? ZADialogText(dtLastDisk) : ZADialogText(dtLastDiskFileMissing, {volumeFileName});
            cancel = AskBox(text, dbOkCancel, drCancel) != drOk;
            first = false;
        }
    } else if (FSpanningMode == smSplitting) {
        cancel = !FileExists(volumeFileName);
    }
}

void TZABaseArchiver::DoRequestMiddleVolume(int volumeNumber, QString& volumeFileName, bool& cancel)
{
    volumeFileName =
        VolumeName(volumeNumber, false);
    cancel = false;
    if (OnRequestMiddleVolume) {
        OnRequestMiddleVolume(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning)
        cancel = AskBox(ZADialogText(dtMiddleDisk, {volumeNumber + 1}), dbOkCancel, drCancel) != drOk;
    if (cancel)
        return;
    volumeFileName =
        VolumeName(volumeNumber, true);
    // No one is asked for the parts of a split archive; a missing one counts as a cancel, and
    // OpenVolume raises code 45 for it.
    if (FSpanningMode == smSplitting)
        cancel = !FileExists(volumeFileName);
}

void TZABaseArchiver::DoDiskFull(int volumeNumber, const QString& volumeFileName, bool& cancel)
{
    // Without a handler a full disk ends the run unless spanning mode lets the user put in another
    // disk. With one, the start value is no cancel, and OpenBlankVolume then asks for the volume
    // again.
    cancel = true;
    if (OnDiskFull) {
        cancel = false;
        OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        TZAVolumeNumberInfo info;
        info.SetNumber(volumeNumber);
        const QString text = ZADialogText(
            dtDiskFull, {qint64(FSpanningOptions.VolumeSizeLimit(info)), qint64(FreeDiskSpace(volumeFileName))});
        cancel = AskBox(text, dbOkCancel, drCancel) != drOk;
    }
}

void TZABaseArchiver::DoStoreFile(QString& fileName, uint32_t& fileAttr, QByteArray& comment,
                                  const QString& originalFileName)
{
    if (!OnStoreFile)
        return;
    // The handler may rename the entry; it sees backslashes, and its answer is turned back into
    // the slashes used inside.
    fileName = BackslashedName(fileName);
    OnStoreFile(this, fileName, fileAttr, comment, originalFileName);
    fileName = SlashedName(fileName);
}

void TZABaseArchiver::DoExtractFile(QString& fileName, uint32_t& fileAttr, const QByteArray& comment)
{
    if (!OnExtractFile)
        return;
    fileName = BackslashedName(fileName);
    OnExtractFile(this, fileName, fileAttr, comment);
    fileName = SlashedName(fileName);
}

// What the commit does after writing an entry failed: a cancel aborts quietly, anything else
// goes through the failure event (an abort keeps the message in `failure`).
TZAAction TZABaseArchiver::WriteFailure(const TDirItem& item, const EZAException& e, QString& failure)
{
    NoteSystemError(e);
    if (FCancelled)
        return fxaAbort;
    // An entry made from a file is reported by its source path, any other by its name in the
    // archive.
    const QString name = item.SourcePath.isEmpty() ? BackslashedName(item.EntryName) : item.SourcePath;
    const TZAAction action = Failure(name, item.PendingOperation, e);
    if (action == fxaAbort)
        failure = e.Message();
    return action;
}

void TZABaseArchiver::NoteSystemError(const std::exception& e)
{
    // Only an exception that carries a system error overwrites the stored one, so a later error
    // without a code does not hide the cause.
    if (const auto* za = dynamic_cast<const EZAException*>(&e); za && za->SystemError() != 0)
        FLastSystemError = za->SystemError();
}

TZAAction TZABaseArchiver::Failure(const QString& name, TZAProcessOperation operation, const EZAException& e)
{
    // While failures are being counted, the counter goes up and the entry is aborted without an
    // event or a dialog.
    if (FProbeFailures) {
        ++*FProbeFailures;
        return fxaAbort;
    }
    NoteSystemError(e);
    TZAAction action = fxaAbort;
    DoProcessFileFailure(BackslashedName(name), operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
    return action;
}

// ---------------------------------------------------------------------------------------------

TZipArchiver::TZipArchiver(QObject* owner) : TZABaseArchiver(owner)
{
    FStandardSignatures = true;
    // Without Zip64 an offset of 0xFFFFFFFF or more raises code 43 in the commit instead of
    // switching formats.
    FZip64Mode = zmDisabled;
    UpdateCompressionMethod();
}

void TZipArchiver::SetPassword(const QByteArray& value)
{
    // Only the step from no password to one picks the classic method. A method chosen after that
    // survives a later change of password.
    if (FPassword.isEmpty())
        FEncryptionMethod = caPkzipClassic;
    TZABaseArchiver::SetPassword(value);
}

void TZipArchiver::UpdateCompressionMethod()
{
    // These are the ZIP method numbers: mode 0 gives 0, stored, and modes 1 to 9 give 8, deflate.
    FMethod = CompressionMode() > 0 ? 8 : 0;
}
