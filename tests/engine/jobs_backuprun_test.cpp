// Backup runs of real profiles through the starter: the profile check, the runs that end early,
// the records around a new archive (catalog profile copy, totals, summary, last run), purging old
// versions with their dependants, the ISO image, archive tests and uploads.
#include "jobs_backuprun_util.h"
#include "jobs_testutil.h"

#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevftpdefs.h"
#include "profile/zevactions.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profile/zevparams.h"
#include "profile/zevscheduleparams.h"
#include "profiles/backupsetmanager.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

namespace jobs_backuprun_test {

using namespace jobtest;

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file. Comparing the
// bytes from before and after a run therefore also catches a file that has vanished, provided it
// was not empty to begin with.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class JobsBackupRun : public JobFixture {
protected:
    // Gives the tests the controller they work with: the purge by days replaces its clock, and the
    // catalog listing helper is handed the holder itself.
    ControllerHolder Holder;

    // Missing parent folders are made first, and an existing file is truncated, so a second call
    // on the same path replaces its content. A failed open is reported, but the assertion leaves
    // this helper alone and the calling test runs on.
    void Write(const QString& rel, const QByteArray& data)
    {
        const QString path = Posix(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // A backup profile "p" of the folder src into target.
    QString BackupProfile(const std::function<void(TBackupSet&)>& more = {})
    {
        // Tests build several profiles in a row under the one name "p". The profile, its data file
        // and its main catalog go first, since rows or archive items left from the previous
        // profile would change what the next run takes as already stored.
        for (const char* file : {"p.xml", "p.prd", "p.mcd"})
            QFile::remove(Posix(file));
        return MakeProfile(QStringLiteral("p"), [&](TBackupSet& set) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            set.SetTargetDir(Win(QStringLiteral("target")));
            set.ArchiveStorageType = storeCompress;
            set.JobType = jtZip;
            set.ArchiveExtension = "zip";
            // The caller's edit comes last, so it can override the defaults above and even delete
            // the backup item just added, as the empty-profile case does.
            if (more)
                more(set);
        });
    }

    // A job of the real runs.
    void RunReal(RealOwner& owner, const QString& profile, uint8_t kind, const QString& item = QString())
    {
        // Wraps RunRealJob in an assertion for runs whose backup type does not matter to the test.
        // Tests that need a given type go through Backup or call RunRealJob themselves, because
        // the type is the fifth argument, fixed to 3 here.
        ASSERT_TRUE(RunRealJob(owner, profile, kind, TempRoot(), 3, item));
    }

    // Builds a new object from the files on disk, so what a test reads is what the run saved and
    // not a state kept in memory.
    std::unique_ptr<TBackupSet> Load(const QString& profile)
    {
        auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }

    // Lists files and folders below rel as paths relative to it; in the folder "target" the file
    // "target/F4.zip" becomes "F4.zip". A missing folder gives an empty list. The list is sorted
    // because the iterator promises no order, and the callers compare it with fixed lists.
    QStringList Entries(const QString& rel)
    {
        QStringList out;
        QDirIterator it(Posix(rel), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        // The extra 1 in the cut removes the separator that follows the root.
        while (it.hasNext())
            out << it.next().mid(Posix(rel).size() + 1);
        out.sort();
        return out;
    }
};

// Matches a part of a line, where QStringList::contains needs the complete line. Tests use this
// one when the rest of the line, such as a path or a system text, is not fixed.
bool HasLine(const QStringList& log, const QString& text)
{
    for (const QString& line : log)
        if (line.contains(text))
            return true;
    return false;
}

// ---- the profile check ----------------------------------------------------------------------------

struct TValidationCase {
    // Printed with each failed expectation, because the cases share one loop and the source
    // position alone does not tell them apart.
    const char* Name;
    // Applied to the otherwise valid profile of BackupProfile, so a case breaks just the settings
    // it names.
    std::function<void(TBackupSet&)> Edit;
    // Parts of log lines that must appear. A case may list several, which shows that the check
    // goes on after its first finding.
    QStringList Expected;
    // Parts of log lines that must not appear, to show that one bad setting does not drag in a
    // complaint about a good one.
    QStringList Absent;
};

// Runs each broken profile through a real job. The result must be 1, the named texts must be in
// the log, and the profile file must keep its bytes, so a refused run may not save anything into
// it.
TEST_F(JobsBackupRun, ValidationFailuresEndTheRunWithTheirTexts)
{
    ASSERT_TRUE(QDir().mkpath(Posix("src")));
    Write("src/a.txt", "a");
    const QList<TValidationCase> cases{
        {"empty profile without name",
         [](TBackupSet& s) {
             // Removes the single item that BackupProfile adds. With the name cleared as well,
             // both messages are due from the same run.
             s.GetBackupItems()->Delete(0);
             s.BackupFileName.clear();
         },
         {"Profile is empty.", "Backup file name not set."},
         {}},
        {"colon in the name", [](TBackupSet& s) { s.BackupFileName = "a:b"; }, {"Invalid file name."},
         {"Primary target directory"}},
        {"no target", [](TBackupSet& s) { s.SetTargetDir(QString()); }, {"Primary target directory is invalid."}, {}},
        {"zip password missing",
         [](TBackupSet& s) {
             // Encryption is switched on without a password; the switch is what makes the empty
             // password an error.
             s.CompEncrypt = true;
             s.SetCompPassword(QString());
         },
         {"Archive password is not set."},
         {}},
        {"ISO folder invalid",
         [](TBackupSet& s) {
             s.TargetLocationType = locISOImage;
             // The path has neither a drive nor a root, so it is refused for its form before the
             // question of whether the folder exists matters.
             s.TargetDirISOImage = "relative\\iso";
         },
         {"ISO image directory is invalid."},
         {}},
        {"local FTP folder missing",
         [](TBackupSet& s) {
             s.TargetLocationType = locFTP;
             // The local folder is checked here because its use is switched on; the cleared path
             // is then invalid.
             s.FTPUseLocalDir = true;
             s.FTPLocalDir.clear();
         },
         {"Local target directory is invalid."},
         {}},
    };
    for (const TValidationCase& c : cases) {
        const QString profile = BackupProfile(c.Edit);
        // Taken after the case's edit has been saved, so the comparison at the end of the loop
        // sees changes made by the run alone.
        const QByteArray before = ReadAll(Posix("p.xml"));
        RealOwner owner;
        RunReal(owner, profile, jkBackup);
        EXPECT_EQ(owner.Result, 1) << c.Name;
        for (const QString& text : c.Expected)
            EXPECT_TRUE(HasLine(owner.TextLog, text)) << c.Name << ": " << text.toStdString();
        for (const QString& text : c.Absent)
            EXPECT_FALSE(HasLine(owner.TextLog, text)) << c.Name << ": " << text.toStdString();
        EXPECT_EQ(ReadAll(Posix("p.xml")), before) << c.Name;
    }
}

// An immutable target fails the check and nothing changes; an ISO folder that cannot be made
// names the code's text.
TEST_F(JobsBackupRun, UnwritableTargetsFailTheCheck)
{
    Write("src/a.txt", "a");
    ASSERT_TRUE(QDir().mkpath(Posix("target")));
    // The immutable flag blocks new entries even for root, which plain permission bits would not
    // do. Setting it needs privileges and a file system that knows it, so the test is skipped
    // where the command fails.
    if (QProcess::execute("chattr", {"+i", Posix("target")}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    const QString profile = BackupProfile();
    const QByteArray before = ReadAll(Posix("p.xml"));
    RealOwner owner;
    RunReal(owner, profile, jkBackup);
    // The flag comes off before the expectations, so the folder can be deleted afterwards whatever
    // they find.
    QProcess::execute("chattr", {"-i", Posix("target")});
    EXPECT_EQ(owner.Result, 1);
    EXPECT_TRUE(HasLine(owner.TextLog, "Primary target directory not accessible. ")) << owner.TextLog.join('\n').toStdString();
    // The check must not leave a probe file or a folder of its own in the target.
    EXPECT_TRUE(Entries("target").isEmpty());
    EXPECT_EQ(ReadAll(Posix("p.xml")), before);

    ASSERT_TRUE(QDir().mkpath(Posix("held")));
    ASSERT_EQ(QProcess::execute("chattr", {"+i", Posix("held")}), 0);
    // "held" is immutable and "held/iso" does not exist, so the run has to create the folder and
    // cannot. This reaches the failure to make a folder, while the first half reaches the failure
    // to write into one that exists.
    const QString iso = BackupProfile([&](TBackupSet& s) {
        s.TargetLocationType = locISOImage;
        s.TargetDirISOImage = Win("held/iso");
    });
    RealOwner second;
    RunReal(second, iso, jkBackup);
    QProcess::execute("chattr", {"-i", Posix("held")});
    EXPECT_EQ(second.Result, 1);
    // The system part of the line is built with the same function the program uses, so the test
    // pins the code 134 and not the wording of its text.
    EXPECT_TRUE(HasLine(second.TextLog, "ISO image directory not accessible. " + ErrorCodeToText(134)))
        << second.TextLog.join('\n').toStdString();
}

// ---- runs that end early --------------------------------------------------------------------------

TEST_F(JobsBackupRun, NoFilesIsNothingToBackupAndAborted)
{
    // The source holds nested folders but not one file. Folders alone do not count as something to
    // back up.
    ASSERT_TRUE(QDir().mkpath(Posix("src/empty/deeper")));
    const QString profile = BackupProfile([](TBackupSet& s) {
        // An enabled action after the backup is added so that its absence from the log means
        // something: a run ended for lack of files must not go on to its actions.
        TZEVAction* after = s.GetActionsAfter()->Add();
        after->ActionID = "ZEVACTION_PROGRAMRUN";
        after->Enabled = true;
    });
    const QByteArray before = ReadAll(Posix("p.xml"));
    RealOwner owner;
    RunReal(owner, profile, jkBackup);
    // Result 2 is also what the aborted runs further down give, in contrast to the 1 of a failed
    // check.
    EXPECT_EQ(owner.Result, 2);
    EXPECT_TRUE(owner.TextLog.contains("Nothing to backup!")) << owner.TextLog.join('\n').toStdString();
    EXPECT_FALSE(HasLine(owner.TextLog, "Executing Actions"));
    EXPECT_EQ(ReadAll(Posix("p.xml")), before);
    EXPECT_EQ(Load(profile)->GetArchiveItems()->Count(), 0);
}

// ---- records around the new archive ---------------------------------------------------------------

// The catalog's profile copy: a full backup's lists only its own archive, an incremental's all of
// them; no password travels with it. VolumeSize 1000 is raised to 65536.
TEST_F(JobsBackupRun, CatalogProfileCopyHoldsNoPassword)
{
    Write("src/a.txt", "a");
    const QString profile = BackupProfile([](TBackupSet& s) {
        // Managed versions make the profile keep its list of older archives, which is what the
        // full and the incremental copy treat differently.
        s.ManageVersions = true;
        s.VolumeSize = 1000;
        s.CompEncrypt = true;
        // The planted passwords have different texts where the profile's own settings are
        // concerned, so a value that turns up in the failure message tells which setting leaked.
        s.SetCompPassword("zip-secret");
        s.SetCompHPassword("header-secret");
        s.SetTargetDirNetPassword("share-secret");
        s.GetTargetFTPConnectionParams()->SetPassword("ftp-secret");
        s.GetEncryptionParams()->SetPassword("enc-secret");
        // This field holds the enciphered form directly, so the test enciphers the value on the
        // way in and deciphers it again when it inspects the copy.
        s.GetLogSMTPParams()->GetSMTPConnectionParams()->PasswordEnc = EncipherStoredPassword("smtp-secret");
        s.GetBackupItem(0)->FolderParams()->SetNetPassword("item-secret");
        for (const char* name : {"old1.zip", "old2.zip"}) {
            TArchiveItem* old = s.GetArchiveItems()->Add();
            old->FileName = name;
            old->StorageType = storeCompress;
            old->AIType = archZip;
            // Older archives carry passwords of their own, so clearing the profile's settings
            // alone would not be enough for an incremental, whose copy lists these items too.
            old->SetCompPassword("kept-secret");
        }
    });
    for (TZEVBBackupType version : {bkFull, bkIncremental}) {
        QStringList listed;
        QStringList found;
        uint volume = 0;
        RecordingOwner owner;
        // No archive is written here. The lambda sets up by hand the state StoreProfileInCatalog
        // works on, which is a new item with an open catalog and the version type, and then calls
        // that one step.
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            TArchiveItem* item = j.Profile->GetArchiveItems()->Add();
            item->FileName = QStringLiteral("new.zip");
            item->BackupType = version;
            // JobFolder is in the program's path form, so it is translated before Qt creates the
            // folder. The catalog file cannot be created until its folder is there.
            ASSERT_TRUE(QDir().mkpath(zevb::platform::NativePath(j.JobFolder + "_uncac")));
            // The expectation is for false because this call reports an error with a true value,
            // as OpenMainCatalog does further down.
            ASSERT_FALSE(item->Catalog()->CreateCatalogFile(j.JobFolder + "_uncac\\catalog.acd"));
            j.NewArchiveItem = item;
            j.VersionType = uint8_t(version);
            j.StoreProfileInCatalog();
            // Read after the step, since it is the step that raises 1000 to 65536 in the job's own
            // profile and not merely in the copy.
            volume = j.Profile->VolumeSize;
            // The two blobs are written under one base name with the endings .xml and .prd, the
            // same pairing the profile on disk has, so the copy can be loaded like an ordinary
            // profile.
            ASSERT_TRUE(item->Catalog()->ExtractBlob("CONFIGDATA", j.JobFolder + "out.xml"));
            ASSERT_TRUE(item->Catalog()->ExtractBlob("PROFILEDATA", j.JobFolder + "out.prd"));
            TBackupSet copy(j.JobFolder + "out.xml", TBackupSet::cmLoad);
            ASSERT_TRUE(copy.LoadProfileData());
            for (int i = 0; i < copy.GetArchiveItems()->Count(); ++i) {
                TArchiveItem* a = copy.GetArchiveItem(i);
                listed << a->FileName;
                if (!a->GetCompPassword().isEmpty() || !a->GetCompHPassword().isEmpty()
                    || !a->GetEncPassword().isEmpty())
                    found << "archive " + a->FileName;
                // The password is removed, but the fact that the archive has one must survive.
                // HasPassword therefore stays true on the new item, and its volume size shows the
                // raised value.
                if (a->FileName == "new.zip" && (!a->HasPassword || a->VolumeSize != 65536))
                    found << "new item flags";
            }
            const QStringList values{copy.GetCompPassword(), copy.GetCompHPassword(), copy.GetTargetDirNetPassword(),
                                     copy.GetTargetFTPConnectionParams()->GetPassword(),
                                     copy.GetEncryptionParams()->GetPassword(),
                                     DecipherStoredPassword(copy.GetLogSMTPParams()->GetSMTPConnectionParams()->PasswordEnc),
                                     copy.GetBackupItem(0)->FolderParams()->GetNetPassword()};
            for (const QString& v : values)
                if (!v.isEmpty())
                    found << v;
            // The catalog is closed and the pointer cleared before the lambda returns, so the rest
            // of the job does not find a new item whose catalog is already closed.
            item->Catalog()->CloseCatalogFile();
            j.NewArchiveItem = nullptr;
        });
        EXPECT_TRUE(found.isEmpty()) << found.join(", ").toStdString();
        EXPECT_EQ(volume, 65536u);
        // With two older archives in the profile, the full backup's copy names one archive and the
        // incremental's names three, the new one last.
        if (version == bkFull)
            EXPECT_EQ(listed, QStringList{"new.zip"});
        else
            EXPECT_EQ(listed, (QStringList{"old1.zip", "old2.zip", "new.zip"}));
    }
}

// Totals, password flags and the summary lines of a run; the last-run time goes to the profile
// and to the schedule that started the job.
// The headline says what the run does while it does it: a ZIP and a 7-Zip backup say
// "Compressing files..." once their files are checked, before the archive is tested.
TEST_F(JobsBackupRun, HeadlineSaysCompressingWhileTheArchiveIsWritten)
{
    // One file of some size and one of a single byte give the run real content to check, compress
    // and test.
    Write("src/a.txt", QByteArray(300000, 'a'));
    Write("src/b.txt", "b");
    for (const bool sevenZip : {false, true}) {
        SCOPED_TRACE(sevenZip ? "7z" : "zip");
        const QString profile = BackupProfile([&](TBackupSet& s) {
            // Without the archive test the last of the three headlines would not come, and the
            // order could not be checked to its end.
            s.TestArchiveEnabled = true;
            if (sevenZip) {
                s.JobType = jt7Zip;
                s.ArchiveExtension = "7z";
            }
        });
        RealOwner owner;
        QStringList headlines;
        // Status events repeat the same text, so a text is recorded when it differs from the last
        // one. The events A, A, B become A, B, and positions in the list give the order of the
        // phases.
        owner.OnJobEvent = [&](TJobInfo&, int kind, TZEVJobProgress& p) {
            if (kind == jeStatusText && (headlines.isEmpty() || headlines.last() != p.StatusText))
                headlines << p.StatusText;
        };
        RunReal(owner, profile, jkBackup);
        ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
        // A missing headline has the index -1. Since the first one must be at least 0 and each
        // next one greater than the one before, the three comparisons prove presence as well as
        // order.
        const qsizetype verifying = headlines.indexOf("Verifying files...");
        const qsizetype compressing = headlines.indexOf("Compressing files...");
        const qsizetype testing = headlines.indexOf("Testing archive");
        EXPECT_GE(verifying, 0) << headlines.join(" | ").toStdString();
        EXPECT_GT(compressing, verifying) << headlines.join(" | ").toStdString();
        EXPECT_GT(testing, compressing) << headlines.join(" | ").toStdString();
    }
}

// Feeds fixed counters into the three closing steps of a backup and checks the numbers on the
// item, the log lines and the last-run times. Nothing is compressed, so the expected values are
// exact.
TEST_F(JobsBackupRun, TotalsSummaryAndLastRun)
{
    const QString profile = BackupProfile([](TBackupSet& s) {
        s.JobType = jt7Zip;
        s.ArchiveExtension = "7z";
        s.CompEncrypt = true;
        s.SetCompPassword("pw");
        s.SevenZipCompHEncrypt = true;
        // Lets the new item keep the archive password, which is why the password is expected on
        // the item at the end.
        s.SaveArchivePasswords = true;
        // The job below is given "sched-1" in lower case, so this schedule is found only if the
        // IDs are compared without regard to case.
        s.GetSchedules()->Add()->ScheduleID = "SCHED-1";
    });
    // Counters put into the job's progress, with the failed-files line and the restore size they
    // must lead to.
    struct TCase {
        int FailedFiles;
        int64_t FailedSize, TotalSize;
        bool FailedLine;
        int64_t Restore;
    };
    // The restore size is the total less the failed part: 5000 - 0 = 5000 and 5000 - 1000 = 4000.
    // In the middle case the failed size equals the total, and the expected value stays 5000
    // instead of dropping to 0.
    for (const TCase& c : {TCase{0, 0, 5000, false, 5000}, TCase{2, 5000, 5000, true, 5000},
                           TCase{1, 1000, 5000, true, 4000}}) {
        RecordingOwner owner;
        // Outlives the job, because the item itself belongs to the job's profile and cannot be
        // looked at after Run returns.
        TArchiveItem totals;
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            TArchiveItem* item = j.Profile->GetArchiveItems()->Add();
            item->FileName = "n.7z";
            item->AIType = arch7Zip;
            item->StorageType = storeCompress;
            ASSERT_TRUE(QDir().mkpath(zevb::platform::NativePath(j.JobFolder + "_uncac")));
            ASSERT_FALSE(item->Catalog()->CreateCatalogFile(j.JobFolder + "_uncac\\catalog.acd"));
            TZEVBFileInfoV2 row;
            // Three included rows and one external row must be counted as 3 included, 1 excluded
            // and 4 in total. One row object is reused and its path alone changes.
            for (int i = 0; i < 3; ++i) {
                row.Path = QStringLiteral("in\\%1").arg(i);
                item->Catalog()->AddRow(row, item->Catalog()->CIncluded());
            }
            row.Path = "out\\x";
            item->Catalog()->AddRow(row, item->Catalog()->CExtern());
            j.NewArchiveItem = item;
            j.ArchiveName = "n";
            // A value that differs from each expected restore size, so a result taken from this
            // counter by mistake would show.
            j.Progress.IncludedSize = 4096;
            j.Progress.TotalSize = c.TotalSize;
            j.Progress.FailedFiles = c.FailedFiles;
            j.Progress.FailedSize = c.FailedSize;
            j.CompressedSizeTotal = 777;
            j.JobInfo->ScheduleID = "sched-1";
            j.UpdateArchiveItemTotals();
            j.WriteBackupSummary();
            j.UpdateLastRunTime();
            totals.Assign(*item);
            // The password is copied on its own, so the later check does not depend on what Assign
            // carries over.
            totals.SetCompPassword(item->GetCompPassword());
            // The times are stored in packed DOS form, so the expected value goes through the same
            // conversion. It is the start of the job that counts, for the profile and for the
            // schedule alike.
            const int dos = int(zevb::platform::DateTimeToDos(j.StartTime, true));
            EXPECT_EQ(j.Profile->LastRunDateTime, dos);
            EXPECT_EQ(j.Profile->GetSchedules()->GetItem(0)->LastRunTime, dos);
            item->Catalog()->CloseCatalogFile();
            j.NewArchiveItem = nullptr;
        });
        EXPECT_EQ(totals.FilesIncluded, 3);
        EXPECT_EQ(totals.FilesExcluded, 1);
        EXPECT_EQ(totals.FilesTotal, 4);
        EXPECT_EQ(totals.CompressedSize, 777);
        EXPECT_EQ(totals.RestoreSize, c.Restore);
        EXPECT_TRUE(totals.HasPassword);
        EXPECT_TRUE(totals.HasHPassword);
        EXPECT_EQ(totals.GetCompPassword(), QStringLiteral("pw"));
        const QStringList& log = owner.TextLog;
        // The dashed line stands directly above the heading, so the heading must be at index 1 or
        // later before the line before it can be read. The lines after it are checked by position,
        // which also fixes their order.
        const int at = log.indexOf("Summary:");
        ASSERT_GE(at, 1) << log.join('\n').toStdString();
        EXPECT_EQ(log.at(at - 1), QString(89, '-'));
        EXPECT_EQ(log.at(at + 1), "Archive name: n");
        EXPECT_EQ(log.at(at + 2), "Files backed up: 3");
        EXPECT_EQ(log.at(at + 3), "Files skipped: 1");
        // The failed line has to be absent when nothing failed, so the presence is compared with
        // the flag and not merely expected.
        EXPECT_EQ(HasLine(log, "Failed to copy: "), c.FailedLine);
        EXPECT_TRUE(log.contains("Restore Size: " + FormatFileSize(0, nullptr, c.Restore)));
        EXPECT_TRUE(log.contains("Compressed size: " + FormatFileSize(0, nullptr, 777)));
    }
}

