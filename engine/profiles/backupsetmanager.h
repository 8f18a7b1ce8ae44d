// The controller of the profile open in the main window, and the front of the filter
// evaluation that every scan uses. One instance per program (GlobalBackupSetManager).
//
// Thread rules: the filter operations are static, stateless and may be called from any thread
// without a lock. Everything else runs on the thread that made the controller (the GUI thread of
// the main program); the main window is reached only through IZEVBMainWindow and the job list
// only through IZEVBJobOwner, either of which may be absent (nothing is shown then).
#pragma once
#include "backupset.h"
#include "profiles/archivelist.h"
#include "zevbfilters.h"
#include "zevbjobowner.h"
#include "zevbmainwindow.h"
#include "zevgeneralprogress.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <sys/stat.h>

class TZEVBPreviewThread;
class TZEVFTP;
struct TZEVBFileInfoV2;
class TZEVFTPManager;
class TZEVCompressor;
class TBackupThread;
struct TZEVBFileInfoV2;

class TBackupSetManager : public QObject {
    Q_OBJECT
public:
    // Becomes the program's global controller when there is none yet.
    explicit TBackupSetManager(IZEVBJobOwner* owner = nullptr, IZEVBMainWindow* window = nullptr,
                               QObject* parent = nullptr);
    ~TBackupSetManager() override;

    void StartUp() {}

    // ---- the open profile (GUI thread) ----
    // Closes the open profile, then loads and shows this one; with lockRecord the profile is
    // loaded locked into it.
    void OpenProfile(TBackupSet* profile, TZEVBProfileLock* lockRecord = nullptr);
    // Always true.
    bool CloseProfile();
    TBackupSet* OpenProfileObject() const { return FOpenProfile; }
    void UpdateToolbar();
    // The enabled state of every command: open = a profile is open and not busy.
    static std::array<bool, cmdMainCommandCount> ToolbarStates(bool open, bool hasArchives, bool singleSource,
                                                               TZEVBackupSetType type);
    // 1 when locked into handles, 0 (after the in-use warning) when the profile is busy.
    int LockProfile(TBackupSet* profile, TZEVBProfileLock& handles);
    void UnlockProfile(TBackupSet* profile, TZEVBProfileLock& handles);
    void ShowProfileInUse(TBackupSet* profile, const QString& text);

    // ---- archive list ----
    void ShowProfileArchives(TBackupSet* profile);
    void UpdateStatusBar();
    void SetCurrentArchive(TArchiveItem* archive);
    TArchiveItem* CurrentArchive() const { return FCurrentArchive; }

    // ---- archives of a profile (archivelist.cpp) ----
    // Job threads may call IdentifyArchive, ExpandVariables, MakeArchiveName and
    // DeleteArchiveChain with a Thread; everything else runs on the controller's thread.

    // The kind of the file or folder: archFolder, archZip, archSQX, arch7Zip, or archUnknown
    // (unreadable, or foreign while allowForeign is false). With an archive item its counts,
    // sizes and password flags are filled in. Never raises. failure, when given, learns why an
    // archive of a known kind cannot be read, where that is known.
    static TZVBAItemType IdentifyArchive(const QString& path, TArchiveItem* archive, bool allowForeign,
                                         const QString& sqxLibrary = QString(), QString* failure = nullptr);
    // The archive's back end, opened for reading; nullptr when it cannot be.
    static std::unique_ptr<TZEVCompressor> OpenArchiveCompressor(TBackupSet* profile, TArchiveItem* archive);
    // Closes (a ZIP archive, errors ignored) and frees the back end.
    static void CloseArchiveCompressor(std::unique_ptr<TZEVCompressor> compressor, TZVBAItemType kind);
    static bool ArchiveExists(TBackupSet* profile, TArchiveItem* archive);
    // The profile's NextRunTime: the earliest next run of its schedules, 0 for none.
    void UpdateNextRunTime(TBackupSet* profile);

    // Every "%" disappears; each piece between them that names a variable is replaced.
    QString ExpandVariables(const QString& text, TBackupSet* profile = nullptr, const TJobInfo* job = nullptr,
                            const TArchiveItem* archive = nullptr) const;
    QString ExpandVariable(const QString& name, TBackupSet* profile = nullptr, const TJobInfo* job = nullptr,
                           const TArchiveItem* archive = nullptr) const;
    static QString ExpandExeVariable(const QString& name);
    // The name of the next archive: BackupFileName, with managed versions its suffix and the
    // first free "[n]"; plain, when given, gets the name before that "[n]".
    QString MakeArchiveName(TBackupSet* profile, QString* plain = nullptr) const;
    static QString MakeUniqueArchiveName(TBackupSet* profile, const QString& base);
    // The names (compressed: without extension) of the profile's archives but its last (the one
    // a run is adding): a new archive's name is none of them.
    static QSet<QString> ListedArchiveNames(TBackupSet* profile);

