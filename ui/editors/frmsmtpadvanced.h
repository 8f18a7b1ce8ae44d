// The SMTP settings of a profile's log mail ("SMTP"). With a saved server's settings given, the
// server, sender and login come from that entry and are shown disabled (server-bound); CC and BCC
// too when the entry defines the recipients. OK writes the parameters; Cancel writes nothing.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSMTPAdvancedForm;
}
class TZEVBSMTPConnectionParams;

class TfrmSMTPAdvancedForm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSMTPAdvancedForm(QWidget* parent = nullptr);
    ~TfrmSMTPAdvancedForm() override;

    // The parameters edited and the chosen saved server's (nullptr: none); not owned.
    TZEVBSMTPConnectionParams* Params = nullptr;
    const TZEVBSMTPConnectionParams* ServerParams = nullptr;

    static int Execute(TZEVBSMTPConnectionParams* params, const TZEVBSMTPConnectionParams* server,
                       QWidget* parent = nullptr);

    void FormCreate();
    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void cbSMTPUseLoginClick();
    void cboSMTPSSLMethodClick();
    void cbUseBodyPrefixClick();
    void btnSMTPBodyVariableClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmSMTPAdvancedForm> FUi;
};
