// One source of a profile (folder or file, registry key, FTP folder, synchronisation pair,
// plug-in item or remote workstation folder) with one parameter object per kind of source.
#pragma once
#include "zevbadvancedplugins.h"
#include "zevparams.h"
#include "zevpluginitemdefs.h"
#include "zevxmlitems.h"

#include <QImage>
#include <QPersistentModelIndex>
#include <memory>

class TBackupItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QByteArray ItemID MEMBER ItemID)
    Q_PROPERTY(QString CustomTitle MEMBER CustomTitle)
    Q_PROPERTY(QString Group MEMBER Group)
    Q_PROPERTY(QString GroupTitle MEMBER GroupTitle)
    Q_PROPERTY(QString SubGroup MEMBER SubGroup)
    Q_PROPERTY(QString SubGroupFolderName MEMBER SubGroupFolderName)
    Q_PROPERTY(zvbdefs::TZVBBSItemType BIType READ GetBIType WRITE SetBIType)
    Q_PROPERTY(QByteArray IconData MEMBER IconData)
    Q_PROPERTY(QByteArray GroupIconData MEMBER GroupIconData)
    Q_PROPERTY(TZEVSyncParams* SyncParams READ SyncParamsForXML)
    Q_PROPERTY(TZEVFolderParams* FolderParams READ FolderParamsForXML)
    Q_PROPERTY(TZEVFolderParams* FolderParams2 READ FolderParams2ForXML)
    Q_PROPERTY(TZEVRegistryParams* RegistryParams READ RegistryParamsForXML)
    Q_PROPERTY(TZEVFTPParams* FTPParams READ FTPParamsForXML)
    Q_PROPERTY(TZEVRemoteWSParams* RemoteWSParams READ RemoteWSParamsForXML)
    Q_PROPERTY(bool LinkedWithPlugin MEMBER LinkedWithPlugin)
    Q_PROPERTY(TBackupItemPluginItemDefinition* PluginItemDefinition READ GetPluginItemDefinition)
    Q_PROPERTY(TZEVAdvancedPluginItemData* AdvancedPluginItemData READ GetAdvancedPluginItemData)
    Q_PROPERTY(QString StoragePrefix MEMBER StoragePrefix)
    Q_PROPERTY(bool OnlyFullBackup MEMBER OnlyFullBackup)
    Q_PROPERTY(TZEVXMLList* Comment READ GetComment)
    Q_PROPERTY(qint64 IncludedSize MEMBER IncludedSize)
    Q_PROPERTY(int IncludedFiles MEMBER IncludedFiles)
public:
    explicit TBackupItem(QObject* parent = nullptr);

    TZVBBSItemType GetBIType() const { return FBIType; }
    void SetBIType(TZVBBSItemType value) { FBIType = value; }

    TZEVSyncParams* SyncParams() const { return FSyncParams; }
    TZEVFolderParams* FolderParams() const { return FFolderParams; }
    TZEVFolderParams* FolderParams2() const { return FFolderParams2; }
    TZEVRegistryParams* RegistryParams() const { return FRegistryParams; }
    TZEVFTPParams* FTPParams() const { return FFTPParams; }
    TZEVRemoteWSParams* RemoteWSParams() const { return FRemoteWSParams; }
    TBackupItemPluginItemDefinition* GetPluginItemDefinition() const { return FPluginItemDefinition; }
    TZEVAdvancedPluginItemData* GetAdvancedPluginItemData() const { return FAdvancedPluginItemData; }
    TZEVXMLList* GetComment() const { return FComment; }

    // The one-line text of the item (lists, summaries, the profile's sources text).
    QString GetDescription() const;
    // The item's own filters by kind; nullptr for kinds without filters.
    TBackupFilterOptions* GetFilterOptions() const;
    bool GetIncludeProfileFilters() const;
    // The plug-in's 16x16 icon; a null image when there is none.
    QImage GetGroupIcon() const;

    // While set, the XML leaves out the parameter objects the item's kind does not use (and the
    // filters of a single-file item); the objects themselves stay.
    void SetOmitUnusedParams(bool omit);

    QByteArray ItemID;
    QString CustomTitle;
    QString Group;
    QString GroupTitle;
    QString SubGroup;
    QString SubGroupFolderName;
    QByteArray IconData;
    QByteArray GroupIconData;
    bool LinkedWithPlugin = false;
    QString StoragePrefix;
    bool OnlyFullBackup = false;
    qint64 IncludedSize = 0;
    int IncludedFiles = 0;
    bool SourceFound = true;      // not stored: the size preview found the source
    QPersistentModelIndex Node;   // not stored: the tree row that shows the item
    // Not stored: a plug-in item's state in a job. The exchange list read back after the item's
    // backup command (its stored paths come from it), and the entry point and instance a
    // restore keeps open between its commands (both empty when none is open).
    std::unique_ptr<TZEVExchPluginFileList> ExchangeList;
    TZEVPluginEntryPoint PluginEntryPoint = nullptr;
    intptr_t PluginInstance = 0;

private:
    bool Uses(TZVBBSItemType a, TZVBBSItemType b = biUndefined) const
    {
        return !FOmitUnused || FBIType == a || (b != biUndefined && FBIType == b);
    }
    TZEVSyncParams* SyncParamsForXML() const { return Uses(biSync) ? FSyncParams : nullptr; }
    TZEVFolderParams* FolderParamsForXML() const { return Uses(biFiles, biSync) ? FFolderParams : nullptr; }
    TZEVFolderParams* FolderParams2ForXML() const { return Uses(biSync) ? FFolderParams2 : nullptr; }
    TZEVRegistryParams* RegistryParamsForXML() const { return Uses(biRegistry) ? FRegistryParams : nullptr; }
    TZEVFTPParams* FTPParamsForXML() const { return Uses(biFTPFiles, biSync) ? FFTPParams : nullptr; }
    TZEVRemoteWSParams* RemoteWSParamsForXML() const { return Uses(biRemoteWS) ? FRemoteWSParams : nullptr; }
    QString GroupPath() const;

    TZVBBSItemType FBIType = biFiles;
    bool FOmitUnused = false;
    TZEVSyncParams* FSyncParams;
    TZEVFolderParams* FFolderParams;
    TZEVFolderParams* FFolderParams2;
    TZEVRegistryParams* FRegistryParams;
    TZEVFTPParams* FFTPParams;
    TZEVRemoteWSParams* FRemoteWSParams;
    TBackupItemPluginItemDefinition* FPluginItemDefinition;
    TZEVAdvancedPluginItemData* FAdvancedPluginItemData;
    TZEVXMLList* FComment;
};

class TBackupItems : public TZEVXMLItems<TBackupItem> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
};
