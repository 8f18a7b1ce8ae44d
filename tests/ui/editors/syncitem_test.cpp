// The synchronisation item editor on real folders: the new pair's defaults, page changes and their
// checks, every box stored into its own property of the saved profile, a synchronisation run with
// the stored settings, and a new synchronisation profile made through the profile editor.
#include "programharness.h"

#include "editorrunners.h"
#include "editortesthelpers.h"
#include "framesyncoptionsfolders.h"
#include "frmsyncitem.h"
#include "frmproperties.h"
#include "propertiespage.h"
#include "frmsyncoptions.h"
#include "zevbglobals.h"
#include "zevwizard.h"

#include "engine/jobs/backupthread.h"
#include "engine/jobs/jobstarter.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScopeGuard>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace syncitem_test {

namespace pf = zevb::platform;

namespace {

QString Page(TfrmSyncItem* editor)
{
    TZEVWizardPage* page = editor->Manager()->CurrentPage;
    return page && page->Sheet ? page->Sheet->objectName() : QString();
}

void Type(QWidget* parent, const char* name, const QString& text)
{
    auto* edit = Child<QLineEdit>(parent, name);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void Tick(QWidget* parent, const char* name, bool on)
{
    auto* box = Child<QCheckBox>(parent, name);
    if (box->isChecked() != on)
        box->click();
}

class SyncItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        box = std::make_shared<TZEVHeadlessMessageBox>();
        box->SetSink([this](const QString&, const QString& text, int, int) { shown << text; });
        SetMessageBoxHandler(box);
        profile = std::make_unique<TBackupSet>(pf::WindowsPath(dir.filePath("Mirror job.xml")), TBackupSet::cmNew);
        profile->LoadProfileData();
        profile->BackupSetType = bsSync;
        item = profile->GetSingleSyncItem();
    }
    void TearDown() override { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }

    QString Path(const char* rel) const { return dir.filePath(QLatin1String(rel)); }

    TZEVBProgramHarness h;
    QTemporaryDir dir;
    std::shared_ptr<TZEVHeadlessMessageBox> box;
    QStringList shown;
    std::unique_ptr<TBackupSet> profile;
    TBackupItem* item = nullptr;
};

TEST_F(SyncItemTest, NewPairWizardDefaultsAndPageChanges)
{
    TfrmSyncItem editor;
    editor.Prepare(profile.get(), item, true, 0);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Mirror job - Edit Item"));
    EXPECT_EQ(Page(&editor), QStringLiteral("tsFolders"));
    EXPECT_TRUE(Child<QRadioButton>(&editor, "rbLocationFolder")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&editor, "chkSyncSubFolders")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(&editor, "rbAdvanced")->isChecked());
    for (const char* on : {"chkSyncUpdateLR", "chkSyncCopyLR", "chkSyncUpdateRL", "chkSyncCopyRL",
                           "chkSyncUpdateBothChanged"})
        EXPECT_TRUE(Child<QCheckBox>(&editor, on)->isChecked()) << on;
    for (const char* off : {"chkSyncDeleteLR", "chkSyncDeleteRL", "chkSyncDeleteLRNoCat", "chkSyncDeleteRLNoCat"})
        EXPECT_FALSE(Child<QCheckBox>(&editor, off)->isChecked()) << off;
    EXPECT_EQ(Child<QComboBox>(&editor, "cboCopyPolicyLeftChanged")->currentText(),
              QStringLiteral("Always copy from Left to Right"));
    EXPECT_EQ(Child<QComboBox>(&editor, "cboCopyPolicyRightChanged")->currentIndex(), 5);
    EXPECT_EQ(Child<QComboBox>(&editor, "cboCopyPolicyBothChanged")->currentText(), QStringLiteral("Copy newer"));

    // Forward needs a left folder and a right folder; a missing right folder is made without asking.
    Click(&editor, "btnNext");
    EXPECT_EQ(shown, QStringList{"Please select the left (main) folder."});
    EXPECT_EQ(Page(&editor), QStringLiteral("tsFolders"));
    Type(&editor, "edtFolderPath1", Path("left"));
    Click(&editor, "btnNext");
    EXPECT_EQ(shown.last(), QStringLiteral("Please select the right (mirror) folder."));
    Type(&editor, "edtFolderPath2", Path("right/new mirror"));
    TZEVBProgramHarness::SaveScreen(&editor, QStringLiteral("frmSyncItem_tsFolders"));
    shown.clear();
    Click(&editor, "btnNext");
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
    EXPECT_EQ(Page(&editor), QStringLiteral("tsMode"));
    EXPECT_TRUE(QFileInfo(Path("right/new mirror")).isDir());
    TZEVBProgramHarness::SaveScreen(&editor, QStringLiteral("frmSyncItem_tsMode"));
    EXPECT_TRUE(Child<QWidget>(&editor, "btnBack")->isVisibleTo(&editor));

    // Back is never blocked, even with nothing ticked on Mode.
    for (const char* name : {"chkSyncUpdateLR", "chkSyncCopyLR", "chkSyncUpdateRL", "chkSyncCopyRL",
                             "chkSyncUpdateBothChanged"})
        Tick(&editor, name, false);
    Click(&editor, "btnBack");
    EXPECT_EQ(Page(&editor), QStringLiteral("tsFolders"));
    Click(&editor, "btnNext");
    EXPECT_EQ(Page(&editor), QStringLiteral("tsMode"));
    Click(&editor, "btnNext"); // Finish
    EXPECT_EQ(shown.last(), QStringLiteral("Please select at least one synchronization mode option."));
    EXPECT_NE(editor.result(), QDialog::Accepted);
    EXPECT_TRUE(item->FolderParams()->GetPath().isEmpty()); // nothing stored yet
    Tick(&editor, "chkSyncCopyLR", true);
    Click(&editor, "btnNext");
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(item->FolderParams()->GetPath(), pf::WindowsPath(Path("left")));
    EXPECT_EQ(item->FolderParams2()->GetPath(), pf::WindowsPath(Path("right/new mirror")));
    EXPECT_EQ(item->FolderParams2()->FileType, ftFolder);
    EXPECT_TRUE(item->SyncParams()->SyncCopyLR);
    EXPECT_FALSE(item->SyncParams()->SyncUpdateLR);
}

