// The schedule calculator over random schedules: the schedule settings of a profile (any
// values), turned into the calculator's form as the service does, in zones with and without
// clock changes. The next event after a moment lies strictly after it, is found again from just
// before it, is followed by a later one or none, and never passes an end date.
#include "fuzzcommon.h"
#include "profile/zevschedule.h"
#include "profile/zevscheduleparams.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Reads the input as little-endian numbers; zeros once it runs out.
struct TInput {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    template <class T>
    T Take()
    {
        T value {};
        const size_t n = std::min(sizeof value, Size - At);
        std::memcpy(&value, Data + At, n);
        At += n;
        return value;
    }
};

const QTimeZone& ZoneOf(uint8_t pick)
{
    static const QTimeZone zones[] = {QTimeZone::utc(), QTimeZone("Europe/Berlin"), QTimeZone("America/Sao_Paulo"),
                                      QTimeZone("Australia/Lord_Howe"), QTimeZone("Pacific/Apia"),
                                      QTimeZone(5 * 3600 + 45 * 60)};
    const QTimeZone& zone = zones[pick % std::size(zones)];
    return zone.isValid() ? zone : zones[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    TInput in{data, size};
    const uint16_t bits = in.Take<uint16_t>();
    TZEVScheduleParams p;
    p.RecurringType = zvbdefs::TZEVScheduleRecurringKind(in.Take<uint8_t>() % 5);
    p.EndType = zvbdefs::TZEVScheduleEndType(in.Take<uint8_t>() % 4);
    p.DayFreqUnit = zvbdefs::TZEVScheduleTimeUnit(in.Take<uint8_t>() % 4);
    p.DailyEveryWeekDay = bits & 1;
    p.WeeklyMon = bits & 2;
    p.WeeklyTue = bits & 4;
    p.WeeklyWed = bits & 8;
    p.WeeklyThu = bits & 16;
    p.WeeklyFri = bits & 32;
    p.WeeklySat = bits & 64;
    p.WeeklySun = bits & 128;
    p.MonthlyDayMode = bits & 256;
    p.DayFreqOneshotMode = bits & 512;
    p.StartDateTime = in.Take<int32_t>();
    p.EndDateTime = in.Take<int32_t>();
    p.DayFreqOneshotTime = in.Take<int32_t>();
    p.DayFreqStartTime = in.Take<int32_t>();
    p.DayFreqEndTime = in.Take<int32_t>();
    p.DayFreqInterval = in.Take<int32_t>();
    p.DailyInterval = in.Take<int32_t>();
    p.WeeklyInterval = in.Take<int32_t>();
    p.MonthlyInterval = in.Take<int32_t>();
    p.MonthlyDay = in.Take<int32_t>();
    p.EndEventCount = in.Take<int32_t>();
    p.EndDayCount = in.Take<int32_t>();
    TZEVSchedule s(ZoneOf(in.Take<uint8_t>()));
    if (!ScheduleParamsToJclSchedule(s, p))
        return 0;
    // A moment from 1900 to about 2200, at any millisecond of the day.
    const qint64 day = qint64(in.Take<uint16_t>() % 110000) - 25567;
    const int ms = int(in.Take<uint32_t>() % 86400000);
    QDateTime moment(QDate(1970, 1, 1).addDays(day), QTime::fromMSecsSinceStartOfDay(ms), s.Zone());

    for (int step = 0; step < 4; ++step) {
        const QDateTime next = s.NextEventAfter(moment);
        if (!next.isValid())
            break;
        if (next <= moment)
            std::abort();
        if (s.EndType == TZEVSchedule::EndKind::Date && s.EndTime.isValid() && next > s.EndTime)
            std::abort();
        if (s.NextEventAfter(next.addMSecs(-1)) != next)
            std::abort();
        moment = next;
    }
    return 0;
}
