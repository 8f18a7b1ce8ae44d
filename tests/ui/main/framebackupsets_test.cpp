// The profiles view on real profile files: tree shapes, row texts and looks, sorting, the Run
// button, the pop-up menu per node kind, and "Disable"/"Enable" against other processes and
// files that cannot be written.
#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framebackupsets.h"
#include "mainhooks.h"
#include "programharness.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevvirtualtrees.h"

#include "../../engine/jobs_testutil.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "profile/backupitem.h"
#include "profile/zevbprofilegroups.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

namespace framebackupsets_test {

using namespace jobtest;
using namespace zvbdefs;

namespace {

// addDays keeps the current time of day and moves the date by whole days, so 0 gives a stamp of
// today and 15 one with the same clock time fifteen days back. A row built from it shows that
// count, as in " (15)", as long as midnight does not pass between writing and reading.
int32_t DosDaysAgo(int days)
{
    return int32_t(zevb::platform::DateTimeToDos(QDateTime::currentDateTime().addDays(-days), true));
}

// A child process that holds the profile's lock until the fixture lets it go.
class Holder {
public:
    explicit Holder(const QString& profileFile)
    {
        // Both pipes must exist before the fork so that parent and child share their ends: FReady
        // carries the child's report, FGo the permission to end. If either fails, no child is
        // started and Locked stays false.
        if (pipe(FReady) != 0 || pipe(FGo) != 0)
            return;
        // Empties the stdio buffers before the fork, so the child starts without a copy of pending
        // test output that could be printed a second time.
        fflush(nullptr);
        FPid = fork();
        if (FPid == 0) {
            // The child builds its own object on the file, so the lock belongs to another process
            // and not to the one under test.
            TBackupSet holder(profileFile);
            const char ok = holder.Lock() ? 'L' : 'F';
            (void)!write(FReady[1], &ok, 1);
            // Blocks until the destructor writes its byte, which keeps the lock held for the whole
            // life of the Holder.
            char c;
            (void)!read(FGo[0], &c, 1);
            // Ends the child at once: neither holder's destructor nor the exit handlers and static
            // destructors copied from the test process run in it.
            _exit(0);
        }
        // The constructor waits here until the child has tried the lock. When it returns, the file
        // is either held or refused, so tests need no sleep. The zero start value leaves Locked
        // false if nothing could be read.
        char c = 0;
        (void)!read(FReady[0], &c, 1);
        Locked = c == 'L';
    }
    // Order matters: the byte lets the child leave its read, waitpid then reaps it, and after that
    // the pipe ends are closed. Once the destructor returns the child process is gone.
    ~Holder()
    {
        if (FPid > 0) {
            (void)!write(FGo[1], "x", 1);
            waitpid(FPid, nullptr, 0);
        }
        for (int fd : {FReady[0], FReady[1], FGo[0], FGo[1]})
            if (fd >= 0)
                close(fd);
    }
    // Tests assert this before they rely on the lock; with false, their checks would run against a
    // free profile.
    bool Locked = false;

private:
    // Stays at -1 when no child was started, and the destructor then neither writes nor waits.
    pid_t FPid = -1;
    // The -1 entries mark ends that were not opened, for instance when the first pipe call fails;
    // the destructor skips them.
    int FReady[2] = {-1, -1};
    int FGo[2] = {-1, -1};
};

// Wires a real list, controller and frame to a headless main window and message box. The frame and
// the controller get plain pointers to the other members, so SetUp builds them last and TearDown
// destroys them first.
class ProfilesViewTest : public JobFixture {
protected:
    TZEVBDataModule Images;
    TBackupSetsManager List;
    TZEVBProfileGroups Groups;
    TZEVBHeadlessMainWindow Window;
    std::unique_ptr<TBackupSetManager> Controller;
    std::unique_ptr<TframeBackupSets> Frame;
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    // Text of each message box in the order shown, filled by the sink set in SetUp. An empty list
    // therefore proves that a command ran without a warning.
    QStringList Shown;

    void SetUp() override
    {
        JobFixture::SetUp();
        // Hooks and dialog runners are shared by the whole process. They are reset here and again
        // in TearDown, because tests store lambdas in them that capture their own locals or this
        // fixture.
        ResetMainHooks();
        DialogRunners() = TZEVBDialogRunners();
        ASSERT_TRUE(QDir().mkpath(Posix(QStringLiteral("profiles"))));
        // The setting is the Windows form of the folder created above, with a closing backslash.
        // The root node's KeyPath is compared with exactly this string.
        WorkSettings.optProfilesPath = Win(QStringLiteral("profiles")) + QLatin1Char('\\');
        List.WorkSettings = &WorkSettings;
        List.ProfileGroups = &Groups;
        Controller = std::make_unique<TBackupSetManager>(nullptr, &Window);
        List.BackupSetManager = Controller.get();
        // The sink captures this fixture, which is why TearDown installs a fresh handler before
        // the fixture goes away.
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
        Frame = std::make_unique<TframeBackupSets>();
        // The frame gets its list, groups, controller and folder before Init(), so that set-up
        // finds them in place.
        Frame->Manager = &List;
        Frame->Groups = &Groups;
        Frame->Controller = Controller.get();
        Frame->ProfilesFolder = WorkSettings.optProfilesPath;
        Frame->Init();
        Frame->HookMainWindowEvents();
        // A fixed size gives the tests that click on cells or count pixels a known amount of room.
        Frame->resize(900, 300);
    }
    void TearDown() override
    {
        // The frame goes first, since it still holds a plain pointer to the controller.
        Frame.reset();
        Controller.reset();
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        DialogRunners() = TZEVBDialogRunners();
        ResetMainHooks();
        JobFixture::TearDown();
    }

