// The comparison's scans of two folders: filters with their reasons for a preview, excluded and
// switched-off sub-folders, recorded state, validation messages and a stop.
#include "jobs_sync_testutil.h"

#include "foundation/zevgeneralprogress.h"
#include "platform/dostime.h"
#include "profile/zevbcatalog.h"

namespace sync_scan_test {

using namespace synctest;

namespace {

// Adds two helpers to SyncFixture: one loads a profile back from disk, the other indexes a scan
// result by path, so the tests can name entries without knowing their position in the list.
class SyncScan : public SyncFixture {
protected:
    // The item of a saved profile, loaded again.
    struct Loaded {
        // Item is obtained from this set, so the two are handed around together and the set has to
        // outlive each use of Item.
        std::unique_ptr<TBackupSet> Set;
        TBackupItem* Item = nullptr;
    };
    // Goes through the saved file, so a test sees what the profile really stores. A failed load is
    // reported with EXPECT because gtest's ASSERT macros need a function that returns void.
    Loaded Load(const QString& profile)
    {
        Loaded l;
        l.Set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(l.Set->LoadProfileData());
        l.Item = l.Set->GetBackupItem(0);
        return l;
    }
    // The trailing backslash keeps a folder apart from a file of the same name, and QMap returns
    // its keys sorted, so they can be compared with a fixed list. The values point into the list
    // and are of use until it is filled again.
    static QMap<QString, const TSyncSortItem*> ByPath(const TSyncList& list)
    {
        QMap<QString, const TSyncSortItem*> out;
        for (int i = 0; i < list.Count(); ++i)
            out.insert(list.Items(i)->RelativePath() + (list.Items(i)->IsFolder ? "\\" : ""), list.Items(i));
        return out;
    }
};

TEST_F(SyncScan, FiltersReasonsAndSubFolders)
{
    const QString left = Posix("L"), right = Posix("R");
    // Each file holds its own relative path as content, which makes the left keep/c.txt 10 bytes
    // long against 5 bytes on the right.
    for (const char* rel : {"a.txt", "b.bin", "keep/c.txt", "skipme/d.txt", "keep/deeper/e.txt"}) {
        QDir().mkpath(QFileInfo(left + "/" + rel).path());
        WriteFile(left + "/" + rel, rel);
    }
    QDir().mkpath(right + "/keep");
    WriteFile(right + "/keep/c.txt", "other");
    WriteFile(right + "/only-right.txt", "r");
    // The hook has to be in place before SyncProfile runs, since the scans see these filters
    // through the profile that is loaded back afterwards.
    Customise = [](TBackupItem& item) {
        TBackupFilterOptions* f = item.FolderParams()->GetFilterOptions();
        f->GetIncludeFilters()->FiltersEnabled = true;
        TBackupFilterItem* txt = f->GetIncludeFilters()->Add();
        txt->MasksEnabled = true;
        txt->GetMasks()->Add()->FileExts = "*.TXT"; // masks ignore case
        f->GetExcludeFilters()->FiltersEnabled = true;
        TBackupFilterItem* skip = f->GetExcludeFilters()->Add();
        // This mask is tested against folder names and not against files. skipme/d.txt passes the
        // include mask and is still lost, because its folder is skipped.
        skip->FilterFiles = false;
        skip->FilterFolders = true;
        skip->MasksEnabled = true;
        skip->GetMasks()->Add()->FileExts = "skipme";
    };
    const QString profile = SyncProfile("Scan", left, right);
    Loaded l = Load(profile);
    TZEVSyncManager manager;
    TSyncList list;
    std::atomic<bool> cancel{false};

    // The run's view: included entries only.
    ASSERT_EQ(manager.BuildSyncList(l.Set.get(), l.Item, false, true, nullptr, nullptr, cancel, &list), 0);
    auto run = ByPath(list);
    // b.bin fails the include mask. The folders are listed although the mask does not match their
    // names, and only-right.txt shows that the right side is scanned under the same filters.
    EXPECT_EQ(run.keys(), QStringList({"a.txt", "keep\\", "keep\\c.txt", "keep\\deeper\\", "keep\\deeper\\e.txt",
                                       "only-right.txt"}));
    EXPECT_TRUE(run["keep\\c.txt"]->LeftExists && run["keep\\c.txt"]->RightExists);
    // Five bytes is the length of "other". A mix-up of the sides would give 10.
    EXPECT_EQ(run["keep\\c.txt"]->RightSize, 5);
    EXPECT_TRUE(run["only-right.txt"]->RightExists && !run["only-right.txt"]->LeftExists);

    // The preview's view: excluded entries too, with the reason when a window is given.
    TZEVHeadlessGeneralProgress window;
    // The list is filled anew, not appended to, so the pointers in run are not used after this
    // call.
    ASSERT_EQ(manager.BuildSyncList(l.Set.get(), l.Item, true, true, nullptr, &window, cancel, &list), 0);
    auto preview = ByPath(list);
    ASSERT_TRUE(preview.contains("b.bin"));
    EXPECT_EQ(preview["b.bin"]->Included, 0);
    EXPECT_FALSE(preview["b.bin"]->Reason.isEmpty());
    EXPECT_EQ(preview["a.txt"]->Included, 1);
    // An excluded folder stays out of the preview together with its content, unlike the filtered
    // file b.bin, which is listed with Included 0.
    EXPECT_FALSE(preview.contains("skipme\\"));
    EXPECT_FALSE(preview.contains("skipme\\d.txt"));
    EXPECT_FALSE(window.Calls().filter("Scanning: ").isEmpty());

    // Without sub-folders nothing below the roots is listed.
    Customise = [](TBackupItem& item) { item.FolderParams()->SubFolders = false; };
    // The profile is saved again under the same name with a hook that sets no filters, which is
    // why b.bin now counts as included. The folder keep is itself missing, not just its content.
    Loaded flat = Load(SyncProfile("Scan", left, right));
    ASSERT_EQ(manager.BuildSyncList(flat.Set.get(), flat.Item, false, true, nullptr, nullptr, cancel, &list), 0);
    EXPECT_EQ(ByPath(list).keys(), QStringList({"a.txt", "b.bin", "only-right.txt"}));

    // A raised flag stops the scan.
    cancel = true;
    // A stopped scan still returns 0, so the return value does not tell a stop from a finished
    // scan. The three entries of the previous scan are gone as well.
    ASSERT_EQ(manager.BuildSyncList(l.Set.get(), l.Item, false, true, nullptr, nullptr, cancel, &list), 0);
    EXPECT_EQ(list.Count(), 0);
}

// A catalog row belongs to a scanned file when both the item's ID and the path in its exact case
// agree. Three rows that differ in one of these are stored, and the size tells which one was
// taken.
TEST_F(SyncScan, RecordedStateIsLoadedForFiles)
{
    const QString left = Posix("L"), right = Posix("R");
    QDir().mkpath(left + "/sub");
    WriteFile(left + "/sub/x.txt", "x");
    const QString profile = SyncProfile("State", left, right);
    {
        // The inner block ends the catalog object's life before the profile is loaded and scanned.
        TZEVBMainCatalog catalog;
        // The catalog lies beside the profile under the same name with the extension .mcd, which
        // is where the scan picks up its rows.
        catalog.FileName = ChangeFileExt(profile, ".mcd");
        ASSERT_FALSE(catalog.OpenMainCatalog());
        TZEVBSyncInfo row;
        row.ItemID = "sync-item-1";
        row.Path = "sub\\x.txt";
        row.LeftExists = true;
        // The real file is 1 byte long, so a recorded size of 7 can come from this row and not
        // from the disk.
        row.LeftSize = 7;
        // DOS times count in steps of two seconds. The even 10 seconds survive the conversion both
        // ways, while 11 could not be compared for equality below.
        row.LeftDate = int32_t(zevb::platform::DateTimeToDos(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10))));
        row.RightExists = true;
        row.LastSync = row.LeftDate;
        ASSERT_TRUE(catalog.AddSyncRow(row));
        // Same path under a foreign item: a lookup by path alone could return 99.
        row.ItemID = "another-item";
        row.LeftSize = 99;
        ASSERT_TRUE(catalog.AddSyncRow(row));
        row.ItemID = "sync-item-1";
        row.Path = "sub\\X.txt"; // a case twin's row is not this file's
        row.LeftSize = 55;
        ASSERT_TRUE(catalog.AddSyncRow(row));
    }
    Loaded l = Load(profile);
    TZEVSyncManager manager;
    TSyncList list;
    std::atomic<bool> cancel{false};
    ASSERT_EQ(manager.BuildSyncList(l.Set.get(), l.Item, false, true, nullptr, nullptr, cancel, &list), 0);
    const TSyncSortItem* x = manager.FindSortItem(&list, "sub\\x.txt");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->HasRecord);
    EXPECT_EQ(x->RecLeftSize, 7);
    EXPECT_TRUE(x->RecRightExists);
    EXPECT_EQ(zevb::platform::TDateTimeToDateTime(x->RecLeftDate), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10)));
    EXPECT_EQ(x->LastSyncTime, x->RecLeftDate);
    // FindSortItem takes a folder's path without the trailing backslash that ByPath adds to its
    // keys.
    const TSyncSortItem* folder = manager.FindSortItem(&list, "sub");
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(folder->HasRecord);
}

