// The service's schedule events: one per enabled own-engine schedule of every registered
// profile, each bound to its owner profile and armed with its next due time.
//
// Due times are wall-clock moments from the schedule calculator. The timer runs on the monotonic
// clock, so it never waits more than a minute before it reads the wall clock again: a suspend or
// a clock change delays an event by a minute at most. An event fires once for a due time that has
// passed, however long ago (missed due times are not made up); its next due time is the first
// one after the moment it fired. An event without a future due time never fires.
#pragma once
#include "profile/zevschedule.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class TBackupSet;
class TZEVScheduleParams;

struct TScheduleEventInfo {
    TBackupSet* Owner = nullptr;
    QByteArray ScheduleID;
};

class TBackupScheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using DueCallback = std::function<void(const TScheduleEventInfo&)>;

    explicit TBackupScheduler(QObject* parent = nullptr);
    ~TBackupScheduler() override;

    // The wall clock (tests inject one); empty: the system's.
    void SetClock(Clock clock);
    QDateTime Now() const;
    // Called with the event's info when it falls due.
    DueCallback OnDue;

    // One event for each schedule of the profile that runs on the own engine and is enabled.
    void RegisterSchedules(TBackupSet* profile);
    void AddScheduleEvent(TBackupSet* owner, const TZEVScheduleParams& schedule);
    // Removes the events the profile owns (never another profile's of the same ScheduleID).
    void UnregisterSchedules(TBackupSet* profile);
    // Stops and removes every event.
    void StopAll();
    int Count() const { return int(FEvents.size()); }
    const TScheduleEventInfo& Info(int index) const { return FEvents.at(size_t(index))->Info; }
    // The event's next due time; invalid when it never fires again.
    QDateTime NextDue(int index) const { return FEvents.at(size_t(index))->Due; }

    // Reads the wall clock, fires every event that is due and arms the timer again.
    void CheckDue();
    // Milliseconds until the timer checks again; -1 when no event is armed.
    int TimerInterval() const { return FTimer.isActive() ? FTimer.interval() : -1; }

    // The longest the timer waits before it looks at the wall clock.
    static constexpr int kMaxWaitMs = 60000;

private:
    struct TEvent {
        TScheduleEventInfo Info;
        TZEVSchedule Schedule;
        QDateTime Due;
        quint64 Serial = 0;
    };
    void ScheduleEventExecute(const TScheduleEventInfo& info);
    void Arm();

    std::vector<std::unique_ptr<TEvent>> FEvents;
    QTimer FTimer;
    Clock FClock;
    QDateTime FLastCheck;
    quint64 FNextSerial = 1;
};
