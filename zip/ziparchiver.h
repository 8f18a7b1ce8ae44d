// The ZIP archiver component: one archive at a time (a file, a caller's stream or memory), its
// central directory, update batches committed by rewriting from the first changed entry, and the
// entry operations (add, extract, test, delete, find) with their events.
//
// Errors: every failure is an EZAException, except SetSpanningMode on an open archive
// (std::logic_error). Failures of one entry go through DoProcessFileFailure first. A component
// is used by one thread at a time; the add scan and the processing of selected entries hold the
// engine-wide lock (EngineLock) so that two components never run them at once.
#pragma once
#include "zacommitjournal.h"
#include "zacrypto.h"
#include "zaevents.h"
#include "zaexception.h"
#include "zadirmanager.h"
#include "zaoptions.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

class QIODevice;
class TZASpanWriter;



// The search state that FindFirst starts and FindNext continues.
struct TInternalSearchRec {
    int Cursor = -1;
    QString MaskChars;  // "/" separators
    bool UseComponentMasks = false;
    bool HasWildcards = false;
    uint32_t AttrFilter = 0;
    QString ExcludeMask;
};

// One entry as FindFirst/FindNext report it.
struct TZAArchiveItem {
    QString EntryFile;    // name part, "\" separators
    QString EntryFolder;  // folder part ending in "\", empty in the root
    uint64_t PackedSize = 0;
    uint64_t UnpackedSize = 0;
    double PackRatio = 0;
    bool IsEncrypted = false;
    uint16_t DosDate = 0;
    uint16_t DosTime = 0;
    uint32_t Crc = 0;
    uint32_t Attributes = 0;
    QByteArray Remark;
    bool DataBeyondEnd = false; // its data would end past the archive's end: damaged
    bool HeaderBeyondEnd = false; // so would its local header
    bool SizeBeyondData = false;  // its size claims more than its data can hold: damaged
    TInternalSearchRec SearchState;
};

class TZABaseArchiver;
namespace zevb::zip {
class TZAExtractRun;
class TZAKeyLookAhead;
class TZADeflateAhead;
class TZAInflateAhead;
}
namespace zevb::platform {
class TFolderStamps;
class TLinkEntries;
}

using TZAProgressEvent = std::function<void(TZABaseArchiver* sender, double progress, TZAProcessOperation operation,
                                            TZAProgressPhase phase, bool& cancel)>;
using TZAFileProgressEvent = std::function<void(TZABaseArchiver* sender, const QString& fileName, double progress,
                                                TZAProcessOperation operation, TZAProgressPhase phase, bool& cancel)>;
using TZACopyTempFileProgressEvent =
    std::function<void(TZABaseArchiver* sender, double progress, TZAProgressPhase phase, bool& cancel)>;
using TZAConfirmOverwriteEvent =
    std::function<void(TZABaseArchiver* sender, const QString& sourceFileName, QString& destFileName, bool& confirm)>;
using TZAConfirmProcessFileEvent =
    std::function<void(TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation, bool& confirm)>;
using TZANotifyEvent = std::function<void(TZABaseArchiver* sender)>;
using TZAOnPasswordEvent =
    std::function<void(TZABaseArchiver* sender, const QString& fileName, QByteArray& newPassword, bool& skipFile)>;
using TZAProcessFileFailureEvent =
    std::function<void(TZABaseArchiver* sender, const QString& fileName, TZAProcessOperation operation, int nativeError,
                       int errorCode, const QString& errorMessage, TZAAction& action)>;
using TZAOnRequestBlankVolumeEvent =
    std::function<void(TZABaseArchiver* sender, int volumeNumber, QString& volumeFileName, bool& cancel)>;
using TZAOnRequestFirstVolumeEvent =
    std::function<void(TZABaseArchiver* sender, QString& volumeFileName, bool& cancel)>;
using TZAOnRequestLastVolumeEvent = TZAOnRequestFirstVolumeEvent;
using TZAOnRequestMiddleVolumeEvent = TZAOnRequestBlankVolumeEvent;
using TZAOnDiskFullEvent =
    std::function<void(TZABaseArchiver* sender, int volumeNumber, const QString& volumeFileName, bool& cancel)>;
using TZAOnStoreFileEvent = std::function<void(TZABaseArchiver* sender, QString& fileName, uint32_t& fileAttr,
                                               QByteArray& comment, const QString& originalFileName)>;
