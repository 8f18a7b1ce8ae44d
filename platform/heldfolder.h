// What a job checked, used as the object it checked rather than by its name again: a folder held
// by a descriptor from the moment it is made or checked to its last use, and the files a backup
// reads, opened as the scan listed them. In a folder another account can write, that account may
// swap any name between two system calls; these act on the object the check saw.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace zevb::platform {

// A file's device and inode: the file itself, whatever name leads to it.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool IsSet() const { return Device != 0 || Inode != 0; }
    bool Is(const struct stat& st) const { return uint64_t(st.st_dev) == Device && uint64_t(st.st_ino) == Inode; }
    static FileIdentity Of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }
    bool operator==(const FileIdentity&) const = default;
};

// A folder held open (O_DIRECTORY, never through a link the link rule does not follow) from the
// moment it was made or checked. Move-only; closes on destruction.
class THeldFolder {
public:
    THeldFolder() = default;
    ~THeldFolder() { Close(); }
    THeldFolder(THeldFolder&& other) noexcept;
    THeldFolder& operator=(THeldFolder&& other) noexcept;
    THeldFolder(const THeldFolder&) = delete;
    THeldFolder& operator=(const THeldFolder&) = delete;

    // Makes the folder name (mode, less the umask) in the folder parentFd and holds the folder made:
    // what the name leads to when opened must be a folder (not a link) on the parent's disk, this
    // user's (as IsOwnObject counts it), and empty
    // (else ESTALE: another folder was swapped in); bits beyond mode are taken away where the disk
    // keeps modes. False with errno (EEXIST: the name was taken); a folder made and then swapped
    // away stays where it went.
    bool Make(int parentFd, const QByteArray& name, mode_t mode);
    // Holds the existing folder name of parentFd: a folder (a link fails with ELOOP), this user's
    // as IsOwnObject counts it (else EPERM), and when expected is set that very folder (else ESTALE). False with errno.
    bool Open(int parentFd, const QByteArray& name, const FileIdentity& expected = {});
    // Holds the folder a job is told to use, reached from "/" as OpenJobFolder reaches it (made
    // with its missing parents with create, a writer's: never on a disk another account mounted);
    // with noFollow its last step is no link at all (ELOOP). False with errno (ELOOP: a link on
    // its way is not followed; EREMOTE: with create, on a disk another account mounted).
    bool Reach(const QString& posixPath, bool create = false, bool noFollow = false);
    // Takes a second descriptor of other's folder.
    bool Hold(const THeldFolder& other);

    bool IsHeld() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    const FileIdentity& Identity() const { return FIdentity; }
    // A system path that reaches the held folder through this process's descriptor, whatever is
    // done to its name meanwhile, for writers that take a path ("/proc/self/fd/<n>", no "/" at
    // its end). Empty when nothing is held or the system offers no such paths.
    QString Path() const;
    void Close();

private:
    bool Take(int fd);
    int FFd = -1;
    FileIdentity FIdentity;
};

// Whether an account other than root and this one may write in the folder dirFd, as its disk
// enforces it: another owns it, or its group or others may write and no sticky bit keeps them to
// their own names; on a FUSE disk others are let in only with allow_other, and its modes count
// only with default_permissions; one another account mounted is never private.
bool OthersMayWrite(int dirFd);
// Whether OthersMayWrite holds for dirFd or any folder above it, up to "/": whether another
// account may put something else at the folder's name (true when that cannot be told).
bool OthersMayWriteOnTheWay(int dirFd);
// The mount the file fd lies on, from the system's list of mounts (empty when not found).
struct TMountOf {
    QString Type;  // "ext4", "fuseblk", "fuse.sshfs", ...
    QString Point;
    QByteArray Source; // the device, image or server it shows
    QList<QByteArray> Options; // the file system's own options
};
TMountOf MountOf(int fd);

// ---- owners, as every check takes them

// The owner OwnerOf gives what any account may have made: neither root nor any account.
inline constexpr uid_t kAnyAccount = uid_t(-2);

