/*
 * Builds profiles with plug-in items, runs real backup and restore jobs on them and reads back the
 * results. AddPluginItem() and StoreAsZip() fill a set in memory, while the jobs work from a
 * profile file. BackupToOneArchive() yields the reloaded set and its archive, the two things
 * RunRestoreJob() needs. The list behind BackupItemPlugins() is shared between tests, so the
 * fixture empties it at the end.
 */
#include "plugins_jobhelper.h"

#include "plugins/zevbplugins.h"
#include "profile/archiveitem.h"
#include "profile/zevbadvancedplugins.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

namespace jobtest {

// The item carries its own definition, which may differ from the installed one. PartID goes into
// both the item data and the definition.
TBackupItem* AddPluginItem(TBackupSet& set, const PluginItemSpec& spec)
{
    TBackupItem* item = set.GetBackupItems()->Add();
    item->SetBIType(biPlugin);
    item->Group = spec.Group;
    item->GroupTitle = spec.GroupTitle;
    item->LinkedWithPlugin = true;
    TZEVAdvancedPluginItemData* data = item->GetAdvancedPluginItemData();
    data->CustomItemStr = spec.CustomItem;
    data->CustomTitle = spec.CustomTitle;
    data->PluginPartID = spec.PartID;
    data->PluginData = spec.Data;
    TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
    def->Title = spec.Title;
    def->ItemStr = spec.ItemStr;
    def->ItemType = biPlugin;
    def->PluginLevel = spec.Level;
    def->MainDLLName = spec.Library;
    def->MainDLLPartID = spec.PartID;
    return item;
}

void StoreAsZip(TBackupSet& set, const QString& windowsFolder)
{
    set.SetTargetDir(windowsFolder);
    set.ArchiveStorageType = storeCompress;
    set.JobType = jtZip;
    set.ArchiveExtension = "zip";
    set.ManageVersions = true;
}

// A failed load is recorded as a test failure, but the set is returned all the same, so the result
// is never null.
std::unique_ptr<TBackupSet> LoadSavedProfile(const QString& profile)
{
    auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
    EXPECT_TRUE(set->LoadProfileData()) << profile.toStdString();
    return set;
}

QStringList UnzipNames(const QString& archive)
{
    QProcess unzip;
    unzip.start("unzip", {"-Z1", archive});
    // Also false when unzip could not be started.
    EXPECT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << archive.toStdString() << ": " << unzip.readAllStandardError().toStdString();
    return QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Keys are relative to root, so trees in different places can be compared directly. Empty folders
// leave no trace. `skip` gets the path with root in front, and may be empty.
QMap<QString, QByteArray> FileHashes(const QString& root, const std::function<bool(const QString&)>& skip)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (skip && skip(path))
            continue;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        files.insert(QDir(root).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
    }
    return files;
}

bool RunRestoreJob(RealOwner& owner, const QString& profile, TBackupSet& set, TArchiveItem* archive,
                   const QString& tempRoot, int timeoutMs)
{
    // The job is given the file's name, so the changes in `set` have to be on disk first.
    if (!set.SaveProfile()) {
        ADD_FAILURE() << "profile not saved: " << profile.toStdString();
        return false;
    }
    TZEVBJobRequest request;
    request.ProfileFile = profile;
    request.ItemName = archive->FileName;
    request.JobKind = jkRestore;
    request.TempRoot = tempRoot;
    request.OwnerProfile = &set;
    TJobInfo info;
    StartBackupJob(request, info, owner, [] { return new TBackupThread; });
    return WaitForJob(info, timeoutMs);
}

void PluginJobFixture::InstallPlugins(const QList<QPair<QString, QString>>& files)
{
    ASSERT_TRUE(QDir().mkpath(Posix("plugins")));
    for (const auto& [source, name] : files)
        ASSERT_TRUE(QFile::copy(source, Posix("plugins/" + name))) << source.toStdString();
    // Load only after the last copy, as definitions added later would not be seen.
    LoadPlugins(Win("plugins"));
}

void PluginJobFixture::LoadPlugins(const QString& windowsFolder)
{
    BackupItemPlugins().SetPluginFolder(windowsFolder);
    BackupItemPlugins().Load();
}

void PluginJobFixture::BackupToOneArchive(OneArchiveBackup& backup, const QString& profile)
{
    ASSERT_TRUE(RunRealJob(backup.Owner, profile, jkBackup, TempRoot(), bkFull));
    ASSERT_EQ(backup.Owner.Result, 0) << backup.Owner.TextLog.join('\n').toStdString();
    // Read again from disk to get the archive the job recorded. backup.Archive comes from this
    // set, so it must not be used after the set is gone.
    backup.Set = LoadSavedProfile(profile);
    ASSERT_EQ(backup.Set->GetArchiveItems()->Count(), 1);
    backup.Archive = backup.Set->GetArchiveItem(0);
}

void PluginJobFixture::TearDown()
{
    LoadPlugins({});
    JobFixture::TearDown();
}

} // namespace jobtest
