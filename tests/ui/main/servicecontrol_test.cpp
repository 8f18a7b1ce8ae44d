// Installing, starting, stopping and uninstalling the service from accounts that share one
// computer: each action's end shown in the Service Manager (with the command to run where the
// administrator's approval could not be asked for), the commands that cannot act for this account
// disabled with their reason, and the first start that never starts another account's service.
// Stand-ins answer for pkexec and systemctl; other accounts are those of the system's user
// database (nobody, daemon) and listeners run as them through setpriv.
#include "privateports.h"
#include "backupclient.h"
#include "dialogrunners.h"
#include "frmservicemanager.h"
#include "installable.h"
#include "loopwatch.h"
#include "programharness.h"
#include "waitprobe.h"
#include "zevbglobals.h"
#include "zevcommandbox.h"

#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"

#include <QClipboard>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTcpServer>
#include <grp.h>
#include <optional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace servicecontrol_test {

using zevb::platform::WindowsPath;

namespace {

const char* const kShowArgs = "show -p LoadState -p ActiveState -- Zevarc2008Pro.service";

quint16 FreePort()
{
    return FreeLoopbackPort();
}

QString AccountName(uid_t uid)
{
    const struct passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// nobody's primary group: nobody is a member of it, daemon is not.
QString NobodysGroup()
{
    const struct passwd* pw = ::getpwuid(65534);
    const struct group* gr = pw ? ::getgrgid(pw->pw_gid) : nullptr;
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// One run of the program with its private folders, a unit folder, ports, stand-in systemctl and
// pkexec, and the service client asking them.
class ServiceRun {
public:
    // units: the unit folder below the run's root ("sys/etc/systemd/system": a tree laid out as
    // the system's, whose other unit folders the program reads too).
    explicit ServiceRun(const QByteArray& generalXml = QByteArray(), const QString& group = QString(),
                        const QString& units = "units")
    {
        Units = h.Root() + "/" + units;
        QDir().mkpath(Units);
        CommandPort = FreePort();
        h.WriteSettingsFile("worksettings.xml",
                            "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optServiceCommandPort>" +
                                QByteArray::number(CommandPort) + "</optServiceCommandPort><optServiceNotifyPort>" +
                                QByteArray::number(FreePort()) + "</optServiceNotifyPort><optServiceUnitFolder>" +
                                Units.toUtf8() + "</optServiceUnitFolder><optServiceGroup>" + group.toUtf8() +
                                "</optServiceGroup></ZEVBWorkSettings>");
        if (!generalXml.isEmpty())
            h.WriteSettingsFile("general.xml", "<?xml version = \"1.0\"?>\r\n<ZVBSettings>" + generalXml + "</ZVBSettings>");
        WriteFile(h.BinFolder() + "/pkexec", QByteArray(ToolRecorder) + "os.execv(sys.argv[1], sys.argv[1:])\n");
        for (const char* tool : {"groupadd", "usermod"})
            WriteFile(h.BinFolder() + "/" + tool, ToolRecorder);
        h.UseServiceHooks();
    }
    ~ServiceRun()
    {
        TBackupClient::RunsAsRoot = nullptr;
        TBackupClient::AccountUid = nullptr;
        h.Exit();
        for (QProcess* process : {&Stranger, &Own})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
    }

    // The unit as installed for user (empty: root), and what the stand-in systemctl answers.
    void Install(const QString& user, const QString& active, const QJsonObject& answers = {})
    {
        WriteFile(Units + "/Zevarc2008Pro.service",
                  "[Service]\nExecStart=\"" + zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM).toUtf8() + "\"\n" +
                      (user.isEmpty() ? QByteArray() : "User=" + user.toUtf8() + "\n"));
        SetState(active, answers);
    }
    void SetState(const QString& active, QJsonObject answers = {})
    {
        answers[kShowArgs] = QJsonObject{
            {"out", active.isEmpty() ? QStringLiteral("LoadState=not-found\nActiveState=inactive\n")
                                     : "LoadState=loaded\nActiveState=" + active + "\n"}};
        if (!answers.contains("is-enabled -- Zevarc2008Pro.service"))
            answers["is-enabled -- Zevarc2008Pro.service"] = QJsonObject{{"out", "enabled\n"}};
        WriteFile(h.BinFolder() + "/table.json", QJsonDocument(answers).toJson());
    }
    QStringList Calls() const { return RecordedCalls(h.BinFolder() + "/calls.jsonl"); }
    QStringList LogTexts() const
    {
        QStringList lines;
        if (zevbmain::AppLog)
            for (const QString& line : zevbmain::AppLog->Lines())
                lines << line.section(QStringLiteral(" - "), 2).trimmed();
        return lines;
    }
    // Another account's process listening on the command port.
    bool ListenAs(uid_t uid) { return Listen(Stranger, uid, false); }
    // A process of uid on the command port that accepts connections, as a running service does
    // (the program checks the owner of the socket accepted for it).
    bool ServeAs(uid_t uid) { return Listen(Own, uid, true); }
    bool Listen(QProcess& process, uid_t uid, bool accept)
    {
        process.start("setpriv", {QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(uid), "--clear-groups",
                                  "/usr/bin/python3", "-c",
                                  QString("import socket, time; s = socket.socket(); s.bind(('127.0.0.1', %1)); "
                                          "s.listen(); print('ready', flush=True)\n"
                                          "held = []\n"
                                          "while %2: held.append(s.accept()[0])\n"
                                          "time.sleep(120)")
                                      .arg(CommandPort)
                                      .arg(accept ? "True" : "False")});
        return process.waitForReadyRead(20000);
    }
    // Opens the Service Manager, hands it to act, saves its picture; closes it.
    void Manager(const QString& screen, const std::function<void(QDialog*)>& act)
    {
        bool opened = false;
        h.OnDialog("TfrmServiceManager", [&](QDialog* d) {
            opened = true;
            act(d);
            h.SaveScreen(d, screen);
            d->findChild<QPushButton*>("btnClose")->click();
        });
        DialogRunners().ServiceManager();
        EXPECT_TRUE(opened);
    }

    TZEVBProgramHarness h;
    QString Units;
    quint16 CommandPort = 0;
    QProcess Stranger;
    QProcess Own;
};

// The line shows all of its text: the text fits inside its frame and margins.
bool Whole(QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect inner = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                            .marginsRemoved(edit->textMargins());
    return inner.width() - 4 >= edit->fontMetrics().horizontalAdvance(edit->text());
}

// Neither covers the other, and both lie inside the window.
bool Apart(QWidget* a, QWidget* b)
{
    const QRect ra(a->mapTo(a->window(), QPoint(0, 0)), a->size());
    const QRect rb(b->mapTo(b->window(), QPoint(0, 0)), b->size());
    return !ra.intersects(rb) && a->window()->rect().contains(ra) && b->window()->rect().contains(rb);
}

// The words a shell makes of a command line (as /bin/sh parses them).
QStringList ShellWords(const QString& line)
{
    QProcess sh;
    sh.start("/bin/sh", {"-c", "printf '%s\\0' " + line});
    if (!sh.waitForFinished(10000) || sh.exitCode() != 0)
        return {"(the shell failed)"};
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    words.removeLast(); // after the last NUL
    return words;
}

bool Enabled(QDialog* d, const char* name)
{
    auto* w = d->findChild<QWidget*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w && w->isEnabled();
}

} // namespace

// Each action tells how it ended: the program's own text; refused approval (pkexec 126, 127, or
// systemctl's polkit refusal) gives the command to run with sudo, in a read-only line that
// holds the whole command and can be selected and copied.
TEST(ServiceControl, EveryActionShowsHowItEnded)
{
    ServiceRun run;
    ASSERT_TRUE(run.h.Start());
    TBackupClient* client = TBackupClient::Instance();
    ASSERT_NE(client, nullptr);
    client->ServiceProgram = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    TBackupClient::RunsAsRoot = [] { return false; };
    const QString program = client->ServiceProgram;
    const QString unit = run.Units + "/Zevarc2008Pro.service";
    // A system with sudo: the command to run is given for it.
    WriteFile(run.h.BinFolder() + "/sudo", "#!/bin/sh\nexit 1\n");
    const QByteArray agentless = "#!/bin/sh\necho 'Error creating textual authentication agent' >&2\nexit 127\n";
    const QByteArray dismissed = "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 126\n";
    const QByteArray runs = QByteArray(ToolRecorder) + "os.execv(sys.argv[1], sys.argv[1:])\n";
    struct TCase {
        const char* Name;
        const char* Button;
        QString Active;        // the unit's state before
        QByteArray Pkexec;     // the stand-in pkexec
        QJsonObject Answers;   // systemctl's answers
        QString Text;          // in the outcome
        QString Command;       // in the command field; empty: hidden
        bool UnitAfter;
    };
    const QString authRequired = "Failed to start Zevarc2008Pro.service: Interactive authentication required.\n";
    const QString denied = "Failed to stop Zevarc2008Pro.service: Access denied\n";
    const TCase cases[] = {
        {"uninstall_noagent", "btnUninstall", "inactive", agentless, {},
         "The administrator's approval could not be asked for here.", "sudo " + program + " /UNINSTALL", true},
        {"uninstall_dismissed", "btnUninstall", "inactive", dismissed, {}, "The administrator's approval was not given.",
         "sudo " + program + " /UNINSTALL", true},
        {"uninstall_failed", "btnUninstall", "inactive", runs,
         {{"stop -- Zevarc2008Pro.service", QJsonObject{{"rc", 1}}}},
         "systemctl stop failed: the service is still installed.", "", true},
        {"uninstall_done", "btnUninstall", "inactive", runs, {}, "Service uninstalled successfully.", "", false},
        {"start_refused", "btnStart", "inactive", runs,
         {{"start -- Zevarc2008Pro.service", QJsonObject{{"rc", 1}, {"out", authRequired}}}},
         "Interactive authentication required", "sudo systemctl start Zevarc2008Pro.service", true},
        {"start_failed", "btnStart", "inactive", runs,
         {{"start -- Zevarc2008Pro.service", QJsonObject{{"rc", 1}, {"out", "Job failed: bad setting\n"}}}},
         "Job failed: bad setting", "", true},
        {"start_done", "btnStart", "inactive", runs, {}, "Service started.", "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        run.Install(QString(), c.Active, c.Answers);
        WriteFile(run.h.BinFolder() + "/pkexec", c.Pkexec);
        const int boxes = run.h.Boxes().size();
        run.Manager(QString("servicemanager_") + c.Name, [&](QDialog* d) {
            auto* button = d->findChild<QPushButton*>(c.Button);
            ASSERT_TRUE(button && button->isEnabled());
            button->click();
            auto* outcome = d->findChild<QLabel*>("lblOutcome");
            ASSERT_NE(outcome, nullptr);
            EXPECT_TRUE(outcome->isVisible());
            EXPECT_TRUE(outcome->text().contains(c.Text)) << outcome->text().toStdString();
            auto* command = d->findChild<QLineEdit*>("edtCommand");
            ASSERT_NE(command, nullptr);
            EXPECT_EQ(command->isVisible(), !c.Command.isEmpty());
            if (c.Command.isEmpty())
                return;
            EXPECT_EQ(command->text(), c.Command);
            EXPECT_TRUE(command->isReadOnly());
            command->selectAll();
            EXPECT_EQ(command->selectedText(), c.Command);
            d->findChild<QPushButton*>("btnCopyCommand")->click();
            EXPECT_EQ(QApplication::clipboard()->text(), c.Command);
            // Whole on its line at the dialog's width: nothing of it cut off.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_TRUE(Whole(command)) << command->width() << " for " << c.Command.toStdString();
            EXPECT_TRUE(Apart(command, d->findChild<QPushButton*>("btnCopyCommand")));
        });
        EXPECT_EQ(QFile::exists(unit), c.UnitAfter);
        // A failed start says so in its box too, with the command after the text.
        if (QString(c.Button) == "btnStart" && !c.Command.isEmpty()) {
            ASSERT_GT(run.h.Boxes().size(), boxes);
            EXPECT_TRUE(run.h.Boxes().last().Text.startsWith("Cannot start service."));
            EXPECT_TRUE(run.h.Boxes().last().Text.endsWith("\r\n\r\n" + c.Command));
        }
    }

    // A running service of our own: Stop, refused by polkit, then done.
    ASSERT_TRUE(run.ServeAs(0));
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "stop refused" : "stop done");
        run.Install(QString(), "active",
                    refused ? QJsonObject{{"stop -- Zevarc2008Pro.service", QJsonObject{{"rc", 1}, {"out", denied}}}}
                            : QJsonObject{});
        run.Manager(refused ? "servicemanager_stop_refused" : "servicemanager_stop_done", [&](QDialog* d) {
            ASSERT_TRUE(Enabled(d, "btnStop"));
            d->findChild<QPushButton*>("btnStop")->click();
            EXPECT_TRUE(d->findChild<QLabel*>("lblOutcome")->text().contains(refused ? "Access denied" : "Service stopped."))
                << d->findChild<QLabel*>("lblOutcome")->text().toStdString();
            EXPECT_EQ(d->findChild<QLineEdit*>("edtCommand")->isVisible(), refused);
            if (refused) {
                EXPECT_EQ(d->findChild<QLineEdit*>("edtCommand")->text(), "sudo systemctl stop Zevarc2008Pro.service");
            }
        });
    }

