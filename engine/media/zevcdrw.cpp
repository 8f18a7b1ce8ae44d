/*
 * Drives optical burners through libburn, builds ISO 9660 images with libisofs, and offers
 * listing, burning, image file writing, erasing and ejecting on top of them. The operations take
 * one recursive lock and hand the library work to a single Kit, which holds at most one grabbed
 * drive. A disc operation opens the drive, which also probes the disc into the caller's device
 * record, then does its work and releases or ejects the drive. When burning, a list of paths
 * becomes an image tree, the tree becomes a burn source, and libburn pulls its sectors from that
 * source. Failures inside travel as exceptions; the operations turn them into result codes and
 * leave the detail in the kit log.
 */
#include <stdint.h>

#include "media/zevcdrw.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevsafefile.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "platform/winerror.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

// Bytes in one data block. Positions are kept as block numbers and multiplied by this only where a
// library wants a byte offset, with the cast to off_t first so that the product does not overflow
// an int.
constexpr int kBlock = 2048;
constexpr int kDescriptorBytes = 65536; // the first 32 blocks of an overwriteable disc
constexpr int kFirstSession = 32;       // first session on an overwriteable disc
// Bytes per read when an image is written to a file, equal to 32 blocks.
constexpr int kChunk = 65536;
constexpr int64_t kMaxBlocks = 0x7ffffff0 - 64; // the library's largest drive, less room to round up
// Kilobytes per second at speed 1x, for CD here and for DVD below. SpeedToKBytes multiplies by
// them and Speeds divides by them, so both directions have to use the same pair.
constexpr int kCDBase = 176;
constexpr int kDVDBase = 1385;
constexpr auto kPoll = std::chrono::milliseconds(20);

// Waits between polls of the library: the first ones short, then doubling up to the usual
// pace, so that short work (an image file, an empty scan) ends without a full wait.
class TPollPace {
public:
    explicit TPollPace(std::chrono::milliseconds pace) : FPace(pace) {}
    void Wait()
    {
        // The pace is an upper limit, not the first wait: with a pace of 20 ms the waits are 1, 2,
        // 4, 8, 16, 20, 20 ms and so on. Each loop needs its own object, because the waits do not
        // shrink again.
        std::this_thread::sleep_for(FNext);
        FNext = std::min(FNext * 2, FPace);
    }

private:
    std::chrono::milliseconds FPace;
    std::chrono::milliseconds FNext{1};
};

// A failure inside an operation; its text is already in the kit log.
struct ECDRWFailure {
    // The handlers in this code catch the failure without reading this text, so whoever throws has
    // to log it first, as Fail and the raise helper in CreateISOImage do.
    QString Text;
};

// Gives the next multiple of 32, or the block itself when it already is one: 33 becomes 64, 64
// stays 64. The room left by kMaxBlocks keeps the result within an int for block numbers up to
// that limit.
int RoundUp32(int64_t block)
{
    return int((block + 31) / 32 * 32);
}

// Decides between two ways of working: for these profiles Probe derives the sessions from the
// volume descriptors on the disc and BurnFiles writes at a byte address; for the others the
// drive's own table of contents and next writable address are used.
bool IsOverwriteableProfile(int profile)
{
    switch (profile) {
    case 0x12: // DVD-RAM
    case 0x13: // DVD-RW restricted overwrite
    case 0x1a: // DVD+RW
    case 0x2a: // DVD+RW dual layer
    case 0x43: // BD-RE
    case 0xffff: // image file
        return true;
    default:
        return false;
    }
}

// Probe marks discs with these profiles as complete, whatever status the drive reports, and
// BurnFiles then refuses them.
bool IsReadOnlyProfile(int profile)
{
    return profile == 0x08 || profile == 0x10 || profile == 0x40;
}

// The threads of this process.
QSet<QByteArray> ThreadIds()
{
    // Linux lists each thread of the process as a directory named by its id; entries beginning
    // with a dot are not threads. If the directory cannot be opened the set stays empty, and
    // WaitForWorkers then returns at once.
    QSet<QByteArray> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.')
                ids.insert(QByteArray(entry->d_name));
        ::closedir(tasks);
    }
    return ids;
}

// The library's worker reports the drive idle a moment before it has finished with the drive;
// a random-access write in that moment crashes. Waits (at most 5 s) until the threads started
// since "before" have ended.
void WaitForWorkers(const QSet<QByteArray>& before)
{
    // The caller has to take its snapshot before it starts the library's work, or the worker would
    // count as an old thread and not be waited for. A thread started elsewhere in the process
    // meanwhile also holds up the wait, which the time limit bounds. Running into the limit is not
    // reported.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        const QSet<QByteArray> now = ThreadIds();
        if (std::all_of(now.cbegin(), now.cend(), [&](const QByteArray& id) { return before.contains(id); }))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QString Tr(const char* text)
{
    return ZEVTranslate(text);
}

// A translated text with its "%d" replaced.
QString TrNumber(const char* text, int64_t number)
{
    // The text is looked up with its "%d" still in place, so one translation serves for each
    // number.
    QString t = ZEVTranslate(text);
    t.replace(QLatin1String("%d"), QString::number(number));
    return t;
}

} // namespace

// ---- the library side ---------------------------------------------------------------------------

class TZEVCDRW::Kit {
public:
    // A plain pointer back is enough, because the owner holds this object in a unique_ptr and so
    // lives longer. It is used to reach the event handler.
    explicit Kit(TZEVCDRW* owner) : FOwner(owner) {}
    // Gives a drive that is still grabbed back without ejecting it. Release writes to the log but
    // raises no event, so the owner is not called while it is being destroyed.
    ~Kit() { Release(false); }

    void Setup();
    void Log(const QString& line);
    // Writes the queued library messages to the log; returns them as one text.
    QString DrainMessages();
    // Does not return, so code after a failed check may rely on the checked value.
    [[noreturn]] void Fail(const QString& call, int64_t result, const QString& detail = QString());
    void Message(const QString& text);
    // Reports a percentage that differs from the last one reported; -1 starts anew.
    void Progress(int percent);
    // The value -1 differs from each real percentage, so the first report of a new operation gets
    // through even when it equals the last one of the operation before.
    void ResetProgress() { FLastPercent = -1; }

    burn::burn_drive* Select(const QString& burnAddress);
    // Sets the libraries up, grabs the device's drive and refreshes its disc information.
    burn::burn_drive* Open(TZEVCDRWDeviceInfo& device)
    {
        // The order matters: the libraries must be set up before a drive can be grabbed, and Probe
        // reads the grabbed drive. Each step can throw, so callers release the drive in their
        // handlers.
        Setup();
        burn::burn_drive* d = Select(device.BurnAddress);
        Probe(device);
        return d;
    }
    void Release(bool eject);
    burn::burn_drive* Drive() const { return FDrive; }
    QString LastAddress() const { return FLastAddress; }

    void Probe(TZEVCDRWDeviceInfo& device);
    QList<TZEVCDRWSpeed> Speeds(bool dvd);

    // The image: a tree of paths, optionally on top of an imported session.
    IsoImage* NewImage();
    bool Import(IsoImage* image, int startBlock);
    // Adds every path under its own name; false when a name met one of the imported session.
    bool AddPaths(IsoImage* image, const QStringList& paths);
    IsoWriteOpts* NewWriteOptions();
    burn::burn_source* CreateSource(IsoImage* image, IsoWriteOpts* options);

    // Set by the TZEVCDRW constructor before any operation can log.
    QString LogFileName;

private:
    void AddNode(IsoImage* image, IsoDir* parent, const QByteArray& nativePath, const QByteArray& name);
    bool ReadVolumeSize(int startBlock, int64_t& endBlock);
    void ReadLayout(TZEVCDRWDeviceInfo& device);

    TZEVCDRW* FOwner;
    // The scan result that FDrive was taken from. Select sets the two together and Release clears
    // them together, so one is null exactly when the other is.
    burn::burn_drive_info* FInfo = nullptr;
    burn::burn_drive* FDrive = nullptr;
    // Address of the grabbed drive, empty while none is held; Select compares it to see whether
    // the drive can be kept.
    QString FAddress;
    // Survives Release, so that Eject can grab the same drive again after an operation has given
    // it back.
    QString FLastAddress;
    // Set by AddNode when a name is already taken in a way that is not an immediate failure. It
    // stays set until NewImage clears it, so AddPaths can look at it once at the end.
    bool FClash = false;
    int FLastPercent = -1;
    // Files and links that AddNode put into the current image; they tell a name given twice in the
    // list from one that came with the imported session. The nodes belong to the image and are
    // only compared here.
    QSet<IsoNode*> FOwnFiles;
};

