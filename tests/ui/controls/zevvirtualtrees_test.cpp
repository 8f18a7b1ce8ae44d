/*
 * Fills a tree model with node records and checks what the view, the model's data roles and the
 * static event handler make of them: sort order, alignment, colours, images, hints and in-cell
 * buttons. Nodes go in through AddChild, whose returned pointers are turned into indexes with
 * IndexOf when a cell is read. The tree tests share a fixture that builds a new tree for each test
 * and refers to the model owned by that tree. One further test checks relation mapping and server
 * input against tables, and the last one draws a sample tree into a picture.
 */
#include "profile/backupset.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevreadablecolor.h"
#include "zevvirtualtrees.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace zevvirtualtrees_test {

namespace {
// Fills only the fields that most tests need; images, flags and the object pointer keep their
// defaults until a test sets them. The kind is narrowed to eight bits, so it must lie between 0
// and 255.
TZEVBNodeData Node(int kind, const QString& caption, int groupOrder = 0, const QString& key = QString())
{
    TZEVBNodeData d;
    d.Kind = uint8_t(kind);
    d.Caption = caption;
    d.GroupOrder = groupOrder;
    d.KeyPath = key;
    return d;
}

// Reads column 0 of a single level in row order, so the result shows the current sorting. Children
// are left out unless their parent's index is passed; an invalid index means the top level.
QStringList Captions(const TZEVNodeModel& m, const QModelIndex& parent = QModelIndex())
{
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r)
        out << m.index(r, 0, parent).data().toString();
    return out;
}

// The order of the members matters: the data module is built before the tree and destroyed after
// it, and the model reference can only be bound once the tree exists.
struct TreeFixture : ::testing::Test {
    TZEVBDataModule dm;
    TZEVVirtualTree tree;
    TZEVNodeModel& m = *tree.Model();
    void SetUp() override
    {
        // The second entry of a column is its button text: ButtonTextRole answers "Run" for a node
        // whose ButtonColumn is 1.
        tree.SetHeaderColumns({{"Name", {}}, {"Status", "Run"}, {"Last Run", {}}}, {160, 80, 120});
    }
};
} // namespace

TEST_F(TreeFixture, DescendingSortKeepsGroupsAboveProfiles)
{
    // Groups carry group order 1 and profiles 2. The direction turns only the texts within a group
    // order, so groups stay on top in both directions. Case is ignored, which puts "group a"
    // before "Group B".
    m.AddChild(nullptr, Node(nkProfile, "alpha", 2));
    m.AddChild(nullptr, Node(nkProfileGroup, "Group B", 1));
    m.AddChild(nullptr, Node(nkProfile, "Beta", 2));
    m.AddChild(nullptr, Node(nkProfileGroup, "group a", 1));
    m.AddChild(nullptr, Node(nkProfile, "gamma", 2));
    // Taken before sorting, this is alpha, which the descending order moves to row 4. Finding the
    // same pointer there shows that sorting moves nodes and does not recreate them.
    TZEVTreeNode* first = m.TopLevel(0);
    TZEVBEventHandler::HeaderClick(&tree, 0, Qt::LeftButton);
    EXPECT_EQ(Captions(m), QStringList({"group a", "Group B", "alpha", "Beta", "gamma"}));
    // A second click on the column that is already sorted reverses the direction.
    TZEVBEventHandler::HeaderClick(&tree, 0, Qt::LeftButton);
    EXPECT_EQ(m.SortDirection(), Qt::DescendingOrder);
    EXPECT_EQ(Captions(m), QStringList({"Group B", "group a", "gamma", "Beta", "alpha"}));
    // Nodes keep their identity; the right button does nothing.
    EXPECT_EQ(m.NodeFromIndex(m.index(4, 0)), first);
    TZEVBEventHandler::HeaderClick(&tree, 0, Qt::RightButton);
    EXPECT_EQ(m.SortDirection(), Qt::DescendingOrder);
}

