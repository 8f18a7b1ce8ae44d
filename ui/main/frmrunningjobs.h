// The running-jobs window: the docked progress windows as pages of a tabless stack inside the
// group box "Running Job". Embedded in the main window's running-jobs page while progress
// windows are docked; one per program. GUI thread only.
#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollArea;
class QStackedWidget;
class TZEVGroupBoxWidget;
class TfrmBackupProgress;

class TfrmRunningJobs : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRunningJobs(QWidget* parent = nullptr);

    // A progress window as a new page (the active one); its Hide gives the main content back and
    // its Close (after the end) releases it with its job row.
    void AddJobForm(TfrmBackupProgress* window);
    // The window's page active; nothing for a window that is not listed.
    void ShowJobForm(TfrmBackupProgress* window);
    // Releases the window and its page; the main content comes back when that page was the
    // active one or none is left.
    void RemoveJobForm(TfrmBackupProgress* window);
    bool Contains(const QObject* window) const;
    int Count() const { return int(FForms.size()); }
    TfrmBackupProgress* ActiveForm() const;
    QString GroupCaption() const;

    // Brings back the main window's content.
    std::function<void()> OnShowMainContent;

private:
    void FormClosed(TfrmBackupProgress* window);
    void ShowMainContent();

    struct TPair {
        QPointer<TfrmBackupProgress> Window;
        QWidget* Page = nullptr;
    };
    QList<TPair> FForms;
    TZEVGroupBoxWidget* FBox = nullptr;
    QScrollArea* FScroll = nullptr;
    QStackedWidget* FPages = nullptr;
};
