// Restores from the test FTP server: a flat archive of copies with its packed catalog, brought back
// to a custom folder and to its place, with a hostile name in the server's folder refused.
#include "jobs_upload_util.h"
#include "jobs_restore_fixture.h"

#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"
#include "platform/restoreentries.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <fcntl.h>
#include <unistd.h>

namespace jobs_restore_ftp_test {

using namespace jobtest;

namespace {

class JobsRestoreFTP : public UploadFixture {
protected:
    TZEVBHeadlessJobOwner ControllerOwner;
    std::unique_ptr<TBackupSetManager> Controller;
    void SetUp() override
    {
        UploadFixture::SetUp();
        Controller = std::make_unique<TBackupSetManager>(&ControllerOwner);
        if (TZVBSettings* program = GlobalProgramSettings()) {
            FOldTemp = program->TempFolder;
            program->TempFolder = TempRoot();
        }
    }
    void TearDown() override
    {
        Controller.reset();
        if (TZVBSettings* program = GlobalProgramSettings())
            program->TempFolder = FOldTemp;
        UploadFixture::TearDown();
    }
    int RunJob(const QString& profile, uint8_t kind, const TBackupSet* ownerProfile, const QString& item,
               QStringList& log, int* failed = nullptr)
    {
        restoretest::RestoreOwner owner;
        TZEVBJobRequest request;
        request.ProfileFile = profile;
        request.JobKind = kind;
        request.TempRoot = TempRoot();
        request.OwnerProfile = ownerProfile;
        request.ItemName = item;
        TJobInfo job;
        StartBackupJob(request, job, owner, [] { return new TBackupThread; });
        EXPECT_TRUE(WaitForJob(job, 300000));
        log = owner.Log;
        if (failed)
            *failed = owner.Failed;
        return owner.Result;
    }
    // The catalog of the files under src, with the profile in it, packed to catalogCopy.
    void StoreCatalog(TBackupSet* set, TArchiveItem* archive, const QString& src, const QString& catalogCopy)
    {
        QDir().mkpath(Posix("cat"));
        {
            TArchiveCatalog catalog;
            ASSERT_FALSE(catalog.CreateCatalogFile(Win("cat/catalog.acd")));
            for (const TZEVBFileInfoV2& row : restoretest::RowsOf(src))
                catalog.AddRow(row, catalog.CIncluded());
            catalog.StoreBlob("CONFIGDATA", set->FileName);
            catalog.StoreBlob("PROFILEDATA", set->DataFileName);
            catalog.CloseCatalogFile();
        }
        ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(set, archive, nullptr, catalogCopy, Win("cat/catalog.acd")));
    }
    // A profile whose one archive is a plain-copy archive `name` under /backups on the server.
    QString FlatProfile(const QString& name)
    {
        return MakeProfile(name, [&](TBackupSet& s) {
            AimFromSource(s, "/backups");
            s.ArchiveStorageType = storeFlat;
            s.JobType = jtCopy;
            TArchiveItem* a = s.GetArchiveItems()->Add();
            a->FileName = name;
            a->StorageType = storeFlat;
            a->AIType = archFolder;
            a->Managed = true;
        });
    }
    QString FOldTemp;
};

TEST_F(JobsRestoreFTP, FlatArchiveBackToCustomFolderAndToItsPlace)
{
    Serve();
    const QString src = Posix("src");
    restoretest::MakeAwkwardTree(src, 300);
    QFile::remove(src + "/link.txt");
    const QMap<QString, QByteArray> files = restoretest::ReadTree(src);
    const QString profile = FlatProfile("f");
    // The flat archive on the server: the copies and the packed catalog with the profile.
    QStringList log;
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItem(0);
    QDir().mkpath(Root + "/backups");
    ASSERT_TRUE(restoretest::RunTool("cp", {"-a", src, Root + "/backups/f"}));
    ASSERT_NO_FATAL_FAILURE(StoreCatalog(set.get(), archive, src, Win("root/backups/f/catalog.acd")));
    for (const QString& rel : files.keys())
        archive->RestoreList << QString(rel).replace('/', '\\');

    // To a custom folder.
    set->CustomRestoreFolder = Win("custom") + "\\";
    int failed = -1;
    ASSERT_EQ(RunJob(profile, jkRestore, set.get(), archive->FileName, log, &failed), 0) << log.join('\n').toStdString();
    EXPECT_EQ(failed, 0);
    QMap<QString, QByteArray> back = restoretest::ReadTree(Posix("custom"));
    EXPECT_TRUE(back == files) << restoretest::TreeDiff(back, files);

    // A name on the server that would climb out of the folder is refused and fails the job.
    ASSERT_TRUE(Write(Root + "/backups/" + archive->FileName + "/..\\x", "hostile"));
    QDir(Posix("custom")).removeRecursively();
    EXPECT_EQ(RunJob(profile, jkRestore, set.get(), archive->FileName, log, &failed), 1);
    EXPECT_EQ(failed, 1);
    back = restoretest::ReadTree(Posix("custom"));
    EXPECT_TRUE(back == files) << restoretest::TreeDiff(back, files);
    EXPECT_FALSE(QFile::exists(Posix("x")));
    QFile::remove(Root + "/backups/" + archive->FileName + "/..\\x");

    // To its place, after the source was deleted.
    ASSERT_TRUE(QDir(src).removeRecursively());
    set->CustomRestoreFolder.clear();
    ASSERT_EQ(RunJob(profile, jkRestore, set.get(), archive->FileName, log), 0) << log.join('\n').toStdString();
    back = restoretest::ReadTree(src);
    EXPECT_TRUE(back == files) << restoretest::TreeDiff(back, files);
}

} // namespace

