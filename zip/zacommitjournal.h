// What keeps a commit crash-safe: before the archive is cut, the bytes from the cut to its end go
// into a journal beside it (header, then the bytes), flushed to disk with its folder. A commit
// that ends removes the journal; one that is killed leaves it, and the next open of the archive
// (or the next batch) puts the bytes back, so the archive is the old one again. A journal that is
// not complete was never followed by a cut and is only removed.
//
// A new archive over an existing name is written under a temporary name beside it and renamed
// over the old one when complete.
//
// The archive file is guarded by an open file description lock held from the start of a batch to
// the end of its commit; a new archive's temporary holds one for as long as it is written.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/stat.h>

class QFile;
class QIODevice;

namespace zevb::zip {

// The journal of the archive at a POSIX path, and the temporary of a new archive.
QString CommitJournalPath(const QString& archivePath);
QString NewArchivePath(const QString& archivePath);

// Takes (true) or drops the write lock on an open file without waiting; false when another open
// of the file holds a lock (a file system without such locks takes every lock).
bool LockArchiveFile(int fd, bool lock);

// The identity and state of an archive file, to see whether another writer changed it.
struct TZAFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    int64_t Modified = 0;
    int64_t Changed = 0;
    static TZAFileStamp OfHandle(int fd);
    static TZAFileStamp OfPath(const QString& posixPath);
    bool Exists() const { return Size >= 0; }
    bool SameFile(const TZAFileStamp& other) const { return Device == other.Device && Inode == other.Inode; }
    bool operator==(const TZAFileStamp& other) const = default;
};

class TZACommitJournal {
public:
    static constexpr qint64 HeaderSize = 44;
    ~TZACommitJournal();

    // Copies archive[cut, end) into a new journal at `path`. With a durable archive (the archive
    // file's handle, or -1) the journal names that file and is flushed to disk with its folder.
    // `step` is called after each piece copied. False when it cannot be written.
    bool Write(const QString& path, QIODevice& archive, qint64 cut, int durableArchive,
               const std::function<void()>& step = {});
    qint64 Cut() const { return FCut; }
    qint64 Length() const { return FLength; }
    // The kept bytes: archive offset o lies at o - Cut() + HeaderSize.
    QIODevice& File();
    void Remove();

    enum TRecovery { rcNone, rcRemoved, rcRestored, rcFailed };
    // Puts back the archive open on `archiveFd` (its write lock held) from the journal at `path`
    // that an interrupted commit left: a complete journal of this file is written back and
    // removed, anything else is removed. rcFailed when the archive could not be written.
    static TRecovery Recover(const QString& path, int archiveFd);

private:
    std::unique_ptr<QFile> FFile;
    QString FPath;
    qint64 FCut = 0;
    qint64 FLength = 0;
};

// Reads count bytes at `at` (pread, retried after signals); false when fewer are there.
bool ReadFully(int fd, char* data, qint64 count, qint64 at);

} // namespace zevb::zip
