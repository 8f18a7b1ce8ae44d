// The cleanup run over real trees: selection by mask and age among thousands of awkward names,
// shredding seen through a second hard link, links and everything outside the item left alone,
// folders, the temporary folder, failures, simulation, and registry keys and values.
#include "jobs_cleanup_testutil.h"

#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevregistry.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/zevactions.h"
#include "profile/zevparams.h"
#include "profiles/backupsetmanager.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace jobs_cleanup_test {

using namespace jobtest;
using namespace zevb::platform;

namespace {

// Runs cleanup jobs end to end and judges them by what they leave behind. The tests lay out files
// or registry keys, build a profile, pass it to RunCleanupJob with a recording owner, and then
// compare the log, the outcome and the remaining data. Profiles get folder paths in Windows form
// through Win(), while the tests' own file calls use Posix() on the same relative names. The tree
// has to be complete before the job starts, because the owner's result and log are read only after
// it. The time below lies 90 days back, well past the 30 days used by the age filter.
const qint64 kOld = QDateTime::currentSecsSinceEpoch() - 90 * 86400;

// Adds file helpers and ready-made profiles to the shared fixture. Relative names keep the item
// ("src"), the archive folder ("target") and the untouched data ("outside") side by side under one
// root, so no test has to spell out a full path.
class JobsCleanup : public CleanupFixture {
protected:
    // Creates missing parent folders and replaces existing content. An mtime of 0 means "leave the
    // current time", so a file cannot be dated to the epoch itself. The ASSERT macros return from
    // this helper only: the calling test is marked as failed but goes on.
    void Write(const QString& rel, const QByteArray& data, qint64 mtime = 0)
    {
        const QString path = Posix(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
        f.write(data);
        f.close();
        // The time is set after the file is closed, since writing the data would move it to now
        // again.
        if (mtime) {
            struct utimbuf t {mtime, mtime};
            ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &t), 0);
        }
    }
    // Looks at the name itself and not at what it points to, so a symbolic link counts as present
    // even when its target is gone. That is what lets the tests tell a removed link from a removed
    // target.
    bool Exists(const QString& rel) const
    {
        struct stat st;
        return ::lstat(QFile::encodeName(Posix(rel)).constData(), &st) == 0;
    }
    // Gives an empty array both for an empty file and for one that cannot be opened, so only a
    // comparison with non-empty content also proves that the file is there. Unlike Exists, it
    // follows symbolic links.
    QByteArray Read(const QString& rel) const
    {
        QFile f(Posix(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A backup part first, into a ZIP archive in "target"; subfolders deleted.
    void BackupFirstToZip(TBackupSet& s, TBackupItem& item)
    {
        // The archive folder lies beside "src", not in it, so the new archive is never among the
        // files that the cleanup gathers.
        QDir().mkpath(Posix("target"));
        s.BackupFirst = true;
        s.SetTargetDir(Win(QStringLiteral("target")));
        s.ArchiveStorageType = storeCompress;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        // Overrides the false that FolderProfile sets, which works because FolderProfile calls its
        // edit function last.
        item.FolderParams()->DeleteSubFolders = true;
    }

    // A cleanup profile over the folder "src" (with its subfolders).
    QString FolderProfile(const std::function<void(TBackupSet&, TBackupItem&)>& edit = {})
    {
        return MakeProfile(QStringLiteral("clean"), [&](TBackupSet& set) {
            set.BackupSetType = bsCleanup;
            set.SchredMode = shredNone;
            set.LogAllFiles = true;
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            item->FolderParams()->SubFolders = true;
            // Both folder options start as off, so a test that expects folders to go has to switch
            // them on in its edit function.
            item->FolderParams()->DeleteSubFolders = false;
            item->FolderParams()->DeleteMainFolder = false;
            // The edit runs after all defaults are set, so it can override any of them, add
            // further items or even clear the item list.
            if (edit)
                edit(set, *item);
        });
    }
};

// Only files older than 30 days that match "*.tmp,*.log" go, among 3,000 names with ":", case
// twins, non-ASCII letters and blanks; read-only ones too. A link to an outside file goes as a
// link; a link to an outside folder is not entered; nothing outside the item changes.
TEST_F(JobsCleanup, MaskAndAgeAmongThousandsOfAwkwardNames)
{
    // Every name made below goes into one of the two lists, and the length of the first one is
    // also the expected count in the log.
    QStringList gone, kept;
    const QStringList stems = {"a:b %1", "Twin%1", "ünï €%1", "sp ace %1", "semi;colon'%1\"", "x%1"};
    for (int i = 0; i < 500; ++i) {
        // The remainders by 10 and by 3 combine into 30 different folders, so the names are spread
        // over many small folders. For i = 47 the folder is "src/d7/sub 2/".
        const QString dir = QStringLiteral("src/d%1/sub %2/").arg(i % 10).arg(i % 3);
        for (int s = 0; s < stems.size(); ++s) {
            const QString stem = stems[s].arg(i);
            // Age alternates along i and s, so each stem has 250 old and 250 new files. With five
            // stems matching the masks, 5 * 250 = 1250 of these files have to go.
            const bool old = (i + s) % 2 == 0;
            // The ".txt" stem never matches the masks, so its old files show that age alone is not
            // enough, just as the new ".tmp" and ".log" files show that a matching name alone is
            // not.
            const QString ext = s == 3 ? QStringLiteral(".log") : s == 5 ? QStringLiteral(".txt") : QStringLiteral(".tmp");
            const QString rel = dir + stem + ext;
            // Sizes run from 0 to 6 bytes, so empty files are covered as well.
            Write(rel, QByteArray(i % 7, 'x'), old ? kOld : 0);
            (old && s != 5 ? gone : kept) << rel;
        }
        // The case twin of "Twin" is always new: it stays whatever happens to its twin.
        Write(dir + QStringLiteral("twin%1.tmp").arg(i), "new");
        // For odd i the capitalised twin is old and goes. For i = 1, "Twin1.tmp" is deleted and
        // "twin1.tmp" in the same folder has to survive, which fails if a name is looked up
        // without regard to case.
        kept << dir + QStringLiteral("twin%1.tmp").arg(i);
    }
    for (int i = 0; i < 20; ++i) {
        // The capital extension has to match the lower-case mask "*.tmp", so masks are expected to
        // ignore case even though the deletion must not.
        const QString rel = QStringLiteral("src/ro/readonly %1.TMP").arg(i);
        Write(rel, "ro", kOld);
        // Changing the mode leaves the modification time alone, so the file still counts as old.
        // On POSIX systems removing a name needs write permission on the folder, not on the file.
        ASSERT_EQ(::chmod(QFile::encodeName(Posix(rel)).constData(), 0444), 0);
        gone << rel;
    }
    // Both outside files are old and match the masks, so a run that followed one of the links and
    // worked on the target would be noticed.
    Write("outside/victim.tmp", "outside data", kOld);
    Write("outside/deep/inner.tmp", "inner data", kOld);
    // The link is made just now and only its target is 90 days old. Since the link is expected to
    // go, the age filter has to judge it by the target's date while the deletion takes the link
    // alone.
    ASSERT_EQ(::symlink(QFile::encodeName(Posix("outside/victim.tmp")).constData(),
                        QFile::encodeName(Posix("src/link-out.tmp")).constData()),
              0);
    // If the run entered this link, "inner.tmp" would pass both filters and be lost. The link has
    // no extension that fits the masks, so it stays too.
    ASSERT_EQ(::symlink(QFile::encodeName(Posix("outside/deep")).constData(),
                        QFile::encodeName(Posix("src/linkdir")).constData()),
              0);
    gone << QStringLiteral("src/link-out.tmp");
    kept << QStringLiteral("src/linkdir") << QStringLiteral("outside/victim.tmp")
         << QStringLiteral("outside/deep/inner.tmp");

    const QString profile = FolderProfile([](TBackupSet&, TBackupItem& item) {
        TBackupFilterCollection* include = item.FolderParams()->GetFilterOptions()->GetIncludeFilters();
        include->FiltersEnabled = true;
        TBackupFilterItem* f = include->Add();
        f->FilterFiles = true;
        f->FilterFolders = false;
        f->MasksEnabled = true;
        f->GetMasks()->Add()->FileExts = QStringLiteral("*.tmp,*.log");
        // Mask and age sit in the same filter item, and a file has to meet both to be selected.
        f->DateFilterEnabled = true;
        f->DateFilter1RelationShip = zevbfilterdefs::valueBigger;
        f->DateFilter1Days = 30;
    });
    RecordingOwner owner;
    RunCleanupJob(owner, profile);
    EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    for (const QString& rel : gone)
        EXPECT_FALSE(Exists(rel)) << rel.toStdString();
    for (const QString& rel : kept)
        EXPECT_TRUE(Exists(rel)) << rel.toStdString();
    EXPECT_EQ(Read("outside/victim.tmp"), "outside data");
    EXPECT_EQ(Read("outside/deep/inner.tmp"), "inner data");
    // The expected number is 1250 files from the stems, 20 read-only ones and the link: 1271.
    EXPECT_TRUE(LogHas(owner.TextLog, QStringLiteral("Files deleted: %1").arg(gone.size())))
        << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(LogHas(owner.TextLog, "Folders deleted: 0"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[FILE] Deleting: " + Win("src/link-out.tmp")));
    EXPECT_FALSE(LogHas(owner.TextLog, "Failed to delete"));
}

// Shredding overwrites the file's own blocks before the unlink: a second hard link outside the
// item shows the last pass; without shredding it keeps the data. A link inside the item to an
// outside file is removed without writing through it.
TEST_F(JobsCleanup, ShreddingSeenThroughASecondHardLink)
{
    struct Case {
        TZEVShredMode Mode;
        bool Overwritten;
    };
    // Without shredding the second link has to show the original bytes. The three shredding modes
    // differ in their passes but are expected to end with the same fill byte.
    const Case cases[] = {{shredNone, false}, {shredSimple, true}, {shredDOD3X, true}, {shredNSA7X, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        // Random data makes a block that was skipped stand out, because it cannot look like the
        // fill byte over any length.
        QByteArray secret(300000, '\0');
        for (char& b : secret)
            b = char(QRandomGenerator::global()->bounded(256));
        Write("src/secret.bin", secret);
        // An empty file gives shredding nothing to overwrite, yet it still has to be removed.
        Write("src/empty.bin", QByteArray());
        Write("outside/keep.bin", secret);
        // The name is left over from the previous case, and link() fails when the new name exists.
        // The secret itself was deleted by that case's run, so Write has made a fresh file that
        // shares nothing with the old "peek".
        QFile::remove(Posix("peek"));
        ASSERT_EQ(::link(QFile::encodeName(Posix("src/secret.bin")).constData(),
                         QFile::encodeName(Posix("peek")).constData()),
                  0);
        QFile::remove(Posix("src/to-keep"));
        ASSERT_EQ(::symlink(QFile::encodeName(Posix("outside/keep.bin")).constData(),
                            QFile::encodeName(Posix("src/to-keep")).constData()),
                  0);
        // The inode is noted before the run, so that the check afterwards can tell an overwrite in
        // place from a file that was replaced.
        struct stat before;
        ASSERT_EQ(::stat(QFile::encodeName(Posix("peek")).constData(), &before), 0);

        const QString profile = FolderProfile([&](TBackupSet& set, TBackupItem&) { set.SchredMode = c.Mode; });
        RecordingOwner owner;
        RunCleanupJob(owner, profile);
        EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
        EXPECT_FALSE(Exists("src/secret.bin"));
        EXPECT_FALSE(Exists("src/empty.bin"));
        EXPECT_FALSE(Exists("src/to-keep"));
        struct stat after;
        ASSERT_EQ(::stat(QFile::encodeName(Posix("peek")).constData(), &after), 0);
        // The same inode with its link count down from 2 to 1 shows that only the name inside the
        // item was removed, and that "peek" still refers to the blocks the job worked on.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 1u);
        // The comparison covers the length as well: all 300000 bytes have to be there, so
        // shredding may neither shorten nor extend the file before its name goes.
        EXPECT_EQ(Read("peek"), c.Overwritten ? QByteArray(secret.size(), '\xC1') : secret);
        EXPECT_EQ(Read("outside/keep.bin"), secret);
    }
}

// Subfolders and the main folder are listed; they are removed last to first, so nested empty
// folders go children first, and a folder that is not empty stays and is reported. Files in the
// program's temporary folder stay, and so does that folder.
TEST_F(JobsCleanup, FoldersChildrenFirstAndTheTemporaryFolderStays)
{
    // Only this file and "side.tmp" can be deleted, which gives the count of 2 checked below. The
    // others are held back by the exclude mask or by the temporary folder.
    Write("src/a/b/c/deep.tmp", "x");
    Write("src/a/b/side.tmp", "x");
    QDir().mkpath(Posix("src/a/empty/inner"));
    Write("src/keep/k.txt", "stays");
    Write("src/progtemp/work.tmp", "program's own");
    Write("src/progtemp/named.tmp", "named by an item of its own");
    const QString profile = FolderProfile([&](TBackupSet& set, TBackupItem& item) {
        // The second item names a file in the temporary folder directly. This covers the path
        // where the file does not come from walking "src", and it has to stay all the same.
        TBackupItem* single = set.GetBackupItems()->Add();
        single->SetBIType(biFiles);
        single->FolderParams()->FileType = ftFile;
        single->FolderParams()->SetPath(Win(QStringLiteral("src/progtemp/named.tmp")));
        item.FolderParams()->DeleteSubFolders = true;
        item.FolderParams()->DeleteMainFolder = true;
        TBackupFilterCollection* exclude = item.FolderParams()->GetFilterOptions()->GetExcludeFilters();
        exclude->FiltersEnabled = true;
        TBackupFilterItem* f = exclude->Add();
        f->MasksEnabled = true;
        // Excluding "*.txt" keeps "k.txt", so "src/keep" is not empty when its turn comes and its
        // removal has to fail.
        f->GetMasks()->Add()->FileExts = QStringLiteral("*.txt");
    });
    RecordingOwner owner;
    // The temporary folder is given in Windows form and lies inside the cleaned item, so the run
    // meets its own working folder during the walk.
    RunCleanupJob(owner, profile, false,
                  [&](ScriptedJob& j) { j.Settings->TempFolder = Win(QStringLiteral("src/progtemp")); });
    // The run counts as a success although three folders cannot be removed: "src/keep" and
    // "src/progtemp" still hold files, and "src" still holds those two.
    EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    EXPECT_FALSE(Exists("src/a"));
    EXPECT_TRUE(Exists("src/keep/k.txt"));
    EXPECT_EQ(Read("src/progtemp/work.tmp"), "program's own");
    EXPECT_TRUE(Exists("src/progtemp/named.tmp"));
    // a/b/c, a/b, a/empty/inner, a/empty, a
    EXPECT_TRUE(LogHas(owner.TextLog, "Folders deleted: 5")) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(LogHas(owner.TextLog, "Files deleted: 2"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[FOLDER] Failed to delete: " + Win("src/keep") + "\\"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[FOLDER] Failed to delete: " + Win("src/progtemp") + "\\"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[FOLDER] Failed to delete: " + Win("src")));
    // indexOf on the list matches whole lines and gives -1 when there is none. The check on child
    // therefore has to come first, as a missing line would otherwise pass for an early one.
    const int child = owner.TextLog.indexOf("[FOLDER] Deleting: " + Win("src/a/b/c") + "\\");
    const int parent = owner.TextLog.indexOf("[FOLDER] Deleting: " + Win("src/a") + "\\");
    EXPECT_TRUE(child >= 0 && parent > child);
}

// The actions before and after a run that went well run, those on error do not; the last run
// is recorded in the saved profile. The program may be stored in POSIX or in Windows form (as
// the action editor stores it).
TEST_F(JobsCleanup, ActionsBeforeAndAfter)
{
    Write("src/x.tmp", "x");
    // Each action creates a marker file by running touch, so the presence of the marker shows that
    // the action ran.
    const auto touch = [&](TZEVActions* list, const QString& marker) {
        TZEVAction* a = list->Add();
        a->ActionID = "ZEVACTION_PROGRAMRUN";
        a->Enabled = true;
        a->SetProgramPath(marker == "after" ? QStringLiteral("C:\\usr\\bin\\touch") : QStringLiteral("/usr/bin/touch"));
        // The quotes keep the path together as one argument if it contains blanks.
        a->SetProgramParameters("\"" + Posix(marker) + "\"");
        // Without waiting, the job could end before touch has created the marker, and the checks
        // below would depend on timing.
        a->SetWaitForProgram(true);
    };
    const QString profile = FolderProfile([&](TBackupSet& set, TBackupItem&) {
        touch(set.GetActionsBefore(), "before");
        touch(set.GetActionsAfter(), "after");
        touch(set.GetActionsOnError(), "error");
    });
    RecordingOwner owner;
    RunCleanupJob(owner, profile);
    EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    EXPECT_FALSE(Exists("src/x.tmp"));
    EXPECT_TRUE(Exists("before"));
    EXPECT_TRUE(Exists("after"));
    EXPECT_FALSE(Exists("error"));
    EXPECT_FALSE(LogHas(owner.TextLog, "Cannot save the profile"));
    // The profile is loaded again from disk, so a non-zero run time proves that the job saved it
    // and did not just change its own copy.
    TBackupSet saved(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    EXPECT_NE(saved.LastRunDateTime, 0);
}

// A simulated run deletes nothing and counts every file (with its size) but no folder; its
// summary, counters and end text say that it was a simulation, the real run's do not.
TEST_F(JobsCleanup, SimulationCountsFilesNotFoldersAndSaysSo)
{
    // The two sizes, 1000 and 24 bytes, add up to the 1024 that the summary has to show.
    Write("src/one.tmp", QByteArray(1000, 'a'));
    Write("src/sub/two.tmp", QByteArray(24, 'b'));
    // Subfolders are set to be deleted, so the count of 0 folders comes from the simulation and
    // not from an option that is off.
    const QString profile = FolderProfile(
        [](TBackupSet&, TBackupItem& item) { item.FolderParams()->DeleteSubFolders = true; });
    RecordingOwner owner;
    RunCleanupJob(owner, profile, true);
    EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(Exists("src/one.tmp"));
    EXPECT_TRUE(Exists("src/sub/two.tmp"));
    for (const QString& line : {QStringLiteral("Summary (simulated):"), QStringLiteral("Files deleted (simulated): 2"),
                                QStringLiteral("Folders deleted (simulated): 0"),
                                "Size (simulated): " + FormatFileSize(0, nullptr, 1024)})
        EXPECT_TRUE(LogHas(owner.TextLog, line)) << line.toStdString() << "\n" << owner.TextLog.join('\n').toStdString();
    // In the simulated summary "(simulated)" stands between the label and the colon, so the plain
    // label must not appear anywhere.
    EXPECT_FALSE(LogHas(owner.TextLog, "Files deleted: "));
    EXPECT_EQ(owner.Detail, "Simulation finished: no files were changed.");

    // The same profile now runs for real. This works only after the simulation, which has left
    // both files in place to be counted again.
    RecordingOwner real;
    RunCleanupJob(real, profile, false);
    EXPECT_FALSE(Exists("src/one.tmp"));
    EXPECT_TRUE(LogHas(real.TextLog, "Files deleted: 2")) << real.TextLog.join('\n').toStdString();
    EXPECT_FALSE(LogHas(real.TextLog, "(simulated)"));
    EXPECT_EQ(real.Detail, "All items were deleted successfully.");
}

// A simulated cleanup, with and without a backup part first: the window's file total is the files
// the cleanup found (the backup part's are not added to them), and its headlines follow the
// steps, the cleanup's own after it starts.
TEST_F(JobsCleanup, SimulationCountsEachFileOnceAndSaysWhatItDoes)
{
    // The owner is declared before the controller that keeps to it, so it is destroyed after it.
    // Both live until the runs of this test are over.
    TZEVBHeadlessJobOwner controllerOwner;
    TBackupSetManager controller(&controllerOwner);
    for (int i = 0; i < 30; ++i)
        Write(QStringLiteral("src/f%1.tmp").arg(i), QByteArray(i + 1, 'x'));
    for (const bool backupFirst : {false, true}) {
        SCOPED_TRACE(backupFirst ? "backup first" : "cleanup only");
        // Removes the profile files of the first pass, so that the second starts from a profile of
        // its own.
        for (const char* file : {"clean.xml", "clean.prd", "clean.mcd"})
            QFile::remove(Posix(file));
        const QString profile = FolderProfile([&](TBackupSet& s, TBackupItem& item) {
            if (backupFirst)
                BackupFirstToZip(s, item);
        });
        RecordingOwner owner;
        QStringList headlines;
        int total = -1;
        QStringList totals; // each new total and the headline it came with
        // Only changes are recorded: a headline that repeats the last one is dropped, and total
        // always holds the latest file count. The list of totals serves the failure message alone.
        owner.OnJobEvent = [&](TJobInfo&, int kind, TZEVJobProgress& p) {
            if (kind == jeStatusText && (headlines.isEmpty() || headlines.last() != p.StatusText))
                headlines << p.StatusText;
            if (kind == jeProgress && p.TotalFiles != total) {
                total = p.TotalFiles;
                totals << QString::number(total) + "@" + p.StatusText;
            }
        };
        RunCleanupJob(owner, profile, true);
        EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
        // If the backup part's files were added to those of the cleanup, the last total would be
        // 60 in the second pass.
        EXPECT_EQ(total, 30) << totals.join(" | ").toStdString();
        const qsizetype start = headlines.indexOf("Starting cleanup");
        ASSERT_GE(start, 0) << headlines.join(" | ").toStdString();
        // Headlines before this point may belong to the backup part, where compressing is right.
        // Only those from the start of the cleanup on are judged.
        const QStringList cleanup = headlines.mid(start);
        EXPECT_TRUE(cleanup.contains("Deleting files...")) << headlines.join(" | ").toStdString();
        EXPECT_FALSE(cleanup.contains("Compressing files...")) << headlines.join(" | ").toStdString();
        EXPECT_EQ(headlines.last(), "Job finished.") << headlines.join(" | ").toStdString();
        EXPECT_TRUE(Exists("src/f0.tmp"));
    }
}

// A file that cannot be deleted is reported and counted; the others still go.
TEST_F(JobsCleanup, UndeletableFileIsReportedAndCounted)
{
    Write("src/locked.tmp", QByteArray(5000, 'l'));
    Write("src/free.tmp", "f");
    const QByteArray locked = QFile::encodeName(Posix("src/locked.tmp"));
    // The immutable flag stops even root from deleting the file, which a read-only mode would not.
    // Setting it needs privileges and a file system that supports it, so the test is skipped where
    // the command fails or cannot be started.
    if (QProcess::execute("chattr", {"+i", QString::fromLocal8Bit(locked)}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    RecordingOwner owner;
    RunCleanupJob(owner, FolderProfile());
    // The flag is taken off before the checks, as otherwise the file would also resist the removal
    // of the test's folder.
    QProcess::execute("chattr", {"-i", QString::fromLocal8Bit(locked)});
    EXPECT_TRUE(Exists("src/locked.tmp"));
    EXPECT_FALSE(Exists("src/free.tmp"));
    EXPECT_TRUE(LogHas(owner.TextLog, "[FILE] Failed to delete: " + Win("src/locked.tmp")));
    EXPECT_TRUE(LogHas(owner.TextLog, "Files deleted: 1"));
    EXPECT_TRUE(LogHas(owner.TextLog, "Failed to delete: 1"));
    EXPECT_TRUE(LogHas(owner.TextLog, "Size: " + FormatFileSize(0, nullptr, 5000)));
}

// The ends of a run: no items, nothing gathered.
TEST_F(JobsCleanup, EmptyProfileNothingGatheredAndBackupFirst)
{
    struct Case {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
        int Result;
        const char* Line;
    };
    // The two ends have different codes: 1 for a profile without items, 2 for a run that had items
    // but found nothing. In the second case "src" holds just an empty folder, and subfolders are
    // not set to be deleted.
    const Case cases[] = {
        {"empty", [](TBackupSet& s) { s.GetBackupItems()->Clear(); }, 1, "Profile is empty."},
        {"nothing", {}, 2, "Nothing to cleanup!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Posix("src")).removeRecursively();
        QDir().mkpath(Posix("src/empty"));
        const QString profile = FolderProfile([&](TBackupSet& s, TBackupItem&) {
            // The second case has no edit, and calling an empty std::function throws.
            if (c.Edit)
                c.Edit(s);
        });
        RecordingOwner owner;
        RunCleanupJob(owner, profile);
        EXPECT_EQ(owner.Result, c.Result) << owner.TextLog.join('\n').toStdString();
        EXPECT_TRUE(LogHas(owner.TextLog, c.Line)) << owner.TextLog.join('\n').toStdString();
        EXPECT_TRUE(Exists("src/empty"));
    }
}

// A backup first that ends aborted ("Nothing to backup!": only empty folders) removes nothing.
TEST_F(JobsCleanup, AbortedBackupFirstDeletesNothing)
{
    TZEVBHeadlessJobOwner controllerOwner;
    TBackupSetManager controller(&controllerOwner);
    // Subfolders are set to be deleted here, so these empty folders would go if the cleanup
    // started after the aborted backup part.
    QDir().mkpath(Posix("src/empty/inner"));
    const QString profile = FolderProfile([&](TBackupSet& s, TBackupItem& item) {
        BackupFirstToZip(s, item);
    });
    RecordingOwner owner;
    RunCleanupJob(owner, profile);
    EXPECT_EQ(owner.Result, 2) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(LogHas(owner.TextLog, "Nothing to backup!"));
    // Only the backup part may have run. The check on the folder alone would not show whether the
    // cleanup was started and merely found nothing.
    EXPECT_EQ(owner.Ran, QStringList{"backup"});
    EXPECT_TRUE(Exists("src/empty/inner"));
}

// A cleanup with a backup part over a tree of awkward names and a registry key: everything it
// deleted or emptied is in the ZIP archive (read by Python's zipfile), and the key's hive file
// taken from there restores the values.
TEST_F(JobsCleanup, BackupFirstKeepsEverythingItDeletesInTheArchive)
{
    TZEVBHeadlessJobOwner controllerOwner;
    TBackupSetManager controller(&controllerOwner);
    QMap<QString, QByteArray> files;
    const QStringList stems = {"a:b %1.txt", "Twin%1.txt", "twin%1.txt", "ünï €%1.dat", "sp ace;'%1\".bin"};
    for (int i = 0; i < 60; ++i)
        for (const QString& stem : stems) {
            // This gives 60 * 5 = 300 files in the four folders "d0" to "d3", which is where the 4
            // deleted folders below come from.
            const QString rel = QStringLiteral("d%1/").arg(i % 4) + stem.arg(i);
            // The content is built from the number and the name, so a file stored under its twin's
            // name would be noticed. For i = 10 it is "10" followed by the relative name twice,
            // since 10 % 9 + 1 = 2.
            files.insert(rel, QByteArray::number(i) + rel.toUtf8().repeated(i % 9 + 1));
            Write("src/" + rel, files.value(rel));
        }
    using namespace zevb::platform;
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::CurrentUser, "Software\\Cleaned"));
    ASSERT_TRUE(Store->WriteValue(RegistryRoot::CurrentUser, "Software\\Cleaned", "kept", REG_BINARY, "in the archive"));
    const QString profile = FolderProfile([&](TBackupSet& s, TBackupItem& item) {
        BackupFirstToZip(s, item);
        TBackupItem* key = s.GetBackupItems()->Add();
        key->SetBIType(biRegistry);
        key->RegistryParams()->Key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Cleaned");
    });
    RecordingOwner owner;
    RunCleanupJob(owner, profile);
    if (LogHas(owner.TextLog, "CreateZipArchive is not available in this build")) {
        // Without the archive stages the backup part fails, and nothing may go.
        EXPECT_EQ(owner.Result, 1);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            EXPECT_EQ(Read("src/" + it.key()), it.value()) << it.key().toStdString();
        RegistryValue kept;
        EXPECT_TRUE(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Cleaned", "kept", kept));
        GTEST_SKIP() << "the archive stages are not in this build";
    }
    ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    EXPECT_EQ(owner.Ran, (QStringList{"backup", "cleanup"}));
    EXPECT_TRUE(LogHas(owner.TextLog, QStringLiteral("Files deleted: %1").arg(files.size())))
        << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(LogHas(owner.TextLog, "Folders deleted: 4"));
    EXPECT_TRUE(LogHas(owner.TextLog, "Registry keys deleted: 1"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_FALSE(Exists("src/" + it.key())) << it.key().toStdString();
    QList<RegistryValue> values;
    // Reading the values has to succeed, because the key itself is kept, and the list has to be
    // empty.
    ASSERT_TRUE(Store->Values(RegistryRoot::CurrentUser, "Software\\Cleaned", values));
    EXPECT_TRUE(values.isEmpty());

    const QStringList archives = QDir(Posix("target")).entryList({"*.zip"}, QDir::Files);
    // The script below is given the first archive, so the test has to stop here when there is
    // none.
    ASSERT_EQ(archives.size(), 1);
    QProcess py;
    // Prints one line for each entry: name, a zero byte, then the data in hex, so no data byte can
    // be taken for a separator. The Unicode path block has a 4-byte head, a version byte and a
    // 4-byte checksum, hence the name runs from p + 9 to p + 4 + l. The hive entry is also written
    // to the second argument for the restore below.
    py.start("/usr/bin/python3",
             {"-c",
              "import struct, sys, zipfile\n"
              "def name(i):\n" // the Unicode path field of names outside the OEM code page
              "    e, p = i.extra, 0\n"
              "    while p + 4 <= len(e):\n"
              "        h, l = struct.unpack('<HH', e[p:p + 4])\n"
              "        if h == 0x7075: return e[p + 9:p + 4 + l].decode()\n"
              "        p += 4 + l\n"
              "    return i.filename\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "for i in z.infolist():\n"
              "    n = name(i)\n"
              "    sys.stdout.buffer.write(n.encode() + b'\\0' + z.read(i).hex().encode() + b'\\n')\n"
              "    if n.endswith('rh1.zrh'): open(sys.argv[2], 'wb').write(z.read(i))\n",
              Posix("target/" + archives[0]), Posix("hive.zrh")});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QMap<QString, QByteArray> entries;
    for (const QByteArray& line : py.readAllStandardOutput().split('\n')) {
        // The output ends with a line break, so the last piece is empty. It has no zero byte,
        // indexOf gives -1 and the piece is skipped.
        const int nul = line.indexOf('\0');
        if (nul > 0)
            entries.insert(QString::fromUtf8(line.left(nul)).replace('\\', '/'), QByteArray::fromHex(line.mid(nul + 1)));
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        bool found = false;
        // The archive may store more of the path in front of "src", so only the end of the name is
        // compared, together with the full content.
        for (auto e = entries.cbegin(); e != entries.cend() && !found; ++e)
            found = e.key().endsWith("src/" + it.key()) && e.value() == it.value();
        EXPECT_TRUE(found) << it.key().toStdString();
    }
    TZEVRegistry registry;
    // The cleanup has emptied the key, so the value read afterwards can only come from the hive
    // file in the archive.
    ASSERT_TRUE(registry.RestoreKeyFromFile(QStringLiteral("HKEY_CURRENT_USER\\Software\\Cleaned"),
                                            WindowsPath(Posix("hive.zrh"))));
    RegistryValue v;
    ASSERT_TRUE(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Cleaned", "kept", v));
    EXPECT_EQ(v.Data, "in the archive");
}

// After a backup part, a file that appeared or changed since its gathering stays, and so does
// everything when the backup part could not store some file.
TEST_F(JobsCleanup, OnlyWhatTheBackupPartGatheredGoes)
{
    for (const bool backupFailed : {false, true}) {
        SCOPED_TRACE(backupFailed);
        // The first pass leaves "grows.tmp" and "late.tmp" behind, and a leftover "late.tmp" would
        // already be there when the second pass gathers.
        QDir(Posix("src")).removeRecursively();
        Write("src/same.tmp", "same", kOld);
        Write("src/grows.tmp", "short", kOld);
        const QString profile = FolderProfile([](TBackupSet& s, TBackupItem&) { s.BackupFirst = true; });
        RecordingOwner owner;
        RunCleanupJob(
            owner, profile, false,
            [&](ScriptedJob& j) {
                // The callback is meant for the backup part alone. Once the cleanup has run as
                // well, the list has two entries and nothing is changed any more.
                if (j.Ran != QStringList{"backup"})
                    return;
                // Gathering has to come before the two writes, so that the backup part knows
                // "grows.tmp" in its short form and "late.tmp" not at all.
                j.GatherFiles(true);
                // The file gets its old time back, so the date gives nothing away: only the size,
                // 10 bytes instead of 5, shows the change.
                Write("src/grows.tmp", "longer now", kOld);
                Write("src/late.tmp", "late", kOld);
                if (backupFailed)
                    j.CountFile(3, true, 0);
            },
            false);
        EXPECT_EQ(owner.Result, backupFailed ? 1 : 0) << owner.TextLog.join('\n').toStdString();
        // "same.tmp" is the one file that was gathered and has not changed. It goes after a
        // complete backup part and stays when a file could not be stored.
        EXPECT_EQ(Exists("src/same.tmp"), backupFailed);
        EXPECT_EQ(Read("src/grows.tmp"), "longer now");
        EXPECT_EQ(Read("src/late.tmp"), "late");
        if (backupFailed) {
            EXPECT_TRUE(LogHas(owner.TextLog, "Nothing was deleted: files that could not be backed up: 1"));
        } else {
            EXPECT_TRUE(LogHas(owner.TextLog, "[FILE] Not deleted, not in the backup: " + Win("src/late.tmp")));
            EXPECT_TRUE(LogHas(owner.TextLog, "Files deleted: 1"));
        }
    }
}

// Keys are emptied (values and subkeys gone, the key kept), values deleted one by one; a
// missing key is a failure of its own.
TEST_F(JobsCleanup, RegistryKeysEmptiedAndValuesDeleted)
{
    using namespace zevb::platform;
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::LocalMachine, "Software\\Clean Me\\Sub:x"));
    ASSERT_TRUE(Store->CreateKey(RegistryRoot::CurrentUser, "Software\\Vals"));
    // The length is given because the data contains zero bytes: without it QByteArray would stop
    // at the first one and hold a single byte.
    ASSERT_TRUE(Store->WriteValue(RegistryRoot::LocalMachine, "Software\\Clean Me", "v", REG_DWORD,
                                  QByteArray("\1\0\0\0", 4)));
    ASSERT_TRUE(Store->WriteValue(RegistryRoot::LocalMachine, "Software\\Clean Me\\Sub:x", "w", REG_BINARY, "b"));
    ASSERT_TRUE(Store->WriteValue(RegistryRoot::CurrentUser, "Software\\Vals", "gone", REG_BINARY, "1"));
    ASSERT_TRUE(Store->WriteValue(RegistryRoot::CurrentUser, "Software\\Vals", "stays", REG_BINARY, "2"));
    const QString profile = MakeProfile(QStringLiteral("reg"), [](TBackupSet& set) {
        set.BackupSetType = bsCleanup;
        const auto add = [&](const QString& key, const QString& value) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biRegistry);
            item->RegistryParams()->Key = key;
            // A null string selects the whole key, and any other string, even an empty one,
            // selects a single value by that name.
            if (!value.isNull()) {
                item->RegistryParams()->FileType = ftFile;
                item->RegistryParams()->ValueName = value;
            }
        };
        // The spelling differs in case from the stored key, as does "GONE" below, so both are
        // found only if registry names are compared without regard to case.
        add("HKEY_LOCAL_MACHINE\\software\\clean me", QString());
        add("HKEY_LOCAL_MACHINE\\Software\\Missing", QString());
        add("HKEY_CURRENT_USER\\Software\\Vals", "GONE");
    });
    // The simulation has to come first, since the real run removes what both passes look for.
    for (const bool simulated : {true, false}) {
        SCOPED_TRACE(simulated);
        RecordingOwner owner;
        RunCleanupJob(owner, profile, simulated);
        EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
        QList<RegistryValue> values;
        QStringList subkeys;
        ASSERT_TRUE(Store->Values(RegistryRoot::LocalMachine, "Software\\Clean Me", values));
        ASSERT_TRUE(Store->SubKeys(RegistryRoot::LocalMachine, "Software\\Clean Me", subkeys));
        EXPECT_EQ(values.size(), simulated ? 1 : 0);
        EXPECT_EQ(subkeys.size(), simulated ? 1 : 0);
        RegistryValue v;
        EXPECT_EQ(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Vals", "gone", v), simulated);
        EXPECT_TRUE(Store->ReadValue(RegistryRoot::CurrentUser, "Software\\Vals", "stays", v));
        EXPECT_FALSE(Store->KeyExists(RegistryRoot::LocalMachine, "Software\\Missing"));
        EXPECT_EQ(LogHas(owner.TextLog, "[REGISTRY] Failed to delete: HKEY_LOCAL_MACHINE\\Software\\Missing"),
                  !simulated);
        // The simulation counts the missing key too, as it does not try to delete it, which gives
        // 2. The real run fails on that key and counts 1 deleted and 1 failed, yet still ends with
        // result 0.
        EXPECT_TRUE(LogHas(owner.TextLog, simulated ? "Registry keys deleted (simulated): 2" : "Registry keys deleted: 1"))
            << owner.TextLog.join('\n').toStdString();
        EXPECT_TRUE(LogHas(owner.TextLog, simulated ? "Registry key values deleted (simulated): 1"
                                                    : "Registry key values deleted: 1"));
        EXPECT_EQ(LogHas(owner.TextLog, "Failed to delete: 1"), !simulated);
    }
}

} // namespace

} // namespace jobs_cleanup_test
