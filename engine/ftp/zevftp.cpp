/*
 * Runs FTP sessions for two engine kinds over one control connection, with a fresh data connection
 * for each listing or transfer. Command sends a line and reads its reply. OpenData sets up the
 * data channel around a command, the caller moves the bytes, and FinishData then reads the closing
 * reply, or HandleAbort brings the control connection back in step after a failure. Connect comes
 * before Login, which learns the server's features that later methods consult. Failures leave
 * their text in FLastError, and a control connection that breaks or falls out of step is dropped.
 */
#include "ftp/zevftp.h"

#include "ftp/zevftpsocket.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/filelock.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimeZone>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using zevftp::TSocket;

namespace {

constexpr int ChunkSize = 64 * 1024;
// The most one reply of the control connection may hold, all its lines together.
constexpr qint64 MaxReplyBytes = 1024 * 1024;
// The bound List gives to ReadAllData; a listing beyond it fails as a whole and is not cut short.
constexpr qint64 ListingLimit = 256LL * 1024 * 1024;

// Read and write sizes: small enough under a speed limit for an even pace.
qint64 ChunkFor(qint64 speedLimit)
{
    // A limit of 100000 bytes a second gives chunks of 12500, about eight a second. A limit of
    // 1000 would give 125 and is raised to 512; from 524288 up the full chunk size is used.
    return speedLimit > 0 ? std::min<qint64>(ChunkSize, std::max<qint64>(speedLimit / 8, 512)) : ChunkSize;
}

QString Quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QByteArray HostSpec(const QByteArray& host, int port)
{
    // Port 21 is the FTP default and is left out: host "files" on port 2121 gives "files:2121", on
    // port 21 just "files".
    return port == 21 ? host : host + ':' + QByteArray::number(port);
}

// The address of a socket's end as text, and whether it is IPv6.
bool AddressOf(int fd, bool peer, QByteArray& text, bool& v6, int* port = nullptr)
{
    // sockaddr_storage has room for either address family. On failure text, v6 and port keep the
    // caller's values.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
              : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len)) != 0)
        return false;
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        if (port)
            *port = ntohs(a->sin_port);
        v6 = false;
    } else if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        if (port)
            *port = ntohs(a->sin6_port);
        v6 = true;
    } else {
        return false;
    }
    text = buf;
    return true;
}

bool WriteFully(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        // write may take fewer bytes than asked, or be interrupted by a signal before taking any,
        // so the loop goes on from where it stopped. After a failure errno still tells the caller
        // why.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool CopyFileData(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // A new file, never one a link planted at its name leads to.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buf[ChunkSize];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        ok = n > 0 && WriteFully(out, buf, n);
    }
    ::close(in);
    // Closing can report a delayed write error, so the copy counts only when close succeeds too. A
    // copy that broke off stays on disk, but it has no stamp yet, so a later Download starts it
    // again.
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

// What a side file was written from: the remote file's size and time (empty when not known).
QByteArray RemoteStamp(qint64 size, const QDateTime& time)
{
    if (size < 0 || !time.isValid())
        return {};
    // Written in UTC, so a change of the local time zone between two attempts does not make the
    // same remote file look like another version.
    return QByteArray::number(size) + ' ' + time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// The extended attribute that keeps the stamp on the side file itself, so it goes wherever that
// file is renamed. Linux lets ordinary processes write attributes under "user.".
constexpr const char* kStampAttribute = "user.zevftp.source";

QByteArray StampOf(int fd)
{
    char value[128];
    // A value longer than the buffer makes the call fail, just as an absent one does; both read as
    // no stamp.
    const ssize_t n = ::fgetxattr(fd, kStampAttribute, value, sizeof value);
    return n > 0 ? QByteArray(value, qsizetype(n)) : QByteArray();
}

// The words for the last error, after ": ".
QString SystemReason()
{
    // Callers must ask before another call can change errno; Download therefore fetches these
    // words before it closes the file.
    const int code = errno;
    return code == 0 ? QString() : QStringLiteral(": ") + LocalErrorWords(code);
}

void SyncFolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". A rename survives a power cut only once
    // the folder holding the name is synced. Errors are passed over, as the file is in place by
    // then.
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// Any kind but 1 becomes 0, so the tests of FKind have two cases to tell apart. The abort event
// lasts as long as the object because sockets get its raw pointer.
TZEVFTP::TZEVFTP(int engineKind)
    : FKind(engineKind == 1 ? 1 : 0), FListing(std::make_unique<TZEVFTPList>()),
      FAbort(std::make_unique<zevftp::TAbortEvent>())
{
}

TZEVFTP::~TZEVFTP()
{
    // The control connection goes first: its TLS state was made from the context freed next.
    Disconnect();
    zevftp::FreeContext(FContext);
}

void TZEVFTP::SetProxy(const QByteArray& host, int port, const QByteArray& user, const QString& password,
                       TZEVFTPProxyType type)
{
    FProxyHost = host;
    FProxyPort = port;
    FProxyUser = user;
    FProxyPassword = password;
    FProxyType = type;
}

void TZEVFTP::SetDataPorts(int minPort, int maxPort)
{
    FDataPortMin = minPort;
    FDataPortMax = maxPort;
}

void TZEVFTP::SetSpeedLimits(qint64 download, qint64 upload)
{
    FDownloadLimit = download;
    FUploadLimit = upload;
}

qint64 TZEVFTP::MaxFileSize() const
{
    return FKind == 1 ? 2147483648LL : LLONG_MAX;
}

// ---- plumbing -------------------------------------------------------------------------------
void TZEVFTP::Log(int kind, const QString& text)
{
    if (!OnLog)
        return;
    // A reply's lines are joined by CR LF; turning both into blanks keeps one call to one log
    // line.
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    OnLog(this, kind, flat);
}

void TZEVFTP::Fail(const QString& text)
{
    FLastError = text;
}

bool TZEVFTP::CheckName(const QString& name, bool secret)
{
    // A line break ends an FTP command, so a name holding one would send its rest as a second
    // command. Names and passwords must pass here before they go into a line. The error for a
    // secret does not quote it.
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) || name.contains(QChar(0))) {
        if (secret) {
            Fail(QStringLiteral("Invalid password: it holds a line break or NUL"));
            return false;
        }
        Fail(QStringLiteral("Invalid name ") + Quoted(QString(name).replace(QLatin1Char('\r'), QLatin1Char(' '))
                                                          .replace(QLatin1Char('\n'), QLatin1Char(' '))
                                                          .replace(QChar(0), QLatin1Char(' '))));
        return false;
    }
    return true;
}

TZEVFTP::TOperation::TOperation(TZEVFTP* owner) : Owner(owner)
{
    // Only the outermost operation clears the abort event. When Download calls GetFileSize the
    // depth goes from 1 to 2, so an abort that arrived in between is kept and still ends the
    // download.
    if (Owner->FOperationDepth++ == 0)
        Owner->FAbort->Clear();
}

TZEVFTP::TOperation::~TOperation()
{
    --Owner->FOperationDepth;
}

void TZEVFTP::Abort()
{
    // Only sets the event. The transfer loops test it after each read or write and do the cleaning
    // up themselves.
    FAbort->Signal();
}

int TZEVFTP::ConnectTimeoutMs() const
{
    // Kind 1 ignores FConnectTimeout: connecting waits as long as a command does, which is the
    // transfer timeout, or 5 seconds when none is set.
    if (FKind == 1)
        return CommandTimeoutMs();
    return FConnectTimeout > 0 ? FConnectTimeout * 1000 : 60000;
}

int TZEVFTP::CommandTimeoutMs() const
{
    if (FKind == 1)
        return FTransferTimeout > 0 ? FTransferTimeout * 1000 : 5000;
    return FTransferTimeout > 0 ? FTransferTimeout * 1000 : 120000;
}

void TZEVFTP::DropConnection()
{
    if (FControl)
        FControl->Close();
    // State that belongs to this one connection goes with it. A type of -1 makes SetType send TYPE
    // again on the next connection, and data connections stay plain until Login has agreed on
    // protection anew.
    FControl.reset();
    FTLSActive = false;
    FDataProtected = false;
    FCurrentType = -1;
}

