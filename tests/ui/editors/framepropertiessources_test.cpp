// The profile editor's sources page: the file browser over a real folder tree with awkward names,
// its ticks and clears that become items and exclusions, the profile filters, the properties of a
// node, and a tick and a clear that reach the saved profile file.
#include "programharness.h"

#include "dialogrunners.h"
#include "editorrunners.h"
#include "framebackupitems.h"
#include "framepropertiessources.h"
#include "frmproperties.h"
#include "shellbrowsermodel.h"
#include "sourcesbrowser.h"
#include "zevbglobals.h"
#include "zevvirtualtrees.h"
#include "zevwizard.h"

#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace framepropertiessources_test {

namespace pf = zevb::platform;

namespace {


// Keeps the stored order, so the tests that compare the list also check where a new entry was put.
QStringList Entries(const TZEVFileMaskCollection* entries)
{
    QStringList list;
    for (int i = 0; i < entries->Count(); ++i)
        list << entries->GetItem(i)->FileExts;
    return list;
}

// A file's bytes, empty when it is missing.
QByteArray FileBytes(const QString& path)
{
    // An absent file and an empty one both give no bytes. The before and after comparisons thus
    // also hold when the profile was never written, and fail as soon as a save puts content there.
    QFile f(pf::NativePath(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for write truncates, so running this again on an existing tree restores the same
// content. The byte counts matter to the size checks, and the default leaves one byte. A failed
// open ends only this helper, not its caller.
void Touch(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Gives each test a page bound to a new profile whose single item is the folder "data" of a
// temporary tree. Nodes are found by native paths, while the item and its exclusions hold Windows
// paths, so expected entries go through Win().
class SourcesPageTest : public ::testing::Test {
protected:
    // The table test calls this by hand for each row on the same temporary folder, so every step
    // must cope with a tree that already exists and reset what the last row left in the members.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/tree");
        data = root + QStringLiteral("/data");
        // The names are chosen to collide: Docs and docs differ only in case, so the tree needs a
        // case-sensitive file system, and Pro is a prefix of Projects. The last name is not
        // Latin-1, hence fromUtf8. mkpath also creates the parents and accepts folders that are
        // already there.
        for (const char* sub : {"sub/deep", "Docs", "docs", "Pro", "Projects/inner", "elsewhere", "Ünï 名"})
            QDir().mkpath(data + QLatin1Char('/') + QString::fromUtf8(sub));
        Touch(data + QStringLiteral("/sub/a.txt"), "aaaa");
        Touch(data + QStringLiteral("/sub/b.log"), "bb");
        Touch(data + QStringLiteral("/sub/deep/c.txt"));
        Touch(data + QStringLiteral("/Docs/x.txt"));
        Touch(data + QStringLiteral("/docs/x.txt"));
        Touch(data + QStringLiteral("/Projects/x.txt"));
        Touch(data + QStringLiteral("/name:with colon.txt"), "12345");
        Touch(data + QStringLiteral("/Ünï 名/ß.txt"));
        Touch(data + QStringLiteral("/elsewhere/inner.txt"));
        // isSymLink looks at the link itself, not at its target. QFile::link fails when the name
        // is taken, so a repeated SetUp must skip it.
        if (!QFileInfo(data + QStringLiteral("/linkdir")).isSymLink()) {
            ASSERT_TRUE(QFile::link(data + QStringLiteral("/elsewhere"), data + QStringLiteral("/linkdir")));
        }
        profile = std::make_unique<TBackupSet>(dir.path() + QStringLiteral("/p.xml"), TBackupSet::cmNew);
        profile->LoadProfileData();
        profile->EnsureProfileID();
        item = profile->GetBackupItems()->Add();
        // The ID is handed out once the item is in the profile; the row that adds a second item
        // checks that the two IDs differ.
        item->ItemID = profile->NewItemID(item);
        item->FolderParams()->FileType = ftFolder;
        // This makes "data" the item's root: everything below it starts ticked unless a filter or
        // an exclusion says otherwise.
        item->FolderParams()->SetPath(Win(data));
        Texts.clear();
        Box = std::make_shared<TZEVHeadlessMessageBox>();
        // Records only the text of each box. The sink captures the fixture, which is why TearDown
        // installs another handler before the fixture goes away.
        Box->SetSink([this](const QString&, const QString& text, int, int) { Texts << text; });
        // Installed before the page is built, so that boxes raised while it loads are recorded as
        // well.
        SetMessageBoxHandler(Box);
        page = std::make_unique<TframePropertiesSources>();
        page->Init(nullptr);
        page->resize(900, 600);
        page->LoadProfile(profile.get());
    }

    void TearDown() override
    {
        // The page is bound to the profile, so it goes first. Resetting an empty pointer does
        // nothing, which lets the framework's own TearDown follow the one that the table test
        // calls by hand.
        page.reset();
        // The runners are shared by the whole program and hold lambdas that capture test locals by
        // reference; left in place they would dangle in the next test.
        DialogRunners() = TZEVBDialogRunners();
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
    }

    // An empty string stands for no box at all, so a check on the text fails normally instead of
    // reading the last entry of an empty list.
    QString LastBox() const { return Texts.isEmpty() ? QString() : Texts.last(); }

    static QString Win(const QString& posix) { return pf::WindowsPath(posix); }
    TZEVShellBrowserModel* Model() const { return page->Browser(); }

    // Folders are listed only when opened, so a test opens a folder before it looks up nodes below
    // it. The result can be null, which callers assert on where they need the node.
    TZEVShellNode* Open(const QString& folder) { return OpenBrowserFolder(page.get(), folder); }

    // A node of the browser; a missing one fails the test and gives a stand-in, so that the
    // checks that follow fail rather than end the whole test program.
    TZEVShellNode* NodeAt(const QString& path)
    {
        TZEVShellNode* node = Model()->FindNode(path);
        EXPECT_NE(node, nullptr) << path.toStdString();
        if (node)
            return node;
        if (!Missing)
            Missing = std::make_unique<TZEVShellNode>();
        return Missing.get();
    }
    TZEVShellNode* Node(const QString& relative) { return NodeAt(data + QLatin1Char('/') + relative); }

    void Toggle(TZEVShellNode* node)
    {
        if (node == Missing.get()) {
            ADD_FAILURE() << "no such node to toggle";
            return;
        }
        ToggleBrowserNode(page.get(), node);
    }

    // Reads through the current item on each call, so it follows SetUp and a reload that replace
    // the item. It must not be used once the item has been deleted, and the row that clears the
    // item node keeps off it.
    TBackupFilterOptions* Options() const { return item->GetFilterOptions(); }

    TZEVBProgramHarness h; // settings folders and dialog answers of its own
    // Members are destroyed in reverse order, so the folder tree is removed only after the page
    // and the profile are gone.
    QTemporaryDir dir;
    QString root, data;
    std::unique_ptr<TBackupSet> profile;
    // Points into the profile's collection and owns nothing. Whoever replaces the profile has to
    // fetch it again.
    TBackupItem* item = nullptr;
    // Declared after the profile so that it is destroyed before it.
    std::unique_ptr<TframePropertiesSources> page;
    std::shared_ptr<TZEVHeadlessMessageBox> Box;
    QStringList Texts;
    std::unique_ptr<TZEVShellNode> Missing;
};

TEST_F(SourcesPageTest, BrowserListsAwkwardNamesAndNeverFollowsLinks)
{
    auto* tabs = page->findChild<QTabBar*>(QStringLiteral("tabSheets"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral(" All Items "));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral(" Browser "));
    // The page has not been shown, so isVisible would be false for every child. isVisibleTo asks
    // whether the button would appear if the page did.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("btnRemote"))->isVisibleTo(page.get()));
    // Runner buttons stay hidden while their runners are unset.
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("btnFolder"))->isVisibleTo(page.get()));

    TZEVShellNode* folder = Open(data);
    ASSERT_TRUE(folder);
    // The folder that is itself the profile's item has its own kind, apart from the plain folders
    // around and below it.
    EXPECT_EQ(folder->Kind, bnkItem);
    EXPECT_TRUE(folder->Checked);
    EXPECT_EQ(folder->Comment, QStringLiteral("Backup Folder"));
    QStringList names;
    for (auto& child : folder->Children)
        names << child->Name;
    // Real folders come first, sorted without regard to case: elsewhere stands before Pro. The
    // link to a folder follows them, although by name alone it would stand before Pro, and the
    // file is last.
    EXPECT_EQ(names, (QStringList{"Docs", "docs", "elsewhere", "Pro", "Projects", "sub", "Ünï 名", "linkdir",
                                  "name:with colon.txt"}));
    TZEVShellNode* colon = Node(QStringLiteral("name:with colon.txt"));
    EXPECT_TRUE(colon->Checked);
    EXPECT_EQ(colon->Kind, bnkFile);
    // The file holds the five bytes 12345.
    EXPECT_EQ(Model()->data(Model()->IndexOf(colon, TZEVShellBrowserModel::colSize)).toString(),
              QLocale().formattedDataSize(5));
    EXPECT_FALSE(Model()->data(Model()->IndexOf(colon, TZEVShellBrowserModel::colType)).toString().isEmpty());
    EXPECT_EQ(Model()->data(Model()->IndexOf(colon, TZEVShellBrowserModel::colAttributes)).toString(),
              AttributesToText(colon->Attributes));
    // A link to a folder shows as a link and is never listed.
    TZEVShellNode* link = Node(QStringLiteral("linkdir"));
    EXPECT_TRUE(link->IsLink);
    EXPECT_TRUE(link->Children.empty());
    // Expanding is tried through the view and directly on the model, since either route could
    // start a listing. Following links could lead out of the folder or round in a circle.
    page->BrowserTree()->expand(Model()->IndexOf(link));
    Model()->Expand(link);
    EXPECT_EQ(link->ListState, TZEVShellNode::lsNotListed);
    EXPECT_TRUE(Model()->flags(Model()->IndexOf(link)) & Qt::ItemNeverHasChildren);
    // An unlisted folder shows one "Scanning..." row until it is expanded.
    TZEVShellNode* sub = Node(QStringLiteral("sub"));
    ASSERT_EQ(sub->Children.size(), 1u);
    EXPECT_TRUE(sub->Children.front()->IsPlaceholder);
    EXPECT_EQ(sub->Children.front()->Name, QStringLiteral("Scanning..."));
    TZEVShellNode* unicode = Open(data + QStringLiteral("/Ünï 名"));
    ASSERT_TRUE(unicode);
    // An unlisted folder also has exactly one child, the placeholder, so the count proves little
    // without the name check that follows.
    ASSERT_EQ(unicode->Children.size(), 1u);
    EXPECT_EQ(unicode->Children.front()->Name, QStringLiteral("ß.txt"));
    EXPECT_TRUE(unicode->Children.front()->Checked);
    TZEVBProgramHarness::SaveScreen(page.get(), QStringLiteral("framePropertiesSources_browser"));

    // The top level: home, "/", the mapped drives and the network root.
    pf::SetDriveMapping(QLatin1Char('D'), data);
    // The drive mapping is global state. It is set just for this call and withdrawn before the
    // checks, so a failing check cannot leave it behind for other tests.
    const auto top = TframePropertiesSources::TopLevelFolders();
    pf::SetDriveMapping(QLatin1Char('D'), QString());
    QStringList paths;
    for (const auto& [caption, path] : top)
        paths << path;
    EXPECT_EQ(paths, (QStringList{QDir::homePath(), QStringLiteral("/"), data, pf::NetworkRoot()}));
}

// Each row runs on its own profile and page: SetUp, prepare, reload, open the folders, act, check,
// TearDown. The lambdas capture the fixture and call Options() and Node() only when they run, so
// they see the current row's objects and not those that existed when the table was built.
TEST_F(SourcesPageTest, TicksAndClearsBecomeExclusionsAndItems)
{
    // Can be computed once for all rows, because the temporary folder stays the same while profile
    // and page change.
    const QString sub = Win(data + QStringLiteral("/sub"));
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> act;
        std::function<void()> check;
    };
    const QList<Row> rows = {
        {"full_path_off_no", [&] { Options()->FullPathExcludeFiltersEnabled = false; },
         [&] {
             // The answer is queued first because the question comes up inside Toggle. No must
             // leave everything as it was: the tick, the disabled filters and the empty list.
             Box->QueueAnswer(mrNo);
             Toggle(Node(QStringLiteral("sub")));
         },
         [&] {
             EXPECT_TRUE(LastBox().startsWith(QStringLiteral("Full Path Exclusion Filters are disabled")));
             EXPECT_TRUE(Node(QStringLiteral("sub"))->Checked);
             EXPECT_FALSE(Options()->FullPathExcludeFiltersEnabled);
             EXPECT_TRUE(Entries(Options()->GetExcludeFolders()).isEmpty());
         }},
        {"full_path_off_yes", [&] { Options()->FullPathExcludeFiltersEnabled = false; },
         [&] {
             // Yes does two things, turning the full path filters on and adding the exclusion.
             // Without the first the new entry would have no effect.
             Box->QueueAnswer(mrYes);
             Toggle(Node(QStringLiteral("sub")));
         },
         [&] {
             TZEVShellNode* node = Node(QStringLiteral("sub"));
             EXPECT_FALSE(node->Checked);
             EXPECT_TRUE(node->Excluded);
             EXPECT_TRUE(Options()->FullPathExcludeFiltersEnabled);
             EXPECT_EQ(Entries(Options()->GetExcludeFolders()), QStringList{sub});
             // The children lose their ticks through the folder alone; the single entry checked
             // above shows that none gets an exclusion of its own.
             for (auto& child : node->Children)
                 EXPECT_FALSE(child->Checked) << child->Name.toStdString();
         }},
        {"folder_with_excluded_files",
         [&] {
             // Entries are full Windows paths, so the suffixes use backslashes. One file and one
             // folder below sub are excluded before sub itself is cleared.
             Options()->GetExcludeFiles()->Add()->FileExts = sub + QStringLiteral("\\a.txt");
             Options()->GetExcludeFolders()->Add()->FileExts = sub + QStringLiteral("\\deep");
         },
         [&] {
             // Checked before the toggle to show that entries already in the profile reach the
             // nodes when the page loads.
             EXPECT_FALSE(Node(QStringLiteral("sub/a.txt"))->Checked);
             EXPECT_TRUE(Node(QStringLiteral("sub/a.txt"))->Excluded);
             EXPECT_EQ(Node(QStringLiteral("sub/a.txt"))->Comment, QStringLiteral("File excluded"));
             Toggle(Node(QStringLiteral("sub")));
         },
         [&] {
             EXPECT_TRUE(Entries(Options()->GetExcludeFiles()).isEmpty());
             // The entry for sub\deep is gone because the entry for sub now covers it, just as the
             // one for a.txt left the file list.
             EXPECT_EQ(Entries(Options()->GetExcludeFolders()), QStringList{sub});
             EXPECT_FALSE(Node(QStringLiteral("sub/a.txt"))->Excluded); // flags go with the clear
         }},
        {"pro_keeps_projects",
         [&] {
             // Clearing a folder drops the entries below it, and that match must end at a path
             // separator. The path of Pro is a plain text prefix of ...\Projects\x.txt, but the
             // next character is j and not a backslash, so both Projects entries must stay.
             Options()->GetExcludeFiles()->Add()->FileExts = Win(data + QStringLiteral("/Projects/x.txt"));
             Options()->GetExcludeFolders()->Add()->FileExts = Win(data + QStringLiteral("/Projects/inner"));
         },
         [&] { Toggle(Node(QStringLiteral("Pro"))); },
         [&] {
             EXPECT_EQ(Entries(Options()->GetExcludeFiles()),
                       QStringList{Win(data + QStringLiteral("/Projects/x.txt"))});
             // The new entry is appended after the existing one.
             EXPECT_EQ(Entries(Options()->GetExcludeFolders()),
                       (QStringList{Win(data + QStringLiteral("/Projects/inner")), Win(data + QStringLiteral("/Pro"))}));
         }},
        {"file_under_cleared_folder", [] {},
         [&] {
             // The first toggle clears the folder and with it a.txt, so the second one is an
             // attempt to tick the file. It is refused, and the file list stays empty.
             Toggle(Node(QStringLiteral("sub")));
             Toggle(Node(QStringLiteral("sub/a.txt")));
         },
         [&] {
             EXPECT_EQ(LastBox(), QStringLiteral("Cannot include this item. Parent folder is not selected."));
             EXPECT_FALSE(Node(QStringLiteral("sub/a.txt"))->Checked);
             EXPECT_TRUE(Entries(Options()->GetExcludeFiles()).isEmpty());
         }},
        {"outside_folder_holding_item", [] {},
         [&] {
             // The root contains the folder of the existing item. Ticking it would make a second
             // item that encloses the first, so the page refuses and the count stays at one.
             Toggle(NodeAt(root));
         },
         [&] {
             EXPECT_TRUE(LastBox().startsWith(QStringLiteral("Cannot set backup item.")));
             EXPECT_FALSE(NodeAt(root)->Checked);
             EXPECT_EQ(profile->GetBackupItems()->Count(), 1);
         }},
        {"clear_item_node", [] {},
         [&] { Toggle(NodeAt(data)); },
         [&] {
             // Clearing the item's own node deletes the item instead of adding an exclusion. The
             // nodes below must drop their pointers to it too, hence the check on sub.
             TZEVShellNode* node = NodeAt(data);
             EXPECT_EQ(profile->GetBackupItems()->Count(), 0);
             EXPECT_EQ(node->Kind, bnkFolder);
             EXPECT_FALSE(node->Checked);
             EXPECT_EQ(node->Item, nullptr);
             EXPECT_TRUE(node->Comment.isEmpty());
             EXPECT_EQ(Node(QStringLiteral("sub"))->Item, nullptr);
             EXPECT_TRUE(Texts.isEmpty()); // no question
         }},
        {"case_twins", [] {},
         [&] { Toggle(Node(QStringLiteral("Docs"))); },
         [&] {
             // Paths are compared with their case. If case were ignored, excluding Docs would
             // clear docs and its file as well.
             EXPECT_FALSE(Node(QStringLiteral("Docs"))->Checked);
             EXPECT_TRUE(Node(QStringLiteral("docs"))->Checked);
             EXPECT_TRUE(Node(QStringLiteral("docs/x.txt"))->Checked);
             EXPECT_EQ(Entries(Options()->GetExcludeFolders()), QStringList{Win(data + QStringLiteral("/Docs"))});
         }},
        {"exclude_and_include_file", [] {},
         [&] {
             Toggle(Node(QStringLiteral("name:with colon.txt")));
             // Checked between the two toggles, because the second one removes the entry again.
             EXPECT_EQ(Entries(Options()->GetExcludeFiles()),
                       QStringList{Win(data + QStringLiteral("/name:with colon.txt"))});
             // The size is kept as a running difference: clearing the five-byte file takes it from
             // 0 to -5, and ticking the file again brings it back to 0.
             EXPECT_EQ(item->IncludedSize, -5);
             Toggle(Node(QStringLiteral("name:with colon.txt")));
         },
         [&] {
             EXPECT_TRUE(Node(QStringLiteral("name:with colon.txt"))->Checked);
             EXPECT_TRUE(Entries(Options()->GetExcludeFiles()).isEmpty());
             EXPECT_EQ(item->IncludedSize, 0);
         }},
        {"new_item_outside", [&] { item->FolderParams()->SetPath(Win(data + QStringLiteral("/sub"))); },
         [&] { Toggle(Node(QStringLiteral("Docs"))); },
         [&] {
             // The next line reads the second item, so the count must hold first. A failure here
             // leaves only this lambda, and the row still reaches its TearDown.
             ASSERT_EQ(profile->GetBackupItems()->Count(), 2);
             TBackupItem* added = profile->GetBackupItem(1);
             EXPECT_EQ(added->FolderParams()->GetPath(), Win(data + QStringLiteral("/Docs")));
             EXPECT_EQ(added->FolderParams()->FileType, ftFolder);
             EXPECT_TRUE(added->FolderParams()->SubFolders);
             EXPECT_FALSE(added->ItemID.isEmpty());
             EXPECT_NE(added->ItemID, item->ItemID);
             EXPECT_EQ(Node(QStringLiteral("Docs"))->Kind, bnkItem);
             EXPECT_EQ(Node(QStringLiteral("docs"))->Kind, bnkFolder);
             EXPECT_FALSE(Node(QStringLiteral("docs"))->Checked);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.prepare();
        // SetUp loaded the profile before prepare changed it, so the page has to load it again to
        // see the changes.
        page->LoadProfile(profile.get());
        // Drops anything recorded during setup and loading, so the row that expects no question
        // sees only the boxes of its own action.
        Texts.clear();
        ASSERT_TRUE(Open(data));
        // The rows look up nodes inside these folders, which exist only after the folders have
        // been listed.
        Open(data + QStringLiteral("/sub"));
        Open(data + QStringLiteral("/Docs"));
        Open(data + QStringLiteral("/docs"));
        row.act();
        row.check();
        TearDown();
    }
}

TEST_F(SourcesPageTest, ProfileFiltersClearMatchingNodesAsFiltered)
{
    // Plays the dialog: it edits the options it is given in place and returns mrOk. The mask needs
    // both switches, the one for the group of filters and the one for its masks.
    DialogRunners().FilterOptions = [](const QString& caption, TBackupFilterOptions* options, TBackupFilterOptions*,
                                       bool&) {
        EXPECT_EQ(caption, QStringLiteral("Profile Filter Options"));
        TBackupFilterItem* filter = options->GetFirstExcludeFilter();
        options->GetExcludeFilters()->FiltersEnabled = true;
        filter->MasksEnabled = true;
        filter->GetMasks()->Add()->FileExts = QStringLiteral("*.log");
        return int(mrOk);
    };
    // The profile's exclusions count where the item's own are on.
    item->GetFilterOptions()->GetExcludeFilters()->FiltersEnabled = true;
    page->LoadProfile(profile.get());
    Open(data + QStringLiteral("/sub"));
    // Confirms that the file starts ticked, so that its loss of the tick below can only come from
    // the new mask.
    EXPECT_TRUE(Node(QStringLiteral("sub/b.log"))->Checked);
    auto* button = page->findChild<QPushButton*>(QStringLiteral("btnProfileFilters"));
    ASSERT_TRUE(button && button->isVisibleTo(page.get()));
    button->click();
    TZEVShellNode* log = Node(QStringLiteral("sub/b.log"));
    EXPECT_FALSE(log->Checked);
    EXPECT_TRUE(log->Filtered);
    // Filtered and Excluded are separate states: the first comes from a mask, the second from a
    // full path entry. An excluded file can be ticked again, which removes its entry, while a
    // filtered one cannot.
    EXPECT_FALSE(log->Excluded);
    EXPECT_TRUE(Node(QStringLiteral("sub/a.txt"))->Checked);
    EXPECT_EQ(Model()->data(Model()->IndexOf(log), Qt::FontRole).value<QFont>().strikeOut(), true);
    // Ticking it again is refused.
    Texts.clear();
    Toggle(log);
    EXPECT_EQ(LastBox(), QStringLiteral("This file type is not included."));
    EXPECT_FALSE(log->Checked);
    TZEVBProgramHarness::SaveScreen(page.get(), QStringLiteral("framePropertiesSources_filtered"));
}

TEST_F(SourcesPageTest, PropertiesOfFilesAndFoldersReachTheOwner)
{
    QList<TZEVBPropertiesRequest> requests;
    DialogRunners().ShowProperties = [&](const TZEVBPropertiesRequest& r) { requests << r; };
    // Read and write for the owner give 6, read for the group gives 4, and others get 0, which is
    // the 0640 expected below.
    QFile::setPermissions(data + QStringLiteral("/sub/a.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    Open(data + QStringLiteral("/sub"));
    page->show();
    for (const QString& name : {QStringLiteral("sub/a.txt"), QStringLiteral("sub/deep")}) {
        TZEVShellNode* node = Node(name);
        QTreeView* tree = page->BrowserTree();
        tree->setCurrentIndex(Model()->IndexOf(node));
        const QPoint pos = tree->visualRect(Model()->IndexOf(node)).center();
        // The signal below returns only after the context menu has closed, so the key press must
        // be queued beforehand. The timer fires in the menu's own event loop, when the menu is the
        // active popup.
        QTimer::singleShot(0, page.get(), [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            TZEVBProgramHarness::SaveScreen(menu, QStringLiteral("framePropertiesSources_menu"));
            QTest::keyClick(menu, Qt::Key_P);
        });
        emit tree->customContextMenuRequested(pos);
    }
    page->hide();
    // Stops here if a request is missing, since the checks below index both.
    ASSERT_EQ(requests.size(), 2);
    // Gives the first value under the key, or an empty string if there is none, so a missing line
    // fails the checks below.
    auto line = [](const TZEVBPropertiesRequest& r, const QString& key) {
        for (const auto& [k, v] : r.Lines)
            if (k == key)
                return v;
        return QString();
    };
    EXPECT_EQ(requests[0].Title, QStringLiteral("a.txt"));
    EXPECT_TRUE(line(requests[0], QStringLiteral("Type:")).startsWith(QStringLiteral("File")));
    EXPECT_EQ(line(requests[0], QStringLiteral("Size:")), QStringLiteral("4"));
    EXPECT_EQ(line(requests[0], QStringLiteral("Permissions:")), QStringLiteral("0640"));
    EXPECT_TRUE(line(requests[1], QStringLiteral("Type:")).startsWith(QStringLiteral("Folder")));
    EXPECT_FALSE(line(requests[1], QStringLiteral("Modified:")).isEmpty());
}

TEST_F(SourcesPageTest, SynchronisationProfileHasNoBrowserAndEmptyProfileFailsItsCheck)
{
    TBackupSet sync(dir.path() + QStringLiteral("/s.xml"), TBackupSet::cmNew);
    sync.LoadProfileData();
    // Set before the page loads the profile, because the choice of tabs and buttons is made while
    // loading.
    sync.BackupSetType = bsSync;
    page->LoadProfile(&sync);
    EXPECT_EQ(page->findChild<QTabBar*>(QStringLiteral("tabSheets"))->count(), 1);
    // Its pairs are on the items view's synchronisation page; a pair is added through the
    // preview, which needs no runner, and folder items not at all.
    EXPECT_EQ(page->ItemsView()->GetActiveTree(), page->ItemsView()->SyncTree());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("btnAdd"))->isVisibleTo(page.get()));
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("btnFolder"))->isVisibleTo(page.get()));
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("btnSize"))->isVisibleTo(page.get()));
    Texts.clear();
    EXPECT_FALSE(page->ValidatePage());
    EXPECT_EQ(LastBox(), QStringLiteral("Please add items to profile."));
    // Besides showing that a profile with one item passes, this unbinds the page from the local
    // profile, which is destroyed at the end of the test while the page lives on.
    page->LoadProfile(profile.get());
    EXPECT_TRUE(page->ValidatePage());
}

