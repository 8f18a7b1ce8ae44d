/*
 * Runs the file-backed registry store over two folders of a temporary directory, one for the
 * machine's roots and one for the user's, and checks that it answers as a registry would. Names
 * match without regard to case, while values keep their order, type and exact bytes. Each test
 * builds its own store, so they share no data; the last one also installs its store for the whole
 * process and takes it out again. Some tests look beneath the interface, where a key is a folder
 * and its values lie in a ".values" file inside it.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace registry_store_test {

using namespace zevb::platform;

namespace {

QByteArray Utf16(const QString& text)
{
    // The size counts UTF-16 units, so one is added for the NUL and the sum doubled for bytes: "a"
    // gives (1 + 1) * 2 = 4. The bytes are copied, so the result does not depend on the text's
    // lifetime.
    QByteArray out(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2); // with its NUL
    return out;
}

struct Store {
    QTemporaryDir Dir;
    // Declared after Dir because its paths are built from Dir, and members are initialised in the
    // order of declaration. Neither folder exists yet; the store has to create them, "user" above
    // "reg" included.
    FileRegistryStore Reg{Dir.path() + "/machine", Dir.path() + "/user/reg"};
};

} // namespace

TEST(RegistryStore, NamesMatchWithoutCaseAndKeepTheirCase)
{
    Store s;
    ASSERT_TRUE(s.Reg.CreateKey(RegistryRoot::LocalMachine, "Software\\Example"));
    // The first two parts name the key that is already there, so only "Sub" is new.
    ASSERT_TRUE(s.Reg.CreateKey(RegistryRoot::LocalMachine, "SOFTWARE\\example\\Sub"));
    QStringList subs;
    ASSERT_TRUE(s.Reg.SubKeys(RegistryRoot::LocalMachine, "software", subs));
    EXPECT_EQ(subs, QStringList{"Example"}); // one key, first spelling kept
    ASSERT_TRUE(s.Reg.WriteValue(RegistryRoot::LocalMachine, "software\\EXAMPLE", "Setting", REG_SZ, Utf16("a")));
    // Writing under another case replaces the data but keeps the stored name "Setting", unlike
    // ReplaceValues, which takes the new spelling.
    ASSERT_TRUE(s.Reg.WriteValue(RegistryRoot::LocalMachine, "Software\\Example", "SETTING", REG_SZ, Utf16("b")));
    QList<RegistryValue> values;
    ASSERT_TRUE(s.Reg.Values(RegistryRoot::LocalMachine, "Software\\Example", values));
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0].Name, "Setting");
    QString text;
    ASSERT_TRUE(s.Reg.ReadString(RegistryRoot::LocalMachine, "SOFTWARE\\EXAMPLE", "setting", text));
    // The NUL that ends the stored data is not part of the string read back.
    EXPECT_EQ(text, "b");
    // Other roots and the user's tree are apart.
    EXPECT_FALSE(s.Reg.KeyExists(RegistryRoot::Users, "Software"));
    EXPECT_FALSE(s.Reg.KeyExists(RegistryRoot::CurrentUser, "Software"));
}

TEST(RegistryStore, AwkwardKeyNamesAreKeptApart)
{
    Store s;
    // Names that are awkward as folder names: with a slash or a NUL, like an escape sequence, "."
    // and "..", and the name of the store's own values file. Each must come back exactly as given.
    const QStringList names = {"a/b", "%2F", ".values", "..", ".", "x%y", QString::fromUtf8("Gr\u00FC\u00DFe"), "a:b",
                               QString("nul") + QChar(0) + "in"};
    for (const QString& name : names)
        ASSERT_TRUE(s.Reg.CreateKey(RegistryRoot::CurrentUser, "Root\\" + name)) << name.toStdString();
    // Now "Root" has values of its own next to a subkey called ".values", and the two must not
    // collide.
    ASSERT_TRUE(s.Reg.WriteValue(RegistryRoot::CurrentUser, "Root", "v", REG_DWORD, QByteArray("\1\0\0\0", 4)));
    QStringList subs;
    ASSERT_TRUE(s.Reg.SubKeys(RegistryRoot::CurrentUser, "Root", subs));
    QStringList expected = names;
    // SubKeys lists names sorted without regard to case, so the expected list is sorted the same
    // way.
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(subs, expected);
    // "a/b" is one key, not "a" holding "b".
    EXPECT_FALSE(s.Reg.KeyExists(RegistryRoot::CurrentUser, "Root\\a"));
    RegistryValue v;
    EXPECT_TRUE(s.Reg.ReadValue(RegistryRoot::CurrentUser, "Root", "V", v));
    // The user's folder is private.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(s.Dir.path() + "/user/reg").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RegistryStore, ValuesSurviveAndDeleteAsAsked)
{
    Store s;
    ASSERT_TRUE(s.Reg.CreateKey(RegistryRoot::ClassesRoot, "K\\Deep"));
    // Edge cases of the format: the unnamed default value, bytes that are not text, no data at
    // all, and a list. The list "a", "b" takes 4 units or 8 bytes with its last NUL, and the two
    // extra bytes are the empty string that ends it.
    const QList<RegistryValue> written = {{"", REG_SZ, Utf16("default")},
                                          {"q", REG_QWORD, QByteArray("\1\2\3\4\5\6\7\x08", 8)},
                                          {"empty", REG_BINARY, {}},
                                          {"multi", REG_MULTI_SZ, Utf16(QString("a") + QChar(0) + "b") + QByteArray(2, 0)}};
    for (const RegistryValue& v : written)
        ASSERT_TRUE(s.Reg.WriteValue(RegistryRoot::ClassesRoot, "K", v.Name, v.Type, v.Data));
    // A second store over the same folders can only know what the first one put on disk.
    FileRegistryStore again(s.Dir.path() + "/machine", s.Dir.path() + "/user/reg");
    QList<RegistryValue> read;
    ASSERT_TRUE(again.Values(RegistryRoot::ClassesRoot, "K", read));
    EXPECT_EQ(read, written);
    // A batch replaces same-named values (they move to the end with the new case) and adds others.
    ASSERT_TRUE(again.ReplaceValues(RegistryRoot::ClassesRoot, "K", {{"EMPTY", REG_SZ, Utf16("e")}, {"new", REG_NONE, "n"}}));
    ASSERT_TRUE(again.Values(RegistryRoot::ClassesRoot, "K", read));
    QStringList names;
    for (const RegistryValue& v : read)
        names << v.Name;
    EXPECT_EQ(names, (QStringList{"", "q", "multi", "EMPTY", "new"}));
    // Neither this nor WriteValue creates a missing key; CreateKey has to come first.
    EXPECT_FALSE(again.ReplaceValues(RegistryRoot::ClassesRoot, "Missing", {{"x", REG_NONE, {}}}));
    EXPECT_TRUE(again.DeleteValue(RegistryRoot::ClassesRoot, "k", "Q"));
    EXPECT_FALSE(again.DeleteValue(RegistryRoot::ClassesRoot, "k", "q")); // gone already
    EXPECT_FALSE(again.WriteValue(RegistryRoot::ClassesRoot, "Missing", "x", REG_SZ, {}));
    EXPECT_FALSE(again.DeleteKey(RegistryRoot::ClassesRoot, "")); // never the root
    // Deleting a key takes its subkeys along, so "K\Deep" goes too.
    EXPECT_TRUE(again.DeleteKey(RegistryRoot::ClassesRoot, "K"));
    EXPECT_FALSE(again.KeyExists(RegistryRoot::ClassesRoot, "K\\Deep"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(s.Dir.path() + "/machine/HKEY_CLASSES_ROOT").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

TEST(RegistryStore, DamagedValuesFileIsNeitherReadNorOverwritten)
{
    Store s;
    ASSERT_TRUE(s.Reg.CreateKey(RegistryRoot::LocalMachine, "K"));
    ASSERT_TRUE(s.Reg.WriteValue(RegistryRoot::LocalMachine, "K", "a", REG_BINARY, "xyz"));
    // The test relies on this layout: a folder for the root, one for each key, then the values
    // file.
    const QString file = s.Dir.path() + "/machine/HKEY_LOCAL_MACHINE/K/.values";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray whole = f.readAll();
    f.resize(whole.size() - 1); // cut short
    f.close();
    QList<RegistryValue> values;
    EXPECT_FALSE(s.Reg.Values(RegistryRoot::LocalMachine, "K", values));
    // The file holds all values of the key, so writing "b" over one that cannot be read whole
    // would lose "a". The write is refused instead.
    EXPECT_FALSE(s.Reg.WriteValue(RegistryRoot::LocalMachine, "K", "b", REG_BINARY, "1"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Still the shortened bytes: the refused write changed nothing.
    EXPECT_EQ(f.readAll(), whole.left(whole.size() - 1));
}

TEST(RegistryStore, InstalledStoreServesLookUps)
{
    auto store = std::make_shared<Store>();
    ASSERT_TRUE(store->Reg.CreateKey(RegistryRoot::LocalMachine, "Software\\Plug"));
    ASSERT_TRUE(store->Reg.WriteValue(RegistryRoot::LocalMachine, "Software\\Plug", "Path", REG_EXPAND_SZ,
                                      Utf16("%ProgramFiles%\\x")));
    // This shared pointer points at Reg but shares ownership of the whole Store, so the temporary
    // folder lives as long as the store is installed.
    SetRegistryStore(std::shared_ptr<IRegistryStore>(store, &store->Reg));
    QString value;
    EXPECT_TRUE(RegistryReadString(RegistryRoot::LocalMachine, "software\\plug", "path", value));
    // The variable comes back as written: reading a REG_EXPAND_SZ value does not expand it.
    EXPECT_EQ(value, "%ProgramFiles%\\x");
    // The installed store is global, so it is removed to keep later look-ups from finding this
    // data.
    SetRegistryStore(nullptr);
}

} // namespace registry_store_test