bool TZEVFTP::SendLine(const QByteArray& line)
{
    if (!FControl || !FControl->IsOpen()) {
        Fail(QStringLiteral("Not connected"));
        return false;
    }
    // The log shows that a password was sent, not the password.
    Log(1, line.startsWith("PASS") ? QStringLiteral("PASS *****") : zevftp::DecodeName(line));
    QString error;
    if (!FControl->WriteAll(line + "\r\n", CommandTimeoutMs(), error)) {
        // After a failed write nobody knows how much of the line the server got, so the connection
        // is given up, not reused.
        Fail(error);
        DropConnection();
        return false;
    }
    return true;
}

bool TZEVFTP::ReadReply(TReply& reply, int timeoutMs)
{
    reply = TReply();
    if (!FControl || !FControl->IsOpen()) {
        Fail(QStringLiteral("Not connected"));
        return false;
    }
    // -2 asks for the timeout of ordinary commands.
    if (timeoutMs == -2)
        timeoutMs = CommandTimeoutMs();
    QString error;
    QByteArray line;
    auto fail = [&] {
        Fail(error);
        DropConnection();
        return false;
    };
    if (!FControl->ReadLine(line, timeoutMs, error))
        return fail();
    reply.Lines.append(line);
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    // A reply starts with three digits from 100 to 599. Anything else means that client and server
    // are out of step, and the connection is dropped.
    if (!ok || line.size() < 3 || code < 100 || code > 599) {
        error = QStringLiteral("Invalid reply: ") + QString::fromLatin1(line.left(200));
        return fail();
    }
    if (line.size() > 3 && line[3] == '-') {
        // A hyphen after the code opens a reply of several lines, which runs to a line with the
        // same code and a blank: "211-Features" ends at "211 End". A line with just "211" is taken
        // as the end too.
        const QByteArray end = line.left(3) + ' ';
        qint64 total = line.size();
        for (;;) {
            if (!FControl->ReadLine(line, timeoutMs, error))
                return fail();
            // A server that never ends its reply cannot take the process's memory.
            total += line.size() + 2;
            if (total > MaxReplyBytes) {
                error = QStringLiteral("The server's reply is longer than %1 bytes").arg(MaxReplyBytes);
                return fail();
            }
            reply.Lines.append(line);
            if (line.startsWith(end) || line == end.trimmed())
                break;
        }
    }
    reply.Code = code;
    reply.Text = reply.Lines.join("\r\n");
    Log(2, zevftp::DecodeName(reply.Text));
    return true;
}

bool TZEVFTP::Command(const QByteArray& line, TReply& reply)
{
    // True means only that a reply came, even a refusal; callers that care must test its class or
    // code, or use CommandExpect.
    return SendLine(line) && ReadReply(reply);
}

bool TZEVFTP::CommandExpect(const QByteArray& line, int replyClass)
{
    TReply reply;
    if (!Command(line, reply))
        return false;
    // The class is the first digit of the code: 1 a transfer is starting, 2 done, 3 more is
    // wanted, 4 and 5 refused for now or for good.
    if (reply.Class() != replyClass) {
        Fail(zevftp::DecodeName(reply.Text));
        return false;
    }
    return true;
}

bool TZEVFTP::SetType(int type)
{
    if (FCurrentType == type)
        return true;
    if (!CommandExpect(type == 1 ? "TYPE A" : "TYPE I", 2))
        return false;
    // Remembered only once the server has agreed, so a refused TYPE is asked for again next time.
    FCurrentType = type;
    return true;
}

bool TZEVFTP::EnsureContext()
{
    // Made on first use and kept across reconnects until the object goes.
    if (FContext)
        return true;
    QString error;
    FContext = zevftp::NewClientContext(FCAFile, error);
    if (!FContext)
        Fail(error);
    return FContext != nullptr;
}

// ---- connection -----------------------------------------------------------------------------
bool TZEVFTP::ConnectHttpProxy(TSocket& socket, const QByteArray& host, int port, int timeoutMs)
{
    QByteArray request = "CONNECT " + host + ':' + QByteArray::number(port) + " HTTP/1.1\r\nHost: " + host + ':'
                         + QByteArray::number(port) + "\r\n";
    if (!FProxyUser.isEmpty())
        request += "Proxy-Authorization: Basic " + (FProxyUser + ':' + FProxyPassword.toUtf8()).toBase64() + "\r\n";
    request += "\r\n";
    QString error;
    QByteArray status;
    if (!socket.WriteAll(request, timeoutMs, error) || !socket.ReadLine(status, timeoutMs, error)) {
        Fail(QStringLiteral("Proxy: ") + error);
        return false;
    }
    // "HTTP/1.1 200 OK" splits into the version, the status and the words; only status 200 opens
    // the tunnel.
    const QList<QByteArray> parts = status.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/") || parts[1] != "200") {
        Fail(QStringLiteral("Proxy refused the connection: ") + QString::fromLatin1(status.left(200)));
        return false;
    }
    // The proxy's headers have to be read up to the blank line, because whatever follows belongs
    // to the server behind it. The count ends a reply that has no blank line within 200 lines.
    for (int i = 0; i < 200; ++i) {
        QByteArray header;
        if (!socket.ReadLine(header, timeoutMs, error)) {
            Fail(QStringLiteral("Proxy: ") + error);
            return false;
        }
        if (header.isEmpty())
            return true;
    }
    Fail(QStringLiteral("Proxy: reply too long"));
    return false;
}

bool TZEVFTP::Connect()
{
    const auto operation = BeginOperation();
    DropConnection();
    FFeatures.clear();
    // What an earlier server refused says nothing about this one, so EPSV and EPRT are tried
    // again.
    FNoEPSV = FNoEPRT = false;
    // With a proxy the socket goes to the proxy. An HTTP proxy is then asked for a tunnel to the
    // server below; an FTP proxy learns the server's name from ProxyLogin.
    const bool viaProxy = FProxyType != zfpcmNone && !FProxyHost.isEmpty();
    const QByteArray host = viaProxy ? FProxyHost : FHost;
    const int port = viaProxy ? FProxyPort : FPort;
    auto control = std::make_unique<TSocket>(FAbort.get());
    QString error;
    if (!control->Connect(host, port, ConnectTimeoutMs(), FKind == 1 ? FExternalAddress : QByteArray(), error)) {
        Fail(error);
        return false;
    }
    FControl = std::move(control);
    if (viaProxy && FProxyType == zfpcmHttpProxyWithFtp
        && !ConnectHttpProxy(*FControl, FHost, FPort, ConnectTimeoutMs())) {
        DropConnection();
        return false;
    }
    const bool tls = FSSLMethod != zevFTPSSLNone;
    // SecureData offers the newest stored session to each data connection, so those of an earlier
    // control connection must go first.
    zevftp::ForgetSessions(FContext);
    // The certificate is checked against the server's name, also through a proxy.
    auto startTLS = [&] {
        if (!EnsureContext() || !FControl->StartTLS(FContext, FHost, nullptr, ConnectTimeoutMs(), error)) {
            // The text is empty when EnsureContext failed: that has set its own error, which must
            // not be overwritten.
            if (error.size())
                Fail(error);
            DropConnection();
            return false;
        }
        FTLSActive = true;
        return true;
    };
    // Implicit TLS starts before the server says a word; otherwise the greeting comes in plain
    // text and AUTH TLS asks for the change.
    if (tls && FSSLImplicit && !startTLS())
        return false;
    TReply greeting;
    if (!ReadReply(greeting, ConnectTimeoutMs()))
        return false;
    if (greeting.Class() != 2) {
        Fail(zevftp::DecodeName(greeting.Text));
        DropConnection();
        return false;
    }
    if (tls && !FSSLImplicit) {
        // A server that refuses TLS loses the connection; the login does not go on unencrypted.
        if (!CommandExpect("AUTH TLS", 2)) {
            DropConnection();
            return false;
        }
        if (!startTLS())
            return false;
    }
    Log(0, QStringLiteral("Connected to ") + QString::fromUtf8(FHost)
               + (FKind == 1 ? QStringLiteral(" (FTP Engine 2)") : QStringLiteral(" (Default FTP Engine)")));
    return true;
}

