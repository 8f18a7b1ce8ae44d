/*
 * Runs a profile's action lists inside a scripted job and judges them by the log, by the files
 * that started programs leave behind and by the state of processes. Each test describes its
 * actions as ActionSpec values, which are written into the profile before the job loads and
 * executes them. RunList does this for the list before a run or the list on error and returns the
 * text log and the job result. The tests rely on ordinary Unix tools such as printf, touch and
 * sleep.
 */
#include "jobs_testutil.h"

#include "profiles/backupsetmanager.h"
#include "platform/winerror.h"
#include "profile/zevactions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace jobs_actions_test {

using namespace jobtest;

namespace {

// Params are positional and their meaning depends on the action. For a program they start with its
// path and its argument string; the tests that expect output lines in the log pass "1" as the
// fourth.
struct ActionSpec {
    const char* Id;
    QStringList Params;
    bool Enabled = true;
};

void AddActions(TZEVActions* list, const QList<ActionSpec>& specs)
{
    for (const ActionSpec& spec : specs) {
        TZEVAction* a = list->Add();
        a->ActionID = spec.Id;
        a->Enabled = spec.Enabled;
        for (int i = 0; i < spec.Params.size(); ++i)
            a->SetParam(i, spec.Params[i]);
    }
}

// Matches part of a line, so whatever the log puts around the text does not matter.
bool LogHas(const QStringList& log, const QString& text)
{
    for (const QString& line : log)
        if (line.contains(text))
            return true;
    return false;
}

struct ListRun {
    QStringList TextLog;
    int Result = -1;
};

class ActionsTest : public JobFixture {
protected:
    // Runs the profile's list before (or on error, with the job failed first) in a job; onLog
    // sees each log line the job reports, on the owner's side.
    ListRun RunList(const QList<ActionSpec>& specs, bool onError,
                    const std::function<void(ScriptedJob&, const QString&)>& onLog = {})
    {
        const QString profile = MakeProfile("actions", [&](TBackupSet& set) {
            AddActions(onError ? set.GetActionsOnError() : set.GetActionsBefore(), specs);
        });
        RecordingOwner owner;
        if (onLog)
            owner.OnJobEvent = [&](TJobInfo& job, int kind, TZEVJobProgress& progress) {
                // Other kinds of event are passed over. The cast relies on the job's thread being
                // the ScriptedJob that Run hands to its callback.
                if (kind == jeLogLine)
                    onLog(*static_cast<ScriptedJob*>(job.Thread), progress.LogText);
            };
        Run(owner, profile, jkBackup, [&](ScriptedJob& t) {
            if (onError) {
                // The job must count as failed before the error list starts, since waits behave
                // differently then.
                t.SetJobResult(1);
                t.ExecuteActions(t.Profile->GetActionsOnError(), true);
            } else {
                t.ExecuteActions(t.Profile->GetActionsBefore(), false);
            }
        });
        return {owner.TextLog, owner.Result};
    }
    QString Marker(const QString& name) const { return Posix(name); }
};

} // namespace

