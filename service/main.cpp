// The backup service. Without a switch it runs in the foreground, as systemd starts it, until
// SIGTERM or SIGINT. "INSTALL" and "UNINSTALL" (after "/" or "-", any case; "SILENT" keeps it
// quiet) write or remove its systemd system unit; with "INSTALL", "/USER=<name>" runs it as that
// user; for a service running as root "/GROUP=<name>" (only "zevbackup" or the group the
// settings name) sets the group whose members may command it, when none is set, made when
// missing, "/MEMBER=<name>" adds that user to it; "/REPLACE" replaces a unit installed for
// another account and "/START" starts the installed service (restarts it when it runs as another
// account than the one asked for). An install that the system manager would run as another account (an
// administrator's drop-in) changes nothing and names the drop-in; "UNINSTALL" names the drop-ins
// it leaves.
#include "backupserver.h"
#include "serviceinstall.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevmstask.h"

#include "foundation/zevregistry.h"
#include "platform/commandline.h"
#include "platform/fileops.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

bool HasSwitch(const QStringList& args, const QString& name)
{
    for (const QString& a : args)
        if ((a.startsWith(QLatin1Char('/')) || a.startsWith(QLatin1Char('-'))) &&
            a.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The value of a "/NAME=value" switch; null when absent.
QString SwitchValue(const QStringList& args, const QString& name)
{
    for (const QString& a : args)
        if ((a.startsWith(QLatin1Char('/')) || a.startsWith(QLatin1Char('-'))) &&
            a.mid(1, name.size() + 1).compare(name + QLatin1Char('='), Qt::CaseInsensitive) == 0)
            return a.mid(name.size() + 2);
    return {};
}

// The unit folder from the work settings (and, in configured, their service group); with a
// group, the settings take it as the service's group when they name none (written only then).
QString UnitFolder(const QString& group, QString& error, QString* configured = nullptr)
{
    TZEVApplicationInfo identity;
    InitApplicationInfo(identity);
    TZVBSettings program(identity, progService);
    TZEVBWorkSettings work(&program);
    work.FileName = program.ConfigDir + QStringLiteral("worksettings.xml");
    LoadSettingsFile(work, work.FileName, nullptr, nullptr, false);
    if (configured)
        *configured = work.optServiceGroup;
    if (!group.isEmpty() && work.optServiceGroup.isEmpty()) {
        work.optServiceGroup = group;
        // The service never writes settings; installing is the one exception, for this value.
        if (!SaveSettingsFile(work, work.FileName))
            error = QStringLiteral("Cannot write %1.").arg(work.FileName);
    }
    return work.optServiceUnitFolder;
}

int InstallCommand(bool install, bool silent, const QStringList& args)
{
    QString error;
    QString user;
    const QString account = SwitchValue(args, QStringLiteral("USER"));
    if (install && !account.isNull()) {
        user = ServiceAccountUser(account);
        if (user.isEmpty())
            error = QStringLiteral("The account %1 is no user of this computer.").arg(account);
    }
    // Nothing is written for a program root must not run.
    if (install && error.isEmpty())
        error = UnsafeServiceProgram(QCoreApplication::applicationFilePath(), ShippedPluginFolder(), user);
    // The group is for a service that runs as root: a user's service serves that user alone.
    const struct passwd* runAs = user.isEmpty() ? nullptr : ::getpwnam(user.toLocal8Bit().constData());
    const bool rootService = user.isEmpty() || (runAs && runAs->pw_uid == 0);
    const QString group = install && rootService ? SwitchValue(args, QStringLiteral("GROUP")) : QString();
    QString ignored, configuredGroup;
    const QString folder = error.isEmpty() ? UnitFolder(QString(), ignored, &configuredGroup) : QString();
    // Only the service's own group: the prompt that runs us grants no other membership.
    if (const QString asked = SwitchValue(args, QStringLiteral("GROUP"));
        install && error.isEmpty() && !asked.isNull() && asked != QLatin1String(kServiceGroup) &&
        (configuredGroup.isEmpty() || asked != configuredGroup))
        error = QStringLiteral("Not installed: /GROUP= takes only the service's group %1, not %2.")
                    .arg(configuredGroup.isEmpty() || configuredGroup == QLatin1String(kServiceGroup)
                             ? QString::fromLatin1(kServiceGroup)
                             : QString::fromLatin1(kServiceGroup) + QStringLiteral(" or ") + configuredGroup,
                         asked);
    // One unit, one port: a unit of another account is replaced only when asked to.
    const QString wanted = user.isEmpty() ? QStringLiteral("root") : user;
    const QString installed = install && error.isEmpty() ? InstalledServiceAccount(folder) : QString();
    const bool accountChanges = !installed.isEmpty() && installed != wanted;
    if (accountChanges && !HasSwitch(args, QStringLiteral("REPLACE")))
        error = QStringLiteral("Not installed: the service of this computer is installed for %1, and a computer "
                               "has one service. To replace it with one for %2, add /REPLACE.")
                    .arg(installed, wanted);
    // A drop-in that would run it as another account stops it before the group is touched.
    if (install && error.isEmpty())
        error = ServiceAccountMismatch(folder, user, false);
    // A service that runs goes on as the account it started as until it is restarted: the one
    // the unit replaced, or one a drop-in removed since gave it.
    const QString runningAs = install && error.isEmpty() && !installed.isEmpty() ? ServiceRunsAsOther(user, installed)
                                                                                 : QString();
    const bool runsAsOld = !runningAs.isEmpty();
    // Everything one privileged call does, after every check: the group and its new member, the
    // settings' group, the unit, the start.
    if (install && error.isEmpty() && !group.isEmpty())
        error = PrepareServiceGroup(group, SwitchValue(args, QStringLiteral("MEMBER")));
    if (install && error.isEmpty() && !group.isEmpty())
        UnitFolder(group, error);
    QStringList leftOver;
    if (error.isEmpty())
        error = install ? InstallService(folder, QCoreApplication::applicationFilePath(), user, ShippedPluginFolder())
                        : UninstallService(folder, &leftOver);
    const bool start = install && HasSwitch(args, QStringLiteral("START"));
    if (start && error.isEmpty())
        error = StartInstalledService(runsAsOld);
    QString done = install ? QStringLiteral("Service installed successfully.")
                           : QStringLiteral("Service uninstalled successfully.");
    if (install && error.isEmpty() && runsAsOld && !start)
        done = QStringLiteral("Service installed for %1. It still runs as %2 until it is restarted: systemctl restart "
                              "%3.service")
                   .arg(wanted, runningAs, QString::fromLatin1(kServiceName));
    if (!leftOver.isEmpty())
        done += QStringLiteral("\nThese drop-ins are not this program's and stay; a service installed again takes "
                               "them: %1")
                    .arg(leftOver.join(QStringLiteral(", ")));
    if (!silent) {
        if (error.isEmpty())
            std::printf("%s\n", qPrintable(done));
        else
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    return error.isEmpty() ? 0 : 1;
}

const char kUsage[] =
    "Usage: zevbservice [/INSTALL [/USER=<name>] [/GROUP=<name> [/MEMBER=<name>]] [/REPLACE] [/START]\n"
    "                  | /UNINSTALL] [/SILENT]\n"
    "The backup service. Without a switch it runs in the foreground, as systemd starts it,\n"
    "until SIGTERM or SIGINT. Switches start with \"/\" or \"-\", in any case.\n"
    "  /INSTALL        write and enable the systemd system unit that runs this program\n"
    "  /USER=<name>    with /INSTALL: run the service as this user (default: root)\n"
    "  /GROUP=<name>   with /INSTALL and no /USER: the group whose members may command the\n"
    "                  service, when the settings name none; made when missing; only\n"
    "                  zevbackup or the group the settings name\n"
    "  /MEMBER=<name>  with /GROUP: add this user to the group\n"
    "  /REPLACE        with /INSTALL: replace a unit installed for another account\n"
    "  /START          with /INSTALL: start the service once installed (restart it when\n"
    "                  it runs as another account)\n"
    "  /UNINSTALL      stop, disable and remove the unit (drop-ins stay and are named)\n"
    "  /SILENT         print no result\n"
    "  -h, --help      print this help\n";

// The switches this program takes; those that only go with /INSTALL only with it.
bool TakesArgument(const QString& argument, bool installing)
{
    if (!argument.startsWith(QLatin1Char('/')) && !argument.startsWith(QLatin1Char('-')))
        return false;
    const QString name = argument.mid(1);
    for (const char* flag : {"INSTALL", "UNINSTALL", "SILENT"})
        if (name.compare(QLatin1String(flag), Qt::CaseInsensitive) == 0)
            return true;
    for (const char* flag : {"REPLACE", "START"})
        if (installing && name.compare(QLatin1String(flag), Qt::CaseInsensitive) == 0)
            return true;
    for (const char* prefix : {"USER=", "GROUP="})
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    return installing && name.startsWith(QLatin1String("MEMBER="), Qt::CaseInsensitive);
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList raw = zevb::platform::ProgramArguments(argc, argv);
    const bool installing = HasSwitch(raw, QStringLiteral("INSTALL"));
    const int help = zevb::platform::AnswerHelp(raw, kUsage,
                                                [installing](const QString& a) { return TakesArgument(a, installing); });
    if (help >= 0)
        return help;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kServiceName));
    const QStringList args = app.arguments().mid(1);
    const bool silent = HasSwitch(args, QStringLiteral("SILENT"));
    if (HasSwitch(args, QStringLiteral("INSTALL")))
        return InstallCommand(true, silent, args);
    if (HasSwitch(args, QStringLiteral("UNINSTALL")))
        return InstallCommand(false, silent, args);

    // Archives, catalogs and logs hold the users' data: nobody else may read them.
    zevb::platform::UseOwnerOnlyFiles();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return 1;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier stopNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    // Registry keys of profiles and plug-in locators live in the suite's own store.
    InstallRegistryStore();
    TBackupServer server;
    QString error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "Service failed on start: %s\n", qPrintable(error));
        server.Stop();
        return 1;
    }
    // An ephemeral command port is printed first, so that clients can find it; then the ports
    // and folders, for whoever starts the service by hand.
    if (server.EphemeralPort())
        std::printf("%u\n", unsigned(server.CommandPort()));
    for (const QString& line : server.StartLines())
        std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    const int rc = app.exec();
    server.Stop();
    return rc;
}
