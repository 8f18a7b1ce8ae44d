#pragma once
// A signal to a child program started by a test. A child that has already ended has process id
// 0, and kill(0, ...) would signal the whole process group (the test runner included): refuse.

#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

inline bool SignalChild(const QProcess& child, int signal)
{
    const qint64 pid = child.processId();
    if (pid <= 0) {
        ADD_FAILURE() << "the child program has already ended";
        return false;
    }
    return ::kill(pid_t(pid), signal) == 0;
}
