// Round trips through our own runs, as a user makes them: a tree of awkward names backed up in
// full, changed, backed up incrementally, and the latest state restored by a restore job to a
// custom folder, compared byte for byte with the source as it was at the incremental. One table
// row per storage kind, one run into the test FTP server, and the log copy beside a real archive.
#include "jobs_backuprun_util.h"
#include "jobs_restore_fixture.h"
#include "jobs_upload_util.h"

#include "foundation/zevvisibletext.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "profiles/backupsetmanager.h"

#include <QDirIterator>
#include <filesystem>
#include <QRegularExpression>
#include <utime.h>

namespace jobs_roundtrip_test {

using namespace jobtest;
using restoretest::ReadTree;
using restoretest::TreeDiff;

namespace {

constexpr qint64 kFullTime = 1600000000;
constexpr qint64 kChangeTime = kFullTime + 600;

void SetTime(const QString& path, qint64 t)
{
    struct utimbuf times {t, t};
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Flat storage of enciphered files, the password kept in the profile.
void FlatEncrypted(TBackupSet& s)
{
    s.ArchiveStorageType = storeFlat;
    s.JobType = jtEncrypt;
    s.GetEncryptionParams()->SavePassword = true;
    s.GetEncryptionParams()->SetPassword("enc-pw");
}

class JobsRoundTrip : public UploadFixture {
protected:
    ControllerHolder Holder;
    ProgramTempFolder Temp{TempRoot()};

    // A versioned profile of folder "src" into folder "target", dates checked by later runs.
    QString MakeSourceToTargetProfile(const QString& name, const std::function<void(TBackupSet&)>& edit)
    {
        return MakeProfile(name, [&](TBackupSet& s) {
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            s.SingleSourceBackup = true;
            s.SetTargetDir(Win(QStringLiteral("target")));
            s.ManageVersions = true;
            s.IncrCheckDate = true;
            s.LogAllFiles = false;
            edit(s);
        });
    }

    std::unique_ptr<TBackupSet> Load(const QString& profile)
    {
        auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }

    // The awkward tree in src, every file dated at the full backup's time.
    void MakeSource(int plain)
    {
        QDir(Posix("src")).removeRecursively();
        restoretest::MakeAwkwardTree(Posix("src"), plain);
        QDirIterator it(Posix("src"), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            SetTime(it.next(), kFullTime);
    }

    // Changes, a same-size change, additions (one empty) and deletions between the two runs.
    void ChangeSource()
    {
        auto put = [&](const QString& rel, const QByteArray& data) {
            ASSERT_TRUE(Write(Posix("src/" + rel), data));
            SetTime(Posix("src/" + rel), kChangeTime);
        };
        put("plain/d1/file00001.txt", "changed contents");
        put("case.txt", "lower twin changed"); // its twin Case.txt stays
        put("colon:name.txt", "COLON");         // same size, new date
        put("added/new:one.txt", "added");
        put(QStringLiteral("added/ñeu €.txt"), "added non-ascii");
        put("added/empty.bin", QByteArray());
        for (const char* gone : {"plain/d2/file00002.txt", "C:x", "deep/a/b/c/d/e/f.txt"})
            ASSERT_TRUE(QFile::remove(Posix(QStringLiteral("src/") + QString::fromUtf8(gone)))) << gone;
    }

    // Changes before a differential: bigger and smaller, one changed twice, one first changed
    // now, one deleted at the incremental back again.
    void ChangeSourceAgain()
    {
        auto put = [&](const QString& rel, const QByteArray& data) {
            ASSERT_TRUE(Write(Posix("src/" + rel), data));
            SetTime(Posix("src/" + rel), kChangeTime + 600);
        };
        put("plain/d1/file00001.txt", "changed a second time, and longer than before");
        put("case.txt", "x");
        put("plain/d3/file00003.txt", "first changed at the differential");
        put("colon:name.txt", "changed again at the differential, longer");
        put("C:x", "back again at the differential");
    }

    // A chain from the awkward tree: full, change, incremental, change again, differential.
    void RunChain(const QString& profile, int plain)
    {
        MakeSource(plain);
        ASSERT_EQ(Backup(profile, bkFull), jrSuccess);
        ChangeSource();
        ASSERT_EQ(Backup(profile, bkIncremental), jrSuccess);
        ChangeSourceAgain();
        ASSERT_EQ(Backup(profile, bkDifferential), jrSuccess);
        ASSERT_EQ(Load(profile)->GetArchiveItems()->Count(), 3);
    }

    // A backup run of the given type; its result.
    int Backup(const QString& profile, uint8_t type, QStringList* log = nullptr)
    {
        RealOwner owner;
        EXPECT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), type));
        if (log)
            *log = owner.TextLog;
        EXPECT_EQ(owner.Result, jrSuccess) << owner.TextLog.join('\n').toStdString();
        return owner.Result;
    }

