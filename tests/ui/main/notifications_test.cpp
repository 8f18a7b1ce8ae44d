// Without a tray the job balloons go to the desktop's notification service: a private session
// bus (dbus-daemon) with a notification service of the tests' own (tests/servers/notifyserver.py)
// that records every call.
#include "desktopnotify.h"
#include "frmmain.h"
#include "listedprofile.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "testservers.h"
#include "zevbjobmanager.h"

#include "../../engine/jobs_testutil.h"

#include "foundation/zevbsettings.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDBusConnection>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

namespace notifications_test {

namespace {

QList<QJsonObject> Recorded(const QString& file)
{
    QList<QJsonObject> calls;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                calls << QJsonDocument::fromJson(line).object();
    return calls;
}

// A private session bus and its address (the daemon not running when it cannot run here).
QByteArray StartBus(QProcess& daemon)
{
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(10000))
        return {};
    daemon.waitForReadyRead(10000);
    return daemon.readLine().trimmed();
}

TEST(DesktopNotifications, BalloonsGoToTheNotificationServiceWhenThereIsNoTray)
{
    QTemporaryDir dir;
    QProcess bus;
    const QByteArray address = StartBus(bus);
    if (bus.state() == QProcess::NotRunning)
        GTEST_SKIP() << "dbus-daemon is not available here";
    ASSERT_FALSE(address.isEmpty());
    testservers::EnvGuard env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", address);
    const QString record = dir.path() + "/notifications.jsonl";
    testservers::TestServer service;
    ASSERT_TRUE(service.Start("notifyserver.py", {QString::fromUtf8(address), record}));

    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->TrayActive()); // the offscreen desktop has no tray
    zevbmain::ProgramSettings->optBallonPopup = true;
    // A job's start and end, as the job manager announces them.
    TBackupSet* profile = MakeListedZipProfile("notify", zevb::platform::WindowsPath(h.Root() + "/src"),
                                               zevb::platform::WindowsPath(h.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    GlobalJobManager()->ThreadFactory = [] {
        auto* t = new jobtest::ScriptedJob;
        t->Body = [](jobtest::ScriptedJob&) {};
        return t;
    };
    ASSERT_TRUE(GlobalJobManager()->RunProfile(profile, zvbdefs::jiNormal, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 60000));
    window->ShowBalloon("Title", "an error", 3000, 2);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Recorded(record).size() >= 3; }, 20000))
        << Recorded(record).size();
    const QList<QJsonObject> calls = Recorded(record);
    QStringList bodies;
    for (const QJsonObject& call : calls)
        bodies << call.value("body").toString();
    EXPECT_TRUE(bodies.first().startsWith("Backup started: notify")) << bodies.join(" | ").toStdString();
    EXPECT_TRUE(bodies.at(1).contains("notify")) << bodies.join(" | ").toStdString();
    // Each once; the error one as an error.
    EXPECT_EQ(calls.size(), 3) << bodies.join(" | ").toStdString();
    EXPECT_EQ(calls.last().value("summary").toString(), "Title");
    EXPECT_EQ(calls.last().value("icon").toString(), "dialog-error");
    EXPECT_EQ(calls.last().value("urgency").toInt(), 2);
    EXPECT_EQ(calls.last().value("timeout").toInt(), 3000);
    ASSERT_TRUE(h.Exit());
}

// A service that reads the body as markup gets the text escaped, so that a profile named like a
// picture is shown as typed and nothing is loaded; a service that shows the body as it stands
// gets it as typed; a service that cannot say is taken to read markup.
TEST(DesktopNotifications, BodyIsEscapedForServicesThatReadMarkup)
{
    QTemporaryDir dir;
    QProcess daemon;
    const QString address = QString::fromUtf8(StartBus(daemon));
    if (daemon.state() == QProcess::NotRunning)
        GTEST_SKIP() << "dbus-daemon is not available here";
    ASSERT_FALSE(address.isEmpty());
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("notifications_test"));
    ASSERT_TRUE(bus.isConnected());
    const QString text = QString::fromUtf8("Backup finished: <img src=\"/dev/zero\"> & Tom's \"R&D\" &amp; "
                                           "<b>R\xc3\xa9sum\xc3\xa9</b>");
    struct TRow {
        const char* Capabilities; // nullptr: GetCapabilities fails
        bool Markup;
    };
    const TRow rows[] = {{"body,body-markup,body-hyperlinks,body-images", true}, {"body,actions", false}, {nullptr, true}};
    int n = 0;
    for (const TRow& row : rows) {
        const QString record = dir.path() + QStringLiteral("/notifications%1.jsonl").arg(n++);
        QStringList args = {address, record};
        if (row.Capabilities)
            args << QString::fromLatin1(row.Capabilities);
        testservers::TestServer service;
        ASSERT_TRUE(service.Start("notifyserver.py", args));
        ASSERT_TRUE(SendDesktopNotification(bus, "app", "Title", text, 3000, 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Recorded(record).isEmpty(); }, 20000)) << row.Capabilities;
        const QString body = Recorded(record).constFirst().value("body").toString();
        if (!row.Markup) {
            EXPECT_EQ(body, text);
            continue;
        }
        // Read as the markup it is (XML-based): one text, the name as typed, no element in it.
        QXmlStreamReader markup(QStringLiteral("<markup>") + body + QStringLiteral("</markup>"));
        ASSERT_TRUE(markup.readNextStartElement());
        EXPECT_EQ(markup.readElementText(QXmlStreamReader::IncludeChildElements), text) << body.toStdString();
        EXPECT_FALSE(markup.hasError()) << body.toStdString();
        EXPECT_FALSE(body.contains('<')) << body.toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications_test"));
    daemon.kill();
    daemon.waitForFinished(10000);
}

} // namespace

} // namespace notifications_test
