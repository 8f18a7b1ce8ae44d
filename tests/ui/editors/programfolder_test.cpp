// The program run from its program folder, as a user starts it: the build's folder, or an
// installed copy named by ZEVB_INSTALLED_PROGRAM (the install test sets it to the link in the
// installed programs folder). Everything it needs lies beside the program's resolved file: the
// service program it installs, the task check program, the shipped plug-ins and the help file.
#include "installable.h"
#include "programprofile.h"

#include "backupclient.h"
#include "frmmain.h"
#include "maincommands.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevmstask.h"
#include "platform/paths.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace programfolder_test {

namespace pf = zevb::platform;

namespace {

// The program file the test starts: the installed link when given, else the build's program.
QString ProgramUnderTest()
{
    const QString installed = qEnvironmentVariable("ZEVB_INSTALLED_PROGRAM");
    return installed.isEmpty() ? TZEVBProgramHarness::ProgramPath() : installed;
}

// The folder the program's file resolves into.
QString FolderOf(const QString& program)
{
    return QFileInfo(QFileInfo(program).canonicalFilePath()).absolutePath();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteExecutable(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ProgramFolder, FindsItsSiblingsInstallsTheServiceAndSavesATaskFromThere)
{
    const QString program = ProgramUnderTest();
    const QString folder = FolderOf(program);
    ASSERT_FALSE(folder.isEmpty()) << program.toStdString() << " does not exist";
    SCOPED_TRACE(folder.toStdString());

    TZEVBProgramHarness h;
    h.ProgramFile = program;
    const QString units = h.Root() + "/units";
    const QString tasks = h.Root() + "/tasks";
    QDir().mkpath(units);
    QDir().mkpath(tasks);
    for (const char* tool : {"groupadd", "usermod", "pkexec"})
        WriteExecutable(h.BinFolder() + "/" + tool, ToolRecorder);
    // The desktop's opener records what it is handed.
    WriteExecutable(h.BinFolder() + "/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + h.Root().toUtf8() + "/opened.txt\"\n");
    QString file;
    TframeBackupItems* items = StartOnProfile(h, "folder", [](TBackupSet&) {}, file,
                                              "<optServiceUnitFolder>" + units.toUtf8() +
                                                  "</optServiceUnitFolder><optTaskUnitFolder>" +
                                                  pf::WindowsPath(tasks).toUtf8() + "</optTaskUnitFolder>");
    ASSERT_NE(items, nullptr);
    TfrmMain* window = h.Window;

    // The icon of every window, the tray's included.
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(QApplication::windowIcon().availableSizes().contains(QSize(256, 256)));

    // The shipped plug-ins from plugins/ beside the program, listed in the item editor.
    const TBackupItemPlugin* firefox = BackupItemPlugins().FindByGroupStr("$_MOZFIREFOX");
    const TBackupItemPlugin* mysql = BackupItemPlugins().FindByGroupStr("$_MYSQL");
    ASSERT_NE(firefox, nullptr);
    ASSERT_NE(mysql, nullptr);
    const QString shipped = pf::WindowsPath(folder + "/plugins") + "\\";
    EXPECT_TRUE(firefox->FileName.startsWith(shipped)) << firefox->FileName.toStdString();
    EXPECT_TRUE(mysql->FileName.startsWith(shipped)) << mysql->FileName.toStdString();
    QStringList kinds;
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        TZEVNodeModel* model = static_cast<TfrmBackupItem*>(dialog)->KindTree()->Model();
        for (TZEVTreeNode* node = model->FirstNode(); node; node = model->NextNode(node))
            if (node->Parent() && node->Parent()->Data.Caption == "Plugins")
                kinds << node->Data.Caption;
        dialog->reject();
    });
    AddItemFromView(items);
    EXPECT_TRUE(kinds.contains("Mozilla Firefox")) << kinds.join(", ").toStdString();
    EXPECT_TRUE(kinds.contains("Mozilla Thunderbird")) << kinds.join(", ").toStdString();
    EXPECT_TRUE(kinds.contains("MySQL")) << kinds.join(", ").toStdString();