// A profile saved with the browser's exclusions reads back with them, shown as excluded.
TEST_F(SourcesPageTest, ExclusionsSurviveSaveAndReload)
{
    Open(data + QStringLiteral("/sub"));
    Open(data + QStringLiteral("/Ünï 名"));
    Toggle(Node(QStringLiteral("Ünï 名/ß.txt")));
    Toggle(Node(QStringLiteral("sub/deep")));
    ASSERT_TRUE(profile->SaveProfile());
    // The page must let go of the old profile before the assignment below destroys it.
    page.reset();
    profile = std::make_unique<TBackupSet>(dir.path() + QStringLiteral("/p.xml"), TBackupSet::cmLoad);
    profile->LoadProfileData();
    ASSERT_EQ(profile->GetBackupItems()->Count(), 1);
    // The old pointer died with the first profile.
    item = profile->GetBackupItem(0);
    page = std::make_unique<TframePropertiesSources>();
    page->Init(nullptr);
    page->LoadProfile(profile.get());
    // The new page has listed nothing yet, so the folders must be opened again before their nodes
    // can be found.
    Open(data + QStringLiteral("/sub"));
    Open(data + QStringLiteral("/Ünï 名"));
    EXPECT_FALSE(Node(QStringLiteral("Ünï 名/ß.txt"))->Checked);
    EXPECT_EQ(Node(QStringLiteral("Ünï 名/ß.txt"))->Comment, QStringLiteral("File excluded"));
    EXPECT_FALSE(Node(QStringLiteral("sub/deep"))->Checked);
    EXPECT_EQ(Node(QStringLiteral("sub/deep"))->Comment, QStringLiteral("Folder excluded"));
    // A sibling of the excluded folder keeps its tick, so the reload did not spread the exclusion
    // to all of sub.
    EXPECT_TRUE(Node(QStringLiteral("sub/a.txt"))->Checked);
}

} // namespace

