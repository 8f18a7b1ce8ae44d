// Archive catalogs on an FTP target, against the test FTP server.
#include "controller_fixture.h"
#include "ftp_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>

namespace catalog_ftp_test {

namespace {

class CatalogFtpTest : public ftptest::FtpFixture, protected ControllerSurroundings {
protected:
    // A profile of archives in "/backups" on the server with one ZIP archive, "Data.zip".
    std::unique_ptr<TBackupSet> FtpProfile(const QString& name)
    {
        auto profile = std::make_unique<TBackupSet>(ftptest::W(FTemp.path() + "/" + name + ".xml"), TBackupSet::cmNew);
        EXPECT_TRUE(profile->LoadProfileData());
        profile->BackupSetType = bsBackup;
        profile->TargetLocationType = locFTP;
        profile->FTPTargetDir = "/backups";
        Configure(*profile->GetTargetFTPConnectionParams());
        TArchiveItem* data = profile->GetArchiveItems()->Add();
        data->FileName = "Data.zip";
        data->StorageType = storeCompress;
        data->AIType = archZip;
        return profile;
    }
    // A catalog of one row, "$BACKUP\\$C\\remote.txt", packed as archive's copy at remotePath.
    void PutCatalogCopy(TBackupSet& profile, TArchiveItem* archive, const QString& remotePath)
    {
        QDir().mkpath(FTemp.path() + "/cat");
        QFile::remove(FTemp.path() + "/cat/catalog.acd");
        const QString catalogFile = ftptest::W(FTemp.path() + "/cat/catalog.acd");
        {
            TArchiveCatalog catalog;
            ASSERT_FALSE(catalog.CreateCatalogFile(catalogFile));
            TZEVBFileInfoV2 row;
            row.Path = "$BACKUP\\$C\\remote.txt";
            catalog.AddRow(row, catalog.CIncluded());
            catalog.CloseCatalogFile();
        }
        QDir().mkpath(QFileInfo(Root + remotePath).path());
        ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(&profile, archive, nullptr, ftptest::W(Root + remotePath),
                                                       catalogFile));
    }
};

TEST_F(CatalogFtpTest, CachedCopyAndFlatCatalogLoadFromTheServer)
{
    ASSERT_TRUE(StartServer());
    auto set = FtpProfile("Remote");
    TBackupSet& profile = *set;
    TArchiveItem* data = profile.GetArchiveItem(0);
    TArchiveItem* flat = profile.GetArchiveItems()->Add();
    flat->FileName = "Flat";
    flat->StorageType = storeFlat;
    flat->AIType = archFolder;

    // One catalog, packed into both places the server keeps them.
    QDir().mkpath(Root + "/backups/Flat");
    PutCatalogCopy(profile, data, "/backups/Data.acd");
    ASSERT_TRUE(QFile::copy(Root + "/backups/Data.acd", Root + "/backups/Flat/catalog.acd"));
    ASSERT_TRUE(ftptest::WriteFile(Root + "/backups/a\\b.acd", "x"));

    TBackupSetManager controller(&Owner, &Window);
    EXPECT_EQ(controller.LoadArchiveCatalog(&profile, data, true), 1);
    ASSERT_NE(controller.FTPSession(), nullptr);
    EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(&profile, data, "$BACKUP\\$C\\remote.txt"));
    EXPECT_EQ(controller.LoadArchiveCatalog(&profile, flat, true), 1);
    EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(&profile, flat, "$BACKUP\\$C\\remote.txt"));

    // A remote name with "\" or ".." never becomes a local path.
    QString local;
    for (const QString& remote : {QStringLiteral("/backups/a\\b.acd"), QStringLiteral("/backups/../backups/Data.acd")}) {
        controller.DownloadFTPFile(controller.FTPSession(), remote, nullptr, local);
        EXPECT_TRUE(local.isEmpty()) << remote.toStdString();
    }
    controller.DownloadFTPFile(controller.FTPSession(), "/backups/Data.acd", nullptr, local);
    EXPECT_FALSE(local.isEmpty());
    EXPECT_TRUE(local.contains("_FEXTR"));
}

// The archives view loads a catalog outside a job with the retries of a job's downloads: two
// refused downloads are retried and the third loads it; more failures than retries give up after
// the last retry, with the waiting lines in the application log.
TEST_F(CatalogFtpTest, CatalogLoadOutsideAJobRetriesTheDownload)
{
    struct TCase {
        const char* Faults;
        int Loaded;
        int Downloads;
    };
    for (const TCase& c : {TCase{"refuse,refuse", 1, 3}, TCase{"refuse,refuse,cut10,refuse", 0, 4}}) {
        SCOPED_TRACE(c.Faults);
        Server.Stop();
        QFile::remove(Record);
        ASSERT_TRUE(StartServer("plain", {"--download-faults", c.Faults}));
        auto set = FtpProfile("Retry");
        TBackupSet& profile = *set;
        profile.GetTargetFTPConnectionParams()->RetryCount = 3;
        profile.GetTargetFTPConnectionParams()->RetryWait = 1;
        TArchiveItem* data = profile.GetArchiveItem(0);
        PutCatalogCopy(profile, data, "/backups/Data.acd");

        TBackupSetManager controller(&Owner, &Window);
        EXPECT_EQ(controller.LoadArchiveCatalog(&profile, data, true), c.Loaded);
        EXPECT_EQ(TBackupSetManager::FindInArchiveCatalog(&profile, data, "$BACKUP\\$C\\remote.txt") != nullptr,
                  c.Loaded == 1);
        int downloads = 0;
        for (const QByteArray& line : Commands())
            downloads += line.startsWith("RETR ") && line.endsWith("Data.acd") ? 1 : 0;
        EXPECT_EQ(downloads, c.Downloads);
    }
}

} // namespace

} // namespace catalog_ftp_test