TEST_F(SyncItemTest, OpenedOnModeWithoutWizardOkSkipsFoldersButChecksAdvancedOptions)
{
    TfrmSyncItem editor;
    editor.Prepare(profile.get(), item, false, 2);
    EXPECT_EQ(Page(&editor), QStringLiteral("tsMode"));
    EXPECT_FALSE(Child<QWidget>(&editor, "btnBack")->isVisibleTo(&editor));
    EXPECT_EQ(Child<QPushButton>(&editor, "btnNext")->text(), QStringLiteral("OK"));
    // Simple with every advanced option cleared does not pass.
    Child<QRadioButton>(&editor, "rbSimple")->click();
    for (const char* name : {"chkSyncUpdateLR", "chkSyncCopyLR", "chkSyncUpdateRL", "chkSyncCopyRL",
                             "chkSyncUpdateBothChanged"})
        Child<QCheckBox>(&editor, name)->setChecked(false);
    TZEVBProgramHarness::SaveScreen(&editor, QStringLiteral("frmSyncItem_simple"));
    Click(&editor, "btnNext");
    EXPECT_EQ(shown, QStringList{"Please select at least one synchronization mode option."});
    Child<QCheckBox>(&editor, "chkSyncUpdateRL")->setChecked(true);
    // The left path is empty, but the Folders page is not checked.
    Click(&editor, "btnNext");
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_FALSE(item->SyncParams()->UseSyncCatalog);
    EXPECT_TRUE(item->SyncParams()->SyncUpdateRL);
    EXPECT_FALSE(item->SyncParams()->SyncUpdateLR);
}

TEST_F(SyncItemTest, RightFolderOnAnUnmountedShareAsksAndNoKeepsThePage)
{
    qputenv("ZEVB_NETWORK_ROOT", QFile::encodeName(Path("net")));
    QDir().mkpath(Path("net"));
    item->FolderParams()->SetPath(pf::WindowsPath(Path("left")));
    item->FolderParams2()->SetPath(QStringLiteral("\\\\server\\share\\mirror"));
    TframeSyncOptionsFolders frame;
    frame.Setup();
    frame.Load(profile.get(), item);
    box->QueueAnswer(mrNo);
    EXPECT_FALSE(frame.Validate());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("\n\nContinue?"))) << shown[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("net/server"))) << "nothing made where the share is not mounted";
    box->QueueAnswer(mrYes);
    EXPECT_TRUE(frame.Validate());
    qunsetenv("ZEVB_NETWORK_ROOT");
}

