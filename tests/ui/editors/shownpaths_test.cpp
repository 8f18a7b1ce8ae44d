// Paths as a person reads them: POSIX in the progress window's current-file line and log, the
// log views, the profile wizard's summary and Support Information, for names with blanks,
// non-ASCII letters and deep folders; the stored forms keep the Windows form. Every message a
// user meets names the user's own paths (never a drive letter, a descriptor the program held or
// its hidden work folders) and the true cause.
#include "archivecopier.h"
#include "backupsetsmanager.h"
#include "editorrunners.h"
#include "framesyncitempreview.h"
#include "frmbackupprogress.h"
#include "frmproperties.h"
#include "frmsupport.h"
#include "main/listedprofile.h"
#include "programharness.h"
#include "testservers.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevgradientprogressbar.h"

#include "../../engine/jobs_backuprun_util.h"
#include "../../engine/jobs_testutil.h"

#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTreeView>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace shownpaths_test {

namespace pf = zevb::platform;

namespace {

// Absolute POSIX paths in UTF-8, so they must be read with QString::fromUtf8. The wizard test
// takes the second one by its index and derives its target folder from it, so that test's input
// changes if the order does.
const char* const kNames[] = {"/data/with blanks/file 1.txt", "/data/Ünïcödé €/naïve.txt",
                              "/data/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/deep.bin"};

TEST(ShownPaths, ProgressWindowShowsTheCurrentFileAndItsLogInPosixForm)
{
    TfrmBackupProgress window;
    TZEVLogTreeModel log;
    window.SetLogModel(&log);
    for (const char* name : kNames) {
        const QString posix = QString::fromUtf8(name);
        const QString windows = pf::WindowsPath(posix);
        // Without this guard the checks below would pass even if nothing converted anything: were
        // WindowsPath to return its input, the Windows and the POSIX form would be the same text.
        ASSERT_TRUE(windows.startsWith("C:\\")) << name;
        TZEVJobProgress progress;
        progress.CurrentItem = windows;
        window.ShowJobEvent(jeCurrentItem, progress, QString());
        EXPECT_EQ(window.findChild<QLabel*>("lblCurrentFile")->text(), posix);
        TZEVLogNode line;
        // The path stands in the middle of a line here, so the view has to convert it inside
        // running text, not just a string that is a path from end to end.
        line.Text = "Adding: " + windows;
        log.AppendNode(line);
        // The view shows the POSIX form; the record keeps what the job wrote.
        EXPECT_EQ(log.index(log.Count() - 1, 0).data().toString(), "Adding: " + posix);
        // The same model collects a line for each name, so the row to check is the last one, just
        // appended.
        EXPECT_EQ(log.Node(log.Count() - 1).Text, "Adding: " + windows);
    }
}

TEST(ShownPaths, WizardSummaryAndSupportInformationShowPosixPaths)
{
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    InstallProfileEditor();
    for (const QString& line : TfrmSupport::SupportLines()) {
        if (line.contains("folder:")) {
            // The ": /" demands an absolute path right after the label, and the ban on backslashes
            // covers the rest of the line, so a path converted only in part fails too.
            EXPECT_TRUE(line.contains(": /") && !line.contains('\\')) << line.toStdString();
        }
    }
    // Cuts the file name and puts the closing slash back: "/data/Ünïcödé €/naïve.txt" gives
    // "/data/Ünïcödé €/".
    const QString target = QString::fromUtf8(kNames[1]).section('/', 0, -2) + "/";
    QString summary;
    // Registered before NewProfile is called, as the handler has to be in place when the dialog
    // opens. It copies the summary out while the dialog exists and then rejects it, so nothing has
    // to be read from the form afterwards.
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
        auto* f = static_cast<TfrmProperties*>(d);
        // Typed in the Destination page as a person types it; the summary reads it back.
        d->findChild<QLineEdit*>("edTargetDir")->setText(target);
        f->RefreshSummary();
        EXPECT_EQ(f->WorkingCopy()->GetTargetDir(), pf::WindowsPath(target)); // stored in Windows form
        summary = d->findChild<QPlainTextEdit*>("memSummary")->toPlainText();
        d->reject();
    });
    TZEVBNewProfileResult made;
    DialogRunners().NewProfile(QString(), zvbdefs::bsBackup, false, made);
    // This check also proves that the handler ran: with no dialog the summary stays empty and the
    // search for the target fails, whereas the check for "C:\" alone would pass on empty text.
    EXPECT_TRUE(summary.contains(target)) << summary.toStdString();
    EXPECT_FALSE(summary.contains("C:\\")) << summary.toStdString();
    ASSERT_TRUE(h.Exit());
}

