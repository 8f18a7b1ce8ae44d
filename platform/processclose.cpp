/*
 * Finds one user's processes by name through /proc and ends them by signal. FindProcessesByName
 * lists the numeric /proc folders and keeps those of the wanted user that are still running and
 * whose name matches; its list of ids is what CloseProcesses takes. Nothing is cached: each check
 * reads /proc anew, and a file that cannot be opened reads as empty, the same as for a process
 * that is gone.
 */
#include "processclose.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zevb::platform {

namespace {
QByteArray ReadProcFile(pid_t pid, const char* name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The state letter of /proc/<pid>/stat ('Z' zombie); 0 when the process is gone.
char ProcessState(pid_t pid)
{
    const QByteArray stat = ReadProcFile(pid, "stat");
    // The program name stands in parentheses and may hold ")" itself, so the last one is looked
    // for: in "12 (a) b) S 1" the state is the "S" two places after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool Running(pid_t pid)
{
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

} // namespace

bool RealUser(pid_t pid, uid_t& uid)
{
    for (const QByteArray& line : ReadProcFile(pid, "status").split('\n'))
        if (line.startsWith("Uid:")) {
            bool ok = false;
            uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
            return ok;
        }
    return false;
}

QList<pid_t> FindProcessesByName(const QString& text, uid_t uid)
{
    QList<pid_t> found;
    if (text.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        uid_t owner = 0;
        if (!numeric || pid <= 0 || pid == ::getpid() || !RealUser(pid, owner) || owner != uid || !Running(pid))
            continue;
        // A process matches when any one of up to three names holds the text. The kernel cuts comm
        // to 15 characters, so the program file and the first word of the command line are tried
        // as well.
        QStringList names{QString::fromLocal8Bit(ReadProcFile(pid, "comm")).trimmed()};
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (!exe.isEmpty())
            names << QFileInfo(exe).fileName();
        const QByteArray cmdline = ReadProcFile(pid, "cmdline");
        if (!cmdline.isEmpty())
            names << QFileInfo(QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0')))).fileName();
        for (const QString& name : names)
            if (name.contains(text, Qt::CaseInsensitive)) {
                found << pid;
                break;
            }
    }
    return found;
}

int CloseProcesses(const QList<pid_t>& pids, int waitMs, bool force)
{
    int asked = 0;
    // Ids of 0 or less are passed over, since kill would take them as process groups or as every
    // process.
    for (pid_t pid : pids)
        if (pid > 0 && ::kill(pid, SIGTERM) == 0)
            ++asked;
    if (!force)
        return asked;
    // The whole waitMs passes before the second look. Running leaves out zombies, which have ended
    // and only wait for their parent.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    for (pid_t pid : pids)
        if (pid > 0 && Running(pid))
            ::kill(pid, SIGKILL);
    return asked;
}

} // namespace zevb::platform
