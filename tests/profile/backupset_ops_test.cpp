/*
 * Checks a backup profile object without running a backup: which version type comes next, the
 * texts shown for it, archive paths per target, lookup and validation of its items, identifiers,
 * and desktop shortcuts. Most tests build a set in memory, change one field at a time and read the
 * derived value again, so the order of steps within a test matters. Two pieces of state are
 * global, the work settings and the variable expander. Tests install them just before the calls
 * that need them and clear them afterwards, because they would otherwise reach into the next test.
 * Refusals shown to the user are caught by a message log and compared word for word.
 */
#include "backupset.h"
#include "dostime.h"
#include "paths.h"
#include "zevbworksettings.h"
#include "messagelog.h"
#include "zevcommon.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace backupset_ops_test {

using zevb::platform::WindowsPath;

namespace {

// Archives are added in the order given, oldest first, and the version choice depends on that
// order. The set owns the items it returns from Add.
void AddArchives(TBackupSet& set, std::initializer_list<std::pair<TZEVBBackupType, bool>> archives)
{
    for (const auto& [type, managed] : archives) {
        TArchiveItem* a = set.GetArchiveItems()->Add();
        a->BackupType = type;
        a->Managed = managed;
    }
}

} // namespace

TEST(BackupSetVersions, ChooseVersionType)
{
    struct Case {
        const char* name;
        TZEVBBackupType requested;
        bool rotate;
        // 0 stands for "not set". After the call the set holds 5 instead, even where rotation is
        // off.
        int rotateCount;
        std::initializer_list<std::pair<TZEVBBackupType, bool>> archives;
        TZEVBBackupType answer;
    };
    // An incremental or differential version needs a managed full archive and a chain of its own
    // kind; otherwise the answer is a new full one. With rotation on and the count at its fallback
    // of 5, a full archive with five incrementals starts over with a full one, while four still
    // allow another incremental. With a count of 2, two differentials are enough.
    const Case cases[] = {
        {"no archives", bkIncremental, false, 0, {}, bkFull},
        {"full then incr", bkIncremental, false, 0, {{bkFull, true}, {bkIncremental, true}}, bkIncremental},
        {"unmanaged full", bkIncremental, false, 0, {{bkFull, false}}, bkFull},
        {"diff after incr", bkDifferential, false, 0, {{bkFull, true}, {bkIncremental, true}}, bkFull},
        {"incr after diff", bkIncremental, false, 0, {{bkFull, true}, {bkDifferential, true}}, bkFull},
        {"diff chain", bkDifferential, false, 0, {{bkFull, true}, {bkDifferential, true}}, bkDifferential},
        {"rotation reached", bkIncremental, true, 0,
         {{bkFull, true}, {bkIncremental, true}, {bkIncremental, true}, {bkIncremental, true},
          {bkIncremental, true}, {bkIncremental, true}},
         bkFull},
        {"rotation not reached", bkIncremental, true, 0,
         {{bkFull, true}, {bkIncremental, true}, {bkIncremental, true}, {bkIncremental, true},
          {bkIncremental, true}},
         bkIncremental},
        {"rotation of 2 diffs", bkDifferential, true, 2, {{bkFull, true}, {bkDifferential, true}, {bkDifferential, true}},
         bkFull},
        {"full requested", bkFull, false, 0, {{bkFull, true}}, bkFull},
    };
    for (const Case& c : cases) {
        // A new set for each case, as the call changes the rotation count and the archives would
        // add up.
        TBackupSet set;
        set.BackupType = c.requested;
        set.RotateIncrementsEnabled = c.rotate;
        set.RotateIncrementsCount = c.rotateCount;
        AddArchives(set, c.archives);
        EXPECT_EQ(set.ChooseVersionType(), c.answer) << c.name;
        EXPECT_EQ(set.RotateIncrementsCount, c.rotateCount ? c.rotateCount : 5) << c.name;
    }

    TBackupSet set;
    AddArchives(set, {{bkFull, true}, {bkIncremental, true}});
    set.RunBackupType = bkIncremental; // the run's request wins over BackupType
    EXPECT_EQ(set.ChooseVersionType(), bkIncremental);
    // Without version management the answer is full, even though the run still asks for an
    // incremental and a usable chain exists.
    set.ManageVersions = false;
    EXPECT_EQ(set.ChooseVersionType(), bkFull);
}

