/*
 * Runs the registry class, its hive and .reg files and its path helpers against keys and values
 * kept as files in a temporary directory. The fixture installs a FileRegistryStore through
 * SetRegistryStore, and each TZEVRegistry a test makes works on that shared store. Tests mostly
 * seed values straight through the store, act through TZEVRegistry or a path function, then read
 * back through the store or from the raw files, so the two sides check each other. The store has
 * to be set before a key is opened and is cleared again after each test. The layout test has no
 * fixture and lets InstallRegistryStore choose the directories from the environment.
 */
#include "zevregistry.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevregistry_test {

using namespace zevb::platform;

namespace {

QByteArray Utf16(const QString& text)
{
    // utf16() ends with a null unit, and the + 1 copies it too, as string values are stored with
    // their terminator: "v" becomes 4 bytes, two for the letter and two zeros.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2);
}

// A file that can't be opened gives an empty array, the same as an empty file, so tests that care
// about absence ask QFile::exists instead.
QByteArray ReadAll(const QString& posixPath)
{
    QFile f(posixPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RegistryTest : public ::testing::Test {
protected:
    // Declared before Store, so it is destroyed after it: the directory is still there when the
    // fixture lets go of the store.
    QTemporaryDir Dir;
    std::shared_ptr<FileRegistryStore> Store;

    void SetUp() override
    {
        Store = std::make_shared<FileRegistryStore>(Dir.path() + "/machine", Dir.path() + "/user");
        SetRegistryStore(Store);
    }
    void TearDown() override { SetRegistryStore(nullptr); }

    // ASSERT_ macros return from the function they stand in, which is why this is void. A failure
    // here ends Put alone; the calling test goes on.
    void Put(RegistryRoot root, const QString& key, const QString& name, uint32_t type, const QByteArray& data)
    {
        ASSERT_TRUE(Store->CreateKey(root, key));
        ASSERT_TRUE(Store->WriteValue(root, key, name, type, data));
    }
    // The registry functions take Windows paths while ReadAll and QFile take POSIX ones, so tests
    // name the same file in both forms.
    QString File(const QString& name) const { return WindowsPath(Dir.path() + "/" + name); }
    // Uses EXPECT rather than ASSERT because it returns a value; after a failed read the caller
    // gets a default RegistryValue and the test continues.
    RegistryValue Get(RegistryRoot root, const QString& key, const QString& name)
    {
        RegistryValue v;
        EXPECT_TRUE(Store->ReadValue(root, key, name, v)) << key.toStdString() << " " << name.toStdString();
        return v;
    }
    // A source tree: values of most types, a subkey with a value, and an empty subkey tree.
    void MakeSource()
    {
        Put(RegistryRoot::LocalMachine, "Src", "", REG_SZ, Utf16("default"));
        Put(RegistryRoot::LocalMachine, "Src", "Quad", REG_QWORD, QByteArray("\1\2\3\4\5\6\7\x08", 8));
        // The length is passed explicitly because the data holds zero bytes; without it the array
        // would end after the first byte. The four bytes are 42 in little-endian order.
        Put(RegistryRoot::LocalMachine, "Src", "Word", REG_DWORD, QByteArray("\x2a\0\0\0", 4));
        Put(RegistryRoot::LocalMachine, "Src", "Empty", REG_BINARY, {});
        Put(RegistryRoot::LocalMachine, "Src\\Sub", "Path", REG_EXPAND_SZ, Utf16("%TEMP%"));
        ASSERT_TRUE(Store->CreateKey(RegistryRoot::LocalMachine, "Src\\Bare\\Deeper"));
    }
};

} // namespace

TEST(ZEVRegistry, SplitKeyPathAndTypeCodes)
{
    const struct {
        const char* Path;
        bool Ok;
        HKEY Root;
        const char* Sub;
    } cases[] = {
        {"HKEY_USERS", true, HKEY_USERS, ""},
        {"hkey_users\\x", false, 0, "x"},
        {"HKEY_LOCAL_MACHINE\\Software\\", true, HKEY_LOCAL_MACHINE, "Software\\"},
        {"HKEY_CURRENT_CONFIG\\a\\b", true, HKEY_CURRENT_CONFIG, "a\\b"},
        {"HKLM\\x", false, 0, "x"},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        // Both outputs start with values no row expects, so a call that left one untouched would
        // fail. A bad root gives 0 but still fills the subkey: "HKLM\\x" yields false, 0 and "x".
        // Root names are matched by case, and a trailing backslash stays in the subkey.
        HKEY root = 1;
        QString sub = "old";
        EXPECT_EQ(TZEVRegistry::SplitKeyPath(c.Path, root, sub), c.Ok) << c.Path;
        EXPECT_EQ(root, c.Root) << c.Path;
        EXPECT_EQ(sub, c.Sub) << c.Path;
    }
    // The codes with the high bit set expect the same type as those without it: 0x81 as 1, 0x85 as
    // 5. Code 6, one past the last known code, falls back to REG_NONE.
    const struct {
        uint8_t Code;
        uint32_t Type;
    } codes[] = {{0, REG_NONE}, {1, REG_SZ}, {2, REG_EXPAND_SZ}, {3, REG_DWORD}, {4, REG_BINARY},
                 {5, REG_MULTI_SZ}, {6, REG_NONE}, {0x81, REG_SZ}, {0x85, REG_MULTI_SZ}};
    for (const auto& c : codes)
        EXPECT_EQ(TZEVRegistry::TypeCodeToRegType(c.Code), c.Type) << int(c.Code);
    // Types without a code of their own give 0, which maps back to REG_NONE. A REG_QWORD therefore
    // can't survive a trip through the codes, and code that must keep types has to carry the full
    // registry type.
    for (uint32_t t : std::initializer_list<uint32_t>{REG_QWORD, REG_LINK, REG_RESOURCE_LIST, REG_DWORD_BIG_ENDIAN, 0x1234u})
        EXPECT_EQ(TZEVRegistry::RegTypeToTypeCode(t), 0) << t;
    EXPECT_EQ(TZEVRegistry::RegTypeToTypeCode(REG_MULTI_SZ), 5);
}

TEST_F(RegistryTest, RawValuesAndTheirErrors)
{
    TZEVRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Raw", true));
    // The third argument is the type code, the fourth the size: code 3 is stored as REG_DWORD. The
    // next line stores a value with no data at all, which must still count as present.
    reg.WriteRawData("Word", "\x10\0\0\0", 3, 4);
    reg.WriteRawData("Nothing", nullptr, 0, 0);
    EXPECT_EQ(Get(RegistryRoot::LocalMachine, "software\\raw", "word").Type, REG_DWORD);

    char buffer[8] = {};
    uint8_t code = 9;
    EXPECT_EQ(reg.ReadRawData("WORD", buffer, code, sizeof buffer), 4);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(buffer[0], 0x10);
    TZEVRegDataInfo info;
    EXPECT_TRUE(reg.GetDataInfo("Nothing", info));
    EXPECT_EQ(info.DataSize, 0);
    EXPECT_FALSE(reg.GetDataInfo("Missing", info));
    // Type 0 is also a legal answer for a value that exists, so only the size tells them apart: -1
    // for a missing value, 0 for an empty one.
    EXPECT_EQ(reg.GetDataType("Missing"), 0);
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);
    EXPECT_EQ(reg.GetDataSize("Word"), 4);

    auto message = [](auto&& call) {
        try {
            call();
        } catch (const ERegistryException& e) {
            return e.Message;
        }
        // Returned when nothing was thrown, so a call that wrongly succeeds fails the comparison
        // with readable text.
        return QString("<no exception>");
    };
    EXPECT_EQ(message([&] { reg.ReadRawData("Missing", buffer, code, 8); }), "Failed to get data for 'Missing'");
    // Three bytes of room for a four-byte value is an error; the data is not cut to fit.
    EXPECT_EQ(message([&] { reg.ReadRawData("Word", buffer, code, 3); }), "Failed to get data for 'Word'");
    // With KEY_READ an existing key opens, but creating one is refused and so is writing a value.
    TZEVRegistry readOnly = TZEVRegistry::CreateWithAccess(KEY_READ);
    readOnly.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(readOnly.OpenKey("Software\\Raw", false));
    EXPECT_FALSE(readOnly.OpenKey("Software\\New", true));
    EXPECT_EQ(message([&] { readOnly.WriteRawData("x", "a", 4, 1); }), "Failed to set data for 'x'");
    TZEVRegistry noStore;
    SetRegistryStore(nullptr);
    EXPECT_EQ(message([&] { noStore.WriteRawData("y", "a", 4, 1); }), "Failed to set data for 'y'");
}

TEST_F(RegistryTest, CopyKeyTreeKeepsTypesAndSkipsKeysWithoutValues)
{
    MakeSource();
    TZEVRegistry reg;
    ASSERT_TRUE(reg.CopyKeyTree("HKEY_LOCAL_MACHINE\\Src", "HKEY_CURRENT_USER\\Copy"));
    const RegistryValue quad = Get(RegistryRoot::CurrentUser, "Copy", "Quad");
    EXPECT_EQ(quad.Type, REG_QWORD);
    EXPECT_EQ(quad.Data, QByteArray("\1\2\3\4\5\6\7\x08", 8));
    EXPECT_EQ(Get(RegistryRoot::CurrentUser, "Copy", "Word").Type, REG_DWORD);
    EXPECT_EQ(Get(RegistryRoot::CurrentUser, "Copy", "Empty").Data, QByteArray());
    EXPECT_EQ(Get(RegistryRoot::CurrentUser, "Copy\\Sub", "Path").Data, Utf16("%TEMP%"));
    // Keys come into being at the target only to hold a value: Sub is made for Path, while Bare
    // and Deeper have none and are left out.
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::CurrentUser, "Copy\\Bare"));

    // Bad paths, and a missing source that is not created.
    EXPECT_FALSE(reg.CopyKeyTree("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER\\X"));
    EXPECT_FALSE(reg.CopyKeyTree("hkey_local_machine\\Src", "HKEY_CURRENT_USER\\X"));
    EXPECT_FALSE(reg.CopyKeyTree("HKEY_LOCAL_MACHINE\\Src", "HKCU\\X"));
    // A missing source counts as an empty tree: the copy succeeds and creates neither source nor
    // target.
    EXPECT_TRUE(reg.CopyKeyTree("HKEY_LOCAL_MACHINE\\Missing", "HKEY_CURRENT_USER\\X"));
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::LocalMachine, "Missing"));
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::CurrentUser, "X"));

    // A value that cannot be written makes the copy fail.
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::CurrentUser, "Locked"));
    // The store keeps a key's values in a .values file in that key's directory. With junk in it
    // the write must fail, and the file must be left as it was rather than replaced.
    QFile damaged(Dir.path() + "/user/Locked/.values");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("junk");
    damaged.close();
    EXPECT_FALSE(reg.CopyKeyTree("HKEY_LOCAL_MACHINE\\Src", "HKEY_CURRENT_USER\\Locked"));
    EXPECT_EQ(ReadAll(Dir.path() + "/user/Locked/.values"), "junk");

    QList<TZEVRegistryEntry> entries;
    TZEVRegistry lm;
    lm.SetRootKey(HKEY_LOCAL_MACHINE);
    // Values come in the order they were written, a key's own before those of its subkeys. Bare
    // adds no entry, which is why a copy can't see it.
    lm.CollectValues("Src", entries);
    QStringList seen;
    for (const auto& e : entries)
        seen << e.KeyPath + "|" + e.ValueName;
    EXPECT_EQ(seen, (QStringList{"Src|", "Src|Quad", "Src|Word", "Src|Empty", "Src\\Sub|Path"}));
}

