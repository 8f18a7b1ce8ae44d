#include "serviceinstall.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevmstask.h"
#include "foundation/zevsafefile.h"
#include "platform/filemodes.h"
#include "platform/process.h"
#include "platform/processclose.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>

using namespace zevb::platform;

const char* const kServiceName = "Zevarc2008Pro";
const char* const kServiceDisplayName = "Zevarc 2008 Professional Service";
const char* const kServiceGroup = "zevbackup";

namespace {

QString UnitFileName()
{
    return QString::fromLatin1(kServiceName) + QStringLiteral(".service");
}

bool RunTool(QString program, const QStringList& arguments, QByteArray* output = nullptr)
{
    // The system's tools where a sparse PATH (pkexec's, sudo's) lacks them.
    if (QStandardPaths::findExecutable(program).isEmpty())
        program = QStringLiteral("/usr/sbin/") + program;
    ProcessOptions options;
    options.capture = true;
    options.timeoutMs = 60000;
    const ProcessResult result = RunProgram(program, arguments, options);
    if (output)
        *output = result.output;
    return result.startError == 0 && result.finished && result.exitCode == 0;
}

bool Systemctl(const QStringList& arguments)
{
    return RunTool(QStringLiteral("systemctl"), arguments);
}

} // namespace

QString ServiceUnitText(const QString& programPath, const QString& user)
{
    QString text;
    text += QStringLiteral("[Unit]\n");
    text += QStringLiteral("Description=") + QString::fromLatin1(kServiceDisplayName) + QLatin1Char('\n');
    // Schedules upload and mail: the network is up first where the system can tell.
    text += QStringLiteral("Wants=network-online.target\n");
    text += QStringLiteral("After=network-online.target\n\n");
    text += QStringLiteral("[Service]\n");
    text += QStringLiteral("Type=simple\n");
    text += QStringLiteral("ExecStart=") + ExecCommand(programPath, {}) + QLatin1Char('\n');
    if (!user.isEmpty())
        text += QStringLiteral("User=") + user + QLatin1Char('\n');
    // Archives, catalogs and logs are owner-only whatever the program does.
    text += QStringLiteral("UMask=0077\n");
    text += QStringLiteral("Restart=on-failure\n");
    text += QStringLiteral("RestartSec=10\n");
    text += QStringLiteral("KillSignal=SIGTERM\n");
    text += QStringLiteral("TimeoutStopSec=120\n");
    // Hardening that leaves every job kind its files, devices (CD/DVD writers), processes
    // (closing programs) and network: backups and restores reach the whole file system.
    text += QStringLiteral("PrivateTmp=yes\n");
    text += QStringLiteral("NoNewPrivileges=yes\n");
    text += QStringLiteral("ProtectKernelTunables=yes\n");
    text += QStringLiteral("ProtectKernelModules=yes\n");
    text += QStringLiteral("ProtectKernelLogs=yes\n");
    text += QStringLiteral("ProtectControlGroups=yes\n");
    text += QStringLiteral("ProtectClock=yes\n");
    text += QStringLiteral("ProtectHostname=yes\n");
    text += QStringLiteral("RestrictRealtime=yes\n");
    text += QStringLiteral("RestrictNamespaces=yes\n");
    text += QStringLiteral("LockPersonality=yes\n");
    text += QStringLiteral("ProtectProc=invisible\n");
    // Calls no job makes fail (never kill the job).
    text += QStringLiteral("SystemCallFilter=~@clock @cpu-emulation @debug @module @obsolete @raw-io @reboot @swap\n");
    text += QStringLiteral("SystemCallErrorNumber=EPERM\n");
    text += QStringLiteral("SystemCallArchitectures=native\n");
    text += QStringLiteral("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n\n");
    text += QStringLiteral("[Install]\n");
    text += QStringLiteral("WantedBy=multi-user.target\n");
    return text;
}

namespace {

// Why the unit cannot hold the path or the service cannot reach it; empty when it can.
QString UnreachableProgram(const QString& path)
{
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("Not installed: the path %1 holds a control character, which a unit file cannot hold.")
                .arg(QString(path).replace(QLatin1Char('\n'), QLatin1String("\\n")));
    // The service runs with a private /tmp and /var/tmp: what lies there it never sees.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString& hidden : {QStringLiteral("/tmp/"), QStringLiteral("/var/tmp/")})
        if (canonical.startsWith(hidden) || path.startsWith(hidden))
            return QStringLiteral("Not installed: %1 lies under %2, which the service cannot see (it has a private "
                                  "%2). Install it from another folder.")
                .arg(path, hidden.chopped(1));
    return {};
}

} // namespace

