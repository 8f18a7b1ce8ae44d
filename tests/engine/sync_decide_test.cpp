// The decisions of the synchronisation comparison over a table of pairs: one side only, both
// sides, the tolerances of each right side, recorded state and its absence, and the copy policies.
#include "sync/zevsyncmanager.h"

#include "platform/dostime.h"
#include "profile/backupitem.h"

#include <functional>
#include <gtest/gtest.h>

namespace sync_decide_test {

namespace {

// Dates are TDateTime values, whole days with the time as a fraction, so .5 is noon and one second
// is 1/86400. Being on an even second, this date passes through Recorded unchanged.
constexpr double kDay = 46000.5; // a local date-time on an even second
constexpr double kSec = 1.0 / 86400.0;
constexpr double kMs = kSec / 1000.0;

enum Side { Folder, Zip, Ftp };

// A recorded row as the run writes it: at DOS resolution.
double Recorded(double date)
{
    namespace pf = zevb::platform;
    // DOS time has two-second steps, so the round trip loses the odd second and the milliseconds.
    // The recorded date of an untouched file can therefore differ from its live date by up to two
    // seconds, which must not be taken for a change.
    return pf::DateTimeToTDateTime(pf::DosToDateTime(pf::DateTimeToDos(pf::TDateTimeToDateTime(date), true)));
}

struct Case {
    const char* name;
    Side side;
    bool catalog;
    std::function<void(TZEVSyncParams&)> params;
    std::function<void(TSyncSortItem&)> entry;
    uint8_t expected;
};

// Both sides present, equal sizes, the given dates; no record.
auto Both(double left, double right, int64_t leftSize = 100, int64_t rightSize = 100)
{
    // Captured by value, because the parameters of Both are gone by the time the table's lambda is
    // called.
    return [=](TSyncSortItem& e) {
        e.LeftExists = e.RightExists = 1;
        e.LeftDate = left;
        e.RightDate = right;
        e.LeftSize = leftSize;
        e.RightSize = rightSize;
    };
}

// The record of the last run: both sides as given.
void Record(TSyncSortItem& e, double left, double right, int64_t leftSize = 100, int64_t rightSize = 100,
            bool leftExists = true, bool rightExists = true, double lastSync = 0)
{
    // Without HasRecord both sides of a pair count as changed, so rows about a change on one side
    // need this call. Sizes are kept exactly, and so a new size shows even within the same
    // two-second step.
    e.HasRecord = true;
    e.RecLeftExists = leftExists;
    e.RecRightExists = rightExists;
    e.RecLeftDate = Recorded(left);
    e.RecRightDate = Recorded(right);
    e.RecLeftSize = leftSize;
    e.RecRightSize = rightSize;
    // 0 means that no time is known and stays a plain 0; DOS dates start in 1980 and could not
    // hold it.
    e.LastSyncTime = lastSync == 0 ? 0 : Recorded(lastSync);
}

// Rows with NoOp run on the defaults of TZEVSyncParams, such as copying new files both ways and
// letting the newer side win, so a changed default shows up as failing rows.
auto NoOp = [](TZEVSyncParams&) {};

// The dated pairs lie on both sides of each limit. FTP takes 0.9 s as equal but not 1.1 s, ZIP
// takes 1.9 s but not 2.5 s, and two folders already differ at 0.9 s. With 2 s ignored the limit
// lies between 2.9 s and 3.1 s, so a started third second is still forgiven. Sizes 100 and 111
// exceed the 10 ignored bytes, but with matching dates neither side is newer and nothing is done.
TEST(SyncDecide, TableOfPairs)
{
    const double d = kDay;
    // For an unequal pair the record chooses the policy. If only one side has changed since, that
    // side is copied by default, even when it is the older one. If both have changed, the
    // both-changed policy compares them: d + 60 s against d + 90 s, both recorded at d, copies the
    // newer right side. If neither has changed, nothing is done.
    const std::vector<Case> cases = {
        // equality and tolerances
        {"same date and size", Folder, true, NoOp, Both(d, d), saEqual},
        {"900 ms apart, FTP: equal", Ftp, true, NoOp, Both(d, d + 900 * kMs), saEqual},
        {"900 ms apart, ZIP: equal", Zip, true, NoOp, Both(d + 900 * kMs, d), saEqual},
        {"1.9 s apart, ZIP (2-second DOS steps): equal", Zip, true, NoOp, Both(d + 1900 * kMs, d), saEqual},
        {"2.5 s apart, ZIP: not equal, newer left copied", Zip, true, NoOp, Both(d + 2500 * kMs, d), saCopyLR},
        {"1.1 s apart, FTP: not equal, newer right copied", Ftp, true, NoOp, Both(d, d + 1100 * kMs), saCopyRL},
        {"900 ms apart, two folders: newer left copied", Folder, true, NoOp, Both(d + 900 * kMs, d), saCopyLR},
        {"2.9 s apart with 2 s ignored: equal", Folder, true, [](TZEVSyncParams& p) { p.SyncIgnoreModifiedSecDiff = 2; },
         Both(d + 2900 * kMs, d), saEqual},
        {"3.1 s apart with 2 s ignored: copied", Folder, true, [](TZEVSyncParams& p) { p.SyncIgnoreModifiedSecDiff = 2; },
         Both(d + 3100 * kMs, d), saCopyLR},
        {"sizes 100/109 with 10 ignored: equal", Folder, true, [](TZEVSyncParams& p) { p.SyncIgnoreSizeDiff = 10; },
         Both(d, d, 100, 109), saEqual},
        {"sizes 100/111 with 10 ignored, same dates: newer policy has no answer", Folder, true,
         [](TZEVSyncParams& p) { p.SyncIgnoreSizeDiff = 10; }, Both(d, d, 100, 111), saNone},
        // no record: both sides count as changed
        {"no record, both differ: both-changed policy (newer right)", Folder, true, NoOp, Both(d, d + 10 * kSec),
         saCopyRL},
        {"no record, both differ, both-changed updates off", Folder, true,
         [](TZEVSyncParams& p) { p.SyncUpdateBothChanged = false; }, Both(d, d + 10 * kSec), saNone},
        {"no record, both differ, larger policy", Folder, true,
         [](TZEVSyncParams& p) { p.CopyPolicyBothChanged = optCopyLarger; }, Both(d, d + 10 * kSec, 500, 100), saCopyLR},
        {"no record, both differ, smaller policy", Folder, true,
         [](TZEVSyncParams& p) { p.CopyPolicyBothChanged = optCopySmaller; }, Both(d, d + 10 * kSec, 500, 100),
         saCopyRL},
        {"no record, both differ, older policy", Folder, true,
         [](TZEVSyncParams& p) { p.CopyPolicyBothChanged = optCopyOlder; }, Both(d, d + 10 * kSec), saCopyLR},
        // recorded state
        {"left changed since the record: left-changed policy", Folder, true, NoOp,
         [&](TSyncSortItem& e) { Both(d + 60 * kSec, d)(e); Record(e, d, d); }, saCopyLR},
        {"left changed, left updates off", Folder, true, [](TZEVSyncParams& p) { p.SyncUpdateLR = false; },
         [&](TSyncSortItem& e) { Both(d + 60 * kSec, d)(e); Record(e, d, d); }, saNone},
        {"right changed since the record: right-changed policy, even when older", Folder, true, NoOp,
         [&](TSyncSortItem& e) { Both(d, d - 60 * kSec)(e); Record(e, d, d); }, saCopyRL},
        {"only the size changed on the left (same 2-second step)", Folder, true, NoOp,
         [&](TSyncSortItem& e) { Both(d, d, 120, 100)(e); Record(e, d, d); }, saCopyLR},
        {"both changed since the record", Folder, true, NoOp,
         [&](TSyncSortItem& e) { Both(d + 60 * kSec, d + 90 * kSec)(e); Record(e, d, d); }, saCopyRL},
        {"odd second recorded as DOS: not a change", Folder, true, NoOp,
         [&](TSyncSortItem& e) { Both(d + 1 * kSec, d + 30 * kSec)(e); Record(e, d + 1 * kSec, d); }, saCopyRL},
        {"neither changed but unequal: no action", Folder, true, NoOp,
         [&](TSyncSortItem& e) { Both(d, d + 30 * kSec)(e); Record(e, d, d + 30 * kSec); }, saNone},
        {"FTP right 30 s after the last upload, left unchanged: equal", Ftp, true, NoOp,
         [&](TSyncSortItem& e) { Both(d, d + 40 * kSec)(e); Record(e, d, d + 10 * kSec, 100, 100, true, true, d + 10 * kSec); },
         saEqual},
        {"FTP right 30 s after the last upload, left changed: left wins", Ftp, true, NoOp,
         [&](TSyncSortItem& e) {
             // The right date is 30 s past the last run at d + 10 s and is still put down to that
             // upload; at 90 s it counts as a change. So only the left, 300 s past its record, has
             // changed.
             Both(d + 300 * kSec, d + 40 * kSec)(e);
             Record(e, d, d + 10 * kSec, 100, 100, true, true, d + 10 * kSec);
         },
         saCopyLR},
        {"FTP right 90 s after the last upload: a right change", Ftp, true, NoOp,
         [&](TSyncSortItem& e) { Both(d, d + 100 * kSec)(e); Record(e, d, d + 10 * kSec, 100, 100, true, true, d + 10 * kSec); },
         saCopyRL},
        {"FTP right within 60 s but its size changed: a right change", Ftp, true, NoOp,
         [&](TSyncSortItem& e) {
             // The date falls within the same allowance, but 150 bytes against the recorded 100
             // make this a change on the right all the same.
             Both(d, d + 40 * kSec, 100, 150)(e);
             Record(e, d, d + 10 * kSec, 100, 100, true, true, d + 10 * kSec);
         },
         saCopyRL},
        // one side only
        {"left only, copy L>R", Folder, true, NoOp, [&](TSyncSortItem& e) { e.LeftExists = 1; e.LeftDate = d; }, saCopyLR},
        {"left only and new, copy L>R off, delete R>L on: kept", Folder, true,
         [](TZEVSyncParams& p) { p.SyncCopyLR = false; p.SyncDeleteRL = true; },
         [&](TSyncSortItem& e) { e.LeftExists = 1; e.LeftDate = d; }, saNone},
        {"left only, was on the right at the last run: deleted on the left", Folder, true,
         [](TZEVSyncParams& p) { p.SyncCopyLR = false; p.SyncDeleteRL = true; },
         [&](TSyncSortItem& e) { e.LeftExists = 1; e.LeftDate = d; e.LeftSize = 100; Record(e, d, d); }, saDeleteLeft},
        {"left only, was on the right, but changed on the left since: kept", Folder, true,
         [](TZEVSyncParams& p) { p.SyncCopyLR = false; p.SyncDeleteRL = true; },
         [&](TSyncSortItem& e) { e.LeftExists = 1; e.LeftDate = d + 60 * kSec; e.LeftSize = 100; Record(e, d, d); }, saNone},
        {"left only, record says it was never on the right: kept", Folder, true,
         [](TZEVSyncParams& p) { p.SyncCopyLR = false; p.SyncDeleteRL = true; },
         [&](TSyncSortItem& e) {
             // Deleting on the left needs a record that the file was once on the right. Here the
             // right never had it, so deleting would lose the only copy. With both sides recorded
             // the result is saDeleteLeft, unless the left has changed since.
             e.LeftExists = 1; e.LeftDate = d; e.LeftSize = 100; Record(e, d, 0, 100, 0, true, false);
         },
         saNone},
        {"right only, copy R>L", Folder, true, NoOp, [&](TSyncSortItem& e) { e.RightExists = 1; e.RightDate = d; }, saCopyRL},
        {"right only, copy R>L off, delete L>R on, was on the left: deleted on the right", Ftp, true,
         [](TZEVSyncParams& p) { p.SyncCopyRL = false; p.SyncDeleteLR = true; },
         [&](TSyncSortItem& e) { e.RightExists = 1; e.RightDate = d; e.RightSize = 100; Record(e, d, d); }, saDeleteRight},
        {"right only and new, delete L>R on: kept", Zip, true,
         [](TZEVSyncParams& p) { p.SyncCopyRL = false; p.SyncDeleteLR = true; },
         [&](TSyncSortItem& e) { e.RightExists = 1; e.RightDate = d; }, saNone},
        {"right only, nothing allowed", Folder, true, [](TZEVSyncParams& p) { p.SyncCopyRL = false; },
         [&](TSyncSortItem& e) { e.RightExists = 1; e.RightDate = d; }, saNone},
        {"folder only on the right, delete L>R: deleted (if empty)", Folder, true,
         [](TZEVSyncParams& p) { p.SyncCopyRL = false; p.SyncDeleteLR = true; },
         [&](TSyncSortItem& e) { e.IsFolder = 1; e.RightExists = 1; }, saDeleteRight},
        {"folder on both sides", Folder, true, NoOp, [&](TSyncSortItem& e) { e.IsFolder = 1; e.LeftExists = e.RightExists = 1; },
         saNone},
        // without the catalog
        {"no catalog: left only", Folder, false, NoOp, [&](TSyncSortItem& e) { e.LeftExists = 1; }, saCopyLR},
        {"no catalog: left only, delete R>L", Folder, false,
         [](TZEVSyncParams& p) { p.SyncCopyLRNoCat = false; p.SyncDeleteRLNoCat = true; },
         [&](TSyncSortItem& e) { e.LeftExists = 1; }, saDeleteLeft},
        {"no catalog: right only, delete L>R", Folder, false,
         [](TZEVSyncParams& p) { p.SyncCopyRLNoCat = false; p.SyncDeleteLRNoCat = true; },
         [&](TSyncSortItem& e) { e.RightExists = 1; }, saDeleteRight},
        {"no catalog: differing pair, newer policy", Folder, false, NoOp, Both(d + 5 * kSec, d), saCopyLR},
        {"no catalog: update flag is not consulted", Folder, false, [](TZEVSyncParams& p) { p.SyncUpdateNoCat = false; },
         Both(d, d + 5 * kSec), saCopyRL},
        {"no catalog: equal pair", Zip, false, NoOp, Both(d, d + 1500 * kMs), saEqual},
        {"no catalog: fixed direction", Folder, false, [](TZEVSyncParams& p) { p.CopyPolicyNoCat = optCopyRL; },
         Both(d + 5 * kSec, d), saCopyRL},
        {"no catalog: policy none", Folder, false, [](TZEVSyncParams& p) { p.CopyPolicyNoCat = optCopyNone; },
         Both(d + 5 * kSec, d), saNone},
    };
    TZEVSyncManager manager;
    for (const Case& c : cases) {
        // Puts the row's name into a failure message; the remaining rows still run.
        SCOPED_TRACE(c.name);
        TBackupItem item;
        item.SetBIType(biSync);
        TZEVSyncParams& p = *item.SyncParams();
        // Without the catalog the rows change the settings ending in NoCat, and a file on one side
        // only can be deleted with no record to back it.
        p.UseSyncCatalog = c.catalog;
        // FTP is told by SyncType. ZIP and folder share syncLocalLocal and differ in FileType,
        // where ftFile makes the right side a ZIP file.
        p.SyncType = c.side == Ftp ? syncLocalFTP : syncLocalLocal;
        item.FolderParams2()->FileType = c.side == Zip ? ftFile : ftFolder;
        c.params(p);
        // Rows set only the fields they need and rely on the rest starting out cleared: a
        // left-only row never resets RightExists, nor a row without a record HasRecord.
        TSyncSortItem e;
        e.Name = QStringLiteral("a.txt");
        c.entry(e);
        // Cast to int so that a failure prints numbers; GoogleTest shows a uint8_t as a character.
        EXPECT_EQ(int(manager.DecideSyncAction(nullptr, &item, &e)), int(c.expected));
    }
}

TEST(SyncDecide, ListIndexMatchesExactNamesAndSortsFoldersFirst)
{
    TSyncList list;
    auto add = [&](const char* folder, const char* name, bool isFolder, bool index) {
        TSyncSortItem* e = TZEVSyncManager::NewSyncSortItem();
        e->RelFolder = QString::fromUtf8(folder);
        e->Name = QString::fromUtf8(name);
        e->IsFolder = isFolder;
        list.AddItem(e, index);
        return e;
    };
    TSyncSortItem* lower = add("", "readme", false, true);
    TSyncSortItem* upper = add("", "README", false, true);
    // RelFolder carries its own trailing backslash, which gives the path sub\x.
    add("sub\\", "x", false, true);
    add("", "sub", true, true);
    add("", "zz", false, false);
    EXPECT_EQ(TZEVSyncManager::FindSortItem(&list, "readme"), lower);
    EXPECT_EQ(TZEVSyncManager::FindSortItem(&list, "README"), upper);
    // A spelling that fits neither entry finds nothing: a fallback that ignored case could pair up
    // two different files.
    EXPECT_EQ(TZEVSyncManager::FindSortItem(&list, "Readme"), nullptr);
    EXPECT_EQ(TZEVSyncManager::FindSortItem(&list, "zz"), nullptr); // right entries are not indexed
    list.Sort();
    QStringList order;
    for (int i = 0; i < list.Count(); ++i)
        order << list.Items(i)->RelativePath();
    // Entries directly in the root come first, the folder before the files, then the content of
    // sub. README stands before readme though it was added later, and zz is sorted although it is
    // not indexed.
    EXPECT_EQ(order, QStringList({"sub", "README", "readme", "zz", "sub\\x"}));
}

TEST(SyncDecide, SafeRelativePaths)
{
    // Refused are the parts . and .., a drive, a leading or trailing backslash, an empty part, an
    // empty path and a forward slash, since the backslash is the separator here.
    for (const char* bad : {"..\\x", "C:", "a\\..\\..\\x", "\\etc\\passwd", "/etc/passwd", "C:\\x", "a\\\\b", "a/b", "", "a\\",
                            ".\\a", "a\\.\\b", "a\\."})
        EXPECT_FALSE(TZEVSyncManager::IsSafeRelativePath(QString::fromUtf8(bad))) << bad;
    // Dots are refused only as a whole part, so ..a and a.. pass, and a colon alone does not make
    // a drive: x:y passes where C:\x does not.
    for (const char* good : {"a", "a\\b.txt", "x:y", "..a", "a..", "caf\xc3\xa9\\\xe6\x97\xa5.txt"})
        EXPECT_TRUE(TZEVSyncManager::IsSafeRelativePath(QString::fromUtf8(good))) << good;
}

} // namespace

} // namespace sync_decide_test
