// The framework's probe plug-in in the running program: found in the user's plug-in folder, its
// node in the item editor embeds the page, Tab keys stay inside the page, and what is typed
// reaches the profile file on OK. Shipped plug-ins are found beside the program, a user's of the
// same name wins, and only a user's file may be deleted.
#include "programharness.h"
#include "programprofile.h"
#include "framebackupitems.h"
#include "frmbackupitem.h"
#include "zevbglobals.h"
#include "zevvirtualtrees.h"
#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "backupsetsmanager.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace pluginprobe_test {

namespace pf = zevb::platform;

namespace {

// A plain definition file for the probe library in folder (POSIX), titled title.
void WriteProbeDefinition(const QString& folder, const QString& fileName, const QString& title,
                          const QString& group = "$_PROBE")
{
    // The folder has to exist before the copy and the save below, since QFile::copy creates no
    // parent folders.
    QDir().mkpath(folder);
    // QFile::copy refuses to overwrite, so a second definition written into the same folder, as
    // the lookup test does in its shipped folder, must skip the copy.
    if (!QFile::exists(folder + "/probe1.so")) {
        ASSERT_TRUE(QFile::copy(ZEVB_PROBE1, folder + "/probe1.so"));
    }
    TBackupItemPlugin plugin;
    plugin.Title = title;
    plugin.GroupStr = group;
    plugin.Category = "Tests";
    // One item is enough for the tests: they read it back as GetItem(0).
    TBackupItemPluginItemDefinition* definition = plugin.Add()->GetPluginItemDefinition();
    definition->Title = title + " folder";
    definition->ItemStr = "Folder";
    definition->ItemType = biPlugin;
    definition->PluginLevel = pluginLevel1Adv;
    // A bare file name without a folder, so which copy of the library is used depends on the
    // plug-in folders given to TBackupItemPlugins.
    definition->MainDLLName = "probe1.so";
    plugin.SetPassword({});
    plugin.SaveToFile(pf::WindowsPath(folder + "/" + fileName));
}

// Loads the same list object twice, before and after a user's definition appears, so it covers
// both the fallback to the shipped folder and a reload that must replace the earlier entries.
TEST(PluginFramework, LookupUserFolderThenShipped)
{
    QTemporaryDir dir;
    WriteProbeDefinition(dir.path() + "/shipped", "probe.zbp", "Shipped Probe");
    WriteProbeDefinition(dir.path() + "/shipped", "other.zbp", "Other Probe", "$_OTHER");
    // Left empty for the first load, so both entries found then can only be shipped ones.
    QDir().mkpath(dir.path() + "/user");
    TBackupItemPlugins plugins;
    plugins.SetPluginFolder(pf::WindowsPath(dir.path() + "/user"));
    plugins.SetShippedFolder(pf::WindowsPath(dir.path() + "/shipped"));
    plugins.Load();
    ASSERT_EQ(plugins.Count(), 2);
    EXPECT_EQ(plugins.GetItem(0)->Title, "Other Probe");
    EXPECT_EQ(plugins.GetItem(1)->Title, "Shipped Probe");
    EXPECT_FALSE(plugins.IsUserPlugin(plugins.GetItem(1)));
    // Its library comes from the shipped folder.
    QString error;
    // Taken from the first load and used only before the second one; the checks after the reload
    // fetch their items again.
    const TBackupItemPluginItemDefinition* definition = plugins.GetItem(1)->GetItem(0)->GetPluginItemDefinition();
    EXPECT_NE(plugins.GetEntryPoint(definition, "$_PROBE", 0, error), nullptr) << error.toStdString();

    // The user's file of the same name wins.
    WriteProbeDefinition(dir.path() + "/user", "probe.zbp", "User Probe");
    plugins.Load();
    // Three definition files are on disk now, but the two named probe.zbp count once: the user's
    // probe.zbp and the shipped other.zbp make 2.
    ASSERT_EQ(plugins.Count(), 2);
    EXPECT_EQ(plugins.GetItem(0)->Title, "User Probe"); // the user's folder comes first
    EXPECT_TRUE(plugins.IsUserPlugin(plugins.GetItem(0)));
    EXPECT_EQ(plugins.GetItem(1)->Title, "Other Probe");
    EXPECT_FALSE(plugins.IsUserPlugin(plugins.GetItem(1)));
}

// The probes as built: each library with its plain definition file; both levels load and answer.
TEST(PluginFramework, BuiltProbesWithTheirDefinitions)
{
    TBackupItemPlugins plugins;
    plugins.SetShippedFolder(pf::WindowsPath(QFileInfo(ZEVB_PROBE1).absolutePath()));
    plugins.Load();
    // An exact count: another definition file put into the probes' build folder would fail this
    // test.
    ASSERT_EQ(plugins.Count(), 2);
    const char* groups[] = {"$_FWPROBE", "$_FWPROBE2"};
    for (const char* group : groups) {
        const TBackupItemPlugin* plugin = plugins.FindByGroupStr(group);
        ASSERT_NE(plugin, nullptr) << group;
        ASSERT_EQ(plugin->Count(), 1) << group;
        const TBackupItemPluginItemDefinition* definition = plugin->GetItem(0)->GetPluginItemDefinition();
        QString error;
        const TZEVPluginEntryPoint entry = plugins.GetEntryPoint(definition, group, 0, error);
        ASSERT_NE(entry, nullptr) << error.toStdString();
        intptr_t instance = 0;
        TZEVPluginCallArgs create;
        // Command 1 gets the address of instance, and command 2 below is handed whatever value
        // stands there afterwards, so the two calls must stay in this order.
        create.InstanceOut = &instance;
        EXPECT_EQ(CallPluginCommand(entry, 1, create), 0);
        TZEVPluginCallArgs free;
        free.Instance = instance;
        EXPECT_EQ(CallPluginCommand(entry, 2, free), 0);
    }
}

TEST(PluginFramework, ProbePageInTheRunningProgram)
{
    TZEVBProgramHarness h;
    // Written before the program starts, because the start below already points optPluginsPath at
    // this folder and the plug-in is looked up right after it.
    WriteProbeDefinition(h.Root() + "/userplugins", "probe.zbp", "Probe");
    QString file;
    // The empty setup adds no items to the profile, so the single item counted at the end is the
    // one added through the dialog.
    auto* items = StartOnProfile(h, "alpha", [](TBackupSet&) {}, file,
                                 "<optPluginsPath>" + pf::WindowsPath(h.Root() + "/userplugins").toUtf8() +
                                     "</optPluginsPath>");
    ASSERT_NE(items, nullptr);
    ASSERT_NE(BackupItemPlugins().FindByGroupStr("$_PROBE"), nullptr);
    bool shown = false;
    // Registered before AddItemFromView opens the editor; the checks inside run only if that
    // dialog appears, which is why shown is tested afterwards.
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        shown = true;
        auto* editor = static_cast<TfrmBackupItem*>(dialog);
        FocusKind(editor, "Probe");
        QWidget* page = editor->PluginPanel()->findChild<QWidget*>("probePage");
        ASSERT_NE(page, nullptr);
        auto* e1 = page->findChild<QLineEdit*>("probeEdit1");
        auto* e3 = page->findChild<QLineEdit*>("probeEdit3");
        ASSERT_TRUE(e1 && e3);
        EXPECT_TRUE(editor->PluginPanel()->isVisible());
        EXPECT_EQ(page->geometry().size(), editor->PluginPanel()->size());
        editor->activateWindow();
        // Qt reports a focus widget only for the active window, so the focus checks below would
        // fail without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
        e1->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), e1);
        // The target is asked for anew at each press because the focus moves: three Tabs from e1
        // must end at e1 again, and one Shift+Tab then steps back to e3.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), e1); // wrapped inside the page
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), e3);
        // Sent straight to e1, although the focus is on e3 after the Shift+Tab.
        QTest::keyClicks(e1, pf::WindowsPath(h.Root() + "/src"));
        TZEVBProgramHarness::SaveScreen(editor, "frmBackupItem_probe");
        editor->findChild<QPushButton*>("btnOk")->click();
    });
    AddItemFromView(items);
    EXPECT_TRUE(shown);
    // A fresh object loaded from the file, so the checks see what was saved and not the running
    // program's copy.
    TBackupSet saved(file, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
    TBackupItem* item = saved.GetBackupItem(0);
    EXPECT_EQ(item->GetBIType(), biPlugin);
    EXPECT_EQ(item->Group, "$_PROBE");
    // The page's data is compared as UTF-8 text and must be exactly what was typed into
    // probeEdit1.
    EXPECT_EQ(QString::fromUtf8(item->GetAdvancedPluginItemData()->PluginData), pf::WindowsPath(h.Root() + "/src"));
    EXPECT_EQ(item->CustomTitle, "Probe " + pf::WindowsPath(h.Root() + "/src"));
}

} // namespace

} // namespace pluginprobe_test
