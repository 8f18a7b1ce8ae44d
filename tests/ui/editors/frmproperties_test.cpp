// The profile properties editor inside the running main program: page sets, the new-profile
// wizard driven through its widgets, editing with locks, cancel and failed saves, and the
// Source, Destination, Log and Pre/Post Actions pages.
#include "programharness.h"

#include "backupsetsmanager.h"
#include "editorrunners.h"
#include "editortesthelpers.h"
#include "frmproperties.h"
#include "framebackupitems.h"
#include "framepropertiessources.h"
#include "sourcesbrowser.h"
#include "mailtest.h"
#include "waitprobe.h"
#include "standinsystemctl.h"
#include "propertiespage.h"
#include "zevbglobals.h"
#include "zevbuttonedit.h"
#include "zevnavpane.h"
#include "zevvirtualtrees.h"
#include "zevwizard.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevftpdefs.h"
#include "foundation/zevmstask.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/zevbprofilegroups.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QSignalSpy>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace frmproperties_test {

namespace pf = zevb::platform;

namespace {

// Takes a Windows-style path as the profiles carry it and translates it before opening. A file
// that cannot be opened gives an empty array, so the tests that compare bytes before and after
// read the file while it is known to exist.
QByteArray ReadBytes(const QString& windowsPath)
{
    QFile f(pf::NativePath(windowsPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives the object name of the sheet on show, such as "tsSource", or an empty string when the
// editor has no current page. Comparing names lets a failed expectation print which page was open
// instead.
QString CurrentPage(TfrmProperties* f)
{
    return f->CurrentPage() ? f->CurrentPage()->objectName() : QString();
}

// Reads the newest entry of the dialog queue's list of shown boxes. Older entries stay in that
// list, so call this right after the step that should raise the box; with nothing shown yet it
// returns an empty string.
QString LastBox()
{
    const auto& shown = TZEVDialogQueue::Instance().Shown;
    return shown.isEmpty() ? QString() : shown.last().Text;
}

// Fixture shared by the tests below. It owns the program harness and offers two ways into the
// editor: Run takes any entry point together with a script for the open window, and Edit is the
// short form for an existing profile. MakeProfile supplies the file and the listed object those
// runs work on.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.Start());
        // Comes after the harness has started. The wizard test later reaches the editor through
        // DialogRunners().NewProfile, the way the main program does, and not through the form
        // class.
        InstallProfileEditor();
    }

    QString ProfilesDir() const { return zevbmain::WorkSettings->optProfilesPath; }
    QString TemplateFile() const { return zevbmain::ProgramSettings->DefaultProfileFileName; }

    // A profile file in the profiles folder, listed after a reload.
    TBackupSet* MakeProfile(const QString& name, const std::function<void(TBackupSet&)>& setup)
    {
        {
            // The profile is first written by a temporary object, which is destroyed at the end of
            // the inner block. The ID is set before setup runs, and the source item is given after
            // it, so that step sees the type and items that setup chose.
            TBackupSet profile(ProfilesDir() + name + QStringLiteral(".xml"), TBackupSet::cmNew);
            profile.LoadProfileData();
            profile.EnsureProfileID();
            setup(profile);
            GiveSourceItem(profile);
            EXPECT_TRUE(profile.SaveProfile());
        }
        // A second object is built from the saved file and handed to the manager, so the tests
        // edit a listed profile as the main window would. They use the returned pointer without
        // deleting it.
        auto* listed = new TBackupSet(ProfilesDir() + name + QStringLiteral(".xml"), TBackupSet::cmLoad);
        zevbmain::BackupSetsManager->AddProfile(listed);
        return listed;
    }

    // Runs an entry point; script drives the window while it is shown, which is cancelled
    // afterwards when the script left it open.
    int Run(const std::function<int(TfrmProperties&)>& entry, const std::function<void(TfrmProperties*)>& script)
    {
        // Reset per run, so a test that opens the editor several times can tell whether the latest
        // call showed a window. It stays false when the entry point refuses before showing the
        // dialog.
        shown = false;
        // The handler has to be registered before the entry point is called, because that call
        // does not return until the dialog is closed. It matches by the object name
        // "frmProperties", so it also catches an editor that the entry point creates itself
        // instead of using the one passed in.
        h.OnDialog(QStringLiteral("frmProperties"), [this, script](QDialog* dialog) {
            shown = true;
            script(static_cast<TfrmProperties*>(dialog));
            // Closes what the script left open, which makes the run return mrCancel. A failed
            // ASSERT inside a script leaves just that lambda, so control still arrives here and
            // the modal call can end.
            if (dialog->isVisible())
                dialog->reject();
        });
        TfrmProperties editor;
        return entry(editor);
    }

    int Edit(TBackupSet* profile, const std::function<void(TfrmProperties*)>& script)
    {
        // Passing a null profile straight to EditProfile opens the template instead; the tests
        // that want this go through Run with their own lambda.
        return Run([profile](TfrmProperties& e) { return e.EditProfile(profile, 0); }, script);
    }

    TZEVBProgramHarness h;
    bool shown = false;
};

// ---- page sets ----------------------------------------------------------------------------------

TEST_F(EditorTest, PageSetsFollowTypeItemsCleanupBoxAndTemplate)
{
    // Two sync items are what make the editor show the "tsSources" list here. The new sync profile
    // in the table below has one item and gets the pair "tsFolders" and "tsMode" instead.
    TBackupSet* sync2 = MakeProfile(QStringLiteral("sync2"), [](TBackupSet& p) {
        p.BackupSetType = bsSync;
        for (int i = 0; i < 2; ++i)
            p.GetBackupItems()->Add()->SetBIType(biSync);
    });
    // With BackupFirst off, the destination, type and storage pages are still listed but disabled.
    // The row for this profile therefore names them in both of its lists.
    TBackupSet* cleanup = MakeProfile(QStringLiteral("cleanup"), [](TBackupSet& p) {
        p.BackupSetType = bsCleanup;
        p.BackupFirst = false;
    });
    // Pages shared by the rows for new and existing profiles. The template has no "tsSchedule"
    // page, so its row spells out its list and does not use this tail.
    const QStringList tail = {"tsLog", "tsActions", "tsOptions", "tsSchedule"};
    struct Row {
        const char* name;
        std::function<int(TfrmProperties&)> entry;
        QStringList pages;
        QStringList disabled;
    };
    // Table of entry points with the page names expected in order and those expected to be
    // disabled. The new-profile rows add "tsStart" in front and "tsFinish" at the end, while the
    // rows that edit something have neither.
    const QList<Row> rows = {
        {"new_backup_single", [](TfrmProperties& e) { return e.NewProfile(QString(), bsBackup, true); },
         QStringList{"tsStart", "tsSource", "tsDestination", "tsBackupType", "tsStorage"} + tail +
             QStringList{"tsFinish"},
         {}},
        {"new_backup_multi", [](TfrmProperties& e) { return e.NewProfile(QString(), bsBackup, false); },
         QStringList{"tsStart", "tsSources", "tsDestination", "tsBackupType", "tsStorage"} + tail +
             QStringList{"tsFinish"},
         {}},
        {"new_sync", [](TfrmProperties& e) { return e.NewProfile(QString(), bsSync, false); },
         QStringList{"tsStart", "tsFolders", "tsMode"} + tail + QStringList{"tsFinish"}, {}},
        {"sync_two_items", [sync2](TfrmProperties& e) { return e.EditProfile(sync2, 0); },
         QStringList{"tsSources"} + tail, {}},
        {"cleanup_no_backup", [cleanup](TfrmProperties& e) { return e.EditProfile(cleanup, 0); },
         QStringList{"tsSources", "tsDestination", "tsBackupType", "tsStorage"} + tail,
         {"tsDestination", "tsBackupType", "tsStorage"}},
        {"template", [](TfrmProperties& e) { return e.EditProfile(nullptr, 0); },
         {"tsSources", "tsDestination", "tsBackupType", "tsStorage", "tsLog", "tsActions", "tsOptions"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList pages, disabled;
        // Starts at -1, a value no item count can have, so a script that did not run cannot be
        // mistaken for an empty working copy.
        int syncItems = -1;
        const int result = Run(row.entry, [&](TfrmProperties* f) {
            pages = f->PageNames();
            // The disabled pages are collected before the cleanup branch clicks its box, so the
            // list describes the editor as it opened and not the state after the click.
            for (TZEVWizardPage* page : f->Manager()->Pages)
                if (!page->Enabled)
                    disabled.append(page->Sheet->objectName());
            syncItems = f->WorkingCopy()->GetBackupItems()->Count();
            TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_set_") + QLatin1String(row.name));
            if (QLatin1String(row.name) == QLatin1String("cleanup_no_backup")) {
                // The box switches the three pages and the log's target location.
                EXPECT_FALSE(Child<QCheckBox>(f, "chkLogTarget")->isEnabled());
                // The profile was saved with BackupFirst off, so this single click turns the box
                // on. The three disabled pages and the log target box must follow at once, without
                // saving or changing the page.
                Click(f, "chkBackupFirst");
                for (TZEVWizardPage* page : f->Manager()->Pages)
                    EXPECT_TRUE(page->Enabled) << page->Sheet->objectName().toStdString();
                EXPECT_TRUE(Child<QCheckBox>(f, "chkLogTarget")->isEnabled());
            }
            if (QLatin1String(row.name) == QLatin1String("template")) {
                auto* box = Child<QCheckBox>(f, "chkDefault");
                EXPECT_TRUE(box->isChecked());
                EXPECT_FALSE(box->isEnabled());
                EXPECT_EQ(f->windowTitle(), QStringLiteral("Properties - Default Backup Set"));
            }
        });
        // None of these scripts closes the window, so Run rejects it and each row must end as a
        // cancel.
        EXPECT_EQ(result, mrCancel);
        EXPECT_EQ(pages, row.pages);
        EXPECT_EQ(disabled, row.disabled);
        // A new sync profile already holds one item when the wizard opens, before the user has
        // entered anything. The folders page has that item to work on.
        if (QLatin1String(row.name) == QLatin1String("new_sync")) {
            EXPECT_EQ(syncItems, 1);
        }
    }
}

TEST_F(EditorTest, UnsupportedTypesAreRefusedAtOnce)
{
    // Calls the entry point directly, without a script, because no window is expected: the
    // unsupported type must come back as mrCancel from the call itself.
    TfrmProperties editor;
    EXPECT_EQ(editor.NewProfile(QString(), bsEncrypt, false), mrCancel);
    EXPECT_FALSE(shown);
}

TEST_F(EditorTest, WizardsOpenWithTheFocusOnTheProfileName)
{
    // Gives the start page's group tree a first row to look at. Without a group, topLevelItem(0)
    // would be null and the check state could not be read.
    TZEVBProfileGroup* group = zevbmain::ProfileGroups->Add();
    group->GroupID = "ZEVBPGDEFAULT";
    group->Title = QStringLiteral("Default");
    for (TZEVBackupSetType type : {bsBackup, bsSync, bsCleanup}) {
        SCOPED_TRACE(int(type));
        QString typed;
        // Both flags start as true, the opposite of what is expected, so they also fail if the
        // script stops before it has read the boxes.
        bool defaultTicked = true, groupTicked = true;
        Run([type](TfrmProperties& e) { return e.NewProfile(QString(), type, false); },
            [&](TfrmProperties* f) {
                // What the user types first, blanks included, goes into the name.
                QWidget* focus = f->focusWidget();
                ASSERT_NE(focus, nullptr);
                // The text holds two blanks on purpose. A blank typed while a check box or a tree
                // row has the focus toggles it, so wrong initial focus would show up as a ticked
                // box as well as a missing name.
                QTest::keyClicks(focus, QStringLiteral("my first profile"));
                typed = Child<QComboBox>(f, "cbProfileName")->currentText();
                defaultTicked = Child<QCheckBox>(f, "chkDefault")->isChecked();
                groupTicked = Child<QTreeWidget>(f, "tvGroups")->topLevelItem(0)->checkState(0) != Qt::Unchecked;
            });
        EXPECT_EQ(typed, QStringLiteral("my first profile"));
        EXPECT_FALSE(defaultTicked);
        EXPECT_FALSE(groupTicked);
    }
}

// ---- the wizard ---------------------------------------------------------------------------------

TEST_F(EditorTest, WizardCreatesProfileFromTemplateSettingsOnly)
{
    {
        // A template with settings, items, actions, schedules and profile filters.
        TBackupSet templ(TemplateFile(), TBackupSet::cmNew);
        templ.LoadProfileData();
        // The values from here to the mail address are plain settings, and the wizard is expected
        // to carry them into the new profile. They are distinctive, so the saved file shows that
        // they came from the template.
        templ.SetTargetDir(QStringLiteral("C:\\backups\\from template\\"));
        templ.BackupFileName = QStringLiteral("tmplname");
        templ.LogMailEnabled = true;
        templ.GetLogSMTPParams()->GetSMTPConnectionParams()->AddressTo = "ops@example.com";
        // From here on the template gets entries in its collections: an action, a schedule, a
        // filter and an item. The new profile must start without them, and the counts checked
        // after saving would reveal a copy that took too much.
        templ.GetActionsBefore()->Add()->ActionID = "ZEVACTION_WAIT";
        templ.GetSchedules()->Add();
        templ.GetFilterOptions()->GetFirstExcludeFilter();
        templ.GetBackupItems()->Add()->SetBIType(biFiles);
        ASSERT_TRUE(templ.SaveProfile());
    }
    // Exists so that the start page can refuse a duplicate name and offer this one in the name
    // list.
    MakeProfile(QStringLiteral("Existing"), [](TBackupSet&) {});
    TZEVBProfileGroup* group = zevbmain::ProfileGroups->Add();
    group->GroupID = "ZEVBPGWORK";
    group->Title = QStringLiteral("Work");
    QList<TBackupSet*> announced;
    // Records the announced objects, so the end of the test can require exactly one announcement,
    // carrying the same pointer that the runner returned.
    MainHooks().SendProfileAdded = [&](TBackupSet* p) { announced.append(p); };

    QStringList treeEvents;
    // Both tree hooks write to one list, which keeps their relative order. The new node can be
    // selected only once the tree has been rebuilt, so the test compares the whole sequence and
    // not two separate counts.
    MainHooks().RebuildProfileTree = [&] { treeEvents.append(QStringLiteral("rebuild")); };
    MainHooks().OpenProfileNode = [&](const QString& path) {
        treeEvents.append(QStringLiteral("select ") + path);
        return true;
    };

    // As the main window's new-profile command runs it.
    TZEVBNewProfileResult made;
    QStringList visited;
    // The editor made by Run is ignored here; the runner opens its own, and the handler finds that
    // one by name. The runner reports through "made" what the main window needs afterwards: the
    // created profile and the choices from the last page.
    const int result = Run(
        [&](TfrmProperties&) { return DialogRunners().NewProfile(QString(), bsBackup, false, made); },
        [&](TfrmProperties* f) {
            auto* name = Child<QComboBox>(f, "cbProfileName");
            EXPECT_TRUE(name->findText(QStringLiteral("Existing")) >= 0);
            // Three names that the start page must refuse: one with a slash, one in use and an
            // empty one. The empty one comes last for a reason: it leaves the field blank, so
            // "Fresh Profile" can be typed afterwards without clearing it.
            for (const auto& [text, message] : {std::pair{"a/b", "Invalid profile name."},
                                                std::pair{"Existing", "Profile already exists, choose another name."},
                                                std::pair{"", "Please enter profile name."}}) {
                name->setEditText(QString());
                QTest::keyClicks(name->lineEdit(), QLatin1String(text));
                Click(f, "btnNext");
                EXPECT_EQ(LastBox(), QLatin1String(message));
                EXPECT_EQ(CurrentPage(f), QStringLiteral("tsStart"));
            }
            QTest::keyClicks(name->lineEdit(), QStringLiteral("Fresh Profile"));
            auto* groups = Child<QTreeWidget>(f, "tvGroups");
            groups->topLevelItem(0)->setCheckState(0, Qt::Checked);
            auto* comment = Child<QPlainTextEdit>(f, "memComment");
            comment->setPlainText(QStringLiteral("my comment"));
            TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsStart"));
            // Walks forward with the Next button until the last page. The limit of 20 steps stops
            // the loop if a page refuses to let go, and the repeated name would then appear in the
            // visited list.
            for (int step = 0; step < 20 && CurrentPage(f) != QStringLiteral("tsFinish"); ++step) {
                Click(f, "btnNext");
                visited.append(CurrentPage(f));
                TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_") + CurrentPage(f));
                if (CurrentPage(f) == QStringLiteral("tsDestination")) {
                    // The field shows the path in native form, "/backups/from template/", although
                    // the template stores "C:\backups\from template\". The check on the saved file
                    // below expects the stored form again, so both directions of the translation
                    // are covered.
                    EXPECT_EQ(Child<QLineEdit>(f, "edTargetDir")->text(), QStringLiteral("/backups/from template/"));
                    EXPECT_EQ(Child<QLineEdit>(f, "edBackupFileName")->text(), QStringLiteral("tmplname"));
                }
                if (CurrentPage(f) == QStringLiteral("tsActions")) {
                    EXPECT_EQ(Child<QListWidget>(f, "lvActions1")->count(), 0);
                }
                if (CurrentPage(f) == QStringLiteral("tsSources")) {
                    // A folder ticked in the browser becomes the profile's item.
                    auto* page = f->findChild<TframePropertiesSources*>();
                    // The folder is created before the browser opens its parent, so that the node
                    // exists when it is looked up. Tab 1 of the page holds the browser.
                    QDir().mkpath(h.Root() + QStringLiteral("/source/inner"));
                    page->findChild<QTabBar*>(QStringLiteral("tabSheets"))->setCurrentIndex(1);
                    OpenBrowserFolder(page, h.Root());
                    ToggleBrowserNode(page, page->Browser()->FindNode(h.Root() + QStringLiteral("/source")));
                    EXPECT_EQ(f->WorkingCopy()->GetBackupItems()->Count(), 1) << LastBox().toStdString();
                }
            }
            Click(f, "chkRunWizardAgain");
            Click(f, "chkRunProfile"); // clears "Run wizard once again"
            Click(f, "chkSimulatedRun");
            EXPECT_FALSE(Child<QCheckBox>(f, "chkRunWizardAgain")->isChecked());
            Click(f, "btnNext");
        });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    // The name is added after the click, so the list begins with the page that follows "tsStart"
    // and ends with "tsFinish".
    EXPECT_EQ(visited, (QStringList{"tsSources", "tsDestination", "tsBackupType", "tsStorage", "tsLog",
                                    "tsActions", "tsOptions", "tsSchedule", "tsFinish"}));

    const QString file = ProfilesDir() + QStringLiteral("Fresh Profile.xml");
    ASSERT_TRUE(QFileInfo::exists(pf::NativePath(file)));
    // Reads the profile back through a new object, so the checks that follow look at what reached
    // the file and not at what the editor still holds in memory.
    TBackupSet saved(file, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    EXPECT_EQ(saved.GetTargetDir(), QStringLiteral("C:\\backups\\from template\\"));
    EXPECT_EQ(saved.BackupFileName, QStringLiteral("tmplname"));
    EXPECT_TRUE(saved.LogMailEnabled);
    EXPECT_EQ(saved.GetLogSMTPParams()->GetSMTPConnectionParams()->AddressTo, QByteArray("ops@example.com"));
    EXPECT_EQ(saved.GetComment()->Items(), QStringList{QStringLiteral("my comment")});
    EXPECT_FALSE(saved.ProfileID.isEmpty());
    // None of the template's items, actions, schedules or filters: the one item was ticked.
    ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
    EXPECT_EQ(saved.GetBackupItem(0)->FolderParams()->GetPath(), pf::WindowsPath(h.Root() + QStringLiteral("/source")));
    EXPECT_EQ(saved.GetActionsBefore()->Count(), 0);
    EXPECT_EQ(saved.GetSchedules()->Count(), 0);
    EXPECT_EQ(saved.GetFilterOptions()->GetExcludeFilters()->Count(), 0);

    // Grouped, listed, opened and announced.
    TZEVBProfileGroups groupsOnDisk;
    // Loads the groups from the same file into a separate list. The membership must therefore have
    // been written to disk, not just added to the groups in memory.
    groupsOnDisk.FileName = zevbmain::ProfileGroups->FileName;
    groupsOnDisk.Load();
    ASSERT_EQ(groupsOnDisk.Count(), 1);
    EXPECT_TRUE(groupsOnDisk.GetItem(0)->ContainsProfile(QString::fromLatin1(saved.ProfileID)));
    TBackupSet* created = made.Created;
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(made.RunProfile);
    EXPECT_TRUE(made.SimulatedRun);
    EXPECT_FALSE(made.RunWizardAgain);
    // The object returned, the one listed under the file's path and the one opened must be the
    // same pointer. A second object for the same file would pass a comparison by name but fail
    // here.
    EXPECT_EQ(zevbmain::BackupSetsManager->FindProfileByPath(file), created);
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), created);
    EXPECT_EQ(announced, QList<TBackupSet*>{created});
    EXPECT_EQ(treeEvents, (QStringList{QStringLiteral("rebuild"), QStringLiteral("select ") + file}));
}

// Finish reached through the side panel checks the pages it skipped: the Destination page's
// missing backup file name is asked for there, and nothing is saved until it is given.
TEST_F(EditorTest, WizardFinishFromTheSidePanelChecksTheSkippedPages)
{
    const int result = Run(
        [&](TfrmProperties& e) { return e.NewProfile(QString(), bsBackup, false); },
        [&](TfrmProperties* f) {
            QTest::keyClicks(Child<QComboBox>(f, "cbProfileName")->lineEdit(), QStringLiteral("Skipped"));
            Click(f, "btnNext");
            ASSERT_EQ(CurrentPage(f), QStringLiteral("tsSources"));
            auto* page = f->findChild<TframePropertiesSources*>();
            QDir().mkpath(h.Root() + QStringLiteral("/source"));
            page->findChild<QTabBar*>(QStringLiteral("tabSheets"))->setCurrentIndex(1);
            OpenBrowserFolder(page, h.Root());
            ToggleBrowserNode(page, page->Browser()->FindNode(h.Root() + QStringLiteral("/source")));
            ASSERT_EQ(f->WorkingCopy()->GetBackupItems()->Count(), 1);
            // Jumps to the last page through its side panel button, which is allowed without
            // passing the pages between, and then presses Next to finish. It is used twice: the
            // first attempt must be sent back, the second must save.
            auto finishFromPanel = [&] {
                f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsFinish")))->Button->click();
                ASSERT_EQ(CurrentPage(f), QStringLiteral("tsFinish"));
                Click(f, "btnNext");
            };
            ASSERT_FALSE(Child<QLineEdit>(f, "edTargetDir")->text().isEmpty()); // the template's target
            finishFromPanel();
            ASSERT_TRUE(f->isVisible());
            // Finish has moved the editor back to the page that failed its check, so the user sees
            // the field that the message talks about. The file must not exist at this point.
            EXPECT_EQ(CurrentPage(f), QStringLiteral("tsDestination"));
            EXPECT_EQ(LastBox(), QStringLiteral("Please enter the backup file name."));
            EXPECT_FALSE(QFileInfo::exists(pf::NativePath(ProfilesDir() + QStringLiteral("Skipped.xml"))));
            TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_finishAskedForTheName"));
            // Fills the backup file name from the profile name, which is why the saved value below
            // is "Skipped". This is the single thing the first attempt lacked.
            Click(f, "btnUseSetName");
            finishFromPanel();
        });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(ProfilesDir() + QStringLiteral("Skipped.xml"), TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    EXPECT_EQ(saved.BackupFileName, QStringLiteral("Skipped"));
}

// ---- editing: locks, cancel, failed saves ----------------------------------------------------------

TEST_F(EditorTest, ProfileLockedElsewhereIsRefusedAndCancelLeavesFileAndLock)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("locked"), [](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.SetTargetDir(QStringLiteral("C:\\target\\"));
    });
    ASSERT_NE(profile, nullptr);
    // The lock is held by another process because POSIX record locks belong to a process: a lock
    // taken by this one would not conflict with its own later request. A shared lock is already
    // enough for the editor to refuse.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl,sys,time\nf=open(sys.argv[1],'a+')\nfcntl.lockf(f,fcntl.LOCK_SH)\n"
                                 "print('locked',flush=True)\ntime.sleep(60)"),
                  pf::NativePath(profile->LockFileName())});
    // The script prints after it has the lock, so waiting for its output makes sure that the lock
    // is held before the editor tries to open the profile.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_EQ(Edit(profile, [](TfrmProperties*) {}), 3);
    EXPECT_FALSE(shown);
    EXPECT_EQ(LastBox(), QStringLiteral("Cannot edit backup set.\r\nThe profile is in use."));
    // The lock ends with the process that holds it. Waiting for the exit matters, because the next
    // edit of the same profile has to succeed in opening.
    holder.kill();
    holder.waitForFinished();

    const QByteArray before = ReadBytes(profile->FileName);
    bool busyWhileOpen = false, lockedWhileOpen = false;
    EXPECT_EQ(Edit(profile,
                   [&](TfrmProperties* f) {
                       // Looks at both signs of an open editor: the busy flag on the listed
                       // object, and the lock as a second object for the same file sees it. Both
                       // must be gone again after the cancel.
                       busyWhileOpen = profile->IsBusy();
                       TBackupSet other(profile->FileName, TBackupSet::cmLoad);
                       lockedWhileOpen = other.CheckInUse();
                       QTest::keyClicks(Child<QLineEdit>(f, "edBackupFileName"), QStringLiteral("changed"));
                       // Moves to another page after typing, so the change has left its page by
                       // the time Cancel is pressed. The file must still be identical byte for
                       // byte.
                       f->Manager()->GoToPage(f->Manager()->Pages.value(4));
                       Click(f, "btnCancel");
                   }),
              mrCancel);
    EXPECT_TRUE(busyWhileOpen);
    EXPECT_TRUE(lockedWhileOpen);
    EXPECT_EQ(ReadBytes(profile->FileName), before);
    EXPECT_FALSE(profile->IsBusy());
    TBackupSet after(profile->FileName, TBackupSet::cmLoad);
    EXPECT_FALSE(after.CheckInUse());
}

