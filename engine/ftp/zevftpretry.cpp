/*
 * Repeats failed FTP transfers on a fresh connection until one succeeds, the retries run out or
 * the caller stops them. Download makes the first try itself and leaves the rest to Retry, which
 * logs the error, disconnects, waits, logs in again and only then calls the attempt.
 */
#include "ftp/zevftpretry.h"

#include "foundation/zevcommon.h"
#include "ftp/zevftp.h"

#include <QThread>

void TZEVFTPRetry::LogLine(const QString& text, int level, int style) const
{
    if (Log)
        Log(text, level, style);
}

bool TZEVFTPRetry::KeepGoing() const
{
    return !Running || Running();
}

bool TZEVFTPRetry::Retry(TZEVFTP* session, const QString& failedLine, bool uploadLines,
                         const std::function<int()>& attempt)
{
    const QString ftp = uploadLines ? ZEVTranslate("[FTP]") + QLatin1Char(' ') : QStringLiteral("[FTP] ");
    for (;;) {
        if (!session->LastError().isEmpty())
            LogLine(ftp + session->LastError(), 1);
        // Counter is not reset here, so several calls can share one allowance. Starting at 0 with
        // RetryCount 3, it reaches 1, 2 and 3 for three retries; the fourth pass makes it 4 and
        // gives up.
        if (!KeepGoing() || session->RetryCount <= 0 || ++Counter > session->RetryCount)
            return false;
        LogLine(failedLine, 1);
        // An upload's waiting line is a detail line and keeps its words untranslated.
        if (uploadLines)
            LogLine(ZEVTranslate("[FTP]") + QStringLiteral(" Waiting: ") + QString::number(session->RetryWait)
                        + QStringLiteral(" seconds,  Retry: ") + QString::number(Counter) + QStringLiteral(" of ")
                        + QString::number(session->RetryCount),
                    5);
        else
            LogLine(QStringLiteral("[FTP] ") + ZEVTranslate("Waiting: ") + QString::number(session->RetryWait)
                        + ZEVTranslate(" seconds, ") + ZEVTranslate(" Retry: ") + QString::number(Counter)
                        + ZEVTranslate(" of ") + QString::number(session->RetryCount),
                    0);
        // The old connection goes before the wait, and Disconnected is called even when the
        // session was already down.
        if (session->IsConnected())
            session->Disconnect();
        if (Disconnected)
            Disconnected();
        if (session->RetryWait > 0) {
            const int ms = session->RetryWait * 1000;
            if (Wait) {
                if (!Wait(ms))
                    return false;
            } else {
                QThread::msleep(ulong(ms));
            }
        }
        // Asked again, since a stop may have come during the wait.
        if (!KeepGoing())
            return false;
        // A failed reconnect uses up a retry too: the next pass logs its error and counts on.
        if (!(session->Connect() && session->Login()) || !session->IsConnected())
            continue;
        const int outcome = attempt();
        if (outcome != 0)
            return outcome > 0;
    }
}

bool TZEVFTPRetry::Download(TZEVFTP* session, const QString& remotePath, bool changeDirFirst,
                            const QString& localPath)
{
    Counter = 0;
    if (!session)
        return false;
    auto transfer = [&](bool dirFirst, bool resume) {
        if (Meter)
            Meter(true);
        const bool done = session->DownloadPath(remotePath, localPath, dirFirst, resume);
        if (Meter)
            Meter(false);
        return done;
    };
    if (transfer(changeDirFirst, false))
        return true;
    return Retry(session, QStringLiteral("[FTP] ") + ZEVTranslate("Cannot download") + QStringLiteral(": ") + remotePath,
                 false, [&] {
                     LogLine(QStringLiteral("[FTP] ") + ZEVTranslate("Downloading") + QStringLiteral(": ") + remotePath,
                             5, 2);
                     // The new login has lost the current folder, so a retry always changes folder
                     // first. Unlike the first try, it may resume a partial file.
                     return transfer(true, session->ResumeTransfers) ? 1 : 0;
                 });
}