    // Writes a profile file below the profiles folder and returns its path. The id is set before
    // edit runs, so edit sees it and could replace it. The list does not know the file until
    // Load() or LoadProfiles() reads the folder.
    QString Profile(const QString& name, const QByteArray& id, const std::function<void(TBackupSet&)>& edit = {})
    {
        return MakeProfile(QStringLiteral("profiles/") + name, [&](TBackupSet& s) {
            s.ProfileID = id;
            if (edit)
                edit(s);
        });
    }
    // The entries of profiles are profile ids, not names, and they are stored unchecked, so a
    // group may be made before or after its profiles. The tree shows the group after the next
    // Rebuild().
    TZEVBProfileGroup* Group(const QByteArray& id, const QString& title, const QStringList& profiles)
    {
        auto* group = Groups.Add();
        group->GroupID = id;
        group->Title = title;
        for (const QString& p : profiles)
            group->GetProfileIDList()->Add(p);
        return group;
    }
    void Load()
    {
        List.LoadProfiles(WorkSettings.optProfilesPath);
        // The flags choose group nodes, profile nodes and check boxes, in that order. This is the
        // main window's form: groups and profiles without boxes.
        Frame->Rebuild(true, true, false);
    }

    // "kind:caption" per node, indented two blanks per level, check marks as [x] / [ ].
    QStringList Shape() const
    {
        QStringList lines;
        const TZEVNodeModel* model = Frame->Tree()->Model();
        // The walk visits a node, then its children, then its next sibling, so the lines read like
        // the tree on screen from top to bottom.
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n)) {
            // The root at level 0 with kind 2 gives "2:Profiles"; a profile of kind 5 one level
            // down gives "  5:alpha".
            QString line = QString(n->Level() * 2, QLatin1Char(' ')) + QString::number(n->Data.Kind) +
                           QLatin1Char(':') + n->Data.Caption;
            if (n->CheckBox)
                line += n->CheckState == Qt::Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
            lines << line;
        }
        return lines;
    }
    // Returns the first match in tree order, or null. A profile has one node per place it is
    // listed, so with groups Node("alpha") is the one below the first group that lists it, not the
    // one below "All Profiles".
    TZEVTreeNode* Node(const QString& caption, int kind = nkProfile) const
    {
        const TZEVNodeModel* model = Frame->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            if (n->Data.Caption == caption && n->Data.Kind == kind)
                return n;
        return nullptr;
    }
    // Reads the menu's actions without opening it. Hidden actions are left out, separators become
    // "-", and disabled entries end in " (off)". Texts keep their "&" shortcut marks.
    QStringList VisibleEntries() const
    {
        QStringList entries;
        for (QAction* a : Frame->PopupMenu()->actions())
            if (a->isVisible())
                entries << (a->isSeparator() ? QStringLiteral("-")
                                             : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
        return entries;
    }
    QStringList MenuFor(TZEVTreeNode* node)
    {
        // The focus must be set first, because UpdatePopupMenu() is given no node and builds the
        // entries for the focused one.
        Frame->FocusNode(node);
        Frame->UpdatePopupMenu();
        return VisibleEntries();
    }
};

// ---- shapes -----------------------------------------------------------------------------------

TEST_F(ProfilesViewTest, WithoutGroupsTheProfilesHangBelowTheRoot)
{
    // beta is written first, so the expected order alpha, beta cannot simply be the order of
    // creation.
    Profile(QStringLiteral("beta"), "ID-B");
    Profile(QStringLiteral("alpha"), "ID-A");
    Load();
    EXPECT_EQ(Shape(), QStringList({"2:Profiles", "  5:alpha", "  5:beta"}));
    const TZEVTreeNode* root = Frame->Tree()->Model()->FirstNode();
    EXPECT_EQ(root->Data.KeyPath, WorkSettings.optProfilesPath);
    EXPECT_TRUE(Frame->Tree()->isExpanded(Frame->Tree()->Model()->IndexOf(root)));
}

TEST_F(ProfilesViewTest, AGroupListsItsProfileBesideAllProfiles)
{
    // With a group present the profiles move one level down. alpha appears twice, below Office and
    // below "All Profiles"; beta is in no group and appears once.
    Profile(QStringLiteral("alpha"), "ID-A");
    Profile(QStringLiteral("beta"), "ID-B", [](TBackupSet& s) { s.BackupSetType = bsSync; });
    Group("ZEVBPG1", QStringLiteral("Office"), {"id-a"}); // ids compare without case
    Load();
    EXPECT_EQ(Shape(), QStringList({"2:Profiles", "  4:Office", "    5:alpha", "  3:All Profiles", "    5:alpha",
                                    "    5:beta"}));
    const TZEVTreeNode* all = Node(QStringLiteral("All Profiles"), nkAllProfiles);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->Data.ID, QByteArray("_ALLPROFILES"));
    EXPECT_EQ(all->Data.ImageIndex, 28);
    const TZEVTreeNode* beta = Node(QStringLiteral("beta"));
    EXPECT_EQ(beta->Data.ImageIndex, 8);
    EXPECT_EQ(beta->ButtonColumn, 1);
    EXPECT_EQ(beta->Data.StateFlag, 1);
    EXPECT_GT(beta->Data.FileDate, 0);
    // Both nodes of alpha carry the same profile object, and ProfileNodes() finds them through it.
    EXPECT_EQ(Frame->ProfileNodes(qobject_cast<TBackupSet*>(Node("alpha")->Data.Object)).size(), 2);

