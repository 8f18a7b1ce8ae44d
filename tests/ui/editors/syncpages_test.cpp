// The synchronisation pages of the profile editor in the running program: switching a profile
// between its single pair (Folders and Mode) and its item list (Sources) both ways, the refusal
// for two pairs, the saved file, and the preview of the single pair.
#include "programharness.h"

#include "editorrunners.h"
#include "editortesthelpers.h"
#include "frmproperties.h"
#include "framesyncitempreview.h"
#include "frmsyncpreview.h"
#include "propertiespage.h"
#include "zevbglobals.h"
#include "zevdialogqueue.h"
#include "zevnavpane.h"
#include "zevvirtualtrees.h"
#include "zevwizard.h"

#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace syncpages_test {

namespace pf = zevb::platform;

namespace {

// Gives an empty name when no page is current, so a comparison with a page name then fails as an
// ordinary expectation instead of dereferencing null.
QString PageOf(TfrmProperties* f)
{
    return f->CurrentPage() ? f->CurrentPage()->objectName() : QString();
}

// Types text into the box (pasted: the test keyboard has no non-ASCII keys).
void TypeInto(QWidget* parent, const char* name, const QString& text)
{
    auto* edit = Child<QLineEdit>(parent, name);
    edit->setFocus();
    // insert() replaces the selection, so selecting everything first makes the new text take the
    // place of the old. Without it the text would be added at the cursor.
    edit->selectAll();
    edit->insert(text);
}

// The side buttons in the order shown, by object name and caption.
QStringList SideButtons(TfrmProperties* f)
{
    QStringList names;
    // Walks the wizard's own page list, so index i in the result belongs to Pages[i]. The
    // renumbering check in the switching test relies on that.
    for (TZEVWizardPage* page : f->Manager()->Pages)
        names.append(page->Button->objectName());
    return names;
}

// Every test gets a new fixture, and with it its own running program and temporary folder.
// Profiles hold folders in the form WindowsPath gives, while the editor's boxes show the native
// path, so the tests convert before comparing with a stored path and compare box text as it is.
class SyncPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running at all, so no test works with a
        // program that did not start.
        ASSERT_TRUE(h.Start());
        InstallProfileEditor();
        ASSERT_TRUE(data.isValid());
        // The colon, the blank and the non-ASCII letter make the path go through the conversion to
        // and from the Windows form, not just through plain copying.
        left = data.filePath(QStringLiteral("main: ä"));
        right = data.filePath(QStringLiteral("mirror"));
        // Only the two bare folders are created. The pairs of SyncProfile point to left with a
        // number added, and those folders do not exist on disk.
        QDir().mkpath(left);
        QDir().mkpath(right);
    }

    // A listed synchronisation profile with pairs pairs, each taking the profile's filters.
    TBackupSet* SyncProfile(const QString& name, int pairs)
    {
        // The callback fills the profile in place. With pairs = 2 the left paths end in 0 and 1
        // while both pairs share the same right folder, so a pair can be told from its neighbour
        // by its left path or its ItemID.
        return MakeListedProfile(zevbmain::WorkSettings->optProfilesPath, name, [&](TBackupSet& p) {
            p.BackupSetType = bsSync;
            for (int i = 0; i < pairs; ++i) {
                TBackupItem* pair = p.GetBackupItems()->Add();
                pair->SetBIType(biSync);
                pair->ItemID = p.NewItemID(pair);
                pair->FolderParams()->SetPath(pf::WindowsPath(left + QString::number(i)));
                pair->FolderParams2()->SetPath(pf::WindowsPath(right));
                // Starts as true so that the tests can see the switch to single item mode clear
                // it.
                pair->FolderParams()->IncludeProfileFilters = true;
            }
        });
    }

    // Runs script on the open editor and hands back the dialog's result, which the saving tests
    // compare with mrOk. An ASSERT inside a script only leaves the script, not the test, so values
    // needed later are captured by reference and checked after the call.
    int Edit(TBackupSet* profile, const std::function<void(TfrmProperties*)>& script)
    {
        return EditProfileScripted(h, profile, script);
    }

    // Members are destroyed in reverse order, so the temporary folder is removed before the
    // harness goes.
    TZEVBProgramHarness h;
    QTemporaryDir data;
    QString left, right;
};

