// Real jobs through the job manager of the running main program: backups of real files started
// through the job start dialog, the archive password asked by the password dialog of a restore,
// the end of a job (unexpected error, temporary profiles, the exit mode) and the zevbackup
// program running one profile from its command line and ending by itself.
#include "childsignal.h"
#include "backupsetsmanager.h"
#include "frmmain.h"
#include "frmcompressorenterpassword.h"
#include "mainhooks.h"
#include "listedprofile.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"

#include "../../engine/jobs_backuprun_util.h"
#include "../../engine/jobs_restore_fixture.h"
#include "../../engine/jobs_testutil.h"

#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/exitaction.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

namespace jobmanager_real_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// Drops the first two fields of each log line, as separated by " - ", and keeps all the rest: "a -
// b - Backup started: real" becomes "Backup started: real", and a further " - " inside the text
// survives. A line with fewer separators becomes an empty text but keeps its place, so the size of
// this list can serve as a mark for a later mid().
QStringList AppLogTexts()
{
    QStringList lines;
    for (const QString& line : zevbmain::AppLog->Lines())
        lines << line.section(QStringLiteral(" - "), 2).trimmed();
    return lines;
}

// The zip archives below a folder.
QStringList ZipsBelow(const QString& folder)
{
    QStringList zips;
    QDirIterator it(folder, {"*.zip"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        zips << it.next();
    // The iterator promises no order, so the result is sorted to make it repeatable. This is the
    // order of the paths, not of age; a test that needs the newest archive has to sort again by
    // time.
    zips.sort();
    return zips;
}

// The regular files below a folder as relative paths with "/".
QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The file names of a zip archive as unzip lists them (it reads the Unicode names), after
// Python's zipfile checked every entry's CRC (with the password when given); empty on a failure.
QStringList ZipNames(const QString& zip, const QString& password = QString(), QString* error = nullptr)
{
    QProcess python;
    // The archive and the password go in as arguments, not as part of the script text, so no
    // character in them needs quoting. Without a password the last argument is an empty string,
    // which Python treats as false.
    python.start("python3", {"-c",
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                             "bad = z.testzip() if not sys.argv[2] else None\n"
                             "if bad: sys.exit('bad entry ' + bad)\n",
                             zip, password});
    python.waitForFinished(120000);
    if (error)
        *error = QString::fromUtf8(python.readAllStandardError());
    // sys.exit with a text writes it to standard error and ends with code 1. A bad entry therefore
    // comes out here as an empty list, with its name in *error, as does an archive that Python
    // cannot open.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    QProcess unzip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes unzip print its names in UTF-8, whatever locale the tests run under, because the
    // output is decoded as UTF-8 below. The setting is confined to this child process.
    env.insert("LC_ALL", "C.UTF-8");
    unzip.setProcessEnvironment(env);
    unzip.start("unzip", {"-Z1", zip});
    unzip.waitForFinished(120000);
    QStringList names;
    // Entries ending in "/" are folders. They are left out so that the list can be compared with
    // FilesBelow, which returns files and no folders.
    for (const QString& name : QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        if (!name.endsWith('/'))
            names << name;
    names.sort();
    return names;
}

// Starts the whole main program for each test and works on its global managers. The helpers come
// in two path forms: P gives the native path used to look at the disk, W the Windows form that the
// profiles store.
class RealJobsTest : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    QString Root() const { return H.Root(); }
    QString P(const QString& rel) const { return Root() + QLatin1Char('/') + rel; }
    QString W(const QString& rel) const { return pf::WindowsPath(P(rel)); }

    void SetUp() override { ASSERT_NE(H.Start(), nullptr); }
    void TearDown() override
    {
        // Google Test calls TearDown even when the assertion in SetUp has failed, so the global
        // may be null; then there is nothing to wait for. Otherwise the jobs must be gone before
        // the program is told to exit.
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([] {
            return !zevbmain::BackupSetsManager || zevbmain::BackupSetsManager->Jobs().isEmpty();
        }, 60000));
        EXPECT_TRUE(H.Exit());
    }
    TZEVBJobManager* Manager() const { return GlobalJobManager(); }
    TBackupSetsManager* List() const { return zevbmain::BackupSetsManager; }

    // A zip profile of folder "src" into folder "tgt" with managed versions, listed.
    TBackupSet* MakeListed(const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        // The edit of the test runs after the defaults, so it can override them as well as add to
        // them. An empty function is allowed and skipped.
        return MakeListedZipProfile(name, W("src"), W("tgt"), [&](TBackupSet& set) {
            set.ManageVersions = true;
            set.IncrCheckDate = true;
            if (edit)
                edit(set);
        });
    }
    // Idle means that the job list is empty, whatever the results of the jobs were. The return
    // value is false on a timeout, so callers have to assert it before they look at archives or
    // log lines.
    bool WaitIdle(int ms = 300000)
    {
        return TZEVBProgramHarness::WaitFor([this] { return List()->Jobs().isEmpty(); }, ms);
    }
};

// ---- backups through the dialog ----------------------------------------------------------------

TEST_F(RealJobsTest, BackupsOfRealFilesThroughTheJobStartDialog)
{
    restoretest::MakeAwkwardTree(P("src"), 1500);
    TBackupSet* profile = MakeListed("real", [](TBackupSet& s) { s.BackupType = bkIncremental; });
    ASSERT_NE(profile, nullptr);

    // First run: no archive yet, so only Full; a comment goes with the archive.
    QStringList seen;
    // Registered before RunProfile, because the dialog opens and is answered inside that call.
    // Collecting the states in a list checks the number of dialogs too: a second one would add a
    // second entry.
    H.OnDialog("TfrmJobStart", [&](QDialog* d) {
        seen << QString("inc %1 dif %2 full %3")
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeIncremental")->isEnabled())
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeDifferential")->isEnabled())
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeFull")->isChecked());
        // The button is clicked just when the details are hidden. The check of
        // optJobStartShowDetails after the run then shows that the opened state has reached the
        // program settings.
        if (!d->findChild<QWidget*>("pnlDetails")->isVisible())
            d->findChild<QPushButton*>("btnDetails")->click();
        d->findChild<QPlainTextEdit*>("mArchiveComment")->setPlainText("first full");
        TZEVBProgramHarness::SaveScreen(d, "frmJobStart_program");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    // The last argument false brings up the start dialog. The tests that pass true register no
    // handler for it and run straight through.
    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen, QStringList({"inc 0 dif 0 full 1"}));
    EXPECT_TRUE(AppLogTexts().contains("Backup started: real"));
    EXPECT_TRUE(AppLogTexts().contains("Backup finished: real [SUCCESS]")) << AppLogTexts().join('\n').toStdString();
    EXPECT_TRUE(zevbmain::ProgramSettings->optJobStartShowDetails);
    QStringList zips = ZipsBelow(P("tgt"));
    ASSERT_EQ(zips.size(), 1);
    // Another reader finds every source file in the archive with a good CRC.
    QString error;
    const QStringList names = ZipNames(zips.first(), QString(), &error);
    ASSERT_FALSE(names.isEmpty()) << error.toStdString();
    QStringList expected = FilesBelow(P("src"));
    QStringList missing;
    // An entry may have folders in front and use backslashes, so it is normalised and compared by
    // its end: "src\a\b.txt" matches the source file "a/b.txt". All missing files are gathered
    // first, so that one failure names every one of them.
    for (const QString& rel : expected)
        if (std::none_of(names.begin(), names.end(),
                         [&](const QString& n) { return QString(n).replace('\\', '/').endsWith(rel); }))
            missing << rel;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();

    // Second run: after a full backup Incremental and Differential are offered; the profile's own
    // type (incremental) is preselected and chosen.
    restoretest::WriteFile(P("src/colon:name.txt"), "changed since the full backup");
    // Cleared so that the list holds the dialog of this run alone; the handler registered next
    // takes over from the first one.
    seen.clear();
    H.OnDialog("TfrmJobStart", [&](QDialog* d) {
        seen << QString("inc %1 dif %2 checked %3")
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeIncremental")->isEnabled())
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeDifferential")->isEnabled())
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeIncremental")->isChecked());
        d->findChild<QPushButton*>("btnOk")->click();
    });
    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, false));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen, QStringList({"inc 1 dif 1 checked 1"}));
    zips = ZipsBelow(P("tgt"));
    ASSERT_EQ(zips.size(), 2);

    // Third: the last archive is incremental, so no Differential; Cancel starts nothing.
    seen.clear();
    H.OnDialog("TfrmJobStart", [&](QDialog* d) {
        seen << QString("inc %1 dif %2")
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeIncremental")->isEnabled())
                    .arg(d->findChild<QRadioButton*>("rbBackupTypeDifferential")->isEnabled());
        d->findChild<QPushButton*>("btnCancel")->click();
    });
    // A cancelled start must leave nothing behind: the call returns false, no job is listed, the
    // profile is free for another run and the two archives from before are still the only ones.
    EXPECT_FALSE(Manager()->RunProfile(profile, jiNormal, false));
    EXPECT_EQ(seen, QStringList({"inc 1 dif 0"}));
    EXPECT_TRUE(List()->Jobs().isEmpty());
    EXPECT_FALSE(profile->IsBusy());
    EXPECT_EQ(ZipsBelow(P("tgt")).size(), 2);
}

