// The records exchanged with plug-in libraries.
#include "paths.h"
#include "zevbadvancedplugins.h"
#include "zevcrypt.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevbadvancedplugins_test {

using zevb::platform::WindowsPath;

namespace {

TEST(PluginRecords, OptionsTravelByElementNameWithDefaultsForWhatIsAbsent)
{
    TZEVPluginCmdOptions options;
    options.CommandID = 22;
    options.TargetPath = QString::fromUtf8("C:\\job\\$_MAIL\\Pr\u00f6file\\");
    options.ExchFileListPassword = "TOWBL";
    options.LogAllFiles = true;
    // With all 32 bits set, this colour comes back unchanged only if it is read as an unsigned
    // number.
    options.BackgroundColor = 0xFFFFFFFFu;
    const QByteArray xml = options.GetXML();
    EXPECT_TRUE(xml.startsWith("<ZEVPluginCmdOptions>")) << xml.constData();

    auto back = TZEVXMLObject::Create<TZEVPluginCmdOptions>(xml);
    EXPECT_EQ(back->CommandID, 22);
    EXPECT_EQ(back->TargetPath, options.TargetPath);
    EXPECT_EQ(back->ExchFileListPassword, "TOWBL");
    EXPECT_TRUE(back->LogAllFiles);
    EXPECT_FALSE(back->LogDetailed);
    EXPECT_EQ(back->BackgroundColor, 0xFFFFFFFFu);

    // A plug-in's own copy may add elements (a theme number) or lack some.
    auto other = TZEVXMLObject::Create<TZEVPluginCmdOptions>(
        "<ZEVPluginCmdOptions><UIThemeID>3</UIThemeID><CommandID>33</CommandID></ZEVPluginCmdOptions>");
    // The unknown element ahead of CommandID is skipped without disturbing what follows, and the
    // absent TargetPath keeps its empty default.
    EXPECT_EQ(other->CommandID, 33);
    EXPECT_TRUE(other->TargetPath.isEmpty());

    TZEVPluginPathQuery query;
    query.Path1 = "C:\\a\\b.txt";
    query.Path2 = "%TEMP%";
    EXPECT_TRUE(query.GetXML().startsWith("<ZEVPluginPathQuery>"));
    auto q = TZEVXMLObject::Create<TZEVPluginPathQuery>(query.GetXML());
    EXPECT_EQ(q->Path1, query.Path1);
    // The variable travels as written; packing a query does not expand it.
    EXPECT_EQ(q->Path2, "%TEMP%");
}

TEST(PluginRecords, ExchangeListIsEncipheredWithTheGivenPassword)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WindowsPath(dir.filePath("flst.dat"));
    TZEVExchPluginFileList list;
    // Written with the built-in password but read back further down with a literal one. That ties
    // the built-in value down: changing it would make this test fail, as it would for a plug-in
    // that expects the old one.
    list.SetPassword(BuiltInKeys().PluginExchangeListPassword);
    // The pointer is used again after a second Add(), so growing the list must not move existing
    // entries.
    TZEVExchPluginFileItem* item = list.Add();
    item->Title = "Mailbox";
    item->Path = "C:\\home\\u\\mail\\inbox";
    item->StoragePath = "mail\\inbox";
    item->Size = 5000000000LL;
    list.Add()->Path = "C:\\home\\u\\mail\\sent";
    list.SaveToFile(file);

    QFile raw(dir.filePath("flst.dat"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Searches the raw bytes for a word that occurs in the title's path and storage path, to show
    // that neither is written in plain form.
    EXPECT_FALSE(raw.readAll().contains("inbox"));

    TZEVExchPluginFileList back;
    back.SetPassword("TOWBL");
    back.LoadFromFile(file);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItem(0)->Path, item->Path);
    EXPECT_EQ(back.GetItem(0)->StoragePath, item->StoragePath);
    EXPECT_EQ(back.GetItem(0)->Size, 5000000000LL);
    EXPECT_EQ(back.GetItem(1)->Path, "C:\\home\\u\\mail\\sent");

    // Another password, or a missing file, reads as an empty list.
    TZEVExchPluginFileList wrong;
    wrong.SetPassword("OTHER");
    wrong.LoadFromFile(file);
    // The count alone does not tell a wrong password or a missing file from a list that really is
    // empty.
    EXPECT_EQ(wrong.Count(), 0);
    TZEVExchPluginFileList missing;
    missing.SetPassword("TOWBL");
    missing.LoadFromFile(WindowsPath(dir.filePath("none.dat")));
    EXPECT_EQ(missing.Count(), 0);
}

} // namespace

} // namespace zevbadvancedplugins_test
