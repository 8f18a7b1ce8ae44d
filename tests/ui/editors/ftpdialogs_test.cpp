// The FTP browser, test, advanced settings and connection dialogs against the test FTP server,
// in the running program.
#include "programharness.h"
#include "dialogrunners.h"
#include "editorrunners.h"
#include "frmbackupitem.h"
#include "frmftpbrowser.h"
#include "frmproperties.h"
#include "propertiespage.h"
#include "zevwizard.h"
#include "zevnavpane.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "testservers.h"
#include "zevbuttonedit.h"
#include "zevdialogqueue.h"
#include "zevvirtualtrees.h"

#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevftpdefs.h"
#include "platform/paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ftpdialogs_test {

namespace pf = zevb::platform;

namespace {

// The dialogs block their caller until closed, so a test registers a handler with H.OnDialog under
// the dialog's name first and then calls the runner that opens it. The handler does the user's
// part and must close the dialog, or the call does not return. Handlers capture locals by
// reference, so those locals have to outlive the runner call. Starting the server is left to each
// test, as some need none and others prepare files or certificates first.
class FTPDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // started program or a temporary folder.
        ASSERT_TRUE(H.Start() != nullptr);
        InstallSourceDialogs();
        ASSERT_TRUE(Root.isValid());
        // The process id keeps test processes running side by side from writing into one record.
        Record = Root.path() + "/../rec-" + QString::number(QCoreApplication::applicationPid()) + ".log";
    }

    // Serves Root/srv in the given mode, with extra appended to the script's arguments. Wrap the
    // call in ASSERT_TRUE: Fill reads Server.Port afterwards. The Certs path is passed in each
    // mode, but the certificates have to be made by the test before it starts a TLS server.
    bool StartServer(const QString& mode = "plain", const QStringList& extra = {})
    {
        // mkpath also succeeds on an existing folder, so a test may put files there before the
        // start, and TestFailures can remove the whole tree between two starts.
        QDir().mkpath(Root.path() + "/srv");
        return Server.Start("ftpserver.py", testservers::FtpServerArgs(Root.path() + "/srv", mode, Certs.path(),
                                                                        Record, extra));
    }

    // Call it after StartServer, since the port is copied here and does not follow a later
    // restart. The password goes through SetPassword because the record keeps it in encoded form,
    // not as clear text.
    void Fill(TZEVFTPConnectionParams& p, const QString& password = "Zq9-secret")
    {
        p.Host = "127.0.0.1";
        p.Port = Server.Port;
        p.UserName = "user";
        p.SetPassword(password);
    }

    // The FTP test through the program's runner, answering the folder question with folder
    // (empty: Cancel). The browser's log, or nothing when no browser opened.
    QString RunTest(TZEVFTPConnectionParams& params, const QString& folder, bool answer = true,
                    const QString& screen = QString())
    {
        // Both handlers are registered before FTPTest, which opens the dialogs from inside the
        // call. Cancel is chosen by answer being false; an empty folder with answer true is still
        // typed in and accepted.
        H.OnDialog("InputQuery", [&](QDialog* d) {
            if (!answer) {
                d->reject();
                return;
            }
            d->findChild<QLineEdit*>("edtInputQuery")->setText(folder);
            d->accept();
        });
        // Filled by the browser's handler, so it stays empty when that dialog never appears.
        QString log;
        H.OnDialog("TfrmFTPBrowser", [&](QDialog* d) {
            auto* browser = static_cast<TfrmFTPBrowser*>(d);
            // The summary reads "[OK] FTP test passed" or "[FAILED] FTP test failed", and this
            // fragment matches both, so the wait ends on either outcome. The log is copied after
            // the browser is idle as well, so that no late line is missed.
            TZEVBProgramHarness::WaitFor([&] { return browser->LogText().contains("] FTP test "); }, 60000);
            TZEVBProgramHarness::WaitFor([&] { return !browser->Busy(); });
            log = browser->LogText();
            if (!screen.isEmpty())
                TZEVBProgramHarness::SaveScreen(d, screen);
            // A finished test leaves nothing to choose: btnOk is hidden and btnCancel becomes the
            // way out. Clicking it lets FTPTest return.
            EXPECT_EQ(d->findChild<QPushButton*>("btnCancel")->text(), "Close");
            EXPECT_FALSE(d->findChild<QPushButton*>("btnOk")->isVisible());
            d->findChild<QPushButton*>("btnCancel")->click();
        });
        // "/proposed" is the folder offered in the question; the handler above overwrites it
        // before accepting.
        DialogRunners().FTPTest(&params, "/proposed");
        return log;
    }

    // The test's own lines: everything in brackets, the test folder's number made "N".
    static QStringList TestLines(const QString& log)
    {
        // Protocol lines such as "Command: PASS *****" do not begin with a bracket and are
        // dropped, which leaves the steps and the summary in their logged order.
        QStringList lines;
        for (QString line : log.split('\n'))
            if (line.startsWith('[')) {
                // "[OK] Directory created ftptestdir42" becomes "[OK] Directory created
                // ftptestdirN", so lists can be compared although the number differs from run to
                // run.
                line.replace(QRegularExpression("ftptestdir\\d+"), "ftptestdirN");
                // Cuts from the first " - " to the end of the line. The reason for a failure
                // follows there, and its wording is not part of the comparison.
                line.replace(QRegularExpression(" - .*$"), " - ...");
                lines << line;
            }
        return lines;
    }

    // Files and folders at every depth under srv, as paths relative to it; srv itself is not
    // listed, so an empty list means the server's root is empty. Sorted because QDirIterator
    // promises no order.
    QStringList ServerFiles() const
    {
        QStringList names;
        QDirIterator it(Root.path() + "/srv", QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(Root.path() + "/srv").relativeFilePath(it.next());
        names.sort();
        return names;
    }

    // The local side of the cleanup check: files of the FTP test in the program's temp folder. It
    // matches by prefix, so a file left there by an earlier run counts too.
    QStringList TempTestFiles() const
    {
        return QDir(pf::NativePath(GetTempDirectory())).entryList({"ftptestfile*"}, QDir::Files);
    }

    // Oldest box first, so last() is the newest. A test that must see just the boxes of one step
    // clears the dialog queue's Shown list before that step.
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& box : H.Boxes())
            texts << box.Text;
        return texts;
    }

    // Members are destroyed in reverse order: Server goes before the temporary folders it serves
    // from, and the harness goes last.
    TZEVBProgramHarness H;
    QTemporaryDir Root, Certs;
    QString Record;
    testservers::TestServer Server;
};

