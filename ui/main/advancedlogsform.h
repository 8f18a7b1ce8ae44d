// The Log Manager: every log of the logs folder (a ".log" properties file with its ".txt" text
// log and, when written, its ".html" form) listed with its kind, profile, date and size; the
// text log of the selected one in the viewer frame; "View HTML Log..." through the desktop's
// opener; Delete (Del) without a question. The free functions count the new logs of profile
// runs (start-up) and purge old logs (exit).
//
// The date of a log is the creation time of its properties file (the birth time where the file
// system keeps one, else the modification time), in local time; a test can replace the source.
// GUI thread only.
#pragma once
#include <QDateTime>
#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TfrmAdvancedLogs;
}
class TframeViewer;
class TZEVTreeNode;
class TZEVVirtualTree;

// The creation time of a file (native path), local; invalid when it cannot be read.
using TZEVLogFileTimeFunc = std::function<QDateTime(const QString& nativePath)>;
// Replaces the source of log dates; an empty function restores the file system's.
void SetLogFileTimeProvider(TZEVLogFileTimeFunc provider);
QDateTime LogFileTime(const QString& nativePath);

// A log of this date is new: later than the last run (a DOS date-time; 0: never ran) by more
// than ten whole minutes.
bool IsNewLog(const QDateTime& date, int lastRunDateTime);
// The new logs of profile runs in the logs folder (Windows form, trailing "\" optional).
int CountNewProfileLogs(const QString& logsFolder, int lastRunDateTime);
// Deletes the logs older than purgeDays days (with fractions) at the moment now: the properties
// file, the text log and the HTML log; the count of logs deleted.
int PurgeOldLogs(const QString& logsFolder, int purgeDays, const QDateTime& now);
// The program's: logs folder of the work settings, LastRunDateTime of the program settings,
// LogsPurgeDays and the current time.
int CountNewProfileLogs();
int PurgeOldLogs();

class TfrmAdvancedLogs : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAdvancedLogs(QWidget* parent = nullptr);
    // Stores the placement, the list height and the tree options.
    ~TfrmAdvancedLogs() override;

    // Lists all logs and shows the window modally; its result.
    int ShowAll();
    // Lists the new logs of profile runs; Cancel (2) without showing when there is none.
    int ShowNew();
    // Lists the logs: all, or the new logs of profile runs.
    void LoadLogList(bool all);
    // "Delete" on the focused log.
    void DeleteFocusedLog();

    int LogCount() const { return FCount; }
    qint64 TotalSize() const { return FTotal; }
    TZEVVirtualTree* Tree() const;
    TframeViewer* Viewer() const { return FViewer; }
    // The log a node stands for: its properties ("Path" the text log, "HtmlPath", "Size").
    static QObject* NodeProperties(const TZEVTreeNode* node);

    // A new window on all logs / on the new ones, shown modally and released.
    static int RunShowAll(QWidget* parent = nullptr);
    static int RunShowNew(QWidget* parent = nullptr);
    // "View HTML Log..." hands the file (Windows form) to this; default: the profile
    // controller's shell opener.
    static std::function<void(const QString& path)>& HtmlOpener();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LogSelected();
    void UpdateLabels();

    std::unique_ptr<Ui::TfrmAdvancedLogs> FUi;
    TframeViewer* FViewer;
    bool FListing = false;
    int FCount = 0;
    qint64 FTotal = 0;
    QString FHtmlPath;
    int FListHeight = 0; // the list height to restore at the first show
};
