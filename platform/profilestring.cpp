/*
 * Reads INI text and looks up one value or lists the section names. The bytes go through
 * DecodeIniText first, are then split at LF and each line is trimmed, which also removes the CR of
 * a CR LF ending. ReadProfileString only loads the file and hands its bytes to
 * ProfileStringFromText, which sets its output just when the key is found, so a caller's default
 * survives a failure.
 */
#include "profilestring.h"

#include "codepage.h"

#include <QFile>
#include <QStringDecoder>

namespace zevb::platform {

QString DecodeIniText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // Without a mark the bytes are tried as UTF-8, and one invalid sequence sends the whole text
    // to the system code page. Plain ASCII passes as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? FromAnsi(bytes) : text;
}

namespace {

QString Unquoted(const QString& value)
{
    // At least two characters are needed so that a lone quote is not taken for both ends. Only one
    // pair goes, and the two must be alike: "a' stays as it is.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

bool ProfileStringFromText(const QByteArray& text, const QString& section, const QString& key, QString& value)
{
    const QString wantedSection = section.trimmed();
    const QString wantedKey = key.trimmed();
    bool inSection = false;
    bool sectionSeen = false;
    const QStringList lines = DecodeIniText(text).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (sectionSeen)
                return false; // only the first section of that name is searched
            qsizetype end = line.indexOf(QLatin1Char(']'));
            // Without a "]" the name runs to the end of the line: "[Main" has size 5, so mid(1, 4)
            // gives "Main", just as "[Main] note" does with end at 5.
            if (end < 0)
                end = line.size();
            inSection = line.mid(1, end - 1).trimmed().compare(wantedSection, Qt::CaseInsensitive) == 0;
            sectionSeen = inSection;
            continue;
        }
        if (!inSection)
            continue;
        // The first "=" divides the line, so "a = b = c" gives key "a" and value "b = c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().compare(wantedKey, Qt::CaseInsensitive) == 0) {
            value = Unquoted(line.mid(eq + 1).trimmed());
            return true;
        }
    }
    return false;
}

QStringList ProfileSectionsFromText(const QByteArray& text)
{
    QStringList sections;
    const QStringList lines = DecodeIniText(text).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1Char('[')))
            continue;
        qsizetype end = line.indexOf(QLatin1Char(']'));
        if (end < 0)
            end = line.size();
        sections << line.mid(1, end - 1).trimmed();
    }
    return sections;
}

bool ReadProfileString(const QString& fileName, const QString& section, const QString& key, QString& value)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return ProfileStringFromText(file.readAll(), section, key, value);
}

} // namespace zevb::platform
