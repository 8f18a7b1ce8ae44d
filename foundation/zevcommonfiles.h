// Files, paths, network shares and shredding. Paths are Windows-form (drive letters, "\",
// UNC) and are mapped to the file system by the platform layer; names compare exactly, as the
// file system does. No routine changes the current directory. Results, never exceptions.
#pragma once
#include "zvbdefs.h"
#include "platform/heldfolder.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

class QTranslator;

// ---- path text -----------------------------------------------------------------------------
// A path of 260 or more characters with "\\?\" (local) or "\\?\UNC\" (UNC) in front; shorter
// paths and prefixed paths unchanged.
QString LongPathName(const QString& path);
bool IsUNCPath(const QString& path);
// Server, share and the rest of a UNC path (long-path prefix allowed); false and rest = path else.
bool SplitUNCPath(const QString& path, QString& server, QString& share, QString& rest);
// A drive root, "X:\..." (after an optional "\\?\"), or with allowUNC a UNC path.
bool IsValidPath(const QString& path, bool allowUNC);
bool IsDriveRoot(const QString& path);
// Strictly inside base / the same location. Trailing separators and long-path prefixes are
// ignored, drive letters compare without case, everything else exactly.
bool IsPathInside(const QString& path, const QString& base);
bool IsSamePath(const QString& path, const QString& base);
QString ExtractFileNameNoExt(const QString& path);
// The shell's name of a file's kind (Windows-form or system path): the type name of its
// extension, else "<EXT> File", else "File" for a name without one.
QString FileTypeName(const QString& fileName);
// No empty name, none of  " * / : < > ? \ |  and no "." or ".."; with a folder (created when
// missing): a file of that name can be made there (an existing one counts, and is not touched).
bool IsValidFileName(const QString& name, const QString& folder = QString());

// ---- existence and attributes ----------------------------------------------------------------
enum : int {
    faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faDirectory = 0x10, faArchive = 0x20,
    faSymLink = 0x400, faAnyFile = 0x1FF | 0x400
};

bool FileExistsLong(const QString& path);      // a file (a link to one counts), not a folder
bool DirectoryExistsLong(const QString& path);
bool ForceDirectoriesLong(const QString& path);
// The missing folders of a folder a window or a job was told to use, made as a job reaches the
// folders it is told to use: from "/" under the link rule, so another account's link on the way
// makes nothing where it leads. False (errno set) when refused or not made.
bool MakeToldFolder(const QString& path);
// Why a folder a job or a window was told to use was not reached or made (errno of
// THeldFolder::Reach or MakeToldFolder), in words; EREMOTE names the disk another account
// mounted (platform::MayWriteOnDiskOf).
QString ToldFolderRefusal(int error);
// Why a folder another account may write (or one on its way) is not used by its name where the
// system reaches no folder through its descriptor, in words.
QString NoDescriptorPathsRefusal();

// A directory search. FindFirstLong takes a path with a mask in its last part ("*", "*.*",
// "a?c.txt", or a plain name); masks match without case. Entries whose attributes hold hidden,
// system or directory bits that the attribute mask lacks are left out, as are "." and "..";
// a symbolic link is reported as a reparse point, never as a folder. Names holding "\" are
// reported to the platform's unsupported-name handler and left out.
struct TSearchRec {
    QString Name;
    int Attr = 0;
    int64_t Size = 0;
    int32_t Time = 0; // DOS date-time
    int ExcludeAttr = 0;
    std::shared_ptr<void> FindHandle;
};
// 0, or the Windows error (2 nothing matches, 3 no such folder, 18 nothing left after the
// attribute filter).
int FindFirstLong(const QString& path, int attr, TSearchRec& searchRec);
int FindNext(TSearchRec& searchRec); // 0, or 18 when no entry is left
void FindClose(TSearchRec& searchRec);

