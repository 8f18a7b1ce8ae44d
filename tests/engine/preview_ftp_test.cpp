/*
 * Runs the size preview on profiles whose items read from a local FTP server, and checks the
 * counts and sizes it leaves in the items, in the profile and in the shown message. Put writes
 * files below the served root, and AddFtp adds an item whose connection settings come from
 * Configure. Each test starts the server, adds its items and then lets RunSizePreview fill them
 * in.
 */
#include "controller_fixture.h"
#include "ftp_fixture.h"

#include <QDir>

namespace preview_ftp_test {

namespace {

class PreviewFtp : public ftptest::FtpFixture, protected ControllerSurroundings {
protected:
    std::unique_ptr<TBackupSet> Profile;

    void Put(const QString& relative, int size)
    {
        const QString path = Root + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        // A fatal assertion in a helper only leaves the helper: after a failed write the test is
        // marked failed but goes on.
        ASSERT_TRUE(ftptest::WriteFile(path, QByteArray(size, 'f')));
    }

    TBackupItem* AddFtp(const QString& path, TZEVFileType type, bool subFolders = true)
    {
        TBackupItem* item = Profile->GetBackupItems()->Add();
        item->SetBIType(biFTPFiles);
        item->FTPParams()->FTPPath = path;
        item->FTPParams()->FTPFileType = type;
        item->FTPParams()->SubFolders = subFolders;
        Configure(*item->FTPParams()->GetFTPConnectionParams());
        return item;
    }
};

TEST_F(PreviewFtp, FolderWalkThroughFiltersAndMissingSingleFile)
{
    ASSERT_TRUE(StartServer());
    Put("pub/a.txt", 100);
    Put("pub/b.tmp", 50);
    Put("pub/Case.txt", 1);
    Put("pub/case.txt", 2);
    Put(QStringLiteral("pub/дом.txt"), 5);
    Put("pub/sub/c.txt", 30);
    Put("pub/sub/deeper/e.TMP", 9);
    Put("pub/skip/d.txt", 7);
    Put("pub/Skip/x.txt", 11); // the case twin of the excluded folder is walked

    Profile = std::make_unique<TBackupSet>(ftptest::W(FTemp.path() + "/Ftp.xml"), TBackupSet::cmNew);
    ASSERT_TRUE(Profile->LoadProfileData());
    TBackupItem* tree = AddFtp("/pub", ftFolder);
    TBackupFilterOptions* filters = tree->FTPParams()->GetFilterOptions();
    filters->GetExcludeFilters()->FiltersEnabled = true;
    TBackupFilterItem* tmp = filters->GetExcludeFilters()->Add();
    tmp->MasksEnabled = true;
    // The mask has to ignore case for the expected 6 files: it drops b.tmp and also
    // sub/deeper/e.TMP.
    tmp->GetMasks()->Add()->FileExts = "*.tmp";
    // Unlike the mask, this full server path is compared by exact case.
    filters->GetExcludeFolders()->Add()->FileExts = "/pub/skip/";
    TBackupItem* flat = AddFtp("/pub", ftFolder, false);
    TBackupItem* single = AddFtp("/pub/sub/c.txt", ftFile);
    TBackupItem* missing = AddFtp("/pub/missing.txt", ftFile);

    TBackupSetManager controller(&Owner, &Window);
    ASSERT_TRUE(RunSizePreview(controller, Profile.get()));

    EXPECT_EQ(tree->IncludedFiles, 6); // a, Case, case, дом, sub/c, Skip/x
    EXPECT_EQ(tree->IncludedSize, 100 + 1 + 2 + 5 + 30 + 11);
    EXPECT_TRUE(tree->SourceFound);
    EXPECT_EQ(flat->IncludedFiles, 5); // no filters, no subfolders
    EXPECT_EQ(flat->IncludedSize, 100 + 50 + 1 + 2 + 5);
    EXPECT_EQ(single->IncludedSize, 30);
    EXPECT_EQ(single->IncludedFiles, 1);
    EXPECT_EQ(missing->IncludedSize, -1);
    EXPECT_FALSE(missing->SourceFound);
    EXPECT_TRUE(Window.ItemNodes.value(missing).SourceMissing);
    // The missing file adds nothing.
    EXPECT_EQ(Profile->IncludedFiles, 6 + 5 + 1);
    // 149 + 158 + 30 = 337 bytes: the -1 of the missing item marks an unknown size and must stay
    // out of the sum.
    EXPECT_EQ(Profile->IncludedSize, tree->IncludedSize + flat->IncludedSize + 30);
    ASSERT_EQ(Shown.Texts.size(), 1);
    // The line break pins the whole number; without it 120 would pass too.
    EXPECT_TRUE(Shown.Texts[0].startsWith("Included files: 12\r\n"));
    // The item's own settings were not rewritten by the preview.
    EXPECT_EQ(tree->FTPParams()->GetFTPConnectionParams()->Host, "127.0.0.1");
}

TEST_F(PreviewFtp, AnItemWithoutConnectionStaysAsItWas)
{
    ASSERT_TRUE(StartServer());
    Profile = std::make_unique<TBackupSet>(ftptest::W(FTemp.path() + "/Ftp.xml"), TBackupSet::cmNew);
    ASSERT_TRUE(Profile->LoadProfileData());
    TBackupItem* item = AddFtp("/pub", ftFolder);
    // Set after AddFtp, because Configure has already written working settings into the same
    // object.
    item->FTPParams()->GetFTPConnectionParams()->SetPassword("wrong");
    // A refused login must leave these figures alone, whereas a missing file on a reachable server
    // gets -1 and SourceFound false. The profile totals still come to 0, so figures that were not
    // renewed are not summed.
    item->IncludedSize = 4242;
    item->IncludedFiles = 42;
    TBackupSetManager controller(&Owner, &Window);
    ASSERT_TRUE(RunSizePreview(controller, Profile.get()));
    EXPECT_EQ(item->IncludedSize, 4242);
    EXPECT_EQ(item->IncludedFiles, 42);
    EXPECT_TRUE(item->SourceFound);
    EXPECT_EQ(Profile->IncludedFiles, 0);

    // The controller's own pool: a session for good settings, none for refused ones.
    TZEVFTPConnectionParams good;
    Configure(good);
    TZEVFTP* session = controller.GetFTPSession(&good);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->IsConnected());
    // The same settings give the same object again, so a caller that deleted it would break the
    // next one.
    EXPECT_EQ(controller.GetFTPSession(&good), session);
    EXPECT_EQ(controller.GetFTPSession(item->FTPParams()->GetFTPConnectionParams()), nullptr);
    EXPECT_EQ(controller.GetFTPSession(nullptr), nullptr);
}

} // namespace

} // namespace preview_ftp_test
