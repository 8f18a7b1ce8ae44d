// The plug-in as the host meets it: loaded with dlopen from its library, driven through its
// entry point on a fake home folder; its definition file loaded by the host's plug-in list.
#include "mozfixture.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevcrypt.h"
#include "platform/paths.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginitemdefs.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <dlfcn.h>

namespace plugin_test {

using namespace zevpluginbinding;
using zevb::platform::WindowsPath;

namespace {

// One log serves as the callback's data. Create hands its address to the plug-in, so it must
// outlive the instance made with it.
struct CallbackLog {
    QStringList Lines;
    // 0 lets the plug-in go on. 1 makes a running backup stop, which the tests see as prFailed.
    int StopAnswer = 0;
};

// The sixteen integer-sized slots must match the host's callback signature, even though just four
// are read here. Text arrives as a pointer to zero-terminated UTF-16. A log line is kept as its
// level, a space and the text, so level 2 with "x" becomes "2 x", and the tests can check severity
// and wording in one comparison.
int32_t RecordCallback(intptr_t kind, intptr_t, intptr_t data, intptr_t, intptr_t, intptr_t text, intptr_t level,
                       intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    auto* log = reinterpret_cast<CallbackLog*>(data);
    if (kind == pckLogLine)
        log->Lines << QString::number(level) + " " +
                          QString::fromUtf16(reinterpret_cast<const char16_t*>(text));
    // The answer goes back for callbacks of other kinds too, not just for log lines.
    return log->StopAnswer;
}

// The handle from dlopen is never closed, so the library and its static data stay loaded for the
// rest of the process. Opening the same file again for the next test yields that same loaded
// library. Separate instances therefore come from Create, not from a new MozPlugin.
class MozPlugin {
public:
    MozPlugin()
    {
        // RTLD_NOW resolves the functions the library needs at once, so a missing one fails here
        // and not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols from serving
        // libraries loaded later.
        void* handle = dlopen(ZEVB_MOZPROFILE, RTLD_NOW | RTLD_LOCAL);
        // EXPECT and not ASSERT, because a fatal assertion returns a value and does not compile in
        // a constructor.
        EXPECT_NE(handle, nullptr) << dlerror();
        if (handle)
            Entry = reinterpret_cast<TZEVPluginEntryPoint>(dlsym(handle, ExportLevel1));
        EXPECT_NE(Entry, nullptr);
    }
    intptr_t Create(CallbackLog* log)
    {
        // The new instance comes back through the first of the three trailing out slots. The other
        // two need a valid address but their content is ignored, so they share one variable. If
        // creation fails, the instance stays 0.
        intptr_t instance = 0, scratch = 0;
        EXPECT_EQ(Entry(pcCreate, 0, 0, 0, 0, 0, intptr_t(&RecordCallback), intptr_t(log), 0, 0, 0, 0, 0, 0,
                        intptr_t(&instance), intptr_t(&scratch), intptr_t(&scratch)),
                  prSuccess);
        return instance;
    }
    int32_t Call(int command, intptr_t instance, const QByteArray& options, const QByteArray& input,
                 QByteArray* out = nullptr, QWidget* parent = nullptr)
    {
        // Three separate out slots, all discarded. The command's outcome is the return value, and
        // its data goes into the buffer passed as out.
        intptr_t scratch[3] = {};
        // A null QByteArray is sent as 0, while an empty but non-null one is sent as a pointer to
        // a terminator. Writing {} for an argument therefore means "not given". The out array is a
        // buffer of fixed size: its current size is passed as the capacity, and it is not resized
        // afterwards.
        return Entry(command, instance, options.isNull() ? 0 : intptr_t(options.constData()),
                     input.isNull() ? 0 : intptr_t(input.constData()), out ? intptr_t(out->data()) : 0,
                     out ? out->size() : 0, 0, 0, 0, intptr_t(parent), 0, 0, 0, 0, intptr_t(&scratch[0]),
                     intptr_t(&scratch[1]), intptr_t(&scratch[2]));
    }
    // Command 33 for one stored path: the answered Path2.
    QString Map(intptr_t instance, const QString& stored)
    {
        TZEVPluginPathQuery query;
        query.Path1 = stored;
        QByteArray out(100000, '\0');
        // Success is expected even for a path that does not map. The refusal shows as an empty
        // Path2, so callers compare with "".
        EXPECT_EQ(Call(pcMapRestorePath, instance, {}, query.GetXML(), &out), prSuccess);
        TZEVPluginPathQuery reply;
        // The buffer is mostly padding. Copying from constData() stops at the first zero byte, so
        // the XML reader sees the answer without the trailing zeros.
        reply.LoadFromXML(QByteArray(out.constData()));
        return reply.Path2;
    }
    TZEVPluginEntryPoint Entry = nullptr;
};

// Builds the item a host would pass in. Flags named in off are written as False and the others are
// left out, which the plug-in treats as ticked. With {"MOZBOOKMARKS"} the data gains
// <MOZBOOKMARKS>False</MOZBOOKMARKS>. The profile name goes in unescaped, so pass no markup
// characters.
QByteArray ItemXml(const QByteArray& partID, const QString& profile, const QList<const char*>& off = {})
{
    TZEVAdvancedPluginItemData item;
    item.PluginPartID = partID;
    QByteArray data = "<ZEVMozProfileParams><ProfileName>" + profile.toUtf8() + "</ProfileName>";
    for (const char* flag : off)
        data += QByteArray("<") + flag + ">False</" + flag + ">";
    item.PluginData = data + "</ZEVMozProfileParams>";
    return item.GetXML();
}

// A fresh fixture is built for each test. Home is declared first, so the fake home exists before
// the plug-in is opened and outlives it. SetUp adds a Firefox profile and nothing for the other
// applications, which the Thunderbird check relies on.
class MozPluginTest : public ::testing::Test {
protected:
    moztest::FakeHome Home;
    QString Profile;
    MozPlugin Plugin;
    CallbackLog Log;

