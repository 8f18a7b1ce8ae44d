// File operations at the system boundary: exclusive creation, private temporary folders, atomic
// copies, overwrite passes and tree removal that never follows a symbolic link. Paths are POSIX
// paths; failures give false and the Windows error through winError.
#pragma once
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

class QFile;

namespace zevb::platform {

// Owner-only files for the whole process: sets the umask to 077 (files 0600, folders 0700,
// whatever the program was started with), keeping the one it replaces as the user's umask.
// The programs call it once at start; later calls change nothing.
void UseOwnerOnlyFiles();
// The umask the process started with (the current one while UseOwnerOnlyFiles was not called).
mode_t UserUmask();
// 0666 less the user's umask: the mode of a restored file whose archive recorded none.
mode_t UserFileMode();

// Creates a new empty file; fails (183) when the name exists in any form, a dangling link too.
bool CreateFileExclusive(const QString& posixPath, mode_t mode = 0600, int* winError = nullptr);
// Creates one folder; fails (183) when the name exists.
bool MakeDirectory(const QString& posixPath, mode_t mode = 0777, int* winError = nullptr);
// Creates a folder with every missing parent, one step at a time; true when it exists as a
// folder afterwards. A path or name longer than the system takes fails at once (206).
bool MakeDirectories(const QString& posixPath, int* winError = nullptr);

// True when the path or one of its names is longer than the system takes.
bool PathTooLong(const QString& posixPath);
// The same for a path whose names are split by `separator`, counted in the bytes the system
// gets (UTF-8, a lone surrogate as the replacement character) without encoding it.
bool PathTooLong(QStringView path, QChar separator);

// Whether a link owned by linkOwner on the disk linkDevice that leads to something owned by
// leadsToOwner on the disk leadsToDevice is followed: when root or the account the job runs for
// owns the link, or its owner also owns what it leads to (the user's own layout); a link any
// account may have made (kAnyAccount: its disk shows owners it was not given) only to what lies
// on that same disk. The one judgement of every link a job meets.
bool LinkFollowed(uid_t linkOwner, dev_t linkDevice, uid_t leadsToOwner, dev_t leadsToDevice);
// The folder a job is told to use (an item's folder, a cleanup's, a side of a synchronisation,
// a target, a chosen restore folder, a copy's destination), walked from "/" one step at a time by
// descriptors: a step that is a link is read from itself and followed only as LinkFollowed says
// (at most 40 links), any other link fails the walk with ELOOP (LastWalkRefusal says which), a
// file with ENOTDIR. With create (a writer's walk) each missing step is made in the folder held
// before it, and nothing is made or reached on a disk another account mounted (EREMOTE, see
// MayWriteOnDiskOf). The descriptor (O_RDONLY, or O_PATH with lookOnly), or -1 with errno.
int OpenJobFolder(const QString& posixFolder, bool create = false, bool lookOnly = false);
// Whether a file can be made in the folder dirFd: a new file of a free name made there and removed
// again, through the descriptor. 0, or the errno that kept it from being made.
int FolderWriteError(int dirFd);
// Whether error (errno), met making the file or folder posixPath or moving a file to it, says only
// that its disk cannot hold one of its names: FAT, exFAT and NTFS with windows_names refuse
// " * : < > ? \ | and control characters, with EINVAL (ENOENT through FUSE).
bool DiskRefusesName(int error, QStringView posixPath);
// Whether the disk of the folder dirFd refuses the names DiskRefusesName knows, told by its file
// system with nothing written: FAT and exFAT (by the kernel or FUSE) and CIFS/SMB do, NTFS only
// with windows_names (ntfs3 from the mount's options, ntfs-3g from those of its program). False
// when the file system does not say.
bool DiskRefusesWindowsNames(int dirFd);
// The errno a write to the open file fd (or any descriptor on its disk) that failed with error is
// said with, asked at the failure, before anything the writer made is cut or removed: an I/O
// error, or none said, where the disk has less room left than a writer can have in flight
// (kWriteInFlight) is ENOSPC (sshfs answers a write onto a full far disk with EIO).
int WriteFailureErrno(int fd, int error);
// The same, where the file is no longer open: posixPath names it or its folder.
int WriteFailureErrnoAt(const QString& posixPath, int error);
// The most a writer can have taken but not yet on the disk when its failure shows: its own buffer
// and the writes a network disk accepted before the far disk answered.
inline constexpr int64_t kWriteInFlight = int64_t(1) << 20;
// Why a file was not written where DiskRefusesName says so (its line names the file).
inline constexpr char kNameTheDiskCannotHold[] = "the disk cannot hold its name: rename it, or exclude it";

// Restore targets, reached from a base by descriptors so that nothing is written through a link
// another account could have planted on the way.
// Opens the folder posixFolder (posixBase or a folder inside it) one step at a time from the
// base. The base itself is reached as OpenJobFolder reaches it. A step below it that is a link is
// followed (by descriptors, from the link itself) when root or the restoring account owns it, or
// when its owner also owns the folder it leads to (the user's own layout); any other link fails
// the walk with ELOOP, a file with ENOTDIR. With create, a missing base is made with its parents
// as OpenJobFolder makes them and each missing step with mode 0700 (as root taking the owner of the folder it lands in). The
// descriptor, or -1 with errno (ENAMETOOLONG for a path or name longer than the system takes).
int OpenFolderBelow(const QString& posixBase, const QString& posixFolder, bool create);
// Where a target that ends in the steps of a stored path ("\" or "/" separated) is walked
// from: the target less the trailing steps it shares with the stored path, at most its folder.
QString StoredStepsBase(const QString& storedPath, const QString& posixTarget);
// Whether QDir::cleanPath leaves an absolute path as it is: no empty, "." or ".." name and no
// slash at its end. Looked at without making a copy.
bool IsCleanAbsolutePath(QStringView path);
// True when a folder that exists on the target's way below StoredStepsBase is a link that
// OpenFolderBelow refuses.
bool LinkOnStoredSteps(const QString& storedPath, const QString& posixTarget);

// A file, folder or link by device and inode.
struct TFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    friend bool operator==(const TFileId& a, const TFileId& b) { return a.Dev == b.Dev && a.Ino == b.Ino; }
};
inline size_t qHash(const TFileId& id, size_t seed = 0)
{
    return ::qHash(quint64(id.Dev), seed) ^ ::qHash(quint64(id.Ino), seed + 1);
}

