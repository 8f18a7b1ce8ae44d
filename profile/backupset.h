// The profile: one backup, synchronisation, cleanup or encryption task. It lives in two files of
// one base name: the profile file (".xml", every published property but the two item
// collections) and the data file (".prd", the backup items and the archive items). The main
// catalog (".mcd") has the same base name.
//
// Objects share nothing but these files. A holder (a job, an editor) keeps the profile locked:
// an advisory lock on the lock file ".lck" beside the profile, shared while held; CheckInUse
// tries an exclusive lock without waiting, so it reports any holder, this object included.
// Readers take no lock: a locked profile can still be loaded. Files are replaced atomically
// (mode 0600: they hold enciphered passwords), so the lock file outlives every save.
// One object is used by one thread at a time.
#pragma once
#include "archiveitem.h"
#include "backupitem.h"
#include "filelock.h"
#include "zevactions.h"
#include "zevbcatalog.h"
#include "zevftpdefs.h"
#include "zevparams.h"
#include "zevscheduleparams.h"

#include <QObject>
#include <QPointer>
#include <QString>

struct TJobInfo;

namespace zevbprofiledefs {
Q_NAMESPACE
enum TZEVBOverWriteMode { owmNever, owmAlways, owmOlder, owmNewer, owmSmaller, owmLarger };
Q_ENUM_NS(TZEVBOverWriteMode)
} // namespace zevbprofiledefs
using namespace zevbprofiledefs;

// The caller's lock record: -2 while a load is in progress, -1 when no lock is held.
struct TZEVBProfileLock {
    int ProfileHandle = -1;
    int DataHandle = -1;
    int SpareHandle = -1;
};

// The data file's content: the backup items and the archive items.
class TZEVBProfileData : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(TBackupItems* BackupItems READ GetBackupItems)
    Q_PROPERTY(TArchiveItems* ArchiveItems READ GetArchiveItems)
public:
    explicit TZEVBProfileData(QObject* parent = nullptr);
    TBackupItems* GetBackupItems() const { return FBackupItems; }
    TArchiveItems* GetArchiveItems() const { return FArchiveItems; }

private:
    TBackupItems* FBackupItems;
    TArchiveItems* FArchiveItems;
};

