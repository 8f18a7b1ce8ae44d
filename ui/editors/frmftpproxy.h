// "Advanced FTP Settings": the engine, timeouts, retries, transfer mode, proxy, charset and SSL
// settings of one connection. Locked (a saved server's settings), every setting is shown disabled
// and OK writes the shown values back.
#pragma once
#include <QDialog>
#include <memory>

class QLineEdit;
class TZEVFTPConnectionParams;

// The number typed into the edit, else the fallback.
int EditNumber(const QLineEdit* edit, int fallback);

namespace Ui {
class TfrmFTPProxy;
}

class TfrmFTPProxy : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFTPProxy(QWidget* parent = nullptr);
    ~TfrmFTPProxy() override;

    // 1 after OK (the settings written), 2 after Cancel, and at once without parameters.
    int Execute(TZEVFTPConnectionParams* params);
    void LoadParams();
    void StoreParams();

    bool Locked = false;

public slots:
    void cbTransferModeUseGlobalClick();
    void cbProxyEnabledClick();
    void cbUseSSLClick();
    void btnOkClick();

private:
    std::unique_ptr<Ui::TfrmFTPProxy> ui;
    TZEVFTPConnectionParams* FParams = nullptr;
};
