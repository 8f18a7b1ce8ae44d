/*
 * Asks which kind of profile to create and keeps the answer in plain fields. The radio buttons
 * drive TypeChanged, which shows the source choice for a backup only, and accept copies the
 * controls into the fields that the getters return. After a cancel those fields still hold their
 * initial values.
 */
#include "frmcreateprofile.h"

#include "ui_frmcreateprofile.h"

#include "foundation/zevcommon.h"
#include "foundation/zvbdefs.h"
#include "zevplaintext.h"

#include <QButtonGroup>
#include <QPushButton>

using namespace zvbdefs;

TfrmCreateProfile::TfrmCreateProfile(QWidget* parent, bool backupOnly, bool withEmpty)
    : QDialog(parent), ui(new Ui::TfrmCreateProfile), FType(bsNotDefined)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate(backupOnly ? "New Backup Profile..." : "New Profile..."));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    // Set together with the white background, so the text stays legible under a theme with light
    // text.
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    // "Create empty profile" on the dark bottom strip.
    ui->chkCreateEmpty->setStyleSheet(QStringLiteral("QCheckBox { background: #404040; color: white; padding: 4px; }"));
    // The two source boxes are one exclusive pair: the checked one cannot be unchecked.
    FSources = new QButtonGroup(this);
    FSources->setExclusive(true);
    FSources->addButton(ui->chkMultiSource);
    FSources->addButton(ui->chkSingleSource);
    auto* types = new QButtonGroup(this);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui->rbBackup), static_cast<QAbstractButton*>(ui->rbSync),
                               static_cast<QAbstractButton*>(ui->rbCleanup)})
        types->addButton(b);
    connect(types, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        // A switch toggles two buttons, one off and one on; reacting to the second alone runs
        // TypeChanged once.
        if (on)
            TypeChanged();
    });
    connect(ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    ui->buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    if (backupOnly) {
        ui->pnlSync->hide();
        ui->pnlCleanup->hide();
    }
    // Kept as a flag of its own because a widget's visibility also depends on whether its window
    // is shown. It stops accept from counting a box that was not offered.
    FEmptyOffered = !backupOnly && withEmpty;
    ui->chkCreateEmpty->setVisible(FEmptyOffered);
    ui->rbBackup->setChecked(true);
    // Called directly as well, since setChecked emits nothing if the form already has the backup
    // button checked.
    TypeChanged();
    adjustSize();
}

TfrmCreateProfile::~TfrmCreateProfile()
{
    delete ui;
}

void TfrmCreateProfile::TypeChanged()
{
    const bool backup = ui->rbBackup->isChecked();
    ui->pnlSource->setVisible(backup);
    // Going to another type and back to backup resets the choice to multi source.
    if (backup)
        ui->chkMultiSource->setChecked(true);
}

void TfrmCreateProfile::accept()
{
    FType = ui->rbBackup->isChecked() ? bsBackup
            : ui->rbSync->isChecked() ? bsSync
            : ui->rbCleanup->isChecked() ? bsCleanup
                                         : bsNotDefined;
    FSingleSource = ui->chkSingleSource->isChecked();
    FCreateEmpty = FEmptyOffered && ui->chkCreateEmpty->isChecked();
    QDialog::accept();
}