    static void InitDeleteArchiveParams(TZEVBDeleteArchiveParams& params);
    // Deletes the archive with the archives that depend on it, newest first. True when the
    // chain was deleted (also with failures on single files, which go to the job's log).
    bool DeleteArchiveChain(TZEVBDeleteArchiveParams& params);
    // The archive and the incremental or differential archives that follow it and need it.
    static QList<TArchiveItem*> ArchiveChain(TBackupSet* profile, TArchiveItem* archive);
    // Deletes the archive's files and takes it off the list. False when its local folder is not
    // reached as a job reaches the folders it is told to use: nothing of it went, it stays listed,
    // and the job (or notes, without one) says why. notes also receives, without a job, the files
    // kept. heldFd: a compressed archive's folder as the caller holds it.
    bool DeleteArchive(TBackupSet* profile, TArchiveItem* archive, IZEVBArchiveJob* thread, TZEVFTP* ftpSession,
                       bool keepFiles, bool keepFolder, IZEVBArchiveJob* notes = nullptr, int heldFd = -1);
    // The local files; the folder is reached once (or held by the caller as heldFd), listed and
    // emptied through its descriptor, each file removed only while it is the one listed. False
    // when the folder is refused (nothing deleted, the job told why).
    bool DeleteLocalArchiveFiles(TBackupSet* profile, TArchiveItem* archive, bool keepFolder, IZEVBArchiveJob* thread,
                                 int heldFd = -1);
    bool DeleteLocalFlatArchive(TBackupSet* profile, TArchiveItem* archive, bool keepFolder, IZEVBArchiveJob* thread);
    // Why the local folder of the archive's files is not reached as a job reaches the folders it
    // is told to use (another account's link on its way); empty when it is, or is not there. With
    // held, the folder reached stays held there for what is done in it next.
    static QString LocalFolderRefusal(TBackupSet* profile, TArchiveItem* archive,
                                      zevb::platform::THeldFolder* held = nullptr);
    // "Archive kept, its folder cannot be reached (why): name" in the job's log.
    static void LogFolderRefused(IZEVBArchiveJob* job, TArchiveItem* archive, const QString& why);
    // FTP targets: the given connection, else (no job) the controller's session. Without one the
    // files stay, and a job logs a warning.
    void DeleteFTPArchiveFiles(TBackupSet* profile, TArchiveItem* archive, bool keepFolder, TZEVFTP* ftpSession,
                               IZEVBArchiveJob* thread);
    void DeleteFTPFlatArchive(TBackupSet* profile, TArchiveItem* archive, bool keepFolder, TZEVFTP* ftpSession,
                              IZEVBArchiveJob* thread);
    // What the catalog of a plain-copy archive lists in its folder, the catalog itself included,
    // read without prompts: from the local folder held as localFolderFd (read through that
    // descriptor) when one is given (not -1), else where the profile keeps the archive (over
    // ftpSession for an FTP target). False with the reason when the catalog cannot be read: then
    // nothing of the folder is known to be the archive's.
    bool ListFlatArchiveFiles(TBackupSet* profile, TArchiveItem* archive, IZEVBArchiveJob* thread,
                              TZEVFTP* ftpSession, int localFolderFd, QList<TListedFlatFile>& files, QString& why);
    // Removes from the local plain-copy folder held as folder (name in the folder parentFd;
    // named, Windows form, in what is logged) the files listed, each while it is the one listed,
    // and the program's own files there; then the folders left empty, and the folder itself
    // unless keepFolder, all through the descriptors held. Everything else stays, and a job logs
    // each "Kept". The entries left below the folder ("/"). folder is closed.
    static QStringList RemoveFlatArchiveFiles(int parentFd, const QString& named, zevb::platform::THeldFolder& folder,
                                              const QList<TListedFlatFile>& files, bool keepFolder,
                                              IZEVBArchiveJob* job);
    // The files below the plain-copy folder dirFd that RemoveFlatArchiveFiles would remove now
    // ("/"), its catalog last.
    static QStringList OwnFlatArchiveFiles(int dirFd, const QList<TListedFlatFile>& files);
    // Tests only: called before each file of a local archive is removed (its path, Windows form).
    static inline std::function<void(const QString& path)> RemovingHook;
    // The same in the folder (with "/") of a server: the files listed (a plain copy also at the
    // listed size, when the server tells it) and the program's own go, unless spared (full paths,
    // written by this run); then the folders on their way that the server finds empty, and the
    // folder itself unless keepFolder or something stays. Everything else stays, and a job logs
    // each "Kept".
    static void RemoveFTPFlatArchiveFiles(TZEVFTP* ftp, const QString& folder, const QList<TListedFlatFile>& files,
                                          bool keepFolder, IZEVBArchiveJob* job, const QSet<QString>& spared = {});
    // Logs (with a job) that a plain-copy archive's folder stays whole because its catalog
    // cannot be read.
    static void LogFlatFolderKept(IZEVBArchiveJob* job, const QString& folder, const QString& why);
    // The connection GUI deletions took from the controller's pool.
    TZEVFTP* FTPSession() const { return FFTPSession; }

