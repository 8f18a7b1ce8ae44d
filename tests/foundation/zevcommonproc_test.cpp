/*
 * Runs the command, process, shell, exit-action, folder and environment functions against real
 * child programs, scratch folders and changed environment variables. Started programs may run
 * beside the test, so results that arrive later are awaited by polling a file with a time limit.
 * Shell scripts placed first in PATH stand in for the desktop opener and record what they were
 * given. Environment variables, the exit backend and the message box handler are shared by the
 * whole process, so a test that changes one puts back a usable value before the next test runs.
 */
#include "zevcommonproc.h"
#include "zevcommon.h"

#include "platform/exitaction.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "../platform/instancetest.h"
#include "../platform/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>

namespace zevcommonproc_test {

using namespace zvbdefs;
namespace pf = zevb::platform;
using zevbtest::ReadFile;
using zevbtest::WriteFile;

namespace {
// Puts a folder first in PATH for one test.
struct PathPrepend {
    // Initialised before the constructor body changes PATH, so the destructor can put the former
    // value back.
    QByteArray old = qgetenv("PATH");
    // Program lookup takes the first match, so a script in this folder hides an installed program
    // of the same name.
    explicit PathPrepend(const QString& folder) { qputenv("PATH", QFile::encodeName(folder) + ":" + old); }
    ~PathPrepend() { qputenv("PATH", old); }
};

// Both the interpreter line and the 0755 mode are needed for the file to be started as a program.
void WriteScript(const QString& path, const QByteArray& body)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

// Polls every 10 ms for up to 60 seconds. The last check after the loop still counts a file that
// appeared during the final sleep.
bool WaitForFile(const QString& path)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path) && t.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return QFile::exists(path);
}

// Waits until the file holds the expected bytes (a program started beside the test writes it).
QByteArray WaitForContent(const QString& path, const QByteArray& expected)
{
    QElapsedTimer t;
    t.start();
    QByteArray data;
    // Existence alone is not enough here: the shell creates the target of a redirection before
    // printf fills it, so an early read can be empty. On a timeout the last bytes read are
    // returned and show up in the failed comparison.
    while ((data = ReadFile(path)) != expected && t.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return data;
}
} // namespace

TEST(CommonProc, RunAndCapture)
{
    // The preset entry shows that a capture replaces the list instead of adding to it.
    QStringList out{"stale"};
    EXPECT_EQ(RunCommandCapture("printf \"a\\nb\\n\\n\\n\\n\"", &out), 0);
    // The output is a, b and then three blank lines; the blank lines at the end are dropped.
    EXPECT_EQ(out, QStringList({"a", "b"}));
    // The program in Windows form is mapped; its arguments reach it without a shell.
    EXPECT_EQ(RunCommandCapture("C:\\bin\\echo \"x y\" $HOME;ls", &out), 0);
    // A shell would have expanded $HOME and run ls. Here the quotes only join "x y" into one
    // argument, and the rest arrives literally.
    EXPECT_EQ(out, QStringList({"x y $HOME;ls"}));
    EXPECT_EQ(RunCommand("no-such-program-zevb --x", true), 2);
    // A program that cannot be started gives 2 even when the caller does not wait for it.
    EXPECT_EQ(RunCommand("C:\\no\\such\\program", false), 2);
    EXPECT_EQ(RunCommand("", true), 2);
    EXPECT_EQ(RunCommand("true", true), 0);

    QTemporaryDir tmp;
    const QString flag = tmp.path() + "/started";
    // Without waiting, 0 only says that the program was started, so its effect has to be polled
    // for.
    EXPECT_EQ(RunCommand("touch " + flag, false), 0);
    EXPECT_TRUE(WaitForFile(flag));
}

TEST(CommonProc, CaptureCanBeAborted)
{
    // The abort comes once the program has written its line, however slowly it starts.
    QTemporaryDir tmp;
    const QString flag = tmp.path() + "/begun";
    std::atomic<bool> abort{false};
    // The capture blocks this thread, so the flag must be set from another one.
    std::thread stopper([&] {
        WaitForFile(flag);
        abort = true;
    });
    QElapsedTimer t;
    t.start();
    QStringList out;
    // The echo comes before the touch, so the line is already written when the stopper sees the
    // file and aborts.
    const int rc = RunCommandCapture("/bin/sh -c \"echo begun; touch '" + flag + "'; sleep 30\"", &out, &abort);
    stopper.join();
    EXPECT_EQ(rc, 995);
    // The script sleeps for 30 seconds, so staying under 20 shows that the abort ended the call
    // and not the script's own end.
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(out, QStringList({"begun"}));
}

