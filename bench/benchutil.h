// Shared scaffolding of the benches: a measured run in a process of its own (so its peak RSS is
// its own), a peer command run quietly in such a process, and an event loop that serves a job.
#pragma once

#include "foundation/zevbjobowner.h"
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <fcntl.h>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zevbench {

// A main program run in this process keeps its settings, registry, sockets and temporary files
// in folders of their own below root (owner-only), on the offscreen platform unless one is set.
inline void UsePrivateProgramFolders(const QString& root)
{
    const char* const subs[][2] = {{"common", "ZEVB_COMMON_DATA"}, {"data", "XDG_DATA_HOME"},
                                   {"config", "XDG_CONFIG_HOME"}, {"run", "XDG_RUNTIME_DIR"},
                                   {"registry", "ZEVB_REGISTRY_ROOT"}, {"tmp", "TMPDIR"}};
    for (const auto& sub : subs) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(sub[0]);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(sub[1], folder.toUtf8());
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The counts the command line gives, or the defaults when it gives none.
inline QList<int> CountsOf(int argc, char** argv, const QList<int>& defaults)
{
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QByteArray(argv[i]).toInt();
    return counts.isEmpty() ? defaults : counts;
}

// Every stored path of the loaded catalog of the archive's own files; the catalog is closed.
inline QStringList IncludedCatalogPaths(TArchiveItem* archive)
{
    QStringList paths;
    TZEVBFileCatalog* table = archive->Catalog()->CIncluded();
    auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
    while (auto row = table->ReadRow(query.get(), true)) {
        paths << row->Path;
        query->Next();
    }
    archive->Catalog()->CloseCatalogFile();
    return paths;
}

inline double Now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

// What a child run gave back: its figures when it sent them, its exit status and usage.
template <class Figures>
struct ChildRun {
    bool Started = false; // the pipe was made
    bool Got = false;     // the child sent its figures
    Figures Result{};
    int Status = 0;
    rusage Usage{};
    double Wall = 0;
};

// Runs body() in a forked child and sends what it returns back through a pipe. A body that
// replaces the process (ExecQuiet) sends nothing.
template <class Figures, class Body>
ChildRun<Figures> RunInChild(Body body)
{
    ChildRun<Figures> run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    run.Started = true;
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Figures f = body();
        if (write(fds[1], &f, sizeof f) != sizeof f)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    run.Got = read(fds[0], &run.Result, sizeof run.Result) == sizeof run.Result;
    close(fds[0]);
    wait4(child, &run.Status, 0, &run.Usage);
    run.Wall = Now() - start;
    return run;
}

// In a child: runs a command with its output thrown away, in folder when one is given.
[[noreturn]] inline void ExecQuiet(const char* folder, std::initializer_list<const char*> args)
{
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (folder && chdir(folder) != 0)
        _exit(126);
    std::vector<char*> argv;
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// A real event loop, as the programs run: the job's blocking events are served as they come.
inline void ServeJobUntilDone(const TJobInfo& job, int pollMs)
{
    QEventLoop loop;
    QTimer poll;
    poll.callOnTimeout([&] {
        if (job.State == 4)
            loop.quit();
    });
    poll.start(pollMs);
    loop.exec();
}

// The archive a bench's backup profile writes: method "zip", "7z" or "flat", a level on zip's
// 0-9 scale and, when a password is given, AES-256 for ZIP and header encryption for 7-Zip.
struct TBenchArchive {
    QString Method = QStringLiteral("zip");
    int Level = 6;
    QString Password;
};

// The profile's compression ratio for a zip level.
inline int RatioOfLevel(int level)
{
    if (level <= 0)
        return 0;
    if (level <= 3)
        return 1;
    if (level <= 6)
        return 2;
    return level <= 8 ? 3 : 4;
}

// Writes the profile work/bench.xml: one folder item, a local target in work/target with managed
// versions, incremental by date. Its Windows-form path.
inline QString WriteBackupProfile(const QString& work, const QString& folder, const TBenchArchive& archive)
{
    const QString profileFile = zevb::platform::WindowsPath(work + QStringLiteral("/bench.xml"));
    TBackupSet set(profileFile, TBackupSet::cmNew);
    set.LoadProfileData();
    set.BackupFileName = QStringLiteral("bench");
    TBackupItem* item = set.GetBackupItems()->Add();
    item->SetBIType(biFiles);
    item->FolderParams()->SetPath(zevb::platform::WindowsPath(folder));
    set.SingleSourceBackup = true;
    set.SetTargetDir(zevb::platform::WindowsPath(work + QStringLiteral("/target")));
    set.ManageVersions = true;
    set.BackupType = bkIncremental;
    set.IncrCheckDate = true;
    set.CompRatio = RatioOfLevel(archive.Level);
    if (archive.Method == QLatin1String("flat")) {
        set.ArchiveStorageType = storeFlat;
        set.JobType = jtCopy;
    } else {
        const bool sevenZip = archive.Method == QLatin1String("7z");
        set.ArchiveStorageType = storeCompress;
        set.JobType = sevenZip ? jt7Zip : jtZip;
        set.ArchiveExtension = sevenZip ? "7z" : "zip";
        if (!archive.Password.isEmpty()) {
            set.CompEncrypt = true;
            set.SetCompPassword(archive.Password);
            set.CompZipEncryptionMethod = zeAES256;
            set.SevenZipCompHEncrypt = true;
        }
    }
    set.SaveProfile();
    return profileFile;
}

// Runs a job for the owner under a real event loop until it ends; its result (-1: none). The
// process first takes owner-only files as the programs do at their start, keeping the user's
// umask for restored files (without it every restored file read the umask from /proc).
inline int RunBenchJob(TZEVBHeadlessJobOwner& owner, TZEVBJobRequest request, const QString& work)
{
    zevb::platform::UseOwnerOnlyFiles();
    request.TempRoot = zevb::platform::WindowsPath(work + QStringLiteral("/tmp"));
    QDir().mkpath(work + QStringLiteral("/tmp"));
    TJobInfo job;
    StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    ServeJobUntilDone(job, 5);
    WaitForJob(job, 24 * 3600 * 1000);
    const QList<int> results = owner.FinishedResults();
    return results.isEmpty() ? -1 : results.last();
}

} // namespace zevbench
