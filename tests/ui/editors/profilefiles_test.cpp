// Profiles on disk inside the running main program: new, duplicate and rename through the
// location dialog, the profile group dialog, and the archives copied when the target of a
// profile moves (real split ZIP archives read back by zip/unzip, failures midway, kill -9).
#include "childsignal.h"
#include "programharness.h"
#include "testservers.h"
#include "waitprobe.h"

#include "archivecopier.h"
#include "backupsetsmanager.h"
#include "editorrunners.h"
#include "editortesthelpers.h"
#include "framebackupsets.h"
#include "frmlocation.h"
#include "frmprofilegroup.h"
#include "frmproperties.h"
#include "profileviews.h"
#include "zevbglobals.h"
#include "zevbnodedata.h"
#include "zevvirtualtrees.h"
#include "propertiespage.h"
#include "zevnavpane.h"
#include "zevwizard.h"

#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/zevbcatalog.h"
#include "platform/dostime.h"
#include "platform/heldfolder.h"
#include "profile/zevbprofilegroups.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace profilefiles_test {

namespace pf = zevb::platform;

namespace {

// As on a disk without no-replace renames, for the scope's life (and no move hook after it).
struct PlacedBySecondName {
    PlacedBySecondName() { pf::SetNoReplaceRenameOff(true); }
    ~PlacedBySecondName()
    {
        pf::SetNoReplaceRenameOff(false);
        pf::SetNoReplaceMoveHook({});
    }
    PlacedBySecondName(const PlacedBySecondName&) = delete;
    PlacedBySecondName& operator=(const PlacedBySecondName&) = delete;
};

QByteArray ReadNative(const QString& posix)
{
    QFile f(posix);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteNative(const QString& posix, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(posix).path());
    QFile f(posix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

bool Chattr(const QString& flag, const QString& posix)
{
    return QProcess::execute(QStringLiteral("chattr"), {flag, posix}) == 0;
}

// Every file below a folder (relative names; links marked "@") with its content's hash.
QMap<QString, QByteArray> Tree(const QString& posix)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(posix, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = QDir(posix).relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            QByteArray target(4096, '\0');
            const ssize_t n = ::readlink(QFile::encodeName(info.filePath()).constData(), target.data(), target.size());
            files[rel + QStringLiteral("@")] = target.left(n < 0 ? 0 : n);
        }
        else if (info.isFile())
            files[rel] = QCryptographicHash::hash(ReadNative(info.filePath()), QCryptographicHash::Sha1);
    }
    return files;
}

QString LastBox()
{
    const auto& shown = TZEVDialogQueue::Instance().Shown;
    return shown.isEmpty() ? QString() : shown.last().Text;
}

QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

class ProfileFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.Start());
        InstallProfileEditor();
        TArchiveCopier::OnFinishedHook() = [this](QWidget* dialog) {
            ++copyDialogs;
            TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmArchiveCopyProgress"));
            if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))) {
                EXPECT_EQ(close->text(), QStringLiteral("Close"));
                close->click();
            }
        };
        MainHooks().SendProfileAdded = [this](TBackupSet* p) { added << p->FileName; };
        MainHooks().SendProfileMoved = [this](const QByteArray& key, const QString& path) {
            moved << QString::fromLatin1(key) + QStringLiteral(" -> ") + path;
        };
    }
    void TearDown() override { TArchiveCopier::OnFinishedHook() = nullptr; }

    QString ProfilesDir() const { return zevbmain::WorkSettings->optProfilesPath; }
    QString Native(const QString& windows) const { return pf::NativePath(windows); }
    QString Win(const QString& posix) const { return pf::WindowsPath(posix); }

    TBackupSet* MakeProfile(const QString& name, const std::function<void(TBackupSet&)>& setup)
    {
        return MakeListedProfile(ProfilesDir(), name, setup);
    }
    // A profile whose FTP target on port holds the flat archive "/arch/Copy 1"; its connect waits
    // 20 s at most, once.
    TBackupSet* FtpTargetProfile(const QString& name, int port)
    {
        return MakeProfile(name, [&](TBackupSet& p) {
            p.TargetLocationType = locFTP;
            p.FTPTargetDir = QStringLiteral("/arch");
            TZEVFTPConnectionParams* c = p.GetTargetFTPConnectionParams();
            c->Host = "127.0.0.1";
            c->Port = port;
            c->UserName = "user";
            c->SetPassword(QStringLiteral("Zq9-secret"));
            c->ConnectTimeout = 20;
            c->RetryCount = 0;
            TArchiveItem* a = p.GetArchiveItems()->Add();
            a->AIType = archFolder;
            a->StorageType = storeFlat;
            a->FileName = QStringLiteral("Copy 1");
        });
    }

    // The catalog of a plain-copy archive as its run leaves it in its folder (POSIX): it lists
    // the stored paths given, each with the size and date of its file there.
    void WriteFlatCatalog(TBackupSet* profile, TArchiveItem* archive, const QString& folder,
                          const QList<const char*>& stored)
    {
        // Made apart under its own name, as the run makes it, then packed into the folder.
        const QString apart = h.Root() + QStringLiteral("/catalog-%1").arg(++catalogs);
        QDir().mkpath(apart);
        const QString catalogFile = Win(apart + QStringLiteral("/catalog.acd"));
        {
            TArchiveCatalog catalog;
            ASSERT_FALSE(catalog.CreateCatalogFile(catalogFile));
            for (const char* path : stored) {
                const QFileInfo file(folder + QLatin1Char('/') + QString::fromUtf8(path).replace('\\', '/'));
                TZEVBFileInfoV2 row;
                row.Path = QString::fromUtf8(path);
                row.Size = file.size();
                row.FileDate = int32_t(pf::DateTimeToDos(file.lastModified(), true));
                catalog.AddRow(row, catalog.CIncluded());
            }
            catalog.CloseCatalogFile();
        }
        ASSERT_TRUE(TBackupSetManager::SaveCatalogCopy(profile, archive, nullptr, Win(folder) + QStringLiteral("\\catalog.acd"),
                                                       catalogFile));
        QDir(apart).removeRecursively();
    }
    int catalogs = 0;

    // The location dialog through the runner: name typed, OK clicked; the dialog is cancelled
    // when it stays open. The runner's result.
    int Location(TBackupSet* profile, bool move, const QString& name, bool screen = false)
    {
        TZEVDialogQueue::Instance().Shown.clear();
        h.OnDialog(QStringLiteral("frmLocation"), [name, screen, move](QDialog* dialog) {
            if (screen)
                TZEVBProgramHarness::SaveScreen(dialog, move ? QStringLiteral("frmLocation_rename")
                                                             : QStringLiteral("frmLocation_new"));
            auto* edit = Child<QLineEdit>(dialog, "edtName");
            edit->clear();
            QTest::keyClicks(edit, name);
            Click(dialog, "btnOk");
            if (dialog->isVisible())
                dialog->reject();
        });
        return DialogRunners().ProfileLocation(profile, move, ProfilesDir());
    }

    TZEVBProgramHarness h;
    QStringList added, moved;
    int copyDialogs = 0;
};

// ---- the location dialog --------------------------------------------------------------------------

