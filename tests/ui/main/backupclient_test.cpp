// The service client in the running program against the real service program on 127.0.0.1:
// mirrored jobs with their rows and windows, reconnects, aborts, a service killed mid-job, other
// accounts' programs on the service's ports, and the Service Manager and install dialogs over
// stand-ins for systemctl, groupadd and usermod.
#include "privateports.h"
#include "childsignal.h"
#include "loopwatch.h"
#include "installable.h"
#include "backupclient.h"
#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "frmserviceinstall.h"
#include "frmbackupprogress.h"
#include "listedprofile.h"
#include "profileviews.h"
#include "framescheduledtasks.h"
#include "zevvirtualtrees.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevheadernotifications.h"
#include "zevbworkerwait.h"

#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/zevactions.h"
#include "profile/zevscheduleparams.h"

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backupclient_test {

using zevb::platform::WindowsPath;
using namespace zvbdefs;

namespace {

const char* const kShowArgs = "show -p LoadState -p ActiveState -- Zevarc2008Pro.service";

// The service program as the installs take it: outside the private /tmp.
QString InstallableService()
{
    return zevbtest::InstallableCopy(QStringLiteral(ZEVB_SERVICE_PROGRAM));
}

quint16 FreePort()
{
    return FreeLoopbackPort();
}

class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Profiles = h.Root() + "/profiles";
        Units = h.Root() + "/units";
        QDir().mkpath(Profiles);
        QDir().mkpath(Units);
        CommandPort = FreePort();
        NotifyPort = FreePort();
        h.WriteSettingsFile("worksettings.xml",
                            "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" +
                                (WindowsPath(Profiles) + "\\").toUtf8() + "</optProfilesPath><optServiceCommandPort>" +
                                QByteArray::number(CommandPort) + "</optServiceCommandPort><optServiceNotifyPort>" +
                                QByteArray::number(NotifyPort) + "</optServiceNotifyPort><optServiceUnitFolder>" +
                                Units.toUtf8() + "</optServiceUnitFolder></ZEVBWorkSettings>");
        for (const char* tool : {"groupadd", "usermod", "pkexec", "sudo"}) {
            QFile file(h.BinFolder() + "/" + tool);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(ToolRecorder);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        SetState("active");
        h.UseServiceHooks();
    }
    void TearDown() override
    {
        TBackupClient::RunsAsRoot = nullptr;
        h.Exit();
        if (Service.state() != QProcess::NotRunning) {
            Service.kill();
            Service.waitForFinished(10000);
        }
    }

    // What the stand-in systemctl answers for the unit's state ("" for no unit).
    void SetState(const QString& active, const QString& enabled = "enabled")
    {
        QJsonObject table;
        table[kShowArgs] = QJsonObject{
            {"out", active.isEmpty() ? QStringLiteral("LoadState=not-found\nActiveState=inactive\n")
                                     : "LoadState=loaded\nActiveState=" + active + "\n"}};
        table["is-enabled -- Zevarc2008Pro.service"] = QJsonObject{{"out", enabled + "\n"}};
        QFile file(h.BinFolder() + "/table.json");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(table).toJson());
    }
    QStringList Calls(const QString& file = "calls.jsonl") const { return RecordedCalls(h.BinFolder() + "/" + file); }

    // A listed ZIP profile of a folder of awkward names, with an own-engine schedule "SK1".
    TBackupSet* MakeProfile(const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        const QString source = h.Root() + "/src-" + name;
        QDir().mkpath(source + "/sub dir");
        for (int i = 0; i < 40; ++i)
            WriteFile(source + QString("/file %1: Grüße.txt").arg(i), QByteArray(100 + i, 'x'));
        WriteFile(source + "/Case.txt", "upper");
        WriteFile(source + "/case.txt", "lower");
        QFile::link(source + "/Case.txt", source + "/sub dir/link");
        QDir().mkpath(h.Root() + "/target-" + name);
        return MakeListedZipProfile(name, WindowsPath(source), WindowsPath(h.Root() + "/target-" + name) + "\\",
                                    [&](TBackupSet& s) {
                                        TZEVScheduleParams* p = s.GetSchedules()->Add();
                                        p->ScheduleID = "SK1";
                                        p->Enabled = true;
                                        p->SchedulerEngine = schedulerZEVV1;
                                        if (edit)
                                            edit(s);
                                    });
    }
    static bool WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    void StartService()
    {
        Service.setProgram(ZEVB_SERVICE_PROGRAM);
        Service.setProcessChannelMode(QProcess::SeparateChannels);
        Service.start();
        ASSERT_TRUE(Service.waitForStarted(10000));
        ASSERT_TRUE(h.WaitFor([&] { return Service.canReadLine(); }, 30000))
            << Service.readAllStandardError().toStdString();
    }
    TBackupClient* Client() const { return TBackupClient::Instance(); }
    // A schedule falls due, asked for by someone else than this window (as the scheduler does).
    bool RunScheduleFromOutside(const TBackupSet* which) const
    {
        QProcess asker;
        asker.start("/usr/bin/python3",
                    {"-c", QString("import socket, time; s = socket.create_connection(('127.0.0.1', %1)); "
                                   "s.sendall(b'%2\\r\\n'); time.sleep(2)")
                               .arg(CommandPort)
                               .arg(BuildRunScheduleLine(which->ProfileKey, "SK1"))});
        return asker.waitForFinished(20000) && asker.exitCode() == 0;
    }
    TZEVBJobRow* FinishedRow(const TBackupSet* which) const
    {
        for (const auto& row : GlobalJobManager()->Rows())
            if (row->Job->Profile == which && row->Finished)
                return row.get();
        return nullptr;
    }
    // The Last Run Time texts the Schedules pane shows for the profile.
    static QStringList LastRuns(const TBackupSet* which)
    {
        QStringList texts;
        TZEVVirtualTree* schedules = MainSchedulesView()->Tree();
        for (TZEVTreeNode* n = schedules->Model()->FirstNode(); n; n = schedules->Model()->NextNode(n))
            if (n->Data.Object == which)
                texts << n->Data.Text4;
        return texts;
    }
    TBackupSetsManager* List() const { return zevbmain::BackupSetsManager; }
    TJobInfo* MirrorOf(const TBackupSet* profile) const
    {
        for (TJobInfo* job : List()->Jobs())
            if (job->Profile == profile && job->Initiator == jiZEVSchedule)
                return job;
        return nullptr;
    }
    int RowsOf(const TBackupSet* profile) const
    {
        int n = 0;
        for (const auto& row : GlobalJobManager()->Rows())
            n += row->Job->Profile == profile;
        return n;
    }
    QStringList LogTexts() const
    {
        QStringList lines;
        for (const QString& line : zevbmain::AppLog->Lines())
            lines << line.section(QStringLiteral(" - "), 2).trimmed();
        return lines;
    }

    TZEVBProgramHarness h;
    QString Profiles, Units;
    quint16 CommandPort = 0, NotifyPort = 0;
    QProcess Service;
};