// ---- the archive password of a restore ----------------------------------------------------------

TEST_F(RealJobsTest, ArchivePasswordDialogCancelAbortsSkipGoesOnOkRestores)
{
    restoretest::MakeAwkwardTree(P("src"), 40);
    TBackupSet* profile = MakeListed("aes", [](TBackupSet& s) {
        s.CompEncrypt = true;
        s.SetCompPassword("Pw aes 1");
        s.CompZipEncryptionMethod = zeAES256;
    });
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, true));
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(AppLogTexts().contains("Backup finished: aes [SUCCESS]")) << AppLogTexts().join('\n').toStdString();
    ASSERT_EQ(ZipsBelow(P("tgt")).size(), 1);
    EXPECT_FALSE(ZipNames(ZipsBelow(P("tgt")).first(), "Pw aes 1").isEmpty());

    // The stored paths to restore, read while the profile still knows its password; then the
    // password is forgotten, so the restore has to ask for it.
    QStringList paths;
    {
        jobtest::ControllerHolder holder;
        // A second object loaded from the same profile file, apart from the listed one. What is
        // changed here reaches the program through SaveProfile and the reload below, not through
        // shared memory.
        TBackupSet set(profile->FileName, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 1);
        // No user sits behind this job owner, so the answer to a password prompt has to be in the
        // queue before the catalog is read.
        holder.Owner.QueueAnswer(restoretest::Answer(TZEVBHeadlessJobOwner::promptPassword, "Pw aes 1"));
        paths = jobtest::CatalogPathsOf(holder, &set, set.GetArchiveItem(0), false);
        ASSERT_FALSE(paths.isEmpty());
        set.SetCompPassword(QString());
        ASSERT_TRUE(set.SaveProfile());
    }
    List()->ReloadProfiles();
    // Looked up again by its id, so the pointer from before the reload is not used any more. The
    // profile data must be loaded before the archive item is fetched.
    profile = List()->FindProfileById("ID-aes");
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->LoadProfileData());
    TArchiveItem* archive = profile->GetArchiveItem(0);

    // One row for each way to leave the password box. A null Line asks for no exact final line,
    // just that the restore does not end as aborted. Typed is empty for the buttons that enter no
    // password.
    struct TCase {
        const char* Button;
        const char* Line;
        bool Restored;
        QStringList Typed; // for OK: one password per box; the catalog's box serves the files too
    };
    const TCase cases[] = {
        {"btnCancel", "Restore finished: aes [ABORTED]", false, {}},
        {"btnSkip", nullptr, false, {}},
        {"btnOk", "Restore finished: aes [SUCCESS]", true, {"Pw aes 1"}},
        {"btnOk", "Restore finished: aes [SUCCESS]", true, {"not it", "Pw aes 1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        // Each case starts with an empty target, or files restored by an earlier case would pass
        // as the result of this one. The restore list is set again each time too, because starting
        // the job empties it.
        QDir(P("out")).removeRecursively();
        profile->CustomRestoreFolder = W("out") + "\\";
        profile->RestoreReplaceMode = owmAlways;
        archive->RestoreList = paths;
        int prompts = 0;
        QStringList descriptions;
        H.OnDialog("TfrmEnterPassword", [&](QDialog* d) {
            ++prompts;
            EXPECT_TRUE(d->findChild<QPushButton*>("btnSkip")->isVisible());
            EXPECT_FALSE(d->findChild<QLineEdit*>("edtPassword2")->isVisible());
            auto* description = d->findChild<QLabel*>("lblDescription");
            descriptions << (description && description->isVisible() ? description->text() : QString());
            if (QLatin1String(c.Button) == "btnOk") {
                // The first box takes entry 0, the second entry 1. With "not it" and "Pw aes 1"
                // the first box is refused and the second accepted, so two prompts are expected. A
                // box beyond the list gets the right password, which lets the job finish and
                // leaves the failure to the count of prompts.
                d->findChild<QLineEdit*>("edtPassword")->setText(c.Typed.value(prompts - 1, "Pw aes 1"));
                if (prompts == 1)
                    TZEVBProgramHarness::SaveScreen(d, "frmEnterPassword_job");
            } else {
                // The answer must be queued before the click below, because the confirmation comes
                // up while that click is being handled. Cancel and Skip both take this path.
                H.QueueAnswer(mrYes); // the confirmation
            }
            d->findChild<QPushButton*>(c.Button)->click();
        });
        // Marks the end of the log before the restore. The cases all write lines about the same
        // profile, so the checks below look just at the lines added after this point.
        const int lines = AppLogTexts().size();
        ASSERT_TRUE(Manager()->RunRestore(profile, archive));
        EXPECT_TRUE(archive->RestoreList.isEmpty()); // the job took its own copy
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(prompts, c.Typed.isEmpty() ? 1 : c.Typed.size()) << descriptions.join('|').toStdString();
        // The first box must not complain about a wrong password, and every later one must: i > 0
        // is false for the first description and true for those after it.
        for (qsizetype i = 0; i < descriptions.size(); ++i)
            EXPECT_EQ(descriptions.at(i).contains("password is wrong"), i > 0) << descriptions.at(i).toStdString();
        const QStringList added = AppLogTexts().mid(lines);
        // When no such line was added, value(0) gives an empty text instead of failing on the
        // index, and the comparison with the expected line then reports all added lines.
        const QString finished = added.filter("Restore finished: aes").value(0);
        if (c.Line)
            EXPECT_EQ(finished, QLatin1String(c.Line)) << added.join('\n').toStdString();
        else
            EXPECT_FALSE(finished.endsWith("[ABORTED]")) << finished.toStdString();
        if (c.Restored) {
            // Both trees are read back and compared in full, so names and contents have to match.
            // The difference is worked out for the message if they do not.
            EXPECT_TRUE(restoretest::ReadTree(P("out")) == restoretest::ReadTree(P("src")))
                << restoretest::TreeDiff(restoretest::ReadTree(P("out")), restoretest::ReadTree(P("src")));
        } else {
            EXPECT_TRUE(FilesBelow(P("out")).filter("large.bin").isEmpty());
        }
    }
}

// ---- the end of a job ---------------------------------------------------------------------------

// Reports every job's end as one whose thread raised an exception that escaped it (the starter's
// result 3); the job's own result stays as the thread left it.
class EscapingManager : public TZEVBJobManager {
public:
    using TZEVBJobManager::TZEVBJobManager;
    // Replaces a success alone; an aborted or failed job passes through with its own result. The
    // base class still does all the work of ending the job, so the test sees its real log lines,
    // sounds and balloons.
    void JobFinished(TJobInfo& job, int result) override
    {
        TZEVBJobManager::JobFinished(job, result == jrSuccess ? int(jrUnexpected) : result);
    }
};

TEST(RealJobsEnd, UnexpectedErrorLogsE1047YetPlaysTheSuccessSoundAndAnInformationBalloon)
{
    TZEVBProgramHarness h;
    // The hook has to be set before Start, which creates the job manager through it; the
    // dynamic_cast further down confirms that it was used. The hook gets no arguments, so the main
    // window is found among the top-level widgets.
    MainHooks().CreateJobManager = []() -> QObject* {
        auto* manager = new EscapingManager(GlobalBackupSetsManager());
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmMain*>(widget))
                manager->Window = window;
        return manager;
    };
    ASSERT_NE(h.Start(), nullptr);
    // A player on the path, and sounds that exist.
    QDir().mkpath(h.Root() + "/bin");
    // The script stands first on the path, so it is found before an installed player.
    // StartDetached is replaced below and runs nothing, so the script just has to exist and be
    // executable.
    QFile player(h.Root() + "/bin/aplay");
    ASSERT_TRUE(player.open(QIODevice::WriteOnly));
    player.write("#!/bin/sh\nexit 0\n");
    player.close();
    player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The path belongs to the whole test process, so the old value is kept and put back after the
    // job. Other tests start python3 and unzip through it.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", (h.Root() + "/bin:").toUtf8() + oldPath);
    // Empty files are enough, as nothing plays them; what counts is that the two paths exist.
    for (const char* name : {"after.wav", "error.wav"})
        QFile(h.Root() + "/" + name).open(QIODevice::WriteOnly);
    TZEVBWorkSettings* work = zevbmain::WorkSettings;
    work->SoundEnabled = true;
    // With the sound before a job switched off, the list of played files can hold nothing but the
    // sound at the end.
    work->SoundJobBeforeEnabled = false;
    work->SoundJobAfterPath = pf::WindowsPath(h.Root() + "/after.wav");
    work->SoundJobOnErrorPath = pf::WindowsPath(h.Root() + "/error.wav");
    zevbmain::ProgramSettings->optBallonPopup = true;
    QStringList played;
    // Notes the file name of the first argument and reports a successful start, so the test learns
    // which sound was chosen without making any noise.
    zevbmain::BackupSetsManager->StartDetached = [&](const QString&, const QStringList& arguments) {
        played << QFileInfo(arguments.value(0)).fileName();
        return true;
    };
    auto* manager = GlobalJobManager();
    ASSERT_NE(dynamic_cast<EscapingManager*>(manager), nullptr);
    // A scripted job takes the place of a real backup, so no source or target folder is needed and
    // the thread itself ends without an error.
    manager->ThreadFactory = [] { return new jobtest::ScriptedJob; };
    QSignalSpy balloons(manager, &TZEVBJobManager::BalloonShown);

    const QString file = IncludeTrailingBackslash(work->optProfilesPath) + "esc.xml";
    {
        TBackupSet set(file, TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-ESC";
        set.BackupFileName = "esc";
        ASSERT_TRUE(set.SaveProfile());
    }
    zevbmain::BackupSetsManager->ReloadProfiles();
    ASSERT_TRUE(manager->RunProfile(zevbmain::BackupSetsManager->FindProfileById("ID-ESC"), jiNormal, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }));
    qputenv("PATH", oldPath);

    const QStringList lines = AppLogTexts();
    // The two results part here. The log follows the result handed to JobFinished and shows E1047
    // and [ERROR], while the sound and the balloon follow the job's own result, still a success:
    // after.wav is played, not error.wav, and the balloon has kind 0.
    EXPECT_TRUE(lines.contains("esc: Unexpected error [E1047]")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Backup finished: esc [ERROR]"));
    EXPECT_EQ(played, QStringList({"after.wav"}));
    // An assertion and not an expectation, because the lines below index both entries.
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons.at(0).at(1).toString(), "Backup started: esc");
    EXPECT_EQ(balloons.at(1).at(1).toString(), "Backup finished: esc");
    EXPECT_EQ(balloons.at(1).at(2).toInt(), 0);
    EXPECT_TRUE(h.Exit());
}