TEST_F(ProfileFilesTest, NewAndDuplicateProfiles)
{
    {
        // A template with items: a new profile takes none of them.
        TBackupSet templ(zevbmain::ProgramSettings->DefaultProfileFileName, TBackupSet::cmNew);
        templ.LoadProfileData();
        templ.GetBackupItems()->Add()->SetBIType(biFiles);
        templ.BackupFileName = QStringLiteral("tmpl");
        ASSERT_TRUE(templ.SaveProfile());
    }
    ASSERT_TRUE(DialogRunners().NewProfileLocation);
    TZEVDialogQueue::Instance().Shown.clear();
    h.OnDialog(QStringLiteral("frmLocation"), [](QDialog* dialog) {
        TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmLocation_new"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New profile"));
        Child<QLineEdit>(dialog, "edtName")->insert(QStringLiteral("Brand new ü"));
        Click(dialog, "btnOk");
        if (dialog->isVisible())
            dialog->reject();
    });
    ASSERT_EQ(DialogRunners().NewProfileLocation(ProfilesDir(), bsCleanup), mrOk);
    const QString fresh = ProfilesDir() + QStringLiteral("Brand new ü.xml");
    {
        TBackupSet made(fresh, TBackupSet::cmLoad);
        ASSERT_TRUE(made.LoadProfileData());
        EXPECT_EQ(made.BackupSetType, bsCleanup);
        EXPECT_EQ(made.GetBackupItems()->Count(), 0);
        EXPECT_TRUE(made.BackupFileName.isEmpty());
        EXPECT_FALSE(made.ProfileID.isEmpty());
    }
    ASSERT_NE(zevbmain::BackupSetsManager->FindProfileByPath(fresh), nullptr);
    EXPECT_EQ(added, QStringList{fresh});
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), zevbmain::BackupSetsManager->FindProfileByPath(fresh));

    // A duplicate keeps items and the archive list file, clears the rest; no main catalog.
    TBackupSet* source = MakeProfile(QStringLiteral("source"), [](TBackupSet& p) {
        p.GetBackupItems()->Add()->SetBIType(biFiles);
        p.GetArchiveItems()->Add()->FileName = QStringLiteral("Data.zip");
        p.LastRunDateTime = 12345;
        p.GetSchedules()->Add();
    });
    WriteNative(Native(ProfilesDir() + QStringLiteral("source.mcd")), "catalog");
    const QByteArray sourceBytes = ReadNative(Native(source->FileName));
    ASSERT_EQ(Location(source, false, QStringLiteral("copy"), true), mrOk);
    const QString copy = ProfilesDir() + QStringLiteral("copy.xml");
    {
        TBackupSet dup(copy, TBackupSet::cmLoad);
        ASSERT_TRUE(dup.LoadProfileData());
        EXPECT_EQ(dup.GetBackupItems()->Count(), 1);
        EXPECT_EQ(dup.GetArchiveItems()->Count(), 0);
        EXPECT_TRUE(dup.BackupFileName.isEmpty());
        EXPECT_EQ(dup.LastRunDateTime, 0);
        EXPECT_EQ(dup.GetSchedules()->Count(), 0);
        EXPECT_NE(dup.ProfileID, source->ProfileID);
    }
    EXPECT_FALSE(QFile::exists(Native(ProfilesDir() + QStringLiteral("copy.mcd"))));
    EXPECT_EQ(ReadNative(Native(source->FileName)), sourceBytes);

    // Refusals: nothing is written.
    const QStringList before = QDir(Native(ProfilesDir())).entryList(QDir::Files, QDir::Name);
    struct Row {
        const char* name;
        bool running;
        bool move;
        QString message;
    };
    const QList<Row> rows = {
        {"a/b", false, false, QStringLiteral("Invalid file name.")},
        {"", false, false, QStringLiteral("Please enter file name.")},
        {"copy", false, false, QStringLiteral("Profile already exists, choose another name.")},
        {"copy", false, true, QStringLiteral("Profile already exists, choose another name.")},
        {"other", true, false, QStringLiteral("Cannot copy profile.\r\nThe profile is in use.")},
        {"other", true, true, QStringLiteral("Cannot move profile.\r\nThe profile is in use.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        source->SetRunning(row.running);
        EXPECT_EQ(Location(source, row.move, QLatin1String(row.name)), mrCancel);
        EXPECT_EQ(LastBox(), row.message);
        source->SetRunning(false);
    }
    EXPECT_EQ(QDir(Native(ProfilesDir())).entryList(QDir::Files, QDir::Name), before);
}

TEST_F(ProfileFilesTest, RenameMovesAllFilesOrNone)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("old name"), [](TBackupSet& p) {
        p.GetArchiveItems()->Add()->FileName = QStringLiteral("Data.zip");
    });
    const QString base = Native(ProfilesDir()) + QStringLiteral("old name");
    WriteNative(base + QStringLiteral(".mcd"), "catalog");
    WriteNative(base + QStringLiteral(".lck"), "");
    const QStringList exts = {".xml", ".prd", ".mcd", ".lck"};
    QMap<QString, QByteArray> contents;
    for (const QString& ext : exts) {
        ASSERT_TRUE(QFile::exists(base + ext)) << ext.toStdString();
        contents[ext] = ReadNative(base + ext);
    }

    // The ".prd" cannot move: every file stays where it was.
    if (Chattr(QStringLiteral("+i"), base + QStringLiteral(".prd"))) {
        EXPECT_EQ(Location(profile, true, QStringLiteral("blocked")), mrCancel);
        Chattr(QStringLiteral("-i"), base + QStringLiteral(".prd"));
        EXPECT_TRUE(LastBox().startsWith(QStringLiteral("Cannot move profile."))) << LastBox().toStdString();
        for (const QString& ext : exts) {
            EXPECT_EQ(ReadNative(base + ext), contents[ext]) << ext.toStdString();
            EXPECT_FALSE(QFile::exists(Native(ProfilesDir()) + QStringLiteral("blocked") + ext)) << ext.toStdString();
        }
        EXPECT_TRUE(moved.isEmpty());
    }

    // From the main window's profile tree: the pop-up's "Rename...".
    TframeBackupSets* view = MainProfilesView();
    ASSERT_NE(view, nullptr);
    MainHooks().RebuildProfileTree();
    QList<TZEVTreeNode*> nodes = view->ProfileNodes(profile);
    ASSERT_FALSE(nodes.isEmpty());
    view->FocusNode(nodes.first());
    zevbmain::BackupSetManager->OpenProfile(profile);
    for (const QString& ext : exts)
        contents[ext] = ReadNative(base + ext); // opening may bring the data file up to date
    const QByteArray oldKey = profile->ProfileKey;
    TZEVDialogQueue::Instance().Shown.clear();
    h.OnDialog(QStringLiteral("frmLocation"), [](QDialog* dialog) {
        TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmLocation_rename"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename profile"));
        auto* edit = Child<QLineEdit>(dialog, "edtName");
        EXPECT_EQ(edit->text(), QStringLiteral("old name"));
        edit->clear();
        edit->insert(QStringLiteral("Neu ß (2)"));
        Click(dialog, "btnOk");
        if (dialog->isVisible())
            dialog->reject();
    });
    view->UpdatePopupMenu();
    QAction* rename = view->MenuAction(QStringLiteral("actBSRename"));
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(rename->isVisible());
    rename->trigger();
    const QString newBase = Native(ProfilesDir()) + QStringLiteral("Neu ß (2)");
    for (const QString& ext : exts) {
        EXPECT_FALSE(QFile::exists(base + ext)) << ext.toStdString();
        EXPECT_EQ(ReadNative(newBase + ext), contents[ext]) << ext.toStdString();
    }
    EXPECT_EQ(profile->FileName, ProfilesDir() + QStringLiteral("Neu ß (2).xml"));
    EXPECT_EQ(moved, QStringList{QString::fromLatin1(oldKey) + QStringLiteral(" -> ") + profile->FileName});
    nodes = view->ProfileNodes(profile);
    ASSERT_FALSE(nodes.isEmpty());
    for (TZEVTreeNode* node : nodes)
        EXPECT_EQ(view->Tree()->Model()->CellText(node, 0), QStringLiteral("Neu ß (2)"));
    EXPECT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), profile);
    TZEVBProgramHarness::SaveScreen(h.Window, QStringLiteral("frmLocation_renamed_main"));
    // The moved profile still loads with its archive list.
    TBackupSet reread(profile->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(reread.LoadProfileData());
    EXPECT_EQ(reread.GetArchiveItems()->Count(), 1);
}

// ---- profile groups ------------------------------------------------------------------------------