namespace {

// A ZIP archive split into volumes on the server: every volume downloaded into the job folder,
// the archive restored from there.
TEST_F(JobsRestoreFTP, SplitZipDownloadedAndRestored)
{
    Serve();
    const QString src = Posix("src");
    restoretest::MakeAwkwardTree(src, 200);
    QFile::remove(src + "/link.txt");
    const QMap<QString, QByteArray> files = restoretest::ReadTree(src);
    QDir().mkpath(Root + "/backups");
    ASSERT_TRUE(restoretest::RunTool("zip", {"-r", "-q", "-s", "1m", Root + "/backups/c.zip", "."}, src));
    const QStringList volumes = QDir(Root + "/backups").entryList({"c.z*"}, QDir::Files, QDir::Name);
    ASSERT_GE(volumes.size(), 3);
    const QString profile = MakeProfile("c", [&](TBackupSet& s) {
        AimFromSource(s, "/backups");
        TArchiveItem* a = s.GetArchiveItems()->Add();
        a->FileName = "c.zip";
        a->StorageType = storeCompress;
        a->AIType = archZip;
        a->Managed = true;
        a->VolumeSize = 1 << 20;
        for (const QString& v : volumes) {
            TZEVBFileInfo* info = a->GetArchiveVolumeCollection()->Add();
            info->Path = v;
            info->Size = QFileInfo(Root + "/backups/" + v).size();
        }
    });
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    TArchiveItem* archive = set->GetArchiveItem(0);
    ASSERT_NO_FATAL_FAILURE(StoreCatalog(set.get(), archive, src, Win("root/backups/c.acd")));
    for (const QString& rel : files.keys())
        archive->RestoreList << QString(rel).replace('/', '\\');
    set->CustomRestoreFolder = Win("custom") + "\\";
    QStringList log;
    int failed = -1;
    ASSERT_EQ(RunJob(profile, jkRestore, set.get(), archive->FileName, log, &failed), 0) << log.join('\n').toStdString();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(log.filter("[FTP] Downloading volume: ").size(), volumes.size()) << log.join('\n').toStdString();
    const QMap<QString, QByteArray> back = restoretest::ReadTree(Posix("custom"));
    EXPECT_TRUE(back == files) << restoretest::TreeDiff(back, files);
    // The downloaded volumes went with the job's folder.
    EXPECT_TRUE(QDir(Posix("tmp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter("Restore_").isEmpty());
}

// A flat archive of copies on the server restored under "Do not replace": a file another program
// puts at a file's name after the name was judged, before the downloaded copy takes it, stays
// byte for byte, logged and counted as kept, no failure; the other file is restored.
TEST_F(JobsRestoreFTP, ANameTakenBeforeItsCopyIsPlacedIsKeptUnderDoNotReplace)
{
    Serve();
    const QString src = Posix("src");
    ASSERT_TRUE(Write(src + "/data.txt", "data"));
    ASSERT_TRUE(Write(src + "/taken", "archived"));
    const QString profile = FlatProfile("k");
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    TArchiveItem* archive = set->GetArchiveItem(0);
    QDir().mkpath(Root + "/backups");
    ASSERT_TRUE(restoretest::RunTool("cp", {"-a", src, Root + "/backups/k"}));
    ASSERT_NO_FATAL_FAILURE(StoreCatalog(set.get(), archive, src, Win("root/backups/k/catalog.acd")));
    archive->RestoreList = QStringList{"data.txt", "taken"};
    set->CustomRestoreFolder = Win("custom") + "\\";
    set->RestoreReplaceMode = owmNever;
    QDir().mkpath(Posix("custom"));
    const QByteArray theirs = "another program's file";
    const auto unhook = qScopeGuard([] { zevb::platform::SetFilePlacingHook({}); });
    zevb::platform::SetFilePlacingHook([&](int folderFd, const QByteArray& leaf) {
        if (leaf != "taken")
            return;
        const int fd = ::openat(folderFd, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, theirs.constData(), size_t(theirs.size())), theirs.size());
        ::close(fd);
    });
    QStringList log;
    int failed = -1;
    ASSERT_EQ(RunJob(profile, jkRestore, set.get(), archive->FileName, log, &failed), 0) << log.join('\n').toStdString();
    EXPECT_EQ(failed, 0) << log.join('\n').toStdString();
    EXPECT_EQ(restoretest::ReadFile(Posix("custom/taken")), theirs) << log.join('\n').toStdString();
    EXPECT_EQ(restoretest::ReadFile(Posix("custom/data.txt")), "data");
    EXPECT_EQ(log.filter(QRegularExpression("Skipping file: .*taken \\(exists, not replaced\\)$")).size(), 1)
        << log.join('\n').toStdString();
}

} // namespace

} // namespace jobs_restore_ftp_test