TEST_F(ServiceClientTest, ScheduleRunIsMirroredWithItsWindowAndEndsAndARefusedStartLeavesNoRow)
{
    ASSERT_TRUE(h.Start());
    MakeProfile("svc one");
    TBackupSet* disabled = MakeProfile("svc off", [](TBackupSet& s) { s.DisableProfile = true; });
    TBackupSet* profile = List()->FindProfileById("ID-svc one"); // the list was loaded again
    ASSERT_TRUE(profile && disabled);
    StartService();

    // Linked by the watch or, first, by the send itself, since the service runs: the line waits
    // for the link, which is made without waiting.
    EXPECT_TRUE(Client()->SendRunSchedule(profile, "SK1"));
    EXPECT_TRUE(Client()->IsConnected() || Client()->IsLinking());
    EXPECT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    ASSERT_TRUE(h.WaitFor([&] { return RowsOf(profile) == 1; }, 30000)) << LogTexts().join('\n').toStdString();
    TZEVBJobRow* row = GlobalJobManager()->Rows().back().get();
    TJobInfo* job = row->Job.get();
    EXPECT_TRUE(job->JobID.startsWith('T'));
    EXPECT_EQ(job->JobKind, jkBackup);
    ASSERT_TRUE(h.WaitFor([&] { return row->Finished; }, 60000));
    EXPECT_EQ(row->Data.Text1, "Finished");
    EXPECT_EQ(row->Data.Size, 100);
    EXPECT_FALSE(row->Data.Flags & nfRedText);
    EXPECT_EQ(job->State, 4);
    EXPECT_FALSE(List()->Jobs().contains(job));
    EXPECT_FALSE(profile->IsBusy());
    EXPECT_EQ(profile->RunningJob, nullptr);

    // The window filled from the notifications and took its finished look.
    auto* window = TZEVBJobManager::JobWindow(job);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Finished());
    EXPECT_EQ(window->findChild<QPushButton*>("btnStop")->text(), "Close");
    EXPECT_FALSE(window->findChild<QLabel*>("lblCurrentMainOperation")->text().isEmpty());
    EXPECT_FALSE(window->findChild<QLabel*>("lblTimeElapsed")->text().isEmpty());
    EXPECT_GT(row->Log->rowCount(), 2);
    h.WaitFor([] { return false; }, 200);
    h.SaveScreen(window, "serviceclient_mirror");
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 1);

    // The archive is a real one.
    const QStringList zips = QDir(h.Root() + "/target-svc one").entryList({"*.zip"}, QDir::Files);
    ASSERT_EQ(zips.size(), 1);
    QProcess unzip;
    unzip.start("unzip", {"-tq", h.Root() + "/target-svc one/" + zips[0]});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();

    // A disabled profile: the service refuses and ends at once; no running row is left.
    const size_t rows = GlobalJobManager()->Rows().size();
    Client()->SendRunSchedule(disabled, "SK1");
    // Whatever the service showed of it ends, however slowly a loaded machine gets there.
    h.WaitFor([] { return false; }, 1500);
    EXPECT_TRUE(h.WaitFor([&] {
        for (size_t i = rows; i < GlobalJobManager()->Rows().size(); ++i)
            if (!GlobalJobManager()->Rows()[i]->Finished)
                return false;
        return MirrorOf(disabled) == nullptr;
    }, 30000));
    EXPECT_FALSE(disabled->IsBusy());
}

TEST_F(ServiceClientTest, WithoutProgressWindowsTheMirrorStillEndsAndFreesTheProfile)
{
    h.WriteSettingsFile("general.xml", "<?xml version = \"1.0\"?>\r\n<ZVBSettings><optShowBackupProgress>False"
                                        "</optShowBackupProgress></ZVBSettings>");
    ASSERT_TRUE(h.Start());
    TBackupSet* profile = MakeProfile("svc quiet");
    StartService();
    Client()->SendRunSchedule(profile, "SK1");
    ASSERT_TRUE(h.WaitFor([&] { return RowsOf(profile) == 1; }, 30000));
    TZEVBJobRow* row = GlobalJobManager()->Rows().back().get();
    EXPECT_EQ(TZEVBJobManager::JobWindow(row->Job.get()), nullptr);
    ASSERT_TRUE(h.WaitFor([&] { return row->Finished; }, 60000));
    EXPECT_TRUE(List()->Jobs().isEmpty());
    EXPECT_FALSE(profile->IsBusy());
}

TEST_F(ServiceClientTest, ReconnectAddsNoMirrorStopReachesTheServiceAndADeadServiceEndsItsMirror)
{
    ASSERT_TRUE(h.Start());
    auto waitBefore = [](TBackupSet& s) {
        TZEVAction* wait = s.GetActionsBefore()->Add();
        wait->ActionID = "ZEVACTION_WAIT";
        wait->SetWaitSeconds(120);
    };
    TBackupSet* profile = MakeProfile("svc long", waitBefore);
    StartService();
    Client()->SendRunSchedule(profile, "SK1");
    ASSERT_TRUE(h.WaitFor([&] { return MirrorOf(profile); }, 30000));
    TJobInfo* job = MirrorOf(profile);
    const QByteArray id = job->JobID;

    // The service announces its running job again on each connection: still one mirror.
    Client()->Connect();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    h.WaitFor([] { return false; }, 1000);
    EXPECT_EQ(RowsOf(profile), 1);
    EXPECT_EQ(List()->Jobs().size(), 1);
    h.SaveScreen(GlobalJobManager()->RunningJobsWindow(), "serviceclient_runningjobs");

    // An exit mode handed over while a job runs: the item is checked, the mode waits.
    Client()->HandleServiceMessage("22 3");
    Client()->HandleServiceMessage("200 \"The system hibernate.\"");
    EXPECT_TRUE(LogTexts().contains("Backup Sevice: The system hibernate."));
    EXPECT_TRUE(h.Window->findChild<QAction*>("mmenuHibernateWhenDone")->isChecked());
    EXPECT_FALSE(h.Window->findChild<QAction*>("mmenuShutDownWhenDone")->isChecked());
    EXPECT_EQ(List()->ExitMode, exitHibernate);
    auto* bars = qobject_cast<TZEVHeaderNotifications*>(zevbmain::MessageBars);
    ASSERT_NE(bars, nullptr);
    EXPECT_NE(bars->FindById("HM_HD"), nullptr); // the bar says what will happen
    List()->ExitMode = exitNone;
    h.Window->findChild<QAction*>("mmenuHibernateWhenDone")->setChecked(false);
    bars->RemoveMessageById("HM_HD");

    // Stop on the row: no question, the service aborts, the mirror ends aborted.
    List()->AbortJob(job, false);
    TZEVBJobRow* row = GlobalJobManager()->RowOf(job);
    ASSERT_TRUE(h.WaitFor([&] { return row->Finished; }, 30000));
    EXPECT_TRUE(h.Boxes().isEmpty());
    EXPECT_FALSE(row->Data.Flags & nfRedText);
    EXPECT_FALSE(profile->IsBusy());

    // Again, and the service is killed in the middle: the link drops once and the mirror ends.
    // The service may still be ending the aborted job on a loaded machine and refuse the profile
    // as busy: ask again until it runs.
    const auto secondRuns = [&] { return MirrorOf(profile) && MirrorOf(profile)->JobID != id; };
    for (int attempt = 0; attempt < 10 && !secondRuns(); ++attempt) {
        Client()->SendRunSchedule(profile, "SK1");
        h.WaitFor(secondRuns, 3000);
    }
    ASSERT_TRUE(secondRuns());
    TJobInfo* second = MirrorOf(profile);
    const int disconnected = LogTexts().count("Zevarc Service disconnected");
    SetState("failed");
    SignalChild(Service, SIGKILL);
    ASSERT_TRUE(Service.waitForFinished(10000));
    ASSERT_TRUE(h.WaitFor([&] { return !List()->Jobs().contains(second); }, 30000));
    EXPECT_TRUE(GlobalJobManager()->RowOf(second)->Finished);
    EXPECT_FALSE(profile->IsBusy());
    EXPECT_TRUE(h.WaitFor([&] { return LogTexts().count("Zevarc Service disconnected") > disconnected; }, 30000));
    h.WaitFor([] { return false; }, 500);
    EXPECT_EQ(LogTexts().count("Zevarc Service disconnected"), disconnected + 1);

    // Killed while the unit restarts it (Restart=on-failure: "activating"): the instance that ran
    // the job is gone and the next one never heard of it, so the mirror ends too.
    SetState("active");
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    const auto thirdRuns = [&] { return MirrorOf(profile) && MirrorOf(profile) != second; };
    for (int attempt = 0; attempt < 10 && !thirdRuns(); ++attempt) {
        Client()->SendRunSchedule(profile, "SK1");
        h.WaitFor(thirdRuns, 3000);
    }
    ASSERT_TRUE(thirdRuns());
    TJobInfo* third = MirrorOf(profile);
    SetState("activating");
    SignalChild(Service, SIGKILL);
    ASSERT_TRUE(Service.waitForFinished(10000));
    ASSERT_TRUE(h.WaitFor([&] { return !List()->Jobs().contains(third); }, 30000)) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(GlobalJobManager()->RowOf(third)->Finished);
    EXPECT_FALSE(profile->IsBusy());
}

