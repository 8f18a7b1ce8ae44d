/*
 * Drives the profile open in the main window: opening loads its data and fills the views, closing
 * empties the views before the data is unloaded, and toolbar, status bar and archive mark are
 * refreshed from FOpenProfile and FCurrentArchive. Managers also compete for one process-wide
 * slot, whose holder supplies the profile variable expander. A size preview resolves the item
 * paths, runs a thread on the profile and comes back through the thread's finished signal, so the
 * controller's thread must keep handling events for the preview to end.
 */
#include "profiles/backupsetmanager.h"

#include "fileinfo.h"
#include "ftp/zevftpmanager.h"
#include "paths.h"
#include "profiles/zevbpreviewthread.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "zevcommon.h"
#include "zevsqlitedatabase.h"
#include "zevstoragepath.h"

#include <QEventLoop>
#include <atomic>

namespace {
// The slot behind GlobalBackupSetManager. It changes only by compare-exchange, so a manager
// replaces or clears just the holder it expects to find.
std::atomic<TBackupSetManager*> GManager{nullptr};
// Made by jobs that run without a program; yields the slot to a program's manager.
std::atomic<TBackupSetManager*> GStandIn{nullptr};

int GroupBoxImageIndex(TZEVBackupSetType type)
{
    switch (type) {
    case bsBackup: return 4;
    case bsSync: return 8;
    case bsCleanup: return 5;
    default: return 17;
    }
}
} // namespace

TBackupSetManager* GlobalBackupSetManager() { return GManager.load(); }

TBackupSetManager* StandInBackupSetManager()
{
    // Never freed: jobs of other threads may hold it while they run.
    static TBackupSetManager* const own = [] {
        auto* manager = new TBackupSetManager();
        GStandIn.store(manager);
        return manager;
    }();
    return own;
}

TBackupSetManager::TBackupSetManager(IZEVBJobOwner* owner, IZEVBMainWindow* window, QObject* parent)
    : QObject(parent), FOwner(owner), FWindow(window), FFTPManager(std::make_unique<TZEVFTPManager>())
{
    // Read once, at construction: without work settings at this moment the FTP manager keeps its
    // own defaults.
    if (const TZEVBWorkSettings* work = GlobalWorkSettings())
        FFTPManager->SetGlobalParams(work->GlobalFTPConnectionParams());
    TBackupSetManager* current = nullptr;
    if (GManager.compare_exchange_strong(current, this)
        || (current && current == GStandIn.load() && GManager.compare_exchange_strong(current, this)))
        InstallVariableExpander();
}

void TBackupSetManager::InstallVariableExpander()
{
    // The stored function captures this, so it must be replaced before the manager goes away. The
    // destructor does that when it gives up the slot.
    SetProfileVariableExpander([this](const QString& text, const TBackupSet* profile) {
        // Without an archive no variable changes the profile.
        return ExpandVariables(text, const_cast<TBackupSet*>(profile));
    });
}

TBackupSetManager::~TBackupSetManager()
{
    // Comes first because the wait runs an event loop that ends in ShowPreviewResult, which needs
    // the members and the window still intact.
    StopSizePreview();
    // A copy is needed because a failed exchange overwrites its expected value.
    TBackupSetManager* self = this;
    TBackupSetManager* standIn = GStandIn.load();
    if (standIn == this)
        standIn = nullptr;
    // Fails when another manager is global; the installed expander is that manager's and must
    // stay.
    if (GManager.compare_exchange_strong(self, standIn)) {
        if (standIn)
            standIn->InstallVariableExpander();
        else
            SetProfileVariableExpander({});
    }
}

void TBackupSetManager::RepaintProfileNodes(TBackupSet* profile)
{
    if (FOwner && profile)
        FOwner->RepaintProfileNodes(profile);
}

// ---- the open profile ------------------------------------------------------------------------------

