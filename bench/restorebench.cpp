// Restore jobs of whole archives into empty folders, beside the tools a user would otherwise
// pick: a ZIP archive (level 6) beside `unzip -q`, an AES-256 ZIP and a 7-Zip archive with
// encrypted headers beside `7z x -p`. Each archive is written by a full backup job of the folder;
// the restore job (headless owner) selects every file of the archive's catalog, as a user
// selecting the whole archive does. Every run is a process of its own (its own peak RSS); each
// restored tree is checked against the source by file count and bytes.
// Usage: restorebench <folder> [--only zip|aes|7z] [--keep <folder>]
// With --keep the backups are written once into <folder>/<kind> and reused by later runs, which
// then time the restores alone; the restored trees stay there until the next run.
#include "benchutil.h"
#include "foundation/zevbsettings.h"
#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

const char kPassword[] = "bench-Pw 1";

struct Figures {
    int Result = -1;
    double JobWall = 0; // the job alone, from its start to its end
};

struct TreeSize {
    long long Files = 0;
    long long Bytes = 0;
};

TreeSize SizeOfTree(const QString& root)
{
    TreeSize size;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        ++size.Files;
        size.Bytes += it.fileInfo().size();
    }
    return size;
}

// A process's own application, archive controller and owner.
struct JobProcess {
    int Argc = 1;
    char Name[13] = "restorebench";
    char* Argv[2] = {Name, nullptr};
    QCoreApplication App{Argc, Argv};
    TZEVBHeadlessJobOwner ControllerOwner;
    TBackupSetManager Controller{&ControllerOwner};
};

Figures RunFullBackup(const QString& work, const QString& folder, const zevbench::TBenchArchive& archive)
{
    JobProcess process;
    TZEVBHeadlessJobOwner owner;
    TZEVBJobRequest request;
    request.ProfileFile = zevbench::WriteBackupProfile(work, folder, archive);
    request.JobKind = jkBackup;
    request.RunBackupType = bkFull;
    Figures out;
    const double start = zevbench::Now();
    out.Result = zevbench::RunBenchJob(owner, request, work);
    out.JobWall = zevbench::Now() - start;
    return out;
}

// The archive's file and every stored path of its catalog; false when there is none.
bool ArchiveContents(TBackupSet& set, const QString& password, QString& file, QStringList& paths)
{
    const int n = set.GetArchiveItems()->Count();
    if (n == 0)
        return false;
    TArchiveItem* archive = set.GetArchiveItem(n - 1);
    file = zevb::platform::NativePath(IncludeTrailingBackslash(set.GetArchiveFolder(archive)) + archive->FileName);
    TBackupSetManager* controller = GlobalBackupSetManager();
    if (!controller || controller->LoadArchiveCatalog(&set, archive, password.isEmpty()) != 1)
        return false;
    paths << zevbench::IncludedCatalogPaths(archive);
    return !paths.isEmpty();
}

// A restore job of the whole latest archive into the custom folder target.
Figures RunRestore(const QString& work, const QString& target, const QString& password)
{
    JobProcess process;
    const QString profileFile = zevb::platform::WindowsPath(work + QStringLiteral("/bench.xml"));
    Figures out;
    TBackupSet set(profileFile, TBackupSet::cmLoad);
    if (!set.LoadProfileData())
        return out;
    TZEVBHeadlessJobOwner owner;
    for (int i = 0; !password.isEmpty() && i < 4; ++i) {
        TZEVBHeadlessJobOwner::TAnswer answer;
        answer.Prompt = TZEVBHeadlessJobOwner::promptPassword;
        answer.Text = password;
        process.ControllerOwner.QueueAnswer(answer);
        owner.QueueAnswer(answer);
    }
    QString file;
    TArchiveItem* archive = set.GetArchiveItem(set.GetArchiveItems()->Count() - 1);
    if (!ArchiveContents(set, password, file, archive->RestoreList))
        return out;
    set.CustomRestoreFolder = zevb::platform::WindowsPath(target) + QLatin1Char('\\');
    TZEVBJobRequest request;
    request.ProfileFile = profileFile;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.OwnerProfile = &set;
    const double start = zevbench::Now();
    out.Result = zevbench::RunBenchJob(owner, request, work);
    out.JobWall = zevbench::Now() - start;
    return out;
}

// The archive the full backup wrote (native path), read in a process of its own.
QString ArchiveFile(const QString& work, const QString& password)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        JobProcess process;
        TBackupSet set(zevb::platform::WindowsPath(work + QStringLiteral("/bench.xml")), TBackupSet::cmLoad);
        QString file;
        QStringList paths;
        TZEVBHeadlessJobOwner::TAnswer answer;
        answer.Prompt = TZEVBHeadlessJobOwner::promptPassword;
        answer.Text = password;
        process.ControllerOwner.QueueAnswer(answer);
        if (set.LoadProfileData())
            ArchiveContents(set, password, file, paths);
        const QByteArray bytes = QFile::encodeName(file);
        if (write(fds[1], bytes.constData(), size_t(bytes.size())) != bytes.size())
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, int(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return QFile::decodeName(bytes);
}

