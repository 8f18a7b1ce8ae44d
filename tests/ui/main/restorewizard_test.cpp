// The restore wizard and the archive search over archives that real backups wrote: folder probing
// as a table, the stored-profile completion rules, and in the running program the wizard driven
// page by page (a profile's archive, an archive file, a browsed folder, an FTP server, an import)
// with the restored files compared byte for byte; the search over several archives, its versions
// form and its cancel.
#include "archiveviews.h"
#include "loopwatch.h"
#include "framearchivecontent.h"
#include "framearchives.h"
#include "frmarchivesearch.h"
#include "frmbackupprogress.h"
#include "frmrestore.h"
#include "listedprofile.h"
#include "maincommands.h"
#include "programharness.h"
#include "shortcutcheck.h"
#include "viewerform.h"
#include "viewerframe.h"
#include "zevdialogqueue.h"
#include "zevtextviewer.h"
#include "zevvirtualtrees.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"

#include "../../engine/ftp_fixture.h"
#include "../../engine/jobs_restore_conditions.h"
#include "../../engine/jobs_restore_fixture.h"
#include "tests/common/handmadezip.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevvisibletext.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "zevvirtualtrees.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

namespace restorewizard_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

bool Python(const QString& script, const QStringList& args = {})
{
    QProcess p;
    p.start("python3", QStringList{"-c", script} + args);
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A zip archive of one small entry written by Python.
void ForeignZip(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(Python("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('a/x.txt', "
                       "'hello')\n",
                       {path}));
}

// The regular files below a folder with their bytes, keyed by the path relative to it.
QMap<QString, QByteArray> Tree(const QString& root) { return restoretest::ReadTree(root); }

} // namespace

// ---- probing ---------------------------------------------------------------------------------------

class RestoreProbe : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    TBackupSet Profile;
    TfrmRestore Wizard;
    QString W(const QString& rel) const { return pf::WindowsPath(Dir.filePath(rel)); }
    QStringList Names() const
    {
        QStringList names;
        for (int i = 0; i < Profile.GetArchiveItems()->Count(); ++i)
            names << Profile.GetArchiveItems()->GetItem(i)->FileName;
        names.sort();
        return names;
    }
    void SetUp() override
    {
        ASSERT_TRUE(Profile.LoadProfileData());
        Wizard.SetWorkingProfile(&Profile);
    }
};

TEST_F(RestoreProbe, FoldersAndFilesAsTheScanFindsThem)
{
    ForeignZip(Dir.filePath("top/B/B.zip"));
    ForeignZip(Dir.filePath("top/N/N.zip"));
    QFile::copy(Dir.filePath("top/N/N.zip"), Dir.filePath("top/N/N.sqx"));
    ForeignZip(Dir.filePath("top/loose.ZIP"));
    ForeignZip(Dir.filePath("top/notes.txt"));
    QFile(Dir.filePath("top/broken.zip")).open(QIODevice::WriteOnly);
    // A file named like its folder in other case is not the folder's archive.
    ForeignZip(Dir.filePath("top/Top.zip"));
    // 7-Zip volumes: at the top not found (".001" is not listed), inside their folder found.
    QProcess sevenZip;
    QDir().mkpath(Dir.filePath("src7"));
    restoretest::WriteFile(Dir.filePath("src7/f.bin"), QByteArray(200000, 'q'));
    sevenZip.start("7z", {"a", "-v64k", "-mx0", Dir.filePath("top/V/V.7z"), Dir.filePath("src7/f.bin")});
    ASSERT_TRUE(sevenZip.waitForFinished(60000));
    ASSERT_TRUE(QFile::copy(Dir.filePath("top/V/V.7z.001"), Dir.filePath("top/W.7z.001")));

    Wizard.ScanLocalFolder(W("top"));
    EXPECT_EQ(Names(), QStringList({"B.zip", "N.zip", "Top.zip", "V.7z.001", "loose.ZIP"}));
    for (int i = 0; i < Profile.GetArchiveItems()->Count(); ++i) {
        TArchiveItem* a = Profile.GetArchiveItems()->GetItem(i);
        const bool inFolder = a->FileName == "B.zip" || a->FileName == "N.zip" || a->FileName == "V.7z.001";
        EXPECT_EQ(a->CompArchSubDir, inFolder) << a->FileName.toStdString();
        EXPECT_EQ(a->AIType, a->FileName.startsWith("V") ? arch7Zip : archZip) << a->FileName.toStdString();
        EXPECT_TRUE(a->ThirdPartyArchive);
    }
    // The volumes of V are counted from its folder.
    TArchiveItem* v = Profile.FindArchiveItem("V.7z.001");
    ASSERT_NE(v, nullptr);
    EXPECT_GE(v->GetArchiveVolumeCollection()->Count(), 3);
    qint64 total = 0;
    for (const QFileInfo& f : QDir(Dir.filePath("top/V")).entryInfoList(QDir::Files))
        total += f.size();
    EXPECT_EQ(v->CompressedSize, total);

    // Scanning B itself: B.zip is skipped, being found through its folder.
    Wizard.ScanLocalFolder(W("top/B"));
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_EQ(Profile.GetTargetDir(), W("top/B") + "\\");

    // A flat archive: a folder with its catalog.
    restoretest::WriteFile(Dir.filePath("flat/F/catalog.acd"), "x");
    Wizard.ScanLocalFolder(W("flat"));
    ASSERT_EQ(Names(), QStringList({"F"}));
    EXPECT_EQ(Profile.GetArchiveItems()->GetItem(0)->StorageType, storeFlat);
}

TEST(RestoreWizardRules, StoredProfileCompletionAndVolumeSizes)
{
    struct TCase {
        QByteArray Version;
        uint VolumeSize;
        bool Copied;
        uint Expected;
    };
    const TCase cases[] = {
        {"4.10", 1000, false, 65536}, // "4.10" < "4.5" as text
        {"", 0, false, 0},
        {"4.5", 1000, true, 777},     // copied from the record
        {"5.0", 70000, true, 777},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Version.toStdString());
        TBackupSet stored;
        ASSERT_TRUE(stored.LoadProfileData());
        stored.JobType = jt7Zip;
        stored.ArchiveStorageType = storeCompress;
        stored.VolumeSize = c.VolumeSize;
        stored.ManageVersions = true;
        stored.CompEncrypt = true;
        stored.SevenZipCompHEncrypt = true;
        TArchiveItem* record = stored.GetArchiveItems()->Add();
        record->ArchiveVersion = c.Version;
        record->FileName = "old.7z";
        record->VolumeSize = 777;
        record->AIType = arch7Zip;
        record->CompressedSize = 0;
        TArchiveItem item;
        item.FileName = "found.7z";
        item.CompressedSize = 1234;
        item.AIType = archZip;
        TfrmRestore::CompleteFromStoredProfile(&stored, &item);
        EXPECT_EQ(item.FileName, "found.7z");
        EXPECT_EQ(item.VolumeSize, c.Expected);
        EXPECT_EQ(item.AIType, arch7Zip);
        if (c.Copied) {
            EXPECT_EQ(item.CompressedSize, 1234); // the record's 0 does not replace it
        } else {
            EXPECT_TRUE(item.Managed);
            EXPECT_TRUE(item.HasPassword);
            EXPECT_TRUE(item.HasHPassword);
        }
    }
    EXPECT_EQ(TfrmRestore::VolumeSizeFromFile(1000), 1000u);
    EXPECT_EQ(TfrmRestore::VolumeSizeFromFile((qint64(4) << 30) + 1), 0xFFFFFFFFu);
    EXPECT_EQ(TfrmRestore::VolumeSizeFromFile(qint64(0xFFFFFFFFLL)), 0xFFFFFFFFu);
}

// Archives of other tools whose names would reorder what is drawn or hide part of it: the
// search lists them with those characters spelled out.
TEST_F(RestoreProbe, SearchResultsSpellOutHiddenCharactersOfNames)
{
    QDir().mkpath(Dir.filePath("s"));
    ASSERT_TRUE(Python("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for n in sys.argv[2:]: z.writestr(n, 'x')\n",
                       {Dir.filePath("s/hostile.zip"), "rlo\u202Etxt.exe", "d/nl\nname.txt", "tab\tname.txt"}));
    Wizard.ScanLocalFolder(W("s"));
    ASSERT_EQ(Names(), QStringList({"hostile.zip"}));
    TfrmArchiveSearch form;
    form.Prepare(&Profile, nullptr, QString());
    form.Search();
    QStringList shown;
    for (int r = 0; r < form.Results()->rowCount(); ++r) {
        for (int c = 0; c < form.Results()->columnCount(); ++c) {
            if (!form.findChild<QTreeView*>("lvResults")->isColumnHidden(c)) {
                EXPECT_FALSE(HasHiddenChars(form.Results()->item(r, c)->text())) << r << " " << c;
            }
        }
        shown << form.Results()->item(r, 0)->text();
    }
    shown.sort();
    EXPECT_EQ(shown, QStringList({"d/nl<U+000A>name.txt", "rlo<U+202E>txt.exe", "tab<U+0009>name.txt"}));
}

// ---- the wizard in the running program ----------------------------------------------------------

class RestoreWizardProgram : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    QString P(const QString& rel) const { return H.Root() + QLatin1Char('/') + rel; }
    QString W(const QString& rel) const { return pf::WindowsPath(P(rel)); }
    TZEVBJobManager* Jobs() const { return GlobalJobManager(); }
    // The content of the deep file in run i (its size changes, so an incremental run sees it).
    static QByteArray Version(int i) { return "deep version " + QByteArray(i, '+'); }

    void SetUp() override { ASSERT_NE(H.Start(), nullptr); }
    void TearDown() override
    {
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(H.Exit());
    }
    bool WaitIdle(int ms = 300000)
    {
        return TZEVBProgramHarness::WaitFor(
            [] { return !zevbmain::BackupSetsManager || zevbmain::BackupSetsManager->Jobs().isEmpty(); }, ms);
    }
    // A listed ZIP profile of src into tgt, backed up count times (src changed between runs).
    TBackupSet* BackedUp(const QString& name, int count, const std::function<void(TBackupSet&)>& edit = {})
    {
        TBackupSet* profile = MakeListedZipProfile(name, W("src"), W("tgt"), [&](TBackupSet& set) {
            set.ManageVersions = true;
            if (edit)
                edit(set);
        });
        EXPECT_NE(profile, nullptr);
        for (int i = 0; profile && i < count; ++i) {
            if (i > 0)
                restoretest::WriteFile(P("src/deep/a/b/c/d/e/f.txt"), Version(i));
            EXPECT_TRUE(Jobs()->StartJob(profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
            EXPECT_TRUE(WaitIdle());
        }
        EXPECT_TRUE(profile->LoadProfileData());
        return profile;
    }
    // Backed up once into an AES archive under password, which the profile then forgets: neither
    // the profile nor its archive item keeps it. Null (and a failure) when no single archive came.
    TBackupSet* BackedUpWithoutItsPassword(const QString& name, const QString& password,
                                           const std::function<void(TBackupSet&)>& edit = {})
    {
        TBackupSet* profile = BackedUp(name, 1, [&](TBackupSet& set) {
            set.CompEncrypt = true;
            set.SetCompPassword(password);
            set.CompZipEncryptionMethod = zeAES256;
            set.SaveArchivePasswords = false;
            if (edit)
                edit(set);
        });
        if (!profile || profile->GetArchiveItems()->Count() != 1) {
            ADD_FAILURE() << "one archive expected";
            return nullptr;
        }
        profile->SetCompPassword(QString());
        EXPECT_TRUE(profile->SaveProfile());
        EXPECT_TRUE(profile->GetArchiveItem(0)->GetCompPassword().isEmpty());
        return profile;
    }
    // The stored path of the archive's file whose path ends with tail.
    static QString StoredPath(TBackupSet* profile, TArchiveItem* archive, const QString& tail)
    {
        QString found;
        if (!zevbmain::BackupSetManager->LoadArchiveCatalog(profile, archive, true))
            return found;
        TZEVBFileCatalog* table = archive->Catalog()->CIncluded();
        auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
        while (auto row = table->ReadRow(query.get(), true)) {
            if (row->Path.endsWith(tail))
                found = row->Path;
            query->Next();
        }
        archive->Catalog()->CloseCatalogFile();
        return found;
    }
    // Loads the archive's catalog, lets edit change it and packs it back as the catalog copy kept
    // beside the compressed archive, which every later load reads first.
    static bool RewriteCatalogCopy(TBackupSet* profile, TArchiveItem* archive,
                                   const std::function<void(TArchiveCatalog*)>& edit)
    {
        archive->SetStoredProfile(nullptr);
        if (!zevbmain::BackupSetManager->LoadArchiveCatalog(profile, archive, true))
            return false;
        TArchiveCatalog* catalog = archive->Catalog();
        edit(catalog);
        const QString copy = profile->GetArchiveFolder(archive) + archive->GetCatalogFileName();
        const bool packed =
            TBackupSetManager::SaveCatalogCopy(profile, archive, nullptr, copy, catalog->Database->FileName());
        catalog->CloseCatalogFile();
        archive->SetStoredProfile(nullptr);
        return packed;
    }
    // The outside-archive profiles left in the temporary folder.
    static QStringList OutsideProfileFiles()
    {
        return QDir(pf::NativePath(zevbmain::WorkSettings->TempFolder)).entryList({"tmpbackup_*"}, QDir::Files);
    }
    static void Click(QWidget* d, const char* name)
    {
        auto* b = d->findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isEnabled()) << name;
        b->click();
    }
    static QString PageTitle(QWidget* d) { return d->findChild<QLabel*>("lblCurrentPageTitle")->text(); }
    // The texts of the content tree's rows once the folder of key is open, and the top row's hint.
    static void ReadContent(QDialog* d, const QString& key, QStringList& texts, QString& topHint)
    {
        auto* content = d->findChild<TframeArchiveContent*>();
        content->ExpandToKey(key);
        TZEVNodeModel* model = content->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            texts << model->data(model->IndexOf(n), Qt::DisplayRole).toString();
        topHint = model->data(model->IndexOf(content->TopNode()), Qt::ToolTipRole).toString();
    }
};

