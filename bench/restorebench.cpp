// Restore jobs of whole archives into empty folders, beside the tools a user would otherwise
// pick: a ZIP archive (level 6) beside `unzip -q`, an AES-256 ZIP and a 7-Zip archive with
// encrypted headers beside `7z x -p`. Each archive is written by a full backup job of the folder;
// the restore job (headless owner) selects every file of the archive's catalog, as a user
// selecting the whole archive does. Every run is a process of its own (its own peak RSS); each
// restored tree is checked against the source by file count and bytes.
// A link-heavy row: an archive by `zip -ry` of a tree of links (1,000 to a folder, each to a file
// beside its folder), restored whole as another tool's archive, beside `unzip -q` of it.
// Usage: restorebench <folder> [--only zip|aes|7z|links] [--keep <folder>] [--links N]
// With --keep the backups are written once into <folder>/<kind> and reused by later runs, which
// then time the restores alone; the restored trees stay there until the next run.
#include "benchutil.h"
#include "foundation/zevbsettings.h"
#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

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

// The restore job of the archive (its RestoreList) of the loaded profile into the custom folder
// target, timed.
Figures TimeRestoreJob(TBackupSet& set, TArchiveItem* archive, TZEVBHeadlessJobOwner& owner, const QString& work,
                       const QString& target)
{
    set.CustomRestoreFolder = zevb::platform::WindowsPath(target) + QLatin1Char('\\');
    TZEVBJobRequest request;
    request.ProfileFile = set.FileName;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.OwnerProfile = &set;
    Figures out;
    const double start = zevbench::Now();
    out.Result = zevbench::RunBenchJob(owner, request, work);
    out.JobWall = zevbench::Now() - start;
    return out;
}

// A restore job into the custom folder target: of the whole latest archive, or with foreign
// named, of the whole ZIP archive <work>/target/<foreign> of another tool (its entries as listed).
Figures RunRestore(const QString& work, const QString& target, const QString& password, const QString& foreign = {},
                   const QStringList& entries = {})
{
    JobProcess process;
    const QString profileFile = zevb::platform::WindowsPath(work + QStringLiteral("/bench.xml"));
    Figures out;
    TBackupSet set(profileFile, TBackupSet::cmLoad);
    if (!set.LoadProfileData())
        return out;
    TZEVBHeadlessJobOwner owner;
    if (!foreign.isEmpty()) {
        TArchiveItem* archive = set.GetArchiveItems()->Add();
        archive->FileName = foreign;
        archive->StorageType = storeCompress;
        archive->AIType = archZip;
        archive->BackupType = bkFull;
        archive->Managed = true;
        archive->ThirdPartyArchive = true;
        archive->CatalogType = catalogNone;
        archive->RestoreList = entries;
        return set.SaveProfile() ? TimeRestoreJob(set, archive, owner, work, target) : out;
    }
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
    return TimeRestoreJob(set, archive, owner, work, target);
}

