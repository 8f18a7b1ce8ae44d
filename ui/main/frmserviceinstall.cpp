/*
 * Asks which account the backup service is to run as and installs it through the backup client.
 * Showing the dialog preselects the custom account, and the radio handler enables the account
 * fields and fills in the current login name. OK closes the dialog with 1 once the install has
 * succeeded; when a check, the warning or the install stops it, the dialog stays open for another
 * try.
 */
#include "frmserviceinstall.h"

#include "backupclient.h"
#include "ui_frmserviceinstall.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QApplication>
#include <pwd.h>
#include <unistd.h>

TfrmServiceInstall::TfrmServiceInstall(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmServiceInstall)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // A system unit runs as its user without a password: none is asked or kept.
    for (QWidget* w : {static_cast<QWidget*>(FUi->lblPassword), static_cast<QWidget*>(FUi->edtServicePassword),
                       static_cast<QWidget*>(FUi->lblPassword2), static_cast<QWidget*>(FUi->edtServicePassword2)})
        w->hide();
    setMinimumWidth(fontMetrics().averageCharWidth() * 55);
    connect(FUi->rbServiceAccountLocalSystem, &QRadioButton::clicked, this, &TfrmServiceInstall::rbServiceAccountClick);
    connect(FUi->rbServiceAccountCustom, &QRadioButton::clicked, this, &TfrmServiceInstall::rbServiceAccountClick);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmServiceInstall::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

// Defined here, where the generated Ui class is complete: the unique_ptr in the header knows it by
// forward declaration and could not delete it there.
TfrmServiceInstall::~TfrmServiceInstall() = default;

int TfrmServiceInstall::Execute(QWidget* parent)
{
    TfrmServiceInstall dialog(parent);
    // Cancel ends with 2, but Escape or the title bar's close button ends with 0; both come back
    // as 2.
    return dialog.exec() == 1 ? 1 : 2;
}

void TfrmServiceInstall::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Profiles live in each account's own folder: a service of the desktop user's account runs
    // that user's profiles, so that is the one offered.
    FUi->rbServiceAccountCustom->setChecked(true);
    // setChecked does not emit clicked, so the handler is called by hand to set the fields.
    rbServiceAccountClick();
}

void TfrmServiceInstall::rbServiceAccountClick()
{
    const bool custom = FUi->rbServiceAccountCustom->isChecked();
    FUi->edtServiceAccount->setEnabled(custom);
    FUi->edtServicePassword->setEnabled(custom);
    FUi->edtServicePassword2->setEnabled(custom);
    // Filled in when empty, so a name already typed survives switching between the two choices. If
    // the user has no passwd entry, the field stays empty.
    if (custom && FUi->edtServiceAccount->text().isEmpty())
        if (const struct passwd* pw = ::getpwuid(::getuid()))
            FUi->edtServiceAccount->setText(QString::fromLocal8Bit(pw->pw_name));
}

void TfrmServiceInstall::btnOkClick()
{
    TBackupClient* client = TBackupClient::Instance();
    QString account;
    if (FUi->rbServiceAccountCustom->isChecked()) {
        account = FUi->edtServiceAccount->text().trimmed();
        // A name of blanks is empty after trimming and leaves the dialog open.
        if (account.isEmpty())
            return;
    } else if (ShowMessageBox(ZEVTranslate("A service that runs in the context of the Local System account runs as root "
                                           "and serves root's profiles: the profiles of your own account are not run "
                                           "by it, and it may not have access to network resources.\r\nContinue?"),
                              mtWarning, mbYes | mbNo) != mrYes) {
        return;
    }
    if (!client)
        return;
    // The install starts the service too, behind its own waiting window.
    if (!client->InstallService(account, QString()))
        return;
    done(1);
}
