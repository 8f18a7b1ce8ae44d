// A backup profile with a local target over one folder, through the real job thread: a full
// backup, then an incremental with nothing changed. Peers on the same folder: `zip -r -q` at the
// same level for the full run, a `find` stat walk for the incremental. Each runs in a process of
// its own, so each peak RSS is its own.
// Usage: backupbench <folder> [--method zip|7z|flat] [--level N] [--keep <work>] [--log 1]   (N: 0-9, zip's scale)
// With --keep the profile and its full backup are made once in <work> and reused by later runs,
// which then time only the incremental beside find. With --log the jobs' log lines go to stderr.
#include "benchutil.h"
#include "foundation/zevbjobowner.h"
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profiles/backupsetmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

struct Figures {
    int Result = -1;
    int Files = 0;
    long long Bytes = 0;
};

Figures RunBackup(const QString& work, const QString& folder, const QString& method, int level, int pass, bool log)
{
    int argc = 1;
    char name[] = "backupbench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TZEVBHeadlessJobOwner controllerOwner;
    TBackupSetManager controller(&controllerOwner);
    zevbench::TBenchArchive archive;
    archive.Method = method;
    archive.Level = level;
    const QString profileFile = pass == 1 ? zevbench::WriteBackupProfile(work, folder, archive)
                                          : zevb::platform::WindowsPath(work + QStringLiteral("/bench.xml"));
    Figures out;
    TZEVBHeadlessJobOwner owner;
    TZEVBJobRequest request;
    request.ProfileFile = profileFile;
    request.JobKind = jkBackup;
    request.RunBackupType = pass == 1 ? bkFull : bkIncremental;
    out.Result = zevbench::RunBenchJob(owner, request, work);
    if (log)
        for (const QString& line : owner.LogLines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    const TZEVJobProgress last = owner.LastProgress();
    out.Files = last.IncludedFiles;
    out.Bytes = last.IncludedSize;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: backupbench <folder> [--method zip|7z|flat] [--level N] [--keep <work>] [--log 1]\n");
        return 2;
    }
    QString method = QStringLiteral("zip");
    int level = 6;
    QString keep;
    bool log = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--method") == 0)
            method = QString::fromLatin1(argv[i + 1]);
        else if (std::strcmp(argv[i], "--level") == 0)
            level = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = QDir(QString::fromLocal8Bit(argv[i + 1])).absolutePath();
        else if (std::strcmp(argv[i], "--log") == 0)
            log = std::atoi(argv[i + 1]) != 0;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    long long sourceFiles = 0, sourceBytes = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        ++sourceFiles;
        sourceBytes += it.fileInfo().size();
    }
    QTemporaryDir temporary;
    const QString workPath = keep.isEmpty() ? temporary.path() : keep;
    const bool reuse = !keep.isEmpty() && QFile::exists(keep + QStringLiteral("/bench.xml"));
    QDir().mkpath(workPath);
    std::printf("source: %lld files, %lld bytes; method %s, level %d\n", sourceFiles, sourceBytes,
                qPrintable(method), level);
    std::printf("%-14s %8s %10s %14s %10s %12s\n", "run", "result", "files", "bytes", "wall s", "peak RSS KB");
    const char* names[] = {"full", "zip -r", "incremental", "find"};
    for (int run = reuse ? 2 : 0; run < 4; ++run) {
        const auto r = zevbench::RunInChild<Figures>([&]() -> Figures {
            if (run == 1) {
                const QByteArray archive = QFile::encodeName(workPath + QStringLiteral("/peer.zip"));
                const QByteArray levelArg = "-" + QByteArray::number(qBound(0, level, 9));
                zevbench::ExecQuiet(argv[1], {"zip", "-r", "-q", levelArg.constData(), archive.constData(), "."});
            }
            if (run == 3)
                zevbench::ExecQuiet(nullptr, {"find", argv[1], "-type", "f", "-printf", "%s %T@\n"});
            return RunBackup(workPath, folder, method, level, run == 0 ? 1 : 2, log);
        });
        if (!r.Started)
            return 1;
        Figures f = r.Result;
        if (!r.Got) {
            f.Result = WIFEXITED(r.Status) ? WEXITSTATUS(r.Status) : -1;
            f.Files = int(sourceFiles);
            f.Bytes = sourceBytes;
        }
        std::printf("%-14s %8d %10d %14lld %10.3f %12ld\n", names[run], f.Result, f.Files, f.Bytes, r.Wall,
                    r.Usage.ru_maxrss);
    }
    return 0;
}