    // A new profile goes below each group that lists it and below "All Profiles".
    Group("ZEVBPG2", QStringLiteral("Home"), {});
    // Home gets its node while its list is still empty. gamma's id is added to the list afterwards
    // without another rebuild, so gamma's two new nodes can only come from AddProfile().
    Frame->Rebuild(true, true, false);
    Profile(QStringLiteral("gamma"), "ID-G");
    Groups.GetItem(1)->GetProfileIDList()->Add(QStringLiteral("ID-G"));
    // gamma's file was written after the list had been loaded, so the test loads the object itself
    // and hands it to the frame.
    auto* gamma = new TBackupSet(Win(QStringLiteral("profiles/gamma.xml")), TBackupSet::cmLoad, &List);
    Frame->AddProfile(gamma);
    // Without a sort column the groups keep their list order.
    EXPECT_EQ(Shape(), QStringList({"2:Profiles", "  4:Office", "    5:alpha", "  4:Home", "    5:gamma",
                                    "  3:All Profiles", "    5:alpha", "    5:beta", "    5:gamma"}))
        << Shape().join('\n').toStdString();
}

TEST_F(ProfilesViewTest, CheckBoxModeChecksTheHostGroupsProfiles)
{
    Profile(QStringLiteral("alpha"), "ID-A");
    Profile(QStringLiteral("beta"), "ID-B");
    TZEVBProfileGroup* host = Group("ZEVBPG1", QStringLiteral("Office"), {"ID-B"});
    List.LoadProfiles(WorkSettings.optProfilesPath);
    // A host window's one-column tree.
    TZEVVirtualTree hostTree;
    hostTree.SetHeaderColumns({{QStringLiteral("Title"), {}}});
    // hostTree is declared before this frame and so is destroyed after it, which matters because
    // the frame works on that tree.
    TframeBackupSets embedded;
    embedded.Manager = &List;
    embedded.Groups = &Groups;
    embedded.ProfilesFolder = WorkSettings.optProfilesPath;
    embedded.Init(&hostTree);
    // Without group nodes the profiles hang below the root. The host group decides the ticks: it
    // lists ID-B, so beta is checked and alpha is not.
    embedded.Rebuild(false, true, true, host);
    QStringList lines;
    // The mark tests CheckState against zero, which is Qt::Unchecked, so a partly checked node
    // would count as [x] here, unlike in Shape().
    for (TZEVTreeNode* n = hostTree.Model()->FirstNode(); n; n = hostTree.Model()->NextNode(n))
        lines << hostTree.Model()->CellText(n, 0) + (n->CheckBox ? (n->CheckState ? " [x]" : " [ ]") : "");
    EXPECT_EQ(lines, QStringList({"Profiles", "alpha [ ]", "beta [x]"}));
    EXPECT_EQ(embedded.CheckedProfiles().size(), 1);

    // The group dialog's list: every profile at the top level, ticked when the group lists it.
    hostTree.Model()->Clear();
    // The model has just been emptied, so the two rows that follow come from this call alone,
    // without the root row of the list above.
    embedded.AddGroupNode(nullptr, nullptr, false, true, host);
    lines.clear();
    for (TZEVTreeNode* n = hostTree.Model()->FirstNode(); n; n = hostTree.Model()->NextNode(n))
        lines << hostTree.Model()->CellText(n, 0) + (n->CheckBox ? (n->CheckState ? " [x]" : " [ ]") : "");
    EXPECT_EQ(lines, QStringList({"alpha [ ]", "beta [x]"}));

    // Groups only (the editor's group list): unchecked group boxes, no profiles.
    embedded.Rebuild(true, false, true, host);
    // One group gives one node in total: this form has no root row, and the host group passed in
    // does not tick its own box.
    ASSERT_EQ(hostTree.Model()->TotalCount(), 1);
    EXPECT_TRUE(hostTree.Model()->FirstNode()->CheckBox);
    EXPECT_EQ(hostTree.Model()->FirstNode()->CheckState, Qt::Unchecked);
}

