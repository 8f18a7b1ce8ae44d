// Windows-form paths inside the suite, POSIX paths at the system boundary.
// Drive C: is "/"; other drive letters map through a table (empty by default); UNC paths map to
// <network root>/<server>/<share>/... (ZEVB_NETWORK_ROOT, default /mnt/net); the long-path
// prefixes \\?\ and \\?\UNC\ are dropped.
#pragma once
#include <QString>

namespace zevb::platform {

// The POSIX path of a Windows-form path; empty when it cannot be mapped (a drive with no
// table entry, a relative path stays relative with "/" separators).
QString NativePath(const QString& windowsPath);
// The Windows form of a POSIX path: "/a/b" gives "C:\a\b"; paths under the network root become
// UNC, paths under a mapped drive's folder that drive.
QString WindowsPath(const QString& posixPath);

// The drive table: letter (A-Z, either case) -> POSIX folder. An empty folder removes the entry.
void SetDriveMapping(QChar letter, const QString& posixFolder);
QString DriveMapping(QChar letter);
QString NetworkRoot();

} // namespace zevb::platform