TEST_F(RestoreWizardProgram, ProfileArchiveRestoresOneChosenFolderIntoACustomFolder)
{
    restoretest::MakeAwkwardTree(P("src"), 400);
    TBackupSet* profile = BackedUp("wiz", 1);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    const QString deep = StoredPath(profile, archive, "deep\\a\\b\\c\\d\\e\\f.txt");
    ASSERT_FALSE(deep.isEmpty());
    const QString plainKey = deep.left(deep.lastIndexOf("deep\\")) + "plain\\";
    // A custom registry key stored by an earlier restore outlives one without registry files.
    profile->CustomRestoreRegistryKey = "HKEY_CURRENT_USER\\Software\\Kept\\";
    ASSERT_TRUE(profile->SaveProfile());

    QStringList pages;
    bool driven = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Restore Wizard");
        pages << PageTitle(d);
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode1_files");
        auto* content = d->findChild<TframeArchiveContent*>();
        ASSERT_NE(content, nullptr);
        EXPECT_FALSE(content->isEnabled()); // "All files and folders" first
        Click(d, "rbRestoreSelected");
        EXPECT_TRUE(content->isEnabled());
        content->SetNodeChecked(content->TopNode(), Qt::Unchecked);
        content->ExpandToKey(plainKey);
        TZEVTreeNode* plain = content->NodeByKey(plainKey);
        ASSERT_NE(plain, nullptr) << plainKey.toStdString();
        content->SetNodeChecked(plain, Qt::Checked);
        Click(d, "btnWizardNext");
        pages << PageTitle(d);
        EXPECT_EQ(d->findChild<QLabel*>("lblFilesIncludedCount")->text(), "400");
        // A single-source profile: the original folder is shown, no registry group.
        EXPECT_FALSE(d->findChild<QWidget*>("gbRestoreRegistry")->isVisible());
        EXPECT_EQ(d->findChild<QLineEdit*>("edtOriginalPath")->text(), P("src"));
        EXPECT_EQ(d->findChild<QAbstractButton*>("btnWizardNext")->text(), "&Restore");
        EXPECT_EQ(SharedMnemonics(d), QStringList()); // Alt+R restores
        Click(d, "rbCustomFolder");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        Click(d, "rbReplace");
        d->findChild<QComboBox*>("cboReplaceMode")->setCurrentIndex(1);
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode1_options");
        driven = true;
        Click(d, "btnWizardNext");
    });
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    ASSERT_TRUE(driven);
    EXPECT_EQ(pages, QStringList({"Files", "Options"}));
    ASSERT_TRUE(WaitIdle());
    // The options were saved with a trailing "\".
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.CustomRestoreFolder, W("out") + "\\");
    EXPECT_EQ(saved.RestoreReplaceMode, owmAlways);
    EXPECT_EQ(saved.CustomRestoreRegistryKey, "HKEY_CURRENT_USER\\Software\\Kept\\");
    // Exactly the plain folder came back, byte for byte.
    QMap<QString, QByteArray> expected;
    const auto source = Tree(P("src"));
    for (auto it = source.begin(); it != source.end(); ++it)
        if (it.key().startsWith("plain/"))
            expected.insert(it.key(), it.value());
    EXPECT_EQ(expected.size(), 400);
    const auto restored = Tree(P("out"));
    EXPECT_TRUE(restored == expected) << restoretest::TreeDiff(restored, expected);
}

// "Do not replace" (the wizard's default) onto a place where every file exists: nothing is
// written, and the finished job's window counts the files kept instead of saying all were restored.
TEST_F(RestoreWizardProgram, DoNotReplaceOntoExistingFilesSaysHowManyWereKept)
{
    restoretest::MakeAwkwardTree(P("src"), 20);
    TBackupSet* profile = BackedUp("keep", 1);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    ASSERT_TRUE(restoretest::RunTool("cp", {"-a", P("src"), P("out")}));
    restoretest::WriteFile(P("out/plain/d0/file00000.txt"), "repaired by hand");
    const auto before = Tree(P("out"));
    QString files;
    bool driven = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "btnWizardNext");
        files = d->findChild<QLabel*>("lblFilesIncludedCount")->text();
        Click(d, "rbCustomFolder");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbDoNotReplace")->isChecked());
        driven = true;
        Click(d, "btnWizardNext");
    });
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    ASSERT_TRUE(driven);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Tree(P("out")) == before) << restoretest::TreeDiff(Tree(P("out")), before);
    QStringList shown;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* progress = qobject_cast<TfrmBackupProgress*>(w); progress && progress->windowTitle().startsWith("Restore")) {
            shown << progress->findChild<QLabel*>("lblCurrentSubOperation")->text();
            TZEVBProgramHarness::SaveScreen(progress, "frmBackupProgress_keptFiles");
        }
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Files restored: 0. Entries not restored: %1 (exists, not replaced).").arg(files)))
        << files.toStdString() << ": " << shown.first().toStdString();
}