TEST(BackupSetTexts, LevelsPasswordsMethodsAndTypes)
{
    TBackupSet set;
    // Values outside 0 to 4 fall back to the text for 2, so 5 and -1 both read "Normal".
    const std::pair<int, const char*> levels[] = {{0, "Store"}, {1, "Fast"}, {2, "Normal"}, {3, "Good"},
                                                  {4, "Best"},  {5, "Normal"}, {-1, "Normal"}};
    for (const auto& [ratio, text] : levels) {
        set.CompRatio = ratio;
        EXPECT_EQ(set.GetCompressionLevelText(), QLatin1String(text)) << ratio;
    }

    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Absent"));
    // The steps build on each other from here: flags and passwords set once stay set while the job
    // type changes.
    set.CompEncrypt = true;
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Absent")); // no password set
    set.SetCompPassword(QStringLiteral("pw"));
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Yes"));
    set.JobType = jtSQX;
    // The header switch alone does not change the text. It takes a header password as well, which
    // follows below.
    set.CompHEncrypt = true;
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Yes"));
    set.SetCompHPassword(QStringLiteral("h"));
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Yes/Header"));
    set.JobType = jt7Zip;
    // 7-Zip jobs have a header switch of their own; the passwords are those set above.
    set.SevenZipCompHEncrypt = true;
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Yes/Header"));
    // An encrypt job has no header variant. The text is plain "Yes" although both header switches
    // and the header password are still set.
    set.JobType = jtEncrypt;
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("Yes"));
    // A plain copy cannot be protected, so the password that is still set is not reported.
    set.JobType = jtCopy;
    EXPECT_EQ(set.GetPasswordText(), QStringLiteral("N/A"));

    struct Method { TZEVBackupSetType kind; TZEVBStorageType storage; TZVBJobType job; bool first; const char* text; };
    // Compressing names the format in brackets. A flat backup names the job, except for jtCopy,
    // where it would add nothing. For the other kinds storage and job have no influence, so the
    // jtZip given there must not show. BackupFirst separates the two cleanup texts.
    const Method methods[] = {
        {bsBackup, storeCompress, jt7Zip, false, "Compress (7-Zip)"},
        {bsBackup, storeFlat, jtCopy, false, "Copy"},
        {bsBackup, storeFlat, jtZip, false, "Copy (Zip)"},
        {bsBackup, storeFlat, jtEncrypt, false, "Copy (Encrypt)"},
        {bsSync, storeFlat, jtZip, false, "Synchronize"},
        {bsCleanup, storeFlat, jtZip, true, "Backup\\Cleanup"},
        {bsCleanup, storeFlat, jtZip, false, "Cleanup"},
        {bsEncrypt, storeFlat, jtZip, false, "Encrypt"},
        {bsNotDefined, storeFlat, jtZip, false, ""},
    };
    for (const Method& m : methods) {
        set.BackupSetType = m.kind;
        set.ArchiveStorageType = m.storage;
        set.JobType = m.job;
        set.BackupFirst = m.first;
        EXPECT_EQ(set.GetMethodText(), QLatin1String(m.text)) << m.text;
    }

    set.BackupType = bkDifferential;
    set.BackupSetType = bsCleanup;
    // A cleanup has a backup type only if it backs up first. The sync check below leaves
    // BackupFirst on, to show that the flag means nothing there.
    set.BackupFirst = false;
    EXPECT_EQ(set.GetBackupTypeText(), QString());
    set.BackupFirst = true;
    EXPECT_EQ(set.GetBackupTypeText(), QStringLiteral("Differential"));
    set.BackupSetType = bsSync;
    EXPECT_EQ(set.GetBackupTypeText(), QString());
}

