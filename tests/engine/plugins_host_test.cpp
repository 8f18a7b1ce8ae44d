// The plug-in host: definition folders, library loading and entry points, against plug-in
// libraries built for these tests.
#include "plugins/zevbplugins.h"
#include "platform/paths.h"
#include "zevcrypt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugins_host_test {

using namespace zevpluginbinding;
using zevb::platform::WindowsPath;

namespace {

// Input for one Write() call. Each entry of ItemStrs becomes one plug-in item. A brace list that
// stops after the items leaves Plain false, which gives a file saved under the built-in password.
struct DefFile {
    const char* FileName;
    const char* Title;
    const char* GroupStr;
    QStringList ItemStrs;
    bool Plain = false;
};

// GoogleTest builds a new fixture object for each test, so neither files nor loaded plug-ins carry
// over. FDir is declared before Plugins, so the host is destroyed first, while its folder still
// exists.
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works on a
        // folder that could not be created.
        ASSERT_TRUE(FDir.isValid());
        Plugins.SetPluginFolder(WindowsPath(FDir.path()));
    }

    // Gives the path in the running system's form, for QFile and chmod(). Paths handed to the host
    // go through WindowsPath() as well.
    QString Native(const QString& name) const { return FDir.filePath(name); }

    // Saves through the plug-in class itself, so the tests cover writing as well as loading.
    // Nothing is checked here, because the cases need to pass empty titles, bad prefixes and twin
    // item kinds on to Load().
    void Write(const DefFile& def)
    {
        TBackupItemPlugin plugin;
        plugin.Title = QString::fromUtf8(def.Title);
        plugin.GroupStr = QString::fromUtf8(def.GroupStr);
        for (const QString& itemStr : def.ItemStrs) {
            TBackupItemPluginItemDefinition* d = plugin.Add()->GetPluginItemDefinition();
            d->ItemStr = itemStr;
            d->ItemType = biPlugin;
            // The library need not exist for a definition to load; the folder tests never install
            // it.
            d->MainDLLName = QStringLiteral("plugintest.so");
        }
        // Clearing the password makes SaveToFile() write readable XML instead of enciphered data.
        if (def.Plain)
            plugin.SetPassword({});
        plugin.SaveToFile(WindowsPath(Native(QString::fromUtf8(def.FileName))));
    }

    // QFile::copy() does not overwrite, so an earlier copy has to go first; that there may be none
    // is no failure. A failing ASSERT here leaves only this helper, and the calling test goes on.
    void InstallLibrary(const QString& source, const QString& name)
    {
        QFile::remove(Native(name));
        ASSERT_TRUE(QFile::copy(source, Native(name)));
    }

    // The level-1 entry point of the test library, installed in the plug-in folder.
    TZEVPluginEntryPoint TestEntryPoint()
    {
        InstallLibrary(ZEVB_TEST_PLUGIN, "plugintest.so");
        TBackupItemPluginItemDefinition def;
        def.PluginLevel = pluginLevel1Adv;
        def.MainDLLName = "plugintest.so";
        QString error;
        const TZEVPluginEntryPoint entry = Plugins.GetEntryPoint(&def, {}, 0, error);
        // ASSERT needs a function that returns void, so this only records the failure. Callers
        // have to check the entry for null before they call it.
        EXPECT_EQ(error, "");
        return entry;
    }

    // Keeps the host's own order, so a comparison checks the load order as well as which plug-ins
    // were accepted.
    QStringList LoadedTitles() const
    {
        QStringList titles;
        for (int i = 0; i < Plugins.Count(); ++i)
            titles << Plugins.GetItem(i)->Title;
        return titles;
    }

    QTemporaryDir FDir;
    TBackupItemPlugins Plugins;
};