    // Every stored path the archive's catalog lists, its own files and those of older archives.
    // The password, when the archive needs one, is typed at the prompt as a user would.
    QStringList CatalogPaths(TBackupSet* set, TArchiveItem* archive, const QString& password)
    {
        if (!password.isEmpty())
            Holder.Owner.QueueAnswer(restoretest::Answer(TZEVBHeadlessJobOwner::promptPassword, password));
        return CatalogPathsOf(Holder, set, archive, password.isEmpty());
    }

    // A restore job of the profile's latest archive with every path of its catalog selected, into
    // the custom folder; the job's result.
    int RestoreLatest(const QString& profile, const QString& custom, const QString& password,
                      QStringList* selected = nullptr, TZEVBOverWriteMode mode = owmNever, QStringList* log = nullptr)
    {
        auto set = Load(profile);
        set->RestoreReplaceMode = mode;
        const int n = set->GetArchiveItems()->Count();
        EXPECT_GT(n, 0);
        if (n == 0)
            return -1;
        TArchiveItem* archive = set->GetArchiveItem(n - 1);
        archive->RestoreList = CatalogPaths(set.get(), archive, password);
        archive->RestoreListSize = 0;
        if (selected)
            *selected = archive->RestoreList;
        set->CustomRestoreFolder = custom.isEmpty() ? QString() : Win(custom) + "\\";
        restoretest::RestoreOwner owner;
        for (int i = 0; !password.isEmpty() && i < 4; ++i)
            owner.QueueAnswer(restoretest::Answer(TZEVBHeadlessJobOwner::promptPassword, password));
        EXPECT_TRUE(restoretest::RunRestoreJob(owner, profile, set.get(), archive, TempRoot()));
        EXPECT_EQ(owner.Failed, 0);
        EXPECT_EQ(owner.Result, jrSuccess) << owner.Log.join('\n').toStdString();
        if (log)
            *log = owner.Log;
        return owner.Result;
    }

    // Full, change, incremental, restore of the latest state; the restored tree must equal the
    // source at the incremental.
    void RoundTrip(const QString& profile, int plain, const QString& password = QString())
    {
        MakeSource(plain);
        QDir(Posix("target")).removeRecursively();
        QDir(Posix("custom")).removeRecursively();
        ASSERT_EQ(Backup(profile, bkFull), jrSuccess);
        ChangeSource();
        ASSERT_EQ(Backup(profile, bkIncremental), jrSuccess);
        auto set = Load(profile);
        ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
        EXPECT_EQ(set->GetArchiveItem(1)->BackupType, bkIncremental);
        const QMap<QString, QByteArray> expected = ReadTree(Posix("src"));
        ASSERT_GT(expected.size(), plain);

        QStringList selected;
        RestoreLatest(profile, "custom", password, &selected);
        // The catalog lists exactly the files present at the incremental: deleted ones are gone.
        QStringList wanted;
        for (const QString& rel : expected.keys())
            wanted << QString(rel).replace('/', '\\');
        selected.sort();
        wanted.sort();
        EXPECT_EQ(selected, wanted);
        const QMap<QString, QByteArray> restored = ReadTree(Posix("custom"));
        EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);
    }
};

struct TStorageCase {
    const char* Name;
    std::function<void(TBackupSet&)> Edit;
    QString Password; // typed at the restore's prompts
};

TEST_F(JobsRoundTrip, FullIncrementalRestoreOfEveryStorageKind)
{
    const QList<TStorageCase> cases{
        {"zip deflate",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
         },
         {}},
        {"zip aes256",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jtZip;
             s.ArchiveExtension = "zip";
             s.CompEncrypt = true;
             s.SetCompPassword("Pw-zip 1");
             s.CompZipEncryptionMethod = zeAES256;
         },
         "Pw-zip 1"},
        {"7z header encryption",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeCompress;
             s.JobType = jt7Zip;
             s.ArchiveExtension = "7z";
             s.CompEncrypt = true;
             s.SetCompPassword("Pw-7z 1");
             s.SevenZipCompHEncrypt = true;
         },
         "Pw-7z 1"},
        {"flat copy",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeFlat;
             s.JobType = jtCopy;
         },
         {}},
        {"flat zip",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeFlat;
             s.JobType = jtZip;
         },
         {}},
        {"flat encrypted",
         [](TBackupSet& s) {
             s.ArchiveStorageType = storeFlat;
             s.JobType = jtEncrypt;
             s.GetEncryptionParams()->SavePassword = true;
             s.GetEncryptionParams()->SetPassword("enc-pw");
         },
         {}},
    };
    for (const TStorageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* file : {"p.xml", "p.prd", "p.mcd"})
            QFile::remove(Posix(file));
        const QString profile = MakeSourceToTargetProfile(QStringLiteral("p"), [&](TBackupSet& s) {
            s.BackupType = bkIncremental;
            c.Edit(s);
        });
        RoundTrip(profile, 1000, c.Password);
    }
}

