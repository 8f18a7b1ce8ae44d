// The job thread: one job (backup, restore, synchronisation, cleanup, upload, test, encryption)
// over its own locked copy of one profile. It reports to its owner through the job events, can
// be cancelled, paused and resumed, and ends with a result.
//
// Thread rules: PrepareJob runs in the starter's thread before the thread starts; the runs and
// services run in the job thread. Cancel, AbortByUser, SetJobResult, Pause and Resume may be
// called from any thread. Every event is a blocking call on the thread of the owner (the thread
// that created this object), direct when already there; an owner that waits for a job must
// process events. While paused, the job stops at the next point where it polls its result (log
// lines, progress, copy and transfer loops, archiver callbacks, waits), holding whatever lock it
// holds there.
#pragma once
#include "foundation/zevbjobowner.h"
#include "foundation/zevftpdefs.h"
#include "plugins/zevbplugins.h"
#include "profiles/archivelist.h"
#include "jobs/jobfilelist.h"
#include "jobs/replacementrecord.h"
#include "jobs/unfinishedmark.h"
#include "platform/heldfolder.h"
#include "zip/zaevents.h"
#include "sync/zevsyncmanager.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QList>
#include <QPair>
#include <QSet>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace zevb::platform {
struct FileEntry;
class TDeferredFlush;
class TRestoreFolders;
struct TRestoreWalk;
}
class TArchiveItem;
class TBackupItem;
class TBackupSetManager;
struct TZEVBFileInfoV2;
struct TZEVBFileProperties;
struct TZEVBFilterOptionsList;
class TBackupSet;
class TReplacementRecord;
class TSyncStateWriter;
class TZEVSQLitePageKeyAhead;
class TZEV7ZIP;
class TZEVAction;
class TZEVActions;
class TZEVBEncryptor;
class TZEVSQX;
class TZEVBWorkSettings;
class TZEVFTP;
class TZEVFTPRetry;
class TZEVFTPManager;
class TZEVCrypt;
class TZEVVSSLink;
class TZEVZIP;
class TZEVCustom7ZIP;
class TZABaseArchiver;
class TZEVRegistry;
struct TZEVBProfileLock;
namespace zevb::sqx {
struct TSqxCallbackRecord;
}

class TBackupItem;
class TZEVCompressor;
class TZEVCustom7ZIP;

// What an archive records of one entry, for the overwrite rule: its source's date (packed DOS)
// and size, each only where it is recorded. An archive read through its own directory gives them
// as each entry is extracted (Later): the rule decides on them then.
struct TArchivedFacts {
    std::optional<int32_t> Date;
    std::optional<int64_t> Size;
    bool Later = false;
};

// One group of files a restore staged in the job folder for a later step to put back.
class TRestoreItemGroup {
public:
    QString Group;                    // the stored path's first component, or "$_FTP"
    uint8_t Kind = 0;                 // 23 network, 27 FTP, 34 registry hive, 41 plug-in file
    QString Key;                      // 27: the FTP host; 41: the item's CustomItemStr; 37: second component
    QString BaseFolder;               // the folder the files were staged in
    QStringList StoredPaths;          // in extraction order
    QStringList Targets;              // per stored path, a target found for it, or empty
    TBackupItem* PluginItem = nullptr; // 41: the plug-in item of the archive's profile copy (borrowed)
};

class TBackupThread : public QThread, public IZEVPluginHost {
    Q_OBJECT
public:
    explicit TBackupThread(QObject* parent = nullptr);
    ~TBackupThread() override;

    // ---- set-up by the starter ----
    // Loads and locks the job's profile copy and prepares the job; false when refused (the
    // reason is in TextLog, the result is 1 and the thread will skip its run when started).
    bool PrepareJob(const QString& profileFile, const QString& itemName, uint8_t jobKind, TJobInfo* jobInfo,
                    const QString& tempRoot, uint8_t runBackupType, bool simulated);
    IZEVBJobOwner* Owner = nullptr; // events go nowhere while nullptr

    // ---- result, cancel and pause (any thread) ----
    int GetJobResult() const { return FResult.load(); }
    void SetJobResult(int value);
    void MarkJobFailed();
    void Cancel();
    void AbortByUser();
    void Pause();
    void Resume();
    bool IsPaused() const { return FPaused.load(); }
    // The stop flag of this job's synchronisation comparison, raised by Cancel.
    std::atomic<bool>& CompareStopFlag() { return FCompareStop; }

    // ---- state the owner reads after the thread ended ----
    bool Refused() const { return FRefused; }
    bool JobFolderMade() const { return FJobFolderMade; }
    // Removes the job's own folder with everything in it, through the folders held since its
    // making (never by its name again).
    void RemoveJobFolder();
    bool EndedWithException() const { return FEscapedException; }

    // ---- log, status and progress (job thread) ----
    QString Translate(const char* text) const;
    QString FormatDateTimeText(const QDateTime& value) const;
    void LogLine(const QString& text, uint8_t level = 0, uint8_t style = 0);
    void SetStatusText(const QString& text);
    void SetStatusDetail(const QString& text);
    // The detail shown once a job ended with errors or warnings.
    QString ClosingDetail() const;
    void SetCurrentItem(const QString& text);
    QString GetCurrentItem() const { return Progress.CurrentItem; }
    void UpdateProgress(bool force);
    void UpdateItemProgress();
    void RaisePhaseEvent();
    void CountFile(uint8_t kind, bool processed, int64_t size);
    void StartSpeedMeter();
    void StopSpeedMeter();
    int64_t GetTransferSpeed();
    // Waits at the pause gate, then true while the job result is 0: the runs' poll.
    bool JobRunning();
    // Sleeps up to ms (0: none) at the pause gate; false when the job result is no longer 0.
    bool JobWait(int ms);

    // ---- services to the runs ----
    bool SetupZipArchiver(bool testOnly);
    bool Setup7ZipArchiver(bool testOnly);
    bool SetupSQXArchiver(bool testOnly);
    bool SetupEncryptor();
    void AskEncryptionPassword(bool& cancel, QString& password);
    void EncryptorProgress(int kind, int64_t done, bool& cancel);
    bool InitVSS();
    void VSSMessage(const QString& text, uint8_t kind);
    void OpenLockedFile(QString& path, bool& failed);
    // OpenLockedFile for the back ends' handlers: true when no readable path was found.
    bool LockedFileUnreadable(QString& path);
    // Copy-progress routine: (total bytes, bytes done, stream starts); false cancels the copy.
    using TCopyProgress = std::function<bool(int64_t total, int64_t done, bool streamStart)>;
    enum : uint32_t { COPY_FILE_FAIL_IF_EXISTS = 0x1 };
    // With walk, a restore: dest's folder is reached by descriptors (platform::CopyFileAtomicBelow,
    // the mode newMode where the source recorded none).
    // With destFolderFd (not a restore), dest's name is written into that open folder.
    bool CopyFileWithProgress(const QString& source, const QString& dest, uint32_t copyFlags,
                              const std::atomic<bool>* cancel, const TCopyProgress& routine,
                              const zevb::platform::TRestoreWalk* walk = nullptr, int newMode = -1,
                              int destFolderFd = -1);
    bool CopyProgressOverall(int64_t total, int64_t done, bool streamStart);
    bool CopyProgressItem(int64_t total, int64_t done, bool streamStart);
    QString FileSizeSuffix(int64_t size) const;
    // A session of the job's pool for params (edited by the owner's dialog when interactive), or
    // nullptr after the prompt was cancelled, the retries ran out or the job ended.
    TZEVFTP* GetFTPSession(TZEVFTPConnectionParams* params, bool quiet, bool interactive);
    TZEVFTP* ConnectFTPWithRetry(TZEVFTPConnectionParams* params, bool quiet, bool interactive);
    TZEVFTPManager* FTPPool() const { return FFTPPool.get(); }
    // Carries out an action list (none in a simulated run); with runEvenIfStopped false it stops
    // once the job result is no longer 0. Actions never change the result.
    void ExecuteActions(TZEVActions* actions, bool runEvenIfStopped);
    // Asks this user's processes whose name contains the action's text to end.
    void ClosePrograms(TZEVAction* action);

