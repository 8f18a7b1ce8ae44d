// Service jobs with the server in the test's own process: the test plays the main program over
// loopback connections, the jobs are test kinds that run until released or aborted, the
// schedules run on an injected clock and exit actions reach a recording back end.
#include "backupserver.h"
#include "serviceinsertmedia.h"
#include "servicelink.h"

#include "engine/jobs/backupthread.h"
#include "engine/media/zevcdrw.h"
#include "zevapplicationinfo.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "platform/dostime.h"
#include "platform/exitaction.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "../platform/testfiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMutex>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace servicejobs_test {

using zevb::platform::WindowsPath;
namespace pf = zevb::platform;

namespace {

// What the test jobs saw, and which of them may end.
struct JobControl {
    // One entry for each run of a job body, in the order the bodies began. The body fills it with
    // a braced list, so the order of these fields must match the order of the values there.
    struct Seen {
        QString Name;
        int Kind = 0;
        int RunBackupType = 0;
        int ProgressMode = -1;
        QByteArray ScheduleID;
        int Initiator = -1;
        QThread::Priority Priority = QThread::InheritPriority;
    };
    // Guards Runs and Released: the jobs touch both from their own threads while the test reads
    // and releases from the main one.
    QMutex Lock;
    QList<Seen> Runs;
    // Names stay here once added, so a later job of the same profile does not wait. The last run
    // of "long A" relies on this: it is released before it is started.
    QSet<QString> Released;
    bool IsReleased(const QString& name)
    {
        QMutexLocker l(&Lock);
        return Released.contains(name);
    }
    void Release(const QString& name)
    {
        QMutexLocker l(&Lock);
        Released.insert(name);
    }
    // Hands out a copy, so the test can go through the runs without holding the lock while further
    // jobs add theirs.
    QList<Seen> All()
    {
        QMutexLocker l(&Lock);
        return Runs;
    }
};

// A job that reports a caption, a detail, progress and a log line; one whose profile's name
// starts with "long" then waits until released or aborted.
class TestJob : public TBackupThread {
public:
    explicit TestJob(JobControl* control) : FControl(control) {}

protected:
    // One body serves all three kinds of run. The JobKind it records is what lets a test tell a
    // sync job from a backup.
    void Body()
    {
        {
            // The inner scope gives the lock back before the waiting loop. IsReleased takes the
            // same non-recursive mutex, so keeping it here would deadlock a "long" job.
            QMutexLocker l(&FControl->Lock);
            FControl->Runs.append({Profile->GetName(), JobKind, int(Profile->RunBackupType), ProgressMode,
                                   JobInfo->ScheduleID, JobInfo->Initiator, priority()});
        }
        SetStatusText(QStringLiteral("Working"));
        SetStatusDetail(QStringLiteral("Copying"));
        // One step of four done is the 25 percent that the first test expects in the job's
        // progress line.
        StepsTotal = 4;
        StepsDone = 1;
        UpdateProgress(true);
        LogLine(QStringLiteral("Copied: a.txt"));
        if (Profile->GetName().startsWith(QLatin1String("long")))
            while (JobRunning() && !FControl->IsReleased(Profile->GetName()))
                JobWait(10);
    }
    void RunBackup() override { Body(); }
    void RunSync() override { Body(); }
    void RunCleanup() override { Body(); }

private:
    // Not owned. It points to the fixture's Control, which is declared before the server and so is
    // destroyed after it.
    JobControl* FControl;
};

// Stands in for the real back end, so that a test asking for shutdown or stand-by only leaves an
// entry in Actions. It reports success for each request.
class RecordingExit : public pf::IExitActionBackend {
public:
    bool Perform(pf::ExitAction action) override
    {
        Actions << action;
        return true;
    }
    QList<pf::ExitAction> Actions;
};

// A received line in two readings: Tokens holds the split fields for exact comparison, Parsed the
// named values. Code repeats Parsed.Code for the matchers.
struct Line {
    int Code = 0;
    QStringList Tokens;
    TZEVBParsedCommandLine Parsed;
};

// Processes events until done() or the time is up.
bool Pump(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so something that came true during the last
    // round of events still counts, and a condition that already holds returns at once.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Server and client sockets share this thread, so neither side moves unless events are
        // processed here. A blocking wait on one end would stall the other.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

class ServiceJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        Profiles = FDir.path() + "/profiles";
        for (const QString& d : {Profiles, FDir.path() + "/common", FDir.path() + "/tmp", FDir.path() + "/logs"})
            ASSERT_TRUE(QDir().mkpath(d));
        // StartServer passes no folders to the server, so environment and saved settings have to
        // be in place before it is called. The variables hold for the whole process, hence
        // TearDown removes them.
        qputenv("ZEVB_COMMON_DATA", QFile::encodeName(FDir.path() + "/common"));
        qputenv("TMPDIR", QFile::encodeName(FDir.path() + "/tmp"));
        Exit = std::make_shared<RecordingExit>();
        pf::SetExitActionBackend(Exit);

        TZEVApplicationInfo identity;
        InitApplicationInfo(identity);
        TZVBSettings program(identity, progMain);
        TZEVBWorkSettings work(&program);
        work.FileName = program.ConfigDir + "worksettings.xml";
        // The settings hold Windows-style folder paths with a closing backslash, so the temporary
        // folder is converted before it is stored.
        work.optProfilesPath = WindowsPath(Profiles) + "\\";
        work.optLogsPath = WindowsPath(FDir.path() + "/logs") + "\\";
        // No fixed port, so tests do not collide with a port already in use. Connect asks the
        // running server for its actual port.
        work.optServiceCommandPort = 0;
        ASSERT_TRUE(work.Save());
    }
    void TearDown() override
    {
        // The server goes first, while the recording back end is still installed. In the opposite
        // order a late exit action could reach the real one and act on the machine running the
        // tests.
        Server.reset();
        pf::SetExitActionBackend(std::make_shared<pf::TSystemdExitActions>());
        qunsetenv("ZEVB_COMMON_DATA");
        qunsetenv("TMPDIR");
    }

