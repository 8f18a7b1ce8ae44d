/*
 * Exercises TBackupSetManager and its archive helpers on real files in a temporary folder: which
 * names belong to an archive, what a deletion removes, how variables and new names come out, how
 * archive files are identified, and what restore and schedules do. Most tests build a profile with
 * MakeProfile, list archives with AddArchive and put the matching files in the target with
 * WriteFile. The controller then acts, and the test compares the profile's list, the folder, the
 * main catalog and the log lines of a RecordingJob. The clock, the message box and the task lookup
 * are replaced where an answer must be fixed, and global ones are put back before the test ends.
 */
#include "controller_fixture.h"

#include "archivers/zevsqxunit.h"
#include "dostime.h"
#include "jobs/backupthread.h"
#include "paths.h"
#include "zevmstask.h"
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

namespace archivelist_test {

using zevb::platform::WindowsPath;

namespace {

// The job side of a deletion: its log.
struct RecordingJob : IZEVBArchiveJob {
    // Grows over all deletions that use the same job, so a test clears it before it expects the
    // lines of one step alone.
    QStringList Lines;
    // The answer of GetJobResult; the test of %JOB_RESULT% changes it between two expansions.
    int Result = 0;
    void LogLine(const QString& text, uint8_t level, uint8_t) override
    {
        // Level and text in one string, as in "2|Failed to delete: ...", so a comparison covers
        // how serious the line is as well as what it says.
        Lines << QString::number(level) + QLatin1Char('|') + text;
    }
    int GetJobResult() const override { return Result; }
};

// Makes the parent folders on the way and replaces a file already there. The default single byte
// suits tests where just the name counts; as a catalog.acd it also serves as one that cannot be
// read.
void WriteFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QStringList Listing(const QString& folder)
{
    // Hidden entries are listed too, so a dot file left behind would make a comparison fail. The
    // order is by name with case, the same that QStringList::sort gives the expected lists.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    return names;
}

// GoogleTest builds a new fixture for each test, so the folder, Owner and Window start fresh every
// time and no test sees another's files or recorded calls.
class ArchiveListTest : public ::testing::Test, protected ControllerSurroundings {
protected:
    QTemporaryDir Dir;
    // A native path, for the Qt file calls of the tests. The profile and the expected log texts
    // need the form that WindowsPath makes of it.
    QString Target() const { return Dir.filePath("target"); }

    // A backup profile saved in the temporary folder, its target the "target" folder.
    std::unique_ptr<TBackupSet> MakeProfile(const QString& name = QStringLiteral("Daily"))
    {
        auto set = std::make_unique<TBackupSet>(WindowsPath(Dir.filePath(name + ".xml")), TBackupSet::cmNew);
        // An EXPECT and no ASSERT, because GoogleTest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(set->LoadProfileData());
        set->BackupSetType = bsBackup;
        set->SetTargetDir(WindowsPath(Target()));
        // Does nothing when the folder is there, and brings it back when a test has removed it, as
        // the chain test does before each of its rows.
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
        // Flat storage decides the kind by itself, so callers that pass storeFlat can leave kind
        // at its ZIP default.
        item->AIType = storage == storeFlat ? archFolder : kind;
        item->Managed = true;
        // Recorded as written split in two volumes, as the tests write them beside it.
        if (storage == storeCompress && (kind == archZip || kind == arch7Zip)) {
            // Volumes count as an archive's own only when it was recorded as split; without this
            // the .z01 files the tests write would be taken for foreign files and stay behind.
            item->VolumeSize = 65536;
            // The two volume names by kind: "Data[2].zip" lists "Data[2].z01" and "Data[2].zip",
            // with the .zip last, while "Sub.7z.001" lists itself and "Sub.7z.002". For 7-Zip the
            // stem stays empty and is not used.
            const QString stem = kind == archZip ? ChangeFileExt(fileName, QString()) + ".z01" : QString();
            for (const QString& volume : kind == archZip ? QStringList{stem, fileName}
                                                         : QStringList{fileName, ChangeFileExt(fileName, ".002")})
                item->GetArchiveVolumeCollection()->Add()->Path = volume;
        }
        return item;
    }

    static QStringList ArchiveNames(TBackupSet* set)
    {
        // In the order of the profile's list, unsorted, so a comparison also shows that the
        // remaining archives kept their places.
        QStringList names;
        for (int i = 0; i < set->GetArchiveItems()->Count(); ++i)
            names << set->GetArchiveItem(i)->FileName;
        return names;
    }

    // One main-catalog row per archive name (path "C:\src\<name>").
    static void AddCatalogRows(TBackupSet* set, const QStringList& archives)
    {
        TZEVBMainCatalog& catalog = set->MainCatalog();
        // False is the answer expected of an open after which rows can be added; CatalogArchives
        // expects the same.
        ASSERT_FALSE(catalog.OpenMainCatalog());
        for (const QString& archive : archives) {
            TZEVBFileInfoV2 row;
            row.Path = QStringLiteral("C:\\src\\") + archive;
            row.Archive = archive;
            ASSERT_TRUE(catalog.AddFile(row));
        }
        // Left closed, so the deletion under test has to open the catalog by itself.
        catalog.Close();
    }