    // Without sudo (a Debian system's default): the command for su, whose one argument root's
    // shell reads. The shell's own parse of the line, twice, gives back the program's words, a
    // path with blanks, quotes and a "$" among them.
    const QString odd = run.h.Root() + "/it's \"odd\" $HOME/zevbservice";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(odd).path()));
    WriteFile(odd, "#!/bin/sh\n");
    client->ServiceProgram = odd;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(run.h.BinFolder())); // the stand-ins, and no sudo
    QFile::remove(run.h.BinFolder() + "/sudo");
    run.Install(QString(), "inactive");
    WriteFile(run.h.BinFolder() + "/pkexec", agentless);
    QString su;
    run.Manager("servicemanager_uninstall_su", [&](QDialog* d) {
        d->findChild<QPushButton*>("btnUninstall")->click();
        su = d->findChild<QLineEdit*>("edtCommand")->text();
    });
    qputenv("PATH", path);
    client->ServiceProgram = program;
    ASSERT_TRUE(su.startsWith("su -c ")) << su.toStdString();
    const QStringList suArguments = ShellWords(su.mid(3));
    ASSERT_EQ(suArguments.size(), 2) << su.toStdString();
    EXPECT_EQ(suArguments[0], "-c");
    EXPECT_EQ(ShellWords(suArguments[1]), (QStringList{odd, "/UNINSTALL"})) << su.toStdString();

    // Readable at a large font: the refused uninstall again, its text wrapped, the command whole.
    run.Install(QString(), "inactive");
    WriteFile(run.h.BinFolder() + "/pkexec", agentless);
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 1.5);
    QApplication::setFont(large);
    run.Manager("servicemanager_uninstall_noagent_150", [&](QDialog* d) {
        d->findChild<QPushButton*>("btnUninstall")->click();
        auto* command = d->findChild<QLineEdit*>("edtCommand");
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(Whole(command));
        EXPECT_TRUE(Apart(command, d->findChild<QPushButton*>("btnCopyCommand")));
        auto* outcome = d->findChild<QLabel*>("lblOutcome");
        EXPECT_GE(outcome->height(), outcome->heightForWidth(outcome->width()));
    });
    QApplication::setFont(normal);

    // The install box gives its command in the same field, never inside the wrapped text.
    std::unique_ptr<QDialog> box(CreateCommandBox(
        "Cannot install service.\r\n\r\nThe administrator's approval could not be asked for here. Run this command "
        "in a terminal instead.\r\n\r\nError creating textual authentication agent",
        "sudo " + program + " /INSTALL /GROUP=zevbackup /MEMBER=root /START", mtError));
    box->show();
    auto* field = box->findChild<QLineEdit*>("edtCommand");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_FALSE(box->findChild<QLabel*>("lblText")->text().contains("sudo"));
    run.h.SaveScreen(box.get(), "serviceinstall_commandbox");
}