// ---- rows -------------------------------------------------------------------------------------

TEST_F(ProfilesViewTest, RowsShowStateRunsAndLooks)
{
    // This profile also ran today, which shows that the disabled look wins in the Last Run column
    // too: grey and struck out.
    Profile(QStringLiteral("disabled"), "ID-D", [](TBackupSet& s) {
        s.DisableProfile = true;
        s.LastRunDateTime = DosDaysAgo(0);
    });
    Profile(QStringLiteral("running"), "ID-R", [](TBackupSet& s) { s.LastRunDateTime = DosDaysAgo(3); });
    Profile(QStringLiteral("never"), "ID-N");
    // 15 and 14 days lie on either side of the limit: old15 must turn red, old14 must keep the
    // plain colour.
    Profile(QStringLiteral("old15"), "ID-O", [](TBackupSet& s) { s.LastRunDateTime = DosDaysAgo(15); });
    Profile(QStringLiteral("old14"), "ID-F", [](TBackupSet& s) { s.LastRunDateTime = DosDaysAgo(14); });
    Load();
    TBackupSet* running = List.FindProfileById("ID-R");
    // The running state is set on the loaded object and not in the file, so it has to follow
    // Load(), and the nodes must be refreshed afterwards.
    running->JobActive = true;
    // For a running profile this holds the percentage done; the bar measured at the end of the
    // test is checked against it.
    Node(QStringLiteral("running"))->Data.Size = 40;
    Frame->RepaintProfileNodes(running);

    // One expected row: the Status and Last Run cells with their text colours, and the button
    // column, where 1 is the Status column and -1 means no button.
    struct TRow {
        const char* Name;
        const char* Status;
        const char* LastRunEnd; // the end of the Last Run text
        QColor StatusColour;
        QColor LastRunColour;
        bool StrikeOut;
        int Button;
        bool RunEnabled;
    };
    // none is a default QColor, which is invalid, so comparing with it checks that PaintText()
    // sets no colour of its own.
    const QColor none, grey(Qt::gray), red(Qt::red), white(255, 255, 255);
    const TRow rows[] = {
        {"disabled", "Disabled", " (Today)", grey, grey, true, -1, false},
        {"running", "Running", " (3)", white, white, false, -1, true},
        {"never", "Ready", "Never", none, red, false, 1, true},
        {"old15", "Ready", " (15)", none, red, false, 1, true},
        {"old14", "Ready", " (14)", none, none, false, 1, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TZEVTreeNode* node = Node(QLatin1String(row.Name));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Frame->CellText(node, 1), QLatin1String(row.Status));
        // The start of the text depends on the clock, so just the fixed end is compared.
        EXPECT_TRUE(Frame->CellText(node, 2).endsWith(QLatin1String(row.LastRunEnd))) << Frame->CellText(node, 2).toStdString();
        EXPECT_EQ(TZEVBEventHandler::PaintText(node, 1).Colour, row.StatusColour);
        EXPECT_EQ(TZEVBEventHandler::PaintText(node, 2).Colour, row.LastRunColour);
        EXPECT_EQ(TZEVBEventHandler::PaintText(node, 0).StrikeOut, row.StrikeOut);
        EXPECT_EQ(node->ButtonColumn, row.Button);
        Frame->FocusNode(node);
        Frame->UpdatePopupMenu();
        EXPECT_EQ(Frame->MenuAction("actBSRun")->isEnabled(), row.RunEnabled);
        EXPECT_EQ(Frame->CellText(node, 3), "Not Configured");
        EXPECT_EQ(Frame->CellText(node, 8), "None");
    }
    EXPECT_EQ(TZEVBEventHandler::BeforeCellPaint(Node("running")), QColor(46, 141, 101));

    // Ascending by Last Run: never-run first, then oldest; descending reverses.
    Frame->Tree()->Model()->SetSortColumn(2, Qt::AscendingOrder);
    // Choosing the column does not reorder the rows for this test; the order is read after an
    // explicit Sort(), in both directions.
    Frame->Sort();
    QStringList order;
    const TZEVTreeNode* root = Frame->Tree()->Model()->FirstNode();
    for (int i = 0; i < root->ChildCount(); ++i)
        order << root->Child(i)->Data.Caption;
    EXPECT_EQ(order, QStringList({"never", "old15", "old14", "running", "disabled"}));
    Frame->Tree()->Model()->SetSortColumn(2, Qt::DescendingOrder);
    Frame->Sort();
    // The root has five children, so 0 and 4 are the two ends: the profile run today comes first
    // and the one without a run last.
    EXPECT_EQ(root->Child(0)->Data.Caption, "disabled");
    EXPECT_EQ(root->Child(4)->Data.Caption, "never");

    // The running row's Status cell carries the percent bar.
    Frame->show();
    Frame->Tree()->setColumnHidden(1, false);
    // Lets the layout and painting happen before the cell position is read and the picture is
    // taken.
    QCoreApplication::processEvents();
    const QRect cell = Frame->Tree()->CellRect(Node("running"), 1);
    const QImage picture = Frame->Tree()->viewport()->grab().toImage();
    int bar = 0;
    // Counts the bar-coloured pixels along a single line three pixels below the top edge of the
    // cell.
    for (int x = cell.left(); x <= cell.right(); ++x)
        bar += picture.pixelColor(x, cell.top() + 3) == QColor(83, 139, 198);
    // For a cell 103 pixels wide this gives 100 * 40 / 100 - 3 = 37. Multiplying before dividing
    // keeps the integer result from dropping to zero, and the tolerance of 4 below allows for
    // edges.
    const int expected = (cell.width() - 3) * 40 / 100 - 3;
    EXPECT_NEAR(bar, expected, 4);
    TZEVBProgramHarness::SaveScreen(Frame.get(), QStringLiteral("frameBackupSets_rows"));
}

