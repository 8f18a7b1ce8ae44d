// Every window step that waits on a network peer, in the running program, against a server that
// takes the connection and never says a word: the GUI thread keeps turning, the progress dialog's
// Cancel ends the wait long before the peer's time-out, and the window tells why (a cancel of the
// user's own reads as one).
#include "framearchivecontent.h"
#include "framearchives.h"
#include "framebackupitems.h"
#include "framesyncitempreview.h"
#include "frmarchivesearch.h"
#include "frmsmtp.h"
#include "listedprofile.h"
#include "maincommands.h"
#include "programharness.h"
#include "testservers.h"
#include "waitprobe.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevbworkerwait.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbservers.h"
#include "foundation/zevftpdefs.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

namespace networkwait_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// Fixture for the tests that connect to the silent server. gtest runs TearDown, and with it
// H.Exit(), before the members are destroyed, so the server and the profiles in Owned are still
// there while the program shuts down. Members then go in reverse order of declaration: Owned
// first, then Silent, then H.
class NetworkWait : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    testservers::SilentServer Silent;

    void SetUp() override
    {
        // The port is checked before the program starts, since the connection settings below are
        // built on it. A failed assertion here skips the test body, but gtest still runs TearDown.
        ASSERT_GT(Silent.Port, 0);
        ASSERT_NE(H.Start(), nullptr);
    }
    void TearDown() override { EXPECT_TRUE(H.Exit()); }

    QString W(const QString& rel) const { return pf::WindowsPath(H.Root() + QLatin1Char('/') + rel); }

    // Connection settings of the silent server; only Cancel ends a wait within the test's time.
    void Silence(TZEVFTPConnectionParams* c) const
    {
        // An address literal keeps name look-up out of the wait.
        c->Host = "127.0.0.1";
        c->Port = Silent.Port;
        c->UserName = "user";
        c->SetPassword("secret");
        c->ConnectTimeout = 20;
        c->TransferTimeout = 20;
        // Without retries there is one connection attempt for Cancel to end.
        c->RetryCount = 0;
        c->TransferModeUseGlobal = false;
        c->TransferMode = zevFTPTransferModePassive;
    }
    // A listed profile of an FTP target, loaded into an object of the test's own (the list's
    // objects go when the program reads its profiles folder again).
    TBackupSet* FtpProfile(const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        // The callback sets the FTP target and the silent connection first and runs the caller's
        // edit last, so a row can override any of it, as the search row does with
        // ArchiveStorageType. The default edit is an empty std::function, which would throw if
        // called, hence the test before the call.
        TBackupSet* listed = MakeListedZipProfile(name, W("src"), W("tgt"), [&](TBackupSet& set) {
            set.TargetLocationType = locFTP;
            set.FTPTargetDir = "/archives";
            Silence(set.GetTargetFTPConnectionParams());
            if (edit)
                edit(set);
        });
        // Null reaches the caller, which must assert on it before using the profile.
        if (!listed)
            return nullptr;
        // Loads a second object from the listed profile's file, so changes a row makes to it
        // afterwards, such as adding an archive item, are not made on the list's object. The check
        // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value; a failed load therefore marks the test failed but still returns the object.
        Owned.push_back(std::make_unique<TBackupSet>(listed->FileName, TBackupSet::cmLoad));
        EXPECT_TRUE(Owned.back()->LoadProfileData());
        return Owned.back().get();
    }
    // Keeps every profile handed out by FtpProfile until the fixture is destroyed. The raw
    // pointers stay valid when the vector grows, since only the unique_ptrs move.
    std::vector<std::unique_ptr<TBackupSet>> Owned;
    static void Click(QWidget* w, const char* name)
    {
        // Looks the button up by object name at any depth; QAbstractButton covers radio buttons as
        // well as push buttons. A failed ASSERT returns from this helper only and the caller
        // carries on, so the failure has to be picked up further out, as the row loop does with
        // HasFatalFailure. The click is synchronous: it returns when the connected slots have
        // finished.
        auto* b = w->findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    static void Type(QWidget* w, const char* name, const QString& text)
    {
        auto* e = w->findChild<QLineEdit*>(name);
        ASSERT_NE(e, nullptr) << name;
        // setText emits textChanged but not textEdited, so a window that listens only for the
        // latter would not notice this input.
        e->setText(text);
    }
    QStringList BoxesFrom(int first) const
    {
        // Returns the texts of the boxes recorded since the count was first. With 3 boxes before a
        // step and 4 after it, BoxesFrom(3) gives the one new text; with no new box the list is
        // empty.
        QStringList texts;
        for (int i = first; i < H.Boxes().size(); ++i)
            texts << H.Boxes().at(i).Text;
        return texts;
    }
};

