// Synchronisation jobs over real folders and ZIP files: thousands of awkward names both ways, changes
// and deletions through the recorded state, simulation, read-only targets, missing roots and the
// archive read back by unzip.
#include "jobs_sync_testutil.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_sync_test {

using namespace synctest;

namespace {

class JobsSync : public SyncFixture {};

TEST_F(JobsSync, AwkwardNamesBothWaysThenNothingChanges)
{
    const QString left = Posix("L"), right = Posix("R");
    MakeAwkwardTree(left, "left", 1500, true);
    MakeAwkwardTree(right, "right", 700, true);
    // A link to a file travels as the file; a link to a folder is never entered.
    const QString plain = FileAt("left", 0, 1500, true);
    ASSERT_TRUE(QFile::link(left + "/" + plain, left + "/link-to-file"));
    ASSERT_TRUE(QDir().mkpath(Posix("elsewhere/deep")));
    WriteFile(Posix("elsewhere/deep/secret.txt"), "outside");
    ASSERT_TRUE(QFile::link(Posix("elsewhere"), left + "/link-to-folder"));

    const QString profile = SyncProfile("Both", left, right);
    auto first = RunSync(profile);
    ASSERT_EQ(first.Result, 0) << first.Log();
    Tree l = ReadTree(left), r = ReadTree(right);
    l.remove("link-to-folder");
    EXPECT_FALSE(r.contains("link-to-folder"));
    EXPECT_FALSE(r.contains("link-to-folder/deep/secret.txt"));
    EXPECT_EQ(r.value("link-to-file"), l.value(plain));
    EXPECT_EQ(l.size(), 1500 + 700 + 1 + SubFolderCount(1500) + SubFolderCount(700));
    ExpectSameTrees(l, r);
    EXPECT_TRUE(first.Has("Files copied: 2201")) << first.Log();
    EXPECT_EQ(first.Count("Skipping a link that is not a file"), 1) << first.Log();

    auto second = RunSync(profile);
    EXPECT_EQ(second.Result, 0);
    EXPECT_TRUE(second.Has("Files copied: 0")) << second.Log();
    EXPECT_TRUE(second.Has("Files deleted: 0"));
    Tree again = ReadTree(right);
    ExpectSameTrees(r, again);
}

TEST_F(JobsSync, ChangesDeletionsAndConflictsThroughTheRecord)
{
    const QString left = Posix("L"), right = Posix("R");
    for (const char* name : {"a.txt", "b.txt", "both.txt", "gone-right.txt", "ro.txt", "keep/x.txt"}) {
        QDir().mkpath(QFileInfo(left + "/" + name).path());
        WriteFile(left + "/" + name, QByteArray("v1 ") + name);
    }
    QDir().mkpath(left + "/empty-dir");
    QDir().mkpath(left + "/full-dir");
    WriteFile(left + "/full-dir/was.txt", "data");
    const QString profile = SyncProfile("Rec", left, right);
    ASSERT_EQ(RunSync(profile).Result, 0);
    ASSERT_EQ(ReadTree(right).size(), ReadTree(left).size());

    // A change on each side, and a change on both (the newer wins).
    Touch(left + "/a.txt", "v2 left", 100);
    Touch(right + "/b.txt", "v2 right", 100);
    Touch(left + "/both.txt", "both: left older", 100);
    Touch(right + "/both.txt", "both: right newer", 200);
    auto run = RunSync(profile);
    ASSERT_EQ(run.Result, 0) << run.Log();
    EXPECT_EQ(ReadFile(right + "/a.txt"), "v2 left");
    EXPECT_EQ(ReadFile(left + "/b.txt"), "v2 right");
    EXPECT_EQ(ReadFile(left + "/both.txt"), "both: right newer");
    EXPECT_TRUE(run.Has("Files copied: 3")) << run.Log();

    // The right side is the master from now on: what went from it goes from the left; a new left
    // file that the right never had stays; a non-empty folder stays.
    ASSERT_TRUE(QFile::remove(right + "/gone-right.txt"));
    ASSERT_TRUE(QDir(right + "/empty-dir").removeRecursively());
    ASSERT_TRUE(QDir(right + "/full-dir").removeRecursively());
    WriteFile(left + "/new-left.txt", "never on the right");
    WriteFile(left + "/full-dir/stays.txt", "new, never on the right");
    const QString master = SyncProfile("Rec", left, right, [](TZEVSyncParams& p) {
        p.SyncCopyLR = false;
        p.SyncDeleteRL = true;
    });
    run = RunSync(master);
    ASSERT_EQ(run.Result, 0) << run.Log();
    EXPECT_FALSE(QFile::exists(left + "/gone-right.txt"));
    EXPECT_TRUE(QFile::exists(left + "/new-left.txt"));
    EXPECT_FALSE(QDir(left + "/empty-dir").exists());
    EXPECT_FALSE(QFile::exists(left + "/full-dir/was.txt"));
    EXPECT_TRUE(QFile::exists(left + "/full-dir/stays.txt"));
    EXPECT_EQ(run.Count("Deleting folder"), 1) << run.Log();
    EXPECT_FALSE(run.Has("full-dir\\stays.txt")) << run.Log();
    EXPECT_FALSE(run.Has("Cannot delete folder")) << run.Log();
    EXPECT_TRUE(run.Has("Files deleted: 2")) << run.Log();

    // A read-only target is replaced only when the item allows it.
    Touch(left + "/ro.txt", "v2 ro", 300);
    ASSERT_EQ(::chmod(QFile::encodeName(right + "/ro.txt").constData(), 0444), 0);
    run = RunSync(profile);
    EXPECT_EQ(ReadFile(right + "/ro.txt"), "v1 ro.txt");
    EXPECT_TRUE(run.Has("[SYNC] Failed to copy: " + W(left + "/ro.txt"))) << run.Log();
    EXPECT_TRUE(run.Has("(The target file is read-only.)")) << run.Log();
    EXPECT_EQ(run.Result, 1) << "a file left unsynchronised fails the run";
    const QString overwrite = SyncProfile("Rec", left, right, [](TZEVSyncParams& p) { p.OverWriteReadOnlyFiles = true; });
    run = RunSync(overwrite);
    EXPECT_EQ(ReadFile(right + "/ro.txt"), "v2 ro");
}

// The recorded state after each run is exactly one row per file with its sizes, whether the rows
// are rewritten (a damaged record: a path recorded twice) or only the changed ones are written.
TEST_F(JobsSync, TheRecordFollowsTheTreesRowByRow)
{
    const QString left = Posix("L"), right = Posix("R");
    MakeAwkwardTree(left, "rec", 400, true);
    const QString profile = SyncProfile("RowByRow", left, right);
    auto rows = [&] {
        TZEVBMainCatalog catalog;
        catalog.FileName = ChangeFileExt(profile, ".mcd");
        QMultiMap<QString, QString> found;
        if (catalog.OpenMainCatalog())
            return found;
        auto q = catalog.Database->OpenQuery("SELECT FPWT03, FPLN01, FPLN02, FPLN05, FPLN06 FROM tblP02");
        for (; !q->Eof(); q->Next())
            found.insert(q->FieldAsWideString("FPWT03"), q->FieldAsWideString("FPLN01") + " " + q->FieldAsWideString("FPLN02")
                                                             + " " + q->FieldAsWideString("FPLN05") + " "
                                                             + q->FieldAsWideString("FPLN06"));
        return found;
    };
    auto expected = [&] {
        QMultiMap<QString, QString> want;
        const Tree l = ReadTree(left), r = ReadTree(right);
        EXPECT_EQ(l, r);
        for (auto it = l.cbegin(); it != l.cend(); ++it)
            if (!it.key().endsWith('/'))
                want.insert(QString(it.key()).replace('/', '\\'),
                            QStringLiteral("1 %1 1 %1").arg(it.value().size()));
        return want;
    };
    ASSERT_EQ(RunSync(profile).Result, 0);
    ASSERT_EQ(rows().size(), 400);
    EXPECT_EQ(rows(), expected());

    const QString changed = FileAt("rec", 3, 400, true);
    for (int round = 0; round < 2; ++round) {
        const QString gone = FileAt("rec", 5 + round, 400, true);
        if (round == 0) {
            // A stale second row of one path: the whole record is written again.
            TZEVBMainCatalog catalog;
            catalog.FileName = ChangeFileExt(profile, ".mcd");
            ASSERT_EQ(catalog.OpenMainCatalog(), 0);
            TZEVBSyncInfo stale;
            stale.Path = QString(FileAt("rec", 7, 400, true)).replace('/', '\\');
            stale.ItemID = "sync-item-1";
            stale.LeftExists = stale.RightExists = true;
            stale.LeftSize = stale.RightSize = 999999;
            ASSERT_TRUE(catalog.SyncTable.AddSyncRow(stale));
        }
        Touch(left + "/" + changed, QByteArray("changed in round ") + QByteArray::number(round) + " of the test", 100 + round * 100);
        ASSERT_TRUE(QFile::remove(left + "/" + gone));
        ASSERT_TRUE(QFile::remove(right + "/" + gone));
        WriteFile(right + QStringLiteral("/new right %1 ü.txt").arg(round), "from the right");
        auto run = RunSync(profile);
        ASSERT_EQ(run.Result, 0) << run.Log();
        EXPECT_EQ(rows(), expected()) << "round " << round;
    }
}

TEST_F(JobsSync, SimulationChangesNothingAndCountsTheRealRun)
{
    const QString left = Posix("L"), right = Posix("R");
    MakeAwkwardTree(left, "l", 60, false);
    MakeAwkwardTree(right, "r", 40, false);
    const QString profile = SyncProfile("Sim", left, right);
    const Tree beforeL = ReadTree(left), beforeR = ReadTree(right);
    auto sim = RunSync(profile, true);
    ASSERT_EQ(sim.Result, 0) << sim.Log();
    ExpectSameTrees(ReadTree(left), beforeL);
    ExpectSameTrees(ReadTree(right), beforeR);
    EXPECT_EQ(CatalogRows(profile), 0);
    {
        TBackupSet untouched(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(untouched.LoadProfileData());
        EXPECT_EQ(untouched.LastRunDateTime, 0);
    }
    auto real = RunSync(profile);
    ASSERT_EQ(real.Result, 0);
    // The simulation's counters say that they are simulated, and count what the real run does.
    QStringList simulated = sim.Lines("Files copied");
    simulated.replaceInStrings(" (simulated):", ":");
    EXPECT_EQ(simulated, real.Lines("Files copied"));
    EXPECT_TRUE(real.Has("Files copied: 100")) << real.Log();
    EXPECT_EQ(CatalogRows(profile), 100);
    // Only the real run is recorded as the profile's last run.
    TBackupSet saved(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    EXPECT_NE(saved.LastRunDateTime, 0);
}

TEST_F(JobsSync, CatalogOffClearsTheItemsRows)
{
    const QString left = Posix("L"), right = Posix("R");
    MakeAwkwardTree(left, "l", 10, false);
    const QString profile = SyncProfile("Cat", left, right);
    ASSERT_EQ(RunSync(profile).Result, 0);
    EXPECT_EQ(CatalogRows(profile), 10);
    const QString off = SyncProfile("Cat", left, right, [](TZEVSyncParams& p) { p.UseSyncCatalog = false; });
    ASSERT_EQ(RunSync(off).Result, 0);
    EXPECT_EQ(CatalogRows(profile), 0);
}

TEST_F(JobsSync, MissingLeftRootDeletesNothingOnTheRight)
{
    const QString left = Posix("mnt/usb/data"), right = Posix("R");
    MakeAwkwardTree(left, "l", 30, false);
    const auto mirror = [](TZEVSyncParams& p) {
        p.SyncCopyRL = false;
        p.SyncDeleteLR = true;
    };
    const QString profile = SyncProfile("Usb", left, right, mirror);
    ASSERT_EQ(RunSync(profile).Result, 0);
    const Tree before = ReadTree(right);
    ASSERT_EQ(before.size(), 30 + SubFolderCount(30));
    // The medium is gone: its mount point reads as an empty new folder, not as emptied.
    ASSERT_TRUE(QDir(Posix("mnt/usb")).removeRecursively());
    auto run = RunSync(profile);
    EXPECT_EQ(run.Result, 0) << run.Log();
    ExpectSameTrees(ReadTree(right), before);
    EXPECT_TRUE(run.Has("Files deleted: 0")) << run.Log();
}

TEST_F(JobsSync, InvalidItemIsReportedAndTheJobGoesOn)
{
    const QString left = Posix("L");
    MakeAwkwardTree(left, "l", 3, false);
    const QString profile = SyncProfile("Same", left, left);
    auto run = RunSync(profile);
    EXPECT_EQ(run.Result, 1); // an item left undone fails the job
    EXPECT_TRUE(run.Has("[SYNC] Left and right path are the same.")) << run.Log();
    // Folders that differ only in case are two folders here.
    const QString other = Posix("l");
    const QString twin = SyncProfile("Twin", left, other);
    run = RunSync(twin);
    EXPECT_FALSE(run.Has("are the same")) << run.Log();
    EXPECT_EQ(ReadTree(other).size(), ReadTree(left).size());
}

// ---- ZIP right side ---------------------------------------------------------------------------------

TEST_F(JobsSync, ZipFileBothWaysReadBackByUnzip)
{
    const QString left = Posix("L"), zip = Posix("out/sync.zip");
    MakeAwkwardTree(left, "left", 800, false);
    const QString profile = SyncProfile("Zip", left, zip, {}, true);
    auto first = RunSync(profile);
    ASSERT_EQ(first.Result, 0) << first.Log();
    EXPECT_TRUE(first.Has("Files copied: 800")) << first.Log();

    // unzip reads every file back as it was.
    const QString out = Posix("unzipped");
    QDir().mkpath(out);
    QProcess unzip;
    unzip.start("unzip", {"-qq", "-o", zip, "-d", out});
    ASSERT_TRUE(unzip.waitForFinished(120000));
    ASSERT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
    Tree l = ReadTree(left), u = ReadTree(out);
    ExpectSameFiles(l, u);

    // A second run changes nothing, in the archive or on the left.
    const QByteArray zipBefore = ReadFile(zip);
    auto second = RunSync(profile);
    EXPECT_TRUE(second.Has("Files copied: 0")) << second.Log();
    EXPECT_EQ(ReadFile(zip), zipBefore);

    // A change in the archive (made by zip) comes back; a left change goes in; a left deletion
    // leaves the archive through the record when the right is the mirror.
    const QString inZip = FileAt("left", 0, 800, false), leftChange = FileAt("left", 10, 800, false),
                  leftGone = FileAt("left", 20, 800, false);
    QDir().mkpath(QFileInfo(Posix("edit/" + inZip)).path());
    WriteFile(Posix("edit/" + inZip), "changed inside the archive");
    QProcess zipTool;
    zipTool.setWorkingDirectory(Posix("edit"));
    zipTool.start("zip", {"-q", zip, inZip});
    ASSERT_TRUE(zipTool.waitForFinished(60000));
    ASSERT_EQ(zipTool.exitCode(), 0);
    Touch(left + "/" + leftChange, "changed on the left", 400);
    auto third = RunSync(profile);
    ASSERT_EQ(third.Result, 0) << third.Log();
    EXPECT_EQ(ReadFile(left + "/" + inZip), "changed inside the archive");
    EXPECT_TRUE(third.Has("Files copied: 2")) << third.Log();

    ASSERT_TRUE(QFile::remove(left + "/" + leftGone));
    const QString mirror = SyncProfile("Zip", left, zip, [](TZEVSyncParams& p) {
        p.SyncCopyRL = false;
        p.SyncDeleteLR = true;
    }, true);
    auto fourth = RunSync(mirror);
    ASSERT_EQ(fourth.Result, 0) << fourth.Log();
    EXPECT_TRUE(fourth.Has("Files deleted: 1")) << fourth.Log().substr(fourth.Log().size() > 3000 ? fourth.Log().size() - 3000 : 0);
    QProcess list;
    list.start("unzip", {"-Z1", zip});
    ASSERT_TRUE(list.waitForFinished(60000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_FALSE(names.contains(leftGone));
    EXPECT_TRUE(names.contains(leftChange));
    auto fifth = RunSync(mirror);
    EXPECT_TRUE(fifth.Has("Files copied: 0")) << fifth.Log();
    EXPECT_TRUE(fifth.Has("Files deleted: 0")) << fifth.Log();
}

// A ZIP side cut short is read as it is, never repaired: what it lost would look deleted. The
// item fails, nothing on the left goes, and the archive stays as it was.
TEST_F(JobsSync, DamagedZipSideDeletesNothing)
{
    const QString left = Posix("L"), zip = Posix("out/cut.zip");
    MakeAwkwardTree(left, "left", 20, false);
    const QString profile = SyncProfile("Cut", left, zip, {}, true);
    ASSERT_EQ(RunSync(profile).Result, 0);
    const Tree before = ReadTree(left);
    QFile cut(zip);
    ASSERT_TRUE(cut.resize(cut.size() * 40 / 100));
    const QByteArray damaged = ReadFile(zip);
    const QString mirror = SyncProfile("Cut", left, zip, [](TZEVSyncParams& p) {
        p.SyncCopyLR = false;
        p.SyncDeleteRL = true;
    }, true);
    auto run = RunSync(mirror);
    EXPECT_EQ(run.Result, 1) << run.Log();
    ExpectSameTrees(ReadTree(left), before);
    EXPECT_TRUE(run.Has("[ZIP] Cannot open archive")) << run.Log();
    EXPECT_FALSE(run.Has("Deleting")) << run.Log();
    EXPECT_EQ(ReadFile(zip), damaged);
}

// Names that would leave the folder are refused; so are names with "." steps, which are a second
// name of a file the other side lists under its plain name ("./a/x.txt" beside "a/x.txt"): taken
// as a file of their own, the archive's older copy replaced the user's newer one.
TEST_F(JobsSync, ZipEntriesOutsideTheFolderAreRefused)
{
    const QString left = Posix("work/L"), zip = Posix("evil.zip");
    QDir().mkpath(left + "/a");
    WriteFile(left + "/a/x.txt", "the user's newer x");
    // An archive with "../x", an absolute name and "./" names, written by Python.
    QProcess py;
    py.start("/usr/bin/python3", {"-c",
                                  "import zipfile,sys\n"
                                  "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                  "z.writestr('../x','escaped')\n"
                                  "z.writestr('ok.txt','fine')\n"
                                  "z.writestr(zipfile.ZipInfo('./a/x.txt',(2001,2,3,4,5,6)),'older x')\n"
                                  "z.writestr(zipfile.ZipInfo('a/./y.txt',(2001,2,3,4,5,6)),'y')\n"
                                  "z.close()\n",
                                  zip});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QString profile = SyncProfile("Evil", left, zip, {}, true);
    auto run = RunSync(profile);
    EXPECT_EQ(run.Result, 0) << run.Log();
    EXPECT_FALSE(QFile::exists(Posix("work/x")));
    EXPECT_EQ(ReadFile(left + "/ok.txt"), "fine");
    EXPECT_EQ(ReadFile(left + "/a/x.txt"), "the user's newer x") << run.Log();
    EXPECT_FALSE(QFile::exists(left + "/a/y.txt")) << run.Log();
    EXPECT_EQ(run.Count("Skipping an unsafe name in the archive"), 3) << run.Log();
}

} // namespace

namespace {

// The child half of the kill test: runs the synchronisation named by the environment.
TEST_F(JobsSync, KillChild)
{
    const QString profile = qEnvironmentVariable("ZEVB_SYNC_KILL_PROFILE");
    if (profile.isEmpty())
        GTEST_SKIP() << "run by KilledMidwayThenRerunLosesNothing";
    RunSync(profile);
}

using jobtest::CountFiles;

// What both sides hold after a complete run: the files of each.
Tree Merged(Tree left, const Tree& right)
{
    for (auto it = right.constBegin(); it != right.constEnd(); ++it)
        left.insert(it.key(), it.value());
    return left;
}

TEST_F(JobsSync, KilledMidwayThenRerunLosesNothing)
{
    const QString left = Posix("L"), right = Posix("R");
    MakeAwkwardTree(left, "left", 3000, true);
    MakeAwkwardTree(right, "right", 1000, true);
    const Tree rightBefore = ReadTree(right);
    const Tree expected = Merged(ReadTree(left), rightBefore);
    const QString profile = SyncProfile("Kill", left, right);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEVB_SYNC_KILL_PROFILE", profile);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=JobsSync.KillChild"});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    while (CountFiles(right) < 1000 + 600 && timer.elapsed() < 120000 && child.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_EQ(child.state(), QProcess::Running) << "the synchronisation ended before the kill";
    child.kill(); // SIGKILL
    child.waitForFinished();
    const int copiedBefore = CountFiles(right) - 1000;
    ASSERT_GT(copiedBefore, 500);
    ASSERT_LT(copiedBefore, 3000);

    auto rerun = RunSync(profile);
    ASSERT_EQ(rerun.Result, 0) << rerun.Log();
    ExpectSameTrees(ReadTree(left), expected);
    // The work file of the copy that the kill interrupted is gone with the next run.
    ExpectSameTrees(ReadTree(right), expected);
    auto again = RunSync(profile);
    EXPECT_TRUE(again.Has("Files copied: 0")) << again.Log();
}

// Work files that a stopped run left on either side go at the next run; one that a copy still
// holds (its lock) stays, and so does a file that only looks like one.
TEST_F(JobsSync, StaleWorkFilesGoAndOnesInUseStay)
{
    const QString left = Posix("L"), right = Posix("R");
    QDir().mkpath(left);
    QDir().mkpath(right + "/sub");
    WriteFile(left + "/a.txt", "a");
    WriteFile(left + "/.zevbcopy-Stale1", "half a copy");
    WriteFile(right + "/sub/.zevbcopy-Stale2", "half a copy");
    WriteFile(right + "/.zevbcopy-Held01", "a copy in work");
    WriteFile(right + "/.zevbcopy-long-name", "the user's own file");
    const int held = ::open(QFile::encodeName(right + "/.zevbcopy-Held01").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    auto run = RunSync(SyncProfile("Work", left, right));
    ::close(held);
    EXPECT_EQ(run.Result, 0) << run.Log();
    EXPECT_EQ(run.Count("Removed an unfinished copy of an earlier run"), 2) << run.Log();
    EXPECT_FALSE(QFile::exists(left + "/.zevbcopy-Stale1"));
    EXPECT_FALSE(QFile::exists(right + "/sub/.zevbcopy-Stale2"));
    EXPECT_TRUE(QFile::exists(right + "/.zevbcopy-Held01"));
    EXPECT_EQ(ReadFile(right + "/.zevbcopy-long-name"), "the user's own file");
    EXPECT_EQ(ReadFile(right + "/a.txt"), "a");
    EXPECT_EQ(ReadFile(left + "/.zevbcopy-long-name"), "the user's own file") << "a file named like one is synchronised";
}

// A right side that fills up: the copies that fit go in, the others fail and are not recorded as
// done, nothing that was there is lost and no temporary file stays; with room again the next run
// completes the work, and the one after it has nothing left to do.
TEST_F(JobsSync, FullDiskThenRoomAgainCompletesTheWork)
{
    const QString left = Posix("L"), right = Posix("R");
    MakeAwkwardTree(left, "left", 600, true);
    ASSERT_TRUE(QDir().mkpath(right));
    jobtest::SmallDisk disk(right, "size=1m");
    if (!disk.Error.empty())
        GTEST_SKIP() << disk.Error;
    MakeAwkwardTree(right, "right", 40, true);
    const Tree rightBefore = ReadTree(right);
    const Tree expected = Merged(ReadTree(left), rightBefore);
    const QString profile = SyncProfile("Full", left, right);

    auto first = RunSync(profile);
    // Each copy that did not fit is a failure of its own, with its reason, and the job fails.
    EXPECT_EQ(first.Result, 1) << first.Log();
    EXPECT_GT(first.Count("Failed to copy"), 100) << first.Log();
    EXPECT_EQ(first.Count("Failed to copy"), first.Count("(No space left on device.)")) << first.Log();
    const Tree r = ReadTree(right);
    for (auto it = rightBefore.constBegin(); it != rightBefore.constEnd(); ++it)
        EXPECT_EQ(r.value(it.key()), it.value()) << it.key().toStdString();
    int copied = 0;
    for (auto it = r.constBegin(); it != r.constEnd(); ++it) {
        EXPECT_FALSE(QFileInfo(it.key()).fileName().startsWith(".zevbcopy-")) << it.key().toStdString();
        if (!it.key().endsWith('/') && !rightBefore.contains(it.key())) {
            EXPECT_EQ(it.value(), expected.value(it.key())) << it.key().toStdString();
            ++copied;
        }
    }
    EXPECT_GT(copied, 0);
    EXPECT_LT(copied, 600);
    ExpectSameTrees(ReadTree(left), expected);

    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(right).constData(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
    auto second = RunSync(profile);
    ASSERT_EQ(second.Result, 0) << second.Log();
    EXPECT_TRUE(second.Has(QStringLiteral("Files copied: %1").arg(600 - copied))) << second.Log();
    ExpectSameTrees(ReadTree(right), expected);
    ExpectSameTrees(ReadTree(left), expected);
    auto third = RunSync(profile);
    EXPECT_TRUE(third.Has("Files copied: 0")) << third.Log();
}

// The entry names of a ZIP file, as unzip lists them.
QStringList ZipNames(const QString& zip)
{
    QProcess unzip;
    unzip.start("unzip", {"-Z1", zip});
    if (!unzip.waitForFinished(60000))
        return {};
    return QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Random bytes: a ZIP archive stores them at their size.
QByteArray Noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Names no side can hold as they are (a backslash, a Latin-1 byte, a folder with a backslash)
// are left out of the synchronisation, and each fails the run like a file that failed to copy:
// the run ends with errors, counts 3, is recorded as run, and the log names each entry as it is on
// the disk. One the pair's filter leaves out is neither synchronised nor counted.
TEST_F(JobsSync, NamesNoSideCanHoldAreCountedAndFailTheRun)
{
    const QString left = Posix("L"), right = Posix("R");
    ASSERT_TRUE(QDir().mkpath(right));
    ASSERT_TRUE(QDir().mkpath(left + "/sub"));
    WriteFile(left + "/a.txt", "a");
    WriteFile(left + "/sub/b.txt", "b");
    const QByteArray raw = QFile::encodeName(left) + '/';
    ASSERT_EQ(::mkdir((raw + "dir\\with").constData(), 0755), 0);
    for (const QByteArray& name : {QByteArray("x\\y.txt"), QByteArray("caf\xe9.txt"), QByteArray("dir\\with/in.txt"),
                                   QByteArray("skip\\me.log")}) {
        const int fd = ::open((raw + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ASSERT_EQ(::write(fd, "data", 4), 4);
        ::close(fd);
    }
    Customise = [](TBackupItem& item) {
        TBackupFilterCollection* exclude = item.FolderParams()->GetFilterOptions()->GetExcludeFilters();
        exclude->FiltersEnabled = true;
        TBackupFilterItem* logs = exclude->Add();
        logs->MasksEnabled = true;
        logs->GetMasks()->Add()->FileExts = "*.log";
    };
    const QString profile = SyncProfile("Unfit", left, right);
    Customise = nullptr;
    const SyncRun run = RunSync(profile);
    EXPECT_EQ(run.Result, 1) << run.Log();
    EXPECT_TRUE(run.Has("Failed to process: 3")) << run.Log();
    EXPECT_TRUE(run.Has("Files copied: 2")) << run.Log();
    const struct {
        const char* Line;
        QString Shown;
    } expected[] = {
        {"Skipping a name that holds \"\\\"", left + "/x\\y.txt"},
        {"Skipping a name that is not valid UTF-8", left + "/caf%E9.txt"},
        {"Skipping a name that holds \"\\\"", left + "/dir\\with"},
    };
    for (const auto& e : expected) {
        const QString line = "[SYNC] " + QString::fromUtf8(e.Line) + ": " + e.Shown
                             + " (rename it, or exclude it in the filters)";
        EXPECT_EQ(run.TextLog.count(line), 1) << line.toStdString() << "\n" << run.Log();
    }
    EXPECT_FALSE(run.Has("skip")) << run.Log();
    const Tree r = ReadTree(right);
    EXPECT_EQ(QStringList(r.keys()), QStringList({"a.txt", "sub/", "sub/b.txt"}))
        << QStringList(r.keys()).join(", ").toStdString();
    // Ended with errors, it ran all the same: its run is recorded.
    TBackupSet saved(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    EXPECT_NE(saved.LastRunDateTime, 0);
    std::filesystem::remove_all(raw.constData()); // by bytes: Qt cannot name every entry
}

// A copy that fails, each way, between folders and with a ZIP file: a disk with room for two of
// three files, or a source file the job cannot read. The failure is logged with the system's
// reason and counted, the job fails, the file is not taken for synchronised, and once the fault
// is gone the next run copies exactly that file.
TEST_F(JobsSync, FailedCopiesFailTheJobWithTheirReason)
{
    struct TCase {
        const char* Name;
        bool Zip; // the right side is a ZIP file
        bool RightToLeft;
        bool FullDisk; // else one source file cannot be read
        const char* Reason;
    };
    const TCase cases[] = {
        {"folder-lr-full", false, false, true, "(No space left on device.)"},
        {"folder-rl-full", false, true, true, "(No space left on device.)"},
        {"folder-lr-unreadable", false, false, false, "(Permission denied.)"},
        {"folder-rl-unreadable", false, true, false, "(Permission denied.)"},
        {"zip-add-unreadable", true, false, false, "(Permission denied.)"},
        {"zip-extract-full", true, true, true, "(No space left on device.)"},
    };
    const int size = 8 << 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString base = Posix(c.Name);
        const QString left = base + "/L", right = base + (c.Zip ? "/R.zip" : "/R");
        ASSERT_TRUE(QDir().mkpath(left));
        if (!c.Zip) {
            ASSERT_TRUE(QDir().mkpath(right));
        }
        // The side the files come from gets them; the other side may be a small disk.
        const QString from = c.RightToLeft ? (c.Zip ? base + "/seed" : right) : left;
        const QString to = c.RightToLeft ? left : right;
        ASSERT_TRUE(QDir().mkpath(from));
        const QStringList names = {"a.bin", "b.bin", "c.bin"};
        for (int i = 0; i < 3; ++i)
            WriteFile(from + "/" + names[i], c.FullDisk ? Noise(size, quint32(i + 1)) : QByteArray("data ") + names[i].toUtf8());
        if (c.Zip && c.RightToLeft) {
            auto seeded = RunSync(SyncProfile(QString(c.Name) + "-seed", from, right, {}, true));
            ASSERT_EQ(seeded.Result, 0) << seeded.Log();
        }
        std::unique_ptr<jobtest::SmallDisk> disk;
        if (c.FullDisk) {
            disk = std::make_unique<jobtest::SmallDisk>(to, "size=20m");
            if (!disk->Error.empty())
                GTEST_SKIP() << disk->Error;
        }
        const QString unreadable = from + "/b.bin";
        if (!c.FullDisk) {
            ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
        }
        const QString profile = SyncProfile(c.Name, left, right, {}, c.Zip);
        const QString failed = RunWithOneFailedCopy(profile, c.Reason);
        QString missing; // the file that did not arrive
        for (const QString& name : names) {
            const bool there = c.Zip && !c.RightToLeft ? ZipNames(right).contains(name) : QFileInfo::exists(to + "/" + name);
            if (!there) {
                EXPECT_TRUE(missing.isEmpty()) << name.toStdString();
                missing = name;
            }
        }
        EXPECT_TRUE(failed.contains(c.FullDisk ? missing : QStringLiteral("b.bin"))) << failed.toStdString();
        if (!c.FullDisk) {
            EXPECT_EQ(missing, "b.bin");
        }
        // No work file stays: the target holds the two copies (beside the ZIP file, the three sources).
        const int files = c.Zip && !c.RightToLeft ? jobtest::CountFiles(base) - 2 : jobtest::CountFiles(to);
        EXPECT_EQ(files, 2) << "a work file stayed";

        // The fault gone: the file that failed is the one copied now.
        RunWithFaultMended(profile, c.FullDisk, to, unreadable);
    }
}

} // namespace

} // namespace jobs_sync_test