namespace {

// The libraries are initialised once for the whole process, not once per writer.
std::once_flag gLibrariesOnce;
// Stays false when the initialisation failed. The once flag counts as used even then, so each
// later Setup fails too instead of trying again.
bool gLibrariesReady = false;

// Tries the program's own temporary folder, then the platform's private one, then Qt's default. An
// empty result at one step, including a configured path that converts to nothing, leads on to the
// next.
QString DefaultKitLogFileName()
{
    QString folder;
    if (TZVBSettings* program = GlobalProgramSettings(); program && !program->TempFolder.isEmpty())
        folder = zevb::platform::NativePath(program->TempFolder);
    if (folder.isEmpty())
        folder = zevb::platform::PrivateTempRoot();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("cdrwkit.log"));
}

} // namespace

void TZEVCDRW::Kit::Setup()
{
    std::call_once(gLibrariesOnce, [] {
        // The two libraries report differently: libburn returns a positive number on success,
        // libisofs a negative one on failure.
        if (burn::burn_initialize() <= 0 || iso_init() < 0)
            return;
        // Messages from warnings upward are queued and none are printed to stderr; DrainMessages
        // fetches them from the queues.
        burn::burn_msgs_set_severities(const_cast<char*>("WARNING"), const_cast<char*>("NEVER"), const_cast<char*>(""));
        iso_set_msgs_severities(const_cast<char*>("WARNING"), const_cast<char*>("NEVER"), const_cast<char*>(""));
        // Names are handed to libisofs as UTF-8 bytes, so its local character set is fixed here
        // instead of following the user's locale.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        gLibrariesReady = true;
    });
    if (!gLibrariesReady)
        Fail(QStringLiteral("burn_initialize"), 0);
}

