#include "archivecopier.h"

#include "frmgeneralprogress.h"
#include "zevbworkerwait.h"
#include "zevbusycursor.h"

#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/archivelist.h"
#include "engine/profiles/backupsetmanager.h"
#include "zevbglobals.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zvbdefs.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace zevb::platform;

namespace {

const QString kTempSuffix = QStringLiteral(".zevcopy");

QString ParentFolder(const QString& windowsPath)
{
    return windowsPath.left(windowsPath.lastIndexOf(QLatin1Char('\\')));
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Copies a file, or recreates a link as a link, to target (POSIX paths); false with the reason.
bool CopyEntry(const QString& source, const QString& target, QString& reason)
{
    const QFileInfo info(source);
    if (info.isSymLink()) {
        ::unlink(QFile::encodeName(target).constData());
        QByteArray raw(4096, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(source).constData(), raw.data(), raw.size() - 1);
        if (n < 0 || ::symlink(raw.left(n).constData(), QFile::encodeName(target).constData()) != 0) {
            reason = ErrnoText();
            return false;
        }
        return true;
    }
    int error = 0;
    bool sourceFailed = false;
    if (CopyFileAtomic(source, target, false, &error, {}, &sourceFailed))
        return true;
    reason = SystemErrorMessage(error);
    return false;
}

} // namespace

// ---- TZEVFileCopier ----------------------------------------------------------------------------

void TZEVFileCopier::SetBaseFolder(const QString& folder)
{
    FBase = folder.isEmpty() ? QString() : IncludeTrailingBackslash(folder);
}

QString TZEVFileCopier::TargetFor(const QString& path) const
{
    QString rest;
    if (!FBase.isEmpty() && IsPathInside(path, FBase))
        rest = path.mid(FBase.length());
    else
        rest = ExtractFileName(path); // not below the base: only its name
    return IncludeTrailingBackslash(TargetRoot) + rest;
}

void TZEVFileCopier::ListFiles(const QString& folder, QStringList& list)
{
    const QString native = NativePath(folder);
    if (native.isEmpty())
        return;
    const QFileInfoList entries = QDir(native).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (Cancel.load())
            return;
        if (!IsExpressiblePath(entry.fileName())) {
            ReportUnsupportedName(entry.filePath());
            continue;
        }
        const QString path = IncludeTrailingBackslash(folder) + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            if (Recursive)
                ListFiles(path, list);
        } else {
            list << path;
        }
    }
}

QStringList TZEVFileCopier::Files()
{
    QStringList files;
    if (Mode == cmFile)
        files << Source;
    else if (Mode == cmFolder)
        ListFiles(IncludeTrailingBackslash(Source), files);
    return files;
}

bool TZEVFileCopier::CopyOneFile(const QString& path)
{
    const QString target = TargetFor(path);
    if (!ForceDirectoriesLong(ParentFolder(target)))
        return false;
    Cancel.store(false);
    QString reason;
    return CopyEntry(NativePath(path), NativePath(target), reason);
}

bool TZEVFileCopier::Run()
{
    if (Mode != cmFile && Mode != cmFolder)
        return false;
    bool ok = true;
    for (const QString& file : Files())
        ok = CopyOneFile(file) && ok;
    return ok;
}

// ---- all or nothing -----------------------------------------------------------------------------

