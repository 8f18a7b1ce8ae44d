// Finds files in the archives of one profile through their catalogs (foreign archives through
// their listings) with the window's own filters, or lists every archived version of one stored
// file. The rows are read and tested on a worker thread and reach the list in batches; the
// window stays responsive so that Cancel stops the search at once. GUI thread only.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

class QStandardItemModel;
class TArchiveItem;
class TBackupFilterOptions;
class TBackupSet;
class TBackupSetManager;

namespace Ui {
class TfrmArchiveSearch;
}

// One entry found, with the list's texts made on the search's thread (a file type's name and a
// local date take tens of microseconds each: the type database and the time zone).
struct TArchiveSearchHit {
    QString NameText; // the shown path, hidden characters made visible
    QString SizeText;
    QString TypeText;
    QString DateText;
    QString StoredPath;
    qint64 Size = 0;
    TArchiveItem* Archive = nullptr;
};

class TfrmArchiveSearch : public QDialog {
    Q_OBJECT
public:
    explicit TfrmArchiveSearch(QWidget* parent = nullptr);
    ~TfrmArchiveSearch() override;

    TBackupSetManager* Controller = nullptr; // nullptr: the program's

    // Shows the window modally on the profile, the archive to preselect (nullptr: all) and, for
    // the versions form, the stored path of the file. Close ends it with OK.
    int Execute(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath);
    // Prepares the window as Execute does, without showing it (tests).
    void Prepare(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath);
    // Runs one search to its end (or its cancel).
    void Search();
    bool Searching() const { return FSearching; }
    void Cancel();
    TBackupFilterOptions* FilterOptions() const { return FFilters.get(); }
    QStandardItemModel* Results() const { return FModel; }
    // The archive and stored path of a result row.
    TArchiveItem* RowArchive(int row) const;
    QString RowStoredPath(int row) const;

    static void RunSearch(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath);

    // The size it opens in without a stored placement: room for its fields and every column of
    // its results.
    QSize sizeHint() const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    TBackupSetManager* Manager() const;
    void SearchClick();
    void AddRows(const QList<TArchiveSearchHit>& hits);
    void UpdateButtons();
    int CurrentRow() const;
    void ViewClick();
    void ExecuteClick();
    // The row's file extracted (downloaded) on a worker behind the progress dialog; empty on failure.
    // The failure box names the file by shownPath, as the list shows it.
    QString ExtractBehindProgress(TArchiveItem* archive, const QString& storedPath, const QString& shownPath);
    void RestoreClick();
    void AdvancedClick();
    void SetIdle(bool idle);
    // Reads one archive on a worker thread; false when it was stopped.
    bool SearchArchive(TArchiveItem* archive);

    Ui::TfrmArchiveSearch* ui;
    QPointer<TBackupSet> FProfile;
    QPointer<TArchiveItem> FArchive;
    QString FStoredPath;
    std::unique_ptr<TBackupFilterOptions> FFilters;
    QStandardItemModel* FModel;
    bool FSearching = false;
    int FColumnsWidth = 0; // of the results' columns as the window opens
    std::atomic<bool> FStop{false};
};
