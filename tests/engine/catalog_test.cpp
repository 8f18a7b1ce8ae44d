/*
 * Exercises the loading, saving and reading of archive catalogs, and the fetching of single stored
 * files, against real files in a private folder. A test registers an archive in a fresh profile,
 * puts the archive or its packed catalog copy on disk, loads the catalog through the controller
 * and then looks rows up or extracts a file by its stored path. The controller speaks Windows
 * paths while Qt and the helper programs need native ones, so WindowsPath and NativePath convert
 * wherever the two meet. The program's temporary folder is pointed into the test's own folder, and
 * its listing shows what a load left behind. Archives come from python3, zip and 7z, which have to
 * be on the machine.
 */
#include "controller_fixture.h"

#include "archivers/encryptor.h"
#include "archivers/zevcompressor.h"
#include "paths.h"
#include "zevbsettings.h"
#include "zevcommonfiles.h"
#include "zevzlibmultiple.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace catalog_test {

using zevb::platform::NativePath;
using zevb::platform::WindowsPath;

namespace {

// QFile does not make folders, so the parents are created first; an existing file is replaced. A
// failed ASSERT leaves this helper alone, and the calling test carries on after it.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// A file that cannot be opened reads as an empty array, the same as an empty file. Comparisons
// therefore use content that is not empty, and the polling loop further down relies on a missing
// file simply reading as nothing.
QByteArray ReadLocal(const QString& windowsPath)
{
    QFile f(NativePath(windowsPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A ZIP file written by Python: entries as (name, data) pairs.
void MakeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QDir().mkpath(QFileInfo(path).path());
    // The script gets the target path as its first argument and then name, data, name, data.
    // QProcess passes the list without a shell, so names such as "$BACKUP/$C/n*.txt" or
    // "../escaped.txt" reach the archive exactly as written.
    QStringList args = {QStringLiteral("-c"),
                        QStringLiteral("import sys,zipfile\n"
                                       "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                       "a=sys.argv[2:]\n"
                                       "for i in range(0,len(a),2): z.writestr(a[i],a[i+1])\n"
                                       "z.close()\n"),
                        path};
    // The content travels as a command-line argument, so it has to be UTF-8 text without a zero
    // byte.
    for (const auto& e : entries)
        args << e.first << QString::fromUtf8(e.second);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The size is filler that no test compares. An archive name is given for extern rows, where it
// says which other archive holds the file; included rows leave it null.
TZEVBFileInfoV2 Row(const QString& path, const QString& archive = QString())
{
    TZEVBFileInfoV2 row;
    row.Path = path;
    row.Size = 5;
    row.Archive = archive;
    return row;
}

// Hidden files are listed as well, so a dot file left behind is noticed. Folders reached through a
// symbolic link are not entered, because the iterator is not told to follow links.
QStringList FilesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Members are destroyed in reverse order: the controller goes before the profile, and the profile
// before Dir, which deletes the folder. Keep Dir first, or the profile and its open catalogs would
// outlive the files they use.
class CatalogTest : public ::testing::Test, protected ControllerSurroundings {
protected:
    QTemporaryDir Dir;
    QString Temp;
    std::unique_ptr<TBackupSet> Profile;

    void SetUp() override
    {
        // The temporary folder lies beside "target", not above it, so a test can demand that it is
        // empty while archives, catalogs and profile files exist elsewhere under Dir.
        Temp = Dir.filePath("tmp");
        QDir().mkpath(Temp);
        QDir().mkpath(Dir.filePath("target"));
        // The setting belongs to the whole process, so the old value is kept for TearDown. This is
        // done before the ASSERT below: when that fails, GoogleTest skips the test body but still
        // runs TearDown, which then has a value to restore.
        if (TZVBSettings* program = GlobalProgramSettings()) {
            OldTemp = program->TempFolder;
            program->TempFolder = WindowsPath(Temp);
        }
        Profile = std::make_unique<TBackupSet>(WindowsPath(Dir.filePath("Daily.xml")), TBackupSet::cmNew);
        ASSERT_TRUE(Profile->LoadProfileData());
        Profile->BackupSetType = bsBackup;
        Profile->SetTargetDir(WindowsPath(Dir.filePath("target")));
    }
    void TearDown() override
    {
        // Without this, later tests in the same process would be sent to a folder that Dir has
        // already removed.
        if (TZVBSettings* program = GlobalProgramSettings())
            program->TempFolder = OldTemp;
    }

    // This registers the archive and writes nothing to disk; the test creates the file or folder
    // at GetArchivePath itself. The profile's list holds the item, so the pointer is good until
    // the list deletes it. The same file name may be added more than once.
    TArchiveItem* AddArchive(const QString& fileName, TZEVBStorageType storage, TZVBAItemType kind)
    {
        TArchiveItem* item = Profile->GetArchiveItems()->Add();
        item->FileName = fileName;
        item->StorageType = storage;
        item->AIType = kind;
        item->Managed = true;
        return item;
    }

    // A catalog database "catalog.acd" in the folder name, with included and extern rows and a
    // custom title.
    QString MakeCatalog(const QString& name, const QList<TZEVBFileInfoV2>& included,
                        const QList<TZEVBFileInfoV2>& external = {})
    {
        QDir().mkpath(Dir.filePath(name));
        // The file name is the same for each catalog, so two catalogs needed in one test must get
        // different folder names, as "c1" and "c2" do below.
        const QString file = WindowsPath(Dir.filePath(name + "/catalog.acd"));
        TArchiveCatalog catalog;
        EXPECT_FALSE(catalog.CreateCatalogFile(file));
        for (const auto& r : included)
            catalog.AddRow(r, catalog.CIncluded());
        for (const auto& r : external)
            catalog.AddRow(r, catalog.CExtern());
        // A custom title is a row whose path is the entry it renames: GetCustomTitle asked for
        // "$BACKUP" has to answer "My files".
        TZEVBFileInfoV2 title = Row(QStringLiteral("$BACKUP"));
        title.Title = QStringLiteral("My files");
        catalog.CustomTitles()->AddFile(title);
        // Closed before the path is returned, because the callers go on to pack this file into a
        // container.
        catalog.CloseCatalogFile();
        return file;
    }

    // Gives the place where the controller looks for a copy beside the archive: "Daily.zip"
    // becomes "Daily.acd" in the archive's folder. The name needs an extension, since without a
    // dot it would be cut to nothing and leave just ".acd".
    QString CachedCopyOf(TArchiveItem* archive)
    {
        QString name = archive->FileName;
        name.truncate(name.lastIndexOf(QLatin1Char('.')));
        return Profile->GetArchiveFolder(archive) + name + QStringLiteral(".acd");
    }

    // GoogleTest builds a new fixture for each test, so the last password and other controller
    // state never pass from one test to the next. Within a test they do carry over from load to
    // load.
    TBackupSetManager Controller{&Owner, &Window};

private:
    // The temporary folder that was set before SetUp, given back in TearDown.
    QString OldTemp;
};

// LoadArchiveCatalog answers 1 when a catalog is open for the archive and 0 when there is none to
// use; the other tests read its result the same way.
TEST_F(CatalogTest, CachedCopyLoadsWithoutTheArchive)
{
    TArchiveItem* archive = AddArchive(QStringLiteral("Daily.zip"), storeCompress, archZip);
    // The archive itself is not readable as one: only the copy can give the catalog.
    WriteFile(NativePath(Profile->GetArchivePath(archive)), "not an archive");
    const QString catalog = MakeCatalog("c", {Row(QStringLiteral("$BACKUP\\$C\\a.txt"))});
    // Packed through the program's own saving code, so the load below reads what a real save would
    // have written.
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), archive, nullptr, CachedCopyOf(archive), catalog));

    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 1);
    EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(Profile.get(), archive, QStringLiteral("$BACKUP\\$C\\a.txt")));
    EXPECT_FALSE(TBackupSetManager::FindInArchiveCatalog(Profile.get(), archive, QStringLiteral("$BACKUP\\$C\\b.txt")));
    // A null profile is accepted and finds nothing, even though this archive's catalog is open and
    // holds the row.
    EXPECT_FALSE(TBackupSetManager::FindInArchiveCatalog(nullptr, archive, QStringLiteral("$BACKUP\\$C\\a.txt")));
    QString title;
    TBackupSetManager::GetCustomTitle(archive, QStringLiteral("$BACKUP"), title);
    EXPECT_EQ(title, QStringLiteral("My files"));
    // Loaded once: the rows answer at once.
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 1);
}