TEST_F(ServiceClientTest, NotificationLinesDriveTheMirrorCaselesslyAndAnErrorEndIsRed)
{
    ASSERT_TRUE(h.Start());
    TBackupSet* profile = MakeProfile("svc lines");
    const QByteArray key = profile->ProfileKey.toLower();
    TBackupClient* client = Client();
    client->HandleServiceMessage(BuildJobStartedLine(key, "T123"));
    client->HandleServiceMessage(BuildJobStartedLine(key, "t123")); // announced again
    ASSERT_EQ(RowsOf(profile), 1);
    TJobInfo* job = MirrorOf(profile);
    ASSERT_NE(job, nullptr);
    client->HandleServiceMessage(BuildJobCaptionLine(key, "t123", "Compressing"));
    client->HandleServiceMessage(BuildJobSubCaptionLine(key, "T123", "a \"quoted\" word"));
    client->HandleServiceMessage(BuildJobCurrentFileLine(key, "T123", "/src/Grüße: 1.txt"));
    client->HandleServiceMessage(BuildJobCountersLine(key, "T123", 1234567, 5000000000LL, 42, 7, 3725));
    client->HandleServiceMessage(BuildJobLogLine(key, "T123", "Cannot read x", 2));
    client->HandleServiceMessage(BuildJobLogLine(key, "T123", "hidden", 7));
    client->HandleServiceMessage(BuildJobCountersLine("BPother", "T123", 1, 1, 99, 99, 1)); // not its profile
    auto* window = TZEVBJobManager::JobWindow(job);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>("lblCurrentMainOperation")->text(), "Compressing");
    EXPECT_EQ(window->findChild<QLabel*>("lblCurrentSubOperation")->text(), "a \"quoted\" word");
    EXPECT_EQ(window->findChild<QLabel*>("lblCurrentFile")->text(), "/src/Grüße: 1.txt");
    EXPECT_EQ(window->findChild<QLabel*>("lblTimeElapsed")->text(), "01:02:05");
    EXPECT_EQ(window->findChild<QLabel*>("lblTotalFiles")->text(), "1,234,567");
    TZEVBJobRow* row = GlobalJobManager()->RowOf(job);
    EXPECT_EQ(row->Data.Size, 42);
    EXPECT_EQ(row->ElapsedText, "01:02:05");
    ASSERT_EQ(row->Log->rowCount(), 1);
    EXPECT_EQ(row->Log->index(0).data().toString(), "Cannot read x");
    EXPECT_TRUE(profile->IsBusy());

    // The service saves the run into the profile file before it reports the end.
    const int ran = int(zevb::platform::DateTimeToDos(QDateTime::currentDateTime().addSecs(-60)));
    {
        TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
        saved.GetSchedules()->FindByID("SK1")->LastRunTime = ran;
        saved.LastRunDateTime = ran;
        ASSERT_TRUE(saved.SaveProfile());
    }
    QSignalSpy balloons(GlobalJobManager(), &TZEVBJobManager::BalloonShown);
    client->HandleServiceMessage(BuildJobFinishedLine(key, "t123", 1));
    // The end with its result in the log, a balloon of its kind, the schedule's last run shown.
    EXPECT_TRUE(LogTexts().contains("Backup finished: svc lines [ERROR]")) << LogTexts().join('\n').toStdString();
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons.at(0).at(2).toInt(), 2);
    EXPECT_EQ(profile->GetSchedules()->FindByID("SK1")->LastRunTime, ran);
    TZEVVirtualTree* schedules = MainSchedulesView()->Tree();
    QStringList lastRuns;
    for (TZEVTreeNode* n = schedules->Model()->FirstNode(); n; n = schedules->Model()->NextNode(n))
        if (n->Data.Object == profile)
            lastRuns << n->Data.Text4;
    EXPECT_EQ(lastRuns, QStringList{DateTimeText(zevb::platform::DosToDateTime(uint32_t(ran)))});
    EXPECT_TRUE(row->Finished);
    EXPECT_EQ(row->Data.Text1, "Finished");
    EXPECT_TRUE(row->Data.Flags & nfRedText);
    EXPECT_TRUE(window->Finished());
    EXPECT_FALSE(profile->IsBusy());
    // After the end nothing reaches the finished row.
    client->HandleServiceMessage(BuildJobCountersLine(key, "T123", 1, 1, 5, 5, 1));
    EXPECT_EQ(row->Data.Size, 100);
    h.SaveScreen(window, "serviceclient_mirror_errors");
}

