// Stored paths of source files and the main catalog look-up.
#include "backupsetmanager.h"

#include "backupitem.h"
#include "foundation/zevbsettings.h"
#include "zevbcatalog.h"
#include "zevpluginitemdefs.h"

namespace {

// The folder the item's sources are relative to: the expanded folder, or a single file's folder.
QString ItemBase(TBackupItem* item)
{
    const TZEVFolderParams* params = item->FolderParams();
    QString base = params->RealPath;
    if (params->FileType == ftFile) {
        // Cutting just after the last backslash turns C:\Data\a.txt into C:\Data\.
        const int cut = base.lastIndexOf(QLatin1Char('\\'));
        base = cut >= 0 ? base.left(cut + 1) : QString();
    }
    return IncludeTrailingBackslash(base);
}

QString RelativeTo(const QString& base, const QString& source)
{
    return !base.isEmpty() && source.startsWith(base) ? source.mid(base.size()) : source;
}

} // namespace

void TBackupSetManager::MapSourceToStoragePath(TBackupSet* profile, TBackupItem* item, QString& storagePath,
                                               QString& displayPath, const QString& sourcePath)
{
    // Both outputs are set before the null check, so a missing profile or item yields an empty
    // storage path.
    storagePath.clear();
    displayPath = sourcePath;
    if (!profile || !item)
        return;
    // Here the path gets neither group nor prefix, only the part below the item's base.
    if ((profile->BackupSetType == bsBackup || profile->BackupSetType == bsEncrypt) && profile->SingleSourceBackup) {
        storagePath = RelativeTo(ItemBase(item), sourcePath);
        return;
    }
    QString location;
    const bool plain = item->GetBIType() == biFiles || item->GetBIType() == biRemoteWS;
    // Network paths are tested first, whatever StoreFullPath says: \\srv\docs\a.txt becomes
    // $_NETWORK\srv\docs\a.txt. In the next branch C:\Data\a.txt becomes $C\Data\a.txt.
    if (sourcePath.startsWith(QLatin1String("\\\\")))
        location = QStringLiteral("$_NETWORK\\") + sourcePath.mid(2);
    else if (!plain || item->FolderParams()->StoreFullPath)
        location = QLatin1Char('$') + sourcePath.left(1) + QLatin1Char('\\') + sourcePath.mid(3);
    else
        location = RelativeTo(ItemBase(item), sourcePath);
    QString group;
    // Plug-in items are stored under the definition's ItemStr but displayed under their titles;
    // for other items the display path stays the source path.
    if (item->LinkedWithPlugin) {
        group = item->Group + QLatin1Char('\\') + item->GetPluginItemDefinition()->ItemStr + QLatin1Char('\\');
        displayPath = item->GroupTitle + QLatin1Char('\\') + item->CustomTitle + QLatin1Char('\\') + location;
    } else {
        group = item->Group + QLatin1Char('\\') + NormalizedStoragePrefix(item);
    }
    storagePath = group + location;
}

// Rewrites the item's own StoragePrefix and returns a reference to it, so the result lives only as
// long as the item. \Docs becomes Docs\, and an empty prefix stays empty.
const QString& TBackupSetManager::NormalizedStoragePrefix(TBackupItem* item)
{
    QString& prefix = item->StoragePrefix;
    if (!prefix.isEmpty()) {
        if (prefix.startsWith(QLatin1Char('\\')) || prefix.startsWith(QLatin1Char('/')))
            prefix.remove(0, 1);
        prefix = IncludeTrailingBackslash(prefix);
    }
    return prefix;
}

void TBackupSetManager::GetStoragePath(TBackupSet* profile, TBackupItem* item, QString& storagePath,
                                       const QString& sourcePath)
{
    QString display;
    MapSourceToStoragePath(profile, item, storagePath, display, sourcePath);
}

// The caller owns the result; null also comes back when the profile has no open catalog database.
std::unique_ptr<TZEVBFileInfoV2> TBackupSetManager::FindInMainCatalog(TBackupSet* profile, const QString& storagePath)
{
    if (!profile || !profile->MainCatalog().Database)
        return nullptr;
    return profile->MainCatalog().FileTable.FindFile(storagePath);
}
