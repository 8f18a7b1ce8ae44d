/*
 * Keeps scheduled tasks as pairs of systemd units, a .service that runs the program and a .timer
 * that also holds the task record, and answers questions about system services. A record is read
 * from its timer file, changed in memory and saved: checked, turned into calendar lines, written,
 * then made known to systemd. Calls to systemctl without an abort flag pass through the installed
 * step runner and remember answers for the action open on the thread. Repeat intervals that no
 * calendar can express get a wider calendar and a check at each firing.
 */
#include "zevmstask.h"

#include "zevbworksettings.h"
#include "zevcommon.h"
#include "zevsafefile.h"

#include "platform/dostime.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <pwd.h>
#include <QSysInfo>
#include <QTimeZone>
#include <algorithm>
#include <utility>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace zevb::platform;

namespace {

const int SystemctlTimeoutMs = 60000;
// systemd ignores sections whose name starts with "X-", so the record can live inside the timer
// file.
const char* const RecordSection = "[X-ZEVB-Task]";

// ---- systemctl ----------------------------------------------------------------------------

QMutex gStepRunnerLock;
// Written by SetSystemctlStepRunner and copied by RunSystemctl, both under gStepRunnerLock; while
// it is empty, systemctl is run directly.
TZEVWaitingStepRunner gStepRunner;

// Why a systemctl call gave no answer: cancelled, not run, past its limit, or its exit status
// with its own last line.
QString SystemctlFailureText(const ProcessResult& result)
{
    // These causes are tested before the exit status, since that status means something only for a
    // call that ran to its end.
    if (result.aborted)
        return QStringLiteral("cancelled");
    if (result.startError != 0)
        return QStringLiteral("systemctl did not run");
    if (result.timedOut || !result.finished)
        return QStringLiteral("systemctl did not answer within %1 s").arg(SystemctlTimeoutMs / 1000);
    const QStringList lines =
        QString::fromLocal8Bit(result.output).trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Statuses above 128 are read as 128 plus a signal number: 143 is told as signal 15, while 1
    // stays an exit status.
    const QString ended = result.exitCode > 128 ? QStringLiteral("systemctl was ended by signal %1").arg(result.exitCode - 128)
                                                : QStringLiteral("systemctl failed (exit status %1)").arg(result.exitCode);
    return lines.isEmpty() ? ended : ended + QStringLiteral(": ") + lines.last().trimmed();
}

// Starts systemctl and waits for it up to the time limit. A call that did not start, did not
// finish or was aborted becomes -1, so callers can tell no answer (below 0) from a failure that
// systemctl reported (above 0). The output is handed over in both cases, since it may hold the
// message of a failed call.
int RunSystemctlHere(const QStringList& arguments, QByteArray* output, const std::atomic<bool>* abort,
                     QString* failure = nullptr)
{
    ProcessOptions options;
    options.capture = true;
    options.timeoutMs = SystemctlTimeoutMs;
    options.abort = abort;
    const ProcessResult result = RunProgram(QStringLiteral("systemctl"), arguments, options);
    if (output)
        *output = result.output;
    const int rc = result.startError != 0 || !result.finished || result.aborted ? -1 : result.exitCode;
    if (failure)
        *failure = rc == 0 ? QString() : SystemctlFailureText(result);
    return rc;
}

// The calls of the action held on this thread.
struct TActionCalls {
    // One remembered answer. Status, output and failure text are kept together, so a repeated
    // question gives back just what the first one did.
    struct TAnswer {
        int Code = -1;
        QByteArray Output;
        QString Failure;
    };
    // The number of actions open on the thread; answers are kept and used only while it is above
    // 0.
    int Depth = 0;
    QHash<QStringList, TAnswer> Answers; // the questions answered, by their arguments
    bool Unanswered = false;             // a call got no answer: none runs any more
    QString Why;
    // Set by a call that ended with status 0, apart for the two managers, since an answer of the
    // system manager says nothing about the user's own.
    bool SystemAnswered = false;
    bool UserAnswered = false;
};
// One per thread, so it needs no lock, and an action opened on one thread has no effect on the
// calls of another.
thread_local TActionCalls tAction;
// Counts the step runner calls this thread is inside; it goes above 1 when a runner's own work
// leads to another systemctl call.
thread_local int tWaiting = 0;

// Verbs that only read: asked once in an action.
bool IsQuestion(const QStringList& arguments)
{
    // The first word that is no option decides: {"--user", "show", ...} is a question, {"--user",
    // "daemon-reload"} is not. A verb missing from the list counts as a change and so empties the
    // remembered answers.
    for (const QString& word : arguments)
        if (!word.startsWith(QLatin1Char('-')))
            return QStringList{QStringLiteral("show"), QStringLiteral("is-enabled"), QStringLiteral("is-active"),
                               QStringLiteral("cat"), QStringLiteral("status"), QStringLiteral("list-units"),
                               QStringLiteral("list-unit-files")}
                .contains(word);
    return false;
}

// Exit status of systemctl, -1 when it did not run to its end (or abort or the runner's Cancel
// ended it); failure: why it gave no answer. Without an abort flag the call goes through the
// program's step runner and the action held.
int RunSystemctl(const QStringList& arguments, QByteArray* output, const std::atomic<bool>* abort = nullptr,
                 QString* failure = nullptr)
{
    // A caller with its own abort flag stays outside the action: its answer is neither looked up
    // nor remembered, and the step runner is not used.
    if (abort)
        return RunSystemctlHere(arguments, output, abort, failure);
    TActionCalls& action = tAction;
    const bool held = action.Depth > 0;
    const bool question = IsQuestion(arguments);
    // Fills the optional outputs the same way for a fresh, a remembered and a refused answer.
    const auto give = [&](int code, const QByteArray& answer, const QString& why) {
        if (output)
            *output = answer;
        if (failure)
            *failure = code == 0 ? QString() : why;
        return code;
    };
    // After one call without an answer the rest of the action fails at once with the same reason.
    // Otherwise each further call could wait out the limit of 60 s, and ten calls could take ten
    // minutes.
    if (held && action.Unanswered)
        return give(-1, QByteArray(), action.Why);
    // The whole argument list is the key, so the same verb for another unit or with "--user" is a
    // question of its own. Failures with a status above 0 are remembered too.
    if (held && question)
        if (const auto known = action.Answers.constFind(arguments); known != action.Answers.cend())
            return give(known->Code, known->Output, known->Failure);
    TZEVWaitingStepRunner runner;
    {
        // The copy is made under the lock and called after its release: the mutex is not
        // recursive, and a systemctl call started while the runner works would lock it again.
        const QMutexLocker hold(&gStepRunnerLock);
        runner = gStepRunner;
    }
    int rc = -1;
    QByteArray answer;
    QString why;
    if (!runner) {
        rc = RunSystemctlHere(arguments, &answer, nullptr, &why);
    } else {
        ++tWaiting;
        // The step writes to local variables of this call, so a runner must not return while the
        // step still runs.
        const bool ran =
            runner([&](std::atomic<bool>& cancel) { rc = RunSystemctlHere(arguments, &answer, &cancel, &why); });
        --tWaiting;
        // A runner that reports false overrides the status the step left, so a cancelled step does
        // not pass for an answer.
        if (!ran) {
            rc = -1;
            why = QStringLiteral("cancelled");
        }
    }
    if (held) {
        // Only a missing answer stops the action's calls. A status above 0 comes from a systemctl
        // that ran, and the next call still goes out.
        if (rc < 0) {
            action.Unanswered = true;
            action.Why = why;
        } else {
            // The manager is told by the first argument, so "--user" has to stand first, where
            // TZEVMsScheduler::Systemctl puts it.
            if (rc == 0)
                (arguments.value(0) == QLatin1String("--user") ? action.UserAnswered : action.SystemAnswered) = true;
            // A change may alter what was asked before, so it drops all answers, even after a
            // status above 0, since part of the change may have been made.
            if (question)
                action.Answers.insert(arguments, {rc, answer, why});
            else
                action.Answers.clear();
        }
    }
    return give(rc, answer, why);
}

// The reason of a failed systemctl call: its own last message line after what failed.
QString SystemctlFailure(const QString& what, const QByteArray& output)
{
    const QStringList lines = QString::fromUtf8(output).trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? what : what + QStringLiteral(": ") + lines.last().trimmed();
}

// "Key=value" lines of `systemctl show`, one map per unit block (blocks end at an empty line).
QList<QMap<QString, QString>> ShowBlocks(const QByteArray& output)
{
    // The list starts with one empty map that the first lines fill, so empty output gives one
    // empty block and callers need no size check.
    QList<QMap<QString, QString>> blocks(1);
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            // Only a block with content is closed, so several empty lines in a row add no empty
            // blocks.
            if (!blocks.last().isEmpty())
                blocks.append(QMap<QString, QString>());
            continue;
        }
        // Only the first "=" splits, so a value may hold more of them; a line that has none, or
        // starts with one, is skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            blocks.last().insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    // An empty line after the last unit opens a block that nothing fills; it is dropped here.
    if (blocks.size() > 1 && blocks.last().isEmpty())
        blocks.removeLast();
    return blocks;
}

// A timestamp of `systemctl show --timestamp=unix` ("@seconds"); invalid for none ("", "n/a", 0).
QDateTime ShowTimestamp(const QString& value)
{
    if (!value.startsWith(QLatin1Char('@')))
        return {};
    bool ok = false;
    const qint64 seconds = value.mid(1).toLongLong(&ok);
    if (!ok || seconds <= 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
}

// The characters a systemd unit name may hold, apart from "@", which ServiceUnitName checks by
// itself. The backslash is among them because escaped names such as "a\x2db" use it.
bool IsUnitChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ':' || u == '_'
        || u == '.' || u == '-' || u == '\\';
}

// The unit types of systemd; ServiceUnitName adds ".service" only to a name that ends in none of
// them.
const char* const UnitTypes[] = {"service", "socket", "target", "device", "mount", "automount", "swap",
                                 "timer",   "path",   "slice",  "scope"};

// ---- quoting and records -----------------------------------------------------------------

