// A one-archive run's commit (its new archive moved into place, the old one set aside) is its
// point of no return. Before it, any error of the target fails the archive and the old one stays
// byte for byte, listed; after it, whatever fails (the mark, the profile's save, an abort) the
// new archive stays whole at its name, the run fails saying what failed, and the next run ends
// with one listed archive and nothing else of the program's: for a plain copy, an encrypted copy,
// a ZIP and a 7-Zip archive.
#include "jobs_backup_safety_util.h"
#include "jobs_writefault.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <cerrno>

namespace jobs_backup_commit_test {

namespace {

using namespace safetytest;

enum class Fault { TargetWrite, MarkWrite, ProfileSave, Abort };

struct FaultRow {
    const char* Name;
    Fault What;
    const char* Said; // the line that says what failed
};

// Every entry below dir, relative, folders with a "/" at their end.
QStringList EntriesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(dir).relativeFilePath(it.next());
        out << rel + (it.fileInfo().isDir() ? "/" : "");
    }
    out.sort();
    return out;
}

// The names of the program's own work below dir ("_zevb..." and ".zevb..." steps).
QStringList WorkBelow(const QString& dir)
{
    QStringList out;
    for (const QString& entry : EntriesBelow(dir))
        for (const QString& step : entry.split('/', Qt::SkipEmptyParts))
            if (step.startsWith("_zevb") || step.startsWith(".zevb")) {
                out << entry;
                break;
            }
    return out;
}

class CommitIsThePointOfNoReturn : public SafetyFixture {
protected:
    // Whether the archive at its name in the target holds the source's file added by
    // ChangeSource: a copy of it in a plain-copy folder, an entry of a ZIP or 7-Zip archive.
    bool HoldsTheNewFile(const StorageKind& kind)
    {
        const bool flat = QByteArray(kind.Name).startsWith("flat");
        QDirIterator it(C("target"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains("/_zevb"))
                continue;
            if (flat && QFileInfo(path).fileName().startsWith("new:one.txt"))
                return true;
            if (!flat && (path.endsWith(".zip") || path.endsWith(".7z"))) {
                QProcess p;
                p.start("7z", {"l", "-slt", "-p", path});
                if (p.waitForFinished(120000) && p.exitCode() == 0 && p.readAll().contains("new:one.txt"))
                    return true;
            }
        }
        return false;
    }
};

TEST_F(CommitIsThePointOfNoReturn, NothingAfterTheCommitRemovesEitherArchive)
{
    const QList<FaultRow> faults{
        {"a file's write on the target fails (ENOTCONN)", Fault::TargetWrite, nullptr},
        {"the mark's write after the commit fails", Fault::MarkWrite, "Cannot write the mark of the new archive"},
        {"the profile's save after the commit fails", Fault::ProfileSave, "Cannot save backup set"},
        {"the run is aborted while it commits", Fault::Abort, "Job aborted by user."},
    };
    for (const char* kindName : {"flat copy", "flat encrypted", "zip", "7z"}) {
        const StorageKind& kind = KindNamed(kindName);
        for (const FaultRow& fault : faults) {
            SCOPED_TRACE(std::string(kindName) + ", " + fault.Name);
            NewCase();
            MakeSource(7);
            MakeCaseProfile(kind, Target::Folder, false);
            QStringList log;
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
            const Tree before = ReadTree(C("target"));
            const QStringList entries = EntriesBelow(C("target"));
            const int dated = Load()->GetArchiveItem(0)->DateAdded;
            const QString listed = Load()->GetArchiveItem(0)->FileName;
            QThread::msleep(2100); // another DOS time for the new archive
            ChangeSource();

            // The fault, armed where it strikes.
            const QByteArray target = QFileInfo(C("target")).canonicalFilePath().toUtf8() + '/';
            const QByteArray profileFolder = QFileInfo(C("")).canonicalFilePath().toUtf8();
            QByteArray firstFile;
            const writefault::TDisarm disarm;
            const auto reset = qScopeGuard([] { TBackupThread::StepHook = nullptr; });
            if (fault.What == Fault::TargetWrite) {
                // The first file of the new archive the run writes: every write of it fails.
                writefault::Arm(
                    [&](const QByteArray& path) {
                        const QByteArray leaf = path.mid(path.lastIndexOf('/') + 1);
                        // Not the program's own records (a mark is made unnamed first: "#<inode>").
                        if (!path.startsWith(target) || leaf.startsWith(".zevbreplace") || leaf.startsWith(".zevbunfinished")
                            || leaf.startsWith('#'))
                            return false;
                        if (firstFile.isEmpty())
                            firstFile = path;
                        return path == firstFile;
                    },
                    ENOTCONN);
            }
            TBackupThread::StepHook = [&](TBackupThread& job, const QString& step) {
                // Aborted once a file of the new archive is in place: the commit goes on to its end.
                if (fault.What == Fault::Abort && step == "placed")
                    job.AbortByUser();
                if (step != "listing")
                    return;
                if (fault.What == Fault::MarkWrite)
                    writefault::Arm(
                        [&](const QByteArray& path) {
                            // Made unnamed and linked in, a mark's descriptor keeps the name "#<inode>".
                            const QByteArray leaf = path.mid(path.lastIndexOf('/') + 1);
                            return path.startsWith(target) && (leaf.startsWith(".zevbunfinished") || leaf.startsWith('#'));
                        },
                        ENOTCONN);
                if (fault.What == Fault::ProfileSave)
                    writefault::Arm(
                        [&](const QByteArray& path) { return path.left(path.lastIndexOf('/')) == profileFolder; }, EIO);
            };
            const int result = RunJob(jkBackup, &log);
            TBackupThread::StepHook = nullptr;
            writefault::Disarm();
            const QString said = jobtest::Joined(log).c_str();
            EXPECT_NE(result, jrSuccess) << said.toStdString();
            if (fault.What == Fault::Abort) {
                EXPECT_EQ(result, jrAborted);
            }
            if (fault.Said) {
                EXPECT_TRUE(said.contains(fault.Said)) << said.toStdString();
            }
            if (fault.What == Fault::TargetWrite) {
                EXPECT_FALSE(firstFile.isEmpty()) << "no file of the new archive was written";
                EXPECT_TRUE(said.contains("Transport endpoint is not connected")) << said.toStdString();
                // The old archive as it was, listed; nothing of the new one left.
                EXPECT_TRUE(ReadTree(C("target")) == before) << TreeDiff(ReadTree(C("target")), before) << said.toStdString();
                EXPECT_EQ(EntriesBelow(C("target")), entries);
                auto set = Load();
                ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
                EXPECT_EQ(set->GetArchiveItem(0)->FileName, listed);
                EXPECT_EQ(set->GetArchiveItem(0)->DateAdded, dated);
            } else {
                // The new archive whole at its name.
                EXPECT_TRUE(HoldsTheNewFile(kind)) << EntriesBelow(C("target")).join('\n').toStdString() << "\n"
                                                   << said.toStdString();
            }

            // The next run finds the archive in place listed (the saved list says so before it
            // stores its own: by the record's entry where the failed run could not save it), and
            // ends with one listed archive, which restores the source, and nothing else.
            restoretest::WriteFile(C("src/plain/d0/file0.txt"), "the next run's");
            int listedWhenStoring = -1;
            TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
                if (step == "storing" && listedWhenStoring < 0)
                    listedWhenStoring = Load()->GetArchiveItem(0)->DateAdded;
            };
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
            TBackupThread::StepHook = nullptr;
            if (fault.What == Fault::TargetWrite) {
                EXPECT_EQ(listedWhenStoring, dated);
            } else {
                EXPECT_NE(listedWhenStoring, dated) << "the old archive's entry still listed\n" << jobtest::Joined(log);
            }
            if (fault.What == Fault::ProfileSave) {
                EXPECT_TRUE(jobtest::Joined(log).find("Listed the archive an earlier run put in place") != std::string::npos)
                    << jobtest::Joined(log);
            }
            EXPECT_EQ(Load()->GetArchiveItems()->Count(), 1);
            EXPECT_EQ(Unaccounted(C("target"), false), QStringList()) << jobtest::Joined(log);
            EXPECT_EQ(WorkBelow(C("target")), QStringList()) << jobtest::Joined(log);
            const Tree restored = RestoreNewest();
            EXPECT_TRUE(restored == ReadTree(C("src"))) << TreeDiff(restored, ReadTree(C("src")));
            if (HasFailure())
                return;
        }
    }
}

