// The item editor on a real profile: the item list after adding, editing, cancelling and closing,
// each kind's page and checks, the embedded page of a plug-in library with its command sequence,
// storing plug-in items and groups, and installing and deleting plug-ins.
#include "programharness.h"
#include "programprofile.h"

#include "dialogrunners.h"
#include "backupsetsmanager.h"
#include "editorrunners.h"
#include "editortesthelpers.h"
#include "framebackupitems.h"
#include "zevbglobals.h"
#include "frmbackupitem.h"
#include "ftpconnectionbox.h"
#include "zevbuttonedit.h"
#include "zevbdatamodule.h"
#include "zevdialogqueue.h"
#include "zevimagesquare.h"
#include "zevvirtualtrees.h"

#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbservers.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace frmbackupitem_test {

namespace pf = zevb::platform;

namespace {

// The fixture drives a real item editor against a profile that exists in memory and a temporary
// folder. Several things it sets are shared by the whole process: dialog runners, message box
// handler, dialog queue, plug-in list, work settings and environment variables. SetUp and TearDown
// put them back, so a test that stops early does not affect the next one.
class ItemEditorTest : public ::testing::Test {
protected:
    // The temporary folder is checked first because the profile, the plug-in folder and the
    // command log all lie in it. A fatal assertion here makes gtest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        DialogRunners() = TZEVBDialogRunners();
        box = std::make_shared<TZEVHeadlessMessageBox>();
        // The sink keeps a pointer to this fixture, so the handler has to be replaced before the
        // fixture is destroyed; TearDown does that.
        box->SetSink([this](const QString&, const QString& text, int, int) { shown << text; });
        SetMessageBoxHandler(box);
        TZEVDialogQueue::Instance().Clear();
        profile = NewProfile(bsBackup);
        QDir().mkpath(dir.path() + "/plugins");
        // The plug-in list is shared between tests. It is pointed at this test's empty folder and
        // then cleared, so it starts without entries and a later Load() reads just what the test
        // wrote there.
        BackupItemPlugins().SetPluginFolder(pf::WindowsPath(dir.path() + "/plugins"));
        BackupItemPlugins().Clear();
        // The test page library takes its answers from these variables.
        // PluginRefusalAndDuplicateUse ends with ZEVB_ITEMPAGE_USED still set, and a failed
        // assertion can leave the other one set too, so both are cleared before each test.
        qunsetenv("ZEVB_ITEMPAGE_RESULT11");
        qunsetenv("ZEVB_ITEMPAGE_USED");
        // Environment values are bytes, so the path is converted with the encoding Qt uses for
        // file names.
        qputenv("ZEVB_ITEMPAGE_LOG", QFile::encodeName(dir.path() + "/commands.log"));
    }

    // The editor goes first, while the plug-in list, the message sink and the work settings it may
    // use are still in place. The shared state is reset after it.
    void TearDown() override
    {
        editor.reset();
        BackupItemPlugins().Clear();
        // A new box without a sink takes over, since the old one would write into the shown list
        // of a fixture that no longer exists.
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        // The work settings are a member of this fixture, so the global pointer would dangle once
        // the test is over.
        SetGlobalWorkSettings(nullptr);
        qunsetenv("ZEVB_ITEMPAGE_LOG");
    }

    // Makes a new profile with an ID, as the editor would meet it in the program. The type is set
    // after LoadProfileData(), so nothing that call fills in can replace it. A test that needs
    // another type makes a second profile and passes it to the editor itself.
    std::unique_ptr<TBackupSet> NewProfile(TZEVBackupSetType type)
    {
        auto made = std::make_unique<TBackupSet>(pf::WindowsPath(dir.path() + "/profile.xml"), TBackupSet::cmNew);
        made->LoadProfileData();
        made->EnsureProfileID();
        made->BackupSetType = type;
        return made;
    }

    // Puts a finished folder item straight into the list, without going through the editor. The
    // path is given in native form and converted to the Windows form the items store. The folder
    // is not created on disk. The list keeps the item and the caller just borrows the pointer.
    TBackupItem* AddFolder(const QString& native)
    {
        TBackupItem* item = profile->GetBackupItems()->Add();
        item->ItemID = profile->NewItemID(item);
        item->Group = "$BACKUP";
        item->FolderParams()->FileType = ftFolder;
        item->FolderParams()->SetPath(pf::WindowsPath(native));
        return item;
    }

    // The whole item list as the profile file would hold it.
    QByteArray Items() const { return profile->GetBackupItems()->GetXML(); }

    // Replaces the previous editor, which is destroyed here together with its widgets. Pointers
    // fetched with Child() or PluginEdit() before this call must be looked up again. The new
    // editor is still blank: the caller has to call one of the Prepare methods before showing it.
    TfrmBackupItem* Open()
    {
        editor = std::make_unique<TfrmBackupItem>();
        return editor.get();
    }

    // Walks the whole tree in node order, so it also finds nodes below the top level, such as a
    // plug-in under "Plugins". It returns the first node with that caption, or null, which the
    // tests use to check that a kind is not offered.
    TZEVTreeNode* KindNode(const QString& caption)
    {
        TZEVNodeModel* model = editor->KindTree()->Model();
        for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
            if (node->Data.Caption == caption)
                return node;
        return nullptr;
    }

    // Focuses the kind node as a click or an arrow key would.
    void Choose(const QString& caption)
    {
        // A fatal assertion in a helper leaves just the helper. The test goes on after a missing
        // node, and its next check of the page shows the consequence.
        TZEVTreeNode* node = KindNode(caption);
        ASSERT_NE(node, nullptr) << caption.toStdString();
        editor->KindTree()->SetFocusedNode(node);
        QCoreApplication::processEvents();
    }

    // Gives the object name of the current page, or an empty string when there is none, so a
    // comparison fails cleanly instead of following a null pointer.
    QString Page() const { return editor->ActivePage() ? editor->ActivePage()->objectName() : QString(); }

    void Screen(const QString& name) { TZEVBProgramHarness::SaveScreen(editor.get(), name); }

    // Writes a plug-in definition into the plug-in folder; the library is the test page plug-in.
    void WritePagePlugin(const QString& fileName, const QString& group, const QString& title)
    {
        // The copy must carry the name given as MainDLLName below. It is made once per test, since
        // QFile::copy() refuses to overwrite and a second plug-in definition can share the
        // library.
        const QString library = dir.path() + "/plugins/itempage.so";
        if (!QFile::exists(library)) {
            ASSERT_TRUE(QFile::copy(ZEVB_ITEMPAGE_PLUGIN, library));
        }
        TBackupItemPlugin plugin;
        plugin.Title = title;
        plugin.GroupStr = group;
        plugin.Category = "Tests";
        plugin.Description = "A page with one edit";
        TBackupItemPluginItemDefinition* definition = plugin.Add()->GetPluginItemDefinition();
        definition->Title = title + " item";
        definition->ItemStr = "Page";
        definition->ItemType = biPlugin;
        // With this level on a biPlugin definition the tests get the library's embedded page. The
        // definitions in GroupPageTicksAndStores leave the level alone and lead to the group page
        // instead.
        definition->PluginLevel = pluginLevel1Adv;
        definition->MainDLLName = "itempage.so";
        // The name is relative to the temporary folder, not to the plug-in folder.
        // "plugins/page.zbp" is therefore found by Load(), while plain "page.zbp" lies outside and
        // has to be installed first.
        plugin.SaveToFile(pf::WindowsPath(dir.path() + "/" + fileName));
    }

