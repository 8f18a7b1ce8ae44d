// The service's schedule events on an injected wall clock: due times of each kind of schedule,
// firing once per due time, clock jumps, and events of profiles that share a ScheduleID.
#include "backupscheduler.h"
#include "platform/dostime.h"
#include "profile/backupset.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace servicescheduler_test {

using zevb::platform::DateTimeToDos;

namespace {

QDateTime At(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}
int Dos(const QDateTime& t)
{
    return int(DateTimeToDos(t));
}

struct Fixture {
    QDateTime Now = At(2027, 1, 4, 7, 0); // a Monday
    TBackupScheduler Scheduler;
    QList<QByteArray> Fired;
    Fixture()
    {
        Scheduler.SetClock([this] { return Now; });
        Scheduler.OnDue = [this](const TScheduleEventInfo& info) { Fired << info.ScheduleID; };
    }
    // The clock moves to t and the timer's check runs.
    void Tick(const QDateTime& t)
    {
        Now = t;
        Scheduler.CheckDue();
    }
};

TZEVScheduleParams* AddSchedule(TBackupSet& set, const QByteArray& id, zvbdefs::TZEVScheduleRecurringKind kind,
                                const QDateTime& start, const QTime& time)
{
    TZEVScheduleParams* p = set.GetSchedules()->Add();
    p->ScheduleID = id;
    p->RecurringType = kind;
    p->StartDateTime = Dos(start);
    p->DayFreqOneshotMode = true;
    p->DayFreqOneshotTime = Dos(QDateTime(start.date(), time));
    p->DailyEveryWeekDay = false;
    return p;
}

} // namespace

TEST(ServiceScheduler, DueTimesOfEachKindAndFiringOncePerDueTime)
{
    Fixture f;
    TBackupSet set;
    const QDateTime start = At(2027, 1, 1, 0, 0);
    AddSchedule(set, "daily", zvbdefs::zsrkDaily, start, QTime(8, 0));
    TZEVScheduleParams* weekly = AddSchedule(set, "weekly", zvbdefs::zsrkWeekly, start, QTime(9, 30));
    weekly->WeeklyMon = weekly->WeeklyTue = weekly->WeeklyThu = weekly->WeeklyFri = false;
    weekly->WeeklySat = weekly->WeeklySun = false; // Wednesdays only
    AddSchedule(set, "monthly", zvbdefs::zsrkMonthly, start, QTime(7, 0))->MonthlyDay = 31;
    AddSchedule(set, "once", zvbdefs::zsrkOneShot, At(2027, 1, 4, 7, 0, 20), QTime(7, 0, 20));
    TZEVScheduleParams* ended = AddSchedule(set, "ended", zvbdefs::zsrkDaily, At(2026, 1, 1, 0, 0), QTime(6, 0));
    ended->EndType = zvbdefs::schetDate;
    ended->EndDateTime = Dos(At(2026, 12, 31, 0, 0));
    AddSchedule(set, "past once", zvbdefs::zsrkOneShot, At(2027, 1, 4, 6, 59, 58), QTime(6, 59, 58));
    TZEVScheduleParams* off = AddSchedule(set, "off", zvbdefs::zsrkDaily, start, QTime(7, 0, 2));
    off->Enabled = false;
    AddSchedule(set, "windows", zvbdefs::zsrkDaily, start, QTime(7, 0, 2))->SchedulerEngine = zvbdefs::schedulerWin;

    f.Scheduler.RegisterSchedules(&set);
    ASSERT_EQ(f.Scheduler.Count(), 6); // neither the disabled nor the Windows-engine schedule
    const struct {
        QByteArray ID;
        QDateTime Due;
    } expected[] = {
        {"daily", At(2027, 1, 4, 8, 0)},   {"weekly", At(2027, 1, 6, 9, 30)},
        {"monthly", At(2027, 1, 31, 7, 0)}, {"once", At(2027, 1, 4, 7, 0, 20)},
        {"ended", QDateTime()},            {"past once", QDateTime()},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].ID.toStdString());
        EXPECT_EQ(f.Scheduler.Info(i).ScheduleID, expected[i].ID);
        EXPECT_EQ(f.Scheduler.Info(i).Owner, &set);
        EXPECT_EQ(f.Scheduler.NextDue(i), expected[i].Due);
    }
    // The timer waits for the nearest due time, 20 seconds.
    EXPECT_EQ(f.Scheduler.TimerInterval(), 20000);

    f.Tick(At(2027, 1, 4, 7, 0, 19));
    EXPECT_TRUE(f.Fired.isEmpty());
    f.Tick(At(2027, 1, 4, 7, 0, 20));
    EXPECT_EQ(f.Fired, QList<QByteArray>{"once"});
    EXPECT_FALSE(f.Scheduler.NextDue(3).isValid());
    // Nothing closer than an hour: the timer still looks at the wall clock within a minute.
    EXPECT_EQ(f.Scheduler.TimerInterval(), TBackupScheduler::kMaxWaitMs);
    f.Tick(At(2027, 1, 4, 7, 30));
    EXPECT_EQ(f.Fired.size(), 1);

    // The daily event fires at its time and is then due the next day.
    f.Fired.clear();
    f.Tick(At(2027, 1, 4, 8, 0));
    f.Tick(At(2027, 1, 4, 8, 0, 30));
    EXPECT_EQ(f.Fired, QList<QByteArray>{"daily"});
    EXPECT_EQ(f.Scheduler.NextDue(0), At(2027, 1, 5, 8, 0));

    // A clock jumping a week ahead: each passed event fires once, none is made up, and each is
    // due at its first time after the new now.
    f.Fired.clear();
    f.Tick(At(2027, 1, 12, 12, 0));
    EXPECT_EQ(f.Fired, (QList<QByteArray>{"daily", "weekly"}));
    EXPECT_EQ(f.Scheduler.NextDue(0), At(2027, 1, 13, 8, 0));
    EXPECT_EQ(f.Scheduler.NextDue(1), At(2027, 1, 13, 9, 30));
    EXPECT_EQ(f.Scheduler.NextDue(2), At(2027, 1, 31, 7, 0));

    // A clock set back a day: due times count from the new now again.
    f.Fired.clear();
    f.Tick(At(2027, 1, 11, 7, 59));
    EXPECT_TRUE(f.Fired.isEmpty());
    EXPECT_EQ(f.Scheduler.NextDue(0), At(2027, 1, 11, 8, 0));
    f.Tick(At(2027, 1, 11, 8, 0));
    EXPECT_EQ(f.Fired, QList<QByteArray>{"daily"});

    // The month's last day stands in for the 31st.
    f.Tick(At(2027, 1, 31, 7, 0));
    EXPECT_EQ(f.Scheduler.NextDue(2), At(2027, 2, 28, 7, 0));
}

