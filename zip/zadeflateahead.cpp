#include "zadeflateahead.h"

#include "zarecords.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::zip {

qint64 DeflateChunkOfLevel(int level)
{
    if (level >= 1 && level <= 3)
        return 512 * 1024;
    if (level >= 7)
        return 3 * 512 * 1024;
    return 1 << 20;
}

namespace {

std::atomic<qint64> gDeflated{0};

// Reads up to `count` bytes, fewer only at the end of the file; -1 on a read error.
qint64 ReadChunk(int fd, char* data, qint64 count)
{
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, data + got, std::size_t(count - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

struct Fd {
    int Value;
    ~Fd()
    {
        if (Value >= 0)
            ::close(Value);
    }
};

} // namespace

TZADeflateAhead::TZADeflateAhead(std::function<bool(Source&)> next, int workers, int window)
    : FAhead(std::move(next), Deflate, workers, window)
{
}

qint64 TZADeflateAhead::DeflatedTotal()
{
    return gDeflated.load();
}

bool TZADeflateAhead::Deflate(const Source& what, Result& out)
{
    // The listed file only: never through a link, never another file at its name.
    Fd fd{zevb::platform::OpenBackupSource(what.Listed)};
    if (fd.Value < 0)
        return false;
    struct stat& st = out.Stat;
    if (::fstat(fd.Value, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > MaxFileSize)
        return false;
    const qint64 chunk = DeflateChunkOfLevel(what.Level);
    z_stream z{};
    if (deflateInit2(&z, what.Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    struct End {
        z_stream* Z;
        ~End() { deflateEnd(Z); }
    } end{&z};
    out.Size = st.st_size;
    out.BytesRead = 0;
    out.Crc = 0xFFFFFFFFu;
    out.Packed.resize(qsizetype(deflateBound(&z, uLong(st.st_size))) + 64);
    QByteArray buffer(qsizetype(chunk), Qt::Uninitialized);
    qint64 used = 0;
    for (bool more = true; more;) {
        const qint64 got = ReadChunk(fd.Value, buffer.data(), chunk);
        if (got < 0)
            return false;
        more = got > 0;
        out.BytesRead += uint64_t(got);
        // A file that grows while read is left to the commit, which reports it.
        if (out.BytesRead > uint64_t(st.st_size))
            return false;
        out.Crc = UpdateCrc32(out.Crc, buffer.constData(), got);
        z.next_in = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_in = uInt(got);
        const int flush = more ? Z_NO_FLUSH : Z_FINISH;
        int rc;
        do {
            if (used == out.Packed.size())
                out.Packed.resize(out.Packed.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(out.Packed.data() + used);
            z.avail_out = uInt(out.Packed.size() - used);
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR)
                return false;
            used = out.Packed.size() - qint64(z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    out.Packed.resize(used);
    ++gDeflated;
    return true;
}

bool TZADeflateAhead::Take(const QString& entryName, const QString& sourcePath, int level, Result& out)
{
    Source taken;
    const bool done = FAhead.Take(
        [&](const Source& s) { return s.Level == level && s.EntryName == entryName && s.SourcePath == sourcePath; },
        out, taken);
    return done && Unchanged(taken.Listed.OpenPath, out.Stat);
}

// The path still names the file read, as it was read: a file replaced, removed or written since,
// or a link put at its name, is left to the commit.
bool TZADeflateAhead::Unchanged(const QByteArray& opened, const struct stat& read)
{
    struct stat now;
    return ::lstat(opened.constData(), &now) == 0 && now.st_dev == read.st_dev && now.st_ino == read.st_ino
           && now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec
           && now.st_mtim.tv_nsec == read.st_mtim.tv_nsec && now.st_ctim.tv_sec == read.st_ctim.tv_sec
           && now.st_ctim.tv_nsec == read.st_ctim.tv_nsec;
}

} // namespace zevb::zip