    void SetUp() override { Profile = Home.MakeFirefox(); }

    // Runs command 22 and reads the list back with the built-in exchange key.
    int Backup(intptr_t app, const QByteArray& item, QMap<QString, QString>& stored)
    {
        TZEVPluginCmdOptions options;
        options.ExchFileListPath = WindowsPath(Home.Path("exchange.lst"));
        // The reader below must set this same key, or it cannot read what the plug-in wrote.
        options.ExchFileListPassword = BuiltInKeys().PluginExchangeListPassword;
        // Text that is no exchange list replaces whatever an earlier call left, so entries read
        // back below must come from this run.
        QFile::remove(Home.Path("exchange.lst"));
        moztest::WriteFile(Home.Path("exchange.lst"), "host's empty file");
        const int result = Plugin.Call(pcBackup, app, options.GetXML(), item);
        TZEVExchPluginFileList list;
        list.SetPassword(BuiltInKeys().PluginExchangeListPassword);
        // A run that fails or is stopped may leave the placeholder in place, and loading that can
        // throw. The error is swallowed because the caller judges the run by its result and by an
        // empty map.
        try {
            list.LoadFromFile(options.ExchFileListPath);
        } catch (...) {
        }
        stored.clear();
        for (int i = 0; i < list.Count(); ++i) {
            const TZEVExchPluginFileItem* file = list.GetItem(i);
            // The map would silently overwrite a repeated storage path, so duplicates have to be
            // caught before the insert.
            EXPECT_FALSE(stored.contains(file->StoragePath)) << file->StoragePath.toStdString();
            stored.insert(file->StoragePath, file->Path);
        }
        return result;
    }
};

TEST_F(MozPluginTest, BackupListsEveryPartOnce)
{
    const intptr_t app = Plugin.Create(&Log);
    QMap<QString, QString> stored;
    ASSERT_EQ(Backup(app, ItemXml("PLUGINPART_FFOX", "default"), stored), prSuccess) << Log.Lines.join('\n').toStdString();
    const QString folder = WindowsPath(Profile) + "\\";
    // A storage path is the part's prefix folder followed by the file's path relative to the
    // profile folder. The map leads from there to the full source path.
    EXPECT_EQ(stored.value("MOZBM_Bookmarks\\bookmarkbackups\\b1.json"), folder + "bookmarkbackups\\b1.json");
    EXPECT_EQ(stored.value("MOZBM_Bookmarks\\places.sqlite"), folder + "places.sqlite");
    EXPECT_FALSE(stored.contains("MOZHIST_History\\places.sqlite")); // under the first part only
    // A colon and a non-ASCII letter are legal in a Linux file name, and both must pass through
    // the exchange list unchanged.
    EXPECT_EQ(stored.value(QString::fromUtf8("MOZFRM_Saved Forms\\odd name: \xc3\xa4.w")),
              folder + QString::fromUtf8("odd name: \xc3\xa4.w"));
    EXPECT_TRUE(stored.contains("MOZOTHER_Other Files\\logins.json"));
    for (const QString& path : stored.keys()) {
        EXPECT_FALSE(path.startsWith("MOZMF_")) << path.toStdString(); // Firefox has no mail folders
        EXPECT_FALSE(path.contains("secret.txt")) << path.toStdString();
    }
    // The keys are unique already. Comparing the number of distinct source paths with the number
    // of keys shows that no file is listed under two parts.
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()).size(), stored.size()); // each file once
    EXPECT_TRUE(Log.Lines.contains("0 [Mozilla Firefox] Copying profile files default"));

