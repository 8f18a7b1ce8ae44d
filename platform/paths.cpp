/*
 * Converts paths between Windows form and POSIX form by text alone, without looking at the file
 * system. NativePath drops a long-path prefix, then joins UNC paths to the network root and drive
 * paths to the drive's folder; WindowsPath goes back, trying the network root, then the mapped
 * drives, then C:. The drive table and the handler for skipped names are process-wide, each behind
 * its own mutex. An unmapped drive or a POSIX name holding a backslash gives an empty string.
 */
#include "paths.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace zevb::platform {

namespace {
QMutex gDriveLock;
// Hands out a reference to the shared table, so gDriveLock must be held for as long as it is used.
QHash<QChar, QString>& DriveTable()
{
    static QHash<QChar, QString> table;
    return table;
}

QString StripLongPrefix(QString p)
{
    // Tested before the shorter prefix, which would match too and leave "UNC\srv\share" looking
    // like a relative path.
    if (p.startsWith(QLatin1String("\\\\?\\UNC\\"), Qt::CaseInsensitive))
        return QLatin1String("\\\\") + p.mid(8);
    if (p.startsWith(QLatin1String("\\\\?\\")))
        return p.mid(4);
    return p;
}

QString JoinUnder(QString root, QString rest)
{
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (root.endsWith(QLatin1Char('/')) && root.size() > 1)
        root.chop(1);
    if (rest.isEmpty() || rest == QLatin1String("/"))
        return root;
    // A drive path without a slash counts from the drive's root: "D:x" gives the same as "D:\x".
    if (!rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    return root == QLatin1String("/") ? rest : root + rest;
}
} // namespace

QString NetworkRoot()
{
    const QString env = qEnvironmentVariable("ZEVB_NETWORK_ROOT");
    return env.isEmpty() ? QStringLiteral("/mnt/net") : env;
}

void SetDriveMapping(QChar letter, const QString& posixFolder)
{
    QMutexLocker lock(&gDriveLock);
    const QChar key = letter.toUpper();
    if (posixFolder.isEmpty())
        DriveTable().remove(key);
    else
        DriveTable().insert(key, posixFolder);
}

QString DriveMapping(QChar letter)
{
    const QChar key = letter.toUpper();
    if (key == QLatin1Char('C'))
        return QStringLiteral("/");
    QMutexLocker lock(&gDriveLock);
    return DriveTable().value(key);
}

bool HasDrivePrefix(const QString& path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).unicode() < 128 && path.at(0).isLetter();
}

bool NameStaysBelow(QStringView name, QList<QStringView>* steps)
{
    // On refusal the steps gathered so far stay: "a/../b" returns false with "a" in steps. The
    // views point into name's text, which must outlive them.
    if (steps)
        steps->clear();
    return ForEachStepBelow(name, [steps](QStringView step) {
        if (steps)
            steps->append(step);
    });
}

QString NativePath(const QString& windowsPath)
{
    const QString p = StripLongPrefix(windowsPath);
    if (p.startsWith(QLatin1String("\\\\")))
        return JoinUnder(NetworkRoot(), p.mid(2));
    if (HasDrivePrefix(p)) {
        const QString root = DriveMapping(p.at(0));
        if (root.isEmpty())
            return {};
        return JoinUnder(root, p.mid(2));
    }
    QString out = p;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

bool IsExpressiblePath(const QString& posixPath)
{
    return !posixPath.contains(QLatin1Char('\\'));
}

namespace {
QMutex gNameHandlerLock;
std::function<void(const QString&)>& NameHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void SetUnsupportedNameHandler(std::function<void(const QString& posixPath)> handler)
{
    QMutexLocker lock(&gNameHandlerLock);
    NameHandler() = std::move(handler);
}

void ReportUnsupportedName(const QString& posixPath)
{
    std::function<void(const QString&)> handler;
    {
        // The handler is copied under the lock and called after its release, so one that installs
        // another handler does not deadlock on this non-recursive mutex.
        QMutexLocker lock(&gNameHandlerLock);
        handler = NameHandler();
    }
    if (handler)
        handler(posixPath);
    else
        qWarning("Skipped a file whose name holds a backslash: %s", qUtf8Printable(posixPath));
}

QByteArray NativePathBytes(const QString& windowsPath)
{
    return QFile::encodeName(NativePath(windowsPath));
}

QString WindowsPath(const QString& posixPath)
{
    if (!IsExpressiblePath(posixPath))
        return {};
    if (!posixPath.startsWith(QLatin1Char('/'))) {
        QString rel = posixPath;
        rel.replace(QLatin1Char('/'), QLatin1Char('\\'));
        // A relative name that starts like a drive ("a:b") keeps a "." step in front.
        if (HasDrivePrefix(rel))
            rel.prepend(QLatin1String(".\\"));
        return rel;
    }
    auto under = [&](const QString& root) {
        QString r = root;
        while (r.endsWith(QLatin1Char('/')) && r.size() > 1)
            r.chop(1);
        // The added "/" keeps "/mnt/network" from counting as below "/mnt/net". A root of "/"
        // matches nothing here.
        if (r.size() > 1 && (posixPath == r || posixPath.startsWith(r + QLatin1Char('/'))))
            return posixPath.mid(r.size());
        return QString();
    };
    const QString net = under(NetworkRoot());
    // UNC needs a server and a share: "/srv/share" has two slashes and becomes "\\srv\share",
    // while "/srv" alone has one and falls through to the drives.
    if (!net.isEmpty() && net.count(QLatin1Char('/')) >= 2) {
        QString rest = net;
        return QLatin1String("\\") + rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    {
        // The longest mapped folder that holds the path names its drive.
        QMutexLocker lock(&gDriveLock);
        QChar best;
        QString bestRoot, bestRest;
        for (auto it = DriveTable().cbegin(); it != DriveTable().cend(); ++it) {
            QString r = it.value();
            while (r.endsWith(QLatin1Char('/')) && r.size() > 1)
                r.chop(1);
            // With E on "/data" and F on "/data/x", "/data/x/y" gives "F:\y" whichever entry comes
            // first. A drive mapped to "/" is passed over.
            if (r.size() <= 1 || r.size() <= bestRoot.size())
                continue;
            if (posixPath == r || posixPath.startsWith(r + QLatin1Char('/'))) {
                best = it.key();
                bestRoot = r;
                bestRest = posixPath.mid(r.size());
            }
        }
        if (!bestRoot.isEmpty()) {
            // The mapped folder itself leaves no rest and becomes "F:\", with the backslash that
            // names the drive's root.
            QString r = bestRest.isEmpty() ? QStringLiteral("\\") : bestRest;
            return QString(best) + QLatin1Char(':') + r.replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
    }
    QString out = posixPath;
    return QLatin1String("C:") + out.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace zevb::platform