TEST_F(TreeFixture, CompareNodesTable)
{
    // Each side is given by kind, group order and text. The preset is the value the result holds
    // before the call, and expected is the sign of the answer or the marker -2.
    struct Case {
        int k1, g1;
        const char* t1;
        int k2, g2;
        const char* t2;
        int column, preset, expected;
    } cases[] = {
        {nkProfileGroup, 1, "b", nkStorageSubGroup, 1, "A", 0, 0, 1}, // containers: group order, then text
        {nkProfileGroup, 2, "a", nkStorageSubGroup, 1, "b", 0, 0, 1},
        {nkStorageSubGroup, 1, "x", nkProfileGroup, 1, "X", 0, 0, 0}, // texts without case
        {nkProfile, 0, "a", nkProfileGroup, 0, "z", 0, 0, 1},        // a leaf after a container
        {nkProfile, 0, "a", nkProfile, 0, "b", -1, 0, 0},            // no column
        {nkProfile, 0, "a", nkProfile, 0, "b", 3, 0, 0},             // beyond the last column
        {nkProfile, 2, "a", nkProfile, 2, "b", 0, -2, -2},           // -2: the view decides
        {nkProfile, 1, "a", nkProfile, 2, "b", 0, -2, -1},           // group order decides for it
        {60, 0, "a", nkProfileGroup, 0, "b", 0, 0, -1},              // kind 60 is neither class
    };
    for (const Case& c : cases) {
        TZEVTreeNode* a = m.AddChild(nullptr, Node(c.k1, c.t1, c.g1));
        TZEVTreeNode* b = m.AddChild(nullptr, Node(c.k2, c.t2, c.g2));
        // The result goes in as well as out. Preset to -2, it comes back as -2 when kind and group
        // order leave the nodes equal, so the caller can compare them itself; group orders 1 and 2
        // still give a negative answer.
        int result = c.preset;
        TZEVBEventHandler::CompareNodes(&m, a, b, c.column, result);
        // Keeps the marker -2 as it is and reduces other results to their sign, since a comparison
        // promises no particular size.
        EXPECT_EQ(result == -2 ? -2 : result < 0 ? -1 : result > 0 ? 1 : 0, c.expected)
            << c.t1 << " " << c.t2 << " column " << c.column;
        // Frees both nodes, so the pointers a and b must not be used after this.
        m.Clear();
    }
}

TEST_F(TreeFixture, ViewDecidesColumn)
{
    // Column 1 holds sizes that sort as numbers, decided by the view when the kinds did not.
    m.OnGetText = [](const TZEVTreeNode* n, int column) {
        return column == 0 ? n->Data.Caption : QString::number(n->Data.Size);
    };
    m.OnCompareNodes = [this](const TZEVTreeNode* a, const TZEVTreeNode* b, int column) {
        // Presetting -2 for column 1 lets CompareNodes settle container against leaf first and
        // leaves only undecided pairs to the sizes below. Compared as text, the sizes would run
        // 100, 20, 9.
        int result = column == 1 ? -2 : 0;
        TZEVBEventHandler::CompareNodes(&m, a, b, column, result);
        if (result == -2)
            result = a->Data.Size < b->Data.Size ? -1 : a->Data.Size > b->Data.Size ? 1 : 0;
        return result;
    };
    for (int size : {100, 9, 20}) {
        TZEVBNodeData d = Node(nkFile, QString::number(size));
        d.Size = size;
        m.AddChild(nullptr, d);
    }
    m.AddChild(nullptr, Node(nkFolder, "dir"));
    TZEVBEventHandler::HeaderClick(&tree, 1, Qt::LeftButton);
    EXPECT_EQ(Captions(m), QStringList({"dir", "9", "20", "100"}));
    // Descending reverses the files by size, but the folder stays first, because the container
    // rule is not reversed with them.
    TZEVBEventHandler::HeaderClick(&tree, 1, Qt::LeftButton);
    EXPECT_EQ(Captions(m), QStringList({"dir", "100", "20", "9"}));
}

