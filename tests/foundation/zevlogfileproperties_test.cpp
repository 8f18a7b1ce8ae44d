/*
 * Checks that a log file's property record survives being written to XML and read back, and how
 * the name of its properties file follows from the log's path. The first test fills one object,
 * looks for the stored spellings in the raw XML and then loads that XML into a second, fresh
 * object; the other works on path strings alone.
 */
#include "zevlogfileproperties.h"

#include <gtest/gtest.h>

namespace zevlogfileproperties_test {

TEST(LogFilePropertiesTest, RoundTripWithStoredEnumerationNames)
{
    TZEVLogFileProperties p;
    EXPECT_EQ(p.GetXMLTag(), QByteArray("ZEVLogFileProperties"));
    p.LogCreator = logcService;
    p.LogType = logWarning;
    p.LogTitle = QStringLiteral("Nightly \u00e9t\u00e9");
    p.ProfileID = "P123";
    p.ProfileType = bsSync;
    p.Path = QStringLiteral("C:\\logs\\20090305_pr.txt");
    p.FileDate = 0x3A651234;
    // Above 2^32 (4294967296), so a size squeezed through 32 bits would come back changed.
    p.Size = 5000000000LL;
    const QByteArray xml = p.GetXML();
    EXPECT_TRUE(xml.contains("<LogCreator>logcService</LogCreator>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<LogType>logWarning</LogType>"));
    EXPECT_TRUE(xml.contains("<ProfileType>bsSync</ProfileType>"));
    EXPECT_TRUE(xml.contains("<Size>5000000000</Size>"));
    // Empty texts write no element.
    EXPECT_FALSE(xml.contains("HtmlPath"));

    TZEVLogFileProperties q;
    q.LoadFromXML(xml);
    EXPECT_EQ(q.LogCreator, logcService);
    EXPECT_EQ(q.LogType, logWarning);
    EXPECT_EQ(q.LogTitle, p.LogTitle);
    EXPECT_EQ(q.ProfileID, p.ProfileID);
    EXPECT_EQ(q.ProfileType, bsSync);
    EXPECT_EQ(q.Path, p.Path);
    EXPECT_EQ(q.FileDate, p.FileDate);
    EXPECT_EQ(q.Size, p.Size);
}

TEST(LogFilePropertiesTest, PropertiesFileNameReplacesTheExtension)
{
    EXPECT_EQ(TZEVLogFileProperties::PropertiesFileName(QStringLiteral("C:\\l\\20090305_pr[2].txt")),
              QStringLiteral("C:\\l\\20090305_pr[2].log"));
    // The dot in the folder "l.d" is not taken for an extension, so ".log" is appended here
    // instead of replacing "d\name".
    EXPECT_EQ(TZEVLogFileProperties::PropertiesFileName(QStringLiteral("C:\\l.d\\name")), QStringLiteral("C:\\l.d\\name.log"));
}

} // namespace zevlogfileproperties_test