TEST(ServiceScheduler, ProfilesSharingAScheduleIdKeepTheirOwnEvents)
{
    Fixture f;
    TBackupSet first, copy;
    for (TBackupSet* set : {&first, &copy})
        AddSchedule(*set, "S1", zvbdefs::zsrkDaily, At(2027, 1, 1, 0, 0), QTime(8, 0));
    f.Scheduler.RegisterSchedules(&first);
    f.Scheduler.RegisterSchedules(&copy);
    QList<TBackupSet*> owners;
    f.Scheduler.OnDue = [&](const TScheduleEventInfo& info) { owners << info.Owner; };
    f.Tick(At(2027, 1, 4, 8, 0));
    EXPECT_EQ(owners, (QList<TBackupSet*>{&first, &copy}));

    // Removing the first profile's events leaves the copy's firing, and the other way round.
    f.Scheduler.UnregisterSchedules(&first);
    ASSERT_EQ(f.Scheduler.Count(), 1);
    owners.clear();
    f.Tick(At(2027, 1, 5, 8, 0));
    EXPECT_EQ(owners, QList<TBackupSet*>{&copy});
    f.Scheduler.RegisterSchedules(&first);
    f.Scheduler.UnregisterSchedules(&copy);
    owners.clear();
    f.Tick(At(2027, 1, 6, 8, 0));
    EXPECT_EQ(owners, QList<TBackupSet*>{&first});

    // A callback that removes the other event of the same batch: it does not fire.
    f.Scheduler.RegisterSchedules(&copy);
    owners.clear();
    f.Scheduler.OnDue = [&](const TScheduleEventInfo& info) {
        owners << info.Owner;
        f.Scheduler.UnregisterSchedules(info.Owner == &first ? &copy : &first);
    };
    f.Tick(At(2027, 1, 7, 8, 0));
    EXPECT_EQ(owners.size(), 1);
    EXPECT_EQ(f.Scheduler.Count(), 1);

    f.Scheduler.StopAll();
    EXPECT_EQ(f.Scheduler.Count(), 0);
    EXPECT_EQ(f.Scheduler.TimerInterval(), -1);
}

} // namespace servicescheduler_test
