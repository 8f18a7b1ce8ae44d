// Finding and clicking the editors' widgets by object name, as the editor tests do.
#pragma once
#include <QAbstractButton>
#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <functional>

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "frmproperties.h"
#include "programharness.h"
#include "zevbglobals.h"

#include "profile/backupset.h"
#include "profile/backupitem.h"

template <class T>
T* Child(QWidget* parent, const char* name)
{
    T* child = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

inline void Click(QWidget* parent, const char* name)
{
    if (auto* button = Child<QAbstractButton>(parent, name))
        button->click();
    QCoreApplication::processEvents();
}

// The sources page lets no backup or cleanup profile without items pass: such test profiles get
// one folder item.
inline void GiveSourceItem(TBackupSet& profile)
{
    if (profile.BackupSetType != bsSync && !profile.SingleSourceBackup && !profile.GetBackupItems()->Count()) {
        TBackupItem* item = profile.GetBackupItems()->Add();
        item->FolderParams()->FileType = ftFolder;
        item->FolderParams()->SetPath(QStringLiteral("C:\\data"));
    }
}

// A profile file name.xml in folder (Windows form) with a file name and a target, changed by
// setup, saved, and listed by the program's profile list.
inline TBackupSet* MakeListedProfile(const QString& folder, const QString& name,
                                     const std::function<void(TBackupSet&)>& setup)
{
    {
        TBackupSet profile(folder + name + QStringLiteral(".xml"), TBackupSet::cmNew);
        profile.LoadProfileData();
        profile.EnsureProfileID();
        profile.BackupFileName = QStringLiteral("name");
        profile.SetTargetDir(QStringLiteral("C:\\target\\"));
        setup(profile);
        GiveSourceItem(profile);
        EXPECT_TRUE(profile.SaveProfile());
    }
    auto* listed = new TBackupSet(folder + name + QStringLiteral(".xml"), TBackupSet::cmLoad);
    zevbmain::BackupSetsManager->AddProfile(listed);
    return listed;
}

// Edits the profile through the program's own runner; script drives the window, which is
// cancelled afterwards when the script left it open. The modal result.
inline int EditProfileScripted(TZEVBProgramHarness& h, TBackupSet* profile,
                               const std::function<void(TfrmProperties*)>& script)
{
    h.OnDialog(QStringLiteral("frmProperties"), [script](QDialog* dialog) {
        script(static_cast<TfrmProperties*>(dialog));
        if (dialog->isVisible())
            dialog->reject();
    });
    bool saved = false, schedules = false;
    return DialogRunners().ProfileProperties(profile, 0, saved, schedules);
}
