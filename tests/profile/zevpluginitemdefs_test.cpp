/*
 * Checks that plugin item data and definitions survive a trip through XML and Assign, that
 * resource locators turn paths, registry values and ini entries into folders, and that icons are
 * decoded from text. The helpers supply an in-memory registry, installed for the life of a
 * RegistryGuard, and icon files built byte by byte. The locator tests also change environment
 * variables, which like the registry store belong to the whole process, so each test removes what
 * it set and these tests must not run side by side in one process.
 */
#include "paths.h"
#include "registry.h"
#include "zevcommon.h"
#include "zevpluginitemdefs.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace zevpluginitemdefs_test {

using namespace zevb::platform;

namespace {

// A registry store holding a few string values, keyed "root|key|name".
class TestRegistry : public IRegistryStore {
public:
    QMap<QString, QString> Values;
    // The lookup is exact, including case. A missing id returns false and leaves the output
    // untouched.
    bool ReadString(RegistryRoot root, const QString& key, const QString& name, QString& value) const override
    {
        const QString id = QString::number(int(root)) + "|" + key + "|" + name;
        if (!Values.contains(id))
            return false;
        value = Values.value(id);
        return true;
    }
};

// Installs the test store for one scope. The destructor takes it out again even when an ASSERT
// leaves the test early.
struct RegistryGuard {
    // Shared with the installed store, so values added after construction are visible to the code
    // under test.
    std::shared_ptr<TestRegistry> Store = std::make_shared<TestRegistry>();
    RegistryGuard() { SetRegistryStore(Store); }
    ~RegistryGuard() { SetRegistryStore(nullptr); }
};

// Appends the low byte first whatever the host's byte order, as icon files require: 40 becomes 28
// 00 in hex.
void Put16(QByteArray& out, int v)
{
    char b[2];
    qToLittleEndian<quint16>(quint16(v), b);
    out.append(b, 2);
}
void Put32(QByteArray& out, int v)
{
    char b[4];
    qToLittleEndian<quint32>(quint32(v), b);
    out.append(b, 4);
}

// An icon file of square 32-bit images of one colour each (BGRA).
QByteArray IconFile(const QList<std::pair<int, QRgb>>& images)
{
    // The bodies are built first because the directory in front of them has to state each one's
    // size and offset.
    QList<QByteArray> bodies;
    for (const auto& [size, colour] : images) {
        QByteArray body;
        Put32(body, 40);
        Put32(body, size);
        // In an icon the header's height counts the colour rows and the mask rows together, hence
        // twice the image size.
        Put32(body, size * 2);
        Put16(body, 1);
        Put16(body, 32);
        // Fills the rest of the 40-byte header: 16 bytes are written so far, and six fields of 4
        // bytes add the other 24.
        for (int i = 0; i < 6; ++i)
            Put32(body, 0);
        // Bitmap rows are stored bottom up, but with a single colour the order makes no
        // difference.
        for (int i = 0; i < size * size; ++i) {
            body.append(char(qBlue(colour))).append(char(qGreen(colour))).append(char(qRed(colour))).append(char(0xFF));
        }
        // One bit per pixel, with each row padded to 4 bytes: 16 pixels give (47 / 32) * 4 = 4
        // bytes a row, 64 in all.
        body.append(QByteArray(((size + 31) / 32) * 4 * size, '\0')); // AND mask: opaque
        bodies << body;
    }
    QByteArray file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, int(images.size()));
    // The first body follows the 6-byte file header and one 16-byte entry per image, so with two
    // images it starts at 38.
    int offset = 6 + 16 * int(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = images[i].first;
        // Width and height have one byte each, so 256 is written as 0.
        file.append(char(size == 256 ? 0 : size)).append(char(size == 256 ? 0 : size)).append('\0').append('\0');
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, int(bodies[i].size()));
        Put32(file, offset);
        offset += int(bodies[i].size());
    }
    // Must keep the order of the directory entries, as their offsets were summed in that order.
    for (const QByteArray& body : bodies)
        file += body;
    return file;
}

TZEVBResourceLocator* AddLocator(TBackupItemPluginItemDefinition& def, TZEVBResourceLocatorMode mode, const QString& path,
                                 const QString& property = {}, const QString& group = {}, const QString& sub = {})
{
    TZEVBResourceLocator* l = def.GetResourceLocators()->Add();
    l->ResourceLocatorMode = mode;
    l->SearchPath = path;
    l->SearchProperty = property;
    l->SearchGroup = group;
    l->SearchSubPath = sub;
    return l;
}

} // namespace