    // ---- the job's state (Part names) ----
    TZEVJobProgress Progress;
    TJobInfo* JobInfo = nullptr;
    TBackupSet* Profile = nullptr; // owned by the starter, which frees it after the job
    TArchiveItem* RestoreArchiveItem = nullptr;
    TArchiveItem* NewArchiveItem = nullptr;
    uint8_t JobKind = jkBackup;
    uint8_t ProgressMode = 1;
    uint8_t VersionType = 0;
    bool Simulated = false;
    bool UseVSS = false;
    bool CustomTempUsed = false;
    QString JobFolder; // Windows form, trailing backslash
    QStringList ArchiveComment;
    QStringList TextLog;
    QStringList HTMLLog;
    // The first error lines of the log, for a program that reports them elsewhere.
    QStringList ErrorLines;
    static constexpr int kErrorLinesKept = 50;
    int Warnings = 0;
    int Errors = 0;
    int StepsTotal = 0, StepsDone = 0, ItemStepsTotal = 0, ItemStepsDone = 0;
    int64_t TransferSize = 0, TransferDone = 0, StepBytesDone = 0;
    uint32_t LastCopyError = 0;
    bool LastCopyOnSource = false; // the last failed copy could not open or read its source
    int LastFTPError = 0;
    int FTPRetryCounter = 0;
    int JobFileCursor = -1;
    QDateTime StartTime;
    uint32_t StartTick = 0;
    // Milliseconds spent paused: the shown running time leaves them out.
    uint32_t PausedTicks = 0;
    // Prompt answers.
    QString LocatedArchivePath;
    bool LocatedArchiveAnswered = false;
    QString VolumeFileName;
    bool VolumeFileAnswered = false;
    TZEVFTPConnectionParams* PromptFTPParams = nullptr;
    int PromptFTPResult = 0;
    QByteArray ArchivePasswordAnswer;
    // The user skipped the archive's password: nothing more is asked until the next archive.
    bool ArchivePasswordSkipped = false;
    // The text of the last archive password typed for this job; empty after Skip or Cancel.
    QString ArchivePasswordText;
    // The errno of the last archive file a catalog load for this job could not open (ELOOP: a
    // link at its name); 0 when none.
    int CatalogArchiveOpenError = 0;
    // The string lists of a restore and of a cleanup job.
    QStringList RestoreList1, RestoreList2;
    QStringList CleanupList1, CleanupList2;
    // Settings taken when the job was prepared, and the FTP pool's default settings.
    std::unique_ptr<TZEVBWorkSettings> Settings;
    TZEVFTPConnectionParams* FTPDefaultParams = nullptr; // owned by Settings

    // The archivers and the link, created on first use.
    TZEVZIP* ZipArchiver() const { return FZip.get(); }
    TZEVBEncryptor* Encryptor() const { return FEncryptor.get(); }
    TZEV7ZIP* SevenZipArchiver() const { return F7Zip.get(); }
    TZEVSQX* SQXArchiver() const { return FSQX.get(); }
    TZEVVSSLink* VSSLink() const { return FVSS.get(); }

