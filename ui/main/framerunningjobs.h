// The running-jobs view: every job of the program (local, waiting, mirrored from the service) as
// a row with its start time, progress, elapsed time and state, and the pop-up menu to show, run,
// stop, pause and resume jobs, edit or open their profiles and clear finished ones. It reads the
// job manager's rows. GUI thread only.
#pragma once
#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class QAction;
class QMenu;
class QMainWindow;
class QTreeView;
class TZEVBJobManager;
struct TJobInfo;
struct TZEVBJobRow;

class TZEVBRunningJobsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Roles { PercentRole = Qt::UserRole + 1 };
    explicit TZEVBRunningJobsModel(TZEVBJobManager* manager, QObject* parent = nullptr);
    // The manager whose rows it shows (may come after the view).
    void SetManager(TZEVBJobManager* manager);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    TZEVBJobRow* Row(int row) const;
    int RowOfJob(const TJobInfo* job) const;
    // The texts of a job row by column (start time "-" when not started; untranslated states).
    static QString CellText(const TZEVBJobRow& row, int column);

private:
    QPointer<TZEVBJobManager> FManager;
    bool FRemoving = false;
};

// Paints the progress column's frame and bar (#538CC6) under its text.
class TZEVBRunningJobsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The bar inside a cell: from left + 3 to left + (width - 3) x percent / 100, top + 3 to
    // bottom - 3.
    static QRect BarRect(const QRect& cell, int64_t percent);
    static void PaintProgress(QPainter* painter, const QRect& cell, int64_t percent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TframeRunningJobs : public QWidget {
    Q_OBJECT
public:
    explicit TframeRunningJobs(TZEVBJobManager* manager, QWidget* parent = nullptr);

    void SetManager(TZEVBJobManager* manager);
    QTreeView* Tree() const { return FTree; }
    QMenu* PopupMenu() const { return FMenu; }
    TZEVBRunningJobsModel* Model() const { return FModel; }
    // The focused row's job, or nullptr.
    TJobInfo* FocusedJob() const;
    // Shows and enables the menu's entries for the focused job.
    void UpdateMenu();

    // The commands.
    void ShowClick();
    void RunClick();
    void StopClick();
    void PauseClick();
    void ResumeClick();
    void EditProfileClick();
    void OpenProfileClick();
    void ClearCompleted();

private:
    TZEVBJobRow* FocusedRow() const;

    QPointer<TZEVBJobManager> FManager;
    QTreeView* FTree = nullptr;
    TZEVBRunningJobsModel* FModel = nullptr;
    QMenu* FMenu = nullptr;
    QAction* FShow = nullptr;
    QAction* FRun = nullptr;
    QAction* FStop = nullptr;
    QAction* FPause = nullptr;
    QAction* FResume = nullptr;
    QAction* FEdit = nullptr;
    QAction* FOpen = nullptr;
    QAction* FClear = nullptr;
};

// The main window's running-jobs view (on the bottom page "Running Jobs"), made once.
void CreateRunningJobsView(QMainWindow* window);
TframeRunningJobs* MainRunningJobsView();
void EndRunningJobsView();
