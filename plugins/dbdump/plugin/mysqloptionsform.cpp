/*
 * Edits the dump options of a parameter object through a modal dialog: EditParams copies them into
 * the widgets with LoadFrom, runs the dialog and copies them back with SaveTo only on OK, so
 * Cancel leaves the caller's object untouched.
 */
#include "mysqloptionsform.h"
#include "ui_mysqloptionsform.h"
#include "zevmysqlparams.h"
#include "zevplaintext.h"

TfrmMySQLOptions::TfrmMySQLOptions(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmMySQLOptions>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    connect(ui->cbUseSQLWhere, &QCheckBox::toggled, this, [this] { cbUseSQLWhereClick(); });
    connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmMySQLOptions::~TfrmMySQLOptions() = default;

void TfrmMySQLOptions::LoadFrom(const TZEVMySQLParams& p)
{
    ui->cbUseSameSQL->setChecked(p.UseSameSQL);
    ui->cbUseCreateTable->setChecked(p.UseCreateTable);
    ui->cbUseDropTables->setChecked(p.UseDropTables);
    ui->cbUseLockTables->setChecked(p.UseLockTables);
    ui->cbUseCInsert->setChecked(p.UseCInsert);
    ui->cbUseMLInsert->setChecked(p.UseMLInsert);
    ui->cbUseSQLWhere->setChecked(p.UseSQLWhere);
    ui->edtSQLWhere->setText(p.SQLWhere);
    // setChecked emits toggled only when the state changes; if the box already had the loaded
    // value, the slot would not run, so the field's enabled state is set here directly.
    cbUseSQLWhereClick();
}

void TfrmMySQLOptions::SaveTo(TZEVMySQLParams& p) const
{
    p.UseSameSQL = ui->cbUseSameSQL->isChecked();
    p.UseCreateTable = ui->cbUseCreateTable->isChecked();
    p.UseDropTables = ui->cbUseDropTables->isChecked();
    p.UseLockTables = ui->cbUseLockTables->isChecked();
    p.UseCInsert = ui->cbUseCInsert->isChecked();
    p.UseMLInsert = ui->cbUseMLInsert->isChecked();
    p.UseSQLWhere = ui->cbUseSQLWhere->isChecked();
    // The condition text is stored even while its box is off, so switching the option back on
    // later finds the earlier text again.
    p.SQLWhere = ui->edtSQLWhere->text();
}

void TfrmMySQLOptions::cbUseSQLWhereClick()
{
    // Disabled, the field takes the palette's disabled (button-face) look.
    ui->edtSQLWhere->setEnabled(ui->cbUseSQLWhere->isChecked());
}

bool TfrmMySQLOptions::EditParams(TZEVMySQLParams& params, QWidget* parent)
{
    TfrmMySQLOptions dialog(parent);
    dialog.LoadFrom(params);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.SaveTo(params);
    return true;
}
