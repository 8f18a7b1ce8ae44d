/*
 * Starts other programs, looks for running ones, opens files and addresses through the desktop,
 * and answers questions about folders, environment variables and the system, taking Windows-form
 * command lines and paths on a system that has /proc and xdg-open. Command lines go through one
 * route: they are split, the program part becomes a POSIX path, and the platform layer runs it
 * with the options RunProcess or ExecuteAndWait chose. ShellExecuteWide runs executable files
 * itself and leaves other targets to xdg-open; on the main thread OpenWithDesktop does that and
 * reports failures later in a message box. No changing state is kept between calls.
 */
#include "zevcommonproc.h"
#include "desktopopen.h"
#include "zevcommon.h"

#include "platform/exitaction.h"
#include "platform/fileops.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/winerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QThread>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {
// The program of a split command line as a POSIX path (or a bare name for the PATH search).
QString ProgramPath(const QString& program)
{
    // Two leading backslashes or a letter and a colon are enough, so "C:tool" counts as Windows
    // form too; ShellExecuteWide is stricter and also wants the backslash after the colon.
    const bool windowsForm = program.startsWith(QLatin1String("\\\\"))
        || (program.size() >= 2 && program.at(1) == QLatin1Char(':') && program.at(0).isLetter());
    if (windowsForm)
        return pf::NativePath(program);
    // A relative program such as "bin\tool" becomes "bin/tool"; a bare name has nothing to replace
    // and stays fit for the PATH search.
    QString p = program;
    return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Failures found before the start are put in startError, the field the platform layer fills as
// well, so callers have one place to check.
pf::ProcessResult RunCommandLine(const QString& commandLine, const pf::ProcessOptions& options)
{
    QStringList args = pf::SplitCommandLine(commandLine);
    if (args.isEmpty() || args.first().isEmpty()) {
        pf::ProcessResult r;
        r.startError = pf::ERROR_FILE_NOT_FOUND;
        return r;
    }
    // Taking the program out of the list leaves exactly its arguments for RunProgram.
    const QString program = ProgramPath(args.takeFirst());
    if (program.isEmpty()) {
        pf::ProcessResult r;
        r.startError = pf::ERROR_PATH_NOT_FOUND;
        return r;
    }
    return pf::RunProgram(program, args, options);
}

bool IsExecutableFile(const QString& posixPath)
{
    // stat follows links, so a link to a program counts. The regular-file test is needed because
    // folders usually carry the execute bit as well.
    struct stat st;
    const QByteArray raw = QFile::encodeName(posixPath);
    return ::stat(raw.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(raw.constData(), X_OK) == 0;
}

// An empty path stays empty, so a path that could not be mapped does not turn into a lone "\" that
// looks like a root.
QString WithTrailingBackslash(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}
} // namespace

// ---- processes -----------------------------------------------------------------------------

int RunProcess(const QString& commandLine, bool wait, QStringList* output, const std::atomic<bool>* abort)
{
    pf::ProcessOptions options;
    options.capture = output != nullptr;
    // Asking for output forces the wait, whatever the caller passed, because the lines are read
    // from the finished result.
    options.wait = wait || output;
    options.abort = abort;
    const pf::ProcessResult r = RunCommandLine(commandLine, options);
    if (output) {
        // The caller's list is replaced even when the program could not be started, so lines from
        // an earlier run never remain in it.
        output->clear();
        *output = pf::OutputLines(r.output);
    }
    // A start error comes before an abort. The program's own exit code is not returned: 0 says
    // that it started and, when waited for, was not aborted.
    if (r.startError)
        return r.startError;
    return r.aborted ? int(pf::ERROR_OPERATION_ABORTED) : 0;
}

int RunCommand(const QString& commandLine, bool wait)
{
    return RunProcess(commandLine, wait, nullptr);
}

// Waits even when output is null; then nothing is captured.
int RunCommandCapture(const QString& commandLine, QStringList* output, const std::atomic<bool>* abort)
{
    return RunProcess(commandLine, true, output, abort);
}

bool ExecuteAndWait(const QString& commandLine, bool wait, uint32_t timeoutMs)
{
    // Time-outs above INT32_MAX are capped, since the cast to int could turn them negative:
    // 0xFFFFFFFF becomes 2147483647 ms, nearly 25 days. 0 is passed on as -1.
    pf::ProcessOptions options;
    options.wait = wait;
    options.newProcessGroup = true;
    // Waited for up to the time-out; the program runs on after it.
    options.timeoutMs = timeoutMs == 0 ? -1 : int(qMin<uint32_t>(timeoutMs, uint32_t(INT32_MAX)));
    options.runOnAfterTimeout = true;
    // Only the start error is looked at, so a program that starts and then ends with a failure
    // code still gives true.
    return RunCommandLine(commandLine, options).startError == 0;
}

// Walks /proc and stops at the first match; names compare with case. The calling process is listed
// there too, so asking for its own program name gives true.
bool IsProcessRunning(const QString& exeName, bool fullPath)
{
    if (exeName.isEmpty())
        return false;
    // The links in /proc hold POSIX paths, so a full Windows-form path has to be mapped before
    // comparing. Without fullPath the name must have no folder part, as only the last part of each
    // program path is compared with it.
    const QString wanted = fullPath ? ProgramPath(exeName) : exeName;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        // Process folders are named by their number; other entries of /proc, such as "sys", are
        // skipped.
        bool isNumber = false;
        pid.toInt(&isNumber);
        if (!isNumber)
            continue;
        const QString base = QStringLiteral("/proc/") + pid;
        QString exe = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        // The kernel adds this 10-character ending when the program file was removed or replaced
        // while running, as an update does. Without the chop, "/opt/app/tool (deleted)" would not
        // match "tool".
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        if (exe.isEmpty()) {
            // Another user's process: its first argument is the best we can read.
            QFile cmd(base + QStringLiteral("/cmdline"));
            if (cmd.open(QIODevice::ReadOnly))
                exe = QFile::decodeName(cmd.readAll().split('\0').value(0));
        }
        // Kernel threads have neither a program link nor a command line and end up here.
        if (exe.isEmpty())
            continue;
        // A first argument without "/" is kept whole: lastIndexOf gives -1, and the cut starts at
        // 0.
        const QString candidate = fullPath ? exe : exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1);
        if (candidate == wanted)
            return true;
    }
    return false;
}