TEST_F(EditorTest, DamagedProfileIsNotOpened)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("damaged"), [](TBackupSet&) {});
    // Keeps the first 60 bytes, which cuts the XML off in the middle. The same bytes are compared
    // at the end to show that the refused edit did not replace the file with a fresh profile.
    const QByteArray damaged = ReadBytes(profile->FileName).left(60);
    {
        QFile f(pf::NativePath(profile->FileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
    }
    EXPECT_EQ(Edit(profile, [](TfrmProperties*) {}), mrCancel);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(LastBox().startsWith(QStringLiteral("Cannot edit backup set.\r\n"))) << LastBox().toStdString();
    EXPECT_EQ(ReadBytes(profile->FileName), damaged);
    // The refusal happens after the editing attempt has begun, so the busy flag must be free again
    // or the profile could not be edited later in the same session.
    EXPECT_FALSE(profile->IsBusy());
}

TEST_F(EditorTest, FailedSaveKeepsWindowOpenAndFileUnchanged)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("frozen"), [](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.SetTargetDir(QStringLiteral("C:\\target\\"));
    });
    const QString native = pf::NativePath(profile->FileName);
    // The immutable flag makes writing fail even for root, whom ordinary permission bits do not
    // stop. Setting it needs privileges and a file system that supports it, so the test is skipped
    // where the command fails.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), native}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    const QByteArray before = ReadBytes(profile->FileName);
    bool openAfterOK = false;
    QString box;
    const int result = Edit(profile, [&](TfrmProperties* f) {
        QTest::keyClicks(Child<QLineEdit>(f, "edBackupFileName"), QStringLiteral("2"));
        Click(f, "btnNext"); // "OK"
        // The message and the visibility are read inside the script, while the window is still up.
        // Run cancels the window afterwards, which is why the overall result is mrCancel.
        box = LastBox();
        openAfterOK = f->isVisible();
    });
    // Clears the flag before the checks, so that the file can be deleted with the test folder
    // whatever the outcome.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), native});
    EXPECT_EQ(result, mrCancel);
    EXPECT_TRUE(openAfterOK);
    EXPECT_TRUE(box.startsWith(QStringLiteral("Cannot save backup set.\r\n"))) << box.toStdString();
    EXPECT_EQ(ReadBytes(profile->FileName), before);
}

