// The system 8-bit code page (Windows-1252) and the OEM code page (437).
#pragma once
#include <QByteArray>
#include <QString>

namespace zevb::platform {

// Characters the code page cannot hold become '?'.
QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);
// The character of one byte of the system code page.
char16_t AnsiToChar(unsigned char byte);
QByteArray ToOem(const QString& text);
QString FromOem(const QByteArray& bytes);

// Whether every character of the text has a byte in the code page.
bool IsAnsiRepresentable(const QString& text);
bool IsOemRepresentable(const QString& text);

} // namespace zevb::platform
