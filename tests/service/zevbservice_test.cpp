// The service program run for real: foreground, its own settings, profiles folder and ports;
// the test plays the main program over loopback connections.
#include "childsignal.h"
#include "privateports.h"
#include "installable.h"
#include "zevbservicelink.h"
#include "zevapplicationinfo.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "zevlogfileproperties.h"
#include "platform/dostime.h"
#include "platform/filelock.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "../platform/testfiles.h"
#include "plugins_jobhelper.h"
#include "plugins_testutil.h"
#include "servicelink.h"
#include "standinsystemctl.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace zevbservice_test {

using zevb::platform::WindowsPath;
using zevbtest::ReadFile;
using zevbtest::WriteFile;

namespace {

struct ScheduleSpec {
    QByteArray ID;
    bool Enabled;
    zvbdefs::TZEVSchedulerEngine Engine;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        Profiles = FDir.path() + "/profiles";
        Outside = FDir.path() + "/outside";
        for (const QString& d : {Profiles, Outside, FDir.path() + "/common", FDir.path() + "/tmp", FDir.path() + "/logs"})
            ASSERT_TRUE(QDir().mkpath(d));
        ::chmod(QFile::encodeName(FDir.path()).constData(), 0755); // the unprivileged client runs python there
        qputenv("ZEVB_COMMON_DATA", QFile::encodeName(FDir.path() + "/common"));
        qputenv("TMPDIR", QFile::encodeName(FDir.path() + "/tmp"));
    }
    void TearDown() override
    {
        if (FService.state() != QProcess::NotRunning) {
            FService.kill();
            FService.waitForFinished(10000);
        }
        qunsetenv("ZEVB_COMMON_DATA");
        qunsetenv("TMPDIR");
    }

    // The work settings the service reads (the test's process is the main program).
    void WriteSettings(const QString& group = QString(), const QString& unitFolder = QString(),
                       const QString& logs = QString(), int commandPort = 0)
    {
        TZEVApplicationInfo identity;
        InitApplicationInfo(identity);
        TZVBSettings program(identity, progMain);
        TZEVBWorkSettings work(&program);
        work.FileName = program.ConfigDir + "worksettings.xml";
        SettingsFolder = program.ConfigDir;
        work.optProfilesPath = WindowsPath(Profiles) + "\\";
        work.optLogsPath = WindowsPath(logs.isEmpty() ? FDir.path() + "/logs" : logs) + "\\";
        work.optServiceCommandPort = commandPort;
        work.optServiceGroup = group;
        if (!unitFolder.isEmpty())
            work.optServiceUnitFolder = unitFolder;
        ASSERT_TRUE(work.Save());
        DisplayName = identity.GetDisplayName();
    }

    // A profile file with an identifier and schedules; its key on the link.
    QByteArray MakeProfile(const QString& posixPath, const QByteArray& id, const QList<ScheduleSpec>& schedules = {},
                           const std::function<void(TBackupSet&)>& edit = {})
    {
        TBackupSet set(WindowsPath(posixPath), TBackupSet::cmNew);
        EXPECT_TRUE(set.LoadProfileData()); // the items live in the data file
        set.ProfileID = id;
        if (edit)
            edit(set);
        for (const ScheduleSpec& s : schedules) {
            TZEVScheduleParams* p = set.GetSchedules()->Add();
            p->ScheduleID = s.ID;
            p->Enabled = s.Enabled;
            p->SchedulerEngine = s.Engine;
        }
        EXPECT_TRUE(set.SaveProfile());
        return set.ProfileKey;
    }
    static QByteArray KeyOf(const QString& posixPath) { return TBackupSet(WindowsPath(posixPath)).ProfileKey; }

    void StartService(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      const QString& program = ZEVB_SERVICE_PROGRAM, const QStringList& arguments = {})
    {
        FService.setProcessEnvironment(env);
        FService.setProgram(program);
        FService.setArguments(arguments);
        FService.setProcessChannelMode(QProcess::SeparateChannels);
        FService.start();
        ASSERT_TRUE(FService.waitForStarted(10000));
        while (!FService.canReadLine() && FService.waitForReadyRead(20000)) {
        }
        bool ok = false;
        Port = quint16(FService.readLine().trimmed().toUInt(&ok));
        ASSERT_TRUE(ok && Port != 0) << FService.readAllStandardError().toStdString();
    }

    // A command connection; with notify, subscribed to the service's notifications.
    using Link = ServiceLink;
    std::unique_ptr<Link> Connect(bool notify = true)
    {
        auto link = std::make_unique<Link>();
        link->Command = std::make_unique<QTcpSocket>();
        link->Command->connectToHost(QHostAddress::LocalHost, Port);
        EXPECT_TRUE(link->Command->waitForConnected(10000));
        link->Notify = link->Command.get();
        if (notify)
            Send(*link, BuildSubscribeLine());
        return link;
    }
    // The texts of the seven status lines, asked after every line sent before.
    static QStringList Status(Link& link)
    {
        Send(link, BuildStatusRequestLine());
        QStringList texts;
        QString line;
        while (texts.size() < 7) {
            while (link.Reader.NextLine(line)) {
                TZEVBParsedCommandLine cmd;
                cmd.Line = line;
                ParseMessageLine(cmd);
                EXPECT_EQ(cmd.Code, smStatusLine);
                texts << cmd.Text;
            }
            if (texts.size() >= 7 || !link.Notify->waitForReadyRead(10000))
                break;
            link.Reader.Append(link.Notify->readAll());
        }
        return texts;
    }
    // The lines up to and including the first one with the code.
    static QList<TZEVBParsedCommandLine> Until(Link& link, int code)
    {
        QList<TZEVBParsedCommandLine> lines;
        QString line;
        while (true) {
            while (link.Reader.NextLine(line)) {
                TZEVBParsedCommandLine cmd;
                cmd.Line = line;
                ParseMessageLine(cmd);
                lines << cmd;
                if (cmd.Code == code)
                    return lines;
            }
            if (!link.Notify->waitForReadyRead(20000)) {
                ADD_FAILURE() << "no line " << code;
                return lines;
            }
            link.Reader.Append(link.Notify->readAll());
        }
    }
    static QString Count(Link& link, int index) { return Status(link).value(index).section(QLatin1String(": "), 1); }

    int StopService()
    {
        SignalChild(FService, SIGTERM);
        EXPECT_TRUE(FService.waitForFinished(30000));
        return FService.exitCode();
    }
    // The text of the newest log the service saved.
    QString ServiceLog() const
    {
        const QStringList logs = QDir(FDir.path() + "/logs").entryList({"*_srv*.txt"}, QDir::Files, QDir::Name);
        return logs.isEmpty() ? QString() : QString::fromUtf8(ReadFile(FDir.path() + "/logs/" + logs.last()));
    }
    // A folder for the stand-in systemctl and the environment that finds it first.
    QProcessEnvironment StandInPath(const QString& bin)
    {
        EXPECT_TRUE(QDir().mkpath(bin));
        WriteFile(bin + "/systemctl", StandIn);
        ::chmod(QFile::encodeName(bin + "/systemctl").constData(), 0755);
        // Never the system's own user database tools.
        for (const char* tool : {"groupadd", "usermod"}) {
            WriteFile(bin + "/" + tool, ToolRecorder);
            ::chmod(QFile::encodeName(bin + "/" + tool).constData(), 0755);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin + ":" + env.value("PATH"));
        return env;
    }
    // A home folder for a service run as a regular user: its settings (found from the home
    // folder alone), profiles and logs inside it.
    QString MakeUserHome(const QString& group = QString())
    {
        const QString home = FDir.path() + "/home";
        const QString data = home + "/.local/share";
        EXPECT_TRUE(QDir().mkpath(data));
        const QByteArray rootData = qgetenv("ZEVB_COMMON_DATA");
        qputenv("ZEVB_COMMON_DATA", QFile::encodeName(data));
        const QString rootProfiles = Profiles;
        Profiles = home + "/profiles";
        WriteSettings(group, QString(), home + "/logs");
        qputenv("ZEVB_COMMON_DATA", rootData);
        Profiles = rootProfiles;
        const QString userSettings = zevb::platform::NativePath(SettingsFolder + "worksettings.xml");
        EXPECT_TRUE(QFile::exists(userSettings) && userSettings.startsWith(data)) << userSettings.toStdString();
        EXPECT_TRUE(QDir().mkpath(home + "/profiles"));
        EXPECT_TRUE(QDir().mkpath(home + "/logs"));
        return home;
    }
    // The service run as the user, who is given the home folder.
    void StartAsUser(const struct passwd* user, const QString& home)
    {
        QProcess chown;
        chown.start("chown", {"-R", QStringLiteral("%1:%2").arg(user->pw_uid).arg(user->pw_gid), home});
        ASSERT_TRUE(chown.waitForFinished(30000));
        ASSERT_EQ(chown.exitCode(), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"ZEVB_COMMON_DATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR", "ZEVB_REGISTRY_ROOT"})
            env.remove(name);
        env.insert("HOME", home);
        env.insert("USER", QString::fromLocal8Bit(user->pw_name));
        env.insert("LOGNAME", QString::fromLocal8Bit(user->pw_name));
        StartService(env, "/usr/bin/setpriv",
                     {QStringLiteral("--reuid=%1").arg(user->pw_uid), QStringLiteral("--regid=%1").arg(user->pw_gid),
                      "--clear-groups", ZEVB_SERVICE_PROGRAM});
    }
    // The group user 65534 belongs to (its primary group).
    static QString NobodysGroup()
    {
        const group* nobodyGroup = ::getgrgid(65534);
        EXPECT_NE(nobodyGroup, nullptr);
        return nobodyGroup ? QString::fromLocal8Bit(nobodyGroup->gr_name) : QString();
    }
    // A client of user 65534 that deletes the profile and stays connected for a while.
    void RunClientAsNobody(const QString& key, const char* stay)
    {
        const QString script = FDir.path() + "/client.py";
        WriteFile(script, "import socket, sys, time\n"
                          "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                          "s.sendall(('2 ' + sys.argv[2] + '\\r\\n').encode())\n"
                          "time.sleep(float(sys.argv[3]))\n");
        ::chmod(QFile::encodeName(script).constData(), 0644);
        QProcess client;
        client.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", script,
                                 QString::number(Port), key, stay});
        ASSERT_TRUE(client.waitForFinished(20000));
        ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    }
    QStringList FindNamed(const QString& part) const
    {
        QStringList found;
        QDirIterator it(FDir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().contains(part))
                found << it.filePath();
        return found;
    }

    QTemporaryDir FDir;
    QProcess FService;
    QString Profiles, Outside, SettingsFolder, DisplayName;
    quint16 Port = 0;
};