    static QStringList CatalogArchives(TBackupSet* set)
    {
        // Opens, reads and closes within the call, so it can follow a deletion at once. Each row
        // gives one name, so an archive with two rows would appear twice, and callers must sort
        // the list they compare with.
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

// A base name is taken for a new archive by a file of a name the program could write for one.
TEST(ArchiveFiles, BaseTakenByBasePlusOneExtensionAndVolumes)
{
    // A base is taken by itself plus one extension, or plus .7z and a further volume number or log
    // extension: Data.7z.001 and Data.7z.txt take "Data", Data.7z.abc does not. Data.2009.zip
    // belongs to the base "Data.2009" alone. Case counts, and the characters [ ] ? * stand for
    // themselves, so "x*" is not taken by xy.zip.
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
        {"Data.2009.zip", "Data.2009", true}, {"Data.7z.txt", "Data", true},   {"Data.7z.", "Data", false},
    };
    // Each name is passed as a folder listing of one file, so the answer cannot come from a
    // neighbouring row.
    for (const auto& row : rows)
        EXPECT_EQ(ArchiveBaseTaken(QStringList{QString::fromUtf8(row.Name)}, QString::fromUtf8(row.Base)), row.Match)
            << row.Name << " / " << row.Base;
    // With true the whole 7-Zip ending goes, .7z.001 as well as .7z. With false just the last
    // extension goes, which keeps the year in "Data.2009" and turns "Backup.001" into "Backup".
    EXPECT_EQ(ArchiveFileBase("Data.7z.001", true), "Data");
    EXPECT_EQ(ArchiveFileBase("Data.7z", true), "Data");
    EXPECT_EQ(ArchiveFileBase("Data.2009.zip", false), "Data.2009");
    EXPECT_EQ(ArchiveFileBase("Backup.001", false), "Backup");
}

// The names the program writes for an archive, by its name and kind: nothing else of its base.
// Volumes only of an archive recorded as split, up to the number it recorded.
TEST(ArchiveFiles, WrittenNamesByKind)
{
    // Catalog and log take the archive's name with its last extension replaced: D.7z.001 gives
    // D.7z.acd and D.7z.html, but D.7z gives D.acd and D.rtf. A flat archive has no file of its
    // own beside its folder except the log copy. In the first SQX row D.pdf is listed as a volume
    // and still refused, as it has no volume's extension; D.s02 has one but was not listed.
    const struct {
        const char* FileName;
        TZEVBStorageType Storage;
        TZVBAItemType Kind;
        TZEVBLogFormat Log;
        const char* Volumes; // the volumes the run listed; none: written unsplit
        const char* Written;
        const char* Other;
    } rows[] = {
        {"D.zip", storeCompress, archZip, logfText, "D.z01 D.z02 D.zip", "D.zip D.z01 D.z02 D.acd D.txt",
         "D.z03 D.z99 D.z100 D.z1 D.zip.bak D.pdf d.zip D.html D.7z.001 D.2009.zip D"},
        {"D.zip", storeCompress, archZip, logfNone, "", "D.zip D.acd", "D.z01 D.z02 D.txt D.html D.rtf"},
        {"D.7z.001", storeCompress, arch7Zip, logfHTML, "D.7z.001 D.7z.002", "D.7z.001 D.7z.002 D.7z.acd D.7z.html",
         "D.7z.003 D.7z.1000 D.7z.01 D.acd D.7z D.z01 D.html D.7z.txt D.7z.001x"},
        {"D.7z", storeCompress, arch7Zip, logfRTF, "", "D.7z D.acd D.rtf", "D.7z.001 D.7z.002 D.7z.acd D.zip"},
        {"D.sqx", storeCompress, archSQX, logfText, "D.s01 D.pdf", "D.sqx D.s01 D.acd D.txt", "D.s02 D.pdf D.s01.bak"},
        {"D.sqx", storeCompress, archSQX, logfText, "", "D.sqx D.acd D.txt", "D.s01 D.pdf"},
        {"F", storeFlat, archFolder, logfText, "", "F.txt", "F F.acd F.pdf F.zip"},
    };
    for (const auto& row : rows) {
        // A fresh item per row, so volumes and the split size of the row before cannot carry over.
        TArchiveItem item;
        item.FileName = row.FileName;
        item.StorageType = row.Storage;
        item.AIType = row.Kind;
        item.LogFormat = row.Log;
        // The volumes the run listed (SQX names its own): a user's file among them is none.
        for (const QString& name : QString(row.Volumes).split(' ', Qt::SkipEmptyParts)) {
            // Set only inside the loop: a row with an empty volume list never gets here, and its
            // item stays unsplit.
            item.VolumeSize = 65536;
            item.GetArchiveVolumeCollection()->Add()->Path = name;
        }
        // The log copy's name is the archive's only when the file of that name is the copy written.
        for (const QString& name : QString(row.Written).split(' ')) {
            // The last argument tells whether the file bearing the log's name is the copy the
            // program wrote. It matters for that one name only.
            EXPECT_TRUE(IsWrittenArchiveFile(item, name, true)) << row.FileName << ": " << name.toStdString();
            // With false, D.txt of the first row is refused while D.zip, D.z01, D.z02 and D.acd
            // are still accepted.
            EXPECT_EQ(IsWrittenArchiveFile(item, name, false), name != item.GetLogFileName())
                << row.FileName << ": " << name.toStdString();
        }
        // Asked with true, the more generous setting, so these names are refused whatever is known
        // about the log copy.
        for (const QString& name : QString(row.Other).split(' '))
            EXPECT_FALSE(IsWrittenArchiveFile(item, name, true)) << row.FileName << ": " << name.toStdString();
    }
}

// The file of an archive's log copy name is its copy when it is the copy recorded (size and
// content); an archive that recorded nothing takes a copy of a job log of the program's, by its
// first line, and nothing else; one that recorded that it wrote none takes nothing.
TEST(ArchiveFiles, LogCopyIsTheOneWrittenOrForOldArchivesOneOfTheProgramsLogs)
{
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.txt");
    // The first line is what marks a text as the program's log for archives that recorded nothing.
    // The user's "Running notes: backup job" starts alike and must not pass.
    const QByteArray log = "Running backup job: Daily\r\nTarget: C:\\backup\r\nJob finished.\r\n";
    {
        // The braces close the file, so its bytes are on disk before LogCopyRecord reads it for
        // the table below.
        QFile f(ours);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(log);
    }
    // The start of an HTML log, with the product name, escaped for HTML, in its title. The user's
    // page further down is titled just "Log", which is not enough.
    const QByteArray html = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                            "charset=utf-8\" />\r\n<title>"
                            + AppProductName().toHtmlEscaped().toUtf8() + " Log</title>\r\n<style>";
    // Record has three forms: what LogCopyRecord returned for the file, "-" for an archive that
    // wrote no copy, and empty for an old archive that recorded nothing. In the second row "Daily"
    // becomes "Other", also five letters, so the size agrees and only the content can tell the
    // files apart.
    struct Row {
        const char* Name;
        QString Record;
        TZEVBLogFormat Format;
        QByteArray Content;
        bool Own;
    } rows[] = {
        {"the copy recorded", LogCopyRecord(WindowsPath(ours)), logfText, log, true},
        {"another file of its size", LogCopyRecord(WindowsPath(ours)), logfText, QByteArray(log).replace("Daily", "Other"), false},
        {"the copy with a line added", LogCopyRecord(WindowsPath(ours)), logfText, log + "mine\r\n", false},
        {"none written", "-", logfText, log, false},
        {"an old archive's text log", "", logfText, log, true},
        {"an old archive's HTML log", "", logfHTML, html, true},
        {"an old archive beside a text of the user's", "", logfText, "Running notes: backup job\n", false},
        {"an old archive beside an HTML page of the user's", "", logfHTML, "<html>\r\n<head>\r\n<title>Log</title>", false},
    };
    // An empty record would turn the first row into an old archive, which passes by its first
    // line, and the comparison with a record would go untested.
    ASSERT_FALSE(rows[0].Record.isEmpty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TArchiveItem item;
        item.FileName = "Daily.zip";
        item.StorageType = storeCompress;
        item.AIType = archZip;
        item.LogFormat = row.Format;
        item.LogCopy = row.Record;
        EXPECT_EQ(IsOwnLogCopy(item, row.Content.size(), &row.Content), row.Own);
        // Beside the archive, read from its folder; never through a link of that name.
        QTemporaryDir folder;
        // The name comes from the item and not from the row, so the copy lies exactly where
        // IsOwnLocalLogCopy looks for it: Daily.txt for a text log.
        const QString copy = folder.filePath(item.GetLogFileName());
        {
            QFile f(copy);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(row.Content);
        }
        // The folder is passed with its closing backslash. The answer read from disk must agree
        // with the one given for the content in memory.
        EXPECT_EQ(IsOwnLocalLogCopy(WindowsPath(folder.path()) + "\\", item), row.Own);
        // The same bytes move to "real" and the old name becomes a link to them. Name, size and
        // content still agree, so a refusal can come only from its being a link.
        ASSERT_TRUE(QFile::rename(copy, folder.filePath("real")));
        ASSERT_TRUE(QFile::link(folder.filePath("real"), copy));
        EXPECT_FALSE(IsOwnLocalLogCopy(WindowsPath(folder.path()) + "\\", item));
    }
}

// Deletes one archive per row and checks that everything based on it goes with it, newest first,
// so no archive is left without the one it builds on. The list, the catalog rows, the files and
// the reported order are compared separately, because KeepFiles must change the files alone.
TEST_F(ArchiveListTest, ChainDeletionByTable)
{
    // Delete is an index into Types; index 0 is named Data.zip, index 1 Data[2].zip and so on. In
    // the first row, deleting index 0 takes the two incrementals after it and stops at the next
    // full, so Data[4].zip stays. A differential takes no other with it, and a full takes its
    // differentials but not the incremental that follows them.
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
        // The target is shared by all rows, so what the row before left behind must go before the
        // listing at the end can be exact. MakeProfile creates the folder again.
        QDir(Target()).removeRecursively();
        // The row's name becomes the profile's file name, without blanks and commas, so each row
        // works on a profile file of its own.
        auto profile = MakeProfile(QString::fromUtf8(row.Name).replace(' ', '_').remove(','));
        QStringList all;
        for (int i = 0; i < row.Types.size(); ++i) {
            const QString name = i == 0 ? QStringLiteral("Data.zip") : QStringLiteral("Data[%1].zip").arg(i + 1);
            AddArchive(profile.get(), name, row.Types[i]);
            all << name;
            // "Data[2].zip" gives "Data[2]", the stem for the volume and the catalog that belong
            // to the archive.
            const QString base = ChangeFileExt(name, QString());
            WriteFile(Target() + "/" + name);
            WriteFile(Target() + "/" + base + ".z01");
            WriteFile(Target() + "/" + base + ".acd");
        }
        // Another archive's file and a user's file that share the start of the name.
        WriteFile(Target() + "/Data.2009.zip");
        // Both names begin with "Data." but have the base "Data.2009", so they stay in every row,
        // even when Data.zip goes.
        WriteFile(Target() + "/Data.2009.txt");
        AddCatalogRows(profile.get(), all);

        RecordingJob job;
        QStringList deleted;
        TZEVBDeleteArchiveParams params;
        TBackupSetManager::InitDeleteArchiveParams(params);
        params.Profile = profile.get();
        params.Archive = profile->GetArchiveItem(row.Delete);
        // With a job given, the deletion goes ahead although Confirmed is not set, as nobody is
        // there to answer a question.
        params.Thread = &job;
        params.KeepFiles = row.KeepFiles;
        params.SaveProfile = 0;
        params.DeletedList = &deleted;
        EXPECT_TRUE(controller.DeleteArchiveChain(params));
        EXPECT_EQ(deleted, row.Deleted);
        // No line at all: the Data.2009 files are not even reported as kept, since they are not of
        // this archive's name.
        EXPECT_EQ(job.Lines, QStringList{});

        QStringList left = all;
        for (const QString& name : row.Deleted)
            left.removeAll(name);
        EXPECT_EQ(ArchiveNames(profile.get()), left);
        // Sorted only now. The profile's list was compared in its own order above, while the
        // catalog query returns its rows sorted.
        left.sort();
        EXPECT_EQ(CatalogArchives(profile.get()), left);

        QStringList files = {"Data.2009.txt", "Data.2009.zip"};
        for (const QString& name : all) {
            // An archive's three files are expected when it survived or when the row keeps files.
            // In the last row all nine stay, although two archives left the list.
            if (row.KeepFiles || !row.Deleted.contains(name)) {
                const QString base = ChangeFileExt(name, QString());
                files << name << base + ".z01" << base + ".acd";
            }
        }
        files.sort();
        EXPECT_EQ(Listing(Target()), files);
    }
}

// Deletes each of four archives in turn, with a new profile every time, and checks that just its
// own catalog rows are gone. One name equals the column's own name, one carries quotes and an OR,
// and two differ only in case.
TEST_F(ArchiveListTest, CatalogRowsLeaveByTheExactName)
{
    // Names that, pasted into the statement, would select other rows or every row.
    const QStringList names = {"FPWT04", "A\" OR \"1\"=\"1", "Plain.zip", "plain.zip"};
    TBackupSetManager controller(&Owner, &Window);
    for (const QString& victim : names) {
        SCOPED_TRACE(victim.toStdString());
        // Numbered by position, because the archive names hold quotes and differ only in case,
        // which would make them poor file names.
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
        // No archive files were written here, as only the rows are of interest.
        params.KeepFiles = 1;
        params.SaveProfile = 0;
        ASSERT_TRUE(controller.DeleteArchiveChain(params));
        QStringList left = names;
        // Compares with case, as the catalog must: with Plain.zip as the victim, plain.zip is
        // still expected.
        left.removeAll(victim);
        left.sort();
        EXPECT_EQ(CatalogArchives(profile.get()), left);
    }

    // The last archive gone, the file table is emptied.
    auto profile = MakeProfile("Last");
    AddArchive(profile.get(), "Only.zip", bkFull);
    // Stray.zip has a row but no archive in the list. Deleting by name alone would leave it, so an
    // empty result shows that the table was cleared.
    AddCatalogRows(profile.get(), {"Only.zip", "Stray.zip"});
    TZEVBDeleteArchiveParams params;
    TBackupSetManager::InitDeleteArchiveParams(params);
    params.Profile = profile.get();
    params.Archive = profile->GetArchiveItem(0);
    // Without a job the deletion would ask first; this stands for a Yes already given.
    params.Confirmed = 1;
    params.KeepFiles = 1;
    params.SaveProfile = 0;
    ASSERT_TRUE(controller.DeleteArchiveChain(params));
    EXPECT_EQ(CatalogArchives(profile.get()), QStringList{});
}

TEST_F(ArchiveListTest, GuiDeletionAsksUpdatesTheTreeAndSaves)
{
    // A message box that shows nothing: it takes queued answers in order and answers No when none
    // is queued.
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList asked;
    // The sink writes into a local of this test, so the handler is replaced again at the end,
    // before that list goes away.
    box->SetSink([&](const QString&, const QString& text, int, int) { asked << text; });
    SetMessageBoxHandler(box);

    auto profile = MakeProfile();
    AddArchive(profile.get(), "Data.zip", bkFull);
    AddArchive(profile.get(), "Data[2].zip", bkIncremental);
    AddArchive(profile.get(), "Data[3].zip", bkFull);
    for (const char* name : {"Data.zip", "Data[2].zip", "Data[3].zip"})
        WriteFile(Target() + "/" + name);
    // Saved with three archives, so the fresh load at the end can only find one if the deletion
    // saved the profile itself.
    ASSERT_TRUE(profile->SaveProfile());

    TBackupSetManager controller(&Owner, &Window);
    controller.OpenProfile(profile.get());
    // The window's list as a user would see it, with the second archive current. That one goes as
    // part of the chain, so the controller must also drop its current archive and clear the
    // content view.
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
    // Three questions from two calls: the first call ends at its first No, the second gets a Yes
    // and then a No to the question about the dependent archives.
    EXPECT_EQ(asked, (QStringList{"Are you sure you want to remove this archive ?\r\n\r\nData.zip",
                                  "Are you sure you want to remove this archive ?\r\n\r\nData.zip",
                                  "This archive is a part of an incremental backup. \r\nAll archives based on this "
                                  "archive will be deleted.\r\n\r\nContinue?"}));
    EXPECT_EQ(ArchiveNames(profile.get()).size(), 3);
    EXPECT_EQ(Listing(Target()), (QStringList{"Data.zip", "Data[2].zip", "Data[3].zip"}));

    // One Yes for the archive and one for the chain; with a single answer the second question
    // would fall back to No.
    box->QueueAnswer(mrYes);
    box->QueueAnswer(mrYes);
    Window.Calls.clear();
    EXPECT_TRUE(controller.DeleteArchiveChain(params));
    // The entries leave the tree in the order of deletion, the dependent archive first. The third
    // archive, a full one, keeps its entry.
    EXPECT_EQ(Window.Calls.filter("archives remove"),
              (QStringList{"archives remove Data[2].zip", "archives remove Data.zip"}));
    EXPECT_TRUE(Window.Calls.contains("content clear"));
    EXPECT_EQ(controller.CurrentArchive(), nullptr);
    EXPECT_EQ(Window.ListedArchives.size(), 1);
    EXPECT_EQ(Listing(Target()), QStringList{"Data[3].zip"});
    EXPECT_FALSE(profile->MainCatalog().Database); // closed again

    // Saved: a fresh load sees one archive.
    TBackupSet reread(profile->FileName, TBackupSet::cmLoad);
    // Read from the file into a second object, so the check does not see the changes held in
    // memory.
    ASSERT_TRUE(reread.LoadProfileData());
    EXPECT_EQ(ArchiveNames(&reread), QStringList{"Data[3].zip"});
    controller.CloseProfile();
    SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
}

// Calls the two local deleters directly, without the chain, and leaves the items in the profile.
// The log levels tell the outcomes apart: 0 for a user's file that was kept, 1 for a flat archive
// with an unreadable catalog, 2 for a file that could not be deleted.
TEST_F(ArchiveListTest, LocalDeletersKeepOtherFilesAndFolders)
{
    auto profile = MakeProfile();
    TBackupSetManager controller(&Owner, &Window);
    RecordingJob job;

    // A compressed archive in its own subfolder: the folder goes when it is empty.
    TArchiveItem* sub = AddArchive(profile.get(), "Sub.zip", bkFull);
    // The files then lie in a folder named after the archive's base: Sub.zip is looked for as
    // Sub/Sub.zip in the target.
    sub->CompArchSubDir = true;
    WriteFile(Target() + "/Sub/Sub.zip");
    WriteFile(Target() + "/Sub/Sub.z01");
    controller.DeleteLocalArchiveFiles(profile.get(), sub, false, &job);
    EXPECT_FALSE(QFileInfo::exists(Target() + "/Sub"));

    // A user's file in it stays, and so does the folder, with a line that says so.
    WriteFile(Target() + "/Sub/Sub.zip");
    WriteFile(Target() + "/Sub/notes.txt");
    controller.DeleteLocalArchiveFiles(profile.get(), sub, false, &job);
    EXPECT_EQ(Listing(Target() + "/Sub"), QStringList{"notes.txt"});
    // The list was not cleared after the first deletion, so this one line also shows that removing
    // the complete archive logged nothing.
    EXPECT_EQ(job.Lines,
              QStringList{"0|Kept (not written by this program): " + WindowsPath(Target()) + "\\Sub\\notes.txt"});
    job.Lines.clear();

    // A flat archive whose catalog cannot be read: nothing of its folder is known to be its own,
    // and all of it stays (links not followed), with a line; an empty folder holds nothing.
    TArchiveItem* flat = AddArchive(profile.get(), "Flat", bkFull, storeFlat);
    // Lies beside the target and is reached only through the link placed in $D below. A deletion
    // that followed links would take keep.txt.
    const QString outside = Dir.filePath("outside");
    WriteFile(outside + "/keep.txt");
    WriteFile(Target() + "/Flat/catalog.acd");
    WriteFile(Target() + "/Flat/$C/dir/a.txt");
    WriteFile(Target() + "/Flat/$D/b.txt");
    ASSERT_TRUE(QFile::link(outside, Target() + "/Flat/$D/link"));
    controller.DeleteLocalFlatArchive(profile.get(), flat, false, &job);
    // The whole tree stays, even $C and $D, which have the shape of an archive's folders: without
    // a readable catalog nothing proves whose files they are.
    EXPECT_EQ(Listing(Target() + "/Flat"), (QStringList{"$C", "$D", "catalog.acd"}));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
    EXPECT_EQ(job.Lines, QStringList{"1|Kept, what the archive holds is not known (its catalog is damaged): "
                                     + WindowsPath(Target()) + "\\Flat"});
    job.Lines.clear();
    QDir(Target() + "/Flat").removeRecursively();
    // Rebuilt with nothing in it. No catalog is missed here, so the folder goes and no line is
    // written.
    QDir().mkpath(Target() + "/Flat");
    controller.DeleteLocalFlatArchive(profile.get(), flat, false, &job);
    EXPECT_FALSE(QFileInfo::exists(Target() + "/Flat"));
    EXPECT_EQ(job.Lines, QStringList{});

    // An immutable file cannot go: the line names it and the rest is deleted.
    WriteFile(Target() + "/Held.zip");
    WriteFile(Target() + "/Held.z01");
    TArchiveItem* held = AddArchive(profile.get(), "Held.zip", bkFull);
    // Setting the attribute needs the right to do so and a file system that knows it. Where chattr
    // fails or does not exist, this part is skipped.
    if (QProcess::execute("chattr", {"+i", Target() + "/Held.z01"}) == 0) {
        controller.DeleteLocalArchiveFiles(profile.get(), held, false, &job);
        // Taken off before the checks, because the temporary folder could not be removed with an
        // immutable file in it.
        QProcess::execute("chattr", {"-i", Target() + "/Held.z01"});
        EXPECT_EQ(job.Lines, QStringList{"2|Failed to delete: " + WindowsPath(Target()) + "\\Held.z01"});
        EXPECT_FALSE(QFileInfo::exists(Target() + "/Held.zip"));
    }

    // A name that is no plain file name deletes nothing.
    WriteFile(Dir.filePath("Escape.zip"));
    // The target is a subfolder of Dir, so this name would lead one level up, to the Escape.zip
    // written there. The deleter must refuse it as a whole.
    TArchiveItem* escape = AddArchive(profile.get(), "..\\Escape.zip", bkFull);
    controller.DeleteLocalArchiveFiles(profile.get(), escape, false, &job);
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath("Escape.zip")));
}

