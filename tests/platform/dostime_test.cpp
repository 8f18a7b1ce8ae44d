/*
 * Checks the conversions between QDateTime, packed DOS times and TDateTime day counts, above all
 * where local clocks skip or repeat an hour. Fixed values come first. The tests of clock changes
 * then set a zone with TScopedLocalZone for as long as it lives, so their results do not depend on
 * the machine's own zone. The last test takes the way through QDateTime as its reference and holds
 * the direct conversions between DOS time and TDateTime against it.
 */
#include "dostime.h"
#include "localzone.h"

#include <gtest/gtest.h>

namespace dostime_test {

using namespace zevb::platform;

TEST(DosTime, PackAndUnpack)
{
    const QDateTime t(QDate(1980, 1, 1), QTime(0, 0, 0));
    // The date is in the high 16 bits: (1980 - 1980) << 9 | 1 << 5 | 1 is 0x21. Midnight leaves
    // the low half 0.
    EXPECT_EQ(DateTimeToDos(t), 0x00210000u);
    EXPECT_EQ(DosToDateTime(0x00210000u), t);
    // Odd seconds round down to the 2-second step.
    EXPECT_EQ(DosToDateTime(DateTimeToDos(QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59)))),
              QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(DateTimeToDos(QDateTime(QDate(1979, 12, 31), QTime(23, 0))), 0u);
    // With true as second argument a date out of range becomes the nearest one that fits; without
    // it a date before 1980 gives 0.
    EXPECT_EQ(DateTimeToDos(QDateTime(QDate(1979, 12, 31), QTime(23, 0)), true), 0x00210000u);
    EXPECT_EQ(DosToDateTime(DateTimeToDos(QDateTime(QDate(2200, 1, 1), QTime(0, 0)), true)),
              QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(DateTimeToDos(QDateTime()), 0u);
    EXPECT_FALSE(DosToDateTime(0).isValid());                 // day 0, month 0
    // The hour field has five bits and can hold up to 31, so 24 has to be refused by value.
    EXPECT_FALSE(DosToDateTime(0x00210000u | (24u << 11)).isValid()); // hour 24
}

TEST(DosTime, TDateTime)
{
    EXPECT_EQ(DateTimeToTDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    // January 1 is two days after the zero day, December 30, 1899, and 18:00 is 0.75 of a day.
    EXPECT_EQ(DateTimeToTDateTime(QDateTime(QDate(1900, 1, 1), QTime(18, 0))), 2.75);
    // Before the epoch the fraction still counts forward from midnight.
    EXPECT_EQ(DateTimeToTDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    // The whole part goes back one day and the 0.25 counts forward to 06:00; adding -0.25 instead
    // would give 18:00 of the day before.
    EXPECT_EQ(TDateTimeToDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    const QDateTime t(QDate(2026, 12, 13), QTime(14, 15, 16, 500));
    EXPECT_EQ(TDateTimeToDateTime(DateTimeToTDateTime(t)), t);
    EXPECT_FALSE(TDateTimeToDateTime(1e12).isValid());
    EXPECT_LT(uint32_t(GetTickCount() - GetTickCount()), 1000u);
}

TEST(DosTime, ClockChanges)
{
    const TScopedLocalZone zone("Europe/Berlin");
    // Packs by hand, apart from the code under test and without any check, so it can also name
    // times the clocks skip. Seconds are halved, hence the even seconds in the table.
    const auto dos = [](int y, int mo, int d, int h, int mi, int s) {
        return uint32_t((((y - 1980) << 9 | mo << 5 | d) << 16) | (h << 11 | mi << 5 | s / 2));
    };
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // Berlin is one hour ahead of UTC in winter and two in summer, so 03:00 on March 29 is 01:00
    // UTC, and the first 02:30 on October 25 is 00:30 UTC.
    struct Case {
        uint32_t dos;
        QDateTime moment;
    } cases[] = {
        // Spring: 02:00 to 03:00 does not exist; it becomes 03:00, the first time after the gap.
        {dos(2026, 3, 29, 1, 59, 58), utc(2026, 3, 29, 0, 59, 58)},
        {dos(2026, 3, 29, 2, 0, 0), utc(2026, 3, 29, 1, 0, 0)},
        {dos(2026, 3, 29, 2, 30, 0), utc(2026, 3, 29, 1, 0, 0)},
        {dos(2026, 3, 29, 2, 59, 58), utc(2026, 3, 29, 1, 0, 0)},
        {dos(2026, 3, 29, 3, 0, 0), utc(2026, 3, 29, 1, 0, 0)},
        {dos(2026, 3, 29, 3, 30, 0), utc(2026, 3, 29, 1, 30, 0)},
        // Autumn: 02:00 to 03:00 happens twice; the first occurrence counts.
        {dos(2026, 10, 25, 1, 59, 58), utc(2026, 10, 24, 23, 59, 58)},
        {dos(2026, 10, 25, 2, 0, 0), utc(2026, 10, 25, 0, 0, 0)},
        {dos(2026, 10, 25, 2, 30, 0), utc(2026, 10, 25, 0, 30, 0)},
        {dos(2026, 10, 25, 2, 59, 58), utc(2026, 10, 25, 0, 59, 58)},
        {dos(2026, 10, 25, 3, 0, 0), utc(2026, 10, 25, 2, 0, 0)},
    };
    for (const Case& c : cases) {
        const QDateTime t = DosToDateTime(c.dos);
        ASSERT_TRUE(t.isValid()) << std::hex << c.dos;
        // Compared as moments, since equal clock times would not tell the two passes of a repeated
        // hour apart.
        EXPECT_EQ(t.toMSecsSinceEpoch(), c.moment.toMSecsSinceEpoch())
            << std::hex << c.dos << " gave " << t.toUTC().toString(Qt::ISODate).toStdString();
        // What is stored back is a local time that exists.
        EXPECT_EQ(DosToDateTime(DateTimeToDos(t)).toMSecsSinceEpoch(), t.toMSecsSinceEpoch()) << std::hex << c.dos;
    }
    // A skipped time does not survive the round trip: 02:30 comes back as 03:00, while a repeated
    // 02:30 below stays as it is.
    EXPECT_EQ(DateTimeToDos(DosToDateTime(dos(2026, 3, 29, 2, 30, 0))), dos(2026, 3, 29, 3, 0, 0));
    EXPECT_EQ(DateTimeToDos(DosToDateTime(dos(2026, 10, 25, 2, 30, 0))), dos(2026, 10, 25, 2, 30, 0));
    // TDateTime values name local times the same way.
    const double gap = DateTimeToTDateTime(QDateTime(QDate(2026, 3, 29), QTime(0, 0))) + 2.5 / 24;
    // Midnight plus 2.5 / 24 names 02:30 on the clock, not two and a half hours passed, so the
    // skipped time moves to 03:00 here too.
    EXPECT_EQ(TDateTimeToDateTime(gap).toMSecsSinceEpoch(), utc(2026, 3, 29, 1, 0, 0).toMSecsSinceEpoch());
    const double repeat = DateTimeToTDateTime(QDateTime(QDate(2026, 10, 25), QTime(0, 0))) + 2.5 / 24;
    EXPECT_EQ(TDateTimeToDateTime(repeat).toMSecsSinceEpoch(), utc(2026, 10, 25, 0, 30, 0).toMSecsSinceEpoch());
}

TEST(DosTime, ClockChangeAtMidnight)
{
    // Clocks that skip from 00:00 to 01:00: the day starts at 01:00.
    const TScopedLocalZone zone("America/Sao_Paulo");
    const QDateTime t = LocalDateTime(QDate(2018, 11, 4), QTime(0, 30));
    // 01:00 summer time in this zone is two hours behind UTC, hence 03:00.
    EXPECT_EQ(t.toMSecsSinceEpoch(), QDateTime(QDate(2018, 11, 4), QTime(3, 0), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(t.time(), QTime(1, 0));
}

// The calendar routes give what the time-zone routes give, across clock changes (skipped and
// repeated hours, a half-hour change) and over the whole range.
TEST(DosTime, CalendarRoutesMatchTheZoneRoutes)
{
    for (const char* name : {"Europe/Berlin", "Australia/Lord_Howe", "America/Sao_Paulo", "UTC"}) {
        const TScopedLocalZone zone(name);
        // 29221 is January 1, 1980, the first day DOS time can hold, and 29220.99 lies just before
        // it. The negative, very large and late values test the limits.
        std::vector<double> values{0, -1.25, 29221.0, 29220.99, 76701.9999999, 80000.5, 2958465.5, 1e9};
        // Every 10 minutes around this zone's clock changes of 2026, and a spread over the years.
        for (qint64 t = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
             t < QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch(); t += 3 * 3600) {
            const QDateTime a = QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime);
            const QDateTime b = QDateTime::fromSecsSinceEpoch(t + 3 * 3600, Qt::LocalTime);
            // A different offset three hours later means that the clocks change in between; other
            // stretches are skipped.
            if (a.offsetFromUtc() == b.offsetFromUtc())
                continue;
            const double wall = DateTimeToTDateTime(a);
            // Runs from 4 hours before the start of the stretch to 8 hours after it. The small
            // addend is about 0.27 seconds and keeps the values off whole seconds, where rounding
            // could tip either way.
            for (int step = -24; step <= 48; ++step)
                values.push_back(wall + step * 600 / 86400.0 + 0.0000031);
        }
        // The uneven step changes the time of day as well as the date. The values start before
        // 1980 and end after 2107, so both limits are crossed.
        for (int i = 0; i < 2000; ++i)
            values.push_back(29000 + i * 37.3719);
        for (const double v : values) {
            ASSERT_EQ(TDateTimeToDos(v), DateTimeToDos(TDateTimeToDateTime(v), true)) << name << " " << v;
            const uint32_t dos = DateTimeToDos(TDateTimeToDateTime(v), true);
            const QDateTime back = DosToDateTime(dos);
            // The direct route has no invalid date to return and gives 0 instead.
            ASSERT_EQ(DosToTDateTime(dos), back.isValid() ? DateTimeToTDateTime(back) : 0) << name << " " << dos;
            // The wall time itself, skipped by the clocks or not.
            const QDate day = QDate(1899, 12, 30).addDays(qint64(v));
            // Cutting off the fraction splits day and time correctly only for values from 0 up;
            // the next line drops the negative ones.
            const QTime time = QTime::fromMSecsSinceStartOfDay(int((v - qint64(v)) * 86400000.0));
            if (v < 29221 || v > 76701 || !time.isValid())
                continue;
            // Packed from the calendar fields without a QDateTime, which would already have moved
            // a skipped time.
            const uint32_t wall = uint32_t(((day.year() - 1980) << 9 | day.month() << 5 | day.day()) << 16)
                                  | uint32_t(time.hour() << 11 | time.minute() << 5 | time.second() / 2);
            const QDateTime moment = DosToDateTime(wall);
            ASSERT_EQ(DosToTDateTime(wall), moment.isValid() ? DateTimeToTDateTime(moment) : 0) << name << " " << wall;
        }
        EXPECT_EQ(DosToTDateTime(0), 0);
        // The month field has four bits, so 13 fits in it but names no month.
        EXPECT_EQ(DosToTDateTime(uint32_t(13 << 5 | 1) << 16), 0); // month 13
    }
}

} // namespace dostime_test