// Every box of the Mode page goes into its own property and no other.
TEST_F(SyncItemTest, EveryModeBoxStoresItsOwnProperty)
{
    struct Row {
        const char* box;
        bool TZEVSyncParams::*field;
    };
    const Row rows[] = {
        {"chkSyncUpdateNoCat", &TZEVSyncParams::SyncUpdateNoCat},   {"chkSyncCopyLRNoCat", &TZEVSyncParams::SyncCopyLRNoCat},
        {"chkSyncDeleteRLNoCat", &TZEVSyncParams::SyncDeleteRLNoCat}, {"chkSyncCopyRLNoCat", &TZEVSyncParams::SyncCopyRLNoCat},
        {"chkSyncDeleteLRNoCat", &TZEVSyncParams::SyncDeleteLRNoCat}, {"chkSyncUpdateLR", &TZEVSyncParams::SyncUpdateLR},
        {"chkSyncCopyLR", &TZEVSyncParams::SyncCopyLR},             {"chkSyncDeleteRL", &TZEVSyncParams::SyncDeleteRL},
        {"chkSyncUpdateRL", &TZEVSyncParams::SyncUpdateRL},         {"chkSyncCopyRL", &TZEVSyncParams::SyncCopyRL},
        {"chkSyncDeleteLR", &TZEVSyncParams::SyncDeleteLR},
        {"chkSyncUpdateBothChanged", &TZEVSyncParams::SyncUpdateBothChanged},
        {"chkOverWriteReadOnlyFiles", &TZEVSyncParams::OverWriteReadOnlyFiles},
    };
    for (const Row& row : rows) {
        TZEVSyncParams* p = item->SyncParams();
        for (const Row& other : rows)
            p->*other.field = false;
        p->SyncUpdateBothChanged = !strcmp(row.box, "chkSyncUpdateBothChanged") ? false : true; // passes the check
        TfrmSyncItem editor;
        editor.Prepare(profile.get(), item, false, 2);
        Tick(&editor, row.box, true);
        Click(&editor, "btnNext");
        ASSERT_EQ(editor.result(), QDialog::Accepted) << row.box;
        for (const Row& other : rows) {
            const bool expected = other.field == row.field ||
                                  (other.field == &TZEVSyncParams::SyncUpdateBothChanged);
            EXPECT_EQ(p->*other.field, expected) << row.box << " -> " << other.box;
        }
    }
    // The policy boxes by index, each into its own policy; copy and delete of a pair exclude each other.
    TfrmSyncItem editor;
    editor.Prepare(profile.get(), item, false, 2);
    Child<QComboBox>(&editor, "cboCopyPolicyNoCat")->setCurrentIndex(1);
    Child<QComboBox>(&editor, "cboCopyPolicyLeftChanged")->setCurrentIndex(2);
    Child<QComboBox>(&editor, "cboCopyPolicyRightChanged")->setCurrentIndex(3);
    Child<QComboBox>(&editor, "cboCopyPolicyBothChanged")->setCurrentIndex(5);
    Tick(&editor, "chkSyncCopyLR", true);
    Tick(&editor, "chkSyncDeleteRL", true);
    EXPECT_FALSE(Child<QCheckBox>(&editor, "chkSyncCopyLR")->isChecked());
    Tick(&editor, "chkSyncCopyRLNoCat", true);
    Tick(&editor, "chkSyncDeleteLRNoCat", true);
    EXPECT_FALSE(Child<QCheckBox>(&editor, "chkSyncCopyRLNoCat")->isChecked());
    Click(&editor, "btnNext");
    const TZEVSyncParams* p = item->SyncParams();
    EXPECT_EQ(p->CopyPolicyNoCat, TZEVBCopyPolicy(1));
    EXPECT_EQ(p->CopyPolicyLeftChanged, TZEVBCopyPolicy(2));
    EXPECT_EQ(p->CopyPolicyRightChanged, TZEVBCopyPolicy(3));
    EXPECT_EQ(p->CopyPolicyBothChanged, optCopyRL);
}