// The replace modes that decide on dates and sizes, chosen in the wizard, over files the user
// already has: archives by `zip -r` and `7z a` opened with File > Open Compressed Archive, a
// profile's own archive, and one whose catalogs are both damaged (restored through its own
// directory). Each entry is decided on the date and size the archive records; the finished job's
// window says what was kept.
TEST_F(RestoreWizardProgram, ConditionalReplaceModesDecideOnWhatTheArchiveRecords)
{
    using namespace restoreconditions;
    MakeArchivedFiles(P("src"));
    ASSERT_TRUE(restoretest::RunTool("zip", {"-r", "-q", P("tool.zip"), "old.txt", "new.txt"}, P("src")));
    ASSERT_TRUE(restoretest::RunTool("7z", {"a", "-bd", "-y", P("tool.7z"), "old.txt", "new.txt"}, P("src")));
    ASSERT_EQ(BackedUp("cond", 1)->GetArchiveItems()->Count(), 1);
    // A second profile of the same files, both of whose catalogs are then damaged.
    TBackupSet* damaged = MakeListedZipProfile("conddamaged", W("src"), W("tgt2"));
    ASSERT_NE(damaged, nullptr);
    ASSERT_TRUE(Jobs()->StartJob(damaged, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(damaged->LoadProfileData());
    ASSERT_EQ(damaged->GetArchiveItems()->Count(), 1);
    TArchiveItem* damagedArchive = damaged->GetArchiveItem(0);
    restoretest::WriteFile(pf::NativePath(damaged->GetArchiveFolder(damagedArchive) + damagedArchive->GetCatalogFileName()),
                           "no catalog at all");
    ASSERT_TRUE(Python("import sys, zipfile\n"
                       "src = zipfile.ZipFile(sys.argv[1])\n"
                       "entries = [(i, src.read(i)) for i in src.infolist()]\n"
                       "src.close()\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i, data in entries:\n"
                       "        z.writestr(i, b'no catalog either' if i.filename == 'catalog.acd' else data)\n",
                       {pf::NativePath(damaged->GetArchivePath(damagedArchive))}));
    auto* commands = TZEVBMainCommands::Instance();
    ASSERT_NE(commands, nullptr);
    // The profiles as the list holds them now (a reload of the list makes them anew).
    const auto wizardOf = [](const QByteArray& id) {
        TBackupSet* profile = zevbmain::BackupSetsManager->FindProfileById(id);
        ASSERT_NE(profile, nullptr) << id.constData();
        ASSERT_TRUE(profile->LoadProfileData());
        ASSERT_EQ(profile->GetArchiveItems()->Count(), 1) << id.constData();
        zevbmain::BackupSetManager->RunRestoreWizard(profile, profile->GetArchiveItem(0));
    };
    const struct {
        const char* Name;
        std::function<void()> Open; // opens the wizard
    } sources[] = {
        {"zip -r, opened", [&] { H.QueueFileName(P("tool.zip")); commands->OpenOutsideArchive(0); }},
        {"7z a, opened", [&] { H.QueueFileName(P("tool.7z")); commands->OpenOutsideArchive(0); }},
        {"the profile's archive", [&] { wizardOf("ID-cond"); }},
        {"the profile's archive, catalogs damaged", [&] { wizardOf("ID-conddamaged"); }},
    };
    for (const auto& source : sources) {
        for (const TConditionRow& row : kConditionRows) {
            SCOPED_TRACE(std::string(source.Name) + ", " + row.Name);
            QDir(P("out")).removeRecursively();
            MakeUsersFiles(P("out"));
            bool driven = false;
            H.OnDialog("frmRestore", [&](QDialog* d) {
                Click(d, "rbRestoreAll");
                Click(d, "btnWizardNext");
                Click(d, "rbCustomFolder");
                d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
                Click(d, "rbReplace");
                d->findChild<QComboBox*>("cboReplaceMode")->setCurrentIndex(row.WizardEntry);
                TZEVBProgramHarness::SaveScreen(d, QString("frmRestore_replace_%1").arg(row.Name));
                driven = true;
                Click(d, "btnWizardNext");
            });
            source.Open();
            ASSERT_TRUE(driven);
            ASSERT_TRUE(WaitIdle());
            QStringList shown;
            for (QWidget* w : QApplication::allWidgets())
                if (auto* progress = qobject_cast<TfrmBackupProgress*>(w);
                    progress && progress->isVisible() && progress->windowTitle().startsWith("Restore")) {
                    shown << progress->findChild<QLabel*>("lblCurrentSubOperation")->text();
                    progress->close();
                }
            ExpectReplaced(P("out"), row, shown.join('\n').toStdString());
            ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
            EXPECT_TRUE(shown.first().startsWith(row.Closing)) << shown.first().toStdString();
        }
    }
}

// An AES archive whose password the profile does not keep: the wizard's content, the job's start
// and its files ask once in all; a wrong password is said to be wrong, and the right one restores.
TEST_F(RestoreWizardProgram, AesArchiveAsksItsPasswordOnceAndSaysWhenItIsWrong)
{
    restoretest::MakeAwkwardTree(P("src"), 30);
    TBackupSet* profile = BackedUpWithoutItsPassword("aes", "Pw aes 1");
    ASSERT_NE(profile, nullptr);
    TArchiveItem* archive = profile->GetArchiveItem(0);

    struct TCase {
        const char* Name;
        QStringList Typed; // one password per box, in order
    };
    const TCase cases[] = {
        {"right at once", {"Pw aes 1"}},
        {"wrong, then right", {"wrong one", "Pw aes 1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(P("out")).removeRecursively();
        archive->RememberedPassword.clear();
        archive->Catalog()->CloseCatalogFile();
        QStringList boxes; // each box's texts as the user reads them
        int compressorBoxes = 0;
        H.OnDialog("TfrmEnterPassword", [&](QDialog* d) {
            QStringList texts;
            for (const char* name : {"lblTop", "lblDescription"})
                if (auto* label = d->findChild<QLabel*>(name); label && label->isVisible())
                    texts << label->text();
            boxes << texts.join(" | ");
            TZEVBProgramHarness::SaveScreen(d, QString("frmEnterPassword_aes_%1").arg(boxes.size()));
            d->findChild<QLineEdit*>("edtPassword")->setText(c.Typed.value(boxes.size() - 1, "Pw aes 1"));
            d->findChild<QPushButton*>("btnOk")->click();
        });
        H.OnDialog("TfrmCompressorEnterPassword", [&](QDialog* d) {
            ++compressorBoxes;
            d->findChild<QLineEdit*>("edtPassword")->setText("Pw aes 1");
            d->findChild<QPushButton*>("btnOk")->click();
        });
        bool driven = false;
        H.OnDialog("frmRestore", [&](QDialog* d) {
            Click(d, "rbRestoreSelected");
            auto* content = d->findChild<TframeArchiveContent*>();
            ASSERT_NE(content, nullptr);
            content->SetNodeChecked(content->TopNode(), Qt::Checked);
            Click(d, "btnWizardNext");
            Click(d, "rbCustomFolder");
            d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
            driven = true;
            Click(d, "btnWizardNext");
        });
        zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
        ASSERT_TRUE(driven);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(compressorBoxes, 0);
        ASSERT_EQ(boxes.size(), c.Typed.size()) << boxes.join('\n').toStdString();
        EXPECT_FALSE(boxes.first().contains("wrong", Qt::CaseInsensitive)) << boxes.first().toStdString();
        for (qsizetype i = 1; i < boxes.size(); ++i)
            EXPECT_TRUE(boxes.at(i).contains("password is wrong", Qt::CaseInsensitive)) << boxes.at(i).toStdString();
        const auto restored = Tree(P("out"));
        const auto source = Tree(P("src"));
        EXPECT_TRUE(restored == source) << restoretest::TreeDiff(restored, source);
    }
}

TEST_F(RestoreWizardProgram, OpenArchiveFileRestoresEveryAwkwardNameAndRefusesOtherFiles)
{
    restoretest::MakeAwkwardTree(P("src"), 200);
    TBackupSet* profile = BackedUp("file", 1);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    const QString zip = pf::NativePath(profile->GetArchivePath(profile->GetArchiveItem(0)));
    ASSERT_TRUE(QFileInfo::exists(zip)) << zip.toStdString();
    auto* commands = TZEVBMainCommands::Instance();
    ASSERT_NE(commands, nullptr);

    // A file that is no archive: the warning, no wizard.
    restoretest::WriteFile(P("junk.zip"), "not a zip");
    H.QueueFileName(P("junk.zip"));
    H.QueueAnswer(mrOk);
    commands->OpenOutsideArchive(0);
    ASSERT_FALSE(H.Boxes().isEmpty());
    EXPECT_EQ(H.Boxes().last().Text, "junk.zip is not a valid archive.");

    bool driven = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Open Archive");
        EXPECT_EQ(PageTitle(d), "Files");
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbRestoreAll")->isChecked());
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode4_files");
        Click(d, "btnWizardNext");
        Click(d, "rbCustomFolder");
        // An empty custom folder is refused with its warning.
        d->findChild<QLineEdit*>("edtCustomFolder")->setText("");
        H.QueueAnswer(mrOk);
        Click(d, "btnWizardNext");
        EXPECT_TRUE(d->isVisible());
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode4_options");
        driven = true;
        Click(d, "btnWizardNext");
    });
    H.QueueFileName(zip);
    commands->OpenOutsideArchive(0);
    ASSERT_TRUE(driven);
    EXPECT_EQ(H.Boxes().last().Text, "Please select a directory.");
    ASSERT_TRUE(WaitIdle());
    auto expected = Tree(P("src"));
    expected.remove("link.txt");
    auto restored = Tree(P("out"));
    restored.remove("link.txt");
    EXPECT_TRUE(restored == expected) << restoretest::TreeDiff(restored, expected);
}

// A restore folder chosen below another account's link to a folder of root's: the wizard makes
// nothing in root's folder, says why and stays open.
TEST_F(RestoreWizardProgram, AChosenRestoreFolderIsNeverMadeThroughAnotherAccountsLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    constexpr uid_t account = 65534;
    restoretest::WriteFile(P("src/a.txt"), "a");
    TBackupSet* profile = BackedUp("linked", 1);
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    ASSERT_TRUE(QDir().mkpath(P("rootdir/kept")));
    ASSERT_EQ(::chmod(QFile::encodeName(P("rootdir")).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(P("home")));
    ASSERT_EQ(::chown(QFile::encodeName(P("home")).constData(), account, account), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(P("rootdir")).constData(), QFile::encodeName(P("home/above")).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(P("home/above")).constData(), account, account), 0);
    bool driven = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "btnWizardNext");
        Click(d, "rbCustomFolder");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("home/above/made"));
        H.QueueAnswer(mrOk);
        Click(d, "btnWizardNext");
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(QFileInfo::exists(P("rootdir/made")));
        driven = true;
        Click(d, "btnCancel");
    });
    zevbmain::BackupSetManager->RunRestoreWizard(profile, profile->GetArchiveItem(0));
    ASSERT_TRUE(driven);
    ASSERT_FALSE(H.Boxes().isEmpty());
    EXPECT_EQ(H.Boxes().last().Text.toStdString(),
              "The selected directory is not accessible. (a link on its way belongs to another account)");
    EXPECT_EQ(QDir(P("rootdir")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"kept"});
}

// An archive that cannot be read says why, where the reason is known: entries whose data
// overlap, a missing middle volume of a split 7-Zip archive.
TEST_F(RestoreWizardProgram, OpenArchiveFileNamesWhyAnArchiveCannotBeRead)
{
    ASSERT_TRUE(Python(OverlappingZipScript(), {P("overlap.zip")}));
    QDir().mkpath(P("gap"));
    restoretest::WriteFile(P("gap/f.bin"), QByteArray(200000, 'q'));
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(P("gap"));
    for (const char* name : {"gap.7z", "whole.7z"}) {
        sevenZip.start("7z", {"a", "-bd", "-v64k", "-mx0", P(name), "f.bin"});
        ASSERT_TRUE(sevenZip.waitForFinished(60000));
        ASSERT_EQ(sevenZip.exitCode(), 0);
    }
    ASSERT_TRUE(QFile::remove(P("gap.7z.002")));
    ASSERT_TRUE(QFile::exists(P("gap.7z.003")));

    auto* commands = TZEVBMainCommands::Instance();
    ASSERT_NE(commands, nullptr);
    const struct {
        const char* File;
        const char* Said; // nullptr: opened
    } cases[] = {
        {"overlap.zip", "overlap.zip is not a valid archive.\r\n\r\nentries overlap"},
        {"gap.7z.001", "gap.7z.001 is not a valid archive.\r\n\r\nvolume gap.7z.002 is missing"},
        {"whole.7z.001", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        bool opened = false;
        H.OnDialog("frmRestore", [&](QDialog* d) {
            opened = true;
            auto* content = d->findChild<TframeArchiveContent*>();
            EXPECT_TRUE(content && content->NodeByKey("f.bin"));
            TZEVBProgramHarness::SaveScreen(d, "frmRestore_split7z");
            Click(d, "btnCancel");
        });
        H.QueueFileName(P(c.File));
        const qsizetype before = H.Boxes().size();
        if (c.Said)
            H.QueueAnswer(mrOk);
        commands->OpenOutsideArchive(0);
        EXPECT_EQ(opened, !c.Said);
        ASSERT_EQ(H.Boxes().size(), before + (c.Said ? 1 : 0));
        if (c.Said) {
            EXPECT_EQ(H.Boxes().last().Text, QString::fromLatin1(c.Said));
        }
    }
}

// Data piped into 7z without a name, as ZIP and as 7-Zip: the wizard shows the entry under its
// archive's name less the extension, and restores it as that file.
TEST_F(RestoreWizardProgram, DataPipedInWithoutANameIsShownAndRestoredUnderItsArchivesName)
{
    auto* commands = TZEVBMainCommands::Instance();
    for (const char* kind : {"zip", "7z"}) {
        SCOPED_TRACE(kind);
        const QString archive = P(QStringLiteral("piped%1.%2").arg(kind, kind));
        const QString name = QStringLiteral("piped%1").arg(kind);
        QProcess pack;
        pack.setStandardInputFile(P("data.txt"));
        restoretest::WriteFile(P("data.txt"), "piped in");
        pack.start("7z", {"a", "-bd", "-y", QStringLiteral("-t") + kind, "-si", archive});
        ASSERT_TRUE(pack.waitForFinished(60000));
        ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
        bool driven = false;
        H.OnDialog("frmRestore", [&](QDialog* d) {
            auto* content = d->findChild<TframeArchiveContent*>();
            ASSERT_NE(content, nullptr);
            EXPECT_NE(content->NodeByKey(name), nullptr);
            TZEVBProgramHarness::SaveScreen(d, "frmRestore_nameless_" + QString::fromLatin1(kind));
            Click(d, "btnWizardNext");
            EXPECT_EQ(d->findChild<QLabel*>("lblFilesIncludedCount")->text(), "1");
            Click(d, "rbCustomFolder");
            d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
            driven = true;
            Click(d, "btnWizardNext");
        });
        H.QueueFileName(archive);
        commands->OpenOutsideArchive(0);
        ASSERT_TRUE(driven);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Tree(P("out")).value(name), "piped in");
    }
}