TEST_F(ArchiveListTest, NamesAndVariablesByTable)
{
    TBackupSetManager controller(&Owner, &Window);
    // A fixed moment makes the date rows exact. Day, month, hour, minute and second are all below
    // ten, which shows where a leading zero is added: %DATE_MONTHNUM1% gives 3, %DATE_MONTHNUM2%
    // gives 03.
    controller.SetClock([] { return QDateTime(QDate(2009, 3, 2), QTime(7, 5, 9)); });
    TZEVApplicationInfo app;
    app.ProductName = "Product";
    app.Edition = "Home";
    app.Version = "4.1";
    // The global pointer is about to refer to a local of this test, so the old one is kept and put
    // back at the end.
    TZEVApplicationInfo* previousApp = GlobalAppInfo();
    SetGlobalAppInfo(&app);

    auto profile = MakeProfile("Weekly");
    TArchiveItem* archive = AddArchive(profile.get(), "Data[2].zip", bkIncremental);
    archive->Size = 1234;
    archive->CompressedSize = 567;
    archive->RestoreSize = -1;
    // The expected name is found by the effective user id and not from the environment. Without an
    // entry in the user database it is empty.
    const passwd* pw = getpwuid(geteuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();

    // The results are those of a text cut at its percent signs, each piece replaced if it is a
    // known name in any case. So "DATE_YEAR4" expands without signs, "a%%b%" becomes "ab", and a
    // name that needs an object not given stays as bare text: %PROFILE_NAME% gives "PROFILE_NAME".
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
    // Rows with objects pass the profile and the archive but no job. The others use the call with
    // the text alone, where profile and archive names are unknown.
    for (const auto& row : rows)
        EXPECT_EQ(row.WithObjects ? controller.ExpandVariables(row.Text, profile.get(), nullptr, archive)
                                  : controller.ExpandVariables(row.Text),
                  row.Expected)
            << row.Text;
    // Computer name and program folder depend on the machine, so they are compared with what Qt
    // reports.
    EXPECT_EQ(controller.ExpandVariables("%SYS_COMPUTERNAME%"), QSysInfo::machineHostName());
    EXPECT_EQ(controller.ExpandVariables("%PATH_EXEDIR%"),
              WindowsPath(QCoreApplication::applicationDirPath()));
    EXPECT_EQ(controller.ExpandVariables(""), "");
    // An archive that is not managed shows its backup type with a star; AddArchive had set
    // Managed.
    archive->Managed = false;
    EXPECT_EQ(controller.ExpandVariables("%ARCHIVE_BACKUPTYPE%", nullptr, nullptr, archive), "Incremental *");

    // The job's result through its thread.
    struct ResultThread : QThread, RecordingJob {};
    // Both a QThread and a job, so it can sit in TJobInfo::Thread and still answer GetJobResult.
    // It is never started.
    ResultThread thread;
    TJobInfo job;
    job.Thread = &thread;
    EXPECT_EQ(controller.ExpandVariables("%JOB_RESULT%", nullptr, &job), "0");
    thread.Result = 2;
    // The variable tells success from failure only: a result of 2 also shows as 1.
    EXPECT_EQ(controller.ExpandVariables("%JOB_RESULT%", nullptr, &job), "1");
    // The engine's job thread, directly and as the job of a deletion.
    TBackupThread backup;
    job.Thread = &backup;
    EXPECT_EQ(controller.ExpandVariables("%JOB_RESULT%", nullptr, &job), "0");
    // Wraps the engine's thread as the job of a deletion, passing log lines on to the thread and
    // reading its result.
    TZEVBThreadArchiveJob asJob(&backup);
    asJob.LogLine("Failed to delete: x", 2);
    // A failure line alone, even at level 2, does not change the job's result; only SetJobResult
    // below does.
    EXPECT_EQ(asJob.GetJobResult(), 0);
    backup.SetJobResult(1);
    EXPECT_EQ(asJob.GetJobResult(), 1);
    EXPECT_EQ(controller.ExpandVariables("%JOB_RESULT%", nullptr, &job), "1");
    EXPECT_TRUE(backup.TextLog.join("\n").contains("Failed to delete: x"));

    // Target folders expand through the controller.
    profile->SetTargetDir("C:\\backups\\%DATE_YEAR4%");
    // The year is the one of the controller's fixed clock, so a profile's folder follows the same
    // time as the variables above.
    EXPECT_EQ(profile->RealTargetDir, "C:\\backups\\2009");

    // Archive names: the last item is the new archive's own and is left out.
    const struct {
        // Numbers start at 2 and the lowest free one wins: Data.zip with Data[3].zip gives
        // Data[2]. ZIP archives are compared without their extension, flat ones by the whole name,
        // both with case. The suffix is expanded without a profile, hence DataPROFILE_NAME, and
        // with ManageVersions off neither suffix nor number is added.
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
        // The place of the archive being made. Without it the last name of Existing would be the
        // one left out, and its number would count as free.
        AddArchive(set.get(), "new", bkFull);
        EXPECT_EQ(controller.MakeArchiveName(set.get()), row.Expected) << row.Name;
    }
    // Must come before app goes out of scope, or the global pointer would refer to a destroyed
    // object.
    SetGlobalAppInfo(previousApp);
}

// With Data.zip and every number from 2 to 100000 in the list, the search must end and return its
// last number instead of running on.
TEST_F(ArchiveListTest, UniqueNameSearchStopsAtTheLastNumber)
{
    auto profile = MakeProfile();
    AddArchive(profile.get(), "Data.zip", bkFull);
    for (int n = 2; n <= 100000; ++n)
        AddArchive(profile.get(), QStringLiteral("Data[%1].zip").arg(n), bkFull);
    // The last item is left out of the search, so this one keeps Data[100000].zip among the names
    // taken.
    AddArchive(profile.get(), "new", bkFull);
    EXPECT_EQ(TBackupSetManager::MakeUniqueArchiveName(profile.get(), "Data"), "Data[100000]");
}

} // namespace