// Another account's service: this account may look but not act, and is told why. root's
// service is its group members' to command; root's desktop acts for every account. Whose the
// service is, and whether it runs, come from the unit and the service manager: another account's
// program holding the port is named as what it is, and keeps neither the service's own account
// from acting (Start runs systemctl start, Stop and Uninstall act) nor lets its holder act.
TEST(ServiceControl, CommandsThatCannotActForThisAccountAreDisabledWithTheReason)
{
    const QString group = NobodysGroup();
    const struct passwd* daemon = ::getpwnam("daemon");
    ASSERT_FALSE(group.isEmpty());
    ASSERT_NE(daemon, nullptr);
    const uid_t daemonUid = daemon->pw_uid;
    const QString daemonName = AccountName(daemonUid);
    ServiceRun run(QByteArray(), group);
    ASSERT_TRUE(run.h.Start());
    TBackupClient::Instance()->ServiceProgram = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    WriteFile(run.h.BinFolder() + "/pkexec", QByteArray(ToolRecorder) + "os.execv(sys.argv[1], sys.argv[1:])\n");
    const uid_t none = uid_t(-1);
    struct TCase {
        const char* Name;
        uid_t Me;
        bool Root;          // this desktop runs as root
        QString UnitUser;   // empty: root's service
        bool Active;        // the service manager's state
        uid_t Holder;       // whose listener holds the command port; none: nobody's
        QString Reason;     // empty: may act; "%1" the port, "%2" the holder's program's pid
        QString Notice;     // shown while this account may act; same place-holders
        const char* Click;  // a button to press, and the systemctl call or unit removal it makes
        QString Made;
    };
    const QString nobody = AccountName(65534);
    const QString onlyDaemon = ": only " + daemonName + " or an administrator can start, stop, uninstall or change it here.";
    const QString heldByNobody = "The service port %1 is held by user " + nobody + " (uid 65534), program python3 (pid %2)";
    const TCase cases[] = {
        {"other_stopped", daemonUid, false, nobody, false, none,
         "The service is installed for " + nobody + ": only " + nobody +
             " or an administrator can start, stop, uninstall or change it here.", "", nullptr, ""},
        {"other_running", daemonUid, false, nobody, true, 65534,
         "The service runs as " + nobody + ": only " + nobody +
             " or an administrator can start, stop, uninstall or change it here.", "", nullptr, ""},
        {"root_nonmember", daemonUid, false, "", false, none,
         "The service is installed for root: only root, members of the group " + group +
             " or an administrator can start, stop, uninstall or change it here.", "", nullptr, ""},
        {"root_member", 65534, false, "", false, none, "", "", nullptr, ""},
        {"own", 65534, false, nobody, false, none, "", "", nullptr, ""},
        {"own_running", 65534, false, nobody, true, 65534, "", "", nullptr, ""},
        {"root_desktop", 0, true, nobody, false, none, "", "", nullptr, ""},
        // The service is daemon's; nobody's program holds the port while it is stopped or waits.
        {"own_port_held_stopped", daemonUid, false, daemonName, false, 65534, "",
         heldByNobody + "; your service takes it when it is free.", "btnStart", "start -- Zevarc2008Pro.service"},
        {"own_port_held_uninstall", daemonUid, false, daemonName, false, 65534, "",
         heldByNobody + "; your service takes it when it is free.", "btnUninstall", "unit removed"},
        {"own_port_held_waiting", daemonUid, false, daemonName, true, 65534, "",
         heldByNobody + "; your service takes it when it is free.", "btnStop", "stop -- Zevarc2008Pro.service"},
        {"holder_of_others_port_stopped", 65534, false, daemonName, false, 65534,
         "The service is installed for " + daemonName + onlyDaemon + " " + heldByNobody + ".", "", nullptr, ""},
        {"holder_of_others_port_waiting", 65534, false, daemonName, true, 65534,
         "The service runs as " + daemonName + onlyDaemon + " " + heldByNobody + ".", "", nullptr, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBackupClient::AccountUid = [&c] { return c.Me; };
        TBackupClient::RunsAsRoot = [&c] { return c.Root; };
        run.Install(c.UnitUser, c.Active ? "active" : "inactive");
        if (c.Holder != none) {
            ASSERT_TRUE(run.ListenAs(c.Holder));
        }
        const auto fill = [&](const QString& text) {
            return QString(text).replace("%1", QString::number(run.CommandPort))
                .replace("%2", QString::number(run.Stranger.processId()));
        };
        const QString reason = fill(c.Reason);
        const QString notice = c.Reason.isEmpty() ? fill(c.Notice) : reason;
        const int before = run.Calls().size();
        run.Manager(QString("servicemanager_account_") + c.Name, [&](QDialog* d) {
            auto* label = d->findChild<QLabel*>("lblControlNotice");
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->isVisible(), !notice.isEmpty());
            EXPECT_EQ(label->text(), notice);
            EXPECT_EQ(d->findChild<QLabel*>("lblServiceStatus")->text(), c.Active ? "Started" : "Stopped");
            const bool may = reason.isEmpty();
            EXPECT_EQ(Enabled(d, "btnStop"), may && c.Active);
            EXPECT_EQ(Enabled(d, "btnStart"), may && !c.Active);
            EXPECT_EQ(Enabled(d, "btnUninstall"), may && !c.Active);
            EXPECT_EQ(Enabled(d, "cboStartType"), may);
            EXPECT_FALSE(Enabled(d, "btnInstall"));
            // The disabled commands do nothing even when asked.
            if (auto* manager = qobject_cast<TfrmServiceManager*>(d); manager && !may) {
                manager->btnStopClick();
                manager->btnStartClick();
                manager->btnUninstallClick();
            }
            if (c.Click) {
                d->findChild<QPushButton*>(c.Click)->click();
                auto* outcome = d->findChild<QLabel*>("lblOutcome");
                EXPECT_FALSE(outcome->text().contains("running already")) << outcome->text().toStdString();
                EXPECT_TRUE(outcome->text().contains("successfully") || outcome->text().startsWith("Service "))
                    << outcome->text().toStdString();
            }
        });
        const QStringList calls = run.Calls().mid(before);
        if (!c.Reason.isEmpty()) {
            EXPECT_TRUE(calls.filter(QRegularExpression("^(start|stop|disable|enable|mask) ")).isEmpty())
                << calls.join('|').toStdString();
            EXPECT_TRUE(QFile::exists(run.Units + "/Zevarc2008Pro.service"));
        }
        if (c.Made == "unit removed") {
            EXPECT_FALSE(QFile::exists(run.Units + "/Zevarc2008Pro.service"));
        } else if (!c.Made.isEmpty()) {
            EXPECT_TRUE(calls.contains(c.Made)) << calls.join('|').toStdString();
        }
        if (c.Holder != none) {
            run.Stranger.kill();
            run.Stranger.waitForFinished(10000);
        }
    }
}