// Each load unpacks into a folder of its own in the temporary folder. Closing the catalog, or
// freeing its archive, takes that folder away, so that endless loads (a service, a main program
// left open) never fill the temporary folder; another catalog still open keeps its own.
TEST_F(CatalogTest, LoadAndCloseCyclesLeaveTheTemporaryFolderAsItWas)
{
    // Folders and hidden entries count too, so an empty list means that nothing at all is left.
    // The folder is read again at each call.
    const auto leftovers = [&] { return QDir(Temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    const QString stored = QStringLiteral("$BACKUP\\$C\\a.txt");
    // A copy beside the archive, the catalog inside the archive only, an enciphered copy and the
    // older XML form that is converted.
    TArchiveItem* cached = AddArchive(QStringLiteral("Cached.zip"), storeCompress, archZip);
    const QString plainCatalog = MakeCatalog("c1", {Row(stored)});
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), cached, nullptr, CachedCopyOf(cached), plainCatalog));

    TArchiveItem* inside = AddArchive(QStringLiteral("Inside.zip"), storeCompress, archZip);
    const QString packed = Dir.filePath("stage/catalog.acd");
    QDir().mkpath(Dir.filePath("stage"));
    // Here SaveCatalogCopy serves to make the packed container in a staging folder. It is not put
    // beside the archive, so the load has to find the catalog inside "Inside.zip".
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), inside, nullptr, WindowsPath(packed),
                                                   MakeCatalog("c2", {Row(stored)})));
    QProcess zip;
    // The -j switch drops the folder part, which makes the entry plain "catalog.acd" at the top of
    // the archive instead of a path through the staging folder.
    zip.start(QStringLiteral("zip"), {"-j", "-q", NativePath(Profile->GetArchivePath(inside)), packed});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);

    TArchiveItem* old = AddArchive(QStringLiteral("Old.zip"), storeCompress, archZip);
    {
        TArchiveCatalog xmlForm;
        // No database file is created for this catalog, so its four tables are told to keep rows
        // in memory before any row is added. SaveSettingsFile then has rows to write into the XML.
        for (TZEVBFileCatalog* t : {xmlForm.CIncluded(), xmlForm.CExtern(), xmlForm.CustomTitles(), xmlForm.RegistryKeys()})
            t->RowsInMemory = true;
        xmlForm.CIncluded()->AddFile(Row(stored));
        const QString xml = WindowsPath(Dir.filePath("catalog.zvc"));
        ASSERT_TRUE(SaveSettingsFile(xmlForm, xml));
        QString copy = CachedCopyOf(old);
        // Takes off ".acd", so "Old.acd" becomes "Old" and the packed file is "Old.zvc", the name
        // of the older form.
        copy.chop(4);
        ASSERT_TRUE(PackFileToContainer(xml, copy + QStringLiteral(".zvc")));
    }
    // The preparation itself must leave the folder empty; otherwise the checks below would blame
    // the loads for something made here.
    ASSERT_TRUE(leftovers().isEmpty());

    for (TArchiveItem* archive : {cached, inside, old}) {
        SCOPED_TRACE(archive->FileName.toStdString());
        // Three archives at 25 rounds make 75 loads. The check sits inside the loop, so a leftover
        // is reported in the round that made it.
        for (int cycle = 0; cycle < 25; ++cycle) {
            ASSERT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 1);
            // Looked up before the close, because the rows are answered from the open catalog.
            ASSERT_TRUE(TBackupSetManager::FindInArchiveCatalog(Profile.get(), archive, stored));
            archive->Catalog()->CloseCatalogFile();
            ASSERT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
        }
    }

    // Two catalogs open at once: closing one leaves the other working, its folder in place.
    ASSERT_EQ(Controller.LoadArchiveCatalog(Profile.get(), cached, true), 1);
    ASSERT_EQ(Controller.LoadArchiveCatalog(Profile.get(), inside, true), 1);
    // The path of the open database is noted before the other catalog is closed, so that the check
    // afterwards concerns a file known to be in use.
    const QString inUse = NativePath(inside->Catalog()->Database->FileName());
    cached->Catalog()->CloseCatalogFile();
    EXPECT_TRUE(QFile::exists(inUse));
    EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(Profile.get(), inside, stored));
    // A second load of an open catalog makes nothing new.
    const QStringList open = leftovers();
    // The catalog is already open, so the load reports success from it. An unchanged listing shows
    // that no second folder was unpacked.
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), inside, true), 1);
    EXPECT_EQ(leftovers(), open);
    // Freeing the archive closes its catalog and removes what its load made.
    Profile->GetArchiveItems()->Delete(Profile->GetArchiveItems()->IndexOf(inside));
    // The pointer "inside" must not be used after the deletion above. The other catalog was closed
    // earlier, so the one folder still there belonged to this archive and the listing must now be
    // empty.
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
}

