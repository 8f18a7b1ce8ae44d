/*
 * Drives the 7-Zip library for one archive object: listing, adding, replacing one entry,
 * extracting and testing. Each operation first requires the loaded library. Those that read go
 * through OpenForReading, which finds where the archive starts in the file and returns a reference
 * the caller must close and release. Those that write turn paths or existing entries into
 * T7zUpdateItem lists and pass them with a stream writer to UpdateArchive, whose result counts
 * only after the writer's Finish. State such as SFXOffset, MissingVolume, LastOSError and
 * StopRequested lives in the object and is overwritten by the next operation, so it must be read
 * before that.
 */
#include "archivers/zev7zipcore.h"

#include "archivers/zev7zipcallbacks.h"
#include "archivers/zevcompressorgetpass.h"
#include "foundation/zevcommon.h"
#include "platform/codepage.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "zip/zapaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <sys/stat.h>
#include <zlib.h>

using namespace zevb;
using namespace zevb::sevenzip;

namespace {
// The position in this list is the error code, so entries may be added at the end but not moved:
// RaiseError(7, ...) must go on meaning the SFX text and 11 the last one.
const char* const kErrorTexts[] = {
    "Success",
    "File not found",
    "Data Error",
    "CRC Error",
    "Unsupported Method",
    "Index out of Range",
    "User canceled operation",
    "File is not an 7z SFX archive",
    "SFXModule error ( Not found )",
    "Could not create SFX",
    "No files to add",
    "Could not create file",
};

const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Together with the size below, archive starts are looked for from offset 65536 up to, but not
// including, 147456.
constexpr int64_t kSfxWindowStart = 65536;
constexpr int64_t kSfxWindowSize = 81920;
// The decoder's bounds when reading.
constexpr int kReadThreads = 4;
// 256 shifted left by 20 bits is 268435456 bytes, that is 256 MiB.
constexpr uint64_t kReadMemory = uint64_t(256) << 20;

bool IsExeName(const QString& name)
{
    return name.toUpper().endsWith(QLatin1String(".EXE"));
}

// A 7z start header at this place: the signature, and the CRC of the 20 bytes after it.
bool StartHeaderAt(const QByteArray& data, qsizetype at)
{
    // A start header takes 32 bytes: 6 of signature, 2 of version, 4 of CRC, and the 20 the CRC
    // covers. The length is tested first so that neither the comparison nor the reads below leave
    // the buffer.
    if (at < 0 || at + 32 > data.size() || std::memcmp(data.constData() + at, kSignature, 6) != 0)
        return false;
    uint32_t stored = 0;
    // Copied rather than read through a pointer, since the position can be any offset and need not
    // be aligned.
    std::memcpy(&stored, data.constData() + at + 8, 4);
    const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(data.constData() + at + 12), 20);
    return uint32_t(crc) == qFromLittleEndian(stored);
}

// Gives an empty array for a negative offset or a failed seek, and a short one near the end of the
// file. Callers therefore test the size before using the bytes.
QByteArray ReadAt(QFile& file, int64_t offset, int64_t size)
{
    if (offset < 0 || !file.seek(offset))
        return {};
    return file.read(size);
}

// Reads a little-endian number at any offset. A position outside the data gives 0 instead of
// reading past the end.
template <class T>
T LittleAt(const QByteArray& data, int at)
{
    T value{};
    if (at >= 0 && at + int(sizeof(T)) <= data.size())
        std::memcpy(&value, data.constData() + at, sizeof(T));
    return qFromLittleEndian(value);
}