class TRestoreFolders;
// How a restore reaches a target's folder. Without a Root (a restore to the original place) the
// walk starts at Base, reached as OpenJobFolder reaches it, under OpenFolderBelow's rule. With a Root (the folder the
// user chose to restore into) it starts there and every folder it reaches lies beneath it: each
// climb a link's text makes is resolved by the kernel from the root's descriptor (an absolute
// link, or one that climbs above the root, is refused with ELOOP), so no link, whoever made it,
// leads the walk out; Base and the folders walked to lie at or below the root.
struct TRestoreWalk {
    QString Base;
    TRestoreFolders* Folders = nullptr; // the run's open folders to use, when given
    QString Root = QString();
};
// Asked for each target of an extraction: entryName as stored, posixTarget its system path; the
// walk comes in filled with the extraction's own choice (Base from StoredStepsBase, Root the same).
using TRestoreWalkEvent =
    std::function<void(const QString& entryName, const QString& posixTarget, TRestoreWalk& walk)>;
// The folder posixFolder reached as walk says (through walk.Folders when given, which keeps it
// open): a descriptor of the caller's own, or -1 with errno.
int OpenFolderBelow(const TRestoreWalk& walk, const QString& posixFolder, bool create);
// Why the last walk of this thread that failed with ELOOP refused a link, and which link.
enum class TLinkRefusal { None, Owner, OutsideRoot, MadeByRestore };
struct TWalkRefusal {
    TLinkRefusal Why = TLinkRefusal::None;
    TFileId Link;
};
TWalkRefusal LastWalkRefusal();
// The folder `relative` ("/" separated names, "" for the root itself) beneath rootFd, reached
// with no link followed: by the kernel (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS)
// where it can, else one real folder inside the one before at each step. A descriptor of the
// caller's own, or -1 with errno (ELOOP: a link on the way or at its end).
int OpenFolderBeneath(int rootFd, const QByteArray& relative);
// How many folders folderFd lies below rootFd, by device and inode, climbing ".." from the folder
// (at most `most` steps); -1 when the root is not on its way up.
int FolderDepthBelow(int rootFd, int folderFd, int most = 4096);
// Tests only: resolve the climbs of walks with a root step by step, as on a kernel without
// openat2 (false), or by the kernel where it can (true, the default).
void SetBeneathByKernel(bool byKernel);
// Tests only: called with the system path of each step of a walk just before it is opened, and
// whether the walk makes missing folders (a writer's) or only looks.
void SetFolderOpenHook(const std::function<void(const QByteArray& posixFolder, bool create)>& hook);
// Tests only: called as a finished copy's work file is about to take the target's name.
void SetCopyMoveHook(const std::function<void()>& hook);