    // The help file beside the program: its commands are enabled and open it; the home page has
    // no address in this build, so its command is disabled.
    TZEVBMainCommands* commands = TZEVBMainCommands::Of(window);
    EXPECT_EQ(window->HelpFile(), folder + "/zevbackuphelp.html");
    ASSERT_TRUE(QFileInfo(window->HelpFile()).isFile());
    EXPECT_TRUE(ReadAll(window->HelpFile()).contains("<h2 id=\"service\">"));
    ASSERT_TRUE(commands->Action("mmenuContents")->isEnabled());
    EXPECT_TRUE(window->findChild<QAbstractButton*>("btnHomeHelp")->isEnabled());
    commands->Action("mmenuContents")->trigger();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !ReadAll(h.Root() + "/opened.txt").isEmpty(); }));
    EXPECT_EQ(ReadAll(h.Root() + "/opened.txt").trimmed(), window->HelpFile().toUtf8());
    emit window->findChild<QMenu*>("menuHelp")->aboutToShow();
    EXPECT_FALSE(commands->Action("mmenuHomepage")->isEnabled());
    EXPECT_FALSE(window->findChild<QAbstractButton*>("btnHomeHomepage")->isEnabled());

    // The Service Manager's install runs the service program beside this one, which writes its
    // own resolved path into the unit.
    TBackupClient* client = TBackupClient::Instance();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->ServiceProgram, folder + "/zevbservice");
    if (zevbtest::UnderPrivateTmp(folder)) {
        // The service would not see a program below /tmp (it has a private one): refused, and
        // nothing written. The install test runs this again on an installed copy elsewhere.
        EXPECT_FALSE(client->InstallService(QString(), QString(), true));
        EXPECT_FALSE(QFile::exists(units + "/Zevarc2008Pro.service"));
    } else {
        ASSERT_TRUE(client->InstallService(QString(), QString(), true));
        const QByteArray unit = ReadAll(units + "/Zevarc2008Pro.service");
        EXPECT_TRUE(unit.contains("\nExecStart=\"" + (folder + "/zevbservice").toUtf8() + "\"\n")) << unit.toStdString();
    }

    // A task whose every-3-days trigger a calendar cannot express saves with the check program
    // beside this one (without it the task is refused).
    TZEVMsScheduler scheduler;
    ASSERT_EQ(scheduler.InitScheduler(), 0);
    EXPECT_EQ(scheduler.CheckProgram(), folder + "/zevbtaskcheck");
    ASSERT_TRUE(scheduler.CreateTask("every three days", folder + "/zevbsched", "folder.xml -b -f"));
    TZEVTaskRecord* task = scheduler.Activate("every three days");
    ASSERT_NE(task, nullptr);
    ASSERT_FALSE(task->Triggers.isEmpty());
    task->Triggers[0].Interval = 3;
    ASSERT_EQ(scheduler.Save(), 0) << scheduler.LastError().toStdString();
    const QByteArray service = ReadAll(scheduler.ServicePath("every three days"));
    EXPECT_TRUE(service.contains("ExecCondition=\"" + (folder + "/zevbtaskcheck").toUtf8() + "\"")) << service.toStdString();
    ASSERT_TRUE(h.Exit());
}

// "--help" and "-h" print the usage and end at once (no service started, no job run); an
// argument a program does not take is refused with the usage and status 2.
TEST(ProgramFolder, ProgramsAnswerHelpAndRefuseUnknownArguments)
{
    const QString folder = FolderOf(ProgramUnderTest());
    ASSERT_FALSE(folder.isEmpty());
    QTemporaryDir home;
    const struct {
        const char* program;
        QStringList arguments;
        int status;
    } cases[] = {
        {"zevbservice", {"--help"}, 0},
        {"zevbservice", {"-h"}, 0},
        {"zevbservice", {"/install", "--help"}, 2},
        {"zevbservice", {"/START"}, 2},
        {"zevbservice", {"install"}, 2},
        {"zevbsched", {"--help"}, 0},
        {"zevbsched", {"x.xml", "-b", "--full"}, 2},
        {"zevbackup", {"--help"}, 0},
        {"zevbackup", {"-h"}, 0},
        {"zevbackup", {"--version"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments.join(' ').toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEVB_COMMON_DATA", home.path() + "/common");
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("ZEVB_REGISTRY_ROOT", home.path() + "/registry");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(folder + "/" + c.program, c.arguments);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        const QByteArray usage = "Usage: " + QByteArray(c.program) + " ";
        EXPECT_TRUE((c.status == 0 ? out : err).startsWith(c.status == 0 ? usage : "Unknown argument: "))
            << out.toStdString() << err.toStdString();
        EXPECT_TRUE((c.status == 0 ? out : err).contains(usage));
        // Nothing was set up: no settings folder was made.
        EXPECT_FALSE(QFileInfo::exists(home.path() + "/common/ZEV Soft"));
    }
}

} // namespace

} // namespace programfolder_test