// Large outside archives open and take the first Next (every file chosen) with the window
// served: the listing, its sorting and the choice of rows run on a worker, in time that grows
// with the entries, not with their depth.
TEST_F(RestoreWizardProgram, LargeAndDeepArchivesOpenAndGoOnWithTheWindowServed)
{
    const struct {
        const char* Name;
        const char* Script; // writes the archive named by its argument
        const char* Folder; // a folder key opened in the tree
        const char* Files;  // the files the first Next counts
        double Bound;       // runs of the reference work
    } cases[] = {
        // About 0.5 s or 50 runs of the reference work (6.7 s, over 1,000 runs, when the
        // directory grew quadratically and was read on the GUI thread); a busy host has given
        // 300, the reference work being timed in quieter moments than the load.
        {"200000_entries",
         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for i in range(200000): z.writestr('big/f%06d.txt' % i, b'')\n"
         "    z.writestr('big/last.txt', b'last entry')\n",
         "big\\", "200001", 600},
        // 100 chains of 200 nested folders, a file in each: about 5 runs. The choice climbed
        // every row's folders one by one on the GUI thread, a new string each step: 65 runs with
        // one-letter folder names, more with these longer ones.
        {"20000_folders_200_deep",
         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for c in range(100):\n"
         "        path = 'c%03d/' % c\n"
         "        for level in range(200):\n"
         "            z.writestr(path, b'')\n"
         "            z.writestr(path + 'f.txt', b'x')\n"
         "            path += 'folder/'\n",
         "c000\\", "20000", 40},
    };
    auto* commands = TZEVBMainCommands::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopWatchCase() = c.Name;
        const QString archive = P(QString::fromLatin1(c.Name) + ".zip");
        ASSERT_TRUE(Python(QString::fromLatin1(c.Script), {archive}));
        bool shown = false;
        QString counted;
        TZEVLoopWatch loop(10);
        H.OnDialog("frmRestore", [&](QDialog* d) {
            auto* content = d->findChild<TframeArchiveContent*>();
            ASSERT_NE(content, nullptr);
            content->ExpandToKey(QString::fromLatin1(c.Folder));
            TZEVTreeNode* folder = content->NodeByKey(QString::fromLatin1(c.Folder));
            ASSERT_NE(folder, nullptr);
            EXPECT_GT(folder->ChildCount(), 0);
            loop.Exclude([&] { TZEVBProgramHarness::SaveScreen(d, "frmRestore_" + QString::fromLatin1(c.Name)); });
            Click(d, "btnWizardNext");
            loop.Exclude([&] {
                counted = d->findChild<QLabel*>("lblFilesIncludedCount")->text();
                TZEVBProgramHarness::SaveScreen(d, "frmRestore_" + QString::fromLatin1(c.Name) + "_options");
            });
            shown = true;
            Click(d, "btnCancel");
        });
        H.QueueFileName(archive);
        commands->OpenOutsideArchive(0);
        ASSERT_TRUE(shown);
        EXPECT_EQ(counted, QString::fromLatin1(c.Files));
        // The GUI thread's processor time between turns, in runs of the reference work timed
        // beside it.
        EXPECT_TRUE(loop.ServedWithin(c.Bound));
        QFile::remove(archive);
    }
    LoopWatchCase().clear();
}

// Names that would reorder what is drawn, hide the rest of the name or break a line are shown
// with those characters spelled out in the wizard's tree; only what the restore refuses is greyed.
TEST_F(RestoreWizardProgram, HostileNamesAreShownSpelledOutInTheContentTree)
{
    // A UTF-8-flagged name with bytes that are no UTF-8 is patched in after writing.
    ASSERT_TRUE(Python(R"(
import sys, zipfile
names = sys.argv[2:] + ['inv_XX.txt']
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in names: z.writestr(n, 'x')
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'inv_XX.txt')
while at >= 0:
    data[at + 4:at + 6] = b'\xff\xfe'
    for back, flags in ((30, 6), (46, 8)):
        if data[at - back:at - back + 4] in (b'PK\x03\x04', b'PK\x01\x02'):
            data[at - back + flags + 1] |= 0x08
    at = data.find(b'inv_XX.txt', at + 1)
open(sys.argv[1], 'wb').write(bytes(data))
)",
                       {P("hostile.zip"), "rlo\u202Etxt.exe", "lri\u2066x\u2069.txt", "nl\nname.txt", "cr\rname.txt",
                        "tab\tname.txt", "dir\u202E/in.txt", "../up.txt", "C:/drive.txt", "fine.txt"}));
    auto* commands = TZEVBMainCommands::Instance();
    QStringList texts;
    QMap<QString, QString> hints; // shown name -> hint
    QMap<QString, bool> grey;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        auto* content = d->findChild<TframeArchiveContent*>();
        ASSERT_NE(content, nullptr);
        content->ExpandToKey(QString::fromUtf16(u"dir\u202E\\"));
        content->ExpandToKey("..\\");
        TZEVVirtualTree* tree = content->Tree();
        for (TZEVTreeNode* n = tree->Model()->FirstNode(); n; n = tree->Model()->NextNode(n)) {
            const QModelIndex index = tree->Model()->IndexOf(n);
            texts << tree->Model()->data(index, Qt::DisplayRole).toString();
            hints[texts.last()] = tree->Model()->data(index, Qt::ToolTipRole).toString();
            grey[texts.last()] = n->Data.Flags & nfGreyText;
        }
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_hostile_names");
        Click(d, "btnCancel");
    });
    H.QueueFileName(P("hostile.zip"));
    commands->OpenOutsideArchive(0);
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts)
        EXPECT_FALSE(HasHiddenChars(text)) << text.toStdString();
    for (const char* want : {"rlo<U+202E>txt.exe", "lri<U+2066>x<U+2069>.txt", "nl<U+000A>name.txt", "cr<U+000D>name.txt",
                             "tab<U+0009>name.txt", "dir<U+202E>", "in.txt"})
        EXPECT_TRUE(texts.contains(want)) << want << "\n" << texts.join('\n').toStdString();
    // The bytes that are no UTF-8 are shown as something visible, never dropped.
    EXPECT_EQ(texts.filter(QRegularExpression("^inv_..+\\.txt$")).size(), 1) << texts.join('\n').toStdString();
    // What the restore would refuse is greyed with the reason as its hint; the rest is not.
    const struct {
        const char* shown;
        const char* hint; // "" = restorable
    } marks[] = {
        {"rlo<U+202E>txt.exe", ""},
        {"tab<U+0009>name.txt", ""},
        {"dir<U+202E>", ""},
        {"nl<U+000A>name.txt", "Not restored: a line break or NUL in the name"},
        {"cr<U+000D>name.txt", "Not restored: a line break or NUL in the name"},
        {"..", "Not restored: a \"..\" step would leave the target folder"},
        {"up.txt", "Not restored: a \"..\" step would leave the target folder"},
        {"C:", "Not restored: names a drive"},
        {"fine.txt", ""},
    };
    for (const auto& m : marks) {
        ASSERT_TRUE(hints.contains(m.shown)) << m.shown << "\n" << texts.join('\n').toStdString();
        EXPECT_EQ(hints[m.shown], QString(m.hint)) << m.shown;
        EXPECT_EQ(grey[m.shown], *m.hint != 0) << m.shown;
    }
}

// An archive of this suite whose catalog copy beside it and whose own catalog are both damaged is
// shown as its directory lists it, and its files are restored into the chosen folder.
TEST_F(RestoreWizardProgram, ArchiveWhoseCatalogsAreBothDamagedShowsAndRestoresItsDirectory)
{
    ASSERT_TRUE(Python("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr('catalog.acd', b'no catalog at all')\n"
                       "    z.writestr('a.txt', b'file a')\n"
                       "    z.writestr('sub/b.txt', b'file b')\n",
                       {P("own.zip")}));
    restoretest::WriteFile(P("own.acd"), "no catalog either");
    auto* commands = TZEVBMainCommands::Instance();
    QStringList texts;
    QString topHint;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        ReadContent(d, "sub\\", texts, topHint);
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_directory_of_damaged_catalogs");
        Click(d, "btnWizardNext");
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbCustomFolder")->isChecked());
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        Click(d, "btnWizardNext");
    });
    const int boxes = H.Boxes().size();
    H.QueueFileName(P("own.zip"));
    commands->OpenOutsideArchive(0);
    EXPECT_EQ(H.Boxes().size(), boxes) << H.Boxes().last().Text.toStdString();
    EXPECT_TRUE(texts.contains("a.txt") && texts.contains("b.txt")) << texts.join('\n').toStdString();
    EXPECT_EQ(topHint, "Cannot load catalog. The archive's own directory is shown.");
    ASSERT_TRUE(WaitIdle());
    const auto restored = Tree(P("out"));
    EXPECT_EQ(restored.value("a.txt"), "file a");
    EXPECT_EQ(restored.value("sub/b.txt"), "file b");
}

// A profile's archive whose catalog copy beside it and whose own catalog are both damaged is
// shown as its directory lists it and restored into the chosen folder; the profile's files stay
// byte for byte as they were (the archive is not marked as an outside one).
TEST_F(RestoreWizardProgram, ProfileArchiveWhoseCatalogsAreBothDamagedShowsAndRestoresItsDirectory)
{
    restoretest::MakeAwkwardTree(P("src"), 20);
    TBackupSet* profile = BackedUp("damaged", 1);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    const QString zip = pf::NativePath(profile->GetArchivePath(archive));
    const QString copy = pf::NativePath(profile->GetArchiveFolder(archive) + archive->GetCatalogFileName());
    restoretest::WriteFile(copy, "no catalog at all"); // the copy that every load reads first
    // The inner catalog's bytes are replaced, every other entry kept as it is.
    ASSERT_TRUE(Python("import sys, zipfile\n"
                       "src = zipfile.ZipFile(sys.argv[1])\n"
                       "entries = [(i, src.read(i)) for i in src.infolist()]\n"
                       "src.close()\n"
                       "assert sum(i.filename == 'catalog.acd' for i, _ in entries) == 1\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    for i, data in entries:\n"
                       "        z.writestr(i, b'no catalog either' if i.filename == 'catalog.acd' else data)\n",
                       {zip}));
    profile->CustomRestoreFolder = W("out") + "\\";
    ASSERT_TRUE(profile->SaveProfile());
    const auto bytes = [](const QString& file) {
        QFile f(pf::NativePath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    };
    const QByteArray profileBefore = bytes(profile->FileName), dataBefore = bytes(profile->DataFileName);
    ASSERT_FALSE(dataBefore.isEmpty());

    QStringList texts;
    QString topHint;
    bool driven = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        ReadContent(d, "deep\\a\\b\\c\\d\\e\\", texts, topHint);
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_profile_directory_of_damaged_catalogs");
        Click(d, "rbRestoreAll");
        Click(d, "btnWizardNext");
        // The original places are not known: only a chosen folder.
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbCustomFolder")->isChecked());
        EXPECT_FALSE(d->findChild<QRadioButton*>("rbOriginalLocation")->isVisible());
        EXPECT_EQ(d->findChild<QLineEdit*>("edtCustomFolder")->text(), P("out") + "/");
        driven = true;
        Click(d, "btnWizardNext");
    });
    const int boxes = H.Boxes().size();
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    ASSERT_TRUE(driven);
    EXPECT_EQ(H.Boxes().size(), boxes) << H.Boxes().last().Text.toStdString();
    EXPECT_TRUE(texts.contains("f.txt") && texts.contains("large.bin")) << texts.join('\n').toStdString();
    // The damaged inner catalog is no file of the user's: not shown, not restored.
    EXPECT_FALSE(texts.contains("catalog.acd")) << texts.join('\n').toStdString();
    EXPECT_EQ(topHint, "Cannot load catalog. The archive's own directory is shown.");
    ASSERT_TRUE(WaitIdle());
    auto expected = Tree(P("src"));
    expected.remove("link.txt");
    auto restored = Tree(P("out"));
    restored.remove("link.txt");
    EXPECT_FALSE(restored.contains("catalog.acd"));
    EXPECT_TRUE(restored == expected) << restoretest::TreeDiff(restored, expected);
    EXPECT_FALSE(archive->ThirdPartyArchive);
    EXPECT_TRUE(bytes(profile->FileName) == profileBefore);
    EXPECT_TRUE(bytes(profile->DataFileName) == dataBefore);

    // The main window's content view of the open profile shows the same directory.
    zevbmain::BackupSetManager->OpenProfile(profile);
    ASSERT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), profile);
    EXPECT_TRUE(OpenArchiveInContentView(profile, profile->GetArchiveItem(0)));
    TframeArchiveContent* view = MainArchiveContentView();
    ASSERT_NE(view, nullptr);
    TZEVNodeModel* model = view->Tree()->Model();
    EXPECT_EQ(model->data(model->IndexOf(view->TopNode()), Qt::ToolTipRole).toString(),
              "Cannot load catalog. The archive's own directory is shown.");
    EXPECT_NE(view->NodeByKey("plain\\"), nullptr);
    EXPECT_EQ(view->NodeByKey("catalog.acd"), nullptr);
    EXPECT_EQ(H.Boxes().size(), boxes) << H.Boxes().last().Text.toStdString();
    TZEVBProgramHarness::SaveScreen(H.Window, "frmMain_directory_of_damaged_catalogs");
    // Its "restore all" takes every file of the directory but the catalog.
    TArchiveItem* shown = profile->GetArchiveItem(0);
    ASSERT_TRUE(view->BuildRestoreSelection(true));
    EXPECT_FALSE(shown->RestoreList.contains("catalog.acd"));
    EXPECT_EQ(view->SelectedCount, shown->RestoreList.size());
    EXPECT_FALSE(shown->RestoreList.filter("f.txt").isEmpty()) << shown->RestoreList.join('\n').toStdString();
}

