/*
 * Downloads a known payload with TZEVWebDownload from HTTP and HTTPS servers on the loopback
 * address and checks the target file, the error text and what is left in the directory. The suite
 * shares one payload, one plain server and one proxy whose log tells whether a request took that
 * way; a derived suite adds a TLS server beside them. The rule behind the download tests is that a
 * target is either replaced by the whole payload or left as it was, with no temporary file
 * remaining. The last test checks on its own how proxy settings are read from the environment.
 */
#include "testservers.h"
#include "zevwebdownload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace zevwebdownload_test {

using namespace testservers;

namespace {

// A file that cannot be opened reads as empty, so tests that expect no file also ask
// QFile::exists.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT leaves only this helper, not the calling test, though the test is still marked as
// failed. Existing content is truncated, and the data is flushed when f is destroyed.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class WebDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        payload.resize(300000);
        // The term i * 7 alone repeats every 256 bytes. Adding i / 251 breaks that: byte 0 is 0,
        // while byte 256 is 1792 + 1, which is 1 modulo 256. A block that is lost, doubled or
        // misplaced therefore changes the content.
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7 + i / 251);
        WriteAll(root->path() + "/package.bin", payload);
        http = new TestServer;
        ASSERT_TRUE(http->Start("httpserver.py", {root->path()}));
        proxy = new TestServer;
        ASSERT_TRUE(proxy->Start("httpproxy.py", {root->path() + "/proxy.log"}));
    }
    static void TearDownTestSuite()
    {
        // The servers go before the directory they serve from and log into.
        delete proxy;
        delete http;
        delete root;
    }
    void SetUp() override
    {
        // Proxy settings of the machine running the tests must not decide which way a download
        // goes.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            env.Unset(v);
    }
    static QString Url(const QString& path) { return QStringLiteral("http://127.0.0.1:%1/%2").arg(http->Port).arg(path); }
    // Counts log lines, one per request. The log grows over the whole suite, so callers compare
    // the count before and after a download.
    static int ProxiedRequests() { return int(ReadAll(root->path() + "/proxy.log").count('\n')); }

    static QTemporaryDir* root;
    static QByteArray payload;
    static TestServer* http;
    static TestServer* proxy;
    EnvGuard env;
    QTemporaryDir out;
};
QTemporaryDir* WebDownloadTest::root = nullptr;
QByteArray WebDownloadTest::payload;
TestServer* WebDownloadTest::http = nullptr;
TestServer* WebDownloadTest::proxy = nullptr;

// The address redirects first, yet the progress must describe the payload alone: its full size at
// the start, counts that never fall, 300000 at the end and a single end event.
TEST_F(WebDownloadTest, CompleteDownloadReplacesTheFileAndReportsProgress)
{
    const QString target = out.path() + "/pkg.bin";
    WriteAll(target, "old");
    TZEVWebDownload d;
    int64_t expected = -1, last = 0;
    int ends = 0;
    d.OnWorkBegin = [&](int64_t size) { expected = size; };
    d.OnWork = [&](int64_t count) {
        EXPECT_GE(count, last);
        last = count;
    };
    d.OnWorkEnd = [&] { ++ends; };
    ASSERT_TRUE(d.Download(Url("redirect/package.bin"), target)) << d.LastError().toStdString();
    EXPECT_EQ(ReadAll(target), payload);
    EXPECT_EQ(expected, payload.size());
    EXPECT_EQ(last, payload.size());
    EXPECT_EQ(ends, 1);
    // Hidden files are listed too, so a temporary file with a leading dot would be found.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pkg.bin"});
}

TEST_F(WebDownloadTest, FailedDownloadsLeaveTheOldFileAndNoDebris)
{
    const QString target = out.path() + "/pkg.bin";
    WriteAll(target, "old");
    // Four ways to fail: a body that breaks off, a missing file, a scheme that is not a web
    // address, and a port where nothing is expected to listen.
    for (const QString& url : {Url("half/package.bin"), Url("missing.bin"), QString("file:///etc/hostname"),
                               QString("http://127.0.0.1:1/none")}) {
        SCOPED_TRACE(url.toStdString());
        TZEVWebDownload d;
        d.ConnectTimeoutSeconds = 5;
        EXPECT_FALSE(d.Download(url, target));
        EXPECT_FALSE(d.LastError().isEmpty());
        EXPECT_EQ(ReadAll(target), "old");
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pkg.bin"});
    }
    // The same broken body with no earlier file: the target must not come into being at all.
    TZEVWebDownload d;
    EXPECT_FALSE(d.Download(Url("half/package.bin"), out.path() + "/new.bin"));
    EXPECT_FALSE(QFile::exists(out.path() + "/new.bin"));
}