TEST_F(EditorTest, EditingSavesChangesAndTickingDefaultUpdatesTemplateKeepingItsFilters)
{
    {
        TBackupSet templ(TemplateFile(), TBackupSet::cmNew);
        templ.LoadProfileData();
        // Gives the template a filter of its own. Ticking "Default" later writes the edited
        // profile's settings into the template, and the count of 1 at the end shows that this
        // filter survived.
        templ.GetFilterOptions()->GetFirstExcludeFilter();
        ASSERT_TRUE(templ.SaveProfile());
    }
    TBackupSet* profile = MakeProfile(QStringLiteral("edited"), [](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.SetTargetDir(QStringLiteral("C:\\target\\"));
    });
    const int result = Edit(profile, [&](TfrmProperties* f) {
        // From the keyboard: the next page.
        f->activateWindow();
        // The page shortcut goes to the active window, so the key press has to wait until the
        // editor has become active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(f));
        QTest::keyClick(f, Qt::Key_PageDown, Qt::ControlModifier);
        EXPECT_EQ(CurrentPage(f), QStringLiteral("tsDestination"));
        auto* fileName = Child<QLineEdit>(f, "edBackupFileName");
        fileName->clear();
        QTest::keyClicks(fileName, QStringLiteral("renamed   "));
        // Ticking the box makes the same OK write twice: to the profile and to the template. Both
        // files are read back below and must hold the trimmed name.
        Click(f, "chkDefault");
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.BackupFileName, QStringLiteral("renamed")); // the page's check trims
    TBackupSet templ(TemplateFile(), TBackupSet::cmLoad);
    EXPECT_EQ(templ.BackupFileName, QStringLiteral("renamed"));
    EXPECT_EQ(templ.GetFilterOptions()->GetExcludeFilters()->Count(), 1);
}

TEST_F(EditorTest, SchedulerTasksGoOnCancelOrAfterASuccessfulSaveOnly)
{
    const QString bin = h.Root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    ASSERT_TRUE(WriteStandInSystemctl(bin));
    testservers::EnvGuard env;
    env.Set("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    TZEVMsScheduler scheduler;
    scheduler.SetUnitFolder(h.Root() + QStringLiteral("/units"));
    // Creates a task and returns whether the scheduler can find it afterwards, so the callers can
    // require that the task is really there before testing that it goes.
    const auto makeTask = [&](const QString& name) {
        EXPECT_TRUE(scheduler.CreateTask(name, QStringLiteral("/bin/true"), QString()));
        return scheduler.TaskExists(name);
    };
    TBackupSet* profile = MakeProfile(QStringLiteral("tasks"), [](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.SetTargetDir(QStringLiteral("C:\\target\\"));
    });
    // Goes through Run and not Edit because the scheduler must be set on the form before
    // EditProfile is called; that call blocks until the window closes.
    const auto edit = [&](const std::function<void(TfrmProperties*)>& script) {
        return Run(
            [&](TfrmProperties& e) {
                e.Scheduler = &scheduler;
                return e.EditProfile(profile, 0);
            },
            script);
    };

    // Cancel: the tasks made meanwhile go, the ones marked for deletion stay.
    ASSERT_TRUE(makeTask(QStringLiteral("made")));
    ASSERT_TRUE(makeTask(QStringLiteral("marked")));
    EXPECT_EQ(edit([](TfrmProperties* f) {
                  // Fills the two lists by hand, as if the schedule page had made one task and
                  // marked another. Cancel has to undo the first and ignore the second.
                  f->TasksCreated = {QStringLiteral("made")};
                  f->TasksToDelete = {QStringLiteral("marked")};
                  Click(f, "btnCancel");
              }),
              mrCancel);
    EXPECT_FALSE(scheduler.TaskExists(QStringLiteral("made")));
    EXPECT_TRUE(scheduler.TaskExists(QStringLiteral("marked")));

    // A failed save keeps the marked task; a successful one deletes it.
    const QString native = pf::NativePath(profile->FileName);
    // Where the immutable flag cannot be set, just this block is left out and the test goes on
    // with the successful save. The script leaves the window open, so the failed save is followed
    // by a cancel, and the marked task must outlive both.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), native}) == 0) {
        edit([](TfrmProperties* f) {
            f->TasksToDelete = {QStringLiteral("marked")};
            Click(f, "btnNext");
            EXPECT_TRUE(f->isVisible());
        });
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), native});
        EXPECT_TRUE(scheduler.TaskExists(QStringLiteral("marked")));
    }
    // Same list and same button as in the failed attempt, but now the file can be written. The
    // deletion is therefore tied to the successful save and not to pressing OK.
    EXPECT_EQ(edit([](TfrmProperties* f) {
                  f->TasksToDelete = {QStringLiteral("marked")};
                  Click(f, "btnNext");
              }),
              mrOk);
    EXPECT_FALSE(scheduler.TaskExists(QStringLiteral("marked")));
}

