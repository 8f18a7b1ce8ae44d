/*
 * Runs a table of filter cases against profile and item options, first on one thread and then on
 * eight threads sharing the same options. Cases() describes each row, its Setup fills the options
 * owned by a Built, and Check evaluates that Built through IsFolderIncluded or IsFileIncluded and
 * returns an empty string when all is as expected. The options are written only while the Built
 * records are made; afterwards they are only read, which is what lets the threads share them
 * without a lock. Two further tests call the relation, date and single-filter functions directly.
 */
#include "dostime.h"
#include "zevbfilters.h"

#include <QDate>
#include <QLocale>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zevbfilters_test {

namespace {

// One filter with masks (a null text: masks off), added to the include or exclude list, which
// is switched on.
TBackupFilterItem* AddFilter(TBackupFilterOptions& options, bool include, const QString& masks = QString(),
                             bool files = true, bool folders = false)
{
    TBackupFilterCollection* list = include ? options.GetIncludeFilters() : options.GetExcludeFilters();
    // Every call switches the list on, so a case that wants it off has to clear FiltersEnabled
    // after its last AddFilter for that list.
    list->FiltersEnabled = true;
    TBackupFilterItem* filter = list->Add();
    filter->FilterFiles = files;
    filter->FilterFolders = folders;
    // Null and empty differ here: QString() leaves masks off, while "" is empty but not null, so
    // masks are on and no entry is added. The "empty mask list never matches" row depends on this.
    filter->MasksEnabled = !masks.isNull();
    if (!masks.isEmpty())
        filter->GetMasks()->Add()->FileExts = masks;
    return filter;
}

// The full-path lists are mask collections too, so the path is stored in FileExts.
void AddEntry(TZEVFileMaskCollection* list, const QString& path) { list->Add()->FileExts = path; }

// The defaults describe an ordinary file that no size, date or attribute filter is aimed at, so a
// row passes further arguments only for the property it tests.
TZEVBFileProperties File(const QString& path, int64_t size = 10, uint32_t attributes = 0x20, double date = 45000)
{
    TZEVBFileProperties p;
    p.Path = path;
    p.Size = size;
    p.Attributes = attributes;
    p.Date = date;
    return p;
}

// A file is marked as FTP through IsFTP, whereas a folder is recognised by attributes of 0.
TZEVBFileProperties FtpFile(const QString& path)
{
    TZEVBFileProperties p = File(path);
    p.Attributes = 0;
    p.IsFTP = 1;
    return p;
}

// One row of the table: how to fill the options, the object to test and the expected answer. Setup
// may be null for a row that needs no options.
struct Case {
    using TSetup = std::function<void(TBackupFilterOptions& profile, TBackupFilterOptions& item,
                                      TZEVBFilterOptionsList& list)>;
    Case(const char* name, TSetup setup, const TZEVBFileProperties& object, uint8_t result, const QString& reason,
         int excluded = 0, const QString& baseFolder = QString(), bool noList = false)
        : Name(name), Setup(std::move(setup)), Object(object), Result(result), Reason(reason), Excluded(excluded),
          BaseFolder(baseFolder), NoList(noList)
    {
    }
    const char* Name;
    // Runs once per row, before the threads start. Later changes to the options would race with
    // the readers.
    TSetup Setup;
    TZEVBFileProperties Object; // a folder: IsFolder 1; attributes 0 makes it an FTP folder
    uint8_t Result;
    // Compared only when Result is 0; for an included object the returned reason is not checked.
    QString Reason;
    // Expected value of the output that tells a full-path exclusion (1) from every other outcome
    // in the table (0).
    int Excluded;
    // Reaches IsFolderIncluded only. A file row sets BasePath on the list instead.
    QString BaseFolder;
    // Passes a null list pointer in place of the built one.
    bool NoList;
};

// The options of one case, built before any thread reads them.
struct Built {
    // Borrowed from the vector of cases, which must outlive this record and must not be resized
    // meanwhile.
    const Case* C;
    // Present for every row, but takes part only when Setup links it into List through
    // withProfile.
    std::unique_ptr<TBackupFilterOptions> Profile = std::make_unique<TBackupFilterOptions>();
    std::unique_ptr<TBackupFilterOptions> Item = std::make_unique<TBackupFilterOptions>();
    // Holds plain pointers to the two option sets above, so it is usable only as long as this
    // record lives.
    TZEVBFilterOptionsList List;
};

// Leaves Size unset. The fixed date lies far more than 60 days in the past, which the second age
// case relies on.
TZEVBFileProperties Folder(const QString& path, uint32_t attributes = 0x10)
{
    TZEVBFileProperties p;
    p.IsFolder = 1;
    p.Path = path;
    p.Attributes = attributes;
    p.Date = 45000;
    return p;
}

// Computed when the cases are built (the date routines' own constants are set up by then).
std::vector<Case> Cases()
{
    // Read once for the whole table. The age row uses KNow - 1, and the time that passes before
    // evaluation is tiny next to its limit of 30 days.
    const double KNow = zevb::platform::NowTDateTime();
    // Both constants below come from this one moment, so a filter date and a file date can be
    // exactly equal. DOS times step in two seconds, and 12:00:00 loses nothing in the conversion.
    const QDateTime fixed(QDate(2024, 5, 1), QTime(12, 0));
    const int32_t KFixedDos = int32_t(zevb::platform::DateTimeToDos(fixed));
    const double KFixedDate = zevb::platform::DateTimeToTDateTime(fixed);

    const QString none;
    const QString maskFails = QStringLiteral("Include Mask does not match");
    // Without this link the profile's filters are not seen at all, however they are filled.
    auto withProfile = [](TBackupFilterOptions& profile, TZEVBFilterOptionsList& list) { list.ProfileOptions = &profile; };
    return {
        {"no list includes", nullptr, File("C:\\a.pdf"), 1, none, 0, {}, true},
        {"no item options includes", [](auto&, auto&, auto& l) { l.ItemOptions = nullptr; }, File("C:\\a.pdf"), 1, none},
        {"include on without a filter for files includes",
         [=](auto&, auto& i, auto&) { AddFilter(i, true, "*.txt", false, true); }, File("C:\\a.pdf"), 1, none},
        {"matching profile include decides alone",
         [=](auto& p, auto& i, auto& l) {
             // a.txt matches the profile's *.txt but not the item's *.doc; one match in either
             // list is enough.
             withProfile(p, l);
             AddFilter(p, true, "*.txt");
             AddFilter(i, true, "*.doc");
         },
         File("C:\\d\\a.txt"), 1, none},
        {"item include decides when the profile's do not match",
         [=](auto& p, auto& i, auto& l) {
             withProfile(p, l);
             AddFilter(p, true, "*.txt");
             AddFilter(i, true, "*.doc");
         },
         File("C:\\d\\a.doc"), 1, none},
        {"no include matches",
         [=](auto& p, auto& i, auto& l) {
             withProfile(p, l);
             AddFilter(p, true, "*.txt");
             // a.pdf matches neither mask, so the object is left out and the reason names the mask
             // stage.
             AddFilter(i, true, "*.doc");
         },
         File("C:\\d\\a.pdf"), 0, maskFails},
        {"item include flag off ignores the profile's",
         [=](auto& p, auto& i, auto& l) {
             withProfile(p, l);
             AddFilter(p, true, "*.txt");
             AddFilter(i, true, "*.doc");
             // Must follow AddFilter, which turns the list on. With the item's flag off the whole
             // include stage is skipped, so a.pdf passes although the profile's *.txt does not
             // match it.
             i.GetIncludeFilters()->FiltersEnabled = false;
         },
         File("C:\\d\\a.pdf"), 1, none},
        {"profile include list off: only the item's count",
         [=](auto& p, auto& i, auto& l) {
             withProfile(p, l);
             AddFilter(p, true, "*.pdf");
             // The profile's *.pdf would match, but its list is off, so only the item's *.doc is
             // asked and fails.
             p.GetIncludeFilters()->FiltersEnabled = false;
             AddFilter(i, true, "*.doc");
         },
         File("C:\\d\\a.pdf"), 0, maskFails},
        {"empty mask list never matches", [=](auto&, auto& i, auto&) { AddFilter(i, true, ""); }, File("C:\\a.txt"), 0,
         maskFails},
        {"masks are case-insensitive", [=](auto&, auto& i, auto&) { AddFilter(i, true, "*.txt"); },
         File("C:\\d\\A.TXT"), 1, none},
        {"comma list with empty pieces", [=](auto&, auto& i, auto&) { AddFilter(i, true, ",*.doc,,*.txt,"); },
         File("C:\\d\\a.txt"), 1, none},
        {"star dot matches a name without extension", [=](auto&, auto& i, auto&) { AddFilter(i, true, "*."); },
         File("C:\\d\\README"), 1, none},
        {"star dot does not match a name with extension", [=](auto&, auto& i, auto&) { AddFilter(i, true, "*."); },
         File("C:\\d\\a.txt"), 0, maskFails},
        {"a name without extension matches its own mask", [=](auto&, auto& i, auto&) { AddFilter(i, true, "*file"); },
         File("C:\\src\\Makefile"), 1, none},
        {"question mark is one character", [=](auto&, auto& i, auto&) { AddFilter(i, true, "a?.txt"); },
         File("C:\\d\\a.txt"), 0, maskFails},
        {"mask with backslash is matched on the whole path",
         [=](auto&, auto& i, auto&) { AddFilter(i, true, "C:\\data\\*.log"); }, File("C:\\data\\x.log"), 1, none},
        {"mask with backslash fails on another folder",
         [=](auto&, auto& i, auto&) { AddFilter(i, true, "C:\\data\\*.log"); }, File("C:\\other\\x.log"), 0,
         maskFails},
        {"mask without backslash sees only the name", [=](auto&, auto& i, auto&) { AddFilter(i, true, "data*"); },
         File("C:\\data\\x.log"), 0, maskFails},
        {"a colon inside a name is part of the name", [=](auto&, auto& i, auto&) { AddFilter(i, true, "a:*"); },
         File("C:\\d\\a:b.txt"), 1, none},
        {"a colon inside a name does not split it", [=](auto&, auto& i, auto&) { AddFilter(i, true, "b.txt"); },
         File("C:\\d\\a:b.txt"), 0, maskFails},
        {"non-Latin mask matches its letter in either case",
         [=](auto&, auto& i, auto&) { AddFilter(i, true, QStringLiteral("Д*.txt")); },
         File(QStringLiteral("C:\\d\\дом.txt")), 1, none},
        {"non-Latin mask does not match another letter",
         [=](auto&, auto& i, auto&) { AddFilter(i, true, QStringLiteral("Д*.txt")); },
         File(QStringLiteral("C:\\d\\Жук.txt")), 0, maskFails},
        {"question mark matches one character beyond the BMP",
         [=](auto&, auto& i, auto&) { AddFilter(i, true, "?.txt"); }, File(QStringLiteral("C:\\d\\\U0001F600.txt")), 1,
         none},
        {"exclude filter on a folder: empty reason, not on the list",
         [=](auto&, auto& i, auto&) { AddFilter(i, false, "tmp", false, true); }, Folder("C:\\data\\TMP\\"), 0, none,
         0},
        {"exclude filter for files leaves folders alone",
         [=](auto&, auto& i, auto&) { AddFilter(i, false, "tmp", true, false); }, Folder("C:\\data\\tmp\\"), 1, none},
        {"full-path folder entry excludes with its reason",
         [=](auto&, auto& i, auto&) { AddEntry(i.GetExcludeFolders(), "C:\\data\\Tmp\\"); }, Folder("C:\\data\\Tmp\\"),
         0, "Folder excluded", 1},
        {"full-path folder entry spares the case twin",
         [=](auto&, auto& i, auto&) { AddEntry(i.GetExcludeFolders(), "C:\\data\\Tmp"); }, Folder("C:\\data\\tmp\\"), 1,
         none},
        {"full-path folder entry takes the base folder argument",
         [=](auto&, auto& i, auto& l) {
             // A decoy: the entry Tmp has to be joined to the base folder argument, giving
             // C:\root\Tmp. Joined to this path it would be C:\elsewhere\Tmp and the folder would
             // pass.
             l.BasePath = "C:\\elsewhere\\";
             AddEntry(i.GetExcludeFolders(), "Tmp");
         },
         Folder("C:\\root\\Tmp"), 0, "Folder excluded", 1, "C:\\root\\"},
        {"full-path file entry excludes exactly",
         [=](auto&, auto& i, auto&) { AddEntry(i.GetExcludeFiles(), "C:\\data\\Report.txt"); },
         File("C:\\data\\Report.txt"), 0, "File excluded", 1},
        {"full-path file entry spares the case twin",
         [=](auto&, auto& i, auto&) { AddEntry(i.GetExcludeFiles(), "C:\\data\\Report.txt"); },
         File("C:\\data\\report.txt"), 1, none},
        {"full-path file entry behind the base path",
         [=](auto&, auto& i, auto& l) {
             l.BasePath = "C:\\root\\";
             AddEntry(i.GetExcludeFiles(), "sub\\a.txt");
         },
         File("C:\\root\\sub\\a.txt"), 0, "File excluded", 1},
        {"full-path lists off",
         [=](auto&, auto& i, auto&) {
             AddEntry(i.GetExcludeFiles(), "C:\\data\\a.txt");
             // The flag must start out on, since the other rows with full-path entries expect an
             // exclusion without setting it.
             i.FullPathExcludeFiltersEnabled = false;
         },
         File("C:\\data\\a.txt"), 1, none},
        {"size smaller than 1000 fails on 1000 bytes",
         [=](auto&, auto& i, auto&) {
             // 1000 < 1000 is false. The reason shows the opposite operator, which is the one that
             // holds, and groups the digits: ">= 1,000".
             TBackupFilterItem* f = AddFilter(i, true);
             f->SizeFilterEnabled = true;
             f->SizeFilter1RelationShip = valueSmaller;
             f->SizeFilter1Size = 1000;
         },
         File("C:\\a.bin", 1000), 0, "File size >= 1,000"},
        {"size smaller than 1000 holds on 999 bytes",
         [=](auto&, auto& i, auto&) {
             // One byte below the limit, the other side of the boundary tested by the previous
             // row.
             TBackupFilterItem* f = AddFilter(i, true);
             f->SizeFilterEnabled = true;
             f->SizeFilter1RelationShip = valueSmaller;
             f->SizeFilter1Size = 1000;
         },
         File("C:\\a.bin", 999), 1, none},
        {"second size condition",
         [=](auto&, auto& i, auto&) {
             // Both conditions must hold: 5000001 > 10 does, 5000001 <= 5000000 does not, so the
             // reason is built from the second one.
             TBackupFilterItem* f = AddFilter(i, true);
             f->SizeFilterEnabled = true;
             f->SizeFilter1RelationShip = valueBigger;
             f->SizeFilter1Size = 10;
             f->SizeFilter2Enabled = true;
             f->SizeFilter2RelationShip = valueSmallerOrEqual;
             f->SizeFilter2Size = 5000000;
         },
         File("C:\\a.bin", 5000001), 0, "File size > 5,000,000"},
        {"size of a huge file stays exact",
         [=](auto&, auto& i, auto&) {
             // A double has 53 bits of precision, so 2^60 and 2^60 + 1 would become the same
             // number and the file would be excluded. Passing requires a comparison in 64-bit
             // integers.
             TBackupFilterItem* f = AddFilter(i, false);
             f->SizeFilterEnabled = true;
             f->SizeFilter1RelationShip = valueEqual;
             f->SizeFilter1Size = (int64_t(1) << 60) + 1;
         },
         File("C:\\a.bin", int64_t(1) << 60), 1, none},
        {"size filters do not apply to folders",
         [=](auto&, auto& i, auto&) {
             // The filter applies to folders and has no masks, so a size check, if made, would
             // decide. Folder() sets no size, and the row expects the condition to be skipped.
             TBackupFilterItem* f = AddFilter(i, true, QString(), false, true);
             f->SizeFilterEnabled = true;
             f->SizeFilter1RelationShip = valueBigger;
             f->SizeFilter1Size = 10;
         },
         Folder("C:\\data\\"), 1, none},
        {"hidden wanted on a plain file",
         [=](auto&, auto& i, auto&) {
             // 0x20 lacks the Windows hidden bit 0x02, and the reason names the missing attribute.
             TBackupFilterItem* f = AddFilter(i, true);
             f->AttributesEnabled = true;
             f->AttributeHidden = true;
         },
         File("C:\\d\\a", 1, 0x20), 0, "Not Hidden file"},
        {"hidden and read-only wanted, read-only missing",
         [=](auto&, auto& i, auto&) {
             // 0x22 contains the hidden bit 0x02 but not the read-only bit 0x01. One of two wanted
             // attributes is not enough, and the reason names the one that is missing.
             TBackupFilterItem* f = AddFilter(i, true);
             f->AttributesEnabled = true;
             f->AttributeHidden = true;
             f->AttributeReadOnly = true;
         },
         File("C:\\d\\.a", 1, 0x22), 0, "Not Read-only file"},
        {"reparse point wanted on a link",
         [=](auto&, auto& i, auto&) {
             // 0x420 contains 0x400, the Windows reparse point bit; the extra bit 0x20 does no
             // harm.
             TBackupFilterItem* f = AddFilter(i, true);
             f->AttributesEnabled = true;
             f->AttributeReparsePoint = true;
         },
         File("C:\\d\\link", 1, 0x420), 1, none},
        {"FTP folder: no attribute stage, slashes become backslashes",
         [=](auto&, auto& i, auto&) {
             // Hidden is wanted but the attributes are 0, so an attribute check would fail this
             // folder. The mask contains backslashes and is matched against the whole path, which
             // works only once /pub/x/ has become \pub\x\.
             TBackupFilterItem* f = AddFilter(i, true, "\\pub\\*", false, true);
             f->AttributesEnabled = true;
             f->AttributeHidden = true;
         },
         Folder("/pub/x/", 0), 1, none},
        {"FTP folder on the full-path list",
         [=](auto&, auto& i, auto&) { AddEntry(i.GetExcludeFolders(), "/pub/skip/"); }, Folder("/pub/skip/", 0), 0,
         "Folder excluded", 1},
        {"FTP file on the full-path list",
         [=](auto&, auto& i, auto&) { AddEntry(i.GetExcludeFiles(), "\\pub\\a.txt"); }, FtpFile("/pub/a.txt"), 0,
         "File excluded", 1},
        {"fixed date fails with the date shown",
         [=](auto&, auto& i, auto&) {
             // File and filter hold the same moment, so "smaller" fails. The reason gives the day
             // in the short format of the current locale, so the expected text is built through
             // QLocale as well.
             TBackupFilterItem* f = AddFilter(i, true);
             f->DateFilterEnabled = true;
             f->DateFilterFixedDate = true;
             f->DateFilter1RelationShip = valueSmaller;
             f->DateFilter1FileDate = KFixedDos;
         },
         File("C:\\a", 1, 0x20, KFixedDate), 0,
         "File date >= " + QLocale().toString(QDate(2024, 5, 1), QLocale::ShortFormat)},
        {"fixed date holds",
         [=](auto&, auto& i, auto&) {
             // The same equal moment as in the row above, now accepted because the relation allows
             // equality.
             TBackupFilterItem* f = AddFilter(i, true);
             f->DateFilterEnabled = true;
             f->DateFilterFixedDate = true;
             f->DateFilter1RelationShip = valueSmallerOrEqual;
             f->DateFilter1FileDate = KFixedDos;
         },
         File("C:\\a", 1, 0x20, KFixedDate), 1, none},
        {"age: a day-old file is not older than 30 days",
         [=](auto&, auto& i, auto&) {
             // DateFilterFixedDate stays off, so the filter works on age in days: the file is
             // about 1 day old, and 1 > 30 is false.
             TBackupFilterItem* f = AddFilter(i, true);
             f->DateFilterEnabled = true;
             f->DateFilter1RelationShip = valueBigger;
             f->DateFilter1Days = 30;
         },
         File("C:\\a", 1, 0x20, KNow - 1), 0, "File date <= 30 day(s)"},
        {"age: second condition",
         [=](auto&, auto& i, auto&) {
             // The folder's age passes "> 30" and fails "< 60", so the reason comes from the
             // second condition. The text says "File date" for a folder too.
             TBackupFilterItem* f = AddFilter(i, true, QString(), true, true);
             f->DateFilterEnabled = true;
             f->DateFilter1RelationShip = valueBigger;
             f->DateFilter1Days = 30;
             f->DateFilter2Enabled = true;
             f->DateFilter2RelationShip = valueSmaller;
             f->DateFilter2Days = 60;
         },
         Folder("C:\\old\\"), 0, "File date >= 60 day(s)"},
        {"profile exclude counts only with the item's exclude flag",
         [=](auto& p, auto& i, auto& l) {
             withProfile(p, l);
             AddFilter(p, false, "*.tmp");
             AddFilter(i, false, "*.bak");
             // The item's flag governs both exclude lists: the profile's *.tmp matches a.tmp, yet
             // the file stays in.
             i.GetExcludeFilters()->FiltersEnabled = false;
         },
         File("C:\\a.tmp"), 1, none},
        {"profile exclude matches",
         [=](auto& p, auto& i, auto& l) {
             // Same filters with the item's flag left on. An exclusion by mask gives an empty
             // reason and 0 for the list output, unlike an exclusion by a full-path entry.
             withProfile(p, l);
             AddFilter(p, false, "*.tmp");
             AddFilter(i, false, "*.bak");
         },
         File("C:\\a.tmp"), 0, none},
        {"include passes, then an exclude matches",
         [=](auto&, auto& i, auto&) {
             // ~a.txt satisfies the include mask, but that does not settle the matter: the exclude
             // stage is still asked and wins.
             AddFilter(i, true, "*.txt");
             AddFilter(i, false, "~*");
         },
         File("C:\\d\\~a.txt"), 0, none},
    };
}

// Evaluates one row and returns an empty string on success or a description of the mismatch. It
// makes no gtest assertion itself, so worker threads can call it and collect the texts.
std::string Check(const Built& b)
{
    const Case& c = *b.C;
    // Values that no row expects: if a call leaves one of the outputs untouched, the comparison
    // below shows it, for the reason at least when the object is excluded.
    QString reason = QStringLiteral("stale");
    int excluded = -1;
    uint8_t result;
    const TZEVBFilterOptionsList* list = c.NoList ? nullptr : &b.List;
    if (c.Object.IsFolder) {
        result = IsFolderIncluded(list, c.Object.Path, c.Object.Date, c.Object.Attributes, c.BaseFolder, reason, excluded);
    } else {
        // Works on a copy because the case is shared between threads, and evaluation can rewrite
        // an FTP path in the record it receives.
        TZEVBFileProperties object = c.Object;
        result = IsFileIncluded(list, object, reason, excluded);
    }
    if (result != c.Result || excluded != c.Excluded || (c.Result == 0 && reason != c.Reason))
        return std::string(c.Name) + ": got " + std::to_string(result) + " \"" + reason.toStdString() + "\" "
             + std::to_string(excluded);
    return {};
}

TEST(Filters, TableOfCasesFromManyThreads)
{
    // Every Built points into this vector, so it stays unchanged until the threads have been
    // joined.
    const std::vector<Case> cases = Cases();
    std::vector<std::unique_ptr<Built>> built;
    for (const Case& c : cases) {
        auto b = std::make_unique<Built>();
        b->C = &c;
        // Has to come before Setup, because one row resets ItemOptions to null and that must last.
        b->List.ItemOptions = b->Item.get();
        // An empty std::function throws when called, and the "no list" row has none.
        if (c.Setup)
            c.Setup(*b->Profile, *b->Item, b->List);
        built.push_back(std::move(b));
    }
    // A first pass on one thread reports wrong results row by row, before concurrent access comes
    // into play.
    for (const auto& b : built)
        EXPECT_EQ(Check(*b), "");

    // Guards failures. The set also folds repeats, since one bad row could be reported in every
    // round of every thread.
    std::mutex lock;
    std::set<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (size_t i = 0; i < built.size(); ++i) {
                    // Thread t starts at row t and wraps around, so each round still covers the
                    // whole table while the threads tend to be at different rows.
                    const std::string f = Check(*built[(i + size_t(t)) % built.size()]);
                    if (!f.empty()) {
                        std::lock_guard<std::mutex> g(lock);
                        failures.insert(f);
                    }
                }
        });
    // After the joins no thread writes to failures, so it can be read without the lock.
    for (auto& t : threads)
        t.join();
    // gtest evaluates the streamed part only on failure, so begin() is not dereferenced while the
    // set is empty.
    EXPECT_TRUE(failures.empty()) << *failures.begin();
}

