// The probe plug-in in real jobs: a backup scans its folder (thousands of awkward names, case
// twins, a deep path) through the framework into the archive; a restore maps every stored path
// back through command 33, whole however long it is, and the files come back byte for byte.
#include "jobs_backuprun_util.h"
#include "jobs_testutil.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

using namespace jobtest;

namespace {

class ProbeJobs : public JobFixture {
protected:
    ControllerHolder Holder;

    void SetUp() override
    {
        JobFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(Posix("plugins")));
        ASSERT_TRUE(QFile::copy(ZEVB_PROBE1, Posix("plugins/probe1.so")));
        TBackupItemPlugin plugin;
        plugin.Title = "Probe";
        plugin.GroupStr = "$_PROBE";
        TBackupItemPluginItemDefinition* definition = plugin.Add()->GetPluginItemDefinition();
        definition->Title = "Probe";
        definition->ItemStr = "Folder";
        definition->ItemType = biPlugin;
        definition->PluginLevel = pluginLevel1Adv;
        definition->MainDLLName = "probe1.so";
        plugin.SetPassword({});
        plugin.SaveToFile(Win("plugins/probe.zbp"));
        BackupItemPlugins().SetPluginFolder(Win("plugins"));
        BackupItemPlugins().Load();
        ASSERT_EQ(BackupItemPlugins().Count(), 1);
        qputenv("ZEVB_PROBE_LOG", QFile::encodeName(Posix("probe.log")));
    }
    void TearDown() override
    {
        qunsetenv("ZEVB_PROBE_LOG");
        BackupItemPlugins().SetPluginFolder({});
        BackupItemPlugins().Load();
        JobFixture::TearDown();
    }

    QStringList Lines(const QString& prefix) const
    {
        QFile f(Posix("probe.log"));
        QStringList out;
        if (f.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
                if (line.startsWith(prefix))
                    out << line.mid(prefix.size());
        return out;
    }

    // Relative path -> SHA-1 of every file below the folder.
    static QMap<QString, QByteArray> Tree(const QString& root)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            files.insert(QDir(root).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
        }
        return files;
    }
};

TEST_F(ProbeJobs, BackupAndRestoreThroughTheFramework)
{
    // 2000 files with awkward names, case twins and a path far beyond 260 characters.
    QString deep = "src";
    for (int i = 0; i < 6; ++i)
        deep += "/" + QString(50, QChar('a' + i));
    Write(deep + "/deep file.txt", "deep");
    Write("src/Case.txt", "upper");
    Write("src/case.txt", "lower");
    Write(QString::fromUtf8("src/colon:name \xc3\xa4\xe6\x97\xa5.txt"), "colon");
    for (int i = 0; i < 2000; ++i)
        Write(QString("src/many/%1/f%2.dat").arg(i % 20).arg(i), QByteArray::number(i * 7919));
    const QMap<QString, QByteArray> original = Tree(Posix("src"));
    ASSERT_EQ(original.size(), 2004);

    const QString profile = MakeProfile("p", [&](TBackupSet& set) {
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biPlugin);
        item->Group = "$_PROBE";
        item->GroupTitle = "Probe";
        item->LinkedWithPlugin = true;
        item->GetAdvancedPluginItemData()->CustomItemStr = "Src";
        item->GetAdvancedPluginItemData()->CustomTitle = "Probe src";
        item->GetAdvancedPluginItemData()->PluginData = Win("src").toUtf8();
        TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
        def->Title = "Probe";
        def->ItemStr = "Folder";
        def->ItemType = biPlugin;
        def->PluginLevel = pluginLevel1Adv;
        def->MainDLLName = "probe1.so";
        set.SetTargetDir(Win("target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        set.ManageVersions = true;
    });
    RealOwner owner;
    ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
    ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    EXPECT_EQ(Lines("22 "), QStringList{"2004"});
    EXPECT_TRUE(owner.TextLog.join('\n').contains("[Probe] 2004 files scanned")) << owner.TextLog.join('\n').toStdString();

    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    ASSERT_TRUE(set->LoadProfileData());
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItem(0);
    // Another tool reads the archive: every file is in it below group, item and "files".
    QProcess unzip;
    unzip.start("unzip", {"-Z1", Posix("target/" + archive->FileName)});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList stored;
    for (const QString& name : names)
        if (name.startsWith("$_PROBE/Src/files/"))
            stored << QString(name).replace('/', '\\');
    ASSERT_EQ(stored.size(), 2004);
    EXPECT_TRUE(names.contains("$_PROBE/Src/files/case.txt") && names.contains("$_PROBE/Src/files/Case.txt"));

    // Restore into the emptied source folder.
    ASSERT_TRUE(QDir(Posix("src")).removeRecursively());
    QFile::remove(Posix("probe.log"));
    archive->RestoreList = stored;
    ASSERT_TRUE(set->SaveProfile());
    RealOwner restore;
    TZEVBJobRequest request;
    request.ProfileFile = profile;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.TempRoot = TempRoot();
    request.OwnerProfile = set.get();
    TJobInfo info;
    StartBackupJob(request, info, restore, [] { return new TBackupThread; });
    ASSERT_TRUE(WaitForJob(info, 600000));
    EXPECT_EQ(restore.Result, 0) << restore.TextLog.join('\n').toStdString();
    // Command 33 had the deep path whole.
    const QString deepStored = "files\\" + deep.mid(4).replace('/', '\\') + "\\deep file.txt";
    ASSERT_GT(deepStored.size(), 300);
    EXPECT_TRUE(Lines("33 ").contains(QString::number(deepStored.size()) + " " + deepStored));
    EXPECT_EQ(Tree(Posix("src")), original);
}

} // namespace
