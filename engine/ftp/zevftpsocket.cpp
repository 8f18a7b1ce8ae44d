/*
 * Gives FTP its byte stream: non-blocking sockets, with TLS by OpenSSL on request, that act like
 * blocking calls with a time limit. Reads and writes are tried first; when they cannot go on, Wait
 * polls the socket together with an abort event, so another thread can end the wait. StartTLS
 * works on a socket already opened by Connect or Attach, and from then on Read and WriteAll go
 * through TLS. The TLS context keeps the newest session, which a later StartTLS can offer for
 * resumption.
 */
#include "ftp/zevftpsocket.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zevftp {

namespace {

// ReadLine gives up once more than 65536 bytes are buffered without a line end, so a peer that
// sends none cannot grow the buffer without bound.
constexpr int MaxLineLength = 64 * 1024;

QString SysError(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// Empties the thread's OpenSSL error queue and joins its entries with "; ", so no old entry is
// left to colour a later call's result.
QString TLSErrorText()
{
    QString text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buf);
    }
    return text.isEmpty() ? QStringLiteral("TLS error") : text;
}

// TLS writes go through write(2): a peer that went away must give EPIPE, not end the program.
void IgnoreBrokenPipes()
{
    // Runs once per process and replaces only the default action; a handler the program has set
    // itself stays.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

bool SetNonBlocking(int fd)
{
    // Connect and Attach both come through here, so the signal is dealt with before the first TLS
    // write.
    IgnoreBrokenPipes();
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What is left of a time budget, in the terms of poll: -1 means no limit and 0 means return at
// once. Of 5000 ms, 3800 are left after 1200, and 0 after 6000.
int RemainingMs(const QElapsedTimer& timer, int timeoutMs)
{
    if (timeoutMs < 0)
        return -1;
    const qint64 left = timeoutMs - timer.elapsed();
    return left > 0 ? int(left) : 0;
}

} // namespace

// ---- abort event ----------------------------------------------------------------------------
TAbortEvent::TAbortEvent() : FFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TAbortEvent::~TAbortEvent()
{
    if (FFd >= 0)
        ::close(FFd);
}

// Adds one to the event's counter, which keeps the descriptor readable until Clear. Polling does
// not use it up, so several waiters can wake from one signal.
void TAbortEvent::Signal()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FFd, &one, sizeof one);
}

// One read sets the counter back to zero, however many signals came. The descriptor is
// non-blocking, so with no signal pending this returns at once.
void TAbortEvent::Clear()
{
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(FFd, &value, sizeof value);
}

bool TAbortEvent::IsSet() const
{
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// True when the time has run out, false when the abort event ended the sleep. Without an event the
// descriptor is -1, which poll ignores, and this is a plain sleep. An interrupted poll goes on
// with the time left.
bool SleepUnlessAborted(const TAbortEvent* abort, int ms)
{
    pollfd p{abort ? abort->Handle() : -1, POLLIN, 0};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = RemainingMs(timer, ms);
        if (left == 0)
            return true;
        const int r = ::poll(&p, 1, left);
        if (r > 0)
            return false;
        if (r == 0)
            return true;
        if (errno != EINTR)
            return true;
    }
}

// ---- TLS context ----------------------------------------------------------------------------
namespace {
// Hangs on the context as its app data and owns one reference to the newest session, if there is
// one.
struct TSessionStore {
    SSL_SESSION* Latest = nullptr;
};

// OpenSSL calls this for each new session. In TLS 1.3 tickets arrive after the handshake, during
// reads, so one connection may bring several; the last one replaces the others.
int OnNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* store = static_cast<TSessionStore*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // 0 tells OpenSSL that the reference was not taken over.
    if (!store)
        return 0;
    if (store->Latest)
        SSL_SESSION_free(store->Latest);
    store->Latest = session;
    return 1; // the reference is kept
}
} // namespace

// Hands out an additional reference, which the caller must release. A session that cannot be
// resumed counts as none.
SSL_SESSION* LatestSession(SSL_CTX* ctx)
{
    auto* store = ctx ? static_cast<TSessionStore*>(SSL_CTX_get_app_data(ctx)) : nullptr;
    if (!store || !store->Latest || !SSL_SESSION_is_resumable(store->Latest))
        return nullptr;
    SSL_SESSION_up_ref(store->Latest);
    return store->Latest;
}

// Releases only the store's own reference; sessions already handed out stay valid.
void ForgetSessions(SSL_CTX* ctx)
{
    auto* store = ctx ? static_cast<TSessionStore*>(SSL_CTX_get_app_data(ctx)) : nullptr;
    if (store && store->Latest) {
        SSL_SESSION_free(store->Latest);
        store->Latest = nullptr;
    }
}

