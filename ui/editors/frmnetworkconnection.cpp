/*
 * Edits the network logon for one folder and tries it out on request. The widgets themselves hold
 * the values: the accessors hand them to the caller, who fills them and reads them back, so OK
 * copies nothing. The test and OK pass through the same validation first.
 */
#include "frmnetworkconnection.h"
#include "ui_frmnetworkconnection.h"

#include "zevbusycursor.h"
#include "zevinputquery.h"

#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/paths.h"
#include "zevplaintext.h"

namespace pf = zevb::platform;

TfrmNetworkConnection::TfrmNetworkConnection(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmNetworkConnection>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    connect(ui->cbNetLogin, &QCheckBox::clicked, this, &TfrmNetworkConnection::cbNetLoginClick);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmNetworkConnection::btnOkClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnTest, &QPushButton::clicked, this, &TfrmNetworkConnection::btnTestClick);
    ui->edtNetUserName->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
    ui->lblPath->setVisible(false);
}

TfrmNetworkConnection::~TfrmNetworkConnection() = default;

// The path is kept as given for the test, while the label shows its native form; an empty path
// hides the label.
void TfrmNetworkConnection::SetPath(const QString& path)
{
    FPath = path;
    ui->lblPath->setText(pf::NativePath(path));
    ui->lblPath->setVisible(!path.isEmpty());
}

QCheckBox* TfrmNetworkConnection::cbNetLogin() const
{
    return ui->cbNetLogin;
}
QLineEdit* TfrmNetworkConnection::edtNetUserName() const
{
    return ui->edtNetUserName;
}
QLineEdit* TfrmNetworkConnection::edtNetPassword() const
{
    return ui->edtNetPassword;
}
QCheckBox* TfrmNetworkConnection::cbNetLoginTryCurrent() const
{
    return ui->cbNetLoginTryCurrent;
}

// Qt emits clicked for a user's click but not for setChecked, so code that sets the box must call
// this itself.
void TfrmNetworkConnection::cbNetLoginClick()
{
    const bool on = ui->cbNetLogin->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->edtNetUserName, ui->edtNetPassword, ui->lblNetUserName,
                                                      ui->lblNetPassword, ui->cbNetLoginTryCurrent, ui->btnTest})
        w->setEnabled(on);
}

// With the box clear nothing is required; with it ticked only the user name is, and an empty
// password passes.
bool TfrmNetworkConnection::ValidateLogon()
{
    if (ui->cbNetLogin->isChecked() && ui->edtNetUserName->text().isEmpty()) {
        ShowMessageBox(tr("Please enter user name."), mtError);
        ui->edtNetUserName->setFocus();
        return false;
    }
    return true;
}

void TfrmNetworkConnection::btnOkClick()
{
    if (ValidateLogon())
        accept();
}

void TfrmNetworkConnection::btnTestClick()
{
    if (!ValidateLogon())
        return;
    QString path = FPath;
    if (path.isEmpty()) {
        QString answer;
        if (!ZEVInputQuery(this, tr("Network directory to test"), tr("Directory"), answer) || answer.isEmpty())
            return;
        // The user types a native path, while the check takes the Windows form that FPath already
        // has.
        path = pf::WindowsPath(answer);
    }
    int code = 0;
    {
        // The inner block ends the life of busy before a message box opens.
        TZEVBusyCursor busy;
        code = CheckDirectory(path, false, false, true, true, ui->edtNetUserName->text(), ui->edtNetPassword->text(),
                              ui->cbNetLoginTryCurrent->isChecked());
    }
    if (code != 0)
        ShowMessageBox(ErrorCodeToText(code), mtError);
    else
        ShowMessageBox(tr("Connected to ") + pf::NativePath(path), mtInformation);
}
