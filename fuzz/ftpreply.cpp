// An FTP server's control replies, taken from the input: byte 0 chooses the proxy the client
// goes through (each FTP proxy login, an HTTP proxy's tunnel, or none) and the engine kind; the
// rest is everything the server (or proxy) sends before it closes. The client connects, logs in
// and asks for the folder, a size, a time and a checksum; no command opens a data connection.
// Whatever the replies: no crash, a failed step says why, and a connection that is still open
// after the session answers a failure when the server has closed.
#include "fuzzcommon.h"
#include "engine/ftp/zevftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>

namespace {

// A listener on a loopback port of its own, made once.
int Listener(quint16& port)
{
    static quint16 ownPort = 0;
    static const int fd = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0
            || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            std::abort();
        ownPort = ntohs(a.sin_port);
        return s;
    }();
    port = ownPort;
    return fd;
}

// Accepts one connection, sends the bytes, closes its sending side and reads until the client
// closes.
void Serve(int listener, const QByteArray& bytes)
{
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::send(c, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += n;
    }
    ::shutdown(c, SHUT_WR);
    char sink[4096];
    while (::recv(c, sink, sizeof sink, 0) > 0) {
    }
    ::close(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size < 1)
        return 0;
    quint16 port = 0;
    const int listener = Listener(port);
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const auto proxy = TZEVFTPProxyType((data[0] & 0x7F) % (int(zfpcmNone) + 1));
    std::thread server(Serve, listener, bytes);
    {
        TZEVFTP ftp(data[0] & 0x80 ? 1 : 0);
        ftp.SetConnectTimeout(5);
        ftp.SetTransferTimeout(5);
        ftp.SetUserName("user");
        ftp.SetPassword(QStringLiteral("secret"));
        if (proxy == zfpcmNone) {
            ftp.SetHost("127.0.0.1");
            ftp.SetPort(port);
        } else {
            // The proxy is the listener; the server's name only travels in the login or tunnel.
            ftp.SetHost("ftp.invalid");
            ftp.SetPort(2121);
            ftp.SetProxy("127.0.0.1", port, "fw", QStringLiteral("fwsecret"), proxy);
        }
        bool ok = ftp.Connect();
        if (!ok && ftp.LastError().isEmpty())
            std::abort();
        if (ok) {
            ok = ftp.Login();
            if (!ok && ftp.LastError().isEmpty())
                std::abort();
        }
        if (ok) {
            (void)ftp.GetCurrentDir();
            (void)ftp.ChangeDir(QStringLiteral("sub"));
            (void)ftp.GetFileSize(QStringLiteral("f.bin"));
            (void)ftp.GetFileTime(QStringLiteral("f.bin"));
            (void)ftp.GetRemoteCRC(QStringLiteral("f.bin"));
            // Everything was sent and the server closed: no further command can succeed.
            if (ftp.IsConnected())
                std::abort();
        }
        ftp.Disconnect();
    }
    server.join();
    return 0;
}
