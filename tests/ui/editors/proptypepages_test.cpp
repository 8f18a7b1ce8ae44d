// The profile editor's "Backup Type and Versions", "Storage and Security" and "Options" pages
// inside the running main program: loading, the enabling rules, the page checks, their dialogs
// and what a saved and reloaded profile file holds.
#include "programharness.h"

#include "backupsetsmanager.h"
#include "editorrunners.h"
#include "editortesthelpers.h"
#include "frmproperties.h"
#include "propertiespage.h"
#include "zevbglobals.h"
#include "zevbuttonedit.h"
#include "zevdialogqueue.h"
#include "zevwizard.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevfilemasks.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/zevparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace proptypepages_test {

namespace {

bool Checked(QWidget* parent, const char* name)
{
    // Looked up as the common button class, so one helper serves check boxes and radio buttons
    // alike.
    return Child<QAbstractButton>(parent, name)->isChecked();
}

bool Enabled(QWidget* parent, const char* name)
{
    // Qt counts a widget as enabled only while its parents are enabled too, so this tells what the
    // user could really click, not just the widget's own flag.
    return Child<QWidget>(parent, name)->isEnabled();
}

// Chooses the entry with that text as the user would.
void Pick(QWidget* parent, const char* name, const QString& text)
{
    auto* list = Child<QComboBox>(parent, name);
    const int index = list->findText(text);
    // A missing entry gives index -1 and fails here. The assertion leaves only this helper, so the
    // calling script goes on with the old choice still in the list.
    ASSERT_GE(index, 0) << name << " " << text.toStdString();
    list->setCurrentIndex(index);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user. Without this line, a handler connected to that signal would not run.
    emit list->activated(index);
    // Lets work queued by the choice finish before the caller looks at the other controls.
    QCoreApplication::processEvents();
}

// Replaces the field's text by editing it rather than with setText, which does not emit
// textEdited. An empty text just clears the field, and the header password dialog's test relies on
// that.
void Type(QWidget* parent, const char* name, const QString& text)
{
    auto* edit = Child<QLineEdit>(parent, name);
    edit->selectAll();
    edit->del();
    for (QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(edit, c.toLatin1());
        else
            edit->insert(c); // the test keyboard types ASCII only
    }
}

// The text of the latest message box, or an empty string when none was shown. The list keeps older
// boxes, so a caller that must know the box is a new one clears Shown first, as the volume size
// rows do.
QString LastBox()
{
    const auto& shown = TZEVDialogQueue::Instance().Shown;
    return shown.isEmpty() ? QString() : shown.last().Text;
}

// Jumps straight to a page by its object name, without pressing Next. False when the sheet has no
// wizard page. The page shown afterwards is compared too, so a jump that did not take place also
// gives false.
bool GoTo(TfrmProperties* f, const char* page)
{
    TZEVWizardPage* target = f->Manager()->FindPageBySheet(f->Page(QLatin1String(page)));
    if (!target)
        return false;
    f->Manager()->GoToPage(target);
    QCoreApplication::processEvents();
    return f->CurrentPage() && f->CurrentPage()->objectName() == QLatin1String(page);
}

// Googletest builds a new fixture for each test, so each has a harness and a started program of
// its own and settings changed by one test do not come from another.
class TypePagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the
        // program's globals without checking them again.
        ASSERT_TRUE(h.Start());
        InstallProfileEditor();
    }

    // Read from the work settings at the time of the call, so it needs the started program and is
    // used only from test bodies, through MakeProfile.
    QString ProfilesDir() const { return zevbmain::WorkSettings->optProfilesPath; }

    TBackupSet* MakeProfile(const QString& name, const std::function<void(TBackupSet&)>& setup)
    {
        return MakeListedProfile(ProfilesDir(), name, setup);
    }

    // Runs the script inside the open editor and gives the dialog's result: the tests expect mrOk
    // once btnNext has saved the profile, and mrCancel when a page check kept the dialog open. A
    // fatal assertion in a script ends only the script, so callers that need a save check the
    // result as well.
    int Edit(TBackupSet* profile, const std::function<void(TfrmProperties*)>& script)
    {
        return EditProfileScripted(h, profile, script);
    }

    // Shared by the helpers and the tests. Dialog handlers are registered on it before the call
    // that opens the dialog, because that call does not return until the dialog is closed.
    TZEVBProgramHarness h;
};

// ---- Backup Type and Versions -------------------------------------------------------------------

