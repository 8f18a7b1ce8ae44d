// Installing the service as a systemd system unit: the unit file in the unit folder, then
// `systemctl daemon-reload` and `systemctl enable`; removal disables it first.
#pragma once
#include <QString>

extern const char* const kServiceName;        // the unit's name without ".service"
extern const char* const kServiceDisplayName;
extern const char* const kServiceDescription;

// The unit file's text for the program at programPath, run as user (empty: root).
QString ServiceUnitText(const QString& programPath, const QString& user = QString());
// Empty on success, else what failed.
QString InstallService(const QString& unitFolder, const QString& programPath, const QString& user = QString());
QString UninstallService(const QString& unitFolder);