// Source and Target read as POSIX paths; the profile keeps its stored form.
TEST_F(ProfilesViewTest, SourceAndTargetColumnsShowPosixPaths)
{
    Profile(QStringLiteral("paths"), "ID-P", [](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath("C:\\data\\My Documents\\");
        s.SetTargetDir("C:\\backup\\target\\");
    });
    Load();
    TZEVTreeNode* node = Node(QStringLiteral("paths"));
    ASSERT_NE(node, nullptr);
    // The loaded profile still has the drive letter and backslashes; the conversion happens in the
    // text of the cell. "C:\backup\target\" is shown from "/backup/target/" on.
    EXPECT_TRUE(List.FindProfileById("ID-P")->Cached_Targets.startsWith("C:\\"));
    const QString source = Frame->CellText(node, 4), target = Frame->CellText(node, 5);
    EXPECT_TRUE(source.contains("/data/My Documents/")) << source.toStdString();
    EXPECT_TRUE(target.startsWith("/backup/target/")) << target.toStdString();
    EXPECT_FALSE(source.contains('\\') || target.contains('\\'));
    // Source and Target keep their last folder; the other columns (dates) keep their start.
    QStyleOptionViewItem option;
    option.widget = Frame->Tree();
    const QModelIndex row = Frame->Tree()->Model()->IndexOf(node);
    // Columns 4 and 5 must be cut in the middle, 0 and 2 at the right end.
    for (int column : {0, 2, 4, 5})
        EXPECT_EQ(CellElideMode(option, row.siblingAtColumn(column)), column >= 4 ? Qt::ElideMiddle : Qt::ElideRight)
            << column;
}

TEST_F(ProfilesViewTest, TheRunButtonStartsTheProfileWithTheStartDialog)
{
    Profile(QStringLiteral("alpha"), "ID-A", [](TBackupSet& s) { s.BackupType = bkIncremental; });
    Load();
    QList<QPair<TBackupSet*, bool>> runs;
    // The hook records the call instead of running a backup, so the test sees which profile was
    // passed and whether the start dialog was asked for.
    MainHooks().RunProfile = [&](TBackupSet* p, bool dialog) { runs.append({p, dialog}); };
    TBackupSet* alpha = List.FindProfileById("ID-A");
    // A leftover type from an earlier run. The button must put it back to bkDefault, or the next
    // run would start with the old choice.
    alpha->RunBackupType = bkFull;
    Frame->show();
    QCoreApplication::processEvents();
    const QRect cell = Frame->Tree()->CellRect(Node("alpha"), 1);
    QWidget* viewport = Frame->Tree()->viewport();
    QTest::mouseMove(viewport, cell.center());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, cell.center());
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first().first, alpha);
    EXPECT_TRUE(runs.first().second);
    EXPECT_EQ(alpha->RunBackupType, bkDefault);
    // The click opened the profile too.
    EXPECT_EQ(Controller->OpenProfileObject(), alpha);

    // A disabled profile has no button: a click there runs nothing.
    alpha->DisableProfile = true;
    // The flag was changed in memory, so the nodes must be refreshed before the click; that takes
    // the button out of the Status cell. The rows do not move, so the old cell position still
    // fits.
    Frame->RepaintProfileNodes(alpha);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(runs.size(), 1);
}

