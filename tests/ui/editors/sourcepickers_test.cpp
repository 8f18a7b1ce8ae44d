// The file search, path editor, network connection, registry key and plug-in information dialogs
// in the running program.
#include "programharness.h"
#include "dialogrunners.h"
#include "editorrunners.h"
#include "frmfilesearch.h"
#include "frmrestore.h"
#include "zevfilesearch.h"
#include "zevdialogqueue.h"

#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevftpdefs.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace sourcepickers_test {

namespace pf = zevb::platform;

namespace {

class SourcePickers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(H.Start() != nullptr);
        InstallSourceDialogs();
    }

    void Write(const QString& path, const QByteArray& data = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    std::unique_ptr<TBackupSet> NewProfile()
    {
        auto made = std::make_unique<TBackupSet>(pf::WindowsPath(H.Root() + "/profile.xml"), TBackupSet::cmNew);
        made->LoadProfileData();
        return made;
    }

    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& box : H.Boxes())
            texts << box.Text;
        return texts;
    }

    TZEVBProgramHarness H;
};

TEST_F(SourcePickers, FileSearchSkipsLinksAndTemporaryFilesAndAddsNewItems)
{
    const QString tree = H.Root() + "/tree";
    for (const char* name : {"/one.txt", "/d1/two.txt", "/d1/Two.TXT", "/d1/d2/thr:ee.txt", "/d1/d2/ünï 名.txt",
                             "/d1/skip.log"})
        Write(tree + name);
    ASSERT_TRUE(QFile::link(tree, tree + "/d1/loop")); // a loop through a folder link
    ASSERT_TRUE(QFile::link(tree + "/one.txt", tree + "/d1/link.txt"));
    Write(pf::NativePath(GetTempDirectory()) + "inside-temp.txt");

    auto profile = NewProfile();
    for (const char* name : {"/one.txt", "/d1/d2/thr:ee.txt"}) {
        TBackupItem* item = profile->GetBackupItems()->Add();
        item->ItemID = profile->NewItemID(item);
        item->FolderParams()->FileType = ftFile;
        item->FolderParams()->SetPath(pf::WindowsPath(tree + name));
    }
    QStringList found;
    H.OnDialog("TfrmFileSearch", [&](QDialog* d) {
        auto* search = static_cast<TfrmFileSearch*>(d);
        EXPECT_FALSE(d->findChild<QPushButton*>("btnAdd")->isEnabled());
        // The program's temporary folder is never searched into.
        d->findChild<QComboBox*>("cboSearchIn")->setEditText(pf::NativePath(GetTempDirectory()));
        d->findChild<QPushButton*>("btnSearch")->click();
        EXPECT_EQ(d->findChild<QTreeWidget*>("lvResults")->topLevelItemCount(), 0);

        d->findChild<QComboBox*>("cboSearchIn")->setEditText(tree);
        d->findChild<QLineEdit*>("edtKeywords")->setText("*.txt");
        d->findChild<QPushButton*>("btnSearch")->click();
        auto* list = d->findChild<QTreeWidget*>("lvResults");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            found << QDir(tree).relativeFilePath(list->topLevelItem(i)->text(0));
        found.sort();
        EXPECT_EQ(search->StatusText(0), "5 files found");
        EXPECT_EQ(search->StatusText(1), "Size: 5 bytes");
        EXPECT_TRUE(d->findChild<QPushButton*>("btnAdd")->isEnabled());
        TZEVBProgramHarness::SaveScreen(d, "frmFileSearch");
        // Invert twice leaves every row ticked.
        search->menuInvertSelectionClick();
        search->menuInvertSelectionClick();
        H.QueueAnswer(mrYes);
        d->findChild<QPushButton*>("btnAdd")->click();
    });
    EXPECT_EQ(DialogRunners().FileSearch(profile.get()), 1);
    EXPECT_EQ(found, QStringList({"d1/Two.TXT", "d1/d2/thr:ee.txt", "d1/d2/ünï 名.txt", "d1/two.txt", "one.txt"}));
    EXPECT_TRUE(BoxTexts().contains("Are you sure you want to add 5 files?"));
    EXPECT_TRUE(BoxTexts().contains("Some files are already in the profile. 2 file(s) were not added."));
    QStringList paths;
    for (int i = 0; i < profile->GetBackupItems()->Count(); ++i) {
        TBackupItem* item = profile->GetBackupItem(i);
        paths << pf::NativePath(item->FolderParams()->GetPath());
        EXPECT_EQ(item->FolderParams()->FileType, ftFile);
        EXPECT_EQ(item->GetBIType(), biFiles);
        EXPECT_FALSE(item->ItemID.isEmpty());
    }
    EXPECT_EQ(paths.size(), 5);
    EXPECT_TRUE(paths.contains(tree + "/d1/Two.TXT")); // a case twin is a file of its own
}

