#include "zevmstask.h"

#include "zevbworksettings.h"
#include "zevcommon.h"
#include "platform/dostime.h"
#include "platform/process.h"
#include "../platform/testfiles.h"
#include "localzone.h"
#include "standinsystemctl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>

namespace zevmstask_test {

namespace pf = zevb::platform;
using zevbtest::ReadFile;
using zevbtest::WriteFile;

namespace {

// Runs a program to its end with its output captured; the limit of 60000 ms keeps a hung one from
// blocking the tests. A failure is not reported here, so callers have to look at exitCode.
pf::ProcessResult RunProcess(const QString& program, const QStringList& args)
{
    pf::ProcessOptions options;
    options.capture = true;
    options.timeoutMs = 60000;
    return pf::RunProgram(program, args, options);
}

// Each test gets its own folder, scheduler, answer table and message box, so units and recorded
// calls do not pass from one test to the next. PATH and the two handlers belong to the whole
// process and are set back in TearDown.
class TaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        Bin = FDir.path() + "/bin";
        Units = FDir.path() + "/units";
        ASSERT_TRUE(QDir().mkpath(Bin));
        WriteFile(Bin + "/systemctl", StandIn);
        ::chmod(QFile::encodeName(Bin + "/systemctl").constData(), 0755);
        qputenv("PATH", QFile::encodeName(Bin) + ":" + FOldPath);
        Sched.SetUnitFolder(Units);
        // Save refuses a trigger with an interval above 1 when no check program exists at this
        // path, so the interval tests depend on this line.
        Sched.SetCheckProgram(ZEVB_TASKCHECK);
        // A program whose path needs quoting.
        Program = FDir.path() + "/prog 100% $x/zevbsched";
        // The blank, "%" and "$" in this folder name each have a meaning in a unit file, so every
        // ExecStart written for Program tests the quoting as well.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Program).path()));
        // "systemd-analyze verify" complains when ExecStart names no executable file, so a real
        // program has to be there.
        ASSERT_TRUE(QFile::copy("/bin/true", Program));
        Box = std::make_shared<TZEVHeadlessMessageBox>();
        // Only the text of a message is kept. The sink holds a pointer to this fixture and must
        // not outlive it, which is why TearDown installs a fresh box.
        Box->SetSink([this](const QString&, const QString& text, int, int) { Messages << text; });
        SetMessageBoxHandler(Box);
    }
    // Also runs when an ASSERT has ended the test body early, so a failed test does not leave its
    // PATH or handlers to the next one.
    void TearDown() override
    {
        qputenv("PATH", FOldPath);
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        SetTaskPagesHandler(nullptr);
    }

    // Stages the reply to one exact command line. The arguments joined by blanks are the key, so
    // {"start", "--", "x.service"} is stored as "start -- x.service" with its exit status and
    // output. The whole table is written anew each time: earlier replies stay, and a second one
    // for the same arguments replaces the first.
    void Answer(const QStringList& args, int rc, const QString& out = QString())
    {
        FTable[args.join(' ')] = QJsonObject{{"rc", rc}, {"out", out}};
        WriteFile(Bin + "/table.json", QJsonDocument(FTable).toJson());
    }
    // Reads the recorded command lines, one JSON array per line in the order they were recorded,
    // so an argument with blanks or quotes comes back whole. Without the file nothing has run
    // since the start or the last ClearCalls, and the list is empty.
    QList<QStringList> Calls() const
    {
        QList<QStringList> calls;
        if (!QFile::exists(Bin + "/calls.jsonl"))
            return calls;
        for (const QByteArray& line : ReadFile(Bin + "/calls.jsonl").split('\n')) {
            // A line break at the end leaves an empty last piece, which would otherwise count as a
            // call without arguments.
            if (line.isEmpty())
                continue;
            QStringList args;
            for (const QJsonValue& v : QJsonDocument::fromJson(line).array())
                args << v.toString();
            calls << args;
        }
        return calls;
    }
    // Drops the recorded calls but leaves the staged answers in place, so a test can look at the
    // calls of a single step.
    void ClearCalls() { QFile::remove(Bin + "/calls.jsonl"); }

    // Deleted with its contents when the fixture is destroyed. As the first member it goes last,
    // after the scheduler that works in it.
    QTemporaryDir FDir;
    // Read while the fixture is constructed, before SetUp changes PATH, so it holds the value to
    // go back to.
    QByteArray FOldPath = qgetenv("PATH");
    QJsonObject FTable;
    QString Bin, Units, Program;
    TZEVMsScheduler Sched;
    std::shared_ptr<TZEVHeadlessMessageBox> Box;
    QStringList Messages;
};

// Profile names hold blanks, quotes, "%", "$", brackets, a backslash and non-ASCII letters.
const QString AwkwardName = QString::fromUtf8("Zevarc Professional Task - My \"best\" 100% $HOME \\ a/b ü (Full) [2]");
// Holds three arguments: -r, a quoted path and /type:1. Within the quotes \" stands for a literal
// quote, while the other backslashes are plain characters; NewTaskWithAwkwardNamePassesVerify
// checks how they reach ExecStart.
const QString AwkwardParams = QString::fromUtf8("-r \"C:\\Profiles\\My \\\"best\\\" 100% $HOME [2] ü.xml\" /type:1");

// Sets what every trigger needs and leaves the rest at its defaults: an interval of 1 and no end
// date. Weekly and monthly triggers still need their day and month masks from the caller, as
// CheckTaskRecord refuses them without.
TZEVTaskTrigger Trigger(int type, QDate begin, QTime time)
{
    TZEVTaskTrigger t;
    t.TriggerType = type;
    t.BeginDate = begin;
    t.StartTime = time;
    return t;
}

// All firings of the calendars after the base time, as "yyyy-MM-dd HH:mm" (UTC), first `count`.
QStringList CalendarFirings(const QStringList& calendars, const QString& base, int count)
{
    QStringList args{"calendar", "--base-time=" + base, QString("--iterations=%1").arg(count)};
    args << calendars;
    // With UTC as the zone the printed times end in "UTC", as the pattern below demands, and no
    // change to summer time shifts a firing.
    TScopedLocalZone utc("UTC");
    const pf::ProcessResult r = RunProcess("systemd-analyze", args);
    EXPECT_EQ(r.exitCode, 0) << r.output.constData();
    // Matches the first firing ("Next elapse:") and the following ones ("Iter. #2:"), dropping the
    // weekday. The seconds must be 00, so a calendar firing at another second shows up as a
    // missing entry.
    static const QRegularExpression firing(R"((?:Next elapse|Iter\. #\d+): \w+ (\d{4}-\d\d-\d\d \d\d:\d\d):00 UTC)");
    QStringList all;
    for (const QString& line : pf::OutputLines(r.output)) {
        const auto m = firing.match(line);
        if (m.hasMatch())
            all << m.captured(1);
    }
    // systemd-analyze lists each calendar apart, so the lists are merged here; this date format
    // sorts by time as plain text. Calendars that share a moment start the timer once, hence the
    // duplicates go. The cut comes last: each calendar gave up to `count` firings, so the earliest
    // `count` of the merged list are complete.
    all.sort();
    all.removeDuplicates();
    return all.mid(0, count);
}

} // namespace

// ---- service helpers ------------------------------------------------------------------------

