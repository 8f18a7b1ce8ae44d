// Compression ahead of a commit: while the commit writes the entry at hand, a few worker threads
// read and deflate the small files of the coming new entries into memory. The commit takes a
// worker's result only for the entry it was made for (same entry name, source and level);
// otherwise, or when no worker got to the entry, it reads and deflates the file itself as before,
// so every event, error and check of the commit stays where it was. Only plain files are taken
// (no stream, no password), each up to one read chunk; a file that is not a regular file, fails
// to open or read, or grows past its size while read is left to the commit. Look-ahead and
// memory are bounded by a window of entries past the one at hand.
#pragma once
#include <QByteArray>
#include <QString>
#include "zaworkahead.h"
#include "platform/heldfolder.h"

#include <cstdint>
#include <functional>
#include <sys/stat.h>

namespace zevb::zip {

// The source chunk a deflate level reads at a time.
qint64 DeflateChunkOfLevel(int level);

class TZADeflateAhead {
public:
    struct Source {
        QString EntryName;
        QString SourcePath; // as the directory item holds it
        zevb::platform::TBackupSource Listed; // the file the caller listed (or as it was found)
        int Level = 6;
    };
    struct Result {
        qint64 Size = 0;         // the file's size when opened
        uint64_t BytesRead = 0;  // what was read to its end
        uint32_t Crc = 0;        // running CRC-32 (not yet inverted)
        QByteArray Packed;       // the raw deflate stream
        struct stat Stat {};     // the file as opened
    };
    // `next` gives the coming entries in commit order, one a call, until it returns false; it is
    // called on the commit's thread only (from the constructor and from Take).
    TZADeflateAhead(std::function<bool(Source&)> next, int workers, int window);

    // The commit is at the entry of this name, source and level. True with its result when a
    // worker deflated it (waits for one that runs) and the path it was opened by still names
    // that file unchanged, with no link at its end (same file, size, modification and change
    // times); false when the caller is to do it.
    // Entries of the window before it are dropped.
    bool Take(const QString& entryName, const QString& sourcePath, int level, Result& out);
    // Waits until the workers have nothing left to do in the window (tests).
    void WaitIdle() { FAhead.WaitIdle(); }

    // The largest file taken ahead.
    static constexpr qint64 MaxFileSize = 512 * 1024;
    // Files deflated ahead in this process (tests).
    static qint64 DeflatedTotal();

private:
    static bool Deflate(const Source& what, Result& out);
    static bool Unchanged(const QByteArray& opened, const struct stat& read);

    TZAWorkAhead<Source, Result> FAhead;
};

} // namespace zevb::zip
