// Registry items of a job: a key saved as a hive file (and a ".reg" export) staged in the job
// folder for the backup, and hive files loaded back into their keys by a restore.
#include "jobs/backupthread.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevregistry.h"
#include "platform/fileinfo.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profile/zevpluginitemdefs.h"
#include "profile/zevstoragepath.h"

namespace pf = zevb::platform;

namespace {
const QString kTag = QStringLiteral("[REGISTRY]") + QLatin1Char(' ');
}

// Stages one registry key as files in the job folder and queues them on the job's list. The hive
// is required: if its folder or the save fails, the item counts as one failed file and neither the
// list nor the catalog gets an entry.
void TBackupThread::GatherRegistryItem(int n, TBackupItem* item, TJobFileList& list)
{
    SetStatusDetail(Translate("Checking registry keys..."));
    const TZEVRegistryParams* params = item->RegistryParams();
    const TBackupItemPluginItemDefinition* definition = item->LinkedWithPlugin ? item->GetPluginItemDefinition()
                                                                               : nullptr;
    // The staging name has no extension yet, as the hive and the export share it. With n = 3 a
    // plain key becomes "$_REGISTRY\rh3.zrh", so the number keeps items apart; a linked item with
    // a definition is named by group and ItemStr instead. A linked item whose definition is null
    // falls back to the numbered form.
    const QString staging = definition ? JobFolder + item->Group + QLatin1Char('\\') + definition->ItemStr
                                       : JobFolder + QStringLiteral("$_REGISTRY\\rh") + QString::number(n);
    const QString folder = staging.left(staging.lastIndexOf(QLatin1Char('\\')));
    // Saved straight to its staging name: SaveKeyToFile refuses a name that exists.
    const QString hive = staging + QStringLiteral(".zrh");
    TZEVRegistry registry;
    if (!pf::MakeDirectories(pf::NativePath(folder)) || !registry.SaveKeyToFile(params->Key, hive)) {
        LogLine(kTag + Translate("Cannot save registry key") + QLatin1Char(' ') + params->Key, 1);
        CountFile(3, true, 0);
        return;
    }
    AddFileToJobList(list, hive, QString());
    // The export is an extra beside the hive: if it fails, the item still stands, because the
    // restore loads only the hive.
    if (params->SaveReg) {
        const QString exported = staging + QStringLiteral(".reg");
        if (registry.ExportKeyWithRegedit(params->Key, exported))
            AddFileToJobList(list, exported, QString());
    }
    if (TArchiveCatalog* catalog = NewArchiveItem ? NewArchiveItem->Catalog() : nullptr) {
        TZEVBFileInfoV2 row;
        row.Path = hive;
        row.Title = definition                  ? definition->Title
                    : !params->CustomKey.isEmpty() ? params->CustomKey
                                                  : params->Key;
        catalog->AddRow(row, catalog->RegistryKeys());
    }
    if (Profile->LogAllFiles) {
        pf::FileEntry entry;
        // A failed stat only makes the logged size 0; the hive is already queued.
        const int64_t size = pf::StatEntry(pf::NativePath(hive), entry) ? entry.size : 0;
        LogLine(kTag + Translate("Registry key saved") + QLatin1Char(' ') + params->Key + FileSizeSuffix(size), 5,
                2);
    }
}

// Both lists run in parallel, one entry per staged file, as GetRestoreItemGroup appends them. True
// means there was something to process, not that each key went back: a failing key is logged and
// the loop goes on.
bool TBackupThread::RestoreRegistryGroup(const QString& baseFolder, const QStringList& storedPaths,
                                         const QStringList& targets)
{
    if (storedPaths.isEmpty())
        return false;
    TZEVRegistry registry;
    SetStatusDetail(Translate("Restoring registry keys..."));
    LogLine(Translate("Restoring registry keys..."));
    for (int i = 0; i < storedPaths.size(); ++i) {
        const QString& stored = storedPaths.at(i);
        if (stored.endsWith(QLatin1String(".reg"), Qt::CaseInsensitive))
            continue;
        // value(i) gives an empty string past the end of the list, which sends RestoreRegistryKey
        // to the catalog for the key.
        RestoreRegistryKey(registry, IncludeTrailingBackslash(baseFolder) + stored, targets.value(i), stored);
    }
    return true;
}

bool TBackupThread::RestoreRegistryKey(TZEVRegistry& registry, const QString& hiveFile, const QString& key,
                                       const QString& storedPath)
{
    QString target = key;
    if (target.isEmpty()) {
        if (TArchiveCatalog* catalog = RestoreArchiveItem ? RestoreArchiveItem->Catalog() : nullptr) {
            // Files held by the archive itself come first, then those its catalog lists as stored
            // in other archives.
            auto row = catalog->CIncluded()->FindFile(storedPath);
            if (!row)
                row = catalog->CExtern()->FindFile(storedPath);
            if (row)
                target = row->Title;
        }
    }
    // Text without an HKEY root, compared case-sensitively, is taken as a custom path and may
    // resolve to nothing, hence the empty check after it.
    if (!target.isEmpty() && !target.startsWith(QLatin1String("HKEY")))
        target = ResolveCustomPath(target);
    if (target.isEmpty()) {
        LogLine(kTag + Translate("Cannot restore registry key") + QLatin1Char(' '), 1);
        return false;
    }
    // Joined as is, with no separator added: "HKEY_CURRENT_USER\Test\" and
    // "HKEY_LOCAL_MACHINE\Software" give "HKEY_CURRENT_USER\Test\HKEY_LOCAL_MACHINE\Software". The
    // prefix must therefore bring its own trailing backslash.
    if (!Profile->CustomRestoreRegistryKey.isEmpty())
        target = Profile->CustomRestoreRegistryKey + target;
    if (!registry.RestoreKeyFromFile(target, hiveFile)) {
        LogLine(kTag + Translate("Cannot restore registry key") + QLatin1Char(' ') + target, 1);
        CountFile(3, false, 0);
        return false;
    }
    LogLine(kTag + Translate("Restoring registry key") + QLatin1Char(' ') + target, 5, 2);
    return true;
}
