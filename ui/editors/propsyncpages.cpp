/*
 * Puts two sync option frames into pages of the profile properties editor, both working on a
 * profile's single sync pair. Loading finds the owning profile through PairOwner and hands it to
 * the frame together with that pair. Storing and validating pass no target, so they rely on an
 * earlier LoadProfile.
 */
#include "propsyncpages.h"

#include "framesyncoptionsfolders.h"
#include "framesyncoptionsmode.h"
#include "frmproperties.h"

#include "foundation/zevcommon.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QVBoxLayout>

namespace {

// The form's working copy wins over the profile passed in. Without a form or working copy the
// argument is returned as it is, and the callers dereference it, so it must not be null then.
TBackupSet* PairOwner(TfrmProperties* form, TBackupSet* profile)
{
    return form && form->WorkingCopy() ? form->WorkingCopy() : profile;
}

} // namespace

TZEVSyncFoldersPage::TZEVSyncFoldersPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Folders"), QStringLiteral("tsFolders"), 1, parent),
      FFrame(new TframeSyncOptionsFolders(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FFrame);
    FFrame->Setup();
    FFrame->SetCommentVisible(false);
    FFrame->SetProfileButtonsVisible(true);
}

void TZEVSyncFoldersPage::LoadProfile(TBackupSet* profile)
{
    TBackupSet* owner = PairOwner(Form, profile);
    FFrame->Load(owner, owner->GetSingleSyncItem());
}

void TZEVSyncFoldersPage::StoreProfile(TBackupSet* profile)
{
    FFrame->Store();
    // Set after the frame's Store, so the flag ends up false whatever the frame wrote.
    PairOwner(Form, profile)->GetSingleSyncItem()->FolderParams()->IncludeProfileFilters = false;
}

bool TZEVSyncFoldersPage::ValidatePage() { return FFrame->Validate(); }

TZEVSyncModePage::TZEVSyncModePage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Mode"), QStringLiteral("tsMode"), 3, parent),
      FFrame(new TframeSyncOptionsMode(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FFrame);
}

void TZEVSyncModePage::LoadProfile(TBackupSet* profile)
{
    TBackupSet* owner = PairOwner(Form, profile);
    FFrame->Load(owner, owner->GetSingleSyncItem());
}

void TZEVSyncModePage::StoreProfile(TBackupSet*) { FFrame->Store(); }

bool TZEVSyncModePage::ValidatePage() { return FFrame->Validate(); }