// The start of the data appended after a PE image: the end of its furthest section.
int64_t PeOverlayOffset(QFile& file)
{
    // Walks the headers in turn, DOS header, PE header, then section table, and gives -1 as soon
    // as one is cut short or has the wrong mark.
    const QByteArray dos = ReadAt(file, 0, 64);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z')
        return -1;
    // The DOS header holds the offset of the PE header at 0x3C. The 24 bytes read there are the
    // 4-byte mark and the 20-byte file header.
    const int64_t peAt = LittleAt<uint32_t>(dos, 0x3C);
    const QByteArray pe = ReadAt(file, peAt, 24);
    if (pe.size() < 24 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return -1;
    const int sections = LittleAt<uint16_t>(pe, 6);
    const int optionalSize = LittleAt<uint16_t>(pe, 20);
    // The section table follows the optional header, whose length varies, hence the size read from
    // the file header. Each section takes 40 bytes.
    const QByteArray table = ReadAt(file, peAt + 24 + optionalSize, int64_t(sections) * 40);
    if (table.size() < sections * 40)
        return -1;
    // With no sections this stays -1, which IsSFXArchive takes as no overlay.
    int64_t end = -1;
    for (int i = 0; i < sections; ++i) {
        const uint32_t rawSize = LittleAt<uint32_t>(table, i * 40 + 16);
        const uint32_t rawPointer = LittleAt<uint32_t>(table, i * 40 + 20);
        // Added in 64 bits, as two 32-bit values could wrap. A section at 0x400 of 0x200 bytes
        // ends at 0x600; the furthest end wins, since sections need not be stored in order.
        end = std::max(end, int64_t(rawPointer) + int64_t(rawSize));
    }
    return end;
}

// FILETIME counts 100 ns steps from 1601, and 11644473600 is the number of seconds from there to
// 1970. For 0 s and 150 ns the result is 116444736000000001; the remaining 50 ns are dropped.
uint64_t ToFileTime(int64_t secs, int64_t nsecs)
{
    return uint64_t((secs + 11644473600LL) * 10000000LL + nsecs / 100);
}

// A password an owner handed over as 8-bit text: Windows-1252, unless it is UTF-8 of a text
// that Windows-1252 cannot hold (the form the suite gives such passwords).
QString PasswordFromBytes(const QByteArray& bytes)
{
    // Bytes that are not valid UTF-8 do not encode back to themselves, which rules them out. The
    // bytes C3 A9 are valid, but their "é" exists in Windows-1252, so they are read as two
    // characters; D0 96 gives "Ж", which does not, so it is taken as UTF-8.
    const QString utf8 = QString::fromUtf8(bytes);
    if (utf8.toUtf8() == bytes && !platform::IsAnsiRepresentable(utf8))
        return utf8;
    return platform::FromAnsi(bytes);
}
} // namespace

// An empty path selects the default library. A failed load does not stop construction:
// LibraryError tells of it, and RequireLibrary throws once an operation is started.
TZEVCustom7ZIP::TZEVCustom7ZIP(const QString& libraryPath)
    : FLibrary(std::make_unique<T7zLibrary>(libraryPath.isEmpty() ? DefaultLibraryPath() : libraryPath))
{
    // The stub beside the library, by absolute path.
    SFXModule = platform::WindowsPath(QFileInfo(FLibrary->Path()).absolutePath() + QStringLiteral("/7zCon.sfx"));
}

TZEVCustom7ZIP::~TZEVCustom7ZIP() = default;

// A code outside the table gives a null string, so RaiseError may be called with any number.
QString TZEVCustom7ZIP::ErrorText(int code)
{
    if (code < 0 || code >= int(std::size(kErrorTexts)))
        return QString();
    return QString::fromLatin1(kErrorTexts[code]);
}

QString TZEVCustom7ZIP::LibraryError() const
{
    return FLibrary->LoadError();
}

// Called first in each operation, before any field is changed, so that a missing library leaves
// the object's state as it was.
void TZEVCustom7ZIP::RequireLibrary() const
{
    if (!FLibrary->Loaded())
        throw E7zLibraryError(FLibrary->LoadError().toStdString());
}

// Tells the handler only. LastErrorCode is not touched here; a caller that wants it kept sets it
// beforehand, as Compress does.
void TZEVCustom7ZIP::RaiseError(int code, const QString& fileName)
{
    if (OnError)
        OnError(this, code, fileName, ErrorText(code));
}

// A first volume smaller than the stub's offset is raised for a self-extracting archive: with
// SFXOffset 100000, a size of 65536 becomes 100007. MakeSFX and SFXOffset are read at this moment,
// so they must be set before. Size 0 stays 0 and means no volumes.
void TZEVCustom7ZIP::SetVolumeSize(uint32_t size)
{
    if (MakeSFX && size > 0 && int64_t(size) < SFXOffset)
        size = uint32_t(SFXOffset + 7);
    VolumeSize = size;
}

// Bit 0 of ExtractFlags means without paths, so the flag is stored inverted: true turns flags 3
// into 2, false turns 2 into 3. The other bits stay.
void TZEVCustom7ZIP::SetExtractWithPaths(bool flag)
{
    if (flag)
        ExtractFlags &= uint8_t(~1u);
    else
        ExtractFlags |= 1;
}

bool TZEVCustom7ZIP::VolumeNeeded(T7zVolumeRecord& record, bool notFixedDrive)
{
    // Without a handler nobody can supply the volume, so the answer is to cancel. With one, cancel
    // starts false, and a handler that leaves it alone means go on.
    bool cancel = !OnVolumeNeeded;
    if (OnVolumeNeeded)
        OnVolumeNeeded(this, record, notFixedDrive, cancel);
    // Kept for ReadFailure, which names the volume once the library has given up; OpenForReading
    // clears it.
    if (cancel)
        MissingVolume = record.FileName;
    return !cancel;
}

