// Where a connection to 127.0.0.1:port goes: the listener the kernel picks, and no other.
#include "zevpeercheck.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A listening TCP socket; port 0 until it listens.
struct Listener {
    int Fd = -1;
    quint16 Port = 0;
    Listener(int family, const char* address, quint16 port, bool v6only = false)
    {
        Fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd < 0)
            return;
        const int one = 1;
        ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(Fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one); // two listeners on one port
        int ok = -1;
        if (family == AF_INET) {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &a.sin_addr);
            ok = ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            const int only = v6only ? 1 : 0;
            ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            sockaddr_in6 a {};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &a.sin6_addr);
            ok = ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (ok != 0 || ::listen(Fd, 4) != 0)
            return;
        sockaddr_storage bound {};
        socklen_t size = sizeof bound;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&bound), &size);
        Port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    ~Listener()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// The port's listener as a connection finds it: whether one takes it.
bool Connects(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Each kind of listener: found exactly when an IPv4 connection to 127.0.0.1 reaches it, owned by
// this account; a port nobody listens on has no listener.
TEST(LoopbackListener, FindsTheSocketAConnectionReaches)
{
    const struct {
        const char* Name;
        int Family;
        const char* Address;
        bool V6Only;
        bool Reached;
    } rows[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", false, true},
        {"0.0.0.0", AF_INET, "0.0.0.0", false, true},
        {"dual-stack ::", AF_INET6, "::", false, true},
        {"IPv6 only ::", AF_INET6, "::", true, false},
        {"::1", AF_INET6, "::1", false, false},
        {"another address", AF_INET, "127.0.0.2", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        Listener l(r.Family, r.Address, 0, r.V6Only);
        ASSERT_NE(l.Port, 0);
        const std::optional<TLoopbackListener> found = LoopbackListener(l.Port);
        EXPECT_EQ(Connects(l.Port), r.Reached);
        ASSERT_EQ(found.has_value(), r.Reached);
        if (found) {
            EXPECT_EQ(found->Uid, ::geteuid());
            EXPECT_NE(found->Inode, 0u);
        }
    }
    // Closed: nobody listens.
    quint16 port = 0;
    {
        Listener l(AF_INET, "127.0.0.1", 0);
        port = l.Port;
    }
    EXPECT_FALSE(LoopbackListener(port).has_value());
}

// 127.0.0.1 and 0.0.0.0 both listening on one port: the kernel sends the connection to
// 127.0.0.1's socket, and that is the one named.
TEST(LoopbackListener, TheExactAddressBeforeTheWildcard)
{
    Listener any(AF_INET, "0.0.0.0", 0);
    ASSERT_NE(any.Port, 0);
    Listener exact(AF_INET, "127.0.0.1", any.Port);
    ASSERT_EQ(exact.Port, any.Port);
    const std::optional<TLoopbackListener> found = LoopbackListener(any.Port);
    ASSERT_TRUE(found.has_value());
    // The socket's inode, as the kernel shows it for the descriptor.
    struct stat st {};
    ASSERT_EQ(::fstat(exact.Fd, &st), 0);
    EXPECT_EQ(found->Inode, quint64(st.st_ino));
}

// Many other sockets opening and closing meanwhile (as on a busy machine): the listener that
// stays is found on every asking, never missed for one.
TEST(LoopbackListener, NeverMissedWhileOtherSocketsComeAndGo)
{
    Listener kept(AF_INET, "127.0.0.1", 0);
    ASSERT_NE(kept.Port, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back([&] {
            while (!stop) {
                std::vector<std::unique_ptr<Listener>> some;
                for (int i = 0; i < 50; ++i)
                    some.push_back(std::make_unique<Listener>(i % 2 ? AF_INET : AF_INET6, i % 2 ? "127.0.0.1" : "::", 0));
            }
        });
    int missed = 0;
    for (int i = 0; i < 2000; ++i)
        if (!LoopbackListener(kept.Port))
            ++missed;
    stop = true;
    for (std::thread& t : churn)
        t.join();
    EXPECT_EQ(missed, 0);
}