    // The name becomes both the file name and the set's name, by which TestJob decides whether to
    // wait. The edit runs after the defaults and before saving, so it can change either. The
    // returned key addresses the profile in messages and in FindProfileByKey.
    QByteArray MakeProfile(const QString& name, const QByteArray& id,
                           const std::function<void(TBackupSet&)>& edit = {})
    {
        TBackupSet set(WindowsPath(Profiles + "/" + name + ".xml"), TBackupSet::cmNew);
        set.ProfileID = id;
        set.BackupFileName = name;
        if (edit)
            edit(set);
        EXPECT_TRUE(set.SaveProfile());
        return set.ProfileKey;
    }

    void StartServer()
    {
        Server = std::make_unique<TBackupServer>();
        // Factory and clock are set before Start, so no job or schedule can begin with the
        // defaults.
        Server->ThreadFactory = [this] { return new TestJob(&Control); };
        // ClockSet is looked at only here, so a test must set it before starting the server. The
        // clock reads Now at each call, so later assignments to Now move the time.
        if (ClockSet)
            Server->ScheduleClock = [this] { return Now; };
        QString error;
        ASSERT_TRUE(Server->Start(error)) << error.toStdString();
    }
    // Stops the server and gives the text of the log it saved.
    QString StopServer()
    {
        // The log is read only after the stop, as it is the stop that completes it. With several
        // files the last by name is taken; with none the text is empty, which makes the callers'
        // searches fail. The server object itself lives on until TearDown.
        Server->Stop();
        const QStringList logs = QDir(FDir.path() + "/logs").entryList({"*_srv*.txt"}, QDir::Files, QDir::Name);
        return logs.isEmpty() ? QString() : QString::fromUtf8(zevbtest::ReadFile(FDir.path() + "/logs/" + logs.last()));
    }