// ---- purge of old versions ------------------------------------------------------------------------

class JobsBackupPurge : public JobsBackupRun {
protected:
    // Archives "name:type[:dos date]" in order, each with its file in target.
    QString PurgeProfile(const QStringList& archives, const std::function<void(TBackupSet&)>& more)
    {
        // Archives of an earlier profile in the same test would otherwise still be listed in the
        // target.
        QDir(Posix("target")).removeRecursively();
        // The file's content is its own description, which is enough because the purge is judged
        // by which files remain.
        for (const QString& a : archives)
            Write("target/" + a.section(':', 0, 0) + ".zip", a.toUtf8());
        return BackupProfile([&](TBackupSet& s) {
            s.ManageVersions = true;
            s.ArchivesPurgeEnabled = true;
            for (const QString& a : archives) {
                TArchiveItem* item = s.GetArchiveItems()->Add();
                item->FileName = a.section(':', 0, 0) + ".zip";
                item->StorageType = storeCompress;
                item->AIType = archZip;
                item->Managed = true;
                const QString type = a.section(':', 1, 1);
                // "F" is a full and "I" an incremental archive; other letters, such as the "D"
                // used below, give a differential.
                item->BackupType = type == "F" ? bkFull : type == "I" ? bkIncremental : bkDifferential;
                // Without a third part the section is empty and the date becomes 0. The tests that
                // purge by count leave the dates out.
                item->DateAdded = a.section(':', 2, 2).toInt();
            }
            more(s);
        });
    }
    // Calls the purge step alone and returns the file names the job's profile still lists, in list
    // order. The optional outputs hand back the log and the count the purge worked with.
    QStringList Purge(const QString& profile, QStringList* log = nullptr, int* keepLast = nullptr)
    {
        QStringList left;
        RecordingOwner owner;
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            j.PurgeOldArchives();
            for (int i = 0; i < j.Profile->GetArchiveItems()->Count(); ++i)
                left << j.Profile->GetArchiveItem(i)->FileName;
            // Read inside the job, since the corrected value lives in the job's own copy of the
            // profile.
            if (keepLast)
                *keepLast = j.Profile->ArchivesKeepLast;
        });
        if (log)
            *log = owner.TextLog;
        return left;
    }
};