// The result must go back through FreeContext, which also deletes the session store. On failure
// the answer is null and error holds the reason.
SSL_CTX* NewClientContext(const QString& caFile, QString& error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = TLSErrorText();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A certificate chain that does not verify ends the handshake. The host check is added per
    // connection in StartTLS.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Sessions are taken from the control connection by hand; the cache only keeps them alive.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(ctx, new TSessionStore);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
    const bool loaded = caFile.isEmpty()
                            ? SSL_CTX_set_default_verify_paths(ctx) == 1
                            : SSL_CTX_load_verify_locations(ctx, caFile.toLocal8Bit().constData(), nullptr) == 1;
    if (!loaded) {
        error = QStringLiteral("Cannot load the trusted certificates") + (caFile.isEmpty() ? QString() : " " + caFile)
                + ": " + TLSErrorText();
        FreeContext(ctx);
        return nullptr;
    }
    return ctx;
}

void FreeContext(SSL_CTX* ctx)
{
    if (!ctx)
        return;
    // The session and its store are reached through the context, so they must go before it.
    ForgetSessions(ctx);
    delete static_cast<TSessionStore*>(SSL_CTX_get_app_data(ctx));
    SSL_CTX_free(ctx);
}

// ---- socket ---------------------------------------------------------------------------------
bool TSocket::Connect(const QByteArray& host, int port, int timeoutMs, const QByteArray& bindAddress, QString& error)
{
    // Connect tries the resolved addresses in order until one answers.
    Close();
    FAborted = false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &list);
    if (rc != 0) {
        error = QStringLiteral("Cannot resolve ") + QString::fromUtf8(host) + ": " + QString::fromLocal8Bit(gai_strerror(rc));
        return false;
    }
    // One budget serves all addresses: of 10000 ms, a first address that fails after 4000 leaves
    // 6000 for the next. The name lookup is not counted.
    QElapsedTimer timer;
    timer.start();
    error = QStringLiteral("No address");
    for (addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = SysError(errno);
            continue;
        }
        // The local address must be numeric and of the same family as the address being tried, so
        // an IPv4 one rules out IPv6 targets. Port "0" lets the system choose.
        if (!bindAddress.isEmpty()) {
            addrinfo bh{};
            bh.ai_family = a->ai_family;
            bh.ai_socktype = SOCK_STREAM;
            bh.ai_flags = AI_NUMERICHOST;
            addrinfo* local = nullptr;
            if (getaddrinfo(bindAddress.constData(), "0", &bh, &local) != 0 || !local
                || ::bind(fd, local->ai_addr, local->ai_addrlen) != 0) {
                error = QStringLiteral("Cannot bind to ") + QString::fromUtf8(bindAddress);
                if (local)
                    freeaddrinfo(local);
                ::close(fd);
                continue;
            }
            freeaddrinfo(local);
        }
        SetNonBlocking(fd);
        // Set before the connection stands, because Wait polls FFd; a failed try puts it back to
        // -1.
        FFd = fd;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            break;
        }
        // The connect goes on in the background. Writable only means that it has ended; SO_ERROR
        // tells whether it succeeded. When Wait answers -1, its own error text is kept.
        if (errno == EINPROGRESS) {
            const int w = Wait(POLLOUT, RemainingMs(timer, timeoutMs), error);
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (w == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
                break;
            if (w == 1)
                error = SysError(soerr);
            else if (w == 0)
                error = QStringLiteral("Connection timed out");
        } else {
            error = SysError(errno);
        }
        ::close(fd);
        FFd = -1;
        // An abort ends the whole search, while other failures move on to the next address.
        if (FAborted)
            break;
    }
    freeaddrinfo(list);
    if (FFd < 0)
        return false;
    const int one = 1;
    // Sends short commands at once instead of letting TCP hold them back to gather more data.
    setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Earlier addresses may have left a text although this one succeeded.
    error.clear();
    return true;
}

// Takes over an open descriptor, which Close will later close.
void TSocket::Attach(int fd)
{
    Close();
    FAborted = false;
    FFd = fd;
    SetNonBlocking(fd);
}

// Answers 1 when the socket is ready, 0 on timeout and -1 on abort or a poll error. Ready includes
// a hang-up or socket error, which the caller's next socket call then reports.
int TSocket::Wait(short events, int timeoutMs, QString& error)
{
    pollfd p[2] = {{FFd, events, 0}, {FAbort ? FAbort->Handle() : -1, POLLIN, 0}};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int r = ::poll(p, 2, RemainingMs(timer, timeoutMs));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            error = SysError(errno);
            return -1;
        }
        // Looked at before timeout and readiness, so an abort wins over both. The event is not
        // cleared here, and later waits fail too until Clear is called.
        if (p[1].revents & POLLIN) {
            FAborted = true;
            error = QStringLiteral("Operation aborted");
            return -1;
        }
        if (r == 0) {
            error = QStringLiteral("Timed out");
            return 0;
        }
        return 1;
    }
}