// The owner of st (an object on the disk of fd, any descriptor there but a link's own: a share's
// server asked about a link's disk answers for where the link leads) as every check of owners
// takes it (the link rule, OthersMayWrite): on a FUSE disk another account mounted (its user_id,
// which fusermount takes from the mounting account, neither root nor this account), that
// account, whatever owner the disk shows; on a disk whose owners come from its mount and that
// lets every account write (FAT, exFAT, NTFS mounted without uid= or umask=; sshfs with
// allow_other and without default_permissions; an NFS or CIFS share whose top folder every
// account may write), kAnyAccount: what it shows as an owner decides nothing; elsewhere the owner
// the disk shows.
uid_t OwnerOf(int fd, const struct stat& st);
// The owner of the link st in the folder dirFd as the link rule takes it: OwnerOf, but
// kAnyAccount where the disk's owners come from its mount and another account may make a name
// in that folder (a folder every account may write on a share whose top is root's alone): any
// account's link there shows the owner the mount gives.
uid_t LinkOwnerOf(int dirFd, const struct stat& st);
// Whether st counts as this account's own, as every check of a run's own files and folders takes
// it (folders made and held, marks, records, recorded files): never on a FUSE disk another account
// mounted (everything there is that account's); else its owner is this account, or its disk's
// owners come from its mount (FAT, exFAT, NTFS, FUSE, network shares) and it has the owner the
// mount gives the disk's root, as any file made there has whoever made it.
bool IsOwnObject(const struct stat& st);
// The account other than this one that mounted the disk of fd (a FUSE disk's user_id, which
// fusermount takes from the mounting account), or -1. Everything on such a disk is that
// account's: this account writes nothing there.
int64_t ForeignMounterOf(int fd);
// Whether this account may write on the disk of fd: false, with errno EREMOTE and the disk kept
// for ForeignDiskRefused, where ForeignMounterOf names an account.
bool MayWriteOnDiskOf(int fd);
// MayWriteOnDiskOf for the folder posixFolder a job is told to write into, reached as
// OpenJobFolder reaches it without making anything; where it is missing, the nearest folder above
// it that is there, where the job would make it. True where nothing is reached (the job's own
// walk then says why).
bool MayWriteAt(const QString& posixFolder);
// The disk the last refusal of this thread with EREMOTE met, as a user is told it: its file
// system, where it is mounted, and the account that mounted it.
QString ForeignDiskRefused();
// Whether the disk of fd keeps nothing from any account: owners and modes come from its mount,
// and it is a disk (FAT, exFAT, NTFS, kernel or FUSE), not a share whose server keeps owners.
bool KeepsNoOwners(int fd);
// The file system of fd as a user is told it: its type and where it is mounted.
QString FileSystemNameOf(int fd);
// Whether the file system of fd answers a folder's rename with success and leaves the folder
// empty at its new name (fusefat does): no folder is moved there.
bool FolderRenameLosesContents(int fd);
// Gives the file fromName of the folder fromFd the name toName in toFd, never replacing what is
// there (EEXIST). On a disk without no-replace renames (FUSE, NFS): by a rename once toName was
// found free in a folder where no other account may make a name (a sticky bit keeps others only
// from the names there) or on a disk that keeps nothing from any account (KeepsNoOwners), else a
// file by a hard link and the old name's removal (without hard links EOPNOTSUPP) and a folder by
// a rename onto an empty folder made at the name for it. Where both names are already one file (a move stopped between the link
// and the removal), the old name goes. False with errno.
bool MoveNoReplace(int fromFd, const QByteArray& fromName, int toFd, const QByteArray& toName);
// Whether MoveNoReplace can move a file of the folder fromFd (a folder of this run's on toFd's
// disk) into toFd: tried on a small file made in fromFd (moved and linked within it, then
// removed), before anything is written. False with errno (EOPNOTSUPP: the disk can neither
// rename without replacing nor make hard links, and other accounts may write toFd).
bool CanMoveNoReplace(int fromFd, int toFd);
// The same for two system paths (a file the user chose to move): their folders opened as named.
bool MoveNoReplace(const QByteArray& fromPath, const QByteArray& toPath);
// Gives the file fromName of fromFd the name toName in toFd, replacing a file there (a rename).
// Both moves keep a file's modified time where the disk's program would change it.
bool MoveOver(int fromFd, const QByteArray& fromName, int toFd, const QByteArray& toName);
bool MoveOver(const QByteArray& fromPath, const QByteArray& toPath);
// Tests only: as on a disk that has no no-replace renames (NFS).
void SetNoReplaceRenameOff(bool off);
// Tests only: as on a disk that makes no hard links.
void SetHardLinksOff(bool off);
// Tests only: called by MoveNoReplace on a disk without no-replace renames just before it takes
// the new name (found free, or to be linked).
void SetNoReplaceMoveHook(const std::function<void(int toFd, const QByteArray& toName)>& hook);
// Tests only: called by MoveNoReplace between the hard link that gives a file its new name and the
// removal of its old name.
void SetLinkMadeHook(const std::function<void(int toFd, const QByteArray& toName)>& hook);
// Tests only: as on a system that offers no paths through descriptors.
void SetDescriptorPathsOff(bool off);
// Tests only: called between making a folder and opening it (THeldFolder::Make, a restore's walk).
void SetFolderMadeHook(const std::function<void(int parentFd, const QByteArray& name)>& hook);
// Opens the folder name this account has just made in parentFd (mkdirat succeeded): its
// descriptor, and in made whether it is the folder made, not one another account put in its
// place meanwhile: a folder on the parent's disk, of this account as IsOwnObject counts it, and
// (with empty) holding nothing. -1 with errno when nothing can be opened there.
int OpenFolderJustMade(int parentFd, const QByteArray& name, bool empty, bool& made);

