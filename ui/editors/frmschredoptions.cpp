/*
 * Offers four deletion modes as radio buttons and passes the choice through an int. The button ids
 * are set to 0 to 3 in the constructor, and both reading and presetting the choice depend on them.
 * Execute writes the caller's value only on OK.
 */
#include "frmschredoptions.h"

#include "ui_frmschredoptions.h"
#include "zevplaintext.h"

TfrmSchredOptions::TfrmSchredOptions(QWidget* parent) : QDialog(parent), FUi(new Ui::TfrmSchredOptions)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    FUi->rgMode->setId(FUi->rbShredNone, 0);
    FUi->rgMode->setId(FUi->rbShredSimple, 1);
    FUi->rgMode->setId(FUi->rbShredDOD3X, 2);
    FUi->rgMode->setId(FUi->rbShredNSA7X, 3);
    connect(FUi->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    SetItemIndex(0);
}

TfrmSchredOptions::~TfrmSchredOptions() = default;

int TfrmSchredOptions::ItemIndex() const
{
    // checkedId() is -1 when no button is checked, which becomes entry 0.
    return qMax(0, FUi->rgMode->checkedId());
}

void TfrmSchredOptions::SetItemIndex(int index)
{
    // The range check keeps button() from returning null: 2 selects the third button, 7 or -1 the
    // first.
    FUi->rgMode->button(index >= 0 && index <= 3 ? index : 0)->setChecked(true);
}

int TfrmSchredOptions::Execute(QWidget* parent, int& entry)
{
    TfrmSchredOptions dialog(parent);
    dialog.SetItemIndex(entry);
    // Cancel returns 2 and leaves entry untouched, even if it was out of range.
    if (dialog.exec() != QDialog::Accepted)
        return 2;
    entry = dialog.ItemIndex();
    return 1;
}
