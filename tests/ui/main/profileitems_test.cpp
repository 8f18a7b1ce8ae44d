// The profile items view on real profiles and folders: the tree of every node kind, lazy listing
// through the item's filters (awkward names, FTP, a large folder cancelled), exclusion and
// inclusion, deleting, dropping, the lock discipline and the view settings dialog.
#include "profileitems_testutil.h"

#include "framebackupitems.h"
#include "listedprofile.h"
#include "zevbjobmanager.h"
#include "frmprofileitemsviewsettings.h"
#include "programharness.h"
#include "shownitemtext.h"
#include "zevvirtualtrees.h"

#include <QHeaderView>
#include "zevbitemswindow.h"

#include "../../engine/ftp_fixture.h"

#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "profile/zevpluginitemdefs.h"

#include <QAction>
#include <QCheckBox>
#include <QFont>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <fcntl.h>
#include <unistd.h>

namespace profileitems_test {

using namespace itemstest;
using namespace zvbdefs;

namespace {

// Fixture for the tests of one view on one profile. Open saves a profile, loads it from disk and
// shows it in a frame; the tests then act through the frame, look at its tree with Node and Model,
// and use Reloaded to tell what was really saved from what only changed in memory.
class ItemsView : public ItemsFixture {
protected:
    // The frame gets this object as a raw pointer, so the profile has to live at least as long as
    // the frame shows it.
    std::unique_ptr<TBackupSet> Profile;
    std::unique_ptr<TframeBackupItems> Frame;

    // The frame goes first because it still points at the profile; the base fixture's own teardown
    // comes last, when neither object is left.
    void TearDown() override
    {
        Frame.reset();
        Profile.reset();
        ItemsFixture::TearDown();
    }

    // A saved backup profile, loaded again, shown in a new view (browsing on).
    void Open(const std::function<void(TBackupSet&)>& edit, bool lockMode = true)
    {
        // MakeProfile lets edit fill the set and gives back the file's name. The object used from
        // here on is a second one read from that file, so a test sees only what survives saving
        // and loading.
        const QString file = MakeProfile(QStringLiteral("Items"), edit);
        // This assignment destroys a profile opened earlier while an old frame would still point
        // at it. A test that calls Open more than once therefore resets Frame and then Profile in
        // between, as FiltersThroughTheRunner does.
        Profile = std::make_unique<TBackupSet>(file, TBackupSet::cmLoad);
        ASSERT_TRUE(Profile->LoadProfileData());
        Frame = std::make_unique<TframeBackupItems>();
        // The view settings and the lock mode are set before ShowProfile, so the first tree is
        // already built with them.
        Frame->UseOwnViewSettings = true;
        Frame->LockProfileOnChange = lockMode;
        Frame->resize(900, 400);
        Frame->ShowProfile(Profile.get(), true);
    }

    // Adds a file or folder item with subfolders on. The posix path is turned into the profile's
    // Windows form, and a folder gets a closing backslash while a file does not; the item kind and
    // the path must agree in this.
    static TBackupItem* AddFolder(TBackupSet& set, const QString& posix, bool file = false)
    {
        TBackupItem* item = set.GetBackupItems()->Add();
        item->ItemID = set.NewItemID(item);
        item->SetBIType(biFiles);
        item->FolderParams()->FileType = file ? ftFile : ftFolder;
        item->FolderParams()->SetPath(file ? W(posix) : W(posix) + QLatin1Char('\\'));
        item->FolderParams()->SubFolders = true;
        return item;
    }

    TZEVNodeModel* Model() const { return Frame->BackupTree()->Model(); }
    // Finds the node through the profile's item at that index. Indexes move up when an earlier
    // item is deleted, and Refresh builds the tree again, so call it anew after either instead of
    // keeping the pointer.
    TZEVTreeNode* Node(int index) const { return Frame->ItemNode(Profile->GetBackupItem(index)); }

    // Goes through the tree widget as a user's click would, which is what sets off the lazy
    // listing. The tests read the children straight after it returns.
    void Expand(TZEVTreeNode* node) { Frame->BackupTree()->expand(Model()->IndexOf(node)); }

