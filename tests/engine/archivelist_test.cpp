#include "controller_fixture.h"

#include "paths.h"
#include "zevapplicationinfo.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>
#include <pwd.h>

using zevb::platform::WindowsPath;

namespace {

// The job side of a deletion: its log.
struct RecordingJob : IZEVBArchiveJob {
    QStringList Lines;
    int Result = 0;
    void LogLine(const QString& text, uint8_t level, uint8_t) override
    {
        Lines << QString::number(level) + QLatin1Char('|') + text;
    }
    int GetJobResult() const override { return Result; }
};

void WriteFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QStringList Listing(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    return names;
}

class ArchiveListTest : public ::testing::Test, protected ControllerSurroundings {
protected:
    QTemporaryDir Dir;
    QString Target() const { return Dir.filePath("target"); }

    // A backup profile saved in the temporary folder, its target the "target" folder.
    std::unique_ptr<TBackupSet> MakeProfile(const QString& name = QStringLiteral("Daily"))
    {
        auto set = std::make_unique<TBackupSet>(WindowsPath(Dir.filePath(name + ".xml")), TBackupSet::cmNew);
        EXPECT_TRUE(set->LoadProfileData());
        set->BackupSetType = bsBackup;
        set->SetTargetDir(WindowsPath(Target()));
        QDir().mkpath(Target());
        return set;
    }

    static TArchiveItem* AddArchive(TBackupSet* set, const QString& fileName, TZEVBBackupType type,
                                    TZEVBStorageType storage = storeCompress, TZVBAItemType kind = archZip)
    {
        TArchiveItem* item = set->GetArchiveItems()->Add();
        item->FileName = fileName;
        item->BackupType = type;
        item->StorageType = storage;
        item->AIType = storage == storeFlat ? archFolder : kind;
        item->Managed = true;
        return item;
    }

    static QStringList ArchiveNames(TBackupSet* set)
    {
        QStringList names;
        for (int i = 0; i < set->GetArchiveItems()->Count(); ++i)
            names << set->GetArchiveItem(i)->FileName;
        return names;
    }

    // One main-catalog row per archive name (path "C:\src\<name>").
    static void AddCatalogRows(TBackupSet* set, const QStringList& archives)
    {
        TZEVBMainCatalog& catalog = set->MainCatalog();
        ASSERT_FALSE(catalog.OpenMainCatalog());
        for (const QString& archive : archives) {
            TZEVBFileInfoV2 row;
            row.Path = QStringLiteral("C:\\src\\") + archive;
            row.Archive = archive;
            ASSERT_TRUE(catalog.AddFile(row));
        }
        catalog.Close();
    }