    // ---- plug-in items (jobplugins.cpp; job thread) ----
    // The backup command of a plug-in item (commands 1, 22, and 2 whenever 1 succeeded). True
    // when the plug-in answered 22 with 0: the item's ExchangeList then holds the listed entries
    // whose stored paths are safe, targetFolder the folder the plug-in wrote into, and
    // listedFiles the listed files that exist, for the gathering to take in.
    bool GatherPluginFiles(TBackupItem* item, QString& targetFolder, QStringList& listedFiles);
    // Opens an instance for the item (kept in it) and, unless instanceOnly, prepares it for
    // restoring (command 31). True when an instance was made.
    bool InitPluginForRestore(TBackupItem* item, bool instanceOnly);
    // Command 2 for the instance the item holds; entry point and instance are forgotten.
    void FreePluginInstance(TBackupItem* item);
    // The restore command of a plug-in item over the folder holding its staged files: a new
    // prepared instance, command 32, command 2. True when the plug-in answered 0.
    bool RestorePluginItem(TBackupItem* item, const QString& stagedFolder);
    // The plug-in's reports during any command of this job's instances; 1 once the job stopped.
    int32_t PluginHostCallback(int32_t kind, intptr_t number, const QString& text, uint8_t level, uint8_t flag);
    int32_t PluginCallback(int32_t kind, intptr_t number, const QString& text, uint8_t level, uint8_t flag) override
    {
        return PluginHostCallback(kind, number, text, level, flag);
    }
    // ---- file gathering, stored paths, change test and catalog rows; FTP folder changes and
    // download retries ----
    int GatherFiles(bool backup);
    // listedAs: a subfolder's identity in its parent's listing; the folder read must be that one.
    void ScanFolder(const QString& folder, TJobFileList& list, bool insideJobFolder, bool forBackup,
                    TBackupItem* item, const TZEVBFilterOptionsList& filters,
                    const zevb::platform::FileIdentity& listedAs = {});
    void GatherFTPFolder(TZEVFTP* session, const QString& remotePath, TBackupItem* item,
                         const TZEVBFilterOptionsList& filters, TJobFileList& list, const QString& localFolder);
    bool AddFileToJobList(TJobFileList& list, const QString& path, const QString& copyPath);
    // source: the file the scan listed for the path an archiver reads (its display path).
    bool AddJobFile(TJobFileList& list, const QString& path, uint32_t attr, uint32_t crc32, int32_t fileDate,
                    int64_t size, const QString& copyPath, const zevb::platform::TBackupSource* source = nullptr);
    // CRC-32 of the whole file (as source lists it, when given); ok is false when it could not be
    // read (the CRC is then 0).
    uint32_t CalcFileCRC(const QString& path, bool quiet, bool* ok = nullptr,
                         const zevb::platform::TBackupSource* source = nullptr);
    uint32_t FileCRCIfNeeded(const QString& path, const zevb::platform::TBackupSource* source = nullptr);
    // Links of other accounts the gathering left out.
    int ForeignLinksSkipped = 0;
    // The sources of the job's file list by the path the archivers read (its display path), for
    // the readers: each opens the very file the scan listed. Indexed when a stage starts.
    void IndexBackupSources();
    bool ListedSource(const QString& readPath, zevb::platform::TBackupSource& source) const;
    const zevb::platform::TBackupSourceLookup& SourceLookup() const { return FSourceLookup; }
    // A write of the target that failed with winError, its cause as the writer found it at the
    // failure (platform::WriteFailureErrno): a full disk is said on a line of its own, after tag.
    int SayDiskWriteCause(const QString& tag, int winError);
    // ": " and the words for a write that failed with winError (a full disk as the line of
    // SayDiskWriteCause says it), for the line that names the file; empty for 0.
    QString DiskWriteWords(int winError) const;
    // ": " and the cause of a write of the ZIP archive that failed with systemError (errno, 0 when
    // none was said), a full disk also said as SayDiskWriteCause says it; empty when there is none.
    QString ZipWriteCause(int systemError);
    // A file the target did not take (onTarget: a write, close, rename or sync there failed, with
    // cause, whatever it is) fails the run.
    void FailOnTargetWriteFailure(bool onTarget, int cause);
    // Why the file an archiver could not open at readPath was not read, when that was the rule
    // for the files a backup reads (a link, another file than the one listed); else empty.
    QString RefusedSourceReason(const QString& readPath) const;
    // Why the last copy failed (LastCopyError): a name the target's disk cannot hold is said so.
    QString CopyFailureReason() const;
    // The line for a file copied to target whose name the target's disk cannot hold.
    void LogNameTheDiskCannotHold(const QString& source, const QString& target);
    uint32_t RemoteCRCIfNeeded(TZEVFTP* session, const QString& remotePath);
    void MapFileToStoragePath(const QString& file, bool finalizeCatalog, QString& storagePath, QString& displayPath);
    void GetFileStoragePath(const QString& file, bool finalizeCatalog, QString& storagePath);
    void StoragePathToSourcePath(const QString& file, QString& source);
    bool IsFileChanged(const QString& path, int32_t fileDate, const QString& storagePath, uint32_t crc32,
                       int64_t size);
    bool IsJobFileChanged(const TJobFileListItem& entry, const QString& storagePath);
    bool RecordFileInCatalogs(const QString& path, int32_t fileDate, bool included, const QString& storagePath,
                              uint32_t attr, uint32_t crc32, int64_t storedSize, int64_t size);
    bool RecordJobFileInCatalogs(const TJobFileListItem& entry, const QString& storagePath, bool included);
    bool RecordJobFileByReadPath(TJobFileList& list, const QString& readPath, const QString& storagePath,
                                 bool included);
    void RemoveFileFromCatalogs(const QString& storagePath);
    // Given bodies by the catalog copy and the profile record.
    bool SaveCatalogCopy(const QString& catalogFile);
    void StoreProfileInCatalog();
    bool ChangeFTPDir(TZEVFTP* session, const QString& remotePath);
    bool DownloadFTPFileWithRetry(TZEVFTP* session, const QString& remotePath, bool changeDirFirst,
                                  const QString& localPath);
    // The shared FTP retry rule bound to this job: its log, stop, wait and speed meter.
    TZEVFTPRetry FTPRetryRule();
    void RaiseFTPConnectionEvent();
    // ---- restore runs (jobrestore.cpp) and extraction by archive kind and from FTP
    // (jobextract.cpp). Restore targets never leave their base: the custom folder (+ archive
    // name), the source's own place, or the job folder for staged files. ----
    bool HasRestoreArchive();
    void RestoreThirdPartyArchive();
    void RestoreArchive(TArchiveItem* archive);
    // Fills list (an ordered list) or set (the ZIP pass's look-up) with the selected stored paths
    // of archive that may be restored.
    void BuildRestoreList(QStringList* list, QSet<QString>* set, TArchiveItem* archive);
    // The overwrite rule, on the facts the archive records of the entry: a file that is there is
    // never replaced on a date or size the archive does not record (kept, counted by that reason).
    bool ShouldRestoreFile(const QString& storedName, const TArchivedFacts& archived, const QString& target);
    // The rule for a stored file of a flat archive (stored: its path in the archive), on what the
    // archive's catalog records of it, else (a plain copy) on the copy itself.
    bool ShouldRestoreFlatFile(const QString& storedFile, const QString& stored, const QString& target);
    // What the catalogs of the job's archive record of a stored path of archive (an older
    // archive of the chain: the job archive's record of it there); nothing when they hold none.
    TArchivedFacts CatalogFactsOf(TArchiveItem* archive, const QString& stored);
    // Whether the overwrite rule decides on each entry as it is extracted: a rule on dates or
    // sizes, for an archive read through its own directory.
    bool RuleDecidesOnEntries() const;
    // An archive read through its own directory: the rule on the date and size it records for an
    // entry its archiver is about to extract; false leaves the entry out, said and counted.
    bool RuleAllowsEntry(const QString& stored, const QString& target, const TArchivedFacts& archived,
                         const QString& tag);
    // The target of a stored path; empty: not restored. row nullptr: extraction mode (groups made).
    void RestoreTargetPath(const QString& storedPath, const TZEVBFileInfoV2* row, QString& target,
                           bool checkSelection);
    // Targets the restore list worked out and checked from their stored path alone (no group to
    // note while extracting), taken as they are when the pass extracts that path of the archive
    // being restored: the writer walks each folder again as it writes.
    QHash<QString, QString> FPlannedTargets;
    bool FTargetPlain = false; // the last target was worked out from its stored path alone
    TRestoreItemGroup* GetRestoreItemGroup(const QString& group, uint8_t kind, TBackupItem* pluginItem,
                                           const QString& target, const QString& storedPath,
                                           const QString& baseFolder, const QString& key);
    // Prompts through the owner (job thread, blocking): locate, next volume, archive password.
    void PromptLocateArchive();
    void PromptNextVolume();
    // wrong: the password tried last was refused, which the prompt says.
    void RequestArchivePassword(bool wrong = false);
    void SetLocatedArchivePath(const QString& folder);
    void SetVolumeFileName(const QString& fileName);
    // The archivers' password handler: the job's prompt; cancel when empty or stopped. A password
    // passed in is one the archive refused.
    void AskArchivePassword(TZEVCompressor* sender, const QString& fileName, bool isHeader, QByteArray& password,
                            bool& cancel);
    void RestoreFromFolder(TArchiveItem* archive);
    void ListFolderFiles(const QString& folder, QStringList& list);
    // What became of a one-file archive's file: written, kept as it was (what took a link
    // entry's name under "do not replace", counted as kept), or failed (said; the caller counts it).
    enum class TSingleFileEnd : uint8_t { Written, Kept, Failed };
    // walk: how the target's folder is reached (its base); none for a target in the job folder.
    TSingleFileEnd ExtractSingleFile(TArchiveItem* archive, const QString& storedFile, const QString& target,
                                     const zevb::platform::TRestoreWalk* walk = nullptr);
    // Puts a copy of source at a restore's target (CopyFileWithProgress with walk and newMode):
    // under "do not replace" only while its name is free when the copy takes it, so what took
    // the name since it was judged stays, logged under tag and counted as kept. A failure is
    // the caller's to say (LastCopyError).
    TSingleFileEnd CopyRestoredFile(const QString& source, const QString& target, const TCopyProgress& routine,
                                    const zevb::platform::TRestoreWalk* walk, int newMode, const QString& tag);
    // How a restore reaches the folder of a target (system path) whose stored path is stored:
    // from StoredStepsBase in a folder the user chose, else from "/" (see WalkedFromTheTop).
    zevb::platform::TRestoreWalk RestoreWalkOf(const QString& stored, const QString& native);
    // True for a target of a restore to the original place outside the job folder: its walk
    // starts at "/", so every link on the way, the item's folder and those above it included,
    // is judged by the link rule; a folder the user chose is reached from "/" under the same rule.
    bool WalkedFromTheTop(const QString& native);
    QString FJobFolderNative, FJobFolderNativeOf; // the system path of JobFolder, of that JobFolder
    // The folder a target (system path) is restored beneath, whatever links lie on its way: the
    // custom restore folder, or the job folder for a staged file; empty for a target elsewhere
    // (the original place).
    QString RestoreRootOf(const QString& native);
    QString FCustomFolderNative, FCustomFolderNativeOf; // the same for CustomRestoreFolder
    // Whether anything is at a target (Windows form) as its writer will find it: its name looked
    // at without following it, in its folder reached as the writer reaches it (a link, dangling
    // or to a folder, is something); st gets what is there, or with followLink what a link
    // there leads to.
    bool TargetStat(const QString& target, struct stat& st, bool followLink = false);
    // While a restore runs: the folders its copies were written to, kept open (one walk per folder).
    zevb::platform::TRestoreFolders* FRestoreFolders = nullptr;
    // Set while a one-file archive is extracted: its target's walk.
    const zevb::platform::TRestoreWalk* FFlatWalk = nullptr;
    // True when a folder on a target's way is a link the restore refuses (see RestoreWalkOf).
    bool LinkOnRestoreSteps(const QString& stored, const QString& native);
    // The walk and folder LinkOnRestoreSteps last worked out, for the next file of that folder.
    struct TLinkCheckMemo {
        QString StoredFolder, NativeFolder;
        bool NamesMatch = false;
        zevb::platform::TRestoreFolders* Folders = nullptr;
        QString Base, Root; // the walk's
    } FLinkCheckMemo;
    // The archivers' walk handler: the flat target's, else RestoreWalkOf the entry.
    void ArchiveTargetWalk(const QString& entryName, const QString& native, zevb::platform::TRestoreWalk& walk);
    // The password to open an archive with: the one it keeps, else the one typed for it (in this
    // job or in the window the restore was chosen in).
    static QString ArchiveKeyText(const TArchiveItem* archive);
    void RestoreFromZip(TArchiveItem* archive, const QString& archiveFile);
    void RestoreFrom7Zip(TArchiveItem* archive, const QString& archiveFile);
    void RestoreFromSQX(TArchiveItem* archive, const QString& archiveFile);
    void DownloadArchive(TZEVFTP* session, TArchiveItem* archive, const QString& localFolder,
                         const QString& remoteFolder);
    void DownloadCompressedArchive(TZEVFTP* session, TArchiveItem* archive, const QString& localFolder);
    void RestoreFromFTPFolder(TZEVFTP* session, TArchiveItem* archive, const QString& remoteFolder);
    bool RestoreNetworkGroup(TRestoreItemGroup* group);
    bool RestoreFTPGroup(TRestoreItemGroup* group);
    bool RestorePluginGroup(TRestoreItemGroup* group);
    // Archiver handlers of restore and test runs.
    void ZipRestoreFileName(QString& fileName, const TArchivedFacts& archived);
    void SevenZipRestoreStart();
    void SevenZipProgress(int64_t fileDone, int64_t processedTotal);
    void SevenZipFileProgress(int value);
    void SevenZipRestoreFileName(QString& name, const TArchivedFacts& archived);
    void SevenZipFileStart(int64_t size);
    void SevenZipFileError(const QString& name);
    // An entry an archiver left out for its kind (a link leading outside, a device): logged
    // with the reason and counted.
    void EntrySkipped(const QString& stored, const QString& reason, const QString& tag);
    // Says that what is at shown (a target) was there and stays (kExistsNotReplaced).
    void LogKept(const QString& tag, const QString& shown);
    void SevenZipTotalSize(int64_t size);
    void SevenZipTestFolder(const QString& name);
    // Restore wiring of the archivers (called by their set-up).
    void WireZipRestoreHandlers();
    void Wire7ZipJobHandlers(TZEV7ZIP& z, bool testOnly);
    TArchiveItem* CurrentRestoreArchive = nullptr;
    // While an older archive of a chain is restored: the stored paths it is the newest holder of.
    QSet<QString> ChainArchivePaths;
    bool ChainArchiveFiltered = false;
    TArchiveItem* LocateArchive = nullptr;
    QString LocateArchivePath;
    QString RestoreBase;
    bool SingleSourceRestore = false;
    // Entries the restore did not restore, by reason, for the summary at its end; the summary's
    // text for the window's closing detail (empty when every entry was restored). Failed files
    // counted without a reason are summed as failed extractions.
    QMap<QString, int> RefusedEntries;
    QString RefusedSummary;
    int64_t RestoreFailedAtStart = 0;
    int64_t RestoreWrittenAtStart = 0; // Progress.ProcessedFiles when the restore began
    // The reason the archiver of a one-file archive gave for not writing its entry, if any.
    QString FSingleFileSkip;
    int64_t RefusedFailures = 0;
    // counted: the entry was counted as failed too (a skipped duplicate is not).
    void CountRefusedEntry(const QString& reason, bool counted = true);
    void WriteRefusedSummary();
    std::vector<std::unique_ptr<TRestoreItemGroup>> RestoreGroups;
    QSet<QString> ZipRestoreSet; // the stored paths a ZIP pass restores (exact names)
    QString FlatZipTarget;       // the checked target of the flat one-file ZIP archive being extracted
    TJobFileList BackupFileList;  // the files a backup stores
    TJobFileList CleanupFileList; // the files a cleanup deletes
    QStringList CleanupFolders, CleanupKeys;
    QList<zevb::platform::FileIdentity> CleanupFolderIds; // each cleanup folder as the scan saw it
    QList<QPair<QString, QString>> CleanupValues; // registry key and value name
    // ---- cleanup run and registry items (jobcleanup.cpp, jobregistry.cpp; job thread) ----
    void CleanupFiles();
    void CleanupRegistry();
    int CleanupFilesDeleted = 0;
    int64_t CleanupBytesDeleted = 0;
    int CleanupFoldersDeleted = 0;
    int CleanupKeysDeleted = 0;   // keys really emptied (every key of a simulated run)
    int CleanupValuesDeleted = 0; // values really deleted (every value of a simulated run)
    // The backup of registry item n: its hive file (and ".reg" export) staged in the job folder,
    // added to the list and named in the new archive's registry table.
    void GatherRegistryItem(int n, TBackupItem* item, TJobFileList& list);
    // The restore step of a group of registry hive files staged in baseFolder: every stored path
    // but ".reg" exports goes to RestoreRegistryKey with its target (or ""). False when empty.
    bool RestoreRegistryGroup(const QString& baseFolder, const QStringList& storedPaths,
                              const QStringList& targets);
    // Loads one hive file into key, or, when key is empty, into the key the restore archive's
    // catalog names for storedPath. False, with a warning, when nothing was restored.
    bool RestoreRegistryKey(TZEVRegistry& registry, const QString& hiveFile, const QString& key,
                            const QString& storedPath);
    TBackupItem* CurrentItem = nullptr;
    int64_t CompressedSizeTotal = 0;
    QString CurrentFTPDir; // the session's folder after the last change, compared exactly
    // ---- synchronisation (jobsync.cpp; job thread): one item, and the job's counts ----
    void SyncItem(TBackupItem* item);
    int SyncFilesCopied = 0, SyncFilesDeleted = 0;
    int64_t SyncBytesCopied = 0, SyncBytesDeleted = 0;
    // ---- FTP uploads of a job (jobupload.cpp) and the handlers on its sessions ----
    // One file into remoteFolder (empty: the current folder) under remoteName, with the session's
    // retry rule. The data goes to a side name first and is renamed over remoteName when complete,
    // so a failed upload leaves any earlier remote file as it was.
    bool UploadWithRetry(TZEVFTP* session, const QString& localFile, const QString& remoteFolder,
                         const QString& remoteName);
    bool RetryUpload(TZEVFTP* session, const QString& localFile, const QString& remoteFolder,
                     const QString& remoteName);
    void UploadArchive();
    int UploadFileList(TJobFileList& list);
    // Uploads an archive of the local FTP folder; false (logged) when not all of it reached the
    // server.
    bool PublishArchive(TArchiveItem* item);
    // The local FTP folder's folder of a compressed archive, and whether an archive has files there.
    QString LocalCopyFolder(TArchiveItem* item);
    bool HasLocalCopy(TArchiveItem* item);
    void CollectFolderFiles(const QString& folder, TJobFileList& list);
    int UploadFolderFiles(TJobFileList& list, TArchiveItem* item, const QString& localRoot,
                          const QString& remoteRoot);
    void OnFTPLog(TZEVFTP* session, int kind, const QString& text);
    void OnFTPTransferBegin(TZEVFTP* session, qint64 size);
    void OnFTPTransferProgress(TZEVFTP* session, qint64 done);
    void OnFTPTransferEnd(TZEVFTP* session);
    void OnFTPLockedFile(TZEVFTP* session, QString& path, bool& cancel);
    // The side name an upload is written under before it replaces remoteName.
    static QString UploadPartName(const QString& remoteName);
    // Job values the runs set and the uploads read.
    QString RemoteFolder; // the archive's remote folder, trailing "/"
    QSet<QString> UploadedRemoteFiles; // full remote paths this job's uploads wrote
    bool FTPUtf8Names = true; // the target connection takes names in UTF-8