bool HasControlChar(const QString& text)
{
    // A line break inside a value would start a new line in the unit file, so CheckTaskRecord
    // refuses such values before Save writes.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// The quotes let blanks at either end survive the trimming in ParseTaskRecord. The value C:\a "b"
// is written as "C:\\a \"b\"", and UnquoteRecordValue takes it back.
QString QuoteRecordValue(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// Gives no value for text without both quotes, with a bare quote inside or with a backslash before
// the closing quote, so a damaged line is refused rather than read as something else.
std::optional<QString> UnquoteRecordValue(const QString& value)
{
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return std::nullopt;
    QString out;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        QChar c = value[i];
        if (c == QLatin1Char('\\')) {
            // The last character is the closing quote; in "ab\" the backslash would swallow it.
            if (++i >= value.size() - 1)
                return std::nullopt;
            c = value[i];
        } else if (c == QLatin1Char('"')) {
            return std::nullopt;
        }
        out += c;
    }
    return out;
}

// The position is the value of the trigger type: TriggerLine indexes the list with it, and
// ParseTriggerLine stores the index it finds, so the order must stay. The words stand in saved
// timer files; after a change here the tasks saved with the old words could no longer be read.
const char* const TriggerTypeNames[] = {"once", "daily", "weekly", "monthlydate", "monthlydow"};

// Writes a trigger as key=value words parted by spaces, with only the fields its kind uses. Every
// second week on Monday from 2024-05-15 at 09:00 gives "type=weekly begin=2024-05-15 time=09:00
// every=2 weekdays=2". No value holds a space, which ParseTriggerLine relies on.
QString TriggerLine(const TZEVTaskTrigger& t)
{
    // The type indexes TriggerTypeNames below, so a value outside the list must not get further.
    if (t.TriggerType < TASK_TIME_TRIGGER_ONCE || t.TriggerType > TASK_TIME_TRIGGER_MONTHLYDOW)
        return {};
    QStringList parts;
    parts << QStringLiteral("type=%1").arg(QLatin1String(TriggerTypeNames[t.TriggerType]))
          << QStringLiteral("begin=%1").arg(t.BeginDate.toString(Qt::ISODate))
          << QStringLiteral("time=%1").arg(t.StartTime.toString(QStringLiteral("HH:mm")));
    // An invalid end date means an open end, and the key is left out.
    if (t.EndDate.isValid())
        parts << QStringLiteral("end=%1").arg(t.EndDate.toString(Qt::ISODate));
    switch (t.TriggerType) {
    case TASK_TIME_TRIGGER_DAILY:
        parts << QStringLiteral("every=%1").arg(t.Interval);
        break;
    case TASK_TIME_TRIGGER_WEEKLY:
        parts << QStringLiteral("every=%1").arg(t.Interval) << QStringLiteral("weekdays=%1").arg(t.DaysOfTheWeek);
        break;
    case TASK_TIME_TRIGGER_MONTHLYDATE:
        parts << QStringLiteral("days=%1").arg(t.Days) << QStringLiteral("months=%1").arg(t.Months);
        break;
    case TASK_TIME_TRIGGER_MONTHLYDOW:
        parts << QStringLiteral("week=%1").arg(t.WhichWeek) << QStringLiteral("weekdays=%1").arg(t.DaysOfTheWeek)
              << QStringLiteral("months=%1").arg(t.Months);
        break;
    default:
        break;
    }
    return parts.join(QLatin1Char(' '));
}

// Reads a line of TriggerLine back, its words in any order. An unknown key, a word without "=" or
// a value that does not parse refuses the trigger, and ParseTaskRecord then refuses the whole
// record. Type, begin and time must be present.
std::optional<TZEVTaskTrigger> ParseTriggerLine(const QString& line)
{
    TZEVTaskTrigger t;
    // 0 marks a missing "every=" of a daily or weekly line. TaskRunIsDue and NextTaskRun pass over
    // an interval below 1, so the modulo in TriggerHasDay does not divide by it.
    t.Interval = 0;
    bool haveType = false;
    for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return std::nullopt;
        const QString key = part.left(eq);
        const QString value = part.mid(eq + 1);
        bool ok = true;
        if (key == QLatin1String("type")) {
            haveType = false;
            for (int i = 0; i < 5; ++i)
                if (value == QLatin1String(TriggerTypeNames[i])) {
                    t.TriggerType = i;
                    haveType = true;
                }
            ok = haveType;
        } else if (key == QLatin1String("begin")) {
            t.BeginDate = QDate::fromString(value, Qt::ISODate);
            ok = t.BeginDate.isValid();
        } else if (key == QLatin1String("end")) {
            t.EndDate = QDate::fromString(value, Qt::ISODate);
            ok = t.EndDate.isValid();
        } else if (key == QLatin1String("time")) {
            t.StartTime = QTime::fromString(value, QStringLiteral("HH:mm"));
            ok = t.StartTime.isValid();
        } else if (key == QLatin1String("every")) {
            t.Interval = value.toInt(&ok);
        } else if (key == QLatin1String("weekdays")) {
            t.DaysOfTheWeek = value.toInt(&ok);
        } else if (key == QLatin1String("days")) {
            t.Days = value.toUInt(&ok);
        } else if (key == QLatin1String("months")) {
            t.Months = value.toInt(&ok);
        } else if (key == QLatin1String("week")) {
            t.WhichWeek = value.toInt(&ok);
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (!haveType || !t.BeginDate.isValid() || !t.StartTime.isValid())
        return std::nullopt;
    // Fields of other trigger kinds are not kept.
    const TZEVTaskTrigger defaults;
    // Without this step the interval of a one-time or monthly line would stay at the 0 set above,
    // and the searches for runs would skip the trigger.
    const int type = t.TriggerType;
    if (type != TASK_TIME_TRIGGER_DAILY && type != TASK_TIME_TRIGGER_WEEKLY)
        t.Interval = defaults.Interval;
    if (type != TASK_TIME_TRIGGER_WEEKLY && type != TASK_TIME_TRIGGER_MONTHLYDOW)
        t.DaysOfTheWeek = defaults.DaysOfTheWeek;
    if (type != TASK_TIME_TRIGGER_MONTHLYDATE)
        t.Days = defaults.Days;
    if (type != TASK_TIME_TRIGGER_MONTHLYDATE && type != TASK_TIME_TRIGGER_MONTHLYDOW)
        t.Months = defaults.Months;
    if (type != TASK_TIME_TRIGGER_MONTHLYDOW)
        t.WhichWeek = defaults.WhichWeek;
    return t;
}

// ---- calendars ------------------------------------------------------------------------------

const char* const CalendarDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Qt's day of week (1 Monday .. 7 Sunday) as a bit of a day set.
int DayBit(const QDate& d)
{
    // Sunday is day 7 in Qt, and 7 % 7 = 0 gives bit 0; Monday is bit 1 and Saturday bit 6, the
    // order that CalendarDayNames has too.
    return 1 << (d.dayOfWeek() % 7);
}

// A set of numbers first..last (bit 0 = first) as a calendar component: "*" when all, else a
// comma list with "a..b" runs.
QString SetSpec(uint32_t set, int count)
{
    // Shifting a 32-bit value by 32 is undefined, so the full mask is spelled out for that case.
    // For 12 months the mask is 0xfff.
    const uint32_t all = count >= 32 ? 0xffffffffu : ((1u << count) - 1);
    if ((set & all) == all)
        return QStringLiteral("*");
    QStringList items;
    for (int i = 0; i < count;) {
        if (!(set & (1u << i))) {
            ++i;
            continue;
        }
        // Follows the run as far as bits are set: the bits 0, 1, 2 and 4 come out as "01..03,05".
        int j = i;
        while (j + 1 < count && (set & (1u << (j + 1))))
            ++j;
        const QString a = QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        const QString b = QStringLiteral("%1").arg(j + 1, 2, 10, QLatin1Char('0'));
        items << (i == j ? a : a + QStringLiteral("..") + b);
        i = j + 1;
    }
    return items.join(QLatin1Char(','));
}

// A range that ends before it starts gives 0. RangePieces uses this: for a begin in December,
// RangeBits(13, 12) is empty and the piece is left out.
uint32_t RangeBits(int first, int last) // 1-based, inclusive; within 1..31
{
    uint32_t bits = 0;
    for (int i = std::max(first, 1); i <= std::min(last, 31); ++i)
        bits |= 1u << (i - 1);
    return bits;
}

// Day 1 is bit 0 and day 31 is bit 30; SetSpec writes the full set as "*".
const uint32_t AllDays = 0x7fffffff;
const uint32_t AllMonths = 0xfff;

// One piece of a date range: years (a calendar component), months and days of the month.
// year/month are set when the piece lies within one month.
struct DatePiece {
    QString Years;
    uint32_t Months = AllMonths;
    uint32_t Days = AllDays;
    // Left at 0 for a piece that is not tied to one month. TriggerCalendars reads year and month
    // only when Days is not the full set, and such pieces have both.
    int Year = 0;
    int Month = 0;
};

// Cuts the time from begin to end into pieces that fit one calendar line each, as a calendar has
// no begin or end date of its own. 2024-11-15 to 2026-02-10 becomes November 2024 from day 15,
// December 2024, the year 2025, January 2026 and February 2026 up to day 10. The pieces do not
// overlap.
QList<DatePiece> RangePieces(const QDate& b, const QDate& e)
{
    QList<DatePiece> pieces;
    // Empty pieces are dropped here, so the calls below need not test for a begin in December or
    // an end in January.
    auto add = [&](const QString& years, uint32_t months, uint32_t days, int year, int month) {
        if (months && days)
            pieces.append({years, months, days, year, month});
    };
    const QString y1 = QString::number(b.year());
    if (!e.isValid()) {
        add(y1, 1u << (b.month() - 1), RangeBits(b.day(), 31), b.year(), b.month());
        add(y1, RangeBits(b.month() + 1, 12), AllDays, 0, 0);
        // All years after the first are one piece: "2025/1" is systemd's form for every year from
        // 2025 on.
        add(QString::number(b.year() + 1) + QStringLiteral("/1"), AllMonths, AllDays, 0, 0);
        return pieces;
    }
    // Two dates in one month must make one piece, since the partial months below would each reach
    // past the other date.
    if (b.year() == e.year() && b.month() == e.month()) {
        add(y1, 1u << (b.month() - 1), RangeBits(b.day(), e.day()), b.year(), b.month());
        return pieces;
    }
    add(y1, 1u << (b.month() - 1), RangeBits(b.day(), 31), b.year(), b.month());
    if (b.year() == e.year()) {
        add(y1, RangeBits(b.month() + 1, e.month() - 1), AllDays, 0, 0);
    } else {
        add(y1, RangeBits(b.month() + 1, 12), AllDays, 0, 0);
        // The whole years in between: for 2024 to 2026 the single year 2025, for 2024 to 2028 the
        // range "2025..2027", for neighbouring years none.
        if (e.year() - b.year() == 2)
            add(QString::number(b.year() + 1), AllMonths, AllDays, 0, 0);
        else if (e.year() - b.year() > 2)
            add(QStringLiteral("%1..%2").arg(b.year() + 1).arg(e.year() - 1), AllMonths, AllDays, 0, 0);
        add(QString::number(e.year()), RangeBits(1, e.month() - 1), AllDays, 0, 0);
    }
    add(QString::number(e.year()), 1u << (e.month() - 1), RangeBits(1, e.day()), e.year(), e.month());
    return pieces;
}

// The names are English in any locale, because systemd reads them: the bits 1 and 3 give
// "Mon,Wed".
QString WeekdaySpec(int set)
{
    QStringList names;
    for (int i = 0; i < 7; ++i)
        if (set & (1 << i))
            names << QLatin1String(CalendarDayNames[i]);
    return names.join(QLatin1Char(','));
}

// Whether the day belongs to the trigger's calendar: with exact, also to its day or week
// interval.
bool TriggerHasDay(const TZEVTaskTrigger& t, const QDate& d, bool exact)
{
    // The begin and end dates both belong to the range.
    if (d < t.BeginDate || (t.EndDate.isValid() && d > t.EndDate))
        return false;
    const int month = 1 << (d.month() - 1);
    switch (t.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE:
        return d == t.BeginDate;
    case TASK_TIME_TRIGGER_DAILY:
        // Counted from the begin date: with a begin on the 1st and interval 3, the 1st, 4th and
        // 7th belong. The interval must be at least 1, which both callers check.
        return !exact || t.BeginDate.daysTo(d) % t.Interval == 0;
    case TASK_TIME_TRIGGER_WEEKLY: {
        if (!(t.DaysOfTheWeek & DayBit(d)))
            return false;
        // Weeks start on Sunday; the first week is the one of the begin date.
        const QDate firstSunday = t.BeginDate.addDays(-(t.BeginDate.dayOfWeek() % 7));
        // With a begin on Wednesday 2024-05-15 the first week starts on Sunday 2024-05-12. For
        // every second week, Monday the 20th is 8 / 7 = 1 week on and left out; the 27th is 15 / 7
        // = 2 weeks on and belongs.
        return !exact || (firstSunday.daysTo(d) / 7) % t.Interval == 0;
    }
    case TASK_TIME_TRIGGER_MONTHLYDATE:
        return (t.Months & month) && (t.Days & (1u << (d.day() - 1)));
    case TASK_TIME_TRIGGER_MONTHLYDOW:
        if (!(t.Months & month) || !(t.DaysOfTheWeek & DayBit(d)))
            return false;
        // The last seven days hold each weekday once; in a month of 30 days they are 24 to 30.
        if (t.WhichWeek == TASK_LAST_WEEK)
            return d.day() > d.daysInMonth() - 7;
        // Days 1 to 7 are week 1 and 8 to 14 week 2; the 15th gives 14 / 7 + 1 = 3, the third of
        // its weekday.
        return (d.day() - 1) / 7 + 1 == t.WhichWeek;
    default:
        return false;
    }
}

QString DayNamesText(int set)
{
    QStringList names;
    const QLocale locale;
    // Bit 0 is Sunday, which QLocale numbers 7; the other bits match its numbers 1 to 6.
    for (int i = 0; i < 7; ++i)
        if (set & (1 << i))
            names << locale.dayName(i == 0 ? 7 : i, QLocale::ShortFormat);
    return names.join(QStringLiteral(", "));
}

QString MonthNamesText(int set)
{
    if ((set & TASK_ALL_MONTHS) == TASK_ALL_MONTHS)
        return ZEVTranslate("every month");
    QStringList names;
    const QLocale locale;
    for (int i = 0; i < 12; ++i)
        if (set & (1 << i))
            names << locale.monthName(i + 1, QLocale::ShortFormat);
    return names.join(QStringLiteral(", "));
}

// ---- the pages handler ----------------------------------------------------------------------
std::shared_ptr<IZEVTaskPages>& PagesHandler()
{
    // A static inside the function is built at its first use, whatever order the program's global
    // objects are made in.
    static std::shared_ptr<IZEVTaskPages> handler;
    return handler;
}


QString DefaultUnitFolder()
{
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and ~/.config is
    // taken instead.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !config.startsWith(QLatin1Char('/')))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

// A record path (POSIX or Windows form) as a POSIX path; empty when it cannot be mapped.
QString UnitPath(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return path;
    // Drive and network forms go through the path mapping. A relative path means nothing inside a
    // unit and comes back empty, which CheckTaskRecord refuses.
    if (HasDrivePrefix(path) || path.startsWith(QStringLiteral("\\\\")))
        return NativePath(path);
    return {};
}

} // namespace

// ---- service helpers ------------------------------------------------------------------------

bool IsSystemUnitFolder(const QString& folder)
{
    // Decides which manager a folder belongs to: with one of these TZEVMsScheduler talks to the
    // system manager, with any other it calls systemctl with "--user".
    static const char* const folders[] = {"/etc/systemd/system", "/run/systemd/system",
                                          "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
                                          "/lib/systemd/system"};
    // cleanPath drops a trailing slash, so "/etc/systemd/system/" matches as well.
    const QString clean = QDir::cleanPath(folder);
    for (const char* f : folders)
        if (clean == QLatin1String(f))
            return true;
    return false;
}

// Turns a service name into a full unit name, or into an empty text when it cannot be one: "cron"
// gives "cron.service", "dbus.socket" stays as it is, "a b" is refused. A dot alone is no unit
// type, so "my.app" becomes "my.app.service".
QString ServiceUnitName(const QByteArray& service)
{
    QString name = QString::fromLatin1(service);
    bool typed = false;
    for (const char* type : UnitTypes)
        if (name.endsWith(QLatin1Char('.') + QLatin1String(type)))
            typed = true;
    if (!typed)
        name += QStringLiteral(".service");
    // systemd takes unit names of at most 255 characters.
    if (name.size() > 255)
        return {};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString prefix = name.left(dot);
    if (prefix.isEmpty())
        return {};
    const qsizetype at = prefix.indexOf(QLatin1Char('@'));
    if (at == 0 || prefix.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return {};
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (i != at && !IsUnitChar(prefix[i]))
            return {};
    return name;
}

// Asks the system manager about a unit of this computer; a machine name is refused. State is set
// only from an answer that can be read, otherwise Message tells why there is none.
TZEVServiceAnswer QueryServiceState(const QByteArray& machine, const QByteArray& service, const std::atomic<bool>* abort)
{
    TZEVServiceAnswer answer;
    const QString unit = ServiceUnitName(service);
    if (!machine.isEmpty() || unit.isEmpty()) {
        answer.Message = QStringLiteral("%1 is no service of this computer").arg(QString::fromLatin1(service));
        return answer;
    }
    QByteArray output;
    // The exit status of show is 0 for an unknown unit too, so LoadState tells whether the unit
    // exists. "--" keeps a name that starts with "-" from being taken as an option.
    if (RunSystemctl({QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState"),
                      QStringLiteral("-p"), QStringLiteral("ActiveState"), QStringLiteral("--"), unit},
                     &output, abort, &answer.Message)
        != 0)
        return answer;
    const QMap<QString, QString> props = ShowBlocks(output).value(0);
    const QString load = props.value(QStringLiteral("LoadState"));
    const QString active = props.value(QStringLiteral("ActiveState"));
    // Tested before ActiveState, because a unit that is not installed is reported as inactive and
    // would pass for a stopped service.
    if (load == QLatin1String("not-found"))
        answer.State = TZEVServiceState::NotInstalled;
    else if (load.isEmpty())
        answer.Message = QStringLiteral("systemctl gave no state");
    else if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        answer.State = TZEVServiceState::Stopped;
    else if (active == QLatin1String("activating"))
        answer.State = TZEVServiceState::StartPending;
    else if (active == QLatin1String("deactivating"))
        answer.State = TZEVServiceState::StopPending;
    else if (active == QLatin1String("active") || active == QLatin1String("reloading"))
        answer.State = TZEVServiceState::Running;
    else
        answer.Message = QStringLiteral("systemctl gave the state \"%1\"").arg(active.left(40));
    return answer;
}

namespace {
// Emptied at the start of each start or stop, so it must be read before the next one.
QString gLastServiceControlError;

// Sends one verb for one unit and counts only status 0 as success. The output of a failed call
// becomes the error text; a fixed text stands in when there was neither a status nor any output.
bool ControlService(const QByteArray& machine, const QByteArray& service, const QString& verb,
                    const std::atomic<bool>* abort)
{
    const QString unit = ServiceUnitName(service);
    gLastServiceControlError.clear();
    if (!machine.isEmpty() || unit.isEmpty()) {
        gLastServiceControlError = QStringLiteral("%1 is no service of this computer.").arg(QString::fromLatin1(service));
        return false;
    }
    QByteArray output;
    const int rc = RunSystemctl({verb, QStringLiteral("--"), unit}, &output, abort);
    if (rc != 0)
        gLastServiceControlError = rc < 0 && output.isEmpty() ? QStringLiteral("systemctl did not run.")
                                                              : QString::fromLocal8Bit(output).trimmed();
    return rc == 0;
}
} // namespace

bool StartServiceByName(const QByteArray& machine, const QByteArray& service, const std::atomic<bool>* abort)
{
    return ControlService(machine, service, QStringLiteral("start"), abort);
}

bool StopServiceByName(const QByteArray& machine, const QByteArray& service, const std::atomic<bool>* abort)
{
    return ControlService(machine, service, QStringLiteral("stop"), abort);
}

QString LastServiceControlError()
{
    return gLastServiceControlError;
}

// Joins two listings: list-units has the state and description of units in memory, list-unit-files
// adds installed units that are not loaded. Both calls must succeed, and the second is skipped
// when the first fails. The map merges them by unit name.
QList<TZEVServiceUnit> ListServiceUnits(bool* ok, const std::atomic<bool>* abort)
{
    const QString suffix = QStringLiteral(".service");
    QByteArray loaded, files;
    const bool ran = RunSystemctl({QStringLiteral("list-units"), QStringLiteral("--type=service"),
                                   QStringLiteral("--all"), QStringLiteral("--plain"), QStringLiteral("--no-legend")},
                                  &loaded, abort) == 0 &&
                     RunSystemctl({QStringLiteral("list-unit-files"), QStringLiteral("--type=service"),
                                   QStringLiteral("--plain"), QStringLiteral("--no-legend")},
                                  &files, abort) == 0;
    if (ok)
        *ok = ran;
    if (!ran)
        return {};
    QMap<QString, TZEVServiceUnit> units;
    // The words of a listing line; a leading state marker ("●", "*") is dropped.
    const auto words = [](const QString& line) {
        QStringList list = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A unit name holds a dot and a marker does not, which tells the two apart.
        if (!list.isEmpty() && !list.first().contains(QLatin1Char('.')))
            list.removeFirst();
        return list;
    };
    const auto unitFor = [&](const QString& unit) -> TZEVServiceUnit* {
        // Leaves out templates such as "getty@.service", which have no instance to run, and names
        // that ServiceUnitName would change or refuse, since the name handed out must lead back to
        // the same unit.
        if (!unit.endsWith(suffix) || unit.endsWith(QLatin1Char('@') + suffix) ||
            ServiceUnitName(unit.toUtf8()) != unit)
            return nullptr;
        // The first mention of a unit makes its entry. The pointer leads into the map and is used
        // before the map changes again.
        TZEVServiceUnit& entry = units[unit];
        entry.ServiceName = unit.chopped(suffix.size());
        return &entry;
    };
    // UNIT LOAD ACTIVE SUB DESCRIPTION...
    for (const QString& line : QString::fromUtf8(loaded).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList w = words(line);
        // A unit that is only referred to has no service behind it.
        if (w.size() < 4 || w.at(1) == QLatin1String("not-found"))
            continue;
        if (TZEVServiceUnit* entry = unitFor(w.at(0))) {
            entry->ActiveState = w.at(2);
            // The description has blanks of its own and is put together again from the fifth word
            // on.
            entry->DisplayName = w.mid(4).join(QLatin1Char(' '));
        }
    }
    // UNIT-FILE STATE [PRESET]
    for (const QString& line : QString::fromUtf8(files).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList w = words(line);
        if (w.size() < 2)
            continue;
        if (TZEVServiceUnit* entry = unitFor(w.at(0)))
            entry->UnitFileState = w.at(1);
    }
    QList<TZEVServiceUnit> list;
    for (TZEVServiceUnit& entry : units) {
        if (entry.DisplayName.isEmpty())
            entry.DisplayName = entry.ServiceName;
        list.append(entry);
    }
    // A stable sort keeps services with the same display name in the map's order, that of their
    // unit names.
    std::stable_sort(list.begin(), list.end(), [](const TZEVServiceUnit& a, const TZEVServiceUnit& b) {
        return a.DisplayName.compare(b.DisplayName, Qt::CaseInsensitive) < 0;
    });
    return list;
}

// Gives the local user behind an account text: ".\bob" and "HOST\bob" both give "bob". The result
// is empty when the name has other characters than the pattern takes or when the user database
// does not know it.
QString ServiceAccountUser(const QString& account)
{
    QString name = account;
    if (name.startsWith(QLatin1Char('.')) && name.size() > 2)
        name = name.mid(2);
    name = name.section(QLatin1Char('\\'), -1);
    static const QRegularExpression userName(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\$?$"));
    if (!userName.match(name).hasMatch() || !::getpwnam(name.toLocal8Bit().constData()))
        return {};
    return name;
}

namespace {
// The last [Service] User= of one unit file's text; unset when it names none.
void ReadUnitUser(const QByteArray& text, std::optional<QString>& user)
{
    // User= counts only under [Service], and a later line replaces an earlier one. "User=" with
    // nothing after it sets an empty text, which is not the same as no such line: it takes back a
    // user set before.
    bool inService = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inService = line == QLatin1String("[Service]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inService && eq > 0 && line.left(eq).trimmed() == QLatin1String("User"))
            user = line.mid(eq + 1).trimmed();
    }
}
} // namespace

// Lists the folders that systemd reads units from, the most important first, below the root of the
// given folder: "/mnt/etc/systemd/system" gives the whole list under "/mnt". A folder that fits
// none of them is searched alone.
QStringList ServiceUnitSearchPath(const QString& unitFolder)
{
    // systemd's own order for the system manager (systemd-analyze unit-paths); /lib where it is
    // not /usr/lib.
    static const char* const folders[] = {"/etc/systemd/system.control", "/run/systemd/system.control",
                                          "/run/systemd/transient",       "/run/systemd/generator.early",
                                          "/etc/systemd/system",          "/etc/systemd/system.attached",
                                          "/run/systemd/system",          "/run/systemd/system.attached",
                                          "/run/systemd/generator",       "/usr/local/lib/systemd/system",
                                          "/usr/lib/systemd/system",      "/lib/systemd/system",
                                          "/run/systemd/generator.late"};
    const QString clean = QDir::cleanPath(unitFolder);
    // The first fit settles the root, so the order counts here too: "/usr/lib/systemd/system" also
    // ends with "/lib/systemd/system", but it is found as itself first and gives an empty root.
    for (const char* folder : folders) {
        const QString f = QLatin1String(folder);
        if (clean != f && !clean.endsWith(f))
            continue;
        const QString root = clean.chopped(f.size());
        if (!root.isEmpty() && root.endsWith(QLatin1Char('/')))
            continue;
        QStringList path;
        QStringList seen;
        for (const char* each : folders) {
            const QString dir = root + QLatin1String(each);
            // A folder that is a link to another of the list (/lib to /usr/lib) counts once.
            const QString canonical = QFileInfo(dir).canonicalFilePath();
            // The canonical path is empty for a folder that does not exist; such a folder stays in
            // the list, where lookups find nothing in it.
            if (!canonical.isEmpty() && seen.contains(canonical))
                continue;
            if (!canonical.isEmpty())
                seen << canonical;
            path << dir;
        }
        return path;
    }
    return {clean};
}

// Finds the account a unit runs under: the first unit file on the search path, then its drop-ins
// in name order, where the last User= wins. SetBy names the file that had the last word, even if
// that was an empty User=, which leaves User unset.
TZEVUnitAccount ReadServiceUnitAccount(const QString& unitFolder, const QString& unit)
{
    TZEVUnitAccount account;
    const QStringList path = ServiceUnitSearchPath(unitFolder);
    for (const QString& folder : path) {
        // A unit masked there (a link to /dev/null) is found there too.
        const QString file = QDir(folder).filePath(unit);
        if (const QFileInfo info(file); (info.exists() || info.isSymLink()) && !info.isDir()) {
            account.UnitFile = file;
            break;
        }
    }
    // Drop-ins by name: the unit's own directory before the type-wide one, each from the most
    // important folder that has it.
    const QString type = QLatin1String(".service");
    QStringList directories{unit + QStringLiteral(".d")};
    if (unit.endsWith(type))
        directories << QStringLiteral("service.d");
    // Keyed by file name, so the first file of a name hides later ones, and the map's order is the
    // order of application: 20-b.conf comes after 10-a.conf, whatever their folders.
    QMap<QString, QString> dropIns;
    for (const QString& directory : directories) {
        const bool own = directory != QLatin1String("service.d");
        for (const QString& folder : path) {
            const QDir dir(QDir(folder).filePath(directory));
            // A drop-in masked by a link to /dev/null hides the same name further down. The
            // suffix is matched as systemd does, case and all: "x.CONF" is no drop-in.
            const QStringList names = dir.entryList({QStringLiteral("*.conf")},
                                                    QDir::Files | QDir::System | QDir::CaseSensitive, QDir::Name);
            for (const QString& name : names) {
                // OwnDropIns lists each file of the unit's own directories, also those hidden by a
                // more important folder; DropIns leaves the hidden ones out.
                if (own)
                    account.OwnDropIns << dir.filePath(name);
                if (!dropIns.contains(name))
                    dropIns.insert(name, dir.filePath(name));
            }
        }
    }
    const auto apply = [&account](const QString& file) {
        // A masked file (/dev/null) holds nothing; nothing but a regular file is opened.
        QFile f(file);
        // False means that the file says nothing about the user, and what was set before stands.
        if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly))
            return false;
        std::optional<QString> user;
        ReadUnitUser(f.readAll(), user);
        if (!user)
            return false;
        account.User = user->isEmpty() ? std::nullopt : user;
        account.SetBy = file;
        return true;
    };
    if (!account.UnitFile.isEmpty())
        apply(account.UnitFile);
    // Drop-ins override the unit file, so they are applied after it.
    for (const QString& file : dropIns) {
        account.DropIns << file;
        if (apply(file))
            account.DropInSetsUser = true;
    }
    return account;
}

QString ServiceUnitUser(const QString& folder, const QString& unit)
{
    return ReadServiceUnitAccount(folder, unit).User.value_or(QString());
}

std::optional<unsigned> ServiceUnitUid(const QString& user)
{
    // A system service without User= runs as root, uid 0.
    if (user.isEmpty())
        return 0u;
    // toUInt alone would also take a sign, so the digits are checked as well. A number too large
    // for it falls through to the lookup by name.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool number = false;
    const unsigned uid = user.toUInt(&number);
    if (number && digits.match(user).hasMatch())
        return uid;
    const struct passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    return pw ? std::optional<unsigned>(pw->pw_uid) : std::nullopt;
}

// ---- status texts ---------------------------------------------------------------------------

QString SchedulerStatusText(uint32_t code)
{
    // QT_TRANSLATE_NOOP only marks the texts for the translation tools; ZEVTranslate translates
    // the one that is found. A code not in the table gives an empty text.
    static const struct {
        uint32_t code;
        const char* text;
    } texts[] = {
        {SCHED_S_TASK_READY, QT_TRANSLATE_NOOP("zevb", "The task is ready to run at its next scheduled time.")},
        {SCHED_S_TASK_RUNNING, QT_TRANSLATE_NOOP("zevb", "The task is currently running.")},
        {SCHED_S_TASK_DISABLED, QT_TRANSLATE_NOOP("zevb", "The task will not run at the scheduled times because it has been disabled.")},
        {SCHED_S_TASK_HAS_NOT_RUN, QT_TRANSLATE_NOOP("zevb", "The task has not yet run.")},
        {SCHED_S_TASK_NO_MORE_RUNS, QT_TRANSLATE_NOOP("zevb", "There are no more runs scheduled for this task.")},
        {SCHED_S_TASK_NOT_SCHEDULED, QT_TRANSLATE_NOOP("zevb", "One or more of the properties that are needed to run this task on a schedule have not been set.")},
        {SCHED_S_TASK_TERMINATED, QT_TRANSLATE_NOOP("zevb", "The last run of the task was terminated by the user.")},
        {SCHED_S_TASK_NO_VALID_TRIGGERS, QT_TRANSLATE_NOOP("zevb", "Either the task has no triggers or the existing triggers are disabled or not set.")},
        {SCHED_S_EVENT_TRIGGER, QT_TRANSLATE_NOOP("zevb", "Event triggers do not have set run times.")},
        {SCHED_E_TRIGGER_NOT_FOUND, QT_TRANSLATE_NOOP("zevb", "Trigger not found.")},
        {SCHED_E_TASK_NOT_READY, QT_TRANSLATE_NOOP("zevb", "One or more of the properties that are needed to run this task have not been set.")},
        {SCHED_E_TASK_NOT_RUNNING, QT_TRANSLATE_NOOP("zevb", "There is no running instance of the task to terminate.")},
        {SCHED_E_SERVICE_NOT_INSTALLED, QT_TRANSLATE_NOOP("zevb", "The system scheduler is not installed on this computer.")},
        {SCHED_E_CANNOT_OPEN_TASK, QT_TRANSLATE_NOOP("zevb", "The task object could not be opened.")},
        {SCHED_E_INVALID_TASK, QT_TRANSLATE_NOOP("zevb", "The object is either an invalid task object or is not a task object.")},
        {SCHED_E_ACCOUNT_INFORMATION_NOT_SET, QT_TRANSLATE_NOOP("zevb", "No account information could be found in the system scheduler security database for the task indicated.")},
        {SCHED_E_ACCOUNT_NAME_NOT_FOUND, QT_TRANSLATE_NOOP("zevb", "Unable to establish existence of the account specified.")},
        {SCHED_E_ACCOUNT_DBASE_CORRUPT, QT_TRANSLATE_NOOP("zevb", "Corruption was detected in the system scheduler security database; the database has been reset.")},
        {SCHED_E_NO_SECURITY_SERVICES, QT_TRANSLATE_NOOP("zevb", "The system scheduler security services are not available on this computer.")},
        {SCHED_E_UNKNOWN_OBJECT_VERSION, QT_TRANSLATE_NOOP("zevb", "The task object version is either unsupported or invalid.")},
        {SCHED_E_UNSUPPORTED_ACCOUNT_OPTION, QT_TRANSLATE_NOOP("zevb", "The task has been configured with an unsupported combination of account settings and run time options.")},
        {SCHED_E_SERVICE_NOT_RUNNING, QT_TRANSLATE_NOOP("zevb", "The system scheduler is not running.")},
        {ZEV_E_OUTOFMEMORY, QT_TRANSLATE_NOOP("zevb", "Not enough memory is available.")},
        {ZEV_E_INVALIDARG, QT_TRANSLATE_NOOP("zevb", "The arguments are not valid.")},
    };
    for (const auto& t : texts)
        if (t.code == code)
            return ZEVTranslate(t.text);
    return {};
}

// ---- records --------------------------------------------------------------------------------

QString TaskRecordSection(const TZEVTaskRecord& record)
{
    // The record is stored beside the unit settings because those cannot be turned back into it:
    // calendars are cut into pieces, paths are mapped and intervals are missing.
    QString text = QLatin1String(RecordSection) + QLatin1Char('\n');
    text += QStringLiteral("Application=") + QuoteRecordValue(record.ApplicationName) + QLatin1Char('\n');
    text += QStringLiteral("WorkingDirectory=") + QuoteRecordValue(record.WorkingDirectory) + QLatin1Char('\n');
    text += QStringLiteral("Parameters=") + QuoteRecordValue(record.Parameters) + QLatin1Char('\n');
    text += QStringLiteral("Flags=%1\n").arg(record.Flags);
    text += QStringLiteral("Account=") + QuoteRecordValue(record.AccountName) + QLatin1Char('\n');
    for (const TZEVTaskTrigger& t : record.Triggers)
        text += QStringLiteral("Trigger=") + TriggerLine(t) + QLatin1Char('\n');
    return text;
}

// Reads the record out of a whole timer file and passes over the other sections. A timer without
// the section gives no record, so timers of other programs do not count as tasks. An unknown key,
// a bad value or a missing text field also means no record.
std::optional<TZEVTaskRecord> ParseTaskRecord(const QString& unitText)
{
    TZEVTaskRecord record;
    bool inSection = false;
    bool found = false;
    // One bit for each of the four quoted fields, 1, 2, 4 and 8; all of them together make 15.
    // Flags and triggers may be absent.
    int seen = 0;
    for (const QString& raw : unitText.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == QLatin1String(RecordSection);
            found = found || inSection;
            continue;
        }
        if (!inSection || line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return std::nullopt;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        // This key may come many times, once for each trigger, and its value is not quoted.
        if (key == QLatin1String("Trigger")) {
            const auto trigger = ParseTriggerLine(value);
            if (!trigger)
                return std::nullopt;
            record.Triggers.append(*trigger);
        } else if (key == QLatin1String("Flags")) {
            bool ok = false;
            record.Flags = value.toUInt(&ok);
            if (!ok)
                return std::nullopt;
        } else {
            const auto text = UnquoteRecordValue(value);
            if (!text)
                return std::nullopt;
            if (key == QLatin1String("Application"))
                record.ApplicationName = *text, seen |= 1;
            else if (key == QLatin1String("WorkingDirectory"))
                record.WorkingDirectory = *text, seen |= 2;
            else if (key == QLatin1String("Parameters"))
                record.Parameters = *text, seen |= 4;
            else if (key == QLatin1String("Account"))
                record.AccountName = *text, seen |= 8;
            else
                return std::nullopt;
        }
    }
    if (!found || seen != 15)
        return std::nullopt;
    return record;
}

// Returns the first reason why a record cannot become units, or an empty text. Save asks it before
// any file is written.
QString CheckTaskRecord(const TZEVTaskRecord& record)
{
    for (const QString* field : {&record.ApplicationName, &record.WorkingDirectory, &record.Parameters,
                                 &record.AccountName})
        if (HasControlChar(*field))
            return QStringLiteral("a field holds a line break or another control character");
    const QString program = UnitPath(record.ApplicationName);
    if (program.isEmpty())
        return QStringLiteral("the program is no absolute path");
    if (!record.WorkingDirectory.isEmpty()) {
        const QString folder = UnitPath(record.WorkingDirectory);
        // The folder is written to its line without quotes, so one with a backslash or with blanks
        // at either end is refused.
        if (folder.isEmpty() || folder.contains(QLatin1Char('\\')) || folder != folder.trimmed())
            return QStringLiteral("the working folder cannot be written to a unit");
    }
    for (const TZEVTaskTrigger& t : record.Triggers) {
        if (t.TriggerType < TASK_TIME_TRIGGER_ONCE || t.TriggerType > TASK_TIME_TRIGGER_MONTHLYDOW)
            return QStringLiteral("unknown trigger type");
        // RangePieces writes the year after the begin as well, so a begin of at most 9998 keeps
        // that year within four digits.
        if (!t.BeginDate.isValid() || !t.StartTime.isValid() || t.BeginDate.year() < 1970
            || t.BeginDate.year() > 9998)
            return QStringLiteral("a trigger has no valid start");
        if (t.EndDate.isValid() && t.EndDate < t.BeginDate)
            return QStringLiteral("a trigger ends before it begins");
        switch (t.TriggerType) {
        case TASK_TIME_TRIGGER_DAILY:
            if (t.Interval < 1 || t.Interval > 0xffff)
                return QStringLiteral("a daily trigger has no valid interval");
            break;
        case TASK_TIME_TRIGGER_WEEKLY:
            // An empty day set must not pass: WeekdaySpec would give no names, and the calendar
            // line would then fire on each day. Bits beyond the seven days are refused too.
            if (t.Interval < 1 || t.Interval > 0xffff || (t.DaysOfTheWeek & TASK_ALL_DAYS) == 0
                || (t.DaysOfTheWeek & ~TASK_ALL_DAYS))
                return QStringLiteral("a weekly trigger has no valid interval or days");
            break;
        case TASK_TIME_TRIGGER_MONTHLYDATE:
            // The sets must hold at least one day and one month and no bit beyond 31 days or 12
            // months.
            if ((t.Days & AllDays) == 0 || (t.Days & ~AllDays) || (t.Months & TASK_ALL_MONTHS) == 0
                || (t.Months & ~TASK_ALL_MONTHS))
                return QStringLiteral("a monthly trigger has no valid days or months");
            break;
        case TASK_TIME_TRIGGER_MONTHLYDOW:
            if (t.WhichWeek < 1 || t.WhichWeek > TASK_LAST_WEEK || (t.DaysOfTheWeek & TASK_ALL_DAYS) == 0
                || (t.DaysOfTheWeek & ~TASK_ALL_DAYS) || (t.Months & TASK_ALL_MONTHS) == 0
                || (t.Months & ~TASK_ALL_MONTHS))
                return QStringLiteral("a monthly trigger has no valid week, days or months");
            break;
        default:
            break;
        }
    }
    return {};
}

// Tells whether the calendar lines fire on the right days alone. Every second day or week counted
// from a begin date has no calendar form, so such a trigger fires on more days and needs the check
// program.
bool TriggerIsExact(const TZEVTaskTrigger& t)
{
    return !((t.TriggerType == TASK_TIME_TRIGGER_DAILY || t.TriggerType == TASK_TIME_TRIGGER_WEEKLY)
             && t.Interval > 1);
}

// Makes the OnCalendar lines of a trigger, one for each date piece it has days in. Daily at 09:00
// from 2024-11-15 without an end gives "2024-11-15..31 09:00:00", "2024-12-* 09:00:00" and
// "2025/1-*-* 09:00:00". The interval is not part of the lines.
QStringList TriggerCalendars(const TZEVTaskTrigger& t)
{
    const QString time = t.StartTime.toString(QStringLiteral("HH:mm")) + QStringLiteral(":00");
    if (t.TriggerType == TASK_TIME_TRIGGER_ONCE)
        return {t.BeginDate.toString(Qt::ISODate) + QLatin1Char(' ') + time};
    QStringList lines;
    for (const DatePiece& p : RangePieces(t.BeginDate, t.EndDate)) {
        uint32_t months = p.Months;
        uint32_t days = p.Days;
        QString weekdays;
        QString daySpec;
        switch (t.TriggerType) {
        case TASK_TIME_TRIGGER_WEEKLY:
            weekdays = WeekdaySpec(t.DaysOfTheWeek);
            break;
        case TASK_TIME_TRIGGER_MONTHLYDATE:
            months &= uint32_t(t.Months);
            days &= t.Days;
            break;
        case TASK_TIME_TRIGGER_MONTHLYDOW:
            months &= uint32_t(t.Months);
            weekdays = WeekdaySpec(t.DaysOfTheWeek);
            // Weekday and day range together pick the week: the second Tuesday is the one within
            // the days 7 * (2 - 1) + 1 = 8 to 7 * 2 = 14.
            if (t.WhichWeek != TASK_LAST_WEEK) {
                days &= RangeBits(7 * (t.WhichWeek - 1) + 1, 7 * t.WhichWeek);
            } else if (p.Days == AllDays) {
                // The months of such a piece can differ in length, so the days are counted from
                // the end: systemd reads "~01..07" as the last seven days.
                daySpec = QStringLiteral("~01..07");
            } else {
                // A cut month has a known length: November gives the days 24 to 30, less those
                // before the begin or after the end.
                const int length = QDate(p.Year, p.Month, 1).daysInMonth();
                days &= RangeBits(length - 6, length);
            }
            break;
        default:
            break;
        }
        // A piece may hold none of the trigger's days: day 1 of each month, from May 20 to May 25,
        // leaves no line at all, and with no other trigger Save then disables the timer.
        if (!months || !days)
            continue;
        if (daySpec.isEmpty())
            daySpec = QLatin1Char('-') + SetSpec(days, 31);
        QString line = p.Years + QLatin1Char('-') + SetSpec(months, 12) + daySpec + QLatin1Char(' ') + time;
        if (!weekdays.isEmpty())
            line = weekdays + QLatin1Char(' ') + line;
        lines << line;
    }
    return lines;
}

// Decides whether a firing of the timer is a real run. It finds the latest calendar time not after
// the given moment and asks whether a trigger that fires then has the day in its interval. A start
// at 09:05 is thus judged by the firing of 09:00.
bool TaskRunIsDue(const TZEVTaskRecord& record, const QDateTime& fired)
{
    // The latest firing of every trigger's covering calendar at or before the moment.
    QDateTime latest;
    QList<QPair<const TZEVTaskTrigger*, QDateTime>> firings;
    for (const TZEVTaskTrigger& t : record.Triggers) {
        if (t.Interval < 1 || !t.BeginDate.isValid() || !t.StartTime.isValid())
            continue;
        QDate d = fired.date();
        // Walks back from the given day, so the first match of a trigger is its latest.
        for (int i = 0; i < 800 && d >= t.BeginDate; ++i, d = d.addDays(-1)) {
            if (!TriggerHasDay(t, d, false))
                continue;
            const QDateTime at = LocalDateTime(d, QTime(t.StartTime.hour(), t.StartTime.minute()));
            if (at.isValid() && at <= fired) {
                firings.append({&t, at});
                if (!latest.isValid() || at > latest)
                    latest = at;
                break;
            }
        }
    }
    if (!latest.isValid())
        return false;
    // Triggers may share the moment, and one whose interval takes in the day is enough. A trigger
    // that last fired earlier does not count, since this firing was not its own.
    for (const auto& [t, at] : firings)
        if (at == latest && TriggerHasDay(*t, at.date(), true))
            return true;
    return false;
}

// Finds the earliest real run at or after the given moment over all triggers, with day and week
// intervals taken into account. The result is invalid when none is found.
QDateTime NextTaskRun(const TZEVTaskRecord& record, const QDateTime& from)
{
    QDateTime next;
    for (const TZEVTaskTrigger& t : record.Triggers) {
        if (t.Interval < 1 || !t.BeginDate.isValid() || !t.StartTime.isValid())
            continue;
        // Starting no earlier than the begin date spends none of the 800 days on the time before a
        // begin that is far off.
        QDate d = std::max(from.date().addDays(-1), t.BeginDate);
        // The limit ends the loop for a trigger without an end whose days never come, such as 31
        // February.
        for (int i = 0; i < 800 && (!t.EndDate.isValid() || d <= t.EndDate); ++i, d = d.addDays(1)) {
            if (!TriggerHasDay(t, d, true))
                continue;
            const QDateTime at = LocalDateTime(d, QTime(t.StartTime.hour(), t.StartTime.minute()));
            if (at.isValid() && at >= from) {
                // The first fitting day of a trigger is its earliest, so its later days need no
                // look; the earliest over all triggers wins.
                if (!next.isValid() || at < next)
                    next = at;
                break;
            }
        }
    }
    return next;
}

// Words a schedule for the user. The numbered places let a translation put time, date and days in
// another order; an unknown type gives an empty text.
QString TriggerText(const TZEVTaskTrigger& t)
{
    const QLocale locale;
    const QString time = locale.toString(t.StartTime, QLocale::ShortFormat);
    const QString begin = locale.toString(t.BeginDate, QLocale::ShortFormat);
    QString text;
    switch (t.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE:
        return ZEVTranslate("At %1 on %2").arg(time, begin);
    case TASK_TIME_TRIGGER_DAILY:
        text = t.Interval == 1 ? ZEVTranslate("At %1 every day, starting %2").arg(time, begin)
                               : ZEVTranslate("At %1 every %3 days, starting %2").arg(time, begin).arg(t.Interval);
        break;
    case TASK_TIME_TRIGGER_WEEKLY:
        text = t.Interval == 1
            ? ZEVTranslate("At %1 every %3 of every week, starting %2").arg(time, begin, DayNamesText(t.DaysOfTheWeek))
            : ZEVTranslate("At %1 every %3 of every %4 weeks, starting %2")
                  .arg(time, begin, DayNamesText(t.DaysOfTheWeek))
                  .arg(t.Interval);
        break;
    case TASK_TIME_TRIGGER_MONTHLYDATE: {
        QStringList days;
        for (int i = 0; i < 31; ++i)
            if (t.Days & (1u << i))
                days << QString::number(i + 1);
        text = ZEVTranslate("At %1 on day %3 of %4, starting %2")
                   .arg(time, begin, days.join(QStringLiteral(", ")), MonthNamesText(t.Months));
        break;
    }
    case TASK_TIME_TRIGGER_MONTHLYDOW: {
        static const char* const weeks[] = {QT_TRANSLATE_NOOP("zevb", "first"), QT_TRANSLATE_NOOP("zevb", "second"),
                                            QT_TRANSLATE_NOOP("zevb", "third"), QT_TRANSLATE_NOOP("zevb", "fourth"),
                                            QT_TRANSLATE_NOOP("zevb", "last")};
        // Keeps a week number outside 1 to 5 within the list: 0 is shown as "first", 9 as "last".
        const int w = std::clamp(t.WhichWeek, 1, 5) - 1;
        text = ZEVTranslate("At %1 on the %3 %4 of %5, starting %2")
                   .arg(time, begin, ZEVTranslate(weeks[w]), DayNamesText(t.DaysOfTheWeek), MonthNamesText(t.Months));
        break;
    }
    default:
        return {};
    }
    if (t.EndDate.isValid())
        text += ZEVTranslate(", ending %1").arg(locale.toString(t.EndDate, QLocale::ShortFormat));
    return text;
}

// ---- escaping -------------------------------------------------------------------------------

QString SystemdEscape(const QString& name)
{
    // Works on the UTF-8 bytes: "/" becomes "-", and a byte that is not allowed becomes "\x" with
    // two hex digits, as does a dot in first place. "Job 1/A-b" gives "Job\x201-A\x2db". Since "-"
    // itself is escaped, SystemdUnescape can turn each bare "-" back into "/".
    const QByteArray bytes = name.toUtf8();
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '/')
            out += QLatin1Char('-');
        else if ((c == '.' && i == 0) || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                           || c == ':' || c == '_' || c == '.'))
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(char(c));
    }
    return out;
}

