/*
 * Lets the user switch a tree's grid lines on and off. Execute loads the caller's two flags into
 * check boxes and copies them back on OK, and InstallCustomizeViewDialog registers it as the hook
 * for customizing a tree.
 */
#include "frmcustomizetv.h"

#include "ui_frmcustomizetv.h"
#include "zevbuidesktopui.h"

#include "foundation/zevbuidesktop.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QPushButton>

TfrmCustomizeTV::TfrmCustomizeTV(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmCustomizeTV)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("Customize View"));
    // The button box creates its standard buttons itself, so they get their object names here.
    ui->buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    ui->buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TfrmCustomizeTV::~TfrmCustomizeTV()
{
    delete ui;
}

void TfrmCustomizeTV::Load(bool verticalGridLines, bool horizontalGridLines)
{
    ui->chkVertLines->setChecked(verticalGridLines);
    ui->chkHorzLines->setChecked(horizontalGridLines);
}

bool TfrmCustomizeTV::VerticalGridLines() const
{
    return ui->chkVertLines->isChecked();
}

bool TfrmCustomizeTV::HorizontalGridLines() const
{
    return ui->chkHorzLines->isChecked();
}

int TfrmCustomizeTV::Execute(QWidget* parent, bool& verticalGridLines, bool& horizontalGridLines)
{
    TfrmCustomizeTV dialog(parent);
    dialog.Load(verticalGridLines, horizontalGridLines);
    // Cancel or closing the window leaves both of the caller's flags as they were.
    if (dialog.exec() != QDialog::Accepted)
        return mrCancel;
    verticalGridLines = dialog.VerticalGridLines();
    horizontalGridLines = dialog.HorizontalGridLines();
    return mrOk;
}

void InstallCustomizeViewDialog()
{
    SetCustomizeTreeHook([](TZEVBTVOptions* options, QWidget* tree) {
        // The cast gives both returns the type int, which the lambda's deduced return type
        // requires.
        if (!options)
            return int(mrCancel);
        // The option fields are passed by reference, so OK changes them in place. Without a tree
        // the dialog has no parent.
        return TfrmCustomizeTV::Execute(tree ? tree->window() : nullptr, options->GridLinesV, options->GridLinesH);
    });
}
