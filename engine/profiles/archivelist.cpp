// The archive list of a profile: identifying archives, their back ends, names and versions, user
// variables, deleting archive chains, restore and upload starts.
#include "profiles/archivelist.h"
#include "profile/zevstoredpathcheck.h"
#include "profiles/backupsetmanager.h"

#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "ftp/zevftpmanager.h"
#include "jobs/backupthread.h"
#include "jobs/unfinishedmark.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "zevbsettings.h"
#include "zevmstask.h"
#include "fileinfo.h"
#include "paths.h"
#include "zevapplicationinfo.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "zevsqlitedatabase.h"
#include "platform/dostime.h"
#include "platform/heldfolder.h"
#include "platform/listedfiles.h"
#include "platform/programfolder.h"
#include "platform/winerror.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kAllAttributes = 63;

// Counts ASCII digits only, so a digit of another script fails. An empty text is false as well,
// which is why a name ending in a bare "." or having no extension is never taken for a numbered
// volume.
bool AllDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// An archive's own name: one component, neither "." nor "..".
bool IsPlainName(const QString& name)
{
    // The name is joined into Windows paths, native paths and server paths alike, so both slash
    // forms are refused wherever it is used. A NUL would cut the name short once it reaches a C
    // call such as openat.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The path is taken by value because QString::replace changes the string it is called on; the
// caller's text stays as it was.
QString Backslashed(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Without a job nothing is said. An exception from the job's log is swallowed, so that a failing
// log line cannot stop a deletion halfway through its list of files.
void LogFailure(IZEVBArchiveJob* thread, const QString& path)
{
    if (!thread)
        return;
    try {
        thread->LogLine(ZEVTranslate("Failed to delete: ") + path, 2);
    } catch (...) {
    }
}

// A file of the archive's name that the program did not write for it stays, and a job says so.
void LogKept(IZEVBArchiveJob* thread, const QString& path)
{
    if (!thread)
        return;
    try {
        thread->LogLine(ZEVTranslate("Kept (not written by this program)") + QStringLiteral(": ") + path, 0);
    } catch (...) {
    }
}

// The lines a deletion without a job has to say, for the window.
class TNotedLines : public IZEVBArchiveJob {
public:
    // Level and style are dropped. DeleteArchiveChain joins the lines into one message box after
    // its loop, so the window shows one message for the whole chain and not one per file.
    void LogLine(const QString& text, uint8_t, uint8_t) override { Lines << text; }
    int GetJobResult() const override { return 0; }
    QStringList Lines;
};

// Why a folder of an archive was not opened in its held folder (errno of THeldFolder::Open).
QString FolderOpenRefusal(int error)
{
    // The caller hands over errno straight after a failed Open; any call in between could change
    // it. ELOOP is what an open that refuses links reports for a symbolic link.
    return error == ELOOP   ? ZEVTranslate("it is a symbolic link")
           : error == EPERM ? ZEVTranslate("another account owns it")
           : error == ESTALE ? ZEVTranslate("another folder was put in its place")
                             : zevb::platform::SystemErrorMessage(zevb::platform::WinErrorFromErrno(error));
}

// A per-item data file of a plain-copy archive ("$DATA/<n>.zvb"), as the run writes it.
bool IsItemDataFileName(const QString& name)
{
    // The length test rules out a bare ".zvb". "12.zvb" leaves "12" after the last four characters
    // are chopped and passes; "a1.zvb" leaves "a1" and does not.
    return name.size() > 4 && name.endsWith(QLatin1String(".zvb")) && AllDigits(QStringView(name).chopped(4));
}

// The local folder of a compressed archive's files, or a flat archive's own folder (for an FTP
// target in the local copy); empty when there is none or the archive's name is no plain name.
QString LocalArchiveFolder(TBackupSet* profile, TArchiveItem* archive, bool flat)
{
    // With flat false, a plain-copy archive gets the folder that contains its own folder;
    // DeleteLocalFlatArchive looks for the log copy there. With flat true it gets the archive's
    // own folder, ending in a backslash. The deleters take an empty result as nothing to do
    // locally and report success.
    if (!profile || !archive || !IsPlainName(archive->FileName))
        return QString();
    const QString slash = QStringLiteral("\\");
    if (profile->TargetLocationType == locFTP) {
        if (profile->FTPLocalDir.isEmpty())
            return QString();
        const QString folder = EnsureTrailing(slash, profile->FTPLocalDir) + Backslashed(profile->GetArchiveSubDir(archive));
        return flat ? folder + archive->FileName + slash : folder;
    }
    if (profile->RealTargetDir.isEmpty())
        return QString();
    return flat ? EnsureTrailing(slash, profile->GetArchivePath(archive)) : profile->GetArchiveFolder(archive);
}

QString TwoDigits(int value)
{
    // Pads but never cuts: 7 becomes "07" and 123 stays "123". The ZIP volume names rely on this,
    // as volume 100 is ".z100".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString EffectiveUserName()
{
    // The record getpwuid returns lies in storage that a later call may overwrite, so the name is
    // copied into a QString at once. An account without an entry is shown by its number.
    if (const passwd* pw = getpwuid(geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(geteuid());
}

QString ComputerName()
{
    return QSysInfo::machineHostName();
}

// ---- identification by back end ----

enum class TProbe { NotReadable, Readable };

// With a null archive only readability is tested. Otherwise the item's counts, sizes and password
// flag are filled in, and foreign tells that the catalog was not found. The text in failure is set
// only for overlapping entries; other unreadable files leave it as it was.
TProbe ProbeZip(const QString& path, TArchiveItem* archive, bool& foreign, QString& failure)
{
    try {
        TZEVZIP zip;
        zip.Interactive = false;
        TZipArchiver* a = zip.Archiver;
        a->SetFileName(path);
        a->SetInMemory(false);
        a->SetZip64Mode(zmAuto);
        // One read of the directory for a sound archive; the repairing check only when that fails.
        bool open = false;
        // The setting is saved, switched off for the quick open and put back before
        // IsValidArchiveFile, so that the second check runs as the archiver was configured. The
        // catch closes what a half-finished open may have left.
        const bool repair = a->RebuildDamaged();
        a->SetRebuildDamaged(false);
        try {
            a->OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
            open = true;
        } catch (...) {
            a->CloseArchive();
        }
        a->SetRebuildDamaged(repair);
        if (!open && !a->IsValidArchiveFile()) {
            if (a->EntriesOverlap())
                failure = TZEVZIP::OverlapText();
            return TProbe::NotReadable;
        }
        if (!archive) {
            a->CloseArchive();
            return TProbe::Readable;
        }
        // From here on the file counts as readable whatever happens: an exception while the
        // details are read leaves the fields filled so far, and the function still closes the
        // archive and answers Readable.
        try {
            // Needed when the quick open failed but the validity check passed, since the archive
            // is not open at this point in that case.
            if (!open)
                a->OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
            archive->FilesTotal = a->GetFileCount();
            archive->Size = zip.GetUncompressedSize();
            archive->CompressedSize = a->GetArchiveSize();
            archive->RestoreSize = -1;
            // The password flag is taken from the first entry found. When no entry is found,
            // HasPassword keeps the value the item came with.
            TZAArchiveItem first;
            if (a->FindFirst(QStringLiteral("*.*"), first, kAllAttributes))
                archive->HasPassword = first.IsEncrypted;
            int index = -1;
            // An archive with a password is not called foreign even when no catalog is found by
            // name. Without a password, a missing catalog is what marks the archive as foreign.
            foreign = !archive->HasPassword && !a->FindEntryIndex(kCatalogName, index);
        } catch (...) {
        }
        a->CloseArchive();
        return TProbe::Readable;
    } catch (...) {
        return TProbe::NotReadable;
    }
}

// The readability test runs first, since its answer also tells whether the headers are encrypted.
// After that the archive is listed for the catalog's name alone, and the number of matches decides
// whether the archive is foreign.
TProbe Probe7Zip(const QString& path, TArchiveItem* archive, bool& foreign, QString& failure)
{
    try {
        TZEV7ZIP sevenZip;
        sevenZip.Interactive = false;
        sevenZip.ArchiveName = path;
        if (!sevenZip.IsArchiveReadable()) {
            failure = sevenZip.ReadFailure();
            return TProbe::NotReadable;
        }
        if (!archive)
            return TProbe::Readable;
        // Read before ListFiles runs, so the value is the answer of the readability test and not
        // of the listing.
        const bool headerEncrypted = sevenZip.HeaderPasswordRequested;
        try {
            sevenZip.ListFiles(kCatalogName, nullptr);
        } catch (...) {
        }
        // A listing that threw can leave a negative count; it is treated as no match.
        const int matched = std::max(sevenZip.FileCount, 0);
        // Must come before HasHPassword is overwritten below. An item already known to have
        // encrypted headers is not judged foreign, just as when the test itself met a header
        // password: the catalog's name cannot be looked for in headers that stay closed.
        foreign = matched == 0 && !headerEncrypted && !archive->HasHPassword;
        archive->HasPassword = sevenZip.PasswordRequested || headerEncrypted;
        archive->HasHPassword = headerEncrypted;
        archive->FilesTotal = matched;
        // The contents are not added up here; both sizes get the size of the file named by path.
        archive->Size = archive->CompressedSize = FileSizeOf(path);
        archive->RestoreSize = -1;
        return TProbe::Readable;
    } catch (...) {
        return TProbe::NotReadable;
    }
}

// An empty library name is handed on as empty, otherwise in its native form. The test has three
// steps: ProbeArchive decides readability, the password flags are copied, and a listing for the
// catalog decides whether the archive is foreign.
TProbe ProbeSQX(const QString& path, TArchiveItem* archive, bool& foreign, const QString& library)
{
    try {
        TZEVSQX sqx(library.isEmpty() ? QString() : zevb::platform::NativePath(library));
        sqx.Interactive = false;
        sqx.ArchiveName = path;
        if (!sqx.ProbeArchive())
            return TProbe::NotReadable;
        if (!archive)
            return TProbe::Readable;
        archive->HasPassword = sqx.PasswordAsked;
        archive->HasHPassword = sqx.HeaderPasswordAsked;
        archive->FilesTotal = -1;
        archive->Size = archive->CompressedSize = FileSizeOf(path);
        archive->RestoreSize = -1;
        // Unlike the 7-Zip probe this listing has no catch of its own. An exception here ends in
        // the outer one and makes the archive NotReadable, although the item's fields above are
        // already filled.
        sqx.ListFiles(kCatalogName, nullptr);
        foreign = sqx.FileCount <= 0 && !archive->HasHPassword;
        return TProbe::Readable;
    } catch (...) {
        return TProbe::NotReadable;
    }
}

} // namespace

// ---- jobs ---------------------------------------------------------------------------------

void TZEVBThreadArchiveJob::LogLine(const QString& text, uint8_t level, uint8_t style)
{
    if (FThread)
        FThread->LogLine(text, level, style);
}

int TZEVBThreadArchiveJob::GetJobResult() const
{
    // Without a thread the result is 0, which ExpandVariable treats as success for JOB_RESULT.
    return FThread ? FThread->GetJobResult() : 0;
}

// ---- task lookup ----------------------------------------------------------------------------

bool TZEVBMsTaskLookup::TaskExists(const QString& name)
{
    return FScheduler && FScheduler->TaskExists(name);
}

int32_t TZEVBMsTaskLookup::TaskNextRunTime(const QString& name)
{
    // 0 stands for no known run time; UpdateNextRunTime passes over it when it looks for the
    // earliest one.
    if (!FScheduler)
        return 0;
    TZEVMSTaskInfo info;
    FScheduler->GetTaskInfo(name, info);
    return info.NextRunTime;
}

// ---- the files of an archive ----------------------------------------------------------------

QString ArchiveFileBase(const QString& fileName, bool sevenZipVolumes)
{
    // With sevenZipVolumes, "x.7z.001" first becomes "x.7z"; what follows it, "001", is all
    // digits, so a second extension goes and "x" is left. "x.7z" loses one extension only, as "7z"
    // is not a number. Without the flag "x.7z.001" gives "x.7z".
    QString base = ChangeFileExt(fileName, QString());
    if (sevenZipVolumes && AllDigits(QStringView(fileName).mid(base.size() + 1)))
        base = ChangeFileExt(base, QString());
    return base;
}

QString ArchiveFileBase(const TArchiveItem* archive)
{
    // Only a 7-Zip archive has a numeric extension behind its real one, so a number at the end of
    // another kind's name is dropped as an ordinary extension.
    return ArchiveFileBase(archive->FileName, archive->AIType == arch7Zip);
}

namespace {

// What the program writes beside 7-Zip volumes: the catalog copies and the log copies.
constexpr const char* kBesideSevenZip[] = {"acd", "acx", "txt", "html", "rtf"};

// base + "." + one extension (no "."), optionally followed by "." + a numeric volume extension,
// or a file written beside 7-Zip volumes ("x.7z.acd", the log copy "x.7z.txt"). Names compare
// exactly; nothing in base is wild.

bool IsOfArchiveBase(const QString& name, const QString& base)
{
    // At least one character must follow the dot, hence the plus 2: for base "x", the name "x."
    // has two characters and fails. The dot right after the base keeps "xy.zip" from belonging to
    // "x".
    if (base.isEmpty() || name.size() < base.size() + 2 || !name.startsWith(base)
        || name.at(base.size()) != QLatin1Char('.'))
        return false;
    const QStringView rest = QStringView(name).mid(base.size() + 1);
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('\\')))
        return false;
    // For base "x": "x.zip" has no second dot and belongs. "x.7z.001" belongs by its number and
    // "x.7z.acd" by the list above. "x.zip.txt" does not, since those extensions count only behind
    // "7z", and "x.7z.001.bak" fails on its third dot.
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return true;
    const QStringView after = rest.mid(dot + 1);
    const bool beside = std::any_of(std::begin(kBesideSevenZip), std::end(kBesideSevenZip), [&](const char* ext) {
        return after.compare(QLatin1String(ext), Qt::CaseInsensitive) == 0;
    });
    return dot > 0 && !after.contains(QLatin1Char('.'))
           && (AllDigits(after) || (beside && rest.left(dot).compare(QLatin1String("7z"), Qt::CaseInsensitive) == 0));
}

// The names of the files (not folders) in the folder (Windows form), sorted.
QStringList FileNamesIn(const QString& folder)
{
    // A folder that cannot be listed gives the same empty result as an empty one. Everything that
    // is not a directory is taken, links included; a caller that needs regular files has to look
    // at the entry itself.
    QStringList names;
    QList<zevb::platform::FileEntry> entries;
    if (!zevb::platform::ListDirectory(zevb::platform::NativePath(folder), entries))
        return names;
    for (const auto& entry : entries)
        if (entry.type != zevb::platform::EntryType::Directory && zevb::platform::IsExpressiblePath(entry.name))
            names << entry.name;
    // A directory listing comes in no fixed order; sorting makes the results of the callers
    // repeatable.
    names.sort();
    return names;
}

} // namespace

bool ArchiveBaseTaken(const QStringList& names, const QString& base)
{
    // One name is enough: a leftover volume, catalog or log copy makes the base taken even when
    // the archive file itself is gone.
    return std::any_of(names.begin(), names.end(), [&](const QString& name) { return IsOfArchiveBase(name, base); });
}

bool ArchiveBaseTaken(const QString& folder, const QString& base)
{
    // Lists the folder anew on each call. To test several bases against one folder, list it once
    // and use the form that takes the names.
    return ArchiveBaseTaken(FileNamesIn(folder), base);
}

namespace {

// stem + "." + at least minDigits digits, nothing else.
bool IsNumbered(QStringView name, QStringView stem, QLatin1String marker, qsizetype minDigits)
{
    // Nothing may follow the digits. With stem "x", marker ".z" and two digits, "x.z01" and
    // "x.z100" pass, while "x.z1" is too short and "x.zip" leaves "ip", which is no number.
    if (!name.startsWith(stem) || !name.mid(stem.size()).startsWith(marker))
        return false;
    const QStringView number = name.mid(stem.size() + marker.size());
    return number.size() >= minDigits && AllDigits(number);
}

// "x.7z" of "x.7z" and of its volume "x.7z.001".
QString SevenZipSetName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && AllDigits(QStringView(fileName).mid(dot + 1)) ? fileName.left(dot) : fileName;
}

// The number in name of the kind's volume names of the archive (ZIP "x.zNN", 7-Zip "x.7z.NNN"),
// 0 when it is none.
int VolumeNumber(const TArchiveItem& archive, const QString& name)
{
    // For an archive "x.zip" the stem is "x" and the marker ".z", so "x.z07" gives 7. For
    // "x.7z.001" the stem is "x.7z" and the marker ".", so "x.7z.012" gives 12. Other kinds leave
    // digits at 0 and get 0 for each name.
    QString stem;
    QLatin1String marker("");
    qsizetype digits = 0;
    if (archive.AIType == archZip) {
        stem = ChangeFileExt(archive.FileName, QString());
        marker = QLatin1String(".z");
        digits = 2;
    } else if (archive.AIType == arch7Zip) {
        stem = SevenZipSetName(archive.FileName);
        marker = QLatin1String(".");
        digits = 3;
    }
    if (digits == 0 || !IsNumbered(name, stem, marker, digits))
        return 0;
    bool ok = false;
    // A number too large for int fails the conversion and counts as no volume number.
    const int number = QStringView(name).mid(stem.size() + marker.size()).toInt(&ok);
    return ok ? number : 0;
}

// A name the SQX library gives a volume of the archive: of its base name and numbered.
bool IsSqxVolumeShape(const TArchiveItem& archive, const QString& name)
{
    // The order matters: back() needs a name that is not empty, and IsOfArchiveBase has checked
    // the length by then. The shape is wide, so IsWrittenArchiveFile also asks for the name among
    // the volumes the archive recorded.
    return IsOfArchiveBase(name, ArchiveFileBase(&archive)) && name.back().isDigit()
           && name != archive.GetCatalogFileName() && name != archive.GetLogFileName();
}

} // namespace

bool IsArchiveVolumeName(const TArchiveItem& archive, const QString& name)
{
    if (archive.FileName.isEmpty())
        return false;
    if (name == archive.FileName)
        return true;
    // Volumes are only an archive's that was written split, and only as many as it recorded.
    if (archive.VolumeSize == 0)
        return false;
    // The number of volumes the archive recorded bounds the numbers accepted below, so a
    // higher-numbered file of the same stem is not taken for a part of it.
    const int recorded = archive.GetArchiveVolumeCollection()->Count();
    switch (archive.AIType) {
    case archZip: {
        // Before the last, which has the archive's name: "x.z01" ... one fewer than recorded.
        const int number = VolumeNumber(archive, name);
        // With three recorded volumes the set is "x.z01", "x.z02" and "x.zip". Numbers 1 and 2
        // pass here; "x.zip" was accepted above by its own name.
        return number >= 1 && number < recorded;
    }
    case arch7Zip: {
        // "x.7z.001" ... of an archive named by its first volume.
        const int number = VolumeNumber(archive, name);
        // With three recorded volumes "x.7z.001" to "x.7z.003" pass. If the archive is listed as
        // "x.7z", its own number is 0 and no numbered file is accepted.
        return number >= 1 && number <= recorded && VolumeNumber(archive, archive.FileName) == 1;
    }
    case archSQX: return IsSqxVolumeShape(archive, name);
    default: return false;
    }
}

namespace {

// Up to size bytes of the file at offset (from its end when offset < 0), read without following
// a link; empty when it cannot be read.
QByteArray ReadPart(const QString& posixPath, qint64 offset, qint64 size)
{
    // O_NONBLOCK keeps the open from waiting when the name belongs to a pipe; the fstat below then
    // turns away everything that is not a regular file.
    const int fd = ::open(QFile::encodeName(posixPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A negative offset beyond the start is cut to 0. For a file of 1000 bytes, the last 65577
        // bytes asked for become all 1000, read from the beginning.
        const qint64 from = offset < 0 ? qMax<qint64>(0, st.st_size + offset) : offset;
        const qint64 length = qMax<qint64>(0, qMin<qint64>(size, st.st_size - from));
        out.resize(length);
        // A short read counts as a failure and empties the result, so a caller never works on a
        // block with unread bytes in it.
        if (::pread(fd, out.data(), size_t(length), off_t(from)) != ssize_t(length))
            out.clear();
    }
    ::close(fd);
    return out;
}

quint64 LittleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    // Goes from the highest byte down: the bytes 34 12 (hex) give 0x1234. The caller has to make
    // sure that at + size lies within bytes; nothing is checked here.
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The number of volumes a ZIP archive's last volume (its own file) says the set has: its end
// record's disk number plus one (the ZIP64 locator's count when that is full); 0 when unknown.
qint64 ZipVolumeCount(const QString& posixPath)
{
    // The end record has 22 bytes and may be followed by a comment of up to 65535; the ZIP64
    // locator of 20 bytes lies before it. This block is therefore long enough to hold both,
    // whatever the comment's length.
    const QByteArray tail = ReadPart(posixPath, -(65535 + 22 + 20), 65535 + 22 + 20);
    // Searched from the end backwards. A match counts only when its comment length makes the
    // record end exactly where the file ends, so the same four bytes inside a comment are normally
    // passed over. A file under 22 bytes makes the start negative and the loop does not run.
    for (qsizetype at = tail.size() - 22; at >= 0; --at) {
        if (tail.mid(at, 4) != QByteArrayLiteral("PK\x05\x06")
            || at + 22 + qsizetype(LittleEndian(tail, at + 20, 2)) != tail.size())
            continue;
        // Disks are counted from 0 and this record lies on the last one: a disk number of 2 means
        // three volumes. 0xFFFF says that the real number did not fit, and the locator directly
        // before the record is asked.
        const quint64 disk = LittleEndian(tail, at + 4, 2);
        if (disk != 0xFFFF)
            return qint64(disk) + 1;
        if (at >= 20 && tail.mid(at - 20, 4) == QByteArrayLiteral("PK\x06\x07"))
            return qint64(LittleEndian(tail, at - 20 + 16, 4));
        return 0;
    }
    return 0;
}

// The number of volumes of a 7-Zip set whose first volume is at posixPath: the set's size (its
// start header: 32 bytes, then the next header's offset and size) over the first volume's.
qint64 SevenZipVolumeCount(const QString& posixPath)
{
    // Fewer than 32 bytes, or another signature, means the volume count cannot be told, and 0 is
    // returned.
    const QByteArray head = ReadPart(posixPath, 0, 32);
    if (head.size() != 32 || !head.startsWith(QByteArrayLiteral("7z\xBC\xAF\x27\x1C")))
        return 0;
    const quint64 total = 32 + LittleEndian(head, 12, 8) + LittleEndian(head, 20, 8);
    const qint64 first = QFileInfo(posixPath).size();
    // A first size of 0 would divide by zero below. The sum of the header's two values can wrap
    // around, which the test against 32 catches in part; the upper bound keeps the rounding and
    // the cast to a signed number in range.
    if (first <= 0 || total < 32 || total > (quint64(1) << 62))
        return 0;
    // Rounds up. A set of 2500 bytes with a first volume of 1000 gives (2500 + 999) / 1000 = 3
    // volumes.
    return qint64((total + quint64(first) - 1) / quint64(first));
}

} // namespace

QStringList WrittenVolumeNames(const QString& folder, const TArchiveItem& archive, bool split)
{
    namespace pf = zevb::platform;
    // Asks the files on disk how many volumes there are, not the archive's recorded collection.
    // Names are appended directly to folder, so it must end in a separator. A volume that is
    // missing is left out of the result without a word.
    QStringList names;
    if (!IsPlainName(archive.FileName))
        return names;
    const auto isFile = [&](const QString& name) {
        pf::FileEntry entry;
        return pf::StatEntry(pf::NativePath(folder + name), entry) && entry.type == pf::EntryType::File;
    };
    if (split && archive.AIType == archSQX) {
        // No count is read from an SQX file here, so the archive's own name and each file of the
        // volume shape are taken, in sorted order.
        for (const QString& name : FileNamesIn(folder))
            if (name == archive.FileName || IsSqxVolumeShape(archive, name))
                names << name;
        return names;
    }
    if (!isFile(archive.FileName))
        return names;
    // 1 stands for the archive's own file alone. A counter that answers 0 is raised to 1 by the
    // clamp, and the upper limit bounds the number of files looked up when a header holds a huge
    // value.
    qint64 count = 1;
    if (split && archive.AIType == archZip)
        count = ZipVolumeCount(pf::NativePath(folder + archive.FileName));
    else if (split && archive.AIType == arch7Zip && VolumeNumber(archive, archive.FileName) == 1)
        count = SevenZipVolumeCount(pf::NativePath(folder + archive.FileName));
    // Volumes the headers cannot count: only the archive's own file.
    count = std::clamp<qint64>(count, 1, 99999);
    if (archive.AIType == archZip) {
        const QString stem = ChangeFileExt(archive.FileName, QString());
        // Stops before count, because the last volume bears the archive's own name: a count of 3
        // tries "x.z01" and "x.z02" and then adds "x.zip", which keeps the list in volume order.
        for (qint64 n = 1; n < count; ++n)
            if (const QString name = stem + QStringLiteral(".z") + TwoDigits(int(n)); isFile(name))
                names << name;
        names << archive.FileName;
    } else if (archive.AIType == arch7Zip && count > 1) {
        // Here the last volume is numbered too, so the loop includes count: 3 tries "x.7z.001",
        // "x.7z.002" and "x.7z.003".
        const QString stem = SevenZipSetName(archive.FileName);
        for (qint64 n = 1; n <= count; ++n)
            if (const QString name = stem + QStringLiteral(".%1").arg(n, 3, 10, QLatin1Char('0')); isFile(name))
                names << name;
    } else {
        names << archive.FileName;
    }
    return names;
}

bool IsWrittenArchiveFile(const TArchiveItem& archive, const QString& name, bool ownLogCopy)
{
    // The log copy's name is settled first, by ownLogCopy alone: the name does not prove who wrote
    // the file. The callers here get that answer from IsOwnLocalLogCopy or IsOwnRemoteLogCopy,
    // which look at size and content.
    if (name.isEmpty() || archive.FileName.isEmpty())
        return false;
    // Beside a plain-copy folder only the log copy; inside it, its own deleter decides.
    if (name == archive.GetLogFileName())
        return ownLogCopy;
    if (archive.StorageType != storeCompress)
        return false;
    if (name == archive.GetCatalogFileName())
        return true;
    if (archive.AIType != archSQX)
        return IsArchiveVolumeName(archive, name);
    // SQX volumes only as the run listed them.
    if (name == archive.FileName)
        return true;
    // The volume must be in the recorded list and have the shape as well. A file such as "x.001"
    // that merely looks like a volume, but was not recorded, is not the archive's.
    const TZEVBFileCatalog* volumes = archive.GetArchiveVolumeCollection();
    for (int i = 0; i < volumes->Count(); ++i)
        if (volumes->GetItem(i)->Path == name)
            return IsArchiveVolumeName(archive, name);
    return false;
}

QString LogCopyRecord(const QString& localFile)
{
    QFile file(zevb::platform::NativePath(localFile));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    // The record is the size, one space and the SHA-256 in lower-case hex. IsOwnLogCopy splits it
    // at that space and compares both parts as text, so the form must stay the same on both sides.
    // An unreadable file gives an empty record, and IsOwnLogCopy then goes by the first line.
    return QString::number(file.size()) + QLatin1Char(' ') + QString::fromLatin1(hash.result().toHex());
}

bool IsOwnLogCopy(const TArchiveItem& archive, qint64 size, const QByteArray* content)
{
    // A null content asks for the cheap half of the test. With a record, true then means only that
    // the size fits; without a record a null content gives false, as there is nothing to judge by.
    // A record that is not exactly two parts matches no file.
    if (size < 0)
        return false;
    if (!archive.LogCopy.isEmpty()) {
        const QStringList record = archive.LogCopy.split(QLatin1Char(' '));
        if (record.size() != 2 || record.at(0) != QString::number(size))
            return false;
        return !content
               || QCryptographicHash::hash(*content, QCryptographicHash::Sha256).toHex() == record.at(1).toLatin1();
    }
    // An archive of an earlier release: a copy of a job log of the program's, as its first line
    // says (the text form: the run's own, the HTML form: its head).
    return content && IsProgramLog(*content, archive.LogFormat == logfHTML, {"Running backup job", "Running cleanup job"});
}

bool IsProgramLog(const QByteArray& content, bool html, std::initializer_list<const char*> captions)
{
    // The start of the file is enough for either form. Cutting at 4096 bytes may split a character
    // at the very end, which does not matter to the comparisons of the beginning.
    const QString start = QString::fromUtf8(content.left(4096));
    // The HTML form is known by its whole head, line ends included, and captions plays no part in
    // it. A change to the head of the logs has to be repeated here, or the new ones are no longer
    // recognised.
    if (html)
        return start.startsWith(QStringLiteral("<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" "
                                               "content=\"text/html; charset=utf-8\" />\r\n<title>")
                                + AppProductName().toHtmlEscaped() + QStringLiteral(" Log</title>\r\n"));
    // The caption is tried in English and in the current language. A log written while yet another
    // language was in use matches neither.
    for (const char* caption : captions)
        for (const QString& text : {QString::fromLatin1(caption), ZEVTranslate(caption)})
            if (start.startsWith(text + QStringLiteral(": ")))
                return true;
    return false;
}

bool IsOwnLocalLogCopy(int dirFd, const TArchiveItem& archive)
{
    // A LogCopy of "-" means that no file is accepted as the archive's copy, whatever it contains.
    const QString name = archive.GetLogFileName();
    if (dirFd < 0 || name.isEmpty() || archive.LogCopy == QLatin1String("-"))
        return false;
    // Opened relative to the folder's descriptor and without following a link, so the file
    // examined is the one in the held folder even if the folder's path leads elsewhere by now.
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // QFile only borrows the descriptor (DontCloseHandle); the close below is the one that ends
    // it. Letting both close it could hit a descriptor opened elsewhere meanwhile.
    QFile file;
    struct stat st {};
    bool own = false;
    // A log copy is a small text: one larger than any log is no copy of one.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (qint64(1) << 30)
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        const QByteArray content = file.readAll();
        // A file that grew, shrank or could not be read in full between fstat and readAll has
        // another length and is not taken as the program's own.
        own = qint64(content.size()) == qint64(st.st_size) && IsOwnLogCopy(archive, st.st_size, &content);
    }
    ::close(fd);
    return own;
}

bool IsOwnLocalLogCopy(const QString& folder, const TArchiveItem& archive)
{
    zevb::platform::THeldFolder held;
    return held.Reach(zevb::platform::NativePath(ExcludeTrailingBackslash(folder))) && IsOwnLocalLogCopy(held.Fd(), archive);
}

bool IsOwnRemoteLogCopy(TZEVFTP* ftp, const TArchiveItem& archive, qint64 size)
{
    // The name is used without a folder, so the session must already be in the folder where the
    // log copy lies. Both deleters change to it before they call this.
    const QString name = archive.GetLogFileName();
    if (!ftp || name.isEmpty() || !IsPlainName(name) || archive.LogCopy == QLatin1String("-"))
        return false;
    // A caller that has no size from a listing passes a negative one, and the server is asked. If
    // it does not know either, the file is not accepted as the program's.
    if (size < 0)
        size = ftp->GetFileSize(name);
    // Not the recorded size: not the copy, and nothing to read.
    if (size < 0 || size > (qint64(1) << 30) || (!archive.LogCopy.isEmpty() && !IsOwnLogCopy(archive, size, nullptr)))
        return false;
    // The copy is fetched into a folder that goes away again when the function returns. The one
    // file is named twice below: in Windows form for the download and in native form for QFile.
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    const QString local = zevb::platform::WindowsPath(folder.filePath(QStringLiteral("log")));
    QFile file(folder.filePath(QStringLiteral("log")));
    if (!ftp->Download(name, local, false, false) || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // A download that stopped early has fewer bytes than the server told and fails here, before
    // the content is judged.
    return content.size() == size && IsOwnLogCopy(archive, size, &content);
}

void LogKeptFiles(IZEVBArchiveJob* job, const QString& folder, const QStringList& names)
{
    for (const QString& name : names)
        LogKept(job, folder + name);
}

TArchiveFileNames SortArchiveFiles(const TArchiveItem& archive, const QStringList& files, const QStringList& folders,
                                   bool ownFolder, bool ownLogCopy)
{
    TArchiveFileNames out;
    // A compressed archive owns names built from its base without the extension, a plain copy
    // those built from its full folder name.
    const QString base = archive.StorageType == storeCompress ? ArchiveFileBase(&archive) : archive.FileName;
    // In a shared folder, for "x.zip" the file "x.zip" is Written, "x.bak" is Kept because it has
    // the archive's base, and "y.zip" goes into neither list. In a folder of the archive's own,
    // whatever was not written for it is Kept, subfolders included, which is what stops the
    // folder's removal.
    for (const QString& name : files) {
        if (IsWrittenArchiveFile(archive, name, ownLogCopy))
            out.Written << name;
        else if (ownFolder || IsOfArchiveBase(name, base))
            out.Kept << name;
    }
    if (ownFolder)
        out.Kept << folders;
    return out;
}

TArchiveFileNames ArchiveFilesIn(int dirFd, const TArchiveItem& archive, bool ownFolder,
                                 QHash<QString, zevb::platform::FileIdentity>* identities)
{
    namespace pf = zevb::platform;
    QStringList files, folders;
    QList<pf::FileEntry> entries;
    // Device and inode of each regular file at the time of listing. The deleters pass them to
    // RemoveFileIfSame, so a file put in place of a listed one afterwards is recognised as
    // another.
    QHash<QString, pf::FileIdentity> regular;
    if (dirFd >= 0 && pf::ListDirectoryAt(dirFd, entries))
        for (const auto& entry : entries) {
            if (!pf::IsExpressiblePath(entry.name))
                continue;
            (entry.type == pf::EntryType::Directory ? folders : files) << entry.name;
            if (S_ISREG(entry.mode))
                regular.insert(entry.name, {entry.device, entry.inode});
        }
    files.sort();
    folders.sort();
    // The loop below runs from the end because takeAt moves the later names forward; going up
    // would skip the name after each one removed.
    TArchiveFileNames names = SortArchiveFiles(archive, files, folders, ownFolder, IsOwnLocalLogCopy(dirFd, archive));
    // Only a regular file is one the program wrote: a link or a device of the name is kept.
    for (qsizetype i = names.Written.size() - 1; i >= 0; --i)
        if (!regular.contains(names.Written.at(i)))
            names.Kept << names.Written.takeAt(i);
    // Filled after the sorting out, so the caller gets an identity for exactly the names in
    // Written.
    if (identities)
        for (const QString& name : std::as_const(names.Written))
            identities->insert(name, regular.value(name));
    return names;
}

TArchiveFileNames ArchiveFilesIn(const QString& folder, const TArchiveItem& archive, bool ownFolder)
{
    // Reached as a job reaches the folders it is told to use: a refused one holds nothing.
    zevb::platform::THeldFolder held;
    if (!held.Reach(zevb::platform::NativePath(ExcludeTrailingBackslash(folder))))
        return {};
    return ArchiveFilesIn(held.Fd(), archive, ownFolder);
}

QString FlatStoredFileName(const TBackupSet& profile, const TArchiveItem& archive, const QString& storedPath)
{
    // Catalogs and the item data below "$DATA" keep their names in each kind of archive. For other
    // files, with the extension "zip", "docs\a.txt" is stored as "docs\a.txt.zip"; a plain copy
    // returns the path unchanged, which ListFlatArchiveFiles uses to tell the kinds apart.
    if (storedPath.compare(kCatalogName, Qt::CaseInsensitive) == 0
        || storedPath.compare(kOldCatalogName, Qt::CaseInsensitive) == 0
        || storedPath.toUpper().startsWith(QLatin1String("$DATA")))
        return storedPath;
    // This is a range test on the enumeration: the kinds from archZip to arch7Zip must stay next
    // to each other, and a kind added between them gets the profile's extension too.
    if (archive.AIType >= archZip && archive.AIType <= arch7Zip)
        return storedPath + QLatin1Char('.') + QString::fromLatin1(profile.ArchiveExtension);
    if (archive.AIType == archEncrypted)
        return storedPath + QStringLiteral(".encrypted");
    return storedPath;
}

bool IsListedFlatFile(const TListedFlatFile& listed, qint64 size, int64_t modifiedSeconds)
{
    // A negative size means the catalog gives no size to compare; such a file is known by its name
    // alone.
    if (listed.Size < 0)
        return true;
    if (size != listed.Size)
        return false;
    // The date is the local time of the copy's own, to the two seconds of its form; seen from
    // another time zone since (a move, a summer time) it is whole quarter hours away.
    const QDateTime stored = zevb::platform::DosToDateTime(uint32_t(listed.FileDate));
    if (!stored.isValid())
        return false;
    // Positive when the file is newer than the listed date. A file saved at second 13 is listed
    // with second 12, so 1 is a normal difference.
    const qint64 apart = modifiedSeconds - stored.toSecsSinceEpoch();
    // A date before or after the years the form holds is stored as its first or its last moment.
    constexpr uint32_t first = uint32_t((1 << 5) | 1) << 16;
    // The first constant is 1 January 1980, 0:00:00, the other 31 December 2107, 23:59:58. A file
    // older than the first has a very negative difference and is accepted by the one-sided test
    // below; the 14 hours allow for the time zone in the other direction.
    constexpr uint32_t last = (uint32_t(((2107 - 1980) << 9) | (12 << 5) | 31) << 16) | uint32_t((23 << 11) | (59 << 5) | 29);
    if ((uint32_t(listed.FileDate) == first && apart <= 14 * 3600 + 1)
        || (uint32_t(listed.FileDate) == last && apart >= -14 * 3600))
        return true;
    // The remainder of a negative number is negative in C++, so 900 is added before the second
    // one. A difference of -3599 gives -899, then 1, and passes as one hour with a rounded second;
    // 3601 gives 1 as well. A rest of 2 is a different date.
    const qint64 rest = ((apart % 900) + 900) % 900;
    return qAbs(apart) <= 14 * 3600 + 1 && (rest == 0 || rest == 1);
}

QStringList FlatItemDataFiles(int folderFd)
{
    namespace pf = zevb::platform;
    QStringList dataFiles;
    // Opened below the held folder and not by path. An archive without a "$DATA" folder has no
    // such files, and the list stays empty.
    const int data = pf::OpenStepsAt(folderFd, {QStringLiteral("$DATA")}, 1);
    if (data < 0)
        return dataFiles;
    QList<pf::FileEntry> entries;
    pf::ListDirectoryTypesAt(data, entries);
    for (const pf::FileEntry& entry : std::as_const(entries)) {
        // The name alone is not enough: the file must be regular and begin with these nine bytes.
        // A user's own "5.zvb" without them is not listed and so stays. The buffer needs no
        // terminator, since the length is given to QByteArray.
        char head[9] = {};
        const int fd = IsItemDataFileName(entry.name)
                           ? ::openat(data, entry.rawName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                           : -1;
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, 9) == 9
            && QByteArray(head, 9) == "[GROUP]\r\n")
            dataFiles << QStringLiteral("$DATA/") + entry.name;
        if (fd >= 0)
            ::close(fd);
    }
    ::close(data);
    // The paths are relative to the archive's folder and use "/", the same form as
    // TListedFlatFile::Path, so that both can be looked up in one table.
    dataFiles.sort();
    return dataFiles;
}

// ---- identification -------------------------------------------------------------------------

TZVBAItemType TBackupSetManager::IdentifyArchive(const QString& path, TArchiveItem* archive, bool allowForeign,
                                                 const QString& sqxLibrary, QString* failure)
{
    QString why;
    try {
        // A path that is no file can still be a plain-copy archive: a folder with the catalog in
        // it.
        if (!FileExistsLong(path))
            return FileExistsLong(EnsureTrailing(QStringLiteral("\\"), path) + kCatalogName) ? archFolder : archUnknown;
        // The extension decides which back ends are tried. ".zvb" and ".exe" may hold any of the
        // three, so ZIP, 7-Zip and SQX are tried in that order and the first that can read the
        // file wins. ".001" is tried as 7-Zip only, and an extension not named here ends as
        // archUnknown without a probe.
        const qsizetype dot = FileExtPos(path);
        const QString ext = dot < 0 ? QString() : path.mid(dot).toLower();
        const bool any = ext == QLatin1String(".zvb") || ext == QLatin1String(".exe");
        const bool zip = any || ext == QLatin1String(".zip");
        const bool sevenZip = any || ext == QLatin1String(".7z") || ext == QLatin1String(".001");
        const bool sqx = any || ext == QLatin1String(".sqx");
        // The item also learns whether the archive is readable only as a foreign one.
        const auto result = [&](TZVBAItemType kind, bool foreign) {
            // Set even when archUnknown is returned, so a caller can tell a readable foreign
            // archive from an unreadable file. Without an item the probes do not look for the
            // catalog, and the kind is returned as found.
            if (archive)
                archive->ThirdPartyArchive = foreign;
            return archive && foreign && !allowForeign ? archUnknown : kind;
        };
        bool foreign = false;
        if (zip && ProbeZip(path, archive, foreign, why) == TProbe::Readable)
            return result(archZip, foreign);
        foreign = false;
        if (sevenZip && Probe7Zip(path, archive, foreign, why) == TProbe::Readable)
            return result(arch7Zip, foreign);
        foreign = false;
        if (sqx && ProbeSQX(path, archive, foreign, sqxLibrary) == TProbe::Readable)
            return result(archSQX, foreign);
    } catch (...) {
    }
    // Reached only when no probe could read the file; a foreign archive that was turned down
    // returned earlier and leaves failure untouched. When both ran, the text is that of the 7-Zip
    // probe, which overwrites the one from ZIP.
    if (failure)
        *failure = why;
    return archUnknown;
}

std::unique_ptr<TZEVCompressor> TBackupSetManager::OpenArchiveCompressor(TBackupSet* profile, TArchiveItem* archive)
{
    if (!profile || !archive)
        return nullptr;
    const QString path = profile->GetArchivePath(archive);
    if (!FileExistsLong(path))
        return nullptr;
    // Only the ZIP unit is opened here, and a failure to open gives null. The SQX and 7-Zip units
    // are just told the file name, so a unit returned for them does not prove that the archive can
    // be read.
    switch (archive->AIType) {
    case archZip: {
        auto zip = std::make_unique<TZEVZIP>();
        try {
            zip->Archiver->SetFileName(path);
            zip->Archiver->OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
        } catch (...) {
            return nullptr;
        }
        return zip;
    }
    case archSQX: {
        auto sqx = std::make_unique<TZEVSQX>();
        sqx->ArchiveName = path;
        return sqx;
    }
    case arch7Zip: {
        auto sevenZip = std::make_unique<TZEV7ZIP>();
        sevenZip->ArchiveName = path;
        return sevenZip;
    }
    default: return nullptr;
    }
}

void TBackupSetManager::CloseArchiveCompressor(std::unique_ptr<TZEVCompressor> compressor, TZVBAItemType kind)
{
    // The counterpart of OpenArchiveCompressor: only ZIP was opened there, so only ZIP is closed
    // here. The unit itself is destroyed on return, as the pointer is passed by value; a null one
    // passes through the cast without harm.
    if (kind == archZip)
        if (auto* zip = dynamic_cast<TZEVZIP*>(compressor.get()))
            zip->Archiver->CloseArchive();
}

bool TBackupSetManager::ArchiveExists(TBackupSet* profile, TArchiveItem* archive)
{
    if (!profile || !archive)
        return false;
    // Nothing is looked up for encrypting sets and FTP targets. For them true does not mean the
    // archive was found, only that its absence is not checked.
    if (profile->BackupSetType == bsEncrypt || profile->TargetLocationType == locFTP)
        return true;
    switch (profile->TargetLocationType) {
    case locLocalLan:
    case locCDRW:
    case locISOImage: {
        const QString path = profile->GetArchivePath(archive);
        // A compressed archive has to be a file and a plain copy a folder; the wrong kind of entry
        // under the name counts as missing.
        if (archive->StorageType == storeCompress)
            return FileExistsLong(path);
        if (archive->StorageType == storeFlat)
            return DirectoryExistsLong(path);
        return false;
    }
    default: return false;
    }
}

void TBackupSetManager::UpdateNextRunTime(TBackupSet* profile)
{
    if (!profile)
        return;
    // 0 means no run is due, both here and in the result. With the times 0, 9:00 and 7:30 of one
    // day the result is 7:30. A schedule of another engine, or one whose task is gone, keeps 0 and
    // is passed over.
    uint32_t next = 0;
    TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
    for (int i = 0; i < schedules->Count(); ++i) {
        TZEVScheduleParams* schedule = schedules->GetItem(i);
        uint32_t time = 0;
        if (schedule->SchedulerEngine == schedulerZEVV1) {
            schedule->ComputeNextRunTime([this] { return Now(); });
            time = uint32_t(schedule->NextRunTime);
        } else if (schedule->SchedulerEngine == schedulerWin && FTaskLookup
                   && FTaskLookup->TaskExists(schedule->MSScheduleTitle)) {
            time = uint32_t(FTaskLookup->TaskNextRunTime(schedule->MSScheduleTitle));
        }
        // Packed DOS date-times order as unsigned numbers.
        if (time != 0 && (next == 0 || time < next))
            next = time;
    }
    profile->NextRunTime = int(next);
}

// ---- variables ------------------------------------------------------------------------------

QString TBackupSetManager::ExpandVariables(const QString& text, TBackupSet* profile, const TJobInfo* job,
                                           const TArchiveItem* archive) const
{
    QString result;
    if (text.isEmpty())
        return result;
    // Splitting at "%" turns names and the text around them into pieces of one list.
    // "Log_%DATE_YEAR4%_a" gives "Log_", "DATE_YEAR4" and "_a"; the outer two match no variable
    // and come back as they are. The "%" signs do not reach the result, so an unknown "%FOO%"
    // becomes "FOO".
    for (const QString& piece : text.split(QLatin1Char('%')))
        result += ExpandVariable(piece, profile, job, archive);
    return result;
}

QString TBackupSetManager::ExpandVariable(const QString& name, TBackupSet* profile, const TJobInfo* job,
                                          const TArchiveItem* archive) const
{
    if (name.startsWith(QLatin1String("PATH_")))
        return ExpandExeVariable(name);
    // Names match in any letter case, but an unknown piece is returned as name and not as key: it
    // may be ordinary text, whose case must survive.
    const QString key = name.toUpper();
    const auto is = [&](const char* variable) { return key == QLatin1String(variable); };
    if (is("PATH_EXEDRIVE") || is("PATH_EXEDIR"))
        return ExpandExeVariable(key);
    if (key.startsWith(QLatin1String("DATE_"))) {
        const QDateTime now = Now();
        const QDate d = now.date();
        const QTime t = now.time();
        // With 9 March 2024 the first form gives "03-09-2024" and the second "2024-03-09". Archive
        // names with the second one sort by date.
        if (is("DATE_FULL1"))
            return TwoDigits(d.month()) + QLatin1Char('-') + TwoDigits(d.day()) + QLatin1Char('-')
                 + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
        if (is("DATE_FULL2"))
            return QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + QLatin1Char('-') + TwoDigits(d.month())
                 + QLatin1Char('-') + TwoDigits(d.day());
        if (is("DATE_YEAR2"))
            return QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')).mid(2, 2);
        if (is("DATE_YEAR4"))
            return QString::number(d.year());
        if (is("DATE_MONTHNAME")) {
            // English in each interface language, so the names made from it do not change when the
            // user switches. The index is month minus one.
            static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
            return QLatin1String(months[d.month() - 1]);
        }
        if (is("DATE_MONTHNUM1"))
            return QString::number(d.month());
        if (is("DATE_DAYNUM1"))
            return QString::number(d.day());
        if (is("DATE_MONTHNUM2"))
            return TwoDigits(d.month());
        if (is("DATE_DAYNUM2"))
            return TwoDigits(d.day());
        if (is("DATE_HOUR"))
            return TwoDigits(t.hour());
        if (is("DATE_MINUTE"))
            return TwoDigits(t.minute());
        if (is("DATE_SECOND"))
            return TwoDigits(t.second());
        return name;
    }
    if (key.startsWith(QLatin1String("APP_"))) {
        const TZEVApplicationInfo* app = GlobalAppInfo();
        if (!app)
            return name;
        if (is("APP_TITLE"))
            return app->ProductName;
        if (is("APP_EDITION"))
            return app->Edition;
        if (is("APP_VERSION"))
            return app->Version;
        return name;
    }
    if (is("SYS_USERNAME"))
        return EffectiveUserName();
    // A local account's domain is the computer.
    if (is("SYS_COMPUTERNAME") || is("SYS_DOMAINNAME"))
        return ComputerName();
    // The profile, the archive and the job are optional. A variable that needs one not given falls
    // through to the end and stays as its bare name, as when MakeArchiveName expands a version
    // suffix with none of them.
    if (profile) {
        if (is("PROFILE_NAME"))
            return profile->GetName();
        if (is("PROFILE_PATH"))
            return profile->GetRelativeFileName();
    }
    if (archive) {
        if (is("ARCHIVE_NAME"))
            return archive->FileName;
        if (is("ARCHIVE_PATH") && profile)
            return profile->GetArchivePath(archive);
        if (is("ARCHIVE_SIZE"))
            return QString::number(archive->Size);
        if (is("ARCHIVE_COMPSIZE"))
            return QString::number(archive->CompressedSize);
        if (is("ARCHIVE_RESTSIZE"))
            return QString::number(archive->RestoreSize);
        if (is("ARCHIVE_STORAGETYPE"))
            return ArchiveTypeName(archive->AIType);
        // The asterisk marks an archive whose Managed flag is not set.
        if (is("ARCHIVE_BACKUPTYPE"))
            return BackupTypeName(archive->BackupType) + (archive->Managed ? QString() : QStringLiteral(" *"));
    }
    // The thread is either a TBackupThread or another object with the job interface, so two casts
    // are tried in turn. Each result other than 0 is reduced to "1". A null thread fails both
    // casts, and the name comes back unexpanded.
    if (job && is("JOB_RESULT")) {
        if (const auto* thread = qobject_cast<const TBackupThread*>(job->Thread))
            return thread->GetJobResult() == 0 ? QStringLiteral("0") : QStringLiteral("1");
        if (const auto* thread = dynamic_cast<const IZEVBArchiveJob*>(job->Thread))
            return thread->GetJobResult() == 0 ? QStringLiteral("0") : QStringLiteral("1");
    }
    return name;
}

QString TBackupSetManager::ExpandExeVariable(const QString& name)
{
    const bool drive = name.compare(QLatin1String("PATH_EXEDRIVE"), Qt::CaseInsensitive) == 0;
    const bool dir = name.compare(QLatin1String("PATH_EXEDIR"), Qt::CaseInsensitive) == 0;
    if (!drive && !dir)
        return name;
    QString folder = zevb::platform::WindowsPath(zevb::platform::ProgramFolder());
    // Trailing backslashes go, but two characters always stay: "C:\" becomes "C:" and is not cut
    // further.
    while (folder.size() > 2 && folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    if (dir)
        return folder;
    if (zevb::platform::HasDrivePrefix(folder))
        return folder.left(2);
    if (folder.startsWith(QLatin1String("\\\\"))) {
        // "\\server\share"
        const qsizetype server = folder.indexOf(QLatin1Char('\\'), 2);
        if (server < 0)
            return folder;
        const qsizetype share = folder.indexOf(QLatin1Char('\\'), server + 1);
        return share < 0 ? folder : folder.left(share);
    }
    // A folder with neither a drive letter nor a server has no drive to name, so the variable
    // expands to nothing.
    return QString();
}

// ---- names ----------------------------------------------------------------------------------

QString TBackupSetManager::MakeArchiveName(TBackupSet* profile, QString* plain) const
{
    if (!profile)
        return QString();
    // The suffix is added, and a number appended for uniqueness, only when the profile manages
    // versions; otherwise each run gets the same name. plain receives the name before the number,
    // and is not written when there is no profile.
    QString name = profile->BackupFileName;
    if (profile->ManageVersions && !profile->VersionSuffix.isEmpty())
        name += ExpandVariables(profile->VersionSuffix);
    if (plain)
        *plain = name;
    return profile->ManageVersions ? MakeUniqueArchiveName(profile, name) : name;
}

QSet<QString> TBackupSetManager::ListedArchiveNames(TBackupSet* profile)
{
    QSet<QString> taken;
    const TArchiveItems* items = profile ? profile->GetArchiveItems() : nullptr;
    // Call this only once the new item has been added; before that, the last finished archive
    // would be left out and its name given again. An empty list gives -1 here, and the loop does
    // not run.
    const int count = items ? items->Count() - 1 : 0; // the new archive's own item is the last
    for (int i = 0; i < count; ++i) {
        const TArchiveItem* item = items->GetItem(i);
        // The names are kept without their extension, as candidates have none yet. A plain copy's
        // name is that of its folder and is taken whole.
        taken.insert(item->StorageType == storeCompress ? ArchiveFileBase(item) : item->FileName);
    }
    return taken;
}

QString TBackupSetManager::MakeUniqueArchiveName(TBackupSet* profile, const QString& base)
{
    if (!profile)
        return base;
    const QSet<QString> taken = ListedArchiveNames(profile);
    // With "x" and "x[2]" listed the result is "x[3]". Only the archives in the profile's list are
    // compared here; files lying in the target folder are a matter for ArchiveBaseTaken.
    QString candidate = base;
    for (int n = 2; taken.contains(candidate) && n <= 100000; ++n)
        candidate = base + QLatin1Char('[') + QString::number(n) + QLatin1Char(']');
    return candidate;
}

// ---- deletion -------------------------------------------------------------------------------

void TBackupSetManager::InitDeleteArchiveParams(TZEVBDeleteArchiveParams& params)
{
    // Everything is reset first, so a params object used before carries nothing over; saving the
    // profile afterwards is switched on by default.
    params = TZEVBDeleteArchiveParams{};
    params.SaveProfile = 1;
}

QList<TArchiveItem*> TBackupSetManager::ArchiveChain(TBackupSet* profile, TArchiveItem* archive)
{
    // Works on the order of the list, where an archive stands before those built on it. In full,
    // inc, inc, full the first one's chain has three archives and the second one's has two. The
    // archive asked for always comes first in the result.
    TArchiveItems* items = profile->GetArchiveItems();
    QList<TArchiveItem*> chain{archive};
    const int at = items->IndexOf(archive);
    if (at < 0 || at + 1 >= items->Count())
        return chain;
    // Incrementals build on a full or an incremental before them. Differentials build on the full
    // one only, so a differential never takes the next differential with it. bkDefault means that
    // nothing follows.
    const TZEVBBackupType next = items->GetItem(at + 1)->BackupType;
    TZEVBBackupType follow = bkDefault;
    if (next == bkIncremental && (archive->BackupType == bkFull || archive->BackupType == bkIncremental))
        follow = bkIncremental;
    else if (next == bkDifferential && archive->BackupType == bkFull)
        follow = bkDifferential;
    // The chain ends at the first archive of another type, so a later full archive and what
    // belongs to it stay out.
    if (follow != bkDefault)
        for (int i = at + 1; i < items->Count() && items->GetItem(i)->BackupType == follow; ++i)
            chain << items->GetItem(i);
    return chain;
}

bool TBackupSetManager::DeleteArchiveChain(TZEVBDeleteArchiveParams& params)
{
    if (params.DeletedList)
        params.DeletedList->clear();
    IZEVBArchiveJob* thread = params.Thread;
    TBackupSet* profile = params.Profile;
    TArchiveItem* archive = params.Archive;
    if (!archive || !profile)
        return false;
    // Questions are asked only when no job runs. Confirmed spares the user this first one; the
    // warning about dependent archives below still appears.
    if (!params.Confirmed && !thread
        && ShowMessageBox(ZEVTranslate("Are you sure you want to remove this archive ?") + QStringLiteral("\r\n\r\n")
                              + archive->FileName,
                          mtConfirmation, mbYes | mbNo)
               != mrYes)
        return false;

    const QList<TArchiveItem*> chain = ArchiveChain(profile, archive);
    if (chain.size() > 1 && !thread
        && ShowMessageBox(ZEVTranslate("This archive is a part of an incremental backup. \r\nAll archives "
                                       "based on this archive will be deleted.\r\n\r\nContinue?"),
                          mtWarning, mbYes | mbNo)
               != mrYes)
        return false;

    // A folder of the chain not reached as a job reaches its folders (another account's link on
    // its way): nothing is deleted, every archive stays listed, and why is said.
    for (TArchiveItem* item : chain) {
        if (params.KeepFiles || (params.KeepArchiveFiles && item == archive))
            continue;
        const QString why = LocalFolderRefusal(profile, item);
        if (why.isEmpty())
            continue;
        if (thread)
            LogFolderRefused(thread, item, why);
        else
            ShowMessageBox(ZEVTranslate("Archive kept, its folder cannot be reached") + QStringLiteral(" (") + why
                               + QStringLiteral("): ") + item->FileName,
                           mtError);
        return false;
    }

    // Rows naming a deleted archive must leave the main catalog, or later runs would take those
    // files as stored: a job whose catalog is not open opens it too.
    TZEVBMainCatalog& catalog = profile->MainCatalog();
    // Remembers who opened the catalog: one that was open on entry is left open at the end, and
    // one opened here is closed again. OpenMainCatalog is taken to have failed when it returns
    // anything but 0.
    const bool opened = !catalog.Database;
    if (opened && catalog.OpenMainCatalog()) {
        if (thread) {
            try {
                thread->LogLine(ZEVTranslate("Cannot open main catalog") + QStringLiteral(": ") + catalog.FileName, 2);
            } catch (...) {
            }
        }
        return false;
    }

    // The window is touched only when no job runs and it is showing this very profile.
    const bool shown = !thread && FWindow && profile == FOpenProfile && FWindow->HasArchivesView();
    TNotedLines notes;
    // From the newest back to the oldest: if the loop breaks, the archives that remain still have
    // everything they build on. The other direction could leave incrementals without their base.
    for (int i = chain.size() - 1; i >= 0; --i) {
        TArchiveItem* item = chain.at(i);
        // Copied now, because DeleteArchive takes the item out of the list and it must not be used
        // afterwards.
        const QString fileName = item->FileName;
        // A folder not reached after all (its link came meanwhile): this one and those it needs stay.
        const bool keep = params.KeepFiles || (params.KeepArchiveFiles && item == archive);
        if (const QString why = keep ? QString() : LocalFolderRefusal(profile, item); !why.isEmpty()) {
            LogFolderRefused(thread ? thread : &notes, item, why);
            break;
        }
        if (shown) {
            // The content view and the current archive are let go before the item is deleted, so
            // that the window does not go on using it.
            if (item == FCurrentArchive) {
                FWindow->ArchiveContentClear();
                SetCurrentArchive(nullptr);
            }
            FWindow->RemoveArchiveNode(fileName);
        }
        if (!DeleteArchive(profile, item, thread, params.FTPSession, keep, params.KeepFolder, &notes))
            break;
        if (params.DeletedList)
            params.DeletedList->append(fileName);
    }
    if (!thread && !notes.Lines.isEmpty())
        ShowMessageBox(notes.Lines.join(QStringLiteral("\r\n")), mtWarning);

    if (opened)
        catalog.Close();
    // A profile that is in use elsewhere is not saved here. CheckInUse comes first, and IsBusy is
    // asked after it.
    if (params.SaveProfile) {
        profile->CheckInUse();
        if (!profile->IsBusy())
            profile->SaveProfile();
    }
    if (shown)
        UpdateStatusBar();
    // True also when the loop stopped early; DeletedList tells which archives really went.
    return true;
}

bool TBackupSetManager::DeleteArchive(TBackupSet* profile, TArchiveItem* archive, IZEVBArchiveJob* thread,
                                      TZEVFTP* ftpSession, bool keepFiles, bool keepFolder, IZEVBArchiveJob* notes,
                                      int heldFd)
{
    // The files go first, then the rows in the main catalog, then the list entry. A refused folder
    // returns before the last two steps, so the archive stays listed and complete. A single file
    // that cannot be removed is logged and does not stop the rest. After true, archive must not be
    // used any more.
    if (!profile || !archive)
        return false;
    // Without a job, what a local deletion keeps is said in the window.
    IZEVBArchiveJob* says = thread ? thread : notes;
    if (!keepFiles) {
        bool reached = true;
        // For target types not handled here no file is touched; the archive only leaves the main
        // catalog and the list.
        switch (profile->TargetLocationType) {
        case locLocalLan:
            if (archive->StorageType == storeCompress)
                reached = DeleteLocalArchiveFiles(profile, archive, keepFolder, says, heldFd);
            else if (archive->StorageType == storeFlat)
                reached = DeleteLocalFlatArchive(profile, archive, keepFolder, says);
            break;
        case locFTP:
            // A deletion from the window has no session of its own, so one is opened with the
            // server's current settings and kept in FFTPSession, where DeletionSession finds it.
            if (!thread && !ftpSession) {
                TZEVFTPConnectionParams* params = profile->GetTargetFTPConnectionParams();
                if (const TZEVBWorkSettings* settings = GlobalWorkSettings())
                    settings->AssignFTPServerParams(params, profile->FTPServerID);
                FFTPSession = GetFTPSession(params);
            }
            if (archive->StorageType == storeCompress) {
                DeleteFTPArchiveFiles(profile, archive, keepFolder, ftpSession, thread);
                // An FTP target may also have a local copy. Only that local part can set reached
                // to false; problems on the server are logged and the archive still leaves the
                // list.
                if (profile->FTPUseLocalDir)
                    reached = DeleteLocalArchiveFiles(profile, archive, keepFolder, says, heldFd);
            } else if (archive->StorageType == storeFlat) {
                DeleteFTPFlatArchive(profile, archive, keepFolder, ftpSession, thread);
                if (profile->FTPUseLocalDir)
                    reached = DeleteLocalFlatArchive(profile, archive, keepFolder, says);
            }
            break;
        default: break;
        }
        // Its folder not reached: nothing of it went, and it stays listed.
        if (!reached)
            return false;
    }
    TZEVBMainCatalog& catalog = profile->MainCatalog();
    if (catalog.Database) {
        try {
            // The name is bound as a parameter, so a quote character in it cannot break the
            // statement. An SQL error does not stop the deletion.
            catalog.Database->ExecSQL(QStringLiteral("DELETE FROM ") + catalog.FileTable.TableName
                                          + QStringLiteral(" WHERE FPWT04=?"),
                                      {archive->FileName});
        } catch (...) {
        }
    }
    if (!thread && archive == FCurrentArchive)
        SetCurrentArchive(nullptr);
    TArchiveItems* items = profile->GetArchiveItems();
    const int index = items->IndexOf(archive);
    if (index >= 0)
        items->Delete(index);
    // With no archive left, no file can count as stored, so the remaining rows are cleared as well
    // and the next run starts from nothing.
    if (items->Count() == 0 && catalog.Database)
        catalog.ClearFiles();
    return true;
}

QString TBackupSetManager::LocalFolderRefusal(TBackupSet* profile, TArchiveItem* archive,
                                              zevb::platform::THeldFolder* held)
{
    // An empty text means there is no objection: the archive has no local files, its folder could
    // be reached, or the folder does not exist. The last counts as fine because nothing is left to
    // delete there.
    if (!profile || !archive || (archive->StorageType != storeCompress && archive->StorageType != storeFlat)
        || (profile->TargetLocationType != locLocalLan
            && (profile->TargetLocationType != locFTP || !profile->FTPUseLocalDir)))
        return QString();
    const QString folder = LocalArchiveFolder(profile, archive, false);
    zevb::platform::THeldFolder reached;
    if (folder.isEmpty())
        return QString();
    if (reached.Reach(zevb::platform::NativePath(ExcludeTrailingBackslash(folder)))) {
        // The caller may take over the folder that was just reached and pass its descriptor on, so
        // that check and deletion work on the same folder.
        if (held)
            *held = std::move(reached);
        return QString();
    }
    return errno == ENOENT ? QString() : ToldFolderRefusal(errno);
}

void TBackupSetManager::LogFolderRefused(IZEVBArchiveJob* job, TArchiveItem* archive, const QString& why)
{
    if (!job)
        return;
    try {
        job->LogLine(ZEVTranslate("Archive kept, its folder cannot be reached") + QStringLiteral(" (") + why
                         + QStringLiteral("): ") + archive->FileName,
                     2);
    } catch (...) {
    }
}

bool TBackupSetManager::DeleteLocalArchiveFiles(TBackupSet* profile, TArchiveItem* archive, bool keepFolder,
                                                IZEVBArchiveJob* thread, int heldFd)
{
    namespace pf = zevb::platform;
    const QString folder = LocalArchiveFolder(profile, archive, false);
    if (folder.isEmpty())
        return true;
    // The folder reached once (or as the caller holds it): its listing and every removal go
    // through it, whatever its name leads to meanwhile.
    pf::THeldFolder held;
    // A descriptor from the caller must be that of this archive's folder; it is used and not
    // closed here. Otherwise the folder is reached now. A folder that does not exist counts as
    // deleted, and any other failure is the one case that returns false.
    if (heldFd < 0) {
        if (!held.Reach(pf::NativePath(ExcludeTrailingBackslash(folder)))) {
            if (errno == ENOENT)
                return true;
            LogFolderRefused(thread, archive, ToldFolderRefusal(errno));
            return false;
        }
        heldFd = held.Fd();
    }
    // Only the files the program writes for it, each by its name and as listed; in a folder of
    // its own, anything else there is the user's as well, and the folder stays with it.
    const bool own = archive->CompArchSubDir;
    QHash<QString, pf::FileIdentity> identities;
    const TArchiveFileNames names = ArchiveFilesIn(heldFd, *archive, own, &identities);
    for (const QString& name : names.Written) {
        // Called with the full path just before each removal attempt.
        if (RemovingHook)
            RemovingHook(folder + name);
        // Gone already is as good as removed. ESTALE means that another file has taken the name
        // since the listing; that one is not the archive's and is reported as kept, not as a
        // failure.
        if (pf::RemoveFileIfSame(heldFd, QFile::encodeName(name), identities.value(name)) || errno == ENOENT)
            continue;
        if (errno == ESTALE)
            LogKept(thread, folder + name);
        else
            LogFailure(thread, folder + name);
    }
    for (const QString& name : names.Kept)
        LogKept(thread, folder + name);
    // A folder shared with other archives is never removed, nor is one in which something was
    // kept.
    if (keepFolder || !own || !names.Kept.isEmpty())
        return true;
    // The archive's own folder goes when empty, by its name while that is still the folder held.
    const QString named = ExcludeTrailingBackslash(folder);
    // For "D:\Backup\x" the cut is at 9: the parent is "D:\Backup\" and the name "x". The parent
    // keeps its backslash so that "D:\x" leads to the root "D:\" and not to "D:". The identity
    // comes from the held descriptor, so a new folder of the same name is left alone.
    const qsizetype cut = named.lastIndexOf(QLatin1Char('\\'));
    struct stat st {};
    pf::THeldFolder parent;
    if (cut < 0 || ::fstat(heldFd, &st) != 0 || !parent.Reach(pf::NativePath(named.left(cut + 1)))
        || (!pf::RemoveFolderIfSame(parent.Fd(), QFile::encodeName(named.mid(cut + 1)), pf::FileIdentity::Of(st))
            && errno != ENOENT))
        LogFailure(thread, named);
    return true;
}

bool TBackupSetManager::DeleteLocalFlatArchive(TBackupSet* profile, TArchiveItem* archive, bool keepFolder,
                                               IZEVBArchiveJob* thread)
{
    namespace pf = zevb::platform;
    const QString folder = LocalArchiveFolder(profile, archive, true);
    if (folder.isEmpty())
        return true;
    // The folder that holds it, reached once: the copy of its job log beside it goes through it.
    const QString beside = LocalArchiveFolder(profile, archive, false);
    pf::THeldFolder held;
    // Returning true for a missing folder lets an archive whose files are long gone leave the
    // list.
    if (!held.Reach(pf::NativePath(ExcludeTrailingBackslash(beside)))) {
        if (errno == ENOENT)
            return true;
        LogFolderRefused(thread, archive, ToldFolderRefusal(errno));
        return false;
    }
    // The folder beside is shared, so ownFolder is false: unrelated files are not mentioned, and
    // of the archive's names only the log copy can be in Written.
    QHash<QString, pf::FileIdentity> identities;
    const TArchiveFileNames names = ArchiveFilesIn(held.Fd(), *archive, false, &identities);
    for (const QString& name : names.Written)
        if (!pf::RemoveFileIfSame(held.Fd(), QFile::encodeName(name), identities.value(name)) && errno != ENOENT)
            (errno == ESTALE ? LogKept : LogFailure)(thread, beside + name);
    for (const QString& name : names.Kept)
        LogKept(thread, beside + name);
    // The archive's name has to be a real directory. A link or a file under that name is not
    // entered, and a missing one means there is nothing to do.
    const QByteArray rawName = QFile::encodeName(archive->FileName);
    struct stat st {};
    if (::fstatat(held.Fd(), rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return true;
    // In the folder, held from here on, what its catalog says the archive holds, and nothing else.
    pf::THeldFolder flat;
    // Opening with the identity just read makes sure it is the folder that was examined; another
    // one put there in between is refused.
    if (!flat.Open(held.Fd(), rawName, pf::FileIdentity::Of(st))) {
        LogFlatFolderKept(thread, ExcludeTrailingBackslash(folder), FolderOpenRefusal(errno));
        return true;
    }
    QList<TListedFlatFile> files;
    QString why;
    // Without a catalog nobody can say which files are the archive's, so none is removed. At most
    // the folder itself goes, if it is empty, and if that fails the reason is logged.
    if (!ListFlatArchiveFiles(profile, archive, thread, nullptr, flat.Fd(), files, why)) {
        // An empty folder holds nothing of anyone's.
        flat.Close();
        if (keepFolder || !pf::RemoveFolderIfSame(held.Fd(), rawName, pf::FileIdentity::Of(st)))
            LogFlatFolderKept(thread, ExcludeTrailingBackslash(folder), why);
        return true;
    }
    RemoveFlatArchiveFiles(held.Fd(), ExcludeTrailingBackslash(folder), flat, files, keepFolder, thread);
    return true;
}

bool TBackupSetManager::ListFlatArchiveFiles(TBackupSet* profile, TArchiveItem* archive, IZEVBArchiveJob* thread,
                                             TZEVFTP* ftpSession, int localFolderFd, QList<TListedFlatFile>& files,
                                             QString& why)
{
    files.clear();
    TArchiveCatalog* catalog = archive->Catalog();
    // A catalog that was open before stays open for its user; one opened here is closed by the
    // scope guard on each way out.
    const bool wasOpen = catalog->Database != nullptr;
    TCatalogFailure failure = TCatalogFailure::None;
    // A folder held is read through its descriptor, never by its name again.
    const bool loaded = LoadArchiveCatalog(profile, archive, true, thread ? thread->JobThread() : nullptr, ftpSession,
                                           &failure, localFolderFd)
                        == 1;
    const auto close = qScopeGuard([&] {
        if (!wasOpen)
            catalog->CloseCatalogFile();
    });
    // A catalog that loaded but has neither a database nor a single row tells nothing about the
    // files, and is treated like a missing one.
    if (!loaded || (!catalog->Database && catalog->CIncluded()->Count() == 0)) {
        switch (failure) {
        case TCatalogFailure::Password: why = ZEVTranslate("its catalog needs a password this backup set does not keep"); break;
        case TCatalogFailure::Damaged: why = ZEVTranslate("its catalog is damaged"); break;
        default: why = ZEVTranslate("its catalog is missing"); break;
        }
        return false;
    }
    // A plain copy keeps the size and date of what was stored; another kind of file is known by
    // its name alone.
    const bool copies = FlatStoredFileName(*profile, *archive, QStringLiteral("x")) == QLatin1String("x");
    TZEVBFileCatalog* table = catalog->CIncluded();
    // The rows are copied out first, so the checks below are the same for a database and for a
    // catalog held in memory.
    QList<TZEVBFileInfoV2> rows;
    if (catalog->Database) {
        auto query = catalog->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
        while (query) {
            auto row = table->ReadRow(query.get(), true);
            if (!row)
                break;
            rows << *row;
            query->Next();
        }
    } else {
        for (int i = 0; i < table->Count(); ++i)
            if (auto row = table->GetFileInfo(i))
                rows << *row;
    }
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        // A name the catalog holds becomes a path below the folder only when it stays there.
        if (!StoredPathRefusal(row->Path).isEmpty())
            continue;
        // Empty steps and "." are dropped, so ".\docs\\a.txt" becomes "docs\a.txt", the form in
        // which the file is found in the folder.
        QStringList steps;
        for (const QString& step : row->Path.split(QLatin1Char('\\')))
            if (!step.isEmpty() && step != QLatin1String("."))
                steps << step;
        const QString stored = steps.join(QLatin1Char('\\'));
        const QString name = FlatStoredFileName(*profile, *archive, stored);
        TListedFlatFile file;
        file.Path = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!zevb::platform::IsRelativePathBelow(file.Path))
            continue;
        // The catalog's size and date describe the file as it was stored. They fit the file on
        // disk only when it is an unchanged copy under its own name, not when it was packed or
        // encrypted.
        if (copies || name == stored) {
            file.Size = row->Size;
            file.FileDate = row->FileDate;
        }
        files << file;
    }
    // The catalogs are added by name, without a size, as the rows above need not name them.
    // Otherwise they would be reported as files of the user's and would keep the folder from
    // going.
    for (const QString& name : {kCatalogName, kOldCatalogName}) {
        TListedFlatFile file;
        file.Path = name;
        files << file;
    }
    return true;
}

void TBackupSetManager::LogFlatFolderKept(IZEVBArchiveJob* job, const QString& folder, const QString& why)
{
    if (!job)
        return;
    try {
        job->LogLine(ZEVTranslate("Kept, what the archive holds is not known") + QStringLiteral(" (") + why
                         + QStringLiteral("): ") + folder,
                     1);
    } catch (...) {
    }
}

QStringList TBackupSetManager::RemoveFlatArchiveFiles(int parentFd, const QString& named, zevb::platform::THeldFolder& held,
                                                      const QList<TListedFlatFile>& files, bool keepFolder,
                                                      IZEVBArchiveJob* job)
{
    namespace pf = zevb::platform;
    // named comes without a trailing backslash, so the part after the last one is the folder's own
    // name, by which it is removed from parentFd at the end.
    const QByteArray name = QFile::encodeName(named.mid(named.lastIndexOf(QLatin1Char('\\')) + 1));
    if (!held.IsHeld())
        return {};
    QStringList paths, catalogs;
    const QHash<QString, const TListedFlatFile*> listed = FlatArchivePaths(held.Fd(), files, paths, catalogs);
    // Asked for each path with the state of the file found there; a file that no longer matches
    // the catalog's size and date is refused and turns up among those left.
    const auto own = [&](const QString& path, const struct stat& st) {
        if (!IsOwnFlatEntry(listed.value(path), st))
            return false;
        if (RemovingHook)
            RemovingHook(IncludeTrailingBackslash(named) + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
        return true;
    };
    // Its catalog last: a removal stopped before it still knows what the rest is.
    pf::RemoveListedBelow(held.Fd(), paths, own);
    pf::RemoveListedBelow(held.Fd(), catalogs, own);
    // A mark no run holds any more (its archive is listed).
    TUnfinishedMark::RemoveUnheldFolderMark(held.Fd());
    // A mark a live run still holds (the purge's own) is no file of the user's; it and the folder
    // go with that run.
    struct stat st {};
    const bool marked = ::fstatat(held.Fd(), QFile::encodeName(TUnfinishedMark::FolderMarkName()).constData(), &st,
                                  AT_SYMLINK_NOFOLLOW)
                        == 0;
    // Whatever is still there after the removals belongs to the user or could not be deleted. The
    // list is also the result, so a caller can tell whether the folder was emptied.
    QStringList left = pf::EntriesBelow(held.Fd());
    left.removeAll(TUnfinishedMark::FolderMarkName());
    for (const QString& path : left)
        LogKept(job, IncludeTrailingBackslash(named) + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
    // The identity has to be read before the folder is closed, as the removal compares it with
    // what the name leads to then.
    const pf::FileIdentity identity = held.Identity();
    held.Close();
    // The folder goes only when nothing but removed files was in it. A folder that has vanished
    // meanwhile is no failure.
    if (!keepFolder && !marked && left.isEmpty() && !pf::RemoveFolderIfSame(parentFd, name, identity)
        && errno != ENOENT)
        LogFailure(job, named);
    return left;
}

QHash<QString, const TListedFlatFile*> TBackupSetManager::FlatArchivePaths(int dirFd, const QList<TListedFlatFile>& files,
                                                                         QStringList& paths, QStringList& catalogs)
{
    // The table points into files, so that list must live and stay unchanged as long as the table
    // is used. Of two entries with the same path the later one counts.
    QHash<QString, const TListedFlatFile*> listed;
    for (const TListedFlatFile& file : files)
        listed.insert(file.Path, &file);
    paths.clear();
    catalogs.clear();
    // Split in two so that the caller can delete the catalogs last.
    for (const QString& path : listed.keys())
        (path == kCatalogName || path == kOldCatalogName ? catalogs : paths) << path;
    // The data files of its items, as the run writes them.
    for (const QString& path : FlatItemDataFiles(dirFd))
        if (!listed.contains(path))
            paths << path;
    return listed;
}

bool TBackupSetManager::IsOwnFlatEntry(const TListedFlatFile* listed, const struct stat& st)
{
    // A path without an entry in the table is an item data file, whose name and first bytes
    // FlatItemDataFiles has checked; for it a regular file is enough. A link is never the
    // archive's, as it is no regular file.
    return S_ISREG(st.st_mode) && (!listed || IsListedFlatFile(*listed, qint64(st.st_size), int64_t(st.st_mtim.tv_sec)));
}

QStringList TBackupSetManager::OwnFlatArchiveFiles(int dirFd, const QList<TListedFlatFile>& files)
{
    namespace pf = zevb::platform;
    QStringList paths, catalogs, own;
    const QHash<QString, const TListedFlatFile*> listed = FlatArchivePaths(dirFd, files, paths, catalogs);
    // Applies the same test as RemoveFlatArchiveFiles without removing anything, and lists the
    // catalogs last.
    for (const QString& path : paths + catalogs) {
        if (!pf::IsRelativePathBelow(path))
            continue;
        // For "docs/a.txt" the folder "docs" is opened step by step below dirFd, and the last step
        // is only looked at, without following a link.
        const QStringList steps = path.split(QLatin1Char('/'));
        const int at = pf::OpenStepsAt(dirFd, steps, steps.size() - 1);
        struct stat st {};
        if (at >= 0 && ::fstatat(at, QFile::encodeName(steps.last()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && IsOwnFlatEntry(listed.value(path), st))
            own << path;
        if (at >= 0)
            ::close(at);
    }
    return own;
}

TZEVFTP* TBackupSetManager::DeletionSession(TZEVFTP* given, IZEVBArchiveJob* thread, const TArchiveItem* archive,
                                            const QString& folder)
{
    // A job may use only the session it brought along; the window's own is for deletions without a
    // job. A job without one gets null and a line saying that the files stay on the server.
    TZEVFTP* session = given ? given : thread ? nullptr : FFTPSession;
    if (!session && thread) {
        try {
            thread->LogLine(ZEVTranslate("No FTP connection: the archive's files stay on the server") + QStringLiteral(": ")
                                + folder + archive->FileName,
                            1);
        } catch (...) {
        }
    }
    return session;
}

void TBackupSetManager::DeleteFTPArchiveFiles(TBackupSet* profile, TArchiveItem* archive, bool keepFolder,
                                              TZEVFTP* ftpSession, IZEVBArchiveJob* thread)
{
    if (!profile || !archive || !IsPlainName(archive->FileName))
        return;
    QString folder = profile->GetArchiveFolder(archive);
    if (folder.isEmpty())
        return;
    TZEVFTP* ftp = DeletionSession(ftpSession, thread, archive, folder);
    if (!ftp)
        return;
    // Asked before the folder is used. When the archive is found, the folder is fetched again, as
    // it may no longer be the one read above.
    if (FindLandedFTPArchive(profile, archive, ftp))
        folder = profile->GetArchiveFolder(archive);
    if (!ftp->ChangeDir(folder))
        return;
    // As in a local folder: the files the program writes for it, by their names.
    const bool own = archive->CompArchSubDir;
    ftp->SetTransferType(1);
    // Without a listing it is not known which files are there, so nothing is deleted by guess.
    if (!ftp->List(true)) {
        LogFailure(thread, folder + archive->FileName);
        return;
    }
    QStringList files, folders;
    qint64 logSize = -2; // the listed size of the file of its log copy's name (-2: none)
    for (int i = 0; i < ftp->Listing()->Count(); ++i) {
        // Kind 1 is treated as a file and 0 as a folder. Entries of other kinds go into neither
        // list and are not touched.
        const TZEVFTPListItem* item = ftp->Listing()->GetItem(i);
        if (!IsPlainName(item->Name))
            continue;
        if (item->Kind == 1)
            files << item->Name;
        else if (item->Kind == 0)
            folders << item->Name;
        if (item->Kind == 1 && item->Name == archive->GetLogFileName())
            logSize = item->Size;
    }
    // When the listing showed no log copy, the remote check and its download are skipped.
    // Otherwise the size from the listing is passed on, which can settle the matter without a
    // download.
    const TArchiveFileNames names =
        SortArchiveFiles(*archive, files, folders, own, logSize != -2 && IsOwnRemoteLogCopy(ftp, *archive, logSize));
    for (const QString& name : names.Written)
        if (!ftp->DeleteFile(name))
            LogFailure(thread, folder + name);
    for (const QString& name : names.Kept)
        LogKept(thread, folder + name);
    // The session leaves the folder first, since servers commonly refuse to remove the directory
    // they are in.
    if (!keepFolder && own && names.Kept.isEmpty()
        && !(ftp->ChangeDir(QStringLiteral("/")) && ftp->RemoveDir(folder)))
        LogFailure(thread, folder);
}

void TBackupSetManager::DeleteFTPFlatArchive(TBackupSet* profile, TArchiveItem* archive, bool keepFolder,
                                             TZEVFTP* ftpSession, IZEVBArchiveJob* thread)
{
    if (!profile || !archive || !IsPlainName(archive->FileName))
        return;
    const QString folder = EnsureTrailing(QStringLiteral("/"), profile->GetArchivePath(archive));
    TZEVFTP* ftp = DeletionSession(ftpSession, thread, archive, folder);
    if (!ftp)
        return;
    // Beside the folder, the copy of its job log (a missing one is no failure).
    const QString log = archive->GetLogFileName();
    const QString beside = profile->GetArchiveFolder(archive);
    // The log copy lies beside the archive's folder and is handled first, while the session is in
    // that folder; IsOwnRemoteLogCopy looks for the bare name there.
    if (!log.isEmpty() && IsPlainName(log) && ftp->ChangeDir(beside) && ftp->FileExists(log)) {
        if (!IsOwnRemoteLogCopy(ftp, *archive))
            LogKept(thread, beside + log);
        else if (!ftp->DeleteFile(log))
            LogFailure(thread, beside + log);
    }
    if (!ftp->ChangeDir(folder))
        return;
    // In the folder, what its catalog says the archive holds, and nothing else.
    QList<TListedFlatFile> files;
    QString why;
    // The -1 says that there is no local folder; the catalog is fetched through ftp instead. If it
    // cannot be read, everything in the folder stays.
    if (!ListFlatArchiveFiles(profile, archive, thread, ftp, -1, files, why)) {
        LogFlatFolderKept(thread, folder, why);
        return;
    }
    RemoveFTPFlatArchiveFiles(ftp, folder, files, keepFolder, thread);
}

void TBackupSetManager::RemoveFTPFlatArchiveFiles(TZEVFTP* ftp, const QString& folder,
                                                  const QList<TListedFlatFile>& files, bool keepFolder,
                                                  IZEVBArchiveJob* thread, const QSet<QString>& spared)
{
    // The files by folder, and every folder on their way (the archive's own folder is "").
    QMap<QString, QHash<QString, const TListedFlatFile*>> byFolder{{QString(), {}}};
    // "docs/sub/a.txt" is entered as "a.txt" under "docs/sub". The inner loop then makes entries
    // for "docs" and "docs/sub": using [] on the map creates a missing one, so the line without an
    // assignment does have an effect. Both folders are then visited and later removed.
    for (const TListedFlatFile& file : std::as_const(files)) {
        const qsizetype slash = file.Path.lastIndexOf(QLatin1Char('/'));
        byFolder[slash < 0 ? QString() : file.Path.left(slash)].insert(file.Path.mid(slash + 1), &file);
        for (qsizetype at = file.Path.indexOf(QLatin1Char('/')); at > 0; at = file.Path.indexOf(QLatin1Char('/'), at + 1))
            byFolder[file.Path.left(at)];
    }
    // Makes sure the item data folder is visited even when no row names a file in it. If the
    // server has none, changing to it fails and it is passed over.
    byFolder[QStringLiteral("$DATA")];
    bool kept = false;
    QStringList others;
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QString here = it.key().isEmpty() ? folder : folder + it.key() + QLatin1Char('/');
        ftp->SetTransferType(1);
        if (!ftp->ChangeDir(here) || !ftp->List(true))
            continue;
        // Copied, because the session's listing may be replaced while the entries are being
        // deleted.
        QList<TZEVFTPListItem> entries;
        for (int i = 0; i < ftp->Listing()->Count(); ++i)
            entries << *ftp->Listing()->GetItem(i);
        for (const TZEVFTPListItem& item : std::as_const(entries)) {
            // Spared files, given by their full path on the server, are neither deleted nor
            // reported as kept.
            if (!IsPlainName(item.Name) || spared.contains(here + item.Name))
                continue;
            const QString below = it.key().isEmpty() ? item.Name : it.key() + QLatin1Char('/') + item.Name;
            if (item.Kind == 0 && byFolder.contains(below))
                continue; // looked at in its own turn
            // A folder the catalog does not know is the user's. It is not entered here but
            // remembered, so that its files can be named below, and it keeps the archive's folder
            // in place.
            if (item.Kind == 0) {
                others << here + item.Name + QLatin1Char('/');
                kept = true;
                continue;
            }
            // Null for a name the catalog does not list in this folder; such a file is deleted
            // only when it is an item data file in "$DATA".
            const TListedFlatFile* file = it.value().value(item.Name);
            const bool data = it.key() == QLatin1String("$DATA") && IsItemDataFileName(item.Name);
            // A listed plain copy whose size the server tells is the one listed only at that size.
            const bool own = item.Kind == 1 && (data || (file && (file->Size < 0 || item.Size < 0 || item.Size == file->Size)));
            // A listed file that the server would not delete also ends in kept, so the removal of
            // the whole folder is not even tried.
            if (own && ftp->DeletePath(here + item.Name))
                continue;
            if (own)
                LogFailure(thread, here + item.Name);
            else
                LogKept(thread, here + item.Name);
            kept = true;
        }
    }
    // Folders of the user's in it: each file there is kept, and said so.
    for (int guard = 0; !others.isEmpty() && guard < 100000; ++guard) {
        // Subfolders found on the way are added at the end of the list. The guard bounds the walk
        // in case a server shows a folder inside itself again and again.
        const QString here = others.takeFirst();
        ftp->SetTransferType(1);
        if (!ftp->ChangeDir(here) || !ftp->List(true))
            continue;
        for (int i = 0; i < ftp->Listing()->Count(); ++i) {
            const TZEVFTPListItem* item = ftp->Listing()->GetItem(i);
            if (!IsPlainName(item->Name))
                continue;
            if (item->Kind == 0)
                others << here + item->Name + QLatin1Char('/');
            else
                LogKept(thread, here + item->Name);
        }
    }
    // The folders on the way, deepest first, each only when the server finds it empty.
    ftp->ChangeDir(QStringLiteral("/"));
    // A folder can go only after those inside it: "a/b/c" with two slashes comes before "a/b", and
    // that before "a". Equal depths are ordered by name, which gives the sort a definite order.
    QStringList order = byFolder.keys();
    std::sort(order.begin(), order.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) != b.count(QLatin1Char('/')) ? a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'))
                                                                    : a > b;
    });
    // The result is ignored on purpose: the server refuses a folder that still holds something,
    // and what was kept there has been logged already.
    for (const QString& below : std::as_const(order))
        if (!below.isEmpty())
            ftp->RemoveDir(folder + below);
    if (!keepFolder && !kept && !ftp->RemoveDir(folder))
        LogFailure(thread, folder);
}

// ---- restore and upload ---------------------------------------------------------------------

void TBackupSetManager::RunRestoreWizard(TBackupSet* profile, TArchiveItem* archive)
{
    if (profile && archive)
        ShowRestoreWizard(profile, archive);
}

void TBackupSetManager::ShowRestoreWizard(TBackupSet* profile, TArchiveItem* archive)
{
    if (!FOwner)
        return;
    // The restore is run on the object that RestoreFromProfile hands back, and only when it
    // answers 1; anything else ends here without a restore.
    QObject* prepared = nullptr;
    if (FOwner->RestoreFromProfile(profile, archive, &prepared) == 1 && prepared)
        FOwner->RunRestore(profile, prepared);
}

// The size of a stored file as its catalog row says (the database's or the one in memory); 0
// when no row holds it.
static qint64 StoredFileSize(const TArchiveItem* archive, const QString& storedPath)
{
    // Both tables are searched, each first through FindFile and then row by row in memory. The
    // second comparison is exact, letter case included.
    for (TZEVBFileCatalog* table : {archive->Catalog()->CIncluded(), archive->Catalog()->CExtern()}) {
        if (auto row = table->FindFile(storedPath))
            return row->Size;
        for (int i = 0; i < table->Count(); ++i)
            if (const TZEVBFileInfo* row = table->GetItem(i); row->Path == storedPath)
                return row->Size;
    }
    return 0;
}

void TBackupSetManager::QuickRestore(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath,
                                     qint64 storedSize)
{
    if (!profile || !archive)
        return;
    const QString question = storedPath.isEmpty()
                               ? ZEVTranslate("Do you want to restore this archive ?") + QStringLiteral("\r\n")
                                     + archive->FileName
                               : ZEVTranslate("Do you want to restore this file?");
    if (ShowMessageBox(question, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // The list may still hold the choice of an earlier restore; it is emptied only after the user
    // has agreed.
    archive->RestoreList.clear();
    archive->RestoreListSize = 0;
    if (storedPath.isEmpty()) {
        const TArchiveCatalog* catalog = archive->Catalog();
        for (const TZEVBFileCatalog* table : {catalog->CIncluded(), catalog->CExtern()}) {
            for (int i = 0; i < table->Count(); ++i) {
                const TZEVBFileInfo* row = table->GetItem(i);
                archive->RestoreList << row->Path;
                archive->RestoreListSize += row->Size;
            }
        }
    } else {
        archive->RestoreList << storedPath;
        // A negative size means that the caller does not know it, and the catalog is asked. The
        // sum must fit the list, so both are set together.
        archive->RestoreListSize = storedSize >= 0 ? storedSize : StoredFileSize(archive, storedPath);
    }
    // Every file goes back where it came from, always replaced; the job takes these in place of
    // the profile's own settings, which stay as saved.
    TArchiveItem::TRestoreSettings settings;
    settings.ReplaceMode = owmAlways;
    settings.ExistingOnly = false;
    archive->RestoreSettings = settings;
    if (FOwner)
        FOwner->RunRestore(profile, archive);
}

void TBackupSetManager::PublishArchive(TBackupSet* profile, TArchiveItem* archive)
{
    if (FOwner && profile && archive) {
        // Set before the job is started, so that the job finds the profile's run type as full.
        profile->RunBackupType = bkFull;
        FOwner->StartJob(profile, archive, jkPublish);
    }
}

// ---- items ----------------------------------------------------------------------------------

bool TBackupSetManager::HasBackupItem(TBackupSet* profile, const QString& group, const QString& subGroup,
                                      TZVBBSItemType kind, const QString& path)
{
    if (!profile)
        return false;
    const TBackupItems* items = profile->GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        // Group and subgroup compare exactly, unlike in HasPluginItem. Only files and registry
        // items have a path to compare, so the answer for any other kind is false.
        if (item->Group != group || item->SubGroup != subGroup || item->GetBIType() != kind)
            continue;
        if (kind == biFiles && item->FolderParams()->CustomPath == path)
            return true;
        if (kind == biRegistry && item->RegistryParams()->CustomKey == path)
            return true;
    }
    return false;
}

bool TBackupSetManager::HasPluginItem(TBackupSet* profile, const QString& group, const QString& itemStr)
{
    if (!profile)
        return false;
    const TBackupItems* items = profile->GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        // The plugin definition is asked only for items linked with a plugin, which the order of
        // the tests ensures. Both texts match in any letter case.
        if (item->LinkedWithPlugin && item->Group.compare(group, Qt::CaseInsensitive) == 0
            && item->GetPluginItemDefinition()->ItemStr.compare(itemStr, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