// Bytes already decrypted or buffered do not show on the descriptor; poll alone could wait for
// data that is already here.
bool TSocket::WaitReadable(int timeoutMs, QString& error)
{
    if (FSsl && SSL_pending(FSsl) > 0)
        return true;
    if (!FBuffer.isEmpty())
        return true;
    return Wait(POLLIN, timeoutMs, error) == 1;
}

bool TSocket::StartTLS(SSL_CTX* ctx, const QByteArray& host, SSL_SESSION* reuse, int timeoutMs, QString& error)
{
    FSsl = SSL_new(ctx);
    if (!FSsl) {
        error = TLSErrorText();
        return false;
    }
    SSL_set_fd(FSsl, FFd);
    in6_addr addr6;
    in_addr addr4;
    const bool isAddress = inet_pton(AF_INET, host.constData(), &addr4) == 1
                           || inet_pton(AF_INET6, host.constData(), &addr6) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    // An address is checked against the certificate's IP entries and sends no server name, as that
    // extension carries DNS names only. For a host name, a wildcard must fill a whole label, so
    // "f*" does not match.
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
    } else {
        SSL_set_tlsext_host_name(FSsl, host.constData());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.constData(), 0);
    }
    // Only an offer: the server may still ask for a full handshake, which SessionReused tells.
    // OpenSSL takes its own reference, so the caller still owns reuse.
    if (reuse)
        SSL_set_session(FSsl, reuse);
    ERR_clear_error();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int r = SSL_connect(FSsl);
        if (r == 1)
            return true;
        const int e = SSL_get_error(FSsl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const int w = Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, RemainingMs(timer, timeoutMs), error);
            if (w == 1)
                continue;
            return false;
        }
        const long verify = SSL_get_verify_result(FSsl);
        // A certificate problem is named first, as it tells more than the general handshake text.
        if (verify != X509_V_OK)
            error = QStringLiteral("Certificate verification failed: ")
                    + QString::fromLatin1(X509_verify_cert_error_string(verify));
        else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            error = QStringLiteral("TLS handshake failed: connection closed");
        else
            error = QStringLiteral("TLS handshake failed: ") + TLSErrorText();
        ERR_clear_error();
        SSL_free(FSsl);
        // Back to a plain socket, so that Close does not attempt a TLS shutdown after the failed
        // handshake.
        FSsl = nullptr;
        return false;
    }
}

bool TSocket::SessionReused() const
{
    return FSsl && SSL_session_reused(FSsl) == 1;
}

// Looks without waiting. A closed or failed socket also counts as input, so true does not promise
// bytes.
bool TSocket::HasInput()
{
    if (!FBuffer.isEmpty() || (FSsl && SSL_pending(FSsl) > 0))
        return true;
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Returns the number of bytes, 0 at the end of the stream or -1 with error set. What ReadLine left
// over comes first and alone: with 10 bytes buffered and 4096 wanted, the call returns 10 without
// touching the socket.
int64_t TSocket::Read(char* buffer, int64_t size, int timeoutMs, QString& error)
{
    if (FFd < 0) {
        error = QStringLiteral("Not connected");
        return -1;
    }
    if (!FBuffer.isEmpty()) {
        const int64_t n = std::min<int64_t>(size, FBuffer.size());
        memcpy(buffer, FBuffer.constData(), size_t(n));
        FBuffer.remove(0, qsizetype(n));
        return n;
    }
    QElapsedTimer timer;
    timer.start();
    // SSL_read takes an int length, so one call is capped at 1 GiB.
    const int chunk = int(std::min<int64_t>(size, 1 << 30));
    for (;;) {
        if (FSsl) {
            ERR_clear_error();
            const int r = SSL_read(FSsl, buffer, chunk);
            if (r > 0) {
                // A record at a time: take in what has already arrived, up to the buffer's size.
                int total = r;
                while (total < chunk) {
                    const int more = SSL_read(FSsl, buffer + total, chunk - total);
                    // The bytes already read must be returned, so an end or failure met here is
                    // left to the next call.
                    if (more <= 0)
                        break;
                    total += more;
                }
                ERR_clear_error();
                return total;
            }
            const int e = SSL_get_error(FSsl, r);
            if (e == SSL_ERROR_ZERO_RETURN)
                return 0;
            // TLS may have to write before it can read, so the event follows what OpenSSL asks
            // for, not the direction of the call.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, RemainingMs(timer, timeoutMs), error) != 1)
                    return -1;
                continue;
            }
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                // Closed without a TLS close: the caller decides from the reply whether that is fine.
                if (errno == 0 || r == 0)
                    return 0;
                error = SysError(errno);
                return -1;
            }
            error = TLSErrorText();
            return -1;
        }
        const ssize_t r = ::recv(FFd, buffer, size_t(chunk), 0);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Wait(POLLIN, RemainingMs(timer, timeoutMs), error) != 1)
                return -1;
            continue;
        }
        error = SysError(errno);
        return -1;
    }
}

