/*
 * Holds one profile and keeps it in two files, the settings and, beside them, the backup items
 * with the archive records; a separate lock file guards both. Loading reads the settings first and
 * the data when asked, filling gaps in older records on the way. Writers here call AcquireWrite
 * before writing, and a file that was read as damaged is not overwritten. From the loaded state
 * come item lookups and overlap checks, archive paths, the type of the next backup, display texts
 * and a desktop shortcut. Methods that use the items need the data loaded first, or they work on
 * empty lists.
 */
#include "backupset.h"

#include "dostime.h"
#include "filemodes.h"
#include "paths.h"
#include "winerror.h"
#include "zevapplicationinfo.h"
#include "zevbjobowner.h"
#include "zevbworksettings.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "zevcommonproc.h"
#include "zevsafefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

using zevb::platform::FileLock;
using zevb::platform::NativePath;

namespace {
QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// "%d sources" and the like, translated, with the count.
QString CountText(const char* text, int count)
{
    // The translation is looked up with "%d" still in the text and must keep it, as the number
    // goes in afterwards: 3 turns "%d sources" into "3 sources".
    return ZEVTranslate(text).replace(QLatin1String("%d"), QString::number(count));
}

// A new GUID in its registry form without "-", "{" and "}".
QByteArray PlainGUID() { return QUuid::createUuid().toByteArray(QUuid::Id128).toUpper(); }

QByteArray CreatorVersionText()
{
    // Uses the running program's information when it has been set up, otherwise fills a local copy
    // for this one call.
    if (const TZEVApplicationInfo* info = GlobalAppInfo())
        return info->GetProductID().toUtf8();
    TZEVApplicationInfo info;
    InitApplicationInfo(info);
    return info.GetProductID().toUtf8();
}

// Detaches the two item properties of a profile for as long as it lives.
class TItemsDetached {
public:
    explicit TItemsDetached(bool& attached) : FAttached(attached) { FAttached = false; }
    // Sets the flag to true and not back to its former value, so two of these must not be nested
    // on one profile: the end of the inner one would attach the items again too early.
    ~TItemsDetached() { FAttached = true; }
    TItemsDetached(const TItemsDetached&) = delete;
    TItemsDetached& operator=(const TItemsDetached&) = delete;

private:
    bool& FAttached;
};
} // namespace

// ---- TZEVBProfileData ----------------------------------------------------------------------------
TZEVBProfileData::TZEVBProfileData(QObject* parent)
    : TZEVXMLObject(parent), FBackupItems(new TBackupItems(this)), FArchiveItems(new TArchiveItems(this))
{
    SetPrivateFile(true);
}

// ---- construction and files ----------------------------------------------------------------------
TBackupSet::TBackupSet(const QString& fileName, int mode, QObject* parent)
    : TZEVXMLObject(parent),
      FComment(new TZEVXMLList(this)),
      FProfileGroups(new TZEVXMLList(this)),
      FTargetCDRWParams(new TZEVBCDRWParams(this)),
      FTargetFTPConnectionParams(new TZEVFTPConnectionParams(this)),
      FEncryptionParams(new TZEVEncryptionParams(this)),
      FFilterOptions(new TBackupFilterOptions(this)),
      FLogSMTPParams(new TZEVBSMTPParams(this)),
      FActionsBefore(new TZEVActions(this)),
      FActionsAfter(new TZEVActions(this)),
      FActionsOnError(new TZEVActions(this)),
      FSchedules(new TZEVScheduleParamsCollection(this)),
      FProfileData(new TZEVBProfileData(this))
{
    SetPrivateFile(true);
    SetFileName(fileName);
    TemporaryProfile = fileName.isEmpty();
    switch (mode) {
    // These modes read the settings file alone. Callers that need items or archives must call
    // LoadProfileData again with skipData false.
    case cmLoad:
    case cmLoad2: LoadProfileData(0, nullptr, true); break;
    case cmLoadEnsureID:
        if (LoadProfileData(0, nullptr, true))
            EnsureProfileID();
        break;
    case cmNew:
        // A new profile is written to disk at once. A constructor cannot return a result, so it is
        // left in FLastSaveResult, which AcquireWrite sets itself when the lock is refused.
        // Without a file name nothing is written and the version fields stay unset.
        if (!fileName.isEmpty()) {
            CreatorVersion = CreatorVersionText();
            ProfileVersion = "4.0";
            FileLock guard;
            if (AcquireWrite(guard))
                FLastSaveResult = WriteProfileFile() ? TSaveResult::Saved : TSaveResult::WriteFailed;
        }
        break;
    default: break;
    }
}

TBackupSet::~TBackupSet() = default;

void TBackupSet::SetFileName(const QString& path)
{
    // The data file, main catalog and profile key are derived from the path here, so the name has
    // to be changed through this method to keep them together. For "P:\daily.x" the data file is
    // "P:\daily.prd" and the catalog "P:\daily.mcd". Nothing on disk is moved or loaded.
    FileName = path;
    DataFileName = path.isEmpty() ? QString() : ChangeFileExt(path, QStringLiteral(".prd"));
    FMainCatalog.FileName = MainCatalogFileName(path);
    ProfileKey = "BP" + PathNodeKey(path);
}