    struct Link : ServiceLink {
        QList<Line> Lines; // received, not yet taken
    };
    // Needs a started server. It returns only once the server counts the subscriber as connected;
    // a job started earlier could send lines that this link would miss.
    std::unique_ptr<Link> Connect()
    {
        auto link = std::make_unique<Link>();
        link->Command = std::make_unique<QTcpSocket>();
        link->Command->connectToHost(QHostAddress::LocalHost, Server->CommandPort());
        EXPECT_TRUE(Pump([&] { return link->Command->state() == QAbstractSocket::ConnectedState; }));
        // The same socket as Command, borrowed: notifications arrive on the connection that
        // carries the commands.
        link->Notify = link->Command.get();
        Send(*link, BuildSubscribeLine());
        EXPECT_TRUE(Pump([&] { return Server->NotificationConnected(); }));
        return link;
    }
    static void Read(Link& link)
    {
        // TCP keeps no line borders, so one read may bring several lines or a part of one. The
        // reader collects the bytes and the loop takes what is complete.
        if (link.Notify)
            link.Reader.Append(link.Notify->readAll());
        QString text;
        while (link.Reader.NextLine(text)) {
            Line line;
            line.Tokens = SplitMessageLine(text);
            line.Parsed.Line = text;
            ParseMessageLine(line.Parsed);
            line.Code = line.Parsed.Code;
            link.Lines << line;
        }
    }
    // Lines up to and including the first one that matches.
    static QList<Line> Until(Link& link, const std::function<bool(const Line&)>& match)
    {
        // Each line is given to the matcher once and in order of arrival, so a matcher may count.
        // Lines after the match stay in the link for the next call. On a timeout the test is
        // marked as failed but goes on with what had arrived.
        QList<Line> taken;
        bool found = false;
        Pump([&] {
            Read(link);
            while (!link.Lines.isEmpty() && !found) {
                taken << link.Lines.takeFirst();
                found = match(taken.last());
            }
            return found;
        });
        EXPECT_TRUE(found);
        return taken;
    }
    static std::function<bool(const Line&)> Code(int code, const QByteArray& key = {})
    {
        // Captured by value, because the matcher is used after this call has returned. An empty
        // key accepts the line of any profile.
        return [=](const Line& l) { return l.Code == code && (key.isEmpty() || l.Parsed.ProfileKey == key); };
    }
    // The seven status texts (lines before them are kept for later).
    static QStringList Status(Link& link)
    {
        // Also serves the tests as a marker: once the answer is complete, lines caused by earlier
        // commands on this connection have arrived too. That is how they show that a command
        // caused nothing. On a timeout fewer than seven texts come back, which is why callers
        // compare the size.
        Send(link, BuildStatusRequestLine());
        QStringList texts;
        QList<Line> other;
        Pump([&] {
            Read(link);
            while (!link.Lines.isEmpty()) {
                Line l = link.Lines.takeFirst();
                if (l.Code == smStatusLine)
                    texts << l.Parsed.Text;
                else
                    other << l;
            }
            return texts.size() >= 7;
        });
        // The lines set aside came before those still queued, so putting them in front keeps the
        // order of arrival.
        link.Lines = other + link.Lines;
        return texts;
    }

    QTemporaryDir FDir;
    QString Profiles;
    std::shared_ptr<RecordingExit> Exit;
    JobControl Control;
    std::unique_ptr<TBackupServer> Server;
    bool ClockSet = false;
    QDateTime Now;
};

} // namespace