// Another account's program, listening first on the port the service once opened its job news
// to, keeps nothing from this window: a job the service runs on a schedule shows its started
// and finished lines, its balloons and its last run in the Schedules pane; after a restart of
// the service the window hears of its jobs again without being asked, a failed one too.
TEST_F(ServiceClientTest, AnotherAccountsProgramListeningFirstKeepsNoJobNewsFromTheWindow)
{
    ASSERT_TRUE(h.Start());
    MakeProfile("svc shared");
    MakeProfile("svc broken");
    TBackupSet* profile = List()->FindProfileById("ID-svc shared");
    TBackupSet* broken = List()->FindProfileById("ID-svc broken");
    ASSERT_TRUE(profile && broken);
    QProcess other; // user 65534's program
    other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                            QString("import socket, time; s = socket.socket(); s.bind(('127.0.0.1', %1)); "
                                    "s.listen(); print('ready', flush=True); time.sleep(300)")
                                .arg(NotifyPort)});
    ASSERT_TRUE(other.waitForReadyRead(20000)) << other.readAllStandardError().toStdString();
    StartService();
    Client()->Connect(); // as the program's start does when the service runs
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    QSignalSpy balloons(GlobalJobManager(), &TZEVBJobManager::BalloonShown);
    ASSERT_TRUE(RunScheduleFromOutside(profile));
    ASSERT_TRUE(h.WaitFor([&] { return FinishedRow(profile); }, 90000)) << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(FinishedRow(profile)->Data.Flags & nfRedText);
    EXPECT_TRUE(LogTexts().contains("Backup started: svc shared")) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(LogTexts().contains("Backup finished: svc shared [SUCCESS]")) << LogTexts().join('\n').toStdString();
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons.at(1).at(1).toString(), "Backup finished: svc shared");
    EXPECT_EQ(balloons.at(1).at(2).toInt(), 0);
    // The Schedules pane shows the run the service saved.
    const int ran = profile->GetSchedules()->FindByID("SK1")->LastRunTime;
    EXPECT_NE(ran, 0);
    EXPECT_EQ(LastRuns(profile), QStringList{DateTimeText(zevb::platform::DosToDateTime(uint32_t(ran)))});
    EXPECT_FALSE(h.Window->findChild<QLabel*>("pnlServiceLink")->isVisible());

    // The service restarts: the window links up again by itself and hears of a failed job.
    SignalChild(Service, SIGTERM);
    ASSERT_TRUE(Service.waitForFinished(30000));
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    ASSERT_TRUE(QDir(h.Root() + "/target-svc broken").removeRecursively());
    ASSERT_TRUE(WriteFile(h.Root() + "/target-svc broken", "a file where the folder was"));
    balloons.clear();
    ASSERT_TRUE(RunScheduleFromOutside(broken));
    ASSERT_TRUE(h.WaitFor([&] { return FinishedRow(broken); }, 90000)) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(FinishedRow(broken)->Data.Flags & nfRedText);
    EXPECT_TRUE(LogTexts().contains("Backup finished: svc broken [ERROR]")) << LogTexts().join('\n').toStdString();
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons.at(1).at(2).toInt(), 2);
    other.kill();
    other.waitForFinished(10000);
}

// A service that starts after the program (from a terminal, or after the desktop's autostart ran
// the program) is linked by the program's own watch, with no command sent: the window shows its
// scheduled job's start and end lines and balloons, and the Schedules pane its Last Run Time.
TEST_F(ServiceClientTest, AServiceStartedAfterTheProgramIsLinkedAndShowsItsJobNews)
{
    SetState("inactive");
    ASSERT_TRUE(h.Start());
    MakeProfile("svc later");
    TBackupSet* profile = List()->FindProfileById("ID-svc later");
    ASSERT_NE(profile, nullptr);
    EXPECT_FALSE(Client()->IsConnected());
    EXPECT_EQ(profile->GetSchedules()->FindByID("SK1")->LastRunTime, 0);
    QSignalSpy balloons(GlobalJobManager(), &TZEVBJobManager::BalloonShown);
    SetState("active");
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000)) << LogTexts().join('\n').toStdString();
    ASSERT_TRUE(RunScheduleFromOutside(profile));
    ASSERT_TRUE(h.WaitFor([&] { return FinishedRow(profile); }, 90000)) << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(FinishedRow(profile)->Data.Flags & nfRedText);
    EXPECT_TRUE(LogTexts().contains("Backup started: svc later")) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(LogTexts().contains("Backup finished: svc later [SUCCESS]")) << LogTexts().join('\n').toStdString();
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons.at(1).at(1).toString(), "Backup finished: svc later");
    const int ran = profile->GetSchedules()->FindByID("SK1")->LastRunTime;
    EXPECT_NE(ran, 0);
    EXPECT_EQ(LastRuns(profile), QStringList{DateTimeText(zevb::platform::DosToDateTime(uint32_t(ran)))});
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 1);
    h.SaveScreen(h.Window, "mainwindow_service_linked_later");
}

// The user stops the service from this program: the watch does not link again to it while it
// lingers (here the stand-in systemctl leaves it running), and the stop logs one disconnection;
// the service started anew (another listener) is linked by itself.
TEST_F(ServiceClientTest, AServiceTheUserStoppedIsNotLinkedAgainUntilItStartsAnew)
{
    ASSERT_TRUE(h.Start());
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    EXPECT_TRUE(Client()->StopService());
    EXPECT_TRUE(Calls().contains("stop -- Zevarc2008Pro.service"));
    EXPECT_FALSE(Client()->IsConnected());
    h.WaitFor([] { return false; }, 5000); // two ticks of the watch
    EXPECT_FALSE(Client()->IsConnected());
    EXPECT_EQ(LogTexts().count("Zevarc Service disconnected"), 1) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 1);
    Service.kill();
    Service.waitForFinished(10000);
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 2);
}

// Stopped from this program while its job runs: systemctl stop returns once the service has
// ended its job and closed the link, and the program, waiting for it, had not read the job's end.
// The mirror ends all the same, and the window shows no job left running.
TEST_F(ServiceClientTest, AStopFromTheProgramEndsTheMirrorsOfTheServicesJobs)
{
    ASSERT_TRUE(h.Start());
    TBackupSet* profile = MakeProfile("svc stopped", [](TBackupSet& s) {
        TZEVAction* wait = s.GetActionsBefore()->Add();
        wait->ActionID = "ZEVACTION_WAIT";
        wait->SetWaitSeconds(120);
    });
    StartService();
    SetState("active");
    Client()->SendRunSchedule(profile, "SK1");
    ASSERT_TRUE(h.WaitFor([&] { return MirrorOf(profile); }, 30000));
    TJobInfo* job = MirrorOf(profile);
    // What systemctl stop does before it returns.
    SignalChild(Service, SIGTERM);
    ASSERT_TRUE(Service.waitForFinished(30000));
    EXPECT_TRUE(Client()->StopService());
    ASSERT_TRUE(h.WaitFor([&] { return !List()->Jobs().contains(job); }, 30000)) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(GlobalJobManager()->RowOf(job)->Finished);
    EXPECT_FALSE(profile->IsBusy());
    EXPECT_EQ(LogTexts().count("Zevarc Service disconnected"), 1);
}

// One link is announced once: the first start that starts the service and then links, or a link
// made again to the same service, says "Service is running" a single time.
TEST_F(ServiceClientTest, OneLinkIsAnnouncedOnce)
{
    StartService();
    SetState("inactive"); // a fresh start starts it (the stand-in changes nothing) and links
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    Client()->Connect();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    h.WaitFor([] { return false; }, 2500); // a tick of the watch
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 1) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(LogTexts().count("Zevarc Service disconnected"), 0);
}

