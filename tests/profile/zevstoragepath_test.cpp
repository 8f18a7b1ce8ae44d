/*
 * Feeds stored backup paths, built from group, location and file steps, to the storage path
 * functions and compares the decoded kinds, names and source paths with fixed values. The tests
 * reach the decoder through Decode, which fills one data record from the path, the folder flag and
 * an optional profile, then returns it with the results added. Settings macros resolve through two
 * global settings pointers, so a test that needs them builds a MacroFolders first and keeps it
 * alive to its end. Other tests cover length limits, display paths, plugin items and the macro
 * helpers.
 */
#include "backupitem.h"
#include "backupset.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "zevpluginitemdefs.h"
#include "zevstoragepath.h"
#include "zevstoredpathcheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevstoragepath_test {

namespace {

// The macro folders come from the program's settings objects.
struct MacroFolders {
    QTemporaryDir dir;
    // Members are built in the order they are declared, so this one must stay after dir, whose
    // path it uses, and before the settings objects, which are then constructed with the variable
    // already set. The comma operator drops the result of qputenv, so envSet is true even if the
    // call fails.
    bool envSet = (qputenv("ZEVB_COMMON_DATA", QFile::encodeName(dir.path())), true);
    TZVBSettings program{"zevbpro.xml", progService, "maker", "product"};
    TZEVBWorkSettings work;
    MacroFolders()
    {
        program.ConfigDir = "C:\\etc\\zevb\\";
        work.optProfilesPath = "C:\\var\\zevb\\Profiles\\";
        SetGlobalProgramSettings(&program);
        SetGlobalWorkSettings(&work);
    }
    // The body runs before the members are destroyed, so the global pointers are cleared while
    // program and work still exist and are not left dangling for the next test.
    ~MacroFolders()
    {
        SetGlobalProgramSettings(nullptr);
        SetGlobalWorkSettings(nullptr);
        qunsetenv("ZEVB_COMMON_DATA");
    }
};

// The profile is only borrowed and must outlive the returned record, whose Profile points to it.
// With the default null no backup items can be looked up, so plugin paths decode by their shape
// alone.
TZEVBStoragePathData Decode(const QString& stored, bool folder, TBackupSet* profile = nullptr)
{
    TZEVBStoragePathData d;
    d.StoredPath = stored;
    d.IsFolder = folder ? 1 : 0;
    d.Profile = profile;
    DecodeStoragePath(d);
    return d;
}

} // namespace

