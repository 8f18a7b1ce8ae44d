// Programs a test installs as the service must lie outside /tmp and /var/tmp: the service runs
// with private ones, so the install refuses them. A build below them gets a copy elsewhere.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace zevbtest {

inline bool UnderPrivateTmp(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString& path2 : {path, canonical})
        for (const char* hidden : {"/tmp/", "/var/tmp/"})
            if ((path2 + QLatin1Char('/')).startsWith(QLatin1String(hidden)))
                return true;
    return false;
}

// A folder outside them for what a test installs: the build's own, else one in the user's cache.
inline QString InstallableRoot()
{
    const QString build = QCoreApplication::applicationDirPath();
    if (!UnderPrivateTmp(build))
        return build;
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/zevb-tests");
    QDir().mkpath(cache);
    return cache;
}

// The program itself when it lies outside them, else a copy kept while the test program runs.
inline QString InstallableCopy(const QString& program)
{
    if (!UnderPrivateTmp(program))
        return program;
    static QTemporaryDir folder(InstallableRoot() + QStringLiteral("/programXXXXXX"));
    const QString copy = folder.path() + QLatin1Char('/') + QFileInfo(program).fileName();
    if (!QFile::exists(copy)) {
        QFile::copy(program, copy);
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    return copy;
}

} // namespace zevbtest