bool TZEVFTP::SendUserPass(const QByteArray& user, const QString& password, TReply& reply)
{
    if (!Command("USER " + user, reply))
        return false;
    // A 2xx reply to USER means that no password is wanted, and 3xx asks for one. Anything else is
    // a refusal.
    if (reply.Class() == 2)
        return true;
    if (reply.Class() != 3) {
        Fail(zevftp::DecodeName(reply.Text));
        return false;
    }
    if (!Command("PASS " + password.toUtf8(), reply))
        return false;
    if (reply.Class() != 2) {
        Fail(zevftp::DecodeName(reply.Text));
        return false;
    }
    return true;
}

bool TZEVFTP::ProxyLogin(TReply& reply)
{
    const QByteArray target = HostSpec(FHost, FPort);
    const bool fwLogin = !FProxyUser.isEmpty();
    switch (FProxyType) {
    case zfpcmUserSite:
        if (fwLogin && !SendUserPass(FProxyUser, FProxyPassword, reply))
            return false;
        // The proxy finds the server in the user name: "user1" for host "files" on port 2121 is
        // sent as "user1@files:2121".
        return SendUserPass(FUserName + '@' + target, FPassword, reply);
    case zfpcmSite:
    case zfpcmOpen:
        if (fwLogin && !SendUserPass(FProxyUser, FProxyPassword, reply))
            return false;
        // These proxies are told the server in a command of its own, after their own login if they
        // have one; the plain server login then follows.
        if (!CommandExpect((FProxyType == zfpcmSite ? "SITE " : "OPEN ") + target, 2))
            return false;
        return SendUserPass(FUserName, FPassword, reply);
    case zfpcmUserPass:
        // One login serves both: user name, proxy user and server are joined by "@", and so are
        // the two passwords.
        return SendUserPass(FUserName + '@' + FProxyUser + '@' + target, FPassword + '@' + FProxyPassword, reply);
    case zfpcmTransparent:
        // Here the proxy's login is sent even when its user name is empty, unlike the cases above.
        if (!SendUserPass(FProxyUser, FProxyPassword, reply))
            return false;
        return SendUserPass(FUserName + '@' + target, FPassword, reply);
    default:
        return SendUserPass(FUserName, FPassword, reply);
    }
}

bool TZEVFTP::Login()
{
    const auto operation = BeginOperation();
    if (!FControl) {
        Fail(QStringLiteral("Not connected"));
        return false;
    }
    // Checked before the first command, so a name that cannot be sent does not leave a login half
    // done. The proxy's values are checked even when no proxy is in use.
    if (!CheckName(QString::fromUtf8(FUserName)) || !CheckName(FPassword, true) || !CheckName(FProxyPassword, true)
        || !CheckName(QString::fromUtf8(FProxyUser)))
        return false;
    TReply reply;
    const bool ftpProxy = FProxyType != zfpcmNone && FProxyType != zfpcmHttpProxyWithFtp && !FProxyHost.isEmpty();
    if (!(ftpProxy ? ProxyLogin(reply) : SendUserPass(FUserName, FPassword, reply)))
        return false;
    // The protocol wants PBSZ before PROT. The flag SecureData goes by is set last, once the
    // server has agreed to both.
    if (FTLSActive && FSSLOnData) {
        if (!CommandExpect("PBSZ 0", 2) || !CommandExpect("PROT P", 2))
            return false;
        FDataProtected = true;
    }
    FFeatures.clear();
    FMachineListRefused = false;
    if (!Command("FEAT", reply))
        return false;
    if (reply.Class() == 2) {
        // The first and last lines only frame the list ("211-Features", "211 End"), so they are
        // left out; a reply of one line gives no features.
        for (int i = 1; i + 1 < reply.Lines.size(); ++i) {
            const QString line = QString::fromUtf8(reply.Lines[i]).trimmed();
            if (!line.isEmpty())
                FFeatures.append(line);
        }
    }
    // The answer does not matter, only whether the connection survived the command.
    if (FKind == 0 && HasFeature(QStringLiteral("CLNT"))) {
        TReply ignored;
        if (!Command("CLNT ZEVFTP 4.1", ignored))
            return false;
    }
    FUtf8Names = FCharsetMethod == zevFTPCharsetForceUTF8 || HasFeature(QStringLiteral("UTF8"));
    FXcrcSupported = HasFeature(QStringLiteral("XCRC"));
    FHomeDir = GetCurrentDir();
    // GetCurrentDir gives an empty text both when PWD is refused and when the connection breaks;
    // only the second leaves no control connection and fails the login.
    return FControl != nullptr;
}

void TZEVFTP::Disconnect()
{
    // Only kind 1 says goodbye, and it waits at most two seconds for the answer; kind 0 just
    // closes the socket.
    if (FControl && FControl->IsOpen() && FKind == 1) {
        const auto operation = BeginOperation();
        TReply reply;
        if (SendLine("QUIT"))
            ReadReply(reply, 2000);
    }
    DropConnection();
}

bool TZEVFTP::IsConnected()
{
    const auto operation = BeginOperation();
    if (!FControl || !FControl->IsOpen())
        return false;
    // A reply the server sent unasked (a timeout notice) means the connection is going away.
    if (FControl->HasInput()) {
        DropConnection();
        return false;
    }
    TReply reply;
    // A socket can look open long after the other side has gone, so the answer to a NOOP decides.
    // Each call therefore costs a round trip, and a broken connection is dropped on the way.
    if (!Command("NOOP", reply))
        return false;
    return reply.Class() == 2;
}