void TZEVCDRW::Kit::Log(const QString& line)
{
    // The file is opened and closed for each line, so earlier lines are already written out if a
    // library call ends the process. When it cannot be opened the line is dropped and the
    // operation goes on.
    QFile file(LogFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz  ")) + line + '\n').toUtf8());
}

QString TZEVCDRW::Kit::DrainMessages()
{
    // Each library has its own queue, and both are emptied. Operations drain them at their end as
    // well, so that old messages do not turn up under the next operation's failure.
    QStringList texts;
    int code = 0;
    int osErrno = 0;
    int imageId = 0;
    char text[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    while (burn::burn_msgs_obtain(const_cast<char*>("ALL"), &code, text, &osErrno, severity) > 0) {
        QString line = QStringLiteral("libburn %1 0x%2: %3").arg(QLatin1String(severity)).arg(code, 0, 16).arg(QString::fromUtf8(text).trimmed());
        if (osErrno)
            line += QStringLiteral(" (errno %1)").arg(osErrno);
        texts << line;
    }
    // libisofs codes can be negative; converted to unsigned they print as their 32-bit pattern.
    while (iso_obtain_msgs(const_cast<char*>("ALL"), &code, &imageId, text, severity) > 0)
        texts << QStringLiteral("libisofs %1 0x%2: %3").arg(QLatin1String(severity)).arg(uint32_t(code), 0, 16).arg(QString::fromUtf8(text).trimmed());
    for (const QString& t : std::as_const(texts))
        Log(QStringLiteral("  ") + t);
    return texts.join(QStringLiteral("; "));
}

void TZEVCDRW::Kit::Fail(const QString& call, int64_t result, const QString& detail)
{
    // The failed call is logged first, so the library's own messages follow it as the explanation.
    // With an empty detail the line ends after the number, as in "burn_initialize() failed, result
    // 0".
    QString line = call + QStringLiteral("() failed, result ") + QString::number(result);
    if (!detail.isEmpty())
        line += QStringLiteral(", ") + detail;
    Log(line);
    DrainMessages();
    throw ECDRWFailure{line};
}

void TZEVCDRW::Kit::Message(const QString& text)
{
    // Event kind 1 carries a text and kind 0, sent by Progress, a percentage. The log gets the
    // text even when no handler is set.
    Log(text);
    if (FOwner->OnCDRWEvent)
        FOwner->OnCDRWEvent(FOwner, 1, text, 0);
}

void TZEVCDRW::Kit::Progress(int percent)
{
    // The polling loops call this on each round, up to 50 times a second at the usual pace;
    // dropping repeated values leaves one event per change.
    if (percent == FLastPercent)
        return;
    FLastPercent = percent;
    if (FOwner->OnCDRWEvent)
        FOwner->OnCDRWEvent(FOwner, 0, QString(), percent);
}

burn::burn_drive* TZEVCDRW::Kit::Select(const QString& burnAddress)
{
    // A drive that is already grabbed is reused, which spares a new scan. Another one is released
    // first, so that only one is held at a time.
    if (FDrive && FAddress == burnAddress)
        return FDrive;
    Release(false);
    QByteArray address = burnAddress.toUtf8();
    burn::burn_drive_info* info = nullptr;
    // The last argument asks the drive to load its medium, such as by closing the tray. The fields
    // are set only after the check below, so a failed grab leaves the Kit without a drive.
    const int r = burn::burn_drive_scan_and_grab(&info, address.data(), 1);
    if (r <= 0 || !info)
        Fail(QStringLiteral("burn_drive_scan_and_grab"), r, burnAddress);
    FInfo = info;
    FDrive = info[0].drive;
    FAddress = burnAddress;
    FLastAddress = burnAddress;
    Log(QStringLiteral("Drive %1 grabbed: %2 %3 %4").arg(burnAddress, QString::fromLatin1(info[0].vendor).trimmed(),
        QString::fromLatin1(info[0].product).trimmed(), QString::fromLatin1(info[0].revision).trimmed()));
    return FDrive;
}

void TZEVCDRW::Kit::Release(bool eject)
{
    // Calling this with no drive held does nothing, so error handlers can call it without knowing
    // how far an operation came.
    if (!FDrive)
        return;
    // The drive is released before the information that it came from is freed, and the log line
    // needs FAddress before it is cleared. Pointers obtained from Select are invalid afterwards.
    burn::burn_drive_release(FDrive, eject ? 1 : 0);
    burn::burn_drive_info_free(FInfo);
    Log(QStringLiteral("Drive %1 %2").arg(FAddress, eject ? QStringLiteral("ejected") : QStringLiteral("released")));
    FDrive = nullptr;
    FInfo = nullptr;
    FAddress.clear();
}

// The end block of the ISO 9660 volume whose descriptors start at startBlock + 16.
bool TZEVCDRW::Kit::ReadVolumeSize(int startBlock, int64_t& endBlock)
{
    // Reads 16 blocks from the place where ISO 9660 puts the volume descriptors. The result is
    // false for unreadable blocks as well as for blocks without a volume; callers treat both as
    // "no session here".
    QByteArray descriptors(16 * kBlock, '\0');
    off_t count = 0;
    // Finding nothing is a normal answer for this probe, so bit 1 keeps libburn from queueing an
    // error message and bit 2 from repeating the read block by block.
    if (burn::burn_read_data(FDrive, off_t(startBlock + 16) * kBlock, descriptors.data(), descriptors.size(), &count,
                             2 | 4) <= 0)
        return false;
    // A read can stop early; only blocks that arrived whole are looked at.
    for (int i = 0; i + kBlock <= int(count); i += kBlock) {
        const auto* d = reinterpret_cast<const uint8_t*>(descriptors.constData() + i);
        if (std::memcmp(d + 1, "CD001", 5) != 0)
            return false;
        // Type 255 ends the descriptor set. Reaching it before the primary descriptor, type 1,
        // means that there is no size to report.
        if (d[0] == 255)
            return false;
        if (d[0] == 1) {
            // The volume size in blocks is stored from byte 80 with the low byte first: bytes 0,
            // 2, 0, 0 give 512. Zero and sizes above the limit are refused, so callers can narrow
            // the value to an int.
            endBlock = int64_t(d[80]) | int64_t(d[81]) << 8 | int64_t(d[82]) << 16 | int64_t(d[83]) << 24;
            return endBlock > 0 && endBlock <= kMaxBlocks;
        }
    }
    return false;
}

// Sessions on an overwriteable disc or image file: the descriptors at block 16 describe the
// newest one; the sessions themselves follow each other from block 32, each rounded up to 32
// blocks. An image that did not come that way (one written from block 0, and what was added
// to it) is listed as one track from block 0.
void TZEVCDRW::Kit::ReadLayout(TZEVCDRWDeviceInfo& device)
{
    int64_t top = 0;
    device.Tracks.clear();
    if (!ReadVolumeSize(0, top)) {
        // Without a volume at block 0 the disc counts as blank. The first session still starts at
        // block 32, because the space before it is kept for the descriptors.
        device.DiscState = 0;
        device.NextWritableBlock = kFirstSession;
        device.LastSessionBlock = -1;
        return;
    }
    // A session's own descriptors give its size either from its start or from block 0; the
    // reading that leads to the next session (or to the end) is the right one.
    int64_t start = kFirstSession;
    int64_t size = 0;
    int64_t probe = 0;
    // Example with top 1000: the session at 32 gives size 300, so it ends at 332 if a volume
    // starts at 352, the next multiple of 32. If the one at 352 gives size 1000, that is the end
    // counted from block 0 and equals top. The result is two tracks, 32 to 332 and 352 to 1000.
    while (start < top && ReadVolumeSize(int(start), size)) {
        const int64_t fromStart = start + size;
        // A size that does not reach past the session's own start cannot have been counted from
        // block 0, so that reading is ruled out with -1.
        const int64_t fromZero = size > start ? size : -1;
        int64_t end = -1;
        if (fromStart == top || fromZero == top)
            end = top;
        else if (fromStart < top && ReadVolumeSize(RoundUp32(fromStart), probe))
            end = fromStart;
        else if (fromZero > 0 && fromZero < top && ReadVolumeSize(RoundUp32(fromZero), probe))
            end = fromZero;
        // Neither reading leads to another session or to the end, so the chain is broken here and
        // the check after the loop decides what to list.
        if (end < 0)
            break;
        device.Tracks.append({int(device.Tracks.size()) + 1, int(device.Tracks.size()) + 1, int(start), int(end - start)});
        if (end == top)
            break;
        start = RoundUp32(end);
    }
    // The chain counts only if its last track ends exactly at top. Otherwise all tracks found so
    // far are dropped in favour of a single one.
    if (device.Tracks.isEmpty() || device.Tracks.last().StartBlock + device.Tracks.last().Blocks != top) {
        device.Tracks.clear();
        device.Tracks.append({1, 1, 0, int(top)});
    }
    device.DiscState = 1;
    // The next session begins on a multiple of 32 blocks: a top of 1000 gives block 1024.
    device.NextWritableBlock = std::max(RoundUp32(top), kFirstSession);
    device.LastSessionBlock = 0; // the descriptors at block 16 lead to the newest tree
}

void TZEVCDRW::Kit::Probe(TZEVCDRWDeviceInfo& device)
{
    // Needs a grabbed drive, since both FDrive and FInfo are read without a check. Drive data is
    // filled in even without a disc.
    burn::burn_drive* d = FDrive;
    const burn::burn_drive_info& info = FInfo[0];
    device.VendorName = QString::fromLatin1(info.vendor).trimmed();
    device.ProductName = QString::fromLatin1(info.product).trimmed();
    device.Revision = QString::fromLatin1(info.revision).trimmed();
    TZEVCDRWCapabilities& c = device.Capabilities;
    c.ReadDVDRAM = info.read_dvdram;
    c.ReadDVDR = info.read_dvdr;
    c.ReadDVDROM = info.read_dvdrom;
    c.ReadCDR = info.read_cdr;
    c.ReadCDRW = info.read_cdrw;
    c.WriteDVDRAM = info.write_dvdram;
    c.WriteDVDR = info.write_dvdr;
    c.WriteCDR = info.write_cdr;
    c.WriteCDRW = info.write_cdrw;
    c.WriteSimulate = info.write_simulate;
    c.BufferSize = info.buffer_size;

    int profile = 0;
    char profileName[80] = {0};
    burn::burn_disc_get_profile(d, &profile, profileName);
    const burn::burn_disc_status status = burn::burn_disc_get_status(d);
    device.Profile = profile;
    device.DiscPresent = status == burn::BURN_DISC_BLANK || status == burn::BURN_DISC_APPENDABLE ||
                         status == burn::BURN_DISC_FULL || status == burn::BURN_DISC_UNSUITABLE;
    // Code 14 stands for "No media" in DiscTypeText. Code 15 covers profiles without a code of
    // their own, and for those the library's profile name is shown when it gives one.
    device.DiscType = device.DiscPresent ? TZEVCDRW::DiscTypeFromProfile(profile) : 14;
    device.DiscTypeName = TZEVCDRW::DiscTypeText(device.DiscType);
    if (device.DiscType == 15 && profileName[0])
        device.DiscTypeName = QString::fromLatin1(profileName);
    device.Erasable = device.DiscPresent && burn::burn_disc_erasable(d);
    device.Overwriteable = device.DiscPresent && IsOverwriteableProfile(profile);
    // All disc values are reset before the early return, so a record used again does not keep the
    // data of the disc that was in the drive before.
    device.Tracks.clear();
    device.Capacity = device.UsedBytes = device.FreeBytes = 0;
    device.NextWritableBlock = 0;
    device.LastSessionBlock = -1;
    device.DiscState = 0;
    if (!device.DiscPresent) {
        DrainMessages();
        return;
    }

    // These options write nothing; libburn wants them for its answers about the next writable
    // address and the free space.
    burn::burn_write_opts* options = burn::burn_write_opts_new(d);
    int64_t usedBlocks = 0;
    if (device.Overwriteable) {
        // ReadLayout has to come first, because the start byte set below depends on the next
        // writable block it finds. Used space counts from block 0 up to that block, so a next
        // block of 1024 means 2097152 bytes.
        ReadLayout(device);
        if (device.DiscState == 1)
            usedBlocks = device.NextWritableBlock;
        burn::burn_write_opts_set_start_byte(options, off_t(device.NextWritableBlock) * kBlock);
    } else {
        if (burn::burn_disc* disc = burn::burn_drive_get_disc(d)) {
            int sessionCount = 0;
            burn::burn_session** sessions = burn::burn_disc_get_sessions(disc, &sessionCount);
            for (int s = 0; s < sessionCount; ++s) {
                int trackCount = 0;
                burn::burn_track** tracks = burn::burn_session_get_tracks(sessions[s], &trackCount);
                for (int t = 0; t < trackCount; ++t) {
                    burn::burn_toc_entry entry;
                    burn::burn_track_get_entry(tracks[t], &entry);
                    // The first number is the session; the second counts tracks on across all
                    // sessions. The list size is read before the append, so the first track gets
                    // 1.
                    device.Tracks.append({s + 1, int(device.Tracks.size()) + 1, entry.start_lba, entry.track_blocks});
                    // Keeps the highest end block seen, so the used space does not depend on the
                    // order of the tracks.
                    usedBlocks = std::max<int64_t>(usedBlocks, int64_t(entry.start_lba) + entry.track_blocks);
                }
            }
            // Sessions and tracks were obtained from this disc object, so it is freed only after
            // the last of them has been read.
            burn::burn_disc_free(disc);
        }
        if (IsReadOnlyProfile(profile) || status == burn::BURN_DISC_FULL || status == burn::BURN_DISC_UNSUITABLE) {
            device.DiscState = 2;
        } else {
            // The states are 0 for blank, 1 for a disc that can take another session and 2 for
            // complete; BurnFiles depends on these values.
            device.DiscState = status == burn::BURN_DISC_APPENDABLE ? 1 : 0;
            int lba = 0;
            int nwa = 0;
            // Track number 0 asks for the next track still to be written. Its address can lie
            // beyond the end of the last track, and the blocks in between cannot be used either,
            // so the used size is raised to it.
            if (burn::burn_disc_track_lba_nwa(d, options, 0, &lba, &nwa) > 0) {
                device.NextWritableBlock = nwa;
                usedBlocks = std::max<int64_t>(usedBlocks, nwa);
            }
            int msc1 = 0;
            // Start of the last session, where Import looks for the newest tree. Without an answer
            // the value stays -1 and BurnFiles imports nothing.
            if (device.DiscState == 1 && burn::burn_disc_get_msc1(d, &msc1) > 0)
                device.LastSessionBlock = msc1;
        }
    }
    device.UsedBytes = usedBlocks * kBlock;
    // For overwriteable discs libburn counts from the start byte set above. A complete disc
    // reports 0 without being asked.
    device.FreeBytes = device.DiscState == 2 ? 0 : int64_t(burn::burn_disc_available_space(d, options));
    device.Capacity = device.UsedBytes + device.FreeBytes;
    burn::burn_write_opts_free(options);
    Log(QStringLiteral("Disc: %1 (profile 0x%2), state %3, erasable %4, next block %5, capacity %6, used %7, free %8, tracks %9")
            .arg(device.DiscTypeName).arg(profile, 0, 16).arg(device.DiscState).arg(int(device.Erasable))
            .arg(device.NextWritableBlock).arg(device.Capacity).arg(device.UsedBytes).arg(device.FreeBytes)
            .arg(device.Tracks.size()));
    DrainMessages();
}

QList<TZEVCDRWSpeed> TZEVCDRW::Kit::Speeds(bool dvd)
{
    QList<TZEVCDRWSpeed> speeds;
    burn::burn_speed_descriptor* list = nullptr;
    if (burn::burn_drive_get_speedlist(FDrive, &list) > 0) {
        QList<int> seen;
        // A drive can list one speed several times, for instance for different media, so repeated
        // values and those not above zero are left out.
        for (burn::burn_speed_descriptor* s = list; s; s = s->next)
            if (s->write_speed > 0 && !seen.contains(s->write_speed))
                seen.append(s->write_speed);
        // Callers rely on the ascending order: GetFastestSpeedFlags takes the last entry.
        std::sort(seen.begin(), seen.end());
        const double base = dvd ? kDVDBase : kCDBase;
        // The factor is rounded to the nearest whole number but is at least 1: 11080 kB/s on DVD
        // gives 8, and a speed below half of 1x still shows as 1.
        for (int kb : std::as_const(seen))
            speeds.append({kb, std::max(1, int(std::lround(kb / base)))});
        burn::burn_drive_free_speedlist(&list);
    }
    return speeds;
}

IsoImage* TZEVCDRW::Kit::NewImage()
{
    // ISO 9660 gives the volume name 32 bytes, so the application name is cut to that length after
    // conversion to UTF-8.
    QByteArray label = QCoreApplication::applicationName().toUpper().toUtf8().left(32);
    if (label.isEmpty())
        label = "BACKUP";
    IsoImage* image = nullptr;
    const int r = iso_image_new(label.constData(), &image);
    if (r < 0)
        Fail(QStringLiteral("iso_image_new"), r);
    const QByteArray program = QCoreApplication::applicationName().toUtf8();
    iso_image_set_application_id(image, program.constData());
    iso_image_set_publisher_id(image, program.constData());
    // Links go in as links, not as what they point to; this matches AddNode, which examines the
    // link itself.
    iso_tree_set_follow_symlinks(image, 0);
    iso_tree_set_ignore_special(image, 1);
    // Both belong to one image. Nodes left from an earlier image could share an address with new
    // ones and make a name look as if it had been given twice.
    FClash = false;
    FOwnFiles.clear();
    return image;
}

namespace {

// Serves as both open and close of the data source: the Kit has already grabbed the drive and
// keeps it, so nothing is left to do.
int SourceOpen(IsoDataSource*)
{
    return ISO_SUCCESS;
}

int SourceRead(IsoDataSource* source, uint32_t lba, uint8_t* buffer)
{
    // libisofs asks for exactly one block at a time, so a short read is reported as a failure too.
    // The drive comes from the data pointer that Import set.
    off_t count = 0;
    const int r = burn::burn_read_data(static_cast<burn::burn_drive*>(source->data), off_t(lba) * kBlock,
                                       reinterpret_cast<char*>(buffer), kBlock, &count, 2);
    return r > 0 && count == kBlock ? ISO_SUCCESS : ISO_DATA_SOURCE_MISHAP;
}

// The drive belongs to the Kit, so the data source must not free it.
void SourceFree(IsoDataSource*) {}

} // namespace

bool TZEVCDRW::Kit::Import(IsoImage* image, int startBlock)
{
    // libisofs releases this structure with free() when its last reference goes, so it has to come
    // from the C allocator and not from new.
    auto* source = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));
    if (!source)
        return false;
    source->refcount = 1;
    source->open = SourceOpen;
    source->close = SourceOpen;
    source->read_block = SourceRead;
    source->free_data = SourceFree;
    source->data = FDrive;
    IsoReadOpts* options = nullptr;
    int r = iso_read_opts_new(&options, 0);
    if (r >= 0) {
        // libisofs looks for the volume descriptors 16 blocks after this one. For overwriteable
        // discs the block is 0, where the descriptors describe the newest session.
        iso_read_opts_set_start_block(options, uint32_t(startBlock));
        iso_read_opts_set_input_charset(options, "UTF-8");
        r = iso_image_import(image, source, options, nullptr);
        iso_read_opts_free(options);
    }
    // Drops the one reference counted above, after success and failure alike.
    iso_data_source_unref(source);
    // A failed import is logged and returned, not thrown; BurnFiles then goes on with an image
    // that holds only the new files.
    if (r < 0) {
        Log(QStringLiteral("iso_image_import() failed, result %1, session at block %2").arg(r).arg(startBlock));
        DrainMessages();
        return false;
    }
    Log(QStringLiteral("Session at block %1 imported").arg(startBlock));
    return true;
}

