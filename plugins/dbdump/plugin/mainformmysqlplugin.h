// The page of a MySQL item: server, account, database and tables, with the dump options. Its
// server calls run on a thread of the page's own (where its dump component lives); the page is
// disabled while one runs and the GUI thread keeps serving events.
#pragma once
#include "mysqlbackup.h"
#include "zevmysqlparams.h"

#include <QWidget>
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
    // and waits, serving events, with the page disabled.
    void RunOnServer(const std::function<void(TZEVMySQL&)>& job);
    bool HasComponent() const { return FServerThread != nullptr; }
    int PortFromField() const;
    bool ValidateServerFields();
    void SetAllChecked(bool checked);

    std::unique_ptr<Ui::TfrmMySQLPLuginMain> ui;
    std::unique_ptr<TZEVMySQLParams> FParams = std::make_unique<TZEVMySQLParams>();
    QThread* FServerThread = nullptr;
    QObject* FServerContext = nullptr; // lives on the server thread
    std::unique_ptr<TZEVMySQL> FComponent; // made, used and freed on the server thread
};
