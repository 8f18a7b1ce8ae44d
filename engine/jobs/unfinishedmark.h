// The mark a backup run keeps beside an archive it writes and has not listed yet. It names the
// profile, the run's work folder and every file the run put under a final name, each with its
// device, inode, size and time (the device and inode compared only where they last, see
// platform/recordedidentity.h: a later run may see the disk mounted again). The live run holds an
// advisory lock on it; a later run of the same profile that finds it unlocked removes what it
// recorded and still matches, and nothing else.
//
// The file: the owner's ID on the first line, then "zevbmark 2", then one line per record:
//   work <device> <inode> <name>         the run's private work folder (beside the archive, or in
//                                        the plain-copy folder)
//   folder <device> <inode> <name>       the plain-copy archive folder that holds the mark, by the
//                                        name the run gave it
//   file <device> <inode> <size> <mtime> <name>  a file under its final name (mtime in ns); in a
//                                        plain-copy folder's mark, its path below the folder ("/")
//   listed / unlisted                   a profile is about to list what it records / no longer does
//   writer <key>                        the profile file whose run made the mark (after the owner)
//   purged                              what it records belongs to an archive a purge deletes
// What a mark records while a profile may list it (from "listed" to "unlisted") is removed only by
// a run of the profile file that made it, which knows whether its saved list holds the archive.
// Names are percent-encoded; a record counts only for a file of the marked archive's name (or its
// work folder, or a path below the marked folder) in a mark this user owns. Lines are only
// appended; a last line without its newline (a run killed while writing it) is ignored. A mark
// without "zevbmark 2" (an earlier release's) records nothing to verify: it is kept and logged,
// and nothing of its name is removed.
#pragma once
#include "platform/heldfolder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

class TUnfinishedMark {
public:
    enum TTake { Taken, Held, Failed };
    // Log lines: text and level (0 information, 1 warning, 2 error).
    using TLog = std::function<void(const QString& text, int level)>;

    TUnfinishedMark() = default;
    ~TUnfinishedMark(); // the lock goes, the mark stays
    TUnfinishedMark(const TUnfinishedMark&) = delete;
    TUnfinishedMark& operator=(const TUnfinishedMark&) = delete;

    // The mark's name beside a compressed archive of base, and inside a plain-copy folder.
    static QString ArchiveMarkName(const QString& base);
    static const QString& FolderMarkName();
    // The work folder's name of base.
    static QString WorkFolderName(const QString& base);
    // Why a folder another account may write is refused where no folder is held by descriptor.
    static QString NoHeldPathsReason();
    // Why a file could not be moved into the folder folderFd without replacing a name (error from
    // platform::MoveNoReplace): a disk that offers no safe way is named.
    static QString MoveRefusal(int error, int folderFd);

    // Creates the mark at path (Windows form) for owner, made by a run of the profile file
    // writer, and locks it; Held when a file of that name is there already. The mark's folder is
    // held from here on: the one folder given (made by this run), else the folder of path reached under the link rule.
    TTake Take(const QString& path, const QByteArray& owner, const QByteArray& writer = QByteArray(),
               const zevb::platform::THeldFolder* folder = nullptr);
    bool IsHeld() const { return FFd >= 0; }
    const QString& Path() const { return FPath; }

    // Makes the work folder (mode 0700) beside the mark, holds it and records it; the path that
    // reaches the folder made through the descriptor held (see THeldFolder::Path), with "\".
    // Empty when it could not be made and held (then the folder's name, with why, in failure), or
    // when no file can be moved from it into place without replacing a name there, as tried on a
    // small file before anything is written (then cannotPublish, and the target folder with why).
    QString MakeWorkFolder(const QString& base, QString* failure = nullptr, bool* cannotPublish = nullptr);
    const QString& WorkFolder() const { return FWork; }
    // The regular files in the held work folder (what the run wrote there), sorted.
    QStringList WorkFiles() const;
    // Records a file of the held work folder under name, the final name it is moved to.
    bool RecordWorkFile(const QString& name);
    // Moves a file of the held work folder to the same name in the mark's held folder, never
    // over anything there; false with the reason.
    bool PublishWorkFile(const QString& name, QString* why);
    // The path that reaches the mark's folder through the descriptor held, with "\"; empty when
    // none is held.
    QString HeldFolderPath() const;
    // The mark's folder as held (-1 when none is).
    int HeldFolderFd() const { return FHeld.Fd(); }
    // Records the folder that holds the mark (a plain-copy archive) by its name.
    bool RecordFolder();
    // Records a file the run wrote into the marked plain-copy folder, by its path below it ("\\"
    // or "/"), as it is now (a regular file only). Not synced one by one: a record lost with the
    // machine keeps its file, and the folder with it.
    bool RecordFileBelow(const QString& relative);
    // Moves the file name of the held work folder to relative ("\\" or "/") below the marked
    // plain-copy folder (its folders there already, no link followed), never over anything there,
    // once the mark records it under that path: a run stopped before the move leaves it in the
    // work folder, one stopped after it a file its mark names. False with the reason (and errno).
    bool PublishWorkFileBelow(const QString& name, const QString& relative, QString* why);
    // Records a file of the mark's folder by its name, as it is now (a regular file only).
    bool RecordFile(const QString& name);
    // Removes the work folder with its regular files (the run's own, through the descriptor held),
    // once the archive is out.
    void RemoveWorkFolder();
    // Says in the mark that a profile is about to list what it records (before the profile is
    // saved), or no longer does (after a save that took it off, or a save that failed).
    bool SetListed(bool listed);
    // The first recorded file (or the recorded folder) whose name no longer leads to it (empty:
    // none).
    QString ChangedFile() const;

