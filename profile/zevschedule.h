// Schedule calculator: answers when a schedule fires next. Stateless apart from its settings;
// the clock is injected so that callers and tests decide what "now" is.
//
// A schedule picks days (recurrence, start, end) and, on each picked day, times of day (the
// daily frequency window). Every event is one (day, time-of-day slot) pair; the trigger index
// of an event is its position in the sequence of all slots since the first day.
//
// Rules (each row is tested in tests/profile/zevschedule_test.cpp):
//
// | topic              | rule                                                                         |
// |--------------------|------------------------------------------------------------------------------|
// | start, recurring   | only the date of StartTime counts; every slot of that day may fire           |
// | start, one-shot    | the only day is StartTime's date, and no slot fires before StartTime itself  |
// | daily, interval N  | days D with (D - start date) divisible by N (N < 1 counts as 1)              |
// | daily, weekdays    | Monday to Friday on and after the start date; the interval is ignored        |
// | weekly             | weeks run Monday to Sunday; week 0 is the one holding the start date; weeks  |
// |                    | 0, N, 2N, ... fire on the days of WeeklyDaysOfWeek (Mon 1, Tue 2, Wed 4,     |
// |                    | Thu 8, Fri 16, Sat 32, Sun 64) on and after the start date; no days: never   |
// | monthly            | months 0, N, 2N, ... counted from the start date's month fire on MonthlyDay; |
// |                    | a month shorter than that day fires on its last day (31 -> 30 April, Feb 28) |
// | yearly             | every year on the start date's month and day; 29 February -> 28 February in  |
// |                    | years without it                                                             |
// | window             | slots FreqStartTime + k * FreqInterval (ms of the day) up to FreqEndTime,    |
// |                    | inclusive; start == end or an interval < 1 gives the single slot at start    |
// | window past 00:00  | FreqEndTime < FreqStartTime: the window runs on into the next day up to      |
// |                    | FreqEndTime; those slots belong to the day the window opened                 |
// | times of day       | are wall-clock times of the calculator's time zone, also on the days clocks  |
// |                    | change: daily 08:00 stays 08:00; slots repeat by wall time                   |
// | clocks go forward  | a slot inside the skipped hour fires as far after the change as it was after |
// |                    | the skipped hour's start (02:30 -> 03:30); a slot landing on a moment that   |
// |                    | another slot has is one event                                                 |
// | clocks go back     | a slot inside the repeated hour fires once, at its first occurrence          |
// | end: date          | no event after EndTime (inclusive)                                           |
// | end: trigger count | only the first EndCount slots since the start day fire, whether they ran or  |
// |                    | not (missed events are not fired later, but they count)                      |
// | end: day count     | only the first EndCount picked days fire (days with slots, not calendar days)|
// | next event         | NextEventAfter(t): the earliest event strictly after t; an invalid date-time |
// |                    | when there is none (ended, no days, before year 10000)                       |
#pragma once
#include <QDateTime>
#include <QTimeZone>
#include <functional>
#include <optional>

class TZEVSchedule {
public:
    enum class Recurring { OneShot, Daily, Weekly, Monthly, Yearly };
    enum class EndKind { None, Date, TriggerCount, DayCount };
    enum WeekDay { Monday = 1, Tuesday = 2, Wednesday = 4, Thursday = 8, Friday = 16, Saturday = 32, Sunday = 64 };
    using Clock = std::function<QDateTime()>;

    explicit TZEVSchedule(const QTimeZone& zone = QTimeZone::systemTimeZone());

    Recurring RecurringType = Recurring::Daily;
    QDateTime StartTime;
    EndKind EndType = EndKind::None;
    QDateTime EndTime;
    int EndCount = 1;

    bool DailyEveryWeekDay = false;
    int DailyInterval = 1;
    int WeeklyDaysOfWeek = 0;
    int WeeklyInterval = 1;
    int MonthlyDay = 1;
    int MonthlyInterval = 1;

    // The daily frequency window in milliseconds since midnight, and its step.
    int FreqStartTime = 0;
    int FreqEndTime = 0;
    qint64 FreqInterval = 0;

    const QTimeZone& Zone() const { return FZone; }
    void SetClock(Clock clock) { FClock = std::move(clock); }
    QDateTime Now() const;

    // The earliest event strictly after moment, in the calculator's zone; invalid when none.
    QDateTime NextEventAfter(const QDateTime& moment) const;
    QDateTime NextEventFromNow() const { return NextEventAfter(Now()); }

private:
    struct Slot {
        qint64 Wall; // milliseconds of wall time since 1970-01-01 00:00
    };
    std::optional<Slot> FirstSlotFrom(qint64 wall, bool strict) const;
    qint64 OffsetAt(qint64 utcMs) const;
    qint64 WallToUtc(qint64 wallMs) const;
    QDate FirstDay() const;
    QDate NextScheduledDay(QDate from) const;
    qint64 SlotCount() const;

    QTimeZone FZone;
    Clock FClock;
};
