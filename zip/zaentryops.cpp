// The entry operations of the archiver: adding files and streams, the write pipeline of the
// commit, selecting and finding entries, extracting, testing and deleting.
#include "ziparchiver.h"

#include "zaexception.h"
#include "zadeflateahead.h"
#include "zainflateahead.h"
#include "zaextractrun.h"
#include "zakeyahead.h"
#include "zanullstream.h"
#include "zapaths.h"
#include "zavolumewriter.h"
#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/restoreentries.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <openssl/crypto.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace zevb::zip;
namespace platform = zevb::platform;

namespace {

// An encrypted entry's data failed its check under a password that only the quick header check
// had accepted.
struct TUnprovenKeyFailed {};

// The target back at start, what was written after it gone.
bool Rewind(QIODevice& target, qint64 start)
{
    // ExtractEntry passes -1 for a sequential target, which has no position to return to. The
    // answer false then stops it from trying another password on top of what is already written.
    if (start < 0)
        return false;
    // The file is cut as well as repositioned: a later attempt that writes less would otherwise
    // leave the tail of the earlier one behind its own data.
    if (auto* file = qobject_cast<QFileDevice*>(&target))
        return file->resize(start) && file->seek(start);
    // QBuffer has no resize of its own, so its byte array is cut directly. With start at 0, as for
    // the text of a link, nothing remains.
    if (auto* buffer = qobject_cast<QBuffer*>(&target)) {
        buffer->buffer().truncate(int(start));
        return buffer->seek(start);
    }
    return target.seek(start);
}

// UTC offset at a moment through the C library, which keeps the zone it read.
bool OffsetAt(qint64 secs, long& offset)
{
    const time_t t = time_t(secs);
    struct tm local {};
    if (!::localtime_r(&t, &local))
        return false;
    // Seconds east of UTC with daylight saving included, for example 7200 in a zone two hours
    // ahead. DosMoment subtracts this from the wall time to reach UTC.
    offset = local.tm_gmtoff;
    return true;
}

// The moment (ms since the epoch) of a packed DOS date-time in local time; false when it names
// none. Where no offset change lies within a day of it the wall time is taken directly; anything
// else goes through the full conversion, which reads the zone file several times.
bool DosMoment(uint32_t dos, qint64& msecs)
{
    // The date is the upper half: 7 bits of year since 1980, 4 of month, 5 of day. The time is the
    // lower half: 5 bits of hour, 6 of minute, 5 of seconds halved. So 0x586F6DAF reads as
    // 2024-03-15 13:45:30.
    const uint32_t date = dos >> 16, time = dos & 0xFFFF;
    const QDate d(int(1980 + (date >> 9)), int((date >> 5) & 15), int(date & 31));
    const int h = int(time >> 11), m = int((time >> 5) & 63), sec = int((time & 31) * 2);
    // The bit fields can hold more than a clock shows, such as hour 31, minute 63 or second 62.
    // Such values leave the short way and are judged by the full conversion below.
    if (d.isValid() && h <= 23 && m <= 59 && sec <= 59) {
        // 2440588 is the Julian day of 1970-01-01, so this is the wall time counted as if it were
        // UTC. For 1980-01-01 00:00 it gives 3652 days, or 315532800 seconds.
        const qint64 wall = (d.toJulianDay() - 2440588) * 86400 + h * 3600 + m * 60 + sec;
        long before = 0, after = 0, at = 0, earlier = 0;
        // Near a change of offset a wall time can occur twice or not at all. So the offsets a day
        // before and a day after must agree, and so must those at the resulting moment itself and
        // six hours before it.
        if (OffsetAt(wall - 86400, before) && OffsetAt(wall + 86400, after) && before == after
            && OffsetAt(wall - before, at) && at == before && OffsetAt(wall - before - 6 * 3600, earlier)
            && earlier == before) {
            // Wall time less offset is UTC: 12:00 in a zone one hour ahead becomes 11:00.
            msecs = (wall - before) * 1000;
            return true;
        }
    }
    const QDateTime modified = platform::DosToDateTime(dos);
    if (!modified.isValid())
        return false;
    msecs = modified.toMSecsSinceEpoch();
    return true;
}

// ReadPiece is the step for copying a stream and for reading deflated data. StoredPiece is smaller
// because stored data is not expanded: one step of input is one step of output and of progress.
// InflatedPiece is how much output may build up within one piece of input before progress is told
// again.
constexpr qint64 ReadPiece = 1 << 20;
constexpr qint64 StoredPiece = 65535;
constexpr qint64 InflatedPiece = 16 << 20;

// Ends a zlib stream when it leaves the scope.
struct ZStreamGuard {
    // The stream is borrowed, not owned. Both users declare it just before the guard, so that it
    // still exists when the guard's destructor runs.
    z_stream* z;
    // Null for a stored entry, whose stream was never initialised and must not be ended.
    int (*end)(z_stream*);
    ~ZStreamGuard()
    {
        if (end)
            end(z);
    }
};

// The journal or the new-archive temporary of the archive (both named after it).
bool IsCommitTemporary(const QString& path, const QString& archive)
{
    // The length and prefix tests come first, so the two temporary names are built only for paths
    // that begin with the archive's own. ScanFolder uses this to keep the archive's working files
    // out of the archive.
    return !archive.isEmpty() && path.size() > archive.size() && path.startsWith(archive)
           && (CommitJournalPath(archive) == path || NewArchivePath(archive) == path);
}

uint32_t DosDateTimeOf(const TDirItem& item)
{
    // With the date in the upper half, two packed values compare as plain numbers in time order.
    // The newer and older rules for overwriting rest on this.
    return uint32_t(item.ModDate) << 16 | item.ModTime;
}

uint32_t DosDateTimeOfFile(const QString& nativePath)
{
    const QFileInfo info(nativePath);
    const QDateTime modified = info.lastModified();
    // A file whose time cannot be read counts as modified now, so a packed value is there in
    // either case.
    return platform::DateTimeToDos(modified.isValid() ? modified : QDateTime::currentDateTime(), true);
}

// The folder of a name is the mask's folder (without case for a mask with wildcards).
bool SameMaskFolder(const QString& mask, const QString& name)
{
    // Both names come in the backslash form. The mask "docs\*.txt" shares a folder with
    // "Docs\a.txt", while the plain name "docs\a.txt" does not, because without wildcards the case
    // must match too.
    return ExtractFilePath(mask).compare(ExtractFilePath(name),
                                         HasWildcards(mask) ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Adding

bool TZABaseArchiver::AddEntry(TDirItem item, const QString& sourcePath, qint64 sourceDosDateTime)
{
    // Turns an item into a pending record of the directory; no data is read here, since WriteEntry
    // does that in the commit. The result is false when the handler empties the name or when the
    // entry already there is to stay. Name and attributes go through local copies so that the
    // handler's changes can be taken over below.
    uint32_t attributes = item.ExternalAttributes;
    QString name = item.EntryName;
    DoStoreFile(name, attributes, item.EntryComment, sourcePath);
    if (name.isEmpty())
        return false;
    const bool folder = item.IsFolder() || name.endsWith(QLatin1Char('/'));
    item.EntryName = name;
    item.ExternalAttributes = attributes;

    TZADirArray& dir = FManager->Dir;
    const int existing = dir.IndexOf(name);
    if (existing >= 0) {
        // The new item is compared with the entry that holds the name at present, which may itself
        // still be pending from this same update.
        const uint32_t entryDate = DosDateTimeOf(dir.ItemRef(existing));
        bool replace = true;
        switch (FOptions.OverwriteMode) {
        case omPrompt: {
            QString dest = name;
            // The answer starts as no: a handler that sets nothing leaves the existing entry in
            // place.
            replace = false;
            DoConfirmOverwrite(sourcePath, dest, replace);
            break;
        }
        case omAlways:
            break;
        case omNever:
            replace = false;
            break;
        case omIfNewer:
            // The comparison is strict, so equal times keep the existing entry. DOS times step by
            // two seconds, and a change within one step counts as no change. A source without a
            // date comes as 0 and is never newer.
            replace = sourceDosDateTime > entryDate;
            break;
        case omIfOlder:
            replace = sourceDosDateTime < entryDate;
            break;
        }
        if (!replace)
            return false;
    }

    item.Signature = SigCentralHeader;
    item.VersionNeeded = NewEntryVersion(FOptions.OEMFileNames, false);
    item.VersionMadeBy = MadeByOf(item, item.VersionNeeded);
    // A first setting, from the state at the time of adding. WriteEntry sets the flags again when
    // the data is written.
    item.Flags = folder ? 2 : (FPassword.isEmpty() ? 0 : 1);
    if (folder)
        item.Level = 0;
    // 8 is deflate and 0 is stored. WriteEntry can still fall back to stored when the source turns
    // out to be empty.
    item.Method = item.ActualMethod = item.Level > 0 ? 8 : 0;
    item.Crc32 = 0;
    item.CompressedSize = 0;
    item.Extras.clear();
    item.ExtraLength = 0;
    // The length field has 16 bits, so a longer comment is counted as 65535.
    item.CommentLength = uint16_t(std::min<qsizetype>(item.EntryComment.size(), 0xFFFF));
    item.DiskNumberStart = 0;
    item.InternalAttributes = 0;
    // An empty password is what makes WriteEntry write an entry unencrypted. A folder has no data
    // to protect and gets none.
    item.EntryPassword = folder ? QByteArray() : FPassword;
    item.Cipher = 0;
    // Stays set until WriteEntry has written the data and the final header.
    item.Pending = true;
    item.SourcePath = sourcePath;
    item.RawName.clear();
    item.NamedAfterArchive = false;
    // -1 marks an entry that has no counterpart among the saved ones. An update replaces it below
    // with the number of the entry it takes over.
    item.SavedIndex = -1;
    if (existing >= 0) {
        item.PendingOperation = poUpdate;
        // Read before SetItem overwrites the old record. An entry that was itself added in this
        // update keeps its -1 in this way.
        item.SavedIndex = dir.ItemRef(existing).SavedIndex;
        dir.SetItem(existing, item);
    } else {
        item.PendingOperation = poAdd;
        dir.Add(item);
    }
    return true;
}

// Adds one file entry whose data comes from a stream. With copy the bytes are read now into a
// buffer that the item owns. Without it the item only points at the caller's stream, which must
// stay alive until the commit has read it, from its start. For a copy, a size of 0 means the whole
// stream, whatever the position says.
void TZABaseArchiver::AddFromStream(const QString& name, QIODevice* stream, double date, uint32_t attributes,
                                    qint64 size, qint64 position, bool copy)
{
    if (!stream)
        throw EZAException(6, this);
    QString entryName = SlashedName(name);
    // A stream is a file's data. With a slash left at the end, AddEntry would take the name for a
    // folder and drop the data.
    if (entryName.endsWith(QLatin1Char('/')))
        entryName.chop(1);
    BeginUpdate();
    try {
        CheckOpen(ckOpen);
        TDirItem item;
        item.EntryName = entryName;
        item.ExternalAttributes = attributes;
        // Date 0 stands for no date and is stored as zeros rather than converted.
        const uint32_t dos = date == 0 ? 0 : platform::DateTimeToDos(platform::TDateTimeToDateTime(date), true);
        item.ModDate = uint16_t(dos >> 16);
        item.ModTime = uint16_t(dos & 0xFFFF);
        item.Level = uint8_t(CompressionMode());
        if (copy) {
            auto buffer = std::make_shared<QBuffer>();
            buffer->open(QIODevice::ReadWrite);
            const qint64 from = size == 0 ? 0 : position;
            // For a stream of 1000 bytes, size 0 gives the range 0 to 1000, while size 200 at
            // position 300 gives the range 300 to 500.
            qint64 left = size == 0 ? stream->size() : size;
            if (!stream->seek(from))
                throw EZAException(33, this, {name});
            while (left > 0) {
                const QByteArray piece = stream->read(std::min(left, ReadPiece));
                // A stream that ends early just ends the copy. The size recorded below is that of
                // the buffer, so it agrees with what was really read.
                if (piece.isEmpty())
                    break;
                buffer->write(piece);
                left -= piece.size();
            }
            item.SourceStream = buffer;
            item.OwnsStream = true;
        } else {
            // The deleter does nothing: the pointer has the same type as an owned stream, but the
            // caller's object is never destroyed through it.
            item.SourceStream = std::shared_ptr<QIODevice>(stream, [](QIODevice*) {});
            item.OwnsStream = false;
        }
        const uint64_t sourceSize = uint64_t(item.SourceStream->size());
        item.Zip64Values.UncompressedSize = sourceSize;
        // The 32-bit field holds all ones for a size that does not fit, and the true value stands
        // in Zip64Values. A source of 5368709120 bytes gives 0xFFFFFFFF here.
        item.UncompressedSize = sourceSize >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sourceSize);
        AddEntry(item, QString(), dos);
    } catch (...) {
        // Ends the update begun above and puts the directory back to its saved state, so a failed
        // call leaves no half-made entry.
        CancelUpdate();
        FManager->Dir.Assign(FManager->SavedDir);
        throw;
    }
    // Outside the try block on purpose: a failure in ending the update must not lead to cancelling
    // one that is already ended.
    EndUpdate();
}

// Tells whether a path on disk falls under one of the masks. A mask with a drive or a UNC start is
// held against the full path, a mask without a folder against the bare name, and the rest against
// the path relative to the base folder. Folders are tried with and without a closing backslash.
bool TZABaseArchiver::MatchesDiskMasks(const QStringList& masks, const QString& path, bool folder) const
{
    const QString cwd = CurrentDirectory();
    QString base = FBaseDir.isEmpty() ? ExpandFileName(cwd) : ExpandAgainst(QString(), FBaseDir, cwd);
    if (!base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('\\');
    const QString subject = folder ? path + QLatin1Char('\\') : path;
    for (QString mask : masks) {
        mask = BackslashedName(mask.trimmed());
        if (mask.isEmpty())
            continue;
        // Taken as everything, so a name without a dot matches as well.
        if (mask == QLatin1String("*.*"))
            return true;
        if (HasDrive(mask) || IsUnc(mask)) {
            if (MatchesFileMask(subject, mask) || MatchesFileMask(path, mask))
                return true;
            // A full mask ending in "*.*" also takes everything below its folder, at any depth:
            // "C:\data\*.*" covers "C:\data\a\b" although that name has no dot.
            if (mask.endsWith(QLatin1String("*.*")) && subject.startsWith(ExtractFilePath(mask), Qt::CaseInsensitive))
                return true;
            continue;
        }
        if (!mask.contains(QLatin1Char('\\'))) {
            // Only the last part of the path counts, so "*.tmp" applies at every depth.
            if (MatchesFileMask(ExtractFileName(path), mask))
                return true;
            continue;
        }
        // A leading backslash means the base folder here, not the root of a drive.
        if (mask.startsWith(QLatin1Char('\\')))
            mask.remove(0, 1);
        // A path outside the base folder has no relative form, so a relative mask cannot match it.
        if (subject.startsWith(base)) {
            const QString relative = subject.mid(base.size());
            // With the base "C:\work\" the folder "C:\work\src" gives "src\" and "src", and a mask
            // may be written either way.
            const QString relativePlain = folder ? relative.chopped(1) : relative;
            if (MatchesFileMask(relative, mask) || MatchesFileMask(relativePlain, mask))
                return true;
        }
    }
    return false;
}

void TZABaseArchiver::AddFile(const QString& path, uint32_t attributes, bool folder)
{
    bool confirm = true;
    // Asked before the file is looked at, so a refused file costs no disk access here.
    DoConfirmProcessFile(path, poAdd, confirm);
    if (!confirm)
        return;
    QString stored = StoredNameOf(path, FBaseDir.isEmpty() ? WorkingDir() : FBaseDir, FOptions.StorePath);
    if (stored.isEmpty())
        return;
    // The closing slash is what marks a folder entry: AddEntry and WriteEntry both look for it.
    if (folder && !stored.endsWith(QLatin1Char('/')))
        stored += QLatin1Char('/');
    const QString native = platform::NativePath(LongPath(path));
    TDirItem item;
    item.EntryName = stored;
    item.ExternalAttributes = attributes;
    // The file's type and permission bits go in the upper half, where readers on Unix find them.
    struct stat st {};
    // stat follows links, so a link to a file gets the mode of that file. A file of mode 0100644
    // with attributes 0x20 gives 0x81A40020. When the call fails, the attributes stay as they were
    // passed.
    if (::stat(QFile::encodeName(native).constData(), &st) == 0)
        item.ExternalAttributes = (attributes & 0xFFFF) | (uint32_t(st.st_mode & 0xFFFF) << 16);
    const uint32_t dos = DosDateTimeOfFile(native);
    item.ModDate = uint16_t(dos >> 16);
    item.ModTime = uint16_t(dos & 0xFFFF);
    // Level 0 makes AddEntry choose the stored method. The masks for this are meant for files that
    // gain nothing from deflating.
    item.Level = folder || MatchesDiskMasks(FNoCompressionMasks, path, folder) ? 0 : uint8_t(CompressionMode());
    // A figure for the pending record. WriteEntry goes by the size of the source it opens, which
    // may have changed by then.
    const uint64_t size = folder ? 0 : uint64_t(std::max<qint64>(QFileInfo(native).size(), 0));
    item.Zip64Values.UncompressedSize = size;
    item.UncompressedSize = size >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
    AddEntry(item, path, dos);
}

// Lists one folder (Windows form, no trailing "\") for files matching the name mask, and its
// subfolders as the options say. Links are never followed into folders.
void TZABaseArchiver::ScanFolder(const QString& folder, const QString& mask, bool recurse, bool folderBit)
{
    QList<platform::FileEntry> entries;
    if (!platform::ListDirectory(platform::NativePath(LongPath(folder + QLatin1Char('\\'))), entries))
        return;
    const int searchAttr = FOptions.SearchAttr;
    // An archive in memory has no file on disk to leave out, and the empty name equals no path
    // found here.
    const QString archive =
        FInMemory || FFileName.isEmpty() ? QString() : ExpandAgainst(QString(), FFileName, WorkingDir());
    for (const platform::FileEntry& entry : entries) {
        // From here on the path is carried in the Windows form. A name that this form cannot
        // express is reported and left out rather than stored under another name.
        if (!platform::IsExpressiblePath(entry.name)) {
            platform::ReportUnsupportedName(platform::NativePath(folder) + QLatin1Char('/') + entry.name);
            continue;
        }
        const QString path = folder + QLatin1Char('\\') + entry.name;
        bool isDir = entry.type == platform::EntryType::Directory;
        uint32_t attributes = entry.attributes;
        if (entry.type == platform::EntryType::Symlink) {
            // QFileInfo looks at what the link leads to, so a dangling link is dropped here just
            // like a link to a folder.
            const QFileInfo target(platform::NativePath(path));
            if (!target.isFile())
                continue; // a link to a folder is never followed
            // The link is stored as the file it leads to. Without 0x20 the test against SearchAttr
            // further down could refuse it.
            attributes = (attributes & ~0x400u) | 0x20;
        } else if (entry.type == platform::EntryType::Other) {
            continue;
        }
        if (isDir) {
            // An excluded folder is left out with everything below it, because the scan does not
            // go into it.
            if (MatchesDiskMasks(FExclusionMasks, path, true))
                continue;
            // The name is tried with a dot at the end too, so that a mask asking for a dot can
            // match a folder named without one. A folder that matches is added and scanned to the
            // bottom even when recursion is off; one that does not match is entered only with
            // recursion on.
            if (folderBit && (MatchesFileMask(entry.name, mask) || MatchesFileMask(entry.name + ".", mask))) {
                AddFile(path, attributes, true);
                ScanFolder(path, mask, true, folderBit);
            } else if (recurse) {
                ScanFolder(path, mask, true, folderBit);
            }
            continue;
        }
        if (!MatchesFileMask(entry.name, mask))
            continue;
        // One attribute shared with SearchAttr is enough, the folder bit 0x10 left aside: 0x21
        // against 0x20 leaves 0x20, so the file is taken. A file without attributes has nothing to
        // share and is taken only when SearchAttr holds all the bits of 0x27.
        const bool taken = (attributes & uint32_t(searchAttr) & ~0x10u) != 0
                           || (attributes == 0 && (searchAttr & 0x27) == 0x27);
        // The archive must not take in itself or the temporaries of its own commit, which may lie
        // in the scanned folder.
        if (!taken || path == archive || IsCommitTemporary(path, archive) || MatchesDiskMasks(FExclusionMasks, path, false))
            continue;
        AddFile(path, attributes, false);
    }
}

// Turns the file masks into pending entries inside one update, so either the whole list is added
// or, after an exception, none of it. The lock is recursive: a method called from here may take it
// again.
void TZABaseArchiver::AddFiles()
{
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    BeginUpdate();
    try {
        CheckOpen(ckOpen);
        const QString cwd = WorkingDir();
        QString base = ResolvedBaseDir();
        // A drive root such as "C:\" has three characters and keeps its backslash, since "C:"
        // alone would no longer name the root.
        while (base.endsWith(QLatin1Char('\\')) && base.size() > 3)
            base.chop(1);
        // Folder entries are added only when SearchAttr asks for folders.
        const bool folderBit = FOptions.SearchAttr & 0x10;
        // A list of single files (as a backup passes them) takes one entry each: room for all
        // at once rather than growth steps that overshoot.
        if (std::none_of(FFileMasks.cbegin(), FFileMasks.cend(), [](const QString& m) { return HasWildcards(m); }))
            FManager->Dir.Reserve(FManager->Dir.Count() + int(FFileMasks.size()));
        for (QString mask : FFileMasks) {
            mask = BackslashedName(mask.trimmed());
            if (mask.isEmpty())
                continue;
            bool unchanged = false;
            // A full path is marked as unchanged and may take the direct way below. One with ".."
            // in it has to be expanded first, so it goes through the folder scan like a relative
            // mask.
            if (IsUnc(mask) || HasDrive(mask) || mask.contains(QLatin1String(".."))) {
                unchanged = !mask.contains(QLatin1String(".."));
            } else if (mask.startsWith(QLatin1String(".\\"))) {
                // Kept: expanding drops the step, and the rest may start like a drive ("a:b").
            } else if (mask.startsWith(QLatin1Char('\\'))) {
                // Without the leading backslash the mask expands against the base folder instead
                // of a root.
                mask = mask.mid(1);
            }
            const QString full = ExpandAgainst(base, mask, cwd);
            // A full path to an existing file is added without listing its folder, which matters
            // for long lists of single files. The exclusion masks and SearchAttr belong to the
            // scan and are not applied to it.
            if (unchanged && !HasWildcards(full) && FileExists(full)) {
                platform::FileEntry entry;
                if (platform::StatEntry(platform::NativePath(LongPath(full)), entry))
                    AddFile(full, entry.attributes & ~0x400u, false);
                continue;
            }
            QString folder = ExtractFilePath(full);
            // ScanFolder wants no closing backslash. The loop stops at a drive root, which the
            // next step then shortens: "C:\" becomes "C:", and ScanFolder puts the backslash back.
            while (folder.endsWith(QLatin1Char('\\')) && folder.size() > 3)
                folder.chop(1);
            if (folder.endsWith(QLatin1Char('\\')))
                folder.chop(1);
            // The name part as given: expanding drops a trailing "." that "*." needs.
            const QString nameMask = ExtractFileName(mask).isEmpty() ? ExtractFileName(full) : ExtractFileName(mask);
            ScanFolder(folder, nameMask, FOptions.Recurse, folderBit);
        }
    } catch (...) {
        CancelUpdate();
        FManager->Dir.Assign(FManager->SavedDir);
        throw;
    }
    EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Writing one entry in the commit

namespace {
// The errno a failed write to device is said with (platform::WriteFailureErrno on its file).
int DeviceWriteErrno(const QIODevice& device)
{
    // Saved before anything else runs, because the calls below may change errno. A device without
    // a file descriptor gets this value as it is.
    const int error = errno;
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file && file->handle() >= 0 ? zevb::platform::WriteFailureErrno(file->handle(), error) : error;
}
} // namespace

// Writes the whole count or throws. A short write moves on through the data and tries the rest.
// When nothing is written, the disk-full event decides between another try with the same bytes and
// giving up.
void TZABaseArchiver::WriteOut(QIODevice& device, const char* data, qint64 count)
{
    while (count > 0) {
        const qint64 written = device.write(data, count);
        if (written == count)
            return;
        if (written > 0) {
            data += written;
            count -= written;
            continue;
        }
        // Taken before the event runs, since a handler may do file work of its own and change
        // errno.
        const int systemError = DeviceWriteErrno(device);
        // The default is to give up, so that without an answer the loop cannot go on for ever.
        bool cancel = true;
        DoDiskFull(0, FFileName, cancel);
        if (cancel) {
            // Tells ProcessSelected to stop at once instead of asking the failure handler about
            // this entry.
            FCancelled = true;
            throw EZAException::System(46, systemError, this);
        }
    }
}

// Tells the progress of the current entry and of the whole run from the shared counters. Callers
// test FCancelled after it, which is how a cancel given in a handler reaches the reading and
// writing loops.
void TZABaseArchiver::RaiseProgress(TZAProcessOperation operation, const QString& name)
{
    bool cancel = false;
    // An entry of no size counts as complete, which also avoids a division by zero.
    const double file = FEntrySize > 0 ? double(FEntryPosition) / double(FEntrySize) * 100 : 100;
    if (FProgressOn)
        DoFileProgress(name, file, operation, ppProcess, cancel);
    // Bytes are the first choice: 300 done and 100 into the current entry out of 1000 gives 40.
    // When there are no bytes to count, entries are used: one done of four gives 25. With neither
    // known the value stays in the middle.
    double overall = 50;
    if (FBytesToDo > 0)
        overall = double(FBytesDone + FEntryPosition) / double(FBytesToDo) * 100;
    else if (FEntriesToDo > 0)
        overall = ((FEntrySize > 0 ? double(FEntryPosition) / double(FEntrySize) : 0) + double(FEntriesDone))
                  / double(FEntriesToDo) * 100;
    DoOverallProgress(overall, operation, ppProcess, cancel);
}

// Writes one pending entry at the end of the output: a provisional local header, the data, then
// the same header again with the CRC and sizes now known. The item receives its final values on
// the way. When the run is cancelled the method returns early and the entry stays pending.
void TZABaseArchiver::WriteEntry(TDirItem& item, QIODevice& out)
{
    UpdateCompressionMethod();
    const QString name = item.EntryName;
    const TZAProcessOperation operation = item.PendingOperation;
    bool cancel = false;
    DoFileProgress(name, 0, operation, ppStart, cancel);
    if (FCancelled)
        return;
    const bool folder = item.IsFolder() || name.endsWith(QLatin1Char('/'));

    // The source: deflated ahead by a worker, a stream, or the file read here.
    TZADeflateAhead::Result ahead;
    // Workers deflate plain files only. A stream, an encrypted entry or a stored one is read here,
    // and so is a file for which Take has no result.
    const bool fromAhead = !folder && !item.SourceStream && item.EntryPassword.isEmpty() && item.Level > 0
                           && FDeflateAhead && FDeflateAhead->Take(item.EntryName, item.SourcePath, item.Level, ahead);
    QIODevice* source = nullptr;
    std::unique_ptr<QFile> file;
    qint64 savedPosition = 0;
    if (!fromAhead && !folder && item.SourceStream) {
        source = item.SourceStream.get();
        // Remembered because reading moves a stream that belongs to the caller; RestorePosition
        // puts it back on leaving.
        savedPosition = source->pos();
    } else if (!fromAhead && !folder) {
        // The file as the caller listed it (or, unlisted, as the rule for links finds it now).
        auto openSource = [&](const QString& path) {
            // A new QFile for each try, so a second path does not start on an object that has
            // failed.
            file = std::make_unique<QFile>();
            const int fd = platform::OpenBackupFile(path, platform::NativePath(LongPath(path)), SourceLookup);
            // QFile takes over the descriptor only once open succeeds; until then it has to be
            // closed here or it would leak.
            if (fd >= 0 && !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                ::close(fd);
            return file->isOpen();
        };
        if (!openSource(item.SourcePath)) {
            QString other = item.SourcePath;
            bool skip = false;
            // For a locked file the handler may name another file to read instead. Its data is
            // stored under the name of this entry. A skip, or a second path that cannot be opened
            // either, ends in exception 33.
            if (OnAddFileOpenErrorEvent && IsLocked(item.SourcePath)) {
                OnAddFileOpenErrorEvent(this, other, skip);
                if (!skip && !other.isEmpty())
                    openSource(other);
            }
            if (!file->isOpen())
                throw EZAException(33, this, {item.SourcePath});
        }
        source = file.get();
    }
    // Runs on every way out, including exceptions and a cancel. It does nothing when the source is
    // a file opened here.
    struct RestorePosition {
        QIODevice* stream;
        qint64 position;
        ~RestorePosition()
        {
            if (stream)
                stream->seek(position);
        }
    } restore{item.SourceStream && source ? source : nullptr, savedPosition};

    const uint64_t sourceSize = fromAhead ? uint64_t(ahead.Size) : source ? uint64_t(source->size()) : 0;
    const bool encrypted = !folder && !item.EntryPassword.isEmpty();
    const bool aes = encrypted && FEncryptionMethod != caPkzipClassic;
    // An empty source is stored: even an empty deflate stream takes bytes, so there is nothing to
    // gain.
    const int level = folder || sourceSize == 0 ? 0 : item.Level;
    const uint16_t method = level > 0 ? 8 : 0;
    const qint64 chunk = DeflateChunkOfLevel(level);
    QByteArray buffer;

    // Returns false at the end of the data and on a read error alike. An error shows afterwards,
    // when the number of bytes read differs from the size of the source.
    auto readChunk = [&](QByteArray& into) {
        into.resize(chunk);
        const qint64 got = source->read(into.data(), chunk);
        into.resize(std::max<qint64>(got, 0));
        return got > 0;
    };

    // Encrypted entries are read twice: the CRC goes into the PKWARE header.
    uint32_t firstCrc = 0xFFFFFFFFu;
    if (encrypted) {
        if (!source->seek(0))
            throw EZAException(33, this, {item.SourcePath});
        while (readChunk(buffer))
            firstCrc = UpdateCrc32(firstCrc, buffer.constData(), buffer.size());
        firstCrc ^= 0xFFFFFFFFu;
    }
    // Back to the start, either after the first reading or from wherever the caller had left the
    // stream. A sequential source cannot seek and is read from where it stands.
    if (source && !source->seek(0) && !source->isSequential())
        throw EZAException(33, this, {item.SourcePath});

    std::unique_ptr<TAESCryptoTransform> transform;
    // What an earlier attempt or the record of a replaced entry left behind must go, because the
    // extra fields and the raw name set the length of the header.
    item.Extras.clear();
    item.Flags = folder ? 2 : (encrypted ? 1 : 0);
    item.ActualMethod = method;
    // An AES entry carries 99 as its method in the headers, while the true method goes into the
    // AES extra field. ActualMethod keeps it at hand here.
    item.Method = aes ? 99 : method;
    item.Cipher = 0;
    item.RawName.clear();
    item.NamedAfterArchive = false;
    // A name beyond ASCII is stored as UTF-8 with the flag that says so: every reader then shows
    // it, not only those that know the Unicode extra fields.
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() >= 0x80; })) {
        item.Flags |= 0x0800;
        item.RawName = name.toUtf8();
    }
    if (FUnicodeFilenames)
        item.SetExtra(ExtraUnicodeName, UnicodeNameFieldData(name));
    if (aes) {
        const int bits = FEncryptionMethod == caAES_128 ? 128 : FEncryptionMethod == caAES_192 ? 192 : 256;
        transform = std::make_unique<TAESCryptoTransform>(bits, method, 2);
        transform->SetTransformMode(tmEncrypt);
        transform->SetPassword(FPassword);
        // The four bytes dropped are the field's id and length; the id is given to SetExtra
        // separately.
        item.SetExtra(ExtraAes, transform->GetExtraField().mid(4));
        item.Cipher = uint8_t(transform->Strength());
    }

    const qint64 offset = out.size();
    const QString sourceName = item.SourcePath.isEmpty() ? name : item.SourcePath;
    // Room for the 64-bit sizes has to be set aside before the packed size is known, so 1 percent
    // and 64 KB are allowed for data that grows. 4260000000 bytes come to 4302665536, beyond the
    // 32-bit limit, and get the room; 4252000000 come to 4294585536 and do not.
    const bool reserve = FZip64Mode == zmAlways
        || (FZip64Mode != zmDisabled && sourceSize + sourceSize / 100 + 65536 >= 0xFFFFFFFFull);
    // A first pass with a packed size of 0, enough to lay out the header. The same call is made
    // again with the true size once the data is written.
    ApplyZip64Rules(item, uint64_t(offset), sourceSize, 0, FZip64Mode, sourceName, this);
    item.VersionNeeded = NewEntryVersion(FOptions.OEMFileNames, item.NeedsZip64 || reserve);
    item.VersionMadeBy = MadeByOf(item, item.VersionNeeded);
    item.Crc32 = 0xFFFFFFFFu;
    const QByteArray header = LocalHeaderBytes(item, FOptions.OEMFileNames, reserve);
    if (!out.seek(offset))
        throw EZAException::System(46, DeviceWriteErrno(out), this); // the seek writes out what the file holds
    WriteOut(out, header.constData(), header.size());

    uint64_t compressed = 0;
    TZAPkKeys keys;
    if (encrypted && !aes) {
        const QByteArray pk = PkMakeHeader(keys, item.EntryPassword, firstCrc);
        WriteOut(out, pk.constData(), pk.size());
        // The encryption header counts as packed data, as the AES header and authentication code
        // do, so readers find the next entry by the packed size alone.
        compressed += uint64_t(pk.size());
    } else if (aes) {
        const QByteArray h = transform->GetHeader();
        WriteOut(out, h.constData(), h.size());
        compressed += uint64_t(h.size());
    }
    // Encrypts in place and then writes, so the caller's buffer no longer holds plain data
    // afterwards. The CRC has to be taken before this is called, as the loop below does.
    auto output = [&](char* data, qint64 count) {
        if (count <= 0)
            return;
        if (aes)
            transform->EncryptBuffer(reinterpret_cast<uint8_t*>(data), count);
        else if (encrypted)
            PkEncryptBuffer(keys, reinterpret_cast<uint8_t*>(data), 0, count);
        WriteOut(out, data, count);
        compressed += uint64_t(count);
    };

    uint32_t crc = 0xFFFFFFFFu;
    uint64_t bytesRead = 0;
    FEntryPosition = 0;
    FEntrySize = sourceSize;
    if (fromAhead) {
        // The worker's value lacks the final inversion, like the one computed in the loop, so the
        // line after the loop serves both.
        crc = ahead.Crc;
        bytesRead = ahead.BytesRead;
        output(ahead.Packed.data(), ahead.Packed.size());
        FEntryPosition = bytesRead;
    } else if (source) {
        z_stream z{};
        const bool deflating = method == 8;
        // Negative window bits give a raw deflate stream without the zlib header and trailer,
        // which is the form a ZIP entry holds.
        if (deflating && deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EZAException(8, this);
        const ZStreamGuard zend{&z, deflating ? deflateEnd : nullptr};
        // The chunk and a tenth more, rounded up to a multiple of 256: a chunk of 65536 gives
        // 72192. Should a call fill it completely, the loop below simply goes round again.
        QByteArray packed(int(chunk + chunk / 10 + 12 + 255) & ~255, Qt::Uninitialized);
        bool more = true;
        while (more) {
            // The last round has an empty buffer. It is still needed, since it is the one that
            // tells deflate to finish.
            more = readChunk(buffer);
            bytesRead += uint64_t(buffer.size());
            crc = UpdateCrc32(crc, buffer.constData(), buffer.size());
            if (deflating) {
                z.next_in = reinterpret_cast<Bytef*>(buffer.data());
                z.avail_in = uInt(buffer.size());
                const int flush = more ? Z_NO_FLUSH : Z_FINISH;
                int rc;
                do {
                    z.next_out = reinterpret_cast<Bytef*>(packed.data());
                    z.avail_out = uInt(packed.size());
                    rc = deflate(&z, flush);
                    if (rc == Z_STREAM_ERROR)
                        throw EZAException(8, this);
                    output(packed.data(), packed.size() - qint64(z.avail_out));
                } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            } else {
                output(buffer.data(), buffer.size());
            }
            FEntryPosition = bytesRead;
            if (more)
                RaiseProgress(operation, name);
            if (FCancelled)
                return;
        }
    }
    crc ^= 0xFFFFFFFFu;
    if (aes) {
        const QByteArray code = transform->GetAuthCode();
        WriteOut(out, code.constData(), code.size());
        compressed += uint64_t(code.size());
    }
    // The source grew or shrank after its size was taken. The sizes in the header would then be
    // false, so the entry fails with both figures in the message.
    if (bytesRead != sourceSize)
        throw EZAException(34, this, {qint64(sourceSize), qint64(bytesRead)});
    // The file changed between the two readings.
    if (encrypted && crc != firstCrc)
        throw EZAException(8, this);

    // A folder has no data, and its CRC is 0.
    item.Crc32 = source || fromAhead ? crc : 0;
    ApplyZip64Rules(item, uint64_t(offset), sourceSize, compressed, FZip64Mode, sourceName, this);
    item.VersionNeeded = NewEntryVersion(FOptions.OEMFileNames, item.NeedsZip64 || reserve);
    item.VersionMadeBy = MadeByOf(item, item.VersionNeeded);
    const QByteArray final = LocalHeaderBytes(item, FOptions.OEMFileNames, reserve);
    // The header is written over the first one, directly in front of the data. One byte more would
    // overwrite data, one less would leave a gap. The room reserved above keeps the length the
    // same for large entries.
    if (final.size() != header.size())
        throw EZAException(41, this, {sourceName});
    // The position after the data, to which the device returns once the header is rewritten, so
    // that what follows is not written over this entry.
    const qint64 end = out.pos();
    if (!out.seek(offset))
        throw EZAException::System(46, DeviceWriteErrno(out), this); // the seek writes out what the file holds
    WriteOut(out, final.constData(), final.size());
    out.seek(end);

    // Counted on the bytes as stored, since a name in UTF-8 takes more bytes than it has
    // characters.
    item.NameLength = uint16_t(StoredNameBytes(item, FOptions.OEMFileNames).size());
    item.Pending = false;
    item.EntryPassword.clear();
    // A copied stream is released as soon as it is written, so the copies of a long list do not
    // stay in memory together. The guard must forget it first-hand, or it would seek on an object
    // that no longer exists.
    if (item.OwnsStream) {
        item.SourceStream.reset();
        item.OwnsStream = false;
        restore.stream = nullptr;
    }
    FEntryPosition = sourceSize;
    DoFileProgress(name, 100, operation, ppEnd, cancel);
}

// ---------------------------------------------------------------------------------------------
// Selecting and finding

bool TZABaseArchiver::EntryMatches(const TDirItem& entry, const TInternalSearchRec& search) const
{
    // A folder entry is tried with and without its closing backslash, because masks are written
    // either way.
    const QString full = BackslashedName(entry.EntryName);
    QString plain = full;
    if (plain.endsWith(QLatin1Char('\\')))
        plain.chop(1);
    if (search.UseComponentMasks) {
        bool any = false;
        // One matching mask is enough. Empty masks are passed over, so a list without a usable
        // mask selects nothing.
        for (const QString& m : FFileMasks) {
            const QString mask = BackslashedName(m.trimmed());
            if (mask.isEmpty())
                continue;
            // Without recursion a mask reaches the entries of its own folder only.
            if (!FOptions.Recurse && !SameMaskFolder(mask, plain))
                continue;
            if (MatchesFileMask(plain, mask) || MatchesFileMask(full, mask)) {
                any = true;
                break;
            }
        }
        if (!any)
            return false;
        for (const QString& m : FExclusionMasks) {
            const QString mask = BackslashedName(m.trimmed());
            // Also held against the bare name, so an exclusion such as "*.tmp" works in every
            // folder.
            if (!mask.isEmpty()
                && (MatchesFileMask(plain, mask) || MatchesFileMask(ExtractFileName(plain), mask)))
                return false;
        }
    } else {
        const QString mask = BackslashedName(search.MaskChars);
        // Without recursion the mask "*.txt" finds "a.txt" but not "docs\a.txt", which the test of
        // the bare name below would otherwise let through.
        if (!FOptions.Recurse && !SameMaskFolder(mask, plain))
            return false;
        if (!MatchesFileMask(plain, mask) && !MatchesFileMask(ExtractFileName(plain), mask))
            return false;
        if (!search.ExcludeMask.isEmpty()) {
            const QString exclude = BackslashedName(search.ExcludeMask);
            if (MatchesFileMask(plain, exclude) || MatchesFileMask(ExtractFileName(plain), exclude))
                return false;
        }
    }
    // Every one of these bits that the entry has must be allowed by the filter. An entry with 0x02
    // is left out under a filter of 0x20, while one with 0x20 alone has none of the bits of 0x1E
    // and passes any filter.
    uint32_t attributes = entry.ExternalAttributes & 0x1E;
    if (entry.IsFolderEntry())
        attributes |= 0x10;
    return (attributes & search.AttrFilter) == attributes;
}

bool TZABaseArchiver::SearchNext(TZAArchiveItem& item)
{
    TInternalSearchRec& search = item.SearchState;
    const TZADirArray& dir = FManager->Dir;
    // The cursor holds the index of the last entry found, or -1 before the first, so the search
    // goes on right behind it.
    for (int i = std::max(search.Cursor + 1, 0); i < dir.Count(); ++i) {
        const TDirItem& entry = const_cast<TZADirArray&>(dir).ItemRef(i);
        if (!EntryMatches(entry, search))
            continue;
        search.Cursor = i;
        QString name = BackslashedName(entry.EntryName);
        // Without this, the entry "docs/sub/" would have an empty file name. So it gives "sub" in
        // the folder "docs\".
        if (name.endsWith(QLatin1Char('\\')))
            name.chop(1);
        item.EntryFile = ExtractFileName(name);
        item.EntryFolder = ExtractFilePath(name);
        item.PackedSize = entry.RealCompressedSize();
        item.DataBeyondEnd = entry.DataBeyondEnd;
        item.HeaderBeyondEnd = entry.HeaderBeyondEnd;
        item.SizeBeyondData = entry.SizeBeyondData;
        item.UnpackedSize = entry.RealUncompressedSize();
        // Share saved in percent: 250 bytes for 1000 gives 75. An empty entry counts as 100, and
        // one that grew by packing is held at 0 instead of going negative.
        if (item.UnpackedSize == 0)
            item.PackRatio = 100;
        else
            item.PackRatio = std::max(0.0, (1.0 - double(item.PackedSize) / double(item.UnpackedSize)) * 100);
        item.IsEncrypted = entry.Flags & 1;
        item.DosDate = entry.ModDate;
        item.DosTime = entry.ModTime;
        item.Crc = entry.Crc32;
        // A folder reads as one whatever marks it (a name ending in "/" with attribute 0 too).
        item.Attributes = entry.ExternalAttributes | (entry.IsFolderEntry() ? 0x10u : 0u);
        item.Remark = entry.EntryComment;
        return true;
    }
    // Behind the last entry, so that a further call finds nothing instead of beginning again.
    search.Cursor = dir.Count();
    return false;
}

bool TZABaseArchiver::FindFirst(const QString& mask, TZAArchiveItem& item, uint32_t attributes,
                                const QString& exclusionMask)
{
    CheckOpen(ckOpen);
    TInternalSearchRec search;
    QString m = SlashedName(mask).left(260);
    // Entries carry a drive only when they are stored with the full path and drive. Otherwise a
    // drive in the mask could match nothing.
    if (FOptions.StorePath != spFullPathWithDrive && HasDrive(m))
        m = m.mid(2);
    search.MaskChars = m;
    search.HasWildcards = HasWildcards(m);
    search.AttrFilter = attributes;
    search.ExcludeMask = exclusionMask;
    search.Cursor = -1;
    // The state of the search lives in the caller's item, so several searches can run side by side
    // without disturbing each other.
    item.SearchState = search;
    return SearchNext(item);
}

bool TZABaseArchiver::FindNext(TZAArchiveItem& item)
{
    CheckOpen(ckOpen);
    return SearchNext(item);
}

// Looks for the exact name first and then takes it as a mask. The filter 0x28BF holds all the bits
// EntryMatches looks at, so attributes rule nothing out. When several entries match the mask, the
// first in the directory is returned.
bool TZABaseArchiver::FindEntryIndex(const QString& name, int& index)
{
    CheckOpen(ckOpen);
    index = FManager->Dir.IndexOf(SlashedName(name));
    if (index >= 0)
        return true;
    TZAArchiveItem item;
    if (!FindFirst(name, item, 0x28BF))
        return false;
    // The cursor of a search that found something is the index of the entry in the directory.
    index = item.SearchState.Cursor;
    return true;
}

void TZABaseArchiver::SelectByComponentMasks()
{
    TZADirArray& dir = FManager->Dir;
    // Marks left from an earlier run would otherwise be processed again together with this
    // selection.
    dir.ClearSelection();
    TInternalSearchRec search;
    search.UseComponentMasks = true;
    search.AttrFilter = uint32_t(FOptions.SearchAttr);
    for (int i = 0; i < dir.Count(); ++i)
        if (EntryMatches(dir.ItemRef(i), search))
            dir.ItemRef(i).Selected = true;
}

// ---------------------------------------------------------------------------------------------
// Extracting, testing, deleting

// Asks for passwords until the check accepts one (true) or the entry is skipped (false). An
// answer whose data was refused before and that the check lets through again is the password
// the user insists on: its data is then damaged, and it is never asked about again.
bool TZABaseArchiver::PasswordAccepted(const QString& name, const std::function<bool(const QByteArray&)>& check)
{
    bool answered = false;
    // The current password is tried before anyone is asked, so one answer serves all following
    // entries that share it.
    while (!check(FPassword)) {
        bool skip = false;
        QByteArray password = FPassword;
        DoPassword(BackslashedName(name), password, skip);
        if (skip) {
            // FSkipUnanswered tells this case, where no accepted password was given, from entries
            // skipped because their data failed. ExtractEntryToFile reports it as a missing
            // password.
            FSkipEntry = true;
            FSkipUnanswered = true;
            return false;
        }
        FPassword = password;
        answered = true;
    }
    if (answered && FRefusedPasswords.contains(FPassword)) {
        // With the password counted as proven, data that fails under it becomes an ordinary damage
        // error and leads to no further question.
        FProvenPassword = FPassword;
        FPasswordProven = true;
    }
    return true;
}

// Repeats the extraction until the data proves the password, the user skips, or the entry counts
// as damaged. Each round begins with the target set back to where it was. Returns false for a
// skipped entry.
bool TZABaseArchiver::ExtractEntry(int index, QIODevice& target)
{
    const qint64 start = target.isSequential() ? -1 : target.pos();
    for (;;) {
        try {
            return ExtractEntryOnce(index, target);
        } catch (const TUnprovenKeyFailed&) {
        }
        // The header check lets about one wrong password in 256 (PKWARE) or 65,536 (AES) through:
        // data that then fails is a refused password, asked for again. A password refused before
        // given again means the data is damaged, and so is later data that fails under it.
        // One Skip answer covers every entry whose data that password fails.
        const QByteArray refused = FPassword;
        // Inserted before the question, so that the same password given again straight away is
        // recognised below.
        FRefusedPasswords.insert(refused);
        QByteArray password = refused;
        bool skip = FSkippedPasswords.contains(refused);
        // The question is left out when this password has already been skipped for another entry.
        if (!skip)
            DoPassword(BackslashedName(FManager->Dir.Item(index).EntryName), password, skip);
        // What the refused key wrote goes, whatever comes next.
        const bool rewound = Rewind(target, start);
        if (skip) {
            FSkippedPasswords.insert(refused);
            FSkipEntry = true;
            // No password at all, which the header's check let through by chance: skipped for
            // want of one. Data that refused a password someone gave may be damaged instead.
            FSkipUnanswered = refused.isEmpty();
            return false;
        }
        // The user insists on a password that was refused before. It now counts as proven, and
        // this entry is reported as damaged.
        if (FRefusedPasswords.contains(password)) {
            FPassword = password;
            FProvenPassword = password;
            FPasswordProven = true;
            throw EZAException(8, this);
        }
        // A target that cannot be set back still holds the output of the wrong key, and a second
        // attempt would be appended to it.
        if (!rewound)
            throw EZAException(8, this);
        FPassword = password;
    }
}

// One attempt under the current password. The result is false only when the password question was
// skipped. It is true for a folder and also after a cancel, so callers test FCancelled as well.
// Damage raises exception 8, and a failure under an unproven password raises TUnprovenKeyFailed,
// which ExtractEntry turns into a new question.
bool TZABaseArchiver::ExtractEntryOnce(int index, QIODevice& target)
{
    const TDirItem item = FManager->Dir.Item(index);
    const QString name = item.EntryName;
    FSkipEntry = false;
    FSkipUnanswered = false;
    if (item.IsFolderEntry())
        return true;
    // The directory places the data behind the end of the archive, so there is nothing to read.
    if (item.DataBeyondEnd)
        throw EZAException(8, this);
    // A multi-volume entry is read through its volumes from its local header on.
    std::unique_ptr<TZASpanReader> span;
    const bool multiVolume = FSpanningMode != smNone;
    if (multiVolume) {
        span = std::make_unique<TZASpanReader>(int(item.RealDiskNumber()), qint64(item.RealLocalHeaderOffset()),
                                               [this](int number) { return OpenVolume(number, fmOpenRead | fmShareDenyNone); });
        span->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    QIODevice& stream = multiVolume ? *span : *FStream;
    // The spanned reader begins at the local header of the entry, so positions in it count from 0.
    // In a single file they count from the start of the archive.
    const qint64 offset = multiVolume ? 0 : qint64(item.RealLocalHeaderOffset());
    // An offset beyond the end is damage, never a seek that grows a writable buffer.
    const qint64 singleSize = multiVolume ? 0 : stream.size();
    // Written as a subtraction so that no sum can overflow. A 64-bit offset too large for the
    // signed type arrives negative, and an archive shorter than one header refuses every offset.
    if (offset < 0 || (!multiVolume && offset > singleSize - LocalHeaderSize) || !stream.seek(offset))
        throw EZAException(8, this);
    // A volume request cancelled while reading is raised here, outside the stream's read.
    auto volumeFailed = [&] {
        if (span)
            span->RethrowError();
    };
    const QByteArray raw = stream.read(LocalHeaderSize);
    volumeFailed();
    if (raw.size() != LocalHeaderSize)
        throw EZAException(8, this);
    const TZALocalHeader h = TZALocalHeader::Parse(reinterpret_cast<const uint8_t*>(raw.constData()));
    if (h.Signature != SigLocalHeader && h.Signature != AltSigLocalHeader)
        throw EZAException(8, this);
    try {
        CheckLocalRecord(index, h, stream, offset, multiVolume);
    } catch (const EZAException&) {
        // The check may have failed because a volume was missing or refused. That error is the
        // true cause and goes first; without one, the original exception continues.
        volumeFailed();
        throw;
    }
    volumeFailed();
    // The lengths come from the local header, because the extra fields there may differ in size
    // from those in the directory.
    qint64 dataStart = offset + LocalHeaderSize + h.NameLength + h.ExtraLength;
    // The sizes come from the directory instead, since a local header may hold zeros when the
    // sizes follow the data.
    uint64_t compressed = item.RealCompressedSize();
    const uint64_t uncompressed = item.RealUncompressedSize();
    // The data ends at the directory at the latest (single-volume archives).
    const qint64 limit = multiVolume ? stream.size()
                                     : std::min<qint64>(std::max<qint64>(FManager->DirOffset, 0), singleSize);
    if (dataStart > limit)
        throw EZAException(8, this);
    // The packed size is cut to what the archive can hold: data starting at 1000 with a limit of
    // 5000 leaves 4000 of a declared 6000. The inner minimum keeps the signed sum from overflowing
    // on an absurd size. The final checks decide whether the shortened data is accepted.
    if (dataStart + qint64(std::min<uint64_t>(compressed, uint64_t(INT64_MAX / 2))) > limit)
        compressed = uint64_t(limit - dataStart);

    const bool aes = IsAesEntry(item);
    const uint16_t method = aes ? item.ActualMethod : item.Method;
    // A known method that is not supported here has an error code of its own; an unknown one is
    // treated as damage.
    if (method == 9)
        throw EZAException(55, this);
    if (method != 0 && method != 8)
        throw EZAException(8, this);
    const bool encrypted = item.Flags & 1;
    // True while only the quick check of the header speaks for the password. Once data has passed
    // its full check under the same password, a failure means damage.
    const auto unproven = [&] { return encrypted && !(FPasswordProven && FProvenPassword == FPassword); };

    TZAPkKeys keys;
    std::unique_ptr<TAESCryptoTransform> transform;
    if (encrypted && !aes) {
        if (compressed < PkHeaderSize)
            throw EZAException(8, this);
        stream.seek(dataStart);
        const QByteArray encryptedHeader = stream.read(PkHeaderSize);
        volumeFailed();
        if (encryptedHeader.size() != PkHeaderSize)
            throw EZAException(8, this);
        const bool known = PasswordAccepted(name, [&](const QByteArray& password) {
            uint8_t headerBytes[PkHeaderSize];
            // Decrypting works in place, so every password needs a fresh copy of the header. The
            // check also leaves the keys in the state they have after the header, ready for the
            // data, once a password is accepted.
            std::memcpy(headerBytes, encryptedHeader.constData(), PkHeaderSize);
            PkInitKeysAndDecryptHeader(keys, password, headerBytes);
            return PkHeaderMatches(headerBytes, h.Flags | item.Flags, item.Crc32, DosDateTimeOf(item));
        });
        if (!known)
            return false;
        // The header is part of the packed size but not of the data.
        dataStart += PkHeaderSize;
        compressed -= PkHeaderSize;
    } else if (aes) {
        const TZAExtraField* field = item.FindExtra(ExtraAes);
        const int version =
            field && field->Data.size() >= 2 ? Get16(reinterpret_cast<const uint8_t*>(field->Data.constData())) : 2;
        // Strength 1, 2 and 3 give keys of 128, 192 and 256 bits.
        transform = std::make_unique<TAESCryptoTransform>(64 * item.Cipher + 64, method, version);
        transform->SetTransformMode(tmDecrypt);
        const uint64_t overhead = uint64_t(transform->GetHeaderSize() + transform->GetAuthCodeSize());
        // The size is tested first: an entry shorter than its header and authentication code has
        // no data to decrypt, and the subtraction below would wrap round.
        const bool headerRead = compressed >= overhead && transform->ReadHeader(stream, dataStart);
        volumeFailed();
        if (!headerRead)
            throw EZAException(8, this);
        if (FKeyAhead) {
            QByteArray material;
            // A key made ahead by a worker is used only when index, password and salt agree.
            // Otherwise the check below derives the key itself.
            if (FKeyAhead->Take(index, FPassword, transform->Salt(), material)) {
                transform->UseDerivedMaterial(FPassword, material);
                // The key bytes are wiped from the local array, since merely freeing the memory
                // would leave them there.
                OPENSSL_cleanse(material.data(), size_t(material.size()));
            }
        }
        if (!PasswordAccepted(name, [&](const QByteArray& password) { return transform->CheckPassword(password); }))
            return false;
        transform->SetPassword(FPassword);
        // The start moves past the header only, while the size loses header and code, so their sum
        // is where the code begins. With an 18-byte header and a 10-byte code, 1028 bytes at 100
        // become 1000 bytes at 118, and the code stands at 1118.
        dataStart += transform->GetHeaderSize();
        compressed -= overhead;
    }

    z_stream z{};
    const bool inflating = method == 8;
    // Negative window bits again: the entry holds raw deflate data.
    if (inflating && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw EZAException(8, this);
    const ZStreamGuard zend{&z, inflating ? inflateEnd : nullptr};

    uint32_t crc = 0xFFFFFFFFu;
    uint64_t written = 0;
    bool overflow = false;
    // Stored data has no end mark of its own, so for it the end counts as seen from the start.
    bool streamEnd = !inflating;
    FEntryPosition = 0;
    FEntrySize = uncompressed;
    // A test takes a worker's figures for the data found here.
    TZAInflateAhead::Result ahead;
    // Workers' results hold no data, only figures, so they serve a test and not an extraction. The
    // position and sizes found here are passed along, so that the figures belong to the same data.
    const bool fromAhead = FInflateAhead && FOperation == poTest && !encrypted && !multiVolume
                           && FInflateAhead->Take(index, dataStart, compressed, uncompressed, method, ahead);
    if (fromAhead) {
        crc = ahead.Crc;
        written = ahead.Written;
        overflow = ahead.Overflow;
        streamEnd = ahead.StreamEnd;
        FEntryPosition = written;
        RaiseProgress(FOperation, name);
        // A cancelled entry returns true without its checks; callers look at FCancelled before
        // they use the result.
        if (FCancelled)
            return true;
    }
    auto put = [&](const char* data, qint64 count) {
        // Never more than the entry declares.
        if (written + uint64_t(count) > uncompressed) {
            // With 100 bytes declared, 90 written and 20 more coming, 10 are written and the
            // overflow is noted, which makes the entry bad. The CRC covers only what was written.
            overflow = true;
            count = qint64(uncompressed - written);
        }
        if (count <= 0)
            return;
        crc = UpdateCrc32(crc, data, count);
        WriteOut(target, data, count);
        written += uint64_t(count);
    };
    // Needed because reading the headers has moved the stream.
    if (!stream.seek(dataStart))
        throw EZAException(8, this);
    uint64_t left = fromAhead ? 0 : compressed; // a worker's figures: nothing left to read
    uint64_t reported = 0;
    const qint64 piece = inflating ? ReadPiece : StoredPiece;
    QByteArray in;
    // No more room than the entry can fill: small entries are the common case.
    QByteArray out(int(std::clamp<uint64_t>(uncompressed + 1, 4096, uint64_t(ReadPiece))), Qt::Uninitialized);
    // Ends when the input is used up, when more comes out than was declared, or when the deflate
    // stream ends. What is then still unread stays counted in left, which the AES check further
    // down needs.
    while (left > 0 && !overflow && !(inflating && streamEnd)) {
        in = stream.read(qint64(std::min<uint64_t>(left, uint64_t(piece))));
        volumeFailed();
        if (in.isEmpty())
            break;
        left -= uint64_t(in.size());
        // Decrypted in place before inflating. For AES the same call also feeds the bytes to the
        // authentication code, so pieces must go through it in order and once each.
        if (aes)
            transform->DecryptBuffer(reinterpret_cast<uint8_t*>(in.data()), in.size());
        else if (encrypted)
            PkDecryptBuffer(keys, reinterpret_cast<uint8_t*>(in.data()), in.size());
        if (inflating) {
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = uInt(in.size());
            // Until the input is used up and nothing is left pending in zlib.
            for (;;) {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                put(out.constData(), out.size() - qint64(z.avail_out));
                // A piece of well-packed data inflates to hundreds of MB: progress (and Cancel)
                // is also told between its outputs.
                if (written - reported >= uint64_t(InflatedPiece)) {
                    // Counts from the last report, so an entry that inflates to 64 MB from one
                    // piece of input gives several reports instead of one.
                    reported = written;
                    FEntryPosition = written;
                    RaiseProgress(FOperation, name);
                    if (FCancelled)
                        return true;
                }
                if (rc == Z_STREAM_END) {
                    streamEnd = true;
                    break;
                }
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    // A wrong key yields noise that zlib refuses. As long as the password is
                    // unproven this speaks against the password, not the archive.
                    if (unproven())
                        throw TUnprovenKeyFailed{};
                    throw EZAException(8, this);
                }
                // Z_BUF_ERROR means that zlib can do nothing more without new input. Input used up
                // with room left in the output means the same. When the output is full, the loop
                // has to go round again even without input.
                if (overflow || rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0))
                    break;
            }
        } else {
            put(in.constData(), in.size());
        }
        FEntryPosition = written;
        RaiseProgress(FOperation, name);
        if (FCancelled)
            return true;
    }
    crc ^= 0xFFFFFFFFu;
    // Covers data that is too short, too long, or without the end of its deflate stream. The
    // checksum is added to this below.
    bool bad = written != uncompressed || overflow || !streamEnd;
    if (aes) {
        // The code covers every encrypted byte, also those after an early end of the data.
        if (left > 0) {
            // The first byte not yet read: of 1000 packed bytes with 300 left, reading goes on at
            // 700. The decrypted rest is thrown away; only its effect on the authentication code
            // is wanted.
            stream.seek(dataStart + qint64(compressed - left));
            while (left > 0) {
                QByteArray rest = stream.read(qint64(std::min<uint64_t>(left, uint64_t(ReadPiece))));
                volumeFailed();
                if (rest.isEmpty())
                    break;
                transform->DecryptBuffer(reinterpret_cast<uint8_t*>(rest.data()), rest.size());
                left -= uint64_t(rest.size());
            }
        }
        // The authentication code stands right behind the encrypted data. After a read that ended
        // early the stream may be elsewhere.
        stream.seek(dataStart + qint64(compressed));
        const bool codeRead = transform->ReadAuthCode(stream);
        volumeFailed();
        bad = !codeRead || transform->FinalCheckFailed(crc, item.Crc32) || bad;
    } else {
        bad = bad || crc != item.Crc32;
    }
    // With FExtractCorruptedFiles set, damaged data is handed over as far as it was read and the
    // method returns true.
    if (bad && !FCancelled && !FExtractCorruptedFiles) {
        if (unproven())
            throw TUnprovenKeyFailed{};
        throw EZAException(8, this);
    }
    if (encrypted && !bad && !FCancelled) {
        // Data that passed its full check proves the password. From now on a failure under it is
        // damage, and no question is asked.
        FProvenPassword = FPassword;
        FPasswordProven = true;
    }
    return true;
}

// Takes one selected entry from the confirmation to the finished file, or only reads it in a test.
// A plain return leaves the entry out without an error; exceptions go to ProcessSelected, where
// the failure handler chooses. For an extraction the run, the folder stamps and the link entries
// must have been set up by that loop.
void TZABaseArchiver::ExtractEntryToFile(int index)
{
    const TDirItem item = FManager->Dir.Item(index);
    const QString name = item.EntryName;
    bool confirm = true;
    DoConfirmProcessFile(BackslashedName(name), FOperation, confirm);
    if (!confirm)
        return;
    bool cancel = false;
    DoFileProgress(name, 0, FOperation, ppStart, cancel);
    if (FCancelled)
        return;
    // A test runs the same reading and checking as an extraction, with the output thrown away.
    // Folders have no data to test.
    if (FOperation == poTest) {
        TNullStream sink;
        if (!item.IsFolder() && !name.endsWith(QLatin1Char('/')))
            ExtractEntry(index, sink);
        DoFileProgress(name, 100, FOperation, ppEnd, cancel);
        return;
    }

    QString target = name;
    uint32_t attributes = item.ExternalAttributes;
    {
        // Set only while the handler runs, and reset by the guard even when the handler throws.
        FExtractingEntry = index;
        const auto asked = qScopeGuard([this] { FExtractingEntry = -1; });
        DoExtractFile(target, attributes, item.EntryComment);
    }
    // A handler that empties the name leaves the entry out.
    if (target.isEmpty())
        return;
    const bool folderEntry = item.IsFolderEntry();
    // Every target stays inside the target folder, but for a handler's own full path.
    QString path;
    // Whether the target is still the entry's own name is passed along, because only a handler may
    // lead to a full path of its own choosing.
    if (!EntryTargetPath(BackslashedName(target), target == name, ResolvedBaseDir(),
                         FOptions.CreateDirs || folderEntry, path))
        throw EZAException(19, this, {BackslashedName(target)});
    const QString native = platform::NativePath(LongPath(path));
    if (native.isEmpty())
        throw EZAException(19, this, {path});
    // Folders are reached from where the target stops following the entry's name, by
    // descriptors: a link planted on the way is never followed, and by default every folder
    // stays beneath that place.
    platform::TRestoreWalk walk{platform::StoredStepsBase(name, native)};
    walk.Root = walk.Base;
    if (OnTargetWalk)
        OnTargetWalk(name, native, walk);
    // A handler may bring its own store of opened folders. Otherwise that of the run is used, when
    // there is one.
    if (!walk.Folders && FExtractRun)
        walk.Folders = &FExtractRun->Folders();
    // Nothing is written through a link the archive lays, whatever its place in the archive, nor
    // through one an earlier archive of the restore made.
    if (const QString refusal = FLinkEntries->EntryRefusal(name, walk, native, folderEntry); !refusal.isEmpty()) {
        EntrySkipped(name, path, refusal);
        return;
    }
    // Where nothing is replaced the first entry of a name stays: a link entry put off before this
    // file or link keeps the name (a folder entry takes it, the way to the entries below it).
    if (FOptions.KeepExisting && !folderEntry && FLinkEntries->IsDeferred(name)) {
        EntrySkipped(name, path, QString::fromLatin1(platform::kDuplicateNotReplaced));
        return;
    }
    if (folderEntry) {
        if (FOptions.CreateDirs) {
            // The call reports failure through errno, so errno is handed on at once, before
            // another call can change it. A name the disk refuses is skipped; other failures raise
            // exception 20.
            const int fd = platform::OpenFolderBelow(walk, native, true);
            if (fd < 0 && NameTheDiskCannotHold(name, errno))
                return;
            if (fd < 0)
                throw EZAException(20, this, {path});
            ::close(fd);
            // Its recorded mode and time once the files inside it are written, where they may go.
            qint64 ms = -1;
            // -1 tells the stamps that the entry names no usable time.
            if (!DosMoment(DosDateTimeOf(item), ms))
                ms = -1;
            platform::TFolderStamps& stamps = *FFolderStamps; // set by the processing loop for poExtract
            const platform::TFolderStamp stamp = stamps.Note(walk, native, RecordedMode(item), ms);
            if (stamp == platform::TFolderStamp::Failed)
                throw EZAException::System(20, this, {path});
            // A folder now holds this name, so a link entry that waited for it will not be made,
            // and that is reported.
            LinksReplaced(FLinkEntries->EntryWritten(name));
            // A folder left as it is (the user's, also one reached through the user's own link,
            // which the walk just followed) is kept, no failure: said where someone listens.
            const bool kept =
                stamp == platform::TFolderStamp::Kept || stamp == platform::TFolderStamp::ThroughLink;
            if (!kept)
                EntryWritten(target);
            else if (OnEntrySkipped)
                OnEntrySkipped(this, BackslashedName(name), QString::fromLatin1(platform::kExistsNotReplaced));
        }
        DoFileProgress(name, 100, FOperation, ppEnd, cancel);
        return;
    }
    // What the entry holds decides: data under a pipe's or device's mode is a file.
    const platform::TEntryKind kind =
        platform::EntryKindOfMode(platform::RestoredMode(item.UnixMode(), item.RealUncompressedSize()));
    if (kind == platform::TEntryKind::Special) {
        EntrySkipped(name, path, QStringLiteral("device, pipe or socket"));
        return;
    }
    if (kind == platform::TEntryKind::Link) {
        ExtractLinkEntry(index, path, native, target, walk);
        DoFileProgress(name, 100, FOperation, ppEnd, cancel);
        return;
    }
    TZAExtractRun& run = *FExtractRun; // set by the processing loop for poExtract
    const QString nativeFolder = QFileInfo(native).path();
    // From here on the file is addressed by the folder's descriptor and this last part of the
    // name, not by its path, so a change to the path above cannot redirect the write.
    const QByteArray leaf = QFile::encodeName(QFileInfo(native).fileName());
    const int folderFd = run.OpenFolder(walk, nativeFolder);
    if (folderFd < 0 && NameTheDiskCannotHold(name, errno))
        return;
    if (folderFd < 0)
        throw EZAException(20, this, {ExtractFilePath(path)});

    struct stat old {};
    // A link at this place is seen as the link itself. Following it would test and replace
    // something elsewhere.
    const bool exists = ::fstatat(folderFd, leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // Where nothing is replaced, whatever holds the name when the file is put there stays.
    const platform::TOverExisting existing = FOptions.KeepExisting || FOptions.OverwriteMode == omNever
                                                 ? platform::TOverExisting::Keep
                                                 : platform::TOverExisting::Replace;
    if (exists && FOptions.KeepExisting) {
        if (OnEntrySkipped)
            OnEntrySkipped(this, BackslashedName(name), QString::fromLatin1(platform::kExistsNotReplaced));
        return;
    }
    if (exists) {
        // A file never takes the place of a folder.
        if (S_ISDIR(old.st_mode))
            throw EZAException(19, this, {path});
        bool replace = true;
        const uint32_t targetDate = DosDateTimeOfFile(native);
        // Stands before the overwrite rules: a file its owner may not write is kept whatever the
        // mode says, unless replacing such files is allowed. Only regular files are judged by this
        // bit.
        if (!FOptions.ReplaceReadOnly && S_ISREG(old.st_mode) && !(old.st_mode & S_IWUSR))
            replace = false;
        else if (FOptions.OverwriteMode == omPrompt) {
            QString dest = path;
            // As when adding, the answer starts as no, so the old file stays unless the handler
            // agrees.
            replace = false;
            DoConfirmOverwrite(BackslashedName(name), dest, replace);
        } else if (FOptions.OverwriteMode == omNever)
            replace = false;
        else if (FOptions.OverwriteMode == omIfNewer)
            replace = DosDateTimeOf(item) > targetDate;
        else if (FOptions.OverwriteMode == omIfOlder)
            replace = DosDateTimeOf(item) < targetDate;
        if (!replace)
            return;
    }

    LinksReplaced(FLinkEntries->EntryWritten(name));
    // Written beside the target and renamed over it only when complete. The read-only
    // attribute clears the write bits. A file that replaces another is renamed by the run once it is on disk (the old one
    // must survive a crash); the run flushes its file systems before it reports success.
    QByteArray tempName;
    const int fd = run.CreateTemp(tempName);
    if (fd < 0)
        throw EZAException::System(19, this, {path});
    QFile out;
    bool done = false;
    try {
        if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw EZAException(19, this, {path});
        }
        // False means a skipped password or a cancel. Mode, times and the final name are then left
        // alone, and the temporary is removed below.
        done = ExtractEntry(index, out) && !FCancelled;
        if (done) {
            // The recorded permission bits; else a replaced file's own, else owner-only. A
            // replaced file keeps its owner (as root; a new one has its folder's).
            const bool readOnly = FOptions.SetAttributes && (attributes & 0x01);
            const int recorded = RecordedMode(item);
            const bool replaces = exists && S_ISREG(old.st_mode);
            // A recorded 0644 with the read-only attribute becomes 0444; a recorded 0444 without
            // it becomes 0644, since the owner's write bit is then set. With SetAttributes off the
            // mode is used as it is.
            mode_t mode = recorded >= 0 ? mode_t(recorded) : replaces ? old.st_mode & 07777 : 0600;
            if (FOptions.SetAttributes)
                mode = readOnly ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
            // The owner comes before the mode, because changing the owner can clear the
            // set-user-ID and set-group-ID bits that the mode is about to set.
            if (replaces)
                platform::GiveOwner(fd, old.st_uid, old.st_gid);
            if (!platform::SetModeOn(fd, mode))
                throw EZAException(19, this, {path});
            qint64 ms = 0;
            if (DosMoment(DosDateTimeOf(item), ms)) {
                // Set through the descriptor after the last byte, since each write renews the
                // time. The access time is left as it is.
                const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
                (void)platform::SetTimesOn(fd, times);
            }
        }
        out.close();
        // A replacement waits in the run and is reported as written by CommitReplacements. A file
        // with a free name is put in place right away.
        if (done && exists)
            run.DeferReplacement(tempName, leaf, name, qint64(item.RealUncompressedSize()), target);
        else if (done && !run.PlaceTemp(tempName, leaf, existing)) {
            // Saved because removing the temporary and the event handlers can change errno. It is
            // put back before the exception that reads it.
            const int error = errno;
            // A name the disk cannot hold leaves this entry out, said so; the rest goes on.
            if (platform::DiskRefusesName(error, QFile::decodeName(leaf)) && OnEntrySkipped) {
                run.RemoveTemp(tempName);
                OnEntrySkipped(this, BackslashedName(name), QString::fromLatin1(platform::kNameTheDiskCannotHold));
                return;
            }
            if (existing == platform::TOverExisting::Keep) {
                // What took the name since it was judged stays; a disk without a safe way to
                // keep it is named.
                run.RemoveTemp(tempName);
                // The name was taken after the test above. Under omNever the file that took it
                // stays without a word, as one that was there before does.
                if (error == EEXIST && !FOptions.KeepExisting)
                    return;
                EntrySkipped(name, path,
                             error == EEXIST ? QString::fromLatin1(platform::kExistsNotReplaced)
                                             : platform::PlaceRefusal(error, run.FolderFd()));
                return;
            }
            errno = error;
            throw EZAException::System(19, this, {path});
        }
        else if (done)
            EntryWritten(target);
    } catch (...) {
        // Closed before the temporary is removed. The old file under the final name has not been
        // touched at this point.
        out.close();
        run.RemoveTemp(tempName);
        throw;
    }
    if (!done) {
        run.RemoveTemp(tempName);
        // An encrypted entry nobody gave the password of is said as such (one whose data refused
        // the password given is not: it may be damaged).
        if (FSkipUnanswered && !FCancelled && OnEntrySkipped)
            OnEntrySkipped(this, BackslashedName(name), QString::fromLatin1(platform::kNoPassword));
        return;
    }
    DoFileProgress(name, 100, FOperation, ppEnd, cancel);
}

void TZABaseArchiver::EntrySkipped(const QString& name, const QString& path, const QString& reason)
{
    // A refusal must not get lost: with no listener it becomes an exception, and with one it is
    // reported and the run goes on.
    if (!OnEntrySkipped)
        throw EZAException(19, this, {path});
    OnEntrySkipped(this, BackslashedName(name), reason);
}

void TZABaseArchiver::LinksReplaced(const QStringList& names)
{
    // For information only, so without a listener nothing needs to happen.
    if (!OnEntrySkipped)
        return;
    for (const QString& name : names)
        OnEntrySkipped(this, BackslashedName(name), QString::fromLatin1(platform::kReplacedByLaterEntry));
}

bool TZABaseArchiver::NameTheDiskCannotHold(const QString& name, int error)
{
    // False means that the error is of another kind, or that nobody listens; the caller then
    // raises its normal exception. True means that the entry is reported and the caller just
    // returns.
    if (!OnEntrySkipped || !platform::DiskRefusesName(error, SlashedName(name)))
        return false;
    OnEntrySkipped(this, BackslashedName(name), QString::fromLatin1(platform::kNameTheDiskCannotHold));
    return true;
}

void TZABaseArchiver::EntryWritten(const QString& target)
{
    if (OnEntryWritten)
        OnEntryWritten(this, BackslashedName(target));
}

void TZABaseArchiver::ExtractLinkEntry(int index, const QString& path, const QString& native, const QString& target,
                                       const platform::TRestoreWalk& walk)
{
    const TDirItem item = FManager->Dir.Item(index);
    const QString name = item.EntryName;
    // Tested before anything is read, because the text of a link is taken into memory whole.
    if (item.RealUncompressedSize() > uint64_t(platform::kMostLinkText)) {
        EntrySkipped(name, path, QStringLiteral("link to a name the system cannot hold"));
        return;
    }
    TZAExtractRun& run = *FExtractRun;
    const int folderFd = run.OpenFolder(walk, QFileInfo(native).path());
    if (folderFd < 0 && NameTheDiskCannotHold(name, errno))
        return;
    if (folderFd < 0)
        throw EZAException(20, this, {ExtractFilePath(path)});
    const QByteArray leaf = QFile::encodeName(QFileInfo(native).fileName());
    struct stat old {};
    // Judged now, though the link is made at the end of the run. What takes the name in between is
    // dealt with there.
    if (::fstatat(folderFd, leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(old.st_mode))
            throw EZAException(19, this, {path});
        // An existing file stays without a report, as it does for a file entry under this mode.
        if (FOptions.OverwriteMode == omNever)
            return;
        if (FOptions.OverwriteMode == omPrompt) {
            QString dest = path;
            bool replace = false;
            DoConfirmOverwrite(BackslashedName(name), dest, replace);
            if (!replace)
                return;
        }
    }
    // The data of a link entry is the path it leads to. It goes through ExtractEntry like other
    // data, so it is decrypted and checked as well.
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    if (!ExtractEntry(index, text) || FCancelled)
        return;
    // Its text is checked where it is made, at the end of the run, and it is reported written
    // once it is made.
    FLinkEntries->Defer(name, walk, QFileInfo(native).path(), leaf, text.data(), target);
}

// Puts the waiting replaced files in place; each that fails goes to the failure event.
void TZABaseArchiver::CommitReplacements(TZAExtractRun& run)
{
    QStringList placed;
    // The run has tried every waiting file before the loop begins, so an abort here stops the work
    // that follows but takes no replacement back.
    for (const QString& name : run.CommitReplacements(&placed)) {
        if (Failure(name, FOperation, EZAException(19, this, {BackslashedName(name)})) == fxaAbort)
            FCancelled = true;
    }
    // Reported only now that the files stand under their final names.
    for (const QString& target : std::as_const(placed))
        EntryWritten(target);
}

bool TZABaseArchiver::IsAesEntry(const TDirItem& item)
{
    // Method 99 with a strength outside 1 to 3 is not taken for AES. It then fails in
    // ExtractEntryOnce as an unknown method instead of being decrypted with a wrong key length.
    return item.Method == 99 && item.Cipher >= 1 && item.Cipher <= 3 && item.VersionNeeded < AltVersionNeeded;
}

// Derives the keys of the selected AES entries ahead on worker threads, when there are several
// in a single-volume archive file and the machine has a processor to spare.
std::unique_ptr<TZAKeyLookAhead> TZABaseArchiver::KeyLookAheadForSelection()
{
    // The workers read through a file descriptor, so an archive in memory or in another device has
    // no look-ahead, and each key is derived when its entry is reached.
    auto* file = qobject_cast<QFile*>(FStream);
    const int workers = TZAKeyLookAhead::WorkersForMachine();
    if (!file || FSpanningMode != smNone || workers < 1 || file->handle() < 0)
        return nullptr;
    TZADirArray& dir = FManager->Dir;
    std::vector<TZAKeyLookAhead::Entry> entries;
    for (int i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir.ItemRef(i);
        // The last figure is the key length in bytes: 16, 24 or 32 for strength 1, 2 or 3.
        if (item.Selected && IsAesEntry(item) && !item.IsFolder() && !item.EntryName.endsWith(QLatin1Char('/')))
            entries.push_back({i, qint64(item.RealLocalHeaderOffset()), 8 * item.Cipher + 8});
    }
    // A single entry needs its key at once, so a worker could gain no time for it.
    if (entries.size() < 2)
        return nullptr;
    return std::make_unique<TZAKeyLookAhead>(file->handle(), std::move(entries), FPassword, workers, 16 * workers);
}

std::unique_ptr<TZAInflateAhead> TZABaseArchiver::InflateAheadForSelection()
{
    auto* file = qobject_cast<QFile*>(FStream);
    const int workers = AheadWorkersForMachine();
    // Workers read the file itself: nothing of it may wait in a write buffer.
    if (!file || FSpanningMode != smNone || workers < 1 || file->handle() < 0 || !file->flush())
        return nullptr;
    TZADirArray& dir = FManager->Dir;
    // The same end of data that ExtractEntryOnce works out, so that both cut an oversized entry at
    // the same place.
    const qint64 limit = std::min<qint64>(std::max<qint64>(FManager->DirOffset, 0), file->size());
    // Hands out one suitable entry per call and keeps its place in scan between calls. It holds a
    // reference to the directory, which therefore must not change while the workers live.
    auto next = [&dir, limit, scan = 0](TZAInflateAhead::Source& source) mutable {
        while (scan < dir.Count()) {
            const int index = scan++;
            const TDirItem& item = dir.ItemRef(index);
            // What a worker cannot judge by itself is passed over: folders, encrypted or damaged
            // entries, other methods and very large data. ExtractEntryOnce reads those entries
            // itself, as Take has nothing for them.
            if (!item.Selected || item.IsFolderEntry() || item.IsFolder() || item.EntryName.endsWith(QLatin1Char('/'))
                || (item.Flags & 1) || item.DataBeyondEnd || (item.Method != 0 && item.Method != 8)
                || item.RealCompressedSize() > TZAInflateAhead::MaxEntrySize
                || item.RealUncompressedSize() > TZAInflateAhead::MaxEntrySize)
                continue;
            source = {index, qint64(item.RealLocalHeaderOffset()), item.RealCompressedSize(),
                      item.RealUncompressedSize(), item.Method, limit};
            return true;
        }
        return false;
    };
    return std::make_unique<TZAInflateAhead>(file->handle(), std::move(next), workers, 4 * workers);
}

// Runs one operation over the selected entries and keeps the counters for the progress. Deleting
// only takes records out of the directory. An extraction writes the files first, then the
// replacements, links and folder stamps, and at last flushes the file systems.
void TZABaseArchiver::ProcessSelected(TZAProcessOperation operation)
{
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    TZADirArray& dir = FManager->Dir;
    FOperation = operation;
    FCancelled = false;
    FLayoutValid = false;
    FEntriesDone = 0;
    FEntriesToDo = 0;
    FBytesDone = 0;
    FBytesToDo = 0;
    // The totals are needed before the first progress report. They stay fixed during the run,
    // while the done counters grow towards them.
    for (int i = 0; i < dir.Count(); ++i) {
        if (dir.ItemRef(i).Selected) {
            ++FEntriesToDo;
            FBytesToDo += dir.ItemRef(i).RealUncompressedSize();
        }
    }
    bool cancel = false;
    if (operation == poDelete) {
        // From the end to the start, because deleting an entry moves the later ones down: going
        // forward, the one after a deleted entry would be skipped.
        for (int i = dir.Count() - 1; i >= 0; --i) {
            if (!dir.ItemRef(i).Selected)
                continue;
            bool confirm = true;
            DoConfirmProcessFile(BackslashedName(dir.ItemRef(i).EntryName), poDelete, confirm);
            if (confirm)
                dir.Delete(i);
        }
        return;
    }
    // The files of an extraction, until the end of the loop.
    TZAExtractRun run;
    platform::TFolderStamps folders;
    platform::TLinkEntries links;
    // The members point at locals of this method. The guard is declared after those locals, so it
    // clears the pointers before they are destroyed, also when an exception leaves the method.
    struct RunScope {
        TZAExtractRun*& slot;
        platform::TFolderStamps*& folders;
        platform::TLinkEntries*& links;
        ~RunScope()
        {
            slot = nullptr;
            folders = nullptr;
            links = nullptr;
        }
    } scope{FExtractRun, FFolderStamps, FLinkEntries};
    // Left null for a test, which writes no files.
    FExtractRun = operation == poExtract ? &run : nullptr;
    FFolderStamps = operation == poExtract ? &folders : nullptr;
    // Folders that were there take the archive's times only where files are replaced unasked.
    folders.GiveExistingTimes(FOptions.OverwriteMode == omAlways && FOptions.ExistingFolderTimes);
    FLinkEntries = operation == poExtract ? &links : nullptr;
    links.KeepExisting(FOptions.KeepExisting || FOptions.OverwriteMode == omNever);
    // The whole selection is noted before the first file is written, so that a link is known even
    // when it stands behind the entries that would go through it.
    if (operation == poExtract) {
        for (int i = 0; i < dir.Count(); ++i) {
            const TDirItem& item = dir.ItemRef(i);
            if (!item.Selected)
                continue;
            if (!item.IsFolderEntry() && platform::EntryKindOfMode(item.UnixMode()) == platform::TEntryKind::Link)
                links.NoteLink(item.EntryName);
            else
                links.NoteEntry(item.EntryName, item.IsFolderEntry());
        }
    }
    const std::unique_ptr<TZAKeyLookAhead> keyAhead = KeyLookAheadForSelection();
    const std::unique_ptr<TZAInflateAhead> inflateAhead = operation == poTest ? InflateAheadForSelection() : nullptr;
    // Clears the two pointers before the look-aheads themselves are destroyed, since they are
    // declared earlier.
    struct AheadScope {
        TZAKeyLookAhead*& keys;
        TZAInflateAhead*& inflate;
        ~AheadScope()
        {
            keys = nullptr;
            inflate = nullptr;
        }
    } aheadScope{FKeyAhead, FInflateAhead};
    FKeyAhead = keyAhead.get();
    FInflateAhead = inflateAhead.get();
    DoOverallProgress(0, operation, ppStart, cancel);
    for (int i = 0; i < dir.Count() && !FCancelled; ++i) {
        if (!dir.ItemRef(i).Selected)
            continue;
        // Counted as done without being tried, so such an entry causes no failure question.
        if (operation == poExtract && FOptions.SkipDamaged && dir.ItemRef(i).DataBeyondEnd) {
            ++FEntriesDone;
            continue;
        }
        const QString name = dir.ItemRef(i).EntryName;
        const uint64_t size = dir.ItemRef(i).RealUncompressedSize();
        bool stop = false;
        for (;;) {
            try {
                ExtractEntryToFile(i);
            } catch (const EZAException& e) {
                NoteSystemError(e);
                // After a cancel the exception is only its consequence, so the failure handler is
                // not asked.
                if (FCancelled) {
                    stop = true;
                    break;
                }
                const TZAAction action = Failure(name, operation, e);
                // The same entry is tried again from the beginning. Abort ends the run, and other
                // answers go on with the next entry.
                if (action == fxaRetry)
                    continue;
                stop = action == fxaAbort;
            }
            break;
        }
        if (stop) {
            FCancelled = true;
            break;
        }
        // Failed entries that were passed over are counted too, so the overall progress still
        // reaches its end.
        ++FEntriesDone;
        FBytesDone += size;
        FEntryPosition = 0;
        // Waiting replacements are carried out in groups during the run, so they do not pile up
        // until the end.
        if (run.ReplacementsDue())
            CommitReplacements(run);
    }
    if (FCancelled && FUpdateDepth > 0)
        CancelUpdate();
    // Success is reported once what was written is on disk; links come after every file and
    // folder, and folders get their modes and times after them, never through a link made.
    CommitReplacements(run);
    links.MakeAll([&run](const platform::TRestoreWalk& walk, const QString& folder) { return run.OpenFolder(walk, folder); },
                  [this](const QString& target) { EntryWritten(target); },
                  [&](const QString& name, const QString& refusal) {
                      // An empty refusal means that the system failed to make the link. Only a
                      // stated reason can be passed on as a skipped entry.
                      if (!refusal.isEmpty() && OnEntrySkipped) {
                          OnEntrySkipped(this, BackslashedName(name), refusal);
                          return;
                      }
                      // What took a link's name stays, as an existing file does under omNever.
                      if (refusal == QLatin1String(platform::kExistsNotReplaced))
                          return;
                      // Without a stated reason the exception is made from the system's error, so
                      // it has to be built before other calls change it.
                      const EZAException e = refusal.isEmpty() ? EZAException::System(19, this, {BackslashedName(name)})
                                                               : EZAException(19, this, {BackslashedName(name)});
                      NoteSystemError(e);
                      if (Failure(name, operation, e) == fxaAbort)
                          FCancelled = true;
                  });
    // Apply returns the folders whose mode or time could not be set. Each is put to the failure
    // handler, though the files inside are already written.
    for (const QString& folder : folders.Apply())
        if (Failure(folder, operation, EZAException(20, this, {folder})) == fxaAbort)
            FCancelled = true;
    // Without a successful flush the data is not known to be on disk, so the run ends in an
    // exception and does not report 100 percent.
    if (!run.SyncFileSystems())
        throw EZAException::System(46, this);
    DoOverallProgress(100, operation, ppEnd, cancel);
}

void TZABaseArchiver::ExtractFiles()
{
    CheckOpen(ckRead);
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    // The order matters: ProcessSelected works on the marks that this call sets.
    SelectByComponentMasks();
    ProcessSelected(poExtract);
}

void TZABaseArchiver::TestFiles()
{
    CheckOpen(ckRead);
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    SelectByComponentMasks();
    ProcessSelected(poTest);
}

void TZABaseArchiver::TestFiles(const QString& mask, uint32_t attributes, const QString& exclusionMask)
{
    CheckOpen(ckRead);
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    FManager->Dir.ClearSelection();
    TZAArchiveItem item;
    // The cursor of each hit is its index in the directory, which is what gets marked. This mask
    // takes the place of the component's own masks for this run.
    for (bool found = FindFirst(mask, item, attributes, exclusionMask); found; found = FindNext(item))
        FManager->Dir.ItemRef(item.SearchState.Cursor).Selected = true;
    ProcessSelected(poTest);
}

void TZABaseArchiver::DeleteFiles()
{
    CheckOpen(ckModify);
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    // The records disappear from the directory inside an update, so an exception can bring all of
    // them back from the saved directory.
    BeginUpdate();
    try {
        SelectByComponentMasks();
        ProcessSelected(poDelete);
    } catch (...) {
        CancelUpdate();
        FManager->Dir.Assign(FManager->SavedDir);
        throw;
    }
    EndUpdate();
}

// Writes the data of one entry to the caller's stream, which stays the caller's. Returns false
// when the password was skipped or the run cancelled; damage and an unknown name raise exceptions.
// No file on disk is touched, so none of the run's helpers are set up.
bool TZABaseArchiver::ExtractToStream(const QString& name, QIODevice* stream)
{
    CheckOpen(ckRead);
    if (!stream)
        throw EZAException(6, this);
    const bool recurse = FOptions.Recurse;
    // Recursion is off for the lookup, so that "a.txt" means the entry at the top and not one of
    // the same name in some folder.
    FOptions.Recurse = false;
    int index = -1;
    const bool found = FindEntryIndex(name, index);
    FOptions.Recurse = recurse;
    if (!found)
        throw EZAException(15, this, {name});
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    FOperation = poExtract;
    FCancelled = false;
    FLayoutValid = false;
    FEntriesDone = 0;
    // The counters describe a run of exactly one entry, so file progress and overall progress move
    // together.
    FEntriesToDo = 1;
    FBytesDone = 0;
    FBytesToDo = FManager->Dir.ItemRef(index).RealUncompressedSize();
    const QString entryName = FManager->Dir.ItemRef(index).EntryName;
    bool cancel = false;
    DoOverallProgress(0, poExtract, ppStart, cancel);
    DoFileProgress(entryName, 0, poExtract, ppStart, cancel);
    const bool done = ExtractEntry(index, *stream) && !FCancelled;
    DoFileProgress(entryName, 100, poExtract, ppEnd, cancel);
    DoOverallProgress(100, poExtract, ppEnd, cancel);
    return done;
}

// An archive that is already open counts as valid. Otherwise opening it normally is enough, and
// when that fails its entries must be found from their local headers and all pass a test. The
// archive is closed again afterwards and the settings changed here are put back.
bool TZABaseArchiver::IsValidArchiveFile()
{
    if (FIsOpen)
        return true;
    if (!FileExists(FFileName))
        return false;
    const TZASpanningMode mode = FSpanningMode;
    const bool rebuild = FRebuildDamaged;
    bool valid = false;
    int failures = 0;
    try {
        // Rebuilding is off for the first try, so that success means the archive has a directory
        // that can be read as it is.
        FRebuildDamaged = false;
        OpenArchiveWithMode(fmOpenRead | fmShareDenyNone);
        valid = true;
    } catch (const std::exception&) {
        // Clears what the failed opening left behind before the second try.
        CloseArchive();
    }
    if (!valid) {
        // No end record: readable local headers with entries that all test correctly.
        try {
            FSpanningMode = smNone;
            FRebuildDamaged = true;
            OpenArchiveWithMode(fmOpenRead | fmShareDenyNone);
            // A file in which no entry is found is not an archive; without this, a test of nothing
            // would pass.
            if (FManager->Dir.Count() > 0) {
                // Lets the test count failures in the local variable.
                FProbeFailures = &failures;
                TestFiles(QStringLiteral("*.*"), 0x28BF, QString());
                valid = failures == 0 && !FCancelled;
            }
        } catch (const std::exception&) {
            valid = false;
        }
    }
    // Must be cleared before returning, since it points at a local variable.
    FProbeFailures = nullptr;
    CloseArchive();
    // Put back after closing, so that the archive is closed under the same settings it was opened
    // with.
    FSpanningMode = mode;
    FRebuildDamaged = rebuild;
    return valid;
}