QString UnsafeServiceProgram(const QString& programPath, const QString& pluginFolder, const QString& user)
{
    if (const QString unreachable = UnreachableProgram(programPath); !unreachable.isEmpty())
        return unreachable;
    uid_t trusted = 0;
    if (!user.isEmpty()) {
        const struct passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
        if (!pw)
            return QStringLiteral("The account %1 is no user of this computer.").arg(user);
        trusted = pw->pw_uid;
    }
    QStringList paths{programPath};
    if (!pluginFolder.isEmpty() && QFileInfo::exists(pluginFolder))
        paths << pluginFolder;
    for (const QString& path : paths) {
        const std::optional<TUntrustedPath> problem = UntrustedPathElement(path, trusted);
        if (!problem)
            continue;
        const QString who = problem->Owner == uid_t(-1)
                                ? QStringLiteral("cannot be checked")
                                : QStringLiteral("is owned by user %1 with mode %2")
                                      .arg(problem->Owner)
                                      .arg(problem->Mode, 4, 8, QLatin1Char('0'));
        return QStringLiteral("Not installed: %1 %2. The service would run %3 as %4, so only root%5 may own it and "
                              "no one else write to it or a folder above it.")
            .arg(problem->Path, who, path, user.isEmpty() ? QStringLiteral("root") : user,
                 user.isEmpty() ? QString() : QStringLiteral(" or ") + user);
    }
    return {};
}

QString InstallService(const QString& unitFolder, const QString& programPath, const QString& user,
                       const QString& pluginFolder)
{
    if (const QString unsafe = UnsafeServiceProgram(programPath, pluginFolder, user); !unsafe.isEmpty())
        return unsafe;
    // An administrator's drop-in may run it as someone else: never installed as what it is not
    // (asked before anything is written, and again of what the system manager loaded).
    if (const QString other = ServiceAccountMismatch(unitFolder, user, false); !other.isEmpty())
        return other;
    if (!QDir().mkpath(unitFolder))
        return QStringLiteral("Cannot create the unit folder %1.").arg(unitFolder);
    const QString file = QDir(unitFolder).filePath(UnitFileName());
    // A failed step leaves the unit that was there, or none.
    QFile old(file);
    const bool hadUnit = old.open(QIODevice::ReadOnly);
    const QByteArray oldText = hadUnit ? old.readAll() : QByteArray();
    old.close();
    const auto undo = [&](const QString& error) {
        if (hadUnit)
            TZEVSafeFile::WriteFile(file, oldText, 0644);
        else
            QFile::remove(file);
        Systemctl({QStringLiteral("daemon-reload")});
        return error;
    };
    // Readable by all (systemctl and the Service Manager run as users) whatever the umask of
    // whoever started us; an older unit of narrower mode is opened up too.
    if (!TZEVSafeFile::WriteFile(file, ServiceUnitText(programPath, user).toUtf8(), 0644) ||
        !SetModeAt(AT_FDCWD, QFile::encodeName(file), 0644))
        return undo(QStringLiteral("Cannot write %1.").arg(file));
    if (!Systemctl({QStringLiteral("daemon-reload")}))
        return undo(QStringLiteral("systemctl daemon-reload failed."));
    if (const QString other = ServiceAccountMismatch(unitFolder, user); !other.isEmpty())
        return undo(other);
    if (!Systemctl({QStringLiteral("enable"), QStringLiteral("--"), UnitFileName()}))
        return undo(QStringLiteral("systemctl enable failed."));
    return {};
}

QString UninstallService(const QString& unitFolder, QStringList* leftOver)
{
    const QString file = QDir(unitFolder).filePath(UnitFileName());
    if (!QFile::exists(file))
        return QStringLiteral("The service is not installed.");
    // Stopped first: a removed unit whose service runs on is no uninstall.
    if (!Systemctl({QStringLiteral("stop"), QStringLiteral("--"), UnitFileName()}))
        return QStringLiteral("systemctl stop failed: the service is still installed.");
    if (!Systemctl({QStringLiteral("disable"), QStringLiteral("--"), UnitFileName()}))
        return QStringLiteral("systemctl disable failed: the service is stopped and still installed.");
    if (!QFile::remove(file))
        return QStringLiteral("Cannot remove %1.").arg(file);
    if (!Systemctl({QStringLiteral("daemon-reload")}))
        return QStringLiteral("systemctl daemon-reload failed.");
    // Drop-ins are whoever wrote them: kept, and named, since a unit installed again takes them.
    if (leftOver)
        *leftOver = ReadServiceUnitAccount(unitFolder, UnitFileName()).OwnDropIns;
    return {};
}

namespace {
// An account as the user database names it; a number or name it does not know as given.
QString AccountText(const std::optional<QString>& user)
{
    if (!user)
        return QStringLiteral("root");
    const std::optional<unsigned> uid = ServiceUnitUid(*user);
    const struct passwd* pw = uid ? ::getpwuid(*uid) : nullptr;
    return pw ? QString::fromLocal8Bit(pw->pw_name) : *user;
}
} // namespace