// A right-aligned column answers the alignment for its cells and header, and its text is painted
// against the column's right edge.
TEST_F(TreeFixture, RightAlignedColumn)
{
    m.OnGetText = [](const TZEVTreeNode* n, int column) { return column == 0 ? n->Data.Caption : QStringLiteral("9"); };
    TZEVTreeNode* node = m.AddChild(nullptr, Node(nkFile, "f"));
    // Unset: the view's default alignment.
    EXPECT_FALSE(m.data(m.IndexOf(node, 1), Qt::TextAlignmentRole).isValid());
    EXPECT_FALSE(m.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    // Counts the header signal: the one change of alignment must be announced exactly once, so
    // that an attached header can repaint.
    QSignalSpy header(&m, &QAbstractItemModel::headerDataChanged);
    m.SetColumnAlignment(1, Qt::AlignRight);
    EXPECT_EQ(header.count(), 1);
    // The column was given only a horizontal alignment; the model adds vertical centring to its
    // answer.
    EXPECT_EQ(m.data(m.IndexOf(node, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(m.data(m.IndexOf(node, 0), Qt::TextAlignmentRole).isValid());
    // Columns given with the header keep their alignment.
    tree.SetHeaderColumns({{"Name", {}}, {"Size", {}, Qt::AlignRight}});
    EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));

    // Painted: the dark pixels of "9" lie in the right half of a wide column.
    tree.header()->resizeSection(0, 80);
    // The column is far wider than one digit, so right-aligned text must start beyond its middle,
    // 100 pixels in.
    tree.header()->resizeSection(1, 200);
    tree.resize(320, 120);
    QPalette palette = tree.palette();
    // Fixed black on white makes the brightness test below independent of the desktop's colours.
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    tree.setPalette(palette);
    m.AddChild(nullptr, Node(nkFile, "g"));
    tree.show();
    QApplication::processEvents();
    const QRect cell = tree.visualRect(m.IndexOf(m.TopLevel(0), 1));
    const QImage image = tree.viewport()->grab().toImage();
    int leftmost = -1;
    // Scans from left to right and stops at the first column of pixels that has a dark one. The
    // inner break leaves only the vertical loop; the outer loop ends through its own condition. If
    // nothing dark is found, leftmost stays -1 and the assertion after the loop fails.
    for (int x = cell.left(); x <= cell.right() && leftmost < 0; ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                leftmost = x;
                break;
            }
    tree.hide();
    ASSERT_GE(leftmost, 0);
    EXPECT_GT(leftmost, cell.left() + cell.width() / 2);
}

TEST_F(TreeFixture, ProfileColoursAndBackgrounds)
{
    TBackupSet profile;
    TZEVBNodeData d = Node(nkProfile, "p");
    // The node holds a pointer to the profile, so changing the profile's fields below changes the
    // cell's answers without touching the model.
    d.Object = &profile;
    TZEVTreeNode* n = m.AddChild(nullptr, d);
    const QModelIndex lastRun = m.IndexOf(n, 2);
    const QColor base = QApplication::palette().color(QPalette::Base);
    // A text colour of that hue, readable on the cell's background (or the base).
    auto shows = [&](const QModelIndex& cell, int hue) {
        const QColor text = cell.data(Qt::ForegroundRole).value<QColor>();
        const QVariant fill = cell.data(Qt::BackgroundRole);
        const QColor behind = fill.isValid() ? fill.value<QColor>() : base;
        return text.isValid() && (hue < 0 ? text.hslSaturation() < 20 : text.hslHue() == hue) &&
               ZEVContrast(text, behind) >= 4.5;
    };
    // The edge lies between 14 and 15: an age of 14 is not red, 15 is. The value -1 is red as
    // well, although it is below the limit.
    struct Case {
        int age;
        bool red;
    } ages[] = {{14, false}, {15, true}, {-1, true}, {0, false}};
    for (const Case& c : ages) {
        profile.LastRunAge = c.age;
        EXPECT_EQ(shows(lastRun, 0), c.red) << c.age;
        EXPECT_FALSE(m.IndexOf(n, 1).data(Qt::ForegroundRole).isValid()) << c.age; // only Last Run
    }
    profile.DisableProfile = true;
    EXPECT_TRUE(lastRun.data(TZEVNodeModel::StrikeOutRole).toBool());
    // The profile is now both disabled and running; the running fill shows all the same, and the
    // text over it must turn nearly grey to stay readable.
    profile.Running = true;
    EXPECT_EQ(lastRun.data(Qt::BackgroundRole).value<QColor>(), QColor(46, 141, 101));
    EXPECT_TRUE(shows(lastRun, -1));
    // Flags win: green after red after grey; alternate background over the item colour.
    TZEVBNodeData item = Node(nkBackupItem, "i");
    TZEVTreeNode* in = m.AddChild(nullptr, item);
    EXPECT_EQ(m.IndexOf(in).data(Qt::BackgroundRole).value<QColor>(), QColor(236, 242, 249));
    EXPECT_TRUE(shows(m.IndexOf(in), -1));
    // Red wins although the grey flag is set too. Flags are read at each data call, so writing
    // them straight into the node is enough for these checks.
    in->Data.Flags = nfGreyText | nfRedText | nfAlternateBackground;
    EXPECT_TRUE(shows(m.IndexOf(in), 0));
    EXPECT_EQ(m.IndexOf(in).data(Qt::BackgroundRole).value<QColor>(), QColor(159, 191, 223));
    in->Data.Flags |= nfGreenText | nfRunningBackground;
    EXPECT_TRUE(shows(m.IndexOf(in), 120));
    EXPECT_EQ(m.IndexOf(in).data(Qt::BackgroundRole).value<QColor>(), QColor(46, 141, 101));
    // Hints: the profile's comment lines.
    profile.GetComment()->Add("first");
    profile.GetComment()->Add("second");
    // The lines are joined with a carriage return and line feed between them and none after the
    // last.
    EXPECT_EQ(TZEVBEventHandler::GetHint(n), QStringLiteral("first\r\nsecond"));
    EXPECT_TRUE(TZEVBEventHandler::GetHint(in).isEmpty());
}

TEST_F(TreeFixture, ImagesOpenWhenExpanded)
{
    TZEVBNodeData d = Node(nkProfileGroup, "g");
    d.ImageIndex = 2;
    d.Overlay = 2;
    TZEVTreeNode* g = m.AddChild(nullptr, d);
    // The child gives the group something to open.
    m.AddChild(g, Node(nkProfile, "p"));
    EXPECT_EQ(m.IndexOf(g).data(TZEVNodeModel::ImageIndexRole).toInt(), 2);
    // The role answers one less than the stored overlay: 2 comes back as 1.
    EXPECT_EQ(m.IndexOf(g).data(TZEVNodeModel::OverlayIndexRole).toInt(), 1);
    tree.expand(m.IndexOf(g));
    // An expanded group answers the next image, 3 in place of 2. Image 4 stays 4 in the same
    // expanded state, so the step does not apply to every image.
    EXPECT_EQ(m.IndexOf(g).data(TZEVNodeModel::ImageIndexRole).toInt(), 3);
    g->Data.ImageIndex = 4;
    EXPECT_EQ(m.IndexOf(g).data(TZEVNodeModel::ImageIndexRole).toInt(), 4);
    EXPECT_EQ(TZEVBEventHandler::GetImageIndex(g, ikState), -1);
    EXPECT_FALSE(m.IndexOf(g).data(Qt::DecorationRole).value<QPixmap>().isNull());
}

TEST_F(TreeFixture, LookupsAndScanningNode)
{
    // This group and the profile "Docs" below share one path on purpose, so only the kind or the
    // start node can tell them apart.
    TZEVTreeNode* group = m.AddChild(nullptr, Node(nkProfileGroup, "g", 1, "/p/Docs.xml"));
    group->Data.ID = "GID1";
    TZEVTreeNode* lower = m.AddChild(group, Node(nkProfile, "docs", 2, "/p/docs.xml"));
    TZEVTreeNode* upper = m.AddChild(group, Node(nkProfile, "Docs", 2, "/p/Docs.xml"));
    QObject obj;
    upper->Data.Object = &obj;
    // Kind 0 accepts any kind, and the group is met before its children.
    EXPECT_EQ(FindNodeByPath(&m, "/p/Docs.xml", 0), group);
    EXPECT_EQ(FindNodeByPath(&m, "/p/Docs.xml", nkProfile), upper);
    EXPECT_EQ(FindNodeByPath(&m, "/p/docs.xml", 0), lower); // case twins are two nodes
    EXPECT_EQ(FindNodeByPath(&m, "/p/DOCS.xml", 0), nullptr);
    // The search goes on from the given node, so it reaches the sibling and does not return to the
    // group.
    EXPECT_EQ(FindNodeByPath(&m, "/p/Docs.xml", 0, lower), upper); // from a start node
    // Ids are compared without case, unlike paths: "gid1" finds "GID1".
    EXPECT_EQ(FindNodeById(&m, "gid1", 0), group);
    EXPECT_EQ(FindNodeById(&m, "gid1", nkProfile), nullptr);
    EXPECT_EQ(FindNodeByObject(&m, &obj), upper);
    EXPECT_EQ(FindNodeByPath(nullptr, "/p", 0), nullptr);

    TZEVTreeNode* scan = AddScanningNode(&m, lower);
    EXPECT_EQ(scan->Data.Caption, QStringLiteral("Scanning..."));
    EXPECT_EQ(scan->Data.ImageIndex, 12);
    // Returns true only when a placeholder was removed, so the second call answers false.
    EXPECT_TRUE(RemoveScanningNode(&m, lower));
    EXPECT_FALSE(RemoveScanningNode(&m, lower));
    m.AddChild(lower, Node(nkFile, "f"));
    EXPECT_FALSE(RemoveScanningNode(&m, lower)); // a real first child stays
    EXPECT_EQ(lower->ChildCount(), 1);

    // Freed nodes run the free hook and lose their texts.
    QStringList freed;
    m.OnFreeNode = [&](TZEVTreeNode* n) { freed << n->Data.Caption; };
    m.DeleteNode(group);
    // Children are freed before their parent and siblings in order. The captions can still be read
    // here, so the hook runs before the texts are cleared.
    EXPECT_EQ(freed, QStringList({"f", "docs", "Docs", "g"}));
    EXPECT_EQ(m.TotalCount(), 0);
}

// A fill under a layout update keeps what the view had open and selected, and leaves no index on
// a node it deleted; a reset forgets the open rows.
TEST_F(TreeFixture, LayoutUpdateKeepsOpenRowsAndDropsIndexesOfDeletedNodes)
{
    TZEVTreeNode* top = m.AddChild(nullptr, Node(nkFolder, "top"));
    TZEVTreeNode* a = m.AddChild(top, Node(nkFolder, "a"));
    // The placeholder lets the folder be expanded while it has no real content, and it is made
    // current below so that the update deletes the current node.
    TZEVTreeNode* scan = AddScanningNode(&m, a);
    tree.expand(m.IndexOf(top));
    tree.expand(m.IndexOf(a));
    tree.setCurrentIndex(m.IndexOf(scan));
    const QPersistentModelIndex kept(m.IndexOf(a));
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&m, &QAbstractItemModel::rowsAboutToBeRemoved);

    // Changes up to the matching end are told to the view as one layout change. No single removal
    // is announced, so the model itself must drop persistent indexes that point at deleted nodes.
    m.BeginLayoutUpdate();
    EXPECT_TRUE(RemoveScanningNode(&m, a));
    TZEVTreeNode* b = m.AddChild(a, Node(nkFolder, "b"));
    m.AddChild(a, Node(nkFile, "f"));
    m.BeginUpdate(); // nested: told by the layout update
    // Adds a child to a node that is itself new in this update. The inner EndUpdate must not cause
    // a reset, which would close the open rows.
    AddScanningNode(&m, b);
    m.EndUpdate();
    m.EndLayoutUpdate();

    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    EXPECT_TRUE(tree.isExpanded(m.IndexOf(top)));
    EXPECT_TRUE(tree.isExpanded(m.IndexOf(a)));
    EXPECT_EQ(kept, QPersistentModelIndex(m.IndexOf(a)));
    EXPECT_FALSE(tree.currentIndex().isValid()); // the deleted placeholder is no longer current
    EXPECT_EQ(Captions(m, m.IndexOf(a)), QStringList({"b", "f"}));
    EXPECT_EQ(Captions(m, m.IndexOf(b)), QStringList({"Scanning..."}));
    tree.expand(m.IndexOf(b));
    EXPECT_TRUE(tree.isExpanded(m.IndexOf(b)));

    // Without a surrounding layout update the same pair does cause a reset, and the view then
    // loses its expanded state.
    m.BeginUpdate();
    m.EndUpdate();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(tree.isExpanded(m.IndexOf(a)));
}

TEST_F(TreeFixture, InCellButton)
{
    TZEVTreeNode* a = m.AddChild(nullptr, Node(nkProfile, "a"));
    TZEVTreeNode* b = m.AddChild(nullptr, Node(nkProfile, "b"));
    TZEVTreeNode* none = m.AddChild(nullptr, Node(nkProfile, "none"));
    // Puts a button into the Status column for two nodes; the third keeps the default and so has
    // none.
    a->ButtonColumn = 1;
    b->ButtonColumn = 1;
    tree.resize(400, 200);
    tree.show();
    // The mouse positions come from cell rectangles, so the window must be on screen and laid out
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    QSignalSpy spy(&tree, &TZEVVirtualTree::OnNodeButtonClick);
    QWidget* vp = tree.viewport();
    auto centre = [&](TZEVTreeNode* n, int column) { return tree.CellRect(n, column).center(); };

    // Released on another cell of the pressed node: fires with that column.
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(a, 1));
    EXPECT_EQ(tree.PressedNode(), a);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(a, 2));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).value<TZEVTreeNode*>(), a);
    EXPECT_EQ(spy.at(0).at(2).toInt(), 2);
    EXPECT_EQ(spy.at(0).at(3).toInt(), 0);
    EXPECT_EQ(tree.PressedNode(), nullptr);

    // Released on another node: nothing.
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(a, 1));
    // The release is over a different node, so the count stays at 1 from the click before.
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(b, 1));
    EXPECT_EQ(spy.count(), 1);

    // No button column: no button, no event; a press outside the button column presses nothing.
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(none, 1));
    EXPECT_EQ(tree.PressedNode(), nullptr);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(none, 1));
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(a, 0));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, centre(a, 0));
    EXPECT_EQ(spy.count(), 1);
    // A node without a button does not show the column's button text as ordinary text either.
    EXPECT_TRUE(m.IndexOf(none, 1).data(Qt::DisplayRole).toString().isEmpty());
    EXPECT_EQ(m.IndexOf(a, 1).data(TZEVNodeModel::ButtonTextRole).toString(), QStringLiteral("Run"));
}

