// Packed (DOS) dates and times of schedules as the editors' pickers show them.
#pragma once
#include <QDateTime>

// The moment of a packed date-time; now when it is 0 or no valid date-time.
QDateTime PackedDateTimeOrNow(int packed);
// The time part of a packed value (its date may be empty); 00:00 when it is no time.
QTime PackedTimeOfDay(int packed);
// A packed date-time (clamped to the packed range).
int PackDateTime(const QDate& date, const QTime& time);
// A time of day packed with today's date.
int PackTimeOfDay(const QTime& time);
// The number in text, or fallback when it is none.
int NumberOr(const QString& text, int fallback);
