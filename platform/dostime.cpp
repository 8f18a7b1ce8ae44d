#include "dostime.h"

#include <QTimeZone>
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