TEST_F(TypePagesTest, BackupTypeRulesDescriptionPreviewAndSavedFile)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("incr"), [](TBackupSet& p) {
        p.BackupType = bkIncremental;
        // Conflicts with the incremental type above, so the page has to override it on loading and
        // the saved file must hold true.
        p.ManageVersions = false;
        p.VersionSuffix = QStringLiteral("_%DATE_YEAR4%");
        p.RotateIncrementsEnabled = true;
        p.RotateIncrementsCount = 3;
        p.IncrCheckABit = false;
        p.ArchivesPurgeEnabled = true;
        // With this option the days field is open and the count field locked when the page loads.
        // The script later chooses the other one.
        p.ArchivesPurgeOptions = purgeKeepDays;
        p.ArchivesKeepDays = 30;
    });
    const int result = Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsBackupType"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsBackupType"));
        // Incremental keeps versions whatever the file says.
        EXPECT_TRUE(Checked(f, "rbIncremental"));
        EXPECT_TRUE(Checked(f, "chkManageVersions"));
        EXPECT_FALSE(Enabled(f, "chkManageVersions"));
        EXPECT_TRUE(Child<QWidget>(f, "chkLimitIncrements")->isVisible());
        auto* description = Child<QLabel>(f, "lblTypeDescription");
        EXPECT_TRUE(description->text().startsWith(QStringLiteral("First backup is full, 3 subsequent backups are "
                                                                  "incremental.\nIncremental backup backups only")))
            << description->text().toStdString();
        // The box was loaded ticked, so this click clears it: the number field locks and the
        // description turns from "3 subsequent" to "all subsequent". The second click below ticks
        // it again.
        Click(f, "chkLimitIncrements");
        EXPECT_FALSE(Enabled(f, "edLimitIncrements"));
        EXPECT_TRUE(description->text().startsWith(
            QStringLiteral("First backup is full, all subsequent backups are incremental.")));
        Click(f, "chkLimitIncrements");
        Type(f, "edLimitIncrements", QStringLiteral("12"));
        EXPECT_TRUE(description->text().startsWith(QStringLiteral("First backup is full, 12 subsequent")));
        // The profile was made without archive items, so both counts are 0. The full backup test
        // below checks the label with real entries.
        EXPECT_EQ(Child<QLabel>(f, "lblArchiveCount")->text(),
                  QStringLiteral("Total archives: 0, full backup archives: 0"));

        // The preview expands the suffix and leaves the profile's fields as they were.
        const QString preview = Child<QLabel>(f, "lblNamePreview")->text();
        // The variable in the suffix becomes the current four-digit year, directly after the
        // backup name and the underscore.
        EXPECT_TRUE(preview.contains(QStringLiteral("name_") + QString::number(QDate::currentDate().year())))
            << preview.toStdString();

        // The archive bit: differential clears and locks the reset box, incremental ticks it.
        Click(f, "chkCheckABit");
        // The switch is made while the archive bit check is ticked, as the lock on the reset box
        // depends on both the type and that check. With the check cleared further down, the box is
        // free again even for incremental.
        Click(f, "rbDifferential");
        EXPECT_FALSE(Checked(f, "chkResetABitIncr"));
        EXPECT_FALSE(Enabled(f, "chkResetABitIncr"));
        // The 12 typed for incremental carries over to differential: both types use the same count
        // field.
        EXPECT_TRUE(description->text().contains(QStringLiteral("12 subsequent backups are differential.")));
        Click(f, "rbIncremental");
        EXPECT_TRUE(Checked(f, "chkResetABitIncr"));
        Click(f, "chkCheckABit");
        EXPECT_TRUE(Enabled(f, "chkResetABitIncr"));
        // The third click on this box (on, off, on), so the page ends with the check ticked and
        // the file must hold IncrCheckABit as true.
        Click(f, "chkCheckABit");
        Click(f, "chkCheckCRC32");

        // Purge: each count only while purging and its own button is chosen.
        EXPECT_TRUE(Enabled(f, "edKeepDays"));
        EXPECT_FALSE(Enabled(f, "edKeepLast"));
        // Purging was loaded as on, so this click turns it off, which locks the radio buttons as
        // well as the number fields. The next click on the box turns it on again.
        Click(f, "chkPurgeArchives");
        EXPECT_FALSE(Enabled(f, "edKeepDays"));
        EXPECT_FALSE(Enabled(f, "rbKeepLast"));
        Click(f, "chkPurgeArchives");
        Click(f, "rbKeepLast");
        Child<QLineEdit>(f, "edKeepLast")->clear(); // no number: stored as 5
        Click(f, "chkAllowEmptyArchive");
        // In the editor of an existing profile this button checks the page, saves and closes with
        // mrOk. In the new profile wizard the same button moves one page on.
        Click(f, "btnNext");
    });
    // The last box is printed on failure because a page check that refused the input explains
    // itself there.
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    // A second object loaded from the file, so the checks below see what was written and not what
    // the editor left in memory.
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.BackupType, bkIncremental);
    // The profile went in with false. The tick forced by the incremental type is stored, not just
    // shown.
    EXPECT_TRUE(saved.ManageVersions);
    EXPECT_TRUE(saved.ResetABit);
    EXPECT_TRUE(saved.IncrCheckABit);
    EXPECT_TRUE(saved.IncrCheckCRC32);
    EXPECT_TRUE(saved.RotateIncrementsEnabled);
    EXPECT_EQ(saved.RotateIncrementsCount, 12);
    // The variable itself is stored, not the year seen in the preview, so it can be expanded anew
    // later.
    EXPECT_EQ(saved.VersionSuffix, QStringLiteral("_%DATE_YEAR4%"));
    EXPECT_TRUE(saved.ArchivesPurgeEnabled);
    EXPECT_EQ(saved.ArchivesPurgeOptions, purgeKeepLast);
    EXPECT_EQ(saved.ArchivesKeepLast, 5);
    // The days value survives although the other purge option is now chosen and its field was
    // locked.
    EXPECT_EQ(saved.ArchivesKeepDays, 30);
    EXPECT_TRUE(saved.AllowEmptyArchive);
}