// The walk itself: with masks alone only found files are looked at, and they still carry their
// size and local date; a size or attribute condition is tested on every file.
TEST_F(SourcePickers, SearchWalkGivesSizesAndDatesAndTestsFileState)
{
    const QString tree = H.Root() + "/walk";
    Write(tree + "/small.txt", "x");
    Write(tree + "/d/big.txt", QByteArray(100, 'b'));
    Write(tree + "/d/big.dat", QByteArray(100, 'b'));
    Write(tree + "/.hidden.txt", QByteArray(100, 'h'));
    const QDateTime stamp(QDate(2019, 7, 1), QTime(13, 14, 16));
    for (const char* name : {"/small.txt", "/d/big.txt"}) {
        QFile f(tree + name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // Only "*.txt" files, by one include filter.
    TBackupFilterOptions filter;
    TBackupFilterItem* include = filter.GetFirstIncludeFilter();
    include->GetMasks()->Clear();
    include->GetMasks()->Add()->FileExts = "*.txt";
    include->MasksEnabled = true;
    filter.GetIncludeFilters()->FiltersEnabled = true;
    const auto search = [&] {
        std::atomic<bool> cancel{false};
        QMap<QString, TZEVFoundFile> found;
        SearchFolderTree(pf::WindowsPath(tree), &filter, QString(), cancel, [&](QList<TZEVFoundFile>&& files) {
            for (const TZEVFoundFile& f : files)
                found.insert(QDir(tree).relativeFilePath(pf::NativePath(f.Path)), f);
        });
        return found;
    };
    const auto masksOnly = search();
    ASSERT_EQ(masksOnly.keys(), QStringList({".hidden.txt", "d/big.txt", "small.txt"}));
    EXPECT_EQ(masksOnly["small.txt"].Size, 1);
    EXPECT_EQ(masksOnly["d/big.txt"].Size, 100);
    for (const char* name : {"small.txt", "d/big.txt"})
        EXPECT_DOUBLE_EQ(masksOnly[name].Date, pf::DateTimeToTDateTime(stamp)) << name;

    include->SizeFilterEnabled = true;
    include->SizeFilter1RelationShip = valueBigger;
    include->SizeFilter1Size = 10;
    EXPECT_EQ(search().keys(), QStringList({".hidden.txt", "d/big.txt"}));
    include->AttributesEnabled = true;
    include->AttributeHidden = true;
    EXPECT_EQ(search().keys(), QStringList({".hidden.txt"}));
}

TEST_F(SourcePickers, SearchPressedAgainCancelsAndNoCloseWhileSearching)
{
    const QString tree = H.Root() + "/big";
    QString folder = tree;
    for (int i = 0; i < 300; ++i) {
        folder += "/f" + QString::number(i);
        for (int j = 0; j < 20; ++j)
            Write(folder + "/file" + QString::number(j) + ".dat");
    }
    auto profile = NewProfile();
    int rows = -1;
    // The walk waits in the second folder until Cancel was pressed: a busy machine could let it
    // finish before the window polls.
    std::atomic<bool> cancelled{false};
    SearchFolderEnteredHook = [&](const QString& folder) {
        if (!folder.endsWith("\\f1"))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!cancelled && waited.elapsed() < 60000)
            QThread::msleep(1);
    };
    H.OnDialog("TfrmFileSearch", [&](QDialog* d) {
        auto* search = static_cast<TfrmFileSearch*>(d);
        d->findChild<QComboBox*>("cboSearchIn")->setEditText(tree);
        QTimer poll;
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!search->Searching() || pressed)
                return;
            pressed = true;
            EXPECT_EQ(d->findChild<QPushButton*>("btnSearch")->text(), "Cancel");
            EXPECT_FALSE(d->findChild<QWidget*>("btnClose")->isEnabled());
            d->reject(); // refused while searching
            EXPECT_TRUE(d->isVisible());
            d->findChild<QPushButton*>("btnSearch")->click();
            cancelled = true;
        });
        poll.start(1);
        d->findChild<QPushButton*>("btnSearch")->click();
        poll.stop();
        EXPECT_TRUE(pressed);
        rows = d->findChild<QTreeWidget*>("lvResults")->topLevelItemCount();
        EXPECT_EQ(d->findChild<QPushButton*>("btnSearch")->text(), "&Search");
        d->findChild<QPushButton*>("btnClose")->click();
    });
    EXPECT_EQ(DialogRunners().FileSearch(profile.get()), 2);
    EXPECT_TRUE(BoxTexts().contains("Search cancelled by user."));
    SearchFolderEnteredHook = nullptr;
    EXPECT_TRUE(cancelled);
    EXPECT_LT(rows, 300 * 20);
    EXPECT_EQ(profile->GetBackupItems()->Count(), 0);
}