// ---- every message a user meets ---------------------------------------------------------------

// What in a shown text names a path the user never chose: a drive letter's form, a path through a
// descriptor the program held, a file by the program's hidden work folder or temporary folder it
// passed through (a line about the work folder itself names it).
QStringList PathsNeverChosen(const QString& text)
{
    // The letter before the colon must stand alone, at the start or after something other than a
    // letter or digit. "C:\data" and "(D:\x" match, while "abc:\" does not, because "b" comes
    // before the "c".
    static const QRegularExpression drive(QStringLiteral("(^|[^A-Za-z0-9])[A-Za-z]:\\\\"));
    // The slash at the end is what tells a file in the folder from the folder itself:
    // "/tmp/.zevbwork-12/a.zip" matches, and a line that ends in "/tmp/.zevbwork-12" does not.
    static const QRegularExpression through(QStringLiteral("(\\.zevbwork-|\\.zevdownload-|_zevbdtmp|_EXTR)[^/]*/"));
    QStringList found;
    if (drive.match(text).hasMatch())
        found << QStringLiteral("a drive letter's path");
    // Looked for with both kinds of slash, as a descriptor's path may reach the text either as it
    // is or after a conversion to the Windows form.
    if (text.contains(QLatin1String("/proc/self/fd")) || text.contains(QLatin1String("\\proc\\self\\fd")))
        found << QStringLiteral("a path through a held descriptor");
    if (const QRegularExpressionMatch m = through.match(text); m.hasMatch())
        found << QStringLiteral("a file by the program's folder ") + m.captured(1);
    // An empty list means the text passes. The caller joins the findings and compares them with an
    // empty string, so a failure prints what was found.
    return found;
}

// Makes the parent folders first, so callers may name a file in a folder that does not exist yet,
// and replaces an existing file. The file is closed on return, so its data is there for the job
// that follows. A failed open ends only this function; the caller goes on with the failure
// recorded.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so an archive of
// them stays about as large as the data, and that is what makes the small disks overflow.
QByteArray Noise(int size)
{
    QByteArray data(size, '\0');
    QRandomGenerator random(11);
    for (char& c : data)
        c = char(random.bounded(256));
    return data;
}

// The profile's job run in the program, as its progress window shows it when it ends: the log's
// lines and the total progress; the window closed again.
struct TShownRun {
    QStringList Lines;
    QString Total;
};