// A profile's encrypted archive whose password is not kept: a password box cancelled, or a wrong
// password and then a cancel, leave the catalog closed as before, and the archive's directory is
// not shown in its place. The archive's own box is asked when its catalog is inside it only, or
// the copy beside it is damaged; the enciphered catalog's box when that copy is intact.
TEST_F(RestoreWizardProgram, ProfileArchiveWhosePasswordIsNotGivenIsNotShownByItsDirectory)
{
    restoretest::MakeAwkwardTree(P("src"), 5);
    TBackupSet* profile = BackedUpWithoutItsPassword("locked", "Pw locked 1",
                                                     [](TBackupSet& set) { set.EncryptArchiveCatalog = true; });
    ASSERT_NE(profile, nullptr);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    const QString zip = pf::NativePath(profile->GetArchivePath(archive));
    const QString copy = pf::NativePath(profile->GetArchiveFolder(archive) + archive->GetCatalogFileName());
    // The catalog the archive holds, as the copy beside it would be.
    ASSERT_TRUE(Python("import subprocess, sys\n"
                       "data = subprocess.run(['7z', 'e', '-so', '-pPw locked 1', sys.argv[1], 'catalog.acd'],\n"
                       "                      check=True, capture_output=True).stdout\n"
                       "assert data\n"
                       "open(sys.argv[2], 'wb').write(data)\n",
                       {zip, P("catalog-copy")}));
    QFile copied(P("catalog-copy"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    const QByteArray goodCopy = copied.readAll();
    zevbmain::BackupSetManager->OpenProfile(profile);
    ASSERT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), profile);

    enum TCopy { cpNone, cpIntact, cpDamaged };
    struct TCase {
        const char* Name;
        TCopy Copy;         // the catalog copy beside the archive
        QStringList Typed;  // one answer per box; "" cancels it
        const char* Box;    // the boxes' top line
    };
    const TCase cases[] = {
        {"archive's box cancelled", cpNone, {""}, "Archive is password protected"},
        {"archive's wrong password, then cancelled", cpNone, {"wrong one", ""}, "Archive is password protected"},
        {"catalog's box cancelled", cpIntact, {""}, "Archive catalog is password protected"},
        {"catalog's wrong password, then cancelled", cpIntact, {"wrong one", ""}, "Archive catalog is password protected"},
        {"copy damaged, archive's box cancelled", cpDamaged, {""}, "Archive is password protected"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(copy);
        if (c.Copy != cpNone)
            restoretest::WriteFile(copy, c.Copy == cpIntact ? goodCopy : QByteArray("no catalog at all"));
        archive->RememberedPassword.clear();
        archive->Catalog()->CloseCatalogFile();
        QStringList asked;
        H.OnDialog("TfrmEnterPassword", [&](QDialog* d) {
            const QString answer = c.Typed.value(asked.size());
            asked << d->findChild<QLabel*>("lblTop")->text();
            TZEVBProgramHarness::SaveScreen(d, QString("frmEnterPassword_locked_%1").arg(asked.size()));
            if (answer.isEmpty()) {
                H.QueueAnswer(mrYes); // "Are you sure you want cancel?"
                d->findChild<QPushButton*>("btnCancel")->click();
            } else {
                d->findChild<QLineEdit*>("edtPassword")->setText(answer);
                d->findChild<QPushButton*>("btnOk")->click();
            }
        });
        const int boxes = H.Boxes().size();
        EXPECT_FALSE(OpenArchiveInContentView(profile, archive));
        ASSERT_EQ(asked.size(), c.Typed.size()) << asked.join('\n').toStdString();
        for (const QString& top : asked)
            EXPECT_EQ(top, c.Box);
        TframeArchiveContent* view = MainArchiveContentView();
        ASSERT_NE(view, nullptr);
        TZEVNodeModel* model = view->Tree()->Model();
        ASSERT_NE(view->TopNode(), nullptr);
        EXPECT_NE(model->data(model->IndexOf(view->TopNode()), Qt::ToolTipRole).toString(),
                  "Cannot load catalog. The archive's own directory is shown.");
        ASSERT_EQ(view->TopNode()->ChildCount(), 1);
        EXPECT_EQ(view->TopNode()->Child(0)->Data.Caption, "Cannot load catalog.");
        EXPECT_FALSE(archive->CatalogsUnreadable);
        // The cancel's question, and the same box as before saying the archive cannot be opened.
        ASSERT_EQ(H.Boxes().size(), boxes + 2);
        EXPECT_TRUE(H.Boxes().last().Text.startsWith("Cannot open archive")) << H.Boxes().last().Text.toStdString();
        TZEVBProgramHarness::SaveScreen(H.Window, QString("frmMain_locked_%1").arg(&c - cases));
    }
    // The right password still opens the catalog.
    QFile::remove(copy);
    archive->RememberedPassword.clear();
    archive->Catalog()->CloseCatalogFile();
    H.OnDialog("TfrmEnterPassword", [&](QDialog* d) {
        d->findChild<QLineEdit*>("edtPassword")->setText("Pw locked 1");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_TRUE(OpenArchiveInContentView(profile, archive));
}

// An entry whose sizes claim 2^62 bytes (both, or the uncompressed size alone) does not make the
// whole archive invalid: the wizard opens, the entry is greyed with its reason, the honest entries
// beside it are not.
TEST_F(RestoreWizardProgram, EntryClaimingMoreThanTheArchiveHoldsIsGreyedWithItsReason)
{
    ASSERT_TRUE(Python(HandmadeZipScript(),
                       {P("claims.zip"), "honest1.txt=first honest", "huge.bin=@4611686018427387904", "honest2.txt=second",
                        "big.bin=%4611686018427387904"}));
    auto* commands = TZEVBMainCommands::Instance();
    QMap<QString, QString> hints; // shown name -> hint
    H.OnDialog("frmRestore", [&](QDialog* d) {
        TZEVVirtualTree* tree = d->findChild<TframeArchiveContent*>()->Tree();
        for (TZEVTreeNode* n = tree->Model()->FirstNode(); n; n = tree->Model()->NextNode(n)) {
            const QModelIndex index = tree->Model()->IndexOf(n);
            hints[tree->Model()->data(index, Qt::DisplayRole).toString()] =
                (n->Data.Flags & nfGreyText ? "grey: " : "") + tree->Model()->data(index, Qt::ToolTipRole).toString();
        }
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_claimed_size");
        Click(d, "btnCancel");
    });
    const int boxes = H.Boxes().size();
    H.QueueFileName(P("claims.zip"));
    commands->OpenOutsideArchive(0);
    EXPECT_EQ(H.Boxes().size(), boxes) << H.Boxes().last().Text.toStdString();
    EXPECT_EQ(hints.value("huge.bin"),
              "grey: Not restored: its data claims 4,611,686,018,427,387,904 bytes, more than the archive holds");
    EXPECT_EQ(hints.value("big.bin"),
              "grey: Not restored: its size claims 4,611,686,018,427,387,904 bytes, more than its 1 stored bytes can hold");
    EXPECT_EQ(hints.value("honest1.txt", "missing"), "");
    EXPECT_EQ(hints.value("honest2.txt", "missing"), "");
}

// Rows of this suite's own catalog that the restore refuses (a climbing path, an absolute one) are
// greyed with the reason, as they are in an outside archive; the backed-up files are not.
TEST_F(RestoreWizardProgram, RefusedRowsOfAnOwnCatalogAreGreyedWithTheirReason)
{
    restoretest::WriteFile(P("src/kept.txt"), "kept");
    TBackupSet* profile = BackedUp("own-rows", 1, [](TBackupSet& set) { set.CacheArchiveCatalog = true; });
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    const QString kept = StoredPath(profile, archive, "kept.txt");
    ASSERT_FALSE(kept.isEmpty());
    const QString folder = kept.left(kept.lastIndexOf('\\') + 1);
    ASSERT_TRUE(RewriteCatalogCopy(profile, archive, [&](TArchiveCatalog* catalog) {
        for (const QString& path : {folder + "..\\..\\..\\..\\..\\..\\climb.txt", QString("\\abs.txt")}) {
            TZEVBFileInfoV2 row;
            row.Path = path;
            row.Size = 1;
            catalog->AddRow(row, catalog->CIncluded());
        }
    }));
    QMap<QString, QString> hints; // shown name -> "grey: " and hint
    H.OnDialog("frmRestore", [&](QDialog* d) {
        auto* content = d->findChild<TframeArchiveContent*>();
        ASSERT_NE(content, nullptr);
        content->ListViewClick();
        TZEVNodeModel* model = content->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n)) {
            const QModelIndex index = model->IndexOf(n);
            const QString shown = model->data(index, Qt::DisplayRole).toString();
            hints[shown.section(QRegularExpression("[/\\\\]"), -1)] =
                (n->Data.Flags & nfGreyText ? "grey: " : "") + model->data(index, Qt::ToolTipRole).toString();
        }
        Click(d, "btnCancel");
    });
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    QStringList all;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it)
        all << it.key() + " = " + it.value();
    EXPECT_EQ(hints.value("kept.txt", "missing"), "") << all.join('\n').toStdString();
    EXPECT_EQ(hints.value("climb.txt"), "grey: Not restored: a \"..\" step would leave the target folder")
        << all.join('\n').toStdString();
    EXPECT_EQ(hints.value("abs.txt"), "grey: Not restored: absolute path") << all.join('\n').toStdString();
}

