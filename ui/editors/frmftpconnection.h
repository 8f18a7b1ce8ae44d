// "FTP Connection": asks for a server when a running job needs FTP credentials. A saved server
// copies its settings into the parameters; "Custom..." takes the typed host, port, user and
// password.
#pragma once
#include <QByteArray>
#include <QDialog>
#include <memory>

class TZEVFTPConnectionParams;

namespace Ui {
class TfrmFTPConnection;
}

class TfrmFTPConnection : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFTPConnection(QWidget* parent = nullptr);
    ~TfrmFTPConnection() override;

    // 0 after OK (the parameters written, unchecked), else 2; 2 at once without parameters.
    int Execute(TZEVFTPConnectionParams* params);

    QByteArray ServerID;

public slots:
    void cboFTPServerChange();
    void btnOkClick();
    void btnFTPTestClick();
    void btnFTPAdvancedClick();

private:
    void WriteEntries();

    std::unique_ptr<Ui::TfrmFTPConnection> ui;
    TZEVFTPConnectionParams* FParams = nullptr;
};
