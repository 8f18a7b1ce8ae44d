// The retry rule of FTP transfers, shared by jobs and by the work done outside a job (catalog
// and file downloads of the archives view).
#pragma once
#include <QString>

#include <functional>

class TZEVFTP;

class TZEVFTPRetry {
public:
    // A log line: text, level, style.
    std::function<void(const QString&, int, int)> Log;
    // False ends the retries (a job stopped); unset: always going on.
    std::function<bool()> Running;
    // Waits ms milliseconds; false ends the retries. Unset: a plain sleep.
    std::function<bool(int)> Wait;
    // Called before and after each transfer attempt (true, false): speed meters.
    std::function<void(bool)> Meter;
    // Retries made since the last Reset.
    int Counter = 0;

    // After a failed attempt: logs the session's error; while retries are left (the session's
    // RetryCount), logs failedLine and the wait, reconnects after RetryWait seconds and runs
    // attempt again. attempt answers 1 done, 0 failed (retry), -1 failed for good. uploadLines
    // selects the upload form of the lines. True when an attempt succeeded.
    bool Retry(TZEVFTP* session, const QString& failedLine, bool uploadLines, const std::function<int()>& attempt);

    // One download with its retries: remotePath (a full path when changeDirFirst) into
    // localPath. Resets the counter first.
    bool Download(TZEVFTP* session, const QString& remotePath, bool changeDirFirst, const QString& localPath);

    // Called when a retry has disconnected the session (the caller's current folder is gone).
    std::function<void()> Disconnected;

private:
    void LogLine(const QString& text, int level, int style = 0) const;
    bool KeepGoing() const;
};