// The first start offers to start only this account's service (or root's, for a member of its
// group); another account's gets the owner notice and no systemctl start. So does the start-up
// question of optServiceCheckStatus.
// Whose the service is: the account its unit runs as, read as the service manager reads it:
// blanks around "=", a numeric user, a drop-in that "systemctl edit" writes (the last assignment
// wins, an empty one resets to root), comments and other sections ignored.
TEST(ServiceControl, TheUnitsAccountIsReadAsTheServiceManagerReadsIt)
{
    ServiceRun run;
    ASSERT_TRUE(run.h.Start());
    const QString nobody = AccountName(65534);
    const QString exec = "ExecStart=/usr/bin/zevbservice\n";
    struct TCase {
        const char* Name;
        QString Unit;
        QString DropIn;  // <unit>.d/override.conf; empty: none
        QString Ignored; // <unit>.d/notes.txt: no drop-in
        QString Owner;   // whose service it is; empty: this account's (nobody's)
    };
    const TCase cases[] = {
        {"blanks", "[Service]\nUser = " + nobody + "\n", "", "", ""},
        {"numeric", "[Service]\nUser=65534\n", "", "", ""},
        {"drop_in_to_own", "[Service]\nUser=daemon\n", "[Service]\nUser=" + nobody + "\n", "", ""},
        {"drop_in_to_other", "[Service]\nUser=" + nobody + "\n", "[Service]\nUser=daemon\n", "", "daemon"},
        {"drop_in_reset", "[Service]\nUser=" + nobody + "\n", "[Service]\nUser=\n", "", "root"},
        {"comments_and_sections",
         "[Unit]\nUser=daemon\n[Service]\n# User=daemon\n; User=daemon\nUser=" + nobody + "\n[Install]\nUser=daemon\n",
         "", "[Service]\nUser=daemon\n", ""},
        {"missing", "[Service]\n", "", "", "root"},
        // An account this computer does not know is named as the unit names it.
        {"unknown", "[Service]\nUser=zevb-no-such-user\n", "", "", "zevb-no-such-user"},
    };
    TBackupClient::AccountUid = [] { return uid_t(65534); };
    TBackupClient::RunsAsRoot = [] { return false; };
    TBackupClient* client = TBackupClient::Instance();
    const QString dropIns = run.Units + "/Zevarc2008Pro.service.d";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(dropIns).removeRecursively();
        WriteFile(run.Units + "/Zevarc2008Pro.service", (c.Unit.section('\n', 0, 0) + "\n" + exec +
                                                          c.Unit.section('\n', 1)).toUtf8());
        if (!c.DropIn.isEmpty() || !c.Ignored.isEmpty())
            QDir().mkpath(dropIns);
        if (!c.DropIn.isEmpty())
            WriteFile(dropIns + "/override.conf", c.DropIn.toUtf8());
        if (!c.Ignored.isEmpty())
            WriteFile(dropIns + "/notes.txt", c.Ignored.toUtf8());
        run.SetState("inactive");
        const QString refusal = client->ServiceControlRefusal(client->GetServiceState());
        EXPECT_EQ(client->ServiceIsOurs(client->GetServiceState()), c.Owner.isEmpty()) << refusal.toStdString();
        if (c.Owner.isEmpty()) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(client->ServiceAccount(client->GetServiceState()), std::optional<uid_t>(65534));
        } else {
            EXPECT_TRUE(refusal.startsWith("The service is installed for " + c.Owner + ": only " + c.Owner))
                << refusal.toStdString();
        }
    }
}

// The account is read from every folder the service manager reads: a unit file that only the
// vendor folder holds (none in the unit folder) and a drop-in of the runtime folder (systemctl edit
// --runtime) that runs it as another account.
TEST(ServiceControl, TheUnitsAccountIsReadFromEveryFolderOfTheServiceManager)
{
    ServiceRun run(QByteArray(), QString(), "sys/etc/systemd/system");
    ASSERT_TRUE(run.h.Start());
    TBackupClient::AccountUid = [] { return uid_t(65534); };
    TBackupClient::RunsAsRoot = [] { return false; };
    TBackupClient* client = TBackupClient::Instance();
    const QString sys = run.h.Root() + "/sys";
    const QString vendor = sys + "/usr/lib/systemd/system/Zevarc2008Pro.service";
    const QString runtime = sys + "/run/systemd/system/Zevarc2008Pro.service.d/override.conf";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(vendor).path()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(runtime).path()));
    WriteFile(vendor, "[Service]\nExecStart=/usr/bin/zevbservice\nUser=" + AccountName(65534).toUtf8() + "\n");
    run.SetState("inactive");
    EXPECT_EQ(client->ServiceAccount(client->GetServiceState()), std::optional<uid_t>(65534));
    EXPECT_TRUE(client->ServiceIsOurs(client->GetServiceState()));
    // The Service Manager shows that unit's program.
    ASSERT_TRUE(client->ServiceView().Open());
    EXPECT_EQ(client->ServiceView().Path(), "/usr/bin/zevbservice");
    client->ServiceView().Close();
    WriteFile(runtime, "[Service]\nUser=daemon\n");
    EXPECT_FALSE(client->ServiceIsOurs(client->GetServiceState()));
    EXPECT_TRUE(client->ServiceControlRefusal(client->GetServiceState()).startsWith("The service is installed for daemon: only daemon"))
        << client->ServiceControlRefusal(client->GetServiceState()).toStdString();
    // The vendor's unit gone, the unit is read from its drop-ins alone.
    QFile::remove(vendor);
    EXPECT_FALSE(client->ServiceIsOurs(client->GetServiceState()));
    EXPECT_TRUE(client->ServiceControlRefusal(client->GetServiceState()).startsWith("The service is installed for daemon"));
}