namespace {

// The buttons of other dialogs appear with their runners and reach them through the items view
// with the right kind; the item editor's changes show in the browser at once.
TEST_F(SourcesPageTest, RunnerButtonsAndBrowseOpenTheirDialogs)
{
    QStringList calls;
    DialogRunners().BackupItemAdd = [&](TBackupSet* p, int kind, int subKind) {
        EXPECT_EQ(p, profile.get());
        calls << QStringLiteral("add %1 %2").arg(kind).arg(subKind);
        // Only kind 1 adds something, a folder for subkind 1 and a file for subkind 0. The other
        // kinds are merely recorded, which makes three items in the end.
        if (kind == 1) {
            TBackupItem* added = p->GetBackupItems()->Add();
            added->FolderParams()->FileType = subKind == 1 ? ftFolder : ftFile;
            added->FolderParams()->SetPath(subKind == 1 ? QStringLiteral("C:\\elsewhere\\") : QStringLiteral("C:\\else.txt"));
        }
        return int(mrOk);
    };
    DialogRunners().BackupItemEdit = [&](TBackupSet* p, TBackupItem* edited) {
        EXPECT_EQ(p, profile.get());
        calls << QStringLiteral("edit %1").arg(p->GetBackupItems()->IndexOf(edited));
        edited->FolderParams()->SubFolders = false; // the item editor turns subfolders off
        return int(mrOk);
    };
    DialogRunners().FileSearch = [&](TBackupSet*) {
        calls << QStringLiteral("search");
        return int(mrOk);
    };
    const QByteArray before = FileBytes(profile->FileName);
    // SetUp loaded the page while no runner was set. Buttons follow their runners on loading, so
    // it is loaded again now.
    page->LoadProfile(profile.get());
    page->show();
    auto button = [&](const char* name) { return page->findChild<QToolButton*>(QLatin1String(name)); };
    for (const char* name : {"btnAdd", "btnFolder", "btnFile", "btnSearch", "btnRegistry", "btnFTP", "btnEdit"})
        EXPECT_TRUE(button(name)->isVisible()) << name;
    button("btnFolder")->click();
    button("btnFile")->click();
    button("btnRegistry")->click();
    button("btnFTP")->click();
    button("btnAdd")->click();
    button("btnSearch")->click();
    TframeBackupItems* view = page->ItemsView();
    ASSERT_EQ(profile->GetBackupItems()->Count(), 3); // the runner added two
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(view->ItemNode(profile->GetBackupItem(i)), nullptr) << i;
    TZEVBProgramHarness::SaveScreen(page.get(), QStringLiteral("framePropertiesSources_items"));
    // Nothing is locked or saved by the page: the editor saves.
    EXPECT_EQ(FileBytes(profile->FileName), before);
    EXPECT_FALSE(profile->IsBusy());

    // "Browse..." of the items view on the first item opens the browser at its folder.
    TZEVVirtualTree* tree = view->BackupTree();
    tree->SetFocusedNode(view->ItemNode(item));
    emit tree->customContextMenuRequested(tree->visualRect(tree->Model()->IndexOf(view->ItemNode(item))).center());
    QMenu* menu = view->PopupMenu();
    ASSERT_TRUE(menu->isVisible());
    QAction* browse = menu->findChild<QAction*>(QStringLiteral("menuBIBrowse"));
    ASSERT_TRUE(browse && browse->isVisible());
    // Unlike the browser's menu, this one does not block, so it can be inspected while open. It is
    // closed first and the action is then triggered directly.
    menu->close();
    browse->trigger();
    TZEVShellNode* folder = nullptr;
    // The folder is listed while the event loop runs, and its node may not exist at first, so it
    // is looked up again on each pass. The loop gives up after 500 waits of 10 ms, about five
    // seconds.
    for (int i = 0; i < 500 && !(folder && folder->ListState == TZEVShellNode::lsListed); ++i) {
        QTest::qWait(10);
        folder = Model()->FindNode(data);
    }
    ASSERT_TRUE(folder);
    EXPECT_EQ(page->BrowserTree()->currentIndex(), Model()->IndexOf(folder));
    EXPECT_TRUE(Node(QStringLiteral("sub"))->Checked);
    // Properties of the item node: the item editor, then the nodes follow its filters.
    page->BrowserTree()->setCurrentIndex(Model()->IndexOf(folder));
    // Queued ahead of the signal for the same reason as in the properties test: the menu blocks
    // until it is closed.
    QTimer::singleShot(0, page.get(), [] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            QTest::keyClick(popup, Qt::Key_P);
    });
    emit page->BrowserTree()->customContextMenuRequested(page->BrowserTree()->visualRect(Model()->IndexOf(folder)).center());
    // The runner switched subfolders off, so sub is now filtered, while the file lying directly in
    // the item's folder keeps its tick.
    EXPECT_FALSE(Node(QStringLiteral("sub"))->Checked);
    EXPECT_TRUE(Node(QStringLiteral("sub"))->Filtered);
    EXPECT_TRUE(Node(QStringLiteral("name:with colon.txt"))->Checked);
    // The calls stand in the order of the clicks. The last one comes from the browser's properties
    // command, as the Edit button is never clicked here; its 0 is the index of the first item.
    EXPECT_EQ(calls, (QStringList{"add 1 1", "add 1 0", "add 2 1", "add 3 1", "add 0 0", "search", "edit 0"}));
    page->hide();
}

