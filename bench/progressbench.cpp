// Jobs that log every file, run by the main program with their progress window open: a full
// ZIP backup of N empty files and the restore of the whole archive to a custom folder, as a user
// starts them (the window shown, its log scrolling along). Each count runs in a process of its
// own with private settings, registry and socket folders; the time of each job is from its start
// to its row leaving the job list. Time should grow in step with N. As root, the same restore
// runs once more into a folder made immutable (chattr +i), where every entry fails: failures
// should cost about what successes do.
//   progressbench [files...]     (default: 10000 40000)
#include "backupsetsmanager.h"
#include "frmbackupprogress.h"
#include "mainhooks.h"
#include "zevbackupmain.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"

#include "benchutil.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <sys/resource.h>

namespace {

struct TFigures {
    int Files = 0;
    double BackupSeconds = -1;
    double RestoreSeconds = -1;
    int BackupRows = 0;  // rows of the backup window's log
    int RestoreRows = 0;
    int Restored = 0;    // files found in the restore folder
    double FailingSeconds = -1; // the restore into the immutable folder (-1: not run)
    int FailingRows = 0;
    double ProcessSeconds = 0;
    long PeakKB = 0;
};

// The rows of a job window's log (0 when the window is gone).
int LogRows(const QPointer<TfrmBackupProgress>& window)
{
    auto* tree = window ? window->findChild<QTreeView*>(QStringLiteral("tvLog")) : nullptr;
    return tree && tree->model() ? tree->model()->rowCount() : 0;
}

bool WaitForJobs(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!GlobalBackupSetsManager()->Jobs().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return GlobalBackupSetsManager()->Jobs().isEmpty();
}

TFigures Measure(int argc, char** argv, int files)
{
    TFigures figures;
    figures.Files = files;
    QTemporaryDir dir;
    const QString root = dir.path();
    zevbench::UsePrivateProgramFolders(root);
    // Empty files, 100 to a folder.
    for (int i = 0; i < files; ++i) {
        const QString folder = root + QString::asprintf("/src/d%03d", i / 100);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        QFile f(folder + QString::asprintf("/file%06d.txt", i));
        if (!f.open(QIODevice::WriteOnly))
            return figures;
    }

    QApplication app(argc, argv);
    // No service is asked about, and no box waits for a person: each is answered by its default.
    ResetMainHooks();
    MainHooks().GetServiceState = [] { return TServiceStatus(); };
    TZEVBStartOptions options;
    const TZEVBStartResult start = StartMainProgram(options);
    if (!start.Window)
        return figures;
    auto boxes = std::make_shared<TZEVHeadlessMessageBox>();
    boxes->SetSink([](const QString&, const QString& text, int, int) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    SetMessageBoxHandler(boxes);
    QPointer<TfrmMain> window = start.Window;
    QDeadlineTimer ready(600000);
    while (window && !window->Initialised() && !ready.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    TBackupSetsManager* list = GlobalBackupSetsManager();
    TZEVBJobManager* manager = GlobalJobManager();
    if (!window || !list || !manager)
        return figures;
    zevbmain::ProgramSettings->optJobProgressDocked = false;
    zevbmain::ProgramSettings->optShowBackupProgress = true;

    const QString file = IncludeTrailingBackslash(zevbmain::WorkSettings->optProfilesPath) + "bench.xml";
    {
        TBackupSet set(file, TBackupSet::cmNew);
        set.LoadProfileData();
        set.ProfileID = "ID-bench";
        set.BackupFileName = "bench";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(root + "/src"));
        set.SingleSourceBackup = true;
        set.SetTargetDir(zevb::platform::WindowsPath(root + "/tgt"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        set.LogAllFiles = true;
        set.SaveProfile();
    }
    list->ReloadProfiles();
    TBackupSet* profile = list->FindProfileById("ID-bench");
    if (!profile)
        return figures;

    double at = zevbench::Now();
    if (!manager->RunProfile(profile, jiNormal, true))
        return figures;
    TJobInfo* job = list->Jobs().value(0);
    // The window goes with the job's row: its rows are read before the row is cleared.
    QPointer<TfrmBackupProgress> backupWindow = job ? TZEVBJobManager::JobWindow(job) : nullptr;
    if (!WaitForJobs(3600000))
        return figures;
    figures.BackupSeconds = zevbench::Now() - at;
    figures.BackupRows = LogRows(backupWindow);

    // The restore of every stored path.
    if (!profile->LoadProfileData() || profile->GetArchiveItems()->Count() == 0)
        return figures;
    TArchiveItem* archive = profile->GetArchiveItem(0);
    if (GlobalBackupSetManager()->LoadArchiveCatalog(profile, archive, true) != 1)
        return figures;
    const QStringList paths = zevbench::IncludedCatalogPaths(archive);
    QDir().mkpath(root + "/out");
    profile->CustomRestoreFolder = zevb::platform::WindowsPath(root + "/out") + QLatin1Char('\\');
    profile->RestoreReplaceMode = owmAlways;
    archive->RestoreList = paths;
    at = zevbench::Now();
    if (!manager->RunRestore(profile, archive))
        return figures;
    job = list->Jobs().value(0);
    QPointer<TfrmBackupProgress> restoreWindow = job ? TZEVBJobManager::JobWindow(job) : nullptr;
    if (!WaitForJobs(3600000))
        return figures;
    figures.RestoreSeconds = zevbench::Now() - at;
    figures.RestoreRows = LogRows(restoreWindow);
    for (QDirIterator it(root + "/out", QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++figures.Restored;

    // Every entry failing: the restore folder refuses every new name.
    const QString locked = root + "/locked";
    QDir().mkpath(locked);
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) == 0) {
        profile->CustomRestoreFolder = zevb::platform::WindowsPath(locked) + QLatin1Char('\\');
        // The first restore's end reloaded the profile's archive items.
        archive = profile->GetArchiveItem(0);
        archive->RestoreList = paths;
        at = zevbench::Now();
        if (manager->RunRestore(profile, archive)) {
            job = list->Jobs().value(0);
            QPointer<TfrmBackupProgress> failingWindow = job ? TZEVBJobManager::JobWindow(job) : nullptr;
            if (WaitForJobs(3600000)) {
                figures.FailingSeconds = zevbench::Now() - at;
                figures.FailingRows = LogRows(failingWindow);
                // Its last rows, for a look at what failed.
                if (auto* tree = failingWindow ? failingWindow->findChild<QTreeView*>(QStringLiteral("tvLog")) : nullptr)
                    for (int row = std::max(0, figures.FailingRows - 8); row < figures.FailingRows; ++row)
                        std::fprintf(stderr, "failing: %s\n",
                                     qPrintable(tree->model()->index(row, 0).data().toString()));
            }
        }
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.ProcessSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
                             + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.PeakKB = usage.ru_maxrss;
    // The program's end is not timed.
    std::fflush(nullptr);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const QList<int> counts = zevbench::CountsOf(argc, argv, {10000, 40000});
    std::printf("%8s %10s %8s %10s %8s %9s %11s %8s %11s %9s\n", "files", "backup s", "rows", "restore s", "rows",
                "restored", "failing s", "rows", "process s", "peak MB");
    std::fflush(stdout); // not again from each child
    double first[2] = {0, 0};
    int firstFiles = 0;
    for (int count : counts) {
        const auto run = zevbench::RunInChild<TFigures>([&] {
            TFigures f = Measure(1, argv, count);
            std::fflush(nullptr);
            return f;
        });
        const TFigures& f = run.Result;
        if (!run.Got || f.RestoreSeconds < 0) {
            std::printf("%8d files: the jobs did not finish (backup %.2f s)\n", count, f.BackupSeconds);
            continue;
        }
        std::printf("%8d %10.2f %8d %10.2f %8d %9d %11.2f %8d %11.2f %9.1f", count, f.BackupSeconds, f.BackupRows,
                    f.RestoreSeconds, f.RestoreRows, f.Restored, f.FailingSeconds, f.FailingRows, f.ProcessSeconds,
                    f.PeakKB / 1024.0);
        if (firstFiles == 0) {
            firstFiles = count;
            first[0] = f.BackupSeconds;
            first[1] = f.RestoreSeconds;
            std::printf("\n");
        } else {
            std::printf("   x%.2f files: backup x%.2f, restore x%.2f\n", double(count) / firstFiles,
                        f.BackupSeconds / first[0], f.RestoreSeconds / first[1]);
        }
    }
    return 0;
}
