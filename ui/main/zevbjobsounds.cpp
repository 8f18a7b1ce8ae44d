/*
 * Finds a playable theme sound for a job event: the installed player decides the extensions, then
 * the data folders are searched in order and the first existing file wins.
 */
#include "zevbjobsounds.h"

#include "platform/paths.h"

#include <QFileInfo>
#include <QStandardPaths>

QString DefaultJobSoundFile(TZEVBJobSound sound)
{
    static const char* const names[] = {"bell", "complete", "dialog-error"};
    QStringList extensions;
    if (!QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
        extensions = {QStringLiteral("oga"), QStringLiteral("ogg"), QStringLiteral("wav")};
    else if (!QStandardPaths::findExecutable(QStringLiteral("aplay")).isEmpty())
        extensions = {QStringLiteral("wav")};
    // The enum value is the index, so the names must keep its order: jsJobSucceeded (1) gives
    // "complete".
    const QString name = QLatin1String(names[sound]);
    // Without a player the extension list is empty, so nothing matches.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        for (const QString& extension : extensions) {
            const QString file = folder + QStringLiteral("/sounds/freedesktop/stereo/") + name + QLatin1Char('.') + extension;
            if (QFileInfo(file).isFile())
                return zevb::platform::WindowsPath(file);
        }
    }
    return QString();
}