TEST_F(JobsBackupPurge, KeepLastRemovesOldestFullArchivesWithTheirDependants)
{
    // Five fulls with a limit of two: F1, F2 and F3 go. I1a and I1b depend on F1 and D2 depends on
    // F2, so they go too, while I4 stays with F4. Dependants are the archives that follow a full
    // up to the next one.
    const QString profile = PurgeProfile({"F1:F", "I1a:I", "I1b:I", "F2:F", "D2:D", "F3:F", "F4:F", "I4:I", "F5:F"},
                                         [](TBackupSet& s) {
                                             s.ArchivesPurgeOptions = purgeKeepLast;
                                             s.ArchivesKeepLast = 2;
                                         });
    QStringList log;
    const QStringList left = Purge(profile, &log);
    EXPECT_EQ(left, (QStringList{"F4.zip", "I4.zip", "F5.zip"}));
    // The list and the folder are checked separately, since an entry could go without its file or
    // the other way round.
    EXPECT_EQ(Entries("target"), (QStringList{"F4.zip", "F5.zip", "I4.zip"}));
    // Six entries disappear, yet the line says 3, the number of full archives removed.
    EXPECT_TRUE(log.contains("3 archive(s) deleted")) << log.join('\n').toStdString();

    // 0 becomes 5: nothing of three fulls goes, and the 5 is kept in the profile copy.
    const QString second = PurgeProfile({"G1:F", "G2:F", "G3:F"}, [](TBackupSet& s) { s.ArchivesKeepLast = 0; });
    // Starts at a value the purge cannot produce, so a count that was not read back would be
    // noticed.
    int keep = -1;
    EXPECT_EQ(Purge(second, nullptr, &keep).size(), 3);
    EXPECT_EQ(keep, 5);
}