TEST(BackupSetTexts, SourcesAndTargets)
{
    TBackupSet set;
    EXPECT_EQ(set.GetSourcesText(), QString());
    // One item carries a source folder, a second folder and an FTP target at once. The later steps
    // change which of them is read, not their values.
    TBackupItem* item = set.GetBackupItems()->Add();
    item->FolderParams()->SetPath(QStringLiteral("C:\\src"));
    item->FolderParams2()->SetPath(QStringLiteral("C:\\dst"));
    item->FTPParams()->GetFTPConnectionParams()->Host = "h";
    item->FTPParams()->FTPPath = QStringLiteral("/up");
    EXPECT_EQ(set.GetSourcesText(), QStringLiteral("C:\\src"));

    set.SetTargetDir(QStringLiteral("C:\\backups"));
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("C:\\backups"));
    // The expander is in place just while the target is set. RealTargetDir must therefore be
    // worked out at that moment, as the reads below happen after it is gone: "%D%\b" has become
    // "C:\d\b".
    SetProfileVariableExpander([](const QString& t, const TBackupSet*) { return QString(t).replace("%D%", "C:\\d"); });
    set.SetTargetDir(QStringLiteral("%D%\\b"));
    SetProfileVariableExpander({});
    EXPECT_EQ(set.RealTargetDir, QStringLiteral("C:\\d\\b"));
    // The stored text is added in brackets when it differs from the expanded path. Without a
    // variable, as in the first target above, the path stands alone.
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("C:\\d\\b (%D%\\b)"));
    EXPECT_EQ(set.GetTargetPath(), QStringLiteral("C:\\d\\b"));
    EXPECT_EQ(set.GetTargetDirText(), QStringLiteral("%D%\\b"));
    // The location type selects which target field is used; the local folder set earlier stays in
    // place, unused. "arch" has no leading slash, so one is put between host and path.
    set.TargetLocationType = locFTP;
    set.GetTargetFTPConnectionParams()->Host = "ftp.example";
    set.FTPTargetDir = QStringLiteral("arch");
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("ftp://ftp.example/arch"));
    set.TargetLocationType = locCDRW;
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("CD/DVD"));
    set.TargetLocationType = locISOImage;
    set.TargetDirISOImage = QStringLiteral("C:\\iso");
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("C:\\iso (ISO)"));
    // A cleanup removes files where they are and so has no target, whatever the target fields say.
    set.BackupSetType = bsCleanup;
    EXPECT_EQ(set.GetTargetsText(), QString());

    set.BackupSetType = bsSync;
    EXPECT_EQ(set.GetSourcesText(), QStringLiteral("C:\\src"));
    // A sync takes its target from the item's second folder, not from the profile's target folder.
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("C:\\dst"));
    // The FTP path "/up" already starts with a slash, and none is doubled.
    item->SyncParams()->SyncType = syncLocalFTP;
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("ftp://h/up"));
    // From two items on, a count replaces the path. An undefined kind gives an empty text even
    // with two items.
    set.GetBackupItems()->Add();
    EXPECT_EQ(set.GetSourcesText(), QStringLiteral("2 sources"));
    EXPECT_EQ(set.GetTargetsText(), QStringLiteral("2 targets"));
    set.BackupSetType = bsNotDefined;
    EXPECT_EQ(set.GetSourcesText(), QString());
}

TEST(BackupSetTargets, ArchivePathsByTarget)
{
    TBackupSet set;
    set.SetTargetDir(QStringLiteral("C:\\backups"));
    // This item is never added to the set. The path methods combine the item's own fields with the
    // set's target, so a free-standing item will do.
    TArchiveItem a;
    a.FileName = QStringLiteral("Daily_1.zip");
    a.StorageType = storeCompress;
    EXPECT_EQ(set.GetArchivePath(&a), QStringLiteral("C:\\backups\\Daily_1.zip"));
    // The subfolder is named after the archive without its extension. It appears in the folder
    // text with a trailing backslash.
    a.CompArchSubDir = true;
    EXPECT_EQ(set.GetArchiveSubDir(&a), QStringLiteral("Daily_1\\"));
    EXPECT_EQ(set.GetArchiveFolder(&a), QStringLiteral("C:\\backups\\Daily_1\\"));
    a.AIType = arch7Zip;
    // A split 7-Zip archive has two endings to remove, the volume number and ".7z":
    // "Daily_1.7z.001" must give "Daily_1\", the same as the unsplit name.
    a.VolumeSize = 65536;
    a.FileName = QStringLiteral("Daily_1.7z.001");
    EXPECT_EQ(set.GetArchiveSubDir(&a), QStringLiteral("Daily_1\\"));

    TArchiveItem flat;
    flat.FileName = QStringLiteral("Daily_2");
    flat.StorageType = storeFlat;
    flat.CompArchSubDir = true; // flat archives have no subfolder
    // A flat archive is itself a folder, hence the trailing backslash that a compressed archive's
    // path lacks.
    EXPECT_EQ(set.GetArchivePath(&flat), QStringLiteral("C:\\backups\\Daily_2\\"));
    EXPECT_TRUE(set.CanFetchSingleFiles(&a));

    set.TargetLocationType = locFTP;
    // Backslashes become slashes in the setting itself, while the leading slash is added just in
    // the result: "pub\arch" is stored as "pub/arch" and gives "/pub/arch/Daily_2/".
    set.FTPTargetDir = QStringLiteral("pub\\arch");
    EXPECT_EQ(set.GetArchivePath(&flat), QStringLiteral("/pub/arch/Daily_2/"));
    EXPECT_EQ(set.FTPTargetDir, QStringLiteral("pub/arch")); // the setting itself is rewritten
    EXPECT_EQ(set.GetArchiveFolder(&a), QStringLiteral("/pub/arch/Daily_1/"));
    // Over FTP a single file can be fetched from a flat archive, where it lies as a file of its
    // own, but not out of a compressed one. With the local target above, the compressed one
    // allowed it too.
    EXPECT_FALSE(set.CanFetchSingleFiles(&a));
    EXPECT_TRUE(set.CanFetchSingleFiles(&flat));

    set.TargetLocationType = locISOImage;
    // The trailing backslash of the setting must not be doubled in the path.
    set.TargetDirISOImage = QStringLiteral("C:\\iso\\");
    EXPECT_EQ(set.GetArchivePath(&flat), QStringLiteral("C:\\iso\\Daily_2\\"));
    // For this target the set knows no folder, so the path is the bare archive name and the target
    // path is empty.
    set.TargetLocationType = locRemoteWS;
    EXPECT_EQ(set.GetArchivePath(&flat), QStringLiteral("Daily_2"));
    EXPECT_EQ(set.GetTargetPath(), QString());
    // A sync makes no archives, so the path is empty even with a valid local target.
    set.BackupSetType = bsSync;
    set.TargetLocationType = locLocalLan;
    EXPECT_EQ(set.GetArchivePath(&flat), QString());
}