// Collects bytes and decodes them at the end, because one letter may come from several escapes.
// Bad hex digits give an empty text; a backslash that starts no full escape is kept.
QString SystemdUnescape(const QString& escaped)
{
    QByteArray bytes;
    const QByteArray in = escaped.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '-') {
            bytes += '/';
        } else if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (!ok)
                return {};
            bytes += char(v);
            i += 3;
        } else {
            bytes += in[i];
        }
    }
    return QString::fromUtf8(bytes);
}

// Quotes one argument for an Exec line. Besides quote and backslash, "%" and "$" are doubled,
// because systemd would expand them as specifier and variable: 5% of $x becomes "5%% of $$x".
QString QuoteExecArgument(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            out += c;
        out += c;
    }
    return out + QLatin1Char('"');
}

// An Exec line. The program path takes no variables, so "$" stays as it is there; when it holds
// one, the path and argv[0] are given apart ("@" form) so argv[0] can be quoted as an argument.
QString ExecCommand(const QString& program, const QStringList& arguments)
{
    // For /opt/a$b/run the line starts with @"/opt/a$b/run" "/opt/a$$b/run", the path as it is and
    // then argv[0] with the dollar doubled.
    QString path = QStringLiteral("\"");
    for (QChar c : program) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            path += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            path += c;
        path += c;
    }
    path += QLatin1Char('"');
    QStringList words;
    if (program.contains(QLatin1Char('$')))
        words << QLatin1Char('@') + path << QuoteExecArgument(program);
    else
        words << path;
    for (const QString& a : arguments)
        words << QuoteExecArgument(a);
    return words.join(QLatin1Char(' '));
}

