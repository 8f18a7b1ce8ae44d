/*
 * Translates stored schedule settings, whose times are packed DOS integers, into a TZEVSchedule
 * and words them for display. ComputeNextRunTime converts the settings, asks the schedule for its
 * next event and stores that in NextRunTime, where 0 means no run. GetNextRunText refreshes that
 * field before formatting it, while the other texts read the settings as they are. Everything but
 * the conversion and the formatting helpers applies to the schedulerZEVV1 engine only.
 */
#include "zevscheduleparams.h"

#include "dostime.h"
#include "zevcommon.h"

#include <QLocale>
#include <QRegularExpression>

using zevb::platform::DateTimeToDos;
using zevb::platform::DosToDateTime;

namespace {

// The time part of a DOS date-time in milliseconds since midnight; false when it is not a time.
bool DosTimeOfDay(int dos, int& ms)
{
    // Bits 11 to 15 hold the hour, 5 to 10 the minute and 0 to 4 half the seconds; date bits above
    // are masked off. 08:30 is 8 * 2048 + 30 * 32 = 17344. The fields can hold values up to 31, 63
    // and 62, hence the range test.
    const int hour = (dos >> 11) & 31;
    const int minute = (dos >> 5) & 63;
    const int second = (dos & 31) * 2;
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    ms = ((hour * 60 + minute) * 60 + second) * 1000;
    return true;
}

QTime DosTime(int dos)
{
    int ms = 0;
    // An invalid QTime makes LongTimeText return an empty text.
    return DosTimeOfDay(dos, ms) ? QTime::fromMSecsSinceStartOfDay(ms) : QTime();
}

// A DOS date-time as a local moment; 0 is the earliest DOS date.
bool DosMoment(int dos, QDateTime& moment)
{
    // Zero has month 0 and day 0, which is no calendar date, so it gets its own case.
    moment = dos == 0 ? QDateTime(QDate(1980, 1, 1), QTime(0, 0)) : DosToDateTime(uint32_t(dos));
    return moment.isValid();
}

} // namespace

QString LongTimeText(const QTime& time)
{
    if (!time.isValid())
        return {};
    // The long format of a time of day without the time zone.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Takes the zone letters with the blanks before them: "HH:mm:ss t" becomes "HH:mm:ss".
    // Trimming below covers a format where the zone came first.
    format.remove(zone);
    return QLocale().toString(time, format.trimmed());
}

QString ShortDateText(const QDate& date) { return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString(); }

QString DateTimeText(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return {};
    QString text = ShortDateText(dateTime.date());
    // Midnight is left out, so a moment at 00:00 shows as the date alone.
    if (dateTime.time() != QTime(0, 0))
        text += QLatin1Char(' ') + LongTimeText(dateTime.time());
    return text;
}

// Expects a freshly built schedule: settings that do not apply to the chosen recurrence are not
// written and keep their defaults. On false the schedule may be half filled and must not be used.
bool ScheduleParamsToJclSchedule(TZEVSchedule& schedule, const TZEVScheduleParams& params)
{
    using R = TZEVSchedule::Recurring;
    using E = TZEVSchedule::EndKind;
    // Indexed by the stored values, so the order of both tables must follow the zsrk and schet
    // constants. The range test below keeps the index inside them.
    static const R kRecurring[] = {R::OneShot, R::Daily, R::Weekly, R::Monthly, R::Yearly};
    static const E kEnd[] = {E::None, E::Date, E::TriggerCount, E::DayCount};
    if (params.RecurringType < zsrkOneShot || params.RecurringType > zsrkYearly || params.EndType < schetNone ||
        params.EndType > schetDayCount)
        return false;
    schedule.RecurringType = kRecurring[params.RecurringType];
    if (!DosMoment(params.StartDateTime, schedule.StartTime))
        return false;
    schedule.EndType = kEnd[params.EndType];

    if (params.RecurringType == zsrkOneShot) {
        // Fires once, at the start.
        schedule.EndType = E::Date;
        schedule.EndTime = schedule.StartTime;
        // Equal window ends make a single slot, placed at the start's own time of day.
        schedule.FreqStartTime = schedule.FreqEndTime = schedule.StartTime.time().msecsSinceStartOfDay();
        schedule.FreqInterval = 1;
        return true;
    }
    switch (params.RecurringType) {
    case zsrkDaily:
        schedule.DailyEveryWeekDay = params.DailyEveryWeekDay;
        if (!params.DailyEveryWeekDay)
            schedule.DailyInterval = params.DailyInterval;
        break;
    case zsrkWeekly: {
        const bool days[] = {params.WeeklyMon, params.WeeklyTue, params.WeeklyWed, params.WeeklyThu,
                             params.WeeklyFri, params.WeeklySat, params.WeeklySun};
        int set = 0;
        // Monday is bit 0, matching the WeekDay values: Monday, Wednesday and Friday give 1 + 4 +
        // 16 = 21.
        for (int i = 0; i < 7; ++i)
            if (days[i])
                set |= 1 << i;
        schedule.WeeklyDaysOfWeek = set;
        schedule.WeeklyInterval = params.WeeklyInterval;
        break;
    }
    case zsrkMonthly:
        if (params.MonthlyDayMode) {
            schedule.MonthlyDay = params.MonthlyDay;
            schedule.MonthlyInterval = params.MonthlyInterval;
        }
        break;
    // Yearly needs no settings of its own, as the calculator takes month and day from the start
    // date.
    default:
        break;
    }
    if (params.DayFreqOneshotMode) {
        if (!DosTimeOfDay(params.DayFreqOneshotTime, schedule.FreqStartTime))
            return false;
        schedule.FreqEndTime = schedule.FreqStartTime;
        schedule.FreqInterval = 1;
    } else {
        if (!DosTimeOfDay(params.DayFreqStartTime, schedule.FreqStartTime) ||
            !DosTimeOfDay(params.DayFreqEndTime, schedule.FreqEndTime))
            return false;
        // A unit other than second or hour counts as minutes, so 15 gives 900000 ms. The interval
        // is widened before multiplying because 600 hours is 2160000000 ms, more than an int
        // holds.
        const qint64 unit = params.DayFreqUnit == schSecond ? 1000 : params.DayFreqUnit == schHour ? 3600000 : 60000;
        schedule.FreqInterval = qint64(params.DayFreqInterval) * unit;
    }
    switch (params.EndType) {
    case schetDate:
        if (!DosMoment(params.EndDateTime, schedule.EndTime))
            return false;
        break;
    case schetTriggerCount:
        schedule.EndCount = params.EndEventCount;
        break;
    case schetDayCount:
        schedule.EndCount = params.EndDayCount;
        break;
    default:
        break;
    }
    return true;
}

