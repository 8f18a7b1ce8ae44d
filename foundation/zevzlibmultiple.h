// A container of one or more files, each a zlib stream behind a small header:
//   path length (1 byte), path (8-bit, no trailing "\"), name length (1 byte), name (8-bit),
//   size (4 bytes LE, low 32 bits), packed size (4 bytes LE), packed size bytes of zlib data.
// No signature, count or directory. The archive catalog travels in such a container.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <zlib.h>

class QIODevice;

class TZEVZlibMultiple {
public:
    virtual ~TZEVZlibMultiple() = default;

    bool StorePaths = true;
    // Read source files even while others write them.
    bool IgnoreExclusive = false;
    int CompressionLevel = Z_DEFAULT_COMPRESSION;
    bool ForceDirectoriesFlag = true;

    std::function<void(const QString& file)> OnCompressingFile;
    std::function<void(const QString& file, int64_t size)> OnCompressedFile;
    // Set skip to leave a file out.
    std::function<void(const QString& file, bool& skip)> OnDecompressingFile;
    std::function<void(const QString& file, int64_t size)> OnDecompressedFile;
    std::function<void(int64_t done, int64_t total)> OnProgress;
    std::function<void()> OnCompletedAction;

    // One entry per file, in list order; with StorePaths each entry keeps its folder relative
    // to baseFolder. Paths are the suite's form. Empty on failure, with LastError set; a file
    // of 4 GiB or more fails (the size field has 32 bits).
    QByteArray CompressToMemory(const QStringList& files, const QString& baseFolder = {});
    bool CompressToFile(const QStringList& files, const QString& container, const QString& baseFolder = {});

    // Every entry into the folder. Each file is inflated under a temporary name and renamed
    // when complete; a damaged entry leaves nothing of itself. Inflating stops at the entry's
    // declared size: data that goes on past it is refused, never written. Names that would
    // leave the folder are refused, and so is a link or file where a stored folder should be;
    // with plainNamesOnly an entry that stores any path is refused too.
    bool DecompressStream(QIODevice& source, const QString& folder, bool usePaths, bool overwrite,
                          bool plainNamesOnly = false);
    bool DecompressFile(const QString& container, const QString& folder, bool usePaths, bool overwrite,
                        bool plainNamesOnly = false);

    QString LastError() const { return FLastError; }

protected:
    virtual void DoProgress(int64_t done, int64_t total);

private:
    bool Fail(const QString& text);
    QString FLastError;
};

bool PackFileToContainer(const QString& fileName, const QString& containerName);
bool UnpackContainer(const QString& containerName, const QString& targetFolder);