bool TZEVFTP::HasFeature(const QString& word) const
{
    // Only the first word of a feature line counts, in any case: "REST STREAM" answers to "rest".
    for (const QString& line : FFeatures)
        if (line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TZEVFTP::CanResume() const
{
    return HasFeature(QStringLiteral("REST"));
}

// ---- data connections -----------------------------------------------------------------------
bool TZEVFTP::SecureData(TSocket& data)
{
    // Without an agreed PROT P the server expects plain data, so there is nothing to do.
    if (!FDataProtected)
        return true;
    if (!EnsureContext())
        return false;
    // The newest session of this connection: under TLS 1.3 tickets come after the handshake, on
    // the control connection after its first reply and on every data connection.
    SSL_SESSION* session = zevftp::LatestSession(FContext);
    // Resuming the control connection's session shows the server that both connections come from
    // the same client, which some servers insist on. SSL_get1_session adds a reference, which is
    // given back after the handshake.
    if (!session && FControl && FControl->Ssl())
        session = SSL_get1_session(FControl->Ssl());
    QString error;
    const bool ok = data.StartTLS(FContext, FHost, session, CommandTimeoutMs(), error);
    if (session)
        SSL_SESSION_free(session);
    if (!ok)
        Fail(error);
    return ok;
}

bool TZEVFTP::OpenPassive(std::unique_ptr<TSocket>& data)
{
    QByteArray peer;
    bool v6 = false;
    if (!AddressOf(FControl->Handle(), true, peer, v6)) {
        Fail(QStringLiteral("No peer address"));
        return false;
    }
    TReply reply;
    int port = -1;
    if (!FNoEPSV) {
        if (!Command("EPSV", reply))
            return false;
        if (reply.Code == 229) {
            const QByteArray t = reply.Text;
            const qsizetype open = t.indexOf('(');
            const qsizetype close = t.indexOf(')', open);
            // The answer looks like "(|||50123|)". Splitting the inner part at its own first
            // character gives three empty fields and then the port, so f[3] is "50123". Anything
            // else leaves port at -1 and lets PASV try.
            if (open >= 0 && close > open + 4) {
                const QByteArray inner = t.mid(open + 1, close - open - 1);
                const char delim = inner[0];
                const QList<QByteArray> f = inner.split(delim);
                bool ok = false;
                if (f.size() >= 4)
                    port = f[3].toInt(&ok);
                if (!ok)
                    port = -1;
            }
        } else if (reply.Class() == 5) {
            // Only a permanent refusal is remembered; later data connections on this control
            // connection then go straight to PASV.
            FNoEPSV = true;
        }
    }
    // A PASV reply has room for an IPv4 address only, so an IPv6 connection has no second way.
    if (port < 0 && !v6) {
        if (!Command("PASV", reply))
            return false;
        if (reply.Code == 227) {
            const QByteArray t = reply.Text;
            qsizetype s = t.indexOf('(');
            if (s < 0) {
                // Without a bracket the numbers begin at the first digit after the reply code. s
                // then steps back by one, so that s + 1 is the first digit in both forms.
                s = 3;
                while (s < t.size() && !(t[s] >= '0' && t[s] <= '9'))
                    ++s;
                --s;
            }
            qsizetype e = s + 1;
            while (e < t.size() && ((t[e] >= '0' && t[e] <= '9') || t[e] == ','))
                ++e;
            const QList<QByteArray> f = t.mid(s + 1, e - s - 1).split(',');
            bool ok1 = false, ok2 = false;
            if (f.size() == 6) {
                // The last two of the six numbers are the high and low byte of the port: 195 and
                // 80 give 195 * 256 + 80 = 50000. The first four, the address, are not used.
                const int p1 = f[4].toInt(&ok1), p2 = f[5].toInt(&ok2);
                if (ok1 && ok2 && p1 >= 0 && p1 < 256 && p2 >= 0 && p2 < 256)
                    port = p1 * 256 + p2;
            }
        }
    }
    if (port <= 0 || port > 65535) {
        // The reply is empty when no command was sent at all: over IPv6, after EPSV has been
        // refused once.
        Fail(reply.Text.isEmpty() ? QStringLiteral("Passive mode refused") : zevftp::DecodeName(reply.Text));
        return false;
    }
    // The data connection goes where the control connection goes, whatever address the reply
    // names: an HTTP proxy tunnels it, otherwise the server's (or FTP proxy's) own address.
    data = std::make_unique<TSocket>(FAbort.get());
    QString error;
    const bool http = FProxyType == zfpcmHttpProxyWithFtp && !FProxyHost.isEmpty();
    if (http) {
        if (!data->Connect(FProxyHost, FProxyPort, ConnectTimeoutMs(), QByteArray(), error)) {
            Fail(error);
            return false;
        }
        return ConnectHttpProxy(*data, FHost, port, ConnectTimeoutMs());
    }
    if (!data->Connect(peer, port, ConnectTimeoutMs(), FKind == 1 ? FExternalAddress : QByteArray(), error)) {
        Fail(QStringLiteral("Cannot open the data connection: ") + error);
        return false;
    }
    return true;
}

// Returns a listening socket whose port the server has been told, or -1 with the error set. The
// caller must close it.
int TZEVFTP::OpenActive()
{
    QByteArray local;
    bool v6 = false;
    if (!AddressOf(FControl->Handle(), false, local, v6)) {
        Fail(QStringLiteral("No local address"));
        return -1;
    }
    // Kind 1 binds to the external address as well as announcing it. Kind 0 binds to the local one
    // and puts the external one only in the command, as is needed behind a router that translates
    // addresses.
    if (FKind == 1 && !FExternalAddress.isEmpty())
        local = FExternalAddress;
    // Non-blocking, so that accept in OpenData cannot hang when a connection vanishes between poll
    // and accept.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Fail(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    auto bindTo = [&](int port) {
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(uint16_t(port));
            if (inet_pton(AF_INET6, local.constData(), &a.sin6_addr) != 1)
                return false;
            return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        if (inet_pton(AF_INET, local.constData(), &a.sin_addr) != 1)
            return false;
        return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    bool bound = false;
    // For kind 0 the first port of the range that can be bound is used: with 50000 to 50010 and
    // 50000 taken, 50001. In the other cases port 0 lets the system choose.
    if (FKind == 0 && FDataPortMin > 0 && FDataPortMax >= FDataPortMin) {
        for (int p = FDataPortMin; p <= FDataPortMax && p <= 65535 && !bound; ++p)
            bound = bindTo(p);
    } else {
        bound = bindTo(0);
    }
    int port = 0;
    QByteArray ignored;
    bool ignoredV6 = false;
    // The port is read back from the socket because the system may have chosen it.
    if (!bound || ::listen(fd, 1) != 0 || !AddressOf(fd, false, ignored, ignoredV6, &port)) {
        Fail(QStringLiteral("Cannot listen for the data connection: ") + QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return -1;
    }
    const QByteArray announced = FKind == 0 && !FExternalAddress.isEmpty() ? FExternalAddress : local;
    const bool announcedV6 = announced.contains(':');
    TReply reply;
    bool done = false;
    if (!FNoEPRT) {
        // The number after the first bar is the address family, 1 for IPv4 and 2 for IPv6; then
        // come the address and the port.
        if (!Command("EPRT |" + QByteArray(announcedV6 ? "2" : "1") + '|' + announced + '|' + QByteArray::number(port)
                         + '|',
                     reply)) {
            ::close(fd);
            return -1;
        }
        done = reply.Class() == 2;
        // A permanent refusal is remembered, and this call goes on with PORT.
        if (reply.Class() == 5)
            FNoEPRT = true;
    }
    if (!done && !announcedV6) {
        QByteArray hp = announced;
        hp.replace('.', ',');
        // PORT wants commas for dots and the port as two bytes: 50000 is sent as 195,80. The form
        // has no room for an IPv6 address.
        if (!Command("PORT " + hp + ',' + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256), reply)) {
            ::close(fd);
            return -1;
        }
        done = reply.Class() == 2;
    }
    if (!done) {
        Fail(zevftp::DecodeName(reply.Text));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool TZEVFTP::OpenData(const QByteArray& command, std::unique_ptr<TSocket>& data, qint64 restOffset)
{
    data.reset();
    if (!FControl) {
        Fail(QStringLiteral("Not connected"));
        return false;
    }
    // An HTTP proxy tunnels outgoing connections only, so the server could not reach a listening
    // socket here.
    const bool passive = FPassive || FProxyType == zfpcmHttpProxyWithFtp;
    int listenFd = -1;
    if (passive) {
        if (!OpenPassive(data))
            return false;
    } else if ((listenFd = OpenActive()) < 0) {
        return false;
    }
    auto closeListen = [&] {
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
    };
    // REST applies to the command that follows it, so nothing may come between the two. A negative
    // offset sends no REST, while 0 sends "REST 0".
    if (restOffset >= 0 && !CommandExpect("REST " + QByteArray::number(restOffset), 3)) {
        closeListen();
        data.reset();
        return false;
    }
    TReply reply;
    if (!Command(command, reply)) {
        closeListen();
        data.reset();
        return false;
    }
    // Only a 1xx reply announces data; after any other there is nothing to transfer, and the
    // channel is closed again.
    if (reply.Class() != 1) {
        Fail(zevftp::DecodeName(reply.Text));
        closeListen();
        data.reset();
        return false;
    }
    if (!passive) {
        // Waits for the server and for the abort event together, so an abort ends the wait at once
        // and not at the timeout.
        pollfd p[2] = {{listenFd, POLLIN, 0}, {FAbort->Handle(), POLLIN, 0}};
        int r;
        do
            r = ::poll(p, 2, CommandTimeoutMs());
        while (r < 0 && errno == EINTR);
        int fd = -1;
        if (r > 0 && (p[0].revents & POLLIN) && !(p[1].revents & POLLIN))
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        closeListen();
        data = std::make_unique<TSocket>(FAbort.get());
        if (fd < 0) {
            Fail(p[1].revents & POLLIN ? QStringLiteral("Operation aborted")
                                       : QStringLiteral("The server did not open the data connection"));
            // The server has already accepted the command. Without the ABOR exchange its late
            // reply would be read as the answer to the next command.
            HandleAbort(data);
            return false;
        }
        data->Attach(fd);
        // Only the server may connect: a data connection from elsewhere is refused.
        QByteArray from, server;
        bool v6a = false, v6b = false;
        if (!AddressOf(fd, true, from, v6a) || !AddressOf(FControl->Handle(), true, server, v6b) || from != server) {
            Fail(QStringLiteral("Data connection from an unexpected address"));
            HandleAbort(data);
            return false;
        }
    }
    if (!SecureData(*data)) {
        // HandleAbort sends commands that can set an error of their own, so the TLS error is kept
        // and put back.
        const QString error = FLastError;
        HandleAbort(data);
        FLastError = error;
        return false;
    }
    return true;
}

bool TZEVFTP::HandleAbort(std::unique_ptr<TSocket>& data)
{
    if (data)
        data->Close();
    data.reset();
    // The event must be cleared first, or the ABOR exchange itself would be aborted.
    FAbort->Clear();
    if (!FControl)
        return false;
    // ABOR, then the replies up to the one that ends it: a 4xx for the transfer is followed by
    // the ABOR's own 2xx.
    TReply reply;
    if (!SendLine("ABOR"))
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!ReadReply(reply, 5000))
            return false;
        // Replies 426 and then 226 end here on the second round, a 225 at once. A 2xx other than
        // 225 in the first round may still belong to the transfer and is looked at below.
        if (reply.Code == 225 || (reply.Class() == 2 && i > 0))
            return true;
        if (reply.Class() == 2) {
            // 226 of a transfer that ended just before the ABOR: its own reply may follow.
            if (FControl->WaitReadable(500, FLastError) && ReadReply(reply, 5000))
                return true;
            return FControl != nullptr;
        }
    }
    // Three replies without an end leave it unclear which command the next one answers, so the
    // connection cannot be kept.
    DropConnection();
    return false;
}

bool TZEVFTP::FinishData(std::unique_ptr<TSocket>& data)
{
    // Closed before the reply is read, since the server answers when the transfer is over. That
    // reply still decides: all the bytes may have passed and the server can yet report a failure.
    if (data)
        data->Close();
    data.reset();
    TReply reply;
    if (!ReadReply(reply))
        return false;
    if (reply.Class() != 2) {
        Fail(zevftp::DecodeName(reply.Text));
        return false;
    }
    return true;
}

void TZEVFTP::Throttle(qint64 limit, qint64 done, qint64 elapsedMs)
{
    if (limit <= 0)
        return;
    // Token bucket: one eighth of a second of burst.
    const qint64 burst = std::max<qint64>(limit / 8, 1);
    // The time the bytes should have taken. With a limit of 80000 the burst is 10000, so 90000
    // bytes are due at 1000 ms; if 600 ms have passed, the call sleeps for 400.
    const qint64 due = (done - burst) * 1000 / limit;
    // One call sleeps a second at most; what is left is made up after the next chunk.
    if (due > elapsedMs)
        zevftp::SleepUnlessAborted(FAbort.get(), int(std::min<qint64>(due - elapsedMs, 1000)));
}

bool TZEVFTP::ReadAllData(std::unique_ptr<TSocket>& data, QByteArray& buffer, qint64 limit)
{
    QElapsedTimer timer;
    timer.start();
    // Speed limits apply to kind 0; kind 1 runs unthrottled.
    const qint64 speed = FKind == 0 ? FDownloadLimit : 0;
    char chunk[ChunkSize];
    for (;;) {
        QString error;
        const int64_t n = data->Read(chunk, ChunkFor(speed), CommandTimeoutMs(), error);
        if (n < 0 || FAbort->IsSet()) {
            // Asked before HandleAbort, which clears the event and destroys the socket. Fail comes
            // after it, so that this text and not one from the ABOR exchange is kept.
            const bool aborted = data->Aborted() || FAbort->IsSet();
            HandleAbort(data);
            Fail(aborted ? QStringLiteral("Transfer aborted") : error);
            return false;
        }
        if (n == 0)
            break;
        // Tested before appending, so the buffer does not grow past the limit.
        if (buffer.size() + n > limit) {
            HandleAbort(data);
            Fail(QStringLiteral("The listing is too large"));
            return false;
        }
        buffer.append(chunk, qsizetype(n));
        Throttle(speed, buffer.size(), timer.elapsed());
    }
    return FinishData(data);
}

// ---- directory operations -------------------------------------------------------------------
bool TZEVFTP::List(bool details)
{
    const auto operation = BeginOperation();
    FListing->Clear();
    if (!SetType(1))
        return false;
    std::unique_ptr<TSocket> data;
    QByteArray text;
    // The machine listing where the server offers it: one form, dates in UTC.
    bool machine = details && !FMachineListRefused && HasFeature(QStringLiteral("MLST"));
    if (machine && (!OpenData("MLSD", data) || !ReadAllData(data, text, ListingLimit))) {
        if (!FControl || !FControl->IsOpen())
            return false;
        machine = false;
        // Lines of a broken-off MLSD must not be mixed with those of LIST, which have another
        // form.
        text.clear();
    }
    if (!machine) {
        if (!OpenData(details ? "LIST" : "NLST", data) || !ReadAllData(data, text, ListingLimit))
            return false;
        // Reached only when LIST has worked for a server that offers the machine listing, so later
        // listings of this login go straight to LIST.
        if (details && HasFeature(QStringLiteral("MLST")))
            FMachineListRefused = true;
    }
    // One moment for the whole listing, so that its lines are all read against the same time.
    const QDateTime now = QDateTime::currentDateTime();
    for (const QByteArray& raw : text.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (details) {
            zevftp::TListLine parsed;
            const zevftp::TLineRead read =
                machine ? zevftp::ReadMachineListLine(line, parsed) : zevftp::ReadListLine(line, parsed, now);
            // A line that cannot be read may be an entry: the listing is not known, never short.
            if (read == zevftp::TLineRead::Unknown) {
                FListing->Clear();
                Fail(QStringLiteral("Cannot read the listing line: ") + zevftp::DecodeName(line.left(300)));
                return false;
            }
            if (read != zevftp::TLineRead::Entry)
                continue;
            const QString name = zevftp::DecodeName(parsed.Name);
            if (name.isEmpty())
                continue;
            TZEVFTPListItem* item = FListing->Add();
            item->Name = name;
            item->Kind = parsed.Kind;
            item->Size = parsed.Size;
            item->Modified = parsed.Modified;
        } else {
            if (line.contains('\r') || line.contains('\0'))
                continue;
            TZEVFTPListItem* item = FListing->Add();
            item->Name = zevftp::DecodeName(line);
            // A bare name list tells neither kind nor size: each name is entered as a file of
            // unknown size. Code that must tell files from folders, such as RemoveTree, asks for
            // details.
            item->Kind = 1;
            item->Size = -1;
        }
    }
    return true;
}

bool TZEVFTP::MakeDir(const QString& name)
{
    const auto operation = BeginOperation();
    return CheckName(name) && CommandExpect("MKD " + zevftp::EncodeName(name), 2);
}

bool TZEVFTP::RemoveDir(const QString& name)
{
    const auto operation = BeginOperation();
    return CheckName(name) && CommandExpect("RMD " + zevftp::EncodeName(name), 2);
}

bool TZEVFTP::ChangeDir(const QString& path)
{
    const auto operation = BeginOperation();
    if (!CheckName(path))
        return false;
    // The path is taken from the root, not from the current folder: "a/b/" becomes "/a/b", and an
    // empty path becomes "/".
    QString p = IncludeLeadingSlash(path);
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    FTransferType = 1;
    return CommandExpect("CWD " + zevftp::EncodeName(p), 2);
}

bool TZEVFTP::ChangeDirUp()
{
    const auto operation = BeginOperation();
    return CommandExpect("CDUP", 2);
}

QString TZEVFTP::GetCurrentDir()
{
    const auto operation = BeginOperation();
    FTransferType = 1;
    TReply reply;
    if (!Command("PWD", reply) || reply.Class() != 2)
        return QString();
    const QByteArray line = reply.Lines.value(0);
    // The folder stands between the first and the last quote, with quotes inside it doubled: the
    // reply 257 "/my ""x""" gives /my "x".
    const qsizetype first = line.indexOf('"');
    const qsizetype last = line.lastIndexOf('"');
    if (first < 0 || last <= first)
        return QString();
    QByteArray path = line.mid(first + 1, last - first - 1);
    path.replace("\"\"", "\"");
    return zevftp::DecodeName(path);
}

qint64 TZEVFTP::GetFileSize(const QString& name)
{
    const auto operation = BeginOperation();
    TReply reply;
    // Binary type comes first, because in text mode a server may refuse SIZE or count converted
    // line ends.
    if (!CheckName(name) || !SetType(0) || !Command("SIZE " + zevftp::EncodeName(name), reply) || reply.Code != 213)
        return -1;
    bool ok = false;
    // Skips the code and the blank of "213 1024". The result -1 means not known, which callers
    // must tell apart from an empty file's 0.
    const qint64 size = reply.Lines.value(0).mid(4).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

QDateTime TZEVFTP::GetFileTime(const QString& name)
{
    const auto operation = BeginOperation();
    TReply reply;
    if (!CheckName(name) || !Command("MDTM " + zevftp::EncodeName(name), reply) || reply.Code != 213)
        return QDateTime();
    const QByteArray t = reply.Lines.value(0).trimmed();
    const qsizetype blank = t.indexOf(' ');
    QByteArray stamp = blank < 0 ? QByteArray() : t.mid(blank + 1).trimmed();
    const qsizetype dot = stamp.indexOf('.');
    int ms = 0;
    if (dot >= 0) {
        // The fraction is brought to three digits: ".5" becomes "500", which is 500 ms, and
        // ".1234" is cut to 123 ms.
        ms = stamp.mid(dot + 1, 3).leftJustified(3, '0').toInt();
        stamp.truncate(dot);
    }
    // Year to seconds take exactly 14 digits; other lengths give an invalid time, which leaves
    // Download without a stamp.
    if (stamp.size() != 14)
        return QDateTime();
    const QDate date(stamp.mid(0, 4).toInt(), stamp.mid(4, 2).toInt(), stamp.mid(6, 2).toInt());
    const QTime time(stamp.mid(8, 2).toInt(), stamp.mid(10, 2).toInt(), stamp.mid(12, 2).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // MDTM answers in UTC; the caller gets local time.
    return QDateTime(date, time, Qt::UTC).toLocalTime();
}

qint64 TZEVFTP::GetRemoteCRC(const QString& name)
{
    const auto operation = BeginOperation();
    if (!FXcrcSupported || !CheckName(name))
        return 0;
    TReply reply;
    if (!Command("XCRC \"" + zevftp::EncodeName(name) + '"', reply) || reply.Code != 250)
        return 0;
    const QByteArray t = reply.Lines.value(0).trimmed();
    const qsizetype blank = t.indexOf(' ');
    if (blank < 0)
        return 0;
    bool ok = false;
    // The checksum is hexadecimal: "1A2B" gives 6699. A result of 0 stands for not known, whether
    // the command is unsupported, refused or unreadable.
    const qint64 crc = t.mid(blank + 1).trimmed().toLongLong(&ok, 16);
    return ok ? crc : 0;
}

bool TZEVFTP::DeleteFile(const QString& name)
{
    const auto operation = BeginOperation();
    return CheckName(name) && CommandExpect("DELE " + zevftp::EncodeName(name), 2);
}

bool TZEVFTP::RenameFile(const QString& oldName, const QString& newName)
{
    const auto operation = BeginOperation();
    // The server must answer RNFR with 3xx, asking for the new name, and RNTO has to follow
    // directly.
    return CheckName(oldName) && CheckName(newName) && CommandExpect("RNFR " + zevftp::EncodeName(oldName), 3)
           && CommandExpect("RNTO " + zevftp::EncodeName(newName), 2);
}

// ---- transfers ------------------------------------------------------------------------------
QString TZEVFTP::PartialFileName(const QString& localFile)
{
    // Download writes under this name beside the target, so both are in the same folder and one
    // rename can put the finished file in place.
    return localFile + QStringLiteral(".zevftp-part");
}

// Fetches into the side file, checks the size, syncs, and only then renames it over the target,
// which keeps its old content until that moment. After a failure the bytes already written stay in
// the side file, and its stamp tells a later resumed call whether it may continue them.
bool TZEVFTP::Download(const QString& remoteName, const QString& localFile, bool overwrite, bool resume)
{
    const auto operation = BeginOperation();
    FLastError.clear();
    if (!CheckName(remoteName) || !SetType(0))
        return false;
    // Without REST on the server a wish to resume turns into a plain download, which again obeys
    // overwrite.
    const bool resuming = resume && CanResume();
    if (resuming)
        overwrite = false;
    const QByteArray target = zevb::platform::NativePathBytes(localFile);
    const QByteArray part = zevb::platform::NativePathBytes(PartialFileName(localFile));
    struct stat st;
    const bool targetExists = ::stat(target.constData(), &st) == 0;
    if (targetExists && !resuming && !overwrite) {
        Fail(QStringLiteral("File already exists ") + Quoted(localFile));
        return false;
    }
    const qint64 remoteSize = GetFileSize(remoteName);
    // The remote file's identity: a side file written from another version is never continued.
    const QByteArray stamp = RemoteStamp(remoteSize, CanResume() ? GetFileTime(remoteName) : QDateTime());
    // A resumed download continues the side file, or else extends a copy of the existing file.
    struct stat pst;
    bool partExists = ::lstat(part.constData(), &pst) == 0;
    if (partExists && (!S_ISREG(pst.st_mode) || !resuming)) {
        // Not continued: removed as it is (a link, never what it leads to) and made anew.
        if (!zevb::platform::RemoveJobFile(QFile::decodeName(part)) && errno != ENOENT) {
            Fail(QStringLiteral("Cannot create file ") + Quoted(localFile) + SystemReason());
            return false;
        }
        partExists = false;
    }
    bool copied = false;
    if (resuming && !partExists && targetExists) {
        if (!CopyFileData(target, part)) {
            Fail(QStringLiteral("Cannot create file ") + Quoted(localFile) + SystemReason());
            return false;
        }
        // The copy bears no stamp yet, and copied spares it the stamp test below: an existing
        // target of 1000 bytes is continued at byte 1000.
        partExists = copied = true;
    }
    // When no side file is there the name must still be free at this moment; if something has
    // appeared under it, O_EXCL makes the open fail instead of writing into it.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (partExists ? 0 : O_EXCL),
                          0600);
    if (fd < 0) {
        Fail(QStringLiteral("Cannot create file ") + Quoted(localFile) + SystemReason());
        return false;
    }
    if (OnTransferBegin)
        OnTransferBegin(this, remoteSize);
    qint64 offset = resuming ? qint64(::lseek(fd, 0, SEEK_END)) : 0;
    // The side file is longer than the remote file, or was written from another version (or from
    // one nobody can tell): the download starts again.
    const bool stale = partExists && !copied && (stamp.isEmpty() || StampOf(fd) != stamp);
    // With a remote file of 5000 bytes, a side file of 3000 with the same stamp goes on at 3000;
    // one of 6000, or one with another stamp, is cut to nothing.
    if (offset < 0 || (remoteSize >= 0 && offset > remoteSize) || (offset > 0 && stale)) {
        if (::ftruncate(fd, 0) != 0) {
            const QString why = SystemReason();
            ::close(fd);
            Fail(QStringLiteral("Cannot create file ") + Quoted(localFile) + why);
            return false;
        }
        offset = 0;
    }
    // Recorded before a byte is written; a file system without the record resumes nothing.
    if (stamp.isEmpty() || ::fsetxattr(fd, kStampAttribute, stamp.constData(), size_t(stamp.size()), 0) != 0)
        ::fremovexattr(fd, kStampAttribute);
    ::lseek(fd, offset, SEEK_SET);
    const bool partCreated = !partExists;
    // From here until the final close each failure must close fd, so they all return through this.
    auto failClose = [&](const QString& error) {
        // A side file this attempt made and never wrote to is not left behind.
        struct stat now;
        if (partCreated && ::fstat(fd, &now) == 0 && now.st_size == 0)
            zevb::platform::RemoveJobFile(QFile::decodeName(part), zevb::platform::FileIdentity::Of(now));
        ::close(fd);
        Fail(error);
        return false;
    };
    qint64 total = offset;
    // A side file that already has the full size needs no transfer, just the checks and the
    // rename. A size of 0 still goes through RETR.
    if (!(resuming && remoteSize >= 0 && offset == remoteSize && offset > 0)) {
        std::unique_ptr<TSocket> data;
        if (!OpenData("RETR " + zevftp::EncodeName(remoteName), data, resuming ? offset : -1))
            return failClose(FLastError);
        QElapsedTimer timer;
        timer.start();
        const qint64 speed = FKind == 0 ? FDownloadLimit : 0;
        const qint64 chunkSize = ChunkFor(speed);
        std::vector<char> buffer(ChunkSize);
        qint64 done = 0;
        for (;;) {
            QString error;
            const int64_t n = data->Read(buffer.data(), chunkSize, CommandTimeoutMs(), error);
            if (n < 0 || FAbort->IsSet()) {
                const bool aborted = data->Aborted() || FAbort->IsSet();
                HandleAbort(data);
                return failClose(aborted ? QStringLiteral("Transfer aborted") : error);
            }
            if (n == 0)
                break;
            if (!WriteFully(fd, buffer.data(), n)) {
                // Fetched before HandleAbort, whose network calls change errno.
                const QString why = LocalErrorWords(errno);
                HandleAbort(data);
                return failClose(QStringLiteral("Cannot write file ") + Quoted(localFile) + ": " + why);
            }
            // done counts this attempt and feeds progress and throttling, while total includes
            // what was resumed: starting at 3000, after 500 bytes done is 500 and total is 3500.
            done += n;
            total += n;
            if (OnTransferProgress)
                OnTransferProgress(this, done);
            Throttle(speed, done, timer.elapsed());
        }
        if (!FinishData(data))
            return failClose(FLastError);
    }
    // When the server gave no size, its closing reply is the only sign that the file is whole.
    if (remoteSize >= 0 && total != remoteSize)
        return failClose(QStringLiteral("Transfer incomplete: %1 of %2 bytes").arg(total).arg(remoteSize));
    // The data must reach the disk before the rename does, or a power cut could leave the target's
    // name on a file without its content.
    if (::fsync(fd) != 0)
        return failClose(QStringLiteral("Cannot write file ") + Quoted(localFile) + SystemReason());
    // rename replaces an existing target in one step, so other programs see either the old file or
    // the whole new one.
    if (::close(fd) != 0 || ::rename(part.constData(), target.constData()) != 0) {
        Fail(QStringLiteral("Cannot create file ") + Quoted(localFile) + SystemReason());
        return false;
    }
    SyncFolderOf(target);
    if (FKind == 0 && OnTransferEnd)
        OnTransferEnd(this);
    return true;
}

bool TZEVFTP::Upload(const QString& localFile, const QString& remoteName, bool resume)
{
    const auto operation = BeginOperation();
    FLastError.clear();
    if (!CheckName(remoteName) || !SetType(0))
        return false;
    // The file as the owner listed it (or, unlisted, as the rule for links finds it now).
    int fd = zevb::platform::OpenBackupFile(localFile, zevb::platform::NativePath(localFile), SourceLookup);
    // Kept because the lock test and the handler below may change errno before the message is
    // built.
    const int openError = fd < 0 ? errno : 0;
    // An open file is tested through its descriptor; one that could not be opened is tested by
    // name, to learn whether a lock was the reason.
    const bool locked = fd >= 0 ? zevb::platform::IsLockedAgainstReading(fd) : IsFileLocked(localFile);
    if (fd >= 0 && locked) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0 && locked && OnLockedFile) {
        // The handler starts with the original name and may put the name of a readable copy in its
        // place. Cancelling or emptying the name leaves fd at -1 and fails the upload.
        QString copy = localFile;
        bool cancel = false;
        OnLockedFile(this, copy, cancel);
        if (!cancel && !copy.isEmpty())
            fd = zevb::platform::OpenBackupFile(copy, zevb::platform::NativePath(copy), SourceLookup);
    }
    if (fd < 0) {
        // Gives SystemReason the error of the first open. It is 0 when the file did open but was
        // locked, and then no reason is added.
        errno = openError;
        Fail(QStringLiteral("Cannot open file ") + Quoted(localFile) + SystemReason());
        return false;
    }
    struct stat st;
    const qint64 localSize = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    const bool ok = UploadFrom(fd, localSize, remoteName, resume);
    ::close(fd);
    return ok;
}

bool TZEVFTP::UploadFrom(int fd, qint64 localSize, const QString& remoteName, bool resume)
{
    qint64 offset = 0;
    // A remote file that does not exist or has no known size counts as 0 bytes, so the upload
    // starts from the beginning.
    if (resume)
        offset = std::max<qint64>(GetFileSize(remoteName), 0);
    qint64 rest = -1;
    QByteArray verb = "STOR ";
    // The kinds continue a file differently. With 5000 bytes here and 2000 on the server, kind 1
    // sends "REST 2000" and STOR, kind 0 sends APPE; both then read the local file from byte 2000.
    if (FKind == 1) {
        const bool canResume = CanResume();
        if (!canResume)
            offset = 0;
        // The server already has it all. Both events still fire, so a caller that pairs them is
        // not left waiting for the end.
        if (localSize > 0 && localSize == offset) {
            if (OnTransferBegin)
                OnTransferBegin(this, 0);
            if (OnTransferEnd)
                OnTransferEnd(this);
            return true;
        }
        if (offset > localSize)
            offset = 0;
        if (OnTransferBegin)
            OnTransferBegin(this, localSize - offset);
        TReply ignored;
        if (!Command("ALLO " + QByteArray::number(localSize - offset), ignored))
            return false;
        // Sent even for offset 0, as "REST 0".
        if (canResume)
            rest = offset;
    } else {
        // A remote file longer than the local one is not a part of it: store anew.
        if (offset > localSize)
            offset = 0;
        TReply allo;
        if (!Command("ALLO " + QByteArray::number(localSize - offset), allo))
            return false;
        // A refused ALLO does not stop the upload; its text is only noted, and a later failure
        // replaces it.
        if (allo.Class() != 2)
            FLastError = zevftp::DecodeName(allo.Text);
        if (resume && offset > 0)
            verb = "APPE ";
    }
    // Reading must start exactly where the remote file ends, or the result would have a gap or a
    // repeated piece.
    if (::lseek(fd, offset, SEEK_SET) != offset) {
        Fail(QStringLiteral("Cannot read the local file"));
        return false;
    }
    std::unique_ptr<TSocket> data;
    if (!OpenData(verb + zevftp::EncodeName(remoteName), data, rest))
        return false;
    // Kind 1 announced the start before ALLO; kind 0 does so only now that the data connection is
    // open.
    if (FKind == 0 && OnTransferBegin)
        OnTransferBegin(this, localSize - offset);
    QElapsedTimer timer;
    timer.start();
    const qint64 speed = FKind == 0 ? FUploadLimit : 0;
    const qint64 chunkSize = ChunkFor(speed);
    std::vector<char> buffer(ChunkSize);
    qint64 done = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(chunkSize));
        // Interrupted by a signal before any byte was read: simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString why = QString::fromLocal8Bit(strerror(errno));
            HandleAbort(data);
            Fail(QStringLiteral("Cannot read the local file: ") + why);
            return false;
        }
        if (n == 0)
            break;
        QString error;
        if (!data->WriteAll(buffer.data(), n, CommandTimeoutMs(), error) || FAbort->IsSet()) {
            const bool aborted = data->Aborted() || FAbort->IsSet();
            HandleAbort(data);
            Fail(aborted ? QStringLiteral("Transfer aborted") : error);
            return false;
        }
        done += n;
        if (OnTransferProgress)
            OnTransferProgress(this, done);
        Throttle(speed, done, timer.elapsed());
    }
    // For the server the end of the data connection is the end of the file, so it has to come
    // before FinishData waits for the reply.
    data->CloseAfterSending(CommandTimeoutMs());
    if (!FinishData(data))
        return false;
    // The server's count is the proof that nothing was lost on the way.
    if (HasFeature(QStringLiteral("SIZE"))) {
        const qint64 stored = GetFileSize(remoteName);
        // The size is that of the whole remote file, so a resumed upload too is compared with
        // localSize and not with done. An unknown size (-1) is let through.
        if (stored >= 0 && stored != localSize) {
            Fail(QStringLiteral("Upload incomplete: the server holds %1 of %2 bytes").arg(stored).arg(localSize));
            return false;
        }
    }
    if (OnTransferEnd)
        OnTransferEnd(this);
    return true;
}