const auto kOwn = zvbdefs::schedulerZEVV1;
const auto kWin = zvbdefs::schedulerWin;

} // namespace

TEST_F(ServiceTest, RegistryFollowsTheCommandsAndTheStatusCountsIt)
{
    WriteSettings();
    const QByteArray key1 = MakeProfile(Profiles + "/a: Grüße.xml", "ID-A",
                                        {{"S1", true, kOwn}, {"S2", false, kOwn}, {"S3", true, kWin}});
    MakeProfile(Profiles + "/b copy.xml", "id-a", {{"S1", true, kOwn}}); // same ProfileID
    const QByteArray key2 = MakeProfile(Profiles + "/c.xml", "ID-C");
    ASSERT_TRUE(QDir().mkpath(Profiles + "/folder.xml"));
    MakeProfile(Outside + "/far.xml", "ID-FAR", {{"F1", true, kOwn}});
    ASSERT_TRUE(QFile::link(Outside + "/far.xml", Profiles + "/link.xml"));
    StartService();
    auto link = Connect();

    const QStringList status = Status(*link);
    ASSERT_EQ(status.size(), 7);
    EXPECT_EQ(status[0], DisplayName + " Service  running");
    // Folders as a person reads them, in POSIX form (the Service Manager shows these lines).
    EXPECT_EQ(status[1], "Settings folder: " + FDir.path() + "/common/ZEV Soft/Zevarc 2008 Professional/")
        << SettingsFolder.toStdString();
    EXPECT_EQ(status[2], "Profiles folder: " + Profiles + "/");
    EXPECT_TRUE(status[3].startsWith("Temporary folder: " + FDir.path() + "/tmp/")) << status[3].toStdString();
    EXPECT_EQ(status[4], "Registered profiles: 2");
    EXPECT_EQ(status[5], "Registered schedules: 1");
    EXPECT_EQ(status[6], "Running jobs: 0");

    // Paths outside the profiles folder, directly or through a link, register nothing.
    Send(*link, BuildProfileAddedLine("BPx", WindowsPath(Outside + "/far.xml")));
    Send(*link, BuildProfileAddedLine("BPx", WindowsPath(Profiles + "/link.xml")));
    Send(*link, BuildProfileAddedLine("BPx", WindowsPath(Profiles + "/../outside/far.xml")));
    Send(*link, BuildProfileAddedLine("BPx", WindowsPath(Profiles + "/folder.xml")));
    EXPECT_EQ(Count(*link, 4), "2");

    // Added, moved, then removed under its new key.
    const QByteArray key3 = MakeProfile(Profiles + "/new \"one\".xml", "ID-N", {{"N1", true, kOwn}});
    Send(*link, BuildProfileAddedLine(key3, WindowsPath(Profiles + "/new \"one\".xml")));
    EXPECT_EQ(Count(*link, 5), "2");
    ASSERT_TRUE(QFile::rename(Profiles + "/new \"one\".xml", Profiles + "/moved.xml"));
    Send(*link, BuildProfileMovedLine(key3, WindowsPath(Profiles + "/moved.xml")));
    Send(*link, BuildProfileDeletedLine(key3)); // the old key names nothing any more
    EXPECT_EQ(Count(*link, 4), "3");
    Send(*link, BuildProfileDeletedLine(KeyOf(Profiles + "/moved.xml")));
    EXPECT_EQ(Count(*link, 4), "2");
    EXPECT_EQ(Count(*link, 5), "1");

    // A change while another process holds the profile's lock is not taken up.
    {
        TBackupSet holder(WindowsPath(Profiles + "/c.xml"), TBackupSet::cmLoad);
        ASSERT_TRUE(holder.Lock());
        holder.GetSchedules()->Add()->ScheduleID = "C1";
        holder.GetSchedules()->GetItem(0)->Enabled = true;
        holder.GetSchedules()->GetItem(0)->SchedulerEngine = kOwn;
        ASSERT_TRUE(holder.SaveProfile());
        Send(*link, BuildProfileChangedLine(key2));
        EXPECT_EQ(Count(*link, 5), "1");
        ASSERT_TRUE(holder.Unlock());
    }
    Send(*link, BuildProfileChangedLine(key2));
    EXPECT_EQ(Count(*link, 5), "2");

    // Removing one profile leaves the other's events, whatever their IDs.
    Send(*link, BuildProfileDeletedLine(key1));
    EXPECT_EQ(Count(*link, 4), "1");
    EXPECT_EQ(Count(*link, 5), "1");
    EXPECT_EQ(StopService(), 0);
}

