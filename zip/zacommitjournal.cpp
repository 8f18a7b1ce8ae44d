/*
 * Saves the tail of an archive in a side file before it is overwritten, and puts it back after an
 * interrupted commit. Write stores a header and the bytes from the cut to the archive's end;
 * Recover checks both, truncates the archive at the cut and appends the saved bytes. The header
 * holds the magic at offset 0, cut at 8, length at 16, device at 24, inode at 32 and the tail's
 * CRC at 40. Write must have succeeded before the archive changes beyond the cut, and the journal
 * may go only when the new content is complete.
 */
#include "zacommitjournal.h"

#include "zarecords.h"
#include "platform/fileops.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::zip {

namespace {

constexpr char Magic[] = "ZAJOURN1";
// Bytes copied at a time, which bounds the memory used for a long tail.
constexpr qint64 Piece = 1000000;

int64_t Nanoseconds(const struct timespec& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TZAFileStamp StampOf(const struct stat& st)
{
    TZAFileStamp s;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = st.st_size;
    s.Modified = Nanoseconds(st.st_mtim);
    s.Changed = Nanoseconds(st.st_ctim);
    return s;
}

void SyncFolderOf(const QString& path)
{
    platform::SyncFolder(QFileInfo(path).absolutePath());
}

// Moves count bytes at `at` with pread or pwrite, all of them or false.
template <typename Io, typename Data>
bool Whole(Io io, int fd, Data data, qint64 count, qint64 at)
{
    while (count > 0) {
        // A call may move less than asked: with 10 bytes wanted and 4 done, the next asks for 6 at
        // four bytes further on. A result of 0, the end of the file for pread, counts as failure,
        // so the loop cannot spin.
        const ssize_t done = io(fd, data, size_t(count), at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        at += done;
        count -= done;
    }
    return true;
}

bool WriteFully(int fd, const char* data, qint64 count, qint64 at)
{
    return Whole(::pwrite, fd, data, count, at);
}

} // namespace

bool ReadFully(int fd, char* data, qint64 count, qint64 at)
{
    return Whole(::pread, fd, data, count, at);
}

QString CommitJournalPath(const QString& archivePath)
{
    return archivePath + QStringLiteral(".zcj~");
}

QString NewArchivePath(const QString& archivePath)
{
    return archivePath + QStringLiteral(".zcn~");
}

bool LockArchiveFile(int fd, bool lock)
{
    // The zeroed fields matter: start and length 0 cover the whole file however it grows, and
    // open-file-description locks require l_pid to be 0. Such a lock belongs to the open file, not
    // the process, and F_OFD_SETLK fails at once instead of waiting.
    struct flock fl = {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0)
        return false;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return true;
    // A file system without such locks: nothing to wait for.
    return errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP;
}

TZAFileStamp TZAFileStamp::OfHandle(int fd)
{
    struct stat st;
    // A handle that cannot be examined yields a default stamp, which Recover detects through
    // Exists().
    return fd >= 0 && ::fstat(fd, &st) == 0 ? StampOf(st) : TZAFileStamp();
}

TZAFileStamp TZAFileStamp::OfPath(const QString& posixPath)
{
    struct stat st;
    return ::stat(QFile::encodeName(posixPath).constData(), &st) == 0 ? StampOf(st) : TZAFileStamp();
}

TZACommitJournal::~TZACommitJournal() = default;

bool TZACommitJournal::Write(const QString& path, QIODevice& archive, qint64 cut, int durableArchive,
                             const std::function<void()>& step)
{
    FPath = path;
    FCut = cut;
    // An archive of 1000 bytes cut at 900 gives a length of 100; a cut at or past the end gives 0
    // and a journal of the header alone.
    FLength = std::max<qint64>(archive.size() - cut, 0);
    FFile = std::make_unique<QFile>(path);
    // A link at the journal's name is removed as a link, never written through.
    const QByteArray raw = QFile::encodeName(path);
    struct stat st;
    if (::lstat(raw.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(raw.constData());
    // O_NOFOLLOW makes the open fail if a link stands at the name after all, and mode 0600 keeps
    // the copied archive bytes to the owner.
    const int fd = ::open(raw.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it; on failure it must be closed by
    // hand.
    if (!FFile->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // Ties the journal to one file by device and inode. With a negative descriptor the default
    // stamp is recorded and the syncs below are skipped.
    const TZAFileStamp archiveStamp = TZAFileStamp::OfHandle(durableArchive);
    auto header = [&](uint32_t crc) {
        QByteArray h(Magic, 8);
        Put64(h, uint64_t(FCut));
        Put64(h, uint64_t(FLength));
        Put64(h, uint64_t(archiveStamp.Device));
        Put64(h, uint64_t(archiveStamp.Inode));
        Put32(h, crc);
        return h;
    };
    // The header's CRC is filled last: a journal cut short never checks out.
    if (FFile->write(header(0)) != HeaderSize || !archive.seek(cut))
        return false;
    // The CRC covers the tail only, not the header; Recover must use the same start value and
    // final inversion.
    uint32_t crc = 0xFFFFFFFFu;
    for (qint64 left = FLength; left > 0;) {
        const QByteArray piece = archive.read(std::min(left, Piece));
        // An archive that ends before the expected length fails the whole journal.
        if (piece.isEmpty() || FFile->write(piece) != piece.size())
            return false;
        crc = UpdateCrc32(crc, piece.constData(), piece.size());
        left -= piece.size();
        if (step)
            step();
    }
    // The flush hands QFile's buffer to the system, since fsync covers only what has arrived
    // there.
    if (!FFile->seek(0) || FFile->write(header(crc ^ 0xFFFFFFFFu)) != HeaderSize || !FFile->flush())
        return false;
    if (durableArchive >= 0) {
        // The file's content is synced first, then the folder entry, so that both the journal and
        // its name survive a power loss.
        if (::fsync(FFile->handle()) != 0)
            return false;
        SyncFolderOf(path);
    }
    return true;
}

QIODevice& TZACommitJournal::File()
{
    return *FFile;
}

void TZACommitJournal::Remove()
{
    // Closes the file before it is deleted. The path is cleared at the end, so a second call does
    // nothing.
    FFile.reset();
    if (FPath.isEmpty())
        return;
    QFile::remove(FPath);
    SyncFolderOf(FPath);
    FPath.clear();
}

// Gives rcNone without a journal, rcRemoved when an unusable one was deleted with the archive
// untouched, and rcRestored when the tail is back. After rcFailed a journal that is still there
// can be tried again, because restoring twice gives the same bytes.
TZACommitJournal::TRecovery TZACommitJournal::Recover(const QString& path, int archiveFd)
{
    const QByteArray raw = QFile::encodeName(path);
    const int fd = ::open(raw.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? rcNone : rcFailed;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    auto remove = [&] {
        if (::unlink(raw.constData()) != 0 && errno != ENOENT)
            return rcFailed;
        SyncFolderOf(path);
        return rcRemoved;
    };
    struct stat journal;
    const TZAFileStamp archive = TZAFileStamp::OfHandle(archiveFd);
    char h[HeaderSize];
    if (::fstat(fd, &journal) != 0 || !S_ISREG(journal.st_mode) || !archive.Exists())
        return rcFailed;
    if (journal.st_size < HeaderSize || !ReadFully(fd, h, HeaderSize, 0) || memcmp(h, Magic, 8) != 0)
        return remove();
    const auto* p = reinterpret_cast<const uint8_t*>(h);
    const qint64 cut = qint64(Get64(p + 8));
    const qint64 length = qint64(Get64(p + 16));
    // A copied or replaced archive has another inode and is left alone. The size must match
    // exactly: a tail of 100 bytes needs a journal of 144. An archive shorter than the cut has
    // lost bytes the journal does not hold.
    if (Get64(p + 24) != uint64_t(archive.Device) || Get64(p + 32) != uint64_t(archive.Inode) || cut < 0
        || length < 0 || journal.st_size != HeaderSize + length || archive.Size < cut)
        return remove();
    // The journal is complete only when its bytes match its CRC.
    QByteArray piece;
    // The whole tail is verified in a first pass, before the archive is touched. A read error here
    // keeps the journal, while a wrong CRC removes it.
    uint32_t crc = 0xFFFFFFFFu;
    for (qint64 done = 0; done < length;) {
        piece.resize(std::min(length - done, Piece));
        if (!ReadFully(fd, piece.data(), piece.size(), HeaderSize + done))
            return rcFailed;
        crc = UpdateCrc32(crc, piece.constData(), piece.size());
        done += piece.size();
    }
    if ((crc ^ 0xFFFFFFFFu) != Get32(p + 40))
        return remove();
    // Drops whatever the interrupted commit wrote beyond the cut. If the restore stops after this,
    // the archive is still at least as long as the cut, so the next Recover accepts the journal
    // and starts over.
    if (::ftruncate(archiveFd, cut) != 0)
        return rcFailed;
    for (qint64 done = 0; done < length;) {
        piece.resize(std::min(length - done, Piece));
        if (!ReadFully(fd, piece.data(), piece.size(), HeaderSize + done)
            || !WriteFully(archiveFd, piece.constData(), piece.size(), cut + done))
            return rcFailed;
        done += piece.size();
    }
    // The restored bytes must be on disk before the journal is unlinked, or a power loss could
    // cost both copies.
    if (::fsync(archiveFd) != 0)
        return rcFailed;
    return remove() == rcRemoved ? rcRestored : rcFailed;
}

} // namespace zevb::zip
