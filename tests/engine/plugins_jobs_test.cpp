// Plug-in items in a job: the job's plug-in members called directly on a job that is not
// started, against the test plug-in library.
#include "jobs/backupthread.h"
#include "plugins_testutil.h"
#include "platform/paths.h"
#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plugins_jobs_test {

using zevb::platform::WindowsPath;

namespace {

// Calls the job's plug-in methods directly on a job that never starts. The library takes its
// orders from environment variables and reports what it was asked through its command log, so a
// test sets the variables first and then compares the log.
class PluginJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        ASSERT_TRUE(QDir().mkpath(Posix("plugins")) && QDir().mkpath(Posix("job")) && QDir().mkpath(Posix("data")));
        ASSERT_TRUE(QFile::copy(ZEVB_TEST_PLUGIN, Posix("plugins/plugintest.so")));
        BackupItemPlugins().SetPluginFolder(Win("plugins"));
        BackupItemPlugins().Load();
        Job.Profile = &Profile;
        // The closing backslash matters: item folders are expected as this text with the group and
        // item name appended directly.
        Job.JobFolder = Win("job") + "\\";
        qputenv("ZEVB_TESTPLUGIN_LOG", QFile::encodeName(Posix("commands.log")));
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a variable left set would steer the
        // plug-in in later tests.
        for (const char* name : {"ZEVB_TESTPLUGIN_LOG", "ZEVB_TESTPLUGIN_WRITE", "ZEVB_TESTPLUGIN_LIST",
                                 "ZEVB_TESTPLUGIN_RESULT22", "ZEVB_TESTPLUGIN_ERROR22"})
            qunsetenv(name);
        // The plug-in list outlives the fixture, while the temporary folder is deleted with it;
        // reloading keeps later tests from finding entries that point into that folder.
        BackupItemPlugins().SetPluginFolder({});
        BackupItemPlugins().Load();
    }

    QString Posix(const QString& rel) const { return FDir.filePath(rel); }
    QString Win(const QString& rel) const { return WindowsPath(FDir.filePath(rel)); }
    // Every command since the test began, oldest first, since the plug-in appends to its log.
    // Empty as long as no command has created the file.
    QStringList Commands() const
    {
        QFile log(Posix("commands.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The default library is the copy made in SetUp; another name gives an item whose library is
    // not in the plug-in folder.
    TBackupItem* AddItem(const QString& customItemStr, const QString& library = "plugintest.so")
    {
        return plugintest::AddMailItem(Profile, customItemStr, library);
    }

    // Members are destroyed in reverse order: the job goes before the profile it points to, and
    // the folder goes last.
    QTemporaryDir FDir;
    TBackupSet Profile;
    TBackupThread Job;
};

TEST_F(PluginJobTest, BackupCommandGivesTargetFolderListedFilesAndOneListPerItem)
{
    QFile::remove(Posix("none"));
    for (const char* name : {"data/a.txt", "data/evil.txt"}) {
        QFile f(Posix(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    TZEVExchPluginFileList prepared;
    prepared.SetPassword("TOWBL");
    const struct {
        const char* File;
        // One entry per case: a file that exists, a file never created, and an existing file whose
        // storage path climbs out of the item's folder.
        const char* StoragePath;
    } entries[] = {{"data/a.txt", "a.txt"}, {"data/missing.txt", "missing.txt"}, {"data/evil.txt", "..\\..\\evil.txt"}};
    for (const auto& e : entries) {
        TZEVExchPluginFileItem* entry = prepared.Add();
        entry->Path = Win(e.File);
        entry->StoragePath = e.StoragePath;
    }
    prepared.SaveToFile(Win("prepared.dat"));
    // On command 22 the plug-in copies this prepared list to the path the job gave it for its own
    // list.
    qputenv("ZEVB_TESTPLUGIN_LIST", QFile::encodeName(Posix("prepared.dat")));
    qputenv("ZEVB_TESTPLUGIN_WRITE", "dump.bin");

    TBackupItem* first = AddItem("Prof1");
    TBackupItem* second = AddItem("Prof2");
    QString target;
    QStringList listed;
    ASSERT_TRUE(Job.GatherPluginFiles(first, target, listed));
    EXPECT_EQ(target, Job.JobFolder + "$_MAIL\\Prof1\\");
    EXPECT_TRUE(QFile::exists(Posix("job/$_MAIL/Prof1/dump.bin")));
    // The missing file stays in ExchangeList but is not handed on here, so three entries become
    // two in the list and one in the result.
    EXPECT_EQ(listed, QStringList{Win("data/a.txt")});
    ASSERT_TRUE(first->ExchangeList);
    ASSERT_EQ(first->ExchangeList->Count(), 2); // the entry leaving the item's folder is dropped
    EXPECT_EQ(first->ExchangeList->GetItem(1)->StoragePath, "missing.txt");
    EXPECT_TRUE(first->FolderParams()->SubFolders);
    EXPECT_TRUE(Job.TextLog.contains("Skipped (invalid storage path): " + Win("data/evil.txt")));
    // The plug-in's reports reached the job.
    EXPECT_TRUE(Job.TextLog.contains(QString::fromUtf8("Dumping \u00e4 mailbox")));
    // The plug-in reports progress once, with 50, which the job keeps as 50 steps of 100.
    EXPECT_EQ(Job.ItemStepsTotal, 100);
    EXPECT_EQ(Job.ItemStepsDone, 50);
    // The plug-in names "inbox" first and "sent" after it, so the later report stands; the unknown
    // kind that follows changes nothing.
    EXPECT_EQ(Job.GetCurrentItem(), "sent");

    ASSERT_TRUE(Job.GatherPluginFiles(second, target, listed));
    EXPECT_TRUE(QFile::exists(Posix("job/flst.dat")));
    // The second item's list gets a numbered name, so the first item's list is not overwritten.
    EXPECT_TRUE(QFile::exists(Posix("job/flst[2].dat")));
    EXPECT_EQ(Commands(), QStringList({"1", "22 " + Job.JobFolder + "$_MAIL\\Prof1\\", "2", "1",
                                       "22 " + Job.JobFolder + "$_MAIL\\Prof2\\", "2"}));
    // The plug-in's warning line of each item is the job's too; nothing it logged is an error.
    EXPECT_EQ(Job.Errors, 0);
    EXPECT_EQ(Job.Progress.FailedFiles, 0);
}

// Gathering takes a file of the item's own folder once, though the list names it too.
TEST_F(PluginJobTest, GatheringTakesAListedFileOfTheItemFolderOnce)
{
    TZEVExchPluginFileList prepared;
    prepared.SetPassword("TOWBL");
    TZEVExchPluginFileItem* entry = prepared.Add();
    // This path is the very file the plug-in writes on command 22, so gathering meets it twice: in
    // the item's folder and in the list.
    entry->Path = Win("job/$_MAIL/Prof1/dump.bin");
    entry->StoragePath = "dump.bin";
    prepared.SaveToFile(Win("prepared.dat"));
    qputenv("ZEVB_TESTPLUGIN_LIST", QFile::encodeName(Posix("prepared.dat")));
    qputenv("ZEVB_TESTPLUGIN_WRITE", "dump.bin");
    AddItem("Prof1")->LinkedWithPlugin = true;
    Profile.BackupSetType = bsBackup;
    Job.JobKind = jkBackup;
    ASSERT_GT(Job.GatherFiles(true), 0);
    QStringList paths;
    for (int i = 0; i < Job.BackupFileList.Count(); ++i)
        paths << Job.BackupFileList.GetItem(i)->Path;
    EXPECT_EQ(paths.count(Job.JobFolder + "$_MAIL\\Prof1\\dump.bin"), 1) << paths.join('\n').toStdString();
}

TEST_F(PluginJobTest, FailuresGatherNothingAndStillFreeTheInstance)
{
    // With no callback asking for a stop, command 22 answers 6 + 0 = 6, and any answer but 0
    // counts as failure here.
    qputenv("ZEVB_TESTPLUGIN_RESULT22", "6");
    qputenv("ZEVB_TESTPLUGIN_ERROR22", "Cannot dump mailbox");
    TBackupItem* item = AddItem("Prof1");
    QString target;
    QStringList listed;
    EXPECT_FALSE(Job.GatherPluginFiles(item, target, listed));
    EXPECT_TRUE(target.isEmpty());
    EXPECT_FALSE(item->ExchangeList);
    // Command 2 follows the failed command 22, so the instance does not leak.
    EXPECT_EQ(Commands(), QStringList({"1", "22 " + Job.JobFolder + "$_MAIL\\Prof1\\", "2"}));

    // A lost library: the loader's text as an error, no command, the job goes on.
    TBackupItem* lost = AddItem("Prof2", "gone.so");
    EXPECT_FALSE(Job.GatherPluginFiles(lost, target, listed));
    EXPECT_EQ(Job.TextLog.last(), "Cannot open gone.so. File does not exist.");
    EXPECT_EQ(Job.Errors, 2); // the plug-in's error line and the lost library
    EXPECT_EQ(Job.Progress.FailedFiles, 1); // what the plug-in's error line says it could not back up
    // Counted errors alone do not change the result: it is still 0 with Errors at 2.
    EXPECT_EQ(Job.GetJobResult(), 0);
    // Still the three commands of the first item: the lost library was never called.
    EXPECT_EQ(Commands().size(), 3);
}

TEST_F(PluginJobTest, AnAbortedJobAsksThePluginToStop)
{
    // The first argument is the callback's kind: 2 is progress, 1 a log line, and 9 a kind the job
    // does not know. An answer of 0 lets the plug-in go on, 1 asks it to stop.
    EXPECT_EQ(Job.PluginHostCallback(2, 10, {}, 0, 0), 0);
    EXPECT_EQ(Job.ItemStepsDone, 10);
    Job.AbortByUser();
    EXPECT_EQ(Job.PluginHostCallback(1, 0, "still here", 0, 0), 1);
    EXPECT_EQ(Job.PluginHostCallback(9, 0, {}, 0, 0), 1);
    // Through the plug-in: every one of its five callbacks is answered 1.
    TBackupItem* item = AddItem("Prof1");
    QString target;
    QStringList listed;
    // Command 22 answers 0 plus one for each callback told to stop, here 5, so the gathering
    // fails. The abort does not keep the command from being sent, and the instance is still freed.
    EXPECT_FALSE(Job.GatherPluginFiles(item, target, listed));
    EXPECT_EQ(Commands(), QStringList({"1", "22 " + Job.JobFolder + "$_MAIL\\Prof1\\", "2"}));
}

TEST_F(PluginJobTest, RestoreKeepsOneInstanceAndPreparesAFreshOne)
{
    Profile.CustomRestoreFolder = "C:\\restore";
    TArchiveItem archive;
    archive.FileName = "backup1.zip";
    Job.RestoreArchiveItem = &archive;
    TBackupItem* item = AddItem("Prof1");

    ASSERT_TRUE(Job.InitPluginForRestore(item, true));
    EXPECT_NE(item->PluginEntryPoint, nullptr);
    // The library adds 10000 for each instance it made before and keeps that count while loaded,
    // so earlier tests may shift the number. The remainder is stable: 21001 % 10000 = 1001, the
    // level 1 entry point; level 2 would give 2002.
    EXPECT_EQ(item->PluginInstance % 10000, 1001);
    EXPECT_EQ(Commands(), QStringList{"1"});

    const QString staged = Job.JobFolder + "$_MAIL\\Prof1\\";
    EXPECT_TRUE(Job.RestorePluginItem(item, staged));
    // The held instance is freed and a new one made before the restore. Command 31 gets the custom
    // restore folder with the archive's full file name as a subfolder: C:\restore and backup1.zip
    // give C:\restore\backup1.zip\.
    EXPECT_EQ(Commands(), QStringList({"1", "2", "1", "31 C:\\restore\\backup1.zip\\", "32 " + staged, "2"}));
    // Both fields are cleared on freeing, which marks the item as having no open instance.
    EXPECT_EQ(item->PluginEntryPoint, nullptr);
    EXPECT_EQ(item->PluginInstance, 0);
    EXPECT_TRUE(Job.TextLog.contains("Restoring Title of Prof1"));

    // Freeing twice sends command 2 once; a lost library gives False with its text.
    Job.FreePluginInstance(item);
    EXPECT_EQ(Commands().size(), 6);
    TBackupItem* lost = AddItem("Prof2", "gone.so");
    EXPECT_FALSE(Job.RestorePluginItem(lost, staged));
    EXPECT_EQ(Job.TextLog.last(), "Cannot open gone.so. File does not exist.");
    EXPECT_FALSE(Job.RestorePluginItem(nullptr, staged));
}

} // namespace

} // namespace plugins_jobs_test
