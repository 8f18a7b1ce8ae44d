/*
 * Edits the two tolerances of a synchronization pair as whole numbers. Execute loads them into the
 * edits, runs the dialog and calls Store only after OK, so Cancel leaves the parameters unchanged.
 */
#include "frmsyncoptions.h"

#include "ui_frmsyncoptions.h"

#include "foundation/zevcommon.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <limits>

namespace {

qint64 Number(const QString& text)
{
    bool ok = false;
    // toLongLong refuses the whole text if any part of it is no number or the value does not fit
    // 64 bits; "12x" gives 0, not 12.
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

TfrmSyncOptions::TfrmSyncOptions(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmSyncOptions)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Options"));
    // Both edits start at "0", so a dialog shown without Load still holds numbers.
    for (TZEVCustomValidateEdit* edit : {ui->edtTime, ui->edtSize}) {
        edit->SetDisplayFormat(TZEVCustomValidateEdit::dfInteger);
        edit->SetText(QStringLiteral("0"));
        edit->setMinimumWidth(fontMetrics().averageCharWidth() * 16);
    }
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmSyncOptions::~TfrmSyncOptions() = default;

void TfrmSyncOptions::Load(const TZEVSyncParams* params)
{
    ui->edtTime->SetText(QString::number(params->SyncIgnoreModifiedSecDiff));
    ui->edtSize->SetText(QString::number(params->SyncIgnoreSizeDiff));
}

void TfrmSyncOptions::Store(TZEVSyncParams* params) const
{
    const qint64 seconds = Number(ui->edtTime->text());
    // The value is limited in 64 bits before it is narrowed. A plain cast would wrap 4294967296
    // round to 0; here it becomes 4294967295, and -5 becomes 0.
    params->SyncIgnoreModifiedSecDiff =
        uint(std::clamp<qint64>(seconds, 0, std::numeric_limits<uint32_t>::max()));
    params->SyncIgnoreSizeDiff = Number(ui->edtSize->text());
}

int TfrmSyncOptions::Execute(QWidget* parent, TZEVSyncParams* params)
{
    TfrmSyncOptions dialog(parent);
    dialog.Load(params);
    if (dialog.exec() != QDialog::Accepted)
        return mrCancel;
    dialog.Store(params);
    return mrOk;
}