TEST_F(TaskTest, QueryServiceStateFromShow)
{
    using S = TZEVServiceState;
    // LoadState decides whether the unit exists, ActiveState what it does. A masked unit is there
    // but stopped, a failed one counts as stopped and a reloading one as running. State words the
    // helper does not know, or empty ones, give Unknown instead of a guess.
    const struct {
        const char* load;
        const char* active;
        S state;
    } cases[] = {
        {"not-found", "inactive", S::NotInstalled}, {"loaded", "inactive", S::Stopped},
        {"loaded", "failed", S::Stopped},           {"loaded", "activating", S::StartPending},
        {"loaded", "deactivating", S::StopPending}, {"loaded", "active", S::Running},
        {"loaded", "reloading", S::Running},        {"masked", "inactive", S::Stopped},
        {"loaded", "maintenance", S::Unknown},      {"", "", S::Unknown},
    };
    const QStringList query{"show", "-p", "LoadState", "-p", "ActiveState", "--", "zevbservice.service"};
    for (const auto& c : cases) {
        Answer(query, 0, QString("LoadState=%1\nActiveState=%2\n").arg(c.load, c.active));
        const TZEVServiceAnswer answer = QueryServiceState("", "zevbservice");
        EXPECT_EQ(answer.State, c.state) << c.load << " " << c.active;
        // Message and Unknown go together: a known state carries no message, an unknown one has to
        // explain itself.
        EXPECT_EQ(answer.Message.isEmpty(), c.state != S::Unknown) << answer.Message.toStdString();
    }
    // A manager that did not answer is no "not installed": the state is unknown, with its message.
    Answer(query, 1, "Failed to connect to bus: No such file or directory\n");
    TZEVServiceAnswer failed = QueryServiceState("", "zevbservice");
    EXPECT_EQ(failed.State, S::Unknown);
    // The exit status and the output both reach the user, and the line break at the end of the
    // output is trimmed.
    EXPECT_EQ(failed.Message, "systemctl failed (exit status 1): Failed to connect to bus: No such file or directory");
    // A name that is a unit stays as it is (another name would get no answer).
    Answer(query, 0, "LoadState=not-found\nActiveState=inactive\n");
    EXPECT_EQ(QueryServiceState("", "zevbservice.service").State, S::NotInstalled);
    // Forgets the queries made so far, so the empty list at the end proves that the refusals came
    // before any process was started.
    ClearCalls();
    // Nothing runs for another computer or a name that is no unit name.
    for (const char* bad : {"a b", "", "x;rm -rf", "-x/../y", "@.service", "a\nb"})
        EXPECT_EQ(QueryServiceState("", bad).State, S::Unknown) << bad;
    EXPECT_EQ(QueryServiceState("otherhost", "zevbservice").State, S::Unknown);
    EXPECT_FALSE(StartServiceByName("otherhost", "zevbservice"));
    EXPECT_FALSE(StopServiceByName("", "two words"));
    EXPECT_TRUE(Calls().isEmpty());
}

TEST_F(TaskTest, StartAndStopService)
{
    EXPECT_TRUE(StartServiceByName("", "zevbservice"));
    EXPECT_TRUE(StopServiceByName("", "cups.socket"));
    // The "--" ends the options, so systemctl takes "-x.service" as a unit and not as a switch.
    // The exit status of 5 has to come back as false.
    Answer({"start", "--", "-x.service"}, 5);
    EXPECT_FALSE(StartServiceByName("", "-x"));
    EXPECT_EQ(Calls(), (QList<QStringList>{{"start", "--", "zevbservice.service"},
                                           {"stop", "--", "cups.socket"},
                                           {"start", "--", "-x.service"}}));
}