TEST_F(ProfileFilesTest, ProfileGroupDialog)
{
    TZEVBProfileGroups* groups = zevbmain::ProfileGroups;
    ASSERT_NE(groups, nullptr);
    MakeProfile(QStringLiteral("b-second"), [](TBackupSet& p) { p.ProfileID = "ID-ONE"; });
    MakeProfile(QStringLiteral("a-first"), [](TBackupSet& p) { p.ProfileID = "id-one"; });
    MakeProfile(QStringLiteral("c-third"), [](TBackupSet& p) { p.ProfileID = "ID-THREE"; });
    groups->Save();
    const QString file = Native(groups->FileName);
    const QByteArray start = ReadNative(file);
    const int count = groups->Count();

    // Cancel on a new group: nothing kept.
    h.OnDialog(QStringLiteral("frmProfileGroup"), [](QDialog* dialog) {
        EXPECT_EQ(Child<QLineEdit>(dialog, "lblTitle")->text(), QStringLiteral("[New Group]"));
        Click(dialog, "btnCancel");
    });
    TZEVBProfileGroup* group = nullptr;
    EXPECT_EQ(DialogRunners().ProfileGroup(group), mrCancel);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(groups->Count(), count);
    EXPECT_EQ(ReadNative(file), start);

    // An empty title is refused; then every profile ticked, in reverse: the list keeps the
    // loaded order and the case twins once.
    TZEVDialogQueue::Instance().Shown.clear();
    h.OnDialog(QStringLiteral("frmProfileGroup"), [](QDialog* dialog) {
        auto* title = Child<QLineEdit>(dialog, "lblTitle");
        title->clear();
        Click(dialog, "btnOk");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(LastBox(), QStringLiteral("Please enter title."));
        title->insert(QStringLiteral("Büro 東京"));
        auto* tree = Child<TZEVVirtualTree>(dialog, "tvBackupSets");
        QList<TZEVTreeNode*> nodes;
        for (TZEVTreeNode* n = tree->Model()->FirstNode(); n; n = tree->Model()->NextNode(n))
            nodes.prepend(n);
        EXPECT_EQ(nodes.size(), 3);
        for (TZEVTreeNode* n : nodes)
            n->CheckState = Qt::Checked;
        TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmProfileGroup"));
        Click(dialog, "btnOk");
        if (dialog->isVisible())
            dialog->reject();
    });
    ASSERT_EQ(DialogRunners().ProfileGroup(group), mrOk);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Title, QStringLiteral("Büro 東京"));
    QStringList expected;
    for (TBackupSet* p : zevbmain::BackupSetsManager->Profiles()) {
        const QString id = QString::fromLatin1(p->ProfileID);
        bool twin = false;
        for (const QString& e : expected)
            twin = twin || e.compare(id, Qt::CaseInsensitive) == 0;
        if (!twin)
            expected << id;
    }
    EXPECT_EQ(expected, QStringList({"ID-ONE", "ID-THREE"}));
    EXPECT_EQ(group->GetProfileIDList()->Items(), expected);
    {
        TZEVBProfileGroups reread;
        reread.FileName = groups->FileName;
        reread.Load();
        ASSERT_EQ(reread.Count(), count + 1);
        EXPECT_EQ(reread.GetItem(count)->Title, QStringLiteral("Büro 東京"));
        EXPECT_EQ(reread.GetItem(count)->GetProfileIDList()->Items(), expected);
    }

    // An unwritable groups file: the error, the dialog stays, the group keeps its old title.
    const QByteArray saved = ReadNative(file);
    if (Chattr(QStringLiteral("+i"), file)) {
        TZEVDialogQueue::Instance().Shown.clear();
        bool stayed = false;
        h.OnDialog(QStringLiteral("frmProfileGroup"), [&stayed](QDialog* dialog) {
            auto* title = Child<QLineEdit>(dialog, "lblTitle");
            title->clear();
            QTest::keyClicks(title, QStringLiteral("Renamed"));
            Click(dialog, "btnOk");
            stayed = dialog->isVisible();
            Click(dialog, "btnCancel");
        });
        EXPECT_EQ(DialogRunners().ProfileGroup(group), mrCancel);
        Chattr(QStringLiteral("-i"), file);
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(LastBox().startsWith(QStringLiteral("Cannot save profile groups."))) << LastBox().toStdString();
        EXPECT_EQ(group->Title, QStringLiteral("Büro 東京"));
        EXPECT_EQ(ReadNative(file), saved);
    }
}

// ---- archives following a moved target ----------------------------------------------------------

// Each copy window's log lines go to lines as it finishes; then it is closed.
void KeepCopierLines(QStringList& lines)
{
    TArchiveCopier::OnFinishedHook() = [&lines](QWidget* dialog) {
        const QAbstractItemModel* model = dialog->findChild<QTreeView*>(QStringLiteral("tvLog"))->model();
        for (int row = 0; row < model->rowCount(); ++row)
            lines << model->index(row, 0).data().toString();
        dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    };
}

class ArchiveCopyTest : public ProfileFilesTest {
protected:
    void SetUp() override
    {
        ProfileFilesTest::SetUp();
        root = h.Root() + QStringLiteral("/archives");
        oldTarget = root + QStringLiteral("/old target");
        QDir().mkpath(oldTarget);
        // A split ZIP archive without its own folder, its cached catalog, and neighbours that
        // belong to other archives or to the user.
        const QString work = root + QStringLiteral("/src");
        WriteNative(work + QStringLiteral("/data/a:b.bin"), RandomBytes(200000));
        WriteNative(work + QStringLiteral("/data/Ä ü.txt"), "unicode");
        WriteNative(work + QStringLiteral("/data/Case"), "upper");
        WriteNative(work + QStringLiteral("/data/case"), "lower");
        QProcess zip;
        zip.setWorkingDirectory(work);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("-s"),
                                          QStringLiteral("64k"), oldTarget + QStringLiteral("/Data.zip"),
                                          QStringLiteral("data")});
        ASSERT_TRUE(zip.waitForFinished(30000));
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
        ASSERT_TRUE(QFile::exists(oldTarget + QStringLiteral("/Data.z01")));
        WriteNative(oldTarget + QStringLiteral("/Data.acd"), "cached catalog");
        WriteNative(oldTarget + QStringLiteral("/Data.2009.zip"), "another archive");
        WriteNative(oldTarget + QStringLiteral("/Data.2009.txt"), "a user's file");
        WriteNative(oldTarget + QStringLiteral("/Data.pdf"), "the user's letter");
        // A ZIP archive written unsplit, and a user's file of a volume's name beside it.
        WriteNative(oldTarget + QStringLiteral("/Solo.zip"), "solo archive");
        WriteNative(oldTarget + QStringLiteral("/Solo.z01"), "a user's file of a volume's name");
        // A plain-copy archive: a folder tree its catalog lists, a file the user added, a link.
        WriteNative(oldTarget + QStringLiteral("/Copy 1/sub dir/deep:file.txt"), "deep");
        WriteNative(oldTarget + QStringLiteral("/Copy 1/top.txt"), "top");
        WriteNative(oldTarget + QStringLiteral("/Copy 1/mine.txt"), "added by the user");
        QFile::link(QStringLiteral("top.txt"), oldTarget + QStringLiteral("/Copy 1/link"));
        // A ZIP archive in its own folder with a user's file there, and an encrypted one.
        WriteNative(oldTarget + QStringLiteral("/Sub/Sub.zip"), "sub archive");
        WriteNative(oldTarget + QStringLiteral("/Sub/Sub.acd"), "sub catalog");
        WriteNative(oldTarget + QStringLiteral("/Sub/notes.txt"), "the user's notes");
        WriteNative(oldTarget + QStringLiteral("/Secret.zen"), "encrypted");
        profile = MakeProfile(QStringLiteral("mover"), [this](TBackupSet& p) {
            p.SetTargetDir(Win(oldTarget) + QLatin1Char('\\'));
            auto add = [&](TZVBAItemType type, TZEVBStorageType storage, const QString& name, bool subDir) {
                TArchiveItem* a = p.GetArchiveItems()->Add();
                a->AIType = type;
                a->StorageType = storage;
                a->FileName = name;
                a->CompArchSubDir = subDir;
                return a;
            };
            // Recorded as written split in four volumes.
            TArchiveItem* data = add(archZip, storeCompress, QStringLiteral("Data.zip"), false);
            data->VolumeSize = 65536;
            for (const char* volume : {"Data.z01", "Data.z02", "Data.z03", "Data.zip"})
                data->GetArchiveVolumeCollection()->Add()->Path = QString::fromLatin1(volume);
            add(archFolder, storeFlat, QStringLiteral("Copy 1"), false);
            add(archZip, storeCompress, QStringLiteral("Sub.zip"), true);
            add(archEncrypted, storeCompress, QStringLiteral("Secret.zen"), false);
            add(archZip, storeCompress, QStringLiteral("Solo.zip"), false);
        });
        ASSERT_TRUE(profile->LoadProfileData());
        // The plain copy's catalog lists what the run copied.
        WriteFlatCatalog(profile, profile->GetArchiveItem(1), oldTarget + QStringLiteral("/Copy 1"),
                         {"top.txt", "sub dir\\deep:file.txt"});
        source = Tree(oldTarget);
    }

    // The old target's files that are the archives' own (what a copy takes).
    QMap<QString, QByteArray> Expected() const
    {
        QMap<QString, QByteArray> expected = source;
        for (const QString& gone : UsersFiles() + QStringList{"Secret.zen"})
            expected.remove(gone);
        return expected;
    }
    // The files beside and among the archives that the program did not write for them.
    static QStringList UsersFiles()
    {
        return {"Data.2009.zip", "Data.2009.txt", "Data.pdf", "Solo.z01", "Copy 1/mine.txt", "Copy 1/link@", "Sub/notes.txt"};
    }

    // The copied split archive read back by 7-Zip across its volumes.
    void ReadBack(const QString& folder)
    {
        const QString out = root + QStringLiteral("/restored");
        QDir(out).removeRecursively();
        QProcess sevenZip;
        sevenZip.start(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out,
                                              folder + QStringLiteral("/Data.zip")});
        ASSERT_TRUE(sevenZip.waitForFinished(60000));
        ASSERT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAll().toStdString();
        EXPECT_EQ(Tree(out + QStringLiteral("/data")), Tree(root + QStringLiteral("/src/data")));
        EXPECT_EQ(Tree(out + QStringLiteral("/data")).size(), 4);
    }

    // Each copy window's log lines go to lines; the window is closed.
    void CollectCopyLines(QStringList& lines)
    {
        TArchiveCopier::OnFinishedHook() = [this, &lines](QWidget* dialog) {
            ++copyDialogs;
            const QAbstractItemModel* model = dialog->findChild<QTreeView*>(QStringLiteral("tvLog"))->model();
            for (int row = 0; row < model->rowCount(); ++row)
                lines << model->index(row, 0).data().toString();
            dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        };
    }

    // A folder name of root with one.bin, two.bin and a link "link" to one.bin.
    QString SourcesWithALink(const QString& name) const
    {
        const QString from = root + QLatin1Char('/') + name;
        WriteNative(from + QStringLiteral("/one.bin"), "one");
        WriteNative(from + QStringLiteral("/two.bin"), "two");
        EXPECT_TRUE(QFile::link(QStringLiteral("one.bin"), from + QStringLiteral("/link")));
        return from;
    }
    static QByteArray Sha1(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1); }

    QString root, oldTarget;
    QMap<QString, QByteArray> source;
    TBackupSet* profile = nullptr;
};

