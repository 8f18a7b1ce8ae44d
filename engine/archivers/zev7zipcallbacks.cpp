#include "archivers/zev7zipcallbacks.h"

#include "archivers/zev7zipcore.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/restoreentries.h"
#include "platform/winerror.h"
#include "zip/zapaths.h"

#include <QDateTime>
#include <cerrno>
#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::sevenzip {

namespace {
constexpr int64_t kFileTimeEpochDiff = 11644473600LL; // seconds from 1601 to 1970

std::wstring ToWide(const QString& text)
{
    return text.toStdWString();
}

// A stored name in the library's wide form: UTF-16 units, one in each wide character, as its
// own file name conversion gives them (a name outside the basic plane as a surrogate pair).
std::wstring NameToWide(const QString& name)
{
    std::wstring wide;
    wide.reserve(size_t(name.size()));
    for (const QChar c : name)
        wide.push_back(wchar_t(c.unicode()));
    return wide;
}

// The suite's "\" separators and the library's "/".
QString FromLibraryName(QString name)
{
    return name.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The local time of a moment through the C library, which keeps the zone it read (Qt's local
// conversions read the zone file anew for each call, several times an entry).
bool LocalTimeAt(int64_t secs, struct tm& local)
{
    const time_t t = time_t(secs);
    return ::localtime_r(&t, &local) != nullptr;
}

// A time the way the written files keep it: local DOS date-time precision. A time the DOS form
// cannot hold (before 1980, after 2107) stays as stored, never moved to the range's edge.
int64_t DosPrecision(int64_t msecs)
{
    // Most moments directly: the local second made even, where no change of the offset lies
    // within the six hours before (where a wall time may be repeated, the first one counts) and
    // the year is well inside the range; anything else through the full conversion below.
    const int64_t secs = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    struct tm at {}, other {};
    if (LocalTimeAt(secs, at) && at.tm_year + 1900 > 1980 && at.tm_year + 1900 < 2107) {
        const int64_t wall = secs + at.tm_gmtoff;
        const int64_t even = secs - (wall % 2 != 0 ? 1 : 0);
        if (LocalTimeAt(even, other) && other.tm_gmtoff == at.tm_gmtoff && LocalTimeAt(even - 6 * 3600, other)
            && other.tm_gmtoff == at.tm_gmtoff)
            return even * 1000;
    }

    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
    if (platform::DateTimeToDos(local, false) == 0)
        return msecs;
    const QDateTime rounded = platform::DosToDateTime(platform::DateTimeToDos(local, true));
    return rounded.isValid() ? rounded.toMSecsSinceEpoch() : msecs;
}

template <class Callback>
HRESULT Answer(Callback* self, void** object, void* interface)
{
    *object = interface;
    self->AddRef();
    return S_OK;
}
} // namespace

namespace {
// The library's wide text as UTF-16: it holds UTF-16 units, one in each wide character (a
// character outside the basic plane as a surrogate pair); a whole code point above the basic
// plane is taken too. The general conversion would read every wide character as UTF-32, turn
// each half of a pair into a replacement character and cost thousands of instructions a path.
QString FromWide(const wchar_t* text)
{
    const size_t size = std::wcslen(text);
    QString out;
    out.reserve(qsizetype(size));
    for (size_t i = 0; i < size; ++i) {
        const auto c = char32_t(text[i]);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(c > 0xFFFF ? char16_t(QChar::ReplacementCharacter) : char16_t(c)));
        }
    }
    return out;
}
} // namespace

QString PropString(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id)
{
    PROPVARIANT v{};
    QString text;
    if (archive->GetProperty(index, id, &v) == S_OK && v.vt == VT_BSTR && v.bstrVal)
        text = FromWide(v.bstrVal);
    lib.ClearVariant(v);
    return text;
}

QString EntryPath(const T7zLibrary& lib, IInArchive* archive, uint32_t index, const QString& archiveName)
{
    const QString path = FromLibraryName(PropString(lib, archive, index, kpidPath));
    return path.isEmpty() ? zevb::platform::NamelessEntryName(archiveName) : path;
}