TEST_F(TaskTest, ServiceUnitsFromBothListings)
{
    // The first listing has state and description, the second tells whether a unit is enabled, and
    // the unit name joins them. Neither is enough alone: getty@tty1 occurs only in the first, idle
    // only in the second.
    const QStringList units{"list-units", "--type=service", "--all", "--plain", "--no-legend"};
    const QStringList files{"list-unit-files", "--type=service", "--plain", "--no-legend"};
    // systemctl marks some units with a dot and a blank in front. That mark has to be skipped, or
    // every column of the line would be read one place off.
    Answer(units, 0,
           "cron.service loaded active running Regular background program processing daemon\n"
           "\u25cf gone.service not-found inactive dead gone.service\n"
           "\u25cf broken.service loaded failed failed Broken Thing\n"
           "getty@tty1.service loaded activating start Getty on tty1\n"
           "cups.socket loaded active running CUPS socket\n");
    Answer(files, 0,
           "cron.service enabled enabled\n"
           "broken.service disabled enabled\n"
           "idle.service static -\n"
           "getty@.service enabled enabled\n");
    bool ok = false;
    const QList<TZEVServiceUnit> list = ListServiceUnits(&ok);
    ASSERT_TRUE(ok);
    // One text per unit: name, description, active state and unit file state. An empty field shows
    // which listing lacked the unit. The order tells something too: "idle" stands before
    // "Regular", so case is ignored; by plain character codes a small "i" would sort behind "R".
    QStringList rows;
    for (const TZEVServiceUnit& u : list)
        rows << u.ServiceName + "|" + u.DisplayName + "|" + u.ActiveState + "|" + u.UnitFileState;
    // Sorted by display name; template and unknown units left out; a unit file without a loaded
    // unit is listed under its name.
    EXPECT_EQ(rows, (QStringList{"broken|Broken Thing|failed|disabled", "getty@tty1|Getty on tty1|activating|",
                                 "idle|idle||static",
                                 "cron|Regular background program processing daemon|active|enabled"}));
    // The first listing still succeeds, yet the result is empty, so half an answer is not passed
    // off as the full list. The flag tells this case from a machine without services.
    Answer(files, 1);
    EXPECT_TRUE(ListServiceUnits(&ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(TaskStatus, Texts)
{
    EXPECT_EQ(SchedulerStatusText(0x41303), "The task has not yet run.");
    EXPECT_EQ(SchedulerStatusText(0x80041315), "The system scheduler is not running.");
    EXPECT_EQ(SchedulerStatusText(0x80070057), "The arguments are not valid.");
    // A code without a text of its own gives an empty string, which lets a caller notice it and
    // choose other words.
    EXPECT_EQ(SchedulerStatusText(0x41309), "");
    EXPECT_EQ(SchedulerStatusText(0), "");
}

// ---- names and records ----------------------------------------------------------------------

TEST(TaskNames, EscapingMatchesSystemd)
{
    // The names cover the special cases of systemd's escaping: a dot in front is escaped, "/"
    // becomes "-", a real "-" therefore becomes "\x2d", and non-ASCII letters are escaped byte by
    // byte.
    for (const QString& name : {AwkwardName, QString(".hidden-name"), QString("a/b/c"), QString("x:y_z.1"),
                                QString::fromUtf8("日本語 task"), QString("tab\tname")}) {
        const pf::ProcessResult r = RunProcess("systemd-escape", {"--", name});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(SystemdEscape(name), pf::OutputLines(r.output).value(0)) << name.toStdString();
        EXPECT_EQ(SystemdUnescape(SystemdEscape(name)), name);
    }
}

TEST(TaskRecord, RoundTripsAndRejectsDamage)
{
    TZEVTaskRecord r;
    r.ApplicationName = "C:\\Program Files\\zevbsched";
    // Written without escaping, the backslash at the end would swallow the closing quote of the
    // value.
    r.WorkingDirectory = "C:\\dir ending in backslash\\";
    r.Parameters = QString::fromUtf8("\"a \\\"b\\\"\" 100% $HOME \\ ü [x] ;#");
    r.Flags = TASK_FLAG_RUN_ONLY_IF_LOGGED_ON | TASK_FLAG_DISABLED;
    r.AccountName = "HOST\\user";
    TZEVTaskTrigger t = Trigger(TASK_TIME_TRIGGER_MONTHLYDOW, QDate(2026, 12, 1), QTime(23, 59));
    t.EndDate = QDate(2030, 1, 1);
    t.WhichWeek = 5;
    // In the day mask bit 1 is Monday, so 0x22 (bits 1 and 5) is Monday and Friday. In the month
    // mask bit 0 is January, so 0x801 (bits 0 and 11) is January and December.
    t.DaysOfTheWeek = 0x22;
    t.Months = 0x801;
    r.Triggers << t << Trigger(TASK_TIME_TRIGGER_ONCE, QDate(2027, 2, 3), QTime(0, 0));
    TZEVTaskTrigger m = Trigger(TASK_TIME_TRIGGER_MONTHLYDATE, QDate(2026, 1, 31), QTime(7, 5));
    // Bit 0 is the first day of the month and bit 30 the 31st, so this value holds both ends of
    // the range.
    m.Days = 0x40000001;
    m.Months = 0xfff;
    TZEVTaskTrigger w = Trigger(TASK_TIME_TRIGGER_WEEKLY, QDate(2026, 1, 31), QTime(7, 5));
    w.Interval = 3;
    w.DaysOfTheWeek = 0x7f;
    r.Triggers << m << w;
    // The record stands between two other sections, so the parser has to find its start and also
    // stop at "[Other]".
    const QString text = "[Timer]\nOnCalendar=daily\n\n" + TaskRecordSection(r) + "\n[Other]\nX=1\n";
    EXPECT_EQ(ParseTaskRecord(text), r);
    // A timer without the record section gives an empty result, not a blank record.
    EXPECT_FALSE(ParseTaskRecord("[Timer]\nOnCalendar=daily\n"));
    QString damaged = text;
    // One unknown word rejects the whole record; the other three triggers, though intact, are not
    // returned without it.
    damaged.replace("type=once", "type=yearly");
    EXPECT_FALSE(ParseTaskRecord(damaged));
    damaged = text;
    // Takes away only the opening quote. A value with half a pair of quotes is refused, not taken
    // over as it stands.
    damaged.replace("Account=\"HOST", "Account=HOST");
    EXPECT_FALSE(ParseTaskRecord(damaged));
}

TEST(TaskRecord, ExecArgumentsQuotedBySystemdRules)
{
    EXPECT_EQ(QuoteExecArgument("plain"), "\"plain\"");
    EXPECT_EQ(QuoteExecArgument("a \"b\" c"), "\"a \\\"b\\\" c\"");
    // systemd expands "%" specifiers and "$" variables within quotes too, so both signs are
    // doubled: 100% becomes 100%%, and ${X} becomes $${X}.
    EXPECT_EQ(QuoteExecArgument("100% $HOME ${X}"), "\"100%% $$HOME $${X}\"");
    EXPECT_EQ(QuoteExecArgument("C:\\x\\"), "\"C:\\\\x\\\\\"");
    // An empty argument keeps its quotes; without them it would vanish and the arguments after it
    // would move up.
    EXPECT_EQ(QuoteExecArgument(""), "\"\"");
}

TEST(TaskRecord, Refusals)
{
    TZEVTaskRecord good;
    good.ApplicationName = "/usr/bin/true";
    good.Triggers << Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 1, 1), QTime(9, 0));
    // An empty text means accepted. Since the base record passes, each edit below is the sole
    // reason for its refusal.
    EXPECT_EQ(CheckTaskRecord(good), "");
    // Each edit breaks one rule. A line break in a field would begin a new directive in the unit;
    // the other rules forbid a relative program path, a blank at the end of the folder, an
    // interval of 0, an end before the begin (2025-12-31 against 2026-01-01), an invalid time, an
    // unknown type and empty day or month masks.
    QList<std::function<void(TZEVTaskRecord&)>> bad = {
        [](TZEVTaskRecord& r) { r.Parameters = "a\nExecStartPre=/bin/evil"; },
        [](TZEVTaskRecord& r) { r.AccountName = "x\ry"; },
        [](TZEVTaskRecord& r) { r.ApplicationName = "relative/prog"; },
        [](TZEVTaskRecord& r) { r.WorkingDirectory = "/dir "; },
        [](TZEVTaskRecord& r) { r.Triggers[0].Interval = 0; },
        [](TZEVTaskRecord& r) { r.Triggers[0].EndDate = QDate(2025, 12, 31); },
        [](TZEVTaskRecord& r) { r.Triggers[0].StartTime = QTime(); },
        [](TZEVTaskRecord& r) { r.Triggers[0].TriggerType = 7; },
        [](TZEVTaskRecord& r) { r.Triggers[0].TriggerType = TASK_TIME_TRIGGER_WEEKLY; },
        [](TZEVTaskRecord& r) { r.Triggers[0].TriggerType = TASK_TIME_TRIGGER_MONTHLYDATE; r.Triggers[0].Days = 1; },
        [](TZEVTaskRecord& r) {
            r.Triggers[0] = Trigger(TASK_TIME_TRIGGER_MONTHLYDOW, QDate(2026, 1, 1), QTime(9, 0));
            // Both masks are filled in, so the week alone is at fault: weeks run from 1 to 5,
            // where 5 means the last one.
            r.Triggers[0].DaysOfTheWeek = 1, r.Triggers[0].Months = 1, r.Triggers[0].WhichWeek = 6;
        },
    };
    for (qsizetype i = 0; i < bad.size(); ++i) {
        // A fresh copy for each edit, as they would otherwise pile up and one fault could hide
        // behind another.
        TZEVTaskRecord r = good;
        bad[i](r);
        EXPECT_NE(CheckTaskRecord(r), "") << "case " << i;
    }
}

// ---- triggers -------------------------------------------------------------------------------

TEST(TaskTriggers, CalendarsFireOnTheTriggerDays)
{
    const QDate base(2026, 12, 13);
    // Takes the trigger by value and returns the edited copy, which lets a table row set fields
    // that Trigger leaves at their defaults.
    auto with = [](TZEVTaskTrigger t, auto edit) {
        edit(t);
        return t;
    };
    // Each case: the trigger, the base time and every firing systemd computes from there (at
    // most ten are asked for, so a case with fewer firings has no more).
    const char* const start = "2026-12-13 00:00:00";
    // For "weekly within a month", 2026-12-13 is a Sunday and 0x22 is Monday and Friday, which
    // gives the 14th, 18th, 21st and 25th; the end date itself still fires. For "monthly on
    // dates", days 1, 15 and 31 meet January, February and December (0x803): February simply has
    // no 31st, and the end on 2027-12-14 cuts off 15 December.
    const struct {
        const char* what;
        // The monthly weekday cases show how a range cuts into its months. December's second
        // Tuesday, the 8th, lies before the begin, so the list starts on 12 January. In the last
        // case December's last Monday (28th) comes before the begin on the 29th and February's
        // (22nd) after the end on the 20th, leaving 25 January alone.
        TZEVTaskTrigger trigger;
        // Moving the base lets one long trigger be examined in the middle and near its end. At
        // 2028-12-30 07:00 that day's 06:00 run is over, so only 31 December and the end date
        // 2029-01-01 remain.
        const char* base;
        QStringList firings;
    } cases[] = {
        {"once", Trigger(TASK_TIME_TRIGGER_ONCE, QDate(2026, 12, 20), QTime(14, 30)), start, {"2026-12-20 14:30"}},
        {"daily across a year end",
         with(Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 12, 30), QTime(9, 0)),
              [](auto& t) { t.EndDate = QDate(2027, 1, 2); }),
         start, {"2026-12-30 09:00", "2026-12-31 09:00", "2027-01-01 09:00", "2027-01-02 09:00"}},
        {"daily over years, near its end",
         with(Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 12, 31), QTime(6, 0)),
              [](auto& t) { t.EndDate = QDate(2029, 1, 1); }),
         "2028-12-30 07:00:00", {"2028-12-31 06:00", "2029-01-01 06:00"}},
        {"daily over years, inside",
         with(Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 12, 31), QTime(6, 0)),
              [](auto& t) { t.EndDate = QDate(2029, 1, 1); }),
         "2027-06-30 07:00:00",
         {"2027-07-01 06:00", "2027-07-02 06:00", "2027-07-03 06:00", "2027-07-04 06:00", "2027-07-05 06:00",
          "2027-07-06 06:00", "2027-07-07 06:00", "2027-07-08 06:00", "2027-07-09 06:00", "2027-07-10 06:00"}},
        {"weekly within a month",
         with(Trigger(TASK_TIME_TRIGGER_WEEKLY, base, QTime(8, 15)),
              [](auto& t) { t.DaysOfTheWeek = 0x22, t.EndDate = QDate(2026, 12, 25); }),
         start, {"2026-12-14 08:15", "2026-12-18 08:15", "2026-12-21 08:15", "2026-12-25 08:15"}},
        {"monthly on dates",
         with(Trigger(TASK_TIME_TRIGGER_MONTHLYDATE, base, QTime(12, 0)),
              [](auto& t) { t.Days = 1 | (1 << 14) | (1u << 30), t.Months = 0x803, t.EndDate = QDate(2027, 12, 14); }),
         start,
         {"2026-12-15 12:00", "2026-12-31 12:00", "2027-01-01 12:00", "2027-01-15 12:00", "2027-01-31 12:00",
          "2027-02-01 12:00", "2027-02-15 12:00", "2027-12-01 12:00"}},
        {"second Tuesday",
         with(Trigger(TASK_TIME_TRIGGER_MONTHLYDOW, base, QTime(10, 0)),
              [](auto& t) { t.WhichWeek = 2, t.DaysOfTheWeek = 0x4, t.Months = 0xfff, t.EndDate = QDate(2027, 3, 31); }),
         start, {"2027-01-12 10:00", "2027-02-09 10:00", "2027-03-09 10:00"}},
        {"last Monday",
         with(Trigger(TASK_TIME_TRIGGER_MONTHLYDOW, base, QTime(9, 0)),
              [](auto& t) { t.WhichWeek = 5, t.DaysOfTheWeek = 0x2, t.Months = 0xfff; }),
         "2027-02-01 00:00:00",
         {"2027-02-22 09:00", "2027-03-29 09:00", "2027-04-26 09:00", "2027-05-31 09:00", "2027-06-28 09:00",
          "2027-07-26 09:00", "2027-08-30 09:00", "2027-09-27 09:00", "2027-10-25 09:00", "2027-11-29 09:00"}},
        {"last Monday in a range that starts and ends inside months",
         with(Trigger(TASK_TIME_TRIGGER_MONTHLYDOW, QDate(2026, 12, 29), QTime(9, 0)),
              [](auto& t) { t.WhichWeek = 5, t.DaysOfTheWeek = 0x2, t.Months = 0xfff, t.EndDate = QDate(2027, 2, 20); }),
         start, {"2027-01-25 09:00"}},
    };
    for (const auto& c : cases) {
        // Exact means that the calendars alone hit the right days and no check program has to
        // filter them. Every row here has an interval of 1.
        ASSERT_TRUE(TriggerIsExact(c.trigger)) << c.what;
        const QStringList calendars = TriggerCalendars(c.trigger);
        EXPECT_EQ(CalendarFirings(calendars, c.base, 10), c.firings)
            << c.what << ": " << calendars.join(" | ").toStdString();
    }
    // The last week of a month is counted from its end.
    TZEVTaskTrigger lastMonday = cases[7].trigger;
    // In a systemd calendar "~" counts from the end of the month, so ~01..07 is its last seven
    // days, which hold exactly one Monday. In May 2027 these are the 25th to the 31st, and the
    // Monday is the 31st. "2027/1" means every year from 2027 on; this trigger begins within 2026.
    EXPECT_TRUE(TriggerCalendars(lastMonday).join('|').contains("Mon 2027/1-*~01..07 09:00:00"));
}