TEST(BackupSetTargets, KeepsNonAnsiNames)
{
    struct Case { TZEVBStorageType storage; TZVBJobType job; TZEVBLocation target; bool keeps; };
    // For compressed storage the format decides: Zip and 7-Zip keep such names, SQX and plain copy
    // do not. For flat storage the target counts as well, and the same copy job that keeps names
    // in a local folder loses them on a disc or in an ISO image.
    const Case cases[] = {
        {storeCompress, jtZip, locCDRW, true},     {storeCompress, jt7Zip, locLocalLan, true},
        {storeCompress, jtSQX, locLocalLan, false}, {storeCompress, jtCopy, locLocalLan, false},
        {storeFlat, jtCopy, locLocalLan, true},    {storeFlat, jtEncrypt, locFTP, true},
        {storeFlat, jtZip, locRemoteWS, true},     {storeFlat, jtSQX, locLocalLan, false},
        {storeFlat, jtCopy, locCDRW, false},       {storeFlat, jtCopy, locISOImage, false},
    };
    for (const Case& c : cases) {
        TBackupSet set;
        set.ArchiveStorageType = c.storage;
        set.JobType = c.job;
        set.TargetLocationType = c.target;
        EXPECT_EQ(set.KeepsNonAnsiNames(), c.keeps) << int(c.storage) << int(c.job) << int(c.target);
    }
}

TEST(BackupSetItems, FindersCompareFilePathsExactly)
{
    TBackupSet set;
    TBackupItem* folder = set.GetBackupItems()->Add();
    folder->FolderParams()->SetPath(QStringLiteral("C:\\Data"));
    TBackupItem* file = set.GetBackupItems()->Add();
    file->FolderParams()->FileType = ftFile;
    file->FolderParams()->SetPath(QStringLiteral("C:\\Data\\a.txt"));
    TBackupItem* plugin = set.GetBackupItems()->Add();
    // Two plug-in items share a group apart from case. The first matches by its custom item
    // string, the second by its definition, and the first stands earlier in the list, so the
    // results below tell priority from order.
    plugin->LinkedWithPlugin = true;
    plugin->Group = QStringLiteral("$_Mail");
    plugin->GetAdvancedPluginItemData()->CustomItemStr = QStringLiteral("Inbox");
    TBackupItem* plugin2 = set.GetBackupItems()->Add();
    plugin2->LinkedWithPlugin = true;
    plugin2->Group = QStringLiteral("$_MAIL");
    plugin2->GetPluginItemDefinition()->ItemStr = QStringLiteral("INBOX");
    set.GetArchiveItems()->Add()->FileName = QStringLiteral("Daily.zip");

    // A trailing backslash does not count as a difference.
    EXPECT_EQ(set.FindFolderItem(QStringLiteral("C:\\Data\\")), folder);
    EXPECT_EQ(set.FindFolderItem(QStringLiteral("C:\\Data")), folder);
    EXPECT_EQ(set.FindFolderItem(QStringLiteral("C:\\data")), nullptr); // another folder here
    EXPECT_EQ(set.FindFileItem(QStringLiteral("C:\\Data\\a.txt")), file);
    EXPECT_EQ(set.FindFileItem(QStringLiteral("C:\\Data\\A.txt")), nullptr);
    EXPECT_EQ(set.FindArchiveItem(QStringLiteral("Daily.zip")), set.GetArchiveItem(0));
    EXPECT_EQ(set.FindArchiveItem(QStringLiteral("daily.zip")), nullptr);
    // An empty name finds nothing rather than some archive without a name.
    EXPECT_EQ(set.FindArchiveItem(QString()), nullptr);
    // Plug-in groups and item strings are identifiers: without case; the definition first.
    EXPECT_EQ(set.FindPluginItem(QStringLiteral("$_mail"), QStringLiteral("inbox")), plugin2);
    // With the definition changed to "Outbox" nothing matches there any more, and the search falls
    // back to the custom string "Inbox" of the first item. The search by group alone takes the
    // first item in the list.
    plugin2->GetPluginItemDefinition()->ItemStr = QStringLiteral("Outbox");
    EXPECT_EQ(set.FindPluginItem(QStringLiteral("$_mail"), QStringLiteral("inbox")), plugin);
    EXPECT_EQ(set.FindPluginGroupItem(QStringLiteral("$_MAIL")), plugin);
    EXPECT_EQ(set.FindPluginGroupItem(QStringLiteral("$_News")), nullptr);
}

