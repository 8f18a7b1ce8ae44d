#include "profilestring.h"
#include "registry.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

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