// Loads that fail leave nothing behind: no catalog anywhere, a damaged copy, a wrong password.
TEST_F(CatalogTest, FailedLoadsLeaveNothingInTheTemporaryFolder)
{
    const auto leftovers = [&] { return QDir(Temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    TArchiveItem* none = AddArchive(QStringLiteral("None.zip"), storeCompress, archZip);
    // A readable archive with a data entry but no catalog in it and no copy beside it, so the load
    // has to open the archive before it can give up.
    MakeZip(NativePath(Profile->GetArchivePath(none)), {{QStringLiteral("$BACKUP/$C/a.txt"), "data"}});
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), none, true), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();

    TArchiveItem* damaged = AddArchive(QStringLiteral("Damaged.zip"), storeCompress, archZip);
    WriteFile(NativePath(CachedCopyOf(damaged)), "not a container");
    // There is no "Damaged.zip" on disk, just the bad copy, so no second source can turn this into
    // a success.
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), damaged, true), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    // The damaged copy beside the archive is the user's: it stays.
    EXPECT_TRUE(QFile::exists(NativePath(CachedCopyOf(damaged))));

    // Switched on after the two cases above, so that they run with plain settings. SaveCatalogCopy
    // reads these profile fields when it packs the next catalog.
    Profile->EncryptArchiveCatalog = true;
    Profile->CompEncrypt = true;
    Profile->SetCompPassword(QStringLiteral("secret"));
    TArchiveItem* ciphered = AddArchive(QStringLiteral("Ciphered.zip"), storeCompress, archZip);
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), ciphered, nullptr, CachedCopyOf(ciphered),
                                                   MakeCatalog("c", {Row(QStringLiteral("$BACKUP\\$C\\a.txt"))})));
    // The last argument of the load forbids a prompt, so a wrong remembered password ends in 0 and
    // no question is asked.
    ciphered->RememberedPassword = QStringLiteral("wrong");
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), ciphered, true), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    // The same item is loaded again on purpose: a failed attempt must not stop a later one with
    // the right password.
    ciphered->RememberedPassword = QStringLiteral("secret");
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), ciphered, true), 1);
    ciphered->Catalog()->CloseCatalogFile();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
}

// A copy beside the archive that is damaged (not a container, or cut short) does not hide the
// catalog the archive itself holds; the copy stays as it was.
TEST_F(CatalogTest, DamagedCopyBesideTheArchiveFallsBackToTheArchivesOwnCatalog)
{
    const QString stored = QStringLiteral("$BACKUP\\$C\\a.txt");
    const QString packed = Dir.filePath("stage/catalog.acd");
    QDir().mkpath(Dir.filePath("stage"));
    // This archive exists to give SaveCatalogCopy something to work for; no "Probe.zip" is
    // written. The staged file is called "catalog.acd" because zip uses that name for the entry.
    TArchiveItem* probe = AddArchive(QStringLiteral("Probe.zip"), storeCompress, archZip);
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), probe, nullptr, WindowsPath(packed),
                                                   MakeCatalog("c", {Row(stored)})));
    QFile packedFile(packed);
    ASSERT_TRUE(packedFile.open(QIODevice::ReadOnly));
    const QByteArray whole = packedFile.readAll();
    packedFile.close();
    // Makes sure the halved copy is a real cut: even at 65 bytes, half is 32 bytes, which is
    // neither empty nor the whole container.
    ASSERT_GT(whole.size(), 64);
    const struct {
        const char* name;
        QByteArray copy;
    } cases[] = {{"Garbage.zip", "not a container"}, {"Cut.zip", whole.left(whole.size() / 2)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TArchiveItem* archive = AddArchive(QString::fromLatin1(c.name), storeCompress, archZip);
        QProcess zip;
        zip.start(QStringLiteral("zip"), {"-j", "-q", NativePath(Profile->GetArchivePath(archive)), packed});
        ASSERT_TRUE(zip.waitForFinished(30000));
        ASSERT_EQ(zip.exitCode(), 0);
        // Now there are two sources: the archive with a good catalog inside and the damaged copy
        // beside it. A result of 1 can come from the archive alone.
        WriteFile(NativePath(CachedCopyOf(archive)), c.copy);
        EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 1);
        EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(Profile.get(), archive, stored));
        archive->Catalog()->CloseCatalogFile();
        QFile copy(NativePath(CachedCopyOf(archive)));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        // Compared byte by byte, so both deleting the copy and mending it from the archive's
        // catalog would fail here.
        EXPECT_EQ(copy.readAll(), c.copy);
    }
}

// The source catalog named here is never created, so packing has to fail. The target starts with
// known text, and any write to it would show.
TEST_F(CatalogTest, SaveCatalogCopyKeepsOldCopyWhenPackFails)
{
    TArchiveItem* archive = AddArchive(QStringLiteral("Daily.zip"), storeCompress, archZip);
    const QString target = CachedCopyOf(archive);
    WriteFile(NativePath(target), "old copy");
    EXPECT_FALSE(TBackupSetManager::SaveCatalogCopy(Profile.get(), archive, nullptr, target,
                                                    WindowsPath(Dir.filePath("missing.acd"))));
    EXPECT_EQ(ReadLocal(target), QByteArray("old copy"));
    // A half-written file under the target's name plus ".part" must not stay behind either.
    EXPECT_FALSE(QFile::exists(NativePath(target) + ".part"));
}

// Covers the ways a password can reach a load: remembered on the archive, typed at a prompt, or
// not at all because prompting is forbidden or cancelled.
TEST_F(CatalogTest, CipheredCatalogOpensWithRememberedOrTypedPassword)
{
    Profile->EncryptArchiveCatalog = true;
    Profile->CompEncrypt = true;
    Profile->SetCompPassword(QStringLiteral("secret"));
    TArchiveItem* first = AddArchive(QStringLiteral("Daily.zip"), storeCompress, archZip);
    const QString catalog = MakeCatalog("c", {Row(QStringLiteral("$BACKUP\\$C\\a.txt"))});
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), first, nullptr, CachedCopyOf(first), catalog));
    // The container holds only the enciphered form; the plain catalog is gone.
    EXPECT_FALSE(QFile::exists(NativePath(catalog)));
    const QString peek = Dir.filePath("peek");
    ASSERT_TRUE(UnpackContainer(CachedCopyOf(first), WindowsPath(peek)));
    // Unpacked without a password, the container shows one file under another extension, so anyone
    // reading it meets the enciphered form and no plain "catalog.acd".
    EXPECT_EQ(QDir(peek).entryList(QDir::Files), QStringList{QStringLiteral("catalog.acx")});

    // Each call adds a new item with the same file name. All of them find the same copy on disk,
    // but each starts without an open catalog; with one item, the second load would be answered
    // from the first and no password would be tried.
    auto loadWith = [&](const QString& remembered, bool noPrompt) {
        TArchiveItem* archive = AddArchive(QStringLiteral("Daily.zip"), storeCompress, archZip);
        archive->RememberedPassword = remembered;
        return std::make_pair(Controller.LoadArchiveCatalog(Profile.get(), archive, noPrompt), archive);
    };
    EXPECT_EQ(loadWith(QStringLiteral("secret"), true).first, 1);

    EXPECT_EQ(loadWith(QStringLiteral("wrong"), true).first, 0);
    EXPECT_EQ(Owner.PendingAnswers(), 0);

    // The answer is queued before the load, because the question comes up during the call and the
    // headless owner has to have its reply ready by then.
    TZEVBHeadlessJobOwner::TAnswer answer;
    answer.Prompt = TZEVBHeadlessJobOwner::promptPassword;
    answer.Text = QStringLiteral("secret");
    Owner.QueueAnswer(answer);
    auto [result, archive] = loadWith(QStringLiteral("wrong"), false);
    EXPECT_EQ(result, 1);
    // After a typed password works, it replaces the wrong one on the archive and is kept by the
    // controller, so the user need not type it again.
    EXPECT_EQ(archive->RememberedPassword, QStringLiteral("secret"));
    EXPECT_EQ(Controller.LastPassword(), QStringLiteral("secret"));
    EXPECT_TRUE(TBackupSetManager::FindInArchiveCatalog(Profile.get(), archive, QStringLiteral("$BACKUP\\$C\\a.txt")));

    // Without an answer the headless owner cancels.
    EXPECT_EQ(loadWith(QStringLiteral("wrong"), false).first, 0);
    // The previous load left "secret" here, so an empty value shows that the cancelled prompt
    // cleared it.
    EXPECT_TRUE(Controller.LastPassword().isEmpty());
}

