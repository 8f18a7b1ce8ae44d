/*
 * Edits one saved FTP server entry through the Server pointer, which the caller sets before the
 * dialog is shown. FormShow copies the entry into the fields, CheckInput tests the fields, and
 * StoreConnection copies them back into the entry's connection settings. OK also writes the title
 * and closes the dialog, while Test stores the settings and leaves it open. Advanced works on the
 * entry's stored settings and not on what is typed in the fields.
 */
#include "frmftpserver.h"

#include "dialogrunners.h"
#include "zevbeditnumbers.h"

#include "ui_frmftpserver.h"

#include "foundation/zevbservers.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QShowEvent>

TfrmFTPServer::TfrmFTPServer(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmFTPServer)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
    FUi->edtPort->SetDisplayFormat(TZEVValidateEdit::dfInteger);
    FUi->edtPort->SetAllowEmpty(true);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmFTPServer::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfrmFTPServer::btnCancelClick);
    connect(FUi->btnFTPAdvanced, &QPushButton::clicked, this, &TfrmFTPServer::btnFTPAdvancedClick);
    connect(FUi->btnTest, &QPushButton::clicked, this, &TfrmFTPServer::btnTestClick);
    // Both runners are hooks that may be unset. A button without its runner is hidden, and the
    // click handlers test the runner again before they call it.
    FUi->btnFTPAdvanced->setVisible(bool(DialogRunners().FTPAdvanced));
    FUi->btnTest->setVisible(bool(DialogRunners().FTPTest));
}

TfrmFTPServer::~TfrmFTPServer() = default;

void TfrmFTPServer::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, for instance when the window is restored.
    // Filling the fields again then would overwrite what the user has typed.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmFTPServer::FormShow()
{
    if (!Server)
        return;
    const TZEVFTPConnectionParams* params = Server->GetFTPConnectionParams();
    FUi->edtName->setText(QString::fromUtf8(Server->Title));
    FUi->cboHost->setEditText(QString::fromUtf8(params->Host));
    FUi->edtPort->setText(QString::number(params->Port));
    FUi->edtUser->setText(QString::fromUtf8(params->UserName));
    FUi->edtPassword->setText(params->GetPassword());
    FUi->edtName->setFocus();
}

bool TfrmFTPServer::CheckInput(bool forOk)
{
    QString message;
    QWidget* field = nullptr;
    if (forOk && FUi->edtName->text().isEmpty()) {
        message = tr("Please enter the name of the connection.");
        field = FUi->edtName;
    } else if (FUi->cboHost->currentText().isEmpty()) {
        message = tr("Please enter the server name or IP address.");
        field = FUi->cboHost;
    } else if (TextToIntDef(FUi->edtPort->text(), 0) <= 0) {
        // An empty port, which the edit allows, falls back to 0 and ends up here, just as 0 itself
        // does.
        message = tr("Please enter the server port number.");
        field = FUi->edtPort;
    } else if (FUi->edtUser->text().isEmpty()) {
        message = tr("Please enter user name.");
        field = FUi->edtUser;
    }
    if (!field)
        return true;
    ShowMessageBox(message, mtWarning, mbOK);
    field->setFocus();
    return false;
}

void TfrmFTPServer::StoreConnection()
{
    TZEVFTPConnectionParams* params = Server->GetFTPConnectionParams();
    params->Host = FUi->cboHost->currentText().toUtf8();
    // Both callers run CheckInput first, so the port is above 0 here and the default of 21 is only
    // a fallback.
    params->Port = TextToIntDef(FUi->edtPort->text(), 21);
    params->UserName = FUi->edtUser->text().toUtf8();
    params->SetPassword(FUi->edtPassword->text());
}

void TfrmFTPServer::btnOkClick()
{
    if (!Server || !CheckInput(true))
        return;
    Server->Title = FUi->edtName->text().toUtf8();
    StoreConnection();
    done(QDialog::Accepted);
}

void TfrmFTPServer::btnCancelClick()
{
    done(QDialog::Rejected);
}

void TfrmFTPServer::btnFTPAdvancedClick()
{
    if (Server && DialogRunners().FTPAdvanced)
        DialogRunners().FTPAdvanced(Server->GetFTPConnectionParams(), false);
}

void TfrmFTPServer::btnTestClick()
{
    if (!Server || !DialogRunners().FTPTest || !CheckInput(false))
        return;
    StoreConnection();
    DialogRunners().FTPTest(Server->GetFTPConnectionParams(), QStringLiteral("/"));
}
