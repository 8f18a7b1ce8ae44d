/*
 * Computes the length and CRC-32 of archive entries on worker threads, so that a testing run can
 * pick the figures up instead of inflating. FAhead is given `next` as the supply of entries and
 * Inflate as the job; Take asks it for a result by index and accepts that after comparing place,
 * sizes and method. Inflate works with locals, pread and an atomic counter, so several calls can
 * run side by side.
 */
#include "zainflateahead.h"

#include "zacommitjournal.h"
#include "zarecords.h"

#include <QByteArray>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace zevb::zip {

namespace {

std::atomic<qint64> gInflated{0};

constexpr qint64 Piece = 1 << 20;

} // namespace

TZAInflateAhead::Descriptor::~Descriptor()
{
    if (Value >= 0)
        ::close(Value);
}

// FFd is declared before FAhead, so the descriptor exists before a worker can read from it. When
// the duplication fails, the worker count becomes 0.
TZAInflateAhead::TZAInflateAhead(int fd, std::function<bool(Source&)> next, int workers, int window)
    : FFd{::fcntl(fd, F_DUPFD_CLOEXEC, 0)},
      FAhead(std::move(next), [this](const Source& s, Result& r) { return Inflate(s, r); }, FFd.Value < 0 ? 0 : workers,
             window)
{
}

qint64 TZAInflateAhead::InflatedTotal()
{
    return gInflated.load();
}

bool TZAInflateAhead::Inflate(const Source& what, Result& out) const
{
    uint8_t h[LocalHeaderSize];
    if (what.HeaderOffset < 0 || !ReadFully(FFd.Value, reinterpret_cast<char*>(h), sizeof(h), what.HeaderOffset))
        return false;
    const uint32_t signature = Get32(h);
    if (signature != SigLocalHeader && signature != AltSigLocalHeader)
        return false;
    out.DataStart = what.HeaderOffset + LocalHeaderSize + Get16(h + 26) + Get16(h + 28);
    if (out.DataStart > what.Limit)
        return false;
    out.Compressed = what.Compressed;
    // Cuts a size that would run past Limit: with data at 100, Limit 400 and 500 declared, 300
    // remain. The min keeps a huge unsigned size from turning negative in the cast.
    if (out.DataStart + qint64(std::min<uint64_t>(out.Compressed, uint64_t(INT64_MAX / 2))) > what.Limit)
        out.Compressed = uint64_t(what.Limit - out.DataStart);

    const bool inflating = what.Method == 8;
    z_stream z{};
    if (inflating && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    struct End {
        z_stream* Z;
        bool On;
        ~End()
        {
            if (On)
                inflateEnd(Z);
        }
    } end{&z, inflating};
    out.Crc = 0xFFFFFFFFu;
    out.Written = 0;
    out.Overflow = false;
    // Stored data carries no end mark, so it counts as ended from the start.
    out.StreamEnd = !inflating;
    // Counts and sums up to the declared length and flags the rest: with 10 declared and 8
    // written, a chunk of 5 sets Overflow and adds 2.
    const auto put = [&](const char* data, qint64 count) {
        if (out.Written + uint64_t(count) > what.Uncompressed) {
            out.Overflow = true;
            count = qint64(what.Uncompressed - out.Written);
        }
        if (count <= 0)
            return;
        out.Crc = UpdateCrc32(out.Crc, data, count);
        out.Written += uint64_t(count);
    };
    uint64_t left = out.Compressed;
    qint64 at = out.DataStart;
    QByteArray in(int(std::min<uint64_t>(left, uint64_t(Piece))), Qt::Uninitialized);
    // One byte more than declared: an entry of 10000 bytes gets a buffer of 10001, so excess data
    // can show in the same inflate call.
    QByteArray buffer(int(std::clamp<uint64_t>(what.Uncompressed + 1, 4096, uint64_t(Piece))), Qt::Uninitialized);
    while (left > 0 && !out.Overflow && !(inflating && out.StreamEnd)) {
        const qint64 want = qint64(std::min<uint64_t>(left, uint64_t(Piece)));
        const ssize_t got = ::pread(FFd.Value, in.data(), std::size_t(want), at);
        if (got < 0)
            return false;
        // The file ended early. This is still a success; Written shows how far the data went.
        if (got == 0)
            break;
        left -= uint64_t(got);
        at += got;
        if (!inflating) {
            put(in.constData(), got);
            continue;
        }
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(got);
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            put(buffer.constData(), buffer.size() - qint64(z.avail_out));
            if (rc == Z_STREAM_END) {
                out.StreamEnd = true;
                break;
            }
            // Damaged data: the run finds and reports it itself.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            // A buffer that came back full may mean zlib holds more output, so the loop goes on
            // even without input. Z_BUF_ERROR means no progress until the next piece is read.
            if (out.Overflow || rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0))
                break;
        }
    }
    ++gInflated;
    return true;
}

bool TZAInflateAhead::Take(int index, qint64 dataStart, uint64_t compressed, uint64_t uncompressed, uint16_t method,
                           Result& out)
{
    Source taken;
    const bool done = FAhead.Take([&](const Source& s) { return s.Index == index; }, out, taken);
    // `out` is filled before this comparison, so its contents must not be used when the result is
    // false.
    return done && out.DataStart == dataStart && out.Compressed == compressed && taken.Uncompressed == uncompressed
           && taken.Method == method;
}

} // namespace zevb::zip
