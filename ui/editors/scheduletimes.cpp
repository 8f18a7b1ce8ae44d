/*
 * Converts between packed DOS integers and Qt dates and times, with a fallback for values that do
 * not decode.
 */
#include "scheduletimes.h"

#include "platform/dostime.h"

using zevb::platform::DateTimeToDos;
using zevb::platform::DosToDateTime;

QDateTime PackedDateTimeOrNow(int packed)
{
    const QDateTime moment = packed ? DosToDateTime(uint32_t(packed)) : QDateTime();
    return moment.isValid() ? moment : QDateTime::currentDateTime();
}

QTime PackedTimeOfDay(int packed)
{
    // 27589 gives 27589 >> 11 = 13, then 30, then 5 * 2 = 10, so 13:30:10. The masks drop any date
    // bits above.
    const int hour = (packed >> 11) & 31;
    const int minute = (packed >> 5) & 63;
    const int second = (packed & 31) * 2;
    const QTime time(hour, minute, second);
    return time.isValid() ? time : QTime(0, 0);
}

int PackDateTime(const QDate& date, const QTime& time)
{
    return int(DateTimeToDos(QDateTime(date, time), true));
}

int PackTimeOfDay(const QTime& time)
{
    return PackDateTime(QDate::currentDate(), time);
}

int NumberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}