TEST_F(JobsBackupPurge, KeepDaysStopsAtTheFirstYoungArchiveAndNeverTakesTheNewest)
{
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
    // A fixed clock makes the age of each archive exact and independent of the day the test runs
    // on.
    Holder.Controller->SetClock([now] { return now; });
    // Turns an age in days into the packed date, as text for the third part of an archive's
    // description.
    auto dos = [&](int daysAgo) { return QString::number(zevb::platform::DateTimeToDos(now.addDays(-daysAgo))); };
    // The limit is 10 days. F1 is 30 days old and goes with I1, then F2 with 20 goes. F3 with 5 is
    // young and ends the search, so F4 with 40 and F5 with 60 stay although they are older than
    // the limit. The list's order decides, not the dates.
    const QString profile = PurgeProfile({"F1:F:" + dos(30), "I1:I:" + dos(29), "F2:F:" + dos(20), "F3:F:" + dos(5),
                                          "F4:F:" + dos(40), "F5:F:" + dos(60)},
                                         [](TBackupSet& s) {
                                             s.ArchivesPurgeOptions = purgeKeepDays;
                                             s.ArchivesKeepDays = 10;
                                         });
    EXPECT_EQ(Purge(profile), (QStringList{"F3.zip", "F4.zip", "F5.zip"}));
    EXPECT_EQ(Entries("target"), (QStringList{"F3.zip", "F4.zip", "F5.zip"}));

    // Every archive old: the newest stays.
    const QString old = PurgeProfile({"A1:F:" + dos(90), "A2:F:" + dos(80)}, [](TBackupSet& s) {
        s.ArchivesPurgeOptions = purgeKeepDays;
        s.ArchivesKeepDays = 10;
    });
    // Both are past the limit, but the last full of the list is kept, so a profile whose backups
    // have stopped does not lose its final archive.
    EXPECT_EQ(Purge(old), QStringList{"A2.zip"});
}

// ---- CD/DVD and ISO targets, tests and uploads ----------------------------------------------------

// The ISO image holds the archive's files (not other files of the folder, nor a user's of its
// name or of a volume's name past those it recorded), is named after the archive's FileName with
// ".iso", and the next one takes "[2]".
TEST_F(JobsBackupRun, ISOImageOfTheArchiveFiles)
{
    // Two files belong to the archive and three do not: one of another name, one sharing the base
    // name, and one that looks like the next volume. Contents and sizes differ, so a mix-up would
    // show after extraction.
    Write("stage/p.zip", QByteArray(70000, 'z'));
    Write("stage/p.z01", QByteArray(65536, 'v'));
    Write("stage/other.zip", "not ours");
    Write("stage/p.pdf", "the user's letter");
    Write("stage/p.z02", "a user's file of a volume's name");
    ASSERT_TRUE(QDir().mkpath(Posix("iso")));
    const QString profile = BackupProfile([&](TBackupSet& s) {
        s.TargetLocationType = locISOImage;
        s.TargetDirISOImage = Win("iso");
    });
    RecordingOwner owner;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        TArchiveItem item;
        item.FileName = "p.zip";
        item.StorageType = storeCompress;
        item.AIType = archZip;
        item.VolumeSize = 65536;
        // This record of volumes decides what goes into the image. "p.z02" is not in it and must
        // be left out, although its name fits the series.
        for (const char* volume : {"p.z01", "p.zip"})
            item.GetArchiveVolumeCollection()->Add()->Path = volume;
        j.NewArchiveItem = &item;
        j.ArchiveName = "p";
        // The folder is given with its trailing separator, ready for file names to be appended.
        j.TargetFolder = Win("stage") + "\\";
        QStringList list;
        j.ListBurnFiles(list);
        EXPECT_EQ(list.size(), 2);
        // Run twice on purpose: the first image takes the plain name, the second finds it in use
        // and takes "[2]" before the ending, leaving the first one in place.
        j.CreateISOImage();
        j.CreateISOImage();
        // The item is a local of this lambda and dies when it returns, so the job must not keep a
        // pointer to it.
        j.NewArchiveItem = nullptr;
    });
    EXPECT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    EXPECT_EQ(Entries("iso"), (QStringList{"p.zip.iso", "p.zip[2].iso"}));
    QProcess x;
    // The first image is unpacked again, so the test covers the bytes inside it and not just the
    // file names in the folder.
    x.start("xorriso", {"-indev", "stdio:" + Posix("iso/p.zip.iso"), "-osirrox", "on", "-extract", "/", Posix("out")});
    ASSERT_TRUE(x.waitForFinished(60000));
    EXPECT_EQ(Entries("out"), (QStringList{"p.z01", "p.zip"}));
    EXPECT_EQ(ReadAll(Posix("out/p.zip")), QByteArray(70000, 'z'));
    EXPECT_EQ(ReadAll(Posix("out/p.z01")), QByteArray(65536, 'v'));
}

// A test job on a CD/DVD target whose archives are not where they were written asks for each;
// a cancelled prompt is a warning and the next archive follows. A missing local archive fails.
TEST_F(JobsBackupRun, TestJobAsksForMissingDiscArchives)
{
    // The archive items are entered by hand and no files are written for them, so the test job
    // finds neither one.
    const QString profile = BackupProfile([](TBackupSet& s) {
        s.TargetLocationType = locCDRW;
        s.GetTargetCDRWParams()->DriveLetter = "R";
        for (const char* name : {"one.zip", "two.zip"}) {
            TArchiveItem* a = s.GetArchiveItems()->Add();
            a->FileName = name;
            a->StorageType = storeCompress;
            a->AIType = archZip;
        }
    });
    RealOwner owner;
    RunReal(owner, profile, jkTest);
    // Two missing archives still give the result 0 on a disc target, where a disc not in the drive
    // counts as a warning.
    EXPECT_EQ(owner.Result, 0);
    EXPECT_TRUE(owner.TextLog.contains("Cannot find archive: one.zip")) << owner.TextLog.join('\n').toStdString();
    EXPECT_TRUE(owner.TextLog.contains("Cannot find archive: two.zip"));
    // One request per archive, which shows that the first cancelled prompt did not end the loop.
    EXPECT_EQ(owner.Calls().filter("LocateArchive").size(), 2) << owner.Calls().join('\n').toStdString();

    // The same kind of missing archive on a folder target. There is no disc to ask for, so it is
    // an error and the job ends with 1.
    const QString local = BackupProfile([](TBackupSet& s) {
        TArchiveItem* a = s.GetArchiveItems()->Add();
        a->FileName = "one.zip";
        a->StorageType = storeCompress;
        a->AIType = archZip;
    });
    RealOwner second;
    RunReal(second, local, jkTest);
    EXPECT_EQ(second.Result, 1);
    EXPECT_TRUE(HasLine(second.TextLog, "File does not exists")) << second.TextLog.join('\n').toStdString();
}

TEST_F(JobsBackupRun, UploadWithoutLocalFolderFails)
{
    const QString profile = BackupProfile([&](TBackupSet& s) {
        s.TargetLocationType = locFTP;
        s.FTPUseLocalDir = true;
        // The path is well formed, but the folder is not created, so the job gets past the form of
        // the path and fails on the folder itself.
        s.FTPLocalDir = Win("missing");
    });
    RealOwner owner;
    RunReal(owner, profile, jkPublish);
    EXPECT_EQ(owner.Result, 1);
    EXPECT_TRUE(owner.TextLog.contains("Local directory does not exists.")) << owner.TextLog.join('\n').toStdString();
}

} // namespace