// A copy takes each archive by the names the program wrote for it: the split archive whole, the
// plain copy as its catalog lists it, nothing of the user's beside or among them (a line names
// each); and it replaces nothing in the new folder: a file of an archive's name there stops it.
TEST_F(ArchiveCopyTest, CopiesTheArchivesOwnFilesAndReplacesNothing)
{
    const TZEVArchiveCopyList list = TArchiveCopier::ListArchiveFiles(profile);
    const QString w = Win(oldTarget) + QLatin1Char('\\');
    QStringList listed = list.Files;
    listed.sort();
    EXPECT_EQ(listed.join(QLatin1Char('|')).toStdString(),
              QStringList({w + "Copy 1\\catalog.acd", w + "Copy 1\\sub dir\\deep:file.txt", w + "Copy 1\\top.txt",
                           w + "Data.acd", w + "Data.z01", w + "Data.z02", w + "Data.z03", w + "Data.zip",
                           w + "Solo.zip", w + "Sub\\Sub.acd", w + "Sub\\Sub.zip"})
                  .join(QLatin1Char('|'))
                  .toStdString());
    EXPECT_TRUE(list.Refused.isEmpty()) << list.Refused.join('|').toStdString();

    QStringList lines;
    CollectCopyLines(lines);
    const QString notCopied = QStringLiteral("Not copied (not written by this program): ");
    const QString there = QStringLiteral("Not copied, a file of that name is already there and is kept: ");
    struct Row {
        const char* Name;
        QMap<QString, QByteArray> Before; // the new folder's files before the copy
        bool Copied;
        const char* Named; // the file a refusal names
    };
    const QList<Row> rows{
        {"a new folder", {}, true, ""},
        {"the user's own Data.pdf in the new folder", {{"Data.pdf", "the new folder's letter"}}, true, ""},
        {"a Data.zip in the new folder", {{"Data.zip", "the new folder's archive"}}, false, "Data.zip"},
        {"an existing copy folder", {{"Copy 1/other.txt", "theirs"}}, true, ""},
        {"a file of the copy's name in it", {{"Copy 1/top.txt", "their top"}}, false, "Copy 1/top.txt"},
        {"a user's file of a volume's name", {{"Solo.z01", "theirs"}}, true, ""},
        {"a user's file of a copy's temporary name", {{"Data.zip.zevcopy", "theirs"}}, false, "Data.zip.zevcopy"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString newTarget = root + QStringLiteral("/new %1").arg(++n);
        for (auto it = row.Before.begin(); it != row.Before.end(); ++it)
            WriteNative(newTarget + QLatin1Char('/') + it.key(), it.value());
        QDir().mkpath(newTarget);
        lines.clear();
        TArchiveCopier copier;
        EXPECT_EQ(copier.CopyArchives(profile, Win(newTarget)), row.Copied) << lines.join('\n').toStdString();
        QMap<QString, QByteArray> expected;
        for (auto it = row.Before.begin(); it != row.Before.end(); ++it)
            expected[it.key()] = QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1);
        if (row.Copied) {
            const QMap<QString, QByteArray> copied = Expected();
            for (auto it = copied.begin(); it != copied.end(); ++it)
                if (!row.Before.contains(it.key()))
                    expected[it.key()] = it.value();
            ReadBack(newTarget);
            // The window shows the paths in their POSIX form.
            for (const char* user : {"Data.pdf", "Solo.z01", "Copy 1/mine.txt", "Copy 1/link", "Sub/notes.txt"})
                EXPECT_TRUE(lines.contains(notCopied + oldTarget + QLatin1Char('/') + user))
                    << user << "\n" << lines.join('\n').toStdString();
        } else {
            EXPECT_TRUE(lines.contains(there + newTarget + QLatin1Char('/') + row.Named))
                << lines.join('\n').toStdString();
        }
        EXPECT_EQ(Tree(newTarget), expected);
        EXPECT_EQ(Tree(oldTarget), source); // the old archives stay
    }

    // A plain copy whose catalog cannot be read: nothing of it is known to be the archive's, and
    // nothing is copied.
    QFile::rename(oldTarget + QStringLiteral("/Copy 1/catalog.acd"), root + QStringLiteral("/aside.acd"));
    lines.clear();
    TArchiveCopier copier;
    EXPECT_FALSE(copier.CopyArchives(profile, Win(root + QStringLiteral("/no catalog"))));
    EXPECT_TRUE(Tree(root + QStringLiteral("/no catalog")).isEmpty());
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("Not copied, what the archive holds is not known")))
        << lines.join('\n').toStdString();
    QFile::rename(root + QStringLiteral("/aside.acd"), oldTarget + QStringLiteral("/Copy 1/catalog.acd"));

    // An archive path outside the base goes under its file name.
    TZEVFileCopier files;
    files.TargetRoot = QStringLiteral("C:\\t");
    files.SetBaseFolder(QStringLiteral("C:\\base"));
    EXPECT_EQ(files.TargetFor(QStringLiteral("C:\\base\\a\\b.zip")), QStringLiteral("C:\\t\\a\\b.zip"));
    EXPECT_EQ(files.TargetFor(QStringLiteral("C:\\older\\x\\b.zip")), QStringLiteral("C:\\t\\b.zip"));
    EXPECT_EQ(files.TargetFor(QStringLiteral("C:\\basement\\b.zip")), QStringLiteral("C:\\t\\b.zip"));
}

