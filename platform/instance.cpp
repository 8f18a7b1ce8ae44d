/*
 * Passes single messages between processes of one user over a Unix stream socket whose path is
 * derived from a channel name. The sender connects, writes an 8-byte head (kind, then size) and
 * the data, then waits for one ack byte. Listen binds the path and hooks a notifier to
 * ProcessPending, which checks the peer's uid, reads the frame, acks it and emits the signal. Both
 * sides use InstanceSocketPath, so they meet only when they resolve the same folder.
 */
#include "instance.h"

#include "filemodes.h"
#include "fileops.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zevb::platform {

namespace {
// 1048576 bytes. The sender checks this before connecting and the listener before it allocates, so
// both ends need the same value.
constexpr uint32_t kMaxMessage = 1 << 20;

// A folder owned by us with no access for others.
bool IsPrivateFolder(const QByteArray& path)
{
    // lstat, not stat, so a link at this name is not taken for the folder it points to. Mode 0700
    // passes; 0750 leaves 050 under the mask and fails.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0;
}

QString PrivateSocketFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/'))) {
        const QString folder = runtime + QStringLiteral("/zevb");
        const QByteArray raw = QFile::encodeName(folder);
        ::mkdir(raw.constData(), 0700);
        if (IsPrivateFolder(raw))
            return folder;
    }
    return PrivateTempRoot();
}

bool MakeAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray raw = QFile::encodeName(path);
    // The path must leave room for a closing zero: with the 108 bytes of sun_path on Linux, 107
    // bytes fit and 108 are refused.
    if (raw.isEmpty() || size_t(raw.size()) >= sizeof addr.sun_path)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, raw.constData(), size_t(raw.size()));
    return true;
}

// Waits for the fd to be ready; false on time-out or error.
bool WaitFd(int fd, short events, int timeoutMs)
{
    struct pollfd p = {fd, events, 0};
    int rc;
    while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // A hang-up alone does not count as an error, since bytes sent before the peer closed can
    // still be read.
    return rc > 0 && !(p.revents & (POLLERR | POLLNVAL));
}

// Moves exactly size bytes in or out, each step waiting at most timeoutMs.
bool Transfer(int fd, char* buf, size_t size, int timeoutMs, bool out)
{
    while (size > 0) {
        if (!WaitFd(fd, out ? POLLOUT : POLLIN, timeoutMs))
            return false;
        const ssize_t n = out ? ::send(fd, buf, size, MSG_NOSIGNAL) : ::recv(fd, buf, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        buf += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadExact(int fd, char* buf, size_t size, int timeoutMs)
{
    return Transfer(fd, buf, size, timeoutMs, false);
}

bool WriteExact(int fd, const char* buf, size_t size, int timeoutMs)
{
    return Transfer(fd, const_cast<char*>(buf), size, timeoutMs, true);
}

int ConnectTo(const QString& path)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void PutU32(char* p, uint32_t v)
{
    // Lowest byte first whatever the machine's byte order: 0x0102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(p[i])) << (8 * i);
    return v;
}
} // namespace

QString InstanceSocketPath(const QString& channel)
{
    const QString folder = PrivateSocketFolder();
    if (folder.isEmpty())
        return {};
    // The channel name is hashed: any text makes a short, safe file name.
    const QByteArray digest = QCryptographicHash::hash(channel.toUtf8(), QCryptographicHash::Sha1).toHex().left(24);
    return folder + QStringLiteral("/instance-") + QString::fromLatin1(digest) + QStringLiteral(".sock");
}

bool SendToInstance(const QString& channel, uint32_t kind, const QByteArray& data, int timeoutMs)
{
    if (uint32_t(data.size()) > kMaxMessage)
        return false;
    const int fd = ConnectTo(InstanceSocketPath(channel));
    if (fd < 0)
        return false;
    char head[8];
    PutU32(head, kind);
    PutU32(head + 4, uint32_t(data.size()));
    char ack = 0;
    // Each step runs only when the one before it succeeded, and the time-out applies to each wait,
    // not to the whole exchange. Empty data passes its step without a system call.
    const bool ok = WriteExact(fd, head, 8, timeoutMs) && WriteExact(fd, data.constData(), size_t(data.size()), timeoutMs)
        && ReadExact(fd, &ack, 1, timeoutMs) && ack == 1;
    ::close(fd);
    return ok;
}

TInstanceListener::TInstanceListener(QObject* parent)
    : QObject(parent)
{
}

TInstanceListener::~TInstanceListener()
{
    Close();
}

bool TInstanceListener::Listen(const QString& channel)
{
    // Without this, listening again on the same channel would reach our own socket in the probe
    // below and be refused.
    Close();
    const QString path = InstanceSocketPath(channel);
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return false;
    const int probe = ConnectTo(path);
    if (probe >= 0) {
        ::close(probe);
        return false; // another instance answers
    }
    const QByteArray raw = QFile::encodeName(path);
    struct stat st;
    // bind does not take over an existing name, so the dead socket must go first. Anything but a
    // socket is left alone and makes bind fail.
    if (::lstat(raw.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(raw.constData()); // left by an instance that ended
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    (void)SetModeAt(AT_FDCWD, raw, 0600);
    FFd = fd;
    FPath = path;
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { ProcessPending(); });
    return true;
}

void TInstanceListener::Close()
{
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number.
    delete FNotifier;
    FNotifier = nullptr;
    // Only a listener that holds a socket unlinks the path; after a refused Listen the file may
    // belong to another instance.
    if (FFd >= 0) {
        ::close(FFd);
        ::unlink(QFile::encodeName(FPath).constData());
    }
    FFd = -1;
    FPath.clear();
}

void TInstanceListener::ProcessPending()
{
    if (FFd < 0)
        return;
    for (;;) {
        // The listening socket is non-blocking, so this fails once the queue is empty and ends the
        // loop.
        const int c = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        struct ucred cred = {};
        socklen_t len = sizeof cred;
        char head[8];
        bool ok = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()
            && ReadExact(c, head, 8, 1000);
        QByteArray data;
        uint32_t kind = 0;
        if (ok) {
            kind = GetU32(head);
            const uint32_t size = GetU32(head + 4);
            ok = size <= kMaxMessage;
            if (ok) {
                data.resize(qsizetype(size));
                ok = ReadExact(c, data.data(), size, 1000);
            }
        }
        if (ok) {
            const char ack = 1;
            WriteExact(c, &ack, 1, 1000);
        }
        ::close(c);
        // Emitted after the ack and the close: the sender learns that the message arrived, not
        // that it was handled, and a slow slot does not hold it up.
        if (ok)
            emit MessageReceived(kind, data);
    }
}

} // namespace zevb::platform
