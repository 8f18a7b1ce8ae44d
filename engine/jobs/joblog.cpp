// The job log at the end of a job: the dated text file with its properties file, the HTML form,
// the owner's record of it, the copies beside the new archive and in a folder of the user's
// choice, and the log mail. Every failure is a level-2 line (the copy beside the archive's, a
// warning); only a copy in the folder of the user's choice refused before the log is saved
// changes the job result (PrepareLogCopy).
#include "jobs/backupthread.h"

#include "archivers/zevcompressor.h"
#include "archivers/zevzip.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbservers.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbsmtpparams.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevlogfileproperties.h"
#include "foundation/zevsmtp.h"
#include "ftp/zevftp.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "platform/winerror.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "profiles/archivelist.h"
#include "profiles/backupsetmanager.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The extension of a file name in Windows form, with its dot; empty when it has none.
QString FileExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype sep = fileName.lastIndexOf(QLatin1Char('\\'));
    return dot > sep ? fileName.mid(dot) : QString();
}

// The lines of a UTF-8 text file; empty when it cannot be read.
QStringList ReadTextLines(const QString& fileName)
{
    QFile f(zevb::platform::NativePath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Whether the file name of the folder dirFd is one the program wrote as a job's log: a regular
// file of this user's (as the owner rule counts it: on a disk whose owners come from its mount,
// the owner the mount gives) that starts as one.
bool IsWrittenLog(int dirFd, const QByteArray& name, bool html)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    char head[4096];
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && zevb::platform::IsOwnObject(st);
    const ssize_t n = regular ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    return n > 0
           && IsProgramLog(QByteArray(head, int(n)), html,
                           {"Running backup job", "Running cleanup job", "Running synchronization job"});
}

// Holds the folder (Windows form) a profile names for copies of its log, reached as a job
// reaches the folders it is told to use, for the copy name: never on a disk another account
// mounted, and only where a file of that name is one the program wrote as a log. Empty when held,
// or when the folder is not there (nothing held then), else why not.
QString HoldLogCopyFolder(const QString& folder, const QString& name, bool html, zevb::platform::THeldFolder& held)
{
    namespace pf = zevb::platform;
    held.Close();
    if (!held.Reach(pf::NativePath(ExcludeTrailingBackslash(folder))))
        return errno == ENOENT ? QString() : ToldFolderRefusal(errno);
    if (!pf::MayWriteOnDiskOf(held.Fd())) {
        held.Close();
        return ToldFolderRefusal(EREMOTE);
    }
    const QByteArray leaf = QFile::encodeName(name);
    struct stat st {};
    if (::fstatat(held.Fd(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsWrittenLog(held.Fd(), leaf, html)) {
        held.Close();
        return ZEVTranslate("a file of that name not written by this program is there");
    }
    return QString();
}

// Writes the saved log as name into the held folder (named folder, Windows form), as
// HoldLogCopyFolder holds it: only a file the program wrote as a log is replaced. Empty when
// written, else why not.
QString WriteLogCopy(const QString& savedLog, const zevb::platform::THeldFolder& held, const QString& folder,
                     const QString& name, bool html)
{
    namespace pf = zevb::platform;
    const QByteArray leaf = QFile::encodeName(name);
    struct stat st {};
    if (::fstatat(held.Fd(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsWrittenLog(held.Fd(), leaf, html))
        return ZEVTranslate("a file of that name not written by this program is there");
    const int source = ::open(QFile::encodeName(pf::NativePath(savedLog)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int error = 0;
    if (source < 0)
        return pf::SystemErrorMessage(pf::WinErrorFromErrno(errno));
    if (!pf::CopyOpenFileIntoFolder(source, held.Fd(), pf::NativePath(ExcludeTrailingBackslash(folder)), name, false,
                                    &error))
        return pf::SystemErrorMessage(error);
    return QString();
}

} // namespace

void TBackupThread::FinishJobLog()
{
    const QString cannotSave = Translate("Cannot save the log file to:") + QLatin1Char(' ');
    const int result = GetJobResult();

    // 1-2: the dated text file (NewLogFileName reserves it) and its properties file, written
    // through the logs folder held
    zevb::platform::THeldFolder logs;
    QString refused;
    const QString logFile =
        Settings && Settings->ReachLogsFolder(logs, &refused) ? Settings->NewLogFileName(2, logs) : QString();
    const auto inLogs = [&logs](const QString& name) { return InLogsFolder(logs, name); };
    if (logFile.isEmpty()) {
        LogLine(cannotSave + refused, 2);
        return;
    }
    // The HTML log beside the text log, never over it.
    const auto htmlLogName = [&logFile](const QString& ext) {
        const QString name = ChangeFileExt(logFile, ext.isEmpty() ? QStringLiteral(".html") : ext);
        return name == logFile ? ChangeFileExt(logFile, QStringLiteral(".html")) : name;
    };
    TZEVLogFileProperties properties;
    properties.LogCreator = logcProfile;
    properties.LogType = result == jrSuccess ? logInfo : result == jrAborted ? logWarning : logError;
    properties.ProfileName = Profile->GetName();
    properties.ProfileID = Profile->ProfileID;
    properties.ProfileType = Profile->BackupSetType;
    // A file of the log copy's name beside the archive that the run did not write (an older
    // archive's copy the user edited) is never replaced: said in the log before it is saved.
    bool besideTaken = false;
    if (JobKind == jkBackup && !ArchiveName.isEmpty() && NewArchiveItem && result == jrSuccess
        && (Profile->BackupSetType == bsBackup || (Profile->BackupSetType == bsCleanup && Profile->BackupFirst))
        && Profile->LogToFileTargetEnabled && Profile->TargetLocationType == locLocalLan && !TargetFolder.isEmpty()) {
        const QString besideArchive = TargetFolder + NewArchiveItem->GetLogFileName();
        struct stat st {};
        besideTaken = ::lstat(QFile::encodeName(zevb::platform::NativePath(besideArchive)).constData(), &st) == 0;
        if (besideTaken) {
            LogLine(Translate("A file of the log copy's name is beside the archive and is kept") + QStringLiteral(": ")
                        + besideArchive + QStringLiteral("; ") + Translate("Log file saved to:") + QLatin1Char(' ')
                        + (Profile->LogFormat == logfHTML ? htmlLogName(FileExtension(besideArchive)) : logFile),
                    1);
        }
    }
    if (!SaveLogLines(TextLog, inLogs(logFile))) {
        // The reserved name stays free for the next log when nothing was written into it.
        if (FileExistsLong(inLogs(logFile)) && FileSizeOf(inLogs(logFile)) == 0)
            zevb::platform::RemoveJobFile(zevb::platform::NativePath(inLogs(logFile)));
        LogLine(cannotSave + logFile, 2);
        return;
    }
    if (!SaveSettingsFile(properties, TZEVLogFileProperties::PropertiesFileName(inLogs(logFile)))) {
        LogLine(cannotSave + logFile, 2);
        return;
    }

    // 3: a job stopped by the user keeps only these two files
    if (result == jrAborted && FAbortedByUser.load())
        return;

    // 4: the copy's name and extension
    const bool html = Profile->LogFormat == logfHTML;
    QString copyName, copyExt;
    LogCopyName(copyName, copyExt);

    // 5-6: the saved log, and the owner's record of it
    QString savedLog = logFile;
    if (html) {
        HTMLLog << QStringLiteral("</table>") << QStringLiteral("</body>") << QStringLiteral("</html>");
        savedLog = htmlLogName(copyExt);
        if (!SaveLogLines(HTMLLog, inLogs(savedLog))) {
            LogLine(cannotSave + savedLog, 2);
            return;
        }
    }
    JobInfo->LogFormat = uint8_t(Profile->LogFormat);
    JobInfo->LogFileName = savedLog;

    // 7
    if (!MakesLogCopies())
        return;

    // 8-9: the copies (a copy needs a name)
    if (!copyName.isEmpty()) {
        if ((Profile->BackupSetType == bsBackup || (Profile->BackupSetType == bsCleanup && Profile->BackupFirst))
            && Profile->LogToFileTargetEnabled && result == jrSuccess && NewArchiveItem && !besideTaken
            && CopyLogBesideArchive(inLogs(savedLog), copyName)) {
            // The archive records the copy it has: what removes it later removes that copy only.
            NewArchiveItem->LogCopy = LogCopyRecord(inLogs(savedLog));
            if (NewArchiveItem->LogCopy.isEmpty() || !Profile->SaveProfile(FProfileLock.get()))
                LogLine(Translate("Cannot save backup set:") + QLatin1Char(' ') + Profile->GetName(), 1);
        }
        // Into the folder PrepareLogCopy held (none: not there, or refused and said so).
        if (Profile->LogToFileCustomEnabled && !Profile->LogToFileCustomPath.isEmpty() && FLogCopyFolder.IsHeld()) {
            const QString target = IncludeTrailingBackslash(Profile->LogToFileCustomPath) + copyName;
            const QString why = WriteLogCopy(inLogs(savedLog), FLogCopyFolder, Profile->LogToFileCustomPath, copyName, html);
            FLogCopyFolder.Close();
            if (!why.isEmpty()) {
                LogLine(cannotSave + target + QStringLiteral(" (") + why + QLatin1Char(')'), 2);
                // The saved log says so too.
                SaveLogLines(TextLog, inLogs(logFile));
            } else if (Profile->LogDetailed) {
                LogLine(Translate("Log file saved to:") + QLatin1Char(' ') + target);
            }
        }
    }

    // 10
    if (Profile->LogMailEnabled
        && ((Profile->LogMailOnSuccess && result == jrSuccess) || (Profile->LogMailOnError && result != jrSuccess)))
        MailJobLog(inLogs(savedLog), savedLog, copyExt);
}

void TBackupThread::LogCopyName(QString& name, QString& ext) const
{
    name.clear();
    if (NewArchiveItem) {
        name = NewArchiveItem->GetLogFileName();
        ext = FileExtension(name);
        return;
    }
    ext = Profile->LogFormat == logfHTML ? QStringLiteral(".html") : QStringLiteral(".txt");
    switch (Profile->BackupSetType) {
    case bsBackup:
    case bsCleanup: name = (ArchiveName.isEmpty() ? Profile->GetName() : ArchiveName) + ext; break;
    case bsSync: name = Profile->GetName() + ext; break;
    default: break;
    }
}

bool TBackupThread::MakesLogCopies() const
{
    return !(JobKind == jkRestore || JobKind == jkPublish || JobKind == jkTest
             || (JobKind == jkBackup && ArchiveName.isEmpty()));
}

void TBackupThread::PrepareLogCopy()
{
    FLogCopyFolder.Close();
    QString name, ext;
    LogCopyName(name, ext);
    if (!Profile->LogToFileCustomEnabled || Profile->LogToFileCustomPath.isEmpty() || name.isEmpty() || !MakesLogCopies()
        || (GetJobResult() == jrAborted && FAbortedByUser.load()))
        return;
    const QString why =
        HoldLogCopyFolder(Profile->LogToFileCustomPath, name, Profile->LogFormat == logfHTML, FLogCopyFolder);
    if (why.isEmpty())
        return;
    // Said while the log is still open, and the job's result says it.
    LogLine(Translate("Cannot save the log file to:") + QLatin1Char(' ')
                + IncludeTrailingBackslash(Profile->LogToFileCustomPath) + name + QStringLiteral(" (") + why
                + QLatin1Char(')'),
            2);
    MarkJobFailed();
}

bool TBackupThread::CopyLogBesideArchive(const QString& savedLog, const QString& copyName)
{
    // Never over an existing file: a file of that name (an older log, the user's) stays as it
    // was, and the archive goes without a copy of its log.
    switch (Profile->TargetLocationType) {
    case locLocalLan: {
        const QString target = TargetFolder + copyName;
        if (TargetFolder.isEmpty() || HeldTargetFolder().isEmpty()
            || !CopyFileLong(savedLog, HeldTargetFolder() + copyName, true)) {
            LogLine(Translate("Cannot save the log file to:") + QLatin1Char(' ') + target, 1);
            return false;
        }
        if (Profile->LogDetailed)
            LogLine(Translate("Log file saved to:") + QLatin1Char(' ') + target);
        return true;
    }
    case locFTP: {
        const QString remote = RemoteFolder + copyName;
        LogLine(Translate("Uploading the log file to:") + QLatin1Char(' ') + remote);
        TZEVFTP* session = GetFTPSession(Profile->GetTargetFTPConnectionParams(), true, false);
        CurrentFTPDir.clear();
        if (!session || !ChangeFTPDir(session, RemoteFolder) || session->FileExists(copyName)
            || !UploadWithRetry(session, savedLog, RemoteFolder, copyName)) {
            LogLine(Translate("Cannot upload the log file to:") + QLatin1Char(' ') + remote, 1);
            return false;
        }
        return true;
    }
    default: return false;
    }
}

bool TBackupThread::ZipLogFile(const QString& savedLog, const QString& zipName, QString* reason)
{
    TZEVZIP zip;
    zip.Interactive = false;
    try {
        zip.SetArchiveName(zipName);
        TZipArchiver* a = zip.Archiver;
        a->SetBaseDir(savedLog.left(savedLog.lastIndexOf(QLatin1Char('\\')) + 1));
        a->FileMasks().clear();
        a->FileMasks() << savedLog;
        a->Options().StorePath = spNoPath;
        a->Options().Recurse = false;
        a->SetSpanningMode(smNone);
        a->SetCompressionMode(7);
        a->SetPassword(QByteArray());
        a->SetZip64Mode(zmAuto);
        a->OpenArchiveWithMode(zevb::zip::fmCreate);
        zip.AddFilesChecked();
        a->CloseArchive();
        if (reason)
            *reason = zip.FailureReason();
        return a->LastCloseError().isEmpty();
    } catch (...) {
        if (reason)
            *reason = zip.FailureReason();
        try {
            zip.Archiver->CloseArchive();
        } catch (...) {
        }
        if (reason && reason->isEmpty())
            *reason = zip.FailureReason();
        return false;
    }
}

void TBackupThread::MailJobLog(const QString& savedLog, const QString& shownLog, const QString& copyExt)
{
    const QString smtpTag = QStringLiteral("[SMTP] ");
    const TZEVBSMTPConnectionParams* p = Profile->GetLogSMTPParams()->GetSMTPConnectionParams();
    const QString to = QString::fromUtf8(p->AddressTo);
    LogLine(QStringLiteral("[SMTP]") + QLatin1Char(' ') + Translate("Sending log to") + QLatin1Char(' ') + to);

    TZEVSMTP smtp;
    smtp.Connection.Host = QString::fromUtf8(p->Host);
    smtp.Connection.Port = p->Port;
    if (p->AuthType != zsmtpAuthNone) {
        smtp.Connection.AuthType = zsmtpAuthDefault;
        smtp.Connection.UserName = QString::fromUtf8(p->UserName);
        smtp.Connection.Password = p->GetPassword();
    }
    // Any method other than none and implicit TLS is STARTTLS; both verify the server.
    smtp.Connection.SSLMethod = p->SSLMethod == zevSMTPSSLNone  ? zevSMTPSSLNone
                                : p->SSLMethod == zevSMTPSSLTLS ? zevSMTPSSLTLS
                                                                : zevSMTPSSLStartTLS;
    smtp.Connection.CAFile = Settings ? Settings->optTLSCAFile : QString();

    const TBackupSetManager* manager = GlobalBackupSetManager();
    // The subject and the body's lines are read by a person: paths in them are POSIX.
    const auto expand = [&](const QString& text) {
        return zevb::platform::ShownText(manager ? manager->ExpandVariables(text, Profile, JobInfo, NewArchiveItem)
                                                 : text);
    };
    smtp.From = QString::fromUtf8(p->AddressFrom);
    smtp.ReplyTo = QString::fromUtf8(p->AddressReplyTo);
    smtp.Organization = QString::fromUtf8(p->Organization);
    smtp.To = to;
    smtp.CC = QString::fromUtf8(p->AddressCC);
    smtp.BCC = QString::fromUtf8(p->AddressBCC);
    smtp.Subject = expand(QString::fromUtf8(p->Subject));

    const bool htmlBody = !Profile->LogMailAttach && Profile->LogFormat == logfHTML;
    QStringList body;
    if (Profile->LogMailAttach) {
        const TZEVApplicationInfo* info = GlobalAppInfo();
        body << (info ? info->GetDisplayName() : AppProductName()) + QLatin1Char(' ') + Translate("Report")
             << Translate("Date:") + QLatin1Char(' ') + FormatDateTimeText(StartTime);
    } else {
        smtp.ContentType = htmlBody ? QStringLiteral("text/html") : QStringLiteral("text/plain");
        if (FileExistsLong(savedLog))
            body = ReadTextLines(savedLog);
    }
    if (p->UseBodyPrefix) {
        try {
            QStringList prefix;
            for (const QString& line : p->GetBodyPrefix()->Items()) {
                const QString expanded = expand(line);
                // An HTML body shows the lines as text, never as markup.
                prefix << (htmlBody ? expanded.toHtmlEscaped() + QStringLiteral("<br>") : expanded);
            }
            body = prefix + body;
        } catch (...) {
        }
    }
    smtp.Body = body.join(QStringLiteral("\r\n"));

    if (Profile->LogMailAttach) {
        if (Profile->LogMailAttachCompress) {
            const QString zipName = savedLog + QStringLiteral(".zip");
            if (Profile->LogDetailed)
                LogLine(QStringLiteral("[ZIP] ") + Translate("Compressing the log file"));
            QString reason;
            if (!ZipLogFile(savedLog, zipName, &reason))
                LogLine(QStringLiteral("[ZIP] ") + Translate("Cannot create file") + QStringLiteral(": ") + shownLog
                            + QStringLiteral(".zip") + reason + QStringLiteral(" [E5301]"),
                        2);
            if (FileExistsLong(zipName))
                smtp.AddAttachment(zipName, QStringLiteral("log") + copyExt + QStringLiteral(".zip"));
        } else {
            smtp.AddAttachment(savedLog, QStringLiteral("log") + copyExt);
        }
    }

    if (smtp.Send()) {
        LogLine(smtpTag + Translate("The log message has been sent to") + QLatin1Char(' ') + to);
    } else {
        LogLine(smtpTag + QString::fromUtf8(FlattenLineBreaks(smtp.LastError().toUtf8())), 2);
        LogLine(smtpTag + Translate("Cannot send log mail to") + QLatin1Char(' ') + to, 2);
    }
}