void TBackupSetManager::OpenProfile(TBackupSet* profile, TZEVBProfileLock* lockRecord)
{
    // Runs even for a null profile, so OpenProfile(nullptr) simply closes. Opening the profile
    // that is already open unloads and reloads it.
    CloseProfile();
    FOpenProfile = profile;
    if (!profile)
        return;
    if (FWindow) {
        if (TZEVGroupBox* box = FWindow->ItemsGroupBox()) {
            const int image = GroupBoxImageIndex(profile->BackupSetType);
            box->SetImageIndexes(image, image);
            box->SetCaption(ZEVTranslate("Profile") + QLatin1Char(' ') + profile->GetName());
        }
    }
    profile->CheckInUse();
    // Remembered from before the load; the same answer decides at the end whether the running job
    // is shown.
    const bool busy = profile->IsBusy();
    if (busy)
        RepaintProfileNodes(profile);
    if (lockRecord)
        profile->LoadProfileData(TBackupSet::lmLock, lockRecord);
    else
        profile->LoadProfileData();
    profile->UpdateLastRunAge();
    RepaintProfileNodes(profile);
    if (FWindow) {
        FWindow->ItemsShowProfile(profile);
        FWindow->Repaint();
        FWindow->ArchiveContentClear();
    }
    // Has to precede ShowProfileArchives, which may make the newest archive current. The toolbar
    // comes after both, since it counts the archives loaded.
    SetCurrentArchive(nullptr);
    ShowProfileArchives(profile);
    UpdateToolbar();
    if (busy && profile->RunningJob && FOwner) {
        // The profile is fully open by now, so a failure to show its job is dropped rather than
        // passed to the caller.
        try {
            FOwner->ShowJob(profile);
        } catch (...) {
        }
    }
}

bool TBackupSetManager::CloseProfile()
{
    TBackupSet* profile = FOpenProfile;
    if (!profile)
        return true;
    // The preview thread works on this profile, so it must have ended before the data is unloaded.
    // A preview of another profile goes on.
    if (FPreviewProfile == profile)
        StopSizePreview();
    if (FWindow) {
        FWindow->ItemsClear();
        if (TZEVGroupBox* box = FWindow->ItemsGroupBox())
            box->SetCaption(ZEVTranslate("Profile"));
    }
    RepaintProfileNodes(profile);
    if (FWindow)
        FWindow->ArchivesClear();
    // Must happen while FCurrentArchive is still set, because SetCurrentArchive(nullptr) below
    // forgets which archive was current.
    if (FCurrentArchive)
        FCurrentArchive->Catalog()->CloseCatalogFile();
    if (FWindow)
        FWindow->ArchiveContentClear();
    // Still touches the old archive, its queries and its mark, so it has to run before
    // UnloadProfileData.
    SetCurrentArchive(nullptr);
    profile->UnloadProfileData();
    FOpenProfile = nullptr;
    // Both refreshes read FOpenProfile and therefore follow its reset: the archive count
    // disappears and the profile commands are disabled.
    UpdateStatusBar();
    UpdateToolbar();
    return true;
}

// Depends on its arguments alone. For an open sync profile with several sources, only run, the two
// general add commands and properties are enabled; an encrypt profile with archives can restore
// but not search.
std::array<bool, cmdMainCommandCount> TBackupSetManager::ToolbarStates(bool open, bool hasArchives, bool singleSource,
                                                                        TZEVBackupSetType type)
{
    const bool backupOrCleanup = type == bsBackup || type == bsCleanup;
    const bool withFiles = backupOrCleanup || type == bsEncrypt;
    // A single-source profile blocks every add command, whatever its type.
    const bool add = open && !singleSource;
    // Starts with all entries false, so a command not set below stays disabled.
    std::array<bool, cmdMainCommandCount> s{};
    s[cmdBSRun] = open;
    s[cmdSearchArchives] = open && hasArchives && backupOrCleanup;
    s[cmdBSRestore] = open && hasArchives && withFiles;
    s[cmdAddBSItemMenu] = add;
    s[cmdAddBSItem] = add;
    s[cmdAddBSItemFolder] = s[cmdAddBSItemFile] = s[cmdAddBSItemFileSearch] = add && withFiles;
    s[cmdAddBSItemRegistry] = add && backupOrCleanup;
    s[cmdAddBSItemFTPFiles] = add && type == bsBackup;
    s[cmdBSPreviewSize] = open && withFiles;
    s[cmdBSProperties] = open;
    s[cmdMenuAddBSItemFolder] = s[cmdAddBSItemFolder];
    s[cmdMenuAddBSItemFile] = s[cmdAddBSItemFile];
    s[cmdMenuAddBSItemFileSearch] = s[cmdAddBSItemFileSearch];
    s[cmdMenuAddBSItemRegistry] = s[cmdAddBSItemRegistry];
    s[cmdMenuAddBSItemFTPFiles] = s[cmdAddBSItemFTPFiles];
    return s;
}