// "All Items" is the items view on the bound profile: grouped by category with its own view
// settings, Edit and Delete act on its focused node, and the browser follows a deleted item.
TEST_F(SourcesPageTest, AllItemsIsTheItemsViewWithItsCommands)
{
    const QByteArray before = FileBytes(profile->FileName);
    TframeBackupItems* view = page->ItemsView();
    EXPECT_FALSE(view->LockProfileOnChange);
    EXPECT_TRUE(view->UseOwnViewSettings);
    EXPECT_FALSE(view->HideBrowseCommand);
    // Without global settings this only asks that the view has settings at all; with them, that
    // they are not the shared ones.
    EXPECT_NE(view->GetViewSettings(), GlobalProgramSettings() ? GlobalProgramSettings()->ProfileItemsViewSettings() : nullptr);
    TZEVTreeNode* node = view->ItemNode(item);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Data.Caption, data);
    ASSERT_NE(node->Parent(), nullptr); // the local files category
    EXPECT_EQ(node->Parent()->Data.Kind, nkCatLocal);
    // The folder lists below its node through the item's filters.
    item->GetFilterOptions()->GetExcludeFiles()->Add()->FileExts = Win(data + QStringLiteral("/name:with colon.txt"));
    // The exclusion was added just before, so the listing started by this expansion already takes
    // it into account.
    view->BackupTree()->expand(view->BackupTree()->Model()->IndexOf(node));
    node = view->ItemNode(item);
    TZEVTreeNode* colon = nullptr;
    for (int i = 0; i < node->ChildCount(); ++i)
        if (node->Child(i)->Data.Caption == QStringLiteral("name:with colon.txt"))
            colon = node->Child(i);
    ASSERT_NE(colon, nullptr);
    // Both bits must be set and the others are ignored: 0x23 would pass, 0x20 alone would not.
    EXPECT_EQ(colon->Data.Flags & 0x21, 0x21);

    // Edit without a runner: hidden; Delete asks and removes the item from the working copy.
    auto* edit = page->findChild<QToolButton*>(QStringLiteral("btnEdit"));
    auto* remove = page->findChild<QToolButton*>(QStringLiteral("btnDelete"));
    EXPECT_FALSE(edit->isVisibleTo(page.get()));
    // Delete acts on the focused node, so the item's node needs the focus before the button is
    // clicked.
    view->BackupTree()->SetFocusedNode(view->ItemNode(item));
    ASSERT_TRUE(remove->isEnabled());
    Box->QueueAnswer(mrNo);
    remove->click();
    EXPECT_EQ(profile->GetBackupItems()->Count(), 1);
    Box->QueueAnswer(mrYes);
    remove->click();
    EXPECT_TRUE(LastBox().startsWith(QStringLiteral("Are you sure you want to delete this item ?")));
    EXPECT_EQ(profile->GetBackupItems()->Count(), 0);
    // The item is gone from the profile in memory only; the file on disk has not been touched.
    EXPECT_EQ(FileBytes(profile->FileName), before);
    // The category went with its last item; the browser shows the folder as a plain one.
    EXPECT_EQ(view->BackupTree()->Model()->TopLevelCount(), 0);
    TZEVShellNode* folder = Open(data);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Kind, bnkFolder);
    EXPECT_FALSE(folder->Checked);
    EXPECT_FALSE(page->ValidatePage());
}

TEST_F(SourcesPageTest, DeletionModeOfCleanupProfiles)
{
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("btnDeletion"))->isVisibleTo(page.get()));
    profile->BackupSetType = bsCleanup;
    profile->SchredMode = shredDOD3X;
    // A value that is no list entry, so the check below fails if the dialog never opens.
    int shown = -1;
    // The entry goes both ways: it arrives as the position of the current mode and leaves as the
    // chosen one. Here shredDOD3X arrives as 2, and the 3 written back must become shredNSA7X.
    DialogRunners().DeletionOptions = [&](int& entry) {
        shown = entry;
        entry = 3;
        return int(mrOk);
    };
    // The profile's type changed after SetUp had loaded it, and the button appears only once the
    // page loads it again.
    page->LoadProfile(profile.get());
    auto* deletion = page->findChild<QPushButton*>(QStringLiteral("btnDeletion"));
    ASSERT_TRUE(deletion->isVisibleTo(page.get()));
    deletion->click();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(profile->SchredMode, shredNSA7X);
}

} // namespace

} // namespace framepropertiessources_test