    static QStringList CatalogArchives(TBackupSet* set)
    {
        TZEVBMainCatalog& catalog = set->MainCatalog();
        EXPECT_FALSE(catalog.OpenMainCatalog());
        QStringList names;
        if (catalog.Database) {
            auto query = catalog.Database->OpenQuery(QStringLiteral("SELECT FPWT04 FROM tblP01 ORDER BY FPWT04"));
            while (query && !query->Eof()) {
                names << query->FieldAsWideString(QStringLiteral("FPWT04"));
                query->Next();
            }
        }
        catalog.Close();
        return names;
    }
};

TEST(ArchiveFiles, MatcherTakesBasePlusOneExtensionAndVolumes)
{
    const struct {
        const char* Name;
        const char* Base;
        bool Match;
    } rows[] = {
        {"Data.zip", "Data", true},       {"Data.z01", "Data", true},         {"Data.acd", "Data", true},
        {"Data.7z.001", "Data", true},    {"Data.2009.zip", "Data", false},   {"Data.2009.txt", "Data", false},
        {"data.zip", "Data", false},      {"Data", "Data", false},            {"Data.", "Data", false},
        {"Data..001", "Data", false},     {"Data.7z.abc", "Data", false},     {"Data[2].zip", "Data", false},
        {"Data[2].zip", "Data[2]", true}, {"Data2.zip", "Data[2]", false},    {"Data.zip", "Dat?", false},
        {"Dat?.zip", "Dat?", true},       {"x*.zip", "x*", true},             {"xy.zip", "x*", false},
        {"Data.2009.zip", "Data.2009", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsArchiveFileName(QString::fromUtf8(row.Name), QString::fromUtf8(row.Base)), row.Match)
            << row.Name << " / " << row.Base;
    EXPECT_EQ(ArchiveFileBase("Data.7z.001", true), "Data");
    EXPECT_EQ(ArchiveFileBase("Data.7z", true), "Data");
    EXPECT_EQ(ArchiveFileBase("Data.2009.zip", false), "Data.2009");
    EXPECT_EQ(ArchiveFileBase("Backup.001", false), "Backup");
}

TEST_F(ArchiveListTest, ChainDeletionByTable)
{
    const struct {
        const char* Name;
        QList<TZEVBBackupType> Types;
        int Delete;
        bool KeepFiles;
        QStringList Deleted; // in the order deleted
    } rows[] = {
        {"full of full, incr, incr, full", {bkFull, bkIncremental, bkIncremental, bkFull}, 0, false,
         {"Data[3].zip", "Data[2].zip", "Data.zip"}},
        {"middle incremental", {bkFull, bkIncremental, bkIncremental, bkIncremental}, 1, false,
         {"Data[4].zip", "Data[3].zip", "Data[2].zip"}},
        {"differential alone", {bkFull, bkDifferential, bkDifferential}, 1, false, {"Data[2].zip"}},
        {"full with its differentials", {bkFull, bkDifferential, bkDifferential, bkIncremental}, 0, false,
         {"Data[3].zip", "Data[2].zip", "Data.zip"}},
        {"last full", {bkFull, bkIncremental, bkFull}, 2, false, {"Data[3].zip"}},
        {"keep files", {bkFull, bkIncremental, bkFull}, 0, true, {"Data[2].zip", "Data.zip"}},
    };
    TBackupSetManager controller(&Owner, &Window);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        QDir(Target()).removeRecursively();
        auto profile = MakeProfile(QString::fromUtf8(row.Name).replace(' ', '_').remove(','));
        QStringList all;
        for (int i = 0; i < row.Types.size(); ++i) {
            const QString name = i == 0 ? QStringLiteral("Data.zip") : QStringLiteral("Data[%1].zip").arg(i + 1);
            AddArchive(profile.get(), name, row.Types[i]);
            all << name;
            const QString base = ChangeFileExt(name, QString());
            WriteFile(Target() + "/" + name);
            WriteFile(Target() + "/" + base + ".z01");
            WriteFile(Target() + "/" + base + ".acd");
        }
        // Another archive's file and a user's file that share the start of the name.
        WriteFile(Target() + "/Data.2009.zip");
        WriteFile(Target() + "/Data.2009.txt");
        AddCatalogRows(profile.get(), all);

        RecordingJob job;
        QStringList deleted;
        TZEVBDeleteArchiveParams params;
        TBackupSetManager::InitDeleteArchiveParams(params);
        params.Profile = profile.get();
        params.Archive = profile->GetArchiveItem(row.Delete);
        params.Thread = &job;
        params.KeepFiles = row.KeepFiles;
        params.SaveProfile = 0;
        params.DeletedList = &deleted;
        EXPECT_TRUE(controller.DeleteArchiveChain(params));
        EXPECT_EQ(deleted, row.Deleted);
        EXPECT_EQ(job.Lines, QStringList{});

        QStringList left = all;
        for (const QString& name : row.Deleted)
            left.removeAll(name);
        EXPECT_EQ(ArchiveNames(profile.get()), left);
        left.sort();
        EXPECT_EQ(CatalogArchives(profile.get()), left);

        QStringList files = {"Data.2009.txt", "Data.2009.zip"};
        for (const QString& name : all) {
            if (row.KeepFiles || !row.Deleted.contains(name)) {
                const QString base = ChangeFileExt(name, QString());
                files << name << base + ".z01" << base + ".acd";
            }
        }
        files.sort();
        EXPECT_EQ(Listing(Target()), files);
    }
}

TEST_F(ArchiveListTest, CatalogRowsLeaveByTheExactName)
{
    // Names that, pasted into the statement, would select other rows or every row.
    const QStringList names = {"FPWT04", "A\" OR \"1\"=\"1", "Plain.zip", "plain.zip"};
    TBackupSetManager controller(&Owner, &Window);
    for (const QString& victim : names) {
        SCOPED_TRACE(victim.toStdString());
        auto profile = MakeProfile(QStringLiteral("Rows%1").arg(names.indexOf(victim)));
        for (const QString& name : names)
            AddArchive(profile.get(), name, bkFull);
        AddCatalogRows(profile.get(), names);
        RecordingJob job;
        TZEVBDeleteArchiveParams params;
        TBackupSetManager::InitDeleteArchiveParams(params);
        params.Profile = profile.get();
        params.Archive = profile->GetArchiveItem(int(names.indexOf(victim)));
        params.Thread = &job;
        params.KeepFiles = 1;
        params.SaveProfile = 0;
        ASSERT_TRUE(controller.DeleteArchiveChain(params));
        QStringList left = names;
        left.removeAll(victim);
        left.sort();
        EXPECT_EQ(CatalogArchives(profile.get()), left);
    }

    // The last archive gone, the file table is emptied.
    auto profile = MakeProfile("Last");
    AddArchive(profile.get(), "Only.zip", bkFull);
    AddCatalogRows(profile.get(), {"Only.zip", "Stray.zip"});
    TZEVBDeleteArchiveParams params;
    TBackupSetManager::InitDeleteArchiveParams(params);
    params.Profile = profile.get();
    params.Archive = profile->GetArchiveItem(0);
    params.Confirmed = 1;
    params.KeepFiles = 1;
    params.SaveProfile = 0;
    ASSERT_TRUE(controller.DeleteArchiveChain(params));
    EXPECT_EQ(CatalogArchives(profile.get()), QStringList{});
}

TEST_F(ArchiveListTest, GuiDeletionAsksUpdatesTheTreeAndSaves)
{
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList asked;
    box->SetSink([&](const QString&, const QString& text, int, int) { asked << text; });
    SetMessageBoxHandler(box);

    auto profile = MakeProfile();
    AddArchive(profile.get(), "Data.zip", bkFull);
    AddArchive(profile.get(), "Data[2].zip", bkIncremental);
    AddArchive(profile.get(), "Data[3].zip", bkFull);
    for (const char* name : {"Data.zip", "Data[2].zip", "Data[3].zip"})
        WriteFile(Target() + "/" + name);
    ASSERT_TRUE(profile->SaveProfile());

    TBackupSetManager controller(&Owner, &Window);
    controller.OpenProfile(profile.get());
    Window.ListedArchives = {profile->GetArchiveItem(0), profile->GetArchiveItem(1), profile->GetArchiveItem(2)};
    controller.SetCurrentArchive(profile->GetArchiveItem(1));

    TZEVBDeleteArchiveParams params;
    TBackupSetManager::InitDeleteArchiveParams(params);
    params.Profile = profile.get();
    params.Archive = profile->GetArchiveItem(0);

    // No (the headless answer), then Yes and No: nothing changes.
    EXPECT_FALSE(controller.DeleteArchiveChain(params));
    box->QueueAnswer(mrYes);
    box->QueueAnswer(mrNo);
    EXPECT_FALSE(controller.DeleteArchiveChain(params));
    EXPECT_EQ(asked, (QStringList{"Are you sure you want to remove this archive ?\r\n\r\nData.zip",
                                  "Are you sure you want to remove this archive ?\r\n\r\nData.zip",
                                  "This archive is a part of an incremental backup. \r\nAll archives based on this "
                                  "archive will be deleted.\r\n\r\nContinue?"}));
    EXPECT_EQ(ArchiveNames(profile.get()).size(), 3);
    EXPECT_EQ(Listing(Target()), (QStringList{"Data.zip", "Data[2].zip", "Data[3].zip"}));

    box->QueueAnswer(mrYes);
    box->QueueAnswer(mrYes);
    Window.Calls.clear();
    EXPECT_TRUE(controller.DeleteArchiveChain(params));
    EXPECT_EQ(Window.Calls.filter("archives remove"),
              (QStringList{"archives remove Data[2].zip", "archives remove Data.zip"}));
    EXPECT_TRUE(Window.Calls.contains("content clear"));
    EXPECT_EQ(controller.CurrentArchive(), nullptr);
    EXPECT_EQ(Window.ListedArchives.size(), 1);
    EXPECT_EQ(Listing(Target()), QStringList{"Data[3].zip"});
    EXPECT_FALSE(profile->MainCatalog().Database); // closed again

    // Saved: a fresh load sees one archive.
    TBackupSet reread(profile->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(reread.LoadProfileData());
    EXPECT_EQ(ArchiveNames(&reread), QStringList{"Data[3].zip"});
    controller.CloseProfile();
    SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
}

TEST_F(ArchiveListTest, LocalDeletersKeepOtherFilesAndFolders)
{
    auto profile = MakeProfile();
    TBackupSetManager controller(&Owner, &Window);
    RecordingJob job;

    // A compressed archive in its own subfolder: the folder goes when it is empty.
    TArchiveItem* sub = AddArchive(profile.get(), "Sub.zip", bkFull);
    sub->CompArchSubDir = true;
    WriteFile(Target() + "/Sub/Sub.zip");
    WriteFile(Target() + "/Sub/Sub.z01");
    controller.DeleteLocalArchiveFiles(profile.get(), sub, false, &job);
    EXPECT_FALSE(QFileInfo::exists(Target() + "/Sub"));

    // With a user's file left, the folder stays and its failure is logged.
    WriteFile(Target() + "/Sub/Sub.zip");
    WriteFile(Target() + "/Sub/notes.txt");
    controller.DeleteLocalArchiveFiles(profile.get(), sub, false, &job);
    EXPECT_EQ(Listing(Target() + "/Sub"), QStringList{"notes.txt"});
    EXPECT_EQ(job.Lines, QStringList{"2|Failed to delete: " + WindowsPath(Target()) + "\\Sub\\"});
    job.Lines.clear();

    // A flat archive: its catalog and "$" trees go, links are not followed, other files stay.
    TArchiveItem* flat = AddArchive(profile.get(), "Flat", bkFull, storeFlat);
    const QString outside = Dir.filePath("outside");
    WriteFile(outside + "/keep.txt");
    WriteFile(Target() + "/Flat/catalog.acd");
    WriteFile(Target() + "/Flat/$C/dir/a.txt");
    WriteFile(Target() + "/Flat/$D/b.txt");
    ASSERT_TRUE(QFile::link(outside, Target() + "/Flat/$D/link"));
    controller.DeleteLocalFlatArchive(profile.get(), flat, false, &job);
    EXPECT_FALSE(QFileInfo::exists(Target() + "/Flat"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));

    WriteFile(Target() + "/Flat/catalog.acd");
    WriteFile(Target() + "/Flat/$C/a.txt");
    WriteFile(Target() + "/Flat/readme.txt");
    WriteFile(Target() + "/Flat/plain/c.txt");
    controller.DeleteLocalFlatArchive(profile.get(), flat, true, &job);
    EXPECT_EQ(Listing(Target() + "/Flat"), (QStringList{"plain", "readme.txt"}));
    EXPECT_EQ(job.Lines, QStringList{}); // the folder was kept on request

    // An immutable file cannot go: the line names it and the rest is deleted.
    WriteFile(Target() + "/Held.zip");
    WriteFile(Target() + "/Held.z01");
    TArchiveItem* held = AddArchive(profile.get(), "Held.zip", bkFull);
    if (QProcess::execute("chattr", {"+i", Target() + "/Held.z01"}) == 0) {
        controller.DeleteLocalArchiveFiles(profile.get(), held, false, &job);
        QProcess::execute("chattr", {"-i", Target() + "/Held.z01"});
        EXPECT_EQ(job.Lines, QStringList{"2|Failed to delete: " + WindowsPath(Target()) + "\\Held.z01"});
        EXPECT_FALSE(QFileInfo::exists(Target() + "/Held.zip"));
    }

    // A name that is no plain file name deletes nothing.
    WriteFile(Dir.filePath("Escape.zip"));
    TArchiveItem* escape = AddArchive(profile.get(), "..\\Escape.zip", bkFull);
    controller.DeleteLocalArchiveFiles(profile.get(), escape, false, &job);
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath("Escape.zip")));
}

