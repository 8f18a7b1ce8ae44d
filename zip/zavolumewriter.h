// The volume writer of spanned and split archives: fills each volume up to its size limit and
// the free space of its drive, moves a header (with its name and extra fields) to the next
// volume whole when it does not fit, and lets entry data run on across volumes.
#pragma once
#include "zadirmanager.h"

#include <functional>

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

namespace zevb::zip {
// Free bytes for an unprivileged writer on the drive of a Windows-form path; -1 when unknown.
int64_t FreeDiskSpace(const QString& path);
} // namespace zevb::zip