TEST_F(SyncItemTest, FoldersPageLocationsFTPAndToleranceRoundTripThroughTheFile)
{
    item->GetComment()->SetItems({QStringLiteral("first")});
    {
        TfrmSyncItem editor;
        editor.Prepare(profile.get(), item, false, 1);
        EXPECT_EQ(Child<QPlainTextEdit>(&editor, "memSyncComment")->toPlainText(), QStringLiteral("first"));
        Type(&editor, "edtFolderPath1", Path("main"));
        Child<QRadioButton>(&editor, "rbLocationFTP")->click();
        TZEVBProgramHarness::SaveScreen(&editor, QStringLiteral("frmSyncItem_ftp"));
        Type(&editor, "FTPHost", QStringLiteral("ftp.example.org"));
        Type(&editor, "FTPPort", QStringLiteral("abc"));
        Type(&editor, "FTPUser", QStringLiteral("me"));
        Type(&editor, "FTPFolder", QStringLiteral("/mirror"));
        Tick(&editor, "chkSyncSubFolders", false);
        Child<QPlainTextEdit>(&editor, "memSyncComment")->setPlainText(QStringLiteral("line 1\nline 2"));
        // Options writes at once: texts that are not numbers store 0, too many seconds the maximum.
        h.OnDialog(QStringLiteral("TfrmSyncOptions"), [](QDialog* d) {
            TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSyncOptions"));
            Child<QLineEdit>(d, "edtTime")->setText(QStringLiteral("5000000000"));
            Child<QLineEdit>(d, "edtSize")->setText(QStringLiteral("abc"));
            Click(d, "btnOK");
        });
        item->SyncParams()->SyncIgnoreSizeDiff = 77;
        Click(&editor, "btnSyncOptions");
        EXPECT_EQ(item->SyncParams()->SyncIgnoreModifiedSecDiff, 4294967295u);
        EXPECT_EQ(item->SyncParams()->SyncIgnoreSizeDiff, 0);
        Click(&editor, "btnNext");
        ASSERT_EQ(editor.result(), QDialog::Accepted) << shown.join('|').toStdString();
    }
    ASSERT_TRUE(profile->SaveProfile());
    {
        TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
        ASSERT_TRUE(saved.LoadProfileData());
        TBackupItem* pair = saved.GetBackupItem(0);
        EXPECT_EQ(pair->SyncParams()->SyncType, syncLocalFTP);
        EXPECT_EQ(pair->FTPParams()->GetFTPConnectionParams()->Host, QByteArray("ftp.example.org"));
        EXPECT_EQ(pair->FTPParams()->GetFTPConnectionParams()->Port, 21);
        EXPECT_EQ(pair->FTPParams()->GetFTPConnectionParams()->UserName, QByteArray("me"));
        EXPECT_EQ(pair->FTPParams()->FTPPath, QStringLiteral("/mirror"));
        EXPECT_EQ(pair->FTPParams()->FTPFileType, ftFolder);
        EXPECT_EQ(pair->FolderParams()->GetPath(), pf::WindowsPath(Path("main")));
        EXPECT_FALSE(pair->FolderParams()->SubFolders);
        EXPECT_EQ(pair->GetComment()->Items(), QStringList({"line 1", "line 2"}));
        EXPECT_EQ(pair->SyncParams()->SyncIgnoreModifiedSecDiff, 4294967295u);
    }
    // A Zip file on the right: the file's folder is made; a bad name is refused.
    TfrmSyncItem editor;
    editor.Prepare(profile.get(), item, false, 1);
    EXPECT_TRUE(Child<QRadioButton>(&editor, "rbLocationFTP")->isChecked());
    Child<QRadioButton>(&editor, "rbLocationZip")->click();
    Click(&editor, "btnNext");
    EXPECT_EQ(shown.last(), QStringLiteral("Please select the right (mirror) path."));
    Type(&editor, "edtFilePath", Path("zips/a|b.zip"));
    Click(&editor, "btnNext");
    EXPECT_EQ(shown.last(), QStringLiteral("Invalid file name."));
    Type(&editor, "edtFilePath", Path("zips/mirror.zip"));
    Click(&editor, "btnNext");
    ASSERT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo(Path("zips")).isDir());
    EXPECT_EQ(item->SyncParams()->SyncType, syncLocalLocal);
    EXPECT_EQ(item->FolderParams2()->FileType, ftFile);
    EXPECT_EQ(item->FolderParams2()->GetPath(), pf::WindowsPath(Path("zips/mirror.zip")));
}