TEST_F(EditorTest, TemplateEditSavesOnlyTheTemplate)
{
    MakeProfile(QStringLiteral("bystander"), [](TBackupSet&) {});
    // Snapshot of the profiles folder. Comparing the names catches a template edit that adds a
    // file there, and comparing the bystander's bytes catches one that writes into an existing
    // profile.
    const QDir profiles(pf::NativePath(ProfilesDir()));
    const QStringList before = profiles.entryList(QDir::Files, QDir::Name);
    const QByteArray bystander = ReadBytes(ProfilesDir() + QStringLiteral("bystander.xml"));
    const int result = Run([](TfrmProperties& e) { return e.EditProfile(nullptr, 1); },
                           [](TfrmProperties* f) {
                               EXPECT_EQ(CurrentPage(f), QStringLiteral("tsSources"));
                               f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsDestination")))->Button->click();
                               // No check holds the template back.
                               Child<QLineEdit>(f, "edBackupFileName")->clear();
                               // The typed letter lands at the end of the path already in the
                               // field, so the test needs no knowledge of the template's target;
                               // it just checks that the saved one ends in "x".
                               QTest::keyClicks(Child<QLineEdit>(f, "edTargetDir"), QStringLiteral("x"));
                               Click(f, "btnNext");
                           });
    ASSERT_EQ(result, mrOk);
    TBackupSet templ(TemplateFile(), TBackupSet::cmLoad);
    EXPECT_TRUE(templ.BackupFileName.isEmpty());
    EXPECT_TRUE(templ.GetTargetDir().endsWith(QLatin1Char('x'))) << templ.GetTargetDir().toStdString();
    EXPECT_EQ(profiles.entryList(QDir::Files, QDir::Name), before);
    EXPECT_EQ(ReadBytes(ProfilesDir() + QStringLiteral("bystander.xml")), bystander);
}

