/*
 * Sets one value in INI text or in an INI file. SetProfileStringInText decodes the text, edits it
 * as a list of lines and joins it again as UTF-8; it changes its text argument only when it
 * succeeds. WriteProfileString reads the old file, has the text edited, writes the result to a
 * temporary file beside the old one and renames it into place. The order there matters: contents
 * are synced before the rename and the folder after it.
 */
#include "profilestring.h"

#include "filemodes.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::platform {

namespace {

// A NUL counts as a break too, so that none gets into the file through a name or value.
bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

// The name of a section line ("[name]..."), or a null string for other lines.
QString SectionName(const QString& line)
{
    const QString text = line.trimmed();
    if (!text.startsWith(QLatin1Char('[')))
        return QString();
    qsizetype end = text.indexOf(QLatin1Char(']'));
    if (end < 0)
        end = text.size();
    return text.mid(1, end - 1).trimmed();
}

// The key must come trimmed, as only the line's side is trimmed here. A comment such as ";a=1" is
// no key line.
bool IsKeyLine(const QString& line, const QString& key)
{
    const QString text = line.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char(';')))
        return false;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    return eq >= 0 && text.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0;
}

// write may take only part of the data or be interrupted by a signal, so it goes on from the bytes
// done until all are out.
bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool SetProfileStringInText(QByteArray& text, const QString& section, const QString& key, const QString& value)
{
    const QString wantedSection = section.trimmed();
    const QString wantedKey = key.trimmed();
    if (wantedSection.isEmpty() || wantedKey.isEmpty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || wantedSection.contains(QLatin1Char(']')) || wantedKey.contains(QLatin1Char('=')))
        return false;
    // Read as the readers read it; written back as UTF-8.
    const QString decoded = DecodeIniText(text);
    // One line ending serves the whole result: CR LF as soon as the text holds one, else LF.
    const QString eol = decoded.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = decoded.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    // split leaves an empty piece after a final LF ("a\n" gives "a" and ""). It is dropped because
    // the join below adds the last line ending again; otherwise the file would grow a blank line
    // with each write.
    if (decoded.isEmpty() || decoded.endsWith(QLatin1Char('\n')))
        lines.removeLast();

    const QString entry = wantedKey + QLatin1Char('=') + value;
    qsizetype sectionAt = -1;
    // The last line of the section that is not blank. For "[A]", "x=1", "", "[B]" it ends at 1, so
    // a new key goes in at 2, ahead of the blank line that parts the sections.
    qsizetype lastInSection = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = SectionName(lines[i]);
        if (!name.isNull()) {
            if (sectionAt >= 0)
                break; // only the first section of that name counts
            if (name.compare(wantedSection, Qt::CaseInsensitive) == 0) {
                sectionAt = i;
                lastInSection = i;
            }
            continue;
        }
        if (sectionAt < 0)
            continue;
        if (IsKeyLine(lines[i], wantedKey)) {
            lines[i] = entry;
            text = (lines.join(eol) + eol).toUtf8();
            return true;
        }
        if (!lines[i].trimmed().isEmpty())
            lastInSection = i;
    }
    if (sectionAt >= 0) {
        lines.insert(lastInSection + 1, entry);
    } else {
        // A blank line is put before a new section unless the text is empty or already ends with
        // one.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + wantedSection + QLatin1Char(']'));
        lines.append(entry);
    }
    text = (lines.join(eol) + eol).toUtf8();
    return true;
}

bool WriteProfileString(const QString& fileName, const QString& section, const QString& key, const QString& value)
{
    QByteArray text;
    QFile old(fileName);
    // A missing file counts as empty text, but one that exists and cannot be opened ends the call,
    // so its contents are not replaced by a single key.
    if (old.exists()) {
        if (!old.open(QIODevice::ReadOnly))
            return false;
        text = old.readAll();
        old.close();
    }
    if (!SetProfileStringInText(text, section, key, value))
        return false;

    const QByteArray target = QFile::encodeName(fileName);
    const QString folder = QFileInfo(fileName).absolutePath();
    // The temporary file lies in the target's folder because rename replaces a file atomically
    // only within one file system.
    QByteArray temp = QFile::encodeName(folder) + "/.ini.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file for its owner alone, so the old file's permissions are asked for
    // here, or 0644 for a new file.
    struct stat st;
    (void)SetModeOn(fd, ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // close comes first so that the descriptor is released on every path; rename is reached only
    // after a complete, synced write.
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here does not change the result.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace zevb::platform
