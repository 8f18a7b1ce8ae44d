#include "framesyncoptionsmode.h"

#include "ui_framesyncoptionsmode.h"
#include "zevbdatamodule.h"
#include "zevimagelist.h"

#include "foundation/zevcommon.h"
#include "profile/backupitem.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

namespace {

enum {
    imgCopyLR = zevbimages::tvSyncCopyLR,
    imgUpdate = zevbimages::tvSyncUpdate,
    imgCopyRL = zevbimages::tvSyncCopyRL,
    imgUpdateRL = zevbimages::tvSyncUpdateRL,
    imgDelete = zevbimages::tvSyncDelete
};

void SetImage(QCheckBox* box, int index)
{
    const TZEVBDataModule* images = TZEVBDataModule::Instance();
    if (images && images->ImageListTreeViews() && index < images->ImageListTreeViews()->Count())
        box->setIcon(images->ImageListTreeViews()->Icon(index));
}

void LoadPolicy(QComboBox* box, TZEVBCopyPolicy policy)
{
    if (int(policy) >= 0 && int(policy) <= 5)
        box->setCurrentIndex(int(policy));
}

void StorePolicy(const QComboBox* box, TZEVBCopyPolicy& policy)
{
    if (box->currentIndex() >= 0)
        policy = TZEVBCopyPolicy(box->currentIndex());
}

// Ticking one of the pair clears the other.
void Exclusive(QCheckBox* a, QCheckBox* b)
{
    QObject::connect(a, &QCheckBox::clicked, b, [b](bool on) {
        if (on)
            b->setChecked(false);
    });
    QObject::connect(b, &QCheckBox::clicked, a, [a](bool on) {
        if (on)
            a->setChecked(false);
    });
}

} // namespace

void FillCopyPolicyList(QComboBox* box)
{
    box->clear();
    for (const char* text : {"Copy newer", "Copy older", "Copy larger", "Copy smaller",
                             "Always copy from Left to Right", "Always copy from Right to Left"})
        box->addItem(ZEVTranslate(text));
}

TframeSyncOptionsMode::TframeSyncOptionsMode(QWidget* parent) : QWidget(parent), ui(new Ui::TframeSyncOptionsMode)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    for (QComboBox* box : {ui->cboCopyPolicyNoCat, ui->cboCopyPolicyLeftChanged, ui->cboCopyPolicyRightChanged,
                           ui->cboCopyPolicyBothChanged})
        FillCopyPolicyList(box);
    ui->cboCopyPolicyNoCat->setCurrentIndex(4);
    ui->cboCopyPolicyLeftChanged->setCurrentIndex(4);
    ui->cboCopyPolicyRightChanged->setCurrentIndex(5);
    ui->cboCopyPolicyBothChanged->setCurrentIndex(0);
    SetImage(ui->chkSyncUpdateNoCat, imgUpdate);
    SetImage(ui->chkSyncCopyLRNoCat, imgCopyLR);
    SetImage(ui->chkSyncDeleteRLNoCat, imgDelete);
    SetImage(ui->chkSyncCopyRLNoCat, imgCopyRL);
    SetImage(ui->chkSyncDeleteLRNoCat, imgDelete);
    SetImage(ui->chkSyncUpdateLR, imgUpdate);
    SetImage(ui->chkSyncCopyLR, imgCopyLR);
    SetImage(ui->chkSyncDeleteRL, imgDelete);
    SetImage(ui->chkSyncUpdateRL, imgUpdateRL);
    SetImage(ui->chkSyncCopyRL, imgCopyRL);
    SetImage(ui->chkSyncDeleteLR, imgDelete);
    SetImage(ui->chkSyncUpdateBothChanged, imgUpdate);
    ui->lblModeNote->setForegroundRole(QPalette::PlaceholderText);
    ui->rbAdvanced->setChecked(true);
    Exclusive(ui->chkSyncCopyLRNoCat, ui->chkSyncDeleteRLNoCat);
    Exclusive(ui->chkSyncCopyRLNoCat, ui->chkSyncDeleteLRNoCat);
    Exclusive(ui->chkSyncCopyLR, ui->chkSyncDeleteRL);
    Exclusive(ui->chkSyncCopyRL, ui->chkSyncDeleteLR);
    connect(ui->rbSimple, &QRadioButton::toggled, this, &TframeSyncOptionsMode::ApplyMode);
    for (QCheckBox* box : {ui->chkSyncUpdateNoCat, ui->chkSyncUpdateLR, ui->chkSyncUpdateRL, ui->chkSyncUpdateBothChanged})
        connect(box, &QCheckBox::toggled, this, &TframeSyncOptionsMode::ApplyPolicyBoxes);
    ApplyMode();
    ApplyPolicyBoxes();
}

TframeSyncOptionsMode::~TframeSyncOptionsMode() = default;

void TframeSyncOptionsMode::ApplyMode()
{
    const bool simple = ui->rbSimple->isChecked();
    ui->pcMode->setCurrentIndex(simple ? 0 : 1);
    ui->lblModeNote->setText(simple ? ZEVTranslate("Simple file synchronization")
                                    : ZEVTranslate("Catalog based synchronization (slower)"));
}