TEST(BackupSetItems, SingleItemCachesNeverDangle)
{
    TBackupSet set;
    // Asking for the single item creates it if the list is empty. Asking again under the source
    // role returns the existing first item, keeping its sync type, and fills the second cache.
    TBackupItem* created = set.GetSingleSyncItem();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetBIType(), biSync);
    EXPECT_TRUE(created->ItemID.startsWith("ZEVBI"));
    EXPECT_EQ(set.GetBackupItems()->Count(), 1);
    EXPECT_EQ(set.GetSingleSourceItem(), created); // the first item
    // Deleting the item through the list destroys it behind the caches' back. They must become
    // null, or the next getter would return a pointer to a dead item.
    set.GetBackupItems()->Delete(0);
    EXPECT_TRUE(set.SingleSourceItem.isNull());
    // The list is empty again, so a new item is made, this time of the files type that suits a
    // source.
    TBackupItem* second = set.GetSingleSourceItem();
    EXPECT_EQ(second->GetBIType(), biFiles);
    // Nothing was read from a file here, so the set is marked as loaded by hand before it is
    // unloaded.
    set.DataLoaded = true;
    set.UnloadProfileData();
    EXPECT_EQ(set.GetBackupItems()->Count(), 0);
    EXPECT_TRUE(set.SingleSourceItem.isNull());
    EXPECT_TRUE(set.SingleSyncItem.isNull());
}

TEST(BackupSetItems, ValidateFolderAndRegistryItems)
{
    MessageLog log;
    TBackupSet set;
    TBackupItem* folder = set.GetBackupItems()->Add();
    folder->FolderParams()->SetPath(QStringLiteral("C:\\Data\\Docs"));
    TBackupItem* linked = set.GetBackupItems()->Add();
    linked->LinkedWithPlugin = true;
    linked->FolderParams()->SetPath(QStringLiteral("C:\\Mail"));

    // The result is 1 for an acceptable folder and 0 for a refused one. The first argument is the
    // item being edited, or null for a new one. "C:\Mail" passes because the item holding it is
    // linked with a plug-in, and those do not take part in the comparison.
    EXPECT_EQ(set.ValidateFolderItem(nullptr, QStringLiteral("C:\\Mail"), false), 1);
    // An item never collides with itself, so saving it with its path unchanged is allowed.
    EXPECT_EQ(set.ValidateFolderItem(folder, QStringLiteral("C:\\Data\\Docs"), false), 1);
    EXPECT_EQ(set.ValidateFolderItem(nullptr, QStringLiteral("C:\\Data\\docs"), false), 1); // exact names
    EXPECT_TRUE(log.Texts.isEmpty());
    // Three ways to collide: the same folder despite the trailing backslash, a parent of an
    // existing folder, and a folder inside one.
    EXPECT_EQ(set.ValidateFolderItem(nullptr, QStringLiteral("C:\\Data\\Docs\\"), false), 0);
    EXPECT_EQ(set.ValidateFolderItem(nullptr, QStringLiteral("C:\\Data"), false), 0);
    EXPECT_EQ(set.ValidateFolderItem(nullptr, QStringLiteral("C:\\Data\\Docs\\Old"), false), 0);
    // The last argument suppresses the box but not the refusal. Four calls are refused and three
    // texts are logged.
    EXPECT_EQ(set.ValidateFolderItem(nullptr, QStringLiteral("C:\\Data"), true), 0);
    // The boxes name the folders as a person reads them.
    ASSERT_EQ(log.Texts.size(), 3);
    EXPECT_EQ(log.Texts[0], QStringLiteral("Cannot set backup item.\r\n\"/Data/Docs\" already exists."));
    // The inner folder is named first, whichever of the two is new. Here the new one is the parent
    // "C:\Data".
    EXPECT_EQ(log.Texts[1], QStringLiteral("Cannot set backup item.\r\n\"/Data/Docs\" is a subfolder of \"/Data\"."));
    EXPECT_EQ(log.Texts[2], QStringLiteral("Cannot set backup item.\r\n\"/Data/Docs/Old\" is a subfolder of \"/Data/Docs\"."));

    log.Texts.clear();
    TBackupItem* reg = set.GetBackupItems()->Add();
    reg->SetBIType(biRegistry);
    reg->RegistryParams()->Key = QStringLiteral("HKEY_CURRENT_USER\\Software\\A");
    // Sibling keys do not overlap, and an item may keep its own key. A parent or a subkey of an
    // existing key is refused, as with folders.
    EXPECT_TRUE(set.ValidateRegistryItem(nullptr, QStringLiteral("HKEY_CURRENT_USER\\Software\\B")));
    EXPECT_TRUE(set.ValidateRegistryItem(reg, QStringLiteral("HKEY_CURRENT_USER\\Software\\A")));
    EXPECT_FALSE(set.ValidateRegistryItem(nullptr, QStringLiteral("HKEY_CURRENT_USER\\Software")));
    EXPECT_FALSE(set.ValidateRegistryItem(nullptr, QStringLiteral("HKEY_CURRENT_USER\\Software\\A\\X")));
    ASSERT_EQ(log.Texts.size(), 2);
    // The keys appear as they are, without the conversion to slashes that folders get. The space
    // before the line break belongs to the expected text.
    EXPECT_EQ(log.Texts[0], QStringLiteral("Cannot set backup item. \r\n\"HKEY_CURRENT_USER\\Software\\A\" is a subkey "
                                           "of \"HKEY_CURRENT_USER\\Software\"."));
    EXPECT_EQ(log.Texts[1], QStringLiteral("Cannot set backup item. \r\n\"HKEY_CURRENT_USER\\Software\\A\\X\" is a "
                                           "subkey of \"HKEY_CURRENT_USER\\Software\\A\"."));
}