uint64_t PropNumber(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id, bool* defined)
{
    PROPVARIANT v{};
    uint64_t n = 0;
    bool ok = true;
    if (archive->GetProperty(index, id, &v) != S_OK)
        ok = false;
    else if (v.vt == VT_UI8)
        n = v.uhVal;
    else if (v.vt == VT_UI4)
        n = v.ulVal;
    else if (v.vt == VT_UI2)
        n = uint16_t(v.ulVal);
    else if (v.vt == VT_UI1)
        n = v.bVal;
    else
        ok = false;
    lib.ClearVariant(v);
    if (defined)
        *defined = ok;
    return n;
}

bool PropBool(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id)
{
    PROPVARIANT v{};
    bool b = false;
    if (archive->GetProperty(index, id, &v) == S_OK && v.vt == VT_BOOL)
        b = v.boolVal != 0;
    lib.ClearVariant(v);
    return b;
}

bool PropTime(const T7zLibrary& lib, IInArchive* archive, uint32_t index, PROPID id, int64_t& msecs)
{
    PROPVARIANT v{};
    bool ok = false;
    if (archive->GetProperty(index, id, &v) == S_OK && v.vt == VT_FILETIME) {
        const uint64_t ft = (uint64_t(v.filetime.dwHighDateTime) << 32) | v.filetime.dwLowDateTime;
        msecs = int64_t(ft / 10000) - kFileTimeEpochDiff * 1000;
        ok = true;
    }
    lib.ClearVariant(v);
    return ok;
}

// ---- progress

void T7zProgress::StartFile(const QString& name, uint64_t size)
{
    QMutexLocker lock(&FLock);
    FName = name;
    FSize = size;
    FFileDone = 0;
    FBegun = false;
}

QString T7zProgress::CurrentName() const
{
    QMutexLocker lock(&FLock);
    return FName;
}

HRESULT T7zProgress::CheckStop(const QString& name)
{
    if (!FOwner->StopRequested)
        return S_OK;
    if (!FCancelReported) {
        FCancelReported = true;
        FOwner->RaiseError(6, name);
    }
    return E_ABORT;
}

HRESULT T7zProgress::Completed(const uint64_t* total, bool extracting)
{
    QMutexLocker lock(&FLock);
    if (CheckStop(FName) != S_OK)
        return E_ABORT;
    if (!total)
        return S_OK;
    if (!FBegun && !FName.isEmpty()) {
        FBegun = true;
        if (extracting) {
            if (FOwner->OnExtractFileBegin)
                FOwner->OnExtractFileBegin(FOwner, FName, int64_t(FSize));
        } else if (FOwner->OnFileBegin) {
            FOwner->OnFileBegin(FOwner, FName, int64_t(FSize));
        }
    }
    if (*total > FLastTotal)
        FFileDone += *total - FLastTotal;
    FLastTotal = *total;
    if (FOwner->OnProgress)
        FOwner->OnProgress(FOwner, FName, int64_t(FFileDone), int64_t(*total));
    return S_OK;
}

// ---- update

T7zArchiveUpdateCallback::T7zArchiveUpdateCallback(TZEVCustom7ZIP* owner, const T7zLibrary* library,
                                                   QList<T7zUpdateItem> items)
    : FOwner(owner), FLibrary(library), FItems(std::move(items)), FProgress(owner)
{
}

HRESULT T7zArchiveUpdateCallback::QueryInterface(const GUID& iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveUpdateCallback)
        return Answer(this, object, static_cast<IArchiveUpdateCallback*>(this));
    if (iid == IID_ICryptoGetTextPassword2)
        return Answer(this, object, static_cast<ICryptoGetTextPassword2*>(this));
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT T7zArchiveUpdateCallback::SetTotal(uint64_t)
{
    return S_OK;
}

HRESULT T7zArchiveUpdateCallback::SetCompleted(const uint64_t* completeValue)
{
    return FProgress.Completed(completeValue, false);
}

HRESULT T7zArchiveUpdateCallback::GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                                                    uint32_t* indexInArchive)
{
    if (index >= uint32_t(FItems.size()))
        return E_INVALIDARG;
    const T7zUpdateItem& item = FItems[int(index)];
    if (newData)
        *newData = item.NewData ? 1 : 0;
    if (newProps)
        *newProps = item.IndexInArchive < 0 ? 1 : 0;
    if (indexInArchive)
        *indexInArchive = uint32_t(item.IndexInArchive);
    return S_OK;
}