TEST_F(TypePagesTest, TheWizardsBackupTypePageOpensWithCountsOfFiveAndAPreview)
{
    QStringList counts;
    // Filled inside the dialog handler and compared after the wizard has closed. The page name
    // tells whether the steps reached the right page before the other values are judged.
    QString preview, page;
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* dialog) {
        auto* f = static_cast<TfrmProperties*>(dialog);
        QTest::keyClicks(Child<QComboBox>(f, "cbProfileName")->lineEdit(), QStringLiteral("wizard"));
        Click(f, "btnNext");
        // The source item goes straight into the working copy instead of through the page's own
        // controls. The next click then leads on to tsDestination.
        GiveSourceItem(*f->WorkingCopy());
        Click(f, "btnNext");
        EXPECT_EQ(f->CurrentPage()->objectName(), QStringLiteral("tsDestination"));
        Type(f, "edTargetDir", h.Root() + QStringLiteral("/tgt"));
        Type(f, "edBackupFileName", QStringLiteral("nightly"));
        Click(f, "btnNext");
        page = f->CurrentPage()->objectName();
        for (const char* name : {"edLimitIncrements", "edKeepLast", "edKeepDays"})
            counts << Child<QLineEdit>(f, name)->text();
        preview = Child<QLabel>(f, "lblNamePreview")->text();
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_wizard_tsBackupType"));
        // The wizard is left before its end, so NewProfile answers mrCancel.
        dialog->reject();
    });
    TZEVBNewProfileResult made;
    EXPECT_EQ(DialogRunners().NewProfile(QString(), bsBackup, false, made), mrCancel);
    EXPECT_EQ(page, QStringLiteral("tsBackupType")) << LastBox().toStdString();
    // The fields' 0 is the 5 a run takes; the preview is the name typed one page before.
    EXPECT_EQ(counts, (QStringList{"5", "5", "5"}));
    EXPECT_TRUE(preview.startsWith(QStringLiteral("nightly"))) << preview.toStdString();
    // Counts stored in a profile are shown as they are.
    TBackupSet* profile = MakeProfile(QStringLiteral("counts"), [](TBackupSet& p) {
        p.RotateIncrementsCount = 3;
        p.ArchivesKeepLast = 7;
        p.ArchivesKeepDays = 30;
    });
    // The list still holds the three values from the wizard and would otherwise end up with six
    // entries.
    counts.clear();
    // The result is not checked because this script only reads the fields and does not press
    // btnNext.
    Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsBackupType"));
        for (const char* name : {"edLimitIncrements", "edKeepLast", "edKeepDays"})
            counts << Child<QLineEdit>(f, name)->text();
    });
    EXPECT_EQ(counts, (QStringList{"3", "7", "30"}));
}

TEST_F(TypePagesTest, FullBackupWithoutVersionsKeepsTypedSuffixAndCountsArchives)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("full"), [](TBackupSet& p) {
        // The radio buttons show this type as a full backup, so after saving the file holds bkFull
        // instead.
        p.BackupType = bkDefault;
        p.ManageVersions = false;
        p.VersionSuffix = QStringLiteral("_old");
        p.ResetABit = true;
        // Three archives of which two are full give "Total archives: 3, full backup archives: 2"
        // in the label below.
        for (TZEVBBackupType type : {bkFull, bkIncremental, bkFull}) {
            TArchiveItem* archive = p.GetArchiveItems()->Add();
            // The count is read after Add, so the new entry is already included and the names run
            // a1.zip, a2.zip, a3.zip.
            archive->FileName = QStringLiteral("a%1.zip").arg(p.GetArchiveItems()->Count());
            archive->BackupType = type;
        }
    });
    const int result = Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsBackupType"));
        EXPECT_TRUE(Checked(f, "rbFull")); // the default type
        EXPECT_TRUE(Checked(f, "chkResetABitFull"));
        EXPECT_FALSE(Child<QWidget>(f, "chkLimitIncrements")->isVisible());
        EXPECT_FALSE(Enabled(f, "cbVersionSuffix"));
        EXPECT_FALSE(Child<QWidget>(f, "chkPurgeArchives")->isVisible());
        EXPECT_EQ(Child<QLabel>(f, "lblTypeDescription")->text(),
                  QStringLiteral("Backup all files on every backup operation."));
        EXPECT_FALSE(Child<QLabel>(f, "lblNamePreview")->text().contains(QStringLiteral("_old")));
        // Turning versions on brings the purge controls into view and puts the stored suffix into
        // the preview: "name" and "_old" give "name_old".
        Click(f, "chkManageVersions");
        EXPECT_TRUE(Child<QWidget>(f, "chkPurgeArchives")->isVisible());
        EXPECT_TRUE(Child<QLabel>(f, "lblNamePreview")->text().contains(QStringLiteral("name_old")));
        EXPECT_EQ(Child<QLabel>(f, "lblArchiveCount")->text(),
                  QStringLiteral("Total archives: 3, full backup archives: 2"));
        Click(f, "chkManageVersions");
        // The preview lends the profile's fields and gives them back.
        Child<QComboBox>(f, "cbVersionSuffix")->setCurrentText(QStringLiteral("_typed"));
        Click(f, "chkManageVersions");
        EXPECT_TRUE(Child<QLabel>(f, "lblNamePreview")->text().contains(QStringLiteral("name_typed")));
        // The page now has versions ticked and "_typed" in the suffix box, yet the working copy
        // still holds the loaded values. Controls reach it when the page is stored, not while the
        // user edits.
        EXPECT_FALSE(f->WorkingCopy()->ManageVersions);
        EXPECT_EQ(f->WorkingCopy()->VersionSuffix, QStringLiteral("_old"));
        // The fourth click on this box, which leaves it cleared, so the file must hold
        // ManageVersions as false.
        Click(f, "chkManageVersions");
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.BackupType, bkFull);
    EXPECT_FALSE(saved.ManageVersions);
    EXPECT_TRUE(saved.ResetABit);
    // The typed suffix is saved although versions are off and its box is locked, so it is there
    // again when versions are turned on.
    EXPECT_EQ(saved.VersionSuffix, QStringLiteral("_typed"));
}

// ---- Storage and Security -----------------------------------------------------------------------