namespace {

// A program run with an argument list; its exit code.
int RunTool(const QString& program, const QStringList& args, const QString& folder)
{
    // Returns -1 for a program that cannot be started, that crashes or that needs more than a
    // minute, so the caller's comparison with 0 fails in each case.
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A tool that asks something then reads the end of its input instead of waiting for an answer.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST_F(ArchiveListTest, IdentifyArchiveOnRealFiles)
{
    const QString src = Dir.filePath("src");
    // A catalog.acd inside is what makes an archive the program's own. The sizes, 100 and 1000
    // bytes, add up to the 1100 expected for the ZIP files that hold both.
    WriteFile(src + "/catalog.acd", QByteArray(100, 'c'));
    WriteFile(src + "/a.txt", QByteArray(1000, 'a'));
    const QString a = Dir.filePath("a");
    QDir().mkpath(a);
    auto at = [&](const QString& name) { return a + "/" + name; };
    ASSERT_EQ(RunTool("zip", {"-q", at("ours.zip"), "catalog.acd", "a.txt"}, src), 0);
    // A ZIP password leaves the names readable, so the file is still counted. It holds no catalog,
    // and yet the table expects it to be accepted without AllowForeign.
    ASSERT_EQ(RunTool("zip", {"-q", "-P", "pw", at("enc.zip"), "a.txt"}, src), 0);
    ASSERT_EQ(RunTool("zip", {"-q", at("foreign.zip"), "a.txt"}, src), 0);
    // The same bytes under two other extensions: .txt is refused even with AllowForeign, .zvb is
    // read as a ZIP. The name is therefore checked before the content.
    QFile::copy(at("ours.zip"), at("ours.txt"));
    QFile::copy(at("ours.zip"), at("ours.zvb"));
    ASSERT_EQ(RunTool("7z", {"a", "-bd", at("ours.7z"), "catalog.acd", "a.txt"}, src), 0);
    // Here the header is encrypted too, so not even the names can be read. That is why
    // HasHPassword is set and no files are counted.
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-pPW", "-mhe=on", at("hidden.7z"), "a.txt"}, src), 0);
    ASSERT_EQ(RunTool("7z", {"a", "-bd", at("foreign.7z"), "a.txt"}, src), 0);
    {
        // A self-extractor: a program stub with the archive after it.
        QFile archive(at("ours.7z"));
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        WriteFile(at("self.exe"), QByteArray(70000, 'M') + archive.readAll());
    }
    // Stored without compression and cut at 1 KB, a little over 3000 bytes must give several
    // volumes, the first of them vol.7z.001.
    WriteFile(src + "/big.bin", QByteArray(3000, 'b').append(QByteArray::number(qHash(QString("x")))));
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-v1k", "-mx0", at("vol.7z"), "catalog.acd", "big.bin"}, src), 0);
    WriteFile(at("junk.exe"), QByteArray(5000, 'j'));
    // A folder with a catalog.acd counts as a flat archive even though this catalog cannot be
    // read; "plain" has none and is unknown.
    WriteFile(at("flat/catalog.acd"));
    QDir().mkpath(at("plain"));
#ifdef ZEVB_SQX_STANDIN
    {
        TZEVSQX w(ZEVB_SQX_STANDIN);
        w.ArchiveName = WindowsPath(at("sqx.exe"));
        w.FileList = {WindowsPath(src + "/catalog.acd")};
        ASSERT_EQ(w.AddFiles(), 0);
    }
    const QString sqxLibrary = WindowsPath(ZEVB_SQX_STANDIN);
#else
    const QString sqxLibrary;
#endif

    // WithItem is the result when an item is filled in, where a foreign archive is accepted only
    // with AllowForeign. KindOnly is the result without an item, which names the kind of
    // foreign.zip all the same. FilesTotal counts the catalog for ZIP but not for 7-Zip: the same
    // two files give 2 in ours.zip and 1 in ours.7z.
    const struct {
        const char* Name;
        bool AllowForeign;
        bool Sqx;                 // the SQX library present
        TZVBAItemType WithItem;   // the result with an archive item
        TZVBAItemType KindOnly;   // and without one
        bool HasPassword;
        bool HasHPassword;
        int FilesTotal;
    } rows[] = {
        {"ours.zip", false, false, archZip, archZip, false, false, 2},
        {"ours.zvb", false, false, archZip, archZip, false, false, 2},
        {"enc.zip", false, false, archZip, archZip, true, false, 1},
        {"foreign.zip", false, false, archUnknown, archZip, false, false, 1},
        {"foreign.zip", true, false, archZip, archZip, false, false, 1},
        {"ours.txt", true, false, archUnknown, archUnknown, false, false, 0},
        {"ours.7z", false, false, arch7Zip, arch7Zip, false, false, 1},
        {"hidden.7z", false, false, arch7Zip, arch7Zip, true, true, 0},
        {"foreign.7z", false, false, archUnknown, arch7Zip, false, false, 0},
        {"self.exe", false, false, arch7Zip, arch7Zip, false, false, 1},
        {"vol.7z.001", false, false, arch7Zip, arch7Zip, false, false, 1},
        {"junk.exe", true, false, archUnknown, archUnknown, false, false, 0},
        {"flat", false, false, archFolder, archFolder, false, false, 0},
        {"plain", true, false, archUnknown, archUnknown, false, false, 0},
        {"missing.zip", true, false, archUnknown, archUnknown, false, false, 0},
#ifdef ZEVB_SQX_STANDIN
        {"sqx.exe", true, true, archSQX, archSQX, false, false, -1},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString path = WindowsPath(at(row.Name));
        TArchiveItem item;
        // Without the SQX library (a missing one) SQX reads nothing.
        const QString library = row.Sqx ? sqxLibrary : WindowsPath(Dir.filePath("none/libsqx.so"));
        EXPECT_EQ(TBackupSetManager::IdentifyArchive(path, &item, row.AllowForeign, library), row.WithItem);
        EXPECT_EQ(TBackupSetManager::IdentifyArchive(path, nullptr, false, library), row.KindOnly);
        // An unknown file and a flat archive leave no details to check, so the last columns of
        // those rows are not used.
        if (row.WithItem == archUnknown || row.WithItem == archFolder)
            continue;
        EXPECT_EQ(item.HasPassword, row.HasPassword);
        EXPECT_EQ(item.HasHPassword, row.HasHPassword);
        EXPECT_EQ(item.FilesTotal, row.FilesTotal);
        // The size of a restore cannot be told from the archive file alone, so it is -1 for each
        // kind read here.
        EXPECT_EQ(item.RestoreSize, -1);
        // For ZIP the size is the sum of the unpacked files, 1100 with the catalog and 1000 for
        // a.txt alone. For the other kinds it is the size of the file itself, for vol.7z.001 that
        // of the first volume.
        if (row.WithItem == archZip)
            EXPECT_EQ(item.Size, row.FilesTotal == 2 ? 1100 : 1000);
        else
            EXPECT_EQ(item.Size, QFileInfo(at(row.Name)).size());
    }
}

// Checks opening and closing the archive back ends, then when an archive counts as existing, then
// the next run time over a profile's schedules. The parts share one profile and change it as they
// go, so their order matters.
TEST_F(ArchiveListTest, BackEndsExistenceAndSchedules)
{
    auto profile = MakeProfile();
    const QString src = Dir.filePath("src");
    WriteFile(src + "/catalog.acd");
    ASSERT_EQ(RunTool("zip", {"-q", Target() + "/Data.zip", "catalog.acd"}, src), 0);
    ASSERT_EQ(RunTool("7z", {"a", "-bd", Target() + "/Data.7z", "catalog.acd"}, src), 0);
    TArchiveItem* zip = AddArchive(profile.get(), "Data.zip", bkFull);
    TArchiveItem* sevenZip = AddArchive(profile.get(), "Data.7z", bkFull, storeCompress, arch7Zip);
    TArchiveItem* missing = AddArchive(profile.get(), "Gone.zip", bkFull);
    TArchiveItem* flat = AddArchive(profile.get(), "Flat", bkFull, storeFlat);
    QDir().mkpath(Target() + "/Flat");

    auto compressor = TBackupSetManager::OpenArchiveCompressor(profile.get(), zip);
    ASSERT_TRUE(compressor);
    TZEVArchiveFiles files;
    EXPECT_EQ(compressor->ListFiles(QString(), &files), 0);
    EXPECT_EQ(files.Count(), 1);
    // Closing takes the pointer over, which leaves the variable free for the 7-Zip back end.
    TBackupSetManager::CloseArchiveCompressor(std::move(compressor), archZip);
    compressor = TBackupSetManager::OpenArchiveCompressor(profile.get(), sevenZip);
    ASSERT_TRUE(compressor);
    // A null list is allowed: the files are then only counted, in FileCount.
    EXPECT_EQ(compressor->ListFiles(QString(), nullptr), 0);
    EXPECT_EQ(compressor->FileCount, 1);
    TBackupSetManager::CloseArchiveCompressor(std::move(compressor), arch7Zip);
    // An archive without its file, a flat archive and a null profile all give a null pointer
    // instead of a back end that fails later.
    EXPECT_FALSE(TBackupSetManager::OpenArchiveCompressor(profile.get(), missing));
    EXPECT_FALSE(TBackupSetManager::OpenArchiveCompressor(profile.get(), flat));
    EXPECT_FALSE(TBackupSetManager::OpenArchiveCompressor(nullptr, zip));

    EXPECT_TRUE(TBackupSetManager::ArchiveExists(profile.get(), zip));
    EXPECT_TRUE(TBackupSetManager::ArchiveExists(profile.get(), flat));
    EXPECT_FALSE(TBackupSetManager::ArchiveExists(profile.get(), missing));
    flat->StorageType = storeCompress; // a folder is no compressed archive
    EXPECT_FALSE(TBackupSetManager::ArchiveExists(profile.get(), flat));
    profile->TargetLocationType = locFTP;
    // On an FTP target the answer is yes without a look at the server, even for Gone.zip; for the
    // remote location that follows it is no, even for the file that lies in the target.
    EXPECT_TRUE(TBackupSetManager::ArchiveExists(profile.get(), missing));
    profile->TargetLocationType = locRemoteWS;
    EXPECT_FALSE(TBackupSetManager::ArchiveExists(profile.get(), zip));
    profile->BackupSetType = bsEncrypt;
    // The location is still the remote one that just gave no, so for an encrypting profile the
    // type decides first. A null archive gives no even then.
    EXPECT_TRUE(TBackupSetManager::ArchiveExists(profile.get(), missing));
    EXPECT_FALSE(TBackupSetManager::ArchiveExists(profile.get(), nullptr));

    // The earliest next run over the schedules; a task schedule only with a scheduler.
    struct Tasks : IZEVBTaskLookup {
        bool TaskExists(const QString& name) override { return name == "Nightly"; }
        int32_t TaskNextRunTime(const QString&) override { return Dos(QDateTime(QDate(2026, 6, 18), QTime(1, 0))); }
        // Run times are kept as packed DOS date and time, which counts in steps of two seconds.
        // The times used here have no seconds, so they compare exactly.
        static int32_t Dos(const QDateTime& t) { return int32_t(zevb::platform::DateTimeToDos(t, true)); }
    } tasks;
    TBackupSetManager controller(&Owner, &Window);
    controller.SetClock([] { return QDateTime(QDate(2026, 6, 15), QTime(12, 0)); });
    TZEVScheduleParamsCollection* schedules = profile->GetSchedules();
    TZEVScheduleParams* once = schedules->Add();
    once->RecurringType = zsrkOneShot;
    once->StartDateTime = Tasks::Dos(QDateTime(QDate(2026, 6, 20), QTime(14, 30)));
    TZEVScheduleParams* task = schedules->Add();
    task->SchedulerEngine = schedulerWin;
    task->MSScheduleTitle = "Nightly";
    controller.UpdateNextRunTime(profile.get());
    // Without a lookup the task schedule is passed over, and 20 June 14:30 is the earliest run.
    EXPECT_EQ(profile->NextRunTime, once->StartDateTime);
    controller.SetTaskLookup(&tasks);
    controller.UpdateNextRunTime(profile.get());
    EXPECT_EQ(profile->NextRunTime, Tasks::Dos(QDateTime(QDate(2026, 6, 18), QTime(1, 0))));
    task->MSScheduleTitle = "Other";
    once->Enabled = false;
    controller.UpdateNextRunTime(profile.get());
    // Nothing is left to run: the lookup does not know "Other" and the one-shot schedule is
    // disabled. Zero means no next run.
    EXPECT_EQ(profile->NextRunTime, 0);

    // The main window's scheduler answers through the lookup: a task exists by its units.
    TZEVMsScheduler scheduler;
    // Units are read from a folder of the test, so the answers do not depend on the tasks of the
    // user who runs it.
    scheduler.SetUnitFolder(Dir.filePath("units"));
    QDir().mkpath(Dir.filePath("units"));
    TZEVTaskRecord record;
    record.ApplicationName = "/usr/bin/true";
    record.Triggers = {TZEVTaskTrigger{}};
    record.Triggers[0].StartTime = QTime(9, 0);
    record.Triggers[0].BeginDate = QDate(2026, 1, 1);
    // The timer and the service file are written from the scheduler's own texts and paths, so the
    // lookup finds what the scheduler would have written.
    WriteFile(scheduler.TimerPath("Nightly"), scheduler.TimerUnitText(record).toUtf8());
    WriteFile(scheduler.ServicePath("Nightly"), scheduler.ServiceUnitText("Nightly", record).toUtf8());
    TZEVBMsTaskLookup lookup(&scheduler);
    EXPECT_TRUE(lookup.TaskExists("Nightly"));
    EXPECT_FALSE(lookup.TaskExists("Other"));
    EXPECT_EQ(lookup.TaskNextRunTime("Other"), 0);
    controller.SetTaskLookup(&lookup);
    controller.UpdateNextRunTime(profile.get());
    // The schedule's title is still "Other", so the real lookup gives no time either, although
    // Nightly exists.
    EXPECT_EQ(profile->NextRunTime, 0);
}

TEST_F(ArchiveListTest, RestoreUploadAndItemQuestions)
{
    auto profile = MakeProfile();
    // The profile's own restore folder and replace mode are set to values that a quick restore
    // must neither use nor change.
    profile->CustomRestoreFolder = "C:\\elsewhere";
    profile->RestoreReplaceMode = owmNever;
    TArchiveItem* archive = AddArchive(profile.get(), "Data.zip", bkFull);
    for (const char* path : {"C:\\a.txt", "C:\\b.txt"}) {
        TZEVBFileInfo* row = archive->Catalog()->CIncluded()->Add();
        row->Path = path;
        row->Size = 10;
    }
    // This row gets no size, so a restore of the whole archive counts 2 x 10 = 20 bytes while its
    // list has three paths.
    archive->Catalog()->CExtern()->Add()->Path = "D:\\c.txt";
    TBackupSetManager controller(&Owner, &Window);

    // Refused, then the whole archive, then one file.
    controller.QuickRestore(profile.get(), archive, QString());
    EXPECT_EQ(Owner.Calls(), QStringList{});
    auto box = std::make_shared<TZEVHeadlessMessageBox>();
    SetMessageBoxHandler(box);
    box->QueueAnswer(mrYes);
    // An old list must be replaced and not added to.
    archive->RestoreList = QStringList{"stale"};
    controller.QuickRestore(profile.get(), archive, QString());
    EXPECT_EQ(Owner.Calls(), QStringList{"RunRestore"});
    EXPECT_EQ(archive->RestoreList, (QStringList{"C:\\a.txt", "C:\\b.txt", "D:\\c.txt"}));
    EXPECT_EQ(archive->RestoreListSize, 20);
    ASSERT_TRUE(archive->RestoreSettings);
    // A quick restore puts files back where they came from and replaces what is there: always
    // replace, not only existing files, no custom folder. These settings live on the archive and
    // not in the profile.
    EXPECT_EQ(archive->RestoreSettings->ReplaceMode, int(owmAlways));
    EXPECT_FALSE(archive->RestoreSettings->ExistingOnly);
    EXPECT_EQ(archive->RestoreSettings->CustomRestoreFolder, "");
    EXPECT_EQ(profile->CustomRestoreFolder, "C:\\elsewhere"); // the profile keeps its own
    EXPECT_EQ(profile->RestoreReplaceMode, owmNever);
    box->QueueAnswer(mrYes);
    controller.QuickRestore(profile.get(), archive, "C:\\b.txt");
    EXPECT_EQ(archive->RestoreList, QStringList{"C:\\b.txt"});
    // For a single path the size is looked up in the catalog again, so it is 10 and not the 20 of
    // the run before.
    EXPECT_EQ(archive->RestoreListSize, 10);
    SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());

    // The wizard starts a restore only when finished; upload is job kind 4 with a full run.
    controller.RunRestoreWizard(profile.get(), archive);
    TZEVBHeadlessJobOwner::TAnswer finished;
    // Without a queued answer the wizard counts as cancelled; this one lets the next call finish.
    finished.Prompt = TZEVBHeadlessJobOwner::promptRestoreWizard;
    Owner.QueueAnswer(finished);
    controller.RunRestoreWizard(profile.get(), archive);
    controller.RunRestoreWizard(profile.get(), nullptr);
    controller.PublishArchive(profile.get(), archive);
    // The first two entries are the quick restores. The cancelled wizard adds RestoreFromProfile
    // alone, the finished one adds RunRestore after it, and the call with a null archive adds
    // nothing.
    EXPECT_EQ(Owner.Calls(), (QStringList{"RunRestore", "RunRestore", "RestoreFromProfile", "RestoreFromProfile",
                                          "RunRestore", "StartJob 4"}));
    EXPECT_EQ(profile->RunBackupType, bkFull);

    // Item questions: exact for paths and keys, without case for plug-in items.
    TBackupItem* folder = profile->GetBackupItems()->Add();
    folder->Group = "Docs";
    folder->SubGroup = "Mail";
    folder->FolderParams()->CustomPath = "%DOCS%\\Mail";
    TBackupItem* key = profile->GetBackupItems()->Add();
    // The type is set before RegistryParams is used, as the item starts out as one for files.
    key->SetBIType(biRegistry);
    key->Group = "Docs";
    key->RegistryParams()->CustomKey = "HKCU\\Software\\X";
    TBackupItem* plugin = profile->GetBackupItems()->Add();
    plugin->LinkedWithPlugin = true;
    plugin->Group = "Browser";
    plugin->GetPluginItemDefinition()->ItemStr = "Bookmarks";
    // Group, subgroup, type and path must all agree. Each of the next three lines changes one of
    // them, the first two by case alone, and gets no match.
    EXPECT_TRUE(TBackupSetManager::HasBackupItem(profile.get(), "Docs", "Mail", biFiles, "%DOCS%\\Mail"));
    EXPECT_FALSE(TBackupSetManager::HasBackupItem(profile.get(), "Docs", "Mail", biFiles, "%docs%\\mail"));
    EXPECT_FALSE(TBackupSetManager::HasBackupItem(profile.get(), "docs", "Mail", biFiles, "%DOCS%\\Mail"));
    EXPECT_FALSE(TBackupSetManager::HasBackupItem(profile.get(), "Docs", "Mail", biRegistry, "%DOCS%\\Mail"));
    // The key was given no subgroup, and an empty one matches it.
    EXPECT_TRUE(TBackupSetManager::HasBackupItem(profile.get(), "Docs", "", biRegistry, "HKCU\\Software\\X"));
    EXPECT_TRUE(TBackupSetManager::HasPluginItem(profile.get(), "browser", "BOOKMARKS"));
    // The Docs items are no plug-in items, and the plug-in's Bookmarks belongs to another group,
    // so nothing matches.
    EXPECT_FALSE(TBackupSetManager::HasPluginItem(profile.get(), "Docs", "Bookmarks"));
}

} // namespace

