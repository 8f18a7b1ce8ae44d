/*
 * Switches the remembering of one profile's archive passwords on or off and deletes those already
 * stored. Execute ties the dialog to the profile, the show event loads its state, and Close or
 * Escape writes the check box back. Deleting acts on the profile object at once, without waiting
 * for Close.
 */
#include "frmpasswordmanager.h"

#include "ui_frmpasswordmanager.h"

#include "foundation/zevcommon.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QShowEvent>

namespace {

// True at the first archive that has one of the three passwords; it decides whether the Delete
// button is enabled.
bool HoldsStoredPasswords(const TBackupSet* profile)
{
    const TArchiveItems* archives = profile->GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        const TArchiveItem* archive = archives->GetItem(i);
        if (!archive->GetCompPassword().isEmpty() || !archive->GetCompHPassword().isEmpty() ||
            !archive->GetEncPassword().isEmpty())
            return true;
    }
    return false;
}

} // namespace

TfrmPasswordManager::TfrmPasswordManager(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmPasswordManager)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    // The label's least height holds its text at its least width: a layout gives a word-wrapped
    // label no more than one line when the window is at its least size.
    const int leastWidth = fontMetrics().averageCharWidth() * 50;
    FUi->lblInfo->setMinimumWidth(leastWidth);
    FUi->lblInfo->setMinimumHeight(FUi->lblInfo->heightForWidth(leastWidth));
    FUi->lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(FUi->btnDeletePasswords, &QPushButton::clicked, this, &TfrmPasswordManager::btnDeletePasswordsClick);
    connect(FUi->btnClose, &QPushButton::clicked, this, &TfrmPasswordManager::btnCloseClick);
}

TfrmPasswordManager::~TfrmPasswordManager() = default;

// Without a profile nothing is shown and the result is 2. Escape also ends in accept, so it gives
// 1 like Close.
int TfrmPasswordManager::Execute(TBackupSet* profile, QWidget* parent)
{
    if (!profile)
        return 2;
    TfrmPasswordManager dialog(parent);
    dialog.FProfile = profile;
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
}

void TfrmPasswordManager::showEvent(QShowEvent* event)
{
    // Loading again on a spontaneous show, as after minimising, would lose a tick not yet written
    // to the profile.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmPasswordManager::FormShow()
{
    if (!FProfile)
        return;
    FUi->cbSavePasswords->setChecked(FProfile->SaveArchivePasswords);
    FUi->btnDeletePasswords->setEnabled(HoldsStoredPasswords(FProfile));
}

void TfrmPasswordManager::btnDeletePasswordsClick()
{
    if (!FProfile ||
        ShowMessageBox(tr("Are you sure you want to delete all previously saved archive passwords?"), mtConfirmation,
                       mbYes | mbNo) != mrYes)
        return;
    FProfile->ClearArchivePasswords();
    FUi->btnDeletePasswords->setEnabled(false);
}

void TfrmPasswordManager::btnCloseClick()
{
    if (FProfile) {
        // Asked only when remembering goes from off to on. An answer other than Yes clears the
        // box, so the assignment below stores false.
        if (!FProfile->SaveArchivePasswords && FUi->cbSavePasswords->isChecked() &&
            ShowMessageBox(tr("Do you want Password Manager remember passwords for the archives?"), mtConfirmation,
                           mbYes | mbNo) != mrYes)
            FUi->cbSavePasswords->setChecked(false);
        FProfile->SaveArchivePasswords = FUi->cbSavePasswords->isChecked();
    }
    accept();
}

// Escape and the window's close button act as "Close".
void TfrmPasswordManager::reject()
{
    btnCloseClick();
}