// ---- pages ----------------------------------------------------------------------------------

bool TZEVScriptedTaskPages::Execute(const QString& caption, TZEVTaskRecord& record, int startPage, bool wizard,
                                    QObject*)
{
    // The caption is noted even when no step is left; such a call then acts like a cancelled
    // dialog.
    Captions.append(caption);
    if (FSteps.isEmpty())
        return false;
    const Step step = FSteps.takeFirst();
    // The step works on a copy, so a cancelled edit leaves the caller's record as it was.
    TZEVTaskRecord edited = record;
    if (!step(edited, startPage, wizard))
        return false;
    record = edited;
    return true;
}

void SetTaskPagesHandler(std::shared_ptr<IZEVTaskPages> pages)
{
    PagesHandler() = std::move(pages);
}

// Hands out a shared pointer, so EditTask keeps the pages alive for its whole run even if another
// handler is set meanwhile.
std::shared_ptr<IZEVTaskPages> TaskPagesHandler()
{
    return PagesHandler();
}

QString CurrentUserAccount()
{
    QString user;
    if (const passwd* pw = getpwuid(geteuid()))
        user = QString::fromLocal8Bit(pw->pw_name);
    else
        user = QString::number(geteuid());
    return QSysInfo::machineHostName() + QLatin1Char('\\') + user;
}

