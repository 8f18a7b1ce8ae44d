// One connection to an FTP or FTPS server, and the path helpers of remote paths.
//
// Both engine kinds are this one client; they differ only where it shows on the wire or in logs:
//   kind 0 (default engine)           kind 1 ("FTP Engine 2")
//   "Connected to h (Default FTP      "Connected to h (FTP Engine 2)"
//     Engine)"
//   MaxFileSize 2^63-1                MaxFileSize 2147483648
//   CLNT "ZEVFTP 4.1" when offered    no CLNT
//   resumed upload: ALLO, APPE        resumed upload: ALLO, REST <offset> (3xx), STOR; REST 0
//                                       also when not resuming, on servers that resume
//   Disconnect closes the socket      Disconnect sends QUIT first
//   connect timeout, transfer         one timeout for all: transfer timeout, or 5 s when <= 0
//     timeout (0: 60 s, 120 s)
//   external address: announced in    external address: the local address every connection
//     PORT/EPRT                          binds to
//   data port range, speed limits     no port range, no speed limit
//     (token bucket)
//
// Proxy types and the login each one sends (fw = the proxy's user and password; "host" is
// host:port when the port is not 21; the firewall login is left out when fw user is empty):
//   zfpcmUserSite          connect to the proxy; [USER fw, PASS fw]; USER user@host, PASS pass
//   zfpcmSite              connect to the proxy; [USER fw, PASS fw]; SITE host; USER user, PASS pass
//   zfpcmOpen              connect to the proxy; [USER fw, PASS fw]; OPEN host; USER user, PASS pass
//   zfpcmUserPass          connect to the proxy; USER user@fw@host, PASS pass@fwpass
//   zfpcmTransparent       connect to the proxy; USER fw, PASS fw (always); USER user@host, PASS pass
//   zfpcmHttpProxyWithFtp  "CONNECT host:port" through an HTTP proxy (Basic authorization with
//                          fw) for the control connection and every data connection (passive
//                          only); then the normal login
//   zfpcmNone              direct connection
//
// Thread rules: a connection belongs to one thread. Abort() may be called from any other thread:
// it wakes every wait of the owner at once, and the owner then sends ABOR and closes the data
// connection; only the owner ever closes a socket.
// Errors: Boolean operations give false with LastError set; nothing throws.
#pragma once
#include "ftp/zevftplist.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "foundation/zevftpdefs.h"
#include "platform/heldfolder.h"

namespace zevftp {
class TSocket;
class TAbortEvent;
}
typedef struct ssl_ctx_st SSL_CTX;

class TZEVFTP {
public:
    using TLogEvent = std::function<void(TZEVFTP* sender, int kind, const QString& text)>;
    using TTransferBeginEvent = std::function<void(TZEVFTP* sender, qint64 size)>;
    using TTransferProgressEvent = std::function<void(TZEVFTP* sender, qint64 done)>;
    using TTransferEndEvent = std::function<void(TZEVFTP* sender)>;
    using TLockedFileEvent = std::function<void(TZEVFTP* sender, QString& path, bool& cancel)>;

    explicit TZEVFTP(int engineKind);
    virtual ~TZEVFTP();
    TZEVFTP(const TZEVFTP&) = delete;
    TZEVFTP& operator=(const TZEVFTP&) = delete;

    // ---- settings (used from the next connection or transfer on) ----
    void SetHost(const QByteArray& host) { FHost = host; }
    void SetPort(int port) { FPort = port; }
    void SetUserName(const QByteArray& user) { FUserName = user; }
    void SetPassword(const QString& password) { FPassword = password; }
    void SetPassive(bool passive) { FPassive = passive; }
    void SetSSLMethod(TZEVFTPSSLMethod method) { FSSLMethod = method; }
    void SetSSLOnData(bool on) { FSSLOnData = on; }
    void SetSSLImplicit(bool on) { FSSLImplicit = on; }
    // Trusted certificates for TLS; empty: the system store.
    void SetTLSCAFile(const QString& file) { FCAFile = file; }
    void SetConnectTimeout(int seconds) { FConnectTimeout = seconds; }
    void SetTransferTimeout(int seconds) { FTransferTimeout = seconds; }
    void SetTransferType(int type) { FTransferType = type; }
    void SetCharsetMethod(TZEVFTPCharsetMethod method) { FCharsetMethod = method; }
    void SetProxy(const QByteArray& host, int port, const QByteArray& user, const QString& password,
                  TZEVFTPProxyType type);
    void SetDataPorts(int minPort, int maxPort);
    void SetExternalAddress(const QByteArray& address) { FExternalAddress = address; }
    void SetSpeedLimits(qint64 download, qint64 upload);