TEST_F(ProfilesViewTest, EnterOpensDoubleClickEditsAndTheMenuKeyKeepsTheFocus)
{
    Profile(QStringLiteral("alpha"), "ID-A");
    Profile(QStringLiteral("beta"), "ID-B");
    Load();
    QList<int> pages;
    // Records the requested page and answers Cancel, so the double click below ends without an
    // edit.
    DialogRunners().ProfileProperties = [&](TBackupSet*, int page, bool&, bool&) {
        pages << page;
        return int(mrCancel);
    };
    Frame->show();
    QCoreApplication::processEvents();
    TZEVVirtualTree* tree = Frame->Tree();
    Frame->FocusNode(Node("beta"));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(Controller->OpenProfileObject(), List.FindProfileById("ID-B"));

    const QPoint alpha = tree->CellRect(Node("alpha"), 0).center();
    int doubles = 0;
    QObject::connect(tree, &QAbstractItemView::doubleClicked, [&] { ++doubles; });
    // As the platform delivers it: a click, then the second press as a double click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, alpha);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, alpha);
    // One signal and one entry in pages show that the click followed by the double click opens the
    // properties once, not twice.
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(Frame->FocusedNode(), Node("alpha"));
    EXPECT_EQ(pages, QList<int>({0}));

    // The context-menu key opens the menu for the focused node, wherever the mouse is.
    Frame->FocusNode(Node("Profiles", nkProfilesRoot));
    // The event carries a position over alpha while the root is focused. If the position were
    // used, the focus would move to alpha and the checks below would fail.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, alpha, tree->viewport()->mapToGlobal(alpha));
    QCoreApplication::sendEvent(tree, &key);
    EXPECT_EQ(Frame->FocusedNode(), Node("Profiles", nkProfilesRoot));
    EXPECT_TRUE(Frame->PopupMenu()->isVisible());
    EXPECT_TRUE(Frame->MenuAction("actBSNewGroup")->isVisible());
    // Closes the open menu so that it does not outlive the test's use of the frame.
    Frame->PopupMenu()->close();
}

TEST_F(ProfilesViewTest, AProfileHeldElsewhereAtLoadShowsBusy)
{
    const QString held = Profile(QStringLiteral("held"), "ID-H");
    List.LoadProfiles(WorkSettings.optProfilesPath);
    // The lock is taken after the files were read and before the tree is built, so Rebuild()
    // itself has to notice it.
    Holder holder(held);
    ASSERT_TRUE(holder.Locked);
    Frame->Rebuild(true, true, false);
    TZEVTreeNode* node = Node("held");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Data.Flags & nfRunningBackground);
    // A free profile has 1 here, as beta does in the group test.
    EXPECT_EQ(node->Data.StateFlag, 0);
    // The colours match those of a profile with JobActive set, although no job runs in this
    // process.
    EXPECT_EQ(TZEVBEventHandler::BeforeCellPaint(node), QColor(46, 141, 101));
    EXPECT_EQ(TZEVBEventHandler::PaintText(node, 0).Colour, QColor(255, 255, 255));
}

// ---- pop-up menu ------------------------------------------------------------------------------

TEST_F(ProfilesViewTest, PopupOffersTheEntriesOfTheNodeKind)
{
    Profile(QStringLiteral("alpha"), "ID-A");
    Profile(QStringLiteral("off"), "ID-O", [](TBackupSet& s) { s.DisableProfile = true; });
    Group("ZEVBPG1", QStringLiteral("Office"), {"ID-A"});
    Load();
    // Without the other windows' dialogs their entries stay visible but off.
    EXPECT_EQ(MenuFor(Node("Profiles", nkProfilesRoot)), QStringList({"New Group... (off)", "-", "&Properties (off)"}));
    EXPECT_EQ(MenuFor(Node("All Profiles", nkAllProfiles)), QStringList({"New Group... (off)", "-", "&Properties (off)"}));
    EXPECT_EQ(MenuFor(Node("Office", nkProfileGroup)),
              QStringList({"New Group... (off)", "-", "Enable All", "Disable All", "-", "&Delete...", "-",
                           "&Properties (off)"}));
    EXPECT_EQ(MenuFor(Node("alpha")),
              QStringList({"&Open", "&Run...", "Disable", "-", "Search Archives... (off)", "Restore Archive... (off)",
                           "-", "Duplicate... (off)", "Rename... (off)", "&Delete...", "-", "&Properties (off)"}));
    // Only the first three entries differ from alpha's in a way worth checking: Run is off and the
    // toggle reads "Enable".
    EXPECT_EQ(MenuFor(Node("off")).mid(0, 3), QStringList({"&Open", "&Run... (off)", "Enable"}));

    // With the dialogs there, and the profile open with archives, everything is on.
    DialogRunners().ProfileGroup = [](TZEVBProfileGroup*&) { return 2; };
    // No entry is triggered in this test, so the runners need no behaviour; being set is what
    // turns their entries on.
    DialogRunners().ProfileLocation = [](TBackupSet*, bool, const QString&) { return 2; };
    DialogRunners().SearchArchives = [](TBackupSet*) {};
    DialogRunners().RestoreArchive = [](TBackupSet*) {};
    DialogRunners().ProfileProperties = [](TBackupSet*, int, bool&, bool&) { return 2; };
    DialogRunners().ShowProperties = [](const TZEVBPropertiesRequest&) {};
    TBackupSet* alpha = List.FindProfileById("ID-A");
    Controller->OpenProfile(alpha);
    // An empty archive item is enough, as the entries ask whether the open profile has archives
    // and not what is in them.
    alpha->GetArchiveItems()->Add();
    EXPECT_EQ(MenuFor(Node("alpha")),
              QStringList({"&Open", "&Run...", "Disable", "-", "Search Archives...", "Restore Archive...", "-",
                           "Duplicate...", "Rename...", "&Delete...", "-", "&Properties"}));
    EXPECT_EQ(MenuFor(Node("Profiles", nkProfilesRoot)), QStringList({"New Group...", "-", "&Properties"}));
}

