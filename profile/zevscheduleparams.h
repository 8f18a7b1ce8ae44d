// The schedules of a profile: their settings, their display texts, their conversion into the
// schedule calculator and the next run of schedules run by the suite's own engine.
#pragma once
#include "zevschedule.h"
#include "zevxmlitems.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

// Date-times are DOS date-times of local time (0 = none); of DayFreqOneshotTime,
// DayFreqStartTime and DayFreqEndTime only the time part counts.
class TZEVScheduleParams : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(QByteArray ScheduleID MEMBER ScheduleID)
    Q_PROPERTY(zvbdefs::TZEVSchedulerEngine SchedulerEngine MEMBER SchedulerEngine)
    Q_PROPERTY(int StartDateTime MEMBER StartDateTime)
    Q_PROPERTY(zvbdefs::TZEVScheduleRecurringKind RecurringType MEMBER RecurringType)
    Q_PROPERTY(int DailyInterval MEMBER DailyInterval)
    Q_PROPERTY(bool DailyEveryWeekDay MEMBER DailyEveryWeekDay)
    Q_PROPERTY(int WeeklyInterval MEMBER WeeklyInterval)
    Q_PROPERTY(bool WeeklyMon MEMBER WeeklyMon)
    Q_PROPERTY(bool WeeklyTue MEMBER WeeklyTue)
    Q_PROPERTY(bool WeeklyWed MEMBER WeeklyWed)
    Q_PROPERTY(bool WeeklyThu MEMBER WeeklyThu)
    Q_PROPERTY(bool WeeklyFri MEMBER WeeklyFri)
    Q_PROPERTY(bool WeeklySat MEMBER WeeklySat)
    Q_PROPERTY(bool WeeklySun MEMBER WeeklySun)
    Q_PROPERTY(int MonthlyInterval MEMBER MonthlyInterval)
    Q_PROPERTY(bool MonthlyDayMode MEMBER MonthlyDayMode)
    Q_PROPERTY(int MonthlyDay MEMBER MonthlyDay)
    Q_PROPERTY(int MonthlyIndexType MEMBER MonthlyIndexType)
    Q_PROPERTY(int MonthlyIndexValue MEMBER MonthlyIndexValue)
    Q_PROPERTY(bool DayFreqOneshotMode MEMBER DayFreqOneshotMode)
    Q_PROPERTY(int DayFreqOneshotTime MEMBER DayFreqOneshotTime)
    Q_PROPERTY(int DayFreqInterval MEMBER DayFreqInterval)
    Q_PROPERTY(zvbdefs::TZEVScheduleTimeUnit DayFreqUnit MEMBER DayFreqUnit)
    Q_PROPERTY(int DayFreqStartTime MEMBER DayFreqStartTime)
    Q_PROPERTY(int DayFreqEndTime MEMBER DayFreqEndTime)
    Q_PROPERTY(int EndDateTime MEMBER EndDateTime)
    Q_PROPERTY(zvbdefs::TZEVScheduleEndType EndType MEMBER EndType)
    Q_PROPERTY(int EndEventCount MEMBER EndEventCount)
    Q_PROPERTY(int EndDayCount MEMBER EndDayCount)
    Q_PROPERTY(TZEVXMLList* Comment READ GetComment)
    Q_PROPERTY(zvbdefs::TZEVBBackupType BackupType MEMBER BackupType)
    Q_PROPERTY(QString MSScheduleTitle MEMBER MSScheduleTitle)
    Q_PROPERTY(int NextRunTime MEMBER NextRunTime)
    Q_PROPERTY(int LastRunTime MEMBER LastRunTime)
public:
    explicit TZEVScheduleParams(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    bool Enabled = true;
    QByteArray ScheduleID;
    TZEVSchedulerEngine SchedulerEngine = schedulerZEVV1;
    int StartDateTime = 0;
    TZEVScheduleRecurringKind RecurringType = zsrkDaily;
    int DailyInterval = 1;
    bool DailyEveryWeekDay = true;
    int WeeklyInterval = 1;
    bool WeeklyMon = true;
    bool WeeklyTue = true;
    bool WeeklyWed = true;
    bool WeeklyThu = true;
    bool WeeklyFri = true;
    bool WeeklySat = true;
    bool WeeklySun = true;
    int MonthlyInterval = 1;
    bool MonthlyDayMode = true;
    int MonthlyDay = 1;
    int MonthlyIndexType = 0;
    int MonthlyIndexValue = 0;
    bool DayFreqOneshotMode = true;
    int DayFreqOneshotTime = 0;
    int DayFreqInterval = 1;
    TZEVScheduleTimeUnit DayFreqUnit = schHour;
    int DayFreqStartTime = 0;
    int DayFreqEndTime = 0;
    int EndDateTime = 0;
    TZEVScheduleEndType EndType = schetNone;
    int EndEventCount = 1;
    int EndDayCount = 1;
    TZEVBBackupType BackupType = bkFull;
    QString MSScheduleTitle;
    int NextRunTime = 0;
    int LastRunTime = 0;
    TZEVXMLList* GetComment() const { return FComment; }

    // Own-engine schedules: NextRunTime becomes the next event after the clock's now (0 when
    // disabled, not convertible or without a further event). Windows-engine schedules stay.
    void ComputeNextRunTime(const TZEVSchedule::Clock& clock = {});
    QString GetStatusText() const;
    QString GetScheduleText() const;
    QString GetNextRunText(const TZEVSchedule::Clock& clock = {});
    QString GetLastRunText() const;

private:
    TZEVXMLList* FComment = new TZEVXMLList(this);
};

class TZEVScheduleParamsCollection : public TZEVXMLItems<TZEVScheduleParams> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
    // The first schedule whose ScheduleID equals id without case; nullptr for an empty id or none.
    TZEVScheduleParams* FindByID(const QByteArray& id) const { return FindByTextKey(id, &TZEVScheduleParams::ScheduleID); }
};

// Sets up the calculator from the schedule's settings. A start of 0 counts as 1980-01-01
// 00:00; a date-time field that is not a valid DOS date-time makes the conversion fail (false).
// The monthly weekday-index mode is not converted: such a schedule fires on day 1 of every month.
// As stored by the editors, the millisecond unit converts like minutes.
bool ScheduleParamsToJclSchedule(TZEVSchedule& schedule, const TZEVScheduleParams& params);

// The texts of the local date-time formats: long time ("08:00:00"), short date, and date with
// time (the time left out at midnight).
QString LongTimeText(const QTime& time);
QString ShortDateText(const QDate& date);
QString DateTimeText(const QDateTime& dateTime);