namespace {

// ---- end to end: real archives of a real tree -----------------------------------------------------

struct TToolRun {
    // Stays -1 when the program could not be started, ran out of time or crashed, which keeps such
    // a case apart from a real exit code of 0.
    int Code = -1;
    QString Output;
};

TToolRun Tool(const QString& program, const QStringList& args)
{
    QProcess p;
    // Error output is merged in, so a failed expectation can print everything the tool said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Gives the tool five minutes. After that the default result is returned, with code -1 and no
    // output.
    if (!p.waitForFinished(300000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

class JobsBackupArchives : public JobsBackupRun {
protected:
    // What the source folder holds at the moment, by relative path with forward slashes. Put and
    // ChangeTree keep it in step with the disk, and extracted archives are compared with it.
    QMap<QString, QByteArray> Files;
    // The modification time given to the files, in seconds since 1970. Tests move it forward
    // themselves, so a change of date does not depend on how fast the test runs.
    qint64 Clock = 1600000000;

    // The time is set after writing, because writing stamps the file with the current time.
    // Incremental runs here compare dates, so an uncontrolled stamp would decide what they store.
    void Put(const QString& rel, const QByteArray& data, qint64 mtime)
    {
        Write("src/" + rel, data);
        struct utimbuf t {mtime, mtime};
        ::utime(QFile::encodeName(Posix("src/" + rel)).constData(), &t);
        // Inserting under an existing key replaces the old content, just as the file on disk was
        // replaced.
        Files.insert(rel, data);
    }
    // Nested folders, an empty file, a multi-megabyte file, non-ASCII names, case twins, a '"'
    // and a ':' in names, and many small files.
    void MakeTree(int small)
    {
        // The folders follow from the number: file 31 lies in n4/m3, since 31 % 9 = 4 and 31 % 4 =
        // 3. Later tests name such paths directly, so a change here must be carried over to them.
        for (int i = 0; i < small; ++i)
            Put(QStringLiteral("n%1/m%2/file %3.txt").arg(i % 9).arg(i % 4).arg(i), QByteArray::number(i * 7919).repeated(1 + i % 13),
                Clock);
        // The twins differ in case alone and have different contents, so a lookup that ignores
        // case would return the wrong one.
        Put("Case/Twin.txt", "upper twin", Clock);
        Put("Case/twin.txt", "lower twin", Clock);
        Put(QStringLiteral("ünïcödé/日本語 ë.txt"), "non-ascii", Clock);
        Put("quote \"x\".txt", "quoted", Clock);
        Put("colon a:b.txt", "colon", Clock);
        Put("empty.bin", QByteArray(), Clock);
        // Three bytes more than 4 MiB, so the size is not a multiple of a usual buffer and the
        // last read comes up short.
        QByteArray big(4 * 1024 * 1024 + 3, 0);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 2654435761u) >> 24);
        // The product wraps at 32 bits and its top byte is kept, which gives varied content that
        // is the same on each run.
        Put("big/large.bin", big, Clock);
        // ChangeTree later writes five other digits here, so the size stays the same and the date
        // has to reveal the change.
        Put("same/size.txt", "12345", Clock);
        Put("gone/deleted.txt", "deleted later", Clock);
        Put("change/me.txt", "before", Clock);
    }

    QString ArchiveProfile(const std::function<void(TBackupSet&)>& more)
    {
        return BackupProfile([&](TBackupSet& s) {
            s.SingleSourceBackup = true;
            s.ManageVersions = true;
            s.BackupType = bkIncremental;
            // Makes the date part of the change test. The change that keeps the file's size
            // depends on it.
            s.IncrCheckDate = true;
            more(s);
        });
    }

    // One backup run of the given type; the new archive item's FileName.
    QString Backup(const QString& profile, uint8_t type, QStringList* log = nullptr, int expected = 0,
                   bool abortWhenStoring = false)
    {
        // The owner's callback can abort the run from inside an event. The result is checked
        // against the expected code, and the name comes from the profile as saved on disk.
        RealOwner owner;
        bool aborted = false;
        if (abortWhenStoring)
            owner.OnJobEvent = [&](TJobInfo& job, int kind, TZEVJobProgress& progress) {
                // The abort waits until files are being stored and at least one is counted, so
                // there is something to undo. The flag makes it happen once, although further
                // progress events may follow.
                if (!aborted && kind == jeProgress && progress.Phase >= jpStoring && progress.IncludedFiles >= 1) {
                    aborted = true;
                    // The cast relies on the job's thread being a TBackupThread, which is the kind
                    // of thread a backup job runs on.
                    static_cast<TBackupThread*>(job.Thread)->AbortByUser();
                }
            };
        EXPECT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), type));
        if (log)
            *log = owner.TextLog;
        EXPECT_EQ(owner.Result, expected) << owner.TextLog.join('\n').toStdString();
        // A run that finished before the abort could take hold fails here, instead of passing as
        // an abort that left no traces.
        EXPECT_EQ(aborted, abortWhenStoring);
        auto set = Load(profile);
        const int n = set->GetArchiveItems()->Count();
        // New items are appended, so the last one is the newest. A run that created nothing
        // returns the name of the archive before it, which the abort and empty-archive tests use,
        // and an empty profile returns an empty name.
        return n ? set->GetArchiveItem(n - 1)->FileName : QString();
    }

    // Extracted files (catalog left out) of an archive, by relative path.
    QMap<QString, QByteArray> Extract(const QString& archive, const QString& password, const QString& into)
    {
        // Files of an earlier extraction into the same folder would otherwise be counted as part
        // of this archive.
        QDir(Posix(into)).removeRecursively();
        QStringList args{"x", "-y", "-o" + Posix(into), Posix("target/" + archive)};
        if (!password.isEmpty())
            args.insert(1, "-p" + password);
        else
            args.insert(1, "-p");
        const TToolRun run = Tool("7z", args);
        EXPECT_EQ(run.Code, 0) << run.Output.toStdString();
        QMap<QString, QByteArray> out;
        QDirIterator it(Posix(into), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = path.mid(Posix(into).size() + 1);
            // The program's own catalog at the root of the archive is not one of the source files,
            // so it is left out of the comparison.
            if (rel != "catalog.acd")
                out.insert(rel, ReadAll(path));
        }
        return out;
    }

    // Takes the contents as they are now, so it must be called after the changes an archive is
    // meant to hold. An unknown name gives empty content.
    QMap<QString, QByteArray> Subset(const QStringList& names) const
    {
        QMap<QString, QByteArray> out;
        for (const QString& n : names)
            out.insert(n, Files.value(n));
        return out;
    }

    // The change, addition, deletion and same-size change with a new date between two runs.
    QStringList ChangeTree()
    {
        // Ten minutes are far more than the two-second step of packed DOS times, so the new date
        // differs after conversion as well.
        Clock += 600;
        Put("change/me.txt", "after the change", Clock);
        Put("added/new file.txt", "added", Clock);
        // The deleted file leaves the disk and the expected set, but is not in the returned list:
        // an incremental has no content to store for it.
        QFile::remove(Posix("src/gone/deleted.txt"));
        Files.remove("gone/deleted.txt");
        Put("same/size.txt", "54321", Clock);
        return {"added/new file.txt", "change/me.txt", "same/size.txt"};
    }

    // Maps each path in the main catalog, written with backslashes, to the archive the catalog
    // names for it. The catalog lies beside the profile under the same base name.
    QMap<QString, QString> MainRows(const QString& profile)
    {
        TZEVBMainCatalog main;
        main.FileName = QString(profile).replace(".xml", ".mcd");
        QMap<QString, QString> rows;
        // A true value means the catalog could not be opened. The empty map then fails the callers
        // that expect rows.
        if (main.OpenMainCatalog())
            return rows;
        auto q = main.Database->OpenQuery("SELECT FPWT03, FPWT04 FROM " + main.FileTable.TableName);
        while (q && q->Active() && !q->Eof()) {
            rows.insert(q->FieldAsWideString("FPWT03"), q->FieldAsWideString("FPWT04"));
            q->Next();
        }
        main.Close();
        return rows;
    }
};

