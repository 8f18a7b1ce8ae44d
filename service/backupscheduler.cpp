#include "backupscheduler.h"

#include "profile/backupset.h"
#include "profile/zevscheduleparams.h"

#include <algorithm>

TBackupScheduler::TBackupScheduler(QObject* parent) : QObject(parent)
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TBackupScheduler::CheckDue);
}

TBackupScheduler::~TBackupScheduler()
{
    StopAll();
}

void TBackupScheduler::SetClock(Clock clock)
{
    FClock = std::move(clock);
    for (auto& event : FEvents)
        event->Schedule.SetClock(FClock);
    FLastCheck = QDateTime();
}

QDateTime TBackupScheduler::Now() const
{
    return FClock ? FClock() : QDateTime::currentDateTime();
}

void TBackupScheduler::RegisterSchedules(TBackupSet* profile)
{
    if (!profile)
        return;
    const TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
    for (int i = 0; i < schedules->Count(); ++i) {
        const TZEVScheduleParams* s = schedules->GetItem(i);
        if (s->SchedulerEngine == zvbdefs::schedulerZEVV1 && s->Enabled)
            AddScheduleEvent(profile, *s);
    }
}

void TBackupScheduler::AddScheduleEvent(TBackupSet* owner, const TZEVScheduleParams& schedule)
{
    auto event = std::make_unique<TEvent>();
    event->Info = {owner, schedule.ScheduleID};
    event->Serial = FNextSerial++;
    event->Schedule.SetClock(FClock);
    // A schedule that cannot be converted stays registered and never fires.
    if (ScheduleParamsToJclSchedule(event->Schedule, schedule))
        event->Due = event->Schedule.NextEventAfter(Now());
    FEvents.push_back(std::move(event));
    Arm();
}

void TBackupScheduler::UnregisterSchedules(TBackupSet* profile)
{
    // Only the profile's own events: another profile may hold schedules with the same IDs.
    std::erase_if(FEvents, [profile](const std::unique_ptr<TEvent>& e) { return e->Info.Owner == profile; });
    Arm();
}

void TBackupScheduler::StopAll()
{
    FTimer.stop();
    FEvents.clear();
}

void TBackupScheduler::ScheduleEventExecute(const TScheduleEventInfo& info)
{
    if (OnDue)
        OnDue(info);
}

void TBackupScheduler::CheckDue()
{
    const QDateTime now = Now();
    // A clock set back: due times count again from the new now.
    if (FLastCheck.isValid() && now < FLastCheck)
        for (auto& event : FEvents)
            if (event->Due.isValid())
                event->Due = event->Schedule.NextEventAfter(now);
    FLastCheck = now;
    // Every due event gets its next due time before any fires, so a callback sees a consistent list.
    std::vector<std::pair<quint64, TScheduleEventInfo>> due;
    for (auto& event : FEvents)
        if (event->Due.isValid() && event->Due <= now) {
            due.emplace_back(event->Serial, event->Info);
            event->Due = event->Schedule.NextEventAfter(now);
        }
    for (const auto& [serial, info] : due) {
        // A callback may have removed a later event of the batch.
        const bool present = std::any_of(FEvents.cbegin(), FEvents.cend(),
                                         [serial = serial](const auto& e) { return e->Serial == serial; });
        if (present)
            ScheduleEventExecute(info);
    }
    Arm();
}

void TBackupScheduler::Arm()
{
    const QDateTime now = Now();
    qint64 wait = -1;
    for (const auto& event : FEvents)
        if (event->Due.isValid()) {
            const qint64 ms = std::max<qint64>(0, now.msecsTo(event->Due));
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
    if (wait < 0) {
        FTimer.stop();
        return;
    }
    FTimer.start(int(std::min<qint64>(wait, kMaxWaitMs)));
}
