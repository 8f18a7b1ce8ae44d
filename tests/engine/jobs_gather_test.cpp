// Gathering a job's files, stored paths, the change test and the catalog rows, over real trees and
// real catalogs through several runs.
#include "jobs_testutil.h"

#include "foundation/zevbworksettings.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QFile>
#include <QMap>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace jobs_gather_test {

using namespace jobtest;

namespace {

// What one simulated storing pass saw.
struct TGatherRun {
    // Stays -1 when an assertion ends the body before GatherFiles, which keeps that case apart
    // from a gather that found nothing and returned 0.
    int Count = -1;
    QStringList Paths;              // the gathered list, in order
    // Holds no entry for the catalog file or for a file with an empty stored path, because RunOnce
    // passes over those before the change test.
    QMap<QString, bool> Changed;    // stored path -> verdict
    QMap<QString, QString> Included; // CIncluded: stored path -> title
    QMap<QString, QString> Extern;   // CExtern: stored path -> archive named
    QStringList Log;
    QMap<QString, QString> StoredOf; // gathered path -> stored path
};

// Maps the first column to the second, so two rows with one path collapse into the later one. The
// keys compare by case, which keeps "a.txt" and "A.txt" apart.
QMap<QString, QString> ReadTable(TZEVBDatabase* db, const QString& table)
{
    QMap<QString, QString> rows;
    auto q = db->OpenQuery(QStringLiteral("SELECT FPWT03, FPWT04 FROM ") + table);
    // A query that did not open ends here with an empty map, the same result as an empty table, so
    // a check for "no rows" needs a check for present rows beside it.
    while (q && q->Active() && !q->Eof()) {
        rows.insert(q->FieldAsWideString(QStringLiteral("FPWT03")), q->FieldAsWideString(QStringLiteral("FPWT04")));
        q->Next();
    }
    return rows;
}

class JobsGather : public JobFixture {
protected:
    QString Source() const { return Posix(QStringLiteral("src")); }

    // The profile is named "p" in each call, and MainRows depends on that name. The src item is
    // added before "more" runs, so it has index 0 and an item added by "more" gets index 1, which
    // also numbers their data files 0.zvb and 1.zvb.
    QString FolderProfile(const std::function<void(TBackupSet&)>& more = {})
    {
        return MakeProfile(QStringLiteral("p"), [&](TBackupSet& set) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            if (more)
                more(set);
        });
    }