    // ---- backup run, archive tests and uploads, burning, purge, run checks and records
    // (jobbackuprun.cpp, jobburn.cpp, jobbackuprecords.cpp; job thread unless said) ----
    bool ValidateProfileForRun();
    void DeleteReplacedArchive();
    // True, and said in the log, when listed archives depend on the archive this run replaces.
    bool ReplacedArchiveHasDependants();
    void UpdateArchiveItemTotals();
    // The password flags of item, and its passwords where the profile keeps them, as the profile
    // writes its archives.
    void SetArchivePasswords(TArchiveItem* item) const;
    void WriteBackupSummary();
    void UpdateLastRunTime();
    void TestArchiveItem(TArchiveItem* item);
    void UploadArchiveItem(TArchiveItem* item);
    void ListBurnFiles(QStringList& list);
    // BurnArchive and CreateISOImage run on the owner's thread (RunBackup calls them so).
    void BurnArchive();
    void CreateISOImage();
    // The archive path (Windows form) through its folder reached as a job reaches the folders it is
    // told to use and held in folder, to read the archive through, whatever its name leads to
    // meanwhile; the path as given where the folder cannot be held, empty when another account's
    // link on its way refuses it. A plain copy (folder set) is the folder itself, held with no link
    // at its name; an archive file's own name is opened without following a link (ELOOP).
    QString ThroughArchiveFolder(const QString& path, zevb::platform::THeldFolder& folder, bool isFolder = false);
    // The ISO image's folder, held from when the run took its target (reached from "/" under the
    // link rule, made where missing): the image is written through it. False with errno.
    bool HoldImageFolder();
    zevb::platform::THeldFolder FImageFolder;
    void BurnProgress(QObject* sender, uint8_t kind, uint8_t level, const QString& text, int value);
    void PurgeOldArchives();
    QString ArchiveName;        // this run's archive name, without extension
    QString CDFolder;           // staging folder of a CD/DVD or ISO target
    int FilesLeft = 0;

