// Restore jobs end to end over archives made by the zip and 7z programs: a tree of awkward names
// restored to a custom folder and to its place, a chain of a full and two incremental archives,
// and flat archives of plain, ZIP-compressed and encrypted copies.
#include "jobs_restore_fixture.h"

#include "archivers/zevcompressor.h"
#include "jobs_testutil.h"
#include "zip/zakeyahead.h"

namespace jobs_restore_archives_test {

using namespace restoretest;

namespace {

class RestoreArchivesTest : public RestoreFixture {
protected:
    // The archive's catalog lists src/, every file of it selected, restored into custom/.
    void SelectWholeSourceForCustomFolder(TArchiveItem* archive)
    {
        const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
        SaveCatalog(archive, rows);
        archive->RestoreList = PathsOf(rows);
        archive->RestoreListSize = 0;
        Profile->CustomRestoreFolder = W("custom") + "\\";
        ASSERT_TRUE(Profile->SaveProfile());
    }
};

struct KindCase {
    const char* Name;
    TZVBAItemType Kind;
    QStringList Tool; // program and arguments before the archive name
    const char* Password;
};

TEST_F(RestoreArchivesTest, WholeTreeToCustomFolderAndToItsPlaceByteForByte)
{
    MakeAwkwardTree(P("src"), 1000);
    const QMap<QString, QByteArray> original = ReadTree(P("src"));
    ASSERT_GT(original.size(), 1000);
    SingleSource("src");
    Profile->LogAllFiles = false; // thousands of file lines would only slow the run
    const QList<KindCase> cases = {
        {"plain.zip", archZip, {"zip", "-r", "-q"}, ""},
        {"aes.zip", archZip, {"7z", "a", "-bd", "-y", "-l", "-tzip", "-mem=AES256", "-pS3cret!"}, "S3cret!"},
        {"heads.7z", arch7Zip, {"7z", "a", "-bd", "-y", "-l", "-mhe=on", "-pS3cret!"}, "S3cret!"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TArchiveItem* archive = AddArchive(c.Name, storeCompress, c.Kind);
        if (*c.Password) {
            archive->HasPassword = true;
            archive->SetCompPassword(QString::fromLatin1(c.Password));
        }
        QStringList args = c.Tool.mid(1);
        args << ArchiveFile(archive) << ".";
        ASSERT_TRUE(RunTool(c.Tool.first(), args, P("src")));
        const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
        SaveCatalog(archive, rows);

        // To a custom folder.
        QDir(P("custom")).removeRecursively();
        Profile->CustomRestoreFolder = W("custom") + "\\";
        Restore(archive, PathsOf(rows));
        EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Failed, 0);
        EXPECT_TRUE(ReadTree(P("custom")) == original) << TreeDiff(ReadTree(P("custom")), original);

        // To its place, after the source was deleted.
        ASSERT_TRUE(QDir(P("src")).removeRecursively());
        Profile->CustomRestoreFolder.clear();
        Restore(archive, PathsOf(rows));
        EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
        const QMap<QString, QByteArray> back = ReadTree(P("src"));
        EXPECT_EQ(back.size(), original.size());
        EXPECT_TRUE(back == original) << TreeDiff(back, original);
        // Nothing of the job is left beside the files.
        EXPECT_TRUE(QDir(P("jobs")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // The link came back as the file it led to.
        QFile::remove(P("src/link.txt"));
        QFile::link(P("src/Case.txt"), P("src/link.txt"));
    }
}

// The line of each restored file reaches the owner without holding the job up: every one, in the
// order of the job's log and before the job's end, also when the owner is slower than the job.
TEST_F(RestoreArchivesTest, LinesPerFileReachTheOwnerInOrderBeforeTheEnd)
{
    MakeAwkwardTree(P("src"), 600);
    SingleSource("src");
    TArchiveItem* archive = AddArchive("plain.zip", storeCompress, archZip);
    ASSERT_TRUE(RunTool("zip", {"-r", "-q", ArchiveFile(archive), "."}, P("src")));
    SelectWholeSourceForCustomFolder(archive);
    for (const bool slowOwner : {false, true}) {
        SCOPED_TRACE(slowOwner ? "slow owner" : "quick owner");
        QDir(P("custom")).removeRecursively();
        RestoreOwner owner;
        if (slowOwner)
            owner.OnJobEvent = [](TJobInfo&, int kind, TZEVJobProgress&) {
                if (kind == jeLogLine)
                    QThread::usleep(300);
            };
        ASSERT_TRUE(RunRestoreJob(owner, Profile->FileName, Profile.get(), archive, W("jobs"), 600000));
        ASSERT_EQ(owner.Result, 0) << owner.Log.join('\n').toStdString();
        jobtest::ExpectLinesReachedOwnerInOrder(owner, owner.Log, QStringLiteral("[ZIP] Restoring: "), 600);
    }
}

// A restore of an AES archive cancelled part way, while the keys of the coming entries are being
// derived ahead: the job ends without deriving the keys of the rest (at most a window's worth past
// what it restored), every file under its final name is whole and no temporary is left.
TEST_F(RestoreArchivesTest, CancelledAesRestoreStopsWithinTheLookAheadAndLeavesWholeFiles)
{
    MakeAwkwardTree(P("src"), 1500);
    QFile::remove(P("src/link.txt"));
    const QMap<QString, QByteArray> original = ReadTree(P("src"));
    SingleSource("src");
    Profile->LogAllFiles = true;
    TArchiveItem* archive = AddArchive("aes.zip", storeCompress, archZip);
    archive->HasPassword = true;
    archive->SetCompPassword("S3cret!");
    ASSERT_TRUE(RunTool("7z", {"a", "-bd", "-y", "-tzip", "-mem=AES256", "-pS3cret!", ArchiveFile(archive), "."},
                        P("src")));
    SelectWholeSourceForCustomFolder(archive);

    RestoreOwner owner;
    int lines = 0;
    owner.OnJobEvent = [&](TJobInfo& job, int kind, TZEVJobProgress&) {
        if (kind == jeLogLine && ++lines == 150)
            static_cast<TBackupThread*>(job.Thread)->Cancel();
    };
    const qint64 derivedBefore = zevb::zip::TZAKeyLookAhead::DerivedTotal();
    ASSERT_TRUE(RunRestoreJob(owner, Profile->FileName, Profile.get(), archive, W("jobs"), 600000));
    const qint64 derived = zevb::zip::TZAKeyLookAhead::DerivedTotal() - derivedBefore;
    EXPECT_NE(owner.Result, 0) << owner.Log.join('\n').toStdString();

    const QMap<QString, QByteArray> left = ReadTree(P("custom"));
    EXPECT_GT(left.size(), 0);
    EXPECT_LT(left.size(), original.size());
    for (auto it = left.begin(); it != left.end(); ++it) {
        EXPECT_TRUE(original.contains(it.key())) << "left behind: " << it.key().toStdString();
        EXPECT_EQ(it.value(), original.value(it.key())) << it.key().toStdString();
    }
    const int workers = zevb::zip::TZAKeyLookAhead::WorkersForMachine();
    EXPECT_LE(derived, left.size() + 1 + 17 * workers);
    if (workers > 0) {
        EXPECT_GT(derived, 0);
    }
}

TEST_F(RestoreArchivesTest, ChainRestoresLatestVersionsOpeningEachOlderArchiveOnceInFirstSeenOrder)
{
    // Multi-source stored paths: "$BACKUP\$C\" + the file's path on the drive.
    const QString root = P("data");
    const QString prefix = "$BACKUP\\$C" + W("data").mid(2) + "\\";
    auto stage = [&](const QString& name, const QMap<QString, QByteArray>& files) {
        const QString folder = P("stage/" + name);
        for (auto it = files.begin(); it != files.end(); ++it) {
            WriteFile(root + "/" + it.key(), it.value());
            WriteFile(folder + "/$BACKUP/$C" + root + "/" + it.key(), it.value());
        }
        QList<TZEVBFileInfoV2> rows;
        for (auto it = files.begin(); it != files.end(); ++it) {
            TZEVBFileInfoV2 row;
            row.Path = prefix + QString(it.key()).replace('/', '\\');
            row.Size = it.value().size();
            row.FileDate = FileAgeLong(WindowsPath(root + "/" + it.key()));
            rows << row;
        }
        return std::make_pair(folder, rows);
    };
    QMap<QString, QByteArray> v1{{"f1.txt", "one v1"}, {"f2.txt", "two v1"}, {"F2.txt", "twin v1"},
                                 {"sub/f3.txt", "three v1"}, {"f4.txt", "four v1"}};
    auto [fullDir, fullRows] = stage("full", v1);
    auto [inc1Dir, inc1Rows] = stage("inc1", {{"f2.txt", "two v2"}, {"f5.txt", "five v2"}});
    auto [inc2Dir, inc2Rows] = stage("inc2", {{"sub/f3.txt", "three v3"}});

    TArchiveItem* full = AddArchive("full.zip", storeCompress, archZip, bkFull);
    TArchiveItem* inc1 = AddArchive("inc1.zip", storeCompress, archZip, bkIncremental);
    TArchiveItem* inc2 = AddArchive("inc2.zip", storeCompress, archZip, bkIncremental);
    for (auto [archive, dir] : {std::make_pair(full, fullDir), std::make_pair(inc1, inc1Dir), std::make_pair(inc2, inc2Dir)})
        ASSERT_TRUE(RunTool("zip", {"-r", "-q", ArchiveFile(archive), "$BACKUP"}, dir));
    auto row = [&](const QList<TZEVBFileInfoV2>& rows, const QString& rel, const QString& archive) {
        for (TZEVBFileInfoV2 r : rows)
            if (r.Path == prefix + rel) {
                r.Archive = archive;
                return r;
            }
        ADD_FAILURE() << rel.toStdString();
        return TZEVBFileInfoV2();
    };
    SaveCatalog(full, fullRows);
    SaveCatalog(inc1, inc1Rows, {row(fullRows, "f1.txt", "full.zip"), row(fullRows, "F2.txt", "full.zip")});
    // The selection meets inc1's file first, then the full archive's.
    SaveCatalog(inc2, inc2Rows,
                {row(inc1Rows, "f2.txt", "inc1.zip"), row(fullRows, "f1.txt", "full.zip"),
                 row(fullRows, "F2.txt", "full.zip"), row(fullRows, "f4.txt", "full.zip"),
                 row(inc1Rows, "f5.txt", "inc1.zip")});

    ASSERT_TRUE(QDir(root).removeRecursively());
    Restore(inc2, {prefix + "f2.txt", prefix + "sub\\f3.txt", prefix + "f1.txt", prefix + "F2.txt",
                   prefix + "f4.txt", prefix + "f5.txt"});
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    const QMap<QString, QByteArray> expected{{"f1.txt", "one v1"}, {"f2.txt", "two v2"}, {"F2.txt", "twin v1"},
                                             {"sub/f3.txt", "three v3"}, {"f4.txt", "four v1"}, {"f5.txt", "five v2"}};
    EXPECT_TRUE(ReadTree(root) == expected);
    QStringList opened;
    for (const QString& line : Job->Log)
        if (line.startsWith("Restoring archive: "))
            opened << line.mid(19);
    EXPECT_EQ(opened, QStringList({"inc2.zip", "inc1.zip", "full.zip"}));

    // With a custom folder each archive's files go below the folder + that archive's name.
    Profile->CustomRestoreFolder = W("custom") + "\\";
    Restore(inc2, {prefix + "sub\\f3.txt", prefix + "f1.txt"});
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(ReadFile(P("custom/inc2.zip/$C") + root + "/sub/f3.txt"), "three v3");
    EXPECT_EQ(ReadFile(P("custom/full.zip/$C") + root + "/f1.txt"), "one v1");
}

TEST_F(RestoreArchivesTest, FlatCopiesPlainZippedWithWrongStoredPasswordAndEncrypted)
{
    MakeAwkwardTree(P("src"), 40);
    QFile::remove(P("src/link.txt"));
    const QMap<QString, QByteArray> original = ReadTree(P("src"));
    SingleSource("src");
    const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));

    // Plain copies.
    TArchiveItem* plain = AddArchive("Plain", storeFlat, archFolder);
    ASSERT_TRUE(RunTool("cp", {"-a", P("src") + "/.", ArchiveFile(plain)}));
    SaveCatalog(plain, rows);
    Profile->CustomRestoreFolder = W("custom1") + "\\";
    Restore(plain, PathsOf(rows));
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    EXPECT_TRUE(ReadTree(P("custom1")) == original);

    // ZIP copies whose stored password is wrong: the password typed once serves the rest.
    TArchiveItem* zipped = AddArchive("Zipped", storeFlat, archZip);
    zipped->HasPassword = true;
    zipped->SetCompPassword("wrong");
    Profile->ArchiveExtension = "zip";
    for (auto it = original.begin(); it != original.end(); ++it) {
        const QString copy = ArchiveFile(zipped) + "/" + it.key() + ".zip";
        QDir().mkpath(QFileInfo(copy).path());
        ASSERT_TRUE(RunTool("zip", {"-q", "-j", "-P", "right", copy, P("src/" + it.key())}));
    }
    SaveCatalog(zipped, rows);
    Profile->CustomRestoreFolder = W("custom2") + "\\";
    Restore(zipped, PathsOf(rows), {Answer(TZEVBHeadlessJobOwner::promptPassword, "right")});
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    EXPECT_TRUE(ReadTree(P("custom2")) == original);
    EXPECT_EQ(Job->Calls().filter("EnterPassword").size(), 1) << Job->Calls().filter(QRegularExpression("Pass|Locate|Finished")).join("\n").toStdString();

    // Encrypted copies of an encryption profile: a wrong password fails each file, and each is tried.
    Profile->BackupSetType = bsEncrypt;
    TArchiveItem* sealed = AddArchive("Sealed", storeFlat, archEncrypted);
    sealed->CatalogType = catalogNone;
    // An encryption profile keeps no archive path: the job asks where the folder is.
    SealFiles("Sealed", "src", original.keys(), "key one");
    Profile->CustomRestoreFolder = W("custom3") + "\\";
    Profile->GetEncryptionParams()->SetPassword("key two");
    const auto locate = Answer(TZEVBHeadlessJobOwner::promptLocateArchive, W("store"));
    Restore(sealed, original.keys().replaceInStrings("/", "\\"), {locate});
    EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').toStdString();
    EXPECT_EQ(Job->Failed, original.size());
    EXPECT_EQ(Job->Log.filter("[ENCRYPTION] Failed to decrypt: ").size(), original.size());
    EXPECT_TRUE(ReadTree(P("custom3")).isEmpty());
    Profile->GetEncryptionParams()->SetPassword("key one");
    Restore(sealed, original.keys().replaceInStrings("/", "\\"), {locate});
    EXPECT_EQ(Job->Result, 0) << Job->Log.join('\n').toStdString();
    EXPECT_TRUE(ReadTree(P("custom3")) == original);
}

// A folder of the source replaced after the backup by another account's link to another folder:
// restored to its place, nothing is written where the link leads, the entries below it are
// skipped with their reason and counted, and the others are restored, from ZIP, 7-Zip and plain
// copies alike.
TEST_F(RestoreArchivesTest, FoldersSwappedForLinksAreNotWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's link needs root"; // the restoring account's own is followed
    SingleSource("src");
    const QList<KindCase> cases = {
        {"plain.zip", archZip, {"zip", "-r", "-q"}, ""},
        {"plain.7z", arch7Zip, {"7z", "a", "-bd", "-y"}, ""},
        {"Copies", archFolder, {"cp", "-a"}, ""},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(P("src")).removeRecursively();
        QDir(P("elsewhere")).removeRecursively();
        WriteFile(P("src/docs/x.txt"), "x");
        WriteFile(P("src/docs/sub/y.txt"), "y");
        WriteFile(P("src/top.txt"), "top");
        const QList<TZEVBFileInfoV2> rows = RowsOf(P("src"));
        TArchiveItem* archive = AddArchive(c.Name, c.Kind == archFolder ? storeFlat : storeCompress, c.Kind);
        QStringList args = c.Tool.mid(1);
        if (c.Kind == archFolder)
            args << P("src") + "/." << ArchiveFile(archive);
        else
            args << ArchiveFile(archive) << ".";
        ASSERT_TRUE(RunTool(c.Tool.first(), args, P("src")));
        SaveCatalog(archive, rows);

        ASSERT_TRUE(QDir(P("src/docs")).removeRecursively());
        QFile::remove(P("src/top.txt"));
        QDir().mkpath(P("elsewhere"));
        ASSERT_TRUE(QFile::link(P("elsewhere"), P("src/docs")));
        ASSERT_EQ(::lchown(QFile::encodeName(P("src/docs")).constData(), 65534, 65534), 0);
        Profile->CustomRestoreFolder.clear();
        Restore(archive, PathsOf(rows));
        EXPECT_EQ(Job->Result, 1) << Job->Log.join('\n').toStdString();
        EXPECT_EQ(Job->Failed, 2);
        EXPECT_TRUE(ReadTree(P("elsewhere")).isEmpty()) << TreeDiff(ReadTree(P("elsewhere")), {});
        EXPECT_EQ(ReadFile(P("src/top.txt")), "top");
        EXPECT_TRUE(QFileInfo(P("src/docs")).isSymLink());
        EXPECT_EQ(Job->Log.filter("Skipped (link in the restore path): docs\\").size(), 2)
            << Job->Log.join('\n').toStdString();
    }
}

} // namespace

} // namespace jobs_restore_archives_test