TEST_F(RealJobsTest, TemporaryProfilesAreDeletedWhateverTheResult)
{
    // The back ends' password prompt is the dialog while the program runs.
    EXPECT_NE(dynamic_cast<TZEVBCompressorPasswordPrompt*>(CompressorPasswordPrompt().get()), nullptr);
    const QString temp = pf::NativePath(zevbmain::WorkSettings->TempFolder);
    // Atomic because the test thread sets it while the job thread polls it.
    std::atomic<bool> release{false};
    Manager()->ThreadFactory = [&] {
        auto* job = new jobtest::ScriptedJob;
        job->Body = [&](jobtest::ScriptedJob& j) {
            // Keeps the job alive until the test decides how it ends: setting release gives a
            // normal end, and aborting makes JobRunning false. The short sleep keeps the loop from
            // using a whole processor core.
            while (!release && j.JobRunning())
                QThread::msleep(2);
        };
        return job;
    };
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort);
        // Must be reset before each round. If it stayed true from the first one, the second job
        // could end at once and there would be nothing left to abort.
        release = false;
        const QString base = temp + "/tmpbackup_" + QString::number(abort);
        auto* profile = new TBackupSet(pf::WindowsPath(base + ".xml"), TBackupSet::cmNew);
        ASSERT_TRUE(profile->LoadProfileData());
        profile->BackupFileName = "tmpbackup";
        profile->ProfileID = "ID-TMP";
        ASSERT_TRUE(profile->SaveProfile());
        profile->TemporaryProfile = true;
        profile->OutsideArchive = true;
        // Shows that the file is there before the job starts; without this the check for its
        // deletion could pass on a file that never existed.
        ASSERT_TRUE(QFileInfo::exists(base + ".xml"));
        // Started directly with StartJob, since this profile was never put in the list. The test
        // neither deletes the profile nor uses its pointer after this call.
        ASSERT_TRUE(Manager()->StartJob(profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
        // The body is still waiting for release, so the job is sure to be listed here. value(0)
        // gives null for an empty list, which the assertion then catches.
        TJobInfo* job = List()->Jobs().value(0);
        ASSERT_NE(job, nullptr);
        const int lines = AppLogTexts().size();
        if (abort)
            List()->AbortJob(job, true);
        else
            release = true;
        ASSERT_TRUE(WaitIdle());
        const QStringList added = AppLogTexts().mid(lines);
        // A temporary profile is logged without its name: "Backup finished [SUCCESS]", where a
        // listed one gives "Backup finished: real [SUCCESS]".
        EXPECT_TRUE(added.contains(abort ? "Backup finished [ABORTED]" : "Backup finished [SUCCESS]"))
            << added.join('\n').toStdString();
        for (const char* ext : {".xml", ".prd", ".mcd", ".lck"})
            EXPECT_FALSE(QFileInfo::exists(base + ext)) << ext;
        // The log row outlives the job, so it must no longer point to the temporary profile.
        EXPECT_EQ(Manager()->RowOf(job)->Data.Object, nullptr);
    }
}

