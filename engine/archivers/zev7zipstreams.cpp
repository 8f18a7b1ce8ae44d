/*
 * Presents one file, or a row of numbered volumes, to the 7-Zip library as a single seekable
 * stream, with one class for reading and one for writing. Each keeps a logical position that Seek
 * merely changes; Read and Write turn it into a volume index and an offset within that volume on
 * every pass of their loops. The reader opens later volumes when a read reaches them and turns to
 * its owner for a missing one, while the writer creates volumes as its position grows. A writer's
 * output is completed by Finish; destroying it without that only closes the descriptors.
 */
#include "archivers/zev7zipstreams.h"

#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/filemodes.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "zip/zapaths.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::sevenzip {

namespace {
int OpenRead(const QString& posixPath)
{
    return platform::OpenNamedInHeld(posixPath, O_RDONLY);
}

// A stream's seek: the new position from the origin (start, current position or end).
HRESULT SeekTo(uint64_t& position, uint64_t end, int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    int64_t base = 0;
    if (origin == kSeekCur)
        base = int64_t(position);
    else if (origin == kSeekEnd)
        base = int64_t(end);
    else if (origin != kSeekSet)
        return STG_E_INVALIDFUNCTION;
    // Tested before position is touched, so a refused seek leaves the stream where it was. There
    // is no upper limit: with end 1000, an offset of -32 from the end gives 968 and +50 gives
    // 1050.
    if (base + offset < 0)
        return HRESULT(0x80070083u); // a seek before the start
    position = uint64_t(base + offset);
    if (newPosition)
        *newPosition = position;
    return S_OK;
}

// On failure errno is still that of fstat, and callers turn it into their own error code.
bool SizeOf(int fd, uint64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    size = uint64_t(st.st_size);
    return true;
}
} // namespace

