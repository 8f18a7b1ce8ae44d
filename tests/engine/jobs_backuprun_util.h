// Jobs of the real runs (not scripted) with an archive controller, as the programs start them.
#pragma once
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "foundation/zevbsettings.h"
#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <gtest/gtest.h>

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

// The program's temporary folder set to folder while this value lives.
class ProgramTempFolder {
public:
    explicit ProgramTempFolder(const QString& folder)
    {
        if (TZVBSettings* program = GlobalProgramSettings()) {
            FOld = program->TempFolder;
            program->TempFolder = folder;
        }
    }
    ~ProgramTempFolder()
    {
        if (TZVBSettings* program = GlobalProgramSettings())
            program->TempFolder = FOld;
    }
    ProgramTempFolder(const ProgramTempFolder&) = delete;
    ProgramTempFolder& operator=(const ProgramTempFolder&) = delete;

private:
    QString FOld;
};

// Every stored path the archive's catalog lists, its own files and those of older archives, as
// the archives view loads it (quiet: no password prompt).
inline QStringList CatalogPathsOf(ControllerHolder& holder, TBackupSet* set, TArchiveItem* archive, bool quiet)
{
    QStringList paths;
    if (!holder.Controller->LoadArchiveCatalog(set, archive, quiet)) {
        ADD_FAILURE() << "no catalog for " << archive->FileName.toStdString();
        return paths;
    }
    for (TZEVBFileCatalog* table : {archive->Catalog()->CIncluded(), archive->Catalog()->CExtern()}) {
        auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
        while (auto row = table->ReadRow(query.get(), true)) {
            paths << row->Path;
            query->Next();
        }
    }
    archive->Catalog()->CloseCatalogFile();
    return paths;
}

} // namespace jobtest