void TZEVScheduleParams::ComputeNextRunTime(const TZEVSchedule::Clock& clock)
{
    // With another engine the stored NextRunTime is left untouched.
    if (SchedulerEngine != schedulerZEVV1)
        return;
    // Cleared first, so a disabled task, settings that cannot be converted and a schedule without
    // further events all end with 0.
    NextRunTime = 0;
    if (!Enabled)
        return;
    TZEVSchedule schedule;
    if (clock)
        schedule.SetClock(clock);
    if (!ScheduleParamsToJclSchedule(schedule, *this))
        return;
    const QDateTime next = schedule.NextEventFromNow();
    // The packed form carries no time zone, so the moment is stored as local time, which is how it
    // is read back for display.
    if (next.isValid())
        NextRunTime = int(DateTimeToDos(next.toLocalTime()));
}

QString TZEVScheduleParams::GetStatusText() const
{
    if (SchedulerEngine != schedulerZEVV1)
        return {};
    // Depends on Enabled alone; whether a next event exists is not looked at here.
    if (Enabled)
        return QStringLiteral("The task is ready to run at its next scheduled time.");
    return ZEVTranslate("Disabled");
}

QString TZEVScheduleParams::GetScheduleText() const
{
    if (SchedulerEngine != schedulerZEVV1)
        return {};
    if (!Enabled)
        return ZEVTranslate("Disabled");
    QString text;
    // Same choice as in the conversion: a one-shot takes its time from StartDateTime, and other
    // recurrences with a single daily time from DayFreqOneshotTime.
    if (DayFreqOneshotMode || RecurringType == zsrkOneShot) {
        text = QStringLiteral("At ") +
               LongTimeText(DosTime(RecurringType == zsrkOneShot ? StartDateTime : DayFreqOneshotTime));
    } else {
        // Falls back to minutes for other units, in step with the factor used in the conversion.
        const char* unit = DayFreqUnit == schSecond ? " seconds" : DayFreqUnit == schHour ? " hours" : " minutes";
        text = QStringLiteral("Every ") + QString::number(DayFreqInterval) + QLatin1String(unit) +
               QStringLiteral(" between ") + LongTimeText(DosTime(DayFreqStartTime)) + QStringLiteral(" and ") +
               LongTimeText(DosTime(DayFreqEndTime));
    }
    switch (RecurringType) {
    case zsrkOneShot: {
        QDateTime start;
        // A start that is not a valid date leaves the date part empty.
        text += QStringLiteral(" on ") + (DosMoment(StartDateTime, start) ? ShortDateText(start.date()) : QString());
        break;
    }
    case zsrkDaily:
        text += QStringLiteral(" every ") + QString::number(DailyInterval) + QStringLiteral(" day(s)");
        break;
    case zsrkWeekly: {
        // Must stay in the order of kNames. Monday and Thursday with interval 2 read " every Mon,
        // Thu of every 2 week(s)".
        const bool days[] = {WeeklyMon, WeeklyTue, WeeklyWed, WeeklyThu, WeeklyFri, WeeklySat, WeeklySun};
        static const char* const kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        QStringList marked;
        for (int i = 0; i < 7; ++i)
            if (days[i])
                marked << QLatin1String(kNames[i]);
        text += QStringLiteral(" every ") + marked.join(QStringLiteral(", ")) + QStringLiteral(" of every ") +
                QString::number(WeeklyInterval) + QStringLiteral(" week(s)");
        break;
    }
    case zsrkMonthly:
        if (MonthlyDayMode)
            text += QStringLiteral(" on day ") + QString::number(MonthlyDay) + QStringLiteral(" of every ") +
                    QString::number(MonthlyInterval) + QStringLiteral(" month(s)");
        break;
    // A yearly schedule adds nothing to the time part.
    default:
        break;
    }
    return text;
}

QString TZEVScheduleParams::GetNextRunText(const TZEVSchedule::Clock& clock)
{
    if (SchedulerEngine != schedulerZEVV1)
        return {};
    if (!Enabled)
        return ZEVTranslate("Disabled");
    // Changes the object: the stored NextRunTime is recalculated on each call for an enabled task,
    // so the text follows the given clock and not an older result.
    ComputeNextRunTime(clock);
    if (NextRunTime == 0)
        return ZEVTranslate("Never");
    // The cast undoes the storage as int: years from 2044 on set the top bit, which is why the
    // test above compares with 0 and not by sign.
    return DateTimeText(DosToDateTime(uint32_t(NextRunTime)));
}

QString TZEVScheduleParams::GetLastRunText() const
{
    if (SchedulerEngine != schedulerZEVV1)
        return {};
    if (LastRunTime <= 0)
        return ZEVTranslate("The task has not yet run.");
    return DateTimeText(DosToDateTime(uint32_t(LastRunTime)));
}
