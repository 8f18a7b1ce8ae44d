// The CD/DVD writer: lists the drives with their disc state, lists write speeds, erases
// rewritable discs, burns files and folders as an ISO 9660 disc with Joliet and Rock Ridge
// names (adding a session to a disc that holds earlier ones), writes the same kind of image
// into a file, and ejects or releases the disc. Built on libburn and libisofs.
//
// Drives: the work settings' CDRWDrives table names drive letters ("E=/dev/sr0",
// "T=stdio:/path/disc.iso"); burners found by the scan that the table does not name take the
// next free letter from D on, in scan order.
//
// Sessions: sequential media (CD-R/RW, DVD-R, DVD+R, DVD-RW sequential, BD-R) get true
// sessions, left open unless the disc is finalized. Overwriteable media (DVD+RW, DVD-RAM,
// DVD-RW restricted overwrite, BD-RE) and image files have no sessions of their own: the
// first session goes to block 32, each later one to the previous end rounded up to 32
// blocks, and the first 64 KiB are rewritten after each session to point at the newest one.
//
// Every operation is wrapped: a failure gives 1 (or nullptr), never an exception; the failing
// library call, its codes and messages go to the kit log (KitLogFileName). The writer is used
// by one thread at a time and never shows widgets (the name-clash box goes through
// ShowMessageBox).
#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TZEVBWorkSettings;

// One track of a disc (numbers from 1; blocks of 2048 bytes).
struct TZEVCDRWTrack {
    int Session = 0;
    int Track = 0;
    int StartBlock = 0;
    int Blocks = 0;
};

// One write speed of a drive with the loaded disc.
struct TZEVCDRWSpeed {
    int KBytesPerSecond = 0; // 1000 bytes per second
    int Factor = 0;          // multiple of the base speed of the media (CD 176, DVD 1385)
};

// What the drive record says the drive can do.
struct TZEVCDRWCapabilities {
    bool ReadDVDRAM = false, ReadDVDR = false, ReadDVDROM = false, ReadCDR = false, ReadCDRW = false;
    bool WriteDVDRAM = false, WriteDVDR = false, WriteCDR = false, WriteCDRW = false;
    bool WriteSimulate = false;
    int BufferSize = 0; // KiB
};

class TZEVCDRWDeviceInfo {
public:
    // 0 empty, 1 appendable (holds sessions and takes more), 2 complete.
    int DiscState = 0;
    QString Address;     // drive letter and ":" ("E:")
    QString BurnAddress; // the library's address ("/dev/sr0", "stdio:/path/disc.iso")
    QString VendorName;
    QString ProductName;
    QString Revision;
    QString DiscTypeName;
    // 1 CD-ROM, 2 CD-R, 3 CD-RW, 4 DVD-ROM, 5 DVD-R, 6 DVD-RAM (and image files), 7 DVD-RW
    // restricted overwrite, 8 DVD-RW sequential, 9 DVD+RW, 13 DVD+R, 14 no disc, 15 BD and
    // unknown media.
    int DiscType = 14;
    int Profile = 0; // the MMC profile (0xffff: image file)
    // Disc information.
    bool DiscPresent = false;
    bool Erasable = false;
    bool Overwriteable = false; // sessions are laid out by the writer (see above)
    int NextWritableBlock = 0;  // where the next session goes; 0 on a complete disc
    int LastSessionBlock = -1;  // start of the newest session, -1 when none
    TZEVCDRWCapabilities Capabilities;
    // With a disc in the drive: bytes in all, written and still free.
    int64_t Capacity = 0;
    int64_t UsedBytes = 0;
    int64_t FreeBytes = 0;
    QList<TZEVCDRWTrack> Tracks;

    bool IsDVDMedia() const;
    QChar DriveLetter() const { return Address.isEmpty() ? QChar() : Address.at(0); }
};

using TZEVCDRWDeviceList = std::vector<std::unique_ptr<TZEVCDRWDeviceInfo>>;

struct TZEVCDRWBurnOptions {
    int WriteSpeed = 0; // speed factor; 0: the drive's fastest
    bool ImportSessions = false;
    bool FinalizeDisc = false;
    bool EjectAfter = false;
};

struct TZEVCDRWEraseOptions {
    bool EraseFull = false; // else fast
    int EraseSpeed = 0;     // speed factor; 0: the drive's fastest
    bool EjectAfter = false;
};

class TZEVCDRW {
public:
    // Kind 0: progress (Percent); kind 1: a message (Text).
    using TCDRWEvent = std::function<void(TZEVCDRW* sender, int kind, const QString& text, int percent)>;