// A flat chain of full, incremental and differential copies: whatever the overwrite mode, each
// file comes from the newest copy that holds it, never from an older one restored after it.
TEST_F(JobsRoundTrip, FlatChainRestoresNewestVersionWithEveryOverwriteMode)
{
    const QString profile = MakeSourceToTargetProfile(QStringLiteral("c"), [&](TBackupSet& s) {
        s.ArchiveStorageType = storeFlat;
        s.JobType = jtCopy;
    });
    ASSERT_NO_FATAL_FAILURE(RunChain(profile, 200));
    const QMap<QString, QByteArray> expected = ReadTree(Posix("src"));

    for (TZEVBOverWriteMode mode : {owmAlways, owmOlder, owmNewer, owmNever, owmSmaller, owmLarger}) {
        SCOPED_TRACE(int(mode));
        QDir(Posix("custom")).removeRecursively();
        EXPECT_EQ(RestoreLatest(profile, "custom", QString(), nullptr, mode), jrSuccess);
        const QMap<QString, QByteArray> restored = ReadTree(Posix("custom"));
        EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);
    }
}

// Every name the archive cannot hold as it is (a backslash, a line break, bytes that are not
// UTF-8), a file's or a folder's, is judged only where the entry would be stored. Taken, it is left
// out with a line that names its whole path as it is and the way out, and fails the backup, which
// keeps the rest; the archive's restore size is what it holds. Left out by the item's settings (a
// file mask, a folder filter, sub-folders not included, the folder's own path excluded), it is
// neither stored nor counted: the run succeeds and a purge that keeps the last two archives runs.
TEST_F(JobsRoundTrip, NamesTheArchiveCannotHoldFailTheBackup)
{
    const QByteArray src = QFile::encodeName(Posix(QStringLiteral("src"))) + '/';
    const struct {
        QByteArray Name;
        const char* Line;
        const char* Shown; // the name as the line shows it
    } kinds[] = {
        {"old\\copy.tmp", "Skipping a name that holds \"\\\"", "old\\copy.tmp"},
        {"caf\xe9.tmp", "Skipping a name that is not valid UTF-8", "caf%E9.tmp"},
        {"line\nbreak.tmp", "Skipping a name that holds a line break", "line\\nbreak.tmp"},
    };
    enum TExclusion { exNone, exFileMask, exFolderFilter, exNoSubFolders, exFolderPath };
    const struct {
        const char* Name;
        bool Folder;
        TExclusion Exclusion;
    } placements[] = {
        {"a file", false, exNone},
        {"a folder", true, exNone},
        {"a file excluded by a file mask", false, exFileMask},
        {"a folder excluded by a folder filter", true, exFolderFilter},
        {"a folder while sub-folders are not included", true, exNoSubFolders},
        {"a folder excluded by its path", true, exFolderPath},
    };
    for (const auto& kind : kinds)
        for (const auto& placement : placements) {
            SCOPED_TRACE(std::string(kind.Line) + ", " + placement.Name);
            for (const char* file : {"u.xml", "u.prd", "u.mcd"})
                QFile::remove(Posix(file));
            std::filesystem::remove_all(src.constData()); // by bytes: Qt cannot name every entry
            QDir(Posix("target")).removeRecursively();
            ASSERT_TRUE(Write(Posix("src/plain.txt"), "plain"));
            const QByteArray unfit = src + kind.Name;
            if (placement.Folder) {
                ASSERT_EQ(::mkdir(unfit.constData(), 0755), 0);
            }
            // Smaller than the file stored: the restore size is that file's, not the difference.
            FILE* f = ::fopen((placement.Folder ? unfit + "/inner.txt" : unfit).constData(), "w");
            ASSERT_TRUE(f);
            ::fputs("left", f);
            ::fclose(f);
            const bool excluded = placement.Exclusion != exNone;
            const QString profile = MakeProfile(QStringLiteral("u"), [&](TBackupSet& s) {
                TBackupItem* item = s.GetBackupItems()->Add();
                item->SetBIType(biFiles);
                item->FolderParams()->SetPath(Win(QStringLiteral("src")));
                s.SingleSourceBackup = true;
                s.SetTargetDir(Win(QStringLiteral("target")));
                s.ArchiveStorageType = storeCompress;
                s.JobType = jtZip;
                s.ArchiveExtension = "zip";
                s.ManageVersions = true;
                s.ArchivesPurgeEnabled = true;
                s.ArchivesPurgeOptions = purgeKeepLast;
                s.ArchivesKeepLast = 2;
                TBackupFilterOptions* options = item->FolderParams()->GetFilterOptions();
                switch (placement.Exclusion) {
                case exFileMask:
                case exFolderFilter: {
                    options->GetExcludeFilters()->FiltersEnabled = true;
                    TBackupFilterItem* filter = options->GetExcludeFilters()->Add();
                    filter->FilterFiles = placement.Exclusion == exFileMask;
                    filter->FilterFolders = placement.Exclusion == exFolderFilter;
                    filter->MasksEnabled = true;
                    filter->GetMasks()->Add()->FileExts = QStringLiteral("*.tmp");
                    break;
                }
                case exNoSubFolders: item->FolderParams()->SubFolders = false; break;
                case exFolderPath:
                    options->FullPathExcludeFiltersEnabled = true;
                    options->GetExcludeFolders()->Add()->FileExts =
                        Win(QStringLiteral("src")) + QLatin1Char('\\') + QString::fromUtf8(kind.Name);
                    break;
                case exNone: break;
                }
            });
            for (int run = 0; run < (excluded ? 3 : 1); ++run) {
                RealOwner owner;
                ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
                const std::string log = owner.TextLog.join('\n').toStdString();
                if (!excluded) {
                    EXPECT_EQ(owner.Result, jrErrors) << log;
                    const QString path = Posix(QStringLiteral("src/")) + QString::fromUtf8(kind.Shown);
                    const QStringList lines = owner.TextLog.filter(QString::fromUtf8(kind.Line));
                    EXPECT_EQ(lines.size(), 1) << log;
                    EXPECT_TRUE(lines.value(0).endsWith(
                        ": " + path + " (rename it, or exclude it in the profile's filters)"))
                        << lines.value(0).toStdString();
                    EXPECT_FALSE(owner.TextLog.filter("Failed to copy: 1").isEmpty()) << log;
                    auto set = Load(profile);
                    EXPECT_EQ(set->GetArchiveItems()->Count(), 1);
                    if (set->GetArchiveItems()->Count() > 0) {
                        EXPECT_EQ(set->GetArchiveItem(0)->FilesIncluded, 1);
                        EXPECT_EQ(set->GetArchiveItem(0)->RestoreSize, 5);
                    }
                    continue;
                }
                EXPECT_EQ(owner.Result, jrSuccess) << log;
                EXPECT_TRUE(owner.TextLog.filter("Skipping a name").isEmpty()) << log;
                EXPECT_TRUE(owner.TextLog.filter("Failed to copy").isEmpty()) << log;
                // The purge keeps the last two.
                auto set = Load(profile);
                const int archives = set->GetArchiveItems()->Count();
                EXPECT_EQ(archives, qMin(run + 1, 2)) << log;
                if (archives > 0) {
                    EXPECT_EQ(set->GetArchiveItem(archives - 1)->FilesIncluded, 1);
                }
            }
        }
    std::filesystem::remove_all(src.constData());
}