TShownRun RunInWindow(TBackupSet* profile)
{
    TShownRun shown;
    // Windows of earlier runs may still exist, so the widgets are noted before the job starts, and
    // only a progress window not among them counts as this run's.
    const QList<QWidget*> before = QApplication::allWidgets();
    if (!profile || !GlobalJobManager()->RunProfile(profile, zvbdefs::jiNormal, true)) {
        ADD_FAILURE() << "the job did not start";
        return shown;
    }
    TfrmBackupProgress* window = nullptr;
    // Both conditions are needed: the window alone may be there while the job still runs, and an
    // empty job list says nothing about which window to read. EXPECT is used because a fatal
    // assertion cannot stand in a function that returns a value.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor(
        [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (auto* p = qobject_cast<TfrmBackupProgress*>(w); p && !before.contains(w))
                    window = p;
            return window && zevbmain::BackupSetsManager->Jobs().isEmpty();
        },
        300000));
    // After a timeout with a window found, the reading below still goes on, so the log up to that
    // point appears in the failure.
    if (!window)
        return shown;
    // Delivers events still queued when the wait ended, so that they can reach the log and the
    // total before these are read.
    QCoreApplication::processEvents();
    const QAbstractItemModel* log = window->findChild<QTreeView*>(QStringLiteral("tvLog"))->model();
    // Reads the rows through the model's data, which gives the text as displayed, not the Windows
    // form kept in the record.
    for (int row = 0; row < log->rowCount(); ++row)
        shown.Lines << log->index(row, 0).data().toString();
    shown.Total = window->findChild<TZEVGradientProgressBar*>(QStringLiteral("pbTotal"))->Caption();
    // Clicked last, once the lines and the total are copied into the result, as the window need
    // not survive the click.
    if (auto* close = window->findChild<QPushButton*>(QStringLiteral("btnStop")))
        close->click();
    return shown;
}