// ZIP with AES-256 and 7-Zip with header encryption: full, incremental, differential. Each
// archive passes the other tool's test, extracts to exactly the changed set, and refuses to open
// without its password; the main catalog names the right archive for each file.
TEST_F(JobsBackupArchives, ZipAnd7ZipFullIncrementalDifferential)
{
    MakeTree(1500);
    struct TKind {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
    };
    const QList<TKind> kinds{
        {"zip deflate",
         [](TBackupSet& s) {
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
         }},
        {"zip aes256",
         [](TBackupSet& s) {
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
             s.CompEncrypt = true;
             s.SetCompPassword("Pw-zip 1");
             s.CompZipEncryptionMethod = zeAES256;
         }},
        {"7z header encryption",
         [](TBackupSet& s) {
             s.JobType = jt7Zip;
             s.ArchiveExtension = "7z";
             s.CompEncrypt = true;
             s.SetCompPassword("Pw-7z 1");
             s.SevenZipCompHEncrypt = true;
         }},
    };
    // The loop changes the tree for each kind of archive, so the starting state is kept aside and
    // laid out again.
    const QMap<QString, QByteArray> original = Files;
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        Files = original;
        QDir(Posix("src")).removeRecursively();
        QDir(Posix("target")).removeRecursively();
        Clock = 1600000000;
        // Runs over the saved copy, because Put inserts into Files during the loop.
        for (auto it = original.cbegin(); it != original.cend(); ++it)
            Put(it.key(), it.value(), Clock);
        const QString profile = ArchiveProfile(kind.Edit);
        // Read from the saved profile, so it is empty for the plain ZIP, and the checks below use
        // that to tell the cases apart.
        const QString password = Load(profile)->GetCompPassword();

        const QString full = Backup(profile, bkFull);
        ASSERT_FALSE(full.isEmpty());
        const TToolRun test = Tool("7z", {"t", "-p" + password, Posix("target/" + full)});
        EXPECT_EQ(test.Code, 0) << test.Output.toStdString();
        // The second opinion is limited to the unencrypted ZIP, since unzip reads neither 7-Zip
        // archives nor AES-encrypted entries.
        if (!Load(profile)->CompEncrypt) {
            const TToolRun unzip = Tool("unzip", {"-t", Posix("target/" + full)});
            EXPECT_EQ(unzip.Code, 0) << unzip.Output.right(2000).toStdString();
        }
        // The maps are compared inside EXPECT_TRUE, so a difference prints the short message and
        // not megabytes of file content.
        EXPECT_TRUE(Extract(full, password, "out") == Files) << "the full archive differs";
        if (!password.isEmpty()) {
            // Without this, an archive written in the clear would pass the checks above, because
            // the tool ignores a password it does not need.
            EXPECT_NE(Tool("7z", {"x", "-y", "-pwrong", "-o" + Posix("bad"), Posix("target/" + full)}).Code, 0);
        }

        const QStringList changed = ChangeTree();
        const QString incremental = Backup(profile, bkIncremental);
        ASSERT_NE(incremental, full);
        EXPECT_TRUE(Extract(incremental, password, "out") == Subset(changed)) << "the incremental differs";
        QMap<QString, QString> rows = MainRows(profile);
        // The changed file moves to the incremental while untouched files still point at the full
        // archive. The twins have a row each, so neither may stand in for the other.
        EXPECT_EQ(rows.value("change\\me.txt"), incremental);
        EXPECT_EQ(rows.value("big\\large.bin"), full);
        EXPECT_EQ(rows.value("Case\\twin.txt"), full);
        EXPECT_EQ(rows.value("Case\\Twin.txt"), full);
        // Both outcomes are allowed for the deleted file: its row may be gone or may still name
        // the full archive. Naming the incremental would be wrong, since that archive does not
        // hold it.
        EXPECT_FALSE(rows.contains("gone\\deleted.txt") && rows.value("gone\\deleted.txt") != full);

        // A new full archive, then differentials: each holds every change since that full.
        const QString second = Backup(profile, bkFull);
        rows = MainRows(profile);
        // The set holds the distinct archive names of the rows. After a full backup it must shrink
        // to one, so nothing refers to the older archives any more.
        EXPECT_EQ(QSet<QString>(rows.cbegin(), rows.cend()), QSet<QString>{second}) << "rows of older archives";
        Clock += 600;
        Put("n1/m1/file 1.txt", "differential change", Clock);
        const QString diff1 = Backup(profile, bkDifferential);
        // Measured against the second full, so the changes made before it are not stored again.
        EXPECT_TRUE(Extract(diff1, password, "out") == Subset({"n1/m1/file 1.txt"})) << "the differential differs";
        Clock += 600;
        Put("change/me.txt", "changed again", Clock);
        const QString diff2 = Backup(profile, bkDifferential);
        // The file from the first differential is stored once more although it has not changed
        // since. That is what sets a differential apart from an incremental, which would hold
        // "change/me.txt" alone.
        EXPECT_TRUE(Extract(diff2, password, "out") == Subset({"change/me.txt", "n1/m1/file 1.txt"}))
            << "the second differential differs";

        auto set = Load(profile);
        // An assertion, because the loop below reads items 0 to 4.
        ASSERT_EQ(set->GetArchiveItems()->Count(), 5);
        const QList<TZEVBBackupType> types{bkFull, bkIncremental, bkFull, bkDifferential, bkDifferential};
        const QStringList names{full, incremental, second, diff1, diff2};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(set->GetArchiveItem(i)->BackupType, types.at(i)) << i;
            EXPECT_EQ(set->GetArchiveItem(i)->FileName, names.at(i)) << i;
            EXPECT_EQ(set->GetArchiveItem(i)->HasPassword, !password.isEmpty()) << i;
            EXPECT_TRUE(QFile::exists(Posix("target/" + names.at(i)))) << i;
        }
        // The tree has 1500 small files and ten special ones, so the count must be above 1500.
        EXPECT_GT(set->GetArchiveItem(0)->FilesIncluded, 1500);
    }
}

// An abort after rows were recorded leaves no item, no archive file, no row naming it and the
// profile file as it was; the next incremental stores the changed files.
TEST_F(JobsBackupArchives, AbortMidRunLeavesNothingBehind)
{
    MakeTree(300);
    const QString profile = ArchiveProfile([](TBackupSet& s) { s.JobType = jtZip; });
    const QString full = Backup(profile, bkFull);
    const QStringList changed = ChangeTree();
    const QByteArray before = ReadAll(Posix("p.xml"));
    const QStringList files = Entries("target");
    // The previous archive's name comes back because the aborted run added no item of its own; 2
    // is the result of an abort.
    EXPECT_EQ(Backup(profile, bkIncremental, nullptr, 2, true), full);
    EXPECT_EQ(ReadAll(Posix("p.xml")), before);
    EXPECT_EQ(Entries("target"), files);
    const QMap<QString, QString> rows = MainRows(profile);
    // The changed files' rows must name the full archive again. A row left pointing at the aborted
    // archive would make the next run skip a file that is stored nowhere.
    EXPECT_EQ(QSet<QString>(rows.cbegin(), rows.cend()), QSet<QString>{full});
    const QString incremental = Backup(profile, bkIncremental);
    EXPECT_TRUE(Extract(incremental, QString(), "out") == Subset(changed));
}

// Without managed versions the new archive replaces the old one only once it is complete: an
// abort leaves the old archive whole and restorable, a finished run replaces it.
TEST_F(JobsBackupArchives, UnmanagedArchiveIsReplacedOnlyWhenComplete)
{
    MakeTree(60);
    const QString profile = ArchiveProfile([](TBackupSet& s) {
        s.ManageVersions = false;
        s.CompArchSubDir = false;
    });
    const QString first = Backup(profile, bkFull);
    ASSERT_EQ(first, "p.zip");
    // Copied before the tree changes, because the old archive must still extract to the old
    // contents after the abort.
    const QMap<QString, QByteArray> firstFiles = Files;
    const QByteArray old = ReadAll(Posix("target/p.zip"));
    const QByteArray before = ReadAll(Posix("p.xml"));
    ChangeTree();
    QStringList log;
    Backup(profile, bkFull, &log, 2, true);
    EXPECT_EQ(ReadAll(Posix("target/p.zip")), old);
    EXPECT_EQ(Entries("target"), QStringList{"p.zip"});
    EXPECT_EQ(ReadAll(Posix("p.xml")), before);
    // Equal bytes show that the file was not touched; the extraction shows that it can still be
    // restored from.
    EXPECT_TRUE(Extract("p.zip", QString(), "out") == firstFiles);

    EXPECT_EQ(Backup(profile, bkFull, &log), "p.zip");
    EXPECT_EQ(Entries("target"), QStringList{"p.zip"});
    EXPECT_TRUE(Extract("p.zip", QString(), "out") == Files);
    // The replaced archive's entry is replaced too, where a managed profile would have gained a
    // second one.
    EXPECT_EQ(Load(profile)->GetArchiveItems()->Count(), 1);
}

// Rows naming an archive the profile does not list (a run killed before it saved) go before the
// change test, so the files they name are stored again.
TEST_F(JobsBackupArchives, RowsOfUnlistedArchivesAreDropped)
{
    MakeTree(5);
    const QString profile = ArchiveProfile([](TBackupSet& s) { s.JobType = jtZip; });
    const QString full = Backup(profile, bkFull);
    {
        // The inner block confines the direct use of the catalog, which is closed again before the
        // backup run needs it.
        TZEVBMainCatalog main;
        main.FileName = Win("p.mcd");
        ASSERT_FALSE(main.OpenMainCatalog());
        auto row = main.FileTable.FindFile("change\\me.txt");
        ASSERT_TRUE(row);
        row->Archive = "killed[2].zip";
        Put("change/me.txt", "stored by a killed run", Clock + 60);
        // The row is given the file's new date and size, so by the change test alone the file
        // looks stored already. It reaches the incremental only if the row is dropped first
        // because its archive is not in the profile.
        row->FileDate = int(zevb::platform::DateTimeToDos(QDateTime::fromSecsSinceEpoch(Clock + 60), true));
        row->Size = Files.value("change/me.txt").size();
        ASSERT_TRUE(main.UpdateFile(*row));
        main.Close();
    }
    const QString incremental = Backup(profile, bkIncremental);
    EXPECT_TRUE(Extract(incremental, QString(), "out") == Subset({"change/me.txt"}));
    EXPECT_EQ(MainRows(profile).value("change\\me.txt"), incremental);
}

