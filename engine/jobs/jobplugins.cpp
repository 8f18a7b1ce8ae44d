// Plug-in items in jobs: the backup command with its exchange list, the restore instance and
// commands, and the callback the job hands to every instance it creates.
#include "jobs/backupthread.h"

#include "foundation/zevcommonfiles.h"
#include "foundation/zevcrypt.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

using namespace zevpluginbinding;

namespace {

// The entry point serving the item, or nullptr with the reason logged as an error.
TZEVPluginEntryPoint ItemEntryPoint(TBackupThread& job, TBackupItem* item)
{
    QString error;
    const TZEVPluginEntryPoint entry =
        BackupItemPlugins().GetEntryPoint(item->GetPluginItemDefinition(), item->Group, 0, error);
    if (!entry)
        job.LogLine(error, 2);
    return entry;
}

// Command 1 with the job as the callback's host.
bool CreatePluginInstance(TBackupThread& job, TZEVPluginEntryPoint entry, intptr_t& instance)
{
    TZEVPluginCallArgs create;
    create.Callback = ZEVPluginHostCallback;
    create.CallbackData = PluginCallbackData(&job);
    create.InstanceOut = &instance;
    return CallPluginCommand(entry, pcCreate, create) == prSuccess;
}

// The profile's own item that an archived plug-in item stands for (same plug-in item kind and
// item folder), or nullptr: what the user set up decides servers and places, not the archive.
TBackupItem* OwnPluginItem(const TBackupSet& profile, const TBackupItem& archived)
{
    if (archived.GetBIType() != biPlugin)
        return nullptr;
    const QString custom = archived.GetAdvancedPluginItemData()->CustomItemStr;
    TBackupItems* items = profile.GetBackupItems();
    for (int i = 0; items && i < items->Count(); ++i) {
        TBackupItem* own = items->GetItem(i);
        if (own == &archived)
            return own;
        if (own->GetBIType() == biPlugin && own->Group == archived.Group
            && own->GetPluginItemDefinition()->ItemStr == archived.GetPluginItemDefinition()->ItemStr
            && !custom.isEmpty() && own->GetAdvancedPluginItemData()->CustomItemStr == custom)
            return own;
    }
    return nullptr;
}

void CopyLogOptions(const TBackupSet& profile, TZEVPluginCmdOptions& options)
{
    options.LogDetailed = profile.LogDetailed;
    options.LogAllFiles = profile.LogAllFiles;
    options.LogShowFilesize = profile.LogShowFilesize;
    options.LogSkipExcluded = profile.LogSkipExcluded;
}

} // namespace

int32_t TBackupThread::PluginHostCallback(int32_t kind, intptr_t number, const QString& text, uint8_t level,
                                          uint8_t flag)
{
    switch (kind) {
    case pckLogLine:
        LogLine(text, level, flag);
        break;
    case pckProgress:
        ItemStepsDone = int(number);
        UpdateProgress(false);
        break;
    case pckCurrentItem:
    case pckCurrentItem2:
        SetCurrentItem(text);
        break;
    case pckConfirm: {
        bool yes = false;
        if (Owner && JobRunning())
            CallOnOwner([&] { yes = Owner->ConfirmRestoreTarget(*JobInfo, text); });
        WaitAtGate();
        return yes && JobRunning() ? 0 : 1;
    }
    default:
        break;
    }
    return JobRunning() ? 0 : 1;
}