HRESULT T7zArchiveUpdateCallback::GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value)
{
    std::memset(value, 0, sizeof(*value));
    if (index >= uint32_t(FItems.size()))
        return E_INVALIDARG;
    const T7zUpdateItem& item = FItems[int(index)];
    switch (propID) {
    case kpidPath: {
        QString name = item.StoredName;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const std::wstring wide = NameToWide(name);
        value->vt = VT_BSTR;
        value->bstrVal = FLibrary->AllocString(wide.c_str());
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = item.IsDir ? -1 : 0;
        return S_OK;
    case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = item.Size;
        return S_OK;
    case kpidAttrib:
        value->vt = VT_UI4;
        value->ulVal = item.Attributes;
        return S_OK;
    case kpidCTime:
        value->vt = VT_FILETIME;
        return S_OK;
    case kpidMTime:
        value->vt = VT_FILETIME;
        value->filetime.dwLowDateTime = uint32_t(item.MTime);
        value->filetime.dwHighDateTime = uint32_t(item.MTime >> 32);
        return S_OK;
    case kpidIsAnti:
        value->vt = VT_BOOL;
        value->boolVal = 0;
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT T7zArchiveUpdateCallback::GetStream(uint32_t index, ISequentialInStream** inStream)
{
    *inStream = nullptr;
    if (index >= uint32_t(FItems.size()))
        return E_INVALIDARG;
    const T7zUpdateItem& item = FItems[int(index)];
    if (item.IsDir)
        return S_OK;
    FProgress.StartFile(item.Path, item.Size);
    if (FProgress.CheckStop(item.Path) != S_OK)
        return E_ABORT;
    if (FOwner->OnFileStart)
        FOwner->OnFileStart(FOwner, item.Path, int64_t(item.Size));
    QString native = platform::NativePath(item.Path);
    int error = 0;
    // The file as the owner listed it (or, unlisted, as the rule for links finds it now).
    int refusal = 0;
    auto open = [&](const QString& path) {
        const QString posix = platform::NativePath(path);
        const int fd = platform::OpenBackupFile(path, posix, FOwner->SourceLookup);
        refusal = fd < 0 ? errno : 0;
        return T7zStreamReader::OpenFile(fd, posix, &error);
    };
    T7zStreamReader* reader = open(item.Path);
    if (!reader && FOwner->OnLockedFile && QFileInfo::exists(native) && zip::IsLocked(item.Path)) {
        QString copy = item.Path;
        bool cancel = false;
        FOwner->OnLockedFile(FOwner, copy, cancel);
        if (!cancel && !copy.isEmpty())
            reader = open(copy);
    }
    if (!reader) {
        // A file that is gone or is no file the backup reads (a link, another file or a pipe at
        // its name) is left out and counted, as every back end leaves it out; any other failure
        // fails the archive.
        if (!platform::IsNoBackupSource(refusal))
            FOwner->SetLastOSError(error);
        if (FOwner->OnFileOpenError)
            FOwner->OnFileOpenError(FOwner, item.Path, int64_t(item.Size));
        return S_FALSE;
    }
    *inStream = static_cast<IInStream*>(reader);
    reader->AddRef();
    return S_OK;
}

HRESULT T7zArchiveUpdateCallback::SetOperationResult(int32_t)
{
    return S_OK;
}

HRESULT T7zArchiveUpdateCallback::CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password)
{
    const QString pw = FOwner->Password;
    *passwordIsDefined = pw.isEmpty() ? 0 : 1;
    *password = FLibrary->AllocString(ToWide(pw).c_str());
    return *password ? S_OK : E_OUTOFMEMORY;
}

// ---- extract

T7zArchiveExtractCallback::T7zArchiveExtractCallback(TZEVCustom7ZIP* owner, const T7zLibrary* library,
                                                     IInArchive* archive, bool allEntries)
    : FOwner(owner), FLibrary(library), FArchive(archive), FAllEntries(allEntries), FProgress(owner)
{
    // Folders that were there take the archive's times only where files are replaced unasked.
    FFolders.GiveExistingTimes((owner->ExtractFlags & 2) != 0 && !(owner->ExtractFlags & 16));
    FLinks.KeepExisting(owner->KeepExisting);
}

T7zArchiveExtractCallback::~T7zArchiveExtractCallback()
{
    DropCurrent();
}

HRESULT T7zArchiveExtractCallback::QueryInterface(const GUID& iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)
        return Answer(this, object, static_cast<IArchiveExtractCallback*>(this));
    if (iid == IID_ICryptoGetTextPassword)
        return Answer(this, object, static_cast<ICryptoGetTextPassword*>(this));
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT T7zArchiveExtractCallback::SetTotal(uint64_t total)
{
    if (FAllEntries && FOwner->OnTotalSize)
        FOwner->OnTotalSize(FOwner, int64_t(total));
    return S_OK;
}

HRESULT T7zArchiveExtractCallback::SetCompleted(const uint64_t* completeValue)
{
    return FProgress.Completed(completeValue, true);
}

void T7zArchiveExtractCallback::DropCurrent()
{
    if (FWriter) {
        FWriter->Abandon();
        FWriter.Reset();
    }
    FRun.RemoveTemp(FTemp);
    FTemp.clear();
    FTarget.clear();
    FWritten.clear();
    FLinkEntry = false;
}

void T7zArchiveExtractCallback::CreateError(const QString& name, uint64_t size)
{
    FOwner->LastErrorCode = 11;
    if (FOwner->OnFileCreateError)
        FOwner->OnFileCreateError(FOwner, name, int64_t(size));
}

void T7zArchiveExtractCallback::LinksReplaced(const QStringList& names)
{
    if (!FOwner->OnEntrySkipped)
        return;
    for (const QString& name : names)
        FOwner->OnEntrySkipped(FOwner, name, QString::fromLatin1(platform::kReplacedByLaterEntry));
}

bool T7zArchiveExtractCallback::NameTheDiskCannotHold(const QString& entryPath, int error)
{
    if (!FOwner->OnEntrySkipped || !platform::DiskRefusesName(error, QString(entryPath).replace(QLatin1Char('\\'), QLatin1Char('/'))))
        return false;
    FOwner->OnEntrySkipped(FOwner, entryPath, QString::fromLatin1(platform::kNameTheDiskCannotHold));
    return true;
}

void T7zArchiveExtractCallback::Written(const QString& target)
{
    if (FOwner->OnEntryWritten)
        FOwner->OnEntryWritten(FOwner, target);
}

void T7zArchiveExtractCallback::CommitReplacements()
{
    QStringList placed;
    for (const QString& failed : FRun.CommitReplacements(&placed))
        CreateError(failed, 0);
    for (const QString& target : std::as_const(placed))
        Written(target);
}

HRESULT T7zArchiveExtractCallback::GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode)
{
    *outStream = nullptr;
    DropCurrent();
    FCurrentIndex = index;
    FEntryPath = index < uint32_t(FNames.size()) ? FNames[qsizetype(index)]
                                                 : EntryPath(*FLibrary, FArchive, index, FOwner->ArchiveName);
    const uint64_t size = PropNumber(*FLibrary, FArchive, index, kpidSize);
    FProgress.StartFile(FEntryPath, size);
    if (FProgress.CheckStop(FEntryPath) != S_OK)
        return E_ABORT;
    if (askExtractMode == kTest) {
        if (FOwner->OnTestFileBegin)
            FOwner->OnTestFileBegin(FOwner, FEntryPath, int64_t(size));
        return S_OK;
    }
    if (askExtractMode != kExtract)
        return S_OK;

    bool attribDefined = false;
    const uint32_t attributes = uint32_t(PropNumber(*FLibrary, FArchive, index, kpidAttrib, &attribDefined));
    const bool isDir = PropBool(*FLibrary, FArchive, index, kpidIsDir)
                       || (attribDefined && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY));
    int64_t modified = QDateTime::currentMSecsSinceEpoch();
    const bool timed = PropTime(*FLibrary, FArchive, index, kpidMTime, modified);
    if (timed)
        modified = DosPrecision(modified);
    // The Unix mode a Unix host recorded above its attributes: the entry's kind and permissions.
    // What the entry holds decides: data under a pipe's or device's mode is a file.
    const uint32_t unixMode = platform::RestoredMode(attribDefined && (attributes & 0x8000) ? attributes >> 16 : 0,
                                                     isDir ? 0 : size);
    platform::TEntryKind kind = isDir ? platform::TEntryKind::Folder : platform::EntryKindOfMode(unixMode);
    if (kind == platform::TEntryKind::Link && (FOwner->ExtractFlags & 8))
        kind = platform::TEntryKind::File;

    // The stored name may not leave the output folder. Where asked, a first step like "D:" is
    // checked and joined as a name (a "." step in front, as the platform layer writes such names).
    QString target;
    const QString checked =
        (FOwner->ExtractFlags & 4) && zip::HasDrive(FEntryPath) ? QStringLiteral(".\\") + FEntryPath : FEntryPath;
    if (!zip::EntryTargetPath(checked, true, FOwner->OutputFolder, !(FOwner->ExtractFlags & 1), target)) {
        CreateError(FEntryPath, size);
        return S_OK;
    }
    // The name handler is given the entry as the archive and its listing name it ("./" steps
    // kept), below the output folder.
    if (FOwner->OnExtractName && !(FOwner->ExtractFlags & 1))
        target = FOwner->OutputFolder + FEntryPath;
    // A folder is named with a "\\" after it, as the listing names it.
    if (isDir && !target.isEmpty() && !target.endsWith(QLatin1Char('\\')))
        target += QLatin1Char('\\');
    if (FOwner->OnExtractName) {
        FOwner->ExtractingEntry = {size, timed ? modified : -1};
        FOwner->OnExtractName(FOwner, target);
        FOwner->ExtractingEntry = {};
    }
    if (target.isEmpty())
        return S_OK;
    // A deletion marker of an update archive says the file is gone: nothing to write.
    if (PropBool(*FLibrary, FArchive, index, kpidIsAnti)) {
        if (FOwner->OnEntrySkipped)
            FOwner->OnEntrySkipped(FOwner, FEntryPath, QString::fromLatin1(platform::kDeletionMarker));
        return S_OK;
    }
    FWritten = target;
    const QString native = platform::NativePath(target);
    if (native.isEmpty()) {
        CreateError(target, size);
        return S_OK;
    }
    // Folders are reached from where the target stops following the entry's name, by
    // descriptors: a link planted on the way is never followed, and by default every folder
    // stays beneath that place.
    platform::TRestoreWalk walk{platform::StoredStepsBase(FEntryPath, native)};
    walk.Root = walk.Base;
    if (FOwner->OnTargetWalk)
        FOwner->OnTargetWalk(FEntryPath, native, walk);
    if (!walk.Folders)
        walk.Folders = &FRun.Folders();
    // Nothing is written through a link the archive lays, whatever its place in the archive, nor
    // through one an earlier archive of the restore made.
    QString refusal = FLinks.EntryRefusal(FEntryPath, walk, native, isDir);
    // Where nothing is replaced the first entry of a name stays: a link entry put off before this
    // file or link keeps the name (a folder entry takes it, the way to the entries below it).
    if (refusal.isEmpty() && FOwner->KeepExisting && !isDir && FLinks.IsDeferred(FEntryPath))
        refusal = QString::fromLatin1(platform::kDuplicateNotReplaced);
    if (!refusal.isEmpty()) {
        if (FOwner->OnEntrySkipped)
            FOwner->OnEntrySkipped(FOwner, isDir ? FEntryPath + QLatin1Char('\\') : FEntryPath, refusal);
        else
            CreateError(target, 0);
        return S_OK;
    }
    if (isDir) {
        if (!(FOwner->ExtractFlags & 1)) {
            const int fd = platform::OpenFolderBelow(walk, native, true);
            if (fd < 0) {
                if (!NameTheDiskCannotHold(FEntryPath + QLatin1Char('\\'), errno))
                    CreateError(target, 0);
                return S_OK;
            }
            ::close(fd);
            // Its recorded mode and time once the files inside it are written, where they may go.
            const platform::TFolderStamp stamp = FFolders.Note(
                walk, native, unixMode != 0 ? platform::EntryPermissionBits(unixMode) : -1, timed ? modified : -1);
            if (stamp == platform::TFolderStamp::Failed) {
                FOwner->SetLastOSError(platform::LastWinError());
                CreateError(target, 0);
                return S_OK;
            }
            LinksReplaced(FLinks.EntryWritten(FEntryPath));
            // A folder left as it is (the user's, also one reached through the user's own link,
            // which the walk just followed) is kept, no failure.
            const bool kept =
                stamp == platform::TFolderStamp::Kept || stamp == platform::TFolderStamp::ThroughLink;
            if (!kept)
                Written(target);
            else if (FOwner->OnEntrySkipped)
                FOwner->OnEntrySkipped(FOwner, FEntryPath + QLatin1Char('\\'),
                                       QString::fromLatin1(platform::kExistsNotReplaced));
        }
        return S_OK;
    }
    if (kind == platform::TEntryKind::Special || (kind == platform::TEntryKind::Link && size > uint64_t(platform::kMostLinkText))) {
        if (FOwner->OnEntrySkipped)
            FOwner->OnEntrySkipped(FOwner, FEntryPath,
                                   kind == platform::TEntryKind::Special
                                       ? QStringLiteral("device, pipe or socket")
                                       : QStringLiteral("link to a name the system cannot hold"));
        else
            CreateError(target, 0);
        return S_OK;
    }
    const qsizetype slash = native.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : native.left(slash);
    const QByteArray leaf = QFile::encodeName(native.mid(slash + 1));
    FFolderFd = FRun.OpenFolder(walk, folder);
    if (FFolderFd < 0) {
        if (NameTheDiskCannotHold(FEntryPath, errno))
            return S_OK;
        FOwner->SetLastOSError(platform::LastWinError());
        CreateError(target, 0);
        return S_OK;
    }
    struct stat st {};
    FReplaces = ::fstatat(FFolderFd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Where nothing is replaced, a file's name taken since it was judged stays as it is.
    if (FReplaces && FOwner->KeepExisting && kind != platform::TEntryKind::Link) {
        if (FOwner->OnEntrySkipped)
            FOwner->OnEntrySkipped(FOwner, FEntryPath, QString::fromLatin1(platform::kExistsNotReplaced));
        return S_OK;
    }
    if (FReplaces && !(FOwner->ExtractFlags & 2)) {
        bool confirm = false;
        if (FOwner->OnConfirmOverwrite)
            FOwner->OnConfirmOverwrite(FOwner, target, confirm);
        if (!confirm)
            return S_OK;
    }
    // A folder is never replaced; a link is (by a rename over its name, never through it).
    if (FReplaces && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        CreateError(target, 0);
        return S_OK;
    }
    QByteArray temp;
    const int fd = FRun.CreateTemp(temp);
    if (fd < 0) {
        FOwner->SetLastOSError(platform::LastWinError());
        CreateError(target, 0);
        return E_FAIL;
    }
    FTemp = temp;
    FTarget = leaf;
    FLinkEntry = kind == platform::TEntryKind::Link;
    if (FLinkEntry) {
        FLinkWalk = walk;
        FLinkFolder = folder;
    } else {
        LinksReplaced(FLinks.EntryWritten(FEntryPath));
    }
    // The recorded permission bits of a file (a Unix host's mode above 0x8000); else a replaced
    // file's own, else owner-only. A replaced file keeps its owner (as root; a new one has its
    // folder's).
    const int recorded = unixMode != 0 ? platform::EntryPermissionBits(unixMode) : -1;
    mode_t mode = recorded >= 0 ? mode_t(recorded) : FReplaces && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0600;
    if (attribDefined && (attributes & platform::FILE_ATTRIBUTE_READONLY))
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    if (FReplaces)
        platform::GiveOwner(fd, st.st_uid, st.st_gid);
    (void)platform::SetModeOn(fd, mode);
    FWriter = T7zPtr<T7zStreamWriter>(T7zStreamWriter::FromDescriptor(fd, attributes, modified, FOwner));
    *outStream = static_cast<IOutStream*>(FWriter.get());
    FWriter->AddRef();
    return S_OK;
}

HRESULT T7zArchiveExtractCallback::PrepareOperation(int32_t)
{
    return S_OK;
}

HRESULT T7zArchiveExtractCallback::SetOperationResult(int32_t opRes)
{
    if (FWriter) {
        if (opRes == kResOK) {
            // Only a complete, checked entry takes the target's place.
            const bool written = FWriter->Finish();
            FWriter.Reset();
            if (!written) {
                CreateError(FEntryPath, 0);
            } else if (FLinkEntry) {
                MakeLink();
            } else if (FReplaces) {
                FRun.DeferReplacement(FTemp, FTarget, FEntryPath, 0, FWritten);
                FTemp.clear();
                if (FRun.ReplacementsDue())
                    CommitReplacements();
            } else if (!FRun.PlaceTemp(FTemp, FTarget,
                                       FOwner->KeepExisting ? platform::TOverExisting::Keep
                                                            : platform::TOverExisting::Replace)) {
                const int error = errno;
                // A name the disk cannot hold leaves this entry out, said so; the rest goes on.
                // Where nothing is replaced, what took the name since it was judged stays, and
                // a disk without a safe way to keep it is named.
                if (platform::DiskRefusesName(error, QFile::decodeName(FTarget)) && FOwner->OnEntrySkipped) {
                    FOwner->OnEntrySkipped(FOwner, FEntryPath, QString::fromLatin1(platform::kNameTheDiskCannotHold));
                } else if (FOwner->KeepExisting && FOwner->OnEntrySkipped) {
                    FOwner->OnEntrySkipped(FOwner, FEntryPath,
                                           error == EEXIST ? QString::fromLatin1(platform::kExistsNotReplaced)
                                                           : platform::PlaceRefusal(error, FRun.FolderFd()));
                } else {
                    errno = error;
                    FOwner->SetLastOSError(platform::LastWinError());
                    CreateError(FEntryPath, 0);
                }
            } else {
                FTemp.clear();
                Written(FWritten);
            }
        }
        DropCurrent();
    }
    if (opRes != kResOK && FSkipped && FOwner->Password.isEmpty() && FOwner->OnEntrySkipped
        && PropBool(*FLibrary, FArchive, FCurrentIndex, kpidEncrypted)) {
        // An encrypted entry nobody gave the password of: said as such, not as damage.
        FOwner->OnEntrySkipped(FOwner, FEntryPath, QString::fromLatin1(platform::kNoPassword));
    } else if (opRes != kResOK) {
        const int code = opRes == kResUnsupportedMethod ? 4 : opRes == kResCRCError ? 3 : 2;
        FOwner->RaiseError(code, FEntryPath);
        // A wrong password is asked again, when someone can answer; one its data refused before
        // and given again is the damage it is.
        const QString tried = FOwner->Password;
        if (!tried.isEmpty() && !FRefused.contains(tried) && FOwner->CanAskPassword()) {
            FRefused.insert(tried);
            FOwner->Password.clear();
        }
    }
    return S_OK;
}

HRESULT T7zArchiveExtractCallback::CryptoGetTextPassword(BSTR* password)
{
    FOwner->PasswordRequested = true;
    QString pw = FOwner->Password;
    if (pw.isEmpty() && !FSkipped) {
        if (FOwner->AskPassword(FEntryPath, false, pw))
            FOwner->Password = pw;
        else
            FSkipped = true;
    }
    *password = FLibrary->AllocString(ToWide(FOwner->Password).c_str());
    return *password ? S_OK : E_OUTOFMEMORY;
}

// The link entry in work, from the text its temporary holds: made where it stays inside the
// output folder, else skipped with the reason.
void T7zArchiveExtractCallback::MakeLink()
{
    QByteArray text;
    const int fd = ::openat(FFolderFd, FTemp.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        text.resize(platform::kMostLinkText + 1);
        const ssize_t n = ::pread(fd, text.data(), size_t(text.size()), 0);
        text.resize(n < 0 ? 0 : qsizetype(n));
        ::close(fd);
    }
    FRun.RemoveTemp(FTemp);
    FTemp.clear();
    if (fd < 0) {
        CreateError(FEntryPath, 0);
        return;
    }
    // Its text is checked where it is made, at the end of the run, and it is reported written
    // once it is made.
    FLinks.Defer(FEntryPath, FLinkWalk, FLinkFolder, FTarget, text, FWritten);
}

void T7zArchiveExtractCallback::NoteLinkEntries(const uint32_t* indices, uint32_t count)
{
    if (!indices && FArchive->GetNumberOfItems(&count) != S_OK)
        return;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t index = indices ? indices[n] : n;
        bool attribDefined = false;
        const uint32_t attributes = uint32_t(PropNumber(*FLibrary, FArchive, index, kpidAttrib, &attribDefined));
        if (PropBool(*FLibrary, FArchive, index, kpidIsAnti))
            continue;
        const QString name = index < uint32_t(FNames.size()) ? FNames[qsizetype(index)]
                                                              : EntryPath(*FLibrary, FArchive, index, FOwner->ArchiveName);
        const bool folder = (attribDefined && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY))
                            || PropBool(*FLibrary, FArchive, index, kpidIsDir);
        if (folder || !attribDefined || !(attributes & 0x8000)
            || platform::EntryKindOfMode(attributes >> 16) != platform::TEntryKind::Link)
            FLinks.NoteEntry(name, folder);
        else
            FLinks.NoteLink(name);
    }
}

