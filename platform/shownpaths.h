// Paths as a person reads them: the GUI and every text a person reads show POSIX paths, while
// files and profiles keep the Windows form (see paths.h).
#pragma once
#include <QByteArray>
#include <QString>

namespace zevb::platform {

// The POSIX path of a Windows-form path (drive or UNC); a path that cannot be mapped (a drive
// with no table entry) and anything else stay as they are.
QString ShownPath(const QString& path);
// A text with every Windows-form path in it shown as POSIX: a path starts at a drive ("C:\") or
// UNC prefix that follows no letter or digit and runs to the end of its line (or to the quote
// that opened it, or to the next such prefix after a blank).
QString ShownText(const QString& text);
// The text with each path that starts at the folder `held` (a path through a held folder's
// descriptor, "/proc/self/fd/<n>", in its POSIX or Windows form) starting at `named` instead, the
// folder as the user knows it (either form); a longer number after `held` is another descriptor.
// Made while the descriptor is held: once it is closed its number names another file.
QString ShownAs(const QString& text, const QString& held, const QString& named);
// A system path of any bytes as a person reads it, one form for every line that names a file the
// job cannot take: UTF-8 as it is, with each byte that is no part of a UTF-8 character as %XX (and
// "%" then as %25, so the text gives the bytes back), a line break as \n or \r.
QString ShownRawPath(const QByteArray& posixPath);

} // namespace zevb::platform
