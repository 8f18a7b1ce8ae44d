// Jobs that run the real cleanup run, and a registry store of the test's own.
#pragma once
#include "jobs_testutil.h"

#include "platform/registry.h"

#include <memory>

namespace jobtest {

// The real backup and cleanup runs, each after the test's body (which may adjust the job first).
class CleanupJob : public ScriptedJob {
public:
    bool RealBackup = true; // else the backup part is the body alone

protected:
    void RunBackup() override
    {
        Step("backup");
        if (RealBackup)
            TBackupThread::RunBackup();
    }
    void RunCleanup() override
    {
        Step("cleanup");
        TBackupThread::RunCleanup();
    }
};

class CleanupFixture : public JobFixture {
protected:
    std::shared_ptr<zevb::platform::FileRegistryStore> Store;

    void SetUp() override
    {
        JobFixture::SetUp();
        Store = std::make_shared<zevb::platform::FileRegistryStore>(Posix(QStringLiteral("reg/machine")),
                                                                     Posix(QStringLiteral("reg/user")));
        zevb::platform::SetRegistryStore(Store);
    }
    void TearDown() override
    {
        zevb::platform::SetRegistryStore(nullptr);
        JobFixture::TearDown();
    }

    void RunCleanupJob(RecordingOwner& owner, const QString& profile, bool simulated = false,
                       const std::function<void(ScriptedJob&)>& body = {}, bool realBackup = true)
    {
        TZEVBJobRequest request;
        request.ProfileFile = profile;
        request.JobKind = jkCleanup;
        request.TempRoot = TempRoot();
        request.Simulated = simulated;
        TJobInfo job;
        StartBackupJob(request, job, owner, [&] {
            auto* t = new CleanupJob;
            t->Body = body;
            t->RealBackup = realBackup;
            return t;
        });
        ASSERT_TRUE(WaitForJob(job, 300000));
    }
};

inline bool LogHas(const QStringList& log, const QString& text)
{
    for (const QString& line : log)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace jobtest