using TZAOnExtractFileEvent =
    std::function<void(TZABaseArchiver* sender, QString& fileName, uint32_t& fileAttr, const QByteArray& comment)>;
using TZAAddFileOpenErrorEvent = std::function<void(TZABaseArchiver* sender, QString& fileName, bool& skipFile)>;

namespace zevb::zip {

// File-open modes of OpenArchiveWithMode.
constexpr int fmCreate = 0xFFFF;
constexpr int fmOpenRead = 0x0000;
constexpr int fmOpenReadWrite = 0x0002;
constexpr int fmShareDenyWrite = 0x0020;
constexpr int fmShareDenyNone = 0x0040;

// The engine-wide lock around the add scan and the processing of selected entries.
std::recursive_mutex& EngineLock();

// The host's dialogs for the default event behaviour. They are used only on the application's
// main thread and only when installed; otherwise every default is the non-interactive answer
// (overwrite: no, password: skip, failure: abort, volume requests: cancel).
enum TZADialogButtons { dbYesNoAll, dbAbortIgnore, dbAbortRetryIgnore, dbOkCancel };
enum TZADialogResult { drYes, drNo, drNoToAll, drYesToAll, drAbort, drRetry, drIgnore, drOk, drCancel };
struct TZADialogHost {
    std::function<TZADialogResult(const QString& text, TZADialogButtons buttons)> MessageBox;
    // False when the user cancelled.
    std::function<bool(const QString& caption, const QString& prompt, QByteArray& value)> InputBox;
};
void SetDialogHost(const TZADialogHost& host);

// Points of a commit of a single-file archive, for tests that interrupt one there: the tail is
// being copied into the journal, the journal is on disk, the archive is cut, a piece of an
// unchanged entry is copied, the directory is written, the commit is on disk.
enum TZACommitStage { csJournalPiece, csJournalWritten, csArchiveCut, csEntryPiece, csDirectoryWritten, csCommitted };
void SetCommitStageHook(std::function<void(TZACommitStage)> hook);

} // namespace zevb::zip

class TZABaseArchiver : public QObject {
    Q_OBJECT
public:
    explicit TZABaseArchiver(QObject* owner = nullptr);
    ~TZABaseArchiver() override;

