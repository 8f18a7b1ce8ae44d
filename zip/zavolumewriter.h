// The volume writer of spanned and split archives: fills each volume up to its size limit and
// the free space of its drive, moves a header (with its name and extra fields) to the next
// volume whole when it does not fit, and lets entry data run on across volumes.
#pragma once
#include "zadirmanager.h"

#include <QIODevice>
#include <exception>
#include <functional>
#include <vector>

class TZASpanWriter : public TZAVolumeWriter {
public:
    // The size limit of volume n (-1: none).
    using LimitFn = std::function<int64_t(int number)>;
    // Free bytes on the drive of the open volume (-1: unknown).
    using FreeSpaceFn = std::function<int64_t()>;
    // Flushes and closes volume n - 1 and opens volume n for writing; nullptr when there is no
    // further volume (cancelled).
    using NextVolumeFn = std::function<QIODevice*(int number)>;

    TZASpanWriter(QIODevice* volume, int number, LimitFn limit, FreeSpaceFn freeSpace, NextVolumeFn next);

    // False when the bytes could not all be written (no space and no further volume); what fit
    // has been written.
    bool Write(const QByteArray& bytes, bool keepWhole) override;
    int CurrentVolume() const override { return FNumber; }
    qint64 VolumePosition() const override;
    QIODevice* Volume() const { return FVolume; }

private:
    int64_t SpaceLeft() const;
    bool NextVolume();

    QIODevice* FVolume;
    int FNumber;
    LimitFn FLimit;
    FreeSpaceFn FFreeSpace;
    NextVolumeFn FNext;
};

// Reads bytes that start at an offset of one volume and run on at the start of the following
// volumes (entry data of spanned and split archives). Position 0 is the start offset; the
// volumes are opened through the archiver's volume requests as reading reaches them.
class TZASpanReader : public QIODevice {
public:
    // The stream of volume n; raises when the request is cancelled, nullptr when there is none.
    using OpenFn = std::function<QIODevice*(int number)>;

    TZASpanReader(int volume, qint64 offset, OpenFn open);
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;
    // Raises what a volume request raised during the last reads (a cancel: code 45); the read
    // itself only came back short.
    void RethrowError();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Segment {
        int Volume;
        qint64 Logical; // position of its first byte
        qint64 Begin;   // offset in the volume
        qint64 Length;
    };
    // The segment that holds the position (opening volumes as needed); -1 past the last volume.
    int Locate(qint64 position);

    int FVolume;
    qint64 FOffset;
    OpenFn FOpen;
    std::vector<Segment> FSegments;
    bool FEnd = false; // no further volume
    std::exception_ptr FError;
};

namespace zevb::zip {
// Free bytes for an unprivileged writer on the drive of a Windows-form path; -1 when unknown.
int64_t FreeDiskSpace(const QString& path);
} // namespace zevb::zip
