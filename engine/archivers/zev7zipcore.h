// The 7-Zip back end: writes, lists, tests and extracts 7z archives (split into numbered volumes
// when asked, self-extracting ones read) through the 7-Zip library.
//
// The back end runs in its owner's thread and the library calls back in that thread (its
// multi-threaded coders report progress through it); only Abort may be called from another
// thread.
#pragma once
#include "archivers/zev7zipstreams.h"
#include "archivers/zevcompressor.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class QThread;
class TZEVCustom7ZIP;

// Raised by every operation when the library could not be loaded; the text says why.
class E7zLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using T7zFileEvent = std::function<void(TZEVCustom7ZIP* sender, const QString& fileName, int64_t size)>;

namespace zevb::sevenzip {
class T7zArchiveUpdateCallback;
class T7zArchiveExtractCallback;
class T7zArchiveOpenCallback;
class T7zProgress;
struct T7zUpdateItem;
} // namespace zevb::sevenzip

class TZEVCustom7ZIP : public TZEVCompressor, protected zevb::sevenzip::I7zStreamOwner {
public:
    // libraryPath: the 7-Zip library (POSIX path); empty takes the setting.
    explicit TZEVCustom7ZIP(const QString& libraryPath = QString());
    ~TZEVCustom7ZIP() override;

    // The error texts by code (0-11); "" outside.
    static QString ErrorText(int code);

    // Fields.
    int32_t LastErrorCode = 0;
    QStringList FileList;   // full paths to add, or entry paths to extract (empty = all)
    QString OutputFolder;   // Windows form; "\" is appended when missing
    QString BaseFolder;     // removed (an exact prefix followed by "\") from added paths
    uint8_t AddFlags = 0;     // bit 1: store names without folders
    // bit 0: extract without folders; bit 1: overwrite without asking; bit 2: an entry's first
    // step like "D:" is a folder or file of that name, not a drive; bit 3: a link entry comes
    // out as a file holding its text (for viewing, as a ZIP entry's data does); bit 4: folders
    // that were there keep their times, even with bit 1
    uint8_t ExtractFlags = 0;
    // Extraction puts a file or link entry only where nothing holds its name when it is put
    // there (links are made at the end): what does stays, skipped as kExistsNotReplaced (a
    // restore that never replaces).
    bool KeepExisting = false;
    bool IsSFX = false;
    int64_t SFXOffset = 0;
    bool MakeSFX = false;
    QString SFXModule;      // absolute Windows-form path of the self-extractor stub
    uint8_t Method = 0;     // 0 LZMA, 1 PPMd
    int32_t CompressionLevel = 5;
    uint8_t DictionarySize = 0;
    bool PPMdOrder = false;
    bool PPMdMemory = false;
    std::atomic<bool> StopRequested{false};
    uint32_t VolumeSize = 0;
    QString Password;
    bool HeaderEncryption = false;
    bool Solid = false;
    std::atomic<int32_t> LastOSError{0}; // Windows error of the last failed file access (112 disk full)
    // The errno of the archive file (volume) that could not be opened since the archive was last
    // opened (ELOOP: a link at its name); 0 when none.
    std::atomic<int32_t> ArchiveOpenError{0};
    QThread* DialogThread = nullptr;
    bool Interactive = true;
    bool PasswordRequested = false;
    bool HeaderPasswordRequested = false;
    // The volume (Windows form) found missing since the archive was last opened; empty when none.
    QString MissingVolume;