    // The unticked part is left out; the cleanup item offers four parts only.
    ASSERT_EQ(Backup(app, ItemXml("PLUGINPART_FFOX", "default", {"MOZBOOKMARKS"}), stored), prSuccess);
    // places.sqlite holds bookmarks and history together. With bookmarks ticked it went under that
    // part; with them off, the history part must pick it up or the file would be lost from the
    // backup.
    EXPECT_EQ(stored.value("MOZHIST_History\\places.sqlite"), folder + "places.sqlite");
    ASSERT_EQ(Backup(app, ItemXml("PLUGINPART_FFOX_CLEANUP", "default"), stored), prSuccess);
    QSet<QString> prefixes;
    for (const QString& path : stored.keys())
        prefixes << path.section('\\', 0, 0);
    EXPECT_EQ(prefixes, (QSet<QString>{"MOZPWD_Saved Passwords", "MOZFRM_Saved Forms", "MOZCK_Cookies",
                                       "MOZHIST_History"}));

    // An unknown profile: 2 with the error line; a callback answering 1 stops the scan.
    Log.Lines.clear();
    EXPECT_EQ(Backup(app, ItemXml("PLUGINPART_FFOX", "nobody"), stored), prNothingDone);
    // Comparing the whole list also proves that no copying line was logged before the error.
    EXPECT_EQ(Log.Lines, QStringList{"2 [Mozilla Firefox] Profile nobody not found."});
    Log.StopAnswer = 1;
    EXPECT_EQ(Backup(app, ItemXml("PLUGINPART_FFOX", "default"), stored), prFailed);
    // A stopped scan must not hand the host a partial list that looks complete.
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(Plugin.Call(pcFree, app, {}, {}), prSuccess);
}