TEST_F(ActionsTest, ProgramOutputArgumentsAndStartErrors)
{
    // printf repeats its format for each remaining argument, so two output lines prove that the
    // string was split into exactly two: the quoted text with its blanks and inner quotes, and
    // "second". The missing program comes before the last touch, so the file "with blank" also
    // shows that a failed start does not end the list.
    const ListRun owner = RunList(
        {{"ZEVACTION_PROGRAMRUN", {"/usr/bin/printf", R"("<%s>\n" "my profile; \"x\" 'y'" second)", "1", "1"}},
         {"ZEVACTION_PROGRAMRUN", {"/nonexistent/program", "a", "1", "0"}},
         {"ZEVACTION_PROGRAMRUN", {"/usr/bin/touch", "\"" + Marker("disabled") + "\"", "1", "0"}, false},
         {"ZEVACTION_PROGRAMRUN", {"/usr/bin/touch", "\"" + Marker("with blank") + "\"", "1", "0"}}},
        false);
    EXPECT_TRUE(LogHas(owner.TextLog, "Executing Actions..."));
    EXPECT_TRUE(LogHas(owner.TextLog, "[ACTION] Output: <my profile; \"x\" 'y'>"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[ACTION] Output: <second>"));
    EXPECT_TRUE(LogHas(owner.TextLog, zevb::platform::SystemErrorMessage(2) + " (2)"));
    EXPECT_FALSE(QFile::exists(Marker("disabled")));
    EXPECT_TRUE(QFile::exists(Marker("with blank")));
    EXPECT_EQ(owner.Result, 0); // actions never change the result
}

TEST_F(ActionsTest, ExpandedProfileNameStaysOneArgument)
{
    // Every "%" goes in an expansion, so a shell prints the argument it gets as $1.
    TBackupSetManager manager;
    // The manager becomes the global one on construction. It is declared first so that it is in
    // place while the profile is made and the job runs.
    ASSERT_EQ(GlobalBackupSetManager(), &manager);
    // A blank, a semicolon and both kinds of quote would each break up the argument if the name
    // were expanded before the string is split.
    const QString name = "my profile; \"q\" 'x'";
    const QString profile = MakeProfile(name, [&](TBackupSet& set) {
        // After -c and its script, "x" becomes $0 and the expanded name $1. Had the name been
        // split at its blank, the shell would print only "<my>".
        AddActions(set.GetActionsBefore(), {{"ZEVACTION_PROGRAMRUN", {"/bin/sh", R"(-c "echo \"<$1>\"" x %PROFILE_NAME%)", "1", "1"}}});
    });
    RecordingOwner owner;
    Run(owner, profile, jkBackup, [](ScriptedJob& t) { t.ExecuteActions(t.Profile->GetActionsBefore(), false); });
    EXPECT_TRUE(LogHas(owner.TextLog, "[ACTION] Output: <" + name + ">")) << owner.TextLog.join("\n").toStdString();
}

TEST_F(ActionsTest, WaitsEndOnAbortAndListsStopOrRunOn)
{
    const QString touch = "/usr/bin/touch";
    // Before a run: an abort ends the wait at once and the rest of the list is skipped.
    QElapsedTimer clock;
    clock.start();
    // The abort comes once the long wait has begun, however slowly the job got there.
    ListRun before = RunList({{"ZEVACTION_WAIT", {"0"}},
                              {"ZEVACTION_WAIT", {"60"}},
                              {"ZEVACTION_PROGRAMRUN", {touch, Marker("after-wait"), "1", "0"}}},
                             false, [](ScriptedJob& t, const QString& line) {
                                 // Reacts to the second wait only; the wait of 0 seconds must pass
                                 // by itself and let the list go on.
                                 if (line.contains("Waiting 60 seconds"))
                                     t.Cancel();
                             });
    // The bound leaves room for a slow computer, yet a wait that ran its full length could not
    // meet it.
    EXPECT_LT(clock.elapsed(), 45000); // well short of the 60 seconds
    EXPECT_TRUE(LogHas(before.TextLog, "[ACTION] Waiting 0 seconds"));
    EXPECT_TRUE(LogHas(before.TextLog, "[ACTION] Waiting 60 seconds"));
    EXPECT_FALSE(QFile::exists(Marker("after-wait")));

    // After an error every enabled action runs, and a wait does not hold the failed job.
    clock.restart();
    // The wait stands between two touch commands, so the second file appears only if the list got
    // past it.
    RunList({{"ZEVACTION_PROGRAMRUN", {touch, Marker("one"), "1", "0"}},
             {"ZEVACTION_WAIT", {"60"}},
             {"ZEVACTION_PROGRAMRUN", {touch, Marker("two"), "1", "0"}}},
            true);
    EXPECT_LT(clock.elapsed(), 45000); // well short of the 60 seconds
    EXPECT_TRUE(QFile::exists(Marker("one")));
    EXPECT_TRUE(QFile::exists(Marker("two")));
}

TEST_F(ActionsTest, ServicesGoThroughSystemctl)
{
    const QString bin = Posix("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile script(bin + "/systemctl");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // A fake systemctl that appends its arguments to a file, one line per call, and fails when
    // they contain "broken".
    script.write(("#!/bin/sh\necho \"$*\" >> '" + Posix("calls") + "'\ncase \"$*\" in *broken*) exit 1;; esac\nexit 0\n")
                     .toUtf8());
    // Closing flushes the script and releases it; Linux refuses to execute a file that is still
    // open for writing.
    script.close();
    ::chmod(QFile::encodeName(bin + "/systemctl").constData(), 0755);
    const QByteArray oldPath = qgetenv("PATH");
    // Put in front, so a search of PATH meets the fake before the real systemctl.
    qputenv("PATH", QFile::encodeName(bin) + ":" + oldPath);
    const ListRun owner = RunList({{"ZEVACTION_SERVICESTART", {"demo", "Demo Service"}},
                                          {"ZEVACTION_SERVICESTOP", {"broken", "Broken Service"}}},
                                         false);
    // Restored before the checks, because a failing ASSERT returns at once and would leave the
    // changed PATH to later tests.
    qputenv("PATH", oldPath);
    QFile calls(Posix("calls"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(calls.readAll());
    // Only fragments are looked for, which leaves the order of arguments and further options open.
    // The command carries the unit name "demo.service", while the log shows the display name "Demo
    // Service".
    EXPECT_TRUE(text.contains("start")) << text.toStdString();
    EXPECT_TRUE(text.contains("demo.service")) << text.toStdString();
    EXPECT_TRUE(text.contains("broken.service")) << text.toStdString();
    EXPECT_TRUE(LogHas(owner.TextLog, "[ACTION] Starting service: Demo Service"));
    EXPECT_FALSE(LogHas(owner.TextLog, "Failed to start service"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[ACTION] Failed to stop service: Broken Service"));
}

TEST_F(ActionsTest, CloseProgramsEndsOwnChildOnly)
{
    // Programs are closed by name, so the process id makes this one unique and keeps unrelated
    // programs out of reach.
    const QString name = QStringLiteral("ZevbCloseMe%1").arg(::getpid());
    const QString program = Posix(name);
    // A copy of sleep under the unique name gives a harmless process to close; its 1000 seconds
    // outlast the test.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    ::chmod(QFile::encodeName(Dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(program).constData(), 0755);
    QProcess mine;
    mine.start(program, {"1000"});
    ASSERT_TRUE(mine.waitForStarted());
    QProcess other;
    // Only root can start a process under another account, so without root this half of the test
    // is left out.
    const bool root = ::geteuid() == 0;
    if (root) {
        other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program, "1000"});
        ASSERT_TRUE(other.waitForStarted());
    }
    // waitForStarted returns once setpriv runs, which may be before setpriv has replaced itself
    // with the copied program.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The lower-case name shows that the match ignores case.
    const ListRun owner = RunList({{"ZEVACTION_PROGRAMCLOSE", {name.toLower(), "1"}}}, false);
    // The job's events let the test's loop see the end already.
    EXPECT_TRUE(mine.state() == QProcess::NotRunning || mine.waitForFinished(60000));
    EXPECT_TRUE(LogHas(owner.TextLog, "[ACTION] Closing programs: " + name.toLower())) << owner.TextLog.join("\n").toStdString();
    if (root) {
        // The other account's process has the same name and root would be allowed to end it, yet
        // it must survive.
        EXPECT_EQ(other.state(), QProcess::Running);
        other.kill();
        other.waitForFinished();
    }
}

} // namespace jobs_actions_test