TEST_F(ServiceJobs, ParallelJobsMirroredReannouncedAbortedAndOutlivingTheirProfile)
{
    const QByteArray keyA = MakeProfile("long A", "ID-A", [](TBackupSet& s) { s.ThreadPriority = 1; });
    // B asks for full progress, so the later check for minimal progress shows that the service
    // overrides the profile.
    const QByteArray keyB = MakeProfile("long B", "ID-B", [](TBackupSet& s) {
        s.JobProgressNotificationMode = zvbdefs::progressnotifFull;
    });
    StartServer();
    auto link = Connect();
    Send(*link, BuildRunProfileLine(keyA));
    Send(*link, BuildRunProfileLine(keyB));

    // Each job: 10 first, then (after the engine's header lines) its caption, detail, counters and
    // log line, all under its key and id.
    QByteArray ids[2];
    const QByteArray keys[2] = {keyA, keyB};
    int copied = 0;
    // The two jobs run at the same time and their lines may interleave, so the matcher counts the
    // log line from either job and stops at the second. The lines are then sorted by key.
    const QList<Line> seen = Until(*link, [&](const Line& l) {
        return l.Code == smJobLogLine && l.Parsed.LogText == "Copied: a.txt" && ++copied == 2;
    });
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        QList<Line> mine;
        for (const Line& l : seen)
            if (l.Parsed.ProfileKey == keys[j])
                mine << l;
        ASSERT_FALSE(mine.isEmpty());
        EXPECT_EQ(mine[0].Code, smJobStarted);
        ids[j] = mine[0].Parsed.JobID;
        EXPECT_TRUE(ids[j].startsWith('T'));
        QStringList reported;
        for (const Line& l : mine.mid(1)) {
            EXPECT_EQ(l.Parsed.JobID, ids[j]);
            if (l.Code != smJobLogLine || l.Parsed.LogText == "Copied: a.txt")
                reported << l.Tokens.join('|');
        }
        EXPECT_EQ(reported, (QStringList{"11|" + keys[j] + "|" + ids[j] + "|Working",
                                         "12|" + keys[j] + "|" + ids[j] + "|Copying",
                                         "13|" + keys[j] + "|" + ids[j] + "|0|0|25|0|0",
                                         "15|" + keys[j] + "|" + ids[j] + "|Copied: a.txt|0"}));
    }
    EXPECT_NE(ids[0], ids[1]);
    // Minimal progress whatever the profile says; the profile's priority; a run request has no schedule.
    const QList<JobControl::Seen> runs = Control.All();
    ASSERT_EQ(runs.size(), 2);
    for (const JobControl::Seen& r : runs) {
        EXPECT_EQ(r.ProgressMode, zvbdefs::progressnotifMinimal);
        EXPECT_TRUE(r.ScheduleID.isEmpty());
        EXPECT_EQ(r.Initiator, zvbdefs::jiZEVSchedule);
    }
    for (const JobControl::Seen& r : runs)
        EXPECT_EQ(r.Priority, r.Name == "long A" ? QThread::LowestPriority : QThread::NormalPriority);
    EXPECT_EQ(Status(*link).value(6), "Running jobs: 2");

    // A second start of a running profile is refused.
    Send(*link, BuildRunProfileLine(keyA));
    // The count stays at two since the running job holds its profile. The refusal itself is
    // checked at the end, as the [LOCKED] entry in the log.
    EXPECT_EQ(Status(*link).value(6), "Running jobs: 2");

    // A reconnecting main program hears of both jobs first, in start order.
    link->Command->disconnectFromHost();
    // The server must have noticed the disconnect before the next client subscribes; otherwise
    // Connect could take the old connection for the new one.
    ASSERT_TRUE(Pump([&] { return !Server->NotificationConnected(); }));
    link.reset();
    auto again = Connect();
    const QList<Line> first = Until(*again, Code(smJobStarted, keyB));
    // Two lines up to B's start mean that A's came before it and that nothing else was sent first.
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].Tokens, (QStringList{"10", keyA, ids[0]}));
    EXPECT_EQ(first[1].Tokens, (QStringList{"10", keyB, ids[1]}));

    // Each job event becomes its line; prompts send nothing and are answered as cancelled.
    TJobInfo* infoB = Server->FindJob(ids[1].toLower());
    ASSERT_NE(infoB, nullptr);
    // Values chosen for their edge cases. Quotes are doubled, the carriage return and line feed
    // each become a space so the message stays on one line, 5000000000 does not fit in 32 bits,
    // and -1 seconds is written as unsigned, 4294967295.
    TZEVJobProgress p;
    p.StatusText = "Say \"hi\"";
    p.StatusDetail = "two\r\nlines";
    p.TotalFiles = 3;
    p.TotalSize = 5000000000;
    p.Percent = 40;
    p.ItemPercent = 7;
    p.ElapsedSeconds = -1;
    p.CurrentItem = "C:\\data\\ü.txt";
    p.LogText = "warned";
    p.LogLevel = 1;
    p.Result = 1;
    const struct {
        int Kind;
        QString Expected; // empty: nothing sent
    } events[] = {
        {jeStatusText, "11 " + keyB + " " + ids[1] + " \"Say \"\"hi\"\"\""},
        {jeStatusDetail, "12 " + keyB + " " + ids[1] + " \"two  lines\""},
        {jeProgress, "13 " + keyB + " " + ids[1] + " 3 5000000000 40 7 4294967295"},
        {jeCurrentItem, "14 " + keyB + " " + ids[1] + " \"C:\\data\\ü.txt\""},
        {jeLogLine, "15 " + keyB + " " + ids[1] + " \"warned\"1"},
        {jePhase, {}}, {jeLocateArchive, {}}, {jeSelectVolume, {}}, {jeFTPConnection, {}},
        {jeArchivePassword, {}}, {10, {}}, {11, {}}, {jeEncryptionPassword, {}},
    };
    for (const auto& e : events) {
        Server->JobEvent(*infoB, e.Kind, p);
        Send(*again, BuildStatusRequestLine()); // a marker after the event's line
        // Stops at the first of the seven status lines. The event's own line, if there is one,
        // lies before it, so one line means nothing was sent and two mean one was.
        const QList<Line> got = Until(*again, Code(smStatusLine));
        // Takes the six remaining status lines, as the counter starts at 1 and stops at 7. Left in
        // place, they would be taken for the answer to the next event.
        Until(*again, [n = 1](const Line&) mutable { return ++n == 7; });
        SCOPED_TRACE(e.Kind);
        if (e.Expected.isEmpty())
            EXPECT_EQ(got.size(), 1);
        else {
            ASSERT_EQ(got.size(), 2);
            EXPECT_EQ(got[0].Parsed.Line, e.Expected);
        }
    }
    EXPECT_TRUE(Server->LocateArchive(*infoB, "a.zip").isEmpty());
    EXPECT_TRUE(Server->SelectVolume(*infoB, "a.z01").isEmpty());
    EXPECT_EQ(Server->EnterPassword("t", "d", true, false).ModalResult, mrOwnerCancel);
    TZEVFTPConnectionParams ftp;
    EXPECT_EQ(Server->FTPConnection(ftp), mrOwnerCancel);

    // Abort: 20 with 2, and the profile may run again.
    Send(*again, BuildAbortJobLine(ids[0]));
    const QList<Line> aborted = Until(*again, Code(smJobFinished, keyA));
    EXPECT_EQ(aborted.last().Tokens, (QStringList{"20", keyA, ids[0], "2"}));
    // The finished line alone is not taken as proof that the profile is free, so the flag is
    // awaited separately.
    ASSERT_TRUE(Pump([&] { return !Server->FindProfileByKey(keyA)->Running; }));
    EXPECT_EQ(Server->FindProfileByKey(keyA)->RunningJob, nullptr);
    Send(*again, BuildAbortJobLine("T-unknown"));

    // B's profile is deleted while it runs: the job ends under its own key.
    Send(*again, BuildProfileDeletedLine(keyB));
    // Only A is still registered, while B's job runs on. Its end must still carry the key of the
    // profile that is gone.
    EXPECT_EQ(Status(*again).value(4), "Registered profiles: 1");
    Control.Release("long B");
    const QList<Line> ended = Until(*again, Code(smJobFinished));
    EXPECT_EQ(ended.last().Tokens, (QStringList{"20", keyB, ids[1], "0"}));
    ASSERT_TRUE(Pump([&] { return Server->RunningJobs() == 0; }));
    EXPECT_EQ(Status(*again).value(6), "Running jobs: 0");

    // Released before it starts, this run passes straight through and ends with 0, where the
    // aborted one gave 2.
    Control.Release("long A");
    Send(*again, BuildRunProfileLine(keyA));
    EXPECT_EQ(Until(*again, Code(smJobFinished)).last().Parsed.JobResult, 0);

    const QString log = StopServer();
    for (const char* text : {"Backup started: long A", "Backup started: long B", "Backup finished: long A [ABORTED]",
                             "Backup finished: long B [SUCCESS]", "Backup finished: long A [SUCCESS]",
                             "Cannot open backup set: long A [LOCKED]"})
        EXPECT_TRUE(log.contains(text)) << text << "\n" << log.toStdString();
}