// The content tree, its list form and the search results show the paths of a backup with several
// sources as a person reads them: the drive's node is "/" (no "C"), full paths are POSIX for names
// with blanks, non-ASCII letters and deep folders.
TEST_F(RestoreWizardProgram, ContentTreeListAndSearchShowPosixPaths)
{
    const QStringList names = {"src/with blanks/file 1.txt", QString::fromUtf8("src/Ünïcödé €/naïve.txt"),
                               "src/a/b/c/d/e/f/g/h/i/j/k/l/deep.bin"};
    for (const QString& name : names)
        restoretest::WriteFile(P(name), "x");
    TBackupSet* profile = BackedUp("posix", 1, [](TBackupSet& set) { set.SingleSourceBackup = false; });
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    const QString stored = StoredPath(profile, archive, "\\deep.bin");
    ASSERT_TRUE(stored.contains("$C\\")) << stored.toStdString(); // stored in Windows form
    QStringList treeTexts, listTexts;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "rbRestoreSelected");
        auto* content = d->findChild<TframeArchiveContent*>();
        ASSERT_NE(content, nullptr);
        content->ExpandToKey(stored.left(stored.lastIndexOf('\\') + 1));
        const auto texts = [&] {
            QStringList shown;
            TZEVNodeModel* model = content->Tree()->Model();
            for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
                shown << model->data(model->IndexOf(n), Qt::DisplayRole).toString();
            return shown;
        };
        treeTexts = texts();
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_posix_tree");
        content->ListViewClick();
        listTexts = texts();
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_posix_list");
        Click(d, "btnCancel");
    });
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    EXPECT_TRUE(treeTexts.contains("/")) << treeTexts.join('\n').toStdString();
    EXPECT_FALSE(treeTexts.contains("C")) << treeTexts.join('\n').toStdString();
    EXPECT_TRUE(treeTexts.contains("deep.bin")) << treeTexts.join('\n').toStdString();

    TfrmArchiveSearch form;
    form.Prepare(profile, nullptr, QString());
    form.Search();
    QStringList found;
    for (int r = 0; r < form.Results()->rowCount(); ++r)
        found << form.Results()->item(r, 0)->text();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(listTexts.contains(P(name))) << listTexts.join('\n').toStdString();
        EXPECT_TRUE(found.contains(P(name))) << found.join('\n').toStdString();
    }
    for (const QString& text : listTexts + found)
        EXPECT_FALSE(text.contains('\\')) << text.toStdString();

    // A single source's catalog keeps paths inside the source: the search shows them with "/"
    // between their steps too, as the content list does.
    restoretest::WriteFile(P("src/x.d/inner"), "x");
    TBackupSet* single = BackedUp("single", 1, [](TBackupSet& set) { set.SingleSourceBackup = true; });
    ASSERT_EQ(single->GetArchiveItems()->Count(), 1);
    ASSERT_FALSE(StoredPath(single, single->GetArchiveItem(0), "\\inner").isEmpty());
    QStringList singleList;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "rbRestoreSelected");
        auto* content = d->findChild<TframeArchiveContent*>();
        ASSERT_NE(content, nullptr);
        content->ListViewClick();
        TZEVNodeModel* model = content->Tree()->Model();
        for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
            singleList << model->data(model->IndexOf(n), Qt::DisplayRole).toString();
        Click(d, "btnCancel");
    });
    zevbmain::BackupSetManager->RunRestoreWizard(single, single->GetArchiveItem(0));
    TfrmArchiveSearch singleSearch;
    singleSearch.Prepare(single, nullptr, QString());
    singleSearch.Search();
    QStringList singleFound;
    for (int r = 0; r < singleSearch.Results()->rowCount(); ++r)
        singleFound << singleSearch.Results()->item(r, 0)->text();
    EXPECT_TRUE(singleFound.contains("x.d/inner")) << singleFound.join('\n').toStdString();
    EXPECT_TRUE(singleList.contains("x.d/inner")) << singleList.join('\n').toStdString();
    for (const QString& text : singleList + singleFound)
        EXPECT_FALSE(text.contains('\\')) << text.toStdString();
}

TEST_F(RestoreWizardProgram, BrowseAFolderThenImportWithADuplicate)
{
    restoretest::MakeAwkwardTree(P("src"), 30);
    TBackupSet* profile = BackedUp("browse", 2);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 2);
    auto* commands = TZEVBMainCommands::Instance();

    // Browse: Location (Local/LAN), the target folder's archives, the newest one, all files.
    bool driven = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Archive Browser");
        EXPECT_EQ(PageTitle(d), "Location");
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbFolderPath")->isChecked());
        EXPECT_FALSE(d->findChild<QLineEdit*>("edtFTPHost")->isEnabled());
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode5_location");
        Click(d, "btnWizardNext");
        EXPECT_EQ(PageTitle(d), "Archives");
        auto* wizard = static_cast<TfrmRestore*>(d);
        wizard->SelectLocalFolder(W("tgt"));
        TframeArchives* archives = wizard->ArchivesFrame();
        ASSERT_EQ(archives->ArchiveNodes().size(), 2);
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode5_archives");
        // Nothing selected: Next stays.
        archives->Tree()->setCurrentIndex(QModelIndex());
        archives->Tree()->clearSelection();
        Click(d, "btnWizardNext");
        EXPECT_EQ(PageTitle(d), "Archives");
        archives->SelectArchive(archives->NewestArchive());
        Click(d, "btnWizardNext");
        EXPECT_EQ(PageTitle(d), "Files");
        Click(d, "btnWizardNext");
        EXPECT_EQ(PageTitle(d), "Options");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        if (!d->findChild<QRadioButton*>("rbCustomFolder")->isChecked())
            Click(d, "rbCustomFolder");
        driven = true;
        Click(d, "btnWizardNext");
    });
    commands->OpenOutsideArchive(1);
    ASSERT_TRUE(driven);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(restoretest::ReadFile(P("out/deep/a/b/c/d/e/f.txt")), Version(1));
    EXPECT_EQ(Tree(P("out")).size(), Tree(P("src")).size());

    // Import into the profile after forgetting its first archive: one new, one duplicate.
    const QString first = profile->GetArchiveItem(0)->FileName;
    profile->GetArchiveItems()->Delete(0);
    ASSERT_TRUE(profile->SaveProfile());
    QStringList boxes;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Import Archives");
        EXPECT_FALSE(d->findChild<QWidget*>("pnlMenu")->isVisible());
        EXPECT_EQ(d->findChild<QAbstractButton*>("btnWizardNext")->text(), "OK");
        TframeArchives* archives = static_cast<TfrmRestore*>(d)->ArchivesFrame();
        ASSERT_EQ(archives->ArchiveNodes().size(), 2);
        int boxed = 0;
        for (TZEVTreeNode* node : archives->ArchiveNodes()) {
            boxed += node->CheckBox;
            // Check the present one again as a user could not: the duplicate rule still holds.
            node->CheckBox = true;
            node->CheckState = Qt::Checked;
        }
        EXPECT_EQ(boxed, 1); // the archive the profile has lost its box
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode3_import");
        H.QueueAnswer(mrYes); // "Are you sure you want to import 2 archives?"
        H.QueueAnswer(mrOk);  // the duplicate
        H.QueueAnswer(mrOk);  // the count
        Click(d, "btnWizardNext");
    });
    const int before = H.Boxes().size();
    EXPECT_EQ(DialogRunners().ImportArchives(profile), mrOk);
    for (int i = before; i < H.Boxes().size(); ++i)
        boxes << H.Boxes().at(i).Text;
    ASSERT_EQ(boxes.size(), 3) << boxes.join('\n').toStdString();
    EXPECT_EQ(boxes[0], "Are you sure you want to import 2 archives?");
    EXPECT_TRUE(boxes[1].startsWith("Archive ") && boxes[1].endsWith(" already exists in this profile."));
    EXPECT_EQ(boxes[2], "1 archive(s) imported.");
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    EXPECT_EQ(saved.GetArchiveItems()->Count(), 2);
    EXPECT_NE(saved.FindArchiveItem(first), nullptr);
}

TEST_F(RestoreWizardProgram, BrowseAnFtpServerAndAWrongPassword)
{
    // A real backup to the server: the archive and its catalog copy in the archive's folder.
    restoretest::MakeAwkwardTree(P("src"), 20);
    QTemporaryDir root;
    testservers::TestServer server;
    ASSERT_TRUE(server.Start("ftpserver.py",
                             testservers::FtpServerArgs(root.path(), "plain", QString(), root.path() + "/../rec.log")));
    TBackupSet* profile = BackedUp("ftp", 1, [&](TBackupSet& set) {
        set.TargetLocationType = locFTP;
        set.FTPTargetDir = "/archives";
        set.CompArchSubDir = true;
        TZEVFTPConnectionParams* c = set.GetTargetFTPConnectionParams();
        c->Host = "127.0.0.1";
        c->Port = server.Port;
        c->UserName = "user";
        c->SetPassword("Zq9-secret");
    });
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    const QString name = profile->GetArchiveItem(0)->FileName;
    QStringList onServer;
    QDirIterator files(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        onServer << QDir(root.path()).relativeFilePath(files.next());
    ASSERT_FALSE(onServer.isEmpty());

    // A listing name that would climb out of the folder is refused, not made an archive.
    restoretest::WriteFile(root.path() + "/..\\x.acd", "x");
    restoretest::WriteFile(root.path() + "/..\\x.zip", "x");

    // A wrong password: the pool's error, the Location page stays.
    bool refused = false;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "rbFTPPath");
        EXPECT_TRUE(d->findChild<QLineEdit*>("edtFTPHost")->isEnabled());
        d->findChild<QLineEdit*>("edtFTPHost")->setText("127.0.0.1");
        d->findChild<QLineEdit*>("edtFTPPort")->setText(QString::number(server.Port));
        d->findChild<QLineEdit*>("edtFTPUser")->setText("user");
        d->findChild<QLineEdit*>("edtFTPPassword")->setText("wrong");
        H.QueueAnswer(mrOk);
        Click(d, "btnWizardNext");
        EXPECT_EQ(PageTitle(d), "Location");
        refused = true;
        // The right password: the root scans the start folder; the archive folder is found.
        d->findChild<QLineEdit*>("edtFTPPassword")->setText("Zq9-secret");
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode5_ftp_location");
        H.QueueAnswer(mrOk); // the two refused names
        H.QueueAnswer(mrOk);
        const int before = H.Boxes().size();
        Click(d, "btnWizardNext");
        ASSERT_EQ(PageTitle(d), "Archives");
        QStringList refusedNames;
        for (int i = before; i < H.Boxes().size(); ++i)
            refusedNames << H.Boxes().at(i).Text;
        refusedNames.sort();
        EXPECT_EQ(refusedNames, QStringList({"Skipped an unsafe name in the listing: ..\\x.acd",
                                             "Skipped an unsafe name in the listing: ..\\x.zip"}));
        EXPECT_EQ(static_cast<TfrmRestore*>(d)->WorkingProfile()->GetArchiveItems()->Count(), 0);
        auto* tree = d->findChild<QTreeWidget*>("tvFTPBrowser");
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* rootNode = tree->topLevelItem(0);
        QTreeWidgetItem* archivesNode = nullptr;
        for (int i = 0; i < rootNode->childCount(); ++i)
            if (rootNode->child(i)->text(0) == "archives")
                archivesNode = rootNode->child(i);
        ASSERT_NE(archivesNode, nullptr);
        tree->setCurrentItem(archivesNode);
        auto* wizard = static_cast<TfrmRestore*>(d);
        ASSERT_EQ(wizard->ArchivesFrame()->ArchiveNodes().size(), 1);
        TArchiveItem* found = wizard->WorkingProfile()->GetArchiveItem(0);
        EXPECT_EQ(found->FileName, name) << onServer.join(' ').toStdString();
        EXPECT_TRUE(found->CompArchSubDir);
        EXPECT_EQ(wizard->WorkingProfile()->TargetLocationType, locFTP);
        EXPECT_EQ(wizard->WorkingProfile()->FTPTargetDir, "/archives/");
        TZEVBProgramHarness::SaveScreen(d, "frmRestore_mode5_ftp_archives");
        wizard->ArchivesFrame()->SelectArchive(found);
        Click(d, "btnWizardNext");
        ASSERT_EQ(PageTitle(d), "Files");
        Click(d, "btnWizardNext");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        if (!d->findChild<QRadioButton*>("rbCustomFolder")->isChecked())
            Click(d, "rbCustomFolder");
        Click(d, "btnWizardNext");
    });
    TZEVBMainCommands::Instance()->OpenOutsideArchive(1);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(WaitIdle());
    auto expected = Tree(P("src"));
    auto restored = Tree(P("out"));
    expected.remove("link.txt");
    restored.remove("link.txt");
    EXPECT_TRUE(restored == expected) << restoretest::TreeDiff(restored, expected);

    // The search over the server's compressed archive: a found row can be restored, but single
    // files cannot be fetched from there, so View and Execute stay off.
    TfrmArchiveSearch search;
    search.Prepare(profile, nullptr, QString());
    search.show();
    search.Search();
    ASSERT_GT(search.Results()->rowCount(), 0);
    search.findChild<QTreeView*>("lvResults")->setCurrentIndex(search.Results()->index(0, 0));
    EXPECT_TRUE(search.findChild<QPushButton*>("btnRestore")->isEnabled());
    EXPECT_FALSE(search.findChild<QPushButton*>("btnView")->isEnabled());
    EXPECT_FALSE(search.findChild<QPushButton*>("btnExecute")->isEnabled());
    TZEVBProgramHarness::SaveScreen(&search, "frmArchiveSearch_ftp");
}

