#include "archivecopier.h"

#include "frmgeneralprogress.h"
#include "zevbworkerwait.h"
#include "zevbusycursor.h"

#include "engine/ftp/zevftp.h"
#include "engine/ftp/zevftplist.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/archivelist.h"
#include "engine/profiles/backupsetmanager.h"
#include "zevbglobals.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zvbdefs.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/listedfiles.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "platform/winerror.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    return LocalErrorWords(errno);
}

// Copies a file, or recreates a link as a link, to target (POSIX paths); false with the reason.
// The source is opened without following a link at its name. With noReplace, a file already at
// target stays and fails the copy.
bool CopyEntry(const QString& source, const QString& target, QString& reason, bool noReplace = false)
{
    const QByteArray from = QFile::encodeName(source);
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0 && errno == ELOOP) {
        if (!noReplace)
            RemoveJobFile(target);
        QByteArray raw(4096, '\0');
        const ssize_t n = ::readlink(from.constData(), raw.data(), raw.size() - 1);
        if (n < 0 || ::symlink(raw.left(n).constData(), QFile::encodeName(target).constData()) != 0) {
            reason = ErrnoText();
            return false;
        }
        return true;
    }
    if (in < 0) {
        reason = ErrnoText();
        return false;
    }
    int error = 0;
    bool sourceFailed = false;
    if (CopyOpenFileAtomic(in, target, noReplace, &error, {}, nullptr, &sourceFailed))
        return true;
    reason = SystemErrorMessage(error);
    return false;
}

// Why a folder a copy is told to use cannot be reached (errno of THeldFolder::Reach).
QString FolderRefusal(int error)
{
    return error == ELOOP ? QObject::tr("a link on its way belongs to another account") : LocalErrorWords(error);
}

// Whether the entry at temp (POSIX) is what a copy of source would put there: a link of the
// same text, or a regular file of the same bytes (the copy a stopped copier finished there).
bool IsSameCopy(const QString& source, const QString& temp)
{
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(temp);
    struct stat a {}, b {};
    if (::lstat(from.constData(), &a) != 0 || ::lstat(to.constData(), &b) != 0)
        return false;
    if (S_ISLNK(a.st_mode) || S_ISLNK(b.st_mode)) {
        QByteArray x(4096, '\0'), y(4096, '\0');
        const ssize_t n = ::readlink(from.constData(), x.data(), x.size());
        const ssize_t m = ::readlink(to.constData(), y.data(), y.size());
        return S_ISLNK(a.st_mode) && S_ISLNK(b.st_mode) && n >= 0 && n == m && x.left(n) == y.left(m);
    }
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
        return false;
    QFile f(source), g(temp);
    if (!f.open(QIODevice::ReadOnly) || !g.open(QIODevice::ReadOnly))
        return false;
    while (!f.atEnd()) {
        const QByteArray x = f.read(1 << 20), y = g.read(1 << 20);
        if (x.isEmpty() || x != y)
            return false;
    }
    return g.atEnd();
}

// The entry path (Windows form) as a POSIX path through its folder held in folders, reached once
// under the link rule (made with its parents with create); empty with why empty when the folder is
// not there (and create is off), else with why.
QString HeldEntryPath(std::map<QString, THeldFolder>& folders, const QString& path, bool create, QString& why)
{
    why.clear();
    const QString folder = ParentFolder(path);
    auto found = folders.find(folder);
    if (found == folders.end()) {
        THeldFolder reached;
        if (NativePath(path).isEmpty() || folder.isEmpty()) {
            why = QObject::tr("The path cannot be used.");
            return QString();
        }
        if (!reached.Reach(NativePath(folder), create)) {
            if (errno == ELOOP)
                why = FolderRefusal(errno);
            else if (create || errno != ENOENT)
                why = create ? QObject::tr("Cannot create the folder.") + QLatin1Char(' ') + ErrnoText() : ErrnoText();
            return QString();
        }
        if (reached.Path().isEmpty()) {
            why = SystemErrorMessage(WinErrorFromErrno(ENOTSUP));
            return QString();
        }
        found = folders.emplace(folder, std::move(reached)).first;
    }
    return found->second.Path() + QLatin1Char('/') + NativePath(path).section(QLatin1Char('/'), -1);
}

