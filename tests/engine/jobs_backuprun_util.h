// Jobs of the real runs (not scripted) with an archive controller, as the programs start them.
#pragma once
#include "jobs/backupthread.h"
#include "jobs/jobstarter.h"
#include "jobs/unfinishedmark.h"
#include "foundation/zevbsettings.h"
#include "profile/archiveitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"
#include "platform/heldfolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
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

// Makes the next backup run in this process stop at step ("marked", "recorded", "removing#<k>",
// "linked#<k>": the k-th move by a hard link between the link and the old name's removal, "any#<k>":
// the k-th step of any name the run reaches, or "<step>#<k>", the k-th time the run reaches step),
// write "held" into the folder hold and wait there for "go", so that a test can look at what it left
// or kill it there.
inline void HoldAt(const QString& hold, const QString& step)
{
    const auto wait = [hold] {
        QFile(hold + "/held").open(QIODevice::WriteOnly);
        for (int i = 0; i < 12000 && !QFileInfo::exists(hold + "/go"); ++i)
            QThread::msleep(10);
    };
    if (step == "marked")
        TUnfinishedMark::NamedHook = [wait](const QString&) { wait(); };
    else if (step == "recorded")
        TUnfinishedMark::RecordedHook = [wait](const QString&) { wait(); };
    else if (step.startsWith("linked#"))
        zevb::platform::SetLinkMadeHook([wait, at = step.section('#', 1).toInt(), count = 0](int, const QByteArray&) mutable {
            if (++count == at)
                wait();
        });
    else if (step.startsWith("any#"))
        TBackupThread::StepHook = [wait, at = step.section('#', 1).toInt(), count = 0](TBackupThread&, const QString&) mutable {
            if (++count == at)
                wait();
        };
    else if (step.startsWith("removing#"))
        TBackupSetManager::RemovingHook = [wait, at = step.section('#', 1).toInt(), count = 0](const QString&) mutable {
            if (++count == at)
                wait();
        };
    else
        TBackupThread::StepHook = [wait, name = step.section('#', 0, 0), at = qMax(1, step.section('#', 1).toInt()),
                                   count = 0](TBackupThread&, const QString& reached) mutable {
            if (reached == name && ++count == at)
                wait();
        };
}

// A backup of profile run by this test binary in a child process (BackupMarksChild.DISABLED_Run,
// jobs_backup_marks_test.cpp); with hold ("<folder>|<step>") it stops there, writes "held" into the
// folder and waits for "go", so that a test can kill it at that step.
inline constexpr char kBackupChildEnv[] = "ZEVB_MARKS_CHILD";
inline std::unique_ptr<QProcess> StartBackupChild(const QString& profile, const QString& tempRoot, const QString& logs,
                                                  const QString& hold)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kBackupChildEnv, profile + "\n" + tempRoot + "\n" + logs + "\n" + hold);
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=BackupMarksChild.*"});
    EXPECT_TRUE(child->waitForStarted());
    return child;
}

// A backup of profile in a child (StartBackupChild) held at step in the folder hold, then killed
// there; false (nothing killed) when the run ended without reaching step, as a success.
inline bool KillBackupChildAt(const QString& profile, const QString& tempRoot, const QString& logs, const QString& hold,
                              const QString& step)
{
    QDir(hold).removeRecursively();
    QDir().mkpath(hold);
    auto child = StartBackupChild(profile, tempRoot, logs, hold + "|" + step);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(hold + "/held") && child->state() != QProcess::NotRunning && waited.elapsed() < 120000)
        child->waitForFinished(5);
    if (!QFileInfo::exists(hold + "/held")) {
        if (child->state() != QProcess::NotRunning)
            child->waitForFinished(180000);
        EXPECT_EQ(child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -1, int(jrSuccess))
            << child->readAll().toStdString();
        return false;
    }
    child->kill();
    child->waitForFinished(30000);
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
    return true;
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
