// Plug-in items in jobs of the real runs: the plug-in list read from a folder for the length of a
// test, profiles with plug-in items archived into ZIP files, what another tool reads of them and
// the restore of their archive.
#pragma once
#include "jobs_backuprun_util.h"
#include "jobs_testutil.h"

#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevpluginitemdefs.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace jobtest {

// A plug-in item of a profile, linked with its plug-in.
struct PluginItemSpec {
    QString Group{};        // "$_..."
    QString GroupTitle{};
    QString CustomItem{};   // the item's own name below the group
    QString CustomTitle{};
    QByteArray Data{};      // the plug-in's settings of the item
    QString Title{};        // of the item definition
    QString ItemStr{};
    TZEVBPluginLevel Level = pluginLevel1Adv;
    QString Library{};      // the library file that serves the item
    QByteArray PartID{};    // the part of the library, where it serves several
};

TBackupItem* AddPluginItem(TBackupSet& set, const PluginItemSpec& spec);

// Archives into ZIP files with versions in the folder.
void StoreAsZip(TBackupSet& set, const QString& windowsFolder);

// The saved profile with its data (archives and catalog settings) loaded.
std::unique_ptr<TBackupSet> LoadSavedProfile(const QString& profile);

// The entry names of a ZIP archive as unzip lists them.
QStringList UnzipNames(const QString& archive);

// Relative path -> SHA-1 of each file below root, but for those skip names (by full path).
QMap<QString, QByteArray> FileHashes(const QString& root, const std::function<bool(const QString&)>& skip = {});

// Saves the profile and restores its archive's RestoreList with a job of the real runs, under the
// profile's restore settings; false when the profile was not saved or the job did not end in time.
bool RunRestoreJob(RealOwner& owner, const QString& profile, TBackupSet& set, TArchiveItem* archive,
                   const QString& tempRoot, int timeoutMs = 600000);

// A full backup that ended well, with the profile as saved after it and the one archive it made.
struct OneArchiveBackup {
    RealOwner Owner;
    std::unique_ptr<TBackupSet> Set;
    TArchiveItem* Archive = nullptr;
};

// A job fixture whose plug-in list is read from a folder of the test and emptied at its end.
class PluginJobFixture : public JobFixture {
protected:
    ControllerHolder Holder;

    // Copies each file (source path -> name) into "plugins" and loads the list from there.
    void InstallPlugins(const QList<QPair<QString, QString>>& files);
    // Loads the plug-in list from the folder.
    static void LoadPlugins(const QString& windowsFolder);
    // Runs a full backup of the profile, which must succeed and make one archive.
    void BackupToOneArchive(OneArchiveBackup& backup, const QString& profile);
    void TearDown() override;
};

} // namespace jobtest