TEST_F(ServiceTest, EveryProgramGetsTheNotificationsOnItsOwnConnectionAndSigtermStopsCleanly)
{
    WriteSettings();
    const QByteArray key = MakeProfile(Profiles + "/p.xml", "ID-P");
    StartService();
    auto first = Connect();
    EXPECT_EQ(Status(*first).value(4), "Registered profiles: 1");
    auto second = Connect();
    auto commandsOnly = Connect(false);
    // A job's lines reach both subscribers, each on its own connection; a status answer only the
    // one that asked; nothing the connection that did not subscribe.
    Send(*second, BuildRunProfileLine(key));
    const QList<TZEVBParsedCommandLine> one = Until(*first, smJobFinished);
    const QList<TZEVBParsedCommandLine> two = Until(*second, smJobFinished);
    ASSERT_FALSE(one.isEmpty());
    EXPECT_EQ(one.first().Code, smJobStarted);
    EXPECT_EQ(one.last().JobID, one.first().JobID);
    ASSERT_EQ(one.size(), two.size());
    for (qsizetype i = 0; i < one.size(); ++i)
        EXPECT_EQ(one[i].Line, two[i].Line);
    EXPECT_EQ(Status(*second).size(), 7);
    EXPECT_EQ(Status(*commandsOnly).size(), 7);
    QString stray;
    EXPECT_FALSE(first->Reader.NextLine(stray) || first->Notify->waitForReadyRead(300)) << stray.toStdString();
    EXPECT_FALSE(commandsOnly->Reader.NextLine(stray)) << stray.toStdString();
    // A line longer than the limit is dropped and the next one read.
    Send(*second, QString(20000, QLatin1Char('x')));
    EXPECT_EQ(Status(*second).value(6), "Running jobs: 0");
    EXPECT_FALSE(FindNamed("_zevbprostmp").isEmpty());

    EXPECT_EQ(StopService(), 0);
    EXPECT_TRUE(FindNamed("_zevbprostmp").isEmpty()) << FindNamed("_zevbprostmp").join(' ').toStdString();
    const QStringList logs = QDir(FDir.path() + "/logs").entryList({"*_srv*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(logs.size(), 2) << logs.join(' ').toStdString();
    ASSERT_TRUE(logs[0].endsWith(".log") && logs[1].endsWith(".txt"));
    const QString text = QString::fromUtf8(ReadFile(FDir.path() + "/logs/" + logs[1]));
    EXPECT_TRUE(text.contains(DisplayName + " started.")) << text.toStdString();
    EXPECT_TRUE(text.contains(DisplayName + " exiting."));
    TZEVLogFileProperties properties;
    properties.LoadFromFile(WindowsPath(FDir.path() + "/logs/" + logs[0]));
    EXPECT_EQ(properties.LogCreator, logcService);
    EXPECT_EQ(properties.LogType, logInfo);
}

TEST_F(ServiceTest, CommandsOnlyFromRootTheServiceUserAndTheGroup)
{
    const QByteArray key = MakeProfile(Profiles + "/p.xml", "ID-P");
    const QString groupName = NobodysGroup();
    auto runAsNobody = [&](const char* stay) { RunClientAsNobody(QString::fromLatin1(key), stay); };

    // A client that closes at once leaves no socket of its user behind: refused too, never taken for root.
    const struct { QString group; const char* stay; } cases[] = {{QString(), "1.5"}, {QString(), "0"}, {groupName, "1.5"}};
    for (const auto& [group, stay] : cases) {
        SCOPED_TRACE(group.toStdString() + " " + stay);
        // A day's runs share one log file: each case reads its own run's.
        QDir logsFolder(FDir.path() + "/logs");
        for (const QString& old : logsFolder.entryList(QDir::Files))
            logsFolder.remove(old);
        WriteSettings(group);
        StartService();
        runAsNobody(stay);
        auto root = Connect();
        EXPECT_EQ(Count(*root, 4), group.isEmpty() ? "1" : "0");
        root.reset();
        EXPECT_EQ(StopService(), 0);
        const QStringList logs = QDir(FDir.path() + "/logs").entryList({"*_srv*.txt"}, QDir::Files, QDir::Name | QDir::Reversed);
        ASSERT_FALSE(logs.isEmpty());
        const QString text = QString::fromUtf8(ReadFile(FDir.path() + "/logs/" + logs[0]));
        EXPECT_EQ(text.contains("Command connection from port"), group.isEmpty()) << text.toStdString();
    }
}

// The group is for a service that runs as root: a user's service serves that user and root only.
TEST_F(ServiceTest, AUsersServiceRefusesMembersOfTheGroup)
{
    const struct passwd* owner = ::getpwnam("daemon");
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(owner->pw_uid, 65534u);
    const QString home = MakeUserHome(NobodysGroup());
    StartAsUser(owner, home);
    RunClientAsNobody("x", "1.5");
    EXPECT_EQ(StopService(), 0);
    const QStringList logs = QDir(home + "/logs").entryList({"*_srv*.txt"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QString text = QString::fromUtf8(ReadFile(home + "/logs/" + logs[0]));
    EXPECT_TRUE(text.contains("refused: user 65534 may not send commands.")) << text.toStdString();
}

// Each line is in the file as it comes, warnings and errors on standard error too (the journal):
// a kill loses none.
TEST_F(ServiceTest, LogLinesReachTheFileAtOnceAndProblemsStandardError)
{
    WriteSettings();
    StartService();
    RunClientAsNobody("x", "1.5");
    const QByteArray refusal = "refused: user 65534 may not send commands.";
    QByteArray errors;
    QDeadlineTimer deadline(30000);
    while ((!ServiceLog().contains(refusal) || !errors.contains(refusal)) && !deadline.hasExpired()) {
        FService.waitForReadyRead(100);
        errors += FService.readAllStandardError();
    }
    EXPECT_TRUE(errors.contains("WARNING") && errors.contains(refusal)) << errors.constData();
    EXPECT_FALSE(errors.contains(" started.")) << "information stays off standard error";
    FService.kill();
    ASSERT_TRUE(FService.waitForFinished(10000));
    const QString log = ServiceLog();
    EXPECT_TRUE(log.contains(DisplayName + " started.\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(refusal)) << log.toStdString();
    const QStringList files = QDir(FDir.path() + "/logs").entryList({"*_srv*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << "the log and its properties";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(FDir.path() + "/logs/" + files.last()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A command port someone else holds: the service names the holder (user and program) in its log
// and on standard error, runs on, and serves the main programs once the port is free. Another
// copy of this service, or a port that cannot be one, ends the start.
TEST_F(ServiceTest, AHeldCommandPortIsNamedAndServedOnceFree)
{
    const quint16 port = FreeLoopbackPort();
    WriteSettings(QString(), QString(), QString(), port);
    QProcess holder; // another account's program, listening first
    holder.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                             QString("import socket, time; s = socket.socket(); s.bind(('127.0.0.1', %1)); "
                                     "s.listen(); print('ready', flush=True); time.sleep(120)")
                                 .arg(port)});
    ASSERT_TRUE(holder.waitForReadyRead(20000)) << holder.readAllStandardError().toStdString();
    FService.setProgram(ZEVB_SERVICE_PROGRAM);
    FService.start();
    ASSERT_TRUE(FService.waitForStarted(10000));
    const QByteArray named = QStringLiteral("held by user %1 (uid 65534), program python3 (pid %2)")
                                 .arg(QString::fromLocal8Bit(::getpwuid(65534)->pw_name))
                                 .arg(holder.processId())
                                 .toUtf8();
    QByteArray errors;
    QDeadlineTimer deadline(30000);
    while (!errors.contains(named) && FService.state() == QProcess::Running && !deadline.hasExpired()) {
        FService.waitForReadyRead(100);
        errors += FService.readAllStandardError();
    }
    EXPECT_TRUE(errors.contains("Cannot listen on 127.0.0.1 port " + QByteArray::number(port) + ": it is " + named))
        << errors.constData();
    EXPECT_TRUE(ServiceLog().contains(QString::fromUtf8(named))) << ServiceLog().toStdString();
    ASSERT_EQ(FService.state(), QProcess::Running);

    // Freed, the port is the service's and the main program is served.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10000));
    Port = port;
    QDeadlineTimer served(60000);
    while (!served.hasExpired() && !ServiceLog().contains("Listening on 127.0.0.1 port " + QString::number(port)))
        FService.waitForReadyRead(200);
    auto link = Connect();
    EXPECT_EQ(Status(*link).value(0), DisplayName + " Service  running");
    link.reset();

    // A second copy of this service for the same port ends at once, saying why.
    QProcess second;
    second.start(ZEVB_SERVICE_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("this service runs already (pid " +
                                                      QByteArray::number(FService.processId()) + ")"));
    EXPECT_EQ(StopService(), 0);

    // A port that cannot be one: the start fails and leaves no temporary folder.
    WriteSettings(QString(), QString(), QString(), 70000);
    QProcess bad;
    bad.start(ZEVB_SERVICE_PROGRAM, {});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 1);
    EXPECT_TRUE(bad.readAllStandardError().contains("Service failed on start"));
    EXPECT_TRUE(FindNamed("_zevbprostmp").isEmpty());
}

TEST_F(ServiceTest, InstallWritesTheUnitAndRunsSystemctl)
{
    const QString bin = FDir.path() + "/bin";
    const QString units = FDir.path() + "/units";
    const QProcessEnvironment env = StandInPath(bin);
    WriteSettings(QString(), units);
    const QString program = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] { ::umask(077); }); // as the desktop program hands it on
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return std::make_pair(p.exitCode(), p.readAllStandardOutput());
    };
    auto calls = [&] {
        QList<QStringList> list;
        for (const QByteArray& line : ReadFile(bin + "/calls.jsonl").split('\n'))
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).toVariant().toStringList();
        QFile::remove(bin + "/calls.jsonl");
        return list;
    };

    const auto [rc, out] = run({"/Install"});
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(out.isEmpty());
    const QString unit = units + "/Zevarc2008Pro.service";
    const QString text = QString::fromUtf8(ReadFile(unit));
    EXPECT_TRUE(text.contains("\nDescription=Zevarc 2008 Professional Service\n"));
    for (const char* line : {"UMask=0077", "Restart=on-failure", "After=network-online.target",
                             "Wants=network-online.target", "PrivateTmp=yes", "NoNewPrivileges=yes"})
        EXPECT_TRUE(text.contains("\n" + QString(line) + "\n")) << line;
    EXPECT_TRUE(text.contains("\nExecStart=\"" + program + "\"\n")) << text.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(unit).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "readable by the users' Service Manager";
    EXPECT_EQ(calls(), (QList<QStringList>{{"daemon-reload"}, {"enable", "--", "Zevarc2008Pro.service"}}));
    if (QFile::exists("/usr/bin/systemd-analyze")) {
        QProcess verify;
        verify.start("/usr/bin/systemd-analyze", {"verify", unit});
        ASSERT_TRUE(verify.waitForFinished(60000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
    }

    const auto [rc2, out2] = run({"-uninstall", "/SILENT"});
    EXPECT_EQ(rc2, 0);
    EXPECT_TRUE(out2.isEmpty());
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_EQ(calls(), (QList<QStringList>{{"stop", "--", "Zevarc2008Pro.service"},
                                           {"disable", "--", "Zevarc2008Pro.service"},
                                           {"daemon-reload"}}));
    // Nothing installed: a failure, reported.
    EXPECT_NE(run({"-UNINSTALL"}).first, 0);

    // A user and a group: the unit runs as that user; the group is for a service running as root.
    auto group = [&] {
        TZEVApplicationInfo identity;
        InitApplicationInfo(identity);
        TZVBSettings program(identity, progMain);
        TZEVBWorkSettings work(&program);
        LoadSettingsFile(work, program.ConfigDir + "worksettings.xml", nullptr, nullptr, false);
        return work.optServiceGroup;
    };
    auto tools = [&] {
        QList<QStringList> list;
        if (!QFile::exists(bin + "/tools.jsonl"))
            return list;
        for (const QByteArray& line : ReadFile(bin + "/tools.jsonl").split('\n'))
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).toVariant().toStringList();
        QFile::remove(bin + "/tools.jsonl");
        return list;
    };
    // The service's own group, made by the stand-in groupadd while the system has none.
    const QString missing = "zevbackup";
    const bool madeHere = !::getgrnam("zevbackup");
    // A user's service takes no group: it serves that user alone.
    EXPECT_EQ(run({"/INSTALL", "/USER=.\\nobody", "/GROUP=" + missing, "/MEMBER=nobody"}).first, 0);
    EXPECT_TRUE(QString::fromUtf8(ReadFile(unit)).contains("\nUser=nobody\n"));
    EXPECT_EQ(group(), "");
    EXPECT_TRUE(tools().isEmpty());
    // Another account's unit is replaced only when asked to; the refusal comes before any group.
    EXPECT_NE(run({"/INSTALL", "/GROUP=" + missing, "/MEMBER=nobody"}).first, 0);
    EXPECT_TRUE(QString::fromUtf8(ReadFile(unit)).contains("\nUser=nobody\n"));
    EXPECT_TRUE(tools().isEmpty());
    EXPECT_EQ(group(), "");
    calls();
    // Root's service in one call: the group made, the member added, the unit, the start (the
    // unit's state is asked first: a service running as the account replaced is restarted).
    WriteFile(bin + "/table.json", "{\"show -p LoadState -p ActiveState -- Zevarc2008Pro.service\": "
                                   "{\"out\": \"LoadState=loaded\\nActiveState=inactive\\n\"}}");
    EXPECT_EQ(run({"/INSTALL", "/GROUP=" + missing, "/MEMBER=nobody", "/REPLACE", "/START"}).first, 0);
    EXPECT_FALSE(QString::fromUtf8(ReadFile(unit)).contains("User="));
    EXPECT_EQ(group(), missing);
    QList<QStringList> expected{{"usermod", "-aG", missing, "nobody"}};
    if (madeHere)
        expected.prepend({"groupadd", "--system", missing});
    EXPECT_EQ(tools(), expected);
    EXPECT_EQ(calls(), (QList<QStringList>{{"show", "-p", "LoadState", "-p", "ActiveState", "--", "Zevarc2008Pro.service"},
                                           {"daemon-reload"},
                                           {"enable", "--", "Zevarc2008Pro.service"},
                                           {"start", "--", "Zevarc2008Pro.service"}}));
    QFile::remove(bin + "/table.json");
    // The settings' group is taken only while none is set; the group the settings name is
    // taken too, and one that exists is not made again.
    WriteSettings(NobodysGroup(), units);
    EXPECT_EQ(run({"/INSTALL", "/GROUP=" + NobodysGroup()}).first, 0);
    EXPECT_EQ(group(), NobodysGroup());
    EXPECT_TRUE(tools().isEmpty());
    EXPECT_EQ(run({"/INSTALL", "/GROUP=zevbackup"}).first, 0);
    EXPECT_EQ(group(), NobodysGroup());
    tools();
    WriteSettings(QString(), units);

    // A failed step leaves the unit that was there, or none; a failed stop removes nothing.
    const struct {
        const char* Failing;
        bool Install, HadUnit;
    } failures[] = {{"daemon-reload", true, false}, {"enable -- Zevarc2008Pro.service", true, false},
                    {"enable -- Zevarc2008Pro.service", true, true}, {"stop -- Zevarc2008Pro.service", false, true},
                    {"disable -- Zevarc2008Pro.service", false, true}};
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.Failing) + (f.Install ? " install" : " uninstall") + (f.HadUnit ? ", old unit" : ""));
        QFile::remove(unit);
        if (f.HadUnit)
            WriteFile(unit, "old unit");
        WriteFile(bin + "/table.json", QByteArray("{\"") + f.Failing + "\": {\"rc\": 1}}");
        EXPECT_NE(run({f.Install ? "/INSTALL" : "/UNINSTALL"}).first, 0);
        EXPECT_EQ(QFile::exists(unit), f.HadUnit);
        if (f.HadUnit) {
            EXPECT_EQ(ReadFile(unit), "old unit");
        }
        if (f.Install) {
            EXPECT_EQ(calls().last(), QStringList{"daemon-reload"}) << "systemd forgets the failed unit";
        } else {
            EXPECT_FALSE(calls().contains(QStringList{"daemon-reload"}));
        }
    }
    QFile::remove(bin + "/table.json");

    // An unknown user installs nothing.
    QFile::remove(unit);
    calls();
    EXPECT_NE(run({"/INSTALL", "/USER=no-such-user-here"}).first, 0);
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_FALSE(QFile::exists(bin + "/calls.jsonl")); // systemctl never ran
}

