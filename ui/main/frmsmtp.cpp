/*
 * Edits the SMTP connection held in Server and can send a test mail with the values on screen. The
 * first show copies the connection into the fields, and the check box handlers enable the fields
 * that depend on them. OK and Test both go through CheckInput, with slightly different demands. OK
 * then writes the fields back into Server, while Test passes them straight to the mail call and
 * leaves Server alone. Server has to be set before the dialog is shown, or the fields are not
 * loaded and OK does nothing.
 */
#include "frmsmtp.h"

#include "dialogrunners.h"
#include "zevbeditnumbers.h"
#include "zevenable.h"
#include "zevbworkerwait.h"
#include "zevbuidesktopui.h"

#include "ui_frmsmtp.h"

#include "foundation/zevbservers.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevsmtp.h"
#include "zevplaintext.h"

#include <QShowEvent>

TfrmSMTP::TfrmSMTP(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmSMTP)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    FormCreate();
}

TfrmSMTP::~TfrmSMTP() = default;

void TfrmSMTP::FormCreate()
{
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
    // The order is a contract: index 0 is no encryption, 1 is STARTTLS and 2 is TLS. FormShow,
    // btnOkClick, the port preset and the test all rely on these positions.
    FUi->cboSMTPSSLMethod->addItems({tr("Regular"), tr("Encrypted (regular port)"), tr("Encrypted (TLS)")});
    FUi->cboSMTPSSLMethod->setCurrentIndex(0);
    FUi->edtSMTPPort->SetDisplayFormat(TZEVValidateEdit::dfInteger);
    // Lets the user clear the port while editing; CheckInput turns an empty port away later.
    FUi->edtSMTPPort->SetAllowEmpty(true);
    // The button opens the variables dialog, so it is shown only when a runner for that dialog is
    // set.
    FUi->edtSMTPSubject->SetButtonVisible(bool(DialogRunners().Variables));
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmSMTP::btnOkClick);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfrmSMTP::btnCancelClick);
    connect(FUi->cboSMTPSSLMethod, &QComboBox::activated, this, &TfrmSMTP::cboSMTPSSLMethodClick);
    connect(FUi->cbSMTPUseLogin, &QCheckBox::toggled, this, &TfrmSMTP::cbSMTPUseLoginClick);
    connect(FUi->cbIncludeRecipients, &QCheckBox::toggled, this, &TfrmSMTP::cbIncludeRecipientsClick);
    connect(FUi->cbIncludeSubject, &QCheckBox::toggled, this, &TfrmSMTP::cbIncludeSubjectClick);
    connect(FUi->edtSMTPSubject, &TZEVButtonEdit::OnButtonClick, this, &TfrmSMTP::edtSMTPSubjectButtonClick);
    connect(FUi->btnLogMailSMTPTest, &QPushButton::clicked, this, &TfrmSMTP::btnLogMailSMTPTestClick);
    // Fields taller than the screen (a large scale or font) scroll; Test, OK and Cancel stay below.
    const QSize natural = sizeHint();
    // The natural size is taken before this call, because a scroll area's own size hint need not
    // reflect the full height of its contents. The resize then opens the dialog at the size the
    // fields want.
    MakeScrollable(FUi->gbSMTP);
    resize(natural);
}