    int EngineKind() const { return FKind; }
    QByteArray Host() const { return FHost; }
    int Port() const { return FPort; }
    QByteArray UserName() const { return FUserName; }
    QString Password() const { return FPassword; }
    bool Passive() const { return FPassive; }
    TZEVFTPSSLMethod SSLMethod() const { return FSSLMethod; }
    bool SSLOnData() const { return FSSLOnData; }
    bool SSLImplicit() const { return FSSLImplicit; }
    TZEVFTPCharsetMethod CharsetMethod() const { return FCharsetMethod; }
    QByteArray ProxyHost() const { return FProxyHost; }
    int ProxyPort() const { return FProxyPort; }
    QByteArray ProxyUserName() const { return FProxyUser; }
    QString ProxyPassword() const { return FProxyPassword; }
    TZEVFTPProxyType ProxyType() const { return FProxyType; }

    // ---- state ----
    qint64 MaxFileSize() const;
    bool Utf8Names() const { return FUtf8Names; }
    bool XcrcSupported() const { return FXcrcSupported; }
    QString HomeDir() const { return FHomeDir; }
    QString LastError() const { return FLastError; }
    TZEVFTPList* Listing() const { return FListing.get(); }
    QStringList Features() const { return FFeatures; }

    // Copied from the settings for the job's use.
    int RetryCount = 3;
    int RetryWait = 3;
    bool ResumeTransfers = false;
    const TZEVFTPConnectionParams* ConnectionParams = nullptr;

    TLogEvent OnLog;
    TTransferBeginEvent OnTransferBegin;
    TTransferProgressEvent OnTransferProgress;
    TTransferEndEvent OnTransferEnd;
    TLockedFileEvent OnLockedFile;
    // The local files Upload reads, as the owner listed them by the names it gives (see
    // platform::OpenBackupFile); without it each is looked at when it is read.
    zevb::platform::TBackupSourceLookup SourceLookup;

    // ---- operations ----
    bool Connect();
    bool Login();
    void Disconnect();
    bool IsConnected();
    // Any thread: ends the running transfer or wait (see the thread rules above).
    void Abort();
    bool HasFeature(const QString& word) const;
    QString GetFeatureList() const { return FFeatures.join(QLatin1Char(',')); }
    bool List(bool details);
    bool MakeDir(const QString& name);
    bool RemoveDir(const QString& name);
    virtual bool ChangeDir(const QString& path);
    bool ChangeDirUp();
    QString GetCurrentDir();
    // The file is written beside the target ("<target>.zevftp-part") and renamed over it when
    // complete; a failed download keeps the side file, which a Resume continues.
    bool Download(const QString& remoteName, const QString& localFile, bool overwrite, bool resume);
    bool Upload(const QString& localFile, const QString& remoteName, bool resume);
    bool CanResume() const;
    qint64 GetFileSize(const QString& name);
    bool FileExists(const QString& name) { return GetFileSize(name) >= 0; }
    // Local time; invalid on failure.
    QDateTime GetFileTime(const QString& name);
    qint64 GetRemoteCRC(const QString& name);
    bool DeleteFile(const QString& name);
    bool RenameFile(const QString& oldName, const QString& newName);
    bool ForceDirectories(const QString& path);
    QString UniqueDirName(const QString& folder, const QString& name);
    QString UniqueFileName(const QString& folder, const QString& base, const QString& extension);
    bool DownloadPath(const QString& remotePath, const QString& localFile, bool changeFolder, bool resume);
    bool DeletePath(const QString& remotePath);
    bool RemoveDirPath(const QString& remotePath);
    // True only when every entry and folder was removed.
    bool RemoveDirTree(const QString& remotePath, bool confirm);