// Names at the length limit, a name that reads like a drive and dates of 1978 through every storage
// kind: stored and restored exactly (dates before 1980 clamp only in ZIP's DOS form); a name holding a line break, which no
// restore could bring back, is left out with a warning and fails the backup, which keeps the rest.
TEST_F(JobsRoundTrip, LongNamesLineBreaksAndOldDatesThroughEveryStorageKind)
{
    const QString longName = QString(240, QLatin1Char('n')) + ".txt"; // 244 bytes
    const QDateTime old(QDate(1978, 5, 6), QTime(7, 8, 10));
    const QDateTime dosFloor(QDate(1980, 1, 1), QTime(0, 0));
    const QString hidden = QString::fromUtf16(u"tab\tname\u202Etxt.exe");
    struct TKind {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
        bool DosDates;
    };
    const QList<TKind> kinds{
        {"zip", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; s.JobType = jtZip; s.ArchiveExtension = "zip"; }, true},
        {"7z", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; s.JobType = jt7Zip; s.ArchiveExtension = "7z"; }, false},
        {"flat copy", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jtCopy; }, false},
        {"flat zip", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jtZip; }, true},
        {"flat encrypted", FlatEncrypted, false},
    };
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        for (const char* file : {"k.xml", "k.prd", "k.mcd"})
            QFile::remove(Posix(file));
        QDir(Posix("src")).removeRecursively();
        QDir(Posix("target")).removeRecursively();
        QDir(Posix("custom")).removeRecursively();
        ASSERT_TRUE(Write(Posix("src/" + longName), "long name"));
        ASSERT_TRUE(Write(Posix("src/sub/" + longName), "long name below"));
        ASSERT_TRUE(Write(Posix("src/old.txt"), "dated 1978"));
        ASSERT_TRUE(Write(Posix("src/plain.txt"), "plain"));
        // A name that reads like a drive-relative path is a name here.
        ASSERT_TRUE(Write(Posix("src/C:x"), "drive-like file"));
        ASSERT_TRUE(Write(Posix("src/x"), "not C:x"));
        // A tab and a right-to-left override are name characters like any other.
        ASSERT_TRUE(Write(Posix("src/" + hidden), "tab and override"));
        SetTime(Posix("src/old.txt"), old.toSecsSinceEpoch());
        SetTime(Posix("src/plain.txt"), kFullTime);
        SetTime(Posix("src/" + longName), kFullTime);
        SetTime(Posix("src/sub/" + longName), kFullTime);
        const QMap<QString, QByteArray> expected = ReadTree(Posix("src"));
        ASSERT_TRUE(Write(Posix("src/line\nbreak.txt"), "never restorable"));
        const QString profile = MakeProfile(QStringLiteral("k"), [&](TBackupSet& s) {
            TBackupItem* item = s.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            s.SingleSourceBackup = true;
            s.SetTargetDir(Win(QStringLiteral("target")));
            s.ManageVersions = true;
            s.LogAllFiles = true; // the restore names each file
            kind.Edit(s);
        });
        RealOwner owner;
        ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), bkFull));
        EXPECT_EQ(owner.Result, jrErrors) << owner.TextLog.join('\n').toStdString();
        EXPECT_EQ(owner.TextLog.filter("Skipping a name that holds a line break").size(), 1)
            << owner.TextLog.join('\n').toStdString();
        ASSERT_EQ(Load(profile)->GetArchiveItems()->Count(), 1);

        QStringList log;
        RestoreLatest(profile, "custom", QString(), nullptr, owmNever, &log);
        const QMap<QString, QByteArray> restored = ReadTree(Posix("custom"));
        EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);
        // The log spells the name out and holds no line a name has broken or reordered.
        EXPECT_FALSE(log.filter("tab<U+0009>name<U+202E>txt.exe").isEmpty()) << log.join('\n').toStdString();
        for (const QString& line : log)
            EXPECT_FALSE(HasHiddenChars(line)) << line.toStdString();
        EXPECT_EQ(QFileInfo(Posix("custom/old.txt")).lastModified(), kind.DosDates ? dosFloor : old);
        EXPECT_EQ(QFileInfo(Posix("custom/plain.txt")).lastModified().toSecsSinceEpoch(), kFullTime);
    }
}

