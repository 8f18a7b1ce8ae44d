// Values of INI files by the Windows profile-string rules: sections and keys compared without
// case; the first matching section and, within it, the first matching key win; blanks around
// names and values are dropped; a value enclosed in one pair of matching quotes (" or ') loses
// them; lines starting with ";" are comments; text after a section's "]" is ignored. The file is
// read as UTF-16 or UTF-8 when it has a byte-order mark, as UTF-8 when it is valid UTF-8, else
// in the system code page.
#pragma once
#include <QByteArray>
#include <QString>

namespace zevb::platform {

// The value of key in section of the INI text; false when there is none.
bool ProfileStringFromText(const QByteArray& text, const QString& section, const QString& key, QString& value);
// The same for a file (a POSIX path); false when it cannot be read.
bool ReadProfileString(const QString& fileName, const QString& section, const QString& key, QString& value);

} // namespace zevb::platform