TEST(TaskTriggers, TextsInTheLocaleFormats)
{
    // The default locale belongs to the whole process. It is fixed here so that the expected texts
    // do not depend on the machine, and the last line of the test sets it back to C.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    TZEVTaskTrigger daily = Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 12, 13), QTime(9, 0));
    EXPECT_EQ(TriggerText(daily), "At 09:00 every day, starting 13/12/2026");
    daily.Interval = 3;
    daily.EndDate = QDate(2027, 1, 31);
    EXPECT_EQ(TriggerText(daily), "At 09:00 every 3 days, starting 13/12/2026, ending 31/01/2027");
    TZEVTaskTrigger weekly = Trigger(TASK_TIME_TRIGGER_WEEKLY, QDate(2026, 12, 13), QTime(18, 30));
    weekly.Interval = 2;
    weekly.DaysOfTheWeek = 0x0a;
    EXPECT_EQ(TriggerText(weekly), "At 18:30 every Mon, Wed of every 2 weeks, starting 13/12/2026");
    TZEVTaskTrigger dow = Trigger(TASK_TIME_TRIGGER_MONTHLYDOW, QDate(2026, 12, 13), QTime(9, 0));
    // Week 5 reads as "last", and a full month mask (0xfff) is shortened to "every month" instead
    // of naming twelve months.
    dow.WhichWeek = 5, dow.DaysOfTheWeek = 0x2, dow.Months = 0xfff;
    EXPECT_EQ(TriggerText(dow), "At 09:00 on the last Mon of every month, starting 13/12/2026");
    TZEVTaskTrigger dates = Trigger(TASK_TIME_TRIGGER_MONTHLYDATE, QDate(2026, 12, 13), QTime(9, 0));
    // 0x4001 has bits 0 and 14, the days 1 and 15; 0x3 has bits 0 and 1, January and February.
    dates.Days = 0x4001, dates.Months = 0x3;
    EXPECT_EQ(TriggerText(dates), "At 09:00 on day 1, 15 of Jan, Feb, starting 13/12/2026");
    EXPECT_EQ(TriggerText(Trigger(TASK_TIME_TRIGGER_ONCE, QDate(2027, 1, 2), QTime(7, 5))), "At 07:05 on 02/01/2027");
    QLocale::setDefault(QLocale::c());
}

// The covering calendar's firings that the check program lets through are exactly the days of
// an every-3-days and an every-2-weeks trigger.
TEST_F(TaskTest, CheckProgramKeepsExactlyTheTriggerDays)
{
    // The record holds local times, while CalendarFirings returns UTC texts. With UTC as the local
    // zone both name the same moment.
    TScopedLocalZone utc("UTC");
    TZEVTaskRecord r;
    r.ApplicationName = Program;
    TZEVTaskTrigger days = Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 12, 14), QTime(9, 0));
    days.Interval = 3;
    TZEVTaskTrigger weeks = Trigger(TASK_TIME_TRIGGER_WEEKLY, QDate(2026, 12, 16), QTime(18, 0));
    weeks.Interval = 2;
    weeks.DaysOfTheWeek = 0x0a; // Monday, Wednesday
    r.Triggers << days << weeks;
    // A calendar expression cannot count every third day or every second week across month ends.
    // For an interval above 1 the calendars therefore cover too many days, and the check program
    // turns the surplus away.
    EXPECT_FALSE(TriggerIsExact(days));
    EXPECT_FALSE(TriggerIsExact(weeks));
    Sched.Activate("x"); // no current item
    // The task "x" does not exist, so Activate left no record to save, and Save reports that with
    // -1.
    ASSERT_EQ(Sched.Save("check"), -1);
    // Save through CreateTask, then put the triggers in.
    ASSERT_TRUE(Sched.CreateTask("check", Program, ""));
    ASSERT_NE(Sched.Activate("check"), nullptr);
    // The pointer leads to the scheduler's current record, which Save without a name then writes.
    // Activate loads the stored record again, so calling it between the edit and Save would lose
    // the edit.
    Sched.Activate("check")->Triggers = r.Triggers;
    ASSERT_EQ(Sched.Save(), 0) << Sched.LastError().toStdString();
    const QString timer = Sched.TimerPath("check");
    // systemd runs ExecCondition before ExecStart. A status from 1 to 254 skips the run without
    // counting as a failure, which is what a day that is not due needs.
    EXPECT_TRUE(ReadFile(Sched.ServicePath("check")).contains("ExecCondition="));
    const pf::ProcessResult verify = RunProcess("systemd-analyze", {"verify", "--man=no", Sched.ServicePath("check"), timer});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.constData();

    QStringList calendars;
    for (const TZEVTaskTrigger& t : r.Triggers)
        calendars << TriggerCalendars(t);
    const QStringList firings = CalendarFirings(calendars, "2026-12-13 00:00:00", 40);
    ASSERT_EQ(firings.size(), 40);
    // Removes both variables on every way out, a failed ASSERT included; otherwise check programs
    // started by later tests would take themselves for timer runs.
    struct TriggerEnvironment {
        ~TriggerEnvironment()
        {
            qunsetenv("TRIGGER_UNIT");
            qunsetenv("TRIGGER_TIMER_REALTIME_USEC");
        }
    } cleanup;
    QStringList passed;
    for (const QString& f : firings) {
        const QDateTime at = QDateTime::fromString(f, "yyyy-MM-dd HH:mm");
        // systemd fires within the accuracy window after the calendar time.
        const qint64 usec = (at.toMSecsSinceEpoch() + 400) * 1000;
        // These are the variables systemd sets for a service started by a timer. The time is in
        // microseconds since the epoch, hence milliseconds times 1000, and the extra 400 ms stay
        // below the AccuracySec=1s written to the timer.
        qputenv("TRIGGER_UNIT", "check.timer");
        qputenv("TRIGGER_TIMER_REALTIME_USEC", QByteArray::number(usec));
        const pf::ProcessResult p = RunProcess(ZEVB_TASKCHECK, {timer});
        // 0 lets the run through and 1 skips it. Any other status means that the check itself
        // broke, which must not pass for a skipped day.
        ASSERT_TRUE(p.exitCode == 0 || p.exitCode == 1) << p.output.constData();
        if (p.exitCode == 0)
            passed << f;
        // The next run from a firing is that firing exactly when the check lets it through.
        EXPECT_EQ(NextTaskRun(r, at) == at, p.exitCode == 0) << f.toStdString();
    }
    QStringList expected;
    // ISO dates compare in time order as text, so the loop can stop at the last listed firing. The
    // days are 14, 17, 20 December and so on.
    for (QDate d(2026, 12, 14); d.toString(Qt::ISODate) + " 09:00" <= firings.last(); d = d.addDays(3))
        expected << d.toString(Qt::ISODate) + " 09:00";
    // Weeks are counted from the one that holds the begin date. 16 December is a Wednesday; the
    // Monday of its week, the 14th, lies before the begin and is left out. The week of the 21st is
    // skipped, and then the 28th and 30th are due.
    for (const char* d : {"2026-12-16", "2026-12-28", "2026-12-30", "2027-01-11", "2027-01-13", "2027-01-25",
                          "2027-01-27"})
        if (QString(d) + " 18:00" <= firings.last())
            expected << QString(d) + " 18:00";
    // The list was filled trigger by trigger, while the firings that passed are in time order.
    expected.sort();
    EXPECT_EQ(passed, expected);

    // A run not started by the timer always runs; a file without a record fails the service.
    qunsetenv("TRIGGER_UNIT");
    qunsetenv("TRIGGER_TIMER_REALTIME_USEC");
    EXPECT_EQ(RunProcess(ZEVB_TASKCHECK, {timer}).exitCode, 0);
    WriteFile(FDir.path() + "/plain.timer", "[Timer]\nOnCalendar=daily\n");
    // For ExecCondition systemd treats 255 as a failure of the unit, whereas 1 would quietly skip
    // the run. A timer that cannot be read as a task has to show up as failed.
    EXPECT_EQ(RunProcess(ZEVB_TASKCHECK, {FDir.path() + "/plain.timer"}).exitCode, 255);
    EXPECT_EQ(RunProcess(ZEVB_TASKCHECK, {FDir.path() + "/missing.timer"}).exitCode, 255);
    QByteArray damaged = ReadFile(timer);
    // Without this text the replacement below would change nothing, and zero.timer would hold a
    // valid record.
    ASSERT_TRUE(damaged.contains("every=3"));
    WriteFile(FDir.path() + "/zero.timer", damaged.replace("every=3", "every=0"));
    // An interval of 0 counts as damage to the record, not as a trigger for which no day is due.
    EXPECT_EQ(RunProcess(ZEVB_TASKCHECK, {FDir.path() + "/zero.timer"}).exitCode, 255);
}

