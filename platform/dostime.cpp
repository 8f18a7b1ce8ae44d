#include "dostime.h"

#include <QTimeZone>
#include <cmath>
#include <ctime>

namespace zevb::platform {

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
} // namespace

uint32_t DateTimeToDos(const QDateTime& local, bool clamp)
{
    if (!local.isValid())
        return 0;
    QDateTime t = local.toLocalTime();
    const QDateTime lo(QDate(1980, 1, 1), QTime(0, 0, 0));
    const QDateTime hi(QDate(2107, 12, 31), QTime(23, 59, 59, 999));
    if (t < lo || t > hi) {
        if (!clamp)
            return 0;
        t = t < lo ? lo : hi;
    }
    const QDate d = t.date();
    const QTime tm = t.time();
    const uint32_t date = uint32_t(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    const uint32_t time = uint32_t((tm.hour() << 11) | (tm.minute() << 5) | (tm.second() / 2));
    return (date << 16) | time;
}

QDateTime DosToDateTime(uint32_t dos)
{
    const uint32_t date = dos >> 16, time = dos & 0xFFFF;
    const QDate d(int(1980 + (date >> 9)), int((date >> 5) & 15), int(date & 31));
    const int h = int(time >> 11), m = int((time >> 5) & 63), s = int((time & 31) * 2);
    if (!d.isValid() || h > 23 || m > 59 || s > 59)
        return {};
    return QDateTime(d, QTime(h, m, s));
}

double DateTimeToTDateTime(const QDateTime& local)
{
    const QDateTime t = local.toLocalTime();
    const double days = double(kEpoch.daysTo(t.date()));
    const double frac = t.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the integer part counts days back and the fraction still runs forward.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime TDateTimeToDateTime(double value)
{
    if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0)
        return {};
    const double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    qint64 ms = qint64(std::llround(frac * kMsPerDay));
    qint64 days = qint64(whole);
    if (ms >= qint64(kMsPerDay)) { // rounding up to midnight
        ms -= qint64(kMsPerDay);
        days += value >= 0 ? 1 : -1;
    }
    const QDate d = kEpoch.addDays(days);
    if (!d.isValid())
        return {};
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

double NowTDateTime()
{
    return DateTimeToTDateTime(QDateTime::currentDateTime());
}

uint32_t GetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

} // namespace zevb::platform