// An administrator's drop-in that runs the service as another account, left behind by an
// uninstall (which removes only the unit): installing "This account:" from the Service Manager is
// refused, naming the drop-in, never "successfully"; nothing is installed or started, and Install
// is offered again. So it is for a drop-in of the runtime folder (systemctl edit --runtime).
TEST(ServiceControl, AnInstallOverAnotherAccountsDropInIsRefusedNamingIt)
{
    ServiceRun run(QByteArray(), QString(), "sys/etc/systemd/system");
    ASSERT_TRUE(run.h.Start());
    TBackupClient* client = TBackupClient::Instance();
    client->ServiceProgram = zevbtest::InstallableCopy(ZEVB_SERVICE_PROGRAM);
    for (const QString& folder : {run.Units, run.h.Root() + "/sys/run/systemd/system"}) {
        SCOPED_TRACE(folder.toStdString());
        const QString dropIn = folder + "/Zevarc2008Pro.service.d/override.conf";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dropIn).path()));
        WriteFile(dropIn, "[Service]\nUser=daemon\n");
        run.SetState("");
        const int before = run.Calls().size();
        const int boxes = run.h.Boxes().size();
        run.h.OnDialog("TfrmServiceInstall", [&](QDialog* d) {
            EXPECT_TRUE(d->findChild<QRadioButton*>("rbServiceAccountCustom")->isChecked());
            run.h.QueueAnswer(mrOk); // "Cannot install service."
            d->findChild<QPushButton*>("btnOk")->click();
            if (d->isVisible())
                d->reject();
        });
        run.Manager("servicemanager_install_dropin", [&](QDialog* d) {
            d->findChild<QPushButton*>("btnInstall")->click();
            const QString outcome = d->findChild<QLabel*>("lblOutcome")->text();
            EXPECT_TRUE(outcome.contains(dropIn)) << outcome.toStdString();
            EXPECT_TRUE(outcome.contains("would run as daemon")) << outcome.toStdString();
            EXPECT_FALSE(outcome.contains("successfully"));
            EXPECT_EQ(d->findChild<QLabel*>("lblServiceStatus")->text(), "Not Installed");
            EXPECT_TRUE(Enabled(d, "btnInstall"));
        });
        ASSERT_GT(run.h.Boxes().size(), boxes);
        for (int i = boxes; i < run.h.Boxes().size(); ++i)
            EXPECT_FALSE(run.h.Boxes()[i].Text.contains("successfully")) << run.h.Boxes()[i].Text.toStdString();
        EXPECT_TRUE(run.h.Boxes().last().Text.startsWith("Cannot install service."));
        EXPECT_TRUE(run.h.Boxes().last().Text.contains(dropIn)) << run.h.Boxes().last().Text.toStdString();
        EXPECT_FALSE(QFile::exists(run.Units + "/Zevarc2008Pro.service"));
        const QStringList calls = run.Calls().mid(before);
        EXPECT_TRUE(calls.filter(QRegularExpression("^(daemon-reload|enable|start|restart)")).isEmpty())
            << calls.join('|').toStdString();
        QFile::remove(dropIn);
    }
}

// The unit stopped while this account's own service, run by hand, holds the port and the window
// is linked to it: Start is off, and says why, naming the program (the unit's service would find
// the port taken and end); once that program ends, Start starts the unit. A service run by hand
// after the window looked is seen when Start is clicked. While the unit stops (a stop whose wait
// was cancelled), the program on the port is the unit's own, no service run by hand.
TEST(ServiceControl, StartIsOffWithItsReasonWhileAServiceRunByHandHoldsThePort)
{
    ServiceRun run;
    ASSERT_TRUE(run.h.Start());
    run.Install(QString(), "inactive");
    TBackupClient* client = TBackupClient::Instance();
    QProcess service;
    service.start(ZEVB_SERVICE_PROGRAM, {});
    ASSERT_TRUE(service.waitForStarted(10000));
    ASSERT_TRUE(run.h.WaitFor([&] { return service.canReadLine(); }, 30000)) << service.readAllStandardError().toStdString();
    client->Connect();
    ASSERT_TRUE(run.h.WaitFor([&] { return client->IsConnected(); }, 30000));
    const int before = run.Calls().size();
    run.Manager("servicemanager_handrun", [&](QDialog* d) {
        EXPECT_EQ(d->findChild<QLabel*>("lblServiceStatus")->text(), "Stopped");
        EXPECT_FALSE(Enabled(d, "btnStart"));
        auto* notice = d->findChild<QLabel*>("lblControlNotice");
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(notice->text().startsWith("The service runs outside the service manager (user root (uid 0), "
                                              "program zevbservice (pid " + QString::number(service.processId()) + ")"))
            << notice->text().toStdString();
        EXPECT_EQ(d->findChild<QPushButton*>("btnStart")->toolTip(), notice->text());
        qobject_cast<TfrmServiceManager*>(d)->btnStartClick(); // asked all the same: nothing
        EXPECT_TRUE(Enabled(d, "btnUninstall"));
    });
    EXPECT_FALSE(run.Calls().mid(before).contains("start -- Zevarc2008Pro.service"));
    service.kill();
    service.waitForFinished(10000);
    run.Manager("servicemanager_handrun_ended", [&](QDialog* d) {
        ASSERT_TRUE(Enabled(d, "btnStart"));
        d->findChild<QPushButton*>("btnStart")->click();
    });
    EXPECT_TRUE(run.Calls().mid(before).contains("start -- Zevarc2008Pro.service"));

    const auto handRun = [&] {
        service.start(ZEVB_SERVICE_PROGRAM, {});
        return service.waitForStarted(10000) &&
               run.h.WaitFor([&] { return service.canReadLine(); }, 30000);
    };
    // Run by hand while the window is open: Start, clicked, starts nothing and says why.
    const int late = run.Calls().size();
    run.Manager("servicemanager_handrun_late", [&](QDialog* d) {
        ASSERT_TRUE(Enabled(d, "btnStart"));
        ASSERT_TRUE(handRun()) << service.readAllStandardError().toStdString();
        d->findChild<QPushButton*>("btnStart")->click();
        EXPECT_FALSE(Enabled(d, "btnStart"));
        EXPECT_TRUE(d->findChild<QLabel*>("lblControlNotice")->text().startsWith("The service runs outside"))
            << d->findChild<QLabel*>("lblControlNotice")->text().toStdString();
    });
    EXPECT_FALSE(run.Calls().mid(late).contains("start -- Zevarc2008Pro.service"));

    // The unit stopping: its own program still holds the port.
    run.SetState("deactivating");
    run.Manager("servicemanager_stopping", [&](QDialog* d) {
        EXPECT_FALSE(d->findChild<QLabel*>("lblControlNotice")->text().contains("outside the service manager"))
            << d->findChild<QLabel*>("lblControlNotice")->text().toStdString();
        EXPECT_TRUE(Enabled(d, "btnStart"));
    });
    service.kill();
    service.waitForFinished(10000);
}

// The stand-in systemctl of bin behind a shell step run first: verbs that wait before the
// stand-in answers.
bool WrapSystemctl(const QString& bin, const QString& first)
{
    if (!QFile::rename(bin + "/systemctl", bin + "/systemctl.py"))
        return false;
    WriteFile(bin + "/systemctl", "#!/bin/sh\n" + first.toUtf8() + "\nexec \"$(dirname \"$0\")/systemctl.py\" \"$@\"\n");
    return true;
}