    // One run: gathers, then maps, tests and records every entry as an archive stage does.
    TGatherRun RunOnce(const QString& profile, int version, const QString& archiveName, bool crc = false,
                       const std::function<void(ScriptedJob&)>& before = {})
    {
        TGatherRun out;
        RecordingOwner owner;
        // The body fills "out" by reference. A failed ASSERT inside it leaves just the lambda:
        // RunOnce still returns, with Count at -1 and empty maps, and the caller's own checks then
        // fail.
        Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
            TArchiveItem archive;
            archive.FileName = archiveName;
            archive.HasCRC32 = crc;
            // JobFolder is in Windows form and already ends with its separator, so the name is
            // appended directly. The path is turned into its native form to make the folder before
            // the catalog is created in it.
            QDir().mkpath(zevb::platform::NativePath(j.JobFolder + QStringLiteral("_uncac")));
            // The call gives a false value on success, hence ASSERT_FALSE.
            ASSERT_FALSE(archive.Catalog()->CreateCatalogFile(j.JobFolder + QStringLiteral("_uncac\\catalog.acd")));
            // The job gets a pointer to a local object, which is why the pointer is cleared again
            // at the end of the body.
            j.NewArchiveItem = &archive;
            // Set before gathering, since the kind of run already decides which items are
            // gathered: an OnlyFullBackup item gives its files to a full run and none to a
            // differential.
            j.VersionType = uint8_t(version);
            // Runs after the defaults and before the gather, so a test can still change settings
            // that the gather reads.
            if (before)
                before(j);
            out.Count = j.GatherFiles(true);
            for (int i = 0; i < j.BackupFileList.Count(); ++i) {
                const TJobFileListItem& e = *j.BackupFileList.GetItem(i);
                out.Paths << e.Path;
                QString stored;
                // The stored path comes first because both the change test and the catalog row are
                // keyed by it, not by the path on disk.
                j.GetFileStoragePath(e.Path, false, stored);
                out.StoredOf.insert(e.Path, stored);
                // The catalog is itself an entry of the list, but it gets no verdict and no row. A
                // file without a stored path has no key to record under.
                if (stored.isEmpty() || stored == QLatin1String("catalog.acd"))
                    continue;
                // The verdict is taken before anything is recorded for the file, so it compares
                // with the earlier runs and not with this one. It then decides the kind of row: a
                // changed file goes to CIncluded, an unchanged one to CExtern with the archive
                // that holds it.
                const bool changed = j.IsJobFileChanged(e, stored);
                out.Changed.insert(stored, changed);
                j.RecordJobFileInCatalogs(e, stored, changed);
            }
            TArchiveCatalog* c = archive.Catalog();
            // Both tables are read through the open database, so this has to come before
            // CloseCatalogFile.
            out.Included = ReadTable(c->Database.get(), c->CIncluded()->TableName);
            out.Extern = ReadTable(c->Database.get(), c->CExtern()->TableName);
            c->CloseCatalogFile();
            // The archive item dies with this body while the job still has its closing steps to
            // do, so the job must not keep the pointer.
            j.NewArchiveItem = nullptr;
        });
        // Copied after Run has returned, so lines logged after the body are in it too.
        out.Log = owner.TextLog;
        return out;
    }

    // Reads the main catalog of the profile "p" between runs, as stored path to archive name. It
    // fits just the profiles made by FolderProfile, and like the archive catalog, opening gives a
    // false value on success.
    QMap<QString, QString> MainRows()
    {
        TZEVBMainCatalog main;
        main.FileName = Win(QStringLiteral("p.mcd"));
        EXPECT_FALSE(main.OpenMainCatalog());
        auto rows = ReadTable(main.Database.get(), main.FileTable.TableName);
        main.Close();
        return rows;
    }

    // Builds the expected stored path of a file under src: with the fixture's folder at C:\tmp\t,
    // "a.txt" becomes $BACKUP\$C\tmp\t\src\a.txt. The replacement works on the Windows path alone,
    // before $BACKUP is put in front.
    QString Stored(const QString& rel) const
    {
        return QStringLiteral("$BACKUP\\") + Win(QStringLiteral("src/") + rel).replace(QStringLiteral("C:\\"),
                                                                                         QStringLiteral("$C\\"));
    }
};