// Removes the regular files of the held folder (through its descriptor; other entries stay).
// False when one could not be removed.
bool RemoveFilesIn(const THeldFolder& folder);
// Removes the empty folder name of parentFd when it is still the folder identity names (any
// folder, no link, when identity is unset). False with errno (ESTALE when the name leads
// elsewhere now).
bool RemoveFolderIfSame(int parentFd, const QByteArray& name, const FileIdentity& identity);
// Removes the folder name of parentFd that folder holds (one this run made): its regular files
// through the held descriptor, then the folder while the name leads to it, compared while it is
// still held (a disk may number a folder anew once let go of). folder is closed. False with errno.
bool RemoveHeldFolder(int parentFd, const QByteArray& name, THeldFolder& folder);
// RemoveHeldFolder with everything in the folder: emptied through the held descriptor (links go
// as links, subfolders are opened without following a link, nothing outside it is reached).
bool RemoveHeldTree(int parentFd, const QByteArray& name, THeldFolder& folder);
// Removes the file name of parentFd when it is still the file identity names (a regular file).
// False with errno (ESTALE when the name leads elsewhere now).
bool RemoveFileIfSame(int parentFd, const QByteArray& name, const FileIdentity& identity);

// What a removal by identity takes at the name: only the regular file recorded, or also the link
// recorded (a link's own identity, as lstat gives it; the link is never followed).
enum class TRecordedKind { File, FileOrLink };
// Removes the name relative (steps split by "/", no "..") below the held folder dirFd: the
// folders on its way opened from dirFd without following a link, the last step removed by
// unlinkat: a file, or a link as itself, never a folder (EISDIR). With identity set only while it
// is that regular file, or with FileOrLink that regular file or link (else ESTALE). False with errno.
bool RemoveFileBelow(int dirFd, const QByteArray& relative, const FileIdentity& identity = {},
                     TRecordedKind kind = TRecordedKind::File);
// RemoveFileBelow for a path that reaches a held folder through this process's descriptor
// (DescriptorPath, then the names below it). Any other path is refused (EXDEV): a file of a folder
// a job or a window was told to use is never removed by a name another account can redirect.
bool RemoveHeldFile(const QString& posixPath, const FileIdentity& identity = {},
                    TRecordedKind kind = TRecordedKind::File);
// Removes a file a job or a window wrote at posixPath (a file or a link as itself, never a
// folder): through the held folder a descriptor path reaches (RemoveHeldFile), any other path's
// folder reached from "/" as OpenJobFolder reaches it (a link of another account on the way:
// ELOOP) and the name removed there. With identity set only while it is that regular file.
bool RemoveJobFile(const QString& posixPath, const FileIdentity& identity = {});

// Removes the file posixPath a scan listed as identity: a regular file only while it is still
// that file (its folder reached as OpenJobFolder reaches it, the name looked at in it), a link at the name as itself,
// never followed; with folder set, only while the folder opened is that one (the scan's). With
// passBytes the file is first overwritten once per byte, through a descriptor checked against
// identity (its owner write bit added where it had none). False with errno (ESTALE: another file,
// or another folder, is there now).
bool RemoveListedFile(const QString& posixPath, const FileIdentity& identity, const QByteArray& passBytes = {},
                      const FileIdentity& folder = {});
// Removes the empty folder posixPath a scan listed as identity, while it is still that folder.
bool RemoveListedFolder(const QString& posixPath, const FileIdentity& identity);

