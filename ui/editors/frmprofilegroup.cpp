/*
 * Edits a profile group's title and the profiles that belong to it. A new group joins the list
 * before the dialog opens and leaves it again unless the user confirms, so creating and editing
 * share one way of loading and storing. A hidden frame fills the dialog's own tree; on OK the
 * ticked profiles go into the group and the groups are saved.
 */
#include "frmprofilegroup.h"
#include "ui_frmprofilegroup.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "editorrunners.h"
#include "framebackupsets.h"
#include "zevbglobals.h"
#include "zevbnodedata.h"
#include "zevvirtualtrees.h"

#include "foundation/zevcommon.h"
#include "profile/backupset.h"
#include "profile/zevbprofilegroups.h"
#include "zevplaintext.h"

#include <QHeaderView>

TfrmProfileGroup::TfrmProfileGroup(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TfrmProfileGroup>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmProfileGroup"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->tvBackupSets->SetHeaderColumns({{ZEVTranslate("Title"), {}}}, {349});
    ui->tvBackupSets->setHeaderHidden(true);
    ui->tvBackupSets->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->tvBackupSets->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Has no parent, so the destructor deletes it.
    FFrame = new TframeBackupSets(nullptr);
    FFrame->setVisible(false);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmProfileGroup::btnOkClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmProfileGroup::~TfrmProfileGroup()
{
    // The frame goes while the tree it was given still exists: ui is destroyed only after this
    // body.
    FFrame->Done();
    delete FFrame;
}

// After any result but OK the new group is deleted and Group() returns nullptr.
int TfrmProfileGroup::ExecuteNew()
{
    TZEVBProfileGroups* groups = Groups ? Groups : zevbmain::ProfileGroups;
    if (!groups)
        return mrCancel;
    FCreating = true;
    FGroup = groups->Add();
    FGroup->GroupID = groups->NewGroupID();
    FGroup->Title = ZEVTranslate("[New Group]");
    LoadGroup();
    const int result = Run();
    if (result != mrOk) {
        groups->Delete(groups->IndexOf(FGroup));
        FGroup = nullptr;
    }
    return result;
}

int TfrmProfileGroup::ExecuteEdit(TZEVBProfileGroup* group)
{
    FCreating = false;
    FGroup = group;
    if (!FGroup)
        return mrCancel;
    LoadGroup();
    return Run();
}

int TfrmProfileGroup::Run()
{
    return exec() == Accepted ? mrOk : mrCancel;
}

// Reads Groups and ProfileList here, not in the constructor, so the caller can set them on the
// finished dialog.
void TfrmProfileGroup::LoadGroup()
{
    FFrame->Manager = ProfileList;
    FFrame->Groups = Groups;
    FFrame->Init(ui->tvBackupSets);
    ui->lblTitle->setText(FGroup->Title);
    ui->tvBackupSets->Model()->Clear();
    FFrame->AddGroupNode(nullptr, nullptr, false, true, FGroup);
    if (TZEVTreeNode* first = ui->tvBackupSets->Model()->FirstNode()) {
        ui->tvBackupSets->setExpanded(ui->tvBackupSets->Model()->IndexOf(first), true);
        ui->tvBackupSets->setCurrentIndex(ui->tvBackupSets->Model()->IndexOf(first));
    }
}

bool TfrmProfileGroup::StoreGroup()
{
    // The group is changed before Save is tried, so its title and list are copied first for the
    // way back.
    const QString oldTitle = FGroup->Title;
    const QStringList oldList = FGroup->GetProfileIDList()->Items();
    FGroup->Title = ui->lblTitle->text();
    FGroup->GetProfileIDList()->Clear();
    const TZEVNodeModel* model = ui->tvBackupSets->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n)) {
        const QString id = QString::fromLatin1(n->Data.ID);
        // ContainsProfile keeps a profile with two ticked nodes from being listed twice; group
        // nodes and nodes without an ID are passed over.
        if (n->CheckState == Qt::Checked && n->Data.Kind == nkProfile && !id.isEmpty() &&
            !FGroup->ContainsProfile(id))
            FGroup->GetProfileIDList()->Add(id);
    }
    TZEVBProfileGroups* groups = Groups ? Groups : zevbmain::ProfileGroups;
    // Without a groups object there is nothing to save, and the change counts as stored.
    if (!groups || groups->Save())
        return true;
    // Not written: the group stays as it was (a new one stays new and unsaved).
    FGroup->Title = oldTitle;
    FGroup->GetProfileIDList()->SetItems(oldList);
    ShowMessageBox(ZEVTranslate("Cannot save profile groups.") + QStringLiteral("\r\n") + groups->FileName, mtError);
    return false;
}

void TfrmProfileGroup::btnOkClick()
{
    if (ui->lblTitle->text().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please enter title."), mtWarning);
        ui->lblTitle->setFocus();
        return;
    }
    if (!StoreGroup())
        return;
    accept();
}

void InstallProfileGroupDialog()
{
    // A null group asks for a new one, which the caller receives through the reference on OK;
    // otherwise the given group is edited in place.
    DialogRunners().ProfileGroup = [](TZEVBProfileGroup*& group) {
        TfrmProfileGroup dialog(EditorOwner());
        if (group)
            return dialog.ExecuteEdit(group);
        const int result = dialog.ExecuteNew();
        if (result == mrOk)
            group = dialog.Group();
        return result;
    };
}