class TBackupSet : public TZEVXMLObject {
    Q_OBJECT
    // identity and kind
    Q_PROPERTY(QByteArray ProfileVersion MEMBER ProfileVersion)
    Q_PROPERTY(QByteArray CreatorVersion MEMBER CreatorVersion)
    Q_PROPERTY(zvbdefs::TZEVBackupSetType BackupSetType MEMBER BackupSetType)
    Q_PROPERTY(bool DisableProfile MEMBER DisableProfile)
    Q_PROPERTY(QString BackupFileName MEMBER BackupFileName)
    Q_PROPERTY(QByteArray ProfileID MEMBER ProfileID)
    Q_PROPERTY(TZEVXMLList* Comment READ GetComment)
    Q_PROPERTY(TZEVXMLList* ProfileGroups READ GetProfileGroups)
    Q_PROPERTY(bool SingleSourceBackup MEMBER SingleSourceBackup)
    Q_PROPERTY(bool BackupFirst MEMBER BackupFirst)
    Q_PROPERTY(zvbdefs::TZEVShredMode SchredMode MEMBER SchredMode)
    // target
    Q_PROPERTY(zvbdefs::TZEVBLocation TargetLocationType MEMBER TargetLocationType)
    Q_PROPERTY(QString TargetDir READ GetTargetDir WRITE SetTargetDir)
    Q_PROPERTY(bool TargetDirNetLogin MEMBER TargetDirNetLogin)
    Q_PROPERTY(bool TargetDirNetLoginTryCurrent MEMBER TargetDirNetLoginTryCurrent)
    Q_PROPERTY(QByteArray TargetDirNetUserName MEMBER TargetDirNetUserName)
    Q_PROPERTY(QByteArray TargetDirNetPasswordEnc MEMBER TargetDirNetPasswordEnc)
    Q_PROPERTY(TZEVBCDRWParams* TargetCDRWParams READ GetTargetCDRWParams)
    Q_PROPERTY(QString TargetDirISOImage MEMBER TargetDirISOImage)
    Q_PROPERTY(QByteArray FTPServerID MEMBER FTPServerID)
    Q_PROPERTY(QString FTPTargetDir MEMBER FTPTargetDir)
    Q_PROPERTY(bool FTPUseLocalDir MEMBER FTPUseLocalDir)
    Q_PROPERTY(bool FTPUseLocalDirOnlyIfFail MEMBER FTPUseLocalDirOnlyIfFail)
    Q_PROPERTY(QString FTPLocalDir MEMBER FTPLocalDir)
    Q_PROPERTY(TZEVFTPConnectionParams* TargetFTPConnectionParams READ GetTargetFTPConnectionParams)
    // encryption, versions and backup type
    Q_PROPERTY(TZEVEncryptionParams* EncryptionParams READ GetEncryptionParams)
    Q_PROPERTY(zvbdefs::TZEVBBackupType BackupType MEMBER BackupType)
    Q_PROPERTY(bool AllowEmptyArchive MEMBER AllowEmptyArchive)
    Q_PROPERTY(bool IncrCheckDate MEMBER IncrCheckDate)
    Q_PROPERTY(bool IncrCheckABit MEMBER IncrCheckABit)
    Q_PROPERTY(bool IncrCheckCRC32 MEMBER IncrCheckCRC32)
    Q_PROPERTY(bool ResetABit MEMBER ResetABit)
    Q_PROPERTY(bool ManageVersions MEMBER ManageVersions)
    Q_PROPERTY(QString VersionSuffix MEMBER VersionSuffix)
    Q_PROPERTY(bool ArchivesPurgeEnabled MEMBER ArchivesPurgeEnabled)
    Q_PROPERTY(zvbdefs::TZEVBPurgeOptions ArchivesPurgeOptions MEMBER ArchivesPurgeOptions)
    Q_PROPERTY(int ArchivesKeepLast MEMBER ArchivesKeepLast)
    Q_PROPERTY(int ArchivesKeepDays MEMBER ArchivesKeepDays)
    Q_PROPERTY(bool RotateIncrementsEnabled MEMBER RotateIncrementsEnabled)
    Q_PROPERTY(int RotateIncrementsCount MEMBER RotateIncrementsCount)
    // storage and compression
    Q_PROPERTY(zvbdefs::TZEVBStorageType ArchiveStorageType MEMBER ArchiveStorageType)
    Q_PROPERTY(zvbdefs::TZVBJobType JobType MEMBER JobType)
    Q_PROPERTY(QByteArray ArchiveExtension MEMBER ArchiveExtension)
    Q_PROPERTY(int CompRatio MEMBER CompRatio)
    Q_PROPERTY(bool CompEncrypt MEMBER CompEncrypt)
    Q_PROPERTY(QByteArray CompPasswordEnc MEMBER CompPasswordEnc)
    Q_PROPERTY(bool CompHEncrypt MEMBER CompHEncrypt)
    Q_PROPERTY(QByteArray CompHPasswordEnc MEMBER CompHPasswordEnc)
    Q_PROPERTY(zvbdefs::TZEVBZipEncryptionMethod CompZipEncryptionMethod MEMBER CompZipEncryptionMethod)
    Q_PROPERTY(uint VolumeSize MEMBER VolumeSize)
    Q_PROPERTY(bool TestArchiveEnabled MEMBER TestArchiveEnabled)
    Q_PROPERTY(bool CompArchSubDir MEMBER CompArchSubDir)
    Q_PROPERTY(bool CompUseTempDir MEMBER CompUseTempDir)
    Q_PROPERTY(bool EncryptArchiveCatalog MEMBER EncryptArchiveCatalog)
    Q_PROPERTY(bool CacheArchiveCatalog MEMBER CacheArchiveCatalog)
    Q_PROPERTY(bool ZipForceZip64 MEMBER ZipForceZip64)
    Q_PROPERTY(QString ZipNoCompressionFilters MEMBER ZipNoCompressionFilters)
    Q_PROPERTY(bool SevenZipCompHEncrypt MEMBER SevenZipCompHEncrypt)
    Q_PROPERTY(bool SevenZipMultiThreading MEMBER SevenZipMultiThreading)
    Q_PROPERTY(bool SaveArchivePasswords MEMBER SaveArchivePasswords)
    Q_PROPERTY(TBackupFilterOptions* FilterOptions READ GetFilterOptions)
    // logging and mail
    Q_PROPERTY(bool LogDetailed MEMBER LogDetailed)
    Q_PROPERTY(bool LogAllFiles MEMBER LogAllFiles)
    Q_PROPERTY(bool LogShowFilesize MEMBER LogShowFilesize)
    Q_PROPERTY(bool LogSkipExcluded MEMBER LogSkipExcluded)
    Q_PROPERTY(bool LogFTPMessages MEMBER LogFTPMessages)
    Q_PROPERTY(zvbdefs::TZEVBLogFormat LogFormat MEMBER LogFormat)
    Q_PROPERTY(bool LogToFileTargetEnabled MEMBER LogToFileTargetEnabled)
    Q_PROPERTY(bool LogToFileCustomEnabled MEMBER LogToFileCustomEnabled)
    Q_PROPERTY(QString LogToFileCustomPath MEMBER LogToFileCustomPath)
    Q_PROPERTY(bool LogMailEnabled MEMBER LogMailEnabled)
    Q_PROPERTY(bool LogMailOnError MEMBER LogMailOnError)
    Q_PROPERTY(bool LogMailOnSuccess MEMBER LogMailOnSuccess)
    Q_PROPERTY(TZEVBSMTPParams* LogSMTPParams READ GetLogSMTPParams)
    Q_PROPERTY(bool LogMailAttach MEMBER LogMailAttach)
    Q_PROPERTY(bool LogMailAttachCompress MEMBER LogMailAttachCompress)
    Q_PROPERTY(bool LogNTLogEnabled MEMBER LogNTLogEnabled)
    // actions, run and restore
    Q_PROPERTY(TZEVActions* ActionsBefore READ GetActionsBefore)
    Q_PROPERTY(TZEVActions* ActionsAfter READ GetActionsAfter)
    Q_PROPERTY(TZEVActions* ActionsOnError READ GetActionsOnError)
    Q_PROPERTY(bool UseCustomTemp MEMBER UseCustomTemp)
    Q_PROPERTY(QString CustomTempDir MEMBER CustomTempDir)
    Q_PROPERTY(zvbdefs::TZEVExitMode ExitMode MEMBER ExitMode)
    Q_PROPERTY(int ThreadPriority MEMBER ThreadPriority)
    Q_PROPERTY(zvbdefs::TZEVBJobProgressNotificationMode JobProgressNotificationMode MEMBER JobProgressNotificationMode)
    Q_PROPERTY(bool JobProgressNoFiles MEMBER JobProgressNoFiles)
    Q_PROPERTY(bool UseVSS MEMBER UseVSS)
    Q_PROPERTY(TZEVScheduleParamsCollection* Schedules READ GetSchedules)
    Q_PROPERTY(QString CustomRestoreFolder MEMBER CustomRestoreFolder)
    Q_PROPERTY(QString CustomRestoreRegistryKey MEMBER CustomRestoreRegistryKey)
    Q_PROPERTY(zevbprofiledefs::TZEVBOverWriteMode RestoreReplaceMode MEMBER RestoreReplaceMode)
    Q_PROPERTY(bool RestoreExistingOnly MEMBER RestoreExistingOnly)
    Q_PROPERTY(int LastRunDateTime MEMBER LastRunDateTime)
    // data and cached texts (the two collections are kept in the data file)
    Q_PROPERTY(TBackupItems* BackupItems READ BackupItemsForXML)
    Q_PROPERTY(TArchiveItems* ArchiveItems READ ArchiveItemsForXML)
    Q_PROPERTY(qint64 IncludedSize MEMBER IncludedSize)
    Q_PROPERTY(int IncludedFiles MEMBER IncludedFiles)
    Q_PROPERTY(QString Cached_Sources MEMBER Cached_Sources)
    Q_PROPERTY(QString Cached_Targets MEMBER Cached_Targets)
    Q_PROPERTY(int Cached_ArchivesCount MEMBER Cached_ArchivesCount)
public:
    // Modes of the constructor.
    enum : int { cmLoad = 0, cmNew = 1, cmLoad2 = 2, cmLoadEnsureID = 3 };
    // LoadProfileData mode that also takes the lock.
    enum : int { lmLock = 4 };
    enum class TSaveResult { Saved, InUse, WriteFailed };