// Another program of this account on the command port that closes the link (with a greeting
// that is no service line, or silently after a while) is said once, not every tick of the
// watch; once it is gone the service that takes the port is linked.
TEST_F(ServiceClientTest, AProgramThatKeepsClosingTheLinkIsSaidOnce)
{
    SetState("");
    ASSERT_TRUE(h.Start());
    struct TCase {
        const char* Name;
        QString Handle;     // python: what the program does with an accepted connection c
        const char* Ending; // how the notice ends
    };
    // A line only the service sends: a program that greets like the service.
    const QString serviceLike = "c.sendall(b'" + BuildServiceNoticeLine("hello") + "\\r\\n'); ";
    const char* noNews = " closed the link and sent no service news.";
    const TCase cases[] = {
        {"greeting", "c.sendall(b'SSH-2.0-Other\\r\\n'); c.recv(100)", noNews},
        {"silent", "time.sleep(2.5)", noNews},
        {"service_like_at_once", serviceLike + "c.recv(100)", " closed the link."},
        {"service_like_after_a_while", serviceLike + "time.sleep(2.5)", " closed the link."},
    };
    auto* panel = h.Window->findChild<QLabel*>("pnlServiceLink");
    ASSERT_NE(panel, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int running = LogTexts().count("Zevarc Service is running");
        const int dropped = LogTexts().count("Zevarc Service disconnected");
        QProcess other;
        other.start("/usr/bin/python3",
                    {"-c", QString("import socket, time\n"
                                   "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                   "s.bind(('127.0.0.1', %1)); s.listen()\n"
                                   "print('ready', flush=True)\n"
                                   "while True:\n"
                                   "    c, _ = s.accept()\n"
                                   "    %2\n"
                                   "    c.close()\n")
                               .arg(CommandPort)
                               .arg(c.Handle)});
        ASSERT_TRUE(other.waitForReadyRead(20000)) << other.readAllStandardError().toStdString();
        const QString notice = QString("Service jobs are not shown here: the program on the service port %1 (user "
                                       "%2 (uid %3), program python3 (pid %4))")
                                   .arg(CommandPort)
                                   .arg(QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))
                                   .arg(::getuid())
                                   .arg(other.processId()) +
                               c.Ending;
        ASSERT_TRUE(h.WaitFor([&] { return panel->text() == notice; }, 30000))
            << panel->text().toStdString() << "\n" << LogTexts().join('\n').toStdString();
        EXPECT_TRUE(panel->isVisible());
        // Several ticks of the watch later: said once.
        h.WaitFor([] { return false; }, 7000);
        EXPECT_EQ(LogTexts().count("Zevarc Service is running"), running + 1) << LogTexts().join('\n').toStdString();
        EXPECT_EQ(LogTexts().count("Zevarc Service disconnected"), dropped + 1);
        EXPECT_EQ(LogTexts().count(notice), 1);
        h.SaveScreen(h.Window, QString("mainwindow_servicelink_closes_%1").arg(c.Name));
        other.kill();
        other.waitForFinished(10000);
    }
    // The service takes the port: linked, the notice gone.
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    EXPECT_FALSE(panel->isVisible());
}

// The service drops a link it had used while it keeps running (as it does with a program that
// did not read its news): linked again by itself, without a word of it in the window's log.
TEST_F(ServiceClientTest, AServiceThatDroppedAUsedLinkIsLinkedAgainQuietly)
{
    SetState("");
    ASSERT_TRUE(h.Start());
    QProcess service;
    service.start("/usr/bin/python3",
                  {"-c", QString("import socket, time\n"
                                 "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind(('127.0.0.1', %1)); s.listen()\n"
                                 "print('ready', flush=True)\n"
                                 "c, _ = s.accept(); c.sendall(b'%2\\r\\n'); time.sleep(2.5); c.close()\n"
                                 "held = []\n"
                                 "while True:\n"
                                 "    c, _ = s.accept(); c.sendall(b'%2\\r\\n'); held.append(c)\n")
                             .arg(CommandPort)
                             .arg(BuildServiceNoticeLine("news"))});
    ASSERT_TRUE(service.waitForReadyRead(20000)) << service.readAllStandardError().toStdString();
    ASSERT_TRUE(h.WaitFor([&] { return LogTexts().count("Backup Sevice: news") == 2; }, 30000))
        << LogTexts().join('\n').toStdString();
    h.WaitFor([] { return false; }, 2500); // a tick of the watch
    EXPECT_TRUE(Client()->IsConnected());
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 1);
    EXPECT_EQ(LogTexts().count("Zevarc Service disconnected"), 0) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(LogTexts().filter("closed the link").isEmpty());
    service.kill();
    service.waitForFinished(10000);
}

// A service too busy to take the connection at once (a loaded machine, a job starting) is no
// refusal: the watch links once it answers, and says nothing of a closed link.
TEST_F(ServiceClientTest, AServiceSlowToAnswerIsLinkedOnceItAnswers)
{
    SetState("");
    ASSERT_TRUE(h.Start());
    QProcess slow;
    slow.start("/usr/bin/python3",
               {"-c", QString("import socket, time\n"
                              "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "s.bind(('127.0.0.1', %1)); s.listen(8)\n"
                              "print('ready', flush=True)\n"
                              "time.sleep(8)\n"
                              "held = []\n"
                              "while True: held.append(s.accept()[0])\n")
                          .arg(CommandPort)});
    ASSERT_TRUE(slow.waitForReadyRead(20000)) << slow.readAllStandardError().toStdString();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 40000)) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(LogTexts().filter("closed the link").isEmpty()) << LogTexts().join('\n').toStdString();
    // Said at most once (a loaded machine may first ask after the service answers).
    EXPECT_LE(LogTexts().filter("does not answer yet.").size(), 1) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(LogTexts().count("Zevarc Service is running"), 1);
    EXPECT_FALSE(h.Window->findChild<QLabel*>("pnlServiceLink")->isVisible());
    slow.kill();
    slow.waitForFinished(10000);
}

namespace {
// How many connections wait in the accept queue of the loopback listener on port (the kernel's
// socket table); -1 when nobody listens there.
int AcceptQueue(quint16 port)
{
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    table.readLine();
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 4 && f[3] == "0A" && f[1].endsWith(':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0')))
            return f[4].split(':').value(1).toInt(nullptr, 16);
    }
    return -1;
}
} // namespace

// The measure the window tests bound sees a wait of the GUI thread's own, the fault they are
// about: a socket waited for on the thread (as a link made inline waits for a listener that does
// not answer) shows as such however busy the machine is, and work the thread does, however long
// a busy machine makes it take, does not.
TEST(ServiceLinkWatch, AWaitOnTheGuiThreadIsSeenAndWorkIsNot)
{
    QTcpServer silent; // listens and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, FreePort()));
    QTcpSocket socket;
    TZEVLoopWatch waits(20);
    QTimer::singleShot(100, [&] {
        socket.connectToHost(QHostAddress::LocalHost, silent.serverPort());
        socket.waitForConnected(2000);
        socket.waitForReadyRead(600);
    });
    QTest::qWait(1200);
    waits.Stop();
    EXPECT_GE(waits.LongestOwnWaitMs(), 450);

    TZEVLoopWatch works(20);
    QTimer::singleShot(100, [] {
        const double start = ThreadCpuMs();
        while (ThreadCpuMs() - start < 400) {
        }
    });
    QTest::qWait(1200 + 400);
    works.Stop();
    EXPECT_GE(works.LongestCpuMs(), 350);
    EXPECT_LE(works.LongestOwnWaitMs(), 125);
}