TEST_F(ProfilesViewTest, DeleteFromThePopupAsksAndFocusesTheNextProfile)
{
    Profile(QStringLiteral("alpha"), "ID-A");
    Profile(QStringLiteral("beta"), "ID-B");
    Load();
    // The fixture's main window is headless, so the hook that takes a deleted profile's nodes out
    // of the tree is pointed at the frame by hand.
    MainHooks().DeleteProfileNodes = [this](TBackupSet* p) { Frame->DeleteProfileNodes(p); };
    Frame->FocusNode(Node("alpha"));
    // The answer has to be queued before the trigger, because the question is asked and answered
    // inside that call.
    Boxes->QueueAnswer(mrNo);
    Frame->MenuAction("actBSDelete")->trigger();
    EXPECT_EQ(Shown, QStringList({"Are you sure you want to delete this profile ?\r\n\r\nalpha"}));
    EXPECT_TRUE(QFileInfo::exists(Posix("profiles/alpha.xml")));
    Boxes->QueueAnswer(mrYes);
    Frame->MenuAction("actBSDelete")->trigger();
    EXPECT_FALSE(QFileInfo::exists(Posix("profiles/alpha.xml")));
    EXPECT_EQ(Shape(), QStringList({"2:Profiles", "  5:beta"}));
    // Deleting the focused alpha moves the focus to beta, and the next check shows that beta is
    // opened as well.
    EXPECT_EQ(Frame->FocusedNode(), Node("beta"));
    EXPECT_EQ(Controller->OpenProfileObject(), List.FindProfileById("ID-B"));
}

// ---- disable and enable -----------------------------------------------------------------------

TEST_F(ProfilesViewTest, DisableChangesTheFileAndKeepsWhatAnotherWriterPutThere)
{
    const QString file = Profile(QStringLiteral("alpha"), "ID-A");
    Load();
    TBackupSet* alpha = List.FindProfileById("ID-A");
    // A job wrote its last run into the file after the list was loaded (DOS times move every
    // two seconds: the value is taken once).
    const int32_t lastRun = DosDaysAgo(1);
    {
        // A second object on the same file stands for the job. The inner scope destroys it before
        // the command runs, so it cannot be in the way of the edit.
        TBackupSet writer(file, TBackupSet::cmLoad);
        writer.LastRunDateTime = lastRun;
        ASSERT_TRUE(writer.SaveProfile());
    }
    Frame->FocusNode(Node("alpha"));
    Frame->UpdatePopupMenu();
    Frame->MenuAction("actBSDisable")->trigger();
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join('|').toStdString();
    EXPECT_TRUE(alpha->DisableProfile);
    EXPECT_EQ(Frame->CellText(Node("alpha"), 1), "Disabled");
    TBackupSet reread(file, TBackupSet::cmLoad);
    EXPECT_TRUE(reread.DisableProfile);
    // alpha was loaded before the job wrote, so saving it as it stood would have put the old last
    // run back. Finding lastRun together with the new flag shows that the command worked on the
    // file's current content.
    EXPECT_EQ(reread.LastRunDateTime, lastRun);
    // The command must give the profile back when it is done, or later edits would find it in use.
    EXPECT_FALSE(alpha->IsBusy());

    Frame->UpdatePopupMenu();
    // One action serves both directions; its text follows the flag once the menu is updated.
    EXPECT_EQ(Frame->MenuAction("actBSDisable")->text(), "Enable");
    Frame->MenuAction("actBSDisable")->trigger();
    EXPECT_FALSE(TBackupSet(file, TBackupSet::cmLoad).DisableProfile);
    EXPECT_EQ(Frame->CellText(Node("alpha"), 1), "Ready");
}

