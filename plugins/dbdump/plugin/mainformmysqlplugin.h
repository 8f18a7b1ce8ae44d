// The page of a MySQL item: server, account, database and tables, with the dump options. Its
// server calls run on a thread of the page's own (where its dump component lives); the page is
// disabled while one runs and the GUI thread keeps serving events. Loading shows the saved
// choices at once and fills in the server's tables when the connect answers; a page closed
// meanwhile ends the connect and never sees its answer.
#pragma once
#include "mysqlbackup.h"
#include "zevmysqlparams.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
namespace Ui {
class TfrmMySQLPLuginMain;
}

class TfrmMySQLPLuginMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMySQLPLuginMain(QWidget* parent = nullptr);
    ~TfrmMySQLPLuginMain() override;

    TZEVMySQLParams& Params() { return *FParams; }

    void LoadFromParams();
    // Whether the connect of LoadFromParams is still waiting for its answer.
    bool Loading() const { return FLoading; }
    void SaveToParams();
    bool ConnectFromFields();
    void LoadTableList();

    void edtMySQLDatabaseButtonClick();
    void cbMySQLAllTablesClick();
    void btnMySqlUpdateTablesClick();
    void menuMySQLTablesSelectAllClick();
    void menuMySQLTablesDeselectAllClick();
    void btnMySQLOptionsClick();

signals:
    void Closed(bool ok);

private:
    // Runs job on the page's server thread with the page's component (made there on first use)
    // and waits, serving events, with the page disabled; after a moment the progress dialog shows
    // and its Cancel ends the connect or listing waiting on the server. False when cancelled.
    bool RunOnServer(const std::function<void(TZEVMySQL&)>& job);
    // Starts job there and returns; answered runs on this thread afterwards unless the page is
    // gone by then.
    void StartOnServer(const std::function<void(TZEVMySQL&)>& job, const std::function<void()>& answered);
    QObject* ServerContext();
    void SetLoading(bool loading);
    // The connect to the server of the fields (read now); connected tells the outcome.
    std::function<void(TZEVMySQL&)> ConnectJob(const std::shared_ptr<bool>& connected) const;
    // The answer of the load's connect: the server's tables, the saved ticks kept.
    void LoadAnswered(bool connected, const QStringList& saved);
    bool HasComponent() const { return FServerThread != nullptr; }
    // After a step's Cancel: the page says the step was aborted.
    void ShowAborted();
    int PortFromField() const;
    bool ValidateServerFields();
    void SetAllChecked(bool checked);

    std::unique_ptr<Ui::TfrmMySQLPLuginMain> ui;
    std::unique_ptr<TZEVMySQLParams> FParams = std::make_unique<TZEVMySQLParams>();
    QThread* FServerThread = nullptr;
    QObject* FServerContext = nullptr; // lives on the server thread
    std::unique_ptr<TZEVMySQL> FComponent; // made, used and freed on the server thread
    // Set when the page goes: the component's connect ends at once.
    std::shared_ptr<std::atomic<bool>> FClosing = std::make_shared<std::atomic<bool>>(false);
    // Set by the progress dialog's Cancel of the step running now.
    std::shared_ptr<std::atomic<bool>> FCancelStep = std::make_shared<std::atomic<bool>>(false);
    bool FLoading = false;
    class QProgressBar* FBusy = nullptr;
    QWidget* FBusyPanel = nullptr; // the busy bar and its Cancel
};