    // 0 and 2 read the profile file (not the data file), 3 also gives it an identifier, 1
    // writes a new profile file at once (with every default) when a file name is given.
    explicit TBackupSet(const QString& fileName = QString(), int mode = -1, QObject* parent = nullptr);
    ~TBackupSet() override;

    // ---- files ----
    // Reads the profile file and, unless skipData or already loaded, the data file; lmLock then
    // takes the lock into lock. False when reading failed (LoadError names the file and why).
    // A damaged file (cut short, an element left open) is read not at all, and this object never
    // writes over it (SaveProfile fails, EnsureProfileID and the data upgrade do not run) until a
    // later load of it succeeds.
    bool LoadProfileData(int mode = 0, TZEVBProfileLock* lock = nullptr, bool skipData = false);
    QString LoadError() const { return FLoadError; }
    void UnloadProfileData();
    // Writes both files. False when another holder has the profile (LastSaveResult InUse) or a
    // write failed (WriteFailed; the old file stays as it was). A holder keeps its lock.
    bool SaveProfile(TZEVBProfileLock* lock = nullptr);
    TSaveResult LastSaveResult() const { return FLastSaveResult; }
    void SetFileName(const QString& path);
    // The main catalog file beside a profile file (empty without a file name).
    static QString MainCatalogFileName(const QString& profileFile);
    QString GetName() const;
    QString GetRelativeFileName() const;
    // The lock file beside the profile file (Windows form); empty without a file name.
    QString LockFileName() const;