// All cases run on the same host object, which also shows that Load() replaces the earlier list:
// otherwise "Good" from the first case would still be there in the second.
TEST_F(PluginHostTest, DefinitionFolderLoadsValidFilesInNameOrder)
{
    struct Case {
        const char* Name;
        std::vector<DefFile> Files;
        // Expected titles in load order. The second case writes b.zbp before A.zbp and still
        // expects only "First": name order decides, not writing order, and $_DUP and $_dup count
        // as the same group.
        QStringList Loaded;
    } cases[] = {
        {"empty title and missing prefix are skipped",
         {{"a.zbp", "", "$_A", {"i"}}, {"b.zbp", "NoPrefix", "B", {"i"}}, {"c.zbp", "Good", "$_C", {"i"}}},
         {"Good"}},
        {"first of a group pair in name order, whatever the case",
         {{"b.zbp", "Second", "$_DUP", {"i"}}, {"A.zbp", "First", "$_dup", {"i"}}},
         {"First"}},
        {"item kinds equal without case reject the file",
         {{"a.zbp", "Twins", "$_T", {"Item", "ITEM"}}, {"b.zbp", "Single", "$_S", {"Item", "Other"}}},
         {"Single"}},
        {"enciphered and plain files, extension in any case",
         {{"a.zbp", "Enciphered", "$_E", {"i"}}, {"b.ZBP", "Plain", "$_P", {"i"}, true}, {"c.xml", "Other", "$_O", {"i"}}},
         {"Enciphered", "Plain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // entryList() returns the names before the first removal, so deleting does not disturb the
        // loop.
        for (const QString& f : QDir(FDir.path()).entryList(QDir::Files))
            QFile::remove(Native(f));
        for (const DefFile& f : c.Files)
            Write(f);
        Plugins.Load();
        EXPECT_EQ(LoadedTitles(), c.Loaded);
    }
    // A plain definition file really is plain; the enciphered one is not.
    QFile plain(Native("b.ZBP")), enciphered(Native("a.zbp"));
    // Relies on the last case of the table having just written a.zbp enciphered and b.ZBP plain. A
    // case added after it would change what these two files hold.
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly) && enciphered.open(QIODevice::ReadOnly));
    EXPECT_TRUE(plain.readAll().startsWith("<?xml"));
    EXPECT_FALSE(enciphered.readAll().contains("Enciphered"));
}

