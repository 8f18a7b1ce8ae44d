// The service's jobs: starting them for run requests and schedules, their notification lines,
// their end, aborts and the exit mode a profile asks for.
#include "backupserver.h"
#include "serviceinsertmedia.h"

#include "engine/jobs/backupthread.h"
#include "engine/jobs/jobstarter.h"
#include "engine/media/zevcdrw.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "profile/backupset.h"

#include <QCoreApplication>
#include <QThread>

namespace {

QString ExitModeNotice(zvbdefs::TZEVExitMode mode)
{
    switch (mode) {
    case zvbdefs::exitShutDown: return QStringLiteral("The system will shut down.");
    case zvbdefs::exitHibernate: return QStringLiteral("The system hibernate.");
    case zvbdefs::exitStandby: return QStringLiteral("Stand by.");
    default: return {};
    }
}

} // namespace

TBackupServer::TServiceJob* TBackupServer::JobOf(const TJobInfo& info) const
{
    for (TServiceJob* job : FJobs)
        if (&job->Info == &info)
            return job;
    return nullptr;
}

TJobInfo* TBackupServer::FindJob(const QByteArray& jobID) const
{
    if (jobID.isEmpty())
        return nullptr;
    for (TServiceJob* job : FJobs)
        if (job->Info.JobID.compare(jobID, Qt::CaseInsensitive) == 0)
            return &job->Info;
    return nullptr;
}

bool TBackupServer::StartServiceJob(TBackupSet* profile, const QByteArray& scheduleID, int initiator, int jobKind)
{
    if (!profile || FStopping)
        return false;
    const QString kindName = JobTypeName(jobKind);
    const QString name = profile->GetName();
    if (FWorkSettings->ProfilesDisabled()) {
        LogServiceMessage(QStringLiteral("Cannot run: ") + kindName + QLatin1Char(' ') + name + QLatin1Char('.') +
                              QLatin1Char(' ') + ZEVTranslate("Profiles are disabled."), 0);
        return false;
    }
    if (profile->DisableProfile) {
        LogServiceMessage(QStringLiteral("Cannot run: ") + kindName + QLatin1Char(' ') + name + QLatin1Char(' ') +
                              QStringLiteral("[DISABLED]"), 0);
        return false;
    }
    profile->CheckInUse();
    if (profile->IsBusy()) {
        LogServiceMessage(ZEVTranslate("Cannot open backup set:") + QLatin1Char(' ') + name + QStringLiteral(" [LOCKED]"),
                          2);
        return false;
    }
    if (!TrustedProfileFile(profile->FileName))
        return false; // the job would load the file anew
    const QString started = kindName + QLatin1Char(' ') + ZEVTranslate("started") + QStringLiteral(": ") + name;
    LogServiceMessage(started, 0);
    if (profile->LogNTLogEnabled)
        FAppLog->ReportEvent(started, 0);
    profile->SetRunning(true);

    auto* job = new TServiceJob;
    job->Info.Profile = profile;
    job->Info.Initiator = initiator;
    job->Info.ScheduleID = scheduleID;
    job->Info.Title = name;
    QList<QByteArray> taken;
    for (const TServiceJob* j : std::as_const(FJobs))
        taken << j->Info.JobID;
    job->Info.JobID = GenerateID(QByteArrayLiteral("T"), name, &taken);
    // The key of the job's copy, loaded from the same file; the job keeps it when the profile goes.
    job->ProfileKey = profile->ProfileKey;
    FJobs.append(job);
    profile->RunningJob = &job->Info;

    TZEVBJobRequest request;
    request.ProfileFile = profile->FileName;
    request.JobKind = uint8_t(jobKind);
    request.TempRoot = FWorkSettings->TempFolder;
    request.RunBackupType = uint8_t(profile->RunBackupType);
    request.OwnerProfile = profile; // the thread priority
    request.ProgressMode = zvbdefs::progressnotifMinimal;
    // The thread announces the job (JobStarted) and frees itself after JobFinished; the record
    // goes with it.
    job->Thread = StartBackupJob(request, job->Info, *this, ThreadFactory);
    connect(job->Thread, &QObject::destroyed, this, [job] { delete job; });
    return true;
}

void TBackupServer::JobStarted(TJobInfo& info)
{
    TServiceJob* job = JobOf(info);
    if (!job)
        return;
    SendToClient(BuildJobStartedLine(job->ProfileKey, job->Info.JobID));
}

void TBackupServer::JobEvent(TJobInfo& info, int eventKind, TZEVJobProgress& progress)
{
    TServiceJob* job = JobOf(info);
    if (!job)
        return;
    const QByteArray& key = job->ProfileKey;
    const QByteArray& id = job->Info.JobID;
    switch (eventKind) {
    case jeStatusText: SendToClient(BuildJobCaptionLine(key, id, progress.StatusText)); break;
    case jeStatusDetail: SendToClient(BuildJobSubCaptionLine(key, id, progress.StatusDetail)); break;
    case jeProgress:
        SendToClient(BuildJobCountersLine(key, id, progress.TotalFiles, progress.TotalSize, progress.Percent,
                                          progress.ItemPercent, quint32(progress.ElapsedSeconds)));
        break;
    case jeCurrentItem: SendToClient(BuildJobCurrentFileLine(key, id, progress.CurrentItem)); break;
    case jeLogLine: SendToClient(BuildJobLogLine(key, id, progress.LogText, progress.LogLevel)); break;
    case jeFinished:
        SendToClient(BuildJobFinishedLine(key, id, progress.Result));
        job->FinishedSent = true;
        break;
    default: break; // prompts and phases: nothing is sent, nothing answered
    }
}