// A stop waits for the service to end its jobs (systemd gives it two minutes): the window waits
// behind a waiting window whose Cancel ends the wait at once, never on its own thread.
TEST(ServiceControl, AStopThatWaitsForTheServiceNeverHoldsTheWindow)
{
    ServiceRun run;
    ASSERT_TRUE(run.h.Start());
    run.Install(QString(), "active");
    const QString bin = run.h.BinFolder();
    ASSERT_TRUE(WrapSystemctl(bin, "if [ \"$1\" = stop ]; then exec sleep 600; fi"));
    TBackupClient* client = TBackupClient::Instance();
    TWaitProbe probe;
    bool stopped = true;
    probe.Run([&] { stopped = client->StopService(); });
    probe.ExpectAnsweringAndCancelled();
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(client->LastOutcome().Text.startsWith("Cancelled")) << client->LastOutcome().Text.toStdString();
}

// The unit's state is asked on the control worker wherever the window asks it: opening the
// Service Manager, its Check, and the status checks of the main window and the schedule page
// (the client's GetServiceState). While a slow systemctl answers, the window's thread keeps
// turning, never waiting on it; what is shown is the answer.
TEST(ServiceControl, TheStateIsAskedWithTheWindowServed)
{
    ServiceRun run;
    ASSERT_TRUE(run.h.Start());
    TBackupClient* client = TBackupClient::Instance();
    const QString bin = run.h.BinFolder();
    run.Install(QString(), "active");
    // Each state or start type asked or set takes 2 s.
    ASSERT_TRUE(WrapSystemctl(bin, "case \"$1\" in show|is-enabled|enable|disable|mask|unmask) sleep 2;; esac"));
    const struct {
        const char* Name;
        const char* Active;
        const char* Shown;
        // Asks the state with the window open; what the window shows of it.
        std::function<QString(TZEVLoopWatch&)> Ask;
    } cases[] = {
        {"Service Manager opens", "active", "Started",
         [&](TZEVLoopWatch& loop) {
             QString shown;
             run.h.OnDialog("TfrmServiceManager", [&](QDialog* d) {
                 loop.Exclude([&] {
                     shown = d->findChild<QLabel*>("lblServiceStatus")->text();
                     run.h.SaveScreen(d, "servicemanager_slowstate");
                 });
                 d->findChild<QPushButton*>("btnClose")->click();
             });
             DialogRunners().ServiceManager();
             return shown;
         }},
        {"Check", "active", "Stopped",
         [&](TZEVLoopWatch& loop) {
             QString shown;
             run.h.OnDialog("TfrmServiceManager", [&](QDialog* d) {
                 loop.Exclude([&] { run.SetState("inactive"); });
                 d->findChild<QPushButton*>("btnCheckServiceStatus")->click();
                 loop.Exclude([&] { shown = d->findChild<QLabel*>("lblServiceStatus")->text(); });
                 d->findChild<QPushButton*>("btnClose")->click();
             });
             DialogRunners().ServiceManager();
             return shown;
         }},
        {"Apply start type", "active", "disable -- Zevarc2008Pro.service",
         [&](TZEVLoopWatch& loop) {
             run.h.OnDialog("TfrmServiceManager", [&](QDialog* d) {
                 loop.Exclude([&] {
                     auto* types = d->findChild<QComboBox*>("cboStartType");
                     types->setCurrentIndex(1);
                     emit types->activated(1);
                 });
                 d->findChild<QPushButton*>("btnApplyStartupType")->click();
                 d->findChild<QPushButton*>("btnClose")->click();
             });
             DialogRunners().ServiceManager();
             const QStringList calls = RecordedCalls(bin + "/calls.jsonl");
             return calls.filter(QRegularExpression("^disable ")).value(0);
         }},
        {"status check", "inactive", "stopped",
         [&](TZEVLoopWatch&) {
             return client->GetServiceState().State == TServiceState::Stopped ? QString("stopped") : QString();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopWatchCase() = c.Name;
        run.SetState(c.Active);
        TZEVLoopWatch loop(20);
        const QString shown = c.Ask(loop);
        loop.Stop();
        EXPECT_EQ(shown, QString::fromLatin1(c.Shown));
        // Waiting on systemctl would hold the thread 2 s; served, it waits one timer turn.
        EXPECT_LE(loop.LongestOwnWaitMs(), 1000) << "the window's thread waited on systemctl";
        // About 10 runs of the reference work: the windows shown.
        EXPECT_TRUE(CpuWithinReferences(loop.LongestCpuMs(), loop.ReferenceMs(), 40));
        EXPECT_GT(loop.Ticks(), 20);
    }
    LoopWatchCase().clear();
}

// A state that does not come: the waiting window's Cancel ends the call at once, and the
// Service Manager says the state is unknown, with nothing to act on until Check asks again.
TEST(ServiceControl, AStateNotAnsweredIsUnknownAndNothingActs)
{
    ServiceRun run;
    ASSERT_TRUE(run.h.Start());
    run.Install(QString(), "active");
    const QString bin = run.h.BinFolder();
    ASSERT_TRUE(WrapSystemctl(bin, "if [ \"$1\" = show ]; then exec sleep 600; fi"));
    TWaitProbe probe;
    QString shown;
    QStringList enabled;
    run.h.OnDialog("TfrmServiceManager", [&](QDialog* d) {
        probe.Exclude([&] {
            shown = d->findChild<QLabel*>("lblServiceStatus")->text();
            for (const char* name : {"btnInstall", "btnUninstall", "btnStart", "btnStop", "cboStartType",
                                     "btnApplyStartupType", "btnCheckServiceStatus"})
                if (Enabled(d, name))
                    enabled << name;
            run.h.SaveScreen(d, "servicemanager_unknown");
        });
        d->findChild<QPushButton*>("btnClose")->click();
    });
    probe.Run([&] { DialogRunners().ServiceManager(); });
    probe.ExpectAnsweringAndCancelled();
    EXPECT_EQ(shown, "Unknown");
    EXPECT_EQ(enabled, QStringList{"btnCheckServiceStatus"});
}

// A first start whose question the service manager does not answer (Cancel pressed), answers
// with a failure, or whose systemctl is killed: the installed, running service is never called
// "not installed", the install is not offered, and the Service Manager says why it does not know.
TEST(ServiceControl, AFirstStartWithoutAnAnswerOffersNothing)
{
    const struct {
        const char* Name;
        const char* Show; // what systemctl show does
        bool Hangs;
        const char* Why;
    } rows[] = {
        {"never answers", "exec sleep 600", true, "cancelled"},
        {"exits 1", "echo 'Failed to connect to bus: No such file or directory' >&2; exit 1", false,
         "systemctl failed (exit status 1): Failed to connect to bus: No such file or directory"},
        {"killed", "kill -9 $$", false, "systemctl was ended by signal 9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        ServiceRun run;
        run.Install(QString(), "active");
        const QString bin = run.h.BinFolder();
        // Each question is counted before it is answered (or not).
        ASSERT_TRUE(WrapSystemctl(
            bin, QString("if [ \"$1\" = show ]; then echo \"$*\" >> \"$(dirname \"$0\")/shows\"; %1; fi").arg(row.Show)));
        const auto shows = [&] {
            QFile f(bin + "/shows");
            return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
        };
        int installs = 0;
        DialogRunners().ServiceInstall = [&] { return ++installs, 1; };
        TWaitProbe probe;
        bool started = false;
        probe.Run([&] { started = run.h.Start() != nullptr; });
        ASSERT_TRUE(started);
        if (row.Hangs)
            probe.ExpectAnsweringAndCancelled();
        // The first start asked once, and offered nothing.
        EXPECT_EQ(shows(), 1);
        EXPECT_EQ(installs, 0);
        QStringList texts;
        for (const auto& box : run.h.Boxes())
            texts << box.Text;
        EXPECT_FALSE(texts.join('\n').contains("not installed", Qt::CaseInsensitive)) << texts.join('\n').toStdString();
        EXPECT_FALSE(run.LogTexts().join('\n').contains("not installed", Qt::CaseInsensitive));
        const QString unknown = QString("The service manager did not answer: %1.").arg(row.Why);
        EXPECT_EQ(run.LogTexts().count(unknown), 1) << run.LogTexts().join('\n').toStdString();

        // The Service Manager: unknown, with the manager's message; nothing acts, no start type.
        QString status, notice;
        QStringList enabled;
        int startType = 0;
        run.h.OnDialog("TfrmServiceManager", [&](QDialog* d) {
            probe.Exclude([&] {
                status = d->findChild<QLabel*>("lblServiceStatus")->text();
                notice = d->findChild<QLabel*>("lblControlNotice")->text();
                startType = d->findChild<QComboBox*>("cboStartType")->currentIndex();
                for (const char* name : {"btnInstall", "btnUninstall", "btnStart", "btnStop", "cboStartType",
                                         "btnApplyStartupType"})
                    if (Enabled(d, name))
                        enabled << name;
                run.h.SaveScreen(d, QString("servicemanager_unknown_%1").arg(QString(row.Name).replace(' ', '_')));
            });
            d->findChild<QPushButton*>("btnClose")->click();
        });
        TWaitProbe manager;
        manager.Run([&] { DialogRunners().ServiceManager(); });
        if (row.Hangs)
            manager.ExpectAnsweringAndCancelled();
        EXPECT_EQ(status, "Unknown");
        EXPECT_EQ(notice, unknown);
        EXPECT_EQ(startType, -1);
        EXPECT_TRUE(enabled.isEmpty()) << enabled.join(' ').toStdString();
        // Nothing acts on it: no start, stop, install or account check passes.
        TBackupClient* client = TBackupClient::Instance();
        ASSERT_NE(client, nullptr);
        if (!row.Hangs) {
            EXPECT_FALSE(client->ServiceIsOurs(client->GetServiceState()));
            EXPECT_FALSE(client->IsServiceRunning(client->GetServiceState()));
            EXPECT_EQ(client->ServiceControlRefusal(client->GetServiceState()), unknown);
            EXPECT_FALSE(client->StartService(true));
            EXPECT_FALSE(client->StopService());
        }
        EXPECT_FALSE(run.Calls().join('|').contains("start --"));
        EXPECT_FALSE(run.Calls().join('|').contains("stop --"));
        EXPECT_EQ(installs, 0);
    }
}

// Another account's service holds the service port when this account starts the program (the
// unit is nobody's and runs; daemon starts), or another account's program holds it while this
// account's own service is stopped (nobody starts): the first start, the status check, the start,
// the link and the owner notices take one answer of the service manager. Answering in 2 s it is
// asked once; never answering, one Cancel ends the start's questions, nothing is started, and the
// notices say that whether the holder is the service is unknown.
TEST(ServiceControl, AStartAsksTheServiceManagerOnce)
{
    const struct passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t daemonUid = daemon->pw_uid;
    const QString nobody = AccountName(65534);
    const struct {
        const char* Name;
        const char* Show; // what systemctl show does before it answers
        bool Hangs;
        bool ServiceHolds; // nobody's service holds the port; else daemon's program
    } rows[] = {
        {"another account's service, answering in 2 s", "sleep 2", false, true},
        {"another account's service, never answering", "exec sleep 600", true, true},
        {"another account's program, answering in 2 s", "sleep 2", false, false},
        {"another account's program, never answering", "exec sleep 600", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        ServiceRun run("<optServiceCheckStatus>True</optServiceCheckStatus>");
        const uid_t me = row.ServiceHolds ? daemonUid : 65534;
        TBackupClient::AccountUid = [me] { return me; };
        TBackupClient::RunsAsRoot = [] { return false; };
        run.Install(nobody, row.ServiceHolds ? "active" : "inactive");
        struct TTimes {
            TServiceLinkTimes Old = TBackupClient::LinkTimes;
            ~TTimes() { TBackupClient::LinkTimes = Old; }
        } times;
        // The watch's turns come while the start-up asks, as on a busy machine.
        TBackupClient::LinkTimes.WatchMs = 10;
        ASSERT_TRUE(row.ServiceHolds ? run.ServeAs(65534) : run.ListenAs(daemonUid));
        const QString bin = run.h.BinFolder();
        // Each question is counted before it is answered (or not).
        ASSERT_TRUE(WrapSystemctl(
            bin, QString("if [ \"$1\" = show ]; then echo \"$*\" >> \"$(dirname \"$0\")/shows\"; %1; fi").arg(row.Show)));
        std::optional<TCancelEachWait> cancelling;
        if (row.Hangs)
            cancelling.emplace();
        ASSERT_TRUE(run.h.Start());
        // The watch's later turns ask nothing more.
        run.h.WaitFor([] { return false; }, 1000);
        QFile shows(bin + "/shows");
        ASSERT_TRUE(shows.open(QIODevice::ReadOnly));
        EXPECT_EQ(shows.readAll().count('\n'), 1);
        if (cancelling) {
            cancelling->Stop();
            EXPECT_EQ(cancelling->Cancels(), 1);
        }
        const QStringList log = run.LogTexts();
        const QString unknown = "; whether it is the service is unknown (the service manager did not answer: cancelled).";
        EXPECT_EQ(log.filter(unknown).size(), row.Hangs ? 1 : 0) << log.join('\n').toStdString();
        EXPECT_EQ(run.Calls().contains("start -- Zevarc2008Pro.service"), !row.Hangs && !row.ServiceHolds)
            << run.Calls().join('|').toStdString();
        if (row.Hangs) {
            EXPECT_EQ(log.count("The service manager did not answer: cancelled."), 1) << log.join('\n').toStdString();
        } else if (row.ServiceHolds) {
            EXPECT_EQ(log.count("The service runs as " + nobody +
                                ": your service schedules do not run; use the system scheduler or ask the administrator"),
                      1)
                << log.join('\n').toStdString();
        } else {
            EXPECT_EQ(log.count(QString("Service jobs are not shown here: the service port %1 is held by user %2 (uid "
                                        "%3), program python3 (pid %4); your service takes it when it is free.")
                                    .arg(run.CommandPort)
                                    .arg(AccountName(daemonUid))
                                    .arg(daemonUid)
                                    .arg(run.Stranger.processId())),
                      1)
                << log.join('\n').toStdString();
        }
    }
}

// A first start whose question the service manager does not answer keeps its offer for the next
// start: answered there (not installed), the install is offered; once made, the offer is spent.
TEST(ServiceControl, TheFirstStartsOfferIsSpentOnlyWhenMade)
{
    ServiceRun run;
    run.SetState("");
    const QString bin = run.h.BinFolder();
    ASSERT_TRUE(WrapSystemctl(bin, "if [ \"$1\" = show ] && [ -e \"$(dirname \"$0\")/hang\" ]; then exec sleep 600; fi"));
    WriteFile(bin + "/hang", "");
    const QString offer = "The Backup Service is not installed. Do you want to install it now?";
    const auto offers = [&] {
        int n = 0;
        for (const auto& box : run.h.Boxes())
            n += box.Text == offer;
        return n;
    };
    {
        TCancelEachWait cancelling;
        ASSERT_TRUE(run.h.Start());
        cancelling.Stop();
        EXPECT_EQ(cancelling.Cancels(), 1);
    }
    EXPECT_EQ(offers(), 0);
    ASSERT_TRUE(run.h.Exit());
    ASSERT_TRUE(QFile::remove(bin + "/hang"));
    run.h.QueueAnswer(mrNo);
    ASSERT_TRUE(run.h.Start());
    EXPECT_EQ(offers(), 1);
    ASSERT_TRUE(run.h.Exit());
    ASSERT_TRUE(run.h.Start());
    EXPECT_EQ(offers(), 1);
}

TEST(ServiceControl, FirstStartStartsOnlyThisAccountsService)
{
    const QString group = NobodysGroup();
    const struct passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t daemonUid = daemon->pw_uid; // before the next look-up reuses the record
    const QString nobody = AccountName(65534);
    struct TCase {
        const char* Name;
        uid_t Me;
        QString UnitUser;
        QByteArray General; // general.xml: the fresh start's branch, or the status check's
        bool Started;
        bool HeldByDaemon = false; // daemon's program holds the command port
        bool RunByHand = false;    // a service of ours, run by hand, holds it
    };
    const QByteArray checkStatus = "<optServiceCheckStatus>True</optServiceCheckStatus>"
                                   "<optStartMinimized>True</optStartMinimized>";
    const TCase cases[] = {
        {"another account's", daemonUid, nobody, "", false},
        {"own", 65534, nobody, "", true},
        {"root's for a member", 65534, "", "", true},
        {"root's for another", daemonUid, "", "", false},
        {"another account's, status check", daemonUid, nobody, checkStatus, false},
        {"own, status check", 65534, nobody, checkStatus, true},
        // Another account's program on the port is no running service of ours.
        {"own, port held by another", 65534, nobody, "", true, true},
        {"own, port held by another, status check", 65534, nobody, checkStatus, true, true},
        // A service of ours run by hand serves already: the unit's would end at once, and again
        // each time systemd restarts it.
        {"own, run by hand", 65534, nobody, "", false, false, true},
        {"own, run by hand, status check", 65534, nobody, checkStatus, false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ServiceRun run(c.General, group);
        TBackupClient::AccountUid = [&c] { return c.Me; };
        TBackupClient::RunsAsRoot = [] { return false; };
        run.Install(c.UnitUser, "inactive");
        struct TTimes {
            TServiceLinkTimes Old = TBackupClient::LinkTimes;
            ~TTimes() { TBackupClient::LinkTimes = Old; }
        } times;
        if (c.HeldByDaemon) {
            ASSERT_TRUE(run.ListenAs(daemonUid));
            // The watch's turns come while the start-up still asks the service manager, before
            // the link is wanted, as on a busy machine.
            TBackupClient::LinkTimes.WatchMs = 10;
        }
        if (c.RunByHand) {
            ASSERT_TRUE(run.ServeAs(0));
        }
        if (!c.General.isEmpty() && !c.RunByHand)
            run.h.QueueAnswer(mrYes); // "... not started. Do you want to start it now?"
        ASSERT_TRUE(run.h.Start());
        EXPECT_EQ(run.Calls().contains("start -- Zevarc2008Pro.service"), c.Started) << run.Calls().join('|').toStdString();
        const QString notice = "The service is installed for " + (c.UnitUser.isEmpty() ? "root" : c.UnitUser) +
                               ": your service schedules do not run; use the system scheduler or ask the administrator";
        QStringList texts;
        for (const auto& box : run.h.Boxes())
            texts << box.Text;
        if (c.HeldByDaemon) {
            // Said once, by the link's notice.
            const QString held = QString("the service port %1 is held by user %2 (uid %3), program python3 (pid %4); "
                                         "your service takes it when it is free.")
                                     .arg(run.CommandPort)
                                     .arg(AccountName(daemonUid))
                                     .arg(daemonUid)
                                     .arg(run.Stranger.processId());
            EXPECT_EQ(run.LogTexts().count("Service jobs are not shown here: " + held), 1)
                << run.LogTexts().join('\n').toStdString();
            EXPECT_EQ(run.LogTexts().filter(held, Qt::CaseInsensitive).size(), 1);
        }
        if (c.Started || c.RunByHand) {
            EXPECT_FALSE(texts.join('\n').contains("your service schedules do not run"));
            EXPECT_FALSE(run.LogTexts().join('\n').contains("your service schedules do not run"));
            EXPECT_FALSE(c.RunByHand && texts.contains("The Backup Service is not started. Do you want to start it now?"));
        } else {
            EXPECT_EQ(texts.count(notice), 1) << texts.join('\n').toStdString();
            EXPECT_EQ(run.LogTexts().count(notice), 1);
            EXPECT_FALSE(texts.contains("The Backup Service is not started. Do you want to start it now?"));
        }
    }
}

// Another account's listener that appears while the program is open is named as what it is,
// without any command sent: a program holding the port, or, when the installed unit is that
// account's, the service of that account.
TEST(ServiceControl, AServiceThatChangesHandsWhileTheProgramRunsIsNamed)
{
    ServiceRun run;
    run.SetState("");
    ASSERT_TRUE(run.h.Start());
    // No unit: nobody's listener is named as what it is, a program holding the port, in one line.
    const QString notice = QString("the service port %1 is held by user %2 (uid 65534), program python3 (pid ")
                               .arg(run.CommandPort)
                               .arg(AccountName(65534));
    const auto said = [&] { return run.LogTexts().filter(notice, Qt::CaseInsensitive).size(); };
    EXPECT_EQ(said(), 0);
    ASSERT_TRUE(run.ListenAs(65534));
    EXPECT_TRUE(run.h.WaitFor([&] { return said() == 1; }, 20000)) << run.LogTexts().join('\n').toStdString();
    run.Stranger.kill();
    run.Stranger.waitForFinished(10000);
    // Gone and back: said again, once.
    run.h.WaitFor([] { return false; }, 3000);
    ASSERT_TRUE(run.ListenAs(65534));
    EXPECT_TRUE(run.h.WaitFor([&] { return said() == 2; }, 20000));
    run.h.WaitFor([] { return false; }, 3000);
    EXPECT_EQ(said(), 2);
    run.Stranger.kill();
    run.Stranger.waitForFinished(10000);

    // The unit is nobody's: nobody's listener is that service, whose schedules are not ours.
    const struct passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t me = daemon->pw_uid;
    TBackupClient::AccountUid = [me] { return me; };
    run.Install(AccountName(65534), "active");
    run.h.WaitFor([] { return false; }, 3000);
    ASSERT_TRUE(run.ListenAs(65534));
    const QString service = "The service runs as " + AccountName(65534) +
                            ": your service schedules do not run; use the system scheduler or ask the administrator";
    EXPECT_TRUE(run.h.WaitFor([&] { return run.LogTexts().count(service) == 1; }, 20000))
        << run.LogTexts().join('\n').toStdString();
    EXPECT_EQ(said(), 2);
}

} // namespace servicecontrol_test
