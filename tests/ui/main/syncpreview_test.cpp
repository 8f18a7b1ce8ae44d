// The synchronisation preview on real pairs (folder, ZIP file and FTP folder on the right): rows
// and empty twin rows, the results table, exclusion and inclusion with and without a new scan, the
// new-pair wizard cancelled, and a scan cancelled or interrupted by closing.
#include "profileitems_testutil.h"

#include "framesyncitempreview.h"
#include "frmsyncpreview.h"
#include "programharness.h"

#include "../../engine/ftp_fixture.h"

#include "engine/profiles/backupsetmanager.h"
#include "engine/sync/zevsyncmanager.h"
#include "zevbeventhandler.h"
#include "zevbuidesktopui.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QHeaderView>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace syncpreview_test {

using namespace itemstest;
using namespace zvbdefs;

namespace {

// Fixture for the tests below. The items that Load and FolderPair return belong to the set held in
// Profile, so such a pointer is good only until the next Load or TearDown. A frame or dialog gets
// both, the set and its item.
class SyncPreview : public ItemsFixture {
protected:
    std::unique_ptr<TBackupSet> Profile;

    void TearDown() override
    {
        // Released here and not left to the destructor, which runs only after TearDown: the set
        // must be gone before the base class takes its part down.
        Profile.reset();
        ItemsFixture::TearDown();
    }

    // Replaces the set loaded before, which ends the life of its items. Returns the first item, or
    // null for a set that has none. The check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    TBackupItem* Load(const QString& file)
    {
        Profile = std::make_unique<TBackupSet>(file, TBackupSet::cmLoad);
        EXPECT_TRUE(Profile->LoadProfileData());
        return Profile->GetBackupItems()->Count() > 0 ? Profile->GetBackupItem(0) : nullptr;
    }

    // Left: a.txt, same.txt, skip.log (a filter excludes it), sub/x.txt; right: same.txt, r.txt.
    TBackupItem* FolderPair(bool zip = false)
    {
        Files({"a.txt", "same.txt", "skip.log", "sub/x.txt"}, "L");
        Files({"same.txt", "r.txt"}, "R");
        // One fixed modification time for both copies of same.txt, so that their row can come out
        // as "=" and count under EQUAL. It is set before the archive is made, so the entry in the
        // ZIP file is stored with that time too.
        const qint64 t = 1700000000;
        for (const QString& p : {Posix("L/same.txt"), Posix("R/same.txt")}) {
            struct utimbuf times {t, t};
            ::utime(QFile::encodeName(p).constData(), &times);
        }
        QString right = Posix("R");
        if (zip) {
            QProcess zipper;
            zipper.setWorkingDirectory(Posix("R"));
            // Run inside R with bare names, so the entries carry no folder in front; the archive
            // itself lies beside R, not in it. With -X no extra file attributes are stored.
            zipper.start("zip", {"-q", "-X", Posix("right.zip"), "same.txt", "r.txt"});
            // Also false when the zip program cannot be started, so a machine without it fails
            // here.
            EXPECT_TRUE(zipper.waitForFinished(20000));
            EXPECT_EQ(zipper.exitCode(), 0);
            right = Posix("right.zip");
        }
        // Set before SyncProfile makes the profile, because the item to be filtered does not exist
        // until then. The loaded item comes with the *.log exclusion in place, which is what
        // strikes out skip.log.
        Customise = [](TBackupItem& item) {
            TBackupFilterOptions* f = item.FolderParams()->GetFilterOptions();
            f->GetExcludeFilters()->FiltersEnabled = true;
            TBackupFilterItem* logs = f->GetExcludeFilters()->Add();
            logs->MasksEnabled = true;
            logs->GetMasks()->Add()->FileExts = "*.log";
        };
        return Load(SyncProfile(QStringLiteral("Pair"), Posix("L"), right, {}, zip));
    }

    // Finds a row by its key path, which uses backslashes whatever the platform: a folder's key
    // ends in one ("sub\"), a file in it is "sub\x.txt". Null when the tree has no such row, which
    // some tests check for.
    static TZEVTreeNode* Row(TZEVVirtualTree* tree, const QString& key)
    {
        return FindNodeByPath(tree->Model(), key);
    }