// ---- paths ----------------------------------------------------------------------------------
bool TZEVFTP::ForceDirectories(const QString& path)
{
    const auto operation = BeginOperation();
    if (!CheckName(path))
        return false;
    QString p = IncludeLeadingSlash(ToFTPPath(path));
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p.isEmpty() || p == QLatin1String("/"))
        return true;
    QStringList missing;
    QString current = p;
    // Climbs until a folder can be entered, noting the names passed. For "/a/b/c" with just "/a"
    // there, CWD fails twice, missing becomes "b", "c" and current becomes "/a"; the loop below
    // then goes down again and makes them.
    for (;;) {
        if (current.isEmpty() || current == QLatin1String("/")) {
            if (!ChangeDir(QStringLiteral("/")))
                return false;
            current = QStringLiteral("/");
            break;
        }
        if (ChangeDir(current))
            break;
        // A broken connection makes ChangeDir fail as well and must not be taken for an absent
        // folder.
        if (!FControl)
            return false;
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        missing.prepend(current.mid(slash + 1));
        current = current.left(slash);
    }
    for (const QString& segment : missing) {
        // The bare name is made in the current folder, which is why each new folder is entered
        // before the next one is made.
        if (!MakeDir(segment))
            return false;
        current = IncludeTrailingSlash(current) + segment;
        if (!ChangeDir(current))
            return false;
    }
    return true;
}

