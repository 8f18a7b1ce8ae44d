// What the archive-list operations of the open-profile controller share with their callers: the
// job that runs a deletion, the deletion record, the scheduled-task lookup, and the matcher that
// tells which files of a folder belong to an archive.
//
// Thread rules: the matchers and ArchiveFileBase are pure and may be called from any thread.
#pragma once
#include "platform/heldfolder.h"
#include "zvbdefs.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>

class TArchiveItem;
class TBackupSet;
class TBackupThread;
class TZEVFTP;

// What an archive operation needs of the job that runs it (the job thread implements it).
class IZEVBArchiveJob {
public:
    virtual ~IZEVBArchiveJob() = default;
    // A line of the job's log (level 0 info, 1 warning, 2 error).
    virtual void LogLine(const QString& text, uint8_t level = 0, uint8_t style = 0) = 0;
    // The job's present result (0 success).
    virtual int GetJobResult() const = 0;
    // The job thread, when a job thread runs the operation.
    virtual TBackupThread* JobThread() const { return nullptr; }
};

// A job thread as the job of an archive operation (the thread is not owned).
class TZEVBThreadArchiveJob : public IZEVBArchiveJob {
public:
    explicit TZEVBThreadArchiveJob(TBackupThread* thread) : FThread(thread) {}
    void LogLine(const QString& text, uint8_t level = 0, uint8_t style = 0) override;
    int GetJobResult() const override;
    TBackupThread* JobThread() const override { return FThread; }

private:
    TBackupThread* FThread;
};

// An archive deletion, filled by the caller after InitDeleteArchiveParams.
struct TZEVBDeleteArchiveParams {
    TBackupSet* Profile = nullptr;
    TArchiveItem* Archive = nullptr;
    uint8_t Confirmed = 0;            // 1: no confirmation question
    IZEVBArchiveJob* Thread = nullptr; // the job that deletes (nullptr from the GUI)
    TZEVFTP* FTPSession = nullptr;     // connection for FTP targets (nullptr: take one)
    uint8_t KeepFiles = 0;            // 1: only the list and the main catalog
    uint8_t KeepArchiveFiles = 0;     // 1: as KeepFiles for Archive itself, not for its dependants
    uint8_t KeepFolder = 0;           // 1: the archive's folder stays
    uint8_t SaveProfile = 1;          // 1: save the profile afterwards when not busy
    QStringList* DeletedList = nullptr; // receives the FileName of every archive deleted
};

// The task scheduler's answers for Windows-engine schedules (the main window's scheduler).
class IZEVBTaskLookup {
public:
    virtual ~IZEVBTaskLookup() = default;
    virtual bool TaskExists(const QString& name) = 0;
    // The task's next run as a packed DOS date-time, 0 when none.
    virtual int32_t TaskNextRunTime(const QString& name) = 0;
};

class TZEVMsScheduler;
// The main window's task scheduler as the lookup (the scheduler is not owned).
class TZEVBMsTaskLookup : public IZEVBTaskLookup {
public:
    explicit TZEVBMsTaskLookup(TZEVMsScheduler* scheduler) : FScheduler(scheduler) {}
    bool TaskExists(const QString& name) override;
    int32_t TaskNextRunTime(const QString& name) override;

private:
    TZEVMsScheduler* FScheduler;
};

// ---- the files of an archive ----------------------------------------------------------------
// The name every file of a compressed archive starts with: FileName without its extension, and
// for a 7-Zip archive in volumes ("Data.7z.001") without the numbered extension as well.
QString ArchiveFileBase(const TArchiveItem* archive);
QString ArchiveFileBase(const QString& fileName, bool sevenZipVolumes);
// Whether a base name is taken for a new archive in the folder (Windows form), or among names:
// a file there has a name the program could write for an archive of that base (base + "." + one
// extension, optionally + "." + a numbered volume extension, or a catalog or log copy beside 7-Zip
// volumes: "Data.7z.txt"; "Data.2009.zip" does not take "Data"). Only for choosing a free name: which files are an archive's is IsWrittenArchiveFile's.
bool ArchiveBaseTaken(const QString& folder, const QString& base);
bool ArchiveBaseTaken(const QStringList& names, const QString& base);