TEST_F(PluginHostTest, DefinitionsThatFailLoadingLeaveTheRest)
{
    Write({"good.zbp", "Good", "$_G", {"i"}});
    QFile garbage(Native("garbage.zbp"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a definition at all");
    garbage.close();
    // A folder whose name has the right extension must be passed over like the garbage file.
    ASSERT_TRUE(QDir(FDir.path()).mkdir("folder.zbp"));
    Plugins.Load();
    EXPECT_EQ(LoadedTitles(), QStringList{"Good"});
    EXPECT_EQ(Plugins.GetItem(0)->FileName, WindowsPath(FDir.path()) + "\\good.zbp");
    // An index one past the end gives null.
    EXPECT_EQ(Plugins.GetItem(1), nullptr);

    // Without a folder Load() has to drop the plug-in loaded above, so the count goes from 1 to 0
    // instead of staying.
    Plugins.SetPluginFolder({});
    Plugins.Load();
    EXPECT_EQ(Plugins.Count(), 0);
}

TEST_F(PluginHostTest, DefinitionsAndLibrariesOthersCanWriteAreRefused)
{
    Write({"shared.zbp", "Shared", "$_S", {"i"}});
    Write({"own.zbp", "Own", "$_O", {"i"}});
    // Mode 0646 lets others write but not the group, so this refusal rests on the bit for others
    // alone. The library gets the opposite below: 0775 adds write access for the group only.
    ASSERT_EQ(::chmod(QFile::encodeName(Native("shared.zbp")).constData(), 0646), 0);
    Plugins.Load();
    EXPECT_EQ(LoadedTitles(), QStringList{"Own"});

    InstallLibrary(ZEVB_TEST_PLUGIN, "plugintest.so");
    TBackupItemPluginItemDefinition def;
    def.Title = "T";
    def.PluginLevel = pluginLevel1Adv;
    def.MainDLLName = "plugintest.so";
    QString error;
    // The library has to open once with its first mode, so that the later refusals can only come
    // from the changed modes.
    EXPECT_NE(Plugins.GetEntryPoint(&def, {}, 0, error), nullptr) << qPrintable(error);
    ASSERT_EQ(::chmod(QFile::encodeName(Native("plugintest.so")).constData(), 0775), 0);
    // The same library was opened a moment ago, so the permission check has to run again on a
    // later call and not just on the first.
    EXPECT_EQ(Plugins.GetEntryPoint(&def, {}, 0, error), nullptr);
    EXPECT_EQ(error, "Cannot open plugintest.so. Permission denied.");
    // A folder others can write to (without the sticky bit) taints everything in it.
    ASSERT_EQ(::chmod(QFile::encodeName(Native("plugintest.so")).constData(), 0755), 0);
    // The library is back at 0755 by now, which leaves the folder's mode as the sole reason for a
    // refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(FDir.path()).constData(), 0777), 0);
    EXPECT_EQ(Plugins.GetEntryPoint(&def, {}, 0, error), nullptr);
    Plugins.Load();
    // own.zbp loaded at the start of the test and its mode has not changed, so the folder's mode
    // counts for definitions too.
    EXPECT_EQ(Plugins.Count(), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(FDir.path()).constData(), 0700), 0);
}

// A regular user's program refuses a library that another user can write, as root's does.
TEST(PluginHostUser, ARegularUserRefusesLibrariesOthersCanWrite)
{
    // Root rights are needed to give files to another user and then to become that user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test takes another user's identity";
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray library = folder + "/plugin.so";
    QFile file(dir.filePath("plugin.so"));
    // An empty file is enough, because the expected answers differ by mode alone.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Folder and library get the same id that the child takes on below. Ownership therefore gives
    // no ground for refusal, and only the write bits vary between the cases.
    ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown(library.constData(), 65534, 65534), 0);
    struct Case {
        const char* name;
        mode_t folderMode, fileMode;
        bool refused;
    } cases[] = {
        {"own files", 0755, 0644, false},
        {"library its group can write", 0755, 0664, true},
        {"folder anyone can write", 0777, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(folder.constData(), c.folderMode), 0);
        ASSERT_EQ(::chmod(library.constData(), c.fileMode), 0);
        // Once root has given up its identity with setuid() it cannot take it back. The switch
        // happens in a child, so the parent can still change modes for the next case.
        const pid_t child = fork();
        if (child == 0) {
            // The group has to change first: after setuid() the process no longer has the right to
            // do it. Exit code 2 matches neither expected answer, so a failed switch shows up as a
            // test failure.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            // _exit() skips the exit handlers and buffered output copied from the parent. The exit
            // code carries the answer, 1 for refused.
            _exit(WritableByOtherUser(QString::fromLocal8Bit(library)) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to read, so that is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.refused ? 1 : 0);
    }
    ::chmod(folder.constData(), 0700);
}

TEST_F(PluginHostTest, PluginQueriesAndTexts)
{
    TBackupItemPlugin p;
    // A new plug-in has neither title nor group yet, so it cannot be valid.
    EXPECT_EQ(p.Validate(), "Invalid Plug-in");
    EXPECT_TRUE(p.ProfileBackup);
    EXPECT_FALSE(p.ProfileCleanup);
    EXPECT_EQ(p.PluginLevel, pluginLevel1XML);
    p.Title = "Mail";
    p.GroupStr = "$_MAIL";
    p.Add()->GetPluginItemDefinition()->ItemStr = "Profile";
    p.Add()->GetPluginItemDefinition()->ItemStr = "Store";
    p.Add()->GetPluginItemDefinition()->ItemStr = "PROFILE";
    // The third item, "PROFILE", clashes with the first, and the message quotes the spelling of
    // the first.
    EXPECT_EQ(p.Validate(), "Duplicate plugin item ID: Profile");
    // The whole name has to match, but its case does not: "store" finds "Store", while "Stor"
    // finds nothing.
    EXPECT_EQ(p.FindItem("store"), p.GetItem(1));
    EXPECT_EQ(p.FindItem(""), nullptr);
    EXPECT_EQ(p.FindItem("Stor"), nullptr);
    EXPECT_EQ(p.GetInfoText(), "Mail");
    p.Version = "2.1";
    p.Author = "Someone";
    p.Description = "Backs up mail.";
    // Empty fields leave no line behind, as the bare "Mail" above shows. The description is set
    // off by a blank line.
    EXPECT_EQ(p.GetInfoText(), "Mail\r\nVersion: 2.1\r\nAuthor: Someone\r\n\r\nDescription: Backs up mail.");
    EXPECT_TRUE(p.GetIcon().isNull());

    // Only ASCII letters fold; other letters compare exactly.
    EXPECT_TRUE(PluginSameText("$_Mail", "$_mAIL"));
    EXPECT_FALSE(PluginSameText(QString::fromUtf8("$_\u00e4"), QString::fromUtf8("$_\u00c4")));
    EXPECT_FALSE(PluginSameText("$_A", "$_A "));

    Write({"mail.zbp", "Mail", "$_MAIL", {"Profile"}});
    Plugins.Load();
    ASSERT_EQ(Plugins.Count(), 1);
    EXPECT_EQ(Plugins.FindByGroupStr("$_mail"), Plugins.GetItem(0));
    EXPECT_EQ(Plugins.FindByGroupStr(""), nullptr);
    TBackupItemPlugin again;
    again.Title = "Again";
    again.GroupStr = "$_Mail";
    // The checked plug-in is not in the list itself; it is compared with the loaded "$_MAIL". The
    // message quotes the spelling of the checked one.
    EXPECT_EQ(Plugins.CheckPlugin(&again), "Duplicate plugin ID: $_Mail");
    again.GroupStr = "$_Other";
    EXPECT_EQ(Plugins.CheckPlugin(&again), "");
}

TEST_F(PluginHostTest, EntryPointByFlavourLevelAndLibrary)
{
    InstallLibrary(ZEVB_TEST_PLUGIN, "plugintest.so");
    InstallLibrary(ZEVB_TEST_PLUGIN_NOEXPORT, "noexport.so");
    QFile broken(Native("broken.so"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    // Flavour 1 asks for the viewer: it takes Viewer when that is set, falls back to Main when it
    // is empty, and expects the level 1 entry point even for a level 2 item. Flavour 0 uses Main
    // and follows the item's level.
    struct Case {
        const char* Name;
        TZEVBPluginLevel Level;
        int Flavour;
        const char* Main;
        const char* Viewer;
        intptr_t Instance; // 1001 level 1, 2002 level 2, 0 no entry point
        const char* Error;
    } cases[] = {
        {"level 1", pluginLevel1Adv, 0, "plugintest.so", "", 1001, ""},
        {"level 2", pluginLevel2Adv, 0, "plugintest.so", "", 2002, ""},
        {"viewer of an XML-level item", pluginLevel1XML, 1, "plugintest.so", "", 1001, ""},
        {"viewer of a level-2 item", pluginLevel2Adv, 1, "plugintest.so", "", 1001, ""},
        {"viewer library preferred", pluginLevel1Adv, 1, "missing.so", "plugintest.so", 1001, ""},
        {"main library for items", pluginLevel1Adv, 0, "plugintest.so", "missing.so", 1001, ""},
        {"old name ending .dll", pluginLevel1Adv, 0, "plugintest.dll", "", 1001, ""},
        {"XML level", pluginLevel1XML, 0, "plugintest.so", "", 0, "Item: Unsupported plugin."},
        {"no export", pluginLevel1Adv, 0, "noexport.so", "", 0, "Item: [E4289]"},
        {"empty name", pluginLevel1Adv, 0, "", "", 0, "Empty filename."},
        {"missing", pluginLevel1Adv, 0, "missing.dll", "", 0, "Cannot open missing.dll. File does not exist."},
        {"parent step", pluginLevel1Adv, 0, "../plugintest.so", "", 0, "Cannot open ../plugintest.so. Invalid file name."},
        {"absolute", pluginLevel1Adv, 0, "/usr/lib/x.so", "", 0, "Cannot open /usr/lib/x.so. Invalid file name."},
        {"Windows folder", pluginLevel1Adv, 0, "sub\\plugintest.so", "", 0, "Cannot open sub\\plugintest.so. Invalid file name."},
        {"drive", pluginLevel1Adv, 0, "C:plugintest.so", "", 0, "Cannot open C:plugintest.so. Invalid file name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBackupItemPluginItemDefinition def;
        def.Title = "Item";
        def.PluginLevel = c.Level;
        def.MainDLLName = c.Main;
        def.ViewerDLLName = c.Viewer;
        // A marker that must survive success: the error text is written only when no entry point
        // is found.
        QString error = "untouched";
        const TZEVPluginEntryPoint entry = Plugins.GetEntryPoint(&def, {}, c.Flavour, error);
        if (c.Instance == 0) {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(error, c.Error);
            continue;
        }
        // Fatal, since the calls below would go through a null pointer.
        ASSERT_NE(entry, nullptr) << qPrintable(error);
        EXPECT_EQ(error, "untouched");
        intptr_t instance = 0, scratch = 0;
        // A pointer does not tell which export was found, so an instance is created and its number
        // compared. The last three arguments are addresses passed as integers, and the first of
        // them receives the instance.
        EXPECT_EQ(entry(pcCreate, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&instance), intptr_t(&scratch),
                        intptr_t(&scratch)),
                  prSuccess);
        // The remainder drops whole multiples of 10000, so 12002 would still count as 2002.
        EXPECT_EQ(instance % 10000, c.Instance); // the library numbers the instances it made before
        EXPECT_EQ(entry(pcFree, instance, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&scratch), intptr_t(&scratch),
                        intptr_t(&scratch)),
                  prSuccess);
    }
    // The loader's own text when the file is no library.
    TBackupItemPluginItemDefinition def;
    def.MainDLLName = "broken.so";
    QString error;
    EXPECT_EQ(Plugins.LoadPluginLibrary(&def, 0, error), nullptr);
    EXPECT_TRUE(error.startsWith("Cannot open broken.so. ")) << qPrintable(error);
    EXPECT_TRUE(error.endsWith('.'));
    // The wording of the reason is the system's and may vary. Being longer than the frame with
    // nothing in it proves that some reason stands between the two dots.
    EXPECT_GT(error.size(), QString("Cannot open broken.so. .").size());
}

TEST_F(PluginHostTest, InstalledDefinitionServesStoredItems)
{
    InstallLibrary(ZEVB_TEST_PLUGIN, "plugin-v2.so");
    // The reinstalled plug-in names a new library; profiles still hold the old definition.
    TBackupItemPlugin installed;
    installed.Title = "Mail";
    installed.GroupStr = "$_MAIL";
    TBackupItemPluginItemDefinition* current = installed.Add()->GetPluginItemDefinition();
    current->ItemStr = "Profile";
    current->ItemType = biPlugin;
    current->MainDLLName = "plugin-v2.so";
    installed.SaveToFile(WindowsPath(Native("mail.zbp")));
    Plugins.Load();
    ASSERT_EQ(Plugins.Count(), 1);

    TBackupItemPluginItemDefinition stored;
    stored.Title = "Mail profile";
    stored.ItemStr = "PROFILE";
    stored.PluginLevel = pluginLevel2Adv;
    stored.MainDLLName = "plugin-v1.so";
    QString error;
    // Group and item kind differ from the installed ones in case only and still have to match.
    // plugin-v1.so is not in the folder, so an entry point can only come from the installed
    // plugin-v2.so.
    const TZEVPluginEntryPoint entry = Plugins.GetEntryPoint(&stored, "$_mail", 0, error);
    ASSERT_NE(entry, nullptr) << qPrintable(error);
    intptr_t instance = 0;
    EXPECT_EQ(entry(pcCreate, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&instance), 0, 0), prSuccess);
    EXPECT_EQ(instance, 2002); // the stored definition's level picks the export

    // Without the group, or with an installed item that is not served by a library, the stored
    // name is used; the stored definition's text names what failed.
    EXPECT_EQ(Plugins.GetEntryPoint(&stored, "", 0, error), nullptr);
    EXPECT_EQ(error, "Cannot open plugin-v1.so. File does not exist.");
    // `current` still points into `installed`, so saving again replaces mail.zbp with the changed
    // item. The host sees the change only after the next Load().
    current->ItemType = biFiles;
    installed.SaveToFile(WindowsPath(Native("mail.zbp")));
    Plugins.Load();
    EXPECT_EQ(Plugins.GetEntryPoint(&stored, "$_MAIL", 0, error), nullptr);
    EXPECT_EQ(error, "Cannot open plugin-v1.so. File does not exist.");

    // An installed library that fails keeps its text ahead of the stored one's.
    current->ItemType = biPlugin;
    current->MainDLLName = "gone.so";
    installed.SaveToFile(WindowsPath(Native("mail.zbp")));
    Plugins.Load();
    EXPECT_EQ(Plugins.GetEntryPoint(&stored, "$_MAIL", 0, error), nullptr);
    // gone.so and plugin-v1.so are both absent, so the text shows which of the two failures is
    // reported.
    EXPECT_EQ(error, "Cannot open gone.so. File does not exist.");
}

TEST_F(PluginHostTest, AnswersLongerThanTheBufferAreRefused)
{
    const TZEVPluginEntryPoint entry = TestEntryPoint();
    ASSERT_NE(entry, nullptr);
    // The closing zero takes one byte, so an answer as long as the buffer no longer fits, while
    // one byte less just does.
    for (const int size : {int(ZEVPluginOutBufferSize), int(ZEVPluginOutBufferSize) - 1}) {
        SCOPED_TRACE(size);
        qputenv("ZEVB_TESTPLUGIN_ANSWER", QByteArray::number(size));
        // Filled with a letter the answers do not use, so the comparison below shows that a
        // refused answer leaves every byte as it was.
        QByteArray buffer(ZEVPluginOutBufferSize, 'u');
        intptr_t scratch = 0;
        const int32_t result = entry(pcSavePage, 1001, 0, 0, intptr_t(buffer.data()), ZEVPluginOutBufferSize, 0, 0, 0,
                                     0, 0, 0, 0, 0, intptr_t(&scratch), intptr_t(&scratch), intptr_t(&scratch));
        if (size >= ZEVPluginOutBufferSize) {
            EXPECT_EQ(result, prBufferTooSmall);
            EXPECT_EQ(buffer, QByteArray(ZEVPluginOutBufferSize, 'u'));
        } else {
            EXPECT_EQ(result, prSuccess);
            // The whole buffer is passed in, and the text has to end at the zero byte rather than
            // at the buffer's end.
            EXPECT_EQ(PluginAnswerText(buffer.constData(), size_t(buffer.size())), QByteArray(size, 'x'));
        }
    }
    // The same through the host's call: an answer longer than the first buffer is asked for again
    // with larger ones; one that does not fit the largest gives nothing.
    for (const int size : {0, 99999, 100000, 3000000, int(ZEVPluginMaxAnswerSize) - 1, int(ZEVPluginMaxAnswerSize)}) {
        SCOPED_TRACE(size);
        qputenv("ZEVB_TESTPLUGIN_ANSWER", QByteArray::number(size));
        // Old content must not survive: a successful call replaces it, and an answer that is too
        // long leaves it empty.
        QByteArray answer = "stale";
        TZEVPluginCallArgs args;
        args.Instance = 1001;
        args.Answer = &answer;
        // Strictly less, again because of the closing zero: the largest size minus one is the
        // longest answer that fits.
        const bool fits = size < ZEVPluginMaxAnswerSize;
        EXPECT_EQ(CallPluginCommand(entry, pcSavePage, args), fits ? prSuccess : prBufferTooSmall);
        // Compared inside EXPECT_TRUE so that a failure prints the length and not millions of
        // characters.
        EXPECT_TRUE(answer == (fits ? QByteArray(size, 'x') : QByteArray())) << answer.size();
    }
    // The environment belongs to the whole process, so a value left here would reach later tests.
    qunsetenv("ZEVB_TESTPLUGIN_ANSWER");
    intptr_t instance = 0;
    TZEVPluginCallArgs create;
    create.InstanceOut = &instance;
    EXPECT_EQ(CallPluginCommand(entry, pcCreate, create), prSuccess);
    EXPECT_EQ(instance, 1001);
    // The host never reads past the buffer, zero byte or not.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    // Only three of the four bytes are offered and none is zero, so "d" must not appear.
    EXPECT_EQ(PluginAnswerText(unterminated, 3), "abc");
}

// Records what the plug-in reported; answers `Stop` to every call, or raises.
class RecordingHost : public IZEVPluginHost {
public:
    int32_t PluginCallback(int32_t kind, intptr_t number, const QString& text, uint8_t level, uint8_t flag) override
    {
        // Recorded before the exception is raised, so failing calls are listed too. An empty text
        // leaves two bars side by side, as in "2|50||0|0".
        Calls << QStringLiteral("%1|%2|%3|%4|%5").arg(kind).arg(number).arg(text).arg(level).arg(flag);
        if (Raise)
            throw std::runtime_error("host failure");
        return Stop;
    }
    QStringList Calls;
    int32_t Stop = 0;
    bool Raise = false;
};

TEST_F(PluginHostTest, CallbacksReachTheHostAndNothingRaisedCrossesBack)
{
    const TZEVPluginEntryPoint entry = TestEntryPoint();
    ASSERT_NE(entry, nullptr);
    // The host is handed over at creation only; the backup command carries just the instance.
    // Reports therefore have to travel through the callback data given to pcCreate.
    const auto backup = [&](IZEVPluginHost* host) {
        intptr_t instance = 0;
        TZEVPluginCallArgs create;
        create.Callback = ZEVPluginHostCallback;
        create.CallbackData = PluginCallbackData(host);
        create.InstanceOut = &instance;
        EXPECT_EQ(CallPluginCommand(entry, pcCreate, create), prSuccess);
        TZEVPluginCallArgs args;
        args.Instance = instance;
        return CallPluginCommand(entry, pcBackup, args);
    };
    // Sets the result of a backup that nobody stops, so that 100 can be told from the 105 expected
    // after a stop.
    qputenv("ZEVB_TESTPLUGIN_RESULT22", "100");
    RecordingHost host;
    EXPECT_EQ(backup(&host), 100);
    EXPECT_EQ(host.Calls, QStringList({QString::fromUtf8("1|0|Dumping \u00e4 mailbox|1|5"), "2|50||0|0", "3|0|inbox|0|0",
                                       "4|0|sent|0|0", "9|0|unknown|0|0"}));
    host.Calls.clear();
    host.Stop = 1;
    EXPECT_EQ(backup(&host), 105);
    host.Stop = 7; // any non-zero wish to stop reaches the plug-in as 1
    EXPECT_EQ(backup(&host), 105);
    host.Stop = 0;
    host.Raise = true;
    // The exception has to end inside the host's callback and count as a wish to stop, hence the
    // same 105.
    EXPECT_EQ(backup(&host), 105);
    EXPECT_EQ(backup(nullptr), 100); // no callback data: nothing, go on
    qunsetenv("ZEVB_TESTPLUGIN_RESULT22");
}

TEST(PluginExchangeList, UnsafeStoragePathsAreDropped)
{
    // A colon is refused in second place, where it reads as a drive: "a:b" and "c:x" fail but
    // "ab:c" passes. Steps to the parent fail with either kind of slash, wherever they stand in
    // the path.
    const struct {
        const char* StoragePath;
        bool Safe;
    } cases[] = {
        {"mail\\inbox", true},     {"inbox", true},         {"ab:c", true},     {"a:b", false},
        {"", false},                {"..\\x", false},       {"a\\..\\..\\x", false},
        {"a/../x", false},          {"\\abs", false},       {"/abs", false},
        {"C:\\x", false},          {"c:x", false},           {"a\\.\\b", true}, // "." is nothing
        {"a\nb", false},           {"a\rb", false},
    };
    TZEVExchPluginFileList list;
    QStringList expectedRemoved;
    int kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StoragePath);
        EXPECT_EQ(IsSafePluginStoragePath(QString::fromUtf8(c.StoragePath)), c.Safe);
        TZEVExchPluginFileItem* item = list.Add();
        item->StoragePath = QString::fromUtf8(c.StoragePath);
        // Path serves as a label, since the removal returns the paths of what it dropped. "a:b" is
        // the fourth item, so "4" is the first label expected back.
        item->Path = QString::number(list.Count());
        if (!c.Safe)
            expectedRemoved << item->Path;
        kept += c.Safe;
    }
    // A zero byte would end a string of the table early, so this path is put together here. Its
    // item gets no label, which is why an empty string is expected last.
    list.Add()->StoragePath = QStringLiteral("nul") + QChar(0) + QStringLiteral("x");
    expectedRemoved << QString();
    EXPECT_EQ(RemoveUnsafeStoragePaths(list), expectedRemoved);
    ASSERT_EQ(list.Count(), kept);
    EXPECT_EQ(list.GetItem(0)->StoragePath, "mail\\inbox");
}

TEST(PluginKeys, BuiltInPasswordsKeepTheStoredFilesReadable)
{
    // Written out here instead of taken from the code under test, so a changed password fails this
    // test.
    EXPECT_EQ(BuiltInKeys().PluginDefinitionPassword, "DXOEZAJTCUR3");
    EXPECT_EQ(BuiltInKeys().PluginExchangeListPassword, "TOWBL");
    // A new plug-in starts with the definition password, which is why Write() enciphers unless
    // told otherwise.
    EXPECT_EQ(TBackupItemPlugin().Password(), "DXOEZAJTCUR3");
}

} // namespace

} // namespace plugins_host_test
