// Environment variables as Windows programs see them. The process environment comes first
// (an exact name, then one that differs only in case); the Windows folder variables that are
// not set map to this user's equivalents, in Windows form:
//   USERPROFILE   the home folder                 HOMEDRIVE  "C:"    HOMEPATH  home without drive
//   APPDATA       $XDG_CONFIG_HOME or ~/.config   LOCALAPPDATA  $XDG_DATA_HOME or ~/.local/share
//   TEMP, TMP     the system temporary folder     USERNAME   the login name
#pragma once
#include <QString>

namespace zevb::platform {

// False when the variable is neither set nor one of the mapped folders.
bool WindowsEnvironmentValue(const QString& name, QString& value);
// Every "%NAME%" with a value replaced by it; unknown names and a lone "%" stay as they are.
QString ExpandWindowsEnvironment(const QString& text);

} // namespace zevb::platform