QString TBackupSet::MainCatalogFileName(const QString& profileFile)
{
    return profileFile.isEmpty() ? QString() : ChangeFileExt(profileFile, QStringLiteral(".mcd"));
}

QString TBackupSet::LockFileName() const
{
    return FileName.isEmpty() ? QString() : ChangeFileExt(FileName, QStringLiteral(".lck"));
}

QString TBackupSet::GetName() const
{
    const QString name = ExtractFileName(FileName);
    const qsizetype dot = FileExtPos(name);
    return dot < 0 ? name : name.left(dot);
}

QString TBackupSet::GetRelativeFileName() const
{
    if (FileName.isEmpty())
        return {};
    const TZEVBWorkSettings* settings = GlobalWorkSettings();
    if (!settings || settings->optProfilesPath.isEmpty())
        return FileName;
    // Cuts off the profiles folder with its trailing backslash: with the folder "C:\Prof", the
    // file "C:\Prof\work\a.x" becomes "work\a.x".
    return FileName.mid(EnsureTrailing(QStringLiteral("\\"), settings->optProfilesPath).size());
}

void TBackupSet::ClearItemCaches()
{
    // Called before the item list is cleared or read again. A QPointer turns null only when its
    // object is destroyed, so until then a remembered item could still be handed out.
    SingleSourceItem.clear();
    SingleSyncItem.clear();
}

bool TBackupSet::LoadProfileData(int mode, TZEVBProfileLock* lock, bool skipData)
{
    // The value -2 marks a load that failed: both early returns below leave it in place. A
    // successful load replaces it, either through Lock or with an empty record.
    if (lock)
        *lock = {-2, -2, -2};
    {
        // Keeps the items and archive records, which belong to the data file, out of the reading
        // of the settings. The enclosing block ends before the data file is read.
        TItemsDetached detached(FItemsAttached);
        try {
            FSchedules->Clear();
            if (!FileName.isEmpty() && FileExistsLong(FileName)) {
                // Reset to unknown so that a file without this setting can be told apart. The
                // destructor of the local struct then chooses from the job type, flat for jtCopy
                // and compressed for the others, whether the read ended normally or by an
                // exception.
                ArchiveStorageType = storeUnknown;
                struct TResolveStorage { // also after a failed read
                    TBackupSet* Set;
                    ~TResolveStorage()
                    {
                        if (Set->ArchiveStorageType == storeUnknown)
                            Set->ArchiveStorageType = Set->JobType == jtCopy ? storeFlat : storeCompress;
                    }
                } resolve{this};
                LoadFromFile(FileName);
                // Folds the two separate location values into locLocalLan, the only one of the
                // three that the path and text methods below handle.
                if (TargetLocationType == locLocal || TargetLocationType == locLan)
                    TargetLocationType = locLocalLan;
            }
            FProfileReadFailed = false;
        } catch (const std::exception& e) {
            // Only damage bars later writing: WriteProfileFile refuses while this flag is set, so
            // a half-read profile cannot replace the file it came from. Other read errors leave
            // writing open.
            FProfileReadFailed = dynamic_cast<const EXMLDamagedException*>(&e) != nullptr;
            FLoadError = QString::fromUtf8(e.what());
            return false;
        }
    }
    // The data is read once. A further load renews the settings but keeps the items in memory; to
    // read them again, call UnloadProfileData first.
    if (!skipData && !DataLoaded) {
        try {
            if (!DataFileName.isEmpty() && FileExistsLong(DataFileName)) {
                ClearItemCaches();
                FProfileData->LoadFromFile(DataFileName);
                // Must be cleared before the upgrade. After an earlier damaged read the flag would
                // still be set, and WriteDataFile would refuse to store the upgraded records.
                FDataReadFailed = false;
                UpgradeProfileData();
            }
            FDataReadFailed = false;
        } catch (const std::exception& e) {
            FDataReadFailed = dynamic_cast<const EXMLDamagedException*>(&e) != nullptr;
            FLoadError = QString::fromUtf8(e.what());
            return false;
        }
        // Also reached when there is no data file, so a profile without one counts as loaded with
        // the lists as they are. After a failed read it is skipped, and the next load tries again.
        DataLoaded = true;
    }
    // The result of Lock does not change the return value: the load counts as successful even if
    // the lock was refused. Callers see the outcome in the lock record and in InUse.
    if (mode == lmLock)
        Lock(lock);
    else if (lock)
        *lock = {};
    return true;
}

void TBackupSet::UnloadProfileData()
{
    if (!DataLoaded)
        return;
    // Nothing is saved here, so changes not yet written are lost. Resetting DataLoaded matters as
    // much as clearing: SaveProfile then leaves the data file alone and does not store the emptied
    // lists.
    ClearItemCaches();
    GetBackupItems()->Clear();
    GetArchiveItems()->Clear();
    DataLoaded = false;
}