void TBackupServer::JobFinished(TJobInfo& info, int result)
{
    TServiceJob* job = JobOf(info);
    if (!job)
        return;
    TBackupThread* thread = job->Thread;
    const TBackupSet* copy = thread ? thread->Profile : nullptr;
    // A job that ended without its own end event (refused, or an escaped error) still closes
    // the main program's mirror.
    if (!job->FinishedSent)
        SendToClient(BuildJobFinishedLine(job->ProfileKey, job->Info.JobID, result));
    const QString name = copy ? copy->GetName() : job->Info.Title;
    const QString line = JobFinishedText(thread ? thread->JobKind : job->Info.JobKind, name, false, result);
    const int level = JobResultToLogLevel(result);
    LogServiceMessage(line, level);
    if (copy && copy->LogNTLogEnabled)
        FAppLog->ReportEvent(line, level);
    FJobs.removeOne(job);

    // The registered profile the job was started for, unless it was removed meanwhile (a
    // refused job's copy may not even hold its ProfileID).
    if (auto* registered = static_cast<TBackupSet*>(job->Info.Profile)) {
        registered->RunBackupType = zvbdefs::bkDefault;
        registered->SetRunning(false);
        if (registered->RunningJob == &job->Info)
            registered->RunningJob = nullptr;
    }
    const zvbdefs::TZEVExitMode asked = copy ? copy->ExitMode : zvbdefs::exitNone;
    if (asked == zvbdefs::exitShutDown || asked == zvbdefs::exitHibernate || asked == zvbdefs::exitStandby)
        FPendingExitMode = asked;
    // A stopping service powers nothing off: its jobs were aborted by the stop.
    if (FStopping)
        FPendingExitMode = zvbdefs::exitNone;
    if (FJobs.isEmpty() && FPendingExitMode != zvbdefs::exitNone) {
        const zvbdefs::TZEVExitMode mode = FPendingExitMode;
        FPendingExitMode = zvbdefs::exitNone;
        SendToClient(BuildServiceNoticeLine(ExitModeNotice(mode)));
        if (NotificationConnected())
            SendToClient(BuildExitModeLine(mode));
        else if (!PerformExitAction(mode))
            LogServiceMessage(QStringLiteral("The exit action failed: ") + ExitModeNotice(mode), 2);
    }
    // The profile copy is freed by the starter after this returns.
}

void TBackupServer::AbortJob(const QByteArray& jobID)
{
    const TJobInfo* info = FindJob(jobID);
    const TServiceJob* job = info ? JobOf(*info) : nullptr;
    // Cancel opens the pause gate too. A job that reported its end keeps its result.
    if (job && job->Thread && !job->FinishedSent)
        job->Thread->Cancel();
}

void TBackupServer::StopJobs()
{
    FStopping = true;
    // Each job is aborted; its events and its end still run here, so its last lines go out.
    for (TServiceJob* job : std::as_const(FJobs))
        if (job->Thread && !job->FinishedSent)
            job->Thread->Cancel();
    while (!FJobs.isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(1);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int TBackupServer::InsertMedia(TZEVBInsertMedia& media)
{
    if (!FCDRW) {
        media.ErrorText = ZEVTranslate("Please insert a writable disc.");
        return mrOwnerCancel;
    }
    return ServiceInsertMedia(*FCDRW, media);
}

// ---- schedules ----------------------------------------------------------------------------------

void TBackupServer::OnScheduleDue(const TScheduleEventInfo& info)
{
    RunSchedule(info.Owner, info.ScheduleID);
}

void TBackupServer::RunSchedule(TBackupSet* profile, const QByteArray& scheduleID)
{
    if (!profile)
        return;
    const TZEVScheduleParams* schedule = profile->GetSchedules()->FindByID(scheduleID);
    if (!schedule)
        return;
    switch (profile->BackupSetType) {
    case zvbdefs::bsBackup: {
        // The schedule's type holds for the job it starts, and for no later one.
        const zvbdefs::TZEVBBackupType before = profile->RunBackupType;
        profile->RunBackupType = schedule->BackupType;
        if (!StartServiceJob(profile, schedule->ScheduleID, zvbdefs::jiZEVSchedule, jkBackup))
            profile->RunBackupType = before;
        break;
    }
    case zvbdefs::bsSync: StartServiceJob(profile, schedule->ScheduleID, zvbdefs::jiZEVSchedule, jkSync); break;
    case zvbdefs::bsCleanup: StartServiceJob(profile, schedule->ScheduleID, zvbdefs::jiZEVSchedule, jkCleanup); break;
    default: break;
    }
}