    // ---- locking ----
    bool CheckInUse();
    // Takes the lock unless the profile is in use; true when this object holds it afterwards.
    bool Lock(TZEVBProfileLock* lock = nullptr);
    bool Unlock(TZEVBProfileLock* lock = nullptr);
    bool IsLocked() const { return FLock.IsLocked(); }
    bool IsBusy() const { return Running || InUse; }
    void SetRunning(bool value) { Running = value; }

    // ---- identifiers ----
    void EnsureProfileID();
    QByteArray NewProfileID() const;
    QByteArray NewItemID(const TBackupItem* item) const;
    void UpgradeProfileData();

    // ---- items ----
    TBackupItems* GetBackupItems() const;
    TArchiveItems* GetArchiveItems() const;
    TBackupItem* GetBackupItem(int index) const { return GetBackupItems()->GetItem(index); }
    TArchiveItem* GetArchiveItem(int index) const { return GetArchiveItems()->GetItem(index); }
    TArchiveItem* FindArchiveItem(const QString& name) const;
    TBackupItem* FindFolderItem(const QString& path) const;
    TBackupItem* FindFileItem(const QString& path) const;
    TBackupItem* FindPluginItem(const QString& group, const QString& itemStr) const;
    TBackupItem* FindPluginGroupItem(const QString& group) const;
    TBackupItem* GetSingleSourceItem();
    TBackupItem* GetSingleSyncItem();
    // 1 when path does not conflict with another folder item, else 0 (after a warning unless quiet).
    int ValidateFolderItem(const TBackupItem* item, const QString& path, bool quiet);
    bool ValidateRegistryItem(const TBackupItem* item, const QString& key);
    void GetItemFilterOptions(const TBackupItem* item, TZEVBFilterOptionsList& list) const;

    // ---- target paths ----
    const QString& GetTargetDir() const { return FTargetDir; }
    void SetTargetDir(const QString& value);
    QString GetTargetPath() const;
    QString GetTargetDirText() const;
    QString GetArchiveSubDir(const TArchiveItem* archive) const;
    QString GetArchiveFolder(const TArchiveItem* archive);
    QString GetArchivePath(const TArchiveItem* archive);
    bool CanFetchSingleFiles(const TArchiveItem* archive) const;
    bool KeepsNonAnsiNames() const;

    // ---- passwords ----
    QString GetTargetDirNetPassword() const { return DecipherStoredPassword(TargetDirNetPasswordEnc); }
    void SetTargetDirNetPassword(const QString& v) { TargetDirNetPasswordEnc = EncipherStoredPassword(v); }
    QString GetCompPassword() const { return DecipherStoredPassword(CompPasswordEnc); }
    void SetCompPassword(const QString& v) { CompPasswordEnc = EncipherStoredPassword(v); }
    QString GetCompHPassword() const { return DecipherStoredPassword(CompHPasswordEnc); }
    void SetCompHPassword(const QString& v) { CompHPasswordEnc = EncipherStoredPassword(v); }
    void ClearArchivePasswords();