TEST_F(ArchiveCopyTest, AFailureMidwayLeavesNothingBehind)
{
    // A read-only spot in the new target: the folder archive cannot go there.
    const QString newTarget = root + QStringLiteral("/ro target");
    QDir().mkpath(newTarget + QStringLiteral("/Copy 1"));
    if (!Chattr(QStringLiteral("+i"), newTarget + QStringLiteral("/Copy 1")))
        GTEST_SKIP() << "chattr not available";
    TArchiveCopier copier;
    const bool ok = copier.CopyArchives(profile, Win(newTarget));
    Chattr(QStringLiteral("-i"), newTarget + QStringLiteral("/Copy 1"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(Tree(newTarget), (QMap<QString, QByteArray>{})); // not one file, no temporary ones
    EXPECT_EQ(Tree(oldTarget), source);

    // A name taken by a folder where a file must go.
    const QString taken = root + QStringLiteral("/taken");
    QDir().mkpath(taken + QStringLiteral("/Sub/Sub.acd"));
    EXPECT_FALSE(copier.CopyArchives(profile, Win(taken)));
    EXPECT_EQ(Tree(taken), (QMap<QString, QByteArray>{}));

    // A full target (a tiny file system), when one can be mounted here.
    const QString full = root + QStringLiteral("/full");
    QDir().mkpath(full);
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=96k"), QStringLiteral("tmpfs"), full}) == 0) {
        EXPECT_FALSE(copier.CopyArchives(profile, Win(full)));
        EXPECT_EQ(Tree(full), (QMap<QString, QByteArray>{}));
        QProcess::execute(QStringLiteral("umount"), {full});
    }
    EXPECT_EQ(Tree(oldTarget), source);
}

// The new folder chosen in a folder of another account's: its link at that folder, or above it,
// to a folder of root's (one that holds root's file of an archive's name, and one that does not)
// leads nothing of the copy there (root's folder stays as it was, not a temporary is made in it) and the copy says why.
// Root's own link to the account's folder is followed, and the copy arrives.
TEST_F(ArchiveCopyTest, AnotherAccountsLinkNeverLeadsTheCopyIntoRootsFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    constexpr uid_t account = 65534;
    QStringList lines;
    CollectCopyLines(lines);
    const QString home = root + QStringLiteral("/home"), roots = root + QStringLiteral("/rootdest");
    QDir().mkpath(home + QStringLiteral("/real"));
    WriteNative(roots + QStringLiteral("/dest/Data.zip"), "root's own");
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0700), 0);
    const auto link = [](const QString& to, const QString& at, uid_t owner) {
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(at).constData(), owner, owner), 0);
    };
    for (const QString& folder : {home, home + QStringLiteral("/real")})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account, account), 0);
    link(roots + QStringLiteral("/dest"), home + QStringLiteral("/at"), account);
    link(roots, home + QStringLiteral("/above"), account);
    // A folder of root's with nothing of the archives' names in it.
    WriteNative(roots + QStringLiteral("/other/keep.txt"), "root's own");
    link(roots + QStringLiteral("/other"), home + QStringLiteral("/empty"), account);
    link(home + QStringLiteral("/real"), root + QStringLiteral("/mine"), 0);
    const QMap<QString, QByteArray> before = Tree(roots);
    for (const QString& chosen :
         {home + QStringLiteral("/at"), home + QStringLiteral("/above/dest"), home + QStringLiteral("/empty")}) {
        SCOPED_TRACE(chosen.toStdString());
        lines.clear();
        TArchiveCopier copier;
        EXPECT_FALSE(copier.CopyArchives(profile, Win(chosen)));
        EXPECT_EQ(Tree(roots), before);
        EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("a link on its way belongs to another account")))
            << lines.join('\n').toStdString();
    }
    lines.clear();
    TArchiveCopier copier;
    EXPECT_TRUE(copier.CopyArchives(profile, Win(root + QStringLiteral("/mine/copies")))) << lines.join('\n').toStdString();
    EXPECT_EQ(Tree(home + QStringLiteral("/real/copies")), Expected());
    EXPECT_EQ(Tree(roots), before);
}

// A copy stopped before its files are in place removes only the temporaries it wrote, a link
// copied as a link too: what is put at a temporary's name meanwhile (ours moved aside), a link or a
// file, is not the copy's and stays, as does ours under the name it was moved to.
TEST_F(ArchiveCopyTest, AStoppedCopyRemovesOnlyTheTemporariesItWrote)
{
    const QString from = SourcesWithALink(QStringLiteral("linked-from"));
    enum class Swap { None, Link, File };
    struct Row {
        const char* Name;
        const char* First; // the first entry copied: the link or the file
        Swap In;
        QMap<QString, QByteArray> Left;
    };
    const QList<Row> rows{
        {"a link temporary", "link", Swap::None, {}},
        {"a file temporary", "one.bin", Swap::None, {}},
        {"a link of the same text at a link temporary's name",
         "link",
         Swap::Link,
         {{"aside@", "one.bin"}, {"link.zevcopy@", "one.bin"}}},
        {"a file at a link temporary's name", "link", Swap::File, {{"aside@", "one.bin"}, {"link.zevcopy", Sha1("theirs")}}},
        {"a link at a file temporary's name",
         "one.bin",
         Swap::Link,
         {{"aside", Sha1("one")}, {"one.bin.zevcopy@", "one.bin"}}},
        {"a file at a file temporary's name", "one.bin", Swap::File, {{"aside", Sha1("one")}, {"one.bin.zevcopy", Sha1("theirs")}}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString dest = root + QStringLiteral("/link stopped %1").arg(++n);
        QDir().mkpath(dest);
        const QString first = QString::fromLatin1(row.First);
        const QString temp = dest + QLatin1Char('/') + first + QStringLiteral(".zevcopy");
        std::atomic<bool> cancel{false};
        TZEVCopyReports reports;
        reports.Cancel = &cancel;
        reports.Progress = [&](int done, int) {
            if (done != 1)
                return;
            if (row.In != Swap::None) {
                ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dest + "/aside").constData()), 0);
                if (row.In == Swap::Link)
                    ASSERT_TRUE(QFile::link(QStringLiteral("one.bin"), temp));
                else
                    WriteNative(temp, "theirs");
            }
            cancel = true;
        };
        const QList<TZEVCopyPair> pairs = {{Win(from + QLatin1Char('/') + first), Win(dest + QLatin1Char('/') + first)},
                                           {Win(from + "/two.bin"), Win(dest + "/two.bin")}};
        EXPECT_FALSE(CopyPairsAllOrNothing(pairs, reports));
        EXPECT_EQ(Tree(dest), row.Left);
    }
}

// A copy whose later file cannot go into place (a file came at its name) takes back what it had
// placed: what stands at the name as placed, also where the disk numbered it anew in the placing
// (a file or a link moved by a second name on a FUSE disk, sshfs); never another account's file
// put at the placed name meanwhile, nor ours moved aside by it.
TEST_F(ArchiveCopyTest, ARollbackRemovesWhatWasPlacedAndNothingSwappedIn)
{
    const QString from = SourcesWithALink(QStringLiteral("placed-from"));
    // Placed by a second name: no no-replace renames, in a folder others may write.
    const PlacedBySecondName bySecondName;
    struct Row {
        const char* Name;
        const char* First;
        bool Renumbered; // the disk gives the placed name another inode than the temporary's
        bool Swapped; // another account's file at the placed name before the rollback
        QMap<QString, QByteArray> Left;
    };
    const QMap<QString, QByteArray> came{{"two.bin", Sha1("came meanwhile")}};
    const QList<Row> rows{
        {"a file placed", "one.bin", false, false, came},
        {"a file numbered anew in place", "one.bin", true, false, came},
        {"a link numbered anew in place", "link", true, false, came},
        {"another account's file at a placed name",
         "one.bin",
         true,
         true,
         {{"two.bin", Sha1("came meanwhile")}, {"one.bin", Sha1("theirs")}, {"aside", Sha1("one")}}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const QString dest = root + QStringLiteral("/placed %1").arg(++n);
        QDir().mkpath(dest);
        ASSERT_EQ(::chmod(QFile::encodeName(dest).constData(), 0777), 0);
        const QString first = QString::fromLatin1(row.First);
        const QByteArray temp = QFile::encodeName(dest + QLatin1Char('/') + first + QStringLiteral(".zevcopy"));
        pf::SetNoReplaceMoveHook([&](int, const QByteArray& name) {
            if (name == QFile::encodeName(first) && row.Renumbered) {
                // What the disk does in the placing: the same entry, another inode.
                const QByteArray other = temp + ".other";
                if (QByteArray(row.First) == "link")
                    ASSERT_EQ(::symlink("one.bin", other.constData()), 0);
                else
                    WriteNative(QFile::decodeName(other), ReadNative(QFile::decodeName(temp)));
                ASSERT_EQ(::rename(other.constData(), temp.constData()), 0);
            } else if (name == "two.bin") {
                if (row.Swapped) {
                    const QString placed = dest + QLatin1Char('/') + first;
                    ASSERT_EQ(::rename(QFile::encodeName(placed).constData(), QFile::encodeName(dest + "/aside").constData()), 0);
                    WriteNative(placed, "theirs");
                }
                WriteNative(dest + QStringLiteral("/two.bin"), "came meanwhile");
            }
        });
        QStringList said;
        TZEVCopyReports reports;
        reports.Log = [&](const QString& text, int) { said << text; };
        const QList<TZEVCopyPair> pairs = {{Win(from + QLatin1Char('/') + first), Win(dest + QLatin1Char('/') + first)},
                                           {Win(from + "/two.bin"), Win(dest + "/two.bin")}};
        EXPECT_FALSE(CopyPairsAllOrNothing(pairs, reports));
        EXPECT_EQ(Tree(dest), row.Left);
        EXPECT_TRUE(said.contains(QStringLiteral("Not copied, a file of that name is already there and is kept: ") + Win(dest)
                                  + QStringLiteral("\\two.bin")))
            << said.join('\n').toStdString();
        pf::SetNoReplaceMoveHook({});
    }
}

// The old folder's archive in a folder of its own, where another account puts its link to a
// folder of root's that holds root's files of that archive's names: with the link there before
// the copy, nothing is copied and the copy says why; with the link swapped in once the copy began,
// the archive's files are read from the folder the copy holds. Nothing of root's is read into the
// copy either way.
TEST_F(ArchiveCopyTest, AnotherAccountsLinkAmongTheOldArchivesNeverLeadsTheCopyToRootsFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    constexpr uid_t account = 65534;
    QStringList lines;
    CollectCopyLines(lines);
    const QString roots = root + QStringLiteral("/rootsub");
    WriteNative(roots + QStringLiteral("/Sub/Sub.zip"), "root's own archive");
    WriteNative(roots + QStringLiteral("/Sub/Sub.acd"), "root's own catalog");
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0700), 0);
    const QMap<QString, QByteArray> before = Tree(roots);
    const QString sub = oldTarget + QStringLiteral("/Sub"), away = root + QStringLiteral("/Sub.away");
    const QByteArray at = QFile::encodeName(sub);
    const auto swapIn = [&] {
        ASSERT_TRUE(QDir().rename(sub, away));
        ASSERT_EQ(::symlink(QFile::encodeName(roots + QStringLiteral("/Sub")).constData(), at.constData()), 0);
        ASSERT_EQ(::lchown(at.constData(), account, account), 0);
    };
    const QString reason = QStringLiteral("a link on its way belongs to another account");

    swapIn();
    const QString refused = root + QStringLiteral("/new 1");
    TArchiveCopier copier;
    EXPECT_FALSE(copier.CopyArchives(profile, Win(refused))) << lines.join('\n').toStdString();
    EXPECT_EQ(Tree(refused), (QMap<QString, QByteArray>{})) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.join('\n').contains(reason)) << lines.join('\n').toStdString();
    EXPECT_EQ(Tree(roots), before);
    ASSERT_EQ(::unlink(at.constData()), 0);
    ASSERT_TRUE(QDir().rename(away, sub));

    const QString copied = root + QStringLiteral("/new 2");
    const TZEVArchiveCopyPlan plan = TArchiveCopier::PlanArchiveCopy(profile, Win(copied));
    ASSERT_TRUE(plan.Refused.isEmpty()) << plan.Refused.join('\n').toStdString();
    bool swapped = false;
    QStringList said;
    TZEVCopyReports reports;
    reports.Log = [&](const QString& text, int) { said << text; };
    reports.Progress = [&](int, int) {
        if (!swapped) {
            swapped = true;
            swapIn();
        }
    };
    EXPECT_TRUE(CopyPairsAllOrNothing(plan.Pairs, reports)) << said.join('\n').toStdString();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(ReadNative(copied + QStringLiteral("/Sub/Sub.zip")), "sub archive");
    EXPECT_EQ(ReadNative(copied + QStringLiteral("/Sub/Sub.acd")), "sub catalog");
    EXPECT_EQ(Tree(roots), before);
}

