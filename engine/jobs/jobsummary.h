// The captions of a job's summary lines: a simulated run says that its counts are simulated.
#pragma once
#include "foundation/zevcommon.h"

#include <QString>

// "Files deleted" or, in a simulated run, "Files deleted (simulated)".
inline QString SummaryCaption(const char* caption, bool simulated)
{
    return simulated ? ZEVTranslate(caption) + QLatin1Char(' ') + ZEVTranslate("(simulated)") : ZEVTranslate(caption);
}
