// Copies the archives of a profile to a new target folder: the file copier that keeps paths
// relative to a base folder, and the archive copier that lists a profile's archive files and
// copies them on a worker thread behind the progress dialog.
//
// A copy is all or nothing and replaces nothing: a file of a target's name already there stops it
// before anything is written; every file goes first to a temporary name beside its target, and
// only when all of them arrived are they renamed into place (never over a file); a failure
// removes the temporary files again. A killed copy leaves only temporary names (".zevcopy"), never a half archive
// under an archive's name. The source files are never touched.
#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class TBackupSet;
class TBackupSetManager;
class TZEVFTP;
class QWidget;

// Where the files of a copy go below a target root.
class TZEVFileCopier {
public:
    QString TargetRoot; // Windows form

    // The path prefix cut off the sources; empty: only the file name is kept.
    void SetBaseFolder(const QString& folder);
    QString BaseFolder() const { return FBase; }
    // Where path goes: target root + the path below the base, or + its file name when the path
    // is not below the base.
    QString TargetFor(const QString& path) const;

private:
    QString FBase;
};

// One file of a planned copy.
struct TZEVCopyPair {
    QString Source; // Windows form
    QString Target;
};

// Reports of a planned copy: a log line (level 0 info, 2 error) and the files done.
struct TZEVCopyReports {
    std::function<void(const QString& text, int level)> Log;
    std::function<void(int done, int total)> Progress;
    std::atomic<bool>* Cancel = nullptr;
};

// Copies all pairs or none (see above). Safe on any thread. False after a failure, with the
// reason logged and every temporary file removed.
bool CopyPairsAllOrNothing(const QList<TZEVCopyPair>& pairs, const TZEVCopyReports& reports);

// A name from a listing that can become one local name: not empty, "." or "..", no separator,
// drive, NUL, CR or LF.
bool IsSafeListedName(const QString& name);

// What a copy of a profile's archives takes (Windows form) and the lines on what it leaves:
// Kept, files that are not the archives' own; Refused, archives it cannot copy (then nothing is).
struct TZEVArchiveCopyList {
    QStringList Files, Kept, Refused;
};
struct TZEVArchiveCopyPlan {
    QList<TZEVCopyPair> Pairs;
    QStringList Kept, Refused;
};

class TArchiveCopier {
public:
    explicit TArchiveCopier(QWidget* owner = nullptr) : FOwner(owner) {}

    // The files of the profile's archives at its present target, each by the names the program
    // wrote for it: a compressed archive's (in its own folder too), a plain copy's as its catalog
    // lists them (read with controller, else the program's archive list) with its log copy. The
    // other files of their names or folders stay; a plain copy whose catalog cannot be read is
    // refused.
    static TZEVArchiveCopyList ListArchiveFiles(TBackupSet* profile, TBackupSetManager* controller = nullptr);
    // Every file to copy for the profile's archives, from its present target to newFolder.
    static TZEVArchiveCopyPlan PlanArchiveCopy(TBackupSet* profile, const QString& newFolder,
                                               TBackupSetManager* controller = nullptr);
    // Copies the archives to newFolder on a worker behind the progress dialog, which waits for
    // the user's close. True when every archive file was copied (or there was none).
    bool CopyArchives(TBackupSet* profile, const QString& newFolder);
    // Downloads the archives from the profile's FTP target into newFolder, with a connection of
    // the open-profile controller's pool: the files the program wrote for each (as ListArchiveFiles
    // takes them), never over a local file. False when the folder cannot be made, a file is
    // there already, a download failed or there was no connection.
    bool DownloadArchives(TBackupSet* profile, const QString& newFolder);
    // The open-profile controller whose FTP pool downloads use; nullptr: the program's.
    TBackupSetManager* Controller = nullptr;
    // Set by tests: called with the progress dialog once it shows its finished state.
    static std::function<void(QWidget* dialog)>& OnFinishedHook();

private:
    // Runs work on a worker behind the progress dialog (log, bar), then shows the finished state
    // and waits for the user's close. With an abort (a step on a network peer) Cancel raises the
    // reports' flag and abort wakes the worker's blocking call; without one Cancel is disabled.
    bool RunWithProgress(const QStringList& entries, int total, const std::function<bool(const TZEVCopyReports&)>& work,
                         const std::function<void()>& abort = {});

    QWidget* FOwner;
};