TEST_F(RegistryTest, HiveRoundTripOfEveryType)
{
    // Every registry type, a code no type has, and empty data, each with its own bytes.
    QList<RegistryValue> values;
    // Runs over types 0 to 11 and ends each value's data with its type number. Five bytes is no
    // proper size for a DWORD or QWORD, so this also shows that data is carried as it is, without
    // being fitted to its type.
    for (uint32_t type = REG_NONE; type <= REG_QWORD; ++type)
        values << RegistryValue{QString("t%1").arg(type), type, QByteArray("data") + char(type)};
    values << RegistryValue{"odd", 0x1234, "x"} << RegistryValue{"high", 0xFFFFFFFFu, QByteArray(3, '\0')}
           << RegistryValue{"emptyQuad", REG_QWORD, {}} << RegistryValue{"emptyMulti", REG_MULTI_SZ, {}};
    for (const RegistryValue& v : values)
        Put(RegistryRoot::LocalMachine, "Types", v.Name, v.Type, v.Data);
    Put(RegistryRoot::LocalMachine, "Types\\Child\\Grand", QString::fromUtf8("n\u00E4me"), REG_SZ, Utf16("v"));
    Put(RegistryRoot::LocalMachine, "Types\\Child\\Grand", "q", REG_QWORD, QByteArray("\xff\0\0\0\0\0\0\x80", 8));
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::LocalMachine, "Types\\Bare"));

    TZEVRegistry reg;
    const QString hive = File("types.zrh");
    ASSERT_TRUE(reg.SaveKeyToFile("HKEY_LOCAL_MACHINE\\Types", hive));
    // A new object starts at the current user's root, so this shows that saving moves the object
    // to the root named in the path. Code that goes on using the object has to reckon with that.
    EXPECT_EQ(reg.RootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.SaveKeyToFile("HKEY_LOCAL_MACHINE\\Types", hive)); // the file exists
    EXPECT_FALSE(reg.SaveKeyToFile("HKEY_LOCAL_MACHINE\\Missing", File("missing.zrh")));
    EXPECT_FALSE(reg.SaveKeyToFile("hkey_local_machine\\Types", File("lower.zrh")));
    EXPECT_FALSE(QFile::exists(Dir.path() + "/missing.zrh"));
    // The refused saves must leave no file behind. The filter leaves out directories, so the
    // store's own folders don't appear in the list.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{"types.zrh"});

    TZEVHiveKey tree;
    ASSERT_TRUE(DecodeHive(ReadAll(Dir.path() + "/types.zrh"), tree));
    EXPECT_EQ(tree.Name, "Types");
    EXPECT_EQ(tree.Values, values);
    // Decoding and encoding again must give identical bytes, so the order of values and subkeys is
    // part of what the tree keeps.
    EXPECT_EQ(EncodeHive(tree), ReadAll(Dir.path() + "/types.zrh"));

    // The restore and a copy of the restored key give back every value with its type and bytes.
    ASSERT_TRUE(reg.RestoreKeyFromFile("HKEY_CURRENT_USER\\Back", hive));
    ASSERT_TRUE(reg.CopyKeyTree("HKEY_CURRENT_USER\\Back", "HKEY_LOCAL_MACHINE\\Again"));
    for (const auto& [root, key] : {std::pair{RegistryRoot::CurrentUser, "Back"}, std::pair{RegistryRoot::LocalMachine, "Again"}}) {
        QList<RegistryValue> back;
        ASSERT_TRUE(Store->Values(root, key, back));
        EXPECT_EQ(back, values) << key;
        // Lookup ignores case in both key and value names, beyond ASCII too: the value written
        // with a small umlaut is found below by its capital.
        const RegistryValue q = Get(root, QString(key) + "\\child\\GRAND", "q");
        EXPECT_EQ(q.Type, REG_QWORD) << key;
        EXPECT_EQ(q.Data, QByteArray("\xff\0\0\0\0\0\0\x80", 8)) << key;
        EXPECT_EQ(Get(root, QString(key) + "\\child\\GRAND", QString::fromUtf8("N\u00C4ME")).Data, Utf16("v"));
        EXPECT_FALSE(Store->KeyExists(root, QString(key) + "\\Bare"));
    }

    // The restored key exports as the original does ("hex(b):", "hex(7):", ...), less the key
    // without values.
    ASSERT_TRUE(reg.ExportKeyWithRegedit("HKEY_LOCAL_MACHINE\\Types", File("types.reg")));
    ASSERT_TRUE(reg.ExportKeyWithRegedit("HKEY_CURRENT_USER\\Back", File("back.reg")));
    const auto text = [&](const QString& name) {
        // Drops the two-byte byte order mark; the rest is read as 16-bit units, hence the halved
        // size.
        const QByteArray bytes = ReadAll(Dir.path() + "/" + name).mid(2);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    };
    const QString original = text("types.reg");
    // The number in brackets is the type in hex, so type 11 is written as b. The data is "data"
    // followed by 0x0b.
    EXPECT_TRUE(original.contains("\"t11\"=hex(b):64,61,74,61,0b\r\n"));
    EXPECT_TRUE(original.contains("\"t7\"=hex(7):64,61,74,61,07\r\n"));
    EXPECT_TRUE(original.contains("\"odd\"=hex(1234):78\r\n"));
    QString restored = text("back.reg");
    // Only section headings start with the bracket and root, so this renames the keys and leaves
    // the values alone. After the heading of Bare is taken from the original, the two texts must
    // be equal.
    restored.replace("[HKEY_CURRENT_USER\\Back", "[HKEY_LOCAL_MACHINE\\Types");
    EXPECT_EQ(restored, QString(original).remove("[HKEY_LOCAL_MACHINE\\Types\\Bare]\r\n\r\n"));
}

