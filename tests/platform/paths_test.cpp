#include "paths.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace zevb::platform;

namespace {
// Sets the network root for one test and the drive table back afterwards.
class PathMapping : public ::testing::Test {
protected:
    void SetUp() override { qputenv("ZEVB_NETWORK_ROOT", "/srv/netroot"); }
    void TearDown() override
    {
        qunsetenv("ZEVB_NETWORK_ROOT");
        for (char c = 'A'; c <= 'Z'; ++c)
            if (c != 'C')
                SetDriveMapping(QLatin1Char(c), QString());
    }
};
} // namespace

TEST_F(PathMapping, WindowsToNativeAndBack)
{
    SetDriveMapping(QLatin1Char('d'), "/data");
    SetDriveMapping(QLatin1Char('E'), "/data/e/"); // nested under D:, trailing slash
    const struct {
        const char* windows;
        const char* posix;
        const char* back; // the Windows form of the POSIX path
    } cases[] = {
        {"C:\\a\\b", "/a/b", "C:\\a\\b"},
        {"c:\\", "/", "C:\\"},
        {"\\\\?\\C:\\a", "/a", "C:\\a"},
        {"\\\\srv\\share\\x\\y.txt", "/srv/netroot/srv/share/x/y.txt", "\\\\srv\\share\\x\\y.txt"},
        {"\\\\?\\UNC\\srv\\share\\x", "/srv/netroot/srv/share/x", "\\\\srv\\share\\x"},
        {"D:\\f", "/data/f", "D:\\f"},
        {"D:\\", "/data", "D:\\"},
        {"E:\\g", "/data/e/g", "E:\\g"},
        {"rel\\dir", "rel/dir", "rel\\dir"},
        // ":" is part of a name but for a leading drive; a relative name that starts like one
        // keeps a "." step.
        {"C:\\m\\cur\\1.host:2,S", "/m/cur/1.host:2,S", "C:\\m\\cur\\1.host:2,S"},
        {"C:\\a:b\\12:00 x", "/a:b/12:00 x", "C:\\a:b\\12:00 x"},
        {".\\a:b", "./a:b", ".\\a:b"},
        {"ab:c\\d", "ab:c/d", "ab:c\\d"},
    };
    EXPECT_EQ(WindowsPath("a:b/c"), QString(".\\a:b\\c"));
    for (const auto& c : cases) {
        EXPECT_EQ(NativePath(c.windows), QString(c.posix)) << c.windows;
        EXPECT_EQ(WindowsPath(c.posix), QString(c.back)) << c.posix;
    }
    // A drive without a table entry cannot be mapped.
    EXPECT_EQ(NativePath("Q:\\x"), QString());
    // Only the server itself is not a share: it stays a plain path.
    EXPECT_EQ(WindowsPath("/srv/netroot/srv"), QString("C:\\srv\\netroot\\srv"));
}

TEST_F(PathMapping, BackslashNamesAreUnsupported)
{
    EXPECT_FALSE(IsExpressiblePath("/tmp/a\\b"));
    EXPECT_TRUE(IsExpressiblePath("/tmp/a b"));
    EXPECT_EQ(WindowsPath("/tmp/a\\b"), QString());
    QStringList reported;
    SetUnsupportedNameHandler([&](const QString& p) { reported << p; });
    ReportUnsupportedName("/tmp/a\\b");
    SetUnsupportedNameHandler({});
    EXPECT_EQ(reported, QStringList({"/tmp/a\\b"}));
}