    // ---- archive stages, flat storage, simulation and the archivers' event handlers
    // (jobstages.cpp, jobflat.cpp, jobhandlers.cpp; job thread) ----
    void CreateZipArchive();
    void Create7ZipArchive();
    void CreateSqxArchive();
    // Drops from list what is not to be stored: unchanged files (recorded as such), files
    // without a stored path, and names the storage cannot keep (warned about).
    void FilterChangedFiles(TJobFileList& list);
    // The filtering found nothing to store but the catalog, and the new archive is one that is
    // dropped when it holds no file: the archive stage writes nothing (see FilterChangedFiles).
    bool FArchiveHoldsNothing = false;
    // 0 no errors, 2 aborted, 3 exception, 133 cannot open, 135 missing file, 150 corrupted.
    int TestArchive(TArchiveItem* archiveItem, const QString& archivePath, bool totalsFromItem);
    // The new archive's volumes in TargetFolder, as its own headers count them (WrittenVolumeNames),
    // recorded in the archive item; their total size in a folder (empty: TargetFolder); and their
    // copy from sourceFolder to targetFolder, never over a file there (the job fails naming it).
    void ListArchiveVolumes();
    int64_t GetArchiveFilesSize(const QString& folder);
    void CopyArchiveFiles(const QString& sourceFolder, const QString& targetFolder);
    void CopyFilesFlat();
    // Stores one file as a copy, a one-file archive or an encrypted file at target (Windows form);
    // shown: the name its lines give the target (empty: target as ShownPath shows it).
    bool StoreFileSeparately(TJobFileListItem* item, const QString& target, bool asIs,
                             const QString& shown = QString());
    void SimulateBackup();
    // ZIP component handlers.
    void ZipStoreFile(TZABaseArchiver* sender, QString& fileName, uint32_t& fileAttr, QByteArray& comment,
                      const QString& originalFileName);
    void ZipOverallProgress(TZABaseArchiver* sender, double progress, TZAProcessOperation operation,
                            TZAProgressPhase phase, bool& cancel);
    void ZipFileProgress(TZABaseArchiver* sender, const QString& fileName, double progress,
                         TZAProcessOperation operation, TZAProgressPhase phase, bool& cancel);
    void ZipFileFailure(TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation,
                        int nativeError, int errorCode, const QString& errorMessage, TZAAction& action);
    void ZipAddFileOpenError(TZABaseArchiver* sender, QString& fileName, bool& skipFile);
    void ZipSyncConfirmFile(TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation,
                            bool& confirm);
    void ZipConfirmOverwrite(TZABaseArchiver* sender, const QString& sourceFileName, QString& destFileName,
                             bool& confirm);
    void ZipRequestVolume(TZABaseArchiver* sender, QString& volumeFileName, bool& cancel);
    // 7-Zip back end handlers.
    void SevenZipStoreName(TZEVCustom7ZIP* sender, QString& name);
    void SevenZipFileStart(TZEVCustom7ZIP* sender, const QString& fileName, int64_t size);
    void SevenZipFileBegin(TZEVCustom7ZIP* sender, const QString& fileName, int64_t size);
    void SevenZipProgress(TZEVCustom7ZIP* sender, const QString& fileName, int64_t fileDone, int64_t totalDone);
    void SevenZipTotalSize(TZEVCustom7ZIP* sender, int64_t total);
    void SevenZipFileOpenError(TZEVCustom7ZIP* sender, const QString& fileName, int64_t size);
    int SevenZipUnread = 0; // files the 7-Zip back end could not open, counted by the handler
    void SevenZipLockedFile(TZEVCustom7ZIP* sender, QString& fileName, bool& cancel);
    void SevenZipError(TZEVCustom7ZIP* sender, int code, const QString& fileName, const QString& message);
    // SQX back end handlers.
    void SqxProgress(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record);
    void SqxAddFileStart(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record);
    void SqxTestFileStart(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record);
    void SqxExtractFileStart(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record);
    void SqxNextVolume(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record);
    void SqxConfirmOverwrite(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record, bool& answer);
    void SqxSkipNotice(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record);
    // Frees the archiver a stage has finished with (the next use creates a fresh one).
    void FreeZipArchiver();
    void Free7ZipArchiver();
    void FreeSQXArchiver();
    // Releases the job's shadow-copy snapshot, if any.
    void ReleaseSnapshot();
    // 1 storing files one by one, 2 creating an archive, 3 extracting one file, 4 restoring.
    uint8_t StorageStep = 0;
    QString TargetFolder;       // Windows form, trailing backslash
    QString ArchiveBaseName;    // the archive's file name without extension
    // The private folder beside the target's final names that a stage writes a marked archive
    // into (empty: the archive is written where it stays, as in a job or staging folder).
    QString ArchiveWorkFolder();
    // The folder a compressed archive is written in where it stays: the work folder, else the
    // target folder through the descriptor held (its name only where none is held).
    QString ArchiveStageFolder();
    // A text (a path, a log line) with each path that reaches a folder through a descriptor this
    // run holds put as that folder is named, for what a person reads; the rest as it is.
    QString ShownPath(const QString& text) const;
    // Moves the complete archive from the work folder to its final names, each recorded in the
    // mark first and never over an existing file; false after logging.
    bool PublishArchiveFiles();
    // Tests only: called at the steps a stop must leave consistent: "listing" (the archive is in
    // place and about to be listed), "saving" (its mark says a profile may list it, the profile
    // is about to be saved), "listed" (the saved profile lists it, its mark is still there),
    // "purging" (the purged archives are marked, the profile not yet saved), "purge" (the
    // purged archives are off the saved list and their files about to go), "stored" (a file of
    // a plain-copy archive has just reached its place), "replacing" (a replacement is recorded,
    // nothing moved yet), "aside" and "placed" (after each entry of the old archive went aside,
    // and each of the new one into place), "staging" (a replacement's staging folder is made, its
    // own record not yet written), "setting aside" (the folder for the old archive is made, the
    // record not yet written), "unstaging" and "unstaged" (a staging folder holds only its own
    // record, and then not even that), "unrecorded" (a set-aside folder's record is removed, the
    // folder not yet).
    static inline std::function<void(TBackupThread&, const QString& step)> StepHook;
    QString NewArchiveFileName; // the archive file the stage made (".001" appended for 7z volumes)
    int64_t ArchiveSize = 0;    // bytes of the archive just created, all volumes
    int CorruptedFiles = 0;     // counted by the last archive test
    QString LastFolderShown;    // compared exactly
    QString VolumeNameAsked;    // the volume of the last volume request

protected:
    void run() override;
    void RunJob();
    // The kind runs.
    virtual void RunBackup();
    virtual void RunRestore();
    virtual void RunSync();
    virtual void RunCleanup();
    virtual void RunUpload();
    virtual void RunTest();
    // Saves the job log with its properties file, tells the owner where it is, copies and mails
    // it by the profile's options (joblog.cpp).
    virtual void FinishJobLog();
    // The owner's answers to the prompts (job thread; blocking).
    QString RaiseLocateArchive(const QString& archiveFileName);
    QString RaiseSelectVolume(const QString& volumeFileName);
    int RaiseFTPConnection(TZEVFTPConnectionParams* params);
    void RaiseArchivePassword(bool wrong = false);
    void RaiseEncryptionPassword();

private:
    // ---- the job log's copies and mail (joblog.cpp) ----
    // The name and extension of the log's copies (an empty name: none).
    void LogCopyName(QString& name, QString& ext) const;
    // Whether the job's kind and run make copies of its log.
    bool MakesLogCopies() const;
    // Before the job's result is final: holds the folder of the "Save log to" copy, or says in the
    // log why the copy cannot be made there and fails the job (FinishJobLog then makes none).
    void PrepareLogCopy();
    // Whether the copy was written (never over a file of its name); a warning line when not.
    bool CopyLogBesideArchive(const QString& savedLog, const QString& copyName);
    // reason: the system's words for a failure (": No space left on device"), or empty.
    bool ZipLogFile(const QString& savedLog, const QString& zipName, QString* reason = nullptr);
    // Mails the saved log (as it is reached: savedLog; as the user knows it: shownLog).
    void MailJobLog(const QString& savedLog, const QString& shownLog, const QString& copyExt);

