// Starting programs with an argument list, never through a shell; waiting with a time-out or
// an abort flag; capturing the console output; splitting a Windows command line.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>

class QProcess;
#include <sys/types.h>

namespace zevb::platform {

struct ProcessOptions {
    bool wait = true;                        // wait for the end (always when capturing)
    bool capture = false;                    // standard output and error into one pipe
    bool newProcessGroup = false;
    int timeoutMs = -1;                      // of the wait; -1 none. Past it the program's group is killed
    bool runOnAfterTimeout = false;          // past the time-out the program runs on (reaped later)
    const std::atomic<bool>* abort = nullptr; // set: the program's group is killed, the wait ends
    QString workingDir;                      // empty: ours
};

struct ProcessResult {
    int startError = 0;   // Windows error when the program could not be started
    bool finished = false; // it ended while we waited
    bool timedOut = false;
    bool aborted = false;
    int exitCode = -1;    // when finished: the exit status, or 128 + signal
    pid_t pid = 0;
    QByteArray output;    // captured bytes
};

// Runs program (a path, or a name looked up in PATH) with its arguments. Standard input is
// /dev/null. A program not waited for to its end is reaped in the background.
ProcessResult RunProgram(const QString& program, const QStringList& arguments, const ProcessOptions& options);

// Starts program without waiting, as RunProgram does; false when it could not start.
bool StartDetachedProgram(const QString& program, const QStringList& arguments);
// A QProcess of ours starts its program with the user's own umask, as RunProgram does (ours may
// be owner-only for the files we write).
void GiveUserUmask(QProcess& process);

// Splits a command line by the Windows rules: blanks and tabs separate arguments; double quotes
// group; 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give n and a
// literal quote; other backslashes are literal; "" inside quotes is a literal quote. The first
// argument (the program) takes no backslash escapes.
QStringList SplitCommandLine(const QString& commandLine);
// One argument (not the program) written so that SplitCommandLine gives it back whole: always
// between double quotes, a quote as \", backslashes doubled only before a quote or the closing
// quote.
QString QuoteCommandLineArgument(const QString& argument);

// Captured output as lines: LF or CR LF ends a line; trailing empty lines are dropped.
QStringList OutputLines(const QByteArray& output);

} // namespace zevb::platform