// A profile that keeps its archives' passwords: the archive an earlier run put in place and could
// not list is listed by the next run with the passwords the profile keeps for it, so that it
// opens without asking, also when that next run stops before its own archive is in place.
TEST_F(CommitIsThePointOfNoReturn, TheArchiveListedByTheNextRunKeepsItsPasswords)
{
    for (const char* kindName : {"flat encrypted", "zip"}) {
        SCOPED_TRACE(kindName);
        const StorageKind& kind = KindNamed(kindName);
        NewCase();
        MakeSource(5);
        MakeCaseProfile(kind, Target::Folder, false, [](TBackupSet& s) {
            s.SaveArchivePasswords = true;
            if (s.JobType == jtZip) {
                s.CompEncrypt = true;
                s.SetCompPassword(QStringLiteral("zip-pw 1"));
            }
        });
        const auto passwordOf = [](const TArchiveItem* archive) {
            return archive->AIType == archEncrypted ? archive->GetEncPassword() : archive->GetCompPassword();
        };
        QStringList log;
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        const QString password = passwordOf(Load()->GetArchiveItem(0));
        ASSERT_FALSE(password.isEmpty());
        QThread::msleep(2100);
        ChangeSource();

        // The profile's save after the commit fails.
        const QByteArray profileFolder = QFileInfo(C("")).canonicalFilePath().toUtf8();
        const writefault::TDisarm disarm;
        const auto reset = qScopeGuard([] { TBackupThread::StepHook = nullptr; });
        TBackupThread::StepHook = [&](TBackupThread&, const QString& step) {
            if (step == "listing")
                writefault::Arm([&](const QByteArray& path) { return path.left(path.lastIndexOf('/')) == profileFolder; },
                                EIO);
        };
        ASSERT_NE(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        writefault::Disarm();

        // The next run lists that archive, then is stopped before its own is stored.
        TBackupThread::StepHook = [&](TBackupThread& job, const QString& step) {
            if (step == "storing")
                job.AbortByUser();
        };
        EXPECT_EQ(RunJob(jkBackup, &log), jrAborted) << jobtest::Joined(log);
        TBackupThread::StepHook = nullptr;
        EXPECT_TRUE(jobtest::Joined(log).find("Listed the archive an earlier run put in place") != std::string::npos)
            << jobtest::Joined(log);
        auto set = Load();
        ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
        EXPECT_TRUE(set->GetArchiveItem(0)->HasPassword);
        EXPECT_EQ(passwordOf(set->GetArchiveItem(0)), password);
        if (HasFailure())
            return;
    }
}

} // namespace

} // namespace jobs_backup_commit_test