// The test job: a sound archive passes, a damaged one gives 150 and fails the job.
TEST_F(JobsBackupArchives, TestJobOnADamagedArchiveFails)
{
    MakeTree(30);
    const QString profile = ArchiveProfile([](TBackupSet& s) { s.JobType = jtZip; });
    const QString full = Backup(profile, bkFull);
    RealOwner sound;
    RunReal(sound, profile, jkTest);
    EXPECT_EQ(sound.Result, 0) << sound.TextLog.join('\n').toStdString();
    QFile f(Posix("target/" + full));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Damages 64 bytes a third of the way in. The length stays the same and the directory at the
    // end is untouched, so the fault lies in the stored data alone.
    f.seek(f.size() / 3);
    QByteArray chunk = f.read(64);
    // Inverting the bits changes every byte, whatever its value was.
    for (char& c : chunk)
        c = char(~c);
    // Reading moved the position forward by the chunk, so it is set back to overwrite the same
    // bytes.
    f.seek(f.size() / 3);
    f.write(chunk);
    f.close();
    RealOwner damaged;
    RunReal(damaged, profile, jkTest);
    EXPECT_EQ(damaged.Result, 1) << damaged.TextLog.join('\n').toStdString();

    // Cut to 40 %: the directory is rebuilt from what is left, and every entry it lost counts.
    const qint64 cutAt = f.size() * 40 / 100;
    // Counts the entries whose data starts at or after the cut, which are certain to be lost. It
    // has to run before the file is shortened, because the directory it reads is at the end.
    QProcess beyond;
    beyond.start("/usr/bin/python3", {"-c",
                                      "import sys,zipfile\n"
                                      "z=zipfile.ZipFile(sys.argv[1])\n"
                                      "print(sum(1 for i in z.infolist() if i.header_offset>=int(sys.argv[2])))\n",
                                      f.fileName(), QString::number(cutAt)});
    ASSERT_TRUE(beyond.waitForFinished(30000));
    const int gone = beyond.readAllStandardOutput().trimmed().toInt();
    // Also catches a script that failed, since its empty output converts to 0.
    ASSERT_GT(gone, 0) << beyond.readAllStandardError().constData();
    ASSERT_TRUE(f.resize(cutAt));
    RealOwner cut;
    RunReal(cut, profile, jkTest);
    EXPECT_EQ(cut.Result, 1) << cut.TextLog.join('\n').toStdString();
    const QStringList counted = cut.TextLog.filter(QRegularExpression("\\((\\d+) corrupted file\\(s\\)\\)"));
    ASSERT_EQ(counted.size(), 1) << cut.TextLog.join('\n').toStdString();
    const int lost = QRegularExpression("\\((\\d+) corrupted").match(counted.first()).captured(1).toInt();
    // At least as many and not exactly as many: an entry that starts before the cut and runs past
    // it is damaged too, as is the one with the inverted bytes.
    EXPECT_GE(lost, gone) << counted.first().toStdString();
}

// VolumeSize 1000 writes 65536-byte volumes that 7z reads back; the profile keeps 65536.
TEST_F(JobsBackupArchives, SmallVolumeSizeIsRaised)
{
    MakeTree(10);
    const QString profile = ArchiveProfile([](TBackupSet& s) { s.VolumeSize = 1000; });
    const QString full = Backup(profile, bkFull);
    auto set = Load(profile);
    EXPECT_EQ(set->VolumeSize, 65536u);
    EXPECT_EQ(set->GetArchiveItem(0)->VolumeSize, 65536u);
    const QStringList names = Entries("target");
    // Several volumes are needed for the size check to mean anything.
    ASSERT_GE(names.size(), 3) << names.join(" ").toStdString();
    for (const QString& name : names) {
        // The file with the archive's own name takes the remainder and may have another size, and
        // a catalog file is no volume of this size.
        if (name != full && !name.endsWith(".acd")) {
            EXPECT_EQ(QFileInfo(Posix("target/" + name)).size(), 65536) << name.toStdString();
        }
    }
    EXPECT_TRUE(Extract(full, QString(), "out") == Files);
    // The recorded volumes must match the folder's entries in number, since other steps, such as
    // the ISO image, go by this record.
    EXPECT_EQ(set->GetArchiveItem(0)->GetArchiveVolumeCollection()->Count(), names.size());
}

// An incremental with nothing changed keeps an empty archive only with AllowEmptyArchive.
TEST_F(JobsBackupArchives, EmptyArchiveKeptOnlyWhenAllowed)
{
    MakeTree(5);
    const QString profile = ArchiveProfile([](TBackupSet& s) { s.JobType = jtZip; });
    const QString full = Backup(profile, bkFull);
    QStringList log;
    // The name of the full archive comes back because the run added no item.
    EXPECT_EQ(Backup(profile, bkIncremental, &log), full);
    EXPECT_TRUE(log.contains("Archive is not created.")) << log.join('\n').toStdString();
    EXPECT_EQ(Entries("target").filter(".zip").size(), 1);

    auto set = Load(profile);
    set->AllowEmptyArchive = true;
    ASSERT_TRUE(set->SaveProfile());
    // The object is released before the run, which loads the profile from the file just saved.
    set.reset();
    const QString empty = Backup(profile, bkIncremental, &log);
    EXPECT_NE(empty, full);
    EXPECT_TRUE(log.contains("Creating empty archive."));
    EXPECT_TRUE(QFile::exists(Posix("target/" + empty)));
}

// An incremental's catalog lists every file: the changed ones as its own, the others as stored
// before, whether the unchanged files come before or after the changed one.
TEST_F(JobsBackupArchives, IncrementalCatalogListsEveryFile)
{
    MakeTree(40);
    const QString profile = ArchiveProfile([](TBackupSet& s) { s.JobType = jtZip; });
    Backup(profile, bkFull);
    // The three names lie at different places in the tree, so unchanged files come before and
    // after the changed one. The numbers follow MakeTree: file 0 lies in n0/m0 and file 31 in
    // n4/m3.
    const QStringList changes{"n0/m0/file 0.txt", "n4/m3/file 31.txt", "Case/twin.txt"};
    for (const QString& changed : changes) {
        SCOPED_TRACE(changed.toStdString());
        // The clock moves by one second, less than the two-second step of DOS times, but the new
        // text also has another length than the old one.
        Put(changed, "changed " + changed.toUtf8(), ++Clock);
        const QString name = Backup(profile, bkIncremental);
        auto set = Load(profile);
        TArchiveItem* archive = set->GetArchiveItem(set->GetArchiveItems()->Count() - 1);
        ASSERT_EQ(archive->FileName, name);
        // One file is stored, yet the listing below must name the whole tree; the difference is
        // the files recorded as stored before.
        EXPECT_EQ(archive->FilesIncluded, 1);
        QStringList listed = jobtest::CatalogPathsOf(Holder, set.get(), archive, true);
        QStringList expected;
        for (const QString& rel : Files.keys())
            expected << rel.section('/', -1);
        // Both lists are reduced to bare file names, since one uses forward slashes and the other
        // backslashes. They stay lists and not sets, so a file listed twice would show as a
        // difference.
        for (QString& path : listed)
            path = path.section('\\', -1);
        listed.sort();
        expected.sort();
        EXPECT_EQ(listed, expected);
    }
}