void TZEVCDRW::Kit::AddNode(IsoImage* image, IsoDir* parent, const QByteArray& nativePath, const QByteArray& name)
{
    // lstat looks at a link itself, so a link to a folder is stored as a link and not walked into;
    // otherwise a link to a parent folder would make the recursion endless.
    struct stat st;
    if (::lstat(nativePath.constData(), &st) != 0)
        Fail(QStringLiteral("lstat"), errno, QString::fromUtf8(nativePath) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    IsoNode* existing = nullptr;
    // A result of 1 means that the name was found under this parent; only then is the node pointer
    // set.
    const bool exists = iso_dir_get_node(parent, name.constData(), &existing) == 1;
    if (S_ISDIR(st.st_mode)) {
        IsoDir* dir = nullptr;
        if (exists) {
            // A folder may merge with a folder of the same name: if the disc has docs/a.txt, a new
            // docs/b.txt joins it there. A folder that meets something else is a clash. The run
            // goes on after a clash, so the log names all of them.
            if (iso_node_get_type(existing) != LIBISO_DIR) {
                Log(QStringLiteral("Name exists: ") + QString::fromUtf8(nativePath));
                FClash = true;
                return;
            }
            dir = reinterpret_cast<IsoDir*>(existing);
        } else {
            // This call adds the folder without its contents; the loop below adds those one by
            // one, so that each child passes the same name checks.
            IsoNode* node = nullptr;
            const int r = iso_tree_add_new_node(image, parent, name.constData(), nativePath.constData(), &node);
            if (r < 0)
                Fail(QStringLiteral("iso_tree_add_new_node"), r, QString::fromUtf8(nativePath));
            dir = reinterpret_cast<IsoDir*>(node);
        }
        DIR* handle = ::opendir(nativePath.constData());
        if (!handle)
            Fail(QStringLiteral("opendir"), errno, QString::fromUtf8(nativePath));
        // The names are collected and the handle is closed before going deeper, so open
        // directories do not pile up with the depth of the tree.
        QList<QByteArray> names;
        while (dirent* entry = ::readdir(handle)) {
            const QByteArray child(entry->d_name);
            if (child != "." && child != "..")
                names.append(child);
        }
        ::closedir(handle);
        // readdir gives no fixed order; sorting by bytes makes the order of adding and logging the
        // same on each run.
        std::sort(names.begin(), names.end());
        for (const QByteArray& child : std::as_const(names))
            AddNode(image, dir, nativePath + '/' + child, child);
        return;
    }
    // Devices, pipes and sockets are left out with a log line, and the rest of the list still goes
    // in.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        Log(QStringLiteral("Skipped (not a file, folder or link): ") + QString::fromUtf8(nativePath));
        return;
    }
    if (exists) {
        // Twice in the list itself is a failure; a name of the imported session asks for another disc.
        if (FOwnFiles.contains(existing))
            Fail(QStringLiteral("iso_tree_add_new_node"), ISO_NODE_NAME_NOT_UNIQUE,
                 QStringLiteral("name given twice: ") + QString::fromUtf8(nativePath));
        Log(QStringLiteral("Name exists on the disc: ") + QString::fromUtf8(nativePath));
        FClash = true;
        return;
    }
    IsoNode* node = nullptr;
    const int r = iso_tree_add_new_node(image, parent, name.constData(), nativePath.constData(), &node);
    if (r < 0)
        Fail(QStringLiteral("iso_tree_add_new_node"), r, QString::fromUtf8(nativePath));
    // Folders are not recorded, since meeting one again is a merge and not a duplicate.
    FOwnFiles.insert(node);
}

bool TZEVCDRW::Kit::AddPaths(IsoImage* image, const QStringList& paths)
{
    for (const QString& path : paths) {
        QByteArray native = zevb::platform::NativePathBytes(path);
        // Without this "/data/docs/" would end in an empty name; it becomes "/data/docs", with the
        // name "docs". A lone "/" is kept, gets an empty name and fails below.
        while (native.size() > 1 && native.endsWith('/'))
            native.chop(1);
        if (native.isEmpty())
            Fail(QStringLiteral("NativePath"), 0, path);
        const qsizetype cut = native.lastIndexOf('/');
        const QByteArray name = cut >= 0 ? native.mid(cut + 1) : native;
        if (name.isEmpty() || name == "." || name == "..")
            Fail(QStringLiteral("iso_tree_add_new_node"), 0, QStringLiteral("no file name: ") + path);
        // Each path lands directly in the root of the image under its last part, so "/a/x.txt" and
        // "/b/x.txt" in one list collide.
        AddNode(image, iso_image_get_root(image), native, name);
    }
    return !FClash;
}

