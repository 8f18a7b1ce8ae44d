// Archive names, sizes and limits of real backup runs: 7-Zip volumes under managed versions, the
// purge with damaged limits, the compressed size of the summary, the local FTP folder's files of
// an archive, upload jobs over archives already sent, and a replacement killed half way.
#include "jobs_backup_safety_util.h"

#include "foundation/zevcommon.h"
#include "jobs/replacementrecord.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs_backup_versions_test {

using namespace safetytest;

namespace {

class BackupVersions : public SafetyFixture {
protected:
    // The archive files (not catalog copies) of a listed archive in folder, with their sizes.
    static int64_t ArchiveBytes(const QString& folder, const TArchiveItem* item)
    {
        int64_t total = 0;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            if (IsWrittenArchiveFile(*item, name) && !name.endsWith(".acd"))
                total += QFileInfo(folder + "/" + name).size();
        return total;
    }
    static bool Logged(const QStringList& log, const QString& text)
    {
        for (const QString& line : log)
            if (line.contains(text))
                return true;
        return false;
    }
};

// Two managed runs in 7-Zip volumes keep both versions under their own names, locally and on
// the server; the main catalog names the volume set, so an unchanged incremental stores nothing.
TEST_F(BackupVersions, SevenZipVolumesKeepEveryVersion)
{
    for (const Target where : {Target::Folder, Target::FtpDirect}) {
        SCOPED_TRACE(where == Target::Folder ? "folder" : "ftp");
        NewCase();
        MakeSource(3);
        MakeCaseProfile(StorageKinds().at(3), where, true, [](TBackupSet& s) {
            s.ArchivesPurgeEnabled = false;
            s.BackupType = bkIncremental;
            s.IncrCheckDate = true;
        });
        QStringList log;
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        const Tree first = ReadTree(C("src"));
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        auto set = Load();
        ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
        const QString a = set->GetArchiveItem(0)->FileName, b = set->GetArchiveItem(1)->FileName;
        EXPECT_EQ(a, "p.7z.001");
        EXPECT_EQ(b, "p[2].7z.001");
        const QString folder = where == Target::Folder ? C("target") : Remote();
        EXPECT_GT(ArchiveBytes(folder, set->GetArchiveItem(0)), 100000);
        EXPECT_GT(ArchiveBytes(folder, set->GetArchiveItem(1)), 100000);
        EXPECT_TRUE(QFile::exists(folder + "/p.7z.003")) << QDir(folder).entryList().join(' ').toStdString();
        EXPECT_TRUE(QFile::exists(folder + "/p[2].7z.003")) << QDir(folder).entryList().join(' ').toStdString();

        // The rows of the main catalog name the newest archive as it is listed.
        TZEVBMainCatalog main;
        main.FileName = set->MainCatalog().FileName;
        ASSERT_FALSE(main.OpenMainCatalog());
        auto row = main.FileTable.FindFile("big.bin");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->Archive, b);
        main.Close();

        // Nothing changed: the incremental stores no file.
        RealOwner owner;
        ASSERT_TRUE(jobtest::RunRealJob(owner, ProfileFile(), jkBackup, TempRoot(), bkIncremental));
        EXPECT_EQ(owner.Result, jrSuccess) << jobtest::Joined(owner.TextLog);
        set = Load();
        const int n = set->GetArchiveItems()->Count();
        EXPECT_TRUE(n == 2 || set->GetArchiveItem(n - 1)->FilesIncluded == 0) << jobtest::Joined(owner.TextLog);
        EXPECT_TRUE(Logged(owner.TextLog, "Files backed up: 0") || Logged(owner.TextLog, "All files were skipped"))
            << jobtest::Joined(owner.TextLog);
        // Both versions still restore: the newest full one holds the tree.
        EXPECT_TRUE(ReadTree(C("src")) == first);
    }
}