    // Removes what this mark recorded and still matches, then the mark itself; logs each file
    // removed and each kept; keeps all while the mark says a profile may list it. A plain-copy
    // folder loses the files the run wrote into it, and goes itself when nothing else is left in
    // it, only while it has the name and identity the run gave it. ownRun: the mark is this run's
    // own (its archive is discarded), not an earlier run's. The mark must be held.
    void RemoveRecorded(const TLog& log, bool ownRun = false);
    // Removes the mark only (its archive is listed now) and drops the lock; with folder, a
    // plain-copy folder's mark takes the folder along when nothing else is left in it and it is
    // still the one recorded.
    void Release(bool folder = false);
    // Says in the mark that it records an archive a purge is deleting (not an unfinished one).
    bool SetPurged();
    // Puts the records written unsynced on disk.
    bool Sync();

    // Tests only: called when a new mark has just taken its name, and when a file of the work
    // folder is recorded and not yet moved to its place (relative, "/").
    static inline std::function<void(const QString& path)> NamedHook;
    static inline std::function<void(const QString& relative)> RecordedHook;

    // Whether anything (a link too) is at path (Windows form).
    static bool Exists(const QString& path);
    // Removes the mark of the plain-copy folder dirFd when it is this user's and no live run
    // holds it (the folder's archive is listed: the mark has nothing more to say).
    static void RemoveUnheldFolderMark(int dirFd);

    // Goes through the marks of folder (Windows form, with "\"): those of owner that no live run
    // holds have what they recorded removed, unless listed(name) says the archive they mark is
    // listed, in which case only the mark goes. A mark of a run stopped around its profile's save
    // is settled by a run of the same profile file (writer): listed, or removed as its own; a
    // run of another file keeps it. Marks of others are passed over. Returns the number of
    // marks removed.
    static int Sweep(const QString& folder, const QByteArray& owner, const QByteArray& writer,
                     const std::function<bool(const QString&)>& listed, const TLog& log);

private:
    struct TRecord {
        QByteArray Kind; // "work", "folder" or "file"
        quint64 Device = 0, Inode = 0;
        qint64 Size = -1;
        qint64 Modified = 0; // ns since 1970
        QString Name;
    };
    int FFd = -1;
    zevb::platform::THeldFolder FHeld;     // the mark's folder
    zevb::platform::THeldFolder FWorkHeld; // the work folder this run made
    QString FPath;   // the mark, Windows form
    QString FFolder; // its folder, Windows form with "\"
    QString FWork;
    bool FVersioned = false; // the mark records its files
    bool FListed = false;    // a profile may list what it records
    bool FPurged = false;    // it records a deleted archive
    QByteArray FOwner;
    QByteArray FWriter;
    QList<TRecord> FRecords;

    bool Append(const TRecord& record, bool sync = true);
    // Takes record in, in place of an earlier one of its kind and name.
    void Keep(const TRecord& record);
    // Records the file raw of dirFd, just moved there as the recorded name, as it is at its place.
    void RecordPlaced(int dirFd, const QByteArray& raw, const QString& name);
    // Records the regular file relative ("/" separated) of the held folder under name.
    bool RecordFileIn(const zevb::platform::THeldFolder& folder, const QString& relative, const QString& name,
                      bool sync);
    // RemoveRecorded of a plain-copy folder's mark.
    void RemoveRecordedFolder(const TLog& log, bool ownRun);
    // Whether st (a file as looked at in the held folder) is the file record describes, as
    // written, and this user's.
    bool IsRecordedFile(const struct stat& st, const TRecord& record) const;
    // Empties and removes the work folder of the folder parentFd that is the one recorded (opened
    // from parentFd without following a link, this user's, of the recorded identity, emptied
    // through its descriptor); false when it stays.
    static bool RemoveWorkFolderAt(int parentFd, const TRecord& record);
    QByteArray NameInFolder(const QString& name) const;
    // Whether record is the work folder this run made and holds.
    bool IsHeldWork(const TRecord& record) const;
    // Opens an existing mark and locks it; Held when a live run holds it, Failed when it is no
    // regular file or cannot be opened.
    TTake Adopt(const QString& path);
    bool Read();
    void Unlock();
};