    // Reads the profile's file into a separate object. Profile itself may hold changes that were
    // never written, so checks on saving have to use this one.
    std::unique_ptr<TBackupSet> Reloaded() const
    {
        auto set = std::make_unique<TBackupSet>(Profile->FileName, TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }
};

// The items get the indexes 0 local folder, 1 missing file, 2 registry, 3 remote, 4 undefined, 5
// and 6 network, 7 FTP and 8 plugin. Later checks use these numbers, so a new item belongs at the
// end.
TEST_F(ItemsView, EveryNodeKindGroupedAndInExecutionOrder)
{
    QDir().mkpath(Posix("src"));
    Files({"f.txt"}, "src");
    Open([&](TBackupSet& set) {
        TBackupItem* local = AddFolder(set, Posix("src"));
        local->Group.clear(); // becomes "$BACKUP"
        AddFolder(set, Posix("nofile.txt"), true);
        TBackupItem* reg = set.GetBackupItems()->Add();
        reg->SetBIType(biRegistry);
        reg->RegistryParams()->Key = "HKEY_CURRENT_USER\\Software\\Test";
        set.GetBackupItems()->Add()->SetBIType(biRemoteWS);
        set.GetBackupItems()->Add()->SetBIType(biUndefined);
        // No type is set here: an item fresh from Add takes a folder path as it is, and the
        // leading double backslash is what puts it among the network items.
        TBackupItem* net = set.GetBackupItems()->Add();
        net->FolderParams()->SetPath("\\\\srv\\share\\docs\\");
        TBackupItem* netSub = set.GetBackupItems()->Add();
        netSub->FolderParams()->SetPath("\\\\srv\\share\\other\\");
        netSub->SubGroup = "Sub";
        TBackupItem* ftp = set.GetBackupItems()->Add();
        ftp->SetBIType(biFTPFiles);
        ftp->FTPParams()->FTPPath = "pub";
        ftp->FTPParams()->FTPFileType = ftFolder;
        ftp->FTPParams()->GetFTPConnectionParams()->Host = "127.0.0.1";
        ftp->FTPParams()->GetFTPConnectionParams()->UserName = "u";
        TBackupItem* plugin = set.GetBackupItems()->Add();
        plugin->SetBIType(biPlugin);
        plugin->Group = "$_PLUG";
        plugin->LinkedWithPlugin = true;
        // A list whose links run in a circle: D carries R's id below C.
        TZEVNodeList* nodes = plugin->GetAdvancedPluginItemData()->GetNodeList();
        // Each row is title, own id and parent id. R (1) hangs from the root 0, C (2) from 1, and
        // D from 2 but with the id 1 again, so by ids alone C would also belong below D, and so on
        // without end.
        const char* rows[][3] = {{"R", "1", "0"}, {"C", "2", "1"}, {"D", "1", "2"}};
        for (const auto& row : rows) {
            TZEVNodeItem* n = nodes->Add();
            n->Title = row[0];
            n->NodeID = row[1];
            n->ParentNodeID = row[2];
            n->NodeType = 1;
        }
    });
    ASSERT_EQ(Profile->GetBackupItems()->Count(), 9);
    TZEVTreeNode* local = Node(0);
    ASSERT_TRUE(local);
    EXPECT_EQ(Profile->GetBackupItem(0)->Group, "$BACKUP");
    EXPECT_EQ(local->Parent()->Data.Kind, nkCatLocal);
    EXPECT_EQ(local->Parent()->Parent()->Data.Kind, nkStorageGroup);
    EXPECT_EQ(local->Parent()->Parent()->Data.Caption, "Standard Items");
    EXPECT_EQ(local->ChildCount(), 1); // "Scanning..."
    EXPECT_EQ(local->ButtonColumn, 7);

    // nofile.txt was never made on disk; the item still gets its node, marked with an overlay and
    // a reason in the second text.
    EXPECT_EQ(Node(1)->Data.Overlay, 1);
    EXPECT_EQ(Node(1)->Data.Text2, "File does not exist");
    EXPECT_EQ(Node(2)->Data.Caption, "HKEY_CURRENT_USER\\Software\\Test");
    EXPECT_EQ(Node(2)->Parent()->Data.Kind, nkCatRegistry);

    // The remote and the undefined item are looked for by caption across the whole tree. They
    // differ in place only: the first sits in the remote category, the second directly in the
    // storage group.
    QList<TZEVTreeNode*> invalid;
    for (TZEVTreeNode* n : AllNodes(Model()))
        if (n->Data.Kind == nkPlain && n->Data.Caption == "Invalid item")
            invalid.append(n);
    ASSERT_EQ(invalid.size(), 2);
    EXPECT_EQ(invalid[0]->Parent()->Data.Kind, nkCatRemote);
    EXPECT_EQ(invalid[1]->Parent()->Data.Kind, nkStorageGroup);

    // The path is split between two nodes: "\\srv\share\docs\" gives the server node "srv" and
    // below it the item "share\docs\".
    EXPECT_EQ(Node(5)->Parent()->Data.Kind, nkNetworkServer);
    EXPECT_EQ(Node(5)->Parent()->Data.Caption, "srv");
    EXPECT_EQ(Node(5)->Data.Caption, "share\\docs\\");
    EXPECT_EQ(Node(6)->Parent()->Data.Kind, nkCatNetwork); // in a sub-group: no server node
    EXPECT_EQ(Node(6)->Parent()->Parent()->Data.Kind, nkStorageSubGroup);

    EXPECT_EQ(Node(7)->Parent()->Data.Kind, nkFTPServer);
    // The server node is named from user and host, and the item's path "pub" is brought to the
    // form with a slash at both ends, "/pub/".
    EXPECT_EQ(Node(7)->Parent()->Data.Caption, "u@127.0.0.1");
    EXPECT_EQ(Node(7)->Data.KeyPath, "/pub/");

    TZEVTreeNode* plugin = Node(8);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(ChildCaptions(plugin), QStringList({"R"}));
    EXPECT_EQ(ChildCaptions(plugin->Child(0)), QStringList({"C"}));
    EXPECT_EQ(ChildCaptions(plugin->Child(0)->Child(0)), QStringList({"D"}));
    // The circle is cut at D: the id 1 already lies on the way down, so C is not hung below it a
    // second time.
    EXPECT_EQ(plugin->Child(0)->Child(0)->Child(0)->ChildCount(), 0);
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(Frame.get(), QStringLiteral("framebackupitems")));

    // Execution order: the items at the top in collection order, whatever the sort column.
    Frame->GetViewSettings()->GroupByCat = false;
    // Changing a view setting does nothing visible by itself in these tests; each change is
    // followed by a Refresh that builds the tree by the new values.
    Frame->Refresh();
    Frame->BackupTree()->Model()->SetSortColumn(0, Qt::DescendingOrder);
    Frame->BackupTree()->SortTree();
    ASSERT_EQ(Model()->TopLevelCount(), 9);
    // With a descending sort on the first column, row i must still be item i. The null check lets
    // an item pass for which the view gives no node; the count of 9 above still covers it.
    for (int i = 0; i < 9; ++i) {
        TZEVTreeNode* n = Node(i);
        if (n) {
            EXPECT_EQ(n->Row(), i);
        }
    }
    // The two ends of the list are tested: the first item can only go down, the last, index 8,
    // only up.
    Frame->BackupTree()->SetFocusedNode(Model()->TopLevel(0));
    TItemsMenuState first = Frame->MenuState();
    EXPECT_TRUE(first.MoveVisible);
    EXPECT_FALSE(first.MoveUpEnabled);
    EXPECT_TRUE(first.MoveDownEnabled);
    Frame->BackupTree()->SetFocusedNode(Node(8));
    TItemsMenuState last = Frame->MenuState();
    EXPECT_TRUE(last.MoveUpEnabled);
    EXPECT_FALSE(last.MoveDownEnabled);

    // Move Down on the first item changes the saved order.
    Frame->BackupTree()->SetFocusedNode(Node(0));
    // The id is kept before the move because the index changes with it: what was item 0 must be
    // item 1 in the file afterwards.
    const QByteArray firstID = Profile->GetBackupItem(0)->ItemID;
    Frame->menuBIMoveDownClick();
    EXPECT_EQ(Reloaded()->GetBackupItem(1)->ItemID, firstID);

