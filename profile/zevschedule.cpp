/*
 * Calculates the next event of a schedule in wall-clock milliseconds, counted as if the wall clock
 * were UTC, which keeps day and slot arithmetic free of clock changes. NextEventAfter turns the
 * moment into wall thresholds, one or more for each offset in force nearby. FirstSlotFrom finds a
 * slot for each threshold by walking the days that NextScheduledDay picks, and WallToUtc turns the
 * slot back into a moment. The earliest moment that passes the end rules is the answer.
 */
#include "zevschedule.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr qint64 kDayMs = 86400000;
constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01
constexpr qint64 kSlipMs = 3 * 3600000;       // more than any offset change of a day
const QDate kLastDay(9999, 12, 31);

qint64 WallOfDay(const QDate& day) { return (day.toJulianDay() - kEpochJulianDay) * kDayMs; }

QDate DayOfWall(qint64 wallMs)
{
    // Division rounds toward zero, so times before 1970 need a step back: -1 ms gives day 0 with
    // remainder -1 and must become 1969-12-31.
    qint64 days = wallMs / kDayMs;
    if (wallMs % kDayMs < 0)
        --days;
    return QDate::fromJulianDay(days + kEpochJulianDay);
}

QDate ClampedDate(int year, int month, int day)
{
    const QDate first(year, month, 1);
    return QDate(year, month, std::clamp(day, 1, first.daysInMonth()));
}

} // namespace

// An invalid zone falls back to UTC, so the offset lookups have a usable zone.
TZEVSchedule::TZEVSchedule(const QTimeZone& zone) : FZone(zone.isValid() ? zone : QTimeZone::utc()) {}

QDateTime TZEVSchedule::Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }

qint64 TZEVSchedule::OffsetAt(qint64 utcMs) const
{
    return qint64(FZone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc()))) * 1000;
}

// Wall time to moment: the first occurrence of a repeated wall time, and for a skipped wall time
// the offset in force before the change (which moves it forward by the length of the skip).
qint64 TZEVSchedule::WallToUtc(qint64 wallMs) const
{
    // The wall time is read as UTC for a rough offset, then the offsets three hours either side
    // show whether a clock change is near. Example: +1 h becomes +2 h at 01:00 UTC. Wall 02:30
    // fits neither offset, so the last line uses +1 h and gives 01:30 UTC, which is 03:30 on the
    // new clock.
    const qint64 guess = OffsetAt(wallMs);
    const qint64 before = OffsetAt(wallMs - guess - kSlipMs);
    const qint64 after = OffsetAt(wallMs - guess + kSlipMs);
    if (before == after)
        return wallMs - before;
    // The earlier offset is tested first, so a wall time that occurs twice resolves to its first
    // occurrence.
    if (OffsetAt(wallMs - before) == before)
        return wallMs - before;
    if (OffsetAt(wallMs - after) == after)
        return wallMs - after;
    return wallMs - before;
}

QDate TZEVSchedule::FirstDay() const
{
    const qint64 start = StartTime.toMSecsSinceEpoch();
    // The date is taken in the calculator's zone, which may differ from the date StartTime shows
    // in its own zone.
    return DayOfWall(start + OffsetAt(start));
}

qint64 TZEVSchedule::SlotCount() const
{
    if (FreqInterval < 1 || FreqEndTime == FreqStartTime)
        return 1;
    qint64 span = qint64(FreqEndTime) - FreqStartTime;
    // A window past midnight: 22:00 to 02:00 is -20 h, plus 24 h makes 4 h, so an hourly step has
    // 5 slots.
    if (span < 0)
        span += kDayMs;
    return span / FreqInterval + 1;
}

// The first picked day on or after from; invalid when there is none before year 10000.
QDate TZEVSchedule::NextScheduledDay(QDate from) const
{
    // From here on from is not before first, so the day, week and month differences below are not
    // negative.
    const QDate first = FirstDay();
    if (from < first)
        from = first;
    QDate result;
    switch (RecurringType) {
    case Recurring::OneShot:
        if (from == first)
            result = from;
        break;
    case Recurring::Daily:
        if (DailyEveryWeekDay) {
            while (from.dayOfWeek() > 5)
                from = from.addDays(1);
            result = from;
        } else {
            const qint64 n = std::max(1, DailyInterval);
            // With N = 3 and from 5 days after the start, rest is 2, so one more day leads to day
            // 6.
            const qint64 rest = first.daysTo(from) % n;
            result = rest ? from.addDays(n - rest) : from;
        }
        break;
    case Recurring::Weekly: {
        const int mask = WeeklyDaysOfWeek & 127;
        if (!mask)
            break;
        const qint64 n = std::max(1, WeeklyInterval);
        const QDate monday0 = first.addDays(1 - first.dayOfWeek());
        QDate day = from;
        while (day.isValid() && day <= kLastDay) {
            const qint64 week = monday0.daysTo(day) / 7;
            if (week % n) {
                // Jumps to the Monday of the next week that counts: with n = 2, week 1 leads to 14
                // days after monday0.
                day = monday0.addDays((week / n + 1) * n * 7);
                continue;
            }
            if (mask & (1 << (day.dayOfWeek() - 1))) {
                result = day;
                break;
            }
            day = day.addDays(1);
        }
        break;
    }
    case Recurring::Monthly: {
        const int n = std::max(1, MonthlyInterval);
        int month = std::max(0, (from.year() - first.year()) * 12 + from.month() - first.month());
        // Rounds up to a multiple of n: month 4 with n = 3 becomes 6.
        month = (month + n - 1) / n * n;
        for (;; month += n) {
            const int absolute = first.year() * 12 + first.month() - 1 + month;
            if (absolute / 12 > kLastDay.year())
                break;
            const QDate day = ClampedDate(absolute / 12, absolute % 12 + 1, MonthlyDay);
            // The day may already have passed in the first month tried: a start on 20 January with
            // MonthlyDay 5 and interval 1 first fires on 5 February.
            if (day >= from) {
                result = day;
                break;
            }
        }
        break;
    }
    case Recurring::Yearly:
        for (int year = from.year(); year <= kLastDay.year(); ++year) {
            const QDate day = ClampedDate(year, first.month(), first.day());
            if (day >= from) {
                result = day;
                break;
            }
        }
        break;
    }
    return result.isValid() && result <= kLastDay ? result : QDate();
}

