// Archive catalogs on an FTP target, against the test FTP server.
#include "controller_fixture.h"
#include "ftp_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class CatalogFtpTest : public ftptest::FtpFixture, protected ControllerSurroundings {};

TEST_F(CatalogFtpTest, CachedCopyAndFlatCatalogLoadFromTheServer)
{
    ASSERT_TRUE(StartServer());
    TBackupSet profile(ftptest::W(FTemp.path() + "/Remote.xml"), TBackupSet::cmNew);
    ASSERT_TRUE(profile.LoadProfileData());
    profile.BackupSetType = bsBackup;
    profile.TargetLocationType = locFTP;
    profile.FTPTargetDir = "/backups";
    Configure(*profile.GetTargetFTPConnectionParams());
    TArchiveItem* data = profile.GetArchiveItems()->Add();
    data->FileName = "Data.zip";
    data->StorageType = storeCompress;
    data->AIType = archZip;
    TArchiveItem* flat = profile.GetArchiveItems()->Add();
    flat->FileName = "Flat";
    flat->StorageType = storeFlat;
    flat->AIType = archFolder;

    // One catalog, packed into both places the server keeps them.
    QDir().mkpath(FTemp.path() + "/cat");
    const QString catalogFile = ftptest::W(FTemp.path() + "/cat/catalog.acd");
    {
        TArchiveCatalog catalog;
        ASSERT_FALSE(catalog.CreateCatalogFile(catalogFile));
        TZEVBFileInfoV2 row;
        row.Path = "$BACKUP\\$C\\remote.txt";
        catalog.AddRow(row, catalog.CIncluded());
        catalog.CloseCatalogFile();
    }
    QDir().mkpath(Root + "/backups/Flat");
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(&profile, data, nullptr, ftptest::W(Root + "/backups/Data.acd"),
                                                   catalogFile));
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

} // namespace