    // Restore and upload through the job owner.
    void RunRestoreWizard(TBackupSet* profile, TArchiveItem* archive);
    void ShowRestoreWizard(TBackupSet* profile, TArchiveItem* archive);
    // Restores the whole archive (empty storedPath) or one stored path to where it came from.
    // storedSize: the one file's size when the caller knows it, else it is read from the catalog.
    void QuickRestore(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath, qint64 storedSize = -1);
    void PublishArchive(TBackupSet* profile, TArchiveItem* archive);

    static bool HasBackupItem(TBackupSet* profile, const QString& group, const QString& subGroup,
                              TZVBBSItemType kind, const QString& path);
    static bool HasPluginItem(TBackupSet* profile, const QString& group, const QString& itemStr);

    // The clock of date variables and schedules (default: the system clock).
    void SetClock(std::function<QDateTime()> clock) { FClock = std::move(clock); }
    QDateTime Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }
    // The scheduler that answers for Windows-engine schedules; nullptr: they give no time.
    void SetTaskLookup(IZEVBTaskLookup* lookup) { FTaskLookup = lookup; }

    // ---- size preview ----
    // Plug-in locators and custom paths of the items become their paths.
    void ResolveItemPaths(TBackupSet* profile);
    // Shows the progress dialog and starts the preview thread on the profile; nothing for nullptr
    // or while a preview runs. The result box follows when the thread ends.
    void StartSizePreview(TBackupSet* profile);
    // Closes the progress dialog and shows the included files and size of the previewed profile.
    void ShowPreviewResult();
    bool PreviewRunning() const { return FPreviewThread != nullptr; }
    IZEVGeneralProgress* PreviewProgress() const { return FPreviewProgress.get(); }
    // Stops a running preview and waits for it (the GUI thread keeps serving its calls).
    void StopSizePreview();

    // A connected session of the controller's pool for the settings (it stays the pool's);
    // nullptr when none can be had. GUI thread only.
    TZEVFTP* GetFTPSession(const TZEVFTPConnectionParams* params);
    TZEVFTPManager* FTPManager() const { return FFTPManager.get(); }

    // True when the folder holds no entry.
    static bool IsFolderEmpty(const QString& path);

    // ---- filters (any thread) ----
    static uint8_t IsFileIncluded(const TZEVBFilterOptionsList* list, TZEVBFileProperties& properties, QString& reason,
                                  int& excluded, const QTranslator* translator = nullptr)
    {
        return ::IsFileIncluded(list, properties, reason, excluded, translator);
    }
    static uint8_t IsFolderIncluded(const TZEVBFilterOptionsList* list, const QString& folderPath, double date,
                                    uint32_t attributes, const QString& baseFolder, QString& reason, int& excluded,
                                    const QTranslator* translator = nullptr)
    {
        return ::IsFolderIncluded(list, folderPath, date, attributes, baseFolder, reason, excluded, translator);
    }

    // ---- stored paths of source files and the main catalog row of one (any thread, on the
    // caller's profile) ----
    static void MapSourceToStoragePath(TBackupSet* profile, TBackupItem* item, QString& storagePath,
                                       QString& displayPath, const QString& sourcePath);
    static void GetStoragePath(TBackupSet* profile, TBackupItem* item, QString& storagePath,
                               const QString& sourcePath);
    // The item's StoragePrefix without its leading delimiter and with a trailing "\", kept so.
    static const QString& NormalizedStoragePrefix(TBackupItem* item);
    // The row, or nullptr (also without a profile or an open main catalog).
    static std::unique_ptr<TZEVBFileInfoV2> FindInMainCatalog(TBackupSet* profile, const QString& storagePath);

    // ---- archive catalogs and single files of archives (archivecatalog.cpp) ----
    // Names from archives, catalogs and FTP listings become local paths only inside the
    // "_Catalog", "_EXTR" and "_FEXTR" folders made for them. A thread answers password requests
    // of a job; without one they go to the owner's password dialog.

    // Why a catalog could not be loaded: none was found; one was found and its data could not be
    // read; a password it needed was not given (a prompt cancelled, a password refused until
    // then, or no prompt allowed).
    enum class TCatalogFailure { None, NotFound, Damaged, Password };
    // 1 when the archive's catalog is available, else 0 with the reason in failure. With
    // catalogFolderFd (a plain-copy archive's local folder, held), the catalog is read from that
    // folder, no link followed at its name, instead of where the profile keeps the archive.
    int LoadArchiveCatalog(TBackupSet* profile, TArchiveItem* archive, bool noPrompt, TBackupThread* thread = nullptr,
                           TZEVFTP* ftpSession = nullptr, TCatalogFailure* failure = nullptr,
                           int catalogFolderFd = -1);
    // The file that holds the packed catalog; empty when none.
    void FetchCatalogFile(TBackupSet* profile, TArchiveItem* archive, QString& containerPath, bool noPrompt,
                          TBackupThread* thread = nullptr, TZEVFTP* ftpSession = nullptr);
    void FetchOldCatalogFile(TBackupSet* profile, TArchiveItem* archive, QString& containerPath, bool noPrompt,
                             TBackupThread* thread = nullptr, TZEVFTP* ftpSession = nullptr);
    bool LoadOldFormatCatalog(TBackupSet* profile, TArchiveItem* archive, bool noPrompt,
                              TBackupThread* thread = nullptr, TZEVFTP* ftpSession = nullptr);
    // Packs the catalog (enciphered when the profile asks) into targetPath, replacing it only
    // when the new container is complete. True when it was written.
    static bool SaveCatalogCopy(TBackupSet* profile, TArchiveItem* archive, TBackupThread* thread,
                                const QString& targetPath, const QString& catalogFile);
    // A compressed archive on FTP kept without versions whose record names the target folder
    // while it lies in a folder of its own name: the record is set to that folder (true).
    static bool FindLandedFTPArchive(TBackupSet* profile, TArchiveItem* archive, TZEVFTP* session);
    static void GetStoragePathInArchive(const QString& path, TArchiveItem* archive, QString& storagePath,
                                        TBackupSet* profile);
    static void GetCustomTitle(TArchiveItem* archive, const QString& path, QString& title);
    static std::unique_ptr<TZEVBFileInfoV2> FindInArchiveCatalog(TBackupSet* profile, TArchiveItem* archive,
                                                                 const QString& storagePath);
    static std::unique_ptr<TZEVBFileInfoV2> FindInArchiveExternCatalog(TBackupSet* profile, TArchiveItem* archive,
                                                                       const QString& storagePath);
    // One stored file for a viewer, on a worker: cancel (raised by the waiting window) stops the
    // extraction and leaves no part of the file; failure says why no file came, empty when it
    // was cancelled or there is nothing to say. The extracted copy, or empty.
    QString ExtractForViewing(TBackupSet* profile, TArchiveItem* archive, TZEVFTP* ftpSession, bool lookup,
                              const QString& storedPath, std::atomic<bool>& cancel, QString& failure);
    // localPath: an existing local copy of the stored file, or empty.
    void ExtractArchivedFile(TBackupSet* profile, TArchiveItem* archive, QString& localPath, TBackupThread* thread,
                             TZEVFTP* ftpSession, bool lookup, const QString& storedPath);
    void ExtractFromZip(const QString& archiveFile, const QString& password, QString& localPath,
                        TBackupThread* thread, const QString& entryName);
    // Set by ExtractForViewing for the extraction it runs.
    std::atomic<bool>* ExtractCancel = nullptr;
    QString ExtractFailure;
    void ExtractFrom7Zip(const QString& archiveFile, const QString& password, QString& localPath,
                         TBackupThread* thread, const QString& entryName);
    void ExtractFromSqx(const QString& archiveFile, const QString& password, QString& localPath,
                        TBackupThread* thread, const QString& entryName, const QString& headerPassword);
    void DecryptCopy(const QString& archiveFile, const QString& password, QString& localPath, TBackupThread* thread,
                     const QString& entryName);
    void DownloadFTPFile(TZEVFTP* ftpSession, const QString& remotePath, void* logTag, QString& localPath,
                         TBackupThread* thread = nullptr);
    // Password prompts of the GUI thread; a cancel empties FLastPassword.
    void AskCatalogPassword(bool& cancel, QString& password);
    // wrong: the password tried last was refused; the prompt says so.
    void AskArchivePassword(const QString& archiveName, const QString& fileName, bool& cancel, QString& password,
                            bool wrong = false);
    void AskFilePassword(const QString& fileName, bool& cancel, QString& password);
    QString LastPassword() const { return QString::fromUtf8(FLastPassword); }
    void ShowFileInViewer(const QString& path);
    // Hands the file to the desktop's opener; it is never run.
    void OpenFileWithShell(const QString& path);
    void ViewArchivedFile(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath);
    void OpenArchivedFile(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath);

    // ---- properties windows and the profile summary (archiveproperties.cpp) ----
    // Titles of the items view's category nodes; empty for other kinds.
    static void GetCategoryTitle(int nodeKind, QString& title);
    void ShowCategoryProperties(int nodeKind);
    void ShowPathProperties(const QString& path, const QString& title);
    void ShowServerProperties(const QString& name, int nodeKind);
    // The rows ShowArchiveProperties shows.
    static TZEVBPropertiesRequest ArchiveProperties(TBackupSet* profile, TArchiveItem* archive);
    void ShowArchiveProperties(TBackupSet* profile, TArchiveItem* archive);
    static void GetProfileSummary(TBackupSet* profile, QStringList* lines);

    IZEVBJobOwner* Owner() const { return FOwner; }
    IZEVBMainWindow* Window() const { return FWindow; }