TEST(StoragePath, KindsAndSourcePaths)
{
    MacroFolders folders;
    // The folder flag matters as much as the text: directly under $_MOZ a folder gives 13 and a
    // file gives 34. All folder rows here expect an empty source path.
    const struct {
        const char* stored;
        bool folder;
        // A kind does not identify the group by itself: 34 stands both for a file directly under
        // $_MOZ and for a key under $_REGISTRY.
        int kind;
        // The last step without its marker: $C shows as C, and 1_default shows as default.
        const char* display;
        const char* source;
    } cases[] = {
        {"catalog.acd", false, 7, "", ""},
        {"readme.txt", false, 12, "", ""},
        {"$DATA\\x\\y", false, 8, "", ""},
        {"$BACKUP\\$C", true, 15, "C", ""},
        {"$BACKUP\\[ZEVBSETTINGS]", true, 17, "[ZEVBSETTINGS]", ""},
        {"$BACKUP\\$_NETWORK", true, 19, "$_NETWORK", ""},
        {"$BACKUP\\$_REGISTRY", true, 33, "$_REGISTRY", ""},
        {"$BACKUP\\$_FTP", true, 24, "$_FTP", ""},
        {"$BACKUP\\$_RWS", true, 28, "$_RWS", ""},
        {"$BACKUP\\other", true, 0, "other", ""},
        {"$_MOZ\\Firefox", true, 13, "Firefox", ""},
        {"$_MOZ\\prefs.js", false, 34, "prefs.js", ""},
        {"$_MOZ\\Firefox\\1_default", true, 16, "default", ""},
        {"$BACKUP\\$_NETWORK\\srv", true, 20, "srv", ""},
        {"$BACKUP\\$_REGISTRY\\HKCU", true, 34, "HKCU", ""},
        {"$BACKUP\\$_REGISTRY\\[ZEVBSETTINGS]", true, 35, "[ZEVBSETTINGS]", ""},
        {"$SYNC\\$_REGISTRY", true, 33, "$_REGISTRY", ""},
        {"$SYNC\\cat\\$_REGISTRY", true, 33, "$_REGISTRY", ""},
        {"$SYNC\\cat\\$_REGISTRY\\key", true, 34, "key", ""},
        {"$BACKUP\\$_FTP\\user@host", true, 25, "user@host", ""},
        {"$BACKUP\\$_RWS\\user@host", true, 29, "user@host", ""},
        {"$BACKUP\\$_NETWORK\\srv\\docs", true, 21, "docs", ""},
        {"$BACKUP\\$_RWS\\user@host\\$D", true, 30, "D", ""},
        {"$BACKUP\\$C\\data", true, 16, "data", ""},
        {"$BACKUP\\$C\\data\\a.txt", false, 18, "a.txt", "C:\\data\\a.txt"},
        {"$BACKUP\\$D\\x\\y.txt", false, 18, "y.txt", "D:\\x\\y.txt"},
        {"$BACKUP\\[ZEVBSETTINGS]\\general.xml", false, 18, "general.xml", "C:\\etc\\zevb\\general.xml"},
        {"$BACKUP\\[ZEVBPROFILES]\\sub\\p.xml", false, 18, "p.xml", "C:\\var\\zevb\\Profiles\\sub\\p.xml"},
        {"$BACKUP\\[OTHER]\\x.txt", false, 18, "x.txt", ""},
        {"$BACKUP\\$_NETWORK\\srv\\docs\\dir", true, 22, "dir", ""},
        {"$BACKUP\\$_NETWORK\\srv\\docs\\x.doc", false, 23, "x.doc", "\\\\srv\\docs\\x.doc"},
        {"$BACKUP\\$_FTP\\user@host\\pub", true, 26, "pub", ""},
        {"$BACKUP\\$_FTP\\user@host\\pub\\f.txt", false, 27, "f.txt", "/pub/f.txt"},
        {"$BACKUP\\$_RWS\\user@host\\$D\\dir", true, 31, "dir", ""},
        {"$BACKUP\\$_RWS\\user@host\\$D\\dir\\f.txt", false, 32, "f.txt", "D:\\dir\\f.txt"},
        {"$SYNC\\cat\\dir\\sub", true, 36, "sub", ""},
        {"$SYNC\\cat\\dir\\f.txt", false, 37, "f.txt", "dir\\f.txt"},
        {"$_MOZ\\Firefox\\prefs.js", false, 18, "prefs.js", ""}, // no profile: no item
        // A "." step is nothing; traversal and NUL: nothing decodes.
        {"$BACKUP\\$C\\data\\.\\a", false, 18, "a", "C:\\data\\.\\a"},
        {"$BACKUP\\$C\\..\\etc\\passwd", false, 0, "", ""},
        {"$BACKUP\\$_FTP\\u@h\\..\\..\\x", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        const auto d = Decode(QString::fromLatin1(c.stored), c.folder);
        // These checks do not stop the loop, so one run reports each failing row, named by its
        // stored path.
        EXPECT_EQ(d.NodeKind, c.kind) << c.stored;
        EXPECT_EQ(d.DisplayName, QString::fromLatin1(c.display)) << c.stored;
        EXPECT_EQ(d.SourcePath, QString::fromLatin1(c.source)) << c.stored;
    }
    // Built by hand because a const char* in the table would end at the NUL and test only the part
    // before it.
    EXPECT_EQ(Decode(QString("$BACKUP\\$C\\a") + QChar(0) + "b", false).NodeKind, 0);

    const auto net = Decode("$BACKUP\\$_NETWORK\\srv\\docs\\x.doc", false);
    EXPECT_EQ(net.Server, "srv");
    EXPECT_EQ(net.Share, "docs");
    EXPECT_EQ(net.Group, "$BACKUP");
    const auto ftp = Decode("$BACKUP\\$_FTP\\user@host\\pub\\f.txt", false);
    EXPECT_EQ(ftp.User, "user");
    EXPECT_EQ(ftp.Host, "host");
    const auto other = Decode("$SYNC\\cat\\dir\\f.txt", false);
    EXPECT_EQ(other.SubGroup, "cat");
    EXPECT_EQ(other.Category, "dir");
    // The marker step is skipped here: Category is the step after $_REGISTRY, where the path above
    // gave the step right after the sub-group.
    const auto reg = Decode("$SYNC\\cat\\$_REGISTRY\\key", true);
    EXPECT_EQ(reg.Category, "key");
    const auto plug = Decode("$_MOZ\\prefs.js", false);
    EXPECT_TRUE(plug.IsPluginGroup);
    // The sub-group of a file directly under a plugin group is its name without the extension.
    EXPECT_EQ(plug.SubGroup, "prefs");
}

TEST(StoragePath, HostilePathsDecodeToNothing)
{
    // With the settings folders installed, the [ZEVBSETTINGS] row has a folder to resolve to, so
    // its empty result comes from the refusal and not from an unresolved macro.
    MacroFolders folders;
    // "/" separates as "\" does here; CR, LF and NUL are never part of a path.
    const QString cases[] = {
        QStringLiteral("$BACKUP\\$D\\data/../../../etc\\x"),
        QStringLiteral("$BACKUP\\$C\\../etc/passwd"),
        QStringLiteral("$BACKUP\\$C\\data/..\\x"),
        QStringLiteral("$BACKUP\\$C\\/../x"),
        QStringLiteral("$BACKUP\\[ZEVBSETTINGS]\\../../root/.ssh/authorized_keys"),
        QStringLiteral("$BACKUP\\$_NETWORK\\srv\\share/..\\x"),
        QStringLiteral("$BACKUP\\$_FTP\\u@h\\pub/../../x"),
        QStringLiteral("$SYNC\\cat\\dir/../../x.txt"),
        QStringLiteral("$BACKUP\\$C\\data\\a\rb.txt"),
        QStringLiteral("$BACKUP\\$C\\data\\a\nb.txt"),
        QStringLiteral("$BACKUP\\$C\\data\r\n\\b.txt"),
        QStringLiteral("$BACKUP\\$C\\data\\b.txt\n"),
    };
    for (const QString& stored : cases) {
        // The flag changes the kind of a good path, so the refusal is checked for both values.
        for (bool folder : {false, true}) {
            const auto d = Decode(stored, folder);
            EXPECT_EQ(d.NodeKind, 0) << stored.toStdString();
            EXPECT_TRUE(d.SourcePath.isEmpty()) << stored.toStdString();
            EXPECT_TRUE(d.DisplayName.isEmpty()) << stored.toStdString();
            EXPECT_TRUE(d.Group.isEmpty()) << stored.toStdString();
        }
        EXPECT_TRUE(StoragePathToDisplayPath(nullptr, stored).isEmpty()) << stored.toStdString();
    }
    // Dots inside names are no traversal.
    EXPECT_EQ(Decode(QStringLiteral("$BACKUP\\$C\\v..1\\a..txt"), false).SourcePath, QStringLiteral("C:\\v..1\\a..txt"));
}

// The lengths the system takes, counted in UTF-8 bytes: 255 a step, under 4096 in all.
TEST(StoragePath, StoredPathsLongerThanTheSystemTakesAreRefused)
{
    // Compared as text, so a row marked false says only that the path is not refused for its
    // length.
    const QString tooLong = QStringLiteral("path too long");
    const QString e = QStringLiteral("\u00e9");          // 2 bytes
    const QString euro = QStringLiteral("\u20ac");       // 3 bytes
    const QString face = QStringLiteral("\U0001F600");   // 4 bytes, two UTF-16 units
    const QString lone = QString(QChar(0xD800));          // written as the replacement character: 3 bytes
    // The rows sit on both sides of the limits. 63 faces and abc make 63 * 4 + 3 = 255 bytes and
    // pass; 64 faces make 256 bytes and are refused, though they are only 128 UTF-16 units. The
    // last row has 17 * (80 * 3 + 1) = 4097 bytes in 1377 units, with each step at 240 bytes, so
    // only a total counted in bytes refuses it.
    const struct {
        QString stored;
        bool refused;
    } cases[] = {
        {QString(255, 'a'), false},
        {QString(256, 'a'), true},
        {"dir\\" + QString(255, 'a') + "\\x", false},
        {"dir\\" + QString(256, 'a') + "\\x", true},
        {e.repeated(127) + "a", false},
        {e.repeated(128), true},
        {euro.repeated(85), false},
        {euro.repeated(85) + "a", true},
        {face.repeated(63) + "abc", false},
        {face.repeated(64), true},
        {lone.repeated(85), false},
        {lone.repeated(85) + "a", true},
        {(QString(254, 'a') + "\\").repeated(17).left(4095), false},
        {(QString(254, 'a') + "\\").repeated(17).left(4096), true},
        {(euro.repeated(80) + "\\").repeated(17), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredPathRefusal(c.stored, false) == tooLong, c.refused)
            << c.stored.size() << " units, " << c.stored.toUtf8().size() << " bytes";
}

TEST(StoragePath, DisplayPaths)
{
    MacroFolders folders;
    EXPECT_EQ(StoragePathToDisplayPath(nullptr, "$BACKUP\\$C\\data\\a.txt"), "C:\\data\\a.txt");
    EXPECT_EQ(StoragePathToDisplayPath(nullptr, "$BACKUP\\$_NETWORK\\srv\\docs\\x.doc"), "\\\\srv\\docs\\x.doc");
    // The user is left out of the shown address, here and in the $_RWS line below.
    EXPECT_EQ(StoragePathToDisplayPath(nullptr, "$BACKUP\\$_FTP\\user@host\\pub\\f.txt"), "ftp://host/pub/f.txt");
    EXPECT_EQ(StoragePathToDisplayPath(nullptr, "$BACKUP\\$_RWS\\u@pc\\$D\\d\\f.txt"), "Remote\\\\pc\\D:\\d\\f.txt");
    // The step after $SYNC is dropped and the macro step is replaced by its title.
    EXPECT_EQ(StoragePathToDisplayPath(nullptr, "$SYNC\\item\\[ZEVBSETTINGS]\\f.txt"), "Synchronize\\Zevarc 2008 Settings\\f.txt");
    // A drive with nothing below it has no display path, although decoding it as a folder gives
    // the name C.
    EXPECT_EQ(StoragePathToDisplayPath(nullptr, "$BACKUP\\$C"), "");
    EXPECT_EQ(StorageGroupTitle("$BACKUP"), "Standard Items");
    EXPECT_EQ(StorageGroupTitle("$_MOZ"), "$_MOZ");
    // Group names are matched with their case, so this is not $BACKUP; a plugin group is returned
    // as its own title.
    EXPECT_EQ(StorageGroupTitle("$backup"), "[UNKNOWN]");
    EXPECT_EQ(StorageGroupImageIndex("x"), 2);
    EXPECT_EQ(StorageGroupOverlayIndex("x"), 0);
}

TEST(StoragePath, PluginItemsAndSingleSource)
{
    TBackupSet profile;
    TBackupItem* files = profile.GetBackupItems()->Add();
    files->LinkedWithPlugin = true;
    files->Group = "$_MOZ";
    // Group and ItemStr equal the first two steps of the path decoded below, which ties that path
    // to this item.
    files->GetPluginItemDefinition()->ItemStr = "Firefox";
    files->GetPluginItemDefinition()->LastResultPath = "C:\\home\\u\\.mozilla";
    files->CustomTitle = "Mozilla Firefox";

    auto d = Decode("$_MOZ\\Firefox\\prof\\prefs.js", false, &profile);
    EXPECT_EQ(d.NodeKind, 18);
    EXPECT_EQ(d.Item, files);
    // LastResultPath takes the place of $_MOZ\Firefox and the remaining steps follow it. Without a
    // profile such a path keeps kind 18 but has no source.
    EXPECT_EQ(d.SourcePath, "C:\\home\\u\\.mozilla\\prof\\prefs.js");

    TBackupItem* plugin = profile.GetBackupItems()->Add();
    plugin->LinkedWithPlugin = true;
    plugin->SetBIType(biPlugin);
    plugin->Group = "$_DB";
    plugin->GetPluginItemDefinition()->ItemStr = "MySQL";
    plugin->CustomTitle = "Databases";
    d = Decode("$_DB\\MySQL\\1_shop", false, &profile);
    EXPECT_EQ(d.NodeKind, 41);
    EXPECT_EQ(d.DisplayName, "shop");
    // For an item of type biPlugin the source is the stored path itself, not a path on disk.
    EXPECT_EQ(d.SourcePath, "$_DB\\MySQL\\1_shop");
    // CustomTitle stands for the first two steps, and the number before the underscore is dropped.
    EXPECT_EQ(StoragePathToDisplayPath(&profile, "$_DB\\MySQL\\1_shop"), "Databases\\shop");
    EXPECT_EQ(StoragePathToDisplayPath(&profile, "$_DB\\MySQL\\1_shop\\t\\a.sql"), "Databases\\shop\\t\\a.sql");

    // From here on paths carry no group step and are taken relative to the one source, so the
    // source path equals the stored path. Without such a profile a bare file name gives kind 12.
    profile.SingleSourceBackup = true;
    d = Decode("sub\\f.txt", false, &profile);
    EXPECT_EQ(d.NodeKind, 18);
    EXPECT_EQ(d.DisplayName, "f.txt");
    EXPECT_EQ(d.SourcePath, "sub\\f.txt");
    // The trailing separator adds no empty last step: the name is still deeper.
    d = Decode("sub\\deeper\\", true, &profile);
    EXPECT_EQ(d.NodeKind, 16);
    EXPECT_EQ(d.DisplayName, "deeper");
    EXPECT_EQ(Decode("..\\f.txt", false, &profile).NodeKind, 0);
}

TEST(StoragePath, Macros)
{
    MacroFolders folders;
    // The configured folder ends in a separator and the rest starts with one; the result holds
    // only one of them.
    EXPECT_EQ(ResolveCustomPath("%ZEVPATH_ZEVBPROFILES%\\sub"), "C:\\var\\zevb\\Profiles\\sub");
    EXPECT_EQ(ResolveCustomPath("[ZEVBSETTINGS]\\x"), "C:\\etc\\zevb\\x");
    // An unknown macro gives an empty path, not its literal text, so a caller must check for empty
    // before using the result.
    EXPECT_EQ(ResolveCustomPath("%ZEVPATH_OTHER%\\sub"), "");
    EXPECT_EQ(ResolveCustomPath("C:\\plain"), "C:\\plain");
    EXPECT_EQ(ResolveCustomPath("\\rooted"), "");
    EXPECT_EQ(CustomPathTitle("%ZEVPATH_ZEVBSETTINGS%"), "Zevarc 2008 Settings");
    EXPECT_EQ(CustomPathTitle("C:\\plain"), "C:\\plain");
    EXPECT_EQ(CustomPathImageIndex("[ZEVBPROFILES]"), 91);
    EXPECT_EQ(CustomPathImageIndex("C:\\plain"), -1);
    // Changed through the object the global pointer refers to, which shows that the folder is read
    // at each call. The checks that need the profiles folder have to come before this line.
    folders.work.optProfilesPath.clear();
    EXPECT_EQ(ResolveCustomPath("%ZEVPATH_ZEVBPROFILES%\\sub"), ""); // resolves to nothing

    EXPECT_EQ(ExtractPathMacroID("%ZEVPATH_ZEVBSETTINGS%\\x"), "ZEVPATH_ZEVBSETTINGS");
    EXPECT_EQ(ExtractPathMacroID("[ZEVPATH_X]"), "ZEVPATH_X");
    EXPECT_EQ(ExtractPathMacroID("%TEMP%\\x"), "");
    // Only a macro at the very start counts, and only one whose name begins with ZEVPATH_.
    EXPECT_EQ(ExtractPathMacroID("C:\\a[ZEVPATH_X]"), "");
    // The rest of the path is dropped and only the macro comes back. The name is put in upper case
    // and cut at a colon, as the next line shows, while text without a macro is returned whole.
    EXPECT_EQ(PathMacroToBracketForm("%ZEVPATH_ZEVBSETTINGS%\\x"), "[ZEVBSETTINGS]");
    EXPECT_EQ(PathMacroToBracketForm("%ZEVPATH_zevbprofiles:2%"), "[ZEVBPROFILES]");
    EXPECT_EQ(PathMacroToBracketForm("C:\\plain"), "C:\\plain");
    EXPECT_EQ(PathMacroIDFromBrackets("[zevbsettings]"), "ZEVPATH_ZEVBSETTINGS");
    EXPECT_EQ(PathMacroIDFromBrackets("[]"), "");
    // Removes one separator at most, so two leading ones leave one.
    EXPECT_EQ(StripLeadingPathDelimiter("\\\\a"), "\\a");
    EXPECT_EQ(StripLeadingPathDelimiter("a"), "a");

    // With the flag true the normal and selected images are one above the base, 2 to 3 and 10 to
    // 11; with false the base is kept. The overlay request uses the second argument less one, 3 to
    // 2.
    EXPECT_EQ(GetNodeImageIndex(2, 0, true, nikNormal), 3);
    EXPECT_EQ(GetNodeImageIndex(10, 0, true, nikSelected), 11);
    EXPECT_EQ(GetNodeImageIndex(10, 0, false, nikNormal), 10);
    EXPECT_EQ(GetNodeImageIndex(5, 3, true, nikOverlay), 2);
    EXPECT_EQ(GetNodeImageIndex(5, 3, true, nikState), -1);
}

} // namespace zevstoragepath_test