// The first slot with a wall time at or after wall (after it when strict), with its trigger
// index; none past the end by count or after year 9999.
std::optional<TZEVSchedule::Slot> TZEVSchedule::FirstSlotFrom(qint64 wall, bool strict) const
{
    const qint64 slotCount = SlotCount();
    const qint64 step = slotCount > 1 ? FreqInterval : 0;
    const qint64 target = strict ? wall + 1 : wall;
    // Begins a day early because a window opened yesterday can still have slots after midnight; it
    // spans less than 24 hours, so one day is enough.
    const QDate from = NextScheduledDay(DayOfWall(target).addDays(-1));
    qint64 triggers = 0;
    qint64 days = 0;
    const bool counted = EndType == EndKind::TriggerCount || EndType == EndKind::DayCount;
    // Ends by count must walk from the first day to number the slots and days; other ends can
    // start directly at from.
    for (QDate day = counted ? NextScheduledDay(FirstDay()) : from; day.isValid(); day = NextScheduledDay(day.addDays(1))) {
        if ((EndType == EndKind::DayCount && days >= EndCount) || (EndType == EndKind::TriggerCount && triggers >= EndCount))
            return std::nullopt;
        if (day >= from) {
            const qint64 first = WallOfDay(day) + FreqStartTime;
            const qint64 last = first + (slotCount - 1) * step;
            if (last >= target) {
                // Rounds up to the next slot: first 08:00, hourly step, target 09:30 gives k = 2,
                // so 10:00. The zero step of a single slot is not divided by, since last equals
                // first and target cannot be greater here.
                const qint64 k = target > first ? (target - first + step - 1) / step : 0;
                // triggers + k is the slot's zero-based index. With 5 slots a day and EndCount 7,
                // the second day allows k = 0 and 1 only.
                if (EndType == EndKind::TriggerCount && triggers + k >= EndCount)
                    return std::nullopt;
                return Slot{first + k * step};
            }
        }
        triggers += slotCount;
        ++days;
    }
    return std::nullopt;
}

// The wall-to-moment map is increasing between clock changes; each stretch's earliest slot after
// the threshold is either the first slot past threshold + that stretch's offset or the stretch's
// first slot, so the answer is the least of those candidates.
QDateTime TZEVSchedule::NextEventAfter(const QDateTime& moment) const
{
    if (!StartTime.isValid() || !moment.isValid() || (EndType == EndKind::Date && !EndTime.isValid()))
        return {};
    qint64 threshold = moment.toMSecsSinceEpoch();
    // One millisecond less lets the event at StartTime itself pass the strictly-after test.
    if (RecurringType == Recurring::OneShot)
        threshold = std::max(threshold, StartTime.toMSecsSinceEpoch() - 1);

    const QDateTime from = QDateTime::fromMSecsSinceEpoch(threshold - 2 * kDayMs, QTimeZone::utc());
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(threshold + 2 * kDayMs, QTimeZone::utc());
    std::vector<std::pair<qint64, bool>> walls; // wall, strict
    qint64 offset = OffsetAt(from.toMSecsSinceEpoch());
    walls.push_back({threshold + offset, true});
    for (const QTimeZone::OffsetData& t : FZone.transitions(from, to)) {
        const qint64 next = qint64(t.offsetFromUtc) * 1000;
        walls.push_back({threshold + next, true});
        // First wall time that belongs to the new offset alone: the end of the skipped or repeated
        // hour. It is not strict, because a slot exactly there counts.
        walls.push_back({t.atUtc.toMSecsSinceEpoch() + std::max(offset, next), false});
        offset = next;
    }

    std::optional<qint64> best;
    for (const auto& [wall, strict] : walls) {
        const std::optional<Slot> slot = FirstSlotFrom(wall, strict);
        if (!slot)
            continue;
        const qint64 at = WallToUtc(slot->Wall);
        // A candidate may map back to the threshold or earlier, so the test is repeated on real
        // moments; the end date is compared here too and is inclusive.
        if (at <= threshold || (EndType == EndKind::Date && at > EndTime.toMSecsSinceEpoch()))
            continue;
        if (!best || at < *best)
            best = at;
    }
    if (!best)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*best, FZone);
}