// Top-level folders and a file named like drives ("D:", "e:", "Z:") in a single-source backup
// are names here: stored under those names, readable by other tools, and restored into a custom
// folder and into the source's own place, through ZIP, 7-Zip, a plain copy, flat one-file ZIP and
// 7-Zip archives (the file "Z:" is the own name of its archive's one entry) and flat encrypted files.
TEST_F(JobsRoundTrip, DriveNamedTopFoldersThroughEveryStorageKind)
{
    struct TKind {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
        const char* Lister; // a command of another tool that lists the archive, or none
    };
    const QList<TKind> kinds{
        {"zip", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; s.JobType = jtZip; s.ArchiveExtension = "zip"; },
         "import sys,zipfile\nprint('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))"},
        {"7z", [](TBackupSet& s) { s.ArchiveStorageType = storeCompress; s.JobType = jt7Zip; s.ArchiveExtension = "7z"; },
         nullptr},
        {"flat copy", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jtCopy; }, nullptr},
        {"flat zip", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jtZip; s.ArchiveExtension = "zip"; },
         // Each one-file archive's folder and entry, read back whole.
         "import os,sys,zipfile\n"
         "for d, _, files in os.walk(sys.argv[1]):\n"
         "    for f in files:\n"
         "        if f.endswith('.zip'):\n"
         "            with zipfile.ZipFile(os.path.join(d, f)) as z:\n"
         "                for n in z.namelist():\n"
         "                    z.read(n)\n"
         "                    print(os.path.relpath(os.path.join(d, n), sys.argv[1]))"},
        {"flat 7z", [](TBackupSet& s) { s.ArchiveStorageType = storeFlat; s.JobType = jt7Zip; s.ArchiveExtension = "7z"; },
         nullptr},
        {"flat encrypted", FlatEncrypted, nullptr},
    };
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        for (const char* file : {"d.xml", "d.prd", "d.mcd"})
            QFile::remove(Posix(file));
        for (const char* folder : {"src", "target", "custom"})
            QDir(Posix(folder)).removeRecursively();
        ASSERT_TRUE(Write(Posix("src/D:/a.txt"), "in D:"));
        ASSERT_TRUE(Write(Posix("src/D:/sub/b.txt"), "below D:"));
        ASSERT_TRUE(Write(Posix("src/D:/C:/c.txt"), "C: inside D:"));
        ASSERT_TRUE(Write(Posix("src/e:/x:y.txt"), "lower-case drive"));
        ASSERT_TRUE(Write(Posix("src/Z:"), "a file named Z:"));
        ASSERT_TRUE(Write(Posix("src/D"), "not D:"));
        const QMap<QString, QByteArray> expected = ReadTree(Posix("src"));
        const QString profile = MakeSourceToTargetProfile(QStringLiteral("d"), kind.Edit);
        ASSERT_EQ(Backup(profile, bkFull), jrSuccess);
        auto set = Load(profile);
        ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
        const QString archive = zevb::platform::NativePath(set->GetArchivePath(set->GetArchiveItem(0)));
        if (kind.Lister) {
            QProcess list;
            list.start("/usr/bin/python3", {"-c", kind.Lister, archive});
            ASSERT_TRUE(list.waitForFinished(30000));
            const QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            for (const char* name : {"D:/a.txt", "D:/sub/b.txt", "D:/C:/c.txt", "e:/x:y.txt", "Z:", "D"})
                EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " in " << names.join(' ').toStdString();
        } else if (QString(kind.Name) == "7z") {
            QProcess list;
            list.start("7z", {"l", "-slt", archive});
            ASSERT_TRUE(list.waitForFinished(60000));
            const QString out = QString::fromUtf8(list.readAllStandardOutput());
            EXPECT_TRUE(out.contains("Path = D:/sub/b.txt") || out.contains("Path = D:\\sub\\b.txt")) << out.toStdString();
        } else if (QString(kind.Name) == "flat 7z") {
            // 7-Zip reads each one-file archive: its one entry, under the file's own name, holds the file.
            QMap<QString, QByteArray> unpacked;
            QDirIterator it(archive, {"*.7z"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                QProcess list;
                list.start("7z", {"l", "-slt", "-ba", file});
                ASSERT_TRUE(list.waitForFinished(60000));
                const QStringList paths = QString::fromUtf8(list.readAllStandardOutput())
                                              .split('\n', Qt::SkipEmptyParts)
                                              .filter(QRegularExpression("^Path = "));
                ASSERT_EQ(paths.size(), 1) << file.toStdString();
                QProcess extract;
                extract.start("7z", {"e", "-so", file});
                ASSERT_TRUE(extract.waitForFinished(60000));
                EXPECT_EQ(extract.exitCode(), 0) << file.toStdString();
                const QString folder = QDir(archive).relativeFilePath(QFileInfo(file).path());
                unpacked.insert(QDir::cleanPath(folder + "/" + paths.first().mid(7)), extract.readAllStandardOutput());
            }
            EXPECT_TRUE(unpacked == expected) << TreeDiff(unpacked, expected);
        } else if (QString(kind.Name) == "flat copy") {
            QMap<QString, QByteArray> copied = ReadTree(archive);
            copied.remove("catalog.acd");
            EXPECT_TRUE(copied == expected) << TreeDiff(copied, expected);
        }

        RestoreLatest(profile, "custom", QString());
        QMap<QString, QByteArray> restored = ReadTree(Posix("custom"));
        EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);

        QDir(Posix("src")).removeRecursively();
        RestoreLatest(profile, QString(), QString());
        restored = ReadTree(Posix("src"));
        EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);

        if (QString(kind.Name) == "flat 7z") {
            // Earlier versions stored the file "Z:" as a nameless entry, which 7-Zip names after
            // its archive: such an archive still gives the file back.
            const QString old = archive + "/Z:.7z";
            ASSERT_TRUE(QFile::remove(old));
            QProcess pack;
            pack.setStandardInputFile(Posix("src/Z:"));
            pack.start("7z", {"a", "-si", old});
            ASSERT_TRUE(pack.waitForFinished(60000));
            ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
            QDir(Posix("custom")).removeRecursively();
            RestoreLatest(profile, "custom", QString());
            restored = ReadTree(Posix("custom"));
            EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);
        }
    }
}

