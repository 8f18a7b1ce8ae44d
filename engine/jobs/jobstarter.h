// The small job starter the job managers and tests use: creates and prepares a job thread,
// wires it to its owner, starts it, and at its end (on the owner's thread) deletes the job's
// folder, reports the result to the owner and frees the profile copy, which releases its lock.
// Admission (how many jobs run at once) is the job managers'.
#pragma once
#include "foundation/zevbjobowner.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class TBackupSet;
class TBackupThread;

struct TZEVBJobRequest {
    QString ProfileFile;                 // Windows form
    QString ItemName;                    // an archive item's file name (restore, test, upload) or empty
    uint8_t JobKind = jkBackup;
    QString TempRoot;                    // Windows form
    uint8_t RunBackupType = 3;           // bkDefault
    bool Simulated = false;
    const TBackupSet* OwnerProfile = nullptr; // priority, restore settings and selection; may be nullptr
    QStringList Comment;                 // the new archive's comment (backup and cleanup jobs)
    int ProgressMode = -1;               // TZEVBJobProgressNotificationMode; -1: the profile's
};

// Creates the thread (through factory when given, for runs of later kinds), prepares it in the
// calling thread, which must be the owner's and run an event loop or wait with WaitForJob, and
// wires its end to the owner; the thread is not started (job.State 0). job.Thread is the
// thread until its end; the thread deletes itself after the owner's JobFinished.
TBackupThread* PrepareBackupJob(const TZEVBJobRequest& request, TJobInfo& job, IZEVBJobOwner& owner,
                                const std::function<TBackupThread*()>& factory = {});
// Starts a prepared job that has not run yet, also a refused one (it ends at once): the
// priority of ownerProfile (else of the job's profile copy), job.State 1, then its owner's
// JobStarted. False when job.Thread is no such job.
bool StartPreparedJob(TJobInfo& job, const TBackupSet* ownerProfile = nullptr);
// PrepareBackupJob and StartPreparedJob in one.
TBackupThread* StartBackupJob(const TZEVBJobRequest& request, TJobInfo& job, IZEVBJobOwner& owner,
                              const std::function<TBackupThread*()>& factory = {});

// True when a job of the profile needs the CD/DVD writer's token, whatever the job's kind: a
// backup profile, or a cleanup profile that backs up first, whose target is a CD/DVD or an ISO
// image.
bool ProfileNeedsWriter(const TBackupSet& profile);

// Processes the caller's events until the job's end was handled (job.State 4); false after
// timeoutMs.
bool WaitForJob(const TJobInfo& job, int timeoutMs);

// QThread priority of a profile's ThreadPriority (0 idle .. 6 time-critical, else normal).
int JobThreadPriority(int threadPriority);

// The system applies only the idle one of those priorities, so a job thread carries its order
// as its own nice value: the process's plus this step for the QThread priority (idle 19,
// lowest 10, low 5, normal 0, high -5, highest -10, time-critical -15).
int JobThreadNiceStep(int qthreadPriority);
// Sets the calling thread's nice value to the process's plus step (kept within -20..19). A step
// below 0 needs the right to raise priority; without it the thread keeps the value it started
// with (its starter's) and the result is false.
bool ApplyJobThreadNice(int step);
