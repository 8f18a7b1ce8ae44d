// Entries of archives that are not regular files, as a restore makes them: the kind a recorded
// Unix mode gives, link entries made last and only where they stay inside the restore folder (on
// the folder's descriptor), and the modes and times of folder entries given after them.
#pragma once
#include "platform/fileops.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace zevb::platform {

enum class TEntryKind { File, Folder, Link, Special };

// The kind of a recorded Unix mode (st_mode as archives store it); no type bits is a file.
TEntryKind EntryKindOfMode(uint32_t unixMode);
// The mode an entry of `size` bytes is restored with: what it holds decides, so an entry of a
// special kind that holds data (a tool reading a pipe records the pipe's mode) is a regular file
// with the recorded permission bits; any other mode is kept as recorded.
uint32_t RestoredMode(uint32_t unixMode, uint64_t size);
// The reason a 7-Zip deletion marker (an update archive's "this file is gone") is not written;
// it is what the archive holds, not a failure.
inline constexpr char kDeletionMarker[] = "deletion marker";
// The name an entry stored without one takes, in every archive kind: the archive's own file
// name (of a "\" or "/" separated path) less its extension.
QString NamelessEntryName(const QString& archivePath);
// The permission bits a restored entry of the kind takes from a recorded mode: for a regular
// file or a folder the recorded bits (no set-id or sticky bits), for any other kind none (-1).
int EntryPermissionBits(uint32_t unixMode);

// The longest link text a restore reads from an entry.
constexpr int kMostLinkText = 4095;
// Why a link text cannot be made at all, or empty: it is empty, holds a NUL or is too long.
QString LinkTextRefusal(const QByteArray& linkText);
// Why a link entry is not made, or empty when it may be: its text must be relative, hold no NUL,
// and climb ("..", leading steps only) no higher than the folders between the restore folder
// and the folder the link is really made in (stepsBelowRoot), so that it stays inside the
// restore folder whatever links made the same way lie on its way.
QString LinkEntryRefusal(const QByteArray& linkText, int stepsBelowRoot);
// What a restored file or link entry does with a name that is taken when it is put there.
enum class TOverExisting {
    Replace, // a file or link of the name is replaced (never a folder)
    Keep     // whatever is there stays and nothing is put there (EEXIST)
};
// Gives the complete file temp of the folder folderFd the name leaf there, as existing says:
// Replace renames it over what is there; Keep never replaces (MoveNoReplace: EEXIST when the name
// is taken, EOPNOTSUPP where the disk offers no safe way). False with errno; temp stays.
bool PlaceRestoredFile(int folderFd, const QByteArray& temp, const QByteArray& leaf, TOverExisting existing);
// Tests only: called by PlaceRestoredFile just before it gives the name.
void SetFilePlacingHook(const std::function<void(int folderFd, const QByteArray& leaf)>& hook);
// Why a file is not put at its name in the folder folderFd by a restore that never replaces
// (PlaceRestoredFile failed with error): the disk's way of naming files, or the system's error.
QString PlaceRefusal(int error, int folderFd);
// Makes the link leaf -> text in the folder folderFd, over what is at that name as existing
// says; as root the link takes the folder's owner (from folderStatus, the folder's status as the
// caller took it, when given). False with errno.
bool MakeLinkEntry(int folderFd, const QByteArray& leaf, const QByteArray& text, TOverExisting existing,
                   const struct stat* folderStatus = nullptr);
// Tests only: called by TLinkEntries::MakeAll just before it makes a link whose text it allowed,
// with the folder's descriptor and the link's name.
void SetLinkMakingHook(const std::function<void(int folderFd, const QByteArray& leaf)>& hook);

// The reason an entry is not written: its folder is, or lies below, a link an earlier archive of
// the same restore made.
inline constexpr char kThroughRestoredLink[] = "path through a link the restore made";
// The reason an entry is not written: its folder is, or lies below, a link entry of its archive.
inline constexpr char kThroughArchiveLink[] = "path through a link entry of the archive";
// The reason an encrypted entry is not written: nobody gave its password (the user's Skip).
inline constexpr char kNoPassword[] = "skipped: no password";
// The reason a link entry is not made: a later entry of its name took its place (not a failure).
inline constexpr char kReplacedByLaterEntry[] = "replaced by a later entry of its name";
// The reason a link entry is not made: an earlier link entry of its name stays (not a failure).
inline constexpr char kDuplicateNotReplaced[] = "duplicate name, not replaced";
// The reason an entry leaves what is at its name as it is (not a failure): a folder that was
// there before the restore keeps its mode and time, and where entries keep what exists, whatever
// took a file's or link entry's name by the time it is put there stays.
inline constexpr char kExistsNotReplaced[] = "exists, not replaced";