// ---- the scheduler --------------------------------------------------------------------------

TZEVMsScheduler::TZEVMsScheduler()
{
    InitScheduler();
}

// Takes the unit folder and the check program from the work settings. A folder that is already set
// is kept, and 0 is returned.
int32_t TZEVMsScheduler::InitScheduler()
{
    if (!FUnitFolder.isEmpty())
        return 0;
    QString folder;
    QString check;
    if (const TZEVBWorkSettings* work = GlobalWorkSettings()) {
        // A setting that cannot be mapped is kept as it stands and not replaced by the default, so
        // a relative one ends in ZEV_E_INVALIDARG below instead of quietly leading to another
        // folder.
        folder = UnitPath(work->optTaskUnitFolder);
        if (folder.isEmpty() && !work->optTaskUnitFolder.isEmpty())
            folder = work->optTaskUnitFolder;
        check = work->optTaskCheckProgram.isEmpty() ? QString() : UnitPath(work->optTaskCheckProgram);
    }
    SetUnitFolder(folder.isEmpty() ? DefaultUnitFolder() : folder);
    if (FCheckProgram.isEmpty())
        FCheckProgram = !check.isEmpty() ? check
                                         : zevb::platform::ProgramFolder() + QStringLiteral("/zevbtaskcheck");
    return FUnitFolder.startsWith(QLatin1Char('/')) ? 0 : int32_t(ZEV_E_INVALIDARG);
}