// Three digits are a minimum, not a limit: number 2 gives ".002" and 1000 gives ".1000".
QString VolumeName(const QString& base, int number)
{
    return base + QLatin1Char('.') + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

bool IsVolumeSetName(const QString& name, QString* base)
{
    // The dot must belong to the last path component: "set.001\data" has its last dot before the
    // separator and is no volume name. A name ending in a dot is refused too, so the loop below
    // has at least one character to check.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int sep = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
    if (dot < 0 || dot < sep || dot == name.size() - 1)
        return false;
    // isDigit also accepts the digits of other scripts, which the comparison with '9' shuts out.
    for (int i = dot + 1; i < name.size(); ++i)
        if (!name[i].isDigit() || name[i].unicode() > '9')
            return false;
    if (base)
        *base = name.left(dot);
    return true;
}

// ---- reader

T7zStreamReader* T7zStreamReader::OpenFile(int fd, const QString& posixPath, int* winError)
{
    uint64_t size = 0;
    if (fd < 0 || !SizeOf(fd, size)) {
        // The error is read before close, which could change errno. The descriptor is closed here
        // because the reader owns it even when opening fails.
        if (winError)
            *winError = platform::LastWinError();
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    auto* r = new T7zStreamReader;
    r->FVolumes.append({posixPath, fd, size});
    return r;
}

T7zStreamReader* T7zStreamReader::OpenArchive(const QString& archiveName, uint64_t startOffset, bool selfExtracting,
                                              I7zStreamOwner* owner, int* winError)
{
    // The new reader has a reference count of 0 and the caller takes the first reference, so the
    // failure path can delete it directly.
    auto* r = new T7zStreamReader;
    r->FOwner = owner;
    r->FStart = startOffset;
    Volume first{archiveName, -1, 0};
    if (!r->OpenVolume(first, winError)) {
        delete r;
        return nullptr;
    }
    r->FVolumes.append(first);
    // A self-extractor's whole name is the base, so "setup.exe" is followed by "setup.exe.002",
    // and only the presence of that file makes it a set. Otherwise the numeric extension decides,
    // and "data.001" has the base "data".
    if (selfExtracting) {
        r->FBase = archiveName;
        r->FVolumeSet = QFile::exists(platform::NativePath(VolumeName(archiveName, 2)));
    } else {
        r->FVolumeSet = IsVolumeSetName(archiveName, &r->FBase);
    }
    // The numbered names that exist now give the total size; a missing one is asked for when
    // a read reaches it.
    if (r->FVolumeSet) {
        // Takes the size without opening the file, so volumes found here keep Fd at -1 until a
        // read needs them.
        auto present = [&](const QString& name, uint64_t& size) {
            struct stat st {};
            if (::stat(QFile::encodeName(platform::NativePath(name)).constData(), &st) != 0 || !S_ISREG(st.st_mode))
                return false;
            size = uint64_t(st.st_size);
            return true;
        };
        // At the top of each pass the list holds n - 1 volumes, so AddNextVolume works on the same
        // number n. With .001, .002 and .004 present, pass 3 asks for .003 and pass 4 finds .004.
        for (int n = 2;; ++n) {
            Volume v{VolumeName(r->FBase, n), -1, 0};
            if (present(v.Name, v.Size)) {
                r->FVolumes.append(v);
                continue;
            }
            // A gap before a later volume: the missing one is asked for now, since the total
            // size depends on it.
            uint64_t ignored = 0;
            if (!present(VolumeName(r->FBase, n + 1), ignored))
                break;
            // A volume that is not supplied ends the count but not the opening: the reader starts
            // with the volumes it has.
            if (r->AddNextVolume() != NextVolume::Added)
                break;
        }
    }
    return r;
}

T7zStreamReader::~T7zStreamReader()
{
    for (const Volume& v : std::as_const(FVolumes))
        if (v.Fd >= 0)
            ::close(v.Fd);
}

bool T7zStreamReader::OpenVolume(Volume& v, int* winError)
{
    v.Fd = OpenRead(platform::NativePath(v.Name));
    if (v.Fd >= 0 && SizeOf(v.Fd, v.Size))
        return true;
    // Both forms of the error are taken before close can overwrite errno: the owner gets the raw
    // errno, the caller the converted code.
    const int systemError = errno;
    const int error = platform::LastWinError();
    if (v.Fd >= 0)
        ::close(v.Fd);
    v.Fd = -1;
    if (FOwner)
        FOwner->SetArchiveOpenError(systemError);
    if (winError)
        *winError = error;
    return false;
}

HRESULT T7zStreamReader::QueryInterface(const GUID& iid, void** object)
{
    // Both base interfaces derive from IUnknown, so the cast picks one of them, and a query for
    // IUnknown gives the same pointer each time.
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream)
        *object = static_cast<IInStream*>(this);
    else if (iid == IID_IStreamGetSize)
        *object = static_cast<IStreamGetSize*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Sizes of 1000 and 400 with a start offset of 200 give 1200. The min stops the unsigned
// subtraction from wrapping when the offset is larger than the total.
uint64_t T7zStreamReader::KnownSize() const
{
    uint64_t total = 0;
    for (const Volume& v : FVolumes)
        total += v.Size;
    return total - std::min(total, FStart);
}

void T7zStreamReader::Failed(int winError)
{
    if (FOwner)
        FOwner->SetLastOSError(winError);
}

// The read passed the last known volume: the next one is needed when the last is as large as
// the first (a full volume); a shorter last volume ends the set.
T7zStreamReader::NextVolume T7zStreamReader::AddNextVolume()
{
    // A first volume on its own equals itself in size and so counts as full: reading past its end
    // asks for the second.
    if (!FVolumeSet || FVolumes.last().Size != FVolumes.first().Size)
        return NextVolume::None;
    // Kept outside the loop so that a name changed by the owner is the one tried next, and the one
    // stored once it opens. An owner that keeps agreeing is asked 20 times, with 21 attempts to
    // open.
    T7zVolumeRecord record{int(FVolumes.size()) + 1, VolumeName(FBase, int(FVolumes.size()) + 1)};
    for (int attempt = 0;; ++attempt) {
        Volume v{record.FileName, -1, 0};
        int error = 0;
        if (OpenVolume(v, &error)) {
            FVolumes.append(v);
            return NextVolume::Added;
        }
        Failed(error);
        // Asked until the owner cancels; an owner that never cancels is not asked forever.
        if (!FOwner || attempt >= 20 || !FOwner->VolumeNeeded(record, zip::IsRemovable(record.FileName)))
            return NextVolume::Missing;
    }
}

HRESULT T7zStreamReader::Read(void* data, uint32_t size, uint32_t* processedSize)
{
    // Updated after every piece, so when a later volume fails the caller still learns how many
    // bytes arrived. The end of the data is no error: S_OK with a short or zero count.
    if (processedSize)
        *processedSize = 0;
    uint32_t done = 0;
    while (done < size) {
        // Locate the volume of the position (absolute offset into the joined volumes).
        uint64_t at = FPosition + FStart;
        int index = 0;
        // With volumes of 1000, 1000 and 400 bytes and a start of 200, position 1900 is absolute
        // 2100, which is offset 100 in the third. The >= puts a position exactly at a volume's end
        // into the next one.
        while (index < FVolumes.size() && at >= FVolumes[index].Size) {
            at -= FVolumes[index].Size;
            ++index;
        }
        if (index == FVolumes.size()) {
            const NextVolume next = AddNextVolume();
            if (next == NextVolume::Missing)
                return E_FAIL;
            if (next == NextVolume::None)
                break; // end of the data
            // The list has grown, so the search for the position starts again.
            continue;
        }
        Volume& v = FVolumes[index];
        if (v.Fd < 0) {
            int error = 0;
            Volume reopened{v.Name, -1, 0};
            while (!OpenVolume(reopened, &error)) {
                Failed(error);
                T7zVolumeRecord record{index + 1, v.Name};
                if (!FOwner || !FOwner->VolumeNeeded(record, zip::IsRemovable(record.FileName)))
                    return E_FAIL;
                reopened.Name = record.FileName;
            }
            // Only the descriptor and name are taken over. The size stays as first counted, so the
            // offsets of later volumes do not shift.
            v.Fd = reopened.Fd;
            v.Name = reopened.Name;
        }
        // A piece stops at the volume's end: 500 bytes wanted at offset 800 of a 1000-byte volume
        // come as 200, then 300 from the next.
        const uint64_t want = std::min<uint64_t>(size - done, v.Size - at);
        const ssize_t got = ::pread(v.Fd, static_cast<char*>(data) + done, size_t(want), off_t(at));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Failed(platform::LastWinError());
            return E_FAIL;
        }
        if (got == 0)
            break; // the file shrank
        done += uint32_t(got);
        FPosition += uint64_t(got);
        if (processedSize)
            *processedSize = done;
    }
    return S_OK;
}

HRESULT T7zStreamReader::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition)
{
    // The end is that of the volumes known now, so it moves when a read adds another.
    return SeekTo(FPosition, KnownSize(), offset, seekOrigin, newPosition);
}