TEST_F(TypePagesTest, StorageLoadRulesAndFormatSwitching)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("storage"), [](TBackupSet& p) {
        p.CompRatio = 7;
        // Equals none of the list's preset sizes, so the list shows "Custom..." and the field
        // shows the number with separators.
        p.VolumeSize = 5000000;
        p.ArchiveExtension = "zvb";
        p.CompZipEncryptionMethod = zeAES192;
    });
    const int result = Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsStorage"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsStorage"));
        EXPECT_EQ(Child<QComboBox>(f, "cbLevel")->currentText(), QStringLiteral("Fast"));
        EXPECT_EQ(Child<QComboBox>(f, "cbDiskSpanning")->currentText(), QStringLiteral("Custom..."));
        EXPECT_EQ(Child<QLineEdit>(f, "edVolumeSize")->text(), QStringLiteral("5,000,000"));
        {
            // The largest size is readable in the room the edit's button leaves.
            auto* volume = Child<QLineEdit>(f, "edVolumeSize");
            // The text margins are the space kept free for the edit's button, so the width less
            // both margins is what remains for digits. The check below asks for 8 pixels more than
            // the widest allowed number needs.
            const int room = volume->width() - volume->textMargins().left() - volume->textMargins().right();
            EXPECT_GT(room, volume->fontMetrics().horizontalAdvance(QStringLiteral("4,294,967,295")) + 8);
        }
        EXPECT_EQ(Child<QComboBox>(f, "cbExtension")->currentText(), QStringLiteral("zvb"));
        EXPECT_EQ(Child<QComboBox>(f, "cbEncryption")->currentText(), QStringLiteral("AES (192 bit)"));
        EXPECT_TRUE(Child<QWidget>(f, "btnZipOptions")->isVisible());
        EXPECT_FALSE(Enabled(f, "edPassword"));
        Click(f, "chkEncrypt");
        EXPECT_TRUE(Enabled(f, "edPassword"));
        EXPECT_TRUE(Enabled(f, "chkEncryptCatalog"));
        Click(f, "chkEncrypt");

        // A preset fills in the size itself and locks the field. It also forces the subfolder box
        // on and locks it, while going back to "Automatic/None" clears and frees that box again.
        Pick(f, "cbDiskSpanning", QStringLiteral("650MB (CD)"));
        EXPECT_EQ(Child<QLineEdit>(f, "edVolumeSize")->text(), QStringLiteral("671,088,640"));
        EXPECT_TRUE(Checked(f, "chkArchSubDir"));
        EXPECT_FALSE(Enabled(f, "chkArchSubDir"));
        EXPECT_FALSE(Enabled(f, "edVolumeSize"));
        Pick(f, "cbDiskSpanning", QStringLiteral("Automatic/None"));
        EXPECT_EQ(Child<QLineEdit>(f, "edVolumeSize")->text(), QStringLiteral("0"));
        EXPECT_FALSE(Checked(f, "chkArchSubDir"));
        EXPECT_TRUE(Enabled(f, "chkArchSubDir"));

        // The extension keeps its position across formats; 7-Zip offers its header box.
        Pick(f, "cbJobType", QStringLiteral("7-Zip"));
        EXPECT_EQ(Child<QComboBox>(f, "cbExtension")->currentText(), QStringLiteral("zvb"));
        EXPECT_TRUE(Child<QWidget>(f, "chk7zHeaderEncrypt")->isVisible());
        EXPECT_FALSE(Child<QWidget>(f, "btnZipOptions")->isVisible());
        // The 7-Zip format offers a single encryption method, so the AES choice loaded for ZIP has
        // no counterpart here.
        EXPECT_EQ(Child<QComboBox>(f, "cbEncryption")->count(), 1);
        Pick(f, "cbJobType", QStringLiteral("SQX"));
        EXPECT_TRUE(Child<QWidget>(f, "btnSQXAdvanced")->isVisible());
        Pick(f, "cbJobType", QStringLiteral("ZIP"));

        // Copy storage keeps ZIP; back from a flat copy the first entry is chosen.
        Pick(f, "cbStorageType", QStringLiteral("Copy source to destination"));
        EXPECT_EQ(Child<QComboBox>(f, "cbJobType")->currentText(),
                  QStringLiteral("Compress each file into a separate ZIP archive and Copy to destination"));
        // Copying writes file by file, so the controls for splitting one archive and for caching
        // its catalog are locked.
        EXPECT_FALSE(Enabled(f, "cbDiskSpanning"));
        EXPECT_FALSE(Enabled(f, "chkCacheCatalog"));
        Pick(f, "cbJobType", QStringLiteral("Flat Copy"));
        EXPECT_FALSE(Child<QWidget>(f, "chkEncrypt")->isVisible());
        // This job type cannot go without encryption, so the box that was hidden for the flat copy
        // comes back ticked and locked. Nothing is compressed, so the level is locked too.
        Pick(f, "cbJobType", QStringLiteral("Encrypt each file and Copy to destination"));
        EXPECT_TRUE(Checked(f, "chkEncrypt"));
        EXPECT_FALSE(Enabled(f, "chkEncrypt"));
        EXPECT_FALSE(Enabled(f, "cbLevel"));
        Pick(f, "cbJobType", QStringLiteral("Flat Copy"));
        Pick(f, "cbStorageType", QStringLiteral("Compress source into a single archive"));
        EXPECT_EQ(Child<QComboBox>(f, "cbJobType")->currentText(), QStringLiteral("ZIP"));

        // A 7-Zip profile stored from the copy storage has no header encryption.
        Pick(f, "cbJobType", QStringLiteral("7-Zip"));
        Click(f, "chkEncrypt");
        Type(f, "edPassword", QStringLiteral("pw"));
        Type(f, "edPassword2", QStringLiteral("pw"));
        Click(f, "chk7zHeaderEncrypt");
        // The header box was ticked just before. Changing the storage hides it, and the saved file
        // must not keep that hidden tick.
        Pick(f, "cbStorageType", QStringLiteral("Copy source to destination"));
        EXPECT_FALSE(Child<QWidget>(f, "chk7zHeaderEncrypt")->isVisible());
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.ArchiveStorageType, storeFlat);
    EXPECT_EQ(saved.JobType, jt7Zip);
    EXPECT_FALSE(saved.SevenZipCompHEncrypt);
    // The profile came in with zeAES192. After the format switches the file holds the classic
    // method, although no step picked it by name.
    EXPECT_EQ(saved.CompZipEncryptionMethod, zePkzipClassic);
    // The ratio went in as 7 and comes out as 1 though no step picks a level, so the changes of
    // format and storage replace it.
    EXPECT_EQ(saved.CompRatio, 1);
}

