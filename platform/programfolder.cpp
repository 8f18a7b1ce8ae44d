/*
 * Gives the folder of the program file that was set, else of the running executable found through
 * /proc/self/exe. The path set is shared by all threads under gLock.
 */
#include "programfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace zevb::platform {

namespace {
QMutex gLock;
QString& ProgramFile()
{
    static QString file;
    return file;
}
} // namespace

QString ProgramFolder()
{
    {
        QMutexLocker lock(&gLock);
        if (!ProgramFile().isEmpty()) {
            // A link to the program stands for the program, as for the running executable.
            const QFileInfo file(ProgramFile());
            // The canonical path is empty when the file does not exist; the path is then used as
            // given, without resolving links.
            const QString resolved = file.canonicalFilePath();
            return resolved.isEmpty() ? file.absolutePath() : QFileInfo(resolved).absolutePath();
        }
    }
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void SetProgramFile(const QString& posixPath)
{
    QMutexLocker lock(&gLock);
    ProgramFile() = posixPath;
}

} // namespace zevb::platform