// A service that listens but does not take the link, a listener that never accepts or the real
// service stopped with SIGSTOP, never holds the window: the start-up, the watch asking again and
// again (its tick and back-off cut tenfold: 70 s of ticks in 7; a listener given 1 s to take the
// link) and a profile save leave the GUI thread no wait of its own over 250 ms, and the window
// says the service does not answer yet. What is sent
// meanwhile waits for the link, made once a service answers: the status lines come.
TEST_F(ServiceClientTest, AServiceThatDoesNotAnswerNeverHoldsTheWindow)
{
    // A quick systemctl: the unit runs (the test measures the window, not the stand-in).
    ASSERT_TRUE(WriteFile(h.BinFolder() + "/systemctl",
                          "#!/bin/sh\ncase \"$*\" in\n"
                          "\"show -p LoadState -p ActiveState -- Zevarc2008Pro.service\") "
                          "printf 'LoadState=loaded\\nActiveState=active\\n' ;;\n"
                          "\"is-enabled -- Zevarc2008Pro.service\") echo enabled ;;\nesac\n"));
    QFile::setPermissions(h.BinFolder() + "/systemctl", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct TTimes {
        TServiceLinkTimes Old = TBackupClient::LinkTimes;
        ~TTimes() { TBackupClient::LinkTimes = Old; }
    } restore;
    TBackupClient::LinkTimes = {200, 1000, 6000};
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "service stopped with SIGSTOP" : "listener that never accepts");
        QProcess silent;
        if (stopped) {
            StartService();
            ASSERT_TRUE(SignalChild(Service, SIGSTOP));
        } else {
            silent.start("/usr/bin/python3", {"-c", QString("import socket, time\n"
                                                            "s = socket.socket(); s.bind(('127.0.0.1', %1)); s.listen(64)\n"
                                                            "print('ready', flush=True); time.sleep(600)\n")
                                                        .arg(CommandPort)});
            ASSERT_TRUE(silent.waitForReadyRead(20000)) << silent.readAllStandardError().toStdString();
        }
        TZEVLoopWatch start(20);
        ASSERT_TRUE(h.Start());
        auto* panel = h.Window->findChild<QLabel*>("pnlServiceLink");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(h.WaitFor([&] { return panel->isVisible() && panel->text().endsWith("does not answer yet."); }, 20000))
            << panel->text().toStdString();
        start.Stop();
        // The start-up's own writes (settings and profiles flushed to disk) wait for a busy disk
        // now and then, up to about 250 ms beside other builds; a wait for the service took 3 s.
        EXPECT_LE(start.LongestOwnWaitMs(), 1000) << "the start-up waited";
        EXPECT_TRUE(CpuWithinReferences(start.LongestCpuMs(), start.ReferenceMs(), 50)); // the window built
        h.SaveScreen(h.Window, stopped ? "mainwindow_service_stopped_noanswer" : "mainwindow_service_noanswer");

        TBackupSet* profile = MakeProfile(stopped ? "svc frozen" : "svc silent");
        QStringList status;
        Client()->OnStatusLine = [&](const QString& text) { status << text; };
        TZEVLoopWatch ticks(20);
        // The editor saves (the user's time, and the disk's): what follows the save is measured.
        DialogRunners().ProfileProperties = [&ticks](TBackupSet* p, int, bool& saved, bool&) {
            ticks.Exclude([&] { saved = p->SaveProfile(); });
            return int(mrOk);
        };
        QDeadlineTimer seventy(7000);
        bool saved = false;
        h.WaitFor([&] {
            if (!saved && seventy.remainingTime() < 3500) {
                saved = true;
                List()->EditProfile(profile, 0); // saved: the service is told
                Client()->SendLine(BuildStatusRequestLine());
            }
            return seventy.hasExpired();
        }, 20000);
        ticks.Stop();
        EXPECT_LE(ticks.LongestOwnWaitMs(), 250) << "the window waited for the service";
        EXPECT_TRUE(ticks.ServedWithin(25));
        EXPECT_TRUE(panel->text().endsWith("does not answer yet.")) << panel->text().toStdString();
        EXPECT_FALSE(Client()->IsConnected());
        // The watch asked again, less often each time (each attempt waits in the accept queue).
        const int asked = AcceptQueue(CommandPort);
        EXPECT_GE(asked, 3);
        EXPECT_LE(asked, 12);
        EXPECT_EQ(LogTexts().filter("does not answer yet.").size(), 1) << LogTexts().join('\n').toStdString();
        EXPECT_TRUE(status.isEmpty());

        // It answers again (or a service takes the port): linked, and what waited is sent.
        if (stopped) {
            ASSERT_TRUE(SignalChild(Service, SIGCONT));
            EXPECT_TRUE(h.WaitFor([&] { return status.size() == 7; }, 30000)) << status.join('\n').toStdString();
        } else {
            silent.kill();
            silent.waitForFinished(10000);
            StartService();
        }
        EXPECT_TRUE(h.WaitFor([&] { return Client()->IsConnected() && !panel->isVisible(); }, 30000))
            << panel->text().toStdString();
        Client()->OnStatusLine = nullptr;
        ASSERT_TRUE(h.Exit());
        Service.kill();
        Service.waitForFinished(10000);
    }
}

// A service run by hand (no unit, systemd reports nothing) is seen while its port listens: the
// program connects to it and stops seeing it when it ends.
TEST_F(ServiceClientTest, AServiceRunByHandIsSeenWhileItsPortListens)
{
    ASSERT_TRUE(h.Start());
    SetState("");
    EXPECT_EQ(Client()->GetServiceState().State, TServiceState::NotInstalled);
    EXPECT_FALSE(Client()->IsServiceRunning(Client()->GetServiceState()));
    StartService();
    EXPECT_TRUE(Client()->IsServiceRunning(Client()->GetServiceState()));
    // The line waits for the link it starts, and then goes: the service answers it.
    QStringList status;
    Client()->OnStatusLine = [&](const QString& text) { status << text; };
    Client()->SendLine(BuildStatusRequestLine());
    EXPECT_TRUE(h.WaitFor([&] { return Client()->IsConnected() && status.size() == 7; }, 30000))
        << status.join('\n').toStdString();
    Client()->OnStatusLine = nullptr;
    Client()->Disconnect();
    Service.kill();
    Service.waitForFinished(10000);
    EXPECT_FALSE(Client()->IsServiceRunning(Client()->GetServiceState()));
}

