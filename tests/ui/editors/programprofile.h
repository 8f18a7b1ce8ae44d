// The running program on one profile of its own, opened in the items view.
#pragma once
#include "programharness.h"

#include "backupsetsmanager.h"
#include "framebackupitems.h"
#include "frmbackupitem.h"
#include "zevbglobals.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "profile/backupset.h"

#include <QAction>
#include <QDir>
#include <gtest/gtest.h>
#include <functional>

// Writes one profile (filled by fill) into the program's profile folder, starts the program and
// opens that profile in its items view. The view, or nullptr; the profile file in file. Further
// work settings elements go in settings.
inline TframeBackupItems* StartOnProfile(TZEVBProgramHarness& h, const QByteArray& id,
                                         const std::function<void(TBackupSet&)>& fill, QString& file,
                                         const QByteArray& settings = QByteArray())
{
    const QString folder = h.Root() + "/profiles";
    QDir().mkpath(folder);
    const QString winFolder = zevb::platform::WindowsPath(folder) + "\\";
    h.WriteSettingsFile("worksettings.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>"
                                                + winFolder.toUtf8() + "</optProfilesPath>" + settings
                                                + "</ZEVBWorkSettings>");
    file = winFolder + QString::fromLatin1(id) + ".xml";
    {
        TBackupSet set(file, TBackupSet::cmNew);
        EXPECT_TRUE(set.LoadProfileData());
        set.ProfileID = id;
        set.BackupFileName = QString::fromLatin1(id);
        fill(set);
        EXPECT_TRUE(set.SaveProfile());
    }
    TfrmMain* window = h.Start();
    if (!window)
        return nullptr;
    InstallItemEditor();
    TBackupSet* profile = zevbmain::BackupSetsManager->FindProfileById(id);
    if (!profile)
        return nullptr;
    zevbmain::BackupSetManager->OpenProfile(profile);
    return window->findChild<TframeBackupItems*>("frameBackupItems");
}

// Focuses the item editor's kind node with this caption, as a click would.
inline void FocusKind(TfrmBackupItem* editor, const QString& caption)
{
    TZEVNodeModel* model = editor->KindTree()->Model();
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
        if (node->Data.Caption == caption)
            editor->KindTree()->SetFocusedNode(node);
}

// The items view's "Add Item...", as the user picks it; the dialog is handled by the harness.
inline void AddItemFromView(TframeBackupItems* items)
{
    QAction* add = items->findChild<QAction*>("menuBINew");
    ASSERT_NE(add, nullptr);
    add->trigger();
}
