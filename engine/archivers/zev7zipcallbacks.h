// The callback objects the 7-Zip library calls during one update, extraction or open.
#pragma once
#include "archivers/zev7zipstreams.h"
#include "platform/restoreentries.h"
#include "zip/zaextractrun.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

class TZEVCustom7ZIP;

namespace zevb::sevenzip {

// One file to add: where it is (Windows form) and the name it is stored under ("\" separators).
struct T7zUpdateItem {
    QString Path;
    QString StoredName;
    bool IsDir = false;
    uint64_t Size = 0;
    uint32_t Attributes = 0;
    uint64_t MTime = 0; // FILETIME
    int32_t IndexInArchive = -1; // the entry of the archive updated that the item keeps (its name and times)
    bool NewData = true;         // its data read from Path, else copied as stored
};

// Progress of one operation: the file in work, its bytes done, and the cancel answer.
class T7zProgress {
public:
    explicit T7zProgress(TZEVCustom7ZIP* owner) : FOwner(owner) {}
    void StartFile(const QString& name, uint64_t size);
    // E_ABORT (after the cancel error) when a stop was asked.
    HRESULT Completed(const uint64_t* total, bool begin7zEvent);
    HRESULT CheckStop(const QString& name);
    QString CurrentName() const;

private:
    TZEVCustom7ZIP* FOwner;
    mutable QMutex FLock;
    QString FName;
    uint64_t FSize = 0;
    uint64_t FFileDone = 0;
    uint64_t FLastTotal = 0;
    bool FBegun = false;
    bool FCancelReported = false;
};

class T7zArchiveUpdateCallback final : public IArchiveUpdateCallback, public ICryptoGetTextPassword2 {
    ZEV7Z_REFCOUNTED(T7zArchiveUpdateCallback)
public:
    T7zArchiveUpdateCallback(TZEVCustom7ZIP* owner, const T7zLibrary* library, QList<T7zUpdateItem> items);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* completeValue) override;
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) override;
    HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** inStream) override;
    HRESULT SetOperationResult(int32_t operationResult) override;
    HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) override;

private:
    ~T7zArchiveUpdateCallback() = default;
    TZEVCustom7ZIP* FOwner;
    const T7zLibrary* FLibrary;
    QList<T7zUpdateItem> FItems;
    T7zProgress FProgress;
};

class T7zArchiveExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword {
    ZEV7Z_REFCOUNTED(T7zArchiveExtractCallback)
public:
    T7zArchiveExtractCallback(TZEVCustom7ZIP* owner, const T7zLibrary* library, IInArchive* archive,
                              bool allEntries);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* completeValue) override;
    HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override;
    HRESULT PrepareOperation(int32_t askExtractMode) override;
    HRESULT SetOperationResult(int32_t opRes) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

    // The entries' stored paths by index, as EntryPath gives them, when the caller has read them
    // already; entries beyond the list are read from the archive.
    void SetEntryNames(QList<QString> names) { FNames = std::move(names); }
    // Before an extraction to files: notes which of the entries it extracts (count of them at
    // indices, every entry when indices is null) are links, so that nothing is written through one.
    void NoteLinkEntries(const uint32_t* indices, uint32_t count);

    // After the library's call: the replaced files are put in place and everything written is
    // flushed to disk; an entry still open is thrown away. False when the flush failed.
    bool Finish();

private:
    ~T7zArchiveExtractCallback();
    void DropCurrent();
    void CreateError(const QString& name, uint64_t size);
    void Written(const QString& target);
    // Where making the folder of the entry entryPath failed with error because the disk cannot
    // hold one of its names, tells the skip handler so (true); false when that is not why.
    bool NameTheDiskCannotHold(const QString& entryPath, int error);
    // Tells the skip handler of link entries put off that a later entry of their name replaced.
    void LinksReplaced(const QStringList& names);
    // Puts the waiting replaced files in place: each that fails is an error, each placed written.
    void CommitReplacements();
    void MakeLink();

    TZEVCustom7ZIP* FOwner;
    const T7zLibrary* FLibrary;
    IInArchive* FArchive;
    bool FAllEntries;
    T7zProgress FProgress;
    zip::TZAExtractRun FRun;
    QList<QString> FNames;
    // The entry in work.
    uint32_t FCurrentIndex = 0;
    QString FEntryPath;
    QString FWritten; // its target, as the name handler left it, told once it is in place
    T7zPtr<T7zStreamWriter> FWriter;
    QByteArray FTemp;   // in FFolderFd
    QByteArray FTarget; // the target's name in FFolderFd
    int FFolderFd = -1; // the run's open folder of the entry
    bool FReplaces = false;
    // A link entry: its text is written to the temporary, checked, and the link made at the end.
    bool FLinkEntry = false;
    platform::TRestoreWalk FLinkWalk; // how its folder is reached
    QString FLinkFolder;
    platform::TLinkEntries FLinks;
    // The folder entries, given their modes and times after their files.
    platform::TFolderStamps FFolders;
    // Passwords whose data failed: one given again is kept (the data is damaged), never asked
    // about again; after a Skip answer nothing more is asked in the run.
    QSet<QString> FRefused;
    bool FSkipped = false;
};

class T7zArchiveOpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword {
    ZEV7Z_REFCOUNTED(T7zArchiveOpenCallback)
public:
    T7zArchiveOpenCallback(TZEVCustom7ZIP* owner, const T7zLibrary* library, const QString& archiveName);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

private:
    ~T7zArchiveOpenCallback() = default;
    TZEVCustom7ZIP* FOwner;
    const T7zLibrary* FLibrary;
    QString FArchiveName;
};

// Property readers over the library's output variants.
QString PropString(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id);
// An entry's stored path, "\" separated; a nameless entry (a stream, or a one-file archive of
// older versions whose file was named like a drive) takes NamelessEntryName of the archive.
QString EntryPath(const T7zLibrary& lib, IInArchive* archive, uint32_t index, const QString& archiveName);
uint64_t PropNumber(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id, bool* defined = nullptr);
bool PropBool(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id);
// FILETIME as milliseconds since 1970 (UTC); false when the entry has none.
bool PropTime(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id, int64_t& msecs);

} // namespace zevb::sevenzip