// Two included rows, one extern row and a title go in as XML and are then read back through the
// same calls that serve a database catalog.
TEST_F(CatalogTest, OldXmlCatalogConvertsToDatabase)
{
    TArchiveItem* archive = AddArchive(QStringLiteral("Old.zip"), storeCompress, archZip);
    // The older form: the catalog object's XML, packed as "catalog.zvc" beside the archive.
    {
        TArchiveCatalog old;
        for (TZEVBFileCatalog* t : {old.CIncluded(), old.CExtern(), old.CustomTitles(), old.RegistryKeys()})
            t->RowsInMemory = true;
        old.CIncluded()->AddFile(Row(QStringLiteral("$BACKUP\\$C\\one.txt")));
        old.CIncluded()->AddFile(Row(QStringLiteral("$BACKUP\\$C\\dir\\two.txt")));
        old.CExtern()->AddFile(Row(QStringLiteral("$BACKUP\\$C\\three.txt"), QStringLiteral("Full.zip")));
        TZEVBFileInfoV2 title = Row(QStringLiteral("$BACKUP"));
        title.Title = QStringLiteral("Old title");
        old.CustomTitles()->AddFile(title);
        const QString xml = WindowsPath(Dir.filePath("catalog.zvc"));
        ASSERT_TRUE(SaveSettingsFile(old, xml));
        QString copy = CachedCopyOf(archive);
        copy.chop(4);
        ASSERT_TRUE(PackFileToContainer(xml, copy + QStringLiteral(".zvc")));
    }
    ASSERT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 1);
    TArchiveCatalog* catalog = archive->Catalog();
    // Count looks at rows held in memory and GetRowCount at rows in the database. After the
    // conversion the first gives 0 for both tables, while the second gives the 2 included rows and
    // 1 extern row that were packed.
    EXPECT_EQ(catalog->CIncluded()->Count(), 0);
    EXPECT_EQ(catalog->CExtern()->Count(), 0);
    ASSERT_TRUE(catalog->Database);
    // The prefix on the file name shows that the database was made by the conversion and not
    // unpacked from a container.
    EXPECT_TRUE(QFileInfo(NativePath(catalog->Database->FileName())).fileName().startsWith("_convcat"));
    EXPECT_EQ(catalog->CIncluded()->GetRowCount(), 2);
    EXPECT_EQ(catalog->CExtern()->GetRowCount(), 1);
    auto ext = TBackupSetManager::FindInArchiveExternCatalog(Profile.get(), archive, QStringLiteral("$BACKUP\\$C\\three.txt"));
    ASSERT_TRUE(ext);
    // The name of the archive that holds the file has to survive the conversion, because
    // extraction of an extern row depends on it.
    EXPECT_EQ(ext->Archive, QStringLiteral("Full.zip"));
    QString title;
    TBackupSetManager::GetCustomTitle(archive, QStringLiteral("$BACKUP"), title);
    EXPECT_EQ(title, QStringLiteral("Old title"));
}

// No archive file and no copy is ever written here, so each load has nothing to open and must
// answer 0 instead of failing in some other way.
TEST_F(CatalogTest, NoCatalogGivesZero)
{
    TArchiveItem* archive = AddArchive(QStringLiteral("Daily.zip"), storeCompress, archZip);
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 0);
    Profile->TargetLocationType = locISOImage;
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 0);
    // Put back to the local target first, so that the set type is the one thing that differs from
    // the first load.
    Profile->TargetLocationType = locLocalLan;
    Profile->BackupSetType = bsEncrypt;
    EXPECT_EQ(Controller.LoadArchiveCatalog(Profile.get(), archive, true), 0);
}

