/*
 * Asks which scheduler a new task should use and which task type it should run. The lists and the
 * enabled state are set up when the dialog is shown, from ProfileSaved and ProfileType, so the
 * caller has to set both before that. Ok() keeps the chosen type in FBackupType, while
 * WindowsEngine() reads the radio button directly. The task type helpers at the top also serve the
 * schedule dialog.
 */
#include "frmscheduleengine.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Pairs each visible text with the value to store. Sync and cleanup have one entry each, both with
// bkDefault; other profile types get an empty list, which callers must expect.
QList<QPair<QString, TZEVBBackupType>> TaskTypeEntries(TZEVBackupSetType type)
{
    switch (type) {
    case bsBackup:
        return {{ZEVTranslate("Default"), bkDefault},
                {ZEVTranslate("Full"), bkFull},
                {ZEVTranslate("Incremental"), bkIncremental},
                {ZEVTranslate("Differential"), bkDifferential}};
    case bsSync: return {{ZEVTranslate("Synchronize"), bkDefault}};
    case bsCleanup: return {{ZEVTranslate("Cleanup"), bkDefault}};
    default: return {};
    }
}

// Clears first, so the list can be filled again for another profile type. The value is kept as an
// int in the item data, where currentData().toInt() and findData() look for it.
void FillTaskTypeList(QComboBox* list, TZEVBackupSetType type)
{
    list->clear();
    for (const auto& [text, value] : TaskTypeEntries(type))
        list->addItem(text, int(value));
}

TfrmScheduleEngine::TfrmScheduleEngine(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmScheduleEngine"));
    setWindowTitle(ZEVTranslate("Create Scheduled Task"));
    auto* layout = new QVBoxLayout(this);
    auto* header = ZEVNewLabel(ZEVTranslate("Select scheduler engine"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);

    auto* engines = new QGroupBox(ZEVTranslate("Scheduler"), this);
    auto* engineLayout = new QVBoxLayout(engines);
    FOwn = new QRadioButton(ZEVTranslate("Zevarc Scheduler"), engines);
    FOwn->setObjectName(QStringLiteral("rbSchedulerZEVV1"));
    FWin = new QRadioButton(ZEVTranslate("System Scheduler"), engines);
    FWin->setObjectName(QStringLiteral("rbSchedulerWin"));
    FNotSaved = ZEVNewLabel(ZEVTranslate("Profile must be saved first"), engines);
    FNotSaved->setObjectName(QStringLiteral("lblNotSaved"));
    FNotSaved->setIndent(fontMetrics().averageCharWidth() * 4);
    engineLayout->addWidget(FOwn);
    engineLayout->addWidget(FWin);
    engineLayout->addWidget(FNotSaved);
    layout->addWidget(engines);

    auto* form = new QFormLayout;
    FTaskType = new QComboBox(this);
    FTaskType->setObjectName(QStringLiteral("cboBackupType"));
    form->addRow(ZEVTranslate("Task type"), FTaskType);
    layout->addLayout(form);
    layout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmScheduleEngine::Ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    ZEVPlainTextLabels(this);
}

// Each showing starts afresh with the own scheduler and the first task type. Checking FOwn also
// ensures that FWin is not the selected button when an unsaved profile disables it.
void TfrmScheduleEngine::showEvent(QShowEvent* event)
{
    FOwn->setChecked(true);
    FWin->setEnabled(ProfileSaved);
    FNotSaved->setVisible(!ProfileSaved);
    FillTaskTypeList(FTaskType, ProfileType);
    FTaskType->setCurrentIndex(FTaskType->count() > 0 ? 0 : -1);
    QDialog::showEvent(event);
}

bool TfrmScheduleEngine::WindowsEngine() const
{
    return FWin->isChecked();
}

// With an empty list there is no item data to read, so FBackupType keeps its earlier value.
void TfrmScheduleEngine::Ok()
{
    if (FTaskType->currentIndex() >= 0)
        FBackupType = TZEVBBackupType(FTaskType->currentData().toInt());
    done(mrOk);
}