// A compressed archive kept on the test FTP server and restored from it.
TEST_F(JobsRoundTrip, FullIncrementalRestoreThroughFTP)
{
    Serve();
    const QString profile = MakeProfile(QStringLiteral("f"), [&](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win(QStringLiteral("src")));
        s.SingleSourceBackup = true;
        s.TargetLocationType = locFTP;
        Aim(*s.GetTargetFTPConnectionParams());
        s.FTPTargetDir = "backups";
        s.ArchiveStorageType = storeCompress;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.ManageVersions = true;
        s.BackupType = bkIncremental;
        s.IncrCheckDate = true;
        s.LogAllFiles = false;
    });
    RoundTrip(profile, 300);
}

// A flat chain on the test FTP server (full, changed, incremental, changed again, differential)
// restored as a user does it from the newest copy with a filter: only the chosen files come back,
// each from the newest copy that holds it, byte for byte and with its source's date, awkward names
// included; replacing older files compares with the source's date, not the upload's.
TEST_F(JobsRoundTrip, FlatChainThroughFTPRestoresAFilteredSelection)
{
    Serve();
    struct TKind {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
    };
    const QList<TKind> kinds{
        {"flat copy", [](TBackupSet& s) { s.JobType = jtCopy; }},
        {"flat zip", [](TBackupSet& s) { s.JobType = jtZip; }},
        {"flat encrypted",
         [](TBackupSet& s) {
             s.JobType = jtEncrypt;
             s.GetEncryptionParams()->SavePassword = true;
             s.GetEncryptionParams()->SetPassword("enc-pw");
         }},
    };
    // The filter: the text files, the names with a colon and one folder, by the stored path.
    const QRegularExpression text(QRegularExpression::wildcardToRegularExpression("*.txt"),
                                  QRegularExpression::CaseInsensitiveOption);
    auto chosen = [&](const QString& rel) {
        const QString name = rel.mid(rel.lastIndexOf('/') + 1);
        return (text.match(name).hasMatch() && !rel.startsWith("plain/")) || name.contains(':')
               || rel.startsWith("plain/d3/");
    };
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        for (const char* file : {"r.xml", "r.prd", "r.mcd"})
            QFile::remove(Posix(file));
        QDir(Root + "/flat").removeRecursively();
        const QString profile = MakeProfile(QStringLiteral("r"), [&](TBackupSet& s) {
            AimFromSource(s, "flat");
            s.ArchiveStorageType = storeFlat;
            s.ManageVersions = true;
            s.BackupType = bkIncremental;
            s.IncrCheckDate = true;
            s.LogAllFiles = false;
            kind.Edit(s);
        });
        ASSERT_NO_FATAL_FAILURE(RunChain(profile, 120));

        QMap<QString, QByteArray> expected;
        const QMap<QString, QByteArray> now = ReadTree(Posix("src"));
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (chosen(it.key()))
                expected.insert(it.key(), it.value());
        ASSERT_GT(expected.size(), 8);

        auto set = Load(profile);
        set->RestoreReplaceMode = owmAlways;
        TArchiveItem* archive = set->GetArchiveItem(2);
        QStringList selection;
        for (const QString& path : CatalogPaths(set.get(), archive, QString()))
            if (chosen(QString(path).replace('\\', '/')))
                selection << path;
        EXPECT_EQ(selection.size(), expected.size());
        archive->RestoreList = selection;
        archive->RestoreListSize = 0;
        QDir(Posix("custom")).removeRecursively();
        set->CustomRestoreFolder = Win("custom") + "\\";
        restoretest::RestoreOwner owner;
        ASSERT_TRUE(restoretest::RunRestoreJob(owner, profile, set.get(), archive, TempRoot()));
        EXPECT_EQ(owner.Failed, 0);
        EXPECT_EQ(owner.Result, jrSuccess) << owner.Log.join('\n').toStdString();
        const QMap<QString, QByteArray> restored = ReadTree(Posix("custom"));
        EXPECT_TRUE(restored == expected) << TreeDiff(restored, expected);
        for (const QString& rel : expected.keys())
            EXPECT_EQ(QFileInfo(Posix("custom/" + rel)).lastModified().toSecsSinceEpoch(),
                      QFileInfo(Posix("src/" + rel)).lastModified().toSecsSinceEpoch())
                << rel.toStdString();

        // Again, replacing older files only: one edited after the backup (dated after its source,
        // long before the upload) stays, one older than its source is replaced.
        ASSERT_TRUE(Write(Posix("custom/colon:name.txt"), "edited at the target"));
        SetTime(Posix("custom/colon:name.txt"), kChangeTime + 365 * 86400);
        ASSERT_TRUE(Write(Posix("custom/C:x"), "stale"));
        SetTime(Posix("custom/C:x"), kFullTime - 86400);
        expected["colon:name.txt"] = "edited at the target";
        set->RestoreReplaceMode = owmOlder;
        restoretest::RestoreOwner again;
        ASSERT_TRUE(restoretest::RunRestoreJob(again, profile, set.get(), archive, TempRoot()));
        EXPECT_EQ(again.Result, jrSuccess) << again.Log.join('\n').toStdString();
        const QMap<QString, QByteArray> kept = ReadTree(Posix("custom"));
        EXPECT_TRUE(kept == expected) << TreeDiff(kept, expected);
    }
}

