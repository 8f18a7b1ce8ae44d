// The streams the 7-Zip library reads and writes through: an archive or source file reader that
// follows numbered volumes and skips a self-extractor stub, and a writer that splits an archive
// into numbered volumes or writes one file.
#pragma once
#include "archivers/zev7ziplibrary.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <functional>

namespace zevb::sevenzip {

// A volume that could not be opened: its number (from 1) and its Windows-form name, which the
// owner may change to where the volume is now.
struct T7zVolumeRecord {
    int Number = 0;
    QString FileName;
};

// What the streams report back to the back end that made them.
class I7zStreamOwner {
public:
    virtual ~I7zStreamOwner() = default;
    // A volume is missing: true when the owner says it is in place now (record.FileName).
    virtual bool VolumeNeeded(T7zVolumeRecord& record, bool notFixedDrive) = 0;
    virtual void SetLastOSError(int winError) = 0;
    // An archive file (a volume) could not be opened: the system's errno (ELOOP for a link at its name).
    virtual void SetArchiveOpenError(int systemError) = 0;
};

// The name of volume n of a set: the base (the archive name without its numeric extension, or
// the full name of a self-extracting archive) + "." + n with at least three digits.
QString VolumeName(const QString& base, int number);
// A name whose extension is all digits (".001") names a volume set; base gets the name without it.
bool IsVolumeSetName(const QString& name, QString* base = nullptr);

class T7zStreamReader final : public IInStream, public IStreamGetSize {
    ZEV7Z_REFCOUNTED(T7zStreamReader)
public:
    // A plain file (a source file to add) open as fd, which the reader takes over (a failed open,
    // -1, gives the error errno holds).
    static T7zStreamReader* OpenFile(int fd, const QString& posixPath, int* winError);
    // An archive (Windows-form name): from startOffset on (a self-extractor's stub is skipped);
    // a volume set when the name ends in a number, or when a self-extracting archive has a
    // second volume beside it.
    static T7zStreamReader* OpenArchive(const QString& archiveName, uint64_t startOffset, bool selfExtracting,
                                        I7zStreamOwner* owner, int* winError);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
    HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

private:
    T7zStreamReader() = default;
    ~T7zStreamReader();
    struct Volume {
        QString Name; // Windows form
        int Fd = -1;
        uint64_t Size = 0;
    };
    uint64_t KnownSize() const;
    bool OpenVolume(Volume& v, int* winError);
    enum class NextVolume { None, Added, Missing };
    NextVolume AddNextVolume();
    void Failed(int winError);

    QList<Volume> FVolumes;
    QString FBase;
    bool FVolumeSet = false;
    uint64_t FStart = 0;
    uint64_t FPosition = 0;
    I7zStreamOwner* FOwner = nullptr;
};

class T7zStreamWriter final : public IOutStream {
    ZEV7Z_REFCOUNTED(T7zStreamWriter)
public:
    // Writes an archive (Windows-form name): volumes name.001, .002, ... of volumeSize bytes
    // when volumeSize > 0, else the plain name. With appendTo set, the first volume is that
    // existing file (a self-extractor stub), continued at its end; later volumes then take the
    // archive name + "." + n. Files get attributes and the modification time when finished.
    static T7zStreamWriter* CreateArchive(const QString& archiveName, uint32_t volumeSize, const QString& appendTo,
                                          uint32_t attributes, int64_t modifiedMSecs, I7zStreamOwner* owner,
                                          int* winError);
    // Writes one file through an open descriptor (which the writer closes). It is not flushed at
    // Finish: the caller flushes its file systems once for a whole run.
    static T7zStreamWriter* FromDescriptor(int fd, uint32_t attributes, int64_t modifiedMSecs, I7zStreamOwner* owner);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
    HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t newSize) override;

    // Sets the attributes and times, flushes every archive file to disk and closes it. False (with the
    // owner's LastOSError set) when a write or the flush failed.
    bool Finish();
    // Closes without flushing (the output is to be thrown away).
    void Abandon();
    // Volumes written so far (1 for a single file).
    int VolumeCount() const { return int(FFiles.size()); }
    QStringList FileNames() const;

private:
    T7zStreamWriter() = default;
    ~T7zStreamWriter();
    bool EnsureVolume(int index);
    void Failed(int winError);

    struct File {
        QString Name; // Windows form; empty for a descriptor
        int Fd = -1;
    };
    QList<File> FFiles;
    QString FArchiveName;
    uint32_t FVolumeSize = 0;
    uint32_t FAttributes = 0;
    int64_t FModified = 0;
    uint64_t FPosition = 0;
    uint64_t FEnd = 0;
    bool FFailed = false;
    bool FFlush = true;
    int FLastError = 0;
    I7zStreamOwner* FOwner = nullptr;
};

} // namespace zevb::sevenzip