    // --- Published properties
    QString FileName() const { return FFileName; }
    void SetFileName(const QString& value)
    {
        FFileName = value;
        FSettings.EntriesOverlap = false;
    }
    // Whether entries of the archive were found to share bytes (when it was opened, or when an
    // entry was read): it is damaged, and no entry of it is trusted as whole.
    bool EntriesOverlap() const { return FSettings.EntriesOverlap; }
    // Whether the entry last checked before reading was refused for sharing bytes with another.
    bool LastEntryOverlaps() const { return FLastEntryOverlaps; }
    QString BaseDir() const { return FBaseDir; }
    void SetBaseDir(const QString& value) { FBaseDir = value; }
    QString TempDir() const { return FTempDir; }
    void SetTempDir(const QString& value) { FTempDir = value; }
    QByteArray Password() const { return FPassword; }
    virtual void SetPassword(const QByteArray& value);
    TZACryptoAlgorithm EncryptionMethod() const { return FEncryptionMethod; }
    void SetEncryptionMethod(TZACryptoAlgorithm value) { FEncryptionMethod = value; }
    TZACompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TZACompressionLevel value);
    int CompressionMode() const { return FCompressionMode; }
    void SetCompressionMode(int value); // code 5 above 9
    QString CurrentVersion() const { return QStringLiteral("1.05 "); }
    void SetCurrentVersion(const QString&) {}
    TZASpanningMode SpanningMode() const { return FSpanningMode; }
    void SetSpanningMode(TZASpanningMode value);
    TZASpanningOptions& SpanningOptions() { return FSpanningOptions; }
    void SetSpanningOptions(const TZASpanningOptions& value) { FSpanningOptions.Assign(value); }
    QString SFXStub() const { return FSFXStub; }
    void SetSFXStub(const QString& value) { FSFXStub = value; }
    TZAOptions& Options() { return FOptions; }
    void SetOptions(const TZAOptions& value) { FOptions.Assign(value); }
    QStringList& FileMasks() { return FFileMasks; }
    void SetFileMasks(const QStringList& value) { FFileMasks = value; }
    QStringList& ExclusionMasks() { return FExclusionMasks; }
    void SetExclusionMasks(const QStringList& value) { FExclusionMasks = value; }
    QStringList& NoCompressionMasks() { return FNoCompressionMasks; }
    void SetNoCompressionMasks(const QStringList& value) { FNoCompressionMasks = value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool value);
    bool ExtractCorruptedFiles() const { return FExtractCorruptedFiles; }
    void SetExtractCorruptedFiles(bool value) { FExtractCorruptedFiles = value; }
    TZip64Mode Zip64Mode() const { return FZip64Mode; }
    void SetZip64Mode(TZip64Mode value) { FZip64Mode = value; }
    // The repair flag: a damaged directory is rebuilt from the local headers at the next opening.
    bool RebuildDamaged() const { return FRebuildDamaged; }
    void SetRebuildDamaged(bool value) { FRebuildDamaged = value; }
    bool UnicodeFilenames() const { return FUnicodeFilenames; }
    void SetUnicodeFilenames(bool value) { FUnicodeFilenames = value; }

    // --- Events
    TZAProgressEvent OnOverallProgress;
    TZAFileProgressEvent OnFileProgress;
    TZACopyTempFileProgressEvent OnCopyTempFileProgress;
    TZAConfirmOverwriteEvent OnConfirmOverwrite;
    TZAConfirmProcessFileEvent OnConfirmProcessFile;
    TZANotifyEvent AfterOpen;
    TZAOnPasswordEvent OnPassword;
    TZAProcessFileFailureEvent OnProcessFileFailure;
    TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TZAOnRequestLastVolumeEvent OnRequestLastVolume;
    TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TZAOnDiskFullEvent OnDiskFull;
    TZAOnStoreFileEvent OnStoreFile;
    TZAOnExtractFileEvent OnExtractFile;
    // An entry left out of an extraction for its kind (a link that would lead outside the
    // target folder, a device, pipe or socket), with the reason; without a handler the entry
    // fails as a file that cannot be made.
    std::function<void(TZABaseArchiver* sender, const QString& entryName, const QString& reason)> OnEntrySkipped;
    // An entry the extraction put in place (a file renamed over its target, a folder made or
    // found, a link made): the target the extract handler gave it (or the entry's name).
    std::function<void(TZABaseArchiver* sender, const QString& target)> OnEntryWritten;
    // Where each extracted file's folder is walked from (see platform::OpenFolderBelow).
    zevb::platform::TRestoreWalkEvent OnTargetWalk;
    TZAAddFileOpenErrorEvent OnAddFileOpenErrorEvent;
    // The files an add reads, as the caller listed them by the names it gave (see
    // platform::OpenBackupFile); without it each is looked at when it is read.
    zevb::platform::TBackupSourceLookup SourceLookup;

    // --- Opening and closing
    void OpenArchive();
    void OpenArchiveWithMode(int mode);
    // The caller keeps the stream; with create it is emptied and an empty archive written.
    void OpenArchiveStream(QIODevice* stream, bool create);
    // Never raises; a failed commit of an open batch is kept in LastCloseError.
    void CloseArchive();
    // Why the commit of the batch still open at the last close failed or was rolled back (empty
    // when it succeeded).
    QString LastCloseError() const { return FLastCloseError; }
    // The errno value of the last failed system call behind a failure since the archive was
    // opened (a write, a flush, a rename; 0 when none), also when the failure was reported
    // through an event or LastCloseError.
    int LastSystemError() const { return FLastSystemError; }
    // The errno a failed write of the archive (error) is said with, asked of its disk at once,
    // before anything written is cut or removed (platform::WriteFailureErrno).
    int WriteFailureErrno(int error) const;
    bool IsOpen() const { return FIsOpen; }
    // The archive file could only be opened for reading.
    bool IsReadOnly() const { return FFileMode == (zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone); }

    // --- Batches
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();
    bool InUpdate() const { return FUpdateDepth > 0; }

    void SetArchiveComment(const QByteArray& text);
    QByteArray ArchiveComment() const;
    qint64 GetArchiveSize() const;
    int GetFileCount() const;
    // The entries of the open archive (code 13 when none is open).
    int EntryCount() const;
    TDirItem Entry(int index) const;
    // While OnExtractFile is asked about an entry: its index (what its date and size are, as the
    // archive records them); -1 otherwise.
    int ExtractingEntry() const { return FExtractingEntry; }
    bool Cancelled() const { return FCancelled; }

    // --- Entry operations
    void AddFiles();
    void AddFromStream(const QString& name, QIODevice* stream, double date, uint32_t attributes, qint64 size = 0,
                       qint64 position = 0, bool copy = true);
    void ExtractFiles();
    // True when the entry came out whole (not skipped, cancelled or failed).
    bool ExtractToStream(const QString& name, QIODevice* stream);
    void TestFiles();
    void TestFiles(const QString& mask, uint32_t attributes, const QString& exclusionMask);
    void DeleteFiles();
    bool FindFirst(const QString& mask, TZAArchiveItem& item, uint32_t attributes, const QString& exclusionMask = {});
    bool FindNext(TZAArchiveItem& item);
    bool IsValidArchiveFile();
    bool FindEntryIndex(const QString& name, int& index);