TEST(RelationsAndServers, Tables)
{
    QComboBox box;
    FillRelationList(&box);
    ASSERT_EQ(box.count(), 6);
    EXPECT_EQ(box.itemText(0), QStringLiteral("<>"));
    EXPECT_EQ(box.itemText(5), QStringLiteral(">="));
    // Values from 1 to 5 map to themselves in both directions and everything else falls back to 0,
    // so -1, 6 and 9 all give the first of the six entries.
    for (int v : {-1, 0, 1, 3, 5, 6, 9}) {
        const int mapped = v >= 1 && v <= 5 ? v : 0;
        EXPECT_EQ(RelationFromIndex(v), mapped) << v;
        EXPECT_EQ(RelationToIndex(v), mapped) << v;
    }

    // An empty message means the input is accepted. Each refused row breaks a single rule, so the
    // table does not fix the order of the checks. Ports run from 1 to 65535, so 0 and 65536 are
    // refused. The repeated password must match in case, and two empty passwords count as equal.
    struct Ftp {
        const char *server;
        int port;
        const char *user, *dir, *pw, *pw2, *message;
    } ftp[] = {
        {"", 21, "u", "/", "p", "p", "Please enter the server name or IP address."},
        {"h", 0, "u", "/", "p", "p", "Please enter the server port number."},
        {"h", 65536, "u", "/", "p", "p", "Please enter the server port number."},
        {"h", 21, "", "/", "p", "p", "Please enter user name."},
        {"h", 21, "u", "/", "p", "P", "Password verification error."},
        {"h", 21, "u", "", "p", "p", "Please select a directory"},
        {"h", 65535, "u", "/", "", "", ""},
    };
    for (const Ftp& c : ftp)
        EXPECT_EQ(ValidateFtpServerInput(c.server, c.port, c.user, c.dir, c.pw, c.pw2), QString(c.message))
            << c.message;

    // The login switch decides whether user and passwords matter: "a" against "b" passes without
    // login and fails with it. The recipient is required even without login.
    struct Smtp {
        const char* server;
        int port;
        bool login;
        const char *user, *pw, *pw2, *sender, *recipient, *message;
    } smtp[] = {
        {"", 25, false, "", "", "", "s", "r", "Please enter the server name or IP address."},
        {"h", -1, false, "", "", "", "s", "r", "Please enter the server port number."},
        {"h", 70000, false, "", "", "", "s", "r", "Please enter the server port number."},
        {"h", 25, false, "", "a", "b", "s", "r", ""}, // without login user and password are not checked
        {"h", 25, true, "", "a", "a", "s", "r", "Please enter user name."},
        {"h", 25, true, "u", "a", "b", "s", "r", "Password verification error."},
        {"h", 25, true, "u", "a", "a", "", "r", "Please enter sender name"},
        {"h", 25, false, "", "", "", "s", "", "Please enter recipient address"},
    };
    for (const Smtp& c : smtp)
        EXPECT_EQ(ValidateSmtpServerInput(c.server, c.port, c.login, c.user, c.pw, c.pw2, c.sender, c.recipient),
                  QString(c.message))
            << c.message;
}

