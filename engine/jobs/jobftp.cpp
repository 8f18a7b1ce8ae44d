// The job's FTP sessions: taken from its pool, logged, retried after a wait or after the owner's
// connection dialog.
#include "jobs/backupthread.h"

#include "ftp/zevftpmanager.h"
#include "foundation/zevbworksettings.h"
#include "profile/backupset.h"

#include <QLocale>
#include <QMutexLocker>

// Gives the job its FTP sessions. CreateFTPPool configures a pool and then publishes it in
// FFTPPool, GetFTPSession hands out sessions from it, AbortFTP interrupts them and FreeFTPPool
// disconnects them before the pool goes. A session request passes through the loop of
// ConnectFTPWithRetry, which binds the session's events to this thread, or on failure asks the
// owner or waits and tries again. FTPRetryCounter and LastFTPError carry the outcome between
// calls, so a pool must exist before a session is asked for.
void TBackupThread::CreateFTPPool()
{
    auto pool = std::make_unique<TZEVFTPManager>();
    pool->SetGlobalParams(FTPDefaultParams);
    pool->SetTLSCAFile(Settings->optTLSCAFile);
    QMutexLocker lock(&FCancelLock);
    FFTPPool = std::move(pool);
}

void TBackupThread::FreeFTPPool()
{
    if (FFTPPool)
        FFTPPool->DisconnectAll();
    FFTPPool.reset();
}

void TBackupThread::AbortFTP()
{
    if (FFTPPool)
        FFTPPool->AbortAll();
}

TZEVFTP* TBackupThread::GetFTPSession(TZEVFTPConnectionParams* params, bool quiet, bool interactive)
{
    FTPRetryCounter = 0;
    return ConnectFTPWithRetry(params, quiet, interactive);
}

TZEVFTP* TBackupThread::ConnectFTPWithRetry(TZEVFTPConnectionParams* params, bool quiet, bool interactive)
{
    // Server messages need both log options. When either is off the logger stays empty, and
    // assigning it to the session below also replaces a handler the session may still carry.
    const bool messages = Profile->LogDetailed && Profile->LogFTPMessages;
    TZEVFTP::TLogEvent logger;
    if (messages)
        logger = [this](TZEVFTP* sender, int kind, const QString& text) { OnFTPLog(sender, kind, text); };
    for (;;) {
        // Reset for each attempt, so a null result with 0 left here means the job stopped or there
        // was no pool or parameters, while 1 means the connection failed.
        LastFTPError = 0;
        if (!JobRunning() || !FFTPPool || !params)
            return nullptr;
        const QString engine = params->EngineID == 2 ? QStringLiteral(" (FTP Engine 2)")
                                                     : QStringLiteral(" (Default FTP Engine)");
        TZEVFTP* session = FFTPPool->GetSession(params, logger);
        if (session) {
            session->OnLog = logger;
            session->OnTransferBegin = [this](TZEVFTP* sender, qint64 size) { OnFTPTransferBegin(sender, size); };
            session->OnTransferProgress = [this](TZEVFTP* sender, qint64 done) { OnFTPTransferProgress(sender, done); };
            session->OnTransferEnd = [this](TZEVFTP* sender) { OnFTPTransferEnd(sender); };
            session->OnLockedFile = [this](TZEVFTP* sender, QString& path, bool& cancel) {
                OnFTPLockedFile(sender, path, cancel);
            };
            if (!quiet && Profile->LogDetailed)
                LogSessionLines(*session, *params, engine);
            return session;
        }
        LastFTPError = 1;
        LogLine(QStringLiteral("[FTP] ") + QString::fromUtf8(FFTPPool->LastError()) + engine, 1);
        if (interactive) {
            // The dialog works on the same params object the next attempt reads. This path has no
            // attempt limit: it ends with a session, a nonzero answer or the end of the job.
            if (RaiseFTPConnection(params) != 0) {
                LogLine(QStringLiteral("[FTP] ") + Translate("Operation cancelled"), 1);
                return nullptr;
            }
            continue;
        }
        if (params->RetryCount <= 0)
            return nullptr;
        // RetryCount counts the tries after the first one: with 3, the counter reaches 1, 2 and 3
        // with a wait each, and the fourth failure makes it 4 and gives up, four attempts in all.
        if (++FTPRetryCounter > params->RetryCount)
            return nullptr;
        LogLine(QStringLiteral("[FTP] ") + Translate("Waiting: ") + QString::number(params->RetryWait)
                    + Translate(" seconds, ") + Translate(" Retry: ") + QString::number(FTPRetryCounter)
                    + Translate(" of ") + QString::number(params->RetryCount),
                5);
        // RetryWait is in seconds and JobWait takes milliseconds. A false answer ends the attempts
        // at once.
        if (params->RetryWait > 0 && !JobWait(params->RetryWait * 1000))
            return nullptr;
    }
}

void TBackupThread::LogSessionLines(TZEVFTP& session, const TZEVFTPConnectionParams& params, const QString& engine)
{
    const QString ftp = QStringLiteral("[FTP] ");
    LogLine(ftp + Translate("Connected to") + QLatin1Char(' ') + QString::fromUtf8(session.Host()) + engine);
    if (session.SSLMethod() != zevFTPSSLNone)
        LogLine(ftp + Translate("Using: Secure FTP connection"));
    LogLine(ftp + Translate("Features") + QStringLiteral(": ") + session.GetFeatureList());
    if (session.Passive())
        LogLine(ftp + Translate("Transfer mode") + QStringLiteral(": ") + Translate("Passive"));
    else
        LogLine(ftp + Translate("Transfer mode") + QStringLiteral(": ") + Translate("Active")
                + (params.ExternalIPAddress.isEmpty()
                       ? QString()
                       : QStringLiteral(" (IP:") + QString::fromUtf8(params.ExternalIPAddress) + QLatin1Char(')')));
    const QLocale locale = QLocale::system();
    QStringList limits;
    // Limits are divided by 1024 for display, so 51200 is shown as 50.0 KB/s; zero or less adds no
    // entry.
    if (params.DownloadSpeedLimit > 0)
        limits << Translate("Download limit") + QStringLiteral(": ")
                      + locale.toString(double(params.DownloadSpeedLimit) / 1024, 'f', 1) + QStringLiteral(" KB/s");
    if (params.UploadSpeedLimit > 0)
        limits << Translate("Upload limit") + QStringLiteral(": ")
                      + locale.toString(double(params.UploadSpeedLimit) / 1024, 'f', 1) + QStringLiteral(" KB/s");
    if (!limits.isEmpty())
        LogLine(ftp + limits.join(QStringLiteral(", ")));
}