TEST(BackupSetItems, ItemFilterOptions)
{
    TBackupSet set;
    TBackupItem* item = set.GetBackupItems()->Add();
    TZEVBFilterOptionsList list;
    // Both pointers start out set, so a null seen later was really written by the call and is not
    // left over from construction.
    list.ItemOptions = list.ProfileOptions = set.GetFilterOptions();
    set.GetItemFilterOptions(item, list);
    EXPECT_EQ(list.ItemOptions, item->FolderParams()->GetFilterOptions());
    EXPECT_EQ(list.ProfileOptions, set.GetFilterOptions());
    item->FolderParams()->IncludeProfileFilters = false;
    set.GetItemFilterOptions(item, list);
    EXPECT_EQ(list.ProfileOptions, nullptr);
    // A single file has nothing to filter, so the item's own options are dropped. The change of
    // type below brings in the FTP parameters, whose settings are separate: the profile filters
    // switched off for the folder apply there again.
    item->FolderParams()->FileType = ftFile;
    set.GetItemFilterOptions(item, list);
    EXPECT_EQ(list.ItemOptions, nullptr);
    item->SetBIType(biFTPFiles);
    set.GetItemFilterOptions(item, list);
    EXPECT_EQ(list.ItemOptions, item->FTPParams()->GetFilterOptions());
    EXPECT_EQ(list.ProfileOptions, set.GetFilterOptions());
    // Registry items use no file filters at all, so both pointers must be cleared.
    item->SetBIType(biRegistry);
    set.GetItemFilterOptions(item, list);
    EXPECT_EQ(list.ItemOptions, nullptr);
    EXPECT_EQ(list.ProfileOptions, nullptr);
}

