#include "profilestring.h"
#include "registry.h"

#include <QDir>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace profilestring_registry_test {

using namespace zevb::platform;

namespace {

const QByteArray kIni = "; comment line\r\n"
                        "[General]\r\n"
                        "StartWithLastProfile=1\r\n"
                        "\r\n"
                        "[Profile0]\r\n"
                        "Name = default \r\n"
                        "IsRelative=1\r\n"
                        "Path=\"Profiles/abc.default\"\r\n"
                        ";Path=commented\r\n"
                        "Empty=\r\n"
                        "Quote='x\r\n"
                        "[profile0]\r\n"
                        "Later=second section of the same name\r\n"
                        "[Other] trailing text\r\n"
                        "Path=other\r\n";

} // namespace

TEST(ProfileString, WindowsRules)
{
    struct Row {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    } rows[] = {
        {"Profile0", "Path", true, "Profiles/abc.default"}, // quotes dropped
        {"PROFILE0", "path", true, "Profiles/abc.default"}, // names without case
        {"Profile0", "Name", true, "default"},              // blanks around name and value dropped
        {" Profile0 ", " Name ", true, "default"},
        {"Profile0", "Empty", true, ""},
        {"Profile0", "Quote", true, "'x"},                   // unmatched quote kept
        {"Profile0", "Later", false, ""},                    // only the first section of a name
        {"Other", "Path", true, "other"},                    // text after "]" ignored
        {"General", "Path", false, ""},
        {"Missing", "Path", false, ""},
    };
    for (const Row& row : rows) {
        QString value = "unchanged";
        EXPECT_EQ(ProfileStringFromText(kIni, row.section, row.key, value), row.found) << row.section << "/" << row.key;
        if (row.found) {
            EXPECT_EQ(value, QString::fromUtf8(row.value)) << row.section << "/" << row.key;
        }
    }
}

TEST(ProfileString, Encodings)
{
    const QString text = QString::fromUtf8("[S]\nK=Gr\u00FC\u00DFe\n");
    QString value;
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    ASSERT_TRUE(ProfileStringFromText(utf16.encode(text), "s", "k", value));
    EXPECT_EQ(value, QString::fromUtf8("Gr\u00FC\u00DFe"));
    ASSERT_TRUE(ProfileStringFromText(text.toUtf8(), "s", "k", value));
    EXPECT_EQ(value, QString::fromUtf8("Gr\u00FC\u00DFe"));
    ASSERT_TRUE(ProfileStringFromText(QByteArray("[S]\nK=Gr\xFC\xDF" "e\n"), "s", "k", value)); // Windows-1252
    EXPECT_EQ(value, QString::fromUtf8("Gr\u00FC\u00DFe"));
    EXPECT_FALSE(ReadProfileString("/nonexistent/file.ini", "S", "K", value));
}

TEST(Registry, NotFoundWithoutAStore)
{
    RegistryRoot root;
    EXPECT_TRUE(RegistryRootFromName("HKEY_LOCAL_MACHINE", root));
    EXPECT_EQ(root, RegistryRoot::LocalMachine);
    EXPECT_FALSE(RegistryRootFromName("hkey_local_machine", root)); // exact names only
    EXPECT_FALSE(RegistryRootFromName("HKLM", root));
    SetRegistryStore(nullptr);
    QString value;
    EXPECT_FALSE(RegistryReadString(RegistryRoot::CurrentUser, "Software", "x", value));
}

// Writing keeps every other line, replaces the first key of the first section of that name and
// adds what is missing; the writer's own reader and Python's INI reader see the new value.
TEST(ProfileString, WriteKeepsTheRestAndOthersReadIt)
{
    struct Row {
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"profile0", "PATH", "/opt/plug-ins"}, // replaced in place, case of the names ignored
        {"Profile0", "New", "added"},          // added at the end of the section
        {"PLUGINS", "Path", "C:\\Plugins"},    // a new section at the end
    };
    QByteArray text = kIni;
    for (const Row& row : rows) {
        ASSERT_TRUE(SetProfileStringInText(text, row.section, row.key, row.value)) << row.key;
        QString value;
        ASSERT_TRUE(ProfileStringFromText(text, row.section, row.key, value));
        EXPECT_EQ(value, QString::fromUtf8(row.value));
    }
    QString value;
    EXPECT_TRUE(ProfileStringFromText(text, "Profile0", "Name", value));
    EXPECT_EQ(value, "default");
    EXPECT_TRUE(ProfileStringFromText(text, "Other", "Path", value));
    EXPECT_EQ(value, "other");
    EXPECT_TRUE(text.contains(";Path=commented\r\nEmpty=\r\nQuote='x\r\nNew=added\r\n[profile0]"));
    EXPECT_EQ(text.count("\n"), text.count("\r\n")); // the file's line breaks kept

    // Line breaks or an empty name would make other keys: refused, text unchanged.
    const QByteArray before = text;
    EXPECT_FALSE(SetProfileStringInText(text, "S", "K", "a\r\nInjected=1"));
    EXPECT_FALSE(SetProfileStringInText(text, "S]x", "K", "v"));
    EXPECT_FALSE(SetProfileStringInText(text, "S", "", "v"));
    EXPECT_EQ(text, before);

    QTemporaryDir dir;
    const QString file = dir.path() + "/install.dat";
    ASSERT_TRUE(WriteProfileString(file, "PLUGINS", "Path", QString::fromUtf8("/home/u/Pl\u00FCgins")));
    ASSERT_TRUE(WriteProfileString(file, "PLUGINS", "Path", QString::fromUtf8("/home/u/Pl\u00FCgins2")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"install.dat"}); // no temporary left
    QProcess python;
    python.start("/usr/bin/python3", {"-c", "import configparser,sys; c=configparser.ConfigParser(); "
                                            "c.read(sys.argv[1], encoding='utf-8'); print(c['PLUGINS']['Path'])", file});
    ASSERT_TRUE(python.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QString::fromUtf8("/home/u/Pl\u00FCgins2"));
    // A folder that cannot be written: false, nothing there.
    EXPECT_FALSE(WriteProfileString(dir.path() + "/missing/install.dat", "PLUGINS", "Path", "x"));
}

} // namespace profilestring_registry_test