// The folders of one restore run, each reached once under OpenFolderBelow's rule and kept open:
// the files of a folder need no walk of their own, and a new folder is walked from the nearest
// open folder on its way. Descriptors stay this object's. Used by one thread.
class TRestoreFolders {
public:
    TRestoreFolders() = default;
    TRestoreFolders(const TRestoreFolders&) = delete;
    TRestoreFolders& operator=(const TRestoreFolders&) = delete;
    ~TRestoreFolders();
    // The folder's descriptor (as OpenFolderBelow of the walk), or -1 with errno.
    int Open(const TRestoreWalk& walk, const QString& posixFolder, bool create = true);
    // True when a folder that exists on the way to posixFolder is a link Open refuses (one this
    // restore made among them); the folders reached stay open for the files written there.
    bool RefusesLink(const TRestoreWalk& walk, const QString& posixFolder);
    // Closes every folder kept (Open does too past its bound): a descriptor it gave is valid
    // while Generation stays the same.
    void Clear();
    quint64 Generation() const { return FGeneration; }
    // Told of each Open that makes folders (a writer's) refused at a link on its way, with the
    // folder asked for: the writer fails the file with its own words, this says why.
    std::function<void(const QString& posixFolder)> OnLinkRefused;
    // A link any archive of this restore made, at posixLink: no walk of the restore follows it
    // (Clear keeps them). The folders kept that may lie behind its name are let go, so that every
    // later walk there meets the link itself (Generation then changes; the others stay valid).
    void NoteMadeLink(const TFileId& link, const QString& posixLink);
    bool HasMadeLinks() const { return !FMadeLinks.isEmpty(); }
    // Whether a walk of this run made the folder (by device and inode, noted when it was made):
    // only such a folder takes an entry's recorded mode; one that was there stays the user's.
    bool MadeFolder(const TFileId& folder) const { return FMadeFolders.contains(folder); }

private:
    struct TKept {
        int Fd = -1;
        QByteArray Real; // with a root: the folder's real path below it ("" for the root)
        bool Linked = false; // a link was followed on the way to it
        qsizetype FolderAt = 0; // where the folder's path starts in its key
    };
    QSet<TFileId> FMadeLinks;
    QSet<TFileId> FMadeFolders;
    int OpenKept(const TRestoreWalk& walk, const QString& posixFolder, bool create);
    QHash<QByteArray, TKept> FOpen;
    QSet<QByteArray> FMissing; // folders a look found missing, none made since
    quint64 FMissingSince = 0;  // counts the times FMissing was emptied
    quint64 FGeneration = 0;
    struct {
        QString Context, Folder;
        bool Rooted = false;
        int Fd = -1; // -1: found missing while FMissingSince was Missing
        quint64 Generation = 0;
        quint64 Missing = ~quint64(0);
    } FLast; // the folder Open gave or found missing last
};
// As root, gives the new file or folder fd the owner and group of the folder folderFd.
void TakeFolderOwner(int fd, int folderFd);
// As root, gives the file fd that owner and group (a restored file keeps the replaced one's).
void GiveOwner(int fd, uid_t owner, gid_t group);