    // Events (the back end is the sender).
    std::function<void(TZEVCustom7ZIP* sender, const QString& fileName, int64_t fileDone, int64_t totalDone)> OnProgress;
    std::function<void(TZEVCustom7ZIP* sender, int64_t total)> OnTotalSize;
    std::function<void(TZEVCustom7ZIP* sender, int code, const QString& fileName, const QString& message)> OnError;
    T7zFileEvent OnExtractFileBegin;
    T7zFileEvent OnFileCreateError;
    // An entry left out of an extraction for its kind (a link that would lead outside the output
    // folder, a device, pipe or socket): its stored path and the reason.
    std::function<void(TZEVCustom7ZIP* sender, const QString& entryPath, const QString& reason)> OnEntrySkipped;
    // An entry the extraction put in place (a file renamed over its target, a folder made or
    // found, a link made): its target as the name handler left it.
    std::function<void(TZEVCustom7ZIP* sender, const QString& target)> OnEntryWritten;
    T7zFileEvent OnFileStart;
    T7zFileEvent OnFileBegin;
    std::function<void(TZEVCustom7ZIP* sender, QString& name)> OnStoreName;
    // Given each entry's target: the output folder and the entry's stored path as the listing
    // names it (without folders: the checked file name there); it may change it, empty skips it.
    std::function<void(TZEVCustom7ZIP* sender, QString& name)> OnExtractName;
    // While OnExtractName is asked about an entry: what the archive records of it, its size and
    // its modification time (ms since the epoch; -1 where it records none).
    struct TExtractingEntry {
        uint64_t Size = 0;
        int64_t ModifiedMs = -1;
    } ExtractingEntry;
    // Where each extracted file's folder is walked from (see platform::OpenFolderBelow).
    zevb::platform::TRestoreWalkEvent OnTargetWalk;
    std::function<void(TZEVCustom7ZIP* sender, const QString& fileName, bool& confirm)> OnConfirmOverwrite;
    T7zFileEvent OnFileOpenError;
    std::function<void(TZEVCustom7ZIP* sender, int percent)> OnListProgress;
    T7zFileEvent OnTestFileBegin;
    std::function<void(TZEVCustom7ZIP* sender, QString& fileName, bool& cancel)> OnLockedFile;
    // The files Compress reads, as the owner listed them by their names in FileList (see
    // platform::OpenBackupFile); without it each is looked at when it is read.
    zevb::platform::TBackupSourceLookup SourceLookup;
    std::function<void(TZEVCustom7ZIP* sender, zevb::sevenzip::T7zVolumeRecord& volume, bool notFixedDrive,
                       bool& cancel)>
        OnVolumeNeeded;

    // Operations.
    void Abort() { StopRequested = true; }
    void ClearAbort() { StopRequested = false; }
    void SetVolumeSize(uint32_t size);
    void SetExtractWithPaths(bool flag);
    // 0 done, -1 nothing to add, else the library's answer.
    int Compress();
    // Writes the archive again (ArchiveName, in VolumeSize volumes) with the data of its entry
    // storedName read from file (full path), every other entry copied as stored (nothing
    // recompressed); the archive replaced only once the new one is whole. 0 done, -1 when the
    // archive could not be opened or holds no such entry, else the library's answer.
    int ReplaceEntry(const QString& storedName, const QString& file);
    int ListFiles(const QString& mask, TZEVArchiveFiles* files) override;
    bool IsSFXArchive(const QString& fileName);
    bool IsArchiveReadable();

    // The library's load failure; empty when loaded.
    QString LibraryError() const;
    // Why the archive could not be read, where the back end knows it (a missing volume); else
    // empty.
    QString ReadFailure() const;

protected:
    // 0 done, -1 could not open or a bad index, else the library's answer.
    int ExtractOrTest(bool testMode);

    bool VolumeNeeded(zevb::sevenzip::T7zVolumeRecord& record, bool notFixedDrive) override;
    void SetLastOSError(int winError) override;
    void SetArchiveOpenError(int systemError) override;

private:
    friend class zevb::sevenzip::T7zArchiveUpdateCallback;
    friend class zevb::sevenzip::T7zArchiveExtractCallback;
    friend class zevb::sevenzip::T7zArchiveOpenCallback;
    friend class zevb::sevenzip::T7zProgress;

    void RequireLibrary() const;
    // The settings of the archive written (level, solid, method, header encryption) given to the
    // library's writer.
    zevb::sevenzip::HRESULT ApplyWriteProperties(zevb::sevenzip::IOutArchive* outArchive);
    // The items written through outArchive to out, with those settings.
    zevb::sevenzip::HRESULT UpdateArchive(zevb::sevenzip::IOutArchive* outArchive, zevb::sevenzip::IOutStream* out,
                                          const QList<zevb::sevenzip::T7zUpdateItem>& items);
    void RaiseError(int code, const QString& fileName);
    // The archive opened for reading (with the SFX check for ".EXE" names); nullptr after
    // raising the error.
    zevb::sevenzip::IInArchive* OpenForReading(const QString& archiveName, bool reportErrors);
    // Bounds the threads and memory of the archive's decoder (before it is opened).
    void LimitReading(zevb::sevenzip::IInArchive* archive) const;
    // The password the owner or the prompt gives; false when none was given.
    bool AskPassword(const QString& fileName, bool header, QString& password);
    // Whether a password request could reach someone.
    bool CanAskPassword() const;

    std::unique_ptr<zevb::sevenzip::T7zLibrary> FLibrary;
    QString FDialogPassword;
    bool FDialogHeader = false;
};
