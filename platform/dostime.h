// DOS date-times (local time, 1980-2107, 2-second steps), TDateTime values (days since
// 1899-12-30 as a double, local time) and the millisecond tick count.
#pragma once
#include <QDateTime>
#include <cstdint>

namespace zevb::platform {

// Packs a local date-time: date in the high word, time in the low word. Outside 1980-2107 the
// result is 0, or with clamp the nearest end of the range. An invalid date-time gives 0.
uint32_t DateTimeToDos(const QDateTime& local, bool clamp = false);
// Unpacks; an invalid field (month 13, hour 25, ...) gives an invalid QDateTime.
QDateTime DosToDateTime(uint32_t dos);

double DateTimeToTDateTime(const QDateTime& local);
// An invalid result for values beyond the years 1..9999.
QDateTime TDateTimeToDateTime(double value);
double NowTDateTime();

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t GetTickCount();

} // namespace zevb::platform