TEST(BackupSetIdentity, IdentifiersNamesAndRunAge)
{
    QTemporaryDir dir;
    const QString profiles = WindowsPath(dir.path());
    TZEVBWorkSettings settings;
    settings.optProfilesPath = profiles;
    // The global keeps a plain pointer to this local object. It is set for the constructor and
    // cleared at once, so that it cannot outlive the settings.
    SetGlobalWorkSettings(&settings);
    TBackupSet set(profiles + QStringLiteral("\\My Profile.v2.xml"), TBackupSet::cmLoadEnsureID);
    SetGlobalWorkSettings(nullptr);
    // Just the last extension is removed; the earlier dot belongs to the name. The data file
    // replaces ".xml" by ".prd" in the same way.
    EXPECT_EQ(set.GetName(), QStringLiteral("My Profile.v2"));
    EXPECT_EQ(set.DataFileName, profiles + QStringLiteral("\\My Profile.v2.prd"));

    const QByteArray id = set.NewProfileID();
    EXPECT_TRUE(id.startsWith("ZEVBPR"));
    for (char c : {'-', '{', '}'})
        EXPECT_FALSE(id.contains(c)) << id.constData();
    EXPECT_NE(set.NewProfileID(), id);
    // Mode 3 gave the profile an identifier and wrote it.
    EXPECT_TRUE(set.ProfileID.startsWith("ZEVBPR"));
    // Reading the file into a second set shows that the identifier was saved and not merely held
    // in memory.
    TBackupSet reread(set.FileName, TBackupSet::cmLoad);
    EXPECT_EQ(reread.ProfileID, set.ProfileID);

    TBackupItem* item = set.GetBackupItems()->Add();
    const QByteArray itemID = set.NewItemID(item);
    EXPECT_TRUE(itemID.startsWith("ZEVBI"));
    EXPECT_FALSE(itemID.contains('-'));

    SetGlobalWorkSettings(&settings);
    EXPECT_EQ(set.GetRelativeFileName(), QStringLiteral("My Profile.v2.xml"));
    // The profiles folder may be given with or without a trailing backslash; the relative name
    // must not begin with one.
    settings.optProfilesPath = profiles + QStringLiteral("\\");
    EXPECT_EQ(set.GetRelativeFileName(), QStringLiteral("My Profile.v2.xml"));
    SetGlobalWorkSettings(nullptr);
    EXPECT_EQ(TBackupSet().GetRelativeFileName(), QString());

    // With no run recorded the age is -1, which keeps "never run" apart from 0, "run today".
    set.UpdateLastRunAge();
    EXPECT_EQ(set.LastRunAge, -1);
    // DOS time counts in steps of two seconds, so exactly three days could come out slightly short
    // and count as two. The extra minute keeps the age at three full days.
    const QDateTime threeDaysAgo = QDateTime::currentDateTime().addDays(-3).addSecs(-60);
    set.LastRunDateTime = int(zevb::platform::DateTimeToDos(threeDaysAgo));
    set.UpdateLastRunAge();
    EXPECT_EQ(set.LastRunAge, 3);

    set.SetRunning(true);
    EXPECT_TRUE(set.IsBusy());
    set.SetRunning(false);
    EXPECT_FALSE(set.IsBusy());
}

TEST(BackupSetIdentity, ArchivePasswordsCleared)
{
    TBackupSet set;
    TArchiveItem* a = set.GetArchiveItems()->Add();
    a->SetCompPassword(QStringLiteral("1"));
    a->SetCompHPassword(QStringLiteral("2"));
    a->SetEncPassword(QStringLiteral("3"));
    EXPECT_EQ(a->GetCompHPassword(), QStringLiteral("2"));
    set.ClearArchivePasswords();
    // The checks look at the stored fields and not at the getters, so nothing of a password may
    // remain in the archive item.
    EXPECT_TRUE(a->CompPasswordEnc.isEmpty());
    EXPECT_TRUE(a->CompHPasswordEnc.isEmpty());
    EXPECT_TRUE(a->EncPasswordEnc.isEmpty());
}

