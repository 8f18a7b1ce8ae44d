// A restore killed with SIGKILL part way never leaves a half-written file under a final name, and
// a second restore into the same folder completes the tree and leaves no temporaries behind.
#include "jobs_restore_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace jobs_restore_kill_test {

using namespace restoretest;

namespace {

const char kChildDir[] = "ZEVB_RESTORE_KILL_DIR";

// Runs in the child process only: restores the prepared archive of the folder the parent named.
TEST(RestoreKillChild, DISABLED_RunsRestoreOfPreparedFolder)
{
    const QString dir = qEnvironmentVariable(kChildDir);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child of RestoreKillTest";
    ControllerSurroundings around;
    TBackupSetManager controller(&around.Owner, &around.Window);
    if (TZVBSettings* program = GlobalProgramSettings())
        program->TempFolder = WindowsPath(dir + "/tmp");
    TBackupSet profile(WindowsPath(dir + "/Daily.xml"), TBackupSet::cmLoad);
    ASSERT_TRUE(profile.LoadProfileData());
    TArchiveItem* archive = profile.FindArchiveItem("big.zip");
    ASSERT_TRUE(archive);
    archive->RestoreList = QString::fromUtf8(ReadFile(dir + "/selection.txt")).split('\n', Qt::SkipEmptyParts);
    RestoreOwner owner;
    TZEVBJobRequest request;
    request.ProfileFile = profile.FileName;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.TempRoot = WindowsPath(dir + "/jobs");
    request.OwnerProfile = &profile;
    TJobInfo info;
    StartBackupJob(request, info, owner);
    ASSERT_TRUE(WaitForJob(info, 600000));
}

class RestoreKillTest : public RestoreFixture {};

TEST_F(RestoreKillTest, KilledRestoreLeavesNoHalfFileUnderAFinalName)
{
    MakeAwkwardTree(P("src"), 3000);
    QRandomGenerator random(11);
    for (int i = 0; i < 6; ++i) {
        QByteArray data(6 << 20, '\0');
        for (char& c : data)
            c = char(random.bounded(256));
        WriteFile(P(QString("src/big/b%1.bin").arg(i)), data);
    }
    QFile::remove(P("src/link.txt"));
    const QMap<QString, QByteArray> original = ReadTree(P("src"));
    SingleSource("src");
    TArchiveItem* archive = AddArchive("big.zip", storeCompress, archZip);
    ASSERT_TRUE(RunTool("zip", {"-r", "-q", "-1", ArchiveFile(archive), "."}, P("src")));
    const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
    SaveCatalog(archive, rows);
    Profile->CustomRestoreFolder = W("out") + "\\";
    ASSERT_TRUE(Profile->SaveProfile());
    WriteFile(P("selection.txt"), PathsOf(rows).join('\n').toUtf8());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildDir, Dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=RestoreKillChild.DISABLED_RunsRestoreOfPreparedFolder"});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once a good part of the tree is out, while files are still being written.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000 && child.state() == QProcess::Running) {
        QDirIterator it(P("out"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int count = 0;
        while (it.hasNext() && count < 1500) {
            it.next();
            ++count;
        }
        if (count >= 1500)
            break;
        QThread::msleep(5);
    }
    ASSERT_EQ(child.state(), QProcess::Running) << "the restore ended before it could be killed";
    child.kill();
    child.waitForFinished();

    // Every file under its final name is whole; temporaries may stay until the next run.
    const QMap<QString, QByteArray> partial = ReadTree(P("out"));
    int finals = 0;
    for (auto it = partial.begin(); it != partial.end(); ++it) {
        if (!original.contains(it.key()))
            continue; // a temporary of the interrupted run
        ++finals;
        EXPECT_EQ(it.value(), original.value(it.key())) << it.key().toStdString();
    }
    EXPECT_GE(finals, 1000);
    EXPECT_LT(finals, original.size());

    // The next restore completes the tree and clears what the killed one left.
    Profile->RestoreReplaceMode = owmAlways;
    Restore(archive, PathsOf(rows));
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    const QMap<QString, QByteArray> done = ReadTree(P("out"));
    EXPECT_TRUE(done == original) << TreeDiff(done, original);
}

} // namespace

} // namespace jobs_restore_kill_test