// Each message of a case a user meets, as the window shows it: the archives' Delete, a job's
// line about a folder it was told to use, a download to a new folder on a full disk, a 7-Zip
// backup onto a full disk, the synchronisation preview's left-out names, the file viewer's
// caption of an archive's entry, a synchronisation that ends with errors. None names a path the
// user never chose; each names the user's folder and what happened in the program's words.
TEST(ShownPaths, EveryMessageNamesTheUsersOwnPathsAndTheTrueCause)
{
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    // Must be set before the first job runs: RunInWindow reads the window after the job list is
    // empty, so the window has to outlast its job.
    zevbmain::ProgramSettings->optJobProgressAutoRemove = false;
    const QString root = h.Root();
    struct TRow {
        const char* Name;
        // Runs the case and returns the lines the user would see. When the setup fails it returns
        // the reason as a line instead; that does not contain the expected text, so the row fails
        // and prints the reason.
        std::function<QStringList()> Shown;
        QStringList Said; // each in one of the lines shown
        bool NeedsRoot = false;
    };
    // Kept outside the rows because a row hands back only its lines. The preview row adds to it
    // and it is checked after the loop.
    QString tooNarrow; // the preview's lines that lost what tells them apart

    // The rows capture the locals by reference and run in this order. The order matters, since the
    // last row runs the profile that the preview row made.
    const std::vector<TRow> rows = {
        {"Archives > Delete keeps a file it did not write",
         [&] {
             TBackupSet* profile = MakeListedZipProfile("del", pf::WindowsPath(root + "/del/src"), pf::WindowsPath(root + "/del/tgt"));
             if (!profile || !profile->LoadProfileData())
                 return QStringList{"no profile"};
             TArchiveItem* archive = profile->GetArchiveItems()->Add();
             archive->FileName = QStringLiteral("Docs.zip");
             archive->AIType = zvbdefs::archZip;
             archive->StorageType = zvbdefs::storeCompress;
             archive->Managed = true;
             WriteFile(root + "/del/tgt/Docs.zip", "the archive");
             // The name is that of a volume of a split Docs.zip, so going by names alone it would
             // belong to the archive. Its content is plain text that no archiver wrote.
             WriteFile(root + "/del/tgt/Docs.z01", "the user's own file");
             // Empties the record of shown boxes, so that what is collected below comes from this
             // Delete alone.
             TZEVDialogQueue::Instance().Shown.clear();
             TZEVBDeleteArchiveParams params;
             TBackupSetManager::InitDeleteArchiveParams(params);
             params.Profile = profile;
             params.Archive = archive;
             params.Confirmed = 1;
             params.SaveProfile = 0;
             zevbmain::BackupSetManager->DeleteArchiveChain(params);
             QStringList shown;
             for (const TZEVDialogQueue::TShownBox& box : TZEVDialogQueue::Instance().Shown)
                 shown << box.Text;
             return shown;
         },
         {"Kept (not written by this program): " + root + "/del/tgt/Docs.z01"}},
        {"A job's folder behind another account's link",
         [&] {
             WriteFile(root + "/www/real/index.html", "a page");
             QDir().mkpath(root + "/linked");
             const QByteArray link = QFile::encodeName(root + "/linked/www");
             // lchown changes the owner of the link itself, where chown would follow it and change
             // the real folder. The new owner differs from root, under which this row runs, so the
             // link counts as another account's.
             if (::symlink(QFile::encodeName(root + "/www/real").constData(), link.constData()) != 0
                 || ::lchown(link.constData(), 65534, 65534) != 0)
                 return QStringList{"no link"};
             return RunInWindow(MakeListedZipProfile("linked", pf::WindowsPath(root + "/linked/www") + "\\",
                                                     pf::WindowsPath(root + "/linked/tgt")))
                 .Lines;
         },
         {"Cannot read directory " + root + "/linked/www/ (a link on its way belongs to another account)"},
         true},
        {"A download to a new folder on a full disk",
         [&] {
             const QString server = root + "/ftproot";
             WriteFile(server + "/arch/Big.zip", Noise(400000));
             testservers::TestServer ftp;
             if (!ftp.Start("ftpserver.py", testservers::FtpServerArgs(server, "plain", QString(), root + "/ftp.log")))
                 return QStringList{"no FTP server"};
             TBackupSet* profile = MakeListedZipProfile("ftp", pf::WindowsPath(root + "/src"), pf::WindowsPath(root + "/tgt"),
                                                        [&](TBackupSet& p) {
                                                            p.TargetLocationType = zvbdefs::locFTP;
                                                            p.FTPTargetDir = QStringLiteral("/arch");
                                                            TZEVFTPConnectionParams* c = p.GetTargetFTPConnectionParams();
                                                            c->Host = "127.0.0.1";
                                                            c->Port = ftp.Port;
                                                            c->UserName = "user";
                                                            c->SetPassword(QStringLiteral("Zq9-secret"));
                                                            c->ConnectTimeout = 20;
                                                            c->RetryCount = 0;
                                                            TArchiveItem* a = p.GetArchiveItems()->Add();
                                                            a->AIType = zvbdefs::archZip;
                                                            a->StorageType = zvbdefs::storeCompress;
                                                            a->FileName = QStringLiteral("Big.zip");
                                                        });
             if (!profile || !profile->LoadProfileData())
                 return QStringList{"no profile"};
             // The mount point has to exist before the disk is mounted on it. Only "full" is made,
             // not "full/new", so the download meets a folder that is not there yet.
             QDir().mkpath(root + "/full");
             // Holds 96 * 1024 = 98304 bytes, far less than the 400000 of Big.zip. The object
             // lives to the end of the row, so the disk is still there when the download writes to
             // it.
             const jobtest::SmallDisk disk(root + "/full", "size=96k");
             if (!disk.Error.empty())
                 return QStringList{QString::fromStdString(disk.Error)};
             QStringList lines;
             // Called with the copier's dialog when the download has finished: it copies the log's
             // lines and then presses the button, as no person is there to close the dialog.
             TArchiveCopier::OnFinishedHook() = [&lines](QWidget* dialog) {
                 const QAbstractItemModel* model = dialog->findChild<QTreeView*>(QStringLiteral("tvLog"))->model();
                 for (int row = 0; row < model->rowCount(); ++row)
                     lines << model->index(row, 0).data().toString();
                 dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
             };
             TArchiveCopier copier;
             copier.Controller = zevbmain::BackupSetManager;
             EXPECT_FALSE(copier.DownloadArchives(profile, pf::WindowsPath(root + "/full/new")));
             // The hook belongs to the class, not to this copier, and it refers to the local list
             // of lines. Left in place it would point to a variable that is gone once the row
             // returns.
             TArchiveCopier::OnFinishedHook() = nullptr;
             // Connections are dropped while the test server still exists; it goes out of scope
             // when the row returns.
             zevbmain::BackupSetManager->FTPManager()->DisconnectAll();
             return lines;
         },
         {"Cannot download /arch/Big.zip: Cannot write file \"" + root + "/full/new/Big.zip\": There is not enough space on the disk."},
         true},
        {"A 7-Zip backup onto a full disk",
         [&] {
             WriteFile(root + "/src7/noise.bin", Noise(400000));
             QDir().mkpath(root + "/full7");
             const jobtest::SmallDisk disk(root + "/full7", "size=96k");
             if (!disk.Error.empty())
                 return QStringList{QString::fromStdString(disk.Error)};
             return RunInWindow(MakeListedZipProfile("SMALL 7Z", pf::WindowsPath(root + "/src7"),
                                                     pf::WindowsPath(root + "/full7"), [](TBackupSet& s) {
                                                         // The helper makes a Zip profile, so the job type
                                                         // and the extension are both changed. The expected
                                                         // line then names "SMALL 7Z.7z", the profile's name
                                                         // with this extension.
                                                         s.JobType = zvbdefs::jt7Zip;
                                                         s.ArchiveExtension = "7z";
                                                     }))
                 .Lines;
         },
         {"[7z] Cannot create file: " + root + "/full7/SMALL 7Z.7z: There is not enough space on the disk. E5302:112"},
         true},
        {"The synchronisation preview's left-out names, shortened",
         [&] {
             // Long on purpose: a full path does not fit a frame 640 pixels wide, so the panel has
             // to shorten it.
             const QString deep = root + "/share/a folder of the old file server/projects from the years before/drafts";
             QDir().mkpath(deep);
             QDir().mkpath(root + "/mirror");
             for (int i = 1; i <= 3; ++i)
                 WriteFile(deep + QStringLiteral("/draft\\%1 (final version).txt").arg(i), "draft");
             TBackupSet* listed = MakeListedZipProfile("preview", pf::WindowsPath(root + "/share"), pf::WindowsPath(root + "/tgt"),
                                                       [&](TBackupSet& set) {
                                                           set.BackupSetType = zvbdefs::bsSync;
                                                           TBackupItem* item = set.GetBackupItem(0);
                                                           item->SetBIType(zvbdefs::biSync);
                                                           item->FolderParams()->SubFolders = true;
                                                           item->FolderParams2()->SetPath(pf::WindowsPath(root + "/mirror"));
                                                       });
             if (!listed)
                 return QStringList{"no profile"};
             // Opened anew from the profile's file, so the preview works on the settings as saved
             // and not on the object set up above.
             TBackupSet opened(listed->FileName, TBackupSet::cmLoad);
             if (!opened.LoadProfileData() || opened.GetBackupItems()->Count() != 1)
                 return QStringList{"no pair"};
             TframeSyncItemPreview frame;
             frame.resize(640, 480);
             // Sized and shown before the scan, so the panel has a real width when its lines are
             // shortened.
             frame.show();
             frame.SetAutoUpdate(true);
             frame.ShowItem(&opened, opened.GetBackupItem(0), true);
             // Not scanning is also true before the first scan begins, so the count must have
             // risen as well.
             TZEVBProgramHarness::WaitFor([&] { return frame.ScanCount() > 0 && !frame.Scanning(); }, 60000);
             QCoreApplication::processEvents();
             auto* panel = frame.findChild<QLabel*>(QStringLiteral("pnlErrorMsg"));
             QStringList lines = panel ? panel->text().split(QLatin1Char('\n')) : QStringList();
             TZEVBProgramHarness::SaveScreen(&frame, QStringLiteral("frameSyncItemPreview_leftout_elided"));
             // Each line of a left-out name still says which one, within the panel.
             for (int i = 1; i <= 3; ++i)
                 if (lines.filter(QStringLiteral("draft\\%1 (final version).txt").arg(i)).size() != 1)
                     tooNarrow += QStringLiteral("draft %1 not told apart: ").arg(i) + lines.join(QLatin1Char('|')) + QLatin1Char('\n');
             // Measured in the panel's own font, as the number of characters does not tell how
             // wide a line is.
             for (const QString& line : std::as_const(lines))
                 if (panel && panel->fontMetrics().horizontalAdvance(line) > panel->width())
                     tooNarrow += QStringLiteral("wider than the panel: ") + line + QLatin1Char('\n');
             return lines;
         },
         {"Not synchronized: 3"}},
        {"The file viewer's caption of an archive's entry",
         [&] {
             WriteFile(root + "/notes/docs/notes with spaces.txt", "some notes");
             TBackupSet* profile =
                 MakeListedZipProfile("Notes", pf::WindowsPath(root + "/notes"), pf::WindowsPath(root + "/notestgt"));
             const TShownRun run = RunInWindow(profile);
             // Fetched again by its id after the run and then loaded, so the archive list includes
             // what the job has just written.
             profile = zevbmain::BackupSetsManager->FindProfileById("ID-Notes");
             if (!profile || !profile->LoadProfileData() || profile->GetArchiveItems()->Count() != 1)
                 return run.Lines + QStringList{"no archive"};
             TArchiveItem* archive = profile->GetArchiveItem(0);
             QString stored;
             {
                 // The entry's path is taken from the archive's catalog rather than put together
                 // here, so the viewer gets it exactly as stored. The inner block ends the
                 // holder's life before the viewer opens.
                 jobtest::ControllerHolder holder;
                 for (const QString& path : jobtest::CatalogPathsOf(holder, profile, archive, true))
                     if (path.endsWith(QLatin1String("notes with spaces.txt")))
                         stored = path;
             }
             // Remains in the result when the viewer never opens, so the failure says so.
             QString caption = QStringLiteral("not shown");
             h.OnDialog(QStringLiteral("frmViewer"), [&](QDialog* d) {
                 caption = d->windowTitle();
                 d->reject();
             });
             zevbmain::BackupSetManager->ViewArchivedFile(profile, archive, stored);
             // The handler refers to the local caption, so it is taken out before the row returns.
             h.OnDialog(QStringLiteral("frmViewer"), nullptr);
             return QStringList{caption};
         },
         {"View Notes.zip: docs/notes with spaces.txt"}},
        {"A synchronisation that ends with errors",
         [&] {
             // The profile made by the preview row, whose three draft files still lie in the
             // source folder. They are the names this synchronisation has to report.
             TBackupSet* profile = zevbmain::BackupSetsManager->FindProfileById("ID-preview");
             const TShownRun run = RunInWindow(profile);
             // The total is appended to the log's lines, so the final loop can search for both
             // expected texts in one list.
             return run.Lines + QStringList{run.Total};
         },
         {"Total Progress 100%", "rename it, or exclude it in the filters"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Another account's link and a small disk mounted need root.
        if (row.NeedsRoot && ::geteuid() != 0)
            continue;
        const QStringList shown = row.Shown();
        const QString all = shown.join(QLatin1Char('\n'));
        for (const QString& line : shown)
            EXPECT_EQ(PathsNeverChosen(line).join(", ").toStdString(), "") << line.toStdString();
        // A part of a line is enough, so an expected text need not repeat a whole message. The
        // check is not fatal, so one failing row does not keep the later ones from running.
        for (const QString& said : row.Said)
            EXPECT_FALSE(shown.filter(said).isEmpty()) << said.toStdString() << "\nshown:\n" << all.toStdString();
    }
    EXPECT_EQ(tooNarrow.toStdString(), "");
    ASSERT_TRUE(h.Exit());
}

} // namespace

} // namespace shownpaths_test