QString TZEVFTP::UniqueDirName(const QString& folder, const QString& name)
{
    const auto operation = BeginOperation();
    const QString f = IncludeLeadingSlash(IncludeTrailingSlash(folder));
    // A folder that cannot be entered gives no way to test names, so the name comes back
    // unchanged.
    if (!ChangeDir(f))
        return name;
    for (int i = 1; i <= 10000; ++i) {
        const QString candidate = i == 1 ? name : name + QStringLiteral("[%1]").arg(i);
        // A name counts as free when the server refuses to change into it. "x" is followed by
        // "x[2]", "x[3]" and so on; the last candidate, "x[10000]", is returned untested. The
        // server's current folder may be another one afterwards.
        if (i == 10000 || !ChangeDir(f + candidate))
            return candidate;
    }
    return name;
}

QString TZEVFTP::UniqueFileName(const QString& folder, const QString& base, const QString& extension)
{
    const auto operation = BeginOperation();
    const QString f = IncludeLeadingSlash(IncludeTrailingSlash(folder));
    if (!ChangeDir(f))
        return base + QLatin1Char('.') + extension;
    for (int i = 1; i <= 10000; ++i) {
        // The number goes before the extension: "log.txt", then "log[2].txt". The candidate is a
        // bare name, so the folder must have been entered first.
        const QString candidate = (i == 1 ? base : base + QStringLiteral("[%1]").arg(i)) + QLatin1Char('.') + extension;
        if (i == 10000 || !FileExists(candidate))
            return candidate;
    }
    return base + QLatin1Char('.') + extension;
}