TEST(PluginItemData, DefaultsXMLAndAssign)
{
    TZEVAdvancedPluginItemData data;
    // A fresh object writes just this one element; its empty texts and empty node list are left
    // out.
    EXPECT_EQ(data.GetXML(), "<ZEVAdvancedPluginItemData><SelectionIsEmpty>False</SelectionIsEmpty>\r\n"
                             "</ZEVAdvancedPluginItemData>");
    TZEVNodeItem* node = data.GetNodeList()->Add();
    EXPECT_EQ(node->NodeID, "UNDEFINED");
    EXPECT_EQ(node->NodeType, 2);
    EXPECT_EQ(node->ParentNodeID, "0");
    node->Title = QString::fromUtf8("Posteingang \u00E4");
    // All 32 bits set: the XML holds this as -1, and loading must turn it back into the unsigned
    // value.
    node->Crc32 = 0xFFFFFFFFu;
    node->Attr = 0x10;
    // Needs more than 32 bits, so a reader that cut it down would give different XML after
    // loading.
    node->Size = 1LL << 40;
    // The angle brackets must be escaped, or they would be read as markup on loading.
    data.PluginData = "opaque <data>";
    data.CustomItemStr = "Mail";
    data.PluginPartID = "PART1";
    data.UsedItemIDStr = "used";
    data.SelectionIsEmpty = true;
    const QByteArray xml = data.GetXML();
    EXPECT_TRUE(xml.contains("<Crc32>-1</Crc32>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<NodeList><ZEVNodeItem>")) << xml.constData();

    auto loaded = TZEVXMLObject::Create<TZEVAdvancedPluginItemData>(xml);
    EXPECT_EQ(loaded->GetXML(), xml);
    ASSERT_EQ(loaded->GetNodeList()->Count(), 1);
    EXPECT_EQ(loaded->GetNodeList()->GetItem(0)->Crc32, 0xFFFFFFFFu);
    EXPECT_EQ(loaded->GetNodeList()->GetItem(0)->Title, QString::fromUtf8("Posteingang \u00E4"));

    // Assign copies all but PluginPartID and replaces the nodes.
    TZEVAdvancedPluginItemData copy;
    copy.PluginPartID = "OWN";
    // Two nodes of its own, so that appending instead of replacing would show up in the XML.
    copy.GetNodeList()->Add()->Title = "old node";
    copy.GetNodeList()->Add();
    copy.Assign(&data);
    EXPECT_EQ(copy.PluginPartID, "OWN");
    // Levels the one field Assign leaves alone; equal XML then shows that the other written fields
    // were copied.
    copy.PluginPartID = data.PluginPartID;
    EXPECT_EQ(copy.GetXML(), xml);
    // Assigning null changes nothing.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetXML(), xml);
}

TEST(PluginItemDefinition, DefaultsXMLAndAssign)
{
    TBackupItemPluginItemDefinition def;
    EXPECT_EQ(def.GetXML(), "<BackupItemPluginItemDefinition><FileType>ftFolder</FileType>\r\n"
                            "<IncludeMasks>&#x2A;.&#x2A;</IncludeMasks>\r\n" // "*" is escaped
                            "<ItemType>biFiles</ItemType>\r\n"
                            "<PluginLevel>pluginLevel1XML</PluginLevel>\r\n"
                            "<SubFolders>True</SubFolders>\r\n"
                            "</BackupItemPluginItemDefinition>")
        << def.GetXML().constData();
    def.Title = "Thunderbird";
    def.ItemStr = "TB";
    def.ItemType = biRegistry;
    def.PluginLevel = pluginLevel2Adv;
    def.MainDLLName = "libmoz.so";
    def.MainDLLPartID = "MOZ";
    // Only carried through as text in this test; nothing decodes it as an icon.
    def.IconData = "0123";
    AddLocator(def, zrlmIniString, "%APPDATA%\\Thunderbird\\profiles.ini", "Path", "Profile0", "Mail");
    AddLocator(def, zrlmRegString, "HKEY_CURRENT_USER\\Software\\X", "Dir");
    const QByteArray xml = def.GetXML();
    EXPECT_TRUE(xml.contains("<ResourceLocators><ZEVBResourceLocator><ResourceLocatorMode>zrlmIniString</ResourceLocatorMode>"))
        << xml.constData();

    auto loaded = TZEVXMLObject::Create<TBackupItemPluginItemDefinition>(xml);
    EXPECT_EQ(loaded->GetXML(), xml);
    ASSERT_EQ(loaded->GetResourceLocators()->Count(), 2);
    EXPECT_EQ(loaded->GetResourceLocators()->GetItem(0)->SearchGroup, "Profile0");

    TBackupItemPluginItemDefinition copy;
    // An old locator that Assign has to drop for the XML to match.
    AddLocator(copy, zrlmPath, "C:\\old");
    copy.Assign(&def);
    EXPECT_EQ(copy.GetXML(), xml);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetXML(), xml);
}