// Case twins, a same-size change with a new date, a file dated before 1980 and a linked file,
// through a full run and three incrementals.
TEST_F(JobsGather, VerdictsThroughIncrementals)
{
    const qint64 t0 = 1600000000;
    // The twins have equal dates and equal sizes of 5 bytes, so the case of the name is all that
    // separates their rows.
    Write(QStringLiteral("src/a.txt"), "lower", t0);
    Write(QStringLiteral("src/A.txt"), "UPPER", t0);
    Write(QStringLiteral("src/same.txt"), "12345", t0);
    // 170000000 seconds after 1970 falls in 1975, before the first year a DOS date can hold.
    Write(QStringLiteral("src/old/1975.txt"), "old", 170000000);
    Write(QStringLiteral("target.bin"), "linked data", t0);
    // The target lies outside src, so its content can enter the list only through the link.
    ASSERT_EQ(::symlink(QFile::encodeName(Posix(QStringLiteral("target.bin"))).constData(),
                        QFile::encodeName(Posix(QStringLiteral("src/link.txt"))).constData()),
              0);
    const QString profile = FolderProfile();
    const QStringList names{"a.txt", "A.txt", "same.txt", "old/1975.txt", "link.txt"};

    const TGatherRun full = RunOnce(profile, bkFull, QStringLiteral("full.zip"));
    EXPECT_EQ(full.Count, 7) << full.Paths.join('\n').toStdString(); // data file + 5 + catalog
    EXPECT_TRUE(full.Paths.first().endsWith(QLatin1String("$DATA\\0.zvb")));
    EXPECT_TRUE(full.Paths.last().endsWith(QLatin1String("\\catalog.acd")));
    for (const QString& n : names) {
        // The default given to value() is the wrong answer for the check: false here, true under
        // EXPECT_FALSE. A path missing from the map therefore fails instead of passing unnoticed.
        EXPECT_TRUE(full.Changed.value(Stored(n), false)) << n.toStdString();
        EXPECT_TRUE(full.Included.contains(Stored(n))) << n.toStdString();
    }
    auto main = MainRows();
    // Five rows for five source files. The data file went through RecordJobFileInCatalogs as well,
    // yet no row is expected for it.
    EXPECT_EQ(main.size(), 5);
    EXPECT_EQ(main.value(Stored("a.txt")), QStringLiteral("full.zip"));
    EXPECT_EQ(main.value(Stored("A.txt")), QStringLiteral("full.zip"));

    // Nothing changed: every file unchanged, extern rows name the full archive.
    const TGatherRun second = RunOnce(profile, bkIncremental, QStringLiteral("inc1.zip"));
    for (const QString& n : names) {
        EXPECT_FALSE(second.Changed.value(Stored(n), true)) << n.toStdString();
        EXPECT_EQ(second.Extern.value(Stored(n)), QStringLiteral("full.zip")) << n.toStdString();
    }
    EXPECT_TRUE(second.Included.isEmpty());

    // Same size, new date for one of the twins; the linked target changes size.
    Write(QStringLiteral("src/A.txt"), "upper", t0 + 60);
    // The target grows from 11 to 19 bytes and keeps its date. The link itself is untouched, so
    // the verdict must come from the size of the file it points to.
    Write(QStringLiteral("target.bin"), "linked data, longer", t0);
    const TGatherRun third = RunOnce(profile, bkIncremental, QStringLiteral("inc2.zip"));
    EXPECT_TRUE(third.Changed.value(Stored("A.txt")));
    EXPECT_TRUE(third.Changed.value(Stored("link.txt")));
    EXPECT_FALSE(third.Changed.value(Stored("a.txt"), true));
    EXPECT_FALSE(third.Changed.value(Stored("same.txt"), true));
    EXPECT_FALSE(third.Changed.value(Stored("old/1975.txt"), true));
    // Comparing the whole key list also shows that no unchanged file and no data file got an
    // included row. QMap returns its keys sorted, so the expected list has to be in that order.
    EXPECT_EQ(third.Included.keys(), (QStringList{Stored("A.txt"), Stored("link.txt")}));
    main = MainRows();
    // An incremental moves the row of a changed file on to its own archive and leaves the others,
    // so the twins now name different archives.
    EXPECT_EQ(main.value(Stored("A.txt")), QStringLiteral("inc2.zip"));
    EXPECT_EQ(main.value(Stored("a.txt")), QStringLiteral("full.zip"));

    // The old file changes within its clamped date; the twin is unchanged again.
    Write(QStringLiteral("src/old/1975.txt"), "older", 170000000);
    // The file went from 3 to 5 bytes with the same date, so the size alone gives it away.
    const TGatherRun fourth = RunOnce(profile, bkIncremental, QStringLiteral("inc3.zip"));
    EXPECT_TRUE(fourth.Changed.value(Stored("old/1975.txt")));
    // A.txt is compared with what inc2.zip recorded. Against the full run it would still count as
    // changed, because its date is 60 seconds later.
    EXPECT_FALSE(fourth.Changed.value(Stored("A.txt"), true));
    EXPECT_EQ(fourth.Extern.value(Stored("A.txt")), QStringLiteral("inc2.zip"));
}

// Same size and date, content changed: only the CRC check tells, and equal CRCs keep the file
// unchanged with an extern row naming the archive recorded.
TEST_F(JobsGather, CrcCheck)
{
    Write(QStringLiteral("src/f.txt"), "aaaa", 1600000000);
    Write(QStringLiteral("src/g.txt"), "gggg", 1600000000);
    const QString profile = FolderProfile([](TBackupSet& s) {
        // Set on the profile, while the last argument of RunOnce marks the archive item as having
        // CRCs. This test switches on both.
        s.IncrCheckCRC32 = true;
        s.IncrCheckABit = true; // compares dates here, which are equal
    });
    RunOnce(profile, bkFull, QStringLiteral("full.zip"), true);
    // Again 4 bytes and the same date, so neither size nor date can tell f.txt from its earlier
    // state.
    Write(QStringLiteral("src/f.txt"), "bbbb", 1600000000);
    const TGatherRun inc = RunOnce(profile, bkIncremental, QStringLiteral("inc.zip"), true);
    EXPECT_TRUE(inc.Changed.value(Stored("f.txt")));
    EXPECT_FALSE(inc.Changed.value(Stored("g.txt"), true));
    EXPECT_EQ(inc.Extern.value(Stored("g.txt")), QStringLiteral("full.zip"));
}