// ---- tasks ----------------------------------------------------------------------------------

TEST_F(TaskTest, NewTaskWithAwkwardNamePassesVerify)
{
    ASSERT_TRUE(Sched.CreateTask(AwkwardName, Program, AwkwardParams)) << Messages.join('|').toStdString();
    EXPECT_TRUE(Messages.isEmpty());
    const QString unit = TZEVMsScheduler::TaskUnitName(AwkwardName);
    // The reload has to come first: the manager must have read the new files before it can enable
    // and start the timer.
    EXPECT_EQ(Calls(), (QList<QStringList>{{"--user", "daemon-reload"},
                                           {"--user", "enable", "--now", "--", unit + ".timer"}}));
    const pf::ProcessResult unescaped = RunProcess("systemd-escape", {"--unescape", "--", unit});
    // The tool ends its output with a line break, which chopped(1) takes off.
    EXPECT_EQ(QString::fromUtf8(unescaped.output).chopped(1), AwkwardName);

    const pf::ProcessResult verify =
        RunProcess("systemd-analyze", {"verify", "--man=no", Sched.ServicePath(AwkwardName), Sched.TimerPath(AwkwardName)});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.constData();
    // verify can print warnings about a unit and still exit with 0, so its output is searched as
    // well.
    EXPECT_FALSE(verify.output.contains(".service:")) << verify.output.constData();

    const QString service = QString::fromUtf8(ReadFile(Sched.ServicePath(AwkwardName)));
    if (qEnvironmentVariableIsSet("ZEVB_SHOW_UNITS"))
        printf("%s\n%s\n", qPrintable(service), ReadFile(Sched.TimerPath(AwkwardName)).constData());
    const QString dir = FDir.path().replace("%", "%%");
    // After "@" the second word becomes the program's own argument 0. The first word is the path
    // to run, in which "$" is not expanded and stays single; the second is an ordinary argument
    // and needs "$$". The parameters were first split into three arguments, and each was then
    // quoted by systemd's rules, with backslashes doubled.
    EXPECT_TRUE(service.contains("ExecStart=@\"" + dir + "/prog 100%% $x/zevbsched\" \"" + dir
                                 + "/prog 100%% $$x/zevbsched\" \"-r\" "
                                 + QString::fromUtf8("\"C:\\\\Profiles\\\\My \\\"best\\\" 100%% $$HOME [2] ü.xml\" "
                                                     "\"/type:1\"\n")))
        << service.toStdString();
    // One daily trigger with an interval of 1 is exact, so no check program is put in front of the
    // run.
    EXPECT_FALSE(service.contains("ExecCondition="));

    TZEVTaskRecord* r = Sched.Activate(AwkwardName);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ApplicationName, Program);
    // CreateTask takes no working folder; it uses the one that holds the program.
    EXPECT_EQ(r->WorkingDirectory, QFileInfo(Program).path());
    EXPECT_EQ(r->Parameters, AwkwardParams);
    EXPECT_EQ(r->Flags, uint32_t(TASK_FLAG_RUN_ONLY_IF_LOGGED_ON));
    EXPECT_EQ(r->AccountName, CurrentUserAccount());
    ASSERT_EQ(r->Triggers.size(), 1);
    EXPECT_EQ(r->Triggers[0].TriggerType, TASK_TIME_TRIGGER_DAILY);
    EXPECT_EQ(r->Triggers[0].Interval, 1);
    EXPECT_EQ(r->Triggers[0].BeginDate, QDate::currentDate());
    EXPECT_EQ(r->Triggers[0].StartTime, QTime(9, 0));
    EXPECT_FALSE(r->Triggers[0].EndDate.isValid());
    const QString timer = QString::fromUtf8(ReadFile(Sched.TimerPath(AwkwardName)));
    // systemd's default accuracy would let the start drift by up to a minute.
    EXPECT_TRUE(timer.contains("AccuracySec=1s\n"));
    // Without Persistent, systemd does not make up for a run missed while the timer was inactive.
    EXPECT_FALSE(timer.contains("Persistent"));

    // The old entry shows that ListTasks replaces the list it is given. Of the two timers added
    // below, foreign.timer holds no task record, and lonely.timer holds one but has no service
    // unit beside it; neither is listed.
    QStringList list{"stale"};
    WriteFile(Units + "/foreign.timer", "[Timer]\nOnCalendar=daily\n");
    WriteFile(Units + "/lonely.timer", ReadFile(Sched.TimerPath(AwkwardName)));
    EXPECT_TRUE(Sched.ListTasks(list));
    EXPECT_EQ(list, QStringList{AwkwardName});
    EXPECT_TRUE(Sched.TaskExists(AwkwardName));
    EXPECT_TRUE(Sched.IsTaskEnabled(AwkwardName));
    EXPECT_FALSE(Sched.TaskExists(""));
    EXPECT_FALSE(Sched.TaskExists("foreign"));
}

TEST_F(TaskTest, UpdateKeepsTriggersAndTemplateCopyLandsUnderNewName)
{
    ASSERT_TRUE(Sched.CreateTask("tmpl", Program, "-a"));
    TZEVTaskRecord* r = Sched.Activate("tmpl");
    ASSERT_NE(r, nullptr);
    TZEVTaskTrigger weekly = Trigger(TASK_TIME_TRIGGER_WEEKLY, QDate(2026, 1, 5), QTime(22, 10));
    weekly.DaysOfTheWeek = 0x40;
    r->Triggers = {weekly};
    // Account and flags are set to values CreateTask would not choose by itself, so a record
    // rebuilt from defaults would be noticed.
    r->AccountName = "OTHER\\someone";
    r->Flags = 0;
    ASSERT_EQ(Sched.Save(), 0);

    // With the task as its own template it is updated in place: program, working folder and
    // parameters come from this call, while triggers, account and flags stay as stored.
    ASSERT_TRUE(Sched.CreateTask("tmpl", "/usr/bin/env", "-b", "tmpl"));
    // Copied out, because the pointer leads to the scheduler's current record and the calls below
    // make another task current.
    TZEVTaskRecord updated = *Sched.Activate("tmpl");
    EXPECT_EQ(updated.ApplicationName, "/usr/bin/env");
    EXPECT_EQ(updated.WorkingDirectory, "/usr/bin");
    EXPECT_EQ(updated.Parameters, "-b");
    EXPECT_EQ(updated.Triggers, QList<TZEVTaskTrigger>{weekly});
    EXPECT_EQ(updated.AccountName, "OTHER\\someone");
    EXPECT_EQ(updated.Flags, 0u);

    ASSERT_TRUE(Sched.CreateTask("copy [2]", Program, "-c", "tmpl"));
    const TZEVTaskRecord copy = *Sched.Activate("copy [2]");
    EXPECT_EQ(copy.Triggers, QList<TZEVTaskTrigger>{weekly});
    EXPECT_EQ(copy.AccountName, "OTHER\\someone");
    EXPECT_EQ(copy.Parameters, "-c");
    // Serving as a template leaves the task itself unchanged.
    EXPECT_EQ(*Sched.Activate("tmpl"), updated);

    // A template that does not exist gives a new task.
    ASSERT_TRUE(Sched.CreateTask("fresh", Program, "", "no such task"));
    EXPECT_EQ(Sched.Activate("fresh")->AccountName, CurrentUserAccount());
    QStringList list;
    ASSERT_TRUE(Sched.ListTasks(list));
    // The names come back sorted, not in the order of creation, in which "tmpl" was first.
    EXPECT_EQ(list, (QStringList{"copy [2]", "fresh", "tmpl"}));
}

