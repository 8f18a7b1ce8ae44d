// "FTP Browser": browses a server's folders (and files) to pick a path, makes and deletes remote
// folders, and runs the FTP test. The connection comes from the controller's pool on the GUI
// thread; every listing, change and transfer runs on a worker thread that uses it alone while the
// dialog is busy, and hands it back. Cancel or closing aborts the running work at once.
#pragma once
#include <QDialog>
#include <QMutex>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QTextCharFormat;
class TZEVFTP;
class TZEVFTPConnectionParams;
class TZEVTreeNode;
class TZEVVirtualTree;

namespace Ui {
class TfrmFTPBrowser;
}

class TfrmFTPBrowser : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFTPBrowser(QWidget* parent = nullptr);
    ~TfrmFTPBrowser() override;

    // Browse mode; 1 = OK, the chosen path then in edtFTPTargetDir (Path()).
    int Execute(const TZEVFTPConnectionParams* params, const QString& startPath, bool fileMode);
    // Test mode (file mode on) on the folder; true when the dialog closed with 1.
    bool ExecuteTest(const TZEVFTPConnectionParams* params, const QString& folder);
    QString Path() const;

    // The FTP test on the held connection; true when it passed.
    bool RunTest();
    // Lists path below parent (its children are added; recursive lists every subfolder too).
    void ListFolder(const QString& path, TZEVTreeNode* parent, bool recursive);
    // The connection's log handler: kind 0 "Status", 1 "Command", 2 "Response"; any thread.
    void LogLine(TZEVFTP* connection, int kind, const QString& text);

    // Node kinds of the tree.
    enum : int { nkFTPPlaceholder = 1, nkFTPRoot = 20, nkFTPFolder = 26, nkFTPFile = 27 };

    TZEVVirtualTree* Tree() const;
    // The text of the log (tests and the test file).
    QString LogText() const;
    bool Busy() const { return FBusy; }

public slots:
    void btnConnectClick();
    void tvFTPBrowserClick();
    void menuMakeNewDirectoryClick();
    void menuDeleteDirectoryClick();
    void menuFTPLogClearClick();
    void menuFTPLogCopyClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    struct TEntry;
    void FormClose();
    // Runs work off the GUI thread on the held connection; the dialog is busy meanwhile.
    void RunWork(const std::function<void()>& work);
    void SetBusy(bool busy);
    bool GetConnection();
    void DropConnection();
    void AddEntries(TZEVTreeNode* parent, const std::vector<TEntry>& entries, bool recursive);
    void NodeExpanded(const QModelIndex& index);
    void ExpandNode(TZEVTreeNode* node);
    void RelistNode(TZEVTreeNode* node);
    void ShowTreeMenu(const QPoint& pos);
    void ShowLogMenu(const QPoint& pos);
    void AppendLog(int kind, const QString& line);
    QString CellText(const TZEVTreeNode* node, int column) const;
    int CompareNodes(const TZEVTreeNode* a, const TZEVTreeNode* b, int column) const;

    std::unique_ptr<Ui::TfrmFTPBrowser> ui;
    std::unique_ptr<TZEVFTPConnectionParams> FParams;
    TZEVFTP* FConnection = nullptr; // the pool's
    bool FTestMode = false;
    bool FFileMode = false;
    bool FBusy = false;
    bool FCloseWhenIdle = false;
    bool FConnecting = false; // a worker is connecting: Cancel wakes the pool
    int FCloseResult = 0;
    bool FShown = false;
    QString FLastError; // the pool's last error after a failed connect
    // Copies of the log lines for the test file, written from any thread.
    mutable QMutex FLogLock;
    QStringList FLogLines;
};

// Asks "FTP directory to test" with folder as the default answer; on OK runs the test in a
// browser.
void RunFTPTest(const TZEVFTPConnectionParams* params, const QString& folder, QWidget* parent = nullptr);