bool CloseProcessOfWindow(quintptr window, int waitMs, bool terminate)
{
    Q_UNUSED(window);
    Q_UNUSED(waitMs);
    Q_UNUSED(terminate);
    return false;
}

bool SendToRunningInstance(const QString& windowClass, const QStringList* params)
{
    // Declared outside the block because params may point to it until the text is built.
    QStringList own;
    // Null means this program's own arguments without the program name; an empty list is different
    // and sends an empty text.
    if (!params) {
        own = QCoreApplication::arguments();
        if (!own.isEmpty())
            own.removeFirst();
        params = &own;
    }
    // Each parameter ends with a line break, the last one too: "a.txt" and "b.txt" become
    // "a.txt\r\nb.txt\r\n".
    QString text;
    for (const QString& p : *params)
        text += p + QLatin1String("\r\n");
    return pf::SendToInstance(windowClass, 1, text.toUtf8());
}

QString ModuleFileName()
{
    // The link names the file really running, even when the program was started through a symbolic
    // link or found by the PATH search.
    return pf::WindowsPath(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

// ---- exit actions --------------------------------------------------------------------------

bool PerformExitAction(zvbdefs::TZEVExitMode mode)
{
    pf::ExitAction action;
    switch (mode) {
    case zvbdefs::exitShutDown:
        action = pf::ExitAction::ShutDown;
        break;
    case zvbdefs::exitHibernate:
        action = pf::ExitAction::Hibernate;
        break;
    case zvbdefs::exitStandby:
        action = pf::ExitAction::Suspend;
        break;
    case zvbdefs::exitLogoff:
        action = pf::ExitAction::LogOff;
        break;
    default:
        // Modes without a system action have nothing to do and count as success; the backend is
        // not even asked for.
        return true;
    }
    const auto backend = pf::ExitActionBackend();
    return backend && backend->Perform(action);
}

// ---- shell ---------------------------------------------------------------------------------

bool OpenURL(const QString& url)
{
    if (url.isEmpty())
        return false;
    // Above 32 means success, as with the Windows ShellExecute. On the main thread it says only
    // that the opener was launched.
    return ShellExecuteWide(QStringLiteral("open"), url, QString(), QString()) > 32;
}

int ShellExecuteWide(const QString& verb, const QString& file, const QString& parameters, const QString& folder)
{
    if (!verb.isEmpty() && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return 31; // no association for that verb here
    if (file.isEmpty())
        return pf::ERROR_FILE_NOT_FOUND;
    // A path in Windows form is mapped; URLs and POSIX paths go as they are.
    const bool windowsPath = file.startsWith(QLatin1String("\\\\"))
        || (file.size() >= 3 && file.at(1) == QLatin1Char(':') && file.at(2) == QLatin1Char('\\'));
    const QString target = windowsPath ? pf::NativePath(file) : file;
    if (target.isEmpty())
        return pf::ERROR_PATH_NOT_FOUND;
    pf::ProcessOptions options;
    options.wait = false;
    options.workingDir = folder.isEmpty() ? QString() : pf::NativePath(folder);
    pf::ProcessResult r;
    // Parameters reach only an executable file; they are dropped for documents and URLs. The dummy
    // word "x" takes the program's place at the front of the split line, and mid(1) removes it, so
    // "-a -b" gives the two arguments -a and -b.
    if (IsExecutableFile(target))
        r = pf::RunProgram(target, parameters.isEmpty() ? QStringList() : pf::SplitCommandLine(QLatin1String("x ") + parameters).mid(1), options);
    else if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The outcome is not known yet, so 33 is returned at once and OpenWithDesktop tells the
        // user about a later failure.
        OpenWithDesktop(target);
        return 33;
    } else
        r = pf::RunProgram(QStringLiteral("xdg-open"), {target}, options);
    return r.startError ? r.startError : 33;
}

// Says whether opening the file could run it rather than show it. Suffix, name and content are
// each tested, and one hit is enough, so a harmless-looking name does not hide a script.
bool IsRunnableFile(const QString& nativePath)
{
    static const QStringList runnable = {
        QStringLiteral("application/x-desktop"),         QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-pie-executable"),  QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-object"),          QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-appimage"), QStringLiteral("application/java-archive"),
        QStringLiteral("application/x-java-archive"),    QStringLiteral("application/x-java-jnlp-file"),
        QStringLiteral("application/x-shellscript"),     QStringLiteral("application/x-sh"),
        QStringLiteral("application/x-csh"),             QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby"),            QStringLiteral("application/x-php"),
        QStringLiteral("text/x-python"),                 QStringLiteral("text/x-python3"),
        QStringLiteral("application/javascript"),        QStringLiteral("text/javascript"),
        QStringLiteral("application/x-msdownload"),      QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msi"),             QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-bat"),             QStringLiteral("application/x-executable-script"),
        QStringLiteral("text/x-script"),                 QStringLiteral("application/x-flatpak"),
        QStringLiteral("application/vnd.debian.binary-package"), QStringLiteral("application/x-rpm"),
    };
    // The ancestors are searched at all levels, so a type the MIME database derives from a listed
    // one matches without an entry of its own.
    const auto matches = [](const QMimeType& type) {
        if (!type.isValid())
            return false;
        if (runnable.contains(type.name()))
            return true;
        for (const QString& parent : type.allAncestors())
            if (runnable.contains(parent))
                return true;
        return false;
    };
    // Windows scripts and shortcuts, which a Windows-program handler runs whatever type the
    // file's content suggests.
    static const QStringList windowsRunnable = {
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("ps1"), QStringLiteral("hta"),
        QStringLiteral("lnk"), QStringLiteral("pif"), QStringLiteral("scr"), QStringLiteral("vbs"),
        QStringLiteral("reg"), QStringLiteral("jse"), QStringLiteral("wsf"),
    };
    // suffix() is the part after the last dot: "notes.txt.BAT" gives "BAT", which matches without
    // regard to case.
    if (windowsRunnable.contains(QFileInfo(nativePath).suffix(), Qt::CaseInsensitive))
        return true;
    QMimeDatabase mimes;
    // Several types can claim the same file name, so all of them are tested, not just the
    // preferred one.
    for (const QMimeType& type : mimes.mimeTypesForFileName(QFileInfo(nativePath).fileName()))
        if (matches(type))
            return true;
    // Content alone finds a script named "notes.txt"; the default mode weighs name and content
    // together and may settle on another type.
    return matches(mimes.mimeTypeForFile(nativePath, QMimeDatabase::MatchContent)) ||
           matches(mimes.mimeTypeForFile(nativePath, QMimeDatabase::MatchDefault));
}