bool TZEVFTP::DownloadPath(const QString& remotePath, const QString& localFile, bool changeFolder, bool resume)
{
    const auto operation = BeginOperation();
    const QString p = ToFTPPath(remotePath);
    // "dir\sub\f.zip" is split into "dir/sub/" and "f.zip". Without changeFolder the caller must
    // already be in that folder, because only the bare name is sent.
    const QString folder = ExtractParentPath(p);
    if (changeFolder && !ChangeDir(folder))
        return false;
    return Download(p.mid(folder.size()), localFile, true, resume);
}

bool TZEVFTP::DeletePath(const QString& remotePath)
{
    const auto operation = BeginOperation();
    const QString p = ToFTPPath(remotePath);
    const QString folder = ExtractParentPath(p);
    // A path without a slash has an empty folder, which ChangeDir turns into the root.
    return ChangeDir(folder) && DeleteFile(p.mid(folder.size()));
}

bool TZEVFTP::RemoveDirPath(const QString& remotePath)
{
    const auto operation = BeginOperation();
    QString p = ToFTPPath(remotePath);
    // With the slash left on, the part after the last one would be empty. "/a/b/" becomes parent
    // "/a/" and name "b".
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const QString parent = ExtractParentPath(p);
    return ChangeDir(parent) && RemoveDir(p.mid(parent.size()));
}