void TfrmSMTP::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, such as a restore after minimising.
    // Loading again then would overwrite what the user has typed.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmSMTP::FormShow()
{
    if (!Server)
        return;
    const TZEVBSMTPConnectionParams* p = Server->GetSMTPConnectionParams();
    FUi->edtName->setText(QString::fromUtf8(Server->Title));
    FUi->edtSMTPHost->setText(QString::fromUtf8(p->Host));
    FUi->edtSMTPPort->setText(QString::number(p->Port));
    FUi->cboSMTPSSLMethod->setCurrentIndex(p->SSLMethod == zevSMTPSSLStartTLS ? 1 : p->SSLMethod == zevSMTPSSLTLS ? 2 : 0);
    FUi->cbSMTPUseLogin->setChecked(p->AuthType != zsmtpAuthNone);
    FUi->edtSMTPUser->setText(QString::fromUtf8(p->UserName));
    FUi->edtSMTPPassword->setText(p->GetPassword());
    FUi->edtFrom->setText(QString::fromUtf8(p->AddressFrom));
    FUi->edtReplyTo->setText(QString::fromUtf8(p->AddressReplyTo));
    FUi->edtOrganization->setText(QString::fromUtf8(p->Organization));
    FUi->cbIncludeRecipients->setChecked(p->DefineRecipients);
    FUi->edtTo->setText(QString::fromUtf8(p->AddressTo));
    FUi->edtCC->setText(QString::fromUtf8(p->AddressCC));
    FUi->edtBCC->setText(QString::fromUtf8(p->AddressBCC));
    FUi->cbIncludeSubject->setChecked(p->DefineSubject);
    FUi->edtSMTPSubject->setText(QString::fromUtf8(p->Subject));
    // The toggled signal fires only when a box changes. A box that was already unchecked and is
    // loaded as unchecked sends nothing, so the handlers are called directly to bring the fields
    // into line.
    cbSMTPUseLoginClick();
    cbIncludeRecipientsClick();
    cbIncludeSubjectClick();
    FUi->edtName->setFocus();
}

// forOk is true for saving and false for the test. Saving needs a connection name, and a recipient
// only when the recipients box is ticked; the test needs no name but always a recipient, since it
// really sends a mail.
bool TfrmSMTP::CheckInput(bool forOk)
{
    QString message;
    QWidget* field = nullptr;
    // Keeps the first failure and ignores later ones, so the tests below stand in order of
    // priority. With both host and sender empty, the user is told about the host and the focus
    // goes there.
    auto fail = [&](const QString& text, QWidget* where) {
        if (!field) {
            message = text;
            field = where;
        }
    };
    if (forOk && FUi->edtName->text().isEmpty())
        fail(tr("Please enter the name of the connection."), FUi->edtName);
    if (FUi->edtSMTPHost->text().isEmpty())
        fail(tr("Please enter the server name or IP address."), FUi->edtSMTPHost);
    // The default of 0 makes text without a usable number fail the same test as a port of zero or
    // less.
    if (TextToIntDef(FUi->edtSMTPPort->text(), 0) <= 0)
        fail(tr("Please enter the server port number."), FUi->edtSMTPPort);
    if (FUi->cbSMTPUseLogin->isChecked() && FUi->edtSMTPUser->text().isEmpty())
        fail(tr("Please enter user name."), FUi->edtSMTPUser);
    if (FUi->edtFrom->text().isEmpty())
        fail(tr("Please enter sender name"), FUi->edtFrom);
    if (!forOk && FUi->edtTo->text().isEmpty())
        fail(tr("Please enter recipient address"), FUi->edtTo);
    if (forOk && FUi->cbIncludeRecipients->isChecked() && FUi->edtTo->text().isEmpty())
        fail(tr("Please specify recipients."), FUi->edtTo);
    if (!field)
        return true;
    ShowMessageBox(message, mtWarning, mbOK);
    field->setFocus();
    return false;
}

void TfrmSMTP::btnOkClick()
{
    if (!Server || !CheckInput(true))
        return;
    // Reached only after the check has passed, so a refused OK leaves the connection as it was.
    TZEVBSMTPConnectionParams* p = Server->GetSMTPConnectionParams();
    Server->Title = FUi->edtName->text().toUtf8();
    p->Host = FUi->edtSMTPHost->text().toUtf8();
    // The fallback of 25 does not come into play here: text that yields no number was already
    // refused by CheckInput.
    p->Port = TextToIntDef(FUi->edtSMTPPort->text(), 25);
    const int method = FUi->cboSMTPSSLMethod->currentIndex();
    p->SSLMethod = method == 1 ? zevSMTPSSLStartTLS : method == 2 ? zevSMTPSSLTLS : zevSMTPSSLNone;
    p->AuthType = FUi->cbSMTPUseLogin->isChecked() ? zsmtpAuthDefault : zsmtpAuthNone;
    // Stored even when login is off, as are the recipients and subject below when their boxes are
    // off. The flags decide their use, and the texts are there again when the dialog is next
    // opened.
    p->UserName = FUi->edtSMTPUser->text().toUtf8();
    p->SetPassword(FUi->edtSMTPPassword->text());
    p->AddressFrom = FUi->edtFrom->text().toUtf8();
    p->AddressReplyTo = FUi->edtReplyTo->text().toUtf8();
    p->Organization = FUi->edtOrganization->text().toUtf8();
    p->DefineRecipients = FUi->cbIncludeRecipients->isChecked();
    p->AddressTo = FUi->edtTo->text().toUtf8();
    p->AddressCC = FUi->edtCC->text().toUtf8();
    p->AddressBCC = FUi->edtBCC->text().toUtf8();
    p->DefineSubject = FUi->cbIncludeSubject->isChecked();
    p->Subject = FUi->edtSMTPSubject->text().toUtf8();
    done(QDialog::Accepted);
}