// Differential runs leave the main catalog alone; OnlyFullBackup items stay out of incrementals;
// items that only give data files give nothing.
TEST_F(JobsGather, RunKindsTable)
{
    Write(QStringLiteral("src/x.txt"), "x", 1600000000);
    Write(QStringLiteral("full/y.txt"), "y", 1600000000);
    const QString profile = FolderProfile([&](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win(QStringLiteral("full")));
        item->OnlyFullBackup = true;
    });
    const TGatherRun full = RunOnce(profile, bkFull, QStringLiteral("full.zip"));
    // Two data files, one for each item, then x.txt, y.txt and the catalog.
    EXPECT_EQ(full.Count, 5);
    // Grows from 1 to 2 bytes under the same date, so it differs from the full run by size.
    Write(QStringLiteral("src/x.txt"), "xx", 1600000000);
    const TGatherRun diff = RunOnce(profile, bkDifferential, QStringLiteral("diff.zip"));
    EXPECT_EQ(diff.Count, 3); // one data file, x.txt, catalog
    // 1.zvb is the data file of the second item, so its absence shows that OnlyFullBackup leaves
    // out the whole item, not just y.txt.
    EXPECT_FALSE(diff.Paths.join('|').contains(QLatin1String("1.zvb")));
    EXPECT_TRUE(diff.Included.contains(Stored("x.txt")));
    EXPECT_EQ(MainRows().value(Stored("x.txt")), QStringLiteral("full.zip")); // untouched
    // Nothing was written since the first differential. Had that run updated the main catalog,
    // x.txt would now come out as unchanged.
    const TGatherRun diff2 = RunOnce(profile, bkDifferential, QStringLiteral("diff2.zip"));
    EXPECT_TRUE(diff2.Changed.value(Stored("x.txt"))); // still changed against the full run

    const QString missing = MakeProfile(QStringLiteral("m"), [&](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win(QStringLiteral("nowhere")));
    });
    const TGatherRun none = RunOnce(missing, bkFull, QStringLiteral("m.zip"));
    // The item's data file alone does not make a backup: the count is 0 and the catalog is not
    // added either.
    EXPECT_EQ(none.Count, 0);
    EXPECT_FALSE(none.Paths.join('|').contains(QLatin1String("catalog.acd")));
    EXPECT_TRUE(none.Log.join('\n').contains(QLatin1String("Folder does not exist")));
}