    // A profile without items.
    Profile->GetBackupItems()->Clear();
    Frame->Refresh();
    // The one top-level node is a placeholder, so a count of 1 does not mean that the profile has
    // an item.
    ASSERT_EQ(Model()->TopLevelCount(), 1);
    EXPECT_EQ(Model()->TopLevel(0)->Data.Caption, "<empty>");
}

TEST_F(ItemsView, ListingThroughFiltersExcludeAndInclude)
{
    // a.txt and A.txt need a file system that tells case apart. The colon and the umlaut test
    // names that a Windows path form could trip over.
    Files({"a.txt", "A.txt", "x:y.txt", QStringLiteral("ü.txt"), "skip.log", "sub/inner.txt"}, "src");
    // The link's target is relative to its own folder. The link must be listed as an entry of its
    // own beside a.txt.
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(Posix("src/lnk")).constData()), 0);
    Open([&](TBackupSet& set) {
        TBackupItem* item = AddFolder(set, Posix("src"));
        TBackupFilterOptions* f = item->FolderParams()->GetFilterOptions();
        // The filter is switched on in two places, for the whole collection here and for the masks
        // of the single filter below, before the mask "*.log" is added.
        f->GetExcludeFilters()->FiltersEnabled = true;
        TBackupFilterItem* logs = f->GetExcludeFilters()->Add();
        logs->MasksEnabled = true;
        logs->GetMasks()->Add()->FileExts = "*.log";
    });
    TZEVTreeNode* item = Node(0);
    ASSERT_TRUE(item);
    Expand(item);
    // The node is fetched again after the listing rather than trusting the earlier pointer.
    item = Node(0);
    // StateFlag tells whether a node's children were listed: 1 here after the expansion, 0 for
    // "sub" below, which nobody has opened yet, and 0 again in the large folder test after a
    // cancel.
    EXPECT_EQ(item->Data.StateFlag, 1);
    QStringList names = ChildCaptions(item);
    // Sorting makes the check independent of the listing order. It goes by character code, so
    // "A.txt" comes before "a.txt" and the name with the umlaut last.
    names.sort();
    EXPECT_EQ(names, QStringList({"A.txt", "a.txt", "lnk", "skip.log", "sub", "x:y.txt", QStringLiteral("ü.txt")}));
    TZEVTreeNode* log = ChildByCaption(item, "skip.log");
    ASSERT_TRUE(log);
    // Two bits are looked at together. An entry caught by a mask has only 0x01; one excluded by
    // its own full path has both, 0x21, as a.txt shows further down.
    EXPECT_EQ(log->Data.Flags & 0x21, 0x01);
    const QModelIndex logIndex = Model()->IndexOf(log);
    EXPECT_TRUE(Model()->data(logIndex, Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(Model()->data(Model()->IndexOf(log, 5), Qt::DisplayRole).toString(), "Excluded");
    EXPECT_EQ(ChildByCaption(item, "sub")->Data.Kind, nkFolder);
    EXPECT_EQ(ChildByCaption(item, "sub")->Data.StateFlag, 0);
    // The colon is part of the name and must stay in the key unchanged; the expected value is put
    // together from the converted folder and the plain name.
    EXPECT_EQ(ChildByCaption(item, "x:y.txt")->Data.KeyPath, W(Posix("src")) + "\\x:y.txt");
    // Properties of a listed file: type, size, dates and permissions from lstat.
    Frame->BackupTree()->SetFocusedNode(ChildByCaption(item, "x:y.txt"));
    Frame->menuBIPropertiesClick();
    ASSERT_FALSE(Shown.isEmpty());
    EXPECT_TRUE(Shown.last().contains("Size: 7 bytes")) << Shown.last().toStdString();
    EXPECT_TRUE(Shown.last().contains("Permissions: 0644")) << Shown.last().toStdString();

    // Exclude twice adds one entry; the case twin is an entry of its own.
    TZEVTreeNode* a = ChildByCaption(item, "a.txt");
    Frame->BackupTree()->SetFocusedNode(a);
    EXPECT_TRUE(Frame->MenuState().Exclude);
    Frame->menuBIExcludeClick();
    Frame->menuBIExcludeClick();
    Frame->BackupTree()->SetFocusedNode(ChildByCaption(item, "A.txt"));
    Frame->menuBIExcludeClick();
    // This collection belongs to the profile's item, not to the view, so the pointer stays good
    // over the Refresh below, while node pointers do not.
    TZEVFileMaskCollection* files = Profile->GetBackupItem(0)->FolderParams()->GetFilterOptions()->GetExcludeFiles();
    ASSERT_EQ(files->Count(), 2);
    EXPECT_EQ(files->GetItem(0)->FileExts, W(Posix("src")) + "\\a.txt");
    EXPECT_EQ(files->GetItem(1)->FileExts, W(Posix("src")) + "\\A.txt");
    EXPECT_EQ(a->Data.Flags & 0x21, 0x21);
    EXPECT_EQ(Model()->data(Model()->IndexOf(a), Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 128));
    // Every exclusion is written to the file at once; nothing in this test saves the profile
    // explicitly.
    EXPECT_EQ(Reloaded()->GetBackupItem(0)->FolderParams()->GetFilterOptions()->GetExcludeFiles()->Count(), 2);

    // Listed again, the filters themselves now exclude the two by their full path.
    Frame->Refresh();
    Expand(Node(0));
    // The old node was lost with the Refresh, so a.txt is looked up again before its flags are
    // read.
    a = ChildByCaption(Node(0), "a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Data.Flags & 0x21, 0x21);
    Frame->BackupTree()->SetFocusedNode(a);
    EXPECT_TRUE(Frame->MenuState().Include);
    Frame->menuBIIncludeClick();
    // Including takes out just the entry with exactly this name. If the names were compared
    // without case, A.txt could go instead or as well.
    EXPECT_EQ(files->Count(), 1);
    EXPECT_EQ(files->GetItem(0)->FileExts, W(Posix("src")) + "\\A.txt");
    // Both bits are gone: there is no entry of its own left, and the "*.log" mask does not match
    // a.txt.
    EXPECT_EQ(a->Data.Flags, 0);

    // Excluding a folder drops its children; the node cannot be listed until included.
    TZEVTreeNode* sub = ChildByCaption(Node(0), "sub");
    // The folder is listed first so that there is a child to drop; otherwise the count of 0 below
    // would prove little.
    Expand(sub);
    EXPECT_EQ(ChildCaptions(sub), QStringList({"inner.txt"}));
    Frame->BackupTree()->SetFocusedNode(sub);
    Frame->menuBIExcludeClick();
    EXPECT_EQ(sub->ChildCount(), 0);
    // Folders are kept in a list of their own, apart from the excluded files counted above.
    EXPECT_EQ(Profile->GetBackupItem(0)->FolderParams()->GetFilterOptions()->GetExcludeFolders()->Count(), 1);

    // Without ShowExcluded the excluded entries are not listed.
    Frame->GetViewSettings()->ShowExcluded = false;
    Frame->Refresh();
    Expand(Node(0));
    names = ChildCaptions(Node(0));
    names.sort();
    // Of the seven entries three are missing: A.txt by its own entry, skip.log by the mask and sub
    // as an excluded folder. a.txt is back because it was included again.
    EXPECT_EQ(names, QStringList({"a.txt", "lnk", "x:y.txt", QStringLiteral("ü.txt")}));

    // Neither shown: no file at all.
    Frame->GetViewSettings()->ShowIncluded = false;
    Frame->Refresh();
    Expand(Node(0));
    EXPECT_EQ(Node(0)->ChildCount(), 0);

    // A path-macro item never lists excluded entries.
    Frame->GetViewSettings()->ShowIncluded = true;
    Frame->GetViewSettings()->ShowExcluded = true;
    // The macro is set on the item in memory only, which is enough for the view after a Refresh.
    // ShowExcluded is on again, so the missing skip.log below is due to the macro and not to the
    // setting.
    Profile->GetBackupItem(0)->FolderParams()->CustomPath = "%MYDOCUMENTS%";
    Frame->Refresh();
    Expand(Node(0));
    EXPECT_FALSE(ChildByCaption(Node(0), "skip.log"));
    ASSERT_TRUE(ChildByCaption(Node(0), "a.txt"));
    EXPECT_EQ(ChildByCaption(Node(0), "a.txt")->Data.Kind, nkMacroFile);
}

TEST_F(ItemsView, DeletingItemsGroupsAndEmptyAncestors)
{
    QDir().mkpath(Posix("one"));
    QDir().mkpath(Posix("two"));
    // Index 0 and 1 lie in the standard group, 2 and 3 in "$_G", with a folder and a registry key
    // in each, so both groups have two categories.
    Open([&](TBackupSet& set) {
        AddFolder(set, Posix("one"));
        TBackupItem* reg = set.GetBackupItems()->Add();
        reg->SetBIType(biRegistry);
        reg->RegistryParams()->Key = "HKEY_CURRENT_USER\\Software\\A";
        TBackupItem* g1 = AddFolder(set, Posix("two"));
        g1->Group = "$_G";
        g1->GroupTitle = "Group G";
        TBackupItem* g2 = set.GetBackupItems()->Add();
        g2->SetBIType(biRegistry);
        g2->RegistryParams()->Key = "HKEY_CURRENT_USER\\Software\\B";
        g2->Group = "$_G";
    });
    TZEVTreeNode* reg = Node(1);
    // The group is taken before the delete, because the registry node and its category are gone
    // afterwards and can no longer be asked for their parents.
    TZEVTreeNode* group = reg->Parent()->Parent();
    Frame->BackupTree()->SetFocusedNode(reg);
    // The answer is queued before the click, as the question comes up and is answered while the
    // click is still running.
    Boxes->QueueAnswer(mrYes);
    Frame->menuBIDeleteClick();
    EXPECT_TRUE(ShownContains("Are you sure you want to delete this item ?"));
    EXPECT_EQ(Profile->GetBackupItems()->Count(), 3);
    // The registry category went with its last item; the group keeps its local category.
    EXPECT_EQ(ChildCaptions(group).size(), 1);
    EXPECT_EQ(Reloaded()->GetBackupItems()->Count(), 3);

    // Several selected: the group "$_G" and one of its own items.
    TZEVTreeNode* g = nullptr;
    for (TZEVTreeNode* n : AllNodes(Model()))
        if (n->Data.Kind == nkStorageGroup && n->Data.KeyPath == "$_G")
            g = n;
    ASSERT_TRUE(g);
    // After the first delete the indexes have moved up: item 1 is now the folder "two", which lies
    // inside the group that is selected as well.
    TZEVTreeNode* own = Node(1);
    ASSERT_TRUE(own);
    QItemSelectionModel* selection = Frame->BackupTree()->selectionModel();
    selection->select(Model()->IndexOf(g), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(Model()->IndexOf(own), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Boxes->QueueAnswer(mrYes);
    Frame->menuBIDeleteClick();
    EXPECT_TRUE(ShownContains("Are you sure you want to delete the selected 2 items?"));
    // The group covers the folder "two" and the registry key, and the folder is selected a second
    // time by itself. It must be deleted once, and of the three items only "one" is left.
    ASSERT_EQ(Profile->GetBackupItems()->Count(), 1);
    EXPECT_EQ(Reloaded()->GetBackupItems()->Count(), 1);
    EXPECT_EQ(Model()->TopLevelCount(), 1);
}

TEST_F(ItemsView, DroppedNamesAddingAndTheLock)
{
    Files({"src/sub/x.txt", "other/y.txt"}, ".");
    Open([&](TBackupSet& set) { AddFolder(set, Posix("src")); });
    // One name inside the item: the profile's message, nothing added.
    Boxes->QueueAnswer(mrYes);
    // Both drops in this test return 1 and in both one name is refused. This first one adds
    // nothing, so the result is not the number of added items.
    EXPECT_EQ(Frame->DropNames({Posix("src/sub")}), 1);
    EXPECT_TRUE(ShownContains("is a subfolder of"));
    EXPECT_EQ(Profile->GetBackupItems()->Count(), 1);
    // Two names: the inner one silently refused and counted.
    Shown.clear();
    Boxes->QueueAnswer(mrYes);
    EXPECT_EQ(Frame->DropNames({Posix("src/sub"), Posix("other")}), 1);
    EXPECT_TRUE(ShownContains("1 items were not added."));
    // This holds only because Shown was emptied before the second drop; the text from the single
    // drop would still be in it.
    EXPECT_FALSE(ShownContains("is a subfolder of"));
    ASSERT_EQ(Reloaded()->GetBackupItems()->Count(), 2);
    EXPECT_EQ(Reloaded()->GetBackupItem(1)->FolderParams()->GetPath(), W(Posix("other")));

    // The editor's empty page cancelled still saves what it changed.
    int runs = 0;
    // Stands in for the add dialog: it puts an item into the set as the editor would and then
    // reports Cancel. It counts its runs so that the locked case below can show that it was not
    // opened again.
    DialogRunners().BackupItemAdd = [&](TBackupSet* set, int kind, int) {
        ++runs;
        EXPECT_EQ(kind, 0);
        AddFolder(*set, Posix("third"));
        return int(mrCancel);
    };
    EXPECT_EQ(Frame->AddItem(0, 0), 1);
    EXPECT_EQ(Reloaded()->GetBackupItems()->Count(), 3);

    // Another process holds the profile: commands are refused and the file stays as it was.
    QProcess holder;
    // The lock is held by another process because POSIX record locks never conflict within one
    // process. A shared lock is enough to refuse the exclusive one that a change needs.
    holder.start("/usr/bin/python3",
                 {"-c", "import fcntl,sys,time\nf=open(sys.argv[1],'a+')\nfcntl.lockf(f,fcntl.LOCK_SH)\n"
                        "print('locked',flush=True)\ntime.sleep(60)",
                  zevb::platform::NativePath(Profile->LockFileName())});
    // The script prints only after it has the lock, so from here on the profile is surely held. It
    // lets go by itself after 60 seconds, and the checks up to the kill must be done by then.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    // Taken while the lock is held and compared byte by byte at the end, so even a rewrite with
    // the same items but other bytes would show.
    const QByteArray before = synctest::ReadFile(zevb::platform::NativePath(Profile->FileName));
    Shown.clear();
    EXPECT_EQ(Frame->AddItem(0, 0), 0);
    // Still the one run from before: the lock is tried before the dialog opens, so nobody edits
    // something that could not be saved.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ShownContains("The profile is in use."));
    Frame->BackupTree()->SetFocusedNode(Node(0));
    Boxes->QueueAnswer(mrYes);
    Frame->menuBIDeleteClick();
    // The item also stays in memory although the question was answered with Yes; view and file
    // must not drift apart.
    EXPECT_EQ(Profile->GetBackupItems()->Count(), 3);
    // Listing a folder only reads, so it works while the profile is held; the exclusion after it
    // is what gets refused.
    Expand(Node(0));
    Frame->BackupTree()->SetFocusedNode(ChildByCaption(Node(0), "sub"));
    Frame->menuBIExcludeClick();
    EXPECT_TRUE(ShownContains("Cannot edit backup set."));
    EXPECT_EQ(synctest::ReadFile(zevb::platform::NativePath(Profile->FileName)), before);
    holder.kill();
    holder.waitForFinished();
}

TEST_F(ItemsView, LargeFolderListsBehindTheDialogAndCancelStops)
{
    QDir().mkpath(Posix("big"));
    const QByteArray dir = QFile::encodeName(Posix("big"));
    // The number matters twice: it keeps the listing busy, and the full run at the end must show
    // each of the 50000 files.
    for (int i = 0; i < 50000; ++i) {
        const QByteArray name = dir + "/f" + QByteArray::number(i) + ".dat";
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Open([&](TBackupSet& set) { AddFolder(set, Posix("big")); });
    int pressed = 0;
    // Armed before the expansion, since Expand does not return until the listing has finished or
    // was cancelled.
    CancelWhenProgressShows(&pressed);
    {
        HoldStepsUntilCancel hold;
        // The holder lives for this expansion only; the block ends before the second listing,
        // which has to run through.
        Expand(Node(0));
    }
    ASSERT_EQ(pressed, 1);
    // Cancelled: still lazy, listed again on the next expansion.
    EXPECT_EQ(Node(0)->Data.StateFlag, 0);
    // The one child is the placeholder that makes the node expandable again, not a file that was
    // listed before the cancel.
    EXPECT_EQ(Node(0)->ChildCount(), 1);
    // Qt does nothing when an already expanded index is expanded, so the node is closed first;
    // otherwise no second listing would start.
    Frame->BackupTree()->collapse(Model()->IndexOf(Node(0)));
    Expand(Node(0));
    EXPECT_EQ(Node(0)->ChildCount(), 50000);
}

TEST_F(ItemsView, FTPFoldersListAndAnUnreachableServerIsMarked)
{
    QTemporaryDir root;
    QDir().mkpath(root.path() + "/pub/deep");
    synctest::WriteFile(root.path() + "/pub/one.txt", "1");
    synctest::WriteFile(root.path() + "/pub/two.log", "22");
    testservers::TestServer server;
    ASSERT_TRUE(server.Start("ftpserver.py", testservers::FtpServerArgs(root.path(), "plain", ftptest::CertDir(),
                                                                        root.path() + "/../record.log")));
    TBackupSetManager controller;
    // Sets up both items alike except for the port, so the different outcome below can come from
    // the server alone.
    auto configure = [&](TBackupItem* item, int port) {
        item->SetBIType(biFTPFiles);
        item->FTPParams()->FTPPath = "pub";
        item->FTPParams()->FTPFileType = ftFolder;
        item->FTPParams()->SubFolders = true;
        TZEVFTPConnectionParams* c = item->FTPParams()->GetFTPConnectionParams();
        c->Host = "127.0.0.1";
        c->Port = port;
        c->UserName = "user";
        c->SetPassword("Zq9-secret");
        // The item's own transfer mode counts only with the global one switched off; the test then
        // does not depend on the program's settings.
        c->TransferModeUseGlobal = false;
        c->TransferMode = zevFTPTransferModePassive;
    };
    Open([&](TBackupSet& set) {
        TBackupItem* item = set.GetBackupItems()->Add();
        configure(item, server.Port);
        TBackupFilterOptions* f = item->FTPParams()->GetFilterOptions();
        f->GetExcludeFilters()->FiltersEnabled = true;
        TBackupFilterItem* logs = f->GetExcludeFilters()->Add();
        logs->MasksEnabled = true;
        logs->GetMasks()->Add()->FileExts = "*.log";
        TBackupItem* down = set.GetBackupItems()->Add();
        configure(down, 1); // nothing listens there
        // Both items have the same host and user and differ only in the port; a group of its own
        // keeps the dead one apart in the tree.
        down->Group = "$_DOWN";
    });
    Expand(Node(0));
    QStringList names = ChildCaptions(Node(0));
    names.sort();
    EXPECT_EQ(names, QStringList({"deep", "one.txt", "two.log"}));
    EXPECT_EQ(ChildByCaption(Node(0), "deep")->Data.Kind, nkFTPFolder);
    // The key is built from the item's "pub" and the listed name, with a slash at both ends as for
    // every folder on the server.
    EXPECT_EQ(ChildByCaption(Node(0), "deep")->Data.KeyPath, "/pub/deep/");
    // As with local files, an entry caught by the mask is still listed, but with the excluded bit
    // set.
    EXPECT_EQ(ChildByCaption(Node(0), "two.log")->Data.Flags & 0x01, 0x01);
    Expand(Node(1));
    // A failed connection leaves a mark, a message in the second text and no children, not even
    // the placeholder of an unlisted node.
    EXPECT_EQ(Node(1)->Data.Overlay, 2);
    EXPECT_FALSE(Node(1)->Data.Text2.isEmpty());
    EXPECT_EQ(Node(1)->ChildCount(), 0);
}

// Size, Type and Status are right-aligned, cells and headers alike; a folder item with a path
// macro shows the macro's image, an unknown macro the folder image.
TEST_F(ItemsView, RightAlignedColumnsAndPathMacroImages)
{
    QDir().mkpath(Posix("macro"));
    QDir().mkpath(Posix("other"));
    Files({"f.txt"}, "macro");
    Open([&](TBackupSet& set) {
        AddFolder(set, Posix("macro"))->FolderParams()->CustomPath = "[ZEVBPROFILES]";
        AddFolder(set, Posix("other"))->FolderParams()->CustomPath = "%UNKNOWN%";
        AddFolder(set, Posix("macro/f.txt"), true);
    });
    EXPECT_EQ(Node(0)->Data.ImageIndex, 91);
    EXPECT_EQ(Node(1)->Data.ImageIndex, 10);
    const QModelIndex file = Model()->IndexOf(Node(2));
    for (int column = 0; column < 7; ++column) {
        const bool right = column == 1 || column == 2 || column == 5;
        // The role's value also carries the vertical alignment, so only the AlignRight bit is
        // compared.
        const int cell = Model()->data(file.siblingAtColumn(column), Qt::TextAlignmentRole).toInt();
        const int header = Model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        EXPECT_EQ((cell & Qt::AlignRight) != 0, right) << column;
        EXPECT_EQ((header & Qt::AlignRight) != 0, right) << column;
    }
    EXPECT_EQ(Model()->data(file.siblingAtColumn(1)).toString(), "5");
    Frame->show();
    // A Date column too narrow for the date keeps its start; a Name too narrow keeps its end.
    TZEVVirtualTree* tree = Frame->BackupTree();
    // The section gets half the width that the date needs, so the text has to be shortened
    // whatever font the machine uses.
    tree->header()->resizeSection(3, tree->fontMetrics().horizontalAdvance(file.siblingAtColumn(3).data().toString()) / 2);
    tree->header()->resizeSection(0, tree->fontMetrics().horizontalAdvance(file.data().toString()) / 2 + 60);
    // The new widths have to be laid out before the shown text is read.
    QCoreApplication::processEvents();
    const QString date = file.siblingAtColumn(3).data().toString(), shownDate = ShownText(tree, file.siblingAtColumn(3));
    // A very short or empty date would make the checks on its first characters meaningless.
    ASSERT_GT(date.size(), 4);
    EXPECT_NE(shownDate, date);
    EXPECT_TRUE(shownDate.startsWith(date.left(2))) << shownDate.toStdString() << " of " << date.toStdString();
    const QString name = file.data().toString(), shownName = ShownText(tree, file);
    EXPECT_TRUE(shownName.endsWith(name.right(3))) << shownName.toStdString() << " of " << name.toStdString();
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(Frame.get(), QStringLiteral("framebackupitems_columns")));
    Frame->hide();
}

// "Filters..." hands the item's own filters with the profile's as parent to the runner; in lock
// mode OK saves and unlocks, Cancel leaves the file as it was; embedded nothing is saved.
TEST_F(ItemsView, FiltersThroughTheRunner)
{
    QDir().mkpath(Posix("src"));
    struct Row {
        const char* name;
        bool lockMode;
        bool singleSource;
        int answer;
    };
    // An answer of 1 is OK and 0 is Cancel. Only lock_ok may change the file; embedded_ok and
    // single_source show what happens to the item without a save or without a parent filter.
    const Row rows[] = {{"lock_ok", true, false, 1}, {"lock_cancel", true, false, 0},
                        {"embedded_ok", false, false, 1}, {"single_source", true, true, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open([&](TBackupSet& set) {
            set.GetBackupItems()->Clear(); // the file of the row before
            AddFolder(set, Posix("src"));
            set.SingleSourceBackup = row.singleSource;
        }, row.lockMode);
        const QByteArray before = synctest::ReadFile(zevb::platform::NativePath(Profile->FileName));
        TBackupItem* item = Profile->GetBackupItem(0);
        int calls = 0;
        DialogRunners().FilterOptions = [&](const QString& caption, TBackupFilterOptions* options,
                                            TBackupFilterOptions* parent, bool& include) {
            ++calls;
            EXPECT_EQ(caption, "Filter Options - " + Posix("src") + "/");
            EXPECT_EQ(options, item->FolderParams()->GetFilterOptions());
            // With a single source the profile's filters are not offered: no parent is passed and
            // the include flag arrives as false.
            EXPECT_EQ(parent, row.singleSource ? nullptr : Profile->GetFilterOptions());
            EXPECT_EQ(include, !row.singleSource);
            // Whatever the dialog was allowed to do, the test sees it written only on OK.
            include = false;
            // The runner edits whatever options it was handed, in every row, also in the cancelled
            // one. Whether that reaches the file is decided by the answer and the lock mode.
            options->GetExcludeFilters()->FiltersEnabled = true;
            TBackupFilterItem* filter = options->GetExcludeFilters()->Add();
            filter->MasksEnabled = true;
            filter->GetMasks()->Add()->FileExts = "*.tmp";
            return row.answer;
        };
        Frame->BackupTree()->SetFocusedNode(Node(0));
        EXPECT_TRUE(Frame->MenuState().Filters);
        Frame->findChild<QAction*>("menuBIFilters")->trigger();
        EXPECT_EQ(calls, 1);
        // True for lock_cancel only: the runner sets the flag to false each time, but after a
        // Cancel that value must not reach the item. For single_source it is false in any case.
        EXPECT_EQ(item->FolderParams()->IncludeProfileFilters, row.answer != 1 && !row.singleSource);
        const QByteArray after = synctest::ReadFile(zevb::platform::NativePath(Profile->FileName));
        if (row.lockMode && row.answer == 1) {
            auto saved = Reloaded();
            EXPECT_FALSE(saved->GetBackupItem(0)->FolderParams()->IncludeProfileFilters);
            EXPECT_EQ(saved->GetBackupItem(0)->FolderParams()->GetFilterOptions()->GetExcludeFilters()->Count(),
                      item->FolderParams()->GetFilterOptions()->GetExcludeFilters()->Count());
        } else {
            // Covers the cancelled row and the embedded one. In the latter the item has changed in
            // memory, and saving is left to whoever embeds the view.
            EXPECT_EQ(after, before);
        }
        // Unlocked afterwards: another holder can lock it.
        TBackupSet other(Profile->FileName, TBackupSet::cmLoad);
        EXPECT_FALSE(other.CheckInUse());
        // The view shows the item again (refreshed or reopened).
        EXPECT_NE(Node(0), nullptr);
        // Both go before the next row calls Open, the frame first, because Open replaces the
        // profile before it replaces the frame.
        Frame.reset();
        Profile.reset();
    }
}

// "View..." of a registry item shows the key's export in the viewer; a missing key is an error.
TEST_F(ItemsView, ViewRegistryShowsTheKeyExport)
{
    auto store = std::make_shared<zevb::platform::FileRegistryStore>(Posix("reg/machine"), Posix("reg/user"));
    // The store is global, so it is set before the view reads the registry and taken away again at
    // the end of the test.
    zevb::platform::SetRegistryStore(store);
    const QString key = "Software\\Items Test";
    ASSERT_TRUE(store->CreateKey(zevb::platform::RegistryRoot::CurrentUser, key));
    const QString text = QString::fromUtf8("Wert \xc3\xbc \"quoted\"");
    // A registry string is stored as UTF-16 with a closing zero. The text has 15 characters, which
    // makes 30 bytes, and the two zero bytes bring it to 32.
    QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    utf16.append(2, '\0');
    ASSERT_TRUE(store->WriteValue(zevb::platform::RegistryRoot::CurrentUser, key, "Name", 1 /* REG_SZ */, utf16));
    Open([&](TBackupSet& set) {
        for (const char* k : {"HKEY_CURRENT_USER\\Software\\Items Test", "HKEY_CURRENT_USER\\Software\\Missing"}) {
            TBackupItem* reg = set.GetBackupItems()->Add();
            reg->SetBIType(biRegistry);
            reg->RegistryParams()->Key = k;
        }
    });
    QStringList viewed;
    QString shownText;
    // Takes the viewer's place and reads the file while the call runs, so the test does not rely
    // on the export staying on disk afterwards.
    MainHooks().ViewFile = [&](const QString& path) {
        viewed << path;
        QFile f(zevb::platform::NativePath(path));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            // The text starts after two bytes, where a UTF-16 file has its byte order mark; the
            // rest is counted in units of two bytes.
            shownText = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        }
    };
    Frame->BackupTree()->SetFocusedNode(Node(0));
    EXPECT_TRUE(Frame->MenuState().ViewRegistry);
    Frame->findChild<QAction*>("menuBIViewRegistry")->trigger();
    ASSERT_EQ(viewed.size(), 1);
    EXPECT_TRUE(viewed.first().endsWith(".reg"));
    EXPECT_TRUE(shownText.contains("[HKEY_CURRENT_USER\\Software\\Items Test]")) << shownText.toStdString();
    // In the export a quotation mark inside a value gets a backslash in front, while the umlaut
    // stays as it is.
    EXPECT_TRUE(shownText.contains(QString::fromUtf8("\"Name\"=\"Wert \xc3\xbc \\\"quoted\\\"\""))) << shownText.toStdString();
    Shown.clear();
    Frame->BackupTree()->SetFocusedNode(Node(1));
    Frame->findChild<QAction*>("menuBIViewRegistry")->trigger();
    // The count is still the one from the first key: for the missing key an error is shown and the
    // viewer is not called.
    EXPECT_EQ(viewed.size(), 1);
    EXPECT_TRUE(ShownContains("Cannot open HKEY_CURRENT_USER\\Software\\Missing"));
    zevb::platform::SetRegistryStore(nullptr);
}

TEST_F(ItemsView, ViewSettingsDialogWritesBackOnOK)
{
    TProfileItemsViewSettings settings;
    TfrmProfileItemsViewSettings dialog;
    dialog.Load(&settings);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("rbCategories")->isChecked());
    dialog.show();
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(&dialog, QStringLiteral("frmprofileitemsviewsettings")));
    // The clicks work on the dialog's controls; the settings object gets its values through Store,
    // which the test calls directly. The two fields that nobody clicked must come back as they
    // were loaded.
    dialog.findChild<QRadioButton*>("rbExecutionOrder")->click();
    dialog.findChild<QCheckBox*>("cbShowExcluded")->click();
    dialog.Store(&settings);
    EXPECT_FALSE(settings.GroupByCat);
    EXPECT_FALSE(settings.ShowExcluded);
    EXPECT_TRUE(settings.AutoExpand);
    EXPECT_TRUE(settings.ShowIncluded);
}

// The running program whose window has the items view (the window's other half headless).
struct ProgramWithItemsView {
    TZEVBProgramHarness Harness;
    TframeBackupItems* View = nullptr;
    std::unique_ptr<TZEVBItemsMainWindow> Window;
    TZEVBHeadlessMainWindow Rest;
    // The hooks have to be in place before Harness.Start, which makes the window and its views.
    // They hold this object's address, so it must stay where it is for as long as the program
    // runs.
    ProgramWithItemsView()
    {
        MainHooks().CreateViews = [this](QMainWindow* w) { View = CreateMainItemsView(w); };
        MainHooks().MainWindowInterface = [this]() -> IZEVBMainWindow* {
            // Built at the first request and then kept, because it needs the items view, which
            // exists only once CreateViews has run.
            if (!Window)
                Window = std::make_unique<TZEVBItemsMainWindow>(&Rest, MainItemsView());
            return Window.get();
        };
    }
};

// In the running program: the window's items view shows the open profile's folder and the size
// preview fills its size column.
TEST(ItemsViewInProgram, OpenProfileListsItsFolderAndTheSizePreview)
{
    ProgramWithItemsView program;
    TZEVBProgramHarness& harness = program.Harness;
    // A reference to the pointer, not a copy: it is still null here and is filled by the
    // CreateViews hook during Start.
    TframeBackupItems*& view = program.View;
    QTemporaryDir data;
    synctest::WriteFile(data.path() + "/a.bin", QByteArray(3000, 'a'));
    synctest::WriteFile(data.path() + "/b.bin", QByteArray(1000, 'b'));
    harness.QueueAnswer(mrOk);
    harness.QueueAnswer(mrOk);
    TfrmMain* main = harness.Start();
    ASSERT_TRUE(main);
    ASSERT_TRUE(view);
    ASSERT_TRUE(GlobalBackupSetManager());
    const QString file = zevb::platform::WindowsPath(harness.Root() + "/p.xml");
    {
        // The new set lives in a block of its own, so it is saved and gone before the same file is
        // opened below.
        TBackupSet set(file, TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        TBackupItem* item = set.GetBackupItems()->Add();
        item->ItemID = set.NewItemID(item);
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(data.path()) + "\\");
        ASSERT_TRUE(set.SaveProfile());
    }
    TBackupSet profile(file, TBackupSet::cmLoad);
    GlobalBackupSetManager()->OpenProfile(&profile);
    TZEVTreeNode* node = view->ItemNode(profile.GetBackupItem(0));
    ASSERT_TRUE(node);
    view->BackupTree()->expand(view->BackupTree()->Model()->IndexOf(node));
    QStringList names = ChildCaptions(view->ItemNode(profile.GetBackupItem(0)));
    names.sort();
    EXPECT_EQ(names, QStringList({"a.bin", "b.bin"}));
    // The spy is connected before the preview starts, so that a quick finish is not missed.
    QSignalSpy done(GlobalBackupSetManager(), &TBackupSetManager::PreviewFinished);
    GlobalBackupSetManager()->StartSizePreview(&profile);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !done.isEmpty(); }, 20000));
    // The sum of the two files, 3000 and 1000 bytes, shown at the folder's item.
    EXPECT_EQ(view->ItemNode(profile.GetBackupItem(0))->Data.Size, 4000);
    // Where the window places the view is the layout's business; shown here at a usable size.
    view->resize(800, 300);
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(view, QStringLiteral("framebackupitems_main")));
    // The profile is a local made after the program, so it is destroyed first. Controller and view
    // have to let go of it before that.
    GlobalBackupSetManager()->CloseProfile();
    view->Clear();
}