IsoWriteOpts* TZEVCDRW::Kit::NewWriteOptions()
{
    IsoWriteOpts* options = nullptr;
    const int r = iso_write_opts_new(&options, 1); // ISO level 3 and Rock Ridge
    if (r < 0)
        Fail(QStringLiteral("iso_write_opts_new"), r);
    // Joliet adds a second directory tree with Unicode names, which Windows reads.
    iso_write_opts_set_joliet(options, 1);
    return options;
}

burn::burn_source* TZEVCDRW::Kit::CreateSource(IsoImage* image, IsoWriteOpts* options)
{
    ::burn_source* source = nullptr;
    // The options have to be complete before this call, because libisofs takes them over to
    // generate the image. Its header uses the global burn_source type, whereas the libburn calls
    // here use the one in namespace burn; the cast below joins the two.
    const int r = iso_image_create_burn_source(image, options, &source);
    if (r < 0 || !source)
        Fail(QStringLiteral("iso_image_create_burn_source"), r);
    return reinterpret_cast<burn::burn_source*>(source);
}

// ---- the writer ---------------------------------------------------------------------------------

namespace {

// Frees what an operation took from the libraries, on every path.
struct TImageParts {
    // libisofs keeps a plain pointer into this array. As a member it is destroyed only after the
    // destructor body has freed the source, and it must not be resized once the pointer has been
    // handed over.
    QByteArray Descriptors; // the first 64 KiB of an overwriteable disc; the image writes into it
    IsoImage* Image = nullptr;
    IsoWriteOpts* Options = nullptr;
    burn::burn_source* Source = nullptr;
    // Set once the source is no longer being read. Until then the destructor cancels it first, so
    // that the generation of the image is stopped before the source is freed.
    bool SourceDone = false;
    ~TImageParts()
    {
        // The source goes first, because it draws on the options and the image. Members that are
        // still null are skipped, so an operation may fail at any step in between.
        if (Source) {
            if (!SourceDone && Source->version > 0 && Source->cancel)
                Source->cancel(Source);
            burn::burn_source_free(Source);
        }
        if (Options)
            iso_write_opts_free(Options);
        if (Image)
            iso_image_unref(Image);
    }
};

struct TBurnParts {
    // The libburn objects of one write. BurnFiles declares this after its TImageParts, so it is
    // destroyed first and the track gives up the source before the image side frees it.
    burn::burn_write_opts* Options = nullptr;
    burn::burn_disc* Disc = nullptr;
    burn::burn_session* Session = nullptr;
    burn::burn_track* Track = nullptr;
    ~TBurnParts()
    {
        if (Track)
            burn::burn_track_free(Track);
        if (Session)
            burn::burn_session_free(Session);
        if (Disc)
            burn::burn_disc_free(Disc);
        if (Options)
            burn::burn_write_opts_free(Options);
    }
};

int64_t FileSystemFreeSpace(const QString& posixFolder)
{
    // Counts the blocks open to ordinary users, without those reserved for the superuser. A
    // failure gives -1, which CreateISOImage tells apart from a full file system.
    struct statvfs st;
    if (::statvfs(QFile::encodeName(posixFolder).constData(), &st) != 0)
        return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

} // namespace

// Neither library is touched here; the first operation that calls Setup initialises them.
TZEVCDRW::TZEVCDRW() : FKit(std::make_unique<Kit>(this))
{
    FKit->LogFileName = DefaultKitLogFileName();
}

// Defined here, where Kit is a complete type, as the unique_ptr needs that to destroy it.
TZEVCDRW::~TZEVCDRW() = default;

QString TZEVCDRW::KitLogFileName() const
{
    return FKit->LogFileName;
}

bool TZEVCDRWDeviceInfo::IsDVDMedia() const
{
    return TZEVCDRW::IsDVDType(DiscType);
}

// Reduces the drive's profile number to the type codes that DiscTypeText names. An image file is
// treated as DVD-RAM, and profiles not listed, such as BD-RE, become 15.
int TZEVCDRW::DiscTypeFromProfile(int profile)
{
    switch (profile) {
    case 0x00: return 14;
    case 0x08: return 1;
    case 0x09: return 2;
    case 0x0a: return 3;
    case 0x10: return 4;
    case 0x11:
    case 0x15:
    case 0x16: return 5;
    case 0x12:
    case 0xffff: return 6;
    case 0x13: return 7;
    case 0x14: return 8;
    case 0x1a:
    case 0x2a: return 9;
    case 0x1b:
    case 0x2b: return 13;
    default: return 15;
    }
}

QString TZEVCDRW::DiscTypeText(int discType)
{
    // Codes 10 to 12 have a text although DiscTypeFromProfile does not produce them; 0 and 14 read
    // the same.
    switch (discType) {
    case 1: return QStringLiteral("CD-ROM");
    case 2: return QStringLiteral("CD-R");
    case 3: return QStringLiteral("CD-RW");
    case 4: return QStringLiteral("DVD-ROM");
    case 5: return QStringLiteral("DVD-R");
    case 6: return QStringLiteral("DVD-RAM");
    case 7: return QStringLiteral("DVD-RW RO (Restricted Overwrite)");
    case 8: return QStringLiteral("DVD-RW SR (Sequential Recording)");
    case 9: return QStringLiteral("DVD+RW");
    case 10: return QStringLiteral("DD (Double Density) CD-ROM");
    case 11: return QStringLiteral("DD (Double Density) CD-R");
    case 12: return QStringLiteral("DD (Double Density) CD-RW");
    case 13: return QStringLiteral("DVD+R");
    case 0:
    case 14: return QStringLiteral("No media");
    default: return QStringLiteral("Unknown media");
    }
}

bool TZEVCDRW::IsDVDType(int discType)
{
    // Type 15 counts as DVD, so an unknown medium is calculated with the DVD base speed.
    return (discType >= 4 && discType <= 9) || discType == 13 || discType == 15;
}

int TZEVCDRW::SpeedToKBytes(int factor, bool dvd)
{
    // Factor 8 gives 11080 for DVD and 1408 for CD. A factor of 0 gives 0, which libburn takes as
    // the highest speed.
    return factor * (dvd ? kDVDBase : kCDBase);
}

int TZEVCDRW::EraseIntervalMs(bool full, bool dvd, int64_t capacity, int speedKBytes)
{
    // Returns the estimated milliseconds for one percent. A full erase covers the whole capacity,
    // a fast one a fixed 450 MiB on DVD or 45 MiB on CD. Fast on CD at 704 kB/s: 46080 kB take
    // about 65.45 s, so one percent takes 654 ms.
    const int64_t bytes = full ? capacity : (dvd ? 471859200 : 47185920);
    // A speed that is not known counts as 1x, which also keeps the division below from dividing by
    // zero.
    const int64_t speed = speedKBytes > 0 ? speedKBytes : (dvd ? kDVDBase : kCDBase);
    const double ms = double(bytes) / 1024.0 / double(speed) / 100.0 * 1000.0;
    // An unknown capacity gives 0, which EraseDisc takes as "no estimate"; the upper limit keeps
    // the value within an int.
    return ms <= 0 ? 0 : int(std::min<double>(ms, 1e9));
}

bool TZEVCDRW::IsMediaPresent(const TZEVCDRWDeviceInfo* device)
{
    // A null device is allowed and counts as having no disc; IsDiscErasable relies on this check
    // before it reads the record.
    return device && device->DiscPresent;
}

bool TZEVCDRW::IsDiscErasable(const TZEVCDRWDeviceInfo* device)
{
    return IsMediaPresent(device) && device->Erasable;
}

int TZEVCDRW::GetDevices(TZEVCDRWDeviceList* list)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // With a list the caller gets a fresh scan and the cache stays as it is; with null the cache
    // is filled, but only if it has not been built yet. The result is 0 on success and 1 on
    // failure.
    if (!list && FDevicesBuilt)
        return 0;
    TZEVCDRWDeviceList found;
    try {
        FKit->Setup();
        // A drive that this Kit still holds is given back first, so the scan does not run while it
        // is in use.
        FKit->Release(false);
        // The table of the work settings.
        QList<QPair<QChar, QString>> table;
        // Settings given to this writer take precedence over the global ones.
        const TZEVBWorkSettings* settings = WorkSettings ? WorkSettings : GlobalWorkSettings();
        if (settings) {
            for (const QString& entry : settings->CDRWDrives) {
                const QChar letter = entry.isEmpty() ? QChar() : entry.at(0).toUpper();
                // An entry has the form of a letter, "=" and an address, so three characters are
                // the least: "e=/dev/sr0" gives letter E. Bad entries are logged and skipped, and
                // of two with the same letter the first stays.
                if (entry.size() < 3 || letter < QLatin1Char('A') || letter > QLatin1Char('Z') || entry.at(1) != QLatin1Char('=')) {
                    FKit->Log(QStringLiteral("Drive table entry ignored: ") + entry);
                    continue;
                }
                if (std::any_of(table.cbegin(), table.cend(), [&](const auto& e) { return e.first == letter; })) {
                    FKit->Log(QStringLiteral("Drive letter given twice, entry ignored: ") + entry);
                    continue;
                }
                // A device file named by a link ("/dev/cdrom") becomes the address the scan reports.
                QString address = entry.mid(2).trimmed();
                // An address with this prefix names a file or device that libburn treats as a
                // drive; it is no device path to convert. When a conversion fails, the address
                // stays as it was entered.
                if (!address.startsWith(QLatin1String("stdio:"))) {
                    QByteArray path = address.toUtf8();
                    char converted[BURN_DRIVE_ADR_LEN] = {0};
                    if (path.size() < BURN_DRIVE_ADR_LEN && burn::burn_drive_convert_fs_adr(path.data(), converted) > 0)
                        address = QString::fromUtf8(converted);
                }
                table.append({letter, address});
            }
        }
        // The burners the library finds.
        QStringList scanned;
        burn::burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        int scan = 0;
        const QSet<QByteArray> threads = ThreadIds();
        TPollPace pace(std::chrono::milliseconds(10));
        // The scan runs in the background and returns 0 until it is done, so it is called again
        // until it gives another result.
        while ((scan = burn::burn_drive_scan(&infos, &count)) == 0)
            pace.Wait();
        WaitForWorkers(threads);
        if (scan > 0 && infos) {
            for (unsigned int i = 0; i < count; ++i) {
                char address[BURN_DRIVE_ADR_LEN] = {0};
                // The address is copied before the drive is forgotten. Forgetting it lets Select
                // grab the drive later by that address.
                if (burn::burn_drive_d_get_adr(infos[i].drive, address) > 0)
                    scanned.append(QString::fromUtf8(address));
                burn::burn_drive_info_forget(&infos[i], 0);
            }
            burn::burn_drive_info_free(infos);
        }
        FKit->DrainMessages();
        QList<QPair<QChar, QString>> devices;
        QSet<QChar> used;
        // The letters of the table are reserved before any are handed out, so a scanned drive
        // cannot take one. With D and F in the table, two further drives get E and G.
        for (const auto& e : std::as_const(table))
            used.insert(e.first);
        QChar next = QLatin1Char('D');
        for (const QString& address : std::as_const(scanned)) {
            // A scanned drive that the table already names is listed once, under the letter given
            // there.
            auto named = std::find_if(table.cbegin(), table.cend(), [&](const auto& e) { return e.second == address; });
            if (named != table.cend())
                continue;
            while (next <= QLatin1Char('Z') && used.contains(next))
                next = QChar(next.unicode() + 1);
            if (next > QLatin1Char('Z')) {
                FKit->Log(QStringLiteral("No free drive letter for ") + address);
                continue;
            }
            used.insert(next);
            devices.append({next, address});
        }
        // Table entries are listed even when the scan did not find them, which is how an image
        // file becomes a drive.
        devices += table;
        std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [letter, address] : std::as_const(devices)) {
            auto device = std::make_unique<TZEVCDRWDeviceInfo>();
            device->Address = QString(letter) + QLatin1Char(':');
            device->BurnAddress = address;
            device->DiscTypeName = DiscTypeText(14);
            try {
                // Each drive is probed in its own try block, so one that cannot be grabbed does
                // not end the listing of the others.
                FKit->Select(address);
                FKit->Probe(*device);
            } catch (const ECDRWFailure&) {
                // Listed without a disc; the failure is in the kit log.
            }
            // Only one drive can be held, so each is given back before the next one.
            FKit->Release(false);
            found.push_back(std::move(device));
        }
    } catch (...) {
        FKit->Release(false);
        return 1;
    }
    // The cache is marked as built only here, after everything went well, so a failed scan is
    // tried again at the next request.
    if (list) {
        *list = std::move(found);
    } else {
        FDevices = std::move(found);
        FDevicesBuilt = true;
    }
    return 0;
}