// The program's own temporary folder inside a scanned folder gathers nothing.
TEST_F(JobsGather, TemporaryFolderSkipped)
{
    Write(QStringLiteral("x.txt"), "x");
    Write(QStringLiteral("tmp/stale/junk.bin"), "junk");
    const QString profile = MakeProfile(QStringLiteral("t"), [&](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        // The item scans the fixture's whole folder, so the tmp tree is inside the source and
        // would be gathered if it were not left out.
        item->FolderParams()->SetPath(zevb::platform::WindowsPath(Dir.path()));
    });
    const TGatherRun run = RunOnce(profile, bkFull, QStringLiteral("t.zip"), false, [&](ScriptedJob& j) {
        j.Settings->TempFolder = TempRoot();
    });
    const QString all = run.Paths.join('\n');
    // Shows that the folder was really scanned. Without it an empty list would satisfy the next
    // check.
    EXPECT_TRUE(all.contains(QLatin1String("x.txt"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QLatin1String("junk.bin"))) << all.toStdString();
}

// Stored paths of job-folder files: "$DATA" entries switch the item, flat storage empties them;
// prefixes; the controller's source mapping.
TEST_F(JobsGather, StoredPaths)
{
    const QString profile = MakeProfile(QStringLiteral("s"), [&](TBackupSet& s) {
        // Groups G0 to G3 make the current item visible in each stored path, and item 3 alone has
        // a prefix.
        for (int i = 0; i < 4; ++i) {
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biRegistry);
            item->Group = QStringLiteral("G%1").arg(i);
        }
        s.GetBackupItem(3)->StoragePrefix = QStringLiteral("\\pre");
    });
    RecordingOwner owner;
    QStringList seen;
    Run(owner, profile, jkBackup, [&](ScriptedJob& j) {
        QString stored, display;
        // The order of these calls matters. Mapping $DATA\3.zvb makes item 3 current, so the
        // registry file that follows lands under G3 and its prefix.
        j.MapFileToStoragePath(j.JobFolder + QStringLiteral("$DATA\\3.zvb"), false, stored, display);
        seen << stored;
        j.MapFileToStoragePath(j.JobFolder + QStringLiteral("$_REGISTRY\\rh3.zrh"), false, stored, display);
        seen << stored;
        j.Profile->ArchiveStorageType = storeFlat;
        // Flat storage empties this stored path, but the entry still switches to item 1, as x.reg
        // shows by landing in G1.
        j.MapFileToStoragePath(j.JobFolder + QStringLiteral("$DATA\\1.zvb"), false, stored, display);
        seen << stored;
        j.MapFileToStoragePath(j.JobFolder + QStringLiteral("x.reg"), false, stored, display);
        seen << stored;
        // The name is in lower case on purpose: a data file is recognised whatever its case and
        // counts as changed, even with an empty path and zero size and dates.
        seen << QString::number(j.IsFileChanged(QString(), 0, QStringLiteral("$data\\1.zvb"), 0, 0));
    });
    EXPECT_EQ(seen, (QStringList{"$DATA\\3.zvb", "G3\\pre\\$_REGISTRY\\rh3.zrh", "", "G1\\x.reg", "1"}));

    TBackupSet set(QString(), TBackupSet::cmNew);
    TBackupItem* item = set.GetBackupItems()->Add();
    item->SetBIType(biFiles);
    item->Group = QStringLiteral("$BACKUP");
    item->FolderParams()->SetPath(QStringLiteral("D:\\x"));
    QString stored;
    TBackupSetManager::GetStoragePath(&set, item, stored, QStringLiteral("\\\\srv\\data\\a.txt"));
    EXPECT_EQ(stored, QStringLiteral("$BACKUP\\$_NETWORK\\srv\\data\\a.txt"));
    TBackupSetManager::GetStoragePath(&set, item, stored, QStringLiteral("D:\\x\\y.doc"));
    EXPECT_EQ(stored, QStringLiteral("$BACKUP\\$D\\x\\y.doc"));
    // Without the full path the item's own folder is cut off: D:\x\sub\y.doc less D:\x leaves
    // sub\y.doc under the group.
    item->FolderParams()->StoreFullPath = false;
    TBackupSetManager::GetStoragePath(&set, item, stored, QStringLiteral("D:\\x\\sub\\y.doc"));
    EXPECT_EQ(stored, QStringLiteral("$BACKUP\\sub\\y.doc"));
}

// Links, special files and names the suite cannot express are skipped with a warning each; the
// rest is gathered.
TEST_F(JobsGather, AwkwardEntriesSkipped)
{
    Write(QStringLiteral("src/ok.txt"), "ok");
    Write(QStringLiteral("src/sub/deep.txt"), "deep");
    // The target is stored as plain text and resolved from the link's own folder, so "sub" means
    // src/sub. No target has to exist when the link is made.
    auto link = [&](const char* target, const char* name) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(Posix(QString::fromLatin1(name))).constData()), 0);
    };
    // The two links point at each other, so following either never reaches a file, and each is
    // reported like a missing target.
    link("loop2", "src/loop1");
    link("loop1", "src/loop2");
    link("sub", "src/dirlink");
    link("gone", "src/dangling");
    // Opening a FIFO for reading blocks until a writer comes, so a gather that tried to read it
    // could hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Posix(QStringLiteral("src/fifo"))).constData(), 0600), 0);
    // On POSIX a backslash is an ordinary character in a name, but in the Windows form of a path
    // it would split this one name into a folder and a file.
    Write(QStringLiteral("src/back\\slash.txt"), "b");
    // A lone byte E9 is Latin-1 and no valid UTF-8, so the path is kept as raw bytes and the file
    // is made with fopen.
    const QByteArray latin1 = QFile::encodeName(Posix(QStringLiteral("src/"))) + "caf\xe9.txt";
    QFile bad(QString::fromLocal8Bit(latin1));
    {
        FILE* f = ::fopen(latin1.constData(), "w");
        ASSERT_TRUE(f);
        ::fclose(f);
    }
    const TGatherRun run = RunOnce(FolderProfile(), bkFull, QStringLiteral("a.zip"));
    const QString all = run.Paths.join('\n');
    EXPECT_EQ(run.Count, 4) << all.toStdString(); // data file, ok, deep, catalog
    EXPECT_TRUE(all.contains(QLatin1String("ok.txt")));
    EXPECT_TRUE(all.contains(QLatin1String("deep.txt")));
    const QString log = run.Log.join('\n');
    EXPECT_EQ(log.count(QLatin1String("whose target is missing")), 3) << log.toStdString(); // two loops, dangling
    EXPECT_TRUE(log.contains(QLatin1String("link to a folder")));
    EXPECT_TRUE(log.contains(QLatin1String("special file")));
    EXPECT_TRUE(log.contains(QLatin1String("holds \"\\\"")));
    EXPECT_TRUE(log.contains(QLatin1String("not valid UTF-8")));
}