// Empty when no volume was refused since the last opening, so a caller can tell a missing volume
// from other failures. Only the file name is given, without its folder.
QString TZEVCustom7ZIP::ReadFailure() const
{
    if (MissingVolume.isEmpty())
        return QString();
    return ZEVTranslate("volume %1 is missing").arg(zip::ExtractFileName(MissingVolume));
}

void TZEVCustom7ZIP::SetLastOSError(int winError)
{
    LastOSError = winError;
}

void TZEVCustom7ZIP::SetArchiveOpenError(int systemError)
{
    ArchiveOpenError = systemError;
}

// Names the same two sources AskPassword uses and must be kept in step with it.
bool TZEVCustom7ZIP::CanAskPassword() const
{
    return bool(OnPasswordRequest) || Interactive;
}

// The handler comes first; the dialog is shown only when there is no handler and the object is
// interactive. An empty password counts as a refusal on both ways, so false means no password was
// given.
bool TZEVCustom7ZIP::AskPassword(const QString& fileName, bool header, QString& password)
{
    password.clear();
    if (OnPasswordRequest) {
        QByteArray answer;
        bool cancel = false;
        OnPasswordRequest(this, fileName, header, answer, cancel);
        // A refusal by the handler returns before the lines that remember the answer, so
        // FDialogPassword and FDialogHeader keep their earlier values here.
        if (cancel || answer.isEmpty())
            return false;
        password = PasswordFromBytes(answer);
    } else if (Interactive) {
        // Text typed before the dialog was dismissed must not be used, hence the clearing for any
        // answer but OK.
        if (ShowPasswordDialog(DialogThread, ArchiveName, QStringLiteral("7-Zip"), header, password) != mrOk)
            password.clear();
    }
    FDialogPassword = password;
    FDialogHeader = header;
    return !password.isEmpty();
}