TEST_F(ServiceJobs, ExitModesWaitForTheLastJobAndAreHandedOverOrCarriedOut)
{
    // What each mode must lead to: the notice and number sent to a connected main program, and the
    // action carried out when there is none.
    const struct {
        zvbdefs::TZEVExitMode Mode;
        const char* Notice;
        pf::ExitAction Action;
    } modes[] = {
        {zvbdefs::exitShutDown, "The system will shut down.", pf::ExitAction::ShutDown},
        {zvbdefs::exitHibernate, "The system hibernate.", pf::ExitAction::Hibernate},
        {zvbdefs::exitStandby, "Stand by.", pf::ExitAction::Suspend},
    };
    QByteArray keys[3];
    for (int i = 0; i < 3; ++i)
        keys[i] = MakeProfile(QString("mode %1").arg(i), "ID-M" + QByteArray::number(i),
                              [&](TBackupSet& s) { s.ExitMode = modes[i].Mode; });
    const QByteArray app = MakeProfile("app", "ID-APP", [](TBackupSet& s) { s.ExitMode = zvbdefs::exitApplication; });
    const QByteArray longKey = MakeProfile("long W", "ID-W");
    StartServer();
    auto link = Connect();

    // Connected: the notice and 22 with the mode's number, nothing carried out.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Send(*link, BuildRunProfileLine(keys[i]));
        Until(*link, Code(smJobFinished));
        const QList<Line> tail = Until(*link, Code(smExitMode));
        // Exactly two lines after the job's end: the notice, then the mode.
        ASSERT_EQ(tail.size(), 2);
        EXPECT_EQ(tail[0].Tokens, (QStringList{"200", modes[i].Notice}));
        EXPECT_EQ(tail[1].Tokens, (QStringList{"22", QString::number(modes[i].Mode)}));
    }
    // The application's exit mode is not the service's business.
    Send(*link, BuildRunProfileLine(app));
    Until(*link, Code(smJobFinished));
    ASSERT_TRUE(Pump([&] { return Server->RunningJobs() == 0; }));
    EXPECT_EQ(Status(*link).size(), 7);
    EXPECT_TRUE(link->Lines.isEmpty());

    // A job asking for stand-by ends while another runs: the request waits for the other.
    Send(*link, BuildRunProfileLine(longKey));
    // Waits for a line from the long job, so that it is certain to be running when the stand-by
    // job ends.
    Until(*link, Code(smJobLogLine, longKey));
    Send(*link, BuildRunProfileLine(keys[2]));
    Until(*link, Code(smJobFinished, keys[2]));
    ASSERT_TRUE(Pump([&] { return Server->RunningJobs() == 1; }));
    EXPECT_EQ(Status(*link).size(), 7);
    for (const Line& l : link->Lines) // only the other job's lines
        EXPECT_EQ(l.Parsed.ProfileKey, longKey) << l.Parsed.Line.toStdString();
    Control.Release("long W");
    const QList<Line> last = Until(*link, Code(smExitMode));
    // Lines of the long job that were not yet taken may come before these, so only the last three
    // are compared: its end, the notice and the mode. The mode requested by the other job is thus
    // sent after the last job has ended.
    ASSERT_GE(last.size(), 3);
    const qsizetype n = last.size();
    EXPECT_EQ(last[n - 3].Tokens.mid(0, 2), (QStringList{"20", longKey}));
    EXPECT_EQ(last[n - 2].Tokens, (QStringList{"200", "Stand by."}));
    EXPECT_EQ(last[n - 1].Tokens, (QStringList{"22", "4"}));
    EXPECT_TRUE(Exit->Actions.isEmpty());

    // Without a main program the service carries the mode out itself.
    link->Command->disconnectFromHost();
    // The service chooses between handing over and acting by whether a main program is connected,
    // so it must have seen the disconnect first.
    ASSERT_TRUE(Pump([&] { return !Server->NotificationConnected(); }));
    for (int i = 0; i < 3; ++i) {
        Exit->Actions.clear();
        // Started directly on the server, as there is no connection left to send a command
        // through.
        ASSERT_TRUE(Server->StartServiceJob(Server->FindProfileByKey(keys[i]), {}, zvbdefs::jiZEVSchedule, jkBackup));
        ASSERT_TRUE(Pump([&] { return Server->RunningJobs() == 0; }));
        EXPECT_EQ(Exit->Actions, QList<pf::ExitAction>{modes[i].Action});
    }
}