    // A half of a window of the preview's width shows its last column (the date) whole, without
    // scrolling sideways, and a short name whole.
    static void ExpectColumnsInSight(TZEVVirtualTree* tree)
    {
        // Column 3 is the date. Its left edge in the viewport plus its width is its right edge,
        // which must not lie beyond the viewport's width.
        QHeaderView* header = tree->header();
        EXPECT_LE(header->sectionViewportPosition(3) + header->sectionSize(3), tree->viewport()->width())
            << tree->objectName().toStdString();
        EXPECT_FALSE(tree->horizontalScrollBar()->isVisible()) << tree->objectName().toStdString();
        // The name column must hold the text and one level of indentation, with 16 pixels to spare
        // for what is drawn beside the text.
        EXPECT_GT(header->sectionSize(0), tree->fontMetrics().horizontalAdvance(QStringLiteral("same.txt")) +
                                              tree->indentation() + 16)
            << tree->objectName().toStdString();
    }
};

TEST_F(SyncPreview, FolderPairRowsResultsAndExclusions)
{
    TBackupItem* item = FolderPair();
    TframeSyncItemPreview frame;
    frame.resize(900, 500);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // With Auto Update on, ShowItem scans at once and returns when the scan is over, so the count
    // and the rows can be read on the next lines. The end of this test shows the other case.
    frame.SetAutoUpdate(true);
    frame.ShowItem(Profile.get(), item, true);
    EXPECT_EQ(frame.ScanCount(), 1);
    TZEVVirtualTree* left = frame.LeftTree();
    TZEVVirtualTree* right = frame.RightTree();
    // Folder first, then the files in the list's order; a right-only file leaves an empty left row.
    ASSERT_EQ(left->Model()->TopLevelCount(), right->Model()->TopLevelCount());
    EXPECT_EQ(left->Model()->TopLevel(0)->Data.KeyPath, "sub\\");
    TZEVTreeNode* rLeft = Row(left, "r.txt");
    TZEVTreeNode* rRight = Row(right, "r.txt");
    ASSERT_TRUE(rLeft && rRight);
    // Both trees hold a node under the same key at the same row number; only the texts differ. The
    // left one is a blank placeholder for the file that exists on the right alone.
    EXPECT_EQ(rLeft->Row(), rRight->Row());
    EXPECT_EQ(left->Model()->CellText(rLeft, 0), "");
    EXPECT_EQ(right->Model()->CellText(rRight, 0), "r.txt");
    EXPECT_EQ(right->Model()->CellText(rRight, 1), "<");
    EXPECT_EQ(left->Model()->CellText(Row(left, "same.txt"), 1), "=");
    // The excluded file stays listed, struck out, and counts nowhere.
    TZEVTreeNode* skip = Row(left, "skip.log");
    ASSERT_TRUE(skip);
    EXPECT_TRUE(left->Model()->data(left->Model()->IndexOf(skip), Qt::FontRole).value<QFont>().strikeOut());
    const QList<QStringList> rows = frame.ResultRows();
    // Five fixed rows, with COPY at 0, EQUAL at 2 and ALL at 4; column 1 counts files on the left,
    // column 5 on the right. To copy: a.txt and sub\x.txt (2) against r.txt (1). With same.txt on
    // both sides the totals are 3 and 2; skip.log would have made the left total 4.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], QStringList({"COPY", "2", "0.0 KB", "><", "0.0 KB", "1"}));
    EXPECT_EQ(rows[2].mid(0, 2), QStringList({"EQUAL", "1"}));
    EXPECT_EQ(rows[4][0], "ALL");
    EXPECT_EQ(rows[4][1], "3");
    EXPECT_EQ(rows[4][5], "2");

    // Linked trees: selection, expansion.
    left->SetFocusedNode(Row(left, "a.txt"));
    EXPECT_EQ(right->FocusedNode(), Row(right, "a.txt"));
    // Only the left tree is expanded by the test; the right one has to follow by itself. The loop
    // below relies on it, since x.txt has a place on screen only in an open folder.
    left->expand(left->Model()->IndexOf(Row(left, "sub\\")));
    EXPECT_TRUE(right->isExpanded(right->Model()->IndexOf(Row(right, "sub\\"))));
    EXPECT_TRUE(left->isExpanded(left->Model()->IndexOf(Row(left, "sub\\"))));
    // Row for row: the twin of every visible left row sits at the same height on the right.
    for (TZEVTreeNode* n : AllNodes(left->Model())) {
        // A row that is not laid out, such as one in a closed folder, has no valid rectangle and
        // so no height to compare.
        if (!left->visualRect(left->Model()->IndexOf(n)).isValid())
            continue;
        // Matched by kind as well as by key path, so that a file is not compared with a folder.
        TZEVTreeNode* twin = FindNodeByPath(right->Model(), n->Data.KeyPath, n->Data.Kind);
        ASSERT_TRUE(twin) << n->Data.KeyPath.toStdString();
        EXPECT_EQ(left->visualRect(left->Model()->IndexOf(n)).top(),
                  right->visualRect(right->Model()->IndexOf(twin)).top()) << n->Data.KeyPath.toStdString();
    }
    EXPECT_TRUE(Row(right, "sub\\x.txt"));
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(&frame, QStringLiteral("framesyncitempreview")));

