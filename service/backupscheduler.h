// The service's schedule events: one per enabled own-engine schedule of every registered
// profile, each bound to its owner profile.
#pragma once
#include <QByteArray>
#include <QList>

class TBackupSet;

struct TScheduleEventInfo {
    TBackupSet* Owner = nullptr;
    QByteArray ScheduleID;
};

class TBackupScheduler {
public:
    // One event for each schedule of the profile that runs on the own engine and is enabled.
    void RegisterSchedules(TBackupSet* profile);
    // Removes the events the profile owns (never another profile's of the same ScheduleID).
    void UnregisterSchedules(TBackupSet* profile);
    // Stops and removes every event.
    void StopAll() { FEvents.clear(); }
    int Count() const { return int(FEvents.size()); }
    const QList<TScheduleEventInfo>& Events() const { return FEvents; }

private:
    QList<TScheduleEventInfo> FEvents;
};