TZEVCDRWDeviceInfo* TZEVCDRW::FindDevice(const QString& drive)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Only the first character counts, so "e", "E:" and a longer path on that drive find the same
    // device. The pointer belongs to the cache and is valid until FreeCachedDevices.
    if (drive.isEmpty())
        return nullptr;
    // GetDevices takes the lock again on the same thread, which the recursive mutex allows.
    if (!FDevicesBuilt)
        GetDevices(nullptr);
    const QChar letter = drive.at(0).toUpper();
    for (const auto& device : FDevices)
        if (device->DriveLetter().toUpper() == letter)
            return device.get();
    return nullptr;
}

void TZEVCDRW::FreeCachedDevices()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Pointers handed out by FindDevice end here; the next lookup scans again.
    FreeDeviceList(FDevices);
    FDevicesBuilt = false;
}

const TZEVCDRWDeviceList& TZEVCDRW::CachedDevices()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Scans at the first use, like FindDevice. The result refers to the cache itself, not to a
    // copy.
    if (!FDevicesBuilt)
        GetDevices(nullptr);
    return FDevices;
}

int TZEVCDRW::GetWriteSpeeds(TZEVCDRWDeviceInfo* device, QList<TZEVCDRWSpeed>& speeds)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    speeds.clear();
    if (!device)
        return 1;
    try {
        // Open also refreshes the disc type, which the next line needs to choose the CD or DVD
        // base speed.
        FKit->Open(*device);
        speeds = FKit->Speeds(device->IsDVDMedia());
        QStringList texts;
        for (const TZEVCDRWSpeed& s : std::as_const(speeds))
            texts << QStringLiteral("%1 kB/s (%2x)").arg(s.KBytesPerSecond).arg(s.Factor);
        FKit->Log(QStringLiteral("Write speeds: ") + (texts.isEmpty() ? QStringLiteral("none listed") : texts.join(QStringLiteral(", "))));
        FKit->Release(false);
        return 0;
    } catch (...) {
        FKit->Release(false);
        return 1;
    }
}

int TZEVCDRW::GetFastestSpeedFlags(TZEVCDRWDeviceInfo* device)
{
    QList<TZEVCDRWSpeed> speeds;
    // A failure and a drive without listed speeds both give 0, which the speed settings take as
    // the highest speed.
    if (GetWriteSpeeds(device, speeds) != 0 || speeds.isEmpty())
        return 0;
    return speeds.last().Factor;
}

int TZEVCDRW::ReadTrackList(TZEVCDRWDeviceInfo* device)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!device)
        return 1;
    try {
        // Opening the drive does the whole work: Probe fills the track list and the other disc
        // values in the record.
        FKit->Open(*device);
        FKit->Release(false);
        return 0;
    } catch (...) {
        FKit->Release(false);
        return 1;
    }
}