// In a single-source profile a source named like the archive's own entries is skipped; the data
// file is not written there.
TEST_F(JobsGather, SingleSourceReservedNames)
{
    Write(QStringLiteral("src/catalog.acd"), "mine");
    // Single-source files are stored without a group in front, as the key "keep.txt" below shows,
    // so these two would land exactly on the names of the archive's own entries.
    Write(QStringLiteral("src/$DATA/0.zvb"), "mine too");
    Write(QStringLiteral("src/keep.txt"), "k");
    const QString profile = MakeProfile(QStringLiteral("ss"), [&](TBackupSet& s) {
        s.SingleSourceBackup = true;
        s.GetSingleSourceItem()->FolderParams()->SetPath(Win(QStringLiteral("src")));
    });
    const TGatherRun run = RunOnce(profile, bkFull, QStringLiteral("ss.zip"));
    EXPECT_EQ(run.Count, 2) << run.Paths.join('\n').toStdString(); // keep.txt and the catalog
    EXPECT_TRUE(run.Changed.contains(QStringLiteral("keep.txt")));
    // One warning for each of the two reserved names.
    EXPECT_EQ(run.Log.filter(QStringLiteral("archive reserves")).size(), 2) << run.Log.join('\n').toStdString();
}

// Catalog rows taken back for a file that could not be stored, and the cursor search.
TEST_F(JobsGather, CursorAndRemove)
{
    Write(QStringLiteral("src/a.txt"), "a");
    Write(QStringLiteral("src/b.txt"), "b");
    RecordingOwner owner;
    // The starting values are all wrong answers, so a body that stops early fails the checks at
    // the end.
    int included = -1, cursor = -1;
    bool found = false, missing = true;
    QMap<QString, QString> rows;
    Run(owner, FolderProfile(), jkBackup, [&](ScriptedJob& j) {
        TArchiveItem archive;
        archive.FileName = QStringLiteral("r.zip");
        QDir().mkpath(zevb::platform::NativePath(j.JobFolder));
        ASSERT_FALSE(archive.Catalog()->CreateCatalogFile(j.JobFolder + QStringLiteral("c.acd")));
        j.NewArchiveItem = &archive;
        j.GatherFiles(true);
        // Entry 0 is the data file, so a.txt is entry 1, b.txt entry 2 and the catalog comes last.
        const QString b = j.BackupFileList.GetItem(2)->Path;
        const QString a = j.BackupFileList.GetItem(1)->Path;
        QString sb, sa;
        j.GetFileStoragePath(b, false, sb);
        j.GetFileStoragePath(a, false, sa);
        // Recording b.txt first leaves the cursor at entry 2, behind a.txt. The next call can find
        // entry 1 only by going on from the start of the list.
        found = j.RecordJobFileByReadPath(j.BackupFileList, b, sb, true);
        found = found && j.RecordJobFileByReadPath(j.BackupFileList, a, sa, true); // wraps round
        // The cursor stays on the entry found last, here 1, and does not move past it.
        cursor = j.JobFileCursor;
        // The search compares paths by case, so the upper-case path matches no entry and the call
        // returns false without recording anything.
        missing = j.RecordJobFileByReadPath(j.BackupFileList, a.toUpper(), sa, true);
        // Takes back the rows of b.txt in the archive's catalog and in the main one, and lowers
        // IncludedFiles from 2 to 1.
        j.RemoveFileFromCatalogs(sb);
        included = j.Progress.IncludedFiles;
        rows = ReadTable(archive.Catalog()->Database.get(), archive.Catalog()->CIncluded()->TableName);
        archive.Catalog()->CloseCatalogFile();
        j.NewArchiveItem = nullptr;
    });
    EXPECT_TRUE(found);
    EXPECT_FALSE(missing);
    EXPECT_EQ(cursor, 1);
    EXPECT_EQ(included, 1);
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(MainRows().size(), 1);
}

} // namespace

} // namespace jobs_gather_test
