// The probe plug-in in real jobs: a backup scans its folder (thousands of awkward names, case
// twins, a deep path) through the framework into the archive; a restore maps every stored path
// back through command 33, whole however long it is, and the files come back byte for byte.
#include "plugins_jobhelper.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"

namespace jobs_test {

using namespace jobtest;

namespace {

class ProbeJobs : public PluginJobFixture {
protected:
    void SetUp() override
    {
        PluginJobFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(Posix("plugins")));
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
        InstallPlugins({{ZEVB_PROBE1, "probe1.so"}});
        ASSERT_EQ(BackupItemPlugins().Count(), 1);
        qputenv("ZEVB_PROBE_LOG", QFile::encodeName(Posix("probe.log")));
    }
    void TearDown() override
    {
        qunsetenv("ZEVB_PROBE_LOG");
        PluginJobFixture::TearDown();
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
    const QMap<QString, QByteArray> original = FileHashes(Posix("src"));
    ASSERT_EQ(original.size(), 2004);

    const QString profile = MakeProfile("p", [&](TBackupSet& set) {
        AddPluginItem(set, {.Group = "$_PROBE",
                            .GroupTitle = "Probe",
                            .CustomItem = "Src",
                            .CustomTitle = "Probe src",
                            .Data = Win("src").toUtf8(),
                            .Title = "Probe",
                            .ItemStr = "Folder",
                            .Library = "probe1.so"});
        StoreAsZip(set, Win("target"));
    });
    OneArchiveBackup backup;
    ASSERT_NO_FATAL_FAILURE(BackupToOneArchive(backup, profile));
    auto& [owner, set, archive] = backup;
    EXPECT_EQ(Lines("22 "), QStringList{"2004"});
    EXPECT_TRUE(owner.TextLog.join('\n').contains("[Probe] 2004 files scanned")) << owner.TextLog.join('\n').toStdString();

    // Another tool reads the archive: every file is in it below group, item and "files".
    const QStringList names = UnzipNames(Posix("target/" + archive->FileName));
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
    RealOwner restore;
    ASSERT_TRUE(RunRestoreJob(restore, profile, *set, archive, TempRoot()));
    EXPECT_EQ(restore.Result, 0) << restore.TextLog.join('\n').toStdString();
    // Command 33 had the deep path whole.
    const QString deepStored = "files\\" + deep.mid(4).replace('/', '\\') + "\\deep file.txt";
    ASSERT_GT(deepStored.size(), 300);
    EXPECT_TRUE(Lines("33 ").contains(QString::number(deepStored.size()) + " " + deepStored));
    EXPECT_EQ(FileHashes(Posix("src")), original);
}

} // namespace

} // namespace jobs_test