TEST_F(TypePagesTest, StorageChecksAndVolumeSizeLimits)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("checks"), [](TBackupSet& p) {
        p.JobType = jtSQX;
        // The header password is there for the last of the password checks further down, which
        // compares the archive password with it.
        p.CompHEncrypt = true;
        p.SetCompHPassword(QStringLiteral("header"));
    });
    // One size typed into the volume field, the box it should bring, and the value the file should
    // then hold. The stored value is read only for rows without a message.
    struct Row {
        const char* volume;
        QString message; // empty: passes
        uint stored;
    };
    // The rows sit on both sides of each limit: 65535 fails and 65536 passes, 4,294,967,295 passes
    // and one more fails. 0 means no splitting and passes although it is below the minimum. The
    // last number exceeds even 64 bits and must still bring the maximum message instead of
    // wrapping to a small size.
    const QList<Row> volumes = {
        {"0", QString(), 0},
        {"65535", QStringLiteral("Minimum volume size is 65536 bytes."), 0},
        {"65536", QString(), 65536},
        {"4,294,967,295", QString(), 4294967295u},
        {"4294967296", QStringLiteral("Maximum volume size is 4,294,967,295 bytes."), 0},
        {"99999999999999999999999", QStringLiteral("Maximum volume size is 4,294,967,295 bytes."), 0},
    };
    // The rows run in order on the same profile, so its file holds what the last accepted row
    // stored. The two refused rows at the end change nothing and leave 4294967295 there, which the
    // check after the loop needs.
    for (const Row& row : volumes) {
        SCOPED_TRACE(row.volume);
        // Removes the boxes of the row before, so the message compared below can only come from
        // this one.
        TZEVDialogQueue::Instance().Shown.clear();
        const int result = Edit(profile, [&](TfrmProperties* f) {
            ASSERT_TRUE(GoTo(f, "tsStorage"));
            Pick(f, "cbDiskSpanning", QStringLiteral("Custom..."));
            Type(f, "edVolumeSize", QLatin1String(row.volume));
            Click(f, "btnNext");
            if (!row.message.isEmpty()) {
                EXPECT_EQ(LastBox(), row.message);
                EXPECT_TRUE(f->isVisible());
            }
        });
        // A refused row leaves the dialog open when the script ends, so the run ends with mrCancel
        // rather than with a save.
        EXPECT_EQ(result, row.message.isEmpty() ? mrOk : mrCancel) << LastBox().toStdString();
        if (row.message.isEmpty()) {
            EXPECT_EQ(TBackupSet(profile->FileName, TBackupSet::cmLoad).VolumeSize, row.stored);
        }
    }

    // Left backwards the page is not checked: a size the field cannot hold keeps the stored one.
    ASSERT_EQ(Edit(profile,
                   [](TfrmProperties* f) {
                       ASSERT_TRUE(GoTo(f, "tsStorage"));
                       Pick(f, "cbDiskSpanning", QStringLiteral("Custom..."));
                       Type(f, "edVolumeSize", QStringLiteral("4294967296"));
                       // The jump to an earlier page passes the size check that btnNext would
                       // make. The number is one above the 32-bit maximum, so the 4294967295
                       // stored by the loop must stay.
                       ASSERT_TRUE(GoTo(f, "tsBackupType"));
                       Click(f, "btnNext");
                   }),
              mrOk)
        << LastBox().toStdString();
    EXPECT_EQ(TBackupSet(profile->FileName, TBackupSet::cmLoad).VolumeSize, 4294967295u);

    // The password checks, in order.
    const int result = Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsStorage"));
        Click(f, "chkEncrypt");
        Click(f, "btnNext");
        EXPECT_EQ(LastBox(), QStringLiteral("Please type a password."));
        // This already equals the header password, but the repeat differs. The box must name the
        // repeat, which shows that the comparison of the two entries comes first.
        Type(f, "edPassword", QStringLiteral("header"));
        Type(f, "edPassword2", QStringLiteral("other"));
        Click(f, "btnNext");
        EXPECT_EQ(LastBox(), QStringLiteral("Password verification error."));
        // Now both entries agree, so the check gets as far as the header password and refuses the
        // match with it.
        Type(f, "edPassword2", QStringLiteral("header"));
        Click(f, "btnNext");
        EXPECT_EQ(LastBox(), QStringLiteral("Archive and header password must be different."));
        Type(f, "edPassword", QStringLiteral("archive"));
        Type(f, "edPassword2", QStringLiteral("archive"));
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_TRUE(saved.CompEncrypt);
    EXPECT_EQ(saved.GetCompPassword(), QStringLiteral("archive"));
    EXPECT_NE(saved.CompPasswordEnc, QByteArray("archive")); // kept enciphered
}