// The links of a tree: how many below root, and how many of them lead to a file.
TreeSize LinksOfTree(const QString& root)
{
    TreeSize size;
    for (QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
        it.next();
        if (it.fileInfo().isSymLink()) {
            ++size.Files;
            size.Bytes += it.fileInfo().exists() ? 1 : 0;
        }
    }
    return size;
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

// The link-heavy row: its archive made once (kept with --keep), our restore job and `unzip -q`
// in the same run; false when a side failed or the trees differ.
bool RunLinksRow(const QString& keep, int count)
{
    QTemporaryDir work;
    const QString dir = keep.isEmpty() ? work.path() : keep + QStringLiteral("/links");
    const QString name = QStringLiteral("links%1.zip").arg(count);
    const QString archive = dir + QStringLiteral("/target/") + name;
    if (!QFile::exists(archive)) {
        QDir().mkpath(dir + QStringLiteral("/target"));
        const QString stage = dir + QStringLiteral("/stage");
        QDir(stage).removeRecursively();
        for (int i = 0; i < count; ++i) {
            const QString folder = stage + QStringLiteral("/tree/d%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
            if (i % 1000 == 0) {
                QDir().mkpath(folder);
                QFile file(folder + QStringLiteral(".txt"));
                if (!file.open(QIODevice::WriteOnly) || file.write("target\n") != 7)
                    return false;
            }
            const QString link = folder + QStringLiteral("/link%1").arg(i, 6, 10, QLatin1Char('0'));
            const QByteArray text = "../" + QFile::encodeName(QFileInfo(folder).fileName()) + ".txt";
            if (::symlink(text.constData(), QFile::encodeName(link).constData()) != 0)
                return false;
        }
        const QByteArray archiveArg = QFile::encodeName(archive), stageArg = QFile::encodeName(stage);
        const auto made = zevbench::RunInChild<Figures>([&]() -> Figures {
            zevbench::ExecQuiet(stageArg.constData(), {"zip", "-ryq", archiveArg.constData(), "tree"});
        });
        QDir(stage).removeRecursively();
        if (!WIFEXITED(made.Status) || WEXITSTATUS(made.Status) != 0) {
            std::printf("links    zip -ry failed\n");
            return false;
        }
    }
    // A fresh profile each run: the archive item is added by the restore's own process.
    for (const char* file : {"/bench.xml", "/bench.prd"})
        QFile::remove(dir + QLatin1String(file));
    const QString profile = zevbench::WriteBackupProfile(dir, dir + QStringLiteral("/none"), {QStringLiteral("zip"), 6, QString()});
    // The entries as the archive lists them (the restore wizard's whole selection).
    QStringList entries;
    {
        QProcess list;
        list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
        if (!list.waitForFinished(600000) || list.exitCode() != 0 || profile.isEmpty())
            return false;
        for (const QByteArray& line : list.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                entries << QString::fromUtf8(line).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    const QString ours = dir + QStringLiteral("/restored"), theirs = dir + QStringLiteral("/peer");
    auto fresh = [](const QString& tree) {
        QDir(tree).removeRecursively();
        QDir().mkpath(tree);
    };
    fresh(ours);
    const auto restore = zevbench::RunInChild<Figures>([&] { return RunRestore(dir, ours, QString(), name, entries); });
    fresh(theirs);
    const QByteArray archiveArg = QFile::encodeName(archive), theirsArg = QFile::encodeName(theirs);
    const auto peer = zevbench::RunInChild<Figures>([&]() -> Figures {
        zevbench::ExecQuiet(nullptr, {"unzip", "-q", archiveArg.constData(), "-d", theirsArg.constData()});
    });
    const TreeSize restored = LinksOfTree(ours), extracted = LinksOfTree(theirs);
    const bool peerOk = WIFEXITED(peer.Status) && WEXITSTATUS(peer.Status) == 0;
    auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    auto row = [&](const char* run, int result, const TreeSize& links, double seconds, const rusage& usage, double ratio) {
        std::printf("%-8s %-22s %8d %10lld %14lld %9.2f %8s %12ld %7.2f %7.2f", "links", run, result, links.Files,
                    links.Bytes, seconds, "", usage.ru_maxrss, cpu(usage.ru_utime), cpu(usage.ru_stime));
        if (ratio > 0)
            std::printf(" %7.2fx", ratio);
        std::printf("\n");
    };
    const double wall = restore.Result.JobWall;
    row("restore job", restore.Result.Result, restored, wall, restore.Usage, peer.Wall > 0 ? wall / peer.Wall : 0);
    row("unzip -q", peerOk ? 0 : WEXITSTATUS(peer.Status), extracted, peer.Wall, peer.Usage, 0);
    const bool same = restored.Files == count && restored.Files == extracted.Files && restored.Bytes == extracted.Bytes;
    if (restore.Result.Result != 0 || !peerOk || !same)
        std::printf("links    the restored links differ from unzip's or a side failed\n");
    if (keep.isEmpty()) {
        QDir(ours).removeRecursively();
        QDir(theirs).removeRecursively();
    }
    return restore.Result.Result == 0 && peerOk && same;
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
        std::fprintf(stderr, "usage: restorebench <folder> [--only zip|aes|7z|links] [--keep <folder>] [--links N]\n");
        return 2;
    }
    const char* only = nullptr;
    QString keep;
    int linkCount = 20000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp(argv[i], "--links") == 0)
            linkCount = std::max(1, std::atoi(argv[i + 1]));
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
    if (!only || std::strcmp(only, "links") == 0)
        failures += RunLinksRow(keep, linkCount) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