bool TBackupSet::AcquireWrite(FileLock& guard)
{
    // A lock held by this object already keeps others from getting an exclusive one, and a second
    // exclusive request would collide with it, so the guard stays unused. Without a file name the
    // write functions have nothing to write, so no lock is needed. Otherwise the guard belongs to
    // the caller and must live until the writing is done.
    if (FLock.IsLocked() || FileName.isEmpty())
        return true;
    int error = 0;
    if (guard.Lock(NativePath(LockFileName()), FileLock::Exclusive, true, &error)) {
        InUse = false;
        return true;
    }
    // A sharing violation means that someone else holds the lock and is reported as in use; other
    // errors, such as a folder that cannot be written, count as a failed write.
    if (error == zevb::platform::ERROR_SHARING_VIOLATION) {
        InUse = true;
        FLastSaveResult = TSaveResult::InUse;
    } else {
        FLastSaveResult = TSaveResult::WriteFailed;
    }
    return false;
}

bool TBackupSet::WriteProfileFile()
{
    if (FileName.isEmpty())
        return true;
    // After a damaged read the object holds at most part of the file's content, and saving it
    // would destroy what can still be recovered from the file.
    if (FProfileReadFailed)
        return false;
    // The items have their own file, so they are left out while the settings are saved.
    TItemsDetached detached(FItemsAttached);
    try {
        SaveToFile(FileName);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TBackupSet::WriteDataFile()
{
    if (DataFileName.isEmpty())
        return true;
    if (FDataReadFailed)
        return false;
    TBackupItems* items = GetBackupItems();
    // While the switch is on, each item gives the XML only the parameter objects of its own kind.
    // The exception is caught below so that omit(false) runs after a failed save too; otherwise
    // the unused objects would stay hidden from later XML access.
    auto omit = [&](bool on) {
        for (int i = 0; i < items->Count(); ++i)
            items->GetItem(i)->SetOmitUnusedParams(on);
    };
    omit(true);
    bool ok = true;
    try {
        FProfileData->SaveToFile(DataFileName);
    } catch (const std::exception&) {
        ok = false;
    }
    omit(false);
    return ok;
}

bool TBackupSet::SaveProfile(TZEVBProfileLock* lock)
{
    FileLock guard;
    if (!AcquireWrite(guard))
        return false;
    // The cached texts and the count are taken from the item lists. With the data unloaded these
    // lists are empty, and refreshing would replace good values with blanks and a zero.
    if (DataLoaded) {
        Cached_Sources = GetSourcesText();
        Cached_Targets = GetTargetsText();
        Cached_ArchivesCount = GetArchiveItems()->Count();
    }
    bool ok = WriteProfileFile();
    // The call stands on the left of && so that the data file is written even when the settings
    // file failed. Swapping the operands would skip it.
    if (DataLoaded)
        ok = WriteDataFile() && ok;
    if (lock && FLock.IsLocked())
        CopyLockHandles(lock);
    FLastSaveResult = ok ? TSaveResult::Saved : TSaveResult::WriteFailed;
    return ok;
}

// ---- locking -------------------------------------------------------------------------------------
bool TBackupSet::CheckInUse()
{
    InUse = false;
    if (!FileName.isEmpty() && FileExistsLong(FileName)) {
        FileLock probe;
        // Tries to take the lock and counts any failure as in use, not just a sharing violation. A
        // profile whose file does not exist is reported as free without trying.
        InUse = !probe.Lock(NativePath(LockFileName()), FileLock::Exclusive, true);
    }
    return InUse;
}

void TBackupSet::CopyLockHandles(TZEVBProfileLock* lock) const
{
    if (!lock)
        return;
    lock->ProfileHandle = LockHandles[0];
    lock->DataHandle = LockHandles[1];
}

bool TBackupSet::Lock(TZEVBProfileLock* lock)
{
    // Locking twice is harmless: the second call hands out the handles already held. One Unlock
    // releases the lock however often Lock was called.
    if (FLock.IsLocked()) {
        CopyLockHandles(lock);
        return true;
    }
    if (FileName.isEmpty() || !FileExistsLong(FileName)) {
        // Nothing to hold: the lock record shows no lock.
        CopyLockHandles(lock);
        return false;
    }
    // Exclusive first (nobody else holds it), then shared in one step.
    if (!FLock.Lock(NativePath(LockFileName()), FileLock::Exclusive, true) || !FLock.Relock(FileLock::Shared)) {
        // The first step may have succeeded and only the change to shared failed, so the lock is
        // released before reporting the profile as in use.
        FLock.Unlock();
        InUse = true;
        CopyLockHandles(lock);
        return false;
    }
    // InUse is true after a successful lock as well as after a refused one, so it does not tell
    // who holds the profile; the return value does.
    InUse = true;
    LockHandles[0] = FLock.Handle();
    // There is one lock for both files. The second entry repeats its handle when a data file
    // exists and is -1 when there is none.
    LockHandles[1] = FileExistsLong(DataFileName) ? FLock.Handle() : -1;
    CopyLockHandles(lock);
    return true;
}

bool TBackupSet::Unlock(TZEVBProfileLock* lock)
{
    InUse = false;
    FLock.Unlock();
    LockHandles[0] = LockHandles[1] = -1;
    CopyLockHandles(lock);
    return true;
}

// ---- identifiers ---------------------------------------------------------------------------------
QByteArray TBackupSet::NewProfileID() const { return GenerateID("ZEVBPR", GetName()) + PlainGUID(); }

QByteArray TBackupSet::NewItemID(const TBackupItem* item) const
{
    const TBackupItems* items = GetBackupItems();
    // Tries new IDs until no other item of this profile has the same one, ignoring case. The item
    // itself is passed over, so it may already be in the list, as it is when FirstOrNewItem calls.
    // Other profiles are not compared.
    for (;;) {
        const QByteArray id = GenerateID("ZEVBI", GetName()) + PlainGUID();
        bool taken = false;
        for (int i = 0; i < items->Count() && !taken; ++i) {
            const TBackupItem* other = items->GetItem(i);
            taken = other != item && other->ItemID.compare(id, Qt::CaseInsensitive) == 0;
        }
        if (!taken)
            return id;
    }
}

void TBackupSet::EnsureProfileID()
{
    if (ProfileID.isEmpty()) {
        FileLock guard;
        // The ID is made only once writing is allowed. When the profile is in use elsewhere it
        // stays empty, the cached texts are not filled in either, and a later call can try again.
        if (!AcquireWrite(guard))
            return;
        ProfileID = NewProfileID();
        WriteProfileFile();
    }
    if (Cached_Sources.isEmpty())
        Cached_Sources = GetSourcesText();
    if (Cached_Targets.isEmpty())
        Cached_Targets = GetTargetsText();
}

void TBackupSet::UpgradeProfileData()
{
    // Gives an ID to items without one and a storage type to archive records that lack it, then
    // writes the data file if anything changed. When the lock is refused, the changes stay in
    // memory until the profile is saved.
    bool changed = false;
    TBackupItems* items = GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        if (item->ItemID.isEmpty()) {
            item->ItemID = NewItemID(item);
            changed = true;
        }
    }
    TArchiveItems* archives = GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* archive = archives->GetItem(i);
        if (archive->StorageType == storeUnknown) {
            const TZVBAItemType t = archive->AIType;
            // The archive type tells how the archive was stored: Zip, SQX and 7-Zip are compressed
            // files, and the remaining types are taken as flat folders.
            archive->StorageType = (t == archZip || t == archSQX || t == arch7Zip) ? storeCompress : storeFlat;
            changed = true;
        }
    }
    FileLock guard;
    if (changed && AcquireWrite(guard))
        WriteDataFile();
}