// A restore onto a full disk fails, and its lines name the system's reason, from ZIP and 7-Zip.
TEST_F(JobsRoundTrip, RestoreOntoAFullDiskNamesTheSystemsReason)
{
    QFile random("/dev/urandom");
    ASSERT_TRUE(random.open(QIODevice::ReadOnly));
    QDir(Posix("src")).removeRecursively();
    ASSERT_TRUE(Write(Posix("src/small.txt"), "small"));
    ASSERT_TRUE(Write(Posix("src/big.bin"), random.read(1024 * 1024)));
    const struct {
        const char* Name;
        TZVBJobType Type;
        const char* Extension;
    } kinds[] = {{"d", jtZip, "zip"}, {"s", jt7Zip, "7z"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.Extension);
        const QString profile = MakeSourceToTargetProfile(QString::fromLatin1(k.Name), [&](TBackupSet& s) {
            s.ArchiveStorageType = storeCompress;
            s.JobType = k.Type;
            s.ArchiveExtension = k.Extension;
        });
        ASSERT_EQ(Backup(profile, bkFull), jrSuccess);
        QDir(Posix("custom")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Posix("custom")));
        SmallDisk disk(Posix("custom"), "size=256k");
        if (!disk.Error.empty())
            GTEST_SKIP() << disk.Error;
        auto set = Load(profile);
        TArchiveItem* archive = set->GetArchiveItem(0);
        archive->RestoreList = CatalogPaths(set.get(), archive, QString());
        set->CustomRestoreFolder = Win("custom") + "\\";
        restoretest::RestoreOwner owner;
        ASSERT_TRUE(restoretest::RunRestoreJob(owner, profile, set.get(), archive, TempRoot()));
        const std::string log = owner.Log.join('\n').toStdString();
        EXPECT_EQ(owner.Result, jrErrors) << log;
        EXPECT_FALSE(owner.Log.filter("No space left on device").isEmpty()) << log;
    }
}

