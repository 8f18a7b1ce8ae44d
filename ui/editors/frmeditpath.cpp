/*
 * Edits a path that is either fixed or begins with a %variable%, and previews the expanded form of
 * the latter. LoadPath chooses the mode from the leading percent sign, the radio buttons switch
 * pages, and GetPath joins the text again for the checked mode. Callers fetch the result with
 * GetPath after Execute returns 1.
 */
#include "frmeditpath.h"
#include "ui_frmeditpath.h"

#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "zevplaintext.h"

#include <QPushButton>

namespace pf = zevb::platform;

TfrmEditPath::TfrmEditPath(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmEditPath>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    ui->bbEditPath->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    ui->bbEditPath->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(ui->bbEditPath, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->bbEditPath, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // clicked is not emitted by setChecked, so LoadPath can set the radio buttons without running
    // rbPathClick.
    connect(ui->rbFixedPath, &QRadioButton::clicked, this, &TfrmEditPath::rbPathClick);
    connect(ui->rbVarPath, &QRadioButton::clicked, this, &TfrmEditPath::rbPathClick);
    connect(ui->cboVariables, &QComboBox::currentIndexChanged, this, &TfrmEditPath::cboVariablesChange);
    ui->edtFixedPath->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

TfrmEditPath::~TfrmEditPath() = default;

int TfrmEditPath::Execute(const QString& path)
{
    LoadPath(path);
    return exec() == QDialog::Accepted ? 1 : 2;
}

void TfrmEditPath::LoadPath(const QString& path)
{
    {
        // Refilling the box changes its current index. Blocked signals keep cboVariablesChange
        // from running on a half-built list and the former subpath.
        const QSignalBlocker block(ui->cboVariables);
        ui->cboVariables->clear();
        ui->cboVariables->addItems({QStringLiteral("PATH_EXEDRIVE"), QStringLiteral("PATH_EXEDIR")});
        ui->cboVariables->setCurrentIndex(0);
    }
    // The search starts at 1 to skip the opening sign. In "%PATH_EXEDIR%\Data" the closing sign is
    // at 12, so the variable is mid(1, 11) and the subpath mid(14), "Data". Without a second sign
    // the path counts as fixed.
    const qsizetype close = path.startsWith(QLatin1Char('%')) ? path.indexOf(QLatin1Char('%'), 1) : -1;
    if (close > 0) {
        const QString variable = path.mid(1, close - 1);
        ui->rbVarPath->setChecked(true);
        ui->pcPath->setCurrentWidget(ui->tsVarPath);
        {
            const QSignalBlocker block(ui->cboVariables);
            ui->cboVariables->setCurrentIndex(ui->cboVariables->findText(variable));
        }
        ui->edtSubpath->setText(path.mid(close + 2)); // after "%variable%" and the backslash
        cboVariablesChange();
    } else {
        ui->rbFixedPath->setChecked(true);
        ui->pcPath->setCurrentWidget(ui->tsFixedPath);
        ui->edtFixedPath->SetText(path);
    }
}

void TfrmEditPath::rbPathClick()
{
    if (ui->rbVarPath->isChecked()) {
        ui->pcPath->setCurrentWidget(ui->tsVarPath);
        cboVariablesChange();
    } else {
        ui->pcPath->setCurrentWidget(ui->tsFixedPath);
    }
}

// Also moves the subpath's browse root to the chosen variable. The value gets a closing backslash
// and the subpath loses its leading ones, so exactly one joins them: "C:\App" and "/Data" give
// "C:\App\Data" before NativePath.
void TfrmEditPath::cboVariablesChange()
{
    QString value = TBackupSetManager::ExpandExeVariable(ui->cboVariables->currentText());
    ui->edtSubpath->SelectDirectoryRoot = value;
    if (!value.endsWith(QLatin1Char('\\')))
        value += QLatin1Char('\\');
    QString sub = ui->edtSubpath->text();
    sub.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (sub.startsWith(QLatin1Char('\\')))
        sub.remove(0, 1);
    ui->lblPreview->setText(pf::NativePath(value + sub));
}

// Keeps the variable unexpanded. An empty subpath gives "%PATH_EXEDIR%\", which LoadPath splits
// into the same variable and an empty subpath again.
QString TfrmEditPath::GetPath() const
{
    if (!ui->rbVarPath->isChecked())
        return ui->edtFixedPath->GetText();
    QString sub = ui->edtSubpath->text();
    sub.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString path = QLatin1Char('%') + ui->cboVariables->currentText() + QLatin1Char('%');
    if (!sub.startsWith(QLatin1Char('\\')))
        path += QLatin1Char('\\');
    return path + sub;
}
