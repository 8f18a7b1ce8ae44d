#include "dostime.h"

#include <gtest/gtest.h>

using namespace zevb::platform;

TEST(DosTime, PackAndUnpack)
{
    const QDateTime t(QDate(1980, 1, 1), QTime(0, 0, 0));
    EXPECT_EQ(DateTimeToDos(t), 0x00210000u);
    EXPECT_EQ(DosToDateTime(0x00210000u), t);
    // Odd seconds round down to the 2-second step.
    EXPECT_EQ(DosToDateTime(DateTimeToDos(QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59)))),
              QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(DateTimeToDos(QDateTime(QDate(1979, 12, 31), QTime(23, 0))), 0u);
    EXPECT_EQ(DateTimeToDos(QDateTime(QDate(1979, 12, 31), QTime(23, 0)), true), 0x00210000u);
    EXPECT_EQ(DosToDateTime(DateTimeToDos(QDateTime(QDate(2200, 1, 1), QTime(0, 0)), true)),
              QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(DateTimeToDos(QDateTime()), 0u);
    EXPECT_FALSE(DosToDateTime(0).isValid());                 // day 0, month 0
    EXPECT_FALSE(DosToDateTime(0x00210000u | (24u << 11)).isValid()); // hour 24
}

TEST(DosTime, TDateTime)
{
    EXPECT_EQ(DateTimeToTDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_EQ(DateTimeToTDateTime(QDateTime(QDate(1900, 1, 1), QTime(18, 0))), 2.75);
    // Before the epoch the fraction still counts forward from midnight.
    EXPECT_EQ(DateTimeToTDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    EXPECT_EQ(TDateTimeToDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    const QDateTime t(QDate(2026, 12, 13), QTime(14, 15, 16, 500));
    EXPECT_EQ(TDateTimeToDateTime(DateTimeToTDateTime(t)), t);
    EXPECT_FALSE(TDateTimeToDateTime(1e12).isValid());
    EXPECT_LT(uint32_t(GetTickCount() - GetTickCount()), 1000u);
}