// Takes the place of the system's exit actions, so the test can ask for a shutdown without one
// taking place. It records each action in order and reports success.
class RecordingExit : public pf::IExitActionBackend {
public:
    bool Perform(pf::ExitAction action) override
    {
        Actions << int(action);
        return true;
    }
    QList<int> Actions;
};

TEST_F(RealJobsTest, TheProfilesExitModeRunsAfterTheLastJob)
{
    restoretest::MakeAwkwardTree(P("src"), 10);
    TBackupSet* first = MakeListed("first", [](TBackupSet& s) { s.ExitMode = exitShutDown; });
    TBackupSet* second = MakeListed("second");
    // Fetched again by id after the second profile was listed, so the test does not depend on the
    // pointer from before that.
    first = List()->FindProfileById("ID-first");
    ASSERT_TRUE(first && second);
    const auto old = pf::ExitActionBackend();
    auto exit = std::make_shared<RecordingExit>();
    pf::SetExitActionBackend(exit);
    int countdowns = 0;
    // Pressing btnNow spares the test the countdown. The counter shows that the question came up
    // once, not once for each job.
    H.OnDialog("TfrmTimer", [&](QDialog* d) {
        ++countdowns;
        d->findChild<QPushButton*>("btnNow")->click();
    });
    // Both jobs are started before any waiting, and just the first profile asks for a shutdown.
    // That wish has to be kept until the second job, which has no exit mode set by the test, is
    // done as well.
    ASSERT_TRUE(Manager()->RunProfile(first, jiNormal, true));
    ASSERT_TRUE(Manager()->RunProfile(second, jiNormal, true));
    ASSERT_TRUE(WaitIdle());
    // The exit action may come after the job list is empty, so it needs a wait of its own. The old
    // backend goes back in place only then; restored earlier, it would receive the shutdown
    // itself.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !exit->Actions.isEmpty(); }));
    pf::SetExitActionBackend(old);
    EXPECT_EQ(exit->Actions, QList<int>({int(pf::ExitAction::ShutDown)}));
    EXPECT_EQ(countdowns, 1);
    EXPECT_EQ(List()->ExitMode, exitShutDown);
}

