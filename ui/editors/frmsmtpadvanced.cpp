/*
 * Edits one set of SMTP parameters in place. Execute sets the two pointers before exec(), since
 * FormShow fills the controls from Params and locks those that a saved server determines. Small
 * slots keep dependent controls in step while the user edits. OK validates the input first and
 * writes everything back only when no message comes back, so a refused input leaves the parameters
 * unchanged.
 */
#include "frmsmtpadvanced.h"

#include "dialogrunners.h"
#include "zevbeventhandler.h"

#include "ui_frmsmtpadvanced.h"

#include "foundation/zevbservers.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QShowEvent>

TfrmSMTPAdvancedForm::TfrmSMTPAdvancedForm(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmSMTPAdvancedForm)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    FormCreate();
}

TfrmSMTPAdvancedForm::~TfrmSMTPAdvancedForm() = default;

int TfrmSMTPAdvancedForm::Execute(TZEVBSMTPConnectionParams* params, const TZEVBSMTPConnectionParams* server,
                                  QWidget* parent)
{
    // Without parameters there is nothing to edit; the caller gets the same result as for Cancel.
    if (!params)
        return 2;
    TfrmSMTPAdvancedForm dialog(parent);
    dialog.Params = params;
    dialog.ServerParams = server;
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
}

void TfrmSMTPAdvancedForm::FormCreate()
{
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
    FUi->cboSMTPSSLMethod->addItems({tr("Regular"), tr("Encrypted (regular port)"), tr("Encrypted (TLS)")});
    FUi->cboSMTPSSLMethod->setCurrentIndex(0);
    FUi->edtSMTPPort->SetDisplayFormat(TZEVValidateEdit::dfInteger);
    FUi->edtSMTPPort->SetAllowEmpty(true);
    // The button is shown only if a variable picker has been installed.
    FUi->btnSMTPBodyVariable->setVisible(bool(DialogRunners().Variables));
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmSMTPAdvancedForm::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfrmSMTPAdvancedForm::btnCancelClick);
    // activated fires only for a choice by the user. Filling the box in FormShow therefore does
    // not replace a stored custom port with a default one.
    connect(FUi->cboSMTPSSLMethod, &QComboBox::activated, this, &TfrmSMTPAdvancedForm::cboSMTPSSLMethodClick);
    connect(FUi->cbSMTPUseLogin, &QCheckBox::toggled, this, &TfrmSMTPAdvancedForm::cbSMTPUseLoginClick);
    connect(FUi->cbUseBodyPrefix, &QCheckBox::toggled, this, &TfrmSMTPAdvancedForm::cbUseBodyPrefixClick);
    connect(FUi->btnSMTPBodyVariable, &QPushButton::clicked, this, &TfrmSMTPAdvancedForm::btnSMTPBodyVariableClick);
}

void TfrmSMTPAdvancedForm::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Loading again then would discard what the user has typed.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmSMTPAdvancedForm::FormShow()
{
    if (!Params)
        return;
    const TZEVBSMTPConnectionParams* p = Params;
    FUi->edtSMTPHost->setText(QString::fromUtf8(p->Host));
    FUi->edtSMTPPort->setText(QString::number(p->Port));
    // The entries are, by position, no encryption, StartTLS and TLS; btnOkClick maps them back in
    // the same order. A method other than the last two shows as entry 0.
    FUi->cboSMTPSSLMethod->setCurrentIndex(p->SSLMethod == zevSMTPSSLStartTLS ? 1 : p->SSLMethod == zevSMTPSSLTLS ? 2 : 0);
    FUi->edtSMTPFrom->setText(QString::fromUtf8(p->AddressFrom));
    FUi->edtSMTPReplyTo->setText(QString::fromUtf8(p->AddressReplyTo));
    FUi->edtSMTPOrganization->setText(QString::fromUtf8(p->Organization));
    FUi->cbSMTPUseLogin->setChecked(p->AuthType != zsmtpAuthNone);
    FUi->edtSMTPUserName->setText(QString::fromUtf8(p->UserName));
    FUi->edtSMTPPassword->setText(p->GetPassword());
    FUi->edtSMTPCC->setText(QString::fromUtf8(p->AddressCC));
    FUi->edtSMTPBCC->setText(QString::fromUtf8(p->AddressBCC));
    FUi->cbUseBodyPrefix->setChecked(p->UseBodyPrefix);
    FUi->memoSMTPBodyPrefix->setPlainText(p->GetBodyPrefix()->Items().join(QLatin1Char('\n')));

    // A disabled control cannot take the focus, so a bound dialog starts on the body prefix box
    // instead of the host.
    const bool bound = ServerParams != nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{FUi->edtSMTPHost, FUi->edtSMTPPort, FUi->cboSMTPSSLMethod,
                                                      FUi->edtSMTPFrom, FUi->edtSMTPReplyTo, FUi->edtSMTPOrganization,
                                                      FUi->cbSMTPUseLogin})
        w->setEnabled(!bound);
    const bool recipientsBound = bound && ServerParams->DefineRecipients;
    FUi->edtSMTPCC->setEnabled(!recipientsBound);
    FUi->edtSMTPBCC->setEnabled(!recipientsBound);
    // toggled is emitted only when a check state changes, so setChecked above may not have run
    // these slots. Calling them directly brings the dependent fields into the right state in
    // either case.
    cbSMTPUseLoginClick();
    cbUseBodyPrefixClick();
    (bound ? static_cast<QWidget*>(FUi->cbUseBodyPrefix) : FUi->edtSMTPHost)->setFocus();
}