bool TBackupThread::GatherPluginFiles(TBackupItem* item, QString& targetFolder, QStringList& listedFiles)
{
    targetFolder.clear();
    listedFiles.clear();
    ItemStepsTotal = 100;
    ItemStepsDone = 0;
    const TZEVPluginEntryPoint entry = ItemEntryPoint(*this, item);
    if (!entry)
        return false;
    intptr_t instance = 0;
    if (!CreatePluginInstance(*this, entry, instance)) {
        LogLine(item->GetPluginItemDefinition()->Title + QStringLiteral(" - ") + QStringLiteral("Cannot initialize plugin."), 2);
        return false;
    }
    TZEVPluginCmdOptions options;
    options.CommandID = pcBackup;
    options.TargetPath = JobFolder + item->Group + QLatin1Char('\\') + item->GetAdvancedPluginItemData()->CustomItemStr +
                         QLatin1Char('\\');
    // A file of its own per item, made now so that no other item or job takes the name.
    options.ExchFileListPath = UniqueFileNameFor(JobFolder, QStringLiteral("flst.dat"), true);
    options.ExchFileListPassword = BuiltInKeys().PluginExchangeListPassword;
    CopyLogOptions(*Profile, options);
    TZEVPluginCallArgs backup;
    backup.Instance = instance;
    backup.OptionsXml = options.GetXML();
    backup.InputXml = item->GetAdvancedPluginItemData()->GetXML();
    // What the plug-in logs as an error while it backs up (a table whose dump would not restore,
    // a profile it cannot find) is not in the backup: a failed file of the job, which then keeps
    // what it has and ends with errors rather than as a success.
    const int errorsBefore = Errors;
    const bool done = !options.ExchFileListPath.isEmpty() && CallPluginCommand(entry, pcBackup, backup) == prSuccess;
    for (int i = Errors - errorsBefore; i > 0; --i)
        CountFile(3, false, 0);
    if (done) {
        item->FolderParams()->SubFolders = true;
        targetFolder = options.TargetPath;
        auto list = std::make_unique<TZEVExchPluginFileList>();
        list->SetPassword(options.ExchFileListPassword);
        try {
            list->LoadFromFile(options.ExchFileListPath);
        } catch (const std::exception&) {
            list->Clear();
        }
        for (const QString& path : RemoveUnsafeStoragePaths(*list))
            LogLine(QStringLiteral("Skipped (invalid storage path): ") + path, 1);
        for (int i = 0; i < list->Count(); ++i)
            if (FileExistsLong(list->GetItem(i)->Path))
                listedFiles << list->GetItem(i)->Path;
        item->ExchangeList = std::move(list);
    }
    TZEVPluginCallArgs free;
    free.Instance = instance;
    CallPluginCommand(entry, pcFree, free);
    return done;
}

bool TBackupThread::InitPluginForRestore(TBackupItem* item, bool instanceOnly)
{
    const TZEVPluginEntryPoint entry = ItemEntryPoint(*this, item);
    if (!entry)
        return false;
    intptr_t instance = 0;
    if (!CreatePluginInstance(*this, entry, instance)) {
        LogLine(QStringLiteral("Cannot initialize plugin."), 2);
        return false;
    }
    item->PluginEntryPoint = entry;
    item->PluginInstance = instance;
    if (instanceOnly)
        return true;
    TZEVPluginCmdOptions options;
    options.CommandID = pcRestorePrepare;
    CopyLogOptions(*Profile, options);
    if (!Profile->CustomRestoreFolder.isEmpty()) {
        options.CustomRestorePath = Profile->CustomRestoreFolder;
        if (!options.CustomRestorePath.endsWith(QLatin1Char('\\')))
            options.CustomRestorePath += QLatin1Char('\\');
        if (RestoreArchiveItem)
            options.CustomRestorePath += RestoreArchiveItem->FileName + QLatin1Char('\\');
    }
    options.RestoreReplaceMode = int(Profile->RestoreReplaceMode);
    options.RestoreExistingOnly = Profile->RestoreExistingOnly;
    options.CustomRestoreRegistryPath = Profile->CustomRestoreRegistryKey;
    const TBackupItem* own = OwnPluginItem(*Profile, *item);
    options.ItemFromArchive = own == nullptr;
    TZEVPluginCallArgs prepare;
    prepare.Instance = instance;
    prepare.OptionsXml = options.GetXML();
    prepare.InputXml = (own ? own : item)->GetAdvancedPluginItemData()->GetXML();
    CallPluginCommand(entry, pcRestorePrepare, prepare); // the plug-in reports its own failures
    return true;
}

void TBackupThread::FreePluginInstance(TBackupItem* item)
{
    if (!item->PluginEntryPoint)
        return;
    TZEVPluginCallArgs free;
    free.Instance = item->PluginInstance;
    CallPluginCommand(item->PluginEntryPoint, pcFree, free);
    item->PluginEntryPoint = nullptr;
    item->PluginInstance = 0;
}

bool TBackupThread::RestorePluginItem(TBackupItem* item, const QString& stagedFolder)
{
    if (!item)
        return false;
    LogLine(QStringLiteral("Restoring") + QLatin1Char(' ') + item->GetAdvancedPluginItemData()->CustomTitle);
    FreePluginInstance(item); // the path-mapping instance, sent command 2 once
    if (!InitPluginForRestore(item, false))
        return false;
    TZEVPluginPathQuery query;
    query.Path1 = stagedFolder;
    TZEVPluginCallArgs restore;
    restore.Instance = item->PluginInstance;
    restore.InputXml = query.GetXML();
    const bool done = CallPluginCommand(item->PluginEntryPoint, pcRestore, restore) == prSuccess;
    FreePluginInstance(item);
    return done;
}
