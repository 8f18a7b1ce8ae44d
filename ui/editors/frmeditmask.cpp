/*
 * Lets the user type a mask or pick a template, and hands the text back through a reference.
 * Execute fills the box, runs the dialog modally and changes the caller's string on OK only.
 */
#include "frmeditmask.h"

#include "ui_frmeditmask.h"
#include "zevbglobals.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevfilemasks.h"
#include "zevplaintext.h"

TfrmEditMask::TfrmEditMask(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmEditMask)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Edit Mask"));
    ui->lblMasks->setText(ZEVTranslate("Masks:"));
    // Without program settings the box has no entries to pick, but a mask can still be typed.
    if (zevbmain::ProgramSettings) {
        const TZEVFileMaskCollection* masks = zevbmain::ProgramSettings->TemplateFileMasks();
        for (int i = 0; i < masks->Count(); ++i)
            ui->cboMasks->addItem(masks->GetItem(i)->FileExts);
    }
    // The first item added to an empty combo box becomes current, so the index is reset; otherwise
    // the box would start with the first template instead of empty until SetMask runs.
    ui->cboMasks->setCurrentIndex(-1);
    ui->cboMasks->setMinimumContentsLength(40);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmEditMask::~TfrmEditMask() = default;

QString TfrmEditMask::Mask() const { return ui->cboMasks->currentText(); }
void TfrmEditMask::SetMask(const QString& mask) { ui->cboMasks->setEditText(mask); }
void TfrmEditMask::SetLabel(const QString& text) { ui->lblMasks->setText(text); }

int TfrmEditMask::Execute(QWidget* parent, QString& mask, const QString& label)
{
    TfrmEditMask dialog(parent);
    if (!label.isEmpty())
        dialog.SetLabel(label);
    dialog.SetMask(mask);
    const int result = dialog.exec() == QDialog::Accepted ? mrOk : mrCancel;
    if (result == mrOk)
        mask = dialog.Mask();
    return result;
}