HRESULT T7zStreamReader::GetSize(uint64_t* size)
{
    *size = KnownSize();
    return S_OK;
}

// ---- writer

T7zStreamWriter* T7zStreamWriter::CreateArchive(const QString& archiveName, uint32_t volumeSize,
                                                const QString& appendTo, uint32_t attributes, int64_t modifiedMSecs,
                                                I7zStreamOwner* owner, int* winError)
{
    auto* w = new T7zStreamWriter;
    w->FArchiveName = archiveName;
    w->FVolumeSize = volumeSize;
    w->FAttributes = attributes;
    w->FModified = modifiedMSecs;
    w->FOwner = owner;
    if (!appendTo.isEmpty()) {
        const int fd = platform::OpenNamedInHeld(platform::NativePath(appendTo), O_RDWR);
        uint64_t size = 0;
        if (fd < 0 || !SizeOf(fd, size)) {
            if (winError)
                *winError = platform::LastWinError();
            if (fd >= 0)
                ::close(fd);
            delete w;
            return nullptr;
        }
        // The existing file takes the place of the first volume, and writing continues at its end.
        // Its bytes count towards that volume: a 200-byte stub leaves 800 of a 1000-byte volume.
        w->FFiles.append({appendTo, fd});
        w->FPosition = w->FEnd = size;
    } else if (!w->EnsureVolume(0)) {
        // Creating the first file at once reports an unusable target here and not at the first
        // write. EnsureVolume has already stored the error through Failed.
        if (winError)
            *winError = w->FLastError;
        delete w;
        return nullptr;
    }
    return w;
}

T7zStreamWriter* T7zStreamWriter::FromDescriptor(int fd, uint32_t attributes, int64_t modifiedMSecs,
                                                 I7zStreamOwner* owner)
{
    auto* w = new T7zStreamWriter;
    w->FAttributes = attributes;
    w->FModified = modifiedMSecs;
    w->FOwner = owner;
    // With FVolumeSize at 0 each write goes to index 0, which this entry fills, so EnsureVolume
    // never opens a file by name. Writing starts at offset 0.
    w->FFiles.append({QString(), fd});
    w->FFlush = false;
    return w;
}

T7zStreamWriter::~T7zStreamWriter()
{
    Abandon();
}

QStringList T7zStreamWriter::FileNames() const
{
    QStringList names;
    for (const File& f : FFiles)
        names << f.Name;
    return names;
}

