// A ZIP profile of one source folder into one target folder, saved in the running program's
// profiles folder and listed by its profile list.
#pragma once
#include "backupsetsmanager.h"
#include "zevbglobals.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <functional>
#include <gtest/gtest.h>

// source and target in Windows form; edit changes the profile before it is saved.
inline TBackupSet* MakeListedZipProfile(const QString& name, const QString& source, const QString& target,
                                        const std::function<void(TBackupSet&)>& edit = {})
{
    const QString file = IncludeTrailingBackslash(zevbmain::WorkSettings->optProfilesPath) + name + ".xml";
    {
        TBackupSet set(file, TBackupSet::cmNew);
        EXPECT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-" + name.toUtf8();
        set.BackupFileName = name;
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(source);
        set.SingleSourceBackup = true;
        set.SetTargetDir(target);
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        if (edit)
            edit(set);
        EXPECT_TRUE(set.SaveProfile());
    }
    zevbmain::BackupSetsManager->ReloadProfiles();
    return zevbmain::BackupSetsManager->FindProfileById("ID-" + name.toUtf8());
}