void TframeSyncOptionsMode::ApplyPolicyBoxes()
{
    ui->cboCopyPolicyNoCat->setEnabled(ui->chkSyncUpdateNoCat->isChecked());
    ui->lblcboCopyPolicyNoCat->setEnabled(ui->chkSyncUpdateNoCat->isChecked());
    ui->cboCopyPolicyLeftChanged->setEnabled(ui->chkSyncUpdateLR->isChecked());
    ui->lblcboCopyPolicyLeftChanged->setEnabled(ui->chkSyncUpdateLR->isChecked());
    ui->cboCopyPolicyRightChanged->setEnabled(ui->chkSyncUpdateRL->isChecked());
    ui->lblcboCopyPolicyRightChanged->setEnabled(ui->chkSyncUpdateRL->isChecked());
    ui->cboCopyPolicyBothChanged->setEnabled(ui->chkSyncUpdateBothChanged->isChecked());
    ui->lblcboCopyPolicyBothChanged->setEnabled(ui->chkSyncUpdateBothChanged->isChecked());
}

void TframeSyncOptionsMode::Load(TBackupSet*, TBackupItem* item)
{
    FItem = item;
    const TZEVSyncParams* p = item->SyncParams();
    (p->UseSyncCatalog ? ui->rbAdvanced : ui->rbSimple)->setChecked(true);
    ui->chkSyncUpdateNoCat->setChecked(p->SyncUpdateNoCat);
    LoadPolicy(ui->cboCopyPolicyNoCat, p->CopyPolicyNoCat);
    ui->chkSyncCopyLRNoCat->setChecked(p->SyncCopyLRNoCat);
    ui->chkSyncDeleteRLNoCat->setChecked(p->SyncDeleteRLNoCat);
    ui->chkSyncCopyRLNoCat->setChecked(p->SyncCopyRLNoCat);
    ui->chkSyncDeleteLRNoCat->setChecked(p->SyncDeleteLRNoCat);
    ui->chkSyncUpdateLR->setChecked(p->SyncUpdateLR);
    LoadPolicy(ui->cboCopyPolicyLeftChanged, p->CopyPolicyLeftChanged);
    ui->chkSyncCopyLR->setChecked(p->SyncCopyLR);
    ui->chkSyncDeleteRL->setChecked(p->SyncDeleteRL);
    ui->chkSyncUpdateRL->setChecked(p->SyncUpdateRL);
    LoadPolicy(ui->cboCopyPolicyRightChanged, p->CopyPolicyRightChanged);
    ui->chkSyncCopyRL->setChecked(p->SyncCopyRL);
    ui->chkSyncDeleteLR->setChecked(p->SyncDeleteLR);
    ui->chkSyncUpdateBothChanged->setChecked(p->SyncUpdateBothChanged);
    LoadPolicy(ui->cboCopyPolicyBothChanged, p->CopyPolicyBothChanged);
    ui->chkOverWriteReadOnlyFiles->setChecked(p->OverWriteReadOnlyFiles);
    ApplyMode();
    ApplyPolicyBoxes();
}

void TframeSyncOptionsMode::Store()
{
    if (!FItem)
        return;
    TZEVSyncParams* p = FItem->SyncParams();
    p->UseSyncCatalog = ui->rbAdvanced->isChecked();
    p->SyncUpdateNoCat = ui->chkSyncUpdateNoCat->isChecked();
    StorePolicy(ui->cboCopyPolicyNoCat, p->CopyPolicyNoCat);
    p->SyncCopyLRNoCat = ui->chkSyncCopyLRNoCat->isChecked();
    p->SyncDeleteRLNoCat = ui->chkSyncDeleteRLNoCat->isChecked();
    p->SyncCopyRLNoCat = ui->chkSyncCopyRLNoCat->isChecked();
    p->SyncDeleteLRNoCat = ui->chkSyncDeleteLRNoCat->isChecked();
    p->SyncUpdateLR = ui->chkSyncUpdateLR->isChecked();
    StorePolicy(ui->cboCopyPolicyLeftChanged, p->CopyPolicyLeftChanged);
    p->SyncCopyLR = ui->chkSyncCopyLR->isChecked();
    p->SyncDeleteRL = ui->chkSyncDeleteRL->isChecked();
    p->SyncUpdateRL = ui->chkSyncUpdateRL->isChecked();
    StorePolicy(ui->cboCopyPolicyRightChanged, p->CopyPolicyRightChanged);
    p->SyncCopyRL = ui->chkSyncCopyRL->isChecked();
    p->SyncDeleteLR = ui->chkSyncDeleteLR->isChecked();
    p->SyncUpdateBothChanged = ui->chkSyncUpdateBothChanged->isChecked();
    StorePolicy(ui->cboCopyPolicyBothChanged, p->CopyPolicyBothChanged);
    p->OverWriteReadOnlyFiles = ui->chkOverWriteReadOnlyFiles->isChecked();
}

bool TframeSyncOptionsMode::Validate()
{
    for (const QCheckBox* box : {ui->chkSyncUpdateLR, ui->chkSyncCopyLR, ui->chkSyncDeleteRL, ui->chkSyncUpdateRL,
                                 ui->chkSyncCopyRL, ui->chkSyncDeleteLR, ui->chkSyncUpdateBothChanged})
        if (box->isChecked())
            return true;
    ShowMessageBox(ZEVTranslate("Please select at least one synchronization mode option."), mtWarning);
    return false;
}