void TZEVMsScheduler::SetUnitFolder(const QString& folder)
{
    // The scope follows from the folder and must change with it, or systemctl would talk to a
    // manager that does not read these units.
    FUnitFolder = QDir::cleanPath(folder);
    FSystemScope = IsSystemUnitFolder(FUnitFolder);
}

int TZEVMsScheduler::Systemctl(const QStringList& arguments, QByteArray* output, QString* failure)
{
    // Puts "--user" first, where RunSystemctl looks for it to note which manager answered. No
    // abort flag is passed, so the call takes part in the open action.
    QStringList all;
    if (!FSystemScope)
        all << QStringLiteral("--user");
    all << arguments;
    return RunSystemctl(all, output, nullptr, failure);
}

bool TZEVMsScheduler::IsServiceRunning()
{
    // A manager that answered in this action runs: it is not asked again.
    return TServiceManagerAction::Answered(!FSystemScope) ||
           Systemctl({QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("Version")}) == 0;
}

bool TZEVMsScheduler::StartService()
{
    // The manager is the system's or the session's own; it is running or it cannot be started.
    return IsServiceRunning();
}

// Gives the unit name without its suffix, or an empty text for a name that cannot be one. The 8
// characters counted are those of ".service", the longer of the two suffixes, so both file names
// fit in 255.
QString TZEVMsScheduler::TaskUnitName(const QString& taskName)
{
    if (taskName.isEmpty() || HasControlChar(taskName))
        return {};
    const QString unit = SystemdEscape(taskName);
    if (unit.size() + 8 > 255) // ".service"
        return {};
    return unit;
}

// A name that TaskUnitName refuses would give the bare file name ".timer", so callers test the
// name first.
QString TZEVMsScheduler::TimerPath(const QString& taskName) const
{
    return FUnitFolder + QLatin1Char('/') + TaskUnitName(taskName) + QStringLiteral(".timer");
}

QString TZEVMsScheduler::ServicePath(const QString& taskName) const
{
    return FUnitFolder + QLatin1Char('/') + TaskUnitName(taskName) + QStringLiteral(".service");
}