TEST_F(ProfilesViewTest, ProfilesHeldByAnotherProcessAreSkippedByGroupsAndWarnedSingly)
{
    const QString held = Profile(QStringLiteral("held"), "ID-H");
    const QString free = Profile(QStringLiteral("free"), "ID-F");
    Group("ZEVBPG1", QStringLiteral("Office"), {"ID-H", "ID-F"});
    Load();
    Holder holder(held);
    ASSERT_TRUE(holder.Locked);
    Frame->FocusNode(Node("Office", nkProfileGroup));
    Frame->UpdatePopupMenu();
    Frame->MenuAction("actBSDisableAll")->trigger();
    // A group command passes over a held profile silently. Afterwards both the files and the
    // loaded objects are checked, since the two must agree for held as well as for free.
    EXPECT_TRUE(Shown.isEmpty());
    EXPECT_FALSE(TBackupSet(held, TBackupSet::cmLoad).DisableProfile);
    EXPECT_TRUE(TBackupSet(free, TBackupSet::cmLoad).DisableProfile);
    EXPECT_FALSE(List.FindProfileById("ID-H")->DisableProfile);
    EXPECT_TRUE(List.FindProfileById("ID-F")->DisableProfile);

    // The single command on the held profile warns and changes nothing.
    Frame->FocusNode(Node("held"));
    Frame->UpdatePopupMenu();
    Frame->MenuAction("actBSDisable")->trigger();
    // Shown was empty before, so this one box comes from the single command.
    EXPECT_EQ(Shown, QStringList({"Cannot edit backup set.\r\nThe profile is in use."}));
    EXPECT_FALSE(TBackupSet(held, TBackupSet::cmLoad).DisableProfile);

    // "Enable All" brings back only the free one.
    Frame->FocusNode(Node("Office", nkProfileGroup));
    Frame->UpdatePopupMenu();
    // Called directly to get the count of changed profiles, which the menu action does not return.
    // It is 1 for free; held is still locked and was not disabled before.
    EXPECT_EQ(Frame->SetProfilesDisabled(Node("Office", nkProfileGroup), false), 1);
    EXPECT_FALSE(TBackupSet(free, TBackupSet::cmLoad).DisableProfile);
}

TEST_F(ProfilesViewTest, ASaveThatFailsKeepsTheOldFlagAndWarns)
{
    const QString file = Profile(QStringLiteral("stuck"), "ID-S");
    Load();
    const QString native = Posix("profiles/stuck.xml");
    // Keeps the exact bytes, so the last check can show that the failed save left no partial or
    // rewritten file behind.
    const QByteArray before = [&] {
        QFile f(native);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The immutable flag stops writing, replacing and deleting even for root, which plain file
    // permissions would not. Setting it needs privileges and a file system that supports it; a
    // missing program also gives a nonzero result, and the test is then skipped.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), native}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    Frame->FocusNode(Node("stuck"));
    Frame->UpdatePopupMenu();
    Frame->MenuAction("actBSDisable")->trigger();
    // The flag is removed before the first assertion, since a failed ASSERT leaves the test at
    // once and the file could then not be deleted.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), native});
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown.first().startsWith("Cannot edit backup set.\r\n")) << Shown.first().toStdString();
    // The flag must fall back in the loaded object too, or the list would show a state that is not
    // in the file.
    EXPECT_FALSE(List.FindProfileById("ID-S")->DisableProfile);
    EXPECT_EQ(Frame->CellText(Node("stuck"), 1), "Ready");
    QFile after(native);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

// ---- start-up and shut-down helpers --------------------------------------------------------------

TEST_F(ProfilesViewTest, TheLastProfileOpensBelowItsGroupAndTheGroupIsRemembered)
{
    const QString alpha = Profile(QStringLiteral("alpha"), "ID-A");
    Profile(QStringLiteral("beta"), "ID-B");
    Group("ZEVBPG1", QStringLiteral("Office"), {"ID-A"});
    Load();
    // alpha has two nodes, and the group id picks the one below Office.
    ASSERT_TRUE(Frame->OpenLastProfile("ZEVBPG1", alpha));
    EXPECT_EQ(Frame->FocusedNode()->Parent()->Data.Caption, "Office");
    EXPECT_EQ(Frame->FocusedGroupID(), QByteArray("ZEVBPG1"));
    EXPECT_EQ(Controller->OpenProfileObject(), List.FindProfileById("ID-A"));

    // With an empty group id the node below "All Profiles" is chosen, even though the one below
    // Office comes first in the tree.
    ASSERT_TRUE(Frame->OpenLastProfile(QByteArray(), alpha));
    EXPECT_EQ(Frame->FocusedNode()->Parent()->Data.Kind, nkAllProfiles);
    // The "All Profiles" node has an ID of its own, but it is no real group, so nothing is
    // reported for it.
    EXPECT_TRUE(Frame->FocusedGroupID().isEmpty());
    // Paths compare exactly; a group that is gone falls back to the whole tree.
    EXPECT_FALSE(Frame->OpenLastProfile(QByteArray(), alpha.toUpper()));
    EXPECT_TRUE(Frame->OpenLastProfile("ZEVBPG-GONE", alpha));

    // The groups take their nodes' expanded state.
    Frame->Tree()->collapse(Frame->Tree()->Model()->IndexOf(Node("Office", nkProfileGroup)));
    // Rebuild() creates the nodes anew, so the collapsed state has to be kept in the group to
    // survive the one below.
    Frame->StoreExpandedStates();
    EXPECT_FALSE(Groups.GetItem(0)->NodeExpanded);
    Frame->Rebuild(true, true, false);
    EXPECT_FALSE(Frame->Tree()->isExpanded(Frame->Tree()->Model()->IndexOf(Node("Office", nkProfileGroup))));
}

} // namespace

} // namespace framebackupsets_test
