#include "process.h"

#include "fileops.h"
#include "winerror.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
// The program's path: as given when it holds a slash, else the first executable of that name
// in PATH. Empty: none.
QByteArray ProgramPath(const QString& program)
{
    const QByteArray name = QFile::encodeName(program);
    if (program.contains(QLatin1Char('/')))
        return name;
    const QByteArray path = qgetenv("PATH").isNull() ? QByteArray("/usr/local/bin:/usr/bin:/bin") : qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + name;
        struct stat st {};
        if (::stat(candidate.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Starts path in a child: standard input /dev/null, output and errors to outFd (-1: ours), no
// other descriptor of ours, default signal handling, and the user's own umask (ours may be
// owner-only for the files we write; the programs we start are the user's). Between fork and
// exec only async-signal-safe calls. Returns 0 or the errno of the failing step.
int SpawnChild(pid_t& pid, const char* path, char** argv, int outFd, const char* cwd, bool ownGroup)
{
    const mode_t mask = UserUmask();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::fork();
    if (pid == 0) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (const int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
            ::sigaction(sig, &dfl, nullptr);
        int err = 0;
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0)
            err = errno;
        if (!err && outFd >= 0 && (::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0))
            err = errno;
        if (!err && cwd && ::chdir(cwd) != 0)
            err = errno;
        if (!err && ownGroup && ::setpgid(0, 0) != 0)
            err = errno;
        if (!err) {
            // Everything from 3 up closes at exec (the report pipe already does).
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::umask(mask);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(path, argv);
            err = errno;
        }
        [[maybe_unused]] const ssize_t n = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n != ssize_t(sizeof err))
        return 0; // the exec closed the pipe: the program runs
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
    return err;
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
    // A program that may be ended (an abort, a limit) gets a group of its own: it ends with
    // whatever it started.
    const bool ownGroup =
        options.newProcessGroup || options.abort || (options.timeoutMs >= 0 && !options.runOnAfterTimeout);
    const QByteArray path = ProgramPath(program);
    const QByteArray cwd = QFile::encodeName(options.workingDir);
    pid_t pid = 0;
    const int rc = path.isEmpty() ? ENOENT
                                  : SpawnChild(pid, path.constData(), argv.data(), options.capture ? pipeFds[1] : -1,
                                               cwd.isEmpty() ? nullptr : cwd.constData(), ownGroup);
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
                // Past its limit: ended with its group, as an abort ends it.
                r.timedOut = true;
                if (!options.runOnAfterTimeout)
                    ::kill(-pid, SIGKILL);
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

bool StartDetachedProgram(const QString& program, const QStringList& arguments)
{
    ProcessOptions options;
    options.wait = false;
    return RunProgram(program, arguments, options).startError == 0;
}

void GiveUserUmask(QProcess& process)
{
    const mode_t mask = UserUmask();
    process.setChildProcessModifier([mask] { ::umask(mask); });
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