TEST_F(RestoreWizardProgram, StoredRecordsOfOlderVersionsAreCompletedFromTheStoredProfile)
{
    // A real archive whose catalog's stored profile is changed: its last record says "4.10"
    // (older than "4.5" as text) or "4.5", and its settings differ from the record's.
    restoretest::MakeAwkwardTree(P("src"), 10);
    TBackupSet* profile = BackedUp("old", 1, [](TBackupSet& set) {
        set.CompArchSubDir = true;
        set.CacheArchiveCatalog = true;
    });
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    ASSERT_TRUE(QFileInfo::exists(pf::NativePath(profile->GetArchiveFolder(archive) + archive->GetCatalogFileName())));
    struct TCase {
        QByteArray Version;
        uint VolumeSize;
        bool Managed;
    };
    const TCase cases[] = {{"4.10", 65536, false}, {"4.5", 777, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Version.toStdString());
        ASSERT_TRUE(RewriteCatalogCopy(profile, archive, [&](TArchiveCatalog* catalog) {
            TBackupSet* stored = archive->StoredProfile();
            ASSERT_NE(stored, nullptr);
            stored->VolumeSize = 1000;
            stored->ManageVersions = false;
            TArchiveItems* records = stored->GetArchiveItems();
            TArchiveItem* last = records->Count() ? records->GetItem(records->Count() - 1) : records->Add();
            last->ArchiveVersion = c.Version;
            last->VolumeSize = 777;
            last->Managed = true;
            last->AIType = archZip;
            last->StorageType = storeCompress;
            stored->SetFileName(W("stored/cbs.xml"));
            QDir().mkpath(P("stored"));
            ASSERT_TRUE(stored->SaveProfile());
            ASSERT_TRUE(catalog->Database->ExecSQL("DELETE FROM tblData"));
            ASSERT_TRUE(catalog->StoreBlob("CONFIGDATA", stored->FileName));
            ASSERT_TRUE(catalog->StoreBlob("PROFILEDATA", stored->DataFileName));
        }));
        TBackupSet outside;
        ASSERT_TRUE(outside.LoadProfileData());
        TfrmRestore wizard;
        wizard.SetWorkingProfile(&outside);
        wizard.ScanLocalFolder(W("tgt"));
        ASSERT_EQ(outside.GetArchiveItems()->Count(), 1);
        TArchiveItem* found = outside.GetArchiveItem(0);
        EXPECT_EQ(found->FileName, archive->FileName);
        EXPECT_EQ(found->VolumeSize, c.VolumeSize);
        EXPECT_EQ(found->Managed, c.Managed);
        EXPECT_EQ(found->AIType, archZip);
        EXPECT_TRUE(found->CompArchSubDir);
    }
}

TEST_F(RestoreWizardProgram, ProfileHeldByAnotherProcessEndsWithoutTheWizard)
{
    restoretest::MakeAwkwardTree(P("src"), 5);
    TBackupSet* profile = BackedUp("held", 1);
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = profile->GetArchiveItem(0);
    // Another program of the suite holds the profile: a shared lock on its lock file.
    QProcess holder;
    holder.start("/usr/bin/python3",
                 {"-c", "import fcntl,sys\nf=open(sys.argv[1],'a+')\nfcntl.lockf(f,fcntl.LOCK_SH)\nprint('held',"
                        "flush=True)\nsys.stdin.read()",
                  pf::NativePath(profile->LockFileName())});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), "held");

    int shown = 0;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        ++shown;
        Click(d, "btnCancel");
    });
    const int before = H.Boxes().size();
    H.QueueAnswer(mrOk);
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(H.Boxes().size(), before + 1);
    EXPECT_EQ(H.Boxes().last().Text, "Cannot open profile.\r\nThe profile is in use.");
    EXPECT_TRUE(zevbmain::BackupSetsManager->Jobs().isEmpty());

    // Let go: the wizard opens, its Cancel starts nothing and leaves the profile free.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    zevbmain::BackupSetManager->RunRestoreWizard(profile, archive);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(zevbmain::BackupSetsManager->Jobs().isEmpty());
    TBackupSet other(profile->FileName, TBackupSet::cmLoad);
    EXPECT_FALSE(other.CheckInUse());
}

TEST_F(RestoreWizardProgram, OutsideArchiveProfilesLeaveNoFilesOnAnyWayOut)
{
    restoretest::MakeAwkwardTree(P("src"), 5);
    TBackupSet* profile = BackedUp("ways", 1);
    auto* commands = TZEVBMainCommands::Instance();
    ASSERT_TRUE(OutsideProfileFiles().isEmpty());
    // The file dialog cancelled.
    H.QueueFileName(QString());
    commands->OpenOutsideArchive(0);
    EXPECT_TRUE(OutsideProfileFiles().isEmpty()) << OutsideProfileFiles().join(' ').toStdString();
    // A file that is no archive.
    restoretest::WriteFile(P("junk.zip"), "not a zip");
    H.QueueFileName(P("junk.zip"));
    H.QueueAnswer(mrOk);
    commands->OpenOutsideArchive(0);
    EXPECT_TRUE(OutsideProfileFiles().isEmpty()) << OutsideProfileFiles().join(' ').toStdString();
    // The wizard of an archive file, and the browser, cancelled; the import closed.
    int shown = 0;
    H.OnDialog("frmRestore", [&](QDialog* d) {
        ++shown;
        EXPECT_FALSE(OutsideProfileFiles().isEmpty());
        Click(d, "btnCancel");
    });
    H.QueueFileName(pf::NativePath(profile->GetArchivePath(profile->GetArchiveItem(0))));
    commands->OpenOutsideArchive(0);
    commands->OpenOutsideArchive(1);
    EXPECT_NE(DialogRunners().ImportArchives(profile), mrOk);
    EXPECT_EQ(shown, 3);
    EXPECT_TRUE(OutsideProfileFiles().isEmpty()) << OutsideProfileFiles().join(' ').toStdString();
    // A restore that ran: its end removes them.
    H.OnDialog("frmRestore", [&](QDialog* d) {
        Click(d, "btnWizardNext");
        Click(d, "rbCustomFolder");
        d->findChild<QLineEdit*>("edtCustomFolder")->setText(P("out"));
        Click(d, "btnWizardNext");
    });
    H.QueueFileName(pf::NativePath(profile->GetArchivePath(profile->GetArchiveItem(0))));
    commands->OpenOutsideArchive(0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Tree(P("out")).size(), Tree(P("src")).size());
    EXPECT_TRUE(OutsideProfileFiles().isEmpty()) << OutsideProfileFiles().join(' ').toStdString();
}

// ---- the search -----------------------------------------------------------------------------------

TEST_F(RestoreWizardProgram, SearchFindsFilesNewestFirstAndEveryVersion)
{
    restoretest::MakeAwkwardTree(P("src"), 50);
    TBackupSet* profile = BackedUp("search", 4, [](TBackupSet& set) { set.BackupType = bkIncremental; });
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 4);
    TfrmArchiveSearch form;
    form.Prepare(profile, nullptr, QString());
    auto* combo = form.findChild<QComboBox*>("cboArchives");
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemText(0), "<ALL>");
    EXPECT_EQ(combo->itemText(1), profile->GetArchiveItem(3)->FileName);
    auto* field = form.findChild<QLineEdit*>("edtKeywords");
    auto* status = form.findChild<QStatusBar*>("sbStatus");

    // An empty field searches everything and shows "*.*"; the newest archive's rows come first.
    form.Search();
    EXPECT_EQ(field->text(), "*.*");
    QStandardItemModel* rows = form.Results();
    ASSERT_GT(rows->rowCount(), 50);
    EXPECT_EQ(rows->item(0, 4)->text(), profile->GetArchiveItem(3)->FileName);
    EXPECT_EQ(status->currentMessage(), QString::number(rows->rowCount()) + " items found");
    // A file changed only in the full archive is listed once: the increments hold it in their
    // extern tables only.
    int colon = 0;
    for (int r = 0; r < rows->rowCount(); ++r)
        colon += rows->item(r, 0)->text().endsWith("colon:name.txt");
    EXPECT_EQ(colon, 1);
    form.show();
    form.findChild<QTreeView*>("lvResults")->setCurrentIndex(rows->index(0, 0));
    EXPECT_TRUE(form.findChild<QPushButton*>("btnRestore")->isEnabled());
    EXPECT_TRUE(form.findChild<QPushButton*>("btnView")->isEnabled());
    // A long path too wide for the Name column keeps its end, the file name; a date too wide for
    // its column keeps its start.
    {
        auto* view = form.findChild<QTreeView*>("lvResults");
        QStyleOptionViewItem option;
        option.widget = view;
        option.textElideMode = view->textElideMode();
        EXPECT_EQ(CellElideMode(option, rows->index(0, 0)), Qt::ElideMiddle);
        EXPECT_EQ(CellElideMode(option, rows->index(0, 3)), Qt::ElideRight);
    }
    // Every button has its own Alt key.
    EXPECT_EQ(SharedMnemonics(&form), QStringList());
    TZEVBProgramHarness::SaveScreen(&form, "frmArchiveSearch");

    // A mask: only the matching names.
    field->setText("f.txt");
    form.Search();
    EXPECT_EQ(rows->rowCount(), 4);

    // The versions form: one row per archive that holds the file.
    const QString stored = StoredPath(profile, profile->GetArchiveItem(0), "deep\\a\\b\\c\\d\\e\\f.txt");
    TfrmArchiveSearch versions;
    versions.Prepare(profile, nullptr, stored);
    EXPECT_FALSE(versions.findChild<QLineEdit*>("edtKeywords")->isEnabled());
    EXPECT_EQ(versions.findChild<QLineEdit*>("edtKeywords")->text(), "Versions of: f.txt");
    versions.Search();
    ASSERT_EQ(versions.Results()->rowCount(), 4);
    QSet<QString> archives;
    for (int r = 0; r < 4; ++r) {
        archives << versions.Results()->item(r, 4)->text();
        EXPECT_EQ(versions.RowStoredPath(r), stored);
    }
    EXPECT_EQ(archives.size(), 4);
    versions.show();
    TZEVBProgramHarness::SaveScreen(&versions, "frmArchiveSearch_versions");

    // Restore of a found row hands it to a one-file restore job to its place.
    QFile::remove(P("src/deep/a/b/c/d/e/f.txt"));
    versions.findChild<QTreeView*>("lvResults")->setCurrentIndex(versions.Results()->index(0, 0));
    TArchiveItem* newest = versions.RowArchive(0);
    EXPECT_EQ(newest, profile->GetArchiveItem(3));
    H.QueueAnswer(mrYes);
    versions.findChild<QPushButton*>("btnRestore")->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(restoretest::ReadFile(P("src/deep/a/b/c/d/e/f.txt")), Version(3));
    // The job was told the file's real size.
    EXPECT_EQ(newest->RestoreListSize, qint64(Version(3).size()));
}