protected:
    virtual void UpdateCompressionMethod() { FMethod = -1; }

    // Event raisers (the defaults when no handler is assigned: see the header of the unit).
    virtual void DoOverallProgress(double progress, TZAProcessOperation operation, TZAProgressPhase phase,
                                   bool& cancel);
    virtual void DoFileProgress(const QString& fileName, double progress, TZAProcessOperation operation,
                                TZAProgressPhase phase, bool& cancel);
    virtual void DoCopyTempFileProgress(double progress, TZAProgressPhase phase, bool& cancel);
    virtual void DoConfirmOverwrite(const QString& sourceFileName, QString& destFileName, bool& confirm);
    virtual void DoConfirmProcessFile(const QString& fileName, TZAProcessOperation operation, bool& confirm);
    virtual void DoPassword(const QString& fileName, QByteArray& newPassword, bool& skipFile);
    virtual void DoProcessFileFailure(const QString& fileName, TZAProcessOperation operation, int nativeError,
                                      int errorCode, const QString& errorMessage, TZAAction& action);
    virtual void DoRequestBlankVolume(int volumeNumber, QString& volumeFileName, bool& cancel);
    virtual void DoRequestFirstVolume(QString& volumeFileName, bool& cancel);
    virtual void DoRequestLastVolume(QString& volumeFileName, bool& cancel);
    virtual void DoRequestMiddleVolume(int volumeNumber, QString& volumeFileName, bool& cancel);
    virtual void DoDiskFull(int volumeNumber, const QString& volumeFileName, bool& cancel);
    virtual void DoStoreFile(QString& fileName, uint32_t& fileAttr, QByteArray& comment,
                             const QString& originalFileName);
    virtual void DoExtractFile(QString& fileName, uint32_t& fileAttr, const QByteArray& comment);

    bool FStandardSignatures = false;
    int FMethod = -1;
    TZip64Mode FZip64Mode = zmAuto;
    TZACryptoAlgorithm FEncryptionMethod = caPkzipClassic;
    QByteArray FPassword;