// An extern row says that a file did not change and lies in an earlier archive. Asking the
// incremental archive for it must fetch the content from the full one.
TEST_F(CatalogTest, ExtractsIncludedAndExternRows)
{
    TArchiveItem* full = AddArchive(QStringLiteral("Full.zip"), storeCompress, archZip);
    TArchiveItem* incr = AddArchive(QStringLiteral("Incr.zip"), storeCompress, archZip);
    MakeZip(NativePath(Profile->GetArchivePath(full)), {{QStringLiteral("$BACKUP/$C/old.txt"), "from full"}});
    MakeZip(NativePath(Profile->GetArchivePath(incr)),
            {{QStringLiteral("$BACKUP/$C/new.txt"), "from incr"}, {QStringLiteral("$BACKUP/$C/n*.txt"), "star"}});
    // The archive name in the extern row must equal the FileName of the item added above, as that
    // is the link from "Incr.zip" to "Full.zip". Catalog rows use backslashes, while the ZIP
    // entries were written with slashes.
    const QString catalog = MakeCatalog("i", {Row(QStringLiteral("$BACKUP\\$C\\new.txt"))},
                                        {Row(QStringLiteral("$BACKUP\\$C\\old.txt"), QStringLiteral("Full.zip"))});
    ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(Profile.get(), incr, nullptr, CachedCopyOf(incr), catalog));
    ASSERT_EQ(Controller.LoadArchiveCatalog(Profile.get(), incr, true), 1);

    QString local;
    Controller.ExtractArchivedFile(Profile.get(), incr, local, nullptr, nullptr, true, QStringLiteral("$BACKUP\\$C\\new.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("from incr"));
    EXPECT_TRUE(QFileInfo(NativePath(local)).path().contains("_EXTR"));
    // The incremental archive has no entry "old.txt", so the text "from full" can come from the
    // other archive alone.
    Controller.ExtractArchivedFile(Profile.get(), incr, local, nullptr, nullptr, true, QStringLiteral("$BACKUP\\$C\\old.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("from full"));
    Controller.ExtractArchivedFile(Profile.get(), incr, local, nullptr, nullptr, true, QStringLiteral("$BACKUP\\$C\\gone.txt"));
    // The variable still held the path of the previous file, so being empty shows that a failed
    // extraction clears it and no caller opens the wrong file.
    EXPECT_TRUE(local.isEmpty());
    // A "*" in a name is a character: the entry of exactly that name, not the first match.
    Controller.ExtractFromZip(Profile->GetArchivePath(incr), QString(), local, nullptr, QStringLiteral("$BACKUP\\$C\\n*.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("star"));
    // Read as a mask this would match both entries; read as a name it matches none, so nothing may
    // be extracted.
    Controller.ExtractFromZip(Profile->GetArchivePath(incr), QString(), local, nullptr, QStringLiteral("$BACKUP\\$C\\*.txt"));
    EXPECT_TRUE(local.isEmpty());
}

TEST_F(CatalogTest, ExtractsOneEntryFromAnEncrypted7zArchive)
{
    // An archive written by the 7z program, names and data enciphered.
    const QString source = Dir.filePath("src");
    WriteFile(source + "/$BACKUP/$C/a.txt", "seven");
    WriteFile(source + "/$BACKUP/$C/b.txt", "other");
    const QString archive = Dir.filePath("target/Full.7z");
    QProcess p;
    // Run from the source folder, so the stored names begin with "$BACKUP" and not with the path
    // of the test's folder.
    p.setWorkingDirectory(source);
    // The -mhe=on switch enciphers the list of names along with the data, so without the password
    // not even the names can be read. "--" ends the switches, and with no shell in between
    // "$BACKUP" stays a literal name.
    p.start(QStringLiteral("7z"), {"a", "-t7z", "-pS3cret", "-mhe=on", "--", archive, "$BACKUP"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();

    QString local;
    Controller.ExtractFrom7Zip(WindowsPath(archive), QStringLiteral("S3cret"), local, nullptr,
                               QStringLiteral("$BACKUP\\$C\\a.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("seven"));
    EXPECT_TRUE(QFileInfo(NativePath(local)).path().contains("_EXTR"));
    // The archive holds two files under the same folder; just the one asked for may be written
    // out.
    EXPECT_EQ(FilesUnder(QFileInfo(NativePath(local)).path()).size(), 1);
    // A name the archive does not hold, a mask and a wrong password give no file.
    Controller.ExtractFrom7Zip(WindowsPath(archive), QStringLiteral("S3cret"), local, nullptr,
                               QStringLiteral("$BACKUP\\$C\\gone.txt"));
    EXPECT_TRUE(local.isEmpty());
    Controller.ExtractFrom7Zip(WindowsPath(archive), QStringLiteral("S3cret"), local, nullptr,
                               QStringLiteral("$BACKUP\\$C\\*.txt"));
    EXPECT_TRUE(local.isEmpty());
    Controller.ExtractFrom7Zip(WindowsPath(archive), QStringLiteral("wrong"), local, nullptr,
                               QStringLiteral("$BACKUP\\$C\\a.txt"));
    EXPECT_TRUE(local.isEmpty());
}

// A link entry is viewed by its text, from a ZIP archive (`zip -y`) as from a 7z one (`7z a
// -snl`), whether the name it holds exists or not: never a link made in the viewer's folder.
TEST_F(CatalogTest, LinkEntriesAreViewedByTheirTextInEveryKind)
{
    const QString source = Dir.filePath("links");
    WriteFile(source + "/there.txt", "there");
    // Link targets count from the link's own folder, so this one leads to a file that exists,
    // while the next points two folders up at a name that does not.
    ASSERT_EQ(::symlink("there.txt", QFile::encodeName(source + "/to_file").constData()), 0);
    ASSERT_EQ(::symlink("../../missing.txt", QFile::encodeName(source + "/dangling").constData()), 0);
    for (const QString& kind : {QStringLiteral("zip"), QStringLiteral("7z")}) {
        SCOPED_TRACE(kind.toStdString());
        const QString archive = Dir.filePath("target/links." + kind);
        QProcess p;
        p.setWorkingDirectory(source);
        // The -y switch here and -snl for 7z store the link itself; without them the archive would
        // hold the content of the target.
        if (kind == "zip")
            p.start(QStringLiteral("zip"), {"-y", "-q", archive, "there.txt", "to_file", "dangling"});
        else
            p.start(QStringLiteral("7z"), {"a", "-bd", "-snl", archive, "there.txt", "to_file", "dangling"});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
        for (const auto& [entry, text] : {std::pair{"to_file", "there.txt"}, std::pair{"dangling", "../../missing.txt"}}) {
            QString local;
            if (kind == "zip")
                Controller.ExtractFromZip(WindowsPath(archive), QString(), local, nullptr, QString::fromLatin1(entry));
            else
                Controller.ExtractFrom7Zip(WindowsPath(archive), QString(), local, nullptr, QString::fromLatin1(entry));
            ASSERT_FALSE(local.isEmpty()) << entry;
            // Checked before the content, because reading a link would follow it. The texts differ
            // for the same reason: following "to_file" would give "there", while the entry's own
            // text is "there.txt".
            EXPECT_FALSE(QFileInfo(NativePath(local)).isSymLink()) << entry;
            EXPECT_EQ(ReadLocal(local), QByteArray(text)) << entry;
        }
    }
}

// In a flat archive the archive path is a folder and each file in it is stored on its own, so the
// stored name leads to a file plus the suffix of its kind.
TEST_F(CatalogTest, ExtractsFromFlatArchivesOfSingleFiles)
{
    // Supplies the suffix for zipped single files: "$C\a.txt" is looked for as "$C/a.txt.zip". The
    // entry inside carries the bare name "a.txt", without the folder.
    Profile->ArchiveExtension = "zip";
    TArchiveItem* zipped = AddArchive(QStringLiteral("Flat1"), storeFlat, archZip);
    const QString folder = NativePath(Profile->GetArchivePath(zipped));
    MakeZip(folder + "/$C/a.txt.zip", {{QStringLiteral("a.txt"), "flat zip"}});
    QString local;
    // The false argument skips the catalog look-up, which is needed here because these flat
    // archives have no catalog.
    Controller.ExtractArchivedFile(Profile.get(), zipped, local, nullptr, nullptr, false, QStringLiteral("$C\\a.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("flat zip"));

    TArchiveItem* encrypted = AddArchive(QStringLiteral("Flat2"), storeFlat, archEncrypted);
    encrypted->SetEncPassword(QStringLiteral("pw"));
    const QString encFolder = NativePath(Profile->GetArchivePath(encrypted));
    WriteFile(Dir.filePath("plain.txt"), "enciphered content");
    QDir().mkpath(encFolder + "/$C");
    TZEVBEncryptor encryptor;
    // The key must be derived from the same password as the one set on the archive item, or the
    // extraction could not decipher the file.
    encryptor.SetFileKey(ArchivePasswordBytes(QStringLiteral("pw")));
    ASSERT_EQ(encryptor.EncryptFile(WindowsPath(Dir.filePath("plain.txt")), WindowsPath(encFolder + "/$C/b.txt.encrypted")),
              TZEVBEncryptor::erDone);
    Controller.ExtractArchivedFile(Profile.get(), encrypted, local, nullptr, nullptr, false, QStringLiteral("$C\\b.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("enciphered content"));

    // A plain file of a flat folder archive comes as a private copy of the file.
    TArchiveItem* plain = AddArchive(QStringLiteral("Flat3"), storeFlat, archFolder);
    WriteFile(NativePath(Profile->GetArchivePath(plain)) + "/$C/c.txt", "plain");
    Controller.ExtractArchivedFile(Profile.get(), plain, local, nullptr, nullptr, false, QStringLiteral("$C\\c.txt"));
    EXPECT_EQ(ReadLocal(local), QByteArray("plain"));
    EXPECT_TRUE(local.contains("\\_EXTR")) << local.toStdString();
}

// Execute on a flat copy hands the desktop a private copy: the stored file keeps its mode and
// content whatever is done to what was opened; a type that can run code is only shown.
TEST_F(CatalogTest, ExecuteOnAFlatCopyNeverOpensTheStoredFile)
{
    QTemporaryDir bin;
    const QString opened = bin.filePath("opened.txt");
    WriteFile(bin.filePath("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The folder goes in front, so this xdg-open is found before the system's own, and the old
    // value stays behind it for other programs.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

    TArchiveItem* flat = AddArchive(QStringLiteral("Flat"), storeFlat, archFolder);
    const QString folder = NativePath(Profile->GetArchivePath(flat));
    // The field "opens" says whether the file should reach the opener or just be shown.
    // "setup.BAT" checks that an extension in capitals is recognised too.
    struct Case {
        const char* name;
        const char* stored;
        QByteArray content;
        bool opens;
    } cases[] = {
        {"document", "$C\\report.txt", "the backup's words", true},
        {"script", "$C\\tool.sh", "#!/bin/sh\necho hi\n", false},
        {"desktop entry", "$C\\app.desktop", "[Desktop Entry]\nExec=xterm\n", false},
        {"windows script", "$C\\setup.BAT", "@echo off\r\ndel /q *\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener appends, so the record of the previous case has to go before this one starts.
        QFile::remove(opened);
        const QString stored = folder + "/" + QString(c.stored).replace('\\', '/');
        WriteFile(stored, c.content);
        // Readable by group and others on purpose: the private copy is expected to have owner
        // rights alone, so the two modes cannot be mixed up.
        QFile::setPermissions(stored, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // The owner's call list grows through the whole test, so the count is taken now and
        // compared with one more afterwards.
        const QStringList viewedBefore = Owner.Calls().filter("ViewFile ");
        // What Execute does: the file fetched without a catalog look-up, then handed on.
        QString local;
        Controller.ExtractArchivedFile(Profile.get(), flat, local, nullptr, nullptr, false, QString::fromLatin1(c.stored));
        ASSERT_FALSE(local.isEmpty());
        Controller.OpenFileWithShell(local);
        QString handed;
        // The opener is a separate process and may finish late. The loop looks up to 100 times at
        // 50 ms, so at most about 5 seconds, and stops at the first text it reads; cases that must
        // not open skip it.
        for (int i = 0; i < 100 && c.opens && handed.isEmpty(); ++i) {
            QThread::msleep(50);
            handed = QString::fromUtf8(ReadLocal(WindowsPath(opened))).trimmed();
        }
        if (c.opens) {
            ASSERT_FALSE(handed.isEmpty());
            EXPECT_TRUE(handed.contains("/_EXTR")) << handed.toStdString();
            // Qt reports separate bits for owner, current user, group and others. The mask leaves
            // out those for the current user, which depend on who runs the test, and compares the
            // rest.
            EXPECT_EQ(QFileInfo(handed).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
            // What the opened program does to its file stays there.
            WriteFile(handed, "changed by an editor");
        } else {
            // Absence can be judged only after a wait: a program started by mistake would need
            // this time to write its record.
            QThread::msleep(300);
            EXPECT_FALSE(QFile::exists(opened));
            EXPECT_EQ(Owner.Calls().filter("ViewFile ").size(), viewedBefore.size() + 1);
        }
        // The copy was overwritten above, so unchanged content here shows that the two are
        // separate files and not two names for one.
        EXPECT_EQ(ReadLocal(WindowsPath(stored)), c.content);
        EXPECT_EQ(QFileInfo(stored).permissions() & 0x7077,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // The variable is shared by the whole process, and later tests must find the real opener
    // again.
    qputenv("PATH", oldPath);
}

TEST_F(CatalogTest, UnsafeStoredAndRemoteNamesAreRefused)
{
    // A secret beside the archive folder that an escaping name would reach.
    WriteFile(Dir.filePath("target/secret.txt"), "secret");
    // The folder is really created, so a name that climbs out of it would resolve. From "Flat",
    // the name "$C\..\..\secret.txt" goes into $C, back to "Flat", then up to "target", where
    // secret.txt lies.
    TArchiveItem* plain = AddArchive(QStringLiteral("Flat"), storeFlat, archFolder);
    QDir().mkpath(NativePath(Profile->GetArchivePath(plain)));
    TArchiveItem* zipped = AddArchive(QStringLiteral("Evil.zip"), storeCompress, archZip);
    // The archive does hold an entry of exactly this name, so an empty result means the name was
    // refused and not that the entry was missing.
    MakeZip(NativePath(Profile->GetArchivePath(zipped)), {{QStringLiteral("../escaped.txt"), "bad"}});
    // Covers climbing with either separator, absolute paths in both styles, a drive letter and a
    // line break inside a name.
    const QStringList names = {QStringLiteral("..\\secret.txt"),    QStringLiteral("$C\\..\\..\\secret.txt"),
                               QStringLiteral("\\etc\\passwd"),     QStringLiteral("/etc/passwd"),
                               QStringLiteral("C:\\Windows\\x.txt"), QStringLiteral("$C/../../secret.txt"),
                               QStringLiteral("$C\\a\nb.txt"),       QStringLiteral("..\\escaped.txt"),
                               QStringLiteral("../escaped.txt")};
    for (const QString& name : names) {
        for (TArchiveItem* archive : {plain, zipped}) {
            // Starts with a value, so that a refusal has to clear the variable; leaving it
            // untouched would fail the check.
            QString local = QStringLiteral("stale");
            Controller.ExtractArchivedFile(Profile.get(), archive, local, nullptr, nullptr, false, name);
            EXPECT_TRUE(local.isEmpty()) << name.toStdString();
        }
    }
    QString local;
    Controller.ExtractFromZip(Profile->GetArchivePath(zipped), QString(), local, nullptr, QStringLiteral("../escaped.txt"));
    EXPECT_TRUE(local.isEmpty());
    // After its last slash the first name still holds "..\..\x.acd", which is a plain file name on
    // the server but climbs two folders once read as a Windows path.
    for (const QString& remote : {QStringLiteral("/up/..\\..\\x.acd"), QStringLiteral("/up/../x.acd"),
                                  QStringLiteral("/up/a\\b.acd"), QStringLiteral("/up/..")}) {
        Controller.DownloadFTPFile(nullptr, remote, nullptr, local);
        EXPECT_TRUE(local.isEmpty());
    }
    // Nothing was written outside the temporary folder's own subfolders.
    for (const QString& file : FilesUnder(Dir.path()))
        EXPECT_FALSE(file.endsWith("escaped.txt")) << file.toStdString();
    EXPECT_EQ(ReadLocal(WindowsPath(Dir.filePath("target/secret.txt"))), QByteArray("secret"));
}

// A flat archive's single file (a plain copy, a file zipped or encrypted on its own) is read through the
// archive's folder with no link followed at any step below it: a link at the file's name or at a
// folder on its stored path, leading to another file of the same name, gives nothing, and that
// file's content is never copied.
TEST_F(CatalogTest, AFlatArchivesFileIsNeverReadThroughALinkOnItsStoredPath)
{
    Profile->ArchiveExtension = "zip";
    // Files of the same name are laid out at both depths and in all three forms, so each link
    // below leads to something that could be read. If a link were followed, this text would turn
    // up.
    WriteFile(Dir.filePath("other/sub/c.txt"), "the other file");
    WriteFile(Dir.filePath("other/c.txt"), "the other file");
    MakeZip(Dir.filePath("other/sub/c.txt.zip"), {{QStringLiteral("c.txt"), "the other file"}});
    MakeZip(Dir.filePath("other/c.txt.zip"), {{QStringLiteral("c.txt"), "the other file"}});
    // Uses the password that the archive items get below, so the linked encrypted file could be
    // deciphered. An empty result then cannot be put down to a wrong key.
    TZEVBEncryptor encryptor;
    encryptor.SetFileKey(ArchivePasswordBytes(QStringLiteral("pw")));
    const auto encrypt = [&](const QString& plain, const QString& to) {
        ASSERT_EQ(encryptor.EncryptFile(WindowsPath(plain), WindowsPath(to)), TZEVBEncryptor::erDone);
    };
    encrypt(Dir.filePath("other/c.txt"), Dir.filePath("other/c.txt.encrypted"));
    encrypt(Dir.filePath("other/sub/c.txt"), Dir.filePath("other/sub/c.txt.encrypted"));
    // Each row puts the link one step further down the path "$C/sub/c.txt", and each ends at the
    // same file: "$C" to "other", "$C/sub" to "other/sub", and the name itself all resolve to
    // "other/sub/c.txt".
    const struct Case {
        const char* name;
        const char* link;    // below the archive folder
        const char* leadsTo; // below Dir
    } cases[] = {
        {"a link at a folder of the stored path", "$C", "other"},
        {"a link at the folder the file is in", "$C/sub", "other/sub"},
        {"a link at the file's name", "$C/sub/c.txt", "other/sub/c.txt"},
    };
    // Runs on through all kinds, so each archive gets its own name and folder: the first kind uses
    // Linked1 to Linked3 and Unlinked4, the next starts at Linked5.
    int n = 0;
    for (const TZVBAItemType kind : {archFolder, archZip, archEncrypted}) {
        const QString suffix = kind == archZip         ? QStringLiteral(".zip")
                               : kind == archEncrypted ? QStringLiteral(".encrypted")
                                                       : QString();
        const auto add = [&](const QString& name) {
            TArchiveItem* flat = AddArchive(name, storeFlat, kind);
            flat->SetEncPassword(QStringLiteral("pw"));
            return flat;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == archZip ? ", zipped" : kind == archEncrypted ? ", encrypted" : ", plain"));
            TArchiveItem* flat = add(QStringLiteral("Linked%1").arg(++n));
            const QString folder = NativePath(Profile->GetArchivePath(flat));
            // The suffix is added when the link stands for the file itself and left off for
            // folders. For zipped files the last row becomes "$C/sub/c.txt.zip", leading to
            // "other/sub/c.txt.zip".
            const QString link = folder + "/" + c.link + (QByteArray(c.link).endsWith("c.txt") ? suffix : QString());
            // Creates the folders above the link and not the link's own name, since a link cannot
            // be made where something already exists.
            QDir().mkpath(QFileInfo(link).path());
            ASSERT_TRUE(QFile::link(Dir.filePath(c.leadsTo + (QByteArray(c.leadsTo).endsWith("c.txt") ? suffix : QString())), link));
            // Stays false throughout, so an empty result below comes from a refusal and not from a
            // cancelled extraction.
            std::atomic<bool> cancel{false};
            QString failure;
            const QString local =
                Controller.ExtractForViewing(Profile.get(), flat, nullptr, false, QStringLiteral("$C\\sub\\c.txt"), cancel, failure);
            EXPECT_TRUE(local.isEmpty()) << local.toStdString();
            // What the window says names the archive's folder as the user knows it.
            EXPECT_FALSE(failure.isEmpty());
            // The dots match any character, so the path is caught with slashes as well as with
            // backslashes.
            EXPECT_FALSE(failure.contains(QRegularExpression("proc.self.fd"))) << failure.toStdString();
            // An empty return value does not prove that nothing was copied, so the files under the
            // temporary folder are read as well.
            for (const QString& file : FilesUnder(Temp))
                EXPECT_NE(ReadLocal(WindowsPath(file)), QByteArray("the other file")) << file.toStdString();
        }
        // The file itself, with no link on its way, is read.
        TArchiveItem* flat = add(QStringLiteral("Unlinked%1").arg(++n));
        const QString stored = NativePath(Profile->GetArchivePath(flat)) + "/$C/sub/c.txt" + suffix;
        if (kind == archZip) {
            MakeZip(stored, {{QStringLiteral("c.txt"), "the stored file"}});
        } else if (kind == archEncrypted) {
            WriteFile(Dir.filePath("stored.txt"), "the stored file");
            // MakeZip and WriteFile create the parent folders themselves; for the encrypted file
            // that has to be done here.
            QDir().mkpath(QFileInfo(stored).path());
            encrypt(Dir.filePath("stored.txt"), stored);
        } else {
            WriteFile(stored, "the stored file");
        }
        QString local;
        Controller.ExtractArchivedFile(Profile.get(), flat, local, nullptr, nullptr, false, QStringLiteral("$C\\sub\\c.txt"));
        EXPECT_EQ(ReadLocal(local), QByteArray("the stored file"));
    }
    // An archive of its own with a link at its name: the window names the archive as the user
    // knows it, never the path it was read through.
    TArchiveItem* whole = AddArchive(QStringLiteral("Linked.zip"), storeCompress, archZip);
    const QString archive = NativePath(Profile->GetArchivePath(whole));
    QDir().mkpath(QFileInfo(archive).path());
    // The link leads to a sound ZIP file that does hold "c.txt", so the link at the archive's own
    // name is what makes the extraction fail.
    ASSERT_TRUE(QFile::link(Dir.filePath("other/c.txt.zip"), archive));
    std::atomic<bool> cancel{false};
    QString failure;
    EXPECT_TRUE(Controller.ExtractForViewing(Profile.get(), whole, nullptr, false, QStringLiteral("c.txt"), cancel, failure)
                    .isEmpty());
    EXPECT_TRUE(failure.contains(QStringLiteral("Linked.zip"))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QRegularExpression("proc.self.fd"))) << failure.toStdString();
}

} // namespace

namespace {

QStringList Captions(const TZEVBPropertiesRequest& request)
{
    QStringList captions;
    for (const auto& line : request.Lines)
        captions << line.first;
    return captions;
}

QString ValueOf(const TZEVBPropertiesRequest& request, const QString& caption)
{
    for (const auto& line : request.Lines)
        if (line.first == caption)
            return line.second;
    return QStringLiteral("<none>");
}

TEST_F(CatalogTest, ArchivePropertiesRows)
{
    Profile->Cached_Sources = QStringLiteral("C:\\data");
    Profile->Cached_Targets = QStringLiteral("D:\\backup");
    struct Case {
        const char* name;
        TZEVBStorageType storage;
        TZVBAItemType kind;
        bool foreign;
        const char* type;
        bool sources, compressedSize, ratio;
    };
    // The table shows the pattern: sources and targets are left out for foreign archives, the
    // compressed size and password rows for a plain folder, and the ratio for all flat storage.
    const Case cases[] = {
        {"compressed zip", storeCompress, archZip, false, "Zip", true, true, true},
        {"foreign 7z", storeCompress, arch7Zip, true, "7-Zip", false, true, true},
        {"flat of zips", storeFlat, archZip, false, "Folder (Zip)", true, true, false},
        {"flat encrypted", storeFlat, archEncrypted, false, "Folder (Encrypted)", true, true, false},
        {"plain folder", storeFlat, archFolder, false, "Folder", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TArchiveItem* archive = AddArchive(QStringLiteral("A.zip"), c.storage, c.kind);
        archive->ThirdPartyArchive = c.foreign;
        archive->Size = 2048;
        archive->CompressedSize = 1024;
        // Large enough to need a thousands separator, which the expected text "12,345" checks.
        archive->FilesTotal = 12345;
        const TZEVBPropertiesRequest request = TBackupSetManager::ArchiveProperties(Profile.get(), archive);
        const QStringList captions = Captions(request);
        // The comment of a foreign archive may not be saved.
        EXPECT_EQ(request.SaveCommentAllowed, !c.foreign);
        EXPECT_EQ(request.Archive, archive);
        EXPECT_EQ(captions.contains("Source(s):"), c.sources);
        EXPECT_EQ(captions.contains("Target(s):"), c.sources);
        EXPECT_EQ(ValueOf(request, "Type:"), QString::fromLatin1(c.type));
        EXPECT_EQ(captions.contains("Compressed Size:"), c.compressedSize);
        EXPECT_EQ(captions.contains("Password:"), c.compressedSize);
        EXPECT_EQ(captions.contains("Compression Ratio:"), c.ratio);
        EXPECT_EQ(ValueOf(request, "Files Total:"), QStringLiteral("12,345"));
        // Managed, full, not spanned: no versioning, included or volume rows.
        EXPECT_FALSE(captions.contains("Files Included:"));
        EXPECT_FALSE(captions.contains("Spanned:"));
    }
    // Differs from the archives above in the fields that bring extra rows: not managed,
    // incremental and with a volume size, which is printed in full as "1,474,560 bytes".
    TArchiveItem* spanned = AddArchive(QStringLiteral("S.zip"), storeCompress, archZip);
    spanned->Managed = false;
    spanned->BackupType = bkIncremental;
    spanned->VolumeSize = 1474560;
    const TZEVBPropertiesRequest request = TBackupSetManager::ArchiveProperties(Profile.get(), spanned);
    EXPECT_EQ(ValueOf(request, "Spanned:"), QStringLiteral("1,474,560 bytes"));
    EXPECT_EQ(ValueOf(request, "* Versioning:"), QStringLiteral("Disabled"));
    EXPECT_TRUE(Captions(request).contains("Files Excluded:"));
    // Shown through the owner.
    Controller.ShowArchiveProperties(Profile.get(), spanned);
    // Checked first because taking the last element of an empty list is not allowed.
    ASSERT_FALSE(Owner.Calls().isEmpty());
    EXPECT_TRUE(Owner.Calls().last().startsWith("ShowProperties " + spanned->GetDisplayName()));
}

TEST_F(CatalogTest, ProfileSummaryLines)
{
    // For lines whose end varies, such as those with a path; lines with a fixed text are compared
    // whole.
    const auto has = [](const QStringList& lines, const char* prefix) {
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String(prefix)))
                return true;
        return false;
    };
    // The list starts with an old line to show that the summary replaces the content and does not
    // add to it.
    QStringList lines{QStringLiteral("stale")};
    Profile->BackupFileName = QStringLiteral("Daily");
    Profile->JobType = jt7Zip;
    TBackupSetManager::GetProfileSummary(Profile.get(), &lines);
    EXPECT_FALSE(lines.contains("stale"));
    EXPECT_TRUE(lines.contains("Backup Name: Daily"));
    EXPECT_TRUE(lines.contains("Method: Compress (7-Zip)"));
    EXPECT_TRUE(has(lines, "Save log to target directory: "));
    EXPECT_TRUE(lines.contains("Send log in email to: No"));
    EXPECT_FALSE(has(lines, "Schedules:"));

    // A clean-up profile has backup settings to report only if it runs a backup first. With
    // BackupFirst off those lines must be gone while the log line stays, and switching it on
    // brings the backup name back.
    Profile->BackupSetType = bsCleanup;
    Profile->BackupFirst = false;
    TBackupSetManager::GetProfileSummary(Profile.get(), &lines);
    for (const char* absent : {"Backup Name", "Storage", "Method", "Compression Mode", "Save log to target"})
        EXPECT_FALSE(has(lines, absent)) << absent;
    EXPECT_TRUE(has(lines, "Logs: "));
    Profile->BackupFirst = true;
    TBackupSetManager::GetProfileSummary(Profile.get(), &lines);
    EXPECT_TRUE(has(lines, "Backup Name"));
    // A null profile has to be tolerated; reaching the end of the test is the check.
    TBackupSetManager::GetProfileSummary(nullptr, &lines);
}

} // namespace

} // namespace catalog_test