void T7zStreamWriter::Failed(int winError)
{
    // Never cleared: after one failure Finish returns false, even if later writes succeed.
    FFailed = true;
    FLastError = winError;
    if (FOwner)
        FOwner->SetLastOSError(winError);
}

bool T7zStreamWriter::EnsureVolume(int index)
{
    // Volumes are created in order without gaps, so FFiles[i] is volume i + 1. Writing after a
    // seek past several volumes creates the skipped ones empty.
    while (FFiles.size() <= index) {
        const int n = int(FFiles.size()) + 1;
        const QString name = FVolumeSize > 0 ? VolumeName(FArchiveName, n) : FArchiveName;
        // The mode governs later opens only, so a read-only volume can still be written through
        // the descriptor that created it.
        const mode_t mode = (FAttributes & platform::FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
        const QByteArray path = QFile::encodeName(platform::NativePath(name));
        // A link at the volume's name is removed as a link: the volume never goes where it leads.
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            platform::RemoveJobFile(platform::NativePath(name));
        // O_NOFOLLOW makes the open fail if a link is still at the name; O_TRUNC empties a file
        // left there before.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            Failed(platform::LastWinError());
            return false;
        }
        FFiles.append({name, fd});
    }
    return true;
}

HRESULT T7zStreamWriter::QueryInterface(const GUID& iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream) {
        *object = static_cast<IOutStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT T7zStreamWriter::Write(const void* data, uint32_t size, uint32_t* processedSize)
{
    if (processedSize)
        *processedSize = 0;
    uint32_t done = 0;
    while (done < size) {
        int index = 0;
        uint64_t at = FPosition;
        uint64_t room = UINT64_MAX;
        if (FVolumeSize > 0) {
            // With 1000-byte volumes, position 2300 is offset 300 of index 2, the file ending in
            // .003, with room for 700 bytes. Without volumes the position is the file offset and
            // the room is unlimited.
            index = int(FPosition / FVolumeSize);
            at = FPosition % FVolumeSize;
            room = FVolumeSize - at;
        }
        if (!EnsureVolume(index))
            return E_FAIL;
        const size_t want = size_t(std::min<uint64_t>(size - done, room));
        const ssize_t put = ::pwrite(FFiles[index].Fd, static_cast<const char*>(data) + done, want, off_t(at));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Failed(platform::WinErrorFromErrno(platform::WriteFailureErrno(FFiles[index].Fd, errno)));
            return E_FAIL;
        }
        // pwrite may take less than asked; the loop works out volume and offset afresh for the
        // rest.
        done += uint32_t(put);
        FPosition += uint64_t(put);
        // The highest position reached, so rewriting earlier bytes after a seek back does not
        // shorten what Seek takes as the end.
        FEnd = std::max(FEnd, FPosition);
        if (processedSize)
            *processedSize = done;
    }
    return S_OK;
}

HRESULT T7zStreamWriter::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition)
{
    return SeekTo(FPosition, FEnd, offset, seekOrigin, newPosition);
}

HRESULT T7zStreamWriter::SetSize(uint64_t)
{
    return E_NOTIMPL;
}

bool T7zStreamWriter::Finish()
{
    // The access time is left alone. Milliseconds are split into seconds and nanoseconds: 1500
    // becomes 1 s and 500000000 ns.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(FModified / 1000), long(FModified % 1000) * 1000000}};
    for (File& f : FFiles) {
        if (f.Fd < 0)
            continue;
        (void)platform::SetTimesOn(f.Fd, times);
        // fsync and close stand before the FFailed test in their conditions, so they still run for
        // each open file after an earlier failure, while the first error stays the one reported.
        if (FFlush && ::fsync(f.Fd) != 0 && !FFailed)
            Failed(platform::WinErrorFromErrno(platform::WriteFailureErrno(f.Fd, errno)));
        if (::close(f.Fd) != 0 && !FFailed)
            Failed(platform::WinErrorFromErrno(platform::WriteFailureErrnoAt(platform::NativePath(f.Name), errno)));
        // Marks the file as done, so the destructor's Abandon, or a second Finish, does not close
        // a descriptor number that may since belong to another file.
        f.Fd = -1;
    }
    return !FFailed;
}

void T7zStreamWriter::Abandon()
{
    // The files stay on disk and their entries in the list, so FileNames can still tell the caller
    // what was created.
    for (File& f : FFiles) {
        if (f.Fd >= 0)
            ::close(f.Fd);
        f.Fd = -1;
    }
}

} // namespace zevb::sevenzip