    void RaiseEvent(uint8_t kind);
    void PostEvent(uint8_t kind);
    void SendPostedEvents();
    void CallOnOwner(const std::function<void()>& call);
    void FullProgressUpdate(bool force);
    int ComputePercent() const;
    void SendProgress(bool force);
    void SendCurrentItem();
    void Refuse(const QString& line);
    void ResolveServerSettings();
    void WriteHTMLHead();
    void WriteHeaderLines();
    QString JobFolderName() const;
    void WaitAtGate();
    bool CopyOnce(const QString& source, const QString& dest, bool failIfExists, const std::atomic<bool>* cancel,
                  const TCopyProgress& routine, bool& sourceFailed, const zevb::platform::TRestoreWalk* walk,
                  int newMode, int destFolderFd);
    void CancelArchivers();
    void CreateFTPPool();
    void FreeFTPPool();
    void AbortFTP();
    void LogSessionLines(TZEVFTP& session, const TZEVFTPConnectionParams& params, const QString& engine);

    std::atomic<int> FResult{0};
    std::atomic<bool> FResultFinal{false}; // the closing lines are written: a cancel no longer changes it
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FCompareStop{false};
    std::atomic<bool> FAbortedByUser{false};
    std::atomic<bool> FFinishPhase{false}; // a cancel from another thread ends the phase
    std::atomic<int> FPostedEvents{0};     // events posted to the owner and not yet handled
    // Events held for the owner in order, handed over together (job thread only).
    std::vector<std::pair<uint8_t, TZEVJobProgress>> FHeldEvents;
    QElapsedTimer FHeldSince;
    mutable QMutex FGateLock;
    QWaitCondition FGate;
    // Guards the archiver pointers that Cancel reaches from another thread.
    QMutex FCancelLock;
    bool FRefused = false;
    bool FJobFolderMade = false;
    // The profile's own temporary folder, held from its check to the job's end (the job's folder
    // is made and used through it); refused (why, in words) when another account's link is on its
    // way or another account mounted its disk.
    zevb::platform::THeldFolder FCustomTemp;
    QString FCustomTempRefusal;
    // The folder of the "Save log to" copy, held by PrepareLogCopy until FinishJobLog writes it.
    zevb::platform::THeldFolder FLogCopyFolder;
    // The job's own folder, held from its making, and the folder it was made in.
    zevb::platform::THeldFolder FJobFolderHeld, FJobFolderParent;
    QByteArray FJobFolderRaw;
    // Makes the job's own folder in JobFolder (the profile's temporary folder as held, or the
    // program's temporary root) and holds it; the path the job uses for it, empty when it
    // cannot be made.
    QString MakeJobFolder();
    bool FEscapedException = false;
    bool FProfileMoved = false;
    TJobInfo FOwnJobInfo; // stands in until the starter gives one
    std::unique_ptr<TZEVBProfileLock> FProfileLock;
    // The main catalog's key, derived from the job's start while the profile loads and the
    // sources are listed (see PrepareJob).
    std::unique_ptr<TZEVSQLitePageKeyAhead> FMainKeyAhead;
    std::unique_ptr<TZEVZIP> FZip;
    std::unique_ptr<TZEVBEncryptor> FEncryptor;
    std::unique_ptr<TZEV7ZIP> F7Zip;
    std::unique_ptr<TZEVSQX> FSQX;
    std::unique_ptr<TZEVFTPManager> FFTPPool;
    std::unique_ptr<TZEVVSSLink> FVSS;
    // Progress coalescing (full mode) and the speed meter.
    QElapsedTimer FLastProgressEvent;
    int FLastSentPercent = -1;
    bool FProgressPending = false;
    // Names of items that follow each other quickly are coalesced the same way.
    QElapsedTimer FLastItemEvent;
    bool FItemPending = false;
    bool FSpeedMeterActive = false;
    uint32_t FSpeedLastTick = 0;
    int64_t FSpeedLastBytes = 0;
    int64_t FEncLastDone = 0;
    // The retry rule of downloads and uploads: after a failure the session's error, failedLine as a
    // warning and the waiting line; disconnect, wait, log in again and run attempt, which gives 1
    // done, 0 failed again, -1 failed for good.
    bool RetryFTPTransfer(TZEVFTP* session, const QString& failedLine, bool uploadLines,
                          const std::function<int()>& attempt);
    bool IsInJobFolder(const QString& path) const;
    void ShowScannedFolder(const QString& text);
    QElapsedTimer FLastFolderShown;
    void AddScannedFile(TJobFileList& list, const QString& path, const zevb::platform::FileEntry& entry,
                        const zevb::platform::TBackupSource& source, bool forBackup);
    // A link found while gathering, judged (kind) and looked at (target): true with entry made the
    // file it leads to; false after logging why it is skipped.
    bool TakeLinkedFile(zevb::platform::TSourceKind kind, const QString& path, const struct stat& target,
                        zevb::platform::FileEntry& entry);
    // The source of a file the gathering found by its path (entry from lstat); false after logging.
    // An item's own file (itemFile) is judged as a link is, its folder reached under the link rule.
    bool LookAtScannedFile(const QString& path, zevb::platform::FileEntry& entry,
                           zevb::platform::TBackupSource& source, bool itemFile = false);
    QHash<QString, int> FSourceIndex;
    zevb::platform::TBackupSourceLookup FSourceLookup;
    // The folders the gathering listed (system path, no "/" at its end), each as it read it.
    QHash<QByteArray, zevb::platform::FileIdentity> FScannedFolders;
    // The folder the gathering listed the file nativePath in, as it read it (unset: not listed).
    zevb::platform::FileIdentity ScannedFolderOf(const QByteArray& nativePath) const;
    void GatherFTPItem(TBackupItem* item, TJobFileList& list, const TZEVBFilterOptionsList& filters,
                       bool singleSource);
    // Main catalog rows by stored path, read once per run for the change test.
    struct TMainRow {
        QString Archive, Title;
        int64_t Size = 0;
        int32_t FileDate = 0;
        uint32_t Crc32 = 0, Attr = 0;
    };
    const TMainRow* FindMainRow(const QString& storagePath);
    void StoreMainRow(const TZEVBFileInfoV2& row);
    QHash<QString, TMainRow> FMainRows;
    // Rows of unchanged files for the new catalog, held back while the filtering has found no
    // file to store (the catalog of an archive that is dropped is never read).
    bool FHoldExternRows = false;
    std::vector<TZEVBFileInfoV2> FHeldExternRows;
    void WriteHeldExternRows();
    // The targets an extraction pass mapped and those its archiver said it wrote, so that a
    // file the archiver did not write counts as failed.
    struct TMappedTarget {
        QString Target;
        bool Skipped = false; // left out for its kind, logged and counted with the reason
    };
    QHash<QString, TMappedTarget> FMappedTargets;
    QSet<QString> FWrittenTargets;
    int64_t FPassWritten = 0; // the pass's file and link entries put in place
    // An archiver put an entry in place at target.
    void NoteEntryWritten(const QString& target);
    // Whether the restore list selects a stored path; the set follows the list it was made of.
    bool RestoreSelects(const QString& storedPath);
    QStringList FSelectionOf;
    QSet<QString> FSelection;
    // The entry noted for storedPath (the first one kept), or nullptr for no target.
    const TMappedTarget* NoteMappedTarget(const QString& storedPath, const QString& target);
    void CheckPassResults(const QStringList& list, const QString& prefix);
    // The target of an entry a pass is about to extract, noted for the check after the pass.
    QString MapPassTarget(const QString& stored, bool checkSelection, const QString& tag,
                          const TArchivedFacts& archived);
    void LogCopyFailure(const QString& source, const QString& target);
    bool FMainRowsLoaded = false;
    // Synchronisation: the comparison and its list (per job), the item's counts and the steps.
    std::unique_ptr<TZEVSyncManager> FSyncManager;
    std::unique_ptr<TSyncList> FSyncList;
    struct TSyncCounts {
        int Copied = 0, Deleted = 0;
        int64_t BytesCopied = 0, BytesDeleted = 0;
    } FSyncCounts;
    // While an item's pairs are carried out: copies that replace no file go into place unflushed
    // and are made durable in batches; the last target folder known to exist.
    zevb::platform::TDeferredFlush* FSyncFlush = nullptr;
    QString FSyncFolderSeen;
    // While an item's pairs are carried out: its local folders, each reached from its side's root
    // by descriptors (a link on the way is followed only as a restore follows one), and the roots.
    zevb::platform::TRestoreFolders* FSyncFolders = nullptr;
    QString FSyncLeftRoot, FSyncRightRoot;
    // The descriptor of a local folder of the item (Windows form) reached that way, made when
    // missing with create; -1 with errno.
    int SyncFolderFd(const QString& folder, bool create);
    // Why a job folder (SyncFolderFd, the target) could not be reached, in words.
    QString FolderFailure(int error) const;
    // Why an archive file could not be opened, in brackets after a space, where a link at its name
    // refused it (ELOOP); empty otherwise.
    QString ArchiveOpenNote(int systemError) const;
    // The same for one stored file of a flat archive, refused where a link lies on its path below
    // the archive's folder.
    QString StoredFileOpenNote(int systemError) const;
    bool FlushSyncCopies(bool background);
    // An item of this run that could not be synchronised: the job fails once every item ran.
    bool FSyncItemFailed = false;
    void CountSyncCopy(int64_t size);
    void CountSyncDelete(int64_t size);
    // Makes the folder path of a pair (on the FTP side through session) as the folder source
    // (local, or empty) asks.
    void SyncCreateFolder(TZEVFTP* session, const QString& path, const QString& source);
    bool SyncDeleteFile(TSyncSortItem* entry, const QString& path, bool left, TZEVFTP* session);
    void SyncFilePair(TBackupItem* item, TSyncSortItem* entry, const QString& left, const QString& right,
                      TZEVFTP* session);
    // After a copy of source (empty when remote) onto a local side: the pair takes the size and
    // time the copy has at target (a disk may not keep the time it was given: said once per item
    // and side, as FSyncTimesNotKept[lr] records).
    void TakeCopiedState(TSyncSortItem* entry, bool lr, const QString& source, const QString& target);
    bool FSyncTimesNotKept[2] = {false, false};
    // A copy of a pair that failed, in every direction and on every kind of side: logged with the
    // system's reason (when known) and counted failed, so the job ends with errors.
    void SyncCopyFailed(const QString& source, const QString& target, int64_t size, const QString& reason);
    // The transfers of an FTP item's pair; a failure gives the session's reason.
    bool SyncUpload(TZEVFTP* session, TSyncSortItem* entry, const QString& local, const QString& remote,
                    QString& reason);
    bool SyncDownload(TZEVFTP* session, TSyncSortItem* entry, const QString& remote, const QString& local,
                      QString& reason);
    bool SyncZipFile(TBackupItem* item, const QString& leftRoot, const QString& zipFile, const QStringList& toAdd,
                     const QStringList& toExtract, const QStringList& toDelete, const QList<TSyncSortItem*>& added,
                     const QList<TSyncSortItem*>& extracted, const QList<TSyncSortItem*>& deleted);
    // The writer of an item's new state (none without a catalog), started before the pairs are
    // carried out; RecordSyncState commits it when the copies are durable, else rolls it back.
    std::unique_ptr<TSyncStateWriter> StartSyncState(TBackupItem* item, TSyncList& list);
    void RecordSyncState(TBackupItem* item, TSyncList& list, std::unique_ptr<TSyncStateWriter> writer, bool durable);
    // A replaced archive of the same name stays until the new one, written into the staging
    // folder, is complete.
    QString FFinalTargetFolder, FStagingFolder, FOriginalTargetDir;
    // Where the local copy of an FTP archive stays (a staged one is moved there at the end).
    QString LocalCopyFolder() const;
    zevb::platform::THeldFolder FStagingHeld;     // the staging folder, held from its making
    zevb::platform::THeldFolder FStagingRootHeld; // the folder it was made in
    // Past the commit (the new archive in place, the old one set aside, or on a server written
    // over): the point of no return, from which nothing removes either archive. The old one
    // stays set aside (FAside, in FAsideRootHeld) with its record until the profile lists the
    // new one; a run that cannot list it leaves both, and the next run finishes by the record.
    bool FCommitted = false;
    zevb::platform::THeldFolder FAsideRootHeld;
    QString FAside;
    TReplacementRecord FAsideRecord;
    std::unique_ptr<TArchiveItem> FAsideArchive; // the old archive's entry as it was listed
    // The end of a run that stored its archive, or that is past its commit whatever failed after
    // it: the archive listed (its mark first, then the profile saved), the old one it replaced
    // removed, older versions purged; each failure said and failing the run. partial: a file meant
    // to be stored was left out.
    void ListNewArchive(bool backupProfile, bool partial);
    // Removes the old archive the commit set aside (see RemoveSetAside), once the list holds the new.
    void RemoveCommittedAside();
    // A record whose new archive is whole in place (a run stopped or failed after its commit):
    // true when the profile lists that archive, by the record's entry where it did not yet (the
    // profile saved); false when the entry is missing or does not fit the archive listed, and
    // after logging when the profile cannot be saved (the run failed).
    bool ListRecordedArchive(const TReplacementRecord& record);
    // The mark inside a plain-copy archive folder, or beside a compressed archive in its target
    // folder, held while it is written and not yet listed (none: nothing marked).
    std::unique_ptr<TUnfinishedMark> FMark;
    // Removes what killed runs of this profile left in folder and recorded (see TUnfinishedMark).
    void SweepUnfinished(const QString& folder);
    // A one-archive run's hold on its archive name in the target folder; false after logging
    // when another run's mark holds it, or when a new plain-copy folder's name is taken.
    bool HoldArchiveName();
    // The mark's record of a file written under its final name in the target folder, or into the
    // plain-copy folder it marks (its path below it).
    void NoteWrittenFile(const QString& name);
    // The target folder held by descriptor from when the run reached it (from "/" under the link
    // rule, made where missing): files the run writes there under their final names go through
    // it; false with errno when it cannot be held (ENOTSUP: the system reaches no folder through
    // its descriptor and another account may write it; EREMOTE: another account mounted its
    // disk). HeldTargetFolder is the path that reaches it through the descriptor (TargetFolder
    // where the system has no such paths; while a replacement is staged, TargetFolder below the
    // staging folder held), the target reached first where it was not yet; empty when it cannot
    // be held: nothing is then written or removed there by its name.
    bool HoldTargetFolder(bool create = true);
    const zevb::platform::THeldFolder* HeldTarget() const;
    QString HeldTargetFolder();
    // "Cannot create destination directory." with the target folder and why.
    QString TargetFailure(int error) const;
    zevb::platform::THeldFolder FTargetHeld;
    QString FTargetHeldFor;
    // False after logging when a file of the new archive is no longer the one this run wrote.
    bool OwnArchiveUnchanged();
    // The mark released once the profile lists the archive, or its archive is discarded.
    void ReleaseMark(bool discarded);
    bool StageReplacement();
    bool CommitReplacement();
    // Removes the staging folder this run made, through the folders held, and lets go of them.
    void RemoveStaging();
    // What a run killed while committing left in the held folder rootHeld (root, with "\\"), by
    // its record: the replacement undone when the new archive was not whole in place, else the
    // old archive dropped. The staging folders the records named (the program's).
    QStringList RecoverSetAside(const zevb::platform::THeldFolder& rootHeld, const QString& root);
    // Undoes a replacement (aside: its folder, with "\\"): what of the new archive the record
    // finds in the target goes back to staging, the old archive's entries back from aside, never
    // over anything. Without a record (an earlier release's) only the entries aside go back. True
    // when the old archive is whole in place again; says so only when it moved something back.
    bool UndoReplacement(const zevb::platform::THeldFolder& rootHeld, const QString& aside);
    // Removes the folder (with "\\") that holds the replaced archive set aside: a compressed
    // archive's files whole; of a plain-copy archive's folder only what its catalog lists, the
    // user's files going back to where they were in the new archive's folder (those that cannot
    // stay there, logged). With the replacement's record, only the entries it moved there as they
    // were: any other stays, logged, under a record that names nothing.
    void RemoveSetAside(const zevb::platform::THeldFolder& rootHeld, const QString& aside, TArchiveItem* archive,
                        const TReplacementRecord* record = nullptr);
    QString FreeRemoteArchiveBase(TZEVFTP* session, const QString& base);
    void DiscardNewArchive();
    // The free folder name of a new plain-copy archive (one alsoFree accepts too, when given),
    // made, held and marked unfinished.
    QString StartUnfinishedFolder(const QString& baseName, const std::function<bool(const QString&)>& alsoFree = {});
    // The target folder, held (as HoldTargetFolder holds it) or opened by its name; false when
    // it cannot be.
    bool OpenTargetFolder(zevb::platform::THeldFolder& target);
    // Makes the folder name in the target folder (target: held), exclusively, and holds it with
    // the mark of a new plain-copy archive inside that records it; the errno of the making (0
    // when made: target is then held as its parent).
    int MakeMarkedFolder(const QString& name, zevb::platform::THeldFolder& target);
    // Says that a new plain-copy archive's folder cannot be made at path: something is there.
    void LogExistingArchiveFolder(const QString& path);
    // A new one-archive plain copy for a server: its folder is made by this run, in the local
    // folder as HoldArchiveName makes it, never taken over there or on the server; false after
    // logging when one of that name is there.
    bool HoldServerFolderName();
    // The plain-copy archive folder root (Windows form, no "\\" at its end) held in
    // FArchiveFolder: the one StartUnfinishedFolder made, else made (or found, this user's and no
    // link) now. False after logging and failing the job.
    bool HoldArchiveFolder(const QString& root);

