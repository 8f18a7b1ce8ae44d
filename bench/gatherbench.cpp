// Gathering and the change test of an incremental backup over one folder: pass 1 gathers and
// records every file (an empty main catalog); pass 2, nothing changed, gathers and runs the change
// test and catalog recording over every entry. Each pass and the peer `find <folder> -type f
// -printf '%s %T@\n'` run in a process of their own, so each peak RSS is its own.
// Usage: gatherbench <folder> [--crc]
#include "benchutil.h"
#include "foundation/zevbjobowner.h"
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// A job whose backup step is replaced by Body, so a pass gets its job from StartBackupJob like a
// backup does but runs only the steps to be measured. Body must be set before the job runs, since
// calling an empty std::function throws.
class BenchJob : public TBackupThread {
public:
    std::function<void(BenchJob&)> Body;

protected:
    void RunBackup() override { Body(*this); }
};

// What a pass hands back from its child process. Seconds and GatherSeconds count from the same
// start, so Seconds includes the gathering.
struct PassFigures {
    int Files = 0;
    double Seconds = 0;
    double GatherSeconds = 0;
};

// Runs one pass as a job and waits for it. Pass 1 creates the profile in work and fills the main
// catalog; pass 2 opens the same profile and tests against what was recorded, so the passes need
// the same work folder and this order.
PassFigures RunPass(const QString& work, const QString& folder, bool crc, int pass)
{
    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "gatherbench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString profileFile = zevb::platform::WindowsPath(work + QStringLiteral("/bench.xml"));
    if (pass == 1) {
        TBackupSet set(profileFile, TBackupSet::cmNew);
        set.LoadProfileData();
        set.BackupFileName = QStringLiteral("bench");
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(folder));
        set.SaveProfile();
    }
    PassFigures out;
    TZEVBHeadlessJobOwner owner;
    TZEVBJobRequest request;
    request.ProfileFile = profileFile;
    request.JobKind = jkBackup;
    request.TempRoot = zevb::platform::WindowsPath(work + QStringLiteral("/tmp"));
    QDir().mkpath(work + QStringLiteral("/tmp"));
    TJobInfo job;
    // The lambdas capture this function's locals by reference, out among them. They stay valid
    // because WaitForJob below holds the function until the job is done.
    StartBackupJob(request, job, owner, [&] {
        auto* t = new BenchJob;
        t->Body = [&](BenchJob& j) {
            TArchiveItem archive;
            archive.FileName = QStringLiteral("pass%1.zip").arg(pass);
            archive.HasCRC32 = crc;
            // The folder must be there before the catalog file is created in it.
            QDir().mkpath(zevb::platform::NativePath(j.JobFolder + QStringLiteral("_uncac")));
            archive.Catalog()->CreateCatalogFile(j.JobFolder + QStringLiteral("_uncac\\catalog.acd"));
            archive.Catalog()->BeginBatch();
            j.NewArchiveItem = &archive;
            j.VersionType = bkIncremental;
            QElapsedTimer timer;
            timer.start();
            j.GatherFiles(true);
            out.GatherSeconds = timer.nsecsElapsed() / 1e9;
            TZEVBMainCatalog& main = j.Profile->MainCatalog();
            if (!main.Database)
                main.OpenMainCatalog();
            // Both catalogs record inside a batch. The commits come before Seconds is read, so
            // their cost is part of the figure; closing the archive's catalog is not.
            main.BeginBatch();
            for (int i = 0; i < j.BackupFileList.Count(); ++i) {
                const TJobFileListItem& e = *j.BackupFileList.GetItem(i);
                QString stored;
                j.GetFileStoragePath(e.Path, false, stored);
                // Entries without a storage path, the catalog itself and paths starting with $DATA
                // are neither recorded nor counted in Files.
                if (stored.isEmpty() || stored == QLatin1String("catalog.acd") || stored.startsWith(QLatin1String("$DATA")))
                    continue;
                // The change test is an argument, so it finishes before the entry is recorded and
                // compares with the state before this call.
                j.RecordJobFileInCatalogs(e, stored, j.IsJobFileChanged(e, stored));
                ++out.Files;
            }
            main.CommitBatch();
            archive.Catalog()->CommitBatch();
            out.Seconds = timer.nsecsElapsed() / 1e9;
            archive.Catalog()->CloseCatalogFile();
            // archive is a local of this lambda, so the job must not keep its address after the
            // lambda returns.
            j.NewArchiveItem = nullptr;
            // Pass 2 is meant to measure an unchanged folder. Files changed between the passes
            // only bring this warning; the figures are still printed.
            if (pass == 2 && j.Progress.IncludedFiles != 0)
                std::fprintf(stderr, "pass 2 found %d changed files\n", j.Progress.IncludedFiles);
        };
        return t;
    });
    WaitForJob(job, 24 * 3600 * 1000);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gatherbench <folder> [--crc]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const bool crc = argc > 2 && std::strcmp(argv[2], "--crc") == 0;
    QTemporaryDir work;
    std::printf("%-6s %10s %10s %10s %12s %12s\n", "pass", "files", "wall s", "gather s", "peak RSS KB",
                "bytes/file");
    // Pass 0 is the find peer, 1 and 2 the gathering passes. Each goes through RunInChild, so
    // memory used by one does not raise the peak of the next.
    for (int pass = 0; pass <= 2; ++pass) {
        const auto r = zevbench::RunInChild<PassFigures>([&]() -> PassFigures {
            if (pass == 0)
                zevbench::ExecQuiet(nullptr, {"find", argv[1], "-type", "f", "-printf", "%s %T@\n"});
            return RunPass(work.path(), folder, crc, pass);
        });
        if (!r.Started)
            return 1;
        const PassFigures& f = r.Result;
        // Without a result from the child, the time is the one RunInChild measured, the file count
        // shows as -1 and the last column as "-".
        const double wall = r.Got ? f.Seconds : r.Wall;
        // ru_maxrss is in KB on Linux, hence the 1024: a peak of 204,800 KB over 100,000 files
        // prints 2097. It is the peak of the whole process, so with few files the fixed share
        // dominates. The temporary QByteArray lives until printf returns, which keeps its
        // constData valid.
        std::printf("%-6s %10d %10.3f %10.3f %12ld %12s\n", pass == 0 ? "find" : pass == 1 ? "1" : "2",
                    r.Got ? f.Files : -1, wall, f.GatherSeconds, r.Usage.ru_maxrss,
                    r.Got && f.Files ? QByteArray::number(double(r.Usage.ru_maxrss) * 1024 / f.Files, 'f', 0).constData()
                                     : "-");
    }
    return 0;
}