    // Nothing clipped: the results' captions and a file's date with its time fit their columns;
    // the tool buttons show their pictures, not their long texts.
    auto* results = frame.findChild<QTreeWidget*>("lvResults");
    ASSERT_NE(results, nullptr);
    for (int i = 0; i < results->topLevelItemCount(); ++i)
        EXPECT_LT(results->fontMetrics().horizontalAdvance(results->topLevelItem(i)->text(0)),
                  results->header()->sectionSize(0))
            << results->topLevelItem(i)->text(0).toStdString();
    TZEVTreeNode* same = Row(left, "same.txt");
    const QString modified = left->Model()->CellText(same, 3);
    EXPECT_TRUE(modified.contains(':')) << modified.toStdString();
    EXPECT_LT(left->fontMetrics().horizontalAdvance(modified), left->header()->sectionSize(3));
    ExpectColumnsInSight(left);
    ExpectColumnsInSight(right);
    for (const char* name : {"btnCopyLR", "btnUpdateLR", "btnDeleteRL", "btnUpdateRL", "btnCopyRL", "btnDeleteLR"}) {
        auto* button = frame.findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
        EXPECT_TRUE(button->text().isEmpty()) << name;
    }

    // "Include File" is disabled for a filter's exclusion.
    left->SetFocusedNode(skip);
    // Brings the menu in line with the focused row. It is called again after each change of focus
    // or of exclusion, before an action is read or clicked; the action objects stay the same, so
    // the pointer fetched below is used again later.
    frame.PopupFor(1);
    QAction* include = frame.PopupMenu()->findChild<QAction*>("menuInclude");
    EXPECT_TRUE(include->isVisible());
    EXPECT_EQ(include->text(), "Include File");
    EXPECT_FALSE(include->isEnabled());

    // Excluding a file changes its row without a new scan; a folder scans again.
    left->SetFocusedNode(Row(left, "a.txt"));
    frame.PopupFor(1);
    frame.ExcludeClick();
    EXPECT_EQ(frame.ScanCount(), 1);
    // The frame edits the filters of the item it was given, so the effect of a click can be read
    // from the item directly. Excluding a.txt adds one entry to the excluded files, and including
    // it again takes that entry out.
    TBackupFilterOptions* f = item->FolderParams()->GetFilterOptions();
    ASSERT_EQ(f->GetExcludeFiles()->Count(), 1);
    EXPECT_EQ(f->GetExcludeFiles()->GetItem(0)->FileExts, "a.txt");
    TZEVTreeNode* a = Row(left, "a.txt");
    EXPECT_TRUE(left->Model()->data(left->Model()->IndexOf(a), Qt::FontRole).value<QFont>().strikeOut());
    frame.PopupFor(1);
    EXPECT_TRUE(include->isEnabled());
    frame.IncludeClick();
    EXPECT_EQ(f->GetExcludeFiles()->Count(), 0);

