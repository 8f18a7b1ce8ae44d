// One TCP connection of the FTP client, plain or TLS (OpenSSL), on a non-blocking socket. Every
// wait polls the socket together with an abort event, so that another thread can end it at once.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace zevftp {

// An eventfd that wakes every wait of the sockets that watch it. Signal() may be called from any
// thread; Clear() only by the owner.
class TAbortEvent {
public:
    TAbortEvent();
    ~TAbortEvent();
    TAbortEvent(const TAbortEvent&) = delete;
    TAbortEvent& operator=(const TAbortEvent&) = delete;
    void Signal();
    void Clear();
    bool IsSet() const;
    int Handle() const { return FFd; }

private:
    int FFd = -1;
};

// The TLS settings of a connection: the trusted certificates (empty: the system store) and the
// name the peer's certificate must carry.
// The context keeps the newest session any of its connections received (under TLS 1.3 tickets
// come after the handshake, on the control and on data connections alike).
SSL_CTX* NewClientContext(const QString& caFile, QString& error);
void FreeContext(SSL_CTX* ctx);
// The newest session of the context (a reference the caller frees), or nullptr.
SSL_SESSION* LatestSession(SSL_CTX* ctx);
void ForgetSessions(SSL_CTX* ctx);

class TSocket {
public:
    explicit TSocket(const TAbortEvent* abort = nullptr) : FAbort(abort) {}
    ~TSocket() { Close(); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // bindAddress: local address to bind to first (empty: any).
    bool Connect(const QByteArray& host, int port, int timeoutMs, const QByteArray& bindAddress, QString& error);
    // Takes over an accepted descriptor.
    void Attach(int fd);
    // Client handshake; verifies the chain and the host name (an address is checked as an
    // address). reuse: a session to resume (may be null).
    bool StartTLS(SSL_CTX* ctx, const QByteArray& host, SSL_SESSION* reuse, int timeoutMs, QString& error);
    // The bytes read, 0 at the end of the stream, -1 on failure or abort.
    int64_t Read(char* buffer, int64_t size, int timeoutMs, QString& error);
    bool WriteAll(const char* data, int64_t size, int timeoutMs, QString& error);
    bool WriteAll(const QByteArray& data, int timeoutMs, QString& error)
    {
        return WriteAll(data.constData(), data.size(), timeoutMs, error);
    }
    // One line without its CR LF; false on failure, abort or end of stream. Lines are capped.
    bool ReadLine(QByteArray& line, int timeoutMs, QString& error);
    // True when a byte or the end of the stream is waiting (no wait).
    bool HasInput();
    // Ends TLS politely when possible, then closes the descriptor.
    void Close();
    // After sending: close notify, end of our stream, then waits (up to timeoutMs) for the peer
    // to close, so that no unread input turns the close into a reset that loses sent data.
    void CloseAfterSending(int timeoutMs);
    // Waits until the socket is readable (or the abort event); false on timeout or abort.
    bool WaitReadable(int timeoutMs, QString& error);

    bool IsOpen() const { return FFd >= 0; }
    int Handle() const { return FFd; }
    SSL* Ssl() const { return FSsl; }
    bool SessionReused() const;
    // Whether the last failure was an abort.
    bool Aborted() const { return FAborted; }

private:
    // Waits for the given poll events; 1 ready, 0 timeout, -1 abort or error.
    int Wait(short events, int timeoutMs, QString& error);

    const TAbortEvent* FAbort;
    int FFd = -1;
    SSL* FSsl = nullptr;
    QByteArray FBuffer; // read ahead for ReadLine
    bool FAborted = false;
};

// Sleeps ms milliseconds unless the abort event comes first (false then).
bool SleepUnlessAborted(const TAbortEvent* abort, int ms);

} // namespace zevftp