// Mapping reverses the storage paths made by a backup: the part folder is cut off and the rest is
// appended to the profile folder. The profile comes from the restore-prepare command, so that call
// has to come before any mapping.
TEST_F(MozPluginTest, RestoreMapping)
{
    const intptr_t app = Plugin.Create(&Log);
    const QString folder = WindowsPath(Profile) + "\\";
    // Before a profile is known nothing maps.
    EXPECT_EQ(Plugin.Map(app, "MOZBM_Bookmarks\\places.sqlite"), "");
    EXPECT_EQ(Plugin.Call(pcRestorePrepare, app, {}, ItemXml("PLUGINPART_FFOX", "nobody")), prNothingDone);
    ASSERT_EQ(Plugin.Call(pcRestorePrepare, app, {}, ItemXml("PLUGINPART_FFOX", "default")), prSuccess);
    EXPECT_EQ(Plugin.Map(app, "MOZBM_Bookmarks\\bookmarkbackups\\b1.json"), folder + "bookmarkbackups\\b1.json");
    // Without a backslash there is no part folder to cut off, hence no relative path.
    EXPECT_EQ(Plugin.Map(app, "no backslash"), "");
    Log.Lines.clear();
    // The two ".." steps would lead out of the profile folder, so the path must not map. Asking
    // twice shows that the refusal repeats while the level 1 log line appears once.
    EXPECT_EQ(Plugin.Map(app, "MOZBM_x\\..\\..\\.bashrc"), "");
    EXPECT_EQ(Plugin.Map(app, "MOZBM_x\\..\\..\\.bashrc"), "");
    EXPECT_EQ(Log.Lines.size(), 1);
    EXPECT_TRUE(Log.Lines.value(0).startsWith("1 ")) << Log.Lines.join('\n').toStdString();
    // A custom root: the profile folder on drive C below its "$C" folder.
    TZEVPluginCmdOptions options;
    options.CustomRestorePath = "C:\\restore here";
    ASSERT_EQ(Plugin.Call(pcRestorePrepare, app, options.GetXML(), ItemXml("PLUGINPART_FFOX", "default")), prSuccess);
    EXPECT_EQ(Plugin.Map(app, "MOZCK_Cookies\\cookies.sqlite"),
              "C:\\restore here\\$C" + folder.mid(2) + "cookies.sqlite");
    TZEVPluginPathQuery query;
    query.Path1 = "x";
    EXPECT_EQ(Plugin.Call(pcRestore, app, {}, query.GetXML()), prSuccess);
    EXPECT_EQ(Plugin.Call(pcJobEnd, app, {}, {}), prSuccess);
    EXPECT_EQ(Plugin.Call(pcFree, app, {}, {}), prSuccess);
}

// Closes each message box the plug-in opens, keeping its text.
class BoxCloser : public QObject {
public:
    BoxCloser()
    {
        FTimer.setInterval(20);
        // A message box blocks its caller in a nested event loop, but timers still fire there.
        // Polling every 20 ms therefore closes the box from inside the plug-in's own call, which
        // would otherwise never return. Other modal widgets fail the cast and are left open.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        FTimer.start();
    }
    QStringList Texts;

private:
    QTimer FTimer;
};