// True for a real folder (not a link) owned by the effective user with no access bits for
// group or others; else false with the reason in words ("is a symbolic link", ...).
bool IsPrivateFolder(const QString& posixPath, QString* reason = nullptr);

// The private temporary root of this user: "<TMPDIR or /tmp>/zevb-<uid>", created with mode
// 0700; a name that exists but is not a private folder of ours is passed over for the next
// "[n]" and reported to passedOver with the reason. Empty when none can be made.
QString PrivateTempRoot(int* winError = nullptr,
                        const std::function<void(const QString& path, const QString& reason)>& passedOver = {});

// Files written under a temporary name and renamed into place without a flush of their own,
// made durable together: one syncfs per file system they landed on, when enough of them have
// gathered (Due) and at the end of the run. A batch may be flushed on a thread of its own
// (FlushInBackground) while more files are written; Flush waits for it and flushes what came
// after, so when it returns true every noted file is on disk. Used by one thread.
class TDeferredFlush {
public:
    TDeferredFlush();
    TDeferredFlush(const TDeferredFlush&) = delete;
    TDeferredFlush& operator=(const TDeferredFlush&) = delete;
    ~TDeferredFlush();
    // Notes a file written into the open file fd in posixFolder.
    void Note(int fd, const QByteArray& posixFolder, int64_t bytes);
    int Pending() const { return FFiles; }
    bool Due() const { return FFiles >= 1000 || FBytes >= (int64_t(256) << 20); }
    // Flushes every noted file system, after the background flush if one runs; false when one
    // reports an error (the background one included).
    bool Flush();
    // Starts flushing the files noted so far on a thread of its own and returns at once; while
    // an earlier one still runs, nothing new starts (the files wait for the next). False when an
    // earlier background flush reported an error.
    bool FlushInBackground();

private:
    // The result of the background flush, waiting for it to end; true when none ran.
    bool JoinBackground();

    QList<QPair<dev_t, int>> FFileSystems; // one open folder per file system
    int FFiles = 0;
    int64_t FBytes = 0;
    QByteArray FLastFolder; // the folder of the last noted file, on FLastDevice
    dev_t FLastDevice = 0;
    struct TBackground;
    std::unique_ptr<TBackground> FBackground;
};

// Copies a regular file's bytes, mode (as ModeOfCopy gives it) and modification time through a
// temporary file in the target's folder that is flushed to disk and renamed over the target, so a failed copy leaves
// any old target as it was. With failIfExists an existing target fails the copy (80).
// progress (optional) is called before the first byte (done 0) and after each chunk; false
// cancels the copy (1235), leaving the old target and no temporary file. sourceFailed tells a
// failure to open or read the source from one on the target's side. With deferred, a copy that
// replaces no file is renamed into place unflushed and noted there (nothing was there to lose);
// a replacement is still flushed before its rename.
using TCopyProgressFunc = std::function<bool(int64_t done, int64_t total)>;
bool CopyFileAtomic(const QString& source, const QString& target, bool failIfExists, int* winError = nullptr,
                    const TCopyProgressFunc& progress = {}, bool* sourceFailed = nullptr,
                    TDeferredFlush* deferred = nullptr);

// CopyFileAtomic of the file open as sourceFd (taken over and closed), a regular file.
bool CopyOpenFileAtomic(int sourceFd, const QString& target, bool failIfExists, int* winError = nullptr,
                        const TCopyProgressFunc& progress = {}, TDeferredFlush* deferred = nullptr,
                        bool* sourceFailed = nullptr);