// One row per window that connects: run drives the window's own button or expansion inside the
// probe and answers the boxes it expects; the reason is what the window shows afterwards.
TEST_F(NetworkWait, EveryWindowStaysAnsweringAndCancelEndsTheWait)
{
    // Reason is called after Run has returned, when the windows local to Run are gone, so it may
    // read only what outlives them: the recorded boxes or the reason string.
    struct TRow {
        const char* Where;
        std::function<void(TWaitProbe&)> Run;
        std::function<QString()> Reason;
        const char* Expected = "Operation aborted"; // in what the window tells; "": it tells nothing
    };
    // Both variables are captured by reference and set anew before each row, so lastBoxes sees the
    // count of the row being run and not the value from when the rows were built.
    int boxesBefore = 0;
    QString reason;
    const auto lastBoxes = [&] { return BoxesFrom(boxesBefore).join(QStringLiteral(" | ")); };

    std::vector<TRow> rows;
    rows.push_back({"restore wizard, Location page, FTP server, Next",
                    [&](TWaitProbe& probe) {
                        // The handler has to be registered before OpenOutsideArchive, which is
                        // what brings the wizard up.
                        H.OnDialog("frmRestore", [&](QDialog* d) {
                            Click(d, "rbFTPPath");
                            Type(d, "edtFTPHost", "127.0.0.1");
                            Type(d, "edtFTPPort", QString::number(Silent.Port));
                            Type(d, "edtFTPUser", "user");
                            Type(d, "edtFTPPassword", "secret");
                            // Answers are queued ahead of the step, because the box opens while
                            // the click is still running and no later line could answer it.
                            H.QueueAnswer(mrOk); // the reason
                            probe.Run([&] { Click(d, "btnWizardNext"); });
                            d->reject();
                        });
                        TZEVBMainCommands::Instance()->OpenOutsideArchive(1);
                    },
                    lastBoxes});
    rows.push_back({"restore wizard, Import Archives of an FTP profile",
                    [&](TWaitProbe& probe) {
                        // Here the probe spans the whole import call, so the handler for the
                        // wizard has nothing to do but close it.
                        TBackupSet* profile = FtpProfile("import");
                        ASSERT_NE(profile, nullptr);
                        H.OnDialog("frmRestore", [](QDialog* d) { d->reject(); });
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { DialogRunners().ImportArchives(profile); });
                    },
                    lastBoxes});
    rows.push_back({"archives view, View log of an FTP archive",
                    [&](TWaitProbe& probe) {
                        TBackupSet* profile = FtpProfile("log");
                        ASSERT_NE(profile, nullptr);
                        // The archive is added to the loaded object by hand. No backup has run, so
                        // the log can come only from the server that never answers.
                        TArchiveItem* archive = profile->GetArchiveItems()->Add();
                        archive->FileName = "log.zip";
                        archive->StorageType = storeCompress;
                        archive->LogFormat = logfText;
                        TframeArchives frame;
                        frame.Controller = GlobalBackupSetManager();
                        frame.UseOwnViewSettings = true;
                        frame.Init();
                        frame.ShowProfile(profile);
                        frame.SelectArchive(archive);
                        frame.UpdatePopupMenu();
                        QAction* viewLog = frame.Action("menuArchivesViewLog");
                        // Triggering a disabled action does nothing, and the probe would then have
                        // no wait to observe; the popup menu is updated after the selection so
                        // that the state tested here belongs to this archive.
                        ASSERT_TRUE(viewLog && viewLog->isEnabled());
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { viewLog->trigger(); });
                    },
                    lastBoxes});
    rows.push_back({"archive search, View of a flat FTP archive",
                    [&](TWaitProbe& probe) {
                        // The edit changes the storage type of the profile itself; the archive
                        // item added below gets the same type separately.
                        TBackupSet* profile = FtpProfile("search", [](TBackupSet& set) {
                            set.ArchiveStorageType = storeFlat;
                        });
                        ASSERT_NE(profile, nullptr);
                        TArchiveItem* archive = profile->GetArchiveItems()->Add();
                        archive->FileName = "flat";
                        archive->StorageType = storeFlat;
                        archive->AIType = archFolder;
                        archive->ThirdPartyArchive = true; // no catalog look-up first
                        TfrmArchiveSearch search;
                        search.Prepare(profile, archive, QString());
                        search.show();
                        // The row a search finds (its archive in the first cell, the stored path hidden).
                        QList<QStandardItem*> row;
                        for (const char* text : {"x.txt", "1", "Text", "", "flat", "x.txt"})
                            row << new QStandardItem(QString::fromLatin1(text));
                        // The first cell carries the archive as a plain QObject pointer, which
                        // does not own it. The model takes over the cells themselves with
                        // appendRow.
                        row.first()->setData(QVariant::fromValue<QObject*>(archive), Qt::UserRole + 1);
                        search.Results()->appendRow(row);
                        search.findChild<QTreeView*>("lvResults")->setCurrentIndex(search.Results()->index(0, 0));
                        auto* view = search.findChild<QPushButton*>("btnView");
                        // A click on a disabled button is ignored, so the row checks that
                        // selecting the result has enabled it.
                        ASSERT_TRUE(view && view->isEnabled());
                        probe.Run([&] { view->click(); });
                    },
                    lastBoxes, ""}); // the user's own cancel: nothing to view, nothing to explain
    rows.push_back({"items view, expanding an FTP item",
                    [&](TWaitProbe& probe) {
                        TBackupSet* profile = FtpProfile("items", [&](TBackupSet& set) {
                            TBackupItem* item = set.GetBackupItems()->GetItem(0);
                            item->SetBIType(biFTPFiles);
                            item->FTPParams()->FTPPath = "pub";
                            item->FTPParams()->FTPFileType = ftFolder;
                            // The item has connection settings of its own, apart from the target's
                            // that FtpProfile has already set, so they need the same treatment.
                            Silence(item->FTPParams()->GetFTPConnectionParams());
                        });
                        ASSERT_NE(profile, nullptr);
                        TframeBackupItems frame;
                        frame.UseOwnViewSettings = true;
                        frame.resize(900, 400);
                        frame.ShowProfile(profile, true);
                        TZEVTreeNode* node = frame.ItemNode(profile->GetBackupItem(0));
                        ASSERT_NE(node, nullptr);
                        probe.Run([&] { frame.BackupTree()->expand(frame.BackupTree()->Model()->IndexOf(node)); });
                        // The text is copied while the frame still exists, since Reason runs after
                        // it is destroyed. The node is looked up again, so the read does not rely
                        // on the earlier pointer having survived the expansion.
                        reason = frame.ItemNode(profile->GetBackupItem(0))->Data.Text2;
                    },
                    [&] { return reason; }});
    rows.push_back({"synchronisation preview of an FTP pair",
                    [&](TWaitProbe& probe) {
                        // Only the left folder is created here.
                        QDir().mkpath(H.Root() + "/left");
                        TBackupSet* profile = FtpProfile("sync", [&](TBackupSet& set) {
                            set.BackupSetType = bsSync;
                            TBackupItem* item = set.GetBackupItems()->GetItem(0);
                            item->SetBIType(biSync);
                            item->FolderParams()->SetPath(W("left") + "\\");
                            item->FolderParams2()->SetPath(W("right") + "\\");
                            item->SyncParams()->SyncType = syncLocalFTP;
                            item->FTPParams()->FTPPath = "/";
                            Silence(item->FTPParams()->GetFTPConnectionParams());
                        });
                        ASSERT_NE(profile, nullptr);
                        TframeSyncItemPreview frame;
                        // Auto-update is switched on before the item is shown, as ShowItem is
                        // itself the step under the probe and no button is pressed.
                        frame.SetAutoUpdate(true);
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { frame.ShowItem(profile, profile->GetBackupItem(0), true); });
                    },
                    lastBoxes, "Scan cancelled by user."});
    rows.push_back({"SMTP server editor, Test...",
                    [&](TWaitProbe& probe) {
                        TZEVSMTPServer entry;
                        TfrmSMTP editor;
                        // The editor keeps a bare pointer to the entry, which is declared first
                        // and so outlives it.
                        editor.Server = &entry;
                        editor.show();
                        Type(&editor, "edtSMTPHost", "127.0.0.1");
                        Type(&editor, "edtSMTPPort", QString::number(Silent.Port));
                        Type(&editor, "edtFrom", "backup@example.test");
                        Type(&editor, "edtTo", "to@example.test");
                        // Answers are used in the order they are queued: Yes lets the test mail
                        // start, OK closes the box that gives the reason.
                        H.QueueAnswer(mrYes); // "Send test mail ?"
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { Click(&editor, "btnLogMailSMTPTest"); });
                        editor.reject();
                    },
                    lastBoxes});

    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Where);
        boxesBefore = H.Boxes().size();
        reason.clear();
        TWaitProbe probe;
        row.Run(probe);
        // An ASSERT inside a row leaves only that row's lambda. This check ends the test instead
        // of judging a probe that may never have run; a failed EXPECT lets the remaining rows go
        // on.
        if (HasFatalFailure())
            return;
        probe.ExpectAnsweringAndCancelled();
        const QString why = row.Reason();
        // An empty expectation needs its own branch, because contains() is true of any text when
        // asked for an empty string. The other rows search within the text, as it may be several
        // boxes joined by " | ".
        if (*row.Expected) {
            EXPECT_TRUE(why.contains(QString::fromUtf8(row.Expected))) << why.toStdString();
        } else {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        }
    }
}

