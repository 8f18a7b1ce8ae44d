/*
 * Carries a job from request to cleanup on the thread that prepares it. A request becomes a job
 * thread holding its own profile copy. Starting it moves job.State from 0 to 1, and the thread's
 * finished signal leads back to the preparing thread, where the owner gets the result and State
 * becomes 4. That last step needs event processing, from an event loop or from the wait function
 * here. The priority helpers translate a profile's setting to a QThread priority and then to a
 * nice step.
 */
#include "jobs/jobstarter.h"

#include "jobs/backupthread.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "profile/backupset.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

int JobThreadPriority(int threadPriority)
{
    switch (threadPriority) {
    case 0: return QThread::IdlePriority;
    case 1: return QThread::LowestPriority;
    case 2: return QThread::LowPriority;
    case 4: return QThread::HighPriority;
    case 5: return QThread::HighestPriority;
    case 6: return QThread::TimeCriticalPriority;
    default: return QThread::NormalPriority;
    }
}

// Takes the QThread value, not the profile's number: ThreadPriority 1 becomes LowestPriority,
// which gives step 10 here.
int JobThreadNiceStep(int qthreadPriority)
{
    switch (qthreadPriority) {
    case QThread::IdlePriority: return 19;
    case QThread::LowestPriority: return 10;
    case QThread::LowPriority: return 5;
    case QThread::HighPriority: return -5;
    case QThread::HighestPriority: return -10;
    case QThread::TimeCriticalPriority: return -15;
    default: return 0;
    }
}

bool ApplyJobThreadNice(int step)
{
    // Nice values are per thread here; the process's is its main thread's.
    errno = 0;
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells an error from a real
    // result.
    const int base = ::getpriority(PRIO_PROCESS, ::getpid());
    if (base == -1 && errno != 0)
        return false;
    // With base 5 and step 19 the sum 24 becomes 19; with base -10 and step -15 the sum -25
    // becomes -20.
    const int value = std::clamp(base + step, -20, 19);
    const id_t self = id_t(::gettid());
    return ::setpriority(PRIO_PROCESS, self, value) == 0;
}

namespace {

// The owner's copy of the restore choices goes into the job's profile copy and archive item.
void CopyRestoreSelection(const TZEVBJobRequest& request, TBackupThread& thread)
{
    if (!request.OwnerProfile || !thread.Profile || thread.Refused())
        return;
    TBackupSet& copy = *thread.Profile;
    // Null when the owner's profile has no item of that name; the profile's own settings then
    // apply and no restore list is copied.
    const TArchiveItem* chosen = request.OwnerProfile->FindArchiveItem(request.ItemName);
    // Settings that travel with the restore list (a quick restore) win over the profile's own.
    if (chosen && chosen->RestoreSettings) {
        const TArchiveItem::TRestoreSettings& settings = *chosen->RestoreSettings;
        copy.CustomRestoreFolder = settings.CustomRestoreFolder;
        copy.CustomRestoreRegistryKey = settings.CustomRestoreRegistryKey;
        copy.RestoreReplaceMode = TZEVBOverWriteMode(settings.ReplaceMode);
        copy.RestoreExistingOnly = settings.ExistingOnly;
    } else {
        copy.CustomRestoreFolder = request.OwnerProfile->CustomRestoreFolder;
        copy.CustomRestoreRegistryKey = request.OwnerProfile->CustomRestoreRegistryKey;
        copy.RestoreReplaceMode = request.OwnerProfile->RestoreReplaceMode;
        copy.RestoreExistingOnly = request.OwnerProfile->RestoreExistingOnly;
    }
    if (chosen && thread.RestoreArchiveItem) {
        thread.RestoreArchiveItem->RestoreList = chosen->RestoreList;
        thread.RestoreArchiveItem->RestoreListSize = chosen->RestoreListSize;
        thread.RestoreArchiveItem->CatalogsUnreadable = chosen->CatalogsUnreadable;
    }
    // Passwords typed while the files were chosen are not asked again (the chain's older
    // archives included).
    for (int i = 0; i < request.OwnerProfile->GetArchiveItems()->Count(); ++i) {
        const TArchiveItem* owned = request.OwnerProfile->GetArchiveItem(i);
        if (owned->RememberedPassword.isEmpty())
            continue;
        // Items are matched by file name, and those the job's copy does not hold are skipped.
        if (TArchiveItem* own = copy.FindArchiveItem(owned->FileName))
            own->RememberedPassword = owned->RememberedPassword;
    }
}

void FinishJob(TBackupThread* thread, TJobInfo* job, IZEVBJobOwner* owner)
{
    // Only a folder the job made: a refused job's folder is the root all jobs share.
    if (thread->JobFolderMade())
        thread->RemoveJobFolder();
    int result = thread->GetJobResult();
    // An exception overrides whatever result the thread had set. The name is read here because the
    // profile copy is deleted further down.
    if (thread->EndedWithException()) {
        result = jrUnexpected;
        const QString name = thread->Profile ? thread->Profile->GetName() : QString();
        thread->LogLine(name + QStringLiteral(": ") + ZEVTranslate("Unexpected error [E1047]"), 2);
    }
    // The owner is told while job.Thread and the profile copy still exist and State is not yet 4,
    // so it can still read them during this call.
    owner->JobFinished(*job, result);
    delete thread->Profile; // releases the profile's lock
    thread->Profile = nullptr;
    job->State = 4;
    job->Thread = nullptr;
    // This runs while the thread object's own finished signal is being handled, so deletion is
    // left to the event loop.
    thread->deleteLater();
}

} // namespace

