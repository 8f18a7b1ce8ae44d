/*
 * Carries out file and folder work on Windows-form paths (drive letters, UNC names, long-path
 * prefixes) on a POSIX system. The path text routines look at the string alone, while those that
 * reach the disk use the native form from Native or NativeBytes, where an empty result means that
 * there is no usable path. A search reads the folder once in FindFirstLong, hands out entries
 * through FindNext and is dropped by FindClose. CheckDirectory ties the parts together: it checks
 * the form of the path, then the share, then existence or creation, then writing.
 */
#include "zevcommonfiles.h"

#include "zevcommon.h"

#include "platform/dostime.h"
#include "platform/fileinfo.h"
#include "platform/filemodes.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/winerror.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {
// The UNC prefix begins with the plain one, so code that treats them differently has to test for
// the UNC prefix first.
const QLatin1String kLongPrefix("\\\\?\\");
const QLatin1String kLongUNCPrefix("\\\\?\\UNC\\");
// The last number FirstFreeName tries before it gives up.
constexpr int kMaxNameNumber = 10000;

QString Native(const QString& path)
{
    return pf::NativePath(path);
}

QByteArray NativeBytes(const QString& path)
{
    return pf::NativePathBytes(path);
}

// The path without a long-path prefix ("\\?\UNC\x" becomes "\\x").
QString WithoutLongPrefix(const QString& path)
{
    if (path.startsWith(kLongUNCPrefix, Qt::CaseInsensitive))
        return QLatin1String("\\\\") + path.mid(kLongUNCPrefix.size());
    if (path.startsWith(kLongPrefix))
        return path.mid(kLongPrefix.size());
    return path;
}