// Opens posixPath (open(2) flags and mode): a name below a held folder reached through this
// process's descriptor (DescriptorPath, then the names below it) is the name of a folder a job or
// a window was told to use, written by the program: it is opened through the held descriptor
// without following a link at it or at any folder below the held one (ELOOP). Any other path is
// opened as given. -1 with errno.
int OpenNamedInHeld(const QString& posixPath, int flags, mode_t mode = 0);
// Whether posixPath names something below a held folder through this process's descriptor.
bool IsBelowHeldFolder(const QString& posixPath);

// The system path that reaches what fd holds through this process's descriptor
// ("/proc/self/fd/<n>"), for writers that take a path; empty when the system offers none.
QString DescriptorPath(int fd);
// Whether name of the folder dirFd is a folder (no link) with nothing in it.
bool IsEmptyFolderIn(int dirFd, const QByteArray& name);
// Whether name of the folder dirFd is a regular file (no link) without its owner's write bit.
bool IsReadOnlyIn(int dirFd, const QByteArray& name);
// Gives the regular file name of dirFd (never through a link) its owner's write bit. False with
// errno.
bool ClearReadOnlyIn(int dirFd, const QByteArray& name);

// ---- files a backup reads

// A file a backup reads, as the scan listed it: the path it is opened by (for a followed link the
// file it leads to, by a path without links in it as resolved then) and its identity. Where the
// scan also gives the name it listed the file under (ListedPath, a system path) and the folder it
// listed it in, a file saved again under that name since (an editor writes a new file and renames
// it over the old one) is read as that name leads now, judged as the scan judges a name, but only
// while the name is in that very folder.
struct TBackupSource {
    QByteArray OpenPath;
    FileIdentity Identity;
    QByteArray ListedPath;
    FileIdentity Folder;
};

enum class TSourceKind {
    File,         // a regular file, or a link followed to one
    Missing,      // nothing there, or a link that leads nowhere
    Folder,       // a folder, or a link to one
    Special,      // a device, pipe or socket (or a link to one)
    ForeignLink,  // a link of another account that is not followed
    Unresolved,   // a link this system cannot follow by descriptors
};

// Looks at the entry name of the folder dirFd (its system path posixPath) as a backup gathers it.
// A regular file is itself. A link is followed step by step, by descriptors, each link on its way
// read from itself: to a regular file when root or this account owns every link on the way, or
// the owner of each other link also owns that file (the user's own layout); a link of another
// account that leads to a file not its own is ForeignLink. st is the file's (what name is, when
// it is no File).
TSourceKind LookAtBackupSource(int dirFd, const QByteArray& name, const QByteArray& posixPath, TBackupSource& source,
                               struct stat& st);
// The same for a system path whose folder is reached as OpenJobFolder reaches it (a link of
// another account on its way: ForeignLink).
TSourceKind LookAtBackupSource(const QString& posixPath, TBackupSource& source, struct stat& st);

// Opens a listed source for reading: by its open path, never through a link at its end
// (O_NOFOLLOW), a regular file and the very file listed, looked at before it is opened for reading
// (a device or pipe another account put on the way is never opened: an open alone can act on
// one). A file saved again under its listed name is read as that name leads now (see
// TBackupSource). The descriptor (blocking reads, close-on-exec), or -1 with errno: ELOOP a link
// is there now, EINVAL no regular file, ESTALE another file than the one listed (or its folder is
// another), EPERM a link of another account.
int OpenBackupSource(const TBackupSource& source);

// Whether an error of OpenBackupSource or OpenBackupFile says that what is there is no file a
// backup reads (nothing, a file where a folder was on the way, no regular file, a link it does
// not follow, another file than the one listed or its folder another), rather than that the file
// could not be opened. A backup leaves such a file out and counts it, whatever it writes.
bool IsNoBackupSource(int error);

// The sources a backup run listed, by the name a reader was given for the file.
using TBackupSourceLookup = std::function<bool(const QString& name, TBackupSource& source)>;
// The one way the readers of a backup (archivers, copies, uploads) open a file: as lookup lists
// it under name, else as the file posixPath leads to now is judged by LookAtBackupSource (a link
// of another account: EPERM). -1 with errno.
int OpenBackupFile(const QString& name, const QString& posixPath, const TBackupSourceLookup& lookup);

} // namespace zevb::platform
