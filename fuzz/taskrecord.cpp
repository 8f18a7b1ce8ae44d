// Reads a task record from a timer unit's text, as the task check program does. A record that
// reads and passes the check writes back to the same record, gives calendars without line
// breaks, and can be asked whether a firing is due and when it runs next.
#include "fuzzcommon.h"
#include "foundation/zevmstask.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const auto record = ParseTaskRecord(zevbFuzzText(data, size));
    if (!record)
        return 0;
    for (const TZEVTaskTrigger& t : record->Triggers)
        TriggerText(t);
    if (!CheckTaskRecord(*record).isEmpty())
        return 0;
    if (ParseTaskRecord(TaskRecordSection(*record)) != record)
        std::abort();
    for (const TZEVTaskTrigger& t : record->Triggers)
        for (const QString& calendar : TriggerCalendars(t))
            if (calendar.contains(QLatin1Char('\n')) || calendar.isEmpty())
                std::abort();
    for (const TZEVTaskTrigger& t : record->Triggers) {
        const QDateTime at(t.BeginDate.addDays(40), t.StartTime);
        TaskRunIsDue(*record, at);
        const QDateTime next = NextTaskRun(*record, at);
        if (next.isValid() && next < at)
            std::abort();
    }
    return 0;
}
