// Who owns a loopback TCP socket, asked of the kernel's socket diagnostics (netlink).
#include "zevpeercheck.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <dirent.h>
#include <pwd.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Kernel TCP states. A socket no longer held by a process (closed, or not yet accepted) shows
// inode 0: such a socket tells nothing about a user.
constexpr int kEstablished = 1;
constexpr int kListen = 10;

struct TDiagRequest {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
};

// Sends one request for IPv4 TCP sockets and hands every answer to `take` until it returns
// true; false when the kernel cannot be asked.
template <class Take>
bool AskSocketDiag(const inet_diag_sockid& id, uint32_t states, bool dump, Take take)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    TDiagRequest message {};
    message.Header.nlmsg_len = sizeof message;
    message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.Header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.Header.nlmsg_seq = 1;
    message.Request.sdiag_family = AF_INET;
    message.Request.sdiag_protocol = IPPROTO_TCP;
    message.Request.idiag_states = states;
    message.Request.id = id;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
              == ssize_t(sizeof message);
    std::vector<char> buffer(32768);
    for (bool more = ok; more;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ssize_t left = n; // signed like the length it is compared with: it may go below 0
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                more = false; // an exact look-up that finds nothing answers with an error
                break;
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))
                && take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)))) {
                more = false;
                break;
            }
        }
        if (!dump)
            more = false;
    }
    ::close(fd);
    return ok;
}

} // namespace

std::optional<uid_t> TcpSocketOwner(const QHostAddress& local, quint16 localPort, const QHostAddress& remote,
                                    quint16 remotePort, bool listening)
{
    inet_diag_sockid id {};
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const uint32_t localRaw = htonl(local.toIPv4Address());
    const uint32_t remoteRaw = htonl(remote.toIPv4Address());
    std::optional<uid_t> owner;
    if (listening) {
        // Listeners are few: all of them, matched here.
        AskSocketDiag(id, 1u << kListen, true, [&](const inet_diag_msg& m) {
            if (m.idiag_state != kListen || m.idiag_inode == 0 || ntohs(m.id.idiag_sport) != localPort
                || (m.id.idiag_src[0] != localRaw && m.id.idiag_src[0] != 0))
                return false;
            owner = uid_t(m.idiag_uid);
            return true;
        });
        return owner;
    }
    // The one socket whose own end is local:localPort and whose other end is remote:remotePort.
    id.idiag_src[0] = localRaw;
    id.idiag_sport = htons(localPort);
    id.idiag_dst[0] = remoteRaw;
    id.idiag_dport = htons(remotePort);
    AskSocketDiag(id, 1u << kEstablished, false, [&](const inet_diag_msg& m) {
        if (m.idiag_state != kEstablished || m.idiag_inode == 0 || m.id.idiag_src[0] != localRaw
            || m.id.idiag_dst[0] != remoteRaw || m.id.idiag_sport != id.idiag_sport
            || m.id.idiag_dport != id.idiag_dport)
            return false;
        owner = uid_t(m.idiag_uid);
        return true;
    });
    return owner;
}

std::optional<TLoopbackListener> LoopbackListener(quint16 port)
{
    // The kernel's own look-up of where a connection to 127.0.0.1:port goes (its listener
    // choice, dual-stack IPv6 sockets included): one answer for one socket, never a table read
    // in pieces that misses a line while other sockets come and go.
    inet_diag_sockid id {};
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    id.idiag_sport = htons(port);
    std::optional<TLoopbackListener> found;
    AskSocketDiag(id, 1u << kListen, false, [&](const inet_diag_msg& m) {
        if (m.idiag_state != kListen || ntohs(m.id.idiag_sport) != port)
            return false;
        found = TLoopbackListener{uid_t(m.idiag_uid), quint64(m.idiag_inode)};
        return true;
    });
    return found;
}

std::optional<TSocketHolder> SocketHolderProcess(quint64 inode)
{
    if (inode == 0)
        return std::nullopt;
    // The first /proc/<pid>/fd entry that names the socket.
    const QByteArray target = "socket:[" + QByteArray::number(inode) + "]";
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processes) {
        bool numeric = false;
        const qint64 number = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QByteArray fds = "/proc/" + pid.toLatin1() + "/fd/";
        DIR* dir = ::opendir(fds.constData());
        if (!dir)
            continue;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            char link[64];
            const ssize_t n = ::readlink((fds + entry->d_name).constData(), link, sizeof link);
            if (n == target.size() && target == QByteArray(link, int(n))) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        if (!found)
            continue;
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        TSocketHolder holder;
        holder.Pid = number;
        holder.Program = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
        return holder;
    }
    return std::nullopt;
}

bool SameProgramAsThis(qint64 pid)
{
    struct stat mine {}, theirs {};
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    return ::stat("/proc/self/exe", &mine) == 0 && ::stat(exe.constData(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

QString SocketHolderText(uid_t uid, quint64 inode)
{
    const struct passwd* pw = ::getpwuid(uid);
    QString text = QStringLiteral("user %1 (uid %2)")
                       .arg(pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("unknown"))
                       .arg(uid);
    if (const std::optional<TSocketHolder> holder = SocketHolderProcess(inode))
        text += QStringLiteral(", program %1 (pid %2)")
                    .arg(holder->Program.isEmpty() ? QStringLiteral("unknown") : holder->Program)
                    .arg(holder->Pid);
    return text;
}