void TBackupSetManager::UpdateToolbar()
{
    if (!FWindow)
        return;
    TBackupSet* p = FOpenProfile;
    // A busy profile counts as not open here, which disables all its commands until the toolbar is
    // updated again.
    const bool open = p && !p->IsBusy();
    const bool hasArchives = p && p->DataLoaded && p->GetArchiveItems()->Count() > 0;
    const auto states = ToolbarStates(open, hasArchives, p && p->SingleSourceBackup, p ? p->BackupSetType : bsNotDefined);
    for (int c = 0; c < cmdMainCommandCount; ++c)
        if (FWindow->HasCommand(TZEVBMainCommand(c)))
            FWindow->SetCommandEnabled(TZEVBMainCommand(c), states[size_t(c)]);
}

int TBackupSetManager::LockProfile(TBackupSet* profile, TZEVBProfileLock& handles)
{
    if (!profile)
        return 0;
    // Refuses before anything is locked, so after a 0 there is nothing to release. After a 1 the
    // caller must pass the same handles to UnlockProfile.
    if (profile->CheckInUse() || profile->IsBusy()) {
        ShowProfileInUse(profile, ZEVTranslate("Cannot open profile."));
        return 0;
    }
    profile->Lock(&handles);
    RepaintProfileNodes(profile);
    return 1;
}

void TBackupSetManager::UnlockProfile(TBackupSet* profile, TZEVBProfileLock& handles)
{
    if (!profile)
        return;
    profile->Unlock(&handles);
    RepaintProfileNodes(profile);
}

void TBackupSetManager::ShowProfileInUse(TBackupSet*, const QString& text)
{
    ShowMessageBox(text + QStringLiteral("\r\n") + ZEVTranslate("The profile is in use."), mtWarning);
}

// ---- archive list -------------------------------------------------------------------------------

void TBackupSetManager::ShowProfileArchives(TBackupSet* profile)
{
    if (!FWindow)
        return;
    FWindow->ArchiveContentClear();
    FWindow->ArchivesShowProfile(profile);
    UpdateStatusBar();
    if (!FWindow->HasArchiveContentView())
        return;
    const TZVBSettings* settings = GlobalProgramSettings();
    QObject* newest = FWindow->NewestListedArchive();
    // Becomes null both for an empty list and for an object of another type; the test below covers
    // both.
    auto* archive = qobject_cast<TArchiveItem*>(newest);
    // The newest archive opens by itself only with the option on and a local or LAN target.
    // Otherwise the content view is empty and no archive is current.
    if (!settings || !settings->optBIOpenLastArchive || !profile || profile->TargetLocationType != locLocalLan
        || !archive) {
        FWindow->ArchiveContentClear();
        SetCurrentArchive(nullptr);
        return;
    }
    SetCurrentArchive(archive);
    FWindow->SelectArchive(archive);
    FWindow->ArchiveContentOpenArchive(profile, archive, FWindow->ArchiveContentListView());
}

void TBackupSetManager::UpdateStatusBar()
{
    if (!FWindow)
        return;
    if (!FOpenProfile) {
        FWindow->SetStatusText(1, QString());
        return;
    }
    // Archives are counted only once the profile's data is loaded; until then the total reads 0.
    const int count = FOpenProfile->DataLoaded ? FOpenProfile->GetArchiveItems()->Count() : 0;
    QString text = ZEVTranslate("Total archives") + QStringLiteral(": ") + QString::number(count);
    if (FWindow->HasArchivesView())
        text += QStringLiteral(", ") + ZEVTranslate("Size") + QStringLiteral(": ")
              + FormatFileSize(0, nullptr, FWindow->ListedArchivesSize());
    FWindow->SetStatusText(1, text);
}

void TBackupSetManager::SetCurrentArchive(TArchiveItem* archive)
{
    if (TArchiveItem* previous = FCurrentArchive) {
        // Errors while dropping the old queries are swallowed so that the change to the new
        // archive still takes place.
        try {
            previous->IncludedQuery.reset();
            previous->ExternQuery.reset();
        } catch (...) {
        }
        if (FWindow)
            FWindow->SetArchiveCurrentMark(previous, false);
    }
    FCurrentArchive = archive;
    if (archive && FWindow)
        FWindow->SetArchiveCurrentMark(archive, true);
}

// ---- size preview -------------------------------------------------------------------------------