// Filters: masks only, the profile's filters as parent only with two or more items, and the
// include-profile state written back on OK.
TEST_F(SyncItemTest, FiltersAreMasksOnlyWithTheProfileAsParentFromTwoItems)
{
    TfrmSyncItem editor;
    editor.Prepare(profile.get(), item, false, 1);
    bool parentShown = true, attributesShown = true;
    h.OnDialog(QStringLiteral("TfrmEditFilterItem"), [&](QDialog* d) {
        attributesShown = Child<QWidget>(d, "grpAttributes")->isVisibleTo(d);
        Child<QListWidget>(d, "lstMasks")->addItem(QStringLiteral("*.iso"));
        Click(d, "btnOK");
    });
    h.OnDialog(QStringLiteral("TfrmFilterOptions"), [&](QDialog* d) {
        EXPECT_TRUE(d->windowTitle().startsWith(QStringLiteral("Filter Options - "))) << d->windowTitle().toStdString();
        parentShown = Child<QWidget>(d, "chkIncludeProfileFilters")->isVisibleTo(d);
        Child<QCheckBox>(d, "chkUseExcludeFilters")->setChecked(true);
        Click(d, "btnExcludeAdd");
        Click(d, "btnOK");
    });
    Click(&editor, "btnSyncFilters");
    EXPECT_FALSE(parentShown);
    EXPECT_FALSE(attributesShown);
    TBackupFilterOptions* filters = item->FolderParams()->GetFilterOptions();
    ASSERT_EQ(filters->GetExcludeFilters()->Count(), 1);
    EXPECT_TRUE(filters->GetExcludeFilters()->FiltersEnabled);
    EXPECT_TRUE(filters->GetExcludeFilters()->GetItem(0)->MasksEnabled);

    profile->GetBackupItems()->Add()->SetBIType(biSync);
    item->FolderParams()->IncludeProfileFilters = true;
    h.OnDialog(QStringLiteral("TfrmFilterOptions"), [&](QDialog* d) {
        parentShown = Child<QWidget>(d, "chkIncludeProfileFilters")->isVisibleTo(d);
        Click(d, "chkIncludeProfileFilters");
        Click(d, "btnOK");
    });
    Click(&editor, "btnSyncFilters");
    EXPECT_TRUE(parentShown);
    EXPECT_FALSE(item->FolderParams()->IncludeProfileFilters);
}

class SyncRunOwner : public TZEVBHeadlessJobOwner {
public:
    void JobFinished(TJobInfo& job, int result) override
    {
        TZEVBHeadlessJobOwner::JobFinished(job, result);
        Result = result;
        Log = static_cast<TBackupThread*>(job.Thread)->TextLog;
    }
    int Result = -1;
    QStringList Log;
};

void Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// What the dialog said is what the run does: a mirror that copies missing files to the right and
// deletes from the right what the left does not have, and never touches the left.
TEST_F(SyncItemTest, RunWithTheStoredSettingsDoesWhatTheDialogSaid)
{
    Write(Path("L/keep.txt"), "left");
    Write(Path("L/sub/ü: twin.txt"), "left sub");
    Write(Path("L/sub/Ü: twin.txt"), "case twin");
    Write(Path("R/only-right.txt"), "right");
    Write(Path("R/sub/old.txt"), "old");
    TfrmSyncItem editor;
    editor.Prepare(profile.get(), item, true, 0);
    Type(&editor, "edtFolderPath1", Path("L"));
    Type(&editor, "edtFolderPath2", Path("R"));
    Click(&editor, "btnNext");
    Child<QRadioButton>(&editor, "rbSimple")->click();
    Tick(&editor, "chkSyncUpdateNoCat", false);
    Tick(&editor, "chkSyncCopyLRNoCat", true);
    Tick(&editor, "chkSyncDeleteLRNoCat", true); // clears "Copy files which don't exists in main folder"
    EXPECT_FALSE(Child<QCheckBox>(&editor, "chkSyncCopyRLNoCat")->isChecked());
    Click(&editor, "btnNext");
    ASSERT_EQ(editor.result(), QDialog::Accepted) << shown.join('|').toStdString();
    profile->GetBackupItems()->GetItem(0)->ItemID = "pair-1";
    ASSERT_TRUE(profile->SaveProfile());

    TZEVBWorkSettings settings;
    QDir().mkpath(Path("logs"));
    QDir().mkpath(Path("tmp"));
    settings.optLogsPath = pf::WindowsPath(Path("logs"));
    SetGlobalWorkSettings(&settings);
    // Never left pointing at this test's settings, whichever way it ends.
    const auto unset = qScopeGuard([] { SetGlobalWorkSettings(nullptr); });
    SyncRunOwner owner;
    TJobInfo job;
    TZEVBJobRequest request;
    request.ProfileFile = profile->FileName;
    request.JobKind = jkSync;
    request.TempRoot = pf::WindowsPath(Path("tmp"));
    StartBackupJob(request, job, owner, [] { return new TBackupThread; });
    ASSERT_TRUE(WaitForJob(job, 120000));
    ASSERT_EQ(owner.Result, 0) << owner.Log.join('\n').toStdString();

    QStringList right = QDir(Path("R")).entryList(QDir::Files);
    EXPECT_EQ(right, QStringList({"keep.txt"}));
    QFile twin(Path("R/sub/Ü: twin.txt"));
    ASSERT_TRUE(twin.open(QIODevice::ReadOnly));
    EXPECT_EQ(twin.readAll(), QByteArray("case twin"));
    EXPECT_TRUE(QFileInfo::exists(Path("R/sub/ü: twin.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("R/sub/old.txt")));
    // The left is untouched: nothing copied back.
    EXPECT_FALSE(QFileInfo::exists(Path("L/only-right.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("L/sub/old.txt")));
}

// ---- in the program ----------------------------------------------------------------------------

TEST(SyncItemProgram, NewSynchronisationProfileThroughFoldersAndMode)
{
    TZEVBProgramHarness h;
    ASSERT_TRUE(h.Start());
    InstallProfileEditor();
    ASSERT_TRUE(DialogRunners().SyncItemEditor);
    ASSERT_TRUE(DialogRunners().FilterOptions);
    QTemporaryDir data;
    const QString left = data.filePath("main"), right = data.filePath("mirror");
    QDir().mkpath(left);
    QStringList visited;
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
        auto* name = Child<QComboBox>(d, "cbProfileName");
        QTest::keyClicks(name->lineEdit(), QStringLiteral("Mirror Profile"));
        auto* f = static_cast<TfrmProperties*>(d);
        for (int step = 0; step < 20 && f->CurrentPage() && f->CurrentPage()->objectName() != "tsFinish"; ++step) {
            const QString page = f->CurrentPage()->objectName();
            if (page == QStringLiteral("tsFolders") && visited.count(page) == 0) {
                EXPECT_FALSE(Child<QWidget>(d, "memSyncComment")->isVisibleTo(d));
                Type(d, "edtFolderPath1", left);
                Type(d, "edtFolderPath2", right);
                TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmProperties_sync_tsFolders"));
            }
            if (page == QStringLiteral("tsMode") && visited.count(page) == 0) {
                Child<QRadioButton>(d, "rbSimple")->click();
                Tick(d, "chkSyncDeleteLRNoCat", true);
                Child<QComboBox>(d, "cboCopyPolicyNoCat")->setCurrentIndex(2);
                TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmProperties_sync_tsMode"));
            }
            visited << page;
            Click(d, "btnNext");
        }
        Click(d, "btnNext");
        if (d->isVisible())
            d->reject();
    });
    TZEVBNewProfileResult made;
    ASSERT_EQ(DialogRunners().NewProfile(QString(), bsSync, false, made), mrOk)
        << visited.join(',').toStdString();
    EXPECT_TRUE(visited.contains("tsFolders") && visited.contains("tsMode")) << visited.join(',').toStdString();
    ASSERT_NE(made.Created, nullptr);
    EXPECT_TRUE(QFileInfo(right).isDir());
    TBackupSet saved(made.Created->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
    TBackupItem* pair = saved.GetBackupItem(0);
    EXPECT_EQ(pair->GetBIType(), biSync);
    EXPECT_EQ(pair->FolderParams()->GetPath(), pf::WindowsPath(left));
    EXPECT_EQ(pair->FolderParams2()->GetPath(), pf::WindowsPath(right));
    EXPECT_FALSE(pair->FolderParams()->IncludeProfileFilters);
    EXPECT_FALSE(pair->SyncParams()->UseSyncCatalog);
    EXPECT_TRUE(pair->SyncParams()->SyncDeleteLRNoCat);
    EXPECT_FALSE(pair->SyncParams()->SyncCopyRLNoCat);
    EXPECT_EQ(pair->SyncParams()->CopyPolicyNoCat, TZEVBCopyPolicy(2));
}

} // namespace

namespace {

// The sources page of a synchronisation profile with two pairs: "Profile Filters..." opens the
// profile's filters with the pairs listed, the full-path part hidden and masks only.
TEST(SyncItemProgram, ProfileFiltersOfTheSourcesPage)
{
    TZEVBProgramHarness h;
    ASSERT_TRUE(h.Start());
    InstallProfileEditor();
    TBackupSet* listed = MakeListedProfile(zevbmain::WorkSettings->optProfilesPath, QStringLiteral("Two pairs"),
                                           [](TBackupSet& p) {
                                               p.BackupSetType = bsSync;
                                               for (const char* left : {"C:\\one", "C:\\two"}) {
                                                   TBackupItem* pair = p.GetBackupItems()->Add();
                                                   pair->SetBIType(biSync);
                                                   pair->FolderParams()->SetPath(QLatin1String(left));
                                                   pair->FolderParams2()->SetPath(QStringLiteral("C:\\mirror"));
                                               }
                                           });
    bool filtersShown = false, editorShown = false;
    h.OnDialog(QStringLiteral("TfrmEditFilterItem"), [&](QDialog* d) {
        editorShown = true;
        EXPECT_FALSE(Child<QWidget>(d, "grpSize")->isVisibleTo(d));
        Child<QListWidget>(d, "lstMasks")->addItem(QStringLiteral("*.tmp"));
        Click(d, "btnOK");
    });
    h.OnDialog(QStringLiteral("TfrmFilterOptions"), [&](QDialog* d) {
        filtersShown = true;
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmFilterOptions_profile_sync"));
        EXPECT_FALSE(Child<QWidget>(d, "pnlFullPath")->isVisibleTo(d));
        auto* pairs = Child<QTreeWidget>(d, "lvProfileItems");
        EXPECT_EQ(pairs->topLevelItemCount(), 2);
        if (pairs->topLevelItemCount() == 2) {
            EXPECT_EQ(pairs->topLevelItem(0)->text(0), QStringLiteral("/one <=> /mirror"));
            EXPECT_EQ(pairs->topLevelItem(1)->text(0), QStringLiteral("/two <=> /mirror"));
        }
        Child<QCheckBox>(d, "chkUseExcludeFilters")->setChecked(true);
        Click(d, "btnExcludeAdd");
        Click(d, "btnOK");
    });
    h.OnDialog(QStringLiteral("frmProperties"), [](QDialog* d) {
        auto* f = static_cast<TfrmProperties*>(d);
        EXPECT_EQ(f->CurrentPage()->objectName(), QStringLiteral("tsSources"));
        Click(d, "btnProfileFilters");
        Click(d, "btnNext"); // OK saves
        if (d->isVisible())
            d->reject();
    });
    bool saved = false, schedules = false;
    EXPECT_EQ(DialogRunners().ProfileProperties(listed, 0, saved, schedules), mrOk);
    EXPECT_TRUE(filtersShown);
    EXPECT_TRUE(editorShown);
    TBackupSet reread(listed->FileName, TBackupSet::cmLoad);
    ASSERT_TRUE(reread.LoadProfileData());
    const TBackupFilterCollection* excluded = reread.GetFilterOptions()->GetExcludeFilters();
    EXPECT_TRUE(excluded->FiltersEnabled);
    ASSERT_EQ(excluded->Count(), 1);
    EXPECT_EQ(excluded->GetItem(0)->GetMasks()->GetItem(0)->FileExts, QStringLiteral("*.tmp"));
}

} // namespace

} // namespace syncitem_test
