#include "serviceinstall.h"

#include "foundation/zevmstask.h"
#include "foundation/zevsafefile.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>

using namespace zevb::platform;

const char* const kServiceName = "Zevarc2008Pro";
const char* const kServiceDisplayName = "Zevarc 2008 Professional Service";
const char* const kServiceDescription =
    "Executes scheduled backup and synchronization tasks. If this service is stopped, these tasks will not be run at "
    "their scheduled times.";

namespace {

QString UnitFileName()
{
    return QString::fromLatin1(kServiceName) + QStringLiteral(".service");
}

bool Systemctl(const QStringList& arguments)
{
    ProcessOptions options;
    options.capture = true;
    options.timeoutMs = 60000;
    const ProcessResult result = RunProgram(QStringLiteral("systemctl"), arguments, options);
    return result.startError == 0 && result.finished && result.exitCode == 0;
}

} // namespace

QString ServiceUnitText(const QString& programPath, const QString& user)
{
    QString text;
    text += QStringLiteral("[Unit]\n");
    text += QStringLiteral("Description=") + QString::fromLatin1(kServiceDescription).replace(QLatin1Char('%'), QStringLiteral("%%")) + QLatin1Char('\n');
    text += QStringLiteral("After=network.target\n\n");
    text += QStringLiteral("[Service]\n");
    text += QStringLiteral("Type=simple\n");
    text += QStringLiteral("ExecStart=") + ExecCommand(programPath, {}) + QLatin1Char('\n');
    if (!user.isEmpty())
        text += QStringLiteral("User=") + user + QLatin1Char('\n');
    text += QStringLiteral("KillSignal=SIGTERM\n");
    text += QStringLiteral("TimeoutStopSec=120\n\n");
    text += QStringLiteral("[Install]\n");
    text += QStringLiteral("WantedBy=multi-user.target\n");
    return text;
}

QString InstallService(const QString& unitFolder, const QString& programPath, const QString& user)
{
    if (!QDir().mkpath(unitFolder))
        return QStringLiteral("Cannot create the unit folder %1.").arg(unitFolder);
    const QString file = QDir(unitFolder).filePath(UnitFileName());
    if (SaveFileAtomic(file, ServiceUnitText(programPath, user).toUtf8(), false) != 0)
        return QStringLiteral("Cannot write %1.").arg(file);
    if (!Systemctl({QStringLiteral("daemon-reload")}))
        return QStringLiteral("systemctl daemon-reload failed.");
    if (!Systemctl({QStringLiteral("enable"), QStringLiteral("--"), UnitFileName()}))
        return QStringLiteral("systemctl enable failed.");
    return {};
}

QString UninstallService(const QString& unitFolder)
{
    const QString file = QDir(unitFolder).filePath(UnitFileName());
    if (!QFile::exists(file))
        return QStringLiteral("The service is not installed.");
    if (!Systemctl({QStringLiteral("disable"), QStringLiteral("--"), UnitFileName()}))
        return QStringLiteral("systemctl disable failed.");
    if (!QFile::remove(file))
        return QStringLiteral("Cannot remove %1.").arg(file);
    if (!Systemctl({QStringLiteral("daemon-reload")}))
        return QStringLiteral("systemctl daemon-reload failed.");
    return {};
}
