// Shared scaffolding of the benches: a measured run in a process of its own (so its peak RSS is
// its own), a peer command run quietly in such a process, and an event loop that serves a job.
#pragma once

#include "jobs/jobstarter.h"

#include <QCoreApplication>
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

} // namespace zevbench