void TfrmSMTPAdvancedForm::cbSMTPUseLoginClick()
{
    // A bound server keeps user name and password locked even while the login box is checked.
    const bool on = FUi->cbSMTPUseLogin->isChecked() && !ServerParams;
    FUi->edtSMTPUserName->setEnabled(on);
    FUi->edtSMTPPassword->setEnabled(on);
}

void TfrmSMTPAdvancedForm::cbUseBodyPrefixClick()
{
    const bool on = FUi->cbUseBodyPrefix->isChecked();
    FUi->memoSMTPBodyPrefix->setEnabled(on);
    FUi->btnSMTPBodyVariable->setEnabled(on);
}

void TfrmSMTPAdvancedForm::cboSMTPSSLMethodClick()
{
    // Any choice in the list overwrites the port: the third entry gives 465, the others 25. A
    // custom port has to be typed after choosing the method.
    FUi->edtSMTPPort->setText(FUi->cboSMTPSSLMethod->currentIndex() == 2 ? QStringLiteral("465")
                                                                          : QStringLiteral("25"));
}

void TfrmSMTPAdvancedForm::btnSMTPBodyVariableClick()
{
    QString variable;
    // The picked variable goes in at the cursor and replaces a selection, if there is one. On
    // cancel the text stays as it was, and the focus returns to it either way.
    if (DialogRunners().Variables &&
        DialogRunners().Variables(vgStandard | vgProfile | vgArchive | vgJobResult, variable) == mrOk)
        FUi->memoSMTPBodyPrefix->insertPlainText(variable);
    FUi->memoSMTPBodyPrefix->setFocus();
}

void TfrmSMTPAdvancedForm::btnOkClick()
{
    if (!Params)
        return;
    bool numeric = false;
    const int port = FUi->edtSMTPPort->text().trimmed().toInt(&numeric);
    const bool login = FUi->cbSMTPUseLogin->isChecked();
    const QString password = FUi->edtSMTPPassword->text();
    // A port text that is not a number is checked as 0. The dialog has a single password box, so
    // its text serves for both password arguments.
    const QString message = ValidateSmtpServerInput(FUi->edtSMTPHost->text(), numeric ? port : 0, login,
                                                    FUi->edtSMTPUserName->text(), password, password,
                                                    FUi->edtSMTPFrom->text(), QStringLiteral("*"));
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return;
    }
    TZEVBSMTPConnectionParams* p = Params;
    p->Host = FUi->edtSMTPHost->text().toUtf8();
    p->Port = numeric ? port : 25;
    const int method = FUi->cboSMTPSSLMethod->currentIndex();
    p->SSLMethod = method == 1 ? zevSMTPSSLStartTLS : method == 2 ? zevSMTPSSLTLS : zevSMTPSSLNone;
    p->AddressFrom = FUi->edtSMTPFrom->text().toUtf8();
    p->AddressReplyTo = FUi->edtSMTPReplyTo->text().toUtf8();
    p->Organization = FUi->edtSMTPOrganization->text().toUtf8();
    p->AuthType = login ? zsmtpAuthDefault : zsmtpAuthNone;
    p->UserName = FUi->edtSMTPUserName->text().toUtf8();
    p->SetPassword(password);
    p->AddressCC = FUi->edtSMTPCC->text().toUtf8();
    p->AddressBCC = FUi->edtSMTPBCC->text().toUtf8();
    p->UseBodyPrefix = FUi->cbUseBodyPrefix->isChecked();
    const QString body = FUi->memoSMTPBodyPrefix->toPlainText();
    // Splitting an empty text would give a list with one empty line, so an empty prefix is stored
    // as an empty list. "a", a line break and "b" become two items.
    p->GetBodyPrefix()->SetItems(body.isEmpty() ? QStringList() : body.split(QLatin1Char('\n')));
    accept();
}

void TfrmSMTPAdvancedForm::btnCancelClick()
{
    reject();
}