TEST(ResourceLocators, ModesAndSubPaths)
{
    RegistryGuard registry;
    // The stored key has no root name: a locator's SearchPath is split into the root before the
    // first backslash and the key after it.
    registry.Store->Values[QString::number(int(RegistryRoot::LocalMachine)) + "|Software\\Vendor\\App|InstallDir"] = "C:\\Data";
    registry.Store->Values[QString::number(int(RegistryRoot::CurrentUser)) + "|Software\\App|Dir"] = "C:\\Home\\";
    // The value itself contains a variable, so expansion has to be applied to what was read from
    // the registry too.
    registry.Store->Values[QString::number(int(RegistryRoot::CurrentUser)) + "|Software\\App|Var"] = "%ZEVB_LOCATOR_DIR%\\x";

    QTemporaryDir dir;
    QFile ini(dir.filePath("profiles.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The path keeps its single backslashes, which the ini reader must return as plain characters
    // and not as escapes.
    ini.write("[General]\r\nStartWithLastProfile=1\r\n[Profile0]\r\nName=default\r\nPath=C:\\Profiles\\abc.default\r\n");
    ini.close();
    qputenv("ZEVB_LOCATOR_DIR", WindowsPath(dir.path()).toUtf8());

    struct Row {
        TZEVBResourceLocatorMode mode;
        const char* path;
        const char* property;
        const char* group;
        const char* sub;
        QString expected;
    } rows[] = {
        {zrlmPath, "", "", "", "", ""},
        {zrlmPath, "C:\\fixed", "", "", "\\ignored", "C:\\fixed"},
        {zrlmPath, "%ZEVB_LOCATOR_DIR%\\a", "", "", "", WindowsPath(dir.path()) + "\\a"},
        {zrlmRegString, "HKEY_LOCAL_MACHINE\\Software\\Vendor\\App", "InstallDir", "", "\\Sub\\Dir", "C:\\Data\\Sub\\Dir"},
        {zrlmRegString, "hkey_local_machine\\Software\\Vendor\\App", "InstallDir", "", "", ""},
        {zrlmRegString, "HKEY_LOCAL_MACHINE", "InstallDir", "", "", ""},
        {zrlmRegString, "HKEY_LOCAL_MACHINE\\Software\\Vendor\\App", "", "", "", ""},
        {zrlmRegString, "HKEY_LOCAL_MACHINE\\Software\\Vendor\\App", "Missing", "", "Sub", ""},
        {zrlmRegString, "HKEY_CURRENT_USER\\Software\\App", "Dir", "", "Sub", "C:\\Home\\Sub"},
        {zrlmRegString, "HKEY_CURRENT_USER\\Software\\App", "Var", "", "", WindowsPath(dir.path()) + "\\x"},
        {zrlmIniString, "%ZEVB_LOCATOR_DIR%\\profiles.ini", "PATH", "profile0", "\\Mail", "C:\\Profiles\\abc.default\\Mail"},
        {zrlmIniString, "%ZEVB_LOCATOR_DIR%\\profiles.ini", "Name", "Profile0", "", "default"},
        {zrlmIniString, "%ZEVB_LOCATOR_DIR%\\profiles.ini", "Path", "", "", ""},
        {zrlmIniString, "%ZEVB_LOCATOR_DIR%\\profiles.ini", "Missing", "Profile0", "Mail", ""},
        {zrlmIniString, "%ZEVB_LOCATOR_DIR%\\missing.ini", "Path", "Profile0", "", ""},
    };
    for (const Row& row : rows) {
        TZEVBResourceLocator l;
        l.ResourceLocatorMode = row.mode;
        l.SearchPath = row.path;
        l.SearchProperty = row.property;
        l.SearchGroup = row.group;
        l.SearchSubPath = row.sub;
        EXPECT_EQ(l.Resolve(), row.expected) << row.mode << " " << row.path << " " << row.property;
    }
    qunsetenv("ZEVB_LOCATOR_DIR");
}

// With APPDATA and USERPROFILE unset, they fall back to the XDG configuration folder and the home
// folder. Names are matched in either case, and an unknown variable stays in the text as it was.
TEST(ResourceLocators, WindowsFolderVariables)
{
    QTemporaryDir dir;
    qunsetenv("APPDATA");
    qunsetenv("USERPROFILE");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(ExpandLocatorText("%APPDATA%\\Mozilla"), WindowsPath(dir.path()) + "\\Mozilla");
    EXPECT_EQ(ExpandLocatorText("%appdata%"), WindowsPath(dir.path()));
    EXPECT_EQ(ExpandLocatorText("%USERPROFILE%\\x"), WindowsPath(QDir::homePath()) + "\\x");
    EXPECT_EQ(ExpandLocatorText("%NO_SUCH_VARIABLE_Z%\\x"), "%NO_SUCH_VARIABLE_Z%\\x");
    qputenv("APPDATA", "C:\\Users\\u\\AppData\\Roaming"); // a value that is set wins
    EXPECT_EQ(ExpandLocatorText("%APPDATA%"), "C:\\Users\\u\\AppData\\Roaming");
    qunsetenv("APPDATA");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(PluginItemDefinition, FindPathByItemType)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("profile");
    QFile file(dir.filePath("file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString folder = WindowsPath(dir.filePath("profile"));

    TBackupItemPluginItemDefinition def;
    // Preset so that the test can see a successful search overwrite it.
    def.LastResultPath = "C:\\before";
    AddLocator(def, zrlmPath, "");
    AddLocator(def, zrlmPath, WindowsPath(dir.filePath("file.txt")));
    AddLocator(def, zrlmPath, WindowsPath(dir.filePath("missing")));
    AddLocator(def, zrlmPath, folder);
    AddLocator(def, zrlmPath, "C:\\later");
    // A definition starts as biFiles with ftFolder, so the empty text, the plain file and the
    // missing path are passed over. The search stops at the existing folder, the fourth locator.
    EXPECT_EQ(def.FindPath(), folder);
    EXPECT_EQ(def.LastResultPath, folder);

    def.ItemType = biRegistry; // any text counts
    EXPECT_EQ(def.FindPath(), WindowsPath(dir.filePath("file.txt")));

    def.ItemType = biPlugin; // no locator counts
    // A search without a result leaves the earlier path in place.
    def.LastResultPath = "C:\\kept";
    EXPECT_TRUE(def.FindPath().isEmpty());
    EXPECT_EQ(def.LastResultPath, "C:\\kept");

    def.ItemType = biFiles;
    // Removes the existing folder, index 3. What remains is empty, a file or a path that does not
    // exist, so nothing qualifies.
    def.GetResourceLocators()->Delete(3);
    EXPECT_TRUE(def.FindPath().isEmpty());
}

TEST(PluginItemDefinition, IconFromIconData)
{
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
    const QImage single = TBackupItemPluginItemDefinition::IconFromIconData(Radix64Encode(IconFile({{16, red}})));
    // Stops here on a null image, since the pixel checks below need a real one.
    ASSERT_FALSE(single.isNull());
    EXPECT_EQ(single.size(), QSize(16, 16));
    EXPECT_EQ(QColor(single.pixel(3, 5)).rgb(), red);

    // The 16x16 entry is taken from a file with several sizes; a larger single one is scaled.
    const QImage multi = TBackupItemPluginItemDefinition::IconFromIconData(Radix64Encode(IconFile({{32, red}, {16, blue}})));
    ASSERT_EQ(multi.size(), QSize(16, 16));
    // The colours tell the entries apart: red would mean the 32x32 image had been picked and
    // scaled.
    EXPECT_EQ(QColor(multi.pixel(8, 8)).rgb(), blue);
    const QImage scaled = TBackupItemPluginItemDefinition::IconFromIconData(Radix64Encode(IconFile({{32, blue}})));
    ASSERT_EQ(scaled.size(), QSize(16, 16));
    EXPECT_EQ(QColor(scaled.pixel(8, 8)).rgb(), blue);

    TBackupItemPluginItemDefinition def;
    EXPECT_TRUE(def.GetIcon().isNull());
    // Decodes as text but yields no icon, which must give a null image.
    def.IconData = Radix64Encode("not an icon at all");
    EXPECT_TRUE(def.GetIcon().isNull());
    // Directory and file header take 22 bytes, so 60 bytes leave 38 of the 40 in the image's own
    // header and no pixels.
    def.IconData = Radix64Encode(IconFile({{16, red}}).left(60)); // cut short
    EXPECT_TRUE(def.GetIcon().isNull());
}

} // namespace zevpluginitemdefs_test
