// Jobs of the real runs (not scripted) with an archive controller, as the programs start them.
#pragma once
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "profiles/backupsetmanager.h"

#include <memory>

namespace jobtest {

// The owner of a job of the real runs; keeps its result and log.
class RealOwner : public TZEVBHeadlessJobOwner {
public:
    void JobFinished(TJobInfo& job, int result) override
    {
        TZEVBHeadlessJobOwner::JobFinished(job, result);
        Result = result;
        TextLog = static_cast<TBackupThread*>(job.Thread)->TextLog;
    }
    int Result = -1;
    QStringList TextLog;
};

// Starts a job of the real runs and waits for its end; false when it did not end in time.
inline bool RunRealJob(RealOwner& owner, const QString& profile, uint8_t kind, const QString& tempRoot,
                       uint8_t backupType = 3, const QString& item = QString(), int timeoutMs = 600000)
{
    TZEVBJobRequest request;
    request.ProfileFile = profile;
    request.ItemName = item;
    request.JobKind = kind;
    request.TempRoot = tempRoot;
    request.RunBackupType = backupType;
    TJobInfo job;
    StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    return WaitForJob(job, timeoutMs);
}

// The program's archive controller for the length of a test.
struct ControllerHolder {
    TZEVBHeadlessJobOwner Owner;
    std::unique_ptr<TBackupSetManager> Controller = std::make_unique<TBackupSetManager>(&Owner);
};

} // namespace jobtest
