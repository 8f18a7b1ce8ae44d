// How long the GUI thread's event loop stands still, measured so that a busy machine cannot fail a
// test: a timer notes, at every turn, the thread's own processor time (what the thread spent, not
// how long it waited for a processor) and the wall time. A check that the window computes nothing
// long on its thread bounds the processor time in units of a reference work timed on the same
// thread when the watch starts and stops, and beside its longest stretch: on a virtual machine a busy host inflates the processor
// time of everything the thread does, the reference as much as the window's work. A check that it
// never waits on a peer bounds the wall time far above any scheduling delay and far below the
// peer's time-out. What the test itself does on the thread (screenshots, clicks, checks) is left
// out with Exclude(). A check that the window never blocks (on a peer, a socket, a child) bounds
// the thread's own waits: the wall time between two turns less what the thread ran and what it
// waited for a processor (the kernel's schedstat), which a busy machine does not lengthen. With
// ZEVB_LOOPWATCH_REPORT set in the environment every checked figure is written to standard error,
// under the test's name and the case a table names (LoopWatchCase).
#pragma once
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <time.h>

// The thread's time on a processor and waiting for one, in ms, from /proc/thread-self/schedstat;
// false where the kernel does not keep it.
inline bool ThreadScheduleMs(double& running, double& queued)
{
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return false;
    unsigned long long run = 0, wait = 0;
    const bool ok = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
    std::fclose(f);
    running = double(run) / 1e6;
    queued = double(wait) / 1e6;
    return ok;
}

inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The processor time this thread spends now on a fixed work of the kind a window does (names
// made, sorted and hashed), in ms: the median of five runs (5-15 ms).
inline double ReferenceWorkCpuMs()
{
    std::array<double, 5> runs{};
    for (double& run : runs) {
        const double start = ThreadCpuMs();
        QStringList names;
        names.reserve(10000);
        for (int i = 0; i < 10000; ++i)
            names << QStringLiteral("folder/f%1.txt").arg((i * 7919) % 10000, 6, 10, QLatin1Char('0'));
        std::sort(names.begin(), names.end());
        QHash<QString, int> index;
        for (int i = 0; i < names.size(); ++i)
            index.insert(names[i], i);
        volatile qsizetype sink = index.size();
        (void)sink;
        run = ThreadCpuMs() - start;
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// The case of a table the next checked figures belong to, for the report.
inline std::string& LoopWatchCase()
{
    static std::string name;
    return name;
}

// Passes when `longestMs` of the thread's processor time is no more than `references` runs of a
// reference work that took `referenceMs`.
inline ::testing::AssertionResult CpuWithinReferences(double longestMs, double referenceMs, double references)
{
    const double units = longestMs / std::max(referenceMs, 0.01);
    if (std::getenv("ZEVB_LOOPWATCH_REPORT")) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "loop watch: %s.%s%s%s: %.1f of %.0f references (%.1f ms, reference %.2f ms)\n",
                     test ? test->test_suite_name() : "", test ? test->name() : "",
                     LoopWatchCase().empty() ? "" : " / ", LoopWatchCase().c_str(), units, references, longestMs,
                     referenceMs);
    }
    auto result = units <= references ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    return result << "the GUI thread spent " << longestMs << " ms of processor time without serving events: "
                  << units << " times the reference work (" << referenceMs << " ms), bound " << references;
}

class TZEVLoopWatch {
public:
    // OnTick runs at each turn, outside the measure.
    explicit TZEVLoopWatch(int intervalMs = 20, std::function<void()> onTick = {}) : FOnTick(std::move(onTick))
    {
        FReferenceMs = ReferenceWorkCpuMs();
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
            FReferenceMs = std::max(FReferenceMs, ReferenceWorkCpuMs());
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
    // The longest wait of the thread's own between two turns (neither running nor waiting for a
    // processor), the current stretch included; where the kernel keeps no schedstat, the wall
    // time less the processor time.
    double LongestOwnWaitMs()
    {
        if (FTimer.isActive())
            Note();
        return FLongestWait;
    }
    int Ticks() const { return FTicks; }
    // The reference work's processor time, the slower of its runs at the start and the stop.
    double ReferenceMs() const { return FReferenceMs; }
    // Stops the watch; passes when the longest stretch without a turn took no more processor
    // time than `references` runs of the reference work.
    ::testing::AssertionResult ServedWithin(double references)
    {
        Stop();
        return CpuWithinReferences(LongestCpuMs(), FReferenceMs, references);
    }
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
        double running = cpu, queued = 0;
        if (!ThreadScheduleMs(running, queued))
            running = cpu;
        const bool longer = cpu - FLastCpu > FLongestCpu;
        FLongestCpu = std::max(FLongestCpu, cpu - FLastCpu);
        FLongestWall = std::max(FLongestWall, wall - FLastWall);
        FLongestWait = std::max(FLongestWait, double(wall - FLastWall) - (running - FLastRunning) - (queued - FLastQueued));
        FLastCpu = cpu;
        FLastWall = wall;
        FLastRunning = running;
        FLastQueued = queued;
        // A stretch long against the reference is weighed against the reference timed beside it
        // too: a moment the host takes the processor away (a busy hypervisor, page reclaim
        // charged to the thread) inflates both alike, and a start and a stop timed before and
        // after it cannot see it. The reference's own time is left out of the next stretch.
        if (longer && FLongestCpu > 5 * FReferenceMs) {
            FReferenceMs = std::max(FReferenceMs, ReferenceWorkCpuMs());
            Restart();
        }
    }
    void Restart()
    {
        FLastCpu = ThreadCpuMs();
        FLastWall = FClock.elapsed();
        FLastRunning = FLastCpu;
        FLastQueued = 0;
        ThreadScheduleMs(FLastRunning, FLastQueued);
    }
    std::function<void()> FOnTick;
    QElapsedTimer FClock;
    QTimer FTimer;
    double FLastCpu = 0, FLongestCpu = 0, FReferenceMs = 0;
    double FLastRunning = 0, FLastQueued = 0, FLongestWait = 0;
    qint64 FLastWall = 0, FLongestWall = 0;
    int FTicks = 0;
};