// Checks the text given for each failed relation against the arithmetic: whenever v fails against
// 2, the operator shown must be true for v. For valueSmaller and v = 3, 3 < 2 is false and the
// shown 3 >= 2 is true.
TEST(Filters, RelationsAndTheOperatorThatHoldsInstead)
{
    const struct {
        TZEVBValueRelationShip R;
        // The spaces belong to the text, as it is placed between the words of a reason.
        const char* Failed;
    } rows[] = {{valueNotEqual, " = "}, {valueEqual, " <> "}, {valueSmaller, " >= "},
                {valueSmallerOrEqual, " > "}, {valueBigger, " <= "}, {valueBiggerOrEqual, " < "}};
    for (const auto& row : rows) {
        EXPECT_EQ(FailedRelationText(row.R), row.Failed);
        // Where the relation fails, the reported operator holds.
        for (double v : {1.0, 2.0, 3.0}) {
            if (RelationHolds(row.R, v, 2.0))
                continue;
            const QString op = FailedRelationText(row.R).trimmed();
            // The last branch stands for "<", the one operator left after the five tests.
            const bool shown = op == "=" ? v == 2 : op == "<>" ? v != 2 : op == ">=" ? v >= 2 : op == ">" ? v > 2
                             : op == "<=" ? v <= 2 : v < 2;
            EXPECT_TRUE(shown) << row.Failed << v;
        }
    }
    QString reason;
    // Age is now minus file date: 13.0 - 10.0 is 3 days and equal. In the next call 3.5 days is
    // not equal to 3, so part days are not rounded away.
    EXPECT_EQ(MatchDateAge(valueEqual, 3, reason, 10.0, nullptr, 13.0), 1);
    EXPECT_EQ(MatchDateAge(valueEqual, 3, reason, 10.0, nullptr, 13.5), 0);
    EXPECT_EQ(reason, "File date <> 3 day(s)");
    // An invalid DOS date counts as 0 (the start of the calendar).
    EXPECT_EQ(MatchDateFixed(valueEqual, 0x7fffffff, reason, 0.0), 1);
    // With -5 counted as 0 in the same way, a file date of 1.0 is bigger.
    EXPECT_EQ(MatchDateFixed(valueBigger, -5, reason, 1.0), 1);
}

// The outputs start with leftovers from an imagined earlier call; a match has to clear both, so
// callers may reuse their variables.
TEST(Filters, AnItemFilterResetsWhatItReturns)
{
    TBackupFilterOptions options;
    TBackupFilterItem* f = AddFilter(options, true, "*.txt");
    QString reason = QStringLiteral("old");
    int excluded = 1;
    EXPECT_EQ(EvaluateFilterItem(f, File("C:\\a.txt"), reason, excluded), 1);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(excluded, 0);
    // A null filter is accepted and counts as no match.
    EXPECT_EQ(EvaluateFilterItem(nullptr, File("C:\\a.txt"), reason, excluded), 0);
    // EvaluateFilters writes the backslash form of an FTP path back into the record.
    TZEVBFilterOptionsList list;
    list.ItemOptions = &options;
    // A named variable, as the call changes the record. The name a.txt passes the *.txt include
    // filter set up above.
    TZEVBFileProperties ftp = FtpFile("/pub/a.txt");
    EXPECT_EQ(EvaluateFilters(&list, ftp, fkFile, reason, excluded), 1);
    EXPECT_EQ(ftp.Path, "\\pub\\a.txt");
}

} // namespace

} // namespace zevbfilters_test