// A job of the open profile ends while a view reads its archive on a worker: the fixture backs a
// profile up once, opens it, and holds the view's first worker step until a second backup of the
// profile has ended.
class JobEndUnderAView : public NetworkWait {
protected:
    // The listed object itself, not a copy as FtpProfile returns, so the reload after a job acts
    // on the very profile the view is using.
    TBackupSet* Profile = nullptr;
    TBackupSetManager* Controller = nullptr;
    // QPointer turns null when the item is deleted, which is how the tests tell whether the reload
    // has happened yet.
    QPointer<TArchiveItem> Archive;
    int Files = 0;

    // A job manager that does not exist counts as idle.
    static bool Idle() { return !zevbmain::BackupSetsManager || zevbmain::BackupSetsManager->Jobs().isEmpty(); }

    // A profile over that many small files, backed up once and opened.
    void BackUp(const QString& name, int files)
    {
        Files = files;
        QDir().mkpath(H.Root() + "/src");
        for (int i = 0; i < files; ++i) {
            QFile f(H.Root() + QStringLiteral("/src/f%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Sizes run from 100 to 149 bytes and repeat: file 0 has 100, file 49 has 149, file 50
            // has 100 again.
            f.write(QByteArray(100 + i % 50, 'x'));
        }
        Profile = MakeListedZipProfile(name, W("src"), W("tgt"));
        ASSERT_NE(Profile, nullptr);
        ASSERT_TRUE(GlobalJobManager()->StartJob(Profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
        // StartJob returns while the job may still be running, so the archive list is loaded only
        // after the wait; the count of 1 then confirms that the backup left its archive.
        ASSERT_TRUE(TZEVBProgramHarness::WaitFor(&Idle, 120000));
        ASSERT_TRUE(Profile->LoadProfileData());
        ASSERT_EQ(Profile->GetArchiveItems()->Count(), 1);
        Controller = GlobalBackupSetManager();
        Controller->OpenProfile(Profile);
        // Taken last, after the load and the opening, so that it points at the item the view will
        // be given.
        Archive = Profile->GetArchiveItem(0);
    }

    // Runs read with its first worker step held until the second backup has ended; the archive
    // item must still live when the step goes on.
    void ReadWhileTheJobEnds(const std::function<void()>& read)
    {
        std::atomic<bool> held{false}, release{false};
        // The hook runs on the worker and holds it until release is set; steps that begin later
        // pass straight through. Every way out of the driver below must set release, or the worker
        // would stay in this loop.
        SetBeforeStepWork([&](std::atomic<bool>&) {
            held = true;
            while (!release)
                QThread::msleep(5);
        });
        bool started = false, aliveAtRelease = false;
        // The timer fires on the GUI thread and only while read() keeps events turning. A view
        // that blocked the thread would never let the driver release its worker.
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // Nothing happens until the view's step is held, so the second backup cannot start
            // before the read. The first tick after that starts the job, later ticks wait for it
            // to end, and ticks after the release do nothing.
            if (!held || release)
                return;
            if (!started) {
                started = GlobalJobManager()->StartJob(Profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true);
                // With no job to wait for, the worker is let go at once and the EXPECT on started
                // reports the failure.
                if (!started)
                    release = true;
                return;
            }
            if (Idle()) {
                // Sampled before the release: once the view can finish, the reload may free the
                // item at any time.
                aliveAtRelease = !Archive.isNull();
                release = true;
            }
        });
        driver.start(20);
        read();
        driver.stop();
        // The hook refers to locals of this function and must be gone before they are.
        SetBeforeStepWork({});
        EXPECT_TRUE(held) << "the view read on no worker step";
        EXPECT_TRUE(started) << "the second backup did not start";
        EXPECT_TRUE(aliveAtRelease) << "the job's end freed the archive the view was reading";
    }

    // The reload came afterwards, from the event loop: the profile now has both archives.
    void ExpectTheReloadAfterwards()
    {
        // The old item's deletion marks the reload; the count of 2 is the first backup plus the
        // one run during the read.
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Archive.isNull(); }, 10000));
        EXPECT_EQ(Profile->GetArchiveItems()->Count(), 2);
    }
};