TEST_F(TypePagesTest, SqxProfileRoundTripsAndHeaderPasswordDialog)
{
    // The script for this profile only opens the page and presses btnNext. A difference in the
    // saved file therefore comes from loading or storing the page, not from a change made on it.
    TBackupSet* profile = MakeProfile(QStringLiteral("sqx"), [](TBackupSet& p) {
        p.JobType = jtSQX;
        p.CompRatio = 4;
        p.ArchiveExtension = "sqx";
        // The exact byte count of a preset, so the list shows "100MB (ZIP)" and not "Custom...".
        p.VolumeSize = 100431872;
        p.CompEncrypt = true;
        p.SetCompPassword(QStringLiteral("secret"));
        p.CompHEncrypt = true;
        p.SetCompHPassword(QStringLiteral("head"));
        p.CompArchSubDir = true;
        p.CompUseTempDir = true;
        p.EncryptArchiveCatalog = true;
        p.CacheArchiveCatalog = true;
        p.TestArchiveEnabled = false;
    });
    ASSERT_EQ(Edit(profile,
                   [](TfrmProperties* f) {
                       ASSERT_TRUE(GoTo(f, "tsStorage"));
                       EXPECT_EQ(Child<QComboBox>(f, "cbJobType")->currentText(), QStringLiteral("SQX"));
                       EXPECT_EQ(Child<QComboBox>(f, "cbDiskSpanning")->currentText(),
                                 QStringLiteral("100MB (ZIP)"));
                       Click(f, "btnNext");
                   }),
              mrOk)
        << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.JobType, jtSQX);
    EXPECT_EQ(saved.CompRatio, 4);
    EXPECT_EQ(saved.ArchiveExtension, QByteArray("sqx"));
    EXPECT_EQ(saved.VolumeSize, 100431872u);
    EXPECT_TRUE(saved.CompEncrypt);
    EXPECT_EQ(saved.GetCompPassword(), QStringLiteral("secret"));
    EXPECT_TRUE(saved.CompHEncrypt);
    EXPECT_EQ(saved.GetCompHPassword(), QStringLiteral("head"));
    EXPECT_TRUE(saved.CompArchSubDir);
    EXPECT_TRUE(saved.CompUseTempDir);
    EXPECT_TRUE(saved.EncryptArchiveCatalog);
    EXPECT_TRUE(saved.CacheArchiveCatalog);
    EXPECT_FALSE(saved.TestArchiveEnabled);

    // The header dialog: a ticked box needs a password; with the box cleared the typed one is kept.
    QStringList dialogBoxes;
    // Registered before the editor opens, because the click on btnSQXAdvanced in the script below
    // brings up this dialog.
    h.OnDialog(QStringLiteral("frmSQXHeaderPassword"), [&](QDialog* d) {
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmSQXHeaderPassword"));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("SQX Header Password"));
        EXPECT_EQ(Child<QLineEdit>(d, "edHeaderPassword")->text(), QStringLiteral("head"));
        Type(d, "edHeaderPassword", QString());
        // Refused because the box is ticked and the password empty. The dialog stays visible, so
        // the same handler can go on with the next attempt.
        d->accept();
        dialogBoxes.append(LastBox());
        EXPECT_TRUE(d->isVisible());
        // Only this field is typed again, so the next attempt ends with the verification error
        // instead of the missing password.
        Type(d, "edHeaderPassword", QStringLiteral("new"));
        d->accept();
        dialogBoxes.append(LastBox());
        // With the box cleared no password is checked, and the third attempt closes the dialog
        // despite the failed verification before.
        Click(d, "chkHeaderEncrypt");
        EXPECT_FALSE(Enabled(d, "edHeaderPassword"));
        d->accept();
    });
    ASSERT_EQ(Edit(profile,
                   [](TfrmProperties* f) {
                       ASSERT_TRUE(GoTo(f, "tsStorage"));
                       Click(f, "btnSQXAdvanced");
                       Click(f, "btnNext");
                   }),
              mrOk)
        << LastBox().toStdString();
    // Exactly two boxes in this order also prove that the dialog came up and that both attempts
    // were answered.
    EXPECT_EQ(dialogBoxes,
              QStringList({QStringLiteral("Please type a password."), QStringLiteral("Password verification error.")}));
    TBackupSet after(profile->FileName, TBackupSet::cmLoad);
    EXPECT_FALSE(after.CompHEncrypt);
    EXPECT_EQ(after.GetCompHPassword(), QStringLiteral("new"));
}

TEST_F(TypePagesTest, ZipOptionsDialogListsTemplateMasksAndWritesOnOkOnly)
{
    // Added to the program's settings before the dialog opens, as the dialog fills its list of
    // masks from there.
    TZEVFileMaskItem* mask = zevbmain::ProgramSettings->TemplateFileMasks()->Add();
    mask->Title = QStringLiteral("Pictures");
    mask->FileExts = QStringLiteral("*.jpg,*.png");
    TBackupSet* profile = MakeProfile(QStringLiteral("zipopts"), [](TBackupSet&) {});
    // The handler is registered once but reads this by reference each time the dialog opens, so
    // the loop decides how each pass ends.
    bool accept = false;
    h.OnDialog(QStringLiteral("frmZipOptions"), [&](QDialog* d) {
        TZEVBProgramHarness::SaveScreen(d, QStringLiteral("frmZipOptions"));
        auto* masks = Child<QComboBox>(d, "cbNoCompression");
        EXPECT_GE(masks->findText(QStringLiteral("*.jpg,*.png")), 0);
        Click(d, "chkForceZip64");
        masks->setCurrentText(QStringLiteral("*.jpg,*.png"));
        accept ? d->accept() : d->reject();
    });
    // The cancelled pass comes first, while the file still has its initial values. After an
    // accepted pass, the values already saved would hide whether cancelling writes something.
    for (bool ok : {false, true}) {
        accept = ok;
        ASSERT_EQ(Edit(profile,
                       [](TfrmProperties* f) {
                           ASSERT_TRUE(GoTo(f, "tsStorage"));
                           Click(f, "btnZipOptions");
                           // Both passes save the page, so a difference in the file comes only
                           // from how the options dialog was closed.
                           Click(f, "btnNext");
                       }),
                  mrOk);
        TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
        EXPECT_EQ(saved.ZipForceZip64, ok);
        EXPECT_EQ(saved.ZipNoCompressionFilters, ok ? QStringLiteral("*.jpg,*.png") : QString());
    }
}