TEST_F(TaskTest, FailuresAndRefusals)
{
    // A name that cannot be a unit: nothing is written or run.
    EXPECT_FALSE(Sched.CreateTask("two\nlines", Program, ""));
    // systemd allows a unit name of at most 255 characters, and this one has 300 before its suffix
    // is added.
    EXPECT_FALSE(Sched.CreateTask(QString(300, 'x'), Program, ""));
    EXPECT_EQ(Messages, QStringList({"Could not create the job two\nlines", "Could not create the job " + QString(300, 'x')}));
    Messages.clear();
    // Here the name is fine and a field is at fault, so the message carries the reason from the
    // record check instead of the short text used for a bad name.
    EXPECT_FALSE(Sched.CreateTask("bad params", Program, "a\nExecStartPre=/bin/evil"));
    EXPECT_EQ(Messages, QStringList{"[ERROR] Cannot save task: bad params\r\na field holds a line break or another "
                                    "control character"});
    // The refused record is still the current one, so saving it again fails for the same cause;
    // with no current record the result would be -1.
    EXPECT_EQ(Sched.Save(), int32_t(ZEV_E_INVALIDARG));
    EXPECT_TRUE(Calls().isEmpty());
    // The folder may not exist at all at this point; if it does, it has to be empty.
    EXPECT_FALSE(QDir(Units).exists() && !QDir(Units).isEmpty());

    // A systemctl failure fails the save with its reason and leaves no unit behind; a task that
    // was there keeps its units as they were.
    Messages.clear();
    // The reload runs after both units are written, so a failure at this point leaves files that
    // have to be taken back.
    Answer({"--user", "daemon-reload"}, 1, "Failed to connect to bus: No medium found\n");
    EXPECT_FALSE(Sched.CreateTask("job", Program, ""));
    EXPECT_EQ(Messages, QStringList{"[ERROR] Cannot save task: job\r\nsystemctl daemon-reload failed: Failed to "
                                    "connect to bus: No medium found"});
    EXPECT_FALSE(QFile::exists(Sched.TimerPath("job")));
    EXPECT_FALSE(QFile::exists(Sched.ServicePath("job")));
    EXPECT_FALSE(Sched.TaskExists("job"));
    Messages.clear();
    Answer({"--user", "daemon-reload"}, 0);
    // Now the reload works and the step after it fails. As systemctl printed nothing this time,
    // the message uses a fixed text instead of its output.
    Answer({"--user", "enable", "--now", "--", "job.timer"}, 1);
    EXPECT_FALSE(Sched.CreateTask("job", Program, ""));
    EXPECT_EQ(Messages, QStringList{"[ERROR] Cannot save task: job\r\nsystemctl could not enable the timer"});
    EXPECT_FALSE(QFile::exists(Sched.TimerPath("job")));
    Answer({"--user", "enable", "--now", "--", "job.timer"}, 0);
    ASSERT_TRUE(Sched.CreateTask("job", Program, ""));
    // The timer's bytes after a good save, to be compared with the file after the next, failing
    // one.
    const QByteArray timer = [&] {
        QFile f(Sched.TimerPath("job"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Answer({"--user", "daemon-reload"}, 1);
    ASSERT_NE(Sched.Activate("job"), nullptr);
    // Removing the triggers would change the timer file, so equal bytes afterwards prove that the
    // earlier content is in place.
    Sched.Activate("job")->Triggers.clear();
    EXPECT_EQ(Sched.Save(), int32_t(ZEV_E_FAIL));
    QFile kept(Sched.TimerPath("job"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), timer);

    // A disabled task is saved with its timer disabled; deleting disables, removes, reloads.
    Answer({"--user", "daemon-reload"}, 0);
    Sched.Activate("job")->Flags |= TASK_FLAG_DISABLED;
    ClearCalls();
    ASSERT_EQ(Sched.Save(), 0);
    EXPECT_FALSE(Sched.IsTaskEnabled("job"));
    EXPECT_EQ(Calls().last(), (QStringList{"--user", "disable", "--now", "--", "job.timer"}));
    ClearCalls();
    EXPECT_EQ(Sched.RunTask("job"), 0);
    // An unknown task is noticed before systemctl is started, and so is the second delete below;
    // neither call appears in the list that follows.
    EXPECT_EQ(Sched.RunTask("none"), int32_t(SCHED_E_CANNOT_OPEN_TASK));
    EXPECT_EQ(Sched.DeleteTask("job"), 0);
    EXPECT_EQ(Sched.DeleteTask("job"), int32_t(SCHED_E_CANNOT_OPEN_TASK));
    EXPECT_FALSE(QFile::exists(Sched.TimerPath("job")));
    EXPECT_FALSE(QFile::exists(Sched.ServicePath("job")));
    // The timer is disabled first, while its unit file is still there to be acted on. The reload
    // comes at the end and makes the manager forget the removed files.
    EXPECT_EQ(Calls(), (QList<QStringList>{{"--user", "start", "--", "job.service"},
                                           {"--user", "disable", "--now", "--", "job.timer"},
                                           {"--user", "daemon-reload"}}));
}

TEST_F(TaskTest, FolderAndCheckProgramFromTheSettings)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir.path() + "/config"));
    {
        TZEVMsScheduler byDefault;
        // Without work settings the units go to the user's own systemd folder, found through
        // XDG_CONFIG_HOME, and the check program is looked for beside the running program.
        EXPECT_EQ(byDefault.UnitFolder(), FDir.path() + "/config/systemd/user");
        EXPECT_FALSE(byDefault.SystemScope());
        EXPECT_EQ(byDefault.CheckProgram(), QCoreApplication::applicationDirPath() + "/zevbtaskcheck");
    }
    TZEVBWorkSettings work;
    // The drive letter and the backslash at the end are dropped and the other backslashes turned
    // round, which gives "/etc/systemd/system". That folder also switches the scheduler to the
    // system manager.
    work.optTaskUnitFolder = "C:\\etc\\systemd\\system\\";
    work.optTaskCheckProgram = "/opt/zevb/zevbtaskcheck";
    SetGlobalWorkSettings(&work);
    // The settings are read during construction, so this object keeps their values although the
    // global pointer is cleared right after it.
    TZEVMsScheduler configured;
    SetGlobalWorkSettings(nullptr);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(configured.UnitFolder(), "/etc/systemd/system");
    EXPECT_TRUE(configured.SystemScope());
    EXPECT_EQ(configured.CheckProgram(), "/opt/zevb/zevbtaskcheck");

    // An interval trigger is not saved without the check program.
    ASSERT_TRUE(Sched.CreateTask("every other day", Program, ""));
    Sched.Activate("every other day")->Triggers[0].Interval = 2;
    Sched.SetCheckProgram(FDir.path() + "/missing");
    EXPECT_EQ(Sched.Save(), int32_t(ZEV_E_INVALIDARG));
    // The refused edit is gone: Activate hands out the stored record, whose interval is still 1.
    EXPECT_EQ(Sched.Activate("every other day")->Triggers[0].Interval, 1);
}