// The child of the kill test: copies slowly until it is killed.
TEST(ArchiveCopyChild, SlowCopy)
{
    const QByteArray spec = qgetenv("ZEVB_SLOW_COPY");
    if (spec.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledCopyLeavesNoHalfArchive";
    const QStringList parts = QString::fromUtf8(spec).split(QLatin1Char('|'));
    QList<TZEVCopyPair> pairs;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        pairs.append({parts.at(i), parts.at(i + 1)});
    TZEVCopyReports reports;
    reports.Progress = [](int done, int) {
        QFile marker(qEnvironmentVariable("ZEVB_SLOW_COPY_MARK"));
        marker.open(QIODevice::WriteOnly | QIODevice::Append);
        marker.write(QByteArray::number(done) + "\n");
        marker.close();
        QThread::msleep(300);
    };
    CopyPairsAllOrNothing(pairs, reports);
}

TEST_F(ArchiveCopyTest, KilledCopyLeavesNoHalfArchive)
{
    const QString newTarget = root + QStringLiteral("/killed");
    const QList<TZEVCopyPair> pairs = TArchiveCopier::PlanArchiveCopy(profile, Win(newTarget)).Pairs;
    ASSERT_GE(pairs.size(), 6);
    QStringList spec;
    for (const TZEVCopyPair& pair : pairs)
        spec << pair.Source << pair.Target;
    const QString mark = root + QStringLiteral("/mark");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEVB_SLOW_COPY"), spec.join(QLatin1Char('|')));
    env.insert(QStringLiteral("ZEVB_SLOW_COPY_MARK"), mark);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ArchiveCopyChild.SlowCopy")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return ReadNative(mark).count('\n') >= 3; }, 20000));
    SignalChild(child, SIGKILL);
    child.waitForFinished();
    // Only temporary names: no archive file under its own name, whole or half.
    for (const QString& name : Tree(newTarget).keys())
        EXPECT_TRUE(name.endsWith(QStringLiteral(".zevcopy")) || name.section('/', -1).startsWith(".zevbcopy-"))
            << name.toStdString();
    EXPECT_EQ(Tree(oldTarget), source);
    // A work file a copy killed within a file left, one a live copy holds, and a user's file of
    // a like name.
    WriteNative(newTarget + QStringLiteral("/.zevbcopy-Dead01"), "half a file");
    WriteNative(newTarget + QStringLiteral("/.zevbcopy-Live01"), "in work");
    WriteNative(newTarget + QStringLiteral("/.zevbcopy-notours"), "the user's");
    const int live = ::open(QFile::encodeName(newTarget + QStringLiteral("/.zevbcopy-Live01")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(live, F_OFD_SETLK, &lock), 0);
    // The next copy completes and leaves no temporary file, and says what it removed.
    QStringList lines;
    KeepCopierLines(lines);
    TArchiveCopier copier;
    ASSERT_TRUE(copier.CopyArchives(profile, Win(newTarget))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Removed what a stopped copy left: ") + newTarget
                               + QStringLiteral("/.zevbcopy-Dead01")))
        << lines.join('\n').toStdString();
    ::close(live);
    EXPECT_EQ(ReadNative(newTarget + QStringLiteral("/.zevbcopy-Live01")), "in work");
    EXPECT_EQ(ReadNative(newTarget + QStringLiteral("/.zevbcopy-notours")), "the user's");
    ASSERT_TRUE(QFile::remove(newTarget + QStringLiteral("/.zevbcopy-Live01")));
    ASSERT_TRUE(QFile::remove(newTarget + QStringLiteral("/.zevbcopy-notours")));
    EXPECT_EQ(Tree(newTarget), Expected());
    ReadBack(newTarget);
}

// ---- the editor's question -----------------------------------------------------------------------

TEST_F(ArchiveCopyTest, EditorAsksWhenTheTargetMovesOnTheDestinationPage)
{
    const QString newTarget = root + QStringLiteral("/edited");
    auto edit = [&](const QString& folder, bool visitAnother, int& result) {
        h.OnDialog(QStringLiteral("frmProperties"), [&, folder, visitAnother](QDialog* dialog) {
            auto* f = static_cast<TfrmProperties*>(dialog);
            f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsDestination")))->Button->click();
            auto* target = Child<QLineEdit>(f, "edTargetDir");
            target->clear();
            QTest::keyClicks(target, folder);
            if (visitAnother)
                f->Manager()->FindPageBySheet(f->Page(QStringLiteral("tsLog")))->Button->click();
            Click(f, "btnNext");
            if (f->isVisible()) {
                TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_archives_kept_open"));
                f->reject();
            }
        });
        TZEVDialogQueue::Instance().Shown.clear();
        TfrmProperties editor;
        result = editor.EditProfile(profile, 0);
    };
    const QString question = QStringLiteral(
        "Target directory changed.\r\nDo you want to copy the archives to the new location ?\r\n\r\n"
        "(If you click NO then you have to move the files manually)");
    const QString failed = QStringLiteral(
        "The backup set target location was changed, \r\nbut existing archives where NOT successfully moved to the new "
        "location.\r\n\r\nDo you want to save the changes ?\r\n\r\n(If you click YES you have to manually move the "
        "archives)");
    int result = 0;

    // Changed, another page visited, OK: nothing asked, nothing copied.
    edit(newTarget, true, result);
    EXPECT_EQ(result, mrOk);
    for (const auto& box : TZEVDialogQueue::Instance().Shown)
        EXPECT_NE(box.Text, question);
    EXPECT_FALSE(QFileInfo::exists(newTarget));
    zevbmain::BackupSetsManager->ReloadProfiles();
    profile = zevbmain::BackupSetsManager->FindProfileByPath(ProfilesDir() + QStringLiteral("mover.xml"));
    ASSERT_NE(profile, nullptr);

    // Back to the old target in the same way, then a failing copy: the second question, No
    // keeps the window open and the file unchanged.
    edit(oldTarget, true, result);
    ASSERT_EQ(result, mrOk);
    zevbmain::BackupSetsManager->ReloadProfiles();
    profile = zevbmain::BackupSetsManager->FindProfileByPath(ProfilesDir() + QStringLiteral("mover.xml"));
    const QByteArray atOld = ReadNative(Native(profile->FileName));
    const QString blocked = root + QStringLiteral("/blocked");
    QDir().mkpath(blocked);
    if (Chattr(QStringLiteral("+i"), blocked)) {
        h.QueueAnswer(mrYes);
        h.QueueAnswer(mrNo);
        edit(blocked, false, result);
        Chattr(QStringLiteral("-i"), blocked);
        EXPECT_EQ(result, mrCancel);
        QStringList texts;
        for (const auto& box : TZEVDialogQueue::Instance().Shown)
            texts << box.Text;
        EXPECT_EQ(texts, QStringList({question, failed}));
        EXPECT_EQ(ReadNative(Native(profile->FileName)), atOld);
    }

    // Changed on the Destination page and OK: the question, Yes copies and saves.
    h.QueueAnswer(mrYes);
    edit(newTarget, false, result);
    EXPECT_EQ(result, mrOk);
    ASSERT_FALSE(TZEVDialogQueue::Instance().Shown.isEmpty());
    EXPECT_EQ(TZEVDialogQueue::Instance().Shown.first().Text, question);
    EXPECT_EQ(Tree(newTarget), Expected());
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(IncludeTrailingBackslash(saved.GetTargetDir()), Win(newTarget) + QLatin1Char('\\'));
}

} // namespace

