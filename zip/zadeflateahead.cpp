#include "zadeflateahead.h"

#include "zarecords.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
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
    : FNext(std::move(next)), FWindow(std::size_t(std::max(window, 1)))
{
    Refill();
    try {
        for (int i = 0; i < workers; ++i)
            FWorkers.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer workers than asked, or none: the commit deflates the rest itself.
    }
}

TZADeflateAhead::~TZADeflateAhead()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWorkChanged.notify_all();
    for (std::thread& t : FWorkers)
        t.join();
}

int TZADeflateAhead::WorkersForMachine()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors =
        ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, 4);
}

qint64 TZADeflateAhead::DeflatedTotal()
{
    return gDeflated.load();
}

void TZADeflateAhead::WaitIdle()
{
    std::unique_lock<std::mutex> lock(FLock);
    FSlotDone.wait(lock, [&] {
        return FWorkers.empty() || std::none_of(FSlots.begin(), FSlots.end(), [](const Slot& s) {
                   return s.St == State::Pending || s.St == State::Running;
               });
    });
}

// Called with the lock held, on the commit's thread.
void TZADeflateAhead::Refill()
{
    while (!FNextDone && FSlots.size() < FWindow) {
        Slot slot;
        if (!FNext(slot.What)) {
            FNextDone = true;
            break;
        }
        FSlots.push_back(std::move(slot));
    }
}

bool TZADeflateAhead::Deflate(const Source& what, Result& out)
{
    Fd fd{::open(what.Native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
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

void TZADeflateAhead::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
        auto slot = std::find_if(FSlots.begin(), FSlots.end(), [](const Slot& s) { return s.St == State::Pending; });
        if (slot == FSlots.end()) {
            FWorkChanged.wait(lock);
            continue;
        }
        Slot& s = *slot; // a deque keeps its elements in place while the window grows
        s.St = State::Running;
        const Source what = s.What;
        lock.unlock();
        Result result;
        bool ok = false;
        try {
            ok = Deflate(what, result);
        } catch (...) {
            ok = false;
        }
        lock.lock();
        s.Out = std::move(result);
        s.St = ok ? State::Done : State::Failed;
        FSlotDone.notify_all();
    }
}

bool TZADeflateAhead::Take(const QString& entryName, const QString& sourcePath, int level, Result& out)
{
    std::unique_lock<std::mutex> lock(FLock);
    const auto match = std::find_if(FSlots.begin(), FSlots.end(), [&](const Slot& s) {
        return s.What.Level == level && s.What.EntryName == entryName && s.What.SourcePath == sourcePath;
    });
    if (match == FSlots.end())
        return false; // not a file of the window: the window stays where it is
    const std::size_t at = std::size_t(match - FSlots.begin());
    // The slots up to this one leave the window; none may leave while a worker holds it.
    FSlotDone.wait(lock, [&] {
        for (std::size_t i = 0; i <= at; ++i)
            if (FSlots[i].St == State::Running)
                return false;
        return true;
    });
    bool done = FSlots[at].St == State::Done;
    const QByteArray native = FSlots[at].What.Native;
    if (done)
        out = std::move(FSlots[at].Out);
    FSlots.erase(FSlots.begin(), FSlots.begin() + qsizetype(at) + 1);
    Refill();
    lock.unlock();
    FWorkChanged.notify_all();
    return done && Unchanged(native, out.Stat);
}

// The path still names the file read, as it was read: a file replaced, removed or written since
// is read again by the commit.
bool TZADeflateAhead::Unchanged(const QByteArray& native, const struct stat& read)
{
    struct stat now;
    return ::stat(native.constData(), &now) == 0 && now.st_dev == read.st_dev && now.st_ino == read.st_ino
           && now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec
           && now.st_mtim.tv_nsec == read.st_mtim.tv_nsec && now.st_ctim.tv_sec == read.st_ctim.tv_sec
           && now.st_ctim.tv_nsec == read.st_ctim.tv_nsec;
}

} // namespace zevb::zip
