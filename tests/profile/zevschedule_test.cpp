/*
 * Checks which moment TZEVSchedule names as its next event under daily, weekly, monthly, yearly
 * and one-shot rules, time windows, end conditions and clock changes. Small builders start from a
 * once-a-day schedule and alter a copy of it, so that a table row states just what differs. One
 * loop builds the schedule of a row, asks for the first event after a given moment and compares
 * instants. A second test swaps the schedule's clock and uses a window with one-millisecond steps.
 * The schedules get the Berlin zone explicitly, so they do not take the machine's own.
 */
#include "zevschedule.h"

#include <functional>
#include <gtest/gtest.h>

namespace zevschedule_test {

namespace {

// A zone with daylight saving so that the clock-change rows are exercised the same way everywhere:
// in 2026 clocks go forward on 29 March (02:00 -> 03:00) and back on 25 October (03:00 -> 02:00).
const QTimeZone& Berlin()
{
    // Looked up once and shared by reference for the rest of the run.
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

// Reads the text as a wall-clock time in Berlin. The parsed value carries the machine's zone, so
// only its date and time of day are carried over.
QDateTime At(const char* text)
{
    const QDateTime local = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd hh:mm");
    return QDateTime(local.date(), local.time(), Berlin());
}

// Names an instant where a Berlin clock time would be skipped, ambiguous or hide the offset. On 29
// March 2026 a 02:30 slot still counts with the winter offset, which makes it 01:30 UTC, or 03:30
// on the summer clock. On 25 October 00:30 UTC is the first 02:30; the next half-hour slot is
// 03:00 winter time, 02:00 UTC, because the second pass through the hour is left out.
QDateTime Utc(const char* text)
{
    const QDateTime local = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd hh:mm");
    return QDateTime(local.date(), local.time(), QTimeZone::utc());
}

// Milliseconds since midnight, the unit of the window fields: 08:00 gives 480 minutes, or
// 28,800,000.
int Ms(int hour, int minute) { return (hour * 60 + minute) * 60000; }

// Base of the other builders: one event a day at the given time. The start text may have another
// time of day, since for recurring schedules only its date decides the first day.
TZEVSchedule Daily(const char* start, int hour, int minute, int interval = 1)
{
    TZEVSchedule s(Berlin());
    s.RecurringType = TZEVSchedule::Recurring::Daily;
    s.StartTime = At(start);
    s.DailyInterval = interval;
    // Start and end of the window are equal, so exactly one slot fits whatever the step is.
    s.FreqStartTime = s.FreqEndTime = Ms(hour, minute);
    s.FreqInterval = 1;
    return s;
}

// Works on its own copy and replaces the single slot by a range with a step in milliseconds. A
// start later than the end means a window that runs past midnight: 23:00 to 01:00 gives 23:00,
// 00:00 and 01:00, and all three belong to the day on which it opened.
TZEVSchedule Window(TZEVSchedule s, int from, int to, qint64 step)
{
    s.FreqStartTime = from;
    s.FreqEndTime = to;
    s.FreqInterval = step;
    return s;
}

// One row of the table. The schedule is stored as a function, so it is built only when the row
// runs and shares no state with other rows.
struct Case {
    const char* rule;
    std::function<TZEVSchedule()> make;
    // The search is strictly later than this moment: a row that passes an event's own time expects
    // the one that follows.
    QDateTime after;
    QDateTime expected; // invalid: no further event
};

} // namespace

TEST(Schedule, CaseTable)
{
    // Without the zone's data none of the expected times would mean anything, so the test stops
    // here.
    ASSERT_TRUE(Berlin().isValid());
    const auto weekly = [](const char* start, int days, int interval) {
        TZEVSchedule s = Daily(start, 8, 0);
        s.RecurringType = TZEVSchedule::Recurring::Weekly;
        // A bit mask of weekdays; zero picks no day, and the schedule then has no event at all.
        s.WeeklyDaysOfWeek = days;
        s.WeeklyInterval = interval;
        return s;
    };
    // A day beyond the end of the month falls on its last day, so 31 gives 30 April and 28
    // February 2027. Months are counted from the start month: January with an interval of 2 leads
    // to March. A day before the start date is passed over, so day 5 with a start on 10 January
    // first fires on 5 February.
    const auto monthly = [](const char* start, int day, int interval) {
        TZEVSchedule s = Daily(start, 8, 0);
        s.RecurringType = TZEVSchedule::Recurring::Monthly;
        s.MonthlyDay = day;
        s.MonthlyInterval = interval;
        return s;
    };
    // Adds an end condition to a copy. Both counts run from the start of the schedule and not from
    // the moment asked about: a daily 08:00 schedule from 2 March with three triggers ends on 4
    // March, even if nobody asked before the 5th. A day count takes picked days, so Monday and
    // Friday with a count of 2 end on Friday 6 March.
    const auto ending = [](TZEVSchedule s, TZEVSchedule::EndKind kind, int count, const char* end = nullptr) {
        s.EndType = kind;
        s.EndCount = count;
        // The count rules pass no end text, and EndTime then keeps its default.
        if (end)
            s.EndTime = At(end);
        return s;
    };
    const int mondayFriday = TZEVSchedule::Monday | TZEVSchedule::Friday;
    // Window slots are counted from the window's start, not from the moment asked about. With 90
    // minutes from 08:00 to 18:00 they are 08:00, 09:30, 11:00, 12:30, 14:00, 15:30 and 17:00;
    // 18:30 would pass the end, so after 17:00 comes 08:00 of the next day.
    const std::vector<Case> cases = {
        // start, recurring: the start's time of day does not hide the first day's slot
        {"start date only", [] { return Daily("2026-03-02 10:00", 8, 0); }, At("2026-03-01 12:00"), At("2026-03-02 08:00")},
        {"daily every 2 days", [] { return Daily("2026-03-02 10:00", 8, 0, 2); }, At("2026-03-02 08:00"), At("2026-03-04 08:00")},
        {"daily interval 0 counts as 1", [] { return Daily("2026-03-02 10:00", 8, 0, 0); }, At("2026-03-02 08:00"), At("2026-03-03 08:00")},
        {"every weekday skips the weekend",
         [] {
             // The interval of 5 must have no effect beside the weekday flag. Counted from Monday
             // 2 March it would give Saturday the 7th and then the 12th, while the row expects
             // Monday the 9th.
             TZEVSchedule s = Daily("2026-03-02 10:00", 8, 0, 5);
             s.DailyEveryWeekDay = true;
             return s;
         },
         At("2026-03-06 09:00"), At("2026-03-09 08:00")},
        // weekly: week 0 is 2-8 March (start on Wednesday 4 March), week 1 is skipped
        {"weekly Mon+Fri first week", [&] { return weekly("2026-03-04 00:00", mondayFriday, 2); }, At("2026-03-01 00:00"), At("2026-03-06 08:00")},
        {"weekly Mon+Fri every 2 weeks", [&] { return weekly("2026-03-04 00:00", mondayFriday, 2); }, At("2026-03-06 08:00"), At("2026-03-16 08:00")},
        {"weekly without days", [&] { return weekly("2026-03-04 00:00", 0, 1); }, At("2026-03-01 00:00"), QDateTime()},
        // monthly: month ends
        {"monthly 31st in a 30-day month", [&] { return monthly("2026-03-01 00:00", 31, 1); }, At("2026-03-31 08:00"), At("2026-04-30 08:00")},
        {"monthly 31st in February", [&] { return monthly("2027-01-15 00:00", 31, 1); }, At("2027-01-31 08:00"), At("2027-02-28 08:00")},
        {"monthly every 2 months from the start month", [&] { return monthly("2026-01-10 00:00", 31, 2); }, At("2026-01-31 08:00"), At("2026-03-31 08:00")},
        {"monthly day before the start date", [&] { return monthly("2026-01-10 00:00", 5, 1); }, At("2026-01-01 00:00"), At("2026-02-05 08:00")},
        {"yearly 29 February",
         [] {
             TZEVSchedule s = Daily("2024-02-29 00:00", 8, 0);
             // Only the type changes; month and day come from the start date, and 29 February
             // becomes the 28th in a year without it.
             s.RecurringType = TZEVSchedule::Recurring::Yearly;
             return s;
         },
         At("2024-02-29 08:00"), At("2025-02-28 08:00")},
        // daily frequency window
        {"window ending before midnight, inside", [] { return Window(Daily("2026-03-02 00:00", 0, 0), Ms(22, 0), Ms(23, 30), 3600000); }, At("2026-03-02 22:30"), At("2026-03-02 23:00")},
        {"window ending before midnight, next day", [] { return Window(Daily("2026-03-02 00:00", 0, 0), Ms(22, 0), Ms(23, 30), 3600000); }, At("2026-03-02 23:00"), At("2026-03-03 22:00")},
        {"90 minutes from 08:00", [] { return Window(Daily("2026-03-02 00:00", 0, 0), Ms(8, 0), Ms(18, 0), 5400000); }, At("2026-03-02 15:40"), At("2026-03-02 17:00")},
        {"90 minutes, last slot passed", [] { return Window(Daily("2026-03-02 00:00", 0, 0), Ms(8, 0), Ms(18, 0), 5400000); }, At("2026-03-02 17:00"), At("2026-03-03 08:00")},
        {"interval 0 is the single slot at the start", [] { return Window(Daily("2026-03-02 00:00", 0, 0), Ms(8, 0), Ms(18, 0), 0); }, At("2026-03-02 08:00"), At("2026-03-03 08:00")},
        {"window past midnight belongs to its day", [] { return Window(Daily("2026-03-02 00:00", 0, 0, 2), Ms(23, 0), Ms(1, 0), 3600000); }, At("2026-03-02 23:30"), At("2026-03-03 00:00")},
        {"window past midnight, then the next picked day", [] { return Window(Daily("2026-03-02 00:00", 0, 0, 2), Ms(23, 0), Ms(1, 0), 3600000); }, At("2026-03-03 01:00"), At("2026-03-04 23:00")},
        // ends
        {"end by date, inclusive", [&] { return ending(Daily("2026-03-02 00:00", 8, 0), TZEVSchedule::EndKind::Date, 0, "2026-03-04 08:00"); }, At("2026-03-03 09:00"), At("2026-03-04 08:00")},
        {"end by date, passed", [&] { return ending(Daily("2026-03-02 00:00", 8, 0), TZEVSchedule::EndKind::Date, 0, "2026-03-04 07:59"); }, At("2026-03-03 09:00"), QDateTime()},
        {"end by trigger count, last trigger",
         [&] { return ending(Window(Daily("2026-03-02 00:00", 0, 0), Ms(8, 0), Ms(10, 0), 3600000), TZEVSchedule::EndKind::TriggerCount, 3); },
         At("2026-03-02 09:30"), At("2026-03-02 10:00")},
        {"end by trigger count, used up",
         [&] { return ending(Window(Daily("2026-03-02 00:00", 0, 0), Ms(8, 0), Ms(10, 0), 3600000), TZEVSchedule::EndKind::TriggerCount, 3); },
         At("2026-03-02 10:00"), QDateTime()},
        {"end by trigger count, missed events count",
         [&] { return ending(Daily("2026-03-02 00:00", 8, 0), TZEVSchedule::EndKind::TriggerCount, 3); }, At("2026-03-03 09:00"), At("2026-03-04 08:00")},
        {"end by trigger count, missed events used it up",
         [&] { return ending(Daily("2026-03-02 00:00", 8, 0), TZEVSchedule::EndKind::TriggerCount, 3); }, At("2026-03-05 09:00"), QDateTime()},
        {"end by day count counts picked days", [&] { return ending(weekly("2026-03-02 00:00", mondayFriday, 1), TZEVSchedule::EndKind::DayCount, 2); }, At("2026-03-02 09:00"), At("2026-03-06 08:00")},
        {"end by day count, used up", [&] { return ending(weekly("2026-03-02 00:00", mondayFriday, 1), TZEVSchedule::EndKind::DayCount, 2); }, At("2026-03-06 08:00"), QDateTime()},
        // one-shot
        {"one-shot before its start",
         [] {
             TZEVSchedule s = Daily("2026-03-10 14:30", 14, 30);
             s.RecurringType = TZEVSchedule::Recurring::OneShot;
             return s;
         },
         At("2026-01-01 00:00"), At("2026-03-10 14:30")},
        {"one-shot fired",
         [] {
             TZEVSchedule s = Daily("2026-03-10 14:30", 14, 30);
             s.RecurringType = TZEVSchedule::Recurring::OneShot;
             return s;
         },
         At("2026-03-10 14:30"), QDateTime()},
        {"one-shot ignores window slots before its start",
         [] {
             // The slots are 14:00, 15:00 and 16:00. Unlike a recurring schedule, a one-shot
             // compares them with the full start time, so 14:00 is dropped and 15:00 is the event.
             TZEVSchedule s = Window(Daily("2026-03-10 14:30", 0, 0), Ms(14, 0), Ms(16, 0), 3600000);
             s.RecurringType = TZEVSchedule::Recurring::OneShot;
             return s;
         },
         At("2026-03-10 00:00"), At("2026-03-10 15:00")},
        // clock changes (Europe/Berlin 2026)
        {"daily 08:00 stays 08:00 after clocks go forward", [] { return Daily("2026-03-01 00:00", 8, 0); }, At("2026-03-28 08:00"), Utc("2026-03-29 06:00")},
        {"slot in the skipped hour moves forward", [] { return Daily("2026-03-01 00:00", 2, 30); }, At("2026-03-29 00:00"), Utc("2026-03-29 01:30")},
        {"slot in the skipped hour, next day normal", [] { return Daily("2026-03-01 00:00", 2, 30); }, Utc("2026-03-29 01:30"), At("2026-03-30 02:30")},
        {"hourly slot 02:00 merges with 03:00", [] { return Window(Daily("2026-03-01 00:00", 0, 0), Ms(1, 0), Ms(4, 0), 3600000); }, At("2026-03-29 01:00"), Utc("2026-03-29 01:00")},
        {"hourly after the merged slot", [] { return Window(Daily("2026-03-01 00:00", 0, 0), Ms(1, 0), Ms(4, 0), 3600000); }, Utc("2026-03-29 01:00"), Utc("2026-03-29 02:00")},
        {"repeated hour fires once", [] { return Window(Daily("2026-10-01 00:00", 0, 0), Ms(1, 0), Ms(4, 0), 1800000); }, Utc("2026-10-25 00:30"), Utc("2026-10-25 02:00")},
        {"repeated hour, first occurrence", [] { return Window(Daily("2026-10-01 00:00", 0, 0), Ms(1, 0), Ms(4, 0), 1800000); }, Utc("2026-10-24 23:30"), Utc("2026-10-25 00:00")},
        {"daily 08:00 stays 08:00 after clocks go back", [] { return Daily("2026-10-01 00:00", 8, 0); }, At("2026-10-24 08:00"), Utc("2026-10-25 07:00")},
    };
    for (const Case& c : cases) {
        const QDateTime next = c.make().NextEventAfter(c.after);
        // Expectations rather than assertions, so that a failing row is reported by its rule and
        // the remaining rows still run.
        EXPECT_EQ(next.isValid(), c.expected.isValid()) << c.rule;
        if (next.isValid() && c.expected.isValid()) {
            // Compares instants, since the expected value may be given in UTC while the schedule
            // works in Berlin time.
            EXPECT_EQ(next.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch())
                << c.rule << ": " << next.toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

TEST(Schedule, InjectedClockAndFineWindows)
{
    // The window covers 00:00 to 23:59:59.999, which makes 86,400,000 slots a day. At 01:00 UTC on
    // 29 March the Berlin clock jumps from 02:00 to 03:00, so the slots of the skipped hour land
    // on those of the hour after it; the next event must still be one millisecond later.
    TZEVSchedule s = Window(Daily("2026-03-02 00:00", 0, 0), 0, 86399999, 1);
    // Replaces the source of the current time that NextEventFromNow reads, so the result does not
    // depend on the day of the run.
    s.SetClock([] { return At("2026-06-15 12:34"); });
    // One-millisecond steps over the whole day: found arithmetically, the next millisecond.
    EXPECT_EQ(s.NextEventFromNow().toMSecsSinceEpoch(), At("2026-06-15 12:34").toMSecsSinceEpoch() + 1);
    // The same around a clock change stays quick and exact.
    EXPECT_EQ(s.NextEventAfter(Utc("2026-03-29 01:00")).toMSecsSinceEpoch(), Utc("2026-03-29 01:00").toMSecsSinceEpoch() + 1);
    // A schedule without a start has no events.
    TZEVSchedule empty(Berlin());
    // The answer is an invalid time, the same as for a schedule that has run out.
    EXPECT_FALSE(empty.NextEventAfter(At("2026-03-02 00:00")).isValid());
}

} // namespace zevschedule_test
