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
// Empty on success, else what failed; an unsafe program writes nothing. Once the system manager
// has read the new unit, the account it runs the service as (the unit with every drop-in of every
// folder it reads) must be user's: else the unit that was there, or none, is put back and the
// answer names the file that sets another account.
QString InstallService(const QString& unitFolder, const QString& programPath, const QString& user = QString(),
                       const QString& pluginFolder = QString());
// Empty on success, else what failed. leftOver: the unit's drop-ins that stay (not this program's
// to remove), which a unit installed again takes.
QString UninstallService(const QString& unitFolder, QStringList* leftOver = nullptr);
// The account an installed unit runs the service as ("root" when it names none); empty when no
// unit file is installed.
QString InstalledServiceAccount(const QString& unitFolder);
// Why the unit in unitFolder, as the system manager reads it, does not run the service as user
// (empty: root); empty when it does. Before the unit is written (unitWritten false) only its
// drop-ins are looked at: the unit file is about to say user.
QString ServiceAccountMismatch(const QString& unitFolder, const QString& user, bool unitWritten = true);
// While the installed service runs or starts: the account it runs as when that is not user's
// (empty: root), else empty. Its main process tells (the unit's files may have changed since it
// started); where the service manager names none, the unit's account before the install
// (installed) stands for it.
QString ServiceRunsAsOther(const QString& user, const QString& installed);
// The group of a service that runs as root: made (a system group) when missing, with member
// added when one is named. Empty on success, else what failed.
QString PrepareServiceGroup(const QString& group, const QString& member);
// systemctl start (restart: systemctl restart) for the installed unit. Empty on success, else
// what failed.
QString StartInstalledService(bool restart = false);