    left->SetFocusedNode(Row(left, "sub\\"));
    frame.PopupFor(1);
    EXPECT_EQ(frame.PopupMenu()->findChild<QAction*>("menuExclude")->text(), "Exclude Folder");
    frame.ExcludeClick();
    // The second scan comes from the folder's exclusion. The filter holds "sub" without the
    // backslash that ends the row's key, and after the scan the folder's content is no longer
    // listed.
    EXPECT_EQ(frame.ScanCount(), 2);
    ASSERT_EQ(f->GetExcludeFolders()->Count(), 1);
    EXPECT_EQ(f->GetExcludeFolders()->GetItem(0)->FileExts, "sub");
    EXPECT_FALSE(Row(left, "sub\\x.txt"));

    // Without Auto Update a change scans nothing until Rescan.
    frame.SetAutoUpdate(false);
    // Showing the item again leaves the count at 2 because Auto Update is off; the explicit Rescan
    // makes it 3.
    frame.ShowItem(Profile.get(), item, true);
    EXPECT_EQ(frame.ScanCount(), 2);
    frame.Rescan();
    EXPECT_EQ(frame.ScanCount(), 3);
}

TEST_F(SyncPreview, ZipAndFTPRightSides)
{
    TBackupItem* item = FolderPair(true);
    TframeSyncItemPreview frame;
    frame.SetAutoUpdate(true);
    frame.ShowItem(Profile.get(), item, true);
    ASSERT_TRUE(Row(frame.RightTree(), "r.txt"));
    EXPECT_EQ(frame.RightTree()->Model()->CellText(Row(frame.RightTree(), "r.txt"), 0), "r.txt");
    EXPECT_EQ(frame.LeftTree()->Model()->CellText(Row(frame.LeftTree(), "r.txt"), 0), "");

    // FTP on the right.
    QTemporaryDir root;
    synctest::WriteFile(root.path() + "/remote.txt", "remote");
    testservers::TestServer server;
    ASSERT_TRUE(server.Start("ftpserver.py", testservers::FtpServerArgs(root.path(), "plain", ftptest::CertDir(),
                                                                        root.path() + "/../sync-record.log")));
    TBackupSetManager controller;
    // The loaded item is turned into an FTP pair in memory and nothing is saved. The same frame is
    // then given the item again, so its ZIP rows must give way to those of the server.
    item->SyncParams()->SyncType = syncLocalFTP;
    item->FTPParams()->FTPPath = "/";
    TZEVFTPConnectionParams* c = item->FTPParams()->GetFTPConnectionParams();
    c->Host = "127.0.0.1";
    c->Port = server.Port;
    c->UserName = "user";
    c->SetPassword("Zq9-secret");
    // The item's own transfer mode counts only once the global one is switched off for it.
    c->TransferModeUseGlobal = false;
    c->TransferMode = zevFTPTransferModePassive;
    frame.ShowItem(Profile.get(), item, true);
    TZEVTreeNode* remote = Row(frame.RightTree(), "remote.txt");
    ASSERT_TRUE(remote);
    EXPECT_EQ(frame.RightTree()->Model()->CellText(remote, 0), "remote.txt");
    // The size column: the file's content, "remote", is 6 bytes long.
    EXPECT_EQ(frame.RightTree()->Model()->CellText(remote, 2), "6");
}