signals:
    // The preview ended and its result was shown.
    void PreviewFinished();

private:
    // The paths the catalog lists below the plain-copy folder dirFd and the program's data files
    // there ("/"), the catalogs apart; by path, what the catalog lists of each.
    static QHash<QString, const TListedFlatFile*> FlatArchivePaths(int dirFd, const QList<TListedFlatFile>& files,
                                                                   QStringList& paths, QStringList& catalogs);
    // Whether the entry is a file the archive holds: the one listed (when listed), a regular file.
    static bool IsOwnFlatEntry(const TListedFlatFile* listed, const struct stat& st);
    void InstallVariableExpander();
    void RepaintProfileNodes(TBackupSet* profile);
    // The connection of a catalog or file fetch: the given one; from the GUI the controller's.
    TZEVFTP* CatalogSession(TBackupSet* profile, TBackupThread* thread, TZEVFTP* given);
    // The packed catalog: the copy beside a compressed archive (or on the server), else, unless
    // skipArchive, the entry of the archive. True when it came out of the archive.
    bool FetchPackedCatalog(TBackupSet* profile, TArchiveItem* archive, QString& containerPath, bool skipArchive,
                            TBackupThread* thread, TZEVFTP* ftpSession, const QString& copyExtension,
                            const QString& entryName);
    // The password handler of an archive back end: the job's prompt, else AskArchivePassword.
    std::function<void(TZEVCompressor*, const QString&, bool, QByteArray&, bool&)>
    ArchivePasswordHandler(TBackupThread* thread, const QString& archiveFile);
    // The connection of an FTP deletion; nullptr (a job's warning logged) when there is none.
    TZEVFTP* DeletionSession(TZEVFTP* given, IZEVBArchiveJob* thread, const TArchiveItem* archive,
                             const QString& folder);

    IZEVBJobOwner* FOwner;
    IZEVBMainWindow* FWindow;
    TArchiveItem* FCurrentArchive = nullptr;
    QByteArray FLastPassword;
    TBackupSet* FOpenProfile = nullptr;
    std::unique_ptr<TZEVFTPManager> FFTPManager;
    std::unique_ptr<IZEVGeneralProgress> FPreviewProgress;
    TZEVBPreviewThread* FPreviewThread = nullptr;
    QPointer<TBackupSet> FPreviewProfile;
    std::function<QDateTime()> FClock;
    TZEVFTP* FFTPSession = nullptr; // borrowed from FFTPManager
    IZEVBTaskLookup* FTaskLookup = nullptr;
};

// The program's controller; nullptr before one is made and after it is gone.
TBackupSetManager* GlobalBackupSetManager();
// The manager of jobs run without a program: global until a program makes its own, and again
// after that one is gone.
TBackupSetManager* StandInBackupSetManager();
