// Values of INI files by the Windows profile-string rules: sections and keys compared without
// case; the first matching section and, within it, the first matching key win; blanks around
// names and values are dropped; a value enclosed in one pair of matching quotes (" or ') loses
// them; lines starting with ";" are comments; text after a section's "]" is ignored. The file is
// read as UTF-16 or UTF-8 when it has a byte-order mark, as UTF-8 when it is valid UTF-8, else
// in the system code page.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zevb::platform {

// The text of an INI file's bytes, decoded as the readers below decode it.
QString DecodeIniText(const QByteArray& bytes);
// The value of key in section of the INI text; false when there is none.
bool ProfileStringFromText(const QByteArray& text, const QString& section, const QString& key, QString& value);
// The names of the INI text's sections in file order (blanks dropped, duplicates kept).
QStringList ProfileSectionsFromText(const QByteArray& text);
// The same for a file (a POSIX path); false when it cannot be read.
bool ReadProfileString(const QString& fileName, const QString& section, const QString& key, QString& value);

// The INI text with key in section set to value, written back as UTF-8: the first matching key of the first
// matching section is replaced, else the key is added at the end of that section, else the
// section is added at the end; every other line stays as it was. False when a name or the value
// holds a line break, or a name is empty, a section name holds "]" or a key "=".
bool SetProfileStringInText(QByteArray& text, const QString& section, const QString& key, const QString& value);
// The same for a file (a POSIX path; created when missing), replaced atomically and durably:
// a failed write leaves the old file as it was.
bool WriteProfileString(const QString& fileName, const QString& section, const QString& key, const QString& value);

} // namespace zevb::platform
