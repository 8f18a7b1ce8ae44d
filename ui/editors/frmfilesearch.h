// "File Search": searches a folder tree with filters and adds the chosen files to a profile as
// single-file items. The walk runs on a worker thread; rows arrive by queued calls and the
// window stays usable (the search button cancels).
#pragma once
#include <QDialog>
#include <atomic>
#include <memory>

class QLabel;
class TBackupFilterOptions;
class TBackupSet;
struct TZEVFoundFile;

namespace Ui {
class TfrmFileSearch;
}

class TfrmFileSearch : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileSearch(QWidget* parent = nullptr);
    ~TfrmFileSearch() override;

    // 1 when files were added, else 2.
    int Execute(TBackupSet* profile);
    bool Searching() const { return FSearching; }
    TBackupFilterOptions* SearchFilter() const { return FFilter.get(); }
    QString StatusText(int panel) const;

public slots:
    void btnSearchClick();
    void btnAddClick();
    void btnBrowseClick();
    void btnAdvancedClick();
    void btnViewClick();
    void btnExecuteClick();
    void menuSelectAllClick();
    void menuDeselectAllClick();
    void menuInvertSelectionClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void UpdateControls();
    void AddRows(const QList<TZEVFoundFile>& files);
    void ShowMenu(const QPoint& pos);
    QString SelectedPath() const;
    void SetAllChecks(int mode);

    std::unique_ptr<Ui::TfrmFileSearch> ui;
    std::unique_ptr<TBackupFilterOptions> FFilter;
    TBackupSet* FProfile = nullptr;
    bool FSearching = false;
    std::atomic<bool> FCancel{false};
    qint64 FTotal = 0;
    QLabel* FPanel0;
    QLabel* FPanel1;
};