// A real backup with the log copy beside the archive leaves the copy next to the new archive.
TEST_F(JobsRoundTrip, LogCopyLandsBesideTheNewArchive)
{
    ASSERT_TRUE(Write(Posix("src/a.txt"), "a"));
    ASSERT_TRUE(Write(Posix("src/sub/b.txt"), "b"));
    const QString profile = MakeProfile(QStringLiteral("l"), [&](TBackupSet& s) {
        TBackupItem* item = s.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(Win(QStringLiteral("src")));
        s.SetTargetDir(Win(QStringLiteral("target")));
        s.ArchiveStorageType = storeCompress;
        s.JobType = jtZip;
        s.ArchiveExtension = "zip";
        s.ManageVersions = true;
        s.LogFormat = logfText;
        s.LogToFileTargetEnabled = true;
    });
    QStringList log;
    ASSERT_EQ(Backup(profile, bkFull, &log), jrSuccess);
    auto set = Load(profile);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItem(0);
    const QString archiveFile = zevb::platform::NativePath(set->GetArchivePath(archive));
    ASSERT_TRUE(QFile::exists(archiveFile)) << archiveFile.toStdString();
    const QString copy = QFileInfo(archiveFile).dir().filePath(archive->GetLogFileName());
    ASSERT_TRUE(QFile::exists(copy)) << copy.toStdString() << "\n" << log.join('\n').toStdString();
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(archive->FileName)) << text.toStdString();
}

} // namespace

} // namespace jobs_roundtrip_test