bool CopyPairsAllOrNothing(const QList<TZEVCopyPair>& pairs, const TZEVCopyReports& reports)
{
    auto log = [&](const QString& text, int level) {
        if (reports.Log)
            reports.Log(text, level);
    };
    QStringList temps; // POSIX, made by this copy
    auto dropTemps = [&] {
        for (const QString& temp : temps)
            RemoveFile(temp);
    };
    int done = 0;
    for (const TZEVCopyPair& pair : pairs) {
        if (reports.Cancel && reports.Cancel->load()) {
            log(QObject::tr("Cancelled."), 2);
            dropTemps();
            return false;
        }
        const QString source = NativePath(pair.Source), target = NativePath(pair.Target);
        QString reason;
        if (source.isEmpty() || target.isEmpty())
            reason = QObject::tr("The path cannot be used.");
        else if (!ForceDirectoriesLong(ParentFolder(pair.Target)))
            reason = QObject::tr("Cannot create the folder.");
        if (reason.isEmpty()) {
            const QString temp = target + kTempSuffix;
            temps << temp;
            if (!CopyEntry(source, temp, reason))
                RemoveFile(temp);
        }
        if (!reason.isEmpty()) {
            log(QObject::tr("Cannot copy %1: %2").arg(pair.Source, reason), 2);
            dropTemps();
            return false;
        }
        if (reports.Progress)
            reports.Progress(++done, int(pairs.size()));
    }
    // Every file arrived: into place.
    QStringList placed;
    for (int i = 0; i < pairs.size(); ++i) {
        const QString target = NativePath(pairs.at(i).Target);
        const bool existed = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
        if (::rename(QFile::encodeName(temps.at(i)).constData(), QFile::encodeName(target).constData()) != 0) {
            log(QObject::tr("Cannot copy %1: %2").arg(pairs.at(i).Source, ErrnoText()), 2);
            for (const QString& newFile : placed)
                RemoveFile(newFile);
            for (int j = i; j < temps.size(); ++j)
                RemoveFile(temps.at(j));
            return false;
        }
        if (!existed)
            placed << target;
    }
    QSet<QString> folders;
    for (const TZEVCopyPair& pair : pairs)
        folders.insert(QFileInfo(NativePath(pair.Target)).path());
    for (const QString& folder : folders)
        SyncFolder(folder);
    return true;
}

// ---- TArchiveCopier ------------------------------------------------------------------------------

void TArchiveCopier::ListArchiveFiles(TBackupSet* profile, QStringList& list)
{
    TArchiveItems* archives = profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* archive = archives->GetItem(i);
        switch (archive->AIType) {
        case archFolder:
            list << IncludeTrailingBackslash(profile->GetArchivePath(archive));
            break;
        case archZip:
        case archSQX:
        case arch7Zip: {
            const QString folder = IncludeTrailingBackslash(profile->GetArchiveFolder(archive));
            if (archive->CompArchSubDir) {
                list << folder;
                break;
            }
            // Without its own folder: the volumes and the cached catalog, by the base name.
            for (const QString& name : FindArchiveFiles(folder, ArchiveFileBase(archive)))
                list << folder + name;
            break;
        }
        default: break; // encrypted and unknown archives stay where they are
        }
    }
}

QList<TZEVCopyPair> TArchiveCopier::PlanArchiveCopy(TBackupSet* profile, const QString& newFolder, QStringList* log)
{
    QStringList entries;
    ListArchiveFiles(profile, entries);
    TZEVFileCopier copier;
    copier.TargetRoot = IncludeTrailingBackslash(newFolder);
    copier.SetBaseFolder(profile->RealTargetDir);
    copier.Recursive = true;
    QList<TZEVCopyPair> pairs;
    QSet<QString> seen;
    for (const QString& entry : entries) {
        if (log)
            *log << entry;
        copier.Source = entry;
        copier.Mode = entry.endsWith(QLatin1Char('\\')) ? TZEVFileCopier::cmFolder : TZEVFileCopier::cmFile;
        const QStringList files = copier.Files();
        for (const QString& file : files) {
            if (seen.contains(file))
                continue;
            seen.insert(file);
            pairs.append({file, copier.TargetFor(file)});
        }
    }
    return pairs;
}

std::function<void(QWidget* dialog)>& TArchiveCopier::OnFinishedHook()
{
    static std::function<void(QWidget*)> hook;
    return hook;
}