    // ---- versions and run age ----
    TZEVBBackupType ChooseVersionType();
    void UpdateLastRunAge();

    // ---- texts ----
    QString GetSourcesText() const;
    QString GetTargetsText() const;
    QString GetBackupTypeText() const;
    QString GetMethodText() const;
    QString GetCompressionLevelText() const;
    QString GetPasswordText() const;

    // A desktop entry that runs this profile; an empty path gives the user's desktop folder.
    // False (after the error box) when it cannot be written.
    bool CreateProfileShortcut(const QString& shortcutPath = QString());

    // ---- owned objects ----
    TZEVXMLList* GetComment() const { return FComment; }
    TZEVXMLList* GetProfileGroups() const { return FProfileGroups; }
    TZEVBCDRWParams* GetTargetCDRWParams() const { return FTargetCDRWParams; }
    TZEVFTPConnectionParams* GetTargetFTPConnectionParams() const { return FTargetFTPConnectionParams; }
    TZEVEncryptionParams* GetEncryptionParams() const { return FEncryptionParams; }
    TBackupFilterOptions* GetFilterOptions() const { return FFilterOptions; }
    TZEVBSMTPParams* GetLogSMTPParams() const { return FLogSMTPParams; }
    TZEVActions* GetActionsBefore() const { return FActionsBefore; }
    TZEVActions* GetActionsAfter() const { return FActionsAfter; }
    TZEVActions* GetActionsOnError() const { return FActionsOnError; }
    TZEVScheduleParamsCollection* GetSchedules() const { return FSchedules; }
    TZEVBProfileData* ProfileData() const { return FProfileData; }
    TZEVBMainCatalog& MainCatalog() { return FMainCatalog; }

    // ---- published values ----
    QByteArray ProfileVersion;
    QByteArray CreatorVersion;
    TZEVBackupSetType BackupSetType = bsBackup;
    bool DisableProfile = false;
    QString BackupFileName;
    QByteArray ProfileID;
    bool SingleSourceBackup = false;
    bool BackupFirst = false;
    TZEVShredMode SchredMode = shredSimple;
    TZEVBLocation TargetLocationType = locLocalLan;
    bool TargetDirNetLogin = false;
    bool TargetDirNetLoginTryCurrent = true;
    QByteArray TargetDirNetUserName;
    QByteArray TargetDirNetPasswordEnc;
    QString TargetDirISOImage;
    QByteArray FTPServerID;
    QString FTPTargetDir;
    bool FTPUseLocalDir = false;
    bool FTPUseLocalDirOnlyIfFail = false;
    QString FTPLocalDir;
    TZEVBBackupType BackupType = bkFull;
    bool AllowEmptyArchive = false;
    bool IncrCheckDate = true;
    bool IncrCheckABit = false;
    bool IncrCheckCRC32 = false;
    bool ResetABit = false;
    bool ManageVersions = true;
    QString VersionSuffix;
    bool ArchivesPurgeEnabled = false;
    TZEVBPurgeOptions ArchivesPurgeOptions = purgeKeepLast;
    int ArchivesKeepLast = 0;
    int ArchivesKeepDays = 0;
    bool RotateIncrementsEnabled = false;
    int RotateIncrementsCount = 0; // 0 is taken as 5
    TZEVBStorageType ArchiveStorageType = storeCompress;
    TZVBJobType JobType = jtZip;
    QByteArray ArchiveExtension;
    int CompRatio = 2;
    bool CompEncrypt = false;
    QByteArray CompPasswordEnc;
    bool CompHEncrypt = false;
    QByteArray CompHPasswordEnc;
    TZEVBZipEncryptionMethod CompZipEncryptionMethod = zePkzipClassic;
    uint VolumeSize = 0;
    bool TestArchiveEnabled = true;
    bool CompArchSubDir = false;
    bool CompUseTempDir = false;
    bool EncryptArchiveCatalog = false;
    bool CacheArchiveCatalog = false;
    bool ZipForceZip64 = false;
    QString ZipNoCompressionFilters;
    bool SevenZipCompHEncrypt = false;
    bool SevenZipMultiThreading = false;
    bool SaveArchivePasswords = false;
    bool LogDetailed = true;
    bool LogAllFiles = true;
    bool LogShowFilesize = false;
    bool LogSkipExcluded = true;
    bool LogFTPMessages = false;
    TZEVBLogFormat LogFormat = logfNone;
    bool LogToFileTargetEnabled = false;
    bool LogToFileCustomEnabled = false;
    QString LogToFileCustomPath;
    bool LogMailEnabled = false;
    bool LogMailOnError = true;
    bool LogMailOnSuccess = true;
    bool LogMailAttach = false;
    bool LogMailAttachCompress = false;
    bool LogNTLogEnabled = false;
    bool UseCustomTemp = false;
    QString CustomTempDir;
    TZEVExitMode ExitMode = exitNone;
    int ThreadPriority = 3;
    TZEVBJobProgressNotificationMode JobProgressNotificationMode = progressnotifFull;
    bool JobProgressNoFiles = false;
    bool UseVSS = false;
    QString CustomRestoreFolder;
    QString CustomRestoreRegistryKey;
    TZEVBOverWriteMode RestoreReplaceMode = owmNever;
    bool RestoreExistingOnly = false;
    int LastRunDateTime = 0; // DOS date-time, 0 never
    qint64 IncludedSize = 0;
    int IncludedFiles = 0;
    QString Cached_Sources;
    QString Cached_Targets;
    int Cached_ArchivesCount = 0;

