// Profile lookup and the files of each part, on a fake home folder and hand-made registry files.
#include "mozfixture.h"
#include "mozprofiledata.h"

#include "platform/paths.h"
#include "platform/profilestring.h"
#include "pluginscommon.h"
#include "zevcustompluginapplication.h"

#include <QtEndian>

namespace data_test {

using namespace mozprofile;
using zevb::platform::WindowsPath;

namespace {

TEST(MozProfileIni, SectionsInFileOrder)
{
    EXPECT_EQ(zevb::platform::ProfileSectionsFromText("; c\n[B]\nk=v\n [ a ] x\n[B]\n[C"),
              (QStringList{"B", "a", "B", "C"}));
    const QByteArray ini = "[General]\n[Profile2]\nName=two\nPath=Profiles/two\n[ProfileZ]\nName=z\nIsRelative=0\n"
                           "Path=D:\\z\n[profile3]\nName=three\nPath=x\n[Profile1]\nName=one\nIsRelative=0\n"
                           "Path=/home/u/one\n[Profile4]\nName=nopath\n";
    EXPECT_EQ(ProfileNamesFromIni(ini), (QStringList{"two", "z", "one", "nopath"}));
    struct Row {
        const char* name;
        QString folder;
    } rows[] = {
        {"two", "C:\\r\\Profiles\\two\\"}, // relative by default, "/" turned into "\"
        {"z", "D:\\z\\"},
        {"one", "C:\\home\\u\\one\\"}, // a POSIX absolute path in Windows form
        {"three", ""},                 // section name case counts
        {"TWO", ""},                   // the name compares exactly
        {"nopath", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ProfileFolderFromIni(ini, "C:\\r\\", row.name), row.folder) << row.name;
}

// Writes a registry file by the node layout: +0 own offset, +4 name, +12 sibling, +16 child,
// +20 value; the value text sits between the 32-bit own offset and the value offset.
class RegistryWriter {
public:
    RegistryWriter() { Data = QByteArray(64, '\0'); }
    void Put(qint64 at, quint32 value)
    {
        if (Data.size() < at + 4)
            Data.resize(at + 4, '\0');
        qToLittleEndian(value, Data.data() + at);
    }
    qint64 Node(qint64 sibling, qint64 child, qint64 value = 0)
    {
        const qint64 m = Data.size();
        Data.append(QByteArray(24, '\0'));
        Put(m, quint32(m));
        Put(m + 4, quint32(m));
        Put(m + 12, quint32(sibling));
        Put(m + 16, quint32(child));
        Put(m + 20, quint32(value));
        return m;
    }
    // A profile node: its name just before it; after it its own offset, the next node's offset
    // and the value text, which ends at the value offset. Eleven characters precede a folder:
    // three bytes of the own offset, the next offset and four of the text.
    qint64 Profile(const QByteArray& name, const QByteArray& valueText, qint64 sibling, qint64 next = 0)
    {
        const qint64 nameAt = Data.size();
        Data.append(name + '\0');
        const qint64 m = Node(sibling, 0);
        Put(m + 4, quint32(nameAt));
        Put(Data.size(), quint32(m));
        Put(Data.size(), quint32(next));
        Data.append(valueText);
        Put(m + 20, quint32(Data.size()));
        return m;
    }
    QByteArray Data;
};

QByteArray RegistryFile(QList<qint64>* profileNodes = nullptr, RegistryWriter* out = nullptr)
{
    RegistryWriter w;
    // The first value has no ".slt": the next node follows its own offset.
    const qint64 third = w.Profile("Work", "0123C:\\Moz\\work.slt", 0);
    const qint64 second = w.Profile("Ünï", QByteArray("key directory/home/u/\xc3\xbc"), 0, third);
    const qint64 first = w.Profile("Default User", "key directoryC:\\Moz\\default.slt", second);
    const qint64 users = w.Node(0, first);
    const qint64 sibling = w.Node(0, users);
    const qint64 child = w.Node(sibling, 0);
    const qint64 root = w.Node(0, child);
    w.Put(12, quint32(root));
    if (profileNodes)
        *profileNodes = {first, second, third};
    if (out)
        *out = w;
    return w.Data;
}

TEST(MozProfileRegistry, WalksProfilesAndEndsCleanlyOnDamage)
{
    QList<qint64> nodes;
    RegistryWriter w;
    const QByteArray good = RegistryFile(&nodes, &w);
    const QList<TRegistryProfile> profiles = ReadRegistryProfiles(good);
    ASSERT_EQ(profiles.size(), 3);
    EXPECT_EQ(profiles[0].Name, "Default User");
    EXPECT_EQ(profiles[0].Folder, "C:\\Moz\\default.slt\\");
    EXPECT_EQ(profiles[1].Name, QString::fromUtf8("Ünï"));
    EXPECT_EQ(profiles[1].Folder, QString::fromUtf8("C:\\home\\u\\ü\\"));
    EXPECT_EQ(profiles[2].Name, "Work");
    EXPECT_EQ(profiles[2].Folder, "C:\\Moz\\work.slt\\");

    // Every cut of the file ends the walk without reading past it.
    for (int size = 0; size < good.size(); ++size)
        EXPECT_LE(ReadRegistryProfiles(good.left(size)).size(), 3) << size;
    // A sibling cycle: the last profile points back to the first.
    RegistryWriter cycle = w;
    cycle.Put(nodes[2] + 12, quint32(nodes[0]));
    EXPECT_EQ(ReadRegistryProfiles(cycle.Data).size(), 3);
    // An offset past the end.
    RegistryWriter past = w;
    past.Put(nodes[0] + 12, 0x7FFFFFF0);
    EXPECT_EQ(ReadRegistryProfiles(past.Data).size(), 1);
    RegistryWriter badRoot = w;
    badRoot.Put(12, 0xFFFFFFFF);
    EXPECT_TRUE(ReadRegistryProfiles(badRoot.Data).isEmpty());
    // A value whose marker is missing: the step back is bounded.
    RegistryWriter noMarker = w;
    noMarker.Data.append(QByteArray(10000, 'x'));
    noMarker.Put(nodes[0] + 20, quint32(noMarker.Data.size()));
    EXPECT_TRUE(ReadRegistryProfiles(noMarker.Data).isEmpty());
    EXPECT_TRUE(ReadRegistryProfiles(QByteArray(3, '\xff')).isEmpty());
}

TEST(MozProfileRegistry, ProfileLookupThroughRegistryFile)
{
    moztest::FakeHome home;
    const QString root = home.Home() + "/.mozilla/sunbird";
    moztest::WriteFile(root + "/registry.dat", RegistryFile());
    const TMozApplication app = ApplicationByPartID("PLUGINPART_SUNBIRD");
    ASSERT_EQ(ProfileRoot(app), WindowsPath(root) + "\\");
    QStringList names;
    EXPECT_EQ(ProfileNames(ProfileRoot(app), names), 0);
    EXPECT_EQ(names, (QStringList{"Default User", QString::fromUtf8("Ünï"), "Work"}));
    EXPECT_EQ(ProfileFolder(ProfileRoot(app), "work"), "C:\\Moz\\work.slt\\"); // name without case
    // A registry file that cannot be read (here a folder of that name): 133.
    ASSERT_TRUE(QFile::remove(root + "/registry.dat"));
    ASSERT_TRUE(QDir().mkpath(root + "/registry.dat"));
    EXPECT_EQ(ProfileNames(ProfileRoot(app), names), kProfilesUnreadable);
}

TEST(MozProfileApps, TableAndRoots)
{
    struct Row {
        QByteArray id;
        int number;
        const char* name;
        int parts;
    } rows[] = {
        {"PLUGINPART_TBIRD", 1, "Mozilla Thunderbird", 11}, {"PLUGINPART_FFOX", 2, "Mozilla Firefox", 10},
        {"PLUGINPART_FFOX_CLEANUP", 22, "Mozilla Firefox", 4}, {"PLUGINPART_FLOCK", 3, "Flock", 10},
        {"PLUGINPART_SEAM", 4, "SeaMonkey", 11},           {"PLUGINPART_SUNBIRD", 5, "Sunbird", 10},
        {"PLUGINPART_SPICEBIRD", 6, "Spicebird", 11},      {"PLUGINPART_SONGBIRD", 7, "Songbird", 10},
        {"PLUGINPART_KMELEON", 8, "K-Meleon", 10},         {"pluginpart_ffox", 0, "", 0},
    };
    for (const Row& row : rows) {
        const TMozApplication app = ApplicationByPartID(row.id);
        EXPECT_EQ(app.Number, row.number) << row.id.constData();
        EXPECT_EQ(app.DisplayName, row.name);
        EXPECT_EQ(app.Parts.size(), row.parts);
    }
    EXPECT_EQ(ApplicationByPartID("PLUGINPART_FFOX_CLEANUP").Parts,
              (QList<int>{mpSavedPasswords, mpSavedForms, mpCookies, mpHistory}));
    EXPECT_EQ(PartStoragePrefix(mpBookmarks), "MOZBM_Bookmarks\\");

    moztest::FakeHome home;
    const TMozApplication tbird = ApplicationByPartID("PLUGINPART_TBIRD");
    EXPECT_EQ(ProfileRoot(tbird), "");
    ASSERT_TRUE(QDir().mkpath(home.Home() + "/.var/app/org.mozilla.Thunderbird/.thunderbird"));
    EXPECT_EQ(ProfileRoot(tbird), WindowsPath(home.Home()) + "\\.var\\app\\org.mozilla.Thunderbird\\.thunderbird\\");
    ASSERT_TRUE(QDir().mkpath(home.Home() + "/snap/thunderbird/common/.thunderbird"));
    EXPECT_EQ(ProfileRoot(tbird), WindowsPath(home.Home()) + "\\snap\\thunderbird\\common\\.thunderbird\\");
    ASSERT_TRUE(QDir().mkpath(home.Home() + "/.thunderbird"));
    EXPECT_EQ(ProfileRoot(tbird), WindowsPath(home.Home()) + "\\.thunderbird\\");
}

QStringList Relative(const TPluginFileList& list)
{
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << list.GetItem(i)->Path.mid(list.RootPath.size());
    out.sort();
    return out;
}

TEST(MozProfileParts, FilesOfEachPart)
{
    moztest::FakeHome home;
    home.MakeFirefox();
    const TMozApplication app = ApplicationByPartID("PLUGINPART_FFOX");
    const QString root = ProfileRoot(app);
    QStringList names;
    ASSERT_EQ(ProfileNames(root, names), 0);
    EXPECT_EQ(names, (QStringList{"default", QString::fromUtf8("Ünïcode")}));
    const QString folder = ProfileFolder(root, "default");
    EXPECT_EQ(folder, root + "Profiles\\abc.default\\");
    EXPECT_EQ(ProfileFolder(root, QString::fromUtf8("Ünïcode")),
              WindowsPath(home.Path(QString::fromUtf8("elsewhere/ünï côde profile"))) + "\\");

    TZEVCustomPluginApplication scanner;
    const QString odd = QString::fromUtf8("odd name: \xc3\xa4.w");
    struct Row {
        int part;
        QStringList files;
    } rows[] = {
        {mpMailFolders, {"Mail\\Local Folders\\Inbox"}},
        {mpSettings, {"chrome\\x.css", "prefs.js", "user.js"}},
        {mpBookmarks, {"bookmarkbackups\\b1.json", "places.sqlite"}},
        {mpAddressBooks, {"abook.mab"}},
        {mpExtensions, {"chrome\\sub\\y.css", "chrome\\x.css", "extensions.rdf", "extensions\\ext@id\\install.rdf"}},
        {mpCertificates, {"cert8.db"}},
        {mpSavedPasswords, {"key3.db"}},
        {mpSavedForms, {"formhistory.sqlite", odd}},
        {mpCookies, {"cookies.sqlite"}},
        {mpHistory, {"places.sqlite"}},
        // Newer files go with the other files; the link to a folder outside is not followed.
        {mpOtherFiles,
         {"EXTENSIONS.bak\\kept.txt", "key4.db", "logins.json", "times.json",
          QString::fromUtf8("unlisted\\Deep\\\xe6\x97\xa5.bin")}},
    };
    for (const Row& row : rows) {
        TPluginFileList list;
        CollectPartFiles(scanner, row.part, folder, list);
        EXPECT_EQ(list.RootPath, folder);
        EXPECT_EQ(Relative(list), row.files) << PartInfo(row.part).Key;
    }
}

} // namespace

} // namespace data_test