// The lines are compared as a whole list, so a missing, extra or reordered step fails the test as
// surely as a failed one.
TEST_F(FTPDialogs, TestPassesAndLeavesNothingBehind)
{
    ASSERT_TRUE(StartServer());
    TZEVFTPConnectionParams params;
    Fill(params);
    const QString log = RunTest(params, "/", true, "frmFTPBrowser_test");
    EXPECT_EQ(TestLines(log), QStringList({"[OK] Connected to 127.0.0.1", "[OK] Directory created ftptestdirN",
                                           "[OK] Current directory is /ftptestdirN",
                                           "[OK] File uploaded ftptestfile.txt",
                                           "[OK] File downloaded ftptestfile.txt", "[OK] File deleted ftptestfile.txt",
                                           "[OK] Directory deleted ftptestdirN", "[OK] FTP test passed"}))
        << log.toStdString();
    // The protocol lines come first, the password never in the clear.
    EXPECT_TRUE(log.contains("Command: PASS *****")) << log.toStdString();
    EXPECT_FALSE(log.contains("Zq9-secret"));
    // Holds when the record is missing or has text in it; it fails on a record that exists but is
    // empty.
    EXPECT_FALSE(QFile::exists(Record) && testservers::ReadLines(Record).join('\n').isEmpty());
    EXPECT_TRUE(BoxTexts().contains("FTP test passed."));
    // The uploaded file and its folder have to be gone from the server, and the local copies from
    // the temp folder.
    EXPECT_EQ(ServerFiles(), QStringList());
    EXPECT_EQ(TempTestFiles(), QStringList());
    // The test connection was not kept in the pool.
    EXPECT_EQ(GlobalBackupSetManager()->FTPManager()->Count(), 0);
}