TEST_F(RegistryTest, DamagedOrForeignHivesRestoreNothing)
{
    MakeSource();
    TZEVRegistry reg;
    ASSERT_TRUE(reg.SaveKeyToFile("HKEY_LOCAL_MACHINE\\Src", File("src.zrh")));
    const QByteArray whole = ReadAll(Dir.path() + "/src.zrh");
    QList<QByteArray> bad;
    // Tries each shorter length, starting with the empty file, so no cut may pass for a complete
    // hive.
    for (qsizetype n = 0; n < whole.size(); ++n)
        bad << whole.left(n);               // cut short anywhere
    bad << whole + "x";                     // something after the end
    bad << QByteArray("regf") + whole.mid(4); // a hive written on Windows starts "regf"
    QByteArray version = whole;
    version[8] = 2;
    bad << version;
    for (const QByteArray& bytes : bad) {
        QFile f(Dir.path() + "/bad.zrh");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        EXPECT_FALSE(reg.RestoreKeyFromFile("HKEY_CURRENT_USER\\Target", File("bad.zrh"))) << bytes.size();
    }
    // Checked after all the damaged files: a hive has to be accepted as a whole before the first
    // key is created, or a cut near the end would leave part of a tree.
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::CurrentUser, "Target"));
    EXPECT_FALSE(reg.RestoreKeyFromFile("HKEY_CURRENT_USER\\Target", File("none.zrh")));
    EXPECT_FALSE(reg.RestoreKeyFromFile("", File("src.zrh")));
    EXPECT_FALSE(reg.RestoreKeyFromFile("HKEY_CURRENT_USER\\Target", ""));
    EXPECT_FALSE(reg.RestoreKeyFromFile("Bogus\\Target", File("src.zrh")));
    // The same target now restores, so the refusals above came from the files and paths and not
    // from the target.
    EXPECT_TRUE(reg.RestoreKeyFromFile("HKEY_CURRENT_USER\\Target", File("src.zrh")));
    EXPECT_EQ(Get(RegistryRoot::CurrentUser, "Target", "").Data, Utf16("default"));
}

