/*
 * Lets the user pick a saved FTP server or type a connection, working directly on the caller's
 * parameter object. Execute keeps that pointer, fills the server combo and loads the fields; each
 * later selection copies a saved server's settings into the same object and shows them. OK, and a
 * test whose input passes validation, write the fields back, so the parameters can have changed
 * even when the dialog ends with Cancel. The slots use FParams without a check and so need Execute
 * to have run first.
 */
#include "frmftpconnection.h"
#include "ui_frmftpconnection.h"

#include "frmftpbrowser.h"
#include "frmftpproxy.h"
#include "servercombo.h"
#include "zevbeventhandler.h"
#include "zevenable.h"

#include "foundation/zevbservers.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevftpdefs.h"
#include "zevplaintext.h"

#include <QPushButton>

TfrmFTPConnection::TfrmFTPConnection(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmFTPConnection>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    ui->lblFTPPath->setVisible(false);
    ui->edtFTPPath->setVisible(false);
    ui->bbFTPConnection->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    ui->bbFTPConnection->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(ui->bbFTPConnection, &QDialogButtonBox::accepted, this, &TfrmFTPConnection::btnOkClick);
    connect(ui->bbFTPConnection, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->btnFTPTest, &QPushButton::clicked, this, &TfrmFTPConnection::btnFTPTestClick);
    connect(ui->btnFTPAdvanced, &QPushButton::clicked, this, &TfrmFTPConnection::btnFTPAdvancedClick);
    ui->edtFTPHost->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
}

TfrmFTPConnection::~TfrmFTPConnection() = default;

int TfrmFTPConnection::Execute(TZEVFTPConnectionParams* params)
{
    if (!params)
        return 2;
    FParams = params;
    TZEVBWorkSettings* settings = GlobalWorkSettings();
    FillFTPServerCombo(ui->cboFTPServer, settings ? settings->FTPServers() : nullptr, ServerID);
    // Called directly because the signal is connected only below on the first run, and Qt sends it
    // only when the index changes. The unique connection keeps a repeated Execute from running the
    // slot twice per change.
    cboFTPServerChange();
    connect(ui->cboFTPServer, &QComboBox::currentIndexChanged, this, &TfrmFTPConnection::cboFTPServerChange,
            Qt::UniqueConnection);
    return exec() == QDialog::Accepted ? 0 : 2;
}

// With no saved server selected, FParams keeps what it holds: the caller's values or those of the
// server chosen before. They then become the editable starting point.
void TfrmFTPConnection::cboFTPServerChange()
{
    const TZEVFTPServer* server = SelectedFTPServer(ui->cboFTPServer);
    if (server) {
        FParams->Assign(server->GetFTPConnectionParams());
        ServerID = server->ServerID;
    } else {
        ServerID.clear();
    }
    for (QLineEdit* edit : {ui->edtFTPHost, ui->edtFTPPort, ui->edtFTPUser, ui->edtFTPPassword})
        SetControlEnabled(edit, server == nullptr);
    ui->edtFTPHost->setText(QString::fromUtf8(FParams->Host));
    ui->edtFTPPort->setText(QString::number(FParams->Port));
    ui->edtFTPUser->setText(QString::fromUtf8(FParams->UserName));
    ui->edtFTPPassword->setText(FParams->GetPassword());
}

void TfrmFTPConnection::WriteEntries()
{
    FParams->Host = ui->edtFTPHost->text().trimmed().toUtf8();
    // Text that is no number is stored as port 21.
    FParams->Port = EditNumber(ui->edtFTPPort, 21);
    FParams->UserName = ui->edtFTPUser->text().toUtf8();
    FParams->SetPassword(ui->edtFTPPassword->text());
}

void TfrmFTPConnection::btnOkClick()
{
    WriteEntries();
    accept();
}

void TfrmFTPConnection::btnFTPTestClick()
{
    // The fallback is 0 here, not 21, so an empty port reaches the validation as 0 instead of
    // being replaced by the default.
    const QString message = ValidateFtpServerInput(ui->edtFTPHost->text().trimmed(), EditNumber(ui->edtFTPPort, 0),
                                                   ui->edtFTPUser->text(), QStringLiteral("*"),
                                                   ui->edtFTPPassword->text(), ui->edtFTPPassword->text());
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return;
    }
    WriteEntries();
    RunFTPTest(FParams, QString(), this);
}

void TfrmFTPConnection::btnFTPAdvancedClick()
{
    TfrmFTPProxy proxy(this);
    // Set before Execute, because LoadParams reads it when it enables the controls.
    proxy.Locked = SelectedFTPServer(ui->cboFTPServer) != nullptr;
    proxy.Execute(FParams);
}
