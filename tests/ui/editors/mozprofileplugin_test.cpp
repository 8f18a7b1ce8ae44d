// The Mozilla profile plug-in in the running program, found in the build's shipped plug-in
// folder: with a Firefox profile in the home folder, the item editor's "Mozilla Firefox" node
// lists the profiles and their parts, "Cookies" is unticked, OK saves the item, which opens
// again as it was left; a backup of that profile then holds the ticked parts' files, not the
// cookies, and the item's title in the archive catalog, where the archives view finds it for
// the item's folder.
#include "programprofile.h"
#include "framearchivecontent.h"
#include "zevvirtualtrees.h"
#include "engine/plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbadvancedplugins.h"
#include "../../engine/jobs_backuprun_util.h"
#include "../../plugins/mozprofile/mozfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace mozprofileplugin_test {

namespace pf = zevb::platform;

namespace {

TEST(MozProfilePluginInProgram, FirefoxItemSavedBackedUpAndTitled)
{
    moztest::FakeHome home;
    home.MakeFirefox();
    TZEVBProgramHarness h;
    QDir().mkpath(h.Root() + "/target");
    QDir().mkpath(h.Root() + "/jobtmp");
    QString file;
    auto* items = StartOnProfile(h, "moz", [&](TBackupSet& set) {
        set.SetTargetDir(pf::WindowsPath(h.Root() + "/target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
    }, file);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(BackupItemPlugins().FindByGroupStr("$_MOZFIREFOX"), nullptr) << "the shipped plug-in is not found";

    bool shown = false;
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        shown = true;
        auto* editor = static_cast<TfrmBackupItem*>(dialog);
        TZEVNodeModel* model = editor->KindTree()->Model();
        QStringList plugins;
        for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node)) {
            if (node->Parent() && node->Parent()->Data.Caption == "Plugins")
                plugins << node->Data.Caption;
            if (node->Data.Caption == "Mozilla Firefox")
                editor->KindTree()->SetFocusedNode(node);
        }
        // Every application of the plug-in has its own node; the cleanup item is not offered
        // for a backup profile.
        EXPECT_EQ(plugins.count("Mozilla Firefox"), 1) << plugins.join(", ").toStdString();
        EXPECT_TRUE(plugins.contains("Mozilla Thunderbird"));
        EXPECT_TRUE(plugins.contains("SeaMonkey"));
        EXPECT_EQ(editor->findChild<QLabel*>("lblHeaderTitle")->text(), "Mozilla Firefox");
        QWidget* page = editor->PluginPanel()->findChild<QWidget*>("frmMozillaPluginMain");
        ASSERT_NE(page, nullptr);
        auto* profiles = page->findChild<QComboBox*>("cboProfiles");
        ASSERT_NE(profiles, nullptr);
        ASSERT_EQ(profiles->count(), 2);
        EXPECT_EQ(profiles->itemText(0), "default");
        EXPECT_EQ(profiles->itemText(1), QString::fromUtf8("Ünïcode"));
        EXPECT_EQ(profiles->currentText(), "default");
        // The plug-in has its own copy of the tree class: the tree is reached as a plain view.
        auto* tree = page->findChild<QTreeView*>("tvPluginItems");
        ASSERT_NE(tree, nullptr);
        QAbstractItemModel* parts = tree->model();
        QStringList titles;
        for (int row = 0; row < parts->rowCount(); ++row)
            titles << parts->index(row, 0).data().toString();
        EXPECT_EQ(titles, (QStringList{"General Settings", "Bookmarks", "Address Books", "Extensions", "Certificates",
                                       "Saved Passwords", "Saved Forms", "Cookies", "History", "Other Files"}));
        const QModelIndexList found =
            parts->match(parts->index(0, 0), Qt::DisplayRole, "Cookies", 1, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        tree->setFocus();
        tree->setCurrentIndex(found.first());
        QTest::keyClick(tree, Qt::Key_Space);
        EXPECT_EQ(found.first().data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        EXPECT_TRUE(tree->isVisible() && profiles->isVisible());
        TZEVBProgramHarness::SaveScreen(editor, "frmBackupItem_mozprofile");
        editor->findChild<QPushButton*>("btnOk")->click();
    });
    AddItemFromView(items);
    ASSERT_TRUE(shown);

    QString customItem;
    {
        TBackupSet saved(file, TBackupSet::cmLoad);
        ASSERT_TRUE(saved.LoadProfileData());
        ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
        TBackupItem* item = saved.GetBackupItem(0);
        EXPECT_EQ(item->GetBIType(), biPlugin);
        EXPECT_EQ(item->Group, "$_MOZFIREFOX");
        EXPECT_EQ(item->GroupTitle, "Mozilla Firefox");
        EXPECT_EQ(item->CustomTitle, "Mozilla Firefox - default");
        const TZEVAdvancedPluginItemData* data = item->GetAdvancedPluginItemData();
        EXPECT_EQ(data->CustomTitle, "Mozilla Firefox - default");
        EXPECT_EQ(data->UsedItemIDStr, "Mozilla Firefox - default");
        EXPECT_EQ(data->PrefixItemStr, "Firefox");
        EXPECT_TRUE(data->CustomItemStr.startsWith("Firefox_") && data->CustomItemStr.size() > 8)
            << data->CustomItemStr.toStdString();
        customItem = data->CustomItemStr;
        QStringList nodes;
        for (int i = 0; i < data->GetNodeList()->Count(); ++i)
            nodes << data->GetNodeList()->GetItem(i)->Title;
        EXPECT_EQ(nodes, (QStringList{"General Settings", "Bookmarks", "Address Books", "Extensions", "Certificates",
                                      "Saved Passwords", "Saved Forms", "History", "Other Files"}));
        EXPECT_TRUE(data->PluginData.contains("<MOZCOOKIES>False</MOZCOOKIES>")) << data->PluginData.constData();
        EXPECT_EQ(item->GetPluginItemDefinition()->MainDLLPartID, "PLUGINPART_FFOX");
    }

    // Its properties show the page again as it was left: the profile chosen, "Cookies" unticked.
    TBackupSet* open = zevbmain::BackupSetsManager->FindProfileById("moz");
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->GetBackupItems()->Count(), 1);
    // The item's node; its part nodes below it carry the item too.
    TZEVVirtualTree* view = items->GetActiveTree();
    QStringList partNodes;
    for (TZEVTreeNode* node = view->Model()->FirstNode(); node; node = view->Model()->NextNode(node)) {
        if (node->Data.Object != open->GetBackupItem(0))
            continue;
        if (node->Data.Caption == "Mozilla Firefox - default")
            view->SetFocusedNode(node);
        else
            partNodes << node->Data.Caption;
    }
    EXPECT_EQ(partNodes, (QStringList{"General Settings", "Bookmarks", "Address Books", "Extensions", "Certificates",
                                      "Saved Passwords", "Saved Forms", "History", "Other Files"}));
    QStringList unticked;
    shown = false;
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        shown = true;
        auto* editor = static_cast<TfrmBackupItem*>(dialog);
        QWidget* page = editor->PluginPanel()->findChild<QWidget*>("frmMozillaPluginMain");
        ASSERT_NE(page, nullptr);
        // The narrower edit-mode dialog: the page still fills its panel.
        EXPECT_EQ(page->geometry(), editor->PluginPanel()->rect());
        EXPECT_EQ(page->findChild<QComboBox*>("cboProfiles")->currentText(), "default");
        QAbstractItemModel* parts = page->findChild<QTreeView*>("tvPluginItems")->model();
        for (int row = 0; row < parts->rowCount(); ++row)
            if (parts->index(row, 0).data(Qt::CheckStateRole).toInt() != Qt::Checked)
                unticked << parts->index(row, 0).data().toString();
        TZEVBProgramHarness::SaveScreen(editor, "frmBackupItem_mozprofile_edit");
        editor->findChild<QPushButton*>("btnCancel")->click();
    });
    QAction* properties = items->findChild<QAction*>("menuBIProperties");
    ASSERT_NE(properties, nullptr);
    properties->setEnabled(true);
    properties->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(unticked, QStringList{"Cookies"});

    // A real backup of that profile: the ticked parts' files under the item's folder, no cookies.
    jobtest::RealOwner owner;
    ASSERT_TRUE(jobtest::RunRealJob(owner, file, jkBackup, pf::WindowsPath(h.Root() + "/jobtmp"), bkFull));
    ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    TBackupSet done(file, TBackupSet::cmLoad);
    ASSERT_TRUE(done.LoadProfileData());
    ASSERT_EQ(done.GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = done.GetArchiveItem(0);
    QProcess unzip;
    unzip.start("unzip", {"-Z1", h.Root() + "/target/" + archive->FileName});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString base = "$_MOZFIREFOX/" + customItem + "/";
    for (const char* stored : {"MOZBM_Bookmarks/places.sqlite", "MOZBM_Bookmarks/bookmarkbackups/b1.json",
                               "MOZSET_General Settings/prefs.js", "MOZSET_General Settings/chrome/x.css",
                               "MOZPWD_Saved Passwords/key3.db", "MOZOTHER_Other Files/logins.json"})
        EXPECT_TRUE(names.contains(base + stored)) << stored << "\n" << names.join('\n').toStdString();
    for (const QString& name : names)
        EXPECT_FALSE(name.contains("MOZCK_") || name.contains("cookies.sqlite")) << name.toStdString();

    // The item's folder carries its title in the archive's catalog.
    ASSERT_TRUE(zevbmain::BackupSetManager->LoadArchiveCatalog(&done, archive, true));
    QString title;
    TBackupSetManager::GetCustomTitle(archive, "$_MOZFIREFOX_" + customItem + "\\", title);
    EXPECT_EQ(title, "Mozilla Firefox - default");
    // The archives view shows it as the caption of the folder the item's files lie in.
    const QList<TArchiveFolderEntry> folders = TframeArchiveContent::ReadFolder(archive, "$_MOZFIREFOX\\", true, false);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].IsFolder);
    EXPECT_EQ(folders[0].Key, "$_MOZFIREFOX\\" + customItem + "\\");
    EXPECT_EQ(folders[0].Title, "Mozilla Firefox - default");
    archive->Catalog()->CloseCatalogFile();
}

} // namespace

} // namespace mozprofileplugin_test