    zevb::platform::THeldFolder FArchiveFolder, FArchiveParent;
    // The free base name of a new compressed archive in the target folder, marked unfinished,
    // after the archives that killed runs of this profile wrote there and never listed are removed.
    QString StartUnfinishedArchive(const QString& baseName);
    // FTP targets: an unmanaged archive of the new one's name, still listed, is replaced on the
    // server only once the new one is there; then what it did not overwrite goes.
    TArchiveItem* ReplacedArchive();
    void FinishFTPReplacement();
    void RemoveStaleRemoteFiles(TZEVFTP* session, TArchiveItem* old);
    // What the catalog of a plain-copy archive on a server that this run replaces lists, read
    // before the new one's files go over it (false with why when it cannot be read).
    void ListReplacedFlatArchive();
    bool FReplacedFlatListed = false;
    QList<TListedFlatFile> FReplacedFlatFiles;
    QString FReplacedFlatWhy;
    // Why the last UploadWithRetry failed (the session's words), empty after a success.
    QString LastUploadError;
    // The upload loops send a compressed archive's catalog (its list's last file) only when every
    // file of the archive before it reached the server; else this logs why it stays behind. (A
    // plain archive's catalog lists only the files that reached the server.)
    void SkipCatalogOfIncompleteUpload(const QString& catalogFile);
    // The archive's files in the local FTP staging folder, when the profile keeps one.
    void DeleteFTPLocalCopy(TArchiveItem* archive, bool keepFolder);
    // The fields of an archive item that describe this run's new archive.
    void FillArchiveItem(TArchiveItem* item);
    // Deletes an archive with those that depend on it, for this job, the profile saved later.
    void DeleteArchiveWithDependants(TArchiveItem* archive, TZEVFTP* session, bool keepFolder,
                                     bool keepOwnFiles = false, bool keepAllFiles = false);
    // Takes the archives (with those that need them) off the list and saves the profile, then
    // deletes their files: a run stopped between leaves files no list holds, never a listed
    // archive without its files. The number of archives taken off.
    int PurgeArchives(const QList<TArchiveItem*>& heads, TZEVFTP* session);
    // The program's archive controller, or one made for jobs of programs that have none.
    static TBackupSetManager* ArchiveController();
    // The display paths a ZIP stage still expects the component to add, each as itself and as
    // often as it is listed (two plug-in items may list one file under two stored paths).
    QHash<QString, int> FZipPendingAdds;
    bool FZipFilterAdds = false;
    void ZipConfirmAdd(const QString& fileName, TZAProcessOperation operation, bool& confirm);
    // The listed files the back end's add did not take (gone since the scan, or no regular file
    // now): each fails as a file that could not be opened does.
    void FailUntakenZipAdds(TZABaseArchiver* sender);
    bool FArchiveTesting = false; // an archive test runs: 7-Zip errors count corrupted files
    // The stored path of the job file an archiver reads at readPath (shown as the current folder);
    // empty after logging unknownLine and failing the job.
    QString StoredNameOfReadPath(const QString& readPath, const QString& unknownLine);
    // Takes back the catalog rows of the job file read at readPath.
    void RemoveRowsOfReadPath(const QString& readPath);
};