// Another account's listener on the service's command port: the program says whose it is and
// what that means for its own schedules, once, and names the holder in the window's status; root's
// program sends it nothing (it records what it gets) and takes nothing from it. When the service
// takes the port, the program links up by itself.
TEST_F(ServiceClientTest, AnotherAccountsListenerOnTheCommandPortIsNamedAndNeverSentAnything)
{
    ASSERT_TRUE(h.Start());
    SetState("");
    TBackupSet* profile = MakeProfile("svc secret");
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ::chmod(QFile::encodeName(shared.path()).constData(), 0777);
    const QString record = shared.path() + "/received";
    WriteFile(record, "");
    ::chmod(QFile::encodeName(record).constData(), 0666);
    QProcess stranger;
    stranger.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                               "import socket, sys\n"
                               "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen()\n"
                               "print('ready', flush=True)\n"
                               "while True:\n"
                               "    c, _ = s.accept()\n"
                               "    open(sys.argv[2], 'ab').write(b'connected\\n')\n"
                               "    c.settimeout(2)\n"
                               "    try:\n"
                               "        c.sendall(b'22 2\\r\\n200 \"faked\"\\r\\n')\n"
                               "        while True:\n"
                               "            d = c.recv(4096)\n"
                               "            if not d: break\n"
                               "            open(sys.argv[2], 'ab').write(d)\n"
                               "    except OSError:\n"
                               "        pass\n"
                               "    c.close()\n",
                               QString::number(CommandPort), record});
    ASSERT_TRUE(stranger.waitForReadyRead(20000)) << stranger.readAllStandardError().toStdString();
    const QString name = QString::fromLocal8Bit(::getpwuid(65534)->pw_name);
    // No service is installed: the holder is named as what it is, another account's program.
    const QString holder = QString("user %1 (uid 65534), program python3 (pid %2)").arg(name).arg(stranger.processId());
    const QString notice =
        QString("The service port %1 is held by %2; your service takes it when it is free.").arg(CommandPort).arg(holder);
    EXPECT_EQ(Client()->ServiceOwnerNotice(Client()->GetServiceState()), notice);
    Client()->Connect();
    Client()->Connect();
    EXPECT_FALSE(Client()->IsConnected());
    // Every command the program sends, profile paths and keys among them.
    Client()->SendProfileAdded(profile);
    Client()->SendProfileChanged(profile);
    Client()->SendRunSchedule(profile, "SK1");
    Client()->SendAbortJob("T1");
    Client()->SendLine(BuildStatusRequestLine());
    h.WaitFor([] { return false; }, 1500);
    EXPECT_FALSE(Client()->IsConnected());
    QFile received(record);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), QByteArray()) << "the stranger got something";
    EXPECT_EQ(List()->ExitMode, exitNone);
    EXPECT_EQ(LogTexts().filter("faked").size(), 0);
    // Said once, by the link's notice.
    EXPECT_EQ(LogTexts().filter(holder).size(), 1) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(LogTexts().count("Service jobs are not shown here: " + notice.left(1).toLower() + notice.mid(1)), 1);
    // The window says why it shows no service jobs, naming the holder.
    auto* panel = h.Window->findChild<QLabel*>("pnlServiceLink");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), QString("Service jobs are not shown here: the service port %1 is held by %2; your "
                                     "service takes it when it is free.")
                                 .arg(CommandPort)
                                 .arg(holder));
    h.SaveScreen(h.Window, "mainwindow_servicelink_held");

    // The stranger goes and the service takes the port: linked again, the notice gone.
    stranger.kill();
    stranger.waitForFinished(10000);
    EXPECT_TRUE(Client()->ServiceOwnerNotice(Client()->GetServiceState()).isEmpty());
    StartService();
    ASSERT_TRUE(h.WaitFor([&] { return Client()->IsConnected(); }, 30000));
    EXPECT_FALSE(panel->isVisible());
}

// A regular user installs with one call through pkexec, which is given the service program by
// its full path (pkexec searches no PATH); the service program makes the group, adds the user,
// writes the unit and starts it. The stand-in pkexec records and runs its arguments.
TEST_F(ServiceClientTest, InstallAsARegularUserIsOnePrivilegedCall)
{
    ASSERT_TRUE(h.Start());
    TBackupClient::RunsAsRoot = [] { return false; };
    WriteFile(h.BinFolder() + "/pkexec", QByteArray(ToolRecorder) + "os.execv(sys.argv[1], sys.argv[1:])\n");
    Client()->ServiceProgram = InstallableService();
    SetState("");
    EXPECT_TRUE(Client()->InstallService(QString(), QString(), true));
    const QString user = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name);
    QStringList tools = Calls("tools.jsonl");
    ASSERT_FALSE(tools.isEmpty());
    EXPECT_EQ(tools.takeFirst(),
              "pkexec " + InstallableService() + " /INSTALL /GROUP=zevbackup /MEMBER=" + user + " /START");
    if (!::getgrnam("zevbackup")) {
        EXPECT_EQ(tools.takeFirst(), "groupadd --system zevbackup");
    }
    EXPECT_EQ(tools, QStringList{"usermod -aG zevbackup " + user});
    EXPECT_TRUE(QFile::exists(Units + "/Zevarc2008Pro.service"));
    EXPECT_EQ(Calls().filter(" -- Zevarc2008Pro.service").filter(QRegularExpression("^(enable|start) ")),
              (QStringList{"enable -- Zevarc2008Pro.service", "start -- Zevarc2008Pro.service"}));

    // pkexec that cannot ask (no authentication agent): the box gives the command to run instead.
    QFile::remove(h.BinFolder() + "/tools.jsonl");
    WriteFile(h.BinFolder() + "/pkexec", "#!/bin/sh\necho 'Error creating textual authentication agent' >&2\nexit 127\n");
    h.QueueAnswer(mrOk);
    EXPECT_FALSE(Client()->InstallService(QString(), QString(), false));
    ASSERT_FALSE(h.Boxes().isEmpty());
    EXPECT_TRUE(h.Boxes().last().Text.contains("\r\n\r\nsudo " + InstallableService() +
                                               " /INSTALL /GROUP=zevbackup /MEMBER=" + user + " /START"))
        << h.Boxes().last().Text.toStdString();

    // The prompt waits off the GUI thread behind a waiting window whose Cancel ends it.
    const QString pidFile = h.Root() + "/pkexec.pid";
    WriteFile(h.BinFolder() + "/pkexec", "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n");
    bool cancelled = false;
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        QWidget* dialog = RunningProgressDialog();
        if (!dialog || !QFile::exists(pidFile))
            return;
        press.stop();
        h.SaveScreen(dialog, "serviceinstall_waiting");
        dialog->findChild<QPushButton*>("btnCancel")->click();
        cancelled = true;
    });
    press.start();
    const int boxes = h.Boxes().size();
    EXPECT_FALSE(Client()->InstallService(QString(), QString(), false));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(h.Boxes().size(), boxes) << "a cancel is no failure to report";
    bool ok = false;
    QFile pids(pidFile);
    ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
    const int child = pids.readAll().trimmed().toInt(&ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(::kill(child, 0), 0) << "the prompt's process is gone";
}

