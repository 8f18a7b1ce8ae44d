// The record of one archive that a run wrote, kept in the profile's data file.
#pragma once
#include "zevbcatalog.h"
#include "zevxmlitems.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class TBackupSet;
class TZEVSQLiteQuery;

class TArchiveItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QByteArray ArchiveVersion MEMBER ArchiveVersion)
    Q_PROPERTY(QByteArray CreatorVersion MEMBER CreatorVersion)
    Q_PROPERTY(bool ThirdPartyArchive MEMBER ThirdPartyArchive)
    Q_PROPERTY(zvbdefs::TZEVBStorageType StorageType MEMBER StorageType)
    Q_PROPERTY(zvbdefs::TZVBAItemType AIType MEMBER AIType)
    Q_PROPERTY(zvbdefs::TZEVBBackupType BackupType MEMBER BackupType)
    Q_PROPERTY(bool Managed MEMBER Managed)
    Q_PROPERTY(zvbdefs::TZEVBCatalogType CatalogType MEMBER CatalogType)
    Q_PROPERTY(QString FileName MEMBER FileName)
    Q_PROPERTY(bool CompArchSubDir MEMBER CompArchSubDir)
    Q_PROPERTY(uint VolumeSize MEMBER VolumeSize)
    Q_PROPERTY(qint64 Size MEMBER Size)
    Q_PROPERTY(bool HasCRC32 MEMBER HasCRC32)
    Q_PROPERTY(qint64 RestoreSize MEMBER RestoreSize)
    Q_PROPERTY(int DateAdded MEMBER DateAdded)
    Q_PROPERTY(TZEVXMLList* Comment READ GetComment)
    Q_PROPERTY(qint64 CompressedSize MEMBER CompressedSize)
    Q_PROPERTY(bool HasPassword MEMBER HasPassword)
    Q_PROPERTY(QByteArray CompPasswordEnc MEMBER CompPasswordEnc)
    Q_PROPERTY(bool HasHPassword MEMBER HasHPassword)
    Q_PROPERTY(QByteArray CompHPasswordEnc MEMBER CompHPasswordEnc)
    Q_PROPERTY(QByteArray EncPasswordEnc MEMBER EncPasswordEnc)
    Q_PROPERTY(int FilesTotal MEMBER FilesTotal)
    Q_PROPERTY(int FilesIncluded MEMBER FilesIncluded)
    Q_PROPERTY(int FilesExcluded MEMBER FilesExcluded)
    Q_PROPERTY(zvbdefs::TZEVBLogFormat LogFormat MEMBER LogFormat)
    Q_PROPERTY(zvbdefs::TZEVBJobInitiator JobInitiator MEMBER JobInitiator)
    Q_PROPERTY(bool PublishFailed MEMBER PublishFailed)
    Q_PROPERTY(QString LogCopy MEMBER LogCopy)
    Q_PROPERTY(TZEVBFileCatalog* ArchiveVolumeCollection READ GetArchiveVolumeCollection)
public:
    explicit TArchiveItem(QObject* parent = nullptr);
    ~TArchiveItem() override;

    TZEVXMLList* GetComment() const { return FComment; }
    TZEVBFileCatalog* GetArchiveVolumeCollection() const { return FArchiveVolumeCollection; }
    // The archive's catalog (owned; created empty).
    TArchiveCatalog* Catalog() const { return FCatalog; }
    // The profile stored in the archive's catalog, attached while the archive is shown; owned.
    void SetStoredProfile(std::unique_ptr<TBackupSet> profile);
    TBackupSet* StoredProfile() const { return FStoredProfile.get(); }

    // Copies every published value, the comment lines and the volume list.
    void Assign(const TArchiveItem& source);

    QString GetCompPassword() const;
    void SetCompPassword(const QString& value);
    QString GetCompHPassword() const;
    void SetCompHPassword(const QString& value);
    QString GetEncPassword() const;
    void SetEncPassword(const QString& value);

    bool IsCompressed() const { return StorageType == storeCompress; }
    qint64 GetStoredSize() const;
    QString GetCatalogFileName() const;
    QString GetLogFileName() const;
    QString GetDisplayName() const;
    int GetVolumeCount() const;
    QString GetVolumeCountText() const;
    int GetCompressionPercent() const;
    QString GetPasswordText() const;

    QByteArray ArchiveVersion;
    QByteArray CreatorVersion;
    bool ThirdPartyArchive = false;
    TZEVBStorageType StorageType = storeUnknown;
    TZVBAItemType AIType = archFolder;
    TZEVBBackupType BackupType = bkFull;
    bool Managed = false;
    TZEVBCatalogType CatalogType = catalogDBV1;
    QString FileName;
    bool CompArchSubDir = false;
    uint VolumeSize = 0;
    qint64 Size = 0;
    bool HasCRC32 = false;
    qint64 RestoreSize = 0;
    int DateAdded = 0; // DOS date-time
    qint64 CompressedSize = 0;
    bool HasPassword = false;
    QByteArray CompPasswordEnc;
    bool HasHPassword = false;
    QByteArray CompHPasswordEnc;
    QByteArray EncPasswordEnc;
    int FilesTotal = 0;
    int FilesIncluded = 0;
    int FilesExcluded = 0;
    TZEVBLogFormat LogFormat = logfNone;
    TZEVBJobInitiator JobInitiator = jiNormal;
    bool PublishFailed = false;
    // The copy of its job log the program wrote beside it: "<size> <SHA-256>" of the copy, "-"
    // when it wrote none; empty for an archive of a release that did not record it.
    QString LogCopy;

    // Read through the archive's own directory: an archive of another tool, or one whose
    // catalogs cannot be read.
    bool ReadByDirectory() const { return ThirdPartyArchive || CatalogsUnreadable; }

    // Not stored: the stored paths chosen for a restore with their total size, and the two
    // catalog queries (included and extern tables) the archive content view keeps open.
    QStringList RestoreList;
    qint64 RestoreListSize = 0;
    // Restore settings that travel with the restore list: when set, the job starter puts them
    // into the job's profile copy in place of the profile's own (which stay as saved).
    struct TRestoreSettings {
        int ReplaceMode = 0; // TZEVBOverWriteMode
        bool ExistingOnly = false;
        QString CustomRestoreFolder;
        QString CustomRestoreRegistryKey;
    };
    std::optional<TRestoreSettings> RestoreSettings;
    std::unique_ptr<TZEVSQLiteQuery> IncludedQuery;
    std::unique_ptr<TZEVSQLiteQuery> ExternQuery;
    // Not stored: the password that opened the catalog or that the user typed for this archive.
    QString RememberedPassword;
    // Not stored: a restore loads this archive's catalog before restoring from it.
    bool LoadCatalogFirst = false;
    // Not stored, and not copied by Assign: neither of the archive's catalogs (the copy beside it
    // and its own) could be read when it was opened, so it is shown, searched and restored
    // through its own directory as an archive of another tool is. A restore job takes it over.
    bool CatalogsUnreadable = false;

private:
    TZEVXMLList* FComment;
    TZEVBFileCatalog* FArchiveVolumeCollection;
    TArchiveCatalog* FCatalog;
    std::unique_ptr<TBackupSet> FStoredProfile;
};

class TArchiveItems : public TZEVXMLItems<TArchiveItem> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
    int CountOfType(TZEVBBackupType backupType) const;
};
