/*
 * Lets the user change how the profile items view groups, expands and filters its entries, working
 * on a settings object the caller owns. Execute runs the whole exchange: Load copies the values
 * into the controls, the dialog runs modally, and Store copies them back only after OK, so a
 * cancelled dialog leaves the object untouched.
 */
#include "frmprofileitemsviewsettings.h"
#include "ui_frmprofileitemsviewsettings.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QPushButton>

TfrmProfileItemsViewSettings::TfrmProfileItemsViewSettings(QWidget* parent)
    : QDialog(parent), ui(new Ui::TfrmProfileItemsViewSettings)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("View Mode"));
    ui->rgGroupBy->setTitle(ZEVTranslate("Group by"));
    ui->rbCategories->setText(ZEVTranslate("Categories"));
    ui->rbExecutionOrder->setText(ZEVTranslate("Execution Order"));
    ui->cbAutoExpand->setText(ZEVTranslate("Auto Expand"));
    ui->cbShowIncluded->setText(ZEVTranslate("Show Files Included in the Profile"));
    ui->cbShowExcluded->setText(ZEVTranslate("Show Files Excluded from the Profile"));
    ui->buttons->button(QDialogButtonBox::Ok)->setText(ZEVTranslate("OK"));
    ui->buttons->button(QDialogButtonBox::Cancel)->setText(ZEVTranslate("Cancel"));
}

TfrmProfileItemsViewSettings::~TfrmProfileItemsViewSettings() = default;

void TfrmProfileItemsViewSettings::Load(const TProfileItemsViewSettings* settings)
{
    ui->rbCategories->setChecked(settings->GroupByCat);
    // Both buttons are set from the one flag, so GroupByCat false turns Execution Order on.
    ui->rbExecutionOrder->setChecked(!settings->GroupByCat);
    ui->cbAutoExpand->setChecked(settings->AutoExpand);
    ui->cbShowIncluded->setChecked(settings->ShowIncluded);
    ui->cbShowExcluded->setChecked(settings->ShowExcluded);
}

void TfrmProfileItemsViewSettings::Store(TProfileItemsViewSettings* settings) const
{
    // Only the Categories button is read; Execution Order is its opposite and has no field of its
    // own.
    settings->GroupByCat = ui->rbCategories->isChecked();
    settings->AutoExpand = ui->cbAutoExpand->isChecked();
    settings->ShowIncluded = ui->cbShowIncluded->isChecked();
    settings->ShowExcluded = ui->cbShowExcluded->isChecked();
}

bool TfrmProfileItemsViewSettings::Execute(QWidget* parent, TProfileItemsViewSettings* settings)
{
    // Without settings there is nothing to edit, so the result is the same as after Cancel.
    if (!settings)
        return false;
    TfrmProfileItemsViewSettings dialog(parent);
    dialog.Load(settings);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.Store(settings);
    return true;
}