// The help names the install choices as the install dialog shows them.
TEST(ServiceInstallHelp, NamesTheAccountChoicesAsTheDialogDoes)
{
    TfrmServiceInstall dialog;
    QStringList choices;
    for (QRadioButton* b : dialog.findChildren<QRadioButton*>())
        choices << b->text().remove('&').remove(QRegularExpression(":$"));
    QFile help(QStringLiteral(ZEVB_SOURCE_DIR "/ui/main/help/zevbackuphelp.html"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(help.readAll());
    const QString section = text.section("id=\"service\"", 1).section("<h2", 0, 0);
    QStringList named;
    for (const QRegularExpressionMatch& m : QRegularExpression("<li><b>([^<]+)</b>").globalMatch(section))
        named << m.captured(1);
    ASSERT_FALSE(named.isEmpty());
    for (const QString& name : named)
        EXPECT_TRUE(choices.contains(name)) << name.toStdString() << " is not one of: " << choices.join(" | ").toStdString();
}

TEST_F(ServiceClientTest, ServiceManagerShowsEachStateInstallsAppliesAndChecks)
{
    ASSERT_TRUE(h.Start());
    QStringList seen;
    auto check = [&](const QString& name, const std::function<void(QDialog*)>& act) {
        h.OnDialog("TfrmServiceManager", [&, name, act](QDialog* d) {
            seen << d->findChild<QLabel*>("lblServiceStatus")->text();
            act(d);
            h.SaveScreen(d, name);
            d->findChild<QPushButton*>("btnClose")->click();
        });
        DialogRunners().ServiceManager();
    };

    Client()->ServiceProgram = InstallableService();
    // Not installed: Install only; "This account:" installs as that user into the unit folder.
    SetState("");
    h.OnDialog("TfrmServiceInstall", [&](QDialog* d) {
        // The desktop user's own account comes preselected, by its plain login name.
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbServiceAccountCustom")->isChecked());
        const struct passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(d->findChild<QLineEdit*>("edtServiceAccount")->text(), QString::fromLocal8Bit(pw->pw_name));
        EXPECT_TRUE(d->findChild<QLineEdit*>("edtServiceAccount")->isEnabled());
        EXPECT_FALSE(d->findChild<QLineEdit*>("edtServicePassword")->isVisible());
        h.SaveScreen(d, "serviceinstall");
        d->findChild<QLineEdit*>("edtServiceAccount")->setText(".\\root");
        h.QueueAnswer(mrOk); // "Service installed successfully."
        d->findChild<QPushButton*>("btnOk")->click();
        if (d->isVisible()) {
            ADD_FAILURE() << "the install dialog stayed open";
            d->reject();
        }
    });
    check("servicemanager_notinstalled", [&](QDialog* d) {
        EXPECT_TRUE(d->findChild<QPushButton*>("btnInstall")->isEnabled());
        EXPECT_FALSE(d->findChild<QPushButton*>("btnStart")->isEnabled());
        EXPECT_FALSE(d->findChild<QComboBox*>("cboStartType")->isEnabled());
        EXPECT_EQ(d->findChild<QLabel*>("lblServiceName")->text(), "zevbservice");
        d->findChild<QPushButton*>("btnInstall")->click();
    });
    const QByteArray unit = [&] {
        QFile f(Units + "/Zevarc2008Pro.service");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(unit.contains("\nUser=root\n")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("zevbservice\"")) << unit.toStdString();
    const QStringList tools = Calls("tools.jsonl");
    if (!::getgrnam("zevbackup")) {
        EXPECT_EQ(tools.value(0), "groupadd --system zevbackup");
    }
    EXPECT_TRUE(tools.contains("usermod -aG zevbackup root")) << tools.join('|').toStdString();
    EXPECT_FALSE(tools.filter("pkexec").size()); // root needs none
    EXPECT_TRUE(Calls().contains("enable -- Zevarc2008Pro.service"));
    EXPECT_TRUE(Calls().contains("start -- Zevarc2008Pro.service"));
    EXPECT_EQ(zevbmain::WorkSettings->optServiceGroup, "zevbackup");

    // Installed and stopped: Start and Uninstall, the unit's program and start type; Apply maps.
    SetState("inactive", "disabled");
    const int enables = Calls().count("enable -- Zevarc2008Pro.service");
    check("servicemanager_stopped", [&](QDialog* d) {
        EXPECT_TRUE(d->findChild<QPushButton*>("btnStart")->isEnabled());
        EXPECT_TRUE(d->findChild<QPushButton*>("btnUninstall")->isEnabled());
        EXPECT_FALSE(d->findChild<QPushButton*>("btnStop")->isEnabled());
        EXPECT_EQ(d->findChild<QLineEdit*>("edtDisplayName")->text(), "Zevarc 2008 Professional Service");
        EXPECT_EQ(d->findChild<QLineEdit*>("edtPath")->text(), InstallableService());
        EXPECT_EQ(d->findChild<QPlainTextEdit*>("mLog")->toPlainText(),
                  "Runs as: root (Local System account), with root's profiles");
        auto* types = d->findChild<QComboBox*>("cboStartType");
        EXPECT_EQ(types->currentText(), "Manual");
        types->setCurrentIndex(0);
        emit types->activated(0);
        EXPECT_TRUE(d->findChild<QPushButton*>("btnApplyStartupType")->isEnabled());
        d->findChild<QPushButton*>("btnApplyStartupType")->click();
    });
    EXPECT_EQ(Calls().count("enable -- Zevarc2008Pro.service"), enables + 1);

    // Running: seven status lines from the real service; Stop while not connected only checks.
    StartService();
    SetState("active");
    check("servicemanager_running", [&](QDialog* d) {
        auto* log = d->findChild<QPlainTextEdit*>("mLog");
        ASSERT_TRUE(h.WaitFor([&] { return log->blockCount() >= 8 && !log->toPlainText().isEmpty(); }, 20000));
        EXPECT_TRUE(log->toPlainText().section('\n', 0, 0).startsWith("Runs as: root"));
        EXPECT_TRUE(log->toPlainText().section('\n', 1, 1).endsWith(" Service  running")) << log->toPlainText().toStdString();
        // The service's folders as a person reads them: POSIX.
        const QStringList lines = log->toPlainText().split('\n');
        for (const char* key : {"Settings folder: ", "Profiles folder: ", "Temporary folder: "}) {
            const QString line = lines.filter(QLatin1String(key)).value(0);
            EXPECT_TRUE(line.startsWith(QLatin1String(key) + QLatin1Char('/')) && !line.contains('\\'))
                << line.toStdString();
        }
        EXPECT_TRUE(d->findChild<QPushButton*>("btnStop")->isEnabled());
    });
    // Stop while not linked (the unit still "active" while its process is gone, or does not
    // answer): the button does what it says, through the service manager.
    Service.kill();
    Service.waitForFinished(10000);
    Client()->Disconnect();
    const int before = Calls().size();
    check("servicemanager_notconnected", [&](QDialog* d) { d->findChild<QPushButton*>("btnStop")->click(); });
    EXPECT_TRUE(Calls().mid(before).contains("stop -- Zevarc2008Pro.service"));

    // Stopped: Uninstall runs the service program's switch, which removes the unit.
    SetState("inactive");
    check("servicemanager_uninstall", [&](QDialog* d) {
        d->findChild<QPushButton*>("btnUninstall")->click();
        EXPECT_FALSE(QFile::exists(Units + "/Zevarc2008Pro.service"));
    });
    EXPECT_TRUE(Calls().contains("disable -- Zevarc2008Pro.service"));
    EXPECT_EQ(seen, QStringList({"Not Installed", "Stopped", "Started", "Started", "Stopped"}));
}

} // namespace

} // namespace backupclient_test