TBackupThread* PrepareBackupJob(const TZEVBJobRequest& request, TJobInfo& job, IZEVBJobOwner& owner,
                                const std::function<TBackupThread*()>& factory)
{
    TBackupThread* thread = factory ? factory() : new TBackupThread();
    job.JobKind = request.JobKind;
    job.Thread = thread;
    job.State = 0;
    thread->PrepareJob(request.ProfileFile, request.ItemName, request.JobKind, &job, request.TempRoot,
                       request.RunBackupType, request.Simulated);
    // A negative mode leaves the value the thread has after PrepareJob.
    if (request.ProgressMode >= 0)
        thread->ProgressMode = uint8_t(request.ProgressMode);
    if (!thread->Refused()) {
        if (thread->JobKind == jkBackup || thread->JobKind == jkCleanup)
            thread->ArchiveComment = request.Comment;
        if (thread->JobKind == jkRestore)
            CopyRestoreSelection(request, *thread);
    }
    thread->Owner = &owner;
    // With the thread object as context, the handler runs in the thread that object lives in, not
    // in the job's. It keeps the addresses of job and owner, so both must outlive the job.
    QObject::connect(thread, &QThread::finished, thread, [thread, job = &job, owner = &owner] {
        FinishJob(thread, job, owner);
    });
    return thread;
}

bool StartPreparedJob(TJobInfo& job, const TBackupSet* ownerProfile)
{
    auto* thread = qobject_cast<TBackupThread*>(job.Thread);
    if (!thread || !thread->Owner || thread->isRunning() || thread->isFinished())
        return false;
    // 3 has no case of its own in JobThreadPriority and so gives normal priority.
    const int priority = ownerProfile ? ownerProfile->ThreadPriority
                         : thread->Profile ? thread->Profile->ThreadPriority : 3;
    // Set before start so that the running job never sees State 0. The end handler is queued, so
    // JobStarted is called before JobFinished unless it processes events itself.
    job.State = 1;
    thread->start(QThread::Priority(JobThreadPriority(priority)));
    thread->Owner->JobStarted(job);
    return true;
}

TBackupThread* StartBackupJob(const TZEVBJobRequest& request, TJobInfo& job, IZEVBJobOwner& owner,
                              const std::function<TBackupThread*()>& factory)
{
    TBackupThread* thread = PrepareBackupJob(request, job, owner, factory);
    StartPreparedJob(job, request.OwnerProfile);
    return thread;
}

bool ProfileNeedsWriter(const TBackupSet& profile)
{
    // A cleanup profile without BackupFirst gives false even when its target is an ISO image.
    const bool writes = profile.BackupSetType == bsBackup ||
                        (profile.BackupSetType == bsCleanup && profile.BackupFirst);
    return writes && (profile.TargetLocationType == locCDRW || profile.TargetLocationType == locISOImage);
}

bool WaitForJob(const TJobInfo& job, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // State is tested before the deadline, so a job already ended gives true even with a timeout
    // of 0. A job that was never started runs into the timeout.
    while (job.State != 4) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    // processEvents does not carry out deferred deletions, so the thread object is freed here;
    // pointers to it are invalid after a true result.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}
