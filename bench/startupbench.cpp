// The main program's start: time and peak memory from the start of the process's start-up
// to "Ready" (the end of stage 2), with a profiles folder of N profiles. Each count runs in a
// process of its own, with private settings, registry and socket folders.
//   startupbench [profiles...]     (default: 0 1000)
#include "backupsetsmanager.h"
#include "zevbackupmain.h"

#include "benchutil.h"

#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Goes from child to parent as raw bytes through a pipe, so it must stay free of pointers and of
// members that own memory. ReadyMs keeps its -1 unless the window finishes initialising, which is
// how the parent recognises a failed start.
struct TFigures {
    double ReadyMs = -1;
    long PeakKB = 0;
    long BaseKB = 0;
    int Listed = 0;
};

// The peak is a high-water mark for the whole process and never falls, which is why each count
// needs a fresh process.
long PeakKB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TFigures Measure(int argc, char** argv, int profiles)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Comes before the first TBackupSet and the QApplication, so that both already run with the
    // private folders.
    zevbench::UsePrivateProgramFolders(root);

    const QString folder = root + "/common/ZEV Soft/Zevarc 2008 Professional/Profiles";
    QDir().mkpath(folder);
    for (int i = 0; i < profiles; ++i) {
        const QString file = zevb::platform::WindowsPath(folder + QString::asprintf("/Profile %04d.xml", i));
        TBackupSet set(file, TBackupSet::cmNew);
        set.LoadProfileData();
        set.BackupFileName = QStringLiteral("Profile");
        set.ProfileID = set.NewProfileID(); // as saved profiles have: no write at the start
        set.SaveProfile();
    }

    TFigures figures;
    QApplication app(argc, argv);
    // Read after the profiles are written and the QApplication exists, so their memory belongs to
    // the base, and their time falls before the clock starts.
    figures.BaseKB = PeakKB();
    QElapsedTimer clock;
    clock.start();
    TZEVBStartOptions options;
    const TZEVBStartResult start = StartMainProgram(options);
    if (!start.Window)
        return figures;
    // The QPointer turns null when the window is deleted, which both loops below rely on.
    QPointer<TfrmMain> window = start.Window;
    // Gives up after ten minutes; ReadyMs then stays -1.
    QDeadlineTimer deadline(600000);
    while (window && !window->Initialised() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (window && window->Initialised()) {
        figures.ReadyMs = double(clock.nsecsElapsed()) / 1e6;
        figures.PeakKB = PeakKB();
        figures.Listed = GlobalBackupSetsManager() ? GlobalBackupSetsManager()->ProfileCount() : -1;
    }
    if (window)
        window->close();
    // No exec() loop runs here, so processEvents alone would not carry out a deleteLater; the
    // deferred deletes are sent by hand until the window is gone.
    while (window) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const QList<int> counts = zevbench::CountsOf(argc, argv, {0, 1000});
    for (int count : counts) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0)
            return 1;
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFd[0]);
            // An argc of 1 passes on the program name alone, so QApplication does not see the
            // profile counts.
            const TFigures f = Measure(1, argv, count);
            (void)!write(pipeFd[1], &f, sizeof f);
            // Leaves without running the exit handlers and static destructors inherited from the
            // parent.
            _exit(0);
        }
        // The parent must drop its own write end, or the read below would wait forever when the
        // child dies without writing.
        close(pipeFd[1]);
        TFigures f;
        const bool got = read(pipeFd[0], &f, sizeof f) == ssize_t(sizeof f);
        close(pipeFd[0]);
        // Reaps the child before the next fork, so the counts run one after another.
        waitpid(pid, nullptr, 0);
        if (!got || f.ReadyMs < 0) {
            std::printf("%5d profiles: the start did not reach Ready\n", count);
            continue;
        }
        std::printf("%5d profiles (%d listed): Ready after %8.1f ms, peak RSS %7.1f MB (%.1f MB before the start)\n",
                    count, f.Listed, f.ReadyMs, f.PeakKB / 1024.0, f.BaseKB / 1024.0);
    }
    return 0;
}