// ---- items ---------------------------------------------------------------------------------------
TBackupItems* TBackupSet::GetBackupItems() const { return FProfileData->GetBackupItems(); }
TArchiveItems* TBackupSet::GetArchiveItems() const { return FProfileData->GetArchiveItems(); }

TArchiveItem* TBackupSet::FindArchiveItem(const QString& name) const
{
    // A new record starts with an empty FileName, so searching for an empty name could return such
    // a record.
    if (name.isEmpty())
        return nullptr;
    const TArchiveItems* archives = GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i)
        if (archives->GetItem(i)->FileName == name) // file names compare exactly here
            return archives->GetItem(i);
    return nullptr;
}

TBackupItem* TBackupSet::FindFolderItem(const QString& path) const
{
    // Both sides get a trailing backslash before they are compared, so "C:\Data" finds an item
    // stored as "C:\Data\". Case has to match, unlike in the plug-in lookups below.
    const QString key = EnsureTrailing(QStringLiteral("\\"), path);
    const TBackupItems* items = GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        if (item->GetBIType() == biFiles && item->FolderParams()->FileType == ftFolder
            && EnsureTrailing(QStringLiteral("\\"), item->FolderParams()->GetPath()) == key)
            return item;
    }
    return nullptr;
}

TBackupItem* TBackupSet::FindFileItem(const QString& path) const
{
    const TBackupItems* items = GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        if (item->GetBIType() == biFiles && item->FolderParams()->FileType == ftFile
            && item->FolderParams()->GetPath() == path)
            return item;
    }
    return nullptr;
}

TBackupItem* TBackupSet::FindPluginItem(const QString& group, const QString& itemStr) const
{
    const TBackupItems* items = GetBackupItems();
    // Runs through the whole list for each of the two strings. A match on ItemStr therefore wins
    // over a match on CustomItemStr, even when the latter belongs to an earlier item.
    auto find = [&](auto itemStrOf) -> TBackupItem* {
        for (int i = 0; i < items->Count(); ++i) {
            TBackupItem* item = items->GetItem(i);
            if (item->LinkedWithPlugin && item->Group.compare(group, Qt::CaseInsensitive) == 0
                && itemStrOf(item).compare(itemStr, Qt::CaseInsensitive) == 0)
                return item;
        }
        return nullptr;
    };
    if (TBackupItem* item = find([](TBackupItem* i) { return i->GetPluginItemDefinition()->ItemStr; }))
        return item;
    return find([](TBackupItem* i) { return i->GetAdvancedPluginItemData()->CustomItemStr; });
}