TEST(CommonProc, ExecuteAndWait)
{
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(ExecuteAndWait("sleep 0.3", true, 0));
    // The lower bound proves that the call really waited for the program.
    EXPECT_GE(t.elapsed(), 300);

    // Not waiting, and waiting 100 ms, return long before the program ends.
    t.restart();
    EXPECT_TRUE(ExecuteAndWait("sleep 10", false, 0));
    EXPECT_LT(t.elapsed(), 5000);

    t.restart();
    EXPECT_TRUE(ExecuteAndWait("sleep 10", true, 100)); // ended in time or not
    EXPECT_LT(t.elapsed(), 5000);

    EXPECT_FALSE(ExecuteAndWait("no-such-program-zevb", true, 0));
}

TEST(CommonProc, ProcessesAndModule)
{
    // The test program looks for itself, as it is certain to be running.
    const QString self = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(self).fileName();
    EXPECT_TRUE(IsProcessRunning(name, false));
    // This needs at least one lower-case letter in the test program's name; otherwise both names
    // would be equal.
    EXPECT_FALSE(IsProcessRunning(name.toUpper(), false)); // names compare exactly
    EXPECT_TRUE(IsProcessRunning(pf::WindowsPath(self), true));
    // With true the full path in Windows form is compared, so the bare file name no longer
    // matches.
    EXPECT_FALSE(IsProcessRunning(name, true));
    EXPECT_FALSE(IsProcessRunning("no-such-program-zevb", false));
    EXPECT_EQ(ModuleFileName(), pf::WindowsPath(self));
    EXPECT_FALSE(CloseProcessOfWindow(0, 20, true));
    EXPECT_FALSE(ShowFileProperties("C:\\tmp"));
}

TEST(CommonProc, SendToRunningInstance)
{
    QTemporaryDir tmp;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // An empty runtime folder keeps an instance already running on the computer from answering, so
    // the first send must fail.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()));
    const QStringList params{"C:\\profiles\\daily.xml", "-b", "-f"};
    EXPECT_FALSE(SendToRunningInstance("JvAppInstances_WindowClass", &params));

    pf::TInstanceListener listener;
    ASSERT_TRUE(listener.Listen("JvAppInstances_WindowClass"));
    bool sent = false;
    // The send runs as a callback while the listener is being served; its own result comes back
    // through the last argument.
    const auto got = zevbtest::ReceiveFrom(listener, [&] { return SendToRunningInstance("JvAppInstances_WindowClass", &params); }, sent);
    // Restored ahead of the ASSERT_EQ below, which leaves the test at once when it fails.
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    EXPECT_TRUE(sent);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].first, 1u);
    // Each parameter is closed by CR LF, the last one too, so three parameters give three line
    // ends.
    EXPECT_EQ(QString::fromUtf8(got[0].second), QString("C:\\profiles\\daily.xml\r\n-b\r\n-f\r\n"));
}