// The proxy log decides here, because the download succeeds with or without a proxy. A custom
// proxy with port 0 counts as none, and the environment matters only when the system proxy is
// chosen.
TEST_F(WebDownloadTest, ProxyIsUsedOnlyWhenChosen)
{
    const QByteArray proxyAddress = QStringLiteral("http://127.0.0.1:%1").arg(proxy->Port).toLatin1();
    struct Case {
        const char* name;
        bool useIE, useCustom;
        int customPort;
        QByteArray envProxy, noProxy;
        bool proxied;
    } cases[] = {
        {"custom proxy", false, true, proxy->Port, {}, {}, true},
        {"custom proxy without port", false, true, 0, {}, {}, false},
        {"no proxy chosen, environment ignored", false, false, 0, proxyAddress, {}, false},
        {"system proxy", true, false, 0, proxyAddress, {}, true},
        {"system proxy excluded by no_proxy", true, false, 0, proxyAddress, "localhost,127.0.0.1", false},
        {"system proxy not set", true, false, 0, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A guard per case keeps the variables apart: the last case expects no system proxy
        // although the two before it set http_proxy.
        EnvGuard caseEnv;
        if (!c.envProxy.isEmpty())
            caseEnv.Set("http_proxy", c.envProxy);
        if (!c.noProxy.isEmpty())
            caseEnv.Set("no_proxy", c.noProxy);
        TZEVWebDownload d;
        d.UseIEProxy = c.useIE;
        d.UseProxy = c.useCustom;
        // Host and port are set in every case, so it is the two flags, and the zero port, that
        // must keep an unchosen proxy out of use.
        d.ProxyHost = "127.0.0.1";
        d.ProxyPort = c.customPort;
        const int before = ProxiedRequests();
        ASSERT_TRUE(d.Download(Url("package.bin"), out.path() + "/p.bin")) << d.LastError().toStdString();
        EXPECT_EQ(ReadAll(out.path() + "/p.bin"), payload);
        // Exactly one logged request when proxied; zero shows that the download went directly to
        // the server.
        EXPECT_EQ(ProxiedRequests() - before, c.proxied ? 1 : 0);
    }
}

// The same object first fails with a CA that did not sign the certificate and then succeeds with
// the right one, so a failed attempt must not spoil the next.
TEST_F(WebDownloadTest, HttpsVerifiesTheServer)
{
    QTemporaryDir certs;
    ASSERT_TRUE(MakeCertificates(certs.path()));
    TestServer https;
    ASSERT_TRUE(https.Start("httpserver.py", {root->path(), certs.path() + "/server.pem", certs.path() + "/server.key"}));
    const QString url = QStringLiteral("https://127.0.0.1:%1/package.bin").arg(https.Port);
    TZEVWebDownload d;
    d.CAFile = certs.path() + "/other-ca.pem";
    EXPECT_FALSE(d.Download(url, out.path() + "/p.bin"));
    EXPECT_TRUE(d.LastError().contains("certificate")) << d.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(out.path() + "/p.bin"));
    d.CAFile = certs.path() + "/ca.pem";
    ASSERT_TRUE(d.Download(url, out.path() + "/p.bin")) << d.LastError().toStdString();
    EXPECT_EQ(ReadAll(out.path() + "/p.bin"), payload);
}