// Damaged limits of the purge: nothing beyond the default rule (five) goes, nothing crashes.
TEST_F(BackupVersions, PurgeLimitsOutOfRangeKeepTheDefault)
{
    struct Limit {
        const char* Name;
        TZEVBPurgeOptions Option;
        int Last, Days;
    };
    const Limit limits[] = {
        {"keep last -1", purgeKeepLast, -1, 0},
        {"keep days -3", purgeKeepDays, 0, -3},
        {"huge count", purgeKeepLast, 2147483647, 0},
        {"most negative", purgeKeepLast, int(0x80000000), int(0x80000000)},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.Name);
        NewCase();
        MakeSource(5);
        MakeCaseProfile(StorageKinds().at(0), Target::Folder, true, [](TBackupSet& s) { s.ArchivesPurgeEnabled = false; });
        QStringList log;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        EditProfile([&](TBackupSet& s) {
            s.ArchivesPurgeEnabled = true;
            s.ArchivesPurgeOptions = limit.Option;
            s.ArchivesKeepLast = limit.Last;
            s.ArchivesKeepDays = limit.Days;
        });
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        EXPECT_TRUE(Logged(log, "0 archive(s) deleted")) << jobtest::Joined(log);
        auto set = Load();
        ASSERT_EQ(set->GetArchiveItems()->Count(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_GT(ArchiveBytes(C("target"), set->GetArchiveItem(i)), 1000) << i;
        EXPECT_EQ(Unaccounted(C("target"), false), QStringList());
    }
}

// The compressed size recorded and shown is the size of the archive's files on disk, volumes
// included.
TEST_F(BackupVersions, CompressedSizeIsTheArchiveOnDisk)
{
    for (int k : {0, 1, 2, 3}) {
        SCOPED_TRACE(StorageKinds().at(k).Name);
        NewCase();
        MakeSource(11);
        MakeCaseProfile(StorageKinds().at(k), Target::Folder, true);
        QStringList log;
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        auto set = Load();
        ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
        const TArchiveItem* item = set->GetArchiveItem(0);
        const int64_t onDisk = ArchiveBytes(C("target"), item);
        EXPECT_GT(onDisk, 100000);
        EXPECT_EQ(item->CompressedSize, onDisk);
        EXPECT_TRUE(Logged(log, "Compressed size: " + FormatFileSize(0, nullptr, onDisk))) << jobtest::Joined(log);
    }
}

// The local FTP folder's files of archive "docs" are "docs.<ext>" and its volumes: other files
// that start alike are neither uploaded nor deleted.
TEST_F(BackupVersions, LocalFolderFilesOfAnArchiveAreMatchedExactly)
{
    NewCase();
    MakeSource(13);
    MakeCaseProfile(StorageKinds().at(0), Target::FtpLocal, false, [](TBackupSet& s) { s.BackupFileName = "docs"; });
    const QStringList strangers{"Docs.old.zip", "docs.old.zip", "docsx.zip", "Docs.zip"};
    for (const QString& name : strangers)
        restoretest::WriteFile(C("local/docs/" + name), "not an archive of this profile");
    QStringList log;
    ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
    QStringList remote = QDir(Remote() + "/docs").entryList(QDir::Files);
    remote.sort();
    EXPECT_EQ(remote, (QStringList{"docs.acd", "docs.zip"}));
    QStringList local = QDir(C("local/docs")).entryList(QDir::Files);
    local.sort();
    QStringList kept = strangers;
    kept.sort();
    EXPECT_EQ(local, kept) << "the uploaded copy goes, nothing else";
    for (const QString& name : strangers)
        EXPECT_EQ(restoretest::ReadFile(C("local/docs/" + name)), QByteArray("not an archive of this profile"));
}

// An upload job passes archives already on the server whose local copy is gone and sends the
// older one that failed.
TEST_F(BackupVersions, UploadJobSkipsSentArchivesAndSendsFailedOnes)
{
    for (int k : {0, 5}) {
        SCOPED_TRACE(StorageKinds().at(k).Name);
        NewCase();
        MakeSource(17);
        MakeCaseProfile(StorageKinds().at(k), Target::FtpLocal, true, [](TBackupSet& s) { s.ArchivesPurgeEnabled = false; });
        QStringList log;
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        AimAt(Servers->Refusing.Port);
        ChangeSource();
        // The refused upload leaves its archive in the local folder, marked as not uploaded.
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        AimAt(Servers->Good.Port);
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        auto set = Load();
        ASSERT_EQ(set->GetArchiveItems()->Count(), 3);
        EXPECT_FALSE(set->GetArchiveItem(0)->PublishFailed);
        EXPECT_TRUE(set->GetArchiveItem(1)->PublishFailed);
        EXPECT_FALSE(set->GetArchiveItem(2)->PublishFailed);
        const QString failed = set->GetArchiveItem(1)->FileName;

        ASSERT_EQ(RunJob(jkPublish, &log), jrSuccess) << jobtest::Joined(log);
        EXPECT_TRUE(Logged(log, "Skipping archive, uploaded and not kept locally")) << jobtest::Joined(log);
        set = Load();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(set->GetArchiveItem(i)->PublishFailed) << i;
        EXPECT_EQ(Unaccounted(Remote(), false), QStringList());
        const bool onServer = k == 5 ? QDir(Remote() + "/" + failed).exists() : QFile::exists(Remote() + "/" + failed);
        EXPECT_TRUE(onServer) << failed.toStdString();
    }
}

// A run killed while it replaced an unmanaged archive (its record written): with the new archive
// not all in place, the next run puts the old one back; with it in place, the set-aside old one
// goes. On a disk that moves by a hard link and the old name's removal, a run killed between the
// two leaves both names of one file, in the target and aside or staged; the next run finishes the
// move it stopped. An earlier release's record (without checksums) is read alike.
TEST_F(BackupVersions, ReplacementKilledHalfWayLeavesOneCompleteArchive)
{
    enum { Staged, InPlace, LinkedAside, LinkedInPlace, StagedEarlierRecord, InPlaceEarlierRecord };
    for (const int killed : {Staged, InPlace, LinkedAside, LinkedInPlace, StagedEarlierRecord, InPlaceEarlierRecord}) {
        SCOPED_TRACE(killed);
        const bool newInPlace = killed == InPlace || killed == LinkedInPlace || killed == InPlaceEarlierRecord;
        NewCase();
        MakeSource(19);
        MakeCaseProfile(StorageKinds().at(0), Target::Folder, false);
        QStringList log;
        ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        const QByteArray archive = restoretest::ReadFile(C("target/p.zip"));
        ASSERT_GT(archive.size(), 1000);
        // What the killed run left.
        QDir().mkpath(C("target/_zevbold_p"));
        QDir().mkpath(C("target/_zevbnew_p"));
        const auto link = [&](const QString& from, const QString& to) {
            ASSERT_EQ(::link(QFile::encodeName(C(from)).constData(), QFile::encodeName(C(to)).constData()), 0)
                << to.toStdString();
        };
        if (newInPlace) {
            restoretest::WriteFile(C("target/_zevbold_p/p.zip"), "the old archive");
            if (killed == LinkedInPlace)
                link("target/p.zip", "target/_zevbnew_p/p.zip");
        } else {
            for (const QString& name : QDir(C("target")).entryList(QDir::Files)) {
                if (killed == LinkedAside)
                    link("target/" + name, "target/_zevbold_p/" + name);
                else
                    ASSERT_TRUE(QFile::rename(C("target/") + name, C("target/_zevbold_p/") + name)) << name.toStdString();
            }
            // Written unsplit: no volume of it moves in before its own file.
            restoretest::WriteFile(C("target/_zevbnew_p/p.zip"), "a new archive not moved in");
        }
        // Its record: the old archive's entries and the new one's, where each is now.
        const auto describe = [](const QString& folder, const QStringList& names) {
            QList<TReplacementRecord::TEntry> entries;
            const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (const QString& name : names) {
                entries.append(TReplacementRecord::TEntry{});
                EXPECT_TRUE(TReplacementRecord::Describe(fd, name, entries.last())) << name.toStdString();
            }
            ::close(fd);
            return entries;
        };
        TReplacementRecord record;
        record.Staging = "_zevbnew_p";
        record.Old = describe(C("target/_zevbold_p"), QDir(C("target/_zevbold_p")).entryList(QDir::Files));
        record.New = newInPlace ? describe(C("target"), QDir(C("target")).entryList(QDir::Files))
                                : describe(C("target/_zevbnew_p"), {"p.zip"});
        const int aside = ::open(QFile::encodeName(C("target/_zevbold_p")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_TRUE(record.Write(aside));
        ::close(aside);
        if (killed == StagedEarlierRecord || killed == InPlaceEarlierRecord) {
            // As an earlier release wrote it: "zevbreplace 1", no checksum before each name.
            QByteArray text = restoretest::ReadFile(C("target/_zevbold_p/.zevbreplace"));
            QList<QByteArray> lines = text.split('\n');
            ASSERT_EQ(lines.value(0), "zevbreplace 2");
            lines[0] = "zevbreplace 1";
            for (QByteArray& line : lines) {
                QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 8) {
                    parts.removeAt(6);
                    line = parts.join(' ');
                }
            }
            QFile::remove(C("target/_zevbold_p/.zevbreplace"));
            restoretest::WriteFile(C("target/_zevbold_p/.zevbreplace"), lines.join('\n'));
        }
        // The next run, aborted as it starts storing, recovers first.
        bool aborted = false;
        RunJob(jkBackup, &log, [&](TJobInfo& job, int, TZEVJobProgress& p) {
            if (p.Phase == jpStoring && !aborted) {
                aborted = true;
                static_cast<TBackupThread*>(job.Thread)->AbortByUser();
            }
        });
        QStringList names = QDir(C("target")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll("p.acd"); // the catalog copy, when the profile keeps one
        EXPECT_EQ(names, QStringList{"p.zip"}) << jobtest::Joined(log);
        EXPECT_EQ(restoretest::ReadFile(C("target/p.zip")), archive);
        const Tree restored = RestoreNewest();
        EXPECT_TRUE(restored == ReadTree(C("src"))) << TreeDiff(restored, ReadTree(C("src")));
    }
}

// "Manage Versions" turned off after versioned runs: each later run replaces the archive of its
// name through the recorded replacement, or, when a listed incremental depends on that archive,
// is refused before it writes anything, naming the archive and the way on. Nothing listed is lost
// and no file is left that no listed archive owns.
TEST_F(BackupVersions, VersionsTurnedOffReplaceTheArchiveOfTheName)
{
    enum History { OneRun, TwoRuns, FullAndIncremental };
    for (const char* kind : {"zip", "zip volumes", "7z", "flat copy"}) {
        for (const History history : {OneRun, TwoRuns, FullAndIncremental}) {
            SCOPED_TRACE(std::string(kind) + " after history " + std::to_string(int(history)));
            NewCase();
            MakeSource(23);
            MakeCaseProfile(KindNamed(kind), Target::Folder, true, [&](TBackupSet& s) {
                s.ArchivesPurgeEnabled = false;
                s.IncrCheckDate = true;
            });
            QStringList log;
            ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
            if (history != OneRun) {
                ChangeSource();
                RealOwner second;
                ASSERT_TRUE(jobtest::RunRealJob(second, ProfileFile(), jkBackup, TempRoot(),
                                                history == FullAndIncremental ? bkIncremental : bkFull));
                ASSERT_EQ(second.Result, jrSuccess) << jobtest::Joined(second.TextLog);
                ASSERT_EQ(Load()->GetArchiveItem(1)->BackupType,
                          history == FullAndIncremental ? bkIncremental : bkFull);
            }
            QStringList before;
            for (int i = 0; i < Load()->GetArchiveItems()->Count(); ++i)
                before << Load()->GetArchiveItem(i)->FileName;
            const Tree targetBefore = ReadTree(C("target"));
            EditProfile([](TBackupSet& s) { s.ManageVersions = false; });
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE(run);
                restoretest::WriteFile(C("src/run.txt"), QByteArray::number(run));
                const int result = RunJob(jkBackup, &log);
                auto set = Load();
                QStringList listed;
                for (int i = 0; i < set->GetArchiveItems()->Count(); ++i)
                    listed << set->GetArchiveItem(i)->FileName;
                if (history == FullAndIncremental) {
                    // The incremental depends on the archive of the name: refused, all kept.
                    EXPECT_EQ(result, jrErrors);
                    EXPECT_TRUE(Logged(log, "is the base of later incremental or differential archives and is not "
                                            "replaced: " + before.first()))
                        << jobtest::Joined(log);
                    EXPECT_TRUE(Logged(log, "Delete the backup set's older archives in the Archives list, or choose "
                                            "another archive name."));
                    EXPECT_FALSE(Logged(log, "Compressing files") || Logged(log, "Copying files...")) << jobtest::Joined(log);
                    EXPECT_EQ(listed, before);
                    EXPECT_TRUE(ReadTree(C("target")) == targetBefore) << TreeDiff(ReadTree(C("target")), targetBefore);
                    continue;
                }
                ASSERT_EQ(result, jrSuccess) << jobtest::Joined(log);
                // The first archive's name now holds this run's archive; the others stay listed.
                QStringList expected = before.mid(1);
                expected << before.first();
                EXPECT_EQ(listed, expected) << jobtest::Joined(log);
                const Tree restored = RestoreNewest();
                EXPECT_TRUE(restored == ReadTree(C("src"))) << TreeDiff(restored, ReadTree(C("src")));
                EXPECT_EQ(Unaccounted(C("target"), false), QStringList()) << jobtest::Joined(log);
            }
        }
    }
}

// A replacement's record whose old archive is gone from where it was set aside (the user removed
// it) and whose new one never went in: nothing is left to put back, so the next run removes the
// record and its folder, saying so, instead of failing to move it back run after run.
TEST_F(BackupVersions, AReplacementRecordThatMatchesNothingMoreIsRemoved)
{
    NewCase();
    MakeSource(23);
    MakeCaseProfile(StorageKinds().at(0), Target::Folder, false);
    QStringList log;
    ASSERT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
    QDir().mkpath(C("target/_zevbold_p"));
    QDir().mkpath(C("target/_zevbnew_p"));
    ASSERT_TRUE(QFile::rename(C("target/p.zip"), C("target/_zevbold_p/p.zip")));
    restoretest::WriteFile(C("target/_zevbnew_p/p.zip"), "a new archive not moved in");
    const auto describe = [](const QString& folder, const QString& name) {
        TReplacementRecord::TEntry entry;
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_TRUE(TReplacementRecord::Describe(fd, name, entry));
        ::close(fd);
        return entry;
    };
    TReplacementRecord record;
    record.Staging = "_zevbnew_p";
    record.Old = {describe(C("target/_zevbold_p"), "p.zip")};
    record.New = {describe(C("target/_zevbnew_p"), "p.zip")};
    const int aside = ::open(QFile::encodeName(C("target/_zevbold_p")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(record.Write(aside));
    ::close(aside);
    ASSERT_TRUE(QFile::remove(C("target/_zevbold_p/p.zip")));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        EXPECT_EQ(RunJob(jkBackup, &log), jrSuccess) << jobtest::Joined(log);
        EXPECT_EQ(Logged(log, "Removed the record of a replacement that matches the files in place no more: "), run == 0)
            << jobtest::Joined(log);
        EXPECT_FALSE(Logged(log, "Cannot move")) << jobtest::Joined(log);
        EXPECT_EQ(QDir(C("target")).entryList({"_zevb*"}, QDir::AllEntries), QStringList());
        const Tree restored = RestoreNewest();
        EXPECT_TRUE(restored == ReadTree(C("src"))) << TreeDiff(restored, ReadTree(C("src")));
    }
}

// A recorded file given to another account is no longer the run's: a recovery neither moves nor
// removes it, whatever else still matches.
TEST(BackupVersionsRecord, AFileGivenToAnotherAccountMatchesNoMore)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    restoretest::WriteFile(dir.path() + "/p.zip", QByteArray(200000, 'z'));
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TReplacementRecord::TEntry entry;
    ASSERT_TRUE(TReplacementRecord::Describe(fd, "p.zip", entry));
    EXPECT_TRUE(TReplacementRecord::Matches(fd, entry));
    ASSERT_EQ(::fchownat(fd, "p.zip", 65534, 65534, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_FALSE(TReplacementRecord::Matches(fd, entry));
    ::close(fd);
}

} // namespace

} // namespace jobs_backup_versions_test