bool T7zArchiveExtractCallback::Finish()
{
    DropCurrent();
    CommitReplacements();
    // Links come after every file and folder, and folders get their modes and times after them,
    // never through a link made.
    FLinks.MakeAll([this](const platform::TRestoreWalk& walk, const QString& folder) { return FRun.OpenFolder(walk, folder); },
                   [this](const QString& target) { Written(target); },
                   [this](const QString& name, const QString& refusal) {
                       if (!refusal.isEmpty() && FOwner->OnEntrySkipped) {
                           FOwner->OnEntrySkipped(FOwner, name, refusal);
                           return;
                       }
                       if (refusal == QLatin1String(platform::kExistsNotReplaced))
                           return; // what took the link's name stays, no failure
                       FOwner->SetLastOSError(platform::LastWinError());
                       CreateError(name, 0);
                   });
    for (const QString& folder : FFolders.Apply())
        CreateError(folder, 0);
    if (FRun.SyncFileSystems())
        return true;
    FOwner->SetLastOSError(platform::LastWinError());
    return false;
}

// ---- open

T7zArchiveOpenCallback::T7zArchiveOpenCallback(TZEVCustom7ZIP* owner, const T7zLibrary* library,
                                               const QString& archiveName)
    : FOwner(owner), FLibrary(library), FArchiveName(archiveName)
{
}

HRESULT T7zArchiveOpenCallback::QueryInterface(const GUID& iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback)
        return Answer(this, object, static_cast<IArchiveOpenCallback*>(this));
    if (iid == IID_ICryptoGetTextPassword)
        return Answer(this, object, static_cast<ICryptoGetTextPassword*>(this));
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT T7zArchiveOpenCallback::SetTotal(const uint64_t*, const uint64_t*)
{
    return S_OK;
}

HRESULT T7zArchiveOpenCallback::SetCompleted(const uint64_t*, const uint64_t*)
{
    return FOwner->StopRequested ? E_ABORT : S_OK;
}

HRESULT T7zArchiveOpenCallback::CryptoGetTextPassword(BSTR* password)
{
    FOwner->PasswordRequested = true;
    FOwner->HeaderPasswordRequested = true;
    QString pw = FOwner->Password;
    if (pw.isEmpty()) {
        if (!FOwner->AskPassword(FArchiveName, true, pw)) {
            *password = nullptr;
            return E_ABORT;
        }
        FOwner->Password = pw;
    }
    *password = FLibrary->AllocString(ToWide(pw).c_str());
    return *password ? S_OK : E_OUTOFMEMORY;
}

} // namespace zevb::sevenzip
