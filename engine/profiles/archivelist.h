// What the archive-list operations of the open-profile controller share with their callers: the
// job that runs a deletion, the deletion record, the scheduled-task lookup, and the matcher that
// tells which files of a folder belong to an archive.
//
// Thread rules: the matchers and ArchiveFileBase are pure and may be called from any thread.
#pragma once
#include "zvbdefs.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class TArchiveItem;
class TBackupSet;
class TZEVFTP;

// What an archive operation needs of the job that runs it (the job thread implements it).
class IZEVBArchiveJob {
public:
    virtual ~IZEVBArchiveJob() = default;
    // A line of the job's log (level 0 info, 1 warning, 2 error).
    virtual void LogLine(const QString& text, uint8_t level = 0, uint8_t style = 0) = 0;
    // The job's present result (0 success).
    virtual int GetJobResult() const = 0;
};

class TBackupThread;
// A job thread as the job of an archive operation (the thread is not owned).
class TZEVBThreadArchiveJob : public IZEVBArchiveJob {
public:
    explicit TZEVBThreadArchiveJob(TBackupThread* thread) : FThread(thread) {}
    void LogLine(const QString& text, uint8_t level = 0, uint8_t style = 0) override;
    int GetJobResult() const override;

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
// True when name is base + "." + one extension (no "."), optionally followed by "." + a numeric
// volume extension: "Data.zip", "Data.z01", "Data.acd", "Data.7z.001" for the base "Data", but
// not "Data.2009.zip" (another archive's file). Names compare exactly; nothing in base is wild.
bool IsArchiveFileName(const QString& name, const QString& base);
// The names of the files (not folders) in the folder (Windows form) that belong to the base.
QStringList FindArchiveFiles(const QString& folder, const QString& base);

// ---- what the program writes for an archive -------------------------------------------------
// Whether name, in the folder that holds the archive, is a file the program writes for it: the
// archive itself (a plain-copy archive is its folder), its numbered volumes (ZIP "x.z01", 7-Zip
// "x.7z.001", and the SQX volumes the run listed), the copy of its catalog and the copy of its
// job log, each by the exact name it gets for this archive's name and kind. Nothing else of its
// base name is the archive's: it is the user's or another tool's.
bool IsWrittenArchiveFile(const TArchiveItem& archive, const QString& name);
// Whether name is the file of a compressed archive or one of its volumes, by the names its kind
// gives them (SQX: numbered names of its base).
bool IsArchiveVolumeName(const TArchiveItem& archive, const QString& name);
// The entries of a folder that concern an archive: Written, the files the program wrote for it
// (they go with it); Kept, the other files of its base name, or with ownFolder (the folder is
// the archive's own) every other entry. Names keep the order they came in.
struct TArchiveFileNames {
    QStringList Written, Kept;
};
TArchiveFileNames SortArchiveFiles(const TArchiveItem& archive, const QStringList& files,
                                   const QStringList& folders = {}, bool ownFolder = false);
// The same over a local folder (Windows form): files only beside a compressed archive, folders
// too in its own folder.
TArchiveFileNames ArchiveFilesIn(const QString& folder, const TArchiveItem& archive, bool ownFolder = false);
// Says in the job's log that each of names (in folder) was kept: "Kept (not written by this
// program)". Nothing without a job.
void LogKeptFiles(IZEVBArchiveJob* job, const QString& folder, const QStringList& names);