void TfrmSMTP::btnCancelClick()
{
    done(QDialog::Rejected);
}

// Presets the usual port for the chosen method: 465 for index 2, otherwise 25. It hangs on
// activated, which fires for a user's choice and not for setCurrentIndex, so loading a connection
// with port 2525 keeps 2525. Picking an entry replaces a custom port, even if it is the entry
// already selected.
void TfrmSMTP::cboSMTPSSLMethodClick()
{
    FUi->edtSMTPPort->setText(FUi->cboSMTPSSLMethod->currentIndex() == 2 ? QStringLiteral("465") : QStringLiteral("25"));
}

void TfrmSMTP::cbSMTPUseLoginClick()
{
    const bool on = FUi->cbSMTPUseLogin->isChecked();
    SetControlEnabled(FUi->edtSMTPUser, on);
    SetControlEnabled(FUi->edtSMTPPassword, on);
    FUi->lblSMTPUser->setEnabled(on);
    FUi->lblSMTPPassword->setEnabled(on);
}

void TfrmSMTP::cbIncludeRecipientsClick()
{
    const bool on = FUi->cbIncludeRecipients->isChecked();
    for (QWidget* edit : {FUi->edtTo, FUi->edtCC, FUi->edtBCC})
        SetControlEnabled(edit, on);
    for (QWidget* label : {FUi->lblTo, FUi->lblCC, FUi->lblBCC})
        label->setEnabled(on);
}

void TfrmSMTP::cbIncludeSubjectClick()
{
    const bool on = FUi->cbIncludeSubject->isChecked();
    SetControlEnabled(FUi->edtSMTPSubject, on);
    FUi->lblSMTPSubject->setEnabled(on);
}

void TfrmSMTP::edtSMTPSubjectButtonClick()
{
    QLineEdit* edit = FUi->edtSMTPSubject;
    QString variable;
    // Without a runner, or when the dialog ends with anything but 1 or gives an empty variable,
    // the subject stays unchanged.
    if (DialogRunners().Variables && DialogRunners().Variables(vgStandard | vgProfile | vgArchive, variable) == 1 &&
        !variable.isEmpty())
        edit->insert(variable); // replaces the selection, else goes in at the caret
    edit->setFocus();
}

void TfrmSMTP::btnLogMailSMTPTestClick()
{
    if (!CheckInput(false))
        return;
    const int method = FUi->cboSMTPSSLMethod->currentIndex();
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    try {
        // Everything comes from the fields, so unsaved edits are what gets tested. If there are no
        // global work settings, an empty CA file name is passed.
        SendTestMail(FUi->edtSMTPHost->text(), TextToIntDef(FUi->edtSMTPPort->text(), 25),
                     method == 1 ? zevSMTPSSLStartTLS : method == 2 ? zevSMTPSSLTLS : zevSMTPSSLNone,
                     FUi->cbSMTPUseLogin->isChecked(), FUi->edtSMTPUser->text(), FUi->edtSMTPPassword->text(),
                     FUi->edtFrom->text(), FUi->edtReplyTo->text(), FUi->edtOrganization->text(), FUi->edtTo->text(),
                     FUi->edtCC->text(), FUi->edtBCC->text(), work ? work->optTLSCAFile : QString(),
                     NetworkStepRunner(this));
    } catch (...) {
    }
}
