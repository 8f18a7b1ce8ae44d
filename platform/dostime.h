// DOS date-times (local time, 1980-2107, 2-second steps), TDateTime values (days since
// 1899-12-30 as a double, local time) and the millisecond tick count.
#pragma once
#include <QDateTime>
#include <cstdint>

namespace zevb::platform {

// Packs a local date-time: date in the high word, time in the low word. Outside 1980-2107 the
// result is 0, or with clamp the nearest end of the range. An invalid date-time gives 0.
uint32_t DateTimeToDos(const QDateTime& local, bool clamp = false);
// Unpacks; an invalid field (month 13, hour 25, ...) gives an invalid QDateTime. A local time
// that the clocks skip (spring change) gives the first moment after the skip; a local time they
// repeat (autumn change) gives its first occurrence.
QDateTime DosToDateTime(uint32_t dos);
// A local date and time as a moment, by the same rules.
QDateTime LocalDateTime(const QDate& date, const QTime& time);

double DateTimeToTDateTime(const QDateTime& local);
// The same for seconds since 1970 (UTC), from the C library's local time (no zone look-up per call).
double EpochToTDateTime(int64_t seconds);
// An invalid result for values beyond the years 1..9999; skipped and repeated local times as
// for DosToDateTime.
QDateTime TDateTimeToDateTime(double value);
double NowTDateTime();
// DateTimeToDos(TDateTimeToDateTime(value), true) and DateTimeToTDateTime(DosToDateTime(dos))
// (0 for 0 and invalid DOS values), worked out from the calendar for a local time the clocks did not
// skip, which needs no time-zone conversion; a skipped one takes the routes above.
uint32_t TDateTimeToDos(double value);
double DosToTDateTime(uint32_t dos);

// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t GetTickCount();

} // namespace zevb::platform