// Moves temp into place at target (POSIX paths through held folders), never over a file there.
// Once moved, placed is what stands at target, looked at right after the move: a disk may number
// a file placed by a second name anew (FUSE), and a rollback removes what was placed. Unset when
// another kind of entry, or a file of another size, is there. Unchanged when nothing moved.
bool PlaceNoReplace(const QString& temp, const QString& target, FileIdentity& placed)
{
    const QByteArray from = QFile::encodeName(temp), to = QFile::encodeName(target);
    struct stat before {}, after {};
    const bool known = ::lstat(from.constData(), &before) == 0;
    if (!MoveNoReplace(from, to))
        return false;
    const bool same = known && ::lstat(to.constData(), &after) == 0
                      && (after.st_mode & S_IFMT) == (before.st_mode & S_IFMT)
                      && (S_ISLNK(after.st_mode) || after.st_size == before.st_size);
    placed = same ? FileIdentity::Of(after) : FileIdentity();
    return true;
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

// ---- all or nothing -----------------------------------------------------------------------------

bool CopyPairsAllOrNothing(const QList<TZEVCopyPair>& pairs, const TZEVCopyReports& reports)
{
    auto log = [&](const QString& text, int level) {
        if (reports.Log)
            reports.Log(text, level);
    };
    // Each target's and each source's folder is reached as a job reaches the folders it is told to
    // use (another account's link on its way is refused) and held from the first look: every
    // check, read, write, move and removal goes through a path that reaches the folder held,
    // whatever its name leads to meanwhile.
    std::map<QString, THeldFolder> held, sources;
    auto through = [&](const TZEVCopyPair& pair, bool create, QString& why) {
        return HeldEntryPath(held, pair.Target, create, why);
    };
    auto from = [&](const TZEVCopyPair& pair, QString& why) {
        const QString source = HeldEntryPath(sources, pair.Source, false, why);
        if (source.isEmpty() && why.isEmpty())
            why = QString::fromLocal8Bit(strerror(ENOENT));
        return source;
    };
    QStringList temps; // POSIX, made by this copy
    QList<FileIdentity> made; // each temporary as this copy wrote it
    // A temporary is a file or a link (copied as a link): each goes while it is the one made (one
    // not known as made stays).
    auto dropTemps = [&](qsizetype from) {
        for (qsizetype i = from; i < temps.size(); ++i)
            if (made.at(i).IsSet())
                RemoveHeldFile(temps.at(i), made.at(i), TRecordedKind::FileOrLink);
    };
    // A copy replaces nothing: a file of a target's name there (written by anyone), or of its
    // temporary's that holds anything but the copy to be made, stops it all.
    bool free = true;
    for (const TZEVCopyPair& pair : pairs) {
        QString why;
        const QString source = from(pair, why);
        const QString target = why.isEmpty() ? through(pair, false, why) : QString();
        if (!why.isEmpty()) {
            log(QObject::tr("Cannot copy %1: %2").arg(pair.Source, why), 2);
            return false;
        }
        for (const QString& name : {pair.Target, pair.Target + kTempSuffix}) {
            struct stat st {};
            const QString native = name == pair.Target ? target : target + kTempSuffix;
            if (target.isEmpty() || ::lstat(QFile::encodeName(native).constData(), &st) != 0
                || (name != pair.Target && IsSameCopy(source, native)))
                continue;
            log(QObject::tr("Not copied, a file of that name is already there and is kept: %1").arg(name), 2);
            free = false;
        }
    }
    if (!free)
        return false;
    // A copy's work file that no copy holds (one a killed copy left in a target's folder) goes.
    QSet<QString> swept;
    for (const TZEVCopyPair& pair : pairs) {
        const QString folder = ParentFolder(pair.Target);
        if (swept.contains(folder))
            continue;
        swept.insert(folder);
        for (const QString& left : RemoveUnusedCopyWorkFiles(NativePath(folder)))
            log(QObject::tr("Removed what a stopped copy left: %1").arg(left), 0);
    }
    // What a stopped copy left at a temporary's name is made again.
    for (const TZEVCopyPair& pair : pairs) {
        QString why;
        const QString source = from(pair, why);
        const QString target = through(pair, false, why);
        if (!target.isEmpty() && IsSameCopy(source, target + kTempSuffix))
            RemoveHeldFile(target + kTempSuffix);
    }
    QStringList targets; // POSIX, through the held folders
    int done = 0;
    for (const TZEVCopyPair& pair : pairs) {
        if (reports.Cancel && reports.Cancel->load()) {
            log(QObject::tr("Cancelled."), 2);
            dropTemps(0);
            return false;
        }
        QString reason;
        const QString source = from(pair, reason);
        const QString target = source.isEmpty() ? QString() : through(pair, true, reason);
        if (target.isEmpty() && reason.isEmpty())
            reason = QObject::tr("The path cannot be used.");
        if (reason.isEmpty()) {
            // Never over a file that came at the temporary's name meanwhile: only its own goes again.
            const QString temp = target + kTempSuffix;
            struct stat st {};
            if (CopyEntry(source, temp, reason, true)) {
                temps << temp;
                made << (::lstat(QFile::encodeName(temp).constData(), &st) == 0 ? FileIdentity::Of(st) : FileIdentity());
                targets << target;
            }
        }
        if (!reason.isEmpty()) {
            log(QObject::tr("Cannot copy %1: %2").arg(pair.Source, reason), 2);
            dropTemps(0);
            return false;
        }
        if (reports.Progress)
            reports.Progress(++done, int(pairs.size()));
    }
    // Every file arrived: into place, never over a file that came meanwhile.
    QStringList placed;
    QList<FileIdentity> placedAs; // each as it stood in place
    for (int i = 0; i < pairs.size(); ++i) {
        const QString& target = targets.at(i);
        FileIdentity identity;
        if (!PlaceNoReplace(temps.at(i), target, identity)) {
            log(errno == EEXIST
                    ? QObject::tr("Not copied, a file of that name is already there and is kept: %1").arg(pairs.at(i).Target)
                    : QObject::tr("Cannot copy %1: %2").arg(pairs.at(i).Source, ErrnoText()),
                2);
            for (int j = 0; j < placed.size(); ++j)
                if (placedAs.at(j).IsSet())
                    RemoveHeldFile(placed.at(j), placedAs.at(j), TRecordedKind::FileOrLink);
            dropTemps(i);
            return false;
        }
        placed << target;
        placedAs << identity;
    }
    for (const auto& [name, folder] : held)
        SyncFolder(folder.Path());
    return true;
}

// ---- TArchiveCopier ------------------------------------------------------------------------------

namespace {

QString NotCopiedLine(const QString& path)
{
    return QObject::tr("Not copied (not written by this program): %1").arg(path);
}

// A plain-copy archive's files in its local folder (Windows form, with "\"): what its catalog
// lists there, each while it is the file listed, and its items' data files; the rest is kept.
// False when the catalog cannot be read (nothing of the folder is known to be the archive's).
bool ListFlatArchiveCopy(TBackupSet* profile, TArchiveItem* archive, TBackupSetManager* controller,
                         const QString& folder, TZEVArchiveCopyList& out)
{
    // Held first: its catalog is read through the folder held.
    THeldFolder held;
    if (!held.Reach(NativePath(ExcludeTrailingBackslash(folder)), false, true)) {
        out.Refused << QObject::tr("Cannot copy %1: %2").arg(ExcludeTrailingBackslash(folder), ErrnoText());
        return false;
    }
    QList<TListedFlatFile> listed;
    QString why = QObject::tr("no archive list to read its catalog with");
    if (!controller || !controller->ListFlatArchiveFiles(profile, archive, nullptr, nullptr, held.Fd(), listed, why)) {
        out.Refused << QObject::tr("Not copied, what the archive holds is not known (%1): %2")
                           .arg(why, ExcludeTrailingBackslash(folder));
        return false;
    }
    QStringList paths = FlatItemDataFiles(held.Fd());
    QSet<QString> taken(paths.begin(), paths.end());
    for (const TListedFlatFile& file : std::as_const(listed)) {
        const QStringList steps = file.Path.split(QLatin1Char('/'));
        const int parent = OpenStepsAt(held.Fd(), steps, steps.size() - 1);
        struct stat st {};
        const bool own = parent >= 0
                         && ::fstatat(parent, QFile::encodeName(steps.last()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                         && S_ISREG(st.st_mode) && IsListedFlatFile(file, qint64(st.st_size), int64_t(st.st_mtim.tv_sec));
        if (parent >= 0)
            ::close(parent);
        if (own && !taken.contains(file.Path)) {
            taken.insert(file.Path);
            paths << file.Path;
        }
    }
    for (const QString& path : std::as_const(paths))
        out.Files << folder + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (const QString& path : EntriesBelow(held.Fd()))
        if (!taken.contains(path))
            out.Kept << NotCopiedLine(folder + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
    return true;
}

} // namespace

TZEVArchiveCopyList TArchiveCopier::ListArchiveFiles(TBackupSet* profile, TBackupSetManager* controller)
{
    TZEVArchiveCopyList out;
    if (!controller)
        controller = zevbmain::BackupSetManager;
    TArchiveItems* archives = profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* archive = archives->GetItem(i);
        // Each archive by the names the program wrote for it; the other files there stay. Its
        // folder is reached as a job reaches the folders it is told to use: a refused one is said.
        const auto take = [&](const QString& folder, bool ownFolder) {
            THeldFolder held;
            if (!held.Reach(NativePath(ExcludeTrailingBackslash(folder)))) {
                if (errno != ENOENT)
                    out.Refused << QObject::tr("Cannot copy %1: %2").arg(ExcludeTrailingBackslash(folder), FolderRefusal(errno));
                return;
            }
            const TArchiveFileNames names = ArchiveFilesIn(held.Fd(), *archive, ownFolder);
            for (const QString& name : names.Written)
                out.Files << folder + name;
            for (const QString& name : names.Kept)
                out.Kept << NotCopiedLine(folder + name);
        };
        switch (archive->AIType) {
        case archFolder: {
            const QString beside = IncludeTrailingBackslash(profile->GetArchiveFolder(archive));
            take(beside, false);
            const QString folder = IncludeTrailingBackslash(profile->GetArchivePath(archive));
            if (DirectoryExistsLong(ExcludeTrailingBackslash(folder)))
                ListFlatArchiveCopy(profile, archive, controller, folder, out);
            break;
        }
        case archZip:
        case archSQX:
        case arch7Zip: {
            const QString folder = IncludeTrailingBackslash(profile->GetArchiveFolder(archive));
            take(folder, archive->CompArchSubDir);
            break;
        }
        default: break; // encrypted and unknown archives stay where they are
        }
    }
    out.Files.removeDuplicates();
    return out;
}

TZEVArchiveCopyPlan TArchiveCopier::PlanArchiveCopy(TBackupSet* profile, const QString& newFolder,
                                                    TBackupSetManager* controller)
{
    const TZEVArchiveCopyList list = ListArchiveFiles(profile, controller);
    TZEVFileCopier copier;
    copier.TargetRoot = IncludeTrailingBackslash(newFolder);
    copier.SetBaseFolder(profile->RealTargetDir);
    TZEVArchiveCopyPlan plan;
    plan.Kept = list.Kept;
    plan.Refused = list.Refused;
    for (const QString& file : list.Files)
        plan.Pairs.append({file, copier.TargetFor(file)});
    return plan;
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
    const TZEVArchiveCopyPlan plan = PlanArchiveCopy(profile, newFolder, Controller);
    QStringList entries;
    for (const TZEVCopyPair& pair : plan.Pairs)
        entries << pair.Source;
    return RunWithProgress(entries, int(plan.Pairs.size()), [plan](const TZEVCopyReports& reports) {
        for (const QString& line : plan.Kept)
            reports.Log(line, 0);
        for (const QString& line : plan.Refused)
            reports.Log(line, 2);
        return plan.Refused.isEmpty() && CopyPairsAllOrNothing(plan.Pairs, reports);
    });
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

namespace {

const QByteArray kStagingPrefix = QByteArrayLiteral(".zevdownload-");

// The folders earlier downloads made in the held folder root for themselves and left (a download
// killed midway): each that is this account's and that no live download holds (its lock, a
// shared flock on the folder, is free) goes with what is in it, through the folder held; one
// whose lock cannot be asked about stays.
void RemoveDeadStagings(const THeldFolder& root, const std::function<void(const QString&)>& said)
{
    QList<FileEntry> entries;
    if (!root.IsHeld() || !ListDirectoryTypesAt(root.Fd(), entries))
        return;
    for (const FileEntry& entry : std::as_const(entries)) {
        if (entry.type != EntryType::Directory || !entry.rawName.startsWith(kStagingPrefix)
            || entry.rawName.size() != kStagingPrefix.size() + 6)
            continue;
        THeldFolder staging;
        if (!staging.Open(root.Fd(), entry.rawName) || ::flock(staging.Fd(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (RemoveHeldTree(root.Fd(), entry.rawName, staging) && said)
            said(entry.name);
    }
}

// Downloaded files held at temporary names in a folder made for one download in the folder they
// go to (one disk, so each goes into place by a rename), held from its making and locked while it
// lives (a later download removes one whose download is dead). Whatever stops the download, the
// destructor removes what it wrote that is not in place: each file while it is still the one that
// arrived, its side file, the folders it made (when empty).
class TStagedFiles {
public:
    // target: the folder the files go to (Windows form, as named), held as root.
    TStagedFiles(const QString& target, const THeldFolder& root) : FTarget(ExcludeTrailingBackslash(target)), FRoot(root) {}
    TStagedFiles(const TStagedFiles&) = delete;
    TStagedFiles& operator=(const TStagedFiles&) = delete;
    ~TStagedFiles() { Drop(); }

    bool Begin()
    {
        const QString root = FRoot.Path();
        if (root.isEmpty()) {
            errno = ENOTSUP;
            return false;
        }
        QByteArray name = QFile::encodeName(root) + '/' + kStagingPrefix + "XXXXXX";
        if (!::mkdtemp(name.data()))
            return false;
        FName = name.mid(name.lastIndexOf('/') + 1);
        // Held and locked from here: a download that finds it locked leaves it be.
        if (!FStaging.Open(FRoot.Fd(), FName) || (::flock(FStaging.Fd(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
            const int error = errno;
            RemoveFolderIfSame(FRoot.Fd(), FName, {});
            FName.clear();
            errno = error;
            return false;
        }
        FFolder = WindowsPath(FStaging.Path());
        return true;
    }
    // The temporary name of the file that goes to final (a Windows path below the target).
    QString TempFor(const QString& final) const
    {
        return FFolder + final.mid(FTarget.size());
    }
    // A line that names files by their temporary names, naming them where they go instead.
    QString Shown(const QString& text) const { return ShownAs(text, FFolder, FTarget); }
    // After the download of temp, whole or not: what it left there is known by its identity.
    void Arrived(const QString& temp, const QString& final)
    {
        struct stat st {};
        TFile file{temp, final, {}, {}};
        if (::lstat(QFile::encodeName(NativePath(temp)).constData(), &st) == 0 && S_ISREG(st.st_mode))
            file.Identity = FileIdentity::Of(st);
        FFiles << file;
        for (QString up = ParentFolder(temp); up.size() > FFolder.size(); up = ParentFolder(up))
            FFolders.insert(up);
    }
    // Every file into place through its folder reached under the link rule (made where missing)
    // and held in finals, never over one that came meanwhile; on a failure none stays.
    bool Place(const TZEVCopyReports& reports, std::map<QString, THeldFolder>& finals)
    {
        QStringList madeFolders; // POSIX, deepest first: made here for the files to go to
        QList<int> placed;
        auto undo = [&] {
            for (int i : std::as_const(placed))
                RemoveIfSame(FFiles.at(i).Placed, FFiles.at(i).Identity);
            for (const QString& folder : std::as_const(madeFolders))
                RemoveMadeFolder(folder);
        };
        for (int i = 0; i < FFiles.size(); ++i) {
            TFile& file = FFiles[i];
            const QString folder = ParentFolder(file.Final);
            QStringList missing;
            for (QString up = folder; up.size() > FTarget.size(); up = ParentFolder(up)) {
                struct stat st {};
                if (::lstat(QFile::encodeName(NativePath(up)).constData(), &st) != 0)
                    missing.prepend(NativePath(up));
            }
            QString why;
            file.Placed = HeldEntryPath(finals, file.Final, true, why);
            if (file.Placed.isEmpty()) {
                reports.Log(QObject::tr("Cannot create the folder %1: %2").arg(folder, why), 2);
                undo();
                return false;
            }
            for (const QString& made : std::as_const(missing))
                madeFolders.prepend(made);
            // From here on the file is known as it stands in place.
            if (!PlaceNoReplace(NativePath(file.Temp), file.Placed, file.Identity)) {
                reports.Log(errno == EEXIST
                                ? QObject::tr("Not copied, a file of that name is already there and is kept: %1")
                                      .arg(NativePath(file.Final))
                                : QObject::tr("Cannot copy %1: %2").arg(NativePath(file.Final), ErrnoText()),
                            2);
                undo();
                return false;
            }
            placed << i;
        }
        for (const auto& [name, folder] : finals)
            SyncFolder(folder.Path());
        FFiles.clear();
        return true;
    }

private:
    struct TFile {
        QString Temp, Final; // Windows paths: through the staging folder held, and as named
        FileIdentity Identity;
        QString Placed; // POSIX, through the final folder held
    };
    // A folder made for the files, removed while empty: its parent reached under the link rule,
    // so a link put on its way meanwhile leads the removal nowhere.
    static void RemoveMadeFolder(const QString& posix)
    {
        const qsizetype slash = posix.lastIndexOf(QLatin1Char('/'));
        THeldFolder parent;
        if (slash > 0 && parent.Reach(posix.left(slash)))
            RemoveFolderIfSame(parent.Fd(), QFile::encodeName(posix.mid(slash + 1)), {});
    }
    static void RemoveIfSame(const QString& posix, const FileIdentity& identity)
    {
        if (identity.IsSet())
            RemoveJobFile(posix, identity);
    }
    void Drop()
    {
        if (FName.isEmpty())
            return;
        for (const TFile& file : std::as_const(FFiles)) {
            RemoveIfSame(NativePath(file.Temp), file.Identity);
            // A side file the download left is its own: the folder is this download's alone.
            RemoveJobFile(NativePath(TZEVFTP::PartialFileName(file.Temp)));
        }
        QStringList deepest(FFolders.begin(), FFolders.end());
        std::sort(deepest.begin(), deepest.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& folder : std::as_const(deepest))
            ::rmdir(QFile::encodeName(NativePath(folder)).constData());
        const FileIdentity staging = FStaging.Identity();
        FStaging.Close();
        RemoveFolderIfSame(FRoot.Fd(), FName, staging);
    }

    QString FTarget, FFolder; // Windows paths: the target as named, the staging folder through its descriptor
    const THeldFolder& FRoot;
    THeldFolder FStaging;
    QByteArray FName; // the staging folder's name in the target
    QList<TFile> FFiles;
    QSet<QString> FFolders; // made below FFolder
};

} // namespace

bool TArchiveCopier::DownloadArchives(TBackupSet* profile, const QString& newFolder)
{
    // What to fetch: each archive's remote folder (a plain copy's own) and where it goes.
    struct TFetch {
        TArchiveItem* Archive = nullptr;
        QString Remote, Local;
    };
    QList<TFetch> fetches;
    QStringList entries;
    TArchiveItems* archives = profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* archive = archives->GetItem(i);
        TFetch fetch;
        fetch.Archive = archive;
        QString sub = TZEVFTP::ToLocalPath(profile->GetArchiveSubDir(archive));
        while (sub.endsWith(QLatin1Char('\\')))
            sub.chop(1);
        fetch.Local = sub.isEmpty() ? newFolder : IncludeTrailingBackslash(newFolder) + sub;
        if (archive->AIType == archFolder) {
            QString remote = profile->GetArchivePath(archive);
            while (remote.endsWith(QLatin1Char('/')))
                remote.chop(1);
            fetch.Remote = remote;
        } else if (archive->AIType == archZip || archive->AIType == archSQX || archive->AIType == arch7Zip) {
            QString remote = profile->GetArchiveFolder(archive);
            while (remote.size() > 1 && remote.endsWith(QLatin1Char('/')))
                remote.chop(1);
            fetch.Remote = remote;
        } else {
            continue;
        }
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
    const bool ok = RunWithProgress(entries, 0, [&session, pool, params, fetches, profile, controller,
                                                 newFolder](const TZEVCopyReports& reports) {
        // The folder chosen is reached under the link rule (made where missing) and held, and so is
        // each folder below it a file goes to: every look, write and move goes through them.
        THeldFolder target;
        if (!target.Reach(NativePath(ExcludeTrailingBackslash(newFolder)), true)) {
            reports.Log(QObject::tr("Cannot create the folder %1: %2").arg(newFolder, FolderRefusal(errno)), 2);
            return false;
        }
        std::map<QString, THeldFolder> finals;
        session = pool ? pool->GetSession(params) : nullptr;
        if (!session) {
            const QString why = pool ? QString::fromUtf8(pool->LastError()) : QObject::tr("No connection.");
            for (const TFetch& fetch : fetches)
                reports.Log(QObject::tr("Skipped %1: %2").arg(fetch.Remote, why), 2);
            return false;
        }
        const auto cancelled = [&] { return reports.Cancel && reports.Cancel->load(); };
        // The files the program wrote for each archive, by their names; the rest stays there.
        struct TFile {
            QString Folder, Name, Local;
        };
        QList<TFile> files;
        bool all = true;
        for (const TFetch& fetch : fetches) {
            TArchiveItem* archive = fetch.Archive;
            if (cancelled())
                return false;
            if (archive->AIType == archFolder) {
                const QString beside = TZEVFTP::IncludeTrailingSlash(profile->GetArchiveFolder(archive));
                const QString log = archive->GetLogFileName();
                if (!log.isEmpty() && IsSafeListedName(log) && session->ChangeDir(beside) && session->FileExists(log)) {
                    if (IsOwnRemoteLogCopy(session, *archive))
                        files.append({beside, log, IncludeTrailingBackslash(fetch.Local) + log});
                    else
                        reports.Log(NotCopiedLine(beside + log), 0);
                }
                QList<TListedFlatFile> listed;
                QString why = QObject::tr("no archive list to read its catalog with");
                if (!controller || !controller->ListFlatArchiveFiles(profile, archive, nullptr, session, -1,
                                                                     listed, why)) {
                    reports.Log(QObject::tr("Not copied, what the archive holds is not known (%1): %2")
                                    .arg(why, fetch.Remote),
                                2);
                    all = false;
                    continue;
                }
                const QString local = IncludeTrailingBackslash(fetch.Local)
                                      + TZEVFTP::ToLocalPath(fetch.Remote.mid(fetch.Remote.lastIndexOf(QLatin1Char('/')) + 1));
                for (const TListedFlatFile& file : std::as_const(listed)) {
                    const qsizetype slash = file.Path.lastIndexOf(QLatin1Char('/'));
                    const QString folder = TZEVFTP::IncludeTrailingSlash(fetch.Remote)
                                           + (slash < 0 ? QString() : file.Path.left(slash + 1));
                    const QString name = file.Path.mid(slash + 1);
                    // A listed file the archive does not hold here (stored in an earlier run) is none to fetch.
                    if (session->ChangeDir(folder) && session->FileExists(name))
                        files.append({folder, name, IncludeTrailingBackslash(local)
                                                        + QString(file.Path).replace(QLatin1Char('/'), QLatin1Char('\\'))});
                }
                continue;
            }
            if (!session->ChangeDir(fetch.Remote) || !session->List(true)) {
                reports.Log(QObject::tr("Cannot list %1: %2").arg(fetch.Remote, session->LastError()), 2);
                all = false;
                continue;
            }
            QStringList names, folders;
            qint64 logSize = -2;
            for (int i = 0; i < session->Listing()->Count(); ++i) {
                const TZEVFTPListItem* item = session->Listing()->GetItem(i);
                if (!IsSafeListedName(item->Name))
                    continue;
                (item->Kind == 0 ? folders : names) << item->Name;
                if (item->Kind == 1 && item->Name == archive->GetLogFileName())
                    logSize = item->Size;
            }
            const TArchiveFileNames sorted =
                SortArchiveFiles(*archive, names, folders, archive->CompArchSubDir,
                                 logSize != -2 && IsOwnRemoteLogCopy(session, *archive, logSize));
            const QString folder = TZEVFTP::IncludeTrailingSlash(fetch.Remote);
            for (const QString& name : sorted.Written)
                files.append({folder, name, IncludeTrailingBackslash(fetch.Local) + name});
            for (const QString& name : sorted.Kept)
                reports.Log(NotCopiedLine(folder + name), 0);
        }
        // Nothing is fetched over a local file: one of a name to fetch, or of its download's side
        // file, stops the download.
        for (const TFile& file : std::as_const(files)) {
            for (const QString& name : {file.Local, TZEVFTP::PartialFileName(file.Local)}) {
                QString why;
                const QString held = HeldEntryPath(finals, name, false, why);
                if (!why.isEmpty()) {
                    reports.Log(QObject::tr("Cannot copy %1: %2").arg(name, why), 2);
                    all = false;
                    continue;
                }
                struct stat st {};
                if (!held.isEmpty() && ::lstat(QFile::encodeName(held).constData(), &st) == 0) {
                    reports.Log(QObject::tr("Not copied, a file of that name is already there and is kept: %1").arg(name),
                                2);
                    all = false;
                }
            }
        }
        if (!all)
            return false;
        // What a download killed there left goes first; then all or nothing: every file arrives
        // in a folder this download made for itself alone and goes into place once all have; a
        // download that stops removes what it wrote there.
        RemoveDeadStagings(target, [&](const QString& name) {
            reports.Log(QObject::tr("Removed what a stopped download left: %1")
                            .arg(NativePath(IncludeTrailingBackslash(newFolder) + name)),
                        0);
        });
        TStagedFiles staged(newFolder, target);
        if (!staged.Begin()) {
            reports.Log(QObject::tr("Cannot create the folder %1: %2").arg(newFolder, ErrnoText()), 2);
            return false;
        }
        for (const TFile& file : std::as_const(files)) {
            if (cancelled()) {
                reports.Log(QObject::tr("Cancelled."), 2);
                return false;
            }
            const QString temp = staged.TempFor(file.Local);
            if (!ForceDirectoriesLong(ParentFolder(temp))) {
                reports.Log(QObject::tr("Cannot create the folder %1").arg(ParentFolder(file.Local)), 2);
                return false;
            }
            const bool fetched = session->ChangeDir(file.Folder) && session->Download(file.Name, temp, false, false);
            staged.Arrived(temp, file.Local);
            if (!fetched) {
                reports.Log(QObject::tr("Cannot download %1: %2").arg(file.Folder + file.Name, staged.Shown(session->LastError())),
                            2);
                return false;
            }
        }
        if (cancelled()) {
            reports.Log(QObject::tr("Cancelled."), 2);
            return false;
        }
        return staged.Place(reports, finals);
    }, AbortFTPPool(pool));
    if (session)
        pool->ReleaseSession(session);
    return ok;
}