// The same into the folder open as dirFd (its system path posixFolder, which is not opened
// again) under the name leaf.
bool CopyOpenFileIntoFolder(int sourceFd, int dirFd, const QString& posixFolder, const QString& leaf,
                            bool failIfExists, int* winError = nullptr, const TCopyProgressFunc& progress = {},
                            TDeferredFlush* deferred = nullptr, bool* sourceFailed = nullptr);

// The work file a copy writes before it takes the target's name: ".zevbcopy-" and six letters or
// digits. The copy holds an advisory lock on it while it lives.
bool IsCopyWorkFileName(const QString& name);
// Removes a work file of that name that no copy holds (one a killed run left); true when it was
// removed. A work file in use, or any other file, stays.
bool RemoveUnusedCopyWorkFile(const QString& posixPath);
// RemoveUnusedCopyWorkFile of each work file in the folder; the paths of those removed.
QStringList RemoveUnusedCopyWorkFiles(const QString& posixFolder);

// Opens a regular file for reading: the open never waits (a FIFO or device has no writer to
// wait for) and anything but a regular file is refused, the file closed again.
bool OpenRegularFile(QFile& file, const QString& posixPath);

// CopyFileAtomic for a restore: the target's folder is reached and made as OpenFolderBelow does
// from walk (through folders, which keeps it open, when given): a link it refuses fails the copy
// (1921, ELOOP) and nothing is written. As root a replaced file keeps its owner and group and a
// new one takes its folder's. The mode is the source's bits (as ModeOfCopy gives them), or with
// newMode >= 0 (a source that recorded none) a replaced file's own, else newMode.
bool CopyFileAtomicBelow(const QString& source, const TRestoreWalk& walk, const QString& target, bool failIfExists,
                         int* winError = nullptr, const TCopyProgressFunc& progress = {}, bool* sourceFailed = nullptr,
                         TDeferredFlush* deferred = nullptr, TRestoreFolders* folders = nullptr, int newMode = -1);

// Overwrites a regular file in place, once per pass byte, from the start in 4096-byte blocks,
// flushing to disk after each pass. A link is refused, never followed.
bool OverwriteFile(const QString& posixPath, const QByteArray& passBytes, int* winError = nullptr);
// The same for a file open for writing as fd (which stays open).
bool OverwriteOpenFile(int fd, const QByteArray& passBytes, int* winError = nullptr);

// Removes one name that is not a folder (a file, or a link itself), by its path: only in the
// program's private folders (settings, its own temporary and log folders, user plug-in files). A
// file in a folder a job or a window was told to use goes through the folder held
// (RemoveHeldFile, RemoveFileBelow, RemoveFileIfSame).
bool RemovePrivateFile(const QString& posixPath, int* winError = nullptr);
// Removes an empty folder; when that is refused and the folder has no owner write bit, the bit
// is set and the removal retried.
bool RemoveEmptyDirectory(const QString& posixPath, int* winError = nullptr);

// Removes a folder with everything in it, by its path: only the program's private folders (its
// settings store); a folder a job or a window was told to use goes through the folder held
// (RemoveHeldTree). Links are removed as links, never followed; a link given as the folder is
// removed itself. With deleteFiles false only folders are removed (so
// folders holding files stay). Goes on after a failure; true only when everything went. "/"
// is never removed.
bool RemovePrivateTree(const QString& posixPath, bool deleteFiles, int* winError = nullptr);
// Removes everything inside the open folder fd through descriptors (links as links, subfolders
// opened without following a link); the folder itself stays. firstErr takes the first error.
bool EmptyFolderAt(int fd, bool deleteFiles, int& firstErr);
// Flushes a folder's entries (after a rename into it) to disk; file systems that cannot flush a
// folder are no failure.
void SyncFolder(const QString& posixFolder);

} // namespace zevb::platform