int32_t FileAgeLong(const QString& path);       // DOS date-time; -1 missing or a folder
int FileGetAttrLong(const QString& path);       // -1 when missing
bool FileSetAttrLong(const QString& path, int attr); // only read-only has an effect
bool FileIsReadOnlyLong(const QString& path);
// False when missing; true when another holds the file against reading (an exclusive lock) or
// it cannot be opened for reading.
bool IsFileLocked(const QString& path);
// Through a temporary file renamed over the target: a failed copy never harms the old target.
bool CopyFileLong(const QString& source, const QString& dest, bool failIfExists);
int64_t FileSizeOf(const QString& path);        // 0 when missing
uint32_t FileCRC32Long(const QString& path);    // 0 on any failure
// dateTime: a TDateTime in UTC.
bool SetFileModifiedTime(const QString& path, double dateTime);
bool CreateEmptyFile(const QString& path, bool replace);
bool IsDirectoryEmpty(const QString& path, bool countFolders);

// ---- free names -----------------------------------------------------------------------------
// folder\base, folder\base[2], ... up to [10000], each with "." + ext when ext is given. A name
// counts as taken when anything exists under it. Empty when every candidate is taken. With
// create the chosen file is made at once (empty, mode 0600, O_EXCL), so no other caller can take
// the same name; callers that create the file anyway should ask for that.
QString UniqueFileName(const QString& folder, const QString& baseName, const QString& ext, bool create = false);
QString UniqueFileNameFor(const QString& folder, const QString& fileName, bool create = false);
// parent\name, parent\name[2] ... [10000] ([002] with digits 3). With create the folder is made
// at once with mode 0700, the next number taken when another made it first.
QString UniqueDirectoryName(const QString& parent, const QString& name, int digits, bool create = false);

// ---- target folders and shares --------------------------------------------------------------
// 0 or an error code (130 invalid path, 131 not writable, 134 cannot create, 136 missing, or a
// "999" system code of a failed logon). Interactive use asks before creating and shows errors.
int CheckDirectory(const QString& path, bool askToCreate, bool testWritable, bool silent, bool useLogon,
                   const QString& userName, const QString& password, bool tryWithoutCredentialsFirst,
                   const QTranslator* translator = nullptr);
// 0, 1 empty path, 3 unexpected failure, 134, 136 or a "999" system code.
int TestDirectoryWritable(const QString& path, bool create);
// A share counts as connected when its folder under the network root exists (shares are mounted
// there by the system); credentials are accepted and never handed on. 0 or the Windows error.
int ConnectNetworkShare(const QString& path, const QString& userName = QString(), const QString& password = QString());
int DisconnectNetworkShare(const QString& path);

// ---- deletion -------------------------------------------------------------------------------
// Modes 0 and 1 delete; 2 shreds with shredMode first; other modes do nothing (false). A link
// is deleted itself, never shredded through. By its path: only in the program's private folders
// (settings, its own temporary and log folders, user plug-in files); a file listed in a folder a
// job was told to use goes by DeleteListedFile.
bool DeletePrivateFile(const QString& path, int mode, zvbdefs::TZEVShredMode shredMode);
// DeletePrivateFile (mode 2) of a file a scan listed as identity in the folder folder: removed, and
// shredded first, only while it is that file in that folder; a link at its name goes as itself
// (see platform::RemoveListedFile).
bool DeleteListedFile(const QString& path, const zevb::platform::FileIdentity& identity,
                      zvbdefs::TZEVShredMode shredMode, const zevb::platform::FileIdentity& folder = {});
// Overwrites by the mode's passes (none for an empty file) and deletes. False, with the file
// left in place, when a pass fails.
bool ShredFile(const QString& path, zvbdefs::TZEVShredMode mode);
bool RemoveDirectoryLong(const QString& path);
// By path, and so only for the program's own private folders: its settings and temporary
// folders, and what a job made in its own folder. A folder a job or a window was told to use,
// and anything in it, goes through the folder held (platform::RemoveHeldTree).
// False for an invalid path and for drive roots; otherwise DeletePrivateFolderRecursive.
bool DeletePrivateFolderTree(const QString& path, int mode);
// Files, links (as links) and subfolders, then the folder; true only when all went; never "/".
bool DeletePrivateFolderRecursive(const QString& path, int mode);
