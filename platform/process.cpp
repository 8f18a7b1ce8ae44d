#include "process.h"

#include "winerror.h"

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zevb::platform {

namespace {
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// A child we no longer wait for is reaped by a thread of its own, so it leaves no zombie.
void ReapLater(pid_t pid)
{
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void ReadAvailable(int fd, QByteArray& out, bool& eof)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n == 0)
            eof = true;
        else if (errno == EINTR)
            continue;
        return; // EAGAIN: nothing more now
    }
}
} // namespace

ProcessResult RunProgram(const QString& program, const QStringList& arguments, const ProcessOptions& options)
{
    ProcessResult r;
    if (program.isEmpty()) {
        r.startError = ERROR_FILE_NOT_FOUND;
        return r;
    }
    std::vector<QByteArray> store;
    store.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : store)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (options.capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        r.startError = WinErrorFromErrno(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture) {
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
    }
    const QByteArray cwd = QFile::encodeName(options.workingDir);
    if (!cwd.isEmpty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.constData());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own lets an abort reach the program's children too.
    const bool ownGroup = options.newProcessGroup || options.abort;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    const int rc = program.contains(QLatin1Char('/'))
        ? ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ)
        : ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (options.capture)
        ::close(pipeFds[1]);
    if (rc != 0) {
        if (options.capture)
            ::close(pipeFds[0]);
        r.startError = WinErrorFromErrno(rc);
        return r;
    }
    r.pid = pid;
    if (!options.wait && !options.capture) {
        ReapLater(pid);
        return r;
    }

    const int readFd = options.capture ? pipeFds[0] : -1;
    if (readFd >= 0)
        ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);
    bool eof = readFd < 0;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.finished = true;
            r.exitCode = ExitCodeOf(status);
            break;
        }
        if (w < 0 && errno != EINTR) {
            r.finished = true; // reaped elsewhere: no status to give
            break;
        }
        if (options.abort && options.abort->load()) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            r.aborted = true;
            break;
        }
        int wait = 10;
        if (options.timeoutMs >= 0) {
            const qint64 left = options.timeoutMs - (QDateTime::currentMSecsSinceEpoch() - start);
            if (left <= 0) {
                r.timedOut = true;
                ReapLater(pid);
                break;
            }
            wait = int(qMin<qint64>(wait, left));
        }
        if (!eof) {
            struct pollfd p = {readFd, POLLIN, 0};
            if (::poll(&p, 1, wait) > 0)
                ReadAvailable(readFd, r.output, eof);
        } else {
            ::usleep(useconds_t(wait) * 1000);
        }
    }
    if (readFd >= 0) {
        // What the program wrote before it ended; a grandchild holding the pipe is not awaited.
        if (!eof)
            ReadAvailable(readFd, r.output, eof);
        ::close(readFd);
    }
    return r;
}

QString QuoteCommandLineArgument(const QString& argument)
{
    QString quoted(QLatin1Char('"'));
    qsizetype slashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        const bool quote = c == QLatin1Char('"');
        quoted += QString(quote ? slashes * 2 + 1 : slashes, QLatin1Char('\\')) + c;
        slashes = 0;
    }
    quoted += QString(slashes * 2, QLatin1Char('\\'));
    return quoted + QLatin1Char('"');
}

QStringList SplitCommandLine(const QString& commandLine)
{
    QStringList args;
    const QString& s = commandLine;
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (i < n && isBlank(s[i]))
        ++i;
    if (i >= n)
        return args;
    // The program: up to the closing quote, or up to a blank, without escapes.
    QString prog;
    if (s[i] == QLatin1Char('"')) {
        ++i;
        while (i < n && s[i] != QLatin1Char('"'))
            prog += s[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !isBlank(s[i]))
            prog += s[i++];
    }
    args << prog;
    for (;;) {
        while (i < n && isBlank(s[i]))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(s[i]))) {
            if (s[i] == QLatin1Char('\\')) {
                qsizetype slashes = 0;
                while (i < n && s[i] == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && s[i] == QLatin1Char('"')) {
                    arg += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(slashes, QLatin1Char('\\'));
                }
            } else if (s[i] == QLatin1Char('"')) {
                if (quoted && i + 1 < n && s[i + 1] == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        args << arg;
    }
    return args;
}

QStringList OutputLines(const QByteArray& output)
{
    QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace zevb::platform
