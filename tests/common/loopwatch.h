// How long the GUI thread's event loop stands still, measured so that a busy machine cannot fail a
// test: a timer notes, at every turn, the thread's own processor time (what the thread spent, not
// how long it waited for a processor) and the wall time. A check that the window computes nothing
// long on its thread bounds the processor time; a check that it never waits on a peer bounds the
// wall time far above any scheduling delay and far below the peer's time-out. What the test itself
// does on the thread (screenshots, clicks, checks) is left out with Exclude().
#pragma once
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <time.h>

inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class TZEVLoopWatch {
public:
    // OnTick runs at each turn, outside the measure.
    explicit TZEVLoopWatch(int intervalMs = 20, std::function<void()> onTick = {}) : FOnTick(std::move(onTick))
    {
        FClock.start();
        FTimer.setInterval(intervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            Note();
            ++FTicks;
            if (FOnTick)
                FOnTick();
            Restart();
        });
        Restart();
        FTimer.start();
    }
    void Stop()
    {
        if (FTimer.isActive()) {
            Note();
            FTimer.stop();
        }
    }
    // The longest stretch without a turn so far, the current one included.
    double LongestCpuMs()
    {
        if (FTimer.isActive())
            Note();
        return FLongestCpu;
    }
    qint64 LongestWallMs()
    {
        if (FTimer.isActive())
            Note();
        return FLongestWall;
    }
    int Ticks() const { return FTicks; }
    // Runs the test's own work on the GUI thread without counting it.
    template <class F>
    void Exclude(F&& work)
    {
        Note();
        work();
        Restart();
    }

private:
    void Note()
    {
        const double cpu = ThreadCpuMs();
        const qint64 wall = FClock.elapsed();
        FLongestCpu = std::max(FLongestCpu, cpu - FLastCpu);
        FLongestWall = std::max(FLongestWall, wall - FLastWall);
        FLastCpu = cpu;
        FLastWall = wall;
    }
    void Restart()
    {
        FLastCpu = ThreadCpuMs();
        FLastWall = FClock.elapsed();
    }
    std::function<void()> FOnTick;
    QElapsedTimer FClock;
    QTimer FTimer;
    double FLastCpu = 0, FLongestCpu = 0;
    qint64 FLastWall = 0, FLongestWall = 0;
    int FTicks = 0;
};
