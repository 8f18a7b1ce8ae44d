// The walk of the file search: every file below a folder that the search filter includes.
// Symbolic links are never followed into folders; files inside the program's temporary folder
// are left out. Runs on any thread; the cancel flag is read whenever a folder is entered.
#pragma once
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

class TBackupFilterOptions;

struct TZEVFoundFile {
    QString Path; // Windows form
    qint64 Size = 0;
    double Date = 0; // local date-time, days since 1899-12-30
};

// folder: Windows form. found gets the files in batches; unreadable folders are skipped.
void SearchFolderTree(const QString& folder, TBackupFilterOptions* filter, const QString& tempFolder,
                      const std::atomic<bool>& cancel, const std::function<void(QList<TZEVFoundFile>&&)>& found);
// Tests only: called on the walking thread with each folder (Windows form) as it is entered.
inline std::function<void(const QString& folder)> SearchFolderEnteredHook;