TEST_F(SourcePickers, PathEditorRoundTrips)
{
    struct Case {
        QString in;
        std::function<void(QDialog*)> edit;
        QString out;
    };
    const QList<Case> cases = {
        {"%PATH_EXEDIR%\\Logs", [](QDialog* d) {
             EXPECT_TRUE(d->findChild<QRadioButton*>("rbVarPath")->isChecked());
             EXPECT_EQ(d->findChild<QComboBox*>("cboVariables")->currentText(), "PATH_EXEDIR");
             EXPECT_EQ(d->findChild<QLineEdit*>("edtSubpath")->text(), "Logs");
             EXPECT_EQ(d->findChild<QLabel*>("lblPreview")->text(),
                       pf::NativePath(TBackupSetManager::ExpandExeVariable("PATH_EXEDIR") + "\\Logs"));
             TZEVBProgramHarness::SaveScreen(d, "frmEditPath");
         }, "%PATH_EXEDIR%\\Logs"},
        {"%PATH_EXEDIR%\\Logs", [](QDialog* d) { d->findChild<QLineEdit*>("edtSubpath")->setText("\\Logs"); },
         "%PATH_EXEDIR%\\Logs"},
        {"%PATH_EXEDRIVE%\\x", [](QDialog* d) { d->findChild<QLineEdit*>("edtSubpath")->setText("/Logs/Daily"); },
         "%PATH_EXEDRIVE%\\Logs\\Daily"},
        {"C:\\data\\logs", [](QDialog* d) {
             EXPECT_TRUE(d->findChild<QRadioButton*>("rbFixedPath")->isChecked());
             EXPECT_EQ(d->findChild<QLineEdit*>("edtFixedPath")->text(), "/data/logs");
         }, "C:\\data\\logs"},
        {"C:\\data", [](QDialog* d) {
             d->findChild<QRadioButton*>("rbVarPath")->click();
             d->findChild<QLineEdit*>("edtSubpath")->setText("Logs");
         }, "%PATH_EXEDRIVE%\\Logs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        H.OnDialog("TfrmEditPath", [&](QDialog* d) {
            c.edit(d);
            d->findChild<QPushButton*>("btnOk")->click();
        });
        QString path = c.in;
        EXPECT_EQ(DialogRunners().PathEditor(path), 1);
        EXPECT_EQ(path, c.out);
    }
}