int TZEVCDRW::BurnFiles(TZEVCDRWDeviceInfo* device, const QStringList& paths, const TZEVCDRWBurnOptions& options)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!device)
        return 1;
    // The result is 0 when written, 1 on failure and 4 when names already exist on the disc. It
    // starts as failure and changes only where an outcome is certain.
    int result = 1;
    try {
        Kit& kit = *FKit;
        burn::burn_drive* d = kit.Open(*device);
        if (!device->DiscPresent)
            kit.Fail(QStringLiteral("burn_disc_get_status"), 0, QStringLiteral("no disc"));
        if (device->DiscState == 2)
            kit.Fail(QStringLiteral("burn_disc_get_status"), 0, QStringLiteral("the disc is complete"));
        // Overwriteable media keep no sessions of their own. They are imitated here by writing
        // each new image behind the last one and then replacing the descriptors at block 0.
        const bool emulated = device->Overwriteable;
        const bool dvd = device->IsDVDMedia();

        TImageParts image;
        image.Image = kit.NewImage();
        bool imported = false;
        // The import has to come before AddPaths, or names that are already on the disc would not
        // be noticed.
        if (options.ImportSessions && device->DiscState == 1 && device->LastSessionBlock >= 0)
            imported = kit.Import(image.Image, device->LastSessionBlock);
        if (!kit.AddPaths(image.Image, paths)) {
            kit.Log(QStringLiteral("Names exist in the imported session, nothing written"));
            ShowMessageBox(Tr("Some files already exists on this disc. Please insert another disc."), mtWarning, mbOK);
            // Nothing has been written at this point. A code of its own lets the caller ask for
            // another disc instead of reporting a failed burn.
            result = 4;
        } else {
            kit.Message(Tr("Burning started"));
            if (burn::burn_drive_get_status(d, nullptr) != burn::BURN_DRIVE_IDLE)
                kit.Fail(QStringLiteral("burn_drive_get_status"), 0, QStringLiteral("the drive is busy"));
            TBurnParts burn;
            burn.Options = burn::burn_write_opts_new(d);
            if (!burn.Options)
                kit.Fail(QStringLiteral("burn_write_opts_new"), 0);
            // These abilities are only logged; the write type is settled by the precheck further
            // down.
            burn::burn_multi_caps* caps = nullptr;
            if (burn::burn_disc_get_multi_caps(d, burn::BURN_WRITE_NONE, &caps, 0) >= 0 && caps) {
                kit.Log(QStringLiteral("Abilities: multi-session %1, overwriteable %2, TAO %3, SAO %4, start alignment %5")
                            .arg(caps->multi_session).arg(caps->start_adr).arg(caps->might_do_tao)
                            .arg(caps->might_do_sao).arg(qlonglong(caps->start_alignment)));
                burn::burn_disc_free_multi_caps(&caps);
            }
            const int underrun = burn::burn_write_opts_set_underrun_proof(burn.Options, 1);
            kit.Log(QStringLiteral("Buffer underrun protection: %1").arg(underrun > 0 ? QStringLiteral("on") : QStringLiteral("not supported")));
            kit.Message(TrNumber("Write speed: %d.0x", options.WriteSpeed));
            const int writeKB = SpeedToKBytes(options.WriteSpeed, dvd);
            // The 0 asks for the highest read speed.
            burn::burn_drive_set_speed(d, 0, writeKB);
            kit.Log(QStringLiteral("Speeds set: read maximum, write %1 kB/s; drive reports %2 kB/s write")
                        .arg(writeKB).arg(burn::burn_drive_get_write_speed(d)));
            burn::burn_write_opts_set_perform_opc(burn.Options, 0);
            // A 1 leaves the disc open for another session and a 0 closes it. Overwriteable media
            // are not closed, so the choice to finalize has no effect on them.
            burn::burn_write_opts_set_multi(burn.Options, emulated ? 0 : (options.FinalizeDisc ? 0 : 1));
            int startBlock = device->NextWritableBlock;
            if (emulated) {
                burn::burn_write_opts_set_start_byte(burn.Options, off_t(startBlock) * kBlock);
            } else {
                int lba = 0;
                int nwa = 0;
                // On a disc that already has a session the address is essential, since the image
                // is built for it. On a blank disc a failed query is accepted.
                if (burn::burn_disc_track_lba_nwa(d, burn.Options, 0, &lba, &nwa) <= 0 && device->DiscState == 1)
                    kit.Fail(QStringLiteral("burn_disc_track_lba_nwa"), 0, QStringLiteral("no writable address"));
                startBlock = nwa;
            }
            kit.Log(QStringLiteral("Invisible track at block %1, disc state %2, %3 session(s) before")
                        .arg(startBlock).arg(device->DiscState).arg(device->Tracks.size()));

            image.Options = kit.NewWriteOptions();
            QByteArray& descriptors = image.Descriptors;
            // Block addresses inside the image count from the start of the disc, not of the
            // session, so libisofs has to know where the image will lie.
            if (startBlock > 0)
                iso_write_opts_set_ms_block(image.Options, uint32_t(startBlock));
            // With an imported session only new data is written, and the new tree also points to
            // the old blocks. Without one the image has to stand alone.
            iso_write_opts_set_appendable(image.Options, imported ? 1 : 0);
            if (emulated) {
                // The first 64 KiB as they are, so that only the descriptors change.
                descriptors = QByteArray(kDescriptorBytes, '\0');
                off_t count = 0;
                // A blank disc has nothing worth keeping, so the read is skipped and the count
                // stays 0.
                if (device->DiscState == 1)
                    burn::burn_read_data(d, 0, descriptors.data(), descriptors.size(), &count, 2);
                // After a short or failed read the buffer is cleared completely, so that no
                // half-read mixture is written back later.
                if (count != off_t(descriptors.size()))
                    descriptors.fill('\0');
                iso_write_opts_set_overwrite_buf(image.Options, reinterpret_cast<uint8_t*>(descriptors.data()));
            }
            image.Source = kit.CreateSource(image.Image, image.Options);
            const int64_t size = int64_t(image.Source->get_size(image.Source));
            kit.Log(QStringLiteral("Image of %1 bytes at block %2%3").arg(size).arg(startBlock)
                        .arg(imported ? QStringLiteral(", on top of the imported session") : QString()));
            // Checked before the write starts, so an image that is too large leaves the disc as it
            // was.
            if (size > device->FreeBytes)
                kit.Fail(QStringLiteral("burn_disc_available_space"), device->FreeBytes,
                         QStringLiteral("%1 bytes of image will not fit into %2 bytes of free space").arg(size).arg(device->FreeBytes));

            burn.Disc = burn::burn_disc_create();
            burn.Session = burn::burn_session_create();
            burn.Track = burn::burn_track_create();
            burn::burn_disc_add_session(burn.Disc, burn.Session, BURN_POS_END);
            burn::burn_track_define_data(burn.Track, 0, 0, 0, BURN_MODE1);
            // The write pulls its data from this source, so the image is generated while it is
            // being burned and is not stored first.
            if (burn::burn_track_set_source(burn.Track, image.Source) != burn::BURN_SOURCE_OK)
                kit.Fail(QStringLiteral("burn_track_set_source"), 0);
            burn::burn_session_add_track(burn.Session, burn.Track, BURN_POS_END);
            char reasons[BURN_REASONS_LEN] = {0};
            // Track-at-once is tried first. If the precheck refuses it for this medium, libburn
            // picks a suitable type itself, and only when it finds none does the operation fail.
            burn::burn_write_opts_set_write_type(burn.Options, burn::BURN_WRITE_TAO, burn::BURN_BLOCK_MODE1);
            if (burn::burn_precheck_write(burn.Options, burn.Disc, reasons, 1) <= 0) {
                kit.Log(QStringLiteral("Track-at-once refused: ") + QString::fromUtf8(reasons));
                reasons[0] = 0;
                if (burn::burn_write_opts_auto_write_type(burn.Options, burn.Disc, reasons, 0) == burn::BURN_WRITE_NONE)
                    kit.Fail(QStringLiteral("burn_write_opts_auto_write_type"), 0, QString::fromUtf8(reasons));
            }

            kit.Message(Tr("Writing..."));
            // Taken directly before the write, so that the worker started by the next line counts
            // as new.
            const QSet<QByteArray> threads = ThreadIds();
            // Returns at once and goes on in the background, so its outcome has to be found by
            // polling and by the checks after the loop.
            burn::burn_disc_write(burn.Options, burn.Disc);
            kit.ResetProgress();
            burn::burn_progress progress;
            // The first poll may come before the library has filled this in; zeros then give 0
            // percent.
            std::memset(&progress, 0, sizeof progress);
            TPollPace pace(kPoll);
            while (burn::burn_drive_get_status(d, &progress) != burn::BURN_DRIVE_IDLE) {
                // The total is 0 while the drive prepares, which must not be divided by. Otherwise
                // 150 of 600 sectors give 25; the 64-bit product keeps large discs from
                // overflowing.
                kit.Progress(progress.sectors > 0 ? int(std::min<int64_t>(100, int64_t(progress.sector) * 100 / progress.sectors)) : 0);
                pace.Wait();
            }
            WaitForWorkers(threads);
            // The worker has ended and no longer reads the source, so the destructor has nothing
            // to cancel.
            image.SourceDone = true;
            // A write the library refused leaves the drive idle and "well": count the bytes.
            off_t readBytes = 0;
            off_t writtenBytes = 0;
            burn::burn_track_get_counters(burn.Track, &readBytes, &writtenBytes);
            // More bytes than the image size are accepted, since a write may be padded; fewer mean
            // that the image is incomplete.
            if (!burn::burn_drive_wrote_well(d) || int64_t(writtenBytes) < size)
                kit.Fail(QStringLiteral("burn_disc_write"), int64_t(writtenBytes),
                         QStringLiteral("%1 of %2 bytes written").arg(qlonglong(writtenBytes)).arg(size));
            kit.Progress(100);

            kit.Message(Tr("Closing session..."));
            // The descriptors go last on purpose: until this write block 0 still describes the old
            // state, so a burn that breaks off before leaves the earlier sessions reachable.
            if (emulated) {
                // Without the new descriptors the session would stay invisible: a failure.
                const int r = burn::burn_random_access_write(d, 0, descriptors.data(), descriptors.size(), 1);
                if (r <= 0)
                    kit.Fail(QStringLiteral("burn_random_access_write"), r);
            }
            kit.DrainMessages();
            kit.Message(Tr("Burning completed"));
            result = 0;
        }
    } catch (...) {
        result = 1;
    }
    // Runs after the try block, when the image and burn objects are already gone, so the drive is
    // not released under a source that still uses it. A failed burn does not read the disc again.
    Finish(device, options.EjectAfter, result != 1);
    return result;
}

