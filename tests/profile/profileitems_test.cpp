/*
 * Exercises the profile's item classes through their public methods: path helpers, backup items,
 * filters and archive items. Each test builds its own objects and then changes them step by step,
 * so a later expectation depends on the assignments above it, and moving a line can change what
 * the following ones see. Descriptions and file names are compared as exact text, spaces and line
 * ends included. Round trips write an object to XML, load it into a fresh one and compare both.
 * The one setting that outlives an object is the variable expander, which a small guard installs
 * and removes again.
 */
#include "archiveitem.h"
#include "backupitem.h"
#include "zevparams.h"

#include <gtest/gtest.h>

namespace profileitems_test {

namespace {
// Expands "%HOME%" to a fixed folder while it lives.
struct TestExpander {
    TestExpander()
    {
        // The text arrives as a const reference and replace() changes its string in place, so a
        // copy is made first. The backup set is ignored, so the result depends on the text alone.
        SetProfileVariableExpander([](const QString& text, const TBackupSet*) {
            return QString(text).replace(QStringLiteral("%HOME%"), QStringLiteral("C:\\home\\u"));
        });
    }
    // Puts an empty expander back; otherwise tests that run later in the same process would still
    // see the fixed folder.
    ~TestExpander() { SetProfileVariableExpander({}); }
};
} // namespace

// Only a leading drive's ":" ends a folder; elsewhere ":" belongs to the name.
TEST(ProfilePaths, NamesWithColons)
{
    // The colon in "12:00 report.txt" stays in the name, while the one in "C:x.zip" ends the
    // folder although no backslash follows. Only a dot inside the name starts an extension:
    // "1700:2,S" has none, so ".bak" is appended, and the dot in "C:\dir.x\noext" belongs to the
    // folder and is left alone.
    const struct {
        const char* path;
        const char* name;
        const char* withExt;
    } cases[] = {
        {"C:\\d\\12:00 report.txt", "12:00 report.txt", "C:\\d\\12:00 report.bak"},
        {"C:\\mail\\cur\\1700:2,S", "1700:2,S", "C:\\mail\\cur\\1700:2,S.bak"},
        {".\\a:b.c", "a:b.c", ".\\a:b.bak"},
        {"C:x.zip", "x.zip", "C:x.bak"},
        {"C:\\dir.x\\noext", "noext", "C:\\dir.x\\noext.bak"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(ChangeFileExt(c.path, ".bak"), QString::fromUtf8(c.withExt)) << c.path;
    }
}

TEST(BackupItem, NewItemIsFolderWithSubfoldersAndProfileFilters)
{
    TBackupItem item;
    EXPECT_EQ(item.GetBIType(), biFiles);
    EXPECT_EQ(item.FolderParams()->FileType, ftFolder);
    EXPECT_TRUE(item.FolderParams()->SubFolders);
    EXPECT_TRUE(item.GetIncludeProfileFilters());
    EXPECT_EQ(item.FTPParams()->FTPFileType, ftFolder);
    EXPECT_EQ(item.RemoteWSParams()->RemoteWSFileType, ftFolder);
    EXPECT_TRUE(item.SourceFound);
    // Both sides are pointers: for a files item GetFilterOptions() hands out the very object held
    // by the folder parameters, not a copy, so a change through one is seen through the other.
    EXPECT_EQ(item.GetFilterOptions(), item.FolderParams()->GetFilterOptions());

    // RealPath is read as a plain field right after SetPath(), so the expander has to be installed
    // before the path is set.
    TestExpander expander;
    item.FolderParams()->SetPath(QStringLiteral("C:\\data"));
    EXPECT_EQ(item.GetDescription(), QStringLiteral("C:\\data"));
    // When the expanded path differs from the written one, the description shows the real path
    // first and the written one in brackets. "C:\data" expands to itself and is therefore shown
    // once.
    item.FolderParams()->SetPath(QStringLiteral("%HOME%\\docs"));
    EXPECT_EQ(item.FolderParams()->RealPath, QStringLiteral("C:\\home\\u\\docs"));
    EXPECT_EQ(item.GetDescription(), QStringLiteral("C:\\home\\u\\docs (%HOME%\\docs)"));
}

TEST(BackupItem, DescriptionsByKind)
{
    // One item carries the parameters of several kinds at the same time. The type alone decides
    // which of them the description is built from, so switching it back and forth loses nothing.
    TBackupItem item;
    item.FolderParams()->SetPath(QStringLiteral("C:\\a"));
    item.FolderParams2()->SetPath(QStringLiteral("C:\\b"));
    item.FTPParams()->GetFTPConnectionParams()->Host = "ftp.example";
    item.FTPParams()->FTPPath = QStringLiteral("pub/x");
    item.RegistryParams()->Key = QStringLiteral("HKEY_CURRENT_USER\\Software");
    item.RemoteWSParams()->GetRemoteWSConnectionParams()->Host = "ws1";
    item.RemoteWSParams()->RemoteWSPath = QStringLiteral("C:\\share");
    item.GroupTitle = QStringLiteral("Mail");
    item.CustomTitle = QStringLiteral("Inbox");

    struct Case { TZVBBSItemType type; TZEVBSyncType sync; QString text; };
    // For biRegistry the group and custom titles win over the key, which is set as well. For
    // biSync the left side is the first folder, and SyncType picks the right side: the second
    // folder, or the FTP parameters for syncLocalFTP. The FTP path has no leading slash, so one is
    // put between host and path. biUndefined gives an empty text although the fields are filled.
    const Case cases[] = {
        {biRegistry, syncLocalLocal, "Mail\\Inbox"},
        {biFTPFiles, syncLocalLocal, "ftp://ftp.example/pub/x"},
        {biSync, syncLocalLocal, "C:\\a <=> C:\\b"},
        {biSync, syncLocalFTP, "C:\\a <=> ftp://ftp.example/pub/x"},
        {biPlugin, syncLocalLocal, "Mail\\Inbox"},
        {biRemoteWS, syncLocalLocal, "Remote:\\\\ws1\\C:\\share"},
        {biUndefined, syncLocalLocal, ""},
    };
    for (const Case& c : cases) {
        item.SetBIType(c.type);
        item.SyncParams()->SyncType = c.sync;
        EXPECT_EQ(item.GetDescription(), c.text) << int(c.type);
    }
    // Group path without a group title: the storage group's title, with the subgroup.
    item.SetBIType(biFiles);
    item.GroupTitle.clear();
    item.Group = QStringLiteral("$_Outlook");
    item.SubGroup = QStringLiteral("PST");
    EXPECT_EQ(item.GetDescription(), QStringLiteral("$_Outlook\\PST\\Inbox"));
    // "$BACKUP" is a known group and is replaced by its title, while "$_Outlook" above appears as
    // written. A group that is neither comes out as "[UNKNOWN]", as the lower-case spelling below
    // shows.
    item.Group = QStringLiteral("$BACKUP");
    EXPECT_EQ(item.GetDescription(), QStringLiteral("Standard Items\\PST\\Inbox"));
    item.Group = QStringLiteral("$backup"); // exact comparison
    EXPECT_EQ(item.GetDescription(), QStringLiteral("[UNKNOWN]\\PST\\Inbox"));
    // Files: the custom title, else the path; no type gives nothing.
    item.FolderParams()->FileType = ftFile;
    // With ftFile the group and subgroup, both still set, no longer take part: the custom title
    // stands alone, and once it is cleared the path "C:\a" takes its place.
    EXPECT_EQ(item.GetDescription(), QStringLiteral("Inbox"));
    item.CustomTitle.clear();
    EXPECT_EQ(item.GetDescription(), QStringLiteral("C:\\a"));
    item.FolderParams()->FileType = ftNone;
    EXPECT_EQ(item.GetDescription(), QString());

    // Both titles are empty by now, so the registry item falls back to its key behind the prefix
    // "Registry\". Group and SubGroup still hold values but do not count here.
    item.SetBIType(biRegistry);
    EXPECT_EQ(item.GetDescription(), QStringLiteral("Registry\\HKEY_CURRENT_USER\\Software"));
    // A registry item has no filters, so callers get a null pointer and must check it before use.
    EXPECT_EQ(item.GetFilterOptions(), nullptr);
    EXPECT_FALSE(item.GetIncludeProfileFilters());
    item.SetBIType(biFTPFiles);
    EXPECT_EQ(item.GetFilterOptions(), item.FTPParams()->GetFilterOptions());
    item.SetBIType(biRemoteWS);
    // The switch belongs to the parameters of one kind. GetIncludeProfileFilters() reads the one
    // of the current type, so turning it off for the remote parameters shows only while the type
    // is biRemoteWS.
    item.RemoteWSParams()->IncludeProfileFilters = false;
    EXPECT_EQ(item.GetFilterOptions(), item.RemoteWSParams()->GetFilterOptions());
    EXPECT_FALSE(item.GetIncludeProfileFilters());
    EXPECT_TRUE(item.GetGroupIcon().isNull());
}

TEST(BackupItem, XmlRoundTripKeepsParametersAndPasswords)
{
    TBackupItem item;
    item.ItemID = "ZEVBI1";
    item.SetBIType(biSync);
    item.FolderParams()->SetPath(QStringLiteral("C:\\l\u00e9ft"));
    item.FolderParams()->SetNetPassword(QStringLiteral("s3cret"));
    item.FolderParams2()->SetPath(QStringLiteral("C:\\right"));
    // 5000000000 is above 4294967296 (2 to the power of 32), so the value survives only if writing
    // and reading both use 64 bits.
    item.SyncParams()->SyncIgnoreSizeDiff = 5000000000LL;
    item.SyncParams()->CopyPolicyNoCat = optCopyRL;
    item.FolderParams()->GetFilterOptions()->GetFirstExcludeFilter()->GetMasks()->Add()->FileExts = "*.tmp";
    item.GetComment()->Add(QStringLiteral("line <1> & 2"));
    // The field holds the password in its stored form, which must differ from the plain text;
    // GetNetPassword() below turns it back.
    EXPECT_NE(item.FolderParams()->NetPasswordEnc, QByteArray("s3cret"));

    TBackupItems items;
    // GetXMLBody() gives the content without the enclosing element, so the collection and item
    // tags have to be supplied here for LoadFromXML() to find one item.
    items.LoadFromXML("<BackupItems><BackupItem>" + item.GetXMLBody() + "</BackupItem></BackupItems>");
    ASSERT_EQ(items.Count(), 1);
    const TBackupItem* copy = items.GetItem(0);
    // Comparing the two bodies covers every value that is written out. The checks below then show
    // that the values read back are right too, since a field lost on writing would be missing from
    // both texts.
    EXPECT_EQ(copy->GetXMLBody(), item.GetXMLBody());
    EXPECT_EQ(copy->FolderParams()->RealPath, QStringLiteral("C:\\l\u00e9ft"));
    EXPECT_EQ(copy->FolderParams()->GetNetPassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(copy->SyncParams()->SyncIgnoreSizeDiff, 5000000000LL);
    EXPECT_EQ(copy->GetComment()->Strings(0), QStringLiteral("line <1> & 2"));
}

TEST(BackupItem, OmitsUnusedParametersOnlyWhileAsked)
{
    TBackupItem item;
    item.FolderParams()->FileType = ftFile;
    // What counts as unused follows from the type and, for biFiles, from the file type: a single
    // file has nothing to filter, so its folder parameters are written without FilterOptions.
    item.SetOmitUnusedParams(true);
    QByteArray xml = item.GetXMLBody();
    // The closing bracket matters in these searches: without it "<FolderParams" would also match
    // "<FolderParams2>".
    EXPECT_TRUE(xml.contains("<FolderParams>"));
    EXPECT_FALSE(xml.contains("<FilterOptions>"));
    for (const char* tag : {"<FolderParams2>", "<RegistryParams>", "<FTPParams>", "<RemoteWSParams>", "<SyncParams>"})
        EXPECT_FALSE(xml.contains(tag)) << tag;
    EXPECT_TRUE(xml.contains("<PluginItemDefinition>"));

    item.SetBIType(biRegistry);
    // Asked for again after the type has changed, so that the selection is made for biRegistry;
    // the test does not rely on the earlier request carrying over.
    item.SetOmitUnusedParams(true);
    xml = item.GetXMLBody();
    EXPECT_TRUE(xml.contains("<RegistryParams>"));
    for (const char* tag : {"<FolderParams>", "<FolderParams2>", "<FTPParams>", "<RemoteWSParams>", "<SyncParams>"})
        EXPECT_FALSE(xml.contains(tag)) << tag;

    // The type is still biRegistry, yet the elements of the other kinds return. Omission changes
    // only the text written while it is on.
    item.SetOmitUnusedParams(false);
    xml = item.GetXMLBody();
    for (const char* tag : {"<FolderParams>", "<FolderParams2>", "<FTPParams>", "<RemoteWSParams>", "<SyncParams>",
                            "<FilterOptions>"})
        EXPECT_TRUE(xml.contains(tag)) << tag;
    EXPECT_NE(item.FolderParams()->GetFilterOptions(), nullptr); // the objects stay
}

TEST(Filters, DescriptionLines)
{
    TBackupFilterItem f;
    // FilterFiles is on by default, but the heading "Files:" appears only once some criterion is
    // enabled; until then the whole text is empty.
    EXPECT_EQ(f.GetDescription(), QString());

    f.MasksEnabled = true;
    f.GetMasks()->Add()->FileExts = QStringLiteral("*.txt,*.doc");
    EXPECT_EQ(f.GetDescription(), QStringLiteral("Files:  Mask: *.txt,*.doc"));

    // Switching the masks off hides them without removing them, which is why the same mask text is
    // back at the end of this test.
    f.MasksEnabled = false;
    f.AttributesEnabled = true;
    f.AttributeHidden = f.AttributeSystem = true;
    f.FilterFolders = true;
    EXPECT_EQ(f.GetDescription(), QStringLiteral("Files and Folders:  Attributes:  Hidden and  System"));

    f.AttributesEnabled = false;
    f.FilterFiles = false;
    // This flag stays on from here. Its criterion shows up as soon as FilterFiles is set again
    // further down, without being enabled a second time.
    f.SizeFilterEnabled = true; // folders only: no size line
    f.DateFilterEnabled = true;
    f.DateFilter1RelationShip = valueBigger;
    f.DateFilter1Days = 7;
    f.DateFilter2Enabled = true;
    f.DateFilter2RelationShip = valueSmallerOrEqual;
    f.DateFilter2Days = 30;
    EXPECT_EQ(f.GetDescription(), QStringLiteral("Folders:  Date modified > 7 days and Date modified <= 30 days"));

    f.DateFilterEnabled = false;
    f.FilterFiles = true;
    f.FilterFolders = false;
    // No relation is set for the first size, so the "<>" in the expected text is the default one.
    f.SizeFilter1Size = 100;
    f.SizeFilter2Enabled = true;
    f.SizeFilter2RelationShip = valueEqual;
    f.SizeFilter2Size = 5;
    EXPECT_EQ(f.GetDescription(), QStringLiteral("Files:  Size <> 100 bytes and Size = 5 bytes"));

    f.MasksEnabled = true;
    // The mask part ends with a space and a CR LF pair before the next criterion, whereas the two
    // size conditions are joined by "and" on one line.
    EXPECT_EQ(f.GetDescription(),
              QStringLiteral("Files:  Mask: *.txt,*.doc \r\nSize <> 100 bytes and Size = 5 bytes"));
}

TEST(Filters, MasksTextAndFirstFilters)
{
    TZEVFileMaskCollection masks;
    EXPECT_EQ(masks.GetMasksText(), QString());
    // The trailing comma is deliberate input: joining must not double it, so "*.a," and "*.b" give
    // "*.a,*.b".
    masks.Add()->FileExts = QStringLiteral("*.a,");
    masks.Add()->FileExts = QStringLiteral("*.b");
    masks.Add()->FileExts = QStringLiteral("*.c");
    EXPECT_EQ(masks.GetMasksText(), QStringLiteral("*.a,*.b,*.c"));

    TBackupFilterOptions options;
    EXPECT_TRUE(options.FullPathExcludeFiltersEnabled);
    // Asking for the first filter of an empty list adds one, so the count goes from 0 to 1. A
    // second call returns the same object, and the exclude list, which was not asked, stays empty.
    TBackupFilterItem* first = options.GetFirstIncludeFilter();
    EXPECT_EQ(options.GetIncludeFilters()->Count(), 1);
    EXPECT_TRUE(first->FilterFiles);
    EXPECT_EQ(options.GetFirstIncludeFilter(), first);
    EXPECT_EQ(options.GetIncludeFilters()->Count(), 1);
    EXPECT_EQ(options.GetExcludeFilters()->Count(), 0);

    options.GetIncludeFilters()->FiltersEnabled = true;
    first->SizeFilter1Size = 1LL << 40;
    TBackupFilterOptions copy;
    copy.LoadFromXML(options.GetXML());
    EXPECT_TRUE(copy.GetIncludeFilters()->FiltersEnabled);
    EXPECT_EQ(copy.GetIncludeFilters()->GetItem(0)->SizeFilter1Size, 1LL << 40);
}

TEST(ArchiveItem, CompressionPercent)
{
    struct Case { qint64 size, compressed; int percent; };
    // The expected values follow from dividing the compressed size by a hundredth of the size,
    // both in whole numbers: 1099 / 100 is 10 and 549 / 10 is 54, where 549 * 100 / 1099 would
    // give 49. Below 100 bytes that hundredth is 0, and the result is 100 instead of a division by
    // zero. Growth is capped: 2000 / 10 is 200 and becomes 100.
    const Case cases[] = {{50, 10, 100}, {0, 0, 100}, {1000, 250, 25}, {1000, 2000, 100}, {1099, 549, 54}};
    for (const Case& c : cases) {
        TArchiveItem a;
        a.Size = c.size;
        a.CompressedSize = c.compressed;
        EXPECT_EQ(a.GetCompressionPercent(), c.percent) << c.size << " " << c.compressed;
    }
}

TEST(ArchiveItem, FileNamesBesideTheArchive)
{
    TArchiveItem a;
    a.FileName = QStringLiteral("Backup 2024.01.zip");
    a.LogFormat = logfHTML;
    EXPECT_EQ(a.GetCatalogFileName(), QString()); // storeUnknown
    EXPECT_EQ(a.GetDisplayName(), QString());
    a.StorageType = storeCompress;
    // Only the last extension is exchanged: the dot in "2024.01" stays. A name with no dot, such
    // as "Backup_1" below, gets the extension appended.
    EXPECT_EQ(a.GetCatalogFileName(), QStringLiteral("Backup 2024.01.acd"));
    EXPECT_EQ(a.GetLogFileName(), QStringLiteral("Backup 2024.01.html"));
    a.StorageType = storeFlat;
    a.FileName = QStringLiteral("Backup_1");
    EXPECT_EQ(a.GetCatalogFileName(), QStringLiteral("Backup_1.acd"));
    a.LogFormat = logfText;
    EXPECT_EQ(a.GetLogFileName(), QStringLiteral("Backup_1.txt"));
    a.LogFormat = logfNone;
    EXPECT_EQ(a.GetLogFileName(), QString());
    EXPECT_EQ(a.GetVolumeCountText(), QStringLiteral("-"));

    a.StorageType = storeCompress;
    a.AIType = arch7Zip;
    a.FileName = QStringLiteral("B.7z.001");
    EXPECT_EQ(a.GetDisplayName(), QStringLiteral("B.7z.001"));
    // A compressed archive with no volumes listed counts as one, whereas flat storage above gives
    // "-". Once volumes are listed, their number is used.
    EXPECT_EQ(a.GetVolumeCountText(), QStringLiteral("1"));
    // The volume size decides whether ".001" is a volume number: at its default the full name is
    // shown, and with a size set the display name drops that ending.
    a.VolumeSize = 65536;
    EXPECT_EQ(a.GetDisplayName(), QStringLiteral("B.7z"));
    a.GetArchiveVolumeCollection()->Add()->Path = QStringLiteral("B.7z.001");
    a.GetArchiveVolumeCollection()->Add()->Path = QStringLiteral("B.7z.002");
    EXPECT_EQ(a.GetVolumeCount(), 2);
    EXPECT_EQ(a.GetVolumeCountText(), QStringLiteral("2"));
}

TEST(ArchiveItem, StoredSizeAndPasswordText)
{
    TArchiveItem a;
    a.Size = 1000;
    a.CompressedSize = 400;
    // The storage type is still storeUnknown, so the stored size is 0 although both sizes are
    // known.
    EXPECT_EQ(a.GetStoredSize(), 0);
    a.StorageType = storeFlat;
    EXPECT_EQ(a.GetStoredSize(), 1000);
    // Flat storage counts the plain size of 1000 except for archEncrypted, where the compressed
    // size of 400 applies, as it does for storeCompress.
    a.AIType = archEncrypted;
    EXPECT_EQ(a.GetStoredSize(), 400);
    a.StorageType = storeCompress;
    EXPECT_EQ(a.GetStoredSize(), 400);

    struct Case { TZVBAItemType type; bool has, hasH; QString stored, storedH, text; };
    // Folder and unknown types give "N/A" whatever the flags say. Otherwise a password counts if
    // its flag is set or one is stored, as the first archSQX row shows. The header part depends on
    // the type: archZip has none, archSQX accepts the flag or a stored header password, and
    // arch7Zip goes by the flag, so a stored "h" alone still gives "Yes".
    const Case cases[] = {
        {archFolder, true, true, "p", "", "N/A"},
        {archUnknown, true, false, "", "", "N/A"},
        {archZip, false, false, "", "", "Absent"},
        {archZip, true, true, "", "h", "Yes"},
        {archSQX, false, false, "p", "", "Yes"},
        {archSQX, false, true, "p", "", "Yes/Header"},
        {archSQX, true, false, "", "h", "Yes/Header"},
        {arch7Zip, true, true, "", "", "Yes/Header"},
        {arch7Zip, true, false, "", "h", "Yes"},
    };
    for (const Case& c : cases) {
        TArchiveItem b;
        b.AIType = c.type;
        b.HasPassword = c.has;
        b.HasHPassword = c.hasH;
        b.SetCompPassword(c.stored);
        b.SetCompHPassword(c.storedH);
        EXPECT_EQ(b.GetPasswordText(), c.text) << int(c.type) << c.has << c.hasH;
    }
}

TEST(ArchiveItem, AssignCopiesValuesCommentAndVolumes)
{
    TArchiveItem a;
    a.FileName = QStringLiteral("x.zip");
    a.BackupType = bkDifferential;
    a.Size = 1LL << 33;
    a.JobInitiator = jiZEVSchedule;
    a.SetEncPassword(QStringLiteral("pw"));
    a.GetComment()->Add(QStringLiteral("c1"));
    a.GetArchiveVolumeCollection()->Add()->Path = QStringLiteral("x.z01");
    TArchiveItem b;
    // The target starts with a line of its own, so the comparison with "c1" alone shows that
    // Assign() replaces the comment instead of adding to it.
    b.GetComment()->Add(QStringLiteral("old"));
    b.Assign(a);
    EXPECT_EQ(b.GetXMLBody(), a.GetXMLBody());
    EXPECT_EQ(b.GetEncPassword(), QStringLiteral("pw"));
    EXPECT_EQ(b.GetComment()->Items(), QStringList{QStringLiteral("c1")});
    EXPECT_EQ(b.GetArchiveVolumeCollection()->Count(), 1);
    EXPECT_NE(b.Catalog(), nullptr);

    TArchiveItems items;
    items.Add()->BackupType = bkIncremental;
    items.Add()->BackupType = bkFull;
    items.Add()->BackupType = bkIncremental;
    EXPECT_EQ(items.CountOfType(bkIncremental), 2);
    EXPECT_EQ(items.CountOfType(bkDifferential), 0);
}

} // namespace profileitems_test