TEST_F(RegistryTest, ExportMatchesTheGoldenFile)
{
    // The export is compared byte for byte, so adding, changing or reordering a value here means
    // changing the golden file as well.
    const QString key = "Software\\Export";
    Put(RegistryRoot::CurrentUser, key, "", REG_SZ, Utf16("Default"));
    Put(RegistryRoot::CurrentUser, key, "Quote\"Back\\", REG_SZ, Utf16("C:\\Path \"x\""));
    Put(RegistryRoot::CurrentUser, key, "Count", REG_DWORD, QByteArray("\xcd\xab\0\0", 4));
    QByteArray blob;
    for (int i = 0; i < 40; ++i)
        blob += char(i);
    Put(RegistryRoot::CurrentUser, key, "Blob", REG_BINARY, blob);
    Put(RegistryRoot::CurrentUser, key, "Expand", REG_EXPAND_SZ, Utf16("%TEMP%"));
    // Gives a, null, b, null from Utf16 and one more null unit, 10 bytes in all: a REG_MULTI_SZ
    // list ends with an empty string.
    Put(RegistryRoot::CurrentUser, key, "Multi", REG_MULTI_SZ, Utf16(QString("a") + QChar(0) + "b") + QByteArray(2, 0));
    Put(RegistryRoot::CurrentUser, key, "Big", REG_QWORD, QByteArray("\1\2\3\4\5\6\7\x08", 8));
    Put(RegistryRoot::CurrentUser, key, "Nothing", REG_NONE, {});
    Put(RegistryRoot::CurrentUser, key, "Lines", REG_SZ, Utf16("a\r\nb"));
    Put(RegistryRoot::CurrentUser, key + "\\Sub", "Name", REG_SZ, Utf16(QString::fromUtf8("Wert \u00FC")));
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::CurrentUser, key + "\\Sub\\Empty"));

    TZEVRegistry reg;
    ASSERT_TRUE(reg.ExportKeyWithRegedit("HKEY_CURRENT_USER\\Software\\Export\\", File("out.reg")));
    const QByteArray written = ReadAll(Dir.path() + "/out.reg");
    EXPECT_EQ(written, ReadAll(ZEVB_FOUNDATION_TESTDATA "/registry_export.reg"));

    // Another reader: Python decodes it as UTF-16 with its BOM and sees every key.
    QProcess py;
    py.start("/usr/bin/python3", {"-c", "import sys; t=open(sys.argv[1],encoding='utf-16').read(); "
                                        "print(sum(1 for l in t.splitlines() if l.startswith('[')))",
                                  Dir.path() + "/out.reg"});
    ASSERT_TRUE(py.waitForFinished(30000));
    // The three headings are Export, Sub and Sub\\Empty: unlike a copy, an export keeps keys
    // without values.
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), "3");

    EXPECT_FALSE(reg.ExportKeyWithRegedit("HKEY_CURRENT_USER\\Missing", File("missing.reg")));
    EXPECT_FALSE(QFile::exists(Dir.path() + "/missing.reg"));
    EXPECT_FALSE(reg.ExportKeyWithRegedit("HKCU\\Software", File("missing.reg")));
}