TEST_F(SourcePickers, NetworkConnectionChecksAndTests)
{
    qputenv("ZEVB_NETWORK_ROOT", QFile::encodeName(H.Root() + "/net"));
    QDir().mkpath(H.Root() + "/net/server/present");
    bool login = true, tryCurrent = false;
    QByteArray user, password = EncipherStoredPassword("net-secret");
    H.OnDialog("TfrmNetworkConnection", [&](QDialog* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("edtNetPassword")->text(), "net-secret");
        EXPECT_EQ(d->findChild<QLineEdit*>("edtNetPassword")->echoMode(), QLineEdit::Password);
        // No user name: refused.
        d->findChild<QPushButton*>("btnOk")->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(BoxTexts().last(), "Please enter user name.");
        d->findChild<QLineEdit*>("edtNetUserName")->setText("alice");
        d->findChild<QPushButton*>("btnTest")->click();
        EXPECT_EQ(H.Boxes().last().Kind, mtError);
        EXPECT_EQ(BoxTexts().last(), ErrorCodeToText(CheckDirectory("\\\\server\\missing", false, false, true, true,
                                                                      "alice", "net-secret", false)));
        TZEVBProgramHarness::SaveScreen(d, "frmNetworkConnection");
        d->findChild<QCheckBox*>("cbNetLogin")->click();
        EXPECT_FALSE(d->findChild<QWidget*>("edtNetUserName")->isEnabled());
        EXPECT_FALSE(d->findChild<QWidget*>("btnTest")->isEnabled());
        d->findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_EQ(DialogRunners().NetworkConnection("\\\\server\\missing", login, user, password, tryCurrent), 1);
    EXPECT_FALSE(login);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(DecipherStoredPassword(password), "net-secret");

    // Without a path the folder is asked for; Cancel tests nothing, a mounted share connects.
    login = true;
    H.OnDialog("TfrmNetworkConnection", [&](QDialog* d) {
        const int before = H.Boxes().size();
        H.OnDialog("InputQuery", [](QDialog* q) { q->reject(); });
        d->findChild<QPushButton*>("btnTest")->click();
        EXPECT_EQ(H.Boxes().size(), before);
        H.OnDialog("InputQuery", [&](QDialog* q) {
            // The edit takes the path as this system shows it.
            q->findChild<QLineEdit*>("edtInputQuery")->setText(H.Root() + "/net/server/present");
            q->accept();
        });
        d->findChild<QPushButton*>("btnTest")->click();
        EXPECT_EQ(BoxTexts().last(), "Connected to " + pf::NativePath("\\\\server\\present"));
        d->findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(DialogRunners().NetworkConnection("", login, user, password, tryCurrent), 2);
    qunsetenv("ZEVB_NETWORK_ROOT");
}

TEST_F(SourcePickers, RegistryPickerSelectsAndAcceptsTypedKeys)
{
    auto store = pf::RegistryStore();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->CreateKey(pf::RegistryRoot::CurrentUser, "Software\\Vendor\\App"));
    const auto sz = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) + QByteArray(2, 0);
    };
    const auto cu = pf::RegistryRoot::CurrentUser;
    ASSERT_TRUE(store->WriteValue(cu, "Software", "Install Dir", pf::REG_EXPAND_SZ, sz("%ProgramFiles%\\Zev")));
    ASSERT_TRUE(store->WriteValue(cu, "Software", "Count", pf::REG_DWORD, QByteArray::fromHex("2a000000")));
    ASSERT_TRUE(store->WriteValue(cu, "Software", "Blob", pf::REG_BINARY, QByteArray::fromHex("00ff10")));
    ASSERT_TRUE(store->WriteValue(cu, "Software", "List", pf::REG_MULTI_SZ,
                                  sz(QString("one") + QChar(0) + QString("twö")) + QByteArray(2, 0)));
    ASSERT_TRUE(store->WriteValue(cu, "Software\\Vendor", "", pf::REG_SZ, sz("Vendor default")));
    // Rows of the value list: name, type, data.
    const auto rows = [](QTreeWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list->topLevelItem(i);
            texts << row->text(0) + "|" + row->text(1) + "|" + row->text(2);
        }
        return texts;
    };
    H.OnDialog("TfrmRegistry", [&](QDialog* d) {
        auto* tree = d->findChild<QTreeWidget*>("RegistryTreeView");
        auto* values = d->findChild<QTreeWidget*>("lvRegistryValues");
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values->topLevelItemCount(), 0);
        auto* edit = d->findChild<QLineEdit*>("edtRegistryKey");
        EXPECT_TRUE(edit->text().isEmpty());
        d->findChild<QPushButton*>("btnOk")->click();
        EXPECT_EQ(BoxTexts().last(), "Please select a registry key.");
        EXPECT_TRUE(d->isVisible());
        QTreeWidgetItem* top = tree->topLevelItem(0);
        EXPECT_EQ(top->text(0), "Registry");
        top->setExpanded(true);
        QTreeWidgetItem* hkcu = nullptr;
        for (int i = 0; i < top->childCount(); ++i)
            if (top->child(i)->text(0) == "HKEY_CURRENT_USER")
                hkcu = top->child(i);
        ASSERT_NE(hkcu, nullptr);
        hkcu->setExpanded(true);
        ASSERT_GE(hkcu->childCount(), 1);
        QTreeWidgetItem* software = nullptr;
        for (int i = 0; i < hkcu->childCount(); ++i)
            if (hkcu->child(i)->text(0) == "Software")
                software = hkcu->child(i);
        ASSERT_NE(software, nullptr);
        tree->setCurrentItem(top);
        EXPECT_EQ(values->topLevelItemCount(), 0);
        tree->setCurrentItem(software);
        EXPECT_EQ(edit->text(), "HKEY_CURRENT_USER\\Software");
        EXPECT_EQ(rows(values), QStringList({"(Default)|REG_SZ|(value not set)",
                                             "Install Dir|REG_EXPAND_SZ|%ProgramFiles%\\Zev",
                                             "Count|REG_DWORD|0x0000002a (42)", "Blob|REG_BINARY|00 ff 10",
                                             "List|REG_MULTI_SZ|one twö"}));
        software->setExpanded(true);
        for (int i = 0; i < software->childCount(); ++i)
            if (software->child(i)->text(0) == "Vendor")
                tree->setCurrentItem(software->child(i));
        EXPECT_EQ(edit->text(), "HKEY_CURRENT_USER\\Software\\Vendor");
        EXPECT_EQ(rows(values), QStringList({"(Default)|REG_SZ|Vendor default"}));
        tree->setCurrentItem(software);
        values->setFocus();
        TZEVBProgramHarness::SaveScreen(d, "frmRegistry");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    QString key = "HKEY_LOCAL_MACHINE\\Old";
    EXPECT_EQ(DialogRunners().RegistryKeyPicker(key), 1);
    EXPECT_EQ(key, "HKEY_CURRENT_USER\\Software");

    H.OnDialog("TfrmRegistry", [&](QDialog* d) {
        d->findChild<QLineEdit*>("edtRegistryKey")->setText("HKEY_CURRENT_USER\\Typed\\Not\\There");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_EQ(DialogRunners().RegistryKeyPicker(key), 1);
    EXPECT_EQ(key, "HKEY_CURRENT_USER\\Typed\\Not\\There");
}

TEST_F(SourcePickers, RestoreWizardCustomKeyBrowsesTheRegistry)
{
    TfrmRestore wizard;
    auto* edit = wizard.findChild<QLineEdit*>("edtCustomKey");
    ASSERT_NE(edit, nullptr);
    auto* browse = edit->findChild<QAction*>("actCustomKeyBrowse");
    ASSERT_NE(browse, nullptr);
    H.OnDialog("TfrmRegistry", [](QDialog* d) {
        d->findChild<QLineEdit*>("edtRegistryKey")->setText("HKEY_CURRENT_USER\\Software\\Restored");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    browse->trigger();
    EXPECT_EQ(edit->text(), "HKEY_CURRENT_USER\\Software\\Restored");
}

TEST_F(SourcePickers, PluginInformationShowsTheDefinition)
{
    TBackupItemPlugin plugin;
    plugin.Title = "Mail folders";
    plugin.Version = "2.1";
    plugin.URL = "https://example.invalid/plugin";
    plugin.Author = "A. Author";
    plugin.Description = "Backs up the mail folders.";
    bool shown = false;
    H.OnDialog("TfrmPluginInfo", [&](QDialog* d) {
        shown = true;
        EXPECT_EQ(d->findChild<QLabel*>("lblTitle")->text(), "Mail folders");
        EXPECT_EQ(d->findChild<QLabel*>("lblVersion")->text(), "2.1");
        EXPECT_TRUE(d->findChild<QLabel*>("lblURL")->text().contains(">https://example.invalid/plugin<"));
        EXPECT_TRUE(d->findChild<QLabel*>("lblAuthor")->text().contains(">A. Author<"));
        TZEVBProgramHarness::SaveScreen(d, "frmPluginInfo");
        d->findChild<QPushButton*>("btnClose")->click();
    });
    DialogRunners().PluginAbout(&plugin);
    EXPECT_TRUE(shown);
}

} // namespace

} // namespace sourcepickers_test