// ---- Options -------------------------------------------------------------------------------------

TEST_F(TypePagesTest, OptionsExitBoxesPriorityTempCheckAndShadowCopyTest)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("options"), [](TBackupSet& p) {
        p.ThreadPriority = 3;
        p.ExitMode = exitApplication;
        p.JobProgressNotificationMode = progressnotifMinimal;
        p.GetComment()->SetItems({QStringLiteral("first"), QStringLiteral("second")});
    });
    const QString temp = zevbmain::ProgramSettings->TempFolder;
    // The settings hold a Windows path, which has to be turned into a native one before QDir can
    // read it. The file names are compared after the run, to show that the check of the temporary
    // folder leaves no file behind.
    const QStringList tempBefore = QDir(zevb::platform::NativePath(temp)).entryList(QDir::Files);
    const int result = Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsOptions"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsOptions"));
        EXPECT_EQ(Child<QComboBox>(f, "cbThreadPriority")->currentText(), QStringLiteral("Normal"));
        EXPECT_TRUE(Checked(f, "chkSimpleProgress"));
        EXPECT_TRUE(Checked(f, "chkExitProgram"));
        EXPECT_TRUE(Child<QWidget>(f, "gbComment")->isVisible());
        EXPECT_EQ(Child<QPlainTextEdit>(f, "memOptionsComment")->toPlainText(), QStringLiteral("first\nsecond"));
        // The exit boxes exclude each other: ticking this one clears the one loaded from the file.
        // Clearing it again does not bring the other back, and the third click leaves hibernate as
        // the choice that is saved.
        Click(f, "chkExitHibernate");
        EXPECT_FALSE(Checked(f, "chkExitProgram"));
        Click(f, "chkExitHibernate"); // clearing changes nothing else
        EXPECT_FALSE(Checked(f, "chkExitProgram"));
        Click(f, "chkExitHibernate");

        EXPECT_FALSE(Enabled(f, "btnVSSCheck"));
        // The test button stays locked until shadow copies are chosen, so this click has to come
        // before it.
        Click(f, "chkUseVSS");
        Click(f, "btnVSSCheck");
        EXPECT_EQ(LastBox(), GetWindowsVersionText() + QStringLiteral("\n\nVolume Shadow Copy Service is not "
                                                                       "available on this system."));

        EXPECT_FALSE(Enabled(f, "edCustomTemp"));
        Click(f, "chkUseCustomTemp");
        EXPECT_TRUE(Enabled(f, "edCustomTemp"));
        // The custom folder is ticked but still empty, so the page refuses to go on. The dialog
        // stays open and the script fills in the field.
        Click(f, "btnNext");
        EXPECT_EQ(LastBox(), QStringLiteral("Please select the target directory."));
        Child<TZEVDirectoryEdit>(f, "edCustomTemp")->SetText(QStringLiteral("C:\\tmp\\"));
        Child<QComboBox>(f, "cbThreadPriority")->setCurrentIndex(1);
        Child<QPlainTextEdit>(f, "memOptionsComment")->setPlainText(QStringLiteral("changed"));
        // The box was loaded ticked from the minimal mode, so the click clears it and the full
        // mode is stored.
        Click(f, "chkSimpleProgress");
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    EXPECT_EQ(QDir(zevb::platform::NativePath(temp)).entryList(QDir::Files), tempBefore);
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.ExitMode, exitHibernate);
    EXPECT_EQ(saved.ThreadPriority, 1);
    EXPECT_TRUE(saved.UseCustomTemp);
    // Stored in the Windows form in which it was entered, not as the native path.
    EXPECT_EQ(saved.CustomTempDir, QStringLiteral("C:\\tmp\\"));
    EXPECT_TRUE(saved.UseVSS);
    EXPECT_EQ(saved.JobProgressNotificationMode, progressnotifFull);
    EXPECT_EQ(saved.GetComment()->Items(), QStringList{QStringLiteral("changed")});
}

TEST_F(TypePagesTest, WizardHidesOptionsCommentAndTakesStartPageComment)
{
    h.OnDialog(QStringLiteral("frmProperties"), [](QDialog* dialog) {
        auto* f = static_cast<TfrmProperties*>(dialog);
        // Asks for isHidden because the wizard is still on its start page: a widget on a page not
        // shown is not visible in any case, so isVisible would prove nothing.
        EXPECT_TRUE(Child<QWidget>(f, "gbComment")->isHidden());
        Child<QPlainTextEdit>(f, "memComment")->setPlainText(QStringLiteral("from start"));
        // Stores the pages into the working copy directly, without walking through the wizard. The
        // comment must come from the start page's field and not from the hidden one on the options
        // page.
        f->StoreProfile(f->WorkingCopy(), false);
        EXPECT_EQ(f->WorkingCopy()->GetComment()->Items(), QStringList{QStringLiteral("from start")});
        dialog->reject();
    });
    TZEVBNewProfileResult made;
    EXPECT_EQ(DialogRunners().NewProfile(QString(), bsBackup, false, made), mrCancel);
}

