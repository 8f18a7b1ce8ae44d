#include "paths.h"
#include "shownpaths.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace paths_test {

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

// What a person reads: paths in texts become POSIX up to the end of their line or quote; what is
// no Windows-form path (registry keys, URLs, unmapped drives, words) stays as it is.
TEST_F(PathMapping, ShownPathsAndTexts)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"C:\\data\\my file.txt", "/data/my file.txt"},
        {"C:\\Ünïcödé\\deep\\a\\b\\c\\", "/Ünïcödé/deep/a/b/c/"},
        {"\\\\srv\\share\\x", "/srv/netroot/srv/share/x"},
        {"Deleting folder: C:\\a b\\c", "Deleting folder: /a b/c"},
        {"Target: C:\\t\\\nSource: c:\\s d\\e", "Target: /t/\nSource: /s d/e"},
        {"Cannot open \"C:\\x y\\z.zip\" now", "Cannot open \"/x y/z.zip\" now"},
        {"HKEY_LOCAL_MACHINE\\Software\\Missing", "HKEY_LOCAL_MACHINE\\Software\\Missing"},
        {"Q:\\unmapped\\x", "Q:\\unmapped\\x"},
        {"ABC:\\no drive", "ABC:\\no drive"},
        {"Remote\\\\host\\x", "Remote\\\\host\\x"},
        {"no path at all", "no path at all"},
        {"Profile refused: C:\\p q\\a.xml: C:\\p q: owned", "Profile refused: /p q/a.xml: /p q: owned"},
        {"Copy C:\\a\\x.txt to \\\\srv\\share\\x.txt", "Copy /a/x.txt to /srv/netroot/srv/share/x.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
    EXPECT_EQ(ShownPath("C:\\a\\b"), QString("/a/b"));
    EXPECT_EQ(ShownPath("/already/posix"), QString("/already/posix"));
    EXPECT_EQ(ShownPath("C:"), QString("C:"));
}

// A path of any bytes as a line names it: the bytes that are no UTF-8 (a Latin-1 letter, a cut or
// overlong sequence, a surrogate) as %XX and "%" with them, so the text gives the bytes back.
TEST_F(PathMapping, ShownRawPathsGiveTheirBytesBack)
{
    const struct {
        QByteArray raw;
        const char* shown;
    } cases[] = {
        {"/src/x\\y.txt", "/src/x\\y.txt"},
        {"/src/\xc3\xa9t\xc3\xa9/100%", "/src/\xc3\xa9t\xc3\xa9/100%"},
        {"/src/\xc3\xa9/caf\xe9 100%.tmp", "/src/\xc3\xa9/caf%E9 100%25.tmp"},
        {"/src/cut\xe2\x82", "/src/cut%E2%82"},
        {"/src/over\xc0\xaf", "/src/over%C0%AF"},
        {"/src/sur\xed\xa0\x80", "/src/sur%ED%A0%80"},
        {"/src/line\nbreak\r", "/src/line\\nbreak\\r"},
    };
    for (const auto& c : cases) {
        const QString shown = ShownRawPath(c.raw);
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.shown;
        if (shown.contains(QLatin1Char('%'))) {
            EXPECT_EQ(QByteArray::fromPercentEncoding(shown.toUtf8()), c.raw);
        }
    }
}

} // namespace paths_test