    // ---- run-time members (never saved) ----
    QString FileName;     // the profile file, Windows form
    QString DataFileName; // ".prd"
    QByteArray ProfileKey; // "BP" + PathNodeKey(FileName)
    QString RealTargetDir;
    bool DataLoaded = false;
    bool InUse = false;   // set by Lock and by CheckInUse
    bool Running = false; // set by the job through SetRunning
    bool JobActive = false; // a job of the profile runs or waits (the job manager)
    int LockHandles[3] = {-1, -1, -1};
    TZEVBBackupType RunBackupType = bkDefault;
    int LastRunAge = -1;
    int NextRunTime = 0; // DOS date-time of the next scheduled run, 0 none
    bool WorkingCopy = false;
    bool TemporaryProfile = false; // made without a file name
    bool OutsideArchive = false;   // temporary profile of an outside archive
    TJobInfo* RunningJob = nullptr; // the job running this profile (not owned)
    QObject* ItemsTree = nullptr;   // the tree that shows the items of a profile without file
    // Cached first items; a deleted item clears its cache.
    QPointer<TBackupItem> SingleSourceItem;
    QPointer<TBackupItem> SingleSyncItem;

private:
    TBackupItems* BackupItemsForXML() const { return FItemsAttached ? GetBackupItems() : nullptr; }
    TArchiveItems* ArchiveItemsForXML() const { return FItemsAttached ? GetArchiveItems() : nullptr; }
    // Permission to write the files: this object holds the lock, or an exclusive lock is
    // taken into guard. False (and InUse set) when another holder has the profile.
    bool AcquireWrite(zevb::platform::FileLock& guard);
    bool WriteProfileFile();
    bool WriteDataFile();
    TBackupItem* FirstOrNewItem(QPointer<TBackupItem>& cache, TZVBBSItemType kind);
    void ClearItemCaches();
    void CopyLockHandles(TZEVBProfileLock* lock) const;

    QString FTargetDir;
    bool FItemsAttached = true;
    TSaveResult FLastSaveResult = TSaveResult::Saved;
    // The last read of the profile / data file failed: it is not written over.
    bool FProfileReadFailed = false;
    bool FDataReadFailed = false;
    QString FLoadError;
    zevb::platform::FileLock FLock;
    TZEVXMLList* FComment;
    TZEVXMLList* FProfileGroups;
    TZEVBCDRWParams* FTargetCDRWParams;
    TZEVFTPConnectionParams* FTargetFTPConnectionParams;
    TZEVEncryptionParams* FEncryptionParams;
    TBackupFilterOptions* FFilterOptions;
    TZEVBSMTPParams* FLogSMTPParams;
    TZEVActions* FActionsBefore;
    TZEVActions* FActionsAfter;
    TZEVActions* FActionsOnError;
    TZEVScheduleParamsCollection* FSchedules;
    TZEVBProfileData* FProfileData;
    TZEVBMainCatalog FMainCatalog;
};