// ---- what the program writes for an archive -------------------------------------------------
// Whether name, in the folder that holds the archive, is a file the program writes for it: the
// archive itself (a plain-copy archive is its folder), its numbered volumes (ZIP "x.z01", 7-Zip
// "x.7z.001", and the SQX volumes the run listed), the copy of its catalog and the copy of its
// job log when ownLogCopy says the file of its name is the copy written (IsOwnLogCopy), each by
// the exact name it gets for this archive's name and kind. Nothing else of its base name is the
// archive's: it is the user's or another tool's.
bool IsWrittenArchiveFile(const TArchiveItem& archive, const QString& name, bool ownLogCopy = false);
// What an archive records of the log copy the program wrote (TArchiveItem::LogCopy): of the
// local file written; empty when it cannot be read.
QString LogCopyRecord(const QString& localFile);
// Whether the file of the archive's log copy name, of size (content: its bytes, or null when
// they cannot be read here), is the copy the program wrote: as the archive recorded it (over a
// server, by its size alone); for an archive that recorded nothing, a copy that starts with the
// program's own log heading.
bool IsOwnLogCopy(const TArchiveItem& archive, qint64 size, const QByteArray* content);
// Whether content starts as a job log of the program's: the HTML form's head, or the text form's
// first line, one of captions ("Running backup job") and ": ".
bool IsProgramLog(const QByteArray& content, bool html, std::initializer_list<const char*> captions);
// IsOwnLogCopy of the file of the archive's log copy name in a local folder (Windows form, with
// "\"), read without following a link; false when there is none.
bool IsOwnLocalLogCopy(const QString& folder, const TArchiveItem& archive);
// The same in the folder held as dirFd.
bool IsOwnLocalLogCopy(int dirFd, const TArchiveItem& archive);
// The same for the file of that name in the session's present folder (size as its listing gave
// it, -1 when it did not), read into a temporary file.
bool IsOwnRemoteLogCopy(TZEVFTP* ftp, const TArchiveItem& archive, qint64 size = -1);
// Whether name is the file of a compressed archive or one of its volumes: a volume only of an
// archive recorded as split (VolumeSize), by the name its kind gives the volume and numbered up
// to the recorded number of volumes (an archive that recorded none has only its own file).
bool IsArchiveVolumeName(const TArchiveItem& archive, const QString& name);
// The files of a compressed archive just written in the folder (Windows form, with "\"), first
// to last volume, its own file included: of a split archive the volumes its own headers count
// (ZIP: the last volume's disk number; 7-Zip: the set's size over the first volume's), SQX the
// numbered names of its base. Only files that are there.
QStringList WrittenVolumeNames(const QString& folder, const TArchiveItem& archive, bool split);
// The entries of a folder that concern an archive: Written, the files the program wrote for it
// (they go with it); Kept, the other files of its base name, or with ownFolder (the folder is
// the archive's own) every other entry. Names keep the order they came in.
struct TArchiveFileNames {
    QStringList Written, Kept;
};
TArchiveFileNames SortArchiveFiles(const TArchiveItem& archive, const QStringList& files,
                                   const QStringList& folders = {}, bool ownFolder = false, bool ownLogCopy = false);
// The same over a local folder (Windows form): files only beside a compressed archive, folders
// too in its own folder.
// The folder is reached as a job reaches the folders it is told to use; a refused one gives none.
TArchiveFileNames ArchiveFilesIn(const QString& folder, const TArchiveItem& archive, bool ownFolder = false);
// The same in the folder held as dirFd; Written holds regular files only (anything else of their
// names is Kept), and identities receives each one's device and inode as listed.
TArchiveFileNames ArchiveFilesIn(int dirFd, const TArchiveItem& archive, bool ownFolder,
                                 QHash<QString, zevb::platform::FileIdentity>* identities = nullptr);
// Says in the job's log that each of names (in folder) was kept: "Kept (not written by this
// program)". Nothing without a job.
void LogKeptFiles(IZEVBArchiveJob* job, const QString& folder, const QStringList& names);

// ---- what a plain-copy archive holds --------------------------------------------------------
// The name a stored file has below a plain-copy archive's folder ("\\"-separated as stored):
// the stored path itself for the catalog, the "$DATA" files and plain copies, with the extension
// of a one-file archive or of an encrypted file otherwise.
QString FlatStoredFileName(const TBackupSet& profile, const TArchiveItem& archive, const QString& storedPath);
// A file the catalog of a plain-copy archive lists in its folder: its path below the folder ("/"),
// and for a plain copy the size and date (DOS) it was stored with (-1 and 0 for a one-file
// archive or an encrypted file, whose own size and date the catalog does not hold).
struct TListedFlatFile {
    QString Path;
    qint64 Size = -1;
    int32_t FileDate = 0;
};
// Whether the file at a listed path is the one listed: a regular file, and for a plain copy of
// the listed size and date (the same moment seen from another time zone too; any moment before
// or after the years the stored date holds for its first or last moment).
bool IsListedFlatFile(const TListedFlatFile& listed, qint64 size, int64_t modifiedSeconds);
// The data files of a plain-copy archive's items in its folder (open as folderFd), as the run
// writes them ("$DATA/<n>.zvb" that start as one does), by their paths below it ("/"), sorted.
QStringList FlatItemDataFiles(int folderFd);