TEST_F(SyncPagesTest, TwoPairsOpenOnSourcesAndSingleItemRefusesWithTheTwoLineWarning)
{
    TBackupSet* listed = SyncProfile(QStringLiteral("Two pairs"), 2);
    // The raw bytes of the file are kept, so that a later comparison notices a rewrite of the
    // profile even if its settings stay equal.
    const QByteArray before = [&] {
        QFile f(pf::NativePath(listed->FileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QStringList pagesBefore, pagesAfter;
    Edit(listed, [&](TfrmProperties* f) {
        EXPECT_EQ(PageOf(f), QStringLiteral("tsSources"));
        auto* single = Child<QPushButton>(f, "btnSingleItem");
        EXPECT_TRUE(single->isVisibleTo(f));
        EXPECT_TRUE(single->focusPolicy() & Qt::TabFocus);
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_sync_tsSources"));
        pagesBefore = f->PageNames();
        // The number of boxes shown so far is taken first, so that the check sees exactly one new
        // box from this click, whatever was shown before it.
        const int boxes = int(TZEVDialogQueue::Instance().Shown.size());
        single->click();
        ASSERT_EQ(int(TZEVDialogQueue::Instance().Shown.size()), boxes + 1);
        EXPECT_EQ(TZEVDialogQueue::Instance().Shown.last().Text,
                  QStringLiteral("Cannot switch to single item mode.\r\nProfile contains more than one item."));
        pagesAfter = f->PageNames();
        EXPECT_EQ(PageOf(f), QStringLiteral("tsSources"));
        // A refusal must leave the working copy alone: both pairs remain and still take the
        // profile's filters, which a completed switch would have cleared.
        EXPECT_EQ(f->WorkingCopy()->GetBackupItems()->Count(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(f->WorkingCopy()->GetBackupItem(i)->FolderParams()->IncludeProfileFilters);
    });
    EXPECT_EQ(pagesBefore.value(0), QStringLiteral("tsSources"));
    // The script never presses btnNext, so this compares the page list around the refused click
    // only; the file is checked separately below.
    EXPECT_EQ(pagesAfter, pagesBefore);
    QFile f(pf::NativePath(listed->FileName));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before); // cancelled: nothing written
}

TEST_F(SyncPagesTest, SingleItemButtonOnlyForSynchronisationProfiles)
{
    TBackupSet* backup = MakeListedProfile(zevbmain::WorkSettings->optProfilesPath, QStringLiteral("Backup"),
                                           [](TBackupSet& p) { p.BackupSetType = bsBackup; });
    TBackupSet* cleanup = MakeListedProfile(zevbmain::WorkSettings->optProfilesPath, QStringLiteral("Cleanup"),
                                            [](TBackupSet& p) { p.BackupSetType = bsCleanup; });
    for (TBackupSet* profile : {backup, cleanup}) {
        // Expectations inside a script count for nothing if the script never runs, so seen proves
        // that the editor really opened for each of the two profiles.
        bool seen = false;
        Edit(profile, [&](TfrmProperties* f) {
            seen = true;
            EXPECT_EQ(PageOf(f), QStringLiteral("tsSources"));
            // isVisibleTo(f) asks whether the button would show whenever the form does, so the
            // answer does not depend on the form's own visibility.
            EXPECT_FALSE(Child<QPushButton>(f, "btnSingleItem")->isVisibleTo(f));
        });
        EXPECT_TRUE(seen);
    }
}

TEST_F(SyncPagesTest, SwitchingBothWaysKeepsThePairAndSavesItWithoutProfileFilters)
{
    TBackupSet* listed = SyncProfile(QStringLiteral("One pair"), 1);
    const QString typed = data.filePath(QStringLiteral("typed left"));
    QStringList single, multiple, back, sideMultiple, sideBack;
    const int result = Edit(listed, [&](TfrmProperties* f) {
        single = f->PageNames();
        EXPECT_EQ(PageOf(f), QStringLiteral("tsFolders"));
        auto* multi = Child<QPushButton>(f, "btnMultipleItems");
        auto* preview = Child<QPushButton>(f, "btnSyncPreview");
        EXPECT_TRUE(multi->isVisibleTo(f));
        EXPECT_TRUE(preview->isVisibleTo(f));
        EXPECT_TRUE(multi->focusPolicy() & Qt::TabFocus);
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_sync_single_tsFolders"));
        // The pointer is kept through both switches and read after each, so the checks also rely
        // on the pair staying the same object rather than being replaced by a copy.
        TBackupItem* pair = f->WorkingCopy()->GetBackupItem(0);

        // Multiple: what the Folders page holds goes into the pair; Sources takes the pages' place.
        TypeInto(f, "edtFolderPath1", typed);
        multi->click();
        multiple = f->PageNames();
        sideMultiple = SideButtons(f);
        EXPECT_EQ(PageOf(f), QStringLiteral("tsSources"));
        // The typed path has to reach the pair at the switch itself, well before OK is pressed.
        EXPECT_EQ(pair->FolderParams()->GetPath(), pf::WindowsPath(typed));
        EXPECT_EQ(f->WorkingCopy()->GetBackupItems()->Count(), 1);
        EXPECT_TRUE(Child<QPushButton>(f, "btnSingleItem")->isVisibleTo(f));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_sync_multiple_tsSources"));

        // Back to single: the same pair on the Folders page.
        Click(f, "btnSingleItem");
        back = f->PageNames();
        sideBack = SideButtons(f);
        EXPECT_EQ(PageOf(f), QStringLiteral("tsFolders"));
        EXPECT_EQ(Child<QLineEdit>(f, "edtFolderPath1")->text(), typed);
        // This box was never typed into, so its text can only have come back from the stored pair.
        EXPECT_EQ(Child<QLineEdit>(f, "edtFolderPath2")->text(), right);
        EXPECT_FALSE(pair->FolderParams()->IncludeProfileFilters);
        // The side buttons go where the pages are.
        f->Manager()->GoToPage(f->Manager()->Pages.value(1));
        // In single mode the pages start with tsFolders, tsMode, so index 1 is tsMode. Left-over
        // or misplaced entries from multiple mode would lead elsewhere.
        EXPECT_EQ(PageOf(f), QStringLiteral("tsMode"));
        Click(f, "btnNext"); // OK saves
    });
    EXPECT_EQ(result, mrOk);
    // These four pages follow in both modes. Only the front changes: two pages in single mode make
    // six, one in multiple mode makes five.
    const QStringList tail = {"tsLog", "tsActions", "tsOptions", "tsSchedule"};
    EXPECT_EQ(single, QStringList({"tsFolders", "tsMode"}) + tail);
    EXPECT_EQ(multiple, QStringList({"tsSources"}) + tail);
    EXPECT_EQ(back, single);
    // Renumbered: every side button named after its place, none twice.
    for (const QStringList& side : {sideMultiple, sideBack}) {
        // A set drops duplicates, so it is smaller than the list as soon as one name occurs twice.
        // The loop then wants position i to be named i: five buttons run from wizardPage0 to
        // wizardPage4.
        EXPECT_EQ(QSet<QString>(side.begin(), side.end()).size(), side.size()) << side.join(',').toStdString();
        for (int i = 0; i < side.size(); ++i)
            EXPECT_EQ(side.at(i), QStringLiteral("wizardPage%1").arg(i));
    }

    // A separate object loads the file, so the checks below see what was written to disk and not
    // what the editor or the listed profile holds in memory.
    TBackupSet saved(listed->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
    TBackupItem* pair = saved.GetBackupItem(0);
    EXPECT_EQ(pair->GetBIType(), biSync);
    EXPECT_EQ(pair->FolderParams()->GetPath(), pf::WindowsPath(typed));
    EXPECT_EQ(pair->FolderParams2()->GetPath(), pf::WindowsPath(right));
    EXPECT_FALSE(pair->FolderParams()->IncludeProfileFilters);
}

TEST_F(SyncPagesTest, MultipleItemsThenOkSavesThePairAsTypedAndReopensOnFolders)
{
    TBackupSet* listed = SyncProfile(QStringLiteral("Stay multiple"), 1);
    const QString typed = data.filePath(QStringLiteral("other left"));
    // OK is pressed while Sources is showing, without going back to the Folders page, so the path
    // must already have been stored by the switch.
    ASSERT_EQ(Edit(listed,
                   [&](TfrmProperties* f) {
                       TypeInto(f, "edtFolderPath1", typed);
                       Click(f, "btnMultipleItems");
                       ASSERT_EQ(PageOf(f), QStringLiteral("tsSources"));
                       Click(f, "btnNext");
                   }),
              mrOk);
    {
        TBackupSet saved(listed->FileName, TBackupSet::cmLoad);
        ASSERT_TRUE(saved.LoadProfileData());
        ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
        EXPECT_EQ(saved.GetBackupItem(0)->FolderParams()->GetPath(), pf::WindowsPath(typed));
    }
    // Still one pair: the editor opens on its Folders page again.
    QString first;
    // This second session only reads the first page and does not press OK.
    Edit(listed, [&](TfrmProperties* f) { first = PageOf(f); });
    EXPECT_EQ(first, QStringLiteral("tsFolders"));
}

// Pairs deleted on the Sources page: the one left, then a new empty one, goes to the Folders
// page and leaves the profile's filters.
TEST_F(SyncPagesTest, SingleItemTakesThePairLeftAfterDeletions)
{
    TBackupSet* listed = SyncProfile(QStringLiteral("Deleted pairs"), 2);
    const int result = Edit(listed, [&](TfrmProperties* f) {
        TBackupItems* items = f->WorkingCopy()->GetBackupItems();
        // Taken as a copy before the deletion. Item 1 moves to index 0 once item 0 is gone, so the
        // ID is what shows which pair survived.
        const QByteArray kept = items->GetItem(1)->ItemID;
        items->Delete(0); // as the items view's Delete takes it
        Click(f, "btnSingleItem");
        EXPECT_EQ(PageOf(f), QStringLiteral("tsFolders"));
        ASSERT_EQ(items->Count(), 1);
        EXPECT_EQ(items->GetItem(0)->ItemID, kept);
        EXPECT_FALSE(items->GetItem(0)->FolderParams()->IncludeProfileFilters);
        // SyncProfile numbers the left folders from 0, so the second pair, now the only one, ends
        // in 1.
        EXPECT_EQ(Child<QLineEdit>(f, "edtFolderPath1")->text(), left + QStringLiteral("1"));

        Click(f, "btnMultipleItems");
        // Now the list is empty, and the next switch to single mode has to supply a pair itself:
        // one of type biSync, with a new ItemID, an empty path and no profile filters.
        items->Delete(0);
        Click(f, "btnSingleItem");
        ASSERT_EQ(items->Count(), 1);
        EXPECT_NE(items->GetItem(0)->ItemID, kept);
        EXPECT_EQ(items->GetItem(0)->GetBIType(), biSync);
        EXPECT_FALSE(items->GetItem(0)->FolderParams()->IncludeProfileFilters);
        EXPECT_TRUE(Child<QLineEdit>(f, "edtFolderPath1")->text().isEmpty());
        TypeInto(f, "edtFolderPath1", left);
        TypeInto(f, "edtFolderPath2", right);
        Click(f, "btnNext"); // OK saves
    });
    EXPECT_EQ(result, mrOk);
    TBackupSet saved(listed->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
    EXPECT_EQ(saved.GetBackupItem(0)->FolderParams()->GetPath(), pf::WindowsPath(left));
    EXPECT_EQ(saved.GetBackupItem(0)->FolderParams2()->GetPath(), pf::WindowsPath(right));
    EXPECT_FALSE(saved.GetBackupItem(0)->FolderParams()->IncludeProfileFilters);
}

TEST_F(SyncPagesTest, PreviewShowsThePairAsTypedWithoutEditing)
{
    TBackupSet* listed = SyncProfile(QStringLiteral("Preview pair"), 1);
    // Goes into the bare left folder, which SetUp created. The pair as stored points to left with
    // 0 added, so the scan finds this file only if the preview uses the typed path.
    QFile file(left + QStringLiteral("/only left.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    bool shown = false;
    QString shownLeft, shownRight;
    // Starts with the value the final check rejects, as shown and leftRows do, so the test fails
    // if the dialog handler never runs.
    bool leftEditable = true;
    int leftRows = 0;
    // Registered before the editor opens, because the preview appears in the middle of the script,
    // during the click on btnSyncPreview.
    h.OnDialog(QStringLiteral("TfrmSyncPreview"), [&](QDialog* d) {
        shown = true;
        // The dialog's start timer loads the pair.
        EXPECT_TRUE(QTest::qWaitFor([d] { return !Child<QLineEdit>(d, "edtFolderPath1")->text().isEmpty(); }, 5000));
        shownLeft = Child<QLineEdit>(d, "edtFolderPath1")->text();
        shownRight = Child<QLineEdit>(d, "edtFolderPath2")->text();
        leftEditable = Child<QToolButton>(d, "lblLeft")->isEnabled();
        // A scan of the pair lists the file only on the left.
        TframeSyncItemPreview* frame = static_cast<TfrmSyncPreview*>(d)->Frame();
        Click(d, "btnRefresh");
        // Both conditions are needed: before the scan begins Scanning() may already be false, and
        // ScanCount() above zero rules out that early moment.
        EXPECT_TRUE(QTest::qWaitFor([frame] { return frame->ScanCount() > 0 && !frame->Scanning(); }, 10000));
        // Keeps the event loop running a little longer, so that updates still queued at the end of
        // the scan can reach the tree before its rows are counted.
        QTest::qWait(50);
        leftRows = frame->LeftTree()->model()->rowCount();
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmProperties_sync_preview"));
        d->close();
    });
    Edit(listed, [&](TfrmProperties* f) {
        // Typed but not yet stored: the preview takes the page as it stands.
        TypeInto(f, "edtFolderPath1", left);
        Click(f, "btnSyncPreview");
        EXPECT_EQ(PageOf(f), QStringLiteral("tsFolders"));
        // Opening the preview must not add or remove a pair, and the editor stays on the page it
        // was opened from.
        EXPECT_EQ(f->WorkingCopy()->GetBackupItems()->Count(), 1);
    });
    EXPECT_TRUE(shown);
    // Equal to the bare left folder, not to the stored path ending in 0, which shows that the text
    // came from the page.
    EXPECT_EQ(shownLeft, left);
    EXPECT_EQ(shownRight, right);
    EXPECT_FALSE(leftEditable);
    EXPECT_GT(leftRows, 0);
}

} // namespace

} // namespace syncpages_test