// Three instances draw their page into the same panel one after another. Each is freed before the
// next is shown, because the widgets are looked up by object name and a leftover page could be
// found instead.
TEST_F(MozPluginTest, PageAndSave)
{
    BoxCloser boxes;
    QWidget window;
    window.resize(520, 420);
    auto* panel = new QWidget(&window);
    panel->setGeometry(0, 0, 520, 420);
    // The window has to be shown, since isVisible() is false for any child of a hidden window and
    // the later check on the combo box would prove nothing.
    window.show();
    const intptr_t app = Plugin.Create(&Log);
    TZEVPluginCmdOptions options;
    options.DialogWidth = 500;
    options.DialogHeight = 400;
    ASSERT_EQ(Plugin.Call(pcShowPage, app, options.GetXML(), ItemXml("PLUGINPART_FFOX", "DEFAULT"), nullptr, panel),
              prSuccess);
    auto* profiles = panel->findChild<QComboBox*>("cboProfiles");
    // The plug-in has its own copy of the tree class: reach the tree as a plain view.
    auto* tree = panel->findChild<QTreeView*>("tvPluginItems");
    ASSERT_TRUE(profiles && tree);
    EXPECT_EQ(profiles->count(), 2); // file order; "profileX" is no profile section
    EXPECT_EQ(profiles->itemText(0), "default");
    EXPECT_EQ(profiles->itemText(1), QString::fromUtf8("Ünïcode"));
    EXPECT_EQ(profiles->currentIndex(), 0); // stored name found without case
    QAbstractItemModel* model = tree->model();
    // Ten rows: the nine titles expected after saving, plus "Cookies", which is unticked first.
    ASSERT_EQ(model->rowCount(), 10);
    EXPECT_EQ(model->index(0, 0).data().toString(), "General Settings");
    // Untick "Cookies" as a user would: its row, then the space bar.
    const QModelIndexList found = model->match(model->index(0, 0), Qt::DisplayRole, "Cookies", 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    const QModelIndex cookies = found.first();
    EXPECT_EQ(cookies.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(model->index(cookies.row(), 2).data().toString().isEmpty());
    tree->setFocus();
    // The space bar toggles the current row, so "Cookies" must be made current before the key is
    // sent.
    tree->setCurrentIndex(cookies);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(cookies.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    QDir().mkpath(ZEVB_SCREENS_DIR);
    window.grab().save(QStringLiteral(ZEVB_SCREENS_DIR) + "/frmMozillaPluginMain.png");

    QByteArray out(200000, '\0');
    ASSERT_EQ(Plugin.Call(pcSavePage, app, {}, {}, &out), prSuccess);
    TZEVAdvancedPluginItemData saved;
    saved.LoadFromXML(QByteArray(out.constData()));
    // The title takes the name as the profile list spells it, not the "DEFAULT" stored in the
    // item.
    EXPECT_EQ(saved.CustomTitle, "Mozilla Firefox - default");
    EXPECT_EQ(saved.UsedItemIDStr, "Mozilla Firefox - default");
    EXPECT_TRUE(saved.CustomItemStr.startsWith("_")) << saved.CustomItemStr.toStdString();
    QStringList titles;
    for (int i = 0; i < saved.GetNodeList()->Count(); ++i) {
        const TZEVNodeItem* node = saved.GetNodeList()->GetItem(i);
        titles << node->Title;
        EXPECT_EQ(node->TypeStr, node->Title);
        EXPECT_FALSE(TBackupItemPluginItemDefinition::IconFromIconData(node->IconData).isNull()) << node->Title.toStdString();
    }
    // Ticked rows become nodes in the order of the tree. "Cookies" is missing here and must appear
    // as a False flag in the plug-in data instead.
    EXPECT_EQ(titles, (QStringList{"General Settings", "Bookmarks", "Address Books", "Extensions", "Certificates",
                                   "Saved Passwords", "Saved Forms", "History", "Other Files"}));
    EXPECT_TRUE(saved.PluginData.contains("<MOZCOOKIES>False</MOZCOOKIES>")) << saved.PluginData.constData();
    EXPECT_EQ(Plugin.Call(pcFree, app, {}, {}), prSuccess);

    // A stored name not listed warns and takes the first; no profile root shows the red label.
    const intptr_t second = Plugin.Create(&Log);
    ASSERT_EQ(Plugin.Call(pcShowPage, second, options.GetXML(), ItemXml("PLUGINPART_FFOX", "gone"), nullptr, panel),
              prSuccess);
    EXPECT_EQ(panel->findChild<QComboBox*>("cboProfiles")->currentIndex(), 0);
    // The list also shows that the first page, whose name matched, opened no box.
    EXPECT_EQ(boxes.Texts, QStringList{"Profile does not exist: gone"});
    EXPECT_EQ(Plugin.Call(pcFree, second, {}, {}), prSuccess);
    const intptr_t third = Plugin.Create(&Log);
    ASSERT_EQ(Plugin.Call(pcShowPage, third, options.GetXML(), ItemXml("PLUGINPART_TBIRD", ""), nullptr, panel),
              prSuccess);
    auto* label = panel->findChild<QLabel*>("lblProfiles");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Cannot find profiles. Mozilla Thunderbird is not installed.");
    EXPECT_FALSE(panel->findChild<QComboBox*>("cboProfiles")->isVisible());
    window.grab().save(QStringLiteral(ZEVB_SCREENS_DIR) + "/frmMozillaPluginMainNoProfiles.png");
    // With no profile to choose there is nothing to save, so the command fails rather than
    // returning an item without a profile.
    EXPECT_EQ(Plugin.Call(pcSavePage, third, {}, {}, &out), prFailed);
    EXPECT_EQ(Plugin.Call(pcFree, third, {}, {}), prSuccess);
}

TEST(MozPluginDefinition, LoadsWithTheHost)
{
    // One definition file per application, so that each has its own node in the item editor.
    QTemporaryDir dir;
    ASSERT_EQ(moztest::CopyDefinitions(ZEVB_MOZPROFILE_ZBP_DIR, dir.path()), 9);
    // The definitions name the library by file name alone, so it must lie beside them in the
    // plug-in folder. The copy is a file of its own, distinct from the library the other tests
    // open.
    ASSERT_TRUE(QFile::copy(ZEVB_MOZPROFILE, dir.filePath("plugin_mozprofile.so")));
    TBackupItemPlugins plugins;
    plugins.SetPluginFolder(WindowsPath(dir.path()));
    plugins.Load();
    ASSERT_EQ(plugins.Count(), 9);
    // An entry is either a backup or a cleanup plug-in, so one flag describes both. "Mozilla
    // Firefox" occurs twice as a title, which is why the lookup goes by group.
    const struct {
        const char* Group;
        const char* Title;
        const char* PartID;
        bool Backup;
    } expected[] = {{"$_MOZTHUNDERBIRD", "Mozilla Thunderbird", "PLUGINPART_TBIRD", true},
                    {"$_MOZFIREFOX", "Mozilla Firefox", "PLUGINPART_FFOX", true},
                    {"$_MOZFIREFOXPRIVATE", "Mozilla Firefox", "PLUGINPART_FFOX_CLEANUP", false},
                    {"$_MOZFLOCK", "Flock", "PLUGINPART_FLOCK", true},
                    {"$_MOZSEAMONKEY", "SeaMonkey", "PLUGINPART_SEAM", true},
                    {"$_MOZSUNBIRD", "Sunbird", "PLUGINPART_SUNBIRD", true},
                    {"$_MOZSPICEBIRD", "Spicebird", "PLUGINPART_SPICEBIRD", true},
                    {"$_MOZSONGBIRD", "Songbird", "PLUGINPART_SONGBIRD", true},
                    {"$_MOZKMELEON", "K-Meleon", "PLUGINPART_KMELEON", true}};
    for (const auto& want : expected) {
        SCOPED_TRACE(want.Group);
        TBackupItemPlugin* found = plugins.FindByGroupStr(want.Group);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Title, want.Title);
        EXPECT_EQ(found->ProfileBackup, want.Backup);
        EXPECT_EQ(found->ProfileCleanup, !want.Backup);
        ASSERT_EQ(found->Count(), 1);
        const TBackupItemPluginItemDefinition* definition = found->GetItem(0)->GetPluginItemDefinition();
        EXPECT_EQ(definition->ItemType, biPlugin);
        EXPECT_EQ(definition->Title, want.Title);
        EXPECT_EQ(definition->MainDLLName, "plugin_mozprofile.so");
        EXPECT_EQ(definition->MainDLLPartID, want.PartID);
    }
    TBackupItemPlugin* plugin = plugins.FindByGroupStr("$_MOZFIREFOX");
    ASSERT_NE(plugin, nullptr);
    const TBackupItemPluginItemDefinition* firefox = plugin->GetItem(0)->GetPluginItemDefinition();
    EXPECT_EQ(firefox->PluginLevel, pluginLevel1Adv);
    QString error;
    TZEVPluginEntryPoint entry = plugins.GetEntryPoint(firefox, plugin->GroupStr, 0, error);
    EXPECT_NE(entry, nullptr) << error.toStdString();
    // RTLD_NOLOAD returns a handle only if the library is already loaded. A non-null handle thus
    // proves that GetEntryPoint loaded this very copy, and the address comparison that it resolved
    // the expected export.
    void* handle = dlopen(QFile::encodeName(dir.filePath("plugin_mozprofile.so")).constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(entry), dlsym(handle, ExportLevel1));
}

} // namespace

} // namespace plugin_test