QString InstalledServiceAccount(const QString& unitFolder)
{
    const TZEVUnitAccount account = ReadServiceUnitAccount(unitFolder, UnitFileName());
    if (account.UnitFile.isEmpty())
        return {};
    return AccountText(account.User);
}

QString ServiceAccountMismatch(const QString& unitFolder, const QString& user, bool unitWritten)
{
    const std::optional<unsigned> wanted = ServiceUnitUid(user);
    const QString wantedName = user.isEmpty() ? QStringLiteral("root") : user;
    const TZEVUnitAccount account = ReadServiceUnitAccount(unitFolder, UnitFileName());
    if (!unitWritten && !account.DropInSetsUser)
        return {};
    if (ServiceUnitUid(account.User.value_or(QString())) != wanted || !wanted) {
        const QString file = account.SetBy.isEmpty() ? account.UnitFile : account.SetBy;
        return QStringLiteral("Not installed: %1 sets User=%2, so the service would run as %3, not as %4. It is not "
                              "this program's file: remove it (or its User= line) and install again.")
            .arg(file, account.User.value_or(QString()), AccountText(account.User), wantedName);
    }
    // The system's own units: the system manager says which account it took, where it answers.
    if (!unitWritten || !IsSystemUnitFolder(unitFolder))
        return {};
    QByteArray shown;
    if (!RunTool(QStringLiteral("systemctl"),
                 {QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("User"), QStringLiteral("--value"),
                  QStringLiteral("--"), UnitFileName()},
                 &shown))
        return {};
    const QString value = QString::fromLocal8Bit(shown).trimmed();
    if (ServiceUnitUid(value) == wanted)
        return {};
    return QStringLiteral("Not installed: the system manager runs the service as %1, not as %2. Its drop-ins: %3.")
        .arg(value.isEmpty() ? QStringLiteral("root") : value, wantedName,
             account.DropIns.isEmpty() ? QStringLiteral("none") : account.DropIns.join(QStringLiteral(", ")));
}

QString ServiceRunsAsOther(const QString& user, const QString& installed)
{
    // Only a unit that starts or runs has a process to look at; one whose state was not
    // answered may run as the account installed.
    const QString wanted = user.isEmpty() ? QStringLiteral("root") : user;
    const TZEVServiceState state = QueryServiceState(QByteArray(), kServiceName).State;
    if (state == TZEVServiceState::Unknown)
        return installed.isEmpty() || installed == wanted ? QString() : installed;
    if (state != TZEVServiceState::StartPending && state != TZEVServiceState::Running)
        return {};
    QByteArray shown;
    bool numeric = false;
    const qint64 pid = RunTool(QStringLiteral("systemctl"),
                               {QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("MainPID"),
                                QStringLiteral("--value"), QStringLiteral("--"), UnitFileName()},
                               &shown)
                           ? QString::fromLatin1(shown).trimmed().toLongLong(&numeric)
                           : 0;
    uid_t running = 0;
    if (numeric && pid > 0 && RealUser(pid_t(pid), running)) {
        if (ServiceUnitUid(user) == running)
            return {};
        const struct passwd* pw = ::getpwuid(running);
        return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(running);
    }
    return installed.isEmpty() || installed == wanted ? QString() : installed;
}

QString PrepareServiceGroup(const QString& group, const QString& member)
{
    // Names as the user database takes them: never an option to the tools.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
    if (!name.match(group).hasMatch())
        return QStringLiteral("Not installed: %1 is no group name.").arg(group);
    if (!member.isEmpty() && (!name.match(member).hasMatch() || !::getpwnam(member.toLocal8Bit().constData())))
        return QStringLiteral("Not installed: %1 is no user of this computer.").arg(member);
    if (!::getgrnam(group.toLocal8Bit().constData()) &&
        !RunTool(QStringLiteral("groupadd"), {QStringLiteral("--system"), group}))
        return QStringLiteral("Not installed: groupadd could not create the group %1.").arg(group);
    if (!member.isEmpty() && !RunTool(QStringLiteral("usermod"), {QStringLiteral("-aG"), group, member}))
        return QStringLiteral("Not installed: usermod could not add %1 to the group %2.").arg(member, group);
    return {};
}

QString StartInstalledService(bool restart)
{
    const QString verb = restart ? QStringLiteral("restart") : QStringLiteral("start");
    if (!Systemctl({verb, QStringLiteral("--"), UnitFileName()}))
        return QStringLiteral("The service is installed but did not %1: systemctl %1 failed.").arg(verb);
    return {};
}