// The account the system manager would run the service as is the one asked for, read from the
// unit and every drop-in of every folder the manager reads (the unit folder lies in a tree of the
// test's own, laid out as the system's): before anything is written, and again once the unit is
// written and loaded. A drop-in, or a unit file further up, that runs it as another account
// keeps the install from happening and is named; the unit that was there, or none, stays.
// Drop-ins that name the same account, set other things, are masked, or are overridden by a
// same-named one further up do not stop it; nor do files systemd takes for no drop-in.
TEST_F(ServiceTest, AnInstallThatWouldRunAsAnotherAccountIsRefusedNamingTheDropIn)
{
    const QString bin = FDir.path() + "/bin";
    const QString root = FDir.path() + "/sys";
    const QString units = root + "/etc/systemd/system";
    const QProcessEnvironment env = StandInPath(bin);
    WriteSettings(QString(), units);
    const QString program = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    const QString unit = units + "/Zevarc2008Pro.service";
    struct TRun {
        int Status;
        QString Out, Errors;
    };
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return TRun{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                    QString::fromLocal8Bit(p.readAllStandardError())};
    };
    auto calls = [&] {
        const QStringList list = RecordedCalls(bin + "/calls.jsonl");
        QFile::remove(bin + "/calls.jsonl");
        return list;
    };
    const QString own = "Zevarc2008Pro.service.d/";
    struct TDropIn {
        QString Path; // below the tree's root
        QByteArray Text; // "->/dev/null": a link there (masked)
    };
    struct TCase {
        const char* Name;
        QList<TDropIn> DropIns;
        QString User;     // /USER=; empty: root
        bool Installed;
        QString Named;    // the file the refusal names
        QString Account;  // the account it would run as
        QByteArray OldUnit = QByteArray();
        bool Loaded = false; // refused once the new unit was loaded
    };
    const QByteArray daemon = "[Service]\nUser=daemon\n";
    const TCase cases[] = {
        {"drop-in of another account", {{"/etc/systemd/system/" + own + "override.conf", daemon}}, "nobody", false,
         "/etc/systemd/system/" + own + "override.conf", "daemon"},
        {"runtime drop-in (systemctl edit --runtime)", {{"/run/systemd/system/" + own + "override.conf", daemon}},
         "nobody", false, "/run/systemd/system/" + own + "override.conf", "daemon"},
        {"vendor drop-in", {{"/usr/lib/systemd/system/" + own + "50-account.conf", daemon}}, "nobody", false,
         "/usr/lib/systemd/system/" + own + "50-account.conf", "daemon"},
        {"local vendor drop-in", {{"/usr/local/lib/systemd/system/" + own + "50-account.conf", daemon}}, "nobody",
         false, "/usr/local/lib/systemd/system/" + own + "50-account.conf", "daemon"},
        {"drop-in for every service", {{"/etc/systemd/system/service.d/10-all.conf", daemon}}, "nobody", false,
         "/etc/systemd/system/service.d/10-all.conf", "daemon"},
        {"control drop-in", {{"/etc/systemd/system.control/" + own + "50-User.conf", daemon}}, "nobody", false,
         "/etc/systemd/system.control/" + own + "50-User.conf", "daemon"},
        {"root's service, a drop-in for a user", {{"/run/systemd/system/" + own + "override.conf", "[Service]\nUser=nobody\n"}},
         "", false, "/run/systemd/system/" + own + "override.conf", "nobody"},
        {"a drop-in resetting to root", {{"/run/systemd/system/" + own + "override.conf", "[Service]\nUser=\n"}},
         "nobody", false, "/run/systemd/system/" + own + "override.conf", "root"},
        {"a later name further down wins", {{"/etc/systemd/system/" + own + "override.conf", "[Service]\nUser=nobody\n"},
                                            {"/usr/lib/systemd/system/" + own + "zz-late.conf", daemon}},
         "nobody", false, "/usr/lib/systemd/system/" + own + "zz-late.conf", "daemon"},
        {"the old unit stays", {{"/run/systemd/system/" + own + "override.conf", daemon}}, "nobody", false,
         "/run/systemd/system/" + own + "override.conf", "daemon", "old unit"},
        {"a unit file further up", {{"/etc/systemd/system.control/Zevarc2008Pro.service", daemon}}, "nobody", false,
         "/etc/systemd/system.control/Zevarc2008Pro.service", "daemon", QByteArray(), true},
        {"other settings only", {{"/etc/systemd/system/" + own + "override.conf", "[Service]\nNice=5\nEnvironment=A=1\n"}},
         "nobody", true, "", ""},
        {"the same account, by number", {{"/run/systemd/system/" + own + "override.conf", "[Service]\nUser=65534\n"}},
         "nobody", true, "", ""},
        {"a same-named drop-in further up wins", {{"/etc/systemd/system/" + own + "override.conf", "[Service]\nUser=nobody\n"},
                                                 {"/usr/lib/systemd/system/" + own + "override.conf", daemon}},
         "nobody", true, "", ""},
        {"masked", {{"/etc/systemd/system/" + own + "override.conf", "->/dev/null"},
                    {"/usr/lib/systemd/system/" + own + "override.conf", daemon}},
         "nobody", true, "", ""},
        {"in another section, or commented", {{"/etc/systemd/system/" + own + "override.conf", "[Unit]\nUser=daemon\n[Service]\n# User=daemon\n"}},
         "nobody", true, "", ""},
        // systemd reads only names ending in ".conf", case and all.
        {"no drop-in by its name", {{"/etc/systemd/system/" + own + "override.CONF", daemon},
                                    {"/run/systemd/system/" + own + "notes.txt", daemon}},
         "nobody", true, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(QDir(root).removeRecursively() || !QDir(root).exists());
        ASSERT_TRUE(QDir().mkpath(units));
        if (!c.OldUnit.isEmpty())
            WriteFile(unit, c.OldUnit);
        for (const TDropIn& d : c.DropIns) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(root + d.Path).path()));
            if (d.Text == "->/dev/null") {
                ASSERT_TRUE(QFile::link("/dev/null", root + d.Path));
            } else {
                WriteFile(root + d.Path, d.Text);
            }
        }
        calls();
        const TRun r = run(c.User.isEmpty() ? QStringList{"/INSTALL", "/REPLACE", "/START"}
                                            : QStringList{"/INSTALL", "/USER=" + c.User, "/REPLACE", "/START"});
        const QStringList made = calls();
        EXPECT_EQ(r.Status, c.Installed ? 0 : 1) << r.Errors.toStdString();
        if (c.Installed) {
            EXPECT_TRUE(made.contains("start -- Zevarc2008Pro.service")) << made.join('|').toStdString();
            continue;
        }
        EXPECT_FALSE(r.Out.contains("successfully")) << r.Out.toStdString();
        EXPECT_TRUE(r.Errors.contains(root + c.Named)) << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.contains("would run as " + c.Account + ", not as " +
                                      (c.User.isEmpty() ? QString("root") : c.User)))
            << r.Errors.toStdString();
        EXPECT_EQ(QFile::exists(unit), !c.OldUnit.isEmpty());
        if (!c.OldUnit.isEmpty()) {
            EXPECT_EQ(ReadFile(unit), c.OldUnit);
        }
        // Never enabled nor started; loaded only to be read back, then forgotten.
        EXPECT_EQ(made.filter(QRegularExpression("^(enable|start|restart) ")), QStringList()) << made.join('|').toStdString();
        EXPECT_EQ(made.count("daemon-reload"), c.Loaded ? 2 : 0) << made.join('|').toStdString();
    }

    // Uninstalled, the unit's drop-ins stay (they are the administrator's) and are named.
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(units));
    ASSERT_EQ(run({"/INSTALL", "/USER=nobody"}).Status, 0);
    const QString etcDropIn = units + "/" + own + "override.conf";
    const QString runDropIn = root + "/run/systemd/system/" + own + "override.conf";
    for (const QString& file : {etcDropIn, runDropIn}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        WriteFile(file, "[Service]\nNice=5\n");
    }
    ASSERT_TRUE(QDir().mkpath(units + "/service.d"));
    WriteFile(units + "/service.d/10-all.conf", "[Service]\nNice=1\n");
    const TRun removed = run({"/UNINSTALL"});
    EXPECT_EQ(removed.Status, 0);
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_TRUE(removed.Out.contains("These drop-ins are not this program's and stay")) << removed.Out.toStdString();
    EXPECT_TRUE(removed.Out.contains(etcDropIn) && removed.Out.contains(runDropIn))
        << removed.Out.toStdString() << etcDropIn.toStdString();
    EXPECT_FALSE(removed.Out.contains("10-all.conf")) << "not the unit's own";
    EXPECT_TRUE(QFile::exists(etcDropIn) && QFile::exists(runDropIn));
}