// ---- runner buttons and the whole way through the program ----------------------------------------

TEST_F(TypePagesTest, RunnerButtonsAppearWithTheirRunnersAndGetThePageValues)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("runners"), [](TBackupSet& p) {
        p.VolumeSize = 5000000;
        p.VersionSuffix = QStringLiteral("_v");
    });
    // The runners are taken away before the editor opens, and the buttons that would call them are
    // then hidden. Nothing is saved in this first run.
    DialogRunners().Variables = nullptr;
    DialogRunners().PasswordManager = nullptr;
    DialogRunners().FileSize = nullptr; // the program installs its size dialog
    Edit(profile, [](TfrmProperties* f) {
        EXPECT_TRUE(Child<QWidget>(f, "btnSuffixVariables")->isHidden());
        EXPECT_TRUE(Child<QWidget>(f, "btnPasswordManager")->isHidden());
        EXPECT_FALSE(Child<TZEVButtonEdit>(f, "edVolumeSize")->ButtonVisible());
    });

    int groups = 0;
    DialogRunners().Variables = [&](int g, QString& variable) {
        groups = g;
        variable = QStringLiteral("%DATE_YEAR4%");
        return int(mrOk);
    };
    qint64 sizeGiven = -1;
    DialogRunners().FileSize = [&](qint64& size) {
        sizeGiven = size;
        // 700 times 1,048,576 bytes, which the field must then show with separators as
        // 734,003,200.
        size = 734003200;
        return int(mrOk);
    };
    TBackupSet* managed = nullptr;
    DialogRunners().PasswordManager = [&](TBackupSet* p) {
        managed = p;
        return int(mrOk);
    };
    const int result = Edit(profile, [&](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsBackupType"));
        EXPECT_FALSE(Child<QWidget>(f, "btnSuffixVariables")->isHidden());
        // The variable goes in at the cursor, so the cursor is put behind the loaded "_v" first.
        // The saved suffix is then "_v%DATE_YEAR4%".
        Child<QComboBox>(f, "cbVersionSuffix")->lineEdit()->end(false);
        Click(f, "btnSuffixVariables");
        ASSERT_TRUE(GoTo(f, "tsStorage"));
        auto* volume = Child<TZEVButtonEdit>(f, "edVolumeSize");
        EXPECT_TRUE(volume->ButtonVisible());
        // The runner receives the field's size as a number: "5,000,000" arrives as 5000000,
        // without its separators.
        volume->ButtonClick();
        EXPECT_EQ(volume->text(), QStringLiteral("734,003,200"));
        Click(f, "btnPasswordManager");
        // The runner must get the editor's working copy, not the profile from the list, so that
        // its changes are saved or dropped together with the rest of the dialog.
        EXPECT_EQ(managed, f->WorkingCopy());
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    EXPECT_EQ(groups, int(vgStandard));
    EXPECT_EQ(sizeGiven, 5000000);
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.VersionSuffix, QStringLiteral("_v%DATE_YEAR4%"));
    EXPECT_EQ(saved.VolumeSize, 734003200u);
}

TEST_F(TypePagesTest, SevenZipWithHeaderEncryptionPasswordAndPresetReachesTheFile)
{
    TBackupSet* profile = MakeProfile(QStringLiteral("sevenzip"), [](TBackupSet&) {});
    const int result = Edit(profile, [](TfrmProperties* f) {
        ASSERT_TRUE(GoTo(f, "tsStorage"));
        Pick(f, "cbJobType", QStringLiteral("7-Zip"));
        Pick(f, "cbLevel", QStringLiteral("Best"));
        Click(f, "chkEncrypt");
        // The letter outside ASCII and the colon have to survive typing, enciphering and the file,
        // which the reloaded password shows further down.
        Type(f, "edPassword", QStringLiteral("p\u00e4ss:word"));
        Type(f, "edPassword2", QStringLiteral("p\u00e4ss:word"));
        Click(f, "chk7zHeaderEncrypt");
        Pick(f, "cbDiskSpanning", QStringLiteral("700MB (CD)"));
        TZEVBProgramHarness::SaveScreen(f, QStringLiteral("frmProperties_tsStorage_7zip"));
        Click(f, "btnNext");
    });
    ASSERT_EQ(result, mrOk) << LastBox().toStdString();
    TBackupSet saved(profile->FileName, TBackupSet::cmLoad);
    EXPECT_EQ(saved.ArchiveStorageType, storeCompress);
    EXPECT_EQ(saved.JobType, jt7Zip);
    // The level "Best" chosen by its text is stored as 4 for this format.
    EXPECT_EQ(saved.CompRatio, 4);
    // No step picks an extension, so this one comes with the change to 7-Zip.
    EXPECT_EQ(saved.ArchiveExtension, QByteArray("7z"));
    EXPECT_TRUE(saved.CompEncrypt);
    EXPECT_TRUE(saved.SevenZipCompHEncrypt);
    EXPECT_EQ(saved.GetCompPassword(), QStringLiteral("p\u00e4ss:word"));
    EXPECT_EQ(saved.VolumeSize, 723517440u);
    // No step ticks this box either. The chosen preset forces it, and the value is stored although
    // the box is locked.
    EXPECT_TRUE(saved.CompArchSubDir);
}

} // namespace

} // namespace proptypepages_test