    TZEVCDRW();
    ~TZEVCDRW();
    TZEVCDRW(const TZEVCDRW&) = delete;
    TZEVCDRW& operator=(const TZEVCDRW&) = delete;

    // Fills list with one entry per drive (the list is emptied first), in letter order; with
    // nullptr builds the cached list once, later calls return at once. 0 or 1.
    int GetDevices(TZEVCDRWDeviceList* list);
    static void FreeDeviceList(TZEVCDRWDeviceList& list) { list.clear(); }
    // The cached device whose letter is the first character of drive (without case);
    // nullptr for an empty text or an unknown letter.
    TZEVCDRWDeviceInfo* FindDevice(const QString& drive);
    // Frees the cached list; the next GetDevices(nullptr), CachedDevices or FindDevice reads
    // the drives again. Pointers into the old list are invalid afterwards.
    void FreeCachedDevices();
    // The cached list, built when needed; valid until FreeCachedDevices.
    const TZEVCDRWDeviceList& CachedDevices();

    // The drive's write speeds with the loaded disc, slowest first. 0 or 1.
    int GetWriteSpeeds(TZEVCDRWDeviceInfo* device, QList<TZEVCDRWSpeed>& speeds);
    // The factor of the fastest write speed; 0 when the drive lists none.
    int GetFastestSpeedFlags(TZEVCDRWDeviceInfo* device);
    // Refreshes the device's disc information and track list. 0 or 1.
    int ReadTrackList(TZEVCDRWDeviceInfo* device);
    static bool IsMediaPresent(const TZEVCDRWDeviceInfo* device);
    static bool IsDiscErasable(const TZEVCDRWDeviceInfo* device);

    // Burns paths (files and folders, suite paths) each under its own name as one new
    // session. 0 done, 1 failed, 4 a name exists in the imported session (nothing written).
    // Ejects afterwards when asked, else releases the drive.
    int BurnFiles(TZEVCDRWDeviceInfo* device, const QStringList& paths, const TZEVCDRWBurnOptions& options);
    // Writes the same image into a file: a temporary file in the target folder renamed over
    // imageFile when complete, so a failure leaves an existing image as it was. 0 or 1.
    int CreateISOImage(const QString& imageFile, const QStringList& paths);
    // Erases a rewritable disc; progress is estimated (see EraseIntervalMs). 0 or 1.
    int EraseDisc(TZEVCDRWDeviceInfo* device, const TZEVCDRWEraseOptions& options);
    // Ejects the disc of the drive in use and releases it ("Eject disc"). 0 or 1.
    int Eject();
    // Releases the drive in use without ejecting. 0 or 1.
    int ReleaseDevice();

    // The token that lets one user write at a time; taken by setting it false.
    std::atomic<bool> WriterFree{true};
    TCDRWEvent OnCDRWEvent;
    // The settings holding the drive table; nullptr: the program's.
    TZEVBWorkSettings* WorkSettings = nullptr;
    // Free bytes of a folder (POSIX path), -1 when they cannot be read; empty: the file system's.
    std::function<int64_t(const QString& posixFolder)> FreeSpaceProbe;

    // The kit log: a text file in the process's temporary folder.
    QString KitLogFileName() const;

    // Pure helpers.
    static int DiscTypeFromProfile(int profile);
    static QString DiscTypeText(int discType);
    static bool IsDVDType(int discType);
    // Speed factor to the library's kB/s: x1385 on DVD media, x176 on CD media; 0 stays 0.
    static int SpeedToKBytes(int factor, bool dvd);
    // Milliseconds per percent of an erase: bytes / 1024 / speed / 100 x 1000, truncated; the
    // bytes are the capacity for a full erase, else 471859200 (DVD) or 47185920 (CD). A speed of
    // 0 or less counts as the base speed of the media.
    static int EraseIntervalMs(bool full, bool dvd, int64_t capacity, int speedKBytes);

private:
    // After a burn or erase: eject, or release and refresh the device's disc information.
    void Finish(TZEVCDRWDeviceInfo* device, bool eject, bool refresh);

    class Kit;
    std::unique_ptr<Kit> FKit;
    TZEVCDRWDeviceList FDevices;
    bool FDevicesBuilt = false;
    std::recursive_mutex FLock;

    friend class Kit;
};

// The program's one writer: burning jobs, job admission (its WriterFree token), the media
// dialogs and the erase command share it.
TZEVCDRW& ProgramWriter();