// One user action's calls through the window's step runner: a question asked again takes the
// first answer, and a manager that answered is not asked whether it runs; a change made in the
// action makes the next question a new one; a call not answered (Cancel) ends every later call of
// the action, unrun, with its reason, while an action of the user's own inside it asks afresh. The
// action over, or outside any, every call runs.
TEST_F(TaskTest, AnActionAsksEachQuestionOnceAndNothingAfterOneNotAnswered)
{
    ASSERT_TRUE(Sched.CreateTask("job", Program, ""));
    int steps = 0;
    bool cancelNext = false;
    // Plays the part of the window that runs each systemctl call as a step. Returning false
    // without calling the step stands for Cancel. The flag passed to the step stays false here, so
    // a step that has begun runs to its end.
    SetSystemctlStepRunner([&](const std::function<void(std::atomic<bool>&)>& step) {
        ++steps;
        // The exchange clears the flag while reading it, so exactly one step is cancelled.
        if (std::exchange(cancelNext, false))
            return false;
        std::atomic<bool> never{false};
        step(never);
        return true;
    });
    // The runner refers to local variables of this test. Being declared after them, this object is
    // destroyed first and takes the runner out while they still exist.
    struct TRunnerGone {
        ~TRunnerGone() { SetSystemctlStepRunner({}); }
    } gone;
    const QStringList stateArgs{"show", "-p", "LoadState", "-p", "ActiveState", "--", "Zevarc2008Pro.service"};
    const auto state = [] { return QueryServiceState({}, "Zevarc2008Pro"); };
    const auto asked = [&](const QStringList& args) { return Calls().count(args); };
    Answer(stateArgs, 0, "LoadState=loaded\nActiveState=active\n");
    ClearCalls();
    state();
    state();
    // Outside an action no answer is kept, so two questions make two runs.
    EXPECT_EQ(asked(stateArgs), 2);
    {
        // The action lasts as long as this object; when the block ends, the remembered answers and
        // the cancellation go with it.
        const TServiceManagerAction action;
        ClearCalls();
        EXPECT_EQ(state().State, TZEVServiceState::Running);
        EXPECT_EQ(state().State, TZEVServiceState::Running);
        EXPECT_EQ(asked(stateArgs), 1);
        // The user's manager answered for the task: it runs.
        TZEVMSTaskInfo info;
        Sched.GetTaskInfo("job", info);
        EXPECT_TRUE(Sched.IsServiceRunning());
        // GetTaskInfo has just had a reply from the same manager, so IsServiceRunning can answer
        // without its own query.
        EXPECT_EQ(asked({"--user", "show", "-p", "Version"}), 0);
        // A change: the state is asked anew.
        EXPECT_EQ(Sched.RunTask("job"), 0);
        // The reply changes from active to inactive. Stopped therefore cannot come from the
        // remembered answer, and the count of 2 includes the question asked before RunTask.
        Answer(stateArgs, 0, "LoadState=loaded\nActiveState=inactive\n");
        EXPECT_EQ(state().State, TZEVServiceState::Stopped);
        EXPECT_EQ(asked(stateArgs), 2);
        // A question not answered: nothing more runs, a question answered before neither.
        cancelNext = true;
        // Starts as true, so the false below has to come from ListServiceUnits.
        bool listed = true;
        ListServiceUnits(&listed);
        EXPECT_FALSE(listed);
        // The cancelled step is counted as well. If the number stays the same, the later calls did
        // not even reach the runner.
        const int cancelledAt = steps;
        ClearCalls();
        const TZEVServiceAnswer after = state();
        EXPECT_EQ(after.State, TZEVServiceState::Unknown);
        EXPECT_EQ(after.Message, "cancelled");
        EXPECT_NE(Sched.RunTask("job"), 0);
        EXPECT_EQ(Sched.LastError(), "cancelled");
        EXPECT_EQ(steps, cancelledAt);
        EXPECT_TRUE(Calls().isEmpty());
        {
            // The argument marks an action of the user's own. While it lives, the outer
            // cancellation is put aside; the check after this block finds the outer action still
            // cancelled.
            const TServiceManagerAction own(true);
            EXPECT_EQ(state().State, TZEVServiceState::Stopped);
        }
        EXPECT_EQ(state().State, TZEVServiceState::Unknown);
        // The single query is the one from the inner action; the questions before and after it
        // were refused unrun.
        EXPECT_EQ(asked(stateArgs), 1);
    }
    ClearCalls();
    EXPECT_EQ(state().State, TZEVServiceState::Stopped);
    EXPECT_EQ(asked(stateArgs), 1);
}

TEST_F(TaskTest, SystemFolderUsesTheSystemManager)
{
    Sched.SetUnitFolder("/etc/systemd/system/");
    EXPECT_TRUE(Sched.SystemScope());
    EXPECT_TRUE(Sched.IsServiceRunning());
    // Fails only the query that carries "--user". The system manager answered the same question
    // just before, so the different results show that the unit folder decides which manager is
    // asked.
    Answer({"--user", "show", "-p", "Version"}, 1);
    Sched.SetUnitFolder(Units);
    EXPECT_FALSE(Sched.IsServiceRunning());
    EXPECT_FALSE(Sched.StartService());
    EXPECT_EQ(Calls().first(), (QStringList{"show", "-p", "Version"}));
    TZEVTaskRecord r;
    r.ApplicationName = "/usr/bin/true";
    r.AccountName = "HOST\\backup";
    Sched.SetUnitFolder("/etc/systemd/system");
    // Only the part after the backslash becomes the user, so HOST\backup gives "backup". A unit of
    // the user's own manager runs as that user anyway and gets no User line.
    EXPECT_TRUE(Sched.ServiceUnitText("t", r).contains("\nUser=backup\n"));
    Sched.SetUnitFolder(Units);
    EXPECT_FALSE(Sched.ServiceUnitText("t", r).contains("User="));
}