// A task counts only when both its files are there. The timer file holds the record and is read
// anew each time, so changes made outside this object are seen.
std::optional<TZEVTaskRecord> TZEVMsScheduler::ReadTask(const QString& name) const
{
    if (TaskUnitName(name).isEmpty() || !QFileInfo::exists(ServicePath(name)))
        return std::nullopt;
    QFile file(TimerPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseTaskRecord(QString::fromUtf8(file.readAll()));
}

// Lists the tasks of the unit folder. A folder that does not exist yet means an empty list, not a
// failure.
bool TZEVMsScheduler::ListTasks(QStringList& list)
{
    list.clear();
    const QDir dir(FUnitFolder);
    if (!dir.exists())
        return !FUnitFolder.isEmpty();
    const QStringList timers = dir.entryList({QStringLiteral("*.timer")}, QDir::Files, QDir::Name);
    for (const QString& timer : timers) {
        const QString name = SystemdUnescape(timer.chopped(6));
        // Timers of other programs may lie in the folder. Only a name that escapes back to the
        // same file name and has a valid record is taken: "a\x62.timer" unescapes to "ab", whose
        // file would be "ab.timer", so it is passed over.
        if (!name.isEmpty() && TaskUnitName(name) + QStringLiteral(".timer") == timer && ReadTask(name))
            list.append(name);
    }
    return true;
}

// Loads a task as the current one, which CreateTask and EditTask change and Save writes. An
// unknown name leaves no current task. The pointer leads into the scheduler and should not be kept
// past the next Activate or DeleteTask.
TZEVTaskRecord* TZEVMsScheduler::Activate(const QString& name)
{
    FCurrent = ReadTask(name);
    FCurrentName = FCurrent ? name : QString();
    return FCurrent ? &*FCurrent : nullptr;
}

bool TZEVMsScheduler::TaskExists(const QString& name)
{
    return !name.isEmpty() && ReadTask(name).has_value();
}

// Goes by the flag in the record, not by what systemd has enabled. A task that cannot be read
// counts as not enabled.
bool TZEVMsScheduler::IsTaskEnabled(const QString& name)
{
    const auto record = ReadTask(name);
    return record && !(record->Flags & TASK_FLAG_DISABLED);
}

// Starts the service unit itself and not the timer, so the schedule is left alone.
int32_t TZEVMsScheduler::RunTask(const QString& name)
{
    FLastError.clear();
    if (!ReadTask(name)) {
        FLastError = SchedulerStatusText(SCHED_E_CANNOT_OPEN_TASK);
        return int32_t(SCHED_E_CANNOT_OPEN_TASK);
    }
    QByteArray output;
    QString failure;
    const int rc = Systemctl(
        {QStringLiteral("start"), QStringLiteral("--"), TaskUnitName(name) + QStringLiteral(".service")}, &output,
        &failure);
    if (rc == 0)
        return 0;
    // The manager's own words when it answered, else why it did not.
    const QString said = QString::fromLocal8Bit(output).trimmed();
    FLastError = rc > 0 && !said.isEmpty() ? said : failure;
    return int32_t(ZEV_E_FAIL);
}

// The timer is disabled and stopped first, while its unit file is still there to tell systemctl
// which links to take away. If that fails, the files stay. The closing daemon-reload makes the
// manager forget the removed units.
int32_t TZEVMsScheduler::DeleteTask(const QString& name)
{
    const QString unit = TaskUnitName(name);
    if (unit.isEmpty() || (!QFileInfo::exists(TimerPath(name)) && !QFileInfo::exists(ServicePath(name))))
        return int32_t(SCHED_E_CANNOT_OPEN_TASK);
    if (Systemctl({QStringLiteral("disable"), QStringLiteral("--now"), QStringLiteral("--"),
                   unit + QStringLiteral(".timer")})
        != 0)
        return int32_t(ZEV_E_FAIL);
    // A file that cannot be removed does not stop the loop, so the other one still goes and the
    // manager is still reloaded; the failure is reported at the end.
    bool removed = true;
    for (const QString& path : {TimerPath(name), ServicePath(name)})
        if (QFileInfo::exists(path) && !QFile::remove(path))
            removed = false;
    // Otherwise a later Save without a name would bring the deleted task back.
    if (FCurrentName == name) {
        FCurrent.reset();
        FCurrentName.clear();
    }
    if (Systemctl({QStringLiteral("daemon-reload")}) != 0 || !removed)
        return int32_t(ZEV_E_FAIL);
    return 0;
}

QString TZEVMsScheduler::ServiceUnitText(const QString& taskName, const TZEVTaskRecord& record) const
{
    QString text = QStringLiteral("[Unit]\nDescription=");
    // "%" starts a specifier in unit files, so a task named "50%" is written as "50%%".
    for (QChar c : taskName) {
        if (c == QLatin1Char('%') || c == QLatin1Char('\\'))
            text += c;
        text += c;
    }
    // With Type=exec a start waits until the program has been executed, so one that cannot be
    // executed fails the start. It does not wait for the program to end.
    text += QStringLiteral("\n\n[Service]\nType=exec\n");
    if (!record.WorkingDirectory.isEmpty())
        text += QStringLiteral("WorkingDirectory=") + UnitPath(record.WorkingDirectory).replace(QLatin1Char('%'), QStringLiteral("%%"))
            + QLatin1Char('\n');
    // ExecCondition runs before the program, and an exit status from 1 to 254 skips the run
    // without marking the unit as failed. The check program gets the path of the timer file, where
    // the record with the interval is.
    if (!std::all_of(record.Triggers.begin(), record.Triggers.end(), TriggerIsExact))
        text += QStringLiteral("ExecCondition=") + ExecCommand(FCheckProgram, {TimerPath(taskName)}) + QLatin1Char('\n');
    // The first word of a Windows command line takes no backslash escapes: split behind one.
    const QStringList arguments = SplitCommandLine(QStringLiteral("x ") + record.Parameters).mid(1);
    text += QStringLiteral("ExecStart=") + ExecCommand(UnitPath(record.ApplicationName), arguments) + QLatin1Char('\n');
    // Only the system manager can run a unit as another user, so a user unit gets no such line.
    // HOST\bob is written as "User=bob".
    if (FSystemScope && !record.AccountName.isEmpty())
        text += QStringLiteral("User=") + record.AccountName.section(QLatin1Char('\\'), -1) + QLatin1Char('\n');
    return text;
}

QString TZEVMsScheduler::TimerUnitText(const TZEVTaskRecord& record) const
{
    QString text = QStringLiteral("[Timer]\n");
    // A trigger may give several lines; systemd fires the timer at the times of all of them.
    for (const TZEVTaskTrigger& t : record.Triggers)
        for (const QString& calendar : TriggerCalendars(t))
            text += QStringLiteral("OnCalendar=") + calendar + QLatin1Char('\n');
    // By default systemd may delay a timer by up to a minute; 1s keeps the run near its set time.
    // WantedBy names the target that enable links the timer to.
    text += QStringLiteral("AccuracySec=1s\n\n[Install]\nWantedBy=timers.target\n\n");
    return text + TaskRecordSection(record);
}

// Writes the current task as two units and brings systemd in line with it. Name, record, account
// and check program are tested before the first file is touched; from then on a failure puts both
// files back. An empty name saves under the current one. Without a current task the result is -1.
int32_t TZEVMsScheduler::Save(const QString& name)
{
    FLastError.clear();
    if (!FCurrent)
        return -1;
    const QString target = name.isEmpty() ? FCurrentName : name;
    const QString unit = TaskUnitName(target);
    if (unit.isEmpty() || !FUnitFolder.startsWith(QLatin1Char('/'))) {
        FLastError = unit.isEmpty() ? QStringLiteral("the task name cannot be a unit name")
                                    : QStringLiteral("the unit folder is no absolute path");
        return int32_t(ZEV_E_INVALIDARG);
    }
    FLastError = CheckTaskRecord(*FCurrent);
    // In system scope the account ends up in the User= line, so it must be a plain user name
    // there.
    if (FLastError.isEmpty() && FSystemScope && !FCurrent->AccountName.isEmpty()) {
        static const QRegularExpression userName(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\$?$"));
        if (!userName.match(FCurrent->AccountName.section(QLatin1Char('\\'), -1)).hasMatch())
            FLastError = QStringLiteral("the account is no valid user name");
    }
    // With an interval in the record each firing depends on the check program; without it the
    // condition would fail each time and the task would never run.
    if (FLastError.isEmpty() && !std::all_of(FCurrent->Triggers.begin(), FCurrent->Triggers.end(), TriggerIsExact)
        && !QFileInfo(FCheckProgram).isExecutable())
        FLastError = QStringLiteral("the task check program %1 is missing").arg(FCheckProgram);
    if (!FLastError.isEmpty())
        return int32_t(ZEV_E_INVALIDARG);
    if (!QDir().mkpath(FUnitFolder)) {
        FLastError = QStringLiteral("cannot create the unit folder");
        return int32_t(ZEV_E_FAIL);
    }
    // What the two unit files held before: a save that fails puts it back (or removes them), so
    // that no unit is left that the system scheduler never took.
    struct TUnitFile {
        QString Path;
        bool Existed;
        QByteArray Old;
    };
    std::vector<TUnitFile> files;
    // Both files are read before the first write, as rollBack needs the old content of each.
    for (const QString& path : {ServicePath(target), TimerPath(target)}) {
        QFile file(path);
        const bool existed = file.exists();
        files.push_back({path, existed, existed && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
    }
    auto rollBack = [&] {
        for (const TUnitFile& f : files) {
            if (f.Existed)
                TZEVSafeFile::WriteFile(f.Path, f.Old, 0644, nullptr);
            else
                QFile::remove(f.Path);
        }
    };
    QString error;
    // A failed first write skips the second; rollBack treats both files alike, whether they were
    // written or not.
    if (!TZEVSafeFile::WriteFile(ServicePath(target), ServiceUnitText(target, *FCurrent).toUtf8(), 0644, &error)
        || !TZEVSafeFile::WriteFile(TimerPath(target), TimerUnitText(*FCurrent).toUtf8(), 0644, &error)) {
        FLastError = error;
        rollBack();
        return int32_t(ZEV_E_FAIL);
    }
    QByteArray output;
    // The manager works from its loaded copy of the units, so without this the enable below would
    // act on the old content.
    if (Systemctl({QStringLiteral("daemon-reload")}, &output) != 0) {
        FLastError = SystemctlFailure(QStringLiteral("systemctl daemon-reload failed"), output);
        rollBack();
        return int32_t(ZEV_E_FAIL);
    }
    // Set only after the manager has reloaded, so a save that fails earlier under a new name
    // leaves the current name alone.
    FCurrentName = target;
    bool scheduled = false;
    // systemd refuses to start a timer that has no calendar line, so such a timer is disabled
    // instead. This happens without triggers and with triggers whose dates hold no run.
    for (const TZEVTaskTrigger& t : FCurrent->Triggers)
        scheduled = scheduled || !TriggerCalendars(t).isEmpty();
    const bool enable = scheduled && !(FCurrent->Flags & TASK_FLAG_DISABLED);
    // "--now" also starts or stops the timer at once; enable alone would matter only from the next
    // start of the manager's timers target.
    if (Systemctl({enable ? QStringLiteral("enable") : QStringLiteral("disable"), QStringLiteral("--now"),
                   QStringLiteral("--"), unit + QStringLiteral(".timer")},
                  &output)
        != 0) {
        FLastError =
            SystemctlFailure(QStringLiteral("systemctl could not %1 the timer").arg(enable ? "enable" : "disable"), output);
        rollBack();
        // The files put back must be loaded again, or the manager would keep the ones just
        // withdrawn. Its status is not used, since the first failure is the one to report.
        Systemctl({QStringLiteral("daemon-reload")});
        return int32_t(ZEV_E_FAIL);
    }
    return 0;
}

// Makes a task or, when existingName can be loaded, gives that task a new program and parameters
// and keeps its triggers, flags and account.
bool TZEVMsScheduler::CreateTask(const QString& name, const QString& application, const QString& parameters,
                                 const QString& existingName)
{
    if (name.isEmpty())
        return false;
    const bool update = !existingName.isEmpty() && Activate(existingName);
    if (!update) {
        if (TaskUnitName(name).isEmpty()) {
            ShowMessageBox(ZEVTranslate("Could not create the job ") + name, mtError, mbOK);
            return false;
        }
        FCurrent = TZEVTaskRecord();
        FCurrentName = name;
    }
    FCurrent->ApplicationName = application;
    // Takes the folder part of the program up to the last separator of either kind: "/opt/app/run"
    // gives "/opt/app". "/run" gives an empty text, which the next step turns into "/".
    FCurrent->WorkingDirectory = application.left(
        std::max(application.lastIndexOf(QLatin1Char('/')), application.lastIndexOf(QLatin1Char('\\'))));
    if (FCurrent->WorkingDirectory.isEmpty() && application.startsWith(QLatin1Char('/')))
        FCurrent->WorkingDirectory = QStringLiteral("/");
    FCurrent->Parameters = parameters;
    if (!update) {
        FCurrent->Flags = TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
        FCurrent->AccountName = CurrentUserAccount();
        // A new task starts with one trigger: daily at 09:00, from today on.
        TZEVTaskTrigger daily;
        daily.TriggerType = TASK_TIME_TRIGGER_DAILY;
        daily.BeginDate = QDate::currentDate();
        daily.StartTime = QTime(9, 0);
        daily.Interval = 1;
        FCurrent->Triggers = {daily};
    }
    if (Save(name) != 0) {
        ShowMessageBox(ZEVTranslate("[ERROR] Cannot save task: ") + name + SaveFailureReason(), mtError, mbOK);
        return false;
    }
    return true;
}

QString TZEVMsScheduler::SaveFailureReason() const
{
    return FLastError.isEmpty() ? QString() : QStringLiteral("\r\n") + FLastError;
}

// Loads the task, lets the pages edit a copy of its record and saves the result. Cancelling a new
// task deletes it, as its units exist already; cancelling the edit of an old one changes nothing
// on disk.
bool TZEVMsScheduler::EditTask(const QString& name, QObject* owner, bool newTask)
{
    const std::shared_ptr<IZEVTaskPages> pages = TaskPagesHandler();
    if (!pages || !Activate(name)) {
        ShowMessageBox(ZEVTranslate("Error E5291"), mtWarning, mbOK);
        return false;
    }
    TZEVTaskRecord edited = *FCurrent;
    if (!pages->Execute(name, edited, newTask ? taskPageTask : taskPageSchedule, newTask, owner)) {
        if (newTask)
            DeleteTask(name);
        return false;
    }
    *FCurrent = edited;
    if (Save() != 0) {
        ShowMessageBox(ZEVTranslate("[ERROR] Cannot save task: ") + name + SaveFailureReason(), mtError, mbOK);
        return false;
    }
    // Asked after the save, so any answer but yes leaves a saved task without a schedule. The
    // result is true in both cases.
    if (FCurrent->Triggers.isEmpty()
        && ShowMessageBox(ZEVTranslate("Task not scheduled. Do you want to delete this task?"), mtWarning,
                          mbYes | mbNo)
            == mrYes)
        DeleteTask(name);
    return true;
}

// Joins two sources: the record gives the schedule and the disabled flag, systemd gives the times
// and the state of the units.
void TZEVMsScheduler::GetTaskInfo(const QString& name, TZEVMSTaskInfo& info)
{
    info = TZEVMSTaskInfo();
    const auto record = ReadTask(name);
    if (!record) {
        info.ScheduleText = ZEVTranslate("Task does not exist.");
        return;
    }
    if (record->Triggers.size() < 2)
        info.ScheduleText = record->Triggers.isEmpty() ? ZEVTranslate("Task not scheduled")
                                                       : TriggerText(record->Triggers.first());
    else
        info.ScheduleText = ZEVTranslate("Multiple schedule times");

    QMap<QString, QString> timer, service;
    // The schedule text comes from the file and stays even when the manager gives no answer; only
    // the other three texts are replaced.
    if (!ShowTaskUnits(TaskUnitName(name), timer, service)) {
        info.StatusText = info.NextRunText = info.LastRunText = ZEVTranslate("The system scheduler did not answer.");
        return;
    }
    const bool exact = std::all_of(record->Triggers.begin(), record->Triggers.end(), TriggerIsExact);
    QDateTime next = ShowTimestamp(timer.value(QStringLiteral("NextElapseUSecRealtime")));
    // The timer's next firing may be a day the check skips: the next run is the first due one.
    if (next.isValid() && !exact)
        next = NextTaskRun(*record, next);
    // A day the check skipped is no run: the service's start counts, the timer's only when
    // nothing is skipped.
    QDateTime last = ShowTimestamp(service.value(QStringLiteral("ExecMainStartTimestamp")));
    if (!last.isValid() && exact)
        last = ShowTimestamp(timer.value(QStringLiteral("LastTriggerUSec")));
    const QString serviceState = service.value(QStringLiteral("ActiveState"));
    const bool disabled = record->Flags & TASK_FLAG_DISABLED;

    // The first reason that fits is shown in place of a time, so a disabled task is called
    // disabled even when it has no triggers. 0 means that there is a next run.
    uint32_t nextCode = 0;
    if (disabled)
        nextCode = SCHED_S_TASK_DISABLED;
    else if (record->Triggers.isEmpty())
        nextCode = SCHED_S_TASK_NO_VALID_TRIGGERS;
    else if (!next.isValid())
        nextCode = SCHED_S_TASK_NO_MORE_RUNS;
    if (nextCode == 0) {
        info.NextRunTime = int32_t(DateTimeToDos(next, true));
        info.NextRunText = QLocale().toString(next, QLocale::ShortFormat);
    } else {
        info.NextRunText = SchedulerStatusText(nextCode);
    }
    if (last.isValid()) {
        info.LastRunTime = int32_t(DateTimeToDos(last, true));
        info.LastRunText = QLocale().toString(last, QLocale::ShortFormat);
    } else {
        info.LastRunText = SchedulerStatusText(SCHED_S_TASK_HAS_NOT_RUN);
    }

    uint32_t status = SCHED_S_TASK_READY;
    // Running comes first, so a task started by hand shows as running even while it is disabled.
    // Next comes the reason for having no next run; ready is left for a task that has both a last
    // and a next run.
    if (serviceState == QLatin1String("active") || serviceState == QLatin1String("activating")
        || serviceState == QLatin1String("deactivating") || serviceState == QLatin1String("reloading"))
        status = SCHED_S_TASK_RUNNING;
    else if (nextCode != 0)
        status = nextCode;
    else if (!last.isValid())
        status = SCHED_S_TASK_HAS_NOT_RUN;
    info.StatusText = SchedulerStatusText(status);
}

// Asks for all names in one call and matches the blocks by Id, not by position. Each name asked
// for ends up in units, if need be with an empty map, so ShowTaskUnits does not ask for it again.
bool TZEVMsScheduler::AskUnits(const QStringList& names, QHash<QString, QMap<QString, QString>>& units)
{
    QByteArray output;
    if (Systemctl(QStringList{QStringLiteral("show"), QStringLiteral("--timestamp=unix"), QStringLiteral("-p"),
                              QStringLiteral("Id"), QStringLiteral("-p"), QStringLiteral("NextElapseUSecRealtime"),
                              QStringLiteral("-p"), QStringLiteral("LastTriggerUSec"), QStringLiteral("-p"),
                              QStringLiteral("ActiveState"), QStringLiteral("-p"),
                              QStringLiteral("ExecMainStartTimestamp"), QStringLiteral("--")}
                      + names,
                  &output)
        != 0)
        return false;
    for (const QMap<QString, QString>& block : ShowBlocks(output)) {
        const QString id = block.value(QStringLiteral("Id"));
        if (names.contains(id))
            units.insert(id, block);
    }
    // A unit the manager gave nothing for has nothing set.
    for (const QString& name : names)
        if (!units.contains(name))
            units.insert(name, {});
    return true;
}

// Gives the properties of a task's two units. Outside a TRefresh each call asks systemd; within
// one, the first call asks for the whole folder and later ones read the stored answer, so a list
// of 50 tasks needs one question instead of 50.
bool TZEVMsScheduler::ShowTaskUnits(const QString& unit, QMap<QString, QString>& timer,
                                    QMap<QString, QString>& service)
{
    const QString timerName = unit + QStringLiteral(".timer");
    const QString serviceName = unit + QStringLiteral(".service");
    QHash<QString, QMap<QString, QString>> asked;
    QHash<QString, QMap<QString, QString>>* units = &asked;
    if (FRefreshes > 0) {
        units = &FShown.Units;
        // Asked is set before the answer is known, so a manager that does not answer is asked once
        // in a refresh and not again for each task.
        if (!FShown.Asked) {
            // Every task of the folder in one question.
            FShown.Asked = true;
            QStringList tasks;
            ListTasks(tasks);
            QStringList names;
            for (const QString& task : tasks)
                names << TaskUnitName(task) + QStringLiteral(".timer") << TaskUnitName(task) + QStringLiteral(".service");
            if (!names.contains(timerName))
                names << timerName << serviceName;
            FShown.Answered = AskUnits(names, FShown.Units);
        }
        if (!FShown.Answered)
            return false;
    }
    // A task that was not in the first question is asked for by itself; outside a refresh this is
    // the only question.
    if (!units->contains(timerName) || !units->contains(serviceName)) {
        const bool answered = AskUnits({timerName, serviceName}, *units);
        // No answer here also ends the questions of this refresh.
        if (FRefreshes > 0)
            FShown.Answered = answered;
        if (!answered)
            return false;
    }
    timer = units->value(timerName);
    service = units->value(serviceName);
    return true;
}

// Refreshes may be nested, and the stored answer lasts until the last of them ends. The scheduler
// is not owned and must outlive this object; a null pointer is allowed.
TZEVMsScheduler::TRefresh::TRefresh(TZEVMsScheduler* scheduler) : FScheduler(scheduler)
{
    if (FScheduler)
        ++FScheduler->FRefreshes;
}

TZEVMsScheduler::TRefresh::~TRefresh()
{
    if (FScheduler && --FScheduler->FRefreshes == 0)
        FScheduler->FShown = TShownUnits();
}

// Opens an action on this thread. Without own it joins one that is already open and shares its
// answers; with own the outer state is put aside and this action starts with nothing remembered.
TServiceManagerAction::TServiceManagerAction(bool own)
{
    if (own && tAction.Depth > 0) {
        // The exchange leaves a fresh state of depth 0, so the count below makes 1 and the
        // destructor can tell when to bring the outer state back.
        FOuter = std::make_shared<TActionCalls>(std::exchange(tAction, TActionCalls()));
    }
    ++tAction.Depth;
}

// Must run on the thread that opened the action and in reverse order of opening, since depth and
// answers belong to the thread. The last end drops the answers; an action of its own gives back
// the outer state, depth included.
TServiceManagerAction::~TServiceManagerAction()
{
    if (--tAction.Depth > 0)
        return;
    tAction = FOuter ? std::move(*std::static_pointer_cast<TActionCalls>(FOuter)) : TActionCalls();
}

// Makes the next questions go out anew. A missing answer that was noted stays in force, and so
// does the note of which managers have answered.
void TServiceManagerAction::Forget()
{
    tAction.Answers.clear();
}

bool TServiceManagerAction::Answered(bool userManager)
{
    // Outside an action nothing is remembered, so the result is false and IsServiceRunning has to
    // ask.
    return tAction.Depth > 0 && (userManager ? tAction.UserAnswered : tAction.SystemAnswered);
}

// Lets other code call systemctl through the step runner and the open action; a call for the user
// manager must start with "--user".
int RunSystemctlStep(const QStringList& arguments, QByteArray* output, QString* failure)
{
    return RunSystemctl(arguments, output, nullptr, failure);
}

// Tells code that runs on this thread from within the step runner that a systemctl step is under
// way.
bool SystemctlStepWaiting()
{
    return tWaiting > 0;
}

// A call under way keeps the copy of the runner it took; an empty function makes later calls run
// systemctl directly.
void SetSystemctlStepRunner(TZEVWaitingStepRunner runner)
{
    const QMutexLocker hold(&gStepRunnerLock);
    gStepRunner = std::move(runner);
}