    // ---- remote paths ----
    static QString ToFTPPath(const QString& path);
    static QString ToLocalPath(const QString& path);
    static QString IncludeLeadingSlash(const QString& path);
    static QString IncludeTrailingSlash(const QString& path);
    static QString ExtractParentPath(const QString& path);
    // The side file a download writes before it becomes the target.
    static QString PartialFileName(const QString& localFile);

protected:
    struct TReply {
        int Code = 0;
        QByteArray Text;          // every line, joined by CR LF
        QList<QByteArray> Lines;
        int Class() const { return Code / 100; }
    };
    // Sends one command and reads its reply; false on a connection failure (LastError set).
    bool Command(const QByteArray& line, TReply& reply);
    // Sends a command; true when the reply is of the class.
    bool CommandExpect(const QByteArray& line, int replyClass);
    bool ReadReply(TReply& reply, int timeoutMs = -2);
    bool SendLine(const QByteArray& line);
    bool SetType(int type);
    // Opens the data connection for a command, sends the command (optionally after REST), and
    // requires a 1xx reply; the data socket is then ready.
    bool OpenData(const QByteArray& command, std::unique_ptr<zevftp::TSocket>& data, qint64 restOffset = -1);
    // After the data: the final reply of the transfer (2xx).
    bool FinishData(std::unique_ptr<zevftp::TSocket>& data);
    // Reads the data connection to its end into the buffer (at most limit bytes).
    bool ReadAllData(std::unique_ptr<zevftp::TSocket>& data, QByteArray& buffer, qint64 limit);
    void Fail(const QString& text);
    // Refuses names with CR, LF or NUL; a secret is not repeated in the error.
    bool CheckName(const QString& name, bool secret = false);
    void Log(int kind, const QString& text);
    // Starts a public operation: the outermost one forgets an abort that came between operations;
    // nested ones (a size asked during a download) keep a pending abort.
    struct TOperation {
        explicit TOperation(TZEVFTP* owner);
        ~TOperation();
        TOperation(const TOperation&) = delete;
        TOperation& operator=(const TOperation&) = delete;
        TZEVFTP* Owner;
    };
    [[nodiscard]] TOperation BeginOperation() { return TOperation(this); }
    int CommandTimeoutMs() const;
    void DropConnection();
    bool HandleAbort(std::unique_ptr<zevftp::TSocket>& data);

    QString FLastError;

private:
    bool ProxyLogin(TReply& reply);
    bool SendUserPass(const QByteArray& user, const QString& password, TReply& reply);
    bool ConnectHttpProxy(zevftp::TSocket& socket, const QByteArray& host, int port, int timeoutMs);
    bool OpenPassive(std::unique_ptr<zevftp::TSocket>& data);
    int OpenActive(); // listening descriptor, -1 on failure
    bool SecureData(zevftp::TSocket& data);
    bool EnsureContext();
    int ConnectTimeoutMs() const;
    void Throttle(qint64 limit, qint64 done, qint64 elapsedMs);
    bool UploadFrom(int fd, qint64 localSize, const QString& remoteName, bool resume);
    bool RemoveTree(const QString& path, bool confirm, bool& allRemoved, int depth);

    int FKind;
    QByteArray FHost;
    int FPort = 21;
    QByteArray FUserName;
    QString FPassword;
    bool FPassive = true;
    TZEVFTPSSLMethod FSSLMethod = zevFTPSSLNone;
    bool FSSLOnData = true;
    bool FSSLImplicit = false;
    QString FCAFile;
    int FConnectTimeout = 0;
    int FTransferTimeout = 0;
    int FTransferType = 0;
    int FCurrentType = -1;
    TZEVFTPCharsetMethod FCharsetMethod = zevFTPCharsetAutodetect;
    QByteArray FProxyHost;
    int FProxyPort = 0;
    QByteArray FProxyUser;
    QString FProxyPassword;
    TZEVFTPProxyType FProxyType = zfpcmNone;
    int FDataPortMin = 0;
    int FDataPortMax = 0;
    QByteArray FExternalAddress;
    qint64 FDownloadLimit = 0;
    qint64 FUploadLimit = 0;

    QStringList FFeatures;
    bool FUtf8Names = false;
    bool FXcrcSupported = false;
    QString FHomeDir;
    std::unique_ptr<TZEVFTPList> FListing;
    // The server offered machine listings but refused one: plain listings from then on.
    bool FMachineListRefused = false;
    std::unique_ptr<zevftp::TAbortEvent> FAbort;
    std::unique_ptr<zevftp::TSocket> FControl;
    SSL_CTX* FContext = nullptr;
    bool FTLSActive = false;
    bool FDataProtected = false;
    bool FNoEPSV = false;
    bool FNoEPRT = false;
    int FOperationDepth = 0;
};
