/*
 * Spreads one stream of bytes over numbered volumes and reads such a run back as one device. The
 * writer asks its callbacks for the volume limit, the free space and the next volume, and moves on
 * when the current one is full. The reader opens volumes in order as positions are asked for and
 * records each as a segment of the joined stream. FreeDiskSpace returns -1 for an unknown amount,
 * which is also how the writer reads a negative free space.
 */
#include "zavolumewriter.h"

#include "platform/paths.h"

#include <cerrno>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <limits>
#include <utility>
#include <sys/statvfs.h>

TZASpanWriter::TZASpanWriter(QIODevice* volume, int number, LimitFn limit, FreeSpaceFn freeSpace, NextVolumeFn next)
    : FVolume(volume), FNumber(number), FLimit(std::move(limit)), FFreeSpace(std::move(freeSpace)), FNext(std::move(next))
{
}

qint64 TZASpanWriter::VolumePosition() const
{
    return FVolume ? FVolume->pos() : 0;
}

int64_t TZASpanWriter::SpaceLeft() const
{
    int64_t space = FFreeSpace ? FFreeSpace() : -1;
    if (space < 0)
        space = INT64_MAX;
    const int64_t limit = FLimit ? FLimit(FNumber) : -1;
    // A limit of 0 or less means none. With a limit of 1000, position 900 and 5000 bytes free, 100
    // are left; a position past the limit gives 0. The volume must be set here.
    if (limit > 0)
        space = std::min<int64_t>(space, std::max<int64_t>(0, limit - FVolume->pos()));
    return space;
}

bool TZASpanWriter::NextVolume()
{
    QIODevice* next = FNext ? FNext(FNumber + 1) : nullptr;
    if (!next)
        return false;
    // The previous volume is only let go, not closed. Volume and number change together and only
    // on success, since FLimit is asked by number.
    FVolume = next;
    ++FNumber;
    return true;
}

bool TZASpanWriter::Write(const QByteArray& bytes, bool keepWhole)
{
    if (!FVolume)
        return false;
    qsizetype done = 0;
    bool freshVolume = false;
    while (done < bytes.size()) {
        const int64_t free = FFreeSpace ? FFreeSpace() : -1;
        if (free == 0) {
            errno = ENOSPC; // no free space at all: the write ends short
            return false;
        }
        const int64_t space = SpaceLeft();
        const qsizetype rest = bytes.size() - done;
        // A block to keep whole moves on instead of being split. With a limit of 1000 and position
        // 990, a 30-byte header goes entirely to the next volume; without keepWhole, 10 bytes
        // would stay here.
        if (keepWhole && space < rest) {
            // A header that does not fit even an empty volume can never be written.
            const int64_t nextLimit = FLimit ? FLimit(FNumber + 1) : -1;
            if (freshVolume || FVolume->pos() == 0 || (nextLimit > 0 && nextLimit < rest) || !NextVolume())
                return false;
            freshVolume = true;
            continue;
        }
        const qsizetype n = qsizetype(std::min<int64_t>(space, rest));
        if (n > 0) {
            if (FVolume->write(bytes.constData() + done, n) != n)
                return false;
            done += n;
            freshVolume = false;
        }
        if (done < bytes.size()) {
            if (!NextVolume())
                return false;
            freshVolume = true;
            // Two volumes in a row without room end the write; otherwise the loop could ask for
            // new volumes forever.
            if (n == 0 && SpaceLeft() == 0)
                return false;
        }
    }
    return true;
}

TZASpanReader::TZASpanReader(int volume, qint64 offset, OpenFn open)
    : FVolume(volume), FOffset(offset), FOpen(std::move(open))
{
}

qint64 TZASpanReader::size() const
{
    // Unknown until the last volume was reached.
    if (FEnd && !FSegments.empty())
        return FSegments.back().Logical + FSegments.back().Length;
    // A huge size keeps callers from taking the volumes found so far for the end of the data.
    return std::numeric_limits<qint64>::max() / 2;
}

int TZASpanReader::Locate(qint64 position)
{
    for (;;) {
        for (size_t i = 0; i < FSegments.size(); ++i) {
            const Segment& s = FSegments[i];
            if (position >= s.Logical && position < s.Logical + s.Length)
                return int(i);
        }
        if (FEnd)
            return -1;
        const int number = FVolume + int(FSegments.size());
        QIODevice* volume = FOpen(number);
        if (!volume) {
            // The first volume that cannot be opened marks the end for good, and from then on
            // size() is exact.
            FEnd = true;
            return -1;
        }
        // Only the first volume starts at FOffset. With offset 100 in a 1000-byte volume, it
        // covers positions 0 to 899, and position 950 is byte 50 of the next.
        const qint64 begin = FSegments.empty() ? FOffset : 0;
        const qint64 logical = FSegments.empty() ? 0 : FSegments.back().Logical + FSegments.back().Length;
        FSegments.push_back({number, logical, begin, std::max<qint64>(0, volume->size() - begin)});
    }
}

bool TZASpanReader::seek(qint64 position)
{
    return position >= 0 && QIODevice::seek(position);
}

void TZASpanReader::RethrowError()
{
    // The exchange clears the stored error, so it is thrown once. Callers need this after a short
    // read, as readData reports only a count.
    if (FError)
        std::rethrow_exception(std::exchange(FError, nullptr));
}

qint64 TZASpanReader::readData(char* data, qint64 maxSize)
{
    qint64 done = 0;
    try {
        while (done < maxSize) {
            const qint64 position = pos() + done;
            const int index = Locate(position);
            if (index < 0)
                break;
            const Segment s = FSegments[size_t(index)];
            QIODevice* volume = FOpen(s.Volume);
            // Seeking on every round means nothing depends on where the device was left.
            if (!volume || !volume->seek(s.Begin + position - s.Logical))
                return done > 0 ? done : -1;
            const qint64 n = std::min(maxSize - done, s.Logical + s.Length - position);
            const qint64 got = volume->read(data + done, n);
            if (got <= 0)
                return done > 0 ? done : -1;
            done += got;
        }
    } catch (...) {
        // Exceptions do not cross the stream's own frames.
        FError = std::current_exception();
        return done > 0 ? done : -1;
    }
    return done;
}

namespace zevb::zip {

int64_t FreeDiskSpace(const QString& path)
{
    QString native = platform::NativePath(path);
    if (native.isEmpty())
        return -1;
    QFileInfo info(native);
    // The target may not exist yet, so the nearest existing parent is measured. The root is its
    // own parent, which ends the climb.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return -1;
        info.setFile(parent);
    }
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

} // namespace zevb::zip