namespace {

// ---- archives fetched from an FTP target ----------------------------------------------------------

// The download from an FTP target takes each archive by the names the program wrote for it (a
// plain copy as its catalog lists it, a compressed archive by its names), never the user's files
// there nor a listed hostile name, and never replaces a local file.
TEST_F(ProfileFilesTest, DownloadsArchivesFromAnFtpTarget)
{
    const QString server = h.Root() + QStringLiteral("/ftproot");
    WriteNative(server + QStringLiteral("/arch/Copy 1/top.txt"), "from server");
    WriteNative(server + QStringLiteral("/arch/Copy 1/sub dir/deeper/deep ü.txt"), RandomBytes(70000));
    WriteNative(server + QStringLiteral("/arch/Copy 1/mine.txt"), "a user's file");
    WriteNative(server + QStringLiteral("/arch/Copy 1/..\\x.txt"), "hostile");
    WriteNative(server + QStringLiteral("/arch/Data.zip"), "zip archive");
    WriteNative(server + QStringLiteral("/arch/Data.pdf"), "the user's letter");
    WriteNative(server + QStringLiteral("/arch/Data.z01"), "a user's file of a volume's name");
    testservers::TestServer ftp;
    ASSERT_TRUE(ftp.Start("ftpserver.py", testservers::FtpServerArgs(server, "plain", QString(),
                                                                      h.Root() + QStringLiteral("/ftp.log"))));
    TBackupSet* profile = FtpTargetProfile(QStringLiteral("ftp"), ftp.Port);
    ASSERT_TRUE(profile->LoadProfileData());
    TArchiveItem* data = profile->GetArchiveItems()->Add();
    data->AIType = archZip;
    data->StorageType = storeCompress;
    data->FileName = QStringLiteral("Data.zip");
    WriteFlatCatalog(profile, profile->GetArchiveItem(0), server + QStringLiteral("/arch/Copy 1"),
                     {"top.txt", "sub dir\\deeper\\deep ü.txt"});
    const QString local = h.Root() + QStringLiteral("/downloaded/here");
    WriteNative(local + QStringLiteral("/Copy 1/top.txt"), "old local copy");

    QStringList lines;
    KeepCopierLines(lines);
    TArchiveCopier copier;
    copier.Controller = zevbmain::BackupSetManager;
    // A local file of a name to fetch: nothing is fetched, the file stays.
    EXPECT_FALSE(copier.DownloadArchives(profile, Win(local)));
    EXPECT_TRUE(lines.contains(QStringLiteral("Not copied, a file of that name is already there and is kept: ")
                               + local + QStringLiteral("/Copy 1/top.txt")))
        << lines.join('\n').toStdString();
    const QMap<QString, QByteArray> before = Tree(h.Root() + QStringLiteral("/downloaded"));
    EXPECT_EQ(before.keys(), QStringList{QStringLiteral("here/Copy 1/top.txt")});

    // A local file of a download's side file name: the same.
    QFile::remove(local + QStringLiteral("/Copy 1/top.txt"));
    WriteNative(local + QStringLiteral("/Data.zip.zevftp-part"), "the user's own");
    lines.clear();
    EXPECT_FALSE(copier.DownloadArchives(profile, Win(local)));
    EXPECT_TRUE(lines.contains(QStringLiteral("Not copied, a file of that name is already there and is kept: ")
                               + local + QStringLiteral("/Data.zip.zevftp-part")))
        << lines.join('\n').toStdString();
    EXPECT_EQ(Tree(h.Root() + QStringLiteral("/downloaded")).keys(), QStringList{QStringLiteral("here/Data.zip.zevftp-part")});
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Data.zip.zevftp-part")), "the user's own");
    QFile::remove(local + QStringLiteral("/Data.zip.zevftp-part"));

    // Without them: the archives' own files, and a line for each file of the user's there.
    lines.clear();
    EXPECT_TRUE(copier.DownloadArchives(profile, Win(local))) << lines.join('\n').toStdString();
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/top.txt")), "from server");
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/sub dir/deeper/deep ü.txt")),
              ReadNative(server + QStringLiteral("/arch/Copy 1/sub dir/deeper/deep ü.txt")));
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Data.zip")), "zip archive");
    EXPECT_EQ(Tree(h.Root() + QStringLiteral("/downloaded")).keys(),
              QStringList({"here/Copy 1/catalog.acd", "here/Copy 1/sub dir/deeper/deep ü.txt", "here/Copy 1/top.txt",
                           "here/Data.zip"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("Not copied (not written by this program): /arch/Data.z01")))
        << lines.join('\n').toStdString();

    // No connection: the archive is skipped and the download reported failed.
    ftp.Stop();
    zevbmain::BackupSetManager->FTPManager()->DisconnectAll();
    EXPECT_FALSE(copier.DownloadArchives(profile, Win(local + QStringLiteral("2"))));
}

// The download into a folder of another account's: its link at that folder, or above it, to a
// folder of root's leads nothing of the download there (root's folder stays as it was, not a
// temporary is made in it) and the download says why. Into the account's own folder the archives
// arrive.
TEST_F(ProfileFilesTest, ADownloadNeverFollowsAnotherAccountsLinkToRootsFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root with a second account";
    constexpr uid_t account = 65534;
    const QString server = h.Root() + QStringLiteral("/linkroot");
    WriteNative(server + QStringLiteral("/arch/Copy 1/top.txt"), "from server");
    WriteNative(server + QStringLiteral("/arch/Data.zip"), "zip archive");
    testservers::TestServer ftp;
    ASSERT_TRUE(ftp.Start("ftpserver.py", testservers::FtpServerArgs(server, "plain", QString(),
                                                                      h.Root() + QStringLiteral("/ftplink.log"))));
    TBackupSet* profile = FtpTargetProfile(QStringLiteral("ftplink"), ftp.Port);
    ASSERT_TRUE(profile->LoadProfileData());
    TArchiveItem* data = profile->GetArchiveItems()->Add();
    data->AIType = archZip;
    data->StorageType = storeCompress;
    data->FileName = QStringLiteral("Data.zip");
    WriteFlatCatalog(profile, profile->GetArchiveItem(0), server + QStringLiteral("/arch/Copy 1"), {"top.txt"});
    const QString home = h.Root() + QStringLiteral("/home"), roots = h.Root() + QStringLiteral("/rootdl");
    WriteNative(roots + QStringLiteral("/dest/keep.txt"), "root's own");
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/real")));
    for (const QString& folder : {home, home + QStringLiteral("/real")})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account, account), 0);
    const auto link = [](const QString& to, const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(at).constData(), account, account), 0);
    };
    link(roots + QStringLiteral("/dest"), home + QStringLiteral("/at"));
    link(roots, home + QStringLiteral("/above"));
    const QMap<QString, QByteArray> before = Tree(roots);
    const auto entries = [&] {
        return QDir(roots + QStringLiteral("/dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    QStringList lines;
    KeepCopierLines(lines);
    TArchiveCopier copier;
    copier.Controller = zevbmain::BackupSetManager;
    for (const QString& chosen : {home + QStringLiteral("/at"), home + QStringLiteral("/above/dest")}) {
        SCOPED_TRACE(chosen.toStdString());
        lines.clear();
        EXPECT_FALSE(copier.DownloadArchives(profile, Win(chosen)));
        EXPECT_EQ(Tree(roots), before);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("keep.txt")});
        EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("a link on its way belongs to another account")))
            << lines.join('\n').toStdString();
    }
    lines.clear();
    EXPECT_TRUE(copier.DownloadArchives(profile, Win(home + QStringLiteral("/real")))) << lines.join('\n').toStdString();
    EXPECT_EQ(ReadNative(home + QStringLiteral("/real/Data.zip")), "zip archive");
    EXPECT_EQ(ReadNative(home + QStringLiteral("/real/Copy 1/top.txt")), "from server");

    // A download into the account's own folder that fails at its last file: the folders it made
    // there go, and the account's link put on their way meanwhile leads that removal nowhere.
    WriteNative(server + QStringLiteral("/arch/Copy 1/sub/deep.txt"), "deep");
    WriteFlatCatalog(profile, profile->GetArchiveItem(0), server + QStringLiteral("/arch/Copy 1"),
                     {"top.txt", "sub\\deep.txt"});
    ASSERT_TRUE(QDir().mkpath(roots + QStringLiteral("/victim/sub")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/late")));
    ASSERT_EQ(::chown(QFile::encodeName(home + QStringLiteral("/late")).constData(), account, account), 0);
    const QMap<QString, QByteArray> rootsNow = Tree(roots);
    const QStringList victim = {QStringLiteral("sub")};
    const PlacedBySecondName bySecondName;
    int placing = 0;
    pf::SetNoReplaceMoveHook([&](int toFd, const QByteArray& toName) {
        // The archive's own file goes last, into the chosen folder the account may write.
        ++placing;
        if (toName != "Data.zip")
            return;
        const QByteArray made = QFile::encodeName(home + QStringLiteral("/late/Copy 1"));
        ASSERT_EQ(::rename(made.constData(), (made + ".aside").constData()), 0);
        link(roots + QStringLiteral("/victim"), home + QStringLiteral("/late/Copy 1"));
        const int came = ::openat(toFd, toName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(came, 0);
        ::close(came);
    });
    lines.clear();
    EXPECT_FALSE(copier.DownloadArchives(profile, Win(home + QStringLiteral("/late"))));
    pf::SetNoReplaceMoveHook({});
    EXPECT_EQ(placing, 4);
    EXPECT_EQ(QDir(roots + QStringLiteral("/victim")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), victim);
    EXPECT_EQ(Tree(roots), rootsNow);
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("Not copied, a file of that name is already there and is kept")))
        << lines.join('\n').toStdString();
}