TEST(BackupSetShortcut, DesktopEntryQuotesItsArguments)
{
    MessageLog log;
    QTemporaryDir dir;
    TBackupSet unnamed;
    // A set without a file has nothing a shortcut could open. It is refused with a message.
    EXPECT_FALSE(unnamed.CreateProfileShortcut(WindowsPath(dir.filePath("x.desktop"))));
    EXPECT_EQ(log.Texts, QStringList{QStringLiteral("Cannot create shortcut.")});

    TZEVBWorkSettings settings;
    settings.optProfilesPath = WindowsPath(dir.path());
    SetGlobalWorkSettings(&settings);
    // The name holds a space, a dollar sign and a percent sign, all of which have a special
    // meaning in the command line of a desktop entry.
    TBackupSet set(WindowsPath(dir.filePath(QStringLiteral("Weekly $HOME 100%.xml"))));
    set.BackupSetType = bsSync;
    const QString entry = dir.filePath(QStringLiteral("entry.desktop"));
    const bool made = set.CreateProfileShortcut(WindowsPath(entry));
    // Cleared before the assertion, because a failing ASSERT leaves the test at once and the
    // global would point to destroyed settings.
    SetGlobalWorkSettings(nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(log.Texts.last(),
              QStringLiteral("A shortcut on the desktop has been created.\r\n\r\nSynchronize Weekly $HOME 100%"));
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The name is plain text, not a command, so neither the dollar nor the percent sign is escaped
    // here.
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Synchronize Weekly $HOME 100%\n")));
    // Two layers of escaping meet. Quoting turns $ into \$, and the rules for string values then
    // double the backslash, so the file holds \\$HOME. A single % would start a field code and is
    // written as %%.
    EXPECT_TRUE(text.contains(QStringLiteral(" \"Weekly \\\\$HOME 100%%.xml\" -s -default -slink\n"))) << text.toStdString();
    EXPECT_TRUE(QFile::permissions(entry) & QFileDevice::ExeOwner);

    // Without a path: the user's desktop folder.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    // HOME points to the temporary folder so that the test does not write to the real desktop.
    // XDG_CONFIG_HOME is removed because it could lead to a user's own setting for the desktop
    // folder.
    qputenv("HOME", dir.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    QDir(dir.path()).mkpath(QStringLiteral("Desktop"));
    set.BackupSetType = bsBackup;
    SetGlobalWorkSettings(&settings);
    const bool onDesktop = set.CreateProfileShortcut();
    SetGlobalWorkSettings(nullptr);
    // The environment is put back before the checks. XDG_CONFIG_HOME is restored just if it had a
    // value; otherwise it stays unset.
    qputenv("HOME", home);
    if (!config.isEmpty())
        qputenv("XDG_CONFIG_HOME", config);
    EXPECT_TRUE(onDesktop);
    // The file is named after the entry's title, without any of the escaping used inside it.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Desktop/Backup Weekly $HOME 100%.desktop"))));

    set.BackupSetType = bsEncrypt; // no shortcut for this kind
    EXPECT_FALSE(set.CreateProfileShortcut(WindowsPath(dir.filePath("other.desktop"))));
    EXPECT_FALSE(QFile::exists(dir.filePath("other.desktop")));
}

// A profile name may contain line breaks, and an entry file is read line by line. Written as it
// is, such a name could add a second Exec line or a new group, so each name must stay within its
// own value.
TEST(BackupSetShortcut, LineBreaksInNamesAddNoLines)
{
    MessageLog log;
    QTemporaryDir dir;
    TZEVBWorkSettings settings;
    settings.optProfilesPath = WindowsPath(dir.path());
    SetGlobalWorkSettings(&settings);
    // The names cover a line feed, a carriage return, both together with an imitated group header,
    // and a tab, which must survive as well.
    for (const QString& name : {QStringLiteral("a\nExec=evil --now\nb"), QStringLiteral("a\rExec=evil\r"),
                                QStringLiteral("a\r\n[Desktop Action x]\r\nExec=evil"), QStringLiteral("tab\there 100%")}) {
        TBackupSet set(WindowsPath(dir.filePath(name + QStringLiteral(".xml"))));
        set.BackupSetType = bsBackup;
        const QString entry = dir.filePath(QStringLiteral("entry.desktop"));
        ASSERT_TRUE(set.CreateProfileShortcut(WindowsPath(entry))) << name.toStdString();
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_FALSE(text.contains('\r')) << text.constData();
        // Each non-empty line is reduced to the text before its first "=", or kept whole if it has
        // none. A line added by the name would show up as an extra entry, and an added header as
        // its full text.
        QStringList keys;
        for (const QByteArray& line : text.split('\n'))
            if (!line.isEmpty())
                keys << QString::fromUtf8(line.contains('=') ? line.left(line.indexOf('=')) : line);
        // The exact list also fixes the order and shows that no key appears twice.
        EXPECT_EQ(keys, (QStringList{"[Desktop Entry]", "Type", "Version", "Name", "Comment", "Exec", "Path", "Terminal"}))
            << text.constData();
        // The escapes give the name back.
        const qsizetype at = text.indexOf("\nName=") + 6;
        // The value starts after the six characters of "\nName=" and ends at the next line break.
        const QString raw = QString::fromUtf8(text.mid(at, text.indexOf('\n', at) - at));
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            QChar c = raw.at(i);
            // Reading from left to right, a backslash takes the next character with it: n, r and t
            // become control characters, and anything else stands for itself. An escaped backslash
            // followed by n thus gives a backslash and an n, not a line break.
            if (c == u'\\' && i + 1 < raw.size()) {
                c = raw.at(++i);
                c = c == u'n' ? QChar(u'\n') : c == u'r' ? QChar(u'\r') : c == u't' ? QChar(u'\t') : c;
            }
            value += c;
        }
        EXPECT_EQ(value, QStringLiteral("Backup ") + name);
    }
    SetGlobalWorkSettings(nullptr);
}

} // namespace backupset_ops_test