// The entries a synchronisation would leave out for their names (a backslash, a Latin-1 byte, a
// folder with a backslash) are shown with the count, each named as it is; the results count the
// rest.
TEST_F(SyncPreview, NamesNoSideCanHoldAreShown)
{
    Files({"a.txt"}, "L");
    // The right folder exists but is empty, so a.txt is the only file left to count and the ALL
    // row shows 1.
    ASSERT_TRUE(QDir().mkpath(Posix("R")));
    // Names are built as bytes and passed to the system calls directly: a lone 0xE9 byte is not
    // valid UTF-8, so a QString could not carry it to the disk unchanged.
    const QByteArray raw = QFile::encodeName(Posix("L")) + '/';
    // On POSIX a backslash is an ordinary character in a name, so this makes one folder called
    // dir\with. It must exist before in.txt is created in it below.
    ASSERT_EQ(::mkdir((raw + "dir\\with").constData(), 0755), 0);
    for (const QByteArray& name : {QByteArray("x\\y.txt"), QByteArray("caf\xe9.txt"), QByteArray("dir\\with/in.txt")}) {
        const int fd = ::open((raw + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    TBackupItem* item = Load(SyncProfile(QStringLiteral("Unfit"), Posix("L"), Posix("R")));
    ASSERT_TRUE(item);
    TframeSyncItemPreview frame;
    frame.resize(900, 500);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.SetAutoUpdate(true);
    frame.ShowItem(Profile.get(), item, true);
    const QList<QStringList> rows = frame.ResultRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[4][0], "ALL");
    EXPECT_EQ(rows[4][1], "1");
    auto* panel = frame.findChild<QLabel*>("pnlErrorMsg");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // Plain text, so that a file name containing markup is shown as it is and not rendered.
    EXPECT_EQ(panel->textFormat(), Qt::PlainText);
    const QStringList lines = panel->text().split('\n');
    // The heading and one line for each of three entries: x\y.txt, the name with the Latin-1 byte,
    // and dir\with. The file in.txt has no line of its own, as its folder stands for it.
    ASSERT_EQ(lines.size(), 4) << panel->text().toStdString();
    EXPECT_EQ(lines[0], "Not synchronized: 3");
    // Whole in the tooltip; in the panel a line too long for it loses folders, never its entry's name.
    for (const QString& shown : {Posix("L/x\\y.txt"), Posix("L/caf%E9.txt"), Posix("L/dir\\with")}) {
        EXPECT_TRUE(panel->toolTip().contains(": " + shown + " (rename it, or exclude it in the filters)"))
            << shown.toStdString() << "\n" << panel->toolTip().toStdString();
        // Only the part after the last slash is looked for, for example "/x\y.txt", because the
        // folders before it may be shortened in the panel. Exactly one line may contain it.
        EXPECT_EQ(lines.filter(QLatin1Char('/') + shown.section(QLatin1Char('/'), -1)).size(), 1)
            << shown.toStdString() << "\n" << panel->text().toStdString();
    }
    std::filesystem::remove_all(raw.constData()); // by bytes: Qt cannot name every entry
}

// Cancel while the FTP server has not answered yet reads as a cancel, not as a failed connection.
TEST_F(SyncPreview, CancelDuringTheFTPConnectIsACancel)
{
    TBackupItem* item = FolderPair();
    testservers::SilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TBackupSetManager controller;
    item->SyncParams()->SyncType = syncLocalFTP;
    item->FTPParams()->FTPPath = "/";
    TZEVFTPConnectionParams* c = item->FTPParams()->GetFTPConnectionParams();
    c->Host = "127.0.0.1";
    c->Port = silent.Port;
    c->UserName = "user";
    // A long timeout and no retries keep the first attempt pending when Cancel is pressed, so the
    // messages checked below come from the cancel and not from an attempt that ran out.
    c->ConnectTimeout = 60;
    c->RetryCount = 0;
    TframeSyncItemPreview frame;
    frame.SetAutoUpdate(true);
    int pressed = 0;
    // Armed before ShowItem, which does not return until the scan has ended; the press has to
    // happen from inside that call.
    CancelWhenProgressShows(&pressed);
    frame.ShowItem(Profile.get(), item, true);
    ASSERT_EQ(pressed, 1);
    EXPECT_FALSE(ShownContains("Cannot connect")) << Shown.join('\n').toStdString();
    EXPECT_FALSE(ShownContains("Operation aborted")) << Shown.join('\n').toStdString();
    EXPECT_TRUE(ShownContains("Scan cancelled by user."));
    EXPECT_FALSE(frame.Scanning());
}

TEST_F(SyncPreview, NewPairWizardCancelledLeavesNoItem)
{
    Load(MakeProfile(QStringLiteral("Sync"), [](TBackupSet& set) { set.BackupSetType = bsSync; }));
    const int before = Profile->GetBackupItems()->Count();
    int wizards = 0;
    // Stands in for the wizard and answers Cancel. It also checks what the wizard is given: a
    // synchronisation item, the first page and the wizard mode.
    DialogRunners().SyncItemEditor = [&](TBackupSet*, TBackupItem* item, int page, bool wizard) {
        ++wizards;
        EXPECT_EQ(item->GetBIType(), biSync);
        EXPECT_EQ(page, 0);
        EXPECT_TRUE(wizard);
        return int(mrCancel);
    };
    EXPECT_EQ(TfrmSyncPreview::ExecuteNew(nullptr, Profile.get()), mrCancel);
    EXPECT_EQ(wizards, 1);
    // Compared with the count taken beforehand, so an item made for the wizard must not stay in
    // the set after the cancel.
    EXPECT_EQ(Profile->GetBackupItems()->Count(), before);
}

TEST_F(SyncPreview, CaptionNamesTheProfileOnlyWhenItHasOne)
{
    TBackupItem* item = FolderPair();
    // A profile not saved yet has no file and so no name.
    TBackupSet unsaved;
    unsaved.BackupSetType = bsSync;
    TBackupItem* pair = unsaved.GetSingleSyncItem();
    const struct {
        TBackupSet* profile;
        TBackupItem* item;
        QString caption;
    } cases[] = {{Profile.get(), item, QStringLiteral("Pair - Edit Synchronization Item")},
                 {&unsaved, pair, QStringLiteral("Edit Synchronization Item")}};
    for (const auto& c : cases) {
        QString shown;
        // Queued before ExecuteEdit because that call blocks in the dialog's own event loop. The
        // shot fires inside it, reads the title and closes the dialog, which lets the call return.
        QTimer::singleShot(0, [&shown] {
            if (TfrmSyncPreview* dialog = TfrmSyncPreview::Current()) {
                shown = dialog->windowTitle();
                dialog->close();
            }
        });
        TfrmSyncPreview::ExecuteEdit(nullptr, c.profile, c.item, false);
        EXPECT_EQ(shown, c.caption);
    }
}

// The preview window on a scanned pair, placed on its screen as the program places it: both halves
// show every column, and its picture is taken with the rows and results in it.
TEST_F(SyncPreview, TheWindowShowsThePairWithEveryColumn)
{
    TBackupItem* item = FolderPair();
    InstallScreenFitter();
    bool checked = false;
    bool refreshed = false;
    // Keeps a scan that never gets ready from blocking the test for good: after 60 seconds the
    // dialog is closed without the checks, and the flag checked, still false, fails the test.
    QDeadlineTimer deadline(60000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfrmSyncPreview* dialog = TfrmSyncPreview::Current();
        if (!dialog || !dialog->isVisible())
            return;
        TframeSyncItemPreview* frame = dialog->Frame();
        // Without Auto Update the pair is scanned on Refresh once the window has loaded it.
        if (!refreshed && !dialog->findChild<QLineEdit*>("edtFolderPath1")->text().isEmpty()) {
            refreshed = true;
            if (frame->ScanCount() == 0 && !frame->Scanning())
                dialog->findChild<QPushButton*>("btnRefresh")->click();
            return;
        }
        const bool ready = frame->ScanCount() > 0 && !frame->Scanning() && !frame->ResultRows().isEmpty();
        if (!ready && !deadline.hasExpired())
            return;
        // Stopped before the checks and the picture, so that no further tick can repeat them or
        // meet a dialog that is already closing.
        poll.stop();
        if (ready) {
            checked = true;
            EXPECT_TRUE(ScreenArea(dialog).contains(dialog->frameGeometry()));
            ExpectColumnsInSight(frame->LeftTree());
            ExpectColumnsInSight(frame->RightTree());
            EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmsyncpreview")));
        }
        dialog->close();
    });
    poll.start(10);
    TfrmSyncPreview::ExecuteEdit(nullptr, Profile.get(), item, true);
    EXPECT_TRUE(checked);
}

// Adds a pair big enough that its scan can be caught while it runs, to be cancelled or closed
// upon.
class SyncPreviewLarge : public SyncPreview {
protected:
    TBackupItem* LargePair()
    {
        QDir().mkpath(Posix("BL"));
        QDir().mkpath(Posix("BR"));
        const QByteArray dir = QFile::encodeName(Posix("BL"));
        // Creates 40000 empty files, f0 to f39999, on the left; the right folder stays empty.
        // Plain system calls avoid a QFile object for each of them.
        for (int i = 0; i < 40000; ++i) {
            const int fd = ::open((dir + "/f" + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY, 0644);
            EXPECT_GE(fd, 0);
            ::close(fd);
        }
        return Load(SyncProfile(QStringLiteral("Large"), Posix("BL"), Posix("BR")));
    }
};

TEST_F(SyncPreviewLarge, CancelledScanWithPartialResultsDeclinedLeavesEverythingEmpty)
{
    TBackupItem* item = LargePair();
    TframeSyncItemPreview frame;
    frame.SetAutoUpdate(true);
    int pressed = 0;
    CancelWhenProgressShows(&pressed);
    // The answer is queued in advance, since the question about partial results comes up while
    // ShowItem is still running. With No, the rows found before the cancel must be dropped from
    // both trees and from the results.
    Boxes->QueueAnswer(mrNo);
    {
        // Lives only as long as the scan: the inner block ends the hold before the checks begin.
        HoldStepsUntilCancel hold;
        frame.ShowItem(Profile.get(), item, true);
    }
    ASSERT_EQ(pressed, 1);
    EXPECT_TRUE(ShownContains("Scan interrupted. Show partial results?"));
    EXPECT_TRUE(ShownContains("Scan cancelled by user."));
    EXPECT_EQ(frame.LeftTree()->Model()->TopLevelCount(), 0);
    EXPECT_EQ(frame.RightTree()->Model()->TopLevelCount(), 0);
    EXPECT_TRUE(frame.ResultRows().isEmpty());
    EXPECT_FALSE(frame.Scanning());
}

TEST_F(SyncPreviewLarge, ClosingDuringAScanWaitsForItToUnwind)
{
    TBackupItem* item = LargePair();
    bool closedWhileScanning = false;
    bool screen = false;
    int refreshes = 0;
    QDeadlineTimer deadline(30000);
    // On the heap because its own handler disposes of it: deleteLater waits until the handler has
    // returned. The pointer is captured by value, the test's other variables by reference.
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        TfrmSyncPreview* dialog = TfrmSyncPreview::Current();
        // Shown, and the pair loaded by the dialog's start timer.
        if (!dialog || !dialog->isVisible() || dialog->findChild<QLineEdit*>("edtFolderPath1")->text().isEmpty())
            return;
        TframeSyncItemPreview* frame = dialog->Frame();
        // The right moment to close needs both: the scan running and its progress dialog on
        // screen.
        const bool caught = frame->Scanning() && RunningProgressDialog();
        if (!caught && !deadline.hasExpired()) {
            // A scan that ended before it was caught is started again.
            if (!frame->Scanning() && refreshes < 20 && frame->ScanCount() == refreshes) {
                ++refreshes;
                // Clicked from a shot of its own, not from this handler: the scan may run within
                // the click, and a QTimer does not fire again until its handler has returned, so
                // polling would stand still. With the dialog as context, the shot is dropped if
                // the dialog is gone.
                QTimer::singleShot(0, dialog, [dialog] { dialog->findChild<QPushButton*>("btnRefresh")->click(); });
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        // Reached without a catch only after the deadline. The failure records how far the scans
        // got, and the dialog is closed all the same so that ExecuteEdit can return.
        if (!caught)
            ADD_FAILURE() << "scans " << frame->ScanCount() << " panel "
                          << dialog->findChild<QLabel*>("pnlErrorMsg")->text().toStdString();
        screen = TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmsyncpreview_scanning"));
        closedWhileScanning = caught;
        dialog->close();
    });
    timer->start();
    Boxes->QueueAnswer(mrNo);
    // Held until the end of the test, as the scan starts and is interrupted inside ExecuteEdit.
    HoldStepsUntilCancel hold;
    // That the call returns at all shows that the scan has unwound. Closing during it still gives
    // mrOk, and the set keeps its one item.
    EXPECT_EQ(TfrmSyncPreview::ExecuteEdit(nullptr, Profile.get(), item, true), mrOk);
    EXPECT_TRUE(closedWhileScanning);
    EXPECT_TRUE(screen);
    EXPECT_EQ(Profile->GetBackupItems()->Count(), 1);
}

} // namespace

} // namespace syncpreview_test