TEST_F(EditorTest, TheTemplatesSourcesOnlyShowItsItems)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("plain"), [](TBackupSet&) {});
    struct Row {
        const char* name;
        std::function<int(TfrmProperties&)> entry;
        bool editable;
    };
    // The same page in three settings. The template shows its items but lets nobody change them,
    // while an existing and a new profile have the full set of controls.
    const Row rows[] = {
        {"template", [](TfrmProperties& e) { return e.EditProfile(nullptr, 0); }, false},
        {"profile", [profile](TfrmProperties& e) { return e.EditProfile(profile, 0); }, true},
        {"new", [](TfrmProperties& e) { return e.NewProfile(QString(), bsBackup, false); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList states;
        Run(row.entry, [&](TfrmProperties* f) {
            // Goes to the page directly, because the new-profile wizard opens on "tsStart" and
            // would ask for a name before moving on with Next.
            f->Manager()->GoToPage(f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsSources"))));
            auto* page = f->findChild<TframePropertiesSources*>();
            for (const char* name : {"btnAdd", "btnFolder", "btnFile", "fraItems", "tabSheets"})
                states << QLatin1String(name) +
                              (Child<QWidget>(page, name)->isEnabled() ? QString() : QStringLiteral(" off"));
            if (!row.editable)
                TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_template_tsSources"));
        });
        const QString off = row.editable ? QString() : QStringLiteral(" off");
        // For the template the suffix is " off", so the first entry expected is "btnAdd off"; for
        // the other rows it is plain "btnAdd". Comparing one list shows at a glance which control
        // differs.
        EXPECT_EQ(states, (QStringList{"btnAdd" + off, "btnFolder" + off, "btnFile" + off, "fraItems" + off,
                                       "tabSheets" + off}));
    }
}

// ---- the pages ------------------------------------------------------------------------------------

TEST_F(EditorTest, PageEdgeCases)
{
    // A saved mail server with its own recipients. The profile below refers to it as "smtp1" while
    // the ID here is "SMTP1", so finding its title in the editor also shows that the lookup
    // ignores case.
    TZEVSMTPServer* server = zevbmain::WorkSettings->SMTPServers()->Add();
    server->ServerID = "SMTP1";
    server->Title = "Office";
    server->GetSMTPConnectionParams()->DefineRecipients = true;
    server->GetSMTPConnectionParams()->AddressTo = "boss@example.com";
    TBackupSet* remote = MakeProfile(QStringLiteral("remote"), [](TBackupSet& p) {
        p.TargetLocationType = locRemoteWS;
        p.BackupFileName = QStringLiteral("name");
        p.SetTargetDir(QStringLiteral("C:\\target\\"));
    });
    TBackupSet* single = MakeProfile(QStringLiteral("single"), [](TBackupSet& p) {
        p.SingleSourceBackup = true;
        p.TargetLocationType = locFTP;
        p.LogMailEnabled = true;
        p.GetLogSMTPParams()->SMTPServerID = "smtp1";
        // Two actions in a known order, the second one disabled. The later steps use them to check
        // the marking, the moves and the removal.
        TZEVAction* wait = p.GetActionsBefore()->Add();
        wait->ActionID = "ZEVACTION_WAIT";
        wait->SetWaitSeconds(5);
        TZEVAction* shutdown = p.GetActionsBefore()->Add();
        shutdown->ActionID = "ZEVACTION_SYSTEMSHUTDOWN";
        shutdown->Enabled = false;
    });

    // A remote workstation target opens as Local/LAN (named with the separator paths here use)
    // and is saved so.
    EXPECT_EQ(Edit(remote,
                   [](TfrmProperties* f) {
                       EXPECT_TRUE(Child<QRadioButton>(f, "rbTargetLocal")->isChecked());
                       EXPECT_EQ(Child<QRadioButton>(f, "rbTargetLocal")->text(), "Local/LAN");
                       Click(f, "btnNext");
                   }),
              mrOk);
    EXPECT_EQ(TBackupSet(remote->FileName, TBackupSet::cmLoad).TargetLocationType, locLocalLan);

    QString filterCaption;
    // Replaces the filter dialog. It records the caption and adds one exclude filter to the
    // options it receives, so the script can see that the button passed the folder's own filters
    // and not a copy that is thrown away.
    DialogRunners().FilterOptions = [&](const QString& caption, TBackupFilterOptions* options, TBackupFilterOptions*,
                                        bool&) {
        filterCaption = caption;
        options->GetFirstExcludeFilter();
        return mrOk;
    };
    DialogRunners().NetworkConnection = [](const QString&, bool& login, QByteArray& user, QByteArray&, bool&) {
        login = true;
        user = "netuser";
        return mrOk;
    };
    Edit(single, [&](TfrmProperties* f) {
        // The item's own filters and share logon.
        QTest::keyClicks(Child<QLineEdit>(f, "edSourcePath"), QStringLiteral("/srv"));
        Click(f, "btnSourceFilters");
        Click(f, "btnSourceConnection");
        TZEVFolderParams* folder = f->WorkingCopy()->GetSingleSourceItem()->FolderParams();
        EXPECT_EQ(filterCaption, QStringLiteral("Filter Options - /srv"));
        EXPECT_FALSE(folder->IncludeProfileFilters);
        EXPECT_EQ(folder->GetFilterOptions()->GetExcludeFilters()->Count(), 1);
        EXPECT_TRUE(folder->NetLogin);
        EXPECT_EQ(folder->NetUserName, QByteArray("netuser"));
        // Empties the field again so that the path typed further down starts from nothing;
        // otherwise it would be joined to "/srv".
        Child<QLineEdit>(f, "edSourcePath")->clear();

        // An FTP target keeps the local box empty.
        EXPECT_EQ(Child<QLineEdit>(f, "edTargetDir")->text(), QString());
        // A saved server with recipients fills and disables "To:".
        auto* to = Child<QLineEdit>(f, "edMailTo");
        EXPECT_FALSE(to->isEnabled());
        EXPECT_EQ(to->text(), QStringLiteral("boss@example.com"));
        EXPECT_EQ(Child<QComboBox>(f, "cbSMTPServer")->currentText(), QStringLiteral("Office"));

        // Source page: "abc" as port stores 21 and fails the check; the local side is written
        // although FTP is shown.
        EXPECT_EQ(CurrentPage(f), QStringLiteral("tsSource"));
        QTest::keyClicks(Child<QLineEdit>(f, "edSourcePath"), QStringLiteral("/home/data"));
        Click(f, "rbSourceFTP");
        QTest::keyClicks(Child<QLineEdit>(f, "edSourceFTPHost"), QStringLiteral("ftp.example.com"));
        auto* port = Child<QLineEdit>(f, "edSourceFTPPort");
        port->setText(QStringLiteral("abc"));
        QTest::keyClicks(Child<QLineEdit>(f, "edSourceFTPUser"), QStringLiteral("me"));
        QTest::keyClicks(Child<QLineEdit>(f, "edSourceFTPFolder"), QStringLiteral("/up"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsSource_ftp"));
        EXPECT_FALSE(f->ValidatePage());
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter the server port number."));
        // Stores into the working copy although the page has just failed its check. Storing and
        // validating are separate steps, and this one has to cope with unusable text: "abc"
        // becomes port 21.
        f->StoreProfile(f->WorkingCopy(), false);
        TBackupItem* item = f->WorkingCopy()->GetSingleSourceItem();
        EXPECT_EQ(item->GetBIType(), biFTPFiles);
        EXPECT_EQ(item->FTPParams()->GetFTPConnectionParams()->Port, 21);
        EXPECT_EQ(item->FolderParams()->GetPath(), QStringLiteral("C:\\home\\data"));
        port->setText(QStringLiteral("2121"));

        // Actions: the disabled one is marked; first up stays; down moves; removing the last
        // leaves an empty list without selection.
        f->Manager()->GoToPage(f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsActions"))));
        auto* list = Child<QListWidget>(f, "lvActions1");
        ASSERT_EQ(list->count(), 2);
        EXPECT_TRUE(list->item(1)->text().startsWith(QStringLiteral("[DISABLED] ")));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsActions_filled"));
        const QString first = list->item(0)->text();
        list->setCurrentRow(0);
        // Moving the first row up has no place to go, so neither the order nor the selection may
        // change.
        Click(f, "btnActionUp1");
        EXPECT_EQ(list->item(0)->text(), first);
        EXPECT_EQ(list->currentRow(), 0);
        // Now the row can move: the first action goes to row 1 and the selection follows it. The
        // working copy is checked as well, since the list widget and the stored actions must keep
        // the same order.
        Click(f, "btnActionDown1");
        EXPECT_EQ(list->item(1)->text(), first);
        EXPECT_EQ(list->currentRow(), 1);
        EXPECT_EQ(f->WorkingCopy()->GetActionsBefore()->GetItem(1)->ActionID, QByteArray("ZEVACTION_WAIT"));
        // Removal asks for confirmation, and the click blocks until it is answered, so the answer
        // is queued before it. Rows go from the end: row 1 first, then row 0.
        for (int i = 0; i < 2; ++i) {
            TZEVDialogQueue::Instance().QueueAnswer(mrYes);
            list->setCurrentRow(list->count() - 1);
            Click(f, "btnActionRemove1");
        }
        EXPECT_EQ(list->count(), 0);
        EXPECT_EQ(list->currentRow(), -1);
        EXPECT_EQ(f->WorkingCopy()->GetActionsBefore()->Count(), 0);
    });
}

TEST_F(EditorTest, ButtonsOfOtherDialogsNeedTheirRunners)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("runners"), [](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.TargetLocationType = locFTP;
    });
    // The runners are taken away before the editor opens, since it is then that buttons without a
    // dialog behind them are hidden. The second half of the test installs runners and opens the
    // editor again.
    DialogRunners().ActionEditor = nullptr;
    DialogRunners().SMTPAdvanced = nullptr;
    Edit(profile, [](TfrmProperties* f) {
        for (const char* name : {"btnActionAdd1", "btnActionEdit3", "edTargetFTPAdvanced", "edTargetFTPTest",
                                 "btnTargetConnection", "btnSMTPAdvanced"})
            EXPECT_TRUE(Child<QWidget>(f, name)->isHidden()) << name;
    });

    int editorCalls = 0;
    // Stands in for the action editor. The counter is raised before the comparison, so the first
    // call accepts and the second cancels. Both fill in the action, so a cancelled one that stayed
    // would be counted in the list.
    DialogRunners().ActionEditor = [&](TZEVAction* action) {
        action->ActionID = "ZEVACTION_WAIT";
        return ++editorCalls == 1 ? mrOk : mrCancel;
    };
    QList<std::pair<QByteArray, int>> tested;
    QString testedFolder;
    DialogRunners().FTPTest = [&](TZEVFTPConnectionParams* params, const QString& folder) {
        tested.append({params->Host, params->Port});
        testedFolder = folder;
    };
    const int result = Edit(profile, [&](TfrmProperties* f) {
        f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsDestination")))->Button->click();
        QTest::keyClicks(Child<QLineEdit>(f, "edTargetFTPHost"), QStringLiteral("ftp.local"));
        // With an empty port the test button must stop at its own check, before the runner is
        // called; the empty "tested" list proves it. After a port is typed the same click gets
        // through once.
        Child<QLineEdit>(f, "edTargetFTPPort")->clear();
        QTest::keyClicks(Child<QLineEdit>(f, "edTargetFTPUser"), QStringLiteral("me"));
        QTest::keyClicks(Child<QLineEdit>(f, "edTargetFTPFolder"), QStringLiteral("/dest"));
        Click(f, "edTargetFTPTest");
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter the server port number."));
        EXPECT_TRUE(tested.isEmpty());
        QTest::keyClicks(Child<QLineEdit>(f, "edTargetFTPPort"), QStringLiteral("2121"));
        Click(f, "edTargetFTPTest");
        // A local copy needs its folder.
        Click(f, "chkKeepLocalCopy");
        EXPECT_FALSE(f->ValidatePage());
        EXPECT_EQ(LastBox(), QStringLiteral("Please select the target directory."));
        // Clicking the box a second time drops the local copy again. The missing target folder
        // would otherwise hold back the OK at the end of the script.
        Click(f, "chkKeepLocalCopy");
        Click(f, "btnUseSetName");
        EXPECT_EQ(Child<QLineEdit>(f, "edBackupFileName")->text(), QStringLiteral("runners"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsDestination_ftp"));

        // "Summary" switches off the per-file entries.
        f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsLog")))->Button->click();
        Click(f, "rbLogSummary");
        EXPECT_FALSE(Child<QCheckBox>(f, "chkLogAllFiles")->isEnabled());
        EXPECT_FALSE(Child<QCheckBox>(f, "chkLogAllFiles")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(f, "chkLogFileSize")->isEnabled());

        f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsActions")))->Button->click();
        Click(f, "btnActionAdd2");
        Click(f, "btnActionAdd2"); // cancelled: the new action goes again
        EXPECT_EQ(Child<QListWidget>(f, "lvActions2")->count(), 1);
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    ASSERT_EQ(tested.size(), 1);
    // The one recorded call carries the values typed on the page, so the test works with unsaved
    // input and not with the profile as it was opened.
    EXPECT_EQ(tested.at(0), (std::pair<QByteArray, int>{"ftp.local", 2121}));
    EXPECT_EQ(testedFolder, QStringLiteral("/dest"));
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.GetTargetFTPConnectionParams()->Host, QByteArray("ftp.local"));
    EXPECT_EQ(saved.FTPTargetDir, QStringLiteral("/dest"));
    EXPECT_EQ(saved.BackupFileName, QStringLiteral("runners"));
    EXPECT_FALSE(saved.LogDetailed);
    ASSERT_EQ(saved.GetActionsAfter()->Count(), 1);
    EXPECT_EQ(saved.GetActionsAfter()->GetItem(0)->ActionID, QByteArray("ZEVACTION_WAIT"));
}

TEST_F(EditorTest, SavedFTPServerIsCopiedAndCustomEmptiesItsID)
{
    TZEVFTPServer* server = zevbmain::WorkSettings->FTPServers()->Add();
    server->ServerID = "FTP1";
    server->Title = "Backup FTP";
    server->GetFTPConnectionParams()->Host = "ftp.saved";
    server->GetFTPConnectionParams()->Port = 990;
    server->GetFTPConnectionParams()->UserName = "backup";
    TBackupSet* profile = MakeProfile(QStringLiteral("savedftp"), [](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.TargetLocationType = locFTP;
        // Written in lower case while the server's ID is "FTP1". The editor must still find the
        // server, and the saved profile then carries the ID in the server's own spelling.
        p.FTPServerID = "ftp1";
        p.FTPTargetDir = QStringLiteral("/in");
    });
    // Opens the profile, shows the destination page, applies the given change and presses OK. It
    // is called twice on the same file, so the second run starts from what the first one saved.
    const auto openAndStore = [&](const std::function<void(TfrmProperties*)>& change) {
        return Edit(profile, [&](TfrmProperties* f) {
            f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsDestination")))->Button->click();
            change(f);
            Click(f, "btnNext");
        });
    };
    ASSERT_EQ(openAndStore([](TfrmProperties* f) {
                  EXPECT_EQ(Child<QComboBox>(f, "edTargetFTPServer")->currentText(), QStringLiteral("Backup FTP"));
                  auto* host = Child<QLineEdit>(f, "edTargetFTPHost");
                  // While a saved server is chosen, its connection fields show the server's values
                  // and are locked. The values are also written into the profile itself, as the
                  // saved host below shows.
                  EXPECT_FALSE(host->isEnabled());
                  EXPECT_EQ(host->text(), QStringLiteral("ftp.saved"));
                  EXPECT_EQ(Child<QLineEdit>(f, "edTargetFTPPort")->text(), QStringLiteral("990"));
              }),
              mrOk);
    {
        TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
        EXPECT_EQ(saved.FTPServerID, QByteArray("FTP1"));
        EXPECT_EQ(saved.GetTargetFTPConnectionParams()->Host, QByteArray("ftp.saved"));
    }
    ASSERT_EQ(openAndStore([](TfrmProperties* f) {
                  auto* box = Child<QComboBox>(f, "edTargetFTPServer");
                  // Choosing the last entry unlocks the fields but keeps their contents. Just the
                  // host is changed here, so the port saved at the end is still the 990 that came
                  // from the server, while the server ID is empty.
                  box->setCurrentIndex(box->count() - 1); // "Custom..."
                  auto* host = Child<QLineEdit>(f, "edTargetFTPHost");
                  EXPECT_TRUE(host->isEnabled());
                  host->setText(QStringLiteral("ftp.own"));
              }),
              mrOk);
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_TRUE(saved.FTPServerID.isEmpty());
    EXPECT_EQ(saved.GetTargetFTPConnectionParams()->Host, QByteArray("ftp.own"));
    EXPECT_EQ(saved.GetTargetFTPConnectionParams()->Port, 990);
}

TEST_F(EditorTest, DiscWriterFromWorkSettingsListsSpeedsAndKeepsHighest)
{
    const QString image = h.Root() + QStringLiteral("/tmp/disc.iso");
    // An empty file serves as the disc device, so no hardware is needed. The work setting ties a
    // drive letter to a device, as in "E=stdio:" followed by the path, and the profile refers to
    // the letter alone.
    QFile(image).open(QIODevice::WriteOnly);
    zevbmain::WorkSettings->CDRWDrives = {QStringLiteral("E=stdio:") + image};
    TBackupSet* profile = MakeProfile(QStringLiteral("disc"), [](TBackupSet& p) {
        p.TargetLocationType = locCDRW;
        p.BackupFileName = QStringLiteral("name");
        p.GetTargetCDRWParams()->DriveLetter = "E";
        // A stored speed of 0 corresponds to the last entry in the speed list, "Max Speed". After
        // an OK without touching the list it must still be 0 and not the figure of some listed
        // speed.
        p.GetTargetCDRWParams()->WriteSpeed = 0;
    });
    const int result = Edit(profile, [](TfrmProperties* f) {
        f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsDestination")))->Button->click();
        auto* writer = Child<QComboBox>(f, "cbWriter");
        ASSERT_GE(writer->count(), 1);
        EXPECT_TRUE(writer->currentText().startsWith(QStringLiteral("E "))) << writer->currentText().toStdString();
        auto* speed = Child<QComboBox>(f, "cbWriteSpeed");
        ASSERT_GE(speed->count(), 1);
        EXPECT_EQ(speed->itemText(speed->count() - 1), QStringLiteral("Max Speed"));
        EXPECT_EQ(speed->currentIndex(), speed->count() - 1);
        // Erasing excludes importing the previous session.
        Click(f, "chkEraseDisc");
        EXPECT_FALSE(Child<QCheckBox>(f, "chkImportSessions")->isEnabled());
        EXPECT_FALSE(Child<QCheckBox>(f, "chkImportSessions")->isChecked());
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsDestination_disc"));
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.GetTargetCDRWParams()->WriteSpeed, 0);
    EXPECT_EQ(saved.GetTargetCDRWParams()->DriveLetter, QByteArray("E"));
    EXPECT_TRUE(saved.GetTargetCDRWParams()->EraseDisc);
    EXPECT_FALSE(saved.GetTargetCDRWParams()->ImportSessions);
}

TEST_F(EditorTest, TestMailGoesToServerWithPageSenderAndRecipient)
{
    testservers::MailServer mail;
    ASSERT_TRUE(mail.Start(QStringLiteral("plain"), QString(), false));
    TBackupSet* profile = MakeProfile(QStringLiteral("mail"), [&](TBackupSet& p) {
        p.BackupFileName = QStringLiteral("name");
        p.SetTargetDir(QStringLiteral("C:\\target\\"));
        p.LogMailEnabled = true;
        // The recipient is left out on purpose: the field on the log page is then enabled and
        // empty, and the script types the address there. The port is the one the local server was
        // given.
        TZEVBSMTPConnectionParams* m = p.GetLogSMTPParams()->GetSMTPConnectionParams();
        m->Host = "127.0.0.1";
        m->Port = mail.server.Port;
        m->AddressFrom = "backup@example.com";
    });
    Edit(profile, [&](TfrmProperties* f) {
        f->Manager()->GoToPage(f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsLog"))));
        auto* to = Child<QLineEdit>(f, "edMailTo");
        EXPECT_TRUE(to->isEnabled());
        QTest::keyClicks(to, QStringLiteral("ops@example.com"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsLog_mail"));
        // Queued before the click, because the question about sending blocks until it has an
        // answer.
        TZEVDialogQueue::Instance().QueueAnswer(mrYes); // send?
        Click(f, "btnSMTPTest");
        // Without a recipient nothing is sent.
        to->clear();
        // The second click must end at the missing recipient. The server's list is read after the
        // editor has closed and must hold one message, the one from the first click.
        Click(f, "btnSMTPTest");
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter recipient address"));
    });
    const QList<QJsonObject> messages = mail.Messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).value(QStringLiteral("from")).toString(), QStringLiteral("backup@example.com"));
    EXPECT_EQ(messages.at(0).value(QStringLiteral("rcpt")).toArray().at(0).toString(),
              QStringLiteral("ops@example.com"));
}

TEST_F(EditorTest, TestMailVerifiesTheServerCertificateAndShowsNoPassword)
{
    QTemporaryDir certs;
    ASSERT_TRUE(testservers::MakeCertificates(certs.path()));
    testservers::MailServer mail;
    ASSERT_TRUE(mail.Start(QStringLiteral("tls"), certs.path(), true));
    // The server speaks TLS and asks for a login, so the profile carries a user name and a
    // password. That lets the loop check both who is accepted and what the boxes reveal.
    TBackupSet* profile = MakeProfile(QStringLiteral("tlsmail"), [&](TBackupSet& p) {
        p.LogMailEnabled = true;
        TZEVBSMTPConnectionParams* m = p.GetLogSMTPParams()->GetSMTPConnectionParams();
        m->Host = "127.0.0.1";
        m->Port = mail.server.Port;
        m->SSLMethod = zevSMTPSSLTLS;
        m->AuthType = zsmtpAuthDefault;
        m->UserName = "backup";
        m->SetPassword(QStringLiteral("s3cret"));
        m->AddressFrom = "backup@example.com";
        m->AddressTo = "ops@example.com";
    });
    // A CA that signed nothing: refused, and the password appears in no box.
    for (const char* ca : {"other-ca", "ca"}) {
        SCOPED_TRACE(ca);
        // The same server is tried first with a CA that did not sign its certificate and then with
        // the one that did. One message in total means that the first try was refused and the
        // second went through.
        zevbmain::WorkSettings->optTLSCAFile = certs.path() + QLatin1Char('/') + QLatin1String(ca) + ".pem";
        // Remembers how many boxes were shown so far, so the loop below looks at those added by
        // this round.
        const int boxes = int(TZEVDialogQueue::Instance().Shown.size());
        Edit(profile, [&](TfrmProperties* f) {
            f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsLog")))->Button->click();
            TZEVDialogQueue::Instance().QueueAnswer(mrYes);
            Click(f, "btnSMTPTest");
        });
        // This local name hides the fixture's flag "shown" for the rest of the block; here it is
        // the list of boxes.
        const auto& shown = TZEVDialogQueue::Instance().Shown;
        for (int i = boxes; i < shown.size(); ++i)
            EXPECT_FALSE(shown.at(i).Text.contains(QStringLiteral("s3cret"))) << shown.at(i).Text.toStdString();
    }
    ASSERT_EQ(mail.Messages().size(), 1); // only through the right CA
    EXPECT_EQ(mail.Messages().at(0).value(QStringLiteral("from")).toString(), QStringLiteral("backup@example.com"));
}

// A server that takes the connection and never answers: the editor keeps serving its events, the
// progress dialog's Cancel ends the wait long before the time-out and the box tells why.
TEST_F(EditorTest, TestMailToASilentServerKeepsTheEditorAnsweringAndCancelEndsTheWait)
{
    testservers::SilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TBackupSet* profile = MakeProfile(QStringLiteral("silentmail"), [&](TBackupSet& p) {
        p.LogMailEnabled = true;
        TZEVBSMTPConnectionParams* m = p.GetLogSMTPParams()->GetSMTPConnectionParams();
        m->Host = "127.0.0.1";
        m->Port = silent.Port;
        m->AddressFrom = "backup@example.com";
        m->AddressTo = "ops@example.com";
    });
    // The count before the test mail serves as an index later: the question is at "boxes" and the
    // reason at "boxes + 1". Exactly two new entries are expected.
    const int boxes = int(TZEVDialogQueue::Instance().Shown.size());
    TWaitProbe probe;
    bool stillShown = false;
    Edit(profile, [&](TfrmProperties* f) {
        f->Manager()->GoToPage(f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsLog"))));
        // Both answers are queued in the order the boxes appear, before the probe starts the
        // click. The second one closes the box with the reason, which would otherwise keep the
        // script waiting.
        TZEVDialogQueue::Instance().QueueAnswer(mrYes); // send?
        TZEVDialogQueue::Instance().QueueAnswer(mrOk);  // the reason
        probe.Run([&] { Click(f, "btnSMTPTest"); });
        stillShown = f->isVisible();
    });
    probe.ExpectAnsweringAndCancelled();
    EXPECT_TRUE(stillShown);
    const auto& shown = TZEVDialogQueue::Instance().Shown;
    ASSERT_EQ(int(shown.size()), boxes + 2);
    EXPECT_TRUE(shown.at(boxes + 1).Text.startsWith(QStringLiteral("Cannot send mail.")));
    EXPECT_TRUE(shown.at(boxes + 1).Text.contains(QStringLiteral("Operation aborted"))) << shown.at(boxes + 1).Text.toStdString();
}

TEST_F(EditorTest, TestMailWithoutSenderConnectsNowhere)
{
    testservers::MailServer mail;
    ASSERT_TRUE(mail.Start(QStringLiteral("plain"), QString(), false));
    TBackupSet* profile = MakeProfile(QStringLiteral("nosender"), [&](TBackupSet& p) {
        p.LogMailEnabled = true;
        // Everything needed for a connection is set except the sender. The recipient is typed in
        // the script, so the missing sender is what stops the mail.
        TZEVBSMTPConnectionParams* m = p.GetLogSMTPParams()->GetSMTPConnectionParams();
        m->Host = "127.0.0.1";
        m->Port = mail.server.Port;
    });
    Edit(profile, [&](TfrmProperties* f) {
        f->Manager()->GoToPage(f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsLog"))));
        QTest::keyClicks(Child<QLineEdit>(f, "edMailTo"), QStringLiteral("ops@example.com"));
        Click(f, "btnSMTPTest");
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter sender name"));
    });
    EXPECT_TRUE(mail.Messages().isEmpty());
}

} // namespace

// ---- sources page -------------------------------------------------------------------------------

TEST_F(EditorTest, BrowserTickAndClearReachTheSavedProfile)
{
    // The folder name holds a colon and a blank, and a colon is not allowed inside a Windows file
    // name. The saved path is compared through the same translation, so such a name has to survive
    // the way into the profile and back.
    const QString source = h.Root() + QStringLiteral("/photos: 2024");
    QDir().mkpath(source + QStringLiteral("/Raw"));
    // Two of the names differ just in case and one is not ASCII. Clearing "A.jpg" must exclude
    // that file alone, so this needs a file system that tells the two apart.
    for (const char* name : {"a.jpg", "A.jpg", "ü.jpg"}) {
        QFile f(source + QLatin1Char('/') + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TBackupSet* profile = MakeProfile(QStringLiteral("browsed"), [](TBackupSet&) {});
    const int result = Edit(profile, [&](TfrmProperties* f) {
        EXPECT_EQ(CurrentPage(f), QStringLiteral("tsSources"));
        auto* page = f->findChild<TframePropertiesSources*>();
        ASSERT_NE(page, nullptr);
        page->findChild<QTabBar*>(QStringLiteral("tabSheets"))->setCurrentIndex(1);
        OpenBrowserFolder(page, h.Root());
        // Ticks the whole folder first, then opens it and clears one file inside. The result is
        // one folder item with an exclusion, not a list of single files.
        ToggleBrowserNode(page, page->Browser()->FindNode(source));
        OpenBrowserFolder(page, source);
        ToggleBrowserNode(page, page->Browser()->FindNode(source + QStringLiteral("/A.jpg")));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsSources_browser"));
        // At the editor's own size the deepest names are whole, the name column can be widened
        // and a date keeps its time.
        QTreeView* tree = page->BrowserTree();
        const QFontMetrics metrics = tree->fontMetrics();
        for (const QString& path : {source, source + QStringLiteral("/A.jpg")}) {
            const QModelIndex at = page->Browser()->IndexOf(page->Browser()->FindNode(path));
            const QString name = at.data().toString();
            // The cell must hold the full text plus room for two icon widths and 16 pixels. With
            // icons 16 pixels wide, a name that measures 100 pixels needs at least 148.
            EXPECT_GE(tree->visualRect(at).width(), metrics.horizontalAdvance(name) + 2 * tree->iconSize().width() + 16)
                << name.toStdString();
        }
        EXPECT_EQ(tree->header()->sectionResizeMode(TZEVShellBrowserModel::colName), QHeaderView::Interactive);
        const QModelIndex file = page->Browser()->IndexOf(page->Browser()->FindNode(source + QStringLiteral("/A.jpg")));
        const QString modified = file.siblingAtColumn(TZEVShellBrowserModel::colModified).data().toString();
        EXPECT_TRUE(modified.contains(QLatin1Char(':'))) << modified.toStdString();
        EXPECT_LT(metrics.horizontalAdvance(modified), tree->header()->sectionSize(TZEVShellBrowserModel::colModified));
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    // One item comes from MakeProfile, whose setup was empty here, and the other is the folder
    // ticked in the browser.
    ASSERT_EQ(saved.GetBackupItems()->Count(), 2);
    TBackupItem* item = saved.FindFolderItem(pf::WindowsPath(source));
    ASSERT_NE(item, nullptr);
    const TZEVFileMaskCollection* files = item->GetFilterOptions()->GetExcludeFiles();
    ASSERT_EQ(files->Count(), 1);
    // The cleared file is stored as an exclude mask that holds its full path, so a file with the
    // same name in another folder is not affected.
    EXPECT_EQ(files->GetItem(0)->FileExts, pf::WindowsPath(source + QStringLiteral("/A.jpg")));
    EXPECT_EQ(item->GetFilterOptions()->GetExcludeFolders()->Count(), 0);
}

// The sources page's items view keeps its column widths under its own tree IDs between two
// openings of the editor, and shows the profile's item there.
TEST_F(EditorTest, SourcesItemsViewKeepsItsColumnsAcrossOpenings)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("columns"), [](TBackupSet&) {});
    int width = 0;
    ASSERT_EQ(Edit(profile, [&](TfrmProperties* f) {
                  auto* page = f->findChild<TframePropertiesSources*>();
                  ASSERT_NE(page, nullptr);
                  TframeBackupItems* view = page->ItemsView();
                  ASSERT_NE(view->ItemNode(f->WorkingCopy()->GetBackupItem(0)), nullptr);
                  // Adding 37 pixels makes a width that differs from the current one, so the
                  // second opening cannot match by merely showing the default again.
                  width = view->BackupTree()->header()->sectionSize(1) + 37;
                  view->BackupTree()->header()->resizeSection(1, width);
                  TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsSources_items"));
                  // Cancel discards the changes to the profile, but the column widths are a
                  // setting of the program and must be kept all the same.
                  Click(f, "btnCancel");
              }),
              mrCancel);
    TZEVBUIDesktop* desktop = zevbmain::ProgramSettings->CurrentDesktop();
    // Looks the stored views up by their IDs, one for the items tree and one for the sync tree.
    // The strings must match exactly, including the spelling of the second one, or the saved
    // widths are not found.
    ASSERT_NE(desktop->GetTreeViewOptionsList()->Find(QStringLiteral("ZEVB_TVID_PROPERTIES_PROFILEITEMS")), nullptr);
    ASSERT_NE(desktop->GetTreeViewOptionsList()->Find(QStringLiteral("ZEVB_TVID_PROPERTIES_SYNCTEMS")), nullptr);
    Edit(profile, [&](TfrmProperties* f) {
        auto* page = f->findChild<TframePropertiesSources*>();
        EXPECT_EQ(page->ItemsView()->BackupTree()->header()->sectionSize(1), width);
        Click(f, "btnCancel");
    });
}

// "Size" on the sources page of a backup and of a cleanup profile runs the size preview over the
// working copy; its figures fill the page's size column.
TEST_F(EditorTest, SourcesSizeButtonFillsTheItemsViewSizes)
{
    const QString folder = h.Root() + QStringLiteral("/sized");
    QDir().mkpath(folder + QStringLiteral("/inner"));
    // One file in the folder and one in a subfolder, 3000 and 1000 bytes, so the expected total of
    // 4000 is reached just when the preview goes into subfolders.
    for (const auto& [name, size] : {std::pair{"a.bin", 3000}, std::pair{"inner/b c.bin", 1000}}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    for (const auto& [type, name] : {std::pair{bsBackup, "sized"}, std::pair{bsCleanup, "sizedcleanup"}}) {
        SCOPED_TRACE(name);
        // Plain copies of the two loop values for use inside the lambdas, because C++17 does not
        // allow a lambda to capture a structured binding.
        const TZEVBackupSetType kind = type;
        const char* screen = name;
        TBackupSet* profile = MakeProfile(QLatin1String(name), [&](TBackupSet& p) {
            p.BackupSetType = kind;
            TBackupItem* item = p.GetBackupItems()->Add();
            // The item is added before its ID is requested, and the ID is made by the profile that
            // owns it.
            item->ItemID = p.NewItemID(item);
            item->FolderParams()->FileType = ftFolder;
            item->FolderParams()->SetPath(pf::WindowsPath(folder) + QLatin1Char('\\'));
        });
        // The preview ends with a summary box, so its answer is queued before the editor opens.
        h.QueueAnswer(mrOk); // the preview's summary
        Edit(profile, [&](TfrmProperties* f) {
            auto* page = f->findChild<TframePropertiesSources*>();
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(Child<QAbstractButton>(f, "btnSize")->isVisible());
            // The spy is connected before the click so that a preview that ends quickly cannot be
            // missed. The wait below runs up to 20 seconds for the signal.
            QSignalSpy finished(GlobalBackupSetManager(), &TBackupSetManager::PreviewFinished);
            Click(f, "btnSize");
            ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !finished.isEmpty(); }, 20000));
            TBackupItem* item = f->WorkingCopy()->GetBackupItem(0);
            TZEVTreeNode* node = page->ItemsView()->ItemNode(item);
            ASSERT_NE(node, nullptr);
            // Checks the figure twice: the raw number in the node and the text in column 1, where
            // 4000 appears as "4,000" with a thousands separator.
            EXPECT_EQ(node->Data.Size, 4000);
            TZEVVirtualTree* tree = page->ItemsView()->BackupTree();
            EXPECT_EQ(tree->Model()->data(tree->Model()->IndexOf(node, 1)).toString(), QStringLiteral("4,000"));
            tree->expand(tree->Model()->IndexOf(node));
            TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsSources_size_") + QLatin1String(screen));
            Click(f, "btnCancel");
        });
    }
}

} // namespace frmproperties_test