// A server over TLS (certificates of a throw-away CA) beside the plain one.
class WebDownloadTLSTest : public WebDownloadTest {
protected:
    // This function hides the one of the base class, so the base must be called explicitly. It
    // comes first because the TLS server serves the directory created there.
    static void SetUpTestSuite()
    {
        WebDownloadTest::SetUpTestSuite();
        certs = new QTemporaryDir;
        ASSERT_TRUE(MakeCertificates(certs->path()));
        https = new TestServer;
        ASSERT_TRUE(https->Start("httpserver.py", {root->path(), certs->path() + "/server.pem", certs->path() + "/server.key"}));
    }
    // Reverse order of the setup: the base deletes the served directory, so the TLS server has to
    // be stopped before that.
    static void TearDownTestSuite()
    {
        delete https;
        delete certs;
        WebDownloadTest::TearDownTestSuite();
    }
    static QString SecureUrl(const QString& path) { return QStringLiteral("https://127.0.0.1:%1/%2").arg(https->Port).arg(path); }
    // Downloads over a file holding "old": true with the payload in place, false with the old
    // content kept; no debris either way.
    bool DownloadOverOld(const QString& url, QString* error = nullptr)
    {
        const QString target = out.path() + "/pkg.bin";
        WriteAll(target, "old");
        TZEVWebDownload d;
        d.CAFile = certs->path() + "/ca.pem";
        const bool ok = d.Download(url, target);
        // The error is copied on success as well, so callers can print it when the result is not
        // the one they expected.
        if (error)
            *error = d.LastError();
        // Checks the file against the result the download itself reported; whether that result was
        // the right one is left to the caller.
        EXPECT_EQ(ReadAll(target), ok ? payload : QByteArray("old"));
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pkg.bin"});
        return ok;
    }

    static QTemporaryDir* certs;
    static TestServer* https;
};
QTemporaryDir* WebDownloadTLSTest::certs = nullptr;
TestServer* WebDownloadTLSTest::https = nullptr;

// Bodies without a length must show their end: a chunked body its last chunk, a TLS body the
// peer's close notice. A body cut short fails. (A plain HTTP body that simply ends with the
// connection cannot show a cut.)
TEST_F(WebDownloadTLSTest, BodiesWithoutALengthMustBeWhole)
{
    const struct {
        QString url;
        bool whole;
    } cases[] = {
        {Url("chunked/package.bin"), true},
        {Url("chunked-cut/package.bin"), false},
        {Url("nolength/package.bin"), true},
        {SecureUrl("chunked/package.bin"), true},
        {SecureUrl("chunked-cut/package.bin"), false},
        {SecureUrl("nolength/package.bin"), true},
        {SecureUrl("nolength-cut/package.bin"), false},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(DownloadOverOld(c.url, &error), c.whole) << c.url.toStdString() << ": " << error.toStdString();
    }
}

// Redirects: an https address is never followed to plain http; http to https and https to https
// are followed.
TEST_F(WebDownloadTLSTest, HttpsIsNeverFollowedToHttp)
{
    // The target is percent-encoded so that its own "?" and "=" stay inside the one query value.
    // This allows nesting: an inner goto address is encoded again and unfolds one hop at a time.
    auto via = [](const QString& from, const QString& to) { return from + "goto?to=" + QUrl::toPercentEncoding(to); };
    // With an empty path both end in a slash, so a file name or "goto" can be appended directly.
    const QString secure = SecureUrl(""), plain = Url("");
    const struct {
        QString url;
        bool followed;
    } cases[] = {
        {via(secure, plain + "package.bin"), false},
        {via(secure, via(secure, plain + "package.bin")), false},
        {via(secure, secure + "package.bin"), true},
        {via(plain, secure + "package.bin"), true},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(DownloadOverOld(c.url, &error), c.followed) << c.url.toStdString() << ": " << error.toStdString();
        if (!c.followed) {
            // The exact text shows that the redirect was refused by this rule and did not fail for
            // some other reason.
            EXPECT_EQ(error, "Redirection from https to another protocol refused.");
        }
    }
}

// A value may be a bare host or a full address. User name, password and trailing slash are left
// out of the host, and a missing or non-numeric port becomes 80. An empty variable counts as no
// proxy.
TEST(WebDownloadProxy, SystemProxyValues)
{
    struct Case {
        QByteArray value;
        bool found;
        QString host;
        int port;
    } cases[] = {
        {"proxy.example.test:3128", true, "proxy.example.test", 3128},
        {"proxy.example.test", true, "proxy.example.test", 80},
        {"http://user:pw@proxy.example.test:8080/", true, "proxy.example.test", 8080},
        {"proxy.example.test:abc", true, "proxy.example.test", 80},
        {"", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EnvGuard env;
        // The other spellings are removed so that http_proxy, set next, is the only possible
        // source of the result.
        for (const char* v : {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            env.Unset(v);
        env.Set("http_proxy", c.value);
        QString host;
        int port = 0;
        bool enabled = false;
        EXPECT_EQ(TZEVWebDownload::GetIEProxy(host, port, enabled, "http://www.example.test/u.ini"), c.found);
        // Host, port and the enabled flag are checked only when a proxy was found.
        if (c.found) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_TRUE(enabled);
        }
    }
}

} // namespace

} // namespace zevwebdownload_test