// Replacing a running service's unit with one for another account: /START restarts it (a start
// would leave the old account's process running); without /START the install says a restart is
// needed. The same account, or a service that does not run, is started as before. Where the
// service manager names the service's process, that process's account decides, not the unit's
// files: a drop-in removed since the service started leaves the unit naming the account asked
// for while the process runs as the drop-in's.
TEST_F(ServiceTest, ReplacingARunningServicesAccountRestartsItOrSaysSo)
{
    const QString bin = FDir.path() + "/bin";
    const QString units = FDir.path() + "/units";
    const QProcessEnvironment env = StandInPath(bin);
    WriteSettings(QString(), units);
    const QString program = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    const QString unit = units + "/Zevarc2008Pro.service";
    ASSERT_TRUE(QDir().mkpath(units));
    struct TCase {
        const char* Name;
        QString Before;  // the installed unit's User=
        bool Active;     // what systemd says of it
        QStringList Arguments;
        QString Verb;    // the systemctl call that starts it; empty: none
        QString Said;    // on standard output
        int RunsAs = -1; // the uid of the process the service manager names; -1: none named
    };
    const QString nobody = QString::fromLocal8Bit(::getpwuid(65534)->pw_name);
    const uid_t daemonUid = ::getpwnam("daemon")->pw_uid;
    const TCase cases[] = {
        {"another account, running, /START", "daemon", true, {"/USER=nobody", "/REPLACE", "/START"}, "restart",
         "Service installed successfully."},
        {"root's, running, /START", "", true, {"/USER=nobody", "/REPLACE", "/START"}, "restart",
         "Service installed successfully."},
        {"another account, running", "daemon", true, {"/USER=nobody", "/REPLACE"}, "",
         "Service installed for nobody. It still runs as daemon until it is restarted: systemctl restart "
         "Zevarc2008Pro.service"},
        {"another account, stopped, /START", "daemon", false, {"/USER=nobody", "/REPLACE", "/START"}, "start",
         "Service installed successfully."},
        {"the same account, running, /START", "nobody", true, {"/USER=nobody", "/START"}, "start",
         "Service installed successfully."},
        {"the same account, its process another's, /START", "nobody", true, {"/USER=nobody", "/START"}, "restart",
         "Service installed successfully.", int(daemonUid)},
        {"the same account, its process another's", "nobody", true, {"/USER=nobody"}, "",
         "Service installed for nobody. It still runs as daemon until it is restarted: systemctl restart "
         "Zevarc2008Pro.service",
         int(daemonUid)},
        {"the same account, its process the same", "nobody", true, {"/USER=nobody", "/START"}, "start",
         "Service installed successfully.", 65534},
        {"another account, its process already the one asked for", "daemon", true,
         {"/USER=nobody", "/REPLACE", "/START"}, "start", "Service installed successfully.", 65534},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(unit, ("[Service]\nExecStart=\"" + program + "\"\n" +
                         (c.Before.isEmpty() ? QString() : "User=" + c.Before + "\n")).toUtf8());
        QProcess process; // the service's process, as the account it runs as
        QJsonObject table{{"show -p LoadState -p ActiveState -- Zevarc2008Pro.service",
                           QJsonObject{{"out", c.Active ? "LoadState=loaded\nActiveState=active\n"
                                                        : "LoadState=loaded\nActiveState=inactive\n"}}}};
        if (c.RunsAs >= 0) {
            process.start("setpriv", {"--reuid=" + QString::number(c.RunsAs), "--regid=65534", "--clear-groups",
                                      "sleep", "60"});
            ASSERT_TRUE(process.waitForStarted(10000));
            table.insert("show -p MainPID --value -- Zevarc2008Pro.service",
                         QJsonObject{{"out", QString::number(process.processId()) + "\n"}});
        }
        WriteFile(bin + "/table.json", QJsonDocument(table).toJson());
        QFile::remove(bin + "/calls.jsonl");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, QStringList{"/INSTALL"} + c.Arguments);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().toStdString(), c.Said.toStdString());
        EXPECT_TRUE(QString::fromUtf8(ReadFile(unit)).contains("\nUser=" + nobody + "\n"));
        const QStringList made = RecordedCalls(bin + "/calls.jsonl").filter(QRegularExpression("^(start|restart) "));
        EXPECT_EQ(made.join('|').toStdString(), c.Verb.isEmpty() ? "" : (c.Verb + " -- Zevarc2008Pro.service").toStdString());
        process.kill();
        process.waitForFinished(10000);
    }
    QFile::remove(bin + "/table.json");
}