// Looks first in a fixed window of the file, then at the end of the program image. IsSFX and
// SFXOffset are reset before anything can fail, so after a false answer they do not describe an
// earlier file.
bool TZEVCustom7ZIP::IsSFXArchive(const QString& fileName)
{
    IsSFX = false;
    SFXOffset = 0;
    if (!IsExeName(fileName))
        return false;
    QFile file(platform::NativePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The 31 extra bytes let a header that begins at the window's last offset, 81919, be read
    // whole: 81919 + 32 is 81920 + 31.
    const QByteArray window = ReadAt(file, kSfxWindowStart, kSfxWindowSize + 31);
    // The signature's six bytes may also occur inside the stub itself, for instance as a constant
    // it compares with. Each hit is therefore checked by CRC, and the search goes on one byte
    // after a false one.
    for (qsizetype at = window.indexOf(QByteArray(reinterpret_cast<const char*>(kSignature), 6)); at >= 0
         && at < kSfxWindowSize;
         at = window.indexOf(QByteArray(reinterpret_cast<const char*>(kSignature), 6), at + 1)) {
        if (StartHeaderAt(window, at)) {
            IsSFX = true;
            SFXOffset = kSfxWindowStart + at;
            return true;
        }
    }
    // Reached when the window held no valid header, as with a stub of another size. An overlay
    // equal to the file size means that nothing was appended.
    const int64_t overlay = PeOverlayOffset(file);
    if (overlay > 0 && overlay != file.size() && StartHeaderAt(ReadAt(file, overlay, 32), 0)) {
        IsSFX = true;
        SFXOffset = overlay;
    }
    return IsSFX;
}

void TZEVCustom7ZIP::LimitReading(IInArchive* archive) const
{
    // Left alone, the decoder runs a thread per core, each with buffers of its own: a 1 GiB
    // entry of a 67 MB archive peaked at 1.1 GB. Bounded, it decodes in about 60 MB, no slower.
    T7zPtr<ISetProperties> properties;
    // The limits are a saving, not a condition: an archive object without this interface is read
    // unbounded.
    if (archive->QueryInterface(IID_ISetProperties, properties.Out()) != S_OK || !properties)
        return;
    PROPVARIANT values[2]{};
    values[0].vt = VT_UI4;
    // Between 1 and 4 threads: a machine of 16 cores gets 4, one of 2 cores gets 2.
    values[0].ulVal = uint32_t(std::clamp(QThread::idealThreadCount(), 1, kReadThreads));
    values[1].vt = VT_UI8;
    values[1].uhVal = kReadMemory;
    // Names and values are matched by position, so both arrays must keep the same order and
    // length.
    const wchar_t* names[] = {L"mt", L"memuse"};
    properties->SetProperties(names, values, 2);
}

// Gives an opened archive, or null. The caller owns the reference returned and must close the
// archive before releasing it. With reportErrors false the error events are left out, but the
// error fields are still set.
IInArchive* TZEVCustom7ZIP::OpenForReading(const QString& archiveName, bool reportErrors)
{
    MissingVolume.clear();
    ArchiveOpenError = 0;
    // A program file must contain an archive, or the opening ends with error 7. Other names are
    // read from offset 0, and the self-extracting state of an earlier archive is cleared so that
    // it cannot shift this one.
    if (IsExeName(archiveName)) {
        if (!IsSFXArchive(archiveName)) {
            if (reportErrors)
                RaiseError(7, archiveName);
            return nullptr;
        }
    } else {
        IsSFX = false;
        SFXOffset = 0;
    }
    int error = 0;
    T7zPtr<T7zStreamReader> reader(
        T7zStreamReader::OpenArchive(archiveName, uint64_t(SFXOffset), IsSFX, this, &error));
    T7zPtr<IInArchive> archive;
    // Stays a failure unless Open itself replaces it, so a missing reader or archive object needs
    // no code of its own.
    HRESULT result = E_FAIL;
    if (reader) {
        if (FLibrary->CreateObject(IID_IInArchive, archive.Out()) == S_OK && archive) {
            LimitReading(archive.get());
            T7zPtr<T7zArchiveOpenCallback> callback(new T7zArchiveOpenCallback(this, FLibrary.get(), archiveName));
            // How far into the stream the library may search for the signature: 4194304 bytes.
            const uint64_t maxCheck = 1 << 22;
            result = archive->Open(static_cast<IInStream*>(reader.get()), &maxCheck, callback.get());
        }
    } else {
        LastOSError = error;
    }
    // Anything but S_OK is a failure. A test for negative codes would let S_FALSE through, which
    // the library gives for data that is not an archive.
    if (result != S_OK) {
        if (archive)
            archive->Close();
        if (reportErrors)
            RaiseError(1, archiveName);
        return nullptr;
    }
    // The local pointer releases its reference on return, so one more is taken for the caller.
    // Without it the object would be destroyed before the caller got it.
    IInArchive* opened = archive.get();
    opened->AddRef();
    return opened;
}

bool TZEVCustom7ZIP::IsArchiveReadable()
{
    RequireLibrary();
    PasswordRequested = false;
    HeaderPasswordRequested = false;
    // With a volume size set, ArchiveName is the common base of the volumes, and the first one is
    // opened.
    const QString name = VolumeSize > 0 ? ArchiveName + QStringLiteral(".001") : ArchiveName;
    T7zPtr<IInArchive> archive(OpenForReading(name, false), false);
    if (archive) {
        archive->Close();
        return true;
    }
    // An encrypted header nobody could open counts as readable; with a password it must open.
    return HeaderPasswordRequested && Password.isEmpty();
}

// Returns 0, or 1 when the archive cannot be opened; FileCount is then -1. FileList is replaced by
// the matching names in the form ExtractOrTest accepts, folders included, while FileCount counts
// files only.
int TZEVCustom7ZIP::ListFiles(const QString& mask, TZEVArchiveFiles* files)
{
    RequireLibrary();
    FileList.clear();
    if (files)
        files->Clear();
    const QString pattern = mask.isEmpty() ? QStringLiteral("*.*") : mask;
    FileCount = -1;
    T7zPtr<IInArchive> archive(OpenForReading(ArchiveName, true), false);
    if (!archive)
        return 1;
    FileCount = 0;
    uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    for (uint32_t i = 0; i < count; ++i) {
        // Data piped in without a name is listed under the archive's name, as it is extracted.
        QString path = EntryPath(*FLibrary, archive.get(), i, ArchiveName);
        // The mask sees the name without a final dot, so "readme." is matched as "readme". The
        // listed path keeps its dot, as extraction looks it up by the exact name.
        QString compared = path;
        if (compared.endsWith(QLatin1Char('.')))
            compared.chop(1);
        if (!zip::MatchesMask(compared, pattern, true))
            continue;
        bool attribDefined = false;
        const uint32_t attributes = uint32_t(PropNumber(*FLibrary, archive.get(), i, kpidAttrib, &attribDefined));
        // A folder entry is listed with a "\" after its name (an empty folder is restored too).
        const bool folder =
            PropBool(*FLibrary, archive.get(), i, kpidIsDir) || (attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
        if (folder)
            path += QLatin1Char('\\');
        else
            ++FileCount;
        FileList << path;
        if (files) {
            int64_t modified = 0;
            int32_t dos = 0;
            // DOS times are local, hence the conversion from UTC. An entry without a time is
            // listed with 0.
            if (PropTime(*FLibrary, archive.get(), i, kpidMTime, modified))
                dos = int32_t(platform::DateTimeToDos(QDateTime::fromMSecsSinceEpoch(modified).toLocalTime(), true));
            files->AddEntry(path, PropBool(*FLibrary, archive.get(), i, kpidEncrypted),
                            int64_t(PropNumber(*FLibrary, archive.get(), i, kpidPackSize)),
                            int64_t(PropNumber(*FLibrary, archive.get(), i, kpidSize)), 0, dos,
                            uint32_t(PropNumber(*FLibrary, archive.get(), i, kpidCRC)), attributes & ~0x2000u,
                            QString());
        }
    }
    archive->Close();
    return 0;
}

namespace {

// Removes the volumes of base from number first on, up to the first one missing.
void RemoveVolumesFrom(const QString& base, int first)
{
    // Any failed removal ends the loop, otherwise it would run on without end. A gap ends it too:
    // from 3 on, with volumes 3, 4 and 6 present, 6 stays.
    for (int n = first;; ++n) {
        if (!platform::RemoveJobFile(platform::NativePath(VolumeName(base, n))))
            break;
    }
}

} // namespace

// The result of this call decides whether UpdateArchive goes on, so a refused property stops the
// archive from being written with other settings than those asked for.
HRESULT TZEVCustom7ZIP::ApplyWriteProperties(IOutArchive* outArchive)
{
    T7zPtr<ISetProperties> properties;
    HRESULT result = outArchive->QueryInterface(IID_ISetProperties, properties.Out());
    if (result == S_OK) {
        // The properties in their order: X, s, f, he, then 0/o/mem or d.
        std::vector<std::wstring> names;
        std::vector<PROPVARIANT> values;
        auto number = [&](const wchar_t* name, uint32_t n) {
            PROPVARIANT v{};
            v.vt = VT_UI4;
            v.ulVal = n;
            names.emplace_back(name);
            values.push_back(v);
        };
        // The string comes from the library's allocator and has to go back to it with FreeString
        // once the properties are set.
        auto text = [&](const wchar_t* name, const wchar_t* value) {
            PROPVARIANT v{};
            v.vt = VT_BSTR;
            v.bstrVal = FLibrary->AllocString(value);
            names.emplace_back(name);
            values.push_back(v);
        };
        number(L"X", uint32_t(CompressionLevel));
        text(L"s", Solid ? L"on" : L"off");
        // Turns off the library's automatic filters for executable files.
        text(L"f", L"off");
        // Header encryption hides the names as well as the data and needs a password, so it is not
        // asked for without one.
        if (!Password.isEmpty() && HeaderEncryption)
            text(L"he", L"on");
        // For PPMd, PPMdOrder and PPMdMemory act as switches that pass fixed values. A dictionary
        // size belongs to method 0 and is passed only when set, else the library's own choice for
        // the level applies.
        if (Method == 1) {
            text(L"0", L"PPMd");
            if (PPMdOrder)
                number(L"o", 10);
            if (PPMdMemory)
                number(L"mem", 30);
        } else if (Method == 0 && DictionarySize > 0) {
            number(L"d", DictionarySize);
        }
        // The pointers are gathered only after the last name is added: a growing vector moves its
        // strings, and short ones hold their text inside themselves, so earlier pointers would
        // dangle.
        std::vector<const wchar_t*> namePointers;
        for (const std::wstring& n : names)
            namePointers.push_back(n.c_str());
        result = properties->SetProperties(namePointers.data(), values.data(), uint32_t(values.size()));
        // Reached whether or not the properties were accepted, so the strings are freed in both
        // cases.
        for (PROPVARIANT& v : values)
            if (v.vt == VT_BSTR)
                FLibrary->FreeString(v.bstrVal);
    }
    return result;
}

// Shared by Compress, where outArchive is new, and ReplaceEntry, where it belongs to the opened
// archive. The library asks the callback about items by index below the count given, so count and
// list must be the same. Finishing the stream is left to the caller.
HRESULT TZEVCustom7ZIP::UpdateArchive(IOutArchive* outArchive, IOutStream* out, const QList<T7zUpdateItem>& items)
{
    HRESULT result = ApplyWriteProperties(outArchive);
    if (result == S_OK) {
        T7zPtr<T7zArchiveUpdateCallback> callback(new T7zArchiveUpdateCallback(this, FLibrary.get(), items));
        result = outArchive->UpdateItems(out, uint32_t(items.size()), callback.get());
    }
    return result;
}

// Works in three stages: items from FileList, an optional stub copy, then the archive stream.
// Returns -1 when there is nothing to add or the output cannot be created, else the library's
// result. Files left out are reported through OnFileOpenError and do not change the result.
int TZEVCustom7ZIP::Compress()
{
    RequireLibrary();
    StopRequested = false;
    LastErrorCode = 0;

    // The items: every listed path that exists; the others are reported, never dropped silently.
    QList<T7zUpdateItem> items;
    items.reserve(FileList.size());
    uint64_t total = 0;
    // The closing separator keeps a base of "C:\data" from matching "C:\database\x".
    QString base = BaseFolder;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('\\');
    for (const QString& path : std::as_const(FileList)) {
        const QByteArray native = QFile::encodeName(platform::NativePath(path));
        struct stat st {};
        struct stat lst {};
        // A file the owner listed is looked at as it is read: the file opened as listed, never
        // what a link or another file put at its name leads to. A file gone or refused so is left
        // out and reported; it fails no archive, as when it goes while the library reads it.
        const int listed = SourceLookup && !native.isEmpty()
                               ? platform::OpenBackupFile(path, platform::NativePath(path), SourceLookup)
                               : -1;
        // Read right after the opening attempt, before another call can overwrite errno.
        const int refusal = SourceLookup && listed < 0 ? errno : 0;
        if (listed >= 0) {
            const bool looked = ::fstat(listed, &st) == 0;
            ::close(listed);
            // The opened file is no link, so both records are the same for the attribute code
            // below.
            lst = st;
            if (!looked) {
                LastOSError = platform::LastWinError();
                if (OnFileOpenError)
                    OnFileOpenError(this, path, 0);
                continue;
            }
        } else if (refusal != 0 && refusal != EISDIR) {
            // A folder does not come here: its EISDIR leads to the stat branch below. LastOSError
            // is left alone for the reasons IsNoBackupSource recognises.
            if (!platform::IsNoBackupSource(refusal))
                LastOSError = platform::WinErrorFromErrno(refusal);
            if (OnFileOpenError)
                OnFileOpenError(this, path, 0);
            continue;
        } else if (native.isEmpty() || ::stat(native.constData(), &st) != 0
                   || ::lstat(native.constData(), &lst) != 0) {
            if (native.isEmpty() || !platform::IsNoBackupSource(errno))
                LastOSError = platform::LastWinError();
            if (OnFileOpenError)
                OnFileOpenError(this, path, 0);
            continue;
        }
        T7zUpdateItem item;
        item.Path = path;
        item.IsDir = S_ISDIR(st.st_mode);
        item.Size = item.IsDir ? 0 : uint64_t(st.st_size);
        // With the type and permission bits in the upper half, marked by 0x8000, where readers on
        // Unix find them.
        item.Attributes = platform::AttributesFromMode(S_ISLNK(lst.st_mode) ? st.st_mode : lst.st_mode,
                                                       zip::ExtractFileName(path))
                          | 0x8000u | (uint32_t(st.st_mode & 0xFFFF) << 16);
        item.MTime = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // With base "C:\data\", the path "C:\data\sub\a.txt" becomes "sub\a.txt", while
        // "D:\x\a.txt" lies outside it and becomes "x\a.txt". OnStoreName runs between the two
        // steps and can choose another name.
        QString name = path;
        if (!base.isEmpty() && name.startsWith(base))
            name = name.mid(base.size());
        if (OnStoreName)
            OnStoreName(this, name);
        // Only a full path loses its drive: a stored name relative to its folder may be a file
        // or folder called "C:x" or "C:".
        if (name == path && name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].unicode() < 128
            && name[0].isLetter())
            name = name.mid(name.size() >= 3 && name[2] == QLatin1Char('\\') ? 3 : 2);
        // Stored names must be relative, so a network path such as "\\server\share\f" is kept as
        // "server\share\f".
        while (name.startsWith(QLatin1Char('\\')))
            name.remove(0, 1);
        // Without folders: the stored name's last step, which may itself read like a drive ("Z:").
        if (AddFlags & 2)
            name = name.mid(std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/'))) + 1);
        item.StoredName = name;
        total += item.Size;
        items.append(item);
    }
    if (OnTotalSize)
        OnTotalSize(this, int64_t(total));
    // Calls the handler directly because the text differs from the table's entry for code 1.
    if (items.isEmpty()) {
        if (OnError)
            OnError(this, 1, QString(), QStringLiteral("No files to add."));
        return -1;
    }

    // The archive stream, after a copy of the stub for a self-extracting archive.
    QString appendTo;
    const QString module = platform::NativePath(SFXModule);
    // Without a usable stub this step is passed over and ArchiveName keeps its extension.
    if (MakeSFX && module.startsWith(QLatin1Char('/')) && QFileInfo(module).isFile()) {
        const QString ext = zip::ExtractFileExt(ArchiveName);
        // "a.7z" becomes "a.exe". The field itself changes, so the writer, the error events and
        // the owner all see the new name.
        ArchiveName = ArchiveName.left(ArchiveName.size() - ext.size()) + QStringLiteral(".exe");
        int error = 0;
        if (!platform::CopyFileAtomic(module, platform::NativePath(ArchiveName), true, &error)) {
            LastOSError = error;
            LastErrorCode = 9;
            RaiseError(9, ArchiveName);
            return -1;
        }
        appendTo = ArchiveName;
    }
    int error = 0;
    T7zPtr<T7zStreamWriter> writer(T7zStreamWriter::CreateArchive(
        ArchiveName, VolumeSize, appendTo, platform::FILE_ATTRIBUTE_ARCHIVE, QDateTime::currentMSecsSinceEpoch(),
        this, &error));
    if (!writer) {
        LastOSError = error;
        LastErrorCode = 11;
        RaiseError(11, ArchiveName);
        return -1;
    }

    T7zPtr<IOutArchive> outArchive;
    // From here on a failure is carried in result instead of returned, so that the writer is
    // finished on every path.
    HRESULT result = FLibrary->CreateObject(IID_IOutArchive, outArchive.Out());
    if (result == S_OK)
        result = UpdateArchive(outArchive.get(), writer.get(), items);
    // The archive counts only once it is on disk.
    if (!writer->Finish() && result == S_OK)
        result = E_FAIL;
    // Volumes of an earlier archive of the same name would be read as part of this one.
    if (VolumeSize > 0)
        RemoveVolumesFrom(ArchiveName, writer->VolumeCount() + 1);
    StopRequested = false;
    return result;
}

// Writes a whole new archive beside the old one, copying each entry but the first named
// storedName, and then renames it into place. Returns -1 when the archive does not open, the entry
// is missing, or file is not a regular file; the old archive is then untouched.
int TZEVCustom7ZIP::ReplaceEntry(const QString& storedName, const QString& file)
{
    RequireLibrary();
    StopRequested = false;
    LastErrorCode = 0;
    const QString first = VolumeSize > 0 ? VolumeName(ArchiveName, 1) : ArchiveName;
    T7zPtr<IInArchive> archive(OpenForReading(first, true), false);
    if (!archive)
        return -1;
    QString wanted = storedName;
    wanted.replace(QLatin1Char('/'), QLatin1Char('\\'));
    uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    QList<T7zUpdateItem> items;
    items.reserve(qsizetype(count));
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        T7zUpdateItem item;
        // Every entry gets an item, at the same position, because an entry without one would be
        // left out of the new archive.
        item.IndexInArchive = int32_t(i);
        item.NewData = false;
        if (!found && EntryPath(*FLibrary, archive.get(), i, ArchiveName) == wanted) {
            struct stat st {};
            // Breaking off here leaves found false, which sends an unusable file the same way as a
            // missing entry.
            if (::stat(QFile::encodeName(platform::NativePath(file)).constData(), &st) != 0 || !S_ISREG(st.st_mode))
                break;
            found = true;
            item.NewData = true;
            item.Path = file;
            item.Size = uint64_t(st.st_size);
        }
        items.append(item);
    }
    if (!found) {
        archive->Close();
        return -1;
    }
    // The owner's own file, read as it is now; a failure to read it fails the whole.
    const platform::TBackupSourceLookup lookup = std::exchange(SourceLookup, nullptr);
    const T7zFileEvent start = std::exchange(OnFileStart, nullptr);
    // Set by the temporary handler below when the file cannot be opened. It turns a successful
    // result into a failure, so an archive lacking the new data never replaces the old one.
    bool unread = false;
    const T7zFileEvent openError =
        std::exchange(OnFileOpenError, [&unread](TZEVCustom7ZIP*, const QString&, int64_t) { unread = true; });
    // Only the end of the name differs, so the new archive lies in the same folder and can be
    // renamed over the old one without copying.
    const QString temp = ArchiveName + QStringLiteral(".zevnew");
    int error = 0;
    T7zPtr<T7zStreamWriter> writer(T7zStreamWriter::CreateArchive(
        temp, VolumeSize, QString(), platform::FILE_ATTRIBUTE_ARCHIVE, QDateTime::currentMSecsSinceEpoch(), this, &error));
    HRESULT result = writer ? S_OK : E_FAIL;
    T7zPtr<IOutArchive> outArchive;
    if (result == S_OK)
        result = archive->QueryInterface(IID_IOutArchive, outArchive.Out());
    if (result == S_OK)
        result = UpdateArchive(outArchive.get(), writer.get(), items);
    if (result == S_OK && unread)
        result = E_FAIL;
    // Finish stands first in the condition so that it runs after an earlier failure too.
    if (writer && !writer->Finish() && result == S_OK)
        result = E_FAIL;
    // This is a second interface of the same archive object, so it is released before the archive
    // is closed and let go. Both must be done before the old file's name is taken.
    outArchive.Reset();
    archive->Close();
    archive.Reset();
    // No return stands between the exchange and here. That must stay so, as the temporary handler
    // refers to a local variable and would outlive it.
    SourceLookup = lookup;
    OnFileStart = start;
    OnFileOpenError = openError;
    // The new archive takes the old one's names only once whole; else it goes.
    const QStringList written = writer ? writer->FileNames() : QStringList();
    if (result != S_OK) {
        if (!writer)
            LastOSError = error;
        for (const QString& name : written)
            platform::RemoveJobFile(platform::NativePath(name));
        StopRequested = false;
        return result;
    }
    // The list counts from 0 and volumes from 1, so written[0] takes the name of volume 1.
    for (int n = 0; n < written.size(); ++n) {
        const QString target = VolumeSize > 0 ? VolumeName(ArchiveName, n + 1) : ArchiveName;
        if (::rename(QFile::encodeName(platform::NativePath(written[n])).constData(),
                     QFile::encodeName(platform::NativePath(target)).constData())
            != 0) {
            LastOSError = platform::LastWinError();
            return E_FAIL;
        }
    }
    // The new archive may have fewer volumes: with 2 now and 4 before, volumes 3 and 4 are
    // removed.
    if (VolumeSize > 0)
        RemoveVolumesFrom(ArchiveName, int(written.size()) + 1);
    StopRequested = false;
    return S_OK;
}

// An empty FileList means every entry; otherwise the names are matched to indices first, and names
// not in the archive are passed over. Returns -1 when the archive does not open, else the
// library's result, made a failure when Finish fails.
int TZEVCustom7ZIP::ExtractOrTest(bool testMode)
{
    RequireLibrary();
    LastErrorCode = 0;
    T7zPtr<IInArchive> archive(OpenForReading(ArchiveName, true), false);
    if (!archive) {
        StopRequested = false;
        return -1;
    }
    std::vector<uint32_t> indices;
    const bool all = FileList.isEmpty();
    QList<QString> names;
    if (!all) {
        uint32_t count = 0;
        archive->GetNumberOfItems(&count);
        QHash<QString, uint32_t> index;
        index.reserve(int(count));
        names.reserve(qsizetype(count));
        for (uint32_t i = 0; i < count; ++i) {
            names.append(EntryPath(*FLibrary, archive.get(), i, ArchiveName));
            // Inserting replaces an earlier value, so of several entries with the same name the
            // last is taken.
            index.insert(names.last(), i);
        }
        uint64_t total = 0;
        int lastPercent = -1;
        for (int n = 0; n < FileList.size() && !StopRequested; ++n) {
            QString wanted = FileList[n];
            wanted.replace(QLatin1Char('/'), QLatin1Char('\\'));
            // A folder is listed with a "\" after its name.
            auto found = index.constFind(wanted);
            // The name as listed is tried first, then "docs\" as "docs", since ListFiles adds the
            // separator to folders.
            if (found == index.constEnd() && wanted.endsWith(QLatin1Char('\\')))
                found = index.constFind(wanted.chopped(1));
            if (found != index.constEnd()) {
                if (*found >= count) {
                    if (OnError)
                        OnError(this, 5, QString(), QStringLiteral("%1: %2").arg(n).arg(FileList[n]));
                    archive->Close();
                    return -1;
                }
                indices.push_back(*found);
                total += PropNumber(*FLibrary, archive.get(), *found, kpidSize);
            }
            // Multiplied in 64 bits, as 100 times a long list could overflow an int. The handler
            // is called only when the percentage changes: 1000 names give 101 calls, from 0 to
            // 100.
            const int percent = int(int64_t(n + 1) * 100 / FileList.size());
            if (percent != lastPercent) {
                lastPercent = percent;
                if (OnListProgress)
                    OnListProgress(this, percent);
            }
        }
        if (total > 0 && OnTotalSize)
            OnTotalSize(this, int64_t(total));
        // The library expects indices in ascending order, and unique removes only neighbouring
        // duplicates, so the sorting has to come first.
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    }
    if (!OutputFolder.isEmpty() && !OutputFolder.endsWith(QLatin1Char('\\')))
        OutputFolder += QLatin1Char('\\');
    T7zPtr<T7zArchiveExtractCallback> callback(
        new T7zArchiveExtractCallback(this, FLibrary.get(), archive.get(), all));
    // The names read for the matching are handed over to spare a second reading. When everything
    // is extracted the list is empty.
    callback->SetEntryNames(std::move(names));
    // A test writes no files, so there is no link to guard against.
    if (!testMode)
        callback->NoteLinkEntries(all ? nullptr : indices.data(), uint32_t(indices.size()));
    // A null list with the count uint32_t(-1) is the library's form for all entries; a third
    // argument of 1 decodes and checks without extracting.
    HRESULT result = archive->Extract(all ? nullptr : indices.data(), all ? uint32_t(-1) : uint32_t(indices.size()),
                                      testMode ? 1 : 0, callback.get());
    // What was written counts only once it is on disk.
    if (!callback->Finish() && result == S_OK)
        result = E_FAIL;
    archive->Close();
    StopRequested = false;
    return result;
}