TEST_F(ServiceJobs, SchedulesStartTheirJobsWithTheScheduleBackupType)
{
    ClockSet = true;
    // One minute before the daily time of 10:00, from which follow the due time and the timer
    // interval of 60000 milliseconds checked below.
    Now = QDateTime(QDate(2027, 3, 2), QTime(9, 59));
    auto schedule = [](TBackupSet& s, const QByteArray& id, bool enabled, zvbdefs::TZEVBBackupType type) {
        TZEVScheduleParams* p = s.GetSchedules()->Add();
        p->ScheduleID = id;
        p->Enabled = enabled;
        p->RecurringType = zvbdefs::zsrkDaily;
        p->DailyEveryWeekDay = false;
        p->StartDateTime = int(pf::DateTimeToDos(QDateTime(QDate(2027, 1, 1), QTime(0, 0))));
        // Only the time of day counts: the date here is 1 January, yet the first due time is 10:00
        // on 2 March.
        p->DayFreqOneshotTime = int(pf::DateTimeToDos(QDateTime(QDate(2027, 1, 1), QTime(10, 0))));
        p->BackupType = type;
    };
    const QByteArray diff = MakeProfile("diff", "ID-D", [&](TBackupSet& s) {
        schedule(s, "D-FULL", false, zvbdefs::bkFull);
        schedule(s, "D1", true, zvbdefs::bkDifferential);
    });
    const QByteArray sync = MakeProfile("sync", "ID-S", [&](TBackupSet& s) {
        s.BackupSetType = zvbdefs::bsSync;
        schedule(s, "S1", false, zvbdefs::bkFull);
    });
    const QByteArray enc = MakeProfile("enc", "ID-E", [&](TBackupSet& s) {
        s.BackupSetType = zvbdefs::bsEncrypt;
        schedule(s, "E1", false, zvbdefs::bkFull);
    });
    StartServer();
    auto link = Connect();
    TBackupScheduler* scheduler = Server->Scheduler();
    // Four schedules exist in the three profiles, but only D1 is enabled, so only that one is
    // planned.
    ASSERT_EQ(scheduler->Count(), 1);
    EXPECT_EQ(scheduler->NextDue(0), QDateTime(QDate(2027, 3, 2), QTime(10, 0)));
    EXPECT_EQ(scheduler->TimerInterval(), 60000);

    Now = QDateTime(QDate(2027, 3, 2), QTime(10, 0, 1));
    // Called directly after moving the clock one second past the due time, so the test does not
    // wait for a real timer.
    scheduler->CheckDue();
    const QList<Line> lines = Until(*link, Code(smJobFinished, diff));
    EXPECT_EQ(lines.first().Code, smJobStarted);
    auto idle = [&] { return Pump([&] { return Server->RunningJobs() == 0; }); };
    ASSERT_TRUE(idle());
    ASSERT_EQ(Control.All().size(), 1);
    EXPECT_EQ(Control.All()[0].RunBackupType, zvbdefs::bkDifferential);
    EXPECT_EQ(Control.All()[0].ScheduleID, "D1");
    // The schedule's type applies to its own run only: the job saw differential, and afterwards
    // the profile is back at the default.
    EXPECT_EQ(Server->FindProfileByKey(diff)->RunBackupType, zvbdefs::bkDefault);
    EXPECT_EQ(scheduler->NextDue(0), QDateTime(QDate(2027, 3, 3), QTime(10, 0)));

    // Run now (6): disabled schedules too; ids without case; a sync profile runs a sync job; an
    // encryption profile and an unknown schedule start nothing.
    Send(*link, BuildRunScheduleLine(diff, "d-full"));
    Until(*link, Code(smJobFinished, diff));
    ASSERT_TRUE(idle());
    Send(*link, BuildRunScheduleLine(sync, "S1"));
    Until(*link, Code(smJobFinished, sync));
    ASSERT_TRUE(idle());
    Send(*link, BuildRunScheduleLine(enc, "E1"));
    Send(*link, BuildRunScheduleLine(diff, "nope"));
    EXPECT_EQ(Status(*link).size(), 7);
    EXPECT_TRUE(link->Lines.isEmpty());
    const QList<JobControl::Seen> runs = Control.All();
    // The runs of D1, D-FULL and S1. The requests for the encryption profile and the unknown
    // schedule added none.
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[1].RunBackupType, zvbdefs::bkFull);
    EXPECT_EQ(runs[1].ScheduleID, "D-FULL");
    EXPECT_EQ(runs[2].Kind, jkSync);
    // The sync job runs with the default type although its schedule says full.
    EXPECT_EQ(runs[2].RunBackupType, zvbdefs::bkDefault);

    // A refused start leaves no schedule type behind for the next run.
    ASSERT_TRUE(QFile(Profiles + "/_prlck.dat").open(QIODevice::WriteOnly));
    Send(*link, BuildRunScheduleLine(diff, "D1"));
    EXPECT_EQ(Status(*link).size(), 7);
    EXPECT_EQ(Server->FindProfileByKey(diff)->RunBackupType, zvbdefs::bkDefault);
    ASSERT_TRUE(QFile::remove(Profiles + "/_prlck.dat"));

    const QString log = StopServer();
    for (const char* text : {"Backup started: diff", "Synchronization finished: sync [SUCCESS]",
                             "Cannot run: Backup diff. Profiles are disabled."})
        EXPECT_TRUE(log.contains(text)) << text << "\n" << log.toStdString();
}

