// Without a tray the job balloons go to the desktop's notification service: a private session
// bus (dbus-daemon) with a notification service of the tests' own (tests/servers/notifyserver.py)
// that records every call.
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
#include <QProcess>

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

TEST(DesktopNotifications, BalloonsGoToTheNotificationServiceWhenThereIsNoTray)
{
    QTemporaryDir dir;
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(10000))
        GTEST_SKIP() << "dbus-daemon is not available here";
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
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

} // namespace

} // namespace notifications_test