// In the running program: Compare asks for the tool when none is set, opens the options on its
// tools page, and runs the tool with the file and its copy extracted from the current archive as
// two arguments (a name with blanks and quotes arrives whole).
TEST(ItemsViewInProgram, CompareRunsTheToolOnTheFileAndItsArchivedCopy)
{
    ProgramWithItemsView program;
    TZEVBProgramHarness& harness = program.Harness;
    TframeBackupItems*& view = program.View;
    TfrmMain* main = harness.Start();
    ASSERT_TRUE(main);
    ASSERT_TRUE(view);
    const QString src = harness.Root() + "/src";
    const QString name = "a \"quoted\" name 'x'.txt";
    QDir().mkpath(src);
    synctest::WriteFile(src + "/" + name, "archived contents");
    TBackupSet* profile = MakeListedZipProfile("compare", zevb::platform::WindowsPath(src),
                                               zevb::platform::WindowsPath(harness.Root() + "/tgt"));
    ASSERT_TRUE(profile);
    // The backup has to be finished before the file is overwritten below; only then do the
    // archived copy and the current file differ.
    ASSERT_TRUE(GlobalJobManager()->StartJob(profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 120000));
    synctest::WriteFile(src + "/" + name, "current contents");

    TBackupSetManager* controller = GlobalBackupSetManager();
    controller->OpenProfile(profile);
    // The archive the user selects in the archives view.
    const int archives = profile->GetArchiveItems()->Count();
    ASSERT_GT(archives, 0);
    // The last archive is made the current one, since Compare takes the file's copy from there.
    controller->SetCurrentArchive(profile->GetArchiveItem(archives - 1));
    TZEVTreeNode* item = view->ItemNode(profile->GetBackupItem(0));
    ASSERT_TRUE(item);
    view->BackupTree()->expand(view->BackupTree()->Model()->IndexOf(item));
    TZEVTreeNode* file = ChildByCaption(view->ItemNode(profile->GetBackupItem(0)), name);
    ASSERT_TRUE(file);
    view->BackupTree()->SetFocusedNode(file);
    TItemsMenuState state = view->MenuState();
    EXPECT_TRUE(state.Compare);
    EXPECT_TRUE(state.CompareEnabled);

    // The stand-in tool writes its arguments one a line and a copy of the second file.
    const QString out = harness.Root() + "/compare";
    QDir().mkpath(out);
    const QString tool = out + "/tool.sh";
    // The arguments go to a temporary name first, then the second file is copied, and the rename
    // comes last. Once args.txt exists, copy.txt is complete as well, so the test can wait for
    // that one file.
    synctest::WriteFile(tool, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out
                                      + "/args.tmp'\ncat \"$2\" > '" + out + "/copy.txt'\nmv '" + out + "/args.tmp' '"
                                      + out + "/args.txt'\n").toUtf8());
    // Without the owner's execute right the script could not be started.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TZVBSettings* settings = GlobalProgramSettings();
    // An empty path is what makes Compare ask for a tool.
    settings->optCompareToolPath.clear();
    int optionsPage = -1;
    // Plays the options dialog: it notes the page it was asked for and sets the tool before it
    // reports OK. The starting value -1 shows after the No that it was not opened.
    DialogRunners().Options = [&](int page) {
        optionsPage = page;
        settings->optCompareToolPath = zevb::platform::WindowsPath(tool);
        return 1;
    };
    // First No: nothing runs; then Yes, the options dialog sets the tool and the compare goes on.
    harness.QueueAnswer(mrNo);
    view->findChild<QAction*>("menuBICompare")->trigger();
    EXPECT_EQ(optionsPage, -1);
    harness.QueueAnswer(mrYes);
    view->findChild<QAction*>("menuBICompare")->trigger();
    EXPECT_EQ(optionsPage, 1);
    const bool ran = TZEVBProgramHarness::WaitFor([&] { return QFileInfo::exists(out + "/args.txt"); }, 20000);
    QStringList boxes;
    // Gathered before the check so that a failed run reports the messages that the program showed
    // instead.
    for (const auto& box : harness.Boxes())
        boxes << box.Text;
    ASSERT_TRUE(ran) << boxes.join('|').toStdString();
    // The script writes one argument a line, so a name broken up at its blanks would give more
    // than two lines.
    const QStringList args = QString::fromUtf8(synctest::ReadFile(out + "/args.txt")).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 2) << args.join('|').toStdString();
    EXPECT_EQ(args[0], src + "/" + name);
    EXPECT_NE(args[1], args[0]);
    // The contents show that the second argument is the copy from the archive; the file on disk
    // now reads "current contents".
    EXPECT_EQ(synctest::ReadFile(out + "/copy.txt"), QByteArray("archived contents"));
    bool asked = false;
    for (const auto& box : harness.Boxes())
        asked = asked || box.Text.contains("You have not specified an application for file comparison.");
    EXPECT_TRUE(asked);
    controller->CloseProfile();
    view->Clear();
}

} // namespace

} // namespace profileitems_test