bool TArchiveCopier::RunWithProgress(const QStringList& entries, int total,
                                     const std::function<bool(const TZEVCopyReports&)>& work,
                                     const std::function<void()>& abort)
{
    auto* dialog = new TfrmGeneralProgress(FOwner);
    dialog->setObjectName(QStringLiteral("frmArchiveCopyProgress"));
    QPointer<TfrmGeneralProgress> guard(dialog);
    std::atomic<bool> cancel{false};
    // Only a step that waits on a peer is cancelled: abort wakes its blocking call. Meanwhile
    // the dialog takes the input the rest of the program would get.
    const bool cancellable = bool(abort);
    dialog->SetProgressVisible(true);
    dialog->SetCancelEnabled(cancellable);
    if (cancellable) {
        dialog->SetCancelFlag(&cancel);
        dialog->CloseOnCancel = false;
        dialog->setWindowModality(Qt::ApplicationModal);
    }
    dialog->ShowWithLog();
    dialog->SetPercent(1);
    for (const QString& entry : entries)
        dialog->AddLogLine(QObject::tr("Copying") + QStringLiteral(": ") + entry, 0);
    dialog->Max = total;

    bool ok = false;
    {
        TZEVBusyCursor busy;
        TZEVCopyReports reports;
        reports.Log = [guard](const QString& text, int level) {
            QMetaObject::invokeMethod(qApp, [guard, text, level] {
                if (guard)
                    guard->AddLogLine(text, level);
            }, Qt::QueuedConnection);
        };
        reports.Progress = [guard](int done, int) {
            QMetaObject::invokeMethod(qApp, [guard, done] {
                if (guard)
                    guard->SetPosition(done);
            }, Qt::QueuedConnection);
        };
        reports.Cancel = &cancel;
        QEventLoop loop;
        QThread* worker = QThread::create([&ok, &work, reports] { ok = work(reports); });
        QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer aborter;
        if (cancellable)
            RepeatAbortOnCancel(aborter, cancel, worker, abort);
        worker->start();
        loop.exec(cancellable ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        aborter.stop();
        worker->wait();
        delete worker;
        QCoreApplication::processEvents(); // the worker's last reports
    }
    if (!guard)
        return ok;
    dialog->SetCancelFlag(nullptr);
    dialog->CloseOnCancel = true; // now the Close button
    dialog->SetPercent(100);
    dialog->AddLogLine(ok ? QObject::tr("Done.") : QObject::tr("The archives were not copied."), ok ? 0 : 2);
    dialog->SetFinished();
    dialog->AllowClose = true;
    if (OnFinishedHook())
        QTimer::singleShot(0, dialog, [dialog] { OnFinishedHook()(dialog); });
    // Waits for the user's close.
    while (guard && guard->isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    delete guard.data();
    return ok;
}

bool TArchiveCopier::CopyArchives(TBackupSet* profile, const QString& newFolder)
{
    QStringList entries;
    const QList<TZEVCopyPair> pairs = PlanArchiveCopy(profile, newFolder, &entries);
    return RunWithProgress(entries, int(pairs.size()),
                           [pairs](const TZEVCopyReports& reports) { return CopyPairsAllOrNothing(pairs, reports); });
}

// ---- downloads --------------------------------------------------------------------------------

bool IsSafeListedName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0) || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n'))
            return false;
    return !HasDrivePrefix(name);
}

bool TArchiveCopier::DownloadTree(TZEVFTP* ftp, const QString& remotePath, bool folderMode, const QString& localFolder,
                                  const TZEVCopyReports& reports)
{
    auto log = [&](const QString& text, int level) {
        if (reports.Log)
            reports.Log(text, level);
    };
    const QString local = IncludeTrailingBackslash(localFolder);
    const auto cancelled = [&] {
        if (!reports.Cancel || !reports.Cancel->load())
            return false;
        log(QObject::tr("Cancelled."), 2);
        return true;
    };
    auto fetch = [&](const QString& remoteFolder, const QString& name) {
        if (cancelled())
            return false;
        if (!ForceDirectoriesLong(localFolder)) {
            log(QObject::tr("Cannot create the folder %1").arg(localFolder), 2);
            return false;
        }
        if (!ftp->ChangeDir(remoteFolder) || !ftp->Download(name, local + name, true, false)) {
            log(QObject::tr("Cannot download %1: %2").arg(TZEVFTP::IncludeTrailingSlash(remoteFolder) + name,
                                                           ftp->LastError()), 2);
            return false;
        }
        return true;
    };
    if (!folderMode) {
        const QString name = remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1);
        if (!IsSafeListedName(name)) {
            log(QObject::tr("Skipped an unsafe name: %1").arg(remotePath), 2);
            return false;
        }
        return fetch(TZEVFTP::ExtractParentPath(remotePath), name);
    }
    if (cancelled())
        return false;
    if (!ftp->ChangeDir(remotePath) || !ftp->List(true)) {
        log(QObject::tr("Cannot list %1: %2").arg(remotePath, ftp->LastError()), 2);
        return false;
    }
    QList<TZEVFTPListItem> items;
    for (int i = 0; i < ftp->Listing()->Count(); ++i)
        items << *ftp->Listing()->GetItem(i);
    bool ok = true;
    for (const TZEVFTPListItem& item : items) {
        if (reports.Cancel && reports.Cancel->load())
            return false;
        if (item.Name == QLatin1String(".") || item.Name == QLatin1String(".."))
            continue;
        if (!IsSafeListedName(item.Name)) {
            log(QObject::tr("Skipped an unsafe name: %1").arg(item.Name), 2);
            ok = false;
            continue;
        }
        if (item.Kind == 0) {
            ok = DownloadTree(ftp, TZEVFTP::IncludeTrailingSlash(remotePath) + item.Name, true, local + item.Name,
                              reports) && ok;
        } else {
            ok = fetch(remotePath, item.Name) && ok;
        }
    }
    return ok;
}