TEST_F(ServiceJobs, StopAbortsRunningJobsAndSendsTheirEnd)
{
    // The exit mode is set so that the test can show the stop ignoring it, even though this is the
    // last job to end.
    const QByteArray key = MakeProfile("long S", "ID-S", [](TBackupSet& s) { s.ExitMode = zvbdefs::exitShutDown; });
    StartServer();
    auto link = Connect();
    Send(*link, BuildRunProfileLine(key));
    // The stop must meet a running job, so the test first waits for a log line. Any line of the
    // job carries its id.
    const QByteArray id = Until(*link, Code(smJobLogLine)).first().Parsed.JobID;
    const QString log = StopServer();
    // Read after the server has stopped: what it sent before closing is still waiting in the
    // client's socket.
    const QList<Line> end = Until(*link, Code(smJobFinished));
    EXPECT_EQ(end.last().Tokens, (QStringList{"20", key, id, "2"}));
    // A stopping service powers nothing off.
    Read(*link);
    for (const Line& l : link->Lines)
        EXPECT_NE(l.Code, smExitMode);
    EXPECT_TRUE(Exit->Actions.isEmpty());
    const int ended = log.indexOf("Backup finished: long S [ABORTED]");
    EXPECT_GE(ended, 0) << log.toStdString();
    // The job's end must be logged before the closing entry, which shows that the stop waits for
    // aborted jobs.
    EXPECT_GT(log.indexOf(" exiting."), ended);
}

