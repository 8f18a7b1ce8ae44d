#include "jobs_writefault.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace writefault {

namespace {

std::atomic<bool> Armed{false};
std::atomic<int> FailedCount{0};
std::mutex Lock;
std::function<bool(const QByteArray&)> Fails;
int Error = 0;

// The error a write to fd fails with (0: none).
int FailureOf(int fd)
{
    if (!Armed.load() || fd < 0)
        return 0;
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    const QByteArray named(path, int(n));
    std::lock_guard<std::mutex> guard(Lock);
    if (!Armed.load() || !Fails || !Fails(named))
        return 0;
    ++FailedCount;
    return Error;
}

} // namespace

void Arm(const std::function<bool(const QByteArray& path)>& fails, int error)
{
    std::lock_guard<std::mutex> guard(Lock);
    Fails = fails;
    Error = error;
    FailedCount = 0;
    Armed = true;
}

void Disarm()
{
    std::lock_guard<std::mutex> guard(Lock);
    Armed = false;
    Fails = nullptr;
}

int Failed()
{
    return FailedCount.load();
}

} // namespace writefault

// The C library's calls, each failed while armed for its file, else made as the library makes it.
extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    if (const int error = writefault::FailureOf(fd)) {
        errno = error;
        return -1;
    }
    return ::syscall(SYS_write, fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    if (const int error = writefault::FailureOf(fd)) {
        errno = error;
        return -1;
    }
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    return pwrite(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    if (const int error = writefault::FailureOf(fd)) {
        errno = error;
        return -1;
    }
    return ::syscall(SYS_writev, fd, parts, count);
}

} // extern "C"