void OpenWithDesktop(const QString& posixPath)
{
    // The message boxes and the process signals below need the main thread and its event loop.
    // Elsewhere, or without an application object, xdg-open is started detached and its failures
    // are not reported.
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (!gui) {
        zevb::platform::StartDetachedProgram(QStringLiteral("xdg-open"), {posixPath});
        return;
    }
    // Not parented: an opener that stays with the program it started outlives nothing of ours.
    auto* opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({posixPath});
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    zevb::platform::GiveUserUmask(*opener);
    // The path is captured by value because this runs after the function has returned.
    const auto failed = [posixPath](const QString& reason) {
        ShowMessageBox(ZEVTranslate("Cannot open") + QLatin1Char(' ') + posixPath + QStringLiteral("\r\n") + reason,
                       mtWarning);
    };
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        // xdg-open: 3 no tool for it, 4 the action failed (no program is set up for the type).
        if (status == QProcess::NormalExit && (code == 3 || code == 4))
            failed(ZEVTranslate("No program on this computer is set up to open it."));
        else if (status != QProcess::NormalExit || code != 0)
            failed(ZEVTranslate("The desktop could not open it."));
    });
    // A failed start is the one error after which finished does not come, so the object is
    // released here. Other errors, such as a crash, are left to the finished handler; handling
    // them here too would show two messages.
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        failed(ZEVTranslate("xdg-open is not installed."));
    });
    // Started only after both handlers are connected, so no early failure is missed.
    opener->start();
}

