/*
 * Asks for a password, typed twice if verification is wanted, and ends with 1 for OK, 2 for cancel
 * or 5 for skip. Prepare sets the texts and the mode, showEvent lays out the window to suit, and
 * the button handlers check or confirm before closing. The password stays in its entry, where
 * Password reads it after the dialog has ended.
 */
#include "frmenterpassword.h"

#include "ui_frmenterpassword.h"
#include "zevbdatamodule.h"
#include "zevimagelist.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QShowEvent>

TfrmEnterPassword::TfrmEnterPassword(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmEnterPassword)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont bold = FUi->lblTop->font();
    bold.setBold(true);
    FUi->lblTop->setFont(bold);
    // The entries mask with "*".
    FUi->edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    FUi->edtPassword2->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    // Room for about 50 characters: at an average width of 7 pixels this gives 350.
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    FUi->btnSkip->setVisible(false);
    SetHeaderImage(16);
    connect(FUi->btnOk, &QPushButton::clicked, this, &TfrmEnterPassword::OkClicked);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TfrmEnterPassword::CancelClicked);
    connect(FUi->btnSkip, &QPushButton::clicked, this, &TfrmEnterPassword::SkipClicked);
}

TfrmEnterPassword::~TfrmEnterPassword() = default;

void TfrmEnterPassword::SetHeaderImage(int index)
{
    const TZEVBDataModule* images = TZEVBDataModule::Instance();
    // The index must be below the image count, so image 16 needs a list of at least 17. Otherwise
    // the picture stays unchanged.
    if (images && images->ImageListBig() && index < images->ImageListBig()->Count())
        FUi->imgTop->setPixmap(images->ImageListBig()->Pixmap(index));
}

void TfrmEnterPassword::Prepare(const QString& title, const QString& description, bool verify, bool showSkip)
{
    // Takes effect in showEvent, so Prepare has to run before the dialog is shown.
    FVerify = verify;
    FUi->lblTop->setText(title);
    FUi->lblDescription->setText(description);
    FUi->lblDescription->setVisible(!description.isEmpty());
    FUi->btnSkip->setVisible(showSkip);
}

int TfrmEnterPassword::Execute(const QString& title, const QString& description, bool verify, bool showSkip)
{
    Prepare(title, description, verify, showSkip);
    return exec();
}

QString TfrmEnterPassword::Password() const
{
    return FUi->edtPassword->text();
}

void TfrmEnterPassword::showEvent(QShowEvent* event)
{
    // The second entry only in verification mode; the dialog is as tall as what it shows.
    FUi->lblPassword2->setVisible(FVerify);
    FUi->edtPassword2->setVisible(FVerify);
    // The size must be final before centring. With the owner's centre at 500,400 and a dialog of
    // 300 by 200, whose own centre is 149,99, the top left corner lands at 351,301.
    adjustSize();
    if (QWidget* owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
    QDialog::showEvent(event);
    FUi->edtPassword->setFocus();
}

void TfrmEnterPassword::OkClicked()
{
    if (FUi->edtPassword->text().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please type the password."), mtError, mbOK);
        FUi->edtPassword->setFocus();
        return;
    }
    // Compared exactly, including case. Without verification the hidden second entry is not looked
    // at.
    if (FVerify && FUi->edtPassword->text() != FUi->edtPassword2->text()) {
        ShowMessageBox(ZEVTranslate("Password verification error."), mtError, mbOK);
        FUi->edtPassword2->setFocus();
        return;
    }
    done(1);
}

void TfrmEnterPassword::CancelClicked()
{
    if (ShowMessageBox(ZEVTranslate("Are you sure you want cancel?"), mtWarning, mbYes | mbNo) == mrYes)
        done(2);
}

void TfrmEnterPassword::SkipClicked()
{
    if (ShowMessageBox(ZEVTranslate("Are you sure you want to skip this item?"), mtWarning, mbYes | mbNo) == mrYes)
        done(5);
}

void TfrmEnterPassword::reject()
{
    // Escape and the window's close button end up here, so they ask the same question as Cancel.
    // CancelClicked closes through done, which does not call reject again.
    CancelClicked();
}