// One trailing backslash off (a drive root "C:\" becomes "C:").
QString ChopTrailingBackslash(QString path)
{
    if (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

QString JoinPath(const QString& folder, const QString& name)
{
    // With no folder the name stays relative. "C:\" gets no second backslash, while "C:" gets one,
    // so both lead to the same path.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('\\') + name;
}

// The comparable form of a path: no long-path prefix, "\" separators, no trailing ones, the
// drive letter upper-cased.
QString ComparableForm(const QString& path)
{
    QString p = WithoutLongPrefix(path);
    // Done before the trimming, so that trailing slashes go too: "c:/Data/" becomes "C:\Data", and
    // "C:\" and "C:" both become "C:". Case is folded for the drive letter only; the rest of the
    // path stays case-sensitive.
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.endsWith(QLatin1Char('\\')) && !(p.size() == 3 && p.at(1) == QLatin1Char(':')))
        p.chop(1);
    if (p.size() == 3 && p.at(1) == QLatin1Char(':'))
        p.chop(1);
    if (p.size() >= 2 && p.at(1) == QLatin1Char(':'))
        p[0] = p.at(0).toUpper();
    return p;
}

// Looks at a link itself and not at its target, so a link that leads nowhere is still found.
bool LStat(const QString& path, struct stat& st)
{
    const QByteArray raw = NativeBytes(path);
    return !raw.isEmpty() && ::lstat(raw.constData(), &st) == 0;
}

// Follows links, so the answer is about the target, and a broken link counts as missing.
bool Stat(const QString& path, struct stat& st)
{
    const QByteArray raw = NativeBytes(path);
    return !raw.isEmpty() && ::stat(raw.constData(), &st) == 0;
}

// Tells whether the name is taken, by a broken link too. FileExistsLong would call such a name
// free, and creating a file there would then fail.
bool Exists(const QString& path)
{
    struct stat st;
    return LStat(path, st);
}

int32_t DosTimeOf(int64_t mtimeSec)
{
    return int32_t(pf::DateTimeToDos(QDateTime::fromSecsSinceEpoch(mtimeSec).toLocalTime(), true));
}

// A Windows file mask as an anchored, case-insensitive expression ("*.*" also matches names
// without a dot, as it does there).
QRegularExpression MaskExpression(const QString& mask)
{
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return QRegularExpression(QStringLiteral("^.*$"), QRegularExpression::DotMatchesEverythingOption);
    QString rx;
    // Only "*" and "?" have a meaning; other characters are escaped, so "*.txt" becomes
    // "^.*\.txt$" and the dot matches only a dot.
    for (const QChar c : mask) {
        if (c == QLatin1Char('*'))
            rx += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            rx += QLatin1Char('.');
        else
            rx += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QLatin1Char('^') + rx + QLatin1Char('$'),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

// The matches of one search, taken once, so that files made or deleted while the caller walks
// through them do not change the list. `next` is the index of the entry to hand out and never
// passes the end of the list.
struct SearchState {
    QList<TSearchRec> entries;
    qsizetype next = 0;
};

// Copies just the four file fields. Assigning the whole record would overwrite the caller's
// FindHandle with an empty one and end the search after its first entry.
void TakeEntry(TSearchRec& rec, const TSearchRec& from)
{
    rec.Name = from.Name;
    rec.Attr = from.Attr;
    rec.Size = from.Size;
    rec.Time = from.Time;
}
} // namespace

// ---- path text -----------------------------------------------------------------------------

QString LongPathName(const QString& path)
{
    // 260 is the classic Windows path limit; shorter paths, and those that already have a prefix,
    // are returned unchanged.
    if (path.size() < 260 || path.startsWith(kLongPrefix))
        return path;
    // The two leading backslashes are replaced by the prefix: "\\srv\data" turns into
    // "\\?\UNC\srv\data".
    if (IsUNCPath(path))
        return kLongUNCPrefix + path.mid(2);
    return kLongPrefix + path;
}

bool IsUNCPath(const QString& path)
{
    // Tested first, because "\\?\C:\x" also starts with two backslashes and would otherwise pass
    // as a network path.
    if (path.startsWith(kLongUNCPrefix, Qt::CaseInsensitive))
        return true;
    if (path.startsWith(kLongPrefix))
        return false;
    return path.startsWith(QLatin1String("\\\\"));
}

bool SplitUNCPath(const QString& path, QString& server, QString& share, QString& rest)
{
    server.clear();
    share.clear();
    // For a path that is not UNC, server and share are empty and rest is the whole path, so a
    // caller can use rest either way.
    if (!IsUNCPath(path)) {
        rest = path;
        return false;
    }
    const QString p = WithoutLongPrefix(path).mid(2);
    // "\\srv\data\a\b" gives server "srv", share "data" and rest "a\b". With "\\srv" alone the
    // share is empty and the result is still true, so callers that need a share must test for it.
    const qsizetype s1 = p.indexOf(QLatin1Char('\\'));
    if (s1 < 0) {
        server = p;
        rest.clear();
        return true;
    }
    server = p.left(s1);
    const qsizetype s2 = p.indexOf(QLatin1Char('\\'), s1 + 1);
    share = s2 < 0 ? p.mid(s1 + 1) : p.mid(s1 + 1, s2 - s1 - 1);
    rest = s2 < 0 ? QString() : p.mid(s2 + 1);
    return true;
}

bool IsValidPath(const QString& path, bool allowUNC)
{
    if (path.isEmpty())
        return false;
    // Only the form is looked at: a UNC path passes here without a check that it names a share.
    if (IsUNCPath(path))
        return allowUNC;
    const QString p = path.startsWith(kLongPrefix) ? path.mid(kLongPrefix.size()) : path;
    // The length is tested before the characters are read, so n must be at least 2. Only ASCII
    // letters count as drives.
    auto isDrive = [&](qsizetype n) { return p.size() >= n && p.at(0).isLetter() && p.at(0).unicode() < 128 && p.at(1) == QLatin1Char(':'); };
    // IsDriveRoot does not look at the letter, so the second test is what refuses "1:". "C:" and
    // "C:\x" are valid, while "C:x", which is relative to the drive, is not.
    if (IsDriveRoot(p) && isDrive(2))
        return true;
    return isDrive(3) && p.at(2) == QLatin1Char('\\');
}

bool IsDriveRoot(const QString& path)
{
    // Accepts "C:" as well as "C:\". A long-path prefix is not recognized, so callers take it off
    // first.
    const QString p = ChopTrailingBackslash(path);
    return p.size() == 2 && p.at(1) == QLatin1Char(':');
}

// ComparableForm's result as a view: of the path itself where only trailing backslashes would
// go (the usual case, with no copy), else of `room`.
QStringView ComparableView(const QString& path, QString& room)
{
    const bool drive = path.size() >= 2 && path.at(1) == QLatin1Char(':');
    // A slash, a prefix or a lower-case drive letter changes the text itself, so these cases need
    // a built copy. The view then points into `room`, otherwise into `path`, and both must outlive
    // it.
    if (path.contains(QLatin1Char('/')) || path.startsWith(kLongPrefix) || (drive && path.at(0).toUpper() != path.at(0))) {
        room = ComparableForm(path);
        return room;
    }
    qsizetype n = path.size();
    // Gives the same result as ComparableForm: the loop stops at "C:\", and the next step cuts
    // that to "C:".
    while (n > 0 && path.at(n - 1) == QLatin1Char('\\') && !(n == 3 && drive))
        --n;
    if (n == 3 && drive)
        n = 2;
    return QStringView(path).left(n);
}

bool IsPathInside(const QString& path, const QString& base)
{
    QString pRoom, bRoom;
    const QStringView p = ComparableView(path, pRoom), b = ComparableView(base, bRoom);
    if (b.isEmpty())
        return false;
    // The character after the base must be a backslash with something behind it. So "C:\Data2" is
    // not inside "C:\Data", and a path is not inside itself.
    return p.size() > b.size() + 1 && p.startsWith(b) && p.at(b.size()) == QLatin1Char('\\');
}

bool IsSamePath(const QString& path, const QString& base)
{
    QString pRoom, bRoom;
    return ComparableView(path, pRoom) == ComparableView(base, bRoom);
}

QString ExtractFileNameNoExt(const QString& path)
{
    qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    // In "C:a.txt" no separator follows the drive, so the cut goes behind the colon and the name
    // is "a".
    if (cut < 0 && zevb::platform::HasDrivePrefix(path))
        cut = 1;
    const QString name = path.mid(cut + 1);
    // Only the last dot counts: "a.tar.gz" gives "a.tar", and a name such as ".profile" gives an
    // empty text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString FileTypeName(const QString& fileName)
{
    static const QMimeDatabase mimes;
    // The name's last step, of a Windows-form or a system path.
    const qsizetype cut = std::max(fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char('/')));
    const QString leaf = fileName.mid(cut + 1);
    // Matching by extension never opens the file, so this also works for names that do not exist.
    // An unknown type falls back to the suffix, for example "XYZ File", or to the translated
    // "File".
    const QMimeType type = mimes.mimeTypeForFile(leaf, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault() && !type.comment().isEmpty())
        return type.comment();
    const QString suffix = QFileInfo(leaf).suffix();
    return suffix.isEmpty() ? ZEVTranslate("File") : suffix.toUpper() + QLatin1String(" File");
}

bool IsValidFileName(const QString& name, const QString& folder)
{
    static const QString kBad = QStringLiteral("\"*/:<>?\\|");
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return false;
    for (const QChar c : name)
        if (kBad.contains(c))
            return false;
    // Without a folder only the characters are judged. With one, the folder is made if it is
    // missing, and the name is tried on the real file system, which may have limits of its own.
    if (folder.isEmpty())
        return true;
    if (!DirectoryExistsLong(folder) && !ForceDirectoriesLong(folder))
        return false;
    const QString path = JoinPath(folder, name);
    if (Exists(path))
        return true; // a file of that name is there already: left as it is
    const QByteArray raw = NativeBytes(path);
    // O_EXCL and O_NOFOLLOW make sure that the probe is a new file. If something takes the name
    // after the check above, the call fails and that file is neither written nor removed.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char kProbe[] = {char(0xFF), char(0xFE), '.', 0};
    // A short write, on a full disk for instance, makes the name fail. The probe is closed and
    // removed in either case, so a failed write does not leave it behind.
    const bool written = ::write(fd, kProbe, sizeof kProbe) == ssize_t(sizeof kProbe);
    ::close(fd);
    const bool removed = ::unlink(raw.constData()) == 0;
    return written && removed;
}

// ---- existence and attributes --------------------------------------------------------------

bool FileExistsLong(const QString& path)
{
    struct stat st;
    // Everything but a folder counts, devices and pipes included.
    return Stat(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExistsLong(const QString& path)
{
    struct stat st;
    return Stat(path, st) && S_ISDIR(st.st_mode);
}

namespace {
// A share or a drive is never made: an unmounted share must not turn into local folders under
// the network root, nor a missing drive folder into a new one.
bool MayMakeFoldersOf(const QString& path)
{
    QString server, share, rest;
    // A UNC path needs both server and share, and the share must already be there as a folder.
    if (SplitUNCPath(path, server, share, rest))
        return !server.isEmpty() && !share.isEmpty()
               && DirectoryExistsLong(QLatin1String("\\\\") + server + QLatin1Char('\\') + share);
    const QString p = WithoutLongPrefix(path);
    // A path without a drive letter is let through; with one, the root of the drive must exist.
    return p.size() < 2 || p.at(1) != QLatin1Char(':') || DirectoryExistsLong(p.left(2) + QLatin1Char('\\'));
}

} // namespace

bool MakeToldFolder(const QString& path)
{
    const QString native = Native(ChopTrailingBackslash(path));
    // Asked before anything is created, because OpenJobFolder comes next and may make the folders.
    if (native.isEmpty() || !MayMakeFoldersOf(path))
        return false;
    // The descriptor only proves that the folder could be reached; it is closed at once, since the
    // caller wants the folder and not a handle on it.
    const int fd = pf::OpenJobFolder(native, true, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QString ToldFolderRefusal(int error)
{
    // Takes an errno value. EREMOTE and ELOOP stand here for refusals because of another account
    // and get words of their own; other errors are turned into the Windows error and its text.
    if (error == EREMOTE)
        return ZEVTranslate("another account mounted this disk") + QStringLiteral(": ") + pf::ForeignDiskRefused();
    return error == ELOOP ? ZEVTranslate("a link on its way belongs to another account")
                          : pf::SystemErrorMessage(pf::WinErrorFromErrno(error));
}

QString NoDescriptorPathsRefusal()
{
    return ZEVTranslate("another account may write this folder, and this system reaches no folder through its "
                        "descriptor");
}

bool ForceDirectoriesLong(const QString& path)
{
    const QString native = Native(path);
    // The order matters: the share or drive is checked before MakeDirectories may create anything.
    return !native.isEmpty() && MayMakeFoldersOf(path) && pf::MakeDirectories(native);
}

int FindFirstLong(const QString& path, int attr, TSearchRec& searchRec)
{
    // Ends a search still held by the record, so a record can be used again without a call to
    // FindClose in between.
    FindClose(searchRec);
    const QString p = WithoutLongPrefix(path);
    const qsizetype cut = qMax(p.lastIndexOf(QLatin1Char('\\')), p.lastIndexOf(QLatin1Char('/')));
    const QString folder = cut < 0 ? QString() : p.left(cut + 1);
    // A path that ends in a separator has an empty mask, which fits no name, so the search ends
    // with ERROR_FILE_NOT_FOUND.
    const QString mask = p.mid(cut + 1);
    const QString nativeFolder = folder.isEmpty() ? QStringLiteral(".") : Native(folder);
    QList<pf::FileEntry> entries;
    int err = pf::ERROR_PATH_NOT_FOUND;
    // Here it is the folder that is missing and not a file in it, so "file not found" is reported
    // as "path not found". Callers can then tell a missing folder from a mask without matches.
    if (nativeFolder.isEmpty() || !pf::ListDirectory(nativeFolder, entries, &err))
        return err == pf::ERROR_FILE_NOT_FOUND ? int(pf::ERROR_PATH_NOT_FOUND) : err;
    const QRegularExpression rx = MaskExpression(mask);
    auto state = std::make_shared<SearchState>();
    // Hidden, system and folder entries are left out unless attr asks for them; other attributes
    // never exclude an entry. With attr = faDirectory, folders come along while hidden and system
    // entries stay out.
    searchRec.ExcludeAttr = ~attr & (faHidden | faSysFile | faDirectory);
    bool anyMatch = false;
    for (const pf::FileEntry& e : entries) {
        if (!rx.match(e.name).hasMatch())
            continue;
        // A name that has no Windows form could not be passed back to these routines as a path, so
        // it is reported and skipped.
        if (!pf::IsExpressiblePath(e.name)) {
            pf::ReportUnsupportedName(nativeFolder + (nativeFolder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + e.name);
            continue;
        }
        // Set before the attribute test, so that an empty result can be told apart below:
        // ERROR_NO_MORE_FILES when names matched but were all excluded, ERROR_FILE_NOT_FOUND when
        // none matched.
        anyMatch = true;
        if (int(e.attributes) & searchRec.ExcludeAttr)
            continue;
        TSearchRec r;
        r.Name = e.name;
        r.Attr = int(e.attributes);
        r.Size = e.size;
        r.Time = DosTimeOf(e.mtimeSec);
        state->entries.append(r);
    }
    if (state->entries.isEmpty())
        return anyMatch ? int(pf::ERROR_NO_MORE_FILES) : int(pf::ERROR_FILE_NOT_FOUND);
    searchRec.FindHandle = state;
    // The list has at least one entry here, so this fills the record with the first one and
    // returns 0.
    return FindNext(searchRec);
}

int FindNext(TSearchRec& searchRec)
{
    auto state = std::static_pointer_cast<SearchState>(searchRec.FindHandle);
    // A closed or never started search has no state and answers like a finished one. The record
    // then keeps the fields of the last entry.
    if (!state || state->next >= state->entries.size())
        return pf::ERROR_NO_MORE_FILES;
    TakeEntry(searchRec, state->entries.at(state->next++));
    return 0;
}

void FindClose(TSearchRec& searchRec)
{
    // Frees the list once no copy of the record holds it. Copies share one state and thus one
    // position. Closing twice does nothing.
    searchRec.FindHandle.reset();
}

int32_t FileAgeLong(const QString& path)
{
    struct stat st;
    // Folders give -1 just like missing files, so the result cannot be used to test for a folder.
    if (!Stat(path, st) || S_ISDIR(st.st_mode))
        return -1;
    return DosTimeOf(int64_t(st.st_mtim.tv_sec));
}

int FileGetAttrLong(const QString& path)
{
    pf::FileEntry e;
    const QString native = Native(path);
    if (native.isEmpty() || !pf::StatEntry(native, e))
        return -1;
    return int(e.attributes);
}

bool FileSetAttrLong(const QString& path, int attr)
{
    const QString native = Native(path);
    // Of all the bits in attr only faReadOnly is used, to set or to clear the flag; the others are
    // ignored.
    return !native.isEmpty() && pf::SetReadOnly(native, attr & faReadOnly);
}

bool FileIsReadOnlyLong(const QString& path)
{
    const int attr = FileGetAttrLong(path);
    // The failure value -1 has every bit set and would pass the mask as read-only, so it is ruled
    // out first.
    return attr != -1 && (attr & faReadOnly);
}

bool IsFileLocked(const QString& path)
{
    // Opened as a backup opens a file it reads: never a device or pipe, never through a link of
    // another account; a file that is none to read is not locked.
    const QString native = Native(path);
    const int fd = native.isEmpty() ? -1 : pf::OpenBackupFile(path, native, {});
    // errno must be read before any other call can change it. A failed open counts as locked
    // unless the error says that the file is nothing a backup reads; a path without a native form
    // counts as not locked.
    if (fd < 0)
        return !native.isEmpty() && !pf::IsNoBackupSource(errno);
    const bool locked = pf::IsLockedAgainstReading(fd);
    ::close(fd);
    return locked;
}

bool CopyFileLong(const QString& source, const QString& dest, bool failIfExists)
{
    const QString s = Native(source), d = Native(dest);
    return !s.isEmpty() && !d.isEmpty() && pf::CopyFileAtomic(s, d, failIfExists);
}

int64_t FileSizeOf(const QString& path)
{
    struct stat st;
    // Missing files, folders and devices give 0, the same as an empty file.
    if (!Stat(path, st) || !S_ISREG(st.st_mode))
        return 0;
    return int64_t(st.st_size);
}

uint32_t FileCRC32Long(const QString& path)
{
    return FileCRC32(LongPathName(path));
}

bool SetFileModifiedTime(const QString& path, double dateTime)
{
    // NaN and infinity cannot be converted to time_t, where the result would be undefined.
    if (!std::isfinite(dateTime))
        return false;
    const QByteArray raw = NativeBytes(path);
    // O_PATH needs no read or write permission on the file itself and does not open a device or
    // pipe for use.
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    // For example 25570.5 is a day and a half after the epoch, or 129600 seconds.
    const double secs = (dateTime - 25569.0) * 86400.0; // days since 1899-12-30 to the 1970 epoch
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the second entry, the modification time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    // Rounding down keeps the nanoseconds positive for times before 1970: -0.25 s becomes -1 s
    // plus 750000000 ns.
    const double whole = std::floor(secs);
    times[1].tv_sec = time_t(whole);
    times[1].tv_nsec = long(std::llround((secs - whole) * 1e9) % 1000000000LL);
    const bool set = pf::SetTimesOn(fd, times);
    ::close(fd);
    return set;
}

bool CreateEmptyFile(const QString& path, bool replace)
{
    if (path.isEmpty())
        return false;
    // A broken link also counts as existing, so it is removed or refused here and does not make
    // the exclusive open below fail.
    if (Exists(path)) {
        if (!replace || !DeletePrivateFile(path, 0, zvbdefs::shredNone))
            return false;
    }
    const QByteArray raw = NativeBytes(path);
    const int fd = raw.isEmpty() ? -1 : ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    static const char kBom[] = {char(0xFF), char(0xFE)};
    // The new file holds the two bytes of kBom, so its size is 2 and not 0.
    const bool ok = ::write(fd, kBom, 2) == 2;
    // close comes first in the condition so that it runs even after a failed write. Its result
    // counts because some file systems report a write error only then.
    return ::close(fd) == 0 && ok;
}

bool IsDirectoryEmpty(const QString& path, bool countFolders)
{
    QList<pf::FileEntry> entries;
    const QString native = Native(path);
    // A folder that is missing or cannot be read also counts as empty, so true does not prove that
    // it exists.
    if (native.isEmpty() || !pf::ListDirectory(native, entries))
        return true;
    for (const pf::FileEntry& e : entries)
        if (e.type != pf::EntryType::Directory || countFolders)
            return false;
    return true;
}

// ---- free names ----------------------------------------------------------------------------

namespace {
// The first candidate (numbers 1..10000) under which nothing exists; with make, the first one
// that make could create (another taking a name first moves on to the next).
QString FirstFreeName(const std::function<QString(int)>& candidateFor,
                      const std::function<bool(const QString&, int*)>& make)
{
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        const QString candidate = candidateFor(n);
        if (Exists(candidate))
            continue;
        // Without make, the name is free only at this moment, and another program can still take
        // it before the caller does.
        if (!make)
            return candidate;
        int err = 0;
        const QString native = Native(candidate);
        if (native.isEmpty())
            return {};
        if (make(native, &err))
            return candidate;
        // Only a name taken in the meantime is worth another number. Any other error, such as a
        // missing permission, would most likely meet the next name too, so the search ends with an
        // empty text.
        if (err != pf::ERROR_ALREADY_EXISTS)
            return {};
    }
    return {};
}
} // namespace

QString UniqueFileName(const QString& folder, const QString& baseName, const QString& ext, bool create)
{
    QString suffix;
    // The extension may come with or without its dot. "report" with "txt" gives "report.txt", then
    // "report[2].txt"; there is no "[1]".
    if (!ext.isEmpty())
        suffix = ext.startsWith(QLatin1Char('.')) ? ext : QLatin1Char('.') + ext;
    return FirstFreeName(
        [&](int n) { return JoinPath(folder, (n == 1 ? baseName : baseName + QStringLiteral("[%1]").arg(n)) + suffix); },
        create ? [](const QString& native, int* err) { return pf::CreateFileExclusive(native, 0600, err); }
               : std::function<bool(const QString&, int*)>());
}

QString UniqueFileNameFor(const QString& folder, const QString& fileName, bool create)
{
    const QString base = ExtractFileNameNoExt(fileName);
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('\\')) + 1);
    // What follows the base is the extension with its dot: "C:\x\a.tar.gz" splits into "a.tar" and
    // ".gz", and the second candidate is "a.tar[2].gz".
    return UniqueFileName(folder, base, name.mid(base.size()), create);
}

QString UniqueDirectoryName(const QString& parent, const QString& name, int digits, bool create)
{
    return FirstFreeName(
        [&](int n) {
            if (n == 1)
                return JoinPath(parent, name);
            // Padding starts at two digits: with digits = 3 the second name ends in "[002]", with
            // 0 or 1 in "[2]". Numbers that need more digits are not cut.
            const QString number = digits >= 2 ? QStringLiteral("%1").arg(n, digits, 10, QLatin1Char('0')) : QString::number(n);
            return JoinPath(parent, name + QLatin1Char('[') + number + QLatin1Char(']'));
        },
        create ? [](const QString& native, int* err) { return pf::MakeDirectory(native, 0700, err); }
               : std::function<bool(const QString&, int*)>());
}

// ---- target folders and shares -------------------------------------------------------------

int CheckDirectory(const QString& path, bool askToCreate, bool testWritable, bool silent, bool useLogon,
                   const QString& userName, const QString& password, bool tryWithoutCredentialsFirst,
                   const QTranslator* translator)
{
    // "C:\" becomes "C:", which IsValidPath still accepts as a drive.
    const QString dir = ChopTrailingBackslash(path);
    int code = 0;
    if (!IsValidPath(dir, true)) {
        code = ZEV_ERR_INVALID_PATH;
    } else {
        if (useLogon) {
            // -1 means that no connection was tried, 0 that it worked, and a positive value is a
            // Windows error. The credentials are used only when the first try did not give 0.
            int logon = -1;
            if (tryWithoutCredentialsFirst)
                logon = ConnectNetworkShare(dir);
            if (logon != 0 && !userName.isEmpty())
                logon = ConnectNetworkShare(dir, userName, password);
            // A failed connection is returned at once as a 999 code, without the message box that
            // the other errors get.
            if (logon > 0)
                return MakeSystemErrorCode(uint32_t(logon));
        }
        if (!DirectoryExistsLong(dir)) {
            bool create = false;
            if (askToCreate) {
                // With silent the folder is made without a question. Otherwise only a Yes creates
                // it; the headless box answers Yes/Cancel with Cancel unless an answer is queued,
                // and the result is then ZEV_ERR_PATH_NOT_FOUND.
                create = silent
                    || ShowMessageBox(ZEVTranslate("Directory does not exist, create it?", translator), mtConfirmation,
                                      mbYes | mbCancel) == mrYes;
            }
            if (!create)
                code = ZEV_ERR_PATH_NOT_FOUND;
            else if (!MakeToldFolder(dir))
                code = ZEV_ERR_CREATE_DIR;
        }
        // Tried only when the folder is there or was just made. Whatever the exact reason is, the
        // caller gets the one code ZEV_ERR_DIR_READONLY.
        if (code == 0 && testWritable && TestDirectoryWritable(dir, false) != 0)
            code = ZEV_ERR_DIR_READONLY;
    }
    if (code != 0 && !silent)
        ShowMessageBox(ErrorCodeToText(code, translator), mtError, mbOK);
    return code;
}

int TestDirectoryWritable(const QString& path, bool create)
{
    // 0 is the only success. 1 stands for an empty path, 3 for a path without a native form; the
    // other results are ZEV_ERR codes or a system error behind 999.
    if (path.isEmpty())
        return 1;
    if (!DirectoryExistsLong(path)) {
        if (!create)
            return ZEV_ERR_PATH_NOT_FOUND;
        if (!MakeToldFolder(path))
            return ZEV_ERR_CREATE_DIR;
    }
    // Tried through the folder reached under the link rule, by a file without a name (or one the
    // sweeps of copies know as the program's), never by a name another account could redirect.
    const QString native = Native(ChopTrailingBackslash(path));
    const int fd = native.isEmpty() ? -1 : pf::OpenJobFolder(native);
    if (fd < 0)
        return native.isEmpty() ? 3 : MakeSystemErrorCode(uint32_t(pf::WinErrorFromErrno(errno)));
    // Tested through the open descriptor, so the answer is about the very folder that was reached,
    // even if its path is changed meanwhile.
    const int err = pf::FolderWriteError(fd);
    ::close(fd);
    return err == 0 ? 0 : MakeSystemErrorCode(uint32_t(pf::WinErrorFromErrno(err)));
}

// Mounts nothing and does not use the name and password; it only tells whether the share or folder
// can be reached, as 0 or a Windows error number.
int ConnectNetworkShare(const QString& path, const QString& userName, const QString& password)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    DisconnectNetworkShare(path);
    QString server, share, rest;
    QString root = path;
    if (SplitUNCPath(path, server, share, rest)) {
        if (server.isEmpty() || share.isEmpty())
            return pf::ERROR_BAD_NETPATH;
        root = QLatin1String("\\\\") + server + QLatin1Char('\\') + share;
        // The server folder is looked at first, so that an unknown server gives ERROR_BAD_NETPATH
        // and a missing share on a known server gives ERROR_BAD_NET_NAME.
        if (!DirectoryExistsLong(QLatin1String("\\\\") + server))
            return pf::ERROR_BAD_NETPATH;
        return DirectoryExistsLong(root) ? 0 : int(pf::ERROR_BAD_NET_NAME);
    }
    return DirectoryExistsLong(root) ? 0 : int(pf::ERROR_PATH_NOT_FOUND);
}

int DisconnectNetworkShare(const QString& path)
{
    Q_UNUSED(path);
    return 0; // shares stay mounted under the network root by the system
}

// ---- deletion ------------------------------------------------------------------------------

namespace {
QByteArray PassesOf(zvbdefs::TZEVShredMode mode)
{
    switch (mode) {
    case zvbdefs::shredSimple:
        return QByteArray("\xC1", 1);
    case zvbdefs::shredDOD3X:
        return QByteArray("\x55\xAA\xC1", 3);
    case zvbdefs::shredNSA7X:
        // The length is given explicitly because this list starts with a zero byte; read as a C
        // string it would be empty.
        return QByteArray("\x00\xFF\x00\xFF\x00\xFF\xC1", 7);
    case zvbdefs::shredNone:
        break;
    }
    return {};
}

bool ShredAndDelete(const QString& path, zvbdefs::TZEVShredMode mode)
{
    const QString native = Native(path);
    pf::FileEntry e;
    // Folders are refused, and so is a path that cannot be looked up, since the type and size
    // decide below whether to overwrite.
    if (native.isEmpty() || !pf::StatEntry(native, e) || e.type == pf::EntryType::Directory)
        return false;
    // A link is removed as it is: overwriting would reach the file it points to.
    if (e.type == pf::EntryType::File && e.size > 0 && !pf::OverwriteFile(native, PassesOf(mode)))
        return false;
    // Reached only when the overwrite worked or there was nothing to overwrite. After a failed
    // overwrite the file stays where it is, so a false result never hides a file removed with its
    // content still on the disk.
    return pf::RemovePrivateFile(native);
}
} // namespace

bool DeletePrivateFile(const QString& path, int mode, zvbdefs::TZEVShredMode shredMode)
{
    if (path.isEmpty())
        return false;
    const QString native = Native(path);
    if (native.isEmpty())
        return false;
    // The result is ignored: if the flag cannot be cleared, the removal itself decides.
    pf::SetReadOnly(native, false);
    switch (mode) {
    case 0:
    case 1:
        return pf::RemovePrivateFile(native);
    // Only mode 2 looks at shredMode; modes 0 and 1 remove the file without overwriting, whatever
    // shredMode says.
    case 2:
        return shredMode == zvbdefs::shredNone ? pf::RemovePrivateFile(native) : ShredAndDelete(path, shredMode);
    default:
        return false;
    }
}

bool DeleteListedFile(const QString& path, const zevb::platform::FileIdentity& identity,
                      zvbdefs::TZEVShredMode shredMode, const zevb::platform::FileIdentity& folder)
{
    const QString native = Native(path);
    // shredNone gives an empty list of passes. The identities go along so that RemoveListedFile
    // has more than the path to know the file and its folder by.
    return !native.isEmpty() && pf::RemoveListedFile(native, identity, PassesOf(shredMode), folder);
}

bool ShredFile(const QString& path, zvbdefs::TZEVShredMode mode)
{
    // Unlike DeletePrivateFile this does not clear the read-only flag first.
    return ShredAndDelete(path, mode);
}

bool RemoveDirectoryLong(const QString& path)
{
    const QString native = Native(path);
    return !native.isEmpty() && pf::RemoveEmptyDirectory(native);
}

bool DeletePrivateFolderTree(const QString& path, int mode)
{
    // Empty and relative paths and whole drives are refused before anything is removed. The prefix
    // is taken off first, so "\\?\C:\" is recognized as a drive root too.
    if (!IsValidPath(path, true) || IsDriveRoot(WithoutLongPrefix(path)))
        return false;
    return DeletePrivateFolderRecursive(path, mode);
}

bool DeletePrivateFolderRecursive(const QString& path, int mode)
{
    // The checks of DeletePrivateFolderTree are not repeated here, so a direct caller must make
    // sure itself that the path is not a drive root.
    const QString native = Native(ChopTrailingBackslash(path));
    if (native.isEmpty())
        return false;
    // The modes 0 to 2, which DeletePrivateFile knows as well, are reduced to one true flag; any
    // other mode passes false. No mode makes this function ask for shredding.
    return pf::RemovePrivateTree(native, mode >= 0 && mode <= 2);
}