// Flat storage (copies, one-file ZIP archives, encrypted files): the full archive's folder holds
// every file, the incremental's only the changed set, each read back as the other tools see it.
TEST_F(JobsBackupArchives, FlatStorageFullThenIncremental)
{
    MakeTree(200);
    const QMap<QString, QByteArray> original = Files;
    for (TZVBJobType type : {jtCopy, jtZip, jtEncrypt}) {
        SCOPED_TRACE(int(type));
        Files = original;
        QDir(Posix("src")).removeRecursively();
        QDir(Posix("target")).removeRecursively();
        Clock = 1600000000;
        for (auto it = original.cbegin(); it != original.cend(); ++it)
            Put(it.key(), it.value(), Clock);
        const QString profile = ArchiveProfile([&](TBackupSet& s) {
            s.ArchiveStorageType = storeFlat;
            s.JobType = type;
            // The run loads the profile from disk, so the password has to be saved with it.
            s.GetEncryptionParams()->SavePassword = true;
            s.GetEncryptionParams()->SetPassword("enc-pw");
        });
        // Reads an archive folder back into the form of Files: the ending added by the storage
        // type is removed and the content unpacked where possible.
        auto tree = [&](const QString& archive) {
            QMap<QString, QByteArray> out;
            const QString root = Posix("target/" + archive);
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QString rel = path.mid(root.size() + 1);
                if (rel == "catalog.acd")
                    continue;
                QByteArray data = ReadAll(path);
                if (type == jtZip) {
                    EXPECT_TRUE(rel.endsWith(".zip")) << rel.toStdString();
                    // Removes the four characters of ".zip", so "empty.bin.zip" is compared as
                    // "empty.bin".
                    rel.chop(4);
                    const TToolRun run = Tool("unzip", {"-p", path});
                    EXPECT_EQ(run.Code, 0) << rel.toStdString();
                    // Tool merges error output and decodes the result as text, which would spoil
                    // binary content. The second call takes the raw bytes of standard output
                    // alone.
                    QProcess p;
                    p.start("unzip", {"-p", path});
                    p.waitForFinished(60000);
                    data = p.readAllStandardOutput();
                } else if (type == jtEncrypt) {
                    EXPECT_TRUE(rel.endsWith(".encrypted")) << rel.toStdString();
                    rel.chop(10);
                    // Holds for the empty file too: its enciphered form must contain something, or
                    // the two would be equal.
                    EXPECT_NE(data, Files.value(rel)) << "stored in the clear: " << rel.toStdString();
                    data = Files.value(rel); // enciphered: the names are compared
                    EXPECT_GE(QFileInfo(path).size(), Files.value(rel).size()) << rel.toStdString();
                }
                out.insert(rel, data);
            }
            return out;
        };
        const QString full = Backup(profile, bkFull);
        EXPECT_TRUE(tree(full) == Files) << "the full copy differs";
        const QStringList changed = ChangeTree();
        const QString incremental = Backup(profile, bkIncremental);
        EXPECT_TRUE(tree(incremental) == Subset(changed)) << "the incremental copy differs";
        EXPECT_EQ(Load(profile)->GetArchiveItems()->Count(), 2);
    }
}

// A kill -9 in the middle of a run leaves the previous archive, the profile and the main catalog
// as they were, managed or not; the next run succeeds and stores what changed.
// A full disk under the target: neither the one ZIP archive nor a plain archive of ZIP files can
// be written; the line names the system's reason and the job fails.
TEST_F(JobsBackupArchives, FullDiskNamesTheSystemsReason)
{
    MakeTree(20);
    // Random data does not compress, so 1 MiB cannot fit on a disk of 512 KiB whatever the
    // compression does.
    QFile random("/dev/urandom");
    ASSERT_TRUE(random.open(QIODevice::ReadOnly));
    Put("big/random.bin", random.read(1024 * 1024), Clock);
    struct TKind {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
    };
    const QList<TKind> kinds{
        {"zip archive", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; }},
        {"plain archive of zip files", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; }},
    };
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        QDir(Posix("target")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Posix("target")));
        // Mounted anew for each kind, after the folder has been emptied and made again, so the
        // second kind does not meet a disk already filled by the first.
        SmallDisk disk(Posix("target"), "size=512k");
        if (!disk.Error.empty())
            GTEST_SKIP() << disk.Error;
        const QString profile = ArchiveProfile([&](TBackupSet& s) {
            s.JobType = jtZip;
            // Keeps the temporary folder out of the writing, so the write itself runs into the
            // full disk.
            s.CompUseTempDir = false;
            kind.Edit(s);
        });
        RealOwner owner;
        RunReal(owner, profile, jkBackup);
        const QString log = owner.TextLog.join('\n');
        EXPECT_EQ(owner.Result, jrErrors) << log.toStdString();
        const QStringList lines = owner.TextLog.filter("Cannot create file");
        ASSERT_FALSE(lines.isEmpty()) << log.toStdString();
        // The path stands before the colon and the system's reason after it, followed by the
        // program's own code in brackets.
        EXPECT_TRUE(lines.first().contains(": No space left on device [E5301]")) << log.toStdString();
    }
}

// The line of each stored file reaches the owner without holding the job up: every one, in the
// order of the job's log, and all before the job's end, also when the owner is slower than the
// job and the backlog makes it wait.
TEST_F(JobsBackupArchives, LinesPerFileReachTheOwnerInOrderBeforeTheEnd)
{
    MakeTree(600);
    const QString profile = ArchiveProfile([](TBackupSet& s) {
        s.JobType = jtZip;
        // Produces a log line for each stored file, so more than 600 lines pass to the owner in
        // one run.
        s.LogAllFiles = true;
    });
    for (const bool slowOwner : {false, true}) {
        SCOPED_TRACE(slowOwner ? "slow owner" : "quick owner");
        RealOwner owner;
        if (slowOwner)
            owner.OnJobEvent = [](TJobInfo&, int kind, TZEVJobProgress&) {
                // The sleep of 300 microseconds per line makes the owner fall behind the job,
                // which is the case where a backlog builds up.
                if (kind == jeLogLine)
                    QThread::usleep(300);
            };
        ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
        ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
        jobtest::ExpectLinesReachedOwnerInOrder(owner, owner.TextLog, QStringLiteral("[ZIP] Compressing: "), 600);
    }
}

TEST_F(JobsBackupArchives, KillMidRunKeepsThePreviousArchive)
{
    MakeTree(50);
    // Stays open through the test, since later reads must give other bytes. Content that does not
    // compress keeps the archive large and the run long enough to be killed halfway.
    QFile random("/dev/urandom");
    ASSERT_TRUE(random.open(QIODevice::ReadOnly));
    Put("big/random.bin", random.read(48 * 1024 * 1024), Clock);
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "managed" : "replaced");
        QDir(Posix("target")).removeRecursively();
        const QString profile = ArchiveProfile([&](TBackupSet& s) {
            s.ManageVersions = managed;
            s.CompRatio = 4;
        });
        const QString first = Backup(profile, bkFull);
        const QByteArray archive = ReadAll(Posix("target/" + first));
        const QByteArray before = ReadAll(Posix("p.xml"));
        const QMap<QString, QString> rows = MainRows(profile);
        const QStringList changed = ChangeTree();
        // Comes after ChangeTree, which moves the clock. The file keeps its size of 48 MiB, so the
        // new date is what marks it as changed.
        Put("big/random.bin", random.read(48 * 1024 * 1024), Clock);

        // The run goes into a child process, because a SIGKILL cannot be confined to a thread. The
        // parent survives to look at what is left on the disk.
        const pid_t child = fork();
        if (child == 0) {
            TZEVBHeadlessJobOwner owner;
            TZEVBJobRequest request;
            request.ProfileFile = profile;
            request.JobKind = jkBackup;
            request.TempRoot = TempRoot();
            request.RunBackupType = bkFull;
            TJobInfo job;
            // The factory supplies the real backup thread, so the child does the same work as an
            // ordinary run.
            StartBackupJob(request, job, owner, [] { return new TBackupThread; });
            WaitForJob(job, 600000);
            // Leaves without destructors or exit handlers, so the copied test fixture does not
            // clean up the folders the parent still uses.
            _exit(0);
        }
        // Killed once the new archive is being written.
        QElapsedTimer timer;
        timer.start();
        bool writing = false;
        // Polls the target every 5 ms for at most two minutes, which also ends the loop when the
        // child stops early.
        while (!writing && timer.elapsed() < 120000) {
            QDirIterator it(Posix("target"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // A file other than the old archive that has passed 1 MiB shows that writing is
                // well under way, while most of the 48 MiB is still to come. Without managed
                // versions this relies on the new archive having another name until it is
                // complete.
                if (!path.endsWith("/" + first) && QFileInfo(path).size() > 1024 * 1024)
                    writing = true;
            }
            QThread::msleep(5);
        }
        ::kill(child, SIGKILL);
        // The wait returns once the child is gone, so no write of its can fall between the checks
        // below. The assertion about writing comes after it and cannot leave the child behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(writing) << "the run never wrote its archive";
        EXPECT_EQ(ReadAll(Posix("target/" + first)), archive);
        EXPECT_EQ(ReadAll(Posix("p.xml")), before);
        // The rows must be those of the first run, without one for files the killed run had
        // already stored.
        EXPECT_EQ(MainRows(profile), rows);
        EXPECT_EQ(Tool("7z", {"t", Posix("target/" + first)}).Code, 0);

        const QString next = Backup(profile, bkIncremental);
        const QMap<QString, QByteArray> got = Extract(next, QString(), "out");
        // With managed versions the run stores the changes since the first archive. Without them
        // it has to store the whole tree although an incremental was asked for, because its
        // archive takes the place of the only other one.
        if (managed) {
            EXPECT_TRUE(got == Subset(changed + QStringList{"big/random.bin"})) << "the next incremental differs";
        } else {
            EXPECT_TRUE(got == Files) << "the replacing archive differs";
        }
        // The killed run had no chance to tidy up, so a name with this mark left in the target
        // means the following run did not clear it away.
        for (const QString& left : Entries("target"))
            EXPECT_FALSE(left.contains("_zevbnew")) << left.toStdString();
    }
}

} // namespace

} // namespace jobs_backuprun_test
