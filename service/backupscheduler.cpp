#include "backupscheduler.h"

#include "profile/backupset.h"

void TBackupScheduler::RegisterSchedules(TBackupSet* profile)
{
    if (!profile)
        return;
    const TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
    for (int i = 0; i < schedules->Count(); ++i) {
        const TZEVScheduleParams* s = schedules->GetItem(i);
        if (s->SchedulerEngine == zvbdefs::schedulerZEVV1 && s->Enabled)
            FEvents.append({profile, s->ScheduleID});
    }
}

void TBackupScheduler::UnregisterSchedules(TBackupSet* profile)
{
    // Only the profile's own events: another profile may hold schedules with the same IDs.
    FEvents.removeIf([profile](const TScheduleEventInfo& e) { return e.Owner == profile; });
}