// /GROUP= grants membership of the service's own group only: "zevbackup", or the group the
// settings name. Any other is refused before anything is made, written or started.
TEST_F(ServiceTest, InstallTakesOnlyTheServicesOwnGroup)
{
    const QString bin = FDir.path() + "/bin";
    const QString units = FDir.path() + "/units";
    const QProcessEnvironment env = StandInPath(bin);
    const QString program = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    const QString unit = units + "/Zevarc2008Pro.service";
    struct TCase {
        QString Configured; // the settings' optServiceGroup
        QStringList Arguments;
        bool Taken;
    };
    const QString nogroup = NobodysGroup();
    const TCase cases[] = {
        {"", {"/GROUP=sudo", "/MEMBER=nobody"}, false},
        {"", {"/GROUP=root", "/MEMBER=nobody", "/START"}, false},
        {"", {"/GROUP=" + nogroup, "/MEMBER=nobody"}, false},
        {"", {"/GROUP=ZEVBACKUP", "/MEMBER=nobody"}, false},
        {"", {"/GROUP=", "/MEMBER=nobody"}, false},
        {"", {"/USER=nobody", "/GROUP=sudo", "/MEMBER=nobody"}, false},
        {nogroup, {"/GROUP=sudo", "/MEMBER=nobody"}, false},
        {"", {"/GROUP=zevbackup", "/MEMBER=nobody"}, true},
        {nogroup, {"/GROUP=" + nogroup, "/MEMBER=nobody"}, true},
        {nogroup, {"/GROUP=zevbackup"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Configured + ": " + c.Arguments.join(' ')).toStdString());
        WriteSettings(c.Configured, units);
        QFile::remove(unit);
        QFile::remove(bin + "/tools.jsonl");
        QFile::remove(bin + "/calls.jsonl");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, QStringList{"/INSTALL"} + c.Arguments);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.Taken ? 0 : 1) << errors.toStdString();
        EXPECT_EQ(QFile::exists(unit), c.Taken);
        if (c.Taken)
            continue;
        const QString asked = c.Arguments.filter("/GROUP=").value(0).mid(7);
        EXPECT_TRUE(errors.contains("/GROUP= takes only the service's group zevbackup")) << errors.toStdString();
        EXPECT_TRUE(errors.contains("not " + asked + ".")) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(bin + "/tools.jsonl")) << "no group made, no member added";
        EXPECT_FALSE(QFile::exists(bin + "/calls.jsonl")) << "systemctl never ran";
    }
}

// A program that root would run for the service must be safe from other users: its file, every
// folder above it and the plug-ins folder beside it. A refusal writes nothing and runs nothing.
TEST_F(ServiceTest, InstallRefusesAProgramOthersCanReplace)
{
    const QString bin = FDir.path() + "/bin";
    const QString units = FDir.path() + "/units";
    const QProcessEnvironment env = StandInPath(bin);
    WriteSettings(QString(), units);
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct TCase {
        const char* Name;
        std::function<void(const QString& folder)> Spoil; // folder: the program's folder
        const char* User;                                   // nullptr: root's service
        bool Installed;
        const char* Leaf = "program";                       // the program folder's name
        bool UnderTmp = false;                              // where the service has a private one
        const char* Reason = "";                            // in the refusal
    };
    // Installed folders lie outside /tmp (the service has a private one).
    QTemporaryDir outsideTmp(zevbtest::InstallableRoot() + "/installXXXXXX");
    ASSERT_TRUE(outsideTmp.isValid());
    QTemporaryDir underTmp("/tmp/installXXXXXX");
    ASSERT_TRUE(underTmp.isValid());
    auto mode = [](const QString& path, mode_t m) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0); };
    mode(underTmp.path(), 0755);
    auto owner = [&](const QString& path) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    };
    const TCase cases[] = {
        {"all clean", [](const QString&) {}, nullptr, true},
        {"program folder owned by another user", [&](const QString& f) { owner(f); }, nullptr, false},
        {"folder above writable by the group", [&](const QString& f) { mode(QFileInfo(f).path(), 0775); }, nullptr, false},
        {"group-writable program file", [&](const QString& f) { mode(f + "/zevbservice", 0775); }, nullptr, false},
        {"program file owned by another user", [&](const QString& f) { owner(f + "/zevbservice"); }, nullptr, false},
        {"plug-ins folder writable by all", [&](const QString& f) { mode(f + "/plugins", 0777); }, nullptr, false},
        {"plug-ins folder owned by another user", [&](const QString& f) { owner(f + "/plugins"); }, nullptr, false},
        {"owned by the service's own user", [&](const QString& f) { owner(f); owner(f + "/plugins"); }, "nobody", true},
        {"another user's folder for a user's service", [&](const QString& f) { owner(f); }, "root", false},
        {"line break in the folder's name", [](const QString&) {}, nullptr, false, "pro\ngram", false,
         "holds a control character"},
        {"under /tmp", [](const QString&) {}, nullptr, false, "program", true, "private /tmp"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = (c.UnderTmp ? underTmp.path() : outsideTmp.path()) + QStringLiteral("/install%1/").arg(++n) + c.Leaf;
        ASSERT_TRUE(QDir().mkpath(folder + "/plugins"));
        mode(QFileInfo(folder).path(), 0755);
        ASSERT_TRUE(QFile::copy(ZEVB_SERVICE_PROGRAM, folder + "/zevbservice"));
        mode(folder + "/zevbservice", 0755);
        c.Spoil(folder);
        QFile::remove(units + "/Zevarc2008Pro.service");
        QFile::remove(bin + "/calls.jsonl");
        QProcess p;
        p.setProcessEnvironment(env);
        QStringList args{"/INSTALL"};
        if (c.User)
            args << QStringLiteral("/USER=") + c.User;
        p.start(folder + "/zevbservice", args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode() == 0, c.Installed) << errors.toStdString();
        EXPECT_EQ(QFile::exists(units + "/Zevarc2008Pro.service"), c.Installed);
        EXPECT_EQ(QFile::exists(bin + "/calls.jsonl"), c.Installed) << "systemctl runs only for an install";
        if (!c.Installed) {
            EXPECT_TRUE(errors.startsWith("Not installed: ") && errors.contains(c.Reason)) << errors.toStdString();
        }
    }
}

TEST_F(ServiceTest, RunRequestsAreMirroredAndRefusalsSendNothing)
{
    WriteSettings();
    const QString source = FDir.path() + "/source";
    ASSERT_TRUE(QDir().mkpath(source));
    WriteFile(source + "/a: ü.txt", "data");
    auto local = [&](TBackupSet& s) {
        s.BackupFileName = "p";
        s.SetTargetDir(WindowsPath(FDir.path() + "/target") + "\\");
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(WindowsPath(source));
    };
    const QByteArray key = MakeProfile(Profiles + "/p.xml", "ID-P", {}, local);
    const QByteArray sync = MakeProfile(Profiles + "/s.xml", "ID-S", {}, [&](TBackupSet& s) {
        s.BackupSetType = zvbdefs::bsSync;
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biSync);
        item->FolderParams()->SetPath(WindowsPath(source));
        item->FolderParams2()->SetPath(WindowsPath(FDir.path() + "/mirror"));
    });
    const QByteArray off = MakeProfile(Profiles + "/off.xml", "ID-OFF", {}, [](TBackupSet& s) { s.DisableProfile = true; });
    const QByteArray held = MakeProfile(Profiles + "/held.xml", "ID-H");
    StartService();
    auto link = Connect();
    // After the port, the ports and folders, for whoever started it by hand.
    QByteArray printed = FService.readAllStandardOutput();
    while (!printed.contains("Temporary folder: ") && FService.waitForReadyRead(30000))
        printed += FService.readAllStandardOutput();
    EXPECT_TRUE(printed.contains("Command port: " + QByteArray::number(Port) + "\n")) << printed.constData();
    EXPECT_TRUE(printed.contains("Profiles folder: " + QFile::encodeName(Profiles) + "/\n")) << printed.constData();
    EXPECT_TRUE(printed.contains("Settings folder: /")) << printed.constData();
    EXPECT_FALSE(printed.contains(":\\")) << printed.constData();

    // 10 first, then the job's captions, counters and log lines, then 20 with 0; one key, one id.
    Send(*link, BuildRunProfileLine(key));
    const QList<TZEVBParsedCommandLine> lines = Until(*link, smJobFinished);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first().Code, smJobStarted);
    const QByteArray id = lines.first().JobID;
    EXPECT_TRUE(id.startsWith('T'));
    QSet<int> codes;
    for (const TZEVBParsedCommandLine& l : lines) {
        EXPECT_EQ(l.ProfileKey, key) << l.Line.toStdString();
        EXPECT_EQ(l.JobID, id);
        codes << l.Code;
    }
    EXPECT_TRUE(codes.contains(smJobCaption) && codes.contains(smJobSubCaption) && codes.contains(smJobCounters) &&
                codes.contains(smJobLogLine));
    EXPECT_EQ(lines.last().JobResult, 0);
    EXPECT_EQ(lines.last().Line, "20 " + key + " " + id + " 0");

    // A run request for a synchronisation profile.
    Send(*link, BuildRunProfileLine(sync));
    EXPECT_EQ(Until(*link, smJobFinished).last().JobResult, 0);

    // Refusals: logged, and no line to the main program.
    TBackupSet holder(WindowsPath(Profiles + "/held.xml"), TBackupSet::cmLoad);
    ASSERT_TRUE(holder.Lock());
    Send(*link, BuildRunProfileLine(held));
    Send(*link, BuildRunProfileLine(off));
    Send(*link, BuildRunProfileLine("BPnone"));
    EXPECT_EQ(Status(*link).size(), 7); // and no other line
    WriteFile(Profiles + "/_prlck.dat", "");
    Send(*link, BuildRunProfileLine(key));
    EXPECT_EQ(Status(*link).size(), 7);
    ASSERT_TRUE(holder.Unlock());

    EXPECT_EQ(StopService(), 0);
    const QString log = ServiceLog();
    for (const char* text : {"Backup started: p", "Backup finished: p [SUCCESS]", "Backup started: s",
                             "Synchronization finished: s [SUCCESS]", "Cannot open backup set: held [LOCKED]",
                             "Cannot run: Backup off [DISABLED]", "Cannot run: Backup p. Profiles are disabled.",
                             "Unknown profile key: BPnone"})
        EXPECT_TRUE(log.contains(text)) << text << "\n" << log.toStdString();
}

