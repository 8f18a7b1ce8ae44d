// Installing the service as a systemd system unit: the unit file in the unit folder, then
// `systemctl daemon-reload` and `systemctl enable`; removal disables it first.
#pragma once
#include <QString>

extern const char* const kServiceName;        // the unit's name without ".service"
extern const char* const kServiceDisplayName;
extern const char* const kServiceGroup;       // whose members may command a service run as root

// The unit file's text for the program at programPath, run as user (empty: root).
QString ServiceUnitText(const QString& programPath, const QString& user = QString());
// Why root must not run the program for the service of user (empty: root): the program file, a
// folder above it or the plug-ins folder (when there is one) that anyone but root and that user
// may write. Empty when there is nothing against it.
QString UnsafeServiceProgram(const QString& programPath, const QString& pluginFolder, const QString& user);
// Empty on success, else what failed; an unsafe program writes nothing.
QString InstallService(const QString& unitFolder, const QString& programPath, const QString& user = QString(),
                       const QString& pluginFolder = QString());
QString UninstallService(const QString& unitFolder);
// The account an installed unit runs the service as ("root" when it names none); empty when no
// unit is installed.
QString InstalledServiceAccount(const QString& unitFolder);
// The group of a service that runs as root: made (a system group) when missing, with member
// added when one is named. Empty on success, else what failed.
QString PrepareServiceGroup(const QString& group, const QString& member);
// systemctl start for the installed unit. Empty on success, else what failed.
QString StartInstalledService();
