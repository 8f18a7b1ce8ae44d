/*
 * Starts real programs and checks what the launcher reports about them: output, exit code, start
 * error, timeout, abort, and which processes are left. Splitting and quoting of command lines are
 * tested as inverses of each other, exit actions through a fake runner that records each command,
 * and instance messages over a real socket in a temporary runtime folder. Where a test depends on
 * another process it polls with a generous limit, so a slow machine delays it instead of failing
 * it. The umask and the environment are state of the whole test process, not of one test.
 */
#include "exitaction.h"
#include "instance.h"
#include "instancetest.h"
#include "fileops.h"
#include "process.h"
#include "winerror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace process_test {

using namespace zevb::platform;
using zevbtest::ReceiveFrom;

namespace {
// Processes of the group that are not zombies waiting for their reaper.
int LiveMembersOfGroup(pid_t group)
{
    int live = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/stat");
        // A process may end between the listing and this open; its file is gone then and it does
        // not count.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The program name stands in parentheses and may itself hold blanks or ")", so the split
        // starts two characters after the last ")". For "12 (a) b) S 1 7 ..." the fields are "S",
        // "1", "7": state, parent, process group.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z")
            ++live;
    }
    return live;
}
} // namespace

TEST(Process, SplitCommandLineByWindowsRules)
{
    const struct {
        const char* line;
        QStringList args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  \"C:\\Program Files\\x.exe\"  \"a b\"\tc", {"C:\\Program Files\\x.exe", "a b", "c"}},
        {"C:\\dir\\x.exe C:\\a\\b\\", {"C:\\dir\\x.exe", "C:\\a\\b\\"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},       // 3 backslashes + quote: one backslash, a quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},    // 2 backslashes + quote: one backslash, quote ends
        {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\"", {"p", ""}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Process, QuotedArgumentsSplitBackWhole)
{
    // The hard cases are backslashes that end up before a quote, either one in the text or the
    // closing one that quoting adds. The shell and environment characters must pass through
    // unchanged.
    const QStringList texts = {
        "", "plain", "with blank", "tab\there", "\"", "a\"b", "\\\"", "trailing\\", "two\\\\",
        "sub\\profile name.xml", "%PATH% $(HOME) ${x}", "\\\\server\\share\\", "\"\"", "a\\\\\"b\\",
        "dir with \"quote\" and 100% $cash\\", "\u00e9t\u00e9 \u65e5\u672c",
    };
    for (const QString& text : texts) {
        const QString quoted = QuoteCommandLineArgument(text);
        // Even plain text gets quotes; without them the empty text would vanish from the command
        // line.
        EXPECT_TRUE(quoted.startsWith('"') && quoted.endsWith('"')) << quoted.toStdString();
        // Alone, and between other arguments.
        EXPECT_EQ(SplitCommandLine("prog " + quoted), QStringList({"prog", text})) << quoted.toStdString();
        // The argument after it shows that the closing quote really closes: were it escaped by a
        // trailing backslash, " -b" would become part of the text.
        EXPECT_EQ(SplitCommandLine("prog -a " + quoted + " -b"), QStringList({"prog", "-a", text, "-b"}))
            << quoted.toStdString();
    }
    EXPECT_EQ(QuoteCommandLineArgument("a b"), "\"a b\"");
    EXPECT_EQ(QuoteCommandLineArgument("x\\y"), "\"x\\y\"");     // inner backslash stays single
    EXPECT_EQ(QuoteCommandLineArgument("x\\"), "\"x\\\\\"");     // before the closing quote: doubled
}

TEST(Process, CaptureAndExitCode)
{
    ProcessOptions o;
    o.capture = true;
    // No shell reads the arguments: the metacharacters reach the program as they are.
    ProcessResult r = RunProgram("printf", {"%s\\n", "a;b", "$(x)", "", "", ""}, o);
    EXPECT_EQ(r.startError, 0);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    // printf repeats its format for each argument, so five lines come out, the last three empty.
    // OutputLines drops the empty lines at the end.
    EXPECT_EQ(OutputLines(r.output), QStringList({"a;b", "$(x)"}));
    EXPECT_EQ(OutputLines("x\r\ny\r\n\r\n"), QStringList({"x", "y"}));

    // The text goes to stderr only, so finding it in the output shows that both streams are
    // captured together.
    r = RunProgram("/bin/sh", {"-c", "echo err >&2; exit 3"}, o);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(OutputLines(r.output), QStringList({"err"}));

    // A failed start is told by startError, as a Windows error number, for a full path as well as
    // for a bare name that has to be searched for.
    r = RunProgram("/no/such/program", {}, o);
    EXPECT_EQ(r.startError, ERROR_FILE_NOT_FOUND);
    r = RunProgram("no-such-program-zevb", {}, o);
    EXPECT_EQ(r.startError, ERROR_FILE_NOT_FOUND);
    // A file with the execute bit that is no program.
    QTemporaryDir tmp;
    QFile junk(tmp.path() + "/junk");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // These bytes are neither an executable header nor a "#!" line, so the kernel refuses the file
    // although its execute bit is set.
    junk.write(QByteArray(64, '\x01'));
    // Closed before the run: Linux refuses to execute a file that is still open for writing, which
    // would give a different error.
    junk.close();
    junk.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    r = RunProgram(junk.fileName(), {}, o);
    EXPECT_EQ(r.startError, 193);
}

// Our owner-only umask is for the files we write: the programs we start get the user's own.
TEST(Process, ProgramsStartWithTheUsersUmask)
{
    // Set before UseOwnerOnlyFiles, which has to find 027 in place to record it as the user's.
    // umask also returns the old mask, kept for the end of the test.
    const mode_t before = ::umask(027);
    UseOwnerOnlyFiles();
    ASSERT_EQ(UserUmask(), mode_t(027)) << "the first call records the user's umask";
    ProcessOptions o;
    o.capture = true;
    const ProcessResult r = RunProgram("sh", {"-c", "umask"}, o);
    EXPECT_EQ(OutputLines(r.output), QStringList{"0027"});
    QProcess p;
    // This program is started by QProcess directly and not through RunProgram, so it needs the
    // user's umask given to it before the start.
    GiveUserUmask(p);
    p.start("/bin/sh", {"-c", "umask"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.readAllStandardOutput(), "0027\n");
    QTemporaryDir dir;
    // With "sh -c", the first argument after the script is "$0", so the path reaches the shell as
    // data and needs no quoting inside the script.
    ASSERT_TRUE(StartDetachedProgram("/bin/sh", {"-c", "umask > \"$0\"", dir.filePath("mask")}));
    QFile mask(dir.filePath("mask"));
    // A detached program cannot be waited for, so its file is polled for up to 30 seconds. The
    // shell creates the file empty and then writes "0027" and a line break, hence the wait for
    // five bytes.
    for (int i = 0; i < 3000 && mask.size() < 5; ++i)
        QThread::msleep(10);
    ASSERT_TRUE(mask.open(QIODevice::ReadOnly));
    EXPECT_EQ(mask.readAll(), "0027\n");
    ::umask(before);
}

TEST(Process, TimeoutAndAbort)
{
    ProcessOptions o;
    o.timeoutMs = 1000;
    QElapsedTimer t;
    t.start();
    // Past its limit the program is ended with what it started (a hung systemctl and its pager).
    QTemporaryDir limitDir;
    ASSERT_TRUE(limitDir.isValid());
    const QString started = limitDir.filePath("child");
    // The shell notes the pid of its background sleep in the file, then sleeps itself. Both must
    // be ended at the limit, not the shell alone.
    ProcessResult r = RunProgram("/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; sleep 30", started}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.finished);
    EXPECT_LT(t.elapsed(), 10000);
    QElapsedTimer ended;
    ended.start();
    // A zombie still has its /proc entry but no longer runs, so state "Z" counts as ended.
    const auto alive = [](pid_t pid) {
        QFile f(QString("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray stat = f.readAll();
        return stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
    };
    QFile child(started);
    const pid_t childPid = child.open(QIODevice::ReadOnly) ? pid_t(child.readAll().trimmed().toInt()) : 0;
    // A killed process takes a moment to disappear, so the checks below wait for it.
    while ((alive(r.pid) || alive(childPid)) && ended.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(r.pid));
    EXPECT_FALSE(alive(childPid));

    // An abort during a capture ends the program and its children. The abort comes once the
    // program has written its first line (a marker file follows it), however slow its start.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("started");
    // Atomic because the stopper thread sets it while RunProgram is reading it in this one.
    std::atomic<bool> abort{false};
    ProcessOptions c;
    c.capture = true;
    c.abort = &abort;
    QElapsedTimer aborted;
    std::thread stopper([&] {
        QElapsedTimer waited;
        waited.start();
        // The limit lets the abort come even if the marker never appears, so the test cannot hang
        // here.
        while (!QFileInfo::exists(marker) && waited.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        aborted.start();
        abort = true;
    });
    r = RunProgram("/bin/sh", {"-c", "echo started; : > \"$0\"; sleep 30 & sleep 30; echo never", marker}, c);
    // Joined before "aborted" is read, since the other thread starts that timer.
    stopper.join();
    EXPECT_TRUE(r.aborted);
    EXPECT_LT(aborted.elapsed(), 10000);
    // What was written before the abort is kept; "never" would show that the shell went on after
    // its sleep.
    EXPECT_EQ(OutputLines(r.output), QStringList({"started"}));
    QElapsedTimer gone;
    gone.start();
    // The program leads its own process group, so its pid is also the group's number.
    while (LiveMembersOfGroup(r.pid) > 0 && gone.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(LiveMembersOfGroup(r.pid), 0); // the whole group is gone

    // The same options serve the next run, which a flag left set would abort.
    abort = false;
    // A grandchild holding the pipe does not keep the wait going once the program ended.
    t.restart();
    // The background sleep inherits the pipe and holds it open for 60 seconds, while the shell
    // ends right after its echo. Returning in under 30 seconds shows that the wait follows the
    // program and not the end of the pipe.
    r = RunProgram("/bin/sh", {"-c", "sleep 60 & echo done"}, c);
    EXPECT_TRUE(r.finished);
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_EQ(OutputLines(r.output), QStringList({"done"}));
    // The check on r.pid matters: kill with 0 would signal the test's own group.
    if (r.pid > 0)
        ::kill(-r.pid, SIGKILL); // the grandchild, when it is in the program's group
}

TEST(ExitActions, SystemdBackendCommands)
{
    QStringList calls;
    int answer = 0;
    // Stands in for the real commands, so nothing is shut down. Its return value plays the exit
    // code: 0 makes Perform succeed, 1 makes it fail.
    TSystemdExitActions backend([&](const QString& program, const QStringList& args) {
        calls << program + " " + args.join(' ');
        return answer;
    });
    EXPECT_TRUE(backend.Perform(ExitAction::ShutDown));
    EXPECT_TRUE(backend.Perform(ExitAction::Hibernate));
    EXPECT_TRUE(backend.Perform(ExitAction::Suspend));
    qputenv("XDG_SESSION_ID", "c7");
    EXPECT_TRUE(backend.Perform(ExitAction::LogOff));
    qunsetenv("XDG_SESSION_ID");
    EXPECT_FALSE(backend.Perform(ExitAction::LogOff)); // no session to end
    answer = 1;
    EXPECT_FALSE(backend.Perform(ExitAction::ShutDown));
    // Six calls of Perform leave five commands: logging off without a session id fails before
    // anything is run.
    EXPECT_EQ(calls, QStringList({
                         "systemctl --no-ask-password poweroff",
                         "systemctl --no-ask-password --ignore-inhibitors hibernate",
                         "systemctl --no-ask-password --ignore-inhibitors suspend",
                         "loginctl --no-ask-password terminate-session c7",
                         "systemctl --no-ask-password poweroff",
                     }));
}

TEST(Instance, MessagesReachTheListener)
{
    QTemporaryDir tmp;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // A runtime folder of its own keeps the test away from a real instance of the user's.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()));
    const QString channel = "JvAppInstances_WindowClass";
    EXPECT_FALSE(SendToInstance(channel, 1, "nobody listens", 500));

    TInstanceListener listener;
    ASSERT_TRUE(listener.Listen(channel));
    TInstanceListener second;
    EXPECT_FALSE(second.Listen(channel)); // one instance per channel

    bool sent = false;
    auto got = ReceiveFrom(listener, [&] { return SendToInstance(channel, 1, "a.xml\r\n-b\r\n", 5000); }, sent);
    EXPECT_TRUE(sent);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].first, 1u);
    // The payload arrives byte for byte, line breaks included.
    EXPECT_EQ(got[0].second, QByteArray("a.xml\r\n-b\r\n"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(tmp.path() + "/zevb").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A peer of another user is refused.
    QProcess other;
    // The folders and the socket are opened to everyone below, so file permissions cannot stop the
    // other user and the refusal has to come from the listener.
    const QString socket = InstanceSocketPath(channel);
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
    ::chmod(QFile::encodeName(tmp.path() + "/zevb").constData(), 0755);
    ::chmod(QFile::encodeName(socket).constData(), 0777);
    other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                            "import socket,sys\n"
                            "s=socket.socket(socket.AF_UNIX)\n"
                            "s.connect(sys.argv[1])\n"
                            "s.settimeout(5)\n"
                            "try:\n"
                            "  s.sendall(b'\\x01\\0\\0\\0\\x02\\0\\0\\0hi')\n"
                            "  print('ack' if s.recv(1) else 'refused')\n"
                            "except (ConnectionResetError, BrokenPipeError):\n"
                            "  print('refused')",
                            socket});
    got.clear();
    QObject::connect(&listener, &TInstanceListener::MessageReceived,
                     [&](uint32_t kind, const QByteArray& data) { got.append({kind, data}); });
    QElapsedTimer t;
    t.start();
    // The listener is served by this thread, so its pending work and short waits for the client
    // take turns; one long wait would leave the client without an answer.
    while (other.state() != QProcess::NotRunning && t.elapsed() < 10000) {
        listener.ProcessPending();
        other.waitForFinished(20);
    }
    const QByteArray answer = other.readAllStandardOutput().trimmed();
    // Only root can start the client as another user, so the outcome is checked only then.
    if (getuid() == 0) {
        EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().constData();
        EXPECT_EQ(answer, QByteArray("refused"));
        EXPECT_TRUE(got.isEmpty());
    }
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

} // namespace process_test
