// The file side of extracting to disk: entry names made into target paths that stay inside the
// target folder, temporary files beside the targets, and one flush of the target file systems
// before a run reports success.
#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include "platform/fileops.h"
#include "platform/restoreentries.h"
#include <sys/types.h>

namespace zevb::zip {

// Extraction temporaries are "<prefix><pid>-<random>.tmp" in the target's folder.
extern const char ExtractTempPrefix[];

// The Windows-form target of an entry. `name` has "\" separators; empty steps and "." are
// dropped; a ".." step, NUL, CR or LF refuses it. An entry's own name (`ownName`) is also
// refused when it is absolute or starts with a drive, and is joined under `base`; a name that a
// handler gave may be a full path (drive or UNC), anything else it gives is joined under `base`
// too. With `keepFolders` off only the last step is joined. A joined target whose normalised
// system path does not lie inside that of `base` is refused. False when refused; a name without
// steps gives `base` itself.
bool EntryTargetPath(const QString& name, bool ownName, const QString& base, bool keepFolders, QString& path);

// One extraction run into files. Each target's folder is reached from a base by descriptors
// (no link on the way below the base is followed) and each file is made and renamed on its
// folder's descriptor. Not thread-safe; lives for one run of the processing loop.
class TZAExtractRun {
public:
    TZAExtractRun() = default;
    TZAExtractRun(const TZAExtractRun&) = delete;
    TZAExtractRun& operator=(const TZAExtractRun&) = delete;
    ~TZAExtractRun();

    // Opens the folder of a target, walking from nativeBase and making the missing steps under
    // the link rule of platform::OpenFolderBelow;
    // folders stay open for the run, so a folder is walked once. The first time a folder is used
    // (known by device and inode, under whichever name), the temporaries that an interrupted
    // extraction left there (their process is gone, or this one holds them no more) are removed
    // and its file system is noted for the final flush; this run's own never are. The descriptor stays the run's, the folder that CreateTemp,
    // PlaceTemp, RemoveTemp and DeferReplacement work in, until the next OpenFolder; -1 with
    // errno (ELOOP when a step is a link) when it cannot be reached.
    int OpenFolder(const platform::TRestoreWalk& walk, const QString& nativeFolder);
    // The run's own folders, for walks that bring none.
    platform::TRestoreFolders& Folders() { return FFolders; }
    // Creates a new temporary file (mode 0600; as root owned like its folder) in the open folder;
    // the descriptor and the temporary's name, or -1 (errno set).
    int CreateTemp(QByteArray& tempName);
    // Gives a complete temporary of the open folder the name there, over what is at it as
    // existing says (platform::PlaceRestoredFile); false with errno, the temporary left.
    bool PlaceTemp(const QByteArray& tempName, const QByteArray& name, platform::TOverExisting existing);
    // The open folder's descriptor (the run's), or -1.
    int FolderFd() const { return FFolderFd; }
    // Removes a temporary of the open folder.
    void RemoveTemp(const QByteArray& tempName);
    // Flushes every file system that received a file (syncfs). False when one reports an error.
    bool SyncFileSystems();

    // A complete temporary of the open folder that is to replace an existing file waits until
    // enough of them have gathered; then one flush makes them all durable before they are renamed,
    // so that a crash never leaves a replaced file destroyed, without a flush per file.
    // `written` is what placed gives back for it once it is in place.
    void DeferReplacement(const QByteArray& tempName, const QByteArray& name, const QString& entryName, qint64 bytes,
                          const QString& written = QString());
    bool ReplacementsDue() const;
    // Flushes and renames the waiting temporaries; the entry names whose file could not be put
    // in place (their temporaries are removed, the old files stay). The written texts of those
    // put in place go to placed.
    QStringList CommitReplacements(QStringList* placed = nullptr);

    // A temporary by its folder's identity (held open by the run while the temporary waits) and
    // its name there.
    struct TTempId {
        platform::TFileId Folder;
        QByteArray Name;
        friend bool operator==(const TTempId& a, const TTempId& b) { return a.Folder == b.Folder && a.Name == b.Name; }
        friend size_t qHash(const TTempId& t, size_t seed = 0) { return platform::qHash(t.Folder, seed) ^ ::qHash(t.Name, seed); }
    };

private:
    void RemoveStaleTemps(int folderFd, const platform::TFileId& folder);
    void CloseFolder();
    struct Replacement {
        int folderFd; // one of FReplacementFolders
        QByteArray temp;
        QByteArray name;
        QString entryName;
        QString written;
    };
    QSet<platform::TFileId> FPrepared; // the folders swept of stale temporaries, by identity
    QHash<dev_t, int> FFileSystems; // one open folder per file system
    int FFolderFd = -1;
    QString FFolder, FFolderBase, FFolderRoot;
    platform::TFileId FFolderId; // the open folder's
    const platform::TRestoreFolders* FFoldersUsed = nullptr; // the folders FFolderFd is of
    quint64 FFoldersGeneration = 0;
    bool FGiveFolderOwner = false; // new files need the open folder's owner given
    platform::TRestoreFolders FFolders;
    QHash<QString, int> FReplacementFolders; // the folders of the waiting replacements, open
    QList<Replacement> FReplacements;
    QList<TTempId> FTemps; // every temporary this run made, live until the run ends
    qint64 FReplacementBytes = 0;
};

} // namespace zevb::zip
