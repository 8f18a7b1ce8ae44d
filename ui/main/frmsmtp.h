// The editor of one saved SMTP server entry ("SMTP"): the server, its login, the sender, the
// recipients and the subject. OK writes the entry; "Test..." sends a test mail with the values
// shown, never writing the entry.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSMTP;
}
class TZEVSMTPServer;

class TfrmSMTP : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSMTP(QWidget* parent = nullptr);
    ~TfrmSMTP() override;

    // The entry edited; set before the dialog is shown. Not owned.
    TZEVSMTPServer* Server = nullptr;

    void FormCreate();
    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void cboSMTPSSLMethodClick();
    void cbSMTPUseLoginClick();
    void cbIncludeRecipientsClick();
    void cbIncludeSubjectClick();
    void edtSMTPSubjectButtonClick();
    void btnLogMailSMTPTestClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The input checks in their order; false after showing the first failure.
    bool CheckInput(bool forOk);

    std::unique_ptr<Ui::TfrmSMTP> FUi;
};