bool ShowFileProperties(const QString& path)
{
    Q_UNUSED(path);
    return false;
}

QString GetSpecialFolderPath(int csidl)
{
    // The generic locations lead to the folders shared by all programs, by default ~/.config for
    // CSIDL_APPDATA, without this program's name added.
    static const struct {
        int csidl;
        QStandardPaths::StandardLocation location;
    } kFolders[] = {
        {CSIDL_DESKTOP, QStandardPaths::DesktopLocation},
        {CSIDL_DESKTOPDIRECTORY, QStandardPaths::DesktopLocation},
        {CSIDL_PERSONAL, QStandardPaths::DocumentsLocation},
        {CSIDL_MYMUSIC, QStandardPaths::MusicLocation},
        {CSIDL_MYVIDEO, QStandardPaths::MoviesLocation},
        {CSIDL_MYPICTURES, QStandardPaths::PicturesLocation},
        {CSIDL_TEMPLATES, QStandardPaths::TemplatesLocation},
        {CSIDL_APPDATA, QStandardPaths::GenericConfigLocation},
        {CSIDL_LOCAL_APPDATA, QStandardPaths::GenericDataLocation},
        {CSIDL_INTERNET_CACHE, QStandardPaths::GenericCacheLocation},
        {CSIDL_PROFILE, QStandardPaths::HomeLocation},
    };
    // Stays empty for an id that is not covered, and the caller then gets an empty string.
    QString posix;
    if (csidl == CSIDL_COMMON_APPDATA)
        posix = QStringLiteral("/var/lib");
    for (const auto& f : kFolders)
        if (f.csidl == csidl)
            posix = QStandardPaths::writableLocation(f.location);
    return posix.isEmpty() ? QString() : pf::WindowsPath(posix);
}

QString GetMyDocumentsPath()
{
    return GetSpecialFolderPath(CSIDL_PERSONAL);
}

QString GetTempDirectory()
{
    // The closing backslash lets callers append a file name directly.
    return WithTrailingBackslash(pf::WindowsPath(pf::PrivateTempRoot()));
}

QString ExpandEnvVars(const QString& text)
{
    // Text without "%" comes back untouched, trailing spaces included; they are trimmed only after
    // an expansion pass.
    if (!text.contains(QLatin1Char('%')))
        return text;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), i);
        // With no "%" left, or only an unpaired one, close is -1 and the rest is copied as it
        // stands.
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        const QString name = text.mid(open + 1, close - open - 1);
        QString value;
        // The exact name wins; only then is case ignored, so "%home%" finds HOME. An inserted
        // value is not searched again for references.
        bool found = !name.isEmpty() && env.contains(name);
        if (found) {
            value = env.value(name);
        } else if (!name.isEmpty()) {
            for (const QString& key : env.keys())
                if (key.compare(name, Qt::CaseInsensitive) == 0) {
                    value = env.value(key);
                    found = true;
                    break;
                }
        }
        if (found) {
            out += value;
            i = close + 1;
        } else {
            // Not a reference: the first "%" stays and the search goes on from the second.
            out += text.mid(open, close - open);
            // In "100% of %HOME%" the first pair encloses " of ", which is no variable: "% of " is
            // copied and the search resumes at the second "%", which then opens %HOME%. Going past
            // it would lose that reference.
            i = close;
        }
    }
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    // When nothing remains, for example because the only variable is set but empty, the original
    // text is returned instead of an empty one.
    return out.isEmpty() ? text : out;
}

// ---- system information --------------------------------------------------------------------

bool IsWindowsNT()
{
    return true;
}

bool IsWindows2000()
{
    return false;
}

bool IsWindows64()
{
    return false;
}

QString GetWindowsVersionText()
{
    QStringList parts;
    QFile osRelease(QStringLiteral("/etc/os-release"));
    if (!osRelease.open(QIODevice::ReadOnly))
        osRelease.setFileName(QStringLiteral("/usr/lib/os-release"));
    // isOpen is tested first so that a file already opened is not opened again; open is called
    // here only for the fallback file.
    if (osRelease.isOpen() || osRelease.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : osRelease.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            // 12 is the length of "PRETTY_NAME=".
            QString value = QString::fromUtf8(line.mid(12)).trimmed();
            // One character is cut from each end, so "Some Linux 1" in quotes gives Some Linux 1;
            // escapes inside the quotes stay as written.
            if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                parts << value;
        }
    }
    struct utsname u;
    // Kernel name and release follow the distribution name, or stand alone when neither file gave
    // one.
    if (::uname(&u) == 0)
        parts << QString::fromLocal8Bit(u.sysname) << QString::fromLocal8Bit(u.release);
    return parts.join(QLatin1Char(' '));
}
