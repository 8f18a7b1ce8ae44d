// The profiles view and the schedules view in the running main program: a click opens a
// profile, its pop-up disables it on disk, and the next start reopens it below its group.
#include "programharness.h"

#include "framebackupsets.h"
#include "frameworkspace.h"
#include <QStackedWidget>
#include "maincommands.h"
#include "framescheduledtasks.h"
#include "backupsetsmanager.h"
#include "zevbglobals.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "platform/dostime.h"
#include "profile/backupset.h"
#include "profile/zevbprofilegroups.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace profileviews_program_test {

namespace {

namespace pf = zevb::platform;

// Returns the first node in visiting order that has this caption and whose direct parent is of
// parentKind, or null when there is none. The caption alone is not enough: a profile in a group
// has one row below the group and another below "All Profiles". Nodes without a parent never
// match.
TZEVTreeNode* FindNode(TZEVVirtualTree* tree, const QString& caption, int parentKind)
{
    const TZEVNodeModel* model = tree->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Caption == caption && n->Parent() && n->Parent()->Data.Kind == parentKind)
            return n;
    return nullptr;
}

// One harness serves two program runs, so what the first run leaves in its settings and profile
// folders is what the second one starts from.
TEST(ProfileViewsProgram, ClickOpensThePopupDisablesAndTheNextStartReopensBelowTheGroup)
{
    TZEVBProgramHarness h;
    const QString folder = h.Root() + QStringLiteral("/profiles");
    QDir().mkpath(folder);
    // The trailing backslash matters: the profile file names below are made by appending the name
    // straight to this string.
    const QString winFolder = pf::WindowsPath(folder) + QLatin1Char('\\');
    h.WriteSettingsFile("worksettings.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" +
                                                winFolder.toUtf8() + "</optProfilesPath></ZEVBWorkSettings>");
    {
        // The group refers to its member by ID only, so "ID-A" has to equal the ProfileID given to
        // alpha below. beta and gamma are in no group and are looked up below "All Profiles".
        TZEVBProfileGroups groups;
        groups.FileName = pf::WindowsPath(h.SettingsFolder() + QStringLiteral("/pgroups.xml"));
        TZEVBProfileGroup* office = groups.Add();
        office->GroupID = "ZEVBPG1";
        office->Title = QStringLiteral("Office");
        office->GetProfileIDList()->Add(QStringLiteral("ID-A"));
        groups.Save();
    }
    // Saves one profile and returns its file name for later comparison. edit runs after the ID and
    // name are set and before the save, so its changes reach the disk. EXPECT is used since ASSERT
    // cannot return from a lambda that yields a value.
    auto make = [&](const QString& name, const QByteArray& id, const std::function<void(TBackupSet&)>& edit) {
        // The profile file only: the cached texts stay as set.
        TBackupSet set(winFolder + name + QStringLiteral(".xml"), TBackupSet::cmNew);
        set.ProfileID = id;
        set.BackupFileName = name;
        edit(set);
        EXPECT_TRUE(set.SaveProfile());
        return set.FileName;
    };
    const QString alpha = make("alpha", "ID-A", [](TBackupSet& s) {
        s.LastRunDateTime = int32_t(pf::DateTimeToDos(QDateTime::currentDateTime().addDays(-2), true));
        s.Cached_Sources = QStringLiteral("/home/user/Documents");
        s.Cached_Targets = QStringLiteral("/srv/backup");
        // alpha and beta get one schedule each and gamma none; the row counts of the schedules
        // view further down depend on this.
        TZEVScheduleParams* p = s.GetSchedules()->Add();
        p->ScheduleID = "S-1";
    });
    make("beta", "ID-B", [](TBackupSet& s) {
        s.BackupSetType = zvbdefs::bsSync;
        s.Cached_Sources = QStringLiteral("/home/user/Music");
        s.Cached_Targets = QStringLiteral("/media/usb/Music");
        TZEVScheduleParams* p = s.GetSchedules()->Add();
        p->ScheduleID = "S-2";
        p->BackupType = zvbdefs::bkFull;
    });
    make("gamma", "ID-G", [](TBackupSet& s) {
        s.BackupSetType = zvbdefs::bsCleanup;
        s.DisableProfile = true;
        s.LastRunDateTime = int32_t(pf::DateTimeToDos(QDateTime::currentDateTime().addDays(-20), true));
    });

    // The settings, the group and the profiles are all on disk before the first start.
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    auto* tree = window->findChild<TZEVVirtualTree*>("tvBackupSetsLocal");
    auto* frame = window->findChild<TframeBackupSets*>("frameBackupSets");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(tree->isVisible());

    // A click on alpha below its group opens it.
    TZEVTreeNode* node = FindNode(tree, "alpha", nkProfileGroup);
    ASSERT_NE(node, nullptr);
    // The rectangle is used again for the context menu, so alpha's row must not move between the
    // click and that event.
    const QRect rect = tree->CellRect(node, 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_NE(zevbmain::BackupSetManager->OpenProfileObject(), nullptr);
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject()->FileName, alpha);
    // The workspace turned from the home page to the profile's content.
    auto* workspace = window->findChild<TframeWorkspace*>();
    ASSERT_NE(workspace, nullptr);
    ASSERT_NE(workspace->MainPages(), nullptr);
    EXPECT_EQ(workspace->MainPages()->currentWidget(), workspace->ContentPage());
    TZEVBHeadlessMainWindow* status = TZEVBMainCommands::Instance();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->StatusTexts.value(1).startsWith("Total archives: 0")) << status->StatusTexts.value(1).toStdString();

    // "Disable" from its pop-up menu.
    QContextMenuEvent click(QContextMenuEvent::Mouse, rect.center(), tree->viewport()->mapToGlobal(rect.center()));
    // sendEvent delivers the event before it returns, so a local event object is enough. The menu
    // may still appear later, hence the wait below.
    QCoreApplication::sendEvent(tree->viewport(), &click);
    auto* menu = frame->findChild<QMenu*>("pmBackupSets");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return menu->isVisible(); }, 60000));
    QAction* disable = frame->MenuAction("actBSDisable");
    ASSERT_TRUE(disable->isVisible());
    EXPECT_EQ(disable->text(), "Disable");
    menu->close();
    // Triggering the action runs the same command as choosing it in the menu, which is already
    // closed by then.
    disable->trigger();
    // node was found before the click, so this also relies on the tree keeping that node while the
    // profile is opened and disabled.
    EXPECT_EQ(tree->Model()->CellText(node, 1), "Disabled");
    // A fresh object loaded from the file shows that the change was saved, not just made in
    // memory.
    EXPECT_TRUE(TBackupSet(alpha, TBackupSet::cmLoad).DisableProfile);
    // alpha's other row, below "All Profiles", has to change as well.
    EXPECT_EQ(tree->Model()->CellText(FindNode(tree, "alpha", nkAllProfiles), 1), "Disabled");

    // Screens: a running row beside the disabled and never-run ones; all columns shown.
    TBackupSet* beta = zevbmain::BackupSetsManager->FindProfileById("ID-B");
    ASSERT_NE(beta, nullptr);
    // No job runs here: the flag and the 60 passed as progress only make the row look busy, and
    // the flag is cleared again after the screens.
    beta->JobActive = true;
    MainHooks().RepaintProfileNodes(beta);
    MainHooks().ShowProfileProgress(beta, 60);
    // The progress value is kept in the node's Data.Size.
    EXPECT_EQ(FindNode(tree, "beta", nkAllProfiles)->Data.Size, 60);
    for (int c = 0; c < 9; ++c)
        tree->setColumnHidden(c, false);
    window->resize(1400, 800);
    TZEVBProgramHarness::SaveScreen(frame, "frameBackupSets");
    TZEVBProgramHarness::SaveScreen(window, "main_window_profiles");
    beta->JobActive = false;
    frame->RepaintProfileNodes(beta);

    auto* tabs = window->findChild<QTabWidget*>("pcBottom");
    ASSERT_NE(tabs, nullptr);
    auto* schedules = window->findChild<TframeScheduledTasks*>();
    ASSERT_NE(schedules, nullptr);
    tabs->setCurrentWidget(schedules);
    // Ungrouped, there is one row per schedule: S-1 and S-2.
    EXPECT_EQ(schedules->Tree()->Model()->TotalCount(), 2);
    TZEVBProgramHarness::SaveScreen(schedules, "frameScheduledTasks_main");
    schedules->ToggleGroupByProfiles();
    // Grouped, the two schedules gain a parent row for each of their profiles: 2 + 2 = 4. gamma,
    // without a schedule, adds none.
    EXPECT_EQ(schedules->Tree()->Model()->TotalCount(), 4);
    TZEVBProgramHarness::SaveScreen(schedules, "frameScheduledTasks_main_grouped");
    ASSERT_TRUE(h.Exit());
    // Read after the exit. The group ID is stored because alpha was clicked below "Office"; with
    // it the next start can tell alpha's two rows apart.
    const QByteArray general = h.ReadSettingsFile("general.xml");
    EXPECT_TRUE(general.contains("<LastProfileGroupID>ZEVBPG1</LastProfileGroupID>")) << general.toStdString();

    // Started again: alpha is open and focused below "Office", not below "All Profiles".
    window = h.Start();
    ASSERT_NE(window, nullptr);
    // The tree is looked up again in the new window. node, frame, schedules and beta still belong
    // to the first run and must not be used from here on.
    tree = window->findChild<TZEVVirtualTree*>("tvBackupSetsLocal");
    ASSERT_NE(zevbmain::BackupSetManager->OpenProfileObject(), nullptr);
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject()->FileName, alpha);
    ASSERT_NE(tree->FocusedNode(), nullptr);
    EXPECT_EQ(tree->FocusedNode()->Data.Caption, "alpha");
    EXPECT_EQ(tree->FocusedNode()->Parent()->Data.Caption, "Office");
    // The grouping switched on in the first run was kept across the restart.
    EXPECT_TRUE(zevbmain::ProgramSettings->optSchedulesGroupByProfiles);
    ASSERT_TRUE(h.Exit());
}

} // namespace

} // namespace profileviews_program_test