TEST_F(TreeFixture, ScreenProfileTree)
{
    TBackupSet running, disabled, old, fresh;
    running.Running = true;
    disabled.DisableProfile = true;
    old.LastRunAge = 30;
    fresh.LastRunAge = 2;
    tree.SetHeaderColumns({{"Name", {}}, {"Status", "Run"}, {"Last Run", {}}, {"Target", {}}}, {190, 80, 110, 150});
    // Replaces the model's own texts for all columns, so the status, last run and target come from
    // the three text fields of the node.
    m.OnGetText = [](const TZEVTreeNode* n, int column) {
        switch (column) {
        case 0: return n->Data.Caption;
        case 1: return n->Data.Text1;
        case 2: return n->Data.Text2;
        default: return n->Data.Text3;
        }
    };
    TZEVBNodeData root = Node(nkProfilesRoot, "Profiles");
    root.ImageIndex = 0;
    TZEVTreeNode* r = m.AddChild(nullptr, root);
    TZEVBNodeData group = Node(nkProfileGroup, "Daily", 1);
    group.ImageIndex = 2;
    TZEVTreeNode* g = m.AddChild(r, group);
    // One row of the sample tree. Two rows point at the same profile object, so they share its age
    // and state while their texts, images and flags differ.
    struct P {
        TBackupSet* profile;
        const char *name, *status, *lastRun;
        int image, overlay, flags;
    } profiles[] = {
        {&fresh, "Documents", "Ready", "12/12/2026 (2)", 4, 0, 0},
        {&running, "Photos", "Running", "11/12/2026 (3)", 4, 0, 0},
        {&disabled, "Old mail", "Disabled", "Never", 8, 0, 0},
        {&old, "Projects", "Ready", "14/11/2026 (30)", 5, 1, 0},
        {&fresh, "Music (moved)", "Ready", "Today", 4, 2, nfAlternateBackground},
    };
    for (const P& p : profiles) {
        TZEVBNodeData d = Node(nkProfile, p.name, 2);
        d.Object = p.profile;
        d.Text1 = p.status;
        d.Text2 = p.lastRun;
        d.Text3 = "/backup/" + QString(p.name).toLower();
        d.ImageIndex = p.image;
        d.Overlay = p.overlay;
        d.Flags = p.flags;
        TZEVTreeNode* n = m.AddChild(g, d);
        // Only rows that are ready get a button; the running and the disabled profile show their
        // status as text.
        if (QString(p.status) == "Ready")
            n->ButtonColumn = 1;
    }
    TZEVBNodeData item = Node(nkBackupItem, "/home/user/Documents");
    item.ImageIndex = 10;
    m.AddChild(r, item);
    TZEVBNodeData sub = Node(nkStorageSubGroup, "Sub-group");
    sub.ImageIndex = 2;
    m.AddChild(r, sub);
    tree.SetGridLines(true, true);
    // Called after the last node is added, so that every branch is open in the picture.
    tree.expandAll();
    tree.resize(600, 300);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    // The mouse over the first Run button makes it hot.
    TZEVTreeNode* first = g->Child(0);
    QTest::mouseMove(tree.viewport(), tree.CellRect(first, 1).center());
    EXPECT_EQ(tree.HotNode(), first);
    // Gives pending paint and mouse events time to run before the picture is taken.
    QTest::qWait(20);
    // The directory macro must expand to a string literal, because it is joined to the file name
    // at compile time.
    tree.grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/virtualtree_profiles.png"));
}

} // namespace zevvirtualtrees_test