bool TArchiveCopier::DownloadArchives(TBackupSet* profile, const QString& newFolder)
{
    if (!ForceDirectoriesLong(newFolder))
        return false;
    // What to fetch: each remote folder once.
    struct TFetch {
        QString Remote, Local;
    };
    QList<TFetch> fetches;
    QStringList entries, seen;
    TArchiveItems* archives = profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* archive = archives->GetItem(i);
        TFetch fetch;
        if (archive->AIType == archFolder) {
            QString remote = profile->GetArchivePath(archive);
            while (remote.endsWith(QLatin1Char('/')))
                remote.chop(1);
            fetch.Remote = remote;
            fetch.Local = IncludeTrailingBackslash(newFolder) +
                          TZEVFTP::ToLocalPath(remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1));
        } else if (archive->AIType == archZip || archive->AIType == archSQX || archive->AIType == arch7Zip) {
            QString remote = profile->GetArchiveFolder(archive);
            while (remote.size() > 1 && remote.endsWith(QLatin1Char('/')))
                remote.chop(1);
            QString sub = TZEVFTP::ToLocalPath(profile->GetArchiveSubDir(archive));
            while (sub.endsWith(QLatin1Char('\\')))
                sub.chop(1);
            fetch.Remote = remote;
            fetch.Local = sub.isEmpty() ? newFolder : IncludeTrailingBackslash(newFolder) + sub;
        } else {
            continue;
        }
        if (seen.contains(fetch.Remote))
            continue;
        seen << fetch.Remote;
        entries << fetch.Remote;
        fetches << fetch;
    }
    if (fetches.isEmpty())
        return true;
    TBackupSetManager* controller = Controller ? Controller : zevbmain::BackupSetManager;
    TZEVFTPManager* pool = controller ? controller->FTPManager() : nullptr;
    const TZEVFTPConnectionParams* params = profile->GetTargetFTPConnectionParams();
    TZEVFTP* session = nullptr;
    // The connection is made on the worker too: the window answers while the server is slow.
    const bool ok = RunWithProgress(entries, 0, [&session, pool, params, fetches](const TZEVCopyReports& reports) {
        session = pool ? pool->GetSession(params) : nullptr;
        if (!session) {
            const QString why = pool ? QString::fromUtf8(pool->LastError()) : QObject::tr("No connection.");
            for (const TFetch& fetch : fetches)
                reports.Log(QObject::tr("Skipped %1: %2").arg(fetch.Remote, why), 2);
            return false;
        }
        bool all = true;
        for (const TFetch& fetch : fetches)
            if (!(reports.Cancel && reports.Cancel->load()))
                all = DownloadTree(session, fetch.Remote, true, fetch.Local, reports) && all;
        return all && !(reports.Cancel && reports.Cancel->load());
    }, AbortFTPPool(pool));
    if (session)
        pool->ReleaseSession(session);
    return ok;
}