TEST_F(FTPDialogs, TestFailures)
{
    // One failure: the server arguments that provoke it, the folder typed into the question, and
    // the normalised lines expected in the log.
    struct Case {
        const char* name;
        QStringList extra;
        QString folder;
        QStringList lines;
    };
    // The cases stop at different depths. A missing folder ends the test before anything is
    // created, a refused RMD fails at the last cleanup step, and a refused RETR fails in the
    // middle while the file and folder are still deleted afterwards. The text is compared letter
    // for letter, spelling included, and "/missing" is logged with a slash at its end.
    const QList<Case> cases = {
        {"missing folder", {}, "/missing",
         {"[OK] Connected to 127.0.0.1", "[FAILED] Cannot change directory to /missing/ - ...",
          "[FAILED] FTP test failed"}},
        {"RMD refused", {"--no-rmd"}, "/",
         {"[OK] Connected to 127.0.0.1", "[OK] Directory created ftptestdirN", "[OK] Current directory is /ftptestdirN",
          "[OK] File uploaded ftptestfile.txt", "[OK] File downloaded ftptestfile.txt",
          "[OK] File deleted ftptestfile.txt", "[FAILED] Failed to delete direcotory ftptestdirN - ...",
          "[FAILED] FTP test failed"}},
        {"RETR refused", {"--download-faults", "refuse"}, "/",
         {"[OK] Connected to 127.0.0.1", "[OK] Directory created ftptestdirN", "[OK] Current directory is /ftptestdirN",
          "[OK] File uploaded ftptestfile.txt", "[FAILED] Failed to download ftptestfile.txt - ...",
          "[OK] File deleted ftptestfile.txt", "[OK] Directory deleted ftptestdirN", "[FAILED] FTP test failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the old server stops before its tree is removed, then StartServer
        // makes an empty srv and starts with this case's arguments. The parameters are filled
        // after that, to pick up the new port.
        Server.Stop();
        QDir(Root.path() + "/srv").removeRecursively();
        ASSERT_TRUE(StartServer("plain", c.extra));
        TZEVFTPConnectionParams params;
        Fill(params);
        // Without this, the "FTP test failed." box of the previous case would satisfy the check
        // below.
        TZEVDialogQueue::Instance().Shown.clear();
        const QString log = RunTest(params, c.folder);
        EXPECT_EQ(TestLines(log), c.lines) << log.toStdString();
        EXPECT_TRUE(BoxTexts().contains("FTP test failed.")) << BoxTexts().join('|').toStdString();
        EXPECT_EQ(TempTestFiles(), QStringList());
        // With RMD refused the test folder cannot be removed, so that case necessarily leaves it
        // on the server.
        if (QString(c.name) != "RMD refused") {
            EXPECT_EQ(ServerFiles(), QStringList()); // nothing made, or all of it removed
        }
    }
}

TEST_F(FTPDialogs, CertificateOfAnotherAuthorityFailsTheTest)
{
    // The certificates must exist before the server starts in explicit mode, since it is given
    // their folder.
    ASSERT_TRUE(testservers::MakeCertificates(Certs.path()));
    ASSERT_TRUE(StartServer("explicit"));
    // Trusts an authority that did not sign the server's certificate, so the TLS handshake has to
    // fail on the client's side.
    GlobalWorkSettings()->optTLSCAFile = Certs.path() + "/other-ca.pem";
    TZEVFTPConnectionParams params;
    Fill(params);
    params.SSLMethod = zevFTPTLSV1;
    const QString log = RunTest(params, "/");
    const QStringList lines = TestLines(log);
    // Two lines mean that the test gave up at the connection: one failure and the summary, with no
    // step in between. Fatal, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 2) << log.toStdString();
    EXPECT_TRUE(lines[0].startsWith("[FAILED] ")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "[FAILED] FTP test failed");
    EXPECT_TRUE(log.contains("certificate", Qt::CaseInsensitive)) << log.toStdString();
    // Never fell back to plain FTP: no login was sent.
    EXPECT_FALSE(testservers::ReadLines(Record).join('\n').contains("PASS"));
    EXPECT_EQ(ServerFiles(), QStringList());

    // With the right authority the same server passes.
    GlobalWorkSettings()->optTLSCAFile = Certs.path() + "/ca.pem";
    EXPECT_EQ(TestLines(RunTest(params, "/")).last(), "[OK] FTP test passed");
}

TEST_F(FTPDialogs, CancelledFolderQuestionOpensNoBrowser)
{
    // The server runs although nothing should reach it: an empty record then shows that no
    // connection was tried, not that none was possible.
    ASSERT_TRUE(StartServer());
    TZEVFTPConnectionParams params;
    Fill(params);
    bool opened = false;
    H.OnDialog("InputQuery", [](QDialog* d) { d->reject(); });
    // Rejecting here lets an unexpected browser show up as a failed check instead of holding the
    // test in an open dialog.
    H.OnDialog("TfrmFTPBrowser", [&](QDialog* d) {
        opened = true;
        d->reject();
    });
    DialogRunners().FTPTest(&params, "/");
    EXPECT_FALSE(opened);
    EXPECT_TRUE(testservers::ReadLines(Record).isEmpty());
}

// Runs body on the browser once it has connected and listed its root; the dialog closes after it.
void WithBrowser(TZEVBProgramHarness& h, TZEVFTPConnectionParams& params, const QString& start, bool fileMode,
                 const std::function<void(TfrmFTPBrowser*)>& body)
{
    // Guards against an empty pass: if the browser never opens, the checks in body never run, and
    // this flag is what fails the test.
    bool ran = false;
    h.OnDialog("TfrmFTPBrowser", [&](QDialog* d) {
        auto* browser = static_cast<TfrmFTPBrowser*>(d);
        TZEVBProgramHarness::WaitFor([&] { return browser->Tree()->Model()->TopLevelCount() > 0 && !browser->Busy(); });
        ran = true;
        body(browser);
        // The body may have closed the browser itself, as the throttled listing test does. An
        // ASSERT that fails in the body returns from the body alone, so this line still closes the
        // dialog then.
        if (browser->isVisible())
            browser->reject();
    });
    TfrmFTPBrowser browser;
    browser.Execute(&params, start, fileMode);
    EXPECT_TRUE(ran);
}

// Looks at direct children only, by exact caption, and gives the first match. A null node gives
// null, so the result of one lookup can be passed into the next.
TZEVTreeNode* ChildNamed(TZEVTreeNode* node, const QString& name)
{
    for (int i = 0; node && i < node->ChildCount(); ++i)
        if (node->Child(i)->Data.Caption == name)
            return node->Child(i);
    return nullptr;
}

TEST_F(FTPDialogs, BrowserListsLazilyMakesAndDeletes)
{
    ASSERT_TRUE(StartServer());
    // Written straight into the served folder, so the browser meets them as files that were
    // already on the server.
    QDir().mkpath(Root.path() + "/srv/a/b");
    QDir().mkpath(Root.path() + "/srv/docs");
    QFile f(Root.path() + "/srv/a/report.pdf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Seven digits make the size column show two thousands separators: 1234567 bytes appear as
    // "1,234,567".
    f.write(QByteArray(1234567, 'x'));
    f.close();
    TZEVFTPConnectionParams params;
    Fill(params);

    WithBrowser(H, params, "/docs", true, [&](TfrmFTPBrowser* browser) {
    TZEVVirtualTree* tree = browser->Tree();
    TZEVTreeNode* root = tree->Model()->TopLevel(0);
    EXPECT_EQ(root->Data.Caption, "127.0.0.1/");
    TZEVTreeNode* a = ChildNamed(root, "a");
    ASSERT_NE(a, nullptr);
    // Not read yet: one placeholder child.
    ASSERT_EQ(a->ChildCount(), 1);
    EXPECT_EQ(a->Child(0)->Data.Caption, "Scanning...");
    tree->expand(tree->Model()->IndexOf(a));
    // Waiting for idle alone could succeed before the listing has begun, so the wait also asks for
    // a file that the listing must bring.
    TZEVBProgramHarness::WaitFor([&] { return !browser->Busy() && ChildNamed(a, "report.pdf"); });
    TZEVTreeNode* report = ChildNamed(a, "report.pdf");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(tree->Model()->CellText(report, 1), "1,234,567");
    EXPECT_FALSE(tree->Model()->CellText(report, 2).isEmpty());
    EXPECT_NE(ChildNamed(a, "b"), nullptr);
    EXPECT_EQ(ChildNamed(a, "Scanning..."), nullptr);
    // File mode: a click on the root changes nothing; on a file it takes its path.
    tree->SetFocusedNode(root);
    browser->tvFTPBrowserClick();
    EXPECT_EQ(browser->Path(), "/docs");
    tree->SetFocusedNode(report);
    browser->tvFTPBrowserClick();
    EXPECT_EQ(browser->Path(), "/a/report.pdf");
    TZEVBProgramHarness::SaveScreen(browser, "frmFTPBrowser");

    // "a/b/c" made below the root in one step.
    tree->SetFocusedNode(root);
    // None of the three levels exists yet, so one entry has to create all of them. The name is
    // taken relative to the focused node, here the root.
    H.OnDialog("InputQuery", [](QDialog* d) {
        d->findChild<QLineEdit*>("edtInputQuery")->setText("x/y/z");
        d->accept();
    });
    browser->menuMakeNewDirectoryClick();
    EXPECT_TRUE(QFileInfo(Root.path() + "/srv/x/y/z").isDir());
    // The root is fetched again and not reused, because a refresh after the change may have
    // rebuilt the tree and left old node pointers dangling.
    root = tree->Model()->TopLevel(0);
    EXPECT_NE(ChildNamed(root, "x"), nullptr);

    // The folder a is deleted with its contents after the question (and the not-empty one).
    a = ChildNamed(root, "a");
    tree->SetFocusedNode(a);
    // Both answers are queued before the click, because the boxes come up while
    // menuDeleteDirectoryClick is still running.
    H.QueueAnswer(mrYes);
    H.QueueAnswer(mrYes);
    TZEVDialogQueue::Instance().Shown.clear();
    browser->menuDeleteDirectoryClick();
    EXPECT_FALSE(QFileInfo::exists(Root.path() + "/srv/a"));
    EXPECT_TRUE(BoxTexts().contains("Are you sure you want to delete the directory /a and all its contents?"))
        << BoxTexts().join('|').toStdString();
    EXPECT_EQ(ChildNamed(tree->Model()->TopLevel(0), "a"), nullptr);
    // The root is never deleted.
    tree->SetFocusedNode(tree->Model()->TopLevel(0));
    browser->menuDeleteDirectoryClick();
    EXPECT_EQ(BoxTexts().last(), "Cannot delete root directory!");
    });
    // A browse connection stays in the pool.
    EXPECT_EQ(GlobalBackupSetManager()->FTPManager()->Count(), 1);
}

TEST_F(FTPDialogs, FolderModeRootClickGivesSlashAndRunnerReturnsThePath)
{
    ASSERT_TRUE(StartServer());
    QDir().mkpath(Root.path() + "/srv/backups");
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(Root.path() + "/srv/file.txt").open(QIODevice::WriteOnly);
    TZEVFTPConnectionParams params;
    Fill(params);
    H.OnDialog("TfrmFTPBrowser", [&](QDialog* d) {
        auto* browser = static_cast<TfrmFTPBrowser*>(d);
        TZEVBProgramHarness::WaitFor([&] { return browser->Tree()->Model()->TopLevelCount() > 0 && !browser->Busy(); });
        TZEVTreeNode* root = browser->Tree()->Model()->TopLevel(0);
        EXPECT_EQ(ChildNamed(root, "file.txt"), nullptr); // folders only
        // Unlike file mode, folder mode accepts the root as a choice, so the path changes from
        // "/start" to "/".
        browser->Tree()->SetFocusedNode(root);
        browser->tvFTPBrowserClick();
        EXPECT_EQ(browser->Path(), "/");
        browser->Tree()->SetFocusedNode(ChildNamed(root, "backups"));
        browser->tvFTPBrowserClick();
        d->findChild<QPushButton*>("btnOk")->click();
    });
    QString folder = "/start";
    // The runner returns 1 for OK and writes the chosen path over the start folder, so folder is
    // both input and output.
    EXPECT_EQ(DialogRunners().FTPBrowse(&params, folder, false), 1);
    EXPECT_EQ(folder, "/backups");
}

TEST_F(FTPDialogs, ThrottledListingCancelledStopsAtOnce)
{
    QDir().mkpath(Root.path() + "/srv/big");
    // Four hundred long names make the listing of "big" large, while the root holds a single entry
    // and still opens quickly under the throttle.
    for (int i = 0; i < 400; ++i)
        QFile(Root.path() + QString("/srv/big/file-with-a-long-name-%1.dat").arg(i)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(StartServer("plain", {"--throttle", "200"})); // the listing takes minutes
    TZEVFTPConnectionParams params;
    Fill(params);
    WithBrowser(H, params, "/", true, [&](TfrmFTPBrowser* browser) {
    TZEVTreeNode* big = ChildNamed(browser->Tree()->Model()->TopLevel(0), "big");
    ASSERT_NE(big, nullptr);
    // Counts timer events to show that the event loop keeps turning. At 50 ms a tick, the 1500 ms
    // before the cancel allow about 30, so the limit of 10 leaves room for a slow machine.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer clock;
    // Armed before the expand, which may not return until the listing has ended. Its lambda uses
    // clock by reference, so the body must not return before it has fired; the wait for the window
    // to close sees to that.
    QTimer::singleShot(1500, browser, [&] {
        EXPECT_TRUE(browser->Busy());
        browser->findChild<QPushButton*>("btnCancel")->click();
        // Started once the click's own handlers have returned, so the limit below covers the time
        // from there until the window is seen closed.
        clock.start();
    });
    browser->Tree()->expand(browser->Tree()->Model()->IndexOf(big));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return !browser->isVisible(); }, 30000));
    // The window kept serving events during the listing, and closed well before it could end.
    EXPECT_GT(ticks, 10);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(browser->result(), QDialog::Rejected);
    });
}

TEST_F(FTPDialogs, AdvancedSettingsLockAndStore)
{
    TZEVFTPConnectionParams params;
    // With its own proxy switched on and SSL in use, the dependent fields would normally be
    // enabled, as the unlocked run below shows for edtProxyPort. Finding them disabled therefore
    // proves the lock and not a switched-off option.
    params.SSLMethod = zevFTPSSLV3;
    params.ProxyUseGlobal = false;
    params.ProxyEnabled = true;
    params.EngineID = 7;
    bool seen = false;
    H.OnDialog("TfrmFTPProxy", [&](QDialog* d) {
        seen = true;
        for (const char* name : {"rbFTPEngineV1", "rbFTPEngineV2", "edtConnectTimeout", "cbTransferModeUseGlobal",
                                 "rbPassive", "cbProxyUseGlobal", "cbProxyEnabled", "edtProxyHost", "edtProxyPort",
                                 "cboProxyType", "rbCharsetAutodetect", "cbUseSSL", "cboSSLMethod", "cbSSLOnData"})
            EXPECT_FALSE(d->findChild<QWidget*>(name)->isEnabled()) << name;
        TZEVBProgramHarness::SaveScreen(d, "frmFTPProxy_locked");
        d->reject();
    });
    // The second argument locks the dialog. Rejecting it gives 2, accepting it gives 1.
    EXPECT_EQ(DialogRunners().FTPAdvanced(&params, true), 2);
    EXPECT_TRUE(seen);

    H.OnDialog("TfrmFTPProxy", [&](QDialog* d) {
        EXPECT_TRUE(d->findChild<QRadioButton*>("rbFTPEngineV1")->isChecked()); // 7 shows the default
        EXPECT_EQ(d->findChild<QComboBox*>("cboSSLMethod")->currentText(), "SSL v3");
        EXPECT_TRUE(d->findChild<QWidget*>("edtProxyPort")->isEnabled());
        // Input that is no number must not stop the dialog from closing: the port "x" is stored as
        // 8080 and the empty timeout as 0.
        d->findChild<QLineEdit*>("edtProxyPort")->setText("x");
        d->findChild<QLineEdit*>("edtConnectTimeout")->setText("");
        d->findChild<QLineEdit*>("edtProxyPassword")->setText("proxy-secret");
        // The box starts ticked because the parameters carry SSL v3, so one click switches SSL
        // off. That disables the method list and stores zevFTPSSLNone, whatever the list still
        // shows.
        d->findChild<QCheckBox*>("cbUseSSL")->click();
        EXPECT_FALSE(d->findChild<QWidget*>("cboSSLMethod")->isEnabled());
        d->findChild<QTabWidget*>("pcFTPProxy")->setCurrentIndex(1);
        TZEVBProgramHarness::SaveScreen(d, "frmFTPProxy");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_EQ(DialogRunners().FTPAdvanced(&params, false), 1);
    EXPECT_EQ(params.ProxyPort, 8080);
    EXPECT_EQ(params.ConnectTimeout, 0);
    // The engine shown as the default is what gets stored, so opening and accepting the dialog
    // turns the unknown 7 into 1.
    EXPECT_EQ(params.EngineID, 1);
    EXPECT_EQ(params.SSLMethod, zevFTPSSLNone);
    EXPECT_EQ(params.GetProxyPassword(), "proxy-secret");
    EXPECT_NE(params.ProxyPasswordEnc, QByteArray("proxy-secret"));
}

TEST_F(FTPDialogs, JobCredentialsThroughTheConnectionDialog)
{
    ASSERT_TRUE(StartServer());
    TZEVFTPConnectionParams params;
    H.OnDialog("TfrmFTPConnection", [&](QDialog* d) {
        EXPECT_EQ(d->findChild<QComboBox*>("cboFTPServer")->currentText(), "Custom...");
        d->findChild<QLineEdit*>("edtFTPHost")->setText("127.0.0.1");
        // Text that is no number falls back to 21, the standard FTP control port.
        d->findChild<QLineEdit*>("edtFTPPort")->setText("no number");
        d->findChild<QLineEdit*>("edtFTPUser")->setText("user");
        d->findChild<QLineEdit*>("edtFTPPassword")->setText("Zq9-secret");
        TZEVBProgramHarness::SaveScreen(d, "frmFTPConnection");
        d->findChild<QPushButton*>("btnOk")->click();
    });
    ASSERT_TRUE(bool(DialogRunners().FTPConnection));
    // OK is 0 for this runner, while FTPAdvanced and FTPBrowse report it as 1. Cancel is 2 here,
    // as it is for FTPAdvanced.
    EXPECT_EQ(DialogRunners().FTPConnection(params), 0);
    EXPECT_EQ(params.Host, "127.0.0.1");
    EXPECT_EQ(params.Port, 21);
    EXPECT_EQ(params.GetPassword(), "Zq9-secret");
    EXPECT_NE(params.PasswordEnc, QByteArray("Zq9-secret"));

    H.OnDialog("TfrmFTPConnection", [](QDialog* d) { d->findChild<QPushButton*>("btnCancel")->click(); });
    EXPECT_EQ(DialogRunners().FTPConnection(params), 2);
}

} // namespace

namespace {

// As a user would: the profile editor's Destination page, FTP, the server's fields, "Test...".
TEST_F(FTPDialogs, DestinationPageTestReachesTheServer)
{
    ASSERT_TRUE(StartServer());
    InstallProfileEditor();
    InstallSourceDialogs();
    const QString folder = pf::WindowsPath(H.Root()) + "\\";
    TBackupSet* profile = nullptr;
    {
        // Made, saved and destroyed within this block; the editor then gets a second object loaded
        // from the file, as it would for a stored profile.
        TBackupSet made(folder + "ftpdest.xml", TBackupSet::cmNew);
        ASSERT_TRUE(made.LoadProfileData());
        made.EnsureProfileID();
        made.BackupFileName = "ftpdest";
        made.TargetLocationType = locFTP;
        TBackupItem* item = made.GetBackupItems()->Add();
        item->FolderParams()->FileType = ftFolder;
        item->FolderParams()->SetPath(pf::WindowsPath(H.Root()));
        ASSERT_TRUE(made.SaveProfile());
    }
    profile = new TBackupSet(folder + "ftpdest.xml", TBackupSet::cmLoad);
    ASSERT_TRUE(profile->LoadProfileData());
    QString log;
    H.OnDialog("frmProperties", [&](QDialog* f) {
        auto* properties = static_cast<TfrmProperties*>(f);
        properties->Manager()->FindPageBySheet(properties->Page("tsDestination"))->Button->click();
        auto* host = f->findChild<QLineEdit*>("edTargetFTPHost");
        ASSERT_NE(host, nullptr);
        QTest::keyClicks(host, "127.0.0.1");
        // keyClicks adds to the text already in the field, so the port is cleared first; otherwise
        // the digits would join whatever stands there.
        f->findChild<QLineEdit*>("edTargetFTPPort")->clear();
        QTest::keyClicks(f->findChild<QLineEdit*>("edTargetFTPPort"), QString::number(Server.Port));
        QTest::keyClicks(f->findChild<QLineEdit*>("edTargetFTPUser"), "user");
        QTest::keyClicks(f->findChild<QLineEdit*>("edTargetFTPPassword"), "Zq9-secret");
        QTest::keyClicks(f->findChild<QLineEdit*>("edTargetFTPFolder"), "/");
        // Registered from inside the editor's handler, while the editor is still open, and before
        // the click on Test that brings up both dialogs. The question must propose the folder
        // typed on the page, and is accepted unchanged.
        H.OnDialog("InputQuery", [](QDialog* q) {
            EXPECT_EQ(q->findChild<QLineEdit*>("edtInputQuery")->text(), "/");
            q->accept();
        });
        H.OnDialog("TfrmFTPBrowser", [&](QDialog* d) {
            auto* browser = static_cast<TfrmFTPBrowser*>(d);
            TZEVBProgramHarness::WaitFor([&] { return browser->LogText().contains("] FTP test "); }, 60000);
            TZEVBProgramHarness::WaitFor([&] { return !browser->Busy(); });
            log = browser->LogText();
            d->findChild<QPushButton*>("btnCancel")->click();
        });
        auto* test = f->findChild<QPushButton*>("edTargetFTPTest");
        ASSERT_NE(test, nullptr);
        EXPECT_TRUE(test->isVisible());
        test->click();
        // Closes the editor so that ProfileProperties can return; the log has been copied by then.
        f->findChild<QAbstractButton*>("btnCancel")->click();
    });
    bool saved = false, schedules = false;
    DialogRunners().ProfileProperties(profile, 0, saved, schedules);
    EXPECT_TRUE(TestLines(log).endsWith("[OK] FTP test passed")) << log.toStdString();
    // The editor works on this pointer, so it is freed after the runner has returned.
    delete profile;
}

} // namespace

// The item editor's "Files" edit browses in file mode: files are listed and the chosen one comes
// back; the "Folders" edit lists folders only.
TEST_F(FTPDialogs, ItemEditorFilesBrowseListsAndReturnsAFile)
{
    ASSERT_TRUE(StartServer());
    QDir().mkpath(Root.path() + "/srv/data");
    // The space in the name checks that listing and path keep a file name whole.
    QFile file(Root.path() + "/srv/data/one two.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QTemporaryDir folder;
    TBackupSet profile(pf::WindowsPath(folder.path() + "/p.xml"), TBackupSet::cmNew);
    profile.LoadProfileData();
    profile.BackupSetType = bsBackup;
    TfrmBackupItem editor;
    editor.PrepareAdd(&profile, biFTPFiles, ftNone);
    // Shown without blocking, so the test drives the editor directly and needs a handler just for
    // the browser it opens.
    editor.show();
    editor.findChild<QLineEdit*>("FTPHost")->setText("127.0.0.1");
    editor.findChild<QLineEdit*>("FTPPort")->setText(QString::number(Server.Port));
    editor.findChild<QLineEdit*>("FTPUser")->setText("user");
    editor.findChild<QLineEdit*>("FTPPassword")->setText("Zq9-secret");

    // Browses with the edit's button; pick names the node to choose under the root's "data".
    const auto browse = [&](const char* editName, const QString& pick, bool& filesListed) {
        // The click on the edit's button below opens the browser and returns after it closes, so
        // filesListed and the edit's text are both set by the time the text is read.
        H.OnDialog("TfrmFTPBrowser", [&, pick](QDialog* d) {
            auto* browser = static_cast<TfrmFTPBrowser*>(d);
            TZEVVirtualTree* tree = browser->Tree();
            TZEVBProgramHarness::WaitFor([&] { return tree->Model()->TopLevelCount() > 0 && !browser->Busy(); });
            TZEVTreeNode* data = ChildNamed(tree->Model()->TopLevel(0), "data");
            ASSERT_NE(data, nullptr);
            tree->expand(tree->Model()->IndexOf(data));
            // Waits for the placeholder to go and not for the file, because in folder mode the
            // file never appears and such a wait would run to its timeout.
            TZEVBProgramHarness::WaitFor([&] { return !browser->Busy() && !ChildNamed(data, "Scanning..."); });
            filesListed = ChildNamed(data, "one two.txt") != nullptr;
            // An empty pick chooses the folder "data" itself.
            tree->SetFocusedNode(pick.isEmpty() ? data : ChildNamed(data, pick));
            browser->tvFTPBrowserClick();
            d->findChild<QPushButton*>("btnOk")->click();
        });
        auto* edit = editor.findChild<TZEVButtonEdit*>(editName);
        edit->Button()->click();
        return edit->text();
    };
    bool listed = false;
    // The radio button selects which of the two edits is in use, so it is clicked before that
    // edit's browse button.
    editor.findChild<QRadioButton*>("rbFTPFilePath")->click();
    EXPECT_EQ(browse("edtFTPFilePath", "one two.txt", listed), "/data/one two.txt");
    EXPECT_TRUE(listed);
    TZEVBProgramHarness::SaveScreen(&editor, "frmBackupItem_ftpfile");
    editor.findChild<QRadioButton*>("rbFTPFolderPath")->click();
    // The same flag is passed again: it was true after the first browse, so false here has to come
    // from this listing.
    EXPECT_EQ(browse("edtFTPFolderPath", QString(), listed), "/data");
    EXPECT_FALSE(listed);
}

} // namespace ftpdialogs_test