// The link entries of one extraction run. The run names every entry it extracts, in the
// archive's order, before it starts, so an entry whose path passes through a link entry is
// refused wherever the archive holds it (unless a later entry of the link's name replaced it);
// the links themselves are made last, after every file and folder of the run, and never in a
// folder reached through a link a restore made: nothing is written through a link an archive
// laid. The walks are those of the entries (their Folders keep the links made, by identity).
class TLinkEntries {
public:
    // Before the run (KeepExisting set first), in the archive's order: a link entry it extracts,
    // and any other entry (a folder entry said so), by its stored name ("\" or "/" separated). A
    // later entry of a link's name replaces the link; where links keep what exists only a folder
    // entry does (the way to the entries below it), else the first entry of a name wins.
    void NoteLink(QStringView storedName);
    void NoteEntry(QStringView storedName, bool folderEntry);
    // Why an entry is not written, or empty: its path passes through a link entry of the run.
    QString PathRefusal(QStringView storedName) const;
    // PathRefusal, else the refusal of an entry whose folder (a folder entry: the folder itself)
    // is or lies below a link a restore made (walk.Folders keeps them); posixTarget is the
    // entry's system path.
    QString EntryRefusal(QStringView storedName, const TRestoreWalk& walk, const QString& posixTarget,
                         bool folderEntry) const;
    // An entry that is not a link is written under storedName: a link of that name put off
    // before it is dropped (the later entry wins); their stored names, to be counted as
    // kReplacedByLaterEntry.
    QStringList EntryWritten(QStringView storedName);
    // Whether a link entry of storedName's name is put off (to be made at the end).
    bool IsDeferred(QStringView storedName) const;
    // Whether links keep what is at their names when MakeAll makes them (a restore that never
    // replaces): a link whose name is taken then, whatever took it since the name was judged, is
    // not made and is reported with kExistsNotReplaced. Off, a file or link there is replaced.
    void KeepExisting(bool keep) { FExisting = keep ? TOverExisting::Keep : TOverExisting::Replace; }
    // A link entry, made at the end: leaf -> text in posixFolder, the folder reached by walk;
    // written is what MakeAll reports once it is made (the entry's target).
    void Defer(const QString& storedName, const TRestoreWalk& walk, const QString& posixFolder,
               const QByteArray& leaf, const QByteArray& text, const QString& written);
    // After every file and folder of the run: makes the links put off, in the archive's order,
    // each only where its text, read from the folder it is really made in, stays inside the
    // restore folder (the walk's root; without one, where the target stops following the stored
    // name), noting each made in its walk's folders for the restore's later walks. Without a
    // root (the original place) a link in a folder that only its owner can write is the user's
    // own and is made as the archive holds it, absolute or climbing. A folder is judged once (by
    // device and inode, with its restore folder) for as long as the walk's folders hold it.
    // openFolder gives a folder's descriptor (kept by the caller) or -1; made is told of each link
    // made, by its written text; failed of each link not made, with the reason it was refused, or
    // with none and errno set (kExistsNotReplaced, as KeepExisting says, is no failure).
    void MakeAll(const std::function<int(const TRestoreWalk& walk, const QString& posixFolder)>& openFolder,
                 const std::function<void(const QString& written)>& made,
                 const std::function<void(const QString& storedName, const QString& refusal)>& failed);

private:
    // The refusal of a folder reached through a link a restore made, or empty.
    QString MadeLinkRefusal(const TRestoreWalk& walk, const QString& posixFolder) const;
    struct TDeferred {
        QString Key, StoredName, Written;
        TRestoreWalk Walk;
        QString Folder, LinkRoot;
        QByteArray Leaf, Text;
    };
    QSet<QString> FNames;  // the link entries' names, "/" separated, no empty or "." steps
    QList<TDeferred> FDeferred;
    QSet<QString> FDeferredKeys; // the keys of FDeferred
    QSet<TFileId> FMade;   // the links this run made
    TOverExisting FExisting = TOverExisting::Replace;
};

// What a folder entry's mode and time come to.
enum class TFolderStamp {
    Noted,         // given by Apply (a folder that was there: its time alone, when existing ones take it)
    RestoreFolder, // the folder restored into, the user's: never changed
    ThroughLink,   // its name reaches a folder that was there only through a link: never changed (kept)
    Kept,          // a folder that was there, and existing ones keep their time: never changed (kExistsNotReplaced)
    Failed         // not reached (errno)
};

// The recorded modes and times of folder entries, given once the files inside them are written
// (a file made in a folder changes its time), deepest first, and never to the folder the walk
// starts at; decided by device and inode when noted and again when given. The recorded mode goes
// only to a folder a walk of the restore made (walk.Folders knows them by identity), also where
// the entry's name reaches it through a link the walk follows (the user's own layout); a folder
// that was there keeps its mode and owner, and its time unless the restore replaces what exists
// (GiveExistingTimes) and the entry's own name reaches it with no link followed below the
// restore folder (the walk's root; at the original place, a walk under OpenFolderBelow's rule to
// the folder that holds it, the folder itself no link).
class TFolderStamps {
public:
    // Whether folders that were there take the recorded times (a restore that replaces what
    // exists); off, they are kept whole.
    void GiveExistingTimes(bool give) { FExistingTimes = give; }
    // A folder entry's recorded permission bits (-1: none) and modification time (ms since the
    // epoch; -1: none), for the folder posixFolder the walk reaches. A later entry of the same
    // folder takes the earlier one's place.
    TFolderStamp Note(const TRestoreWalk& walk, const QString& posixFolder, int mode, int64_t modifiedMs);
    // Gives every noted folder its mode and time; the folders it could not reach or change, or
    // that are no longer the folder noted.
    QStringList Apply();
    bool IsEmpty() const { return FFolders.isEmpty(); }

private:
    struct TFolder {
        TRestoreWalk Walk;
        QString Folder;
        int Mode;
        int64_t ModifiedMs;
        TFileId Id;
        bool Linked; // reached through a link the walk follows: found again as the walk reaches it
    };
    QList<TFolder> FFolders;
    QHash<TFileId, qsizetype> FIndex; // folder -> its place in FFolders
    bool FExistingTimes = false;
};

} // namespace zevb::platform