// ---- the program on its own ----------------------------------------------------------------------

// A private home for zevbackup processes: its settings name the profiles and logs folders, and
// one zip profile "cmd" backs up "src" into "tgt".
class ProgramRun {
public:
    // Writes everything to disk before any process is started, because the zevbackup process
    // shares no memory with the test. The settings file has to lie below the folder that Start
    // passes as ZEVB_COMMON_DATA.
    explicit ProgramRun(int files)
    {
        for (const char* sub : {"common", "home", "profiles", "logs", "run", "tmp"})
            QDir().mkpath(Root + "/" + sub);
        // The XDG rules ask for a runtime folder that its owner alone can access, and Start passes
        // this one as XDG_RUNTIME_DIR.
        QFile::setPermissions(Root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        restoretest::MakeAwkwardTree(Root + "/src", files);
        const QString settings = Root + "/common/ZEV Soft/Zevarc 2008 Professional";
        QDir().mkpath(settings);
        QFile work(settings + "/worksettings.xml");
        EXPECT_TRUE(work.open(QIODevice::WriteOnly));
        work.write("<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" + W("profiles").toUtf8() +
                   "\\</optProfilesPath><optLogsPath>" + W("logs").toUtf8() + "\\</optLogsPath></ZEVBWorkSettings>");
        work.close();
        // Comes after close(), as it works on the settings file just written, which must be
        // complete on disk by then.
        EXPECT_TRUE(KeepServicePortsPrivate(settings + "/worksettings.xml"));
        TBackupSet set(W("profiles/cmd.xml"), TBackupSet::cmNew);
        EXPECT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-CMD";
        set.BackupFileName = "cmd";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(W("src"));
        set.SingleSourceBackup = true;
        set.SetTargetDir(W("tgt"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        EXPECT_TRUE(set.SaveProfile());
    }
    QString W(const QString& rel) const { return pf::WindowsPath(Root + "/" + rel); }

    // Starts zevbackup with the arguments in this home.
    void Start(QProcess& program, const QStringList& arguments) const
    {
        // Begins with the system environment, so the program still finds its tools and libraries,
        // and then points every folder for settings, data and temporary files into the private
        // home. Without these the run would work on the settings of the user who runs the tests.
        // The offscreen platform lets Qt run without a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", Root + "/home");
        env.insert("ZEVB_COMMON_DATA", Root + "/common");
        env.insert("XDG_CONFIG_HOME", Root + "/home/.config");
        env.insert("XDG_DATA_HOME", Root + "/home/.local/share");
        env.insert("XDG_RUNTIME_DIR", Root + "/run");
        env.insert("ZEVB_REGISTRY_ROOT", Root + "/home/registry");
        env.insert("TMPDIR", Root + "/tmp");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(TZEVBProgramHarness::ProgramPath(), arguments);
    }
    // Runs "cmd.xml -b -f" to its end; true when it ended by itself with exit code 0.
    bool RunBackup(QString* errors = nullptr) const
    {
        QProcess program;
        Start(program, {"cmd.xml", "-b", "-f"});
        if (!program.waitForStarted(10000))
            return false;
        const bool ended = program.waitForFinished(180000);
        // A run that hangs for three minutes is killed and waited for, so that no process is left
        // behind. It still counts as a failure, because ended stays false.
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        if (errors)
            *errors = QString::fromUtf8(program.readAllStandardError());
        return ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    }

    // Dir has to be declared before Root: members are initialised in the order of declaration, and
    // Root takes its value from Dir. The folder is removed with this object, so it must outlive
    // the processes that use it.
    QTemporaryDir Dir;
    QString Root = Dir.path();
};

TEST(RealJobsProgram, CommandLineBackupLeavesArchiveAndJobLogAndExits)
{
    ProgramRun run(200);
    QString errors;
    ASSERT_TRUE(run.RunBackup(&errors)) << errors.toStdString();
    const QStringList zips = ZipsBelow(run.Root + "/tgt");
    ASSERT_EQ(zips.size(), 1);
    // Every source file (and the profile's own record) is in the archive.
    QString error;
    // At least as many entries as source files, not exactly as many, because the archive also
    // holds a record of the profile.
    EXPECT_GE(ZipNames(zips.first(), QString(), &error).size(), FilesBelow(run.Root + "/src").size())
        << error.toStdString();
    // The job's own log in the logs folder.
    const QStringList logs = QDir(run.Root + "/logs").entryList({"*_pr*.txt"}, QDir::Files);
    ASSERT_FALSE(logs.isEmpty()) << QDir(run.Root + "/logs").entryList().join(' ').toStdString();
    QFile log(run.Root + "/logs/" + logs.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("cmd"));
}

TEST(RealJobsProgram, ARunKilledInTheMiddleLeavesTheNextRunWhole)
{
    // Many more files than in the test above, so that the run is still busy when its first archive
    // shows up in the target folder and can be caught in the middle.
    ProgramRun run(4000);
    QProcess program;
    run.Start(program, {"cmd.xml", "-b", "-f"});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Killed while the archive is being written.
    const bool writing = TZEVBProgramHarness::WaitFor(
        [&] { return !ZipsBelow(run.Root + "/tgt").isEmpty(); }, 60000);
    ASSERT_TRUE(writing);
    // If the program had already ended, the kill would hit nothing and the rest would merely test
    // two ordinary runs.
    ASSERT_EQ(program.state(), QProcess::Running);
    SignalChild(program, SIGKILL);
    program.waitForFinished();
    // Qt reports a process ended by a signal as CrashExit, which proves that the kill took effect
    // and the run did not end by itself.
    ASSERT_EQ(program.exitStatus(), QProcess::CrashExit);

    QString errors;
    // Runs in the same home with the same profile and target, so it has to cope with whatever the
    // killed process left there.
    ASSERT_TRUE(run.RunBackup(&errors)) << errors.toStdString();
    QStringList zips = ZipsBelow(run.Root + "/tgt");
    ASSERT_FALSE(zips.isEmpty());
    // The archive of the second run (the newest) is whole and holds every file.
    std::sort(zips.begin(), zips.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).lastModified() < QFileInfo(b).lastModified();
    });
    QString error;
    const QStringList names = ZipNames(zips.last(), QString(), &error);
    EXPECT_GE(names.size(), FilesBelow(run.Root + "/src").size()) << error.toStdString();
}

} // namespace

} // namespace jobmanager_real_test