TEST_F(ServiceTest, OneShotScheduleRunsAndStandByGoesToTheSystemOrTheMainProgram)
{
    const QString bin = FDir.path() + "/bin";
    const QProcessEnvironment env = StandInPath(bin);
    WriteSettings();
    // Due a few seconds after the start (DOS times count even seconds).
    const int dos = int(zevb::platform::DateTimeToDos(QDateTime::currentDateTime().addSecs(4)));
    const QDateTime due = zevb::platform::DosToDateTime(uint32_t(dos));
    const QString source = FDir.path() + "/once-source";
    ASSERT_TRUE(QDir().mkpath(source));
    WriteFile(source + "/f.txt", "data");
    const QByteArray key = MakeProfile(Profiles + "/once.xml", "ID-O", {}, [&](TBackupSet& s) {
        s.BackupFileName = "once";
        s.SetTargetDir(WindowsPath(FDir.path() + "/once-target") + "\\");
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(WindowsPath(source));
        s.ExitMode = zvbdefs::exitStandby;
        TZEVScheduleParams* p = s.GetSchedules()->Add();
        p->ScheduleID = "O1";
        p->RecurringType = zvbdefs::zsrkOneShot;
        p->StartDateTime = dos;
        p->DayFreqOneshotTime = dos;
    });
    StartService(env);

    // No main program: the service suspends the machine itself, through systemctl.
    QDeadlineTimer deadline(30000);
    while (!ReadFile(bin + "/calls.jsonl").contains("suspend") && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_GE(QDateTime::currentDateTime(), due);
    EXPECT_EQ(ReadFile(bin + "/calls.jsonl"), "[\"--no-ask-password\", \"--ignore-inhibitors\", \"suspend\"]\n");

    // With a main program: the notice and 22 4, nothing carried out.
    auto link = Connect();
    Send(*link, BuildRunProfileLine(key));
    Until(*link, smJobFinished);
    const QList<TZEVBParsedCommandLine> tail = Until(*link, smExitMode);
    ASSERT_EQ(tail.size(), 2);
    EXPECT_EQ(tail[0].Line, "200 \"Stand by.\"");
    EXPECT_EQ(tail[1].Line, "22 4");
    EXPECT_EQ(StopService(), 0);
    EXPECT_EQ(ReadFile(bin + "/calls.jsonl").count("suspend"), 1);
    EXPECT_EQ(ServiceLog().count("Backup finished: once [SUCCESS]"), 2);
}

// A desktop user's service: run as that user (as the unit's User= starts it, with that user's
// home and no other folders given), it serves the user's own profiles folder and fires a
// schedule of a profile the user owns. Root's service pointed at the same folder refuses it.
TEST_F(ServiceTest, AUsersServiceRunsThatUsersSchedules)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QString home = MakeUserHome();
    const QString userProfiles = home + "/profiles";
    ASSERT_TRUE(QDir().mkpath(home + "/src"));
    WriteFile(home + "/src/notes.txt", "the user's data");
    const int dos = int(zevb::platform::DateTimeToDos(QDateTime::currentDateTime().addSecs(6)));
    MakeProfile(userProfiles + "/mine.xml", "ID-MINE", {}, [&](TBackupSet& s) {
        s.BackupFileName = "mine";
        s.SetTargetDir(WindowsPath(home + "/target") + "\\");
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(WindowsPath(home + "/src"));
        TZEVScheduleParams* p = s.GetSchedules()->Add();
        p->ScheduleID = "M1";
        p->RecurringType = zvbdefs::zsrkOneShot;
        p->StartDateTime = dos;
        p->DayFreqOneshotTime = dos;
    });
    ASSERT_TRUE(QDir().mkpath(home + "/target"));
    StartAsUser(nobody, home);
    const auto archives = [&] {
        QStringList found;
        QDirIterator it(home + "/target", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    const auto listed = [&] {
        TBackupSet set(WindowsPath(userProfiles + "/mine.xml"), TBackupSet::cmLoad);
        return set.LoadProfileData() ? set.GetArchiveItems()->Count() : 0;
    };
    // The job is over when its own log is saved, its last step (the profile lists the archive
    // before the job's last steps; the service's log is saved when the service stops).
    const auto ended = [&] {
        for (const QString& name : QDir(home + "/logs").entryList({"*.txt"}, QDir::Files))
            if (!name.contains("_srv") && !ReadFile(home + "/logs/" + name).isEmpty())
                return true;
        return false;
    };
    QDeadlineTimer deadline(60000);
    while (!ended() && !deadline.hasExpired())
        FService.waitForReadyRead(200);
    EXPECT_EQ(listed(), 1);
    ASSERT_FALSE(archives().isEmpty()) << FService.readAllStandardError().toStdString();
    const QStringList stored = archives();
    SignalChild(FService, SIGTERM);
    ASSERT_TRUE(FService.waitForFinished(30000));
    const QStringList logs = QDir(home + "/logs").entryList({"*.txt"}, QDir::Files, QDir::Name);
    const QStringList serviceLogs = logs.filter("_srv");
    ASSERT_EQ(serviceLogs.size(), 1) << logs.join(", ").toStdString();
    const QString serviceLog = QString::fromUtf8(ReadFile(home + "/logs/" + serviceLogs.first()));
    QString jobLogs;
    for (const QString& name : logs)
        if (!name.contains("_srv"))
            jobLogs += name + ":\n" + QString::fromUtf8(ReadFile(home + "/logs/" + name));
    EXPECT_TRUE(serviceLog.contains("Backup finished: mine [SUCCESS]")) << serviceLog.toStdString() << jobLogs.toStdString();
    EXPECT_GT(logs.size(), 1) << "the job's own log";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home + "/logs/" + serviceLogs.first()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);

    // Root's service with the user's folder as its profiles folder: the profile is not run, and
    // the log says why.
    Profiles = userProfiles;
    WriteSettings();
    StartService();
    EXPECT_EQ(StopService(), 0);
    const QString rootLog = ServiceLog();
    EXPECT_TRUE(rootLog.contains("Profile refused: ") && rootLog.contains("mine.xml") &&
                rootLog.contains("is owned by user 65534"))
        << rootLog.toStdString();
    // Its paths as a person reads them.
    EXPECT_TRUE(rootLog.contains("Profile refused: " + userProfiles + "/mine.xml: ")) << rootLog.toStdString();
    EXPECT_FALSE(rootLog.contains(":\\")) << rootLog.toStdString();
    EXPECT_EQ(archives(), stored);
}

namespace {

// A size line of /proc/<pid>/status, in KiB.
qint64 StatusKb(qint64 pid, const char* key)
{
    for (const QByteArray& line : ReadFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

TEST_F(ServiceTest, EachClientKeepsItsNotificationsWhenAnotherCloses)
{
    WriteSettings();
    MakeProfile(Profiles + "/p.xml", "ID-P");
    StartService();
    // A connects, B connects (A's notifications end), A closes: B is still served.
    auto a = Connect();
    auto b = Connect();
    a->Command->disconnectFromHost();
    if (a->Command->state() != QAbstractSocket::UnconnectedState)
        a->Command->waitForDisconnected(10000);
    a.reset();
    QThread::msleep(200);
    EXPECT_EQ(Status(*b).value(4), "Registered profiles: 1");
    b.reset();
    // A program that reconnects over and over gets its status every time.
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        auto link = Connect();
        ASSERT_EQ(Status(*link).size(), 7);
    }
    EXPECT_EQ(StopService(), 0);
}

TEST_F(ServiceTest, RefusedFloodCostsBoundedMemoryAndLogWhileAllowedClientsAreServed)
{
    WriteSettings();
    MakeProfile(Profiles + "/p.xml", "ID-P");
    // User 65534 connects 5,000 times, each time waiting for the service to close the connection.
    const QString script = FDir.path() + "/flood.py";
    WriteFile(script, "import socket, sys\n"
                      "for i in range(int(sys.argv[2])):\n"
                      "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                      "    s.settimeout(5)\n"
                      "    try:\n"
                      "        s.recv(1)\n"
                      "    except OSError:\n"
                      "        pass\n"
                      "    s.close()\n");
    ::chmod(QFile::encodeName(script).constData(), 0644);
    StartService();
    auto link = Connect();
    ASSERT_EQ(Status(*link).size(), 7);
    const qint64 pid = FService.processId();
    const qint64 rssBefore = StatusKb(pid, "VmRSS");
    QProcess flood;
    flood.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", script,
                            QString::number(Port), "5000"});
    ASSERT_TRUE(flood.waitForStarted(10000));
    int served = 0;
    while (!flood.waitForFinished(200)) {
        ASSERT_EQ(Status(*link).value(4), "Registered profiles: 1");
        ++served;
    }
    ASSERT_EQ(flood.exitCode(), 0) << flood.readAllStandardError().toStdString();
    EXPECT_GT(served, 0);
    EXPECT_EQ(Count(*link, 4), "1");
    EXPECT_LT(StatusKb(pid, "VmRSS") - rssBefore, 16 * 1024);
    link.reset();
    EXPECT_EQ(StopService(), 0);
    // The first refusals one by one, the rest as counts.
    const QString log = ServiceLog();
    EXPECT_LE(log.count("Command connection from port"), 6) << log.toStdString();
    EXPECT_TRUE(log.contains("more command connections refused")) << log.toStdString();
    EXPECT_LT(log.size(), 8 * 1024);
}

TEST_F(ServiceTest, ClientThatNeverReadsIsDroppedAndTheServiceStaysSmall)
{
    WriteSettings();
    StartService();
    // A program that subscribes, asks and asks, and never reads: a plain socket, which reads
    // nothing unless told to.
    const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(idle, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const timeval patience {10, 0}; // a write that waits this long counts as refused
    ::setsockopt(idle, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const qint64 pid = FService.processId();
    ASSERT_TRUE(QFile::exists(QStringLiteral("/proc/%1/clear_refs").arg(pid)));
    WriteFile(QStringLiteral("/proc/%1/clear_refs").arg(pid), "5");
    const qint64 before = StatusKb(pid, "VmRSS");
    const QByteArray request = FrameMessageLine(BuildStatusRequestLine());
    ASSERT_EQ(::send(idle, FrameMessageLine(BuildSubscribeLine()).constData(), 5, MSG_NOSIGNAL), 5);
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += request;
    bool dropped = false;
    for (QDeadlineTimer deadline(120000); !deadline.hasExpired() && !dropped;)
        for (qsizetype sent = 0; sent < burst.size() && !dropped;) {
            const ssize_t n = ::send(idle, burst.constData() + sent, size_t(burst.size() - sent), MSG_NOSIGNAL);
            dropped = n <= 0;
            sent += n > 0 ? n : 0;
        }
    ::close(idle);
    EXPECT_TRUE(dropped) << "the service kept the connection of a program that reads nothing";
    EXPECT_LT(StatusKb(pid, "VmHWM") - before, 32 * 1024);
    // The next program is served as usual.
    auto next = Connect();
    EXPECT_EQ(Status(*next).size(), 7);
    next.reset();
    EXPECT_EQ(StopService(), 0);
    EXPECT_TRUE(ServiceLog().contains("The main program does not read its notifications")) << ServiceLog().toStdString();
}

TEST_F(ServiceTest, ProfilesFromUntrustedOwnersAreRefusedAndClientTextIsLoggedEscaped)
{
    WriteSettings();
    const QString source = FDir.path() + "/source";
    ASSERT_TRUE(QDir().mkpath(source));
    WriteFile(source + "/f.txt", "data");
    auto local = [&](TBackupSet& s) {
        s.BackupFileName = "ok";
        s.SetTargetDir(WindowsPath(FDir.path() + "/target") + "\\");
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(WindowsPath(source));
    };
    const QByteArray ok = MakeProfile(Profiles + "/ok.xml", "ID-OK", {}, local);
    MakeProfile(Profiles + "/chowned.xml", "ID-CH");
    ASSERT_EQ(::chown(QFile::encodeName(Profiles + "/chowned.xml").constData(), 65534, 65534), 0);
    MakeProfile(Profiles + "/open.xml", "ID-OPEN");
    ASSERT_EQ(::chmod(QFile::encodeName(Profiles + "/open.xml").constData(), 0666), 0);
    ASSERT_TRUE(QDir().mkpath(Profiles + "/shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(Profiles + "/shared").constData(), 0777), 0);
    const QByteArray inShared = MakeProfile(Profiles + "/shared/in.xml", "ID-IN");
    StartService();
    auto link = Connect();
    EXPECT_EQ(Count(*link, 4), "1");
    Send(*link, BuildProfileAddedLine(inShared, WindowsPath(Profiles + "/shared/in.xml")));
    EXPECT_EQ(Count(*link, 4), "1");
    // The trusted profile runs.
    Send(*link, BuildRunProfileLine(ok));
    EXPECT_EQ(Until(*link, smJobFinished).last().JobResult, 0);
    QDeadlineTimer ended(20000); // the job's end follows its last line
    while (Count(*link, 6) != "0" && !ended.hasExpired())
        QThread::msleep(20);
    // Made writable by others once registered: no longer run.
    ASSERT_EQ(::chmod(QFile::encodeName(Profiles + "/ok.xml").constData(), 0646), 0);
    Send(*link, BuildRunProfileLine(ok));
    EXPECT_EQ(Status(*link).size(), 7); // and no job line
    // Control characters of a client's path reach the log escaped.
    Send(*link, QStringLiteral("4 BPx \"C:\\evil\rline") + QChar(0) + QStringLiteral("end.xml\""));
    EXPECT_EQ(Status(*link).size(), 7);
    link.reset();
    EXPECT_EQ(StopService(), 0);

    const QString log = ServiceLog();
    const QString owner = "only root or the service's user may own it";
    EXPECT_EQ(log.count("Backup started: ok"), 1) << log.toStdString();
    // Paths as a person reads them (POSIX).
    EXPECT_TRUE(log.contains(Profiles + "/chowned.xml is owned by user 65534 with mode 0")) << log.toStdString();
    EXPECT_TRUE(log.contains(Profiles + "/open.xml is owned by user 0 with mode 0666; " + owner));
    EXPECT_TRUE(log.contains(Profiles + "/shared is owned by user 0 with mode 0777"));
    EXPECT_TRUE(log.contains(Profiles + "/ok.xml is owned by user 0 with mode 0646")) << log.toStdString();
    // Only the line framing's CR LF: the client's CR and NUL are escaped.
    EXPECT_TRUE(log.contains("/evil\\x0dline\\x00end.xml")) << log.toStdString();
    EXPECT_EQ(log.count('\r'), log.count("\r\n"));
    EXPECT_FALSE(log.contains(QChar(0)));
}

// A job of a profile with a plug-in item finds the plug-in's library where the program's own
// plug-ins are shipped, beside the program; the plug-in's files reach the archive.
TEST_F(ServiceTest, PluginJobsFindTheLibraryShippedBesideTheProgram)
{
    WriteSettings();
    // The program in a folder of its own, its plug-ins beside it.
    const QString program = FDir.path() + "/program/zevbservice";
    ASSERT_TRUE(QDir().mkpath(FDir.path() + "/program/plugins"));
    ASSERT_TRUE(QFile::copy(ZEVB_SERVICE_PROGRAM, program));
    ASSERT_TRUE(QFile::copy(ZEVB_TEST_PLUGIN, FDir.path() + "/program/plugins/plugintest.so"));
    const QByteArray key = MakeProfile(Profiles + "/plug.xml", "ID-PLUG", {}, [&](TBackupSet& s) {
        s.BackupFileName = "plug";
        plugintest::AddMailItem(s, QString::fromUtf8("Prof \xc3\xa4"), "plugintest.so")->LinkedWithPlugin = true;
        jobtest::StoreAsZip(s, WindowsPath(FDir.path() + "/plug-target"));
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEVB_TESTPLUGIN_FILES", "dump.bin|sub/b:c.txt");
    env.insert("ZEVB_TESTPLUGIN_LOG", FDir.path() + "/commands.log");
    StartService(env, program);
    auto link = Connect();
    Send(*link, BuildRunProfileLine(key));
    const QList<TZEVBParsedCommandLine> lines = Until(*link, smJobFinished);
    QStringList texts;
    for (const TZEVBParsedCommandLine& l : lines)
        texts << l.Line;
    EXPECT_EQ(lines.last().JobResult, 0) << texts.join('\n').toStdString();
    EXPECT_EQ(StopService(), 0);
    // The plug-in ran its backup; another tool finds its files in the archive.
    const QByteArray commands = "\n" + ReadFile(FDir.path() + "/commands.log");
    EXPECT_TRUE(commands.contains("\n22 ")) << commands.constData();
    const QStringList archives = QDir(FDir.path() + "/plug-target").entryList({"*.zip"}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    const QStringList names = jobtest::UnzipNames(FDir.path() + "/plug-target/" + archives.first());
    for (const char* name : {"dump.bin", "sub/b:c.txt"})
        EXPECT_TRUE(names.contains(QString::fromUtf8("$_MAIL/Prof \xc3\xa4/") + name)) << names.join(' ').toStdString();
    EXPECT_TRUE(ServiceLog().contains("Backup finished: plug [SUCCESS]")) << ServiceLog().toStdString();
}

} // namespace zevbservice_test