namespace {

// One local deletion in a folder of more than two thousand files, with an archive name full of
// characters that a path, a pattern or a change of encoding could trip over.
TEST_F(ArchiveListTest, AwkwardNamesAmongThousandsOfFiles)
{
    auto profile = MakeProfile("Awkward");
    TArchiveItem* archive = AddArchive(profile.get(), QString::fromUtf8("Dätä:1[2].zip"), bkFull);
    const QString base = QString::fromUtf8("Dätä:1[2]");
    // The files that must go. AddArchive recorded the archive as split with .z01 and .zip, and the
    // catalog belongs to its name.
    QStringList ours = {base + ".zip", base + ".z01", base + ".acd"};
    // A 7-Zip volume of its name is not this ZIP archive's.
    QStringList others = {QString::fromUtf8("dätä:1[2].zip"), QString::fromUtf8("Dätä:12.zip"),
                          QString::fromUtf8("Dätä:1[2].zip.bak"), QString::fromUtf8("Dätä:1[2]"), "Data.zip",
                          base + ".7z.001"};
    // Names such as "Dätä:1[2].0.zip" start like the archive's but have a longer base, so they
    // must survive without a line in the log.
    for (int i = 0; i < 2000; ++i)
        others << base + QStringLiteral(".%1.zip").arg(i);
    for (const QString& name : ours + others)
        WriteFile(Target() + "/" + name);
    // A link with the archive's base and one extension, leading to Data.zip. It must stay, and so
    // must the file it leads to.
    ASSERT_TRUE(QFile::link(Target() + "/Data.zip", Target() + "/" + base + ".lnk"));

    RecordingJob job;
    TBackupSetManager controller(&Owner, &Window);
    controller.DeleteLocalArchiveFiles(profile.get(), archive, false, &job);
    // Files of its name that the program does not write for it stay, a link among them.
    const QString shown = "0|Kept (not written by this program): " + WindowsPath(Target()) + "\\" + base;
    // Just two lines for all the files that stay, since a file is reported only when it is the
    // base plus endings an archive might have. Names with another case, a further part or no
    // extension belong to something else.
    EXPECT_EQ(job.Lines, (QStringList{shown + ".7z.001", shown + ".lnk"}));
    others << base + ".lnk";
    others.sort();
    // An exact list, so it shows both that the three own files are gone and that none of the
    // others went with them.
    EXPECT_EQ(Listing(Target()), others);
}

} // namespace

} // namespace archivelist_test