bool TZEVFTP::RemoveDirTree(const QString& remotePath, bool confirm)
{
    const auto operation = BeginOperation();
    bool allRemoved = true;
    const bool ok = RemoveTree(ToFTPPath(remotePath), confirm, allRemoved, 0);
    // ok says that the walk got to its end, allRemoved that nothing was left behind; the caller
    // gets true only for both.
    return ok && allRemoved;
}

bool TZEVFTP::RemoveTree(const QString& path, bool confirm, bool& allRemoved, int depth)
{
    // Bounds the recursion on a server whose folders lead back into themselves.
    if (depth > 256) {
        Fail(QStringLiteral("Folders nested too deep"));
        return false;
    }
    if (!ChangeDir(path) || !List(true))
        return false;
    TZEVFTPList entries;
    // Each nested call lists into the same FListing, so this level needs a copy of its own to
    // walk.
    entries.Assign(*FListing);
    QString base = path;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    bool asked = false;
    for (int i = 0; i < entries.Count(); ++i) {
        const TZEVFTPListItem* item = entries.GetItem(i);
        // "." and ".." would lead the deletion to this folder again or out of it, and a name with
        // a slash could point to another place.
        if (item->Name == QLatin1String(".") || item->Name == QLatin1String("..")
            || item->Name.contains(QLatin1Char('/')))
            continue;
        // Asked at the first real entry, so an empty folder goes without a question. Nested calls
        // pass false: one yes covers the whole tree.
        if (confirm && !asked) {
            asked = true;
            const QString text = QStringLiteral("The directory is ") + path + QStringLiteral(" not empty!\r\n")
                                 + QStringLiteral("Are you sure you want to delete the directory ") + path
                                 + QStringLiteral(" and all its contents?");
            if (ShowMessageBox(text, mtConfirmation, mbYes | mbNo) != mrYes) {
                Fail(QStringLiteral("Cancelled"));
                return false;
            }
        }
        // Full paths, because the nested calls change the server's current folder.
        const QString full = IncludeTrailingSlash(base) + item->Name;
        if (item->Kind == 1) {
            // A file that cannot be deleted does not stop the walk; the others still go, and the
            // failure shows in allRemoved.
            if (!DeleteFile(full))
                allRemoved = false;
        } else if (!RemoveTree(full, false, allRemoved, depth + 1)) {
            allRemoved = false;
        }
        // Once the connection is gone each further entry would fail as well, so the walk ends.
        if (!FControl)
            return false;
    }
    // The root folder is never removed.
    if (base == QLatin1String("/") || !RemoveDirPath(base))
        allRemoved = false;
    return true;
}

QString TZEVFTP::ToFTPPath(const QString& path)
{
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString TZEVFTP::ToLocalPath(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString TZEVFTP::IncludeLeadingSlash(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString TZEVFTP::IncludeTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString TZEVFTP::ExtractParentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The slash stays on the result: "a/b/c" gives "a/b/" and "c" gives an empty text. Callers
    // rely on it when they cut off that many characters to get the bare name.
    return slash < 0 ? QString() : path.left(slash + 1);
}
