/*
 * Asks for a whole number and a unit and returns the size in bytes. FUnit remembers the unit in
 * which the number on show was written, because the combo box has already moved on when
 * UnitChanged runs. SetSize and UnitChanged therefore have to update number and FUnit together.
 */
#include "frmfilesize.h"

#include "ui_frmfilesize.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

namespace {

// Bytes per unit, indexed by the position in cboUnit; the order must match the list filled in the
// constructor.
constexpr qint64 UnitFactors[] = {1, 1024, 1048576, 1073741824};

} // namespace

TfrmFileSize::TfrmFileSize(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmFileSize)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(ZEVTranslate("Size"));
    ui->lblFileSize->setText(ZEVTranslate("File Size:"));
    ui->edtFileSize->SetDisplayFormat(TZEVCustomValidateEdit::dfInteger);
    ui->edtFileSize->setMinimumWidth(fontMetrics().averageCharWidth() * 22);
    for (const char* unit : {"bytes", "Kbytes", "MB", "GB"})
        ui->cboUnit->addItem(ZEVTranslate(unit));
    ui->cboUnit->setCurrentIndex(0);
    connect(ui->cboUnit, &QComboBox::currentIndexChanged, this, &TfrmFileSize::UnitChanged);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmFileSize::~TfrmFileSize() = default;

qint64 TfrmFileSize::Shown() const
{
    bool ok = false;
    const qint64 value = ui->edtFileSize->text().trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

void TfrmFileSize::SetSize(qint64 size)
{
    // Without the blocker, the return to bytes would make UnitChanged convert the old number
    // first.
    const QSignalBlocker block(ui->cboUnit);
    ui->cboUnit->setCurrentIndex(0);
    FUnit = 0;
    ui->edtFileSize->SetText(QString::number(size));
}

qint64 TfrmFileSize::Size() const
{
    const int unit = ui->cboUnit->currentIndex() < 0 ? 0 : ui->cboUnit->currentIndex();
    return Shown() * UnitFactors[unit];
}

void TfrmFileSize::UnitChanged(int index)
{
    if (index < 0)
        return;
    // Through bytes; the remainder of the new unit is dropped.
    const qint64 bytes = Shown() * UnitFactors[FUnit];
    FUnit = index;
    // 1536 bytes shows as 1 after a change to Kbytes, and as 1024 after changing back.
    ui->edtFileSize->SetText(QString::number(bytes / UnitFactors[index]));
}

int TfrmFileSize::Execute(QWidget* parent, qint64& size)
{
    TfrmFileSize dialog(parent);
    dialog.SetSize(size);
    if (dialog.exec() != QDialog::Accepted)
        return mrCancel;
    size = dialog.Size();
    return mrOk;
}
