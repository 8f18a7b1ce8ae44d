/*
 * Describes one source of a profile and answers questions about it by its kind. The constructor
 * creates a parameter object for every kind, so the plain getters have one to return whatever
 * FBIType says; the kind then selects which of them supplies the description and the filters. For
 * saving, a switch makes the XML getters return null for the objects the kind does not use.
 */
#include "backupitem.h"

#include "zevcommon.h"
#include "zevstoragepath.h"

TBackupItem::TBackupItem(QObject* parent)
    : TZEVXMLCollectionItem(parent),
      FSyncParams(new TZEVSyncParams(this)),
      FFolderParams(new TZEVFolderParams(this)),
      FFolderParams2(new TZEVFolderParams(this)),
      FRegistryParams(new TZEVRegistryParams(this)),
      FFTPParams(new TZEVFTPParams(this)),
      FRemoteWSParams(new TZEVRemoteWSParams(this)),
      FPluginItemDefinition(new TBackupItemPluginItemDefinition(this)),
      FAdvancedPluginItemData(new TZEVAdvancedPluginItemData(this)),
      FComment(new TZEVXMLList(this))
{
}

void TBackupItem::SetOmitUnusedParams(bool omit)
{
    // Has to be switched off again after saving, as the XML getters return null for unused kinds
    // while it is on. The filter flag is worked out from the kind and file type at the time of the
    // call, so both must be settled before.
    FOmitUnused = omit;
    FFolderParams->OmitFilterOptions = omit && FBIType == biFiles && FFolderParams->FileType == ftFile;
}

// Joins the group, the optional subgroup and the title: "Mail", "Work" and "Inbox" give
// "Mail\Work\Inbox". An empty GroupTitle is replaced by the title that StorageGroupTitle finds for
// Group.
QString TBackupItem::GroupPath() const
{
    QString path = CustomTitle;
    if (!SubGroup.isEmpty())
        path = SubGroup + QLatin1Char('\\') + path;
    return (GroupTitle.isEmpty() ? StorageGroupTitle(Group) : GroupTitle) + QLatin1Char('\\') + path;
}

QString TBackupItem::GetDescription() const
{
    switch (FBIType) {
    case biFiles:
        switch (FFolderParams->FileType) {
        case ftFile: return CustomTitle.isEmpty() ? FFolderParams->GetPath() : CustomTitle;
        case ftFolder: {
            if (!CustomTitle.isEmpty())
                return GroupPath();
            // The real path comes first; the path from GetPath follows in brackets when the two
            // differ by more than case.
            QString text = FFolderParams->RealPath;
            if (text.compare(FFolderParams->GetPath(), Qt::CaseInsensitive) != 0)
                text += QStringLiteral(" (") + FFolderParams->GetPath() + QLatin1Char(')');
            return text;
        }
        default: return {};
        }
    case biRegistry:
        return CustomTitle.isEmpty() ? QStringLiteral("Registry\\") + FRegistryParams->Key : GroupPath();
    case biFTPFiles: return FTPLocationText(FFTPParams->GetFTPConnectionParams(), FFTPParams->FTPPath);
    case biSync: {
        const QString left = FFolderParams->GetPath() + QStringLiteral(" <=> ");
        switch (FSyncParams->SyncType) {
        case syncLocalLocal: return left + FFolderParams2->GetPath();
        case syncLocalFTP: return left + FTPLocationText(FFTPParams->GetFTPConnectionParams(), FFTPParams->FTPPath);
        }
        return {};
    }
    case biPlugin: return GroupTitle + QLatin1Char('\\') + CustomTitle;
    case biRemoteWS:
        return QStringLiteral("Remote:\\\\") + QString::fromUtf8(FRemoteWSParams->GetRemoteWSConnectionParams()->Host)
             + QLatin1Char('\\') + FRemoteWSParams->RemoteWSPath;
    default: return {};
    }
}

TBackupFilterOptions* TBackupItem::GetFilterOptions() const
{
    // A synchronisation takes its filters from the first folder's parameters. Registry and plug-in
    // items give nullptr, so callers must test the result. GetIncludeProfileFilters has to cover
    // the same kinds.
    switch (FBIType) {
    case biFiles:
    case biSync: return FFolderParams->GetFilterOptions();
    case biFTPFiles: return FFTPParams->GetFilterOptions();
    case biRemoteWS: return FRemoteWSParams->GetFilterOptions();
    default: return nullptr;
    }
}

bool TBackupItem::GetIncludeProfileFilters() const
{
    switch (FBIType) {
    case biFiles:
    case biSync: return FFolderParams->IncludeProfileFilters;
    case biFTPFiles: return FFTPParams->IncludeProfileFilters;
    case biRemoteWS: return FRemoteWSParams->IncludeProfileFilters;
    default: return false;
    }
}

QImage TBackupItem::GetGroupIcon() const { return TBackupItemPluginItemDefinition::IconFromIconData(GroupIconData); }
