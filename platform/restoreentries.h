// Entries of archives that are not regular files, as a restore makes them: the kind a recorded
// Unix mode gives, link entries made only where they stay inside the restore folder (on the
// folder's descriptor), and the modes and times of folder entries given after their files.
#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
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
// The permission bits a restored entry of the kind takes from a recorded mode: for a regular
// file or a folder the recorded bits (no set-id or sticky bits), for any other kind none (-1).
int EntryPermissionBits(uint32_t unixMode);

// The longest link text a restore reads from an entry.
constexpr int kMostLinkText = 4095;
// Why a link entry is not made, or empty when it may be: its text must be relative, hold no NUL,
// and climb ("..", leading steps only) no higher than the folders between the restore folder
// and the link (stepsBelowRoot), so that it stays inside the restore folder whatever links made
// the same way lie on its way.
QString LinkEntryRefusal(const QByteArray& linkText, int stepsBelowRoot);
// The folders between the restore folder and a target's folder: the target's trailing steps it
// shares with the stored path ("\" or "/" separated), less the leaf.
int StepsBelowRestoreRoot(const QString& storedPath, const QString& posixTarget);
// Makes the link leaf -> text in the folder folderFd, replacing a file or link of that name
// (never a folder); as root the link takes the folder's owner. False with errno.
bool MakeLinkEntry(int folderFd, const QByteArray& leaf, const QByteArray& text);

// The recorded modes and times of folder entries, given once the files inside them are written
// (a file made in a folder changes its time), deepest first, each folder reached by descriptors
// from its base: a link planted on the way is never followed.
class TFolderStamps {
public:
    // A folder entry's recorded permission bits (-1: none) and modification time (ms since the
    // epoch; -1: none); the folder is reached as OpenFolderBelow(posixBase, posixFolder, false,
    // itemFolder) reaches it. A later entry of the same folder takes the earlier one's place.
    void Note(const QString& posixBase, const QString& posixFolder, int mode, int64_t modifiedMs,
              const QString& itemFolder = QString());
    // Gives every noted folder its mode and time; the folders it could not reach or change.
    QStringList Apply();
    bool IsEmpty() const { return FFolders.isEmpty(); }

private:
    struct TFolder {
        QString Base, Folder, ItemFolder;
        int Mode;
        int64_t ModifiedMs;
    };
    QList<TFolder> FFolders;
    QHash<QString, qsizetype> FIndex; // folder -> its place in FFolders
};

} // namespace zevb::platform