int TZEVCDRW::CreateISOImage(const QString& imageFile, const QStringList& paths)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Kit& kit = *FKit;
    try {
        kit.Setup();
        TImageParts image;
        image.Image = kit.NewImage();
        // Even a fresh image can report a clash, when a file and a folder in the list share a
        // name.
        if (!kit.AddPaths(image.Image, paths))
            kit.Fail(QStringLiteral("iso_tree_add_new_node"), ISO_NODE_NAME_NOT_UNIQUE);
        const QString native = zevb::platform::NativePath(imageFile);
        // Unlike Fail this also sends the text to the event handler, so the user sees problems
        // with the target file or its folder.
        auto raise = [&](const QString& text) {
            kit.Message(text);
            throw ECDRWFailure{text};
        };
        TZEVSafeFile file(native);
        // An empty path is caught before Open is tried and is reported as a file that does not
        // exist.
        if (native.isEmpty() || !file.Open())
            raise(QStringLiteral("CreateFile(\"%1\") failed, status %2")
                      .arg(imageFile).arg(zevb::platform::WinErrorFromErrno(native.isEmpty() ? ENOENT : file.ErrorNumber())));
        image.Options = kit.NewWriteOptions();
        image.Source = kit.CreateSource(image.Image, image.Options);
        const int64_t size = int64_t(image.Source->get_size(image.Source));
        const QString folder = QFileInfo(native).absolutePath();
        // A probe function, when set, replaces the query to the file system.
        const int64_t free = FreeSpaceProbe ? FreeSpaceProbe(folder) : FileSystemFreeSpace(folder);
        const QString windowsFolder = zevb::platform::WindowsPath(folder);
        if (free < 0)
            raise(QStringLiteral("GetDiskFreeSpaceEx( \"%1\" ) failed, status %2").arg(windowsFolder).arg(zevb::platform::LastWinError()));
        // The size is known before any data is generated, so a lack of space is noticed before the
        // first write.
        if (size > free)
            raise(QStringLiteral("%1 UCHARs of ISO9660/Joliet image will not fit into %2 UCHARs of free space in \"%3\"")
                      .arg(size).arg(free).arg(windowsFolder));
        kit.Message(Tr("Writing..."));
        QByteArray chunk(kChunk, '\0');
        auto* buffer = reinterpret_cast<unsigned char*>(chunk.data());
        int64_t written = 0;
        kit.ResetProgress();
        while (written < size) {
            // The last read asks only for the rest: an image of 151552 bytes is read as 65536,
            // 65536 and 20480. A read may also deliver less, so the loop counts what arrived.
            const int want = int(std::min<int64_t>(kChunk, size - written));
            // Only sources of version 1 and later have read_xt; the older read is the fallback.
            const int got = image.Source->version > 0 && image.Source->read_xt
                                ? image.Source->read_xt(image.Source, buffer, want)
                                : image.Source->read(image.Source, buffer, want);
            // An end of data before the announced size is a failure too, because the file would be
            // incomplete.
            if (got <= 0)
                kit.Fail(QStringLiteral("burn_source read"), got);
            if (!file.Write(chunk.constData(), got))
                raise(QStringLiteral("WriteFile(\"%1\") failed: %2").arg(imageFile, file.ErrorText()));
            written += got;
            // The last round gives exactly 100. The size cannot be zero here, since the loop would
            // not have been entered.
            kit.Progress(int(written * 100 / size));
        }
        image.SourceDone = true;
        // Committed only after all bytes are written; failures before this point leave by
        // exception and pass it by.
        if (!file.Commit())
            raise(QStringLiteral("WriteFile(\"%1\") failed: %2").arg(imageFile, file.ErrorText()));
        kit.DrainMessages();
        kit.Message(Tr("Image file successfully written"));
        return 0;
    } catch (...) {
        // Empties the queues, so that these messages are not logged under a later operation.
        kit.DrainMessages();
        return 1;
    }
}

int TZEVCDRW::EraseDisc(TZEVCDRWDeviceInfo* device, const TZEVCDRWEraseOptions& options)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!device)
        return 1;
    int result = 1;
    try {
        Kit& kit = *FKit;
        burn::burn_drive* d = kit.Open(*device);
        kit.Message(Tr("Erase started"));
        const bool dvd = device->IsDVDMedia();
        kit.Message(TrNumber("Erase speed: %d.0x", options.EraseSpeed));
        const int writeKB = SpeedToKBytes(options.EraseSpeed, dvd);
        burn::burn_drive_set_speed(d, 0, writeKB);
        // With speed 0 the drive chooses, so its own figure is used for the time estimate.
        const int speed = writeKB > 0 ? writeKB : burn::burn_drive_get_write_speed(d);
        kit.Log(QStringLiteral("Speeds set: read maximum, write %1 kB/s; drive reports %2 kB/s write")
                    .arg(writeKB).arg(burn::burn_drive_get_write_speed(d)));
        // The drive is asked again here, and the check stands before the erase is started.
        if (!device->DiscPresent || !burn::burn_disc_erasable(d))
            kit.Fail(QStringLiteral("burn_disc_erasable"), 0, QStringLiteral("the disc cannot be erased"));
        const int interval = EraseIntervalMs(options.EraseFull, dvd, device->Capacity, speed);
        kit.Log(QStringLiteral("%1 erase, estimate %2 ms per percent").arg(options.EraseFull ? QStringLiteral("Full") : QStringLiteral("Fast")).arg(interval));
        const QSet<QByteArray> threads = ThreadIds();
        // The second argument is 1 for the fast erase. The call returns at once, like the write in
        // BurnFiles.
        burn::burn_disc_erase(d, options.EraseFull ? 0 : 1);
        QElapsedTimer clock;
        clock.start();
        kit.ResetProgress();
        TPollPace pace(kPoll);
        while (burn::burn_drive_get_status(d, nullptr) != burn::BURN_DRIVE_IDLE) {
            // The percentage comes from the clock and not from the drive: at 654 ms per percent,
            // 10 seconds show 15. It stops at 99, because only the idle drive shows the end;
            // without an estimate it shows 99 from the start.
            kit.Progress(interval > 0 ? int(std::min<int64_t>(99, clock.elapsed() / interval)) : 99);
            pace.Wait();
        }
        WaitForWorkers(threads);
        if (!burn::burn_drive_wrote_well(d))
            kit.Fail(QStringLiteral("burn_disc_erase"), 0);
        kit.Progress(100);
        kit.DrainMessages();
        kit.Message(Tr("Erase completed"));
        result = 0;
    } catch (...) {
        result = 1;
    }
    // The disc is read again even after a failure, since an erase that broke off can have changed
    // it.
    Finish(device, options.EjectAfter, true);
    return result;
}

void TZEVCDRW::Finish(TZEVCDRWDeviceInfo* device, bool eject, bool refresh)
{
    // Failures of the eject or release only reach the kit log.
    if (eject) {
        // After an eject there is no disc to read, so the record keeps its last values and the
        // refresh is left out.
        Eject();
    } else {
        // Released first even when a refresh follows; ReadTrackList then grabs the drive anew and
        // gives it back itself.
        ReleaseDevice();
        if (refresh)
            ReadTrackList(device);
    }
}

int TZEVCDRW::Eject()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    try {
        // Ejecting needs a grabbed drive. When none is held the last one used is grabbed again; if
        // there has not been one yet, the result is 1.
        if (!FKit->Drive()) {
            if (FKit->LastAddress().isEmpty())
                return 1;
            FKit->Select(FKit->LastAddress());
        }
        FKit->Release(true);
        FKit->Message(Tr("Eject disc"));
        return 0;
    } catch (...) {
        return 1;
    }
}

int TZEVCDRW::ReleaseDevice()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The result 1 also means that no drive was held, which Finish ignores.
    if (!FKit->Drive())
        return 1;
    try {
        FKit->Release(false);
        return 0;
    } catch (...) {
        return 1;
    }
}

TZEVCDRW& ProgramWriter()
{
    // Created at the first call and shared from then on, so all callers use the same lock, cached
    // device list and grabbed drive.
    static TZEVCDRW writer;
    return writer;
}
