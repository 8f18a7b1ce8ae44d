// Archive deletion on an FTP target, against the test FTP server.
#include "controller_fixture.h"
#include "ftp_fixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace archivelist_ftp_test {

namespace {

// Stands for the job that owns a deletion: the controller logs through it, and the test reads the
// lines back in the order they came.
struct LoggingJob : IZEVBArchiveJob {
    QStringList Lines;
    void LogLine(const QString& text, uint8_t level, uint8_t) override
    {
        // The level goes in front of the text, so one string comparison checks both: a text x at
        // level 1 becomes "1|x".
        Lines << QString::number(level) + QLatin1Char('|') + text;
    }
    int GetJobResult() const override { return 0; }
};

// Creates the missing parent folders first, as a file cannot be opened for writing in a folder
// that does not exist. The one byte "x" is enough because the deletions here are judged by names.
void Put(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(ftptest::WriteFile(path, "x")) << path.toStdString();
}

// Sorted with case, so capitals come before small letters and "data.zip" stands last in the
// expected lists.
QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

class ArchiveListFtpTest : public ftptest::FtpFixture, protected ControllerSurroundings {};

TEST_F(ArchiveListFtpTest, DeletesOnlyTheArchivesOwnFilesAndTrees)
{
    ASSERT_TRUE(StartServer());
    const QString remote = Root + "/backups";
    for (const char* name : {"Data.zip", "Data.z01", "Data.acd", "data.zip", "Data.2009.zip", "Data.2009.txt",
                             "Sub/Sub.7z.001", "Sub/Sub.7z.002", "Sub/Sub.7z.acd", "Flat/catalog.acd",
                             "Flat/$C/dir/a.txt", "Flat/$D/b.txt", "Flat/notes.txt", "Bare/Bare.zip"})
        Put(remote + "/" + name);
    // The local copy of the archive.
    Put(Local + "/Data.zip");
    Put(Local + "/Data.z01");
    Put(Local + "/Data.2009.zip");

    TBackupSet profile(ftptest::W(FTemp.path() + "/Remote.xml"), TBackupSet::cmNew);
    ASSERT_TRUE(profile.LoadProfileData());
    profile.TargetLocationType = locFTP;
    profile.FTPTargetDir = "/backups";
    // With a local directory switched on, deleting an archive must clear its copy there too, which
    // the check of Local below relies on.
    profile.FTPUseLocalDir = true;
    profile.FTPLocalDir = ftptest::W(Local);
    Configure(*profile.GetTargetFTPConnectionParams());
    auto add = [&](const QString& name, TZEVBStorageType storage, TZVBAItemType kind, bool subDir) {
        TArchiveItem* item = profile.GetArchiveItems()->Add();
        item->FileName = name;
        item->StorageType = storage;
        item->AIType = kind;
        item->CompArchSubDir = subDir;
        // Only a 7-Zip item starts as split; split() below marks the ZIP that has volumes.
        // Bare.zip keeps size 0 and so stays an unsplit archive.
        item->VolumeSize = kind == arch7Zip ? 1024 : 0;
        return item;
    };
    // Recorded as written split: the volumes the run listed.
    const auto split = [](TArchiveItem* item, const QStringList& volumes) {
        item->VolumeSize = 1024;
        for (const QString& volume : volumes)
            item->GetArchiveVolumeCollection()->Add()->Path = volume;
        return item;
    };
    TArchiveItem* data = split(add("Data.zip", storeCompress, archZip, false), {"Data.z01", "Data.zip"});
    TArchiveItem* sub = split(add("Sub.7z.001", storeCompress, arch7Zip, true), {"Sub.7z.001", "Sub.7z.002"});
    TArchiveItem* flat = add("Flat", storeFlat, archFolder, false);
    TArchiveItem* bare = add("Bare.zip", storeCompress, archZip, true);
    TBackupSetManager controller(&Owner, &Window);

    // From the GUI: the controller takes a connection from its pool.
    TZEVBDeleteArchiveParams params;
    // The same params serve all four deletions. Profile, Confirmed and SaveProfile are set once
    // and stay, so later steps change only the archive, the job and the session.
    TBackupSetManager::InitDeleteArchiveParams(params);
    params.Profile = &profile;
    params.Archive = data;
    params.Confirmed = 1;
    params.SaveProfile = 0;
    ASSERT_TRUE(controller.DeleteArchiveChain(params));
    // No session was passed in, so one here shows that the controller fetched its own.
    ASSERT_NE(controller.FTPSession(), nullptr);
    // Data.zip, Data.z01 and Data.acd are gone. The case twin data.zip and the Data.2009 files,
    // which merely share the start of the name, remain.
    EXPECT_EQ(Names(remote), (QStringList{"Bare", "Data.2009.txt", "Data.2009.zip", "Flat", "Sub", "data.zip"}));
    EXPECT_EQ(Names(Local), QStringList{"Data.2009.zip"});

    // From a job with its connection: volumes in their own folder, and a flat archive.
    TZEVFTP* session = Pool.GetSession(profile.GetTargetFTPConnectionParams());
    ASSERT_NE(session, nullptr);
    LoggingJob job;
    params.Thread = &job;
    params.FTPSession = session;
    params.Archive = sub;
    ASSERT_TRUE(controller.DeleteArchiveChain(params));
    params.Archive = flat;
    ASSERT_TRUE(controller.DeleteArchiveChain(params));
    // Sub held only its two volumes and its catalog, so the emptied folder went with them. Flat is
    // still there because its catalog.acd is just the byte "x".
    EXPECT_EQ(Names(remote), (QStringList{"Bare", "Data.2009.txt", "Data.2009.zip", "Flat", "data.zip"}));
    // The flat archive's catalog is no catalog: nothing of its folder is known to be its own.
    EXPECT_EQ(Names(remote + "/Flat"), (QStringList{"$C", "$D", "catalog.acd", "notes.txt"}));
    // One line in all: the deletion of Sub logged nothing, and that of Flat gave a single warning
    // at level 1.
    EXPECT_EQ(job.Lines,
              QStringList{"1|Kept, what the archive holds is not known (its catalog is damaged): /backups/Flat/"});

    // A job without a connection: the item goes, the files stay, with a warning.
    job.Lines.clear();
    params.FTPSession = nullptr;
    params.Archive = bare;
    ASSERT_TRUE(controller.DeleteArchiveChain(params));
    EXPECT_EQ(Names(remote + "/Bare"), QStringList{"Bare.zip"});
    ASSERT_EQ(job.Lines.size(), 1);
    EXPECT_TRUE(job.Lines[0].startsWith("1|")) << job.Lines[0].toStdString();
    // All four items have left the list, Flat and Bare included, although their files are still on
    // the server.
    EXPECT_EQ(profile.GetArchiveItems()->Count(), 0);
}

} // namespace

} // namespace archivelist_ftp_test
