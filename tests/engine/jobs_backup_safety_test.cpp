// The safety matrix: every storage kind into every target, with managed versions (the purge
// keeping one) and without, and a fault in the second of two backups: none, the server down, the
// server refusing uploads, a user abort while storing, a kill -9 while storing. After each case
// the newest backup restores byte for byte (the previous one when the second did not store), the
// result says so, the source is untouched and every file of the targets belongs to a listed
// archive. A cleanup profile that backs up first keeps its originals through every failed upload.
#include "jobs_backup_safety_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace jobs_backup_safety_test {

using namespace safetytest;
using jobtest::CountFiles;

namespace {

// KillLate: once files of the new archive are in place (plain-copy archives).
enum class Fault { None, ServerDown, Refusing, Abort, Kill, KillLate };

const char* FaultName(Fault f)
{
    switch (f) {
    case Fault::None: return "none";
    case Fault::ServerDown: return "server down";
    case Fault::Refusing: return "refusing uploads";
    case Fault::Abort: return "user abort";
    case Fault::Kill: return "kill -9";
    case Fault::KillLate: return "kill -9 late";
    }
    return "?";
}

const char* TargetName(Target t)
{
    switch (t) {
    case Target::Folder: return "folder";
    case Target::FtpLocal: return "ftp with local folder";
    case Target::FtpDirect: return "ftp";
    }
    return "?";
}

const char kKillEnv[] = "ZEVB_SAFETY_KILL";

// Runs in the child process only: a backup of the named profile that kills its own process with
// SIGKILL once it is storing. The kill point is either a number of job events of the storing
// phase ("events:N") or a number of files that have appeared in a target folder since the start
// ("files:N:folder"), watched from a thread of its own so that it does not depend on how often
// the job reports.
TEST(BackupSafetyKillChild, DISABLED_BackupKilledWhileStoring)
{
    const QStringList parts = qEnvironmentVariable(kKillEnv).split('\n');
    if (parts.size() != 4)
        GTEST_SKIP() << "runs only as the child of the safety matrix";
    const QStringList point = parts.at(3).split(':');
    const int killAt = point.value(1).toInt();
    TZEVBWorkSettings work;
    work.optLogsPath = parts.at(2);
    SetGlobalWorkSettings(&work);
    if (TZVBSettings* program = GlobalProgramSettings())
        program->TempFolder = parts.at(1);
    std::atomic<bool> done{false};
    std::thread watcher;
    if (point.at(0) == "files") {
        const QString folder = point.mid(2).join(':');
        const int before = CountFiles(folder);
        watcher = std::thread([&done, folder, before, killAt] {
            while (!done.load()) {
                if (CountFiles(folder) - before >= killAt)
                    ::raise(SIGKILL);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    jobtest::ControllerHolder holder;
    RealOwner owner;
    int storingEvents = 0;
    owner.OnJobEvent = [&](TJobInfo&, int, TZEVJobProgress& p) {
        if (point.at(0) == "events" && p.Phase == jpStoring && ++storingEvents >= killAt)
            ::raise(SIGKILL);
    };
    jobtest::RunRealJob(owner, parts.at(0), jkBackup, parts.at(1), bkFull);
    done.store(true);
    if (watcher.joinable())
        watcher.join();
    ::_exit(3); // the run ended before it was killed
}

struct MatrixParam {
    int Kind;
    Target Where;
};

class BackupSafetyMatrix : public SafetyFixture, public ::testing::WithParamInterface<MatrixParam> {
protected:
    // The second run under the fault; its result (-1 for a killed run).
    int FaultyRun(Fault fault, QStringList& log)
    {
        switch (fault) {
        case Fault::None: return RunJob(jkBackup, &log);
        case Fault::ServerDown:
        case Fault::Refusing: {
            AimAt(fault == Fault::ServerDown ? ClosedPort() : Servers->Refusing.Port);
            const int result = RunJob(jkBackup, &log);
            AimAt(Servers->Good.Port);
            return result;
        }
        case Fault::Abort: {
            bool aborted = false;
            const int result = RunJob(jkBackup, &log, [&](TJobInfo& job, int, TZEVJobProgress& p) {
                if (p.Phase == jpStoring && !aborted) {
                    aborted = true;
                    static_cast<TBackupThread*>(job.Thread)->AbortByUser();
                }
            });
            EXPECT_TRUE(aborted);
            return result;
        }
        case Fault::Kill:
        case Fault::KillLate: {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(kKillEnv, ProfileFile() + "\n" + TempRoot() + "\n" + Win("logs") + "\n"
                                     + (fault == Fault::Kill ? QStringLiteral("events:4")
                                                             : QStringLiteral("files:10:") + C("target")));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_also_run_disabled_tests", "--gtest_filter=BackupSafetyKillChild.*"});
            EXPECT_TRUE(child.waitForStarted());
            // The servers' log pipes are read meanwhile.
            EXPECT_TRUE(testservers::WaitFor([&] { return child.state() == QProcess::NotRunning; }, 120000));
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
                << "the run ended before it was killed: " << child.readAll().right(2000).toStdString();
            return -1;
        }
        }
        return -1;
    }

    void CheckTargets(Target where, const char* when)
    {
        SCOPED_TRACE(when);
        if (where == Target::Folder) {
            EXPECT_EQ(Unaccounted(C("target"), false), QStringList());
        } else {
            EXPECT_EQ(Unaccounted(Remote(), false), QStringList());
            EXPECT_EQ(Unaccounted(C("local"), true), QStringList());
        }
    }
};

TEST_P(BackupSafetyMatrix, TwoBackupsWithAFaultInTheSecond)
{
    const StorageKind& kind = StorageKinds().at(GetParam().Kind);
    const Target where = GetParam().Where;
    QList<Fault> faults{Fault::None, Fault::Abort, Fault::Kill};
    if (where == Target::Folder && QByteArray(kind.Name).startsWith("flat"))
        faults << Fault::KillLate;
    if (where != Target::Folder)
        faults << Fault::ServerDown << Fault::Refusing;
    for (const bool managed : {true, false}) {
        for (const Fault fault : faults) {
            SCOPED_TRACE(std::string(kind.Name) + ", " + TargetName(where) + (managed ? ", managed" : ", unmanaged")
                         + ", " + FaultName(fault));
            NewCase();
            MakeSource(GetParam().Kind * 100 + int(fault));
            // A late kill needs a run long enough to be killed halfway through its files.
            if (fault == Fault::KillLate)
                for (int i = 0; i < 80; ++i)
                    restoretest::WriteFile(C(QStringLiteral("src/bulk/d%1/f%2.txt").arg(i % 10).arg(i)),
                                           QByteArray::number(i).repeated(i % 50 + 1));
            MakeCaseProfile(kind, where, managed);
            QStringList log;
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
            const Tree first = ReadTree(C("src"));
            ChangeSource();
            const Tree second = ReadTree(C("src"));

            const int result = FaultyRun(fault, log);
            EXPECT_TRUE(ReadTree(C("src")) == second) << "the source changed";
            const bool keptLocally = where == Target::FtpLocal && (fault == Fault::ServerDown || fault == Fault::Refusing);
            if (fault == Fault::None || keptLocally) {
                EXPECT_EQ(result, jrSuccess) << jobtest::Joined(log);
            } else if (fault != Fault::Kill && fault != Fault::KillLate) {
                EXPECT_TRUE(result == jrErrors || result == jrAborted) << result << "\n" << jobtest::Joined(log);
            }
            auto set = Load();
            ASSERT_GE(set->GetArchiveItems()->Count(), 1);
            // One archive: the purge keeps one, or the old one is replaced; with the server down
            // the purge keeps what it cannot delete there.
            const int expected = managed && keptLocally && fault == Fault::ServerDown ? 2 : 1;
            EXPECT_EQ(set->GetArchiveItems()->Count(), expected) << jobtest::Joined(log);
            if (keptLocally) {
                // The new archive is kept in the local folder until an upload job sends it.
                TArchiveItem* newest = set->GetArchiveItem(set->GetArchiveItems()->Count() - 1);
                EXPECT_TRUE(newest->PublishFailed);
                CheckTargets(where, "before the upload job");
                ASSERT_EQ(RunJob(jkPublish, &log), jrSuccess) << jobtest::Joined(log);
                EXPECT_FALSE(Load()->GetArchiveItem(0)->PublishFailed);
            }
            const bool stored = fault == Fault::None || keptLocally;
            QString restoreLog;
            const Tree restored = RestoreNewest(&restoreLog);
            EXPECT_TRUE(restored == (stored ? second : first)) << TreeDiff(restored, stored ? second : first) << restoreLog.toStdString();
            if (fault != Fault::Kill && fault != Fault::KillLate) {
                CheckTargets(where, "after the second run");
                continue;
            }
            // The next run after a kill completes and clears what the killed one left.
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
            const Tree again = RestoreNewest(&restoreLog);
            EXPECT_TRUE(again == second) << TreeDiff(again, second) << restoreLog.toStdString();
            CheckTargets(where, "after the run that follows the kill");
        }
    }
}

std::vector<MatrixParam> MatrixParams()
{
    std::vector<MatrixParam> out;
    for (int kind = 0; kind < StorageKinds().size(); ++kind)
        for (Target where : {Target::Folder, Target::FtpLocal, Target::FtpDirect})
            out.push_back({kind, where});
    return out;
}

std::string MatrixName(const ::testing::TestParamInfo<MatrixParam>& info)
{
    std::string name = StorageKinds().at(info.param.Kind).Name;
    name += std::string("_") + TargetName(info.param.Where);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupSafetyMatrix, ::testing::ValuesIn(MatrixParams()), MatrixName);

// A cleanup profile that backs up first, over FTP, with the upload failing: the originals stay
// unless the archive is kept in the local folder, and then an upload job brings it to the server
// whole.
class BackupFirstCleanupSafety : public SafetyFixture {};

TEST_F(BackupFirstCleanupSafety, OriginalsSurviveEveryFailedUpload)
{
    for (int k = 0; k < StorageKinds().size(); ++k) {
        for (const Target where : {Target::FtpLocal, Target::FtpDirect}) {
            for (const bool down : {true, false}) {
                const StorageKind& kind = StorageKinds().at(k);
                SCOPED_TRACE(std::string(kind.Name) + ", " + TargetName(where) + (down ? ", server down" : ", refusing"));
                NewCase();
                MakeSource(k + 7);
                const Tree original = ReadTree(C("src"));
                MakeCaseProfile(kind, where, true, [&](TBackupSet& s) {
                    s.BackupSetType = bsCleanup;
                    s.BackupFirst = true;
                    s.SchredMode = shredNone;
                    s.GetBackupItems()->GetItem(0)->FolderParams()->SubFolders = true;
                    Aim(*s.GetTargetFTPConnectionParams(), down ? ClosedPort() : Servers->Refusing.Port);
                });
                QStringList log;
                const int result = RunJob(jkCleanup, &log);
                if (where == Target::FtpDirect) {
                    EXPECT_NE(result, jrSuccess) << jobtest::Joined(log);
                    EXPECT_TRUE(ReadTree(C("src")) == original) << "originals deleted\n" << jobtest::Joined(log);
                    continue;
                }
                // Kept locally: whatever the cleanup deleted is in the local copy, which the upload
                // job sends whole.
                auto set = Load();
                ASSERT_EQ(set->GetArchiveItems()->Count(), 1) << jobtest::Joined(log);
                EXPECT_TRUE(set->GetArchiveItem(0)->PublishFailed);
                AimAt(Servers->Good.Port);
                ASSERT_EQ(RunJob(jkPublish, &log), jrSuccess) << jobtest::Joined(log);
                // The profile stores full paths: the tree below the source's own folder.
                Tree restored;
                const Tree all = RestoreNewest();
                for (auto it = all.begin(); it != all.end(); ++it) {
                    const qsizetype at = it.key().indexOf(Case + "/src/");
                    restored.insert(at < 0 ? it.key() : it.key().mid(at + Case.size() + 5), it.value());
                }
                EXPECT_TRUE(restored == original) << TreeDiff(restored, original);
            }
        }
    }
}

// A one-archive profile with a local copy of its FTP archive writes the new archive into a folder
// it holds open beside the old one. What the job shows (its log, the item it works on) names the
// folders as the user named them, never by the paths through the descriptors the run holds; an
// upload the server refused says where the local copy is kept.
class ShownFolderNames : public SafetyFixture {};

TEST_F(ShownFolderNames, LogLinesNameTheFoldersNeverTheDescriptorsHeld)
{
    for (const StorageKind& kind : StorageKinds())
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(kind.Name) + (refused ? ", upload refused" : ""));
            NewCase();
            MakeSource(11);
            MakeCaseProfile(kind, Target::FtpLocal, false, [](TBackupSet& s) {
                s.LogAllFiles = true;
                s.LogDetailed = true;
                s.FTPUseLocalDirOnlyIfFail = false;
            });
            QStringList log;
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << log.join('\n').toStdString();
            if (refused)
                AimAt(Servers->Refusing.Port);
            QStringList items;
            RunJob(jkBackup, &log, [&](TJobInfo&, int, TZEVJobProgress& p) { items << p.CurrentItem; });
            const QString shown = log.join('\n');
            for (const QString& line : log + items)
                EXPECT_FALSE(line.contains("proc")) << line.toStdString();
            EXPECT_TRUE(shown.contains("[FTP] Uploading: " + CW("local"))) << shown.toStdString();
            if (refused) {
                const QString where = "Local copy of the archive: " + CW("local");
                EXPECT_TRUE(std::any_of(log.cbegin(), log.cend(), [&](const QString& line) {
                    return line.endsWith(where) || line.endsWith(where + "\\");
                })) << shown.toStdString();
            }
        }
}

} // namespace

} // namespace jobs_backup_safety_test