// A download broken at one of its files (the server breaks the transfer) leaves nothing of its
// own and none of the user's files changed; its retry copies everything.
TEST_F(ProfileFilesTest, ABrokenDownloadLeavesNothingAndItsRetryCompletes)
{
    const QString server = h.Root() + QStringLiteral("/brokenroot");
    WriteNative(server + QStringLiteral("/arch/Copy 1/a first.txt"), "first");
    WriteNative(server + QStringLiteral("/arch/Copy 1/sub/b big.bin"), RandomBytes(200000));
    WriteNative(server + QStringLiteral("/arch/Copy 1/c last.txt"), "last");
    testservers::TestServer ftp;
    ASSERT_TRUE(ftp.Start("ftpserver.py",
                          testservers::FtpServerArgs(server, "plain", QString(), h.Root() + QStringLiteral("/broken.log"),
                                                     {"--download-faults", "ok,ok,cut1000"})));
    TBackupSet* profile = FtpTargetProfile(QStringLiteral("brokenftp"), ftp.Port);
    ASSERT_TRUE(profile->LoadProfileData());
    WriteFlatCatalog(profile, profile->GetArchiveItem(0), server + QStringLiteral("/arch/Copy 1"),
                     {"a first.txt", "sub\\b big.bin", "c last.txt"});
    const QString local = h.Root() + QStringLiteral("/brokento");
    WriteNative(local + QStringLiteral("/mine.txt"), "the user's own");
    WriteNative(local + QStringLiteral("/Copy 1/notes.txt"), "the user's notes");
    const QMap<QString, QByteArray> users = Tree(local);

    QStringList lines;
    KeepCopierLines(lines);
    TArchiveCopier copier;
    copier.Controller = zevbmain::BackupSetManager;
    EXPECT_FALSE(copier.DownloadArchives(profile, Win(local)));
    EXPECT_FALSE(lines.filter(QStringLiteral("Cannot download ")).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(Tree(local), users);

    lines.clear();
    EXPECT_TRUE(copier.DownloadArchives(profile, Win(local))) << lines.join('\n').toStdString();
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/a first.txt")), "first");
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/sub/b big.bin")),
              ReadNative(server + QStringLiteral("/arch/Copy 1/sub/b big.bin")));
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/c last.txt")), "last");
    QStringList names = Tree(local).keys();
    EXPECT_EQ(names, QStringList({"Copy 1/a first.txt", "Copy 1/c last.txt", "Copy 1/catalog.acd", "Copy 1/notes.txt",
                                  "Copy 1/sub/b big.bin", "mine.txt"}));
    EXPECT_EQ(ReadNative(local + QStringLiteral("/mine.txt")), "the user's own");
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/notes.txt")), "the user's notes");
}

// A download killed midway leaves the folder it made for itself in the user's folder, as large as
// what it fetched: the next download there removes it (no live download holds its lock) and says
// so; one a live download holds stays, and so does a file of such a name.
TEST_F(ProfileFilesTest, AKilledDownloadsFolderIsRemovedByTheNextDownloadThere)
{
    const QString server = h.Root() + QStringLiteral("/deadroot");
    WriteNative(server + QStringLiteral("/arch/Copy 1/a first.txt"), "first");
    testservers::TestServer ftp;
    ASSERT_TRUE(ftp.Start("ftpserver.py", testservers::FtpServerArgs(server, "plain", QString(),
                                                                      h.Root() + QStringLiteral("/dead.log"))));
    TBackupSet* profile = FtpTargetProfile(QStringLiteral("deadftp"), ftp.Port);
    ASSERT_TRUE(profile->LoadProfileData());
    WriteFlatCatalog(profile, profile->GetArchiveItem(0), server + QStringLiteral("/arch/Copy 1"), {"a first.txt"});
    const QString local = h.Root() + QStringLiteral("/deadto");
    const QString dead = local + QStringLiteral("/.zevdownload-Dead01"), live = local + QStringLiteral("/.zevdownload-Live01");
    WriteNative(dead + QStringLiteral("/Copy 1/a first.txt"), RandomBytes(100000));
    WriteNative(dead + QStringLiteral("/Copy 1/a first.txt.zevftp-part"), "part");
    WriteNative(live + QStringLiteral("/Copy 1/a first.txt"), "in work");
    WriteNative(local + QStringLiteral("/.zevdownload-File01"), "the user's");
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    const auto release = qScopeGuard([held] { ::close(held); });

    QStringList lines;
    KeepCopierLines(lines);
    TArchiveCopier copier;
    copier.Controller = zevbmain::BackupSetManager;
    EXPECT_TRUE(copier.DownloadArchives(profile, Win(local))) << lines.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dead)) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Removed what a stopped download left: ") + dead)) << lines.join('\n').toStdString();
    EXPECT_EQ(ReadNative(live + QStringLiteral("/Copy 1/a first.txt")), "in work");
    EXPECT_EQ(ReadNative(local + QStringLiteral("/.zevdownload-File01")), "the user's");
    EXPECT_EQ(ReadNative(local + QStringLiteral("/Copy 1/a first.txt")), "first");
}

// A target server that takes the connection and never answers: the copy's dialog keeps serving
// events, its Cancel ends the wait within a second, and its log tells why; nothing is written.
TEST_F(ProfileFilesTest, CancelEndsTheDownloadFromASilentServer)
{
    testservers::SilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TBackupSet* profile = FtpTargetProfile(QStringLiteral("silentftp"), silent.Port);
    ASSERT_TRUE(profile->LoadProfileData());
    QStringList log;
    TWaitProbe probe;
    TArchiveCopier::OnFinishedHook() = [&](QWidget* dialog) {
        probe.Exclude([&] { TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("frmArchiveCopyProgress_cancelled")); });
        const QAbstractItemModel* lines = dialog->findChild<QTreeView*>(QStringLiteral("tvLog"))->model();
        for (int row = 0; row < lines->rowCount(); ++row)
            log << lines->index(row, 0).data().toString();
        dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    };
    const QString local = h.Root() + QStringLiteral("/fromsilent");
    TArchiveCopier copier;
    copier.Controller = zevbmain::BackupSetManager;
    bool ok = true;
    probe.Run([&] { ok = copier.DownloadArchives(profile, Win(local)); });
    probe.ExpectAnsweringAndCancelled();
    EXPECT_FALSE(ok);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Operation aborted"))) << log.join('|').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("The archives were not copied."));
    EXPECT_TRUE(Tree(local).isEmpty());
}

} // namespace

} // namespace profilefiles_test