    // Call this before PrepareAdd(), so the plug-in is already loaded when the kind tree is
    // filled.
    void InstallPagePlugin()
    {
        WritePagePlugin("plugins/page.zbp", "$_PAGE", "Page Plugin");
        BackupItemPlugins().Load();
        ASSERT_EQ(BackupItemPlugins().Count(), 1);
    }

    // Returns the commands the page library has logged, one entry per line: the command number,
    // followed by its text if it has one, as in "10 pnlPlugin". A missing log means that no
    // command has arrived and gives an empty list. Skipping empty parts drops the piece after the
    // last line break.
    QStringList Commands() const
    {
        QFile log(dir.path() + "/commands.log");
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Removing the file is enough, because the library creates it again with its next command.
    // Later calls of Commands() then show just what came after this point.
    void ClearCommands() const { QFile::remove(dir.path() + "/commands.log"); }

    // Null while no page is embedded. The edit belongs to the page and goes with it, so the tests
    // look it up again after each change of node instead of keeping the pointer.
    QLineEdit* PluginEdit() const { return editor->PluginPanel()->findChild<QLineEdit*>("pluginPageEdit"); }

    // Members are destroyed in reverse order, so the folder, declared first, outlasts the profile
    // and the editor.
    QTemporaryDir dir;
    // Kept beside the global handler so that a test can queue answers for the questions it is
    // about to cause.
    std::shared_ptr<TZEVHeadlessMessageBox> box;
    // The texts of the message box in the order they came. The list is not emptied during a test,
    // so last() is the newest text and may stem from an earlier step if no new message appeared.
    QStringList shown;
    std::unique_ptr<TBackupSet> profile;
    // Work settings a test installs; they outlive the editor, whose server list points into them.
    TZEVBWorkSettings work;
    std::unique_ptr<TfrmBackupItem> editor;
};

// Choosing kinds and leaving: the list gains exactly the stored items and nothing else.
TEST_F(ItemEditorTest, NewItemsComeAndGoWithTheKindTree)
{
    AddFolder(dir.path() + "/existing");
    // The XML is compared rather than the count, so a changed field in an existing item is noticed
    // as well as an extra item.
    const QByteArray before = Items();

    // Folders, Files, Close: nothing stays.
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    // The dialog is shown without its own event loop, which leaves control with the test. Showing
    // it is also needed for the visibility checks, since isVisible() is false for any child of a
    // hidden window.
    editor->show();
    EXPECT_EQ(Page(), "tsPropertiesEmpty");
    EXPECT_EQ(editor->windowTitle(), profile->GetName() + " - Add Item");
    {
        // A profile not saved yet has no name: the action alone.
        TBackupSet unsaved(QString(), TBackupSet::cmNew);
        // Declared after the profile it works on, so it is destroyed before that profile at the
        // end of the block.
        TfrmBackupItem other;
        other.PrepareAdd(&unsaved, 0, ftFolder);
        EXPECT_EQ(other.windowTitle(), "Add Item");
    }
    // Qt writes a literal ampersand in a button text as two, and text() returns the raw form. The
    // user sees "Add&Close".
    EXPECT_EQ(Child<QPushButton>(editor.get(), "btnOk")->text(), "Add&&Close");
    EXPECT_EQ(Child<QPushButton>(editor.get(), "btnCancel")->text(), "Close");
    // No plug-in site is configured: no "Get plug-ins" link, "Install plug-in" stays.
    ASSERT_TRUE(TfrmBackupItem::PluginsSiteURL.isEmpty());
    EXPECT_FALSE(Child<QWidget>(editor.get(), "btnGetPlugins")->isVisible());
    EXPECT_TRUE(Child<QWidget>(editor.get(), "btnInstallPlugin")->isVisible());
    Screen("frmBackupItem_wizard");
    Choose("Folders");
    EXPECT_EQ(Page(), "tsFolder");
    // One existing item plus one unfinished item: choosing a standard kind puts an item into the
    // profile at once, before anything is entered.
    EXPECT_EQ(profile->GetBackupItems()->Count(), 2);
    Choose("Files");
    EXPECT_EQ(Page(), "tsFile");
    // Still 2 and not 3, so changing the kind must not leave the unfinished folder item behind
    // next to the new file item.
    EXPECT_EQ(profile->GetBackupItems()->Count(), 2);
    Click(editor.get(), "btnCancel");
    // Leaving without storing gives 2, while the runs that end with OK give 1.
    EXPECT_EQ(editor->result(), 2);
    EXPECT_EQ(Items(), before);

    // Add twice, then Close: two items stored, the third empty one removed.
    QDir().mkpath(dir.path() + "/one");
    QDir().mkpath(dir.path() + "/two");
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    editor->show();
    Choose("Folders");
    auto* path = Child<TZEVDirectoryEdit>(editor.get(), "edtFolderPath");
    path->setText(dir.path() + "/one");
    Click(editor.get(), "btnAdd");
    EXPECT_TRUE(editor->isVisible());
    // "Add" stores the item and leaves the page blank for the next one, so the second path starts
    // from an empty edit.
    EXPECT_TRUE(path->text().isEmpty());
    path->setText(dir.path() + "/two");
    Click(editor.get(), "btnAdd");
    EXPECT_EQ(profile->GetBackupItems()->Count(), 4); // two stored and the third, empty one
    Click(editor.get(), "btnCancel");
    // The 4 items lose the empty one on Close. The existing folder stays at index 0, so the two
    // new ones are at 1 and 2 in the order they were added.
    ASSERT_EQ(profile->GetBackupItems()->Count(), 3);
    EXPECT_EQ(profile->GetBackupItem(1)->FolderParams()->GetPath(), pf::WindowsPath(dir.path() + "/one"));
    EXPECT_EQ(profile->GetBackupItem(2)->FolderParams()->GetPath(), pf::WindowsPath(dir.path() + "/two"));
    // Both items come from one run of the dialog, so an ID that was made once and reused would
    // show here.
    EXPECT_NE(profile->GetBackupItem(1)->ItemID, profile->GetBackupItem(2)->ItemID);
    EXPECT_EQ(profile->GetBackupItem(2)->Group, "$BACKUP");

    // "Add&Close" with an empty path refuses and keeps the dialog; the page's own message.
    const QByteArray stored = Items();
    // A kind passed to PrepareAdd() opens its page directly, where 0 leaves the choice to the kind
    // tree. The adding is then for one item, which is why "Add" is hidden.
    Open()->PrepareAdd(profile.get(), biFiles, ftFile);
    editor->show();
    EXPECT_EQ(Page(), "tsFile");
    EXPECT_FALSE(Child<QPushButton>(editor.get(), "btnAdd")->isVisible());
    Click(editor.get(), "btnOk");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(shown.last(), "Please select the file you want to backup.");
    Screen("frmBackupItem_file");
    // The close box does not pass through the Cancel button, yet it has to remove the unfinished
    // item in the same way.
    editor->close(); // the window's close box
    EXPECT_EQ(Items(), stored);
}

// Editing: Cancel leaves the list byte for byte as it was; OK writes the page.
TEST_F(ItemEditorTest, EditCancelAndOk)
{
    TBackupItem* item = AddFolder(dir.path() + "/data");
    // The comment is part of the item's XML, so it gives the cancelled run below an existing value
    // that must survive.
    item->GetComment()->Add("first line");
    AddFolder(dir.path() + "/other");
    const QByteArray before = Items();

    Open()->PrepareEdit(profile.get(), item);
    editor->show();
    EXPECT_EQ(editor->windowTitle(), profile->GetName() + " - Edit Item");
    EXPECT_FALSE(Child<QWidget>(editor.get(), "pnlLeft")->isVisible());
    EXPECT_EQ(Child<QPushButton>(editor.get(), "btnOk")->text(), "OK");
    // The path, an option and the comment are all changed before Cancel, so a page that wrote any
    // of them straight into the item would break the comparison below.
    Child<TZEVDirectoryEdit>(editor.get(), "edtFolderPath")->setText(dir.path() + "/changed");
    Child<QCheckBox>(editor.get(), "cbSubFolders")->setChecked(false);
    Child<QPlainTextEdit>(editor.get(), "mCommentFolder")->setPlainText("new\ncomment");
    Screen("frmBackupItem_folder");
    Click(editor.get(), "btnCancel");
    EXPECT_EQ(Items(), before);

    // The same item pointer is used for this run and for the checks after it. The editor therefore
    // has to change the item in place and must not swap it for another object on Cancel or OK.
    Open()->PrepareEdit(profile.get(), item);
    editor->show();
    // The other item's folder is refused; a name differing only in case is another folder here.
    Child<TZEVDirectoryEdit>(editor.get(), "edtFolderPath")->setText(dir.path() + "/other");
    Click(editor.get(), "btnOk");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(shown.last().contains("already exists")) << shown.last().toStdString();
    Child<TZEVDirectoryEdit>(editor.get(), "edtFolderPath")->setText(dir.path() + "/OTHER");
    Child<QCheckBox>(editor.get(), "cbSubFolders")->setChecked(false);
    Child<QPlainTextEdit>(editor.get(), "mCommentFolder")->setPlainText("new\ncomment");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(editor->result(), 1);
    ASSERT_EQ(profile->GetBackupItems()->Count(), 2);
    EXPECT_EQ(item->FolderParams()->GetPath(), pf::WindowsPath(dir.path() + "/OTHER"));
    EXPECT_FALSE(item->FolderParams()->SubFolders);
    // The plain text is split at the line break, so "new\ncomment" becomes two entries and the
    // former "first line" is gone.
    EXPECT_EQ(item->GetComment()->Items(), (QStringList{"new", "comment"}));
}

// The pages of the other kinds: their checks, what they store, and the items they keep as they are.
TEST_F(ItemEditorTest, KindPagesChecksAndStores)
{
    // Registry.
    Open()->PrepareAdd(profile.get(), biRegistry, ftNone);
    editor->show();
    EXPECT_EQ(Page(), "tsRegistry");
    // The key is still empty, so OK has to refuse. The same dialog stays usable, and the second
    // click below stores the item.
    Click(editor.get(), "btnOk");
    EXPECT_EQ(shown.last(), "Please select a registry key.");
    Child<QLineEdit>(editor.get(), "edtRegistryKey")->setText("HKEY_CURRENT_USER\\Software\\Test");
    Child<QCheckBox>(editor.get(), "cbRegistrySaveReg")->setChecked(true);
    Screen("frmBackupItem_registry");
    Click(editor.get(), "btnOk");
    ASSERT_EQ(profile->GetBackupItems()->Count(), 1);
    EXPECT_EQ(profile->GetBackupItem(0)->GetBIType(), biRegistry);
    EXPECT_EQ(profile->GetBackupItem(0)->RegistryParams()->Key, "HKEY_CURRENT_USER\\Software\\Test");
    EXPECT_TRUE(profile->GetBackupItem(0)->RegistryParams()->SaveReg);

    // FTP: a saved server greys the edits and lends its settings; "Custom..." gives them back.
    TZEVBWorkSettings& settings = work;
    TZEVFTPServer* server = settings.FTPServers()->Add();
    // The combo box shows the title, while the item stores this ID. The checks further down use
    // "Saved one" for the first and "SRV1" for the second.
    server->ServerID = "SRV1";
    server->Title = "Saved one";
    server->GetFTPConnectionParams()->Host = "saved.example";
    server->GetFTPConnectionParams()->Port = 2121;
    server->GetFTPConnectionParams()->UserName = "keeper";
    // Set before the editor is opened, since its list of servers comes from the global settings.
    SetGlobalWorkSettings(&settings);
    Open()->PrepareAdd(profile.get(), biFTPFiles, ftNone);
    editor->show();
    EXPECT_EQ(Page(), "tsFTPFiles");
    auto* servers = Child<QComboBox>(editor.get(), "FTPServer");
    auto* host = Child<QLineEdit>(editor.get(), "FTPHost");
    auto* port = Child<QLineEdit>(editor.get(), "FTPPort");
    auto* user = Child<QLineEdit>(editor.get(), "FTPUser");
    EXPECT_EQ(servers->currentText(), "Custom...");
    host->setText("ftp.example");
    // The edit accepts letters, so the port is checked when OK is clicked.
    port->setText("abc");
    user->setText("me");
    Child<QLineEdit>(editor.get(), "edtFTPFolderPath")->setText("/data");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(shown.last(), "Please enter the server port number.");
    EXPECT_TRUE(editor->isVisible());
    // With one saved server the list is "Saved one" at index 0 and "Custom..." at index 1.
    // Choosing index 0 replaces the typed host and also the bad port "abc" with 2121, so the next
    // OK passes.
    servers->setCurrentIndex(0);
    EXPECT_FALSE(host->isEnabled());
    EXPECT_EQ(host->text(), "saved.example");
    EXPECT_EQ(port->text(), "2121");
    Screen("frmBackupItem_ftp");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(editor->result(), 1);
    TBackupItem* ftp = profile->GetBackupItem(1);
    EXPECT_EQ(ftp->FTPParams()->FTPServerID, "SRV1");
    // The item holds the server's ID and the connection values side by side. That is what lets the
    // later change to "Custom..." keep the values when the ID is dropped.
    EXPECT_EQ(ftp->FTPParams()->GetFTPConnectionParams()->Host, "saved.example");
    EXPECT_EQ(ftp->FTPParams()->FTPPath, "/data");
    EXPECT_EQ(ftp->FTPParams()->FTPFileType, ftFolder);
    // Edited again: "Custom..." clears the ID and keeps the copied values editable; "Files".
    Open()->PrepareEdit(profile.get(), ftp);
    editor->show();
    // The combo box and the edits of the previous run were destroyed by Open(), so they are
    // fetched again from the new editor.
    servers = Child<QComboBox>(editor.get(), "FTPServer");
    EXPECT_EQ(servers->currentText(), "Saved one");
    // "Custom..." is the last entry, so count() - 1 finds it for any number of saved servers.
    servers->setCurrentIndex(servers->count() - 1);
    host = Child<QLineEdit>(editor.get(), "FTPHost");
    EXPECT_TRUE(host->isEnabled());
    EXPECT_EQ(host->text(), "saved.example");
    // The choice decides which path edit OK looks at. The folder path "/data" is already there,
    // but with "Files" chosen the empty file path makes OK refuse.
    Child<QRadioButton>(editor.get(), "rbFTPFilePath")->click();
    EXPECT_FALSE(Child<QWidget>(editor.get(), "gbFTPFolderSettings")->isVisible());
    Click(editor.get(), "btnOk");
    EXPECT_EQ(shown.last(), "Please select the file you want to backup.");
    Child<QLineEdit>(editor.get(), "edtFTPFilePath")->setText("/data/one.txt");
    Click(editor.get(), "btnOk");
    EXPECT_TRUE(ftp->FTPParams()->FTPServerID.isEmpty());
    // The port was not typed in this run. It is the value taken from the saved server and shows
    // that clearing the ID left the connection values alone.
    EXPECT_EQ(ftp->FTPParams()->GetFTPConnectionParams()->Port, 2121);
    EXPECT_EQ(ftp->FTPParams()->FTPPath, "/data/one.txt");
    EXPECT_EQ(ftp->FTPParams()->FTPFileType, ftFile);

    // A remote-workstation item has no page.
    TBackupItem* remote = profile->GetBackupItems()->Add();
    remote->SetBIType(biRemoteWS);
    // Taken after the remote item was added by hand, so the comparison below covers that item too:
    // opening an unknown kind must not change it.
    const QByteArray before = Items();
    Open()->PrepareEdit(profile.get(), remote);
    editor->show();
    EXPECT_EQ(Page(), "tsError");
    EXPECT_EQ(Child<QLabel>(editor.get(), "lblErrorMessage")->text(), "Unknown Item.");
    // OK stays disabled because there is no page whose values could be stored.
    EXPECT_FALSE(Child<QPushButton>(editor.get(), "btnOk")->isEnabled());
    Screen("frmBackupItem_unknown");
    Click(editor.get(), "btnCancel");
    EXPECT_EQ(Items(), before);

    // A located folder item keeps its path and options; only its comment changes.
    TBackupItem* located = AddFolder(dir.path() + "/located");
    // This field sets the item apart from the plain folder items made by AddFolder(). The editor
    // answers it with a read-only path, no browse button and hidden options.
    located->FolderParams()->CustomPath = "Mail store";
    // Set to false so that the hidden checkbox, if it were written back as ticked, would show in
    // the check after OK.
    located->FolderParams()->SubFolders = false;
    Open()->PrepareEdit(profile.get(), located);
    editor->show();
    auto* path = Child<TZEVDirectoryEdit>(editor.get(), "edtFolderPath");
    EXPECT_TRUE(path->isReadOnly());
    EXPECT_FALSE(path->ButtonVisible());
    EXPECT_FALSE(Child<QWidget>(editor.get(), "gbFolderOptions")->isVisible());
    Child<QPlainTextEdit>(editor.get(), "mCommentFolder")->setPlainText("noted");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(located->FolderParams()->GetPath(), pf::WindowsPath(dir.path() + "/located"));
    EXPECT_EQ(located->FolderParams()->CustomPath, "Mail store");
    EXPECT_FALSE(located->FolderParams()->SubFolders);
    EXPECT_EQ(located->GetComment()->Items(), QStringList{"noted"});
}

// The kind tree by profile type, and the cleanup-only boxes.
TEST_F(ItemEditorTest, KindTreeFollowsTheProfileType)
{
    // Installed for all three profile types below, so a missing "Plugins" node comes from the type
    // and not from an empty plug-in list.
    InstallPagePlugin();
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    TZEVNodeModel* model = editor->KindTree()->Model();
    ASSERT_EQ(model->TopLevelCount(), 2);
    EXPECT_EQ(model->TopLevel(0)->Data.Caption, "Standard Items");
    EXPECT_EQ(model->TopLevel(1)->Data.Caption, "Plugins");
    EXPECT_EQ(model->TopLevel(0)->ChildCount(), 4);
    EXPECT_EQ(KindNode("Page Plugin")->Data.Kind, 38);

    auto sync = NewProfile(bsSync);
    Open()->PrepareAdd(sync.get(), 0, ftFolder);
    model = editor->KindTree()->Model();
    ASSERT_EQ(model->TopLevelCount(), 2);
    // A sync profile has no "Standard Items" level; its two kinds stand at the top. Joining the
    // captions checks both names and their order in one comparison.
    EXPECT_EQ(model->TopLevel(0)->Data.Caption + " " + model->TopLevel(1)->Data.Caption, "Folders Files");
    EXPECT_EQ(KindNode("Plugins"), nullptr);

    auto cleanup = NewProfile(bsCleanup);
    Open()->PrepareAdd(cleanup.get(), 0, ftFolder);
    editor->show();
    Choose("Folders");
    EXPECT_TRUE(Child<QCheckBox>(editor.get(), "cbDeleteEmptySubFolders")->isVisible());
    EXPECT_TRUE(Child<QCheckBox>(editor.get(), "cbDeleteEmptyMainFolder")->isVisible());
    EXPECT_EQ(KindNode("Registry Keys"), nullptr);
    EXPECT_EQ(KindNode("Plugins"), nullptr); // the plug-in is for backup profiles only
}

// The embedded page: its command sequence, its place in the panel and what OK stores.
TEST_F(ItemEditorTest, PluginPageEmbedsAndStores)
{
    InstallPagePlugin();
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    editor->show();
    Choose("Page Plugin");
    EXPECT_EQ(Page(), "tsPlugin");
    // Focusing the node is enough to load the page: 1 arrives first, then 10 with the name of the
    // panel that becomes the parent of the page's edit.
    EXPECT_EQ(Commands(), (QStringList{"1", "10 pnlPlugin"}));
    ASSERT_NE(PluginEdit(), nullptr);
    EXPECT_EQ(PluginEdit()->parentWidget(), editor->PluginPanel());
    Screen("frmBackupItem_plugin");
    // Another node frees the instance; coming back makes a new one.
    Choose("Folders");
    // The earlier entries remain in the log, so the whole sequence is compared. The new entry 2 is
    // what leaving the node adds.
    EXPECT_EQ(Commands(), (QStringList{"1", "10 pnlPlugin", "2"}));
    EXPECT_EQ(PluginEdit(), nullptr);
    ClearCommands();
    Choose("Page Plugin");
    ASSERT_NE(PluginEdit(), nullptr);
    // Tab from the kind tree reaches the page's edit; typing goes into it.
    editor->activateWindow();
    // QApplication::focusWidget() is set just for an active window, which is why the editor is
    // activated before the focus is moved.
    editor->KindTree()->setFocus();
    QTest::keyClick(editor->KindTree(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), PluginEdit());
    QTest::keyClicks(PluginEdit(), "inbox");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(editor->result(), 1);
    // The log was cleared before the node was chosen again, so this is the full life of one page
    // instance. 11 comes on OK, while the page still exists, and 2 follows when it is freed.
    EXPECT_EQ(Commands(), (QStringList{"1", "10 pnlPlugin", "11", "2"}));
    ASSERT_EQ(profile->GetBackupItems()->Count(), 1);
    TBackupItem* item = profile->GetBackupItem(0);
    EXPECT_EQ(item->GetBIType(), biPlugin);
    EXPECT_EQ(item->Group, "$_PAGE");
    EXPECT_EQ(item->GroupTitle, "Page Plugin");
    EXPECT_TRUE(item->LinkedWithPlugin);
    // The typed text comes back as the item's data and also appears in its title, "Page inbox".
    // The group and its title come from the plug-in definition.
    EXPECT_EQ(item->GetAdvancedPluginItemData()->PluginData, "inbox");
    EXPECT_EQ(item->CustomTitle, "Page inbox");
    EXPECT_EQ(item->GetPluginItemDefinition()->ItemStr, "Page");

    // Editing it shows its data on the page again.
    ClearCommands();
    Open()->PrepareEdit(profile.get(), item);
    editor->show();
    ASSERT_NE(PluginEdit(), nullptr);
    EXPECT_EQ(PluginEdit()->text(), "inbox");
    Click(editor.get(), "btnCancel");
    // Without an 11 in the sequence the page was not asked for its data, so Cancel cannot have
    // changed the item.
    EXPECT_EQ(Commands(), (QStringList{"1", "10 pnlPlugin", "2"}));
}

// A page that refuses to answer keeps the dialog and stores nothing; a second item with the same
// used ID asks before it overwrites.
TEST_F(ItemEditorTest, PluginRefusalAndDuplicateUse)
{
    InstallPagePlugin();
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    editor->show();
    Choose("Page Plugin");
    // Set while the page is already open. The library runs in this process and reads the variable
    // when command 11 arrives, so the next click gets the new answer and the number appears in the
    // message as E7.
    qputenv("ZEVB_ITEMPAGE_RESULT11", "7");
    Click(editor.get(), "btnOk");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(shown.last(), "Plugin error: E7");
    // A second refusal in the same dialog shows that the first one left the page and the editor
    // working.
    qputenv("ZEVB_ITEMPAGE_RESULT11", "6");
    Click(editor.get(), "btnOk");
    EXPECT_EQ(shown.last(), "Plugin error: E6");
    Click(editor.get(), "btnCancel");
    EXPECT_EQ(profile->GetBackupItems()->Count(), 0);
    // Has to go before the next run, where command 11 must succeed for the item to be stored.
    qunsetenv("ZEVB_ITEMPAGE_RESULT11");

    // The first item of "used-1".
    qputenv("ZEVB_ITEMPAGE_USED", "used-1");
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    editor->show();
    Choose("Page Plugin");
    QTest::keyClicks(PluginEdit(), "first");
    Click(editor.get(), "btnOk");
    ASSERT_EQ(profile->GetBackupItems()->Count(), 1);
    // The reference for the No answer below: one item whose data is "first".
    const QByteArray before = Items();
    // A second one: No keeps the profile as it was.
    for (const int answer : {int(mrNo), int(mrYes)}) {
        // No comes first because its result is compared with the list from before the loop. Yes
        // then changes the one item.
        Open()->PrepareAdd(profile.get(), 0, ftFolder);
        editor->show();
        Choose("Page Plugin");
        PluginEdit()->setText("second");
        // The question appears inside the click on OK, so its answer has to be waiting beforehand.
        // One answer is queued for the one question of each round.
        box->QueueAnswer(answer);
        Click(editor.get(), "btnOk");
        EXPECT_EQ(shown.last(), "Page Plugin: used-1 already exists.\r\nOverwrite?");
        // The dialog closes after No as well. Declining to overwrite gives up the new item and is
        // not treated like a refused page.
        EXPECT_FALSE(editor->isVisible());
        // The count is 1 in both rounds: No drops the new item, and Yes passes its settings to the
        // older one instead of adding a second.
        ASSERT_EQ(profile->GetBackupItems()->Count(), 1);
        if (answer == mrNo) {
            EXPECT_EQ(Items(), before);
        }
    }
    // Yes: the older item takes the new settings.
    EXPECT_EQ(profile->GetBackupItem(0)->GetAdvancedPluginItemData()->PluginData, "second");
}

// Installing and deleting plug-ins from the kind tree.
TEST_F(ItemEditorTest, InstallAndDeletePlugins)
{
    // The definition is written outside the plug-in folder, like a file a user has received, so
    // the kind tree starts without a "Plugins" node.
    WritePagePlugin("page.zbp", "$_PAGE", "Page Plugin");
    QFile::copy(ZEVB_ITEMPAGE_PLUGIN, dir.path() + "/plugins/itempage.so");
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    editor->show();
    EXPECT_EQ(KindNode("Plugins"), nullptr);
    // The file name is queued before the call, so the file dialog is answered without anybody at
    // the screen.
    TZEVDialogQueue::Instance().QueueFileName(dir.path() + "/page.zbp");
    box->QueueAnswer(mrYes);
    editor->btnInstallPluginClick();
    EXPECT_EQ(shown.last(), "Plugin 'Page Plugin' has been installed.");
    // Installing shows two texts: the question and then the result. The question is therefore the
    // last but one, and just its beginning is compared.
    EXPECT_TRUE(shown.at(shown.size() - 2).startsWith("Install plugin?\r\n\r\nPage Plugin"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/plugins/page.zbp"));
    ASSERT_EQ(BackupItemPlugins().Count(), 1);
    ASSERT_NE(KindNode("Page Plugin"), nullptr);
    // The new plug-in is focused by the installation itself, so its page is embedded without a
    // call of Choose().
    EXPECT_EQ(editor->KindTree()->FocusedNode(), KindNode("Page Plugin"));
    EXPECT_EQ(Page(), "tsPlugin");
    EXPECT_NE(PluginEdit(), nullptr);

    // The same file again: refused for its group.
    TZEVDialogQueue::Instance().QueueFileName(dir.path() + "/page.zbp");
    box->QueueAnswer(mrYes);
    editor->btnInstallPluginClick();
    // The text after the colon is the GroupStr of the definition, which has to be unique among the
    // loaded plug-ins. The count stays at 1.
    EXPECT_EQ(shown.last(), "Cannot install plugin\r\n\r\nDuplicate plugin ID: $_PAGE");
    EXPECT_EQ(BackupItemPlugins().Count(), 1);

    // Deleting the only plug-in: its file goes, nothing is focused, the error page is empty.
    box->QueueAnswer(mrYes);
    // Takes the focused node as the one to delete. That is still "Page Plugin" from the first
    // installation, so nothing is chosen here.
    editor->menuDeletePluginClick();
    EXPECT_EQ(shown.last(), "Plugin 'Page Plugin' has been deleted.");
    EXPECT_FALSE(QFile::exists(dir.path() + "/plugins/page.zbp"));
    EXPECT_EQ(BackupItemPlugins().Count(), 0);
    EXPECT_EQ(editor->KindTree()->FocusedNode(), nullptr);
    EXPECT_EQ(Page(), "tsError");
    EXPECT_TRUE(Child<QLabel>(editor.get(), "lblErrorMessage")->text().isEmpty());
    // Two visits to a plug-in page and a deletion have left no unfinished item in the profile.
    EXPECT_EQ(profile->GetBackupItems()->Count(), 0);
    Click(editor.get(), "btnCancel");
}

// A plug-in of located items: the group page's candidates, their first ticks, sizes and storing.
TEST_F(ItemEditorTest, GroupPageTicksAndStores)
{
    QDir().mkpath(dir.path() + "/located");
    QFile data(dir.path() + "/located/mail.dat");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    // 2048 bytes are exactly 2.0 KB, the size expected in the first row further down.
    data.write(QByteArray(2048, 'x'));
    data.close();
    {
        TBackupItemPlugin plugin;
        plugin.Title = "Located Plugin";
        plugin.GroupStr = "$_LOC";
        // Adds one definition per call. An empty path means no locator, as for the advanced item,
        // which has no folder to look for. The captions in the tree are the ID text plus " title".
        auto define = [&](const QString& itemStr, TZVBBSItemType type, const QString& path) {
            TBackupItemPluginItemDefinition* definition = plugin.Add()->GetPluginItemDefinition();
            definition->Title = itemStr + " title";
            definition->ItemStr = itemStr;
            definition->ItemType = type;
            definition->MainDLLName = "itempage.so";
            if (!path.isEmpty())
                definition->GetResourceLocators()->Add()->SearchPath = path;
        };
        define("Docs", biFiles, pf::WindowsPath(dir.path() + "/located"));
        // The folder is not created, so this row has to end as "Not found" while still being
        // offered with a tick box.
        define("Gone", biFiles, pf::WindowsPath(dir.path() + "/missing"));
        define("Adv", biPlugin, QString());
        plugin.SaveToFile(pf::WindowsPath(dir.path() + "/plugins/loc.zbp"));
    }
    BackupItemPlugins().Load();
    ASSERT_EQ(BackupItemPlugins().Count(), 1);
    // Not called by name below. It has to exist while the group page works, so it lives until the
    // end of the test.
    TBackupSetManager controller; // resolves the candidates' locators
    // Turns the top-level rows into texts such as "Docs title +", so that captions, order and
    // ticks are compared at once. Any state other than fully checked counts as "-".
    auto ticks = [this] {
        QStringList list;
        TZEVNodeModel* model = editor->GroupTree()->Model();
        for (int i = 0; i < model->TopLevelCount(); ++i)
            list << model->TopLevel(i)->Data.Caption + (model->TopLevel(i)->CheckState == Qt::Checked ? " +" : " -");
        return list;
    };

    // New to the profile: every row ticked; OK adds them.
    Open()->PrepareAdd(profile.get(), 0, ftFolder);
    editor->show();
    Choose("Located Plugin");
    EXPECT_EQ(Page(), "tsCustomGroup");
    EXPECT_EQ(ticks(), (QStringList{"Docs title +", "Gone title +", "Adv title +"}));
    // The candidates live in the editor's scratch profile until OK. The real profile stays empty,
    // unlike with the standard kinds, which add an unfinished item at once.
    EXPECT_EQ(profile->GetBackupItems()->Count(), 0);
    // The sizes arrive some time after the page is shown. Waiting for both rows, the missing
    // folder and the measured one, keeps the checks below from reading the starting value "0.0
    // KB".
    const bool measured = TZEVBProgramHarness::WaitFor([this] {
        TZEVNodeModel* model = editor->GroupTree()->Model();
        return model->CellText(model->TopLevel(1), 2) == "Not found" && model->CellText(model->TopLevel(0), 2) != "0.0 KB";
    });
    ASSERT_TRUE(measured) << editor->GroupTree()->Model()->CellText(editor->GroupTree()->Model()->TopLevel(0), 2).toStdString()
                          << " / " << editor->GroupTree()->Model()->CellText(editor->GroupTree()->Model()->TopLevel(1), 2).toStdString()
                          << " / " << editor->ScratchProfile()->GetBackupItem(0)->FolderParams()->GetPath().toStdString();
    TZEVNodeModel* model = editor->GroupTree()->Model();
    EXPECT_EQ(model->CellText(model->TopLevel(0), 1), "Files");
    // 2048 / 1024 = 2.0 with one decimal. QLocale supplies the decimal sign, so the check holds
    // where a comma is used.
    EXPECT_EQ(model->CellText(model->TopLevel(0), 2), QLocale().toString(2.0, 'f', 1) + " KB");
    // The role can also carry vertical flags, so they are masked out and just the horizontal part
    // is compared.
    EXPECT_EQ(model->data(model->IndexOf(model->TopLevel(0), 2), Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              int(Qt::AlignRight));
    Screen("frmBackupItem_group");
    // The menu's choices.
    editor->menuCustomGroupDeselectAllClick();
    EXPECT_EQ(ticks(), (QStringList{"Docs title -", "Gone title -", "Adv title -"}));
    editor->menuCustomGroupSelectAllClick();
    // Goes through the model's check role, as a click on the box does. With the middle row
    // cleared, OK stores rows 0 and 2, which become items 0 and 1.
    model->setData(model->IndexOf(model->TopLevel(1)), Qt::Unchecked, Qt::CheckStateRole);
    Click(editor.get(), "btnOk");
    EXPECT_EQ(editor->result(), 1);
    ASSERT_EQ(profile->GetBackupItems()->Count(), 2);
    TBackupItem* docs = profile->GetBackupItem(0);
    EXPECT_EQ(docs->GetBIType(), biFiles);
    // A stored candidate carries its title in CustomPath. It is thus a located item of the kind
    // whose path the folder page keeps read-only.
    EXPECT_EQ(docs->FolderParams()->CustomPath, "Docs title");
    EXPECT_EQ(docs->Group, "$_LOC");
    EXPECT_TRUE(docs->LinkedWithPlugin);
    EXPECT_EQ(profile->GetBackupItem(1)->GetBIType(), biPlugin);

    // With items present only those rows start ticked; clearing the advanced row deletes
    // nothing, clearing a located row deletes its item.
    ASSERT_TRUE(Open()->PrepareEditGroup(profile.get(), "$_LOC", QString()));
    editor->show();
    EXPECT_EQ(editor->windowTitle(), profile->GetName() + " - Edit Item Group");
    // "Gone" starts without a tick because the first run stored no item for it.
    EXPECT_EQ(ticks(), (QStringList{"Docs title +", "Gone title -", "Adv title +"}));
    editor->menuCustomGroupDeselectAllClick();
    // Ticks are worked out again from the items in the profile, so after clearing everything the
    // result equals the starting state.
    editor->menuCustomGroupSelectExistingClick();
    EXPECT_EQ(ticks(), (QStringList{"Docs title +", "Gone title -", "Adv title +"}));
    model = editor->GroupTree()->Model();
    model->setData(model->IndexOf(model->TopLevel(0)), Qt::Unchecked, Qt::CheckStateRole);
    // Both stored rows are cleared, but just "Docs" is deleted on OK. The advanced item stays, so
    // the count goes from 2 to 1.
    model->setData(model->IndexOf(model->TopLevel(2)), Qt::Unchecked, Qt::CheckStateRole);
    Click(editor.get(), "btnOk");
    ASSERT_EQ(profile->GetBackupItems()->Count(), 1);
    EXPECT_EQ(profile->GetBackupItem(0)->GetBIType(), biPlugin);

    // A group whose plug-in is gone.
    TfrmBackupItem missing;
    // Returns 3, distinct from 1 for OK and 2 for Cancel, and comes back without waiting for a
    // dialog. The caller can tell a missing plug-in from a user who cancelled.
    EXPECT_EQ(missing.ExecuteEditGroup(profile.get(), "$_NONE", QString()), 3);
    EXPECT_EQ(shown.last(), "The required plugin is not installed.");
}

// In the running program: the items view's "Add Item...", Folders, a path, "Add&&Close"; the
// profile file holds the new item.
TEST(ItemEditorProgram, AddItemFromTheItemsViewReachesTheProfileFile)
{
    TZEVBProgramHarness h;
    QDir().mkpath(h.Root() + "/src/one");
    // A name with a space and letters from several scripts has to pass through the edit, the path
    // conversion and the profile file unchanged.
    QDir().mkpath(h.Root() + "/src/Ünï 名");
    QString file;
    // The callback fills the profile before the program works on it, and file receives the path of
    // the profile file, which is read again at the end.
    auto* items = StartOnProfile(h, "alpha", [&](TBackupSet& set) {
        TBackupItem* item = set.GetBackupItems()->Add();
        item->FolderParams()->SetPath(pf::WindowsPath(h.Root() + "/src/one"));
    }, file);
    ASSERT_NE(items, nullptr);
    bool shown = false;
    // Registered before the dialog is opened, because the call that opens it returns after it has
    // closed. The flag proves that the handler ran; without it a dialog that did not appear would
    // skip these steps unnoticed.
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        shown = true;
        auto* editor = static_cast<TfrmBackupItem*>(dialog);
        FocusKind(editor, "Folders");
        auto* path = editor->findChild<TZEVDirectoryEdit*>("edtFolderPath");
        path->setFocus();
        // The simulated keys type the plain part of the path. The rest is inserted at the cursor,
        // which then stands behind the last slash.
        QTest::keyClicks(path, h.Root() + "/src/");
        path->insert("Ünï 名"); // typed through an input method
        TZEVBProgramHarness::SaveScreen(editor, "frmBackupItem_program");
        editor->findChild<QPushButton*>("btnOk")->click();
    });
    AddItemFromView(items);
    EXPECT_TRUE(shown);
    // The file is loaded into a separate object, so the checks see what was written to disk and
    // not what the program holds in memory.
    TBackupSet saved(file, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    // The prepared item plus the one added through the dialog, which is at index 1.
    ASSERT_EQ(saved.GetBackupItems()->Count(), 2);
    EXPECT_EQ(saved.GetBackupItem(1)->FolderParams()->GetPath(), pf::WindowsPath(h.Root() + "/src/Ünï 名"));
    EXPECT_EQ(saved.GetBackupItem(1)->Group, "$BACKUP");
    EXPECT_FALSE(saved.GetBackupItem(1)->ItemID.isEmpty());
}

// Edit mode in the running program: the dialog is as narrow as its layouts allow (410 pixels at
// the default font) without clipping at a larger font, the header shows each kind's 32-pixel
// picture, and a plug-in node's tooltip is its description.
TEST(ItemEditorProgram, EditModeWidthHeaderPicturesAndPluginTooltips)
{
    TZEVBProgramHarness h;
    QDir().mkpath(h.Root() + "/src");
    {
        // The block closes the file again; an empty one is enough for the single-file item.
        QFile one(h.Root() + "/src/one.txt");
        ASSERT_TRUE(one.open(QIODevice::WriteOnly));
    }
    QString file;
    auto* items = StartOnProfile(h, "kinds", [&](TBackupSet& set) {
        // The kind is set before the caller fills in the parameters. The order of the calls below
        // gives the item indexes 0 to 3, and the table of cases relies on it.
        auto add = [&](TZVBBSItemType kind) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->ItemID = set.NewItemID(item);
            item->SetBIType(kind);
            return item;
        };
        add(biFiles)->FolderParams()->SetPath(pf::WindowsPath(h.Root() + "/src"));
        TBackupItem* single = add(biFiles);
        single->FolderParams()->FileType = ftFile;
        single->FolderParams()->SetPath(pf::WindowsPath(h.Root() + "/src/one.txt"));
        add(biRegistry)->RegistryParams()->Key = "HKEY_CURRENT_USER\\Software\\Test";
        TBackupItem* ftp = add(biFTPFiles);
        ftp->FTPParams()->GetFTPConnectionParams()->Host = "127.0.0.1";
        ftp->FTPParams()->FTPPath = "/data";
    }, file);
    ASSERT_NE(items, nullptr);
    TfrmMain* window = h.Window;
    // The list of items inside the running program, not a second load of the file: the nodes of
    // the view are compared with these very objects.
    TBackupSet* profile = zevbmain::BackupSetsManager->FindProfileById("kinds");
    ASSERT_NE(profile, nullptr);
    QAction* properties = items->findChild<QAction*>("menuBIProperties");
    ASSERT_NE(properties, nullptr);
    TZEVBDataModule* images = TZEVBDataModule::Instance();
    ASSERT_NE(images, nullptr);

    // What the dialog must show for one kind: the header title, the index into the list of big
    // pictures, and the name of the saved screen, which may be null for none.
    struct TCase {
        const char* Title;
        int Icon;
        const char* Screen;
    };
    // Same order as the items added above, since the loop uses one index for the item and for its
    // case.
    const TCase cases[] = {{"Folder", 12, "frmBackupItem_edit_folder"},
                           {"File", 13, "frmBackupItem_edit_file"},
                           {"Registry Keys", 2, "frmBackupItem_edit_registry"},
                           {"FTP Files/Folders", 4, "frmBackupItem_edit_ftp"}};
    // The handler reads this when the dialog opens, so it must be set before each call of edit().
    TCase current{};
    // Filled by the handler and read after the dialog has closed. The counter shows whether it
    // opened at all, as the two widths would otherwise still hold the values of the previous run.
    int width = 0, minimum = 0, seen = 0;
    // One handler serves all the runs below. It measures the dialog while it is open and ends it
    // with Cancel, so the profile stays the same from case to case.
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        ++seen;
        width = dialog->width();
        minimum = dialog->minimumSizeHint().width();
        EXPECT_EQ(dialog->findChild<QLabel*>("lblHeaderTitle")->text(), current.Title);
        auto* icon = dialog->findChild<TZEVImageSquare*>("imgIcon");
        // The same index exists as a number for any picture list, so the list itself is compared
        // too.
        EXPECT_EQ(icon->Images(), images->ImageListBig());
        EXPECT_EQ(icon->ImageIndex(), current.Icon);
        EXPECT_FALSE(dialog->findChild<QWidget*>("tvItemWizard")->isVisible());
        if (current.Screen)
            TZEVBProgramHarness::SaveScreen(dialog, current.Screen);
        dialog->findChild<QPushButton*>("btnCancel")->click();
    });
    // Focuses the node that belongs to the item at this index and opens its properties. The node
    // is found by object, not by position, because the tree may also hold nodes that stand for no
    // item.
    auto edit = [&](int index) {
        TZEVVirtualTree* tree = items->GetActiveTree();
        TZEVNodeModel* model = tree->Model();
        TBackupItem* wanted = profile->GetBackupItem(index);
        for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
            if (node->Data.Object == wanted)
                tree->SetFocusedNode(node);
        // Enabled by hand so the run does not depend on whether the view has already updated the
        // action for the new focus.
        properties->setEnabled(true);
        properties->trigger();
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].Title);
        current = cases[i];
        const int before = seen;
        edit(i);
        // Exactly one dialog per call. This is a fatal check because the widths below mean nothing
        // if none was opened.
        ASSERT_EQ(seen, before + 1);
        EXPECT_EQ(width, 410);
        // A minimum of more than 410 would mean that the fixed width cuts off part of the page.
        EXPECT_LE(minimum, 410);
    }
    // A font twice as large: the dialog grows to what its layouts need instead of clipping.
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 2);
    // Applies to the whole application, so the normal font is put back right after the run, before
    // any check.
    QApplication::setFont(large);
    current = cases[3];
    // Changes the copy in current, not the table, so the large picture does not replace the one
    // saved in the loop.
    current.Screen = "frmBackupItem_edit_ftp_large";
    edit(3);
    QApplication::setFont(normal);
    // The handler's two numbers belong to the same run: the dialog must be at least as wide as its
    // layouts ask, and the doubled font must have made it wider than 410.
    EXPECT_GE(width, minimum);
    EXPECT_GT(width, 410);

    // A plug-in's node tells its description as the tooltip; the standard nodes tell nothing.
    TBackupItemPlugin plugin;
    plugin.Title = "Tip Plugin";
    plugin.GroupStr = "$_TIP";
    plugin.Category = "Tests";
    plugin.Description = "Keeps the tips";
    plugin.ProfileBackup = true;
    TBackupItemPluginItemDefinition* definition = plugin.Add()->GetPluginItemDefinition();
    definition->Title = "Tip item";
    definition->ItemStr = "Tip";
    definition->ItemType = biFiles;
    const QString pluginFolder = h.Root() + "/tipplugins";
    QDir().mkpath(pluginFolder);
    plugin.SaveToFile(pf::WindowsPath(pluginFolder + "/tip.zbp"));
    // Folders first, then Clear(), then Load(): this way the list is read anew from the folder set
    // here.
    BackupItemPlugins().SetPluginFolder(pf::WindowsPath(pluginFolder));
    BackupItemPlugins().SetShippedFolder({}); // only this plug-in, not the ones built beside the program
    BackupItemPlugins().Clear();
    BackupItemPlugins().Load();
    ASSERT_EQ(BackupItemPlugins().Count(), 1);
    TfrmBackupItem editor(window);
    editor.PrepareAdd(profile, 0, ftFolder);
    TZEVNodeModel* model = editor.KindTree()->Model();
    // The starting value "unset" tells a node that was not found from one with an empty tooltip.
    // The plug-in's text needs no such mark, since the expected tooltip is not empty.
    QString tip, folders = "unset";
    for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node)) {
        if (node->Data.Caption == "Tip Plugin")
            tip = model->data(model->IndexOf(node), Qt::ToolTipRole).toString();
        if (node->Data.Caption == "Folders")
            folders = model->data(model->IndexOf(node), Qt::ToolTipRole).toString();
    }
    EXPECT_EQ(tip, "Keeps the tips");
    EXPECT_EQ(folders, "");
    // Adding shows the kind tree beside the page, so this mode is wider than the 410 pixels of
    // editing.
    EXPECT_EQ(editor.width(), 750);
    // The list is shared by the process, so the tip plug-in is removed before another test runs.
    BackupItemPlugins().Clear();
}

} // namespace

} // namespace frmbackupitem_test