// View and Execute on found rows of a ZIP, a 7-Zip and an AES-encrypted ZIP archive (the search
// closed each catalog it read): the viewer opens with the entry's content, Execute hands the
// extracted copy to the desktop's opener; a row whose archive is gone says why.
// "Restore" asks "Do you want to restore this file?" over the search window, centred on it,
// whatever other window is active.
TEST_F(RestoreWizardProgram, SearchRestoreAsksOverTheSearchWindow)
{
    restoretest::WriteFile(P("src/one.txt"), "1");
    TBackupSet* profile = BackedUp("ask", 1);
    ASSERT_NE(profile, nullptr);
    TfrmArchiveSearch form;
    form.Prepare(profile, nullptr, QString());
    form.findChild<QLineEdit*>("edtKeywords")->setText("one.txt");
    form.Search();
    ASSERT_EQ(form.Results()->rowCount(), 1);
    form.resize(700, 450);
    form.move(300, 200);
    form.show();
    form.findChild<QTreeView*>("lvResults")->setCurrentIndex(form.Results()->index(0, 0));
    QWidget elsewhere;
    elsewhere.setObjectName("elsewhere");
    elsewhere.setGeometry(0, 0, 200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    QApplication::processEvents();

    H.QueueAnswer(mrNo);
    form.findChild<QPushButton*>("btnRestore")->click();
    ASSERT_FALSE(H.Boxes().isEmpty());
    EXPECT_EQ(H.Boxes().last().Text, "Do you want to restore this file?");
    EXPECT_EQ(H.Boxes().last().Over, "frmArchiveSearch");

    // The box itself.
    TZEVDialogQueue::Instance().Strict = false;
    QWidget* parent = nullptr;
    QPoint boxCentre, formCentre;
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < 300; ++i) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                parent = box->parentWidget();
                boxCentre = box->frameGeometry().center();
                formCentre = form.frameGeometry().center();
                TZEVBProgramHarness::SaveScreen(box, "frmArchiveSearch_restore_question");
                box->button(QMessageBox::No)->click();
                return;
            }
            QTest::qWait(10);
        }
    });
    form.findChild<QPushButton*>("btnRestore")->click();
    TZEVDialogQueue::Instance().Strict = true;
    EXPECT_EQ(parent, &form);
    EXPECT_LE((boxCentre - formCentre).manhattanLength(), 60) << boxCentre.x() << "," << boxCentre.y();
}

TEST_F(RestoreWizardProgram, SearchViewAndExecuteOpenTheFoundEntry)
{
    restoretest::MakeAwkwardTree(P("src"), 5);
    const QByteArray content = restoretest::ReadFile(P("src/deep/a/b/c/d/e/f.txt"));
    const QString opened = H.Root() + "/opened.txt";
    restoretest::WriteFile(H.BinFolder() + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(H.BinFolder() + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct TCase {
        const char* Name;
        std::function<void(TBackupSet&)> Edit;
    };
    const TCase cases[] = {
        {"zip", {}},
        {"sevenzip", [](TBackupSet& s) {
             s.JobType = jt7Zip;
             s.ArchiveExtension = "7z";
         }},
        {"aes", [](TBackupSet& s) {
             s.CompEncrypt = true;
             s.SetCompPassword("Search-pw1");
             s.CompZipEncryptionMethod = zeAES256;
             s.SaveArchivePasswords = true;
         }},
    };
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBackupSet* profile = BackedUp(c.Name, 1, c.Edit);
        ASSERT_NE(profile, nullptr);
        ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
        TfrmArchiveSearch form;
        form.Prepare(profile, nullptr, QString());
        form.findChild<QLineEdit*>("edtKeywords")->setText("f.txt");
        form.Search();
        ASSERT_EQ(form.Results()->rowCount(), 1);
        form.show();
        form.findChild<QTreeView*>("lvResults")->setCurrentIndex(form.Results()->index(0, 0));
        ASSERT_TRUE(form.findChild<QPushButton*>("btnView")->isEnabled());

        // View: the viewer shows the entry.
        QStringList shown;
        QString title;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* viewer = qobject_cast<TfrmViewer*>(w);
                if (!viewer || !viewer->isVisible())
                    continue;
                poll.stop();
                shown = viewer->Frame()->TextViewer()->VisibleRows();
                title = viewer->windowTitle();
                TZEVBProgramHarness::SaveScreen(viewer, QStringLiteral("frmViewer_search_") + c.Name);
                QTest::keyClick(viewer, Qt::Key_F3);
            }
        });
        poll.start(20);
        const qsizetype boxes = queue.Shown.size();
        form.findChild<QPushButton*>("btnView")->click();
        poll.stop();
        EXPECT_EQ(queue.Shown.size(), boxes) << queue.Shown.last().Text.toStdString();
        ASSERT_FALSE(shown.isEmpty()) << "no viewer opened";
        EXPECT_EQ(shown.first(), QString::fromUtf8(content));
        EXPECT_TRUE(title.endsWith("f.txt")) << title.toStdString();

        // Execute: the desktop opens a private copy of the entry.
        QFile::remove(opened);
        form.findChild<QPushButton*>("btnExecute")->click();
        EXPECT_EQ(queue.Shown.size(), boxes);
        ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return QFileInfo(opened).size() > 0; }, 30000));
        const QString handed = QString::fromUtf8(restoretest::ReadFile(opened)).trimmed();
        EXPECT_EQ(restoretest::ReadFile(handed), content) << handed.toStdString();
        EXPECT_FALSE(QFileInfo(handed).isExecutable());

        // The archive gone: the command says why.
        const QString archive = pf::NativePath(profile->GetArchivePath(profile->GetArchiveItem(0)));
        ASSERT_TRUE(QFile::rename(archive, archive + ".moved"));
        form.findChild<QPushButton*>("btnView")->click();
        ASSERT_EQ(queue.Shown.size(), boxes + 1);
        EXPECT_TRUE(queue.Shown.last().Text.contains("f.txt")) << queue.Shown.last().Text.toStdString();
        EXPECT_TRUE(queue.Shown.last().Text.contains("Cannot find archive")) << queue.Shown.last().Text.toStdString();
        ASSERT_TRUE(QFile::rename(archive + ".moved", archive));
    }
}

TEST_F(RestoreWizardProgram, CancelStopsALongSearchAtOnce)
{
    // One archive of many files: the search is stopped from the button while it runs.
    restoretest::MakeAwkwardTree(P("src"), 6000);
    TBackupSet* profile = BackedUp("long", 1);
    TfrmArchiveSearch form;
    form.Prepare(profile, nullptr, QString());
    auto* button = form.findChild<QPushButton*>("btnSearch");
    bool sawCancel = false;
    QTimer poll;
    int atCancel = -1;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (form.Results()->rowCount() == 0 || atCancel >= 0)
            return;
        sawCancel = button->text() == "&Cancel" && form.Searching();
        EXPECT_FALSE(form.findChild<QPushButton*>("btnClose")->isEnabled());
        atCancel = form.Results()->rowCount();
        H.QueueAnswer(mrOk); // "Search cancelled by user."
        button->click();
    });
    poll.start();
    form.Search();
    poll.stop();
    EXPECT_TRUE(sawCancel);
    // At most the batch in flight arrives after the cancel.
    EXPECT_LT(form.Results()->rowCount(), 6000);
    EXPECT_GE(form.Results()->rowCount(), atCancel);
    EXPECT_EQ(button->text(), "&Search");
    EXPECT_EQ(H.Boxes().last().Text, "Search cancelled by user.");
}

TEST_F(RestoreWizardProgram, AnArchiveOfExternRowsOnlyGivesNoRows)
{
    // An incremental archive whose catalog copy lists every file in its extern table only (its
    // one stored file moved there as well).
    restoretest::MakeAwkwardTree(P("src"), 20);
    TBackupSet* profile = BackedUp("ext", 2, [](TBackupSet& set) {
        set.BackupType = bkIncremental;
        set.CacheArchiveCatalog = true;
    });
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 2);
    TArchiveItem* full = profile->GetArchiveItem(0);
    TArchiveItem* increment = profile->GetArchiveItem(1);
    ASSERT_TRUE(RewriteCatalogCopy(profile, increment, [](TArchiveCatalog* catalog) {
        const QString included = catalog->CIncluded()->TableName, external = catalog->CExtern()->TableName;
        ASSERT_GT(catalog->CIncluded()->GetRowCount(), 0);
        ASSERT_TRUE(catalog->Database->ExecSQL("INSERT INTO " + external + " SELECT * FROM " + included));
        ASSERT_TRUE(catalog->Database->ExecSQL("DELETE FROM " + included));
    }));
    ASSERT_TRUE(zevbmain::BackupSetManager->LoadArchiveCatalog(profile, increment, true));
    EXPECT_EQ(increment->Catalog()->CIncluded()->GetRowCount(), 0);
    EXPECT_GT(increment->Catalog()->CExtern()->GetRowCount(), 20);
    increment->Catalog()->CloseCatalogFile();

    TfrmArchiveSearch form;
    form.Prepare(profile, increment, QString());
    form.Search();
    EXPECT_EQ(form.Results()->rowCount(), 0);
    EXPECT_EQ(form.findChild<QStatusBar*>("sbStatus")->currentMessage(), "0 items found");
    // Over both, each file once, under the full archive that holds it.
    form.findChild<QComboBox*>("cboArchives")->setCurrentIndex(0);
    form.Search();
    ASSERT_GT(form.Results()->rowCount(), 20);
    QSet<QString> names;
    for (int r = 0; r < form.Results()->rowCount(); ++r) {
        const QString name = form.Results()->item(r, 0)->text();
        EXPECT_FALSE(names.contains(name)) << name.toStdString();
        names.insert(name);
        EXPECT_EQ(form.Results()->item(r, 4)->text(), full->FileName);
    }
}

TEST_F(RestoreWizardProgram, CancelOverManyRowsStaysResponsiveAndStopsAtOnce)
{
    // A real archive whose catalog copy is given 100,000 more rows.
    restoretest::MakeAwkwardTree(P("src"), 20);
    TBackupSet* profile = BackedUp("many", 1, [](TBackupSet& set) { set.CacheArchiveCatalog = true; });
    TArchiveItem* archive = profile->GetArchiveItem(0);
    const QString any = StoredPath(profile, archive, "f.txt");
    ASSERT_FALSE(any.isEmpty());
    const QString folder = any.left(any.lastIndexOf('\\') + 1);
    constexpr int kRows = 100000;
    ASSERT_TRUE(RewriteCatalogCopy(profile, archive, [&](TArchiveCatalog* catalog) {
        const int date = int(pf::DateTimeToDos(QDateTime::currentDateTime(), true));
        catalog->BeginBatch();
        for (int i = 0; i < kRows; ++i) {
            TZEVBFileInfoV2 row;
            row.Path = folder + QStringLiteral("bulk %1.dat").arg(i, 6, 10, QLatin1Char('0'));
            row.Size = i;
            row.FileDate = date;
            catalog->AddRow(row, catalog->CIncluded());
        }
        catalog->CommitBatch();
    }));

    TfrmArchiveSearch form;
    form.Prepare(profile, nullptr, QString());
    form.show();
    auto* button = form.findChild<QPushButton*>("btnSearch");
    // The whole search: every row listed, the window served throughout (the GUI thread's
    // processor time between turns of a 10 ms timer, in runs of the reference work).
    TZEVLoopWatch loop(10);
    form.Search();
    EXPECT_TRUE(loop.ServedWithin(40));
    EXPECT_GE(form.Results()->rowCount(), kRows);

    // Cancelled while rows come in: it ends with a part of the rows, without going on to the end.
    int atCancel = -1;
    QElapsedTimer clock;
    clock.start();
    qint64 cancelledAt = 0;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (atCancel >= 0 || form.Results()->rowCount() < 1000)
            return;
        atCancel = form.Results()->rowCount();
        cancelledAt = clock.elapsed();
        H.QueueAnswer(mrOk); // "Search cancelled by user."
        button->click();
    });
    poll.start();
    form.Search();
    const qint64 stopping = clock.elapsed() - cancelledAt;
    poll.stop();
    ASSERT_GE(atCancel, 0);
    EXPECT_LT(form.Results()->rowCount(), kRows);
    EXPECT_LT(stopping, 10000);
    EXPECT_EQ(button->text(), "&Search");
    EXPECT_TRUE(form.findChild<QPushButton*>("btnClose")->isEnabled());
}

} // namespace restorewizard_test
