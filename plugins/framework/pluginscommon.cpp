/*
 * Decides which file names pass a pair of mask lists and removes repeated paths from an exchange
 * list.
 */
#include "pluginscommon.h"

#include "platform/wildcard.h"
#include "profile/zevbadvancedplugins.h"

#include <QSet>
#include <QStringList>

namespace {

bool MatchesMask(const QString& foldedName, const QString& mask)
{
    const QString m = mask.trimmed().toCaseFolded();
    // An empty entry, as in "*.txt,,*.doc", matches nothing.
    if (m.isEmpty())
        return false;
    if (m == QLatin1String("*") || m == QLatin1String("*.*"))
        return true;
    return zevb::platform::WildcardMatch(foldedName, m);
}

bool MatchesAny(const QString& foldedName, const QString& masks)
{
    const QStringList list = masks.split(QLatin1Char(','));
    for (const QString& mask : list)
        if (MatchesMask(foldedName, mask))
            return true;
    return false;
}

} // namespace

bool MatchesFileMasks(const QString& fileName, const QString& includeMasks, const QString& excludeMasks)
{
    QString name = fileName.toCaseFolded();
    // "README" is tested as "readme.", so a mask such as "*." can pick names without a dot.
    if (!name.contains(QLatin1Char('.')))
        name += QLatin1Char('.');
    if (includeMasks != QLatin1String("*.*") && !MatchesAny(name, includeMasks))
        return false;
    return excludeMasks.isEmpty() || !MatchesAny(name, excludeMasks);
}

void DropDuplicatePaths(TZEVExchPluginFileList& list)
{
    QSet<QString> seen;
    // The index moves on only when an item stays: after Delete(1) the former item 2 is at 1 and is
    // looked at next. The path reference belongs to the item, so it must not be used after Delete.
    for (int i = 0; i < list.Count();) {
        const QString& path = list.GetItem(i)->Path;
        if (seen.contains(path)) {
            list.Delete(i);
        } else {
            seen.insert(path);
            ++i;
        }
    }
}
