/*
 * Edits a title and its list of file masks in a modal dialog: Execute copies the caller's two
 * strings into the fields, OkClicked keeps the dialog open while either field is empty, and only
 * an accepted dialog writes the texts back.
 */
#include "frmedittool.h"

#include "ui_frmedittool.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

TfrmEditTool::TfrmEditTool(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmEditTool)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Filters"));
    ui->lblTitle->setText(ZEVTranslate("Title:"));
    ui->lblFileExts->setText(ZEVTranslate("File Masks:"));
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
    connect(ui->btnOK, &QPushButton::clicked, this, &TfrmEditTool::OkClicked);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmEditTool::~TfrmEditTool() = default;

void TfrmEditTool::OkClicked()
{
    // The title is tested first, so with both fields empty only its message appears and the focus
    // goes there.
    if (ui->edtTitle->text().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please enter a title."), mtWarning);
        ui->edtTitle->setFocus();
        return;
    }
    if (ui->edtFileExts->text().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please enter some extensions, separated with ,."), mtWarning);
        ui->edtFileExts->setFocus();
        return;
    }
    accept();
}

int TfrmEditTool::Execute(QWidget* parent, QString& title, QString& fileExts)
{
    TfrmEditTool dialog(parent);
    dialog.ui->edtTitle->setText(title);
    dialog.ui->edtFileExts->setText(fileExts);
    // After Cancel the function leaves here, so title and fileExts keep the caller's values.
    if (dialog.exec() != QDialog::Accepted)
        return mrCancel;
    title = dialog.ui->edtTitle->text();
    fileExts = dialog.ui->edtFileExts->text();
    return mrOk;
}
