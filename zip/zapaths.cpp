/*
 * Handles Windows-style paths on a Unix file system: splits and expands them, turns them into
 * names stored in an archive, matches them against masks and asks the disk about them. The
 * splitting and expanding is text work that touches no file; functions that look at the disk first
 * convert with platform::NativePath and treat an empty result as no such file. StoredNameOf builds
 * on the rest: it expands both the base folder and the path through ExpandFileName, so that
 * comparing them as text is meaningful.
 */
#include "zapaths.h"

#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/wildcard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zevb::zip {

namespace {

const QLatin1String kLongPrefix("\\\\?\\");
const QLatin1String kLongUncPrefix("\\\\?\\UNC\\");

bool IsSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// Index after the last "\" or "/", or after a leading drive (0 when none).
qsizetype NameStart(const QString& path)
{
    // "C:\d\a.txt" gives 5, "C:a.txt" gives 2 and "a.txt" gives 0. A path ending in a separator
    // gives its full length, hence an empty name.
    for (qsizetype i = path.size(); i > 0; --i) {
        if (IsSeparator(path.at(i - 1)))
            return i;
    }
    return HasDrive(path) ? 2 : 0;
}

} // namespace

bool HasDrive(const QString& path)
{
    return platform::HasDrivePrefix(path);
}

bool IsUnc(const QString& path)
{
    // Mixed separators count too, and so does a path with the long prefix: in "\\?\C:\x"
    // ExpandFileName then takes "\\?\C:" as the root.
    return path.size() >= 2 && IsSeparator(path.at(0)) && IsSeparator(path.at(1));
}

QString LongPath(const QString& path)
{
    // Windows takes a prefixed path literally, without resolving "/" or "..", so callers should
    // pass an expanded path. A long "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (path.size() < 260 || path.startsWith(kLongPrefix, Qt::CaseInsensitive))
        return path;
    if (path.startsWith(QLatin1String("\\\\")))
        return kLongUncPrefix + path.mid(2);
    return kLongPrefix + path;
}

QString ExtractFilePath(const QString& path) { return path.left(NameStart(path)); }
QString ExtractFileName(const QString& path) { return path.mid(NameStart(path)); }

