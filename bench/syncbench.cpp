// Synchronisation of two folders: 100,000 files in 2,000 folders (catalog on, empty right side).
// 1. the comparison: the list built and every pair decided; 2. the first real synchronisation
// job, then a second one with nothing changed; then the peer `rsync -a` over the same tree into a
// fresh folder, dry run and real.
// Usage: syncbench [work folder (default /dev/shm when present, else /tmp)] [files] [folders]
#include "benchutil.h"
#include "foundation/zevbjobowner.h"
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "sync/zevsyncmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

// The result is in KB on Linux and is a peak since the process began: a later stage's figure can't
// be lower than an earlier one's, even if that stage used less.
long PeakKb(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Returns the wall time in seconds, process start included, or -1 when rsync can't be started or
// ends with a non-zero code.
double RunRsync(const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("rsync"), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "rsync failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return t.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args[1] : (QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm" : "/tmp");
    const int files = args.size() > 2 ? args[2].toInt() : 100000;
    const int folders = args.size() > 3 ? args[3].toInt() : 2000;
    QTemporaryDir work(base + QStringLiteral("/syncbench-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString left = work.filePath("left"), right = work.filePath("right");
    QElapsedTimer t;
    t.start();
    // Fifty e folders share one d folder, so folder 1999 becomes d39/e1999.
    for (int d = 0; d < folders; ++d)
        QDir().mkpath(left + QStringLiteral("/d%1/e%2").arg(d / 50).arg(d));
    // Files are dealt to the folders in turn. With 2,000 folders, file 2001 goes to d0/e1 and
    // holds 64 + 465 = 529 bytes of 'z'; sizes run from 64 to 575 bytes.
    for (int i = 0; i < files; ++i) {
        const int d = i % folders;
        QFile f(left + QStringLiteral("/d%1/e%2/file %3.txt").arg(d / 50).arg(d).arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QByteArray(64 + i % 512, char('a' + i % 26)));
    }
    QDir().mkpath(right);
    std::printf("tree: %d files in %d folders under %s, made in %.1f s\n", files, folders, qPrintable(base),
                t.elapsed() / 1000.0);

    // The profile is saved to disk and its object destroyed at the end of the block, because the
    // comparison and the jobs each start from the file.
    const QString profileFile = zevb::platform::WindowsPath(work.filePath("bench.xml"));
    {
        TBackupSet set(profileFile, TBackupSet::cmNew);
        set.LoadProfileData();
        set.BackupFileName = QStringLiteral("bench");
        set.BackupSetType = bsSync;
        set.LogAllFiles = false;
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biSync);
        item->ItemID = "bench";
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(left));
        item->FolderParams2()->SetPath(zevb::platform::WindowsPath(right));
        set.SaveProfile();
    }

    // 1. the comparison alone
    {
        TBackupSet set(profileFile, TBackupSet::cmLoad);
        set.LoadProfileData();
        TBackupItem* item = set.GetBackupItem(0);
        TZEVSyncManager manager;
        TSyncList list;
        std::atomic<bool> cancel{false};
        // The clock is not restarted between the two steps, so the second printed time includes
        // the first.
        t.restart();
        manager.BuildSyncList(&set, item, false, true, nullptr, nullptr, cancel, &list);
        const double built = t.elapsed() / 1000.0;
        int copies = 0;
        for (int i = 0; i < list.Count(); ++i) {
            // The decision is stored in the entry itself; only left-to-right copies of files are
            // counted, not those of folders.
            list.Items(i)->Action = manager.DecideSyncAction(&set, item, list.Items(i));
            copies += list.Items(i)->Action == saCopyLR && !list.Items(i)->IsFolder;
        }
        std::printf("compare: %d entries listed in %.2f s, listed and decided in %.2f s (%d copies); peak RSS %ld MB\n",
                    list.Count(), built, t.elapsed() / 1000.0, copies, PeakKb(RUSAGE_SELF) / 1024);
    }

    // 2. the first real synchronisation, then a second one with nothing changed
    QDir().mkpath(work.filePath("tmp"));
    // Runs one whole job on the saved profile and returns its seconds. Both calls share the
    // profile, the temp root and the two folders, so each run finds what the one before left
    // behind.
    auto runSync = [&](const char* label) {
        TZEVBHeadlessJobOwner owner;
        TJobInfo job;
        TZEVBJobRequest request;
        request.ProfileFile = profileFile;
        request.JobKind = jkSync;
        request.TempRoot = zevb::platform::WindowsPath(work.filePath("tmp"));
        t.restart();
        StartBackupJob(request, job, owner, [] { return new TBackupThread; });
        zevbench::ServeJobUntilDone(job, 20);
        // Outside an exec() loop, deleteLater requests wait until sent by hand; doing it here
        // clears them before the next run and counts them in this run's time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double took = t.elapsed() / 1000.0;
        int copied = 0;
        // The number of copied files is taken from the job's log: the prefix is 16 characters
        // long, so "0|Files copied: 250" gives 250. Without such a line the count stays 0, so a
        // change to the log's wording would show up as 0 files.
        for (const QString& line : owner.LogLines())
            if (line.startsWith(QStringLiteral("0|Files copied: ")))
                copied = line.mid(16).toInt();
        std::printf("%s: %d files copied in %.2f s; peak RSS %ld MB\n", label, copied, took, PeakKb(RUSAGE_SELF) / 1024);
        return took;
    };
    // The order matters: the first call has to meet the empty right folder, and the second
    // measures a run over the result.
    const double first = runSync("first sync");
    const double again = runSync("no-change sync");

    // The peer over the same tree.
    const QString peer = work.filePath("rsync-target");
    // The slash after left makes rsync copy the folder's contents rather than the folder itself.
    // The real run comes first, so that the dry run compares against a finished copy, like the
    // no-change sync.
    const double real = RunRsync({"-a", left + "/", peer + "/"});
    const double dry = RunRsync({"-a", "-n", left + "/", peer + "/"});
    std::printf("rsync -a: real %.2f s, dry run with nothing changed %.2f s\n", real, dry);
    // A first sync of 12 s against 4 s for rsync prints 3.00x; a failed rsync run (-1) prints
    // 0.00x instead of a negative ratio.
    std::printf("ratios: first sync %.2fx rsync -a, no-change sync %.2fx rsync -a -n\n", real > 0 ? first / real : 0.0,
                dry > 0 ? again / dry : 0.0);
    return 0;
}