TEST_F(TaskTest, TaskInfo)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    TZEVMSTaskInfo info;
    // A leftover value, to show that a missing task resets what the caller passed in.
    info.NextRunTime = 5;
    Sched.GetTaskInfo("missing", info);
    EXPECT_EQ(info.ScheduleText, "Task does not exist.");
    EXPECT_EQ(info.NextRunTime, 0);
    EXPECT_EQ(info.StatusText, "");

    ASSERT_TRUE(Sched.CreateTask("t", Program, ""));
    // One call asks for timer and service together. The reply has one block per unit, separated by
    // an empty line and told apart by its Id.
    const QStringList show{"--user", "show", "--timestamp=unix", "-p", "Id", "-p", "NextElapseUSecRealtime", "-p",
                           "LastTriggerUSec", "-p", "ActiveState", "-p", "ExecMainStartTimestamp", "--",
                           "t.timer", "t.service"};
    const QDateTime next = QDateTime(QDate::currentDate().addDays(1), QTime(9, 0));
    // With --timestamp=unix systemd prints times as "@" and seconds, free of locale and zone. The
    // line LastTriggerUSec is absent, which stands for a timer that has not fired yet.
    Answer(show, 0, QString("Id=t.timer\nNextElapseUSecRealtime=@%1\nActiveState=active\n\nId=t.service\nActiveState=inactive\n")
                        .arg(next.toSecsSinceEpoch()));
    Sched.GetTaskInfo("t", info);
    EXPECT_EQ(info.ScheduleText,
              "At 09:00 every day, starting " + QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    EXPECT_EQ(info.LastRunTime, 0);
    EXPECT_EQ(info.LastRunText, "The task has not yet run.");
    EXPECT_EQ(info.StatusText, "The task has not yet run.");
    EXPECT_EQ(info.NextRunTime, int32_t(pf::DateTimeToDos(next)));
    EXPECT_EQ(info.NextRunText, QLocale().toString(next, QLocale::ShortFormat));

    const QDateTime last = QDateTime(QDate(2026, 3, 4), QTime(9, 0, 1));
    Answer(show, 0, QString("Id=t.timer\nNextElapseUSecRealtime=@%1\nLastTriggerUSec=@%2\n\nId=t.service\nActiveState=active\n")
                        .arg(next.toSecsSinceEpoch()).arg(last.toSecsSinceEpoch()));
    Sched.GetTaskInfo("t", info);
    // The state of the service decides this text; the timer's block in this reply has no
    // ActiveState at all.
    EXPECT_EQ(info.StatusText, "The task is currently running.");
    // A DOS time keeps seconds in steps of two, so the expected 09:00:01 goes through the same
    // conversion before the comparison.
    EXPECT_EQ(info.LastRunTime, int32_t(pf::DateTimeToDos(last)));

    // Two triggers; no next run.
    TZEVTaskRecord* r = Sched.Activate("t");
    // A second daily trigger, moved to 21:00 below. With more than one trigger the schedule text
    // describes neither of them.
    r->Triggers << r->Triggers.first();
    r->Triggers.last().StartTime = QTime(21, 0);
    ASSERT_EQ(Sched.Save(), 0);
    Answer(show, 0, QString("Id=t.timer\nLastTriggerUSec=@%1\n\nId=t.service\nActiveState=inactive\n").arg(last.toSecsSinceEpoch()));
    Sched.GetTaskInfo("t", info);
    EXPECT_EQ(info.ScheduleText, "Multiple schedule times");
    EXPECT_EQ(info.NextRunTime, 0);
    EXPECT_EQ(info.NextRunText, "There are no more runs scheduled for this task.");
    EXPECT_EQ(info.StatusText, "There are no more runs scheduled for this task.");

    // The timer fires daily for an every-3-days trigger: the next run is the next due day, and
    // the timer's last firing counts as no run (it may have been skipped).
    r = Sched.Activate("t");
    r->Triggers = {Trigger(TASK_TIME_TRIGGER_DAILY, QDate(2026, 12, 14), QTime(9, 0))};
    r->Triggers[0].Interval = 3;
    ASSERT_EQ(Sched.Save(), 0);
    // The search for a due day starts at the firing systemd reports. 15 December is one day after
    // the begin and not due; the next is 14 + 3, the 17th.
    const QDateTime skipped(QDate(2026, 12, 15), QTime(9, 0));
    Answer(show, 0, QString("Id=t.timer\nNextElapseUSecRealtime=@%1\nLastTriggerUSec=@%2\n\nId=t.service\nActiveState=inactive\n")
                        .arg(skipped.toSecsSinceEpoch()).arg(last.toSecsSinceEpoch()));
    Sched.GetTaskInfo("t", info);
    EXPECT_EQ(info.NextRunTime, int32_t(pf::DateTimeToDos(QDateTime(QDate(2026, 12, 17), QTime(9, 0)))));
    EXPECT_EQ(info.LastRunTime, 0);
    EXPECT_EQ(info.StatusText, "The task has not yet run.");

    Sched.Activate("t")->Triggers.clear();
    ASSERT_EQ(Sched.Save(), 0);
    Sched.GetTaskInfo("t", info);
    EXPECT_EQ(info.ScheduleText, "Task not scheduled");
    EXPECT_EQ(info.NextRunText, "Either the task has no triggers or the existing triggers are disabled or not set.");

    // The task now has no triggers and is disabled as well; of the two reasons the status names
    // the disabling.
    Sched.Activate("t")->Flags |= TASK_FLAG_DISABLED;
    ASSERT_EQ(Sched.Save(), 0);
    Sched.GetTaskInfo("t", info);
    EXPECT_EQ(info.StatusText, "The task will not run at the scheduled times because it has been disabled.");

    // The schedule text comes from the stored record and stays right without systemd. The texts
    // that need its reply say that none came.
    Answer(show, 1, "");
    Sched.GetTaskInfo("t", info);
    EXPECT_EQ(info.ScheduleText, "Task not scheduled");
    EXPECT_EQ(info.StatusText, "The system scheduler did not answer.");
    EXPECT_EQ(info.NextRunText, "The system scheduler did not answer.");
    EXPECT_EQ(info.NextRunTime, 0);

    // One refresh asks once for every task of the folder, and again only after it ended.
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(Sched.CreateTask(name, Program, ""));
    // Compares just the first three arguments, since the units at the end of the command line
    // differ from call to call.
    const auto shows = [&] {
        int count = 0;
        for (const QStringList& call : Calls())
            count += call.mid(0, 3) == QStringList{"--user", "show", "--timestamp=unix"};
        return count;
    };
    ClearCalls();
    {
        // Lives only within this block. Its end drops the collected reply, so the GetTaskInfo
        // after the block asks again.
        const TZEVMsScheduler::TRefresh refresh(&Sched);
        for (const char* name : {"a", "b", "c", "t", "a"}) {
            Sched.GetTaskInfo(name, info);
            // No reply is staged for this longer command line, so the output names no unit. A task
            // without a block in the output reads as not yet run.
            EXPECT_EQ(info.LastRunText, "The task has not yet run.") << name;
        }
    }
    EXPECT_EQ(shows(), 1);
    // Fourteen arguments come before the units: "--user", "show" and the timestamp option, five
    // pairs of "-p" and a property, and "--" (3 + 10 + 1). The tasks follow by name, although "t"
    // was created first.
    EXPECT_EQ(Calls().value(0).mid(14), (QStringList{"a.timer", "a.service", "b.timer", "b.service", "c.timer",
                                                     "c.service", "t.timer", "t.service"}));
    Sched.GetTaskInfo("a", info);
    EXPECT_EQ(shows(), 2);
    QLocale::setDefault(QLocale::c());
}

TEST_F(TaskTest, EditTaskWithScriptedPages)
{
    ASSERT_TRUE(Sched.CreateTask("edit me", Program, "-p"));
    // No pages are installed at this point, so there is nothing to edit with, and the call ends
    // with a message.
    EXPECT_FALSE(Sched.EditTask("edit me", nullptr, false));
    EXPECT_EQ(Messages, QStringList{"Error E5291"});

    auto pages = std::make_shared<TZEVScriptedTaskPages>();
    SetTaskPagesHandler(pages);
    // Collects the start page and wizard flag of three of the edits for the check at the end; the
    // two rounds of the loop below add nothing.
    QList<std::pair<int, bool>> shown;
    // Cancelling an existing task keeps it as it was.
    pages->QueueStep([&](TZEVTaskRecord& r, int page, bool wizard) {
        shown.append({page, wizard});
        // Changes the record before cancelling, so the comparison below would reveal an edit that
        // was saved anyway.
        r.Parameters = "changed";
        return false;
    });
    const TZEVTaskRecord before = *Sched.Activate("edit me");
    EXPECT_FALSE(Sched.EditTask("edit me", nullptr, false));
    EXPECT_EQ(*Sched.Activate("edit me"), before);

    // OK saves what the pages changed.
    TZEVTaskTrigger monthly = Trigger(TASK_TIME_TRIGGER_MONTHLYDATE, QDate(2027, 1, 1), QTime(3, 0));
    monthly.Days = 1, monthly.Months = 0xfff;
    pages->QueueStep([&](TZEVTaskRecord& r, int page, bool wizard) {
        shown.append({page, wizard});
        r.Triggers = {monthly};
        return true;
    });
    EXPECT_TRUE(Sched.EditTask("edit me", nullptr, false));
    EXPECT_EQ(Sched.Activate("edit me")->Triggers, QList<TZEVTaskTrigger>{monthly});

    // OK without a trigger asks; No keeps the task, Yes deletes it.
    for (int answer : {mrNo, mrYes}) {
        // The order of the answers matters: No has to come first, because Yes deletes the task
        // that both rounds edit.
        Messages.clear();
        pages->QueueStep([&](TZEVTaskRecord& r, int, bool) {
            r.Triggers.clear();
            return true;
        });
        // Queued beforehand, since the question is asked and answered within EditTask.
        Box->QueueAnswer(answer);
        // The result is true for Yes as well, so it tells that the pages were confirmed, not that
        // the task still exists.
        EXPECT_TRUE(Sched.EditTask("edit me", nullptr, false));
        EXPECT_EQ(Messages, QStringList{"Task not scheduled. Do you want to delete this task?"});
        EXPECT_EQ(Sched.TaskExists("edit me"), answer == mrNo);
    }

    // Cancelling a new task deletes it; the wizard starts on the first page.
    ASSERT_TRUE(Sched.CreateTask("new one", Program, ""));
    pages->QueueStep([&](TZEVTaskRecord&, int page, bool wizard) {
        shown.append({page, wizard});
        return false;
    });
    // The last argument makes the difference on a cancel: with true the task just created is
    // removed, while the cancel with false at the top of this test kept it.
    EXPECT_FALSE(Sched.EditTask("new one", nullptr, true));
    EXPECT_FALSE(Sched.TaskExists("new one"));
    EXPECT_EQ(shown, (QList<std::pair<int, bool>>{{taskPageSchedule, false}, {taskPageSchedule, false},
                                                   {taskPageTask, true}}));
    EXPECT_EQ(pages->Captions.first(), "edit me");
}

} // namespace zevmstask_test