QString ExtractFileExt(const QString& path)
{
    const qsizetype start = NameStart(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name lies before `start` and does not count: "C:\a.b\c" has no extension.
    // With no dot at all, -1 is below `start` as well.
    return dot >= start ? path.mid(dot) : QString();
}

// Resolves "." and ".." by text alone, so ".." takes away the name before it even if that is a
// link. "C:/a/../b/" becomes "C:\b\". A path without a root stays relative, and "C:x" becomes
// "C:\x".
QString ExpandFileName(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString root;
    QString rest;
    if (IsUnc(p)) {
        // \\server\share is the root.
        const qsizetype server = p.indexOf(QLatin1Char('\\'), 2);
        const qsizetype share = server < 0 ? -1 : p.indexOf(QLatin1Char('\\'), server + 1);
        // With nothing after the share there are no steps to resolve; the path returns with its
        // slashes turned.
        if (share < 0)
            return p;
        root = p.left(share);
        rest = p.mid(share);
    } else if (HasDrive(p)) {
        root = p.left(2);
        rest = p.mid(2);
    } else {
        rest = p;
    }
    const bool trailing = rest.endsWith(QLatin1Char('\\')) && rest.size() > 1;
    QStringList parts;
    const QStringList steps = rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (step == QLatin1String("."))
            continue;
        if (step == QLatin1String("..")) {
            // A ".." with nothing left to take away is dropped, so a path cannot climb above its
            // root.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << step;
    }
    const bool rooted = !root.isEmpty() || rest.startsWith(QLatin1Char('\\'));
    QString out = root + (rooted ? QStringLiteral("\\") : QString()) + parts.join(QLatin1Char('\\'));
    if (trailing && !parts.isEmpty())
        out += QLatin1Char('\\');
    return out;
}

QString ExpandAgainst(const QString& baseDir, const QString& path, const QString& currentDir)
{
    const QString base = baseDir.isEmpty() ? currentDir : baseDir;
    QString full;
    if (HasDrive(path) || IsUnc(path))
        full = ExpandFileName(path);
    else if (!path.isEmpty() && IsSeparator(path.at(0)))
        full = ExpandFileName((HasDrive(currentDir) ? currentDir.left(2) : QString()) + path);
    else if (base.isEmpty() || IsSeparator(base.back()))
        full = ExpandFileName(base + path);
    else
        full = ExpandFileName(base + QLatin1Char('\\') + path);
    // Also turns a bare root "C:\" into "C:".
    if (!full.isEmpty() && IsSeparator(full.back()))
        full.chop(1);
    // A "." step is gone already; a trailing "." left is part of a name ("x." and "x" differ).
    return full;
}

QString CurrentDirectory()
{
    return platform::WindowsPath(QDir::currentPath());
}

QString BackslashedName(QString name)
{
    return name.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString SlashedName(QString name)
{
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString StoredNameOf(const QString& path, const QString& baseDir, TZAStorePathMode storePath)
{
    const QString current = CurrentDirectory();
    QString base = ExpandFileName(baseDir.isEmpty() ? current : baseDir);
    // Leaves "C:" of "C:\", so that one backslash can be added for the comparison below whatever
    // the base is.
    while (base.endsWith(QLatin1Char('\\')))
        base.chop(1);
    const QString full = ExpandAgainst(base, path, current);

    QString name;
    bool fullPath = false; // the name still starts with the drive or the UNC server
    switch (storePath) {
    case spNoPath:
        name = ExtractFileName(full);
        break;
    case spRelativePath:
        // Exact comparison: names differing in case are different folders here.
        fullPath = !full.startsWith(base + QLatin1Char('\\'));
        name = fullPath ? full : full.mid(base.size() + 1);
        break;
    case spFullPath:
    case spFullPathWithDrive:
        name = full;
        fullPath = true;
        break;
    }

    if (fullPath && storePath != spFullPathWithDrive) {
        if (HasDrive(name)) {
            name = name.mid(2);
        } else if (IsUnc(name)) {
            // Skips the server but keeps the share: "\\srv\sh\a" is stored as "sh/a".
            qsizetype j = 2;
            while (j < name.size() && !IsSeparator(name.at(j)))
                ++j;
            name = name.mid(j);
        }
        if (!name.isEmpty() && IsSeparator(name.at(0)))
            name.remove(0, 1);
    }
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

bool FileExists(const QString& path)
{
    const QString native = platform::NativePath(path);
    // QFileInfo follows links, so a link to a regular file counts and one to a folder does not.
    return !native.isEmpty() && QFileInfo(native).isFile();
}

bool DirectoryExists(const QString& path)
{
    const QString native = platform::NativePath(path);
    return !native.isEmpty() && QFileInfo(native).isDir();
}

bool IsLocked(const QString& path)
{
    // Opened as a backup opens a file it reads: never a device or pipe (an open of one may act on
    // it, or wait), never through a link of another account.
    const QString native = platform::NativePath(path);
    const int fd = native.isEmpty() ? -1 : platform::OpenBackupFile(path, native, {});
    // The empty test comes first because no open was tried then and errno would be left from some
    // earlier call. Otherwise errno must be read before another call can change it.
    if (fd < 0)
        return !native.isEmpty() && !platform::IsNoBackupSource(errno);
    ::close(fd);
    return false;
}

bool IsRemovable(const QString& path)
{
    if (HasDrive(path) && (path.at(0).toUpper() == QLatin1Char('A') || path.at(0).toUpper() == QLatin1Char('B')))
        return true;
    // Nearest existing folder of the path, then its block device in /sys.
    QString native = platform::NativePath(path);
    if (native.isEmpty())
        return false;
    QFileInfo info(native);
    // Climbs from a path that need not exist yet, such as an archive to be created. At the root
    // the parent equals the path itself, which ends the loop.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return false;
        info.setFile(parent);
    }
    struct stat st {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return false;
    const QString dev = QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    // The entry in /sys is a link named by device numbers, such as 8:1. Resolving it leads to the
    // real device folder, whose parent is the disk. File systems without a block device have no
    // entry and count as not removable.
    QString device = QFileInfo(dev).canonicalFilePath();
    if (device.isEmpty())
        return false;
    // A partition's "removable" flag is on its disk, one folder up.
    if (QFileInfo::exists(device + QLatin1String("/partition")))
        device = QFileInfo(device).absolutePath();
    QFile flag(device + QLatin1String("/removable"));
    if (!flag.open(QIODevice::ReadOnly))
        return false;
    // The flag file ends with a newline, hence the trim.
    return flag.readAll().trimmed() == "1";
}

bool HasWildcards(const QString& mask)
{
    return mask.contains(QLatin1Char('*')) || mask.contains(QLatin1Char('?'));
}

bool MatchesFileMask(const QString& name, const QString& mask)
{
    // Case is ignored for masks with wildcards alone: "*.txt" matches "A.TXT", but "a.txt" does
    // not.
    return MatchesMask(name, mask, HasWildcards(mask));
}

bool MatchesMask(const QString& name, const QString& mask, bool caseInsensitive)
{
    // As on Windows, "*.*" also matches names without a dot.
    if (mask == QLatin1String("*") || mask == QLatin1String("*.*"))
        return true;
    const QString n = caseInsensitive ? name.toUpper() : name;
    const QString m = caseInsensitive ? mask.toUpper() : mask;
    if (zevb::platform::WildcardMatch(n, m))
        return true;
    // A mask ending in a dot asks for names without an extension: "read*." matches "readme" but
    // not "readme.txt". The size test keeps "." from becoming an empty mask.
    return m.size() > 1 && m.endsWith(QLatin1Char('.')) && !n.contains(QLatin1Char('.'))
        && zevb::platform::WildcardMatch(n, m.chopped(1));
}

} // namespace zevb::zip