// The timeout limits a stall, not the whole transfer: the clock restarts whenever bytes are
// accepted. With 30000 ms a long upload goes on as long as each pause stays below 30 seconds.
// After false, part of the data may already be sent.
bool TSocket::WriteAll(const char* data, int64_t size, int timeoutMs, QString& error)
{
    if (FFd < 0) {
        error = QStringLiteral("Not connected");
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    int64_t done = 0;
    while (done < size) {
        const int chunk = int(std::min<int64_t>(size - done, 1 << 30));
        if (FSsl) {
            ERR_clear_error();
            const int r = SSL_write(FSsl, data + done, chunk);
            if (r > 0) {
                done += r;
                timer.restart();
                continue;
            }
            const int e = SSL_get_error(FSsl, r);
            // OpenSSL wants the same write repeated after this answer. done has not moved, so
            // pointer and length come out the same.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, RemainingMs(timer, timeoutMs), error) != 1)
                    return false;
                continue;
            }
            // An empty error queue leaves the cause in errno; if that is 0 as well, a broken pipe
            // is reported.
            error = (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ? SysError(errno ? errno : EPIPE) : TLSErrorText();
            return false;
        }
        const ssize_t r = ::send(FFd, data + done, size_t(chunk), MSG_NOSIGNAL);
        if (r >= 0) {
            done += r;
            timer.restart();
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Wait(POLLOUT, RemainingMs(timer, timeoutMs), error) != 1)
                return false;
            continue;
        }
        error = SysError(errno);
        return false;
    }
    return true;
}

// Returns a line without its LF and a CR before it, and keeps the rest buffered: "220 ok\r\n221"
// gives "220 ok" and leaves "221". One timeout covers all reads for the line.
bool TSocket::ReadLine(QByteArray& line, int timeoutMs, QString& error)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qsizetype nl = FBuffer.indexOf('\n');
        if (nl >= 0) {
            line = FBuffer.left(nl);
            FBuffer.remove(0, nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
        if (FBuffer.size() > MaxLineLength) {
            error = QStringLiteral("Reply line too long");
            return false;
        }
        char chunk[4096];
        QByteArray keep;
        // Read serves FBuffer first and would only hand the partial line back. With the buffer
        // swapped away it goes to the socket; swapping back before the checks keeps the partial
        // line even after a timeout.
        keep.swap(FBuffer);
        const int64_t n = Read(chunk, sizeof chunk, RemainingMs(timer, timeoutMs), error);
        keep.swap(FBuffer);
        if (n < 0)
            return false;
        // An unfinished last line counts as a failure, not as a line.
        if (n == 0) {
            error = QStringLiteral("Connection closed by the server");
            return false;
        }
        FBuffer.append(chunk, qsizetype(n));
    }
}

// Ends the sending side, then discards input until the peer closes, the time runs out or an abort
// comes. Closing at once with unread input could reset the connection and lose data still on its
// way.
void TSocket::CloseAfterSending(int timeoutMs)
{
    if (FFd < 0)
        return;
    QElapsedTimer timer;
    timer.start();
    char sink[4096];
    if (FSsl) {
        // Close notify, then read to the peer's close: session tickets sent meanwhile are taken in.
        ERR_clear_error();
        SSL_shutdown(FSsl);
        for (;;) {
            ERR_clear_error();
            const int r = SSL_read(FSsl, sink, sizeof sink);
            if (r > 0)
                continue;
            const int e = SSL_get_error(FSsl, r);
            QString error;
            if (e != SSL_ERROR_WANT_READ || Wait(POLLIN, RemainingMs(timer, timeoutMs), error) != 1)
                break;
        }
        ERR_clear_error();
        SSL_free(FSsl);
        // Cleared so that Close does not send a second close notify.
        FSsl = nullptr;
    } else {
        ::shutdown(FFd, SHUT_WR);
        for (;;) {
            const ssize_t n = ::recv(FFd, sink, sizeof sink, 0);
            if (n > 0)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
            QString error;
            if (Wait(POLLIN, RemainingMs(timer, timeoutMs), error) != 1)
                break;
        }
    }
    Close();
}

// May be called at any time, also twice, as each step checks and resets its field. TLS goes first
// because its close notify needs the open descriptor.
void TSocket::Close()
{
    if (FSsl) {
        // A close notify without waiting for the peer's.
        SSL_shutdown(FSsl);
        SSL_free(FSsl);
        FSsl = nullptr;
    }
    // SSL_set_fd leaves the descriptor to its owner, so it must be closed here after TLS as well.
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    // Leftover input must not be read as the first reply of the next connection.
    FBuffer.clear();
}

} // namespace zevftp