void TBackupSetManager::ResolveItemPaths(TBackupSet* profile)
{
    if (!profile || !profile->DataLoaded)
        return;
    // Writes the resolved path into each item's ordinary path or key, so what reads the items next
    // need not know about plug-ins or custom paths.
    TBackupItems* items = profile->GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        if (item->LinkedWithPlugin) {
            if (item->GetBIType() == biPlugin)
                continue;
            TBackupItemPluginItemDefinition* definition = item->GetPluginItemDefinition();
            const QString path = definition->FindPath();
            if (definition->ItemType == biFiles) {
                item->FolderParams()->SetPath(path);
            } else if (definition->ItemType == biRegistry) {
                TZEVRegistryParams* registry = item->RegistryParams();
                registry->Key = path;
                const QString masks = definition->IncludeMasks;
                // No masks or "*.*" selects the whole key. Masks such as "Run*" make it a value
                // entry with ValueName "Run*".
                if (!masks.isEmpty() && masks != QLatin1String("*.*")) {
                    registry->FileType = ftFile;
                    registry->ValueName = masks;
                } else {
                    registry->FileType = ftFolder;
                }
            }
        } else if (item->GetBIType() == biFiles && !item->FolderParams()->CustomPath.isEmpty()) {
            item->FolderParams()->SetPath(ResolveCustomPath(item->FolderParams()->CustomPath));
        } else if (item->GetBIType() == biRegistry && !item->RegistryParams()->CustomKey.isEmpty()) {
            item->RegistryParams()->Key = ResolveCustomPath(item->RegistryParams()->CustomKey);
        }
    }
}

void TBackupSetManager::StartSizePreview(TBackupSet* profile)
{
    // Only one preview runs at a time; a second request is ignored, not queued.
    if (!profile || FPreviewThread)
        return;
    auto* thread = new TZEVBPreviewThread(FWindow);
    FPreviewProgress = CreateGeneralProgress();
    FPreviewProgress->SetMayClose(false);
    // The flag lives inside the thread object, so the dialog must let go of it before the thread
    // is deleted; ShowPreviewResult does so.
    FPreviewProgress->SetCancelFlag(&thread->CancelFlag());
    FPreviewProgress->ShowSimple();
    // Done on this thread before the start, so the preview finds the paths already filled in.
    ResolveItemPaths(profile);
    thread->SetProgress(FPreviewProgress.get());
    FPreviewThread = thread;
    FPreviewProfile = profile;
    // Connected before the start so that even a very short run is not missed. With this as
    // context, the handler runs on the controller's thread, where it may touch the dialog.
    connect(thread, &QThread::finished, this, [this, thread] {
        thread->deleteLater();
        if (FPreviewThread == thread)
            ShowPreviewResult();
    });
    thread->Start(profile);
}

void TBackupSetManager::ShowPreviewResult()
{
    FPreviewThread = nullptr;
    try {
        if (FPreviewProgress) {
            FPreviewProgress->SetMayClose(true);
            FPreviewProgress->SetCancelFlag(nullptr);
            FPreviewProgress->Close();
            FPreviewProgress.reset();
        }
        // The guarded pointer turns null if the profile was deleted during the preview, and then
        // no result is shown.
        if (TBackupSet* profile = FPreviewProfile)
            ShowMessageBox(QStringLiteral("Included files: ") + FormatThousands(QStringLiteral(","), profile->IncludedFiles)
                               + QStringLiteral("\r\nIncluded size: ") + FormatFileSize(0, nullptr, profile->IncludedSize),
                           mtInformation);
    } catch (...) {
    }
    FPreviewProfile = nullptr;
    // Sent last and outside the try block: StopSizePreview waits for it and would hang if an error
    // skipped it.
    emit PreviewFinished();
}

void TBackupSetManager::StopSizePreview()
{
    TZEVBPreviewThread* thread = FPreviewThread;
    if (!thread)
        return;
    thread->Stop();
    // The thread's progress calls are served on this thread: wait in an event loop.
    QEventLoop loop;
    connect(this, &TBackupSetManager::PreviewFinished, &loop, &QEventLoop::quit);
    // Stop may already have let the preview finish. The signal would then have come before the
    // connection, and the loop would never quit.
    if (FPreviewThread)
        loop.exec();
}

TZEVFTP* TBackupSetManager::GetFTPSession(const TZEVFTPConnectionParams* params)
{
    return params ? FFTPManager->GetSession(params) : nullptr;
}

bool TBackupSetManager::IsFolderEmpty(const QString& path)
{
    QList<zevb::platform::FileEntry> entries;
    // A folder that cannot be listed counts as empty too, so true does not prove that the folder
    // exists.
    if (!zevb::platform::ListDirectory(zevb::platform::NativePath(path), entries))
        return true;
    return entries.isEmpty();
}