// The content view's catalog read: the view opens the archive (no false error).
TEST_F(JobEndUnderAView, TheContentViewOpensTheArchiveAndTheReloadFollows)
{
    // An ASSERT inside BackUp returns from BackUp alone; this wrapper stops the test as well.
    ASSERT_NO_FATAL_FAILURE(BackUp("reload", 20));
    TframeArchiveContent frame;
    frame.Controller = Controller;
    frame.UseOwnViewSettings = true;
    frame.Init();
    // The baseline is taken after the backup, so a box shown while the archive is being read makes
    // the later comparison fail.
    const int boxes = H.Boxes().size();
    bool opened = false;
    ReadWhileTheJobEnds([&] { opened = frame.OpenArchive(Profile, Archive); });
    EXPECT_TRUE(opened);
    EXPECT_EQ(H.Boxes().size(), boxes) << BoxesFrom(boxes).join('|').toStdString();
    ASSERT_NE(frame.TopNode(), nullptr);
    EXPECT_GT(frame.TopNode()->ChildCount(), 0);
    // The frame is still alive and showing the archive when the item behind it is freed; it is
    // cleared only afterwards, before the profile is closed.
    ExpectTheReloadAfterwards();
    frame.Clear();
    Controller->CloseProfile();
}

// The search's catalog read, over more rows than one batch of the list: every file is found and
// the status counts them all.
TEST_F(JobEndUnderAView, TheSearchFindsEveryFileAndTheReloadFollows)
{
    ASSERT_NO_FATAL_FAILURE(BackUp("search", 2500));
    TfrmArchiveSearch search;
    search.Controller = Controller;
    search.Prepare(Profile, Archive, QString());
    search.show();
    const int boxes = H.Boxes().size();
    ReadWhileTheJobEnds([&] { search.Search(); });
    // Files holds the number BackUp wrote, so both the rows and the status text, "2500 items
    // found", are compared with the same value.
    EXPECT_EQ(search.Results()->rowCount(), Files);
    EXPECT_EQ(search.findChild<QStatusBar*>("sbStatus")->currentMessage().toStdString(),
              QStringLiteral("%1 items found").arg(Files).toStdString());
    EXPECT_EQ(H.Boxes().size(), boxes) << BoxesFrom(boxes).join('|').toStdString();
    TZEVBProgramHarness::SaveScreen(&search, QStringLiteral("networkwait_search_after_job"));
    search.hide();
    ExpectTheReloadAfterwards();
    Controller->CloseProfile();
}

} // namespace

} // namespace networkwait_test