struct Kind {
    const char* Name;
    zevbench::TBenchArchive Archive;
    const char* Peer;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: restorebench <folder> [--only zip|aes|7z]\n");
        return 2;
    }
    const char* only = nullptr;
    QString keep;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = QDir(QString::fromLocal8Bit(argv[i + 1])).absolutePath();
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const TreeSize source = SizeOfTree(folder);
    std::printf("source: %lld files, %lld bytes\n", source.Files, source.Bytes);
    std::printf("%-8s %-22s %8s %10s %14s %9s %8s %12s %7s %7s %8s\n", "archive", "run", "result", "files", "bytes",
                "wall s", "MB/s", "peak RSS KB", "user s", "sys s", "x peer");
    const QString password = QString::fromLatin1(kPassword);
    const QList<Kind> kinds{
        {"zip", {QStringLiteral("zip"), 6, QString()}, "unzip -q"},
        {"aes", {QStringLiteral("zip"), 6, password}, "7z x -p"},
        {"7z", {QStringLiteral("7z"), 6, password}, "7z x -p"},
    };
    int failures = 0;
    for (const Kind& kind : kinds) {
        if (only && std::strcmp(only, kind.Name) != 0)
            continue;
        QTemporaryDir work;
        const QString dir = keep.isEmpty() ? work.path() : keep + QLatin1Char('/') + QLatin1String(kind.Name);
        zevbench::ChildRun<Figures> backup;
        if (keep.isEmpty() || !QFile::exists(dir + QStringLiteral("/bench.xml"))) {
            QDir().mkpath(dir);
            backup = zevbench::RunInChild<Figures>([&] { return RunFullBackup(dir, folder, kind.Archive); });
        } else {
            backup.Got = true;
            backup.Result.Result = 0;
        }
        const QString archive = ArchiveFile(dir, kind.Archive.Password);
        if (!backup.Got || backup.Result.Result != 0 || archive.isEmpty()) {
            std::printf("%-8s backup failed (result %d)\n", kind.Name, backup.Result.Result);
            ++failures;
            continue;
        }
        const QString ours = dir + QStringLiteral("/restored"), theirs = dir + QStringLiteral("/peer");
        // Each side removes its own tree of the last run just before it writes: a file system
        // without a journal avoids reusing inodes freed within the last minutes and scans past
        // them for every file it creates, and that cost must fall on both sides alike, not on
        // whichever runs first after both trees were removed.
        auto fresh = [](const QString& tree) {
            QDir(tree).removeRecursively();
            QDir().mkpath(tree);
        };
        fresh(ours);
        const auto restore = zevbench::RunInChild<Figures>([&] { return RunRestore(dir, ours, kind.Archive.Password); });
        fresh(theirs);
        const QByteArray archiveArg = QFile::encodeName(archive);
        const QByteArray outArg = "-o" + QFile::encodeName(theirs);
        const QByteArray passArg = "-p" + kind.Archive.Password.toUtf8();
        const auto peer = zevbench::RunInChild<Figures>([&]() -> Figures {
            if (kind.Archive.Password.isEmpty())
                zevbench::ExecQuiet(nullptr, {"unzip", "-q", archiveArg.constData(), "-d", QFile::encodeName(theirs).constData()});
            zevbench::ExecQuiet(nullptr, {"7z", "x", "-y", passArg.constData(), outArg.constData(), archiveArg.constData()});
        });
        const TreeSize restored = SizeOfTree(ours), extracted = SizeOfTree(theirs);
        const bool peerOk = WIFEXITED(peer.Status) && WEXITSTATUS(peer.Status) == 0;
        const double wall = restore.Result.JobWall;
        auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        auto row = [&](const char* run, int result, const TreeSize& tree, double seconds, const rusage& usage,
                       double ratio) {
            std::printf("%-8s %-22s %8d %10lld %14lld %9.2f %8.1f %12ld %7.2f %7.2f", kind.Name, run, result, tree.Files,
                        tree.Bytes, seconds, seconds > 0 ? tree.Bytes / seconds / 1e6 : 0.0, usage.ru_maxrss,
                        cpu(usage.ru_utime), cpu(usage.ru_stime));
            if (ratio > 0)
                std::printf(" %7.2fx", ratio);
            std::printf("\n");
        };
        row("restore job", restore.Result.Result, restored, wall, restore.Usage,
            peer.Wall > 0 ? wall / peer.Wall : 0);
        row(kind.Peer, peerOk ? 0 : WEXITSTATUS(peer.Status), extracted, peer.Wall, peer.Usage, 0);
        if (restore.Result.Result != 0 || restored.Files != source.Files || restored.Bytes != source.Bytes) {
            std::printf("%-8s the restored tree differs from the source\n", kind.Name);
            ++failures;
        }
        if (keep.isEmpty()) {
            QDir(ours).removeRecursively();
            QDir(theirs).removeRecursively();
        }
    }
    return failures == 0 ? 0 : 1;
}
