// The editor of one saved FTP server entry ("FTP Server"): name, host, port, user and password.
// OK writes the entry; "Test..." and "Advanced..." write the entry's connection settings at
// once (they stay when the editor is then cancelled).
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmFTPServer;
}
class TZEVFTPServer;

class TfrmFTPServer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFTPServer(QWidget* parent = nullptr);
    ~TfrmFTPServer() override;

    // The entry edited; set before the dialog is shown. Not owned.
    TZEVFTPServer* Server = nullptr;

    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void btnFTPAdvancedClick();
    void btnTestClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The input checks in their order (the name only for OK); false after showing the first failure.
    bool CheckInput(bool forOk);
    // Host, port, user and password into the entry's connection settings.
    void StoreConnection();

    std::unique_ptr<Ui::TfrmFTPServer> FUi;
};
