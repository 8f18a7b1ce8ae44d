/*
 * Checks the application's names and version, the comparison of version numbers, the reading of
 * ini values, and the update check with its package download. The network tests run against a
 * local HTTP server that serves files from one temporary folder, while downloads go to a second
 * one. A check ends with a signal carrying 1 for a newer version, 0 for a current one and -1 for a
 * failure. Message boxes and update offers are caught by handlers set up beforehand, so the tests
 * can compare their texts and values.
 */
#include "testservers.h"
#include "zevapplicationinfo.h"
#include "zevcommon.h"

#include "platform/paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zevapplicationinfo_test {

using namespace testservers;

namespace {

// ASSERT ends just this helper and not the calling test. The file is closed on return, so its data
// is complete before a server reads it.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(ApplicationInfo, IdentityNames)
{
    TZEVApplicationInfo info;
    // The maker's name is set by the constructor, before InitApplicationInfo fills in the product.
    EXPECT_EQ(info.MakerName, "ZEV Soft");
    InitApplicationInfo(info);
    EXPECT_EQ(info.FullProductName, "Zevarc 2008 Professional");
    EXPECT_EQ(info.SettingsFileName, "zevbpro.xml");
    EXPECT_EQ(info.GetDisplayName(), "Zevarc 2008 Professional 4.7.0.1");
    EXPECT_EQ(info.GetProductID(), "ZEVBPRO_4.7.0.1");
    // The tag is appended to both texts, after a space in the display name and after an underscore
    // in the ID. Clearing the edition shortens the display name but leaves the ID as it was.
    info.ExtraTag = "beta";
    info.Edition.clear();
    EXPECT_EQ(info.GetDisplayName(), "Zevarc 2008 4.7.0.1 beta");
    EXPECT_EQ(info.GetProductID(), "ZEVBPRO_4.7.0.1_beta");
}

TEST(ApplicationInfo, VersionsCompareNumberByNumber)
{
    // Parts are compared as numbers: 10 beats 7 in 4.10 against 4.7, where a text comparison would
    // say the opposite. Missing parts count as 0, blanks around the version are ignored, and a
    // letter after equal numbers decides.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"4.10.0.0", "4.7.0.1", 1}, {"4.7.0.1", "4.7.0.1", 0}, {"4.7.0.0", "4.7.0.1", -1},
        {"4.7", "4.7.0.0", 0},      {"5", "4.99.99.99", 1},   {" 4.7.0.2 ", "4.7.0.1", 1},
        {"4.7.0.1b", "4.7.0.1a", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(ApplicationInfo, IniValuesByNameWithoutCase)
{
    // The wrong section comes first, so a search that ignores sections would return 9.9. The
    // address contains a second "=", which has to stay in the value, and the blanks around name
    // and value have to go.
    const QByteArray ini = "; update file\r\n[OTHER]\r\nVersion=9.9\r\n[update]\r\n version = 4.8.0.0 \r\n"
                           "InfoURL=http://x.test/a?b=c\r\n";
    EXPECT_EQ(IniValue(ini, "UPDATE", "Version"), "4.8.0.0");
    EXPECT_EQ(IniValue(ini, "UPDATE", "infourl"), "http://x.test/a?b=c");
    EXPECT_EQ(IniValue(ini, "UPDATE", "PackageURL"), "");
}

// Prepares the server, the files it offers and an identity that points to it, and records what the
// user would have been shown.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteAll(root.path() + "/newer.ini",
                 "[UPDATE]\nVersion=4.10.0.0\nInfoURL=http://info.test/new\nPackageURL=http://pkg.test/setup.tar.gz\n");
        WriteAll(root.path() + "/same.ini", "[UPDATE]\nVersion=4.7.0.1\n");
        WriteAll(root.path() + "/empty.ini", "[UPDATE]\nVersion=\nInfoURL=http://info.test/\n");
        WriteAll(root.path() + "/setup.tar.gz", QByteArray(5000, 'p'));
        ASSERT_TRUE(http.Start("httpserver.py", {root.path()}));
        // With a proxy set in the environment, the requests could bypass the local server.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            env.Unset(v);
        box = std::make_shared<TZEVHeadlessMessageBox>();
        // Keeps text and kind of each message in the order shown.
        box->SetSink([this](const QString&, const QString& text, int kind, int) { shown.append({text, kind}); });
        SetMessageBoxHandler(box);
        InitApplicationInfo(info);
        info.UpdateURL = QStringLiteral("http://127.0.0.1:%1/").arg(http.Port);
        // The three values arrive as version, information address and package address, and are
        // stored in that order.
        info.OnUpdateAvailable = [this](const QString& v, const QString& i, const QString& p) {
            offered = QStringList{v, i, p};
            return 2;
        };
    }
    // The handler outlives the test, while its sink refers to this fixture. Replacing it keeps a
    // later message from reaching a destroyed object.
    void TearDown() override { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }

    // Runs one check to its end and returns its result. The signal is connected before the start,
    // so an early finish is not missed, and disconnected at the end because the lambda refers to a
    // local variable.
    int Check(const QString& query, bool userAsked)
    {
        // No check in these tests is expected to yield -2, so it stands for "not finished" and is
        // returned if the wait times out.
        int result = -2;
        auto c = QObject::connect(&info, &TZEVApplicationInfo::UpdateCheckFinished, [&](int r) { result = r; });
        info.UpdateQuery = query;
        info.CheckForUpdates(userAsked, dl.path());
        EXPECT_TRUE(WaitFor([&] { return result != -2; }));
        QObject::disconnect(c);
        return result;
    }

    // Members are destroyed in reverse order, so info goes before the server and the folders that
    // its check works with.
    QTemporaryDir root, dl;
    TestServer http;
    EnvGuard env;
    TZEVApplicationInfo info;
    std::shared_ptr<TZEVHeadlessMessageBox> box;
    QList<QPair<QString, int>> shown;
    QStringList offered;
};

TEST_F(UpdateCheckTest, ResultsMessagesAndCleanup)
{
    struct Case {
        // The paths starting with half/ and chunked-cut/ yield -1 for the same file that otherwise
        // yields 1, so an incomplete answer is not evaluated. The chunked/ form counts as
        // complete.
        const char* query;
        bool userAsked;
        int result;
        const char* message; // nullptr: none
        int kind;
    } cases[] = {
        {"newer.ini", true, 1, nullptr, 0},
        {"same.ini", true, 0, "You have the most current version of this software.", mtInformation},
        {"same.ini", false, 0, nullptr, 0},
        {"empty.ini", true, -1, "Cannot check for updates!", mtWarning},
        {"missing.ini", true, -1, "Cannot check for updates!", mtWarning},
        {"half/newer.ini", true, -1, "Cannot check for updates!", mtWarning},
        {"half/newer.ini", false, -1, nullptr, 0},
        {"chunked-cut/newer.ini", true, -1, "Cannot check for updates!", mtWarning},
        {"chunked/newer.ini", false, 1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.userAsked ? " asked" : " automatic"));
        shown.clear();
        offered.clear();
        // Reset for each case, so the comparison below shows whether this check set the time.
        // Results 0 and 1 do, a failed check does not.
        info.LastUpdateCheck = 0;
        EXPECT_EQ(Check(c.query, c.userAsked), c.result);
        EXPECT_FALSE(info.UpdateCheckRunning());
        if (c.message) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].first, c.message);
            EXPECT_EQ(shown[0].second, c.kind);
        } else {
            EXPECT_TRUE(shown.isEmpty());
        }
        EXPECT_EQ(info.LastUpdateCheck > 0, c.result >= 0);
        if (c.result == 1) {
            EXPECT_EQ(offered, (QStringList{"4.10.0.0", "http://info.test/new", "http://pkg.test/setup.tar.gz"}));
        } else {
            EXPECT_TRUE(offered.isEmpty());
        }
        // The temporary update file never stays.
        EXPECT_TRUE(QDir(dl.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST_F(UpdateCheckTest, NoAddressMeansNoCheck)
{
    // Without an address the finish signal still arrives, with -1. As with other failures, a
    // message appears only if the user asked.
    info.UpdateURL.clear();
    EXPECT_EQ(Check("", false), -1);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(Check("", true), -1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].first, "Cannot check for updates!");
}

TEST_F(UpdateCheckTest, DestroyingTheIdentityStopsARunningCheck)
{
    // This identity is separate from the fixture's, so it can be destroyed while its check is
    // still running.
    auto owner = std::make_unique<TZEVApplicationInfo>();
    owner->UpdateURL = info.UpdateURL + "stall";
    bool finished = false;
    QObject::connect(owner.get(), &TZEVApplicationInfo::UpdateCheckFinished, [&] { finished = true; });
    owner->CheckForUpdates(true, dl.path());
    EXPECT_TRUE(owner->UpdateCheckRunning());
    owner->CheckForUpdates(true, dl.path()); // ignored while one runs
    // Gives the request time to get under way, so the destructor meets a check in progress.
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    owner.reset();
    // The destructor has to break off the stalled transfer and not wait for an answer.
    EXPECT_LT(timer.elapsed(), 10000);
    // Delivers whatever the check may have queued before it was stopped. Neither the finish signal
    // nor a message may come out of it, even though the check was asked for by the user.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(QDir(dl.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(UpdateCheckTest, PackageDownload)
{
    QString file;
    TZEVWebDownload d;
    // An empty address fails with E9123, while a transfer that breaks off fails with E9125 and
    // leaves file empty.
    EXPECT_FALSE(DownloadUpdatePackage(info, "", file, d, dl.path()));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].first, "Cannot download update. [E9123]");

    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(http.Port);
    EXPECT_FALSE(DownloadUpdatePackage(info, base + "half/setup.tar.gz", file, d, dl.path()));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].first, "Cannot download update. [E9125]");
    EXPECT_TRUE(file.isEmpty());

    EXPECT_TRUE(QDir(dl.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "a failed download leaves no file";

    ASSERT_TRUE(DownloadUpdatePackage(info, base + "setup.tar.gz", file, d, dl.path()));
    EXPECT_EQ(shown.size(), 2);
    // The name comes back with backslashes, and replace changes file itself so that QFileInfo can
    // split it.
    EXPECT_EQ(QFileInfo(file.replace('\\', '/')).fileName(), "_update.tar.gz");
    EXPECT_EQ(QFileInfo(dl.path() + "/_update.tar.gz").size(), 5000);

    // A name that is taken, by a file or a planted link, is passed over, never written through.
    ASSERT_TRUE(QFile::link(dl.path() + "/victim", dl.path() + "/_update[2].tar.gz"));
    // _update is taken by the previous download and _update[2] by the link, so the next name is
    // _update[3]. The link's target does not exist, and QFile::exists, which follows links, would
    // call that name free.
    ASSERT_TRUE(DownloadUpdatePackage(info, base + "setup.tar.gz", file, d, dl.path()));
    EXPECT_EQ(QFileInfo(file.replace('\\', '/')).fileName(), "_update[3].tar.gz");
    EXPECT_FALSE(QFile::exists(dl.path() + "/victim"));
    EXPECT_EQ(QFileInfo(dl.path() + "/_update[3].tar.gz").size(), 5000);

    // Without a folder: the user's private temporary root, never the shared temporary folder.
    QTemporaryDir shared;
    // Pointing TMPDIR to a new folder lets the test predict the private root below it, whose name
    // ends in the effective user ID.
    env.Set("TMPDIR", QFile::encodeName(shared.path()));
    ASSERT_TRUE(DownloadUpdatePackage(info, base + "setup.tar.gz", file, d));
    const QString privateRoot = shared.path() + QStringLiteral("/zevb-%1").arg(::geteuid());
    const QFileInfo package(zevb::platform::NativePath(file));
    EXPECT_EQ(package.absolutePath(), privateRoot);
    // Qt's permission flags use one hex digit per class of user, so 0x0077 covers each right of
    // group and others.
    EXPECT_EQ(QFileInfo(privateRoot).permissions() & 0x0077, 0) << "closed to group and others";
    EXPECT_EQ(package.size(), 5000);
}

// The check over https: a redirect to plain http fails the check.
TEST_F(UpdateCheckTest, HttpsCheckIsNeverRedirectedToHttp)
{
    QTemporaryDir certs;
    ASSERT_TRUE(MakeCertificates(certs.path()));
    TestServer https;
    ASSERT_TRUE(https.Start("httpserver.py", {root.path(), certs.path() + "/server.pem", certs.path() + "/server.key"}));
    // The server's certificate is made for this test, so its authority has to be named for the
    // check to accept it.
    info.CAFile = certs.path() + "/ca.pem";
    info.UpdateURL = QStringLiteral("https://127.0.0.1:%1/").arg(https.Port);
    // Shows that the https check works as such, so the failure below comes from the redirect and
    // not from the certificate.
    EXPECT_EQ(Check("same.ini", false), 0);
    const QString plain = QStringLiteral("http://127.0.0.1:%1/same.ini").arg(http.Port);
    // Encoding keeps the target address in one piece as a query value. Fetched directly, same.ini
    // would yield 0, so -1 means the redirect was refused.
    EXPECT_EQ(Check("goto?to=" + QUrl::toPercentEncoding(plain), false), -1);
    EXPECT_TRUE(QDir(dl.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace

} // namespace zevapplicationinfo_test