TEST_F(ArchiveListTest, NamesAndVariablesByTable)
{
    TBackupSetManager controller(&Owner, &Window);
    controller.SetClock([] { return QDateTime(QDate(2009, 3, 2), QTime(7, 5, 9)); });
    TZEVApplicationInfo app;
    app.ProductName = "Product";
    app.Edition = "Home";
    app.Version = "4.1";
    TZEVApplicationInfo* previousApp = GlobalAppInfo();
    SetGlobalAppInfo(&app);

    auto profile = MakeProfile("Weekly");
    TArchiveItem* archive = AddArchive(profile.get(), "Data[2].zip", bkIncremental);
    archive->Size = 1234;
    archive->CompressedSize = 567;
    archive->RestoreSize = -1;
    const passwd* pw = getpwuid(geteuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();

    const struct {
        const char* Text;
        QString Expected;
        bool WithObjects;
    } rows[] = {
        {"%DATE_FULL1%", "03-02-2009", false},
        {"%DATE_FULL2%", "2009-03-02", false},
        {"%DATE_YEAR2%", "09", false},
        {"_%DATE_YEAR4%", "_2009", false},
        {"%date_monthname%-%DATE_MONTHNUM1%-%DATE_DAYNUM1%", "March-3-2", false},
        {"%DATE_MONTHNUM2%%DATE_DAYNUM2% %DATE_HOUR%:%DATE_MINUTE%:%DATE_SECOND%", "0302 07:05:09", false},
        {"a%%b%", "ab", false},
        {"DATE_YEAR4", "2009", false},
        {"%PATH_EXEDRIVE%", "C:", false},
        {"%path_exedrive%", "C:", false},
        {"%APP_TITLE% %APP_EDITION% %APP_VERSION%", "Product Home 4.1", false},
        {"%SYS_USERNAME%", user, false},
        {"%PROFILE_NAME%/%ARCHIVE_NAME%/%JOB_RESULT%", "PROFILE_NAME/ARCHIVE_NAME/JOB_RESULT", false},
        {"%PROFILE_NAME%", "Weekly", true},
        {"%ARCHIVE_NAME% %ARCHIVE_SIZE% %ARCHIVE_COMPSIZE% %archive_restsize%", "Data[2].zip 1234 567 -1", true},
        {"%ARCHIVE_STORAGETYPE%, %ARCHIVE_BACKUPTYPE%", "Zip, Incremental", true},
        {"%ARCHIVE_PATH%", WindowsPath(Target()) + "\\Data[2].zip", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.WithObjects ? controller.ExpandVariables(row.Text, profile.get(), nullptr, archive)
                                  : controller.ExpandVariables(row.Text),
                  row.Expected)
            << row.Text;
    EXPECT_EQ(controller.ExpandVariables("%SYS_COMPUTERNAME%"), QSysInfo::machineHostName());
    EXPECT_EQ(controller.ExpandVariables("%PATH_EXEDIR%"),
              WindowsPath(QCoreApplication::applicationDirPath()));
    EXPECT_EQ(controller.ExpandVariables(""), "");
    archive->Managed = false;
    EXPECT_EQ(controller.ExpandVariables("%ARCHIVE_BACKUPTYPE%", nullptr, nullptr, archive), "Incremental *");

    // The job's result through its thread.
    struct ResultThread : QThread, RecordingJob {};
    ResultThread thread;
    TJobInfo job;
    job.Thread = &thread;
    EXPECT_EQ(controller.ExpandVariables("%JOB_RESULT%", nullptr, &job), "0");
    thread.Result = 2;
    EXPECT_EQ(controller.ExpandVariables("%JOB_RESULT%", nullptr, &job), "1");

    // Target folders expand through the controller.
    profile->SetTargetDir("C:\\backups\\%DATE_YEAR4%");
    EXPECT_EQ(profile->RealTargetDir, "C:\\backups\\2009");

    // Archive names: the last item is the new archive's own and is left out.
    const struct {
        const char* Name;
        QStringList Existing; // the new last item comes on top
        TZVBAItemType Kind;
        const char* Suffix;
        bool Manage;
        QString Expected;
    } names[] = {
        {"next free number", {"Data.zip", "Data[2].zip"}, archZip, "", true, "Data[3]"},
        {"gap is taken", {"Data.zip", "Data[3].zip"}, archZip, "", true, "Data[2]"},
        {"case twin is another name", {"data.zip"}, archZip, "", true, "Data"},
        {"flat archives by their whole name", {"Data"}, archFolder, "", true, "Data[2]"},
        {"year suffix", {}, archZip, "_%DATE_YEAR4%", true, "Data_2009"},
        {"profile variable stays bare", {"Data.zip"}, archZip, "%PROFILE_NAME%", true, "DataPROFILE_NAME"},
        {"without managed versions", {"Data.zip"}, archZip, "_%DATE_YEAR4%", false, "Data"},
    };
    for (const auto& row : names) {
        auto set = MakeProfile("Names");
        set->BackupFileName = "Data";
        set->VersionSuffix = row.Suffix;
        set->ManageVersions = row.Manage;
        for (const QString& name : row.Existing)
            AddArchive(set.get(), name, bkFull, row.Kind == archFolder ? storeFlat : storeCompress, row.Kind);
        AddArchive(set.get(), "new", bkFull);
        EXPECT_EQ(controller.MakeArchiveName(set.get()), row.Expected) << row.Name;
    }
    SetGlobalAppInfo(previousApp);
}

TEST_F(ArchiveListTest, UniqueNameSearchStopsAtTheLastNumber)
{
    auto profile = MakeProfile();
    AddArchive(profile.get(), "Data.zip", bkFull);
    for (int n = 2; n <= 100000; ++n)
        AddArchive(profile.get(), QStringLiteral("Data[%1].zip").arg(n), bkFull);
    AddArchive(profile.get(), "new", bkFull);
    EXPECT_EQ(TBackupSetManager::MakeUniqueArchiveName(profile.get(), "Data"), "Data[100000]");
}

} // namespace