TEST(CommonProc, ExitActionsGoToTheBackEnd)
{
    // Takes the place of the real backend, so the computer is not shut down or logged off by the
    // test; it notes each action and gives a preset answer.
    struct Recorder : pf::IExitActionBackend {
        QList<pf::ExitAction> seen;
        bool answer = true;
        bool Perform(pf::ExitAction a) override
        {
            seen << a;
            return answer;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    const auto previous = pf::ExitActionBackend();
    pf::SetExitActionBackend(recorder);
    EXPECT_TRUE(PerformExitAction(exitNone));
    EXPECT_TRUE(PerformExitAction(exitApplication));
    // Neither of the two actions above concerns the computer: they succeed without a call to the
    // backend.
    EXPECT_TRUE(recorder->seen.isEmpty());
    EXPECT_TRUE(PerformExitAction(exitShutDown));
    EXPECT_TRUE(PerformExitAction(exitHibernate));
    EXPECT_TRUE(PerformExitAction(exitStandby));
    recorder->answer = false;
    // The refusal of the backend reaches the caller, yet the action was still passed on and is the
    // fourth entry in the list below.
    EXPECT_FALSE(PerformExitAction(exitLogoff));
    pf::SetExitActionBackend(previous);
    EXPECT_EQ(recorder->seen, QList<pf::ExitAction>({pf::ExitAction::ShutDown, pf::ExitAction::Hibernate,
                                                     pf::ExitAction::Suspend, pf::ExitAction::LogOff}));
}

TEST(CommonProc, ShellOpensThroughTheDesktopOpener)
{
    QTemporaryDir tmp;
    const QString log = tmp.path() + "/opened";
    // Writes one line per argument, so an address split in two or an added argument would change
    // the log.
    WriteScript(tmp.path() + "/xdg-open", "printf '%s\\n' \"$@\" > '" + QFile::encodeName(log) + "'\n");
    PathPrepend path(tmp.path());
    EXPECT_FALSE(OpenURL(""));

    // The "&" would end the command in a shell; finding the address whole in the log shows that it
    // travels as one argument.
    EXPECT_TRUE(OpenURL("https://example.invalid/a?b=1&c=2"));
    EXPECT_EQ(WaitForContent(log, "https://example.invalid/a?b=1&c=2\n"), "https://example.invalid/a?b=1&c=2\n");
    QFile::remove(log);

    // A document in Windows form is handed over as its POSIX path.
    WriteFile(tmp.path() + "/doc.txt", "");
    EXPECT_TRUE(OpenURL(pf::WindowsPath(tmp.path() + "/doc.txt")));
    const QByteArray docLine = QFile::encodeName(tmp.path() + "/doc.txt") + "\n";
    EXPECT_EQ(WaitForContent(log, docLine), docLine);

    // A program runs itself with its parameters, in the given folder.
    const QString out = tmp.path() + "/ran";
    // printf repeats its format for each argument, so the folder and the parameters come out as
    // "folder|a b|c|".
    WriteScript(tmp.path() + "/tool", "printf '%s|' \"$PWD\" \"$@\" > '" + QFile::encodeName(out) + "'\n");
    QDir().mkdir(tmp.path() + "/work");
    // As with the Windows call, a value above 32 means success.
    EXPECT_GT(ShellExecuteWide("open", pf::WindowsPath(tmp.path() + "/tool"), "\"a b\" c", pf::WindowsPath(tmp.path() + "/work")), 32);
    const QByteArray ran = QFile::encodeName(tmp.path() + "/work") + "|a b|c|";
    EXPECT_EQ(WaitForContent(out, ran), ran);
    // The same document that opens fine has no "print" action: 31 lies below the success limit.
    EXPECT_EQ(ShellExecuteWide("print", pf::WindowsPath(tmp.path() + "/doc.txt"), "", ""), 31);
}

// A document that no program of the desktop opens (xdg-open gives up with 3 or 4) is told to the
// user with its POSIX path; one that opens says nothing.
TEST(CommonProc, ShellTellsWhenNoProgramOpensTheDocument)
{
    QTemporaryDir tmp;
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList shown;
    box->SetSink([&](const QString&, const QString& text, int, int) { shown << text; });
    SetMessageBoxHandler(box);
    PathPrepend path(tmp.path());
    WriteFile(tmp.path() + "/job log.txt", "");
    const QString doc = tmp.path() + "/job log.txt";
    // 0 is the opener's success; 3 and 4 must each lead to a message.
    for (const int code : {0, 3, 4}) {
        SCOPED_TRACE(code);
        shown.clear();
        // A file of its own for each code, so that one left by the previous round cannot end the
        // wait early.
        const QString done = tmp.path() + "/done" + QString::number(code);
        WriteScript(tmp.path() + "/xdg-open", "touch '" + QFile::encodeName(done) + "'; exit " + QByteArray::number(code) + "\n");
        // The start counts as successful for all three codes, because the opener's exit code is
        // known only later; a failure is told through the message box instead.
        EXPECT_GT(ShellExecuteWide("open", pf::WindowsPath(doc), "", ""), 32);
        QElapsedTimer t;
        t.start();
        // Events are processed while waiting, so that work queued for this thread can run. For 0
        // the script's file is enough; for 3 and 4 the message must have come as well.
        while ((!QFile::exists(done) || (code != 0 && shown.isEmpty())) && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The script makes its file before it exits, so this extra time gives an unwanted message
        // for code 0 the chance to appear.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (code == 0)
            EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
        else
            EXPECT_EQ(shown, QStringList{"Cannot open " + doc + "\r\nNo program on this computer is set up to open it."});
    }
    // The sink above refers to the local list, so the handler must be replaced before that list
    // goes away.
    SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
}

// Windows scripts and shortcuts count as runnable whatever their content looks like; documents
// do not.
TEST(CommonProc, WindowsScriptsAndShortcutsAreRunnableFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The extension decides, in either case of letters: batch text in notes.txt is not runnable,
    // while plain words in old.pif are. Only the last extension counts, so batch.bat.txt is a
    // document. The link bytes carry an explicit length because they contain zeros, at which a
    // plain literal would end.
    const struct {
        const char* name;
        QByteArray content;
        bool runnable;
    } cases[] = {
        {"setup.bat", "@echo off\r\ndel /q *\r\n", true},
        {"SETUP.CMD", "@echo off\r\n", true},
        {"run.ps1", "Remove-Item -Recurse C:\\\r\n", true},
        {"page.hta", "<html><script>x()</script></html>", true},
        {"link.lnk", QByteArray("L\0\0\0\x01\x14\x02\0", 8), true},
        {"old.pif", "plain words", true},
        {"saver.Scr", "plain words", true},
        {"mail.vbs", "MsgBox \"hi\"\r\n", true},
        {"keys.reg", "Windows Registry Editor Version 5.00\r\n", true},
        {"enc.jse", "#@~^AAAA==", true},
        {"job.wsf", "<job><script language=\"VBScript\">x</script></job>", true},
        {"notes.txt", "@echo off\r\n", false},
        {"batch.bat.txt", "plain words", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        WriteFile(path, c.content);
        EXPECT_EQ(IsRunnableFile(path), c.runnable);
    }
}

TEST(CommonProc, FoldersAndEnvironment)
{
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROFILE), pf::WindowsPath(QDir::homePath()));
    EXPECT_EQ(GetMyDocumentsPath(), pf::WindowsPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    // An unknown folder number gives an empty text.
    EXPECT_EQ(GetSpecialFolderPath(0x7777), QString());

    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // Asked for while TMPDIR still points to the scratch folder, then checked after the variable
    // is put back.
    const QString temp = GetTempDirectory();
    qputenv("TMPDIR", oldTmp);
    EXPECT_TRUE(temp.endsWith('\\'));
    // Each user gets a folder of their own: user id 1000 gives "/zevb-1000/" under the temporary
    // folder.
    EXPECT_EQ(pf::NativePath(temp), tmp.path() + QString("/zevb-%1/").arg(getuid()));
    struct stat st;
    // The scratch folder was new, so the call itself must have created the subfolder, with rights
    // for its owner only.
    ASSERT_EQ(::stat(QFile::encodeName(pf::NativePath(temp)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    qputenv("ZEVB_T_VALUE", "/opt/zevb");
    qputenv("ZEVB_T_EMPTY", "");
    // Once a "%" is present, blanks at the end are cut, as the "\bin" case shows. In "100% of
    // %ZEVB_T_VALUE%" the first "%" starts no known name and stays, and the later pair is still
    // found. Unknown names are left as written.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text  ", "plain text  "},             // no "%": unchanged, blanks kept
        {"%ZEVB_T_VALUE%\\bin  ", "/opt/zevb\\bin"},
        {"%zevb_t_value%", "/opt/zevb"},              // names have no case
        {"%ZEVB_T_UNDEFINED%\\x", "%ZEVB_T_UNDEFINED%\\x"},
        {"100% of %ZEVB_T_VALUE%", "100% of /opt/zevb"},
        {"50%", "50%"},
        {"%ZEVB_T_EMPTY%", "%ZEVB_T_EMPTY%"},         // an empty expansion gives the text back
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvVars(c.in), QString(c.out)) << c.in;
    qunsetenv("ZEVB_T_VALUE");
    qunsetenv("ZEVB_T_EMPTY");
}

TEST(CommonProc, SystemInformation)
{
    // The NT family is reported as present, while the questions about Windows 2000 and 64-bit
    // Windows are answered with no.
    EXPECT_TRUE(IsWindowsNT());
    EXPECT_FALSE(IsWindows2000());
    EXPECT_FALSE(IsWindows64());
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    const QString text = GetWindowsVersionText();
    // Only the end of the text is fixed, to the system name and release from uname.
    EXPECT_TRUE(text.endsWith(QString(u.sysname) + " " + u.release)) << text.toStdString();
    EXPECT_FALSE(text.contains("64-bit"));
}

} // namespace zevcommonproc_test
