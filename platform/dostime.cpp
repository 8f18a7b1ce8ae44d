#include "dostime.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <ctime>

namespace zevb::platform {

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

// Wall-clock seconds (local time read as if it were UTC) of a moment.
qint64 WallOf(qint64 secs)
{
    return secs + QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).offsetFromUtc();
}

// UTC offset in seconds at a moment (the C library keeps the zone it read: no file look-up).
long OffsetAt(qint64 secs)
{
    const time_t t = time_t(secs);
    struct tm tm {};
    return ::localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
}

// True when the wall-clock seconds (local time read as if it were UTC) name a moment: no offset
// change lies within a day of it but one, so the offsets of the day before and the day after
// are the only ones it can have.
bool WallExists(qint64 wall)
{
    for (const long offset : {OffsetAt(wall - 86400), OffsetAt(wall + 86400)})
        if (OffsetAt(wall - offset) == offset)
            return true;
    return false;
}

uint32_t PackDos(int year, int month, int day, int msOfDay)
{
    const int secs = msOfDay / 1000;
    const uint32_t date = uint32_t(((year - 1980) << 9) | (month << 5) | day);
    const uint32_t time = uint32_t(((secs / 3600) << 11) | ((secs / 60 % 60) << 5) | (secs % 60 / 2));
    return (date << 16) | time;
}

} // namespace

QDateTime LocalDateTime(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return {};
    const QTime whole(time.hour(), time.minute(), time.second());
    const qint64 wall = QDateTime(date, whole, Qt::UTC).toSecsSinceEpoch();
    QDateTime t(date, whole, Qt::LocalTime);
    if (!t.isValid() || t.date() != date || t.time() != whole) {
        // Skipped by the clocks: the first moment whose wall time lies beyond it, found between
        // two moments that no offset (-14 h .. +14 h, and the skip) can reach past.
        qint64 lo = wall - 26 * 3600, hi = wall + 26 * 3600;
        while (hi - lo > 1) {
            const qint64 mid = lo + (hi - lo) / 2;
            (WallOf(mid) > wall ? hi : lo) = mid;
        }
        t = QDateTime::fromSecsSinceEpoch(hi, Qt::LocalTime);
    } else {
        // Repeated by the clocks: the first occurrence. A repeat is never longer than a few hours.
        const qint64 secs = t.toSecsSinceEpoch();
        const qint64 earlier = wall - (WallOf(secs - 6 * 3600) - (secs - 6 * 3600));
        if (earlier < secs && WallOf(earlier) == wall)
            t = QDateTime::fromSecsSinceEpoch(earlier, Qt::LocalTime);
    }
    return time.msec() ? t.addMSecs(time.msec()) : t;
}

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
    return LocalDateTime(d, QTime(h, m, s));
}

double DateTimeToTDateTime(const QDateTime& local)
{
    const QDateTime t = local.toLocalTime();
    const double days = double(kEpoch.daysTo(t.date()));
    const double frac = t.time().msecsSinceStartOfDay() / kMsPerDay;
    // Before the epoch the integer part counts days back and the fraction still runs forward.
    return days >= 0 ? days + frac : days - frac;
}

double EpochToTDateTime(int64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm tm {};
    if (!::localtime_r(&t, &tm))
        return DateTimeToTDateTime(QDateTime::fromSecsSinceEpoch(seconds));
    const double days = double(kEpoch.daysTo(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)));
    // A leap second counts as the last second of its minute, as the date-time classes read it.
    const int secs = tm.tm_hour * 3600 + tm.tm_min * 60 + std::min(tm.tm_sec, 59);
    const double frac = secs * 1000 / kMsPerDay;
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
    return LocalDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

uint32_t TDateTimeToDos(double value)
{
    if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0)
        return 0;
    const double whole = std::trunc(value);
    qint64 ms = qint64(std::llround(std::fabs(value - whole) * kMsPerDay));
    qint64 days = qint64(whole);
    if (ms >= qint64(kMsPerDay)) {
        ms -= qint64(kMsPerDay);
        days += value >= 0 ? 1 : -1;
    }
    const QDate d = kEpoch.addDays(days);
    if (!d.isValid())
        return 0;
    if (d.year() < 1980)
        return PackDos(1980, 1, 1, 0);
    if (d.year() > 2107)
        return PackDos(2107, 12, 31, 86399999);
    const qint64 wall = (d.toJulianDay() - 2440588) * 86400 + ms / 1000;
    if (!WallExists(wall))
        return DateTimeToDos(TDateTimeToDateTime(value), true);
    return PackDos(d.year(), d.month(), d.day(), int(ms));
}

double DosToTDateTime(uint32_t dos)
{
    if (dos == 0)
        return 0;
    const uint32_t date = dos >> 16, time = dos & 0xFFFF;
    const QDate d(int(1980 + (date >> 9)), int((date >> 5) & 15), int(date & 31));
    const int h = int(time >> 11), m = int((time >> 5) & 63), s = int((time & 31) * 2);
    if (!d.isValid() || h > 23 || m > 59 || s > 59)
        return 0;
    const int secs = h * 3600 + m * 60 + s;
    if (!WallExists((d.toJulianDay() - 2440588) * 86400 + secs))
        return DateTimeToTDateTime(DosToDateTime(dos));
    return double(kEpoch.daysTo(d)) + secs * 1000 / kMsPerDay;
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