TEST_F(RegistryTest, PathFunctions)
{
    Put(RegistryRoot::CurrentUser, "Software\\Example", "Setting", REG_SZ, Utf16("1"));
    Put(RegistryRoot::CurrentUser, "Software\\Example", "Other", REG_SZ, Utf16("2"));
    Put(RegistryRoot::CurrentUser, "Software\\Example\\Sub", "x", REG_SZ, Utf16("3"));

    EXPECT_TRUE(KeyPathExists("HKEY_CURRENT_USER\\software\\EXAMPLE"));
    EXPECT_FALSE(KeyPathExists("HKEY_CURRENT_USER\\Software\\Nope"));
    // A root with nothing after it is not a key path, even though the root exists.
    EXPECT_FALSE(KeyPathExists("HKEY_CURRENT_USER\\"));
    EXPECT_FALSE(KeyPathExists("hkey_current_user\\Software"));

    // The last part of the path is the value's name and the rest is its key: here Setting in
    // Software\\Example. The key must exist, the value need not.
    EXPECT_TRUE(DeleteValuePath("HKEY_CURRENT_USER\\Software\\Example\\Setting"));
    EXPECT_TRUE(DeleteValuePath("HKEY_CURRENT_USER\\Software\\Example\\Setting")); // already gone: still true
    EXPECT_FALSE(DeleteValuePath("HKEY_CURRENT_USER\\Software\\Nope\\Setting"));
    RegistryValue v;
    EXPECT_FALSE(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Example", "Setting", v));
    EXPECT_TRUE(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Example", "Other", v));

    // Clearing removes values and subkeys but keeps the key itself, and it doesn't create a
    // missing one.
    EXPECT_TRUE(ClearKeyPath("HKEY_CURRENT_USER\\Software\\Example"));
    EXPECT_TRUE(Store->KeyExists(RegistryRoot::CurrentUser, "Software\\Example"));
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::CurrentUser, "Software\\Example\\Sub"));
    EXPECT_FALSE(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Example", "Other", v));
    EXPECT_FALSE(ClearKeyPath("HKEY_CURRENT_USER\\Software\\Nope"));
    EXPECT_FALSE(Store->KeyExists(RegistryRoot::CurrentUser, "Software\\Nope"));
    // A bare root is refused, so a path that lost its subkey can't empty the user's whole
    // registry.
    EXPECT_FALSE(ClearKeyPath("HKEY_CURRENT_USER"));
    EXPECT_TRUE(Store->KeyExists(RegistryRoot::CurrentUser, "Software"));
}

TEST_F(RegistryTest, OpenInRegeditSetsLastKey)
{
    EXPECT_TRUE(OpenInRegedit(""));
    // Has to come before the key is created: the call writes LastKey into an existing Regedit key
    // and throws when there is none. The empty path above needs no key.
    EXPECT_THROW(OpenInRegedit("HKEY_LOCAL_MACHINE\\Software"), ERegistryException);
    const QString key = "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::CurrentUser, key));
    EXPECT_TRUE(OpenInRegedit("HKEY_LOCAL_MACHINE\\Software"));
    QString last;
    ASSERT_TRUE(RegistryReadString(RegistryRoot::CurrentUser, key, "LastKey", last));
    EXPECT_EQ(last, "My Computer\\HKEY_LOCAL_MACHINE\\Software");
}

TEST(ZEVRegistry, InstalledStoreLayout)
{
    QTemporaryDir dir;
    const QByteArray oldRoot = qgetenv("ZEVB_REGISTRY_ROOT");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("ZEVB_REGISTRY_ROOT", QFile::encodeName(dir.path() + "/machine"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    InstallRegistryStore();
    TZEVRegistry user;
    // No root is set here, so the key goes to the current user's part of the store.
    ASSERT_TRUE(user.OpenKey("Software\\Example", true));
    user.WriteString("Name", "x");
    TZEVRegistry machine;
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("Software", true));
    machine.WriteString("Name", "y");
    SetRegistryStore(nullptr);
    // A null array means the variable was not set before, so it is removed rather than set to an
    // empty string; later tests in this process see the old environment.
    for (const auto& [name, old] : {std::pair{"ZEVB_REGISTRY_ROOT", oldRoot}, std::pair{"XDG_DATA_HOME", oldData}})
        old.isNull() ? qunsetenv(name) : qputenv(name, old);
    EXPECT_TRUE(QFile::exists(dir.path() + "/data/zevbackup/registry/Software/Example/.values"));
    // The machine side has a directory level for the root key; the user side starts directly with
    // the subkeys.
    EXPECT_TRUE(QFile::exists(dir.path() + "/machine/HKEY_LOCAL_MACHINE/Software/.values"));
    // The user's registry directory must not be readable by group or others, nor enterable by
    // others.
    EXPECT_EQ(QFileInfo(dir.path() + "/data/zevbackup/registry").permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
              0);
}

} // namespace zevregistry_test