TEST_F(SyncScan, ValidationMessages)
{
    struct Case {
        // An empty message means that the item has to pass. Otherwise message is the start of the
        // expected text, so "Left path: " leaves the rest of that text open.
        const char* name;
        std::function<void(TBackupItem&)> edit;
        QString message;
    };
    const QString left = W(Posix("L")), right = W(Posix("R"));
    QDir().mkpath(Posix("L"));
    QDir().mkpath(Posix("R"));
    const std::vector<Case> cases = {
        {"fine", [](TBackupItem&) {}, QString()},
        {"no left", [](TBackupItem& i) { i.FolderParams()->SetPath(QString()); }, "Left path is empty"},
        {"relative left", [](TBackupItem& i) { i.FolderParams()->SetPath("rel\\x"); }, "Left path is invalid."},
        {"missing left", [&](TBackupItem& i) { i.FolderParams()->SetPath(W(Posix("nope"))); }, "Left path: "},
        {"no right", [](TBackupItem& i) { i.FolderParams2()->SetPath(QString()); }, "Right path is empty."},
        {"relative right", [](TBackupItem& i) { i.FolderParams2()->SetPath("rel"); }, "Right path is invalid."},
        {"missing right", [&](TBackupItem& i) { i.FolderParams2()->SetPath(W(Posix("nope"))); }, "Right path: "},
        {"zip in a missing folder",
         [&](TBackupItem& i) {
             // For a zip file it is the containing folder that has to exist, and its absence has a
             // message of its own, different from that of a missing right folder.
             i.FolderParams2()->SetPath(W(Posix("nope/x.zip")));
             i.FolderParams2()->FileType = ftFile;
         },
         "Right path does not exist."},
        {"same", [&](TBackupItem& i) { i.FolderParams2()->SetPath(left + "\\"); }, "Left and right path are the same."},
        {"ftp without path",
         [](TBackupItem& i) {
             // FolderParams2 still holds a valid folder here. With the FTP type the right side is
             // taken from FTPPath, so the item counts as having no right path.
             i.SyncParams()->SyncType = syncLocalFTP;
             i.FTPParams()->FTPPath.clear();
         },
         "Right path is empty."},
        {"no action",
         [](TBackupItem& i) {
             TZEVSyncParams* p = i.SyncParams();
             // Both paths stay valid, so the message can only come from the six cleared actions.
             p->SyncUpdateLR = p->SyncUpdateRL = p->SyncCopyLR = p->SyncCopyRL = p->SyncDeleteLR = p->SyncDeleteRL = false;
         },
         "No action selected."},
    };
    TZEVSyncManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh item that starts out valid, so one case's change cannot reach
        // the next.
        TBackupItem item;
        item.SetBIType(biSync);
        item.FolderParams()->SetPath(left);
        item.FolderParams2()->SetPath(right);
        c.edit(item);
        // The preset text shows that a valid item empties the message and does not just leave it
        // untouched.
        QString message = "unset";
        manager.ValidateSyncItem(nullptr, &item, message);
        if (c.message.isEmpty())
            EXPECT_EQ(message, QString());
        else
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
    }
}

} // namespace

} // namespace sync_scan_test