TBackupItem* TBackupSet::FindPluginGroupItem(const QString& group) const
{
    const TBackupItems* items = GetBackupItems();
    for (int i = 0; i < items->Count(); ++i) {
        TBackupItem* item = items->GetItem(i);
        if (item->LinkedWithPlugin && item->Group.compare(group, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

TBackupItem* TBackupSet::FirstOrNewItem(QPointer<TBackupItem>& cache, TZVBBSItemType kind)
{
    if (cache)
        return cache;
    TBackupItems* items = GetBackupItems();
    // An existing first item is returned whatever its kind; the kind argument applies only to a
    // newly added one. The data must be loaded before, or a new item is added to a list that is
    // merely not read yet. Saving the new item is left to the caller.
    if (items->Count()) {
        cache = items->GetItem(0);
    } else {
        TBackupItem* item = items->Add();
        item->SetBIType(kind);
        item->ItemID = NewItemID(item);
        cache = item;
    }
    return cache;
}

TBackupItem* TBackupSet::GetSingleSourceItem() { return FirstOrNewItem(SingleSourceItem, biFiles); }
TBackupItem* TBackupSet::GetSingleSyncItem() { return FirstOrNewItem(SingleSyncItem, biSync); }

int TBackupSet::ValidateFolderItem(const TBackupItem* item, const QString& path, bool quiet)
{
    const TBackupItems* items = GetBackupItems();
    // Refuses a path that equals, contains or lies inside the path of another file or folder item.
    // With "C:\Data\Sub" in the list, "C:\Data" is refused, and so is "C:\Data\Sub\Old". The
    // edited item and those linked with a plug-in are passed over. The search stops at the first
    // conflict from the end of the list, so at most one message is shown.
    for (int i = items->Count() - 1; i >= 0; --i) {
        const TBackupItem* other = items->GetItem(i);
        if (other == item || other->GetBIType() != biFiles || other->LinkedWithPlugin)
            continue;
        const QString otherPath = other->FolderParams()->GetPath();
        QString message;
        if (IsSamePath(otherPath, path))
            message = Quoted(otherPath) + ZEVTranslate(" already exists.");
        else if (IsPathInside(otherPath, path))
            message = Quoted(otherPath) + ZEVTranslate(" is a subfolder of ") + Quoted(path) + QLatin1Char('.');
        else if (IsPathInside(path, otherPath))
            message = Quoted(path) + ZEVTranslate(" is a subfolder of ") + Quoted(otherPath) + QLatin1Char('.');
        else
            continue;
        if (!quiet)
            ShowMessageBox(ZEVTranslate("Cannot set backup item.") + QStringLiteral("\r\n") + message, mtWarning);
        return 0;
    }
    return 1;
}

bool TBackupSet::ValidateRegistryItem(const TBackupItem* item, const QString& key)
{
    const TBackupItems* items = GetBackupItems();
    for (int i = items->Count() - 1; i >= 0; --i) {
        const TBackupItem* other = items->GetItem(i);
        if (other == item || other->GetBIType() != biRegistry)
            continue;
        const QString otherKey = other->RegistryParams()->Key;
        QString message;
        if (otherKey.startsWith(key))
            message = Quoted(otherKey) + ZEVTranslate(" is a subkey of ") + Quoted(key) + QLatin1Char('.');
        else if (key.startsWith(otherKey))
            message = Quoted(key) + ZEVTranslate(" is a subkey of ") + Quoted(otherKey) + QLatin1Char('.');
        else
            continue;
        ShowMessageBox(ZEVTranslate("Cannot set backup item. ") + QStringLiteral("\r\n") + message, mtWarning);
        return false;
    }
    return true;
}

void TBackupSet::GetItemFilterOptions(const TBackupItem* item, TZEVBFilterOptionsList& list) const
{
    // Both pointers are cleared first because the early returns below mean that no filters apply:
    // to registry and plug-in items, and to single files. What is set later still belongs to the
    // item and the profile, so the list must not outlive them.
    list.ItemOptions = nullptr;
    list.ProfileOptions = nullptr;
    TZEVFileType fileType = ftNone;
    switch (item->GetBIType()) {
    case biFiles:
    case biSync: fileType = item->FolderParams()->FileType; break;
    case biFTPFiles: fileType = item->FTPParams()->FTPFileType; break;
    case biRemoteWS: fileType = item->RemoteWSParams()->RemoteWSFileType; break;
    default: return;
    }
    if (fileType == ftFile)
        return;
    list.ItemOptions = item->GetFilterOptions();
    if (item->GetIncludeProfileFilters())
        list.ProfileOptions = FFilterOptions;
}

// ---- target paths --------------------------------------------------------------------------------
void TBackupSet::SetTargetDir(const QString& value)
{
    FTargetDir = value;
    // Variables are expanded once, when the folder is set. The path methods use RealTargetDir as
    // it stands, while GetTargetDirText returns the folder as entered.
    RealTargetDir = ExpandProfileVariables(value, this);
}

QString TBackupSet::GetTargetPath() const
{
    switch (TargetLocationType) {
    case locLocalLan:
    case locCDRW: return RealTargetDir;
    case locFTP: return FTPTargetDir;
    case locISOImage: return TargetDirISOImage;
    default: return {};
    }
}

QString TBackupSet::GetTargetDirText() const
{
    switch (TargetLocationType) {
    case locLocalLan:
    case locCDRW: return FTargetDir;
    case locFTP: return FTPTargetDir;
    case locISOImage: return TargetDirISOImage;
    default: return {};
    }
}

QString TBackupSet::GetArchiveSubDir(const TArchiveItem* archive) const
{
    if (archive->StorageType != storeCompress || !archive->CompArchSubDir)
        return {};
    // The folder is named after the archive without its extension: "a.zip" gives "a\", or "a/" on
    // an FTP target. A 7-Zip archive in volumes has two extensions to remove, so "a.7z.001" gives
    // "a\" as well.
    QString name = ChangeFileExt(archive->FileName, QString());
    if (archive->AIType == arch7Zip && archive->VolumeSize != 0)
        name = ChangeFileExt(name, QString());
    return name + (TargetLocationType == locFTP ? QLatin1Char('/') : QLatin1Char('\\'));
}

QString TBackupSet::GetArchiveFolder(const TArchiveItem* archive)
{
    if (BackupSetType != bsBackup && BackupSetType != bsCleanup)
        return {};
    const QString slash = QStringLiteral("/"), backslash = QStringLiteral("\\");
    switch (TargetLocationType) {
    case locFTP: {
        // Changes the stored FTP folder itself, which is why this method is not const.
        // "backup\daily" becomes "backup/daily" in the profile and "/backup/daily/" in the result,
        // followed by the archive's own folder if it has one.
        FTPTargetDir.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString folder = EnsureLeadingSlash(EnsureTrailing(slash, FTPTargetDir));
        return EnsureTrailing(slash, folder + GetArchiveSubDir(archive));
    }
    case locISOImage:
        return EnsureTrailing(backslash, EnsureTrailing(backslash, TargetDirISOImage) + GetArchiveSubDir(archive));
    case locLocalLan:
    case locCDRW:
        return EnsureTrailing(backslash, EnsureTrailing(backslash, RealTargetDir) + GetArchiveSubDir(archive));
    default: return {};
    }
}

QString TBackupSet::GetArchivePath(const TArchiveItem* archive)
{
    if (BackupSetType != bsBackup && BackupSetType != bsCleanup)
        return {};
    const QString path = GetArchiveFolder(archive) + archive->FileName;
    // A flat archive is a folder, so its path ends in a separator: "C:\B\a\" against "C:\B\a.zip"
    // for a compressed one. For a remote workstation GetArchiveFolder returns nothing, and the
    // bare name is the result.
    if (archive->StorageType != storeFlat || TargetLocationType == locRemoteWS)
        return path;
    return EnsureTrailing(TargetLocationType == locFTP ? QStringLiteral("/") : QStringLiteral("\\"), path);
}

bool TBackupSet::CanFetchSingleFiles(const TArchiveItem* archive) const
{
    // A compressed archive on an FTP server is the one case answered with false; a flat archive
    // there keeps its files separately.
    return !(archive->StorageType == storeCompress && TargetLocationType == locFTP);
}

bool TBackupSet::KeepsNonAnsiNames() const
{
    if (ArchiveStorageType == storeCompress)
        return JobType == jtZip || JobType == jt7Zip;
    if (ArchiveStorageType == storeFlat)
        return JobType != jtSQX
            && (TargetLocationType == locLocalLan || TargetLocationType == locFTP || TargetLocationType == locRemoteWS);
    return false;
}

void TBackupSet::ClearArchivePasswords()
{
    TArchiveItems* archives = GetArchiveItems();
    for (int i = 0; i < archives->Count(); ++i) {
        TArchiveItem* archive = archives->GetItem(i);
        // Works on the records in memory; the data file changes with the next save. HasPassword
        // and HasHPassword are left alone, so an archive marked as protected still shows "Yes" in
        // its password text.
        archive->SetCompPassword(QString());
        archive->SetCompHPassword(QString());
        archive->SetEncPassword(QString());
    }
}

// ---- versions and run age ------------------------------------------------------------------------
TZEVBBackupType TBackupSet::ChooseVersionType()
{
    if (!ManageVersions)
        return bkFull;
    // A type given for this run takes precedence over the one saved in the profile; bkDefault
    // means that none was given.
    const TZEVBBackupType requested = RunBackupType == bkDefault ? BackupType : RunBackupType;
    // Zero is replaced in the profile by 5. If it stayed zero, the rotation test below would hold
    // at once and every run would be a full backup.
    if (RotateIncrementsCount == 0)
        RotateIncrementsCount = 5;
    if (requested != bkIncremental && requested != bkDifferential)
        return bkFull;
    const TArchiveItems* archives = GetArchiveItems();
    if (RotateIncrementsEnabled) {
        // Counts the unbroken run of the requested type at the end of the list. With a limit of 5,
        // a full backup and five increments make the next one full; with four increments the next
        // is an increment again.
        int count = 0;
        for (int i = archives->Count() - 1; i >= 0 && archives->GetItem(i)->BackupType == requested; --i)
            ++count;
        if (count >= RotateIncrementsCount)
            return bkFull;
    }
    // An increment or differential needs a chain back to a full backup in which every archive is
    // managed and of the requested type. Full, incremental, incremental allows another
    // incremental, but a differential request there gives a full backup. An empty list, or one
    // without a full backup, ends in bkFull too.
    for (int i = archives->Count() - 1; i >= 0; --i) {
        const TArchiveItem* archive = archives->GetItem(i);
        if (!archive->Managed)
            return bkFull;
        if (archive->BackupType == bkFull)
            return requested;
        if (archive->BackupType != requested)
            return bkFull;
    }
    return bkFull;
}

void TBackupSet::UpdateLastRunAge()
{
    if (LastRunDateTime <= 0) {
        LastRunAge = -1;
        return;
    }
    const double then = FileDateToDateTimeSafe(LastRunDateTime);
    // These date values count days, so the difference cut to an integer is the number of whole
    // days: 1.9 days give 1. The value -1, set above, stands for a profile without a recorded run.
    LastRunAge = int(std::trunc(zevb::platform::NowTDateTime() - then));
}

// ---- texts ---------------------------------------------------------------------------------------
QString TBackupSet::GetSourcesText() const
{
    const TBackupItems* items = GetBackupItems();
    const int n = items->Count();
    switch (BackupSetType) {
    case bsSync:
        if (n == 1) {
            const TBackupItem* item = items->GetItem(0);
            const TZEVBSyncType t = item->SyncParams()->SyncType;
            // Shows the first side of the pair; GetTargetsText shows the second.
            return t == syncLocalLocal || t == syncLocalFTP ? item->FolderParams()->GetPath() : QString();
        }
        return n > 1 ? CountText("%d sources", n) : QString();
    case bsBackup:
    case bsCleanup:
    case bsEncrypt:
        if (n == 1)
            return items->GetItem(0)->GetDescription();
        return n > 1 ? CountText("%d sources", n) : QString();
    default: return {};
    }
}

QString TBackupSet::GetTargetsText() const
{
    // A cleanup has a target only when it makes a backup first. The synchronisation branch below
    // reads its targets from the items, so it depends on loaded data, while the backup branch uses
    // the profile's own fields.
    if (BackupSetType == bsBackup || (BackupSetType == bsCleanup && BackupFirst)) {
        switch (TargetLocationType) {
        case locLocalLan: {
            QString text = RealTargetDir;
            if (RealTargetDir.compare(FTargetDir, Qt::CaseInsensitive) != 0)
                text += QStringLiteral(" (") + FTargetDir + QLatin1Char(')');
            return text;
        }
        case locFTP: return FTPLocationText(FTargetFTPConnectionParams, FTPTargetDir);
        case locCDRW: return QStringLiteral("CD/DVD");
        case locISOImage: return TargetDirISOImage + QStringLiteral(" (ISO)");
        default: return {};
        }
    }
    if (BackupSetType == bsSync) {
        const TBackupItems* items = GetBackupItems();
        if (items->Count() > 1)
            return CountText("%d targets", items->Count());
        if (items->Count() == 1) {
            const TBackupItem* item = items->GetItem(0);
            switch (item->SyncParams()->SyncType) {
            case syncLocalLocal: return item->FolderParams2()->GetPath();
            case syncLocalFTP:
                return FTPLocationText(item->FTPParams()->GetFTPConnectionParams(), item->FTPParams()->FTPPath);
            }
        }
    }
    return {};
}

QString TBackupSet::GetBackupTypeText() const
{
    if (BackupSetType == bsBackup || BackupSetType == bsEncrypt || (BackupSetType == bsCleanup && BackupFirst))
        return BackupTypeName(int(BackupType));
    return {};
}

QString TBackupSet::GetMethodText() const
{
    const auto inBrackets = [](const QString& text) { return QStringLiteral(" (") + text + QLatin1Char(')'); };
    switch (BackupSetType) {
    case bsBackup:
        // The storage type chooses between "Compress" and "Copy"; the job type only supplies the
        // text in brackets, and a plain copy has none.
        if (ArchiveStorageType == storeCompress)
            return ZEVTranslate("Compress") + inBrackets(ProfileJobTypeName(int(JobType)));
        if (ArchiveStorageType == storeFlat) {
            QString text = ZEVTranslate("Copy");
            if (JobType == jtZip || JobType == jtSQX || JobType == jt7Zip)
                text += inBrackets(ProfileJobTypeName(int(JobType)));
            else if (JobType == jtEncrypt)
                text += inBrackets(ZEVTranslate("Encrypt"));
            return text;
        }
        return {};
    case bsSync: return ZEVTranslate("Synchronize");
    case bsCleanup:
        return BackupFirst ? ZEVTranslate("Backup") + QLatin1Char('\\') + ZEVTranslate("Cleanup")
                           : ZEVTranslate("Cleanup");
    case bsEncrypt: return ZEVTranslate("Encrypt");
    default: return {};
    }
}

QString TBackupSet::GetCompressionLevelText() const
{
    switch (CompRatio) {
    case 0: return ZEVTranslate("Store");
    case 1: return ZEVTranslate("Fast");
    case 3: return ZEVTranslate("Good");
    case 4: return ZEVTranslate("Best");
    // Level 2 ends here, as does any value outside 0 to 4.
    default: return ZEVTranslate("Normal");
    }
}

QString TBackupSet::GetPasswordText() const
{
    switch (JobType) {
    case jtZip:
    case jtSQX:
    case jt7Zip: {
        // A password counts only when encryption is switched on and a password is stored. For the
        // header, SQX needs a header password of its own, while 7-Zip needs just its switch.
        if (!CompEncrypt || GetCompPassword().isEmpty())
            return ZEVTranslate("Absent");
        QString text = ZEVTranslate("Yes");
        if ((JobType == jtSQX && CompHEncrypt && !GetCompHPassword().isEmpty())
            || (JobType == jt7Zip && SevenZipCompHEncrypt))
            text += QLatin1Char('/') + ZEVTranslate("Header");
        return text;
    }
    case jtEncrypt: return ZEVTranslate("Yes");
    case jtCopy: return ZEVTranslate("N/A");
    }
    return {};
}

// ---- shortcut ------------------------------------------------------------------------------------
namespace {
// A value of a desktop entry's string key: backslashes and line breaks escaped, so that a line
// break in a name stays inside its value and never starts a line of its own.
QString DesktopValue(const QString& value)
{
    QString text = value;
    // Backslashes must be doubled first. Done later, this step would also double the backslashes
    // that the other replacements put in, and a line break would come out as "\\n".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
}

// One argument of a desktop entry's Exec key: quoted when it needs it, with the characters that
// are special inside quotes escaped, "%" doubled; then the string escape of the key's value.
QString DesktopExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`=");
    // An empty argument needs quotes too; without them it would vanish from the command line.
    bool quote = argument.isEmpty();
    QString inner;
    for (const QChar c : argument) {
        quote = quote || reserved.contains(c);
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        inner += c;
    }
    // The unquoted form can use the argument unchanged, as all four characters escaped above are
    // in the reserved list and force quoting.
    QString text = quote ? QLatin1Char('"') + inner + QLatin1Char('"') : argument;
    // A single "%" starts a field code in an Exec key, hence the doubling. The string escape comes
    // on top of the quoting, so a backslash ends up as four: "work\a.x" is written as
    // "work\\\\a.x" inside the quotes.
    return DesktopValue(text.replace(QLatin1Char('%'), QStringLiteral("%%")));
}
} // namespace

bool TBackupSet::CreateProfileShortcut(const QString& shortcutPath)
{
    const QString failed = ZEVTranslate("Cannot create shortcut.");
    const QString name = GetName();
    if (name.isEmpty() || FileName.isEmpty()) {
        ShowMessageBox(failed, mtError);
        return false;
    }
    QString kind, option;
    switch (BackupSetType) {
    case bsBackup: kind = ZEVTranslate("Backup"); option = QStringLiteral("-b"); break;
    case bsSync: kind = ZEVTranslate("Synchronize"); option = QStringLiteral("-s"); break;
    case bsCleanup: kind = ZEVTranslate("Cleanup"); option = QStringLiteral("-c"); break;
    // Other kinds of profile have no start option here and return false without a message, unlike
    // the failures that show one.
    default: return false;
    }
    const QString title = kind + QLatin1Char(' ') + name;
    QString path = shortcutPath;
    if (path.isEmpty()) {
        const QString desktop = GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY);
        // If no desktop folder is found the path stays empty, and the test before saving turns
        // that into the error message.
        if (!desktop.isEmpty())
            path = EnsureTrailing(QStringLiteral("\\"), desktop) + title + QStringLiteral(".desktop");
    }
    const QString exe = QCoreApplication::applicationFilePath();
    // The profile is passed relative to the profiles folder, or with its full path when no such
    // folder is set. The option chosen above tells the program which kind of job to start.
    const QStringList arguments = {exe, GetRelativeFileName(), option, QStringLiteral("-default"),
                                   QStringLiteral("-slink")};
    QStringList exec;
    for (const QString& argument : arguments)
        exec << DesktopExecArgument(argument);
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n")
                        + QStringLiteral("Name=") + DesktopValue(title) + QLatin1Char('\n')
                        + QStringLiteral("Comment=") + DesktopValue(title) + QLatin1Char('\n')
                        + QStringLiteral("Exec=") + exec.join(QLatin1Char(' ')) + QLatin1Char('\n')
                        + QStringLiteral("Path=") + DesktopValue(QFileInfo(exe).absolutePath()) + QLatin1Char('\n')
                        + QStringLiteral("Terminal=false\n");
    const QString native = path.isEmpty() ? QString() : NativePath(path);
    if (native.isEmpty() || SaveFileAtomic(native, entry.toUtf8()) != 0) {
        ShowMessageBox(failed, mtError);
        return false;
    }
    // Desktops start only entries that may be executed.
    const QByteArray raw = QFile::encodeName(native);
    struct stat st;
    // Keeps the permission bits the file has and adds execution for the owner, so 0644 becomes
    // 0744. A failure here is ignored, and the shortcut is still reported as created.
    if (::lstat(raw.constData(), &st) == 0)
        (void)zevb::platform::SetModeAt(AT_FDCWD, raw, (st.st_mode & 07777) | S_IXUSR);
    ShowMessageBox(ZEVTranslate("A shortcut on the desktop has been created.") + QStringLiteral("\r\n\r\n") + title,
                   mtInformation);
    return true;
}
