/*
 * Checks the stored form of a schedule, whose times are packed DOS integers: its texts, its
 * conversion into a TZEVSchedule, the computed next run and the XML of a collection. The
 * conversion turns packed times and units into milliseconds and day masks, and the calculator's
 * answer comes back as a packed local time, with 0 for no further run. Tests pass a fixed clock
 * where the current time matters. Packed times carry no zone, so the clock-change test sets the
 * local zone first.
 */
#include "dostime.h"
#include "localzone.h"
#include "zevscheduleparams.h"

#include <QLocale>
#include <functional>
#include <gtest/gtest.h>

namespace zevscheduleparams_test {

using zevb::platform::DateTimeToDos;

namespace {

// Packs a local time as a DOS date and time. The year counts from 1980 in the top seven bits, so
// the signed result stays positive up to 2043.
int Dos(int y, int mo, int d, int h, int mi) { return int(DateTimeToDos(QDateTime(QDate(y, mo, d), QTime(h, mi)))); }
// For fields of which only the time of day counts; the date is the earliest one the format can
// hold.
int DosTime(int h, int mi) { return Dos(1980, 1, 1, h, mi); }

// Dates in the texts follow the default locale. Fixing it to the C locale keeps them equal on
// every machine, and the expected strings are built with the same default.
class ScheduleParams : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    // The default locale belongs to the whole process, so it must not stay changed for other
    // tests.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST_F(ScheduleParams, TextsAndConversion)
{
    TZEVScheduleParams daily; // defaults: daily, every weekday, once a day
    daily.DayFreqOneshotTime = DosTime(8, 0);
    EXPECT_EQ(daily.GetScheduleText(), "At 08:00:00 every 1 day(s)");

    TZEVScheduleParams weekly;
    weekly.RecurringType = zsrkWeekly;
    weekly.WeeklyInterval = 2;
    // The weekday flags start switched on, so clearing five of them leaves Monday and Friday.
    weekly.WeeklyTue = weekly.WeeklyWed = weekly.WeeklyThu = weekly.WeeklySat = weekly.WeeklySun = false;
    weekly.DayFreqOneshotTime = DosTime(8, 0);
    EXPECT_EQ(weekly.GetScheduleText(), "At 08:00:00 every Mon, Fri of every 2 week(s)");
    TZEVSchedule converted;
    ASSERT_TRUE(ScheduleParamsToJclSchedule(converted, weekly));
    EXPECT_EQ(converted.RecurringType, TZEVSchedule::Recurring::Weekly);
    // One bit for each day: Monday and Friday are the bits 1 and 16.
    EXPECT_EQ(converted.WeeklyDaysOfWeek, 17);
    EXPECT_EQ(converted.WeeklyInterval, 2);
    EXPECT_EQ(converted.FreqStartTime, 8 * 3600000);
    // Once a day is expressed as a window whose start and end are the same.
    EXPECT_EQ(converted.FreqEndTime, 8 * 3600000);

    TZEVScheduleParams window;
    // Leaves the once-a-day mode, so that the interval, unit and window times below are used in
    // place of DayFreqOneshotTime.
    window.DayFreqOneshotMode = false;
    window.DayFreqInterval = 90;
    window.DayFreqUnit = schMinute;
    window.DayFreqStartTime = DosTime(8, 0);
    window.DayFreqEndTime = DosTime(18, 0);
    window.DailyEveryWeekDay = false;
    window.DailyInterval = 3;
    EXPECT_EQ(window.GetScheduleText(), "Every 90 minutes between 08:00:00 and 18:00:00 every 3 day(s)");
    ASSERT_TRUE(ScheduleParamsToJclSchedule(converted, window));
    // 90 minutes of 60,000 ms each.
    EXPECT_EQ(converted.FreqInterval, 5400000);
    EXPECT_EQ(converted.FreqEndTime, 18 * 3600000);
    EXPECT_FALSE(converted.DailyEveryWeekDay);
    EXPECT_EQ(converted.DailyInterval, 3);
    // Unit factors: seconds 1000, hours 3,600,000, minutes and milliseconds 60,000.
    const std::pair<TZEVScheduleTimeUnit, qint64> units[] = {
        {schSecond, 90000}, {schHour, 324000000}, {schMinute, 5400000}, {schMillisec, 5400000}};
    // The interval stays 90, so the results are 90 times the factor. 90 hours is longer than the
    // window and even than a day, yet the conversion passes it on without a limit.
    for (const auto& [unit, expected] : units) {
        window.DayFreqUnit = unit;
        ASSERT_TRUE(ScheduleParamsToJclSchedule(converted, window));
        EXPECT_EQ(converted.FreqInterval, expected) << unit;
    }
    window.DayFreqUnit = schHour;
    window.DayFreqInterval = 2;
    EXPECT_EQ(window.GetScheduleText(), "Every 2 hours between 08:00:00 and 18:00:00 every 3 day(s)");

    TZEVScheduleParams monthly;
    monthly.RecurringType = zsrkMonthly;
    monthly.MonthlyDay = 31;
    monthly.MonthlyInterval = 2;
    monthly.DayFreqOneshotTime = DosTime(23, 30);
    EXPECT_EQ(monthly.GetScheduleText(), "At 23:30:00 on day 31 of every 2 month(s)");
    // Without the day mode the text keeps only the time, as there is no day number to name.
    monthly.MonthlyDayMode = false;
    EXPECT_EQ(monthly.GetScheduleText(), "At 23:30:00");
    // The target is reset first, because in this mode the conversion does not write the monthly
    // fields and the check below would otherwise read whatever an earlier conversion had left.
    ASSERT_TRUE(ScheduleParamsToJclSchedule(converted = TZEVSchedule(), monthly));
    EXPECT_EQ(converted.MonthlyDay, 1); // index mode: the calculator's own monthly defaults stay

    TZEVScheduleParams once;
    once.RecurringType = zsrkOneShot;
    once.StartDateTime = Dos(2026, 3, 10, 14, 30);
    once.DayFreqOneshotTime = DosTime(9, 0); // not used by one-shot schedules
    EXPECT_EQ(once.GetScheduleText(), "At 14:30:00 on " + QLocale().toString(QDate(2026, 3, 10), QLocale::ShortFormat));
    ASSERT_TRUE(ScheduleParamsToJclSchedule(converted, once));
    // A one-shot ends by date at its own start. The end is inclusive, so the single event still
    // fires and nothing can follow it.
    EXPECT_EQ(converted.EndType, TZEVSchedule::EndKind::Date);
    EXPECT_EQ(converted.EndTime, converted.StartTime);
    // Taken from the start's 14:30, which is 870 minutes, and not from the 09:00 set above.
    EXPECT_EQ(converted.FreqStartTime, (14 * 60 + 30) * 60000);
    EXPECT_EQ(converted.FreqInterval, 1);

    TZEVScheduleParams broken;
    // The hour has five bits and can hold up to 31, so this packs without trouble but names no
    // time; the conversion has to report failure.
    broken.DayFreqOneshotTime = 25 << 11; // hour 25
    EXPECT_FALSE(ScheduleParamsToJclSchedule(converted, broken));
}

TEST_F(ScheduleParams, NextRunStatusAndEngines)
{
    // Monday 15 June 2026 at noon, local time. Passing the clock as a function lets each call
    // choose its own current time.
    const TZEVSchedule::Clock clock = [] { return QDateTime(QDate(2026, 6, 15), QTime(12, 0)); };
    TZEVScheduleParams daily;
    daily.StartDateTime = Dos(2026, 3, 2, 10, 0);
    daily.DayFreqOneshotTime = DosTime(8, 0);
    daily.ComputeNextRunTime(clock);
    // Today's 08:00 is already past at noon, so the run is on Tuesday.
    EXPECT_EQ(daily.NextRunTime, Dos(2026, 6, 16, 8, 0));
    EXPECT_EQ(daily.GetNextRunText(clock), QLocale().toString(QDate(2026, 6, 16), QLocale::ShortFormat) + " 08:00:00");
    EXPECT_EQ(daily.GetStatusText(), "The task is ready to run at its next scheduled time.");
    EXPECT_EQ(daily.GetLastRunText(), "The task has not yet run.");
    daily.LastRunTime = Dos(2026, 6, 15, 0, 0);
    EXPECT_EQ(daily.GetLastRunText(), QLocale().toString(QDate(2026, 6, 15), QLocale::ShortFormat)); // midnight: date only

    // Friday 19 June after 08:00: every weekday skips to Monday.
    daily.ComputeNextRunTime([] { return QDateTime(QDate(2026, 6, 19), QTime(9, 0)); });
    EXPECT_EQ(daily.NextRunTime, Dos(2026, 6, 22, 8, 0));

    // A one-shot schedule fires once at its start.
    TZEVScheduleParams once;
    once.RecurringType = zsrkOneShot;
    once.StartDateTime = Dos(2026, 6, 20, 14, 30);
    once.ComputeNextRunTime(clock);
    EXPECT_EQ(once.NextRunTime, Dos(2026, 6, 20, 14, 30));
    // Asked at the very moment of the start: the next run must be strictly later, so there is
    // none.
    once.ComputeNextRunTime([] { return QDateTime(QDate(2026, 6, 20), QTime(14, 30)); });
    EXPECT_EQ(once.NextRunTime, 0);
    EXPECT_EQ(once.GetNextRunText([] { return QDateTime(QDate(2026, 6, 21), QTime(0, 0)); }), "Never");

    // Disabled: no next run, and "Disabled" everywhere.
    daily.Enabled = false;
    daily.ComputeNextRunTime(clock);
    // The run of 22 June computed earlier has to be cleared, not left standing.
    EXPECT_EQ(daily.NextRunTime, 0);
    EXPECT_EQ(daily.GetStatusText(), "Disabled");
    EXPECT_EQ(daily.GetScheduleText(), "Disabled");
    EXPECT_EQ(daily.GetNextRunText(clock), "Disabled");

    // Windows-engine schedules are neither computed nor described here.
    TZEVScheduleParams windows;
    windows.SchedulerEngine = schedulerWin;
    // A marker value: for this engine ComputeNextRunTime must leave the field alone, whereas a
    // disabled schedule has it set to 0.
    windows.NextRunTime = 12345;
    windows.ComputeNextRunTime(clock);
    EXPECT_EQ(windows.NextRunTime, 12345);
    EXPECT_TRUE(windows.GetStatusText().isEmpty());
    EXPECT_TRUE(windows.GetScheduleText().isEmpty());
    EXPECT_TRUE(windows.GetNextRunText(clock).isEmpty());
    EXPECT_TRUE(windows.GetLastRunText().isEmpty());

    // A schedule that does not convert has no next run.
    TZEVScheduleParams broken;
    broken.DayFreqOneshotTime = 25 << 11;
    // Asking for the text computes the next run again, so the stale 99 must be gone afterwards.
    broken.NextRunTime = 99;
    EXPECT_EQ(broken.GetNextRunText(clock), "Never");
    EXPECT_EQ(broken.NextRunTime, 0);
}

TEST_F(ScheduleParams, ClockChangesInStartEndAndOneShotTimes)
{
    // The packed times below are read in the local zone, so the expected gap and repeat exist only
    // while it is Berlin.
    const TScopedLocalZone zone("Europe/Berlin");
    // Packed by hand: a local time inside the spring gap has no QDateTime to pack it from.
    const auto dos = [](int y, int mo, int d, int h, int mi) {
        // Date in the high word, time in the low word, seconds left at zero. 02:30 becomes 2 << 11
        // | 30 << 5, which is 4096 + 960 = 5056.
        return int((((y - 1980) << 9 | mo << 5 | d) << 16) | (h << 11 | mi << 5));
    };
    // The current time is given in UTC because a local 02:30 on 25 October could mean either of
    // two moments.
    const auto utc = [](int mo, int d, int h, int mi) {
        return QDateTime(QDate(2026, mo, d), QTime(h, mi), Qt::UTC);
    };
    using Setup = std::function<void(TZEVScheduleParams&)>;
    const auto oneShot = [](int start) -> Setup {
        // Captures by value, since the returned function is called after the parameters of the
        // outer one are gone.
        return [=](TZEVScheduleParams& p) {
            p.RecurringType = zsrkOneShot;
            p.StartDateTime = start;
        };
    };
    const auto daily = [&](int start, int hour, int minute) -> Setup {
        return [=](TZEVScheduleParams& p) {
            p.StartDateTime = start;
            p.DailyEveryWeekDay = false; // both change days are Sundays
            p.DayFreqOneshotTime = dos(1980, 1, 1, hour, minute);
        };
    };
    // Every `step` minutes between 01:00 and 04:00, ending at `end`.
    const auto window = [&](int start, int end, int step) -> Setup {
        // The end date is inclusive and is moved like a one-shot start: an end of 02:30 in the gap
        // counts as 03:00. The 02:00 slot also moves to 03:00 and still runs, while the 02:30 slot
        // moves to 03:30 and is too late.
        return [=](TZEVScheduleParams& p) {
            p.StartDateTime = start;
            p.DailyEveryWeekDay = false;
            p.DayFreqOneshotMode = false;
            p.DayFreqUnit = schMinute;
            p.DayFreqInterval = step;
            p.DayFreqStartTime = dos(1980, 1, 1, 1, 0);
            p.DayFreqEndTime = dos(1980, 1, 1, 4, 0);
            p.EndType = schetDate;
            p.EndDateTime = end;
        };
    };
    const int gap = dos(2026, 3, 29, 2, 30);    // does not exist: 02:00 becomes 03:00
    const int repeat = dos(2026, 10, 25, 2, 30); // happens twice
    struct Case {
        const char* rule;
        Setup setup;
        QDateTime now;
        // Packed Berlin time, or 0 for no further run. A one-shot start in the gap becomes 03:00,
        // the end of the gap, while a daily 02:30 slot keeps its distance and becomes 03:30. In
        // October 00:45 UTC is the first 02:45; the second 02:30 is still ahead, but the one-shot
        // has already fired and gives 0.
        int next;
    } cases[] = {
        {"one-shot in the gap fires at its end", oneShot(gap), utc(3, 29, 0, 0), dos(2026, 3, 29, 3, 0)},
        {"one-shot in the gap, fired", oneShot(gap), utc(3, 29, 1, 0), 0},
        {"one-shot in the repeat fires at the first occurrence", oneShot(repeat), utc(10, 24, 23, 0), repeat},
        {"one-shot in the repeat fires once", oneShot(repeat), utc(10, 25, 0, 45), 0},
        {"start day in the gap", daily(gap, 8, 0), utc(3, 28, 12, 0), dos(2026, 3, 29, 8, 0)},
        {"start day in the gap, slot in the gap", daily(gap, 2, 30), utc(3, 29, 0, 0), dos(2026, 3, 29, 3, 30)},
        {"start day in the repeat", daily(repeat, 8, 0), utc(10, 24, 12, 0), dos(2026, 10, 25, 8, 0)},
        {"end in the gap: the slot moved to 03:00 still runs", window(dos(2026, 3, 1, 0, 0), gap, 30), utc(3, 29, 0, 30),
         dos(2026, 3, 29, 3, 0)},
        {"end in the gap: nothing after 03:00", window(dos(2026, 3, 1, 0, 0), gap, 30), utc(3, 29, 1, 0), 0},
        {"end in the repeat: its first occurrence ends it", window(dos(2026, 10, 1, 0, 0), repeat, 15), utc(10, 25, 0, 15),
         repeat},
        {"end in the repeat: 02:45 comes after the end", window(dos(2026, 10, 1, 0, 0), repeat, 15), utc(10, 25, 0, 30), 0},
    };
    for (const Case& c : cases) {
        // New parameters for each row, because a setup writes only the fields it needs and leaves
        // the rest at their defaults.
        TZEVScheduleParams params;
        c.setup(params);
        const QDateTime now = c.now;
        params.ComputeNextRunTime([now] { return now; });
        EXPECT_EQ(params.NextRunTime, c.next)
            << c.rule << ": " << zevb::platform::DosToDateTime(uint32_t(params.NextRunTime)).toString(Qt::ISODate).toStdString();
    }
    // The schedule text names the stored time; the next run names the time that exists.
    TZEVScheduleParams once;
    // Builds the setup and applies it to the object at once.
    oneShot(gap)(once);
    EXPECT_EQ(once.GetScheduleText(), "At 02:30:00 on " + QLocale().toString(QDate(2026, 3, 29), QLocale::ShortFormat));
    EXPECT_EQ(once.GetNextRunText([&] { return utc(3, 28, 0, 0); }),
              QLocale().toString(QDate(2026, 3, 29), QLocale::ShortFormat) + " 03:00:00");
}

TEST_F(ScheduleParams, CollectionXML)
{
    TZEVScheduleParamsCollection schedules;
    TZEVScheduleParams* first = schedules.Add();
    // Taken before any field is set, to show what a new schedule writes: empty texts are left out,
    // enumerations appear by name and numbers are written even at their default.
    const QByteArray fresh = first->GetXMLBody();
    EXPECT_FALSE(fresh.contains("<ScheduleID>"));
    EXPECT_FALSE(fresh.contains("<MSScheduleTitle>"));
    EXPECT_FALSE(fresh.contains("<Comment>"));
    EXPECT_TRUE(fresh.contains("<RecurringType>zsrkDaily</RecurringType>"));
    EXPECT_TRUE(fresh.contains("<DayFreqUnit>schHour</DayFreqUnit>"));
    EXPECT_TRUE(fresh.contains("<EndEventCount>1</EndEventCount>"));

    first->ScheduleID = "SK1";
    // A character outside ASCII, to prove that the encoding survives writing and loading.
    first->MSScheduleTitle = QString::fromUtf8("Sicherung \u00FC");
    first->GetComment()->SetItems({"a", "b"});
    first->EndType = schetTriggerCount;
    TZEVScheduleParams* second = schedules.Add();
    second->ScheduleID = "S2";
    second->BackupType = bkIncremental;

    TZEVScheduleParamsCollection loaded;
    loaded.LoadFromXML(schedules.GetXML());
    // Stops on a wrong count, as the lookups below follow the returned pointers directly.
    ASSERT_EQ(loaded.Count(), 2);
    // Comparing the complete XML also covers what is not checked one by one, such as the two
    // comment lines.
    EXPECT_EQ(loaded.GetXML(), schedules.GetXML());
    // Lookup ignores case: the ID was stored as SK1.
    EXPECT_EQ(loaded.FindByID("sk1")->MSScheduleTitle, QString::fromUtf8("Sicherung \u00FC"));
    EXPECT_EQ(loaded.FindByID("sk1")->EndType, schetTriggerCount);
    EXPECT_EQ(loaded.FindByID("s2")->BackupType, bkIncremental);
    // An empty ID matches nothing, and like an unknown one it gives a null pointer.
    EXPECT_EQ(loaded.FindByID(""), nullptr);
    EXPECT_EQ(loaded.FindByID("S3"), nullptr);
}

} // namespace zevscheduleparams_test