TEST_F(ServiceJobs, RefusedPreparationStillEndsTheMirrorAndFreesTheProfile)
{
    const QByteArray key = MakeProfile("gone", "ID-G");
    StartServer();
    auto link = Connect();
    const QString file = Profiles + "/gone.xml";
    // Moved after the server has registered the profile, so the start is accepted and the failure
    // comes only when the job is prepared.
    ASSERT_TRUE(QFile::rename(file, file + ".away"));
    Send(*link, BuildRunProfileLine(key));
    const QList<Line> lines = Until(*link, Code(smJobFinished));
    // Only start and end are sent. The result is 1 and the job's body did not run, as the empty
    // list of runs shows below.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].Code, smJobStarted);
    EXPECT_EQ(lines[1].Tokens, (QStringList{"20", key, lines[0].Parsed.JobID, "1"}));
    ASSERT_TRUE(Pump([&] { return Server->RunningJobs() == 0; }));
    EXPECT_TRUE(Control.All().isEmpty());
    // Back in place, the profile runs again.
    ASSERT_TRUE(QFile::rename(file + ".away", file));
    Send(*link, BuildRunProfileLine(key));
    EXPECT_EQ(Until(*link, Code(smJobFinished)).last().Parsed.JobResult, 0);
    const QString log = StopServer();
    EXPECT_TRUE(log.contains("Backup finished: gone [ERROR]")) << log.toStdString();
}

// The insert-media prompt of a service job, answered from the drive as it is.
TEST(ServiceInsertMedia, AnswersFromTheDiscInTheDrive)
{
    QTemporaryDir dir;
    TZEVBWorkSettings work;
    TZEVCDRW writer;
    writer.WorkSettings = &work;
    // Each drive is a letter mapped to an image file. A lower-case or empty device must come back
    // as "T:". Erasing is refused for such a file, and an image in a folder that does not exist
    // counts as no writable disc.
    const struct {
        QStringList Drives;
        QString Device;
        bool Erase;
        int Result;
        QString Error;
    } cases[] = {
        {{"T=stdio:" + dir.filePath("disc.iso")}, "t:", false, mrOwnerOk, ""},
        {{"T=stdio:" + dir.filePath("disc.iso")}, "", false, mrOwnerOk, ""},
        {{"T=stdio:" + dir.filePath("disc.iso")}, "T:", true, mrOwnerCancel, "Disc is not erasable."},
        {{"T=stdio:" + dir.filePath("missing/folder/disc.iso")}, "T:", false, mrOwnerCancel,
         "Please insert a writable disc."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Drives.join(' ').toStdString() + " " + c.Device.toStdString());
        work.CDRWDrives = c.Drives;
        TZEVBInsertMedia media;
        media.Device = c.Device;
        media.Erase = c.Erase;
        media.ImportSessions = true;
        media.WriteSpeed = 99; // not offered: the fastest
        EXPECT_EQ(ServiceInsertMedia(writer, media), c.Result);
        EXPECT_EQ(media.ErrorText, c.Error);
        // On a refusal only the result and the error text are checked, not the other fields.
        if (c.Result == mrOwnerOk) {
            EXPECT_EQ(media.Device, "T:");
            EXPECT_EQ(media.WriteSpeed, 0);
            EXPECT_TRUE(media.ImportSessions);
        }
    }
}

} // namespace servicejobs_test