private:
    // A password whose key gave an encrypted entry's data that passed its check, or that the
    // user gave again after its data failed (then the data is damaged).
    QByteArray FProvenPassword;
    bool FPasswordProven = false;
    // Passwords under which an entry's data failed its check.
    QSet<QByteArray> FRefusedPasswords;
    friend class TZAEntryWriter;
    friend class TZAEntryReader;
    // Checks of operations: open (13), no batch for reading ones (26), multi-volume changes (52).
    enum TCheck { ckOpen, ckRead, ckModify };
    void CheckOpen(TCheck check) const;
    void SyncSettings();
    QString WorkingDir();
    QString ResolvedBaseDir();
    void CreateArchive();
    void OpenExisting();
    bool FindEndRecord();
    void DetectSpanning(bool found);
    QIODevice* OpenVolume(int number, int mode);
    bool OpenVolumeFile(const QString& name, int mode);
    QIODevice* OpenBlankVolume(int number);
    void CloseVolume();
    // The multi-volume commit: new entries through a temporary file into the volumes, then the
    // directory, and the last volume renamed to the archive's name.
    void CommitVolumes(TZAProcessOperation firstOp);
    std::unique_ptr<TZASpanWriter> MakeSpanWriter();
    void FinishVolumes(TZASpanWriter& writer);
    bool CopyToVolumes(TDirItem& item, QIODevice& temp, TZASpanWriter& writer);
    TZAProcessOperation StartCommitCounters();
    bool CommitStarts(TZAProcessOperation firstOp);
    bool SelfExtracting() const;
    // The file name of volume `number` (-1: the last) in the present spanning mode.
    QString VolumeName(int number, bool probe) const;
    void DiscardVolumes();
    void ReleaseStream();
    void Commit();
    void Rollback(zevb::zip::TZACommitJournal& journal);
    void RestoreDirectory();
    // The archive is a file of our own whose commits go through a journal beside it.
    bool DurableFile() const;
    int ArchiveHandle() const;
    // Puts back an archive left by an interrupted commit and removes temporaries left by one.
    void RecoverLeftovers();
    void CreateArchiveFile();
    // Renames a new archive written under its temporary name over the archive's name.
    void PublishNewArchive();
    // Takes the archive's write lock for a batch and brings the directory up to date with what
    // another writer committed since it was read.
    void LockForBatch();
    void UnlockAfterBatch();
    void ReloadDirectory();
    QString MakeTempFile(const QString& prefix, std::unique_ptr<QIODevice>& file);
    void CopyStream(QIODevice& from, qint64 fromPos, QIODevice& to, qint64 count, bool entryPieces = false);
    qint64 CopyOldEntry(const TDirItem& old, zevb::zip::TZACommitJournal& journal);
    // Adds or replaces one entry (false: the overwrite mode kept the old one).
    bool AddEntry(TDirItem item, const QString& sourcePath, qint64 sourceDosDateTime);
    void AddFile(const QString& path, uint32_t attributes, bool folder);
    void ScanFolder(const QString& folder, const QString& mask, bool recurse, bool folderBit);
    bool MatchesDiskMasks(const QStringList& masks, const QString& path, bool folder) const;
    // Writes a pending entry at the end of `out`.
    void WriteEntry(TDirItem& item, QIODevice& out);
    bool SearchNext(TZAArchiveItem& item);
    bool EntryMatches(const TDirItem& entry, const TInternalSearchRec& search) const;
    void SelectByComponentMasks();
    // The loop of extracting, testing and deleting over the selected entries.
    void ProcessSelected(TZAProcessOperation operation);
    static bool IsAesEntry(const TDirItem& item);
    std::unique_ptr<zevb::zip::TZAKeyLookAhead> KeyLookAheadForSelection();
    // Workers that deflate the small files of the pending entries from `first` on ahead of the
    // commit; null on a single processor.
    std::unique_ptr<zevb::zip::TZADeflateAhead> DeflateAheadFrom(int first);
    // Workers that test the selected plain entries ahead of a test run; null when they cannot.
    std::unique_ptr<zevb::zip::TZAInflateAhead> InflateAheadForSelection();
    void ExtractEntryToFile(int index);
    void CommitReplacements(zevb::zip::TZAExtractRun& run);
    // Extracts entry `index` into the stream; false when it was skipped for lack of a password.
    bool ExtractEntry(int index, QIODevice& target);
    bool ExtractEntryOnce(int index, QIODevice& target);
    bool PasswordAccepted(const QString& name, const std::function<bool(const QByteArray&)>& check);
    // Tells the skip handler that entry `name` (target `path`) was left out for the reason.
    void EntrySkipped(const QString& name, const QString& path, const QString& reason);
    // Tells the written handler that the entry of this target is in place.
    void EntryWritten(const QString& target);
    // Where making entry `name`'s folder failed with error because the disk cannot hold one of
    // its names, tells the skip handler so (true); false when that is not why or none listens.
    bool NameTheDiskCannotHold(const QString& name, int error);
    // Tells the skip handler of link entries put off that a later entry of their name replaced.
    void LinksReplaced(const QStringList& names);
    // A link entry whose text stays inside the target folder, put off to the end of the run;
    // reported written under target once it is made.
    void ExtractLinkEntry(int index, const QString& path, const QString& native, const QString& target,
                          const zevb::platform::TRestoreWalk& walk);
    // Code 8 when the local record of entry `index` (its header at `offset` read, the stream
    // after it) disagrees with the directory, or its data overlaps another entry's.
    void CheckLocalRecord(int index, const zevb::zip::TZALocalHeader& h, QIODevice& stream, qint64 offset,
                          bool multiVolume);
    void RaiseProgress(TZAProcessOperation operation, const QString& name);
    void WriteOut(QIODevice& device, const char* data, qint64 count);
    // Keeps the system error an exception carries as LastSystemError.
    void NoteSystemError(const std::exception& e);
    TZAAction Failure(const QString& name, TZAProcessOperation operation, const EZAException& e);
    TZAAction WriteFailure(const TDirItem& item, const EZAException& e, QString& failure);

    QString FFileName;
    QString FBaseDir;
    // ResolvedBaseDir's last answer, asked once per entry, with the two folders it came from.
    struct TResolvedBase {
        QString BaseDir, WorkingDir, Resolved;
        bool Valid = false;
    } FResolvedBase;
    QString FTempDir;
    TZACompressionLevel FCompressionLevel = clFastest;
    int FCompressionMode = 1;
    TZASpanningMode FSpanningMode = smNone;
    TZASpanningOptions FSpanningOptions;
    QString FSFXStub;
    TZAOptions FOptions;
    QStringList FFileMasks;
    QStringList FExclusionMasks;
    QStringList FNoCompressionMasks;
    bool FInMemory = false;
    bool FExtractCorruptedFiles = false;
    bool FUnicodeFilenames = true;

    bool FIsOpen = false;
    bool FCallerStream = false;
    int FFileMode = zevb::zip::fmCreate;
    QString FCurrentVolumeName;
    TZAVolumeNumberInfo FVolumeInfo;
    QString FWorkingDir;
    int FUpdateDepth = 0;
    bool FCommitted = false;
    bool FRebuildDamaged = true;
    bool FCancelled = false;
    bool FSkipEntry = false;
    bool FSkipUnanswered = false; // skipped at its password request: no password was given for it
    int FExtractingEntry = -1;    // see ExtractingEntry
    bool FProgressOn = true;
    // Counters of the running operation.
    int64_t FEntriesDone = 0;
    int64_t FEntriesToDo = 0;
    uint64_t FBytesToDo = 0;
    uint64_t FBytesDone = 0;
    uint64_t FEntryPosition = 0;
    uint64_t FEntrySize = 0;
    TZAProcessOperation FOperation = poAdd;

    TZAArchiveSettings FSettings;
    std::unique_ptr<TZADirManager> FManager;
    QIODevice* FStream = nullptr;
    std::unique_ptr<QIODevice> FOwnedStream;
    QByteArray FSavedComment;
    qint64 FSavedDirOffset = 0;
    QString FLastCloseError;
    int FLastSystemError = 0;
    QString FCommitError; // why the last commit was rolled back
    QStringList FCreatedVolumes; // volumes written since the archive was created
    QString FArchivePath;        // the archive file as a POSIX path, links resolved
    bool FCreating = false;      // a new archive written under its temporary name
    bool FBatchLocked = false;   // the archive's write lock is held
    bool FQuietCommit = false;   // a commit without progress events (a new comment)
    zevb::zip::TZADeflateAhead* FDeflateAhead = nullptr; // the commit's, while it runs
    zevb::zip::TZAFileStamp FStamp;         // the archive file as this component last read or wrote it
    TInternalSearchRec FSearch;
    // Set while IsValidArchiveFile tests: failures count instead of asking.
    int* FProbeFailures = nullptr;
    bool FLastEntryOverlaps = false;
    // The files side of the running extraction.
    zevb::zip::TZAExtractRun* FExtractRun = nullptr;
    // The folder entries of the running extraction, given their modes and times at its end.
    zevb::platform::TFolderStamps* FFolderStamps = nullptr;
    // The link entries of the running extraction, made at its end.
    zevb::platform::TLinkEntries* FLinkEntries = nullptr;
    // Refused passwords the user chose to skip: entries whose data fails under one are skipped
    // without another question.
    QSet<QByteArray> FSkippedPasswords;
    // The AES keys of the coming entries of an extracting or testing run, derived ahead.
    zevb::zip::TZAKeyLookAhead* FKeyAhead = nullptr;
    zevb::zip::TZAInflateAhead* FInflateAhead = nullptr; // a test run's, while it runs
    // The local header offsets of the entries with data, sorted, each with the least end of its
    // data and the greatest such end up to it; made anew for every extracting or testing run.
    struct TZAEntrySpan {
        uint64_t Offset;
        uint64_t LeastEnd;
        uint64_t ReachUpToHere;
    };
    std::vector<TZAEntrySpan> FLayout;
    bool FLayoutValid = false;
};

class TZipArchiver : public TZABaseArchiver {
    Q_OBJECT
public:
    explicit TZipArchiver(QObject* owner = nullptr);
    void SetPassword(const QByteArray& value) override;

protected:
    void UpdateCompressionMethod() override;
};
